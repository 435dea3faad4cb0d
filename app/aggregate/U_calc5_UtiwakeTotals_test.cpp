// The breakdown's totals on small breakdown tables of the tests' own: the group-sum walks
// as a table of cases, the run of utiwakeCalc2, the total columns of utiwakeCalc3, the
// tidy of utiwakeZero, and the consolidation marks of Bumonkei. Figures are worked out by
// hand; every posting row carries its amount in "部門1" and naitori alike, so that a
// receiving row shows the same sum in both.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"

namespace app {
namespace {

using testing::FieldValues;

using app::testing::I32;
using app::testing::M;

// Add skips a flag that equals this value, so the field stays empty in the row and -1 itself can't
// be stored as a flag.
constexpr int kNone = -1;
// The short alias keeps the positional initialisers of the case rows narrow enough to read as
// columns.
constexpr int N = kNone;

// One breakdown row; a flag of kNone stays empty.
struct R {
  // The members are filled by position in the tables below: kubun, code, FlgA, FlgB, FlgC, FlgE,
  // FlgG, FlgH, amount. Reordering or inserting one silently shifts every row's flags.
  int kubun;
  const char* code;
  int FlgA, FlgB = kNone, FlgC = kNone, FlgE = kNone, FlgG = kNone, FlgH = kNone;
  // Left out on receiving rows, whose amount columns then start empty; an expected "0" there
  // proves that the walk posted the row instead of passing it by.
  std::optional<double> amount = std::nullopt;
};

// The row is found by kubun and code, and amount is the text expected in both "部門1" and naitori.
struct TotalsExpect {
  int kubun;
  const char* code;
  const char* amount;
};

class UtiwakeTotalsTest : public testing::AggregateFixture {
 protected:
  void SetUp() override {
    testing::AggregateFixture::SetUp();
    MakeBreakdown({1});
  }
  // Writes one row into the named table. The code doubles as the account name, and the amount goes
  // into both a department column and naitori, which lie on either side of "部門0" in the amount
  // block.
  void Add(const char* Table, const R& r, int SNo) {
    FieldValues v = {{"kubun", I32(r.kubun)}, {"code", std::string(r.code)}, {"科目名", std::string(r.code)}};
    const std::pair<const char*, int> flags[] = {{"FlgA", r.FlgA}, {"FlgB", r.FlgB}, {"FlgC", r.FlgC},
                                                 {"FlgE", r.FlgE}, {"FlgG", r.FlgG}, {"FlgH", r.FlgH}};
    for (auto [name, value] : flags)
      if (value != kNone) v.push_back({name, I32(value)});
    if (r.amount) {
      v.push_back({"部門1", M(*r.amount)});
      v.push_back({"naitori", M(*r.amount)});
    }
    // utiwake2 is walked in (kubun, SNo) order, so there SNo and not the code decides which rows
    // come before a total.
    if (std::string(Table) == "utiwake2") v.push_back({"SNo", I32(SNo)});
    AddRow("WWW", Table, v);
  }
  // SNo follows the order of the list and runs on across kubun blocks, so the fund rows must be
  // listed in the order the walk should meet them.
  void AddAll(const char* Table, const std::vector<R>& Rows) {
    int sno = 0;
    for (const R& r : Rows) Add(Table, r, ++sno);
  }
};

struct WalkCase {
  const char* name;
  const char* table;
  std::vector<R> rows;
  // Runs after the rows are in the tables; it may change EditionCode first, as the Pelnax1 case
  // does.
  std::function<void()> run;
  std::vector<TotalsExpect> expect;
};

// Worked example, the first case: 100 + 50 reach the FlgA 4 row as 150, which empties just the
// FlgA 4 sum. With 30 more the FlgA 6 and FlgA 8 rows both get 180. A FlgA 8 row leaves the
// running total standing, so after 20 more the next one shows 200. The budget block starts anew
// and shows 5, not 205.
TEST_F(UtiwakeTotalsTest, GroupSumWalks) {
  // In the statement case the FlgA 4 row gets 300 + 400 + 50 = 750. As its FlgB is 2, the FlgA 5
  // sum runs on past it to 750 + 80 = 830, and so does the FlgA 51 sum. The FlgA 6 row nets by
  // FlgC: 750 - 80 = 670. Backwards, FlgA 2 rows cut at each other (50, then 700), while the FlgA
  // 3 row takes both, 750.
  const std::vector<WalkCase> cases = {
      {"section totals, restarted for the budget block",
       "utiwake",
       {{1, "30010", 0, 3, N, N, N, N, 100},
        {1, "30020", 0, 3, N, N, N, N, 50},
        {1, "30030", 4, 3, N, N, N, N},
        {1, "30040", 0, 3, N, N, N, N, 30},
        {1, "30050", 6, 3, N, N, N, N},
        {1, "30060", 8, 3, N, N, N, N},
        {1, "30070", 0, 3, N, N, N, N, 20},
        {1, "30080", 8, 3, N, N, N, N},
        {2, "30010", 0, 3, N, N, N, N, 5},
        {2, "30080", 8, 3, N, N, N, N}},
       [] { Calc5->utiwakeSectionTotals("FlgB=3"); },
       {{1, "30030", "150"}, {1, "30050", "180"}, {1, "30060", "180"}, {1, "30080", "200"}, {2, "30080", "5"}}},
      {"cash section: FlgG 31 and 41 repeat the nearest 30 and 40 after them in their block",
       "utiwake",
       {{1, "60010", 9, 2, N, N, 31, N},
        {1, "60020", 9, 2, N, N, 30, N, 70},
        {1, "60030", 9, 2, N, N, 41, N},
        {2, "60040", 9, 2, N, N, 40, N, 9}},
       [] { Calc5->utiwakeSectionTotals("FlgB=6"); },
       {{1, "60010", "70"}, {1, "60030", "0"}}},
      {"statement roll-up: FlgA 1, 2, 3, 4, 5, 51 and 6",
       "utiwake",
       {{1, "40000", 3, 2, N, N, N, N},
        {1, "40100", 2, 2, N, N, N, N},
        {1, "40110", 0, 2, 1, 1, N, N, 300},
        {1, "40120", 0, 2, 1, N, N, N, 400},
        {1, "40200", 2, 2, N, N, N, N},
        {1, "40210", 0, 2, 1, 1, N, N, 50},
        {1, "49000", 4, 2, N, N, N, N},
        {1, "50000", 1, 2, N, N, N, N},
        {1, "50010", 0, 2, 0, 1, N, N, 80},
        {1, "58000", 51, 2, N, N, N, N},
        {1, "59000", 6, 2, N, N, N, N},
        {1, "59500", 5, 2, N, N, N, N}},
       [] { Calc5->utiwakeRollUp(); },
       {{1, "40000", "750"},
        {1, "40100", "700"},
        {1, "40200", "50"},
        {1, "49000", "750"},
        {1, "50000", "80"},
        {1, "58000", "830"},
        {1, "59000", "670"},
        {1, "59500", "830"}}},
      {"balance-sheet difference and the 130 rows stay inside their block",
       "utiwake",
       {{1, "10100", 0, 1, 0, N, N, N, 386000},
        {1, "19000", 9, 1, N, N, 110, N},
        {1, "21000", 0, 1, 1, N, N, N, 43000},
        {1, "50000", 9, 2, N, N, 130, N},
        {2, "10100", 0, 1, 0, N, N, N},
        {2, "19000", 9, 1, N, N, 110, N},
        {2, "50000", 9, 2, N, N, 130, N},
        {2, "50100", 9, 2, N, N, 131, N, 77}},
       [] { Calc5->utiwakeRollUp(); },
       {{1, "19000", "386000"}, {2, "19000", "0"}, {1, "50000", "0"}, {2, "50000", "77"}}},
      {"carry-forward rows 152 and 153",
       "utiwake",
       {{1, "80150", 9, 3, N, N, 150, N, 500},
        {1, "80151", 9, 3, N, N, 151, N, 200},
        {1, "80111", 9, 3, N, N, 111, N, 50},
        {1, "80152", 9, 3, N, N, 152, N},
        {1, "80153", 9, 3, N, N, 153, N}},
       [] { Calc5->utiwakeRollUp(); },
       {{1, "80152", "250"}, {1, "80153", "300"}}},
      {"fund walk 3",
       "utiwake2",
       {{1, "1", 0, 2, 0, N, N, N, 100},
        {1, "2", 4, 2, N, N, N, N},
        {1, "3", 5, 2, N, N, N, N},
        {1, "4", 6, 2, N, N, N, N},
        {1, "5", 7, 2, N, N, N, N},
        {1, "6", 8, 2, N, N, N, N},
        {2, "1", 0, 2, 1, N, N, N, 3},
        {2, "6", 8, 2, N, N, N, N}},
       [] { Calc5->utiwake2RollUp(); },
       {{1, "2", "100"}, {1, "3", "0"}, {1, "4", "-100"}, {1, "5", "-100"}, {1, "6", "-100"}, {2, "6", "3"}}},
      {"fund section totals restart per kubun",
       "utiwake2",
       {{1, "1", 0, 3, N, N, N, N, 10}, {1, "2", 8, 3, N, N, N, N}, {2, "1", 0, 3, N, N, N, N, 1}, {2, "2", 8, 3, N, N, N, N}},
       [] { Calc5->utiwake2SectionTotals("FlgB=3"); },
       {{1, "2", "10"}, {2, "2", "1"}}},
      {"FlgH 100 group",
       "utiwake",
       {{1, "70010", 0, 2, 1, N, N, 100, 500},
        {1, "70020", 0, 2, 0, N, N, 100, 120},
        {1, "70030", 4, 2, 1, N, N, 100},
        {1, "70040", 4, 2, 0, N, N, 100},
        {1, "70050", 6, 2, N, N, N, 100}},
       [] { Calc5->utiwakeH100Totals(); },
       {{1, "70030", "500"}, {1, "70040", "120"}, {1, "70050", "380"}}},
      {"Pelnax1: a FlgB 2 row of FlgG 905 adds into the balance-sheet row of 905",
       "utiwake",
       {{1, "10500", 0, 1, 0, N, 905, N, 10}, {1, "40500", 0, 2, 1, N, 905, N, 40}},
       [] {
         // The group totals run in utiwakeCalc2 for Dusorx4 and Pelnax1. The walk goes backwards,
         // so the FlgB 2 row's 40 is in the store of 905 before the FlgB 1 row is reached: 10 + 40
         // = 50.
         EditionCode = "Pelnax1";
         Calc5->utiwakeCalc2();
       },
       {{1, "10500", "50"}}},
      {"this edition has no FlgG 901-919 group totals",
       "utiwake",
       {{1, "10500", 0, 1, 0, N, 905, N, 10}, {1, "40500", 0, 2, 1, N, 905, N, 40}},
       [] { Calc5->utiwakeCalc2(); },
       {{1, "10500", "10"}}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case: the Pelnax1 case leaves its edition in the global, the case after it
    // relies on the group totals being skipped, and rows 152 and 153 are filled for Morvix1 alone.
    EditionCode = "Morvix1";
    MakeBreakdown({1});
    AddAll(c.table, c.rows);
    c.run();
    for (const TotalsExpect& e : c.expect) {
      SCOPED_TRACE(std::to_string(e.kubun) + " " + e.code);
      // Checking both columns shows that a walk covers the amount block beyond the department
      // columns; one that stopped at the last department would leave naitori empty.
      EXPECT_EQ(Breakdown(c.table, e.kubun, e.code, "部門1"), e.amount);
      EXPECT_EQ(Breakdown(c.table, e.kubun, e.code, "naitori"), e.amount);
    }
  }
}

// When shown, the FlgA 8 row sums the FlgB 2 rows before it: 7 from the 999 row and nothing from
// the empty 990 row. The 5 of the FlgB 1 row lies outside that walk's filter. When not shown, both
// FlgH values are deleted before any sum is taken, and one row of four is left.
TEST_F(UtiwakeTotalsTest, Calc2DropsTheFlgH999RowsOnlyWhenTheyAreNotShown) {
  for (bool show : {true, false}) {
    SCOPED_TRACE(show);
    MakeBreakdown({1});
    for (const char* t : {"utiwake", "utiwake2"})
      AddAll(t, {{1, "10100", 0, 1, 0, N, N, N, 5},
                 {1, "90000", 0, 2, 1, N, N, 999, 7},
                 {1, "90010", 0, 2, 1, N, N, 990},
                 {1, "90020", 8, 2, N, N, N, 999}});
    ShowFlgH999 = show;
    Calc5->utiwakeCalc2();
    for (const char* t : {"utiwake", "utiwake2"}) {
      EXPECT_EQ(Count("WWW", t), show ? 4 : 1) << t;
      if (show) { EXPECT_EQ(Breakdown(t, 1, "90020", "部門1"), "7") << t; }
    }
    // The FlgH 100 walk narrows the shared utiwakeTB to a few rows. A filter left on it would hide
    // the rest from whoever opens the table next.
    EXPECT_FALSE(Calc5->utiwakeTB->Filtered());
    EXPECT_EQ(Calc5->utiwakeTB->Filter(), "");
  }
}

// Selection 0 (the summary department), 1 the group total of 2-4 (S1 "10", not an input
// department), 2-4 its members, 5 the group total of 6; 7 is not in the consolidation.
class UtiwakeCalc3Test : public UtiwakeTotalsTest {
 protected:
  void SetUp() override {
    UtiwakeTotalsTest::SetUp();
    AddDepartment(0, "全体", false);
    AddDepartment(1, "第一グループ", false, 1, {{"S1", std::string("10")}});
    for (int d : {2, 3, 4}) AddDepartment(d, "会計" + std::to_string(d), true, 2, {{"S1", std::string("1")}});
    AddDepartment(5, "第二グループ", false, 1, {{"S1", std::string("10")}});
    AddDepartment(6, "会計6", true, 2, {{"S1", std::string("1")}});
    AddDepartment(7, "対象外", true, 2, {{"S1", std::string("1")}});
    // utiwakeCalc3 reads its departments with F11=1, so 7 never enters the walk although its S1 is
    // "1" like that of the real members.
    Exec("AAA", "UPDATE BUMON SET F11=1 WHERE code<7");
    MakeBreakdown({1, 2, 3, 4, 5, 6});
    for (const char* t : {"utiwake", "utiwake2"}) {
      const bool fund = std::string(t) == "utiwake2";
      int sno = 0;
      const auto row = [&](FieldValues v) {
        if (fund) v.push_back({"SNo", I32(++sno)});
        AddRow("WWW", t, v);
      };
      // "部門1" and "部門5" stay empty here, so what they show later comes from the group totals. The
      // negative naitori makes kei differ from "部門0": 650 - 7 = 643.
      row({{"kubun", I32(1)}, {"code", std::string("10100")}, {"FlgA", I32(0)}, {"部門2", M(100)}, {"部門3", M(200)},
           {"部門4", M(300)}, {"部門6", M(50)}, {"naitori", M(-7)}});
      // An amount of zero counts as no amount for chk, which stays 0 on this row.
      row({{"kubun", I32(1)}, {"code", std::string("20000")}, {"FlgA", I32(0)}, {"部門2", M(0)}});
      // A FlgA 9 row gets chk 1 even without amounts.
      row({{"kubun", I32(1)}, {"code", std::string("30000")}, {"FlgA", I32(9)}});
    }
  }
};

// The departments are walked in descending code order here: 6 puts 50 into the S1 sum, 5 takes it
// and empties the sum, then 4, 3 and 2 add up to 600 for 1. "部門0" adds the departments whose F1 is
// "1": 50 + 600 = 650.
TEST_F(UtiwakeCalc3Test, GroupColumnsAndTotals) {
  int messages = 0;
  driver.OnProcessMessages = [&] { ++messages; };
  Calc5->utiwakeCalc3();
  // The handler holds a reference to the local counter, so it must be gone before this function
  // returns.
  driver.OnProcessMessages = nullptr;
  EXPECT_GE(messages, 3);
  for (const char* t : {"utiwake", "utiwake2"}) {
    SCOPED_TRACE(t);
    // 2-4 into 1 (100 + 200 + 300), 6 into 5; the group columns are not inputs.
    EXPECT_EQ(Breakdown(t, 1, "10100", "部門1"), "600");
    EXPECT_EQ(Breakdown(t, 1, "10100", "部門5"), "50");
    EXPECT_EQ(Breakdown(t, 1, "10100", "部門0"), "650");
    EXPECT_EQ(Breakdown(t, 1, "10100", "kei"), "643");
    EXPECT_EQ(Breakdown(t, 1, "10100", "chk"), "1");
    EXPECT_EQ(Breakdown(t, 1, "20000", "部門0"), "0");
    EXPECT_EQ(Breakdown(t, 1, "20000", "chk"), "0");
    EXPECT_EQ(Breakdown(t, 1, "30000", "chk"), "1");
  }
  // Again: the totals are recomputed, not added to.
  Calc5->utiwakeCalc3();
  // This run starts with 600 already in "部門1". The column is overwritten with the fresh sum before
  // it is read.
  EXPECT_EQ(Breakdown("utiwake", 1, "10100", "部門1"), "600");
  EXPECT_EQ(Breakdown("utiwake", 1, "10100", "kei"), "643");
}

// Dusorx4's group-total departments follow their members: walked in ascending code order,
// 1 has no members before it, 5 takes 2-4.
TEST_F(UtiwakeCalc3Test, DusorxWalksInAscendingOrder) {
  EditionCode = "Dusorx4";
  Calc5->utiwakeCalc3();
  EXPECT_EQ(Breakdown("utiwake", 1, "10100", "部門1"), "0");
  // The 50 of department 6 finds no group-total department after it and lands in no group column,
  // yet it still counts in "部門0", hence 650 below.
  EXPECT_EQ(Breakdown("utiwake", 1, "10100", "部門5"), "600");
  EXPECT_EQ(Breakdown("utiwake", 1, "10100", "部門0"), "650");
}

TEST_F(UtiwakeCalc3Test, PlainTotalsCountEveryDepartmentColumn) {
  // Run without utiwakeCalc3 before it. That would fill "部門1" and "部門5" with 600 and 50, and this
  // plain sum over all department columns would then give 1300.
  Calc5->utiwakeCalc3_2();
  // 部門1 to 部門6 as they stand: 100 + 200 + 300 + 50.
  EXPECT_EQ(Breakdown("utiwake2", 1, "10100", "部門0"), "650");
  EXPECT_EQ(Breakdown("utiwake2", 1, "10100", "kei"), "643");
  EXPECT_EQ(Breakdown("utiwake", 1, "20000", "chk"), "0");
  EXPECT_EQ(Breakdown("utiwake", 1, "30000", "chk"), "1");
}

// The three rows are a posting row, a FlgA 9 heading and a row whose FlgA is empty, which is
// treated as a heading too. Headings lose even the amounts they had.
TEST_F(UtiwakeTotalsTest, ZeroLeavesNumbersAndEmptiesHeadings) {
  for (const char* edition : {"Morvix1", "Lunetx2"}) {
    SCOPED_TRACE(edition);
    EditionCode = edition;
    MakeBreakdown({1});
    for (const char* t : {"utiwake", "utiwake2"})
      AddAll(t, {{1, "10100", 0, N, N, N, N, N, 5}, {1, "10000", 9, N, N, N, N, N, 5}, {1, "20000", kNone, N, N, N, N, N, 1}});
    Calc5->utiwakeZero();
    for (const char* column : {"部門1", "部門0", "naitori", "kei"}) {
      SCOPED_TRACE(column);
      // "部門1" and naitori keep their 5; "部門0" and kei were empty and are filled with 0.
      EXPECT_EQ(Breakdown("utiwake", 1, "10100", column), std::string(column) == "部門1" ||
                                                                  std::string(column) == "naitori" ? "5" : "0");
      EXPECT_EQ(Breakdown("utiwake", 1, "10000", column), "");
      EXPECT_EQ(Breakdown("utiwake", 1, "20000", column), "");
      // For Morvix1 utiwakeZero returns before it opens utiwake2, so the fund rows keep both their
      // empty columns and the heading's 5.
      const bool untouched = std::string(edition) == "Morvix1";
      EXPECT_EQ(Breakdown("utiwake2", 1, "10100", "部門0"), untouched ? "" : "0");
      EXPECT_EQ(Breakdown("utiwake2", 1, "10000", "部門1"), untouched ? "5" : "");
    }
  }
}

TEST_F(UtiwakeTotalsTest, BumonkeiMarksTheMembersOfTheCurrentDepartment) {
  AddDepartment(0, "全体", false, 0, {{"F11", I32(1)}});
  AddDepartment(1, "第一", false, 1, {{"F11", I32(1)}});
  AddDepartment(2, "会計2", true, 2, {{"F12", I32(1)}});
  AddDepartment(3, "会計3", true, 2, {{"F12", I32(0)}});
  AddDepartment(4, "会計4", true, 2, {{"F12", I32(1)}});
  AddDepartment(5, "第二", false, 1, {{"F12", I32(1)}});
  AddDepartment(6, "会計6", true, 2, {{"F12", I32(1)}, {"F11", I32(1)}});
  const auto marked = [&] {
    std::string s;
    // The codes run from 0 without gaps, so the position in the string is the department code. An
    // empty F11 and a 0 both show as "-".
    for (const auto& row : QueryRows("AAA", "SELECT * FROM BUMON ORDER BY code")) s += row.at("F11") == "1" ? "1" : "-";
    return s;
  };
  MakeCurrent(1, 0, 1);
  Calc5->Bumonkei();
  // The walk starts after code 1 and ends at 5, the next department of the same level. In between,
  // 3 drops out because its F12 is 0. The old marks on 0, 1 and 6 are cleared first.
  EXPECT_EQ(marked(), "--1-1--");
  MakeCurrent(3, 1, 2);
  Calc5->Bumonkei();
  // With BumonKind above 0 the current department alone is marked, whatever its F12; here that is
  // 3, whose F12 is 0.
  EXPECT_EQ(marked(), "---1---");
  // The mark is cleared to empty, not set to 0, a difference the string above can't show.
  EXPECT_EQ(Value("AAA", "SELECT * FROM BUMON WHERE code=0", "F11"), "");
}

// The breakdown run as the by-department dialog chains it, on the journal tests' books:
// departments 1 and 2 under 0, 52100 and 52200 counted in the FlgA 1 subtotal 52000.
class BreakdownChainTest : public testing::JournalAggregateFixture {};

TEST_F(BreakdownChainTest, PostedFiguresGetTheirTotalsAndNumbers) {
  // SmallestTotals adds posting rows with FlgE 1 and no others; without this the subtotal row
  // 52000 would show 0.
  Exec("AAA", "UPDATE kamoku SET FlgE=1 WHERE code='52100' OR code='52200'");
  MarkMembers({0, 1, 2});
  // Posts one amount to both sides for one department. For 10100 that makes 5000 - 1000 = 4000 in
  // department 1 and -300 in department 2.
  const auto line = [&](int SNo, int Bumon, const char* Debit, const char* Credit, double Amount) {
    AddLine({.SNo = SNo, .hizuke = rtl::EncodeDate(2024, 11, SNo), .Lcode = Debit, .Lkingaku = Amount,
             .Rcode = Credit, .Rkingaku = Amount, .FlgT = Bumon, .FlgU = 0, .FlgV = 0, .FlgW = 0});
  };
  line(1, 1, "52100", "10100", 1000);
  line(2, 2, "52200", "10100", 300);
  line(3, 1, "10100", "41000", 5000);
  Calc1->makeDenpyou();
  MakeCurrent(0, 0);
  Calc5->utiwakeCreateTable(1, false);
  Calc5->utiwakeCalc1(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2024, 10, 1), rtl::EncodeDate(2025, 3, 31), false);
  // Must come before utiwakeCalc3, which derives chk from the department columns of each row: a
  // subtotal row not yet filled would get chk 0.
  Calc5->utiwakeCalc2();
  Calc5->utiwakeCalc3();
  // Last, because it turns the amounts still empty into 0; the cases below expect "0" and not an
  // empty text.
  Calc5->utiwakeZero();
  struct Case {
    int kubun;
    const char *code, *d1, *d2, *total;
  } cases[] = {
      {1, "52000", "1000", "300", "1300"},  // the FlgA 1 subtotal
      {1, "10100", "4000", "-300", "3700"},
      {1, "41000", "5000", "0", "5000"},
      {2, "52000", "0", "0", "0"},  // the budget block's subtotal of nothing
      {3, "21000", "0", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kubun) + " " + c.code);
    EXPECT_EQ(Breakdown("utiwake", c.kubun, c.code, "部門1"), c.d1);
    EXPECT_EQ(Breakdown("utiwake", c.kubun, c.code, "部門2"), c.d2);
    EXPECT_EQ(Breakdown("utiwake", c.kubun, c.code, "部門0"), c.total);
    // kei is "部門0" plus naitori, and naitori is 0 in these rows, so the same figure is expected in
    // both.
    EXPECT_EQ(Breakdown("utiwake", c.kubun, c.code, "kei"), c.total);
    EXPECT_EQ(Breakdown("utiwake", c.kubun, c.code, "naitori"), "0");
  }
  EXPECT_EQ(Breakdown("utiwake", 1, "52000", "chk"), "1");
  EXPECT_EQ(Breakdown("utiwake", 3, "21000", "chk"), "0");
}

}  // namespace
}  // namespace app
