// The sub-account totals: one account or all of them, the totals and the print.
#include "app/books/U_shisanhyou2.h"

#include <QTest>

#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "engine/components/query.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

// Opens the sub-account totals window on prepared work tables and checks its rows, totals, account
// list and print. SetUp fills the tables, WithForm shows the window for an account and runs the
// test's checks while it is open, and Rows and Totals turn what it holds into plain strings to
// compare.
class SubAccountTotalsTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    AddTrialBalance();
    // Gives a second account one sub-account, so that one account and every account differ: debits
    // go from 12,000 to 20,000 and the balance from 107,000 to 115,000.
    AddWorkSubAccount("10300", "001", "寄付未収", 0, 8000, 0, 8000);
  }

  void WithForm(const std::string& Account, const std::function<void(Tshisanhyou2&)>& Act) {
    auto* form = ui::TForm::Create<Tshisanhyou2>(nullptr);
    // Must come before the window is shown, since FormShow reads the account.
    form->SetAccount(Account);
    ShowModally(driver, form, Act, &Tshisanhyou2::Button1);
  }

  // Walks the query behind the grid and leaves its cursor at the end.
  static std::vector<std::string> Rows(Tshisanhyou2& F) {
    std::vector<std::string> rows;
    for (F.Query2->First(); !F.Query2->Eof(); F.Query2->Next())
      rows.push_back(F.Query2->FieldByName("kamoku_CD")->AsString() + "-" +
                     F.Query2->FieldByName("hojo_CD")->AsString());
    return rows;
  }
  static std::vector<std::string> Totals(Tshisanhyou2& F) {
    return {F.LibEdit1->Caption(), F.LibEdit2->Caption(), F.LibEdit3->Caption(), F.LibEdit4->Caption()};
  }
};

TEST_F(SubAccountTotalsTest, OneAccountAndThenEveryAccount) {
  WithForm("10100", [&](Tshisanhyou2& f) {
    EXPECT_EQ(f.DBLookupComboBox1->Caption(), "現金");
    EXPECT_EQ(Rows(f), (std::vector<std::string>{"10100-001", "10100-002"}));
    EXPECT_EQ(Totals(f), (std::vector<std::string>{"100,000", "12,000", "5,000", "107,000"}));
    // The list: the entry for every account first, then each account with sub-accounts.
    ASSERT_EQ(f.DBLookupComboBox1->RowCount(), 3);
    EXPECT_NE(f.DBLookupComboBox1->ListText(0, 0).find("す　べ　て　表　示"), std::string::npos);
    f.DBLookupComboBox1->SelectRow(0);
    EXPECT_EQ(Rows(f), (std::vector<std::string>{"10100-001", "10100-002", "10300-001"}));
    EXPECT_EQ(Totals(f), (std::vector<std::string>{"100,000", "20,000", "5,000", "115,000"}));
    // Row 0 is the entry for every account and row 1 is 10100, so row 2 is 10300.
    f.DBLookupComboBox1->SelectRow(2);
    EXPECT_EQ(Rows(f), (std::vector<std::string>{"10300-001"}));
  });
}

TEST_F(SubAccountTotalsTest, ThePrintListsTheRowsShown) {
  testing_support::TempDir out;
  std::vector<std::string> pages;
  WithForm("10100", [&](Tshisanhyou2& f) {
    pages = PreviewPdf(driver, out.file("s.pdf"), [&] { QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton); });
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("補助科目による金額集計"), std::string::npos) << pages[0];
  // Splitting at spaces and skipping empty parts makes the comparison independent of column
  // spacing.
  const QStringList row = QString::fromStdString(report::testing::LineWith(pages[0], "庫裏")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(row, (QStringList{"10100", "現金", "庫裏", "40,000", "5,000", "5,000", "40,000"}));
  // This sub-account belongs to 10300, outside the chosen account.
  EXPECT_EQ(pages[0].find("寄付未収"), std::string::npos);
}

}  // namespace
}  // namespace app::testing
