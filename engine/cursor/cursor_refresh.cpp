// How a cursor notices that its table changed (its own copies of the table's update stamps
// against the table manager's) and what it rebuilds then. Also the cursor state a
// database server appends to its replies.
#include <algorithm>
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {

namespace {

// A server of this version or older numbers expression token types the old way.
inline constexpr int64_t OldTokenTypesVersion = 40500;
// A computed field's packed expression in a reply is at most this large; no statement's
// expression comes near it, and a damaged size must not make the client allocate gigabytes.
inline constexpr int32_t MaxPackedFieldExpression = 16 << 20;

}  // namespace

// --- update stamps -------------------------------------------------------------------------------

void TKOLVEXCursor::SynchLastUpdateStamps() {
  ++FChangesTakenIn;
  FLastDataUpdateStamp = FTableManager->LastDataUpdateStamp();
  FLastIndexUpdateStamp = FTableManager->LastIndexUpdateStamp();
  FLastBlobUpdateStamp = FTableManager->LastBlobUpdateStamp();
  FLastReloadCount = FTableManager->ReloadCount();
}

bool TKOLVEXCursor::PerformChangeDetection() const {
  if (FExclusive || FMarkedReadOnly || FTableManager == nullptr) return false;
  return FLastReloadCount != FTableManager->ReloadCount() ||
         FLastDataUpdateStamp != FTableManager->LastDataUpdateStamp() ||
         FLastIndexUpdateStamp != FTableManager->LastIndexUpdateStamp() ||
         FLastBlobUpdateStamp != FTableManager->LastBlobUpdateStamp();
}

void TKOLVEXCursor::RefreshAfterChange() {
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionAfterChange();
}

void TKOLVEXCursor::CheckForChanges() {
  if (!FNoCursorChangeDetection && PerformChangeDetection()) RefreshAfterChange();
}

bool TKOLVEXCursor::TableWrittenSinceLastLook() const {
  if (FExclusive || FMarkedReadOnly || FTableManager == nullptr) return false;
  const TKOLVEXTableLockManager* locks = FTableManager->FTableManagerLocks;
  // A lock of the table that this process holds shows it the others' work already (none
  // can write the table meanwhile), and no look is taken under it.
  if (locks == nullptr || FTableManager->FTableLock || !locks->FLockStates.Empty()) return false;
  uint64_t table = 0, database = 0;
  // Counters that cannot be trusted (a process of the folder works without them, or this
  // one does) tell nothing, and every read takes its look: another process's change to
  // pages this process holds cached would otherwise go unseen until a read missed the
  // cache. The in-memory database has no other process.
  if (!locks->FLockManager->ChangeCounts(locks->FTableID, table, database))
    return !locks->FLockManager->FDatabaseManager->InMemory();
  return !FTableManager->FChangesSeen || table != FTableManager->FSeenTableChanges ||
         database != FTableManager->FSeenDatabaseChanges;
}

void TKOLVEXCursor::BeginRead() {
  // Without strict detection a read that finds its pages cached takes no lock; another
  // process's commit would be noticed only at a miss somewhere in the middle of a move,
  // after the move had counted and placed itself on the table as it was. A commit since
  // the last look is taken in before the move starts instead, under the read lock, as
  // strict detection does for every read (though without asking callback filters again:
  // while the look cannot be taken, inside a transaction or under the table lock, every
  // read would).
  if (FDatabaseManager->StrictChangeDetection())
    ReadLockTable();
  else if (TableWrittenSinceLastLook())
    RefreshAfterLock(FTableManager->ReadLockTable());
  else
    CheckForChanges();
}

void TKOLVEXCursor::ForceRefresh() {
  if (IsRemote()) {
    Refresh();
    return;
  }
  // Re-reading the current record may miss the cache, and a miss takes the table's read
  // lock; one the caller did not hold is given back, or every writer of the table, this
  // process's own commit among them, would wait for it.
  const bool readLocked = ReadLockHeld();
  try {
    RefreshAfterChange();
  } catch (...) {
    if (!readLocked) ReadUnlockTable();
    throw;
  }
  if (!readLocked) ReadUnlockTable();
}

void TKOLVEXCursor::Refresh() {
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_REFRESH, [this] { FRemote.PackPosition(); }, [this] { UnpackCursorInfo(); });
    return;
  }
  ReadLockTable();
  ReadUnlockTable();
}

// --- cursor state in a server's replies ------------------------------------------------------------

void TKOLVEXCursor::UnpackCursorInfo() { UnpackCursorInfo(FDatabaseManager->RemoteExchange()); }

void TKOLVEXCursor::UnpackCursorInfo(TKOLVEXReplyReader& Reader) {
  // A block comes with every record a scan reads: the bookmark is read into a scratch
  // buffer left uninitialised and only its bytes are copied, so that a reply that stops
  // short leaves the cursor as it was.
  TKOLVEXCursorCounts info;
  uint8_t bookmark[KeyBufferSize];
  ReadCursorInfo(Reader, info, bookmark);
  FBTree->FSequenceNumber = info.RecordNumber;
  FBTree->FCurRecordNumber = info.PhysicalRecordNumber;
  FRecordCount = info.RecordCount;
  // The table's counts and stamps: the table manager of a remote session has no files,
  // its data header is what the server last said.
  if (FTableManager != nullptr) FTableManager->AssignVariableTableInfo(info);
  std::memcpy(FBookmarkBuffer.data(), bookmark, size_t(info.BookmarkSize));
  // Only the cursor's bookmark size of bytes is ever read; a shorter bookmark (none at
  // either end, another index) leaves the rest zero.
  if (info.BookmarkSize != BookmarkSize())
    std::fill(FBookmarkBuffer.begin() + info.BookmarkSize, FBookmarkBuffer.end(), uint8_t(0));
  FBTree->FBOF = info.BOF;
  FBTree->FEOF = info.EOF_;
}

void TKOLVEXCursor::UnpackResultSetInfo() {
  FRemoteID = FRemote.UnpackInt32();
  FTableName = FRemote.UnpackString();
  FExclusive = FRemote.UnpackBool();
  FTemporary = FRemote.UnpackBool();
  FResultSet = FRemote.UnpackBool();
  FSourceTable = FRemote.UnpackBool();
}

void TKOLVEXCursor::UnpackResultSetFields() {
  const uint16_t count = FRemote.UnpackWord();
  std::vector<TKOLVEXFieldDefinition> fields(count);
  std::vector<TKOLVEXExprToken*> trees;
  try {
    std::vector<uint8_t> packed(FieldDefinitionSize);
    for (TKOLVEXFieldDefinition& field : fields) {
      std::fill(packed.begin(), packed.end(), uint8_t(0));
      FRemote.UnpackValue(packed.data(), int32_t(packed.size()));
      ReadFieldDefinition(packed.data(), field, true);
      field.ExpressionTokens = nullptr;
      if (!field.ExpressionField) continue;
      const int32_t size = FRemote.UnpackInt32();
      if (size < 0 || size > MaxPackedFieldExpression) RaiseCursorError(KOLVEX_REMOTEINVREQUEST);
      std::vector<uint8_t> expression(static_cast<size_t>(size));
      FRemote.UnpackValue(expression.data(), int32_t(expression.size()));
      TKOLVEXExprToken* tree = nullptr;
      ExpressionUnpack(expression.data(), int32_t(expression.size()), tree);
      trees.push_back(tree);
      if (RemoteEngineVersion() <= OldTokenTypesVersion) ExpressionFromOldTokenTypes(tree);
      // Computed for every record read: checked once here, as a filter's text is.
      FFilterSet.VerifyTreeFromOutside(tree, KOLVEX_REMOTEINVREQUEST, "computed field expression");
      field.ExpressionTokens = tree;
    }
    SetFieldMapping(count, fields.data());
  } catch (...) {
    for (TKOLVEXExprToken*& tree : trees) ExpressionFree(tree);
    throw;
  }
  for (TKOLVEXExprToken*& tree : FOwnedExpressionTrees) ExpressionFree(tree);
  FOwnedExpressionTrees = std::move(trees);
}

void TKOLVEXCursor::UnpackResultSetCursorInfo() {
  UnpackCursorInfo();
  SwitchIndexPos(FRemote.UnpackByte());
}

}  // namespace kolvex
