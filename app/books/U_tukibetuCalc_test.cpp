// The monthly tables' computation over the fixture's temple chart: month columns, level
// roll-ups, surplus rows, the carried balance, cumulative amounts and marks in the account
// table; the fund table's postings and roll-ups; the other editions' branches; and the
// refusals and partial runs that must not lose or misplace amounts.
#include "app/books/U_tukibetuCalc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aggregate/U_kikanD.h"
#include "app/books/tukibetu_testing.h"

namespace app::testing {
namespace {

using Cells = std::vector<std::string>;

// Expected amounts are whole-yen text in month order with 計 last. An account-table cell without an
// amount reads "0" after normalisation, while a fund-table cell can stay "" when the edition keeps
// that table as filled, so "" and "0" are not interchangeable in the cases. MakeTables comes
// before Run in these tests because the fills need both tables in place.
class MonthlyCalcTest : public MonthlyFixture {
 protected:
  // Both fills and the normalisation, as the screen runs them.
  void Run(int Mode) {
    // A failed ASSERT inside this helper leaves the helper, not the test that called it. The test
    // body then goes on to its own checks, so a refused fill can show up as row mismatches as
    // well.
    ASSERT_TRUE(FillMonthlyAccounts(Mode));
    ASSERT_TRUE(FillMonthlyFundTable(Mode));
    NormalizeMonthlyTables();
  }
  // Every row's cells, for before/after comparisons.
  std::vector<Row> All(const std::string& Table) { return QueryRows("WWW", "SELECT * FROM " + Table); }
};

// The two surplus rows are reached by different routes and must agree. The balance-sheet side
// gives 29500 = 19000 less 29000, in June 10000 - 20000 = -10000; the activity side gives 59500 =
// 49000 less 59000, in June 10000 - 20000 = -10000. A row without movement, such as 10300, keeps
// an empty kubun although its cells read "0".
TEST_F(MonthlyCalcTest, MonthlyChangesPostRollUpAndMarkTheAccounts) {
  MakeTables();
  Run(0);
  EXPECT_EQ(MonthColumnFirst, 18);
  EXPECT_EQ(MonthCount, 3);
  struct Case {
    const char* code;
    Cells months;  // 4月, 5月, 6月, 計
    const char* kubun;
  } cases[] = {
      {"10100", {"70000", "0", "10000", "80000"}, "1"},
      {"10200", {"0", "50000", "0", "50000"}, "1"},
      {"10300", {"0", "0", "0", "0"}, ""},
      {"10000", {"70000", "50000", "10000", "130000"}, "1"},
      {"19000", {"70000", "50000", "10000", "130000"}, "1"},
      {"20000", {"0", "0", "20000", "20000"}, "1"},
      {"20100", {"0", "0", "20000", "20000"}, "1"},
      {"29000", {"0", "0", "20000", "20000"}, "1"},
      {"29500", {"70000", "50000", "-10000", "110000"}, "1"},
      {"40000", {"100000", "50000", "10000", "160000"}, "1"},
      {"41000", {"100000", "0", "10000", "110000"}, "1"},
      {"49000", {"100000", "50000", "10000", "160000"}, "1"},
      {"50000", {"30000", "0", "20000", "50000"}, "1"},
      {"50100", {"30000", "0", "20000", "50000"}, "1"},
      {"59000", {"30000", "0", "20000", "50000"}, "1"},
      {"59500", {"70000", "50000", "-10000", "110000"}, "1"},
      {"59600", {"0", "0", "0", "0"}, ""},
      {"59700", {"70000", "50000", "-10000", "110000"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Months("Mtukibetu", c.code), c.months);
    EXPECT_EQ(Column("Mtukibetu", c.code, "kubun"), c.kubun);
  }
  // The monthly changes must leave the opening balance as it was; it enters the month columns only
  // in the cumulative mode or through the carried balance.
  EXPECT_EQ(Column("Mtukibetu", "10100", "前残高"), "200000");
}

// The closing voucher is the 10000 that June has in 10100. Without it that month falls to 0, and
// the June surplus goes from -10000 to -20000. The option is set after the tables are made, so the
// fill itself has to honour it.
TEST_F(MonthlyCalcTest, AClosingVoucherIsLeftOutWhenTheOptionSaysSo) {
  MakeTables();
  SeiriOption = 1;
  Run(0);
  EXPECT_EQ(Months("Mtukibetu", "10100"), (Cells{"70000", "0", "0", "70000"}));
  EXPECT_EQ(Months("Mtukibetu", "29500"), (Cells{"70000", "50000", "-20000", "100000"}));
}

// Each month adds its change to the figure before it. For 10100 the opening 200000 gives 200000 +
// 70000 = 270000, then 270000 + 0, then 270000 + 10000 = 280000. 41000 has nothing carried in and
// starts from 0. The 計 column has no meaning for running balances and is expected as 0, not as a
// sum of the months.
TEST_F(MonthlyCalcTest, CumulativeAmountsStartFromTheOpeningBalanceAndLeaveTheTotalAtZero) {
  MakeTables();
  Run(1);
  struct Case {
    const char* code;
    Cells months;
  } cases[] = {
      {"10100", {"270000", "270000", "280000", "0"}},
      {"10000", {"570000", "620000", "630000", "0"}},
      {"29500", {"570000", "620000", "610000", "0"}},
      {"59700", {"570000", "620000", "610000", "0"}},
      {"41000", {"100000", "100000", "110000", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Months("Mtukibetu", c.code), c.months);
  }
}

// 59600 is the balance carried in and 59700 the balance carried out, and one month's 59700 becomes
// the next month's 59600: 500000 + 70000 = 570000, 570000 + 50000 = 620000, 620000 - 10000 =
// 610000. 計 is not a sum of the months here: 59600 shows the period's opening 500000, and 59700
// shows 500000 + 110000 = 610000.
TEST_F(MonthlyCalcTest, TheCarriedBalanceChainsThroughTheMonthsOnlyWhenTheScreenSwitchesItOn) {
  MakeTables();
  MonthlyCarryChain = true;
  Run(0);
  EXPECT_EQ(Months("Mtukibetu", "59600"), (Cells{"500000", "570000", "620000", "500000"}));
  EXPECT_EQ(Months("Mtukibetu", "59700"), (Cells{"570000", "620000", "610000", "610000"}));
  // The second run works on the same tables without MakeTables, so it also proves that the chained
  // amounts of the first run do not survive into the next fill.
  MonthlyCarryChain = false;
  Run(0);
  EXPECT_EQ(Months("Mtukibetu", "59600"), (Cells{"0", "0", "0", "0"}));
  EXPECT_EQ(Months("Mtukibetu", "59700"), (Cells{"70000", "50000", "-10000", "110000"}));
}

// Row 8 is row 4 less row 7, with an empty cell counted as zero: April 100000 - 30000 = 70000, May
// 50000 - nothing = 50000, June 10000 - 20000 = -10000. The empty strings are deliberate
// expectations: a "0" there would mean the fund table had been normalised.
TEST_F(MonthlyCalcTest, TheFundTableTakesItsRowsFromTheLinesFlagsAndIsLeftAsFilledInThisEdition) {
  MakeTables();
  Run(0);
  struct Case {
    const char* sno;
    Cells months;
    const char* kubun;
  } cases[] = {
      {"1", {"100000", "50000", "10000", "160000"}, "1"},
      {"2", {"100000", "", "10000", "110000"}, "1"},
      {"3", {"", "50000", "", "50000"}, "1"},
      {"4", {"100000", "50000", "10000", "160000"}, "1"},
      {"5", {"30000", "", "20000", "50000"}, "1"},
      {"6", {"30000", "", "20000", "50000"}, "1"},
      {"7", {"30000", "", "20000", "50000"}, "1"},
      {"8", {"70000", "50000", "-10000", "110000"}, "1"},
      {"9", {"70000", "50000", "-10000", "110000"}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sno);
    EXPECT_EQ(Months("Mtukibetu2", c.sno), c.months);
    EXPECT_EQ(Column("Mtukibetu2", c.sno, "kubun"), c.kubun);
  }
}

TEST_F(MonthlyCalcTest, MirrorLinesPostTheAmountAgainToTheAccountTheirSubAccountCodeNames) {
  // 11 names a target by 921-926 on either side, 920 a credit-natured balance-sheet
  // account by 901-919 on the debit side; of two targets of one code the higher wins.
  for (const ChartRow& r : std::vector<ChartRow>{{"21000", "預り金", 0, 1, 1, 11},
                                                 {"22000", "指定正味財産A", 0, 1, 1, 922},
                                                 {"22100", "指定正味財産B", 0, 1, 0, 922},
                                                 {"22200", "指定正味財産C", 0, 1, 1, 921},
                                                 {"23000", "振替仮勘定", 0, 1, 1, 920},
                                                 {"28000", "基金", 0, 1, 1, 905},
                                                 {"28100", "基金（借方）", 0, 1, 0, 905}})
    AddChartRow(r);
  // The three lines are posted to their own accounts as well as to the mirror. 21000 gets -2000 +
  // 1500 = -500, and 10100 gets 70000 - 2000 + 1500 - 800 = 68700. 922 picks 22100 over 22000 by
  // the higher code, and the debit lowers it by 2000 even though its fifth value is 0. For 905
  // that value does matter: 28100 has the higher code but is passed over, and 28000 takes the
  // -800.
  AddJournal(7, {4, 5, "21000", "10100", 2000, 0, "922"});
  AddJournal(8, {4, 6, "10100", "21000", 1500, 0, "", "921"});
  AddJournal(9, {4, 7, "23000", "10100", 800, 0, "905"});
  MakeTables();
  Run(0);
  // An invalid code would stop the posting with a message, so an empty box list shows that the
  // three sub-account codes were accepted and the amounts below come from a complete run.
  EXPECT_TRUE(driver.Boxes().empty());
  struct Case {
    const char *code, *april;
  } cases[] = {{"21000", "-500"}, {"22000", "0"},    {"22100", "-2000"}, {"22200", "1500"},
               {"23000", "-800"}, {"28000", "-800"}, {"28100", "0"},     {"10100", "68700"}};
  for (const Case& c : cases) EXPECT_EQ(Column("Mtukibetu", c.code, "　4月"), c.april) << c.code;
}

TEST_F(MonthlyCalcTest, FundLinesOfTheSpecialClassesGoToTheirSpecialRows) {
  for (const FundRow& f : std::vector<FundRow>{{20, "仮払金支出", 0, 2, 1, "-1011"},
                                               {21, "立替金支出", 0, 2, 1, "-1020"},
                                               {22, "預り金収入", 0, 2, 0, "-0011"},
                                               {23, "前受金収入", 0, 2, 0, "-0012"},
                                               {24, "借入金収入", 0, 2, 0, "-0020"},
                                               {25, "基金収入", 0, 2, 1, "", 0, 30},
                                               {26, "積立支出", 0, 2, 0, "", 0, 40}})
    AddFundRow(f);
  // The last value of a chart row is the class that picks the fund row. Classes 11, 14, 13, 18 and
  // 12 lead to the rows coded -1011, -1020, -0011, -0012 and -0020, which cannot be worked out
  // from the class number. Classes 30 and 40 instead find the fund row that holds the same number
  // as its own last value.
  for (const ChartRow& r : std::vector<ChartRow>{{"10910", "仮払金", 0, 1, 0, 0, 11},
                                                 {"10920", "立替金", 0, 1, 0, 0, 14},
                                                 {"15000", "積立資産", 0, 1, 1, 0, 40},
                                                 {"20910", "預り金", 0, 1, 1, 0, 13},
                                                 {"20920", "前受金", 0, 1, 1, 0, 18},
                                                 {"20930", "借入金", 0, 1, 1, 0, 12},
                                                 {"25000", "基金", 0, 1, 1, 0, 30}})
    AddChartRow(r);
  // A line can reach two fund rows, one for each side. The first two lines debit a special account
  // and credit 41000, so row 2 grows to 100000 + 1000 + 2000 = 103000 while rows 20 and 21 take
  // -1000 and -2000. The next three debit 50100, so row 6 becomes 30000 + 300 + 400 + 500 = 31200
  // while rows 22 to 24 take the negative amounts.
  const Line lines[] = {{4, 21, "10910", "41000", 1000}, {4, 22, "10920", "41000", 2000},
                        {4, 23, "50100", "20910", 300},  {4, 24, "50100", "20920", 400},
                        {4, 25, "50100", "20930", 500},  {4, 26, "10100", "25000", 600},
                        {4, 27, "15000", "10100", 700}};
  int sno = 10;
  for (const Line& l : lines) AddJournal(++sno, l);
  MakeTables();
  Run(0);
  struct Case {
    const char *sno, *april;
  } cases[] = {{"20", "-1000"}, {"21", "-2000"}, {"22", "-300"},   {"23", "-400"}, {"24", "-500"},
               {"25", "600"},   {"26", "700"},   {"2", "103000"}, {"6", "31200"}};
  for (const Case& c : cases) EXPECT_EQ(Column("Mtukibetu2", c.sno, "　4月"), c.april) << "SNo " << c.sno;
}

// Row 2 stands for account 41000, whose opening amount is planted before the tables are made. The
// months become 1000 + 100000 = 101000, 101000 again because the empty May counts as zero, and
// 101000 + 10000 = 111000. 計 stays empty here, where the account table would show 0.
TEST_F(MonthlyCalcTest, CumulativeFundRowsStartFromTheirOpeningAmount) {
  Exec("WWW", "UPDATE kamoku2 SET 前残高=1000 WHERE code='41000'");
  MakeTables();
  Run(1);
  EXPECT_EQ(Months("Mtukibetu2", "2"), (Cells{"101000", "101000", "111000", ""}));
  EXPECT_EQ(Column("Mtukibetu2", "2", "前残高"), "1000");
}

// ---- the other editions' branches

TEST_F(MonthlyCalcTest, Brimex2CarriesTheFundGroupTotalsIntoTheirPartnerRows) {
  // The partners are matched by the last value of the rows, not by SNo, although the same numbers
  // occur as both: SNo 31 carries 30 and is the source, SNo 29 carries 31 and is the target. Both
  // editions total 61100's 8000 in SNo 31, but only Brimex2 passes it on to SNo 29.
  AddChartRow({"61100", "特別収入", 0, 3, 1});
  for (const FundRow& f : std::vector<FundRow>{{29, "特別収入振替", 10, 2, 1, "", 31},
                                               {30, "特別収入", 0, 3, 1, "61100"},
                                               {31, "特別収入計", 4, 3, 1, "", 30}})
    AddFundRow(f);
  AddJournal(7, {5, 10, "10100", "61100", 8000});
  struct Case {
    const char* edition;
    const char *r29, *r31;
  } cases[] = {{"Brimex2", "8000", "8000"}, {"Morvix1", "", "8000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    // Brimex2's fund table is normalised, this edition's is not.
    EXPECT_EQ(Column("Mtukibetu2", "29", "　5月"), c.r29);
    EXPECT_EQ(Column("Mtukibetu2", "31", "　5月"), c.r31);
  }
}

TEST_F(MonthlyCalcTest, Brimex2CarriesGroupTotalsAnd131RowsIntoTheirPartnersInPlaceOfThePLRollUp) {
  // A third statement whose total feeds a balance-sheet row (30 into 31), and a 131
  // posting row whose months a 130 row above it takes.
  for (const ChartRow& r : std::vector<ChartRow>{{"29800", "特別収入振替", 10, 1, 1, 31},
                                                 {"30100", "基本金振替", 10, 1, 0, 130},
                                                 {"30200", "基本金組入", 0, 1, 0, 131},
                                                 {"61000", "特別収入の部", 3, 3, 1},
                                                 {"61100", "特別収入", 0, 3, 1},
                                                 {"69000", "特別収入計", 4, 3, 1, 30}})
    AddChartRow(r);
  // The fixture's own postings are removed so that the three lines below are the sole source of
  // amounts. The 1000 in 59500 can then come only from voucher 13, which tells the ordinary
  // activity roll-up apart from the branch that replaces it.
  Exec("WWW", "DELETE FROM denpyou1");
  AddJournal(11, {5, 10, "10100", "61100", 8000});
  AddJournal(12, {6, 10, "30200", "10100", 3000});
  AddJournal(13, {4, 10, "10100", "41000", 1000});
  struct Case {
    const char* edition;
    Cells r61000, r69000, r29800, r30100, r59500;
  } cases[] = {
      {"Brimex2", {"0", "8000", "0", "8000"}, {"0", "8000", "0", "8000"}, {"0", "8000", "0", "8000"},
       {"0", "0", "3000", "3000"}, {"0", "0", "0", "0"}},
      {"Morvix1", {"0", "0", "0", "0"}, {"0", "0", "0", "0"}, {"0", "0", "0", "0"}, {"0", "0", "0", "0"},
       {"1000", "0", "0", "1000"}},
  };
  // Under Brimex2 the 8000 of 61100 reaches the total 69000, the heading 61000 and the partner
  // 29800, and the 3000 of 30200 reaches 30100, while 59500 stays 0. Under Morvix1 it is the
  // reverse: those four rows stay 0 and 59500 shows 1000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    EXPECT_EQ(Months("Mtukibetu", "61000"), c.r61000);
    EXPECT_EQ(Months("Mtukibetu", "69000"), c.r69000);
    EXPECT_EQ(Months("Mtukibetu", "29800"), c.r29800);
    EXPECT_EQ(Months("Mtukibetu", "30100"), c.r30100);
    EXPECT_EQ(Months("Mtukibetu", "59500"), c.r59500);
  }
}

TEST_F(MonthlyCalcTest, Dusorx4WalksHeadingsDownwardAndCarriesActivityRowsIntoTheirBalanceSheetSlot) {
  for (const ChartRow& r : std::vector<ChartRow>{{"28000", "基金", 0, 1, 1, 905},
                                                 {"48000", "基金繰入", 0, 2, 1, 905},
                                                 {"48900", "繰入計", 2, 2, 1}})
    AddChartRow(r);
  // The 4000 raises both cash and 48000. Dusorx4 puts the group sum in the total row 48900 below
  // the accounts, May being 50000 + 4000 = 54000, and leaves the heading 40000 at 0; Morvix1 does
  // the opposite. Dusorx4 also copies the 4000 to 28000, which shares 905 with 48000, yet 29500
  // stays at 54000 in May, so the copy must not reduce the surplus.
  AddJournal(7, {5, 20, "10100", "48000", 4000});
  struct Case {
    const char* edition;
    Cells r28000, r40000, r48900, r29500;
  } cases[] = {
      {"Dusorx4", {"0", "4000", "0", "4000"}, {"0", "0", "0", "0"}, {"100000", "54000", "10000", "164000"},
       {"70000", "54000", "-10000", "114000"}},
      {"Morvix1", {"0", "0", "0", "0"}, {"100000", "54000", "10000", "164000"}, {"0", "0", "0", "0"},
       {"70000", "54000", "-10000", "114000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    EXPECT_EQ(Months("Mtukibetu", "28000"), c.r28000);
    EXPECT_EQ(Months("Mtukibetu", "40000"), c.r40000);
    EXPECT_EQ(Months("Mtukibetu", "48900"), c.r48900);
    EXPECT_EQ(Months("Mtukibetu", "29500"), c.r29500);
  }
}

TEST_F(MonthlyCalcTest, ThisEditionsSurplusRowsAddTheCarriedInAndSubtractThe151Row) {
  for (const ChartRow& r : std::vector<ChartRow>{{"59810", "積立金取崩", 10, 2, 1, 150},
                                                 {"59820", "積立金積立", 10, 2, 0, 151},
                                                 {"59830", "繰越合計", 10, 2, 1, 152},
                                                 {"59840", "取崩差額", 10, 2, 1, 153}})
    AddChartRow(r);
  // The difference row 59840 is the 150 row less the 151 row, 2000 - 500 = 1500. The expected
  // 59830 stands 500 above the 70000 that 59500 shows in April for the plain chart. Ezpenz1 has no
  // amounts for these two rows, and normalisation turns their empty cells into "0".
  AddJournal(7, {4, 25, "10100", "59810", 2000});
  AddJournal(8, {4, 26, "59820", "10100", 500});
  struct Case {
    const char* edition;
    const char *r59830, *r59840;
  } cases[] = {{"Morvix1", "70500", "1500"}, {"Ezpenz1", "0", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    EXPECT_EQ(Column("Mtukibetu", "59830", "　4月"), c.r59830);
    EXPECT_EQ(Column("Mtukibetu", "59840", "　4月"), c.r59840);
  }
}

TEST_F(MonthlyCalcTest, Lunetx2SkipsFundLinesOfOneFlowKindThatThisEditionPosts) {
  // Step-5 case: both sides share FlgH 10; step-7 case: an equal-amount line whose debit
  // account has neither a role nor a fund row.
  Exec("WWW", "UPDATE kamoku SET FlgH=10 WHERE code='50100'");
  Exec("WWW", "UPDATE kamoku SET FlgG=1 WHERE code='42000'");
  // This edition posts both lines: row 6 becomes 30000 + 1000 = 31000 in April and row 3 becomes
  // 50000 + 700 = 50700 in May. Lunetx2 drops them, so row 3 stays at 50000. The 20000 of row 6 in
  // June survives in both editions because that line is not between two accounts with FlgH 10.
  AddJournal(7, {4, 25, "50100", "10100", 1000});
  AddJournal(8, {5, 25, "10300", "42000", 700});
  struct Case {
    const char* edition;
    Cells r6, r3;
  } cases[] = {
      {"Morvix1", {"31000", "", "20000", "51000"}, {"", "50700", "", "50700"}},
      // 50100 now shares FlgH 10 with 10100, so the 04-20 line is skipped as well.
      {"Lunetx2", {"0", "0", "20000", "20000"}, {"0", "50000", "0", "50000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    EXPECT_EQ(Months("Mtukibetu2", "6"), c.r6);
    EXPECT_EQ(Months("Mtukibetu2", "3"), c.r3);
  }
}

// One edition from each side is sampled: Ezpenz1 keeps its empty cells and Lunetx2 gets zeros,
// with the posted amounts equal in both. EditionCode is set before the tables are made as well as
// before the fills, so the whole run belongs to one edition.
TEST_F(MonthlyCalcTest, TheFundTableIsNormalisedOutsideTheSixEditionsThatKeepItAsFilled) {
  struct Case {
    const char* edition;
    Cells r3, r5;
  } cases[] = {
      {"Ezpenz1", {"", "50000", "", "50000"}, {"30000", "", "20000", "50000"}},
      {"Lunetx2", {"0", "50000", "0", "50000"}, {"30000", "0", "20000", "50000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    MakeTables();
    Run(0);
    EXPECT_EQ(Months("Mtukibetu2", "3"), c.r3);
    EXPECT_EQ(Months("Mtukibetu2", "5"), c.r5);
  }
}

// ---- refusals and partial runs

TEST_F(MonthlyCalcTest, APeriodTheTablesCannotHoldIsRefusedBeforeEitherTableChanges) {
  // A successful run comes first so that the tables hold real amounts. A fill that cleared or
  // rebuilt rows before checking the period would then differ from the saved copies.
  MakeTables();
  Run(0);
  const auto before = All("Mtukibetu"), before2 = All("Mtukibetu2");
  struct Case {
    rtl::TDateTime from, to;
  } cases[] = {
      {rtl::EncodeDate(2023, 4, 1), rtl::EncodeDate(2024, 4, 30)},  // thirteen months
      {rtl::EncodeDate(2023, 6, 1), rtl::EncodeDate(2023, 5, 31)},  // ends before it starts
  };
  for (const Case& c : cases) {
    SetPeriod(c.from, c.to);
    EXPECT_FALSE(FillMonthlyAccounts(0));
    EXPECT_FALSE(FillMonthlyFundTable(0));
    EXPECT_EQ(All("Mtukibetu"), before);
    EXPECT_EQ(All("Mtukibetu2"), before2);
  }
  // Two periods times two fills make four messages. The fund fill therefore has to check the
  // period itself and not rely on the account fill's refusal, and the ordinary run at the start
  // must have shown none.
  ASSERT_EQ(driver.Boxes().size(), 4u);
  for (const ui::BoxRecord& b : driver.Boxes())
    EXPECT_EQ(b.Text, "集計期間は会計期首から１年以内で指定してください。");
}

TEST_F(MonthlyCalcTest, AfterTheSubAccountMessageTheFundFillAndNormalisationStillCoverEveryRow) {
  AddChartRow({"21000", "預り金", 0, 1, 1, 11});
  // The bad line is dated 1 May, yet the June amount of 10100 is still expected, so the posting
  // order is not the date order and the fixture's lines come first. The 3000 itself must not reach
  // 10100, whose May stays 0, and 計 is 0 because the totals are formed only after the posting.
  AddJournal(7, {5, 1, "21000", "10100", 3000, 0, "930"});
  MakeTables();
  Run(0);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "補助科目コードに不正がありましたので、この処理を終了して伝票入力画面に入って\"伝票点検\"で"
            "確認してください。");
  // The lines before the bad one are posted, nothing is rolled up or marked.
  EXPECT_EQ(Months("Mtukibetu", "10100"), (Cells{"70000", "0", "10000", "0"}));
  EXPECT_EQ(Months("Mtukibetu", "10000"), (Cells{"0", "0", "0", "0"}));
  // Normalisation has to fill the amount cells of every row even after the fill broke off, since
  // the rows that were not rolled up would otherwise be left empty.
  for (const Row& r : All("Mtukibetu"))
    for (const char* cell : {"　4月", "　5月", "　6月", "計"}) EXPECT_NE(r.at(cell), "") << r.at("code") << cell;
  // The fund table is filled in full.
  EXPECT_EQ(Months("Mtukibetu2", "4"), (Cells{"100000", "50000", "10000", "160000"}));
}

TEST_F(MonthlyCalcTest, AFundAmountWithoutItsRowLandsNowhere) {
  MakeTables();
  Run(0);
  const auto before = All("Mtukibetu2");
  // Class 11 needs the fund row coded -1011, which this chart does not have. The 5000 still posts
  // on the credit side, so row 2 goes from empty to 5000 in May and rows 1, 4 and 8 rise by 5000,
  // but the debit side must not slip into some other row.
  AddChartRow({"10900", "仮払金", 0, 1, 0, 0, 11});
  AddJournal(7, {5, 20, "10900", "41000", 5000});
  MakeTables();
  Run(0);
  const auto after = All("Mtukibetu2");
  ASSERT_EQ(after.size(), before.size());
  struct Change {
    const char* sno;
    const char *may, *total;
  } changes[] = {{"1", "55000", "165000"}, {"2", "5000", "115000"}, {"4", "55000", "165000"},
                 {"8", "55000", "115000"}};
  // The expected row is a copy of the earlier one with only May and 計 replaced for the listed
  // numbers. A change in any other row or column fails, including row 9, which equalled row 8
  // before and now keeps its old amounts. Rows are paired by position, so both reads must return
  // them in the same order.
  for (size_t i = 0; i < after.size(); ++i) {
    Row expected = before[i];
    for (const Change& c : changes)
      if (expected.at("SNo") == c.sno) expected["　5月"] = c.may, expected["計"] = c.total;
    EXPECT_EQ(after[i], expected) << "SNo " << after[i].at("SNo");
  }
}

// ---- through the real period dialog

TEST_F(MonthlyCalcTest, ThePeriodDialogsRunOnTheYearsVouchersGivesTheSameMonthColumns) {
  MakeTables();
  Run(0);
  const auto direct = All("Mtukibetu"), direct2 = All("Mtukibetu2");
  // The work tables are emptied so that the second run can only use what the dialog puts there.
  // Rows left from the fixture would make the comparison pass without the dialog doing anything.
  Exec("WWW", "DELETE FROM denpyou1");
  Exec("WWW", "DELETE FROM kamoku");
  Exec("WWW", "DELETE FROM kamoku2");
  kikanD = ui::TForm::Create<TkikanD>(nullptr);
  // The answer is registered before ShowModal because that call does not return until the form is
  // closed; the click on Button2 has to happen while it is open.
  driver.AnswerModal<TkikanD>([](TkikanD& f) { ClickControl(f.Button2); });
  EXPECT_EQ(kikanD->ShowModal(), ui::mrOk);
  kikanD->Release();
  // The global is cleared after the release so that the fills and later tests do not reach a form
  // that is gone.
  kikanD = nullptr;
  Run(0);
  const auto dialog = All("Mtukibetu"), dialog2 = All("Mtukibetu2");
  // The sizes are asserted first because the loop indexes both lists with one counter. Only the
  // keys, the amounts and, for the accounts, kubun are compared; the other columns may differ
  // between the fixture's tables and the dialog's.
  ASSERT_EQ(dialog.size(), direct.size());
  for (size_t i = 0; i < dialog.size(); ++i)
    for (const char* cell : {"code", "　4月", "　5月", "　6月", "計", "kubun"})
      EXPECT_EQ(dialog[i].at(cell), direct[i].at(cell)) << direct[i].at("code") << cell;
  ASSERT_EQ(dialog2.size(), direct2.size());
  for (size_t i = 0; i < dialog2.size(); ++i)
    for (const char* cell : {"SNo", "　4月", "　5月", "　6月", "計"})
      EXPECT_EQ(dialog2[i].at(cell), direct2[i].at(cell)) << direct2[i].at("SNo") << cell;
}

}  // namespace
}  // namespace app::testing
