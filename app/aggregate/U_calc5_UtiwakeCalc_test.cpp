// The department breakdown posting on the journal tests' books: summary department 0 over
// departments 1 and 2, the period 2024-10-01 to 2025-03-31 of the year from 2024-04-01.
// Figures are worked out by hand in each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/aggregate/aggregate_testing.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::FieldValues;
using testing::JournalLine;

using app::testing::I;
using app::testing::M;

// The year start goes in as Kdate, the other two as Sdate and Edate, with both ends included. The
// gap from April to September tells the two tables apart: the fund table takes its lines
// regardless, the statement table only when it already holds the opening balances.
const rtl::TDateTime kKishu = rtl::EncodeDate(2024, 4, 1);
const rtl::TDateTime kFrom = rtl::EncodeDate(2024, 10, 1);
const rtl::TDateTime kTo = rtl::EncodeDate(2025, 3, 31);

class UtiwakeCalcTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    MarkMembers({0, 1, 2});
    MakeCurrent(0, 0);
  }
  // Bumon becomes FlgT, which picks the column. A negative Credit_ means the credit equals the
  // debit; any other value gives an unbalanced line, which the fund posting treats as special even
  // without a cash account. FlgU and FlgV are 0, so neither exclusion option drops the line.
  void Line(int SNo, int Bumon, int Y, int Mo, int D, const char* Debit, const char* Credit, double Amount,
            const char* DebitSub = "", double Credit_ = -1) {
    AddLine({.SNo = SNo, .hizuke = rtl::EncodeDate(Y, Mo, D), .Lcode = Debit, .LHcode = DebitSub,
             .Lkingaku = Amount, .Rcode = Credit, .Rkingaku = Credit_ < 0 ? Amount : Credit_, .FlgT = Bumon,
             .FlgU = 0, .FlgV = 0, .FlgW = 0});
  }
  // The order matters: the posting reads the work journal and adds to whatever the tables hold, so
  // both must be prepared first. With RG3 0 the expected balances include the openings and the
  // lines from April; with 1 they cover the period alone.
  void Run(int RG3, bool naitoriF = false, ui::TProgressBar* Bar = nullptr) {
    Calc1->makeDenpyou();
    MakeCurrent(0, 0);
    Calc5->utiwakeCreateTable(RG3, naitoriF);
    Calc5->utiwakeCalc1(kKishu, kFrom, kTo, naitoriF, Bar);
  }
  // An amount of the kubun 1 row; an empty amount reads "0".
  std::string U(const char* Table, const std::string& Code, const std::string& Column) {
    // The fallback hides the difference between an empty amount and a zero one. A test that cares
    // about it calls Breakdown directly.
    const std::string v = Breakdown(Table, 1, Code, Column);
    return v.empty() ? "0" : v;
  }
  // FlgC 1 makes an income row, which credits raise and debits lower; FlgC 0 makes an expenditure
  // row, which works the other way round. A test that adds no fund row has an empty fund table,
  // and PostFund then returns at once.
  void FundAccount(int SNo, const char* Code, int FlgC) {
    AddRow("AAA", "kamoku2", {{"SNo", int32_t(SNo)}, {"code", std::string(Code)}, {"科目名", std::string(Code)},
                              {"FlgB", I(3)}, {"FlgC", I(FlgC)}});
  }
};

// 10100 opens at 120,000 (1) and 80,000 (2); 52300's 10,001 of department 0 is shared
// 333/333/334, so 3,330 each to 1 and 2 (3 is outside the consolidation).
class WorkedPostingTest : public UtiwakeCalcTest {
 protected:
  void SetUp() override {
    UtiwakeCalcTest::SetUp();
    SetDeptAccount(1, "10100", {{"期首繰越", M(120000)}});
    SetDeptAccount(2, "10100", {{"期首繰越", M(80000)}});
    SetDeptAccount(1, "41000", {{"予算", M(300000)}, {"次年度予算", M(320000)}});
    Line(1, 1, 2024, 6, 1, "52100", "10100", 1000);
    Line(2, 1, 2024, 10, 5, "10100", "41000", 30000);
    Line(3, 2, 2024, 11, 10, "52100", "10100", 5000);
    Line(4, 0, 2024, 12, 1, "52300", "10100", 10001);
  }
};

// As the tables hold openings, the posting starts at Kdate instead of Sdate, so the June line of
// 1,000 counts in both 10100 and 52100.
TEST_F(WorkedPostingTest, BalancesIncludeTheYearBeforeThePeriod) {
  Run(0);
  struct Case {
    const char *code, *d1, *d2;
  } cases[] = {
      // 120,000 - 1,000 + 30,000 - 3,330; 80,000 - 5,000 - 3,330
      {"10100", "145670", "71670"},
      {"41000", "30000", "0"},
      {"52100", "1000", "5000"},
      {"52300", "3330", "3330"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U("utiwake", c.code, "部門1"), c.d1) << c.code;
    EXPECT_EQ(U("utiwake", c.code, "部門2"), c.d2) << c.code;
    EXPECT_EQ(U("utiwake", c.code, "naitori"), "0") << c.code;
  }
  // The budgets sit in rows of kubun 2 and 3, which the line posting leaves alone because its keys
  // ask for kubun 1. The last check uses Breakdown so that an empty amount is not read as 0.
  EXPECT_EQ(Breakdown("utiwake", 2, "41000", "部門1"), "300000");
  EXPECT_EQ(Breakdown("utiwake", 3, "41000", "部門1"), "320000");
  EXPECT_EQ(Breakdown("utiwake", 2, "10100", "部門1"), "");
}

// Without openings the June line falls outside the statement window: 10100 gets 30,000 - 3,330 =
// 26,670 in department 1 and -5,000 - 3,330 = -8,330 in department 2, and 52100 of department 1
// stays 0.
TEST_F(WorkedPostingTest, PeriodOnly) {
  Run(1);
  struct Case {
    const char *code, *d1, *d2;
  } cases[] = {
      {"10100", "26670", "-8330"},
      {"41000", "30000", "0"},
      {"52100", "0", "5000"},
      {"52300", "3330", "3330"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U("utiwake", c.code, "部門1"), c.d1) << c.code;
    EXPECT_EQ(U("utiwake", c.code, "部門2"), c.d2) << c.code;
  }
  EXPECT_EQ(EntryExchange[2], "");
}

TEST_F(UtiwakeCalcTest, InternalPairPostsIntoNaitoriOfBothTables) {
  using V = FieldValues;
  AddJournalAccount("43000", "他会計繰入金", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
  AddJournalAccount("53000", "他会計繰出金", V{{"FlgB", I(2)}, {"FlgC", I(0)}});
  FundAccount(1, "43000", 1);
  FundAccount(2, "53000", 0);
  AddVoucher(1, 1, "53000", "10200", 50000);
  AddVoucher(2, 2, "10200", "43000", 50000);
  Exec("AAA", "UPDATE denpyou1 SET FlgW=1");
  // Modes 0 and 1 make utiwakeCalc1 call naitoriDenpyou before it posts; the lines of department
  // 999 then land in the naitori column. The steps of Run are written out because the year start
  // is also passed as Sdate here, giving both tables the same dates.
  NaitoriMode = 0;
  Calc1->makeDenpyou();
  MakeCurrent(0, 0);
  Calc5->utiwakeCreateTable(1, true);
  Calc5->utiwakeCalc1(kKishu, kKishu, kTo, true);
  for (const char* table : {"utiwake", "utiwake2"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(U(table, "53000", "部門1"), "50000");
    // An elimination credits the expenditure account 53000 and debits the income account 43000.
    // Each moves against its own side, hence the minus in both tables.
    EXPECT_EQ(U(table, "53000", "naitori"), "-50000");
    EXPECT_EQ(U(table, "43000", "部門2"), "50000");
    EXPECT_EQ(U(table, "43000", "naitori"), "-50000");
  }
  EXPECT_EQ(U("utiwake", "10200", "naitori"), "0");
}

TEST_F(UtiwakeCalcTest, ModeTwoTotalsTheInputDepartmentsEvenWithoutLines) {
  SetDeptAccount(1, "10100", {{"期首繰越", M(120000)}});
  SetDeptAccount(2, "10100", {{"期首繰越", M(80000)}});
  // Mode 2 sums only the departments whose F1 is 1, so the total is 120,000 and not 200,000. The
  // sum is made from the columns after posting, which is why it needs no journal line.
  Exec("AAA", "UPDATE BUMON SET F1=0 WHERE code=2");
  NaitoriMode = 2;
  Run(0, true);
  EXPECT_EQ(U("utiwake", "10100", "部門0"), "120000");
  EXPECT_EQ(U("utiwake", "41000", "部門0"), "0");
}

TEST_F(UtiwakeCalcTest, MirrorRowsTakeTheGroupSumsAfterTheLastLine) {
  using V = FieldValues;
  // Two rows share FlgG 12 to show that each takes the whole group sum, not a part of it. 29000 is
  // also posted to directly, 29100 is not.
  AddJournalAccount("29000", "減価償却累計", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(12)}});
  AddJournalAccount("29100", "次期繰越", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(12)}});
  Exec("AAA", "UPDATE kamoku SET FlgG=2 WHERE code='52100'");
  // The FlgH statement row of 21000's group.
  Exec("AAA", "UPDATE kamoku SET FlgH=7 WHERE code='21000' OR code='52200'");
  Line(1, 1, 2024, 11, 1, "52100", "10100", 1000);  // FlgG 2 against cash: 1,000 to 12
  Line(2, 2, 2024, 11, 2, "52100", "29000", 300);   // against the 12 row itself: none
  Line(3, 2, 2024, 11, 3, "10100", "52100", 40);    // a credit: -40 to 12
  Line(4, 1, 2024, 11, 4, "21000", "10100", 60);    // 21000 moved against cash: 52200 (FlgH 7)
  Run(1);
  EXPECT_EQ(U("utiwake", "29100", "部門1"), "1000");
  EXPECT_EQ(U("utiwake", "29100", "部門2"), "-40");
  EXPECT_EQ(U("utiwake", "29000", "部門2"), "260");
  // Finish checks FlgG but not kubun, so the kubun 3 row receives the group sum as well.
  EXPECT_EQ(Breakdown("utiwake", 3, "29100", "部門1"), "1000");
  // 21000 has FlgB 1 and moved against cash, so its debit is looked up as kubun 1, FlgC 0, FlgB 2,
  // FlgH 7 and raises 52200. The same debit lowers 21000 itself, whose own side is credit.
  EXPECT_EQ(U("utiwake", "52200", "部門1"), "60");
  EXPECT_EQ(U("utiwake", "21000", "部門1"), "-60");
}

TEST_F(UtiwakeCalcTest, FundTable) {
  FundAccount(1, "41000", 1);
  FundAccount(2, "52100", 0);
  // A debit FlgH from 21 to 80 forces the expenditure side, so the missing fund row is reported.
  // Without it 52200 would have no side and its line would pass silently.
  Exec("AAA", "UPDATE kamoku SET FlgH=30 WHERE code='52200'");
  Line(1, 1, 2024, 6, 1, "52100", "10100", 1000);         // before the period
  Line(2, 1, 2024, 10, 5, "10100", "41000", 30000);
  Line(3, 2, 2024, 11, 1, "52100", "21000", 1000, "", 900);  // special
  Line(4, 2, 2024, 11, 2, "52100", "21000", 800);          // neither fund nor special
  Line(7, 1, 2024, 11, 3, "52200", "10100", 70);           // no fund row for 52200
  Line(8, 2, 2024, 11, 4, "10100", "41000", 5);            // posted after the message
  Run(1);
  EXPECT_EQ(U("utiwake", "52100", "部門1"), "0");
  // The June line reaches the fund table, whose window opens at the year start, while the
  // statement table above shows 0 for it.
  EXPECT_EQ(U("utiwake2", "52100", "部門1"), "1000");
  EXPECT_EQ(U("utiwake2", "41000", "部門1"), "30000");
  EXPECT_EQ(U("utiwake2", "52100", "部門2"), "1000");
  EXPECT_EQ(U("utiwake", "52100", "部門2"), "1800");
  EXPECT_EQ(U("utiwake2", "41000", "部門2"), "5");
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "伝票番号7枝番1には不正な伝票が含まれていますので、資金収支の集計がうまくできません。");
}

TEST_F(UtiwakeCalcTest, CreditTargetOfAGroupThatIsMissingShowsTheMessage) {
  FundAccount(1, "41000", 1);
  // A credit FlgH from 21 to 79 makes the line look for an income row by group instead of by code.
  // No fund row has FlgH 40, so the message appears. The 41000 row is there only so that the fund
  // table is not empty and the fund posting runs.
  Exec("AAA", "UPDATE kamoku SET FlgH=40 WHERE code='21000'");
  Line(5, 1, 2024, 11, 1, "10100", "21000", 100);
  Run(1);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "伝票番号5枝番1には不正な伝票が含まれていますので、資金収支の集計がうまくできません。");
}

// A salary voucher of a folder without a fund chart: 52100 1,000 against 10100 900 and a
// second line crediting the liability 21000 (FlgH 40) with 100. The statements take it;
// the breakdown posts it to the statement table and asks nothing.
TEST_F(UtiwakeCalcTest, WithoutAFundChartAnUnbalancedLineIsNoBadVoucher) {
  Exec("AAA", "UPDATE kamoku SET FlgH=40 WHERE code='21000'");
  Line(6, 1, 2024, 11, 25, "52100", "10100", 1000, "", 900);
  // With no debit code only the credit side is posted. Given a fund chart, this line would show
  // the message: it is unbalanced, and FlgH 40 would call for a fund row of that group.
  AddLine({.SNo = 6, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 11, 25), .Rcode = "21000", .Rkingaku = 100,
           .FlgT = 1, .FlgU = 0, .FlgV = 0, .FlgW = 0});
  Run(1);
  for (const auto& box : driver.Boxes()) ADD_FAILURE() << box.Text;
  EXPECT_EQ(U("utiwake", "52100", "部門1"), "1000");
  EXPECT_EQ(U("utiwake", "21000", "部門1"), "100");
}

TEST_F(UtiwakeCalcTest, ABadDesignatedSubAccountStopsTheRun) {
  using V = FieldValues;
  AddJournalAccount("12000", "指定預金", V{{"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(11)}});
  Line(1, 1, 2024, 11, 1, "52100", "10100", 100);
  // An account of FlgG 11 needs a sub-account from 921 to 926, so 950 ends the run. The check
  // comes after the 500 has been added to 12000 itself.
  Line(2, 1, 2024, 11, 2, "12000", "10100", 500, "950");
  Line(3, 1, 2024, 11, 3, "52100", "10100", 7);
  // The preparing steps stand outside the expectation, so that the abort can come only from
  // utiwakeCalc1.
  Calc1->makeDenpyou();
  MakeCurrent(0, 0);
  Calc5->utiwakeCreateTable(0, false);
  EXPECT_THROW(Calc5->utiwakeCalc1(kKishu, kFrom, kTo, false), rtl::EAbort);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "補助科目コードに不正がありましたので、この処理を終了して伝票入力画面に入って\"伝票点検\"で"
            "確認してください。");
  // What was posted before the line stays; nothing after it is posted.
  EXPECT_EQ(U("utiwake", "52100", "部門1"), "100");
  // The codes are stored before each line is posted, so after the stop the entry still holds the
  // sub-account of the line that caused it.
  EXPECT_EQ(EntryExchange[2], "950");
}

TEST_F(UtiwakeCalcTest, DesignatedSubAccountsPostToTheNamedAccount) {
  using V = FieldValues;
  AddJournalAccount("12000", "指定預金", V{{"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(11)}});
  AddJournalAccount("42000", "指定収入", V{{"FlgB", I(2)}, {"FlgC", I(1)}, {"FlgG", I(922)}});
  // 922 picks the second designated code, which is 42000 here. The sign follows the posted row,
  // not the target: 12000 has FlgC 0 and is debited, so 42000 is raised by 500.
  Line(1, 1, 2024, 11, 1, "12000", "10100", 500, "922");
  Run(0);
  EXPECT_EQ(U("utiwake", "12000", "部門1"), "500");
  EXPECT_EQ(U("utiwake", "42000", "部門1"), "500");
}

TEST_F(UtiwakeCalcTest, ExclusionsUnknownDepartmentsAndTheProgressBar) {
  JournalLine unsettled{.SNo = 1, .hizuke = rtl::EncodeDate(2024, 11, 1), .Lcode = "52100", .Lkingaku = 10,
                        .Rcode = "10100", .Rkingaku = 10, .FlgT = 1, .FlgU = 0, .FlgV = 1, .FlgW = 0};
  AddLine(unsettled);
  JournalLine adjustment = unsettled;
  adjustment.SNo = 2, adjustment.FlgV = 0, adjustment.FlgU = 1, adjustment.Lkingaku = adjustment.Rkingaku = 200;
  AddLine(adjustment);
  // These bring the journal to 2 + 197 + 1 = 200 lines. Skipped lines count toward progress too,
  // so the bar moves exactly at 100 and 200.
  for (int i = 0; i < 197; ++i) Line(10 + i, 3, 2024, 11, 1, "52100", "10100", 1);  // 3 has no column
  Line(300, 2, 2024, 11, 1, "52100", "10100", 3000);
  // Department 3's lines reach the work journal, but the breakdown leaves it out.
  MarkMembers({3});
  Calc1->makeDenpyou();
  // This must follow makeDenpyou, which needs department 3 as a member to take its lines, and
  // precede the table creation, which must give it no column.
  Exec("AAA", "UPDATE BUMON SET F11=0 WHERE code=3");
  MakeCurrent(0, 0);
  Calc5->utiwakeCreateTable(1, false);
  MikessaiOption = 1;
  SeiriOption = 1;
  auto bar = std::make_unique<ui::TProgressBar>(nullptr);
  std::vector<std::pair<int, int>> seen;
  driver.OnProcessMessages = [&] { seen.emplace_back(bar->Max(), bar->Position()); };
  Calc5->utiwakeCalc1(kKishu, kFrom, kTo, false, bar.get());
  // The handler refers to local variables, and the second run below also processes messages, so it
  // is removed as soon as the recorded run ends.
  driver.OnProcessMessages = nullptr;
  EXPECT_EQ(U("utiwake", "52100", "部門1"), "0");
  EXPECT_EQ(U("utiwake", "52100", "部門2"), "3000");
  EXPECT_EQ(U("utiwake", "52100", "部門0"), "0");
  EXPECT_EQ(bar->Max(), 0);
  // 200 lines: the bar at 100 and 200 of them.
  std::vector<std::pair<int, int>> posting;
  // Only the entries with the bar's maximum at 200 belong to the posting loop; other steps may
  // process messages as well.
  for (const auto& s : seen)
    if (s.first == 200) posting.push_back(s);
  EXPECT_EQ(posting, (std::vector<std::pair<int, int>>{{200, 100}, {200, 200}}));

  MikessaiOption = SeiriOption = 0;
  // Posting adds to the amounts already there, so the tables are made anew. The journal can stay,
  // since the two options are applied line by line during posting: 10 + 200 = 210.
  Calc5->utiwakeCreateTable(1, false);
  Calc5->utiwakeCalc1(kKishu, kFrom, kTo, false);
  EXPECT_EQ(U("utiwake", "52100", "部門1"), "210");
}

TEST_F(UtiwakeCalcTest, LunetxCashRowAndSharedGroups) {
  EditionCode = "Lunetx2";
  FundAccount(1, "41000", 1);
  FundAccount(2, "52100", 0);
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(3)}, {"code", std::string("#0020")}, {"FlgB", I(3)}, {"FlgC", I(1)}});
  AddRow("AAA", "kamoku2", {{"SNo", int32_t(4)}, {"code", std::string("52200")}, {"FlgB", I(3)}, {"FlgC", I(0)}});
  Exec("AAA", "UPDATE kamoku SET FlgH=5 WHERE code='52200' OR code='10200'");
  Line(1, 1, 2024, 11, 1, "10100", "41000", 900);
  Line(2, 1, 2024, 11, 2, "52100", "10100", 200);
  Line(3, 1, 2024, 11, 3, "52200", "10200", 50);  // the same FlgH: not posted
  Run(1);
  EXPECT_EQ(U("utiwake2", "52200", "部門1"), "0");
  // 900 - 200 up to "#0020".
  EXPECT_EQ(U("utiwake2", "#0020", "部門1"), "700");
}

TEST_F(UtiwakeCalcTest, DusorxEliminatesOtherAccountsInModeTwo) {
  EditionCode = "Dusorx4";
  using V = FieldValues;
  AddJournalAccount("43000", "他会計繰入金", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
  Line(1, 1, 2024, 11, 1, "10100", "43000", 400);
  NaitoriMode = 2;
  Run(1, true);
  EXPECT_EQ(U("utiwake", "43000", "部門0"), "400");
  // In mode 2 this comes from Totals and not from elimination lines: naitori is set to the negated
  // "部門0", which must therefore be summed first. 41000 stays 0 because its name lacks the searched
  // word.
  EXPECT_EQ(U("utiwake", "43000", "naitori"), "-400");
  EXPECT_EQ(U("utiwake", "41000", "naitori"), "0");
}

TEST_F(UtiwakeCalcTest, BrimexEliminatesAndDropsDivisionRowsInModeTwo) {
  EditionCode = "Brimex2";
  using V = FieldValues;
  AddJournalAccount("43000", "拠点区分間繰入金", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
  AddJournalAccount("44000", "事業区分間繰入金", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
  Line(1, 1, 2024, 11, 1, "10100", "43000", 400);
  Line(2, 2, 2024, 11, 1, "10100", "44000", 30);
  NaitoriMode = 2;
  Run(1, true);
  // Level 0: both are eliminated; the 拠点区分間 rows leave the tables.
  EXPECT_EQ(U("utiwake", "44000", "naitori"), "-30");
  // Three kubun rows for each of the 9 accounts that remain. The deletion does not look at kubun,
  // so 43000 loses all its rows.
  EXPECT_EQ(Count("WWW", "utiwake"), 3 * 9);
}


// 300 lines of the largest amount a line takes in each department: the breakdown adds
// them to the yen, as the trial balance does (no sum goes through floating point).
TEST_F(UtiwakeCalcTest, FifteenDigitSumsAreExactToTheYen) {
  // Twelve digits still fit a double exactly, so passing the amount through Line loses nothing;
  // the sums of 300 such lines are what is tested.
  const int64_t largest = 999'999'999'999;
  for (int i = 0; i < 300; ++i) {
    Line(1 + i, 1, 2024, 10, 1 + i % 28, "10100", "41000", static_cast<double>(largest));
    Line(301 + i, 2, 2024, 11, 1 + i % 28, "52100", "10100", static_cast<double>(largest - 1));
  }
  Run(1);
  const std::string d1 = std::to_string(300 * largest), d2 = std::to_string(300 * (largest - 1));
  EXPECT_EQ(d1, "299999999999700");
  EXPECT_EQ(U("utiwake", "41000", "部門1"), d1);
  EXPECT_EQ(U("utiwake", "52100", "部門2"), d2);
  EXPECT_EQ(U("utiwake", "10100", "部門1"), d1);
  // 10100 is only credited in department 2, and a credit lowers an account of FlgC 0, hence the
  // minus sign.
  EXPECT_EQ(U("utiwake", "10100", "部門2"), "-" + d2);
}

}  // namespace
}  // namespace app
