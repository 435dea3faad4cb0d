// Plain text and date routines of the application's own controls: search, deletion and
// replacement, trimming of half- and full-width blanks, half-width/full-width conversion
// of Japanese text, a numeric filter, two date builders, and the era letters a typed
// date may carry. Texts are UTF-8; positions and lengths count characters, not bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// 1-based character position of the first SubStr in S; 0 when either is empty or
// SubStr does not occur.
int PosOf(std::string_view SubStr, std::string_view S);
// S with every SubStr removed, searching again from the start after each removal (so
// "ab" removed from "aabb" leaves nothing).
std::string DeleteAllOf(std::string_view SubStr, std::string_view S);
// S with every Old replaced by New. While New is shorter than Old the search starts
// again from the start after each replacement; otherwise (which covers a New holding
// Old, where that search would never end) every occurrence in S is replaced once, left
// to right. An empty Old changes nothing.
std::string ReplaceAllOf(std::string_view S, std::string_view Old, std::string_view New);
// Removes half-width blanks and ideographic spaces (U+3000): leading ones when Sides is
// empty or holds "L"/"l", trailing ones when Sides is empty or holds "R"/"r".
std::string TrimBoth(std::string_view S, std::string_view Sides);

// True unless the character is ASCII up to U+007E or half-width katakana U+FF61..U+FF9F.
bool IsWideChar(char32_t C);
std::string DeleteWideChars(std::string_view S);
// Each wide character becomes one half-width blank (the character count stays).
std::string BlankWideChars(std::string_view S);
// The digits and the first point of S (wide characters blanked first), led by "-" when
// S holds a "-" anywhere; an empty result or "-" alone gives "0". "¥3,580.5.6" gives
// "3580.56", "12-3" gives "-123".
std::string NumericOnly(std::string_view S);

// Half-width to full-width and back. Mode 1: ASCII only; 2: katakana only; any other
// value: both. Half-width voiced and semi-voiced marks merge with the letter before
// them where a full-width letter exists, and ZenToHan splits them off again.
std::string HanToZen(std::string_view S, int Mode);
std::string ZenToHan(std::string_view S, int Mode);
// Hiragana U+3041..U+3093 to katakana U+30A1..U+30F3.
std::string HiraToKata(std::string_view S);

// "yyyy/mm/dd" of the last day of the month of a text "year/month/day" (the day is not
// read). Sets the program's short date format to "yyyy/mm/dd". Raises EConvertError
// when year or month is no number or makes no month.
std::string MonthEndDate(std::string_view DateText);
// "yyyy/mm/dd" of a year, month and day: a month outside 1..12 is carried into the
// year by steps of 12, and a day past the month's end (above 28) becomes its last day;
// a day that still makes no date (0 or below) gives the month's last day. Sets the
// program's short date format to "yyyy/mm/dd".
std::string MakeDateStr(int Year, int Month, int Day);
// An era date text of Showa 64 (the first week of 1989) rewritten as the first year of
// Heisei: when S holds "昭" and "64", the first "昭" becomes "平", the first "和" "成"
// and the first "64" "01" (Format holds "ee") or "1". Other texts come back unchanged.
std::string FixShowaEraText(std::string_view S, std::string_view Format);

// ---- era letters of typed dates

// An era a typed date names by a letter (half- or full-width, either case, or its first
// kanji), with the western year before the era's first year.
struct TypedEra {
  std::u32string Letters;
  int BaseYear;
};
// Reiwa, Heisei, Showa, Taisho, Meiji: the order in which a text's letters are tested.
const std::vector<TypedEra>& TypedEras();
// The base year of the first era of TypedEras whose letter occurs anywhere in S; 0 when
// S names none.
int TypedEraBase(std::string_view S);
bool IsEraLetter(char32_t C);

}  // namespace app
