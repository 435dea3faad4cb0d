// Texts built from a pattern: "Format" with printf-like conversions over a list of
// arguments, and "FormatFloat" / "FormatCurr" with picture patterns such as "#,##0.00".
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"

namespace rtl {

// One argument of "Format": an integer, a float, a currency amount or a text. Booleans
// and pointers are refused at compile time. A text is copied, so a list of arguments may
// outlive the strings it was built from.
class FormatArg {
 public:
  enum Kind { kInt32, kInt64, kUInt64, kDouble, kCurrency, kString };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T v) {  // NOLINT: implicit by design
    if constexpr (std::is_signed_v<T>) {
      kind_ = sizeof(T) <= 4 ? kInt32 : kInt64;
      int_ = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) <= 4) {
      kind_ = kInt64;  // a 32-bit unsigned value fits a signed 64-bit one
      int_ = static_cast<int64_t>(v);
    } else {
      kind_ = kUInt64;
      int_ = static_cast<int64_t>(v);
    }
  }
  FormatArg(bool) = delete;
  FormatArg(double v) : kind_(kDouble), real_(v) {}
  FormatArg(float v) : kind_(kDouble), real_(v) {}
  FormatArg(long double v) : kind_(kDouble), real_(static_cast<double>(v)) {}
  FormatArg(Currency v) : kind_(kCurrency), int_(v.Value) {}
  FormatArg(char c) : kind_(kString), text_(1, c) {}
  FormatArg(const char* s) : kind_(kString), text_(s != nullptr ? s : "") {}
  FormatArg(std::string_view s) : kind_(kString), text_(s) {}
  FormatArg(const std::string& s) : kind_(kString), text_(s) {}
  FormatArg(std::nullptr_t) = delete;

  Kind kind() const { return kind_; }
  int64_t integer() const { return int_; }  // the bits of kUInt64, the amount × 10,000 of kCurrency
  double real() const { return real_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  double real_ = 0;
  std::string text_;
};

// Writes the pattern with each "%" conversion replaced by the next argument:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// index, width and precision are decimal numbers or "*", which takes the next argument
// (an integer). "%%" writes "%". Types (upper or lower case):
//   d  integer; precision = at least that many digits, zero-padded ("%.5d" -> 00012)
//   u  integer written as unsigned (a negative 32-bit value as its 32-bit pattern)
//   x  integer in upper-case hexadecimal, unsigned; precision as for d
//   e  scientific, precision = significant digits (default 15): 1.50000000000000E+003
//   f  fixed, precision = decimals (default 2)
//   g  general: fixed or scientific as FloatToStr (precision default 15): 0.5, 1E20
//   n  as f with thousand separators
//   m  money: as n with the currency symbol, precision default CurrencyDecimals
//   s  text; precision = at most that many columns
// Float conversions take doubles, currency amounts and integers. Width is counted in
// display columns (a full-width character takes two) and pads with blanks on the left,
// or on the right after "-". Floats round half away from zero on their decimal digits.
// A pattern that does not fit its arguments raises EConvertError ("Format '%s' invalid
// or incompatible with argument", "No argument for format '%s'").
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args = {});
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args,
                   const FormatSettings& settings);
std::string Format(std::string_view pattern, const std::vector<FormatArg>& args);
std::string Format(std::string_view pattern, const std::vector<FormatArg>& args,
                   const FormatSettings& settings);

// A value through a picture of up to three sections separated by ";": for positive
// values, for negative values (written without a sign of their own) and for zero. An
// empty or missing negative or zero section falls back to the first one, which then
// writes "-" before a negative value; an empty first section writes the value as
// FloatToStr does. In a section:
//   0     a digit, written even when it is a leading or trailing zero
//   #     a digit, written only when significant
//   .     the decimal separator (only when decimals follow)
//   ,     thousand separators throughout the integer part
//   E+ E- e+ e-  scientific notation; the "0"s after it give the least exponent digits,
//         "+" writes the sign of positive exponents too
//   '...' "..."  literal text; any other character is written as it stands
// The value is rounded to the decimals of the section; a value that rounds to zero takes
// the zero section.
std::string FormatFloat(std::string_view pattern, double value);
std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& settings);
std::string FormatCurr(std::string_view pattern, Currency value);
std::string FormatCurr(std::string_view pattern, Currency value, const FormatSettings& settings);

}  // namespace rtl
