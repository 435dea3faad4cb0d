// Data type and sub-type codes of the engine: one byte each, shared by field
// definitions, expression tokens, index keys and the cursor. Stored in table files.
#pragma once

#include <cstdint>

namespace kolvex {

// TKOLVEXFieldDataType codes. 13, 14, 16 and 17 are not used; 0 = not yet known.
enum : uint8_t {
  dtUnknown = 0,
  dtString = 1,
  dtDate = 2,
  dtBlob = 3,
  dtBoolean = 4,
  dtSmallInt = 5,
  dtInteger = 6,
  dtFloat = 7,
  dtBCD = 8,
  dtBytes = 9,
  dtTime = 10,
  dtTimeStamp = 11,
  dtWord = 12,
  dtVarBytes = 15,
  dtLargeInt = 18,
};

// Sub-type codes; 0 = none.
enum : uint8_t {
  sdtNone = 0,
  sdtMoney = 21,        // float
  sdtMemo = 22,         // BLOB
  sdtGraphic = 26,      // BLOB
  sdtAutoInc = 29,      // integer
  sdtFixedChar = 31,    // string, trailing blanks kept
  sdtWideString = 32,   // string, two bytes per character
  sdtGUID = 50,         // string
  sdtRecordHash = 100,  // bytes, system field only
};

}  // namespace kolvex
