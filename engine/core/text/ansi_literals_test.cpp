// ANSI literal forms: writing, reading, round trips and the errors of invalid texts.
#include "engine/core/text/ansi_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/text/locale.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Checks the literal forms in both directions: tables pair a value with its text, the writer must
// give the text and the reader must give back exactly the same value. Further cases hold texts
// that are read but never written that way, and texts that must be refused. Expected dates and
// times come from the rtl encoders, not from the code under test. The last test switches the
// process-wide settings and so must put them back.
double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return rtl::ComposeDateTime(rtl::EncodeDate(y, mo, d), rtl::EncodeTime(h, mi, s, ms));
}

double TimeOf(int h, int mi, int s = 0, int ms = 0) { return rtl::EncodeTime(h, mi, s, ms); }

// Returns a text instead of failing, so a reader that accepts bad input shows up as "no error"
// against the expected message. Other exception types pass through to the test framework.
std::string ErrorOf(void (*f)(std::string_view), std::string_view text) {
  try {
    f(text);
  } catch (const rtl::EConvertError& e) {
    return e.what();
  }
  return "no error";
}

TEST(AnsiLiterals, DatesRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {At(2021, 2, 3), "2021-02-03"},  {At(1, 1, 1), "0001-01-01"},
      {At(9999, 12, 31), "9999-12-31"}, {At(1899, 12, 30), "1899-12-30"},
      {At(1899, 12, 29), "1899-12-29"}, {At(1752, 9, 14), "1752-09-14"},
      {At(2024, 2, 29), "2024-02-29"},  {At(999, 7, 4), "0999-07-04"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToAnsiStr(c.value), c.text);
    EXPECT_EQ(AnsiStrToDate(c.text), c.value) << c.text;
  }
  EXPECT_EQ(AnsiStrToDate("2021-2-3"), At(2021, 2, 3));
  // The time of day never moves a date to another day.
  EXPECT_EQ(DateToAnsiStr(At(2021, 6, 1, 23, 59, 59, 999) + 0.6e-8), "2021-06-01");
  // 0.6e-8 days is about 0.52 milliseconds, so rounding to milliseconds would reach the next
  // midnight. Before 1899-12-30 the time counts away from zero, hence the minus sign that moves
  // this value later in its day.
  EXPECT_EQ(DateToAnsiStr(At(1850, 6, 1, 23, 59, 59, 999) - 0.6e-8), "1850-06-01");
}

TEST(AnsiLiterals, TimesRoundTrip) {
  struct Case {
    double value;
    const char* military;
    const char* twelveHour;
  };
  // The 10:05:00.250 row has zero seconds that must be written, since the milliseconds need them
  // in front. The .050 row needs its leading zero, as .50 would read back as 500 milliseconds.
  const Case cases[] = {
      {TimeOf(0, 5), "00:05", "12:05 AM"},
      {TimeOf(0, 0), "00:00", "12:00 AM"},
      {TimeOf(12, 0), "12:00", "12:00 PM"},
      {TimeOf(13, 7, 9, 250), "13:07:09.250", "01:07:09.250 PM"},
      {TimeOf(13, 7, 9, 50), "13:07:09.050", "01:07:09.050 PM"},
      {TimeOf(10, 5, 0, 250), "10:05:00.250", "10:05:00.250 AM"},
      {TimeOf(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
      {TimeOf(11, 30, 15), "11:30:15", "11:30:15 AM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeToAnsiStr(c.value, true), c.military);
    EXPECT_EQ(TimeToAnsiStr(c.value, false), c.twelveHour);
    EXPECT_EQ(AnsiStrToTime(c.military), c.value) << c.military;
    EXPECT_EQ(AnsiStrToTime(c.twelveHour), c.value) << c.twelveHour;
  }
  EXPECT_EQ(AnsiStrToTime("12:30 AM"), TimeOf(0, 30));
  EXPECT_EQ(AnsiStrToTime("12:30 PM"), TimeOf(12, 30));
  EXPECT_EQ(AnsiStrToTime("1:05 pm"), TimeOf(13, 5));
  EXPECT_EQ(AnsiStrToTime(" 7:00:01.5 "), TimeOf(7, 0, 1, 500));  // a decimal fraction
}

TEST(AnsiLiterals, DateTimesRoundTripAlsoBefore1900) {
  const double cases[] = {
      At(2021, 2, 3, 14, 0),           At(1899, 12, 29, 6, 0),
      At(1800, 1, 1, 6, 30, 15, 125),  At(1, 1, 1, 23, 59, 59, 999),
      At(1899, 12, 30, 0, 0, 0, 1),    At(9999, 12, 31, 12, 0),
  };
  for (double v : cases) {
    for (bool military : {true, false}) {
      const std::string text = DateTimeToAnsiStr(v, military);
      EXPECT_EQ(AnsiStrToDateTime(text), v) << text;
    }
  }
  EXPECT_EQ(DateTimeToAnsiStr(At(1800, 1, 1, 6, 30, 15, 125), true), "1800-01-01 06:30:15.125");
  EXPECT_EQ(AnsiStrToDateTime("2021-02-03 14:00"), At(2021, 2, 3, 14, 0));
  EXPECT_EQ(AnsiStrToDateTime("1899-12-29 18:00"), At(1899, 12, 29, 18, 0));
  EXPECT_EQ(AnsiStrToDateTime("2021-02-03"), At(2021, 2, 3));
  EXPECT_EQ(AnsiStrToDateTime("14:00"), TimeOf(14, 0));
  // The blank here does not split date from time, because the part before it holds a colon.
  EXPECT_EQ(AnsiStrToDateTime("12:30 PM"), TimeOf(12, 30));
}

TEST(AnsiLiterals, InvalidDatesAndTimes) {
  struct Case {
    void (*read)(std::string_view);
    const char* text;
    const char* message;
  };
  // The lambdas drop the result so that readers of different return types fit one function
  // pointer; they must stay without captures to convert to it.
  auto date = [](std::string_view t) { AnsiStrToDate(t); };
  auto time = [](std::string_view t) { AnsiStrToTime(t); };
  auto dateTime = [](std::string_view t) { AnsiStrToDateTime(t); };
  auto boolean = [](std::string_view t) { AnsiStrToBoolean(t); };
  // The time rows fail for different reasons: 1200 has no colon, 24:00 and 10:60 are out of range,
  // 13:00 PM becomes hour 25, and 10:00:00.1234 has four fraction digits.
  const Case cases[] = {
      {date, "2021-2-30", "'2021-2-30' is not a valid date"},
      {date, "2021/02/03", "'2021/02/03' is not a valid date"},
      {date, "0000-01-01", "'0000-01-01' is not a valid date"},
      {date, "", "'' is not a valid date"},
      {time, "1200", "'1200' is not a valid time"},
      {time, "24:00", "'24:00' is not a valid time"},
      {time, "13:00 PM", "'13:00 PM' is not a valid time"},
      {time, "10:00:00.1234", "'10:00:00.1234' is not a valid time"},
      {time, "10:60", "'10:60' is not a valid time"},
      {dateTime, "2021-02-30 10:00", "'2021-02-30 10:00' is not a valid date and time"},
      {dateTime, "2021-02-03 25:00", "'2021-02-03 25:00' is not a valid date and time"},
      {boolean, "yes", "'yes' is not a valid boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.read, c.text), c.message);
  EXPECT_FALSE(IsDateStr("2021-2-30"));
  EXPECT_TRUE(IsDateStr("2021-2-28"));
  EXPECT_FALSE(IsTimeStr("noon"));
  EXPECT_TRUE(IsDateTimeStr("2021-02-03 1:05 pm"));
}

TEST(AnsiLiterals, Booleans) {
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
  EXPECT_EQ(BooleanToAnsiStr(false), "False");
  EXPECT_TRUE(AnsiStrToBoolean("true"));
  EXPECT_FALSE(AnsiStrToBoolean("FaLsE"));
  EXPECT_TRUE(IsBooleanStr("TRUE"));
  EXPECT_FALSE(IsBooleanStr("1"));
}

TEST(AnsiLiterals, FloatsRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows around 1E15 and 0.00001 fix where plain notation ends: exponents from -5 to 14 are
  // plain, those outside use E.
  const Case cases[] = {
      {0, "0"},
      {-1234.5, "-1234.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},  // every bit of the double survives
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5E-7"},
      {-2.5e300, "-2.5E300"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-98765.4321, "-98765.4321"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToAnsiStr(c.value), c.text);
    EXPECT_EQ(AnsiStrToFloat(c.text), c.value) << c.text;
  }
  EXPECT_EQ(AnsiStrToFloat(" +1.5e3 "), 1500);
  EXPECT_EQ(AnsiStrToFloat(".5"), 0.5);
  EXPECT_EQ(AnsiStrToFloat("1e-400"), 0);
  for (const char* bad : {"1,5", "", "e5", "1e", "1.2.3", "1e400", "INF", "NAN", "--1"})
    EXPECT_FALSE(IsFloatStr(bad)) << bad;
  try {
    AnsiStrToFloat("1,5");
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
  }
}

TEST(AnsiLiterals, CurrencyRoundTripsAndRounds) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // Values count units of 1/10000. The minimum has a magnitude one above the maximum, and -5000
  // needs its sign although the whole part is 0.
  const Case cases[] = {
      {0, "0"},
      {-12345000, "-1234.5"},
      {-5000, "-0.5"},
      {1, "0.0001"},
      {10000, "1"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
      {-1, "-0.0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrToAnsiStr(rtl::Currency{c.value}), c.text);
    EXPECT_EQ(AnsiStrToCurr(c.text).Value, c.value) << c.text;
  }
  struct Read {
    const char* text;
    int64_t value;
  };
  // 1.00005 and 1.00015 are exact halves and go to the even neighbour; 1.000051 is above a half
  // and goes up. 0e99 is zero whatever its exponent.
  const Read reads[] = {
      {"1.00005", 10000}, {"1.00015", 10002}, {"1.000051", 10001}, {"-1.00005", -10000},
      {"1e3", 10000000},  {"2.5E-4", 2},      {"0.00004999", 0},   {"0e99", 0},
  };
  for (const Read& r : reads) EXPECT_EQ(AnsiStrToCurr(r.text).Value, r.value) << r.text;
  // The first text is valid with a minus sign but one unit too large without it; 1e15 would need
  // 10^19 units.
  for (const char* bad : {"922337203685477.5808", "1e15", "abc", "1,5"})
    EXPECT_FALSE(IsCurrStr(bad)) << bad;
}

TEST(AnsiLiterals, IndependentOfTheProcessSettings) {
  TKOLVEXLocaleList m;
  TKOLVEXLocaleSettings saved, german;
  // The settings belong to the whole process, so they are locked, saved and replaced in this
  // order, then restored and unlocked below.
  LockLocaleSettings(m);
  GetLocaleSettings(saved);
  GetDefaultLocaleSettings(1031, german);  // dd.MM.yy, decimal comma
  SetLocaleSettings(german);
  EXPECT_EQ(FloatToLocaleStr(-1.5), "-1,5");
  EXPECT_TRUE(IsLocaleDateStr("29.02.2024"));
  EXPECT_FALSE(IsLocaleDateStr("29.02.2023"));
  EXPECT_TRUE(IsLocaleTimeStr("23:15:00"));
  EXPECT_TRUE(IsLocaleDateTimeStr("01.03.21 23:15"));
  EXPECT_FALSE(IsLocaleDateTimeStr("01.13.21 23:15"));
  // The ANSI forms stay as they are.
  EXPECT_EQ(FloatToAnsiStr(-1.5), "-1.5");
  EXPECT_EQ(AnsiStrToFloat("-1.5"), -1.5);
  EXPECT_EQ(CurrToAnsiStr(rtl::Currency{-15000}), "-1.5");
  EXPECT_EQ(DateToAnsiStr(At(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(AnsiStrToDate("2024-02-29"), At(2024, 2, 29));
  // Runs also after a failed EXPECT above, which does not leave the test; an ASSERT would return
  // early and keep the German settings and the lock.
  SetLocaleSettings(saved);
  UnlockLocaleSettings(m);
  // Shows that the old settings are back, and expects them to use a decimal point.
  EXPECT_EQ(FloatToLocaleStr(-1.5), "-1.5");
}

}  // namespace
}  // namespace kolvex
