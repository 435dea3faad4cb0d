// Adding a primary or secondary index to a table that already holds records (building its
// keys record by record, with progress reports and the data-lost decisions of a unique
// index), and deleting indexes with their pages: the cursor's structure at work.
//
// An index build never leaves the table half changed. The index file is copied aside
// before the definition is installed; the keys go into the new index one record at a
// time, and records that cannot take a key because they repeat a key of a unique index are
// only noted. Only when every record was walked and the build goes on are those records
// removed (from the other indexes, with their BLOBs and words), after copies of the data
// and BLOB files were taken, and the copies dropped. A build that fails for any reason,
// or that the data-lost callback abandons, puts the copies back: the data, index and BLOB
// files are as they were.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/table/saved_table_files.h"
#include "engine/cursor/table/table_alter.h"

namespace kolvex {

namespace {

// From this server version on the data-lost flag travels with an index build.
inline constexpr int64_t DataLostFlagVersion = 42500;

}  // namespace

// --- adding an index -----------------------------------------------------------------------------------------

void TKOLVEXTableStructure::CalcNewKeySize(TKOLVEXIndexDefinition& Definition, bool Primary) {
  int32_t size = 0;
  uint8_t count = 0;
  for (uint16_t number : Definition.KeyFields) {
    if (number == 0 || count == MaxKeyFieldCount) break;
    size += GetFieldKeySize(*FCursor.GetPhysicalFieldDefinition(number)) + 1;
    ++count;
  }
  const int32_t pageRoom = (FCursor.IndexPageSize() - int32_t(IndexPageHeaderSize)) / 3;
  if (size == 0 || size > int32_t(MaxKeyFieldsSize) || size > pageRoom)
    FCursor.RaiseCursorError(KOLVEX_INVALIDKEY, "",
                             Primary ? PrimaryIndexErrorName : Definition.IndexName);
  Definition.KeySize = StoredKeySize(uint32_t(size), Primary || Definition.KeyUnique);
  Definition.KeyFieldCount = count;
}

void TKOLVEXTableStructure::AddPrimaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition,
                                            bool SuppressKeyViolation, bool SendProgress,
                                            bool SendDataLost) {
  AddIndex(NewIndexDefinition, true, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TKOLVEXTableStructure::AddSecondaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition,
                                              bool SuppressKeyViolation, bool SendProgress,
                                              bool SendDataLost) {
  AddIndex(NewIndexDefinition, false, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TKOLVEXTableStructure::AddIndex(TKOLVEXIndexDefinition& Definition, bool Primary,
                                     bool SuppressKeyViolation, bool SendProgress,
                                     bool SendDataLost) {
  FCursor.CheckTransaction();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  CalcNewKeySize(Definition, Primary);
  TKOLVEXTableManager& table = *FCursor.FTableManager;

  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, [&] {
      FCursor.Remote().PackPosition();
      std::vector<uint8_t> packed(IndexDefinitionSize, 0);
      WriteIndexDefinition(Definition, packed.data());
      FCursor.Remote().PackValue(packed.data(), int32_t(packed.size()));
      FCursor.Remote().PackBool(SendProgress);
      if (FCursor.RemoteEngineVersion() >= DataLostFlagVersion)
        FCursor.Remote().PackBool(SendDataLost);
    }, [&] {
      if (Primary)
        table.AddPrimaryIndex(Definition);
      else
        table.AddSecondaryIndex(Definition);
      FCursor.UnpackCursorInfo();
    });
    return;
  }

  const uint8_t saved = FCursor.IndexPos();
  const std::string errorName = Primary || Definition.IndexName.empty()
                                    ? std::string(PrimaryIndexErrorName)
                                    : Definition.IndexName;
  table.InternalBackupIndex(table.FDatabaseManager);
  TKOLVEXSavedTableFiles files(table);
  bool carryOn = true;
  try {
    // The automatic primary index gives way to the new one: its pages go back to the free
    // chain rather than stay unreachable in the file.
    if (Primary && table.AutoPrimaryIndex()) {
      FCursor.ReloadIndexPos(PrimaryIndexPosition);
      const int32_t root = FCursor.RootPageNumber();
      if (root != 0) FCursor.FreeIndexPages(root);
    }
    if (Primary)
      table.AddPrimaryIndex(Definition);
    else
      table.AddSecondaryIndex(Definition);
    const uint8_t newPos = Primary ? PrimaryIndexPosition : table.IndexCount();
    FCursor.ReloadIndexPos(newPos);
    std::vector<int32_t> drops;
    if (FCursor.TotalRecordCount() > 0)
      carryOn = BuildNewIndex(newPos, errorName, SuppressKeyViolation, drops);
    if (carryOn && !drops.empty()) {
      // Removing records writes the data and BLOB files: copies first, so that a failure
      // among the removals can put all three files back.
      files.Take();
      for (int32_t number : drops) {
        if (TestRecordRemovalHook != nullptr) TestRecordRemovalHook(number);
        DropPartlyIndexedRecord(number, [&](int32_t Pos) { return Pos == newPos; });
      }
    }
  } catch (...) {
    carryOn = false;
    // The table goes back to where it was; a failure to restore passes on instead of the
    // build's own error, since it is the one the caller must deal with.
    table.InternalRestoreIndex(table.FDatabaseManager, false, true);
    files.PutBack();
    FCursor.FreeBuffers(false, true, true);
    FCursor.SynchLastUpdateStamps();
    FCursor.ResetAfterIndexChange(saved);
    throw;
  }
  if (carryOn) {
    table.InternalRestoreIndex(table.FDatabaseManager, true, true);
  } else {
    table.InternalRestoreIndex(table.FDatabaseManager, false, true);
    FCursor.FreeBuffers(false, true, true);
  }
  FCursor.SynchLastUpdateStamps();
  FCursor.ResetAfterIndexChange(saved);
}

bool TKOLVEXTableStructure::BuildNewIndex(uint8_t NewPos, const std::string& ErrorIndexName,
                                          bool SuppressKeyViolation, std::vector<int32_t>& Drops) {
  TKOLVEXBTree& tree = *FCursor.FBTree;
  const bool keyed = NewPos == PrimaryIndexPosition || tree.FKeyUnique;
  const int32_t used = FCursor.PhysicalRecordsUsed();
  const int32_t step = std::max<int32_t>(FCursor.ProgressPercent(), 1);
  int32_t lastPercent = 0;
  bool carryOn = true, stopAsking = false;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  uint8_t* current = FCursor.FCurrentRecord->Data();
  for (int32_t number = 1; number <= used && carryOn; ++number) {
    // The record at stake is the cursor's current record while the callback is asked.
    TKOLVEXRecord* slot = nullptr;
    if (!FCursor.GetRecord(number, true, false, slot, 1) &&
        !FCursor.GetRecord(number, false, false, slot, 1))
      FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
    const bool live = slot->Status() != rsDeleted;
    if (live) {
      const size_t stored = size_t(FCursor.PhysicalRecordSize());
      std::memcpy(current, slot->Data(), stored);
      if (FCursor.FRecordSize > stored)
        std::memset(current + stored, 0, FCursor.FRecordSize - stored);
    }
    FCursor.PutRecord(slot);
    if (live) {
      tree.FCurRecordNumber = number;
      FCursor.CalculateFields(current);
      FCursor.GetKeyValues(current, key.data());
      if (!keyed || !tree.KeyExists(key.data())) {
        tree.AddKey(key.data(), number);
      } else if (SuppressKeyViolation || stopAsking) {
        Drops.push_back(number);
      } else if (FCursor.FDataLostCallback == nullptr) {
        // Nobody may decide that the record goes: the index cannot be built.
        tree.RaiseKeyViolation();
      } else {
        FCursor.DoDataLost(dlKeyViolation, ErrorIndexName, carryOn, stopAsking);
        if (carryOn) Drops.push_back(number);
      }
    }
    const int32_t percent = int32_t(int64_t(number) * 100 / used);
    if (percent >= lastPercent + step) {
      FCursor.DoProgress(uint16_t(percent));
      lastPercent = percent;
    }
  }
  if (lastPercent != 100) FCursor.DoProgress(100);
  return carryOn;
}

void TKOLVEXTableStructure::DropPartlyIndexedRecord(int32_t RecordNumber,
                                                    const std::function<bool(int32_t)>& Unbuilt) {
  std::vector<uint8_t> record(
      std::max<size_t>(FCursor.FRecordSize, size_t(FCursor.PhysicalRecordSize())), 0);
  TKOLVEXRecord* slot = nullptr;
  if (!FCursor.GetRecord(RecordNumber, false, false, slot, 0) &&
      !FCursor.GetRecord(RecordNumber, false, false, slot, 0))
    FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
  std::memcpy(record.data(), slot->Data(), size_t(FCursor.PhysicalRecordSize()));
  FCursor.PutRecord(slot);
  FCursor.PutRecordNo(record.data(), RecordNumber);
  {
    // The unbuilt indexes never got this record's key (a key equal to its own there
    // belongs to the record it collided with); every other index has it.
    TCursorIndexScope keep(FCursor);
    std::vector<uint8_t> key(KeyBufferSize, 0);
    for (int32_t pos = 0; pos <= FCursor.IndexCount(); ++pos) {
      if (Unbuilt(pos)) continue;
      FCursor.SwitchIndexPos(uint8_t(pos));
      FCursor.GetKeyValues(record.data(), key.data());
      if (FCursor.KeyExists(key.data())) FCursor.RemoveKey(key.data());
    }
  }
  // The record count, its BLOBs, its words and its slot.
  FCursor.DropRecord(record.data(), 0);
}

// --- deleting indexes -------------------------------------------------------------------------------------------

void TKOLVEXTableStructure::DeleteIndex(const std::string& DeleteIndexName) {
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  const std::string wanted = TrimName(DeleteIndexName);
  int32_t pos = -1;
  for (int32_t p = 0; p <= FCursor.IndexCount() && pos < 0; ++p)
    if (SameTextIgnoreCase(TrimName(FCursor.GetIndexDefinition(p).IndexName), wanted)) pos = p;
  if (pos < 0) FCursor.RaiseCursorError(KOLVEX_INVALIDINDEXNAME, "", DeleteIndexName);
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_DELETEINDEX, [&] {
      FCursor.Remote().PackPosition();
      FCursor.Remote().PackString(DeleteIndexName);
    }, [&] {
      FCursor.ClearRange();
      DeleteIndexByPos(uint8_t(pos), true, true);
      FCursor.ReloadIndexPos(PrimaryIndexPosition);
      FCursor.UnpackCursorInfo();
    });
    return;
  }
  FCursor.ClearRange();
  DeleteIndexByPos(uint8_t(pos), true, true);
  FCursor.ResetAfterIndexChange(PrimaryIndexPosition);
}

void TKOLVEXTableStructure::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded,
                                             bool AdjustIndexDefinitions) {
  const bool local = !FCursor.IsRemote();
  const bool userPrimary = !FCursor.AutoPrimaryIndex();
  if (local && (CurIndexPos != PrimaryIndexPosition || userPrimary)) {
    TCursorIndexScope keep(FCursor);
    FCursor.SwitchIndexPos(CurIndexPos);
    const int32_t root = FCursor.RootPageNumber();
    if (root != 0) FCursor.FreeIndexPages(root);
  }
  FCursor.FTableManager->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  // The definitions may have moved under the active position.
  FCursor.LoadKeyDescription();
  if (local && CurIndexPos == PrimaryIndexPosition && userPrimary && AddPrimaryIfNeeded) {
    TCursorIndexScope keep(FCursor);
    FCursor.ReloadIndexPos(PrimaryIndexPosition);
    FCursor.RebuildPrimaryIndex();
  }
}

void TKOLVEXTableStructure::DeleteAllIndexes() {
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  auto deleteAll = [this] {
    FCursor.ClearRange();
    for (int32_t pos = FCursor.IndexCount(); pos >= 0; --pos)
      DeleteIndexByPos(uint8_t(pos), true, true);
  };
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_DELETEALLINDEXES, [this] { FCursor.Remote().PackPosition(); },
        [&] {
          deleteAll();
          FCursor.ReloadIndexPos(PrimaryIndexPosition);
          FCursor.UnpackCursorInfo();
        });
    return;
  }
  deleteAll();
  FCursor.ResetAfterIndexChange(PrimaryIndexPosition);
}

}  // namespace kolvex
