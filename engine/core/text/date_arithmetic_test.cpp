/*
 * Checks the date functions against known calendar days, building the inputs with the runtime
 * library's own encoders. The cases sit on the edges: differences just short of a whole unit,
 * values on both sides of 1899-12-30, the fifth weekday of a month, and days whose ISO week
 * belongs to a neighbouring year.
 */
#include "engine/core/text/date_arithmetic.h"

#include <gtest/gtest.h>

#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

double Date(int y, int m, int d) { return rtl::EncodeDate(y, m, d); }

double AtTime(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return rtl::ComposeDateTime(rtl::EncodeDate(y, mo, d), rtl::EncodeTime(h, mi, s, ms));
}

TEST(DateArithmetic, Differences) {
  // The two times are 1200 ms apart, so both directions must truncate toward zero, to 1 and -1.
  const double a = AtTime(2021, 3, 1, 10, 0, 0, 900), b = AtTime(2021, 3, 1, 10, 0, 2, 100);
  EXPECT_EQ(SecondsDiff(a, b), 1);
  EXPECT_EQ(SecondsDiff(b, a), -1);
  // Two hours across midnight are not a day: elapsed time counts, not calendar dates.
  EXPECT_EQ(DaysDiff(AtTime(2021, 3, 1, 23, 0), AtTime(2021, 3, 2, 1, 0)), 0);
  EXPECT_EQ(DaysDiff(AtTime(2021, 3, 1, 1, 0), AtTime(2021, 3, 2, 1, 0)), 1);
  EXPECT_EQ(HoursDiff(AtTime(2021, 3, 1, 23, 30), AtTime(2021, 3, 2, 1, 0)), 1);
  EXPECT_EQ(MinutesDiff(AtTime(2021, 3, 2, 1, 0), AtTime(2021, 3, 1, 23, 30)), -90);
  EXPECT_EQ(WeeksDiff(Date(2021, 3, 1), Date(2021, 3, 15)), 2);
  EXPECT_EQ(WeeksDiff(Date(2021, 3, 1), Date(2021, 3, 14)), 1);
  // Across 1899-12-30, where the values change sign.
  EXPECT_EQ(HoursDiff(AtTime(1899, 12, 29, 18, 0), AtTime(1899, 12, 30, 6, 0)), 12);
}

TEST(DateArithmetic, WeekdaysAndIsoWeeks) {
  // March 2021: Monday the 1st, 8th, ...; Friday the 26th is the last Friday.
  EXPECT_TRUE(IsNthWeekdayOfMonth(32, 2, Date(2021, 3, 1)));
  EXPECT_FALSE(IsNthWeekdayOfMonth(32, 2, Date(2021, 3, 8)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(33, 2, Date(2021, 3, 8)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(36, 6, Date(2021, 3, 26)));
  EXPECT_FALSE(IsNthWeekdayOfMonth(36, 6, Date(2021, 3, 19)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(36, 4, Date(2021, 3, 31)));  // last Wednesday
  EXPECT_FALSE(IsNthWeekdayOfMonth(37, 2, Date(2021, 3, 1)));
  // The fourth Monday is the 22nd, so code 35 must not match the last one.
  EXPECT_FALSE(IsNthWeekdayOfMonth(35, 2, Date(2021, 3, 29)));  // the 5th Monday

  EXPECT_EQ(ISODayOfWeek(Date(2021, 1, 1)), 5);  // Friday
  EXPECT_EQ(ISODayOfWeek(Date(2021, 1, 3)), 7);  // Sunday
  EXPECT_EQ(ISODayOfWeek(Date(1, 1, 1)), 1);
  EXPECT_EQ(DayOfYear(Date(2020, 12, 31)), 366);
  // A date before 1899-12-30 with a time of day: noon must not shift the day, 31 + 1 = 32.
  EXPECT_EQ(DayOfYear(AtTime(1850, 2, 1, 12, 0)), 32);
  EXPECT_EQ(ISOWeekStart(2021), Date(2021, 1, 4));
  EXPECT_EQ(ISOWeekStart(2020), Date(2019, 12, 30));
  EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 1)), 53);
  EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 4)), 1);
  EXPECT_EQ(ISOWeekNumber(Date(2019, 12, 30)), 1);
  EXPECT_EQ(ISOWeekNumber(Date(2021, 12, 31)), 52);
  // 1 January of year 1 is a Monday and so starts its own week 1.
  EXPECT_EQ(ISOWeekNumber(Date(1, 1, 1)), 1);
}

}  // namespace
}  // namespace kolvex
