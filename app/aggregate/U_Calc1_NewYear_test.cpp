// The new-year steps on small work tables and journals: the carry-over of each kind of
// account and sub-account, the Pelnax1 opening rows, and the journal's deletion up to the
// boundary and renumbering in one sequence and per department, with the lines of no
// department kept and a renumbering that cannot hold every line refused.
#include <gtest/gtest.h>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/core/U_Shinnendo.h"
#include "platform/ui/edits.h"
#include "platform/rtl/date_time_text.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::FieldValues;
using testing::Row;

using app::testing::Money;

// Reads results back as text from the work tables in WWW, so a cleared column is expected as ""
// and a stored zero as "0". The two cases differ in the checks below.
class CalcB1Test : public testing::AggregateFixture {
 protected:
  std::string Account(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }
  // Needs both key columns: sub-account 001 exists under 10200 and under 41000, and the two are
  // carried differently.
  std::string Sub(const std::string& Code, const std::string& Sub, const std::string& Column) {
    return Value("WWW", "SELECT * FROM hojokamoku WHERE kamoku_CD='" + Code + "' AND hojo_CD='" + Sub + "'",
                 Column);
  }
};

// One CalcB1 call handles a row of each kind. FlgB 1 moves the closing balance to the opening,
// FlgB 2 and 3 shift the budgets and the result by one year, and a row without FlgB stays as it
// is.
TEST_F(CalcB1Test, ClosingFiguresBecomeTheNewYearsOpeningsBudgetsAndPreviousYear) {
  // There is an opening and a debit but no 残高合計. The empty opening expected below shows that
  // CalcB1 takes the stored closing figure and does not work out 50,000 + 9,000 itself.
  AddWorkAccount("10100", "現金", {{"FlgB", int16_t(1)}, {"期首繰越", Money(50000)}, {"借方", Money(9000)}});
  // The closing figure is 200,000 + 100,000 − 30,000 = 270,000. 予算 and 比 are filled because a FlgB
  // 1 account must keep them, while 前年実績 must be emptied.
  AddWorkAccount("10200", "普通預金",
                 {{"FlgB", int16_t(1)}, {"期首繰越", Money(200000)}, {"前残高", Money(200000)},
                  {"借方", Money(100000)}, {"貸方", Money(30000)}, {"残高合計", Money(270000)},
                  {"前年実績", Money(11)}, {"予算", Money(1000)}, {"比", 5.0}});
  AddWorkAccount("30000", "見出し", {{"残高合計", Money(999)}, {"予算", Money(7)}});
  // The amounts differ so that each target column reveals its source: 120,000 (100,000 + 20,000)
  // goes to 前年度予算, 150,000 to both 当初予算 and 予算, and 130,000 to 前年実績. 注記２ replaces 注記 and is then
  // emptied.
  AddWorkAccount("41000", "寄付金収入",
                 {{"FlgB", int16_t(2)}, {"予算", Money(120000)}, {"当初予算", Money(100000)},
                  {"補正額１", Money(20000)}, {"次年度予算", Money(150000)}, {"予算増減額", Money(30000)},
                  {"予算増減額２", Money(1)}, {"借方", Money(5)}, {"貸方", Money(130005)},
                  {"残高合計", Money(130000)}, {"差異", Money(-10000)}, {"注記", std::string("旧")},
                  {"注記２", std::string("新")}, {"比", 108.0}});
  AddWorkAccount("52100", "消耗品費", {{"FlgB", int16_t(3)}, {"次年度予算", Money(4000)}});
  // Puts the two key columns in front of the given values, so each call below lists only the
  // figures that matter to it.
  auto sub = [this](const char* Code, const char* Sub, const FieldValues& V) {
    FieldValues v = {{"kamoku_CD", std::string(Code)}, {"hojo_CD", std::string(Sub)}};
    v.insert(v.end(), V.begin(), V.end());
    AddRow("WWW", "hojokamoku", v);
  };
  // 220,000 is not 150,000 + 100,000, so the expected opening can only come from the stored 残高合計.
  // The budget of 3 must survive, as it does for the parent account of FlgB 1.
  sub("10200", "001", {{"期首繰越", Money(150000)}, {"借方", Money(100000)}, {"残高合計", Money(220000)},
                       {"予算", Money(3)}});
  sub("10200", "002", {{"期首繰越", Money(50000)}});
  // Under an income account the sub-account carries nothing over: budget, opening and closing
  // figure are all expected empty, unlike the sub-accounts of 10200.
  sub("41000", "001", {{"予算", Money(800)}, {"期首繰越", Money(1)}, {"残高合計", Money(900)}});
  // A kamoku2 row of FlgB 2 shifts its budgets as kamoku does, but its 比 is emptied, whereas
  // account 41000 in kamoku keeps 108.
  AddRow("WWW", "kamoku2",
         {{"SNo", int32_t(10)}, {"code", std::string("41000")}, {"FlgB", int16_t(2)}, {"予算", Money(4000)},
          {"次年度予算", Money(5000)}, {"残高合計", Money(4500)}, {"比", 112.5}, {"注記２", std::string("注")}});
  // A kamoku2 row of FlgB 1 is not carried over: its closing figure of 77 must still be there
  // afterwards.
  AddRow("WWW", "kamoku2", {{"SNo", int32_t(20)}, {"FlgB", int16_t(1)}, {"残高合計", Money(77)}});

  Calc1->CalcB1();

  struct Case {
    std::string code, column, expected;
  };
  const Case accounts[] = {
      // An empty closing balance opens empty.
      {"10100", "期首繰越", ""},
      {"10100", "借方", ""},
      {"10200", "期首繰越", "270000"},
      {"10200", "残高合計", ""},
      {"10200", "前残高", ""},
      {"10200", "前年実績", ""},
      {"10200", "予算", "1000"},
      {"10200", "比", "5"},
      {"30000", "残高合計", "999"},
      {"30000", "予算", "7"},
      {"41000", "前年度予算", "120000"},
      {"41000", "当初予算", "150000"},
      {"41000", "予算", "150000"},
      {"41000", "前年実績", "130000"},
      {"41000", "次年度予算", ""},
      {"41000", "補正額１", ""},
      {"41000", "予算増減額", ""},
      {"41000", "予算増減額２", ""},
      {"41000", "貸方", ""},
      {"41000", "残高合計", ""},
      {"41000", "差異", ""},
      {"41000", "注記", "新"},
      {"41000", "注記２", ""},
      {"41000", "比", "108"},
      // FlgB compared as a number: 3 is an income and expenditure class too; an empty
      // budget moves as 0.
      {"52100", "前年度予算", "0"},
      {"52100", "予算", "4000"},
  };
  // The code and column are added to the message because one loop checks all the cases, and a bare
  // mismatch would not tell which one failed.
  for (const Case& c : accounts) EXPECT_EQ(Account(c.code, c.column), c.expected) << c.code << " " << c.column;
  EXPECT_EQ(Sub("10200", "001", "期首繰越"), "220000");
  EXPECT_EQ(Sub("10200", "001", "借方"), "");
  EXPECT_EQ(Sub("10200", "001", "残高合計"), "");
  EXPECT_EQ(Sub("10200", "001", "予算"), "3");
  EXPECT_EQ(Sub("10200", "002", "期首繰越"), "");
  EXPECT_EQ(Sub("41000", "001", "予算"), "");
  EXPECT_EQ(Sub("41000", "001", "期首繰越"), "");
  EXPECT_EQ(Sub("41000", "001", "残高合計"), "");
  const Row fund = QueryRows("WWW", "SELECT * FROM kamoku2 WHERE SNo=10").at(0);
  EXPECT_EQ(fund.at("前年度予算"), "4000");
  EXPECT_EQ(fund.at("当初予算"), "5000");
  EXPECT_EQ(fund.at("予算"), "5000");
  EXPECT_EQ(fund.at("次年度予算"), "");
  EXPECT_EQ(fund.at("残高合計"), "");
  EXPECT_EQ(fund.at("比"), "");
  EXPECT_EQ(fund.at("注記"), "注");
  EXPECT_EQ(QueryRows("WWW", "SELECT * FROM kamoku2 WHERE SNo=20").at(0).at("残高合計"), "77");
}

// The closing figures 1, 2 and 7,000 tell the sources apart. The FlgG 100 row opens with the 7,000
// of the FlgG 140 row instead of its own 1, the FlgG 110 row opens empty, and the FlgG 140 row
// still opens with its own figure.
TEST_F(CalcB1Test, InPelnax1TheOpeningDifferenceRowTakesTheCarriedForwardRowAfterIt) {
  EditionCode = "Pelnax1";
  AddWorkAccount("10100", "差額", {{"FlgB", int16_t(1)}, {"FlgG", int16_t(100)}, {"残高合計", Money(1)}});
  AddWorkAccount("10110", "前期差額", {{"FlgB", int16_t(1)}, {"FlgG", int16_t(110)}, {"残高合計", Money(2)}});
  AddWorkAccount("10140", "繰越", {{"FlgB", int16_t(1)}, {"FlgG", int16_t(140)}, {"残高合計", Money(7000)}});
  Calc1->CalcB1();
  EXPECT_EQ(Account("10100", "期首繰越"), "7000");
  EXPECT_EQ(Account("10110", "期首繰越"), "");
  EXPECT_EQ(Account("10140", "期首繰越"), "7000");
}

class CalcB2Test : public testing::AggregateFixture {
 protected:
  // The amount serves as the line's identity: SNo and Sub_No may change in the run, so each test
  // gives every line a different amount and finds it again by that. FlgT is the department.
  void Line(int SNo, int Sub, rtl::TDateTime Date, int FlgT, double Amount) {
    AddVoucherLine({.SNo = SNo, .Sub_No = Sub, .hizuke = Date, .Lcode = "10100", .Rcode = "41000",
                    .Lkingaku = Amount, .Rkingaku = Amount, .tekiyou1 = "摘要", .FlgT = FlgT});
  }
  // "SNo-Sub_No date amount" of every journal line in key order.
  std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    for (const Row& r : QueryRows("AAA", "SELECT * FROM denpyou1 ORDER BY SNo, Sub_No"))
      lines.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("hizuke") + " " + r.at("Lkingaku"));
    return lines;
  }
  // Formats expected dates with DateToStr instead of fixed text, so the expectations do not spell
  // out a date format.
  static std::string D(int Y, int M, int Day) { return rtl::DateToStr(EncodeDate(Y, M, Day)); }
};

// Vouchers 5 and 6 go, 120 becomes 1, 121 becomes 2, and 122 splits into 3 and 4. Lines of
// departments 1 and 2 share vouchers 120 and 121, which must stay whole because the departments do
// not count in a single sequence.
TEST_F(CalcB2Test, OneSequenceRenumbersTheRemainingVouchersByDate) {
  Line(5, 1, EncodeDate(2025, 1, 10), 1, 1);
  Line(6, 1, EncodeDate(2025, 3, 31), 1, 2);  // on the boundary: goes
  Line(121, 1, EncodeDate(2025, 4, 2), 1, 21);
  Line(121, 2, EncodeDate(2025, 4, 2), 2, 22);
  Line(120, 1, EncodeDate(2025, 4, 1), 1, 11);  // the day after: stays
  Line(120, 2, EncodeDate(2025, 4, 1), 1, 12);
  Line(120, 3, EncodeDate(2025, 4, 1), 2, 13);
  // One voucher whose lines carry two dates becomes two.
  Line(122, 1, EncodeDate(2025, 4, 3), 1, 31);
  // The second date starts a new voucher, so this line turns from 122-2 into 4-1: its Sub_No
  // starts again at 1.
  Line(122, 2, EncodeDate(2025, 4, 4), 1, 32);
  SNoPerBumon = 0;
  Calc1->CalcB2(EncodeDate(2025, 3, 31));
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "1-1 " + D(2025, 4, 1) + " 11", "1-2 " + D(2025, 4, 1) + " 12",
                           "1-3 " + D(2025, 4, 1) + " 13", "2-1 " + D(2025, 4, 2) + " 21",
                           "2-2 " + D(2025, 4, 2) + " 22", "3-1 " + D(2025, 4, 3) + " 31",
                           "4-1 " + D(2025, 4, 4) + " 32"}));
  // The columns after the numbers come over, and the journal keeps its date index.
  const Row first = QueryRows("AAA", "SELECT * FROM denpyou1 WHERE SNo=2 AND Sub_No=2").at(0);
  EXPECT_EQ(first.at("FlgT"), "2");
  EXPECT_EQ(first.at("tekiyou1"), "摘要");
  EXPECT_EQ(first.at("Rcode"), "41000");
  kolvex::comp::TKOLVEXTable& t = Table("AAA", "denpyou1");
  // Opening through the date index makes the last record the one with the latest date, 4 April,
  // which is now voucher 4.
  t.SetIndexName("hizuke");
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("SNo")->AsInteger(), 4);
  t.Close();
  EXPECT_FALSE(Table("AAA", "W$$$").Exists());
}

// A department's numbers start at department × 10000 + 1: 10003 and 10004 become 10001 and 10002,
// and 20009 becomes 20001. Lines with FlgT 0 count from 990001, so 990007 becomes 990001.
TEST_F(CalcB2Test, PerDepartmentEachDepartmentHasItsRangeAndOtherLinesKeepTheirNumbers) {
  Line(990007, 1, EncodeDate(2025, 4, 5), 0, 1);
  Line(10003, 1, EncodeDate(2025, 4, 2), 1, 2);
  Line(10004, 1, EncodeDate(2025, 4, 3), 1, 3);
  Line(20009, 1, EncodeDate(2025, 4, 9), 2, 4);
  Line(20008, 1, EncodeDate(2025, 3, 1), 2, 5);  // before the boundary: goes
  Line(70001, 1, EncodeDate(2025, 4, 1), 7, 6);  // department 7 is past the count
  Line(56, 1, EncodeDate(2025, 4, 1), 1, 7);
  // Line takes FlgT as an int and cannot leave it null, so the null is set afterwards. A line
  // without a department keeps its number, here 56.
  Exec("AAA", "UPDATE denpyou1 SET FlgT=NULL WHERE SNo=56");
  SNoPerBumon = 1;
  BumonCount = 3;
  Calc1->CalcB2(EncodeDate(2025, 3, 31));
  EXPECT_EQ(Journal(), (std::vector<std::string>{
                           "56-1 " + D(2025, 4, 1) + " 7", "10001-1 " + D(2025, 4, 2) + " 2",
                           "10002-1 " + D(2025, 4, 3) + " 3", "20001-1 " + D(2025, 4, 9) + " 4",
                           "70001-1 " + D(2025, 4, 1) + " 6", "990001-1 " + D(2025, 4, 5) + " 1"}));
}

// A kept line whose number a renumbered voucher takes cannot be placed: the run raises
// and the journal keeps every line with its number.
TEST_F(CalcB2Test, ARenumberingThatCannotHoldEveryLineLeavesTheJournalAsItWas) {
  Line(10005, 1, EncodeDate(2025, 4, 2), 1, 2);
  // Department 9 is past BumonCount 2, so this line keeps 10001. Voucher 10005, the only one left
  // in department 1, would have to become 10001 as well, and the two collide.
  Line(10001, 1, EncodeDate(2025, 4, 1), 9, 3);
  Line(3, 1, EncodeDate(2025, 1, 1), 1, 4);
  SNoPerBumon = 1;
  BumonCount = 2;
  EXPECT_THROW(Calc1->CalcB2(EncodeDate(2025, 3, 31)), std::exception);
  // Voucher 3 is absent from the expected list: the deletion up to the boundary stands even though
  // the renumbering is refused.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"10001-1 " + D(2025, 4, 1) + " 3",
                                                 "10005-1 " + D(2025, 4, 2) + " 2"}));
}

// The new-year update run as the program runs it, with the aggregation's steps registered
// by the aggregation library: two departments carried into the new folder, the closed
// year's vouchers gone and the rest renumbered, the old folder untouched.
class NewYearRunTest : public testing::PostingFixture {
 protected:
  // The base fixture comes first because the rows below use its DataDir and tables. Voucher 8
  // falls in the closing year and feeds department 2's figures. Voucher 9 is dated after it, so it
  // must not affect them and must survive into the new journal.
  void SetUp() override {
    PostingFixture::SetUp();
    AddRow("HM", "headM", {{"PathName1", DataDir}});
    AddRow("HM", "PathRec", {{"No", int32_t(1)}, {"会計年度", std::string("2024 年度会計")}, {"データパス名", DataDir}});
    SetDeptAccount(1, "41000", {{"次年度予算", Money(150000)}});
    SetDeptAccount(2, "10100", {{"期首繰越", Money(1000)}});
    AddLine({.SNo = 8, .hizuke = EncodeDate(2024, 6, 1), .Lcode = "10100", .Lkingaku = 500, .Rcode = "41000",
             .Rkingaku = 500, .FlgT = 2, .FlgU = 0, .FlgV = 0, .FlgW = 0});
    AddLine({.SNo = 9, .hizuke = EncodeDate(2025, 4, 2), .Lcode = "52100", .Lkingaku = 700, .Rcode = "10100",
             .Rkingaku = 700, .FlgT = 2, .FlgU = 0, .FlgV = 0, .FlgW = 0});
    RegisterAggregateForms();
  }
  void TearDown() override {
    // Takes back what RegisterAggregateForms set up, the steps and the forms by name, before the
    // base fixture is torn down. A form added to that registration needs its name here too.
    SetNewYearSteps({});
    for (const char* name : {"Theigou", "TCalc1", "TCalc2", "TCalc3", "TCalc5", "TCalcM", "Tkikan", "Tkikan1B",
                             "Tkikan3C", "TkikanD"})
      UnregisterForm(name);
    PostingFixture::TearDown();
  }
  std::string Master(int Bumon, const std::string& Code, const std::string& Column) {
    return Value("AAA", "SELECT * FROM Mkamoku WHERE B_ID=" + std::to_string(Bumon) + " AND code='" + Code + "'",
                 Column);
  }
};

TEST_F(NewYearRunTest, TwoDepartmentsAreCarriedIntoTheNewFolderEndToEnd) {
  // Both values are taken before the run, because the run moves DataDir to the new folder and the
  // old journal is later compared with this count.
  const std::string old = DataDir;
  const int oldLines = Count("AAA", "denpyou1");
  auto* f = ui::TForm::Create<TShinnendo>(nullptr);
  // The answers for the dialog and the confirmation box are prepared before ShowModal, which does
  // not return until the dialog is closed. The ASSERT inside leaves only this callback, not the
  // whole test.
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    ASSERT_TRUE(s.Button1->Enabled()) << "the steps are registered";
    s.Edit2->SetText("2025");
    s.Button1->Click();
  });
  driver.AnswerBox(ui::mrYes);
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  f->Release();
  // Stops here if the folder did not change, since the checks below would otherwise read the old
  // year's data.
  ASSERT_NE(DataDir, old);
  // Department 1: cash 50,000 + 30,000 − 5,000 − 2,000; the deposit and its sub-account;
  // the income account's budgets and result.
  EXPECT_EQ(Master(1, "10100", "期首繰越"), "73000");
  EXPECT_EQ(Master(1, "10200", "期首繰越"), "270000");
  EXPECT_EQ(Master(1, "21000", "期首繰越"), "18000");
  EXPECT_EQ(Master(1, "41000", "前年度予算"), "120000");
  EXPECT_EQ(Master(1, "41000", "当初予算"), "150000");
  EXPECT_EQ(Master(1, "41000", "予算"), "150000");
  EXPECT_EQ(Master(1, "41000", "前年実績"), "130000");
  EXPECT_EQ(Master(1, "41000", "次年度予算"), "");
  EXPECT_EQ(Value("AAA", "SELECT * FROM Mhojokamoku WHERE B_ID=1 AND kamoku_CD='10200' AND hojo_CD='001'", "期首繰越"),
            "220000");
  // Department 2: 1,000 + 500.
  EXPECT_EQ(Master(2, "10100", "期首繰越"), "1500");
  EXPECT_EQ(Master(2, "41000", "前年実績"), "500");
  const auto lines = QueryRows("AAA", "SELECT SNo, Sub_No, Lkingaku FROM denpyou1 ORDER BY SNo");
  // The size is asserted before the rows are indexed. The 9,999 line comes from the base fixture
  // and the 700 line is voucher 9, now number 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("SNo"), "1");
  EXPECT_EQ(lines[0].at("Lkingaku"), "9999");
  EXPECT_EQ(lines[1].at("SNo"), "2");
  EXPECT_EQ(lines[1].at("Lkingaku"), "700");
  // Queries the old folder by its path, because AAA now reads the new one.
  const auto before = QueryRows(old, "SELECT * FROM denpyou1");
  EXPECT_EQ(int(before.size()), oldLines) << "the closed year keeps its journal";
}

}  // namespace
}  // namespace app
