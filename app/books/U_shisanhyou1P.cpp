// The trial-balance print dialog: its options, its three prints and their queries.
#include "app/books/U_shisanhyou1P.h"

#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/report/report_expression.h"
#include "platform/report/prepared_page.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Print C reads its body with this statement or the next one, while prints A and B take theirs
// from the kPrint statements named in Print. Either way the options act through the query's
// filter, not through the SQL text.
const char* const kBalanceSheetBySQL = "Select * From kamoku where (kamoku.FlgB=1) Order By Code ";
const char* const kIncomeBySQL = "Select * From kamoku where (kamoku.FlgB=2) Order By Code ";
// The :code parameter is filled from the current row of Query1 through DataSource1, so whatever
// SQL the body uses must return a code field.
const char* const kTrialSubAccountsSQL = "Select * From hojokamoku where kamoku_CD = :code Order By hojo_CD";
const char* const kTrialDescriptionsSQL = "Select * From WTBL7 where Code = :Code Order By Code";

// Amount memos of each template, sub-report included.
constexpr int kBalanceSheetMemos = 10, kIncomeMemos = 13, kDescriptionMemos = 11;

kolvex::comp::TKOLVEXQuery* NewTrialQuery(ui::TForm* Form, const char* Name) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Form);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  return q;
}

}  // namespace

Tshisanhyou1PForm::Tshisanhyou1PForm(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, 750, 365) {
  SetName("shisanhyou1PForm");
  SetCaption("試算表の印刷");

  // The item order is fixed: Print and FormShow take index 0 as the balance sheet and 1 as the
  // income statement.
  RadioGroup3 =
      NewRadioGroup("RadioGroup3", "印刷する帳票", {"貸借対照表(試算表)", "収支計算書(試算表)"}, 0, 12, 8, 230, 70);
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 12, 86, 230, 70);
  RadioGroup7 = NewRadioGroup("RadioGroup7", "大科目の0円", {"印刷する", "印刷しない"}, 1, 12, 162, 230, 70);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲",
                              {"全ての科目", "小科目は表示しない", "準大科目以上を表示", "大科目以上を表示"}, 0, 252, 8,
                              230, 120);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "大科目の網掛け", {"する", "しない"}, 0, 252, 136, 230, 60);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円表示(印刷Aのみ)", {"する", "しない"}, 1, 252, 204, 230, 60);
  RadioGroup5 = NewRadioGroup("RadioGroup5", "打ち出し日時の印刷", {"する", "しない"}, 1, 252, 272, 230, 60);

  Label1 = NewLabel("行間隔(標準　5)", 12, 244, 130);
  Edit1 = NewEdit("Edit1", "5", 150, 240, 60, 0);
  Label2 = NewLabel("フォントサイズ(標準　9)", 12, 278, 130);
  Edit2 = NewEdit("Edit2", "9", 150, 274, 60, 0);

  Button1 = NewButton("Button1", "印　刷　Ａ", 500, 16, 130);
  Button2 = NewButton("Button2", "印　刷　Ｂ", 500, 64, 130);
  Button2->SetHint("補助科目での金額集計が出来ます。");
  Button2->SetShowHint(true);
  Button3 = NewButton("Button3", "印　刷　C", 500, 112, 130);
  Button3->SetHint("摘要名での金額集計が出来ます。");
  Button3->SetShowHint(true);
  Button4 = NewButton("Button4", "閉じる", 500, 280, 130);
  Button4->SetCancel(true);
  Button4->SetModalResult(ui::mrCancel);

  // Tab order follows this list, not the order in which the controls were created, so a new
  // control must be added here as well.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{RadioGroup3, RadioGroup1, RadioGroup7, Edit1, Edit2,
                                                               RadioGroup2, RadioGroup8, RadioGroup4, RadioGroup5,
                                                               Button1, Button2, Button3, Button4})
    c->SetTabOrder(tab++);

  // These pointers belong to the base form, whose shared option code reaches this dialog's
  // controls through them.
  FStatementChoice = RadioGroup3;
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup7;
  FPrintRange = RadioGroup2;
  FShading = RadioGroup8;
  FZeroDisplay = RadioGroup4;
  FPrintTime = RadioGroup5;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
  // A group is stored as its item index, so choosing the fourth print range stores P2 = 3. The
  // edits are stored as typed, even when the text is no number.
  MapOption("P1", RadioGroup1);
  MapOption("P2", RadioGroup2);
  MapOption("P7", RadioGroup7);
  MapOption("P8", RadioGroup8);
  MapText("S1", Edit1);
  MapText("S2", Edit2);

  Query1 = NewTrialQuery(this, "Query1");
  Query1->SetFiltered(true);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewTrialQuery(this, "Query2");
  Query2->SetSQLText(kTrialSubAccountsSQL);
  Query2->SetDataSource(DataSource1);
  Query3 = NewTrialQuery(this, "Query3");
  Query3->SetSQLText(kTrialDescriptionsSQL);
  Query3->SetDataSource(DataSource1);

  FBodyData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  // The templates know the detail rows only by this dataset name. It starts on Query2, and Print
  // points it at Query3 when the descriptions are wanted.
  FDetailData = std::make_unique<report::TReportDataSet>("frxDBDataset2", Query2);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("shisanhyou1_bs");
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("shisanhyou1_pl");
  frxReport3 = std::make_unique<report::TReport>();
  frxReport3->LoadFromResource("shisanhyou1_tekiyou");
  for (report::TReport* r : {frxReport1.get(), frxReport2.get(), frxReport3.get()}) {
    r->AddDataSet(DM->frxDBDatasetHead.get());
    r->AddDataSet(FBodyData.get());
    r->AddDataSet(FDetailData.get());
    InstallShapeColor(*r);
    // A heading account (its sum above the accounts it totals) goes with its first
    // account rather than end a page, and the closing totals with the account above
    // them rather than stand alone on one.
    r->Band("masterData1").KeepWithNext = [this] {
      // Evaluated while the pages are laid out, against the row Query1 then stands on. A missing
      // or null FlgA counts as level 0, which is no heading; levels 1 to 3 stay with the next row.
      db::TField* flgA = Query1->FindField("FlgA");
      const int level = flgA == nullptr || flgA->IsNull() ? 0 : flgA->AsInteger();
      return (level >= 1 && level <= 3) || FTotalsAhead.Follows(*Query1);
    };
  }

  for (const char* memo : {"MemoHead1", "memoName", "memoSub", "MemoHead2", "MemoHead3", "MemoHead4", "MemoHead5",
                           "MemoHead6", "MemoHead7", "MemoHead8", "memoF1", "memoF2", "memoF3", "memoF4", "memoF5",
                           "memoF6", "memoF7", "memoF8", "memoF9", "memoF10", "memoF11", "memoF12", "memoF13"}) {
    // Taken once, before a print can move anything, because FitRatioColumn changes these memos in
    // place and needs the template's own figures to return to.
    const report::TReportObject& o = frxReport2->Memo(memo);
    FIncomeColumns.push_back({memo, o.Left, o.Width});
  }

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

// Unlinks both detail queries before the base class destroys the components the form owns, so
// neither still follows DataSource1 while it and Query1 go away.
Tshisanhyou1PForm::~Tshisanhyou1PForm() {
  Query2->SetDataSource(nullptr);
  Query3->SetDataSource(nullptr);
}

void Tshisanhyou1PForm::SetStatement(int Index) { RadioGroup3->SetItemIndex(Index); }

void Tshisanhyou1PForm::FormShow() {
  SetBounds(Left(), Top(), 750, 365);
  LoadOptions();
  // Read before the items are cleared and set again afterwards, so a choice made through
  // SetStatement before the dialog opened survives the renaming of the items.
  const int statement = RadioGroup3->ItemIndex();
  RadioGroup3->Items().Clear();
  RadioGroup3->Items().Add(StatementTitle[0] + "(試算表)");
  RadioGroup3->Items().Add(StatementTitle[1] + "(試算表)");
  RadioGroup3->SetItemIndex(statement);
}

// Runs on each close, by the close button or after a print; a row that already holds the same
// options is not rewritten.
void Tshisanhyou1PForm::FormClose() { StoreOptions(); }

// Shows or hides RadioGroup7, which has no effect once all zero accounts are printed.
void Tshisanhyou1PForm::RadioGroup1Click() { ZeroAccountClick(); }

void Tshisanhyou1PForm::Button1Click() { Print(TPrintKind::A); }
void Tshisanhyou1PForm::Button2Click() { Print(TPrintKind::B); }
void Tshisanhyou1PForm::Button3Click() { Print(TPrintKind::C); }

void Tshisanhyou1PForm::Print(TPrintKind Kind) {
  const int statement = RadioGroup3->ItemIndex();
  // With no item selected the index is -1, and nothing is printed.
  if (statement != 0 && statement != 1) return;
  const bool byDescription = Kind == TPrintKind::C;
  report::TReport& r = byDescription ? *frxReport3 : statement == 0 ? *frxReport1 : *frxReport2;
  kolvex::comp::TKOLVEXQuery& detail = byDescription ? *Query3 : *Query2;

  Query1->Close();
  // Print A hides the sub-accounts' band.
  if (!byDescription) LinkDetail(*Query2, DataSource1, "code", Kind != TPrintKind::A);
  if (byDescription) Query1->SetSQLText(statement == 0 ? kBalanceSheetBySQL : kIncomeBySQL);
  else Query1->SetSQLText(statement == 0 ? kPrintBalanceSheetSQL : kPrintIncomeSQL);
  // SetSQL returns a filter condition, not a statement. With zero accounts printed its first part
  // is just 1=1, and rows with a null FlgA are dropped in either case.
  Query1->SetFilter(SetSQL());
  Query1->SetFiltered(true);
  FDetailData->SetDataSet(&detail);
  // The report objects outlive a print, so B must show again the band that an earlier A hid. Print
  // C leaves its own template's bands alone.
  if (Kind == TPrintKind::A) r.Band("Child1").Visible = false;
  else if (Kind == TPrintKind::B) r.Band("Child1").Visible = true;
  SethideZeros(r, byDescription ? kDescriptionMemos : statement == 0 ? kBalanceSheetMemos : kIncomeMemos);
  SetReportTitle(r, RadioGroup3->Items()[statement]);
  SetRowColor(r);

  if (&r == frxReport2.get()) FitRatioColumn();

  try {
    Query1->Open();
    // Needs the body open, and must come before the preview because KeepWithNext consults it
    // during layout. The detail opens after the body, whose current row supplies its parameter.
    FTotalsAhead.Take(*Query1);
    detail.Open();
    ReportPreview(r, *Query1);
  } catch (...) {
    // Both queries are closed before the error goes on, so the dialog can print again.
    detail.Close();
    Query1->Close();
    throw;
  }
  detail.Close();
  Query1->Close();
  DM->DispHead->Close();
}

// Only ratios above 1000 are emptied: a year's total far past a small budget (or below
// it, a negative total) reads as a ratio of up to 17 digits, which the column of 14 mm
// holds at no legible size. The column grows to the left by what its widest ratio lacks,
// the name column giving the room; a year of ordinary ratios keeps the template's layout.
void Tshisanhyou1PForm::FitRatioColumn() {
  report::TReport& r = *frxReport2;
  // Starting from the template's layout keeps the widening of an earlier print from adding to this
  // one.
  for (const TColumnPlace& c : FIncomeColumns) {
    report::TReportObject& o = r.Memo(c.Memo);
    o.Left = c.Left;
    o.Width = c.Width;
  }
  const report::TReportObject& ratio = r.Memo("memoF7");
  report::TReportFont font = ratio.Font;
  font.Size = report::SmallestFigureSize;
  double widest = 0;
  kolvex::comp::TKOLVEXQuery& q = *DM->WQuery;
  for (const char* table : {"kamoku", "hojokamoku"}) {
    q.Close();
    // Both tables are measured whole, without the dialog's filter, so a ratio on a row that is not
    // printed can widen the column too.
    q.SetSQLText(std::string("SELECT MIN([比]) AS lo, MAX([比]) AS hi FROM ") + table);
    q.Open();
    // The lowest value matters as well as the highest: -8,333,333,325.0 is wider than 999.9. An
    // empty table gives null for both and is skipped.
    for (const char* end : {"lo", "hi"}) {
      db::TField* f = q.FieldByName(end);
      if (f->IsNull()) continue;
      report::TExprValue value;
      value.kind = report::TExprValue::Number;
      value.num = f->AsFloat();
      widest = std::max(widest, report::TextWidth(font, report::FormatValue(value, ratio.DisplayFormat, false)));
    }
    q.Close();
  }
  // The text needs a gap on each side. A text of 60 with gaps of 2 in a width of 53 lacks 60 + 4 -
  // 53 = 11; zero or less keeps the template's layout.
  const double lacking = widest + 2 * ratio.GapX - ratio.Width;
  if (lacking <= 0) return;
  for (const char* name : {"MemoHead1", "memoName", "memoSub"}) r.Memo(name).Width -= lacking;
  for (const TColumnPlace& c : FIncomeColumns) {
    report::TReportObject& o = r.Memo(c.Memo);
    // The ratio memos grow by the amount they move left, so their right edge stays put: left 600
    // and width 50 become 589 and 61, still ending at 650. The other figure columns keep their
    // width and shift into the room the names gave up.
    if (c.Memo == "MemoHead8" || c.Memo == "memoF7" || c.Memo == "memoF13") o.Width += lacking;
    if (c.Memo != "MemoHead1" && c.Memo != "memoName" && c.Memo != "memoSub") o.Left -= lacking;
  }
}

}  // namespace app
