// Small text routines of the lexer and parser: character classes of identifiers, doubled
// quotes, trimming and table names from qualifiers. Kept apart from the engine's shared
// name routines so the expression layer builds on its own.
#pragma once

#include <string>

namespace kolvex::expr_text {

inline bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
// A-Z, a-z, "_" and the bytes 128 to 254, so every byte of a UTF-8 sequence.
inline bool IsIdentStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
inline bool IsIdentChar(unsigned char c) { return IsIdentStartChar(c) || IsDigitChar(c); }
// Allowed in identifiers after the first character.
inline bool IsIdentExtraChar(unsigned char c) { return c == '!' || c == '$' || c == '@'; }

// Collapses doubled quotes, scanning from the end: for "'" or a double quote only that
// character, for any other character both.
std::string UndoubleQuotes(char Quote, std::string Text);
// Removes leading and trailing blanks and control characters.
std::string TrimBlanks(const std::string& Text);
// The file name part of a path (after the last "\", "/" or ":") without Extension when
// it ends with it, compared ignoring case.
std::string ExtractBaseFileName(const std::string& Path, const std::string& Extension);
// Removes every CR and LF.
std::string RemoveLineBreaks(const std::string& Text);

}  // namespace kolvex::expr_text
