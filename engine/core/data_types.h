// Data type and sub-type codes of the engine: one byte each, shared by field
// definitions, expression tokens, index keys and the cursor. Stored in table files.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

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

// A set of 8-bit type or sub-type codes.
class TKOLVEXTypeCodeSet {
 public:
  constexpr TKOLVEXTypeCodeSet() = default;
  constexpr TKOLVEXTypeCodeSet(std::initializer_list<uint8_t> Codes) {
    for (uint8_t c : Codes) FBits[c >> 6] |= uint64_t{1} << (c & 63);
  }
  constexpr bool Contains(uint8_t Code) const { return (FBits[Code >> 6] >> (Code & 63)) & 1; }
  constexpr bool Empty() const { return (FBits[0] | FBits[1] | FBits[2] | FBits[3]) == 0; }

 private:
  std::array<uint64_t, 4> FBits{};
};
using TKOLVEXDataTypeSet = TKOLVEXTypeCodeSet;
using TKOLVEXSubTypeSet = TKOLVEXTypeCodeSet;

}  // namespace kolvex
