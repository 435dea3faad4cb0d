// The cursor's active index (held by its B-tree), the keys of its records, and the rebuild
// of a primary index whose file had to be made again.
#include <vector>

#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

// What rebuilding the primary index reads and writes of the table.
class TKOLVEXCursor::IndexRebuildLink final : public TKOLVEXIndexRebuildSource {
 public:
  explicit IndexRebuildLink(TKOLVEXCursor& Cursor)
      : FCursor(Cursor), FTable(*Cursor.FTableManager) {}

  int32_t PhysicalRecordsUsed() override { return FTable.PhysicalRecordsUsed(); }
  bool ReadRecordSlot(int32_t RecordNumber, std::vector<uint8_t>& Record) override {
    // Under the table's write lock no other process changes the table: a fetch never
    // reports a change here.
    TKOLVEXRecord* slot = nullptr;
    FTable.GetRecord(nullptr, RecordNumber, false, 0, slot);
    const bool live = slot->Status() != rsDeleted;
    if (live) Record.assign(slot->Data(), slot->Data() + FTable.RecordSize());
    FTable.PutRecord(slot);
    return live;
  }
  void SetTotalRecordCount(int32_t Value) override { FTable.SetRecordCount(Value); }
  void IncRecordCount() override { FTable.IncRecordCount(); }
  void WriteLockTable() override {
    if (Locks()) FTable.WriteLockTable();
  }
  void WriteUnlockTable() override {
    if (Locks()) FTable.WriteUnlockTable();
  }
  void FlushBuffers() override {
    FTable.FlushBuffers(false, true, true, FTable.HasBlobFields(), false);
  }

 private:
  bool Locks() const { return !FCursor.FExclusive && !FCursor.FMarkedReadOnly; }

  TKOLVEXCursor& FCursor;
  TKOLVEXTableManager& FTable;
};

void TKOLVEXCursor::SwitchIndexPos(uint8_t IndexPos) {
  FBTree->SwitchIndexPos(IndexPos);
  if (IndexPos == PhysicalOrderPosition) FFilterSet.FFiltersInEffect = true;
}

void TKOLVEXCursor::UpdateFiltersInEffect() { FFilterSet.UpdateFiltersInEffect(); }

void TKOLVEXCursor::RebuildPrimaryIndex() {
  IndexRebuildLink source(*this);
  FBTree->RebuildPrimaryIndex(source);
}

void TKOLVEXCursor::RecreatePrimaryIndex() {
  IndexRebuildLink source(*this);
  FBTree->RecreatePrimaryIndex(source);
  SynchLastUpdateStamps();
}

}  // namespace kolvex
