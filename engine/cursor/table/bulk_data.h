// TKOLVEXCursorBulkData: the records of a cursor moved in bulk: appended from or written to
// a delimited text file, saved to and loaded from a table stream (table_stream.h), and the
// cache cursor of cached updates, which is filled from and written back to the cursor
// through table streams.
//
// The set is owned by its cursor (TKOLVEXCursor::BulkData()) and works for it, the way the
// filter set does: it walks and writes through the cursor's own operations and reaches the
// cursor's fields and records as the cursor's friend.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/storage/field_def.h"
#include "engine/cursor/cursor_types.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXSessionManager;
class TKOLVEXDatabaseManager;

// The columns of a delimited text in order: a logical field of the cursor (found by the
// definition's name), or null for a column that is skipped.
using TKOLVEXTextColumns = std::vector<const TKOLVEXFieldDefinition*>;

class TKOLVEXCursorBulkData {
  friend class TKOLVEXCursor;
  friend class TKOLVEXCursorTestAccess;

 public:
  explicit TKOLVEXCursorBulkData(TKOLVEXCursor& Cursor);
  ~TKOLVEXCursorBulkData();
  TKOLVEXCursorBulkData(const TKOLVEXCursorBulkData&) = delete;
  TKOLVEXCursorBulkData& operator=(const TKOLVEXCursorBulkData&) = delete;

  // --- delimited text (table_import_export.cpp) ------------------------------------------------
  // Appends the records of a delimited UTF-8 text file (a byte-order mark is skipped);
  // returns the records appended. With ReadHeaders the first line names the columns.
  // 11309 for text that does not read; records appended before a failure stay.
  int32_t ImportTable(const std::string& FileToImport, char Delimiter,
                      const TKOLVEXTextColumns& Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecSeparator, bool ReadHeaders,
                      bool SendProgress);
  // Writes the records the cursor shows as delimited UTF-8 text with CR LF line ends;
  // returns the records written and leaves the cursor after the last. 11310 without
  // fields (before the file is made) or for a value that does not convert.
  int32_t ExportTable(const std::string& ExportToFile, char Delimiter,
                      const TKOLVEXTextColumns& Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecSeparator, bool WriteHeaders,
                      bool SendProgress);

  // --- table streams (table_stream.cpp) ---------------------------------------------------------
  // The table stream of the cursor's records (table_stream.h) in Dest: mode 0 the records
  // shown, 1 the same with number, ID and hash, 2 the changed slots of a cache.
  void SaveToStream(std::vector<uint8_t>& Dest, uint8_t Mode, bool SendProgress);
  // Loads a table stream: mode 0 appends, 1 appends keeping numbers, IDs and hashes,
  // 2 applies deletes, changes and inserts (a failing record goes to CacheError). 9985
  // for a stream field the cursor lacks and 11312 for a damaged stream, both before any
  // record is loaded when the header is at fault.
  void LoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode,
                      bool SendProgress, bool SendErrors);

  // --- cached updates (cached_updates.cpp)
  // ------------------------------------------------- The cache cursor of cached updates on a
  // temporary table of the in-memory database, made on first use, given this cursor's index and
  // refilled at every call.
  TKOLVEXCursor* GetCachedUpdatesCursor();
  // Refills the cache cursor with this cursor's records (numbers, IDs and hashes kept).
  void PopulateCachedUpdates();
  // On a cache cursor: its deletes, changes and inserts written into DestCursor, whose
  // cache-error callback decides about failing records. Nothing on any other cursor.
  void ApplyCachedUpdatesToCursor(TKOLVEXCursor* DestCursor, bool SendErrors);
  void SetCacheErrorCallback(void* ClientData, pKOLVEXCacheErrorCallback Callback);
  // Response 0 (raise) unless the callback answers otherwise: 1 abort, 2 retry, 3 skip.
  void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                  const std::exception& E, uint8_t OperationType, bool Retrying, uint8_t& Response);
  // Closes and frees the cache cursor, its database and its session.
  void FreeCachedUpdates();

 private:
  struct TStreamLoad;
  void ReadStreamHeader(TStreamLoad& Load);
  void ReadStreamValues(TStreamLoad& Load, uint8_t* RecordBuffer, bool Store);
  void ApplyStreamRecord(TStreamLoad& Load, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                         uint8_t Operation, int32_t RecordNumber);
  // Opens the BLOB fields of the record read as system BLOBs holding its values; the
  // chains of ChainSource (the record changed) are reused, without one there are none.
  void PutStreamBlobs(TStreamLoad& Load, uint8_t* RecordBuffer, const uint8_t* ChainSource);
  void WriteStreamRecord(std::vector<uint8_t>& Dest, uint8_t* RecordBuffer, uint8_t Mode,
                         int32_t RecordNumber);
  [[noreturn]] void RaiseStreamError(const std::string& Message,
                                     const std::string& FieldName = "") const;
  // The logical field position of a text column's definition (9985 when unknown).
  uint16_t TextColumnField(const TKOLVEXFieldDefinition& Definition);
  std::vector<uint16_t> TextColumnFields(const TKOLVEXTextColumns& Fields);
  void RemoteTextTransfer(uint16_t RequestCode, const std::string& FileName, char Delimiter,
                          const TKOLVEXTextColumns& Fields, const std::string& DateFormat,
                          const std::string& TimeFormat, char DecSeparator, bool Headers,
                          bool SendProgress);

  TKOLVEXCursor& FCursor;
  // The cached-updates cache: its cursor (owned), its database and session, and the
  // callback that decides about records failing to be written back.
  std::unique_ptr<TKOLVEXCursor> FCacheCursor;
  TKOLVEXSessionManager* FCacheSessionManager = nullptr;
  TKOLVEXDatabaseManager* FCacheDatabaseManager = nullptr;
  void* FCacheErrorClientData = nullptr;
  pKOLVEXCacheErrorCallback FCacheErrorCallback = nullptr;
  // In a cache cursor: the table's record number of each slot filled by the cache's
  // load (slot n at [n - 1]); slots past the end hold new records. The write path
  // puts slot numbers into the records it changes, so the origin is kept here.
  std::vector<int32_t> FCacheOriginalNumbers;
  // Likewise the hash each slot's record had in the table when the cache was filled: the
  // changes carry it back so that the table can tell whether its record changed since.
  // The cache's own records hold hashes of their own values, as every table does.
  std::vector<TMD5Digest> FCacheOriginalHashes;
};

}  // namespace kolvex
