// The opening balances' print dialog: its options, its two queries and the balance sheet.
#include "app/books/U_kurikoshiP.h"

#include <cmath>

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Both statements end at "B_ID=", so the department code must be appended directly after them, and
// whatever follows has to open with its own " and". They differ only in FlgC, 0 for the debit side
// and 1 for the credit side.
const char* const kDebitSQL = "Select * From Mkamoku where (FlgC=0) and (FlgB=1) and B_ID=";
const char* const kCreditSQL = "Select * From Mkamoku where (FlgC=1) and (FlgB=1) and B_ID=";
const char* const kTitle = " 貸 借 対 照 表";

// The row's shape in a level-3 account's colour, white under any other row.
void InstallKurikoshiShading(report::TReport& Report) {
  // The shape finds its row through its parent's data set name, so one hook serves both sides. If
  // the parent, data set, field or value is missing, heading stays false and the shape turns
  // white. The colour is assigned on every call, so a heading's shade can't carry over to the next
  // row.
  auto hook = [](report::THookArgs& A) {
    auto* shape = dynamic_cast<report::TReportObject*>(&A.Sender);
    if (shape == nullptr) return;
    bool heading = false;
    if (shape->Parent != nullptr)
      if (report::TReportDataSet* rds = A.Report.FindDataSet(shape->Parent->DataSet))
        if (db::TDataSet* ds = rds->DataSet(); ds != nullptr && ds->Active())
          if (db::TField* flgA = ds->FindField("FlgA"); flgA != nullptr && !flgA->IsNull())
            heading = flgA->AsInteger() == 3;
    shape->Color = heading ? TkurikoshiPForm::kHeadingShade : ui::clWhite;
  };
  Report.SetHook("ShapeColorLOnBeforePrint", hook);
  Report.SetHook("ShapeColorROnBeforePrint", hook);
}

}  // namespace

TkurikoshiPForm::TkurikoshiPForm(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, 540, 340) {
  SetName("kurikoshiPForm");
  SetCaption("繰越金の印刷");

  // The item order matters here: SetSQL, Button1Click and the stored options work with the index,
  // not the caption.
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 12, 8, 160, 60);
  RadioGroup1B = NewRadioGroup("RadioGroup1B", "大科目の0円", {"印刷する", "印刷しない"}, 1, 12, 74, 160, 60);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲", {"すべて印刷", "小科目を除く", "準大科目以上", "大科目以上"},
                              0, 184, 8, 160, 110);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円の表示", {"する", "しない"}, 1, 184, 124, 160, 50);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "大科目の網掛け", {"する", "しない"}, 0, 184, 180, 160, 50);
  Label1 = NewLabel("行間隔　　　(標準　5mm)", 12, 150, 190);
  Edit1 = NewEdit("Edit1", "5", 130, 170, 40, 2);
  Label2 = NewLabel("フォントサイズ(標準　8)", 12, 200, 190);
  Edit2 = NewEdit("Edit2", "9", 130, 220, 40, 2);
  Button1 = NewButton("Button1", "印　   刷", 380, 16, 130);
  Button2 = NewButton("Button2", "閉じる", 380, 250, 130);
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{RadioGroup1, RadioGroup1B, Edit1, Edit2, RadioGroup2,
                                                               RadioGroup4, RadioGroup8, Button1, Button2})
    c->SetTabOrder(tab++);

  // These members aren't declared in this class; they hand the controls to the base form's shared
  // option handling.
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup1B;
  FPrintRange = RadioGroup2;
  FShading = RadioGroup8;
  FZeroDisplay = RadioGroup4;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
  // The keys don't follow the control numbers: P2 is RadioGroup2, while P3 is RadioGroup1B.
  MapOption("P1", RadioGroup1);
  MapOption("P2", RadioGroup2);
  MapOption("P3", RadioGroup1B);
  MapOption("P4", RadioGroup4);
  MapOption("P8", RadioGroup8);
  MapText("S1", Edit1);
  MapText("S2", Edit2);

  BSLQry = NewYearQuery(this, "BSLQry");
  BSRQry = NewYearQuery(this, "BSRQry");
  FLeftData = std::make_unique<report::TReportDataSet>("dsetBSL", BSLQry);
  FRightData = std::make_unique<report::TReportDataSet>("DsetBSR", BSRQry);
  frxReportBS = std::make_unique<report::TReport>();
  frxReportBS->LoadFromResource("kurikoshi_bs");
  frxReportBS->AddDataSet(DM->frxDBDatasetHead.get());
  frxReportBS->AddDataSet(FLeftData.get());
  frxReportBS->AddDataSet(FRightData.get());
  InstallKurikoshiShading(*frxReportBS);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
}

TkurikoshiPForm::~TkurikoshiPForm() = default;

void TkurikoshiPForm::FormShow() {
  SetBounds(Left(), Top(), 540, 340);
  LoadOptions();
  // Runs after LoadOptions so that RadioGroup1B's visibility matches the option just loaded.
  RadioGroup1Click();
}

void TkurikoshiPForm::FormClose() { StoreOptions(); }

void TkurikoshiPForm::RadioGroup1Click() { ZeroAccountClick(); }

std::string TkurikoshiPForm::SetSQL() const {
  // The single space keeps the department code apart from the text appended after it when no
  // filter applies.
  std::string zero = " ";
  // The outer parentheses keep the "or" from reaching past the department condition. With
  // RadioGroup1 at 1, RadioGroup1B at 0 and RadioGroup2 at 2, the result amounts to "and
  // ((balance<>0) or (FlgA>=3)) and (FlgA>1)". A null balance fails "<>0", so empty heading rows
  // print only through the FlgA part.
  if (RadioGroup1->ItemIndex() != 0)
    zero = std::string(" and (([期首繰越]<>0) ") + (RadioGroup1B->ItemIndex() != 0 ? ")" : " or (FlgA>=3) ) ");
  std::string range;
  // Index 1 tests FlgE, while 2 and 3 test the level in FlgA. Index 0 adds nothing.
  switch (RadioGroup2->ItemIndex()) {
    case 1: range = " and (FlgE<>1) "; break;
    case 2: range = " and (FlgA>1) "; break;
    case 3: range = " and (FlgA>=3) "; break;
    default: break;
  }
  return zero + range;
}

void TkurikoshiPForm::SetTitle() {
  report::TReport& r = *frxReportBS;
  // Both conversions come before the first assignment to the report, so a bad entry leaves it
  // untouched. A spacing of 5 gives 18.8975, cut to a height of 18.
  const double spacing = std::trunc(rtl::StrToInt(Edit1->Caption()) * 3.7795);
  const int fontSize = rtl::StrToInt(Edit2->Caption());
  r.Memo("memoTitle").Text = std::string(kTitle) + SeiriTitleSuffix();
  r.Shape("ShapeColorL").Height = spacing;
  r.Shape("ShapeColorR").Height = spacing;
  r.Band("masterData1").Font.Size = fontSize;
  r.Band("masterData2").Font.Size = fontSize;
  TKOLVEXTable& head = *DM->head;
  head.Open();
  // The header table is closed on both paths, then the error goes on to the caller. A fiscal year
  // starting 2023-04-01 prints 2023年3月31日.
  try {
    DM->reki(0);
    // The balance date: the last day before the fiscal year.
    r.Memo("memoEnd").Text = DM->dspDate(head.FieldByName("会計期首")->AsDateTime() - 1, 0);
  } catch (...) {
    head.Close();
    throw;
  }
  head.Close();
}

void TkurikoshiPForm::Button1Click() {
  BSLQry->Close();
  BSRQry->Close();
  // Both sides get the same SetSQL text, so the options filter debit and credit accounts alike.
  BSLQry->SetSQLText(kDebitSQL + BumonCode + SetSQL() + kOrderByCode);
  BSRQry->SetSQLText(kCreditSQL + BumonCode + SetSQL() + kOrderByCode);
  // Called before BSRQry opens, so an invalid spacing or font size stops the print with no query
  // left open.
  SetTitle();
  SethideZeros(*frxReportBS, 2);
  frxReportBS->Shape("ShapeColorL").Visible = RadioGroup8->ItemIndex() == 0;
  frxReportBS->Shape("ShapeColorR").Visible = RadioGroup8->ItemIndex() == 0;
  try {
    // Only the right query is opened and closed here, as ReportPreview receives just the left one.
    // The right one must be open by then to supply the credit side.
    BSRQry->Open();
    ReportPreview(*frxReportBS, *BSLQry);
  } catch (...) {
    BSRQry->Close();
    throw;
  }
  BSRQry->Close();
}

}  // namespace app
