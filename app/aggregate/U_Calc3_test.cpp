// The statement work tables from a hand-filled work kamoku (as the roll-up leaves it):
// every expected line is worked out by hand from the accounts of each test.
#include "app/aggregate/U_Calc3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/exceptions.h"

namespace app {
namespace {

using testing::FieldValues;
using Lines = std::vector<std::vector<std::string>>;

using app::testing::M;
using app::testing::I;

// Checks the statement calculations against small charts of accounts whose results can be worked
// out by hand. Each test fills the work tables, runs one calculation through the global Calc3 and
// reads the resulting table back as rows of text, so an empty field and a zero are told apart. Two
// charts are shared: one feeds the net-asset statement, the other both forms of the balance sheet.
// Besides amounts and line order, the tests cover repeated runs, and the state of tables and
// filters after an error.
class Calc3Test : public testing::AggregateFixture {
 protected:
  // The listed columns of every row of a statement table, in its order ("" for empty).
  Lines Read(const std::string& Table, const std::vector<std::string>& Columns,
             const std::string& Order = "") {
    Lines lines;
    // Order is appended to the query as it stands, so it can also carry a WHERE clause. Without it
    // the rows come as the table returns them, which for Stock1, Stock2 and Flow is the order they
    // were written in.
    for (const auto& row : QueryRows("WWW", "SELECT * FROM " + Table + Order)) {
      std::vector<std::string> line;
      // A column name the table does not have makes at() throw, so a misspelt column cannot pass
      // as an empty value.
      for (const auto& c : Columns) line.push_back(row.at(c));
      lines.push_back(line);
    }
    return lines;
  }

  // The net-asset chart: fund accounts 10100, 10200, 10300 (debit) and 21100 (credit), the
  // movements of 12100 (empty FlgG) and 21000, and the net-asset rows 31000 (FlgG 110)
  // and 32000 after it. DebitClosing is 10200's 残高合計.
  void NetAssetChart(double DebitClosing) {
    AddWorkAccount("10100", "現金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)},
                                      {"前残高", M(75000)}, {"残高合計", M(73000)}});
    // The only variable balance of the chart, and it steers the sign of the surplus: D is
    // DebitClosing less 204,000, so 270,000 gives 66,000.
    AddWorkAccount("10200", "普通預金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)},
                                          {"前残高", M(200000)}, {"残高合計", M(DebitClosing)}});
    // A fund account opened this period: its empty opening stays empty.
    AddWorkAccount("10300", "定期預金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)},
                                          {"残高合計", M(0)}});
    // Its debit of 20,000 and credit of 5,000 appear as two separate lines, one under asset
    // increases and one under decreases; they are not netted.
    AddWorkAccount("12100", "建物", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)},
                                      {"借方", M(20000)}, {"貸方", M(5000)}});
    AddWorkAccount("21000", "未払金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(0)},
                                        {"借方", M(3000)}, {"貸方", M(8000)}});
    AddWorkAccount("21100", "短期借入金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(1)},
                                            {"前残高", M(10000)}, {"残高合計", M(12000)}});
    // Serves only as the marker that CalcA looks for. Its own 500 and 600 must not appear in the
    // statement; the row after it supplies 1,000 and 1,200.
    AddWorkAccount("31000", "基本財産", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(110)},
                                          {"前残高", M(500)}, {"残高合計", M(600)}});
    AddWorkAccount("32000", "正味財産", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(1)},
                                          {"前残高", M(1000)}, {"残高合計", M(1200)}});
  }

  // The balance-sheet chart: two asset groups and the asset total, a liability group
  // and total, a FlgG 110 net-asset account and "99920"; 15000 (FlgA 5) and 41000 (code
  // 4) stay out of BS.
  void BalanceSheetChart() {
    struct A {
      const char* code;
      const char* name;
      int FlgA, FlgG;
      double balance;
    };
    // The figures balance: 273,000 and 15,000 make 288,000 in assets, as do 8,000 and 280,000 on
    // the other side. The calculation takes totals from the total accounts, so these must agree
    // here by hand. The odd balances 1 and 7 would stand out if the rows meant to stay out slipped
    // in.
    for (const A& a : {A{"10000", "流動資産", 3, 0, 273000}, A{"10100", "現金", 0, 1, 73000},
                       A{"10200", "普通預金", 0, 1, 200000}, A{"12000", "固定資産", 3, 0, 15000},
                       A{"12100", "建物", 0, 0, 15000}, A{"15000", "資産小計", 5, 0, 1},
                       A{"19999", "資産合計", 4, 0, 288000}, A{"20000", "流動負債", 3, 0, 8000},
                       A{"21000", "未払金", 0, 0, 8000}, A{"29999", "負債合計", 4, 0, 8000},
                       A{"31000", "基本財産", 0, 110, 280000}, A{"41000", "寄付金", 0, 0, 7},
                       A{"99920", "負債及び正味財産合計", 5, 0, 288000}})
      AddWorkAccount(a.code, a.name, {{"FlgA", I(a.FlgA)}, {"FlgB", I(1)}, {"FlgE", I(a.FlgA == 0 ? 2 : 0)},
                                      {"FlgG", I(a.FlgG)}, {"期首繰越", M(a.FlgG == 110 ? 250000 : 0)},
                                      {"残高合計", M(a.balance)}});
  }
};

// The increases are 66,000 and 20,000 for assets and 3,000 for debts, together 89,000; the
// decreases are 5,000 and 8,000, together 13,000. The change is therefore 76,000.
TEST_F(Calc3Test, NetAssetStatementAndFundBalances) {
  NetAssetChart(270000);
  Calc3->CalcA();
  // Debit 275,000 / 343,000 less credit 10,000 / 12,000; D = 331,000 − 265,000.
  EXPECT_EQ(Read("Stock2", {"kamokumei", "kin1", "kin4"}),
            (Lines{{"現金", "75000", "73000"},
                   {"普通預金", "200000", "270000"},
                   {"定期預金", "", "0"},
                   {"　　合　　　計", "275000", "343000"},
                   {"", "", ""},
                   {"短期借入金", "10000", "12000"},
                   {"　　合　　　計", "10000", "12000"},
                   {"", "", ""},
                   {"次期繰越収支差額", "265000", "331000"}}));
  // 12100 has no FlgG: it is listed here, not among the fund accounts.
  EXPECT_EQ(Read("Stock1", {"kamokumei", "kin0", "kin1", "kin2"}),
            (Lines{{"１　増加の部", "", "", ""},
                   {"　(1) 資産増加額", "", "", ""},
                   {"　　　当期収支差額", "66000", "", ""},
                   {"　建物", "20000", "", ""},
                   {"　　　資産増加額合計", "", "86000", ""},
                   {"　(2) 負債減少額", "", "", ""},
                   {"　未払金", "3000", "", ""},
                   {"　　　負債減少額合計", "", "3000", ""},
                   {"　増　加　額　合　計", "", "", "89000"},
                   {"", "", "", ""},
                   {"２　減少の部", "", "", ""},
                   {"　(1) 資産減少額", "", "", ""},
                   {"　建物", "5000", "", ""},
                   {"　　　資産減少額合計", "", "5000", ""},
                   {"　(2) 負債増加額", "", "", ""},
                   {"　未払金", "8000", "", ""},
                   {"　　　負債増加額合計", "", "8000", ""},
                   {"　減　少　額　合　計", "", "", "13000"},
                   {"", "", "", ""},
                   {"　当期正味財産増減額", "", "", "76000"},
                   {"　前期繰越正味財産額", "", "", "1000"},
                   {"　期末正味財産合計額", "", "", "1200"}}));
}

// Covers the two cases the previous test leaves open: no surplus line at all when D is zero, and
// the line with a positive amount in the decrease part when D is negative.
TEST_F(Calc3Test, PeriodSurplusLineByItsSign) {
  struct Case {
    double debitClosing;  // 10200's closing balance
    std::vector<std::string> increaseGroup, decreaseGroup;
  } cases[] = {
      // 204,000: closing 277,000 − 12,000 = opening 265,000, D = 0.
      {204000, {"　建物", "　　　資産増加額合計"}, {"　建物", "　　　資産減少額合計"}},
      // 203,850: D = −150, the decrease part starts with it.
      {203850, {"　建物", "　　　資産増加額合計"},
       {"　　　当期収支差額", "　建物", "　　　資産減少額合計"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debitClosing);
    // The chart is inserted anew for each case, so the accounts of the previous case have to go
    // first.
    Exec("WWW", "DELETE FROM kamoku");
    NetAssetChart(c.debitClosing);
    Calc3->CalcA();
    const Lines s1 = Read("Stock1", {"kamokumei", "kin0", "kin1", "kin2"});
    // Collects the names strictly between two lines: To is tested before the name is taken and
    // From after it, so neither marker is picked up. To is then added once at the end to match the
    // expected lists.
    auto group = [&](const std::string& From, const std::string& To) {
      std::vector<std::string> names;
      bool in = false;
      for (const auto& l : s1) {
        if (l[0] == To) in = false;
        if (in) names.push_back(l[0]);
        if (l[0] == From) in = true;
      }
      names.push_back(To);
      return names;
    };
    EXPECT_EQ(group("　(1) 資産増加額", "　　　資産増加額合計"), c.increaseGroup);
    EXPECT_EQ(group("　(1) 資産減少額", "　　　資産減少額合計"), c.decreaseGroup);
    const bool negative = c.debitClosing == 203850;
    // Finds the first line with a given name, so it suits totals and the surplus line but not 建物,
    // which appears in both parts.
    auto at = [&](const char* Name) {
      for (const auto& l : s1)
        if (l[0] == Name) return l;
      return std::vector<std::string>{};
    };
    // The increase side is the same in both cases: 20,000 for the building and 3,000 for the debt,
    // with no surplus in it.
    EXPECT_EQ(at("　　　資産増加額合計")[2], "20000");
    EXPECT_EQ(at("　増　加　額　合　計")[3], "23000");
    // A deficit of 150 raises the asset decrease from 5,000 to 5,150 and the whole decrease from
    // 13,000 to 13,150, which leaves 9,850 of the 10,000 change.
    EXPECT_EQ(at("　　　資産減少額合計")[2], negative ? "5150" : "5000");
    EXPECT_EQ(at("　減　少　額　合　計")[3], negative ? "13150" : "13000");
    if (negative) { EXPECT_EQ(at("　　　当期収支差額")[1], "150"); }
    EXPECT_EQ(at("　当期正味財産増減額")[3], negative ? "9850" : "10000");
  }
}

// The running sum goes 10, 30, 60 over the three accounts, and only the last of them may still
// show it.
TEST_F(Calc3Test, FlowKeepsTheGroupSumOnItsLastLine) {
  struct A {
    const char* code;
    const char* name;
    int FlgA, FlgC, FlgG;
    double balance;
  };
  // The heading 41000 carries a balance because a heading with zero would be skipped like any
  // account. 41400 has zero and gets no line. 59990 is on the credit side, but its FlgA 6 keeps it
  // out of that part; it appears only in the closing lines through its FlgG 111.
  for (const A& a : {A{"41000", "寄付金", 3, 1, 0, 60}, A{"41100", "会費", 0, 1, 0, 10},
                     A{"41200", "献金", 0, 1, 0, 20}, A{"41300", "布施", 0, 1, 0, 30},
                     A{"41400", "雑収入", 0, 1, 0, 0}, A{"52000", "事業費", 1, 0, 0, 7},
                     A{"52100", "消耗品費", 0, 0, 0, 5}, A{"59990", "当期増減額", 6, 1, 111, 55}})
    AddWorkAccount(a.code, a.name, {{"FlgA", I(a.FlgA)}, {"FlgB", I(2)}, {"FlgC", I(a.FlgC)},
                                    {"FlgE", I(1)}, {"FlgG", I(a.FlgG)}, {"残高合計", M(a.balance)}});
  // A balance-sheet account is no part of Flow.
  AddWorkAccount("10100", "現金", {{"FlgB", I(1)}, {"FlgC", I(0)}, {"残高合計", M(9)}});
  Calc3->CalcB();
  EXPECT_EQ(Read("Flow", {"kamokumei", "kin0", "kin1", "kin2", "FlgA"}),
            (Lines{{"Ⅰ　増加原因の部", "", "", "", ""},
                   {"　　寄付金", "", "", "", ""},
                   {"　会費", "10", "", "", "0"},
                   {"　献金", "20", "", "", "0"},
                   {"　布施", "30", "60", "", "0"},
                   {"　　合　　　計", "", "", "60", ""},
                   {"", "", "", "", ""},
                   {"Ⅱ　減少原因の部", "", "", "", ""},
                   // A FlgA 1 line counts in neither sum.
                   {"　事業費", "7", "", "", "1"},
                   {"　消耗品費", "5", "5", "", "0"},
                   {"　　合　　　計", "", "", "5", ""},
                   {"", "", "", "", ""},
                   {"当期増減額", "", "", "55", ""},
                   {"", "", "", "", ""}}));
}

// Pins the numbering as well as the amounts: the second asset group continues from the first one's
// last number, so its account is at 2005 and its total at 2993, while the fixed headings and
// section totals stay on round positions.
TEST_F(Calc3Test, BalanceSheetRowsAtTheirNumbers) {
  BalanceSheetChart();
  const Lines expected = {
      {"10", "Ⅰ　資産の部", "", "", "", "1"},
      {"1000", "　１　流動資産", "", "", "", "1"},
      {"1002", "　現金", "73000", "", "", ""},
      {"1003", "　普通預金", "200000", "", "", ""},
      {"1990", "　流動資産合計", "", "273000", "", ""},
      {"1991", "", "", "", "", ""},
      {"2000", "　２　固定資産", "", "", "", "1"},
      {"2005", "　建物", "15000", "", "", ""},
      {"2993", "　固定資産合計", "", "15000", "", ""},
      {"2994", "", "", "", "", ""},
      {"3990", "資産合計", "", "", "288000", ""},
      {"3991", "", "", "", "", ""},
      {"4900", "Ⅱ　負債の部", "", "", "", "1"},
      {"5000", "　１　流動負債", "", "", "", "1"},
      {"5002", "　未払金", "8000", "", "", ""},
      {"5990", "　流動負債合計", "", "8000", "", ""},
      {"5991", "", "", "", "", ""},
      {"6000", "　２　固定負債", "", "", "", "1"},
      {"7990", "負債合計", "", "", "8000", ""},
      {"7991", "", "", "", "", ""},
      {"8000", "Ⅲ　正味財産の部", "", "", "", "1"},
      {"9001", "　基本財産", "", "", "280000", ""},
      // 280,000 less the opening 250,000.
      {"9002", "　　　（うち当期正味財産増減額）", "", "", "30000", "1"},
      {"9990", "負債及び正味財産合計", "", "", "288000", "1"},
      {"9991", "", "", "", "", ""},
      {"9993", "", "", "", "", ""},
  };
  const std::vector<std::string> columns = {"SNo", "kamokumei", "kin0", "kin1", "kin2", "FlgX"};
  // The second run has to delete the table left by the first. Leftover rows would collide on SNo,
  // and leftover definitions would show in the layout.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Calc3->CalcC();
    EXPECT_EQ(Read("BS", columns, " ORDER BY SNo"), expected);
  }
  // FlgE is not among the compared columns, so its copy from the account is checked on one detail
  // line.
  EXPECT_EQ(Value("WWW", "SELECT * FROM BS WHERE SNo=1002", "FlgE"), "2");
  EXPECT_FALSE(Calc3->BSTB->Active());
  EXPECT_FALSE(Calc3->kamokuTB->Active());
}

// Two asset totals compete for number 3990. The error must reach the caller, and the tables must
// still be closed.
TEST_F(Calc3Test, SecondAssetTotalEndsWithTheKeyError) {
  BalanceSheetChart();
  // Code 19998 sorts before 19999, so this account takes 3990 first and the regular asset total is
  // the one that fails.
  AddWorkAccount("19998", "資産計", {{"FlgA", I(4)}, {"FlgB", I(1)}, {"残高合計", M(1)}});
  try {
    Calc3->CalcC();
    FAIL() << "no error";
  } catch (const kolvex::EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, kolvex::KOLVEX_KEYVIOL);
  }
  EXPECT_FALSE(Calc3->BSTB->Active());
  // Lines posted before the error stay in the table; the run does not undo them.
  EXPECT_EQ(Value("WWW", "SELECT * FROM BS WHERE SNo=3990", "kamokumei"), "資産計");
}

TEST_F(Calc3Test, OtherLayoutHasEveryAccountAtItsCode) {
  BalanceSheetChart();
  // FlgB 2 shows that the filter is off, and FlgG 112 sends the balance to kin2 although FlgA 0
  // alone would put it in kin0.
  AddWorkAccount("41100", "会費", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgG", I(112)}, {"残高合計", M(5)}});
  Calc3->CalcC2();
  // 13 balance-sheet accounts and 41100 (FlgB 2): the filter was off.
  EXPECT_EQ(Count("WWW", "BS"), 14);
  const std::vector<std::string> columns = {"kamokumei", "FlgB", "kin0", "kin1", "kin2", "FlgX"};
  struct Case {
    const char* sno;
    std::vector<std::string> row;
  } cases[] = {
      {"10000", {"　流動資産", "1", "", "273000", "", "1"}},
      {"10100", {"　現金", "1", "73000", "", "", ""}},
      {"15000", {"　資産小計", "1", "", "", "1", "1"}},
      {"19999", {"　資産合計", "1", "", "", "288000", "1"}},
      {"31000", {"　基本財産", "1", "", "280000", "", "1"}},
      {"41100", {"　会費", "2", "", "", "5", "1"}},
  };
  // The cases cover the column choice: FlgA 3 goes to kin1, FlgA 0 to kin0, FlgA 4 and 5 to kin2.
  // For 31000 and 41100 FlgG moves the amount and sets FlgX.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sno);
    const Lines rows = Read("BS", columns, std::string(" WHERE SNo=") + c.sno);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.row);
  }
  // CalcA and CalcC work on the same source table, so the filter must be back after the unfiltered
  // run.
  EXPECT_TRUE(Calc3->kamokuTB->Filtered());
  EXPECT_EQ(Calc3->kamokuTB->Filter(), "FlgB=1");

  // The letter makes the code unreadable as a number, so the conversion fails in the middle of the
  // run. The filter must be restored and BS closed on this path too.
  AddWorkAccount("1A000", "不正", {{"FlgB", I(1)}});
  EXPECT_THROW(Calc3->CalcC2(), rtl::EConvertError);
  EXPECT_TRUE(Calc3->kamokuTB->Filtered());
  EXPECT_FALSE(Calc3->BSTB->Active());
}

// The source numbers 10 to 40 are not carried over; each part counts on from its heading. 収入計 is
// replaced by the fixed income label, while 支出計 keeps its name.
TEST_F(Calc3Test, IncomeAndExpenditureWithBudget) {
  struct R {
    int SNo, FlgA, FlgB, FlgC;
    const char* name;
    double budget, balance;
  };
  // The last row has FlgC 0 like the expenditure rows, so only the FlgB filter keeps it out of the
  // second part.
  for (const R& r : {R{10, 0, 2, 1, "会費収入", 100, 90}, R{20, 5, 2, 1, "収入計", 100, 90},
                     R{30, 0, 2, 0, "人件費", 50, 40}, R{40, 5, 2, 0, "支出計", 50, 40},
                     R{50, 0, 1, 0, "現金", 9, 9}})
    AddRow("WWW", "kamoku2", {{"SNo", int32_t(r.SNo)}, {"科目名", std::string(r.name)},
                              {"FlgA", I(r.FlgA)}, {"FlgB", I(r.FlgB)}, {"FlgC", I(r.FlgC)},
                              {"予算", M(r.budget)}, {"残高合計", M(r.balance)},
                              {"差異", M(r.budget - r.balance)}, {"当初予算", M(r.budget)},
                              {"注記", std::string("注")}});
  Calc3->CalcD();
  EXPECT_EQ(Read("CF", {"SNo", "kamokumei", "FlgA", "FlgC", "kin0", "kin1", "kin2", "kin3", "FlgX", "注記"},
                 " ORDER BY SNo"),
            (Lines{{"1000", "Ⅰ　収　入　の　部", "9", "1", "", "", "", "", "1", ""},
                   {"1001", "会費収入", "0", "1", "100", "90", "10", "100", "", "注"},
                   {"1002", "　　収　入　合　計", "5", "1", "100", "90", "10", "100", "", "注"},
                   {"2000", "Ⅱ　支　出　の　部", "9", "0", "", "", "", "", "1", ""},
                   {"2001", "人件費", "0", "0", "50", "40", "10", "50", "", "注"},
                   {"2002", "支出計", "5", "0", "50", "40", "10", "50", "", "注"}}));
}

}  // namespace
}  // namespace app
