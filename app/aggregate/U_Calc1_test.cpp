// The first steps of every aggregation run on real tables: the work journal of an input
// or a summary department, the work account tables reset for a posting (with the opening
// rows and group numbers of the other editions), and a summary department's accounts
// summed over its consolidation. Figures are worked out by hand in each test.
#include "app/aggregate/U_Calc1.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/exceptions.h"

namespace app {
namespace {

using testing::AggregateFixture;
using testing::FieldValues;
using testing::Row;

using app::testing::Money;
using app::testing::Int;
using app::testing::Text;

// ---- the work journal --------------------------------------------------------------------

// Over the journal tests' books: departments 0 (summary) and 1-3 (input), 52300
// apportioned 333/333/334.
class MakeDenpyouTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    AddRatioRow("52400", "修繕費", {500, 500, 0});
  }

  // FlgT -> the line's debit amount, of every work journal line.
  std::map<int, std::string> WorkLines() {
    std::map<int, std::string> lines;
    for (const Row& r : QueryRows("WWW", "SELECT FlgT, Lkingaku, Rkingaku FROM denpyou1")) {
      EXPECT_EQ(r.at("Lkingaku"), r.at("Rkingaku"));
      lines[std::stoi(r.at("FlgT"))] = r.at("Lkingaku");
    }
    return lines;
  }
};

TEST_F(MakeDenpyouTest, SharedLinesSplitPerDepartmentAndSumForTheConsolidation) {
  MarkMembers({1, 2});
  struct Case {
    const char* account;
    double amount;
    std::map<int, std::string> department3, consolidation0;
  } cases[] = {
      // 333‰ of 10,001 is 3,330.3 → 3,330; 334‰ 3,340.3 → 3,340 plus the yen left over.
      {"52300", 10001, {{3, "3341"}}, {{1, "3330"}, {2, "3330"}, {0, "6660"}}},
      // Department 3's share is 0: no line; the yen left over goes to the first 500‰.
      {"52400", 1001, {}, {{1, "501"}, {2, "500"}, {0, "1001"}}},
      {"52300", -10001, {{3, "-3341"}}, {{1, "-3330"}, {2, "-3330"}, {0, "-6660"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    Exec("AAA", "DELETE FROM denpyou1");
    AddVoucher(1, 0, c.account, "10100", c.amount);

    MakeCurrent(3, 1);
    Calc1->makeDenpyou();
    EXPECT_EQ(WorkLines(), c.department3);

    MakeCurrent(0, 0);
    Calc1->makeDenpyou();
    EXPECT_EQ(WorkLines(), c.consolidation0);
    // Which department the walk leaves current is nobody's to read: the period dialogs
    // give back the chosen one after every run (their tests check that).
  }
}

TEST_F(MakeDenpyouTest, AConsolidationWithoutMembersLeavesTheJournalEmpty) {
  AddVoucher(1, 0, "52300", "10100", 900);
  AddRow("WWW", "denpyou1", {{"SNo", Int(7)}, {"Sub_No", Int(1)}, {"FlgT", Int(1)}});
  MakeCurrent(0, 0);
  Calc1->makeDenpyou();
  EXPECT_EQ(Count("WWW", "denpyou1"), 0);
  EXPECT_EQ(BumonID, 0);
}

// A year whose totals some book could not hold is refused before any book adds it up,
// in Japanese and naming the account that carries the most; one just inside prints.
// Twice the larger side must fit 922,337,203,685,477: 460 lines of the largest amount
// (2 × 459,999,999,999,540 = 919,999,999,999,080) do, 462 lines
// (2 × 461,999,999,999,538 = 923,999,999,999,076) do not.
TEST_F(MakeDenpyouTest, AYearPastWhatTheBooksHoldIsToldBeforeTheyAddUp) {
  // Lines of a negative amount (corrections) count by their size, as a book adds each
  // side's lines apart from their signs: 231 of each sign do not net out to nothing.
  // Department 1's own run and the consolidation over it (the members' fill) alike. A
  // side alone past the limit is refused as well (lines of no debit amount).
  struct Case {
    int lines;
    int negatives;
    bool refused;
    int department;
    bool creditOnly = false;
  } cases[] = {{460, 0, false, 1}, {462, 0, true, 1},        {462, 231, true, 1},      {460, 0, false, 0},
               {462, 0, true, 0},  {462, 231, true, 0},      {462, 0, true, 1, true}, {462, 0, true, 0, true}};
  MarkMembers({1});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines, " << c.negatives << " negative, department "
                                      << c.department << (c.creditOnly ? ", credits only" : ""));
    Exec("AAA", "DELETE FROM denpyou1");
    for (int i = 1; i <= c.lines; ++i) {
      const double amount = i <= c.negatives ? -999'999'999'999.0 : 999'999'999'999.0;
      AddLine({.SNo = i, .hizuke = rtl::EncodeDate(2024, 5, 1), .Lcode = "10100", .Lkingaku = c.creditOnly ? 0 : amount,
               .Rcode = "41000", .Rkingaku = amount, .FlgT = 1, .FlgW = 0});
    }
    MakeCurrent(c.department, c.department == 0 ? 0 : 1);
    if (!c.refused) {
      EXPECT_NO_THROW(Calc1->makeDenpyou());
      EXPECT_EQ(Value("WWW", "SELECT SUM(Lkingaku) AS s FROM denpyou1", "s"),
                std::to_string(int64_t{999'999'999'999} * c.lines));
      continue;
    }
    try {
      Calc1->makeDenpyou();
      ADD_FAILURE() << "refused nothing";
    } catch (const rtl::Exception& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("帳簿で扱える金額"), std::string::npos) << text;
      EXPECT_NE(text.find(c.creditOnly ? "「41000" : "10100 現金"), std::string::npos) << text;
    }
  }
}

// ---- the work account tables ---------------------------------------------------------------

class CreateTableTest : public AggregateFixture {
 protected:
  void SetUp() override {
    AggregateFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂", true, 1);
    AddDepartment(2, "墓地", true, 1);
  }

  // A work kamoku column of an account.
  std::string Work(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }
  void Account(int Bumon, const char* Code, const FieldValues& More) {
    AddDeptAccount(Bumon, Code, std::string("科目") + Code, More);
  }
};

TEST_F(CreateTableTest, BalancesStartAtTheOpeningAndPeriodColumnsEmpty) {
  struct Case {
    int bumon;
    // code -> expected 前残高, 予算
    std::map<std::string, std::tuple<std::string, std::string>> expected;
    std::string subBefore;
  } cases[] = {
      {1,
       {{"10100", {"50000", "70"}},
        {"10200", {"", ""}},
        {"31000", {"0", ""}},  // an opening row before any FlgG 110 row
        {"31100", {"300000", ""}},
        {"31200", {"300000", ""}},
        {"31300", {"300000", ""}}},
       "7000"},
      // The eliminations carry no budget or opening of their own.
      {999,
       {{"10100", {"", ""}}, {"10200", {"", ""}}, {"31000", {"", ""}}, {"31100", {"", ""}},
        {"31200", {"", ""}}, {"31300", {"", ""}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bumon);
    Account(c.bumon, "10100", {{"期首繰越", Money(50000)}, {"予算", Money(70)}, {"実績比", 12.5}});
    Account(c.bumon, "10200", {});
    Account(c.bumon, "31000", {{"FlgG", Int(112)}});
    Account(c.bumon, "31100", {{"FlgG", Int(110)}, {"期首繰越", Money(300000)}});
    Account(c.bumon, "31200", {{"FlgG", Int(112)}});
    Account(c.bumon, "31300", {{"FlgG", Int(119)}});
    AddRow("AAA", "Mhojokamoku",
           {{"B_ID", Int(c.bumon)}, {"kamoku_CD", Text("10100")}, {"hojo_CD", Text("001")},
            {"期首繰越", Money(7000)}, {"借方", Money(10)}, {"貸方", Money(20)},
            {"残高", Money(30)}, {"残高合計", Money(40)}});
    MakeCurrent(c.bumon, 1);
    Calc1->CreateTable(false);

    std::vector<const char*> emptied = {"借方", "貸方", "残高", "残高合計", "差異"};
    if (c.bumon != 999) emptied.insert(emptied.end(), {"比", "実績比"});
    for (const auto& [code, values] : c.expected) {
      EXPECT_EQ(Work(code, "前残高"), std::get<0>(values)) << code;
      EXPECT_EQ(Work(code, "予算"), std::get<1>(values)) << code;
      for (const char* period : emptied) EXPECT_EQ(Work(code, period), "") << code << " " << period;
    }
    EXPECT_EQ(Work("10100", "期首繰越"), "50000");
    const Row sub = QueryRows("WWW", "SELECT * FROM hojokamoku")[0];
    EXPECT_EQ(sub.at("前残高"), c.subBefore);
    EXPECT_EQ(sub.at("期首繰越"), "7000");
    for (const char* period : {"借方", "貸方", "残高", "残高合計"}) EXPECT_EQ(sub.at(period), "") << period;

    // This edition leaves the tables open for the posting, the journal on the department.
    EXPECT_TRUE(Calc1->WdenpyouTB->Active());
    EXPECT_TRUE(Calc1->WdenpyouTB->Filtered());
    EXPECT_EQ(Calc1->WdenpyouTB->Filter(), "FlgT=" + std::to_string(c.bumon));
    EXPECT_TRUE(Calc1->WkamokuTB->Active());
    EXPECT_TRUE(Calc1->WhojoTB->Active());
  }
}

TEST_F(CreateTableTest, EveryRunStartsWithAnEmptyDescriptionTable) {
  MakeCurrent(1, 1);
  Calc1->CreateTable(false);
  AddRow("WWW", "WTBL7",
         {{"code", Text("52300")}, {"FlgC", Int(0)}, {"tekiyoumei", Text("文具")}, {"kinL", Money(5)}});
  EXPECT_EQ(Count("WWW", "WTBL7"), 1);
  Calc1->CreateTable(false);
  EXPECT_EQ(Count("WWW", "WTBL7"), 0);
  // A description as wide as the design's 40 columns fits whole: 40 half-width katakana,
  // three bytes each here.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "ｶ";
  AddRow("WWW", "WTBL7", {{"code", Text("52300")}, {"FlgC", Int(1)}, {"tekiyoumei", db::Variant(wide)}});
  EXPECT_EQ(Value("WWW", "SELECT tekiyoumei FROM WTBL7 WHERE FlgC=1", "tekiyoumei"), wide);
}

TEST_F(CreateTableTest, EditionsThatDistributeSubAccountsSumTheOpeningRows) {
  EditionCode = "Pelnax1";
  const FieldValues sheetCredit = {{"FlgB", Int(1)}, {"FlgC", Int(1)}};
  auto with = [](FieldValues v, std::initializer_list<std::pair<std::string, db::Variant>> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  Account(1, "21000", with(sheetCredit, {{"FlgG", Int(901)}, {"期首繰越", Money(40000)}}));
  Account(1, "21500", {{"FlgB", Int(1)}, {"FlgC", Int(0)}, {"FlgG", Int(905)}, {"期首繰越", Money(10000)}});
  Account(1, "31000", {{"FlgG", Int(100)}, {"期首繰越", Money(20000)}});
  Account(1, "31100", {{"FlgG", Int(110)}, {"期首繰越", Money(300000)}});
  Account(1, "31200", {{"FlgG", Int(112)}});
  Account(1, "31300", {{"FlgG", Int(119)}});
  Account(1, "31400", {{"FlgG", Int(120)}, {"期首繰越", Money(5000)}});
  Account(1, "31500", {{"FlgG", Int(122)}});
  Account(1, "31600", {{"FlgG", Int(132)}});
  Account(1, "41000", {{"FlgG", Int(921)}});
  Account(1, "41100", {{"FlgG", Int(926)}});
  Kamoku921Codes[2] = "stale";
  MakeCurrent(1, 1);
  Calc1->CreateTable(false);

  EXPECT_EQ(Work("31200", "前残高"), "320000");  // 110 and 100
  EXPECT_EQ(Work("31300", "前残高"), "300000");  // the 110 opening, as in this edition
  EXPECT_EQ(Work("31500", "前残高"), "5000");
  EXPECT_EQ(Work("31600", "前残高"), "50000");  // the balance-sheet rows of 901 to 919
  EXPECT_EQ(Kamoku921Codes, (std::array<std::string, 6>{"41000", "", "", "", "", "41100"}));
  std::array<std::string, 19> codes901{};
  codes901[0] = "21000";  // 21500 is no credit account
  EXPECT_EQ(Kamoku901Codes, codes901);
  // Pelnax1 stops where this edition does.
  EXPECT_TRUE(Calc1->WkamokuTB->Active());
}

TEST_F(CreateTableTest, OtherEditionsOpenTheFundBalanceAndDropInternalOpenings) {
  EditionCode = "Dusorx4";
  Account(1, "10100", {{"FlgG", Int(1)}, {"FlgA", Int(0)}, {"FlgC", Int(0)}, {"期首繰越", Money(50000)}});
  Account(1, "10150", {{"FlgG", Int(1)}, {"FlgA", Int(1)}, {"FlgC", Int(0)}, {"期首繰越", Money(99)}});
  Account(1, "21500", {{"FlgG", Int(1)}, {"FlgA", Int(0)}, {"FlgC", Int(1)}, {"期首繰越", Money(5000)}});
  const char* const names[] = {"事業区分間繰入金", "拠点区分間繰入金", "サービス区分間繰入金",
                               "ｻｰﾋﾞｽ区分間貸付金", "他会計繰入金", "寄付金収入"};
  int code = 40000;
  for (const char* name : names)
    AddDeptAccount(1, std::to_string(code += 100), name, {{"期首繰越", Money(10)}});
  AddRow("AAA", "Mkamoku2",
         {{"B_ID", Int(1)}, {"SNo", Int(5)}, {"code", Text("#1020")}, {"FlgB", Int(2)},
          {"FlgC", Int(1)}, {"期首繰越", Money(3)}});

  struct Case {
    bool flg;
    int level;
    std::vector<std::string> emptied;
  } cases[] = {
      {false, 0, {}},
      // At level 1 the divisions below the base level are internal, and Dusorx4's "他会計".
      {true, 1, {"40200", "40300", "40400", "40500"}},
      {true, 0, {"40100", "40200", "40300", "40400", "40500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    MakeCurrent(1, 1, c.level);
    Calc1->CreateTable(c.flg);
    // The cash accounts of detail level: 50,000 debit side less 5,000 credit side.
    EXPECT_EQ(Value("WWW", "SELECT 前残高 FROM kamoku2 WHERE code='#1020'", "前残高"), "45000");
    for (int k = 40100; k <= 40600; k += 100) {
      const bool emptied = std::find(c.emptied.begin(), c.emptied.end(), std::to_string(k)) != c.emptied.end();
      EXPECT_EQ(Work(std::to_string(k), "前残高"), emptied ? "" : "10") << k;
    }
    // Outside this edition's group the tables are closed after the run.
    EXPECT_FALSE(Calc1->WkamokuTB->Active());
    EXPECT_FALSE(Calc1->WhojoTB->Active());
  }
}

TEST_F(CreateTableTest, LunetAndBrimexNumberTheirStatementGroups) {
  struct Chart {
    const char* code;
    int flgA, flgB;
  };
  const Chart chart[] = {{"10100", 0, 1}, {"41000", 10, 2}, {"41100", 9, 2}, {"41110", 0, 2},
                         {"41200", 9, 2}, {"41210", 0, 2}, {"51000", 10, 2}, {"51100", 9, 3},
                         {"51110", 0, 3}};
  for (const Chart& c : chart)
    Account(1, c.code, {{"FlgA", Int(c.flgA)}, {"FlgB", Int(c.flgB)}});
  for (auto [sno, flgA, flgB] : {std::tuple{10, 9, 2}, {11, 0, 2}, {20, 9, 3}, {21, 0, 3}})
    AddRow("AAA", "Mkamoku2",
           {{"B_ID", Int(1)}, {"SNo", Int(sno)}, {"FlgA", Int(flgA)}, {"FlgB", Int(flgB)}});
  Account(1, "10200", {{"FlgG", Int(1)}, {"期首繰越", Money(800)}});
  AddRow("AAA", "Mkamoku2",
         {{"B_ID", Int(1)}, {"SNo", Int(30)}, {"code", Text("#1020")}, {"FlgB", Int(2)}, {"FlgC", Int(1)}});

  // code -> "FlgK FlgL" of the work kamoku; SNo -> FlgK of the work kamoku2.
  auto flags = [this] {
    std::map<std::string, std::string> f;
    for (const Row& r : QueryRows("WWW", "SELECT code, FlgK, FlgL FROM kamoku"))
      f[r.at("code")] = r.at("FlgK") + " " + r.at("FlgL");
    for (const Row& r : QueryRows("WWW", "SELECT SNo, FlgK FROM kamoku2"))
      f["#" + r.at("SNo")] = r.at("FlgK");
    return f;
  };
  MakeCurrent(1, 1);

  EditionCode = "Lunetx2";
  Calc1->CreateTable(false);
  // FlgK: groups from the FlgA 10 statement headings; FlgL: 1 and 2 in turn from the FlgA
  // 9 statement headings, 1 on the FlgA 10 headings.
  EXPECT_EQ(flags(), (std::map<std::string, std::string>{{"10100", " "},
                                                         {"10200", " "},
                                                         {"41000", "1 1"},
                                                         {"41100", "1 1"},
                                                         {"41110", "1 1"},
                                                         {"41200", "1 2"},
                                                         {"41210", "1 2"},
                                                         {"51000", "2 1"},
                                                         {"51100", "2 2"},
                                                         {"51110", "2 2"},
                                                         {"#10", ""},
                                                         {"#11", ""},
                                                         {"#20", ""},
                                                         {"#21", ""},
                                                         {"#30", ""}}));
  // Lunetx2 has no opening fund row.
  EXPECT_EQ(Value("WWW", "SELECT 前残高 FROM kamoku2 WHERE SNo=30", "前残高"), "");

  EditionCode = "Brimex2";
  Calc1->CreateTable(false);
  // Groups from the FlgA 9 headings of every statement, in both account tables.
  EXPECT_EQ(flags(), (std::map<std::string, std::string>{{"10100", " "},
                                                         {"10200", " "},
                                                         {"41000", " "},
                                                         {"41100", "1 "},
                                                         {"41110", "1 "},
                                                         {"41200", "2 "},
                                                         {"41210", "2 "},
                                                         {"51000", "2 "},
                                                         {"51100", "3 "},
                                                         {"51110", "3 "},
                                                         {"#10", "1"},
                                                         {"#11", "1"},
                                                         {"#20", "2"},
                                                         {"#21", "2"},
                                                         {"#30", "2"}}));
  EXPECT_EQ(Value("WWW", "SELECT 前残高 FROM kamoku2 WHERE SNo=30", "前残高"), "800");
}

// ---- a summary department's accounts ---------------------------------------------------------

TEST_F(CreateTableTest, ASummaryDepartmentSumsItsMembersIntoItsOwnAccounts) {
  AddDepartment(3, "会館", true, 1);
  MarkMembers({1, 2});
  // Department 0's own rows give the accounts, names, flags and notes.
  Account(0, "10100", {{"FlgB", Int(1)}, {"FlgF", Int(3)}, {"FlgAN", Int(1)}, {"注記", Text("普通")},
                       {"期首繰越", Money(999999)}, {"前年度予算", Money(5)}});
  Account(0, "41000", {{"FlgB", Int(2)}});
  Account(1, "10100", {{"期首繰越", Money(120000)}, {"予算", Money(10)}});
  Account(2, "10100", {{"期首繰越", Money(80000)}});
  Account(3, "10100", {{"期首繰越", Money(1000000)}});  // not a member
  Account(1, "41000", {{"予算", Money(300000)}, {"補正額２", Money(4000)}, {"前年実績", Money(250000)}});
  Account(2, "41000", {{"前年実績", Money(50000)}});
  Account(1, "52900", {{"期首繰越", Money(1000)}});  // an account department 0 lacks
  for (int b : {0, 1, 2})
    AddRow("AAA", "Mkamoku2", {{"B_ID", Int(b)}, {"SNo", Int(1)}, {"期首繰越", Money(b * 10)}});
  AddSubAccount("10100", "001", "普通預金A");
  AddSubAccount("10100", "002", "普通預金B");
  AddSubAccount("52300", "001", "家賃");
  for (auto [b, sub, amount] : {std::tuple{1, "001", 70000}, {2, "001", 30000}, {2, "002", 5000}, {3, "002", 9}})
    AddRow("AAA", "Mhojokamoku",
           {{"B_ID", Int(b)}, {"kamoku_CD", Text("10100")}, {"hojo_CD", Text(sub)}, {"期首繰越", Money(amount)}});
  MakeCurrent(0, 0);
  Calc1->CreateTable(false);

  EXPECT_EQ(Count("WWW", "kamoku"), 2);
  EXPECT_EQ(Work("10100", "期首繰越"), "200000");
  EXPECT_EQ(Work("10100", "前残高"), "200000");
  EXPECT_EQ(Work("10100", "予算"), "10");
  EXPECT_EQ(Work("10100", "注記"), "普通");
  EXPECT_EQ(Work("10100", "FlgB"), "1");
  for (const char* column : {"FlgF", "FlgAN", "前年度予算"}) EXPECT_EQ(Work("10100", column), "") << column;
  EXPECT_EQ(Work("41000", "予算"), "300000");
  EXPECT_EQ(Work("41000", "補正額２"), "4000");
  EXPECT_EQ(Work("41000", "前年実績"), "300000");
  // Summed columns end as numbers even where no member has a value.
  EXPECT_EQ(Work("41000", "期首繰越"), "0");
  EXPECT_EQ(Work("41000", "当初予算"), "0");
  EXPECT_EQ(Value("WWW", "SELECT 期首繰越 FROM kamoku2 WHERE SNo=1", "期首繰越"), "30");

  std::map<std::string, std::string> subs;
  for (const Row& r : QueryRows("WWW", "SELECT kamoku_CD, hojo_CD, 期首繰越, 前残高 FROM hojokamoku")) {
    EXPECT_EQ(r.at("前残高"), r.at("期首繰越"));
    subs[r.at("kamoku_CD") + "-" + r.at("hojo_CD")] = r.at("期首繰越");
  }
  EXPECT_EQ(subs, (std::map<std::string, std::string>{
                      {"10100-001", "100000"}, {"10100-002", "5000"}, {"52300-001", ""}}));
}

}  // namespace
}  // namespace app
