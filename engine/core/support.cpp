// Support routines: date-time values and arithmetic, flags, strings, plan and type
// texts, integer texts and the scrambler.
#include "engine/core/support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/core/data_types.h"
#include "engine/core/locale.h"

namespace kolvex {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 11 and 12 of the year before, so a leap day is the last
  // day of its March-based year and needs no special case.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to get the floor: January
  // of year 0 becomes y = -1, era -1, and yoe stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Checked with 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135,080; 4 * 146,097 +
  // 135,080 - 719,468 gives 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras of 146,097 days.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so that dividing by 365 gives the year within the era.
  // The last term matters on the era's final day only: doe 146,096 gives 145,999 / 365 = 399,
  // where without it the result would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kUnixToDayNumber = 719163;  // day number of 1970-01-01

// Day number of any proleptic date, also outside years 1..9999 (ISO weeks of year 1
// look at year 0).
int64_t AnyDayNumber(int64_t y, int m, int d) { return DaysFromCivil(y, m, d) + kUnixToDayNumber; }

// Milliseconds from A to B.
int64_t MillisecondsDiff(double A, double B) {
  TKOLVEXTimeStamp a = DateTimeToTimeStamp(A), b = DateTimeToTimeStamp(B);
  // Works on whole days and milliseconds, since subtracting the doubles would go wrong before
  // 1899-12-30, where the fraction runs against the sign. The 64-bit cast must come before the
  // multiplication, because even a month in milliseconds exceeds 32 bits.
  return (static_cast<int64_t>(b.Date) - a.Date) * MSecsPerDay + (static_cast<int64_t>(b.Time) - a.Time);
}

// Takes the day from the rounded time stamp, not from the truncated value, so a time that rounds
// up to midnight belongs to the next day. Raises for values outside the supported range.
int32_t DayNumberOf(double Date) { return DateTimeToTimeStamp(Date).Date; }

double DayNumberToDate(int64_t DayNumber) { return static_cast<double>(DayNumber - DateDelta); }

// Offsets of the UTF-8 characters of Text: entry i is where character i starts; the last
// entry is Text.size().
std::vector<size_t> CharStarts(std::string_view Text) {
  std::vector<size_t> starts;
  const std::string s(Text);  // zero-terminated for the stepping routine
  const char* p = s.c_str();
  const char* end = p + s.size();
  while (p < end) {
    starts.push_back(static_cast<size_t>(p - s.c_str()));
    if (*p == 0) {
      ++p;  // an embedded zero is one character
    } else {
      NextChar(true, p);
    }
  }
  // The closing entry makes character i end at starts[i + 1], the last one included, and makes the
  // character count size() - 1. An empty text gives just {0}.
  starts.push_back(s.size());
  return starts;
}

// Accepts surrounding spaces, one optional sign and digits that fit T. The range of T is the whole
// range check, which the Is...Str functions build on. Value is meaningful only when the result is
// true: "12a" may already have stored 12.
template <typename T>
bool ParseInteger(std::string_view Text, T& Value) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  size_t j = Text.size();
  while (j > i && Text[j - 1] == ' ') --j;
  std::string_view t = Text.substr(i, j - i);
  // from_chars does not accept a leading plus, so it is removed here; the test below then keeps
  // "+-1" from passing as -1.
  const bool plus = !t.empty() && t[0] == '+';
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && t[0] == '-')) return false;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), Value);
  // ec reports overflow or no digits at all, ptr shows whether characters were left over, as in
  // "12a" or "1.0". For an unsigned T a minus sign already fails.
  return ec == std::errc() && ptr == t.data() + t.size();
}

}  // namespace

[[noreturn]] void RaiseConvertError(std::string_view Format,
                                    std::initializer_list<std::string_view> Args) {
  std::string out;
  auto arg = Args.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    // Once the arguments are used up, a further "%s" is copied as it stands. Inserted arguments
    // are not scanned again, so a "%s" inside a quoted text stays literal.
    if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == 's' && arg != Args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += Format[i];
    }
  }
  throw EConvertError(out);
}

// --- date-time values ---------------------------------------------------------------

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Month must be 1..12, since it indexes the table unchecked.
int DaysInMonth(int Year, int Month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, int32_t& DayNumber) {
  // The month test has to stand before the DaysInMonth call, which relies on it.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    return false;
  DayNumber = static_cast<int32_t>(AnyDayNumber(Year, Month, Day));
  return true;
}

void DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day) {
  int64_t y;
  CivilFromDays(static_cast<int64_t>(DayNumber) - kUnixToDayNumber, y, Month, Day);
  Year = static_cast<int>(y);
}

// Splits a value into day number and milliseconds. The range test is written as a negated "inside"
// so that NaN, for which every comparison is false, raises as well.
TKOLVEXTimeStamp DateTimeToTimeStamp(double Value) {
  // 0001-01-01 is -693,593 and 9999-12-31 is 2,958,465 (plus its time of day).
  if (!(Value > -693594.0 && Value < 2958466.0)) RaiseConvertError("Invalid date-time value");
  const double whole = std::trunc(Value);
  TKOLVEXTimeStamp ts;
  ts.Date = DateDelta + static_cast<int32_t>(whole);
  // The time runs forward from midnight even when the value is negative, hence truncation toward
  // zero and the absolute fraction: -1.25 is day -1, 1899-12-29, at 06:00 (21,600,000 ms).
  const double ms = std::round(std::fabs(Value - whole) * MSecsPerDay);
  ts.Time = static_cast<int32_t>(ms);
  if (ts.Time >= MSecsPerDay) {  // rounded up to the next midnight
    ts.Time = 0;
    ++ts.Date;
  }
  return ts;
}

double TimeStampToDateTime(const TKOLVEXTimeStamp& TimeStamp) {
  const double days = static_cast<double>(TimeStamp.Date - DateDelta);
  const double time = static_cast<double>(TimeStamp.Time) / MSecsPerDay;
  // Before 1899-12-30 the time is subtracted, mirroring DateTimeToTimeStamp. Adding it would turn
  // 1899-12-29 06:00 into -0.75, which reads as 18:00 on 1899-12-30.
  return days >= 0 ? days + time : days - time;
}

int64_t SecondsDiff(double A, double B) { return MillisecondsDiff(A, B) / 1000; }
int64_t MinutesDiff(double A, double B) { return MillisecondsDiff(A, B) / (60 * 1000); }
int64_t HoursDiff(double A, double B) { return MillisecondsDiff(A, B) / (60 * 60 * 1000); }
int64_t DaysDiff(double A, double B) { return MillisecondsDiff(A, B) / MSecsPerDay; }
int64_t WeeksDiff(double A, double B) { return MillisecondsDiff(A, B) / (7LL * MSecsPerDay); }

int ISODayOfWeek(double Date) {
  // Day 1, 0001-01-01, was a Monday.
  const int64_t n = DayNumberOf(Date);
  // DateTimeToTimeStamp admits no day below 1, so the remainder cannot be negative. Day 1 gives 1
  // and day 7 gives 7, Sunday.
  return static_cast<int>((n - 1) % 7) + 1;
}

bool IsNthWeekdayOfMonth(int Code, int Weekday, double Date) {
  if (Code < 32 || Code > 36 || Weekday < 1 || Weekday > 7) return false;
  int y, m, d;
  DecodeDayNumber(DayNumberOf(Date), y, m, d);
  const int last = DaysInMonth(y, m);
  // Weekday of the 1st, 1 Sunday .. 7 Saturday.
  const int64_t first = AnyDayNumber(y, m, 1);
  // Day number 1 was a Monday, so 1 % 7 + 1 = 2 fits the Sunday-based numbering used here, unlike
  // ISODayOfWeek.
  const int firstWeekday = static_cast<int>(first % 7) + 1;
  // The + 7 keeps the remainder non-negative. In March 2021 the 1st is a Monday (2), so the first
  // Friday (6) is 1 + 11 % 7 = 5.
  const int firstMatch = 1 + (Weekday - firstWeekday + 7) % 7;
  int wanted;
  if (Code == 36) {
    // Adds as many whole weeks as still fit in the month: for that Friday, 5 + (26 / 7) * 7 = 26.
    wanted = firstMatch + ((last - firstMatch) / 7) * 7;
  } else {
    wanted = firstMatch + (Code - 32) * 7;
    if (wanted > last) return false;
  }
  return wanted == d;
}

int DayOfYear(double Date) {
  int y, m, d;
  const int32_t n = DayNumberOf(Date);
  DecodeDayNumber(n, y, m, d);
  // Uses AnyDayNumber for 1 January, so both operands are plain day numbers and the sign of the
  // date-time value plays no part.
  return static_cast<int>(n - AnyDayNumber(y, 1, 1)) + 1;
}

double ISOWeekStart(int Year) {
  const int64_t jan1 = AnyDayNumber(Year, 1, 1);
  // The extra + 7 is for years before 1, whose day numbers are not positive: 1 January of year 0
  // is day -365, and -366 % 7 is -2, giving 6, Saturday.
  const int64_t jan1Iso = ((jan1 - 1) % 7 + 7) % 7 + 1;  // Monday 1 .. Sunday 7
  int64_t monday = jan1 + (8 - jan1Iso) % 7;               // first Monday on or after
  // Week 1 is the week holding 4 January. 1 January 2020 is a Wednesday, so the first Monday is
  // the 6th, and one week back gives 2019-12-30. In 2021 the first Monday is the 4th itself and
  // stays.
  if (monday > jan1 + 3) monday -= 7;                      // after 4 January
  return DayNumberToDate(monday);
}

int ISOWeekNumber(double Date) {
  const int32_t n = DayNumberOf(Date);
  int y, m, d;
  DecodeDayNumber(n, y, m, d);
  // Drops the time of day, so the comparisons and the subtraction below deal in whole days.
  const double day = DayNumberToDate(n);
  // Tries next year first, because the last days of December can lie in its week 1, then the
  // date's own year, then the year before for early January.
  double start = ISOWeekStart(y + 1);
  if (day < start) {
    start = ISOWeekStart(y);
    if (day < start) start = ISOWeekStart(y - 1);
  }
  const int days = static_cast<int>(day - start) + 1;
  // Rounds up to whole weeks: 2021-01-01 is day 369 from 2019-12-30, so 52 full weeks and a
  // remainder give 53.
  return days / 7 + (days % 7 != 0 ? 1 : 0);
}

// --- flags, character sets and strings ------------------------------------------------

bool TestFlagBit(uint32_t Flags, uint32_t Bit) { return (Flags >> (Bit % 32)) & 1; }

void SetFlagBit(uint32_t& Flags, uint32_t Bit, bool Value) {
  // The bit number is taken modulo 32, as in TestFlagBit; a shift by 32 or more would be
  // undefined.
  const uint32_t mask = 1u << (Bit % 32);
  Flags = Value ? (Flags | mask) : (Flags & ~mask);
}

std::string CharSetToStr(const TKOLVEXCharSet& CharSet) {
  std::string out;
  // c is an int because a uint8_t would wrap to 0 and never reach 256.
  for (int c = 1; c < 256; ++c)
    if (CharSet.Contains(static_cast<uint8_t>(c))) out += static_cast<char>(c);
  return out;
}

TKOLVEXCharSet StrToCharSet(std::string_view Text) {
  TKOLVEXCharSet s;
  // The cast maps characters above 127 to 128..255 where char is signed.
  for (char c : Text) s.Include(static_cast<uint8_t>(c));
  return s;
}

void SplitFirst(std::string& Text, std::string_view Separator, std::string& First) {
  // An empty separator counts as not found. find would report it at 0, nothing would be removed,
  // and the loop in SplitStrings would not end.
  const size_t p = Separator.empty() ? std::string::npos : Text.find(Separator);
  if (p == std::string::npos) {
    First = std::move(Text);
    // A moved-from string has an unspecified content, and SplitStrings stops only when the rest is
    // empty.
    Text.clear();
    return;
  }
  First = Text.substr(0, p);
  Text.erase(0, p + Separator.size());
}

void SplitStrings(std::string_view Text, std::string_view Separator, std::vector<std::string>& List) {
  List.clear();
  std::string rest(Text), first;
  while (!rest.empty()) {
    SplitFirst(rest, Separator, first);
    List.push_back(first);
  }
}

int CharCount(std::string_view Text) { return static_cast<int>(CharStarts(Text).size()) - 1; }

std::string PadLeft(std::string_view Text, int Len, char Ch) {
  const int n = CharCount(Text);
  // Len counts characters, not bytes, and a text that is already long enough comes back uncut.
  return n >= Len ? std::string(Text) : std::string(static_cast<size_t>(Len - n), Ch) + std::string(Text);
}

std::string PadRight(std::string_view Text, int Len, char Ch) {
  const int n = CharCount(Text);
  return n >= Len ? std::string(Text) : std::string(Text) + std::string(static_cast<size_t>(Len - n), Ch);
}

std::string RepeatStr(std::string_view Text, int Count) {
  std::string out;
  for (int i = 0; i < Count; ++i) out += Text;
  return out;
}

std::string SubStr(std::string_view Text, int From, int Count) {
  const std::vector<size_t> starts = CharStarts(Text);
  const int n = static_cast<int>(starts.size()) - 1;
  if (From < 1) {
    // Positions before the text use up part of Count: From 0 with Count 2 leaves one character,
    // the first.
    Count += From - 1;
    From = 1;
  }
  if (Count <= 0 || From > n) return std::string();
  const int last = std::min(n, From - 1 + Count);
  // The end offset comes from starts[last], which for the final character is the closing entry.
  return std::string(Text.substr(starts[From - 1], starts[last] - starts[From - 1]));
}

std::string LeftStr(std::string_view Text, int Count) { return SubStr(Text, 1, Count); }

std::string RightStr(std::string_view Text, int Count) {
  const int n = CharCount(Text);
  if (Count >= n) return std::string(Text);
  return SubStr(Text, n - Count + 1, Count);
}

namespace {
// 1-based character position of a match of Length bytes at Offset, or 0 when the match
// does not start and end on character boundaries.
int MatchPosition(const std::vector<size_t>& Starts, size_t Offset, size_t Length) {
  auto it = std::lower_bound(Starts.begin(), Starts.end(), Offset);
  if (it == Starts.end() || *it != Offset) return 0;
  // The end must also be a boundary, or a Sub that stops in the middle of a sequence would match.
  if (!std::binary_search(Starts.begin(), Starts.end(), Offset + Length)) return 0;
  return static_cast<int>(it - Starts.begin()) + 1;
}
}  // namespace

int PosStr(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const std::vector<size_t> starts = CharStarts(Text);
  // Advances by one byte, so overlapping matches and those after a rejected one are still tried.
  for (size_t p = Text.find(Sub); p != std::string_view::npos; p = Text.find(Sub, p + 1))
    if (int pos = MatchPosition(starts, p, Sub.size())) return pos;
  return 0;
}

int LastPos(std::string_view Sub, std::string_view Text) {
  if (Sub.empty() || Sub.size() > Text.size()) return 0;
  const std::vector<size_t> starts = CharStarts(Text);
  for (size_t p = Text.rfind(Sub); p != std::string_view::npos; p = Text.rfind(Sub, p - 1)) {
    if (int pos = MatchPosition(starts, p, Sub.size())) return pos;
    // At offset 0, p - 1 would wrap to npos and the search would start again from the end.
    if (p == 0) break;
  }
  return 0;
}

// --- plan and type texts ---------------------------------------------------------------

std::string OptimizeLevelName(TKOLVEXOptimizeLevel Level) {
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  return std::string();
}

std::string JoinTypeName(TKOLVEXJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    default: return std::string();
  }
}

std::string MergeTypeName(TKOLVEXMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return std::string();
  }
}

std::string SQLDataTypeName(uint8_t DataType, uint8_t SubType, uint16_t Size, uint16_t Decimals) {
  // The string Size counts one more than the declared length: 41 gives VARCHAR(40).
  const std::string chars = std::to_string(static_cast<int>(Size) - 1);
  switch (DataType) {
    case dtString:
      switch (SubType) {
        case sdtFixedChar: return "CHAR(" + chars + ")";
        case sdtWideString: return "WIDECHAR(" + chars + ")";
        case sdtGUID: return "GUID";
        default: return "VARCHAR(" + chars + ")";
      }
    case dtDate: return "DATE";
    case dtBlob:
      return SubType == sdtMemo ? "MEMO" : (SubType == sdtGraphic ? "GRAPHIC" : "BLOB");
    case dtBoolean: return "BOOLEAN";
    case dtSmallInt: return "SMALLINT";
    case dtInteger: return SubType == sdtAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat: return SubType == sdtMoney ? "MONEY" : "FLOAT";
    case dtBCD: return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case dtBytes: return "BYTES(" + std::to_string(Size) + ")";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtWord: return "WORD";
    case dtVarBytes: return "VARBYTES(" + std::to_string(Size) + ")";
    case dtLargeInt: return "LARGEINT";
    default: return std::string();
  }
}

// --- integer texts and checks ------------------------------------------------------------

std::string IntToAnsiStr(int32_t Value) { return std::to_string(Value); }
std::string LargeIntToAnsiStr(int64_t Value) { return std::to_string(Value); }

int32_t AnsiStrToInt(std::string_view Text) {
  int32_t v;
  // The message quotes Text as passed in, with its spaces.
  if (!ParseInteger(Text, v)) RaiseConvertError("'%s' is not a valid integer value", {Text});
  return v;
}

bool IsWordStr(std::string_view Text) {
  uint16_t v;
  return ParseInteger(Text, v);
}

bool IsIntegerStr(std::string_view Text) {
  int32_t v;
  return ParseInteger(Text, v);
}

bool IsSmallIntStr(std::string_view Text) {
  int16_t v;
  return ParseInteger(Text, v);
}

bool IsLargeIntStr(std::string_view Text) {
  int64_t v;
  return ParseInteger(Text, v);
}

// --- scrambler -------------------------------------------------------------------------

void ScrambleBuffer(void* Buffer, uint32_t Length, uint8_t KeyLow, uint8_t KeyHigh) {
  // Every byte is scrambled, also when Length is a multiple of 65,536: stopping at the
  // low 16 bits of the length would leave such buffers in clear text.
  auto* p = static_cast<uint8_t*>(Buffer);
  uint8_t low = KeyLow, high = KeyHigh;
  for (uint32_t i = 0; i < Length; ++i) {
    // The mask depends only on the keys and the position from the buffer's start, so undoing needs
    // the same keys and the same starting point. Keys 0x10 and 0x01 give masks 0x11, 0x11, 0xED.
    p[i] = static_cast<uint8_t>(p[i] ^ low ^ high);
    ++low;
    --high;
  }
}

}  // namespace kolvex
