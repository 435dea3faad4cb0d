// The financial statements' print dialog: its options, its queries and five templates.
#include "app/books/U_kessansyoP.h"

#include <cmath>

#include "app/books/BooksShared.h"
#include "app/books/U_cyuki.h"
#include "app/books/U_kessansyo1.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Builds the dialog's controls, queries and report templates once, in the constructor, and reuses
// them for each print. A print button gives a query its statement and filter, SetReportTitle
// writes the dialog's choices into the template, and Preview opens the queries, shows the report
// and closes them again. The item index of RadioGroup3 is the statement number on which the
// handlers branch. Query5a and frxReport5a serve both print A of the balance sheet and print B of
// either statement, so what one print sets there is still in place when the next begins. FormShow
// opens DM->head and FormClose closes it, so the header data stays open while the dialog is up.
const char* const kIncomeASQL = "Select * From kamoku where (FlgB=2) Order By code ";
// The parameter :code takes its value from the account row that the linked data source stands on,
// so this statement yields the sub-accounts of one account at a time.
const char* const kSubAccountsSQL = "Select * From hojokamoku\n where kamoku_CD = :code\n Order By hojo_CD";
const char* const kDescriptionsSQL = "Select * From WTBL7\n where Code = :Code\n Order By Code";
const char* const kStock1SQL = "Select * From Stock1";
const char* const kStock2SQL = "Select * From Stock2\nwhere 1=1";
const char* const kBalanceSheetTitle = " 貸 借 対 照 表";
const char* const kIncomeTitle = "収 支 計 算 書";
const char* const kIncomeCTitle = "活 動 計 算 書";
const char* const kStockTitle = "ストック式正味財産増減計算書";
const char* const kCarriedTitle = "次期繰越収支差額の内容";

// The query is created with Form as its owner, so the members that point to it are plain pointers
// and must not be deleted. Filtered only switches filtering on; the condition itself comes from a
// later SetFilter.
kolvex::comp::TKOLVEXQuery* NewQuery(ui::TForm* Form, const char* Name, const char* SQL, bool Filtered) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Form);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  // A null SQL is for queries whose statement depends on the print: their button handler has to
  // set the text before Preview opens them.
  if (SQL != nullptr) q->SetSQLText(SQL);
  q->SetFiltered(Filtered);
  return q;
}

// The template comes back without data sets. The caller has to add them before the report is
// shown, and owns the report.
std::unique_ptr<report::TReport> LoadTemplate(const char* Name) {
  auto r = std::make_unique<report::TReport>();
  r->LoadFromResource(Name);
  return r;
}

// Binds an amount memo to a field of its band's data set, or leaves it blank.
void Bind(report::TReport& Report, const std::string& Memo, const std::string& Field) {
  report::TReportObject& m = Report.Memo(Memo);
  m.DataField = Field;
  // The fixed text goes too, so an empty Field leaves the memo with neither field nor text. That
  // is how print B blanks memoF4 and memoF6 for the income statement.
  m.Text.clear();
}

}  // namespace

// The order of the blocks matters. Controls exist before they are mapped to options, queries
// before the report data sets that wrap them, and those before the templates they are added to.
// The band rules and event handlers come last, as they capture this and reach into what was built
// above.
TkessansyoPForm::TkessansyoPForm(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, 750, 370) {
  SetName("kessansyoPForm");
  SetCaption("決算書の印刷");

  // The order of these items is a contract: 0 balance sheet, 1 income statement, 2 stock
  // statement, 3 balance carried forward. FormShow copies the screen's active tab index into it,
  // so the tabs there must keep the same order.
  RadioGroup3 = NewRadioGroup("RadioGroup3", "印刷する帳票",
                              {"貸借対照表", "収支計算書", "ストック式正味財産計算書", "次期繰越収支差額の内容"}, 0, 12,
                              8, 220, 110);
  // The zero options sit on a panel of their own so that RadioGroup3Click can hide them together
  // for the statements that do not use them.
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(12, 124, 220, 200);
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 4, 4, 210, 60, Panel1);
  RadioGroup1B = NewRadioGroup("RadioGroup1B", "大科目の0円", {"印刷する", "印刷しない"}, 1, 4, 68, 210, 60, Panel1);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円の表示", {"する", "しない"}, 1, 4, 132, 210, 60, Panel1);
  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBounds(244, 8, 180, 200);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲",
                              {"全ての科目", "小科目は表示しない", "準大科目以上を表示", "大科目以上を表示"}, 0, 4, 4,
                              170, 120, Panel2);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "大科目の網掛け", {"する", "しない"}, 0, 4, 130, 170, 60, Panel2);
  RadioGroup5 = NewRadioGroup("RadioGroup5", "改ページ", {"する", "しない"}, 1, 244, 214, 85, 60);
  RadioGroup6 = NewRadioGroup("RadioGroup6", "ページ数の印刷", {"す　る", "しない"}, 0, 335, 214, 89, 60);
  Label1 = NewLabel("行間隔(標準　5mm)", 436, 8, 150);
  Edit1 = NewEdit("Edit1", "5", 436, 28, 50, 2);
  Label2 = NewLabel("フォントサイズ(標準　9)", 436, 58, 150);
  Edit2 = NewEdit("Edit2", "9", 436, 78, 50, 2);
  Label3 = NewLabel("開始ページ番号", 436, 108, 150);
  Edit3 = NewEdit("Edit3", "1", 436, 128, 50, 0);
  Label4 = NewLabel("左余白  mm   (標準 20)", 436, 158, 150);
  Edit4 = NewEdit("Edit4", "20", 436, 178, 50, 2);
  // Two choices side by side in a group of one row's height at the foot of the 370-high
  // dialog: する and しない each get their half, whole.
  RadioGroup12 = NewRadioGroup("RadioGroup12", "法人名の表示", {"する", "しない"}, 0, 12, 324, 140, 45);
  RadioGroup13 = NewRadioGroup("RadioGroup13", "部門名の表示", {"する", "しない"}, 0, 160, 324, 140, 45);
  RadioGroup14 = NewRadioGroup("RadioGroup14", "打出し日の表示", {"する", "しない"}, 0, 308, 324, 140, 45);
  for (ui::TRadioGroup* g : {RadioGroup12, RadioGroup13, RadioGroup14}) g->SetColumns(2);
  Button1 = NewButton("Button1", "印  刷  A", 600, 16, 130);
  Button2 = NewButton("Button2", "印 刷 Ｂ", 600, 64, 130);
  Button2->SetHint("補助科目での集計");
  Button2->SetShowHint(true);
  Button3 = NewButton("Button3", "印 刷Ｃ", 600, 112, 130);
  Button3->SetHint("摘要名による集計");
  Button3->SetShowHint(true);
  Button4 = NewButton("Button4", "閉じる", 600, 280, 130);
  Button4->SetCancel(true);
  Button4->SetModalResult(ui::mrCancel);

  // Tab order is simply the order of this list, with each panel directly before the groups it
  // holds. A new control has to be inserted at its place here.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{
           RadioGroup3, Panel1, RadioGroup1, RadioGroup1B, RadioGroup4, Panel2, RadioGroup2, RadioGroup8, RadioGroup5,
           RadioGroup6, Edit1, Edit2, Edit3, Edit4, RadioGroup12, RadioGroup13, RadioGroup14, Button1, Button2,
           Button3, Button4})
    c->SetTabOrder(tab++);

  // These pointers are inherited. They give the base form's shared code this dialog's controls
  // under the names it knows.
  FStatementChoice = RadioGroup3;
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup1B;
  FPrintRange = RadioGroup2;
  FShading = RadioGroup8;
  FZeroDisplay = RadioGroup4;
  FPrintTime = RadioGroup14;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
  // The first argument is the column in which the choice is stored, so exchanging two keys would
  // load old settings into the wrong group. RadioGroup3, RadioGroup12 to RadioGroup14 and Edit4
  // are not mapped and so start from their constructor values in a new dialog.
  MapOption("P1", RadioGroup1);
  MapOption("P2", RadioGroup2);
  MapOption("P4", RadioGroup4);
  MapOption("P5", RadioGroup5);
  MapOption("P6", RadioGroup6);
  MapOption("P7", RadioGroup1B);
  MapOption("P8", RadioGroup8);
  MapText("S1", Edit1);
  MapText("S2", Edit2);
  MapText("S3", Edit3);

  Query5a = NewQuery(this, "Query5a", nullptr, true);
  // The formats are set again after each opening, because the statement changes between prints and
  // its fields with it. A name that the current result lacks, or that is not numeric, makes the
  // cast null and is passed over.
  Query5a->AfterOpen = [](db::TDataSet& D) {
    for (const char* name : {"残高合計", "前残高", "差異", "予算"})
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat(kSignedAmountFormat);
  };
  DataSource5a = new db::TDataSource(this);
  DataSource5a->SetDataSet(Query5a);
  Query5b = NewQuery(this, "Query5b", kSubAccountsSQL, false);
  Query5b->SetDataSource(DataSource5a);
  Query3 = NewQuery(this, "Query3", nullptr, true);
  Query5 = NewQuery(this, "Query5", kStock1SQL, true);
  Query6 = NewQuery(this, "Query6", kStock2SQL, true);
  Query6->OnCalcFields = [this](db::TDataSet& D) { Query6CalcFields(D); };
  Query1Ca = NewQuery(this, "Query1Ca", nullptr, true);
  DataSource1Ca = new db::TDataSource(this);
  DataSource1Ca->SetDataSet(Query1Ca);
  Query1Cb = NewQuery(this, "Query1Cb", kDescriptionsSQL, false);
  Query1Cb->SetDataSource(DataSource1Ca);

  // The wrappers stay owned by these members, while the templates receive plain pointers to them.
  F5a = std::make_unique<report::TReportDataSet>("frxDBDataset5a", Query5a);
  F5b = std::make_unique<report::TReportDataSet>("frxDBDataset5b", Query5b);
  F3 = std::make_unique<report::TReportDataSet>("frxDBDataset3", Query3);
  F5 = std::make_unique<report::TReportDataSet>("frxDBDataset5", Query5);
  F6 = std::make_unique<report::TReportDataSet>("frxDBDataset6", Query6);
  FC1a = std::make_unique<report::TReportDataSet>("FrxDSC1a", Query1Ca);
  FC1b = std::make_unique<report::TReportDataSet>("FrxDSC1b", Query1Cb);
  frxReport5a = LoadTemplate("kessansyo_bs");
  frxReport5a->AddDataSet(F5a.get());
  frxReport5a->AddDataSet(F5b.get());
  frxReport3 = LoadTemplate("kessansyo_pl");
  frxReport3->AddDataSet(F3.get());
  frxReport5 = LoadTemplate("kessansyo_stock");
  frxReport5->AddDataSet(F5.get());
  frxReport6 = LoadTemplate("kessansyo_kurikoshi");
  frxReport6->AddDataSet(F6.get());
  frxReportC1 = LoadTemplate("kessansyo_tekiyou");
  frxReportC1->AddDataSet(FC1a.get());
  frxReportC1->AddDataSet(FC1b.get());
  // A total row never opens a page of its own: the row before it, with the descriptions
  // under that row, and each total row go on with the row after, so that the closing
  // totals keep the last account above them. A shaded heading never closes a page: it
  // goes on with the first row under it.
  frxReportC1->Band("masterData1").KeepWithNext = [this] {
    // Looks the name up at the moment the band asks, so it speaks of the row the query stands on
    // then. A result without the name field counts as no total.
    auto total = [this] {
      db::TField* name = Query1Ca->FindField("科目名");
      return name != nullptr && IsTotalRowName(name->AsString());
    };
    db::TField* level = Query1Ca->FindField("FlgA");
    // In print C level 3 alone counts as a heading, and a missing or null level does not. Prints A
    // and B use the wider range 1 to 3 below.
    const bool heading = level != nullptr && !level->IsNull() && level->AsInteger() == 3;
    // At the end of the rows there is nothing left to keep with, so the last total must answer
    // false.
    if (total() || heading) return !Query1Ca->Eof();
    return FTotalsAhead.Follows(*Query1Ca);
  };
  // Prints A and B: a heading row (the sum of the accounts under it) goes on with its
  // first account, and the closing totals with the account above them.
  auto keep = [this](db::TDataSet& Rows) {
    db::TField* level = Rows.FindField("FlgA");
    // A missing or null level becomes 0, which lies outside the heading range and so is treated as
    // an ordinary account.
    const int flgA = level == nullptr || level->IsNull() ? 0 : level->AsInteger();
    return (flgA >= 1 && flgA <= 3) || FTotalsAhead.Follows(Rows);
  };
  // keep is captured by value because it is a local of the constructor and the band calls it long
  // afterwards.
  frxReport3->Band("masterData1").KeepWithNext = [this, keep] { return keep(*Query3); };
  frxReport5a->Band("masterData1").KeepWithNext = [this, keep] { return keep(*Query5a); };
  // One header data set, owned by DM, is shared by the five templates. A further template has to
  // join this list to get the header and the row shading.
  for (report::TReport* r : {frxReport5a.get(), frxReport3.get(), frxReport5.get(), frxReport6.get(), frxReportC1.get()}) {
    r->AddDataSet(DM->frxDBDatasetHead.get());
    InstallShapeColor(*r);
  }

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup3->OnClick = [this](db::TComponent*) { RadioGroup3Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

// The detail queries are unhooked first. The queries and data sources belong to the form and are
// freed later by its base class, and by then no detail query should still point to a data source
// that has gone.
TkessansyoPForm::~TkessansyoPForm() {
  Query5b->SetDataSource(nullptr);
  Query1Cb->SetDataSource(nullptr);
}

void TkessansyoPForm::FormShow() {
  SetBounds(Left(), Top(), 750, 370);
  LoadOptions();
  // The heading accounts' zero option stays offered whatever the zero option says.
  RadioGroup1B->SetVisible(true);
  // Stays open until FormClose. SetReportTitle relies on finding it in either state and puts it
  // back as it was.
  DM->head->Open();
  // With an owner other than the statements screen the cast is null and the choice stays as it
  // stands.
  if (auto* screen = dynamic_cast<Tkessansyo1*>(Owner()))
    RadioGroup3->SetItemIndex(screen->PageControl1->ActivePageIndex());
  // Called directly so that buttons and panels fit the statement even when setting the index
  // changed nothing.
  RadioGroup3Click();
}

// The options are stored however the dialog closes: its own close button already reports a cancel,
// so a cancel does not discard them.
void TkessansyoPForm::FormClose() {
  StoreOptions();
  DM->head->Close();
}

// Starts from a common state, with Button3 hidden and the panels shown, and then adjusts it. The
// stock and carried-forward statements have print A alone, without zero options, range or shading,
// so both panels and Button2 go and Button3 stays hidden.
void TkessansyoPForm::RadioGroup3Click() {
  Button3->SetVisible(false);
  Panel1->SetVisible(true);
  Panel2->SetVisible(true);
  RadioGroup4->SetVisible(true);
  const int statement = RadioGroup3->ItemIndex();
  if (statement == 0 || statement == 1) {
    Button1->SetVisible(true);
    Button2->SetVisible(true);
    Button3->SetVisible(true);
  } else if (statement == 2 || statement == 3) {
    Button1->SetVisible(true);
    Button2->SetVisible(false);
    Panel1->SetVisible(false);
    Panel2->SetVisible(false);
  }
}

void TkessansyoPForm::SetReportTitle(report::TReport& Report, const std::string& Title, bool Headings) const {
  // Both texts are converted before anything changes, so a bad one leaves the report as
  // it was.
  const double spacing = std::trunc(rtl::StrToInt(Edit1->Caption()) * 3.7795);
  // StrToInt raises on a text that is not a whole number, which stops the print here. The left
  // margin below is read more leniently.
  const int fontSize = rtl::StrToInt(Edit2->Caption());
  const int statement = RadioGroup3->ItemIndex();

  report::TReportObject& page = Report.Memo("memoPage");
  // The start page goes into the report expression as typed. With 5 the text is "- [<page>+5-1]
  // -", so the first page prints 5 and the second 6.
  page.Text = "- [<page>+" + Edit3->Caption() + "-1]" + " -";
  page.Visible = RadioGroup6->ItemIndex() == 0;
  if (Headings) {
    // This part runs only for callers whose template has the three heading and amount memos. The
    // columns change meaning with the statement: closing, previous and change for the balance
    // sheet, but budget, result and difference for the income statement, so the closing balance
    // moves from the first column to the second.
    const bool balanceSheet = statement == 0;
    Report.Memo("memoH1").Text = balanceSheet ? "本年度末" : "予　　算";
    Report.Memo("memoH2").Text = balanceSheet ? "前年度末" : "決　　算";
    Report.Memo("memoH3").Text = balanceSheet ? "増減" : "予算差異";
    Bind(Report, "memoF1", balanceSheet ? "残高合計" : "予算");
    Bind(Report, "memoF2", balanceSheet ? "前残高" : "残高合計");
    Bind(Report, "memoF3", "差異");
  }
  // The carried-forward template keeps its own margin. For the others a text that is not a number
  // gives a margin of 0 instead of an error.
  if (&Report != frxReport6.get()) Report.Page("page1").LeftMargin = rtl::StrToIntDef(Edit4->Caption(), 0);
  // The typed spacing is in millimetres and the height in report units, 3.7795 to the millimetre.
  // The standard 5 gives 18.8975, cut to 18.
  Report.Shape("Shapecolor").Height = spacing;
  Report.Band("masterData1").Font.Size = fontSize;
  Report.Memo("memoTitle").Text = Title;
  TKOLVEXTable& head = *DM->head;
  // The table is left as it was found, so a call while the dialog has it open does not close it
  // under the report. The dates are copied out before it is closed.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const rtl::TDateTime from = head.FieldByName("自期日")->AsDateTime();
  const rtl::TDateTime to = head.FieldByName("至期日")->AsDateTime();
  if (!wasOpen) head.Close();
  // The balance sheet shows its closing date alone, the other statements the whole period from
  // first to last day. The choice follows RadioGroup3, not the Report passed in.
  Report.Memo("memoEnd").Text =
      statement == 0 ? DM->dspDate(to, 0) : DM->dspDate(from, 1) + "  " + DM->dspDate(to, 2);
  Report.Memo("Memohoujinmei").Visible = RadioGroup12->ItemIndex() == 0;
  Report.Memo("Memobumon").Visible = RadioGroup13->ItemIndex() == 0;
  Report.Memo("SysMemo2").Visible = RadioGroup14->ItemIndex() == 0;
}

// A failed read empties the text, and the memo is assigned even then, so the notes of an earlier
// print cannot remain in the shared template.
void TkessansyoPForm::LoadNotes() {
  std::string notes;
  if (!ReadCyukiFile(CyukiFileName(), notes)) notes.clear();
  // The lines joined with line breaks: the last line's break would print an empty line.
  if (!notes.empty() && notes.back() == '\n') notes.pop_back();
  frxReport5a->Memo("memocyuki").Text = notes;
}

// The body opens first because the detail query takes its parameter from the body's current row,
// and closing runs the other way round. Detail is null for a print without rows under its rows.
// After a normal end and after an exception alike the queries are closed, so the next print can
// change their statement and filter.
void TkessansyoPForm::Preview(report::TReport& Report, kolvex::comp::TKOLVEXQuery& Body,
                              kolvex::comp::TKOLVEXQuery* Detail) {
  try {
    Body.Open();
    // Has to follow the opening, as it works on the body's rows, and precede the preview, as the
    // KeepWithNext rules ask FTotalsAhead while the pages are laid out.
    FTotalsAhead.Take(Body);
    if (Detail != nullptr) Detail->Open();
    ReportPreview(Report, Body);
  } catch (...) {
    // The same closing as at the normal end; the exception then goes on to the caller.
    if (Detail != nullptr) Detail->Close();
    Body.Close();
    DM->DispHead->Close();
    throw;
  }
  if (Detail != nullptr) Detail->Close();
  Body.Close();
  DM->DispHead->Close();
}

void TkessansyoPForm::Button1Click() {
  switch (RadioGroup3->ItemIndex()) {
    case 0: {
      // Closed before its statement and filter are replaced, since both belong to the next
      // opening.
      Query5a->Close();
      Query5a->SetSQLText(kPrintBalanceSheetSQL);
      Query5a->SetFilter(SetSQL());
      // The sub-account band lives in the template that print B also uses, so print A has to hide
      // it and print B show it again.
      frxReport5a->Band("Child1").Visible = false;
      LinkDetail(*Query5b, DataSource5a, "code", false);
      SetReportTitle(*frxReport5a, kBalanceSheetTitle, true);
      LoadNotes();
      SethideZeros(*frxReport5a, 3);
      SetRowColor(*frxReport5a);
      Preview(*frxReport5a, *Query5a, Query5b);
      break;
    }
    case 1:
      // Unlike print B, this print has its own statement, query and template. Headings is false,
      // so the template's own headings and bindings stay.
      Query3->Close();
      Query3->SetSQLText(kIncomeASQL);
      Query3->SetFilter(SetSQL());
      SetReportTitle(*frxReport3, kIncomeTitle, false);
      SethideZeros(*frxReport3, 3);
      SetRowColor(*frxReport3);
      Preview(*frxReport3, *Query3, nullptr);
      break;
    case 2:
      // The statement was fixed in the constructor and no filter is set, so the whole table
      // prints, rows without amounts included.
      SetReportTitle(*frxReport5, kStockTitle, false);
      SethideZeros(*frxReport5, 3);
      SetRowColor(*frxReport5);
      Preview(*frxReport5, *Query5, nullptr);
      break;
    case 3:
      SetReportTitle(*frxReport6, kCarriedTitle, false);
      SethideZeros(*frxReport6, 2);
      SetRowColor(*frxReport6);
      // Must come before Preview opens the query, because fields are added while the data set is
      // closed.
      PrepareQuery6();
      Preview(*frxReport6, *Query6, nullptr);
      break;
    default:
      break;
  }
}

// Both statements go through Query5a and frxReport5a here, told apart by statement text, headings
// and bindings. The other two statements have no print B, so the method returns before touching
// anything.
void TkessansyoPForm::Button2Click() {
  const int statement = RadioGroup3->ItemIndex();
  if (statement != 0 && statement != 1) return;
  DM->reki(0);
  report::TReport& r = *frxReport5a;
  Query5a->Close();
  Query5a->SetSQLText(statement == 0 ? kPrintBalanceSheetSQL : kPrintIncomeSQL);
  Query5a->SetFilter(SetSQL());
  r.Band("Child1").Visible = true;
  if (statement == 0) {
    SetReportTitle(r, kBalanceSheetTitle, true);
    // The sub-account amounts use the same three fields in the same order as the account above
    // them, so the columns line up.
    Bind(r, "memoF4", "残高合計");
    Bind(r, "memoF5", "前残高");
    Bind(r, "memoF6", "差異");
    // The notes belong to the balance sheet: they print under it, and never under the
    // income statement, whatever the last print A left in the memo.
    LoadNotes();
  } else {
    SetReportTitle(r, kIncomeTitle, true);
    // Only the middle column, the result, is filled for sub-accounts of the income statement. The
    // outer two are bound to nothing, which also removes what a balance sheet print left there.
    Bind(r, "memoF4", "");
    Bind(r, "memoF5", "残高合計");
    Bind(r, "memoF6", "");
    r.Memo("memocyuki").Text.clear();
  }
  SethideZeros(r, 6);
  SetRowColor(r);
  Preview(r, *Query5a, Query5b);
}

// Works like print B but with its own template and queries, whose detail rows are description
// totals. The income statement carries a different title here than in prints A and B.
void TkessansyoPForm::Button3Click() {
  const int statement = RadioGroup3->ItemIndex();
  if (statement != 0 && statement != 1) return;
  DM->reki(0);
  report::TReport& r = *frxReportC1;
  Query1Ca->Close();
  Query1Ca->SetSQLText(statement == 0 ? kPrintBalanceSheetSQL : kPrintIncomeSQL);
  Query1Ca->SetFilter(SetSQL());
  r.Band("Child1").Visible = true;
  // The description total goes under the current-year figure: the first column for the balance
  // sheet, the second for the income statement. The other memo is blanked, so changing statements
  // does not print the total twice.
  Bind(r, "memoF4", statement == 0 ? "kin1" : "");
  Bind(r, "memoF5", statement == 0 ? "" : "kin1");
  SetReportTitle(r, statement == 0 ? kBalanceSheetTitle : kIncomeCTitle, true);
  SethideZeros(r, 6);
  SetRowColor(r);
  Preview(r, *Query1Ca, Query1Cb);
}

void TkessansyoPForm::PrepareQuery6() {
  // The calculated name needs the query's fields made once from its table.
  kolvex::comp::TKOLVEXQuery& q = *Query6;
  // Finding the calculated field means the work was done by an earlier print, so the fields are
  // not created a second time.
  if (q.FindField("Tkamokumei") != nullptr) return;
  q.Close();
  // One opening reads the table's columns into FieldDefs, from which the loop below makes the
  // fields.
  q.Open();
  q.Close();
  // Once a data set has fields of its own it stops creating them on opening. Adding the calculated
  // name alone would therefore lose the table's columns, so they are created first.
  for (int i = 0; i < q.db::TDataSet::FieldDefs().Count(); ++i) q.db::TDataSet::FieldDefs()[i]->CreateField(&q);
  auto* name = new db::TStringField(&q);
  name->SetFieldName("Tkamokumei");
  name->SetSize(120);
  // A calculated field has no column behind it; Query6CalcFields fills it for each record.
  name->SetFieldKind(db::fkCalculated);
  name->SetDataSet(&q);
}

void TkessansyoPForm::Query6CalcFields(db::TDataSet& DataSet) {
  DataSet.FieldByName("Tkamokumei")->SetAsString(NarrowSpacesTrim(DataSet.FieldByName("kamokumei")->AsString()));
}

}  // namespace app
