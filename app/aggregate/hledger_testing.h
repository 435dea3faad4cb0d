// The trial-balance tables checked against an outside tool: a year folder written out as
// an hledger journal, and a seeded generator of whole years to write out. Shared by the
// aggregation tests and the aggregation benchmark; used only by them.
//
// ExportHledgerJournal reads a year folder through the components and writes a UTF-8
// journal whose balances, filtered by hledger's queries, are what the trial balance of a
// department must show. It is written from the bookkeeping rules alone and never calls the
// aggregation, so that the two can disagree:
//   - per input department D an opening transaction dated 会計期首, tags dept:D and
//     opening:, with virtual postings "(k:<code>)" s × (期首繰越 − its sub-accounts'
//     期首繰越) and "(k:<code>:<sub>)" s × the sub-account's, from D's Mkamoku and
//     Mhojokamoku rows (s = 1 for a debit-side account, FlgC 0, and −1 for FlgC 1);
//   - each journal line once per department: its FlgT, or for a line common to all (FlgT 0)
//     every input department's share, split as the work journal splits it (whole yen
//     toward zero, the remainder to the first largest ratio, a row without a positive ratio
//     leaving the amount whole, a zero share written nowhere, no internal tag on a share);
//   - per share a transaction: the date, tekiyou1 (a ";" written "；"), tags dept:D, sno:,
//     line:, adj:1 (FlgU 1), unsettled:1 (FlgV 1), internal:<FlgW> (FlgW not 0 or empty);
//     "k:<Lcode>[:<LHcode>]  L ; side:dr" and "k:<Rcode>[:<RHcode>]  -R ; side:cr", a side
//     without code or amount left out, both virtual "(…)" when they do not balance.
//
// GenerateHledgerYear writes a year through the components of the data module's session
// (database "AAA" and the work BUMON of "WWW"): a regular chart of about 200 accounts on
// four sides (assets, liabilities, income, expenditure), each side a FlgA 9 heading,
// FlgA 3 and FlgA 2 group headings of one side over code ranges, FlgA 1 subtotals over
// FlgE 1 accounts, a FlgA 4 total after the side, and the FlgA 6 surplus row last; about
// 20 accounts with sub-accounts; departments 0 (summary over 1-3, marked 集計対象 for the
// consolidation dialog) and the input departments 1-4 with openings and budgets; ratio rows 333/333/334/0, 250 × 4,
// 500/500/0/0, 1/998/1/0 and zeros; Lines journal lines from 2024-04-01 to 2025-04-30.
// It returns what it put under each roll-up row, for the checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/YearWrites.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"

namespace app::testing {

// ---- amounts as text ---------------------------------------------------------------------------

// An amount in the journal's notation: whole yen as an integer, else four decimals.
inline std::string HledgerAmount(rtl::Currency C) {
  const int64_t v = C.Value;
  const bool negative = v < 0;
  const uint64_t a = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  std::string text = std::to_string(a / rtl::Currency::Scale);
  if (a % rtl::Currency::Scale != 0) {
    std::string frac = std::to_string(a % rtl::Currency::Scale);
    text += "." + std::string(4 - frac.size(), '0') + frac;
  }
  return negative ? "-" + text : text;
}

// Reads an amount hledger printed ("-1234", "12.5", "1,234"); false for anything else.
inline bool ParseHledgerAmount(const std::string& Text, rtl::Currency& Result) {
  std::string digits;
  for (char c : Text)
    if (c != ',') digits += c;
  if (digits.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (digits[0] == '-') negative = true, i = 1;
  int64_t whole = 0, frac = 0;
  int fracDigits = -1;
  bool any = false;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.' && fracDigits < 0) {
      fracDigits = 0;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (fracDigits < 0) {
        whole = whole * 10 + (c - '0');
      } else if (fracDigits < 4) {
        frac = frac * 10 + (c - '0');
        ++fracDigits;
      }
    } else {
      return false;
    }
  }
  if (!any) return false;
  for (int k = std::max(fracDigits, 0); k < 4; ++k) frac *= 10;
  const int64_t value = whole * rtl::Currency::Scale + frac;
  Result = rtl::Currency{negative ? -value : value};
  return true;
}

// The share of Amount at Ratio thousandths: whole yen, truncated toward zero.
inline rtl::Currency HledgerShareOf(rtl::Currency Amount, int Ratio) {
  const __int128 product = static_cast<__int128>(Amount.Value) * Ratio;
  const __int128 yen = product / (static_cast<__int128>(1000) * rtl::Currency::Scale);
  return rtl::Currency{static_cast<int64_t>(yen * rtl::Currency::Scale)};
}

// The shares of Amount by one ratio row: Shares[k] for department column k (1-based), the
// remainder of the truncation added to the first column with the largest ratio. False
// (and no shares) when no ratio is positive: the amount then stays whole.
inline bool HledgerSplit(rtl::Currency Amount, const std::vector<int>& Ratios,
                         std::vector<rtl::Currency>& Shares) {
  Shares.assign(Ratios.size() + 1, rtl::Currency{});
  int64_t sum = 0;
  size_t largest = 0;
  int largestRatio = 0;
  for (size_t k = 1; k <= Ratios.size(); ++k) {
    Shares[k] = HledgerShareOf(Amount, Ratios[k - 1]);
    sum += Shares[k].Value;
    if (Ratios[k - 1] > largestRatio) largest = k, largestRatio = Ratios[k - 1];
  }
  if (largest == 0) {
    Shares.clear();
    return false;
  }
  Shares[largest].Value += Amount.Value - sum;
  return true;
}

// ---- the export --------------------------------------------------------------------------------

namespace hledger_detail {

inline std::string Trimmed(const std::string& S) {
  const size_t b = S.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return S.substr(b, S.find_last_not_of(' ') - b + 1);
}

inline std::string DateText(rtl::TDateTime D) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(D, y, m, d);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
  return buffer;
}

inline std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

inline rtl::Currency MoneyOf(db::TField& F) { return F.IsNull() ? rtl::Currency{} : F.AsCurrency(); }
inline int IntOf(db::TField& F) { return F.IsNull() ? 0 : F.AsInteger(); }

// A session of its own on one folder, so that the export reads any year folder whatever
// the data module points at.
class FolderReader {
 public:
  explicit FolderReader(const std::string& Folder) {
    static int serial = 0;
    name_ = "HledgerExport" + std::to_string(++serial);
    owner_ = std::make_unique<db::TComponent>();
    session_ = new kolvex::comp::TKOLVEXSession(owner_.get());
    session_->SetSessionName(name_);
    database_ = new kolvex::comp::TKOLVEXDatabase(session_);
    database_->SetSessionName(name_);
    database_->SetDatabaseName(name_);
    database_->SetDirectory(Folder);
    database_->Open();
  }
  ~FolderReader() {
    tables_.clear();
    database_->Close();
    session_->SetActive(false);
  }
  kolvex::comp::TKOLVEXTable& Open(const std::string& Table) {
    tables_.push_back(std::make_unique<kolvex::comp::TKOLVEXTable>());
    kolvex::comp::TKOLVEXTable& t = *tables_.back();
    t.SetSessionName(name_);
    t.SetDatabaseName(name_);
    t.SetTableName(Table);
    t.Open();
    return t;
  }

 private:
  std::string name_;
  std::unique_ptr<db::TComponent> owner_;
  kolvex::comp::TKOLVEXSession* session_;
  kolvex::comp::TKOLVEXDatabase* database_;
  std::vector<std::unique_ptr<kolvex::comp::TKOLVEXTable>> tables_;
};

}  // namespace hledger_detail

inline void ExportHledgerJournal(const std::string& DataFolder, const std::string& File) {
  using namespace hledger_detail;
  using rtl::Currency;
  FolderReader folder(DataFolder);
  std::ofstream out(File, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + File);

  kolvex::comp::TKOLVEXTable& head = folder.Open("Head");
  head.First();
  const std::string kishu = DateText(head.FieldByName("会計期首")->AsDateTime());

  std::vector<int> departments;  // the input departments, in code order
  kolvex::comp::TKOLVEXTable& bumon = folder.Open("BUMON");
  for (bumon.First(); !bumon.Eof(); bumon.Next())
    if (IntOf(*bumon.FieldByName("F1")) == 1) departments.push_back(IntOf(*bumon.FieldByName("code")));
  std::sort(departments.begin(), departments.end());

  // Openings: per department, each account's own part and its sub-accounts' parts.
  struct Opening {
    Currency own;
    int sign = 1;
    std::map<std::string, Currency> subs;
  };
  std::map<int, std::map<std::string, Opening>> openings;
  kolvex::comp::TKOLVEXTable& accounts = folder.Open("Mkamoku");
  for (accounts.First(); !accounts.Eof(); accounts.Next()) {
    Opening& o = openings[IntOf(*accounts.FieldByName("B_ID"))][Trimmed(accounts.FieldByName("code")->AsString())];
    o.own.Value += MoneyOf(*accounts.FieldByName("期首繰越")).Value;
    o.sign = IntOf(*accounts.FieldByName("FlgC")) == 1 ? -1 : 1;
  }
  kolvex::comp::TKOLVEXTable& subs = folder.Open("Mhojokamoku");
  for (subs.First(); !subs.Eof(); subs.Next()) {
    const Currency amount = MoneyOf(*subs.FieldByName("期首繰越"));
    Opening& o = openings[IntOf(*subs.FieldByName("B_ID"))][Trimmed(subs.FieldByName("kamoku_CD")->AsString())];
    o.subs[Trimmed(subs.FieldByName("hojo_CD")->AsString())].Value += amount.Value;
    o.own.Value -= amount.Value;
  }
  for (int d : departments) {
    std::ostringstream postings;
    for (const auto& [code, o] : openings[d]) {
      if (o.own.Value != 0) postings << "    (k:" << code << ")  " << HledgerAmount(Currency{o.sign * o.own.Value}) << "\n";
      for (const auto& [sub, amount] : o.subs)
        if (amount.Value != 0)
          postings << "    (k:" << code << ":" << sub << ")  " << HledgerAmount(Currency{o.sign * amount.Value}) << "\n";
    }
    if (!postings.str().empty())
      out << kishu << " 期首繰越 ; dept:" << d << ", opening:\n" << postings.str() << "\n";
  }

  // The ratio rows: department column k at field position k + 5.
  std::map<std::string, std::vector<int>> ratios;
  kolvex::comp::TKOLVEXTable& anbun = folder.Open("anbunwari");
  for (anbun.First(); !anbun.Eof(); anbun.Next()) {
    std::vector<int>& r = ratios[Trimmed(anbun.FieldByName("code")->AsString())];
    for (int i = 6; i < anbun.FieldCount(); ++i) r.push_back(IntOf(*anbun.Fields()[i]));
  }

  kolvex::comp::TKOLVEXTable& lines = folder.Open("denpyou1");
  db::TField& sno = *lines.FieldByName("SNo");
  db::TField& subNo = *lines.FieldByName("Sub_No");
  db::TField& hizuke = *lines.FieldByName("hizuke");
  db::TField& lcode = *lines.FieldByName("Lcode");
  db::TField& rcode = *lines.FieldByName("Rcode");
  db::TField& lhcode = *lines.FieldByName("LHcode");
  db::TField& rhcode = *lines.FieldByName("RHcode");
  db::TField& lkingaku = *lines.FieldByName("Lkingaku");
  db::TField& rkingaku = *lines.FieldByName("Rkingaku");
  db::TField& tekiyou = *lines.FieldByName("tekiyou1");
  db::TField& flgT = *lines.FieldByName("FlgT");
  db::TField& flgU = *lines.FieldByName("FlgU");
  db::TField& flgV = *lines.FieldByName("FlgV");
  db::TField& flgW = *lines.FieldByName("FlgW");
  std::vector<Currency> shares;
  for (lines.First(); !lines.Eof(); lines.Next()) {
    const std::string L = Trimmed(lcode.AsString()), R = Trimmed(rcode.AsString());
    const std::string LH = Trimmed(lhcode.AsString()), RH = Trimmed(rhcode.AsString());
    const int T = IntOf(flgT);
    std::string header = DateText(hizuke.AsDateTime()) + " " + Replaced(tekiyou.AsString(), ";", "；");
    std::string tags = ", sno:" + std::to_string(IntOf(sno)) + ", line:" + std::to_string(IntOf(subNo));
    if (IntOf(flgU) == 1) tags += ", adj:1";
    if (IntOf(flgV) == 1) tags += ", unsettled:1";

    auto write = [&](int Department, Currency Lamount, Currency Ramount, int Internal) {
      const bool dr = !L.empty() && Lamount.Value != 0, cr = !R.empty() && Ramount.Value != 0;
      if (!dr && !cr) return;
      const bool real = dr && cr && Lamount.Value == Ramount.Value;
      out << header << " ; dept:" << Department << tags;
      if (Internal != 0) out << ", internal:" << Internal;
      out << "\n";
      auto account = [&](const std::string& Code, const std::string& Sub) {
        const std::string name = "k:" + Code + (Sub.empty() ? "" : ":" + Sub);
        return real ? name : "(" + name + ")";
      };
      if (dr) out << "    " << account(L, LH) << "  " << HledgerAmount(Lamount) << " ; side:dr\n";
      if (cr) out << "    " << account(R, RH) << "  " << HledgerAmount(Currency{-Ramount.Value}) << " ; side:cr\n";
      out << "\n";
    };

    const Currency storedL = MoneyOf(lkingaku), storedR = MoneyOf(rkingaku);
    if (T != 0) {
      write(T, storedL, storedR, IntOf(flgW));
      continue;
    }
    for (int d : departments) {
      Currency l = storedL, r = storedR;
      int internal = IntOf(flgW);
      // The debit side's account splits first; the credit side then splits what stands.
      auto split = [&](const std::string& Code, Currency Amount) {
        auto found = ratios.find(Code);
        if (Code.empty() || found == ratios.end()) return;
        if (!HledgerSplit(Amount, found->second, shares)) return;
        l = r = d >= 1 && size_t(d) < shares.size() ? shares[size_t(d)] : Currency{};
        internal = 0;
      };
      split(L, l);
      split(R, r);
      write(d, l, r, internal);
    }
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + File);
}

// ---- the generator -----------------------------------------------------------------------------

// One row of the generated chart.
struct HledgerAccount {
  std::string code, name;
  int FlgA = 0, FlgB = 0, FlgC = 0, FlgE = 0;
  std::vector<std::string> subs;  // sub-account codes
};

// What the generator wrote: the chart in code order and, for each roll-up row (FlgA 1 to 4),
// the posting accounts it put under it.
struct HledgerYear {
  uint32_t Seed = 0;
  int Lines = 0;
  std::vector<HledgerAccount> Accounts;
  std::map<std::string, std::vector<std::string>> Under;
  std::string Surplus;                          // the FlgA 6 row
  std::vector<std::string> IncomeExpenditure;   // the FlgB 2 posting accounts
  std::vector<int> Members = {1, 2, 3};         // department 0 sums these
  std::vector<int> Inputs = {1, 2, 3, 4};

  const HledgerAccount* Find(const std::string& Code) const {
    for (const HledgerAccount& a : Accounts)
      if (a.code == Code) return &a;
    return nullptr;
  }
};

namespace hledger_detail {

// Appends rows to one table of the data module's session, kept open meanwhile. Alone: the
// table is held by the writer alone while it writes, its rows kept in the engine's buffers
// until the close, as a work table's fill has it: a generated year's journal of a million
// lines is no one's but the generator's until it is written, and needs no journal and lock
// for each line.
class RowWriter {
 public:
  RowWriter(const std::string& Database, const std::string& Table, bool Alone = false) : alone_(Alone) {
    table_.SetSessionName("BBB");
    table_.SetDatabaseName(Database);
    table_.SetTableName(Table);
    if (alone_) OpenWorkTableForFill(table_);
    else table_.Open();
  }
  ~RowWriter() {
    if (alone_) CloseWorkTableAfterFill(table_);
    else table_.Close();
  }
  RowWriter& Begin() {
    table_.Append();
    return *this;
  }
  RowWriter& Text(const char* Name, const std::string& Value) {
    table_.FieldByName(Name)->SetAsString(Value);
    return *this;
  }
  RowWriter& Int(const char* Name, int Value) {
    table_.FieldByName(Name)->SetAsInteger(Value);
    return *this;
  }
  RowWriter& Money(const char* Name, int64_t Yen) {
    table_.FieldByName(Name)->SetAsCurrency(rtl::Currency{Yen * rtl::Currency::Scale});
    return *this;
  }
  RowWriter& Date(const char* Name, rtl::TDateTime Value) {
    table_.FieldByName(Name)->SetAsDateTime(Value);
    return *this;
  }
  void Post() { table_.Post(); }
  kolvex::comp::TKOLVEXTable& Table() { return table_; }

 private:
  kolvex::comp::TKOLVEXTable table_;
  bool alone_;
};

}  // namespace hledger_detail

// Writes a whole year into the (empty) data folder of the data module's session; the
// schema must exist. Deterministic for a seed.
inline HledgerYear GenerateHledgerYear(uint32_t Seed, int Lines) {
  using hledger_detail::RowWriter;
  // The year the checks start from: no power fails while it is written.
  TScratchRun unflushed;
  HledgerYear year;
  year.Seed = Seed;
  year.Lines = Lines;
  std::mt19937 rng(Seed);
  auto uniform = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(rng); };
  auto chance = [&](double P) { return std::uniform_real_distribution<double>(0, 1)(rng) < P; };

  // The chart: four sides, each a heading, two major groups of two or three middle groups,
  // and a total; the surplus row last.
  struct Side {
    int prefix, FlgB, FlgC;
    const char* name;
  };
  const Side sides[] = {{1, 1, 0, "資産"}, {2, 1, 1, "負債"}, {4, 2, 1, "収入"}, {5, 2, 0, "支出"}};
  std::vector<std::string> postable;
  for (const Side& side : sides) {
    int n = 0;
    auto next = [&](int FlgA, const std::string& Name, int FlgE = 0) {
      char code[8];
      std::snprintf(code, sizeof code, "%d%04d", side.prefix, n++ * 10);
      year.Accounts.push_back({code, Name, FlgA, side.FlgB, side.FlgC, FlgE, {}});
      return std::string(code);
    };
    next(9, std::string(side.name) + "の部");
    std::vector<std::string> sideAccounts;
    for (int major = 1; major <= 2; ++major) {
      const std::string majorCode = next(3, std::string(side.name) + "区分" + std::to_string(major));
      std::vector<std::string> majorAccounts;
      for (int middle = 1, middles = uniform(2, 3); middle <= middles; ++middle) {
        const std::string middleCode =
            next(2, std::string(side.name) + "中区分" + std::to_string(major) + "-" + std::to_string(middle));
        std::vector<std::string> middleAccounts, subtotalAccounts;
        std::string subtotal;
        if (chance(0.5)) subtotal = next(1, std::string(side.name) + "小計" + std::to_string(major) + "-" + std::to_string(middle));
        const int count = uniform(5, 10), inSubtotal = subtotal.empty() ? 0 : uniform(2, 4);
        for (int k = 0; k < count; ++k) {
          const std::string code = next(0, std::string(side.name) + "科目" + std::to_string(n), k < inSubtotal ? 1 : 0);
          middleAccounts.push_back(code);
          if (k < inSubtotal) subtotalAccounts.push_back(code);
        }
        if (!subtotal.empty()) year.Under[subtotal] = subtotalAccounts;
        year.Under[middleCode] = middleAccounts;
        majorAccounts.insert(majorAccounts.end(), middleAccounts.begin(), middleAccounts.end());
      }
      year.Under[majorCode] = majorAccounts;
      sideAccounts.insert(sideAccounts.end(), majorAccounts.begin(), majorAccounts.end());
    }
    year.Under[next(4, std::string(side.name) + "合計")] = sideAccounts;
    postable.insert(postable.end(), sideAccounts.begin(), sideAccounts.end());
    if (side.FlgB == 2) year.IncomeExpenditure.insert(year.IncomeExpenditure.end(), sideAccounts.begin(), sideAccounts.end());
  }
  year.Surplus = "59990";
  year.Accounts.push_back({year.Surplus, "当期収支差額", 6, 2, 1, 0, {}});

  auto account = [&](const std::string& Code) -> HledgerAccount& {
    for (HledgerAccount& a : year.Accounts)
      if (a.code == Code) return a;
    throw std::logic_error("no account " + Code);
  };
  // About 20 accounts with two to four sub-accounts.
  std::vector<std::string> shuffled = postable;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (int k = 0; k < 20; ++k)
    for (int s = 1, count = uniform(2, 4); s <= count; ++s) account(shuffled[size_t(k)]).subs.push_back("00" + std::to_string(s));

  // Ratio rows on income and expenditure accounts without sub-accounts.
  const std::vector<std::vector<int>> positive = {{333, 333, 334, 0}, {250, 250, 250, 250}, {500, 500, 0, 0}, {1, 998, 1, 0}};
  std::vector<std::string> candidates;
  for (const std::string& c : year.IncomeExpenditure)
    if (account(c).subs.empty()) candidates.push_back(c);
  std::shuffle(candidates.begin(), candidates.end(), rng);
  std::map<std::string, std::vector<int>> ratioRows;
  std::vector<std::string> apportioned, zeroRows;
  for (size_t k = 0; k < 8; ++k) ratioRows[candidates[k]] = positive[k % 4], apportioned.push_back(candidates[k]);
  for (size_t k = 8; k < 11; ++k) ratioRows[candidates[k]] = {0, 0, 0, 0}, zeroRows.push_back(candidates[k]);
  std::vector<std::string> plain;  // neither apportioned nor a zero row
  for (const std::string& c : postable)
    if (!ratioRows.count(c)) plain.push_back(c);

  {
    RowWriter head("AAA", "Head");
    head.Begin()
        .Text("法人名", "生成寺")
        .Date("会計期首", rtl::EncodeDate(2024, 4, 1))
        .Date("自期日", rtl::EncodeDate(2024, 4, 1))
        .Date("至期日", rtl::EncodeDate(2025, 3, 31))
        .Int("PM1", 0)
        .Int("PM2", 1)
        .Int("PM3", 0)
        .Int("PM4", 0)
        .Int("PM5", 0)
        .Post();
  }
  for (const char* database : {"AAA", "WWW"}) {
    RowWriter bumon(database, "BUMON");
    const char* names[] = {"合計", "本堂", "庫裏", "墓地", "別院"};
    for (int d = 0; d <= 4; ++d) {
      bumon.Begin().Int("code", d).Text("Bumonmei", names[d]);
      // The input departments one level below the total; 1-3 marked "集計対象" and
      // consolidated, as the consolidation dialog leaves them.
      if (d >= 1) bumon.Int("F1", 1).Int("F4", 1);
      if (d >= 1 && d <= 3 && std::string(database) == "AAA") bumon.Int("F11", 1).Int("F12", 1);
      bumon.Post();
    }
  }
  {
    RowWriter kamoku("AAA", "kamoku"), hojo("AAA", "hojokamoku");
    RowWriter mkamoku("AAA", "Mkamoku"), mhojo("AAA", "Mhojokamoku");
    for (const HledgerAccount& a : year.Accounts) {
      auto flags = [&](RowWriter& W) {
        W.Text("code", a.code).Text("科目名", a.name).Int("FlgA", a.FlgA).Int("FlgB", a.FlgB).Int("FlgC", a.FlgC);
        W.Int("FlgE", a.FlgE).Int("FlgG", 0).Int("FlgH", 0).Int("FlgJ", 1);
      };
      flags(kamoku.Begin());
      kamoku.Post();
      for (const std::string& s : a.subs)
        hojo.Begin().Text("kamoku_CD", a.code).Text("hojo_CD", s).Text("補助科目名", "補助" + s).Post();
      for (int d = 0; d <= 4; ++d) {
        flags(mkamoku.Begin().Int("B_ID", d));
        if (a.FlgA == 0 && a.FlgB == 1 && chance(0.8)) mkamoku.Money("期首繰越", uniform(0, 3000000));
        if (a.FlgA == 0 && a.FlgB == 2) mkamoku.Money("予算", uniform(0, 2000000));
        mkamoku.Post();
        for (const std::string& s : a.subs) {
          mhojo.Begin().Int("B_ID", d).Text("kamoku_CD", a.code).Text("hojo_CD", s).Text("補助科目名", "補助" + s);
          if (a.FlgB == 1 && chance(0.7)) mhojo.Money("期首繰越", uniform(0, 500000));
          mhojo.Post();
        }
      }
    }
  }
  {
    // anbunwari has the department columns bumon1 .. bumon4 after its six own fields.
    RowWriter anbun("AAA", "anbunwari");
    for (int k = anbun.Table().FieldCount() - 6 + 1; k <= 4; ++k) {
      anbun.Table().Close();
      kolvex::comp::TKOLVEXQuery alter;
      alter.SetSessionName("BBB");
      alter.SetDatabaseName("AAA");
      alter.SetSQLText("ALTER TABLE \"anbunwari\" ADD \"bumon" + std::to_string(k) + "\" INTEGER");
      alter.ExecSQL();
      alter.Close();
      anbun.Table().Open();
    }
    for (const auto& [code, r] : ratioRows) {
      anbun.Begin().Text("code", code).Text("科目名", account(code).name).Int("FlgA", 0).Int("合計", 1000);
      for (size_t k = 0; k < r.size(); ++k) anbun.Int(("bumon" + std::to_string(k + 1)).c_str(), r[k]);
      anbun.Post();
    }
  }

  // The journal: vouchers of one to three lines.
  const char* texts[] = {"会費", "お布施", "文具／事務用品", "電気代;4月分", "", "修繕費／本堂／屋根", "交通費", "寄付金"};
  const rtl::TDateTime first = rtl::EncodeDate(2024, 4, 1), last = rtl::EncodeDate(2025, 4, 30);
  RowWriter journal("AAA", "denpyou1", true);
  auto pick = [&](const std::vector<std::string>& From) { return From[size_t(uniform(0, int(From.size()) - 1))]; };
  auto subOf = [&](const std::string& Code) -> std::string {
    const HledgerAccount* a = year.Find(Code);
    if (a == nullptr || a->subs.empty() || chance(0.1)) return "";
    if (chance(0.03)) return "999";  // not a sub-account of the chart
    return a->subs[size_t(uniform(0, int(a->subs.size()) - 1))];
  };
  int written = 0;
  for (int sno = 1; written < Lines; ++sno) {
    const rtl::TDateTime date = first + uniform(0, int(last - first));
    const bool common = chance(0.05);
    const int department = common ? 0 : uniform(1, 4);
    const int adjustment = chance(0.03) ? 1 : 0, unsettled = chance(0.02) ? 1 : 0;
    for (int sub = 1, count = uniform(1, 3); sub <= count && written < Lines; ++sub, ++written) {
      std::string debit, credit;
      if (common) {
        // At most one side on an apportioned account, as the voucher form allows.
        const int mode = uniform(0, 9);
        const std::string other = chance(0.6) ? pick(zeroRows) : pick(plain);
        if (mode < 9) {
          debit = pick(apportioned), credit = other;
          if (mode >= 5) std::swap(debit, credit);
        } else {
          debit = chance(0.5) ? pick(zeroRows) : pick(plain), credit = pick(plain);
        }
      } else {
        debit = pick(postable), credit = pick(postable);
      }
      if (chance(0.003)) debit = "99990";  // a code missing from the chart
      if (chance(0.003)) credit = "88880";
      int64_t amount = chance(0.2) ? std::vector<int64_t>{10001, 1001, 7, 1, 2, 999, 100000}[size_t(uniform(0, 6))]
                                   : uniform(1, 300000);
      if (chance(0.01)) amount = -amount;
      int64_t creditAmount = chance(0.005) ? amount + uniform(1, 99) : amount;
      if (chance(0.01)) {
        if (chance(0.5)) debit.clear(), amount = 0;
        else credit.clear(), creditAmount = 0;
      }
      journal.Begin()
          .Int("SNo", sno)
          .Int("Sub_No", sub)
          .Date("hizuke", date)
          .Text("Lcode", debit)
          .Text("LHcode", subOf(debit))
          .Text("Rcode", credit)
          .Text("RHcode", subOf(credit))
          .Money("Lkingaku", amount)
          .Money("Rkingaku", creditAmount)
          .Text("tekiyou1", texts[uniform(0, 7)])
          .Int("LflgS", 0)
          .Int("RflgS", 0)
          .Int("FlgT", department)
          .Int("FlgU", adjustment)
          .Int("FlgV", unsettled)
          .Int("FlgW", chance(0.02) ? uniform(1, 3) : 0)
          .Post();
    }
  }
  return year;
}

}  // namespace app::testing
