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
  // Read as the currency form reads it: the whole digits and four decimals in a signed
  // 64-bit integer.
  const unsigned whole = bcd.Precision - places;
  uint64_t value = 0;
  auto push = [&value](uint64_t Digit) {
    if (value > (uint64_t(INT64_MAX) - Digit) / 10) return false;
    value = value * 10 + Digit;
    return true;
  };
  for (unsigned i = 0; i < bcd.Precision; ++i)
    if (BcdDigit(bcd, i) > 9) return false;
  for (unsigned i = 0; i < whole; ++i)
    if (!push(BcdDigit(bcd, i))) return false;
  for (unsigned k = 0; k < 4; ++k)
    if (!push(k < places ? BcdDigit(bcd, whole + k) : 0)) return false;
  return true;
}

}  // namespace

// Whether the stored value of Field in Record reads back as a value of its type: a date,
// time or timestamp in the calendar, a finite number, a BCD value of decimal digits, a
// string that ends inside its field, and a null flag of 0 or 1. A NULL field holds no
// value to read. (BLOB references are the chain check's.)
bool StoredValueDecodes(const TKOLVEXFieldDefinition& Field, const uint8_t* Record) {
  if (Field.IsSystemField() || Field.ExpressionField) return true;
  // The null flag is 1 for a value and 0 for NULL; any other byte is damage.
  const uint8_t* flag = Record + Field.Offset;
  if (*flag > 1) return false;
  if (*flag == 0) return true;
  const uint8_t* value = flag + 1;
  switch (Field.DataType) {
    case dtString:
      return Field.DataSize == 0 || std::memchr(value, 0, Field.DataSize) != nullptr;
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

}  // namespace kolvex
