// The stored form of an index definition.
//
// Index definition, 768 bytes, little-endian; texts are a length byte followed by at
// most 60 bytes, the rest of their room zero; Booleans are stored as 0 or 1:
//
//   off  size  field
//     0    61  IndexName (60)
//    61     2  KeySize
//    63     1  KeyForeign
//    64     1  KeyForeignRule
//    65    61  KeyForeignTable (60)
//   126     1  KeyDescending
//   127     1  KeyCaseInsensitive
//   128     1  KeyUnique
//   129     1  KeyCompressionType        0 none, 1 duplicate byte, 2 trailing byte, 3 full
//   130     1  KeyFieldCount
//   131   128  KeyDescendingFields       one Boolean per key field
//   259   256  KeyFields                 128 signed 16-bit field numbers (-1 RecordID,
//                                        -2 RecordHash), ending at the first 0
//   515     1  NoKeyStatistics
//   516     1  IndexChanged
//   517     1  RemoveIndex
//   518   250  EmptySpace                zero
//
// Invariant: the same definition always gives the same 768 bytes.
#include "engine/core/storage/index_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/core/storage/field_bytes.h"

namespace kolvex {
namespace {

enum : size_t {
  kIndexName = 0,
  kKeySize = 61,
  kKeyForeign = 63,
  kKeyForeignRule = 64,
  kKeyForeignTable = 65,
  kKeyDescending = 126,
  kKeyCaseInsensitive = 127,
  kKeyUnique = 128,
  kKeyCompressionType = 129,
  kKeyFieldCount = 130,
  kKeyDescendingFields = 131,
  kKeyFields = 259,
  kNoKeyStatistics = 515,
  kIndexChanged = 516,
  kRemoveIndex = 517,
  kEmptySpace = 518,
};
static_assert(kKeySize == kIndexName + 1 + IndexNameMaxLength);
static_assert(kKeyDescending == kKeyForeignTable + 1 + IndexNameMaxLength);
static_assert(kKeyFields == kKeyDescendingFields + 128);
static_assert(kNoKeyStatistics == kKeyFields + 256);
static_assert(kEmptySpace + 250 == IndexDefinitionSize);

void PutText(uint8_t* dest, const std::string& text) {
  size_t n = Utf8CutLength(text.data(), text.size(), IndexNameMaxLength);
  dest[0] = static_cast<uint8_t>(n);
  std::memcpy(dest + 1, text.data(), n);
}

std::string GetText(const uint8_t* src) {
  size_t n = std::min<size_t>(src[0], IndexNameMaxLength);
  return std::string(reinterpret_cast<const char*>(src + 1), n);
}

}  // namespace

void WriteIndexDefinition(const TKOLVEXIndexDefinition& d, uint8_t* Dest) {
  std::memset(Dest, 0, IndexDefinitionSize);
  PutText(Dest + kIndexName, d.IndexName);
  PutLE16(Dest + kKeySize, d.KeySize);
  Dest[kKeyForeign] = d.KeyForeign ? 1 : 0;
  Dest[kKeyForeignRule] = d.KeyForeignRule;
  PutText(Dest + kKeyForeignTable, d.KeyForeignTable);
  Dest[kKeyDescending] = d.KeyDescending ? 1 : 0;
  Dest[kKeyCaseInsensitive] = d.KeyCaseInsensitive ? 1 : 0;
  Dest[kKeyUnique] = d.KeyUnique ? 1 : 0;
  Dest[kKeyCompressionType] = d.KeyCompressionType;
  Dest[kKeyFieldCount] = d.KeyFieldCount;
  for (size_t i = 0; i < 128; ++i) {
    Dest[kKeyDescendingFields + i] = d.KeyDescendingFields[i] ? 1 : 0;
    PutLE16(Dest + kKeyFields + 2 * i, d.KeyFields[i]);
  }
  Dest[kNoKeyStatistics] = d.NoKeyStatistics ? 1 : 0;
  Dest[kIndexChanged] = d.IndexChanged ? 1 : 0;
  Dest[kRemoveIndex] = d.RemoveIndex ? 1 : 0;
}

void ReadIndexDefinition(const uint8_t* Source, TKOLVEXIndexDefinition& d) {
  d.IndexName = GetText(Source + kIndexName);
  d.KeySize = GetLE16(Source + kKeySize);
  d.KeyForeign = Source[kKeyForeign] != 0;
  d.KeyForeignRule = Source[kKeyForeignRule];
  d.KeyForeignTable = GetText(Source + kKeyForeignTable);
  d.KeyDescending = Source[kKeyDescending] != 0;
  d.KeyCaseInsensitive = Source[kKeyCaseInsensitive] != 0;
  d.KeyUnique = Source[kKeyUnique] != 0;
  d.KeyCompressionType = Source[kKeyCompressionType];
  d.KeyFieldCount = Source[kKeyFieldCount];
  for (size_t i = 0; i < 128; ++i) {
    d.KeyDescendingFields[i] = Source[kKeyDescendingFields + i] != 0;
    d.KeyFields[i] = GetLE16(Source + kKeyFields + 2 * i);
  }
  d.NoKeyStatistics = Source[kNoKeyStatistics] != 0;
  d.IndexChanged = Source[kIndexChanged] != 0;
  d.RemoveIndex = Source[kRemoveIndex] != 0;
}

TKOLVEXIndexDefinition AutoPrimaryIndexDefinition() {
  TKOLVEXIndexDefinition d;
  d.KeySize = 5;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 0xFFFF;  // RecordID
  return d;
}

TKOLVEXPageKeyFormat PageKeyFormat(const TKOLVEXIndexDefinition& d) {
  TKOLVEXPageKeyFormat f;
  f.KeySize = d.KeySize;
  f.KeyUnique = d.KeyUnique;
  f.KeyCompressionType = d.KeyCompressionType;
  f.NoKeyStatistics = d.NoKeyStatistics;
  return f;
}

}  // namespace kolvex
