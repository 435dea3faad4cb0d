// A live result standing at either end while its table changes: executed and not read yet
// (before its first row), or read past its last row. Rows are added before the first,
// made to match before it, or added after the last and the last one read deleted, by
// another statement of the same session and by another process; the reads that follow
// return every row the result holds from where it stood, each once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/sessions/engine_manager.h"
#include "engine/sql/select_testing.h"
#include "testing/child_process.h"

namespace kolvex {
namespace {

using select_testing::SelectFixture;

class LiveResultEndsTest : public SelectFixture {
 protected:
  // The first columns of the rows the next reads return, up to the end.
  static std::vector<std::string> ReadOn(TKOLVEXCursor& C) {
    std::vector<std::string> rows;
    std::vector<uint8_t> row(C.RecordSize());
    while (C.GetNextRecord(row.data()) == 0) rows.push_back(ValueText(C, 1, row.data()));
    return rows;
  }
};

TEST_F(LiveResultEndsTest, AResultAtEitherEndReadsOnThroughEveryRowItHoldsFromThere) {
  struct Case {
    const char* What;
    std::string Select;
    bool ReadToEndFirst;  // stands after its last row, else before its first
    std::vector<std::string> Changes;
    std::vector<std::string> Expected;  // what reading on returns then
    std::vector<std::string> ThenChanges;  // a second round, read on again
    std::vector<std::string> ThenExpected;
  };
  // "tp" is the case's table with an index on k, "tq" one without.
  const std::string ordered = "SELECT o.k, o.m FROM tp o ORDER BY o.k";
  const std::string matching = "SELECT o.k, o.m FROM tp o WHERE o.m = 1 ORDER BY o.k";
  const std::string physical = "SELECT k, m FROM tq WHERE m = 1";
  const std::vector<Case> cases = {
      {"before the first, a row added before it", ordered, false, {"INSERT INTO tp (k, m) VALUES (2, 1)"},
       {"2", "3", "10", "20", "30"}, {}, {}},
      {"before the first, a row changed to sort before it", ordered, false, {"UPDATE tp SET k = 2 WHERE k = 30"},
       {"2", "3", "10", "20"}, {}, {}},
      {"before the first, a row before it made to match", matching, false, {"UPDATE tp SET m = 1 WHERE k = 3"},
       {"3", "10", "20", "30"}, {}, {}},
      {"before the first, unindexed, a row before it made to match", physical, false,
       {"UPDATE tq SET m = 1 WHERE k = 3"}, {"3", "10", "20", "30"}, {}, {}},
      {"before the first, its first row deleted", ordered, false, {"DELETE FROM tp WHERE k = 3"}, {"10", "20", "30"}, {}, {}},
      {"after the last, a row added after it", ordered, true, {"INSERT INTO tp (k, m) VALUES (40, 1)"}, {"40"},
       {"INSERT INTO tp (k, m) VALUES (50, 1)"}, {"50"}},
      {"after the last, a row added after it and the last read deleted", ordered, true,
       {"INSERT INTO tp (k, m) VALUES (40, 1)", "DELETE FROM tp WHERE k = 30"}, {"40"},
       {"INSERT INTO tp (k, m) VALUES (50, 1)"}, {"50"}},
      {"after the last, unindexed, a row added and the last read deleted", physical, true,
       {"INSERT INTO tq (k, m) VALUES (40, 1)", "DELETE FROM tq WHERE k = 30"}, {"40"},
       {"INSERT INTO tq (k, m) VALUES (50, 1)"}, {"50"}},
      {"after the last, unindexed, the last read deleted, then a row added", physical, true,
       {"DELETE FROM tq WHERE k = 30"}, {}, {"INSERT INTO tq (k, m) VALUES (40, 1)"}, {"40"}},
      {"after the last, matching, a row added after it and the last read deleted", matching, true,
       {"INSERT INTO tp (k, m) VALUES (40, 1)", "DELETE FROM tp WHERE k = 30"}, {"40"}, {}, {}},
      {"after the last, the last read deleted, then a row added", ordered, true, {"DELETE FROM tp WHERE k = 30"}, {},
       {"INSERT INTO tp (k, m) VALUES (40, 1)"}, {"40"}},
      {"after the last, every row read deleted and one added", ordered, true,
       {"INSERT INTO tp (k, m) VALUES (40, 1)", "DELETE FROM tp WHERE k < 40"}, {"40"}, {}, {}},
  };
  int tables = 0;
  for (const bool byAnotherProcess : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (byAnotherProcess ? ", by another process" : ", by this session"));
      // Each case on tables of its own, named in its statements.
      const std::string n = std::to_string(++tables);
      auto own = [&](std::string Text) {
        for (const char* name : {"tp", "tq"})
          for (size_t at = Text.find(name); at != std::string::npos; at = Text.find(name, at + 1))
            Text.insert(at + 2, n);
        return Text;
      };
      auto owned = [&](const std::vector<std::string>& Texts) {
        std::vector<std::string> result;
        for (const std::string& t : Texts) result.push_back(own(t));
        return result;
      };
      Run(own("CREATE TABLE tp (k INTEGER, m INTEGER, PRIMARY KEY (k))"));
      Run(own("CREATE TABLE tq (k INTEGER, m INTEGER)"));
      for (const char* table : {"tp", "tq"})
        for (const char* row : {"3, 0", "10, 1", "20, 1", "30, 1"})
          Run(own(std::string("INSERT INTO ") + table + " (k, m) VALUES (" + row + ")"));
      auto result = Run(own(c.Select), true);
      ASSERT_TRUE(result->IsLiveResult());
      TKOLVEXCursor& live = *result->ResultCursor();
      if (c.ReadToEndFirst) {
        const std::vector<std::string> all = ReadOn(live);
        ASSERT_FALSE(all.empty());
        ASSERT_EQ(all.back(), "30");
      }
      ASSERT_TRUE(Change(byAnotherProcess, owned(c.Changes)));
      EXPECT_EQ(ReadOn(live), c.Expected);
      if (c.ThenChanges.empty()) continue;
      ASSERT_TRUE(Change(byAnotherProcess, owned(c.ThenChanges)));
      EXPECT_EQ(ReadOn(live), c.ThenExpected);
    }
  }
}

}  // namespace
}  // namespace kolvex
