// TKOLVEXFilterCursor: the cursor as its filter set and filters see it. The filter code
// works on a cursor's table, active index and records through this class and never names
// the cursor itself (cursor.h), which derives from it: the arrow runs from the cursor to
// its filters only.
//
// What the visibility of a record and the scans ask on every record (the table's figures
// and fields, the active index's keys and range) are plain members here over the cursor's
// data (cursor_state.h), never virtual calls. What needs the cursor's own machinery
// (record slots and locks, remote requests, full-text words, BLOBs, the position) is
// virtual and answered by the cursor; those calls come once per filter operation or per
// run of records, not per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/cursor/btree/btree.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/cursor_state.h"
#include "engine/expr/expr_sql.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXCursorFilterSet;
class TKOLVEXCursorRemote;
class TKOLVEXCursorFullText;
class TKOLVEXCursorBlobs;
class TKOLVEXRecord;
class TKOLVEXTableManager;

class TKOLVEXFilterCursor : public TKOLVEXExprObject, protected TKOLVEXCursorState {
  // The filter set and its filters read the cursor's data (the B-tree, the table's fields,
  // the locale) directly.
  friend class TKOLVEXCursorFilterSet;
  friend class TKOLVEXFilter;

 public:
  // --- the table (filter_cursor.cpp) ------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // Asked for every record: while open, the answer taken at the open (a session changes
  // between local and remote only while nothing of it is open).
  bool IsRemote() const { return FIsOpen ? FOpenRemote : FDatabaseManager->IsRemote(); }
  int64_t RemoteEngineVersion() const { return FDatabaseManager->RemoteEngineVersion(); }
  TKOLVEXCursorDatabase* DatabaseManager() const { return FDatabaseManager; }
  TKOLVEXTableManager* TableManager() const { return FTableManager; }
  bool IsOpen() const { return FIsOpen; }
  // The locale the open cursor compares and cases text by (0 while closed).
  int32_t OpenLocaleID() const { return FLocaleID; }
  // The table's own (physical) fields, field n at [n - 1]; taken at open.
  const std::vector<TKOLVEXFieldDefinition>& TableFields() const { return FTableFields; }
  // Table figures from the table manager (0 while closed); the live records of a remote
  // cursor are those its server last reported.
  int32_t PhysicalRecordSize() const;
  int32_t PhysicalRecordsUsed() const;
  int32_t TotalRecordCount() const;
  // Physical definitions (the table manager's): by number while altering the structure
  // of a local table, else by position; the system field numbers give the system
  // definitions. 9985 when unknown.
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinition(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByPos(int32_t FieldIndex);
  TKOLVEXFieldDefinition* GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);

  // --- the active index -------------------------------------------------------------------
  // The B-tree of the table's indexes the cursor drives: the engine's own collaborators
  // (filters, streams, repair) work on the active index through it.
  TKOLVEXBTree& BTree() const { return *FBTree; }
  uint8_t IndexPos() const { return FBTree->FIndexPos; }
  bool IsPhysicalNavigation() const { return FBTree->IsPhysicalOrder(); }
  // The key of a record for the active index (FKeySize bytes).
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
    BuildKey(FBTree->KeyLayout(), RecordBuffer, KeyBuffer);
  }

  // --- what the cursor answers ----------------------------------------------------------
  // The cursor itself, as a callback filter receives it.
  virtual TKOLVEXCursor* AsCursor() = 0;
  virtual TKOLVEXCursorFilterSet& FilterSet() = 0;
  virtual TKOLVEXCursorRemote& Remote() = 0;
  virtual TKOLVEXCursorFullText& FullText() = 0;
  virtual TKOLVEXCursorBlobs& Blobs() = 0;
  virtual std::string ProperTableName() const = 0;
  virtual std::string ProperDatabaseName() const = 0;
  [[noreturn]] virtual void RaiseCursorError(uint16_t Code, const std::string& FieldName = "",
                                             const std::string& IndexName = "",
                                             const std::string& Message = "") const = 0;
  virtual const TKOLVEXIndexDefinition& GetIndexDefinition(int32_t CurIndexPos) const = 0;
  // Makes a position active and loads its key description; physical order puts filters in
  // effect.
  virtual void SwitchIndexPos(uint8_t IndexPos) = 0;
  virtual int32_t LastAutoIncID() = 0;
  // A local read: BeginRead before it, ReadUnlockTable after it; the block cache's probe
  // on a miss takes the read lock and answers whether another process changed the table.
  virtual void BeginRead() = 0;
  virtual void ReadUnlockTable() = 0;
  virtual bool ReadLockAndDetectChanges() = 0;
  // A record slot of the table, held until PutRecord (see the cursor).
  virtual bool GetRecord(int32_t RecordNum, bool ReadAhead, bool SetOriginal,
                         TKOLVEXRecord*& Record, uint8_t Direction) = 0;
  virtual void PutRecord(TKOLVEXRecord* Record) = 0;
  // The whole stored value of a BLOB field of a record, decompressed; empty when none.
  virtual void ReadStoredBlob(const TKOLVEXFieldDefinition& Field, const uint8_t* RecordData,
                              std::vector<uint8_t>& Content) = 0;
  // The cursor state a server appends to its replies, from the session's reply.
  virtual void UnpackCursorInfo() = 0;
  // Finds the current record again after a change and moves off it when it is hidden.
  virtual void RepositionCurrentRecord() = 0;

 protected:
  using TKOLVEXCursorState::TKOLVEXCursorState;
  ~TKOLVEXFilterCursor() override = default;

  // The range of the active index limits the walk (never in physical order), and a key
  // of the active index lies inside it.
  bool RangeApplies() const { return FBTree->FRangeInEffect && !IsPhysicalNavigation(); }
  bool KeyInRange(const uint8_t* Key) const {
    return FBTree->CompareKeys(Key, FBTree->FBeginBuffer.data(), FBTree->FKeySize) >= 0 &&
           FBTree->CompareKeys(Key, FBTree->FEndBuffer.data(), FBTree->FKeySize) <= 0;
  }
};

// A local read of a cursor: BeginRead now, ReadUnlockTable when the scope ends (also on
// failure). A remote cursor reads nothing locally, so the guard does nothing for it.
// Cursor is the cursor as the caller sees it: the cursor's own reads call it directly,
// the filters' reads through TKOLVEXFilterCursor.
template <class Cursor>
class TCursorReadScope {
 public:
  explicit TCursorReadScope(Cursor& ReadCursor, bool Active = true)
      : FCursor(ReadCursor), FActive(Active && !ReadCursor.IsRemote()) {
    if (FActive) {
      try {
        FCursor.BeginRead();
      } catch (...) {
        // BeginRead may have taken the read lock before its refresh failed.
        Release();
        throw;
      }
    }
  }
  ~TCursorReadScope() { Release(); }
  TCursorReadScope(const TCursorReadScope&) = delete;
  TCursorReadScope& operator=(const TCursorReadScope&) = delete;

 private:
  void Release() noexcept {
    if (!FActive) return;
    FActive = false;
    try {
      FCursor.ReadUnlockTable();
    } catch (...) {
      // A read lock that cannot be released is released with the table; the read's own
      // outcome is what the caller needs.
    }
  }

  Cursor& FCursor;
  bool FActive;
};

}  // namespace kolvex
