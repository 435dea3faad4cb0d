// Bulk load of a statement's own result table: the rows of a result built in one pass
// (ordered rows, the rows of a sub-select, gathered groups) go into record slots one after
// another without a key added for each, their keys gathered aside; afterwards every index
// is built once, bottom up, from its keys in key order (TKOLVEXBTree::BuildIndex).
//
// Between BeginBulkLoad and EndBulkLoad the indexes lack the new records: nothing reads the
// table meanwhile, and the cursor is not moved. The load is one write of the table (its
// lock and its changes held from the first record to the last key).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

bool TKOLVEXCursor::BeginBulkLoad() {
  if (FBulkLoading) return true;
  // What a plain append does besides writing the record and its keys must be nothing:
  // the statement's own result without records, triggers, BLOBs, text words, automatic
  // values or checks of values.
  if (IsRemote() || !FIsOpen || !FExclusive || !FResultSet || !FSuppressTriggers || FCachedUpdates ||
      BlobFieldCount() > 0 || FHasAutoIncFields || FHasValidityChecks || TotalRecordCount() != 0)
    return false;
  const uint8_t textIndexPos = IndexPositionCount - 1;
  if (FTableManager->GetIndexDefinition(textIndexPos).KeyFields[0] != 0) return false;
  CheckNotReadOnly();
  EndEdit();
  FBulkIndexes.clear();
  {
    TCursorIndexScope keep(*this);
    for (uint8_t pos = 0; pos <= FTableManager->IndexCount(); ++pos) {
      SwitchIndexPos(pos);
      if (!FBTree->HasIndex()) continue;
      TBulkIndex& index = FBulkIndexes.emplace_back();
      index.Layout = FBTree->KeyLayout();
      index.KeySize = FBTree->FKeySize;
    }
  }
  BeginWrite(FBulkWrite);
  NoteFirstChange(FBulkWrite);
  FBulkLoading = true;
  return true;
}

void TKOLVEXCursor::AppendBulkRecord(const uint8_t* RecordBuffer) {
  if (!FBulkLoading) RaiseCursorError(KOLVEX_NOCURRREC);
  TKOLVEXRecord* slot = nullptr;
  AllocateRecord(slot);
  const int32_t number = slot->Number();
  uint8_t* data = slot->Data();
  const int32_t physical = PhysicalRecordSize();
  std::memset(data, 0, size_t(slot->Size()));
  std::memcpy(data, RecordBuffer, size_t(std::min<int32_t>(physical, FRecordSize)));
  PutRecordNo(data, 0);
  SetRecordID(data, false);
  PutRecordHash(data, CalcRecordHash(data));
  SetRecordStatus(data, rsLive);
  PutRecordNo(data, number);
  SetRecordID(data, true);
  slot->MarkDirty();
  FTableManager->IncRecordCount();
  for (TBulkIndex& index : FBulkIndexes) {
    const size_t at = index.Keys.size();
    index.Keys.resize(at + index.KeySize);
    kolvex::BuildKey(index.Layout, data, index.Keys.data() + at);
    if (at > 0 && index.Sorted &&
        kolvex::CompareKeys(index.Layout, index.Keys.data() + at - index.KeySize, index.Keys.data() + at,
                    uint32_t(index.KeySize)) > 0)
      index.Sorted = false;
    index.Numbers.push_back(number);
  }
  PutRecord(slot);
}

void TKOLVEXCursor::EndBulkLoad() {
  if (!FBulkLoading) return;
  FBulkLoading = false;
  try {
    TCursorIndexScope keep(*this);
    std::vector<uint32_t> order;
    uint8_t pos = 0;
    for (TBulkIndex& index : FBulkIndexes) {
      while (pos <= FTableManager->IndexCount()) {
        SwitchIndexPos(pos++);
        if (FBTree->HasIndex()) break;
      }
      const size_t size = index.KeySize;
      order.resize(index.Numbers.size());
      std::iota(order.begin(), order.end(), 0u);
      if (!index.Sorted)
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
          return kolvex::CompareKeys(index.Layout, index.Keys.data() + a * size, index.Keys.data() + b * size,
                             uint32_t(size)) < 0;
        });
      if (index.Sorted) order.clear();
      FBTree->BuildIndex(index.Keys, index.Numbers, order);
      // The memory of a large load is not kept.
      std::vector<uint8_t>().swap(index.Keys);
      std::vector<int32_t>().swap(index.Numbers);
    }
    FBulkIndexes.clear();
    FlushBuffers(false, false, true, true, false);
    FBulkWrite.Changing = false;
  } catch (...) {
    FBulkIndexes.clear();
    UndoFailedWrite(FBulkWrite);
    EndWrite(FBulkWrite);
    FBTree->ForgetInsertedKey();
    FBTree->ForgetInsertPath();
    throw;
  }
  EndWrite(FBulkWrite);
  FBTree->ForgetInsertedKey();
  FBTree->ForgetInsertPath();
  RefreshRangeAndFilters();
  SetToBegin();
}

}  // namespace kolvex
