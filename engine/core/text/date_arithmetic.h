// Date arithmetic for scheduled work: whole-unit differences, weekdays of a month and
// ISO weeks. Dates are date-time values (rtl::TDateTime, days since 1899-12-30).
#pragma once

#include <cstdint>

namespace kolvex {


// Whole units from A to B, signed, truncated toward zero.
int64_t SecondsDiff(double A, double B);
int64_t MinutesDiff(double A, double B);
int64_t HoursDiff(double A, double B);
int64_t DaysDiff(double A, double B);
int64_t WeeksDiff(double A, double B);
// Code 32..35: first to fourth, 36: last occurrence of Weekday (1 Sunday .. 7 Saturday)
// in Date's month; true when Date is that day. Any other code gives false.
bool IsNthWeekdayOfMonth(int Code, int Weekday, double Date);
int ISODayOfWeek(double Date);  // Monday 1 .. Sunday 7
int DayOfYear(double Date);
double ISOWeekStart(int Year);  // the Monday of ISO week 1
int ISOWeekNumber(double Date);

}  // namespace kolvex
