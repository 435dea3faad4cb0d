// Picture patterns as the program's grids, edit boxes and reports use them.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/format.h"

namespace rtl {
namespace {

// Checks number pictures by comparing the formatted text with the exact text expected. A table
// covers grouping, optional and forced digits, sections, literals, exponents and values that fall
// back to general notation. The later tests change the separators, go through the process-wide
// settings and format currency amounts held as scaled integers.
TEST(FormatFloat, Pictures) {
  const FormatSettings s;
  // In "00:00" the value 123456 has two digits more than the picture has places, so the first
  // place writes "123" and the rest follow as "4:56".
  const struct {
    const char* pattern;
    double value;
    const char* expected;
  } cases[] = {
      {"#,##0", 1234567.0, "1,234,567"},
      {"#,##0", -1234567.0, "-1,234,567"},
      {"#,##0", -0.4, "0"},
      {"#,#", 0.0, ""},  // grids show zero amounts as empty cells
      {"#,###", 0.0, ""},
      {"#,#", 1234.0, "1,234"},
      {"#,###", 999.0, "999"},
      {"#,###", 1000.0, "1,000"},
      {"#,#;△#,#;#,#", -1234.0, "△1,234"},
      {"#,#;△#,#;#,#", 0.0, ""},
      {"#,#;△#,#;#,#", -0.3, ""},  // rounds to zero: the zero section, no stray sign
      {"#,##0;△#,##0", -0.3, "0"},
      {"###,###,###,###,##0.####", 9876.5, "9,876.5"},
      {"###,###,###,###,##0.####", 0.0, "0"},
      {"###,###,###,###,##0.####", 1.23456, "1.2346"},
      {"###,###,###,###,##0.####", 123456789012.0, "123,456,789,012"},
      {"0.00", 1.005, "1.01"},
      {"0.00", -2.5, "-2.50"},
      {"0.00", 0.125, "0.13"},
      {"#.0", 0.0, ".0"},
      {"#.0", 12.34, "12.3"},
      {"#", 0.0, ""},
      {"#", 7.5, "8"},
      {".00", 12.5, "12.50"},
      {"0.##", 1.0, "1"},
      {"0.##", 1.5, "1.5"},
      {"000", 12.0, "012"},
      {"000-000-000", 12345.0, "000-012-345"},
      {"00:00", 123456.0, "1234:56"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", 0.0, "0.00E+00"},
      {"0.0E-0", 0.000123, "1.2E-4"},
      {"0.0E-0", 12345.0, "1.2E4"},
      {"0.000E+000", -98765.0, "-9.877E+004"},
      {"'残高 '#,##0'円'", 1500.0, "残高 1,500円"},
      {"\"No.\"000", 7.0, "No.007"},
      {"#,##0;(#,##0)", -1234.5, "(1,235)"},
      {"#,##0;;'zero'", -5.0, "-5"},
      {"#,##0;-#,##0;'ゼロ'", 0.4, "ゼロ"},
      {"#,##0;-#,##0;", 0.0, "0"},
      {"'a;b' 0", 3.0, "a;b 3"},
      {"", 1.5, "1.5"},
      {"", -1e20, "-1E20"},
      {"0", 1e20, "1E20"},
      {"#,##0", 123456789012345.0, "123,456,789,012,345"},
      {"0.00", std::nan(""), "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.pattern, c.value, s), c.expected) << c.pattern << " " << c.value;
}

TEST(FormatFloat, SettingsSeparators) {
  FormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  // The picture keeps "," and "." as its own signs whatever the settings say; they change just the
  // characters written.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, s), "1.234,50");
  s.ThousandSeparator = 0;  // a locale without grouping
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, s), "1234,50");
}

TEST(FormatFloat, UsesProcessSettingsByDefault) {
  FormatSettings& d = DefaultFormatSettings();
  const char saved = d.DecimalSeparator;
  d.DecimalSeparator = '_';
  const std::string text = FormatFloat("0.0", 2.5);
  // Put back before the comparison, so a mismatch does not leave the changed separator to later
  // tests.
  d.DecimalSeparator = saved;
  EXPECT_EQ(text, "2_5");
}

TEST(FormatCurr, ExactAmounts) {
  // The integer counts ten-thousandths: 12345678 is 1,234.5678.
  EXPECT_EQ(FormatCurr("#,##0.0000", Currency{12345678}), "1,234.5678");
  EXPECT_EQ(FormatCurr("0.000", Currency{-15}), "-0.002");
  // The same -0.0015 that gives "-0.002" at three decimals rounds to zero at two, and a zero
  // carries no minus sign.
  EXPECT_EQ(FormatCurr("0.00", Currency{-15}), "0.00");
  // The lowest amount is -922,337,203,685,477.5808, which rounds away from zero to end in 478.
  EXPECT_EQ(FormatCurr("#,##0", Currency{INT64_MIN}), "-922,337,203,685,478");
  EXPECT_EQ(FormatCurr("", Currency{25000}), "2.5");
}

}  // namespace
}  // namespace rtl
