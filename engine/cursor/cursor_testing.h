// What the cursor tests share: a database over a temporary folder (its lock file, its
// shared table managers, a transaction over its open tables, the session settings a
// cursor and a table manager ask for), table definitions, and a raw append that writes a
// record slot and its keys the way the cursor's append does. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/password.h"
#include "engine/core/engine_error.h"
#include "engine/core/locks/lock_file.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex {

// The tests' window on a cursor's state: what they check after an operation, and the few
// states no operation reaches on its own (a filtered set made by hand, a cache cursor's
// flag, the repair switch, a callback filter's count).
class TKOLVEXCursorTestAccess {
 public:
  static TKOLVEXSparseBitmap* FilterBitmap(TKOLVEXCursor& C) { return C.FFilterSet.FFilterBitmap.get(); }
  // A step of the general walk, record by record through the cache, which a physical
  // walk's runs must match.
  static uint16_t NextRecordByRecord(TKOLVEXCursor& C, uint8_t* Buffer) {
    TCursorReadScope read(C);
    return C.NextRecordInRead(Buffer);
  }
  static const std::vector<std::vector<uint8_t>>& FilterKeys(const TKOLVEXCursor& C) { return C.FFilterSet.FFilterKeys; }
  static int32_t FilterKeyPos(const TKOLVEXCursor& C) { return C.FFilterSet.FFilterKeyPos; }
  static int32_t FilterRecordCount(const TKOLVEXCursor& C) { return C.FFilterSet.FFilterRecordCount; }
  static void SetFilterRecordCount(TKOLVEXCursor& C, int32_t Value) { C.FFilterSet.FFilterRecordCount = Value; }
  static void SetFiltersInEffect(TKOLVEXCursor& C, bool Value) { C.FFilterSet.FFiltersInEffect = Value; }
  static const std::vector<TKOLVEXHandleObject*>& Filters(const TKOLVEXCursor& C) { return C.FFilterSet.FFilters; }
  static void SetActiveCallbackFilters(TKOLVEXCursor& C, int32_t Value) { C.FFilterSet.FActiveCallbackFilters = Value; }
  static const TKOLVEXSparseBitmap* ScanBitmap(const TKOLVEXCursor& C) { return C.FScanBitmap; }
  static int32_t TotalReadAheads(const TKOLVEXCursor& C) { return C.FTotalReadAheads; }
  static void SetRepairing(TKOLVEXCursor& C, bool Value) { C.FRepairing = Value; }
  static void SetCachedUpdates(TKOLVEXCursor& C, bool Value) { C.FCachedUpdates = Value; }
  static TKOLVEXCursor* CacheCursor(const TKOLVEXCursor& C) {
    return C.FBulkData.FCacheCursor.get();
  }
  static TKOLVEXDatabaseManager* CacheDatabaseManager(const TKOLVEXCursor& C) {
    return C.FBulkData.FCacheDatabaseManager;
  }
  static TKOLVEXSessionManager* CacheSessionManager(const TKOLVEXCursor& C) {
    return C.FBulkData.FCacheSessionManager;
  }
  static const std::vector<int32_t>& CacheOriginalNumbers(const TKOLVEXCursor& C) {
    return C.FBulkData.FCacheOriginalNumbers;
  }
  static const std::vector<TMD5Digest>& CacheOriginalHashes(const TKOLVEXCursor& C) {
    return C.FBulkData.FCacheOriginalHashes;
  }
  static TKOLVEXHandleObjects* BlobBuffers(const TKOLVEXCursor& C) {
    return C.FBlobs.FBlobBuffers.get();
  }
};

}  // namespace kolvex

namespace kolvex::testing_cursor {

// The exchange of a session whose server cannot be reached, counting how deep its request
// lock is held.
class TestExchange : public TKOLVEXRemoteExchange {
 public:
  void StartRemoteRequest() override { ++FDepth; }
  void EndRemoteRequest() override { --FDepth; }
  void CheckForConnection(bool Interactive) override { FNoServer.CheckForConnection(Interactive); }
  void HandleReconnect() override { FNoServer.HandleReconnect(); }
  void RecoverFailedExchange(bool Repeatable) override { FNoServer.RecoverFailedExchange(Repeatable); }
  void SetRequestCode(uint16_t Code) override { FCodes.push_back(Code); }
  void BeginPack() override {}
  void Pack(const void*, int32_t) override {}
  void PackString(const std::string&) override {}
  void EndPack() override {}
  void Send() override { FNoServer.Send(); }
  void Receive(uint8_t& CallbackType) override { FNoServer.Receive(CallbackType); }
  uint16_t GetResultCode() const override { return 0; }
  void CheckForException() override {}
  int32_t Unpack(void* Buffer, int32_t Capacity) override { return FNoServer.Unpack(Buffer, Capacity); }
  void UnpackString(std::string& Text) override { FNoServer.UnpackString(Text); }
  std::string GetRemoteLocation() const override { return ""; }

  int FDepth = 0;
  std::vector<uint16_t> FCodes;  // request codes begun

 private:
  TKOLVEXNoServerExchange FNoServer;
};

class TestCursorDatabase : public TKOLVEXCursorDatabase,
                           public TKOLVEXTableManagerOwner,
                           public TKOLVEXLockFileOwner {
 public:
  explicit TestCursorDatabase(const std::string& Dir)
      : FDir(IncludeTrailingDelimiter(Dir)), FLocks(this) {
    FLocks.Open();
  }
  ~TestCursorDatabase() override {
    for (auto& [name, table] : FTables) {
      try {
        while (table->FIsOpen && table->FUseCount > 0) table->CloseTable(true, false);
      } catch (...) {
      }
    }
  }

  // --- names and session ---------------------------------------------------------------
  std::string ProperDatabaseName() const override { return "TestDB"; }
  std::string GetDirectory() const override { return FDir; }
  std::string GetName() const override { return "TestDB"; }
  bool IsServer() const override { return false; }
  bool IsRemote() const override { return FIsRemote; }
  bool IsEncrypted() const override { return false; }
  bool Connected() const override { return !FIsRemote; }
  bool StrictChangeDetection() const override { return FStrict; }
  uint8_t LockProtocol() const override { return FLockProtocol; }
  uint16_t ProgressPercent() const override { return 5; }
  int64_t RemoteEngineVersion() const override { return 0; }
  int32_t RemoteEngineBuildNumber() const override { return 0; }
  int32_t RemoteID() const override { return 0; }
  TKOLVEXRemoteExchange& RemoteExchange() override { return FExchange; }

  // --- table manager owner --------------------------------------------------------------
  bool InMemory() const override { return false; }
  TKOLVEXDatabaseLockManager* LockManager() override { return &FLocks; }
  bool KeepTablesOpen() const override { return false; }
  bool RestrictedTransaction() const override { return true; }
  uint8_t LockRetries() const override { return FLockRetries; }
  uint16_t LockWait() const override { return FLockWait; }
  bool ForceBufferFlush() const override { return false; }
  void AddPassword(const std::string& Value) override {
    if (Value.empty() || GetDataPassword(Value) != nullptr) return;
    FPasswords.push_back(std::make_unique<TKOLVEXPassword>());
    FPasswords.back()->Initialize(Value);
  }
  void DeletePassword(const std::string& Value) override {
    for (size_t i = 0; i < FPasswords.size(); ++i)
      if (FPasswords[i]->ComparePassword(Value)) {
        FPasswords.erase(FPasswords.begin() + std::ptrdiff_t(i));
        return;
      }
  }
  TKOLVEXPassword* GetDataPassword(const std::string& Value) override {
    for (auto& p : FPasswords)
      if (p->ComparePassword(Value)) return p.get();
    return nullptr;
  }
  TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest& Digest) override {
    for (auto& p : FPasswords)
      if (p->CompareDigest(Digest)) return p.get();
    return nullptr;
  }
  bool AskForPassword() override { return false; }
  void ListTableNames(std::vector<std::string>& List) override {
    GetFileRegistry()->GetFileNames(false, FDir + "*.dat", false, false, List);
  }

  // --- transactions -----------------------------------------------------------------------
  bool InTransaction() const override { return FInTransaction; }
  void CheckTransaction() override {
    if (!FInTransaction) return;
    ++FCommits;
    Commit();
  }
  void MarkTransactionFailed(const std::string&) override { FTransactionFailed = true; }
  void SetLastAutoIncID(int32_t Value) override { FLastAutoIncID = Value; }
  void StartTransaction() {
    FInTransaction = true;
    for (auto& [name, table] : FTables) table->StartTransaction();
  }
  void Commit() {
    for (auto& [name, table] : FTables) table->CommitTransaction(true, true);
    FInTransaction = false;
  }

  // --- tables -------------------------------------------------------------------------------
  TKOLVEXTableManager* OpenTable(const std::string& TableName, const std::string& ErrorTableName,
                                 bool IsExclusive, bool IsTemporary, bool, bool,
                                 bool IsSystemOpen, bool DoHeaderChecks) override {
    const std::string key = Key(TableName);
    auto& table = FTables[key];
    if (!table) {
      table = std::make_unique<TKOLVEXTableManager>(this, TableName);
      table->FErrorTableName = ErrorTableName;
      table->FExclusive = IsExclusive;
      table->FTemporary = IsTemporary;
    }
    try {
      table->OpenTable(IsSystemOpen, DoHeaderChecks);
    } catch (...) {
      if (!table->FIsOpen) FTables.erase(key);
      throw;
    }
    if (FInTransaction) table->StartTransaction();
    return table.get();
  }
  void CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary, bool, bool,
                  bool IsSystemOpen) override {
    TableManager->CloseTable(FreeIfTemporary, IsSystemOpen);
    if (!TableManager->FIsOpen) FTables.erase(Key(TableManager->FTableName));
  }
  // Makes the table's files (and leaves them closed).
  void CreateTable(const std::string& TableName, const TKOLVEXTableDefinition& Definition) {
    TKOLVEXTableManager table(this, TableName);
    table.CreateTable(Definition);
    table.CloseTable(true, false);
  }
  TKOLVEXTableManager* FindTableManager(const std::string& TableName) {
    auto found = FTables.find(Key(TableName));
    return found == FTables.end() ? nullptr : found->second.get();
  }
  size_t OpenTableCount() const { return FTables.size(); }

  // --- cursors --------------------------------------------------------------------------------
  void AddCursor(TKOLVEXCursor* Cursor) override { FCursors.push_back(Cursor); }
  void RemoveCursor(TKOLVEXCursor* Cursor) override {
    FCursors.erase(std::remove(FCursors.begin(), FCursors.end(), Cursor), FCursors.end());
  }
  TKOLVEXCursor* FindCursorByRemoteID(int32_t RemoteID) const override {
    for (TKOLVEXCursor* c : FCursors)
      if (c->GetRemoteID() == RemoteID) return c;
    return nullptr;
  }

  bool FIsRemote = false;
  bool FStrict = false;
  bool FInTransaction = false;
  bool FTransactionFailed = false;
  int32_t FLastAutoIncID = 0;
  uint8_t FLockProtocol = 0;  // 0 pessimistic, 1 optimistic
  int FCommits = 0;
  uint8_t FLockRetries = 2;
  uint16_t FLockWait = 5;
  std::vector<TKOLVEXCursor*> FCursors;
  TestExchange FExchange;

 private:
  static std::string Key(const std::string& Name) {
    std::string k = ExtractBaseFileName(Name, ".dat");
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return k;
  }

  std::string FDir;
  TKOLVEXDatabaseLockManager FLocks;
  std::map<std::string, std::unique_ptr<TKOLVEXTableManager>> FTables;
  std::vector<std::unique_ptr<TKOLVEXPassword>> FPasswords;
};

inline TKOLVEXFieldDefinition Field(const char* Name, uint8_t Type, uint16_t Length = 0,
                                    uint8_t SubType = sdtNone) {
  TKOLVEXFieldDefinition f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  return f;
}

// A table of these fields (numbered in order) with the automatic primary index and, when
// SecondaryKey is not 0, a non-unique secondary index "BySecondary" on that field.
inline TKOLVEXTableDefinition TableOf(std::vector<TKOLVEXFieldDefinition> Fields,
                                      uint16_t SecondaryKey = 0) {
  TKOLVEXTableDefinition d;
  for (size_t i = 0; i < Fields.size(); ++i) {
    Fields[i].FieldNum = uint16_t(i + 1);
    SetFieldDataSize(Fields[i]);
  }
  AssignFieldOffsets(Fields);
  d.Fields = Fields;
  d.Indexes[0] = AutoPrimaryIndexDefinition();
  if (SecondaryKey != 0) {
    TKOLVEXIndexDefinition& index = d.Indexes[1];
    index.IndexName = "BySecondary";
    index.KeyFields[0] = SecondaryKey;
    index.KeyFieldCount = 1;
    index.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(index.KeyFields, d.Fields)), false);
    d.SecondaryIndexCount = 1;
  }
  return d;
}

// "people": ID integer, Name string(20), with a secondary index on Name.
inline TKOLVEXTableDefinition PeopleTable() {
  return TableOf({Field("ID", dtInteger), Field("Name", dtString, 20)}, 2);
}

// Appends a record as the cursor's append does: under the table write lock a slot from the
// free chain, a record ID, the live count, a key in every index, everything flushed.
// Fill writes the fields through the cursor. Returns the record's slot number.
inline int32_t AppendRaw(TKOLVEXCursor& Cursor, const std::function<void(uint8_t*)>& Fill) {
  TKOLVEXTableManager& table = *Cursor.TableManager();
  Cursor.WriteLockTable();
  std::vector<uint8_t> record(Cursor.RecordSize());
  TKOLVEXRecord* slot = nullptr;
  Cursor.AllocateRecord(slot);
  const int32_t number = slot->Number();
  Fill(record.data());
  TKOLVEXCursor::PutRecordStatus(record.data(), rsLive);
  TKOLVEXCursor::PutRecordNo(record.data(), number);
  TKOLVEXCursor::PutRecordID(record.data(), table.GetNextRecordID());
  std::memcpy(slot->Data(), record.data(), size_t(table.RecordSize()));
  slot->MarkDirty();
  Cursor.PutRecord(slot);
  table.IncRecordCount();
  const uint8_t active = Cursor.IndexPos();
  std::vector<uint8_t> key(KeyBufferSize);
  for (int32_t pos = 0; pos <= table.IndexCount(); ++pos) {
    Cursor.BTree().SwitchIndexPos(uint8_t(pos));
    Cursor.GetKeyValues(record.data(), key.data());
    Cursor.BTree().AddKey(key.data(), number);
  }
  Cursor.BTree().SwitchIndexPos(active);
  Cursor.FlushBuffers(false, false, true, true, false);
  Cursor.WriteUnlockTable();
  return number;
}

// Appends through the cursor a record for each ID from From to To (both included), field 1
// the ID and field 2 Name(ID).
inline void AppendIdsNamed(TKOLVEXCursor& Cursor, int32_t From, int32_t To,
                           const std::function<std::string(int32_t)>& Name) {
  for (int32_t id = From; id <= To; ++id) {
    const std::string name = Name(id);
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.InitRecord(record.data());
    Cursor.PutField(1, record.data(), &id);
    Cursor.PutField(2, record.data(), name.c_str());
    Cursor.AppendRecord(record.data());
  }
}

using kolvex::EngineCode;

// Moves C to the record whose integer field 1 is Id, read into R; false when none is.
inline bool MoveToId(TKOLVEXCursor& C, int32_t Id, std::vector<uint8_t>& R) {
  R.assign(C.RecordSize(), 0);
  C.SetToBegin();
  while (C.GetNextRecord(R.data()) == 0) {
    int32_t id = 0;
    bool blank = true;
    C.GetField(1, R.data(), &id, blank);
    if (id == Id) return true;
  }
  return false;
}

// Deletes the record whose integer field 1 is Id.
inline void DeleteById(TKOLVEXCursor& C, int32_t Id) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(C, Id, r)) << "no record " << Id;
  C.GetCurrentRecord(r.data(), true);
  C.DeleteRecord(r.data());
}

// The integer field 1 of every record C shows, in its order.
inline std::vector<int32_t> Ids(TKOLVEXCursor& C) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> r(C.RecordSize());
  C.SetToBegin();
  while (C.GetNextRecord(r.data()) == 0) {
    int32_t id = 0;
    bool blank = true;
    C.GetField(1, r.data(), &id, blank);
    ids.push_back(id);
  }
  return ids;
}

// A database over a temporary folder holding the table "people" (PeopleTable), with the
// lock-file waits of the engine cut to a second so that a lock that is never granted
// fails quickly.
class CursorTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& engine = *GetEngineManager();
    engine.Initialize("kolvex.lck");
    FSavedTimeouts = {engine.Settings().ReadLockTimeout, engine.Settings().WriteLockTimeout};
    engine.Settings().ReadLockTimeout = engine.Settings().WriteLockTimeout = 1;
    db_ = std::make_unique<TestCursorDatabase>(dir_.str());
    db_->CreateTable("people", PeopleTable());
  }
  void TearDown() override {
    db_.reset();
    TKOLVEXEngineManager& engine = *GetEngineManager();
    engine.Settings().ReadLockTimeout = FSavedTimeouts.first;
    engine.Settings().WriteLockTimeout = FSavedTimeouts.second;
  }

  std::unique_ptr<TKOLVEXCursor> Open(const std::string& Name = "people",
                                      TestCursorDatabase* Db = nullptr) {
    auto cursor = std::make_unique<TKOLVEXCursor>(Db != nullptr ? Db : db_.get(), false);
    cursor->SetTableName(Name);
    cursor->OpenCursor();
    return cursor;
  }
  // A statement's own result table as the SQL layer opens one: exclusive, no triggers.
  std::unique_ptr<TKOLVEXCursor> OpenResult(const std::string& Name) {
    auto cursor = std::make_unique<TKOLVEXCursor>(db_.get(), false);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    cursor->SetResultSet(true);
    cursor->SetSuppressTriggers(true);
    cursor->OpenCursor();
    return cursor;
  }
  // Appends people (ID, Name) through a cursor of their own.
  void AddPeople(const std::vector<std::pair<int32_t, std::string>>& People,
                 TestCursorDatabase* Db = nullptr) {
    auto writer = Open("people", Db);
    for (const auto& person : People) {
      // Named copies: a lambda may not capture structured bindings in every compiler.
      const int32_t id = person.first;
      const std::string& name = person.second;
      AppendRaw(*writer, [&](uint8_t* r) {
        writer->PutField(1, r, &id);
        writer->PutField(2, r, name.c_str());
      });
    }
  }

  testing_support::TempDir dir_;
  std::unique_ptr<TestCursorDatabase> db_;

 private:
  std::pair<uint16_t, uint16_t> FSavedTimeouts{90, 90};
};

// A progress callback that keeps each percent it is given in the vector ClientData points to.
inline void CollectPercent(void* ClientData, uint16_t Percent) {
  static_cast<std::vector<uint16_t>*>(ClientData)->push_back(Percent);
}

}  // namespace kolvex::testing_cursor
