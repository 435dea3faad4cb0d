// "FormatDateTime": date-time values through patterns such as "gg ee/mm/dd" or
// "hh:mm:ss.zzz ampm".
#include "platform/rtl/date_time_text.h"

#include <cmath>

#include "platform/rtl/strings.h"

namespace rtl {
namespace {

// Turns a date-time value into text by walking a pattern from left to right. The writer splits the
// value into calendar and clock parts once, on construction, and a single loop then reads the
// pattern element by element and adds the text of each to one shared output string. Elements that
// stand for a configured format send that format through the same loop, down to a limited depth.
// The public functions build a fresh writer for a call or pass on to one that does, using fixed
// patterns for plain date, time and date-time texts.
bool StartsWithNoCase(std::string_view s, size_t i, std::string_view what) {
  return s.size() - i >= what.size() && SameText(s.substr(i, what.size()), what);
}

// Bytes of the first UTF-8 character of a text.
std::string_view FirstChar(std::string_view s) {
  if (s.empty()) return s;
  const auto lead = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: "平" starts with 0xE5, so three bytes are taken. A stray
  // continuation byte counts as one, and a character cut short by the end of the text yields what
  // is left.
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return s.substr(0, n < s.size() ? n : s.size());
}

class DateTimeWriter {
 public:
  DateTimeWriter(TDateTime value, const FormatSettings& settings) : settings_(settings) {
    const TimeStamp stamp = DateTimeToTimeStamp(value);
    day_ = stamp.Date - DateDelta;
    DecodeDate(value, year_, month_, dayOfMonth_);
    DecodeTime(value, hour_, min_, sec_, msec_);
    weekDay_ = DayOfWeek(value);
  }

  std::string Write(std::string_view pattern) {
    Append(pattern, 0);
    return out_;
  }

 private:
  void Number(int value, int digits) {
    std::string n = std::to_string(value);
    // The width is a minimum: 5 at two digits gives "05", while 123 stays "123".
    if (static_cast<int>(n.size()) < digits) out_.append(digits - n.size(), '0');
    out_ += n;
  }

  const EraInfo* Era() const {
    const EraInfo* era = nullptr;
    // There is no early exit, so the last era begun by that day wins, which relies on ascending
    // Start. 2019-04-30 gives 平成, 2019-05-01 gives 令和, and a day before the first era gives null.
    for (const EraInfo& e : settings_.Eras)
      if (e.Start <= day_) era = &e;
    return era;
  }

  // Whether the hour at `from` is on the 12-hour clock: an am/pm element follows before
  // the next hour element.
  static bool TwelveHourClock(std::string_view p, size_t from) {
    for (size_t i = from; i < p.size(); ++i) {
      const char c = p[i];
      if (c == '\'' || c == '"') {
        // Quoted text is jumped over, so an "a" or "h" inside a literal decides nothing.
        const size_t close = p.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (c == 'a' || c == 'A') {
        return StartsWithNoCase(p, i, "am/pm") || StartsWithNoCase(p, i, "a/p") ||
               StartsWithNoCase(p, i, "ampm");
      } else if (c == 'h' || c == 'H') {
        // In "h:mm h:mm ampm" the search for the first hour ends here and leaves it on the 24-hour
        // clock; the second hour finds the "ampm".
        return false;
      }
    }
    return false;
  }

  void Nested(std::string_view pattern, int depth) {
    // Settings that name themselves ("c" in the short date format) stop here.
    if (depth < 2) Append(pattern, depth + 1);
  }

  void Append(std::string_view p, int depth) {
    // Local to the call, so a nested format starts with no hour before it.
    char lastToken = 0;
    size_t i = 0;
    while (i < p.size()) {
      const char c = p[i];
      size_t count = 1;
      while (i + count < p.size() && p[i + count] == c) ++count;
      char token = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      if (token >= 'A' && token <= 'Z') {
        // An "m" run means minutes when the last letter element was the hour, as in "hh:mm". It is
        // then remembered as 'N', so a further "mm" is the month again. Separators and quoted text
        // do not break the link.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      switch (token) {
        case 'Y':
          if (count <= 2)
            Number(year_ % 100, 2);
          else
            Number(year_, 4);
          break;
        case 'G':
          if (const EraInfo* era = Era()) out_ += count == 1 ? FirstChar(era->Name) : era->Name;
          break;
        case 'E': {
          const EraInfo* era = Era();
          int start = 0, unused1 = 0, unused2 = 0;
          if (era != nullptr) DecodeDate(era->Start, start, unused1, unused2);
          // The era's first calendar year counts as 1: 2021 - 2019 + 1 is 3, written "3" for "e"
          // and "03" for "ee". Without an era the western year is written.
          Number(era != nullptr ? year_ - start + 1 : year_, count == 1 ? 1 : 2);
          break;
        }
        case 'M':
          if (count <= 2)
            Number(month_, static_cast<int>(count));
          else
            out_ += count == 3 ? settings_.ShortMonthNames[month_ - 1] : settings_.LongMonthNames[month_ - 1];
          break;
        case 'D':
          if (count <= 2)
            Number(dayOfMonth_, static_cast<int>(count));
          else if (count == 3)
            out_ += settings_.ShortDayNames[weekDay_ - 1];
          else if (count == 4)
            out_ += settings_.LongDayNames[weekDay_ - 1];
          else
            Nested(count == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, depth);
          break;
        case 'H': {
          int h = hour_;
          // On the 12-hour clock 0 becomes 12, 13 becomes 1 and 12 stays. The search starts behind
          // this run, or the hour would find itself.
          if (TwelveHourClock(p, i + count)) h = h == 0 ? 12 : h > 12 ? h - 12 : h;
          Number(h, count >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          Number(min_, count >= 2 ? 2 : 1);
          break;
        case 'S':
          Number(sec_, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          // The count sets a minimum width, not a fraction: 7 ms is "7" for "z" and "007" for
          // "zzz".
          Number(msec_, count >= 3 ? 3 : static_cast<int>(count));
          break;
        case 'T':
          Nested(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, depth);
          break;
        case 'C':
          Nested(settings_.ShortDateFormat, depth);
          // At midnight the date stands alone; milliseconds by themselves do not bring out the
          // time.
          if (hour_ != 0 || min_ != 0 || sec_ != 0) {
            out_ += ' ';
            Nested(settings_.LongTimeFormat, depth);
          }
          break;
        case 'A':
          // The element's own length replaces the run length: "am/pm" opens with a run of one but
          // takes five characters.
          count = AmPm(p, i);
          break;
        case '/':
          count = 1;
          if (settings_.DateSeparator != 0) out_ += settings_.DateSeparator;
          break;
        case ':':
          count = 1;
          if (settings_.TimeSeparator != 0) out_ += settings_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          const size_t close = p.find(c, i + 1);
          // Without a closing quote the rest of the pattern is literal, and the count then carries
          // `i` past the end, which stops the loop.
          const size_t end = close == std::string_view::npos ? p.size() : close;
          out_.append(p.substr(i + 1, end - i - 1));
          count = end + 1 - i;
          break;
        }
        default:
          count = 1;
          // Copied byte by byte, so multi-byte UTF-8 text comes through whole.
          out_ += c;
          break;
      }
      i += count;
    }
  }

  // Writes the element starting with "a" at `i` and returns its length.
  size_t AmPm(std::string_view p, size_t i) {
    const bool pm = hour_ >= 12;
    if (StartsWithNoCase(p, i, "am/pm")) {
      // Copied from the pattern to keep its letter case: at 12:00 "AM/PM" gives "PM" and "am/pm"
      // gives "pm".
      out_.append(p.substr(pm ? i + 3 : i, 2));
      return 5;
    }
    if (StartsWithNoCase(p, i, "a/p")) {
      out_ += p[pm ? i + 2 : i];
      return 3;
    }
    if (StartsWithNoCase(p, i, "ampm")) {
      out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
      return 4;
    }
    // Must be tried before "aaa", which would match as well and leave one "a" over.
    if (StartsWithNoCase(p, i, "aaaa")) {
      out_ += settings_.LongDayNames[weekDay_ - 1];
      return 4;
    }
    if (StartsWithNoCase(p, i, "aaa")) {
      out_ += settings_.ShortDayNames[weekDay_ - 1];
      return 3;
    }
    out_ += p[i];
    return 1;
  }

  // Held by reference, so the settings must outlive the writer.
  const FormatSettings& settings_;
  int32_t day_ = 0;  // whole days since 1899-12-30
  int year_ = 0, month_ = 0, dayOfMonth_ = 0, weekDay_ = 0;
  int hour_ = 0, min_ = 0, sec_ = 0, msec_ = 0;
  std::string out_;
};

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value, const FormatSettings& settings) {
  return DateTimeWriter(value, settings).Write(pattern);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  return FormatDateTime(pattern, value, DefaultFormatSettings());
}

std::string DateToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}

std::string DateToStr(TDateTime value) { return DateToStr(value, DefaultFormatSettings()); }

std::string TimeToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string TimeToStr(TDateTime value) { return TimeToStr(value, DefaultFormatSettings()); }

std::string DateTimeToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, DefaultFormatSettings()); }

}  // namespace rtl
