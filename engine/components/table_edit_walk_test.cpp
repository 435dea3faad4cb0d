// A table walked in order and edited row by row outside a transaction, as a user edits a
// grid of a shared year: each step after an edit reads its row from the run of records the
// walk read past the cache, which takes the edit in instead of being read again whole, and
// never shows a row older than the file holds (the edited row itself, rows another process
// changed before or after the edit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/data_file.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace table_edit_walk_test {

// Rows k = 0 .. kWalkRows - 1 with a = k, several runs of slots.
constexpr int kWalkRows = 16384;

class TableEditWalkTest : public testing_tables::BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    ExecSql("CREATE TABLE w (k INTEGER, a INTEGER, s VARCHAR(20), PRIMARY KEY (k))");
    for (int k = 0; k < 16; ++k) ExecSql("INSERT INTO w (k, a, s) VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ", 'row')");
    for (int n = 16; n < kWalkRows; n *= 2)
      ExecSql("INSERT INTO w (k, a, s) SELECT k + " + std::to_string(n) + ", a + " + std::to_string(n) + ", s FROM w");
  }
  // The table opened in key order, standing on its first row.
  TKOLVEXTable& OpenWalk() {
    TKOLVEXTable& t = NewTable("w");
    t.Open();
    t.First();
    return t;
  }
  int64_t SumOfA() {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT SUM(a) FROM w");
    q.Open();
    const int64_t sum = q.FieldByNumber(1)->AsLargeInt();
    q.Close();
    return sum;
  }
  // Another process sets a of row k.
  void SetElsewhere(int k, int a) {
    ASSERT_EQ(testing_support::RunInChild([&] {
                ExecSql("UPDATE w SET a = " + std::to_string(a) + " WHERE k = " + std::to_string(k));
                books->Close();
                return 0;
              }),
              0);
  }
};

// Every row edited in one walk while another process holds the table open: the rows read
// are the file's, and the walk reads the runs of slots a walk that edits nothing reads,
// not one per edit.
TEST_F(TableEditWalkTest, AWalkThatEditsEveryRowReadsEachRunOnce) {
  testing_support::ChildProcess holder([&]() -> int {
    TKOLVEXTable& held = OpenWalk();
    holder.ToParent();
    holder.FromParent();
    held.Close();
    return 0;
  });
  ASSERT_TRUE(holder.FromChild());
  TKOLVEXTable& t = OpenWalk();
  const TKOLVEXDataFile& data = t.Handle()->TableManager()->DataFile();
  int64_t before = data.ScanReads();
  while (!t.Eof()) t.Next();
  const int64_t plainReads = data.ScanReads() - before;
  ASSERT_GT(plainReads, 0);
  t.First();
  before = data.ScanReads();
  int walked = 0;
  for (; !t.Eof(); ++walked) {
    const int k = t.FieldByName("k")->AsInteger();
    ASSERT_EQ(k, walked);
    ASSERT_EQ(t.FieldByName("a")->AsInteger(), k);
    t.Edit();
    t.FieldByName("a")->SetAsInteger(3 * k + 7);
    t.Post();
    ASSERT_EQ(t.FieldByName("a")->AsInteger(), 3 * k + 7);
    t.Next();
  }
  EXPECT_EQ(walked, kWalkRows);
  EXPECT_LE(data.ScanReads() - before, plainReads + 1);
  // Walked back over the runs: every row shows its edit.
  for (int k = kWalkRows - 1; k >= 0; --k) {
    ASSERT_EQ(t.FieldByName("k")->AsInteger(), k);
    ASSERT_EQ(t.FieldByName("a")->AsInteger(), 3 * k + 7) << k;
    t.Prior();
  }
  t.Close();
  holder.ToChild();
  EXPECT_EQ(holder.Join(), 0);
  // 3 * (0 + ... + 16383) + 7 * 16384, worked out: 3 * 134209536 + 114688.
  EXPECT_EQ(SumOfA(), int64_t(402743296));
}

// Around an edit of row 100 (a = 1000), another process changes row 99 or 101 (a = -1)
// before the edit or after it, or not at all; then the walk goes on to 101 and back to
// 99. Each row shows what the file holds.
TEST_F(TableEditWalkTest, AnEditKeepsTheRunOnlyAsTheFileIs) {
  enum class When { Never, BeforeTheEdit, AfterTheEdit };
  const struct {
    const char* What;
    When At;
    int Row;
  } cases[] = {
      {"no other change", When::Never, 0},
      {"row 101 changed elsewhere before the edit", When::BeforeTheEdit, 101},
      {"row 99 changed elsewhere before the edit", When::BeforeTheEdit, 99},
      {"row 101 changed elsewhere after the edit", When::AfterTheEdit, 101},
      {"row 99 changed elsewhere after the edit", When::AfterTheEdit, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ExecSql("UPDATE w SET a = k WHERE k BETWEEN 99 AND 101");
    TKOLVEXTable& t = OpenWalk();
    while (t.FieldByName("k")->AsInteger() < 100) t.Next();
    if (c.At == When::BeforeTheEdit) SetElsewhere(c.Row, -1);
    t.Edit();
    t.FieldByName("a")->SetAsInteger(1000);
    t.Post();
    if (c.At == When::AfterTheEdit) SetElsewhere(c.Row, -1);
    const int expected99 = c.At != When::Never && c.Row == 99 ? -1 : 99;
    const int expected101 = c.At != When::Never && c.Row == 101 ? -1 : 101;
    t.Next();
    EXPECT_EQ(t.FieldByName("k")->AsInteger(), 101);
    EXPECT_EQ(t.FieldByName("a")->AsInteger(), expected101);
    t.Prior();
    EXPECT_EQ(t.FieldByName("k")->AsInteger(), 100);
    EXPECT_EQ(t.FieldByName("a")->AsInteger(), 1000);
    t.Prior();
    EXPECT_EQ(t.FieldByName("k")->AsInteger(), 99);
    EXPECT_EQ(t.FieldByName("a")->AsInteger(), expected99);
    t.Close();
  }
}

// The row being edited, changed or deleted by another process after the walk read its run:
// the edit finds the row as the file holds it, never the run's older copy, and is refused;
// the row stays as the other process left it.
TEST_F(TableEditWalkTest, TheEditedRowChangedElsewhereIsTakenFromTheFile) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted elsewhere" : "changed elsewhere");
    TKOLVEXTable& t = OpenWalk();
    while (t.FieldByName("k")->AsInteger() < 200) t.Next();
    ASSERT_EQ(testing_support::RunInChild([&] {
                ExecSql(deleted ? "DELETE FROM w WHERE k = 200" : "UPDATE w SET s = 'elsewhere' WHERE k = 200");
                books->Close();
                return 0;
              }),
              0);
    EXPECT_EQ(testing_tables::EngineCodeOf([&] {
                t.Edit();
                t.FieldByName("a")->SetAsInteger(5000);
                t.Post();
              }),
              KOLVEX_KEYORRECDELETED);
    t.Cancel();
    t.Close();
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT COUNT(*), MAX(a), MAX(s) FROM w WHERE k = 200");
    q.Open();
    EXPECT_EQ(q.FieldByNumber(1)->AsInteger(), deleted ? 0 : 1);
    if (!deleted) {
      EXPECT_EQ(q.FieldByNumber(2)->AsInteger(), 200);
      EXPECT_EQ(q.FieldByNumber(3)->AsString(), "elsewhere");
    }
    q.Close();
  }
}

}  // namespace table_edit_walk_test
}  // namespace kolvex::comp
