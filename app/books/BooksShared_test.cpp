// The look ahead of the statements' prints for the closing totals, on a body query with a
// detail query under it as the prints have them.
#include "app/books/BooksShared.h"

#include "app/books/books_testing.h"
#include "engine/components/query.h"
#include "platform/dataset/data_source.h"

namespace app::testing {
namespace {

class TotalsAheadTest : public BooksFixture {};

// Every row gets the answer of its next row's name; asking moves neither the body nor
// the detail under it (a move of the body runs the detail again, and the print asks at
// every row it lays out); from the last row the end of the data is marked, the body
// still on that row, and the walk ends there.
TEST_F(TotalsAheadTest, EachRowIsToldWhetherATotalFollowsWithoutMovingTheRowsOrTheirDetails) {
  struct Case {
    const char *code, *name;
    bool follows;
  };
  const Case cases[] = {
      {"90000", "現金", false},
      {"90100", "普通預金", true},  // 資産合計 next
      {"90200", "資産合計", false},
      {"90300", "基本金", true},  // 当期収支差額 next
      {"90400", "当期収支差額", true},  // a total before a total
      {"90500", "次期繰越収支差額　", false},  // the last row
  };
  for (const Case& c : cases) AddWorkAccount({c.code, c.name, 1, 1});
  kolvex::comp::TKOLVEXQuery body, detail;
  for (kolvex::comp::TKOLVEXQuery* q : {&body, &detail}) {
    q->SetSessionName("BBB");
    q->SetDatabaseName("WWW");
  }
  body.SetSQLText("Select * From kamoku where code >= '9' Order By code");
  db::TDataSource source(nullptr);
  source.SetDataSet(&body);
  detail.SetSQLText("Select * From kamoku where code = :code");
  detail.SetDataSource(&source);
  int detailRuns = 0;
  detail.AfterOpen = [&](db::TDataSet&) { ++detailRuns; };

  TTotalsAhead ahead;
  body.Open();
  ahead.Take(body);
  detail.Open();
  size_t i = 0;
  for (body.First(); !body.Eof() && i < std::size(cases); body.Next(), ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code);
    const int runs = detailRuns;
    EXPECT_EQ(ahead.Follows(body), c.follows);
    // (The last row's look steps past the end, which runs the detail as any step does.)
    if (i + 1 < std::size(cases)) {
      EXPECT_EQ(detailRuns, runs) << "the detail ran again";
    }
    EXPECT_EQ(body.FieldByName("code")->AsString(), c.code);
    EXPECT_EQ(detail.FieldByName("code")->AsString(), c.code);
    EXPECT_EQ(body.Eof(), i + 1 == std::size(cases)) << "only the last row's look marks the end";
  }
  EXPECT_EQ(i, std::size(cases));
  // Asked for rows it did not walk, it answers no.
  kolvex::comp::TKOLVEXQuery other;
  other.SetSessionName("BBB");
  other.SetDatabaseName("WWW");
  other.SetSQLText("Select * From kamoku where code >= '9' Order By code");
  other.Open();
  other.Next();
  EXPECT_FALSE(ahead.Follows(other));
  other.Close();
  detail.Close();
  detail.SetDataSource(nullptr);
  body.Close();
}

// A body opened again (another statement, another filter) is walked again: the answers
// are those of the rows it holds now.
TEST_F(TotalsAheadTest, TheAnswersAreThoseOfTheRowsTakenLast) {
  AddWorkAccount({"90000", "現金", 1, 1});
  AddWorkAccount({"90100", "普通預金", 1, 1});
  AddWorkAccount({"90200", "資産合計", 1, 1});
  kolvex::comp::TKOLVEXQuery body;
  body.SetSessionName("BBB");
  body.SetDatabaseName("WWW");
  body.SetSQLText("Select * From kamoku where code >= '9' Order By code");
  TTotalsAhead ahead;
  body.Open();
  ahead.Take(body);
  body.Next();
  EXPECT_TRUE(ahead.Follows(body));
  body.Close();
  // Without 普通預金 the total follows 現金.
  body.SetFilter("code <> '90100'");
  body.SetFiltered(true);
  body.Open();
  ahead.Take(body);
  EXPECT_EQ(body.FieldByName("code")->AsString(), "90000") << "Take leaves the body on its first row";
  EXPECT_TRUE(ahead.Follows(body));
  body.Close();
}

}  // namespace
}  // namespace app::testing
