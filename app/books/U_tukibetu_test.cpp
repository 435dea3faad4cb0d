// The monthly tables screen over the monthly fixture: its tabs by edition, the Mode and
// zero-row options, the carried-balance box, the grid export, the guide panel and the
// main menu's road through the period dialog.
#include "app/books/U_tukibetu.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QTabBar>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/aggregate/U_kikanD.h"
#include "app/books/tukibetu_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_main.h"
#include "engine/components/query.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

using Cells = std::vector<std::string>;

// Each test starts with the work tables already made, opens the screen itself and reads the
// figures through the grids' own queries, so filters and display formats count in what is
// compared.
class MonthlyScreenTest : public MonthlyFixture {
 protected:
  void SetUp() override {
    MonthlyFixture::SetUp();
    // The third title is set for all these tests, so the two-tab test also shows that a title by
    // itself does not bring the fund tab up.
    StatementTitle[2] = "資金収支計算書";
    MakeTables();
  }

  // Opens the screen as the main menu does and runs Act while it is open; closed with
  // its close button afterwards.
  void WithScreen(const std::function<void(Ttukibetu&)>& Act) {
    auto* form = ui::TForm::Create<Ttukibetu>(nullptr);
    ShowModally(driver, form, Act, &Ttukibetu::BitBtn1);
  }

  // Clicks with the mouse instead of setting the value, so the screen's own handling runs. A
  // failed ASSERT leaves just this helper and not the test, which is why the caller checks
  // Checked() again.
  static void Tick(ui::TCheckBox* Box) {
    auto* b = qobject_cast<QAbstractButton*>(Box->Widget());
    // The control's widget may be the button itself or a frame around it; both are accepted.
    if (b == nullptr) b = Box->Widget()->findChild<QAbstractButton*>();
    ASSERT_NE(b, nullptr);
    // Six pixels from the left edge at half height lands on the box's mark, however wide the
    // caption is.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
  }
  // Changes the page by clicking its tab, as a user does, and then checks that the tab's place in
  // the bar and the page index agree.
  static void ShowPage(Ttukibetu& F, int Index) {
    auto* tabs = F.PageControl1->Widget()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(Index).center());
    ASSERT_EQ(F.PageControl1->ActivePageIndex(), Index);
  }

  // The shown month cells and 計 of an account's row in a grid's query; "hidden" when the
  // row is not shown.
  static Cells Shown(kolvex::comp::TKOLVEXQuery& Q, const std::string& Key) {
    // The search moves the query's cursor and leaves it on the row found, so a caller that depends
    // on the current row must place it again.
    for (Q.First(); !Q.Eof(); Q.Next()) {
      if (Q.Fields()[0]->AsString() != Key) continue;
      Cells out;
      // Display texts are taken, not values: a zero month reads as an empty cell and 70000 as
      // 70,000.
      for (int i = MonthColumnFirst; i < Q.FieldCount(); ++i) out.push_back(Q.Fields()[i]->DisplayText());
      return out;
    }
    // A single cell cannot equal a row of months and total, so a hidden row is never mistaken for
    // an empty one.
    return {"hidden"};
  }
  static std::vector<std::string> TabCaptions(Ttukibetu& F) {
    std::vector<std::string> out;
    for (ui::TTabSheet* t : {F.TabSheet1, F.TabSheet2, F.TabSheet3})
      if (t->TabVisible()) out.push_back(t->Caption());
    return out;
  }
};

TEST_F(MonthlyScreenTest, ThisEditionShowsTwoStatementsWithTheMonthsOfThePeriod) {
  WithScreen([&](Ttukibetu& f) {
    EXPECT_EQ(TabCaptions(f), (std::vector<std::string>{"貸借対照表", "収支計算書"}));
    // April 70,000, nothing in May and June 10,000 add up to the 80,000 in the last cell.
    EXPECT_EQ(Shown(*f.Query1, "10100"), (Cells{"70,000", "", "10,000", "80,000"}));
    EXPECT_EQ(Shown(*f.Query2, "41000"), (Cells{"100,000", "", "10,000", "110,000"}));
    EXPECT_FALSE(f.Query1->FieldByName("FlgA")->Visible());
    EXPECT_FALSE(f.Query1->FieldByName("前残高")->Visible());
    EXPECT_TRUE(f.Query1->FieldByName("科目名")->Visible());
    EXPECT_FALSE(f.CheckBox1->Visible());
    EXPECT_TRUE(f.Panel9->Visible());
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】本堂会計");
  });
  EXPECT_TRUE(driver.Boxes().empty());
}

// However large the window, the months take all the room below the row of options.
TEST_F(MonthlyScreenTest, TheMonthsFillTheWindowBelowTheOptions) {
  WithScreen([&](Ttukibetu& f) {
    ExpectPagesFillTheWindow(f, *f.Panel1, *f.PageControl1, nullptr, *f.DBGrid1, *f.BitBtn1);
    // The names leave room for the months: the first month starts inside a small window.
    ASSERT_GT(f.DBGrid1->Columns().Count(), 2);
    EXPECT_EQ(f.DBGrid1->Columns()[1]->FieldName, "科目名");
    EXPECT_LT(f.DBGrid1->Columns()[0]->Width + f.DBGrid1->Columns()[1]->Width, 500);
  });
}

// Whether a grid row shows ink of a colour: blue-ish or red-ish pixels of its text.
bool RowHasInk(ui::TDBGrid& Grid, int Row, bool Blue) {
  // The picture is taken of the viewport, without the scroll area's frame, so that the rows of
  // pixels match the cell rectangles. Just the top and bottom of the cell are used; the scan runs
  // over the full width.
  const QImage shot = static_cast<QAbstractScrollArea*>(Grid.Widget())->viewport()->grab().toImage();
  const ui::TRect r = Grid.CellRect(1, Row);
  for (int y = r.Top; y < r.Bottom && y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // One channel must be strong and the other two weak. Pure blue (0, 0, 255) passes the blue
      // test, while white fails because its red is not below 100 and black fails because its blue
      // is not above 150.
      if (Blue ? (c.blue() > 150 && c.red() < 100 && c.green() < 100)
               : (c.red() > 150 && c.green() < 100 && c.blue() < 100))
        return true;
    }
  return false;
}

TEST_F(MonthlyScreenTest, HeadingRowsDrawBlueAndRowsWithSubAccountsRed) {
  Exec("AAA", "UPDATE Mkamoku SET FlgD=1 WHERE code='10200'");
  WithScreen([&](Ttukibetu& f) {
    f.Query1->Last();  // the cursor's row is drawn selected; look at the first rows
    // Rows 1-3: 10000 (FlgA 3), 10100, 10200 (FlgD 1).
    EXPECT_TRUE(RowHasInk(*f.DBGrid1, 1, true));
    // Heading rows must lack red and the plain row 2 must lack both colours, so a grid painted in
    // one colour throughout would not pass.
    EXPECT_FALSE(RowHasInk(*f.DBGrid1, 1, false));
    EXPECT_FALSE(RowHasInk(*f.DBGrid1, 2, true));
    EXPECT_FALSE(RowHasInk(*f.DBGrid1, 2, false));
    EXPECT_TRUE(RowHasInk(*f.DBGrid1, 3, false));
  });
}

TEST_F(MonthlyScreenTest, HiddenZeroRowsStayHiddenAcrossTheModes) {
  WithScreen([&](Ttukibetu& f) {
    Choose(f.RadioGroup2, 1);
    EXPECT_EQ(Shown(*f.Query1, "10300"), Cells{"hidden"});
    EXPECT_EQ(Shown(*f.Query2, "59600"), Cells{"hidden"});
    // Changing the Mode brings new figures into the tables; the zero-row choice made before it
    // must still hold for both statements.
    Choose(f.RadioGroup1, 1);
    EXPECT_EQ(Shown(*f.Query1, "10300"), Cells{"hidden"});
    EXPECT_EQ(Shown(*f.Query2, "59600"), Cells{"hidden"});
    // Cumulative figures: April's 270,000 includes its change of 70,000, May has none and repeats
    // it, and June adds 10,000 to reach 280,000. A total over balances has no meaning, so the last
    // cell is empty.
    EXPECT_EQ(Shown(*f.Query1, "10100"), (Cells{"270,000", "270,000", "280,000", ""}));
    Choose(f.RadioGroup2, 0);
    EXPECT_EQ(Shown(*f.Query1, "10300"), (Cells{"", "", "", ""}));
  });
}

TEST_F(MonthlyScreenTest, TheCarriedBalanceBoxBelongsToTheChangesOfTheActivityStatement) {
  WithScreen([&](Ttukibetu& f) {
    EXPECT_FALSE(f.CheckBox1->Visible());
    ShowPage(f, 1);
    EXPECT_TRUE(f.CheckBox1->Visible());
    Choose(f.RadioGroup1, 1);
    EXPECT_FALSE(f.CheckBox1->Visible());
    Choose(f.RadioGroup1, 0);
    EXPECT_TRUE(f.CheckBox1->Visible());
    Tick(f.CheckBox1);
    ASSERT_TRUE(f.CheckBox1->Checked());
    // With the box ticked, 59600 opens each month with what 59700 closed the month before: April
    // closes at 570,000 and May opens at 570,000. The total column takes the first opening,
    // 500,000, and the last closing, 610,000.
    EXPECT_EQ(Shown(*f.Query2, "59600"), (Cells{"500,000", "570,000", "620,000", "500,000"}));
    EXPECT_EQ(Shown(*f.Query2, "59700"), (Cells{"570,000", "620,000", "610,000", "610,000"}));
    ShowPage(f, 0);
    EXPECT_FALSE(f.CheckBox1->Visible());
  });
}

TEST_F(MonthlyScreenTest, TheExcelExportTakesTheActiveTabsGrid) {
  // True when the folder did not exist before. The clean-up removes the whole folder in that case
  // alone; otherwise it deletes the one CSV file and leaves the rest of the folder as it was.
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithScreen([&](Ttukibetu& f) {
    ShowPage(f, 1);
    Click(f.Button3);
    EXPECT_TRUE(f.Button3->Enabled());
  });
  // A message box during the export is reported with its text, which tells more than the missing
  // file would.
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  // The opened target is recorded by another process, so its record may appear a little after the
  // screen has closed.
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  ASSERT_FALSE(opener.Target().empty());
  const report::testing::Sheet sheet = report::testing::ReadSheet(opener.Target());
  std::string all;
  for (const auto& [at, cell] : sheet.cells) all += cell.text + "|";
  EXPECT_NE(all.find("寄付金収入"), std::string::npos) << all;
  // Cash is an account of the first tab, so its absence proves that the second tab's grid was
  // exported.
  EXPECT_EQ(all.find("現金"), std::string::npos) << all;
}

TEST_F(MonthlyScreenTest, TheGuidePanelOfThisEditionOpensNothing) {
  RecordingOpener opener(0);
  WithScreen([&](Ttukibetu& f) {
    ASSERT_TRUE(f.Panel9->Visible());
    Click(f.Panel9);
  });
  EXPECT_FALSE(std::filesystem::exists(opener.record()));
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(MonthlyScreenTest, AnEditionWithAFundStatementShowsThreeTabsAndItsGuide) {
  // The edition has to be set before the screen is created, since the tabs and the guide panel
  // depend on it.
  EditionCode = "Dusorx4";
  RecordingOpener opener(0);
  WithScreen([&](Ttukibetu& f) {
    EXPECT_EQ(TabCaptions(f), (std::vector<std::string>{"貸借対照表", "収支計算書", "資金収支計算書"}));
    EXPECT_EQ(Shown(*f.Query3, "2"), (Cells{"100,000", "", "10,000", "110,000"}));
    EXPECT_EQ(f.DBGrid3->Columns()[0]->Width, 50);
    Click(f.Panel9);
  });
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  // Searching backwards from position 0 can match at the start alone, so this checks that the
  // target begins with the site's base and leaves the page open.
  EXPECT_EQ(opener.Target().rfind(SiteBase(), 0), 0u) << opener.Target();
}

TEST_F(MonthlyScreenTest, TheMainMenusMonthlyCommandOpensTheScreenOnTheDepartmentsVouchers) {
  // With the work vouchers gone, the cash figures below can come out right only if the menu's
  // command loads them again.
  Exec("WWW", "DELETE FROM denpyou1");
  RegisterFormOf<Ttukibetu>("Ttukibetu");
  RegisterFormOf<TkikanD>("TkikanD");
  kikanD = ui::TForm::Create<TkikanD>(nullptr);
  // The period dialog is reached through the global and the start form entry, so both must stand
  // before the menu's button is clicked.
  SetStartForm("TkikanD", kikanD);
  Tmain* menu = ui::TForm::Create<Tmain>(nullptr);
  ASSERT_TRUE(menu->Button24->Enabled());
  DM->BumonTB->Open();
  // The command works on the department table's current row, so department 1 is chosen first.
  ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(1))}));
  Cells cash;
  // Both answers are lined up before the click, because the click does not return until the modal
  // windows it opens have closed.
  driver.AnswerModal<TkikanD>([](TkikanD& f) { ClickControl(f.Button2); });
  driver.AnswerModal<Ttukibetu>([&](Ttukibetu& f) {
    cash = Shown(*f.Query1, "10100");
    Click(f.BitBtn1);
  });
  menu->Button24->Click();
  menu->Release();
  // Registrations and the global outlive the test; they are undone here so that a later test meets
  // neither these forms nor a pointer to a released one.
  UnregisterForm("Ttukibetu");
  UnregisterForm("TkikanD");
  SetStartForm("TkikanD", nullptr);
  kikanD->Release();
  kikanD = nullptr;
  EXPECT_EQ(cash, (Cells{"70,000", "", "10,000", "80,000"}));
}

}  // namespace
}  // namespace app::testing
