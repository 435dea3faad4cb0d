// The by-department print dialog: its options, the choice of department columns, the
// list print laid out at run time and the cross-tab print over the scratch table WKTBL.
#include "app/books/U_bumonbetuP.h"

#include <algorithm>

#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// The list print appends the column count straight to this text, so with 21 columns the number 21
// follows the full stop.
const char* const TBumonPForm::kTooManyColumns = "部門数が多いのでこのボタンでは実行できません。";
const char* const TBumonPForm::kNothingToPrint = "印刷する科目または部門がありません。";

namespace {

// The name column (70 mm) and the right margin (10 mm) of the list, and what the
// cross-tab keeps beside its columns.
constexpr int kListFixedMm = 80;
constexpr int kCrossFixedMm = 75;
// The floor keeps cross-tab columns readable when there are many departments; MakeCrossScript
// raises any smaller share of the paper to this width.
constexpr int kCrossMinColumnMm = 20;

// The same month and day a year on; 29 February, which has none, becomes 28 February.
rtl::TDateTime YearOn(rtl::TDateTime Date) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(Date, y, m, d);
  // The day is lowered before encoding because the year after a leap year has no 29 February, so
  // EncodeDate would be given a date that does not exist.
  if (m == 2 && d == 29) d = 28;
  return rtl::EncodeDate(y + 1, m, d);
}

// The heading texts span the printable width of the paper chosen (the templates are
// designed for one paper).
void FitHeadings(report::TReport& Report, double WidthMm) {
  const double width = report::MmToUnits(WidthMm);
  for (const char* name : {"MemoTitle", "MemoStart", "MemoPage"}) Report.Memo(name).Width = width;
  for (const char* name : {"youshiki", "MemoUnit"}) {
    report::TReportObject& memo = Report.Memo(name);
    // These two memos keep their own width and are moved so that their right edge meets the end of
    // the printable width.
    memo.Left = width - memo.Width;
  }
}

}  // namespace

TBumonPForm::TBumonPForm(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, 715, 500) {
  SetName("BumonPForm");
  SetCaption("部門別内訳表の印刷");

  RadioGroup3 = NewRadioGroup("RadioGroup3", "", {}, -1, 12, 8, 220, 190);
  // Seven blank items make the indexes 0 to 6 selectable before the dialog is shown, so the screen
  // can set its choice early. FormShow later replaces them with captions and keeps the choice.
  for (int k = 0; k < 7; ++k) RadioGroup3->Items().Add("");
  RadioGroup3->SetItemIndex(0);
  RadioGroup7 = NewRadioGroup("RadioGroup7", "", {"指定しない", "任意指定"}, 0, 12, 204, 220, 50);
  // The item order matters: DepthLimit turns indexes 1, 2 and 3 into the limits 4, 3 and 2, and
  // index 0 into no limit.
  RadioGroup5 = NewRadioGroup("RadioGroup5", "表示部門", {"すべて表示", "第３階層以上", "第２階層以上", "第１階層のみ"},
                              0, 12, 260, 220, 120);
  // In the two-way option groups index 0 means do it and index 1 means do not. The SQL and layout
  // code tests these indexes, so the order of the items must stay.
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 244, 8, 150, 50);
  RadioGroup1B = NewRadioGroup("RadioGroup1B", "大科目の0円", {"印刷する", "印刷しない"}, 1, 244, 62, 150, 50);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲",
                              {"全ての科目", "小科目は表示しない", "準大科目以上を表示", "大科目以上を表示"}, 0, 244,
                              116, 150, 110);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円の表示", {"する", "しない"}, 1, 244, 230, 150, 50);
  RadioGroup6 = NewRadioGroup("RadioGroup6", "大科目の網掛", {"する", "しない"}, 0, 244, 284, 150, 50);
  RadioGroup9 = NewRadioGroup("RadioGroup9", "ページ数の印刷", {"す　る", "しない"}, 0, 244, 338, 150, 50);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "部門", {"カラー表示する", "カラー表示しない"}, 1, 244, 392, 150, 50);
  RadioGroup8->SetVisible(false);
  RadioGroup10 = NewRadioGroup("RadioGroup10", "", {"縦置", "横置"}, 0, 406, 8, 140, 50);
  RadioGroup11 = NewRadioGroup("RadioGroup11", "", {"A4用紙", "A3用紙"}, 0, 406, 62, 140, 50);
  Label1 = NewLabel("行間隔(標準　5mm)", 406, 120, 150);
  Edit1 = NewEdit("Edit1", "5", 406, 140, 40, 2);
  Label2 = NewLabel("フォントサイズ(標準　9)", 406, 170, 150);
  Edit2 = NewEdit("Edit2", "9", 406, 190, 40, 2);
  Edit3 = NewEdit("Edit3", "9", 456, 190, 40, 2);
  Edit3->SetVisible(false);
  Label4 = NewLabel("左余白  mm", 406, 220, 150);
  Edit4 = NewEdit("Edit4", "15", 406, 240, 40, 2);
  Label5 = NewLabel("開始ページ番号", 406, 270, 150);
  Edit5 = NewEdit("Edit5", "1", 406, 290, 40, 2);
  Edit5->SetMaxLength(0);
  Button1 = NewButton("Button1", "印　　　刷", 560, 16, 140);
  NewLabel("部門数が多い場合", 560, 88, 150);
  Button2 = NewButton("Button2", "印刷", 560, 110, 140);
  BitBtn1 = NewButton("BitBtn1", "閉じる", 560, 440, 140);
  BitBtn1->SetCancel(true);
  BitBtn1->SetModalResult(ui::mrCancel);

  // The tab order is set from an explicit list, which leaves out the hidden RadioGroup8 and Edit3.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{
           RadioGroup3, RadioGroup7, RadioGroup5, RadioGroup1, RadioGroup1B, RadioGroup2, RadioGroup4, RadioGroup6,
           RadioGroup9, RadioGroup10, RadioGroup11, Edit1, Edit2, Edit4, Edit5, Button1, Button2, BitBtn1})
    c->SetTabOrder(tab++);

  // These inherited pointers tell the base form which controls play the shared option roles. They
  // are aliases of the controls made above, not further controls.
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup1B;
  FPrintRange = RadioGroup2;
  FShading = RadioGroup6;
  FZeroDisplay = RadioGroup4;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
  // The stored keys do not follow the control names: P3 belongs to RadioGroup1B, while RadioGroup3
  // is the breakdown choice and is not stored at all.
  MapOption("P1", RadioGroup1);
  MapOption("P2", RadioGroup2);
  MapOption("P3", RadioGroup1B);
  MapOption("P4", RadioGroup4);
  MapOption("P8", RadioGroup8);
  MapOption("P10", RadioGroup10);
  MapOption("P11", RadioGroup11);
  MapText("S1", Edit1);
  MapText("S2", Edit2);
  MapText("S3", Edit3);
  MapText("S4", Edit4);

  // Query1 and WKTBL are created with this form as their owner, whereas FBumon has no owner and is
  // held by a unique_ptr. The breakdown and the scratch table are in the database WWW, the
  // department master in AAA.
  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  WKTBL = new kolvex::comp::TKOLVEXTable(this);
  WKTBL->SetName("WKTBL");
  WKTBL->SetSessionName("BBB");
  WKTBL->SetDatabaseName("WWW");
  WKTBL->SetTableName("WKTBL");
  FBumon = std::make_unique<kolvex::comp::TKOLVEXTable>();
  FBumon->SetSessionName("BBB");
  FBumon->SetDatabaseName("AAA");
  FBumon->SetTableName("BUMON");

  // Each report reads through its own dataset wrapper: the list straight from Query1, the
  // cross-tab from the flattened rows in WKTBL.
  frxDBDataset2 = std::make_unique<report::TReportDataSet>("frxDBDataset2", Query1);
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("bumonbetu_list");
  frxReport2->AddDataSet(frxDBDataset2.get());
  InstallShapeColor(*frxReport2);
  frxDBDataset1 = std::make_unique<report::TReportDataSet>("frxDBDataset1", WKTBL);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("bumonbetu_cross");
  frxReport1->AddDataSet(frxDBDataset1.get());
  frxReport1->AddDataSet(DM->frxDBDatasetHead.get());

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  RadioGroup3->OnClick = [this](db::TComponent*) { RadioGroup3Click(); };
  RadioGroup7->OnClick = [this](db::TComponent*) { RadioGroup7Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
}

// Defined here because the header only forward-declares the report and table classes, and
// unique_ptr needs the complete types to delete them.
TBumonPForm::~TBumonPForm() = default;

// ---- options ----------------------------------------------------------------------------

void TBumonPForm::FormShow() {
  SetBounds(Left(), Top(), 715, 500);
  // An empty stored margin keeps the default.
  const std::string margin = Edit4->Caption();
  LoadOptions();
  if (Edit4->Caption().empty()) Edit4->SetText(margin);
  // Set after LoadOptions so that a stored P8 value cannot change the hidden colour option.
  RadioGroup8->SetItemIndex(1);

  // The order of the captions fixes the meaning of the choice index for the whole form: 0 to 3
  // read utiwake and 4 to 6 read utiwake2, with 3 and 6 as next year's budgets.
  const std::array<std::string, 7> items = {StatementTitle[7],  StatementTitle[8],  StatementTitle[11],
                                            "次年度" + StatementTitle[14], StatementTitle[9], StatementTitle[12],
                                            "次年度" + StatementTitle[15]};
  const bool fourItems = EditionCode == "Morvix1" || EditionCode == "Pelnax1";
  // Titles and modes are reset first, so an edition named in neither branch below has empty titles
  // and column mode 0.
  FTitles.fill("");
  FModes.fill(0);
  if (fourItems) {
    FTitles = {StatementTitle[7], StatementTitle[8], StatementTitle[11], StatementTitle[14], "", "", ""};
    FModes = {1, 1, 1, 1, 0, 0, 0};
  } else if (EditionCode == "Dusorx4") {
    FTitles = {StatementTitle[7], StatementTitle[8],  StatementTitle[11], StatementTitle[14],
               StatementTitle[9], StatementTitle[12], StatementTitle[15]};
    // Mode 1 goes to the four budget choices 2, 3, 5 and 6, which therefore print without the
    // elimination and corporate total columns; choices 0, 1 and 4 keep them.
    FModes = {0, 0, 1, 1, 0, 1, 1};
  }
  // The choice is read before the items are rebuilt and put back within the new range: 5 becomes 3
  // when there are four items, and -1 becomes 0.
  const int choice = RadioGroup3->ItemIndex();
  RadioGroup3->Items().Clear();
  for (int k = 0; k < (fourItems ? 4 : 7); ++k) RadioGroup3->Items().Add(items[k]);
  RadioGroup3->SetItemIndex(std::clamp(choice, 0, RadioGroup3->Items().Count() - 1));

  // The click handlers are called directly so that the visibility of the depth controls matches
  // the loaded options and the choice from the start.
  RadioGroup3Click();
  RadioGroup7Click();
}

void TBumonPForm::FormClose() { StoreOptions(); }

void TBumonPForm::RadioGroup1Click() { ZeroAccountClick(); }

void TBumonPForm::RadioGroup3Click() {
  RadioGroup7->SetVisible(true);
  // This must run before the edition test below, because it may show RadioGroup5 again, which that
  // test then hides.
  RadioGroup7Click();
  const int choice = RadioGroup3->ItemIndex();
  if (EditionCode == "Brimex2" && (choice == 5 || choice == 6)) {
    // Returning to 指定しない makes DepthLimit pick the depth itself; for choices 5 and 6 that means no
    // limit.
    RadioGroup7->SetItemIndex(0);
    RadioGroup7->SetVisible(false);
    RadioGroup5->SetVisible(false);
  }
}

void TBumonPForm::RadioGroup7Click() { RadioGroup5->SetVisible(RadioGroup7->ItemIndex() == 1); }

// Builds a clause that starts with " and", so it can only follow a where condition, as it does in
// ChoiceSQL.
std::string TBumonPForm::SetSQL() const {
  std::string zero;
  // Rows with chk=1 stay, and headings stay from a level that depends on RadioGroup1B. A row with
  // chk=0 and FlgA=3 is dropped when heading zeros are off and kept when they are on; with FlgA=4
  // it stays either way.
  if (RadioGroup1->ItemIndex() == 1)
    zero = RadioGroup1B->ItemIndex() == 1 ? " and ((chk=1) or (FlgA>=4))  " : " and ((chk=1) or (FlgA>=3))  ";
  std::string range;
  // Each range cuts away more detail: case 1 drops only rows with FlgE=1, case 2 keeps FlgA 2 and
  // up, case 3 keeps FlgA 3 and up.
  switch (RadioGroup2->ItemIndex()) {
    case 1: range = " and (FlgE<>1) "; break;
    case 2: range = " and (FlgA>=2) "; break;
    case 3: range = " and (FlgA>=3) "; break;
    default: break;
  }
  // This last condition must stay at the end with exactly this spelling, because SetCrossSQL cuts
  // it off by its length.
  return zero + range + " and FlgA>=-1 ";
}

// Takes the list's clause and swaps its last condition for a stricter one, so rows with FlgA=-1
// can appear in the list but not in the cross-tab.
std::string TBumonPForm::SetCrossSQL() const {
  std::string clause = SetSQL();
  clause.resize(clause.size() - std::string(" and FlgA>=-1 ").size());
  return clause + " and (FlgA>=0)";
}

std::string TBumonPForm::ChoiceSQL(const std::string& Clause, bool Cross) const {
  // No selection (-1) is treated like choice 0.
  const int choice = RadioGroup3->ItemIndex();
  if (choice <= 0) return "Select * From utiwake where FlgB=1 and kubun=1 " + Clause + " Order By FlgC";
  if (choice <= 3) {
    std::string sql = "Select * From utiwake where FlgB=2 and kubun=" + std::to_string(choice) + " " + Clause;
    // Among choices 1 to 3 only the cross-tab's budgets ask for an order by code; otherwise the
    // query states no order.
    if (Cross && choice >= 2) sql += " Order By code";
    return sql;
  }
  // Choices 4 to 6 map to kubun 1 to 3 of the second table, so choice 5 reads kubun=2.
  return "Select * From utiwake2 where FlgB=2 and kubun=" + std::to_string(choice - 3) + " " + Clause +
         " Order By SNo";
}

// Has a side effect: under 指定しない it moves the selection of RadioGroup5 to fit the breakdown, and
// then derives the limit from that selection as if the user had made it.
int TBumonPForm::DepthLimit() {
  if (RadioGroup7->ItemIndex() == 0) {
    if (RadioGroup3->ItemIndex() > 4) {
      RadioGroup5->SetItemIndex(0);
    } else {
      // The level of the first column decides the depth. Level 1 selects index 3, which gives the
      // limit 2, and ColumnPrints then accepts only departments with F4 below 2.
      switch (UtiwakeLevel[1]) {
        case 1: RadioGroup5->SetItemIndex(3); break;
        case 2: RadioGroup5->SetItemIndex(2); break;
        case 3: RadioGroup5->SetItemIndex(1); break;
        default: break;
      }
    }
  }
  switch (RadioGroup5->ItemIndex()) {
    case 1: return 4;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
  }
}

void TBumonPForm::PeriodTexts(std::string& Start, std::string& End) const {
  TKOLVEXTable& head = *DM->head;
  // The head table is shared through DM, so it is closed again only if this method opened it, on
  // the error path as well.
  const bool wasOpen = head.Active();
  if (!wasOpen) head.Open();
  rtl::TDateTime from = 0, to = 0;
  try {
    from = head.FieldByName("自期日")->AsDateTime();
    to = head.FieldByName("至期日")->AsDateTime();
  } catch (...) {
    if (!wasOpen) head.Close();
    throw;
  }
  if (!wasOpen) head.Close();
  const int choice = RadioGroup3->ItemIndex();
  // Choice 0 shows a position on one day, so only the closing date is printed and End stays empty.
  if (choice == 0) {
    Start = DM->dspDate(to, 0);
    End.clear();
    return;
  }
  // Next year's budgets carry the period a year on: 2023-04-01 to 2024-03-31 becomes 2024-04-01 to
  // 2025-03-31.
  if (choice == 3 || choice == 6) {
    from = YearOn(from);
    to = YearOn(to);
  }
  Start = DM->dspDate(from, 1);
  End = DM->dspDate(to, 2);
}

// ---- columns ----------------------------------------------------------------------------

bool TBumonPForm::ColumnPrints(int I, int Mode, int Limit) {
  // With n columns, positions 0 to n-1 hold the departments and the total, and n and n+1 the
  // elimination and the corporate total. The last two depend on the mode alone and are not looked
  // up in BUMON.
  const int n = UtiwakeBumonCount;
  if (Mode != 0 && I >= n) return false;
  if (I >= n) return true;
  // The department code is taken from the field name: 部門12 gives 12. A name that leaves no number
  // gives -1.
  std::string name = Query1->Fields()[kBumonAmountStart + I]->FieldName();
  const std::string prefix = "部門";
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  const int code = rtl::StrToIntDef(name, -1);
  // A department that is no longer in BUMON has no mark and no level to test: its
  // column prints.
  if (!FBumon->FindKey({db::Variant(int32_t(code))})) return true;
  // The mark F3 takes a department out at any depth, even when there is no limit.
  if (FBumon->FieldByName("F3")->AsInteger() == 1) return false;
  return Limit == 0 || FBumon->FieldByName("F4")->AsInteger() < Limit;
}

// FLimit must be set before this call. Both datasets are closed again on success and on failure,
// but Query1 keeps its SQL text, which SetListLayout relies on when it reopens it.
void TBumonPForm::SelectColumns(const std::string& SQL, int Mode) {
  FMarks.fill(0);
  FCount = 0;
  Query1->Close();
  Query1->SetSQLText(SQL);
  Query1->Open();
  FBumon->Open();
  try {
    FRows = Query1->RecordCount();
    // The loop runs two positions past the count, so with 101 marks UtiwakeBumonCount must not
    // exceed 99.
    for (int i = 0; i <= UtiwakeBumonCount + 1; ++i)
      if (ColumnPrints(i, Mode, FLimit)) {
        FMarks[i] = 1;
        ++FCount;
      }
  } catch (...) {
    FBumon->Close();
    Query1->Close();
    throw;
  }
  FBumon->Close();
  Query1->Close();
}

// A3 is 297 by 420 mm and A4 is 210 by 297 mm; landscape uses the longer side as the width.
int TBumonPForm::PaperWidthMm() const {
  const bool landscape = RadioGroup10->ItemIndex() == 1;
  if (RadioGroup11->ItemIndex() == 1) return landscape ? 420 : 297;
  return landscape ? 297 : 210;
}

void TBumonPForm::SetPage(report::TReport& Report, double RightMargin) const {
  const bool landscape = RadioGroup10->ItemIndex() == 1;
  for (report::TReportPage* page : Report.Pages()) {
    if (page->IsSubReport) continue;
    // Paper code 8 goes with the A3 option and 9 with A4, as in the Windows paper constants.
    page->SetPaperSize(RadioGroup11->ItemIndex() == 1 ? 8 : 9);
    page->Landscape = landscape;
    // An empty or non-numeric margin counts as 0 here and in both layout methods, so page and
    // column widths are worked out from the same value.
    page->LeftMargin = rtl::StrToIntDef(Edit4->Caption(), 0);
    page->RightMargin = RightMargin;
    page->TopMargin = landscape ? 20 : 10;
    page->BottomMargin = 5;
  }
}

// ---- the list ---------------------------------------------------------------------------

void TBumonPForm::SetListLayout(const std::string& Title, const std::string& Start, const std::string& End,
                                const std::string& FormNumber) {
  report::TReport& r = *frxReport2;
  // The entered number is added to the page and 1 taken off, so with 5 entered the first page
  // prints as 5.
  r.Memo("memoPage").Text = "- [<page>+" + Edit5->Caption() + "-1]" + " -";
  r.Memo("memoPage").Visible = RadioGroup9->ItemIndex() == 0;

  // SelectColumns left the query closed; it is reopened here for its field list and stays open for
  // the preview. The aliases are rebuilt because the field names change with the breakdown.
  Query1->Close();
  Query1->Open();
  frxDBDataset2->ClearAliases();
  for (db::TField* f : Query1->Fields().List()) frxDBDataset2->SetAlias(f->FieldName(), f->FieldName());

  const bool hideZeros = RadioGroup4->ItemIndex() == 1;
  // The report object is reused between prints, so all the header memos (3 to 32) and amount memos
  // (34 to 63) are hidden before the marked columns are shown again.
  for (int k = 3; k <= 32; ++k) r.Memo("Memo" + std::to_string(k)).Visible = false;
  for (int k = 34; k <= 63; ++k) {
    report::TReportObject& cell = r.Memo("Memo" + std::to_string(k));
    cell.Visible = false;
    cell.HideZeros = hideZeros;
  }
  r.Memo("MemoTitle").Text = Title;
  r.Memo("MemoStart").Text = Start + "   " + End;
  r.Memo("meisyou").Text = Houjinmei;
  r.Memo("youshiki").Text = FormNumber;
  r.Shape("ShapeColor").Height = report::MmToUnits(rtl::StrToIntDef(Edit1->Caption(), 5));

  const int margin = rtl::StrToIntDef(Edit4->Caption(), 0);
  // Whole-number division, so FCount must not be 0; Button1Click checks that first. A4 portrait
  // with a 15 mm margin leaves 210 - 95 = 115 mm, which gives two columns 57 mm each.
  FWidth = (PaperWidthMm() - (margin + kListFixedMm)) / FCount;
  // Here k counts printed columns while i walks the block positions, so skipped columns leave no
  // gap. If only positions 0 and 3 are marked, position 3 uses Memo4 and Memo35 and starts at 57 +
  // 70 = 127 mm.
  int k = 0;
  for (int i = 0; i <= UtiwakeBumonCount + 1; ++i) {
    if (FMarks[i] != 1) continue;
    report::TReportObject& header = r.Memo("Memo" + std::to_string(k + 3));
    report::TReportObject& amount = r.Memo("Memo" + std::to_string(k + 34));
    header.Visible = amount.Visible = true;
    // The captions are indexed one higher than the block positions.
    header.Text = NarrowSpacesTrim(UtiwakeCaption[i + 1]);
    header.Left = amount.Left = report::MmToUnits(FWidth * k + 70);
    header.Width = amount.Width = report::MmToUnits(FWidth);
    amount.DataSet = "frxDBDataset2";
    amount.DataField = Query1->Fields()[kBumonAmountStart + i]->FieldName();
    ++k;
  }
  // The frame ends at the last column, not at the paper edge, because the division may leave a few
  // millimetres over.
  const double total = report::MmToUnits(FWidth * FCount + 70);
  r.Line("Line2").Left = total;
  r.Line("Line3").Width = total;
  r.Shape("Shape1").Width = total;
  r.Shape("ShapeColor").Width = total;
  r.Band("MasterData1").Font.Size = rtl::StrToIntDef(Edit2->Caption(), 9);
  // The right margin of 10 mm is the one already counted in kListFixedMm and in the heading width
  // below; the three must agree.
  SetPage(r, 10);
  FitHeadings(r, PaperWidthMm() - margin - 10);
  r.Shape("ShapeColor").Visible = RadioGroup6->ItemIndex() == 0;
}

void TBumonPForm::Button1Click() {
  // The result is not used: the conversion raises an error for a line spacing that is not a whole
  // number, before any data is read.
  rtl::StrToInt(Edit1->Caption());
  // The limit comes first because ColumnPrints, called through SelectColumns, tests against it.
  FLimit = DepthLimit();
  std::string start, end;
  PeriodTexts(start, end);
  const int choice = RadioGroup3->ItemIndex();
  SelectColumns(ChoiceSQL(SetSQL(), false), FModes[choice]);
  // Checked before the layout, which has a fixed set of memos to place the columns in.
  if (FCount > kMaxListColumns) {
    ui::ShowMessage(kTooManyColumns + std::to_string(FCount));
    return;
  }
  // Without a column or a row there is nothing to lay out (and no width to share).
  if (FCount == 0 || FRows == 0) {
    ui::ShowMessage(kNothingToPrint);
    return;
  }
  SetListLayout(FTitles[choice], start, end, "");
  ReportPreview(*frxReport2, *Query1);
}

// ---- the cross-tab ----------------------------------------------------------------------

void TBumonPForm::RecreateWKTBL() {
  WKTBL->Close();
  // The table is dropped and built anew for each cross-tab print, so no rows of an earlier print
  // remain.
  if (WKTBL->Exists()) WKTBL->DeleteTable();
  auto& fields = WKTBL->FieldDefs();
  fields.Clear();
  fields.Add("B_ID", db::ftInteger);
  fields.Add("Code", db::ftInteger);
  fields.Add("FlgA", db::ftInteger);
  fields.Add("科目名", db::ftString, WidenedTextSize(40));
  fields.Add("部門区分１", db::ftString, WidenedTextSize(20));
  fields.Add("部門区分２", db::ftString, WidenedTextSize(20));
  fields.Add("Bkei", db::ftInteger);
  fields.Add("部門名", db::ftString, WidenedTextSize(40));
  fields.Add("金額", db::ftCurrency);
  WKTBL->IndexDefs().Clear();
  // The unique key allows one row per column position and account code, so a code that repeats
  // within the breakdown would make Post fail.
  WKTBL->IndexDefs().Add("", "B_ID;Code", {db::ixPrimary, db::ixUnique});
  WKTBL->CreateTable();
}

// Turns each breakdown row into one record per printed column, the shape the cross-tab needs. As
// in SelectColumns, FLimit must already be set.
void TBumonPForm::FillCrossTable(const std::string& SQL, int Mode) {
  FMarks.fill(0);
  FCount = 0;
  FRows = 0;
  const int n = UtiwakeBumonCount;
  // Choices 4 and up come from utiwake2, where SNo rather than code supplies the row key.
  const bool fundRows = RadioGroup3->ItemIndex() >= 4;
  Query1->Close();
  Query1->SetSQLText(SQL);
  Query1->Open();
  try {
    FBumon->Open();
    WKTBL->Open();
    for (Query1->First(); !Query1->Eof(); Query1->Next()) {
      for (int i = 0; i <= n + 1; ++i) {
        // The columns are chosen while the first row is read, and later rows reuse the marks,
        // since the choice does not depend on the row. A breakdown without rows therefore leaves
        // FCount at 0.
        if (FRows == 0 && ColumnPrints(i, Mode, FLimit)) {
          FMarks[i] = 1;
          ++FCount;
        }
        if (FMarks[i] != 1) continue;
        db::TField& amount = *Query1->Fields()[kBumonAmountStart + i];
        WKTBL->Append();
        // The block position serves as the column key, which keeps two departments with the same
        // name apart.
        WKTBL->FieldByName("B_ID")->SetAsInteger(i);
        WKTBL->FieldByName("Code")->SetAsInteger(
            rtl::StrToIntDef(Query1->FieldByName(fundRows ? "SNo" : "code")->AsString(), 0));
        WKTBL->FieldByName("FlgA")->SetAsInteger(Query1->FieldByName("FlgA")->AsInteger());
        WKTBL->FieldByName("科目名")->SetAsString(Query1->FieldByName("科目名")->AsString());
        WKTBL->FieldByName("Bkei")->SetAsInteger(UtiwakeLevel[i + 1]);
        // Position n-1 is the total column; it gets a fixed caption when the depth is not chosen
        // by hand.
        WKTBL->FieldByName("部門名")->SetAsString(RadioGroup7->ItemIndex() == 0 && i == n - 1
                                                      ? std::string("合計")
                                                      : NarrowSpacesTrim(UtiwakeCaption[i + 1]));
        // A null amount leaves the field null instead of becoming 0.
        if (!amount.IsNull()) WKTBL->FieldByName("金額")->SetAsCurrency(amount.AsCurrency());
        WKTBL->Post();
      }
      ++FRows;
    }
  } catch (...) {
    // A record still being filled is dropped before the table is closed, so that no half-written
    // row is left pending.
    if (WKTBL->State() == db::dsInsert) WKTBL->Cancel();
    WKTBL->Close();
    FBumon->Close();
    Query1->Close();
    throw;
  }
  WKTBL->Close();
  FBumon->Close();
  Query1->Close();
}

void TBumonPForm::MakeCrossScript(const std::string& Title, const std::string& Start, const std::string& End,
                                  const std::string& FormNumber) {
  report::TReport& r = *frxReport1;
  // Both texts are whole numbers here: the print converted them before it began.
  const int spacing = rtl::StrToInt(Edit1->Caption());
  const int fontSize = rtl::StrToInt(Edit2->Caption());
  r.Memo("memoPage").Text = "- [<page>+" + Edit5->Caption() + "-1]" + " -";
  r.Memo("memoPage").Visible = RadioGroup9->ItemIndex() == 0;
  const int margin = rtl::StrToIntDef(Edit4->Caption(), 0);
  r.Memo("MemoTitle").Text = Title;
  r.Memo("MemoStart").Text = Start + "   " + End;
  r.Memo("meisyou").Text = Houjinmei;
  r.Memo("youshiki").Text = FormNumber;

  // A4 portrait with a 15 mm margin leaves 120 mm: 4 columns get 30 mm each, while 10 columns
  // would get 12 and are raised to 20. FCount must not be 0, which Button2Click ensures.
  FWidth = std::max(kCrossMinColumnMm, (PaperWidthMm() - margin - kCrossFixedMm) / FCount);
  report::TCrossView& cross = r.CrossView("DBCross1");
  const double height = report::MmToUnits(spacing);
  // The handlers run after this method has returned, so they capture the height and the shading
  // flag by value. Each print installs them again with the current options.
  cross.OnCalcHeight = [height](int, const report::TCrossValues&, double& Height) { Height = height; };
  const bool shade = RadioGroup6->ItemIndex() == 0;
  cross.OnPrintCell = [shade](report::TReportObject& Memo, int, int, int, const report::TCrossValues& RowValues,
                              const report::TCrossValues&, const db::Variant&) {
    // The second row value is the account level FlgA, compared as text; only rows at level 3 are
    // shaded.
    if (shade && RowValues.size() > 1 && RowValues[1].AsString() == "3") Memo.Color = kCrossHeadingShade;
  };
  cross.Cell(0).DisplayFormat = "%8.0n";
  cross.Cell(0).Font.Size = fontSize;
  cross.RowHeader(2).Font.Size = fontSize;
  for (int k = 0; k < 3; ++k) cross.ColumnHeader(k).Width = report::MmToUnits(FWidth);
  // The account's code and level and the column's level and position only order the
  // table: they take no room and print nothing. The code leads the rows, so that a
  // heading and an account of the same name stay two rows in the chart's order.
  for (int k = 0; k < 2; ++k) {
    cross.RowHeader(k).Visible = false;
    cross.RowHeader(k).Width = 0;
  }
  for (int k = 1; k < 3; ++k) {
    cross.ColumnHeader(k).Visible = false;
    cross.ColumnHeader(k).Height = 0;
  }
  cross.Cell(0).HideZeros = RadioGroup4->ItemIndex() == 1;
  // The right margin of 5 mm is also taken off the heading width in the next call, so both must
  // change together.
  SetPage(r, 5);
  FitHeadings(r, PaperWidthMm() - margin - 5);
}

void TBumonPForm::Button2Click() {
  // Both entries are converted before RecreateWKTBL, so a bad number stops the print while the old
  // scratch table is still untouched. MakeCrossScript relies on this check.
  rtl::StrToInt(Edit1->Caption());
  rtl::StrToInt(Edit2->Caption());
  RecreateWKTBL();
  FLimit = DepthLimit();
  std::string start, end;
  PeriodTexts(start, end);
  const int choice = RadioGroup3->ItemIndex();
  FillCrossTable(ChoiceSQL(SetCrossSQL(), true), FModes[choice]);
  // Covers both an empty breakdown and one with every column filtered out; there is no upper limit
  // on columns here.
  if (FCount == 0) {
    ui::ShowMessage(kNothingToPrint);
    return;
  }
  MakeCrossScript(FTitles[choice], start, end, "");
  ReportPreview(*frxReport1, *WKTBL);
}

}  // namespace app
