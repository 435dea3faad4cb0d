// The engine's neutral text forms of values ("ANSI literals"): what defaults, minimum and
// maximum texts, SQL literals, import and export use, whatever the user's settings are.
//
//   date       yyyy-mm-dd                        (year 0001 .. 9999)
//   time       hh:mm[:ss[.zzz]][ AM|PM]          (seconds and milliseconds when not 0)
//   date-time  the date, a blank, the time
//   boolean    True / False                      (read in any case)
//   float      shortest text that reads back to the same double, "." as decimal point
//   currency   up to four decimals, no trailing zeros, "." as decimal point
//
// Dates and times are date-time values (rtl::TDateTime, days since 1899-12-30).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/currency.h"

namespace kolvex {

std::string DateToAnsiStr(double Value);
// MilitaryTime: 24-hour form; else 12-hour form with " AM" or " PM".
std::string TimeToAnsiStr(double Value, bool MilitaryTime);
std::string DateTimeToAnsiStr(double Value, bool MilitaryTime);
std::string BooleanToAnsiStr(bool Value);
std::string FloatToAnsiStr(double Value);
std::string CurrToAnsiStr(rtl::Currency Value);

// Each raises rtl::EConvertError on invalid text: "'%s' is not a valid date", "... time",
// "... date and time", "... boolean", "... floating point value".
double AnsiStrToDate(std::string_view Text);
double AnsiStrToTime(std::string_view Text);
double AnsiStrToDateTime(std::string_view Text);
bool AnsiStrToBoolean(std::string_view Text);
double AnsiStrToFloat(std::string_view Text);
// More than four decimals round to the nearest, halves to even.
rtl::Currency AnsiStrToCurr(std::string_view Text);

// The readers above succeed on the text; never raise.
bool IsBooleanStr(std::string_view Text);
bool IsFloatStr(std::string_view Text);
bool IsCurrStr(std::string_view Text);
bool IsDateStr(std::string_view Text);
bool IsDateTimeStr(std::string_view Text);
bool IsTimeStr(std::string_view Text);

// Texts in the process-wide formatting settings (rtl::DefaultFormatSettings).
std::string FloatToLocaleStr(double Value);
bool IsLocaleDateStr(std::string_view Text);
bool IsLocaleDateTimeStr(std::string_view Text);
bool IsLocaleTimeStr(std::string_view Text);

}  // namespace kolvex
