// TKOLVEXCursorState: the data of a cursor (TKOLVEXCursor, cursor.h), kept apart from the
// operations so that cursor.h shows the contract. Only the cursor reaches it, and through
// the cursor its named collaborators (its filter set and filters, a structure change, a
// repair run, the tests' window); everything here is protected.
//
// The position in index order, the active index and the range live in the B-tree
// (FBTree); the filters and their bitmaps in the cursor's filter set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/remote/remote_table_info.h"
#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/core/text/char_set.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/btree/btree.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/cursor_types.h"
#include "engine/cursor/stored_values.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXTableManager;
class TKOLVEXSessionManager;
class TKOLVEXDatabaseManager;
class TKOLVEXRecord;
class TKOLVEXBlobBuffer;
class TKOLVEXExprToken;

class TKOLVEXCursorState {
 protected:
  // The database the cursor works on (borrowed), or the link to an engine database the
  // cursor was made on (owned).
  explicit TKOLVEXCursorState(TKOLVEXCursorDatabase* Database);
  explicit TKOLVEXCursorState(std::unique_ptr<TKOLVEXCursorDatabase> OwnedDatabase);
  ~TKOLVEXCursorState();
  TKOLVEXCursorState(const TKOLVEXCursorState&) = delete;
  TKOLVEXCursorState& operator=(const TKOLVEXCursorState&) = delete;

  // What a record write undoes when it fails and releases when it ends: the transaction
  // and write lock it took, whether the cache holds its unwritten changes, and the open
  // BLOBs it wrote with their block and signature before the write.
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
    // The run of records a walk read past the cache, as the write found it once it held
    // the table (see NoteRunBeforeWrite).
    bool RunCurrent = false;
    uint64_t RunsWritten = 0, Generation = 0, WatchedChanges = 0;
    int32_t Slots = 0;
    int32_t RunAlso = 0;  // a second slot the write may change (see NoteRunBeforeWrite)
  };

  // --- the table, its open and the cursor's flags ---------------------------------------------
  TKOLVEXCursorDatabase* FDatabaseManager;  // the database it works on; never changes
  // The link to an engine database manager the cursor was made on, owned.
  std::unique_ptr<TKOLVEXCursorDatabase> FOwnedDatabase;
  bool FDatabaseFreed = false;  // DatabaseFreed was called: the database is gone
  TKOLVEXTableManager* FTableManager = nullptr;  // a use of the open table; null while closed
  int32_t FRemoteID = 0;
  std::string FTableName;
  std::string FErrorTableName;
  int32_t FLastDataUpdateStamp = 0, FLastIndexUpdateStamp = 0, FLastBlobUpdateStamp = 0;
  uint64_t FLastReloadCount = 0;  // the table manager's ReloadCount beside the stamps
  bool FIsOpen = false;
  bool FOpenRemote = false;  // IsRemote as it stood when the cursor opened
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FDeferRecordHashes = false;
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
  // Between BeginBulkLoad and EndBulkLoad: the records go in without keys, and the write
  // the load is (its lock, its changes) stays open until the indexes are built.
  bool FBulkLoading = false;
  // See SetAppendsUnplaced: set, and whether an append since left the cursor unplaced (on
  // which index).
  bool FAppendsUnplaced = false;
  bool FUnplacedAppend = false;
  bool FUnplacedFilters = false;  // and whether filters were in effect then
  uint8_t FUnplacedIndexPos = 0;
  TWriteState FBulkWrite;
  // The keys each index will take, gathered as the records go in.
  struct TBulkIndex {
    TKOLVEXKeyLayout Layout;
    size_t KeySize = 0;
    std::vector<uint8_t> Keys;
    std::vector<int32_t> Numbers;
    // Where each run of keys in key order after the first one starts: none when all the
    // keys came in key order (a result appended a sorted batch at a time has a few).
    std::vector<uint32_t> RunStarts;
    uint8_t Pos = 0;
    // Where BuildKey puts the record ID of a non-unique index (after the fields that fit),
    // and the segments of the record's ID or hash among the fields (segment, offset): what
    // a key built by the caller before the row had them lacks.
    size_t RecordIDAt = 0;
    std::vector<std::pair<size_t, size_t>> SystemSegments;
  };
  std::vector<TBulkIndex> FBulkIndexes;
  // The fields whose stored values each loaded row has checked (not the record's ID and
  // hash, nor computed ones), found once for the load: the table's definitions stay as
  // they are while it lasts.
  std::vector<TStoredValueCheck> FBulkChecked;
  // Where the fields of the loaded records end when they lie back to back from the header
  // on and none is left out of the hash, else 0: the hash of a record whose bytes after
  // that (the record's rounding) are zero is then that of its bytes as they stand.
  int32_t FBulkHashFieldsEnd = 0;
  // The load leaves the rows' hashes to their readers (FDeferRecordHashes, no index on
  // the hash).
  bool FBulkDeferHashes = false;
  // The rows appended in bulk wait here a batch at a time, as the images their slots will
  // take (FBulkRowSize bytes each), so that the hashes still to work out are worked out
  // side by side (MD5Buffers); FBulkHashWanted marks those, FBulkHashes holds each row's.
  size_t FBulkRowSize = 0;
  std::vector<uint8_t> FBulkRows;
  std::vector<TMD5Digest> FBulkHashes;
  std::vector<uint8_t> FBulkHashWanted;
  // Keys of index position 0 that the caller built (AppendBulkRecord with a key) for the
  // rows waiting, that index's KeySize bytes apart, and whether each row has one.
  std::vector<uint8_t> FBulkGivenKeys;
  std::vector<uint8_t> FBulkKeyGiven;
  // Slots of a load that go to the end of the data file past the cache (see
  // TKOLVEXDataFile::AppendSlotsPastCache): their bytes wait here, RecordLength apart, and
  // go out together; else each row takes a slot through the cache.
  bool FBulkPastCache = false;
  std::vector<uint8_t> FBulkSlots;
  int32_t FBulkSlotCount = 0;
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
  bool FNoCursorChangeDetection = false;

  // --- navigation and record writes -------------------------------------------------------------
  // The current record vanished in a change by another and the cursor now stands on the
  // record after its place: the next step forward stays there. A cursor after the last
  // record may stand so with EOF still set, the step forward clearing it.
  bool FRepositionedAhead = false;
  // Where the cursor stands for the reads that follow, kept across the changes it is moved
  // by rather than taken again from wherever a change left it: before the first record; on
  // (or at the place of, when gone) the record kept; just before the record kept; after
  // the last record, having read the record kept last (none: nothing read).
  enum class TPlace : uint8_t { BeforeFirst, On, Before, End };
  TPlace FPlace = TPlace::BeforeFirst;
  std::vector<uint8_t> FPlaceRecord;
  bool FPlaceHasRecord = false;
  // What the last placing after a change left; a cursor still standing so has not moved
  // since, and its place stays the one kept.
  struct TPlaceLeft {
    bool Valid = false, AtBOF = false, AtEOF = false, Ahead = false;
    uint8_t IndexPos = 0;
    int32_t Number = 0, ID = 0;
  } FPlaceLeft;
  // The last move the caller made found nothing visible going forward: a cursor with both
  // flags set stands after the end, not before the beginning.
  bool FClearedGoingForward = false;
  // The times the cursor took the table's update stamps (its own writes, others' changes
  // taken in), counted.
  uint64_t FChangesTakenIn = 0;
  // The record this cursor appended last, when the append left it the last key of the
  // active index with the cursor past it: where it stood and what the data and index
  // files' caches held then (see StandsByOwnAppendAtEnd).
  struct TOwnAppendAtEnd {
    bool Valid = false;
    const void* Data = nullptr;
    uint64_t DataGeneration = 0, IndexGeneration = 0, ChangesTakenIn = 0;
    int32_t Number = 0, ID = 0;
    int32_t Leaf = 0, KeyCounter = 0, Sequence = 0;
    uint8_t IndexPos = 0;
  } FOwnAppend;

  // --- cache read-ahead of scans -----------------------------------------------------------------
  // The records a physical scan of this cursor reads (filter evaluation), while it runs;
  // not owned.
  const TKOLVEXSparseBitmap* FScanBitmap = nullptr;
};

}  // namespace kolvex
