// The trial balance of the aggregation chain checked against hledger on generated years:
// every posting account, sub-account, heading, subtotal, total and the surplus row of the
// work tables against the balances hledger computes from the same year's export.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/aggregate/aggregate_testing.h"
#include "app/aggregate/hledger_testing.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"

namespace app::testing {
namespace {

using rtl::Currency;

// Walks the PATH folders in order and takes the first that holds an hledger file. An unset PATH
// counts as /usr/bin. When no folder has it the fixed path is returned unchecked, so a missing
// program shows only when it is started.
std::string HledgerProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "hledger";
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return "/usr/bin/hledger";
}

// The balances of one "hledger balance --tree --no-elide -O csv" run, by full account name.
struct HledgerResult {
  // Stays -1 until ReadHledger has joined the process.
  int exitCode = -1;
  std::map<std::string, Currency> balances;
  std::string problem;  // what went wrong reading the output, "" when nothing
};

// Returns as soon as the process is created, without reading any output, so that Compare can have
// several runs going at once; each handle is later given to ReadHledger.
std::unique_ptr<testing_support::ProgramProcess> StartHledger(const std::string& File,
                                                              const std::vector<std::string>& Query) {
  std::vector<std::string> args = {"-f", File, "balance", "--tree", "--no-elide", "-O", "csv"};
  args.insert(args.end(), Query.begin(), Query.end());
  return std::make_unique<testing_support::ProgramProcess>(HledgerProgram(), args,
                                                           std::filesystem::current_path().string());
}

// Waits for the total row first, with the long limit, and joins afterwards with a short one, since
// little is left to do once that row is out. An unreadable line is noted in problem and skipped,
// and a later one replaces the note. The total row itself is stored too, under the name "total".
HledgerResult ReadHledger(testing_support::ProgramProcess& Hledger) {
  HledgerResult result;
  // The last row is the total; the journal of a whole year takes hledger several seconds.
  Hledger.WaitForLine([](const std::string& L) { return L.rfind("\"total\"", 0) == 0; }, std::chrono::minutes(10));
  result.exitCode = Hledger.Join(std::chrono::minutes(1));
  for (const std::string& line : Hledger.Lines()) {
    if (line.empty() || line == "\"account\",\"balance\"") continue;
    // The separator is searched with its quotes, so a comma inside an amount does not split the
    // row. For "k:10100","3000" (16 characters) it is found at 8: the name is the 7 characters
    // from 1, and the amount the 16 - 8 - 4 = 4 characters from 11.
    const size_t comma = line.find("\",\"");
    Currency amount;
    if (line.size() < 5 || line.front() != '"' || line.back() != '"' || comma == std::string::npos ||
        !ParseHledgerAmount(line.substr(comma + 3, line.size() - comma - 4), amount)) {
      result.problem = "unreadable line: " + line;
      continue;
    }
    result.balances[line.substr(1, comma - 1)] = amount;
  }
  return result;
}

HledgerResult RunHledger(const std::string& File, const std::vector<std::string>& Query) {
  // The process is a temporary that lives until the end of this full expression, so it outlasts
  // the reading.
  return ReadHledger(*StartHledger(File, Query));
}

// The voucher options of the trial-balance dialog.
struct Options {
  int seiri = 0;      // 整理伝票: 0 含める, 1 整理伝票を除く, 2 整理伝票のみ
  int mikessai = 0;   // 未決済伝票: 0 含める, 1 未決済伝票は除く
  bool naitori = false;  // 内部取引仕訳: 除く
};

class HledgerCrossCheck : public CalcFormsFixture<AppFixture> {
 protected:
  // The fiscal year's start and the reported half-year. Compare repeats these dates as text in its
  // hledger queries, so both places must change together.
  inline static const rtl::TDateTime kKishu = rtl::EncodeDate(2024, 4, 1);
  inline static const rtl::TDateTime kFrom = rtl::EncodeDate(2024, 10, 1);
  inline static const rtl::TDateTime kTo = rtl::EncodeDate(2025, 3, 31);

  std::string JournalFile() const { return (data.path() / "year.journal").string(); }

  // The trial balance's chain for a department: the input department's, or the summary
  // department's over its members, as the ledger's period dialog runs it. (The options
  // are checked on an input department: a summary department's elimination of internal
  // transactions pairs them up rather than leaving every tagged line out.)
  void RunTrialBalance(int Department, const Options& O, const std::function<void()>& AfterJournal = {}) {
    // The two voucher options are globals, not arguments of the chain, so they are set before its
    // first step.
    SeiriOption = O.seiri;
    MikessaiOption = O.mikessai;
    const bool summary = Department == 0;
    this->MakeCurrent(Department, summary ? 0 : 1);
    Calc1->makeDenpyou();
    // The hook runs while the work journal is filled but not yet posted, so a change made in it
    // reaches the account tables and not the export.
    if (AfterJournal) AfterJournal();
    if (summary && O.naitori) Calc5->naitoriDenpyou();
    // Internal transactions are left out by different routes: a summary department eliminates them
    // in the work journal and has CreateTable drop the internal accounts' openings, while an input
    // department passes the wish on as the last argument of Calc1.
    Calc1->CreateTable(summary && O.naitori);
    Calc1->Calc1(kKishu, kFrom, kTo, !summary && O.naitori);
    Calc1->Calc2(O.naitori);
    Calc1->CalcC();
    // Gathering a summary's journal goes through MakeForEachMember, which leaves the last member
    // in BumonID, so the department asked for is put back.
    BumonID = Department;
  }

  // Every disagreement between the work tables and hledger, as readable lines.
  std::vector<std::string> Compare(const HledgerYear& Year, int Department, const Options& O) {
    // The value is a regular expression: the anchors keep department 1 from also matching a longer
    // number that contains a 1. A summary is the union of its members 1 to 3.
    std::vector<std::string> query = {Department == 0 ? "tag:dept=^(1|2|3)$" : "tag:dept=^" + std::to_string(Department) + "$"};
    if (O.seiri == 1) query.push_back("not:tag:adj");
    if (O.mikessai == 1) query.push_back("not:tag:unsettled");
    if (O.naitori) query.push_back("not:tag:internal");
    // The three runs go side by side: on a large year each takes hledger seconds.
    auto start = [&](std::vector<std::string> Extra) {
      std::vector<std::string> q = query;
      q.insert(q.end(), Extra.begin(), Extra.end());
      return StartHledger(JournalFile(), q);
    };
    auto read = [&](testing_support::ProgramProcess& P) {
      HledgerResult r = ReadHledger(P);
      EXPECT_EQ(r.exitCode, 0) << "hledger failed on the export";
      EXPECT_EQ(r.problem, "");
      return r.balances;
    };
    // "Only adjusting entries" narrows the two period runs but not the year's run. Since the
    // expected 前残高 is the year less the period, the ordinary lines of the period are counted
    // there, and 残高合計 still covers the whole year.
    std::vector<std::string> adjOnly;
    if (O.seiri == 2) adjOnly.push_back("tag:adj");
    auto period = [&](const char* Side) {
      // The end date of hledger is exclusive, so 2025-04-01 takes in everything up to kTo, 31
      // March.
      std::vector<std::string> q = {"-b", "2024-10-01", "-e", "2025-04-01", Side};
      q.insert(q.end(), adjOnly.begin(), adjOnly.end());
      return q;
    };
    // A is the balance since the start of the year, with the openings dated 2024-04-01; B and C
    // are the period's debit and credit postings alone. All five columns follow from these three.
    auto runA = start({"-b", "2024-04-01", "-e", "2025-04-01"});
    auto runB = start(period("tag:side=dr"));
    auto runC = start(period("tag:side=cr"));
    const auto A = read(*runA), B = read(*runB), C = read(*runC);
    // Names that hledger does not list count as 0 below, so a query matching nothing would
    // otherwise look like a year of zeros rather than a broken export.
    EXPECT_GT(A.size(), 100u) << "hledger saw almost nothing of the year";
    auto get = [](const std::map<std::string, Currency>& M, const std::string& K) {
      auto f = M.find(K);
      return f == M.end() ? int64_t(0) : f->second.Value;
    };

    struct Figures {
      int64_t zen = 0, kari = 0, kashi = 0, zan = 0, total = 0;
    };
    // Debits are positive in hledger and credits negative, while the work tables show an account
    // of FlgC 1 positive on its credit side, hence the factor s. With FlgC 1, a = -18000, b = 0
    // and c = -8000 this gives 前残高 10000, 借方 0, 貸方 8000, 残高 8000 and 残高合計 18000. 借方 and 貸方 do not
    // depend on FlgC.
    auto expected = [&](const std::string& Name, int FlgC) {
      const int64_t s = FlgC == 1 ? -1 : 1, a = get(A, Name), b = get(B, Name), c = get(C, Name);
      return Figures{s * (a - b - c), b, -c, s * (b + c), s * a};
    };
    std::vector<std::string> problems;
    // Collects a mismatch instead of failing at once, so one run lists them all and the
    // altered-journal test can search the texts. The amounts are compared as raw Currency units,
    // without rounding.
    auto check = [&](const std::string& What, const char* Column, int64_t Actual, int64_t Wanted) {
      if (Actual == Wanted) return;
      problems.push_back("seed " + std::to_string(Year.Seed) + ", department " + std::to_string(Department) +
                         ", account " + What + ", column " + Column + ": aggregation " +
                         HledgerAmount(Currency{Actual}) + ", hledger " + HledgerAmount(Currency{Wanted}));
    };
    auto checkAll = [&](const std::string& What, db::TDataSet& T, const Figures& F) {
      auto money = [&](const char* Column) { return hledger_detail::MoneyOf(*T.FieldByName(Column)).Value; };
      check(What, "前残高", money("前残高"), F.zen);
      check(What, "借方", money("借方"), F.kari);
      check(What, "貸方", money("貸方"), F.kashi);
      check(What, "残高", money("残高"), F.zan);
      check(What, "残高合計", money("残高合計"), F.total);
    };

    // Worked out for every posting account before the rows are walked, because a heading or total
    // may come before the accounts it sums.
    std::map<std::string, Figures> posting;
    for (const HledgerAccount& a : Year.Accounts)
      if (a.FlgA == 0) posting[a.code] = expected("k:" + a.code, a.FlgC);

    TKOLVEXTable& kamoku = this->Table("WWW", "kamoku");
    kamoku.Open();
    int rows = 0;
    for (kamoku.First(); !kamoku.Eof(); kamoku.Next(), ++rows) {
      const std::string code = hledger_detail::Trimmed(kamoku.FieldByName("code")->AsString());
      const HledgerAccount* a = Year.Find(code);
      if (a == nullptr) {
        problems.push_back("work kamoku has an account the chart lacks: " + code);
        continue;
      }
      if (a->FlgA == 0) {
        checkAll("k:" + code, kamoku, posting[code]);
      } else if (Year.Under.count(code)) {
        // Each member's figures already carry the sign of its own FlgC, so they are added as they
        // stand. A member that is no posting account would silently count as zero.
        Figures sum;
        for (const std::string& m : Year.Under.at(code)) {
          const Figures& f = posting[m];
          sum.zen += f.zen, sum.kari += f.kari, sum.kashi += f.kashi, sum.zan += f.zan, sum.total += f.total;
        }
        checkAll(code + " (FlgA " + std::to_string(a->FlgA) + ")", kamoku, sum);
      } else if (code == Year.Surplus) {
        // The surplus is taken from the raw hledger signs: income of -10000 and expenditure of
        // 7000 give 10000 - 7000 = 3000. Only 残高合計 is compared for this row.
        int64_t sum = 0;
        for (const std::string& m : Year.IncomeExpenditure) sum -= get(A, "k:" + m);
        check(code + " (FlgA 6)", "残高合計", hledger_detail::MoneyOf(*kamoku.FieldByName("残高合計")).Value, sum);
      } else if (!kamoku.FieldByName("残高合計")->IsNull()) {
        problems.push_back("heading " + code + " shows an amount");
      }
    }
    kamoku.Close();
    // The loop sees only rows that exist, so an account missing from the work table shows up
    // through this count.
    if (rows != int(Year.Accounts.size())) problems.push_back("work kamoku has " + std::to_string(rows) + " rows");

    TKOLVEXTable& hojo = this->Table("WWW", "hojokamoku");
    hojo.Open();
    int subs = 0;
    for (hojo.First(); !hojo.Eof(); hojo.Next(), ++subs) {
      const std::string code = hledger_detail::Trimmed(hojo.FieldByName("kamoku_CD")->AsString());
      const std::string sub = hledger_detail::Trimmed(hojo.FieldByName("hojo_CD")->AsString());
      const HledgerAccount* a = Year.Find(code);
      if (a == nullptr) {
        problems.push_back("work hojokamoku has a sub-account the chart lacks: " + code + ":" + sub);
        continue;
      }
      // A sub-account has no FlgC of its own here and takes its sign from the account it belongs
      // to.
      const std::string name = "k:" + code + ":" + sub;
      checkAll(name, hojo, expected(name, a->FlgC));
    }
    hojo.Close();
    // Keeps the comparison from passing on an almost empty sub-account table.
    EXPECT_GT(subs, 20);
    return problems;
  }

  // Runs the chain and compares; a failure lists every disagreement.
  void ExpectAgreement(const HledgerYear& Year, int Department, const Options& O = {}) {
    RunTrialBalance(Department, O);
    const std::vector<std::string> problems = Compare(Year, Department, O);
    std::string listed;
    // At most 40 are printed; the message still gives the full number.
    for (size_t i = 0; i < problems.size() && i < 40; ++i) listed += problems[i] + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " disagreements:\n" << listed;
  }

  HledgerYear Generate(uint32_t Seed, int Lines) {
    HledgerYear year = GenerateHledgerYear(Seed, Lines);
    // The export reads the books in DataDir, so it has to follow the generation that fills them.
    ExportHledgerJournal(DataDir, JournalFile());
    return year;
  }
};

TEST_F(HledgerCrossCheck, FiveThousandLineYearAgreesForAnInputAndTheSummaryDepartment) {
  const HledgerYear year = Generate(20241001, 5000);
  {
    SCOPED_TRACE("department 1");
    ExpectAgreement(year, 1);
  }
  {
    SCOPED_TRACE("department 0 over 1-3");
    ExpectAgreement(year, 0);
  }
}

TEST_F(HledgerCrossCheck, VoucherOptionsAgreeWithTheMatchingQueries) {
  const HledgerYear year = Generate(7, 5000);
  struct Case {
    const char* option;
    Options options;
  };
  // All cases share one generated year: every run empties the work journal and resets the account
  // tables before posting, so no option leaks into the next case.
  for (const Case& c : {Case{"整理伝票を除く", {.seiri = 1}}, Case{"整理伝票のみ", {.seiri = 2}},
                        Case{"未決済伝票は除く", {.mikessai = 1}}, Case{"内部取引仕訳 除く", {.naitori = true}},
                        Case{"all three", {.seiri = 1, .mikessai = 1, .naitori = true}}}) {
    SCOPED_TRACE(c.option);
    ExpectAgreement(year, 1, c.options);
  }
}

// One amount of the work journal changed behind the chain's back must show, on the line's
// own accounts: the comparison is not blind.
TEST_F(HledgerCrossCheck, AnAlteredWorkJournalAmountIsReportedOnItsAccounts) {
  const HledgerYear year = Generate(11, 2000);
  std::string debit, credit;
  RunTrialBalance(1, {}, [&] {
    TKOLVEXTable& journal = this->Table("WWW", "denpyou1");
    journal.Open();
    for (journal.First(); !journal.Eof(); journal.Next()) {
      auto text = [&](const char* F) { return hledger_detail::Trimmed(journal.FieldByName(F)->AsString()); };
      auto number = [&](const char* F) { return hledger_detail::IntOf(*journal.FieldByName(F)); };
      const rtl::TDateTime date = journal.FieldByName("hizuke")->AsDateTime();
      // Picks a line that surely counts in the compared columns: department 1's own, neither
      // adjusting nor unsettled, and inside the reported period.
      if (number("FlgT") != 1 || number("FlgU") != 0 || number("FlgV") != 0 || date < kFrom || date > kTo) continue;
      // Two different known accounts are needed so that the report on the debit and the one on the
      // credit are separate proofs.
      if (year.Find(text("Lcode")) == nullptr || year.Find(text("Rcode")) == nullptr || text("Lcode") == text("Rcode"))
        continue;
      debit = text("Lcode"), credit = text("Rcode");
      journal.Edit();
      // Both sides rise by the same 1234 units, 5000 becoming 6234 for example, so the line stays
      // balanced and only a comparison account by account can notice it.
      for (const char* side : {"Lkingaku", "Rkingaku"}) {
        db::TField& f = *journal.FieldByName(side);
        f.SetAsCurrency(Currency{f.AsCurrency().Value + 1234 * Currency::Scale});
      }
      journal.Post();
      break;
    }
    journal.Close();
  });
  ASSERT_FALSE(debit.empty()) << "no line of department 1 to alter";
  const std::vector<std::string> problems = Compare(year, 1, {});
  // The comma after the code is part of the search, so a report on a sub-account such as
  // k:10200:001 does not pass for one on k:10200.
  auto names = [&](const std::string& Code) {
    for (const std::string& p : problems)
      if (p.find("account k:" + Code + ",") != std::string::npos) return true;
    return false;
  };
  std::string listed;
  for (const std::string& p : problems) listed += p + "\n";
  EXPECT_TRUE(names(debit)) << debit << "\n" << listed;
  EXPECT_TRUE(names(credit)) << credit << "\n" << listed;
}

TEST_F(HledgerCrossCheck, HundredThousandLineYearAgreesForAnInputAndTheSummaryDepartment) {
  const auto start = std::chrono::steady_clock::now();
  const HledgerYear year = Generate(2025, 100000);
  const auto generated = std::chrono::steady_clock::now();
  {
    SCOPED_TRACE("department 1");
    ExpectAgreement(year, 1);
  }
  {
    SCOPED_TRACE("department 0 over 1-3");
    ExpectAgreement(year, 0);
  }
  const auto end = std::chrono::steady_clock::now();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // The times are only printed; no limit is tested. The second figure covers both departments, the
  // chain as well as the hledger runs.
  std::printf("generated and exported in %lld ms, checked in %lld ms\n",
              (long long)duration_cast<milliseconds>(generated - start).count(),
              (long long)duration_cast<milliseconds>(end - generated).count());
}

// The export's rules on the journal tests' small books (departments 1-3 input).
class HledgerExport : public JournalAggregateFixture {
 protected:
  std::string Export() {
    const std::string file = (data.path() / "books.journal").string();
    ExportHledgerJournal(DataDir, file);
    // Read in binary, so the line ends are compared exactly as written. The path is kept in file_
    // for tests that also run hledger on it.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    file_ = file;
    return text.str();
  }
  std::string file_;
};

// The shares of a line common to all departments, as the work journal splits it and as
// the export writes it, against figures worked out by hand.
TEST_F(HledgerExport, SharesOfCommonLinesEqualTheWorkJournalsSplit) {
  AddRatioRow("52200", "通信費", {500, 500, 0});
  AddRatioRow("52100", "消耗品費", {1, 998, 1});
  AddRatioRow("41000", "寄付金収入", {0, 0, 0});
  struct Case {
    int sno;
    const char* debit;
    const char* credit;
    double amount;
    std::vector<const char*> shares;  // departments 1, 2, 3; "" = written nowhere
  };
  // Shares are rounded to whole units and the last department with a share takes the rest. 10001
  // at 333/333/334 gives 3330, 3330 and 10001 - 6660 = 3341; at 1/998/1 it gives 10, 9981 and 10.
  // 1001 at 500/500/0 gives 501 and the remaining 500, with nothing for department 3. A ratio row
  // of zeros does not split: each department gets the full amount.
  const std::vector<Case> cases = {
      {1, "52300", "10100", 10001, {"3330", "3330", "3341"}},    // 333/333/334
      {2, "52200", "10100", 1001, {"501", "500", ""}},           // 500/500/0
      {3, "52300", "10100", 7, {"2", "2", "3"}},
      {4, "52300", "10100", -10001, {"-3330", "-3330", "-3341"}},
      {5, "52100", "10100", 10001, {"10", "9981", "10"}},         // 1/998/1
      {6, "10100", "41000", 10001, {"10001", "10001", "10001"}},  // a row of zeros
  };
  for (const Case& c : cases) AddVoucher(c.sno, 0, c.debit, c.credit, c.amount);

  const std::string exported = Export();
  for (int d = 1; d <= 3; ++d) {
    MakeCurrent(d, 1);
    DM->WdenpyoMake();
    std::map<int, std::string> work;
    // Nothing here empties denpyou1 between the departments, so FlgT selects the lines of the
    // current one.
    for (const Row& r : QueryRows("WWW", "SELECT * FROM denpyou1 WHERE FlgT=" + std::to_string(d)))
      work[std::stoi(r.at("SNo"))] = r.at("Lkingaku");
    for (const Case& c : cases) {
      SCOPED_TRACE("line " + std::to_string(c.sno) + ", department " + std::to_string(d));
      const std::string want = c.shares[size_t(d - 1)];
      // The work journal's amount, read back as an exact amount.
      Currency workAmount;
      if (want.empty()) {
        EXPECT_EQ(work.count(c.sno), 0u);
      } else {
        ASSERT_EQ(work.count(c.sno), 1u);
        ASSERT_TRUE(ParseHledgerAmount(work[c.sno], workAmount)) << work[c.sno];
        EXPECT_EQ(HledgerAmount(workAmount), want);
      }
      // The export's transaction of that share.
      const std::string header = " ; dept:" + std::to_string(d) + ", sno:" + std::to_string(c.sno) + ", line:1\n";
      const size_t at = exported.find(header);
      if (want.empty()) {
        EXPECT_EQ(at, std::string::npos);
        continue;
      }
      ASSERT_NE(at, std::string::npos);
      // The credit posting is the debit with its sign turned: 3330 is followed by -3330, and -3330
      // by 3330.
      const std::string posting = "    k:" + std::string(c.debit) + "  " + want + " ; side:dr\n    k:" + c.credit +
                                  "  " + (want[0] == '-' ? want.substr(1) : "-" + want) + " ; side:cr\n";
      EXPECT_EQ(exported.substr(at + header.size(), posting.size()), posting);
    }
  }
}

TEST_F(HledgerExport, OpeningsAdjustmentsInternalAndOneSidedLinesAreWrittenByTheRules) {
  auto money = [](double v) { return db::Variant(db::DoubleToCurrency(v)); };
  SetDeptAccount(1, "10100", {{"期首繰越", money(50000)}});
  SetDeptAccount(1, "10200", {{"期首繰越", money(200000)}});
  SetDeptAccount(1, "21000", {{"期首繰越", money(10000)}});
  // The two sub-accounts make up the whole 200000 of account 10200, so the opening is written on
  // them alone and no posting for the account itself appears.
  Exec("AAA", "UPDATE Mhojokamoku SET 期首繰越=150000 WHERE B_ID=1 AND kamoku_CD='10200' AND hojo_CD='001'");
  Exec("AAA", "UPDATE Mhojokamoku SET 期首繰越=50000 WHERE B_ID=1 AND kamoku_CD='10200' AND hojo_CD='002'");
  const rtl::TDateTime may = rtl::EncodeDate(2024, 5, 1);
  // A half-width semicolon would start an hledger comment inside the description, so the export is
  // expected to widen it.
  AddLine({.SNo = 1, .hizuke = may, .Lcode = "52100", .Lkingaku = 8000, .Rcode = "21000", .Rkingaku = 8000,
           .tekiyou1 = "文具;トナー", .FlgT = 1, .FlgU = 1, .FlgV = 0, .FlgW = 0});
  AddLine({.SNo = 2, .hizuke = may, .Lcode = "10100", .Lkingaku = 3000, .Rcode = "41000", .Rkingaku = 3000,
           .tekiyou1 = "振替", .FlgT = 1, .FlgW = 2});
  // A line with one side, like the next one with 700 against 600, cannot balance. Its postings are
  // expected in parentheses, which hledger exempts from balancing, as are the openings.
  AddLine({.SNo = 3, .hizuke = may, .Lcode = "52100", .Lkingaku = 5000, .tekiyou1 = "片側", .FlgT = 1});
  AddLine({.SNo = 4, .hizuke = may, .Lcode = "10200", .LHcode = "001", .Lkingaku = 700, .Rcode = "41000",
           .Rkingaku = 600, .FlgT = 1, .FlgV = 1});

  const std::string exported = Export();
  for (const char* block : {
           "2024-04-01 期首繰越 ; dept:1, opening:\n"
           "    (k:10100)  50000\n"
           "    (k:10200:001)  150000\n"
           "    (k:10200:002)  50000\n"
           "    (k:21000)  -10000\n\n",
           "2024-05-01 文具；トナー ; dept:1, sno:1, line:1, adj:1\n"
           "    k:52100  8000 ; side:dr\n"
           "    k:21000  -8000 ; side:cr\n\n",
           "2024-05-01 振替 ; dept:1, sno:2, line:1, internal:2\n"
           "    k:10100  3000 ; side:dr\n"
           "    k:41000  -3000 ; side:cr\n\n",
           "2024-05-01 片側 ; dept:1, sno:3, line:1\n"
           "    (k:52100)  5000 ; side:dr\n\n",
           "2024-05-01  ; dept:1, sno:4, line:1, unsettled:1\n"
           "    (k:10200:001)  700 ; side:dr\n"
           "    (k:41000)  -600 ; side:cr\n\n",
       })
    EXPECT_NE(exported.find(block), std::string::npos) << block << "\nnot in\n" << exported;

  // Confirms that hledger reads the file as meant: 10200 gathers its sub-accounts, 150000 + 50000
  // + 700 = 200700; 21000 is -10000 - 8000 = -18000; 52100 is 8000 + 5000 = 13000.
  HledgerResult all = RunHledger(file_, {"tag:dept=^1$"});
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_EQ(all.problem, "");
  EXPECT_EQ(HledgerAmount(all.balances["k:10200"]), "200700");
  EXPECT_EQ(HledgerAmount(all.balances["k:21000"]), "-18000");
  EXPECT_EQ(HledgerAmount(all.balances["k:52100"]), "13000");
  HledgerResult ordinary = RunHledger(file_, {"tag:dept=^1$", "not:tag:adj", "not:tag:internal", "tag:side=dr"});
  EXPECT_EQ(HledgerAmount(ordinary.balances["k"]), "5700");
}

}  // namespace
}  // namespace app::testing
