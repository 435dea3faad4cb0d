// Quoting, splitting, file bytes and spreadsheet numbers of the grid's CSV exchange.
#include "app/core/LibXGridCsv.h"

#include <cctype>
#include <charconv>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"

namespace app {

namespace {

// Blanks split unquoted values in comma text; they wait under this marker meanwhile.
constexpr const char* kSpaceMarker = "!#$%&()=~|";

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// as a doubled quote does, is not found again. The searched text must not be empty.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// Text shorter than the prefix compares unequal, but a position beyond the end of the string would
// throw; CsvNumber never passes one.
bool StartsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string CsvQuoted(const std::string& Value) {
  std::string quoted(1, '"');
  quoted += ReplaceAll(Value, "\"", "\"\"");
  quoted += '"';
  return quoted;
}

std::vector<std::string> CsvLineValues(const std::string& Line) {
  std::string s = Line;
  // This runs before any quote is looked at, so a TAB inside a quoted value turns into a comma
  // too. A leading TAB becomes a leading comma and gives an empty first value.
  if (s.find('\t') != std::string::npos) s = ReplaceAll(s, "\t", ",");
  s = ReplaceAll(s, " ", kSpaceMarker);
  db::TStringList list;
  list.SetCommaText(s);
  std::vector<std::string> values;
  values.reserve(list.Count());
  for (int i = 0; i < list.Count(); ++i) values.push_back(ReplaceAll(list[i], kSpaceMarker, " "));
  return values;
}

std::string CsvFileBytes(const db::TStrings& Lines) {
  std::string text;
  for (int i = 0; i < Lines.Count(); ++i) text += Lines[i] + "\r\n";
  return std::string("\xFF\xFE", 2) + rtl::Utf8ToUtf16LE(text);
}

void CsvFileLines(const std::string& Bytes, db::TStrings& Lines) {
  Lines.SetText(rtl::DecodeExchangeText(Bytes));
}

bool CsvNumber(const std::string& Text, TCsvNumber& Number) {
  const rtl::FormatSettings& fs = rtl::DefaultFormatSettings();
  std::string s = rtl::Trim(Text);
  size_t i = 0;
  bool negative = false, signSeen = false;
  auto sign = [&] {
    // One sign is taken in all, before or after the currency sign. In "--1" the second minus stays
    // where a digit is due, and the text is refused.
    if (!signSeen && i < s.size() && (s[i] == '-' || s[i] == '+')) {
      negative = s[i] == '-';
      signSeen = true;
      ++i;
    }
  };
  sign();
  for (const char* currency : {"\u00A5", "\uFFE5", "\\"})
    if (StartsWith(s, i, currency)) {
      i += std::char_traits<char>::length(currency);
      break;
    }
  sign();
  std::string digits;
  int group = 0;  // digits since the last separator (or the start)
  bool grouped = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
      ++group;
    } else if (c == fs.ThousandSeparator && !digits.empty() && (grouped ? group == 3 : group <= 3)) {
      grouped = true;
      group = 0;
    } else {
      break;
    }
  }
  // The group after the last separator needs three digits as well: "1,23" ends with 2 and
  // "12,3456" with 4, and both are refused.
  if (digits.empty() || (grouped && group != 3)) return false;
  int decimals = 0;
  if (i < s.size() && s[i] == fs.DecimalSeparator) {
    for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++decimals) {
      // The point is written whatever the locale's separator is, because from_chars reads no
      // other.
      if (decimals == 0) digits += '.';
      digits += s[i];
    }
    if (decimals == 0) return false;
  }
  // Anything left over refuses the text: "2024/04/01" stops at the first slash.
  if (i != s.size()) return false;
  double value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Number is set only from here on, so a refused text leaves the caller's value as it was.
  Number.Value = negative ? -value : value;
  Number.Decimals = decimals;
  Number.Grouped = grouped;
  return true;
}

}  // namespace app
