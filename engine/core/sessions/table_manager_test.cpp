// The table manager on real table files: users, record, table and semaphore locks within a
// process and across a process boundary, change detection between processes, the flush
// rule of the data header, the table side of transactions, missing and damaged index
// files, and enciphered tables.
#include "engine/core/sessions/table_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/record_layout.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"
#include "engine/core/sessions/database_testing.h"

namespace kolvex {
namespace {

using testing_support::ChildProcess;
using testing_support::RunInChild;
using testing_support::TempDir;

// A database folder with its lock file, and the session settings a table manager asks for.
class TestDatabase : public TKOLVEXTableManagerOwner, public TKOLVEXLockFileOwner {
 public:
  explicit TestDatabase(std::string Dir) : FDir(std::move(Dir)), FLocks(this) { FLocks.Open(); }

  std::string GetDirectory() const override { return FDir; }
  bool InMemory() const override { return false; }
  std::string ProperDatabaseName() const override { return FDir; }
  void ListTableNames(std::vector<std::string>& List) override {
    GetFileRegistry()->GetFileNames(false, FDir + "*.dat", false, false, List);
  }
  TKOLVEXDatabaseLockManager* LockManager() override { return &FLocks; }
  bool KeepTablesOpen() const override { return false; }
  bool RestrictedTransaction() const override { return FRestricted; }
  bool IsRemote() const override { return false; }
  bool Connected() const override { return true; }
  uint8_t LockRetries() const override { return FLockRetries; }
  uint16_t LockWait() const override {
    ++FWaits;
    return FLockWait;
  }
  bool StrictChangeDetection() const override { return false; }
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
  bool AskForPassword() override { return FOnAskForPassword ? FOnAskForPassword() : false; }

  uint8_t FLockRetries = 2;
  uint16_t FLockWait = 5;
  bool FRestricted = true;
  mutable int FWaits = 0;
  std::function<bool()> FOnAskForPassword;

 private:
  std::string FDir;
  TKOLVEXDatabaseLockManager FLocks;
  std::vector<std::unique_ptr<TKOLVEXPassword>> FPasswords;
};

// "people": ID integer, Name string(20), with a secondary index on Name; optionally a memo.
TKOLVEXTableDefinition PeopleTable(bool WithMemo = false) {
  TKOLVEXTableDefinition d;
  auto field = [&](const char* name, uint8_t type, uint16_t length, uint8_t subType = sdtNone) {
    TKOLVEXFieldDefinition f;
    f.FieldNum = uint16_t(d.Fields.size() + 1);
    f.FieldName = name;
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    SetFieldDataSize(f);
    d.Fields.push_back(f);
  };
  field("ID", dtInteger, 0);
  field("Name", dtString, 20);
  if (WithMemo) field("Notes", dtBlob, 0, sdtMemo);
  AssignFieldOffsets(d.Fields);
  TKOLVEXIndexDefinition& byName = d.Indexes[1];
  byName.IndexName = "ByName";
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 2;
  byName.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(byName.KeyFields, d.Fields)), false);
  d.SecondaryIndexCount = 1;
  return d;
}

// A table manager of a database, opened or created on construction, closed on destruction.
struct OpenTable {
  OpenTable(TestDatabase& Db, bool Create = false, const TKOLVEXTableDefinition& Def = PeopleTable())
      : table(&Db, "people") {
    if (Create)
      table.CreateTable(Def);
    else
      table.OpenTable(false, true);
  }
  ~OpenTable() {
    try {
      while (table.FIsOpen && table.FUseCount > 0) table.CloseTable(true, false);
    } catch (...) {
    }
  }
  TKOLVEXTableManager table;
};


// Record RecordNum's Name, as the cache holds it.
std::string NameOf(TKOLVEXTableManager& T, int32_t RecordNum) {
  TKOLVEXRecord* r = nullptr;
  if (!T.GetRecord(nullptr, RecordNum, false, 0, r)) return "<changed>";
  const TKOLVEXFieldDefinition* f = T.DataFile().GetFieldDefinitionByPos(2);
  std::string name(reinterpret_cast<const char*>(r->Data() + f->Offset + 1));
  T.PutRecord(r);
  return name;
}

// Writes record RecordNum (the next one appends it) under the table write lock, as a
// cursor's update does, and flushes it.
void WriteName(TKOLVEXTableManager& T, int32_t RecordNum, const std::string& Name) {
  if (!T.FInTransaction) T.WriteLockTable();
  const bool append = RecordNum == T.DataFile().BlocksInUse() + 1;
  TKOLVEXRecord* r = nullptr;
  ASSERT_TRUE(T.GetRecord(nullptr, RecordNum, false, 0, r));
  const TKOLVEXFieldDefinition* f = T.DataFile().GetFieldDefinitionByPos(2);
  std::memset(r->Data() + f->Offset, 0, size_t(f->DataSize) + 1);
  r->Data()[f->Offset] = 1;
  std::memcpy(r->Data() + f->Offset + 1, Name.data(), Name.size());
  if (append) {
    r->SetOriginalNumber(RecordNum);
    r->SetID(T.DataFile().GetNextRecordID());
    T.DataFile().IncRecordCount();
  }
  r->MarkDirty();
  T.PutRecord(r);
  T.FlushBuffers(true, false, false, false, false);
  if (!T.FInTransaction) T.WriteUnlockTable();
}

using testing_database::FileBytes;

class TableManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineSettings& e = GetEngineSettings();
    e.SetStartLimits();
    saved_ = e.WriteLockTimeout;
    e.WriteLockTimeout = 1;  // a refused lock-file lock fails after a second
    db_ = std::make_unique<TestDatabase>(dir_.str());
    OpenTable created(*db_, true);
    WriteName(created.table, 1, "Ann");
    WriteName(created.table, 2, "Bob");
  }
  void TearDown() override {
    db_.reset();
    GetEngineSettings().WriteLockTimeout = saved_;
  }
  std::string File(const char* Name) const { return dir_.file(Name); }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;

 private:
  uint16_t saved_ = 90;
};

TEST_F(TableManagerTest, CursorsShareOneOpenTable) {
  OpenTable t(*db_);
  t.table.OpenTable(false, true);  // a second cursor
  EXPECT_EQ(t.table.FUseCount, 2);
  t.table.CloseTable(true, false);
  EXPECT_TRUE(t.table.FIsOpen);
  EXPECT_EQ(NameOf(t.table, 2), "Bob");
  t.table.CloseTable(true, false);
  EXPECT_FALSE(t.table.FIsOpen);
}

TEST_F(TableManagerTest, RecordAndTableLockRulesOfOneTableManager) {
  OpenTable t(*db_);
  TKOLVEXTableManager& m = t.table;
  EXPECT_FALSE(m.LockRecord(5));
  EXPECT_TRUE(m.RecordIsLocked(5));
  EXPECT_EQ(EngineCode([&] { m.LockRecord(5); }), KOLVEX_RECLOCKFAILED);  // held already
  EXPECT_EQ(EngineCode([&] { m.LockRecord(0); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { m.UnlockRecord(6); }), KOLVEX_UNLOCKFAILED);  // not held
  EXPECT_EQ(EngineCode([&] { m.LockTable(); }), KOLVEX_LOCKED);  // a record is locked
  m.UnlockRecord(5);
  EXPECT_FALSE(m.RecordIsLocked(5));
  m.ReadUnlockTable();

  EXPECT_FALSE(m.LockTable());
  EXPECT_FALSE(m.LockRecord(5));  // the table lock covers every record: nothing is locked
  EXPECT_FALSE(m.RecordIsLocked(5));
  EXPECT_EQ(EngineCode([&] { m.LockTable(); }), KOLVEX_LOCKED);
  m.UnlockTable();
  EXPECT_EQ(EngineCode([&] { m.UnlockTable(); }), KOLVEX_UNLOCKFAILED);
  // A record far beyond the initial bitmap.
  EXPECT_FALSE(m.LockRecord(100000));
  EXPECT_TRUE(m.CheckForRecordLock(100000));
  m.UnlockRecord(100000);
  m.ReadUnlockTable();
}

TEST_F(TableManagerTest, RecordLockConflictsBetweenTwoSessionsOfOneProcess) {
  TestDatabase other(dir_.str());
  OpenTable a(*db_), b(other);
  a.table.LockRecord(5);
  a.table.ReadUnlockTable();
  other.FLockRetries = 3;
  EXPECT_EQ(EngineCode([&] { b.table.LockRecord(5); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(other.FWaits, 3);  // LockRetries + 1 tries, LockRetries waits
  EXPECT_FALSE(b.table.RecordIsLocked(5));
  EXPECT_EQ(EngineCode([&] { b.table.LockTable(); }), KOLVEX_LOCKED);
  a.table.UnlockRecord(5);
  b.table.LockRecord(5);
  EXPECT_TRUE(b.table.RecordIsLocked(5));
}

TEST_F(TableManagerTest, RecordLockConflictsAcrossProcessesAndIsWaitedFor) {
  const std::string dir = dir_.str();
  ChildProcess child([&] {
    TestDatabase db(dir);
    OpenTable t(db);
    t.table.LockRecord(5);
    t.table.ReadUnlockTable();
    child.ToParent();
    if (!child.FromParent()) return 1;
    t.table.UnlockRecord(5);  // while the parent is retrying
    child.ToParent();
    return child.FromParent() ? 0 : 2;
  });
  ASSERT_TRUE(child.FromChild());
  TestDatabase db(dir);
  OpenTable t(db);
  db.FLockRetries = 4;
  EXPECT_EQ(EngineCode([&] { t.table.LockRecord(5); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(db.FWaits, 4);
  EXPECT_FALSE(t.table.LockRecord(6));  // other records are free
  t.table.UnlockRecord(6);

  // Released during the parent's waits: the lock is taken on a later try.
  db.FLockRetries = 255;
  db.FWaits = 0;
  child.ToChild();
  ASSERT_TRUE(child.FromChild());
  t.table.LockRecord(5);
  EXPECT_TRUE(t.table.RecordIsLocked(5));
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(TableManagerTest, TransactionKeepsReleasedRecordLocksUntilItEnds) {
  TestDatabase other(dir_.str());
  OpenTable a(*db_), b(other);
  other.FLockRetries = 0;
  a.table.StartTransaction();
  a.table.LockRecord(5);
  a.table.UnlockRecord(5);
  EXPECT_FALSE(a.table.RecordIsLocked(5));
  EXPECT_TRUE(a.table.CheckForTransactionRecordLock(5));
  EXPECT_EQ(EngineCode([&] { b.table.LockRecord(5); }), KOLVEX_RECLOCKFAILED);
  a.table.CommitTransaction(false, true);
  EXPECT_FALSE(a.table.CheckForTransactionRecordLock(5));
  b.table.LockRecord(5);
  EXPECT_TRUE(b.table.RecordIsLocked(5));
}

// Records a transaction appends past the file's end are locked in the table manager's
// books; a byte lock held for them still keeps every other table lock out, and a lock that
// outlives the transaction is a real one once its record can be seen.
TEST_F(TableManagerTest, TransactionAppendLocksKeepOthersOutUntilTheCommit) {
  TestDatabase other(dir_.str());
  OpenTable a(*db_), b(other);
  other.FLockRetries = 0;
  a.table.StartTransaction();
  for (int32_t n : {3, 4, 5}) {
    a.table.LockRecord(n);
    a.table.UnlockRecord(n);
    EXPECT_TRUE(a.table.CheckForTransactionRecordLock(n));
  }
  a.table.LockRecord(4);  // an edit that goes on past the commit
  EXPECT_EQ(EngineCode([&] { b.table.LockTable(); }), KOLVEX_LOCKED);
  EXPECT_EQ(EngineCode([&] { b.table.LockRecord(3); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { a.table.LockRecord(5); }), 0);  // held by the transaction
  a.table.UnlockRecord(5);
  a.table.CommitTransaction(false, true);

  EXPECT_TRUE(a.table.RecordIsLocked(4));
  EXPECT_EQ(EngineCode([&] { b.table.LockRecord(4); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { b.table.LockTable(); }), KOLVEX_LOCKED);
  for (int32_t n : {3, 5}) {
    EXPECT_FALSE(b.table.LockRecord(n));
    b.table.ReadUnlockTable();
    b.table.UnlockRecord(n);
  }
  a.table.UnlockRecord(4);
  EXPECT_FALSE(b.table.LockTable());
  b.table.UnlockTable();
}

// A bulk append's commit releases its record locks many at a time: every one of thousands,
// across several leaves of the lock sets, leaves no trace, and the one kept stays held.
TEST_F(TableManagerTest, CommitReleasesThousandsOfTransactionRecordLocks) {
  TestDatabase other(dir_.str());
  OpenTable a(*db_), b(other);
  other.FLockRetries = 0;
  a.table.StartTransaction();
  for (int32_t n = 1; n <= 2600; ++n) {
    a.table.LockRecord(n);
    a.table.UnlockRecord(n);
  }
  a.table.LockRecord(2000);  // an edit that goes on past the commit
  a.table.CommitTransaction(false, true);

  EXPECT_TRUE(a.table.RecordIsLocked(2000));
  EXPECT_EQ(EngineCode([&] { b.table.LockRecord(2000); }), KOLVEX_RECLOCKFAILED);
  for (int32_t n = 1; n <= 2600; ++n)
    if (a.table.CheckForTransactionRecordLock(n)) ADD_FAILURE() << "record " << n << " still in the transaction";
  // A lock taken and released after the commit is a real one: the other side gets it.
  for (int32_t n : {1, 2, 1024, 1025, 1026, 2048, 2049, 2600}) {
    a.table.LockRecord(n);
    a.table.UnlockRecord(n);
    EXPECT_EQ(EngineCode([&] { b.table.LockRecord(n); }), 0) << n;
    b.table.ReadUnlockTable();
    b.table.UnlockRecord(n);
  }
  a.table.UnlockRecord(2000);
}

TEST_F(TableManagerTest, SemaphoresOutOfRangeAndHeldElsewhere) {
  TestDatabase other(dir_.str());
  OpenTable a(*db_), b(other);
  EXPECT_FALSE(a.table.LockSemaphore(0));
  EXPECT_FALSE(a.table.LockSemaphore(1025));
  EXPECT_EQ(db_->FWaits, 0);  // nothing was tried
  EXPECT_TRUE(a.table.LockSemaphore(1024));
  EXPECT_FALSE(b.table.LockSemaphore(1024));
  EXPECT_EQ(other.FWaits, other.FLockRetries);
  EXPECT_TRUE(a.table.UnlockSemaphore(1024));
  EXPECT_FALSE(a.table.UnlockSemaphore(1024));
  EXPECT_TRUE(b.table.LockSemaphore(1024));
}

TEST_F(TableManagerTest, ChangeByAnotherProcessDropsTheCacheAndIsRead) {
  const std::string dir = dir_.str();
  OpenTable t(*db_);
  ASSERT_EQ(NameOf(t.table, 1), "Ann");
  ASSERT_NE(t.table.DataFile().FindCachedBuffer(1), nullptr);
  const int32_t stamp = t.table.LastDataUpdateStamp();
  EXPECT_EQ(RunInChild([&] {
              TestDatabase db(dir);
              OpenTable other(db);
              WriteName(other.table, 1, "Anna");
              WriteName(other.table, 3, "Cy");
              return 0;
            }),
            0);
  EXPECT_TRUE(t.table.ReadLockTable());
  EXPECT_EQ(t.table.DataFile().FindCachedBuffer(1), nullptr);
  EXPECT_NE(t.table.LastDataUpdateStamp(), stamp);
  EXPECT_EQ(NameOf(t.table, 1), "Anna");
  EXPECT_EQ(NameOf(t.table, 3), "Cy");
  EXPECT_EQ(t.table.DataFile().RecordCount(), 3);
  t.table.ReadUnlockTable();
  // Nothing changed since: taking the lock again finds no change.
  EXPECT_FALSE(t.table.ReadLockTable());
  t.table.ReadUnlockTable();
}

// A look that found nothing changed lets the next ones trust the lock file's change
// counters instead of reading the header; a writer holding only the table lock (no write
// lock) must still move them.
TEST_F(TableManagerTest, AWriteUnderATableLockIsSeenAfterLooksThatFoundNothing) {
  const std::string dir = dir_.str();
  OpenTable t(*db_);
  ASSERT_EQ(NameOf(t.table, 1), "Ann");
  t.table.ReadLockTable();
  t.table.ReadUnlockTable();
  EXPECT_FALSE(t.table.ReadLockTable());
  t.table.ReadUnlockTable();
  EXPECT_EQ(RunInChild([&] {
              TestDatabase db(dir);
              OpenTable other(db);
              other.table.LockTable();
              WriteName(other.table, 1, "Anna");
              other.table.UnlockTable();
              return 0;
            }),
            0);
  EXPECT_TRUE(t.table.ReadLockTable());
  EXPECT_EQ(NameOf(t.table, 1), "Anna");
  t.table.ReadUnlockTable();
}

TEST_F(TableManagerTest, WritingOnlyAnIndexPageRaisesTheDataStamp) {
  OpenTable t(*db_);
  const int32_t stamp = t.table.LastDataUpdateStamp();
  TKOLVEXPage* page = nullptr;
  const int32_t number = t.table.IndexFile().GetNextFreePageNumber();
  ASSERT_TRUE(t.table.GetPage(nullptr, 1, number, page));
  page->MarkDirty();
  t.table.PutPage(page);
  t.table.FlushBuffers(false, false, false, false, false);
  EXPECT_GT(t.table.LastDataUpdateStamp(), stamp);
  // And another process sees it by the data header alone.
  TestDatabase other(dir_.str());
  OpenTable seen(other);
  EXPECT_EQ(seen.table.LastDataUpdateStamp(), t.table.LastDataUpdateStamp());
}

TEST_F(TableManagerTest, RollbackLeavesTheFilesAsTheyWereAndCommitWrites) {
  OpenTable t(*db_);
  const std::vector<uint8_t> before = FileBytes(File("people.dat"));
  t.table.StartTransaction();
  WriteName(t.table, 1, "Zed");
  WriteName(t.table, 3, "New");
  EXPECT_EQ(FileBytes(File("people.dat")), before);  // nothing reaches the disk
  t.table.RollbackTransaction();
  EXPECT_EQ(FileBytes(File("people.dat")), before);
  EXPECT_EQ(NameOf(t.table, 1), "Ann");
  EXPECT_EQ(t.table.DataFile().RecordCount(), 2);

  t.table.StartTransaction();
  WriteName(t.table, 1, "Zed");
  t.table.CommitTransaction(true, true);
  TestDatabase other(dir_.str());
  OpenTable seen(other);
  EXPECT_EQ(NameOf(seen.table, 1), "Zed");
}

TEST_F(TableManagerTest, RestrictedTransactionExcludesAnotherProcessWriter) {
  OpenTable t(*db_);
  t.table.StartTransaction();
  const std::string dir = dir_.str();
  EXPECT_EQ(RunInChild([&] {
              TestDatabase db(dir);
              OpenTable other(db);
              return int(EngineCode([&] { other.table.WriteLockTable(); }) == KOLVEX_WRITELOCK);
            }),
            1);
  t.table.CommitTransaction(false, true);
  EXPECT_EQ(RunInChild([&] {
              TestDatabase db(dir);
              OpenTable other(db);
              other.table.WriteLockTable();
              other.table.WriteUnlockTable();
              return 0;
            }),
            0);
}

TEST_F(TableManagerTest, MissingIndexFileIsRecreatedWithTheDefaultDefinitions) {
  std::filesystem::remove(File("people.idx"));
  OpenTable t(*db_);
  EXPECT_TRUE(t.table.FMissingIndex);
  TKOLVEXIndexFile& idx = t.table.IndexFile();
  EXPECT_EQ(idx.IndexCount(), 0);
  EXPECT_TRUE(idx.AutoPrimaryIndex());
  EXPECT_EQ(idx.GetIndexDefinition(TextIndexPosition).IndexName, "Sys Text");
  EXPECT_EQ(idx.GetIndexDefinition(TextIndexPosition).KeySize, 68);
  EXPECT_EQ(idx.GetIndexDefinition(TextIndexPosition).KeyCompressionType, icFull);
  EXPECT_TRUE(std::filesystem::exists(File("people.idx")));
  // Nothing is left behind from building it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files += !e.is_directory();
  EXPECT_EQ(files, 3);  // data, index, lock file
}

TEST_F(TableManagerTest, IndexFileThatCannotBeReadIsAnErrorAndIsNotOverwritten) {
  struct Case {
    const char* what;
    size_t keep;  // bytes of the index file left
  };
  const Case cases[] = {{"cut inside the header", 100}, {"cut inside the definitions", 3000}};
  const std::vector<uint8_t> whole = FileBytes(File("people.idx"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(File("people.idx"), c.keep);
    const std::vector<uint8_t> damaged = FileBytes(File("people.idx"));
    TKOLVEXTableManager t(db_.get(), "people");
    EXPECT_NE(EngineCode([&] { t.OpenTable(false, true); }), 0);
    EXPECT_FALSE(t.FIsOpen);
    EXPECT_EQ(FileBytes(File("people.idx")), damaged);
    // The data file was closed again: the table can be opened exclusively.
    std::ofstream(File("people.idx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size()));
  }
  OpenTable t(*db_);
  EXPECT_EQ(t.table.IndexFile().IndexCount(), 1);
}

TEST_F(TableManagerTest, IndexBackupIsRestoredAndKeptBesideTheTable) {
  TempDir work;
  TestDatabase temp(work.str());
  OpenTable t(*db_);
  t.table.InternalBackupIndex(&temp);
  EXPECT_TRUE(std::filesystem::exists(work.file("people.ibk")));
  t.table.EmptyIndex();
  t.table.DeleteIndex(1, true);
  t.table.FlushBuffers(true, false, true, false, false);
  EXPECT_EQ(t.table.IndexCount(), 0);
  t.table.InternalRestoreIndex(&temp, false, false);
  t.table.FreeBuffers(true, true, true);
  EXPECT_EQ(t.table.IndexCount(), 1);
  EXPECT_EQ(t.table.GetIndexDefinition(1).IndexName, "ByName");
  // The backup moved from the work folder to the table's own.
  EXPECT_FALSE(std::filesystem::exists(work.file("people.ibk")));
  EXPECT_TRUE(std::filesystem::exists(File("people.ibk")));
  t.table.InternalRestoreIndex(db_.get(), true, true);
  EXPECT_FALSE(std::filesystem::exists(File("people.ibk")));
}

TEST_F(TableManagerTest, RenameIntoAnotherFolderThenToBackupNamesAndDelete) {
  TempDir other;
  TestDatabase target(other.str());
  {
    TKOLVEXTableManager t(db_.get(), "people");
    t.RenameTable(&target, "moved.dat", false);
  }
  EXPECT_FALSE(std::filesystem::exists(File("people.dat")));
  EXPECT_FALSE(std::filesystem::exists(File("people.idx")));
  {
    TKOLVEXTableManager moved(&target, "moved");
    moved.OpenTable(false, true);
    EXPECT_EQ(NameOf(moved, 2), "Bob");
    moved.CloseTable(true, false);
  }
  std::ofstream(other.file("moved.dbk")) << "an old backup";
  {
    TKOLVEXTableManager t(&target, "moved");
    t.RenameTable(&target, "moved", true);
  }
  EXPECT_FALSE(std::filesystem::exists(other.file("moved.dat")));
  EXPECT_GT(std::filesystem::file_size(other.file("moved.dbk")), 13u);  // the old one replaced
  EXPECT_TRUE(std::filesystem::exists(other.file("moved.ibk")));

  TKOLVEXTableManager gone(&target, "gone");
  gone.CreateTable(PeopleTable());
  gone.CloseTable(true, false);
  gone.DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(other.file("gone.dat")));
  EXPECT_FALSE(std::filesystem::exists(other.file("gone.idx")));
}

// A retired commit journal left by an earlier table of a name goes when a table of that
// name is made or files are renamed to it: a power failure could otherwise make it
// current again and replay it over the new files.
TEST_F(TableManagerTest, RetiredJournalOfANameGoesWhenATableTakesTheName) {
  auto retiredJournal = [](const std::string& Path) {
    bool created = false;
    const OSHandle h = OSOpenOrCreateFileExactly(Path, created);
    ASSERT_GT(h, 0);
    ASSERT_EQ(OSWriteFile(h, "KVXJRN00", 8), 8);
    ASSERT_TRUE(OSSetFileMark(h, true));
    OSCloseFile(h);
  };
  TempDir other;
  TestDatabase target(other.str());
  retiredJournal(other.file("moved.kjn"));
  {
    TKOLVEXTableManager t(db_.get(), "people");
    t.RenameTable(&target, "moved", false);
  }
  EXPECT_FALSE(std::filesystem::exists(other.file("moved.kjn")));
  retiredJournal(File("people.kjn"));
  OpenTable created(*db_, true);
  EXPECT_FALSE(std::filesystem::exists(File("people.kjn")));
  // A journal still to be replayed is no retired one: making a table leaves it alone.
  std::ofstream(other.file("fresh.kjn")) << "KVXJRN02 not retired";
  TKOLVEXTableManager fresh(&target, "fresh");
  fresh.CreateTable(PeopleTable());
  fresh.CloseTable(true, false);
  EXPECT_TRUE(std::filesystem::exists(other.file("fresh.kjn")));
}

TEST_F(TableManagerTest, CreateStoresMinusOneAutoIncrementAsZero) {
  TKOLVEXTableDefinition d = PeopleTable();
  d.LastAutoIncID = -1;
  TKOLVEXTableManager t(db_.get(), "fresh");
  t.CreateTable(d);
  EXPECT_EQ(t.DataFile().GetLastAutoIncID(), 0);
  t.CloseTable(true, false);
  EXPECT_FALSE(t.FIsOpen);
}

TEST_F(TableManagerTest, FailedCreateDeletesTheFilesItMade) {
  TKOLVEXTableDefinition d = PeopleTable();
  d.Indexes[2] = d.Indexes[1];  // the same name twice
  d.SecondaryIndexCount = 2;
  TKOLVEXTableManager t(db_.get(), "broken");
  EXPECT_EQ(EngineCode([&] { t.CreateTable(d); }), KOLVEX_INDEXEXISTS);
  EXPECT_FALSE(std::filesystem::exists(File("broken.dat")));
  EXPECT_FALSE(std::filesystem::exists(File("broken.idx")));
}

TEST_F(TableManagerTest, EncipheredTableNeedsItsPassword) {
  TKOLVEXTableDefinition d = PeopleTable(true);
  d.Encrypted = true;
  d.Password = "open sesame";
  {
    TKOLVEXTableManager t(db_.get(), "secret");
    t.CreateTable(d);
    WriteName(t, 1, "hidden name");
    t.CloseTable(true, false);
  }
  // The name never appears in the file.
  const std::vector<uint8_t> bytes = FileBytes(File("secret.dat"));
  const std::string needle = "hidden name";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());

  TestDatabase other(dir_.str());
  TKOLVEXTableManager refused(&other, "secret");
  EXPECT_EQ(EngineCode([&] { refused.OpenTable(false, true); }), KOLVEX_NOTSUFFTABLERIGHTS);
  int asked = 0;
  other.FOnAskForPassword = [&] {
    ++asked;
    other.AddPassword(asked == 1 ? "wrong" : "open sesame");
    return true;
  };
  TKOLVEXTableManager t(&other, "secret");
  t.OpenTable(false, true);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.Password(), "open sesame");
  EXPECT_EQ(NameOf(t, 1), "hidden name");
  t.CloseTable(true, false);
}

}  // namespace
}  // namespace kolvex
