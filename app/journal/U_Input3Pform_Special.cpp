// The voucher print's layouts that do more than print WTBL8 row by row.
//
// Layout 6, cash-in/cash-out/transfer vouchers: one page per voucher with its lines as
// details; the voucher's kinds (入金, 出金, 振替) are circled from the balance-sheet and
// debit/credit nature of both accounts of each line, so that a voucher mixing kinds
// shows every kind it has.
#include <map>
#include <memory>
#include <string>

#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input3Pform_Special.h"
#include "engine/components/query.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/strings.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;

report::TReport* Shown = nullptr;

// Shows a layout's report through the common print step, known to ShownSpecialReport
// meanwhile.
void PrintShown(TInput3Pform& F, report::TReport& Report) {
  struct Reset {
    ~Reset() { Shown = nullptr; }
  } reset;
  Shown = &Report;
  F.PrintCommon(Report);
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

}  // namespace

void RegisterSpecialPformLayouts() { RegisterPformLayout(kLayoutKinds, RunKinds); }

report::TReport* ShownSpecialReport() { return Shown; }

}  // namespace app
