// Whether a stored field value reads back as a value of its type: what verify, repair and
// the year's open check call damage, and what every write therefore refuses.
#include "engine/cursor/stored_values.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/storage/bcd.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"

namespace kolvex {

namespace {

// The highest day number a stored date may hold (9999-12-31; day 1 is 0001-01-01).
constexpr int32_t MaxStoredDay = 3652059;
constexpr double MSecsPerDay = 86400000.0;

// Whether a stored BCD value is one the engine can read: at most 64 digits, no more
// decimals than digits, every digit a decimal one, and a value the currency form holds.
bool BcdDecodes(const uint8_t* Value) {
  TBcd bcd;
  ReadBcd(Value, bcd);
  if (bcd.Precision > BcdMaxDigits || (bcd.SignSpecialPlaces & 0x40) != 0) return false;
  if (bcd.Precision == 0) return true;
  const unsigned places = BcdPlaces(bcd);
  if (places > bcd.Precision) return false;
  for (unsigned i = 0; i < bcd.Precision; ++i)
    if (BcdDigit(bcd, i) > 9) return false;
  // Read as the currency form reads it: the whole digits and four decimals (digits past
  // them dropped, missing ones zero) as one signed 64-bit integer. Past 19 digits after
  // the leading zeros it is at least 10^19, too large; up to 19 it fits the unsigned one,
  // and is held to the signed limit once, rather than every digit checked with a division
  // (every row a bulk load takes is checked so).
  const unsigned read = bcd.Precision - places + 4;
  uint64_t value = 0;
  unsigned significant = 0;
  for (unsigned i = 0; i < read; ++i) {
    const unsigned digit = i < bcd.Precision ? BcdDigit(bcd, i) : 0;
    if (significant == 0 && digit == 0) continue;
    if (++significant > 19) return false;
    value = value * 10 + digit;
  }
  return value <= uint64_t(INT64_MAX);
}

}  // namespace

// Whether the stored value of Field in Record reads back as a value of its type: a date,
// time or timestamp in the calendar, a finite number, a BCD value of decimal digits, a
// string that ends inside its field, and a null flag of 0 or 1. A NULL field holds no
// value to read. (BLOB references are the chain check's.)
bool StoredValueDecodes(const TKOLVEXFieldDefinition& Field, const uint8_t* Record) {
  if (Field.IsSystemField() || Field.ExpressionField) return true;
  return StoredValueDecodes(StoredValueCheckOf(Field), Record);
}

TStoredValueCheck StoredValueCheckOf(const TKOLVEXFieldDefinition& Field) {
  return {Field.Offset, Field.DataSize, Field.DataType};
}

namespace {

inline bool ValueDecodes(const TStoredValueCheck& Field, const uint8_t* Record) {
  // The null flag is 1 for a value and 0 for NULL; any other byte is damage.
  const uint8_t* flag = Record + Field.Offset;
  if (*flag > 1) return false;
  if (*flag == 0) return true;
  const uint8_t* value = flag + 1;
  switch (Field.DataType) {
    case dtString:
      // A text shorter than its field leaves zeros to its end: its last byte answers.
      return Field.DataSize == 0 || value[Field.DataSize - 1] == 0 ||
             std::memchr(value, 0, Field.DataSize) != nullptr;
    case dtDate: {
      const int32_t day = GetLEInt32(value);
      return day >= 1 && day <= MaxStoredDay;
    }
    case dtTime: {
      const int32_t ms = GetLEInt32(value);
      return ms >= 0 && ms < int32_t(MSecsPerDay);
    }
    case dtTimeStamp: {
      double ms = 0;
      std::memcpy(&ms, value, sizeof ms);
      if (!std::isfinite(ms)) return false;
      const double day = std::floor(ms / MSecsPerDay);
      return day >= 1 && day <= MaxStoredDay;
    }
    case dtFloat: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      return std::isfinite(number);
    }
    case dtBCD:
      return Field.DataSize < BcdSize || BcdDecodes(value);
    default:
      return true;
  }
}

}  // namespace

bool StoredValueDecodes(const TStoredValueCheck& Field, const uint8_t* Record) {
  return ValueDecodes(Field, Record);
}

bool StoredValuesDecode(const TStoredValueCheck* Checks, size_t Count, const uint8_t* Record) {
  for (size_t i = 0; i < Count; ++i)
    if (!ValueDecodes(Checks[i], Record)) return false;
  return true;
}

}  // namespace kolvex
