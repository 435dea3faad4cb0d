// The cursor's side of index management: selecting the active index by position or name,
// adding a primary or secondary index to a table that already holds records (building its
// keys record by record, with progress reports and the data-lost decisions of a unique
// index), and deleting indexes with their pages.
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
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/table_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/table_alter.h"

namespace kolvex {

namespace {

// From this server version on the data-lost flag travels with an index build.
inline constexpr int64_t DataLostFlagVersion = 42500;

}  // namespace

// --- the active index -----------------------------------------------------------------------------------

bool TKOLVEXCursor::AutoPrimaryIndex() const { return FTableManager->AutoPrimaryIndex(); }

uint8_t TKOLVEXCursor::IndexCount() const { return FTableManager->IndexCount(); }

void TKOLVEXCursor::SetIndexCount(uint8_t Value) { FTableManager->SetIndexCount(Value); }

void TKOLVEXCursor::ReloadIndexPos(uint8_t Pos) {
  SwitchIndexPos(Pos);
  LoadKeyDescription();
}

void TKOLVEXCursor::SetIndexPos(uint8_t Value) {
  if (Value == IndexPos()) return;
  if (IsRemote()) {
    // The server selects indexes by name.
    SetIndexName(Value == PhysicalOrderPosition ? std::string() : GetIndexDefinition(Value).IndexName);
    return;
  }
  TCursorReadScope read(*this);
  ClearRange();
  SwitchIndexPos(Value);
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TKOLVEXCursor::SetIndexName(const std::string& Value) {
  if (SameTextIgnoreCase(Value, IndexName()) && !IsPhysicalNavigation()) return;
  int32_t pos = -1;
  for (int32_t p = 0; p <= IndexCount() && pos < 0; ++p)
    if (SameTextIgnoreCase(GetIndexDefinition(p).IndexName, Value)) pos = p;
  if (pos < 0) RaiseCursorError(KOLVEX_INVALIDINDEXNAME, "", Value);
  if (IsRemote()) {
    RemoteCall(REQUEST_SETINDEXNAME, [&] {
      PackPosition();
      PackString(Value);
    }, [&] {
      ClearRange();
      SwitchIndexPos(uint8_t(pos));
      UpdateFiltersInEffect();
      UnpackCursorInfo();
    });
    return;
  }
  SetIndexPos(uint8_t(pos));
}

void TKOLVEXCursor::ResetAfterIndexChange(uint8_t Pos) {
  ClearRange();
  ReloadIndexPos(Pos);
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  SetToBegin();
}

// --- adding an index -----------------------------------------------------------------------------------------

void TKOLVEXCursor::CalcNewKeySize(TKOLVEXIndexDefinition& Definition, bool Primary) {
  int32_t size = 0;
  uint8_t count = 0;
  for (uint16_t number : Definition.KeyFields) {
    if (number == 0 || count == MaxKeyFieldCount) break;
    size += GetFieldKeySize(*GetPhysicalFieldDefinition(number)) + 1;
    ++count;
  }
  const int32_t pageRoom = (IndexPageSize() - int32_t(IndexPageHeaderSize)) / 3;
  if (size == 0 || size > int32_t(MaxKeyFieldsSize) || size > pageRoom)
    RaiseCursorError(KOLVEX_INVALIDKEY, "", Primary ? PrimaryIndexErrorName : Definition.IndexName);
  Definition.KeySize = StoredKeySize(uint32_t(size), Primary || Definition.KeyUnique);
  Definition.KeyFieldCount = count;
}

void TKOLVEXCursor::AddPrimaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition,
                                    bool SuppressKeyViolation, bool SendProgress,
                                    bool SendDataLost) {
  AddIndex(NewIndexDefinition, true, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TKOLVEXCursor::AddSecondaryIndex(TKOLVEXIndexDefinition& NewIndexDefinition,
                                      bool SuppressKeyViolation, bool SendProgress,
                                      bool SendDataLost) {
  AddIndex(NewIndexDefinition, false, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TKOLVEXCursor::AddIndex(TKOLVEXIndexDefinition& Definition, bool Primary,
                             bool SuppressKeyViolation, bool SendProgress, bool SendDataLost) {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  CalcNewKeySize(Definition, Primary);
  TKOLVEXTableManager& table = *FTableManager;

  if (IsRemote()) {
    RemoteCall(Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, [&] {
      PackPosition();
      std::vector<uint8_t> packed(IndexDefinitionSize, 0);
      WriteIndexDefinition(Definition, packed.data());
      PackValue(packed.data(), int32_t(packed.size()));
      PackBool(SendProgress);
      if (RemoteEngineVersion() >= DataLostFlagVersion) PackBool(SendDataLost);
    }, [&] {
      if (Primary)
        table.AddPrimaryIndex(Definition);
      else
        table.AddSecondaryIndex(Definition);
      UnpackCursorInfo();
    });
    return;
  }

  const uint8_t saved = IndexPos();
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
      ReloadIndexPos(PrimaryIndexPosition);
      const int32_t root = RootPageNumber();
      if (root != 0) FreeIndexPages(root);
    }
    if (Primary)
      table.AddPrimaryIndex(Definition);
    else
      table.AddSecondaryIndex(Definition);
    const uint8_t newPos = Primary ? PrimaryIndexPosition : table.IndexCount();
    ReloadIndexPos(newPos);
    std::vector<int32_t> drops;
    if (TotalRecordCount() > 0) carryOn = BuildNewIndex(newPos, errorName, SuppressKeyViolation, drops);
    if (carryOn && !drops.empty()) {
      // Removing records writes the data and BLOB files: copies first, so that a failure
      // among the removals can put all three files back.
      files.Take();
      for (int32_t number : drops) {
        if (TestRecordRemovalHook != nullptr) TestRecordRemovalHook(number);
        DropUnbuiltRecord(number, newPos);
      }
    }
  } catch (...) {
    carryOn = false;
    // The table goes back to where it was; a failure to restore passes on instead of the
    // build's own error, since it is the one the caller must deal with.
    table.InternalRestoreIndex(table.FDatabaseManager, false, true);
    files.PutBack();
    FreeBuffers(false, true, true);
    SynchLastUpdateStamps();
    ResetAfterIndexChange(saved);
    throw;
  }
  if (carryOn) {
    table.InternalRestoreIndex(table.FDatabaseManager, true, true);
  } else {
    table.InternalRestoreIndex(table.FDatabaseManager, false, true);
    FreeBuffers(false, true, true);
  }
  SynchLastUpdateStamps();
  ResetAfterIndexChange(saved);
}

bool TKOLVEXCursor::BuildNewIndex(uint8_t NewPos, const std::string& ErrorIndexName,
                                  bool SuppressKeyViolation, std::vector<int32_t>& Drops) {
  TKOLVEXBTree& tree = *FBTree;
  const bool keyed = NewPos == PrimaryIndexPosition || tree.FKeyUnique;
  const int32_t used = PhysicalRecordsUsed();
  const int32_t step = std::max<int32_t>(ProgressPercent(), 1);
  int32_t lastPercent = 0;
  bool carryOn = true, stopAsking = false;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  uint8_t* current = FCurrentRecord->Data();
  for (int32_t number = 1; number <= used && carryOn; ++number) {
    // The record at stake is the cursor's current record while the callback is asked.
    TKOLVEXRecord* slot = nullptr;
    if (!GetRecord(number, true, false, slot, 1) && !GetRecord(number, false, false, slot, 1))
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    const bool live = slot->Status() != rsDeleted;
    if (live) {
      const size_t stored = size_t(PhysicalRecordSize());
      std::memcpy(current, slot->Data(), stored);
      if (FRecordSize > stored) std::memset(current + stored, 0, FRecordSize - stored);
    }
    PutRecord(slot);
    if (live) {
      tree.FCurRecordNumber = number;
      CalculateFields(current);
      GetKeyValues(current, key.data());
      if (!keyed || !tree.KeyExists(key.data())) {
        tree.AddKey(key.data(), number);
      } else if (SuppressKeyViolation || stopAsking) {
        Drops.push_back(number);
      } else if (FDataLostCallback == nullptr) {
        // Nobody may decide that the record goes: the index cannot be built.
        tree.RaiseKeyViolation();
      } else {
        DoDataLost(dlKeyViolation, ErrorIndexName, carryOn, stopAsking);
        if (carryOn) Drops.push_back(number);
      }
    }
    const int32_t percent = int32_t(int64_t(number) * 100 / used);
    if (percent >= lastPercent + step) {
      DoProgress(uint16_t(percent));
      lastPercent = percent;
    }
  }
  if (lastPercent != 100) DoProgress(100);
  return carryOn;
}

void TKOLVEXCursor::DropUnbuiltRecord(int32_t RecordNumber, uint8_t NewPos) {
  std::vector<uint8_t> record(std::max<size_t>(FRecordSize, size_t(PhysicalRecordSize())), 0);
  TKOLVEXRecord* slot = nullptr;
  if (!GetRecord(RecordNumber, false, false, slot, 0) && !GetRecord(RecordNumber, false, false, slot, 0))
    RaiseCursorError(KOLVEX_KEYORRECDELETED);
  std::memcpy(record.data(), slot->Data(), size_t(PhysicalRecordSize()));
  PutRecord(slot);
  PutRecordNo(record.data(), RecordNumber);
  {
    // The new index never got this record's key; every other index has it.
    TCursorIndexScope keep(*this);
    std::vector<uint8_t> key(KeyBufferSize, 0);
    for (int32_t pos = 0; pos <= IndexCount(); ++pos) {
      if (pos == NewPos) continue;
      SwitchIndexPos(uint8_t(pos));
      GetKeyValues(record.data(), key.data());
      if (KeyExists(key.data())) RemoveKey(key.data());
    }
  }
  DropRecord(record.data(), 0);
}

// --- deleting indexes -------------------------------------------------------------------------------------------

void TKOLVEXCursor::DeleteIndex(const std::string& DeleteIndexName) {
  CheckExclusive();
  CheckNotReadOnly();
  const std::string wanted = TrimName(DeleteIndexName);
  int32_t pos = -1;
  for (int32_t p = 0; p <= IndexCount() && pos < 0; ++p)
    if (SameTextIgnoreCase(TrimName(GetIndexDefinition(p).IndexName), wanted)) pos = p;
  if (pos < 0) RaiseCursorError(KOLVEX_INVALIDINDEXNAME, "", DeleteIndexName);
  if (IsRemote()) {
    RemoteCall(REQUEST_DELETEINDEX, [&] {
      PackPosition();
      PackString(DeleteIndexName);
    }, [&] {
      ClearRange();
      DeleteIndexByPos(uint8_t(pos), true, true);
      ReloadIndexPos(PrimaryIndexPosition);
      UnpackCursorInfo();
    });
    return;
  }
  ClearRange();
  DeleteIndexByPos(uint8_t(pos), true, true);
  ResetAfterIndexChange(PrimaryIndexPosition);
}

void TKOLVEXCursor::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded,
                                     bool AdjustIndexDefinitions) {
  const bool local = !IsRemote();
  const bool userPrimary = !AutoPrimaryIndex();
  if (local && (CurIndexPos != PrimaryIndexPosition || userPrimary)) {
    TCursorIndexScope keep(*this);
    SwitchIndexPos(CurIndexPos);
    const int32_t root = RootPageNumber();
    if (root != 0) FreeIndexPages(root);
  }
  FTableManager->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  // The definitions may have moved under the active position.
  LoadKeyDescription();
  if (local && CurIndexPos == PrimaryIndexPosition && userPrimary && AddPrimaryIfNeeded) {
    TCursorIndexScope keep(*this);
    ReloadIndexPos(PrimaryIndexPosition);
    RebuildPrimaryIndex();
  }
}

void TKOLVEXCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckNotReadOnly();
  auto deleteAll = [this] {
    ClearRange();
    for (int32_t pos = IndexCount(); pos >= 0; --pos) DeleteIndexByPos(uint8_t(pos), true, true);
  };
  if (IsRemote()) {
    RemoteCall(REQUEST_DELETEALLINDEXES, [this] { PackPosition(); }, [&] {
      deleteAll();
      ReloadIndexPos(PrimaryIndexPosition);
      UnpackCursorInfo();
    });
    return;
  }
  deleteAll();
  ResetAfterIndexChange(PrimaryIndexPosition);
}

}  // namespace kolvex
