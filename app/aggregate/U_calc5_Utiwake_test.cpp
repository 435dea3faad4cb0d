// The department breakdown tables on the journal tests' books (departments 0-4, the chart
// 10100-52300): their layout, the column map, the captions, the opening balances, budgets
// and the refusal of a selection the layout cannot hold. Figures are worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/aggregate/aggregate_testing.h"
#include "platform/rtl/exceptions.h"

namespace app {
namespace {

using testing::FieldValues;
using Names = std::vector<std::string>;

using app::testing::I;
using app::testing::M;

// Gives the layout tests the journal fixture's books. The opening-balance fixture further down
// derives from this class and adds its own accounts on top.
class UtiwakeTableTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    MakeCurrent(0, 0);
  }
  // Reads one cell of utiwake, picked by kubun, account code and column name. The value comes back
  // as text, so the tests can tell an empty cell ("") from a written zero ("0").
  std::string U(int Kubun, const std::string& Code, const std::string& Column) {
    return Breakdown("utiwake", Kubun, Code, Column);
  }
};

TEST_F(UtiwakeTableTest, LayoutOfThreeSelectedDepartments) {
  MarkMembers({0, 1, 2});
  // The first argument decides whether opening balances are written: 0 writes them, 1 leaves them
  // out. The second switches on the first elimination in naitori.
  Calc5->utiwakeCreateTable(1, false);
  EXPECT_EQ(UtiwakeBumonCount, 3);
  // The three selected departments, code 0 included, plus naitori and kei: 3 + 2 = 5.
  EXPECT_EQ(UtiwakeColumnCount, 5);
  const Names u = FieldNames("WWW", "utiwake");
  // Eight fixed columns come first, so index 8 is the first department column, which later tests
  // rely on. 部門0 stands behind the other departments although its code is the lowest.
  EXPECT_EQ(u, (Names{"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgE", "FlgH", "kubun", "部門1", "部門2", "部門0",
                      "naitori", "kei", "FlgG", "G1", "G2", "chk"}));
  const Names u2 = FieldNames("WWW", "utiwake2");
  // Same layout as utiwake except for SNo, which sits between kei and FlgG.
  EXPECT_EQ(u2, (Names{"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgE", "FlgH", "kubun", "部門1", "部門2", "部門0",
                       "naitori", "kei", "SNo", "FlgG", "G1", "G2", "chk"}));
  // Captions count from 1 and follow the column order: departments, the total for 部門0, the
  // elimination, the grand total. The entry after the last column must be blank.
  EXPECT_EQ(UtiwakeCaption[1], "本堂");
  EXPECT_EQ(UtiwakeCaption[2], "庫裏");
  EXPECT_EQ(UtiwakeCaption[3], "合計");
  EXPECT_EQ(UtiwakeCaption[4], "内部取引消去");
  EXPECT_EQ(UtiwakeCaption[5], "計");
  EXPECT_EQ(UtiwakeCaption[6], "");
  // Bpoint counts from 0, so department 1 has point 0 but caption 1. Code 0 yields -1 because its
  // column is the total, and so do the unselected departments 3 and 4 and the codes -1 and 101
  // beyond either end.
  struct Case {
    int code, point;
  } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, -1}, {4, -1}, {-1, -1}, {101, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(TCalc5::Bpoint(c.code), c.point) << c.code;
    EXPECT_EQ(TCalc5::Bpoint2(c.code), c.point) << c.code;
  }
  // Eight accounts, each once per kubun, with the chart's flags; an empty flag stays empty.
  EXPECT_EQ(Count("WWW", "utiwake"), 24);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(U(k, "52300", "FlgB"), "2");
    EXPECT_EQ(U(k, "21000", "FlgC"), "1");
    EXPECT_EQ(U(k, "21000", "FlgG"), "");
    EXPECT_EQ(U(k, "10100", "FlgG"), "1");
    EXPECT_EQ(U(k, "10100", "部門1"), "");
  }
}

TEST_F(UtiwakeTableTest, CodesWithGapsAndASingleDepartment) {
  AddDepartment(7, "分院", true);
  MarkMembers({0, 3, 7});
  Calc5->utiwakeCreateTable(1, false);
  // Points follow the rank among the selected departments, not the code: 3 and 7 become 0 and 1,
  // with no room kept for the codes between them.
  EXPECT_EQ(TCalc5::Bpoint(3), 0);
  EXPECT_EQ(TCalc5::Bpoint(7), 1);
  EXPECT_EQ(TCalc5::Bpoint(1), -1);
  EXPECT_EQ(FieldNames("WWW", "utiwake")[8], "部門3");
  EXPECT_EQ(FieldNames("WWW", "utiwake")[9], "部門7");

  // MarkMembers only adds marks in F11, so the earlier selection has to be cleared before a new
  // one is made.
  Exec("AAA", "UPDATE BUMON SET F11=0");
  MarkMembers({2});
  UtiwakeColumnMap[7] = 5;  // a previous run's entry is cleared
  Calc5->utiwakeCreateTable(1, false);
  // A lone department gets no column of its own. The count is 1, the captions start directly with
  // the total, and Bpoint(2) is -1 although 2 is the selected code.
  EXPECT_EQ(UtiwakeBumonCount, 1);
  EXPECT_EQ(UtiwakeCaption[1], "合計");
  EXPECT_EQ(UtiwakeCaption[2], "内部取引消去");
  EXPECT_EQ(UtiwakeCaption[3], "計");
  EXPECT_EQ(TCalc5::Bpoint(7), -1);
  EXPECT_EQ(TCalc5::Bpoint(2), -1);
  const Names u = FieldNames("WWW", "utiwake");
  // Index 7 is kubun, the last fixed column; 部門0 follows it at once.
  EXPECT_EQ(Names(u.begin() + 7, u.begin() + 12), (Names{"kubun", "部門0", "naitori", "kei", "FlgG"}));
}

TEST_F(UtiwakeTableTest, BrimexNamesTheLevelTotalByTheFirstColumnsLevel) {
  EditionCode = "Brimex2";
  // F4 holds the department's level. Department 1 is the first column, so its level 2 picks the
  // caption of kei.
  Exec("AAA", "UPDATE BUMON SET F4=2 WHERE code=1");
  Exec("AAA", "UPDATE BUMON SET F4=3 WHERE code=2");
  MarkMembers({0, 1, 2});
  Calc5->utiwakeCreateTable(1, false);
  EXPECT_EQ(UtiwakeCaption[5], "事業区分計");
  // Levels count from 1 like the captions; entry 3 belongs to the 部門0 column and stays 0.
  EXPECT_EQ(UtiwakeLevel[1], 2);
  EXPECT_EQ(UtiwakeLevel[2], 3);
  EXPECT_EQ(UtiwakeLevel[3], 0);
}

TEST_F(UtiwakeTableTest, FundTableHasDepartmentColumnsOnlyInItsEditions) {
  MarkMembers({0, 1, 2});
  struct Case {
    const char* edition;
    bool columns;
  } cases[] = {{"Morvix2", true}, {"Lunetx2", true}, {"Sovrax1", false}};
  for (const Case& c : cases) {
    EditionCode = c.edition;
    Calc5->utiwakeCreateTable(1, false);
    const Names u2 = FieldNames("WWW", "utiwake2");
    // Without department columns the fixed eight are followed directly by 部門0, so index 8 tells
    // the two layouts apart. The account table utiwake keeps its department columns in each of the
    // three editions.
    EXPECT_EQ(u2[8], c.columns ? "部門1" : "部門0") << c.edition;
    EXPECT_EQ(FieldNames("WWW", "utiwake")[8], "部門1") << c.edition;
  }
}

TEST_F(UtiwakeTableTest, DusorxWithoutCodeZeroLeavesItsLastDepartmentWithoutAColumn) {
  EditionCode = "Dusorx4";
  MarkMembers({1, 2, 3});
  Calc5->utiwakeCreateTable(1, false);
  // Three marks give the same width as a selection with code 0: two department columns, 部門0,
  // naitori and kei. Codes 1 and 2 take the two columns and 3 maps to -1.
  EXPECT_EQ(UtiwakeColumnCount, 5);
  EXPECT_EQ(TCalc5::Bpoint(1), 0);
  EXPECT_EQ(TCalc5::Bpoint(2), 1);
  EXPECT_EQ(TCalc5::Bpoint(3), -1);
  const Names u = FieldNames("WWW", "utiwake");
  EXPECT_EQ(Names(u.begin() + 8, u.begin() + 11), (Names{"部門1", "部門2", "部門0"}));
}

TEST_F(UtiwakeTableTest, ASelectionOutsideTheLayoutIsRefusedAndTheTablesStay) {
  MarkMembers({0, 1, 2});
  Calc5->utiwakeCreateTable(1, false);
  // A snapshot of the rows from a valid run; each refused run below is compared with it.
  const auto before = QueryRows("WWW", "SELECT * FROM utiwake ORDER BY kubun, code");
  // The second case breaks the limit on the code with only two departments, the third the limit on
  // the count with codes that are all below 100. Both give the same message.
  struct Case {
    const char* name;
    std::vector<int> members;
    const char* message;
  } cases[] = {
      {"none", {}, "集計できる部門がありません。"},
      {"code 100", {1, 100}, "部門は98まで、部門コードは99までしか集計できません。"},
      {"99 departments", {}, "部門は98まで、部門コードは99までしか集計できません。"},
  };
  AddDepartment(100, "百", true);
  // Together with the fixture's 0-4 this fills the codes without a gap, so the conditions on code
  // below select an exact number of departments.
  for (int c = 5; c < 100; ++c) AddDepartment(c, "部門", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "UPDATE BUMON SET F11=0");
    // Codes 0 to 98 are 99 departments, one too many. The empty member list that follows leaves
    // these marks in place.
    if (std::string(c.name) == "99 departments") Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code<99");
    MarkMembers(c.members);
    // Counting the boxes before the call proves that this refusal showed exactly one message, not
    // that an older one is still the last.
    const size_t boxes = driver.Boxes().size();
    EXPECT_THROW(Calc5->utiwakeCreateTable(0, false), rtl::EAbort);
    ASSERT_EQ(driver.Boxes().size(), boxes + 1);
    EXPECT_EQ(driver.Boxes().back().Text, c.message);
    EXPECT_EQ(QueryRows("WWW", "SELECT * FROM utiwake ORDER BY kubun, code"), before);
    // The column map and the count must also survive, since they describe the table that is still
    // there: three departments, with 2 at point 1.
    EXPECT_EQ(UtiwakeBumonCount, 3);
    EXPECT_EQ(TCalc5::Bpoint(2), 1);
  }
  // 98 departments fit.
  Exec("AAA", "UPDATE BUMON SET F11=0");
  // Codes 0 to 97 are exactly 98 departments. Code 0 has no point and 1 has point 0, so 97 ends at
  // point 96.
  Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code<98");
  Calc5->utiwakeCreateTable(1, false);
  EXPECT_EQ(UtiwakeBumonCount, 98);
  EXPECT_EQ(TCalc5::Bpoint(97), 96);
}

// Openings and budgets: department 1 and 2 under 0; a small balance sheet with a running
// sum row (FlgG 112) over the FlgG 110/100 rows, a FlgG 132 row over the 901-919 openings,
// and the designated accounts.
class UtiwakeOpeningTest : public UtiwakeTableTest {
 protected:
  void SetUp() override {
    UtiwakeTableTest::SetUp();
    using V = FieldValues;
    // FlgG gives a row its part in the openings: 110 and 100 are summed into the 112 row that
    // follows them in code order.
    AddJournalAccount("30100", "基本金", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(110)}});
    AddJournalAccount("30200", "積立金", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(100)}});
    AddJournalAccount("30900", "純資産計", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(112)}});
    AddJournalAccount("31000", "指定正味", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(132)}});
    // Two accounts share 905 so that the test can show which of them the designated code keeps.
    AddJournalAccount("32000", "指定Ａ", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(905)}});
    AddJournalAccount("32100", "指定Ｂ", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(905)}});
    AddJournalAccount("32200", "借方指定", V{{"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(906)}});
    AddJournalAccount("42000", "指定収入", V{{"FlgB", I(2)}, {"FlgC", I(1)}, {"FlgG", I(922)}});
    SetDeptAccount(1, "30100", {{"期首繰越", M(1000)}});
    SetDeptAccount(2, "30100", {{"期首繰越", M(2000)}});
    SetDeptAccount(1, "30200", {{"期首繰越", M(300)}});
    SetDeptAccount(1, "32000", {{"期首繰越", M(40)}, {"FlgG", I(905)}});
    // 919 is the upper end of the range the 132 row adds up. The FlgG of the department's own row
    // counts here, not the 905 given to the account.
    SetDeptAccount(2, "32100", {{"期首繰越", M(7)}, {"FlgG", I(919)}});
    SetDeptAccount(1, "32200", {{"期首繰越", M(5)}, {"FlgG", I(920)}});  // 920 is outside A
    // This and the next amount are far larger than the others, so a wrongly included row would
    // show at once in a sum.
    SetDeptAccount(3, "30100", {{"期首繰越", M(99999)}});  // not selected
    SetDeptAccount(0, "30100", {{"期首繰越", M(88888)}});  // row 0 has no column
    SetDeptAccount(1, "41000", {{"予算", M(300000)}, {"次年度予算", M(310000)}});
    SetDeptAccount(1, "10100", {{"期首繰越", M(120000)}, {"FlgG", I(1)}, {"FlgC", I(0)}});
    SetDeptAccount(2, "10100", {{"期首繰越", M(80000)}, {"FlgG", I(1)}, {"FlgC", I(0)}});
    // FlgC 1 marks the credit side, which is subtracted from the opening fund balance, while the
    // debit-side 10100 is added.
    SetDeptAccount(2, "21000", {{"期首繰越", M(6000)}, {"FlgG", I(1)}, {"FlgC", I(1)}});
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(1)}, {"code", std::string("#1020")}, {"科目名", std::string("前期末支払資金残高")}, {"FlgB", I(3)}, {"FlgC", I(1)}});
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(2)}, {"code", std::string("41000")}, {"科目名", std::string("寄付金収入／一般")}, {"FlgB", I(3)}, {"FlgC", I(1)}});
    // The row carries no account code; department and SNo alone tie it to the 41000 line of
    // kamoku2.
    AddRow("AAA", "Mkamoku2", {{"B_ID", I(2)}, {"SNo", int32_t(2)}, {"FlgB", I(3)}, {"予算", M(500)}, {"次年度予算", M(600)}});
    MarkMembers({0, 1, 2});
  }
};

TEST_F(UtiwakeOpeningTest, WithOpeningBalances) {
  Calc5->utiwakeCreateTable(0, false);
  EXPECT_EQ(U(1, "30100", "部門1"), "1000");
  EXPECT_EQ(U(1, "30100", "部門2"), "2000");
  // An ordinary account leaves the total column empty, whereas the summing rows below write a zero
  // there.
  EXPECT_EQ(U(1, "30100", "部門0"), "");
  EXPECT_EQ(U(1, "10100", "部門1"), "120000");
  // S after 30100 and 30200: 1,300 and 2,000; the later kubun get the same sums.
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(U(k, "30900", "部門1"), "1300");
    EXPECT_EQ(U(k, "30900", "部門2"), "2000");
    EXPECT_EQ(U(k, "30900", "部門0"), "0");
    // A: 40 (905) in 1, 7 (919) in 2; 920 counts no more.
    EXPECT_EQ(U(k, "31000", "部門1"), "40");
    EXPECT_EQ(U(k, "31000", "部門2"), "7");
    EXPECT_EQ(U(k, "31000", "kei"), "0");
  }
  // The index is FlgG less the array's base: 922 - 921 = 1 here, 905 - 901 = 4 and 906 - 901 = 5
  // below.
  EXPECT_EQ(DesignatedCodes921[1], "42000");
  EXPECT_EQ(DesignatedCodes901[4], "32100");  // the last in code order wins
  EXPECT_EQ(DesignatedCodes901[5], "");       // a debit-side account is not designated
  // Budgets, and the opening fund balance: 120,000 in 1; 80,000 - 6,000 in 2.
  EXPECT_EQ(U(2, "41000", "部門1"), "300000");
  // Kubun 2 takes the budget and kubun 3 the next year's budget; kubun 1 gets neither.
  EXPECT_EQ(U(3, "41000", "部門1"), "310000");
  EXPECT_EQ(U(1, "41000", "部門1"), "");
  EXPECT_EQ(Breakdown("utiwake2", 1, "#1020", "部門1"), "120000");
  EXPECT_EQ(Breakdown("utiwake2", 1, "#1020", "部門2"), "74000");
  EXPECT_EQ(Breakdown("utiwake2", 2, "41000", "部門2"), "500");
  EXPECT_EQ(Breakdown("utiwake2", 3, "41000", "部門2"), "600");
  // The name is stored whole, with the part before the slash.
  EXPECT_EQ(Breakdown("utiwake2", 1, "41000", "科目名"), "寄付金収入／一般");
  EXPECT_EQ(Breakdown("utiwake2", 1, "41000", "SNo"), "2");
}

TEST_F(UtiwakeOpeningTest, PeriodOnlyWritesNoOpenings) {
  // A leftover from an earlier run, which must be cleared even though this mode designates no
  // accounts.
  DesignatedCodes921[1] = "stale";
  Calc5->utiwakeCreateTable(1, false);
  for (const char* code : {"30100", "30900", "31000", "10100"}) {
    EXPECT_EQ(U(1, code, "部門1"), "") << code;
    EXPECT_EQ(U(1, code, "部門2"), "") << code;
  }
  for (const auto& c : DesignatedCodes921) EXPECT_EQ(c, "");
  for (const auto& c : DesignatedCodes901) EXPECT_EQ(c, "");
  // Budgets and the opening fund balance do not depend on the first argument and are written in
  // this mode too.
  EXPECT_EQ(U(2, "41000", "部門1"), "300000");
  EXPECT_EQ(Breakdown("utiwake2", 1, "#1020", "部門2"), "74000");
}

TEST_F(UtiwakeOpeningTest, FirstEliminationTakesTheInputDepartmentsSum) {
  using V = FieldValues;
  AddJournalAccount("15000", "拠点区分間貸付金", V{{"FlgB", I(1)}, {"FlgC", I(0)}});
  AddJournalAccount("15100", "事業区分間貸付金", V{{"FlgB", I(1)}, {"FlgC", I(0)}});
  AddJournalAccount("15200", "サービス区分間貸付金", V{{"FlgB", I(1)}, {"FlgC", I(0)}});
  for (const char* code : {"15000", "15100", "15200"}) {
    SetDeptAccount(1, code, {{"期首繰越", M(100)}});
    SetDeptAccount(2, code, {{"期首繰越", M(20)}});
  }
  // Both departments hold openings, 100 and 20. With 2 excluded the elimination is -100; counting
  // it would give -120.
  Exec("AAA", "UPDATE BUMON SET F1=0 WHERE code=2");  // 2 is no input department
  // The level of the current department decides which loans are eliminated: all three at level 0,
  // all but 15100 at level 1, none at level 3.
  struct Case {
    int level;
    const char *k15000, *k15100, *k15200;
  } cases[] = {{0, "-100", "-100", "-100"}, {1, "-100", "", "-100"}, {3, "", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    BumonF4 = c.level;
    Calc5->utiwakeCreateTable(0, true);
    EXPECT_EQ(U(1, "15000", "naitori"), c.k15000);
    EXPECT_EQ(U(1, "15100", "naitori"), c.k15100);
    EXPECT_EQ(U(1, "15200", "naitori"), c.k15200);
  }
  // Level 0 gave -100 above, so the empty cell here comes from the mode alone.
  NaitoriMode = 2;
  BumonF4 = 0;
  Calc5->utiwakeCreateTable(0, true);
  EXPECT_EQ(U(1, "15000", "naitori"), "");
}

TEST_F(UtiwakeOpeningTest, LunetxOpensTheFundBalanceByGroupCode) {
  EditionCode = "Lunetx2";
  // This edition goes by FlgH instead of FlgG: 500 in group 10 less 70 in group 20 gives 430. The
  // 120,000 on 10100 has no FlgH and stays out, and department 2, with no such rows, gets an empty
  // cell.
  SetDeptAccount(1, "10200", {{"期首繰越", M(500)}, {"FlgH", I(10)}});
  SetDeptAccount(1, "21000", {{"期首繰越", M(70)}, {"FlgH", I(20)}});
  Calc5->utiwakeCreateTable(1, false);
  EXPECT_EQ(Breakdown("utiwake2", 1, "#1020", "部門1"), "430");
  EXPECT_EQ(Breakdown("utiwake2", 1, "#1020", "部門2"), "");
}

TEST_F(UtiwakeTableTest, GroupMarksOfTheOtherEditions) {
  using V = FieldValues;
  // FlgA 10 makes a heading and FlgA 9, set on 41000 and 52000 below, a group within it.
  AddJournalAccount("40000", "収入の部", V{{"FlgA", I(10)}, {"FlgB", I(2)}});
  AddJournalAccount("50000", "支出の部", V{{"FlgA", I(10)}, {"FlgB", I(2)}});
  Exec("AAA", "UPDATE kamoku SET FlgA=9 WHERE code='41000' OR code='52000'");
  MarkMembers({0, 1});
  EditionCode = "Lunetx2";
  Calc5->utiwakeCreateTable(1, false);
  // G1 numbers the headings and G2 the groups. 50000 opens heading 2 but still has G2 1, because
  // the second group starts only at 52000. 40000 comes before the first group and already counts
  // to it, and the balance sheet account 10100 gets no marks.
  struct Case {
    const char *code, *g1, *g2;
  } lunet[] = {{"10100", "", ""},   {"40000", "1", "1"}, {"41000", "1", "1"},
               {"52000", "2", "2"}, {"50000", "2", "1"}, {"52300", "2", "2"}};
  for (const Case& c : lunet)
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(U(k, c.code, "G1"), c.g1) << c.code << " " << k;
      EXPECT_EQ(U(k, c.code, "G2"), c.g2) << c.code << " " << k;
    }
  EditionCode = "Brimex2";
  Calc5->utiwakeCreateTable(1, false);
  // Here G1 numbers the FlgA 9 groups instead of the headings, so 50000 stays in 1 and the change
  // comes at 52000.
  struct BrimexCase {
    const char *code, *g1;
  } brimex[] = {{"21000", ""}, {"41000", "1"}, {"50000", "1"}, {"52000", "2"}, {"52300", "2"}};
  for (const BrimexCase& c : brimex)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(U(k, c.code, "G1"), c.g1) << c.code << " " << k;
}

// A chart of four-digit codes: each run ends below the next heading's code as written,
// not as a five-digit number.
TEST_F(UtiwakeTableTest, GroupMarksOfAChartWithFourDigitCodes) {
  using V = FieldValues;
  // The fixture's five-digit accounts have to go, from the chart and from the department rows, so
  // that only four-digit codes bound the runs.
  Exec("AAA", "DELETE FROM kamoku");
  Exec("AAA", "DELETE FROM Mkamoku");
  AddJournalAccount("1010", "現金", V{{"FlgB", I(1)}});
  for (const char* heading : {"4000", "5000"}) AddJournalAccount(heading, "部", V{{"FlgA", I(10)}, {"FlgB", I(2)}});
  for (const char* group : {"4100", "5100"}) AddJournalAccount(group, "大科目", V{{"FlgA", I(9)}, {"FlgB", I(2)}});
  for (const char* account : {"4110", "5110"}) AddJournalAccount(account, "科目", V{{"FlgB", I(2)}});
  MarkMembers({0, 1});
  // In Brimex2 the heading 4000 stays empty, as no group has begun yet, while 5000 still belongs
  // to the group of 4100. G2 is not filled in that edition.
  struct Case {
    const char *edition, *code, *g1, *g2;
  } cases[] = {
      {"Lunetx2", "1010", "", ""},  {"Lunetx2", "4000", "1", "1"}, {"Lunetx2", "4100", "1", "1"},
      {"Lunetx2", "4110", "1", "1"}, {"Lunetx2", "5000", "2", "1"}, {"Lunetx2", "5100", "2", "2"},
      {"Lunetx2", "5110", "2", "2"}, {"Brimex2", "1010", "", ""},  {"Brimex2", "4000", "", ""},
      {"Brimex2", "4100", "1", ""}, {"Brimex2", "4110", "1", ""},  {"Brimex2", "5000", "1", ""},
      {"Brimex2", "5100", "2", ""}, {"Brimex2", "5110", "2", ""},
  };
  for (const char* edition : {"Lunetx2", "Brimex2"}) {
    EditionCode = edition;
    Calc5->utiwakeCreateTable(1, false);
    for (const Case& c : cases) {
      // The table holds the marks of the edition it was last built for, so only that edition's
      // cases can be checked.
      if (std::string(c.edition) != edition) continue;
      EXPECT_EQ(U(1, c.code, "G1"), c.g1) << edition << " " << c.code;
      EXPECT_EQ(U(1, c.code, "G2"), c.g2) << edition << " " << c.code;
    }
  }
}

TEST_F(UtiwakeTableTest, OneLevelDownAndTheSqlTables) {
  Exec("AAA", "UPDATE BUMON SET F4=1 WHERE code=1 OR code=3");
  Exec("AAA", "UPDATE BUMON SET F4=2 WHERE code=2");
  Exec("AAA", "UPDATE BUMON SET S1='10' WHERE code=3");
  MarkMembers({0, 1, 2, 3});
  // The current level is 0, so the columns go to the departments with F4 1, which are 1 and 3.
  // Department 2 is marked as well but sits at level 2 and gets no point.
  BumonF4 = 0;
  Calc5->utiwakeCreateTable_2(1, false);
  // Departments 1 and 3 together with code 0.
  EXPECT_EQ(UtiwakeBumonCount, 3);
  EXPECT_EQ(TCalc5::Bpoint(1), 0);
  EXPECT_EQ(TCalc5::Bpoint(3), 1);
  EXPECT_EQ(TCalc5::Bpoint(2), -1);
  EXPECT_EQ(UtiwakeCaption[3], "合計");
  const Names u = FieldNames("WWW", "utiwake");
  EXPECT_EQ(Names(u.begin() + 8, u.begin() + 11), (Names{"部門1", "部門3", "部門0"}));

  Calc5->utiwakeCreateTable2(false);
  // Drops the eight leading columns and returns the rest, so a column too many at the end would
  // also show.
  auto columns = [&](const char* Table) {
    const Names n = FieldNames("WWW", Table);
    return Names(n.begin() + 8, n.end());
  };
  // Department 3 is the only one given an S1 value, and the only one with a column here. utitblA2
  // has all three departments, and utitblA3 only 2, the one at level 2.
  EXPECT_EQ(columns("utitblA1"), (Names{"部門3", "部門0", "naitori", "kei", "FlgG"}));
  EXPECT_EQ(columns("utitblA2"), (Names{"部門1", "部門2", "部門3", "部門0", "naitori", "kei", "FlgG"}));
  EXPECT_EQ(columns("utitblA3"), (Names{"部門2", "部門0", "naitori", "kei", "FlgG"}));
  // The table is created with its columns but without rows.
  EXPECT_EQ(Count("WWW", "utitblA2"), 0);
}

}  // namespace
}  // namespace app
