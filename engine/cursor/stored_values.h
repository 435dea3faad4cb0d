// Whether a stored field value reads back as a value of its type. Verify, repair and the
// open check find damage with it; the cursor's writes refuse a record that fails it, so
// that no write lets in what a check would later set aside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/storage/field_def.h"

namespace kolvex {

// Whether the stored value of Field in Record reads back as a value of its type: a date,
// time or timestamp in the calendar, a finite number, a BCD value of decimal digits, a
// string that ends inside its field, and a null flag of 0 or 1. A NULL field holds no
// value to read. (BLOB references are the chain check's.)
bool StoredValueDecodes(const TKOLVEXFieldDefinition& Field, const uint8_t* Record);

// What that check needs of a field that holds a value of its own (not the record's ID or
// hash, nor a computed field), packed for a check of many records in a row: a bulk load's
// rows are checked against a few bytes per field, not the fields' whole definitions.
struct TStoredValueCheck {
  uint16_t Offset = 0;
  uint16_t DataSize = 0;
  uint8_t DataType = 0;
};
TStoredValueCheck StoredValueCheckOf(const TKOLVEXFieldDefinition& Field);
bool StoredValueDecodes(const TStoredValueCheck& Check, const uint8_t* Record);
// Whether every one of Count checks holds for Record, in one loop.
bool StoredValuesDecode(const TStoredValueCheck* Checks, size_t Count, const uint8_t* Record);

}  // namespace kolvex
