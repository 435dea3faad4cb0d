// The visibility rules navigation walks by: the combined filter bitmap of physical order
// and of active filters, the range bitmap, the sorted filter-key list of a small filtered
// set, and the test of one record against range and filters. Filter objects add their own
// bitmaps to these steps; what is here holds for every cursor, with or without them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/bitmap.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/filter/filter_set.h"

namespace kolvex {

namespace {

// Adds slots From..To but those Free names, a run of slots in use at a time: a table
// emptied by a mass delete costs its few records here, not the slots it ever used.
void AddSlotRuns(TKOLVEXSparseBitmap& Bitmap, const TKOLVEXBitmap& Free, int32_t From, int32_t To) {
  int32_t n = std::max(From, 1);
  while (n <= To) {
    // Slot n is not known free (or lies past what Free knows): members run up to the next
    // free slot.
    int32_t free = n - 1;
    const bool more = n <= Free.BitCount() && Free.NextBitSet(free) && free <= To;
    const int32_t end = more ? free - 1 : To;
    if (end >= n) Bitmap.SetRange(n, end);
    if (!more) return;
    // The run of free slots from there: the next member is the first slot after it.
    int32_t used = free;
    n = Free.NextBitClear(used) ? used : Free.BitCount() + 1;
  }
}

}  // namespace

const TKOLVEXBitmap* TKOLVEXCursorFilterSet::KnownFreeSlots() const {
  TKOLVEXTableManager* table = FCursor.TableManager();
  if (table == nullptr || FCursor.IsRemote()) return nullptr;
  const TKOLVEXBitmap& free = table->DataFile().KnownFreeSlots();
  return free.BitCount() > 0 ? &free : nullptr;
}

void TKOLVEXCursorFilterSet::AddSlotsInUse(TKOLVEXSparseBitmap& Bitmap, int32_t From, int32_t To) const {
  if (From > To) return;
  if (const TKOLVEXBitmap* free = KnownFreeSlots())
    AddSlotRuns(Bitmap, *free, From, To);
  else
    Bitmap.SetRange(From, To);
}

void TKOLVEXCursorFilterSet::DropKnownFreeSlots(TKOLVEXSparseBitmap& Bitmap) const {
  const TKOLVEXBitmap* free = KnownFreeSlots();
  if (free == nullptr || Bitmap.FBitCount <= 0) return;
  int32_t any = 0;
  if (!free->NextBitSet(any)) return;
  TKOLVEXSparseBitmap inUse;
  inUse.FBitCount = Bitmap.FBitCount;
  AddSlotRuns(inUse, *free, 1, Bitmap.FBitCount);
  Bitmap.AndBits(inUse);
}

void TKOLVEXCursorFilterSet::UpdateFilters() {
  if (!FFiltersInEffect || !FFilterBitmap) return;
  // Filter objects: each active one rebuilds its own bitmap (filter_set.cpp).
  if (FActiveFilters > 0) {
    EvaluateActiveFilters();
    return;
  }
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  // Without filters of its own a cursor in physical order sees every slot but those known
  // to be free; other deleted ones leave the bitmap as navigation meets them.
  if (!FCursor.RangeApplies()) {
    FFilterBitmap->ClearBits();
    FFilterBitmap->FBitCount = slots;
    AddSlotsInUse(*FFilterBitmap, 1, slots);
  }
}

void TKOLVEXCursorFilterSet::CombineFilterBitmaps() {
  if (!FFiltersInEffect || !FFilterBitmap) return;
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  if (slots == 0) {
    FFilterBitmap->ClearBits();
    FFilterBitmap->FBitCount = 0;
    FFilterRecordCount = 0;
    return;
  }
  // Filter objects: range AND every active filter (filter_set.cpp).
  if (CombineActiveFilters()) return;
  if (FCursor.RangeApplies() && FRangeBitmap) {
    FFilterBitmap->Assign(*FRangeBitmap);
    FFilterBitmap->FBitCount = slots;
    FFilterRecordCount = std::min(FFilterBitmap->TotalBitsSet(), FCursor.TotalRecordCount());
    return;
  }
  // Every slot: slots added since the bitmap was made join it.
  const int32_t had = FFilterBitmap->FBitCount;
  if (had > slots) {
    FFilterBitmap->ClearBits();
    FFilterBitmap->FBitCount = slots;
    AddSlotsInUse(*FFilterBitmap, 1, slots);
  } else if (had < slots) {
    FFilterBitmap->FBitCount = slots;
    AddSlotsInUse(*FFilterBitmap, had + 1, slots);
  }
  FFilterRecordCount = FCursor.TotalRecordCount();
}

void TKOLVEXCursorFilterSet::BuildFilterKeys() {
  FFilterKeys.clear();
  FFilterKeyPos = 0;
  if (!FFiltersInEffect || FCursor.IsPhysicalNavigation() || FCursor.RangeApplies() || !FCursor.FBTree->HasIndex()) return;
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  if (slots == 0 || FFilterRecordCount <= 0) return;
  if (int64_t(FFilterRecordCount) * 100 > int64_t(GetEngineManager()->Settings().FilterIndexThreshhold) * slots)
    return;
  std::vector<std::vector<uint8_t>> keys;
  keys.reserve(size_t(FFilterRecordCount));
  int32_t number = 0;
  while (FFilterBitmap->NextBitSet(number)) {
    TKOLVEXRecord* record = nullptr;
    if (!FCursor.GetRecord(number, false, true, record, 0) && !FCursor.GetRecord(number, false, true, record, 0))
      continue;
    std::vector<uint8_t> key(FCursor.FBTree->FKeySize, 0);
    const bool live = record->Status() == rsLive;
    if (live) FCursor.GetKeyValues(record->Data(), key.data());
    FCursor.PutRecord(record);
    if (live) keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end(), [this](const auto& a, const auto& b) {
    return FCursor.FBTree->CompareKeys(a.data(), b.data(), FCursor.FBTree->FKeySize) < 0;
  });
  FFilterKeys = std::move(keys);
  FFilterKeyIndexPos = FCursor.FBTree->FIndexPos;
}

bool TKOLVEXCursorFilterSet::IsRecordVisible(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (FCursor.PhysicalRecordsUsed() == 0 || RecordNumber <= 0) return false;
  // A deleted slot is never a record to show, in physical order neither.
  if (GetRecordStatus(RecordBuffer) == rsDeleted) {
    if (FRangeBitmap) FRangeBitmap->ClearBit(RecordNumber);
    if (FFilterBitmap && FFiltersInEffect) FFilterBitmap->ClearBit(RecordNumber);
    RemoveRecordFromFilters(RecordNumber);
    return false;
  }
  // Every active filter tests the record again, in physical order too: a record changed
  // so that it fails a filter is not shown there either.
  const bool passes = FActiveFilters == 0 || FiltersAcceptRecord(RecordNumber, RecordBuffer);
  if (FCursor.IsPhysicalNavigation()) return passes;
  if (!FCursor.RangeApplies()) return passes;
  // Every record a walk under a range meets comes here: the key is built on the stack (the
  // build clears it to the key's size first).
  uint8_t key[KeyBufferSize];
  FCursor.GetKeyValues(RecordBuffer, key);
  const bool inRange = FCursor.KeyInRange(key);
  if (FFiltersInEffect && FRangeBitmap) {
    if (inRange)
      FRangeBitmap->SetBit(RecordNumber);
    else
      FRangeBitmap->ClearBit(RecordNumber);
  }
  return inRange && passes;
}

void TKOLVEXCursorFilterSet::DropDeletedSlots(std::span<const int32_t> Numbers) {
  if (Numbers.empty() || FCursor.PhysicalRecordsUsed() == 0) return;
  if (FRangeBitmap) FRangeBitmap->ClearMembers(Numbers);
  if (FFilterBitmap && FFiltersInEffect) FFilterBitmap->ClearMembers(Numbers);
  if (!FFilters.empty())
    for (const int32_t number : Numbers)
      if (number > 0) RemoveRecordFromFilters(number);
}

void TKOLVEXCursorFilterSet::UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (!FFiltersInEffect || RecordNumber <= 0) return;
  const int32_t slots = FCursor.PhysicalRecordsUsed();
  // Filter objects re-test the record (filter_set.cpp).
  if (GetRecordStatus(RecordBuffer) == rsDeleted)
    RemoveRecordFromFilters(RecordNumber);
  else if (FActiveFilters > 0)
    FiltersAcceptRecord(RecordNumber, RecordBuffer);
  if (FRangeBitmap && FCursor.RangeApplies()) {
    if (FRangeBitmap->FBitCount < slots) FRangeBitmap->FBitCount = slots;
    uint8_t key[KeyBufferSize];
    FCursor.GetKeyValues(RecordBuffer, key);
    if (FCursor.KeyInRange(key))
      FRangeBitmap->SetBit(RecordNumber);
    else
      FRangeBitmap->ClearBit(RecordNumber);
  } else if (FFilterBitmap) {
    if (FFilterBitmap->FBitCount < slots) FFilterBitmap->FBitCount = slots;
    if (GetRecordStatus(RecordBuffer) == rsDeleted)
      FFilterBitmap->ClearBit(RecordNumber);
    else
      FFilterBitmap->SetBit(RecordNumber);
  }
}

void TKOLVEXCursorFilterSet::DeleteRecordFromFilters(int32_t RecordNumber) {
  if (RecordNumber <= 0) return;
  RemoveRecordFromFilters(RecordNumber);
  if (FRangeBitmap) FRangeBitmap->ClearBit(RecordNumber);
  if (FFilterBitmap) FFilterBitmap->ClearBit(RecordNumber);
  if (FFilterRecordCount > 0) --FFilterRecordCount;
}

void TKOLVEXCursorFilterSet::MoveFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                                           const uint8_t* OldRecordBuffer) {
  if (FFilterKeys.empty() || !FCursor.FBTree->HasIndex()) return;
  DropFilterKey(OldRecordBuffer);
  if (!FFilterBitmap || !FFilterBitmap->BitSet(RecordNumber)) return;
  std::vector<uint8_t> key(FCursor.FBTree->FKeySize, 0);
  FCursor.GetKeyValues(RecordBuffer, key.data());
  int32_t at = 0;
  if (!FindFilterKey(key.data(), at)) FFilterKeys.insert(FFilterKeys.begin() + at, std::move(key));
}

void TKOLVEXCursorFilterSet::DropFilterKey(const uint8_t* RecordBuffer) {
  if (FFilterKeys.empty() || !FCursor.FBTree->HasIndex()) return;
  std::vector<uint8_t> key(FCursor.FBTree->FKeySize, 0);
  FCursor.GetKeyValues(RecordBuffer, key.data());
  int32_t at = 0;
  if (!FindFilterKey(key.data(), at)) return;
  FFilterKeys.erase(FFilterKeys.begin() + at);
  if (FFilterKeyPos > at) --FFilterKeyPos;
}

void TKOLVEXCursorFilterSet::UpdateFiltersInEffect() {
  FFiltersInEffect = FActiveFilters > 0 || FCursor.IsPhysicalNavigation();
}

bool TKOLVEXCursorFilterSet::FindFilterKey(const uint8_t* Key, int32_t& Position) const {
  const TKOLVEXBTree& tree = *FCursor.FBTree;
  int32_t low = 0, high = int32_t(FFilterKeys.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int c = tree.CompareKeys(FFilterKeys[size_t(middle)].data(), Key, tree.FKeySize);
    if (c == 0) {
      Position = middle;
      return true;
    }
    if (c < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  Position = low;
  return false;
}

}  // namespace kolvex
