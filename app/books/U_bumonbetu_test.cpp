// The by-department breakdown screen: its columns and tabs from the breakdown's layout,
// the zero rows, the print dialog on the tab shown, the export and the manual page.
#include "app/books/U_bumonbetu.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "app/books/BooksForms.h"
#include "app/books/U_bumonbetuP.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "engine/components/query.h"
#include "platform/rtl/exceptions.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

// The tests share one breakdown, laid in SetUp, and open the screen through WithScreen. The grids
// and queries come in arrays of four, one entry per tab, and index 1 is the tab the standard rows
// belong to.
class BreakdownScreenTest : public BreakdownFixture {
 protected:
  void SetUp() override {
    BreakdownFixture::SetUp();
    StandardBreakdown();
    BumonName = "宗教法人";
  }

  // Opens the screen as the main menu does (through the registry) and runs Act while it
  // is open; closed with its close button afterwards.
  void WithScreen(const std::function<void(Tbumonbetu&)>& Act) {
    // The form is created by its name, which the registry must know first.
    RegisterBooksForms();
    ui::TForm* form = CreateRegisteredForm("Tbumonbetu", nullptr);
    ShowModally(driver, form, Act, &Tbumonbetu::BitBtn1);
  }



  static std::vector<std::string> Titles(ui::TDBGrid& Grid) {
    std::vector<std::string> titles;
    for (int k = 0; k < Grid.Columns().Count(); ++k) titles.push_back(Grid.Columns()[k]->Title.Caption);
    return titles;
  }

  // Walks the query from the first row to the last and then returns to the first, so a caller can
  // go on from a known row. It moves the cursor of the same query the grid displays.
  static std::vector<std::string> Codes(kolvex::comp::TKOLVEXQuery& Q) {
    std::vector<std::string> codes;
    for (Q.First(); !Q.Eof(); Q.Next()) codes.push_back(Q.FieldByName("code")->AsString());
    Q.First();
    return codes;
  }

  // A zero row (chk 0) and an amount row on the other three breakdowns.
  void AddOtherTabs() {
    // The last argument is chk: the rows with 0 are the ones that disappear when zero rows are
    // hidden. Tab 1 has its zero row, 42000, from the standard breakdown.
    AddBreakdownRow(1, 1, "10000", "資産の部", 3, {1000, 0, 0, 1000}, 1);
    AddBreakdownRow(1, 1, "10100", "現金", 0, {0, 0, 0, 0}, 0);
    for (int kubun : {2, 3}) {
      AddBreakdownRow(kubun, 2, "41000", "寄付金収入", 0, {5000, 0, 0, 5000}, 1);
      AddBreakdownRow(kubun, 2, "42000", "会費収入", 0, {0, 0, 0, 0}, 0);
    }
  }
};

TEST_F(BreakdownScreenTest, ShowsCodeNameTheThreeDepartmentsAndTheTotal) {
  WithScreen([&](Tbumonbetu& f) {
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】宗教法人");
    EXPECT_EQ(f.TabSheet[0]->Caption(), "貸借対照表内訳表");
    EXPECT_EQ(f.TabSheet[1]->Caption(), "収支内訳表");
    EXPECT_EQ(f.TabSheet[2]->Caption(), "当年度予算内訳表");
    EXPECT_EQ(f.TabSheet[3]->Caption(), "次年度次年度予算内訳表");
    EXPECT_FALSE(f.Button1->Visible()) << "the period button is never shown";
    // The four tabs get the same columns from one layout, even those whose breakdown has no rows
    // yet.
    for (int k = 0; k < 4; ++k) {
      TLibXGrid& g = *f.DBGrid[k];
      EXPECT_EQ(Titles(g), (std::vector<std::string>{"code", "科目名", "本堂会計", "墓地会計", "幼稚園会計", "合計"}))
          << k;
      EXPECT_EQ(g.FixedCols(), 2);
      EXPECT_EQ(g.AlternateColor(), 16776176);
      EXPECT_FALSE(g.Options().Contains(ui::dgRowSelect));
      // The total's background; the titles by level: 1 pink, 2 light blue.
      EXPECT_EQ(g.Columns()[5]->Color, 15724527);
      EXPECT_NE(g.Columns()[4]->Color, 15724527);
      EXPECT_EQ(g.Columns()[2]->Title.Color, ui::RGB(255, 223, 223));
      EXPECT_EQ(g.Columns()[3]->Title.Color, ui::RGB(223, 239, 255));
      EXPECT_EQ(g.Columns()[4]->Title.Color, ui::RGB(223, 239, 255));
    }
    kolvex::comp::TKOLVEXQuery& q = *f.Query[1];
    EXPECT_EQ(Codes(q), (std::vector<std::string>{"40000", "41000", "42000"}));
    // Codes left the query on its first row, 40000, so one step leads to the gifts account 41000.
    // The amount fields are named after the department codes, with 部門0 for the total.
    q.Next();
    EXPECT_EQ(q.FieldByName("部門2")->DisplayText(), "30,000");
    EXPECT_EQ(q.FieldByName("部門4")->DisplayText(), "") << "a zero amount shows as an empty cell";
    EXPECT_EQ(q.FieldByName("部門0")->DisplayText(), "50,000");
  });
}

// Twenty departments are wider than the window: the bar under the grid scrolls to each of
// them and to the total, as the keyboard's Right does.
TEST_F(BreakdownScreenTest, TwentyDepartmentsAreReachedByTheHorizontalBar) {
  // SetUp has already laid three departments; they are removed before the twenty are made.
  Exec("AAA", "DELETE FROM BUMON");
  std::vector<Department> departments = {{1, "宗教法人", 0}};
  for (int d = 1; d <= 20; ++d) departments.push_back({d + 1, (d < 10 ? "Dept0" : "Dept") + std::to_string(d), 1});
  MakeBreakdown(departments);
  // Twenty amounts of 1,000 and, as the last one, their total.
  std::vector<double> amounts(21, 1000);
  amounts.back() = 20000;
  AddBreakdownRow(1, 1, "10100", "現金", 0, amounts, 1);
  WithScreen([&](Tbumonbetu& f) {
    // The page the window opens on, as it opens.
    TLibXGrid& g = *f.DBGrid[0];
    // Lets the window finish its layout, as the positions below are measured on the widget.
    QCoreApplication::processEvents();
    auto* area = static_cast<QAbstractScrollArea*>(g.Widget());
    QScrollBar* bar = area->horizontalScrollBar();
    const std::vector<std::string> titles = Titles(g);
    // Code and name come first, then twenty departments, so the total is column 22. If it were
    // missing, the search would give the number of titles, which the assertion rules out.
    const int total = static_cast<int>(std::find(titles.begin(), titles.end(), "合計") - titles.begin());
    ASSERT_LT(total, static_cast<int>(titles.size()));
    // CellRect counts the indicator as a column when the grid has one, while the title list does
    // not, so the column number is shifted by one.
    const int indicator = g.Options().Contains(ui::dgIndicator) ? 1 : 0;
    // A cell is in sight when it has a width and its right edge lies within the viewport; a column
    // cut off at the right does not count.
    const auto inSight = [&](int Column) {
      const ui::TRect cell = g.CellRect(Column + indicator, 1);
      return cell.Width() > 0 && cell.Right <= area->viewport()->width();
    };
    ASSERT_FALSE(inSight(total)) << "the total starts out of sight";
    EXPECT_TRUE(bar->isVisible()) << "a bar under the grid";
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(inSight(total)) << "the bar's end shows the total";
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_TRUE(inSight(2)) << "and its start the first department";
  });
}

// The four queries are checked after a single choice and without changing the tab, so the filter
// has to reach the tabs that are not shown as well.
TEST_F(BreakdownScreenTest, HidingZeroRowsActsOnAllFourTabsAtOnce) {
  AddOtherTabs();
  WithScreen([&](Tbumonbetu& f) {
    EXPECT_EQ(Codes(*f.Query[0]).size(), 2u);
    Choose(f.RadioGroup1, 1);
    EXPECT_EQ(Codes(*f.Query[0]), std::vector<std::string>{"10000"});
    EXPECT_EQ(Codes(*f.Query[1]), (std::vector<std::string>{"40000", "41000"}));
    EXPECT_EQ(Codes(*f.Query[2]), std::vector<std::string>{"41000"});
    EXPECT_EQ(Codes(*f.Query[3]), std::vector<std::string>{"41000"});
    // Going back brings the zero rows in again: the choice filters the rows and removes nothing.
    Choose(f.RadioGroup1, 0);
    EXPECT_EQ(Codes(*f.Query[1]).size(), 3u);
    EXPECT_EQ(Codes(*f.Query[3]).size(), 2u);
  });
}

TEST_F(BreakdownScreenTest, ThePrintDialogOpensOnTheBreakdownOfTheTabShown) {
  WithScreen([&](Tbumonbetu& f) {
    // Two tabs in this order, so neither a fixed choice nor one kept from the previous opening
    // would pass. The start value -1 shows up if the dialog never opens.
    for (int tab : {2, 0}) {
      f.PageControl1->SetActivePageIndex(tab);
      int choice = -1;
      driver.AnswerModal<TBumonPForm>([&](TBumonPForm& p) {
        choice = p.RadioGroup3->ItemIndex();
        p.Close();
      });
      Click(f.Button2);
      EXPECT_EQ(choice, tab);
    }
  });
}

TEST_F(BreakdownScreenTest, AFailingExportIsToldInABox) {
  // The spreadsheet goes through a file in the program folder of the run.
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithScreen([&](Tbumonbetu& f) {
    f.PageControl1->SetActivePageIndex(1);
    // The export reads its rows by moving through the query, so an exception thrown on each move
    // makes it fail midway. The handler is taken off again before the screen goes on to close.
    f.Query[1]->BeforeScroll = [](db::TDataSet&) { throw rtl::Exception("読めません"); };
    Click(f.Button3);
    f.Query[1]->BeforeScroll = nullptr;
  });
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  EXPECT_EQ(driver.Boxes()[0].Text, "ＣＳＶ出力中にエラーが発生しました。");
  EXPECT_FALSE(std::filesystem::exists(opener.record())) << "no workbook was opened";
}

TEST_F(BreakdownScreenTest, TheExportTakesTheTabShown) {
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  AddOtherTabs();
  WithScreen([&](Tbumonbetu& f) {
    f.PageControl1->SetActivePageIndex(0);
    Click(f.Button3);
  });
  // A successful export shows no box, so the text of any that appears is reported as the reason
  // for the failure.
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  // The opener's record may be written a moment after the click, so the test waits for it before
  // reading the target.
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  EXPECT_NE(opener.Target().find(".xlsx"), std::string::npos) << opener.Target();
}

TEST_F(BreakdownScreenTest, TheManualPanelOpensTheGuideUnderTheMakersAddress) {
  RecordingOpener opener(0);
  WithScreen([&](Tbumonbetu& f) { Click(f.Panel9); });
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  const std::string opened = opener.Target();
  // Searching backwards from position 0 can match at the very start alone, so this checks that the
  // address begins with the site's base.
  EXPECT_EQ(opened.rfind(SiteBase(), 0), 0u) << opened;
  EXPECT_NE(opened.find(".pdf"), std::string::npos) << opened;
}

TEST_F(BreakdownScreenTest, WithoutABreakdownTheEnginesErrorIsShown) {
  // The screen cannot open without this table. WithScreen is not used here because the exception
  // leaves ShowModal before there is an open form to act on, and the test has to release the form
  // itself.
  Exec("WWW", "DROP TABLE utiwake");
  RegisterBooksForms();
  ui::TForm* form = CreateRegisteredForm("Tbumonbetu", nullptr);
  EXPECT_ANY_THROW(form->ShowModal());
  form->Release();
}

}  // namespace
}  // namespace app::testing
