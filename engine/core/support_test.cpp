// Support routines: date arithmetic and ISO weeks, flags and strings, plan and type
// texts, integer checks and the scrambler.
#include "engine/core/support.h"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/core/data_types.h"

namespace kolvex {
namespace {

double Date(int y, int m, int d) { return rtl::EncodeDate(y, m, d); }

// Composes date and time instead of adding them, because before 1899-12-30 the fraction does not
// simply add to the day.
double At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return rtl::ComposeDateTime(rtl::EncodeDate(y, mo, d), rtl::EncodeTime(h, mi, s, ms));
}

TEST(DateArithmetic, Differences) {
  // The two values are 1,200 ms apart, so truncation toward zero gives 1 and -1; rounding down
  // would give -2 for the reverse order.
  const double a = At(2021, 3, 1, 10, 0, 0, 900), b = At(2021, 3, 1, 10, 0, 2, 100);
  EXPECT_EQ(SecondsDiff(a, b), 1);
  EXPECT_EQ(SecondsDiff(b, a), -1);
  // Elapsed time counts, not midnights passed: two hours across midnight are 0 days, while exactly
  // 24 hours are 1.
  EXPECT_EQ(DaysDiff(At(2021, 3, 1, 23, 0), At(2021, 3, 2, 1, 0)), 0);
  EXPECT_EQ(DaysDiff(At(2021, 3, 1, 1, 0), At(2021, 3, 2, 1, 0)), 1);
  EXPECT_EQ(HoursDiff(At(2021, 3, 1, 23, 30), At(2021, 3, 2, 1, 0)), 1);
  EXPECT_EQ(MinutesDiff(At(2021, 3, 2, 1, 0), At(2021, 3, 1, 23, 30)), -90);
  EXPECT_EQ(WeeksDiff(Date(2021, 3, 1), Date(2021, 3, 15)), 2);
  // 13 days, one short of two full weeks.
  EXPECT_EQ(WeeksDiff(Date(2021, 3, 1), Date(2021, 3, 14)), 1);
  // Across 1899-12-30, where the values change sign.
  EXPECT_EQ(HoursDiff(At(1899, 12, 29, 18, 0), At(1899, 12, 30, 6, 0)), 12);
}

TEST(DateArithmetic, WeekdaysAndIsoWeeks) {
  // March 2021: Monday the 1st, 8th, ...; Friday the 26th is the last Friday.
  EXPECT_TRUE(IsNthWeekdayOfMonth(32, 2, Date(2021, 3, 1)));
  // The right weekday but its second occurrence, so code 32 must refuse it and code 33 accept it.
  EXPECT_FALSE(IsNthWeekdayOfMonth(32, 2, Date(2021, 3, 8)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(33, 2, Date(2021, 3, 8)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(36, 6, Date(2021, 3, 26)));
  EXPECT_FALSE(IsNthWeekdayOfMonth(36, 6, Date(2021, 3, 19)));
  // The first Wednesday is the 3rd, and 3 + 28 = 31 reaches the very last day of the month.
  EXPECT_TRUE(IsNthWeekdayOfMonth(36, 4, Date(2021, 3, 31)));  // last Wednesday
  EXPECT_FALSE(IsNthWeekdayOfMonth(37, 2, Date(2021, 3, 1)));
  EXPECT_FALSE(IsNthWeekdayOfMonth(35, 2, Date(2021, 3, 29)));  // the 5th Monday

  EXPECT_EQ(ISODayOfWeek(Date(2021, 1, 1)), 5);  // Friday
  EXPECT_EQ(ISODayOfWeek(Date(2021, 1, 3)), 7);  // Sunday
  // The lowest day number there is, 1.
  EXPECT_EQ(ISODayOfWeek(Date(1, 1, 1)), 1);
  EXPECT_EQ(DayOfYear(Date(2020, 12, 31)), 366);
  // A negative value with a time of day: the noon fraction must not move the date, so the result
  // is 31 + 1.
  EXPECT_EQ(DayOfYear(At(1850, 2, 1, 12, 0)), 32);
  EXPECT_EQ(ISOWeekStart(2021), Date(2021, 1, 4));
  // 1 January 2020 is a Wednesday, so week 1 begins in the old year.
  EXPECT_EQ(ISOWeekStart(2020), Date(2019, 12, 30));
  // Falls before 2021-01-04 and therefore counts in the weeks of 2020; the next check is the first
  // day of the new count.
  EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 1)), 53);
  EXPECT_EQ(ISOWeekNumber(Date(2021, 1, 4)), 1);
  // A December date that already belongs to week 1 of the following year.
  EXPECT_EQ(ISOWeekNumber(Date(2019, 12, 30)), 1);
  EXPECT_EQ(ISOWeekNumber(Date(2021, 12, 31)), 52);
  EXPECT_EQ(ISOWeekNumber(Date(1, 1, 1)), 1);
}

TEST(Support, FlagsAndCharSets) {
  uint32_t flags = 0;
  SetFlagBit(flags, 33, true);  // bit 1
  EXPECT_EQ(flags, 2u);
  EXPECT_TRUE(TestFlagBit(flags, 1));
  SetFlagBit(flags, 31, true);
  // 63 and 31 name the same bit, since bit numbers are taken modulo 32.
  EXPECT_TRUE(TestFlagBit(flags, 63));
  SetFlagBit(flags, 1, false);
  EXPECT_EQ(flags, 0x80000000u);

  // The length of 6 is passed so that the embedded zero does not end the string. The second "a"
  // shows that duplicates collapse.
  TKOLVEXCharSet set = StrToCharSet(std::string("zab\0a\xFF", 6));
  EXPECT_TRUE(set.Contains(0));
  EXPECT_EQ(CharSetToStr(set), "abz\xFF");  // character 0 never appears
  // The round trip through text loses character 0, which the set did contain.
  EXPECT_EQ(StrToCharSet(CharSetToStr(set)).Contains(0), false);
  EXPECT_TRUE(StrToCharSet("").Empty());
}

TEST(Support, SplitStrings) {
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
    // The old item must be gone afterwards, also for the empty text, which adds nothing.
    std::vector<std::string> list{"stale"};
    SplitStrings(c.text, ",", list);
    EXPECT_EQ(list, c.items) << c.text;
  }
  // Only the first separator splits; the second "=" stays in the rest.
  std::string text = "key=value=x", first;
  SplitFirst(text, "=", first);
  EXPECT_EQ(first, "key");
  EXPECT_EQ(text, "value=x");
  text = "none";
  SplitFirst(text, "=", first);
  EXPECT_EQ(first, "none");
  EXPECT_EQ(text, "");
}

TEST(Support, CharacterStringsNeverSplitASequence) {
  // The literal is broken before "abc" because a hex escape takes in all hex digits that follow,
  // and a, b and c are such digits. The text is 9 bytes but 5 characters.
  const std::string jp = "\xE4\xBC\x9A\xE8\xA8\x88" "abc";  // 会計abc
  EXPECT_EQ(CharCount(jp), 5);
  EXPECT_EQ(LeftStr(jp, 1), "\xE4\xBC\x9A");
  EXPECT_EQ(RightStr(jp, 4), "\xE8\xA8\x88" "abc");
  EXPECT_EQ(RightStr("ab", 5), "ab");
  EXPECT_EQ(SubStr(jp, 2, 2), "\xE8\xA8\x88" "a");
  EXPECT_EQ(SubStr(jp, 6, 2), "");
  // Position 0 lies before the text and uses up one of the two characters asked for.
  EXPECT_EQ(SubStr("abc", 0, 2), "a");
  // Two characters are added to reach 7, though the text already has 9 bytes.
  EXPECT_EQ(PadLeft(jp, 7, '*'), "**" + jp);
  EXPECT_EQ(PadRight("ab", 4, ' '), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4, ' '), "abcdef");
  EXPECT_EQ(RepeatStr("ab", 3), "ababab");
  EXPECT_EQ(RepeatStr("ab", 0), "");
  EXPECT_EQ(PosStr("abc", jp), 3);
  EXPECT_EQ(PosStr("x", jp), 0);
  EXPECT_EQ(PosStr("b", "abab"), 2);
  EXPECT_EQ(LastPos("b", "abab"), 4);
  EXPECT_EQ(LastPos("ab", "ab"), 1);
  EXPECT_EQ(LastPos("", "ab"), 0);
  // A match of bytes that would start inside a character is no match.
  EXPECT_EQ(PosStr("\xBC\x9A", jp), 0);
}

TEST(Support, PlanAndTypeTexts) {
  EXPECT_EQ(OptimizeLevelName(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(JoinTypeName(jtNone), "CARTESIAN JOIN");
  // Join and merge types without a text give an empty string and raise nothing.
  EXPECT_EQ(JoinTypeName(jtRightOuter), "");
  EXPECT_EQ(MergeTypeName(mtIntersectAll), "INTERSECT ALL");
  EXPECT_EQ(MergeTypeName(mtNone), "");
  struct Case {
    uint8_t type, sub;
    uint16_t size, decimals;
    const char* text;
  };
  // String sizes are one above the printed length, while byte types print their size unchanged.
  // The last row uses a type code that has no name.
  const Case cases[] = {
      {dtString, sdtNone, 41, 0, "VARCHAR(40)"},  {dtString, sdtFixedChar, 11, 0, "CHAR(10)"},
      {dtString, sdtWideString, 21, 0, "WIDECHAR(20)"}, {dtString, sdtGUID, 39, 0, "GUID"},
      {dtBlob, sdtMemo, 0, 0, "MEMO"},            {dtBlob, sdtGraphic, 0, 0, "GRAPHIC"},
      {dtBlob, sdtNone, 0, 0, "BLOB"},            {dtInteger, sdtAutoInc, 4, 0, "AUTOINC"},
      {dtFloat, sdtMoney, 8, 0, "MONEY"},         {dtFloat, sdtNone, 8, 0, "FLOAT"},
      {dtBCD, sdtNone, 34, 2, "DECIMAL(0,2)"},    {dtBytes, sdtNone, 16, 0, "BYTES(16)"},
      {dtVarBytes, sdtNone, 100, 0, "VARBYTES(100)"}, {dtLargeInt, sdtNone, 8, 0, "LARGEINT"},
      {dtTimeStamp, sdtNone, 8, 0, "TIMESTAMP"},  {13, sdtNone, 0, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLDataTypeName(c.type, c.sub, c.size, c.decimals), c.text);
}

TEST(Support, IntegerTextsAndChecks) {
  // Written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(IntToAnsiStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LargeIntToAnsiStr(9223372036854775807LL), "9223372036854775807");
  EXPECT_EQ(AnsiStrToInt(" 42"), 42);
  EXPECT_EQ(AnsiStrToInt("+7"), 7);
  // Caught by hand to compare the message; FAIL is reached only when nothing was raised.
  try {
    AnsiStrToInt("12a");
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  struct Case {
    const char* text;
    bool word, integer, small, large;
  };
  // The rows sit on either side of the type limits: 32768 is a valid word but no small integer,
  // and 2147483648 fits only 64 bits.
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

TEST(Support, ScrambleRollsAndUndoes) {
  std::vector<uint8_t> buf(70000);
  // The values repeat every 256 bytes, as each element is a uint8_t.
  std::iota(buf.begin(), buf.end(), 0);
  const std::vector<uint8_t> original = buf;
  ScrambleBuffer(buf.data(), 3, 0x10, 0x01);
  EXPECT_EQ(buf[0], 0 ^ 0x10 ^ 0x01);
  EXPECT_EQ(buf[1], 1 ^ 0x11 ^ 0x00);
  EXPECT_EQ(buf[2], 2 ^ 0x12 ^ 0xFF);  // the high byte wraps
  // The byte just past Length must stay untouched.
  EXPECT_EQ(buf[3], 3);
  ScrambleBuffer(buf.data(), 3, 0x10, 0x01);
  EXPECT_EQ(buf, original);
  // A length that is a multiple of 65,536 is scrambled too, to the last byte.
  ScrambleBuffer(buf.data(), 65536, KOLVEXScrambleKeyLow, KOLVEXScrambleKeyHigh);
  int changed = 0;
  for (size_t i = 0; i < 65536; ++i) changed += buf[i] != original[i];
  // The key bytes add up to 0x101, and the sum stays odd as one rises and the other falls. The two
  // are thus never equal, the mask is never 0, and all 65,536 bytes change, well above this bound.
  EXPECT_GT(changed, 60000);
  EXPECT_EQ(buf[65536], original[65536]);
  ScrambleBuffer(buf.data(), 65536, KOLVEXScrambleKeyLow, KOLVEXScrambleKeyHigh);
  EXPECT_EQ(buf, original);
}

}  // namespace
}  // namespace kolvex
