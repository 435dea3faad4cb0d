// The query manager and statement handle as objects: defaults, the result-name rule,
// the correlation-name list, the rights of each kind, table names with paths, callbacks
// and who frees what.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/sessions/session_manager.h"
#include "engine/expr/expr_hooks.h"
#include "engine/sql/sql_testing.h"

namespace kolvex {
namespace {

using sql_testing::SqlFixture;

class SqlObjects : public SqlFixture {};

TEST_F(SqlObjects, ANewQueryHasTheDefaults) {
  TKOLVEXStatementManager statement(db);
  const TKOLVEXQueryManager& q = *statement.DataQuery();
  EXPECT_EQ(q.MaxNumOfRows(), -1);
  EXPECT_EQ(q.IndexPageSize(), 4096);
  EXPECT_EQ(q.BlobBlockSize(), 512);
  EXPECT_EQ(q.UserMajorVersion(), 1);
  EXPECT_EQ(q.UserMinorVersion(), 0);
  EXPECT_EQ(q.LastAutoInc(), -1);
  EXPECT_EQ(q.TopRows(), -1);
  EXPECT_EQ(q.DateFormat(), "yyyy-mm-dd");
  EXPECT_EQ(q.TimeFormat(), "hh:mm:ss.zzz ampm");
  EXPECT_EQ(q.DecSeparator(), '.');
  EXPECT_EQ(q.Delimiter(), ',');
  EXPECT_TRUE(q.SpaceChars().Empty());
  EXPECT_TRUE(q.IncludeChars().Empty());
  EXPECT_FALSE(q.OrderByCaseInsensitive());
  EXPECT_EQ(q.SubSelectType(), stNone);
  EXPECT_EQ(q.MergeType(), mtNone);
  EXPECT_EQ(q.MasterSourceTable(), nullptr);
  // A handle whose caller never sets a row limit has none.
  EXPECT_EQ(statement.MaxNumOfRows(), -1);
  statement.SetMaxNumOfRows(10);
  EXPECT_EQ(statement.DataQuery()->MaxNumOfRows(), 10);
}

TEST_F(SqlObjects, AResultFieldNamedStarKeepsAnEmptyResultName) {
  TKOLVEXResultField star(nullptr);
  star.SetFieldName("*");
  EXPECT_EQ(star.FFieldName, "*");
  EXPECT_EQ(star.FResultName, "");
  TKOLVEXResultField named(nullptr);
  named.SetFieldName("amount");
  EXPECT_EQ(named.FResultName, "amount");
  // A later name does not replace a result name already given.
  named.SetFieldName("other");
  EXPECT_EQ(named.FFieldName, "other");
  EXPECT_EQ(named.FResultName, "amount");
}

TEST_F(SqlObjects, TheAliasListComparesNamesIgnoringCase) {
  TKOLVEXSourceAliasStringList list;
  for (const char* name : {"Orders", "CUST", "items", "cust", "科目"}) list.Add(name);
  list.Sort();
  int32_t index = -1;
  EXPECT_TRUE(list.Find("Cust", index));
  EXPECT_TRUE(list[index] == "CUST" || list[index] == "cust");
  EXPECT_EQ(index, 0);  // the first of the two equal names
  EXPECT_TRUE(list.Find("科目", index));
  EXPECT_FALSE(list.Find("Dept", index));
  EXPECT_EQ(index, 2);  // where it would be inserted: after both "cust", before "items"
  EXPECT_EQ(list[index], "items");
}

TEST_F(SqlObjects, EachKindNeedsItsRight) {
  const TDatabaseRight expected[] = {drRead,     drInsert,   drUpdate,   drDelete,   drCreate,
                                     drAlter,    drDelete,   drMaintain, drRead,     drInsert,
                                     drMaintain, drMaintain, drMaintain, drDrop,     drRename,
                                     drCreate,   drDrop};
  for (uint8_t kind = qtSelect; kind <= qtDropIndex; ++kind) {
    TDatabaseRight right = drRestore;
    EXPECT_TRUE(QueryTypeRight(kind, right));
    EXPECT_EQ(right, expected[kind - 1]) << int(kind);
  }
  TDatabaseRight right = drRead;
  for (int kind : {int(qtStartTransaction), int(qtRollback), int(qtCommit), 0, 23})
    EXPECT_FALSE(QueryTypeRight(uint8_t(kind), right)) << kind;
  EXPECT_TRUE(QueryTypeRight(qtBackup, right));
  EXPECT_EQ(right, drBackup);
  EXPECT_TRUE(QueryTypeRight(qtRestore, right));
  EXPECT_EQ(right, drRestore);
}

TEST_F(SqlObjects, TableNamesWithPathsNameTheirDatabase) {
  TKOLVEXStatementManager statement(db);
  struct Name {
    const char* written;
    std::string database, table;
  };
  const std::string ext = GetExprDataExtension();
  const Name names[] = {
      {"kamoku", db->GetDirectory(), "kamoku"},
      {"other\\kamoku", "other", "kamoku"},
      {"/data/year/kamoku", "/data/year", "kamoku"},
      {"c:kamoku", db->GetDirectory(), "c:kamoku"},  // ":" means nothing here
      {"Memory\\tmp", "Memory", "tmp"},
  };
  for (const Name& n : names) {
    TKOLVEXSourceTable table(statement.DataQuery());
    table.SetTableName(n.written);
    EXPECT_EQ(table.FDatabaseName, n.database) << n.written;
    EXPECT_EQ(table.FTableName, n.table) << n.written;
    EXPECT_EQ(table.FAliasName, n.table) << n.written;
  }
  TKOLVEXSourceTable file(statement.DataQuery());
  file.SetAliasName("k");
  file.SetTableName("dir/kamoku" + ext);
  EXPECT_EQ(file.FTableName, "kamoku");
  EXPECT_EQ(file.FAliasName, "k");
}

void Progress(void*, uint16_t) {}
void Log(void*, const std::string&) {}

TEST_F(SqlObjects, NewClientDataReachesOnlyInstalledCallbacks) {
  TKOLVEXStatementManager statement(db);
  int first = 0, second = 0, later = 0;
  statement.SetProgressCallback(&first, Progress);
  statement.SetLogCallback(&first, Log);
  statement.SetDataLostCallback(&second, nullptr);  // client data without a callback
  statement.CheckCallbacks(&later);
  EXPECT_EQ(statement.FProgressClientData, &later);
  EXPECT_EQ(statement.FLogClientData, &later);
  EXPECT_EQ(statement.FDataLostClientData, &second);
  EXPECT_EQ(statement.FSteppedProgressClientData, nullptr);
}

TEST_F(SqlObjects, AnOpenQueryIsNotParsedAgain) {
  TKOLVEXStatementManager statement(db);
  TKOLVEXQueryTesting::MarkOpen(*statement.DataQuery());
  statement.PrepareStatement("SELECT a FROM t", 1, 1);
  EXPECT_TRUE(statement.DataQuery()->ResultFields().empty());
  EXPECT_EQ(statement.DataQuery()->QueryType(), 0);
}

TEST_F(SqlObjects, StatementsAreFreedByTheirOwnerOrWithTheirDatabase) {
  // Reset frees the prepared state; the handle then refuses to prepare.
  auto statement = Prepare("SELECT a FROM t WHERE b IN (SELECT c FROM u) AND d = ?");
  statement->Reset();
  EXPECT_EQ(statement->DataQuery(), nullptr);
  EXPECT_TRUE(statement->ConstantParameters().empty());
  try {
    statement->PrepareStatement("SELECT a FROM t", 1, 1);
    ADD_FAILURE();
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLEXEC);
  }
  // A freed handle leaves its database; resetting the database touches it no more.
  statement.reset();
  db->Reset(false);
  // A handle still registered when its database closes is freed by the database (the
  // sanitizer build reports it otherwise).
  (new TKOLVEXStatementManager(db))->ParseStatement("SELECT a FROM t UNION SELECT b FROM u", 1, 1);
  session->CloseDatabase(db, false);
  db = nullptr;
}

}  // namespace
}  // namespace kolvex
