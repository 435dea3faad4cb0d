// The financial statements after a real aggregation: an amount typed over a row of the
// net-asset statement prints, and the next confirmed run of the period dialog rebuilds
// the table without it.
#include <QTest>

#include "app/aggregate/U_kikan.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_kessansyo1.h"
#include "app/books/U_kessansyoP.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "engine/components/table.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

// Runs a real aggregation through the period dialog, then follows one typed amount from the
// statement grid to the database, the printed page and its loss in the next run. The fixture
// registers its own period dialog as the start form, which the screen's period button needs to be
// enabled. Each modal answer is queued before the call that opens the dialog, because that call
// does not return until the dialog is closed.
class AggregatedStatementsTest : public PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    SetWorkPeriod(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2025, 3, 31));
    DateStyle = 1;
    MakeCurrent(1, 1);
    RegisterBooksForms();
    kikan = ui::TForm::Create<Tkikan>(nullptr);
    SetStartForm("Tkikan", kikan);
  }
  void TearDown() override {
    // The registration is cleared before the form goes, so StartForm cannot hand out a released
    // dialog.
    SetStartForm("Tkikan", nullptr);
    kikan->Release();
    kikan = nullptr;
    PostingFixture::TearDown();
  }


  std::vector<std::string> Stock1Amounts() {
    std::vector<std::string> amounts;
    for (const Row& r : QueryRows("WWW", "SELECT kin0 FROM Stock1")) amounts.push_back(r.at("kin0"));
    return amounts;
  }

  testing_support::TempDir out;
};

TEST_F(AggregatedStatementsTest, AnAmountTypedOverTheNetAssetStatementPrintsUntilTheNextRun) {
  driver.AnswerModal<Tkikan>([](Tkikan& f) { ClickControl(f.Button1); });
  ASSERT_EQ(kikan->ShowModal(), ui::mrOk) << (driver.Boxes().empty() ? "" : driver.Boxes()[0].Text);
  ASSERT_GT(Count("WWW", "Stock1"), 0);
  std::vector<std::string> pages;
  std::vector<std::string> typed;
  ui::TForm* screen = CreateRegisteredForm("Tkessansyo1", nullptr);
  driver.AnswerModal<Tkessansyo1>([&](Tkessansyo1& f) {
    f.PageControl1->SetActivePageIndex(2);
    f.Stock1TB->First();
    f.DBGrid3->SetFocus();
    // Column 1 is kin0, the first amount column; column 0 holds kamokumei.
    f.DBGrid3->SetSelectedIndex(1);
    Type("987654");
    Key(Qt::Key_Return);
    driver.AnswerModal<TkessansyoPForm>([&](TkessansyoPForm& p) {
      EXPECT_EQ(p.RadioGroup3->ItemIndex(), 2);
      pages = PreviewPdf(driver, out.file("stock.pdf"), [&] { Click(p.Button1); });
      Click(p.Button4);
    });
    Click(f.Button5);
    // Read after the print dialog has closed: Button5Click posts the row before opening it, so the
    // amount is in Stock1 by now.
    typed = Stock1Amounts();
    // A cancelled run leaves the tables and the period as they were.
    const std::string period = f.Label5->Caption();
    driver.AnswerModal<Tkikan>([](Tkikan& k) { ClickControl(k.BitBtn1); });
    Click(f.Button1);
    EXPECT_EQ(Stock1Amounts(), typed);
    EXPECT_EQ(f.Label5->Caption(), period);
    EXPECT_TRUE(f.Stock1TB->Active());
    // A confirmed run rebuilds the statement tables.
    driver.AnswerModal<Tkikan>([](Tkikan& k) { ClickControl(k.Button1); });
    Click(f.Button1);
    f.Close();
  });
  screen->ShowModal();
  screen->Release();
  ASSERT_EQ(pages.size(), 1u);
  // The print formats the amount, so the text searched for is 987,654 and not the stored 987654.
  EXPECT_NE(pages[0].find("987,654"), std::string::npos) << pages[0];
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed[0], "987654");
  const std::vector<std::string> after = Stock1Amounts();
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after[0], "987654");
  // The confirmed run has rebuilt Stock1, so the typed amount must be gone from every row, not
  // just the first.
  for (const std::string& a : after) EXPECT_NE(a, "987654");
}

}  // namespace
}  // namespace app::testing
