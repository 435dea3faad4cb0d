// Decimal digits of doubles, currency amounts and integers, and the standard float text
// forms built from them.
#include "platform/rtl/number_digits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rtl::detail {
namespace {

// Turns a double, a currency amount or an integer into rounded decimal digits and lays them out as
// text. FormatNumber clamps its arguments and calls ToDecimal, which takes the digits from
// DoubleDigits or ExactDigits and rounds them; GeneralForm, ExponentForm or the fixed layout then
// write the result. Everything passes between the steps in a DecimalDigits, with no shared state.
// Trailing zeros are stripped after building and after rounding, because IsZero recognises zero by
// its empty digits and GeneralForm counts decimals from their length.
void StripTrailingZeros(DecimalDigits& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Keeps the first `keep` digits, rounding half away from zero on the next one.
void RoundToDigits(DecimalDigits& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  // The value is below a tenth of the last kept place, so it becomes zero: 0.004 to one decimal
  // has exponent -2 and keep -1.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  // With keep 0 the first digit still decides: 0.5 to no decimals drops its "5", carries, and
  // becomes "1" with exponent 1, which is 1.
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    // The carry ran past the first digit: 9.96 to two digits goes from "99" through "00" to "100",
    // and exponent 1 becomes 2, giving 10.
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[i];
    }
  }
  StripTrailingZeros(d);
}

// `scale` is the count of decimals held in the magnitude: 15000 with scale 4 gives exponent 5 - 4
// = 1 and digits "15", which is 1.5.
DecimalDigits ExactDigits(uint64_t magnitude, bool negative, int scale) {
  DecimalDigits d;
  d.negative = negative;
  if (magnitude == 0) return d;
  d.digits = std::to_string(magnitude);
  d.exponent = static_cast<int>(d.digits.size()) - scale;
  StripTrailingZeros(d);
  return d;
}

// The digits of a double, rounded half away from zero to 15 significant digits. They are
// taken from 51 correctly rounded digits, so that a value that lies exactly halfway
// (1234.5) is seen as such and not sent to the even neighbour as printf would.
DecimalDigits DoubleDigits(double v) {
  DecimalDigits d;
  if (std::isnan(v)) {
    d.special = DecimalDigits::kNaN;
    return d;
  }
  // signbit also sees the sign of -0.0, which a comparison with 0 would miss.
  d.negative = std::signbit(v);
  if (std::isinf(v)) {
    d.special = DecimalDigits::kInfinite;
    return d;
  }
  if (v == 0) return d;
  char text[80];
  std::snprintf(text, sizeof text, "%.50e", std::fabs(v));
  const char* e = text;
  while (*e != 'e') {
    if (*e >= '0' && *e <= '9') d.digits.push_back(*e);
    ++e;
  }
  // printf puts one digit before the point, DecimalDigits none, hence the + 1: 1.2345e+03 becomes
  // "12345" with exponent 4.
  d.exponent = std::atoi(e + 1) + 1;
  StripTrailingZeros(d);
  RoundToDigits(d, kDoublePrecision);
  return d;
}

std::string SpecialText(const DecimalDigits& d) {
  if (d.special == DecimalDigits::kNaN) return "NAN";
  return d.negative ? "-INF" : "INF";
}

std::string ExponentText(int exponent, bool alwaysSign, int minDigits) {
  std::string s = "E";
  if (exponent < 0)
    s += '-';
  else if (alwaysSign)
    s += '+';
  std::string n = std::to_string(std::abs(exponent));
  if (static_cast<int>(n.size()) < minDigits) s.append(minDigits - n.size(), '0');
  return s + n;
}

// The integer part of a rounded value (at least "0"), grouped when `separator` is set.
std::string IntegerPart(const DecimalDigits& d, char separator) {
  std::string digits;
  if (d.exponent > 0) {
    digits = d.digits.substr(0, std::min<size_t>(d.exponent, d.digits.size()));
    // Puts back the zeros stripped from the end: 100 is held as "1" with exponent 3.
    digits.append(d.exponent - digits.size(), '0');
  } else {
    digits = "0";
  }
  if (separator == 0) return digits;
  std::string grouped;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    grouped += digits[i];
    // Digits still to come; a separator follows when they form whole groups, so 1234567 gets one
    // after the 1 (6 left) and after the 4 (3 left).
    const size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) grouped += separator;
  }
  return grouped;
}

// Exactly `count` decimals of a rounded value.
std::string FractionPart(const DecimalDigits& d, int count) {
  std::string f;
  for (int i = 0; i < count; ++i) {
    const int index = d.exponent + i;  // position in `digits` of the i-th decimal
    // Positions outside the stored digits are zeros on either side: 0.05 is "5" with exponent -1,
    // so index -1 gives '0' and index 0 gives '5'.
    f += index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
  }
  return f;
}

std::string ExponentForm(const DecimalDigits& d, int precision, int minDigits, bool alwaysSign,
                         const FormatSettings& settings) {
  std::string s = d.negative && !d.IsZero() ? "-" : "";
  s += d.digits.empty() ? '0' : d.digits[0];
  if (precision > 1) {
    s += settings.DecimalSeparator;
    for (int i = 1; i < precision; ++i) s += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  }
  // Zero has exponent 0, which would otherwise be written as -1.
  return s + ExponentText(d.IsZero() ? 0 : d.exponent - 1, alwaysSign, minDigits);
}

std::string GeneralForm(const DecimalDigits& d, int precision, int minDigits,
                        const FormatSettings& settings) {
  if (d.IsZero()) return "0";
  std::string s = d.negative ? "-" : "";
  // Fixed notation covers exponents from -3 to `precision`: 0.0001 (exponent -3) stays fixed,
  // 0.00001 becomes 1E-5, and at precision 15 the value 1e15 (exponent 16) becomes 1E15.
  if (d.exponent > precision || d.exponent < -3) {
    s += d.digits[0];
    if (d.digits.size() > 1) s += settings.DecimalSeparator + d.digits.substr(1);
    return s + ExponentText(d.exponent - 1, false, minDigits);
  }
  s += IntegerPart(d, 0);
  const int decimals = static_cast<int>(d.digits.size()) - d.exponent;
  if (decimals > 0) s += settings.DecimalSeparator + FractionPart(d, decimals);
  return s;
}

// `amount` must come without a sign, since the negative patterns place the minus or parentheses
// themselves. Format numbers not listed use the default pattern.
std::string WithCurrency(const std::string& amount, bool negative, const FormatSettings& s) {
  const std::string& c = s.CurrencyString;
  if (!negative) {
    switch (s.CurrencyFormat) {
      case 1: return amount + c;
      case 2: return c + " " + amount;
      case 3: return amount + " " + c;
      default: return c + amount;
    }
  }
  switch (s.NegCurrFormat) {
    case 0: return "(" + c + amount + ")";
    case 2: return c + "-" + amount;
    case 3: return c + amount + "-";
    case 4: return "(" + amount + c + ")";
    case 5: return "-" + amount + c;
    case 6: return amount + "-" + c;
    case 7: return amount + c + "-";
    case 8: return "-" + amount + " " + c;
    case 9: return "-" + c + " " + amount;
    case 10: return amount + " " + c + "-";
    case 11: return c + " " + amount + "-";
    case 12: return c + " " + "-" + amount;
    case 13: return amount + "-" + " " + c;
    case 14: return "(" + c + " " + amount + ")";
    case 15: return "(" + amount + " " + c + ")";
    default: return "-" + c + amount;
  }
}

}  // namespace

DecimalDigits ToDecimal(const Number& value, int precision, int decimals) {
  DecimalDigits d;
  int limit = kExactPrecision;
  switch (value.kind) {
    case Number::kDouble:
      limit = kDoublePrecision;
      d = DoubleDigits(value.real);
      break;
    case Number::kCurrency:
    case Number::kInteger: {
      const bool negative = value.integer < 0;
      // Negating in unsigned arithmetic keeps INT64_MIN defined, whose magnitude 2^63 does not fit
      // an int64_t.
      const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.integer)
                                          : static_cast<uint64_t>(value.integer);
      d = ExactDigits(magnitude, negative, value.kind == Number::kCurrency ? 4 : 0);
      break;
    }
  }
  if (d.special != DecimalDigits::kFinite) return d;
  // Significant digits come first, so decimals are rounded from the cleaned value: the double
  // 1.005 lies slightly below that, becomes 1.005 at 15 digits and then 1.01 at two decimals.
  RoundToDigits(d, std::clamp(precision, 1, limit));
  // Uses the exponent after the first rounding, which a carry may have raised.
  if (decimals < kAnyDecimals) RoundToDigits(d, d.exponent + decimals);
  return d;
}

std::string FormatNumber(const Number& value, TFloatFormat format, int precision, int digits,
                         const FormatSettings& settings) {
  const int limit = value.kind == Number::kDouble ? kDoublePrecision : kExactPrecision;
  precision = std::clamp(precision, 1, limit);
  if (format == ffGeneral || format == ffExponent) {
    const DecimalDigits d = ToDecimal(value, precision, kAnyDecimals);
    if (d.special != DecimalDigits::kFinite) return SpecialText(d);
    // Here `digits` is a minimum count of exponent digits; below it is clamped again as a count of
    // decimals.
    digits = std::clamp(digits, 0, 4);
    return format == ffGeneral ? GeneralForm(d, precision, digits, settings)
                               : ExponentForm(d, precision, digits, true, settings);
  }
  digits = std::clamp(digits, 0, 18);
  const DecimalDigits d = ToDecimal(value, precision, digits);
  if (d.special != DecimalDigits::kFinite) return SpecialText(d);
  // For example 1e16 at precision 15 has exponent 17 and is written as 1.00000000000000E+016.
  if (d.exponent > precision)  // more integer digits than the value carries
    return ExponentForm(ToDecimal(value, precision, kAnyDecimals), precision, 3, true, settings);
  std::string amount = IntegerPart(d, format == ffFixed ? 0 : settings.ThousandSeparator);
  if (digits > 0) amount += settings.DecimalSeparator + FractionPart(d, digits);
  // A negative value that rounded to zero loses its sign: -0.004 to two decimals is 0.00.
  const bool negative = d.negative && !d.IsZero();
  if (format == ffCurrency) return WithCurrency(amount, negative, settings);
  return negative ? "-" + amount : amount;
}

}  // namespace rtl::detail
