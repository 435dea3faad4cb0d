// TKOLVEXCursor: the handle on one table, or on one SQL result set, through which every
// reader and writer of table data works. All per-table state (files, buffers, counts,
// locks) lives in the table manager the cursor shares with the other cursors of its
// database; all per-cursor state (position, active index, range, filters, open BLOBs,
// edit copies) belongs to the cursor. Its data is TKOLVEXCursorState (cursor_state.h); the
// position, active index and range live in its B-tree (btree/btree.h), the filters in its
// filter set (filter/filter_set.h), the open BLOBs in its BLOB set (cursor_blob.h) and
// the full-text words and parameters in its full-text set (cursor_full_text.h), and the
// reads and writes of several records per request in its record blocks
// (cursor_record_blocks.h), text files, table streams and cached updates in its bulk
// data (table/bulk_data.h), and what is done to the table as a whole (create, alter,
// optimize, index builds, upgrade, repair ...) in its structure (table/table_structure.h), all
// owned by the cursor and working for it.
//
// The class is one class built in several files, one per area; each section below names
// the file that implements it. A cursor is used by one thread at a time and holds no lock
// of its own; table locks are taken per operation (cursor_locks.cpp).
//
// A cursor is remote when its session talks to a database server: its operations then
// pack a request, send it through the session and unpack the reply, through the request
// cycle it owns (cursor_remote.h).
// What a cursor needs of its database and session is TKOLVEXCursorDatabase
// (cursor_database.h); an engine database manager answers it through
// TKOLVEXDatabaseManagerLink (database_manager_link.h).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/core/text/char_set.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/btree/btree.h"
#include "engine/cursor/cursor_blob.h"
#include "engine/cursor/table/bulk_data.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"
#include "engine/cursor/cursor_index_stats.h"
#include "engine/cursor/cursor_record_blocks.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/cursor_state.h"
#include "engine/cursor/cursor_full_text.h"
#include "engine/cursor/cursor_types.h"
#include "engine/cursor/filter/filter_types.h"
#include "engine/cursor/table/table_structure.h"
#include "engine/expr/expr_sql.h"

namespace kolvex {

class TKOLVEXTableManager;
class TKOLVEXSessionManager;
class TKOLVEXDatabaseManager;
class TKOLVEXRecord;
class TKOLVEXPage;
class TKOLVEXBlock;
class TKOLVEXExprParser;
class TKOLVEXExprVerifier;
class TKOLVEXExprToken;
class TKOLVEXFilter;
class TKOLVEXExprFunctionCursor;
struct TKOLVEXDataHeader;

class TKOLVEXCursor final : public TKOLVEXHandleObject,
                            public TKOLVEXCacheCursor,
                            public TKOLVEXDatabaseCursor,
                            public TKOLVEXFilterCursor {
  // The engine's own collaborators on a cursor's state: its BLOBs, full-text words,
  // record blocks, bulk data and index statistics, a structure change, a repair run, the
  // remote request cycle, and the tests' window on it (cursor_testing.h). The filter set
  // and its filters see the cursor as TKOLVEXFilterCursor only.
  friend class TKOLVEXCursorBlobs;
  friend class TKOLVEXCursorFullText;
  friend class TKOLVEXCursorRecordBlocks;
  friend class TKOLVEXCursorBulkData;
  friend class TKOLVEXCursorIndexStats;
  friend class TKOLVEXTableStructure;
  friend class TKOLVEXCursorRemote;
  friend class TKOLVEXTableAlteration;
  friend class TKOLVEXTableRepair;
  friend class TKOLVEXCursorTestAccess;

 public:
  // ===== lifecycle, names, flags and guards (cursor.cpp) ===============================
  // Ownership: a cursor has one owner, whoever created it (a unique_ptr, a local, the
  // server session's cursor table, a statement for its result set), and only that owner
  // frees it. The database merely knows its cursors; when it is freed before one of
  // them, it calls DatabaseFreed, which closes the cursor and cuts it loose: the owner
  // may then only free it.
  //
  // A closed cursor of Owner, registered with it. A remote session creates the server's
  // cursor at once unless NoRemoteCall (the caller then fills FRemoteID from a reply).
  TKOLVEXCursor(TKOLVEXDatabaseManager* Owner, bool NoRemoteCall);
  // The same over any database that answers what a cursor asks (Owner is borrowed).
  TKOLVEXCursor(TKOLVEXCursorDatabase* Owner, bool NoRemoteCall);
  // Unregisters, then Reset (neither after DatabaseFreed).
  ~TKOLVEXCursor() override;
  TKOLVEXCursor(const TKOLVEXCursor&) = delete;
  TKOLVEXCursor& operator=(const TKOLVEXCursor&) = delete;
  TKOLVEXCursor* AsCursor() override { return this; }

  // Closes (freeing a temporary table) and frees what the cursor owns; remote, also the
  // server's cursor (failures of that request are swallowed).
  void Reset() override;
  // A new client object for the installed maintenance callbacks and the callback filters.
  void CheckCallbacks(void* NewClientData) override;
  int32_t GetRemoteID() const override { return FRemoteID; }
  // Its database is being freed: Reset, and from then on the cursor is only freed.
  void DatabaseFreed() override;
  bool IsDatabaseFreed() const { return FDatabaseFreed; }
  // Opens the table; nothing when open. InitializeOnly keeps the table manager the caller
  // installed in FTableManager (a result set whose table is already open). Any failure
  // closes the cursor again before it passes on.
  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false);
  // Nothing when closed. Close requests to a server never fail the close.
  void CloseCursor(bool FreeIfTemporary);

  // Only while closed (10031): the file name part of Value without the data extension,
  // at most 60 bytes.
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value);
  // ErrorTableName when not empty, else TableName.
  std::string ProperTableName() const override;
  std::string ProperDatabaseName() const override;

  bool Connected() const { return FDatabaseManager->Connected(); }
  uint16_t ProgressPercent() const { return FDatabaseManager->ProgressPercent(); }
  bool GetInTransaction() const { return FDatabaseManager->InTransaction(); }

  // How the cursor opens, set before OpenCursor: exclusively (no locks, no change
  // detection), read-only, as a temporary table that closing frees, as a statement's
  // result set or source table, or as the engine's own short open of a table.
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Opened read-only on a read-only file or folder: it takes no locks either.
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  // A statement's temporary result whose rows are mostly read by their fields alone: its
  // bulk load leaves each row's hash as zeros, "not worked out yet", and the readers of
  // a hash (RecordHash, ReadField, the table stream, the server) work it out when read.
  // Not for a result kept as a table, nor one with an index on the hash.
  bool DeferRecordHashes() const { return FDeferRecordHashes; }
  void SetDeferRecordHashes(bool Value) { FDeferRecordHashes = Value; }
  bool SourceTable() const { return FSourceTable; }
  void SetSourceTable(bool Value) { FSourceTable = Value; }
  void SetSystemOpen(bool Value) { FSystemOpen = Value; }
  // A cache cursor of cached updates.
  bool CachedUpdates() const { return FCachedUpdates; }
  // What the writers skip: trimming of string values (partial-key searches), new record IDs
  // (copies that keep their IDs), triggers, the flush after each write of a statement's own
  // exclusive result table (see FDeferWriteFlush), and change detection of reads.
  void SetSuppressFieldTrimming(bool Value) { FSuppressFieldTrimming = Value; }
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  void SetDeferWriteFlush(bool Value) { FDeferWriteFlush = Value; }
  void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }
  // While set, an append without a range in effect leaves the cursor where it was instead
  // of placing it on the new record: a writer that appends many records and reads none of
  // them back (INSERT ... SELECT) has it placed once, on the last record appended, when it
  // clears the setting, its filters then built again over every record (a failed append
  // leaves it placed as usual).
  void SetAppendsUnplaced(bool Value);
  // Records a remote cursor reads per request, and records a local walk reads ahead.
  int32_t RecordsToRead() const { return FRecordsToRead; }
  void SetRecordsToRead(int32_t Value) { FRecordsToRead = Value; }
  int32_t ReadAheadRecords() const { return FReadAheadRecords; }
  void SetReadAheadRecords(int32_t Value) { FReadAheadRecords = Value; }
  // Server side: the client's copy of this cursor may be behind (a request moved or
  // changed more than the client saw), so the next reply carries the position.
  void SetServerSynched(bool Value) { FServerSynched = Value; }

  // What the cursor shows: computed fields among its fields, filters or a range limiting
  // the records, and the ends of the walk.
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool FiltersInEffect() const { return FFilterSet.FFiltersInEffect; }
  bool RangeInEffect() const { return FBTree->FRangeInEffect; }
  bool AtBOF() const { return FBTree->FBOF; }
  bool AtEOF() const { return FBTree->FEOF; }
  // A remote result set about to take a new reply of the server: its local view (filters,
  // range) goes, the server's state comes with the reply.
  void DropLocalFiltersAndRange() {
    FFilterSet.DropAllFilters();
    FFilterSet.FFiltersInEffect = false;
    FBTree->FRangeInEffect = false;
  }
  // The BLOB values the cursor holds open, and their reads and writes (cursor_blob.h).
  TKOLVEXCursorBlobs& Blobs() override { return FBlobs; }
  const TKOLVEXCursorBlobs& Blobs() const { return FBlobs; }
  // The full-text words of records and the table's full-text parameters (cursor_full_text.h).
  TKOLVEXCursorFullText& FullText() override { return FFullText; }
  // Reads and writes of several records per request (cursor_record_blocks.h).
  TKOLVEXCursorRecordBlocks& RecordBlocks() { return FRecordBlocks; }
  // Delimited text, table streams and cached updates (table/bulk_data.h).
  TKOLVEXCursorBulkData& BulkData() { return FBulkData; }
  // A text dump and the space statistics of one index (cursor_index_stats.h).
  TKOLVEXCursorIndexStats& IndexStats() { return FIndexStats; }
  // Create, delete, rename, optimize, copy, alter, index builds, headers, upgrade and
  // repair of the table as a whole (table/table_structure.h).
  TKOLVEXTableStructure& Structure() { return FStructure; }
  // The request cycle of a remote cursor and its packing of values (cursor_remote.h).
  TKOLVEXCursorRemote& Remote() override { return FRemote; }
  // Slots for the record objects the component layer's hooks make (freed at close).
  std::unique_ptr<TKOLVEXCursorRecordObject>& CallbackRecordObject() { return FCallbackRecordObject; }
  std::unique_ptr<TKOLVEXCursorRecordObject>& CacheCallbackRecordObject() {
    return FCacheCallbackRecordObject;
  }

  // 10253 unless opened exclusively; 11013 when read-only.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  // Commits the database's open transaction first, unless the cursor is a result set
  // that is not a source table.
  void CheckTransaction();
  // Raises ErrorCode (nothing for 0) with ErrorMsg, the table and the database names.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;
  // Raises Code naming the proper table and database, and the field or index given.
  [[noreturn]] void RaiseCursorError(uint16_t Code, const std::string& FieldName = "",
                                     const std::string& IndexName = "",
                                     const std::string& Message = "") const override;

  // ===== definitions (cursor_defs.cpp) ======================================================
  // Replaces the logical fields by checked copies of Definitions[0..Count); computed
  // fields are placed after the record. Expression trees stay the caller's.
  void SetFieldMapping(uint16_t Count, const TKOLVEXFieldDefinition* Definitions);
  // Places the computed fields and fills the origins of every logical field.
  void SetDefaultFieldMapping();
  // Evaluates the computed fields of a record buffer (nothing while already doing so).
  void CalculateFields(uint8_t* RecordBuffer);
  // The whole stored value of a BLOB field of a record, decompressed; empty when none.
  void ReadStoredBlob(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordData,
                      std::vector<uint8_t>& Content) override;
  // Checks a new table definition: password, locale, counts and sizes, then the fields
  // (offsets assigned) and the indexes. Definitions are completed in place. Nothing is
  // written: a failed check leaves the table as it was.
  void CheckTableDefinition(bool Encrypted, const std::string& Password, int32_t LocaleID,
                            uint16_t FieldCount, TKOLVEXFieldDefinition* FieldDefinitions,
                            int32_t IndexPageSize, uint8_t IndexCount,
                            TKOLVEXIndexDefinition* IndexDefinitions, int32_t BlobBlockSize,
                            bool AllowExpressionFields);
  // The index page size (4096, 8192 or 16384) that suits the longest key of the primary
  // and secondary definitions.
  static int32_t GetMaxPageSize(uint16_t FieldCount, const TKOLVEXFieldDefinition* Fields,
                                const TKOLVEXIndexDefinition* Definitions, uint8_t IndexCount);
  // A change of a field that alters what is stored.
  static bool FieldDefinitionChanged(const TKOLVEXFieldDefinition& Old,
                                     const TKOLVEXFieldDefinition& New);

  // ===== header information, record headers, units of the files (cursor_header.cpp) ======
  // Open: the table manager's; closed: the data header's (an enciphered table asks for its
  // password).
  int32_t BlobBlockSize();
  int32_t BlobBlockBufferSize() { return BlobBlockSize() - 18; }
  int32_t IndexPageSize();
  int32_t IndexPageBufferSize() { return IndexPageSize() - 13; }
  int32_t LocaleID();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  std::string VersionNum();
  int32_t LastAutoIncID() override;
  void SetLastAutoIncID(int32_t Value);  // open only
  // Open only (the table manager's counters).
  int32_t LastRecordID() const;
  void SetLastRecordID(int32_t Value);
  int32_t NextRecordID();
  int32_t LastBlobSignature() const;
  void SetLastBlobSignature(int32_t Value);
  int32_t NextBlobSignature();
  int32_t NextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  int32_t NextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);
  int32_t RootPageNumber() const;  // of the active index
  void SetRootPageNumber(int32_t Value);
  int32_t TextParamsRootPageNumber() const;
  void SetTextParamsRootPageNumber(int32_t Value);
  int32_t NextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  // The data header of the closed table and the session password that opens it (through
  // a short system open of the table).
  void GetDataHeader(TKOLVEXDataHeader& Header, std::string& Password);

  // Record header of a record buffer: status (byte 0), number (1-4), ID (5-8), hash (9-24).
  static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
  static void PutRecordStatus(uint8_t* RecordBuffer, uint8_t RecordStatus);
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static void PutRecordNo(uint8_t* RecordBuffer, int32_t Value);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);
  static void PutRecordID(uint8_t* RecordBuffer, int32_t Value);
  static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
  static void PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value);
  // The 32-bit signature kept after a BLOB field's block number, and its null flag.
  int32_t GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  void PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields,
                        int32_t BlobSignature);
  void ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields);

  // Units of the table's files, through the table manager's caches. A fetch answers false
  // (no unit) when the cache found the table changed by another process. The pages of the
  // active index are the B-tree's (FBTree), the full-text pages the full-text set's; the
  // cursor fetches record slots and BLOB blocks.
  void PutPage(TKOLVEXPage* Page);
  // A record slot; Direction 0 none, 1 forward, 2 backward. SetOriginal writes RecordNum
  // into a live slot's number bytes (outside cached updates).
  bool GetRecord(int32_t RecordNum, bool ReadAhead, bool SetOriginal, TKOLVEXRecord*& Record,
                 uint8_t Direction) override;
  void PutRecord(TKOLVEXRecord* Record) override;
  // The head of the free-record chain (or a new slot), numbered and held.
  void AllocateRecord(TKOLVEXRecord*& Record);
  // Marks a held slot deleted and (outside cached updates) puts it on the free chain: at
  // its head, or after its last slot when it lies above that one (LinkAfterChainTail).
  void ReleaseRecord(TKOLVEXRecord* Record);
  // Links slot Number after the free chain's last slot (the data file's KnownChainTail)
  // when that slot is known and lies below it; false, the chain unchanged, when not.
  bool LinkAfterChainTail(int32_t Number);
  bool GetBlock(int32_t BlockNum, bool ReadAhead, TKOLVEXBlock*& Block, int32_t ReadAheadBlocks);
  void PutBlock(TKOLVEXBlock* Block);
  void AllocateBlock(TKOLVEXBlock*& Block);

  // ===== change detection and refresh (cursor_refresh.cpp) =================================
  void SynchLastUpdateStamps();
  // False for an exclusive or marked read-only cursor; else whether a stamp of the table
  // manager differs from the cursor's.
  bool PerformChangeDetection() const;
  // Unless switched off: on a change, take the stamps, refresh range and filters, and
  // find the current record again.
  void CheckForChanges();
  // Start of every local read: the table read lock under strict change detection, or when
  // the table was written since this process last looked at it; else the stamp check
  // alone. The read ends with ReadUnlockTable.
  void BeginRead() override;
  // Someone wrote the table (another process, or this one) since the table manager last
  // compared its header with the file's: the shared change counters moved. False when
  // they are not kept (a database in memory or on read-only media: no other writer), and
  // while this process holds a lock of the table.
  bool TableWrittenSinceLastLook() const;
  void ForceRefresh();
  // Local: the table read lock taken and released (refreshing on a change).
  void Refresh();
  // The cursor state a server appends to its replies (the position block of
  // remote_table_info.h): from the session's reply, from Reader, or from the cursor's
  // locally kept reply.
  void UnpackCursorInfo() override;
  void UnpackCursorInfo(TKOLVEXReplyReader& Reader);
  void UnpackResultSetInfo();
  void UnpackResultSetFields();

  // ===== fields, definitions by name, table figures (cursor_fields.cpp) ===================
  // IsBlank: the field is NULL. FieldBuffer (may be null) receives DataSize bytes, 4 for a
  // BLOB field. FieldNum is logical (GetField) or physical (GetPhysicalField); 65535 and
  // 65534 are the record ID and hash, never NULL.
  void GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank);
  void GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                        bool& IsBlank);
  // A null FieldBuffer stores NULL. Strings: at most DataSize - 1 bytes, never cut inside
  // a character; trailing blanks removed (not for fixed CHAR or with trimming off); the
  // case rule applied; empty means NULL. Booleans become 0 or 1. A computed field is
  // written only WriteToExpressions; writing any other field recalculates them.
  void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                bool WriteToExpressions = false, bool BlobEmpty = false);
  void PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                        bool BlobEmpty = false);

  // Logical definitions: by number while altering the structure of a local table, else by
  // position. The system field numbers give the system definitions. 9985 when unknown.
  TKOLVEXFieldDefinition* GetFieldDefinition(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
  TKOLVEXFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  bool FieldExists(const std::string& NameOfField);
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TKOLVEXFieldDefinition& Buffer);
  // The physical field a logical field comes from; null for a computed field.
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);
  const TKOLVEXIndexDefinition& GetIndexDefinition(int32_t CurIndexPos) const override;
  uint16_t FieldCount() const { return FFieldCount; }
  uint16_t RecordSize() const { return FRecordSize; }

  // Table figures from the table manager (the record size and slots are
  // TKOLVEXFilterCursor's).
  int32_t PhysicalFieldCount() const;
  int32_t BlobFieldCount() const;
  int32_t PhysicalPagesUsed() const;
  int32_t PhysicalBlocksUsed() const;
  int64_t DataFileSize() const;
  int64_t IndexFileSize() const;
  int64_t BlobFileSize() const;
  // The three file sizes; 0 while closed.
  int64_t TableSize();
  uint8_t* CurrentRecordBuffer();
  // Open: the table manager's; closed: from the data header.
  std::string Description();
  double LastUpdated();
  bool Encrypted();
  std::string Password();

  void SetSteppedProgressCallback(void* ClientData, pKOLVEXSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback);
  void SetProgressCallback(void* ClientData, pKOLVEXProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pKOLVEXDataLostCallback Callback);
  // The installed callbacks and their client objects (null when none).
  pKOLVEXSteppedProgressCallback SteppedProgressCallback() const { return FSteppedProgressCallback; }
  void* SteppedProgressClientData() const { return FSteppedProgressClientData; }
  pKOLVEXLogCallback LogCallback() const { return FLogCallback; }
  void* LogClientData() const { return FLogClientData; }
  pKOLVEXProgressCallback ProgressCallback() const { return FProgressCallback; }
  void* ProgressClientData() const { return FProgressClientData; }
  pKOLVEXDataLostCallback DataLostCallback() const { return FDataLostCallback; }
  void* DataLostClientData() const { return FDataLostClientData; }
  void DoProgress(uint16_t PercentDone);
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage) override;

  // ===== bookmarks and buffers (cursor_bookmarks.cpp) ======================================
  // 4 bytes in physical order, else the key size of the active index.
  int32_t BookmarkSize() const { return FBTree->BookmarkSize(); }
  // The current key of the active index (zeros without one), or the current record number.
  void GetBookmark(uint8_t* BookmarkBuffer);
  void ClearBookmark(uint8_t* BookmarkBuffer) const;
  int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;
  // Positions on a bookmark (NearSet: on the nearest position); false when the record is
  // gone (always true with NearSet).
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // Server side: puts the cursor where the client believes it stands.
  void VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF);
  // Positions on the source cursor's current record; 8710 when not found.
  void SetToCursor(TKOLVEXCursor& SourceCursor);
  // An exclusive cursor without ForceFlush only raises the asked header stamps in memory.
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                    bool ForceIndexHeader, bool ForceBlobHeader);
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  void FlushOSBuffers();

  // ===== locks (cursor_locks.cpp) ==========================================================
  // Exclusive and marked read-only cursors never lock: these return at once (and the
  // read-lock probe answers false).
  void LockRecord(int32_t RecordToLock);  // 0: the current record
  void UnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall = false);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);    // 1..1024; false when not obtained
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);  // false when not held
  bool RecordIsLocked() const;
  bool TableIsLocked() const;
  void ReadLockTable();
  void ReadUnlockTable() override;
  void WriteLockTable();
  void WriteUnlockTable();
  // The block cache's probe on a miss: takes the table read lock (held until the cursor's
  // ReadUnlockTable) and answers whether another process changed the table.
  bool ReadLockAndDetectChanges() override;
  // The table manager holds the table read lock now.
  bool ReadLockHeld() const;

  // ===== active index and keys (cursor_keys.cpp) ===========================================
  // The active index lives in the B-tree (FBTree->FIndexPos, FKeySize, FKeyFields ...);
  // IndexPos and GetKeyValues are TKOLVEXFilterCursor's.
  // Makes a position active and loads its key description; physical order puts filters in
  // effect. No range, filter or position refresh.
  void SwitchIndexPos(uint8_t IndexPos) override;
  // Filters are in effect while any filter is active or the cursor is in physical order.
  void UpdateFiltersInEffect();
  // -1, 0, 1: two keys of the active index over Length bytes.
  int CompareKeys(const uint8_t* First, const uint8_t* Second, uint32_t Length) const {
    return FBTree->CompareKeys(First, Second, Length);
  }
  // Rebuilds the primary index from the records (a missing index file was recreated).
  void RecreatePrimaryIndex();

  // ===== navigation (cursor_navigation.cpp; the moves are with the record writes below) ======
  // Before the first visible record (BOF), the first record current; both BOF and EOF
  // when nothing is visible.
  void SetToBegin();
  // Moves by Count visible records; at an end of the walk EOF (forward) or BOF (backward)
  // is set and the last visible record reached stays current.
  void SkipRecords(int32_t Count);
  // Range sequence numbers again and, with filters in effect, the filter bitmaps and the
  // filter-key list.
  void RefreshRangeAndFilters();
  // Finds the current record again after a change (by its key, or by its slot number in
  // physical order), reads it and moves off it when it is no longer visible.
  void RepositionCurrentRecord() override;
  // Reads and checks the record at the place just taken for the record Number with ID
  // (Direction 1: as a forward walk reads, out of its run of records where it holds).
  void TakeRecordAtPlace(int32_t Number, int32_t ID, uint8_t Direction = 0);
  // The same after a change by another (cursor, statement or process) the cursor did not
  // make: one before the first record stays before the first, whatever is first now; one
  // after the last stays after the place of the record it read last, gone or not, so that
  // the next move forward reads whatever follows that place now.
  void RepositionAfterChange();
  // The place RepositionAfterChange finds again: the one it gave last while the cursor has
  // not moved since, else where the cursor stands.
  void TakePlace();
  // The cursor stands as the last placing after a change left it (it has not moved since).
  bool StillAtPlaceLeft() const;
  void KeepPlaceLeft();
  // After another index or range was chosen: a cursor before the first record stays
  // before the first one of the new order, any other finds its record again.
  void RepositionInNewView();
  // The current record stands at the place of the record kept for it.
  bool StandsAtPlace() const;
  // Copies the record of the current position into FCurrentRecord (zeros without one).
  void RefreshCurrentRecord(uint8_t Direction);
  // Records visible through range and filters; the table's live records.
  int32_t RecordCount() const;
  // The count as the cursor stands, for a move already inside its read: RecordCount's own
  // change check would reposition the cursor under the move, which then steps on from the
  // new place and passes over a record.
  int32_t CountInRead() const { return FBTree->RecordCount(); }
  int32_t CalcReadAheadRecords(int32_t Capacity, uint8_t Direction) override;
  int32_t CalcReadAheadBlocks(int32_t Capacity) override;

  // ===== filters (the cursor's filter set, filter/filter_set.h) ===========================
  // The filter list, the bitmaps built from it, the optimizer and the record scans belong
  // to the filter set the cursor owns; callers add, drop, activate and re-bind filters
  // through it. Dropping, activating and deactivating reposition the cursor.
  TKOLVEXCursorFilterSet& FilterSet() override { return FFilterSet; }
  const TKOLVEXCursorFilterSet& FilterSet() const { return FFilterSet; }

 private:
  // The state of the cursor is TKOLVEXCursorState's (cursor_state.h); the filters, their
  // bitmaps and the optimizer are the filter set's (the range itself is the B-tree's).
  TKOLVEXCursorRemote FRemote{*this};
  TKOLVEXCursorFilterSet FFilterSet{*this};
  TKOLVEXCursorBlobs FBlobs{*this};
  TKOLVEXCursorFullText FFullText{*this};
  TKOLVEXCursorRecordBlocks FRecordBlocks{*this};
  TKOLVEXCursorBulkData FBulkData{*this};
  TKOLVEXCursorIndexStats FIndexStats{*this};
  TKOLVEXTableStructure FStructure{*this};
  TKOLVEXCursor(std::unique_ptr<TKOLVEXCursorDatabase> Link, bool NoRemoteCall);
  // What the constructors share.
  void Construct(bool NoRemoteCall);
  class BTreeLink;
  class IndexRebuildLink;
  std::unique_ptr<BTreeLink> FBTreeLink;
  // Takes the stamps, refreshes range and filters, and finds the current record again.
  void RefreshAfterChange();
  void OpenLocal();
  void OpenRemote(bool NoRemoteCall);
  void FreeFieldDefinitions();
  // The shared body of GetField and GetPhysicalField, and of the two writers.
  void ReadField(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordBuffer,
                 void* FieldBuffer, bool& IsBlank) const;
  void WriteField(const TKOLVEXFieldDefinition& Field, uint8_t* RecordBuffer,
                  const void* FieldBuffer, bool BlobEmpty);
  // The field of a BLOB signature, among the physical or the logical fields.
  TKOLVEXFieldDefinition* BlobField(uint16_t FieldNum, bool UsePhysicalFields);
  // Exclusive and marked read-only cursors take no lock and detect no change.
  bool SkipsLocking() const { return FExclusive || FMarkedReadOnly; }
  // A lock reported a change, or the cursor's own stamps show one.
  void RefreshAfterLock(bool Changed);

 public:
  // ==========================================================================================
  // ===== navigation and record writes ==========================================================
  // (cursor_navigation*.cpp, cursor_update.cpp)
  // ==========================================================================================

  // --- navigation (cursor_navigation.cpp) ---------------------------------------------------
  // Moves: every one is a local read (BeginRead .. ReadUnlockTable). Results 0, 8705 BOF,
  // 8706 EOF, 8709 no current record; the buffer (may be null) is zeroed with each of them.
  void SetToEnd();
  // True when RecordNumber then equals Value (a remote cursor: always).
  bool SetToRecordNumber(int32_t Value);
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  // GetNextRecord for a statement's read-only walk of its driving table: in physical order
  // the records ahead are taken from the filter bitmap a run at a time, read past the cache
  // in one read, and handed out one by one without a bitmap search, a read-ahead sizing and
  // a cache look-up each. The same records, positions and results as GetNextRecord; any
  // state the run does not cover (index order, changes waiting in the cache, a change by
  // another session, the ends) goes GetNextRecord's way.
  uint16_t ScanNextRecord(uint8_t* RecordBuffer);
  // Where ScanNextRecord's next steps would each take the next record of the run already
  // read: up to Capacity of those records at once, as their stored bytes in place (good
  // until the cursor moves on; RecordLength() of the data file apart, at least MinLength
  // and the record size long, the record number not filled in), the ones the prefilter
  // rejects stepped over as there. The walk then stands on the last one handed out, copied
  // into RecordBuffer (may be null), as if ScanNextRecord had handed each out in turn.
  // 0, nothing moved, where a step would go another way: ScanNextRecord serves then. The
  // run's last record may be handed out although the prefilter rejects it.
  int32_t ScanRunAhead(const uint8_t** Records, int32_t Capacity, size_t MinLength, uint8_t* RecordBuffer);
  // A test of a record's stored bytes that a statement puts before its own condition on the
  // walk of its driving table: a live record of a run that Rejects is stepped over there,
  // neither made current nor copied out, since the statement would drop it anyway. Rejects
  // answers true only where the statement's condition is surely false for the record; Length
  // is the stored record's length. Only the walk in runs consults it (whatever goes
  // GetNextRecord's cache path hands out every record as before); null: none.
  class TScanPrefilter {
   public:
    virtual ~TScanPrefilter() = default;
    virtual bool Rejects(const uint8_t* Record, size_t Length) const = 0;
    // The first of Members[Pos..End) whose record (Run holds slot RunFirst + n at n *
    // Length) is deleted or not rejected; End when there is none. A whole run's records
    // in one call.
    virtual int32_t FirstKept(const uint8_t* Run, int32_t RunFirst, size_t Length, const int32_t* Members,
                              int32_t Pos, int32_t End) const;
  };
  void SetScanPrefilter(const TScanPrefilter* Prefilter) {
    FScanPrefilter = Prefilter;
    FScanSkipped = 0;
  }
  // The records the walk stepped over since the last call (a statement's progress counts them).
  int32_t TakeScanSkipped() {
    const int32_t skipped = FScanSkipped;
    FScanSkipped = 0;
    return skipped;
  }
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);
  // Physical order: slot RecordNumber becomes the current record and is copied into
  // RecordBuffer when it is live, every active filter keeps it and so does the filter
  // FilterHandle names (0: none), active or not; false, the buffer zeroed, otherwise. For
  // the record numbers a filter's key range gave (FilterRangeRecords): each is tested as
  // a walk over that filter's bitmap tests the records it meets.
  bool ReadRecordIfVisible(int32_t RecordNumber, uint8_t* RecordBuffer, int32_t FilterHandle = 0);
  // LockIt starts an edit: the record at its start is kept, the record is locked under the
  // pessimistic protocol, and 8708 is raised when RecordBuffer's hash no longer matches.
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  // What a dataset's resync reads first, the current record, in one read with the next
  // and prior ones it reads when there is none: past the record this cursor appended last,
  // still the last key with nothing changed, the current and next reads find nothing and
  // the prior one stands on that record; this stands on it at once and answers it (0).
  // Anywhere else, GetCurrentRecord without a lock.
  uint16_t GetResyncRecord(uint8_t* RecordBuffer);
  // The current record as a new one: BLOB contents copied into new BLOBs, auto-increment
  // fields left blank.
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  // On the first / last visible record with both flags clear; the empty position when none.
  void PositionAtFirstKey();
  void PositionAtLastKey();
  // The visible record's rank in the range (0 in physical order), and its slot number.
  int32_t RecordNumber() const;
  int32_t PhysicalRecordNumber() const;
  int32_t CalcPhysicalReadAhead(int32_t Capacity, uint8_t Direction);
  bool UsingFilterKeys() const;

  // --- keys of the active index (the B-tree's insert, delete and look-up) -------------------
  bool KeyExists(const uint8_t* Key) { return FBTree->KeyExists(Key); }
  void AddKey(const uint8_t* Key, int32_t RecordNumber) { FBTree->AddKey(Key, RecordNumber); }
  void RemoveKey(const uint8_t* Key) { FBTree->RemoveKey(Key); }
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
    FBTree->ReplaceKey(OldKey, NewKey, RecordNumber);
  }

  // --- record writes (cursor_update.cpp) ----------------------------------------------------
  // Inserts the buffer as a new record and makes it current; its slot number is written
  // into bytes 1-4 of RecordBuffer. Errors go to the engine's error hook, which may retry.
  void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter = true, bool SetRecordHash = true,
                    bool SkipKeyChecks = false, bool SkipAutoInc = false,
                    bool CopyRecordNo = false);
  // Appends Count records (RecordSize bytes each, back to back in Records) as AppendRecord
  // would one after the other, for a writer inside a transaction that leaves its appends
  // unplaced (SetAppendsUnplaced): the records go into new slots at the end of the file and
  // keys that ascend past an index's last key go in as one run per index. Returns how many
  // of the first records went in (their slot numbers written into their buffers): it stops
  // before a record that fails a validity check or whose key of a unique index is not above
  // the key before it, which the caller appends with AppendRecord (and so reports). 0 when
  // the table or the cursor asks for single appends (see AppendRunsPossible).
  int32_t AppendRecordRun(uint8_t* Records, int32_t Count);
  // Whether AppendRecordRun can take records now: a local table with no BLOB, computed,
  // auto-increment or text-indexed fields, no trigger hook, no reusable slot, unplaced
  // appends in a transaction without a range.
  bool AppendRunsPossible() const;
  // Replaces the current record by the buffer (after GetCurrentRecord with LockIt).
  void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt = true, bool RefreshFilter = true,
                    bool SkipKeyChecks = false);
  void CancelRecord();
  // Deletes the current record; RecordBuffer holds it as the caller last read it.
  void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter = true);
  // Deletes the live records Numbers[0..Count) (ascending slot numbers, each once) as
  // DeleteRecord would one after the other, for a writer inside a transaction that holds
  // the table (see DeleteRunsPossible), in one write: each slot is released from the
  // highest down (the free chain then hands them out from the lowest up), and each index
  // loses the records' keys one by one when they are few, else in one pass over its
  // leaves. A failure leaves the transaction failed.
  void DeleteRecordRun(const int32_t* Numbers, int32_t Count);
  // Whether DeleteRecordRun can take records now: a local table in the writer's
  // transaction with no BLOB or text-indexed fields, no cached updates and no trigger hook
  // (which would see every record deleted).
  bool DeleteRunsPossible() const;
  // Zeroes the buffer and applies the fields' defaults.
  void InitRecord(uint8_t* RecordBuffer);
  void ClearRecord(uint8_t* RecordBuffer);
  // 9732 required, 9730 below Minimum, 9731 above Maximum.
  // Raises 9733 for the first field whose value no field of its type holds (see
  // StoredValueDecodes): a write never stores what verify would call damage.
  void CheckStoredValues(const uint8_t* RecordBuffer);
  void CheckRecordValidity(const uint8_t* RecordBuffer);
  TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);
  // The record's hash as its readers see it: the stored one, or, where none was worked out
  // (all zeros: a row of a result whose hashes are deferred), CalcRecordHash's.
  TMD5Digest RecordHash(const uint8_t* RecordBuffer);
  // Whether two images of one record carry the same hash (one worked out where missing).
  bool SameRecordHash(const uint8_t* RecordBuffer, const uint8_t* OtherBuffer);
  // Works out the hash of each of Count records Stride bytes apart that has none yet
  // (records of a live status only), for images that leave the engine.
  void FillRecordHashes(uint8_t* Records, size_t Stride, int32_t Count);
  // Stores CalcRecordHash's hash in each of Count records Stride bytes apart.
  void CalcRecordHashes(uint8_t* Records, size_t Stride, int32_t Count);
  // Empties a statement's exclusive result table without searching a key: every slot and
  // index page goes on its free chain and the files keep their size. False, with nothing
  // done, for any other table.
  bool EmptyOwnResultTable();

  // --- bulk load of a statement's own result (cursor_bulk_load.cpp) ----------------------
  // A result built in one pass goes in without per-record index upkeep. BeginBulkLoad, on
  // the statement's own empty result table (false, nothing changed, for any other table:
  // the caller appends as usual). AppendBulkRecord puts the buffer into the next free
  // slot with its record ID and hash and adds no key; the cursor stays where it was. A
  // caller that has already worked out the row's hash (CalcRecordHash) passes it in Hash.
  // A row with a value no field of its type holds is refused with 9733, as by any write,
  // and takes no place in the load.
  // EndBulkLoad builds every index once from the sorted keys of the records and puts the
  // cursor before the first record of its index; it also ends a load that failed half
  // way, so the table is whole again. Nothing else reads or writes the table meanwhile.
  bool BeginBulkLoad();
  void AppendBulkRecord(const uint8_t* RecordBuffer, const TMD5Digest* Hash = nullptr);
  // The same for a caller that has built the row's key of index position 0 already
  // (GetKeyValues with that index active): PrimaryKey is taken instead of building it
  // again; its record-ID suffix, if any, is replaced by the row's new ID.
  void AppendBulkRecord(const uint8_t* RecordBuffer, const uint8_t* PrimaryKey, const TMD5Digest* Hash);
  void EndBulkLoad();
  // Orders Count keys of the active index, KeySize bytes apart from Keys on, by their first
  // Compared bytes as CompareKeys orders them, equal ones in the order they lie: Order
  // receives their positions. Keys that compare as bytes are sorted on eight bytes at a
  // time read as integers, not through the key comparison.
  void SortKeyImages(const uint8_t* Keys, size_t KeySize, uint32_t Compared, size_t Count,
                     std::vector<uint32_t>& Order) const;

 private:
  // The bulk load's helpers (cursor_bulk_load.cpp): FBulkHashFieldsEnd, and the order of
  // an index's gathered keys (left empty when they came in order).
  int32_t HashedFieldsEnd();
  void SortBulkKeys(const TBulkIndex& Index, std::vector<uint32_t>& Order);
  // CheckStoredValues over the fields the load found to check (FBulkChecked).
  void CheckBulkValues(const uint8_t* RecordBuffer);
  // AppendBulkRecord's row, its values checked.
  void AddBulkRow(const uint8_t* RecordBuffer, const TMD5Digest* Hash);
  // Puts the waiting rows into their slots and gathers their keys.
  void WriteBulkRows();
  // Writes the slots waiting in FBulkSlots at the end of the data file.
  void WriteBulkSlots();

  // --- navigation and record writes: internal steps -------------------------------------------
  void CountNavigationRestart(int32_t& Restarts);
  void PositionAtEnd(bool First);
  // SetToBegin's walk inside the caller's read: on the first visible record at BOF, both
  // flags when nothing is visible.
  void PlaceBeforeFirst();
  uint16_t CopyCurrentRecordOut(uint8_t* RecordBuffer, uint16_t Result);
  uint16_t RemoteGetRecord(uint16_t Code, uint8_t* RecordBuffer, bool LockIt);
  // GETNEXTRECORD and GETPRIORRECORD through the local reply buffer.
  uint16_t RemoteReadRecord(uint16_t Code, uint8_t* RecordBuffer);
  void StartEdit(const uint8_t* RecordBuffer);
  void EndEdit();
  bool StoreDefaultValue(const TKOLVEXFieldDefinition& Field, uint8_t* Value);
  void BeginWrite(TWriteState& State);
  void NoteFirstChange(TWriteState& State);
  void UndoFailedWrite(TWriteState& State) noexcept;
  // After a failed append (one record or a run): the keys noted, the slot held (Slot, may
  // be null), the write, the position on IndexPos, the record lock (LockedRecord, 0 for
  // none), the write's locks and the edit.
  void UndoFailedAppend(TWriteState& Write, TKOLVEXRecord* Slot, uint8_t IndexPos, bool RefreshFilter,
                        int32_t LockedRecord);
  void EndWrite(TWriteState& State) noexcept;
  void RestorePosition(uint8_t SavedIndexPos, bool RefreshFilter, bool Deleted,
                       const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer) noexcept;
  // The engine's database and session behind the cursor's database, for the hooks (null
  // for a database of another kind).
  void HookManagers(TKOLVEXSessionManager*& Session, TKOLVEXDatabaseManager*& Database) const;
  bool RetryAfterError(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer,
                       const std::exception& E);
  void FireTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                   uint8_t* OldRecordBuffer);
  void CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord);
  // The same, leaving in Key (KeyBufferSize bytes) the key of the last unique index that
  // was searched, and returning that index's position (NoIndexPosition when none was).
  uint8_t CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord, uint8_t* Key);
  void UnlockRecordQuietly(int32_t RecordNumber) noexcept;
  void AppendRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                        bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo);
  void ModifyRecordOnce(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter,
                        bool SkipKeyChecks);
  void DeleteRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter);
  // ===== end of navigation and record writes ===================================================

  // --- search, ranges, index definitions ---
  // (cursor_search.cpp, cursor_range.cpp, cursor_index_defs.cpp)
 public:
  // --- key searches (cursor_search.cpp) ---
  // Buffer is a record buffer whose key of the active index is searched, or, KeyProvided,
  // that key itself. SearchFieldCount whole key fields (0: all) and PartialLength leading
  // bytes of the next one are compared; a non-unique index never compares the record ID.
  // IsSoftSeek leaves the cursor on the nearest following record when nothing matches.
  // NewRecordBuffer (may be null) receives the record the cursor ends on.
  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  // The SQL engine's probes; they run inside the caller's read.
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
  // Finds the first record whose physical fields Fields[0..NumberOfFields) equal those of
  // RecordBuffer (the last one over LastPartialLength bytes when not 0), through an index
  // that begins with those fields when one fits, else through a temporary filter. A
  // failed search leaves the cursor where it was.
  bool Locate(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields, const uint8_t* RecordBuffer,
              bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  // The first position 0..IndexCount whose key fields begin with Fields.
  bool IndexAvailableForFields(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               uint8_t& AvailableIndexPos);
  // Second's key fields begin with First's (and, unless PartialFieldsMatch, are exactly
  // them), with the flags that matter agreeing.
  bool CompareIndexDefinitions(const TKOLVEXIndexDefinition& FirstIndexDefinition,
                               const TKOLVEXIndexDefinition& SecondIndexDefinition,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch);
  // Reads slot RecNumber into the current record (an empty record outside the slots).
  void SetCurrentRecord(int32_t RecNumber);
  // The key of the current record equals KeyBuffer over CompareLength bytes.
  bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength);
  bool IndexExists(const std::string& NewName) const;
  // Store a definition through the table manager; the active index reloads its key.
  void SetIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition);
  void UpdateIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition);
  // Bytes compared by a search over WholeFields key fields and PartialLength bytes of the
  // next one (its not-null byte included).
  uint32_t SearchCompareLength(int32_t WholeFields, uint16_t PartialLength) const;

  // --- ranges (cursor_range.cpp) ---
  // Limits the cursor to the keys from the begin key to the end key, both included. A
  // buffer is a record buffer (or, KeysProvided, a key); a field count between 1 and the
  // key field count - 1 (or any count in a non-unique index, 0 meaning all fields) keeps
  // only those fields, the begin key filled low and the end key high after them. A null
  // begin (end) buffer leaves that side open.
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                const uint8_t* EndBuffer, int32_t EndFieldCount);
  void ResetRange();
  // Drops the range without refreshing anything.
  void ClearRange();
  // The distinct values of the first FieldCount fields (every key field with 0 or more
  // than the index has) of the active index's keys within the range, counted from the
  // index's leaves without reading a record; values equal by the index's comparison (a
  // case-insensitive index: ignoring case) count once. False, Count untouched, when the
  // index alone cannot give the count of the visible records: a remote cursor, physical
  // order, a full-text index or filters in effect (the caller walks the records).
  bool CountDistinctKeys(int32_t FieldCount, int32_t& Count);

  // --- index definitions (cursor_index_defs.cpp) ---
  // Adding and deleting indexes, with their key builds, are the structure's.
  bool AutoPrimaryIndex() const;
  uint8_t IndexCount() const;
  void SetIndexCount(uint8_t Value);
  const std::string& IndexName() const { return FBTree->FIndexName; }
  // Select the active index: the range is dropped, range and filters are rebuilt and the
  // current record is found again in the new order.
  void SetIndexPos(uint8_t Value);
  void SetIndexName(const std::string& Value);
  // Builds the keys of position 0 from the live records and recounts them (cursor_keys.cpp).
  void RebuildPrimaryIndex();

 private:
  // Find's search of the active index (Key is changed: filled low after the compared
  // part), the refresh and the move off a hidden record; CompareLength receives the bytes
  // compared.
  bool SearchActiveIndex(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek,
                         uint16_t PartialLength, uint32_t& CompareLength);
  bool FindOnIndex(uint8_t IndexPos, const uint8_t* RecordBuffer, int32_t SearchFieldCount,
                   bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer);
  bool LocateByFilter(uint16_t NumberOfFields, const TKOLVEXKeyFields& Fields,
                      uint8_t* NewRecordBuffer, uint16_t LastPartialLength,
                      bool IsCaseInsensitive, const uint8_t* RecordBuffer);
  bool RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                  bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer);
  // After a locate that found nothing: back on the bookmark taken before it, with the
  // flags it had. A cursor that had no position stands before the first record now
  // visible (the search may have learned of records added since); the counts stay.
  void ReturnAfterFailedLocate(const uint8_t* Bookmark, bool WasBOF, bool WasEOF);
  // Copies the current record into Buffer (nothing for null).
  void CopyCurrentRecord(uint8_t* Buffer) const;
  // Makes a position active and loads its key description even when it was active.
  void ReloadIndexPos(uint8_t Pos);
  // After an index change: no range, Pos active, filters, range and position anew.
  void ResetAfterIndexChange(uint8_t Pos);

 public:
  // ===== cache read-ahead of scans (cursor_locks.cpp) =========================================
  // A run of the records FScanBitmap holds from the current record on (see the cache cursor).
  int32_t CalcScanReadAheadRecords(int32_t Capacity, uint8_t Direction) override;
  // The record numbers of the keys after the current one on the current index page.
  int32_t UpcomingRecords(int32_t* Numbers, int32_t Capacity, uint8_t Direction) override;

 private:
  // ===== what only the cursor's own files and its collaborators (the friends above) use ====
  // --- definitions (cursor_defs.cpp) ---
  // At open: the logical fields become copies of the table's fields, with their origins.
  void BuildFieldDefinitions();
  // After the table's definitions were checked or mended (a repair): the logical fields,
  // the record size and the record buffers are taken from them again.
  void ReloadTableLayout();
  // Places a computed field after the record (9477 when the record would pass 65,535 bytes).
  void PlaceComputedField(TKOLVEXFieldDefinition& Field, uint32_t& RecordSize);
  // The field provider of the computed fields' evaluation: a column's value from the record.
  static void GetExpressionFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                      TKOLVEXExprToken* FieldToken);
  // Checks and completes field definitions: trimmed names, types, lengths, value texts,
  // compression, sizes and (AssignOffsets) offsets from 25 on.
  void CheckFieldDefinitions(bool AssignOffsets, uint16_t Count, bool AllowExpressionFields,
                             TKOLVEXFieldDefinition* Definitions);
  // Checks and completes the primary (0), secondary (1..IndexCount) and full-text (31)
  // definitions of IndexDefinitions[0..31] against Fields[0..FieldCount).
  void CheckIndexDefinitions(int32_t IndexPageSize, TKOLVEXIndexDefinition* Definitions,
                             uint8_t IndexCount, const TKOLVEXFieldDefinition* Fields,
                             uint16_t FieldCount);
  // A wanted index that differs from the stored one so that it must be rebuilt. Fields are
  // the table's new fields; 9985 when a stored key field is not among them.
  bool IndexDefinitionChanged(const TKOLVEXIndexDefinition& Wanted,
                              const TKOLVEXIndexDefinition& Stored,
                              const TKOLVEXFieldDefinition* Fields, uint16_t FieldCount) const;
  // After a structure change: key fields and field numbers become positions.
  void RenumberDefinitions();
  // --- names, flags and guards (cursor.cpp) ---
  bool IsEncrypted() const { return FDatabaseManager->IsEncrypted(); }
  int32_t RemoteEngineBuildNumber() const { return FDatabaseManager->RemoteEngineBuildNumber(); }
  // 10031 when open.
  void CheckNotOpen() const;
  // --- records and remote state (cursor_header.cpp, cursor_refresh.cpp, cursor_fields.cpp) ---
  // A free-standing record of FRecordSize bytes.
  std::unique_ptr<TKOLVEXRecord> CreateRecord();
  void DestroyRecord(std::unique_ptr<TKOLVEXRecord>& Record) { Record.reset(); }
  void LocalUnpackCursorInfo() { UnpackCursorInfo(FLocalReply); }
  void UnpackResultSetCursorInfo();
  void UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex, const TKOLVEXFieldDefinition& Buffer);
  // --- callbacks (cursor_fields.cpp) ---
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
  // --- active index and navigation (cursor_keys.cpp, cursor_navigation.cpp) ---
  void LoadKeyDescription() { FBTree->LoadKeyDescription(); }
  // The empty position: ranks, range ranks, filtered count and filter-key position 0, BOF
  // and EOF both set.
  void ClearPosition();
  // Index order: a near search for the key of the current record (before the first or
  // after the last record the cursor stays in the crack beside that key); true when that
  // key was found.
  bool RepositionByKey();
  // A walk's record Number (Direction 1 or 2) out of the run of records it read last past
  // the cache, reading the next run at a miss of the cache when one runs on from Number;
  // null when the cache's own path serves (a hit, a scattered walk, changes not yet
  // written, another process's changes just noticed: Changed).
  const uint8_t* RunRecord(int32_t Number, uint8_t Direction, bool& Changed);
  // A write of one record by this cursor keeps the run current instead of leaving the next
  // step of the walk to read the whole run again: NoteRunBeforeWrite once the write holds
  // the table (others' changes taken in), TakeOwnWriteIntoRun after the write is in the
  // file. The run takes the record's new bytes only when the write put exactly that one
  // slot in the file and nothing else changed the data file meanwhile; else it is left to
  // its usual checks, which then find it stale. Number is the record's slot.
  // A delete names the free chain's last slot too (Also), which it may link the freed
  // slot after.
  void NoteRunBeforeWrite(TWriteState& State, int32_t Number, int32_t Also = 0);
  void TakeOwnWriteIntoRun(const TWriteState& State, int32_t Number);
  // A write that holds the table takes the slot it changes from that run, while the run is
  // still the file's, rather than reading it again.
  void CacheRecordFromRun(int32_t Number);
  // An append that left the cursor past its record, the last key of the active index,
  // notes it (NoteOwnAppendAtEnd); while nothing has changed either file's cache since, no
  // change was taken in, and the cursor stands on that record or just past it, the moves
  // at the end (SetToEnd, a step back from past it, a step forward from past it) would
  // read only that record again and find the key where the cursor stands: they take the
  // place and the bytes the cursor holds (StandsByOwnAppendAtEnd, asked inside the move's
  // read, after its look for others' changes).
  void NoteOwnAppendAtEnd() noexcept;
  bool StandsByOwnAppendAtEnd() const;
  // What GetCurrentRecord answers where the cursor stands: 0 on a record, 8705 before the
  // first, 8706 after the last, 8709 with nothing visible.
  uint16_t CurrentPlaceResult() const;
  // A read inside a move noticed another process's commit: in index order the cursor takes
  // the table as it now is and stands on the key it had reached (or the one after it,
  // when that key is gone); false, nothing done, where the slot is the place itself.
  bool PlaceAgainAfterChange();
  // GetNextRecord's steps inside a read that is already open.
  uint16_t NextRecordInRead(uint8_t* RecordBuffer);
  // Takes the members of the filter bitmap after After that one run past the cache covers
  // into FScanMembers and reads their records into the run buffer; false when none is left
  // or the read noticed another process's changes (GetNextRecord's way serves then).
  bool ReadScanRun(int32_t After);
  // The run ScanNextRecord walks: record numbers in ascending order, FScanMembers[FScanPos]
  // the one it handed out last; good while the stamps and the bitmap it was taken under
  // stay (a refresh of range and filters drops it).
  std::vector<int32_t> FScanMembers;
  int32_t FScanPos = 0, FScanCount = 0;
  int32_t FScanDataStamp = 0, FScanIndexStamp = 0;
  const void* FScanBitmapUsed = nullptr;
  const TScanPrefilter* FScanPrefilter = nullptr;  // not owned
  int32_t FScanSkipped = 0;
  // From run member Pos on, the first member the prefilter does not reject, the run's last
  // member at the latest.
  int32_t FirstScanMemberKept(int32_t Pos) const;
  // Whether the run read last still stands for the file, with the walk on its member at
  // FScanPos and another member after it: same file, content generation and update stamp,
  // the cursor's stamps and the bitmap it was read under.
  bool ScanRunHolds(const TKOLVEXDataFile& Data, int32_t Current) const;
  // Makes run member Number the current record.
  void TakeScanMember(const TKOLVEXDataFile& Data, int32_t Number);
  // The data file when the walk's next step can take the next record of the run read last
  // with no read bracket of its own; null otherwise.
  const TKOLVEXDataFile* QuickScanStepData();
  // The walk's next step in index order where nothing but the step itself is to be done:
  // makes the next record current and answers true, else changes nothing and answers false.
  bool QuickIndexStep();
  // Moves off a current record that is no longer visible (Direction 0 none, 1 forward,
  // 2 backward); both flags when nothing is visible.
  void VerifyCurrentRecord(uint8_t Direction);
  void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                   const uint8_t* OldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
  void RepositionPhysical();
  void FreeIndexPages(int32_t PageNumber) { FBTree->FreeIndexPages(PageNumber); }
  // --- record writes (cursor_update.cpp, cursor_bulk_load.cpp, cursor_search.cpp) ---
  // -1, 0, 1: a field's value against a limit text.
  int CheckFieldLimit(const TKOLVEXFieldDefinition& Field, const uint8_t* Value,
                      const std::string& Limit);
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);
  // While an index is built: takes a record out of indexes 0..Count-1 and frees its slot.
  void DropRecord(uint8_t* Record, int32_t Count);
  bool BulkLoading() const { return FBulkLoading; }
  static int CompareIntegers(int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
};

}  // namespace kolvex
