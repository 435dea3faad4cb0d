// The voucher print's layouts that do more than print WTBL8 row by row.
//
// Layout 6, cash-in/cash-out/transfer vouchers: one page per voucher with its lines as
// details; the voucher's kinds (入金, 出金, 振替) are circled from the balance-sheet and
// debit/credit nature of both accounts of each line, so that a voucher mixing kinds
// shows every kind it has.
//
// Layout 8, vouchers with the budget block: the voucher page, then on a page of its own
// every income and expenditure account of the voucher with its budget, what the
// department has executed on it up to the voucher's date, and this voucher's share;
// computed into the work tables Wyosan2 (which accounts) and Wyosan (their figures).
//
// Layout 9, the request form (伺い書): one page per line, dated two weeks before the
// voucher, with the debit account's level names found by walking the chart back from it.
// Both the request form and the budget layout name the fiscal year by the calendar year
// in which its first day lies, so that the two papers of one voucher agree.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input3Pform_Special.h"
#include "engine/components/field_defs.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

report::TReport* Shown = nullptr;

// Runs Show with Report known to ShownSpecialReport meanwhile.
void Showing(report::TReport& Report, const std::function<void()>& Show) {
  struct Reset {
    ~Reset() { Shown = nullptr; }
  } reset;
  Shown = &Report;
  Show();
}

// Shows a layout's report through the common print step.
void PrintShown(TInput3Pform& F, report::TReport& Report) {
  Showing(Report, [&] { F.PrintCommon(Report); });
}

// ---- layout 6 ----------------------------------------------------------------------------------

const char* const kTemplate6 = "input3pform_6";
const char* const kVouchers6 = "Select Distinct SNo From WTBL8 Order By SNo";
const char* const kLines6 = " Select * from WTBL8  Where WTBL8.SNo = :SNo  Order By Sub_No ";
const char* const kTotals6 = " Select SNo,Sum(Lkingaku),Sum(Rkingaku) from WTBL8  Where WTBL8.SNo = :SNo  Group By SNo ";

// An account's FlgB (1 balance sheet, 2 income or expenditure) and FlgC (0 debit-natured,
// 1 credit-natured). An empty code, or one the chart lacks, counts as a debit-natured
// balance-sheet account.
struct TAccountNature {
  int B = 1;
  int C = 0;
};

std::map<std::string, TAccountNature> ChartNatures() {
  std::map<std::string, TAccountNature> natures;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("Select code, FlgB, FlgC From kamoku");
  q.Open();
  for (; !q.Eof(); q.Next())
    natures[rtl::Trim(q.FieldByName("code")->AsString())] = {q.FieldByName("FlgB")->AsInteger(),
                                                              q.FieldByName("FlgC")->AsInteger()};
  q.Close();
  return natures;
}

TAccountNature NatureOf(const std::map<std::string, TAccountNature>& Natures, const std::string& Code) {
  auto it = Natures.find(rtl::Trim(Code));
  return it == Natures.end() ? TAccountNature{} : it->second;
}

struct TCircledKinds {
  bool Receipt = false;   // ShapeA, 入金
  bool Payment = false;   // ShapeB, 出金
  bool Transfer = false;  // ShapeC, 振替
};

// Adds the kinds of one line, debit account D and credit account R.
void AddLineKinds(TCircledKinds& Kinds, TAccountNature D, TAccountNature R) {
  if ((D.B == 1 && R.B == 2) || (D.B == 1 && D.C == 0 && R.B == 1 && R.C == 1)) Kinds.Receipt = true;
  if ((D.B == 2 && R.B == 1) || (D.B == 1 && D.C == 1 && R.B == 1 && R.C == 0)) Kinds.Payment = true;
  if (D.B == 2 && R.B == 2) Kinds.Transfer = true;
}

// The queries, data sets and template of one layout-6 run.
struct TKindsRun {
  TKOLVEXQuery Vouchers, Lines, Totals, Classify;
  db::TDataSource Master;
  report::TReportDataSet VouchersSet{"RepQry6a", &Vouchers};
  report::TReportDataSet LinesSet{"RepQry6b", &Lines};
  report::TReportDataSet TotalsSet{"RepQry6c", &Totals};
  report::TReport Report;

  TKindsRun() {
    for (TKOLVEXQuery* q : {&Vouchers, &Lines, &Totals, &Classify}) {
      q->SetSessionName("BBB");
      q->SetDatabaseName("WWW");
    }
    Vouchers.SetSQLText(kVouchers6);
    Lines.SetSQLText(kLines6);
    Totals.SetSQLText(kTotals6);
    Classify.SetSQLText(kLines6);
    Master.SetDataSet(&Vouchers);
    Lines.SetDataSource(&Master);
    Totals.SetDataSource(&Master);
  }
  ~TKindsRun() {
    for (TKOLVEXQuery* q : {&Lines, &Totals, &Classify, &Vouchers}) q->Close();
  }
};

void RunKinds(TInput3Pform& F) {
  TKindsRun run;
  report::TReport& rep = run.Report;
  rep.LoadFromResource(kTemplate6);
  rep.AddDataSet(&run.VouchersSet);
  rep.AddDataSet(&run.LinesSet);
  rep.AddDataSet(&run.TotalsSet);
  rep.AddDataSet(DM->frxDBDatasetHead.get());
  // 1. The counterparty choice: "摘要名上段" puts the first description beside "相手方".
  const bool upper = F.RadioGroup3->ItemIndex() == 0;
  rep.Memo("memoAite").Text = upper ? "[RepQry6b.\"tekiyou1\"]" : "[RepQry6b.\"tekiyou2\"]";
  rep.Memo("memoTekiyou").Text = upper ? "[RepQry6b.\"tekiyou2\"]" : "[RepQry6b.\"tekiyou1\"]";
  // "税" and the tax class, only where the line has one.
  for (const char* side : {"L", "R"}) {
    const std::string memo = std::string("memo") + side + "Zei", field = std::string(side) + "flgS";
    rep.SetHook(memo + "OnBeforePrint", [&run, &rep, memo, field](report::THookArgs&) {
      const db::TField& cls = *run.Lines.FieldByName(field);
      const std::string text = cls.IsNull() ? "" : rtl::Trim(cls.AsString());
      rep.Memo(memo).Text = text.empty() ? "" : "税" + text;
    });
  }
  // 3. Each voucher circles the kinds of its lines.
  const std::map<std::string, TAccountNature> natures = ChartNatures();
  rep.SetHook("MasterData1OnBeforePrint", [&run, &rep, &natures](report::THookArgs&) {
    TCircledKinds kinds;
    TKOLVEXQuery& q = run.Classify;
    q.Close();
    q.ParamByName("SNo")->SetAsInteger(run.Vouchers.FieldByName("SNo")->AsInteger());
    q.Open();
    for (; !q.Eof(); q.Next())
      AddLineKinds(kinds, NatureOf(natures, q.FieldByName("Lcode")->AsString()),
                   NatureOf(natures, q.FieldByName("Rcode")->AsString()));
    q.Close();
    rep.Shape("ShapeA").Visible = kinds.Receipt;
    rep.Shape("ShapeB").Visible = kinds.Payment;
    rep.Shape("ShapeC").Visible = kinds.Transfer;
  });
  // 2. WTBL8 in groups of up to 20 lines, printed by the common step.
  F.BuildWTBL8(kLayoutKinds);
  run.Vouchers.Open();
  run.Lines.Open();
  run.Totals.Open();
  PrintShown(F, rep);
}

// ---- the fiscal year's name ----------------------------------------------------------------------

// The work header's 会計期首.
rtl::TDateTime FiscalStartOfHeader() {
  TKOLVEXTable& head = *DM->head;
  if (!head.Active()) head.Open();
  return head.FieldByName("会計期首")->AsDateTime();
}

// ---- layout 8 ----------------------------------------------------------------------------------

const char* const kTemplate8 = "input3pform_8";
// A voucher longer than a group has a row per group here; each prints its own group's
// lines, so no line prints twice.
const char* const kVouchers8 = "Select Distinct SNo,SNo1 From WTBL8 Order By SNo1";
const char* const kLines8 = " Select * from WTBL8  Where WTBL8.SNo = :SNo  and WTBL8.SNo1 = :SNo1  Order By Sub_No ";
const char* const kBudgetRows = " Select * from Wyosan  Where Wyosan.YSNo = :SNo  Order By Ycode ";
const char* const kExecutedDebit =
    "Select Sum(Lkingaku) kin From denpyou1 Where FlgT = :Bum and LCode = :PM1 and hizuke<=:PM2 ";
const char* const kExecutedCredit =
    "Select Sum(Rkingaku) kin From denpyou1 Where FlgT = :Bum and RCode = :PM1 and hizuke<=:PM2 ";
const char* const kVoucherDebit =
    "Select Sum(Lkingaku) kin From denpyou1 Where FlgT = :Bum and LCode = :PM1 and SNo = :PM2 ";
const char* const kVoucherCredit =
    "Select Sum(Rkingaku) kin From denpyou1 Where FlgT = :Bum and RCode = :PM1 and SNo = :PM2 ";
const char* const kBudgetAccounts =
    "Select code, 科目名, FlgA, FlgB, FlgC, 予算 From Mkamoku Where B_ID = :Bum Order By code";
// Codes from here up (as text) are the income and expenditure accounts that get a row.
const char* const kFirstBudgetCode = "4000";

// The editions whose per-department accounts carry the budget and its level names.
bool BudgetEdition() { return EditionCode == "Sovrav1" || EditionCode == "Quilay2"; }

// A level name as the budget block prints it: when it holds a "／", its first p + 1
// characters go (p the slash's position: the slash and the character after it), then
// every blank. Stored charts write "major／ minor", the blank after the slash included.
std::string BudgetName(const std::string& Name) {
  std::string s = Name;
  const std::string slash = "／";
  const size_t at = s.find(slash);
  if (at != std::string::npos) {
    size_t end = at + slash.size();
    if (end < s.size()) {
      const unsigned char lead = static_cast<unsigned char>(s[end]);
      end += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    }
    s.erase(0, std::min(end, s.size()));
  }
  return StripSpaces(s);
}

// The kamokumei of a budget row: the account's level names joined by " > ".
std::string LevelPath(const std::string& Names) {
  std::string out;
  for (size_t from = 0; from < Names.size();) {
    size_t to = Names.find('/', from);
    if (to == std::string::npos) to = Names.size();
    if (to > from) out += (out.empty() ? "" : " > ") + Names.substr(from, to - from);
    from = to + 1;
  }
  return out;
}

// One per-department account row, in code order.
struct TBudgetAccount {
  std::string Code, Name;
  int FlgA = 0, FlgB = 0, FlgC = 0;
  rtl::Currency Budget;
};

std::vector<TBudgetAccount> DepartmentAccounts(int Bumon) {
  std::vector<TBudgetAccount> accounts;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText(kBudgetAccounts);
  q.ParamByName("Bum")->SetAsInteger(Bumon);
  q.Open();
  for (; !q.Eof(); q.Next()) {
    const db::TField& budget = *q.FieldByName("予算");
    accounts.push_back({rtl::Trim(q.FieldByName("code")->AsString()), q.FieldByName("科目名")->AsString(),
                        q.FieldByName("FlgA")->AsInteger(), q.FieldByName("FlgB")->AsInteger(),
                        q.FieldByName("FlgC")->AsInteger(), budget.IsNull() ? rtl::Currency{} : budget.AsCurrency()});
  }
  q.Close();
  return accounts;
}

// A sum over the year journal by one of the statements above; an empty sum is 0.
class TJournalSum {
 public:
  explicit TJournalSum(const char* SQL) {
    FQuery.SetSessionName("BBB");
    FQuery.SetDatabaseName("AAA");
    FQuery.SetSQLText(SQL);
  }
  int64_t Sum(int Bumon, const std::string& Code, const std::function<void(kolvex::comp::TKOLVEXParam&)>& Third) {
    FQuery.Close();
    FQuery.ParamByName("Bum")->SetAsInteger(Bumon);
    FQuery.ParamByName("PM1")->SetAsString(Code);
    Third(*FQuery.ParamByName("PM2"));
    FQuery.Open();
    const db::TField& kin = *FQuery.FieldByName("kin");
    const int64_t sum = FQuery.Eof() || kin.IsNull() ? 0 : kin.AsCurrency().Value;
    FQuery.Close();
    return sum;
  }

 private:
  TKOLVEXQuery FQuery;
};

// Drops the work table when it exists and creates it with the columns Define adds and the
// primary index YSNo, Ycode.
void CreateBudgetTable(TKOLVEXTable& T, const std::function<void(kolvex::comp::TKOLVEXFieldDefs&)>& Define) {
  T.Close();
  if (T.Exists()) T.DeleteTable();
  auto& f = T.FieldDefs();
  f.Clear();
  f.Add("YSNo", db::ftInteger);
  f.Add("Ycode", db::ftString, WidenedTextSize(5));
  Define(f);
  auto& i = T.IndexDefs();
  i.Clear();
  i.Add("", "YSNo;Ycode", {db::ixPrimary, db::ixUnique});
  T.CreateTable();
}

// The queries, work tables, data sets and template of one layout-8 run.
struct TBudgetRun {
  TKOLVEXQuery Vouchers, Lines, BudgetRows;
  TKOLVEXTable Wyosan2, Wyosan;
  db::TDataSource Master;
  report::TReportDataSet VouchersSet{"RepQry6a", &Vouchers};
  report::TReportDataSet LinesSet{"RepQry6b", &Lines};
  report::TReportDataSet BudgetSet{"RepQry9", &BudgetRows};
  report::TReport Report;
  TFanc Levels;  // the level names of kamokumei

  TBudgetRun() {
    for (TKOLVEXQuery* q : {&Vouchers, &Lines, &BudgetRows}) {
      q->SetSessionName("BBB");
      q->SetDatabaseName("WWW");
    }
    Vouchers.SetSQLText(kVouchers8);
    Lines.SetSQLText(kLines8);
    BudgetRows.SetSQLText(kBudgetRows);
    Master.SetDataSet(&Vouchers);
    Lines.SetDataSource(&Master);
    BudgetRows.SetDataSource(&Master);
    for (auto [t, name] : {std::pair{&Wyosan2, "Wyosan2"}, std::pair{&Wyosan, "Wyosan"}}) {
      t->SetSessionName("BBB");
      t->SetDatabaseName("WWW");
      t->SetTableName(name);
    }
  }
  ~TBudgetRun() {
    for (TKOLVEXQuery* q : {&Lines, &BudgetRows, &Vouchers}) q->Close();
    Wyosan2.Close();
    Wyosan.Close();
  }

  // RepQry9's calculated kamokumei.
  void DefineBudgetFields() {
    BudgetRows.Open();
    BudgetRows.Close();
    auto& defs = BudgetRows.db::TDataSet::FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) defs[i]->CreateField(&BudgetRows);
    auto* f = new db::TStringField(&BudgetRows);
    f->SetFieldName("kamokumei");
    f->SetSize(WidenedTextSize(200));
    f->SetFieldKind(db::fkCalculated);
    f->SetDataSet(&BudgetRows);
    BudgetRows.OnCalcFields = [this](db::TDataSet& D) {
      D.FieldByName("kamokumei")->SetAsString(LevelPath(Levels.kamokumeiB(D.FieldByName("Ycode")->AsString())));
    };
  }

  // Step 3: the accounts from "4000" of each voucher, with the department and date of the
  // first line that has them.
  void FillAccounts(TKOLVEXTable& WTBL8) {
    CreateBudgetTable(Wyosan2, [](kolvex::comp::TKOLVEXFieldDefs& f) {
      f.Add("YTNo", db::ftInteger);
      f.Add("hizuke", db::ftDate);
    });
    std::set<std::pair<int, std::string>> added;
    Wyosan2.Open();
    WTBL8.Open();
    for (WTBL8.First(); !WTBL8.Eof(); WTBL8.Next()) {
      if (WTBL8.FieldByName("Sub_No")->IsNull()) continue;
      const int voucher = WTBL8.FieldByName("SNo")->AsInteger();
      for (const char* side : {"Lcode", "Rcode"}) {
        const std::string code = rtl::Trim(WTBL8.FieldByName(side)->AsString());
        if (code < kFirstBudgetCode || !added.emplace(voucher, code).second) continue;
        Wyosan2.Append();
        Wyosan2.FieldByName("YSNo")->SetAsInteger(voucher);
        Wyosan2.FieldByName("Ycode")->SetAsString(code);
        CopyFieldValue(*WTBL8.FieldByName("FlgT"), *Wyosan2.FieldByName("YTNo"));
        CopyFieldValue(*WTBL8.FieldByName("hizuke"), *Wyosan2.FieldByName("hizuke"));
        Wyosan2.Post();
      }
    }
    WTBL8.Close();
  }

  // Step 4: a budget row per account.
  void FillBudgets() {
    CreateBudgetTable(Wyosan, [](kolvex::comp::TKOLVEXFieldDefs& f) {
      for (const char* n : {"Ykamokumei3", "Ykamokumei2", "Ykamokumei"}) f.Add(n, db::ftString, WidenedTextSize(30));
      f.Add("YTNo", db::ftInteger);
      for (const char* n : {"yosangaku", "kessangaku", "tougaku", "zangaku"}) f.Add(n, db::ftCurrency);
    });
    TJournalSum executedDebit(kExecutedDebit), executedCredit(kExecutedCredit);
    TJournalSum voucherDebit(kVoucherDebit), voucherCredit(kVoucherCredit);
    std::map<int, std::vector<TBudgetAccount>> charts;
    Wyosan.Open();
    for (Wyosan2.First(); !Wyosan2.Eof(); Wyosan2.Next()) {
      const int voucher = Wyosan2.FieldByName("YSNo")->AsInteger();
      const std::string code = rtl::Trim(Wyosan2.FieldByName("Ycode")->AsString());
      const int bumon = Wyosan2.FieldByName("YTNo")->AsInteger();
      const rtl::TDateTime date = Wyosan2.FieldByName("hizuke")->AsDateTime();
      auto chart = charts.find(bumon);
      if (chart == charts.end()) chart = charts.emplace(bumon, DepartmentAccounts(bumon)).first;
      const std::vector<TBudgetAccount>& accounts = chart->second;
      size_t at = 0;
      while (at < accounts.size() && accounts[at].Code != code) ++at;

      int64_t executed = 0, share = 0, budget = 0, rest = 0;
      std::string name3, name2, name;
      if (at < accounts.size()) {
        const TBudgetAccount& a = accounts[at];
        name = BudgetName(a.Name);
        // A debit-natured account runs up with its debits, a credit-natured one with its
        // credits.
        const int sign = a.FlgC == 0 ? 1 : a.FlgC == 1 ? -1 : 0;
        auto upTo = [date](kolvex::comp::TKOLVEXParam& P) { P.SetAsDate(date); };
        auto inVoucher = [voucher](kolvex::comp::TKOLVEXParam& P) { P.SetAsInteger(voucher); };
        if (sign != 0) {
          executed = sign * (executedDebit.Sum(bumon, code, upTo) - executedCredit.Sum(bumon, code, upTo));
          share = sign * (voucherDebit.Sum(bumon, code, inVoucher) - voucherCredit.Sum(bumon, code, inVoucher));
        }
        if (a.FlgB != 1) {
          if (BudgetEdition()) {
            budget = a.Budget.Value;
            // Back to the 款; the walk ends at the department's first account.
            for (size_t k = at; k-- > 0;) {
              if (accounts[k].FlgA == 3) {
                name3 = BudgetName(accounts[k].Name);
                break;
              }
              if (accounts[k].FlgA == 2 && name2.empty()) name2 = BudgetName(accounts[k].Name);
            }
          }
          rest = budget - executed;
        }
      }
      Wyosan.Append();
      Wyosan.FieldByName("YSNo")->SetAsInteger(voucher);
      Wyosan.FieldByName("Ycode")->SetAsString(code);
      Wyosan.FieldByName("YTNo")->SetAsInteger(bumon);
      const std::pair<const char*, const std::string*> names[] = {
          {"Ykamokumei3", &name3}, {"Ykamokumei2", &name2}, {"Ykamokumei", &name}};
      for (const auto& [column, text] : names) {
        db::TField& f = *Wyosan.FieldByName(column);
        f.SetAsString(FitText(*text, f));
      }
      const std::pair<const char*, int64_t> amounts[] = {
          {"yosangaku", budget}, {"kessangaku", executed}, {"tougaku", share}, {"zangaku", rest}};
      for (const auto& [column, value] : amounts) Wyosan.FieldByName(column)->SetAsCurrency(rtl::Currency{value});
      Wyosan.Post();
    }
  }
};

// Step 5: the layout's own print step.
void PrintBudgetLayout(TInput3Pform& F, TBudgetRun& Run) {
  report::TReport& rep = Run.Report;
  TKOLVEXTable& head = *DM->DispHead;
  head.Open();
  struct Close {
    TKOLVEXTable& T;
    ~Close() { T.Close(); }
  } close{head};
  rep.Memo("memoDate").DisplayFormat =
      DateStyle == 0 ? "ggee\"年\"mm\"月\"dd\"日\"" : "yyyy\"年\"mm\"月\"dd\"日\"";
  rep.Memo("memo15").Text = F.RadioGroup5->ItemIndex() == 0 ? "合　計" : "[RepQry6b.\"Bumonmei\"]";
  Showing(rep, [&] { rep.ShowReport(); });
}

void RunKindsBudget(TInput3Pform& F) {
  TBudgetRun run;
  report::TReport& rep = run.Report;
  rep.LoadFromResource(kTemplate8);
  rep.AddDataSet(&run.VouchersSet);
  rep.AddDataSet(&run.LinesSet);
  rep.AddDataSet(&run.BudgetSet);
  rep.AddDataSet(DM->frxDBDatasetHead.get());
  // 1. The fiscal year.
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(FiscalStartOfHeader(), year, month, day);
  rep.Memo("Memonendo").Text = std::to_string(year);
  // "税" and the tax class, only where the line has one.
  for (const char* side : {"L", "R"}) {
    const std::string memo = std::string("memo") + side + "Zei", field = std::string(side) + "flgS";
    rep.SetHook(memo + "OnBeforePrint", [&run, &rep, memo, field](report::THookArgs&) {
      const db::TField& cls = *run.Lines.FieldByName(field);
      rep.Memo(memo).Text = cls.IsNull() || cls.AsInteger() == 0 ? "" : "税" + std::to_string(cls.AsInteger());
    });
  }
  // The budget block follows a voucher's last group on a page of its own, without the
  // voucher's headings; a voucher without budget rows has none.
  std::map<int, int> lastGroup;
  std::optional<int> budgetOf;
  rep.SetHook("GroupHeader1OnBeforePrint", [&](report::THookArgs&) {
    rep.Band("GroupHeader1").Visible = budgetOf != run.Vouchers.FieldByName("SNo")->AsInteger();
  });
  rep.SetHook("DetailData2OnBeforePrint", [&](report::THookArgs&) {
    const int voucher = run.Vouchers.FieldByName("SNo")->AsInteger();
    const bool shown =
        lastGroup[voucher] == run.Vouchers.FieldByName("SNo1")->AsInteger() && !run.BudgetRows.IsEmpty();
    if (shown) budgetOf = voucher;
    rep.Band("DetailData2").Visible = shown;
    rep.Band("DetailData3").Visible = shown;
  });
  // 2.-4. WTBL8 in groups of up to 20 lines; the budget tables.
  F.BuildWTBL8(kLayoutKindsBudget);
  run.FillAccounts(*F.WTBL8TB);
  run.FillBudgets();
  run.Vouchers.Open();
  for (; !run.Vouchers.Eof(); run.Vouchers.Next()) {
    int& last = lastGroup[run.Vouchers.FieldByName("SNo")->AsInteger()];
    last = std::max(last, run.Vouchers.FieldByName("SNo1")->AsInteger());
  }
  run.Vouchers.First();
  run.Lines.Open();
  run.DefineBudgetFields();
  run.BudgetRows.Open();
  PrintBudgetLayout(F, run);
}

// ---- layout 9 ----------------------------------------------------------------------------------

const char* const kTemplate9 = "input3pform_9";
const char* const kRequestLines = "Select * From WTBL8 order By SNo1, SNo2";
constexpr double kRequestLead = 14;  // days from the request to the voucher

// A name as the request form prints it: without blanks, and without everything up to and
// including its first "／" (the chart writes "major／minor" names).
std::string RequestName(const std::string& Name) {
  std::string s = StripSpaces(Name);
  const size_t slash = s.find("／");
  return slash == std::string::npos ? s : s.substr(slash + std::string("／").size());
}

// The year chart in code order.
std::vector<TRequestChartRow> YearChart() {
  std::vector<TRequestChartRow> chart;
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("Select code, 科目名, FlgA, FlgE From kamoku Order By code");
  q.Open();
  for (; !q.Eof(); q.Next())
    chart.push_back({rtl::Trim(q.FieldByName("code")->AsString()), q.FieldByName("科目名")->AsString(),
                     q.FieldByName("FlgA")->AsInteger(), q.FieldByName("FlgE")->AsInteger()});
  q.Close();
  return chart;
}

}  // namespace

TRequestNames RequestLevelNames(const std::vector<TRequestChartRow>& Chart, const std::string& Code) {
  TRequestNames n;
  const std::string code = rtl::Trim(Code);
  size_t at = 0;
  while (at < Chart.size() && Chart[at].Code != code) ++at;
  if (code.empty() || at == Chart.size()) return n;
  const TRequestChartRow& account = Chart[at];
  const std::string name = RequestName(account.Name);
  const bool section = account.FlgE == 1;
  if (section) n.setu = name;
  n.moku = name;
  n.moku1 = account.Code;
  // Back up the chart to the major heading; the walk ends at the first row when no
  // heading precedes the account.
  bool item = false, group = false;
  for (size_t k = at; k-- > 0;) {
    const TRequestChartRow& r = Chart[k];
    if (r.FlgA == 3) {
      n.kan = RequestName(r.Name);
      n.kan1 = r.Code;
      break;
    }
    if (r.FlgA == 1 && section && !item) {
      n.moku = RequestName(r.Name);
      item = true;
    } else if (r.FlgA == 2 && !group) {
      n.kou = RequestName(r.Name);
      group = true;
    }
  }
  return n;
}

std::string RequestFiscalYearText(rtl::TDateTime FiscalStart) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(FiscalStart, year, month, day);
  // The era that the calendar year ends in: an April-start year that began in the last
  // month of an era is named by the era that holds most of it.
  return rtl::FormatDateTime("gge", rtl::EncodeDate(year, 12, 31)) + "年度";
}

namespace {

// The request form's query over WTBL8 with the calculated fields the form prints.
struct TRequestRun {
  TKOLVEXQuery Lines;
  report::TReportDataSet LinesSet{"frxDBDataset1", &Lines};
  report::TReport Report;
  std::vector<TRequestChartRow> Chart;

  TRequestRun() {
    Lines.SetSessionName("BBB");
    Lines.SetDatabaseName("WWW");
    Lines.SetSQLText(kRequestLines);
  }
  ~TRequestRun() { Lines.Close(); }

  void DefineFields() {
    Lines.Open();
    Lines.Close();
    auto& defs = Lines.db::TDataSet::FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) defs[i]->CreateField(&Lines);
    for (const char* name : {"kan", "kan1", "kou", "kou1", "moku", "moku1", "setu", "setu1"}) {
      auto* f = new db::TStringField(&Lines);
      f->SetFieldName(name);
      f->SetSize(WidenedTextSize(40));
      f->SetFieldKind(db::fkCalculated);
      f->SetDataSet(&Lines);
    }
    auto* date = new db::TDateField(&Lines);
    date->SetFieldName("Uhizuke");
    date->SetFieldKind(db::fkCalculated);
    date->SetDataSet(&Lines);
    Lines.OnCalcFields = [this](db::TDataSet& D) {
      const db::TField& hizuke = *D.FieldByName("hizuke");
      if (!hizuke.IsNull()) D.FieldByName("Uhizuke")->SetAsDateTime(hizuke.AsDateTime() - kRequestLead);
      const TRequestNames n = RequestLevelNames(Chart, D.FieldByName("Lcode")->AsString());
      const std::pair<const char*, const std::string*> values[] = {
          {"kan", &n.kan}, {"kan1", &n.kan1}, {"kou", &n.kou}, {"moku", &n.moku}, {"moku1", &n.moku1},
          {"setu", &n.setu}};
      for (const auto& [name, value] : values) D.FieldByName(name)->SetAsString(*value);
    };
  }
};

void RunRequest(TInput3Pform& F) {
  TRequestRun run;
  run.Chart = YearChart();
  report::TReport& rep = run.Report;
  rep.LoadFromResource(kTemplate9);
  rep.AddDataSet(&run.LinesSet);
  rep.AddDataSet(DM->frxDBDatasetHead.get());
  // 1. The fiscal year in its era.
  rep.Memo("MemoNendo").Text = RequestFiscalYearText(FiscalStartOfHeader());
  // 2. One line a group; the white box over the request date when it is to stay blank.
  F.BuildWTBL8(kLayoutRequest);
  rep.Shape("Shape1").Visible = F.CheckBox1->Checked();
  run.DefineFields();
  run.Lines.Open();
  PrintShown(F, rep);
}

}  // namespace

void RegisterSpecialPformLayouts() {
  RegisterPformLayout(kLayoutKinds, RunKinds);
  RegisterPformLayout(kLayoutKindsBudget, RunKindsBudget);
  RegisterPformLayout(kLayoutRequest, RunRequest);
}

report::TReport* ShownSpecialReport() { return Shown; }

}  // namespace app
