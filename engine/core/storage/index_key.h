// Index keys: byte-sortable encodings of field values, the key layout of an index, key
// size rules, key comparison with descending fields and locale string order, and the
// small helpers of leaf-page compression and counters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/storage/field_def.h"

namespace kolvex {

// Largest sum of key-field sizes (not-null bytes included) an index may have.
inline constexpr uint32_t MaxKeyFieldsSize = 4106;
// A non-unique index stores the record ID after its fields.
inline constexpr uint32_t KeyRecordIDSize = 4;
// Every key buffer holds the largest stored key: fields plus the record-ID suffix.
inline constexpr size_t KeyBufferSize = MaxKeyFieldsSize + KeyRecordIDSize;
inline constexpr int MaxKeyFieldCount = 128;
// Room a key-size rule leaves on an index page: at least three keys must fit.
inline constexpr uint32_t IndexPageHeaderSize = 13;

// Full-text index (position 31): flag, field number, upper-cased word, record ID.
inline constexpr uint8_t TextIndexPosition = 31;
inline constexpr uint16_t TextIndexKeySize = 68;
inline constexpr size_t TextKeyFieldNumOffset = 1;
inline constexpr size_t TextKeyWordOffset = 3;
inline constexpr size_t TextKeyWordSize = 61;
inline constexpr size_t TextKeyRecordIDOffset = 64;

// --- encoders (big-endian; each writes exactly its byte count) ---------------------------
void IntegerToKey(int32_t Value, uint8_t* Destination);  // 4 bytes, top bit inverted
void SmallIntToKey(int16_t Value, uint8_t* Destination);  // 2 bytes, top bit inverted
void WordToKey(uint16_t Value, uint8_t* Destination);  // 2 bytes, unchanged
void LargeIntToKey(uint8_t* Destination, int64_t Value);  // 8 bytes, top bit inverted
void CurrencyToKey(uint8_t* Destination, int64_t Value);  // 8 bytes, top bit inverted
void FloatToKey(uint8_t* Destination, double Value);  // 8 bytes

// Key bytes of one field: 8 for BCD, else DataSize.
uint16_t GetFieldKeySize(const TKOLVEXFieldDefinition& Field);
// Writes the sortable encoding of FieldValue (the field's bytes as they lie in a record
// buffer) at Key[KeyPosition + 1 ...]; Key[KeyPosition] is the caller's not-null byte.
// Strings are upper-cased through the locale when CaseInsensitive.
void FieldValueToKey(const TKOLVEXFieldDefinition& Field, const uint8_t* FieldValue, uint8_t* Key,
                     size_t KeyPosition, int32_t LocaleID, bool CaseInsensitive);

// --- key-size rules ------------------------------------------------------------------------
// Sum of (field key size + 1) over KeyFields, stopping at the first 0 or after 128 entries:
// 5 for RecordID (-1), 17 for RecordHash (-2). Fields holds the table's definitions, field
// number n being Fields[n - 1]. Returns -1 when an entry names no field; FieldCount (when
// given) receives the number of entries counted.
int32_t CalcKeyFieldsSize(std::span<const uint16_t> KeyFields,
                          std::span<const TKOLVEXFieldDefinition> Fields, int* FieldCount = nullptr);
// A key-fields size is valid when it lies in 1..4106 and at least three keys fit on a page.
bool IsValidKeyFieldsSize(int32_t Size, uint32_t IndexPageSize);
// The stored KeySize: the fields plus the record-ID suffix of a non-unique index.
inline uint16_t StoredKeySize(uint32_t FieldsSize, bool Unique) {
  return static_cast<uint16_t>(FieldsSize + (Unique ? 0 : KeyRecordIDSize));
}

// --- layout, building and comparison ----------------------------------------------------------
struct TKOLVEXKeySegment {
  TKOLVEXFieldDefinition Field;  // a system definition for RecordID and RecordHash
  uint16_t KeySize = 0;  // GetFieldKeySize(Field)
  bool Descending = false;
};

struct TKOLVEXKeyLayout {
  std::vector<TKOLVEXKeySegment> Segments;
  bool Unique = true;
  bool CaseInsensitive = false;
  bool FullText = false;
  int32_t LocaleID = 0;
  uint16_t KeySize = 0;  // stored key size, record-ID suffix included
  // Set by MakeKeyLayout when every segment is ascending and orders by its bytes (no
  // locale string order): keys then compare as byte strings.
  bool PlainBytes = false;
};

// The layout of an ordinary index. KeyFields and Descending as stored in the index
// definition (128 entries each; the list ends at the first 0). Returns false when a field
// number names no field. The caller checks the size rules.
bool MakeKeyLayout(std::span<const uint16_t> KeyFields, std::span<const bool> Descending,
                   std::span<const TKOLVEXFieldDefinition> Fields, bool Unique,
                   bool CaseInsensitive, int32_t LocaleID, TKOLVEXKeyLayout& Layout);
// The layout of the full-text index of a table with this locale.
TKOLVEXKeyLayout MakeTextKeyLayout(int32_t LocaleID);

// Builds the key of a record (Layout.KeySize bytes at Key, zero-filled first).
void BuildKey(const TKOLVEXKeyLayout& Layout, const uint8_t* Record, uint8_t* Key);
// Builds a full-text key: the word upper-cased through the locale, cut to 60 bytes on a
// character boundary.
void BuildTextKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, int32_t LocaleID,
                  uint8_t* Key);
// -1, 0 or +1: two keys of the index over Length bytes (KeySize, KeySize - 4 without the
// record-ID suffix, or a partial length). Full-text keys ignore Length.
int CompareKeys(const TKOLVEXKeyLayout& Layout, const uint8_t* Key1, const uint8_t* Key2,
                uint32_t Length);

// -1, 0 or +1 as memcmp orders Length bytes (the comparison of keys whose layout is
// PlainBytes), eight bytes at a time read big-endian: most keys differ within the first
// word, and a call of memcmp costs more than the comparison.
inline int CompareKeyBytes(const uint8_t* A, const uint8_t* B, uint32_t Length) {
  uint32_t i = 0;
  for (; i + 8 <= Length; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, A + i, 8);
    std::memcpy(&b, B + i, 8);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
      }
      return a < b ? -1 : 1;
    }
  }
  if (i + 4 <= Length) {
    uint32_t a, b;
    std::memcpy(&a, A + i, 4);
    std::memcpy(&b, B + i, 4);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap32(a);
        b = __builtin_bswap32(b);
      }
      return a < b ? -1 : 1;
    }
    i += 4;
  }
  for (; i < Length; ++i)
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  return 0;
}

// --- helpers of leaf-page compression and counters ------------------------------------------
// Equal leading bytes, at most Count and at most 254.
uint8_t CommonPrefixLength(const uint8_t* Key1, const uint8_t* Key2, size_t Count);
// Zero bytes counted backwards from LastByte, at most Count and at most 254.
uint8_t TrailingZeroCount(const uint8_t* LastByte, size_t Count);
void ClearKey(uint8_t* Destination, uint8_t Count);
// Value + 1, 2147483647 followed by 1; never 0 or negative.
int32_t IncrementCounter(int32_t Value);
int32_t NegateInteger(int32_t Value);

}  // namespace kolvex
