// The position upkeep of a cursor that opening, change detection, locks and bookmarks rely
// on: the empty position, the start before the first record, single skips, the range and
// filter bitmap after a change, finding the current record again, and reading it. Index
// order goes through the B-tree's positioning and stepping; physical order walks the filter
// bitmap, which then holds every live record slot.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/data_file.h"
#include "engine/core/error_codes.h"
#include "engine/core/table_manager.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

namespace {

inline constexpr uint8_t NoDirection = 0, Forward = 1, Backward = 2;
// A walk that keeps meeting other processes' changes this often meets a damaged index.
inline constexpr int32_t MaxRestarts = 1000;

}  // namespace

void TKOLVEXCursor::ClearPosition() {
  FBTree->ClearIndexPosition();
  FFilterRecordCount = 0;
  FFilterKeyPos = 0;
}

int32_t TKOLVEXCursor::RecordCount() const {
  if (IsRemote()) return FRecordCount;
  if (!FIsOpen) return 0;
  return FBTree->RecordCount();
}

int32_t TKOLVEXCursor::TotalRecordCount() const {
  if (IsRemote()) return FRecordCount;
  return FTableManager != nullptr ? FTableManager->RecordCount() : 0;
}

// --- moving ---------------------------------------------------------------------------------------

void TKOLVEXCursor::SetToBegin() {
  BeginRead();
  try {
    PositionBeforeFirst();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

void TKOLVEXCursor::PositionBeforeFirst() {
  TKOLVEXBTree& tree = *FBTree;
  if (tree.IsPhysicalOrder()) {
    int32_t first = 0;
    if (RecordCount() == 0 || !FFilterBitmap->NextBitSet(first)) {
      ClearPosition();
    } else {
      tree.FCurRecordNumber = first;
      tree.FSequenceNumber = 0;
      tree.FBOF = tree.FEOF = false;
    }
  } else {
    tree.PositionAtFirstKey();
  }
  if (tree.FBOF && tree.FEOF) {
    RefreshCurrentRecord(NoDirection);
    return;
  }
  // Before the first record, which stays current.
  RefreshCurrentRecord(Forward);
  tree.FBOF = true;
  tree.FEOF = false;
}

void TKOLVEXCursor::SkipRecords(int32_t Count) {
  if (Count == 0) return;
  TKOLVEXBTree& tree = *FBTree;
  if (tree.IsPhysicalOrder()) {
    if (RecordCount() == 0) {
      ClearPosition();
      return;
    }
    int32_t number = tree.FCurRecordNumber;
    for (int32_t step = 0; step < std::abs(Count); ++step) {
      int32_t next = number;
      const bool found = Count > 0 ? FFilterBitmap->NextBitSet(next) : FFilterBitmap->PriorBitSet(next);
      if (!found) {
        tree.FCurRecordNumber = number;
        tree.FEOF = Count > 0;
        tree.FBOF = Count < 0;
        return;
      }
      number = next;
    }
    tree.FCurRecordNumber = number;
    return;
  }
  for (int32_t restarts = 0;; ++restarts) {
    if (restarts > MaxRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
    bool restart = false;
    if (tree.SkipKeys(Count, restart) || !restart) return;
    RepositionByKey();
  }
}

void TKOLVEXCursor::RepositionByKey() {
  if (RecordCount() == 0) {
    ClearPosition();
    return;
  }
  std::vector<uint8_t> key(KeyBufferSize);
  GetKeyValues(FCurrentRecord->Data(), key.data());
  // A cursor before the first or after the last record stays there.
  FBTree->SearchKey(key.data(), true, true);
}

void TKOLVEXCursor::RepositionCurrentRecord() {
  if (!FIsOpen || IsRemote()) return;
  TKOLVEXBTree& tree = *FBTree;
  if (tree.IsPhysicalOrder()) {
    tree.FSequenceNumber = 0;
    int32_t number = std::max(tree.FCurRecordNumber, 1);
    if (RecordCount() == 0) {
      ClearPosition();
    } else if (int32_t next = number - 1; FFilterBitmap->NextBitSet(next)) {
      tree.FCurRecordNumber = next;
    } else if (int32_t prior = number + 1; FFilterBitmap->PriorBitSet(prior)) {
      tree.FCurRecordNumber = prior;
    } else {
      ClearPosition();
    }
  } else if (tree.HasIndex()) {
    RepositionByKey();
  }
  RefreshCurrentRecord(NoDirection);
}

void TKOLVEXCursor::RefreshCurrentRecord(uint8_t Direction) {
  if (!FCurrentRecord) return;
  uint8_t* current = FCurrentRecord->Data();
  const int32_t number = FBTree->PhysicalRecordNumber();
  if (number <= 0 || number > PhysicalRecordsUsed()) {
    std::memset(current, 0, FRecordSize);
    return;
  }
  // A read that finds another process's change has dropped the cache: the second read
  // goes to the file.
  TKOLVEXRecord* record = nullptr;
  if (!GetRecord(number, Direction != NoDirection, true, record, Direction) &&
      !GetRecord(number, false, true, record, Direction)) {
    std::memset(current, 0, FRecordSize);
    return;
  }
  const size_t stored = size_t(PhysicalRecordSize());
  std::memcpy(current, record->Data(), stored);
  if (FRecordSize > stored) std::memset(current + stored, 0, FRecordSize - stored);
  PutRecord(record);
  CalculateFields(current);
}

// --- range and filters ------------------------------------------------------------------------------

void TKOLVEXCursor::RefreshRangeAndFilters() {
  if (!FIsOpen || IsRemote()) return;
  FBTree->RefreshRange();
  if (FFiltersInEffect) RebuildFilterBitmap();
}

void TKOLVEXCursor::RebuildFilterBitmap() {
  TKOLVEXSparseBitmap& bitmap = *FFilterBitmap;
  const int32_t slots = PhysicalRecordsUsed();
  for (int32_t restarts = 0;; ++restarts) {
    if (restarts > MaxRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
    bitmap.ClearBits();
    bitmap.FBitCount = slots;
    if (FBTree->FRangeInEffect && !IsPhysicalNavigation()) {
      bitmap.Assign(*FRangeBitmap);
      bitmap.FBitCount = slots;
      break;
    }
    // Every live slot; a read that meets another process's change starts again.
    bool changed = false;
    for (int32_t number = 1; number <= slots && !changed; ++number) {
      TKOLVEXRecord* record = nullptr;
      if (!GetRecord(number, true, false, record, Forward)) {
        changed = true;
        break;
      }
      if (record->Status() != rsDeleted) bitmap.SetBit(number);
      PutRecord(record);
    }
    if (!changed) break;
  }
  FFilterRecordCount = bitmap.TotalBitsSet();
  FFilterKeys.clear();
  FFilterKeyPos = 0;
}

// --- read-ahead ------------------------------------------------------------------------------------

int32_t TKOLVEXCursor::CalcReadAheadRecords(int32_t Capacity, uint8_t Direction) {
  int32_t result = 0;
  if (FIsOpen && Capacity > 0) {
    const TKOLVEXBTree& tree = *FBTree;
    const int32_t step = Direction == Backward ? -1 : 1;
    if (tree.IsPhysicalOrder()) {
      // Consecutive slots ahead that the filter bitmap holds, bridging gaps no longer than
      // a quarter of the room.
      const int32_t used = PhysicalRecordsUsed();
      int32_t span = 0, gap = 0;
      for (int32_t n = tree.FCurRecordNumber + step; n >= 1 && n <= used && span < Capacity;
           n += step) {
        ++span;
        if (FFilterBitmap->BitSet(n)) {
          result = span;
          gap = 0;
        } else if (++gap > Capacity / 4) {
          break;
        }
      }
    } else if (tree.CurrentKey() != nullptr) {
      result = tree.CountRecordRun(*tree.FCurrentPage, Capacity, tree.FCurKeyCounter,
                                   Direction != Backward);
    }
  }
  result = std::max(result, FReadAheadRecords);
  if (Capacity > 0) result = std::min(result, Capacity);
  ++FTotalReadAheads;
  FTotalSizeReadAheads += result;
  return std::max(result, 1);
}

int32_t TKOLVEXCursor::CalcReadAheadBlocks(int32_t Capacity) {
  return std::max(1, std::min(FReadAheadBlocks, Capacity));
}

}  // namespace kolvex
