// The ANSI literal forms of dates, times, booleans, floats and currency, and the checks
// of texts in the process-wide formatting settings.
#include "engine/core/text/ansi_literals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/core/text/locale.h"
#include "engine/core/text/string_routines.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"

namespace kolvex {
namespace {

// Converts dates, times, booleans, floats and currency to and from fixed text forms that do not
// follow the user's settings. The parsers in the unnamed namespace return an empty optional for
// bad text, and the raising readers turn that into an EConvertError. Float and currency share one
// decimal scanner and differ in how they scale and round its digits. Times are written from whole
// milliseconds, floats from the shortest digits that restore the double. The locale functions near
// the end hand over to rtl routines instead, and no state is kept between calls.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Changes only a to z and so keeps the length; RemoveMark needs that, because it finds a position
// in the upper-case copy and erases at the same position in the original.
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Never cuts: Pad(50, 3) gives 050, while a number already as wide as asked is returned whole.
// Meant for non-negative values, as a minus sign would end up behind the zeros.
std::string Pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  return s.size() < static_cast<size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

std::optional<int> ToInt(std::string_view s) {
  try {
    return AnsiStrToInt(s);
  } catch (const rtl::EConvertError&) {
    return std::nullopt;
  }
}

double DateOfDayNumber(int32_t DayNumber) { return static_cast<double>(DayNumber - rtl::DateDelta); }

// --- dates ------------------------------------------------------------------------------

std::optional<double> ParseAnsiDate(std::string_view Text) {
  const size_t p1 = Text.find('-');
  if (p1 == std::string_view::npos) return std::nullopt;
  const size_t p2 = Text.find('-', p1 + 1);
  if (p2 == std::string_view::npos) return std::nullopt;
  auto y = ToInt(Text.substr(0, p1)), m = ToInt(Text.substr(p1 + 1, p2 - p1 - 1)),
       d = ToInt(Text.substr(p2 + 1));
  rtl::TDateTime date;
  if (!y || !m || !d || !rtl::TryEncodeDate(*y, *m, *d, date)) return std::nullopt;
  return date;
}

// --- times --------------------------------------------------------------------------------

// Removes the first occurrence of any of the marks (compared without regard to ASCII
// case); true when one was found.
bool RemoveMark(std::string& Text, const std::vector<std::string>& Marks) {
  const std::string upper = AsciiUpper(Text);
  for (const std::string& mark : Marks) {
    // An empty mark would be found at position 0 and count as a hit without anything being
    // removed.
    if (mark.empty()) continue;
    const size_t p = upper.find(AsciiUpper(mark));
    if (p != std::string::npos) {
      Text.erase(p, mark.size());
      return true;
    }
  }
  return false;
}

// Milliseconds of a fraction of a second written after the decimal point: "5" is 500,
// "05" is 50, "250" is 250.
std::optional<int> ParseMilliseconds(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  for (size_t i = s.size(); i < 3; ++i) v *= 10;
  return v;
}

std::optional<double> ParseTime(std::string_view Input, char Separator,
                                const std::vector<std::string>& AM,
                                const std::vector<std::string>& PM) {
  std::string text(Input);
  bool twelveHour = false, pm = false;
  if (RemoveMark(text, AM)) {
    twelveHour = true;
  } else if (RemoveMark(text, PM)) {
    twelveHour = pm = true;
  }
  std::string_view t = Trim(text);
  const size_t c1 = t.find(Separator);
  if (c1 == std::string_view::npos) return std::nullopt;
  auto hour = ToInt(t.substr(0, c1));
  std::string_view rest = t.substr(c1 + 1);
  std::optional<int> minute, second = 0, ms = 0;
  const size_t c2 = rest.find(Separator);
  if (c2 == std::string_view::npos) {
    minute = ToInt(rest);
  } else {
    minute = ToInt(rest.substr(0, c2));
    std::string_view sec = rest.substr(c2 + 1);
    const size_t dot = sec.find('.');
    if (dot == std::string_view::npos) {
      second = ToInt(sec);
    } else {
      second = ToInt(sec.substr(0, dot));
      ms = ParseMilliseconds(sec.substr(dot + 1));
    }
  }
  if (!hour || !minute || !second || !ms) return std::nullopt;
  int h = *hour;
  if (twelveHour) {
    // On the 12-hour clock 12 comes before 1: 12:30 AM becomes hour 0 and 12:30 PM stays 12, while
    // 1:05 PM becomes 13.
    if (h == 12) {
      h = pm ? 12 : 0;
    } else if (pm) {
      h += 12;
    }
  }
  // Checked after the shift, so 13:00 PM becomes hour 25 and is refused.
  if (h < 0 || h > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59)
    return std::nullopt;
  // Adding up in integers leaves a single rounding, in the division. 13:07:09.250 gives 47229250
  // milliseconds, which then become a fraction of a day.
  const int64_t total = ((h * 60LL + *minute) * 60 + *second) * 1000 + *ms;
  return static_cast<double>(total) / rtl::MSecsPerDay;
}

std::optional<double> ParseAnsiTime(std::string_view Text) {
  return ParseTime(Text, ':', {"AM"}, {"PM"});
}

std::optional<double> ParseAnsiDateTime(std::string_view Input) {
  const std::string_view text = Trim(Input);
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    const std::string_view first = text.substr(0, space);
    // A time with its AM/PM mark ("12:30 PM") is a time alone.
    if (first.find(':') != std::string_view::npos) return ParseAnsiTime(text);
    auto date = ParseAnsiDate(first);
    auto time = ParseAnsiTime(text.substr(space + 1));
    if (!date || !time) return std::nullopt;
    // Plain addition would be wrong before 1899-12-30: there the day is negative and the time
    // counts away from zero, so 1899-12-29 06:00 is -1.25 and not -0.75.
    return rtl::ComposeDateTime(*date, *time);
  }
  if (text.find(':') != std::string_view::npos) return ParseAnsiTime(text);
  return ParseAnsiDate(text);
}

// --- numbers --------------------------------------------------------------------------------

// The parts of a decimal number text: sign, mantissa digits, and the decimal exponent of
// the mantissa's last digit.
struct DecimalText {
  bool negative = false;
  std::string digits;  // without leading zeros; empty for zero
  // The value is digits times ten to this power: -1.50e3 is held as negative, 150 and 1.
  int64_t exponent = 0;
};

std::optional<DecimalText> ParseDecimal(std::string_view Input) {
  std::string_view s = Trim(Input);
  DecimalText d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  bool any = false;
  int64_t fraction = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true) d.digits += s[i];
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, any = true) {
      d.digits += s[i];
      ++fraction;
    }
  }
  if (!any) return std::nullopt;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    bool expDigits = false;
    // Growth stops once the exponent reaches 100000, so it stays below 1000000 and cannot
    // overflow; later digits are still consumed as part of the number.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, expDigits = true)
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    if (!expDigits) return std::nullopt;
    if (negExp) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  d.exponent = exp - fraction;
  // Callers take the digit count as the size of the number, so leading zeros must go: 0.05
  // collects 005 and ends as 5 with exponent -2. Zeros alone leave an empty string.
  const size_t nz = d.digits.find_first_not_of('0');
  d.digits = nz == std::string::npos ? std::string() : d.digits.substr(nz);
  return d;
}

std::optional<double> ParseFloat(std::string_view Input) {
  auto d = ParseDecimal(Input);
  if (!d) return std::nullopt;
  if (d->digits.empty()) return d->negative ? -0.0 : 0.0;
  const std::string text = d->digits + "e" + std::to_string(d->exponent);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports both ends of the range with the same error. Digit count plus exponent tells
  // them apart: 401 for 1e400, -399 for 1e-400.
  if (ec == std::errc::result_out_of_range) {
    // Below the smallest double the value is zero; above the largest it is no float.
    if (static_cast<int64_t>(d->digits.size()) + d->exponent > 0) return std::nullopt;
    v = 0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return d->negative ? -v : v;
}

std::optional<rtl::Currency> ParseCurrency(std::string_view Input) {
  auto d = ParseDecimal(Input);
  if (!d) return std::nullopt;
  if (d->digits.empty()) return rtl::Currency{};
  // 1.00015 has digits 100015 and exponent -5, so scale is -1 and keep is 5: 10001 is kept and the
  // last 5 decides the rounding.
  const int64_t scale = d->exponent + 4;  // power of ten of the last digit in 1/10,000
  const std::string& m = d->digits;
  // The magnitude is built unsigned, and a negative one may be larger by one because int64_t
  // reaches down to -2^63.
  const uint64_t limit = d->negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const int64_t keep = static_cast<int64_t>(m.size()) + std::min<int64_t>(scale, 0);
  if (scale > 0 && static_cast<int64_t>(m.size()) + scale > 20) return std::nullopt;
  uint64_t acc = 0;
  auto push = [&](int digit) {
    // Tests before multiplying, so acc never exceeds limit and never wraps around.
    if (acc > (limit - static_cast<uint64_t>(digit)) / 10) return false;
    acc = acc * 10 + static_cast<uint64_t>(digit);
    return true;
  };
  for (int64_t i = 0; i < keep; ++i)
    if (!push(m[i] - '0')) return std::nullopt;
  for (int64_t i = 0; i < scale; ++i)
    if (!push(0)) return std::nullopt;
  // With a negative keep the value is below a tenth of the smallest unit and stays 0; when no
  // digit was dropped there is nothing to round.
  if (keep >= 0 && keep < static_cast<int64_t>(m.size())) {
    const int first = m[keep] - '0';
    const bool rest = m.find_first_not_of('0', static_cast<size_t>(keep) + 1) != std::string::npos;
    // Halves go to the even neighbour: 1.00005 stays at 10000 and 1.00015 goes to 10002. A nonzero
    // digit further on makes it more than half, so 1.000051 becomes 10001.
    if (first > 5 || (first == 5 && (rest || (acc & 1)))) {
      if (acc == limit) return std::nullopt;
      ++acc;
    }
  }
  // 2^63 has no positive int64_t, so this magnitude is mapped to the minimum directly rather than
  // cast and negated.
  if (d->negative)
    return rtl::Currency{acc == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                     : -static_cast<int64_t>(acc)};
  return rtl::Currency{static_cast<int64_t>(acc)};
}

template <typename F>
bool Succeeds(F&& f) {
  try {
    f();
    return true;
  } catch (const rtl::EConvertError&) {
    return false;
  }
}

}  // namespace

// --- writers ------------------------------------------------------------------------------------

std::string DateToAnsiStr(double Value) {
  // A date stands for its day; the time of day, if any, does not round it.
  int y, m, d;
  // trunc goes toward zero, which fits days before 1899-12-30: -1.25 is 1899-12-29 06:00 and gives
  // -1, where floor would give the day before.
  rtl::DecodeDate(std::trunc(Value), y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

namespace {
std::string TimeOfDayText(int32_t Milliseconds, bool MilitaryTime) {
  int h = Milliseconds / 3600000;
  const int min = Milliseconds / 60000 % 60, sec = Milliseconds / 1000 % 60, ms = Milliseconds % 1000;
  bool pm = false;
  if (!MilitaryTime) {
    pm = h >= 12;
    if (pm) h -= 12;
    if (h == 0) h = 12;
  }
  std::string out = Pad(h, 2) + ":" + Pad(min, 2);
  // Seconds also when only the milliseconds are not 0, and milliseconds with three
  // digits, so that every time reads back as it was.
  if (sec != 0 || ms != 0) out += ":" + Pad(sec, 2);
  if (ms != 0) out += "." + Pad(ms, 3);
  if (!MilitaryTime) out += pm ? " PM" : " AM";
  return out;
}
}  // namespace

std::string TimeToAnsiStr(double Value, bool MilitaryTime) {
  return TimeOfDayText(rtl::DateTimeToTimeStamp(Value).Time, MilitaryTime);
}

std::string DateTimeToAnsiStr(double Value, bool MilitaryTime) {
  // Both halves come from one TimeStamp, so the day and the time of day cannot disagree about
  // rounding near midnight.
  const rtl::TimeStamp ts = rtl::DateTimeToTimeStamp(Value);
  return DateToAnsiStr(DateOfDayNumber(ts.Date)) + " " + TimeOfDayText(ts.Time, MilitaryTime);
}

std::string BooleanToAnsiStr(bool Value) { return Value ? "True" : "False"; }

std::string FloatToAnsiStr(double Value) {
  // These texts are for output only: ParseFloat refuses NAN and INF.
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  // Also catches -0.0, which loses its sign.
  if (Value == 0) return "0";
  // The shortest digits that read back to the same double.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. -1.2345e+03
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // Leaves bare digits whose first one has the weight 10^exp: 1234.5 gives 12345 and exp 3.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp = std::stoi(sci.substr(e + 1));
  const int n = static_cast<int>(digits.size());
  // Plain notation covers exponents -5 to 14, so 123456789012345 is written out and 1e15 becomes
  // 1E15.
  if (exp >= 15 || exp < -5) {
    std::string out = sign + digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    return out + "E" + std::to_string(exp);
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  // A whole number: 1200 has digits 12 and exp 3, so two zeros are added. Otherwise the point goes
  // after exp + 1 digits, as in 1234.5.
  if (n <= exp + 1) return sign + digits + std::string(static_cast<size_t>(exp + 1 - n), '0');
  return sign + digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
}

std::string CurrToAnsiStr(rtl::Currency Value) {
  const bool negative = Value.Value < 0;
  // Negating as unsigned is defined for the minimum too, where a signed negation would overflow.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(Value.Value) : static_cast<uint64_t>(Value.Value);
  // The sign is put on separately, since -5000 has a whole part of 0 and must still become -0.5.
  std::string out = (negative ? "-" : "") + std::to_string(a / 10000);
  std::string fraction = Pad(static_cast<int64_t>(a % 10000), 4);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// --- readers ---------------------------------------------------------------------------------------

double AnsiStrToDate(std::string_view Text) {
  // RaiseConvertError must leave by an exception, as the optional is read right after it without
  // another test; the other readers rely on the same.
  auto v = ParseAnsiDate(Text);
  if (!v) RaiseConvertError("'%s' is not a valid date", {Text});
  return *v;
}

double AnsiStrToTime(std::string_view Text) {
  auto v = ParseAnsiTime(Text);
  if (!v) RaiseConvertError("'%s' is not a valid time", {Text});
  return *v;
}

double AnsiStrToDateTime(std::string_view Text) {
  auto v = ParseAnsiDateTime(Text);
  if (!v) RaiseConvertError("'%s' is not a valid date and time", {Text});
  return *v;
}

bool AnsiStrToBoolean(std::string_view Text) {
  if (CompareNames(Text, "TRUE") == 0) return true;
  if (CompareNames(Text, "FALSE") == 0) return false;
  RaiseConvertError("'%s' is not a valid boolean", {Text});
}

double AnsiStrToFloat(std::string_view Text) {
  auto v = ParseFloat(Text);
  if (!v) RaiseConvertError("'%s' is not a valid floating point value", {Text});
  return *v;
}

rtl::Currency AnsiStrToCurr(std::string_view Text) {
  auto v = ParseCurrency(Text);
  if (!v) RaiseConvertError("'%s' is not a valid floating point value", {Text});
  return *v;
}

// The boolean reader has no parser that returns an optional, so this check runs the raising reader
// and catches its error.
bool IsBooleanStr(std::string_view Text) { return Succeeds([&] { AnsiStrToBoolean(Text); }); }
bool IsFloatStr(std::string_view Text) { return ParseFloat(Text).has_value(); }
bool IsCurrStr(std::string_view Text) { return ParseCurrency(Text).has_value(); }
bool IsDateStr(std::string_view Text) { return ParseAnsiDate(Text).has_value(); }
bool IsDateTimeStr(std::string_view Text) { return ParseAnsiDateTime(Text).has_value(); }
bool IsTimeStr(std::string_view Text) { return ParseAnsiTime(Text).has_value(); }

std::string FloatToLocaleStr(double Value) { return rtl::FloatToStr(Value); }

bool IsLocaleDateStr(std::string_view Text) {
  rtl::TDateTime v;
  return rtl::TryStrToDate(Text, v);
}

bool IsLocaleTimeStr(std::string_view Text) {
  rtl::TDateTime v;
  return rtl::TryStrToTime(Text, v);
}

bool IsLocaleDateTimeStr(std::string_view Text) {
  rtl::TDateTime v;
  return rtl::TryStrToDateTime(Text, v);
}

}  // namespace kolvex
