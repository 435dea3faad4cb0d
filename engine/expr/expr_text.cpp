// Text routines of the lexer and parser.
#include "engine/expr/expr_text.h"

#include "engine/expr/expr_token.h"

namespace kolvex::expr_text {

std::string UndoubleQuotes(char Quote, std::string Text) {
  const bool both = Quote != '\'' && Quote != '"';
  // Stops at index 1, as each character is compared with the one before it; empty and
  // one-character texts skip the loop.
  for (size_t i = Text.size(); i-- > 1;) {
    char c = Text[i];
    bool isQuote = both ? (c == '\'' || c == '"') : c == Quote;
    if (isQuote && Text[i - 1] == c) {
      Text.erase(i, 1);
      // With the loop's own decrement this skips the kept quote, so it cannot pair again: four
      // quotes in a row become two, not one.
      --i;  // continue before the pair
    }
  }
  return Text;
}

std::string TrimBlanks(const std::string& Text) {
  size_t begin = 0, end = Text.size();
  while (begin < end && static_cast<unsigned char>(Text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(Text[end - 1]) <= ' ') --end;
  return Text.substr(begin, end - begin);
}

std::string ExtractBaseFileName(const std::string& Path, const std::string& Extension) {
  size_t cut = Path.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? Path : Path.substr(cut + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  // With ".dat", "customer.DAT" becomes "customer" but "customer.idx" stays whole. An empty
  // Extension lets the code below cut whatever follows the last dot.
  if (!Extension.empty() && !SameTextIgnoringCase(name.substr(dot), Extension)) return name;
  return name.substr(0, dot);
}

std::string RemoveLineBreaks(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace kolvex::expr_text
