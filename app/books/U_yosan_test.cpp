// The budgets: the budget in force and the roll-up of every budget column (figures worked
// by hand below), the revision switches, typing and the rows that refuse it, the copy
// into next year, and a summary department's copy of its members' totals.
#include "app/books/U_yosan.h"

#include <QAbstractButton>
#include <QTest>
#include <algorithm>
#include <map>
#include <tuple>

#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/books_testing.h"
#include "app/books/yosan_testing.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "engine/components/table.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using BudgetTest = BudgetFixture;

// With "補正額２" off: 予算 = 当初予算 + 補正額１ (+ 補正額３, 補正額４, none here):
//   41100 500,000 + 20,000 = 520,000; 41200 300,000 − 5,000 = 295,000; 51100 200,000
//   (its 30,000 of the second revision left out); 51200 150,000.
//   41000 (income subtotal) and 49000 (income total) 815,000; 51000 (expenditure
//   subtotal, shown positive on its side) and 59000 350,000; 59900 (difference) 465,000.
//   予算増減額: 41100 520,000 − 480,000 = 40,000; 41200 295,000 − 310,000 = −15,000;
//   41000 25,000. 補正額１ of 41000 = 20,000 − 5,000; 補正額５ (7,000) never in 予算.
// With it on: 41100 530,000, 51100 230,000, 41000 825,000, 51000 380,000, 59900 445,000.
TEST_F(BudgetTest, RecalculationGivesTheBudgetInForceAndRollsUpEveryColumn) {
  AddBudgetChart(1);
  AddBudgetChart(2);
  SetBudgets(1);
  SetBudgets(2);
  SetAmount(1, "40000", "当初予算", 999);  // a heading holds no amount
  std::map<std::string, std::string> off, offChange, on;
  WithForm(1, [&](Tyosan& f) {
    EXPECT_TRUE(f.DBCheckBox2->Checked());  // never set: on
    EXPECT_FALSE(f.Labelbumon->Visible());
    QTest::mouseClick(f.DBCheckBox2->Widget(), Qt::LeftButton, {}, QPoint(6, f.DBCheckBox2->Height() / 2));
    EXPECT_FALSE(f.DBCheckBox2->Checked());
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    off = Column(1, "予算");
    offChange = Column(1, "予算増減額");
    EXPECT_EQ(Column(1, "補正額１").at("41000"), "15000");
    EXPECT_EQ(Column(1, "補正額５").at("41000"), "7000");
    EXPECT_EQ(Column(1, "前年度予算").at("49000"), "790000");
    EXPECT_EQ(Column(1, "補正額１").at("51000"), "0");  // a zero sum reads 0, not empty
    EXPECT_EQ(Column(1, "当初予算").at("40000"), "");
    QTest::mouseClick(f.DBCheckBox2->Widget(), Qt::LeftButton, {}, QPoint(6, f.DBCheckBox2->Height() / 2));
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    on = Column(1, "予算");
    // The other department: its budget in force follows the switches too.
    f.DBLookupComboBox1->SelectRow(2);
  });
  EXPECT_EQ(off, (std::map<std::string, std::string>{{"40000", ""},
                                                      {"41000", "815000"},
                                                      {"41100", "520000"},
                                                      {"41200", "295000"},
                                                      {"49000", "815000"},
                                                      {"51000", "350000"},
                                                      {"51100", "200000"},
                                                      {"51200", "150000"},
                                                      {"59000", "350000"},
                                                      {"59900", "465000"}}));
  EXPECT_EQ(offChange.at("41100"), "40000");
  EXPECT_EQ(offChange.at("41200"), "-15000");
  EXPECT_EQ(offChange.at("41000"), "25000");
  for (const auto& budget : {on, Column(2, "予算")}) {
    EXPECT_EQ(budget.at("41100"), "530000");
    EXPECT_EQ(budget.at("51100"), "230000");
    EXPECT_EQ(budget.at("41000"), "825000");
    EXPECT_EQ(budget.at("51000"), "380000");
    EXPECT_EQ(budget.at("59900"), "445000");
    EXPECT_EQ(budget.at("40000"), "");
  }
  EXPECT_EQ(QueryRows("AAA", "SELECT chk2 FROM Head"), (std::vector<Row>{{{"chk2", "True"}}}));
}

// The passes of the roll-up on a chart of every kind of row (当初予算, 予算 the same):
//   41000 level 2 over an income row of 100 (FlgE 1) and an expenditure row of 30: 70;
//   41100 level 1 over the FlgE 1 row only: 100;
//   45000 total (4) of the input rows above it: 130, no sign change;
//   47000 total 51 since the top: 135 (46000 adds 5); 47100 total 5 since the top, S5
//   not restarted by 51: 142 (47050 adds 7);
//   48000 difference 6: 100 − 30 + 5 + 7 = 82; 51000 expenditure 20; 58000 difference 6
//   since the previous one: −20; 59000 and 59100 (7 and 8) since the top: 62;
//   special rows: 60000 (FlgG 150) 1,000, 60100 (151) 300, 60200 (111) 40;
//   60300 (152) = 300 + 40 = 340, 60400 (153) = 1,000 − 300 = 700.
// The account filter "支　出" when recalculating narrows nothing of the roll-up.
TEST_F(BudgetTest, RollUpPassesSumEachKindOfRow) {
  const BudgetRow chart[] = {
      {"41000", "収入小計", 2, 1},        {"41100", "会費小計", 1, 1},   {"41110", "会費", 0, 1, 1},
      {"41120", "会費戻し", 0, 0},         {"45000", "計4", 4, 1},       {"46000", "雑収入", 0, 1},
      {"47000", "計51", 51, 1},           {"47050", "受取利息", 0, 1},   {"47100", "計5", 5, 1},
      {"48000", "差額6", 6, 1},           {"51000", "事業費", 0, 0},     {"58000", "差額6b", 6, 0},
      {"59000", "差額7", 7, 0},           {"59100", "差額8", 8, 0},      {"60000", "特A", 10, 1, 0, 150},
      {"60100", "特B", 10, 1, 0, 151},    {"60200", "特C", 10, 1, 0, 111}, {"60300", "特B+C", 10, 1, 0, 152},
      {"60400", "特A-B", 10, 1, 0, 153},
  };
  AddBudgetChart(1, std::vector<BudgetRow>(std::begin(chart), std::end(chart)));
  for (auto [code, amount] : std::initializer_list<std::pair<const char*, double>>{
           {"41110", 100}, {"41120", 30}, {"46000", 5}, {"47050", 7}, {"51000", 20},
           {"60000", 1000}, {"60100", 300}, {"60200", 40}})
    SetAmount(1, code, "当初予算", amount);
  WithForm(1, [&](Tyosan& f) {
    Choose(f.RadioGroup4, 2);
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
  });
  const std::map<std::string, std::string> budget = Column(1, "予算"), initial = Column(1, "当初予算");
  const std::map<std::string, std::string> expected = {
      {"41000", "70"},  {"41100", "100"}, {"45000", "130"}, {"47000", "135"}, {"47100", "142"},
      {"48000", "82"},  {"58000", "-20"}, {"59000", "62"},  {"59100", "62"},  {"60300", "340"},
      {"60400", "700"}};
  for (const auto& [code, value] : expected) {
    EXPECT_EQ(budget.at(code), value) << code;
    EXPECT_EQ(initial.at(code), value) << code;
  }
}

// Enter computes the row typed into and moves down; derived rows refuse amounts.
TEST_F(BudgetTest, TypingComputesTheRowAndDerivedRowsRefuseAmounts) {
  AddBudgetChart(1);
  SetBudgets(1);
  std::string movedTo;
  WithForm(1, [&](Tyosan& f) {
    TypeInto(*f.DBGrid1, *f.Table1, "41200", 2, "350000");
    movedTo = f.Table1->FieldByName("code")->AsString();
    TypeInto(*f.DBGrid1, *f.Table1, "41000", 2, "1");  // a subtotal
    TypeInto(*f.DBGrid1, *f.Table1, "41000", 10, "寄付の見込み");
    ClickTab(f.PageControl1, 1);
    TypeInto(*f.DBGrid2, *f.Table2, "51100", 2, "260000");
  });
  EXPECT_EQ(movedTo, "49000");
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41200'", "予算"), "345000");
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41200'", "予算増減額"), "35000");
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41000'", "当初予算"), "850000");  // 500,000 + 350,000
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41000'", "注記"), "寄付の見込み");
  // 260,000 against this year's 230,000 (both revisions on).
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='51100'", "予算増減額２"), "30000");
}

// A budget typed past the largest amount a line takes (999,999,999,999 yen) is refused
// with a message naming it and the stored budget stays; the largest amount is taken.
TEST_F(BudgetTest, ABudgetPastTwelveDigitsIsRefusedAndTheStoredOneStays) {
  AddBudgetChart(1);
  SetBudgets(1);
  const std::string before = Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41200'", "当初予算");
  WithForm(1, [&](Tyosan& f) {
    const size_t boxes = driver.Boxes().size();
    TypeInto(*f.DBGrid1, *f.Table1, "41200", 2, "1000000000000");
    ASSERT_EQ(driver.Boxes().size(), boxes + 1);
    EXPECT_EQ(driver.Boxes().back().Text,
              "当初予算「1,000,000,000,000」は扱える金額 999,999,999,999円（12桁）を超えていますので、登録できません。");
    f.Table1->Cancel();
    TypeInto(*f.DBGrid1, *f.Table1, "51100", 2, "999999999999");
    EXPECT_EQ(driver.Boxes().size(), boxes + 1) << driver.Boxes().back().Text;
  });
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='41200'", "当初予算"), before);
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=1 AND code='51100'", "当初予算"), "999999999999");
}

// A hurried Return keeps next year's budget; Yes copies it and the change against this
// year follows: 41100 520,000 − 520,000 = 0, where it read 0 − 520,000 before.
TEST_F(BudgetTest, CopyToNextYearTakesTheRowsShownWhenConfirmed) {
  AddBudgetChart(1);
  SetBudgets(1);
  SetAmount(1, "51100", "次年度予算", 111);
  SetSwitch(2, false);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "Return");
    bool copyShown = false, revisedShown = true;
    std::string shownChange;
    WithForm(1, [&](Tyosan& f) {
      ClickTab(f.PageControl1, 1);
      copyShown = f.Button2->Visible();
      revisedShown = f.Button4->Visible();
      Choose(f.RadioGroup4, 1);
      if (yes) driver.AnswerBox(ui::mrYes);
      else driver.AnswerBoxWithReturn();
      QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton);
      // As the page shows it at once, before anything else recomputes the rows.
      ASSERT_TRUE(f.Table2->Locate("code", db::Variant(std::string("41100")), {}));
      shownChange = f.Table2->FieldByName("予算増減額２")->AsString();
      ClickTab(f.PageControl1, 0);
    });
    EXPECT_TRUE(copyShown);
    EXPECT_FALSE(revisedShown);
    ASSERT_FALSE(driver.Boxes().empty());
    EXPECT_EQ(driver.Boxes().back().Text, "今年度の予算を次年度に複写しますか？");
    const std::map<std::string, std::string> next = Column(1, "次年度予算");
    EXPECT_EQ(next.at("41100"), yes ? "520000" : "0");
    EXPECT_EQ(next.at("41200"), yes ? "295000" : "0");
    EXPECT_EQ(next.at("51100"), "111");
    const std::map<std::string, std::string> change = Column(1, "予算増減額２");
    EXPECT_EQ(change.at("41100"), yes ? "0" : "-520000");
    EXPECT_EQ(change.at("41200"), yes ? "0" : "-295000");
    EXPECT_EQ(shownChange, yes ? "" : "-520000");
  }
}

// Department 0 totals the marked departments; its rows take no typed amounts, but notes.
// "再計算" with new marks shows the new marks' totals at once.
TEST_F(BudgetTest, DepartmentZeroTakesTheMarkedDepartmentsTotals) {
  for (int d : {0, 1, 2}) AddBudgetChart(d);
  SetBudgets(1);
  SetAmount(2, "41100", "当初予算", 1000);
  SetSwitch(2, false);
  auto markAll = [](Theigou& g) { g.Button2Click(); };
  auto markOne = [](Theigou& g) {
    ASSERT_TRUE(g.Table1->Locate("code", db::Variant(int32_t(2)), {}));
    g.Table1->Edit();
    g.Table1->FieldByName("F12")->Clear();
    g.Table1->Post();
    g.Button2Click();
  };
  std::string both, afterRecalc;
  bool notice = false;
  WithForm(1, [&](Tyosan& f) {
    driver.AnswerModal<Theigou>(markAll);
    f.DBLookupComboBox1->SelectRow(0);
    notice = f.Labelbumon->Visible();
    both = Column(0, "当初予算").at("41100");
    TypeInto(*f.DBGrid1, *f.Table1, "41100", 2, "5");
    TypeInto(*f.DBGrid1, *f.Table1, "41100", 10, "合計の注記");
    driver.AnswerModal<Theigou>(markAll);  // the department's own choice keeps the marks
    driver.AnswerModal<Theigou>(markOne);  // then the recalculation's
    QTest::mouseClick(f.Button3->Widget(), Qt::LeftButton);
    afterRecalc = Column(0, "予算").at("41100");
  });
  EXPECT_TRUE(notice);
  EXPECT_EQ(both, "501000");
  EXPECT_EQ(afterRecalc, "520000");
  EXPECT_EQ(Column(0, "当初予算").at("41100"), "500000");
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=0 AND code='41100'", "注記"), "合計の注記");
}

// A summary department lacking an account takes every other account's own totals: the
// rows are matched by code, not by position; the mismatch is told once.
TEST_F(BudgetTest, SummaryDepartmentTakesItsMembersTotalsByCode) {
  EditionCode = "Pelnax1";  // members precede their summary department
  AddDepartment(3, "本堂計", false);
  for (int d : {0, 1, 2}) AddBudgetChart(d);
  std::vector<BudgetRow> lacking;
  for (const BudgetRow& r : kBudgetChart)
    if (std::string(r.code) != "41200") lacking.push_back(r);
  AddBudgetChart(3, lacking);
  SetBudgets(1);
  SetBudgets(2);
  SetSwitch(2, false);
  WithForm(1, [&](Tyosan& f) {
    driver.AnswerModal<Theigou>([](Theigou& g) { g.Button2Click(); });
    f.DBLookupComboBox1->SelectRow(3);
  });
  EXPECT_EQ(std::count_if(driver.Boxes().begin(), driver.Boxes().end(),
                          [](const ui::BoxRecord& b) { return b.Text == "WM科目とAM科目が一致していません。"; }),
            1);
  const std::map<std::string, std::string> budget = Column(3, "予算");
  EXPECT_EQ(budget.at("41100"), "1040000");
  EXPECT_EQ(budget.at("49000"), "1040000");  // without 41200, which it lacks
  EXPECT_EQ(budget.at("51100"), "400000");
  EXPECT_EQ(budget.at("51200"), "300000");
  EXPECT_EQ(Column(3, "前年度予算").at("41100"), "960000");
}

// A department whose consolidation is cancelled is not taken: the form stays on the one
// it shows.
TEST_F(BudgetTest, CancelledConsolidationKeepsTheDepartment) {
  for (int d : {0, 1}) AddBudgetChart(d);
  SetBudgets(1);
  int kept = -1;
  WithForm(1, [&](Tyosan& f) {
    driver.AnswerModal<Theigou>([](Theigou& g) {
      g.LibBtBtn1Click();
      g.Close();
    });
    f.DBLookupComboBox1->SelectRow(0);
    kept = BumonID;
    EXPECT_EQ(f.DBLookupComboBox1->KeyValue().AsInteger(), 1);
  });
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(driver.Boxes().back().Text, "計算は中止されました。");
  EXPECT_EQ(Column(1, "予算").at("41000"), "825000");
}

}  // namespace
}  // namespace app::testing
