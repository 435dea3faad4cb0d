// The routines work on the text's characters (rtl::DecodeUtf8 keeps malformed bytes as
// characters of their own, so nothing is lost on the way back to UTF-8).
#include "app/core/LibAdd.h"

#include <array>
#include <charconv>

#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text_encoding.h"

namespace app {
namespace {

using rtl::DecodeUtf8;
using rtl::EncodeUtf8;

// Converts, searches, trims and filters mixed Japanese and ASCII text, and builds date strings
// that are kept within the month. Most text routines decode UTF-8 to code points, edit those and
// encode the result; date splitting and FixShowaEraText stay on bytes, since they look only for
// ASCII or whole UTF-8 sequences. The width conversions rest on a table in one direction and on
// the regular order of Unicode's katakana block in the other. MakeDateStr falls back on
// MonthEndDate, and both change the shared default format settings. The era routines read one
// list, whose order decides when a text holds letters of several eras.
constexpr char32_t kIdeographicSpace = 0x3000;
constexpr char32_t kVoicedMark = 0xFF9E;
constexpr char32_t kSemiVoicedMark = 0xFF9F;

// Full-width counterparts of the half-width katakana U+FF61..U+FF9F.
constexpr std::array<char16_t, 63> kKanaToZen = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB,                  // FF61..FF65 punctuation
    0x30F2,                                                  // FF66 wo
    0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,                  // FF67..FF6B small vowels
    0x30E3, 0x30E5, 0x30E7,                                  // FF6C..FF6E small ya yu yo
    0x30C3,                                                  // FF6F small tsu
    0x30FC,                                                  // FF70 long vowel
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA,                  // FF71..FF75 a i u e o
    0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,                  // FF76..FF7A ka row
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD,                  // FF7B..FF7F sa row
    0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8,                  // FF80..FF84 ta row
    0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,                  // FF85..FF89 na row
    0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB,                  // FF8A..FF8E ha row
    0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2,                  // FF8F..FF93 ma row
    0x30E4, 0x30E6, 0x30E8,                                  // FF94..FF96 ya yu yo
    0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED,                  // FF97..FF9B ra row
    0x30EF, 0x30F3,                                          // FF9C wa, FF9D n
    0x309B, 0x309C,                                          // FF9E, FF9F marks
};

// These bounds also guard the lookup in kKanaToZen: c - 0xFF61 runs from 0 to 62, exactly the
// table's 63 entries.
bool IsHalfKana(char32_t c) { return c >= 0xFF61 && c <= 0xFF9F; }
// Half-width letters that take a voiced mark (ka, sa, ta rows) or both marks (ha row).
bool TakesVoicedMark(char32_t c) { return (c >= 0xFF76 && c <= 0xFF84) || (c >= 0xFF8A && c <= 0xFF8E); }
// Only the ha row has a third, semi-voiced form, so HanToZen may add 2 to the full-width letter
// only for these five.
bool TakesSemiVoicedMark(char32_t c) { return c >= 0xFF8A && c <= 0xFF8E; }

// Expects c in 0x20..0x7E, which HanToZen checks first. Except for the five cases listed, the
// full-width form lies 0xFEE0 higher: 'A' 0x41 becomes 0xFF21.
char32_t AsciiToZen(char32_t c) {
  switch (c) {
    case U' ': return kIdeographicSpace;
    case U'"': return 0x2033;
    case U'\'': return 0x2032;
    case U'-': return 0x2015;
    case U'\\': return 0xFFE5;
    default: return c + 0xFEE0;
  }
}

// Half-width ASCII for a full-width character, 0 when there is none.
char32_t ZenToAscii(char32_t c) {
  switch (c) {
    // Several dashes, quotes and tildes share one ASCII character, so going to half width and back
    // does not always restore the original character.
    case 0x2015: case 0x2212: return U'-';
    case 0x201C: case 0x201D: case 0x2033: return U'"';
    case 0x2032: return U'\'';
    case 0x203E: case 0x301C: case 0xFF5E: return U'~';
    case kIdeographicSpace: return U' ';
    case 0xFFE5: return U'\\';
    // These four lie inside the offset range tested below and would otherwise be converted by it.
    // Returning 0 makes ZenToHan keep them as they are.
    case 0xFF02: case 0xFF07: case 0xFF0D: case 0xFF3C: return 0;
    default: break;
  }
  // The range stops at 0xFF5D because 0xFF5E is already handled above. The smallest result is
  // 0x21, so 0 stays free to mean "none".
  if (c >= 0xFF01 && c <= 0xFF5D) return c - 0xFEE0;
  return 0;
}

// Appends the half-width form of a full-width katakana or kana punctuation character
// (a letter and its mark for voiced ones); false when there is none.
bool AppendHalfKana(std::u32string& out, char32_t c) {
  // Returns true so that each case can append and report success in one statement; a mark of 0
  // appends the letter alone.
  auto put = [&out](char32_t letter, char32_t mark = 0) {
    out.push_back(letter);
    if (mark) out.push_back(mark);
    return true;
  };
  // Punctuation and the letters that fit none of the regular runs below. The small tsu 0x30C3
  // matters most: it sits inside the ta row and shifts the odd/even pattern after it.
  switch (c) {
    case 0x3001: return put(0xFF64);
    case 0x3002: return put(0xFF61);
    case 0x300C: return put(0xFF62);
    case 0x300D: return put(0xFF63);
    case 0x309B: return put(kVoicedMark);
    case 0x309C: return put(kSemiVoicedMark);
    case 0x30C3: return put(0xFF6F);
    case 0x30E3: return put(0xFF6C);
    case 0x30E4: return put(0xFF94);
    case 0x30E5: return put(0xFF6D);
    case 0x30E6: return put(0xFF95);
    case 0x30E7: return put(0xFF6E);
    case 0x30E8: return put(0xFF96);
    case 0x30EF: return put(0xFF9C);
    case 0x30F2: return put(0xFF66);
    case 0x30F3: return put(0xFF9D);
    case 0x30FB: return put(0xFF65);
    case 0x30FC: return put(0xFF70);
    default: break;
  }
  if (c >= 0x30A1 && c <= 0x30AA) {  // small and large vowels alternate
    // Small vowels are at even offsets, large ones at odd. 0x30A4 has offset 3, so k is 1 and the
    // result 0xFF72; 0x30A3 has offset 2 and gives 0xFF68.
    const char32_t k = (c - 0x30A1) / 2;
    return put((c - 0x30A1) % 2 == 0 ? 0xFF67 + k : 0xFF71 + k);
  }
  // Plain and voiced letters alternate, the voiced ones on even codes: 0x30AC gives 0xFF76 plus
  // the voiced mark.
  if (c >= 0x30AB && c <= 0x30C2) return put(0xFF76 + (c - 0x30AB) / 2, c % 2 == 0 ? kVoicedMark : 0);
  // Past the small tsu the voiced letters fall on odd codes: 0x30C5 gives 0xFF82 plus the mark.
  if (c >= 0x30C4 && c <= 0x30C9) return put(0xFF82 + (c - 0x30C4) / 2, c % 2 == 1 ? kVoicedMark : 0);
  if (c >= 0x30CA && c <= 0x30CE) return put(0xFF85 + (c - 0x30CA));
  // The ha row comes in threes: plain, voiced, semi-voiced. 0x30D7 has offset 8, so the letter is
  // 0xFF8A + 2 = 0xFF8C and the remainder 2 adds the semi-voiced mark.
  if (c >= 0x30CF && c <= 0x30DD) {
    const char32_t rest = (c - 0x30CF) % 3;
    return put(0xFF8A + (c - 0x30CF) / 3, rest == 1 ? kVoicedMark : rest == 2 ? kSemiVoicedMark : 0);
  }
  if (c >= 0x30DE && c <= 0x30E2) return put(0xFF8F + (c - 0x30DE));
  if (c >= 0x30E9 && c <= 0x30ED) return put(0xFF97 + (c - 0x30E9));
  // Nothing has been appended at this point, so the caller can push the character unchanged.
  // Katakana such as 0x30F4 (vu) and 0x30F5 (small ka) end here.
  return false;
}

bool IsBlank(char32_t c) { return c == U' ' || c == kIdeographicSpace; }

// The first position of Sub in S at or after From; npos when none.
size_t Find(const std::u32string& S, const std::u32string& Sub, size_t From = 0) {
  return S.find(Sub, From);
}

// Changes a setting shared by the whole program, not just this call. FormatYmd passes its own
// pattern and does not depend on it.
void UseShortDateFormat() { rtl::DefaultFormatSettings().ShortDateFormat = "yyyy/mm/dd"; }

std::string FormatYmd(rtl::TDateTime value) { return rtl::FormatDateTime("yyyy/mm/dd", value); }

// Reads one part of a date text; whole is the complete text and serves only the error message.
// from_chars accepts no leading '+', so that sign is stepped over by hand.
int ParseInt(std::string_view text, std::string_view whole) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && text.front() == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // The test on ptr rejects trailing text such as "2x"; ec covers both a missing number and one
  // too large for int.
  if (text.empty() || ec != std::errc() || ptr != last)
    throw rtl::EConvertError("'" + std::string(whole) + "' is not a valid date");
  return value;
}

}  // namespace

int PosOf(std::string_view SubStr, std::string_view S) {
  if (SubStr.empty() || S.empty()) return 0;
  const size_t at = Find(DecodeUtf8(S), DecodeUtf8(SubStr));
  return at == std::u32string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string DeleteAllOf(std::string_view SubStr, std::string_view S) {
  if (SubStr.empty()) return std::string(S);
  std::u32string s = DecodeUtf8(S);
  const std::u32string sub = DecodeUtf8(SubStr);
  // A removal can join text into a new occurrence only across the removal point, so the
  // search resumes just before it: the same result as searching from the start again.
  size_t at = Find(s, sub);
  while (at != std::u32string::npos) {
    s.erase(at, sub.size());
    // Steps back sub.size() - 1 characters, stopping at 0. For "ab" in "aabb" the first hit is at
    // 1, leaving "ab"; the search resumes at 0, finds it and leaves nothing. Each pass shortens s,
    // so the loop ends.
    at = Find(s, sub, at >= sub.size() - 1 ? at - (sub.size() - 1) : 0);
  }
  return EncodeUtf8(s);
}

std::string ReplaceAllOf(std::string_view S, std::string_view Old, std::string_view New) {
  if (Old.empty()) return std::string(S);
  std::u32string s = DecodeUtf8(S);
  const std::u32string oldText = DecodeUtf8(Old);
  const std::u32string newText = DecodeUtf8(New);
  // Rescanning is allowed only when each replacement shortens the text, which guarantees an end.
  // With equal lengths, "ab" to "ba" turns "aab" into "aba" and stops there, although "ab" occurs
  // again.
  const bool rescan = newText.size() < oldText.size();
  size_t at = Find(s, oldText);
  while (at != std::u32string::npos) {
    s.replace(at, oldText.size(), newText);
    // Text before an occurrence holds none, so a new one can start at the earliest
    // Old.size() - 1 characters before it.
    const size_t from = rescan ? (at >= oldText.size() - 1 ? at - (oldText.size() - 1) : 0)
                               : at + newText.size();
    at = Find(s, oldText, from);
  }
  return EncodeUtf8(s);
}

std::string TrimBoth(std::string_view S, std::string_view Sides) {
  const bool left = Sides.empty() || Sides.find_first_of("Ll") != std::string_view::npos;
  const bool right = Sides.empty() || Sides.find_first_of("Rr") != std::string_view::npos;
  const std::u32string s = DecodeUtf8(S);
  size_t begin = 0, end = s.size();
  if (left)
    while (begin < end && IsBlank(s[begin])) ++begin;
  if (right)
    while (end > begin && IsBlank(s[end - 1])) --end;
  // Neither loop lets begin pass end, so a text of blanks alone yields an empty piece and substr
  // stays in range.
  return EncodeUtf8(std::u32string_view(s).substr(begin, end - begin));
}

// U+007F and Latin characters such as U+00A5 count as wide; control characters below U+0020 do
// not.
bool IsWideChar(char32_t C) { return !(C <= 0x7E || IsHalfKana(C)); }

std::string DeleteWideChars(std::string_view S) {
  std::u32string out;
  for (char32_t c : DecodeUtf8(S))
    if (!IsWideChar(c)) out.push_back(c);
  return EncodeUtf8(out);
}

std::string BlankWideChars(std::string_view S) {
  std::u32string s = DecodeUtf8(S);
  for (char32_t& c : s)
    if (IsWideChar(c)) c = U' ';
  return EncodeUtf8(s);
}

std::string NumericOnly(std::string_view S) {
  // Half-width katakana survive the blanking, but their UTF-8 bytes are all 0x80 or above, so the
  // byte loop below cannot mistake them for digits or a point.
  const std::string blanked = BlankWideChars(S);
  std::string out;
  if (blanked.find('-') != std::string::npos) out = "-";
  bool point = false;
  for (char c : blanked) {
    if (c >= '0' && c <= '9') {
      out.push_back(c);
    } else if (c == '.' && !point) {
      out.push_back(c);
      point = true;
    }
  }
  if (out.empty() || out == "-") return "0";
  return out;
}

std::string HanToZen(std::string_view S, int Mode) {
  const bool ascii = Mode != 2;
  const bool kana = Mode != 1;
  const std::u32string s = DecodeUtf8(S);
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (ascii && c >= 0x20 && c <= 0x7E) {
      out.push_back(AsciiToZen(c));
    } else if (kana && IsHalfKana(c)) {
      // The voiced form follows its plain letter directly and the semi-voiced one comes next.
      // 0xFF76 maps to 0x30AB and becomes 0x30AC with a voiced mark; 0xFF8A maps to 0x30CF and
      // becomes 0x30D1 with a semi-voiced one. The extra ++i consumes the merged mark; a mark that
      // does not merge is converted on its own turn.
      char32_t z = kKanaToZen[c - 0xFF61];
      const char32_t next = i + 1 < s.size() ? s[i + 1] : 0;
      if (next == kVoicedMark && TakesVoicedMark(c)) {
        z += 1;
        ++i;
      } else if (next == kSemiVoicedMark && TakesSemiVoicedMark(c)) {
        z += 2;
        ++i;
      }
      out.push_back(z);
    } else {
      out.push_back(c);
    }
  }
  return EncodeUtf8(out);
}

std::string ZenToHan(std::string_view S, int Mode) {
  const bool ascii = Mode != 2;
  const bool kana = Mode != 1;
  std::u32string out;
  for (char32_t c : DecodeUtf8(S)) {
    if (ascii) {
      // The characters ZenToAscii and AppendHalfKana convert do not overlap, so trying ASCII first
      // takes nothing away from the kana step.
      if (const char32_t h = ZenToAscii(c)) {
        out.push_back(h);
        continue;
      }
    }
    if (kana && AppendHalfKana(out, c)) continue;
    out.push_back(c);
  }
  return EncodeUtf8(out);
}

std::string HiraToKata(std::string_view S) {
  std::u32string s = DecodeUtf8(S);
  // Both blocks share one order 0x60 apart: 0x3042 becomes 0x30A2. The upper bound leaves 0x3094
  // (vu) unchanged.
  for (char32_t& c : s)
    if (c >= 0x3041 && c <= 0x3093) c += 0x60;
  return EncodeUtf8(s);
}

// Takes the first day of the following month and goes back one day, so leap years need no rule
// here: "2024/2/10" leads to 2024/03/01 and then 2024/02/29. The format setting is changed even
// when the text is then rejected.
std::string MonthEndDate(std::string_view DateText) {
  UseShortDateFormat();
  const size_t first = DateText.find('/');
  if (first == std::string_view::npos)
    throw rtl::EConvertError("'" + std::string(DateText) + "' is not a valid date");
  const size_t second = DateText.find('/', first + 1);
  int year = ParseInt(DateText.substr(0, first), DateText);
  int month = ParseInt(DateText.substr(first + 1, second == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : second - first - 1),
                       DateText);
  // Must precede the increment: a month of 0 would otherwise become 1 and pass as the end of the
  // previous December.
  if (month < 1 || month > 12)
    throw rtl::EConvertError("'" + std::string(DateText) + "' is not a valid date");
  if (++month > 12) {
    month = 1;
    ++year;
  }
  rtl::TDateTime next;
  if (!rtl::TryEncodeDate(year, month, 1, next))
    throw rtl::EConvertError("'" + std::string(DateText) + "' is not a valid date");
  return FormatYmd(next - 1);
}

std::string MakeDateStr(int Year, int Month, int Day) {
  UseShortDateFormat();
  // Both loops bring the month into 1..12 before DaysInMonth is asked. Month -12 of 2021 becomes 0
  // of 2020, then 12 of 2019.
  while (Month > 12) {
    Month -= 12;
    ++Year;
  }
  while (Month < 1) {
    Month += 12;
    --Year;
  }
  // Every month has 28 days, so only later days need the lookup.
  if (Day > 28) {
    const int last = rtl::DaysInMonth(Year, Month);
    if (last < Day) Day = last;
  }
  rtl::TDateTime value;
  if (rtl::TryEncodeDate(Year, Month, Day, value)) return FormatYmd(value);
  // A day of 0 or below arrives here, and MonthEndDate ignores the day: 2024/3/0 gives 2024/03/31.
  // It can raise EConvertError when the year makes no date.
  return MonthEndDate(std::to_string(Year) + "/" + std::to_string(Month) + "/" + std::to_string(Day));
}

std::string FixShowaEraText(std::string_view S, std::string_view Format) {
  std::string s(S);
  const size_t showa = s.find("昭");
  if (showa == std::string::npos || s.find("64") == std::string::npos) return s;
  // Multi-byte UTF-8 characters never hold ASCII bytes, so byte searches find whole
  // characters here.
  s.replace(showa, std::string_view("昭").size(), "平");
  // A short form such as "昭64" has no second kanji, so this step is optional.
  if (const size_t wa = s.find("和"); wa != std::string::npos) s.replace(wa, std::string_view("和").size(), "成");
  // The search cannot fail: "64" was found above, and the replacements so far touched only kanji.
  // "昭和64/01/05" with "ee" becomes "平成01/01/05".
  s.replace(s.find("64"), 2, Format.find("ee") != std::string_view::npos ? "01" : "1");
  return s;
}

const std::vector<TypedEra>& TypedEras() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Base year plus era year gives the western year: 2018 + 6 = 2024.
  static const std::vector<TypedEra> eras = {
      {U"RrＲｒ令", 2018},
      {U"HhＨｈ平", 1988},
      {U"SsＳｓ昭", 1925},
      {U"TtＴｔ大", 1911},
      {U"MmＭｍ明", 1867},
  };
  return eras;
}

int TypedEraBase(std::string_view S) {
  const std::u32string s = DecodeUtf8(S);
  // The list order decides, not the position in the text: "S1R1" gives 2018.
  for (const TypedEra& era : TypedEras())
    if (s.find_first_of(era.Letters) != std::u32string::npos) return era.BaseYear;
  return 0;
}

bool IsEraLetter(char32_t C) {
  for (const TypedEra& era : TypedEras())
    if (era.Letters.find(C) != std::u32string::npos) return true;
  return false;
}

}  // namespace app
