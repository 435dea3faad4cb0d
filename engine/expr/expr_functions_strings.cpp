// Text primitives of the string functions.
#include "engine/expr/expr_functions_strings.h"

#include <cstring>

#include "engine/core/text/locale.h"

namespace kolvex {
namespace {

// Length of the character at Pos: a whole valid UTF-8 sequence, else one byte.
size_t CharLengthAt(std::string_view Text, size_t Pos) {
  // A zero or negative length means no valid sequence starts at Pos. Counting that byte as one
  // character keeps the loop in BoundaryFrom moving forward.
  int n = Utf8SequenceLength(Text.data() + Pos, Text.size() - Pos);
  return n <= 0 ? 1 : static_cast<size_t>(n);
}

// The first character boundary at or after Pos.
size_t BoundaryFrom(std::string_view Text, size_t Pos) {
  // Walks whole characters from the start of Text. In "日本語" with Pos 4, p goes 0, 3, 6 and the
  // result is 6, the edge after the character that byte 4 lies in.
  size_t p = 0;
  while (p < Pos && p < Text.size()) p += CharLengthAt(Text, p);
  return p < Text.size() ? p : Text.size();
}

// The last character boundary at or before Pos.
size_t BoundaryUpTo(std::string_view Text, size_t Pos) {
  return Utf8CutLength(Text, Pos);
}

}  // namespace

std::string_view StrFirstChar(std::string_view Text) {
  if (Text.empty()) return Text;
  return Text.substr(0, CharLengthAt(Text, 0));
}

std::string_view StrTrimLeft(std::string_view Text, std::string_view Char) {
  if (Char.empty()) return Text;
  // Compares the whole of Char and not single bytes, so a character that merely shares its first
  // byte with Char stays.
  while (Text.size() >= Char.size() && Text.compare(0, Char.size(), Char) == 0)
    Text.remove_prefix(Char.size());
  return Text;
}

std::string_view StrTrimRight(std::string_view Text, std::string_view Char) {
  if (Char.empty()) return Text;
  while (Text.size() >= Char.size() &&
         Text.compare(Text.size() - Char.size(), Char.size(), Char) == 0)
    Text.remove_suffix(Char.size());
  return Text;
}

std::string_view StrTrimBoth(std::string_view Text, std::string_view Char) {
  return StrTrimRight(StrTrimLeft(Text, Char), Char);
}

std::string_view StrLeft(std::string_view Text, int64_t Count) {
  if (Count <= 0) return Text.substr(0, 0);
  // Count is positive here, so the unsigned comparison is exact even for counts beyond 32 bits.
  if (static_cast<uint64_t>(Count) >= Text.size()) return Text;
  return Text.substr(0, BoundaryUpTo(Text, static_cast<size_t>(Count)));
}

std::string_view StrRight(std::string_view Text, int64_t Count) {
  // A Count longer than Text gives "", whereas StrLeft returns the whole text in that case.
  if (Count < 0 || static_cast<uint64_t>(Count) > Text.size()) return Text.substr(0, 0);
  // The cut moves right, so the result may be shorter than Count: the last 4 bytes of "日本語" start
  // at offset 5, which moves to 6 and leaves "語".
  return Text.substr(BoundaryFrom(Text, Text.size() - static_cast<size_t>(Count)));
}

std::string_view StrSubstring(std::string_view Text, int64_t Start, int64_t Count) {
  if (Start < 1) Start = 1;
  if (static_cast<uint64_t>(Start - 1) >= Text.size()) return Text.substr(0, 0);
  size_t begin = static_cast<size_t>(Start - 1);
  size_t end = Text.size();
  // Compares Count with what is left instead of computing begin + Count first, which could
  // overflow for a huge Count.
  if (Count >= 0 && static_cast<uint64_t>(Count) < end - begin) end = begin + static_cast<size_t>(Count);
  // The end was fixed from the requested start, so moving begin does not lengthen the range. For
  // "日本語" with Start 2 and Count 6, bytes 1 to 7 shrink to 3 to 6, which is "本".
  begin = BoundaryFrom(Text, begin);
  end = BoundaryUpTo(Text, end);
  // A range inside one character crosses over: Start 2 and Count 1 in "日本語" give begin 3 and end
  // 0.
  return end > begin ? Text.substr(begin, end - begin) : Text.substr(0, 0);
}

int64_t StrRepeat(std::string_view Text, int64_t Count, char* Dest) {
  int64_t written = 0;
  // An empty Text ends the loop at once, however large Count is.
  for (int64_t i = 0; i < Count && !Text.empty(); ++i) {
    std::memcpy(Dest + written, Text.data(), Text.size());
    written += static_cast<int64_t>(Text.size());
  }
  Dest[written] = 0;
  return written;
}

int32_t StrPosition(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  size_t at = Text.find(Sub);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

int32_t StrOccurs(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  int32_t count = 0;
  for (size_t at = Text.find(Sub); at != std::string_view::npos; at = Text.find(Sub, at + Sub.size()))
    ++count;
  return count;
}

int64_t StrReplacedSize(std::string_view Search, std::string_view Replacement,
                        std::string_view Text) {
  // The 64-bit size difference widens the product. Replacing "na" by "nana" in "banana" gives 6 +
  // 2 * (4 - 2) = 10.
  return static_cast<int64_t>(Text.size()) +
         StrOccurs(Search, Text) *
             (static_cast<int64_t>(Replacement.size()) - static_cast<int64_t>(Search.size()));
}

int64_t StrReplace(std::string_view Search, std::string_view Replacement, std::string_view Text,
                   char* Dest) {
  // Equal texts would give Text back anyway; the bytes decide, not a collation that may
  // hold different characters equal.
  char* out = Dest;
  auto put = [&out](std::string_view s) {
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    out += s.size();
  };
  // An empty Search must not reach the loop below: find would match at from each time and from
  // would never advance.
  if (Search.empty() || Search == Replacement) {
    put(Text);
  } else {
    size_t from = 0;
    for (size_t at = Text.find(Search); at != std::string_view::npos; at = Text.find(Search, from)) {
      put(Text.substr(from, at - from));
      put(Replacement);
      from = at + Search.size();
    }
    put(Text.substr(from));
  }
  *out = 0;
  return out - Dest;
}

}  // namespace kolvex
