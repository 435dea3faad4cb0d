// Inside the runtime helpers only: a number as a row of decimal digits, rounded to a
// count of significant digits and of decimals, and the standard float text forms built
// from it. Float, currency and integer values all pass through here, so that "Format",
// "FormatFloat" and the float texts round and lay out numbers alike.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"

namespace rtl::detail {

// A value to be written: a double, an exact currency amount or an exact integer.
struct Number {
  enum Kind { kDouble, kCurrency, kInteger } kind = kDouble;
  double real = 0;
  int64_t integer = 0;  // the integer, or the currency amount × 10,000

  static Number Of(double v) { return Number{kDouble, v, 0}; }
  static Number Of(Currency c) { return Number{kCurrency, 0, c.Value}; }
  static Number OfInteger(int64_t v) { return Number{kInteger, 0, v}; }
};

// value = 0.D1D2D3... × 10^exponent. Digits has neither leading nor trailing zeros and
// is empty for zero (which keeps the sign it had before rounding in `negative`).
struct DecimalDigits {
  enum Special { kFinite, kNaN, kInfinite } special = kFinite;
  bool negative = false;
  int exponent = 0;
  std::string digits;

  bool IsZero() const { return special == kFinite && digits.empty(); }
};

// Doubles carry at most this many significant digits; more would show binary noise.
inline constexpr int kDoublePrecision = 15;
// Currency amounts and integers are exact in every digit of an int64.
inline constexpr int kExactPrecision = 19;
// Used as `decimals` where the count of decimals is not limited.
inline constexpr int kAnyDecimals = 9999;

// The value rounded half away from zero to `precision` significant digits (at most 15
// for doubles) and then to `decimals` digits after the decimal point.
DecimalDigits ToDecimal(const Number& value, int precision, int decimals);

// The text forms of FloatToStrF: general (shortest of fixed and scientific), exponent
// (d.ddd...E+ddd), fixed, number (fixed with thousand separators) and currency.
// `digits` is the minimum count of exponent digits for general and exponent, else the
// count of decimals.
std::string FormatNumber(const Number& value, TFloatFormat format, int precision, int digits,
                         const FormatSettings& settings);

}  // namespace rtl::detail
