// Last year's actual amounts: typing into input rows, the roll-ups (worked out by hand
// below), the zero option in grid and print, a summary department's copy of its
// members' totals by code, and the branches of other editions.
#include "app/books/U_zenjitu.h"

#include <QAbstractButton>
#include <QTest>
#include <algorithm>
#include <map>
#include <tuple>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/amount_sheet_testing.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_main.h"
#include "engine/components/table.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/eventually.h"

namespace app::testing {
namespace {

using ChartRow = AmountChartRow;

const ChartRow kChart[] = {
    {"41000", "事業収入", 3, 1},   {"41100", "寄付金収入", 0, 1}, {"41200", "会費収入", 0, 1},
    {"49000", "収入計", 4, 1},     {"50000", "支出の部", 9, 0},   {"51000", "人件費", 3, 0},
    {"51100", "給料", 0, 0},       {"51200", "賞与", 0, 0},       {"59000", "支出計", 4, 0},
    {"59900", "当期収支差額", 6, 1},
};

class PreviousYearTest : public AmountSheetFixture {
 protected:
  PreviousYearTest() : AmountSheetFixture(2, "前年実績") {}
  void SetUp() override {
    AmountSheetFixture::SetUp();
    SetUpYear(rtl::EncodeDate(2021, 4, 1), {{"F11", int32_t(1)}, {"F12", int32_t(1)}});
  }

  using AmountSheetFixture::AddChart;
  void AddChart(int Bumon) { AddChart(Bumon, std::vector<ChartRow>(std::begin(kChart), std::end(kChart))); }

  // Opens the form for department Bumon through the registry entry the main menu's
  // previous-year command names, and runs Act while it is shown; the form closes
  // afterwards. Consolidate answers the consolidation dialog a summary department shows
  // inside the form.
  void WithForm(int Bumon, const std::function<void(Tzenjitu&)>& Act,
                const std::function<void()>& Consolidate = {}) {
    DM->heigouShow = 1;  // as the main menu does around its choice
    ASSERT_TRUE(SelectDepartment(Bumon));
    DM->heigouShow = 0;
    ShowRegistered<Tzenjitu>("Tzenjitu", Act, Consolidate);
  }

  static void TypeInto(Tzenjitu& F, TLibXGrid* Grid, const std::string& Code, const QString& Keys) {
    AmountSheetFixture::TypeInto(*F.Table1, Grid, Code, Keys);
  }
  static std::vector<std::string> ShownCodes(Tzenjitu& F) { return AmountSheetFixture::ShownCodes(*F.Table1); }
};

// By hand: 41000 (level 3) and 49000 (total) = 500,000 + 300,000; the expenditure
// subtotal 51000 and total 59000 = 200,000 + 150,000, shown positive; the difference
// 59900 = 800,000 − 350,000. The heading 50000 stays empty.
TEST_F(PreviousYearTest, TypedAmountsRollUpIntoSubtotalsTotalsAndTheDifference) {
  AddChart(1);
  AddChart(2);
  SetAmount(1, "50000", 777);  // a heading holds no amount
  SetAmount(2, "41100", 4000);  // another input department, brought up to date first
  bool notice = true;
  WithForm(1, [&](Tzenjitu& f) {
    notice = f.Labelbumon->Visible();
    EXPECT_EQ(f.LibXGrid1->Columns()[0]->Title.Caption, "コード") << "the amount sheet's heading, not the field's name";
    EXPECT_FALSE(f.TabSheet2->TabVisible());
    EXPECT_FALSE(f.TabSheet3->TabVisible());
    TypeInto(f, f.LibXGrid1, "41100", "500000");
    TypeInto(f, f.LibXGrid1, "41200", "300000");
    TypeInto(f, f.LibXGrid1, "51100", "200000");
    TypeInto(f, f.LibXGrid1, "51200", "150000");
    // Rows whose amount is derived refuse keys.
    TypeInto(f, f.LibXGrid1, "41000", "9");
    TypeInto(f, f.LibXGrid1, "49000", "9");
    // "再計算" shows the sums at once.
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    ASSERT_TRUE(f.Table1->Locate("code", db::Variant(std::string("59900")), {}));
    EXPECT_EQ(f.Table1->FieldByName("前年実績")->AsString(), "450000");
  });
  EXPECT_FALSE(notice);
  EXPECT_EQ(Amounts(1), (std::map<std::string, std::string>{{"41000", "800000"},
                                                             {"41100", "500000"},
                                                             {"41200", "300000"},
                                                             {"49000", "800000"},
                                                             {"50000", ""},
                                                             {"51000", "350000"},
                                                             {"51100", "200000"},
                                                             {"51200", "150000"},
                                                             {"59000", "350000"},
                                                             {"59900", "450000"}}));
  EXPECT_EQ(Amounts(2).at("49000"), "4000");
  EXPECT_EQ(Amounts(2).at("41200"), "0");  // an empty input amount shows 0
}

TEST_F(PreviousYearTest, TheZeroOptionDropsZeroRowsFromGridAndPrint) {
  AddChart(1);
  SetAmount(1, "41100", 500000);
  SetAmount(1, "51100", 200000);
  const std::string pdf = (data.path() / "zenjitu.pdf").string();
  std::vector<std::string> all, nonZero;
  std::vector<std::string> shownAll, shownNonZero;
  WithForm(1, [&](Tzenjitu& f) {
    shownAll = ShownCodes(f);
    all = PreviewPdf(driver, pdf, [&] { QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton); });
    Choose(f.RadioGroup1, 1);
    shownNonZero = ShownCodes(f);
    nonZero = PreviewPdf(driver, pdf, [&] { QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton); });
  });
  EXPECT_EQ(shownAll.size(), std::size(kChart));
  // The empty heading is not zero: it stays with the non-zero rows.
  EXPECT_EQ(shownNonZero,
            (std::vector<std::string>{"41000", "41100", "49000", "50000", "51000", "51100", "59000", "59900"}));
  ASSERT_EQ(all.size(), 1u);
  for (const char* text : {"前　年　度　実　績", "会計期首2021年4月1日", "本堂", "科目名", "前年実績", "会費収入",
                           "賞与", "500,000", "200,000", "300,000"})
    EXPECT_TRUE(Printed(all[0], text)) << text;
  ASSERT_EQ(nonZero.size(), 1u);
  EXPECT_EQ(nonZero[0].find("会費収入"), std::string::npos);
  EXPECT_EQ(nonZero[0].find("賞与"), std::string::npos);
  EXPECT_NE(nonZero[0].find("給料"), std::string::npos);
}

// A summary department takes each account's total of its members by the account's code:
// its rows lacking one account shift nothing onto the next.
TEST_F(PreviousYearTest, ASummaryDepartmentTakesItsMembersTotalsByCode) {
  EditionCode = "Pelnax1";  // members precede their summary department
  AddDepartment(3, "本堂計", false);
  std::vector<ChartRow> lacking;
  for (const ChartRow& r : kChart)
    if (std::string(r.code) != "41100") lacking.push_back(r);
  AddChart(0);
  AddChart(1);
  AddChart(2);
  AddChart(3, lacking);
  for (auto [bumon, code, amount] : std::initializer_list<std::tuple<int, const char*, int>>{
           {1, "41100", 100}, {2, "41100", 20}, {1, "41200", 7}, {2, "41200", 30}, {1, "51100", 40}, {2, "51200", 5}})
    SetAmount(bumon, code, amount);
  bool notice = false, readOnly = false;
  WithForm(
      3,
      [&](Tzenjitu& f) {
        notice = f.Labelbumon->Visible();
        readOnly = f.LibXGrid1->ReadOnly();
        TypeInto(f, f.LibXGrid1, "41200", "9");  // refused: a summary is not typed in
      },
      [&] { driver.AnswerModal<Theigou>([](Theigou& g) { g.Button2Click(); }); });
  EXPECT_TRUE(notice);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(std::count_if(driver.Boxes().begin(), driver.Boxes().end(),
                          [](const ui::BoxRecord& b) { return b.Text == "WM科目とAM科目が一致していません。"; }),
            1);
  const std::map<std::string, std::string> stored = Amounts(3);
  EXPECT_EQ(stored.at("41200"), "37");  // its own code's sum, not 41100's
  EXPECT_EQ(stored.at("41000"), "37");
  EXPECT_EQ(stored.at("51100"), "40");
  EXPECT_EQ(stored.at("51200"), "5");
  EXPECT_EQ(stored.at("59000"), "45");
  EXPECT_EQ(stored.at("59900"), "-8");
}

// A FlgG 112 heading is typed into in the first grid, except in the editions with the
// second roll-up, which runs on close; Brimex2 shows the other statements' tabs.
TEST_F(PreviousYearTest, EditionsDecideTheEditableHeadingsTheRollUpAndTheTabs) {
  const ChartRow chart[] = {
      {"40000", "収入の部", 3, 1, 0, 0, 112}, {"41100", "寄付金収入", 0, 1}, {"41500", "収入小計", 1, 1},
      {"41600", "補助金収入", 0, 1, 0, 1},      {"48000", "区切り", 8, 1},        {"48100", "雑収入", 0, 1},
      {"49000", "収入計", 4, 1},          {"59800", "通算差額", 8, 1},      {"59900", "収支差額", 6, 1},
      {"60000", "見出し", 9, 1},          {"71000", "製造原価", 0, 0, 0, 0, 0, 3}};
  struct Case {
    const char* edition;
    bool headingTyped;
    std::map<std::string, std::string> expected;
  } cases[] = {
      // Calc: the level-3 heading takes back the input rows up to the level-8 row
      // (1,000 + 200) on close; the level-1 row the FlgE 1 row below it; the total and
      // the difference every input row; a level-8 row is no sum here and shows 0; the
      // level-9 heading is emptied.
      {"Morvix1", true, {{"40000", "1200"}, {"41500", "200"}, {"49000", "1300"}, {"59800", "0"}, {"59900", "1300"},
                         {"60000", ""}}},
      // CalcB: the level-8 row 48000 restarts the total (49000 = 100) and takes the
      // difference so far (1,200); 59800 takes all of it (1,300) and restarts the
      // level-6 difference, which stays empty; the heading keeps its 5.
      {"Pelnax1", false, {{"40000", "1200"}, {"41500", "200"}, {"48000", "1200"}, {"49000", "100"}, {"59800", "1300"},
                          {"59900", ""}, {"60000", "5"}}},
  };
  int bumon = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    Exec("AAA", "DELETE FROM Mkamoku");
    AddChart(bumon, std::vector<ChartRow>(std::begin(chart), std::end(chart)));
    SetAmount(bumon, "41100", 1000);
    SetAmount(bumon, "41600", 200);
    SetAmount(bumon, "48100", 100);
    SetAmount(bumon, "60000", 5);
    std::string typed;
    WithForm(bumon, [&](Tzenjitu& f) {
      TypeInto(f, f.LibXGrid1, "40000", "55");
      ASSERT_TRUE(f.Table1->Locate("code", db::Variant(std::string("40000")), {}));
      typed = f.Table1->FieldByName("前年実績")->AsString();
    });
    EXPECT_EQ(typed == "55", c.headingTyped) << typed;
    const std::map<std::string, std::string> stored = Amounts(bumon);
    for (const auto& [code, value] : c.expected) EXPECT_EQ(stored.at(code), value) << code;
  }

  EditionCode = "Brimex2";
  Exec("AAA", "DELETE FROM Mkamoku");
  AddChart(1, std::vector<ChartRow>(std::begin(chart), std::end(chart)));
  std::vector<std::string> secondTab;
  WithForm(1, [&](Tzenjitu& f) {
    EXPECT_TRUE(f.TabSheet2->TabVisible());
    EXPECT_TRUE(f.TabSheet3->TabVisible());
    f.PageControl1->SelectNextPage(true);
    EXPECT_EQ(f.StatementClause(), " FlgB=3");
    secondTab = ShownCodes(f);
  });
  EXPECT_EQ(secondTab, std::vector<std::string>{"71000"});
}

// Another department from the lookup is recalculated and shown; a summary whose
// consolidation is cancelled is refused with a message and keeps its figures.
TEST_F(PreviousYearTest, TheLookupChangesTheDepartmentAndARefusalChangesNothing) {
  AddDepartment(3, "本堂計", false);
  for (int b = 0; b <= 3; ++b) AddChart(b);
  SetAmount(2, "41100", 4000);
  SetAmount(3, "41100", 99);
  std::string shownDepartment, shownTotal;
  bool noticeAfterRefusal = true;
  WithForm(1, [&](Tzenjitu& f) {
    f.DBLookupComboBox1->SelectRow(2);  // 墓地
    ASSERT_TRUE(f.Table1->Locate("code", db::Variant(std::string("49000")), {}));
    shownDepartment = f.Table1->FieldByName("B_ID")->AsString();
    shownTotal = f.Table1->FieldByName("前年実績")->AsString();
    driver.AnswerModal<Theigou>([](Theigou& g) { QTest::mouseClick(g.LibBtBtn1->Widget(), Qt::LeftButton); });
    f.DBLookupComboBox1->SelectRow(3);  // 本堂計, its consolidation cancelled
    noticeAfterRefusal = f.Labelbumon->Visible();
    EXPECT_EQ(f.Table1->Filter().find("B_ID=2 "), 0u) << f.Table1->Filter();
    EXPECT_EQ(f.DBLookupComboBox1->KeyValue().AsInteger(), 2);
  });
  EXPECT_EQ(shownDepartment, "2");
  EXPECT_EQ(shownTotal, "4000");
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Text, "計算は中止されました。");
  EXPECT_FALSE(noticeAfterRefusal);  // the grid stays on 墓地
  EXPECT_EQ(Amounts(3).at("41100"), "99");
  EXPECT_EQ(Amounts(3).at("49000"), "");
}

TEST_F(PreviousYearTest, TheExcelCopyWritesTheFirstGridsRows) {
  AddChart(1);
  SetAmount(1, "41100", 500000);
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithForm(1, [&](Tzenjitu& f) {
    QTest::mouseClick(f.Button5->Widget(), Qt::LeftButton);
    EXPECT_TRUE(f.Button5->Enabled());
  });
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  ASSERT_FALSE(opener.Target().empty());
  const report::testing::Sheet sheet = report::testing::ReadSheet(opener.Target());
  EXPECT_EQ(sheet.RowOf("前年度実績"), 0);
  EXPECT_NE(sheet.RowOf("当期収支差額"), -1);
  const std::vector<report::testing::SheetCell> row = sheet.Row(sheet.RowOf("寄付金収入"));
  ASSERT_EQ(row.size(), 3u);
  // The account code is text, the amount a number.
  EXPECT_FALSE(row[0].number);
  EXPECT_EQ(row[0].text, "41100");
  EXPECT_TRUE(row[2].number);
  EXPECT_EQ(row[2].value, 500000);
}

TEST_F(PreviousYearTest, TheMainMenuKeepsItsPreviousYearCommandHidden) {
  Tmain* menu = ui::TForm::Create<Tmain>(nullptr);
  EXPECT_FALSE(menu->Button14->Visible());
  menu->Release();
  EXPECT_TRUE(IsFormRegistered("Tzenjitu"));
}

}  // namespace
}  // namespace app::testing
