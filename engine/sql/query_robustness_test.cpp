// Hostile statement text: every cut and many random changes of the application's SQL
// either parse or raise the parse error, and nesting deep enough to exhaust the stack is
// refused at the token where it goes too far.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/sql/sql_corpus.h"
#include "engine/sql/sql_testing.h"

namespace kolvex {
namespace {

using sql_testing::SqlFixture;

class SqlRobustness : public SqlFixture {
 protected:
  // Parses Text; any failure must be the parse error with a position inside the text.
  void ParseOrRefuse(const std::string& Text) {
    const sql_testing::ParseFailure f = Failure(Text);
    if (f.code == 0) return;
    EXPECT_EQ(f.code, KOLVEX_SQLPARSE) << Text << ": " << f.message;
    EXPECT_GE(f.line, 1) << Text;
    EXPECT_GE(f.column, 0) << Text;
  }
};

TEST_F(SqlRobustness, EveryCutOfTheCorpusParsesOrIsRefused) {
  for (const sql_corpus::Case& c : sql_corpus::kCorpus) {
    const std::string text = c.text;
    for (size_t n = 0; n <= text.size(); ++n) ParseOrRefuse(text.substr(0, n));
  }
}

TEST_F(SqlRobustness, RandomChangesOfTheCorpusParseOrAreRefused) {
  std::mt19937 random(20261212);
  static const char kPieces[][16] = {"(", ")", ",", ";", "'", "\"", "[", "]", "?", "*", ".",
                                     "\\", " SELECT ", " IN (SELECT ", " JOIN ", " ON ",
                                     " UNION ", " AS ", " FROM ", "\n", "\xE3\x81", "--"};
  for (const sql_corpus::Case& c : sql_corpus::kCorpus) {
    for (int round = 0; round < 40; ++round) {
      std::string text = c.text;
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < changes && !text.empty(); ++i) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
          case 0:
            text.erase(at, 1 + random() % 4);
            break;
          case 1:
            text.insert(at, kPieces[random() % std::size(kPieces)]);
            break;
          default:
            text[at] = static_cast<char>(random() % 256);
            break;
        }
      }
      ParseOrRefuse(text);
    }
  }
}

TEST_F(SqlRobustness, DeepNestingIsRefusedAtTheTokenThatGoesTooFar) {
  // Sub-selects nest by recursion of the statement parser, parentheses by recursion of
  // the expression parser; both stop at their limit with the parse error.
  std::string nested = "SELECT a FROM t WHERE a";
  for (int i = 0; i < 5000; ++i) nested += " IN (SELECT a FROM t WHERE a";
  sql_testing::ParseFailure f = Failure(nested);
  EXPECT_EQ(f.code, KOLVEX_SQLPARSE);
  EXPECT_EQ(f.line, 1);
  // The statement is the first level; the sub-select that makes one level too many is
  // refused at its SELECT.
  size_t tooDeep = 0;
  for (int level = 1; level <= kMaxParseNesting; ++level) tooDeep = nested.find("SELECT", tooDeep + 1);
  EXPECT_EQ(f.column, static_cast<int32_t>(tooDeep) + 1) << f.message;
  EXPECT_EQ(f.message, "Invalid expression SELECT found  in SELECT SQL statement");
  // Every level given up on the way out is released again.
  TKOLVEXStatementManager statement(db);
  EXPECT_THROW(statement.PrepareStatement(nested, 1, 1), EKOLVEXEngineError);
  EXPECT_EQ(statement.FParseNesting, 0);

  std::string parens = "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE ";
  for (int i = 0; i < 5000; ++i) parens += "(";
  f = Failure(parens + "1");
  EXPECT_EQ(f.code, KOLVEX_SQLPARSE);

  // A long chain of operators in a sub-select builds depth without recursion of the
  // parser; it is refused before anything walks it.
  std::string chain = "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b = 1";
  for (int i = 0; i < 3000; ++i) chain += " AND b = 1";
  f = Failure(chain + ")");
  EXPECT_EQ(f.code, KOLVEX_SQLPARSE);
  EXPECT_EQ(f.column, static_cast<int32_t>(chain.find("b = 1")) + 1) << f.message;

  // The deepest sub-select allowed, holding the deepest parentheses allowed.
  std::string deepest = "SELECT a FROM t WHERE a";
  std::string tail;
  for (int i = 1; i < kMaxParseNesting; ++i) {
    deepest += " IN (SELECT a FROM t WHERE a";
    tail += ")";
  }
  deepest += " = ";
  for (int i = 1; i < kMaxParseNesting; ++i) deepest += "(";
  deepest += "1";
  for (int i = 1; i < kMaxParseNesting; ++i) deepest += ")";
  EXPECT_EQ(Failure(deepest + tail).code, 0);

  // Nesting within the limit parses.
  std::string fine = "SELECT a FROM t WHERE a";
  std::string closing;
  for (int i = 0; i < 100; ++i) {
    fine += " IN (SELECT a FROM t WHERE a";
    closing += ")";
  }
  EXPECT_EQ(Failure(fine + " = 1" + closing).code, 0);
}

}  // namespace
}  // namespace kolvex
