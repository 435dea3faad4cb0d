// EXTRACT parts, millisecond splitting, CEILING and FLOOR.
#include "engine/expr/expr_functions_values.h"

#include <cmath>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/text/date_arithmetic.h"
#include "engine/expr/expr_evaluator.h"  // EKOLVEXMathError
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

// Beyond these a long double no longer fits a signed 64-bit integer.
constexpr long double kLargeIntLimit = 9223372036854775808.0L;  // 2^63

// Takes a value the callers have already rounded, truncated, ceiled or floored, so the cast drops
// no fraction. It only guards the range.
int64_t ToLargeInt(long double whole) {
  // Both comparisons are false for NaN, so the negated form sends it to the throw as well. The
  // lower bound is inclusive because -2^63 fits, the upper exclusive because 2^63 does not;
  // casting a value outside the range would be undefined.
  if (!(whole >= -kLargeIntLimit && whole < kLargeIntLimit))
    throw EKOLVEXMathError(kInvalidFloatMessage);
  return static_cast<int64_t>(whole);
}

}  // namespace

int32_t ExtractFromDate(TKOLVEXExprOperator Part, int32_t DayNumber) {
  const double date = static_cast<double>(DayNumber) - rtl::DateDelta;
  int year, month, day;
  switch (Part) {
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTDAY:
      rtl::DecodeDate(date, year, month, day);
      return Part == eoEXTRACTYEAR ? year : Part == eoEXTRACTMONTH ? month : day;
    case eoEXTRACTWEEK:
      return ISOWeekNumber(date);
    case eoEXTRACTDAYOFWEEK:
      return ISODayOfWeek(date);
    case eoEXTRACTDAYOFYEAR:
      return DayOfYear(date);
    default:
      return 0;
  }
}

int32_t ExtractFromTime(TKOLVEXExprOperator Part, int32_t MSecs) {
  switch (Part) {
    case eoEXTRACTHOUR: return MSecs / 3600000;
    case eoEXTRACTMINUTE: return MSecs / 60000 % 60;
    case eoEXTRACTSECOND: return MSecs / 1000 % 60;
    case eoEXTRACTMSECOND: return MSecs % 1000;
    default: return 0;
  }
}

int32_t ExtractFromTimeStamp(TKOLVEXExprOperator Part, double TimeStamp) {
  // Rounding comes before the split so that a carry reaches the date: 86399999.6 ms into a day
  // becomes 0 ms of the next.
  const int64_t ms = ToLargeInt(std::round(static_cast<long double>(TimeStamp)));
  int64_t day = ms / rtl::MSecsPerDay;
  int64_t time = ms % rtl::MSecsPerDay;
  // Division truncates toward zero, so a negative ms leaves a negative remainder. For -1 this
  // turns day 0, time -1 into day -1, time 86399999.
  if (time < 0) {
    time += rtl::MSecsPerDay;
    --day;
  }
  // Relies on the enum placing the time parts from eoEXTRACTHOUR on, after the date parts.
  // Answered before the calendar check, so time parts work for every day number.
  if (Part >= eoEXTRACTHOUR) return ExtractFromTime(Part, static_cast<int32_t>(time));
  // A day number outside the calendar has no parts.
  if (day < 1 || day > 3652059) return 0;
  return ExtractFromDate(Part, static_cast<int32_t>(day));
}

int64_t MSecsYears(int64_t MSecs) { return MSecs / kMSecsPerYear; }
int64_t MSecsDays(int64_t MSecs) { return MSecs % kMSecsPerYear / rtl::MSecsPerDay; }
int64_t MSecsHours(int64_t MSecs) { return MSecs % kMSecsPerYear % rtl::MSecsPerDay / 3600000; }
// Years and days are whole multiples of an hour, so they need not be removed first.
int64_t MSecsMinutes(int64_t MSecs) { return MSecs % 3600000 / 60000; }
int64_t MSecsSeconds(int64_t MSecs) { return MSecs % 60000 / 1000; }
int64_t MSecsMSecs(int64_t MSecs) { return MSecs % 1000; }

int64_t TruncToLargeInt(long double X) { return ToLargeInt(std::trunc(X)); }

int64_t CeilingToLargeInt(long double X) { return ToLargeInt(std::ceil(X)); }

int64_t FloorToLargeInt(long double X) { return ToLargeInt(std::floor(X)); }

}  // namespace kolvex
