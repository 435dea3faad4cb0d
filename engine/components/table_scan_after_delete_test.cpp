// The first scan of a table after a DELETE took nearly all its rows, in a process that does
// not know the slots the DELETE freed: one that did not delete them, or one whose rollback
// dropped what it knew. It reads each run of slots once, as the deleting process does, and
// a database closed after its commits leaves no journal for the next user to replay first.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/data_file.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace table_scan_after_delete_test {

// Rows k = 0 .. kScanRows - 1; "k >= 10" leaves 0 .. 9.
constexpr int kScanRows = 16384;
constexpr int kKeptSum = 45;

class TableScanAfterDeleteTest : public testing_tables::BooksFixture {
 protected:
  // SUM(k) and COUNT(*) of d, through a statement as every screen reads it.
  std::pair<int, int> SumAndCount() {
    TKOLVEXQuery q;
    q.SetSessionName("Tests");
    q.SetDatabaseName("Books");
    q.SetSQLText("SELECT SUM(k), COUNT(*) FROM d");
    q.Open();
    const std::pair<int, int> result{q.FieldByNumber(1)->AsInteger(), q.FieldByNumber(2)->AsInteger()};
    q.Close();
    return result;
  }
  // d keyed by k, filled as the application fills its work tables: a few rows, then the
  // table doubled by INSERT … SELECT.
  void FillScanTable() {
    ExecSql("CREATE TABLE d (k INTEGER, s VARCHAR(20), PRIMARY KEY (k))");
    for (int k = 0; k < 16; ++k) ExecSql("INSERT INTO d (k, s) VALUES (" + std::to_string(k) + ", 'row')");
    for (int n = 16; n < kScanRows; n *= 2)
      ExecSql("INSERT INTO d (k, s) SELECT k + " + std::to_string(n) + ", s FROM d");
  }
};

TEST_F(TableScanAfterDeleteTest, AScanThatKnowsNoFreeSlotsReadsEachRunOnce) {
  enum class Unknown { NewProcess, RollbackOfAnInsert, RollbackOfAOneRowDelete, FailedInsertSelect };
  const struct {
    const char* What;
    Unknown Way;
  } cases[] = {
      {"deleted by another process, which then closed its database", Unknown::NewProcess},
      {"a rolled-back INSERT after the delete", Unknown::RollbackOfAnInsert},
      {"a rolled-back one-row DELETE on the keyed table", Unknown::RollbackOfAOneRowDelete},
      {"an INSERT … SELECT refused on a duplicate key", Unknown::FailedInsertSelect},
  };
  const std::string folder = dir.str() + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    FillScanTable();
    if (c.Way == Unknown::NewProcess) {
      ASSERT_EQ(testing_support::RunInChild([&] {
                  ExecSql("DELETE FROM d WHERE k >= 10");
                  books->Close();
                  return 0;
                }),
                0);
      // The child ended without its exit handlers, right after closing its database: the
      // commit is in place and its journal retired, nothing for this process to replay.
      EXPECT_FALSE(JournalMayBeLeftOver(JournalFileName(folder, "d")));
      EXPECT_FALSE(JournalMayBeLeftOver(SecondJournalFileName(JournalFileName(folder, "d"))));
    } else {
      ExecSql("DELETE FROM d WHERE k >= 10");
      switch (c.Way) {
        case Unknown::RollbackOfAnInsert:
          books->StartTransaction(nullptr);
          ExecSql("INSERT INTO d (k, s) VALUES (50000, 'new')");
          books->Rollback();
          break;
        case Unknown::RollbackOfAOneRowDelete:
          books->StartTransaction(nullptr);
          ExecSql("DELETE FROM d WHERE k = 3");
          books->Rollback();
          break;
        case Unknown::FailedInsertSelect:
          ExecSql("CREATE TABLE src (k INTEGER, s VARCHAR(20))");
          ExecSql("INSERT INTO src (k, s) VALUES (60000, 'a')");
          ExecSql("INSERT INTO src (k, s) VALUES (5, 'b')");
          EXPECT_EQ(testing_tables::EngineCodeOf([&] { ExecSql("INSERT INTO d SELECT * FROM src"); }),
                    KOLVEX_KEYVIOL);
          break;
        default:
          break;
      }
    }
    TKOLVEXTable& t = NewTable("d");
    t.Open();
    const TKOLVEXDataFile& data = t.Handle()->TableManager()->DataFile();
    const int32_t slots = t.Handle()->PhysicalRecordsUsed();
    const int32_t runSlots = int32_t((size_t(256) << 10) / size_t(data.RecordLength()));
    const int64_t before = data.ScanReads();
    // Nothing of a refused or rolled-back change stays: the ten rows left by the delete.
    EXPECT_EQ(SumAndCount(), std::make_pair(kKeptSum, 10));
    EXPECT_LE(data.ScanReads() - before, slots / runSlots + 2);
    t.Close();
    ExecSql("DROP TABLE d");
    if (c.Way == Unknown::FailedInsertSelect) ExecSql("DROP TABLE src");
    if (c.Way == Unknown::NewProcess) books->Open();
  }
}

}  // namespace table_scan_after_delete_test
}  // namespace kolvex::comp
