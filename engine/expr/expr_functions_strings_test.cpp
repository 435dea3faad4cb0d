// The text primitives of the string functions: counts beyond the text, negative counts,
// empty texts and searches, and cuts that never split a UTF-8 character.
#include "engine/expr/expr_functions_strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kolvex {
namespace {

// 日, 本 and 語 are three bytes each.
constexpr const char* kNihongo = "日本語";

TEST(ExprStrings, LeftRightAndSubstring) {
  // For left and right, a is the count and b is unused; for sub, a is the 1-based start and b the
  // count.
  struct Case {
    const char* fn;
    const char* text;
    int64_t a, b;
    const char* expected;
  } cases[] = {
      {"left", "abc", 5, 0, "abc"},       {"left", "abc", 2, 0, "ab"},
      {"left", "abc", 0, 0, ""},          {"left", "abc", -1, 0, ""},
      {"left", "", 3, 0, ""},             {"left", kNihongo, 4, 0, "日"},
      {"left", kNihongo, 2, 0, ""},       {"left", kNihongo, 9, 0, kNihongo},
      {"right", "abc", 5, 0, ""},         {"right", "abc", 3, 0, "abc"},
      {"right", "abc", 2, 0, "bc"},       {"right", "abc", -1, 0, ""},
      {"right", "abc", 0, 0, ""},         {"right", kNihongo, 4, 0, "語"},
      {"right", kNihongo, 6, 0, "本語"},
      // start below 1 counts as 1; a negative count means "to the end"
      {"sub", "abcdef", 0, 2, "ab"},      {"sub", "abcdef", -7, 2, "ab"},
      {"sub", "abc", 5, -1, ""},          {"sub", "abc", 4, -1, ""},
      {"sub", "abcdef", 2, 3, "bcd"},     {"sub", "abcdef", 2, -1, "bcdef"},
      {"sub", "abcdef", 4, 100, "def"},   {"sub", "abc", 2, 0, ""},
      {"sub", kNihongo, 4, 3, "本"},      {"sub", kNihongo, 2, 3, ""},
      {"sub", kNihongo, 2, 6, "本"},      {"sub", kNihongo, 3, 100, "本語"},
  };
  // The rows for kNihongo hold the cuts inside a character: left 4 drops the partial second
  // character, and sub 2 for 3 covers the ends of two characters but no whole one, so nothing
  // remains.
  for (const auto& c : cases) {
    std::string_view got;
    if (std::string(c.fn) == "left")
      got = StrLeft(c.text, c.a);
    else if (std::string(c.fn) == "right")
      got = StrRight(c.text, c.a);
    else
      got = StrSubstring(c.text, c.a, c.b);
    EXPECT_EQ(std::string(got), c.expected) << c.fn << "('" << c.text << "', " << c.a << ", " << c.b << ")";
  }
}

TEST(ExprStrings, Trim) {
  // One row holds the results of all three trims for the same text, so a trim that touches the
  // wrong end shows up against its neighbours.
  struct Case {
    const char* text;
    const char* ch;
    const char *left, *right, *both;
  } cases[] = {
      {"xxx", "x", "", "", ""},
      {"xxaxx", "x", "axx", "xxa", "a"},
      {"  a b  ", " ", "a b  ", "  a b", "a b"},
      {"", " ", "", "", ""},
      {"abc", "", "abc", "abc", "abc"},
      {"日日a日", "日", "a日", "日日a", "a"},
      // a character whose first byte is the first byte of the trim character stays
      {"本a", "日", "本a", "本a", "本a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(StrTrimLeft(c.text, c.ch)), c.left) << c.text;
    EXPECT_EQ(std::string(StrTrimRight(c.text, c.ch)), c.right) << c.text;
    EXPECT_EQ(std::string(StrTrimBoth(c.text, c.ch)), c.both) << c.text;
  }
  EXPECT_EQ(std::string(StrFirstChar("日本")), "日");
  // StrFirstChar supplies a single whole character, which is the form of Char the trims expect;
  // the empty text has none and gives "".
  EXPECT_EQ(std::string(StrFirstChar("xyz")), "x");
  EXPECT_EQ(std::string(StrFirstChar("")), "");
}

TEST(ExprStrings, RepeatPositionOccursReplace) {
  struct RepeatCase {
    const char* text;
    int64_t count;
    const char* expected;
  } repeats[] = {{"ab", 3, "ababab"}, {"ab", 1, "ab"}, {"ab", 0, ""}, {"ab", -2, ""}, {"", 5, ""}};
  for (const auto& c : repeats) {
    // The buffer has room for the expected text and its terminator and nothing more.
    const int64_t size = static_cast<int64_t>(std::string(c.expected).size()) + 1;
    std::vector<char> out(static_cast<size_t>(size));
    // Negative counts are raised to 0 before the call, so the row with -2 checks the same call as
    // the row with 0. The returned length leaves out the terminator, hence size - 1.
    EXPECT_EQ(StrRepeat(c.text, c.count < 0 ? 0 : c.count, out.data()), size - 1);
    EXPECT_STREQ(out.data(), c.expected);
  }

  // The row "aa" in "aaaa" tells non-overlapping counting from overlapping: the matches are at
  // offsets 0 and 2, so the count is 2 and not 3.
  struct SearchCase {
    const char *sub, *text;
    int32_t position, occurs;
  } searches[] = {
      {"b", "abc", 2, 1},   {"x", "abc", 0, 0},      {"", "abc", 0, 0},     {"a", "", 0, 0},
      {"aa", "aaaa", 1, 2}, {"ab", "ababab", 1, 3},  {"本", kNihongo, 4, 1}, {"abcd", "abc", 0, 0},
  };
  for (const auto& c : searches) {
    EXPECT_EQ(StrPosition(c.sub, c.text), c.position) << c.sub << " in " << c.text;
    EXPECT_EQ(StrOccurs(c.sub, c.text), c.occurs) << c.sub << " in " << c.text;
  }

  // The rows cover a result that keeps its length, one that shrinks and one that grows. In "na" to
  // "nana" the replacement contains the search text, so a search that looked again at its own
  // output would not end.
  struct ReplaceCase {
    const char *search, *replacement, *text, *expected;
  } replaces[] = {
      {"a", "a", "banana", "banana"},   {"", "x", "abc", "abc"},     {"an", "AN", "banana", "bANANa"},
      {"a", "", "banana", "bnn"},       {"na", "nana", "banana", "banananana"},
      {"x", "y", "", ""},               {"本", "ほん", kNihongo, "日ほん語"},
  };
  for (const auto& c : replaces) {
    int64_t size = StrReplacedSize(c.search, c.replacement, c.text);
    // An assertion and not an expectation, because the buffer below takes its length from size and
    // StrReplace writes without checking the room.
    ASSERT_EQ(size, static_cast<int64_t>(std::string(c.expected).size())) << c.text;
    // The filler is not zero, so the terminator that EXPECT_STREQ relies on has to come from
    // StrReplace.
    std::vector<char> out(static_cast<size_t>(size) + 1, '#');
    EXPECT_EQ(StrReplace(c.search, c.replacement, c.text, out.data()), size);
    EXPECT_STREQ(out.data(), c.expected);
  }
}

}  // namespace
}  // namespace kolvex
