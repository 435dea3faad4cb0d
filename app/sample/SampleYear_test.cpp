// The sample year built into a temporary program folder: what it holds, read back from
// its tables, against figures worked out from the generator's fixed amounts.
#include "app/sample/SampleYear.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/aggregate/aggregate_testing.h"
#include "app/core/app_testing.h"
#include "app/core/U_DM.h"
#include "engine/components/session.h"
#include "platform/dataset/strings.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

class SampleYearTest : public CalcFormsFixture<AppFixture> {
 protected:
  void SetUp() override {
    CalcFormsFixture<AppFixture>::SetUp();
    // The template charts a program folder gets from app/programdir.
    fs::copy(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM", program.path() / "KM", fs::copy_options::recursive);
  }

  // The whole temple (both departments under the summary) aggregated from Start to End, as
  // the statements' period dialog runs it.
  void AggregateTheTemple(rtl::TDateTime Start, rtl::TDateTime End) {
    MarkMembers({1, 2});
    MakeCurrent(0, 0);
    Calc1->makeDenpyou();
    Calc1->CreateTable(false);
    Calc1->Calc1(Start, Start, End, false);
    Calc1->Calc2(false);
    Calc1->CalcC();
  }

  std::string HeadMPath() { return QueryRows("HM", "SELECT PathName1 FROM headM").at(0).at("PathName1"); }
  std::vector<std::string> Recorded() {
    std::vector<std::string> paths;
    for (const Row& r : QueryRows("HM", "SELECT \"データパス名\" FROM PathRec"))
      paths.push_back(r.at("データパス名"));
    return paths;
  }
  int Int(const std::string& Database, const std::string& SQL) {
    const auto rows = QueryRows(Database, SQL);
    return rows.empty() || rows[0].begin()->second.empty() ? 0 : std::stoi(rows[0].begin()->second);
  }
};

TEST_F(SampleYearTest, BuildsTheYearOnceAndPointsTheProgramFolderAtIt) {
  // The user's own folder was in use, and a build broken off earlier left a side folder.
  AddRow("HM", "headM", {{"PathName1", data.str()}});
  const fs::path partial = program.path() / (std::string(kSampleFolderName) + ".partial");
  fs::create_directories(partial);
  std::ofstream(partial / "leftover") << "x";

  ASSERT_TRUE(MakeSampleYear());
  const std::string folder = SampleFolder();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(DataDir, folder);
  EXPECT_EQ(HeadMPath(), folder);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{data.str(), folder}));

  // The corporation and the year.
  const auto head = QueryRows("AAA", "SELECT \"法人名\", \"会計期首\", PassWord FROM Head");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].at("法人名"), kSampleCorporation);
  EXPECT_EQ(head[0].at("PassWord"), "Morvix1");

  // The summary department and the two input departments, each with the whole chart.
  const auto departments = QueryRows("AAA", "SELECT code, Bumonmei, F1 FROM BUMON ORDER BY code");
  ASSERT_EQ(departments.size(), 3u);
  EXPECT_EQ(departments[0].at("F1"), "");
  EXPECT_EQ(departments[1].at("Bumonmei"), "本堂会計");
  EXPECT_EQ(departments[2].at("Bumonmei"), "墓地会計");
  EXPECT_EQ(departments[1].at("F1"), "1");
  EXPECT_EQ(departments[2].at("F1"), "1");
  const int accounts = Int("AAA", "SELECT COUNT(*) FROM kamoku");
  EXPECT_EQ(accounts, 139);  // the rows of the template chart KM/Data1
  for (int b : {1, 2})
    EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM Mkamoku WHERE B_ID=" + std::to_string(b)), accounts) << b;

  // 312 transfer vouchers and 100 cash-book lines: 26 vouchers a month, four of them the
  // cemetery's; every voucher balances and lies in the fiscal year.
  EXPECT_EQ(QueryRows("AAA", "SELECT SNo FROM denpyou1 GROUP BY SNo").size(),
            size_t(kSampleVouchers + kSampleCashLines));
  EXPECT_EQ(QueryRows("AAA", "SELECT SNo FROM denpyou1 WHERE FlgT=2 GROUP BY SNo").size(), 48u);
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM denpyou1 WHERE Lcode='11100' OR Rcode='11100'"),
            kSampleCashLines + 12);  // the cash lines and the monthly withdrawals
  for (const Row& v : QueryRows("AAA", "SELECT SNo, SUM(Lkingaku) AS d, SUM(Rkingaku) AS c FROM denpyou1 GROUP BY SNo"))
    EXPECT_EQ(v.at("d"), v.at("c")) << "voucher " << v.at("SNo");
  const auto span = QueryRows("AAA", "SELECT MIN(hizuke) AS a, MAX(hizuke) AS b FROM denpyou1");
  const auto period = QueryRows("AAA", "SELECT \"会計期首\" AS a, \"至期日\" AS b FROM Head");
  EXPECT_GE(span[0].at("a"), period[0].at("a"));
  EXPECT_LE(span[0].at("b"), period[0].at("b"));
  // Per department numbering: department 1 from 10001, department 2 from 20001.
  EXPECT_EQ(Int("AAA", "SELECT MIN(SNo) FROM denpyou1 WHERE FlgT=1"), 10001);
  EXPECT_EQ(Int("AAA", "SELECT MIN(SNo) FROM denpyou1 WHERE FlgT=2"), 20001);
  // Fixed amounts: salaries 12 × 250,000 with 21,000 withheld each month, welfare 12 ×
  // 36,000, the head temple 4 × 60,000.
  EXPECT_EQ(Int("AAA", "SELECT SUM(Lkingaku) FROM denpyou1 WHERE Lcode='51510'"), 3000000);
  EXPECT_EQ(Int("AAA", "SELECT SUM(Rkingaku) FROM denpyou1 WHERE Rcode='21200'"), 252000);
  EXPECT_EQ(Int("AAA", "SELECT SUM(Lkingaku) FROM denpyou1 WHERE Lcode='51520'"), 432000);
  EXPECT_EQ(Int("AAA", "SELECT SUM(Lkingaku) FROM denpyou1 WHERE Lcode='57100'"), 240000);

  // The budget, in force after the budget form's roll-up, and the opening balances.
  const auto salaries = QueryRows("AAA", "SELECT \"当初予算\", \"予算\" FROM Mkamoku WHERE B_ID=1 AND code='51510'");
  ASSERT_EQ(salaries.size(), 1u);
  EXPECT_EQ(salaries[0].at("当初予算"), "3000000");
  EXPECT_EQ(salaries[0].at("予算"), "3000000");
  // Next year's budget 3,000,000 × 1.03 = 3,090,000; last year's salaries × 0.94.
  EXPECT_EQ(Int("AAA", "SELECT \"次年度予算\" FROM Mkamoku WHERE B_ID=1 AND code='51510'"), 3090000);
  EXPECT_EQ(Int("AAA", "SELECT \"前年実績\" FROM Mkamoku WHERE B_ID=1 AND code='51510'"), 2820000);
  // Last year's budget 3,000,000 × 0.97 = 2,910,000, and the change the budget form works
  // out from it: 3,000,000 − 2,910,000.
  EXPECT_EQ(Int("AAA", "SELECT \"前年度予算\" FROM Mkamoku WHERE B_ID=1 AND code='51510'"), 2910000);
  EXPECT_EQ(Int("AAA", "SELECT \"予算増減額\" FROM Mkamoku WHERE B_ID=1 AND code='51510'"), 90000);
  // Parking income: 12 × 33,000 under the account's taxable class, as are the expenses
  // of classed accounts; salaries have no class.
  EXPECT_EQ(Int("AAA", "SELECT SUM(Rkingaku) FROM denpyou1 WHERE Rcode='42200' AND RflgS=1"), 396000);
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM denpyou1 WHERE Lcode='51350' AND LflgS IS NULL"), 0);
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM denpyou1 WHERE Lcode='51510' AND LflgS IS NOT NULL"), 0);
  // The bank's lines name their department's sub-account, whose opening it keeps.
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM denpyou1 WHERE (Lcode='11200' AND LHcode IS NULL) OR "
                       "(Rcode='11200' AND RHcode IS NULL)"), 0);
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM denpyou1 WHERE FlgT=2 AND (LHcode='001' OR RHcode='001')"), 0);
  EXPECT_EQ(Int("AAA", "SELECT \"期首繰越\" FROM Mhojokamoku WHERE B_ID=2 AND kamoku_CD='11200' AND hojo_CD='002'"),
            1200000);
  EXPECT_EQ(Int("AAA", "SELECT \"期首繰越\" FROM Mkamoku WHERE B_ID=1 AND code='11200'"), 4500000);
  EXPECT_EQ(Int("AAA", "SELECT \"期首繰越\" FROM Mkamoku WHERE B_ID=2 AND code='11200'"), 1200000);

  // Every table of the folder verifies clean.
  db::TStringList tables;
  DM->KOLVEXSession1->GetTableNames("AAA", tables);
  ASSERT_GT(tables.Count(), 10);
  for (int i = 0; i < tables.Count(); ++i) {
    TKOLVEXTable& t = Table("AAA", tables[i]);
    EXPECT_TRUE(t.VerifyTable()) << tables[i];
  }

  // A second start keeps the one sample.
  const int lines = Count("AAA", "denpyou1");
  EXPECT_FALSE(MakeSampleYear());
  EXPECT_EQ(Count("AAA", "denpyou1"), lines);
  EXPECT_EQ(HeadMPath(), folder);
  EXPECT_EQ(Recorded().size(), 2u);
}

// The carry-forward of the year, as the trial balance checks it: the net assets at the
// year's end on the balance sheet and the next year's carry of the income statement agree,
// for each input department and for both together, and equal the openings of the
// balance-sheet accounts plus the journal's lines on them, summed here straight from the
// tables.
TEST_F(SampleYearTest, BothStatementsCarryForwardTheNetAssetsTheBooksHold) {
  ASSERT_TRUE(MakeSampleYear());
  const std::string balanceSheetAccounts = "SELECT code FROM kamoku WHERE FlgB=1 AND FlgA=0 AND code<'30100'";
  auto held = [&](const std::string& Departments) {
    auto sum = [&](const std::string& SQL) { return Int("AAA", SQL); };
    return sum("SELECT SUM(\"期首繰越\") FROM Mkamoku WHERE B_ID IN (" + Departments + ") AND FlgC=0 AND code IN (" +
               balanceSheetAccounts + ")") -
           sum("SELECT SUM(\"期首繰越\") FROM Mkamoku WHERE B_ID IN (" + Departments + ") AND FlgC=1 AND code IN (" +
               balanceSheetAccounts + ")") +
           sum("SELECT SUM(Lkingaku) FROM denpyou1 WHERE FlgT IN (" + Departments + ") AND Lcode IN (" +
               balanceSheetAccounts + ")") -
           sum("SELECT SUM(Rkingaku) FROM denpyou1 WHERE FlgT IN (" + Departments + ") AND Rcode IN (" +
               balanceSheetAccounts + ")");
  };
  const rtl::TDateTime start = FiscalStart;
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(start, year, month, day);
  const rtl::TDateTime end = rtl::EncodeDate(year + 1, month, day) - 1;
  MarkMembers({1, 2});
  for (const auto& [code, kind, members] :
       {std::tuple{1, 1, std::string("1")}, std::tuple{2, 1, std::string("2")}, std::tuple{0, 0, std::string("1,2")}}) {
    MakeCurrent(code, kind);
    Calc1->makeDenpyou();
    Calc1->CreateTable(false);
    Calc1->Calc1(start, start, end, false);
    Calc1->Calc2(false);
    const int expected = held(members);
    EXPECT_GT(expected, 0) << members;
    EXPECT_EQ(Int("WWW", "SELECT \"残高合計\" FROM kamoku WHERE FlgG=110"), expected) << members;
    EXPECT_EQ(Int("WWW", "SELECT \"残高合計\" FROM kamoku WHERE FlgG=111"), expected) << members;
  }
}

// The statements of the whole sample year, against the figures of its generator: opening
// funds 80,000 + 4,500,000 + 10,000,000 + 1,200,000 = 15,780,000; at the year's end the
// funds hold 25,883,200 + 12 × 33,000 parking = 26,279,200, of which 12 × 21,000 =
// 252,000 is withheld tax owed (預り金), so 26,027,200 carries forward and the balance
// sheet's total grows by 10,499,200. The
// balance sheet adds up in each of its columns, prints one total of liabilities and net
// assets, and the carried-forward print names the income statement's figure.
TEST_F(SampleYearTest, EveryStatementOfTheYearAddsUp) {
  ASSERT_TRUE(MakeSampleYear());
  const rtl::TDateTime start = FiscalStart;
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(start, year, month, day);
  const rtl::TDateTime end = rtl::EncodeDate(year + 1, month, day) - 1;
  AggregateTheTemple(start, end);
  auto work = [&](const std::string& Where, const char* Column) {
    return Int("WWW", std::string("SELECT \"") + Column + "\" FROM kamoku WHERE " + Where);
  };
  EXPECT_EQ(Int("WWW", "SELECT COUNT(*) FROM kamoku WHERE FlgB=1 AND FlgA=5"), 1) << "one closing total";
  const struct {
    const char* column;
    int assets;
  } columns[] = {{"残高合計", 26279200}, {"前残高", 15780000}, {"差異", 10499200}};
  for (const auto& c : columns) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(work("code='19900'", c.column), c.assets);
    EXPECT_EQ(work("FlgG=152", c.column), c.assets) << "liabilities and net assets";
  }
  EXPECT_EQ(work("code='29900'", "残高合計"), 252000);
  EXPECT_EQ(work("FlgG=111", "残高合計"), 26027200);
  EXPECT_EQ(work("FlgG=110", "残高合計"), 26027200);
  Calc3->CalcA();
  EXPECT_EQ(Int("WWW", "SELECT kin4 FROM Stock2 WHERE kamokumei='次期繰越収支差額'"), 26027200);
  EXPECT_EQ(Int("WWW", "SELECT kin1 FROM Stock2 WHERE kamokumei='次期繰越収支差額'"), 15780000);
}

// Money moved between the funds and any other balance-sheet account reaches the income
// statement, in both directions: each such account of the sample's chart is paid 3,000
// out of the cash box and takes 1,000 back, so the funds end 2,000 lower per account and
// the statement's surplus must fall by as much, as the carried-forward statement's does.
// The year's surplus without them is 26,027,200 − 15,780,000 = 10,247,200.
TEST_F(SampleYearTest, CashMovedAgainstAnyBalanceSheetAccountReachesTheIncomeStatement) {
  ASSERT_TRUE(MakeSampleYear());
  const char* const accounts[] = {"11600", "11700", "11800", "11900", "12110", "12120", "12210",
                                  "12220", "12230", "12310", "12320", "12330", "12340", "12350",
                                  "12360", "21100", "21300", "21400", "22100", "22200"};
  // Every balance-sheet account outside the funds and the net assets is in the table.
  EXPECT_EQ(Int("AAA", "SELECT COUNT(*) FROM kamoku WHERE FlgB=1 AND FlgA=0 AND FlgG IS NULL AND code<'30000'"),
            static_cast<int>(std::size(accounts)));
  const rtl::TDateTime start = FiscalStart;
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(start, year, month, day);
  int number = 19001;
  for (const char* account : accounts) {
    for (const auto& [debit, credit, yen] : {std::tuple{account, "11100", 3000}, std::tuple{"11100", account, 1000}})
      AddRow("AAA", "denpyou1",
             {{"SNo", int32_t(number++)},
              {"Sub_No", int32_t(1)},
              {"hizuke", db::Variant::Date(rtl::EncodeDate(year, 6, 10))},
              {"Lcode", std::string(debit)},
              {"Lkingaku", db::Variant(db::DoubleToCurrency(yen))},
              {"Rcode", std::string(credit)},
              {"Rkingaku", db::Variant(db::DoubleToCurrency(yen))},
              {"tekiyou1", std::string("振替")},
              {"FlgT", int16_t(1)}});
  }
  const rtl::TDateTime end = rtl::EncodeDate(year + 1, month, day) - 1;
  AggregateTheTemple(start, end);
  Calc3->CalcA();
  const int surplus = 10247200 - 2000 * static_cast<int>(std::size(accounts));
  EXPECT_EQ(Int("WWW", "SELECT \"残高\" FROM kamoku WHERE FlgG=111"), surplus) << "the income statement";
  EXPECT_EQ(Int("WWW", "SELECT kin4 - kin1 FROM Stock2 WHERE kamokumei='次期繰越収支差額'"), surplus)
      << "the funds";
}

// The three template charts against the aggregation's rules: one closing total of the
// balance sheet (the linked row 152, the chart's own second total printed it twice with
// other figures), withheld tax (預り金) kept among the funds so that the income statement
// and the funds carry forward the same figure, and the end row without a level, so that
// no zero filter lets it print.
TEST(SampleTemplateCharts, FlagsFollowTheAggregationsRules) {
  for (const char* chart : {"Data1", "Data2", "Data3"}) {
    SCOPED_TRACE(chart);
    std::ifstream in(fs::path(MORVIX_SOURCE_DIR) / "app/programdir/KM" / chart / "kamoku.CSV");
    ASSERT_TRUE(in);
    std::map<std::string, std::vector<std::string>> rows;
    std::vector<std::string> closingTotals;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> f;
      std::string cell;
      std::stringstream ss(line);
      while (std::getline(ss, cell, ',')) {
        if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
        f.push_back(cell);
      }
      f.resize(13);
      // code, name, FlgA, FlgB, FlgC, FlgD, FlgE, FlgF, FlgG, FlgH
      if (f[2] == "5" && f[3] == "1") closingTotals.push_back(f[0]);
      rows[f[0]] = f;
    }
    EXPECT_EQ(closingTotals, (std::vector<std::string>{"99920"}));
    EXPECT_EQ(rows.at("99920")[8], "152");
    EXPECT_EQ(rows.at("99999")[2], "") << "the end row has no level";
    EXPECT_EQ(rows.at("21200")[1], "預り金");
    EXPECT_EQ(rows.at("21200")[8], "1") << "a fund account";
    EXPECT_EQ(rows.at("21200")[9], "") << "no mirror into the statement";
    EXPECT_EQ(rows.rbegin()->first, "99999");
    // Every balance-sheet account outside the funds and the net assets is linked to a
    // statement row on each side: money paid to it and money taken from it both reach
    // the income statement.
    std::map<std::string, std::set<std::string>> sides;  // FlgH -> FlgC of its statement rows
    for (const auto& [code, f] : rows)
      if (f[3] == "2" && f[2] == "0" && !f[9].empty()) sides[f[9]].insert(f[4]);
    for (const auto& [code, f] : rows) {
      if (f[3] != "1" || f[2] != "0" || !f[8].empty()) continue;
      EXPECT_FALSE(f[9].empty()) << code << " " << f[1] << " has no link";
      EXPECT_EQ(sides[f[9]], (std::set<std::string>{"0", "1"})) << code << " " << f[1] << " link " << f[9];
    }
  }
}

TEST_F(SampleYearTest, TheJournalIsTheSameForEveryBuild) {
  const rtl::TDateTime start = rtl::EncodeDate(2025, 4, 1);
  const TSampleJournal a = SampleJournal(start), b = SampleJournal(start);
  ASSERT_EQ(a.Transfers.size(), size_t(kSampleVouchers));
  ASSERT_EQ(a.CashLines.size(), size_t(kSampleCashLines));
  for (size_t i = 0; i < a.Transfers.size(); ++i) {
    ASSERT_EQ(a.Transfers[i].Rows.size(), b.Transfers[i].Rows.size());
    EXPECT_EQ(a.Transfers[i].Rows[0].Lkingaku, b.Transfers[i].Rows[0].Lkingaku);
    EXPECT_EQ(a.Transfers[i].Rows[0].hizuke, b.Transfers[i].Rows[0].hizuke);
  }
  EXPECT_GE(a.Transfers.front().Rows[0].hizuke, start);
  EXPECT_LE(a.CashLines.back().Rows[0].hizuke, rtl::EncodeDate(2026, 3, 31));
}

}  // namespace
}  // namespace app::testing
