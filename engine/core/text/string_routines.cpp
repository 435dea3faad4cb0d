/*
 * Provides string helpers that count in UTF-8 characters rather than bytes, along with flag bits,
 * byte sets, splitting and strict integer parsing. Positions are 1-based, and 0 means not found.
 * The character routines build on CharStarts, which maps character indexes to byte offsets in a
 * full pass over the text, so each call costs time in proportion to its length. The integer checks
 * and AnsiStrToInt share ParseInteger and so accept the same spelling, differing only in range.
 */
#include "engine/core/text/string_routines.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "engine/core/text/locale.h"

namespace kolvex {
namespace {

// Offsets of the UTF-8 characters of Text: entry i is where character i starts; the last
// entry is Text.size().
std::vector<size_t> CharStarts(std::string_view Text) {
  std::vector<size_t> starts;
  const std::string s(Text);  // zero-terminated for the stepping routine
  const char* p = s.c_str();
  const char* end = p + s.size();
  while (p < end) {
    starts.push_back(static_cast<size_t>(p - s.c_str()));
    if (*p == 0) {
      ++p;  // an embedded zero is one character
    } else {
      NextChar(true, p);
    }
  }
  // This closing entry gives the last character an end like any other and makes the character
  // count size() - 1. An empty text yields just {0}, a count of 0.
  starts.push_back(s.size());
  return starts;
}

// Accepts spaces around the number and one leading plus, and takes its range from T. Value is set
// only on success, so callers must not read it after false.
template <typename T>
bool ParseInteger(std::string_view Text, T& Value) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  size_t j = Text.size();
  while (j > i && Text[j - 1] == ' ') --j;
  std::string_view t = Text.substr(i, j - i);
  const bool plus = !t.empty() && t[0] == '+';
  if (plus) t.remove_prefix(1);
  // std::from_chars takes a minus but no plus, which is why the plus is removed by hand. Without
  // this check "+-5" would then parse as -5.
  if (t.empty() || (plus && t[0] == '-')) return false;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), Value);
  // Both tests are needed: ec reports overflow or missing digits, while the pointer shows
  // leftovers, as in "12x", where parsing stops at the x.
  return ec == std::errc() && ptr == t.data() + t.size();
}

}  // namespace

[[noreturn]] void RaiseConvertError(std::string_view Format,
                                    std::initializer_list<std::string_view> Args) {
  std::string out;
  auto arg = Args.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    // Once the arguments run out, a further %s is copied literally; surplus arguments are ignored.
    if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == 's' && arg != Args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += Format[i];
    }
  }
  throw rtl::EConvertError(out);
}

// --- flags, character sets and strings ------------------------------------------------

bool TestFlagBit(uint32_t Flags, uint32_t Bit) { return (Flags >> (Bit % 32)) & 1; }

void SetFlagBit(uint32_t& Flags, uint32_t Bit, bool Value) {
  // The remainder keeps the shift below 32, as a larger one is undefined in C++. Bit 33 thus
  // addresses bit 1, the same as in TestFlagBit.
  const uint32_t mask = 1u << (Bit % 32);
  Flags = Value ? (Flags | mask) : (Flags & ~mask);
}

std::string CharSetToStr(const TKOLVEXCharSet& CharSet) {
  std::string out;
  // Zero is left out of the text even when the set contains it. The counter is an int because a
  // uint8_t would wrap after 255 and never end the loop.
  for (int c = 1; c < 256; ++c)
    if (CharSet.Contains(static_cast<uint8_t>(c))) out += static_cast<char>(c);
  return out;
}

// Works on bytes, so a multi-byte character adds each of its bytes as a separate member.
TKOLVEXCharSet StrToCharSet(std::string_view Text) {
  TKOLVEXCharSet s;
  for (char c : Text) s.Include(static_cast<uint8_t>(c));
  return s;
}

// Moves the part before the first separator into First and leaves the rest in Text. Without a
// match, or with an empty separator, First takes everything. The two must be different strings.
void SplitFirst(std::string& Text, std::string_view Separator, std::string& First) {
  const size_t p = Separator.empty() ? std::string::npos : Text.find(Separator);
  if (p == std::string::npos) {
    First = std::move(Text);
    // A moved-from string has unspecified content, and SplitStrings relies on an empty rest to
    // stop.
    Text.clear();
    return;
  }
  First = Text.substr(0, p);
  Text.erase(0, p + Separator.size());
}

void SplitStrings(std::string_view Text, std::string_view Separator, std::vector<std::string>& List) {
  List.clear();
  std::string rest(Text), first;
  // Inner empty parts are kept but a trailing one is not: "a,,b" gives three entries, "a," only
  // one.
  while (!rest.empty()) {
    SplitFirst(rest, Separator, first);
    List.push_back(first);
  }
}

int CharCount(std::string_view Text) { return static_cast<int>(CharStarts(Text).size()) - 1; }

// Len counts characters while Ch is a single byte. A text that is already long enough is returned
// whole, never shortened.
std::string PadLeft(std::string_view Text, int Len, char Ch) {
  const int n = CharCount(Text);
  return n >= Len ? std::string(Text) : std::string(static_cast<size_t>(Len - n), Ch) + std::string(Text);
}

std::string PadRight(std::string_view Text, int Len, char Ch) {
  const int n = CharCount(Text);
  return n >= Len ? std::string(Text) : std::string(Text) + std::string(static_cast<size_t>(Len - n), Ch);
}

std::string RepeatStr(std::string_view Text, int Count) {
  std::string out;
  for (int i = 0; i < Count; ++i) out += Text;
  return out;
}

std::string SubStr(std::string_view Text, int From, int Count) {
  const std::vector<size_t> starts = CharStarts(Text);
  const int n = static_cast<int>(starts.size()) - 1;
  if (From < 1) {
    // Positions before the first character use up part of the count: From -1 with Count 4 covers
    // -1, 0, 1 and 2, so two characters remain.
    Count += From - 1;
    From = 1;
  }
  if (Count <= 0 || From > n) return std::string();
  // Index of the boundary after the last character taken. With five characters, From 4 and Count
  // 10, it is limited to 5 and characters 4 and 5 are returned.
  const int last = std::min(n, From - 1 + Count);
  return std::string(Text.substr(starts[From - 1], starts[last] - starts[From - 1]));
}

std::string LeftStr(std::string_view Text, int Count) { return SubStr(Text, 1, Count); }

std::string RightStr(std::string_view Text, int Count) {
  const int n = CharCount(Text);
  if (Count >= n) return std::string(Text);
  return SubStr(Text, n - Count + 1, Count);
}

namespace {
// 1-based character position of a match of Length bytes at Offset, or 0 when the match
// does not start and end on character boundaries.
int MatchPosition(const std::vector<size_t>& Starts, size_t Offset, size_t Length) {
  auto it = std::lower_bound(Starts.begin(), Starts.end(), Offset);
  if (it == Starts.end() || *it != Offset) return 0;
  // Both searches need Starts in ascending order, as CharStarts builds it.
  if (!std::binary_search(Starts.begin(), Starts.end(), Offset + Length)) return 0;
  return static_cast<int>(it - Starts.begin()) + 1;
}
}  // namespace

int PosStr(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const std::vector<size_t> starts = CharStarts(Text);
  // Going on from p + 1 rather than past the match still finds an overlapping one after a hit that
  // was off a character boundary.
  for (size_t p = Text.find(Sub); p != std::string_view::npos; p = Text.find(Sub, p + 1))
    if (int pos = MatchPosition(starts, p, Sub.size())) return pos;
  return 0;
}

int LastPos(std::string_view Sub, std::string_view Text) {
  if (Sub.empty() || Sub.size() > Text.size()) return 0;
  const std::vector<size_t> starts = CharStarts(Text);
  for (size_t p = Text.rfind(Sub); p != std::string_view::npos; p = Text.rfind(Sub, p - 1)) {
    if (int pos = MatchPosition(starts, p, Sub.size())) return pos;
    // At offset 0 the step p - 1 would wrap to npos and start the search again from the end,
    // without stopping.
    if (p == 0) break;
  }
  return 0;
}

// --- integer texts and checks ------------------------------------------------------------

std::string IntToAnsiStr(int32_t Value) { return std::to_string(Value); }
std::string LargeIntToAnsiStr(int64_t Value) { return std::to_string(Value); }

int32_t AnsiStrToInt(std::string_view Text) {
  int32_t v;
  // The message quotes the text as passed in, with its spaces. v is read only after a successful
  // parse.
  if (!ParseInteger(Text, v)) RaiseConvertError("'%s' is not a valid integer value", {Text});
  return v;
}

bool IsWordStr(std::string_view Text) {
  // The unsigned type limits the range to 0 to 65535, and std::from_chars accepts no minus sign
  // for it, so "-1" is rejected.
  uint16_t v;
  return ParseInteger(Text, v);
}

bool IsIntegerStr(std::string_view Text) {
  int32_t v;
  return ParseInteger(Text, v);
}

bool IsSmallIntStr(std::string_view Text) {
  int16_t v;
  return ParseInteger(Text, v);
}

bool IsLargeIntStr(std::string_view Text) {
  int64_t v;
  return ParseInteger(Text, v);
}

}  // namespace kolvex
