// AlterTable by index rebuild: the field layout stays, only indexes or full-text
// parameters change. The changed indexes are emptied and given their new definitions,
// then every live record is walked into them.
//
// All or nothing. The index file is copied aside first (beside the table: the ".ibk"
// backup, kept afterwards unless backups are suppressed). A record whose key repeats a
// key of a changed unique index gets no key in any changed index and is only noted; the
// records noted are removed after the walk has gone through every record, and only then
// are the data and BLOB files touched, with copies of both taken first. A walk the
// data-lost callback stops, or any failure, puts the index file back (and the data and
// BLOB files when their copies were taken): no record removed, the record count and the
// BLOBs as they were.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/table/saved_table_files.h"
#include "engine/cursor/table/table_alter.h"

namespace kolvex {

namespace {

std::string IndexErrorName(int32_t Position, const TKOLVEXIndexDefinition& Definition) {
  return Position == PrimaryIndexPosition ? std::string(PrimaryIndexErrorName) : Definition.IndexName;
}

}  // namespace

void (*TestRecordRemovalHook)(int32_t RecordNumber) = nullptr;

// --- the rebuild ------------------------------------------------------------------------------------------

void TKOLVEXTableAlteration::RebuildIndexes() {
  TKOLVEXTableManager& table = *FCursor.TableManager();
  TKOLVEXTableManagerOwner* database = table.FDatabaseManager;
  FCursor.SwitchIndexPos(PhysicalOrderPosition);
  table.InternalBackupIndex(database);
  TKOLVEXSavedTableFiles saved(table);
  bool completed = false;
  auto putBack = [&] {
    table.InternalRestoreIndex(database, false, true);
    saved.PutBack();
    FCursor.FreeBuffers(false, true, true);
    FCursor.SynchLastUpdateStamps();
  };
  try {
    InstallIndexDefinitions();
    std::vector<int32_t> drops;
    completed = FillChangedIndexes(drops);
    if (completed) {
      if (!drops.empty()) {
        saved.Take();
        for (int32_t number : drops) {
          if (TestRecordRemovalHook != nullptr) TestRecordRemovalHook(number);
          FCursor.Structure().DropPartlyIndexedRecord(
              number, [&](int32_t Pos) { return FChanged[Pos]; });
        }
      }
      WriteDefinitionsInPlace();
      UpdateHeader();
      table.FlushBuffers(false, true, true, table.HasBlobFields(), true);
    }
  } catch (...) {
    putBack();
    throw;
  }
  if (completed) {
    // An in-memory table keeps no backups: they would only hold memory until the end.
    table.InternalRestoreIndex(database, true, FRequest.SuppressBackups || database->InMemory());
    saved.Discard();
  } else {
    putBack();
  }
}

void TKOLVEXTableAlteration::InstallIndexDefinitions() {
  TKOLVEXTableManager& table = *FCursor.TableManager();
  const uint8_t oldCount = table.IndexCount();
  const uint8_t newCount = FRequest.IndexCount;
  auto freePages = [&](uint8_t Pos) {
    TCursorIndexScope keep(FCursor);
    FCursor.SwitchIndexPos(Pos);
    const int32_t root = FCursor.RootPageNumber();
    if (root != 0) FCursor.FreeIndexPages(root);
  };
  // Surplus indexes go from the highest position down, so that no definition moves.
  for (int32_t pos = oldCount; pos > newCount; --pos) {
    freePages(uint8_t(pos));
    table.DeleteIndex(pos, true);
  }
  for (int32_t pos = 0; pos <= newCount; ++pos) {
    if (!FChanged[pos]) continue;
    if (pos <= oldCount) freePages(uint8_t(pos));
    table.SetIndexDefinition(pos, FRequest.Indexes[pos]);
  }
  table.SetIndexCount(newCount);
  if (FChanged[TextIndexPosition] || FTextChanged) {
    freePages(TextIndexPosition);
    table.SetIndexDefinition(TextIndexPosition, FRequest.Indexes[TextIndexPosition]);
    FChanged[TextIndexPosition] = FRequest.Indexes[TextIndexPosition].KeyFields[0] != 0;
    FCursor.FullText().SetTextIndexParams(&FRequest.StopWords, FRequest.SpaceChars,
                                          FRequest.IncludeChars);
    FCursor.FullText().WriteTextIndexParams();
  }
  FCursor.LoadKeyDescription();
}

bool TKOLVEXTableAlteration::FillChangedIndexes(std::vector<int32_t>& Drops) {
  TKOLVEXTableManager& table = *FCursor.TableManager();
  std::vector<uint8_t> positions;
  for (int32_t pos = 0; pos <= FRequest.IndexCount; ++pos)
    if (FChanged[pos]) positions.push_back(uint8_t(pos));
  const bool words = FChanged[TextIndexPosition];
  if (positions.empty() && !words) return true;

  TCursorIndexScope keep(FCursor);
  const int32_t used = FCursor.PhysicalRecordsUsed();
  const size_t stored = size_t(FCursor.PhysicalRecordSize());
  std::vector<uint8_t> record(std::max<size_t>(FCursor.RecordSize(), stored), 0);
  std::vector<uint8_t> key(KeyBufferSize, 0);
  for (int32_t number = 1; number <= used; ++number) {
    const bool live = ReadSlot(number, record, stored);
    if (live) {
      TKOLVEXCursor::PutRecordNo(record.data(), number);
      // A key violation in any changed unique index keeps the record out of them all.
      std::string violated;
      for (uint8_t pos : positions) {
        if (pos != PrimaryIndexPosition && !table.GetIndexDefinition(pos).KeyUnique) continue;
        FCursor.SwitchIndexPos(pos);
        FCursor.GetKeyValues(record.data(), key.data());
        if (FCursor.KeyExists(key.data())) {
          violated = IndexErrorName(pos, table.GetIndexDefinition(pos));
          break;
        }
      }
      if (!violated.empty()) {
        if (!DataLost(TKOLVEXTableStructure::dlKeyViolation, violated)) return false;
        Drops.push_back(number);
      } else {
        try {
          for (uint8_t pos : positions) {
            FCursor.SwitchIndexPos(pos);
            FCursor.GetKeyValues(record.data(), key.data());
            FCursor.AddKey(key.data(), number);
          }
          if (words) FCursor.FullText().AddStoredTextWords(record.data());
        } catch (const std::exception& e) {
          if (!DataLost(TKOLVEXTableStructure::dlUnknown, e.what())) return false;
          // The keys this record got so far are its own (its unique keys were free):
          // they leave again, so that the record can go like a violating one.
          for (uint8_t pos : positions) {
            FCursor.SwitchIndexPos(pos);
            FCursor.GetKeyValues(record.data(), key.data());
            if (FCursor.KeyExists(key.data())) FCursor.RemoveKey(key.data());
          }
          if (words) FCursor.FullText().RemoveTextWords(record.data());
          Drops.push_back(number);
        }
      }
      if (FTestRecordHook != nullptr) FTestRecordHook(number);
    }
    Progress(number, used);
  }
  FinishProgress();
  return true;
}

}  // namespace kolvex
