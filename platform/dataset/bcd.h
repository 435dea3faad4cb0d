// The packed decimal value of BCD fields and its conversion to and from currency.
//
// Layout (34 bytes, the native form of a BCD field's data):
//   byte 0       Precision: number of digits held (0 means the value zero)
//   byte 1       SignSpecialPlaces: bit 7 set = negative, bits 0-5 = decimal places
//   bytes 2..33  Fraction: 64 decimal digits, two per byte, high nibble first, most
//                significant digit first; the last `places` of the first `Precision`
//                digits follow the decimal point.
// Invariants: Precision <= 64, places <= Precision; digits past Precision are zero.
#pragma once

#include <array>
#include <cstdint>

#include "platform/rtl/currency.h"

namespace db {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  std::array<uint8_t, 32> Fraction{};
};
static_assert(sizeof(TBcd) == 34, "TBcd mirrors the 34-byte field value");

// The value as currency (four decimals); places beyond four are cut toward zero, and a
// value beyond the range of currency raises rtl::EConvertError.
rtl::Currency BcdToCurrency(const TBcd& bcd);
// Precision 32 with Places decimals (0 to 4 carry the whole currency value; digits of
// the value beyond Places are cut toward zero).
TBcd CurrencyToBcd(rtl::Currency value, int places = 4);

}  // namespace db
