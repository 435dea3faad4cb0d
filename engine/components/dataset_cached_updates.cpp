// Cached updates of TKOLVEXDataSet: while caching, the dataset works on the cursor's
// in-memory copy of the table; applying writes the copy's inserts, changes and deletions
// into the table. A table applies them inside a transaction of its own (when the
// database has none), so that a failure leaves the table exactly as it was.
#include <memory>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/record_dataset.h"
#include "engine/components/table.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

// Swaps the cursor under the dataset: while caching, FHandle is the cache and FCachedHandle keeps
// the table's cursor, so ordinary navigation and editing run on the cache unchanged. Applying
// replays the cache into the kept cursor, and cancelling puts that cursor back. Applying ends in
// cancelling whether it succeeds or fails, so caching has to be begun again afterwards. Each swap
// is followed by ForgetFieldPlaces, and filters are set aside because their handles belong to the
// table's cursor.
void TKOLVEXDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  FCachedHandle = FHandle;
  try {
    FHandle = FCachedHandle->BulkData().GetCachedUpdatesCursor();
    ForgetFieldPlaces();
    FCachingUpdates = true;
    SaveAndClearFilters();
    CursorPosChanged();
    First();
  } catch (...) {
    FHandle = FCachedHandle;
    ForgetFieldPlaces();
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    throw;
  }
}

void TKOLVEXDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  // Any failure from here on, even a refused CheckBrowseMode, discards the cached changes before
  // the exception goes on.
  try {
    CheckBrowseMode();
    TKOLVEXCursor* own = FCachedHandle;
    const bool callback = bool(OnCachedUpdateError);
    if (callback) own->BulkData().SetCacheErrorCallback(this, &TKOLVEXDataSet::CacheErrorCallback);
    // False when a transaction is already running; a failed apply then rolls nothing back here and
    // leaves that to whoever started it.
    const bool transaction = StartApplyTransaction();
    try {
      FHandle->BulkData().ApplyCachedUpdatesToCursor(own, false);
    } catch (...) {
      if (callback) own->BulkData().SetCacheErrorCallback(nullptr, nullptr);
      if (transaction) {
        try {
          EndApplyTransaction(false);
        } catch (...) {
          // The apply's own failure is what the caller needs to see.
        }
      }
      throw;
    }
    if (callback) own->BulkData().SetCacheErrorCallback(nullptr, nullptr);
    if (transaction) EndApplyTransaction(true);
  } catch (...) {
    CancelCachedUpdates();
    throw;
  }
  CancelCachedUpdates();
}

// The order matters: a pending edit and the range belong to the cache and go before the swap,
// while RestoreFilters sends the saved range to FHandle and so must follow it.
void TKOLVEXDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  if (State() == db::dsEdit || State() == db::dsInsert) Cancel();
  ResetFiltersAndRange();
  FHandle = FCachedHandle;
  ForgetFieldPlaces();
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  RestoreFilters();
  FHandle->Refresh();
  CursorPosChanged();
  First();
}

void TKOLVEXDataSet::CacheErrorCallback(void* ClientData, TKOLVEXCursor* Cursor,
                                        int32_t RecordNumber, uint8_t* RecordBuffer,
                                        uint8_t* OldRecordBuffer, const std::exception& E,
                                        uint8_t OperationType, bool Retrying,
                                        uint8_t& Response) {
  auto* self = static_cast<TKOLVEXDataSet*>(ClientData);
  TKOLVEXCursor* cache = self->FHandle;
  if (!cache->CacheCallbackRecordObject())
    cache->CacheCallbackRecordObject() = std::make_unique<TKOLVEXRecord>();
  auto* record = static_cast<TKOLVEXRecord*>(cache->CacheCallbackRecordObject().get());
  // On a retry the record stays attached with the handler's corrections. An insert refused for key
  // 1020 can be changed to 2020 and answered with uaRetry, which returns 2.
  if (!Retrying) {
    if (record->IsEditing()) record->EndEdit();
    if (Cursor->BlobFieldCount() > 0) Cursor->Blobs().CreateBlobCopies(RecordBuffer, false);
    record->Attach(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, false);
    record->BeginEdit();
  }
  const db::TUpdateKind kind =
      OperationType == 0 ? db::ukInsert : OperationType == 2 ? db::ukDelete : db::ukModify;
  // A handler that leaves the action alone makes the apply fail.
  db::TUpdateAction action = db::uaFail;
  self->OnCachedUpdateError(*self, *record, E, kind, action);
  switch (action) {
    case db::uaFail: Response = 0; break;
    case db::uaAbort: Response = 1; break;
    case db::uaRetry: Response = 2; break;
    default: Response = 3; break;
  }
}

// ---- the table's transaction around applying

bool TKOLVEXTable::StartApplyTransaction() {
  if (FDatabase == nullptr || FDatabase->InTransaction()) return false;
  db::TStringList tables;
  tables.Add(GetTableName());
  FDatabase->StartTransaction(&tables);
  return true;
}

// Call only after StartApplyTransaction returned true, since FDatabase is used without a null
// check.
void TKOLVEXTable::EndApplyTransaction(bool Commit) {
  if (Commit) FDatabase->Commit(true);
  else FDatabase->Rollback();
}

}  // namespace kolvex::comp
