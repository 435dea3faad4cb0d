// A stored BCD value is read as the currency form reads it (whole digits and four decimals
// in a signed 64-bit integer): the check takes exactly the values that reading holds,
// around the limit, with leading zeros, with decimals dropped or missing.
#include "engine/cursor/stored_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/storage/bcd.h"

namespace kolvex {
namespace {

struct BcdCase {
  const char* Digits;  // the packed digits, most significant first ('A'..'F' for bad nibbles)
  uint8_t Places;
  bool Negative;
  bool Decodes;
};

// The record of one BCD field at offset 0: its null flag, then the value's bytes.
std::vector<uint8_t> RecordOf(const BcdCase& Case) {
  TBcd bcd;
  const std::string digits = Case.Digits;
  bcd.Precision = uint8_t(digits.size());
  bcd.SignSpecialPlaces = uint8_t(Case.Places | (Case.Negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    SetBcdDigit(bcd, unsigned(i), uint8_t(c <= '9' ? c - '0' : c - 'A' + 10));
  }
  std::vector<uint8_t> record(1 + BcdSize);
  record[0] = 1;
  WriteBcd(bcd, record.data() + 1);
  return record;
}

TEST(StoredValuesTest, ABcdValueDecodesExactlyWhenTheCurrencyFormHoldsIt) {
  const std::string zeros63(63, '0');
  const BcdCase cases[] = {
      {"9223372036854775807", 4, false, true},    // 922,337,203,685,477.5807: the limit
      {"9223372036854775808", 4, false, false},   // one unit past it
      {"9223372036854775807", 4, true, true},     // the limit below zero
      {"09223372036854775807", 4, false, true},   // a leading zero adds nothing
      {"10000000000000000000", 4, false, false},  // 10^15: 20 digits of units
      {"922337203685477580799", 6, false, true},  // decimals past four are dropped
      {"922337203685477580899", 6, false, false},
      {"92233720368547758", 2, false, true},      // missing decimals read as zeros
      {"92233720368547759", 2, false, false},
      {"922337203685477", 0, false, true},
      {"922337203685478", 0, false, false},
      {"0", 0, false, true},
      {"12A4", 2, false, false},                  // a nibble that is no decimal digit
      {"1234", 5, false, false},                  // more decimals than digits
  };
  for (const BcdCase& c : cases) {
    TKOLVEXFieldDefinition field;
    field.DataType = dtBCD;
    field.DataSize = uint16_t(BcdSize);
    field.Offset = 0;
    const std::vector<uint8_t> record = RecordOf(c);
    EXPECT_EQ(StoredValueDecodes(field, record.data()), c.Decodes)
        << c.Digits << " with " << int(c.Places) << " places" << (c.Negative ? ", negative" : "");
    EXPECT_EQ(StoredValueDecodes(StoredValueCheckOf(field), record.data()), c.Decodes) << c.Digits;
  }
  // 64 digits: a one after 63 zeros fits; a one before 63 zeros does not.
  const std::string small = zeros63 + "1", large = "1" + zeros63;
  EXPECT_TRUE(StoredValueDecodes({0, uint16_t(BcdSize), dtBCD}, RecordOf({small.c_str(), 0, false, true}).data()));
  EXPECT_FALSE(StoredValueDecodes({0, uint16_t(BcdSize), dtBCD}, RecordOf({large.c_str(), 0, false, false}).data()));
}

// A stored text ends inside its field, wherever its zero lies: at its end, in its middle
// with other bytes after it (as a shorter text written over a longer one leaves), or not
// at all.
TEST(StoredValuesTest, ATextDecodesWhenItEndsInsideItsField) {
  struct TextCase {
    std::vector<uint8_t> Bytes;  // the field's 4 bytes
    bool Decodes;
  };
  const TextCase cases[] = {
      {{'a', 'b', 0, 0}, true},
      {{'a', 'b', 'c', 0}, true},
      {{'a', 0, 'c', 'd'}, true},
      {{0, 'b', 'c', 'd'}, true},
      {{'a', 'b', 'c', 'd'}, false},
  };
  for (const TextCase& c : cases) {
    std::vector<uint8_t> record{1};
    record.insert(record.end(), c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(StoredValueDecodes(TStoredValueCheck{0, 4, dtString}, record.data()), c.Decodes)
        << std::string(c.Bytes.begin(), c.Bytes.end());
  }
}

}  // namespace
}  // namespace kolvex
