// The grammar against the application's SQL and the engine's own examples: each text
// parses into the expected items (compact printed form), the "?" markers are collected
// in text order, nested queries get their kinds, and statement texts and positions are
// those of the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expr_token.h"
#include "engine/sql/sql_corpus.h"
#include "engine/sql/sql_testing.h"

namespace kolvex {
namespace {

using sql_testing::SqlFixture;

class SqlParse : public SqlFixture {};

TEST_F(SqlParse, CorpusParsesIntoItsItems) {
  for (const sql_corpus::Case& c : sql_corpus::kCorpus)
    EXPECT_EQ(Printed(c.text), c.printed) << c.text;
}

TEST_F(SqlParse, KindsAndContextsOfEveryStatement) {
  struct Kind {
    const char* text;
    uint8_t kind;
    const char* table;
  };
  const Kind kinds[] = {
      {"SELECT a FROM t", qtSelect, ""},          {"INSERT INTO t VALUES (1)", qtInsert, ""},
      {"UPDATE t SET a = 1", qtUpdate, ""},       {"DELETE FROM t", qtDelete, ""},
      {"CREATE TABLE t (a INT)", qtCreateTable, "t"}, {"ALTER TABLE t NOBACKUP", qtAlterTable, "t"},
      {"EMPTY TABLE t", qtEmptyTable, "t"},       {"OPTIMIZE TABLE t", qtOptimizeTable, "t"},
      {"EXPORT TABLE t TO f", qtExportTable, "t"}, {"IMPORT TABLE t FROM f", qtImportTable, "t"},
      {"VERIFY TABLE t", qtVerifyTable, "t"},     {"REPAIR TABLE t", qtRepairTable, "t"},
      {"UPGRADE TABLE t", qtUpgradeTable, "t"},   {"DROP TABLE t", qtDropTable, "t"},
      {"RENAME TABLE t TO u", qtRenameTable, "t"}, {"CREATE INDEX i ON t (a)", qtCreateIndex, "t"},
      {"CREATE UNIQUE INDEX i ON t (a)", qtCreateIndex, "t"},
      {"CREATE NOCASE INDEX i ON t (a)", qtCreateIndex, "t"},
      {"DROP INDEX t.i", qtDropIndex, "t"},       {"START TRANSACTION", qtStartTransaction, ""},
      {"ROLLBACK", qtRollback, ""},               {"COMMIT", qtCommit, ""},
      {"(SELECT a FROM t)", qtSelect, ""},
  };
  for (const Kind& k : kinds) {
    auto statement = Prepare(k.text);
    EXPECT_EQ(statement->StatementType(), k.kind) << k.text;
    EXPECT_EQ(statement->DataQuery()->ResultTableName(), k.table) << k.text;
  }
  // The verb words name the statement in every later error, upper-cased and joined.
  EXPECT_EQ(Failure("create\nunique index i on t (a) x").message,
            "Expected end of statement but instead found x in CREATEUNIQUE SQL statement");
  EXPECT_EQ(Failure("start  Transaction with 5").message,
            "Expected table name but instead found 5 in START  TRANSACTION SQL statement");
}

TEST_F(SqlParse, ParametersAreCollectedInTextOrder) {
  // Markers in joins, WHERE, sub-selects, VALUES and SET, in the order they stand.
  auto statement = Prepare(
      "SELECT a FROM t LEFT JOIN u ON u.k = ? WHERE t.b = ? AND t.c IN (SELECT c FROM v "
      "WHERE v.d = ?) OR t.e BETWEEN ? AND ?");
  const std::vector<TKOLVEXExprToken*>& parameters = statement->ConstantParameters();
  ASSERT_EQ(parameters.size(), 5u);
  EXPECT_EQ(statement->ParametersCount(), 5);
  int32_t lastColumn = 0;
  for (const TKOLVEXExprToken* p : parameters) {
    EXPECT_TRUE(p->FIsNull);
    EXPECT_EQ(p->FTokenType, etCONST);
    EXPECT_GT(p->FColumn, lastColumn);
    lastColumn = p->FColumn;
  }
  EXPECT_EQ(Prepare("INSERT INTO t VALUES (?, ?)")->ParametersCount(), 2);
  EXPECT_EQ(Prepare("UPDATE t SET a = ?, b = ? + ? WHERE c = ?")->ParametersCount(), 4);
}

TEST_F(SqlParse, AFailedParseKeepsNoParameterIntoFreedTrees) {
  auto statement = std::make_unique<TKOLVEXStatementManager>(db);
  // The markers of the WHERE tree are collected before the tree is freed by the error.
  EXPECT_THROW(statement->PrepareStatement("SELECT a FROM t WHERE a = ? AND b = ? ORDER x", 1, 1),
               EKOLVEXEngineError);
  EXPECT_TRUE(statement->ConstantParameters().empty());
  EXPECT_EQ(statement->ParametersCount(), 0);
}

TEST_F(SqlParse, NestedQueriesGetTheirKindsAndTexts) {
  auto statement = Prepare(
      "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b NOT IN (SELECT c FROM v)) "
      "UNION SELECT a FROM w EXCEPT ALL (SELECT a FROM x) ORDER BY 1");
  TKOLVEXQueryManager* top = statement->DataQuery();
  EXPECT_EQ(top->ParentQuery(), nullptr);
  EXPECT_EQ(top->SubSelectType(), stNone);
  ASSERT_EQ(top->SubQueries().size(), 1u);
  TKOLVEXQueryManager* in = top->SubQueries()[0].get();
  EXPECT_EQ(in->SubSelectType(), stSubSelect);
  EXPECT_TRUE(in->WantLiveResult());
  EXPECT_EQ(in->ParentQuery(), top);
  EXPECT_EQ(in->StatementText(), "SELECT b FROM u WHERE b NOT IN (SELECT c FROM v)");
  ASSERT_EQ(in->SubQueries().size(), 1u);
  EXPECT_EQ(in->SubQueries()[0]->ParentQuery(), in);
  EXPECT_EQ(in->SubQueries()[0]->StatementText(), "SELECT c FROM v");

  ASSERT_EQ(top->MergeQueries().size(), 2u);
  EXPECT_EQ(top->MergeQueries()[0]->MergeType(), mtUnion);
  EXPECT_EQ(top->MergeQueries()[1]->MergeType(), mtExceptAll);
  EXPECT_TRUE(top->MergeQueries()[1]->UsingParentheses());
  EXPECT_EQ(top->MergeQueries()[1]->StatementText(), "SELECT a FROM x");
  EXPECT_EQ(top->MergeQueries()[0]->ParentQuery(), top);
  // The first SELECT's text covers the whole merged statement; ORDER BY belongs to it.
  EXPECT_EQ(top->StatementText(),
            "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b NOT IN (SELECT c FROM v)) "
            "UNION SELECT a FROM w EXCEPT ALL (SELECT a FROM x) ORDER BY 1");
  EXPECT_TRUE(top->OrderedResult());
  // A column token of a sub-select knows the query it belongs to.
  EXPECT_EQ(in->ResultFields()[0]->FExpressionTokens->FSourceObject, in);

  auto insert = Prepare("INSERT INTO t SELECT a FROM u COMMIT FLUSH");
  ASSERT_EQ(insert->DataQuery()->SubQueries().size(), 1u);
  EXPECT_EQ(insert->DataQuery()->SubQueries()[0]->SubSelectType(), stInsertSelect);
  // COMMIT ends the SELECT of an INSERT instead of naming its table.
  EXPECT_TRUE(insert->DataQuery()->CommitFlush());
  EXPECT_EQ(insert->DataQuery()->SubQueries()[0]->SourceTables()[0]->FAliasName, "u");
  auto merged = Prepare("INSERT INTO t SELECT a FROM u UNION SELECT b FROM v COMMIT INTERVAL 5");
  EXPECT_EQ(merged->DataQuery()->CommitInterval(), 5);
  EXPECT_EQ(merged->DataQuery()->SubQueries()[0]->MergeQueries()[0]->SourceTables()[0]->FAliasName, "v");
}

TEST_F(SqlParse, ScriptPositionsAndStatementTexts) {
  // A statement of a script: its text ends at its last token; errors are placed in the
  // script through the offsets.
  auto statement = Prepare("DELETE FROM t WHERE a = 1 ; SELECT b FROM u", 3, 5);
  EXPECT_EQ(statement->DataQuery()->StatementText(), "DELETE FROM t WHERE a = 1");
  EXPECT_EQ(statement->DataQuery()->SourceTables()[0]->FLine, 3);
  EXPECT_EQ(statement->DataQuery()->SourceTables()[0]->FColumn, 17);
  // The parser stands on the next statement of the script.
  EXPECT_EQ(statement->ExpressionParser()->TokenLiteralString(), "SELECT");
  const sql_testing::ParseFailure f = Failure("SELECT a\n  FROM t WHERE = 1", 7, 10);
  EXPECT_EQ(f.message, "Expected expression but instead found = in SELECT SQL statement");
  EXPECT_EQ(f.line, 8);
  EXPECT_EQ(f.column, 16);
  // Columns count characters: the Japanese name is three columns wide.
  EXPECT_EQ(Failure("SELECT 科目名 FROM t WHERE ) = 1").column, 25);
}

TEST_F(SqlParse, SelectItemsRecordTheirKind) {
  auto statement = Prepare(
      "SELECT a, t.b x, c + 1, SUM(d) s, COUNT(*), AVG(e * 2), SUM(f) / COUNT(g), "
      "LIST(h), RUNSUM(i), STDDEV(j), MIN(k), MAX(l) FROM t");
  const auto& f = statement->DataQuery()->ResultFields();
  ASSERT_EQ(f.size(), 12u);
  EXPECT_FALSE(f[0]->FIsExpression);
  EXPECT_EQ(f[0]->FResultName, "a");
  EXPECT_TRUE(f[0]->FAutoResultName);
  EXPECT_EQ(f[1]->FAliasName, "t");
  EXPECT_EQ(f[1]->FResultName, "x");
  EXPECT_FALSE(f[1]->FAutoResultName);
  EXPECT_TRUE(f[2]->FIsExpression);
  EXPECT_EQ(f[2]->FExpressionLiteral, "c + 1");
  EXPECT_EQ(f[3]->FCalculationType, rcSum);
  EXPECT_EQ(f[3]->FFieldName, "d");
  EXPECT_EQ(f[3]->FResultName, "s");
  EXPECT_EQ(f[4]->FCalculationType, rcCount);
  EXPECT_EQ(f[4]->FFieldName, "*");
  EXPECT_EQ(f[4]->FResultName, "");  // named later as "Count Of *"
  EXPECT_EQ(f[5]->FCalculationType, rcAvg);
  EXPECT_TRUE(f[5]->FIsExpression);
  EXPECT_TRUE(f[6]->FIsAggregateExpression);
  EXPECT_EQ(f[7]->FCalculationType, rcList);
  EXPECT_EQ(f[7]->FListSeparator, ",");
  EXPECT_EQ(f[8]->FCalculationType, rcRunSum);
  EXPECT_EQ(f[9]->FCalculationType, rcStdDev);
  EXPECT_EQ(f[10]->FCalculationType, rcMin);
  EXPECT_EQ(f[11]->FCalculationType, rcMax);
  const TKOLVEXQueryManager& q = *statement->DataQuery();
  EXPECT_TRUE(q.HasAvgs() && q.HasRunSums() && q.HasStdDevs() && q.HasExpressions() &&
              q.HasAggregateCalcs());
  EXPECT_FALSE(q.SelectAllColumns());
  // Each aggregate of SUM(f) / COUNT(g) is computed by a hidden column that its node
  // points at.
  ASSERT_EQ(q.HiddenResultFields().size(), 2u);
  const TKOLVEXExprToken* division = f[6]->FExpressionTokens.get();
  EXPECT_EQ(division->FLeftExpToken->FDataSource, q.HiddenResultFields()[0]);
  EXPECT_EQ(division->FRightExpToken->FDataSource, q.HiddenResultFields()[1]);
  EXPECT_TRUE(q.HiddenResultFields()[0]->FIsHidden);
  EXPECT_EQ(q.HiddenResultFields()[1]->FCalculationType, rcCount);

  EXPECT_TRUE(Prepare("SELECT * FROM t")->DataQuery()->SelectAllColumns());
  EXPECT_FALSE(Prepare("SELECT *, a FROM t")->DataQuery()->SelectAllColumns());
  EXPECT_FALSE(Prepare("SELECT COUNT(*) FROM t")->DataQuery()->SelectAllColumns());
}

}  // namespace
}  // namespace kolvex
