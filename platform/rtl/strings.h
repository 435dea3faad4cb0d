// Small string helpers: trimming, ASCII case, case-insensitive ASCII comparison, and the
// display width of UTF-8 text, in which a full-width character takes two columns.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// Remove the control characters and blanks (bytes up to 32) at either end or both ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Only "a".."z" and "A".."Z" change; every other byte, UTF-8 included, stays.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Byte order with ASCII letters compared as upper case: below 0, 0 or above 0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Columns the text takes on screen and in print: wide, full-width and East Asian
// ambiguous characters (kanji, kana, "①", "△") take two, combining marks none, all
// others one. A byte that starts no valid UTF-8 sequence counts as one character of one
// column.
int DisplayWidth(std::string_view s);
// The longest start of the text that takes at most `width` columns; it never ends inside
// a UTF-8 sequence.
std::string_view CutToDisplayWidth(std::string_view s, int width);

}  // namespace rtl
