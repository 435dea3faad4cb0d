// The locks a cursor takes: record, table and semaphore locks held for the caller, and
// the table read and write locks that bracket every read and every change. The locks
// themselves are the table manager's, shared by every cursor of the database on the
// table. A lock that shows the table changed makes the cursor take the new stamps and
// rebuild its range, filters and position before the caller goes on.
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

void TKOLVEXCursor::RefreshAfterLock(bool Changed) {
  if (Changed || (!FNoCursorChangeDetection && PerformChangeDetection())) RefreshAfterChange();
}

void TKOLVEXCursor::LockRecord(int32_t RecordToLock) {
  if (SkipsLocking()) return;
  if (IsRemote()) {
    // The server locked the record while reading it; the table manager only notes it.
    FTableManager->LockRecord(RecordToLock);
    return;
  }
  if (RecordToLock == 0 && FCurrentRecord) RecordToLock = GetRecordNo(FCurrentRecord->Data());
  // Taking the record's lock takes the table read lock on the way; a read lock the caller
  // did not hold before is given back, or every writer of the table would wait for it.
  const bool readLocked = ReadLockHeld();
  try {
    RefreshAfterLock(FTableManager->LockRecord(RecordToLock));
  } catch (...) {
    if (!readLocked) ReadUnlockTable();
    throw;
  }
  if (!readLocked) ReadUnlockTable();
}

void TKOLVEXCursor::UnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall) {
  if (SkipsLocking()) return;
  if (IsRemote() && !NoRemoteCall)
    FRemote.RemoteCall(REQUEST_UNLOCKRECORD, [&] {
      FRemote.PackPosition();
      FRemote.PackInt32(RecordToUnlock);
    }, nullptr);
  FTableManager->UnlockRecord(RecordToUnlock);
}

void TKOLVEXCursor::LockTable() {
  if (SkipsLocking()) return;
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_LOCKTABLE, [this] { FRemote.PackPosition(); }, [this] { UnpackCursorInfo(); });
    FTableManager->LockTable();
    return;
  }
  RefreshAfterLock(FTableManager->LockTable());
}

void TKOLVEXCursor::UnlockTable() {
  if (SkipsLocking()) return;
  if (IsRemote()) FRemote.RemoteCall(REQUEST_UNLOCKTABLE, nullptr, nullptr);
  FTableManager->UnlockTable();
}

bool TKOLVEXCursor::LockSemaphore(int32_t SemaphoreToLock) {
  if (IsRemote()) {
    bool result = false;
    FRemote.RemoteCall(REQUEST_LOCKSEMAPHORE, [&] { FRemote.PackInt32(SemaphoreToLock); },
                       [&] { result = FRemote.UnpackBool(); });
    return result;
  }
  return FTableManager->LockSemaphore(SemaphoreToLock);
}

bool TKOLVEXCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (IsRemote()) {
    bool result = false;
    FRemote.RemoteCall(REQUEST_UNLOCKSEMAPHORE, [&] { FRemote.PackInt32(SemaphoreToUnlock); },
                       [&] { result = FRemote.UnpackBool(); });
    return result;
  }
  return FTableManager->UnlockSemaphore(SemaphoreToUnlock);
}

bool TKOLVEXCursor::RecordIsLocked() const {
  if (FTableManager == nullptr) return false;
  if (IsRemote()) return FTableManager->RecordIsLocked(FBTree->FCurRecordNumber);
  return FCurrentRecord && FTableManager->RecordIsLocked(GetRecordNo(FCurrentRecord->Data()));
}

bool TKOLVEXCursor::TableIsLocked() const {
  return FTableManager != nullptr && FTableManager->TableIsLocked();
}

void TKOLVEXCursor::ReadLockTable() {
  if (SkipsLocking()) return;
  const bool changed = FTableManager->ReadLockTable();
  // A callback filter answers from data the engine cannot watch: every read asks again.
  RefreshAfterLock(changed || FFilterSet.HasActiveCallbackFilter());
}

void TKOLVEXCursor::ReadUnlockTable() {
  if (SkipsLocking() || FTableManager == nullptr) return;
  FTableManager->ReadUnlockTable();
}

void TKOLVEXCursor::WriteLockTable() {
  if (SkipsLocking()) return;
  RefreshAfterLock(FTableManager->WriteLockTable());
}

void TKOLVEXCursor::WriteUnlockTable() {
  if (SkipsLocking() || FTableManager == nullptr) return;
  FTableManager->WriteUnlockTable();
}

bool TKOLVEXCursor::ReadLockHeld() const {
  const TKOLVEXTableLockManager* locks =
      FTableManager != nullptr ? FTableManager->FTableManagerLocks : nullptr;
  return locks != nullptr && locks->FLockStates.Contains(lsReadLocked);
}

int32_t TKOLVEXCursor::CalcScanReadAheadRecords(int32_t Capacity, uint8_t Direction) {
  const int32_t start = FBTree->FCurRecordNumber;
  if (FScanBitmap == nullptr || Capacity <= 1 || start <= 0) return 0;
  // The run ends at a gap wider than a quarter of the room: reading past that many unwanted
  // records costs more than a read of its own.
  const bool forward = Direction != 2;
  const int32_t maxGap = Capacity / 4;
  int32_t last = start;
  for (int32_t value = start;;) {
    if (!(forward ? FScanBitmap->NextBitSet(value) : FScanBitmap->PriorBitSet(value))) break;
    const int64_t gap = forward ? int64_t(value) - last - 1 : int64_t(last) - value - 1;
    const int64_t span = forward ? int64_t(value) - start + 1 : int64_t(start) - value + 1;
    if (gap > maxGap || span > Capacity) break;
    last = value;
  }
  return forward ? last - start + 1 : start - last + 1;
}

int32_t TKOLVEXCursor::UpcomingRecords(int32_t* Numbers, int32_t Capacity, uint8_t Direction) {
  if (IsRemote() || IsPhysicalNavigation() || (Direction != 1 && Direction != 2)) return 0;
  const TKOLVEXPage* page = FBTree->FCurrentPage.get();
  if (page == nullptr) return 0;
  const int32_t keys = page->NumberOfKeys();
  const int32_t current = FBTree->FCurKeyCounter;
  if (current < 1 || current > keys) return 0;
  const int32_t step = Direction == 1 ? 1 : -1;
  int32_t count = 0;
  for (int32_t k = current + step; k >= 1 && k <= keys && count < Capacity; k += step)
    Numbers[count++] = page->GetRecordNumber(k);
  return count;
}

bool TKOLVEXCursor::ReadLockAndDetectChanges() {
  if (SkipsLocking() || FTableManager == nullptr) return false;
  return FTableManager->ReadLockTable();
}

}  // namespace kolvex
