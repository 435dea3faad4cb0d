// The budget prints' shared options and title, and the budget statement's dialog.
#include "app/books/U_yosanP.h"

#include <cmath>

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "app/core/U_Shinnendo.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Two layers build a budget print: TBudgetPrintForm turns the chosen options into WHERE fragments
// and report settings, and TyosanPForm adds the choice of year, three query and report pairs and
// the print buttons. A print button closes its query, joins this SELECT with the department code,
// a closing parenthesis, the option fragments and the sort order, then sets up the report and
// previews it with that query. The parenthesis opened before B_ID is left for the callers to
// close, so the code has to be the first thing appended.
const char* const kStatementSQL = "Select * From Mkamoku where (FlgB=2) and (B_ID=";

// Loads the template first, then attaches the shared header dataset and the print's own one. The
// caller receives ownership of the report, while Data is passed as a plain pointer and stays with
// the form.
std::unique_ptr<report::TReport> NewReport(const char* Template, report::TReportDataSet* Data) {
  auto r = std::make_unique<report::TReport>();
  r->LoadFromResource(Template);
  r->AddDataSet(DM->frxDBDatasetHead.get());
  r->AddDataSet(Data);
  TPrintOptionForm::InstallShapeColor(*r);
  return r;
}

}  // namespace

// ---- the shared options ----------------------------------------------------------------------

TBudgetPrintForm::TBudgetPrintForm(db::TComponent* Owner, int FormID, int FormWidth, int FormHeight)
    : TPrintOptionForm(Owner, FormID, FormWidth, FormHeight) {
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 8, 8, 130, 60);
  RadioGroup1B = NewRadioGroup("RadioGroup1B", "大科目の0円", {"印刷する", "印刷しない"}, 1, 8, 72, 130, 60);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲",
                              {"全ての科目", "小科目は表示しない", "準大科目以上を表示", "大科目以上を表示"}, 0, 146, 8,
                              170, 110);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円の表示", {"する", "しない"}, 1, 146, 124, 170, 50);
  RadioGroup10 = NewRadioGroup("RadioGroup10", "摘要欄の印刷", {"あり", "なし"}, 1, 146, 180, 170, 50);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "大科目の網掛け", {"する", "しない"}, 0, 324, 8, 130, 50);
  RadioGroup12 = NewRadioGroup("RadioGroup12", "法人名の表示", {"する", "しない"}, 0, 324, 64, 130, 50);
  RadioGroup13 = NewRadioGroup("RadioGroup13", "部門名の表示", {"する", "しない"}, 0, 324, 120, 130, 50);
  RadioGroup14 = NewRadioGroup("RadioGroup14", "打出し日の表示", {"する", "しない"}, 0, 324, 176, 130, 50);
  Label1 = NewLabel("行間隔　　　(標準　5mm)", 8, 140, 160);
  Edit1 = NewEdit("Edit1", "5", 8, 162, 40, 2);
  Label2 = NewLabel("フォントサイズ(標準　8)", 8, 192, 160);
  Edit2 = NewEdit("Edit2", "9", 8, 214, 40, 2);

  // These members point at the controls created above, not at copies, so replacing a control means
  // updating its second name here as well.
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup1B;
  FPrintRange = RadioGroup2;
  FZeroDisplay = RadioGroup4;
  FShading = RadioGroup8;
  FPrintTime = RadioGroup14;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
  // The key numbers follow the control numbers except for P6, which belongs to RadioGroup10.
  MapOption("P1", RadioGroup1);
  MapOption("P2", RadioGroup2);
  MapOption("P4", RadioGroup4);
  MapOption("P6", RadioGroup10);
  MapOption("P8", RadioGroup8);
  MapOption("P12", RadioGroup12);
  MapOption("P13", RadioGroup13);
  MapOption("P14", RadioGroup14);
  MapText("S1", Edit1);
  MapText("S2", Edit2);

  // OnShow is not connected here; the derived form does that, because its own show handler has to
  // wrap this one.
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  RadioGroup4->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
}

TBudgetPrintForm::~TBudgetPrintForm() = default;

void TBudgetPrintForm::FormShow() {
  LoadOptions();
  // Runs after LoadOptions so that ZeroAccountClick works from the loaded choices and not from the
  // constructor's defaults.
  RadioGroup1Click();
}

void TBudgetPrintForm::FormClose() { StoreOptions(); }

void TBudgetPrintForm::RadioGroup1Click() { ZeroAccountClick(); }

// Test must arrive with its outer parenthesis still open, since both endings below close it. When
// zero accounts are printed, Test is dropped whole and a blank keeps the SQL parts apart.
std::string TBudgetPrintForm::ZeroPart(const std::string& Test) const {
  if (RadioGroup1->ItemIndex() == 0) return " ";
  // The second choice ends the test at once; the first adds an alternative that lets rows with
  // FlgA of 3 or more through even when their amounts are zero.
  return Test + (RadioGroup1B->ItemIndex() == 1 ? ")" : " or (FlgA>=3) ) ");
}

// Each narrower range is a further AND condition, and the widest adds nothing. In the two FlgA
// ranges, rows with FlgG 999 or 112 stay in whatever their FlgA is. CloseSpaced changes only a
// blank before the last parenthesis, never which rows are selected.
std::string TBudgetPrintForm::RangePart(bool CloseSpaced) const {
  switch (RadioGroup2->ItemIndex()) {
    case 1: return " and (FlgE<>1) ";
    case 2: return CloseSpaced ? " and ((FlgA>=2) or (FlgG=999) or (FlgG=112) ) "
                               : " and ((FlgA>=2) or (FlgG=999) or (FlgG=112)) ";
    case 3: return CloseSpaced ? " and ((FlgA>=3) or (FlgG=999) or (FlgG=112) ) "
                               : " and ((FlgA>=3) or (FlgG=999) or (FlgG=112)) ";
    default: return "";
  }
}

// Reads the date from the current record of the shared header table and leaves the table open or
// closed as it was found, so other users of DM->head are not disturbed.
rtl::TDateTime TBudgetPrintForm::FiscalYearStart() {
  TKOLVEXTable& head = *DM->head;
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  const rtl::TDateTime start = head.FieldByName("会計期首")->AsDateTime();
  if (!wasOpen) head.Close();
  return start;
}

void TBudgetPrintForm::SetReportTitle(report::TReport& Report, const std::string& Title,
                                      rtl::TDateTime Start) const {
  // Both texts are converted before anything changes, so a bad one leaves the report as
  // it was.
  const double spacing = std::trunc(rtl::StrToInt(Edit1->Caption()) * 3.7795);
  const int fontSize = rtl::StrToInt(Edit2->Caption());
  Report.Memo("memoTitle").Text = Title + SeiriTitleSuffix();
  DM->reki(0);
  Report.Band("masterData1").Font.Size = fontSize;
  Report.Shape("Shapecolor").Height = spacing;
  // The period ends the day before the next one starts: a start of 1 April 2024 prints 31 March
  // 2025 as its end.
  Report.Memo("memoStartEnd").Text =
      DM->dspDate(Start, 1) + "    " + DM->dspDate(OneYearLater(Start) - 1, 2);
  Report.Memo("Memohoujinmei").Visible = RadioGroup12->ItemIndex() == 0;
  Report.Memo("Memobumon").Visible = RadioGroup13->ItemIndex() == 0;
  Report.Memo("SysMemo2").Visible = RadioGroup14->ItemIndex() == 0;
}

// Shares the width between the name, three amounts and the optional notes. With notes the amounts
// start at 65, 90 and 115 mm and end at 140, leaving 45 mm of the 185 for the notes; without them
// they start at 75, 110 and 145 mm and end at 180.
void TBudgetPrintForm::SetColumnLayout(report::TReport& Report) const {
  const bool notes = RadioGroup10->ItemIndex() == 0;
  const double name = notes ? 65 : 75, amount = notes ? 25 : 35;
  for (const char* column : {"Memo16", "memoKamoku"}) Report.Memo(column).Width = report::MmToUnits(name);
  for (int n = 1; n <= 3; ++n) {
    const std::string number = std::to_string(n);
    // Heading and value memos get the same position and width, which keeps each amount under its
    // heading.
    for (const std::string& column : {std::string("H").append(number), std::string("MemoF").append(number)}) {
      report::TReportObject& memo = Report.Memo(column);
      memo.Left = report::MmToUnits(name + (n - 1) * amount);
      memo.Width = report::MmToUnits(amount);
    }
  }
  Report.Memo("H4").Visible = notes;
  Report.Memo("MemoF4").Visible = notes;
  // The row shading and the closing line end where the table does: without the notes
  // column it is narrower than the page's 185 mm.
  const double table = notes ? 185 : name + 3 * amount;
  Report.Shape("ShapeColor").Width = report::MmToUnits(table);
  Report.Line("LineEnd").Width = report::MmToUnits(table);
}

// ---- the budget statement ---------------------------------------------------------------------

TyosanPForm::TyosanPForm(db::TComponent* Owner) : TBudgetPrintForm(Owner, kFormID, 770, 350) {
  SetName("yosanPForm");
  SetCaption("予算書の印刷");
  RadioGroup3 = NewRadioGroup("RadioGroup3", "予算書", {"当年度予算書", "次年度予算書"}, 0, 462, 8, 140, 60);
  Button1 = NewButton("Button1", "印　刷　Ａ", 620, 16, 120);
  Button3 = NewButton("Button3", "印　刷　Ｂ", 620, 60, 120);
  Button2 = NewButton("Button2", "閉じる", 620, 260, 120);
  // Escape triggers this button, and its modal result closes the dialog without a click handler.
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);

  // Tab order follows this list and not the order of creation, so a new control has to be placed
  // in it.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{
           RadioGroup1, RadioGroup1B, Edit1, Edit2, RadioGroup2, RadioGroup4, RadioGroup10, RadioGroup8,
           RadioGroup12, RadioGroup13, RadioGroup14, RadioGroup3, Button1, Button3, Button2})
    c->SetTabOrder(tab++);

  Query1 = NewYearQuery(this, "Query1");
  Query2 = NewYearQuery(this, "Query2");
  Query3 = NewYearQuery(this, "Query3");
  // Each dataset wraps its own query, and has to exist before the report that is given its
  // pointer.
  FData1 = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  FData2 = std::make_unique<report::TReportDataSet>("frxDBDataset2", Query2);
  FData3 = std::make_unique<report::TReportDataSet>("frxDBDataset3", Query3);
  frxReport1 = NewReport("yosan1", FData1.get());
  frxReport2 = NewReport("yosan2", FData2.get());
  frxReport3 = NewReport("yosan3", FData3.get());

  OnShow = [this](db::TComponent*) { FormShow(); };
  RadioGroup3->OnClick = [this](db::TComponent*) { RadioGroup3Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

TyosanPForm::~TyosanPForm() = default;

void TyosanPForm::FormShow() {
  SetBounds(Left(), Top(), 770, 350);
  TBudgetPrintForm::FormShow();
  // The year choice decides whether the second print button shows, so the button is brought into
  // line each time the dialog opens.
  RadioGroup3Click();
}

void TyosanPForm::RadioGroup3Click() { Button3->SetVisible(RadioGroup3->ItemIndex() == 0); }

// Picks the two amounts that decide whether an account counts as zero; one nonzero amount keeps
// the row. Kind 1 serves next year's statement, 2 the second print button, and other values this
// year's. With zero accounts and zero headings both off and the full range, kind 1 yields " and (
// ([予算]<>0) or ([次年度予算]<>0) )".
std::string TyosanPForm::SetSQL(int Kind) const {
  const char* test = Kind == 1   ? " and ( ([予算]<>0) or ([次年度予算]<>0) "
                     : Kind == 2 ? " and ( ([予算]<>0) or ([当初予算]<>0) "
                                 : " and ( ([予算]<>0) or ([前年度予算]<>0) ";
  return ZeroPart(test) + RangePart(false);
}

// The year is that of the start date, so with a nonzero DateStyle a period from April 2024 to
// March 2025 is titled "2024年度 収 支 予 算 書". DateStyle 0 uses the Japanese era name and year
// instead.
std::string TyosanPForm::BudgetTitle(rtl::TDateTime Start) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(Start, y, m, d);
  const std::string year = DateStyle == 0 ? rtl::FormatDateTime("gge", Start) : std::to_string(y);
  return year + "年度 収 支 予 算 書";
}

void TyosanPForm::Button1Click() {
  const bool nextYear = RadioGroup3->ItemIndex() == 1;
  kolvex::comp::TKOLVEXQuery& query = nextYear ? *Query2 : *Query1;
  report::TReport& report = nextYear ? *frxReport2 : *frxReport1;
  // Next year's start is derived from the stored one, and both the title and the printed period
  // follow from it.
  const rtl::TDateTime start = nextYear ? OneYearLater(FiscalYearStart()) : FiscalYearStart();
  query.Close();
  // BumonCode goes in unquoted and therefore has to be a number; the parenthesis after it
  // completes the B_ID condition.
  query.SetSQLText(kStatementSQL + BumonCode + ")" + SetSQL(nextYear ? 1 : 0) + kOrderByCode);
  SetReportTitle(report, BudgetTitle(start), start);
  SethideZeros(report, 3);
  SetRowColor(report);
  SetColumnLayout(report);
  ReportPreview(report, query);
}

// Always prints the current year, as the button is hidden while next year is chosen.
// SetColumnLayout is not called, so this report keeps its template's columns and the notes option
// does not alter them.
void TyosanPForm::Button3Click() {
  const rtl::TDateTime start = FiscalYearStart();
  Query3->Close();
  Query3->SetSQLText(kStatementSQL + BumonCode + ")" + SetSQL(2) + kOrderByCode);
  SetReportTitle(*frxReport3, BudgetTitle(start), start);
  SethideZeros(*frxReport3, 6);
  SetRowColor(*frxReport3);
  ReportPreview(*frxReport3, *Query3);
}

}  // namespace app
