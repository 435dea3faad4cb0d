// Date-time values to text through patterns such as "yyyy/mm/dd hh:nn", and date and
// time texts read back with the settings' formats and separators.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace rtl {

// Pattern elements (letters in either case unless shown otherwise):
//   yy yyyy       year in two or four digits
//   m mm          month without or with a leading zero; mmm mmmm its short or long name
//                 (right after an hour element, m and mm are minutes)
//   d dd          day; ddd dddd short or long day name; ddddd the short date format,
//                 dddddd the long date format
//   g gg          era: the first character of its name, or the name ("平成")
//   e ee          year of the era without or with a leading zero
//   h hh          hour (on the 12-hour clock when an am/pm element follows it)
//   n nn, s ss    minute, second
//   z zzz         millisecond without or with leading zeros
//   am/pm a/p     "am"/"pm" or "a"/"p" in the case written, 12-hour clock
//   ampm          the settings' TimeAMString or TimePMString, 12-hour clock
//   aaa aaaa      short or long day name
//   c             short date format, then the long time format unless the time is 0:00:00
//   t tt          short or long time format
//   /  :          the settings' date and time separators
//   '...' "..."   literal text; any other character is written as it stands
// Raises EConvertError for a value outside 0001-01-01 to 9999-12-31.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const FormatSettings& settings);

// The short date format; the long time format; "c".
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const FormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const FormatSettings& settings);
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const FormatSettings& settings);

// A date is two or three numbers joined by the settings' date separator, in the order
// of day, month and year that the short date format gives; two numbers are month and
// day of the current year. A year of one or two digits is placed by the two-digit year
// window. A time is hour, minute, second and millisecond joined by the time separator
// (the millisecond by the decimal separator), with an optional AM/PM marker (the
// settings' texts, "AM"/"PM" or "A"/"P", any case) before or after it; without a
// marker at least the hour and minute are needed. A date-time is a date, optionally
// followed by blanks and a time, or a time alone. Blanks around are allowed. Failures
// raise EConvertError "'<text>' is not a valid date" / "... time" / "... date and
// time"; the Try forms answer false and leave `value` alone.
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const FormatSettings& settings);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToDate(std::string_view text, TDateTime& value, const FormatSettings& settings);
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const FormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value, const FormatSettings& settings);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& settings);

}  // namespace rtl
