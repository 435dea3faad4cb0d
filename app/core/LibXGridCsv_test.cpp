// The text side of the grid's CSV exchange: lines split into values, values quoted so
// that they split back, the file encodings, and values read as numbers.
#include "app/core/LibXGridCsv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Values = std::vector<std::string>;

// A leading TAB must give an empty first value, since that is how a line with a hidden first
// column begins, and a trailing comma an empty last one. An empty line gives no values at all, not
// one empty value.
TEST(CsvLineValues, SplitsAsTheImportReadsLines) {
  struct Case {
    std::string line;
    Values values;
  } cases[] = {
      {"\"a b\",c", {"a b", "c"}},
      {"a b,c", {"a b", "c"}},  // blanks do not split
      {"\t\"code\"\t\"name\"", {"", "code", "name"}},
      {"\"5\"\"x\"\t\"1,234\"", {"5\"x", "1,234"}},
      {"x,,y,", {"x", "", "y", ""}},
      {"\"会費　寄付\",\"\"", {"会費　寄付", ""}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvLineValues(c.line), c.values) << c.line;
}

// The values hold what could upset the splitting: a lone quote, quotes already doubled, an empty
// value, a comma and a blank.
TEST(CsvQuoted, ExportedValuesSplitBackUnchanged) {
  const Values values = {"5\"x \"a\" b", "\"", "", "a,b", "会費 寄付", "say \"\"hi\"\""};
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) line += (i ? "\t" : "") + CsvQuoted(values[i]);
  EXPECT_EQ(CsvQuoted("5\"x"), "\"5\"\"x\"");
  EXPECT_EQ(CsvLineValues(line), values);
}

TEST(CsvFile, WritesUtf16WithBomAndCrLf) {
  db::TStringList lines;
  lines.Add("\"a\"\t\"会\"");
  lines.Add("");
  // The length is given because the text holds zero bytes, which would end it early: 2 for the
  // mark, 14 for seven characters, and 4 for each of the two line ends make 24.
  std::string expected("\xFF\xFE\"\0a\0\"\0\t\0\"\0\x1A\x4F\"\0\r\0\n\0\r\0\n\0", 24);
  EXPECT_EQ(CsvFileBytes(lines), expected);
}

TEST(CsvFile, ReadsEveryEncodingItMayMeet) {
  // "会費,a" and a second line "b" in each encoding.
  struct Case {
    const char* what;
    // The UTF-16 cases pass their length of 16 for the zero bytes in them. The cases also differ
    // in whether the last line is ended; either way two lines must come out.
    std::string bytes;
  } cases[] = {
      {"UTF-8", "\xE4\xBC\x9A\xE8\xB2\xBB,a\r\nb"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF\xE4\xBC\x9A\xE8\xB2\xBB,a\nb\n"},
      {"Shift_JIS", "\x89\xEF\x94\xEF,a\r\nb\r\n"},
      {"UTF-16LE", std::string("\xFF\xFE\x1A\x4F\xBB\x8C,\0a\0\r\0\n\0b\0", 16)},
      {"UTF-16BE", std::string("\xFE\xFF\x4F\x1A\x8C\xBB\0,\0a\0\r\0\n\0b", 16)},
  };
  for (const Case& c : cases) {
    db::TStringList lines;
    CsvFileLines(c.bytes, lines);
    // A wrong count stops the test here, before lines that may not exist are read below.
    ASSERT_EQ(lines.Count(), 2) << c.what;
    EXPECT_EQ(lines[0], "会費,a") << c.what;
    EXPECT_EQ(lines[1], "b") << c.what;
  }
}

// The sign may stand on either side of the currency sign, so "-¥2,007" and "¥-2,007" both give
// -2007. Leading zeros are no hindrance, which is why codes need protecting elsewhere.
TEST(CsvNumber, TakesWhatASpreadsheetTakesAsANumber) {
  struct Case {
    std::string text;
    bool number;
    double value;
    int decimals;
    bool grouped;
  } cases[] = {
      {"1234", true, 1234, 0, false},
      {"00123", true, 123, 0, false},
      {"-12.50", true, -12.5, 2, false},
      {"1,234,567", true, 1234567, 0, true},
      {"\u00A51,007", true, 1007, 0, true},
      {"-\u00A52,007", true, -2007, 0, true},
      {"\u00A5-2,007", true, -2007, 0, true},
      {"\uFFE5300", true, 300, 0, false},
      {" 42 ", true, 42, 0, false},
      {"1,23", false, 0, 0, false},
      {"12,3456", false, 0, 0, false},
      {"1.", false, 0, 0, false},
      {"2024/04/01", false, 0, 0, false},
      {"abc", false, 0, 0, false},
      {"--1", false, 0, 0, false},
      {"", false, 0, 0, false},
      {"\u00A5", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    TCsvNumber n;
    ASSERT_EQ(CsvNumber(c.text, n), c.number) << c.text;
    // For a refused text only the result counts; what the number holds then is not tested.
    if (!c.number) continue;
    EXPECT_DOUBLE_EQ(n.Value, c.value) << c.text;
    EXPECT_EQ(n.Decimals, c.decimals) << c.text;
    EXPECT_EQ(n.Grouped, c.grouped) << c.text;
  }
}

}  // namespace
}  // namespace app
