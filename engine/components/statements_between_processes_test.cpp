// Statements kept prepared or open in one process while the table they work on is written:
// by another statement of the same session, and by another process. A statement that
// writes acts on the table as committed when it runs, and leaves no lock behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/components/query.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"
#include "testing/eventually.h"

namespace kolvex::comp {
namespace statements_between_processes_test {

using testing_tables::ErrorOf;

class StatementsBetweenProcessesTest : public testing_tables::BooksFixture {
 protected:
  void TearDown() override {
    queries.clear();
    BooksFixture::TearDown();
  }
  TKOLVEXQuery& NewQuery(const std::string& Text) {
    queries.push_back(std::make_unique<TKOLVEXQuery>());
    TKOLVEXQuery& q = *queries.back();
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText(Text);
    return q;
  }
  int Count(const std::string& Where) {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT COUNT(*) FROM " + Where);
    q.Open();
    return q.FieldByNumber(1)->AsInteger();
  }

  std::vector<std::unique_ptr<TKOLVEXQuery>> queries;
};

// The other process: a session of its own on the same folder, which runs Statements in
// turn, each when the parent says so, and tells the parent after each. Held: each runs in
// a transaction of its own, which is committed when the parent says so next (and told
// after). Exit code 0 when all ran; 10 + i when the i-th failed.
int RunStatementsWhenAsked(testing_support::ChildProcess& Child, const std::string& Folder,
                           const std::vector<std::string>& Statements, bool Held = false) {
  TKOLVEXSession session;
  session.SetSessionName("Other");
  session.SetLockWaitTime(5);
  session.SetLockRetryCount(2);
  auto database = std::make_unique<TKOLVEXDatabase>(&session);
  database->SetDatabaseName("Shared");
  database->SetDirectory(Folder);
  int failed = 0;
  for (size_t i = 0; i < Statements.size(); ++i) {
    if (!Child.FromParent(std::chrono::minutes(10))) return 2;
    if (failed == 0) {
      const std::string error = ErrorOf([&] {
        if (Held) {
          database->Open();
          database->StartTransaction(nullptr);
        }
        TKOLVEXQuery q;
        q.SetSessionName("Other");
        q.SetDatabaseName("Shared");
        q.SetSQLText(Statements[i]);
        q.ExecSQL();
      });
      if (!error.empty()) {
        std::fprintf(stderr, "other process: %s: %s\n", Statements[i].c_str(), error.c_str());
        failed = 10 + int(i);
      }
    }
    Child.ToParent();
    if (!Held) continue;
    if (!Child.FromParent(std::chrono::minutes(10))) return 2;
    if (failed == 0) {
      const std::string error = ErrorOf([&] { database->Commit(true); });
      if (!error.empty()) {
        std::fprintf(stderr, "other process: commit of %s: %s\n", Statements[i].c_str(), error.c_str());
        failed = 10 + int(i);
      }
    }
    Child.ToParent();
  }
  database.reset();
  return failed;
}

// Asks the child to run its next statement and waits until it did.
void Step(testing_support::ChildProcess& Child) {
  Child.ToChild();
  ASSERT_TRUE(Child.FromChild(std::chrono::seconds(60)));
}

// Statement runs while the child (RunStatementsWhenAsked, Held) holds the table in a
// transaction that made its next change: once the statement waits for the table's
// transaction lock, which it takes after it prepared its ranges and filters, the child
// commits and lets the table go. The change lands after the statement looked at the
// table, before it writes. Returns the statement's error ("" when none).
std::string RunWhileTheChildCommits(TKOLVEXQuery& Statement, testing_support::ChildProcess& Child) {
  Step(Child);  // changed, not committed
  std::atomic<pid_t> thread{0};
  std::atomic<bool> done{false};
  std::string error;
  std::thread runner([&] {
    thread = ::gettid();
    error = ErrorOf([&] { Statement.ExecSQL(); });
    done = true;
  });
  const bool waiting =
      testing_support::Eventually([&] { return done || (thread != 0 && testing_support::ThreadSleeps(thread)); }) && !done;
  Step(Child);  // committed
  runner.join();
  EXPECT_TRUE(waiting) << "the statement did not wait for the other process's transaction";
  return error;
}

TEST_F(StatementsBetweenProcessesTest, AnInsertSelectLeavesNoLockOnItsTargetForAPreparedInsertOrAnotherProcess) {
  ExecSql("CREATE TABLE t (q INTEGER, k INTEGER)");
  ExecSql("CREATE INDEX tk ON t (k)");
  ExecSql("INSERT INTO t (q, k) VALUES (1, 1)");
  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    return RunStatementsWhenAsked(child, folder,
                                  {"INSERT INTO t (q, k) VALUES (100, 100)", "UPDATE t SET q = 101 WHERE k = 100"});
  });

  TKOLVEXQuery& insert = NewQuery("INSERT INTO t (q, k) VALUES (:q, :k)");
  insert.Prepare();
  insert.ParamByName("q")->SetAsInteger(2);
  insert.ParamByName("k")->SetAsInteger(2);
  insert.ExecSQL();
  ExecSql("INSERT INTO t (q, k) SELECT q + 10, k + 10 FROM t");
  // The prepared statement's cursor on t stayed open all along: it writes again.
  insert.ParamByName("q")->SetAsInteger(3);
  insert.ParamByName("k")->SetAsInteger(3);
  EXPECT_EQ(ErrorOf([&] { insert.ExecSQL(); }), "");
  // And so does another process, while that cursor stays open.
  Step(child);
  Step(child);
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(Count("t WHERE q + 10 = k + 10"), 5);  // 1, 2, 3, 11, 12
  EXPECT_EQ(Count("t WHERE k = 100 AND q = 101"), 1);
}

// B prepares a DELETE and an UPDATE and runs them once; A then changes the table in a
// transaction (a row added, another moved into B's condition) and commits it while B's next
// run waits for the table, after that run built its ranges and filters anew from the table
// as it was. The run must act on the rows A committed, whether the session detects changes
// strictly or not, through an index range or a filter.
TEST_F(StatementsBetweenProcessesTest, PreparedDeleteAndUpdateSeeRowsAnotherProcessCommitsBeforeTheyWrite) {
  const struct {
    const char* What;
    bool Strict;
    const char* Column;  // keyed (a range) or not (a filter)
  } cases[] = {
      {"loose, keyed column", false, "k"},
      {"strict, keyed column", true, "k"},
      {"loose, plain column", false, "n"},
      {"strict, plain column", true, "n"},
  };
  const std::string folder = dir.str();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string table = "tp" + std::to_string(++round);
    session->SetStrictChangeDetection(c.Strict);
    ExecSql("CREATE TABLE " + table + " (k INTEGER, n INTEGER, s VARCHAR(10), PRIMARY KEY (k))");
    for (int k = 1; k <= 20; ++k)
      ExecSql("INSERT INTO " + table + " (k, n, s) VALUES (" + std::to_string(k) + ", " + std::to_string(k) +
              ", 'old')");
    testing_support::ChildProcess child([&]() -> int {
      return RunStatementsWhenAsked(
          child, folder,
          {"INSERT INTO " + table + " (k, n, s) VALUES (523, 523, 'new')",
           "UPDATE " + table + " SET k = 524, n = 524 WHERE k = 7",
           "INSERT INTO " + table + " (k, n, s) VALUES (525, 525, 'new')",
           "UPDATE " + table + " SET k = 526, n = 526 WHERE k = 8"},
          true);
    });
    const std::string column = c.Column;
    TKOLVEXQuery& del = NewQuery("DELETE FROM " + table + " WHERE " + column + " = :v");
    TKOLVEXQuery& upd = NewQuery("UPDATE " + table + " SET s = 'changed' WHERE " + column + " = :v");
    del.Prepare();
    upd.Prepare();
    // Run once before, so that their cursors and ranges are built and kept.
    del.ParamByName("v")->SetAsInteger(1);
    del.ExecSQL();
    EXPECT_EQ(del.RowsAffected(), 1);
    upd.ParamByName("v")->SetAsInteger(2);
    upd.ExecSQL();
    EXPECT_EQ(upd.RowsAffected(), 1);

    for (int v : {523, 524}) {
      del.ParamByName("v")->SetAsInteger(v);
      EXPECT_EQ(RunWhileTheChildCommits(del, child), "") << v;
      EXPECT_EQ(del.RowsAffected(), 1) << v;
      EXPECT_EQ(Count(table + " WHERE k = " + std::to_string(v)), 0) << v;
    }
    for (int v : {525, 526}) {
      upd.ParamByName("v")->SetAsInteger(v);
      EXPECT_EQ(RunWhileTheChildCommits(upd, child), "") << v;
      EXPECT_EQ(upd.RowsAffected(), 1) << v;
      EXPECT_EQ(Count(table + " WHERE k = " + std::to_string(v) + " AND s = 'changed'"), 1) << v;
    }
    EXPECT_EQ(child.Join(), 0);
    EXPECT_EQ(Count(table), 19);  // 20 less 1, plus 523 and 525, less 523 and 524 (was 7)
  }
}

}  // namespace statements_between_processes_test
}  // namespace kolvex::comp
