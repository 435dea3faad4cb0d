// Reading date, time and date-time texts with the settings' formats and separators.
#include "platform/rtl/date_time_text.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace rtl {
namespace {

enum class DateOrder { kYMD, kMDY, kDMY };

// The order of the parts in the short date format: the first of year (or era), month
// and day that it names.
DateOrder OrderOf(std::string_view format) {
  // Quoted text is skipped, so "'day' m/d/yyyy" answers kMDY and not kDMY. A quote left open ends
  // the search, and the answer is then kYMD, as for a format that names no part.
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == 'y' || c == 'Y' || c == 'e' || c == 'E' || c == 'g' || c == 'G') {
      return DateOrder::kYMD;
    } else if (c == 'm' || c == 'M') {
      return DateOrder::kMDY;
    } else if (c == 'd' || c == 'D') {
      return DateOrder::kDMY;
    }
  }
  return DateOrder::kYMD;
}

// A cursor over one text. A failed Date or Time leaves the position wherever reading stopped, so
// the caller must Rewind or give up. The text is held as a view and the settings by reference;
// both must outlive the scanner.
class Scanner {
 public:
  Scanner(std::string_view text, const FormatSettings& settings) : text_(text), settings_(settings) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }
  size_t Position() const { return pos_; }
  void Rewind(size_t pos) { pos_ = pos; }

  bool Date(TDateTime& value) {
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    if (!Number(n[0], digits[0])) return false;
    count = 1;
    while (count < 3 && settings_.DateSeparator != 0 && Char(settings_.DateSeparator)) {
      if (!Number(n[count], digits[count])) return false;
      ++count;
    }
    // A single number is no date. "12:30" ends here with the 12 already consumed, which is why
    // TryStrToDateTime rewinds before it tries a time.
    if (count < 2) return false;
    int year = 0, month = 0, day = 0, yearDigits = 4;
    const DateOrder order = OrderOf(settings_.ShortDateFormat);
    if (count == 2) {
      int unusedMonth, unusedDay;
      // The qualified name is needed because the member Date hides the free function. The year
      // comes from the clock, so a fixed clock decides it too; yearDigits stays 4 and no window is
      // applied to it.
      DecodeDate(rtl::Date(), year, unusedMonth, unusedDay);
      if (order == DateOrder::kDMY) {
        day = n[0];
        month = n[1];
      } else {
        month = n[0];
        day = n[1];
      }
    } else if (order == DateOrder::kYMD) {
      // The digits typed count, not the value: "21" goes through the window while "0021" means the
      // year 21.
      year = n[0], yearDigits = digits[0], month = n[1], day = n[2];
    } else if (order == DateOrder::kMDY) {
      month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
    } else {
      day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
    }
    if (yearDigits <= 2) year = WindowedYear(year);
    // Rejects impossible combinations such as 2021/4/31, so the parts need no range checks before
    // this.
    return TryEncodeDate(year, month, day, value);
  }

  bool Time(TDateTime& value) {
    int marker = Marker();  // -1 none, 0 AM, 12 PM
    int hour = 0, min = 0, sec = 0, msec = 0, digits = 0;
    if (!Number(hour, digits)) return false;
    bool minutes = false;
    if (settings_.TimeSeparator != 0 && Char(settings_.TimeSeparator)) {
      if (!Number(min, digits)) return false;
      minutes = true;
      if (Char(settings_.TimeSeparator)) {
        if (!Number(sec, digits)) return false;
        // The digits are a plain count of milliseconds, so 250 after the separator means 250 ms;
        // TryEncodeTime refuses 1000 and above.
        if (Char(settings_.DecimalSeparator) && !Number(msec, digits)) return false;
      }
    }
    // Looked for only when none came first. In "AM 9:30 PM" the second marker stays unread and the
    // callers' AtEnd test fails.
    if (marker < 0) marker = Marker();
    // "9" alone is refused, while "9 PM" is 21:00.
    if (marker < 0 && !minutes) return false;
    if (marker >= 0) {
      // On the 12-hour clock 12 stands for 0: 12:05 AM becomes 0:05, 12:05 PM 12:05 and 1:05 PM
      // 13:05.
      if (hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += marker;
    }
    return TryEncodeTime(hour, min, sec, msec, value);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // Up to four digits; more would be no part of a date or time.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Stopping at the fifth digit also keeps the value at 9999 or less, so it cannot overflow.
      if (++digits > 4) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return digits > 0;
  }

  bool Char(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Word(std::string_view word) {
    // An empty word would match anywhere, so without this test an empty AM text in the settings
    // would turn every time into a morning one.
    if (word.empty() || text_.size() - pos_ < word.size() ||
        !SameText(text_.substr(pos_, word.size()), word))
      return false;
    pos_ += word.size();
    return true;
  }

  // An AM or PM marker at the current position: 0 for AM, 12 for PM, -1 for none.
  int Marker() {
    SkipBlanks();
    if (Word(settings_.TimeAMString)) return 0;
    if (Word(settings_.TimePMString)) return 12;
    // The longer text goes first: "A" would also match the start of "AM" and leave the M behind as
    // trailing text.
    if (Word("AM") || Word("A")) return 0;
    if (Word("PM") || Word("P")) return 12;
    return -1;
  }

  int WindowedYear(int year) const {
    int current, unusedMonth, unusedDay;
    DecodeDate(rtl::Date(), current, unusedMonth, unusedDay);
    const int window = settings_.TwoDigitYearCenturyWindow;
    const int base = current - window;
    // With the current year 2024 and a window of 50, base is 1974 and its century 1900: 74 becomes
    // 1974, while 73 gives 1973, lies below base and moves to 2073. A window of 0 keeps the year
    // in the current century.
    year += base / 100 * 100;
    if (window > 0 && year < base) year += 100;
    return year;
  }

  std::string_view text_;
  const FormatSettings& settings_;
  size_t pos_ = 0;
};

[[noreturn]] void Invalid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime date;
  // The result goes to a local first, so the caller's value is untouched on failure; AtEnd allows
  // trailing blanks but no other text.
  if (!s.Date(date) || !s.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  return TryStrToDate(text, value, DefaultFormatSettings());
}

TDateTime StrToDate(std::string_view text, const FormatSettings& settings) {
  TDateTime value;
  // Invalid never returns, so value is only returned once it has been set.
  if (!TryStrToDate(text, value, settings)) Invalid(text, "date");
  return value;
}

TDateTime StrToDate(std::string_view text) { return StrToDate(text, DefaultFormatSettings()); }

bool TryStrToTime(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime time;
  if (!s.Time(time) || !s.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  return TryStrToTime(text, value, DefaultFormatSettings());
}

TDateTime StrToTime(std::string_view text, const FormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(text, value, settings)) Invalid(text, "time");
  return value;
}

TDateTime StrToTime(std::string_view text) { return StrToTime(text, DefaultFormatSettings()); }

bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime date, time = 0;
  if (s.Date(date)) {
    // Once a date has been read, whatever follows must be a complete time; there is no second
    // attempt at the text as a time alone. With nothing after the date, time stays 0 and means
    // midnight.
    if (!s.AtEnd() && (!s.Time(time) || !s.AtEnd())) return false;
    value = ComposeDateTime(date, time);
    return true;
  }
  // Without this, Time would start behind the digits that the failed Date consumed and see ":30"
  // in "12:30".
  s.Rewind(0);
  if (!s.Time(time) || !s.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value, DefaultFormatSettings());
}

TDateTime StrToDateTime(std::string_view text, const FormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings)) Invalid(text, "date and time");
  return value;
}

TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, DefaultFormatSettings()); }

}  // namespace rtl
