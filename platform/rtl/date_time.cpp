// Encoding and decoding of date-time values, and the local clock.
#include "platform/rtl/date_time.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ctime>
#include <string>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

// Day number (1 = 0001-01-01) of a proleptic Gregorian date; counts in 400-year cycles
// of 146,097 days with March as the first month, so that the leap day ends each year.
int32_t DayNumber(int year, int month, int day) {
  // January and February count as months 10 and 11 of the year before. 1899-12-30 gives y 1899,
  // era 4, yoe 299, mp 9, doy 304 and doe 109,511, so the result is 584,388 + 109,511 - 305 =
  // 693,594, which is DateDelta.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // y >= 0 for every year we accept
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  // The division yields the days before month mp, 0, 31, 61, 92 and so on from March, without a
  // table; CivilFromDayNumber inverts the same formula.
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 306 days separate 0000-03-01, where the cycles start, from 0001-01-01 (day 1).
  return era * 146097 + doe - 305;
}

void CivilFromDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  // Undoes the shift made by DayNumber. For day numbers from 1 up z is positive, so the integer
  // divisions below round down.
  const int32_t z = dayNumber + 305;
  const int32_t era = z / 146097;
  const int32_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of a
  // cycle: doe 146,096 becomes 145,999 and stays in year 399, where 146,000 would give 400.
  const int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int32_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March-based year are January and February of the next calendar year,
  // hence the 1 added to the year below.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

[[noreturn]] void InvalidDateTime(TDateTime value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The month is tested before the day because DaysInMonth answers 0 for a bad one, and the year
  // limit keeps DayNumber's divisions on non-negative numbers.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  result = DayNumber(year, month, day) - DateDelta;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  // The sum is at most 86,399,999 and fits an int; 06:00 becomes 21,600,000 / 86,400,000 = 0.25.
  result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Takes only the whole part of the date and the fraction of the time. The fraction moves away
  // from zero: day -1 with 0.25 gives -1.25, day 0 gives 0.25.
  const double day = std::trunc(date);
  const double fraction = std::fabs(time - std::trunc(time));
  return day < 0 ? day - fraction : day + fraction;
}

TimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Must come before the range test: NaN compares false with both limits and would reach the
  // integer cast.
  if (!std::isfinite(value)) InvalidDateTime(value);
  const double ms = std::round(value * MSecsPerDay);
  const double days = std::trunc(ms / MSecsPerDay);
  // Compared as doubles, -693,593 to 2,958,465, so that a huge value raises here and does not
  // overflow the cast to int32_t.
  if (days < 1.0 - DateDelta || days > kMaxDayNumber - DateDelta) InvalidDateTime(value);
  TimeStamp stamp;
  // For -1.25, ms is -108,000,000 and days -1, which gives Date 693,593 and Time 21,600,000.
  stamp.Date = static_cast<int32_t>(days) + DateDelta;
  stamp.Time = static_cast<int32_t>(std::fabs(ms - days * MSecsPerDay));
  return stamp;
}

TDateTime TimeStampToDateTime(const TimeStamp& stamp) {
  if (stamp.Date < 1 || stamp.Date > kMaxDayNumber || stamp.Time < 0 || stamp.Time >= MSecsPerDay)
    throw EConvertError("'" + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time) +
                        "' is not a valid timestamp");
  const double days = stamp.Date - DateDelta;
  const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  CivilFromDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  // Peels off the smallest unit first: 47,229,250 leaves 250 ms, then 9 s, 7 min and 13 h.
  int32_t ms = DateTimeToTimeStamp(value).Time;
  msec = ms % 1000;
  ms /= 1000;
  sec = ms % 60;
  ms /= 60;
  min = ms % 60;
  hour = ms / 60;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
  // Both calls round the same value in the same way, so the date and the time agree even when
  // rounding carries into another day.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  // Day number 1, 0001-01-01, was a Monday.
  return DateTimeToTimeStamp(value).Date % 7 + 1;
}

namespace {
// Read by any thread that asks the time; set by tests only.
std::mutex gClockMutex;
// This flag and gClockValue change together under gClockMutex; the atomic hint only spares Now the
// lock while no override is set.
bool gClockFixed = false;
TDateTime gClockValue = 0;
std::atomic<bool> gClockFixedHint{false};

bool FixedNow(TDateTime& value) {
  if (!gClockFixedHint.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(gClockMutex);
  // Asked again under the lock, since the override may have been cleared after the hint was read.
  if (!gClockFixed) return false;
  value = gClockValue;
  return true;
}
}  // namespace

void SetClockOverride(TDateTime now) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClockFixed = true;
  gClockValue = now;
  gClockFixedHint.store(true, std::memory_order_release);
}

void ClearClockOverride() {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClockFixed = false;
  gClockFixedHint.store(false, std::memory_order_release);
}

FixedClock::FixedClock(TDateTime now) {
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    hadOverride_ = gClockFixed;
    previous_ = gClockValue;
  }
  // The block above has released the mutex by now; SetClockOverride locks it again, and a
  // std::mutex held twice by one thread would deadlock.
  SetClockOverride(now);
}

// Puts back the state saved at construction, so nested guards have to end in reverse order of
// their creation.
FixedClock::~FixedClock() {
  if (hadOverride_) SetClockOverride(previous_);
  else ClearClockOverride();
}

TDateTime Now() {
  TDateTime fixed;
  if (FixedNow(fixed)) return fixed;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0. A leap second, reported as 60, is held at 59
  // because EncodeTime would raise on it.
  return ComposeDateTime(
      EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
      EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000)));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  // The fraction's magnitude, so that a fixed value before 1899-12-30 gives its time too.
  const TDateTime now = Now();
  return std::fabs(now - std::trunc(now));
}

}  // namespace rtl
