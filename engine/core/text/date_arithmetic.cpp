/*
 * Turns date-time values into integer day numbers, with 0001-01-01 as day 1, and does the calendar
 * work on those. The difference functions share one millisecond count and differ only in the final
 * division. The weekday, day-of-year and ISO week functions drop the time of day and count from a
 * recomputed first of the month or year. No state is kept between calls.
 */
#include "engine/core/text/date_arithmetic.h"

#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last: 1 January 2021 becomes year 2020 with
  // 306 days gone.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days: the last day of an era, doe 146096, gives (146096 - 100 +
  // 4 - 1) / 365 = 399, where plain division would give 400.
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
  const rtl::TimeStamp a = rtl::DateTimeToTimeStamp(A), b = rtl::DateTimeToTimeStamp(B);
  return (static_cast<int64_t>(b.Date) - a.Date) * rtl::MSecsPerDay +
         (static_cast<int64_t>(b.Time) - a.Time);
}

int32_t DayNumberOf(double Date) { return rtl::DateTimeToTimeStamp(Date).Date; }

double DayNumberToDate(int64_t DayNumber) { return static_cast<double>(DayNumber - rtl::DateDelta); }

void DecodeDayNumber(int32_t DayNumber, int& Year, int& Month, int& Day) {
  int64_t y;
  CivilFromDays(static_cast<int64_t>(DayNumber) - kUnixToDayNumber, y, Month, Day);
  Year = static_cast<int>(y);
}

}  // namespace

int64_t SecondsDiff(double A, double B) { return MillisecondsDiff(A, B) / 1000; }
int64_t MinutesDiff(double A, double B) { return MillisecondsDiff(A, B) / (60 * 1000); }
int64_t HoursDiff(double A, double B) { return MillisecondsDiff(A, B) / (60 * 60 * 1000); }
int64_t DaysDiff(double A, double B) { return MillisecondsDiff(A, B) / rtl::MSecsPerDay; }
int64_t WeeksDiff(double A, double B) { return MillisecondsDiff(A, B) / (7LL * rtl::MSecsPerDay); }

int ISODayOfWeek(double Date) {
  // Day 1, 0001-01-01, was a Monday.
  const int64_t n = DayNumberOf(Date);
  return static_cast<int>((n - 1) % 7) + 1;
}

bool IsNthWeekdayOfMonth(int Code, int Weekday, double Date) {
  if (Code < 32 || Code > 36 || Weekday < 1 || Weekday > 7) return false;
  int y, m, d;
  DecodeDayNumber(DayNumberOf(Date), y, m, d);
  const int last = rtl::DaysInMonth(y, m);
  // Weekday of the 1st, 1 Sunday .. 7 Saturday.
  const int64_t first = AnyDayNumber(y, m, 1);
  // Day 7 was a Sunday, so remainder 0 maps to 1. For Friday (6) in March 2021, which began on a
  // Monday (2), firstMatch is 1 + 11 % 7 = 5 and the last match 5 + 21 = 26.
  const int firstWeekday = static_cast<int>(first % 7) + 1;
  const int firstMatch = 1 + (Weekday - firstWeekday + 7) % 7;
  int wanted;
  if (Code == 36) {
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
  return static_cast<int>(n - AnyDayNumber(y, 1, 1)) + 1;
}

double ISOWeekStart(int Year) {
  const int64_t jan1 = AnyDayNumber(Year, 1, 1);
  // Year 0 has a negative day number; adding 7 brings its remainder back into 0..6.
  const int64_t jan1Iso = ((jan1 - 1) % 7 + 7) % 7 + 1;  // Monday 1 .. Sunday 7
  int64_t monday = jan1 + (8 - jan1Iso) % 7;               // first Monday on or after
  if (monday > jan1 + 3) monday -= 7;                      // after 4 January
  return DayNumberToDate(monday);
}

int ISOWeekNumber(double Date) {
  const int32_t n = DayNumberOf(Date);
  int y, m, d;
  DecodeDayNumber(n, y, m, d);
  const double day = DayNumberToDate(n);
  // Late December may belong to week 1 of the next year and early January to the last week of the
  // year before, so the starts are tried from the latest down.
  double start = ISOWeekStart(y + 1);
  if (day < start) {
    start = ISOWeekStart(y);
    if (day < start) start = ISOWeekStart(y - 1);
  }
  const int days = static_cast<int>(day - start) + 1;
  // Rounds up to whole weeks: 1 January 2021 is day 369 counted from 30 December 2019, giving 52 +
  // 1 = 53.
  return days / 7 + (days % 7 != 0 ? 1 : 0);
}

}  // namespace kolvex
