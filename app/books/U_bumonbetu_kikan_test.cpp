// The breakdown after a real aggregation: gifts to two departments aggregated through
// the breakdown's period dialog show in their columns on the screen and in the list.
#include <QTest>

#include "app/aggregate/U_kikan3C.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/U_bumonbetu.h"
#include "app/books/U_bumonbetuP.h"
#include "app/books/books_testing.h"
#include "app/core/LibXGrid.h"
#include "engine/components/query.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/page_control.h"

namespace app::testing {
namespace {

// Starts from vouchers instead of ready-made breakdown rows, so the figures checked have gone
// through the aggregation. The two gifts differ in amount, 30,000 and 20,000, so that exchanged
// department columns would be noticed.
class AggregatedBreakdownTest : public JournalAggregateFixture {
 protected:
  void SetUp() override {
    JournalAggregateFixture::SetUp();
    SetWorkPeriod(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2025, 3, 31));
    DM->ConstInitil();
    DateStyle = 1;
    AddVoucher(1, 1, "10100", "41000", 30000);
    AddVoucher(2, 2, "10100", "41000", 20000);
    MarkMembers({0, 1, 2});
    MakeCurrent(0, 0);
  }


  testing_support::TempDir out;
};

TEST_F(AggregatedBreakdownTest, GiftsAggregatedThroughThePeriodDialogShowInTheirDepartmentsColumns) {
  // The main menu's order: the period dialog's run, then the screen.
  auto* kikan3C = ui::TForm::Create<Tkikan3C>(nullptr);
  // ShowModal does not return until the form closes, so the answer that fills in the period and
  // clicks is queued before it.
  driver.AnswerModal<Tkikan3C>([](Tkikan3C& f) {
    TypePeriod(f, {2024, 4, 1, 2025, 3, 31});
    ClickControl(f.Button1);
  });
  ASSERT_EQ(kikan3C->ShowModal(), ui::mrOk);
  kikan3C->Release();

  std::vector<std::string> titles;
  std::string hondo, kuri, total;
  std::vector<std::string> pages;
  auto* screen = ui::TForm::Create<Tbumonbetu>(nullptr);
  driver.AnswerModal<Tbumonbetu>([&](Tbumonbetu& f) {
    // Tab 1 is the income and expenditure breakdown, where the gifts account 41000 appears.
    f.PageControl1->SetActivePageIndex(1);
    ui::TDBGridColumns& columns = f.DBGrid[1]->Columns();
    for (int k = 0; k < columns.Count(); ++k) titles.push_back(columns[k]->Title.Caption);
    kolvex::comp::TKOLVEXQuery& q = *f.Query[1];
    // The three texts stay empty if the account is missing, and the comparisons at the end then
    // fail. DisplayText gives the amount as the grid shows it, with its thousands separator.
    for (q.First(); !q.Eof(); q.Next())
      if (q.FieldByName("code")->AsString() == "41000") {
        hondo = q.FieldByName("部門1")->DisplayText();
        kuri = q.FieldByName("部門2")->DisplayText();
        total = q.FieldByName("部門0")->DisplayText();
      }
    // Queued from within the screen's own answer, because Button2 below opens the print dialog on
    // top of the screen. The dialog closes itself after the preview, and BitBtn1 then closes the
    // screen.
    driver.AnswerModal<TBumonPForm>([&](TBumonPForm& p) {
      pages = PreviewPdf(driver, out.file("list.pdf"), [&] { Click(p.Button1); });
      p.Close();
    });
    Click(f.Button2);
    Click(f.BitBtn1);
  });
  screen->ShowModal();
  screen->Release();
  EXPECT_EQ(titles, (std::vector<std::string>{"code", "科目名", "本堂", "庫裏", "合計"}));
  EXPECT_EQ(hondo, "30,000");
  EXPECT_EQ(kuri, "20,000");
  EXPECT_EQ(total, "50,000");
  ASSERT_EQ(pages.size(), 1u);
  // The same figures are looked for in the printed row, so screen and paper are checked against
  // one aggregation.
  const std::string line = report::testing::LineWith(pages[0], "寄付金収入");
  EXPECT_TRUE(ShowsFigure(line, "30,000")) << pages[0];
  EXPECT_TRUE(ShowsFigure(line, "20,000")) << pages[0];
  EXPECT_TRUE(ShowsFigure(line, "50,000")) << pages[0];
}

}  // namespace
}  // namespace app::testing
