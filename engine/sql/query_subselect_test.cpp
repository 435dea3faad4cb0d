// IN and NOT IN (SELECT ...) over outer rows that repeat their values: every row gets the
// answer of its own value, and a statement run again answers from the sub-select's table
// as it is then, not from what an earlier run learnt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/dml_testing.h"

namespace kolvex {
namespace {

using dml_testing::DmlFixture;
using select_testing::Param;

class SubSelectTest : public DmlFixture {
 protected:
  void SetUp() override {
    DmlFixture::SetUp();
    // The outer table repeats each code many times, in no order; the list of codes has an
    // index on the column the sub-select reads (a live sub-select) and a flag that a
    // WHERE of the sub-select filters on.
    CreateTable("line", {Column("id", dtInteger), Column("code", dtString, 5)}, {Key({1})});
    CreateTable("chart", {Column("code", dtString, 5), Column("flag", dtInteger)}, {Key({1})});
    for (int i = 1; i <= 60; ++i)
      Exec("INSERT INTO line VALUES (" + std::to_string(i) + ", '" + Codes[size_t(i * 7 % 5)] + "')");
    Exec("INSERT INTO chart VALUES ('A', 1)");
    Exec("INSERT INTO chart VALUES ('B', 0)");
    Exec("INSERT INTO chart VALUES ('C', 1)");
  }

  // The ids of the lines whose code is in Wanted, ascending.
  std::vector<std::string> LinesWith(const std::vector<std::string>& Wanted) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 60; ++i)
      if (std::find(Wanted.begin(), Wanted.end(), Codes[size_t(i * 7 % 5)]) != Wanted.end())
        ids.push_back(std::to_string(i));
    return ids;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> Rows) {
    std::sort(Rows.begin(), Rows.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    return Rows;
  }

  const std::vector<std::string> Codes = {"A", "B", "C", "D", "E"};
};

TEST_F(SubSelectTest, RepeatedValuesEachGetTheirOwnAnswer) {
  struct Case {
    const char* text;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM line WHERE code IN (SELECT code FROM chart)", {"A", "B", "C"}},
      {"SELECT id FROM line WHERE code NOT IN (SELECT code FROM chart)", {"D", "E"}},
      {"SELECT id FROM line WHERE code IN (SELECT code FROM chart WHERE flag = 1)", {"A", "C"}},
      {"SELECT id FROM line WHERE code NOT IN (SELECT code FROM chart WHERE flag = 1)", {"B", "D", "E"}},
      {"SELECT id FROM line WHERE code IN (SELECT code || '' FROM chart)", {"A", "B", "C"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(Select(c.text)), LinesWith(c.codes)) << c.text;
}

TEST_F(SubSelectTest, ARerunSeesTheSubSelectTableAsItIsNow) {
  for (const char* text : {"SELECT id FROM line WHERE code IN (SELECT code FROM chart WHERE flag = 1)",
                           "SELECT id FROM line WHERE code IN (SELECT code || '' FROM chart WHERE flag = 1)"}) {
    SCOPED_TRACE(text);
    Exec("UPDATE chart SET flag = 1 WHERE code = 'A'");
    Exec("UPDATE chart SET flag = 0 WHERE code = 'C'");
    auto statement = Run(text);
    EXPECT_EQ(Sorted(Rows(*statement->ResultCursor())), LinesWith({"A"}));
    // Between the runs one code leaves the set and two come in.
    Exec("UPDATE chart SET flag = 0 WHERE code = 'A'");
    Exec("UPDATE chart SET flag = 1 WHERE code = 'C'");
    Exec("INSERT INTO chart VALUES ('E', 1)");
    Execute(*statement);
    EXPECT_EQ(Sorted(Rows(*statement->ResultCursor())), LinesWith({"C", "E"}));
    Exec("DELETE FROM chart WHERE code = 'E'");
  }
}

// A parameter as the tested value: each run's value is asked anew.
TEST_F(SubSelectTest, AParameterTestedAgainstTheSubSelectIsAskedAnewEachRun) {
  auto statement = Run("SELECT code FROM chart WHERE ? IN (SELECT id FROM line WHERE id <= 30)", false,
                       {Param::Integer(7)});
  EXPECT_EQ(Rows(*statement->ResultCursor()).size(), 3u);
  for (const auto& [value, rows] : std::vector<std::pair<int32_t, size_t>>{{31, 0}, {30, 3}, {0, 0}, {1, 3}}) {
    Execute(*statement, {Param::Integer(value)});
    EXPECT_EQ(Rows(*statement->ResultCursor()).size(), rows) << value;
  }
}

}  // namespace
}  // namespace kolvex
