// Date-time values: days since 1899-12-30 as a double, the fraction being the time of
// day. A value before that day is negative; its whole part is the day and the absolute
// value of its fraction the time, so -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

#include "platform/rtl/format_settings.h"

namespace rtl {

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = MinsPerDay * 60;
inline constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// The day number (1 = 0001-01-01) of 1899-12-30, date-time 0.
inline constexpr int32_t DateDelta = 693594;

// A date-time split into the day number (1 = 0001-01-01) and the milliseconds of the day.
struct TimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

bool IsLeapYear(int year);
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode" when the
// parts make no date (year 1 to 9999) or no time (hour < 24, minute and second < 60,
// millisecond < 1000). The Try forms answer false instead and leave `result` alone.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// A date plus a time of day, also for dates before 1899-12-30, where plain addition
// would move the value towards the later day.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The value is first rounded to a whole millisecond, so 23:59:59.9999 decodes as the
// next day at 00:00:00.000.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Rounded to a whole millisecond. Raises EConvertError for values outside 0001-01-01 to
// 9999-12-31 and for NaN, and for a time stamp whose day is below 1 or whose time is
// not within the day.
TimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TimeStamp& stamp);

// The local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// A fixed clock for tests: while one is set, Now answers the set value, Date its day and
// Time its time of day. The guard sets it for its lifetime and then puts back whatever
// was set before it (nothing, or an outer guard's value).
void SetClockOverride(TDateTime now);
void ClearClockOverride();
class FixedClock {
 public:
  explicit FixedClock(TDateTime now);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  bool hadOverride_;
  TDateTime previous_;
};

}  // namespace rtl
