// Float and currency texts: writing through the shared digit forms, and reading with the
// settings' decimal separator.
#include "platform/rtl/float_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_digits.h"

namespace rtl {
namespace {

// A decimal number as written: sign, the digits of the mantissa without its separator,
// how many of them stood after the separator, and the exponent.
struct ScannedNumber {
  bool negative = false;
  std::string digits;
  // "12.50" is kept as digits "1250" with decimals 2.
  int decimals = 0;
  long exponent = 0;
};

// Fills `n` from the whole text: " -12.50e3 " gives negative, "1250", 2 decimals and exponent 3.
// Digits are appended and decimals counted up, so `n` must arrive freshly constructed. On false it
// may be partly filled and must not be used.
bool ScanNumber(std::string_view text, char decimalSeparator, ScannedNumber& n) {
  size_t i = 0;
  const size_t end = text.size();
  while (i < end && text[i] == ' ') ++i;
  size_t last = end;
  while (last > i && text[last - 1] == ' ') --last;
  // Blanks are skipped before the sign but not after it, so "- 5" finds no digit and is refused.
  if (i < last && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
  bool any = false;
  bool separator = false;
  for (; i < last; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      n.digits += c;
      if (separator) ++n.decimals;
      any = true;
    } else if (c == decimalSeparator && !separator) {
      // A second separator ends the mantissa here and then fails the final check.
      separator = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: "5." and ".5" pass, "." and "e5" do not.
  if (!any) return false;
  if (i < last && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < last && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i == last) return false;
    // The exponent stops growing once it has six digits, which keeps it from overflowing while the
    // remaining digits are still consumed.
    for (; i < last && text[i] >= '0' && text[i] <= '9'; ++i)
      if (n.exponent < 100000) n.exponent = n.exponent * 10 + (text[i] - '0');
    if (negativeExponent) n.exponent = -n.exponent;
  }
  // Any character left over, such as a thousand separator, makes the text invalid.
  return i == last;
}

// Rebuilds the number with "." whatever separator the settings use, so "1250" with 2 decimals and
// exponent 3 becomes "12.50e3" for strtod. Overflow comes back as infinity and is refused with
// `value` untouched; a number too small for a double is accepted as strtod rounds it.
bool ScannedToDouble(const ScannedNumber& n, double& value) {
  std::string c = n.negative ? "-" : "";
  c += n.digits.substr(0, n.digits.size() - n.decimals);
  if (n.decimals > 0) c += "." + n.digits.substr(n.digits.size() - n.decimals);
  c += "e" + std::to_string(n.exponent);
  const double v = std::strtod(c.c_str(), nullptr);
  if (std::isinf(v)) return false;
  value = v;
  return true;
}

// Exact: the digits scaled to four decimals, the first dropped digit of exactly one half
// going to the even neighbour.
bool ScannedToCurrency(const ScannedNumber& n, Currency& value) {
  // For "1.23456" the shift is 0 - 5 + 4 = -1: "12345" is kept, "6" is dropped, and the result
  // rounds up to 12346, that is 1.2346.
  const long shift = n.exponent - n.decimals + 4;  // value × 10,000 = digits × 10^shift
  std::string digits = n.digits;
  // Zero is settled before the range checks, so "0e999" is still 0 despite its large exponent.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = Currency{0};
    return true;
  }
  digits.erase(0, first);
  // With a non-zero leading digit, more than 19 added zeros cannot fit 64 bits. The test also
  // bounds the append below.
  if (shift > 19) return false;
  std::string kept = digits;
  std::string dropped;
  if (shift >= 0) {
    kept.append(shift, '0');
  } else if (static_cast<size_t>(-shift) > digits.size()) {
    kept = "0";  // below half a unit
  } else if (static_cast<size_t>(-shift) == digits.size()) {
    // The value lies between a tenth of a unit and one unit, so rounding decides: 0.00005 is a tie
    // and goes to 0, 0.00006 becomes 0.0001.
    kept = "0";
    dropped = digits;
  } else {
    kept = digits.substr(0, digits.size() + shift);
    dropped = digits.substr(digits.size() + shift);
  }
  // Leading zeros are gone, so the length measures the size. Nineteen digits fit an unsigned
  // 64-bit number, hence stoull cannot throw.
  if (kept.size() > 19) return false;
  uint64_t magnitude = std::stoull(kept);
  if (!dropped.empty()) {
    // Digits after the first dropped one break a tie. 0.00015 goes up to 2 units and 0.00025 stays
    // at 2, but 0.000251 goes up to 3.
    const bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
    if (dropped[0] > '5' || (dropped[0] == '5' && (rest || magnitude % 2 == 1))) ++magnitude;
  }
  // The negative range reaches one unit further than the positive one.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (n.negative ? 1 : 0);
  if (magnitude > limit) return false;
  // Negating while still unsigned lets the lowest 64-bit value through without signed overflow.
  value = Currency{n.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude)};
  return true;
}

[[noreturn]] void InvalidFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

}  // namespace

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const FormatSettings& settings) {
  return detail::FormatNumber(detail::Number::Of(value), format, precision, digits, settings);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, DefaultFormatSettings());
}

std::string FloatToStr(double value, const FormatSettings& settings) {
  return FloatToStrF(value, ffGeneral, detail::kDoublePrecision, 0, settings);
}

std::string FloatToStr(double value) { return FloatToStr(value, DefaultFormatSettings()); }

std::string CurrToStrF(Currency value, TFloatFormat format, int digits,
                       const FormatSettings& settings) {
  // Asks for the exact precision instead of the 15 digits of a double, so large amounts keep their
  // last decimals.
  return detail::FormatNumber(detail::Number::Of(value), format, detail::kExactPrecision, digits,
                              settings);
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits) {
  return CurrToStrF(value, format, digits, DefaultFormatSettings());
}

std::string CurrToStr(Currency value, const FormatSettings& settings) {
  return CurrToStrF(value, ffGeneral, 0, settings);
}

std::string CurrToStr(Currency value) { return CurrToStr(value, DefaultFormatSettings()); }

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& settings) {
  ScannedNumber n;
  // The conversion runs after a complete scan and writes `value` on success alone, which leaves
  // the caller's variable untouched on failure.
  return ScanNumber(text, settings.DecimalSeparator, n) && ScannedToDouble(n, value);
}

bool TryStrToFloat(std::string_view text, double& value) {
  return TryStrToFloat(text, value, DefaultFormatSettings());
}

double StrToFloat(std::string_view text, const FormatSettings& settings) {
  double value = 0;
  // InvalidFloat does not return, so the line below is reached with a parsed value.
  if (!TryStrToFloat(text, value, settings)) InvalidFloat(text);
  return value;
}

double StrToFloat(std::string_view text) { return StrToFloat(text, DefaultFormatSettings()); }

bool TryStrToCurr(std::string_view text, Currency& value, const FormatSettings& settings) {
  ScannedNumber n;
  return ScanNumber(text, settings.DecimalSeparator, n) && ScannedToCurrency(n, value);
}

bool TryStrToCurr(std::string_view text, Currency& value) {
  return TryStrToCurr(text, value, DefaultFormatSettings());
}

Currency StrToCurr(std::string_view text, const FormatSettings& settings) {
  Currency value;
  if (!TryStrToCurr(text, value, settings)) InvalidFloat(text);
  return value;
}

Currency StrToCurr(std::string_view text) { return StrToCurr(text, DefaultFormatSettings()); }

}  // namespace rtl
