// Field value conversions between data types and to and from texts.
//
// Every narrowing is checked: a value that the target type cannot hold is a failed
// conversion (0 stored, false returned), never a wrapped or cut number; floats are range
// checked before they are cast to an integer. Only texts are cut to a target's size, and
// then only on a character boundary.
#include "engine/core/storage/value_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/string_routines.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"

namespace kolvex {
namespace {

// Converts field values in place: the buffer that holds the source value also receives the target
// value or its failure value. ConvertFieldValue settles equal types, raw bytes and unsupported
// pairs first, then picks a From... function by source type, and those share the Store... helpers.
// Dates and times meet in one middle form, a day number plus the milliseconds of the day, which
// the Split and Join functions turn into date-times and stamps. BCD values pass through a 64-bit
// currency count. The literal, import and export functions further down use the same middle forms,
// but on a text buffer of fixed size.
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594;     // day number of 1899-12-30, date-time 0
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31
// Currency values are whole numbers of 1/10000, so 1.5 is held as 15000.
constexpr int64_t kCurrencyScale = 10000;

// --- calendar: day numbers, 1 = 0001-01-01 (proleptic Gregorian) -------------------------

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table unchecked, so m must already be 1 to 12.
int DaysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The day number of a valid date; nothing for a date that does not exist.
std::optional<int32_t> DayNumber(int64_t y, int64_t m, int64_t d) {
  // The order of these tests matters: DaysIn runs only once the month is known to be 1 to 12, and
  // the casts to int come after the range checks, so a huge parsed number cannot be cut into a
  // valid one.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysIn(static_cast<int>(y), static_cast<int>(m)))
    return std::nullopt;
  // Days from 0001-01-01 by the era method (400-year cycles of 146,097 days).
  int64_t yy = m <= 2 ? y - 1 : y;
  // January and February count as the end of the year before, which puts the leap day last in its
  // year. With y at least 1, yy is never negative, so plain division finds the right era.
  int64_t era = yy / 400;
  int64_t yoe = yy - era * 400;
  // For 0001-01-01, yy is 0 and the month index is 10: (153 * 10 + 2) / 5 gives 306, plus 1 - 1
  // for the day. Then doe is 306, and 306 - 305 gives day number 1.
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int32_t>(era * 146097 + doe - 305);  // 0001-01-01 gives 1
}

// Milliseconds of a valid time of day; nothing otherwise.
std::optional<int32_t> TimeOfDay(int64_t h, int64_t m, int64_t s, int64_t ms) {
  // A second of 60 is refused, so the largest result is 86399999 for 23:59:59.999, always below
  // kMSecsPerDay.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    return std::nullopt;
  return static_cast<int32_t>(((h * 60 + m) * 60 + s) * 1000 + ms);
}

// A platform date-time split into a day number and the milliseconds of the day. Before
// 1899-12-30 the whole part is the day and the absolute fraction the time.
bool SplitDateTime(double dt, int32_t& day, int32_t& ms) {
  // The outputs are written only on success. For -1.25 modf gives -1 and -0.25: the day is 693593
  // (1899-12-29) and the time, from the absolute fraction, is 06:00.
  if (!std::isfinite(dt)) return false;
  double whole;
  double frac = std::modf(dt, &whole);
  // Checked before the cast to int32_t, which would be undefined for a double outside its range.
  // The lowest whole part let through is -693593, day number 1.
  if (whole < 1.0 - kDateDelta || whole > kMaxDayNumber - kDateDelta) return false;
  int32_t d = static_cast<int32_t>(whole) + kDateDelta;
  int32_t t = static_cast<int32_t>(std::round(std::fabs(frac) * kMSecsPerDay));
  // A fraction just below 1 can round to a full 86400000 ms. The carry keeps the time below one
  // day, and a carry past 9999-12-31 fails.
  if (t >= kMSecsPerDay) {  // rounded up into the next day
    t -= kMSecsPerDay;
    ++d;
    if (d > kMaxDayNumber) return false;
  }
  day = d;
  ms = t;
  return true;
}

// Inverse of SplitDateTime. Before date-time 0 the time is subtracted: day 693593 at 06:00 gives
// -1 - 0.25 = -1.25. Adding it would give -0.75, which reads back as 18:00 on 1899-12-30.
rtl::TDateTime JoinDateTime(int32_t day, int32_t ms) {
  double whole = static_cast<double>(day) - kDateDelta;
  double frac = static_cast<double>(ms) / kMSecsPerDay;
  return whole < 0 ? whole - frac : whole + frac;
}

// A stored timestamp split, rounded to a whole millisecond first.
bool SplitTimeStamp(double v, int32_t& day, int32_t& ms) {
  if (!std::isfinite(v)) return false;
  double r = std::round(v);
  // A stamp is day * 86400000 + ms with days counted from 1, so anything below one full day has no
  // date. The upper bound is the first millisecond after 9999-12-31 and is excluded.
  if (r < kMSecsPerDay || r >= (static_cast<double>(kMaxDayNumber) + 1) * kMSecsPerDay) return false;
  int64_t whole = static_cast<int64_t>(r);
  day = static_cast<int32_t>(whole / kMSecsPerDay);
  ms = static_cast<int32_t>(whole % kMSecsPerDay);
  return true;
}

// The largest stamp is near 3.2e14, below 2^53, so a double holds every whole millisecond exactly.
double TimeStampValue(int32_t day, int32_t ms) {
  return static_cast<double>(day) * kMSecsPerDay + ms;
}

// The local calendar date, not UTC. The C library counts years from 1900 and months from 0, hence
// the two additions.
int32_t Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return *DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// --- writing targets ---------------------------------------------------------------------

[[noreturn]] void ConvertError(const char* what, std::string_view text) {
  RaiseConvertError(std::string("'%s' is not a valid ") + what, {text});
}

// The stored values of a failed conversion: 0, or date-time 0 for the date types.
void StoreFailure(uint8_t type, uint16_t n, uint8_t decimals, uint8_t* buf);

// Takes the value by copy, since buf may still hold the source it was read from. A field wider
// than the value gets zeros after it; a narrower one would lose the high bytes, which
// ConvertFieldValue prevents by refusing such targets beforehand.
template <typename T>
void StoreFixed(uint8_t* buf, uint16_t n, T v) {
  uint8_t bytes[sizeof(T)];
  PutLE(bytes, v);
  std::memset(buf, 0, n);
  std::memcpy(buf, bytes, std::min<size_t>(n, sizeof(T)));
}

void StoreDouble(uint8_t* buf, uint16_t n, double v) { StoreFixed(buf, n, std::bit_cast<uint64_t>(v)); }

void StoreBcd(uint8_t* buf, uint16_t n, uint8_t decimals, int64_t currency) {
  uint8_t bcd[34];
  CurrencyToBCD(decimals, bcd, currency);
  std::memset(buf, 0, n);
  std::memcpy(buf, bcd, std::min<size_t>(n, sizeof bcd));
}

// The text of a value into a string target of n bytes. It must fit whole: a number or a
// date cut short would be a different value.
bool StoreText(uint8_t* buf, uint16_t n, std::string_view text) {
  // One byte is kept for the terminating zero: "12345" fits when n is 6 and fails when n is 5. The
  // n == 0 test comes first because n - 1u would wrap to a huge size.
  if (n == 0 || text.size() > n - 1u) {
    std::memset(buf, 0, n);
    return false;
  }
  std::memmove(buf, text.data(), text.size());
  std::memset(buf + text.size(), 0, n - text.size());
  return true;
}

// An integer value into an integer, boolean, float or BCD target; false when out of range.
bool StoreInteger(uint8_t type, uint16_t n, uint8_t decimals, int64_t v, uint8_t* buf) {
  // On false the buffer is left as it was and the caller stores the failure value. dtBoolean falls
  // to the default and fails, so FromInteger writes a boolean target itself before calling here.
  switch (type) {
    case dtSmallInt:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      StoreFixed(buf, n, static_cast<int16_t>(v));
      return true;
    case dtWord:
      if (v < 0 || v > UINT16_MAX) return false;
      StoreFixed(buf, n, static_cast<uint16_t>(v));
      return true;
    case dtInteger:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      StoreFixed(buf, n, static_cast<int32_t>(v));
      return true;
    case dtLargeInt:
      StoreFixed(buf, n, v);
      return true;
    case dtFloat:
      StoreDouble(buf, n, static_cast<double>(v));
      return true;
    case dtBCD: {
      // The limit is 922337203685477, the largest whole number whose product with 10000 still fits
      // in 64 bits; testing it first keeps the multiplication from overflowing.
      constexpr int64_t limit = INT64_MAX / kCurrencyScale;
      if (v > limit || v < -limit) return false;
      StoreBcd(buf, n, decimals, v * kCurrencyScale);
      return true;
    }
    default:
      return false;
  }
}

// Whether a float truncated toward zero lies in [lo, hi]; NaN never does.
bool TruncatedInRange(double f, double lo, double hi, int64_t& out) {
  if (!std::isfinite(f)) return false;
  // The range is tested after truncation, so 32767.9 fits a small integer as 32767 and -0.5 fits
  // an unsigned word as 0. The bounds passed in must themselves lie within int64_t, or the cast
  // below would be undefined.
  double t = std::trunc(f);
  if (!(t >= lo && t <= hi)) return false;
  out = static_cast<int64_t>(t);
  return true;
}

// Float to currency, rounded to the nearest unit with ties to even.
bool FloatToCurrency(double f, int64_t& c) {
  if (!std::isfinite(f)) return false;
  // 0.03125 scales to exactly 312.5 and becomes 312, while 0.09375 scales to 937.5 and becomes
  // 938. A product that overflows to infinity is caught by the range test that follows.
  double scaled = std::nearbyint(f * kCurrencyScale);  // default rounding: ties to even
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return false;
  c = static_cast<int64_t>(scaled);
  return true;
}

bool IsIntegerType(uint8_t t) {
  return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt;
}
bool IsBytesType(uint8_t t) { return t == dtBytes || t == dtVarBytes; }

// Zero bytes would not be a valid date, since day numbers start at 1, so dates and stamps get
// 1899-12-30 instead. A time falls to the default, where 0 is midnight, and a BCD zero is encoded
// with the target's decimals.
void StoreFailure(uint8_t type, uint16_t n, uint8_t decimals, uint8_t* buf) {
  switch (type) {
    case dtDate:
      StoreFixed(buf, n, kDateDelta);
      break;
    case dtTimeStamp:
      StoreDouble(buf, n, TimeStampValue(kDateDelta, 0));
      break;
    case dtBCD:
      StoreBcd(buf, n, decimals, 0);
      break;
    default:
      std::memset(buf, 0, n);
      break;
  }
}

std::string CurrencyFixedText(int64_t c, uint8_t places) {
  return rtl::CurrToStrF(rtl::Currency{c}, rtl::ffFixed, places);
}

// --- the conversions by source type --------------------------------------------------------
// Each returns the target value written into buf, or false for a failure; the caller
// stores the failure value.

bool FromString(std::string_view text, uint8_t tt, uint16_t n, uint8_t td, uint8_t* buf) {
  // The text must not point into buf, because the target is written there. Exceptions of the
  // parsers are not caught here; ConvertFieldValue turns them into a failed conversion.
  switch (tt) {
    case dtDate:
    case dtTime:
    case dtTimeStamp: {
      int32_t day, ms;
      rtl::TDateTime dt = tt == dtDate ? AnsiStrToDate(text)
                          : tt == dtTime ? AnsiStrToTime(text)
                                         : AnsiStrToDateTime(text);
      // One split serves all three types: a date target drops the milliseconds and a time target
      // drops the day.
      if (!SplitDateTime(dt, day, ms)) return false;
      if (tt == dtDate) StoreFixed(buf, n, day);
      else if (tt == dtTime) StoreFixed(buf, n, ms);
      else StoreDouble(buf, n, TimeStampValue(day, ms));
      return true;
    }
    case dtBoolean:
      // Texts store true as 1, while the numeric sources store 0xFFFF. Both read back as true,
      // because a boolean source is tested against 0 and not against one pattern.
      StoreFixed(buf, n, static_cast<uint16_t>(AnsiStrToBoolean(text) ? 1 : 0));
      return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
      // Parsed at full 64-bit width first, so that "70000" for a word target reaches StoreInteger
      // as 70000 and fails its range check.
      int64_t v;
      if (!rtl::TryStrToInt64(text, v)) return false;
      return StoreInteger(tt, n, td, v, buf);
    }
    case dtFloat:
      StoreDouble(buf, n, AnsiStrToFloat(text));
      return true;
    case dtBCD: {
      rtl::Currency c;
      if (!rtl::TryStrToCurr(text, c)) return false;
      StoreBcd(buf, n, td, c.Value);
      return true;
    }
    default:
      return false;
  }
}

bool FromInteger(int64_t v, uint8_t tt, uint16_t n, uint8_t td, uint8_t* buf) {
  if (tt == dtString) return StoreText(buf, n, rtl::IntToStr(v));
  if (tt == dtBoolean) {
    StoreFixed(buf, n, static_cast<uint16_t>(v != 0 ? 0xFFFF : 0));
    return true;
  }
  return StoreInteger(tt, n, td, v, buf);
}

bool FromBoolean(bool b, uint8_t tt, uint16_t n, uint8_t td, uint8_t* buf) {
  if (tt == dtString) return StoreText(buf, n, BooleanToAnsiStr(b));
  // The source is reduced to 1 or 0 before it is stored, so a true kept as 0xFFFF does not become
  // 65535 in a number field.
  if (IsIntegerType(tt) || tt == dtFloat || tt == dtBCD) return StoreInteger(tt, n, td, b ? 1 : 0, buf);
  return false;
}

bool FromFloat(double f, uint8_t tt, uint16_t n, uint8_t td, uint8_t* buf) {
  int64_t v;
  switch (tt) {
    case dtString:
      return StoreText(buf, n, FloatToAnsiStr(f));
    case dtBoolean:
      // Any value other than zero is true, fractions such as 0.25 included; NaN also compares
      // unequal to 0 and gives true.
      StoreFixed(buf, n, static_cast<uint16_t>(f != 0.0 ? 0xFFFF : 0));
      return true;
    case dtSmallInt:
      return TruncatedInRange(f, INT16_MIN, INT16_MAX, v) && StoreInteger(tt, n, td, v, buf);
    case dtWord:
      return TruncatedInRange(f, 0, UINT16_MAX, v) && StoreInteger(tt, n, td, v, buf);
    case dtInteger:
      return TruncatedInRange(f, INT32_MIN, INT32_MAX, v) && StoreInteger(tt, n, td, v, buf);
    // INT64_MAX cannot be the upper bound here: as a double it rounds up to 2^63, which would pass
    // the test and then overflow the cast.
    case dtLargeInt:
      // The largest double below 2^63 is the top of the range a double can reach.
      return TruncatedInRange(f, -9223372036854775808.0, 9223372036854774784.0, v) &&
             StoreInteger(tt, n, td, v, buf);
    case dtBCD: {
      int64_t c;
      if (!FloatToCurrency(f, c)) return false;
      StoreBcd(buf, n, td, c);
      return true;
    }
    default:
      return false;
  }
}

bool FromCurrency(int64_t c, uint8_t sd, uint8_t tt, uint16_t n, uint8_t td, uint8_t* buf) {
  // There is no dtBCD case, as equal types never get this far. The source decimals sd matter only
  // to the text, which is printed with that many places.
  switch (tt) {
    case dtString:
      return StoreText(buf, n, CurrencyFixedText(c, sd));
    case dtBoolean:
      StoreFixed(buf, n, static_cast<uint16_t>(c != 0 ? 0xFFFF : 0));
      return true;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
      // 12.9999 is held as 129999 and gives 12; -129999 gives -12. The boolean case tests the
      // unscaled count instead, so 0.0001 is true although its integer is 0.
      return StoreInteger(tt, n, td, c / kCurrencyScale, buf);  // division cuts toward zero
    case dtFloat:
      StoreDouble(buf, n, static_cast<double>(c) / kCurrencyScale);
      return true;
    default:
      return false;
  }
}

bool FromDate(int32_t day, uint8_t tt, uint16_t n, uint8_t* buf) {
  if (day < 1 || day > kMaxDayNumber) return false;
  if (tt == dtString) return StoreText(buf, n, DateToAnsiStr(JoinDateTime(day, 0)));
  if (tt == dtTimeStamp) {
    StoreDouble(buf, n, TimeStampValue(day, 0));
    return true;
  }
  return false;
}

bool FromTime(int32_t ms, uint8_t tt, uint16_t n, uint8_t* buf) {
  if (ms < 0 || ms >= kMSecsPerDay) return false;
  // Day kDateDelta is date-time 0, so the joined value is the bare fraction of the day.
  if (tt == dtString) return StoreText(buf, n, TimeToAnsiStr(JoinDateTime(kDateDelta, ms), true));
  if (tt == dtTimeStamp) {
    // A time alone has no date, so the stamp takes the current local one: the same stored time
    // converts to different stamps on different days.
    StoreDouble(buf, n, TimeStampValue(Today(), ms));
    return true;
  }
  return false;
}

bool FromTimeStamp(double v, uint8_t tt, uint16_t n, uint8_t* buf) {
  int32_t day, ms;
  // Rounding happens before the split, so a stamp a fraction of a millisecond short of midnight
  // yields the next day and time 0 together, never a mix of the old day and the new time.
  if (!SplitTimeStamp(v, day, ms)) return false;
  switch (tt) {
    case dtString:
      return StoreText(buf, n, DateTimeToAnsiStr(JoinDateTime(day, ms), true));
    case dtDate:
      StoreFixed(buf, n, day);
      return true;
    case dtTime:
      StoreFixed(buf, n, ms);
      return true;
    default:
      return false;
  }
}

// Whether a target type has a conversion from the source type at all ("none" pairs).
bool HasConversion(uint8_t st, uint8_t tt) {
  // Pairs missing here fail without being tried; a date to a number is one. Bytes types do not
  // appear, because ConvertFieldValue handles them before asking.
  if (tt == dtBlob) return false;
  switch (st) {
    case dtString:
      return tt == dtDate || tt == dtTime || tt == dtTimeStamp || tt == dtBoolean || IsIntegerType(tt) ||
             tt == dtFloat || tt == dtBCD;
    case dtDate:
      return tt == dtString || tt == dtTimeStamp;
    case dtTime:
      return tt == dtString || tt == dtTimeStamp;
    case dtTimeStamp:
      return tt == dtString || tt == dtDate || tt == dtTime;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtFloat:
    case dtBCD:
      return tt == dtString || tt == dtBoolean || IsIntegerType(tt) || tt == dtFloat || tt == dtBCD;
    default:
      return false;
  }
}

}  // namespace

// st, v and sd are the source's type, size and decimals; tt, n and td the target's. buf needs room
// for the larger of v and n, since up to v bytes are read and up to n written. The order of the
// branches counts: equal types, then bytes targets, then bytes sources, and only then the table of
// pairs.
bool ConvertFieldValue(uint8_t st, uint16_t v, uint8_t sd, uint8_t tt, uint16_t n, uint8_t td,
                       uint8_t* buf) {
  if (st == tt) {
    if (st == dtString && n < v && n > 0) {
      const char* s = reinterpret_cast<const char*>(buf);
      size_t len = strnlen(s, v);
      // A text of at most n - 1 bytes already has its terminator inside the new size and stays
      // untouched. With n = 3, the four bytes of "aéb" may keep at most 2, which would split the
      // é, so the cut falls after "a" and the rest is zeroed.
      if (len > n - 1u) {
        size_t cut = Utf8CutLength(s, len, n - 1u);
        std::memset(buf + cut, 0, n - cut);
      }
    }
    return true;
  }
  if (IsBytesType(tt)) {
    if (st == dtBlob) return true;  // no row for BLOB sources: left as it is
    // The stored bytes are taken over raw, whatever their type. With v = 4 and n = 10 the first 4
    // stay and the 6 after them are cleared, so nothing left in the buffer shows up in the field.
    size_t keep = std::min<size_t>(v, n);
    std::memset(buf + keep, 0, n - keep);
    return true;
  }
  if (IsBytesType(st)) {
    if (tt == dtBlob) {
      std::memset(buf, 0, n);
      return false;
    }
    if (n < v && n > 0) {
      // A string target is cut on a character boundary; other targets as bytes.
      size_t cut = n - 1u;
      if (tt == dtString) cut = Utf8CutLength(reinterpret_cast<const char*>(buf), v, n - 1u);
      std::memset(buf + cut, 0, n - cut);
    }
    return true;
  }
  // Only filters the source types: the ones listed go on, and the real dispatch follows below.
  switch (st) {
    case dtString: case dtDate: case dtTime: case dtTimeStamp: case dtBoolean: case dtSmallInt:
    case dtInteger: case dtWord: case dtLargeInt: case dtFloat: case dtBCD:
      break;
    default:
      return true;  // BLOB and unknown codes: nothing to convert
  }
  // A target smaller than its type's value cannot hold it; nothing is cut to fit.
  const uint16_t natural = GetDataTypeMaxSize(tt, 0);
  // String targets skip the size test because StoreText makes its own against the actual text.
  // This early refusal leaves zero bytes for each type; StoreFailure's values are for conversions
  // that were tried.
  if (!HasConversion(st, tt) || (tt != dtString && n < natural)) {
    std::memset(buf, 0, n);
    return false;
  }

  bool ok = false;
  try {
    switch (st) {
      case dtString: {
        // Copied out first, since the target overwrites the same buffer. A text that fills all v
        // bytes has no terminator, hence the bounded length. The other sources are read into a
        // value before their function is called.
        std::string text(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), v));
        ok = FromString(text, tt, n, td, buf);
        break;
      }
      case dtDate:
        ok = FromDate(GetLEInt32(buf), tt, n, buf);
        break;
      case dtTime:
        ok = FromTime(GetLEInt32(buf), tt, n, buf);
        break;
      case dtTimeStamp:
        ok = FromTimeStamp(GetLEDouble(buf), tt, n, buf);
        break;
      case dtBoolean:
        ok = FromBoolean(GetLE16(buf) != 0, tt, n, td, buf);
        break;
      case dtSmallInt:
        ok = FromInteger(GetLEInt16(buf), tt, n, td, buf);
        break;
      case dtWord:
        ok = FromInteger(GetLE16(buf), tt, n, td, buf);
        break;
      case dtInteger:
        ok = FromInteger(GetLEInt32(buf), tt, n, td, buf);
        break;
      case dtLargeInt:
        ok = FromInteger(GetLEInt64(buf), tt, n, td, buf);
        break;
      case dtFloat:
        ok = FromFloat(GetLEDouble(buf), tt, n, td, buf);
        break;
      case dtBCD:
        ok = FromCurrency(BCDToCurrency(buf), sd, tt, n, td, buf);
        break;
    }
  } catch (const rtl::Exception&) {
    ok = false;
  }
  // Replaces whatever the buffer holds by now, be it the unread source or the zeros of a refused
  // text.
  if (!ok) StoreFailure(tt, n, td, buf);
  return ok;
}

// --- literals, import and export -------------------------------------------------------------

namespace {

// The text functions below all read through here, so their Buffer must span ValueTextBufferSize
// bytes unless a zero comes earlier.
std::string BufferText(const uint8_t* buf) {
  return std::string(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), ValueTextBufferSize));
}

void PutBufferText(uint8_t* buf, std::string_view text) {
  // One byte is left for the terminator. The length is cut on a character boundary, so a long
  // result loses whole characters and never part of one.
  size_t len = Utf8CutLength(text.data(), text.size(), ValueTextBufferSize - 1);
  std::memmove(buf, text.data(), len);
  buf[len] = 0;
}

// Stores a parsed date-time as the stored form of a date type; date-time 0 when invalid.
bool StoreDateTime(uint8_t* buf, uint8_t type, std::optional<rtl::TDateTime> dt) {
  int32_t day = kDateDelta, ms = 0;
  bool ok = dt.has_value() && SplitDateTime(*dt, day, ms);
  // SplitDateTime leaves its outputs alone on failure; setting them again keeps the stored value
  // at date-time 0 without relying on that. A time then stores 0 and a date kDateDelta.
  if (!ok) {
    day = kDateDelta;
    ms = 0;
  }
  if (type == dtDate) PutLE(buf, day);
  else if (type == dtTime) PutLE(buf, ms);
  else PutLEDouble(buf, TimeStampValue(day, ms));
  return ok;
}

bool IsDateTimeType(uint8_t t) { return t == dtDate || t == dtTime || t == dtTimeStamp; }

// Turns a parser's exception into an empty result, so StoreDateTime sees a bad text and a
// date-time out of range as the same failure.
template <typename F>
std::optional<rtl::TDateTime> TryParse(F parse) {
  try {
    return parse();
  } catch (const rtl::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool LiteralToDateTimeValue(uint8_t* Buffer, uint8_t DataType) {
  if (!IsDateTimeType(DataType)) return true;
  // The copy is needed because StoreDateTime writes the binary value over the text. Types without
  // a date or time return true with the buffer unchanged.
  std::string text = BufferText(Buffer);
  return StoreDateTime(Buffer, DataType, TryParse([&] {
    return DataType == dtDate ? AnsiStrToDate(text)
           : DataType == dtTime ? AnsiStrToTime(text)
                                : AnsiStrToDateTime(text);
  }));
}

bool ImportDateTimeValue(uint8_t* Buffer, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat) {
  if (!IsDateTimeType(DataType)) return true;
  std::string text = BufferText(Buffer);
  return StoreDateTime(Buffer, DataType, TryParse([&] {
    return DataType == dtDate ? ParseImportDate(text, DateFormat)
           : DataType == dtTime ? ParseImportTime(text, TimeFormat)
                                : ParseImportDateTime(text, DateFormat, TimeFormat);
  }));
}

// The reverse of the import: the binary value is replaced by its text, so Buffer must have the
// full text size and not just the field's. A value out of range, such as a date of 0, leaves an
// empty text and returns false.
bool ExportDateTimeValue(uint8_t* Buffer, uint8_t DataType, std::string_view DateFormat,
                         std::string_view TimeFormat) {
  if (!IsDateTimeType(DataType)) return true;
  int32_t day = 0, ms = 0;
  bool ok = true;
  if (DataType == dtDate) {
    day = GetLEInt32(Buffer);
    ok = day >= 1 && day <= kMaxDayNumber;
  } else if (DataType == dtTime) {
    // Any valid day would do, as the time sits in the fraction; JoinDateTime only needs one to
    // build its value.
    day = 1;
    ms = GetLEInt32(Buffer);
    ok = ms >= 0 && ms < kMSecsPerDay;
  } else {
    ok = SplitTimeStamp(GetLEDouble(Buffer), day, ms);
  }
  std::string text;
  if (ok) {
    std::string format = DataType == dtDate   ? std::string(DateFormat)
                         : DataType == dtTime ? std::string(TimeFormat)
                                              : std::string(DateFormat) + " " + std::string(TimeFormat);
    try {
      text = rtl::FormatDateTime(format, JoinDateTime(day, ms));
    } catch (const rtl::Exception&) {
      ok = false;
      text.clear();
    }
  }
  PutBufferText(Buffer, text);
  return ok;
}

bool ImportNumberValue(uint8_t* Buffer, uint8_t DataType, uint8_t Decimals, char DecimalChar) {
  if (DataType != dtFloat && DataType != dtBCD) return true;
  std::string text = BufferText(Buffer);
  try {
    if (DataType == dtFloat) {
      PutLEDouble(Buffer, TextToFloatWithDecimal(text, DecimalChar));
    } else {
      // A BCD result takes 34 bytes, written only after the parse and the encoding are done, so an
      // exception cannot leave it half stored. The handler then writes a zero in the target's own
      // form.
      uint8_t bcd[34];
      CurrencyToBCD(Decimals, bcd, TextToCurrWithDecimal(text, DecimalChar));
      std::memcpy(Buffer, bcd, sizeof bcd);
    }
    return true;
  } catch (const rtl::Exception&) {
    if (DataType == dtFloat) {
      PutLEDouble(Buffer, 0.0);
    } else {
      uint8_t bcd[34];
      CurrencyToBCD(Decimals, bcd, 0);
      std::memcpy(Buffer, bcd, sizeof bcd);
    }
    return false;
  }
}

bool ExportNumberValue(uint8_t* Buffer, uint8_t DataType, char DecimalChar) {
  if (DataType != dtFloat && DataType != dtBCD) return true;
  std::string text;
  bool ok = true;
  try {
    text = DataType == dtFloat ? FloatToTextWithDecimal(DecimalChar, GetLEDouble(Buffer))
                               : CurrToTextWithDecimal(DecimalChar, BCDToCurrency(Buffer));
  } catch (const rtl::Exception&) {
    ok = false;
    text.clear();
  }
  PutBufferText(Buffer, text);
  return ok;
}

// --- import parsers ------------------------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' '; }
// Plain ASCII, independent of the locale: format letters and AM/PM match the same everywhere, and
// bytes of multi-byte characters pass unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Splits off the text before the next Sep (all of the rest when there is none).
std::string_view NextPiece(std::string_view& rest, char sep, bool sepKnown) {
  // sepKnown tells a format without any separator from one whose separator happens to be a zero
  // character; without one, the first piece takes the whole text.
  size_t p = sepKnown ? rest.find(sep) : std::string_view::npos;
  std::string_view piece = rest.substr(0, p);
  rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p + 1);
  return piece;
}

int64_t PieceToInt(std::string_view piece, std::string_view text, const char* what) {
  int64_t v;
  // The error quotes the whole text the user supplied, not just the piece that failed.
  if (!rtl::TryStrToInt64(piece, v)) ConvertError(what, text);
  return v;
}

std::string TrimBlanks(std::string_view s) {
  // Unlike IsBlank, this also drops tabs and other control characters. The comparison is made
  // unsigned so that bytes from 0x80 up do not count as negative and get trimmed.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<uint8_t>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<uint8_t>(s[b - 1]) <= ' ') --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// "yyyy-mm-dd" gives the order Y, M, D and the separator '-'. A part missing from the format stays
// 0, which DayNumber refuses, so a format needs all three.
rtl::TDateTime ParseImportDate(std::string_view Text, std::string_view DateFormat) {
  // The order of the parts and the separator, from the format.
  char order[3] = {};
  int parts = 0;
  char sep = 0;
  bool sepKnown = false;
  for (char c : DateFormat) {
    if (IsBlank(c)) continue;
    char u = Upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      // A run of one letter counts once, so "d", "dd" and "dddd" are the same part.
      if ((parts == 0 || order[parts - 1] != u) && parts < 3) order[parts++] = u;
    } else if (!sepKnown) {
      sep = c;
      sepKnown = true;
    }
  }
  int64_t day = 0, month = 0, year = 0;
  size_t yearLength = 4;
  std::string_view rest = Text;
  for (int i = 0; i < 3; ++i) {
    // The last piece takes all that remains, so a surplus separator ends up in it and is judged by
    // the number parser rather than dropped.
    std::string_view piece = i < 2 ? NextPiece(rest, sep, sepKnown) : rest;
    if (i >= parts) continue;
    int64_t value = PieceToInt(piece, Text, "date");
    if (order[i] == 'D') day = value;
    else if (order[i] == 'M') month = value;
    else {
      year = value;
      yearLength = TrimBlanks(piece).size();
    }
  }
  // Decided by the digits written, not by the value: "0024" stays the year 24. With a window of 50
  // in 2024, base is 1974: 80 becomes 1980, while 30 becomes 1930, lies before base and moves to
  // 2030. A window of 0 uses the current century as it is.
  if (yearLength <= 2) {
    int window = rtl::DefaultFormatSettings().TwoDigitYearCenturyWindow;
    int64_t base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window != 0 && year < base) year += 100;
  }
  std::optional<int32_t> d = DayNumber(year, month, day);
  if (!d) ConvertError("date", Text);
  return JoinDateTime(*d, 0);
}

rtl::TDateTime ParseImportTime(std::string_view Text, std::string_view TimeFormat) {
  char order[4] = {};
  int parts = 0;
  char sep = 0;
  bool sepKnown = false;
  bool twelveHour = false;
  for (size_t i = 0; i < TimeFormat.size(); ++i) {
    char c = TimeFormat[i];
    if (IsBlank(c)) continue;
    char u = Upper(c);
    // Tested before the part letters; otherwise the M of "AM" would be entered as the minutes.
    if ((u == 'A' || u == 'P') && i + 1 < TimeFormat.size() && Upper(TimeFormat[i + 1]) == 'M') {
      twelveHour = true;
      ++i;  // that M is the marker's, not the minutes'
    } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if ((parts == 0 || order[parts - 1] != u) && parts < 4) order[parts++] = u;
    } else if (!sepKnown) {
      sep = c;
      sepKnown = true;
    }
  }
  std::string pieces[4];
  std::string_view rest = Text;
  for (int i = 0; i < 4; ++i) {
    size_t p = sepKnown ? rest.find(sep) : std::string_view::npos;
    // Milliseconds may follow a point even when the separator is another character: "10:20:30.250"
    // splits at ':' twice, then "30.250" splits at '.' into 30 and 250.
    if (p == std::string_view::npos) p = rest.find('.');
    pieces[i] = std::string(rest.substr(0, p));
    rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p + 1);
  }
  int offset = 0;
  bool am = false, pm = false;
  // The marker can stand in any piece, so each is searched. It is erased before trimming, which
  // turns "15 PM" into "15" for the number parser.
  for (std::string& piece : pieces) {
    if (twelveHour) {
      std::string upper;
      for (char c : piece) upper += Upper(c);
      size_t at = upper.find("AM");
      size_t ptm = upper.find("PM");
      if (at != std::string::npos) {
        piece.erase(at, 2);
        am = true;
        offset = 0;
      } else if (ptm != std::string::npos) {
        piece.erase(ptm, 2);
        pm = true;
        offset = 12;
      }
    }
    piece = TrimBlanks(piece);
  }
  int64_t hour = 0, minute = 0, second = 0, msec = 0;
  for (int i = 0; i < parts; ++i) {
    int64_t value = PieceToInt(pieces[i], Text, "time");
    switch (order[i]) {
      case 'H': hour = value; break;
      case 'M': minute = value; break;
      case 'S': second = value; break;
      default: msec = value; break;
    }
  }
  if (twelveHour) {
    // 3 PM becomes 15 and 12 PM stays 12, while 12 AM becomes 0. An hour such as 13 PM reaches 25
    // and is refused by TimeOfDay.
    if (hour != 12) hour += offset;
    else if (am && !pm) hour = 0;
  }
  std::optional<int32_t> t = TimeOfDay(hour, minute, second, msec);
  if (!t) ConvertError("time", Text);
  return static_cast<double>(*t) / kMSecsPerDay;
}

rtl::TDateTime ParseImportDateTime(std::string_view Text, std::string_view DateFormat,
                                   std::string_view TimeFormat) {
  // Only the first blank splits, so the time may contain blanks, as in "3:15 PM", but the date may
  // not.
  size_t blank = Text.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 >= Text.size() ||
      DateFormat.empty() || TimeFormat.empty())
    ConvertError("date and time", Text);
  // A split that fails leaves its day and time unset: the text is refused then, never
  // joined from them.
  int32_t day = 0, dayOfTime = 0, ms = 0;
  bool split = false;
  try {
    // Both calls write ms, and the order makes the time's value the one that stays; the date's is
    // 0 anyway. The day of the time part goes to dayOfTime and is not used.
    split = SplitDateTime(ParseImportDate(Text.substr(0, blank), DateFormat), day, ms) &&
            SplitDateTime(ParseImportTime(Text.substr(blank + 1), TimeFormat), dayOfTime, ms);
  } catch (const rtl::Exception&) {
    split = false;
  }
  if (!split) ConvertError("date and time", Text);
  // Joined as a stamp: adding a time to a date before 1899-12-30 would move it backwards.
  return JoinDateTime(day, ms);
}

// --- number texts ----------------------------------------------------------------------------

namespace {
// Only the given character is exchanged. When importing with ',' while the platform separator is
// '.', "3,5" becomes "3.5", and a text already written "3.5" passes unchanged and is read as well.
std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string s(text);
  if (from != to)
    for (char& c : s)
      if (c == from) c = to;
  return s;
}
}  // namespace

double TextToFloatWithDecimal(std::string_view Text, char DecimalChar) {
  return rtl::StrToFloat(ReplaceChar(Text, DecimalChar, rtl::DefaultFormatSettings().DecimalSeparator));
}

// Returns the count of 1/10000 units, as CurrencyToBCD takes it: "1.5" gives 15000. Bad text
// raises, here and in TextToFloatWithDecimal, and ImportNumberValue does the catching.
int64_t TextToCurrWithDecimal(std::string_view Text, char DecimalChar) {
  return rtl::StrToCurr(ReplaceChar(Text, DecimalChar, rtl::DefaultFormatSettings().DecimalSeparator)).Value;
}

std::string FloatToTextWithDecimal(char DecimalChar, double Value) {
  return ReplaceChar(rtl::FloatToStr(Value), rtl::DefaultFormatSettings().DecimalSeparator, DecimalChar);
}

std::string CurrToTextWithDecimal(char DecimalChar, int64_t Value) {
  return ReplaceChar(rtl::CurrToStr(rtl::Currency{Value}), rtl::DefaultFormatSettings().DecimalSeparator,
                     DecimalChar);
}

}  // namespace kolvex
