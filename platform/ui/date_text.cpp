// Reading and checking the date texts of a date edit, western and Japanese era.
#include "platform/ui/date_text.h"

#include <string>

#include "platform/rtl/date_time.h"

namespace ui {

namespace {

// One character of the text: its code point (full-width ASCII folded to ASCII) and where
// its bytes start.
struct Char {
  char32_t c;
  size_t at;
};

std::vector<Char> Decode(std::string_view s) {
  std::vector<Char> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + static_cast<size_t>(len) > s.size()) len = 1;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == 0x3000) c = ' ';
    out.push_back({c, i});
    i += static_cast<size_t>(len);
  }
  return out;
}

// The Latin letters of the eras, by the era's name.
struct EraLetter {
  const char* name;
  char32_t letter;
};
constexpr EraLetter kEraLetters[] = {{"明治", 'M'}, {"大正", 'T'}, {"昭和", 'S'}, {"平成", 'H'}, {"令和", 'R'}};

// The first western year of an era of the settings, or 0.
int EraStartYear(const rtl::EraInfo& era) {
  int y, m, d;
  rtl::DecodeDate(era.Start, y, m, d);
  return y;
}

// Reads an era at the start of the characters; the count of characters it took, 0 for
// none.
size_t ReadEra(const std::vector<Char>& cs, int& startYear) {
  if (cs.empty()) return 0;
  const auto& eras = rtl::DefaultFormatSettings().Eras;
  char32_t first = cs[0].c;
  char32_t upper = first >= 'a' && first <= 'z' ? first - 32 : first;
  for (const rtl::EraInfo& era : eras) {
    for (const EraLetter& l : kEraLetters)
      if (era.Name == l.name && upper == l.letter) {
        startYear = EraStartYear(era);
        return 1;
      }
    std::vector<Char> name = Decode(era.Name);
    if (name.empty() || name[0].c != first) continue;
    startYear = EraStartYear(era);
    size_t n = 1;
    while (n < name.size() && n < cs.size() && cs[n].c == name[n].c) ++n;
    return n == name.size() ? n : 1;
  }
  return 0;
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char32_t c) {
  return c == '/' || c == '.' || c == '-' || c == ' ' || c == U'年' || c == U'月' ||
         c == static_cast<char32_t>(rtl::DefaultFormatSettings().DateSeparator);
}

// The order of year, month and day in the short date format ("ymd", "dmy", "mdy").
std::string DateOrder() {
  std::string order;
  for (char c : rtl::DefaultFormatSettings().ShortDateFormat) {
    char l = static_cast<char>(c | 0x20);
    if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos) order += l;
  }
  return order.size() == 3 ? order : "ymd";
}

int PlaceTwoDigitYear(int year) {
  int current, m, d;
  rtl::DecodeDate(rtl::Date(), current, m, d);
  int window = rtl::DefaultFormatSettings().TwoDigitYearCenturyWindow;
  int base = current - window;
  year += base / 100 * 100;
  if (window > 0 && year < base) year += 100;
  return year;
}

struct Part {
  int value = 0;
  int digits = 0;     // 0 for 元
  bool ended = false;  // a separator follows
  size_t begin = 0, end = 0;
};

}  // namespace

TDateTextCheck CheckDateText(std::string_view text) {
  TDateTextCheck r;
  std::vector<Char> cs = Decode(text);
  size_t i = 0;
  while (i < cs.size() && cs[i].c == ' ') ++i;
  if (i == cs.size()) return r;
  auto impossibleAt = [&](size_t k) {
    r.state = TDateTextCheck::Impossible;
    r.faultPart = -1;
    r.faultAt = k < cs.size() ? cs[k].at : text.size();
    return r;
  };
  auto byteEnd = [&](size_t k) { return k < cs.size() ? cs[k].at : text.size(); };

  int eraStart = 0;
  std::vector<Char> rest(cs.begin() + static_cast<long>(i), cs.end());
  size_t eraChars = ReadEra(rest, eraStart);
  bool era = eraChars > 0;
  i += eraChars;
  while (era && i < cs.size() && cs[i].c == ' ') ++i;

  std::vector<Part> parts;
  bool closed = false;  // 日 after the day
  for (; i < cs.size(); ++i) {
    char32_t c = cs[i].c;
    if (closed) return impossibleAt(i);
    if (IsDigit(c) || (c == U'元' && era && parts.empty())) {
      if (parts.empty() || parts.back().ended) {
        if (parts.size() == 3) return impossibleAt(i);
        parts.push_back({});
        parts.back().begin = cs[i].at;
      } else if (parts.back().digits == 0) {
        return impossibleAt(i);  // a digit after 元
      }
      Part& p = parts.back();
      if (c == U'元') {
        p.value = 1;
      } else {
        p.value = p.value * 10 + static_cast<int>(c - '0');
        ++p.digits;
      }
      p.end = byteEnd(i + 1);
    } else if (c == U'日' && parts.size() == 3 && !parts.back().ended) {
      closed = true;
      parts.back().ended = true;
    } else if (IsSeparator(c) && !parts.empty() && !parts.back().ended && parts.size() < 3) {
      parts.back().ended = true;
    } else {
      return impossibleAt(i);
    }
  }
  for (const Part& p : parts) r.parts.emplace_back(p.begin, p.end);
  if (parts.empty()) {
    r.state = TDateTextCheck::Incomplete;
    return r;
  }

  // Which part is which. Two numbers are month and day, unless the first can only be a
  // year (three or more digits, or above 12) or a third number is on its way.
  std::string order = era ? "ymd" : DateOrder();
  bool yearFirstTyped = order[0] == 'y' && (parts[0].digits >= 3 || parts[0].value > 12);
  bool shortForm = !era && parts.size() == 2 && !yearFirstTyped && !parts[1].ended;
  std::string roles = shortForm ? std::string() : order;
  if (shortForm)
    for (char c : order)
      if (c != 'y') roles += c;
  auto fault = [&](size_t k) {
    r.state = TDateTextCheck::Impossible;
    r.faultPart = static_cast<int>(k);
    return r;
  };
  int year = 0, month = 0, day = 0;
  int dayPart = -1;
  for (size_t k = 0; k < parts.size(); ++k) {
    const Part& p = parts[k];
    bool done = p.ended || (k + 1 < parts.size());
    switch (roles[k]) {
      case 'y':
        if (p.digits > (era ? 2 : 4)) return fault(k);
        if (era && (done || p.digits == 2) && p.value == 0 && p.digits > 0) return fault(k);
        year = era ? eraStart + p.value - 1 : (p.digits <= 2 ? PlaceTwoDigitYear(p.value) : p.value);
        if (!era && p.digits == 4 && p.value == 0) return fault(k);
        break;
      case 'm':
        if (p.digits > 2 || p.value > 12 || ((done || p.digits == 2) && p.value == 0)) return fault(k);
        month = p.value;
        break;
      default:
        if (p.digits > 2 || p.value > 31 || ((done || p.digits == 2) && p.value == 0)) return fault(k);
        day = p.value;
        dayPart = static_cast<int>(k);
        break;
    }
  }
  bool haveYear = shortForm || roles.find('y') < parts.size();
  if (shortForm) {
    int m, d;
    rtl::DecodeDate(rtl::Date(), year, m, d);
  }
  // A day that is whole (two digits or closed) must exist in its month.
  if (dayPart >= 0 && month > 0 && haveYear && year > 0) {
    const Part& p = parts[static_cast<size_t>(dayPart)];
    bool whole = p.digits == 2 || p.ended;
    if (whole && day > rtl::DaysInMonth(year, month)) return fault(static_cast<size_t>(dayPart));
  }
  bool complete = shortForm ? parts.size() == 2 : parts.size() == 3;
  if (complete && day > 0 && month > 0 && year > 0 && rtl::TryEncodeDate(year, month, day, r.date)) {
    r.state = TDateTextCheck::Complete;
    return r;
  }
  r.state = TDateTextCheck::Incomplete;
  return r;
}

bool ReadDateText(std::string_view text, rtl::TDateTime& value) {
  TDateTextCheck c = CheckDateText(text);
  if (c.state != TDateTextCheck::Complete) return false;
  value = c.date;
  return true;
}

}  // namespace ui
