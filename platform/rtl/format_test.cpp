// "Format" over the patterns the program writes: engine messages, department lists,
// amounts with thousand separators and yen, report fields.
#include "platform/rtl/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace rtl {
namespace {

// Checks the text that Format builds from a pattern and a list of typed arguments, and the errors
// it raises when the two do not fit. A table of patterns runs under explicit default settings, and
// two short tests then cover arguments given as a plain brace list and settings with other
// separators and currency layouts. The last test expects an exception for each row and compares
// its message.
struct Case {
  const char* pattern;
  std::vector<FormatArg> args;
  std::string expected;
};

TEST(Format, Conversions) {
  const FormatSettings s;  // the Japanese defaults
  // The C++ type of an argument matters: -1 as an int prints through %u as 4294967295, as an
  // int64_t as 18446744073709551615. In "%1:s %0:s %s" the indexes pick "b" and "a", and the plain
  // %s goes on from index 0 to "b" again. In "%-*.*f|" the arguments 8 and 1 supply width and
  // precision, so 2.25 becomes "2.3" and five blanks.
  const Case cases[] = {
      {"KOLVEX Engine Error # %u %s", {10051, "Filter error"}, "KOLVEX Engine Error # 10051 Filter error"},
      {"%2d ", {5}, " 5 "},
      {"%2d ", {123}, "123 "},
      {"%.5d-%.2d", {12, 3}, "00012-03"},
      {"%.3d", {-5}, "-005"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%u", {-1}, "4294967295"},
      {"%u", {int64_t{-1}}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%3d %S", {7, "本部"}, "  7 本部"},
      {"%5s %s", {"101", "現金"}, "  101 現金"},
      // Widths and precisions of texts count columns: a full-width character takes two.
      {"%-6s|", {"現金"}, "現金  |"},
      {"%6s", {"現金"}, "  現金"},
      {"%.3s", {"現金預金"}, "現"},
      {"%.2s", {"abc"}, "ab"},
      {"%-50s|", {""}, std::string(50, ' ') + "|"},
      {"%.2f", {1.005}, "1.01"},  // rounded on its 15 significant digits, half away from zero
      {"%.2f", {-2.675}, "-2.68"},
      {"%.0f", {-0.4}, "0"},
      {"%.3f", {2.0 / 3}, "0.667"},
      {"%.4f", {0.1}, "0.1000"},
      {"%f", {3}, "3.00"},
      {"%.3f", {Currency{15}}, "0.002"},
      {"%.4n", {Currency{1234567890123456}}, "123,456,789,012.3456"},  // every digit of a currency
      {"%.0n", {int64_t{9007199254740993}}, "9,007,199,254,740,993"},
      {"%.0n", {1234567.5}, "1,234,568"},
      {"%17.0n", {-1234567.0}, "       -1,234,567"},
      {"%2.0n", {0.0}, " 0"},
      {"%15.n円", {1234.0}, "          1,234円"},
      {"%10.2n = %15.0n / %15.0n * 100", {12.345, 2000.0, 3000.0},
       "     12.35 =           2,000 /           3,000 * 100"},
      {"%n", {1234.5}, "1,234.50"},
      {"%20m", {Currency{12345670000}}, std::string(10, ' ') + "\u00A51,234,567"},
      {"%m", {-5.0}, "-\u00A55"},
      {"%e", {1500.0}, "1.50000000000000E+003"},
      {"%.3e", {-0.000123456}, "-1.23E-004"},
      {"%g", {0.5}, "0.5"},
      {"%g", {12.0}, "12"},
      {"%g", {1e20}, "1E20"},
      {"%.3g", {1234.5}, "1.23E3"},
      {"-  %2g", {3}, "-   3"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"%-*.*f|", {8, 1, 2.25}, "2.3     |"},
      {"100%%", {}, "100%"},
      {"%f", {std::nan("")}, "NAN"},
      {"%.0f", {-std::numeric_limits<double>::infinity()}, "-INF"},
      {"課税標準額(軽減) * %.4f", {0.624}, "課税標準額(軽減) * 0.6240"},
  };
  // The pattern is added to the failure text because the rows share this one check.
  for (const Case& c : cases) EXPECT_EQ(Format(c.pattern, c.args, s), c.expected) << c.pattern;
}

TEST(Format, BraceListAndDefaultSettings) {
  EXPECT_EQ(Format("%s年%2d月%2d日から", {"令和3", 4, 1}), "令和3年 4月 1日から");
  std::string name = "abc";
  // The view starts inside `name` and covers "bc", so text arguments may come as a string or as a
  // view.
  EXPECT_EQ(Format("%s-%s", {name, std::string_view(name).substr(1)}), "abc-bc");
}

TEST(Format, SettingsSeparatorsAndCurrency) {
  FormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  s.CurrencyString = "EUR";
  s.CurrencyDecimals = 2;
  s.CurrencyFormat = 3;
  // Layout 8 puts the minus in front and the symbol behind after a blank; layout 3 above is its
  // counterpart for positive values.
  s.NegCurrFormat = 8;
  EXPECT_EQ(Format("%.2n", {1234.5}, s), "1.234,50");
  EXPECT_EQ(Format("%m", {1234.5}, s), "1.234,50 EUR");
  EXPECT_EQ(Format("%m", {-1234.5}, s), "-1.234,50 EUR");
  s.NegCurrFormat = 0;
  s.CurrencyString = "$";
  // Layout 0 shows a negative amount by parentheses instead of a minus, and the precision in
  // "%.0m" overrides the two CurrencyDecimals set above.
  EXPECT_EQ(Format("%.0m", {-7}, s), "($7)");
}

TEST(Format, MismatchedPatternsRaise) {
  const struct {
    const char* pattern;
    std::vector<FormatArg> args;
    const char* message;
  } cases[] = {
      {"%d", {Currency{1}}, "Format '%d' invalid or incompatible with argument"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {5}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {"1.5"}, "Format '%f' invalid or incompatible with argument"},
      {"%d %d", {1}, "No argument for format '%d %d'"},
      {"%2:d", {1, 2}, "No argument for format '%2:d'"},
      {"abc %", {1}, "Format 'abc %' invalid or incompatible with argument"},
      {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.pattern, c.args);
      // Reached when Format returns normally; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << c.pattern << " did not raise";
    } catch (const EConvertError& e) {
      // The message quotes the whole pattern, not just the element at fault, as "%d %d" with one
      // argument shows.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace rtl
