// The work of TKOLVEXCursor::AlterTable, shared by its files: the checked request, and the
// alteration of one open table in the way the request needs (in place, by rebuilding the
// changed indexes, or by copying every record into a table of the new structure).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

class TKOLVEXTableManager;

// Test-only: called before an index build removes each record it could not index; a
// throw there stands for a failure while records are removed.
extern void (*TestRecordRemovalHook)(int32_t RecordNumber);

// What the caller asked for, checked and completed (sizes rounded, definitions filled in,
// full-text parameters and the last auto-increment value resolved against the table).
struct TKOLVEXAlterRequest {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastAutoIncValue = -1;
  bool StopWordsGiven = false;
  std::vector<std::string> StopWords;
  TKOLVEXCharSet SpaceChars;
  TKOLVEXCharSet IncludeChars;
  bool SuppressBackups = false;
  bool SendProgress = false;
  bool SendDataLost = false;
  // New fields in their new order; FieldNum is the caller's identity of each field.
  std::vector<TKOLVEXFieldDefinition> Fields;
  uint8_t IndexCount = 0;
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> Indexes{};
};

// One alteration of the table Cursor has open exclusively.
class TKOLVEXTableAlteration {
 public:
  enum class TWay { InPlace, IndexRebuild, Copy };

  TKOLVEXTableAlteration(TKOLVEXCursor& Cursor, TKOLVEXAlterRequest& Request)
      : FCursor(Cursor), FRequest(Request) {}

  // Resolves the request against the open table and chooses the cheapest way.
  TWay ChooseWay();
  void Run();

  // Test-only: called with the number of each record slot the copy or the index walk has
  // carried over; a throw there stands for a failure in the middle of the work.
  static void (*FTestRecordHook)(int32_t RecordNumber);

 private:
  // --- table_alter.cpp ---
  void AlterInPlace();
  // The new field and index definitions written over the current ones (names and
  // descriptions; the layout is the same) and the header values.
  void WriteDefinitionsInPlace();
  void UpdateHeader();
  bool TextParamsChanged();

  // --- table_alter_indexes.cpp ---
  void RebuildIndexes();
  // Empties the changed indexes (FChanged) and gives them their new definitions; drops
  // the surplus ones; writes changed full-text parameters.
  void InstallIndexDefinitions();
  // Walks the records into the changed indexes; false when the callback stopped it.
  // Records to remove are noted in Drops: they hold no key in any changed index.
  bool FillChangedIndexes(std::vector<int32_t>& Drops);

  // --- table_alter_copy.cpp ---
  void CopyRecords();
  // Carries every live record over into Dest; Target[p] is the new position of old field
  // p (0: dropped). False when the callback stopped the copy.
  bool CopyInto(TKOLVEXCursor& Dest, const std::vector<uint16_t>& Target);
  // One field of Record into Copy; false when its value cannot be carried over.
  bool CopyField(TKOLVEXCursor& Dest, const uint8_t* Record, const TKOLVEXFieldDefinition& From,
                 uint8_t* Copy, const TKOLVEXFieldDefinition& Into, std::vector<uint8_t>& Value,
                 std::vector<uint8_t>& Content);

  // --- shared ---
  // The data-lost question: asked unless the caller said to stop asking; answers whether
  // to go on.
  bool DataLost(uint8_t Cause, const std::string& Context);
  // Reads record slot Number into Record (Stored bytes); false for a deleted slot.
  bool ReadSlot(int32_t Number, std::vector<uint8_t>& Record, size_t Stored);
  void Progress(int32_t Done, int32_t Total);
  void FinishProgress();

  TKOLVEXCursor& FCursor;
  TKOLVEXAlterRequest& FRequest;
  bool FContinue = true;
  bool FStopAsking = false;
  int32_t FLastPercent = 0;
  // Index rebuild: the positions whose definitions changed, and whether the full-text
  // parameters did.
  std::array<bool, IndexPositionCount> FChanged{};
  bool FTextChanged = false;
};

}  // namespace kolvex
