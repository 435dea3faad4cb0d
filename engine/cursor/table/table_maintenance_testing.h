// What the repair, verify and upgrade tests share: a closed exclusive cursor whose log
// lines and stepped progress are kept, and byte access to a closed table's files. Used
// only by tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_old_format_testing.h"

namespace kolvex::testing_maintenance {

// The lines a maintenance run logged, without the timed first and last lines, which are
// checked for their fixed part and kept in Started and Completed.
struct RunLog {
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, uint16_t>> Progress;
};

inline void CollectLine(void* ClientData, const std::string& Line) {
  static_cast<RunLog*>(ClientData)->Lines.push_back(Line);
}
inline void CollectProgress(void* ClientData, const std::string& Step, uint16_t Percent) {
  static_cast<RunLog*>(ClientData)->Progress.emplace_back(Step, Percent);
}

// A closed cursor on Table, exclusive, logging into Log.
inline std::unique_ptr<TKOLVEXCursor> MaintenanceCursor(TKOLVEXCursorDatabase* Db,
                                                        const std::string& Table, RunLog& Log) {
  auto cursor = std::make_unique<TKOLVEXCursor>(Db, false);
  cursor->SetTableName(Table);
  cursor->SetExclusive(true);
  cursor->SetLogCallback(&Log, CollectLine);
  cursor->SetSteppedProgressCallback(&Log, CollectProgress);
  return cursor;
}

// The lines between a run's first and last lines, after checking that those two are the
// run's start and end lines for Kind ("Verification" or "Repair") of Table.
inline std::vector<std::string> Findings(const RunLog& Log, const std::string& Kind,
                                         const std::string& Table) {
  EXPECT_GE(Log.Lines.size(), 2u);
  if (Log.Lines.size() < 2) return {};
  EXPECT_EQ(Log.Lines.front().rfind(Kind + " of table " + Table + " started at ", 0), 0u)
      << Log.Lines.front();
  EXPECT_EQ(Log.Lines.back().rfind(Kind + " of table " + Table + " completed at ", 0), 0u)
      << Log.Lines.back();
  return {Log.Lines.begin() + 1, Log.Lines.end() - 1};
}

// "items": ID integer, Name string(20) (non-unique "ByName"), Note memo, Serial
// auto-increment; the automatic primary index on the record ID; 64-byte BLOB blocks, so
// that a note of 100 bytes takes three blocks.
inline TKOLVEXTableDefinition ItemsTable() {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {testing_cursor::Field("ID", dtInteger), testing_cursor::Field("Name", dtString, 20),
       testing_cursor::Field("Note", dtBlob, 0, sdtMemo),
       testing_cursor::Field("Serial", dtInteger, 0, sdtAutoInc)},
      2);
  d.Indexes[1].IndexName = "ByName";
  d.BlobBlockSize = 64;
  return d;
}

// Appends an "items" record (an empty note stays NULL).
inline void AppendItem(TKOLVEXCursor& C, int32_t Id, const std::string& Name,
                       const std::string& Note) {
  std::vector<uint8_t> r(C.RecordSize(), 0);
  C.InitRecord(r.data());
  C.PutField(1, r.data(), &Id);
  C.PutField(2, r.data(), Name.c_str());
  if (!Note.empty()) {
    int32_t size = 0;
    C.Blobs().OpenBlob(3, r.data(), bomReadWrite, false, false, size);
    C.Blobs().PutBlob(3, r.data(), 0, Note.data(), int32_t(Note.size()), false);
  }
  C.AppendRecord(r.data());
  C.Blobs().FreeAllBlobs(true, true);
}

// The whole value of a memo field of a record read by C.
inline std::string ReadMemo(TKOLVEXCursor& C, uint16_t FieldNum, uint8_t* Record) {
  int32_t size = 0;
  C.Blobs().OpenBlob(FieldNum, Record, bomRead, false, false, size);
  std::string value(size_t(size), '\0');
  int32_t got = 0;
  if (size > 0) C.Blobs().GetBlob(FieldNum, Record, 0, value.data(), size, got, false);
  C.Blobs().FreeBlob(FieldNum, Record, false, false);
  return value;
}

// Byte access to closed table files.
inline int32_t ReadInt32At(const std::string& File, int64_t Offset) {
  const std::vector<uint8_t> bytes = testing_old::ReadWholeFile(File);
  return GetLEInt32(bytes.data() + Offset);
}
inline void PatchBytes(const std::string& File, int64_t Offset, const void* Bytes, size_t Count) {
  std::vector<uint8_t> bytes = testing_old::ReadWholeFile(File);
  ASSERT_LE(size_t(Offset) + Count, bytes.size());
  std::memcpy(bytes.data() + Offset, Bytes, Count);
  testing_old::WriteWholeFile(File, bytes);
}
inline void PatchInt32(const std::string& File, int64_t Offset, int32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, uint32_t(Value));
  PatchBytes(File, Offset, bytes, 4);
}

// Every file of a folder with its bytes, but for the lock file and the retired journals of
// earlier writes (marked so), which hold nothing of any table: a swap drops them.
inline std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& Dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> names;
  ListFiles(names, Dir + "/*", true);
  auto retiredJournal = [&](const std::string& Name) {
    const std::string ext = Name.size() > 4 ? Name.substr(Name.size() - 4) : "";
    return (ext == ".kjn" || ext == ".kj2") && OSFileMark(Dir + "/" + Name) == 1;
  };
  for (const std::string& name : names)
    if (name != "kolvex.lck" && !retiredJournal(name)) files[name] = testing_old::ReadWholeFile(Dir + "/" + name);
  return files;
}

}  // namespace kolvex::testing_maintenance
