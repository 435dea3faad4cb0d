// Rounding, truncation, BCD and old-format decimals.
//
// BCD field value (34 bytes):
//   | Precision (1) | SignSpecialPlaces (1) | Fraction (32) |
//   Precision: number of digits held, 0 means the value 0; this code always writes 32.
//   SignSpecialPlaces: bit 7 set = negative; bits 0-5 = decimal places.
//   Fraction: the digits packed two per byte, high nibble first, most significant digit
//   first; the last `places` of the Precision digits follow the decimal point.
#include "engine/core/storage/rounding.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

constexpr int64_t kCurrencyScale = 10000;

long double PowerOfTen(int places) {
  long double p = 1;
  for (int i = 0; i < places; ++i) p *= 10;
  return p;
}

int64_t CurrencyUnit(uint8_t places) {
  // The currency step that keeps `places` decimals: 10^(4 - places).
  int64_t unit = 1;
  for (int i = places < 4 ? places : 4; i < 4; ++i) unit *= 10;
  return unit;
}

// From 2^64 on a long double holds no fraction, so there is nothing left to cut.
constexpr long double kNoFraction = 18446744073709551616.0L;

}  // namespace

long double RoundFloat(uint8_t Places, long double X) {
  if (X == 0) return 0;
  if (!std::isfinite(X) || std::fabs(X) >= kNoFraction) return X;
  const long double p = PowerOfTen(Places > 20 ? 20 : Places);
  const long double y = X * p;
  return (X > 0 ? std::trunc(y + 0.5L) : std::trunc(y - 0.5L)) / p;
}

long double TruncateFloat(uint8_t Places, long double X) {
  if (X == 0) return 0;
  if (!std::isfinite(X) || std::fabs(X) >= kNoFraction) return X;
  const long double p = PowerOfTen(Places > 20 ? 20 : Places);
  long double y = X * p;
  // Values arrive as doubles, which hold most decimal fractions only approximately:
  // 0.57 is stored a little below 0.57, and 0.57 x 100 computed earlier is 56.99...
  // A product within two units in the last place of a double from a whole number is that
  // whole number; otherwise truncating 0.57 to two places would give 0.56.
  const long double whole = std::nearbyint(y);
  if (std::fabs(y - whole) <= std::fabs(y) * 0x1p-52L) y = whole;
  return std::trunc(y) / p;
}

int64_t RoundCurrency(uint8_t Places, int64_t C) {
  const int64_t unit = CurrencyUnit(Places);
  if (C == 0 || unit == 1) return C;
  const int64_t sign = C > 0 ? 1 : -1;
  int64_t q = C / unit;
  const int64_t r = C % unit;  // same sign as C, |r| < unit
  if (2 * (r < 0 ? -r : r) >= unit) q += sign;
  // Only the last half step below the currency limits rounds to a value beyond them;
  // the nearest representable multiple is then the one toward zero.
  if (q > std::numeric_limits<int64_t>::max() / unit || q < std::numeric_limits<int64_t>::min() / unit)
    q -= sign;
  return q * unit;
}

int64_t TruncateCurrency(uint8_t Places, int64_t C) {
  const int64_t unit = CurrencyUnit(Places);
  return (C / unit) * unit;
}

void CurrencyToBCD(uint8_t Decimals, uint8_t* BCD, int64_t C) {
  std::memset(BCD, 0, BCD_SIZE);
  const uint64_t magnitude = C < 0 ? 0 - static_cast<uint64_t>(C) : static_cast<uint64_t>(C);
  uint64_t whole = magnitude / kCurrencyScale;
  const uint64_t fraction = magnitude % kCurrencyScale;  // four decimals

  int wholeDigits = 0;
  for (uint64_t w = whole; w != 0; w /= 10) ++wholeDigits;
  // 32 digits in all. More places than fit beside the whole part would lose leading
  // digits; they could only ever be zeros after the fourth, so fewer are written.
  int places = Decimals > 32 ? 32 : Decimals;
  if (places > 32 - wholeDigits) places = 32 - wholeDigits;

  uint8_t digits[32] = {};
  for (int i = 31 - places; i >= 0 && whole != 0; --i, whole /= 10) digits[i] = whole % 10;
  for (int k = 0; k < places && k < 4; ++k) {
    static constexpr uint64_t kWeights[4] = {1000, 100, 10, 1};
    digits[32 - places + k] = (fraction / kWeights[k]) % 10;
  }

  BCD[0] = 32;
  BCD[1] = static_cast<uint8_t>(places) | (C < 0 ? 0x80 : 0);
  for (int i = 0; i < 16; ++i) BCD[2 + i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
}

int64_t BCDToCurrency(const uint8_t* BCD) {
  int precision = BCD[0];
  if (precision == 0) return 0;
  if (precision > 64) precision = 64;
  const int places = BCD[1] & 0x3F;
  const bool negative = (BCD[1] & 0x80) != 0;

  // Digits past the fourth decimal are cut; the rest are scaled up to four decimals.
  const int used = places > 4 ? precision - (places - 4) : precision;
  const int scale = places < 4 ? 4 - places : 0;
  const unsigned __int128 limit =
      negative ? static_cast<unsigned __int128>(1) << 63 : std::numeric_limits<int64_t>::max();
  unsigned __int128 value = 0;
  bool saturated = false;
  for (int k = 0; k < used + scale && !saturated; ++k) {
    int digit = 0;
    if (k < used) {
      const uint8_t b = BCD[2 + k / 2];
      digit = (k % 2 == 0) ? b >> 4 : b & 0x0F;
    }
    value = value * 10 + digit;
    if (value > limit) saturated = true;
  }
  if (saturated) value = limit;
  if (negative) return static_cast<int64_t>(0 - static_cast<uint64_t>(value));
  return static_cast<int64_t>(value);
}

int64_t OldDecimalToCurrency(int64_t V) {
  std::string digits = std::to_string(V);
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  const size_t places = static_cast<size_t>(digits.back() - '0');
  digits.pop_back();
  if (digits.size() < places) digits.insert(0, places - digits.size(), '0');

  const size_t point = digits.size() - places;
  unsigned __int128 value = 0;
  for (size_t i = 0; i < point; ++i) value = value * 10 + (digits[i] - '0');
  // Four decimals; a fifth and later ones round half away from zero.
  for (size_t k = 0; k < 4; ++k) value = value * 10 + (k < places ? digits[point + k] - '0' : 0);
  if (places > 4 && digits[point + 4] >= '5') value += 1;

  const unsigned __int128 limit =
      negative ? static_cast<unsigned __int128>(1) << 63 : std::numeric_limits<int64_t>::max();
  if (value > limit) {
    throw rtl::Exception("'" + std::string(negative ? "-" : "") + digits.substr(0, point) + "." +
                         digits.substr(point) + "' is not a valid currency value");
  }
  if (negative) return static_cast<int64_t>(0 - static_cast<uint64_t>(value));
  return static_cast<int64_t>(value);
}

}  // namespace kolvex
