// Index keys.
//
// Key of an ordinary index (KeySize bytes, zero-filled before the fields are written):
//
//   | flag 1 | field 1 (key size 1) | flag 2 | field 2 | ... | record ID (4, non-unique only) |
//
//   flag       1 when the field holds a value, 0 when it is blank (system fields: always 1)
//   field      the sortable encoding below; a blank field still encodes the bytes of its slot
//   record ID  IntegerToKey(RecordID): equal field values order by record ID ascending,
//              whatever the descending flags
//
// Sortable encodings, big-endian, so that unsigned byte order is value order:
//   string                    the zero-terminated text with its terminator, rest zero;
//                             upper-cased through the locale in a case-insensitive index
//   date, integer, time       32-bit, top bit inverted         (IntegerToKey)
//   boolean, word             16-bit unchanged                 (WordToKey)
//   smallint                  16-bit, top bit inverted         (SmallIntToKey)
//   float, timestamp          IEEE double: >= 0.0 sets the top bit, < 0.0 (and NaN)
//                             inverts all 64 bits; +0.0 and -0.0 key alike  (FloatToKey)
//   BCD                       currency (value x 10,000), 64-bit, top bit inverted
//   largeint                  64-bit, top bit inverted
//   bytes and the rest        the stored bytes unchanged
//
// Full-text key (68 bytes): | 1 | field number (2, big-endian) | word (61) | record ID (4) |
//
// Invariant: apart from string fields under a locale, comparing two keys of one index as
// unsigned bytes, segment by segment with each descending segment reversed, gives the index
// order. Key buffers hold KeyBufferSize bytes, enough for the largest stored key.
#include "engine/core/storage/index_key.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/locale.h"

namespace kolvex {

void IntegerToKey(int32_t Value, uint8_t* Destination) {
  PutBE<uint32_t>(Destination, static_cast<uint32_t>(Value) ^ 0x80000000u);
}

void SmallIntToKey(int16_t Value, uint8_t* Destination) {
  PutBE<uint16_t>(Destination, static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u));
}

void WordToKey(uint16_t Value, uint8_t* Destination) { PutBE<uint16_t>(Destination, Value); }

void LargeIntToKey(uint8_t* Destination, int64_t Value) {
  PutBE<uint64_t>(Destination, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}

void CurrencyToKey(uint8_t* Destination, int64_t Value) { LargeIntToKey(Destination, Value); }

void FloatToKey(uint8_t* Destination, double Value) {
  uint64_t bits = std::bit_cast<uint64_t>(Value);
  if (Value >= 0.0)
    bits |= 0x8000000000000000ull;  // -0.0 compares equal to 0.0 and lands here too
  else
    bits = ~bits;
  PutBE<uint64_t>(Destination, bits);
}

uint16_t GetFieldKeySize(const TKOLVEXFieldDefinition& Field) {
  return Field.DataType == dtBCD ? 8 : Field.DataSize;
}

namespace {

// Copies a zero-terminated text of at most Room - 1 bytes into Dest (Room bytes, already
// zero), upper-cased through the locale when asked, never cutting a character.
void StringToKey(const char* Text, size_t Room, int32_t LocaleID, bool UpperCase, uint8_t* Dest) {
  if (Room == 0) return;
  size_t len = strnlen(Text, Room);
  if (!UpperCase) {
    // The text as it stands, without a copy: a key is built for every record written.
    std::memcpy(Dest, Text, Utf8CutLength(Text, len, Room - 1));
    return;
  }
  // Case mapping may lengthen a UTF-8 text; the key keeps what fits, whole characters only.
  std::string s = LocaleUpperCase(LocaleID, std::string_view(Text, len));
  size_t n = Utf8CutLength(s.data(), s.size(), Room - 1);
  std::memcpy(Dest, s.data(), n);
}

}  // namespace

void FieldValueToKey(const TKOLVEXFieldDefinition& Field, const uint8_t* V, uint8_t* Key,
                     size_t KeyPosition, int32_t LocaleID, bool CaseInsensitive) {
  uint8_t* d = Key + KeyPosition + 1;
  switch (Field.DataType) {
    case dtString:
      std::memset(d, 0, Field.DataSize);
      StringToKey(reinterpret_cast<const char*>(V), Field.DataSize, LocaleID, CaseInsensitive, d);
      break;
    case dtDate:
    case dtInteger:
    case dtTime:
      IntegerToKey(GetLEInt32(V), d);
      break;
    case dtBoolean:
    case dtWord:
      WordToKey(GetLE16(V), d);
      break;
    case dtSmallInt:
      SmallIntToKey(GetLEInt16(V), d);
      break;
    case dtFloat:
    case dtTimeStamp:
      FloatToKey(d, GetLEDouble(V));
      break;
    case dtBCD:
      CurrencyToKey(d, BCDToCurrency(V));
      break;
    case dtLargeInt:
      LargeIntToKey(d, GetLEInt64(V));
      break;
    default:
      std::memcpy(d, V, Field.DataSize);
      break;
  }
}

int32_t CalcKeyFieldsSize(std::span<const uint16_t> KeyFields,
                          std::span<const TKOLVEXFieldDefinition> Fields, int* FieldCount) {
  int32_t size = 0;
  int count = 0;
  for (uint16_t num : KeyFields) {
    if (num == 0 || count == MaxKeyFieldCount) break;
    if (num == RecordIDFieldNum) {
      size += 5;
    } else if (num == RecordHashFieldNum) {
      size += 17;
    } else {
      if (num > Fields.size()) return -1;
      size += GetFieldKeySize(Fields[num - 1]) + 1;
    }
    ++count;
  }
  if (FieldCount) *FieldCount = count;
  return size;
}

bool IsValidKeyFieldsSize(int32_t Size, uint32_t IndexPageSize) {
  if (Size < 1 || static_cast<uint32_t>(Size) > MaxKeyFieldsSize) return false;
  if (IndexPageSize < IndexPageHeaderSize) return false;
  return static_cast<uint32_t>(Size) <= (IndexPageSize - IndexPageHeaderSize) / 3;
}

bool MakeKeyLayout(std::span<const uint16_t> KeyFields, std::span<const bool> Descending,
                   std::span<const TKOLVEXFieldDefinition> Fields, bool Unique,
                   bool CaseInsensitive, int32_t LocaleID, TKOLVEXKeyLayout& Layout) {
  Layout = TKOLVEXKeyLayout{};
  Layout.Unique = Unique;
  Layout.CaseInsensitive = CaseInsensitive;
  Layout.LocaleID = LocaleID;
  uint32_t size = 0;
  for (size_t i = 0; i < KeyFields.size() && i < MaxKeyFieldCount && KeyFields[i] != 0; ++i) {
    TKOLVEXKeySegment seg;
    if (const TKOLVEXFieldDefinition* sys = SystemFieldDefinition(KeyFields[i])) {
      seg.Field = *sys;
    } else {
      if (KeyFields[i] > Fields.size()) return false;
      seg.Field = Fields[KeyFields[i] - 1];
    }
    seg.KeySize = GetFieldKeySize(seg.Field);
    seg.Descending = i < Descending.size() && Descending[i];
    size += seg.KeySize + 1u;
    // Sizes from a damaged definition: no key can hold them.
    if (size > MaxKeyFieldsSize) {
      Layout = TKOLVEXKeyLayout{};
      return false;
    }
    Layout.Segments.push_back(std::move(seg));
  }
  Layout.KeySize = StoredKeySize(size, Unique);
  Layout.PlainBytes = std::none_of(Layout.Segments.begin(), Layout.Segments.end(),
                                   [&](const TKOLVEXKeySegment& Seg) {
                                     return Seg.Descending ||
                                            (LocaleID != 0 && Seg.Field.DataType == dtString);
                                   });
  return true;
}

TKOLVEXKeyLayout MakeTextKeyLayout(int32_t LocaleID) {
  TKOLVEXKeyLayout l;
  l.FullText = true;
  l.Unique = false;
  l.LocaleID = LocaleID;
  l.KeySize = TextIndexKeySize;
  return l;
}

void BuildKey(const TKOLVEXKeyLayout& Layout, const uint8_t* Record, uint8_t* Key) {
  // Never past the stored key or a key buffer, whatever the segments claim.
  const size_t size = std::min<size_t>(Layout.KeySize, KeyBufferSize);
  std::memset(Key, 0, size);
  const size_t suffix = Layout.Unique ? 0 : KeyRecordIDSize;
  const size_t fieldsEnd = size >= suffix ? size - suffix : 0;
  size_t pos = 0;
  for (const TKOLVEXKeySegment& seg : Layout.Segments) {
    if (pos + 1u + seg.KeySize > fieldsEnd) break;
    Key[pos] = IsFieldBlank(Record, seg.Field) ? 0 : 1;
    FieldValueToKey(seg.Field, FieldValuePtr(Record, seg.Field), Key, pos, Layout.LocaleID,
                    Layout.CaseInsensitive);
    pos += seg.KeySize + 1u;
  }
  if (!Layout.Unique && size >= KeyRecordIDSize) IntegerToKey(GetRecordID(Record), Key + pos);
}

void BuildTextKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID, int32_t LocaleID,
                  uint8_t* Key) {
  std::memset(Key, 0, TextIndexKeySize);
  Key[0] = 1;
  WordToKey(FieldNum, Key + TextKeyFieldNumOffset);
  std::string w(Word.substr(0, Word.find('\0')));
  StringToKey(w.c_str(), TextKeyWordSize, LocaleID, true, Key + TextKeyWordOffset);
  IntegerToKey(RecordID, Key + TextKeyRecordIDOffset);
}

int CompareKeys(const TKOLVEXKeyLayout& Layout, const uint8_t* Key1, const uint8_t* Key2,
                uint32_t Length) {
  if (Layout.FullText) {
    int c = CompareBytes(Key1, Key2, TextKeyWordOffset, false);
    if (c != 0) return c;
    c = CompareLocaleStrings(Layout.LocaleID, reinterpret_cast<const char*>(Key1 + TextKeyWordOffset),
                             reinterpret_cast<const char*>(Key2 + TextKeyWordOffset),
                             TextKeyWordSize, false);
    if (c != 0) return c;
    return CompareBytes(Key1 + TextKeyRecordIDOffset, Key2 + TextKeyRecordIDOffset,
                        KeyRecordIDSize, false);
  }
  if (Layout.PlainBytes) {
    const int c = std::memcmp(Key1, Key2, Length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Ascending segments that order by their bytes are compared together with the bytes
  // after the fields in one run: comparing their concatenation gives the same answer as
  // comparing them one after another.
  uint32_t offset = 0, run = 0;  // run: where the pending ascending bytes start
  auto compareRun = [&](uint32_t End) {
    if (End <= run) return 0;
    const int c = std::memcmp(Key1 + run, Key2 + run, End - run);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  for (const TKOLVEXKeySegment& seg : Layout.Segments) {
    if (offset >= Length) break;
    const uint8_t* a = Key1 + offset;
    const uint8_t* b = Key2 + offset;
    if (Layout.LocaleID != 0 && seg.Field.DataType == dtString) {
      int c = compareRun(offset);
      if (c != 0) return c;
      c = CompareBytes(a, b, 1, seg.Descending);
      if (c != 0) return c;
      uint32_t chars = std::min<uint32_t>(seg.KeySize, Length - offset - 1);
      if (chars > 0) {
        // A case-insensitive index compares in the locale's case-insensitive mode: its keys
        // are upper-cased, but a collator also tells apart forms that upper-casing leaves
        // alone (small and full kana), which the case-insensitive comparison takes as equal.
        c = CompareLocaleStrings(Layout.LocaleID, reinterpret_cast<const char*>(a + 1),
                                 reinterpret_cast<const char*>(b + 1),
                                 static_cast<uint16_t>(chars), Layout.CaseInsensitive);
        if (c != 0) return seg.Descending ? -c : c;
      }
      offset += chars + 1;
      run = offset;
    } else {
      uint32_t n = std::min<uint32_t>(seg.KeySize + 1u, Length - offset);
      if (seg.Descending) {
        int c = compareRun(offset);
        if (c != 0) return c;
        c = CompareBytes(a, b, static_cast<uint16_t>(n), true);
        if (c != 0) return c;
        offset += n;
        run = offset;
      } else {
        offset += n;
      }
    }
  }
  return compareRun(std::max(offset, Length));
}

uint8_t CommonPrefixLength(const uint8_t* Key1, const uint8_t* Key2, size_t Count) {
  size_t limit = std::min<size_t>(Count, 254);
  size_t n = 0;
  while (n < limit && Key1[n] == Key2[n]) ++n;
  return static_cast<uint8_t>(n);
}

uint8_t TrailingZeroCount(const uint8_t* LastByte, size_t Count) {
  size_t limit = std::min<size_t>(Count, 254);
  size_t n = 0;
  while (n < limit && *(LastByte - n) == 0) ++n;
  return static_cast<uint8_t>(n);
}

void ClearKey(uint8_t* Destination, uint8_t Count) { std::memset(Destination, 0, Count); }

int32_t IncrementCounter(int32_t Value) {
  // A counter below 1 can only come from a damaged header; restart it rather than hand out
  // 0 or a negative ID.
  if (Value < 1 || Value == INT32_MAX) return 1;
  return Value + 1;
}

int32_t NegateInteger(int32_t Value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(Value));
}

}  // namespace kolvex
