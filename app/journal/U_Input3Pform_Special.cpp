// The voucher print's layouts that do more than print WTBL8 row by row.
//
// Layout 6, cash-in/cash-out/transfer vouchers: one page per voucher with its lines as
// details; the voucher's kinds (入金, 出金, 振替) are circled from the balance-sheet and
// debit/credit nature of both accounts of each line, so that a voucher mixing kinds
// shows every kind it has.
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
  RegisterPformLayout(kLayoutRequest, RunRequest);
}

report::TReport* ShownSpecialReport() { return Shown; }

}  // namespace app
