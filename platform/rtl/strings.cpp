// Trimming, ASCII case and display widths.
#include "platform/rtl/strings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace rtl {
namespace {

// Trims, compares and changes case byte by byte, touching ASCII letters only, and measures UTF-8
// text in columns. The width functions step with NextChar, which yields a code point or a negative
// value for a broken byte, and pass it to CharWidth.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

int CharWidth(UChar32 c) {
  if (c < 0x80) return 1;  // ASCII and bytes of broken sequences
  const int category = u_charType(c);
  // Tested before the width property, since combining accents such as U+0301 are classed as
  // ambiguous and would count two columns.
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
    return 0;
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
    case U_EA_AMBIGUOUS:
      return 2;
    default:
      return 1;
  }
}

// Steps over one character at `i`; a byte that starts no valid sequence is one character,
// returned as a negative value.
UChar32 NextChar(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, at, length, c);
  // U8_NEXT may have passed several bytes of a cut sequence; going back to one byte makes each
  // count separately.
  if (c < 0) at = static_cast<int32_t>(i) + 1;
  i = static_cast<size_t>(at);
  return c;
}

}  // namespace

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  // Stopping at `i` keeps the length at 0 for an all-blank text.
  size_t n = s.size();
  while (n > i && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return std::string(s.substr(i, n - i));
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(Upper(a[i]));
    const auto y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int DisplayWidth(std::string_view s) {
  int width = 0;
  for (size_t i = 0; i < s.size();) width += CharWidth(NextChar(s, i));
  return width;
}

std::string_view CutToDisplayWidth(std::string_view s, int width) {
  int used = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    const int w = CharWidth(NextChar(s, next));
    // Marks of width 0 still fit once the width is used up, so an accent stays with its letter. A
    // negative width stops at the first character.
    if (used + w > width) break;
    used += w;
    i = next;
  }
  return s.substr(0, i);
}

}  // namespace rtl
