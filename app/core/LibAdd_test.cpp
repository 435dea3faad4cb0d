// The text and date routines of the controls, as tables of input and expected output
// worked out by hand from the half-width/full-width code tables and the calendar.
#include "app/core/LibAdd.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text_encoding.h"

namespace app {
namespace {

// Checks the text and date routines against tables of literal input and expected output. Each test
// walks its table in one loop and attaches the case's name or input to a failure, so a bad row can
// be told from its neighbours and the remaining rows still run. Here a row holds a callable, which
// lets routines with different parameters share one table; the later tables hold plain arguments.
// The date test also depends on the program-wide format setting, which makes the order of its
// statements matter.
struct TextCase {
  const char* name;
  std::function<std::string()> run;
  std::string expected;
};

// PosOf results are turned into text so that they fit the same string column as the other
// routines.
TEST(LibAdd, TextRoutines) {
  const TextCase cases[] = {
      // Positions count characters.
      {"PosOf kanji", [] { return std::to_string(PosOf("費", "会費収入")); }, "2"},
      {"PosOf ascii after kana", [] { return std::to_string(PosOf("b", "あいab")); }, "4"},
      {"PosOf missing", [] { return std::to_string(PosOf("x", "abc")); }, "0"},
      {"PosOf empty sub", [] { return std::to_string(PosOf("", "abc")); }, "0"},
      {"PosOf empty text", [] { return std::to_string(PosOf("a", "")); }, "0"},
      // Removal searches again from the start, so joined text goes too.
      {"DeleteAllOf rescans", [] { return DeleteAllOf("ab", "aabbc"); }, "c"},
      {"DeleteAllOf kana", [] { return DeleteAllOf("・", "ア・イ・ウ"); }, "アイウ"},
      {"DeleteAllOf empty sub", [] { return DeleteAllOf("", "abc"); }, "abc"},
      {"ReplaceAllOf shrinking rescans", [] { return ReplaceAllOf("a    b", "  ", " "); }, "a b"},
      {"ReplaceAllOf kanji", [] { return ReplaceAllOf("会費会費", "費", "計"); }, "会計会計"},
      // New holding Old: replaced once each instead of without end.
      {"ReplaceAllOf new holds old", [] { return ReplaceAllOf("a-b-c", "-", "--"); }, "a--b--c"},
      {"ReplaceAllOf empty old", [] { return ReplaceAllOf("abc", "", "x"); }, "abc"},
      {"TrimBoth R", [] { return TrimBoth("\u3000 abc \u3000", "R"); }, "\u3000 abc"},
      {"TrimBoth l", [] { return TrimBoth("\u3000 abc \u3000", "l"); }, "abc \u3000"},
      {"TrimBoth both", [] { return TrimBoth("\u3000 a\u3000b \u3000", ""); }, "a\u3000b"},
      {"TrimBoth keeps tabs", [] { return TrimBoth("\tx ", "LR"); }, "\tx"},
      {"TrimBoth all blank", [] { return TrimBoth(" \u3000 ", ""); }, ""},
      {"DeleteWideChars", [] { return DeleteWideChars("aあｱ~\u00A5b"); }, "aｱ~b"},
      {"BlankWideChars", [] { return BlankWideChars("a会ｶ費"); }, "a ｶ "},
      {"NumericOnly yen", [] { return NumericOnly("\\3,580.5.6"); }, "3580.56"},
      {"NumericOnly inner minus", [] { return NumericOnly("12-3"); }, "-123"},
      {"NumericOnly empty", [] { return NumericOnly(""); }, "0"},
      {"NumericOnly minus", [] { return NumericOnly("-"); }, "0"},
      {"NumericOnly points", [] { return NumericOnly("1.2.3"); }, "1.23"},
      // Full-width digits and minus are wide: blanked, not read.
      {"NumericOnly full-width", [] { return NumericOnly("１2－3"); }, "23"},
      {"HiraToKata", [] { return HiraToKata("ぁあがんゔ・ア"); }, "ァアガンゔ・ア"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(LibAdd, WidthConversions) {
  // toZen selects the direction, HanToZen or ZenToHan, and mode is passed on unchanged. Modes 0
  // and 3 both appear, since any value other than 1 and 2 converts ASCII and katakana alike.
  const struct {
    const char* text;
    int mode;
    bool toZen;
    const char* expected;
  } cases[] = {
      // ASCII specials and the plain offset.
      {" \"'-\\Az~", 1, true, "\u3000\u2033\u2032\u2015\uFFE5Ａｚ～"},
      {" \"'-\\Az~", 2, true, " \"'-\\Az~"},
      // Voiced and semi-voiced marks merge; u + mark stays two characters.
      {"ｶﾞｷﾞ", 2, true, "ガギ"},
      {"ｳﾞ", 2, true, "ウ\u309B"},
      {"ﾊﾟﾋﾞﾌﾍﾟﾎﾟ", 0, true, "パビフペポ"},
      {"ﾂﾞﾄﾞｯｬｰ｡｢｣､･ｦﾝ", 3, true, "ヅドッャー。「」、・ヲン"},
      {"ｻﾟﾀﾞﾞ", 0, true, "サ\u309Cダ\u309B"},  // sa takes no semi-voiced mark
      {"ｶﾞA", 1, true, "ｶﾞＡ"},                 // mode 1 leaves katakana alone
      {"ｱｲｳｴｵｧｨｩｪｫｬｭｮﾔﾕﾖﾗﾘﾙﾚﾛﾜﾏﾐﾑﾒﾓﾅﾆﾇﾈﾉ", 0, true,
       "アイウエオァィゥェォャュョヤユヨラリルレロワマミムメモナニヌネノ"},
      // And back: marks split off again.
      {"パ", 0, false, "ﾊﾟ"},
      {"ガギグゲゴザジズゼゾダヂヅデド", 2, false, "ｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞ"},
      {"バビブベボパピプペポ", 2, false, "ﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ"},
      {"ァアィイゥウェエォオッャヤュユョヨ", 2, false, "ｧｱｨｲｩｳｪｴｫｵｯｬﾔｭﾕｮﾖ"},
      {"カキクケコサシスセソタチツテトナニヌネノ", 2, false, "ｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉ"},
      {"マミムメモラリルレロワヲン。「」、・ー゛゜", 2, false, "ﾏﾐﾑﾒﾓﾗﾘﾙﾚﾛﾜｦﾝ｡｢｣､･ｰﾞﾟ"},
      {"ヮヰヱヴヵヶ", 0, false, "ヮヰヱヴヵヶ"},
      // U+FF0D, U+FF02, U+FF07 and U+FF3C have no half-width form here.
      {"\uFF0D\uFF02\uFF07\uFF3C", 0, false, "\uFF0D\uFF02\uFF07\uFF3C"},
      {"\u2015\u2212\u201C\u201D\u2033\u2032\u203E\u301C\uFF5E\u3000\uFFE5", 1, false,
       "--\"\"\"'~~~ \\"},
      {"！＃＄％＆（）＊＋，．０９：；＜＝＞？＠ＡＺ［］＾＿｀ａｚ｛｜｝", 1, false,
       "!#$%&()*+,.09:;<=>?@AZ[]^_`az{|}"},
      {"Ａカ", 1, false, "Aカ"},
      {"Ａカ", 2, false, "Ａｶ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.toZen ? HanToZen(c.text, c.mode) : ZenToHan(c.text, c.mode), c.expected)
        << c.text << " mode " << c.mode;
  }
}

// Walks the whole range that kKanaToZen covers, so a wrong table entry or a wrong branch in
// AppendHalfKana shows up as a difference.
TEST(LibAdd, EveryHalfWidthKanaSurvivesARoundTrip) {
  std::string all;
  // In code order the voiced mark follows 0xFF9D (n), which takes no mark, and the semi-voiced
  // mark follows the voiced one. Nothing merges here, so both marks travel as characters of their
  // own; merging is covered by the table above.
  for (char32_t c = 0xFF61; c <= 0xFF9F; ++c) rtl::AppendUtf8(all, c);
  EXPECT_EQ(ZenToHan(HanToZen(all, 2), 2), all);
}

TEST(LibAdd, DateBuilders) {
  // Starts from a different format, so that the check after the loop can show that MakeDateStr
  // sets it. The setting is shared by the program and is not restored afterwards.
  rtl::DefaultFormatSettings().ShortDateFormat = "yy/m/d";
  const struct {
    int y, m, d;
    const char* expected;
  } cases[] = {
      {2021, 14, 31, "2022/02/28"},  // month carried, day cut to the month's end
      {2021, 0, 1, "2020/12/01"},
      {2021, -12, 5, "2019/12/05"},
      {2024, 2, 30, "2024/02/29"},
      {2023, 2, 29, "2023/02/28"},
      {2024, 4, 31, "2024/04/30"},
      {2024, 3, 0, "2024/03/31"},  // no day 0: the month's end
      {1989, 1, 7, "1989/01/07"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeDateStr(c.y, c.m, c.d), c.expected) << c.y << "/" << c.m << "/" << c.d;
  // Has to stand before the MonthEndDate calls, which set the same format and would hide a
  // MakeDateStr that does not.
  EXPECT_EQ(rtl::DefaultFormatSettings().ShortDateFormat, "yyyy/mm/dd");

  // February of a leap year; the day 10 plays no part in the result.
  EXPECT_EQ(MonthEndDate("2024/2/10"), "2024/02/29");
  EXPECT_EQ(MonthEndDate("2023/12/01"), "2023/12/31");
  // 1900 is divisible by 100 but not by 400, so it is no leap year. The text also shows that the
  // day part may be missing.
  EXPECT_EQ(MonthEndDate("1900/2"), "1900/02/28");
  // In order: no slash at all, a month above 12, a year that is no number, an empty month, and a
  // year the calendar does not have.
  for (const char* bad : {"2024", "2024/13/1", "x/2/1", "2024//1", "0/1/1"})
    EXPECT_THROW(MonthEndDate(bad), rtl::EConvertError) << bad;
}

TEST(LibAdd, ShowaSixtyFourBecomesHeiseiOne) {
  // The two days lie on either side of the change of era on 8 January 1989, so the first needs
  // rewriting and the second must pass through untouched.
  const rtl::TDateTime jan5 = rtl::EncodeDate(1989, 1, 5);
  const rtl::TDateTime jan8 = rtl::EncodeDate(1989, 1, 8);
  const struct {
    const char* format;
    rtl::TDateTime day;
    const char* expected;
  } cases[] = {
      {"ggee/mm/dd", jan5, "平成01/01/05"},
      {"gge年m月d日", jan5, "平成1年1月5日"},
      {"gee.mm.dd", jan5, "平01.01.05"},
      {"ggee/mm/dd", jan8, "平成01/01/08"},  // already Heisei: unchanged
      {"ggee/mm/dd", rtl::EncodeDate(1964, 6, 4), "昭和39/06/04"},
  };
  for (const auto& c : cases) {
    // The era text comes from FormatDateTime with the same format that is handed to
    // FixShowaEraText, so the pair is tested the way it fits together. The 1964 row is a Showa
    // date whose text holds no "64", because the year prints as 39 and the day as 06/04.
    const std::string text = rtl::FormatDateTime(c.format, c.day);
    EXPECT_EQ(FixShowaEraText(text, c.format), c.expected) << text;
  }
  // The opposite half of the condition: "64" is present but the Showa kanji is not.
  EXPECT_EQ(FixShowaEraText("H64", "ee"), "H64");  // no Showa: unchanged
}

TEST(LibAdd, EraLettersOfTypedDates) {
  // Covers half- and full-width letters in both cases, kanji within a longer text, and texts
  // without an era, which give 0.
  const struct {
    const char* text;
    int base;
  } cases[] = {
      {"R1.5.1", 2018}, {"r6", 2018}, {"Ｒ6", 2018}, {"ｒ6", 2018}, {"令和6年", 2018},
      {"H31.4.30", 1988}, {"ｈ1", 1988}, {"平成", 1988},
      {"S64.1.7", 1925}, {"Ｓ1", 1925}, {"昭", 1925},
      {"t1", 1911}, {"大正", 1911}, {"ｍ45", 1867}, {"明治", 1867},
      {"2024/3/1", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedEraBase(c.text), c.base) << c.text;
  EXPECT_TRUE(IsEraLetter(U'令'));
  EXPECT_TRUE(IsEraLetter(U'ｒ'));
  // This kanji is part of both 昭和 and 令和, so it could not tell the two eras apart and is in no
  // letter list.
  EXPECT_FALSE(IsEraLetter(U'和'));
  EXPECT_FALSE(IsEraLetter(U'x'));
}

}  // namespace
}  // namespace app
