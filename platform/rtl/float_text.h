// Float and currency values to text and back, with the decimal and thousand separators
// of a FormatSettings (the process-wide one when none is given).
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"

namespace rtl {

enum TFloatFormat {
  ffGeneral,   // fixed or scientific, whichever is shorter, trailing zeros removed
  ffExponent,  // -d.ddd...E+dddd
  ffFixed,     // -ddd.ddd
  ffNumber,    // -d,ddd.ddd
  ffCurrency,  // with the currency symbol as CurrencyFormat and NegCurrFormat place it
};

// Values are rounded half away from zero on their decimal digits; a double carries at
// most 15 significant digits. NaN and the infinities are written "NAN", "INF", "-INF".
// `precision` counts significant digits; `digits` is the minimum count of exponent
// digits (ffGeneral, ffExponent) or the count of decimals (the other forms).
// A fixed form whose integer part needs more than `precision` digits is written in the
// exponent form.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const FormatSettings& settings);
// ffGeneral with 15 significant digits: 0.1 is "0.1", 1E20 is "1E20".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const FormatSettings& settings);

// Currency texts are exact; ffGeneral writes up to four decimals without trailing zeros.
std::string CurrToStrF(Currency value, TFloatFormat format, int digits);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits,
                       const FormatSettings& settings);
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const FormatSettings& settings);

// Reads [blanks] [sign] digits [separator digits] [E [sign] digits] [blanks], with the
// settings' decimal separator and no thousand separators. A value beyond the range of a
// double, or any other text, raises EConvertError "'<text>' is not a valid floating
// point value"; the Try forms answer false and leave `value` alone.
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const FormatSettings& settings);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& settings);
// The same text, read exactly to four decimals (a fifth decimal of exactly one half goes
// to the even neighbour); beyond the range of Currency the text is invalid.
Currency StrToCurr(std::string_view text);
Currency StrToCurr(std::string_view text, const FormatSettings& settings);
bool TryStrToCurr(std::string_view text, Currency& value);
bool TryStrToCurr(std::string_view text, Currency& value, const FormatSettings& settings);

}  // namespace rtl
