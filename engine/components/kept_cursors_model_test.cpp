// Kept table cursors against a model of their table, through a seeded mix of this process's
// transactions (committed or rolled back, several rolled back in a row, written through a
// kept cursor, another cursor or a statement, read inside) and another process's deletes
// and appends (in a transaction or a statement at a time): each kept cursor's RecordCount
// and a scan of it give the model's rows in order, each once, as a new cursor does.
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

// The kinds of step the seed draws. The other process's turn: between walks in one
// transaction (kOtherTurn), or one statement at a time without one (kOtherOneByOne), or
// part way through a walk of the written cursor (kOtherTurnInAWalk). This process's
// transactions: committed (kOwnCommitted) or rolled back (kOwnRolledBack), written through
// the kept cursor and a statement; and a run of rolled-back ones in a row
// (kRolledBackRun), the first written by another cursor while the kept ones scan inside
// it, the others on other cursors alone.
enum TStepKind { kOtherTurn, kOtherOneByOne, kOtherTurnInAWalk, kOwnCommitted, kOwnRolledBack, kRolledBackRun, kKinds };
bool IsOtherTurn(int What) { return What == kOtherTurn || What == kOtherOneByOne || What == kOtherTurnInAWalk; }

// A step: its kind, two numbers it draws, whether new cursors of the table are opened (and
// take the table's changes in) before the kept ones read, and whether the kept ones read
// after it at all (or the next step comes upon them as this one left them).
struct TStep {
  int Kind = 0;
  int First = 0, Second = 0;
  bool NewCursorsFirst = false;
  bool KeptRead = true;
};

std::vector<TStep> Plan() {
  std::mt19937 random(Seed());
  std::vector<TStep> steps;
  for (int step = 0; step < kSteps; ++step) {
    TStep s;
    s.Kind = int(random() % kKinds);
    s.First = int(random() % 600);
    s.Second = int(random() % 300);
    s.NewCursorsFirst = random() % 2 == 0;
    s.KeptRead = random() % 3 != 0;
    steps.push_back(s);
  }
  return steps;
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

// The smallest case the mix found of a rollback that brought the table's stamps back: the
// kept cursor wrote and read in a transaction, which was rolled back; another process's
// commit raised the stamps to the very numbers the cursor had read under, and a new cursor
// took that commit in first. The kept cursor still counted the rows it had read.
TEST_F(KeptCursorsModelTest, AKeptCursorCountsAnotherProcessesCommitThatRaisedTheStampsToThoseItReadInARollback) {
  MakeTableOfRows();
  TKOLVEXTable& kept = NewTable("m");
  kept.Open();
  books->StartTransaction(nullptr);
  for (int k = 5000; k < 5004; ++k) {
    kept.Append();
    kept.FieldByName("k")->SetAsInteger(k);
    kept.Post();
  }
  kept.First();
  kept.Delete();
  EXPECT_EQ(kept.RecordCount(), 1203);
  books->Rollback();
  EXPECT_EQ(OtherProcessCommits(dir.str(), {"DELETE FROM m WHERE k < 10", "INSERT INTO m (k, s) VALUES (3000, 'other')",
                                            "INSERT INTO m (k, s) VALUES (3001, 'other')",
                                            "INSERT INTO m (k, s) VALUES (3002, 'other')"}),
            0);
  NewTable("m").Open();
  std::vector<int> expected;
  for (int k = 10; k < 1200; ++k) expected.push_back(k);
  for (int k : {3000, 3001, 3002}) expected.push_back(k);
  EXPECT_EQ(kept.RecordCount(), int(expected.size()));
  std::vector<int> scanned;
  for (kept.First(); !kept.Eof(); kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
  EXPECT_EQ(scanned, expected);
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
// through kept cursors and statements, and of the other process's deletes and appends,
// each step checked against the model: every kept cursor counts the model's rows and
// reads them in order, each once.
TEST_F(KeptCursorsModelTest, KeptCursorsCountAndScanTheModelsRowsThroughRollbacksAndAnotherProcess) {
  std::set<int> model;
  for (int k = 0; k < 1200; ++k) model.insert(k);
  MakeTableOfRows();
  books->Close();

  const std::vector<TStep> plan = Plan();
  std::vector<bool> otherOneByOne;  // per turn of the other process
  for (const TStep& s : plan)
    if (IsOtherTurn(s.Kind)) otherOneByOne.push_back(s.Kind == kOtherOneByOne);
  const std::string folder = dir.str();
  testing_support::ChildProcess child([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Other");
    auto database = std::make_unique<TKOLVEXDatabase>(&session);
    database->SetDatabaseName("Shared");
    database->SetDirectory(folder);
    database->Open();
    for (int n = 0; n < int(otherOneByOne.size()); ++n) {
      if (!child.FromParent(std::chrono::minutes(5))) return 2;
      if (!otherOneByOne[size_t(n)]) database->StartTransaction(nullptr);
      ExecOn("Other", "Shared", OtherDelete(n));
      for (int j = 0; j < 3; ++j)
        ExecOn("Other", "Shared",
               "INSERT INTO m (k, s) VALUES (" + std::to_string(OtherKey(n, j)) + ", 'other')");
      if (!otherOneByOne[size_t(n)]) database->Commit(true);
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
  TKOLVEXTable& helper = NewTable("m");  // kept too, writes in the rolled-back runs
  helper.Open();
  int otherTurn = 0, ownKey = 500000;
  auto newCursor = [&] {
    auto t = std::make_unique<TKOLVEXTable>();
    t->SetSessionName("Tests");
    t->SetDatabaseName("Books");
    t->SetTableName("m");
    t->Open();
    return t;
  };
  // Each of Cursors counts and reads the rows of Rows, in order.
  auto check = [&](const std::string& After, const std::set<int>& Rows, std::vector<TKOLVEXTable*> Cursors) {
    SCOPED_TRACE(After);
    const std::vector<int> expected(Rows.begin(), Rows.end());
    for (TKOLVEXTable* t : Cursors) {
      SCOPED_TRACE(t == &kept ? "the written cursor" : t == &reader ? "the reading cursor" : "another cursor");
      EXPECT_EQ(t->RecordCount(), int(expected.size()));
      std::vector<int> scanned;
      for (t->First(); !t->Eof(); t->Next()) scanned.push_back(t->FieldByName("k")->AsInteger());
      EXPECT_EQ(scanned, expected);
    }
  };
  // The other process deletes and appends, and commits (or writes one statement at a time).
  auto otherCommits = [&](const std::string& Name) {
    child.ToChild();
    ASSERT_TRUE(child.FromChild(std::chrono::minutes(2))) << Name;
    for (auto it = model.begin(); it != model.end();)
      it = (*it % 5 == otherTurn % 5 && *it < 400 + otherTurn * 37) ? model.erase(it) : std::next(it);
    for (int j = 0; j < 3; ++j) model.insert(OtherKey(otherTurn, j));
    ++otherTurn;
  };
  // Appends four rows through Writer and deletes one a few rows from the first, and
  // through a statement the rows below Below with k % 3 == 1, in Rows too.
  auto ownWrites = [&](TKOLVEXTable& Writer, int Skip, int Below, std::set<int>& Rows) {
    for (int j = 0; j < 4; ++j) {
      Writer.Append();
      Writer.FieldByName("k")->SetAsInteger(++ownKey);
      Writer.FieldByName("s")->SetAsString("own");
      Writer.Post();
      Rows.insert(ownKey);
    }
    Writer.First();
    for (int j = Skip % 3; j > 0 && !Writer.Eof(); --j) Writer.Next();
    if (!Writer.Eof()) {
      Rows.erase(Writer.FieldByName("k")->AsInteger());
      Writer.Delete();
    }
    ExecOn("Tests", "Books", "DELETE FROM m WHERE k < " + std::to_string(Below) + " AND MOD(k, 3) = 1");
    for (auto it = Rows.begin(); it != Rows.end();) it = (*it < Below && *it % 3 == 1) ? Rows.erase(it) : std::next(it);
  };
  for (int step = 0; step < kSteps && !HasFailure(); ++step) {
    const TStep& s = plan[size_t(step)];
    const std::string name = "step " + std::to_string(step) + " (" + std::to_string(s.Kind) + ")";
    if (s.Kind == kOtherTurn || s.Kind == kOtherOneByOne) {
      otherCommits(name);
    } else if (s.Kind == kOtherTurnInAWalk) {
      // The written cursor reads the rows up to the one it stands on as they were, and
      // the rest as the other's commit left them.
      const std::set<int> was = model;
      std::vector<int> scanned;
      kept.First();
      for (int n = 0; n < s.First && !kept.Eof(); ++n, kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
      const int reached = kept.Eof() ? INT_MAX : kept.FieldByName("k")->AsInteger();
      otherCommits(name);
      for (; !kept.Eof(); kept.Next()) scanned.push_back(kept.FieldByName("k")->AsInteger());
      std::vector<int> expected;
      for (int k : was)
        if (k <= reached) expected.push_back(k);
      for (int k : model)
        if (k > reached) expected.push_back(k);
      EXPECT_EQ(scanned, expected) << name << ", the other's commit after the row " << reached;
    } else if (s.Kind == kRolledBackRun) {
      // Another cursor writes and the kept ones read the transaction's rows inside it; then
      // one or two more are rolled back that the kept cursors never see.
      books->StartTransaction(nullptr);
      std::set<int> inside = model;
      ownWrites(helper, s.First, s.Second, inside);
      check(name + ", inside the transaction", inside, {&kept, &reader});
      books->Rollback();
      for (int more = 1 + s.First % 2; more > 0; --more) {
        books->StartTransaction(nullptr);
        std::set<int> ignored = model;
        ownWrites(helper, s.Second, s.First / 2, ignored);
        books->Rollback();
      }
    } else {
      books->StartTransaction(nullptr);
      std::set<int> next = model;
      ownWrites(kept, s.First, s.Second, next);
      if (s.Kind == kOwnCommitted) {
        books->Commit(true);
        model = next;
      } else {
        books->Rollback();
      }
    }
    // New cursors of the table, opened first, take its changes in before the kept ones
    // read; then they are read too.
    std::vector<std::unique_ptr<TKOLVEXTable>> fresh;
    if (s.NewCursorsFirst)
      for (int n = 0; n < 2; ++n) fresh.push_back(newCursor());
    if (s.KeptRead) check(name, model, {&kept, &reader, &helper});
    if (!s.NewCursorsFirst) fresh.push_back(newCursor());
    for (auto& t : fresh) check(name + ", a new cursor", model, {t.get()});
  }
  kept.Close();
  reader.Close();
  helper.Close();
  tables.clear();
  if (!HasFailure()) {
    EXPECT_EQ(child.Join(std::chrono::minutes(2)), 0);
  }
}

}  // namespace kept_cursors_model_test
}  // namespace kolvex::comp
