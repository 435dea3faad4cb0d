// Date-time texts: the patterns of the program's controls, reports and the engine's
// import and export, Japanese eras, and reading dates and times back.
#include "platform/rtl/date_time_text.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

// Compares formatted texts and parsed serial values with fixed expectations. Moments are built
// from calendar and clock parts and handed to the formatter or reader together with explicit
// settings, where a default-constructed FormatSettings gives the Japanese forms and an English set
// is derived from it. Most cases sit in tables that one loop walks. The test of the short forms is
// the one that changes the process-wide settings, and it restores them before checking its
// results.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

// Overrides a default FormatSettings, so whatever is not assigned here, such as the separators,
// keeps its default. The era list is emptied so that "gg" and "ee" have nothing to match.
FormatSettings English() {
  FormatSettings s;
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortDateFormat = "M/d/yyyy";
  s.LongTimeFormat = "h:mm:ss AMPM";
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  s.Eras.clear();
  return s;
}

TEST(FormatDateTime, Patterns) {
  const FormatSettings ja;
  // The day, month, hour, minute and second have one digit on the 12-hour clock, so padded and
  // unpadded forms differ, and 13 h tells the 24-hour clock from the 12-hour one. The 45 ms show
  // that "z" leaves out the zero that "zzz" writes.
  const TDateTime v = At(2021, 4, 5, 13, 7, 9, 45);  // a Monday
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyy/mm/dd", "2021/04/05"},
      {"yy/m/d", "21/4/5"},
      {"yyyymm", "202104"},
      {"yyyy-mm-dd", "2021-04-05"},
      {"yyyy年mm月dd日", "2021年04月05日"},
      {"hh:mm:ss.zzz ampm", "01:07:09.045 午後"},
      {"h:nn", "13:07"},
      {"hh:mm", "13:07"},  // "m" after an hour is the minute
      {"mm/dd hh:mm", "04/05 13:07"},
      {"hh:nn am/pm", "01:07 pm"},
      {"hh:nn AM/PM", "01:07 PM"},
      {"h a/p", "1 p"},
      {"h 'o''clock'", "13 oclock"},
      {"\"at\" h", "at 13"},
      {"ddd dddd aaa aaaa", "月 月曜日 月 月曜日"},
      {"mmm mmmm", "4 4月"},
      {"z zz zzz", "45 45 045"},
      {"s ss", "9 09"},
      {"c", "2021/04/05 13:07:09"},
      {"ddddd", "2021/04/05"},
      {"dddddd", "2021年4月5日"},
      {"t tt", "13:07 13:07:09"},
      {"ggee年mm月dd日", "令和03年04月05日"},
      {"gg ee/mm/dd", "令和 03/04/05"},
      {"gg''ee' 年度", "令和03 年度"},
      {"yyyy' 年度", "2021 年度"},
      {"gg ee\"年\" mm\"月\" dd\"日\"", "令和 03年 04月 05日"},
      {"g e", "令 3"},
      {"x\u00A5", "x\u00A5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v, ja), c.expected) << c.pattern;
}

TEST(FormatDateTime, EraBoundaries) {
  const FormatSettings ja;
  // The rows pair the last day of an era with the first day of the next. The era year is the
  // western year minus the era's first year plus one: 1989-01-07 gives 1989 - 1926 + 1 = 64, and
  // one day later the count restarts at 01.
  const struct {
    TDateTime value;
    const char* expected;
  } cases[] = {
      {At(1868, 1, 1), "明治01"},  {At(1912, 7, 29), "明治45"}, {At(1912, 7, 30), "大正01"},
      {At(1926, 12, 25), "昭和01"}, {At(1989, 1, 7), "昭和64"}, {At(1989, 1, 8), "平成01"},
      {At(2019, 4, 30), "平成31"},  {At(2019, 5, 1), "令和01"},
      {At(1867, 12, 31), "1867"},  // before the first era: no name, the western year
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime("ggee", c.value, ja), c.expected);
}

TEST(FormatDateTime, TwelveHourClockAndSettings) {
  const FormatSettings en = English();
  // Hours 0 and 12 both read 12 on the 12-hour clock, so the marker alone tells them apart.
  EXPECT_EQ(FormatDateTime("h am/pm", At(2021, 1, 1, 0, 5), en), "12 am");
  EXPECT_EQ(FormatDateTime("h am/pm", At(2021, 1, 1, 12, 5), en), "12 pm");
  EXPECT_EQ(FormatDateTime("hh:mm:ss.zzz ampm", At(2021, 1, 1, 0, 5), en), "12:05:00.000 AM");
  // A quoted "a" is literal text and must not switch the hours to the 12-hour clock.
  EXPECT_EQ(FormatDateTime("hh 'a' h", At(2021, 1, 1, 15), en), "15 a 15");
  EXPECT_EQ(FormatDateTime("dddd, mmmm d, yyyy", At(2021, 4, 5), en), "Monday, April 5, 2021");
  EXPECT_EQ(FormatDateTime("ddd mmm", At(2021, 4, 5), en), "Mon Apr");
  EXPECT_EQ(FormatDateTime("c", At(2021, 4, 5, 15, 4, 5), en), "4/5/2021 3:04:05 PM");
  EXPECT_EQ(FormatDateTime("ggee", At(2021, 4, 5), en), "2021");  // no eras: the western year

  FormatSettings s;
  // "/" and ":" in a pattern stand for the separators of the settings, not for themselves.
  s.DateSeparator = '-';
  s.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", At(2021, 4, 5, 13, 7), s), "2021-04-05 13.07");
  s.ShortDateFormat = "c";  // names itself: stops instead of recursing forever
  EXPECT_EQ(FormatDateTime("x", At(2021, 4, 5), s), "x");
  // The self-naming date part gives nothing, and the rest of the pattern and the time
  // part (h:mm:ss with the set separator) still come out.
  EXPECT_EQ(FormatDateTime("c|yyyy", At(2021, 4, 5), s), "|2021");
  const std::string withTime = FormatDateTime("c", At(2021, 4, 5, 13, 7, 9), s);
  // Stops here on a shorter text, because size() - 9 below would wrap around and substr would
  // throw. Nine is the length of " 13.07.09" with its blank.
  ASSERT_GE(withTime.size(), 9u) << withTime;
  EXPECT_EQ(withTime.substr(withTime.size() - 9), " 13.07.09") << withTime;
}

TEST(FormatDateTime, DatesBeforeTheBaseDay) {
  const FormatSettings ja;
  // The whole part counts days back from 1899-12-30, while the fraction still runs forward within
  // the day: -1 is 12-29 and .25 is 06:00, not 18:00.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", -1.25, ja), "1899/12/29 06:00");
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd", -11687, ja), "1867/12/31");
  // A billion days is some 2.7 million years, beyond what the calendar conversion accepts.
  EXPECT_THROW(FormatDateTime("yyyy", 1e9, ja), EConvertError);
}

TEST(FormatDateTime, ShortFormsUseProcessSettings) {
  // Must be a reference: the short forms take no settings and read this shared object, so changing
  // a copy would have no effect on them.
  FormatSettings& d = DefaultFormatSettings();
  const FormatSettings saved = d;
  d.ShortDateFormat = "yyyy-mm-dd";
  const std::string date = DateToStr(At(2021, 4, 5, 13));
  const std::string both = DateTimeToStr(At(2021, 4, 5, 13));
  // At midnight the time part is left out altogether, unlike the "13:00:00" of the line before.
  const std::string midnight = DateTimeToStr(At(2021, 4, 5));
  const std::string time = TimeToStr(At(2021, 4, 5, 9, 8, 7));
  // The texts are collected first and the shared settings restored before the checks, so later
  // tests find the original values.
  d = saved;
  EXPECT_EQ(date, "2021-04-05");
  EXPECT_EQ(both, "2021-04-05 13:00:00");
  EXPECT_EQ(midnight, "2021-04-05");
  EXPECT_EQ(time, "9:08:07");
}

TEST(StrToDateTime, ReadsDatesAndTimes) {
  const FormatSettings ja;
  EXPECT_EQ(StrToDate("2021/4/5", ja), EncodeDate(2021, 4, 5));
  EXPECT_EQ(StrToDate(" 2021 / 04 / 05 ", ja), EncodeDate(2021, 4, 5));
  EXPECT_EQ(StrToDate("1867/12/31", ja), -11687);
  EXPECT_EQ(StrToDate("21/4/5", ja), EncodeDate(2021, 4, 5));  // two-digit year
  // The expected year is taken from today's date, since a text without a year is completed with
  // the current one.
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  EXPECT_EQ(StrToDate("4/5", ja), EncodeDate(year, 4, 5));  // month and day of this year

  FormatSettings en = English();
  EXPECT_EQ(StrToDate("4/5/2021", en), EncodeDate(2021, 4, 5));
  FormatSettings de = en;
  // Changes just the separator and the order of the parts: "5.4.2021" must now be read day first.
  de.DateSeparator = '.';
  de.ShortDateFormat = "dd.mm.yyyy";
  EXPECT_EQ(StrToDate("5.4.2021", de), EncodeDate(2021, 4, 5));

  EXPECT_EQ(StrToTime("13:07", ja), EncodeTime(13, 7, 0, 0));
  EXPECT_EQ(StrToTime("1:07:09.045 PM", ja), EncodeTime(13, 7, 9, 45));
  EXPECT_EQ(StrToTime("12:30 AM", ja), EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(StrToTime("12:30 pm", ja), EncodeTime(12, 30, 0, 0));
  EXPECT_EQ(StrToTime("午後1:05", ja), EncodeTime(13, 5, 0, 0));
  // An hour alone is enough when a marker follows; without one, "12" is refused in the next test.
  EXPECT_EQ(StrToTime("3 PM", ja), EncodeTime(15, 0, 0, 0));

  EXPECT_EQ(StrToDateTime("2021/4/5 13:07:09", ja), At(2021, 4, 5, 13, 7, 9));
  EXPECT_EQ(StrToDateTime("2021/4/5", ja), EncodeDate(2021, 4, 5));
  // A time without a date lands on day zero, so the result equals the bare time fraction.
  EXPECT_EQ(StrToDateTime("13:07", ja), EncodeTime(13, 7, 0, 0));
  EXPECT_EQ(StrToDateTime("1899/12/29 6:00", ja), -1.25);
}

TEST(StrToDateTime, RefusesWhatIsNoDateOrTime) {
  const FormatSettings ja;
  for (const char* text : {"", "2021", "2021/2/30", "2021-4-5", "2021/4/5/6", "2021/4/5x", "20210/4/5",
                           "２０２１/4/5", "/4/5"}) {
    // 42 is a marker value: a refused text must leave the caller's variable as it was.
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToDate(text, v, ja)) << text;
    EXPECT_EQ(v, 42);
  }
  for (const char* text : {"", "12", "25:00", "13:05 PM", "12:60", "1:2:3.1000", "12:30 XM"}) {
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToTime(text, v, ja)) << text;
    EXPECT_EQ(v, 42);
  }
  for (const char* text : {"2021/4/5 x", "2021/4/5 25:00", "x"}) {
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToDateTime(text, v, ja)) << text;
  }
  const struct {
    // This pointer type picks the form that takes settings, so one loop can run all three readers.
    TDateTime (*read)(std::string_view, const FormatSettings&);
    const char* text;
    const char* message;
  } raises[] = {
      {StrToDate, "2021/2/30", "'2021/2/30' is not a valid date"},
      {StrToTime, "25:00", "'25:00' is not a valid time"},
      {StrToDateTime, "2021/4/5 x", "'2021/4/5 x' is not a valid date and time"},
  };
  for (const auto& r : raises) {
    try {
      r.read(r.text, ja);
      // Reached when the reader returns instead of throwing; without it a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << r.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), r.message);
    }
  }
}

}  // namespace
}  // namespace rtl
