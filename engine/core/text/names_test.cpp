// Names, paths, quoting and wildcards.
#include "engine/core/text/names.h"

#include <gtest/gtest.h>

#include <functional>

namespace kolvex {
namespace {

// Checks the character classes, quoting, path, cutting and wildcard routines, mostly through
// tables of input and expected output that a loop runs row by row. The tests share no state and
// need no order. A failing row streams its input, so the table line can be found without a
// debugger. Many rows pin down edge cases, such as empty texts, overlapping quotes and multi-byte
// characters, so a changed result there means changed behaviour for callers.
TEST(Names, CharacterClasses) {
  EXPECT_TRUE(IsIdentStartChar('a'));
  EXPECT_TRUE(IsIdentStartChar('Z'));
  EXPECT_TRUE(IsIdentStartChar('_'));
  EXPECT_TRUE(IsIdentStartChar(static_cast<char>(128)));
  EXPECT_TRUE(IsIdentStartChar(static_cast<char>(254)));
  EXPECT_FALSE(IsIdentStartChar(static_cast<char>(255)));
  EXPECT_FALSE(IsIdentStartChar('5'));
  EXPECT_TRUE(IsIdentChar('5'));
  EXPECT_FALSE(IsIdentChar('-'));
  EXPECT_TRUE(IsIdentExtraChar('$'));
  EXPECT_FALSE(IsIdentExtraChar('#'));
  const std::string operators = "*+,-./:;<=>\\`";
  // Every nonzero byte value is compared with the list above, so a character added to the switch
  // in IsOperatorChar or to this string alone fails the test.
  for (int c = 1; c < 256; ++c)
    EXPECT_EQ(IsOperatorChar(static_cast<char>(c)), operators.find(static_cast<char>(c)) != std::string::npos)
        << c;
}

TEST(Names, Quoting) {
  struct Case { std::string in, out; };
  // The literal starts with an open quote, so a leading control character closes it at once: a tab
  // before "ab" gives '' then +#9 and +'ab'. In a run of control characters only the first closes
  // the quote, hence 'ab'+#13+#10 with nothing after it.
  const Case quoted[] = {
      {"", "''"},
      {"O'Neil", "'O''Neil'"},
      {"a\tb", "'a'+#9+'b'"},
      {"a\rb", "'a'+#13+'b'"},
      {"\tab", "''+#9+'ab'"},
      {"ab\r\n", "'ab'+#13+#10"},
      {"a\r'", "'a'+#13+''''"},
      {"日本", "'日本'"},
  };
  for (const auto& c : quoted) EXPECT_EQ(QuotedSqlString(c.in), c.out) << c.in;

  struct Undouble { char quote; std::string in, out; };
  // A space as the quote character selects both kinds, yet a pair must still be two equal quotes,
  // so '" stays as it is. Pairs are taken from the end: three quotes lose the last one, the scan
  // steps to index 1 and stops, leaving two.
  const Undouble undoubled[] = {
      {'\'', "It''s", "It's"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\" it''s", "say \"hi\" it''s"},
      {' ', "it''s \"\"x\"\"", "it's \"x\""},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {' ', "'\"", "'\""},
  };
  for (const auto& c : undoubled) EXPECT_EQ(UndoubleQuotes(c.quote, c.in), c.out) << c.in;

  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

// Runs all path routines through one function type. Those with extra extension parameters are
// wrapped in lambdas that fix these arguments, because std::function does not apply default
// arguments.
TEST(Names, PathsAndExtensions) {
  using F = std::function<std::string(const std::string&)>;
  struct Case { const char* what; F f; std::string in, out; };
  // Trimming comes before the extension test, so " cust.DAT " becomes "cust.DAT", matches .dat
  // without regard to case and gives "cust.dbk". In "/data.dir/table" a delimiter follows the last
  // dot, so there is no extension to remove. A backslash already counts as a trailing delimiter,
  // so no "/" is added after it.
  const Case cases[] = {
      {"normalize", NormalizePathDelimiters, "C:\\data\\x/y", "C:/data/x/y"},
      {"include", IncludeTrailingDelimiter, " /data ", "/data/"},
      {"include", IncludeTrailingDelimiter, "/data/", "/data/"},
      {"include", IncludeTrailingDelimiter, "\\data\\", "\\data\\"},
      {"include", IncludeTrailingDelimiter, "", ""},
      {"exclude trailing", ExcludeTrailingDelimiter, "/data//", "/data/"},
      {"exclude trailing all", ExcludeTrailingDelimiters, "/data//\\", "/data"},
      {"exclude leading", ExcludeLeadingDelimiter, "//data", "/data"},
      {"exclude leading all", ExcludeLeadingDelimiters, " //data", "data"},
      {"strip", StripDelimiters, " \\Memory/ ", "Memory"},
      {"remove ext", [](const std::string& s) { return RemoveFileExtension(s); }, "/data.dir/table",
       "/data.dir/table"},
      {"remove ext", [](const std::string& s) { return RemoveFileExtension(s); }, "table.dat", "table"},
      {"remove .DAT", [](const std::string& s) { return RemoveFileExtension(s, ".DAT"); }, "table.dat",
       "table"},
      {"remove .idx", [](const std::string& s) { return RemoveFileExtension(s, ".idx"); }, "table.dat",
       "table.dat"},
      {"force", [](const std::string& s) { return ForceFileExtension(s, ".dat", ".dbk"); }, " cust.DAT ",
       "cust.dbk"},
      {"force", [](const std::string& s) { return ForceFileExtension(s, ".dat", ".dbk"); }, "cust.txt",
       "cust.txt.dbk"},
      {"force", [](const std::string& s) { return ForceFileExtension(s, ".dat", ".dbk"); }, "cust", "cust.dbk"},
      {"force", [](const std::string& s) { return ForceFileExtension(s, ".dat", ".dbk"); }, "/a.b/cust",
       "/a.b/cust.dbk"},
      {"base", [](const std::string& s) { return ExtractBaseFileName(s); }, "/data/cust.dat", "cust"},
      {"base", [](const std::string& s) { return ExtractBaseFileName(s, ".dat"); }, "C:\\data\\cust.dat",
       "cust"},
      {"base", [](const std::string& s) { return ExtractBaseFileName(s, ".dat"); }, "/data/cust.idx",
       "cust.idx"},
      {"base", [](const std::string& s) { return ExtractBaseFileName(s); }, "cust", "cust"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.out) << c.what << " of '" << c.in << "'";

  EXPECT_TRUE(IsPathName("/home/user/data"));
  EXPECT_TRUE(IsPathName("C:\\data"));
  EXPECT_FALSE(IsPathName("AAA"));
  // Delimiters are stripped before the comparison, which then covers the whole name; "Memory2"
  // below therefore fails although it begins with the right word.
  EXPECT_TRUE(IsMemoryDatabase("\\memory\\"));
  EXPECT_TRUE(IsMemoryDatabase("/MEMORY"));
  EXPECT_FALSE(IsMemoryDatabase("Memory2"));
}

TEST(Names, CutNeverSplitsACharacter) {
  EXPECT_EQ(CutName(std::string(70, 'x')), std::string(60, 'x'));
  // 59 ASCII bytes then a three-byte character: the cut falls inside it, so it goes whole.
  const std::string name = std::string(59, 'x') + "表";
  // Byte 60 is the second byte of the character, so CutName steps back to its lead byte at 59 and
  // keeps the 59 bytes before it.
  EXPECT_EQ(CutName(name), std::string(59, 'x'));
  // 57 plus 3 bytes is exactly the limit of 60, so the name comes back unchanged.
  EXPECT_EQ(CutName(std::string(57, 'x') + "表"), std::string(57, 'x') + "表");
  EXPECT_EQ(TrimName("\t name\r\n"), "name");
}

// Checks the matcher on short rows and on one costly pattern. That last pattern has 41 characters
// against 2000 in the name, so the table holds about 82,000 cells, whereas plain recursion over 30
// stars would branch at each one.
TEST(Names, WildcardMatch) {
  struct Case { std::string name, pattern; bool match; };
  // An empty rest of a name matches only an empty pattern or a single final star. So "**" fails on
  // an empty name, and "a**" fails on "a" but matches "ab", where the first star has a character
  // left to work on. "***" matches "abc" because the last star takes whatever remains.
  const Case cases[] = {
      {"Admin", "adm*", true},
      {"192.168.0.5", "192.168.*", true},
      {"192.168.0.5", "192.169.*", false},
      {"abc", "a*c", true},
      {"abc", "a*b", false},
      {"ac", "a*c", true},
      {"", "*", true},
      {"", "**", false},
      {"", "", true},
      {"a", "", false},
      {"abc", "***", true},
      {"a", "a*", true},
      {"a", "a**", false},
      {"ab", "a**", true},
      {"CUSTOMER.DAT", "*.dat", true},
      {"ｔａｂｌｅ", "ＴＡＢ*", true},
      {"会計.dat", "会*", true},
      {"会計.dat", "計*", false},
      {"aXbXc", "*b*c", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match) << "'" << c.name << "' ~ '" << c.pattern << "'";

  // Many stars against a long name that almost matches: bounded work, not exponential.
  EXPECT_FALSE(WildcardMatch(std::string(2000, 'a'), std::string(30, '*') + std::string(10, 'a') + "b"));
}

}  // namespace
}  // namespace kolvex
