// What a table that is only read holds of the journal its writes left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/components/table.h"
#include "engine/components/table_testing.h"
#include "engine/core/storage/commit_journal.h"
#include "testing/child_process.h"

namespace kolvex::comp {
namespace table_journal_held_test {

class TableJournalHeldTest : public testing_tables::BooksFixture {
 protected:
  // Whether this process holds a descriptor of the file Path.
  static bool Held(const std::string& Path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link;
      if (std::filesystem::equivalent(std::filesystem::read_symlink(e.path(), link), Path, link)) return true;
    }
    return false;
  }
};

// A table's writes leave its journal retired beside it. A table that another process
// wrote, opened here and read once (a print's tables are), holds no descriptor of that
// journal: only a table looked at again keeps one, which spares its later looks the walk
// of the path.
TEST_F(TableJournalHeldTest, ATableReadOnceHoldsNoDescriptorOfItsJournal) {
  ASSERT_EQ(testing_support::RunInChild([&] {
              ExecSql("CREATE TABLE d (k INTEGER, s VARCHAR(20), PRIMARY KEY (k))");
              for (int k = 1; k <= 3; ++k)
                ExecSql("INSERT INTO d (k, s) VALUES (" + std::to_string(k) + ", 'row')");
              books->Close();
              return 0;
            }),
            0);
  const std::string journal = JournalFileName(dir.str() + "/", "d");
  ASSERT_TRUE(std::filesystem::exists(journal)) << "the writes left no journal to look at";
  ASSERT_FALSE(JournalMayBeLeftOver(journal));
  for (int round = 1; round <= 2; ++round) {
    TKOLVEXTable& t = NewTable("d");
    t.Open();
    int rows = 0;
    for (t.First(); !t.Eof(); t.Next()) ++rows;
    EXPECT_EQ(rows, 3) << round;
    EXPECT_FALSE(Held(journal)) << round;
    t.Close();
  }
}

}  // namespace table_journal_held_test
}  // namespace kolvex::comp
