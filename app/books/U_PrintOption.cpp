// The print-option dialog base: stored options, the body filter and the template settings
// every print of the books shares.
#include "app/books/U_PrintOption.h"

#include <cmath>

#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Gives the print dialogs their common work: keeping options in a Regist row, building the body
// query's filter and setting up the report template. A derived dialog has to map its controls
// before LoadOptions or StoreOptions, since both walk FMap. The filter and template routines read
// the role controls, through this helper or with a null test of their own, so a dialog that lacks
// one gets a default. They prepare the texts and objects first; ReportPreview then opens the data,
// shows the report and closes the data again.
int IndexOf(const ui::TRadioGroup* Control, int Default) {
  return Control != nullptr ? Control->ItemIndex() : Default;
}

// Reads the work header's period dates, opening the table only for the read.
void PeriodDates(rtl::TDateTime& From, rtl::TDateTime& To) {
  TKOLVEXTable& head = *DM->head;
  // A screen such as Tbumonbetu keeps this table open while it is shown, so the table is closed
  // here only when this call opened it.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  From = head.FieldByName("自期日")->AsDateTime();
  To = head.FieldByName("至期日")->AsDateTime();
  if (!wasOpen) head.Close();
}

}  // namespace

TPrintOptionForm::TPrintOptionForm(db::TComponent* Owner, int FormID, int FormWidth, int FormHeight)
    : ui::TForm(Owner), FFormID(FormID) {
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, FormWidth, FormHeight);
}

TPrintOptionForm::~TPrintOptionForm() = default;

// An entry carries either a radio group or an edit box. The loops over FMap test Radio and
// otherwise use Edit unchecked, so Control must not be null here or in MapText.
void TPrintOptionForm::MapOption(const std::string& Column, ui::TRadioGroup* Control) {
  FMap.push_back({Column, Control, nullptr});
}

void TPrintOptionForm::MapText(const std::string& Column, ui::TEdit* Control) {
  FMap.push_back({Column, nullptr, Control});
}

void TPrintOptionForm::LoadOptions() {
  TKOLVEXTable& reg = *DM->RegTB;
  reg.Open();
  try {
    if (reg.FindKey({db::Variant(int32_t(FFormID))})) {
      for (const TMapped& m : FMap) {
        db::TField& f = *reg.FieldByName(m.Column);
        if (m.Radio != nullptr) m.Radio->SetItemIndex(f.AsInteger());
        else m.Edit->SetText(f.AsString());
      }
    }
  } catch (...) {
    reg.Close();
    throw;
  }
  reg.Close();
  // Runs whether or not a row was found, so that the heading option's visibility matches the
  // zero-account choice now on the dialog.
  ZeroAccountClick();
}

void TPrintOptionForm::StoreOptions() {
  TKOLVEXTable& reg = *DM->RegTB;
  reg.Open();
  try {
    const bool found = reg.FindKey({db::Variant(int32_t(FFormID))});
    // Every close of a print dialog comes here: a row that holds the options already is
    // left as it is, or each print would rewrite it and wait for the disk.
    if (found && StoredAsShown(reg)) {
      reg.Close();
      return;
    }
    if (found) reg.Edit();
    else reg.Append();
    // The key is set for an appended row as well as an edited one; without it LoadOptions could
    // not find a new row again.
    reg.FieldByName("ID")->SetAsInteger(FFormID);
    for (const TMapped& m : FMap) {
      db::TField& f = *reg.FieldByName(m.Column);
      if (m.Radio != nullptr) f.SetAsInteger(m.Radio->ItemIndex());
      else f.SetAsString(m.Edit->Caption());
    }
    reg.Post();
  } catch (...) {
    // The failure may come before Edit or Append, so Cancel runs only while a row is pending; it
    // drops the half-filled row before the table closes.
    if (reg.State() == db::dsEdit || reg.State() == db::dsInsert) reg.Cancel();
    reg.Close();
    throw;
  }
  reg.Close();
}

bool TPrintOptionForm::StoredAsShown(db::TDataSet& Reg) const {
  for (const TMapped& m : FMap) {
    const db::TField& f = *Reg.FieldByName(m.Column);
    if (m.Radio != nullptr) {
      // A null number counts as different even from ItemIndex 0, so the row gets written once with
      // a real value. A null text, in contrast, matches an empty edit box.
      if (f.IsNull() || f.AsInteger() != m.Radio->ItemIndex()) return false;
    } else if (f.AsString() != m.Edit->Caption() || (f.IsNull() && !m.Edit->Caption().empty())) {
      return false;
    }
  }
  return true;
}

void TPrintOptionForm::LinkDetail(kolvex::comp::TKOLVEXQuery& Detail, db::TDataSource* Master, const std::string& Param,
                                  bool Shown) {
  // The query is closed first because its master and its parameter change below.
  Detail.Close();
  kolvex::comp::TKOLVEXParam& p = *Detail.ParamByName(Param);
  if (Shown) {
    // Unbound, the parameter is the master row's again.
    p.Clear();
    p.SetBound(false);
    Detail.SetDataSource(Master);
  } else {
    // The master is taken away before the empty text is set, so no master row can supply the
    // parameter during the print.
    Detail.SetDataSource(nullptr);
    p.SetAsString("");
  }
}

ui::TRadioGroup* TPrintOptionForm::NewRadioGroup(const char* Name, const std::string& Caption,
                                                 std::initializer_list<const char*> Items, int Index, int Left, int Top,
                                                 int Width, int Height, ui::TControl* Parent) {
  auto* g = new ui::TRadioGroup(this);
  g->SetName(Name);
  g->SetParent(Parent != nullptr ? Parent : this);
  g->SetCaption(Caption);
  for (const char* item : Items) g->Items().Add(item);
  g->SetItemIndex(Index);
  g->SetBounds(Left, Top, Width, Height);
  return g;
}

ui::TEdit* TPrintOptionForm::NewEdit(const char* Name, const char* Text, int Left, int Top, int Width, int MaxLength) {
  auto* e = new ui::TEdit(this);
  e->SetName(Name);
  e->SetParent(this);
  e->SetText(Text);
  if (MaxLength > 0) e->SetMaxLength(MaxLength);
  e->SetBounds(Left, Top, Width, 24);
  return e;
}

ui::TLabel* TPrintOptionForm::NewLabel(const std::string& Caption, int Left, int Top, int Width) {
  auto* l = new ui::TLabel(this);
  l->SetParent(this);
  l->SetCaption(Caption);
  l->SetBounds(Left, Top, Width, 20);
  return l;
}

ui::TButton* TPrintOptionForm::NewButton(const char* Name, const char* Caption, int Left, int Top, int Width) {
  auto* b = new ui::TButton(this);
  b->SetName(Name);
  b->SetParent(this);
  b->SetCaption(Caption);
  b->SetBounds(Left, Top, Width, 36);
  return b;
}

void TPrintOptionForm::ZeroAccountClick() {
  // Only item 0 of FZeroAccount hides the heading option. While hidden it keeps its ItemIndex, but
  // SetSQL reads it only when zero accounts are left out.
  if (FHeadingZero != nullptr) FHeadingZero->SetVisible(IndexOf(FZeroAccount, 1) != 0);
}

std::string TPrintOptionForm::SetSQL() const {
  const int statement = IndexOf(FStatementChoice, 0);
  // The always-true term stands in when zero accounts are printed, so the clauses that follow can
  // each begin with "and".
  std::string zero = " 1=1 ";
  if (IndexOf(FZeroAccount, 1) == 1) {
    // An account counts as used when one of its amounts is nonzero; statements other than 0 also
    // count the budget.
    zero = statement == 0 ? " ([前残高]<>0) or ([借方]<>0) or ([貸方]<>0) or ([残高合計]<>0) "
                          : " ([前残高]<>0) or ([借方]<>0) or ([貸方]<>0) or ([残高合計]<>0) or ([予算]<>0) ";
    // Appended to the same text, so this "or" falls inside the parentheses added at the end. A
    // heading with FlgA 3 or more then passes with all its amounts zero, but still has to meet the
    // print range.
    if (IndexOf(FHeadingZero, 1) == 0) zero += " or (FlgA>=3) ";
  }
  std::string range;
  // Choice 0, no choice (-1) and a missing control add no restriction.
  switch (IndexOf(FPrintRange, 0)) {
    case 1: range = " and (FlgE<>1)  and (FlgG<>510)"; break;
    case 2: range = " and ((FlgA>=2) or (FlgG=999)) "; break;
    case 3: range = " and ((FlgA>=3) or (FlgG=999)) "; break;
    default: break;
  }
  const std::string balanceSheet = statement == 0 ? " and Not (FlgA=5 and FlgC=0)  " : "";
  return "(" + zero + ") " + range + balanceSheet + " and FlgA is Not null ";
}

void TPrintOptionForm::SethideZeros(report::TReport& Report, int N) const {
  // Without the control the default 1 applies and zeros print blank. N = 3 sets memoF1, memoF2 and
  // memoF3.
  const bool hide = IndexOf(FZeroDisplay, 1) == 1;
  for (int i = 1; i <= N; ++i) Report.Memo("memoF" + std::to_string(i)).HideZeros = hide;
}

void TPrintOptionForm::SetRowColor(report::TReport& Report) const {
  Report.Shape("ShapeColor").Visible = IndexOf(FShading, 0) == 0;
}

void TPrintOptionForm::SetReportTitle(report::TReport& Report, const std::string& Title) const {
  // Both texts are converted before anything changes, so a bad one leaves the report as
  // it was.
  const double spacing = std::trunc(rtl::StrToInt(FLineSpacing != nullptr ? FLineSpacing->Caption() : "5") * 3.7795);
  const int fontSize = rtl::StrToInt(FFontSize != nullptr ? FFontSize->Caption() : "9");
  Report.Memo("memoTitle").Text = Title + SeiriTitleSuffix();
  DM->reki(0);
  Report.Band("masterData1").Font.Size = fontSize;
  // The second band is optional: a template without it is passed over, and the cast makes sure
  // that the object found is a band.
  if (report::TReportComponent* second = Report.FindObject("masterData2"))
    if (auto* band = dynamic_cast<report::TReportBand*>(second)) band->Font.Size = fontSize;
  // The default text "5" gives 5 * 3.7795 = 18.8975, which is cut to 18.
  Report.Shape("Shapecolor").Height = spacing;
  rtl::TDateTime from = 0, to = 0;
  PeriodDates(from, to);
  const std::string start = DM->dspDate(from, 1), end = DM->dspDate(to, 2);
  // Templates come in two shapes. One with memoStart takes the two dates apart; one without it
  // gets both in memoEnd, parted by two blanks.
  if (Report.FindObject("memoStart") != nullptr) {
    Report.Memo("memoStart").Text = start;
    Report.Memo("memoEnd").Text = end;
  } else {
    Report.Memo("memoEnd").Text = start + "  " + end;
  }
  Report.Memo("Sysmemo2").Visible = IndexOf(FPrintTime, 1) == 0;
}

void TPrintOptionForm::ReportPreview(report::TReport& Report, db::TDataSet& Query) const {
  // Both opens stand inside the try, so when the header set or the preview fails the body query is
  // closed as well.
  try {
    Query.Open();
    DM->DispHead->Open();
    Report.ShowReport();
  } catch (...) {
    Query.Close();
    DM->DispHead->Close();
    throw;
  }
  Query.Close();
  DM->DispHead->Close();
}

void TPrintOptionForm::InstallShapeColor(report::TReport& Report) {
  // The hook captures nothing and finds its data set through the report it is called with, so it
  // does not depend on the dialog staying alive.
  Report.SetHook("ShapeColorOnBeforePrint", [](report::THookArgs& A) {
    auto* shape = dynamic_cast<report::TReportObject*>(&A.Sender);
    if (shape == nullptr) return;
    bool heading = false;
    if (shape->Parent != nullptr)
      if (report::TReportDataSet* rds = A.Report.FindDataSet(shape->Parent->DataSet))
        if (db::TDataSet* ds = rds->DataSet(); ds != nullptr && ds->Active())
          if (db::TField* flgA = ds->FindField("FlgA"); flgA != nullptr && !flgA->IsNull())
            heading = flgA->AsInteger() == 3;
    // The colour is set on both outcomes; otherwise the grey of a heading would stay on the shape
    // for the rows after it. Only FlgA 3 is shaded, so a row with FlgA 4 or 5 is white.
    shape->Color = heading ? kHeadingShade : ui::clWhite;
  });
}

void SetListReportTitle(report::TReport& Report, const std::string& Title) {
  Report.Memo("memoTitle").Text = Title;
  Report.Band("masterData1").Font.Size = 9;
  // Given directly in report units, unlike the line spacing in SetReportTitle, which is multiplied
  // first. The template needs both memoStart and memoEnd, as there is no joined form here.
  Report.Shape("Shapecolor").Height = 5;
  rtl::TDateTime from = 0, to = 0;
  PeriodDates(from, to);
  Report.Memo("memoStart").Text = DM->dspDate(from, 1);
  Report.Memo("memoEnd").Text = DM->dspDate(to, 2);
}

}  // namespace app
