// Kept table cursors against a model of their table, through a seeded mix of this process's
// transactions (committed or rolled back, written through a kept cursor or a statement)
// and another process's deletes and appends: after every step each kept cursor's
// RecordCount and a scan of it give the model's rows, as a fresh cursor does.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace kept_cursors_model_test {

constexpr int kSteps = 60;
// The suite's seed; KOLVEX_KEPT_CURSORS_SEED runs another one by hand.
unsigned Seed() {
  const char* other = std::getenv("KOLVEX_KEPT_CURSORS_SEED");
  return other != nullptr ? unsigned(std::strtoul(other, nullptr, 10)) : 20261216u;
}

// What the other process does at its n-th turn: deletes the rows with k % 5 == n % 5 below
// a bound, and appends three rows of its own.
std::string OtherDelete(int N) {
  return "DELETE FROM m WHERE MOD(k, 5) = " + std::to_string(N % 5) + " AND k < " + std::to_string(400 + N * 37);
}
int OtherKey(int N, int J) { return 100000 + N * 10 + J; }

// The kinds of step the seed draws: the other process's turn between walks, and part way
// through a walk of the written cursor (one more number: the rows walked before it); this
// process's transactions, committed (kOwnCommitted) or rolled back (the rest), two more
// numbers each.
constexpr int kKinds = 6;
constexpr int kOtherTurn = 0, kOtherTurnInAWalk = 5, kOwnCommitted = 1;
bool IsOtherTurn(int What) { return What == kOtherTurn || What == kOtherTurnInAWalk; }

std::vector<int> Steps() {
  std::mt19937 random(Seed());
  std::vector<int> steps;
  for (int step = 0; step < kSteps; ++step) {
    steps.push_back(int(random() % kKinds));
    if (steps.back() == kOtherTurnInAWalk) {
      random();
    } else if (steps.back() != kOtherTurn) {
      random();
      random();
    }
  }
  return steps;
}
int OtherTurns() {
  int turns = 0;
  for (int what : Steps()) turns += IsOtherTurn(what) ? 1 : 0;
  return turns;
}

void ExecOn(const std::string& Session, const std::string& Database, const std::string& Text) {
  TKOLVEXQuery q;
  q.SetSessionName(Session);
  q.SetDatabaseName(Database);
  q.SetSQLText(Text);
  q.ExecSQL();
}

// The table m of the tests: k 0 to 1,199, enough rows that a walk reads past what the
// cache holds.
void MakeTableOfRows() {
  ExecOn("Tests", "Books", "CREATE TABLE m (k INTEGER, s VARCHAR(20), PRIMARY KEY (k))");
  ExecOn("Tests", "Books", "INSERT INTO m (k, s) VALUES (0, 'row')");
  for (int n = 1; n < 1200; n *= 2)
    ExecOn("Tests", "Books",
           "INSERT INTO m (k, s) SELECT k + " + std::to_string(n) + ", s FROM m WHERE k + " + std::to_string(n) +
               " < 1200");
}

// Another process runs Statements on the folder's tables in one transaction and commits;
// its exit code.
int OtherProcessCommits(const std::string& Folder, const std::vector<std::string>& Statements) {
  return testing_support::RunInChild([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Other");
    auto database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(Folder);
    database->Open();
    database->StartTransaction(nullptr);
    for (const std::string& statement : Statements) ExecOn("Other", "Shared", statement);
    database->Commit(true);
    database.reset();
    return 0;
  });
}

class KeptCursorsModelTest : public testing_tables::BooksFixture {};

// The smallest case the mix below found: rows appended through a kept cursor and rolled
// back were still counted by it.
TEST_F(KeptCursorsModelTest, AKeptCursorCountsNoRowsOfARolledBackTransaction) {
  ExecOn("Tests", "Books", "CREATE TABLE m (k INTEGER, s VARCHAR(20), PRIMARY KEY (k))");
  for (int k = 1; k <= 3; ++k) ExecOn("Tests", "Books", "INSERT INTO m (k, s) VALUES (" + std::to_string(k) + ", 'row')");
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  books->StartTransaction(nullptr);
  for (int k = 10; k < 14; ++k) {
    kept.Append();
    kept.FieldByName("k")->SetAsInteger(k);
    kept.Post();
  }
  kept.First();
  kept.Delete();
  EXPECT_EQ(kept.RecordCount(), 6);
  books->Rollback();
  EXPECT_EQ(kept.RecordCount(), 3);
  int scanned = 0;
  for (kept.First(); !kept.Eof(); kept.Next()) ++scanned;
  EXPECT_EQ(scanned, 3);
}

// Another process deletes the table's first row and commits while a kept cursor stands at
// its end: going to the first row again reads every row that is left, from the first.
TEST_F(KeptCursorsModelTest, AKeptCursorAtItsEndReadsFromTheFirstRowAfterAnotherProcessDeletedIt) {
  MakeTableOfRows();
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  for (kept.First(); !kept.Eof(); kept.Next()) {
  }
  const std::string folder = dir.str();
  EXPECT_EQ(OtherProcessCommits(folder, {"DELETE FROM m WHERE k = 0"}), 0);
  std::vector<int> scanned;
  for (kept.First(); !kept.Eof(); kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
  ASSERT_EQ(scanned.size(), 1199u);
  EXPECT_EQ(scanned.front(), 1);
  EXPECT_EQ(scanned.back(), 1199);
}

// A kept cursor that has written (its table's pages held in this process's cache) is asked
// for its count and walked after another process deleted the table's first rows and
// appended, and committed: it counts and reads the table as committed, as a fresh cursor.
TEST_F(KeptCursorsModelTest, AKeptCursorThatWroteCountsAndReadsWhatAnotherProcessCommitted) {
  MakeTableOfRows();
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  kept.Append();
  kept.FieldByName("k")->SetAsInteger(5000);
  kept.Post();
  for (kept.First(); !kept.Eof(); kept.Next()) {
  }
  const std::string folder = dir.str();
  EXPECT_EQ(OtherProcessCommits(folder, {"DELETE FROM m WHERE k < 10", "INSERT INTO m (k, s) VALUES (3000, 'other')",
                                          "INSERT INTO m (k, s) VALUES (3001, 'other')",
                                          "INSERT INTO m (k, s) VALUES (3002, 'other')"}),
            0);
  // 1,200 rows and this process's one, less k 0-9, and the other's three: 10..1199,
  // 3000..3002, 5000.
  std::vector<int> expected;
  for (int k = 10; k < 1200; ++k) expected.push_back(k);
  for (int k : {3000, 3001, 3002, 5000}) expected.push_back(k);
  EXPECT_EQ(kept.RecordCount(), int(expected.size()));
  std::vector<int> scanned;
  for (kept.First(); !kept.Eof(); kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
  EXPECT_EQ(scanned, expected);
}

// Another process deletes rows ahead of a kept cursor part way through its walk, and
// commits: the rest of the walk reads none of them, though the run of rows it read last
// still holds them.
TEST_F(KeptCursorsModelTest, AWalkGoesOnWithoutTheRowsAnotherProcessDeletedAheadOfIt) {
  MakeTableOfRows();
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  std::vector<int> scanned;
  kept.First();
  for (int n = 0; n < 10; ++n, kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
  EXPECT_EQ(OtherProcessCommits(dir.str(), {"DELETE FROM m WHERE k >= 20 AND k < 30"}), 0);
  for (; !kept.Eof(); kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
  std::vector<int> expected;
  for (int k = 0; k < 1200; ++k)
    if (k < 20 || k >= 30) expected.push_back(k);
  EXPECT_EQ(scanned, expected);
}

// The mix itself: a seeded run of this process's committed and rolled-back transactions
// through a kept cursor and a statement, and of the other process's deletes and appends,
// each step checked against the model.
TEST_F(KeptCursorsModelTest, KeptCursorsCountAndScanTheModelsRowsThroughRollbacksAndAnotherProcess) {
  std::set<int> model;
  for (int k = 0; k < 1200; ++k) model.insert(k);
  MakeTableOfRows();
  books->Close();

  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Other");
    auto database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(folder);
    database->Open();
    for (int n = 0; n < OtherTurns(); ++n) {
      if (!child.FromParent(std::chrono::minutes(5))) return 2;
      database->StartTransaction(nullptr);
      ExecOn("Other", "Shared", OtherDelete(n));
      for (int j = 0; j < 3; ++j)
        ExecOn("Other", "Shared",
               "INSERT INTO m (k, s) VALUES (" + std::to_string(OtherKey(n, j)) + ", 'other')");
      database->Commit(true);
      child.ToParent();
    }
    database.reset();
    return 0;
  });

  books->Open();
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  TKOLVEXTable& reader = NewTable("m");  // kept too, only read
  reader.Open();
  reader.Last();
  std::mt19937 random(Seed());
  int otherTurn = 0, ownKey = 500000;
  auto check = [&](const std::string& After) {
    SCOPED_TRACE(After);
    for (TKOLVEXTable* t : {&kept, &reader}) {
      SCOPED_TRACE(t == &kept ? "the written cursor" : "the reading cursor");
      EXPECT_EQ(t->RecordCount(), int(model.size()));
      std::set<int> scanned;
      for (t->First(); !t->Eof(); t->Next()) scanned.insert(t->FieldByName("k")->AsInteger());
      EXPECT_EQ(scanned, model);
    }
    TKOLVEXTable fresh;
    fresh.SetSessionName("Tests");
    fresh.SetDatabaseName("Books");
    fresh.SetTableName("m");
    fresh.Open();
    EXPECT_EQ(fresh.RecordCount(), int(model.size()));
  };
  // The other process deletes and appends, and commits.
  auto otherCommits = [&](const std::string& Name) {
    child.ToChild();
    ASSERT_TRUE(child.FromChild(std::chrono::minutes(2))) << Name;
    for (auto it = model.begin(); it != model.end();)
      it = (*it % 5 == otherTurn % 5 && *it < 400 + otherTurn * 37) ? model.erase(it) : std::next(it);
    for (int j = 0; j < 3; ++j) model.insert(OtherKey(otherTurn, j));
    ++otherTurn;
  };
  for (int step = 0; step < kSteps && !HasFailure(); ++step) {
    const int what = int(random() % kKinds);
    const std::string name = "step " + std::to_string(step) + " (" + std::to_string(what) + ")";
    if (what == kOtherTurn) {
      otherCommits(name);
    } else if (what == kOtherTurnInAWalk) {
      // The written cursor reads the rows up to the one it stands on as they were, and
      // the rest as the other's commit left them.
      const int before = int(random() % 600);
      const std::set<int> was = model;
      std::set<int> scanned;
      kept.First();
      for (int n = 0; n < before && !kept.Eof(); ++n, kept.Next()) scanned.insert(kept.FieldByName("k")->AsInteger());
      const int reached = kept.Eof() ? INT_MAX : kept.FieldByName("k")->AsInteger();
      otherCommits(name);
      for (; !kept.Eof(); kept.Next()) scanned.insert(kept.FieldByName("k")->AsInteger());
      std::set<int> expected;
      for (int k : was)
        if (k <= reached) expected.insert(k);
      for (int k : model)
        if (k > reached) expected.insert(k);
      EXPECT_EQ(scanned, expected) << name << ", the other's commit after the row " << reached;
    } else {
      // This process: appends through the kept cursor and deletes through it and through a
      // statement, then commits or rolls back.
      const bool commit = what == kOwnCommitted;
      books->StartTransaction(nullptr);
      std::set<int> next = model;
      for (int j = 0; j < 4; ++j) {
        kept.Append();
        kept.FieldByName("k")->SetAsInteger(++ownKey);
        kept.FieldByName("s")->SetAsString("own");
        kept.Post();
        next.insert(ownKey);
      }
      kept.First();
      for (int j = int(random() % 3); j > 0 && !kept.Eof(); --j) kept.Next();
      if (!kept.Eof()) {
        next.erase(kept.FieldByName("k")->AsInteger());
        kept.Delete();
      }
      const int below = int(random() % 300);
      ExecOn("Tests", "Books", "DELETE FROM m WHERE k < " + std::to_string(below) + " AND MOD(k, 3) = 1");
      for (auto it = next.begin(); it != next.end();) it = (*it < below && *it % 3 == 1) ? next.erase(it) : std::next(it);
      if (commit) {
        books->Commit(true);
        model = next;
      } else {
        books->Rollback();
      }
    }
    check(name);
  }
  kept.Close();
  reader.Close();
  tables.clear();
  if (!HasFailure()) {
    EXPECT_EQ(child.Join(std::chrono::minutes(2)), 0);
  }
}

}  // namespace kept_cursors_model_test
}  // namespace kolvex::comp
