// The description of one index (TKOLVEXIndexDefinition): its in-memory form, its fixed
// 768-byte stored form, the automatic primary index on RecordID and the full-text index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/storage/index_key.h"
#include "engine/core/storage/index_page_format.h"

namespace kolvex {

inline constexpr size_t IndexDefinitionSize = 768;
// Positions: 0 primary, 1..30 secondary, 31 full text (TextIndexPosition); 255 is
// physical order (no index).
inline constexpr int32_t IndexPositionCount = 32;
inline constexpr uint8_t PrimaryIndexPosition = 0;
inline constexpr uint8_t MaxSecondaryIndexes = 30;
inline constexpr uint8_t PhysicalOrderPosition = 255;
inline constexpr size_t IndexNameMaxLength = 60;
inline constexpr const char* FullTextIndexName = "Sys Text";
// Name used in errors about the unnamed primary index.
inline constexpr const char* PrimaryIndexErrorName = "Primary";

struct TKOLVEXIndexDefinition {
  std::string IndexName;  // at most 60 bytes when stored; empty for the primary index
  uint16_t KeySize = 0;  // stored key length, record-ID suffix included
  bool KeyForeign = false;  // the three foreign-key fields are kept, nothing more
  uint8_t KeyForeignRule = 0;
  std::string KeyForeignTable;
  bool KeyDescending = false;  // index-wide flag, kept for the definition's users
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = icNone;
  uint8_t KeyFieldCount = 0;
  std::array<bool, 128> KeyDescendingFields{};
  // Field numbers (65535 RecordID, 65534 RecordHash); the list ends at the first 0.
  std::array<uint16_t, 128> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;
  bool RemoveIndex = false;  // set by repair on a definition to be dropped

  bool operator==(const TKOLVEXIndexDefinition&) const = default;
};

// Writes the 768-byte form; the name and foreign table are cut to 60 bytes on a
// character boundary and the spare bytes are zero. Dest holds IndexDefinitionSize bytes.
void WriteIndexDefinition(const TKOLVEXIndexDefinition& Definition, uint8_t* Dest);
// Reads the 768-byte form; a length byte above 60 is taken as 60.
void ReadIndexDefinition(const uint8_t* Source, TKOLVEXIndexDefinition& Definition);

// The unique index on RecordID alone that a table without its own primary index has.
TKOLVEXIndexDefinition AutoPrimaryIndexDefinition();
inline bool IsAutoPrimaryIndex(const TKOLVEXIndexDefinition& Definition) {
  return Definition.KeyFields[0] == 0xFFFF;
}

// The four parameters an index page takes from its index.
TKOLVEXPageKeyFormat PageKeyFormat(const TKOLVEXIndexDefinition& Definition);

}  // namespace kolvex
