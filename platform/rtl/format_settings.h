// The settings that number and date-time texts are formatted and read with: separators,
// currency layout, date and time formats, month and day names and the Japanese eras.
// One process-wide object serves every call that names no settings of its own.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace rtl {

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// One era of the calendar that the "g" and "e" date patterns write: its name ("平成")
// and the first day that belongs to it. Eras are kept in ascending order of Start.
struct EraInfo {
  std::string Name;
  TDateTime Start = 0;
};

struct FormatSettings {
  // Currency: the symbol, its position for positive values (0 "¥1", 1 "1¥", 2 "¥ 1",
  // 3 "1 ¥") and for negative values (0 to 15, the sixteen layouts of "Format"'s %m),
  // and the number of decimals %m writes by default.
  std::string CurrencyString = "\u00A5";
  int CurrencyFormat = 0;
  int NegCurrFormat = 1;
  int CurrencyDecimals = 0;

  char ThousandSeparator = ',';
  char DecimalSeparator = '.';

  // "/" and ":" in date-time patterns stand for these separators.
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongDateFormat = "yyyy'年'm'月'd'日'";
  std::string ShortTimeFormat = "h:mm";
  std::string LongTimeFormat = "h:mm:ss";
  std::string TimeAMString = "午前";
  std::string TimePMString = "午後";

  // January first; Sunday first.
  std::array<std::string, 12> ShortMonthNames = {"1", "2", "3", "4", "5", "6",
                                                 "7", "8", "9", "10", "11", "12"};
  std::array<std::string, 12> LongMonthNames = {"1月", "2月", "3月", "4月",  "5月",  "6月",
                                                "7月", "8月", "9月", "10月", "11月", "12月"};
  std::array<std::string, 7> ShortDayNames = {"日", "月", "火", "水", "木", "金", "土"};
  std::array<std::string, 7> LongDayNames = {"日曜日", "月曜日", "火曜日", "水曜日",
                                             "木曜日", "金曜日", "土曜日"};

  // A two-digit year read from text is placed in the century that puts it no more than
  // this many years before the current year; 0 takes it in the current century.
  int TwoDigitYearCenturyWindow = 50;

  // Meiji to Reiwa; see EraInfo. Empty: "g" writes nothing and "e" the western year.
  std::vector<EraInfo> Eras = JapaneseEras();

  static std::vector<EraInfo> JapaneseEras();
};

// The process-wide settings. They start as the Japanese settings above; the program
// changes them at start-up (its short date format) and the engine switches them while it
// reads an old table under that table's locale, under its own lock. Changing them while
// another thread formats is the caller's race to prevent.
FormatSettings& DefaultFormatSettings();

}  // namespace rtl
