// Text primitives of the built-in string functions (TRIM, LEFT, RIGHT, SUBSTRING, REPEAT,
// POS, OCCURS, REPLACE). Texts are UTF-8; lengths, counts and positions are in bytes, as
// everywhere in the engine, but no result ever ends or starts inside a UTF-8 sequence: a
// cut that would split a character moves to the character's edge so that the result only
// holds whole characters. Searches for an empty text find nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolvex {

// The first UTF-8 character of Text (one byte for a stray byte), empty for "".
std::string_view StrFirstChar(std::string_view Text);

// Removing every leading, trailing, or leading and trailing occurrence of the character
// Char (one whole UTF-8 character) from Text: the result is a part of Text. An empty Char
// removes nothing.
std::string_view StrTrimLeft(std::string_view Text, std::string_view Char);
std::string_view StrTrimRight(std::string_view Text, std::string_view Char);
std::string_view StrTrimBoth(std::string_view Text, std::string_view Char);

// At most Count leading bytes of Text (a negative Count gives ""), shortened so that no
// character is split.
std::string_view StrLeft(std::string_view Text, int64_t Count);
// The last Count bytes of Text; "" when Text is shorter than Count bytes or Count is
// negative. A character split by the cut is left out.
std::string_view StrRight(std::string_view Text, int64_t Count);
// Count bytes of Text from the 1-based byte position Start (below 1 counts as 1); the
// whole rest when Count is below 0 ("no count"). A character split at either end is left
// out.
std::string_view StrSubstring(std::string_view Text, int64_t Start, int64_t Count);

// Writes Count copies of Text to Dest (room for Count x length + 1 bytes, see
// RepeatResultSize) and a terminator; returns the length written.
int64_t StrRepeat(std::string_view Text, int64_t Count, char* Dest);

// 1-based byte position of the first occurrence of Sub in Text, 0 when there is none.
int32_t StrPosition(std::string_view Sub, std::string_view Text);
// Number of non-overlapping occurrences of Sub in Text, counted from the left.
int32_t StrOccurs(std::string_view Sub, std::string_view Text);
// Length of Text with every occurrence of Search replaced by Replacement.
int64_t StrReplacedSize(std::string_view Search, std::string_view Replacement,
                        std::string_view Text);
// Writes Text with every occurrence of Search replaced by Replacement to Dest (room for
// StrReplacedSize + 1 bytes) and a terminator; returns the length written.
int64_t StrReplace(std::string_view Search, std::string_view Replacement, std::string_view Text,
                   char* Dest);

}  // namespace kolvex
