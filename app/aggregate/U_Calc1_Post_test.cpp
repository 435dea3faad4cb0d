// The posting of the work journal and the chain around it on real tables: a half year of
// a department posted and rolled up with the adjustment and unsettled options, the
// description totals, the mirrored rows, the journal's filters, the net-of-tax split and
// the other editions' postings. Every expected figure is worked out by hand from the
// lines the test (or the posting fixture) states.
#include "app/aggregate/U_Calc1.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "engine/components/table.h"

namespace app {
namespace {

using testing::AggregateFixture;
using testing::FieldValues;
using testing::PostingFixture;
using testing::Row;
using testing::VoucherLine;

using app::testing::Money;
using app::testing::Int;
using app::testing::Text;

struct PostExpect {
  std::string code, column, value;
};

// ---- a half year of department 1 -----------------------------------------------------------

class PostingTest : public PostingFixture {
 protected:
  void Check(const std::vector<PostExpect>& Expected) {
    for (const PostExpect& e : Expected) EXPECT_EQ(Work(e.code, e.column), e.value) << e.code << " " << e.column;
  }
  std::string Sub(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM hojokamoku WHERE kamoku_CD='10200' AND hojo_CD='" + Code + "'", Column);
  }
  // WTBL7 as "code FlgC group" -> "kin0 kinL kinR kin1 kin2 Cnt".
  std::map<std::string, std::string> Descriptions() {
    std::map<std::string, std::string> rows;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM WTBL7"))
      rows[r.at("code") + " " + r.at("FlgC") + " " + r.at("tekiyoumei")] =
          r.at("kin0") + " " + r.at("kinL") + " " + r.at("kinR") + " " + r.at("kin1") + " " +
          r.at("kin2") + " " + r.at("Cnt");
    return rows;
  }
};

TEST_F(PostingTest, AHalfYearPostsIntoBalancesAndRollsUp) {
  RunChain(0, 0);
  Check({
      // 50,000 + a 30,000 - b 5,000 before the period; g 2,000 in it.
      {"10100", "前残高", "75000"}, {"10100", "借方", ""}, {"10100", "貸方", "2000"},
      {"10100", "残高合計", "73000"}, {"10100", "差異", "-2000"},
      {"10200", "前残高", "200000"}, {"10200", "借方", "100000"}, {"10200", "貸方", "30000"},
      {"10200", "残高合計", "270000"},
      {"21000", "前残高", "10000"}, {"21000", "貸方", "8000"}, {"21000", "残高合計", "18000"},
      // A credit-side account: a before the period; 差異 budget 120,000 less 130,000.
      {"41000", "前残高", "30000"}, {"41000", "貸方", "100000"}, {"41000", "残高合計", "130000"},
      {"41000", "差異", "-10000"},
      // b before; d, e and g in the period, f after it.
      {"52100", "前残高", "5000"}, {"52100", "借方", "40000"}, {"52100", "残高合計", "45000"},
      {"52100", "差異", "5000"}, {"52100", "比", "90"},
      // The FlgA 1 subtotal of its FlgE 1 account.
      {"52000", "前残高", "5000"}, {"52000", "借方", "40000"}, {"52000", "残高合計", "45000"},
      {"52000", "差異", "5000"}, {"52000", "比", "90"},
      // 10100 and 10200: the heading above them and the total after them.
      {"10000", "前残高", "275000"}, {"10000", "借方", "100000"}, {"10000", "貸方", "32000"},
      {"10000", "残高合計", "343000"},
      {"19999", "前残高", "275000"}, {"19999", "借方", "100000"}, {"19999", "貸方", "32000"},
      {"19999", "残高合計", "343000"},
      // Income less expenditure: 予算 120,000 - 50,000, 前残高 30,000 - 5,000, 残高
      // 100,000 - 40,000, 差異 70,000 - 85,000.
      {"59990", "予算", "70000"}, {"59990", "前残高", "25000"}, {"59990", "借方", "40000"},
      {"59990", "貸方", "100000"}, {"59990", "残高", "60000"}, {"59990", "残高合計", "85000"},
      {"59990", "差異", "-15000"},
  });
  EXPECT_NEAR(std::stod(Work("41000", "比")), 108.3333, 1e-4);
  // c and d moved sub-account 001: 150,000 + 100,000 - 30,000.
  EXPECT_EQ(Sub("001", "前残高"), "150000");
  EXPECT_EQ(Sub("001", "残高"), "70000");
  EXPECT_EQ(Sub("001", "残高合計"), "220000");
  EXPECT_EQ(Sub("001", "差異"), "70000");
  EXPECT_EQ(Sub("002", "残高"), "0");
  EXPECT_EQ(Sub("002", "残高合計"), "50000");

  EXPECT_EQ(Descriptions(), (std::map<std::string, std::string>{
                                {"10100 0 会費", "30000 0 0 30000 0 1"},
                                {"10100 0 切手代", "-5000 0 0 -5000 0 1"},
                                {"10100 0 その他", "0 0 2000 -2000 -2000 1"},
                                {"10200 0 会費", "0 100000 0 100000 100000 1"},
                                {"10200 0 文具", "0 0 30000 -30000 -30000 1"},
                                {"21000 1 文具", "0 0 8000 8000 8000 1"},
                                {"41000 1 会費", "30000 0 100000 130000 100000 2"},
                                {"52100 0 切手代", "5000 0 0 5000 0 1"},
                                {"52100 0 文具", "0 38000 0 38000 38000 2"},
                                {"52100 0 その他", "0 2000 0 2000 2000 1"},
                            }));
  for (TKOLVEXTable* t : {Calc1->WdenpyouTB, Calc1->WkamokuTB, Calc1->wkCBHTB, Calc1->WhojoTB, Calc1->WTB7})
    EXPECT_FALSE(t->Active()) << t->GetTableName();
  EXPECT_FALSE(Calc1->WdenpyouTB->Filtered());

  // Without a fresh CreateTable a second posting counts every line again.
  Calc1->Calc1(kKishu, kFrom, kTo, false);
  EXPECT_EQ(Work("52100", "借方"), "80000");
}

TEST_F(PostingTest, TheOptionsChooseTheAdjustmentAndUnsettledLines) {
  struct Case {
    int seiri, mikessai;
    std::vector<PostExpect> expected;
    bool others;  // the description group of g (no description) is there
  } cases[] = {
      // e (adjustment) and g (unsettled) left out everywhere.
      {1, 1,
       {{"52100", "借方", "30000"}, {"52100", "前残高", "5000"}, {"10100", "貸方", "0"},
        {"21000", "貸方", "0"}, {"10200", "貸方", "30000"}},
       false},
      // Adjustments only: every ordinary line up to the period end is a balance before it.
      {2, 0,
       {{"52100", "前残高", "37000"}, {"52100", "借方", "8000"}, {"10100", "前残高", "73000"},
        {"10100", "貸方", "0"}, {"10200", "前残高", "270000"}, {"10200", "借方", "0"},
        {"10200", "貸方", "0"}, {"21000", "貸方", "8000"}, {"41000", "前残高", "130000"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seiri) + "/" + std::to_string(c.mikessai));
    RunChain(c.seiri, c.mikessai, true);
    Check(c.expected);
    const std::map<std::string, std::string> groups = Descriptions();
    EXPECT_EQ(groups.count("52100 0 その他"), c.others ? 1u : 0u);
    // The description totals keep the period by date alone.
    EXPECT_EQ(groups.at("52100 0 文具"), c.seiri == 2 ? "0 38000 0 38000 38000 2" : "0 30000 0 30000 30000 1");
  }
}

TEST_F(PostingTest, TheTidyLeavesNoEmptyAmountOnAPostingRow) {
  RunChain(0, 0, true);
  for (const char* column : {"当初予算", "補正額５", "前年度予算", "期首繰越", "借方", "前年実績", "差異２"})
    EXPECT_EQ(Work("52200", column), "0") << column;
  EXPECT_EQ(Work("52100", "借方"), "40000");
}

// ---- small charts ------------------------------------------------------------------------------

class PostingChartTest : public AggregateFixture {
 protected:
  void SetUp() override {
    AggregateFixture::SetUp();
    MakeCurrent(1, 1);
  }
  // An account of department 1: FlgB, FlgC and more columns.
  void Account(const char* Code, int FlgB, int FlgC, const FieldValues& More = {}) {
    FieldValues v = {{"FlgA", Int(0)}, {"FlgB", Int(FlgB)}, {"FlgC", Int(FlgC)}};
    v.insert(v.end(), More.begin(), More.end());
    AddDeptAccount(1, Code, std::string("科目") + Code, v);
  }
  // A line of department 1 (debit "code-sub", credit "code-sub", amount on both sides).
  void Line(int SNo, rtl::TDateTime Date, const std::string& Debit, const std::string& Credit, double Amount,
            int LflgS = 0, int RflgS = 0) {
    auto split = [](const std::string& s) {
      const size_t dash = s.find('-');
      return dash == std::string::npos ? std::pair{s, std::string()} : std::pair{s.substr(0, dash), s.substr(dash + 1)};
    };
    const auto [l, lh] = split(Debit);
    const auto [r, rh] = split(Credit);
    AddVoucherLine({.SNo = SNo, .hizuke = Date, .Lcode = l, .Rcode = r, .LHcode = lh, .RHcode = rh,
                    .Lkingaku = Amount, .Rkingaku = Amount, .tekiyou1 = {}, .tekiyou2 = {}, .LflgS = LflgS, .RflgS = RflgS, .FlgT = 1});
  }
  void Post(bool naitoriF = false) {
    Calc1->makeDenpyou();
    Calc1->CreateTable(false);
    Calc1->Calc1(kKishu, kFrom, kTo, naitoriF);
  }
  std::string Work(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }
  std::string Fund(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku2 WHERE code='" + Code + "'", Column);
  }
  void Check(const std::vector<PostExpect>& Expected) {
    for (const PostExpect& e : Expected) EXPECT_EQ(Work(e.code, e.column), e.value) << e.code << " " << e.column;
  }

  inline static const rtl::TDateTime kKishu = rtl::EncodeDate(2024, 4, 1);
  inline static const rtl::TDateTime kFrom = rtl::EncodeDate(2024, 10, 1);
  inline static const rtl::TDateTime kTo = rtl::EncodeDate(2025, 3, 31);
  inline static const rtl::TDateTime kInPeriod = rtl::EncodeDate(2024, 11, 1);
  inline static const rtl::TDateTime kBefore = rtl::EncodeDate(2024, 6, 1);
};

TEST_F(PostingChartTest, MarkedAccountsAreMirroredIntoTheirRows) {
  Account("10100", 1, 0, {{"FlgG", Int(1)}});
  Account("12000", 1, 0, {{"FlgG", Int(2)}, {"FlgH", Int(7)}});
  Account("12900", 1, 0, {{"FlgG", Int(12)}});
  Account("13000", 1, 0, {{"FlgG", Int(3)}});
  Account("13900", 1, 0, {{"FlgG", Int(13)}});
  Account("70000", 2, 0, {{"FlgH", Int(7)}});
  Account("70100", 2, 1, {{"FlgH", Int(7)}});
  Account("80000", 2, 0, {{"FlgE", Int(40)}});
  Account("80100", 2, 1, {{"FlgE", Int(41)}});
  Line(1, kInPeriod, "12000", "10100", 1000);
  Line(2, kBefore, "10100", "12000", 300);
  // Against its own balance-sheet row: not mirrored.
  Line(3, kInPeriod, "12900", "12000", 50);
  Line(4, kInPeriod, "13000", "10100", 400);
  Line(5, kInPeriod, "10100", "13000", 60);
  // Before the fiscal year: nowhere.
  Line(6, rtl::EncodeDate(2024, 3, 31), "12000", "10100", 7777);
  Post();
  Check({
      {"12000", "借方", "1000"}, {"12000", "貸方", "50"}, {"12000", "前残高", "-300"},
      {"10100", "借方", "60"}, {"10100", "貸方", "1400"}, {"10100", "前残高", "300"},
      // Group 2: its debit 1,000 on the credit side, its earlier credit 300 as -300.
      {"12900", "借方", "50"}, {"12900", "貸方", "1000"}, {"12900", "前残高", "-300"},
      {"13000", "借方", "400"}, {"13000", "貸方", "60"},
      {"13900", "借方", "60"}, {"13900", "貸方", "400"}, {"13900", "前残高", "0"},
      // 12000 (FlgH 7) against cash: the statement rows of FlgH 7, by side.
      {"70000", "借方", "1000"}, {"70000", "前残高", ""}, {"70100", "前残高", "300"}, {"70100", "貸方", ""},
      // Without the net-of-tax option the tax rows only become numbers.
      {"80000", "前残高", "0"}, {"80000", "借方", "0"}, {"80000", "貸方", "0"}, {"80100", "貸方", "0"},
  });
}

TEST_F(PostingChartTest, TheJournalsFiltersChooseTheLinesPosted) {
  struct Case {
    bool naitori;
    int bumon;
    std::string credit;
    int descriptions;
  } cases[] = {
      {false, 1, "700", 2},
      // Internal transactions (FlgW other than 0 or empty) left out.
      {true, 1, "300", 2},
      // The eliminations' department collects no description totals.
      {false, 999, "700", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bumon);
    Exec("AAA", "DELETE FROM Mkamoku");
    for (const char* code : {"10100", "41000"})
      AddDeptAccount(c.bumon, code, code, {{"FlgA", Int(0)}, {"FlgB", Int(1)}, {"FlgC", Int(code[0] == '1' ? 0 : 1)}});
    MakeCurrent(c.bumon, 1);
    Calc1->CreateTable(false);
    Exec("WWW", "DELETE FROM denpyou1");
    // Amount, department, FlgW (-1 empty); a FlgT 0 row is a summary department's
    // undivided share.
    int sno = 0;
    for (auto [amount, department, flgW] :
         {std::tuple{100, c.bumon, 0}, {200, c.bumon, -1}, {400, c.bumon, 1}, {800, 0, 0}}) {
      FieldValues v = {{"SNo", Int(++sno)}, {"Sub_No", Int(1)}, {"hizuke", db::Variant::Date(kInPeriod)},
                       {"Lcode", Text("10100")}, {"Rcode", Text("41000")}, {"Lkingaku", Money(amount)},
                       {"Rkingaku", Money(amount)}, {"FlgT", Int(department)}};
      if (flgW >= 0) v.push_back({"FlgW", Int(flgW)});
      AddRow("WWW", "denpyou1", v);
    }
    Calc1->Calc1(kKishu, kFrom, kTo, c.naitori);
    EXPECT_EQ(Work("41000", "貸方"), c.credit);
    EXPECT_EQ(Count("WWW", "WTBL7"), c.descriptions);
  }
}

TEST_F(PostingChartTest, DescriptionsAreGroupedByTheirTextBeforeTheSlashCutToFortyColumns) {
  Account("10100", 1, 0);
  Account("41000", 2, 1);
  MakeCurrent(1, 1);
  Calc1->CreateTable(false);
  Exec("WWW", "DELETE FROM denpyou1");
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // Set by SQL straight in the work journal, so that no copy step cuts the texts first;
  // the column holds more than 40 columns' worth of bytes.
  const std::string texts[] = {
      "会費／一般", "会費", "／一般", repeat("あ", 25), repeat("a", 45), repeat("あ", 19) + "いう",
  };
  int sno = 0;
  for (const std::string& text : texts) {
    AddVoucherLine({.SNo = ++sno, .hizuke = kInPeriod, .Lcode = "10100", .Rcode = "41000", .LHcode = {}, .RHcode = {},
                    .Lkingaku = 10, .Rkingaku = 10, .tekiyou1 = {}, .tekiyou2 = {}, .LflgS = 0, .RflgS = 0,
                    .FlgT = 1},
                   "WWW");
    Exec("WWW", "UPDATE denpyou1 SET tekiyou1='" + text + "' WHERE SNo=" + std::to_string(sno));
  }
  ASSERT_EQ(Value("WWW", "SELECT tekiyou1 FROM denpyou1 WHERE SNo=4", "tekiyou1"), repeat("あ", 25));
  Calc1->Calc1(kKishu, kFrom, kTo, false);
  // Group -> Cnt of the credit account's rows; full-width characters take two columns.
  std::map<std::string, std::string> groups;
  for (const Row& r : QueryRows("WWW", "SELECT tekiyoumei, Cnt FROM WTBL7 WHERE code='41000'"))
    groups[r.at("tekiyoumei")] = r.at("Cnt");
  EXPECT_EQ(groups, (std::map<std::string, std::string>{{"会費", "2"},
                                                        {"その他", "1"},
                                                        {repeat("あ", 20), "1"},
                                                        {repeat("a", 40), "1"},
                                                        {repeat("あ", 19) + "い", "1"}}));
}

TEST_F(PostingChartTest, TheNetOfTaxOptionPostsTheTaxPartsApart) {
  EditionCode = "Ezpenz1";
  ZeinukiOption = 1;
  ZeiRateByKubun = {0, 0.05, 0.08, 0.1, 0, 0, 0};
  Account("10100", 1, 0);
  Account("41000", 2, 1);
  Account("52100", 2, 0);
  Account("60000", 2, 0, {{"FlgE", Int(40)}});
  Account("60100", 2, 1, {{"FlgE", Int(41)}});
  AddSubAccount("52100", "001", "文具", {1});
  // 11,000 at 10 %: 1,000 tax; 1,000: 1,000 - 909.09 cut to 90; -1,100: -100.
  Line(1, kInPeriod, "52100-001", "10100", 11000, 3);
  Line(2, kInPeriod, "52100", "10100", 1000, 3);
  Line(3, kInPeriod, "52100", "10100", -1100, 3);
  // 10,800 at 8 % before the period: 800; 1,050 at 5 %: 50.
  Line(4, kBefore, "10100", "41000", 10800, 0, 2);
  Line(5, kInPeriod, "10100", "41000", 1050, 0, 1);
  Post();
  Check({
      {"52100", "借方", "9910"},  // 10,000 + 910 - 1,000
      {"60000", "借方", "990"},   // 1,000 + 90 - 100
      {"60000", "前残高", "0"}, {"60000", "貸方", "0"},
      {"41000", "前残高", "10000"}, {"41000", "貸方", "1000"},
      {"60100", "前残高", "800"}, {"60100", "貸方", "50"}, {"60100", "借方", "0"},
      // Tax class 0 has no rate: the whole amounts.
      {"10100", "貸方", "10900"}, {"10100", "前残高", "10800"}, {"10100", "借方", "1050"},
  });
  EXPECT_EQ(Value("WWW", "SELECT 借方 FROM hojokamoku WHERE kamoku_CD='52100'", "借方"), "10000");
  // The description totals keep the amounts as stored: 11,000 + 1,000 - 1,100.
  EXPECT_EQ(Value("WWW", "SELECT kinL FROM WTBL7 WHERE code='52100'", "kinL"), "10900");
}

// ---- the other editions --------------------------------------------------------------------

TEST_F(PostingChartTest, DistributionEditionsPostTheRecordedAccountsAndStopAtABadCode) {
  EditionCode = "Pelnax1";
  Account("10100", 1, 0, {{"FlgG", Int(1)}});
  Account("11000", 1, 0, {{"FlgG", Int(11)}});
  Account("12000", 1, 0, {{"FlgG", Int(920)}});
  Account("21900", 1, 1, {{"FlgG", Int(905)}});
  Account("41000", 2, 1, {{"FlgG", Int(921)}});
  Account("42000", 2, 0, {{"FlgG", Int(922)}});
  Account("80000", 2, 0, {{"FlgE", Int(40)}});
  AddSubAccount("10100", "001", "小口", {1});
  Line(1, kInPeriod, "11000-921", "10100-001", 1000);
  Line(2, kBefore, "10100", "11000-922", 500);
  Line(3, kInPeriod, "12000-905", "10100", 70);
  // 930 is no recorded code: the posting ends after this line's debit account.
  Line(4, kInPeriod, "11000-930", "10100", 9);
  Line(5, kInPeriod, "11000-921", "10100", 3);
  Post();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "補助科目コードに不正がありましたので、この処理を終了して伝票入力画面に入って\"伝票点検\"で確認してください。");
  Check({
      {"11000", "借方", "1009"}, {"11000", "前残高", "-500"},
      // The recorded accounts on the side opposite to the line's.
      {"41000", "貸方", "1000"}, {"42000", "前残高", "500"}, {"21900", "貸方", "70"},
      {"10100", "貸方", "1070"}, {"10100", "前残高", "500"},
      // Nothing after the last line was done.
      {"80000", "借方", ""},
  });
  const Row sub = QueryRows("WWW", "SELECT * FROM hojokamoku")[0];
  EXPECT_EQ(sub.at("貸方"), "1000");
  EXPECT_EQ(sub.at("残高"), "");
  EXPECT_EQ(Value("WWW", "SELECT kin1 FROM WTBL7 WHERE code='11000'", "kin1"), "");
  EXPECT_FALSE(Calc1->WkamokuTB->Active());
}

TEST_F(PostingChartTest, EditionsWithAFundStatementPostItAndTidyIt) {
  EditionCode = "Morvix2";
  Account("10100", 1, 0, {{"FlgG", Int(1)}, {"期首繰越", Money(1000)}});
  Account("15000", 1, 0, {{"FlgH", Int(25)}});
  Account("41000", 2, 1);
  Account("52100", 2, 0);
  struct FundRow {
    int sno;
    const char* code;
    int flgA, flgC;
    FieldValues more;
  } const funds[] = {
      {1, "41000", 0, 1, {{"予算", Money(20000)}}},
      {2, "52100", 0, 0, {{"予算", Money(-10)}}},
      {3, "#9000", 9, 0, {{"期首繰越", Money(5)}}},
      {4, "#6000", 6, 0, {}},
      {5, "#1020", 0, 1, {}},
  };
  for (const FundRow& f : funds) {
    FieldValues v = {{"B_ID", Int(1)}, {"SNo", Int(f.sno)}, {"code", Text(f.code)},
                     {"FlgA", Int(f.flgA)}, {"FlgB", Int(2)}, {"FlgC", Int(f.flgC)}};
    v.insert(v.end(), f.more.begin(), f.more.end());
    AddRow("AAA", "Mkamoku2", v);
  }
  Line(1, kInPeriod, "10100", "41000", 30000);
  Line(2, kInPeriod, "52100", "10100", 5000);
  Line(3, kBefore, "10100", "41000", 700);
  // A cash line whose debit account has no fund row.
  Line(4, kInPeriod, "15000", "10100", 40);
  Post();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text,
            "伝票番号4枝番1には不正な伝票が含まれていますので、資金収支の集計がうまくできません。");
  Calc1->Calc2(false);
  // A ratio below -999 per cent is left empty: 5,000 / -10.
  EXPECT_EQ(Fund("52100", "比"), "");
  Calc1->CalcC();

  struct FundExpect {
    const char* code;
    const char* column;
    std::string value;
  } const expected[] = {
      {"41000", "前残高", "700"}, {"41000", "貸方", "30000"}, {"41000", "借方", "0"},
      {"41000", "残高合計", "30700"}, {"41000", "差異", "-10700"}, {"41000", "比", "153.5"},
      // The tidy fills the fund statement's ratios too.
      {"52100", "借方", "5000"}, {"52100", "貸方", "0"}, {"52100", "残高合計", "5000"}, {"52100", "比", "0"},
      {"#9000", "期首繰越", ""}, {"#9000", "予算", ""},
      // Income less expenditure: 予算 20,000 + 10, 前残高 700, 残高 30,000 - 5,000.
      {"#6000", "予算", "20010"}, {"#6000", "前残高", "700"}, {"#6000", "残高", "25000"},
      {"#6000", "残高合計", "25700"}, {"#6000", "差異", "-5690"},
      // The opening fund balance from the cash account.
      {"#1020", "前残高", "1000"}, {"#1020", "残高合計", "1000"},
  };
  for (const FundExpect& e : expected) EXPECT_EQ(Fund(e.code, e.column), e.value) << e.code << " " << e.column;
  EXPECT_NEAR(std::stod(Fund("#6000", "比")), 25700.0 / 20010 * 100, 1e-6);
}

TEST_F(PostingChartTest, TheFundStatementTakesEachKindOfLine) {
  EditionCode = "Morvix2";
  Account("10100", 1, 0, {{"FlgG", Int(1)}});
  Account("15000", 1, 0);
  Account("21000", 1, 1);
  Account("41000", 2, 1);
  Account("52100", 2, 0);
  // Accounts whose FlgH sends them to replacement or group rows of the fund statement.
  for (auto [code, side, flgH] : {std::tuple{"11100", 0, 11}, {"11400", 0, 14}, {"21200", 1, 12},
                                  {"21300", 1, 13}, {"21800", 1, 18}, {"13000", 1, 30}, {"23000", 1, 40}})
    Account(code, 1, side, {{"FlgH", Int(flgH)}});
  int sno = 0;
  for (auto [code, side, flgH] : {std::tuple{"41000", 1, 0}, {"52100", 0, 0}, {"21000", 1, 0}, {"-1011", 1, 0},
                                  {"-1020", 1, 0}, {"-0011", 0, 0}, {"-0012", 0, 0}, {"-0020", 0, 0},
                                  {"#G30", 0, 30}, {"#G40", 1, 40}})
    AddRow("AAA", "Mkamoku2", {{"B_ID", Int(1)}, {"SNo", Int(++sno)}, {"code", Text(code)}, {"FlgB", Int(2)},
                               {"FlgC", Int(side)}, {"FlgH", Int(flgH)}});

  struct Case {
    const char* what;
    const char *debit, *credit;
    double lkingaku, rkingaku;
    rtl::TDateTime date;
    // Fund row -> "前残高 借方 貸方" of the rows the line moved.
    std::map<std::string, std::string> moved;
  } cases[] = {
      {"a FlgH 11 debit goes to -1011", "11100", "10100", 100, 100, kInPeriod, {{"-1011", " 100 "}}},
      {"before the period it lowers that row", "11100", "10100", 100, 100, kBefore, {{"-1011", "-100  "}}},
      {"a FlgH 14 debit against no cash goes to -1020", "11400", "15000", 100, 100, kInPeriod, {{"-1020", " 100 "}}},
      {"against cash it looks for its own row", "11400", "10100", 100, 100, kInPeriod, {}},
      {"a FlgH 13 credit goes to -0011", "10100", "21300", 100, 100, kInPeriod, {{"-0011", "  100"}}},
      {"a FlgH 18 credit goes to -0012", "10100", "21800", 100, 100, kInPeriod, {{"-0012", "  100"}}},
      {"a FlgH 12 credit goes to -0020", "10100", "21200", 100, 100, kInPeriod, {{"-0020", "  100"}}},
      {"a credit-side debit of FlgH 21-80 goes to its group's row", "13000", "10100", 100, 100, kInPeriod,
       {{"#G30", " 100 "}}},
      {"a credit of FlgH 21-79 goes to its group's row", "10100", "23000", 100, 100, kInPeriod, {{"#G40", "  100"}}},
      {"a statement line without cash between two fund rows stays out", "52100", "21000", 100, 100, kInPeriod, {}},
      {"a balance-sheet debit against income posts both fund rows", "21000", "41000", 100, 100, kInPeriod,
       {{"21000", " 100 "}, {"41000", "  100"}}},
      {"unequal amounts make a line count without cash", "15000", "41000", 100, 90, kInPeriod, {{"41000", "  90"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("AAA", "DELETE FROM denpyou1");
    AddVoucherLine({.SNo = 1, .hizuke = c.date, .Lcode = c.debit, .Rcode = c.credit, .LHcode = {}, .RHcode = {},
                    .Lkingaku = c.lkingaku, .Rkingaku = c.rkingaku, .tekiyou1 = {}, .tekiyou2 = {}, .LflgS = 0,
                    .RflgS = 0, .FlgT = 1});
    Post();
    std::map<std::string, std::string> moved;
    for (const Row& r : QueryRows("WWW", "SELECT code, 前残高, 借方, 貸方 FROM kamoku2")) {
      const std::string amounts = r.at("前残高") + " " + r.at("借方") + " " + r.at("貸方");
      if (amounts != "  ") moved[r.at("code")] = amounts;
    }
    EXPECT_EQ(moved, c.moved);
  }
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(PostingChartTest, LunetFillsTheCashRowsOfItsFundStatement) {
  EditionCode = "Lunetx2";
  Account("10100", 1, 0, {{"FlgH", Int(10)}, {"期首繰越", Money(1000)}});
  Account("10200", 1, 0, {{"FlgH", Int(10)}, {"期首繰越", Money(300)}});
  Account("21000", 1, 1, {{"FlgH", Int(20)}, {"期首繰越", Money(200)}});
  Account("41000", 2, 1);
  for (auto [sno, code] : {std::pair{1, "#0020"}, std::pair{2, "#1020"}})
    AddRow("AAA", "Mkamoku2", {{"B_ID", Int(1)}, {"SNo", Int(sno)}, {"code", Text(code)}, {"FlgB", Int(2)}, {"FlgC", Int(1)}});
  Line(1, kBefore, "10100", "41000", 70);
  Line(2, kInPeriod, "10100", "41000", 500);
  Line(3, kInPeriod, "10200", "21000", 50);
  Post();
  // 前残高 1,070 + 300 - 200; the movements of FlgH 10 and 20; the openings 1,300 - 200.
  EXPECT_EQ(Fund("#0020", "前残高"), "1170");
  EXPECT_EQ(Fund("#0020", "借方"), "550");
  EXPECT_EQ(Fund("#0020", "貸方"), "50");
  EXPECT_EQ(Fund("#1020", "前残高"), "1100");
}

}  // namespace
}  // namespace app
