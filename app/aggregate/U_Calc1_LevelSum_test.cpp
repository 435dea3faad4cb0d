// The roll-up and the tidy of the work account tables on small charts written straight
// into the work folder, as a posting leaves them: subtotals, headings, totals and
// difference rows, the carried balance-sheet rows, the link rows, the ratios, the
// shortened names, the other editions' deletions and roll-ups, and CalcC. Every expected
// figure is worked out by hand in the case that states it.
#include "app/aggregate/U_Calc1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"

namespace app {
namespace {

using testing::AggregateFixture;
using testing::FieldValues;

using app::testing::Money;
using app::testing::Int;

// A work account row: code, FlgA, FlgB, FlgC (-1 leaves a flag empty) and more columns.
struct Account {
  // Digits only. Write passes the text through std::stoi when the key is SNo, and Work puts it
  // unescaped between quotes in its SQL.
  const char* code;
  // FlgC sets the sign of the balance. A row with 1 reads credits less debits, so 貸方 100 gives 残高
  // 100; a row with 0 reads debits less credits, so 借方 30 gives 残高 30. Swapping the flag in a
  // chart turns the sign of every figure expected from that row.
  int a, b, c;
  // Columns given here come after those Write sets itself. A 科目名 in this list therefore appears
  // twice in the row, and the name cases rely on the later one being stored.
  FieldValues more = {};
};
// What a column of a row reads after the run ("" empty).
struct Expect {
  const char* code;
  const char* column;
  // Compared as text, so "" (no value) and "0" (a stored zero) are different results. Many cases
  // turn on that difference to tell a row the run left alone from one whose sum came to nothing.
  std::string value;
};

// Charts go into the work folder by plain inserts and results come back through fresh queries, so
// the checks see what Calc1 stored in the tables and not what its own table objects hold in
// memory.
class LevelSumTest : public AggregateFixture {
 protected:
  // Replaces the whole content of Table with Rows, so a chart is complete in itself and no heading
  // or total can pick up an account from elsewhere.
  void Write(const char* Table, const char* Key, const std::vector<Account>& Rows) {
    // Several tests write chart after chart inside one loop. Without the deletion the rows of the
    // previous round would still be there and be summed again.
    Exec("WWW", std::string("DELETE FROM ") + Table);
    for (const Account& r : Rows) {
      // kamoku2 is keyed by an integer and kamoku by text, so the one string in Account is
      // converted only for SNo.
      FieldValues v = {{Key, std::string(Key) == "SNo" ? Int(std::stoi(r.code)) : db::Variant(std::string(r.code))},
                       {"科目名", std::string("科目") + r.code}};
      // A negative flag is left out of the insert instead of being written as 0, because an empty
      // FlgA and FlgA 0 are tidied differently: CalcC empties the amounts of the first and zeroes
      // those of the second.
      for (auto [flag, value] : {std::pair{"FlgA", r.a}, std::pair{"FlgB", r.b}, std::pair{"FlgC", r.c}})
        if (value >= 0) v.push_back({flag, Int(value)});
      v.insert(v.end(), r.more.begin(), r.more.end());
      AddRow("WWW", Table, v);
    }
  }
  void Accounts(const std::vector<Account>& Rows) { Write("kamoku", "code", Rows); }

  std::string Work(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }
  std::string Fund(int SNo, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku2 WHERE SNo=" + std::to_string(SNo), Column);
  }
  // EXPECT and not ASSERT, so one wrong figure does not hide the others of the same chart; the
  // code and the column in the message tell which one it was.
  void Check(const std::vector<Expect>& Expected) {
    for (const Expect& e : Expected) EXPECT_EQ(Work(e.code, e.column), e.value) << e.code << " " << e.column;
  }
};

// Each case is a chart of its own, run through Calc2 from freshly written rows. The flags alone
// make a row an account, a heading, a total or a difference row, and the order of the codes
// decides what lies above or below it.
TEST_F(LevelSumTest, LevelsTakeTheirSumsFromThePostingAccounts) {
  struct Case {
    const char* what;
    // The chart is read in code order, so a new row changes the sums around it. In the FlgE case
    // 52100 brings 30 and 52200 brings 7: the subtotal 52000 shows 30, while the heading 50000
    // above them and the total 52900 below show 30 + 7 = 37.
    std::vector<Account> chart;
    // Only the listed columns are checked. In the balance-sheet case 12900 shows 20 and not 120,
    // because the total 11900 closed the sum, but 22900 shows 300 + 40 = 340, because 21900 did
    // not. In the link case the 152 row equals the 151 and 111 rows added, 200 + 50 = 250 for 前残高
    // and 300 + 80 = 380 for 借方.
    std::vector<Expect> expected;
  } cases[] = {
      {"a difference row of the statement: income less expenditure",
       {{"41000", 0, 2, 1, {{"貸方", Money(100)}, {"予算", Money(120)}}},
        {"51000", 0, 2, 0, {{"借方", Money(30)}, {"予算", Money(50)}}},
        {"59000", 6, 2, -1}},
       // 予算 120 - 50; 残高 100 - 30; 差異 70 - 70; 比 70 / 70.
       {{"59000", "借方", "30"}, {"59000", "貸方", "100"}, {"59000", "予算", "70"},
        {"59000", "残高", "70"}, {"59000", "残高合計", "70"}, {"59000", "差異", "0"},
        {"59000", "比", "100"}}},
      {"a heading directly above another heading",
       {{"40000", 2, 2, -1}, {"41000", 2, 2, -1}, {"41100", 0, 2, 1, {{"貸方", Money(100)}, {"予算", Money(50)}, {"前年実績", Money(10)}}}},
       {{"40000", "予算", "0"}, {"40000", "前残高", "0"}, {"40000", "借方", "0"},
        {"40000", "貸方", "0"}, {"40000", "残高", "0"}, {"40000", "残高合計", "0"},
        {"40000", "差異", "0"}, {"40000", "前年実績", "0"}, {"40000", "差異２", "0"},
        {"41000", "貸方", "100"}, {"41000", "予算", "50"}}},
      {"a FlgE 0 account is in every sum but the FlgA 1 subtotal",
       {{"50000", 3, 2, 0},
        {"52000", 1, 2, 0},
        {"52100", 0, 2, 0, {{"FlgE", Int(1)}, {"借方", Money(30)}}},
        {"52200", 0, 2, 0, {{"FlgE", Int(0)}, {"借方", Money(7)}}},
        {"52900", 4, 2, 0}},
       {{"52000", "借方", "30"}, {"50000", "借方", "37"}, {"52900", "借方", "37"}}},
      {"a debit-side balance-sheet total closes the FlgA 5 sum, a credit-side one does not",
       {{"11000", 0, 1, 0, {{"前残高", Money(100)}}},
        {"11900", 4, 1, 0},
        {"12000", 0, 1, 0, {{"前残高", Money(20)}}},
        {"12900", 5, 1, 0},
        {"21000", 0, 1, 1, {{"前残高", Money(300)}}},
        {"21900", 4, 1, 1},
        {"22000", 0, 1, 1, {{"前残高", Money(40)}}},
        {"22900", 5, 1, 1},
        // The balance sheet's difference row takes the FlgA 5 sum without closing it.
        {"23000", 0, 1, 1, {{"前残高", Money(5)}}},
        {"23500", 6, 1, 1},
        {"23900", 5, 1, 1}},
       {{"11900", "前残高", "100"}, {"12900", "前残高", "20"}, {"21900", "前残高", "300"},
        {"22900", "前残高", "340"}, {"23500", "前残高", "5"}, {"23900", "前残高", "5"}}},
      {"ratios above 1000 per cent are left empty, negative ones kept",
       {{"41000", 0, 2, 1, {{"予算", Money(100)}, {"貸方", Money(1000)}}},
        {"42000", 0, 2, 1, {{"予算", Money(200)}, {"貸方", Money(2001)}, {"前年実績", Money(400)}}},
        {"43000", 0, 2, 1, {{"予算", Money(100)}, {"借方", Money(5000)}}}},
       // 2001 / 200 is 1000.5 per cent; 2001 / 400 is 500.25.
       {{"41000", "比", "1000"}, {"42000", "比", ""}, {"42000", "実績比", "500.25"},
        {"43000", "比", "-5000"}, {"43000", "差異", "5100"}}},
      {"the carried rows: FlgG 110 from the balance sheet, FlgG 130 from the next 131",
       {{"10100", 0, 1, 0, {{"前残高", Money(500)}, {"借方", Money(70)}, {"貸方", Money(20)}}},
        {"21000", 0, 1, 1, {{"前残高", Money(200)}, {"借方", Money(5)}, {"貸方", Money(30)}}},
        {"29000", 0, 1, 1, {{"FlgG", Int(110)}, {"予算", Money(99)}, {"前年実績", Money(5)}}},
        {"30000", 0, 3, 1, {{"FlgG", Int(130)}, {"期首繰越", Money(4)}}},
        {"30100", 0, 3, 1, {{"FlgG", Int(131)}, {"前残高", Money(9)}, {"借方", Money(8)}, {"貸方", Money(7)}}},
        {"39000", 0, 3, 1, {{"FlgG", Int(130)}, {"期首繰越", Money(250)}}}},
       // Carry: 前残高 500 - 200, 借方 the credits 20 + 30, 貸方 the debits 70 + 5.
       {{"29000", "前残高", "300"}, {"29000", "借方", "50"}, {"29000", "貸方", "75"},
        {"29000", "予算", "0"}, {"29000", "前年実績", "0"}, {"29000", "残高合計", "325"},
        {"30000", "借方", "8"}, {"30000", "貸方", "7"}, {"30000", "前年実績", "0"},
        // 残高 7 - 8; 残高合計 9 - 1; then 前残高 := 期首繰越 and 差異 8 - 4.
        {"30000", "残高", "-1"}, {"30000", "残高合計", "8"}, {"30000", "前残高", "4"},
        {"30000", "差異", "4"},
        // No 131 after it: the carry; 残高 75 - 50, 残高合計 300 + 25, 差異 325 - 250.
        {"39000", "借方", "50"}, {"39000", "貸方", "75"}, {"39000", "残高合計", "325"},
        {"39000", "前残高", "250"}, {"39000", "差異", "75"}}},
      {"link rows 152 and 153",
       {{"60100", 0, 3, 0, {{"FlgG", Int(150)}, {"前残高", Money(500)}, {"借方", Money(700)}, {"貸方", Money(200)}}},
        {"60200", 0, 3, 0, {{"FlgG", Int(151)}, {"前残高", Money(200)}, {"借方", Money(300)}, {"貸方", Money(100)}}},
        {"60300", 0, 3, 0, {{"FlgG", Int(111)}, {"前残高", Money(50)}, {"借方", Money(80)}, {"貸方", Money(30)}}},
        {"60400", 0, 3, 0, {{"FlgG", Int(152)}}},
        {"60500", 0, 3, 0, {{"FlgG", Int(153)}}}},
       // 150: 残高 500, 残高合計 1000; 151: 200, 400; 111: 50, 100.
       {{"60400", "前残高", "250"}, {"60400", "借方", "380"}, {"60400", "貸方", "130"},
        {"60400", "残高", "250"}, {"60400", "残高合計", "500"},
        {"60500", "借方", "1000"}, {"60500", "貸方", "300"}, {"60500", "前残高", "300"},
        {"60500", "残高", "300"}, {"60500", "残高合計", "600"},
        // The differences follow the linked balances: 500 - 250 and 600 - 300.
        {"60400", "差異", "250"}, {"60500", "差異", "300"}}},
      {"names lose the part before a full-width slash, one part per pass",
       {{"40000", 2, 2, 1, {{"科目名", std::string("　　寄付金収入／一般")}}},
        {"41000", 0, 2, 1, {{"科目名", std::string("Ａ／Ｂ／Ｃ／Ｄ／Ｅ")}}},
        {"10100", 0, 1, 0, {{"科目名", std::string("現金")}}}},
       {{"40000", "科目名", "　　一般"}, {"41000", "科目名", "Ｄ／Ｅ"}, {"10100", "科目名", "現金"}}},
  };
  // The cases share one Calc1 object, so this loop also shows that a run leaves nothing behind
  // that alters the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Accounts(c.chart);
    // False leaves the internal transfer accounts in place; EliminatedInternalAccountsAreDeleted
    // covers the run with true.
    Calc1->Calc2(false);
    Check(c.expected);
    // The table objects outlive the run. One left open or filtered would carry its state, and
    // perhaps a narrowed set of rows, into the next step that uses it.
    EXPECT_FALSE(Calc1->WkamokuTB->Active());
    EXPECT_FALSE(Calc1->WkamokuTB->Filtered());
    EXPECT_FALSE(Calc1->Wkamoku2TB->Active());
  }
}

// Either setting alone is enough to keep the name whole. With both at 0, as the tidy case expects,
// the part up to the slash would go and 一般 would remain.
TEST_F(LevelSumTest, TheLedgerAndTheNewYearKeepTheWholeNames) {
  // Both settings are written in each round, so the second round runs with the ledger mode back at
  // 0 and tests the reset on its own.
  for (auto [ledger, reset] : {std::pair{1, 0}, std::pair{0, 1}}) {
    LedgerMode = ledger;
    WorkJournalReset = reset;
    Accounts({{"41000", 0, 2, 1, {{"科目名", std::string("寄付金収入／一般")}}}});
    Calc1->Calc2(false);
    EXPECT_EQ(Work("41000", "科目名"), "寄付金収入／一般");
  }
}

// 30000 would normally take the 8 and 7 of the 131 row below it. When reading 借方 fails, the pass
// reports it once and finishes with the values it already had, so the result is a mixture: 前残高
// from the 131 row, the movements from the carry.
TEST_F(LevelSumTest, AnUnreadableCarriedRowIsToldAndThePassGoesOn) {
  Accounts({{"10100", 0, 1, 0, {{"前残高", Money(500)}, {"借方", Money(70)}, {"貸方", Money(20)}}},
            {"30000", 0, 3, 1, {{"FlgG", Int(130)}}},
            {"30100", 0, 3, 1, {{"FlgG", Int(131)}, {"前残高", Money(9)}, {"借方", Money(8)}, {"貸方", Money(7)}}},
            {"39000", 0, 3, 1, {{"FlgG", Int(130)}}}});
  // The hook is called with the name of each point and throws only at this one, so the other reads
  // and the later steps of Calc2 run as usual.
  FailurePoint = [](const std::string& Point) {
    if (Point == "KamokuLevelSum 借方") throw rtl::Exception("unreadable");
  };
  Calc1->Calc2(false);
  // Cleared before the first assertion, since the ASSERT below leaves the test at once on failure
  // and would skip a reset placed after it.
  FailurePoint = nullptr;
  // The 131 row is the second from the last; 21 is the field of 借方.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "1  21  8");
  // 前残高 was read; 借方 and 貸方 keep pass 1's carry (the credits 20, the debits 70).
  EXPECT_EQ(Work("30000", "借方"), "20");
  EXPECT_EQ(Work("30000", "貸方"), "70");
  EXPECT_EQ(Work("30000", "残高合計"), "59");  // 9 + 70 - 20
  // No 131 row follows 39000, so it takes the carry in any case, and the failed read must not
  // change that.
  EXPECT_EQ(Work("39000", "借方"), "20");
}

// Three kinds of row stand side by side: FlgA 9, an empty FlgA and a posting account with FlgA 0.
// The first two lose their amounts, even those written into the chart, while the third keeps its
// own and gets 0 where an amount was empty.
TEST_F(LevelSumTest, TheTidyZeroesEmptyAmountsAndEmptiesHeadings) {
  Accounts({{"50000", 9, 2, 0, {{"借方", Money(100)}, {"比", 50.0}, {"次年度予算", Money(7)}, {"注記", std::string("見出し")}}},
            {"50100", -1, 2, 0, {{"前残高", Money(3)}, {"実績比", 1.5}}},
            {"51000", 0, 2, 0, {{"借方", Money(30)}}}});
  // Calc2 has to come first: it works out the balances and differences of 51000, and CalcC then
  // fills in or empties what it finds.
  Calc1->Calc2(false);
  Calc1->CalcC();
  const char* const money[] = {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５",
                               "前年度予算", "予算増減額", "期首繰越", "予算", "前残高", "借方",
                               "貸方", "残高", "残高合計", "差異", "前年実績", "差異２"};
  for (const char* column : money) {
    EXPECT_EQ(Work("50000", column), "") << column;
    EXPECT_EQ(Work("50100", column), "") << column;
  }
  // These columns are outside the zeroing list but are still emptied on the two rows without
  // postings; 50000 starts with 比 50 and 次年度予算 7 and must lose both.
  for (const char* column : {"比", "実績比", "次年度予算", "予算増減額２"}) {
    EXPECT_EQ(Work("50000", column), "") << column;
    EXPECT_EQ(Work("50100", column), "") << column;
  }
  // Only amounts and ratios are emptied; the text of a heading stays.
  EXPECT_EQ(Work("50000", "注記"), "見出し");
  // 残高 30 - 0, 残高合計 0 + 30, 差異 予算 0 - 30, 差異２ 30 - 0; every other amount 0.
  const std::map<std::string, std::string> posted = {
      {"借方", "30"}, {"残高", "30"}, {"残高合計", "30"}, {"差異", "-30"}, {"差異２", "30"}};
  // A column missing from the map is expected to read 0 and not "", which is what proves that the
  // empty amounts were filled in.
  for (const char* column : money) {
    const auto found = posted.find(column);
    EXPECT_EQ(Work("51000", column), found == posted.end() ? "0" : found->second) << column;
  }
  // The next-year budget stays empty. CalcB1 copies it as it stands into 当初予算 and 予算, so a zero
  // written here would be carried on as a budget of 0.
  EXPECT_EQ(Work("51000", "次年度予算"), "");
  EXPECT_FALSE(Calc1->WkamokuTB->Active());
}

// ---- the other editions ------------------------------------------------------------------

TEST_F(LevelSumTest, EliminatedInternalAccountsAreDeleted) {
  // Name -> FlgA.
  const std::vector<std::pair<std::string, int>> accounts = {
      {"事業区分間繰入金", 0}, {"拠点区分間繰入金", 0}, {"サービス区分間繰入金", 0},
      {"ｻｰﾋﾞｽ区分貸付金", 0},  {"他会計繰入金", 0},     {"他会計繰入金計", 9},
      {"寄付金収入", 0}};
  struct Case {
    const char* edition;
    int level;
    bool naitori;
    // Exactly these names must go and all others must stay. The list does not simply shrink with
    // the level: ｻｰﾋﾞｽ区分貸付金 survives at level 0 and goes at level 1, while 事業区分間繰入金 does the
    // opposite.
    std::vector<std::string> deleted;
  } cases[] = {
      {"Brimex2", 0, false, {}},
      {"Brimex2", 0, true, {"事業区分間繰入金", "拠点区分間繰入金", "サービス区分間繰入金"}},
      {"Brimex2", 1, true, {"拠点区分間繰入金", "サービス区分間繰入金", "ｻｰﾋﾞｽ区分貸付金"}},
      {"Brimex2", 2, true, {"サービス区分間繰入金"}},
      {"Brimex2", 3, true, {}},
      // Dusorx4 keeps a heading of that name.
      {"Dusorx4", 2, true, {"他会計繰入金"}},
      {"Morvix1", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edition) + " " + std::to_string(c.level));
    EditionCode = c.edition;
    BumonF4 = c.level;
    Exec("WWW", "DELETE FROM kamoku");
    Exec("WWW", "DELETE FROM kamoku2");
    std::vector<std::string> expected;
    // Keys rise with the position in the list, 40000 to 40006 and 0 to 6, so the ORDER BY below
    // returns the names in the order in which expected is built and the two vectors can be
    // compared directly.
    for (size_t i = 0; i < accounts.size(); ++i) {
      const auto& [name, flgA] = accounts[i];
      AddRow("WWW", "kamoku", {{"code", std::to_string(40000 + i)}, {"科目名", name}, {"FlgA", Int(flgA)}, {"FlgB", Int(2)}});
      AddRow("WWW", "kamoku2", {{"SNo", Int(int(i))}, {"科目名", name}, {"FlgA", Int(flgA)}, {"FlgB", Int(2)}});
      if (std::find(c.deleted.begin(), c.deleted.end(), name) == c.deleted.end()) expected.push_back(name);
    }
    Calc1->Calc2(c.naitori);
    // One expected list serves both tables, because the deletion has to treat the accounts and the
    // fund statement alike.
    for (auto [table, key] : {std::pair{"kamoku", "code"}, std::pair{"kamoku2", "SNo"}}) {
      std::vector<std::string> kept;
      for (const auto& r : QueryRows("WWW", std::string("SELECT ") + key + ", 科目名 FROM " + table + " ORDER BY " + key))
        kept.push_back(r.at("科目名"));
      EXPECT_EQ(kept, expected) << table;
    }
  }
}

TEST_F(LevelSumTest, OtherEditionsRollUpTheirFurtherStatements) {
  // One chart serves all three editions, so a differing figure can only come from the edition. The
  // total 90300 shows it: Brimex2 keeps to its debit side, 借方 20 and 貸方 0, while Ezpenz1 puts the
  // 50 of the credit account into 貸方 as well.
  const std::vector<Account> statements = {
      // FlgB 3: a heading above two accounts; FlgB 6: a period row repeated below.
      {"70000", 3, 3, 1},
      {"70100", 0, 3, 1, {{"貸方", Money(40)}}},
      {"70200", 0, 3, 0, {{"借方", Money(15)}}},
      {"70900", 6, 3, 1},
      {"80100", 0, 6, 0, {{"FlgG", Int(31)}}},
      {"80200", 0, 6, 0, {{"FlgG", Int(30)}, {"前残高", Money(11)}, {"借方", Money(12)}, {"貸方", Money(13)}}},
      // A FlgH 100 group: a total per side and a difference row.
      {"90100", 0, 2, 0, {{"FlgH", Int(100)}, {"前残高", Money(6)}, {"借方", Money(20)}}},
      {"90200", 0, 2, 1, {{"FlgH", Int(100)}, {"前残高", Money(9)}, {"貸方", Money(50)}}},
      {"90300", 4, 2, 0, {{"FlgH", Int(100)}}},
      {"90400", 6, 2, 0, {{"FlgH", Int(100)}}},
  };
  struct Case {
    const char* edition;
    // An expected "" means that the edition skips that roll-up, since a sum over nothing would
    // read "0".
    std::vector<Expect> expected;
    std::string fundHeading;  // 貸方 of the fund statement's FlgB 3 heading
  } cases[] = {
      // Plain sums: the FlgA 3 heading 40 + 0 and 0 + 15, the difference row the same.
      {"Brimex2",
       {{"70000", "貸方", "40"}, {"70000", "借方", "15"}, {"70900", "貸方", "40"}, {"70900", "借方", "15"},
        {"80100", "前残高", "11"}, {"80100", "借方", "12"}, {"80100", "貸方", "13"},
        {"90300", "前残高", "6"}, {"90300", "借方", "20"}, {"90300", "貸方", "0"},
        // 前残高 credit side less debit side, 9 - 6; 残高 50 - 20.
        {"90400", "前残高", "3"}, {"90400", "借方", "20"}, {"90400", "貸方", "50"}, {"90400", "残高", "30"}},
       "40"},
      {"Ezpenz1",
       {{"70000", "貸方", "40"}, {"70900", "借方", "15"}, {"80100", "前残高", ""},
        // The statement's own pass 5: -6 + 9, 20, 50.
        {"90400", "前残高", "3"}, {"90300", "貸方", "50"}},
       ""},
      {"Morvix1", {{"70000", "貸方", ""}, {"70900", "借方", ""}, {"80100", "借方", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    // Calc2 writes its sums into these rows, so the chart is written again for every edition.
    Accounts(statements);
    Write("kamoku2", "SNo", {{"1", 3, 3, 1}, {"2", 0, 3, 1, {{"貸方", Money(40)}}}});
    Calc1->Calc2(false);
    Check(c.expected);
    // The heading has a single account of 40 below it, so it reads "40" where the edition rolls up
    // the fund statement and stays empty where it does not.
    EXPECT_EQ(Fund(1, "貸方"), c.fundHeading);
  }
}

// Rows are matched by their FlgG number. The two 905 rows of the statement below 21000 give 300 +
// 20 = 320 in 貸方, and the balance becomes 1000 + 320 = 1320; the 5000 of 20000 is left out because
// that row comes before 21000.
TEST_F(LevelSumTest, DistributionEditionsAddTheStatementsDesignatedAmountsToTheBalanceSheet) {
  for (const char* edition : {"Dusorx4", "Pelnax1", "Ezpenz1", "Morvix1"}) {
    SCOPED_TRACE(edition);
    EditionCode = edition;
    Accounts({{"21000", 0, 1, 1, {{"FlgG", Int(905)}, {"前残高", Money(1000)}}},
              {"21500", 0, 1, 1, {{"FlgG", Int(906)}}},
              {"42000", 0, 2, 1, {{"FlgG", Int(905)}, {"貸方", Money(300)}, {"前年実績", Money(4)}}},
              {"43000", 0, 2, 1, {{"FlgG", Int(905)}, {"貸方", Money(20)}}},
              // Above the balance-sheet row: not added.
              {"20000", 0, 2, 1, {{"FlgG", Int(905)}, {"貸方", Money(5000)}}}});
    Calc1->Calc2(false);
    // Morvix1 is the counter-example: its balance-sheet rows keep empty movements, and 残高合計 is
    // just the 1000 brought forward.
    const bool distributes = std::string(edition) != "Morvix1";
    EXPECT_EQ(Work("21000", "貸方"), distributes ? "320" : "");
    // 43000 has no 前年実績, and its empty field counts as nothing, so the sum is the 4 of 42000
    // alone.
    EXPECT_EQ(Work("21000", "前年実績"), distributes ? "4" : "");
    EXPECT_EQ(Work("21000", "残高合計"), distributes ? "1320" : "1000");
    // A balance-sheet row of a number without statement rows is added zeros.
    EXPECT_EQ(Work("21500", "貸方"), distributes ? "0" : "");
  }
}

}  // namespace
}  // namespace app
