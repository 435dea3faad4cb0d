/*
 * Checks the string routines against literal results, concentrating on the edges: bit numbers past
 * 31, empty items, counts past the end of a text and integers just outside a type's range.
 * Splitting and integer checks run through tables of cases, and each failure prints the text that
 * caused it. The tests share no state, so they can run in any order.
 */
#include "engine/core/text/string_routines.h"

#include <gtest/gtest.h>


namespace kolvex {
namespace {

TEST(StringRoutines, FlagsAndCharSets) {
  uint32_t flags = 0;
  // The bit number wraps at 32: 33 addresses bit 1, as 63 addresses bit 31 below.
  SetFlagBit(flags, 33, true);  // bit 1
  EXPECT_EQ(flags, 2u);
  EXPECT_TRUE(TestFlagBit(flags, 1));
  SetFlagBit(flags, 31, true);
  EXPECT_TRUE(TestFlagBit(flags, 63));
  SetFlagBit(flags, 1, false);
  EXPECT_EQ(flags, 0x80000000u);

  // The explicit length 6 keeps the bytes after the embedded zero, which would otherwise end the
  // text. The second a adds nothing to the set.
  TKOLVEXCharSet set = StrToCharSet(std::string("zab\0a\xFF", 6));
  EXPECT_TRUE(set.Contains(0));
  EXPECT_EQ(CharSetToStr(set), "abz\xFF");  // character 0 never appears
  EXPECT_EQ(StrToCharSet(CharSetToStr(set)).Contains(0), false);
  EXPECT_TRUE(StrToCharSet("").Empty());
}

TEST(StringRoutines, SplitStrings) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,c", {"a", "", "c"}},
      {"a,b,", {"a", "b"}},
      {",a", {"", "a"}},
      {"", {}},
      {"abc", {"abc"}},
  };
  for (const Case& c : cases) {
    // The old item must be gone afterwards: the list is replaced, not appended to.
    std::vector<std::string> list{"stale"};
    SplitStrings(c.text, ",", list);
    EXPECT_EQ(list, c.items) << c.text;
  }
  std::string text = "key=value=x", first;
  SplitFirst(text, "=", first);
  EXPECT_EQ(first, "key");
  EXPECT_EQ(text, "value=x");
  text = "none";
  SplitFirst(text, "=", first);
  EXPECT_EQ(first, "none");
  EXPECT_EQ(text, "");
}

TEST(StringRoutines, CharacterStringsNeverSplitASequence) {
  // The literal is broken before abc because those letters are hex digits and would be read as
  // part of the \x88 escape.
  const std::string jp = "\xE4\xBC\x9A\xE8\xA8\x88" "abc";  // 会計abc
  EXPECT_EQ(CharCount(jp), 5);
  EXPECT_EQ(LeftStr(jp, 1), "\xE4\xBC\x9A");
  EXPECT_EQ(RightStr(jp, 4), "\xE8\xA8\x88" "abc");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(SubStr(jp, 2, 2), "\xE8\xA8\x88" "a");
  EXPECT_EQ(SubStr(jp, 6, 2), "");
  // The count starts at the position asked for: 0 and 1 are covered, and only 1 holds a character.
  EXPECT_EQ(SubStr("abc", 0, 2), "a");
  EXPECT_EQ(PadLeft(jp, 7, '*'), "**" + jp);
  EXPECT_EQ(PadRight("ab", 4, ' '), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4, ' '), "abcdef");
  EXPECT_EQ(RepeatStr("ab", 3), "ababab");
  EXPECT_EQ(RepeatStr("ab", 0), "");
  // Positions count characters: abc starts at byte 7 but is the third character.
  EXPECT_EQ(PosStr("abc", jp), 3);
  EXPECT_EQ(PosStr("x", jp), 0);
  EXPECT_EQ(PosStr("b", "abab"), 2);
  EXPECT_EQ(LastPos("b", "abab"), 4);
  EXPECT_EQ(LastPos("ab", "ab"), 1);
  EXPECT_EQ(LastPos("", "ab"), 0);
  // A match of bytes that would start inside a character is no match.
  EXPECT_EQ(PosStr("\xBC\x9A", jp), 0);
}

TEST(StringRoutines, IntegerTextsAndChecks) {
  EXPECT_EQ(IntToAnsiStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LargeIntToAnsiStr(9223372036854775807LL), "9223372036854775807");
  EXPECT_EQ(AnsiStrToInt(" 42"), 42);
  EXPECT_EQ(AnsiStrToInt("+7"), 7);
  try {
    AnsiStrToInt("12a");
    // FAIL returns from the test without throwing, so the handler below cannot hide a missing
    // exception.
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  struct Case {
    const char* text;
    bool word, integer, small, large;
  };
  const Case cases[] = {
      {"65535", true, true, false, true},
      {"65536", false, true, false, true},
      {"-1", false, true, true, true},
      {"-32768", false, true, true, true},
      {"32768", true, true, false, true},
      {"2147483648", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"", false, false, false, false},
      {"+-1", false, false, false, false},
      {"1.0", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWordStr(c.text), c.word) << c.text;
    EXPECT_EQ(IsIntegerStr(c.text), c.integer) << c.text;
    EXPECT_EQ(IsSmallIntStr(c.text), c.small) << c.text;
    EXPECT_EQ(IsLargeIntStr(c.text), c.large) << c.text;
  }
}

}  // namespace
}  // namespace kolvex
