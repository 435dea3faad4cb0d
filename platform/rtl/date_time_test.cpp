// Date-time values: the calendar, the day of 1899-12-30, dates before it (negative
// values) and milliseconds.
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

// Pins day 0 from both sides and ties DateDelta to the calendar arithmetic; the weekdays include
// one of a negative value, which works because DayOfWeek uses the positive day number.
TEST(DateTime, FixedPoints) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1899, 12, 31), 1);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  EXPECT_EQ(EncodeDate(1867, 12, 31), -11687);  // the program's empty date
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, DateDelta);
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DayOfWeek(EncodeDate(2021, 1, 1)), 6);    // Friday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1867, 12, 31)), 3);  // Tuesday
}

TEST(DateTime, EveryDayDecodesToItsSuccessor) {
  // Walks 1582 to 2401 day by day: each value decodes to the day after the previous one
  // and encodes back to itself.
  int y = 1581, m = 12, d = 31;
  // Whole days are exact in a double, so adding 1 builds up no error and the values can be
  // compared for equality. The range crosses the 400-year cycle starts of March 1600, 2000 and
  // 2400 as well as century years without a leap day.
  for (TDateTime v = EncodeDate(1582, 1, 1); v <= EncodeDate(2401, 3, 1); v += 1) {
    // The expected date advances by DaysInMonth alone, independently of the day number formulas
    // under test.
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
    int year, month, day;
    DecodeDate(v, year, month, day);
    // ASSERT stops at the first wrong day; EXPECT could report close to 300,000 of them. The parts
    // are folded into one number, so 1600-02-29 reads 16000229 in a message.
    ASSERT_EQ(year * 10000 + month * 100 + day, y * 10000 + m * 100 + d) << v;
    ASSERT_EQ(EncodeDate(year, month, day), v);
  }
}

TEST(DateTime, RoundTripsWithTimes) {
  // Covers both ends of the range, leap days, the days around value 0 and the end of February
  // 1900, which had no 29th.
  const struct {
    int y, m, d, h, n, s, ms;
  } cases[] = {
      {1, 1, 1, 0, 0, 0, 0},        {1600, 2, 29, 23, 59, 59, 999}, {1867, 12, 31, 12, 0, 0, 1},
      {1899, 12, 29, 6, 0, 0, 0},   {1899, 12, 30, 0, 0, 0, 0},     {1899, 12, 30, 13, 7, 9, 250},
      {1900, 2, 28, 0, 0, 0, 500},  {1900, 3, 1, 1, 2, 3, 4},       {2000, 2, 29, 12, 30, 0, 0},
      {2019, 4, 30, 23, 59, 59, 1}, {9999, 12, 31, 23, 59, 59, 999},
  };
  for (const auto& c : cases) {
    const TDateTime v = ComposeDateTime(EncodeDate(c.y, c.m, c.d), EncodeTime(c.h, c.n, c.s, c.ms));
    int y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}))
        << c.y << "-" << c.m << "-" << c.d;
    // Exact equality holds because EncodeTime and TimeStampToDateTime make the fraction by the
    // same division and join it to the day with the same sign rule.
    EXPECT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(v)), v);
  }
}

TEST(DateTime, NegativeValuesKeepTheirTimeOfDay) {
  // -1.25 is 1899-12-29 06:00: the day moves back, the time does not.
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  int y, m, d, h, n, s, ms;
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{1899, 12, 29, 6, 0, 0, 0}));
  // With a whole part of 0 the sign is lost, so -0.25 decodes to the same moment as 0.25.
  DecodeDateTime(-0.25, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h}), (std::array{1899, 12, 30, 6}));
  // Time is the first member of TimeStamp and Date the second; 21,600,000 ms is 06:00.
  EXPECT_EQ(TimeStampToDateTime(TimeStamp{21600000, DateDelta - 1}), -1.25);
}

TEST(DateTime, MillisecondsRoundIntoTheNextDay) {
  // 0.3 ms before midnight is nearer to midnight than to 23:59:59.999, so rounding carries into
  // the day, here also into the next month.
  const TDateTime almostMidnight = EncodeDate(2021, 3, 31) + (MSecsPerDay - 0.3) / MSecsPerDay;
  int y, m, d, h, n, s, ms;
  DecodeDateTime(almostMidnight, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2021, 4, 1, 0, 0, 0, 0}));
  // The other direction: 0.4 ms above a whole millisecond rounds back down.
  DecodeTime(EncodeTime(23, 59, 59, 998) + 0.4 / MSecsPerDay, h, n, s, ms);
  EXPECT_EQ((std::array{h, n, s, ms}), (std::array{23, 59, 59, 998}));
}

TEST(DateTime, InvalidPartsRaise) {
  // Century years that are not leap years, a 30-day month, and month, day and year just outside
  // their limits.
  const int badDates[][3] = {{1900, 2, 29}, {2100, 2, 29}, {2021, 4, 31}, {2021, 13, 1},
                             {2021, 0, 1},  {2021, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& b : badDates) {
    // A marker value that shows whether the failed call wrote to its result.
    TDateTime v = 42;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], v));
    EXPECT_EQ(v, 42);
    // Caught by hand because the message is compared too, where EXPECT_THROW checks only the type.
    try {
      EncodeDate(b[0], b[1], b[2]);
      ADD_FAILURE() << b[0] << "-" << b[1] << "-" << b[2];
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  const int badTimes[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& b : badTimes) EXPECT_THROW(EncodeTime(b[0], b[1], b[2], b[3]), EConvertError);
  // The last millisecond of a day is the largest time accepted.
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / MSecsPerDay);

  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  // One day past either end of the range; both limits themselves are valid.
  EXPECT_THROW(DateTimeToTimeStamp(EncodeDate(9999, 12, 31) + 1), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(EncodeDate(1, 1, 1) - 1), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TimeStamp{0, 0}), EConvertError);
  EXPECT_THROW(TimeStampToDateTime(TimeStamp{MSecsPerDay, 1}), EConvertError);
  int y, m, d;
  // Far beyond what an int32_t holds, so this has to be refused before the conversion to a day
  // number.
  EXPECT_THROW(DecodeDate(1e12, y, m, d), EConvertError);
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // A month out of range answers 0 and does not read past the table.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateTime, ClockIsLocalTime) {
  // The three calls read the clock separately, so midnight may pass between them and the checks
  // below must allow for it.
  const TDateTime before = Now();
  const TDateTime today = Date();
  const TDateTime time = Time();
  EXPECT_EQ(today, std::trunc(today));
  EXPECT_GE(time, 0);
  EXPECT_LT(time, 1);
  EXPECT_GE(today + 1, before);  // taken on the same or the following day
  EXPECT_GT(before, EncodeDate(2020, 1, 1));
}

TEST(DateTime, FixedClockAnswersUntilItsGuardEnds) {
  const TDateTime march20 = ComposeDateTime(EncodeDate(2024, 3, 20), EncodeTime(9, 30, 0, 0));
  {
    FixedClock fixed(march20);
    // The override is handed back unchanged, so this comparison can be exact.
    EXPECT_EQ(Now(), march20);
    EXPECT_EQ(Date(), EncodeDate(2024, 3, 20));
    // Subtracting the whole day from the value costs low bits of the fraction, hence a tolerance;
    // 1e-9 of a day is under 0.1 ms.
    EXPECT_NEAR(Time(), EncodeTime(9, 30, 0, 0), 1e-9);
    {
      // Before 1899-12-30 the day still truncates towards it and the time stays positive.
      FixedClock inner(ComposeDateTime(EncodeDate(1867, 12, 31), EncodeTime(18, 0, 0, 0)));
      // The fixed value is -11687.75: truncation gives day -11687, and the magnitude of the rest
      // is 0.75.
      EXPECT_EQ(Date(), EncodeDate(1867, 12, 31));
      EXPECT_NEAR(Time(), 0.75, 1e-9);
    }
    EXPECT_EQ(Now(), march20) << "the inner guard puts the outer value back";
  }
  // Holds only if the machine's own clock stands later than the fixed date.
  EXPECT_GT(Date(), EncodeDate(2024, 3, 21)) << "the real clock again";
}

}  // namespace
}  // namespace rtl
