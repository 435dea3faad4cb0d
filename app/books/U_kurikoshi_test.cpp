// The opening balances: typing into input rows, the subtotal, total and heading rows the
// recalculation derives (worked out by hand below), the rows that refuse keys, the zero
// filter, the summary department's copy of its members' totals and the edition branches.
#include "app/books/U_kurikoshi.h"
#include "app/books/U_kurikoshi2.h"
#include "app/books/U_kurikoshiP.h"

#include <QAbstractButton>
#include <QTest>
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/amount_sheet_testing.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibEdit.h"
#include "app/core/LibGrid.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "engine/components/table.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "testing/eventually.h"
#include "platform/ui/std_controls.h"
#include "platform/report/report_test_support.h"

namespace app::testing {
namespace {

using ChartRow = AmountChartRow;

// Department 1's balance sheet: levels in the comment of each group.
const ChartRow kChart[] = {
    {"10000", "資産の部", 9, 0},
    {"11000", "流動資産", 3, 0},
    {"11100", "現金預金", 2, 0},
    {"11110", "現金計", 1, 0},
    {"11111", "小口現金", 0, 0, 0, 1},
    {"11112", "手許現金", 0, 0, 0, 1},
    {"11120", "普通預金", 0, 0},
    {"12000", "固定資産", 3, 0},
    {"12100", "土地", 0, 0, 1},
    {"19000", "資産合計", 4, 0},
    {"20000", "負債の部", 9, 1},
    {"21000", "流動負債", 3, 1},
    {"21100", "未払金", 0, 1},
    {"29000", "負債合計", 4, 1},
    {"30000", "正味財産の部", 9, 1},
    {"31000", "基本財産", 0, 1},
    {"39000", "正味財産合計", 4, 1},
    {"39900", "負債及び正味財産の総計", 5, 1},
};

class OpeningBalanceTest : public AmountSheetFixture {
 protected:
  OpeningBalanceTest() : AmountSheetFixture(1, "期首繰越") {}
  void SetUp() override {
    AmountSheetFixture::SetUp();
    // The year header a department's choice copies into the work header.
    SetUpYear(rtl::EncodeDate(2023, 4, 1), {{"F12", int32_t(1)}});
  }

  using AmountSheetFixture::AddChart;
  void AddChart(int Bumon) { AddChart(Bumon, std::vector<ChartRow>(std::begin(kChart), std::end(kChart))); }

  // Opens the form for department Bumon as the main menu does (through the registry) and
  // runs Act while it is shown; the form closes afterwards.
  // Consolidate answers the consolidation dialogs a summary department shows after the
  // form opened.
  void WithForm(int Bumon, const std::function<void(Tkurikoshi&)>& Act,
                const std::function<void()>& Consolidate = {}) {
    // The departments' F1 in code order, as the main menu lists them at start.
    BumonF1List.clear();
    for (const Row& r : QueryRows("AAA", "SELECT code, F1 FROM BUMON ORDER BY code"))
      BumonF1List.push_back(r.at("F1").empty() ? 0 : std::stoi(r.at("F1")));
    ASSERT_TRUE(SelectDepartment(Bumon));
    ShowRegistered<Tkurikoshi>("Tkurikoshi", Act, Consolidate);
  }

  static void TypeInto(Tkurikoshi& F, const std::string& Code, const QString& Keys) {
    AmountSheetFixture::TypeInto(*F.AMkamokuTB, F.FixDBGrid1, Code, Keys);
  }
  static std::vector<std::string> ShownCodes(Tkurikoshi& F) { return AmountSheetFixture::ShownCodes(*F.AMkamokuTB); }
};

// Figures worked by hand: 11110 = 11111 + 11112 (FlgE 1) = 500,000; 11100 and 11000 =
// the input rows 11111, 11112, 11120 = 550,000; 12000 = 12100 = 1,500,000 (its
// sub-accounts 1,000,000 + 500,000); 19000 = 550,000 + 1,500,000; 21000 and 29000 =
// 120,000; 39000 = 1,930,000; 39900 = every credit input row = 2,050,000.
TEST_F(OpeningBalanceTest, TypedBalancesGiveTheSubtotalsTotalsAndBothSidesTotals) {
  AddChart(1);
  AddSubAccount("12100", "001", "本堂敷地", {1});
  AddSubAccount("12100", "002", "墓地敷地", {1});
  SetAmount(1, "10000", 777);  // a heading holds no amount
  std::string debitShown, creditShown;
  bool subsButtonOnPlainRow = true;
  WithForm(1, [&](Tkurikoshi& f) {
    EXPECT_FALSE(f.Labelbumon->Visible());
    // The sub-accounts' balances, entered in their dialog opened by a double click.
    ASSERT_TRUE(f.AMkamokuTB->Locate("code", db::Variant(std::string("12100")), {}));
    EXPECT_TRUE(f.Button3->Visible());
    driver.AnswerModal<Tkurikoshi2>([](Tkurikoshi2& d) {
      EXPECT_FALSE(d.DBGrid1->ReadOnly());
      Type("1000000");
      Key(Qt::Key_Return);
      Type("500000");
      Key(Qt::Key_Return);
      d.Close();
    });
    QTest::mouseDClick(f.FixDBGrid1->Widget(), Qt::LeftButton, {}, QPoint(100, 40));
    ASSERT_TRUE(f.AMkamokuTB->Locate("code", db::Variant(std::string("11111")), {}));
    subsButtonOnPlainRow = f.Button3->Visible();
    TypeInto(f, "11111", "300000");
    TypeInto(f, "11112", "200000");
    TypeInto(f, "11120", "50000");
    TypeInto(f, "21100", "120000");
    TypeInto(f, "31000", "1930000");
    // Rows whose balance is derived refuse keys: one with sub-accounts, one subtotal.
    TypeInto(f, "12100", "9");
    TypeInto(f, "11100", "9");
    debitShown = f.EditEx1->Text();
    creditShown = f.EditEx2->Text();
  });
  EXPECT_EQ(debitShown, "2,050,000");
  EXPECT_EQ(creditShown, "2,050,000");
  EXPECT_EQ(Amounts(1), (std::map<std::string, std::string>{{"10000", ""},
                                                              {"11000", "550000"},
                                                              {"11100", "550000"},
                                                              {"11110", "500000"},
                                                              {"11111", "300000"},
                                                              {"11112", "200000"},
                                                              {"11120", "50000"},
                                                              {"12000", "1500000"},
                                                              {"12100", "1500000"},
                                                              {"19000", "2050000"},
                                                              {"20000", ""},
                                                              {"21000", "120000"},
                                                              {"21100", "120000"},
                                                              {"29000", "120000"},
                                                              {"30000", ""},
                                                              {"31000", "1930000"},
                                                              {"39000", "1930000"},
                                                              {"39900", "2050000"}}));
  EXPECT_FALSE(subsButtonOnPlainRow);
  EXPECT_EQ(QueryRows("AAA", "SELECT hojo_CD, 期首繰越 FROM Mhojokamoku WHERE B_ID=1 ORDER BY hojo_CD"),
            (std::vector<Row>{{{"hojo_CD", "001"}, {"期首繰越", "1000000"}}, {{"hojo_CD", "002"}, {"期首繰越", "500000"}}}));
}

TEST_F(OpeningBalanceTest, SubtotalsOfZeroRowsShowZeroAndTheZeroFilterHidesThem) {
  AddChart(1);
  SetAmount(1, "31000", 1000);
  std::vector<std::string> shownAll, shownNonZero;
  WithForm(1, [&](Tkurikoshi& f) {
    shownAll = ShownCodes(f);
    Choose(f.RadioGroup1, 1);
    shownNonZero = ShownCodes(f);
    Choose(f.RadioGroup1, 0);
  });
  EXPECT_EQ(shownAll.size(), std::size(kChart));
  // Headings are empty, not zero: the filter keeps them with the non-zero rows.
  EXPECT_EQ(shownNonZero, (std::vector<std::string>{"10000", "20000", "30000", "31000", "39000", "39900"}));
  EXPECT_EQ(Amounts(1).at("11000"), "0");
  EXPECT_EQ(Amounts(1).at("19000"), "0");
}

// Choosing an input department brings every input department up to date first.
TEST_F(OpeningBalanceTest, ChoosingAnInputDepartmentRecalculatesEveryInputDepartment) {
  AddChart(1);
  AddChart(2);
  SetAmount(2, "21100", 4000);
  WithForm(1, [&](Tkurikoshi&) {});
  EXPECT_EQ(Amounts(2).at("21000"), "4000");
  EXPECT_EQ(Amounts(2).at("39900"), "4000");
}

// Level 4 and 5 sums of the other editions, the signed sums and the copies of FlgG rows.
struct EditionCase {
  const char* edition;
  std::vector<ChartRow> chart;
  std::vector<std::pair<const char*, double>> typed;
  std::map<std::string, std::string> expected;  // codes checked
};

TEST_F(OpeningBalanceTest, EditionBranchesComputeTheirRows) {
  const EditionCase cases[] = {
      // Sovrav2: a FlgG 12 row receives debit FlgG 2 rows minus credit FlgG 2 rows above it.
      {"Sovrav2",
       {{"11000", "流動資産", 0, 0, 0, 0, 2}, {"12000", "固定資産", 0, 0, 0, 0, 2}, {"21000", "負債", 0, 1, 0, 0, 2},
        {"22000", "差額", 10, 1, 0, 0, 12}, {"23000", "後の資産", 0, 1, 0, 0, 2}},
       {{"11000", 700}, {"12000", 300}, {"21000", 200}, {"23000", 50}},
       {{"22000", "800"}}},
      // Brimex2: a level-5 row sums only the credit-side input rows since the debit total.
      {"Brimex2",
       {{"11000", "資産", 0, 0}, {"19000", "資産計", 4, 0}, {"21000", "負債", 0, 1}, {"29000", "負債計", 4, 1},
        {"31000", "正味", 0, 1}, {"39900", "合計", 5, 1}},
       {{"11000", 100}, {"21000", 30}, {"31000", 70}},
       {{"19000", "100"}, {"29000", "30"}, {"39900", "100"}}},
      // Dusory2: a credit FlgG 11 row receives the debit FlgG 11 rows before it.
      {"Dusory2",
       {{"11000", "資産", 0, 0, 0, 0, 11}, {"12000", "資産2", 0, 0, 0, 0, 11}, {"21000", "写し", 10, 1, 0, 0, 11}},
       {{"11000", 5}, {"12000", 6}},
       {{"21000", "11"}}},
      // DUSORV2: FlgG 12 rows copy the last FlgG 11 row; the first FlgG 130 row is emptied.
      {"Dusorv2",
       {{"11000", "元", 0, 0, 0, 0, 11}, {"12000", "写し", 10, 0, 0, 0, 12}, {"13000", "空", 10, 0, 0, 0, 130},
        {"14000", "空2", 10, 0, 0, 0, 130}},
       {{"11000", 9}, {"13000", 8}, {"14000", 7}},
       {{"12000", "9"}, {"13000", "0"}, {"14000", "7"}}},
  };
  int bumon = 1;
  for (const EditionCase& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    Exec("AAA", "DELETE FROM Mkamoku");
    AddChart(bumon, c.chart);
    for (const auto& [code, amount] : c.typed) SetAmount(bumon, code, amount);
    WithForm(bumon, [&](Tkurikoshi&) {});
    const std::map<std::string, std::string> stored = Amounts(bumon);
    for (const auto& [code, value] : c.expected) EXPECT_EQ(stored.at(code), value) << code;
  }
}

// Dusorx4: accounts with FlgG 921-926 receive the running sums of their accounts' sub-accounts
// 921-926 over the FlgG 11 accounts before them.
TEST_F(OpeningBalanceTest, Dusorx4SumsTheDesignatedSubAccounts) {
  EditionCode = "Dusorx4";
  AddChart(1, {{"11000", "指定1", 0, 0, 0, 0, 11},
               {"11500", "計921", 10, 0, 0, 0, 921},
               {"12000", "指定2", 0, 0, 0, 0, 11},
               {"21000", "計921b", 10, 1, 0, 0, 921},
               {"22000", "計922", 10, 1, 0, 0, 922}});
  for (auto [account, sub, amount] : std::initializer_list<std::tuple<const char*, const char*, int>>{
           {"11000", "921", 100}, {"11000", "922", 5}, {"12000", "921", 20}}) {
    AddSubAccount(account, sub, "指定", {1});
    Exec("AAA", std::string("UPDATE Mhojokamoku SET 期首繰越=") + std::to_string(amount) +
                    " WHERE kamoku_CD='" + account + "' AND hojo_CD='" + sub + "'");
  }
  WithForm(1, [&](Tkurikoshi&) {});
  const std::map<std::string, std::string> stored = Amounts(1);
  EXPECT_EQ(stored.at("11500"), "100");
  EXPECT_EQ(stored.at("21000"), "120");
  EXPECT_EQ(stored.at("22000"), "5");
}

// A summary department takes each account's total of its members by the account's code:
// its rows lacking one account shift nothing onto the next.
TEST_F(OpeningBalanceTest, SummaryDepartmentTakesItsMembersTotalsByCode) {
  EditionCode = "Pelnax1";  // members precede their summary department
  AddDepartment(3, "本堂計", false);
  std::vector<ChartRow> lacking;
  for (const ChartRow& r : kChart)
    if (std::string(r.code) != "11120") lacking.push_back(r);
  AddChart(0);
  AddChart(1);
  AddChart(2);
  AddChart(3, lacking);
  for (auto [bumon, code, amount] : std::initializer_list<std::tuple<int, const char*, int>>{
           {1, "11111", 100}, {2, "11111", 20}, {1, "11120", 7}, {1, "12100", 1000},
           {2, "12100", 500}, {2, "21100", 30}, {1, "31000", 1000}, {2, "31000", 590}})
    SetAmount(bumon, code, amount);
  // Sub-account 002 is missing from department 3 as well.
  AddSubAccount("12100", "001", "本堂敷地", {0, 1, 2, 3});
  AddSubAccount("12100", "002", "墓地敷地", {0, 1, 2});
  AddSubAccount("12100", "003", "別院敷地", {0, 1, 2, 3});
  Exec("AAA", "UPDATE Mhojokamoku SET 期首繰越=400 WHERE B_ID=1 AND hojo_CD='001'");
  Exec("AAA", "UPDATE Mhojokamoku SET 期首繰越=60 WHERE B_ID=2 AND hojo_CD='001'");
  Exec("AAA", "UPDATE Mhojokamoku SET 期首繰越=9 WHERE B_ID=2 AND hojo_CD='003'");
  driver.AnswerModal<Theigou>([](Theigou& f) { f.Button2Click(); });
  bool notice = false, readOnly = false, subsReadOnly = false;
  auto mismatches = [&] {
    return std::count_if(driver.Boxes().begin(), driver.Boxes().end(),
                         [](const ui::BoxRecord& b) { return b.Text == "WM科目とAM科目が一致していません。"; });
  };
  long shownAtOpen = 0;
  WithForm(
      3,
      [&](Tkurikoshi& f) {
        notice = f.Labelbumon->Visible();
        readOnly = f.FixDBGrid1->ReadOnly();
        shownAtOpen = mismatches();
        TypeInto(f, "11111", "9");  // refused: a summary is not typed in
        ASSERT_TRUE(f.AMkamokuTB->Locate("code", db::Variant(std::string("12100")), {}));
        driver.AnswerModal<Tkurikoshi2>([&](Tkurikoshi2& d) {
          subsReadOnly = d.DBGrid1->ReadOnly();
          d.Close();
        });
        f.Button3Click();
      },
      [&] { driver.AnswerModal<Theigou>([](Theigou& g) { g.Button2Click(); }); });
  EXPECT_TRUE(notice);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(shownAtOpen, 1);
  EXPECT_EQ(mismatches(), 2);  // once more for the recalculation at the close
  EXPECT_TRUE(subsReadOnly);
  EXPECT_EQ(std::count_if(driver.Boxes().begin(), driver.Boxes().end(),
                          [](const ui::BoxRecord& b) { return b.Text == "WM補助科目とAM補助科目が一致していません。"; }),
            2);
  EXPECT_EQ(QueryRows("AAA", "SELECT hojo_CD, 期首繰越 FROM Mhojokamoku WHERE B_ID=3 ORDER BY hojo_CD"),
            (std::vector<Row>{{{"hojo_CD", "001"}, {"期首繰越", "460"}}, {{"hojo_CD", "003"}, {"期首繰越", "9"}}}));
  const std::map<std::string, std::string> stored = Amounts(3);
  EXPECT_EQ(stored.at("11111"), "120");
  EXPECT_EQ(stored.at("11112"), "0");
  EXPECT_EQ(stored.at("12100"), "1500");
  EXPECT_EQ(stored.at("21100"), "30");
  EXPECT_EQ(stored.at("31000"), "1590");
  EXPECT_EQ(stored.at("11000"), "120");  // without 11120, which the department lacks
  EXPECT_EQ(stored.at("39900"), "1620");
}

// A balance that is no number is refused by the field: each character that would make
// the cell's text no number is refused as it is typed, so what is stored is the number
// the accepted keys make.
TEST_F(OpeningBalanceTest, ABalanceThatIsNoNumberIsRefused) {
  AddChart(1);
  const struct {
    QString typed;
    const char* stored;
  } cases[] = {{"12x4", "124"}, {"1-2,4", "124"}, {"abc", "50000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    SetAmount(1, "11120", 50000);
    WithForm(1, [&](Tkurikoshi& f) {
      ASSERT_TRUE(f.AMkamokuTB->Locate("code", db::Variant(std::string("11120")), {}));
      f.FixDBGrid1->SetFocus();
      Type(c.typed);
      Key(Qt::Key_Return);
    });
    EXPECT_EQ(Amounts(1).at("11120"), c.stored);
  }
  EXPECT_TRUE(driver.Boxes().empty());
}

// "操作説明" opens the guide; "エクセル出力" writes the grid's rows into a workbook and
// opens it.
TEST_F(OpeningBalanceTest, TheGuideAndTheExcelCopyOpenWithTheDesktop) {
  AddChart(1);
  SetAmount(1, "31000", 1930000);
  {
    RecordingOpener opener(0);
    WithForm(1, [&](Tkurikoshi& f) {
      EXPECT_TRUE(f.Panel8->Visible());
      QTest::mouseClick(f.Panel8->Widget(), Qt::LeftButton);
    });
    testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
    EXPECT_EQ(opener.Target(), SiteAddress("manual/kurikoshi.pdf"));
  }
  const bool madeFolder = std::filesystem::create_directories(shell::ProgramFolder());
  RecordingOpener opener(0);
  WithForm(1, [&](Tkurikoshi& f) {
    QTest::mouseClick(f.Button5->Widget(), Qt::LeftButton);
    EXPECT_TRUE(f.Button5->Enabled());
  });
  for (const ui::BoxRecord& b : driver.Boxes()) ADD_FAILURE() << b.Text;
  if (madeFolder) std::filesystem::remove_all(shell::ProgramFolder());
  else std::filesystem::remove(CsvTempPath(shell::ProgramFolder()));
  testing_support::Eventually([&] { return std::filesystem::exists(opener.record()); });
  ASSERT_FALSE(opener.Target().empty());
  const report::testing::Sheet sheet = report::testing::ReadSheet(opener.Target());
  std::string all;
  for (const auto& [at, cell] : sheet.cells) all += cell.text + "|";
  for (const char* text : {"資産の部", "基本財産", "負債及び正味財産の総計"}) EXPECT_NE(all.find(text), std::string::npos) << all;
}

// ---- the print --------------------------------------------------------------------------------

using report::testing::LineWith;

int Occurrences(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

TEST_F(OpeningBalanceTest, PrintShowsBothSidesAndLeavesOutZeroAccountsAsChosen) {
  std::vector<ChartRow> chart(std::begin(kChart), std::end(kChart));
  // Zero accounts: an input row, and a level-3 row over one.
  chart.push_back({"11130", "定期預金", 0, 0});
  chart.push_back({"13000", "その他の資産", 3, 0});
  chart.push_back({"13100", "敷金", 0, 0});
  AddChart(1, chart);
  for (auto [code, amount] : std::initializer_list<std::pair<const char*, int>>{
           {"11111", 300000}, {"11112", 200000}, {"11120", 50000}, {"12100", 1500000}, {"21100", 120000},
           {"31000", 1930000}})
    SetAmount(1, code, amount);
  const std::string pdf = (data.path() / "kurikoshi.pdf").string();
  std::vector<std::string> full, nonZero;
  WithForm(1, [&](Tkurikoshi& f) {
    driver.AnswerModal<TkurikoshiPForm>([&](TkurikoshiPForm& d) {
      EXPECT_TRUE(d.RadioGroup1B->Visible());  // zero accounts are left out by default
      Choose(d.RadioGroup1, 0);
      EXPECT_FALSE(d.RadioGroup1B->Visible());
      full = PreviewPdf(driver, pdf, [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
      Choose(d.RadioGroup1, 1);
      EXPECT_TRUE(d.RadioGroup1B->Visible());
      Choose(d.RadioGroup1B, 0);
      nonZero = PreviewPdf(driver, pdf, [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
      d.Close();
    });
    QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton);
  });
  ASSERT_EQ(full.size(), 1u);
  for (const ChartRow& r : chart) EXPECT_EQ(Occurrences(full[0], r.name), 1) << r.name;
  EXPECT_EQ(Occurrences(full[0], "2,050,000"), 2);  // the debit total and the credit total
  EXPECT_NE(LineWith(full[0], "資産の部").find("負債の部"), std::string::npos) << "side by side";
  EXPECT_NE(full[0].find("貸 借 対 照 表"), std::string::npos);
  EXPECT_NE(full[0].find("2023年3月31日"), std::string::npos);
  EXPECT_NE(full[0].find("本堂"), std::string::npos);  // the department as the facility

  ASSERT_EQ(nonZero.size(), 1u);
  EXPECT_EQ(Occurrences(nonZero[0], "定期預金"), 0);
  EXPECT_EQ(Occurrences(nonZero[0], "敷金"), 0);
  EXPECT_EQ(Occurrences(nonZero[0], "その他の資産"), 1);  // level 3 stays at zero
  EXPECT_EQ(Occurrences(nonZero[0], "資産の部"), 1);      // so do the headings
  EXPECT_EQ(QueryRows("HM", "SELECT P1, P3 FROM Regist WHERE ID=206"),
            (std::vector<Row>{{{"P1", "1"}, {"P3", "0"}}}));
}

}  // namespace
}  // namespace app::testing
