// Trimming, ASCII case and display widths of UTF-8 text.
#include "platform/rtl/strings.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

TEST(Strings, TrimsControlsAndBlanksOnly) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft(" \t a b "), "a b ");
  EXPECT_EQ(TrimRight(" a b \x01"), " a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\u3000x\u3000"), "\u3000x\u3000");  // the full-width blank is text
}

TEST(Strings, AsciiCase) {
  EXPECT_EQ(UpperCase("abc\u00E4\u65E5xyz"), "ABC\u00E4\u65E5XYZ");
  EXPECT_EQ(LowerCase("ABC\u00C4Z"), "abc\u00C4z");
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("abd", "ABC"), 0);
  EXPECT_LT(CompareText("ab", "ABC"), 0);
  EXPECT_EQ(CompareText("Table1", "TABLE1"), 0);
  EXPECT_LT(CompareText("Z", "_"), 0);  // letters compare as upper case
  EXPECT_TRUE(SameText("Table1", "tABLE1"));
  EXPECT_FALSE(SameText("\u00E4", "\u00C4"));
  EXPECT_FALSE(SameText("abc", "abcd"));
}

TEST(Strings, DisplayWidths) {
  const struct {
    const char* text;
    int width;
  } cases[] = {
      {"abc", 3},
      {"\u65E5\u672C", 4},          // kanji
      {"\uFF76\uFF85", 2},          // half-width katakana
      {"\u2460\u25B3\uFF5E", 6},    // circled digit, triangle, full-width tilde
      {"\u00A5", 1},                // yen sign
      {"e\u0301", 1},               // combining accent
      {"\xFF", 1},                  // a broken byte counts as one column
      {"\xE6\x97", 2},              // a cut sequence: two broken bytes
      {"\U0001F600", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(Strings, CutsOnCharacterBoundaries) {
  EXPECT_EQ(CutToDisplayWidth("\u65E5\u672C\u8A9E", 5), "\u65E5\u672C");
  EXPECT_EQ(CutToDisplayWidth("a\u65E5", 2), "a");
  EXPECT_EQ(CutToDisplayWidth("a\u65E5", 3), "a\u65E5");
  EXPECT_EQ(CutToDisplayWidth("e\u0301x", 1), "e\u0301");
  EXPECT_EQ(CutToDisplayWidth("abc", 0), "");
  EXPECT_EQ(CutToDisplayWidth("abc", -1), "");
}

}  // namespace
}  // namespace rtl
