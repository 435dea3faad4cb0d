// The supplementary budget statement: its work table and its print.
#include "app/books/U_yosanP2.h"

#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time_text.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Copied by name from the budget row to the work row, so both tables need these columns. The WHERE
// text of the options tests FlgA, FlgE and FlgG, and the print's own query tests FlgB.
const char* const kFlags[] = {"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH"};
// Indexed by RadioGroup3's item index, the same number that picks the column in kRevisions;
// captions, titles and columns must keep one order.
const char* const kTitles[] = {" １次補正予算書", " ２次補正予算書", " ３次補正予算書", " ４次補正予算書"};

// A null amount counts as zero, so an account without a figure for some revision can still be
// summed.
rtl::Currency FieldAmount(const db::TDataSet& Table, const char* Column) {
  const db::TField* f = Table.FieldByName(Column);
  return f->IsNull() ? rtl::Currency{} : f->AsCurrency();
}

}  // namespace

TyosanPForm2::TyosanPForm2(db::TComponent* Owner) : TBudgetPrintForm(Owner, kFormID, 717, 380) {
  SetName("yosanPForm2");
  SetCaption("補正予算書");
  RadioGroup3 = NewRadioGroup("RadioGroup3", "選　　択",
                              {"１次補正予算書", "２次補正予算書", "３次補正予算書", "４次補正予算書"}, 0, 462, 8, 140,
                              110);
  Label3 = NewLabel("打出し日", 462, 128, 100);
  DateEdit1 = new ui::TDateEdit(this);
  DateEdit1->SetName("DateEdit1");
  DateEdit1->SetParent(this);
  DateEdit1->SetBounds(462, 150, 120, 24);
  Button1 = NewButton("Button1", "実　　行", 610, 16, 96);
  Button2 = NewButton("Button2", "閉じる", 610, 300, 96);
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);

  // The shared option controls come first, then this dialog's own; a control added later needs a
  // place in this list to get its tab position.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{
           RadioGroup1, RadioGroup1B, Edit1, Edit2, RadioGroup2, RadioGroup4, RadioGroup10, RadioGroup8,
           RadioGroup12, RadioGroup13, RadioGroup14, RadioGroup3, DateEdit1, Button1, Button2})
    c->SetTabOrder(tab++);

  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  // This index makes First and Next walk the rows by code within a department, and MakeWorkTable's
  // numbering relies on that order.
  Table1->SetIndexFieldNames("B_ID;code");
  WKTBL = new kolvex::comp::TKOLVEXTable(this);
  WKTBL->SetName("WKTBL");
  WKTBL->SetSessionName("BBB");
  WKTBL->SetDatabaseName("WWW");
  WKTBL->SetTableName("WKTBL");
  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  FData1 = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("yosanp2");
  frxReport1->AddDataSet(DM->frxDBDatasetHead.get());
  frxReport1->AddDataSet(FData1.get());
  InstallShapeColor(*frxReport1);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
}

// Defined here because the header only forward-declares the report types, and unique_ptr needs
// them complete to delete them.
TyosanPForm2::~TyosanPForm2() = default;

void TyosanPForm2::FormShow() {
  SetBounds(Left(), Top(), 717, 380);
  // OnShow runs this class's FormShow, so the shared part has to be called explicitly.
  TBudgetPrintForm::FormShow();
}

void TyosanPForm2::FormActivate() { DateEdit1->SetDate(rtl::Date()); }

std::string TyosanPForm2::SetSQL() const {
  // The outer parenthesis is left open for ZeroPart to close, after adding the heading accounts'
  // clause if chosen. An account going from 500 to 0 by a revision of -500 still prints, since
  // kin1 and kin2 are not zero.
  return ZeroPart(" and ( ([kin1]<>0) or ([kin2]<>0) or  ([kin3]<>0) ") + RangePart(true);
}

// The rows are numbered in code order rather than keyed by the code as a number: a code
// with a letter has no number, and "01000" and "1000" would be one key.
void TyosanPForm2::MakeWorkTable(int R) {
  // The table is closed before it is deleted, then built afresh, so no row of an earlier print or
  // another revision remains.
  WKTBL->Close();
  if (WKTBL->Exists()) WKTBL->DeleteTable();
  auto& fields = WKTBL->FieldDefs();
  fields.Clear();
  fields.Add("SNo", db::ftInteger);
  fields.Add("kamokumei", db::ftString, WidenedTextSize(40));
  for (const char* flag : kFlags) fields.Add(flag, db::ftInteger);
  for (const char* amount : {"kin1", "kin2", "kin3", "kin4"}) fields.Add(amount, db::ftCurrency);
  fields.Add("Memo", db::ftString, WidenedTextSize(50));
  WKTBL->IndexDefs().Clear();
  WKTBL->IndexDefs().Add("", "SNo", {db::ixPrimary, db::ixUnique});
  WKTBL->CreateTable();

  WKTBL->Open();
  try {
    Table1->Open();
    int number = 0;
    for (Table1->First(); !Table1->Eof(); Table1->Next()) {
      rtl::Currency before = FieldAmount(*Table1, "当初予算");
      // Adds only the revisions before R. With R = 2, an initial 500,000 and revisions of 20,000
      // and 10,000 give 530,000; with R = 0 the loop does not run.
      for (int n = 0; n < R; ++n) before.Value += FieldAmount(*Table1, kRevisions[n]).Value;
      const rtl::Currency revision = FieldAmount(*Table1, kRevisions[R]);
      WKTBL->Append();
      WKTBL->FieldByName("SNo")->SetAsInteger(++number);
      WKTBL->FieldByName("kamokumei")->SetAsString(Table1->FieldByName("科目名")->AsString());
      for (const char* flag : kFlags) {
        const db::TField& source = *Table1->FieldByName(flag);
        // A null flag stays null instead of becoming 0, which is a value of its own in FlgA.
        if (!source.IsNull()) WKTBL->FieldByName(flag)->SetAsInteger(source.AsInteger());
      }
      WKTBL->FieldByName("Memo")->SetAsString(Table1->FieldByName("注記")->AsString());
      // A row whose FlgA is null is treated like a heading: its amounts stay null, not zero.
      const db::TField& level = *Table1->FieldByName("FlgA");
      // Heading rows hold no amounts.
      if (!level.IsNull() && level.AsInteger() != 9) {
        WKTBL->FieldByName("kin1")->SetAsCurrency(before);
        WKTBL->FieldByName("kin2")->SetAsCurrency(revision);
        WKTBL->FieldByName("kin3")->SetAsCurrency(rtl::Currency{before.Value + revision.Value});
      }
      WKTBL->Post();
    }
  } catch (...) {
    // Drops a row still being filled before the tables close; the rethrow then keeps Button1Click
    // from printing a partial table.
    if (db::IsEditMode(WKTBL->State())) WKTBL->Cancel();
    WKTBL->Close();
    Table1->Close();
    throw;
  }
  WKTBL->Close();
  Table1->Close();
}

void TyosanPForm2::Button1Click() {
  // With nothing selected the index is -1, which would fall outside the arrays; the first revision
  // is taken instead.
  const int r = RadioGroup3->ItemIndex() < 0 ? 0 : RadioGroup3->ItemIndex();
  MakeWorkTable(r);
  TKOLVEXTable& disp = *DM->DispHead;
  disp.Open();
  DM->reki(0);
  disp.Close();
  report::TReport& report = *frxReport1;
  // A line spacing or font size that is not a whole number raises here, after the work table is
  // rebuilt but before the preview.
  SetReportTitle(report, kTitles[r], FiscalYearStart());
  report.Memo("memo3").Text = rtl::DateToStr(DateEdit1->Date());
  SetColumnLayout(report);
  report.Shape("ShapeColor").Width = report::MmToUnits(180);
  Query1->Close();
  // SetSQL returns a blank or text starting with "and", so it must follow a condition. Rows left
  // out leave gaps in SNo, which serves only for the order.
  Query1->SetSQLText("Select * From WKTBL where (FlgB=2) " + SetSQL() + " Order By SNo ");
  SethideZeros(report, 3);
  SetRowColor(report);
  ReportPreview(report, *Query1);
}

}  // namespace app
