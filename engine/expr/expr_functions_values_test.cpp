// EXTRACT parts at month and year ends and on leap days, millisecond splitting with
// negative numbers, and CEILING and FLOOR beyond 32 bits.
#include "engine/expr/expr_functions_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/expr/expr_evaluator.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

// Checks the date and time parts, the millisecond splitting and the conversions to 64-bit integers
// by calling the plain-value functions directly, without parsing or evaluating an expression. The
// EXTRACT tests build their input from a calendar date turned into a day number, with 0001-01-01
// as 1; an invalid date fails the running test. Timestamps are that number times 86,400,000 plus
// the milliseconds of the day. The tests share no state, so they can run in any order.
int32_t Day(int y, int m, int d) {
  rtl::TDateTime date = 0;
  EXPECT_TRUE(rtl::TryEncodeDate(y, m, d, date));
  return static_cast<int32_t>(date) + rtl::DateDelta;
}

// An ISO week belongs to the year that holds its Thursday. The week of 2024-12-31, a Tuesday, has
// its Thursday on 2025-01-02 and so is week 1; that of 2021-01-03, a Sunday, has it on 2020-12-31
// and so is week 53.
TEST(ExprValues, ExtractDateParts) {
  struct Case {
    int y, m, d;
    int32_t week, dayOfWeek, dayOfYear;
  } cases[] = {
      {2024, 2, 29, 9, 4, 60},    // leap day, a Thursday
      {2024, 3, 1, 9, 5, 61},
      {2023, 2, 28, 9, 2, 59},
      {2023, 12, 31, 52, 7, 365},  // a Sunday
      {2024, 12, 31, 1, 2, 366},   // already week 1 of 2025
      {2021, 1, 3, 53, 7, 3},      // still week 53 of 2020
      {2000, 2, 29, 9, 2, 60},
      {2024, 4, 30, 18, 2, 121},
      {1, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const int32_t n = Day(c.y, c.m, c.d);
    EXPECT_EQ(ExtractFromDate(eoEXTRACTYEAR, n), c.y);
    EXPECT_EQ(ExtractFromDate(eoEXTRACTMONTH, n), c.m);
    EXPECT_EQ(ExtractFromDate(eoEXTRACTDAY, n), c.d);
    EXPECT_EQ(ExtractFromDate(eoEXTRACTWEEK, n), c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(ExtractFromDate(eoEXTRACTDAYOFWEEK, n), c.dayOfWeek) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(ExtractFromDate(eoEXTRACTDAYOFYEAR, n), c.dayOfYear) << c.y << "-" << c.m << "-" << c.d;
    // Time parts fall through to the default branch and give 0 for a plain date.
    EXPECT_EQ(ExtractFromDate(eoEXTRACTHOUR, n), 0);
    EXPECT_EQ(ExtractFromDate(eoEXTRACTMSECOND, n), 0);
  }
}

TEST(ExprValues, ExtractTimeAndTimeStampParts) {
  // 86399999, the largest millisecond count within one day.
  const int32_t last = ((23 * 60 + 59) * 60 + 59) * 1000 + 999;
  EXPECT_EQ(ExtractFromTime(eoEXTRACTHOUR, last), 23);
  EXPECT_EQ(ExtractFromTime(eoEXTRACTMINUTE, last), 59);
  EXPECT_EQ(ExtractFromTime(eoEXTRACTSECOND, last), 59);
  EXPECT_EQ(ExtractFromTime(eoEXTRACTMSECOND, last), 999);
  EXPECT_EQ(ExtractFromTime(eoEXTRACTYEAR, last), 0);
  EXPECT_EQ(ExtractFromTime(eoEXTRACTDAY, 0), 0);

  // The last instant of a leap day, a fraction of a millisecond before midnight, rounds
  // into 1 March.
  const double leap = Day(2024, 2, 29) * 86400000.0;
  // The sum is near 6.4e13, where a double still resolves steps under a hundredth of a
  // millisecond, so the .6 used below survives until the function rounds it.
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTDAY, leap + last), 29);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTMSECOND, leap + last), 999);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTMONTH, leap + 86399999.6), 3);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTDAY, leap + 86399999.6), 1);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTHOUR, leap + 86399999.6), 0);
  const double newYearsEve = Day(2023, 12, 31) * 86400000.0 + 13 * 3600000.0 + 5 * 60000.0;
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTYEAR, newYearsEve), 2023);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTDAYOFWEEK, newYearsEve), 7);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTHOUR, newYearsEve), 13);
  EXPECT_EQ(ExtractFromTimeStamp(eoEXTRACTMINUTE, newYearsEve), 5);
}

// The row -90061001 is minus one day, hour, minute, second and millisecond, so each part below
// years must be -1. The row 31535999999 is one millisecond short of a year and must fill each
// smaller part to its maximum.
TEST(ExprValues, MillisecondParts) {
  struct Case {
    int64_t msecs;
    int64_t years, days, hours, minutes, seconds, msec;
  } cases[] = {
      {31536000000, 1, 0, 0, 0, 0, 0},
      {31535999999, 0, 364, 23, 59, 59, 999},
      {1001, 0, 0, 0, 0, 1, 1},
      {0, 0, 0, 0, 0, 0, 0},
      {-90061001, 0, -1, -1, -1, -1, -1},
      {-31536000001, -1, 0, 0, 0, 0, -1},
      {2 * 31536000000 + 86400000 + 3600000, 2, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MSecsYears(c.msecs), c.years) << c.msecs;
    EXPECT_EQ(MSecsDays(c.msecs), c.days) << c.msecs;
    EXPECT_EQ(MSecsHours(c.msecs), c.hours) << c.msecs;
    EXPECT_EQ(MSecsMinutes(c.msecs), c.minutes) << c.msecs;
    EXPECT_EQ(MSecsSeconds(c.msecs), c.seconds) << c.msecs;
    EXPECT_EQ(MSecsMSecs(c.msecs), c.msec) << c.msecs;
  }
  EXPECT_EQ(TruncToLargeInt(-1.9L), -1);
  // 1e19 is above 2^63, about 9.22e18, so the range check must throw instead of casting.
  EXPECT_THROW(TruncToLargeInt(1e19L), EKOLVEXMathError);
}

// The last row, 2^53 + 1, cannot be held by a double, so it passes only where long double has more
// than 53 bits of precision and no step narrows the value.
TEST(ExprValues, CeilingAndFloorKeepSixtyFourBits) {
  struct Case {
    long double x;
    int64_t ceiling, floor;
  } cases[] = {
      {2.5L, 3, 2},
      {-2.5L, -2, -3},
      {7.0L, 7, 7},
      {-0.1L, 0, -1},
      // yen amounts beyond 32 bits must not wrap
      {2147483647.5L, 2147483648, 2147483647},
      {3000000000.25L, 3000000001, 3000000000},
      {-5000000000.75L, -5000000000, -5000000001},
      {9007199254740993.0L, 9007199254740993, 9007199254740993},
  };
  for (const auto& c : cases) {
    // The cast to double affects only the failure message, which can therefore show a neighbouring
    // number for the largest row.
    EXPECT_EQ(CeilingToLargeInt(c.x), c.ceiling) << static_cast<double>(c.x);
    EXPECT_EQ(FloorToLargeInt(c.x), c.floor) << static_cast<double>(c.x);
  }
  EXPECT_THROW(CeilingToLargeInt(1e19L), EKOLVEXMathError);
  EXPECT_THROW(FloorToLargeInt(-1e19L), EKOLVEXMathError);
  // Floor returns NaN unchanged, so this reaches the range check and must be rejected there.
  EXPECT_THROW(FloorToLargeInt(std::numeric_limits<long double>::quiet_NaN()), EKOLVEXMathError);
}

}  // namespace
}  // namespace kolvex
