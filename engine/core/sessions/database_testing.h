// Helpers for tests of databases, transactions and backups: an engine session fixture,
// a small table definition, and reading and writing a record's name through a table
// manager as a cursor would. Used only by tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "testing/engine_code.h"

namespace kolvex::testing_database {

using kolvex::EngineCode;

// ID integer, Name string(20) with an index on Name, and optionally a memo (a BLOB file).
inline TKOLVEXTableDefinition NamesTable(bool WithMemo = false) {
  TKOLVEXTableDefinition d;
  auto field = [&](const char* name, uint8_t type, uint16_t length, uint8_t subType) {
    TKOLVEXFieldDefinition f;
    f.FieldNum = uint16_t(d.Fields.size() + 1);
    f.FieldName = name;
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    SetFieldDataSize(f);
    d.Fields.push_back(f);
  };
  field("ID", dtInteger, 0, sdtNone);
  field("Name", dtString, 20, sdtNone);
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

// Record RecordNum's Name as the table manager's cache holds it.
inline std::string NameOf(TKOLVEXTableManager& T, int32_t RecordNum) {
  TKOLVEXRecord* r = nullptr;
  if (!T.GetRecord(nullptr, RecordNum, false, 0, r)) return "<changed>";
  const TKOLVEXFieldDefinition* f = T.DataFile().GetFieldDefinitionByPos(2);
  std::string name(reinterpret_cast<const char*>(r->Data() + f->Offset + 1));
  T.PutRecord(r);
  return name;
}

// Appends a record with Name under the table write lock (inside a transaction the
// transaction's locks cover it) and flushes, as a cursor's insert does; without Flush the
// record stays in the cache.
inline void AppendName(TKOLVEXTableManager& T, const std::string& Name, bool Flush = true) {
  if (!T.FInTransaction) T.WriteLockTable();
  const int32_t recordNum = T.DataFile().BlocksInUse() + 1;
  TKOLVEXRecord* r = nullptr;
  ASSERT_TRUE(T.GetRecord(nullptr, recordNum, false, 0, r));
  const TKOLVEXFieldDefinition* f = T.DataFile().GetFieldDefinitionByPos(2);
  std::memset(r->Data() + f->Offset, 0, size_t(f->DataSize) + 1);
  r->Data()[f->Offset] = 1;
  std::memcpy(r->Data() + f->Offset + 1, Name.data(), Name.size());
  r->SetOriginalNumber(recordNum);
  r->SetID(T.DataFile().GetNextRecordID());
  T.DataFile().IncRecordCount();
  r->MarkDirty();
  T.PutRecord(r);
  if (Flush) T.FlushBuffers(true, false, false, false, false);
  if (!T.FInTransaction) T.WriteUnlockTable();
}

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Every file of a folder (the lock file aside) with its bytes.
inline std::map<std::string, std::vector<uint8_t>> FolderContents(const std::filesystem::path& Dir,
                                                                  const std::string& Skip = "kolvex.lck") {
  std::map<std::string, std::vector<uint8_t>> contents;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    const std::string name = entry.path().filename().string();
    if (name != Skip) contents[name] = FileBytes(entry.path().string());
  }
  return contents;
}

// An engine session; lock-file waits last a second instead of ninety.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    saved_[0] = e.Settings().ReadLockTimeout;
    saved_[1] = e.Settings().WriteLockTimeout;
    saved_[2] = e.Settings().TransLockTimeout;
    e.Settings().ReadLockTimeout = e.Settings().WriteLockTimeout = e.Settings().TransLockTimeout = 1;
    e.StartSession(session);
  }
  void TearDown() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    e.CloseSession(session);
    e.Settings().ReadLockTimeout = saved_[0];
    e.Settings().WriteLockTimeout = saved_[1];
    e.Settings().TransLockTimeout = saved_[2];
  }
  TKOLVEXDatabaseManager* Open(const std::string& Folder) {
    return session->OpenDatabase("DB", Folder, false, false, false);
  }
  // Creates a table with records named after Names and closes it.
  static void MakeTable(TKOLVEXDatabaseManager& Db, const std::string& Table,
                        const std::vector<std::string>& Names, bool WithMemo = false) {
    TKOLVEXTableManager* t = Db.CreateTable(Table, false, NamesTable(WithMemo));
    for (const std::string& n : Names) AppendName(*t, n);
    Db.CloseTable(t, false, false, false, false);
  }

  TKOLVEXSessionManager* session = nullptr;

 private:
  uint16_t saved_[3] = {90, 90, 90};
};

}  // namespace kolvex::testing_database
