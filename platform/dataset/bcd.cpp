// Packed decimal values (layout in bcd.h).
#include "platform/dataset/bcd.h"

#include <string>

#include "platform/rtl/exceptions.h"

namespace db {

namespace {
// Digit 0 is the most significant. An even i takes the high nibble, so digit 5 is the low nibble
// of Fraction[2].
int DigitAt(const TBcd& bcd, int i) {
  uint8_t b = bcd.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}
void SetDigit(TBcd& bcd, int i, int d) {
  uint8_t& b = bcd.Fraction[i / 2];
  if (i % 2 == 0) b = static_cast<uint8_t>((b & 0x0F) | (d << 4));
  else b = static_cast<uint8_t>((b & 0xF0) | d);
}
}  // namespace

rtl::Currency BcdToCurrency(const TBcd& bcd) {
  int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  if (precision == 0) return rtl::Currency{};
  int places = bcd.SignSpecialPlaces & 0x3F;
  // Keeps intDigits from going negative and digit reads within Fraction, since the six bits can
  // hold up to 63.
  if (places > precision) places = precision;
  bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  // Accumulate as a positive magnitude scaled by 10,000, checking for overflow.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
  uint64_t value = 0;
  int intDigits = precision - places;
  auto push = [&](int d) {
    // Tested before multiplying, because value * 10 + d could wrap. Leading zeros always pass.
    if (value > (limit - d) / 10) throw rtl::EConvertError("BCD overflow");
    value = value * 10 + d;
  };
  for (int i = 0; i < intDigits; ++i) push(DigitAt(bcd, i));
  // Four decimals are pushed whatever places is, which gives the scale: digits 12345 with 2 places
  // push 1,2,3,4,5,0,0 and give 1234500, or 123.45.
  for (int k = 0; k < 4; ++k) push(k < places ? DigitAt(bcd, intDigits + k) : 0);
  int64_t v = static_cast<int64_t>(value);
  return rtl::Currency{negative ? -v : v};
}

TBcd CurrencyToBcd(rtl::Currency value, int places) {
  if (places < 0) places = 0;
  if (places > 4) places = 4;
  TBcd bcd;
  bcd.Precision = 32;
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places);
  // Magnitude without risking overflow of the most negative value.
  uint64_t mag = value.Value < 0 ? static_cast<uint64_t>(-(value.Value + 1)) + 1
                                 : static_cast<uint64_t>(value.Value);
  for (int k = places; k < 4; ++k) mag /= 10;  // cut the decimals beyond Places
  // Tested after the cut, so -0.0040 at 2 places becomes plain zero without a sign.
  if (value.Value < 0 && mag != 0) bcd.SignSpecialPlaces |= 0x80;
  // Filled backward from digit 31, the last within Precision 32; digits not reached stay zero.
  for (int i = 31; i >= 0 && mag > 0; --i) {
    SetDigit(bcd, i, static_cast<int>(mag % 10));
    mag /= 10;
  }
  return bcd;
}

}  // namespace db
