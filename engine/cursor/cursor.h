// TKOLVEXCursor: the handle on one table, or on one SQL result set, through which every
// reader and writer of table data works. All per-table state (files, buffers, counts,
// locks) lives in the table manager the cursor shares with the other cursors of its
// database; all per-cursor state (position, active index, range, filters, open BLOBs,
// edit copies) lives here.
//
// The class is one class built in several files, one per area; each section below names
// the file that implements it. A cursor is used by one thread at a time and holds no lock
// of its own; table locks are taken per operation (cursor_locks.cpp).
//
// A cursor is remote when its session talks to a database server: its operations then
// pack a request, send it through the session and unpack the reply (cursor_remote.cpp).
// What a cursor needs of its database and session is TKOLVEXCursorDatabase
// (cursor_database.h); an engine database manager answers it through
// TKOLVEXDatabaseManagerLink (cursor_database_link.h).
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
#include "engine/core/sessions/handle_table.h"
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
#include "engine/cursor/btree.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/filter_types.h"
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

// --- callbacks of maintenance (each installed with a client object handed back first) ----
using pKOLVEXSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step,
                                                uint16_t PercentDone);
using pKOLVEXLogCallback = void (*)(void* ClientData, const std::string& LogMessage);
using pKOLVEXProgressCallback = void (*)(void* ClientData, uint16_t PercentDone);
// A structure change or index build would lose data (Cause: 0 unknown, 1 key violation,
// 2 validity check, 3 field deletion, 4 field conversion). Continue false stops the work;
// StopAsking true answers every later question the same way.
using pKOLVEXDataLostCallback = void (*)(void* ClientData, uint8_t Cause,
                                         const std::string& ContextInfo, bool& Continue,
                                         bool& StopAsking);
// Applying cached updates failed for one record; Response 0 raise, 1 abort, 2 retry, 3 skip.
using pKOLVEXCacheErrorCallback = void (*)(void* ClientData, TKOLVEXCursor* Cursor,
                                           int32_t RecordNumber, uint8_t* RecordBuffer,
                                           uint8_t* OldRecordBuffer, const std::exception& E,
                                           uint8_t OperationType, bool Retrying,
                                           uint8_t& Response);

// An object the component layer's trigger and error hooks make for a cursor (their view
// of its record); the cursor frees it when it closes.
class TKOLVEXCursorRecordObject {
 public:
  virtual ~TKOLVEXCursorRecordObject() = default;
};

// The 128 key field numbers of an index (the list ends at the first 0).
using TKOLVEXKeyFields = std::array<uint16_t, 128>;
using TKOLVEXDescendingKeyFields = std::array<bool, 128>;

// The cursor's full-text parameters: stop words, and the characters that separate and
// that make up words.
struct TKOLVEXTextIndexParams {
  std::vector<std::string> StopWords;
  TKOLVEXCharSet SpaceChars;
  TKOLVEXCharSet IncludeChars;
};

class TKOLVEXCursor : public TKOLVEXHandleObject,
                      public TKOLVEXCacheCursor,
                      public TKOLVEXExprObject,
                      public TKOLVEXDatabaseCursor {
  // The engine's own collaborators on a cursor's state: a filter of the cursor, a
  // structure change, a repair run, and the tests' window on it (cursor_testing.h).
  friend class TKOLVEXFilter;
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

  const std::string& TableName() const { return FTableName; }
  // Only while closed (10031): the file name part of Value without the data extension,
  // at most 60 bytes.
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value);
  // ErrorTableName when not empty, else TableName.
  std::string ProperTableName() const;
  std::string ProperDatabaseName() const;

  bool IsRemote() const { return FDatabaseManager->IsRemote(); }
  bool IsEncrypted() const { return FDatabaseManager->IsEncrypted(); }
  bool Connected() const { return FDatabaseManager->Connected(); }
  bool IsPhysicalNavigation() const { return FBTree->IsPhysicalOrder(); }
  uint16_t ProgressPercent() const { return FDatabaseManager->ProgressPercent(); }
  int64_t RemoteEngineVersion() const { return FDatabaseManager->RemoteEngineVersion(); }
  int32_t RemoteEngineBuildNumber() const { return FDatabaseManager->RemoteEngineBuildNumber(); }
  bool GetInTransaction() const { return FDatabaseManager->InTransaction(); }
  TKOLVEXCursorDatabase* DatabaseManager() const { return FDatabaseManager; }
  TKOLVEXTableManager* TableManager() const { return FTableManager; }
  bool IsOpen() const { return FIsOpen; }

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
  bool FiltersInEffect() const { return FFiltersInEffect; }
  bool RangeInEffect() const { return FBTree->FRangeInEffect; }
  bool AtBOF() const { return FBTree->FBOF; }
  bool AtEOF() const { return FBTree->FEOF; }
  // A remote result set about to take a new reply of the server: its local view (filters,
  // range) goes, the server's state comes with the reply.
  void DropLocalFiltersAndRange() {
    DropAllFilters();
    FFiltersInEffect = false;
    FBTree->FRangeInEffect = false;
  }
  // The locale the open cursor compares and cases text by (0 while closed).
  int32_t OpenLocaleID() const { return FLocaleID; }
  // The table's own (physical) fields, field n at [n - 1]; taken at open.
  const std::vector<TKOLVEXFieldDefinition>& TableFields() const { return FTableFields; }
  // The B-tree of the table's indexes the cursor drives: the engine's own collaborators
  // (filters, streams, repair) work on the active index through it.
  TKOLVEXBTree& BTree() const { return *FBTree; }
  // The open BLOBs by handle (null before the first was opened).
  TKOLVEXHandleObjects* OpenBlobHandles() const { return FBlobBuffers.get(); }
  // Slots for the record objects the component layer's hooks make (freed at close).
  std::unique_ptr<TKOLVEXCursorRecordObject>& CallbackRecordObject() { return FCallbackRecordObject; }
  std::unique_ptr<TKOLVEXCursorRecordObject>& CacheCallbackRecordObject() {
    return FCacheCallbackRecordObject;
  }

  // 10253 unless opened exclusively; 11013 when read-only; 10031 when open.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;
  // Commits the database's open transaction first, unless the cursor is a result set
  // that is not a source table.
  void CheckTransaction();
  // Raises ErrorCode (nothing for 0) with ErrorMsg, the table and the database names.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;
  // Raises Code naming the proper table and database, and the field or index given.
  [[noreturn]] void RaiseCursorError(uint16_t Code, const std::string& FieldName = "",
                                     const std::string& IndexName = "",
                                     const std::string& Message = "") const;

  // ===== remote requests (cursor_remote.cpp) =============================================
  // One request of an operation: the session's request lock around connection check,
  // packing (Pack), the exchange with its callback loop, the server's error and the reply
  // (Read). Release requests (close, free) swallow every failure instead.
  void RemoteCall(uint16_t Code, const std::function<void()>& Pack,
                  const std::function<void()>& Read);
  // Sends Code with the cursor's id alone; every failure is swallowed.
  void RemoteRelease(uint16_t Code) noexcept;
  // Sends and receives request Code; after a failure other than an abort the session
  // reconnects, and the request is sent once more only when that is safe (its frame never
  // reached the server, or it is repeatable); otherwise 11276.
  void SendAndReceive(uint16_t Code);
  // Receives until the final reply, serving the server's callbacks meanwhile.
  void ReceiveReply();
  void PackValue(const void* Buffer, int32_t Size);
  void PackByte(uint8_t Value) { PackValue(&Value, 1); }
  void PackBool(bool Value) { PackByte(Value ? 1 : 0); }
  void PackInt32(int32_t Value);
  void PackString(const std::string& Text);
  // The current bookmark, BOF and EOF, with which the server puts its cursor back where
  // this one believes it stands.
  void PackPosition();
  int32_t UnpackValue(void* Buffer, int32_t Capacity);
  uint8_t UnpackByte();
  bool UnpackBool() { return UnpackByte() != 0; }
  uint16_t UnpackWord();
  int32_t UnpackInt32();
  int64_t UnpackInt64();
  std::string UnpackString();
  uint16_t LastRequestCode() const { return FLastRequestCode; }
  // The local reply buffer: a reply of several record entries kept by the cursor, so
  // that record-by-record reads cost one request per FRecordsToRead records.
  void SaveLocalReply();
  int32_t LocalUnpack(void* Buffer, int32_t Capacity) { return FLocalReply.Unpack(Buffer, Capacity); }
  int32_t LocalSkip() { return FLocalReply.Skip(); }
  int32_t LocalRemaining() const { return FLocalReply.Remaining(); }
  // True when the kept reply is used up or another state-changing request came since.
  bool NeedRemoteRead(uint16_t Code) const { return LocalRemaining() == 0 || FLastRequestCode != Code; }

  // ===== definitions (cursor_defs.cpp) ======================================================
  // At open: the logical fields become copies of the table's fields, with their origins.
  void BuildFieldDefinitions();
  // After the table's definitions were checked or mended (a repair): the logical fields,
  // the record size and the record buffers are taken from them again.
  void ReloadTableLayout();
  // Replaces the logical fields by checked copies of Definitions[0..Count); computed
  // fields are placed after the record. Expression trees stay the caller's.
  void SetFieldMapping(uint16_t Count, const TKOLVEXFieldDefinition* Definitions);
  // Places the computed fields and fills the origins of every logical field.
  void SetDefaultFieldMapping();
  // Evaluates the computed fields of a record buffer (nothing while already doing so).
  void CalculateFields(uint8_t* RecordBuffer);
  // Places a computed field after the record (9477 when the record would pass 65,535 bytes).
  void PlaceComputedField(TKOLVEXFieldDefinition& Field, uint32_t& RecordSize);
  // The field provider of that evaluation: a column's value from the record.
  static void GetExpressionFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                      TKOLVEXExprToken* FieldToken);
  // The whole stored value of a BLOB field of a record, decompressed; empty when none.
  void ReadStoredBlob(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordData,
                      std::vector<uint8_t>& Content);
  // Checks a new table definition: password, locale, counts and sizes, then the fields
  // (offsets assigned) and the indexes. Definitions are completed in place. Nothing is
  // written: a failed check leaves the table as it was.
  void CheckTableDefinition(bool Encrypted, const std::string& Password, int32_t LocaleID,
                            uint16_t FieldCount, TKOLVEXFieldDefinition* FieldDefinitions,
                            int32_t IndexPageSize, uint8_t IndexCount,
                            TKOLVEXIndexDefinition* IndexDefinitions, int32_t BlobBlockSize,
                            bool AllowExpressionFields);
  // Checks and completes field definitions: trimmed names, types, lengths, value texts,
  // compression, sizes and (AssignOffsets) offsets from 25 on.
  void CheckFieldDefinitions(bool AssignOffsets, uint16_t Count, bool AllowExpressionFields,
                             TKOLVEXFieldDefinition* Definitions);
  // Checks and completes the primary (0), secondary (1..IndexCount) and full-text (31)
  // definitions of IndexDefinitions[0..31] against Fields[0..FieldCount).
  void CheckIndexDefinitions(int32_t IndexPageSize, TKOLVEXIndexDefinition* Definitions,
                             uint8_t IndexCount, const TKOLVEXFieldDefinition* Fields,
                             uint16_t FieldCount);
  // The index page size (4096, 8192 or 16384) that suits the longest key of the primary
  // and secondary definitions.
  static int32_t GetMaxPageSize(uint16_t FieldCount, const TKOLVEXFieldDefinition* Fields,
                                const TKOLVEXIndexDefinition* Definitions, uint8_t IndexCount);
  // A change of a field that alters what is stored.
  static bool FieldDefinitionChanged(const TKOLVEXFieldDefinition& Old,
                                     const TKOLVEXFieldDefinition& New);
  // A wanted index that differs from the stored one so that it must be rebuilt. Fields are
  // the table's new fields; 9985 when a stored key field is not among them.
  bool IndexDefinitionChanged(const TKOLVEXIndexDefinition& Wanted,
                              const TKOLVEXIndexDefinition& Stored,
                              const TKOLVEXFieldDefinition* Fields, uint16_t FieldCount) const;
  // After a structure change: key fields and field numbers become positions.
  void RenumberDefinitions();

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
  int32_t LastAutoIncID();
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
  // active index are the B-tree's (FBTree); the cursor fetches the full-text parameter
  // pages, record slots and BLOB blocks.
  bool GetTextPage(int32_t PageNum, TKOLVEXPage*& Page);
  void PutPage(TKOLVEXPage* Page);
  // The first full-text parameter page (fetch repeated on a change report): false when
  // there is none; 8965 when it is not a parameter page.
  bool GetTextParamsPage(TKOLVEXPage*& Page);
  // The head of the free-page chain (or a new page) as a parameter page with its data area.
  void AllocateTextParamsPage(TKOLVEXPage*& Page);
  // A record slot; Direction 0 none, 1 forward, 2 backward. SetOriginal writes RecordNum
  // into a live slot's number bytes (outside cached updates).
  bool GetRecord(int32_t RecordNum, bool ReadAhead, bool SetOriginal, TKOLVEXRecord*& Record,
                 uint8_t Direction);
  void PutRecord(TKOLVEXRecord* Record);
  // The head of the free-record chain (or a new slot), numbered and held.
  void AllocateRecord(TKOLVEXRecord*& Record);
  // Marks a held slot deleted and (outside cached updates) chains it as the free head.
  void ReleaseRecord(TKOLVEXRecord* Record);
  // A free-standing record of FRecordSize bytes.
  std::unique_ptr<TKOLVEXRecord> CreateRecord();
  void DestroyRecord(std::unique_ptr<TKOLVEXRecord>& Record) { Record.reset(); }
  bool GetBlock(int32_t BlockNum, bool ReadAhead, TKOLVEXBlock*& Block, int32_t ReadAheadBlocks);
  void PutBlock(TKOLVEXBlock* Block);
  void AllocateBlock(TKOLVEXBlock*& Block);

  // ===== change detection, refresh, full-text parameters (cursor_refresh.cpp) ============
  void SynchLastUpdateStamps();
  // False for an exclusive or marked read-only cursor; else whether a stamp of the table
  // manager differs from the cursor's.
  bool PerformChangeDetection() const;
  // Unless switched off: on a change, take the stamps, refresh range and filters, and
  // find the current record again.
  void CheckForChanges();
  // Start of every local read: the table read lock under strict change detection, else
  // the stamp check alone. The read ends with ReadUnlockTable.
  void BeginRead();
  void ForceRefresh();
  // Local: the table read lock taken and released (refreshing on a change).
  void Refresh();
  // Loads the parameters once per open.
  void GetTextIndexParams();
  const TKOLVEXLocaleStringList& TextStopWords();
  const TKOLVEXCharSet& TextSpaceChars();
  const TKOLVEXCharSet& TextIncludeChars();
  // Replaces the parameters (StopWords null: none); written at close.
  void SetTextIndexParams(const std::vector<std::string>* StopWords,
                          const TKOLVEXCharSet& SpaceChars, const TKOLVEXCharSet& IncludeChars);
  void ReadTextIndexParams();
  // Writes the parameter page chain when changed, under the table's write lock.
  void WriteTextIndexParams();
  // The remote form of a set of parameters (for create and alter requests), and its reader.
  void PackTextIndexParams(const std::vector<std::string>* StopWords,
                           const TKOLVEXCharSet& SpaceChars, const TKOLVEXCharSet& IncludeChars);
  void UnpackTextIndexParams();
  // The cursor state a server appends to its replies (the position block of
  // remote_table_info.h): from the session's reply, from Reader, or from the cursor's
  // locally kept reply.
  void UnpackCursorInfo();
  void UnpackCursorInfo(TKOLVEXReplyReader& Reader);
  void LocalUnpackCursorInfo() { UnpackCursorInfo(FLocalReply); }
  void UnpackResultSetInfo();
  void UnpackResultSetFields();
  void UnpackResultSetCursorInfo();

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
  // Physical definitions (the table manager's); 9985 when unknown.
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinition(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByPos(int32_t FieldIndex);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);
  void UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex, const TKOLVEXFieldDefinition& Buffer);
  const TKOLVEXIndexDefinition& GetIndexDefinition(int32_t CurIndexPos) const;
  uint16_t FieldCount() const { return FFieldCount; }
  uint16_t RecordSize() const { return FRecordSize; }

  // Table figures from the table manager.
  int32_t PhysicalRecordSize() const;
  int32_t PhysicalFieldCount() const;
  int32_t BlobFieldCount() const;
  int32_t PhysicalRecordsUsed() const;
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
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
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
  void ReadUnlockTable();
  void WriteLockTable();
  void WriteUnlockTable();
  // The block cache's probe on a miss: takes the table read lock (held until the cursor's
  // ReadUnlockTable) and answers whether another process changed the table.
  bool ReadLockAndDetectChanges() override;
  // The table manager holds the table read lock now.
  bool ReadLockHeld() const;

  // ===== active index and keys (cursor_keys.cpp) ===========================================
  // The active index lives in the B-tree (FBTree->FIndexPos, FKeySize, FKeyFields ...).
  uint8_t IndexPos() const { return FBTree->FIndexPos; }
  // Makes a position active and loads its key description; physical order puts filters in
  // effect. No range, filter or position refresh.
  void SwitchIndexPos(uint8_t IndexPos);
  void LoadKeyDescription() { FBTree->LoadKeyDescription(); }
  // Filters are in effect while any filter is active or the cursor is in physical order.
  void UpdateFiltersInEffect();
  // The key of a record for the active index (FKeySize bytes).
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
  // -1, 0, 1: two keys of the active index over Length bytes.
  int CompareKeys(const uint8_t* First, const uint8_t* Second, uint32_t Length) const {
    return FBTree->CompareKeys(First, Second, Length);
  }
  // Rebuilds the primary index from the records (a missing index file was recreated).
  void RecreatePrimaryIndex();

  // ===== navigation (cursor_navigation.cpp; the moves are with the record writes below) ======
  // The empty position: ranks, range ranks, filtered count and filter-key position 0, BOF
  // and EOF both set.
  void ClearPosition();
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
  void RepositionCurrentRecord();
  // Index order: a near search for the key of the current record (before the first or
  // after the last record the cursor stays there); true when that key was found.
  bool RepositionByKey();
  // Copies the record of the current position into FCurrentRecord (zeros without one).
  void RefreshCurrentRecord(uint8_t Direction);
  // A walk's record Number (Direction 1 or 2) out of the run of records it read last past
  // the cache, reading the next run at a miss of the cache when one runs on from Number;
  // null when the cache's own path serves (a hit, a scattered walk, changes not yet
  // written, another process's changes just noticed).
  const uint8_t* RunRecord(int32_t Number, uint8_t Direction);
  // Records visible through range and filters; the table's live records.
  int32_t RecordCount() const;
  int32_t TotalRecordCount() const;
  int32_t CalcReadAheadRecords(int32_t Capacity, uint8_t Direction) override;
  int32_t CalcReadAheadBlocks(int32_t Capacity) override;

  // ===== filters and BLOBs held by the cursor ================================================
  // Frees every filter and empties the list (cursor.cpp).
  void DropAllFilters();
  // Frees the open BLOBs: all with ForceFree, else only those the engine allocated.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall);
  // The filters code keeps FActiveCallbackFilters: a read lock re-evaluates callback
  // filters on every read.
  bool HasActiveCallbackFilter() const { return FActiveCallbackFilters > 0; }

 private:
  // ===== state ===================================================================================
  TKOLVEXCursorDatabase* FDatabaseManager;  // the database it works on; never changes
  bool FDatabaseFreed = false;  // DatabaseFreed was called: the database is gone
  TKOLVEXTableManager* FTableManager = nullptr;  // a use of the open table; null while closed
  int32_t FRemoteID = 0;
  std::string FTableName;
  std::string FErrorTableName;
  int32_t FLastDataUpdateStamp = 0, FLastIndexUpdateStamp = 0, FLastBlobUpdateStamp = 0;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FSuppressRecordIDs = false;
  // Set while a statement writes the rows of its own exclusive result table: a write then
  // leaves the blocks of earlier writes in the cache. A write that fails drops them with
  // its own, which loses nothing, as the statement fails as a whole and its result is
  // emptied when it runs again.
  bool FDeferWriteFlush = false;
  bool FSuppressTriggers = false;
  bool FSuppressFieldTrimming = false;
  // Current record, record at edit start, work record of append and modify, work record of
  // the record hash: FRecordSize bytes each while open.
  std::unique_ptr<TKOLVEXRecord> FCurrentRecord;
  std::unique_ptr<TKOLVEXRecord> FLastRecord;
  std::unique_ptr<TKOLVEXRecord> FScratchRecord;
  std::unique_ptr<TKOLVEXRecord> FHashRecord;
  pKOLVEXSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pKOLVEXLogCallback FLogCallback = nullptr;
  void* FLogClientData = nullptr;
  pKOLVEXProgressCallback FProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pKOLVEXDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;

  // The B-tree of the table's indexes: the active index, the range keys and the position
  // (FBOF, FEOF, FCurrentPage, FCurKeyCounter, FSequenceNumber, FCurRecordNumber, the
  // range sequence numbers) live in it. Owned; works for the cursor through FBTreeLink.
  std::unique_ptr<TKOLVEXBTree> FBTree;

  // Filters (the range itself is the B-tree's).
  int32_t FFilterRecordCount = 0;
  // Parser and verifier of filter expressions, both with the cursor as their owner.
  std::unique_ptr<TKOLVEXExprParser> FFilterExpressionParser;
  std::unique_ptr<TKOLVEXExprVerifier> FFilterExpressionVerifier;
  // The filters, owned by their handle table (at most 64), in the order added.
  std::unique_ptr<TKOLVEXHandleObjects> FFilterHandles;
  std::vector<TKOLVEXHandleObject*> FFilters;
  // Kept by the filters code: active filters, and active callback filters among them.
  int32_t FActiveFilters = 0;
  int32_t FActiveCallbackFilters = 0;
  bool FFiltersInEffect = false;
  std::unique_ptr<TKOLVEXSparseBitmap> FFilterBitmap;  // records passing range and filters
  int32_t FFilterKeyIndexPos = 0;
  std::vector<std::vector<uint8_t>> FFilterKeys;  // sorted keys of a small filtered set
  int32_t FFilterKeyPos = 0;
  double FFilterExecutionTime = 0;
  std::unique_ptr<TKOLVEXSparseBitmap> FRangeBitmap;
  // Open BLOBs (at most 256), owned by their handle table.
  std::unique_ptr<TKOLVEXHandleObjects> FBlobBuffers;

  // The system fields' definitions, answered by the logical look-ups too.
  TKOLVEXFieldDefinition FRecordIDDefinition = RecordIDFieldDefinition();
  TKOLVEXFieldDefinition FRecordHashDefinition = RecordHashFieldDefinition();
  // The table's own (physical) fields in one array, field n at [n - 1]: what the index keys
  // are built from. Taken at open.
  std::vector<TKOLVEXFieldDefinition> FTableFields;
  // Logical fields 1..FFieldCount at [0..FFieldCount).
  std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> FFieldDefinitions;
  // Expression trees of a remote result set's computed fields, owned here (local trees
  // belong to the query that made them).
  std::vector<TKOLVEXExprToken*> FOwnedExpressionTrees;
  int32_t FLocaleID = 0;
  const TKOLVEXLocaleCharMap* FCharMap = nullptr;
  uint16_t FFieldCount = 0;
  uint16_t FRecordSize = 0;  // physical record plus computed fields
  bool FHasValidityChecks = false, FHasDefaultValues = false, FHasExpressionFields = false,
       FHasAutoIncFields = false, FCalculatingFields = false;
  std::array<uint8_t, KeyBufferSize> FBookmarkBuffer{};

  // Remote mirror.
  int32_t FRecordCount = 0;
  bool FServerSynched = true;
  uint16_t FLastRequestCode = 0;  // of the last state-changing request sent
  // The request being exchanged takes a record lock (a GETCURRECORD with LockIt): it is
  // not repeated after its reply was lost.
  bool FRemoteRequestLocks = false;
  TKOLVEXLocalReply FLocalReply;

  // Full-text parameters.
  TKOLVEXLocaleStringList FTextStopWords;
  TKOLVEXCharSet FTextSpaceChars;
  TKOLVEXCharSet FTextIncludeChars;
  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;

  int32_t FRecordsToRead = 1;
  int32_t FReadAheadRecords = 1;
  int32_t FReadAheadBlocks = 1;
  int32_t FTotalReadAheads = 0, FTotalSizeReadAheads = 0;
  // The run of records a walk read past the cache, valid while the data file's content
  // generation and header stamp are those it was read under.
  std::vector<uint8_t> FRunRecords;
  const void* FRunFile = nullptr;
  uint64_t FRunGeneration = 0;
  int32_t FRunStamp = 0;
  int32_t FRunFirst = 0, FRunCount = 0;
  std::unique_ptr<TKOLVEXSparseBitmap> FBlockOffsetBitmap;
  // Record objects made by the component layer's hooks; freed at close.
  std::unique_ptr<TKOLVEXCursorRecordObject> FCallbackRecordObject;
  std::unique_ptr<TKOLVEXCursorRecordObject> FCacheCallbackRecordObject;
  // The cached-updates cache: its cursor (owned) and its database's closing.
  std::unique_ptr<TKOLVEXCursor> FCacheCursor;
  void* FCacheErrorClientData = nullptr;
  pKOLVEXCacheErrorCallback FCacheErrorCallback = nullptr;
  bool FNoCursorChangeDetection = false;

 private:
  TKOLVEXCursor(std::unique_ptr<TKOLVEXCursorDatabase> Link, bool NoRemoteCall);
  // What the constructors share.
  void Construct(bool NoRemoteCall);
  // The link to an engine database manager the cursor was made on, owned.
  std::unique_ptr<TKOLVEXCursorDatabase> FOwnedDatabase;
  class BTreeLink;
  class IndexRebuildLink;
  std::unique_ptr<BTreeLink> FBTreeLink;
  // Pages of the parameter chain read so far (a chain longer than the file is damaged).
  int32_t FTextParamsPagesRead = 0;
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
  // Makes sure a value of Size bytes fits at Pos of the page in hand, moving on along
  // the parameter chain (reading) or growing it (writing).
  void CheckTextParamsRead(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size);
  void CheckTextParamsWrite(TKOLVEXPage*& Page, int32_t& Pos, int32_t Size);
  void LoadDefaultTextIndexParams();
  // Exclusive and marked read-only cursors take no lock and detect no change.
  bool SkipsLocking() const { return FExclusive || FMarkedReadOnly; }
  // A lock reported a change, or the cursor's own stamps show one.
  void RefreshAfterLock(bool Changed);

 public:
  // ==========================================================================================
  // ===== navigation, record writes, BLOBs and full-text words ==================================
  // (cursor_navigation*.cpp, cursor_update*.cpp, cursor_blob.cpp, cursor_text.cpp)
  // ==========================================================================================

  // --- navigation (cursor_navigation.cpp) ---------------------------------------------------
  // Moves: every one is a local read (BeginRead .. ReadUnlockTable). Results 0, 8705 BOF,
  // 8706 EOF, 8709 no current record; the buffer (may be null) is zeroed with each of them.
  void SetToEnd();
  // True when RecordNumber then equals Value (a remote cursor: always).
  bool SetToRecordNumber(int32_t Value);
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);
  // LockIt starts an edit: the record at its start is kept, the record is locked under the
  // pessimistic protocol, and 8708 is raised when RecordBuffer's hash no longer matches.
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  // The current record as a new one: BLOB contents copied into new BLOBs, auto-increment
  // fields left blank.
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  // Moves off a current record that is no longer visible (Direction 0 none, 1 forward,
  // 2 backward); both flags when nothing is visible.
  void VerifyCurrentRecord(uint8_t Direction);
  void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                   const uint8_t* OldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
  // On the first / last visible record with both flags clear; the empty position when none.
  void PositionAtFirstKey();
  void PositionAtLastKey();
  void RepositionPhysical();
  // The visible record's rank in the range (0 in physical order), and its slot number.
  int32_t RecordNumber() const;
  int32_t PhysicalRecordNumber() const;
  int32_t CalcPhysicalReadAhead(int32_t Capacity, uint8_t Direction);
  // Binary search of the filter-key list; the insertion place when not found.
  bool FindFilterKey(const uint8_t* Key, int32_t& Position) const;
  bool UsingFilterKeys() const;

  // --- visibility (cursor_navigation_filters.cpp) -------------------------------------------
  // The steps the filters build on: combined bitmap, range bitmap, filter-key list and the
  // test of one record. A deleted slot is never visible.
  void UpdateFilters();
  void CombineFilterBitmaps();
  void BuildFilterKeys();
  bool IsRecordVisible(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void DeleteRecordFromFilters(int32_t RecordNumber);
  void MoveFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                     const uint8_t* OldRecordBuffer);
  void DropFilterKey(const uint8_t* RecordBuffer);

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
  // Replaces the current record by the buffer (after GetCurrentRecord with LockIt).
  void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt = true, bool RefreshFilter = true,
                    bool SkipKeyChecks = false);
  void CancelRecord();
  // Deletes the current record; RecordBuffer holds it as the caller last read it.
  void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter = true);
  // Zeroes the buffer and applies the fields' defaults.
  void InitRecord(uint8_t* RecordBuffer);
  void ClearRecord(uint8_t* RecordBuffer);
  // 9732 required, 9730 below Minimum, 9731 above Maximum.
  void CheckRecordValidity(const uint8_t* RecordBuffer);
  // -1, 0, 1: a field's value against a limit text.
  int CheckFieldLimit(const TKOLVEXFieldDefinition& Field, const uint8_t* Value,
                      const std::string& Limit);
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);
  TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);
  // While an index is built: takes a record out of indexes 0..Count-1 and frees its slot.
  void DropRecord(uint8_t* Record, int32_t Count);

  // --- record blocks, the server side (cursor_update_blocks.cpp) ----------------------------
  // A BLOB field's entry in a parameter buffer: flag byte, Int32 size, 64-bit address.
  static constexpr int32_t BlobParamEntrySize = 13;
  static int32_t ParamEntrySize(const TKOLVEXFieldDefinition& Field);
  uint16_t ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
  uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                   bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
  void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  // The block writes of a remote cursor (1340, 1350): one request each.
  void RemoteWriteRecordBlock(uint16_t Code, int32_t& RecordsDone, const uint8_t* ParamRecordBuffer,
                              uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  // The block reads of a remote cursor: one request each.
  uint16_t RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                 bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                 uint8_t* BookmarksBuffer);
  void AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  void UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                         uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                         uint8_t* BookmarksBuffer);

  // --- BLOBs (cursor_blob.cpp) ----------------------------------------------------------------
  // Mode bomRead, bomReadWrite or bomCopy; SystemBlob: opened by the engine, which frees it
  // again. The field then holds minus the handle; NewSize is the value's size.
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                bool SystemBlob, int32_t& NewSize, bool NoRemoteCall = false);
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void GetBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, void* Buffer,
               int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields);
  // Nothing unless the BLOB is open read-write.
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer,
               int32_t WriteBytes, bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                    bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields);
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  // 10030 for a handle that names no open BLOB.
  TKOLVEXBlobBuffer* FindBlobBuffer(int32_t Handle);
  void CancelAllBlobs(uint8_t* RecordBuffer);
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  void DeleteAllBlobs(uint8_t* RecordBuffer);
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields);
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
  void UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Writes every dirty open BLOB (copies aside) as its block chain; true when any was
  // written. 8963 when they belong to different records.
  bool WriteDirtyBlobs();
  bool WriteBlobs() { return WriteDirtyBlobs(); }
  void ReleaseRecordBlobs(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Blocks still needed to read a value of Size bytes from Offset on.
  int32_t CalcBlobBlockCount(int32_t Size, int32_t Offset);

  // --- full-text words (cursor_text.cpp) -------------------------------------------------------
  bool FieldInTextIndex(uint16_t FieldNum);
  void BuildTextWordList(const std::string& TableName, const std::string& FieldName,
                         bool PartialWords, bool Occurrences, TKOLVEXLocaleStringList& WordList,
                         int32_t TextLength, const char* Text);
  // Word keys of a record: added (memo values from the open BLOBs, or read from the BLOB
  // file), replaced (true when the index changed), removed, and checked.
  void AddTextWords(const uint8_t* Record);
  void AddStoredTextWords(const uint8_t* Record);
  bool UpdateTextWords(const uint8_t* NewRecord, const uint8_t* OldRecord);
  void RemoveTextWords(const uint8_t* Record);
  bool VerifyTextWords(const uint8_t* Record);
  // TEXTSEARCH and TEXTOCCURS over one column value.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                  int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                  int32_t ValueWordBufferSize);
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                     int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                     int32_t ValueWordBufferSize);
  // TEXTSEARCH answered through the full-text index: the live records holding every
  // searched word (all live records when no word is searched, as record-by-record
  // evaluation answers).
  void TextSearchToBitmap(uint16_t FieldNum, const std::string& FieldName, const char* Text,
                          int32_t TextLength, TKOLVEXSparseBitmap& Bitmap);

 private:
  // --- navigation, record writes, BLOBs and full text: internal steps -------------------------
  // The current record vanished in a change by another and the cursor now stands on the
  // record after its place: the next step forward stays there.
  bool FRepositionedAhead = false;
  struct TWriteState {
    struct TBlobState {
      TKOLVEXBlobBuffer* Blob;
      int32_t BlockNumber;
      int32_t Signature;
      bool IsDirty;
    };
    bool InTransaction = false;
    bool WriteLocked = false;
    bool Changing = false;  // the cache holds changes of this write that are not written
    std::vector<TBlobState> Blobs;
  };
  void CountNavigationRestart(int32_t& Restarts);
  void PositionAtEnd(bool First);
  uint16_t CopyCurrentRecordOut(uint8_t* RecordBuffer, uint16_t Result);
  uint16_t RemoteGetRecord(uint16_t Code, uint8_t* RecordBuffer, bool LockIt);
  // GETNEXTRECORD and GETPRIORRECORD through the local reply buffer.
  uint16_t RemoteReadRecord(uint16_t Code, uint8_t* RecordBuffer);
  bool KeyInRange(const uint8_t* Key) const;
  bool RangeApplies() const;
  void StartEdit(const uint8_t* RecordBuffer);
  void EndEdit();
  bool StoreDefaultValue(const TKOLVEXFieldDefinition& Field, uint8_t* Value);
  void BeginWrite(TWriteState& State);
  void NoteFirstChange(TWriteState& State);
  void UndoFailedWrite(TWriteState& State) noexcept;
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
  void UnlockRecordQuietly(int32_t RecordNumber) noexcept;
  void AppendRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                        bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo);
  void ModifyRecordOnce(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter,
                        bool SkipKeyChecks);
  void DeleteRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter);
  uint16_t ReadRecordsForward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                              uint8_t* BookmarksBuffer, int32_t FirstSlot);
  uint16_t ReadRecordsBackward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                               uint8_t* BookmarksBuffer);
  void ApplyParamBuffer(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer);
  TKOLVEXFieldDefinition* BlobFieldDefinition(uint16_t FieldNum, bool UsePhysicalFields);
  int32_t GetBlobReference(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                           bool& IsBlank);
  void PutBlobReference(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields,
                        int32_t Value, bool BlobEmpty);
  TKOLVEXBlobBuffer* FindOpenBlob(int32_t Handle) const;
  // The open BLOBs the record writes work on: all, or while a record is written only
  // those of its buffer (FWritingBlobs).
  std::vector<TKOLVEXBlobBuffer*> OpenBlobs() const;
  // The open BLOBs whose handles a record buffer holds.
  std::vector<TKOLVEXBlobBuffer*> RecordBlobs(const uint8_t* RecordBuffer, bool UsePhysicalFields);
  const std::vector<TKOLVEXBlobBuffer*>* FWritingBlobs = nullptr;
  void DestroyBlob(TKOLVEXBlobBuffer* Blob);
  TKOLVEXBlobBuffer* OpenBlobOfField(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                     bool UsePhysicalFields);
  bool BlobInTextIndex(const TKOLVEXFieldDefinition& Field);
  uint16_t BlobFieldNumber(const TKOLVEXBlobBuffer& Blob, bool UsePhysicalFields);
  bool ReadBlobChain(TKOLVEXBlobBuffer& Blob);
  void ReadBlobValue(TKOLVEXBlobBuffer& Blob, uint16_t FieldNum, uint8_t* RecordBuffer,
                     bool UsePhysicalFields);
  void FreeChainTail(int32_t FirstBlock, int32_t StoredSize);
  std::vector<uint16_t> TextIndexFields() const;
  bool IsTextStopWord(const std::string& Word);
  void SplitIndexedText(const TKOLVEXFieldDefinition& Field, std::string_view Text,
                        bool Occurrences, TKOLVEXLocaleStringList& WordList);
  void SplitValueText(const std::string& FieldName, const char* Text, int32_t TextLength,
                      bool Occurrences, TKOLVEXLocaleStringList& WordList);
  static std::string StringFieldText(const TKOLVEXFieldDefinition& Field, const uint8_t* Record);
  uint16_t TextKeyFieldNumber(const TKOLVEXFieldDefinition& Field) const;
  std::vector<TKOLVEXBlobBuffer*> DirtyBlobsOfField(const TKOLVEXFieldDefinition& Field);
  bool InsertTextWords(const TKOLVEXFieldDefinition& Field, const TKOLVEXLocaleStringList& Words,
                       int32_t RecordID, int32_t RecordNumber);
  bool DeleteTextWords(const TKOLVEXFieldDefinition& Field, const TKOLVEXLocaleStringList& Words,
                       int32_t RecordID, bool SkipStopWords);
  void AddTextWordsFrom(const uint8_t* Record, bool Stored);
  std::string StoredMemoText(const TKOLVEXFieldDefinition& Field, const uint8_t* Record);
  void CollectTextWord(uint16_t FieldNum, const std::string& Word, bool Prefix,
                       TKOLVEXSparseBitmap& Bitmap);
  void AllLiveRecords(TKOLVEXSparseBitmap& Bitmap);
  // ===== end of navigation, record writes, BLOBs and full-text words ===========================

  // --- search, ranges, index definitions ---
  // (cursor_search.cpp, cursor_range.cpp, cursor_index_defs.cpp, cursor_index_stats.cpp)
 public:
  // Why a structure change or index build would lose a record (the data-lost callback's
  // Cause); index builds report dlKeyViolation.
  enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
  };

  // --- key searches (cursor_search.cpp) ---
  static int CompareIntegers(int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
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

  // --- index definitions (cursor_index_defs.cpp) ---
  // Adds an index to a table open exclusively and builds its keys. Key violations of a
  // unique index: with SuppressKeyViolation the violating records are removed; else the
  // data-lost callback decides (Continue: remove them, else abandon); without a callback
  // the build fails with 9729. Records are removed only once every key was built; a build
  // that fails or is abandoned leaves the table as it was. KeySize and KeyFieldCount of
  // NewIndexDefinition are computed.
  void AddPrimaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                       bool SendProgress, bool SendDataLost);
  void AddSecondaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                         bool SendProgress, bool SendDataLost);
  void DeleteIndex(const std::string& DeleteIndexName);
  void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Every primary and secondary index; the full-text index stays.
  void DeleteAllIndexes();
  bool AutoPrimaryIndex() const;
  uint8_t IndexCount() const;
  void SetIndexCount(uint8_t Value);
  const std::string& IndexName() const { return FBTree->FIndexName; }
  // Select the active index: the range is dropped, range and filters are rebuilt and the
  // current record is found again in the new order.
  void SetIndexPos(uint8_t Value);
  void SetIndexName(const std::string& Value);
  void FreeIndexPages(int32_t PageNumber) { FBTree->FreeIndexPages(PageNumber); }
  // Builds the keys of position 0 from the live records and recounts them (cursor_keys.cpp).
  void RebuildPrimaryIndex();

  // --- dump and space statistics (cursor_index_stats.cpp) ---
  std::string DumpIndex(uint8_t IndexPosToDump);
  void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                              int64_t& InternalSpace, int32_t& ExternalCount,
                              int64_t& ExternalSpace);
  void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                          int32_t& ExternalCount, int64_t& ExternalSpace, int64_t& KeyCount);

 private:
  struct TSpaceStats;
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
  // The key size and field count a new definition gets; 10026 when out of bounds.
  void CalcNewKeySize(TKOLVEXIndexDefinition& Definition, bool Primary);
  void AddIndex(TKOLVEXIndexDefinition& Definition, bool Primary, bool SuppressKeyViolation,
                bool SendProgress, bool SendDataLost);
  // Walks the records into the newly installed index at NewPos; false when the data-lost
  // callback abandoned the build. Records to remove are collected in Drops.
  bool BuildNewIndex(uint8_t NewPos, const std::string& ErrorIndexName,
                     bool SuppressKeyViolation, std::vector<int32_t>& Drops);
  // Removes a record that did not get a key in the index at NewPos from every other index,
  // with its BLOBs and words, and frees its slot.
  void DropUnbuiltRecord(int32_t RecordNumber, uint8_t NewPos);
  // Makes a position active and loads its key description even when it was active.
  void ReloadIndexPos(uint8_t Pos);
  // After an index change: no range, Pos active, filters, range and position anew.
  void ResetAfterIndexChange(uint8_t Pos);
  void DumpIndexPage(int32_t PageNumber, bool Recurse, std::string& Text, int32_t Level = 1);
  void CollectFreeSpaceStats(int32_t PageNumber, TSpaceStats& Stats);
  void CollectSpaceStats(int32_t PageNumber, TSpaceStats& Stats);
  void GatherSpaceStats(uint8_t IndexPos, bool Free, TSpaceStats& Stats);

  // ==========================================================================================
  // --- filters ---
  // The filter list, combining and upkeep (cursor_filters.cpp), the record scans that
  // evaluate records into bitmaps (cursor_filters_scan.cpp), the optimizer's levels, costs
  // and AND rewrite (filter_optimizer.cpp) and key ranges (filter_optimizer_ranges.cpp).
  // The filter object itself is TKOLVEXFilter (filter.h).
  // ==========================================================================================
 public:
  // --- the filter list (cursor_filters.cpp) --------------------------------------------------
  // Adds an inactive filter and returns its handle: an expression (FilterExpr, parsed,
  // verified and prepared here; or the caller's prepared tree NextToken, owned when
  // FreeTokens) or else a callback. 9482 with 64 filters present; 10051 for a text that
  // does not parse or verify, is no boolean expression, or a filter with neither.
  // Types and checks an expression tree that arrives whole from outside (a client's
  // filter, a server's computed fields) with the filter verifier, its columns resolved
  // among the table's fields; ErrorCode with Context ending the message when it fails.
  void VerifyTreeFromOutside(TKOLVEXExprToken* Tree, uint16_t ErrorCode, const char* Context);
  void AddFilter(void* ClientData, const char* FilterExpr, TKOLVEXExprToken* NextToken,
                 bool FreeTokens, pKOLVEXFilterFunction FilterCallBack, bool UseExisting,
                 bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch,
                 int32_t& FilterHandle);
  // 10050 for a handle that names no filter of this cursor.
  TKOLVEXFilter* FindFilter(int32_t FilterHandle);
  // Handle 0: every filter. Each repositions the cursor afterwards.
  void DropFilter(int32_t FilterHandle, bool NoRemoteCall = false);
  void ActivateFilter(int32_t FilterHandle);
  void DeactivateFilter(int32_t FilterHandle);
  // Re-binds the constants of a filter that stand for outside values and evaluates it again.
  // Reposition false leaves the position as it was, for a caller that moves to the first or
  // last record before it reads anything.
  void ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer, TKOLVEXExprObject* ClientData,
                   pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID, bool Reposition = true);
  // The AND of every filter's level in list order (olNone without filters).
  TKOLVEXOptimizeLevel FilterOptimizeLevel() const;
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  int32_t FilterCount() const { return int32_t(FFilters.size()); }

  // --- bitmaps of the filters (cursor_filters.cpp) ----------------------------------------
  // Rebuilds one active filter's bitmap: the range's records (or every slot) as the start,
  // the earlier active filters ANDed in when it builds on them. Nothing without slots.
  void EvaluateFilter(TKOLVEXFilter& Filter);
  // Every active filter in list order.
  void EvaluateActiveFilters();
  // The active filters after Changed (all when null) that were built on the bitmaps of
  // earlier ones, built again.
  void EvaluateDependentFilters(const TKOLVEXFilter* Changed);
  // With filter objects: the filter bitmap := the range's records (or every slot) AND each
  // active filter, and the filtered count. False, doing nothing, for a cursor without any.
  bool CombineActiveFilters();
  // Every active filter tests one live record again (its bit set or cleared); true when
  // all keep it.
  bool FiltersAcceptRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  // Clears the record's bit in every active filter.
  void RemoveRecordFromFilters(int32_t RecordNumber);
  // A server's question about a record of a remote cursor: whether every active callback
  // filter keeps it (false without one).
  bool CallbackFiltersAccept(int32_t RecordNumber, const uint8_t* RecordBuffer);
  bool HasFilterObjects() const { return !FFilters.empty(); }
  // After a single record changed: the key list follows the threshold again (built when
  // the filtered records are few enough, dropped when they are too many).
  void KeepFilterKeysAtThreshold();
  // The cursor as the built-in functions see it behind a column (TEXTSEARCH, TEXTOCCURS,
  // LASTAUTOINC); filter expressions reach it through their column tokens.
  TKOLVEXExprFunctionCursor* FunctionCursor();
  // The field provider of filter evaluation: a column of the physical record.
  static void GetFilterFieldValue(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                  TKOLVEXExprToken* FieldToken);

  // --- record scans (cursor_filters_scan.cpp) --------------------------------------------------
  // Under eoAND only the set bits are read, else every slot 1..FBitCount after setting
  // them all; deleted records, records the callback (or else the expression) rejects and
  // records that vanish meanwhile (8708) lose their bits. Outside strict change detection
  // the table read lock is let go every max(1, records / FMaxReadLockCount) records.
  void EvaluateRecordsIntoBitmap(TKOLVEXSparseBitmap& Bitmap, TKOLVEXExprToken* Token,
                                 pKOLVEXFilterFunction Callback, void* ClientData,
                                 TKOLVEXExprOperator UpperOperator);
  // False, clearing the record's bit, when the callback (or else the expression) rejects it.
  bool EvaluateRecordIntoBitmap(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                pKOLVEXFilterFunction Callback, void* ClientData,
                                TKOLVEXExprToken* Token, TKOLVEXSparseBitmap& Bitmap);
  // Clears the bits of deleted records among the set bits.
  void RemoveDeletedFromBitmap(TKOLVEXSparseBitmap& Bitmap);

  // --- optimizer (filter_optimizer.cpp) --------------------------------------------------------
  // Rates every node of the tree (level and, with costs, record count and cost) and
  // answers the root's level; the active index is the same afterwards.
  TKOLVEXOptimizeLevel GetExpressionOptimizeLevel(TKOLVEXExprToken* NextToken, bool CalculateCosts);
  static TKOLVEXOptimizeLevel EvaluateAndOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                        TKOLVEXOptimizeLevel RightLevel);
  static TKOLVEXOptimizeLevel EvaluateOrOptimizeLevels(TKOLVEXOptimizeLevel LeftLevel,
                                                       TKOLVEXOptimizeLevel RightLevel);
  // Moves the cheapest conjunct of every AND chain first; true when the tree changed.
  bool RewriteExpression(TKOLVEXExprToken* NextToken, bool UseCosts);
  TKOLVEXExprToken* GetSmallestCost(TKOLVEXExprToken* UpperToken, TKOLVEXExprToken* NextToken,
                                    bool UseCosts);
  static TKOLVEXExprToken* CompareCosts(TKOLVEXExprToken* LeftToken, TKOLVEXExprToken* RightToken,
                                        bool UseCosts);
  // Makes active the smallest index (lowest position on a tie) whose first key field is
  // FieldNum and whose case rule is IsCaseInsensitive (any, with AnyIndex or for a field
  // that is no string); false, the active index unchanged, when there is none.
  bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // Keys of the active index that a comparison of the column with the constant selects.
  int32_t GetOptimizationCount(TKOLVEXExprOperator Operator, const TKOLVEXExprToken* FieldToken,
                               const TKOLVEXExprToken* ConstantToken, uint16_t PartialLength);
  // The fewest full-text keys of any searched-for word (0 when none is searched).
  int32_t GetTextSearchOptimizationCount(uint16_t FieldNum, const std::string& FieldName,
                                         const char* WordBuffer, int32_t WordBufferSize);
  // Whether an index could answer Node, and how (see TKOLVEXIndexCondition).
  bool GetIndexCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition);
  // The index whose leading key fields answer most conjuncts of the AND chain Node (at
  // least two, one of them an equality); false when none does.
  bool GetCompositeCondition(TKOLVEXExprToken* Node, TKOLVEXCompositeCondition& Composite);
  // Node's records from one range of a composite index, the conjuncts it does not answer
  // evaluated on them; false, the bitmap untouched, when no composite index serves Node.
  bool CompositeRangeToBitmap(TKOLVEXExprToken* Node, TKOLVEXSparseBitmap& Bitmap);
  // The full-text key range of every word a search text searches for, in order: a word
  // ending in "*" as a prefix, stop words left out.
  void ForEachSearchedWord(uint16_t FieldNum, const std::string& FieldName, const char* Text,
                           int32_t TextLength, const std::function<void(const TKOLVEXKeyRange&)>& Visit);

  // --- key ranges (filter_optimizer_ranges.cpp) --------------------------------------------------
  // The range of the active index whose keys satisfy "first key field <Operator> value".
  // BeginKey holds the value (not-null byte, then its key bytes); for eoBETWEEN EndKey
  // holds the upper value, and each bound whose not-null byte is 0 stands for NULL. With
  // PartialLength the first PartialLength bytes of a string compare. NULL keys of a field
  // that is no string stay outside eoGT, eoLT and (with a value) eoGE and eoLE unless
  // IncludeNulls; a NULL string sorts as the empty text.
  void BuildRangeKeys(TKOLVEXExprOperator Operator, uint8_t DataType, bool IncludeNulls,
                      bool IsNull, const uint8_t* EndKey, const uint8_t* BeginKey,
                      uint16_t PartialLength, uint16_t FieldKeySize, TKOLVEXKeyRange& Range);
  // Fill a key of the active index from a 1-based byte position on with the lowest
  // (highest) bytes that sort, field by field (descending fields the other way round).
  void FillKeyLow(uint8_t* Key, uint32_t FromPosition) const;
  void FillKeyHigh(uint8_t* Key, uint32_t FromPosition) const;
  // The keys of the range, counted from the index's key counts in two descents; 0 for an
  // index without key statistics.
  int32_t CountKeyRange(const TKOLVEXKeyRange& Range);
  // Sets the record number of every key of the range (that also lies in Within, when
  // given); outside strict change detection the table read lock is let go afterwards.
  void KeyRangeToBitmap(const TKOLVEXKeyRange& Range, TKOLVEXSparseBitmap& Bitmap,
                        const TKOLVEXKeyRange* Within = nullptr);
  // The keys from BeginKey to EndKey, both whole keys and both included.
  void KeyRangeToBitmap(const uint8_t* BeginKey, const uint8_t* EndKey, TKOLVEXSparseBitmap& Bitmap);
  // -1, 0, +1: a key of the active index against one bound, over the bound's length.
  int CompareKeyToBound(const uint8_t* Key, const TKOLVEXKeyBound& Bound) const;
  // The single key range of the active index selecting what Condition keeps: a
  // comparison other than <> or a BETWEEN, its values not NULL. False for any other shape
  // (two ranges, a complement, the NULL rules, a text search).
  bool IndexConditionRange(const TKOLVEXIndexCondition& Condition, TKOLVEXKeyRange& Range);
  // The range of the active index (Composite.IndexPos) for the composite's conditions;
  // Within is set (Length or Empty) only with two bounds on the last field.
  void CompositeConditionRange(const TKOLVEXCompositeCondition& Composite, TKOLVEXKeyRange& Range,
                               TKOLVEXKeyRange& Within, bool& HasWithin);
  // The comparison key of a constant for the first key field of the active index:
  // not-null byte 1 and the value's key bytes (0 and zeros for NULL).
  void ConstantToKey(const TKOLVEXFieldDefinition& Field, const TKOLVEXExprToken* Constant,
                     uint8_t* Key) const;

 private:
  // A rated node, levels below it first (filter_optimizer.cpp).
  TKOLVEXOptimizeLevel RateNode(TKOLVEXExprToken* Node, bool CalculateCosts);
  void RateIndexNode(TKOLVEXExprToken* Node, const TKOLVEXIndexCondition& Condition,
                     bool CalculateCosts);
  // An AND with costs: the dearer side may be left to evaluation on the cheaper's records.
  void RateAndNode(TKOLVEXExprToken* Node);
  // An AND chain answered (wholly, or in part with the rest evaluated) by one range of a
  // composite index.
  void RateCompositeNode(TKOLVEXExprToken* Node, bool CalculateCosts);
  bool GetTextSearchCondition(const TKOLVEXExprToken* Node, TKOLVEXIndexCondition& Condition);
  // The rank of the first key of the active index that lies at or above Bound (strictly
  // above with Above); the key count + 1 when none does. Restart: a change was reported.
  int32_t KeyRankOfBound(const TKOLVEXKeyBound& Bound, bool Above, bool& Restart);
  bool CollectKeyRange(const TKOLVEXKeyRange& Range, const TKOLVEXKeyRange* Within,
                       std::vector<int32_t>& Numbers, bool& Restart);
  // The filters' own bookkeeping (cursor_filters.cpp): active counts, the range bitmap,
  // the state after a change of the filter set (combined bitmap, key list, position).
  void CountActiveFilters();
  bool RangeBitmapApplies() const;
  void RebuildRangeBitmap();
  bool FilterKeysWanted() const;
  void RefreshFilterState(bool Reposition = true);
  void RemoteFilterRequest(uint16_t Code, int32_t FilterRemoteID);
  // Made on first use; deleted where it is defined (cursor_filters_scan.cpp).
  class FunctionLink;
  struct FunctionLinkDeleter {
    void operator()(FunctionLink* Link) const;
  };
  std::unique_ptr<FunctionLink, FunctionLinkDeleter> FFunctionLink;
  // ===== bulk data: delimited text, table streams, cached updates =========================
  // (table_import_export.cpp, table_stream.cpp, cursor_cached_updates.cpp)
 public:
  // The columns of a delimited text in order: a logical field of the cursor (found by
  // the definition's name), or null for a column that is skipped.
  using TKOLVEXTextColumns = std::vector<const TKOLVEXFieldDefinition*>;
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
  // The table stream of the cursor's records (table_stream.h) in Dest: mode 0 the records
  // shown, 1 the same with number, ID and hash, 2 the changed slots of a cache.
  void SaveToStream(std::vector<uint8_t>& Dest, uint8_t Mode, bool SendProgress);
  // Loads a table stream: mode 0 appends, 1 appends keeping numbers, IDs and hashes,
  // 2 applies deletes, changes and inserts (a failing record goes to CacheError). 9985
  // for a stream field the cursor lacks and 11312 for a damaged stream, both before any
  // record is loaded when the header is at fault.
  void LoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode,
                      bool SendProgress, bool SendErrors);

  // The cache cursor of cached updates on a temporary table of the in-memory database,
  // made on first use, given this cursor's index and refilled at every call.
  TKOLVEXCursor* GetCachedUpdatesCursor();
  // Refills the cache cursor with this cursor's records (numbers, IDs and hashes kept).
  void PopulateCachedUpdates();
  // On a cache cursor: its deletes, changes and inserts written into DestCursor, whose
  // cache-error callback decides about failing records. Nothing on any other cursor.
  void ApplyCachedUpdatesToCursor(TKOLVEXCursor* DestCursor, bool SendErrors);
  void SetCacheErrorCallback(void* ClientData, pKOLVEXCacheErrorCallback Callback);
  // Response 0 (raise) unless the callback answers otherwise: 1 abort, 2 retry, 3 skip.
  void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                  const std::exception& E, uint8_t OperationType, bool Retrying,
                  uint8_t& Response);
  // Closes and frees the cache cursor, its database and its session.
  void FreeCachedUpdates();

 private:
  TKOLVEXSessionManager* FCacheSessionManager = nullptr;
  TKOLVEXDatabaseManager* FCacheDatabaseManager = nullptr;
  // In a cache cursor: the table's record number of each slot filled by the cache's
  // load (slot n at [n - 1]); slots past the end hold new records. The write path
  // puts slot numbers into the records it changes, so the origin is kept here.
  std::vector<int32_t> FCacheOriginalNumbers;
  // Likewise the hash each slot's record had in the table when the cache was filled: the
  // changes carry it back so that the table can tell whether its record changed since.
  // The cache's own records hold hashes of their own values, as every table does.
  std::vector<TMD5Digest> FCacheOriginalHashes;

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
  // ===== table maintenance (table_maintenance.cpp, table_maintenance_copy.cpp) ============
 public:
  // Creates the table of the cursor's name in its database: page and block sizes rounded up
  // to a multiple of 8, the definition checked (nothing is written when it fails), 13060
  // when the table exists and OverwriteExisting is false. The full-text parameters are
  // the engine's defaults with NewTextIndexStopWords (when given) and each non-empty set in
  // their place. NewIndexDefinitions holds the 32 slots (0 primary, 1..NewIndexCount, 31
  // full text). The caller's definitions are not changed. LeaveOpen opens the cursor on
  // the new table; otherwise it ends closed.
  void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                   bool NewEncrypted, const std::string& NewPassword,
                   const std::string& NewDescription, int32_t NewIndexPageSize,
                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                   const std::vector<std::string>* NewTextIndexStopWords,
                   const TKOLVEXCharSet& NewTextIndexSpaceChars,
                   const TKOLVEXCharSet& NewTextIndexIncludeChars, bool OverwriteExisting,
                   uint16_t NewFieldCount, const TKOLVEXFieldDefinition* NewFieldDefinitions,
                   uint8_t NewIndexCount, const TKOLVEXIndexDefinition* NewIndexDefinitions,
                   bool LeaveOpen);
  // The closed table's files deleted / renamed in its folder; an encrypted table only with
  // the session holding its password. A rename onto an existing table is refused (13060).
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  // Rewrites the closed table in the order of OptimizeIndexName (the primary index when
  // empty): record numbers from 1 without gaps, free slots and BLOB blocks gone, record
  // IDs and counters kept. The new files are built beside the old ones and swapped in
  // (table_swap.h); the old files stay under the backup extensions unless
  // SuppressBackups. Any failure leaves the old table as it was. Returns the records copied.
  int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                        bool SendProgress);
  // Copies the cursor's table (its visible fields; computed fields become stored ones) to
  // NewTableName in the database NewDatabaseName (empty: this one; "Memory"; else a
  // folder), with its indexes when CopyIndexes and its records when CopyData. Each copied
  // record keeps its ID and gets its hash computed for its new layout.
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                 bool CopyIndexes, bool SendProgress, bool CopyData);
  // The open table emptied: definitions and full-text parameters stay, counters restart.
  void EmptyTable();
  // The open table's index file cut back to its header and definitions.
  void EmptyIndex();
  // The closed table's files renamed to the backup extensions in place.
  void InternalBackupTable();
  // This closed table's files moved to ActualTableName of ActualDatabaseManager (copied
  // when the folder differs, the originals deleted only once every copy is in place).
  void InternalRestoreTable(TKOLVEXCursorDatabase* ActualDatabaseManager,
                            const std::string& ActualTableName);
  // The open table's index file copied to the backup name in TempDatabaseManager's
  // folder, and its restore from there or the backup's removal.
  void InternalBackupIndex(TKOLVEXCursorDatabase* TempDatabaseManager);
  void InternalRestoreIndex(TKOLVEXCursorDatabase* TempDatabaseManager, bool RemoveOnly,
                            bool RemoveBackup);
  // Bytes of the open table's BLOB file in use by values and on the free chain.
  int64_t GetBlobSpaceUsed();

 private:
  // Copies the visible records of Source (from its first, in its order) into this open
  // cursor: Map[i] is the destination field number of Source's logical field i + 1 (0:
  // not copied). Each record keeps its ID and gets the hash of its new layout. Progress
  // goes to Reporter's callback (none when null); LastReported is the last percentage.
  int32_t CopyRecordsFrom(TKOLVEXCursor& Source, const std::vector<uint16_t>& Map,
                          TKOLVEXCursor* Reporter, uint16_t& LastReported);

  // ===== alter table (table_alter.cpp, table_alter_indexes.cpp, table_alter_copy.cpp) =====
 public:
  // Gives the closed table a new structure (the cursor set exclusive, no transaction, the
  // table writable). Fields keep their identity through FieldNum: a new definition with
  // the number of an existing field is that field; an existing number missing from the
  // new ones is dropped. Page and block sizes are rounded up to a multiple of 8;
  // NewLastAutoIncValue -1 keeps the current value; a null stop-word list or an empty
  // character set keeps the current full-text parameter. Only names, descriptions and
  // header values changed: the definitions are rewritten in place. Only indexes or
  // full-text parameters changed: the changed indexes are rebuilt over the records.
  // Otherwise every record is copied into a new table of the new structure, which then
  // takes the old one's place (the old files deleted with SuppressBackups, else kept
  // under the backup names). Records that cannot be carried over go to the data-lost
  // callback; a Continue false ends the alteration with the table as it was.
  void AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                  uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
                  const std::string& NewDescription, int32_t NewIndexPageSize,
                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
                  const std::vector<std::string>* NewTextIndexStopWords,
                  const TKOLVEXCharSet& NewTextIndexSpaceChars,
                  const TKOLVEXCharSet& NewTextIndexIncludeChars, bool SuppressBackups,
                  bool SendProgress, bool SendDataLost, uint16_t NewFieldCount,
                  const TKOLVEXFieldDefinition* NewFieldDefinitions, uint8_t NewIndexCount,
                  const TKOLVEXIndexDefinition* NewIndexDefinitions);

 public:
  // ===== cache read-ahead of scans (cursor_locks.cpp) =========================================
  // A run of the records FScanBitmap holds from the current record on (see the cache cursor).
  int32_t CalcScanReadAheadRecords(int32_t Capacity, uint8_t Direction) override;
  // The record numbers of the keys after the current one on the current index page.
  int32_t UpcomingRecords(int32_t* Numbers, int32_t Capacity, uint8_t Direction) override;
  // The records a physical scan of this cursor reads (filter evaluation), while it runs;
  // not owned.
 private:
  const TKOLVEXSparseBitmap* FScanBitmap = nullptr;
  // --- repair, verify, upgrade ---
 public:
  // ===== table headers (table_headers.cpp) ===================================================
  // The data header of the closed table, read from its data file and given in the 4.00
  // layout (an older format converted), and for an encrypted table the session's password
  // that opens it (10498 when the session has none). A remote cursor asks the server.
  void GetClosedDataHeader(TKOLVEXDataHeader& Header, std::string& Password);
  // Copies of the open table's index and BLOB headers; nothing while closed.
  void GetIndexHeader(TKOLVEXIndexHeader& Header) const;
  void GetBlobHeader(TKOLVEXBlobHeader& Header) const;
  void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                        uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                        int32_t NewLastAutoIncID);

  // ===== upgrade of older table formats (table_upgrade.cpp) ==================================
  // Converts the closed table from format 1.00 .. 3.00 to 4.00 and repairs it; a table of
  // the current or an unknown format is only logged. The three files are converted into
  // new files first and then swapped together, so that a failure leaves the old table.
  void UpgradeTable(bool SendProgress, bool SendLog);
  // An old default, minimum or maximum text in the locale's forms as a text of the ANSI
  // forms (the locale's settings must be installed by the caller).
  static void ConvertOldFieldValueText(const std::string& Text, uint8_t DataType,
                                       std::string& Result);

  // ===== repair and verify (table_repair.cpp) ================================================
  // Checks the closed table and, unless VerifyOnly, mends it; every finding is one log
  // line. True when nothing was found (a forced index rebuild does not count). The run and
  // what it collects (record IDs seen, BLOB blocks claimed) are TKOLVEXTableRepair's.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords = false);
};

}  // namespace kolvex
