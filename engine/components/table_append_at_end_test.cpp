// A table component that appends at the end of a table another process holds open, as a
// user enters vouchers one after another: after each post (and after a cancelled append)
// it stands on the last record the table holds when it reads back, whatever the other
// process did between the write and that read: nothing, a record added after the new one
// or before it, the new record changed or deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/sessions/table_manager.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace table_append_at_end_test {

using testing_tables::ErrorOf;

// Holds the table open in a session of its own and, each time it is asked, runs the next
// statement ("" runs none).
int HoldAndRunWhenAsked(testing_support::ChildProcess& Child, const std::string& Folder, const std::string& Table,
                        bool Strict, const std::vector<std::string>& Statements) {
  TKOLVEXSession session;
  session.SetSessionName("Other");
  session.SetLockWaitTime(5);
  session.SetLockRetryCount(2);
  session.SetStrictChangeDetection(Strict);
  TKOLVEXDatabase database(&session);
  database.SetDatabaseName("Shared");
  database.SetDirectory(Folder);
  database.Open();
  TKOLVEXTable held;
  held.SetSessionName("Other");
  held.SetDatabaseName("Shared");
  held.SetTableName(Table);
  held.Open();
  Child.ToParent();
  int failed = 0;
  for (const std::string& statement : Statements) {
    if (!Child.FromParent()) return 2;
    if (!statement.empty() && failed == 0) {
      const std::string error = ErrorOf([&] {
        TKOLVEXQuery q;
        q.SetSessionName("Other");
        q.SetDatabaseName("Shared");
        q.SetSQLText(statement);
        q.ExecSQL();
      });
      if (!error.empty()) {
        std::fprintf(stderr, "other process: %s: %s\n", statement.c_str(), error.c_str());
        failed = 3;
      }
    }
    Child.ToParent();
  }
  if (!Child.FromParent()) return 2;
  held.Close();
  return failed;
}

class TableAppendAtEndTest : public testing_tables::BooksFixture {
 protected:
  // The rows (k, a) a fresh query returns, in key order.
  std::vector<std::pair<int, int>> Rows(const std::string& Table) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT k, a FROM " + Table + " ORDER BY k");
    q.Open();
    std::vector<std::pair<int, int>> rows;
    for (; !q.Eof(); q.Next()) rows.emplace_back(q.FieldByNumber(1)->AsInteger(), q.FieldByNumber(2)->AsInteger());
    q.Close();
    return rows;
  }
  static std::pair<int, int> Shown(TKOLVEXTable& T) {
    return {T.FieldByName("k")->AsInteger(), T.FieldByName("a")->AsInteger()};
  }
};

// Rows 10..50 (a = k); the component appends 60 (a = 60) after appending 55 with nothing
// in between, so that it stands past its own last append as the next append starts. The
// other process acts between the write of 60 and the component's read back (at the post),
// or between the start of the append of 60 and its cancel. Afterwards the component shows
// the last row a fresh query returns, its number is the row count, a step forward ends
// there, and a step back shows the row before it.
TEST_F(TableAppendAtEndTest, ThePostOrCancelOfAnAppendAtTheEndShowsTheLastRecordTheTableHolds) {
  const struct {
    const char* What;
    const char* Statement;  // what the other process runs, on table %s
  } changes[] = {
      {"nothing", ""},
      {"a record added after the new one", "INSERT INTO %s (k, a, s) VALUES (100, 100, 'other')"},
      {"a record added before the new one", "INSERT INTO %s (k, a, s) VALUES (57, 57, 'other')"},
      {"the new record changed", "UPDATE %s SET a = -1 WHERE k = 60"},
      {"the new record deleted", "DELETE FROM %s WHERE k = 60"},
  };
  const std::string folder = dir.str();
  int round = 0;
  for (const bool strict : {false, true})
    for (const bool cancel : {false, true})
      for (const auto& change : changes) {
        SCOPED_TRACE(::testing::Message() << (strict ? "strict, " : "loose, ") << (cancel ? "cancel, " : "post, ")
                                          << change.What);
        const std::string table = "ae" + std::to_string(++round);
        session->SetStrictChangeDetection(strict);
        ExecSql("CREATE TABLE " + table + " (k INTEGER, a INTEGER, s VARCHAR(10), PRIMARY KEY (k))");
        for (int k = 10; k <= 50; k += 10)
          ExecSql("INSERT INTO " + table + " (k, a, s) VALUES (" + std::to_string(k) + ", " + std::to_string(k) +
                  ", 'first')");
        std::string statement(change.Statement);
        if (!statement.empty()) {
          char text[128];
          std::snprintf(text, sizeof text, change.Statement, table.c_str());
          statement = text;
        }
        // With a cancel there is no record 60: the change is made to 55, appended last.
        if (const size_t at = statement.find("k = 60"); cancel && at != std::string::npos) statement.replace(at, 6, "k = 55");
        testing_support::ChildProcess other(
            [&]() -> int { return HoldAndRunWhenAsked(other, folder, table, strict, {statement}); });
        ASSERT_TRUE(other.FromChild());

        TKOLVEXTable& t = NewTable(table);
        t.Open();
        db::TDataSource source;
        source.SetDataSet(&t);
        bool armed = false;
        bool asked = false;
        // Blocks either file's cache handed out (hits and misses).
        auto fetches = [&] {
          TKOLVEXTableManager* m = t.Handle()->TableManager();
          return int64_t(m->DataFile().CacheHits()) + m->DataFile().CacheMisses() + m->IndexFile().CacheHits() +
                 m->IndexFile().CacheMisses();
        };
        int64_t fetchesBefore = 0;
        // The post's state change to browsing comes between its write and its read back.
        source.OnStateChange = [&](db::TDataSource&) {
          if (!armed || t.State() != db::dsBrowse) return;
          armed = false;
          other.ToChild();
          asked = other.FromChild();
          fetchesBefore = fetches();
        };
        auto append = [&](int k) {
          t.Append();
          t.FieldByName("k")->SetAsInteger(k);
          t.FieldByName("a")->SetAsInteger(k);
          t.FieldByName("s")->SetAsString("mine");
        };
        append(55);
        t.Post();
        ASSERT_EQ(Shown(t), std::make_pair(55, 55));
        append(60);
        if (cancel) {
          other.ToChild();
          ASSERT_TRUE(other.FromChild());
          fetchesBefore = fetches();
          t.Cancel();
        } else {
          armed = true;
          t.Post();
          ASSERT_TRUE(asked);
        }
        // With nothing changed, the read back finds the record it wrote (or, cancelled,
        // appended before) where it stands: it fetches no block, not even from the cache.
        if (statement.empty()) EXPECT_EQ(fetches() - fetchesBefore, 0);
        const std::vector<std::pair<int, int>> rows = Rows(table);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_FALSE(t.Eof());
        EXPECT_EQ(Shown(t), rows.back());
        EXPECT_EQ(t.RecNo(), int(rows.size()));
        t.Next();
        EXPECT_TRUE(t.Eof());
        EXPECT_EQ(Shown(t), rows.back());
        t.Prior();
        EXPECT_EQ(Shown(t), rows[rows.size() - 2]);
        source.SetDataSet(nullptr);
        t.Close();
        other.ToChild();
        EXPECT_EQ(other.Join(), 0);
      }
}

}  // namespace table_append_at_end_test
}  // namespace kolvex::comp
