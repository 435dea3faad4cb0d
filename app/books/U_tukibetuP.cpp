// The monthly tables' print dialog: its options, its query and the month-column list.
#include "app/books/U_tukibetuP.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/books/U_tukibetuCalc.h"
#include "app/core/Mylib.h"
#include "app/books/BooksShared.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/report/report_expression.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

const char* const kSuffixChanges = "の月別増減";
const char* const kSuffixCumulative = "の月別累計";
const char* const kDefaultMargin = "15";
// The name column's width in mm; the amount columns share what is left of the paper
// after it, the left margin and 10 mm.
constexpr double kNameColumn = 70;
constexpr double kNarrowestName = 25;

void InstallTukibetuShading(report::TReport& Report) {
  Report.SetHook("ShapeColorOnBeforePrint", [](report::THookArgs& A) {
    auto* shape = dynamic_cast<report::TReportObject*>(&A.Sender);
    if (shape == nullptr) return;
    bool heading = false;
    if (shape->Parent != nullptr)
      if (report::TReportDataSet* rds = A.Report.FindDataSet(shape->Parent->DataSet))
        if (db::TDataSet* ds = rds->DataSet(); ds != nullptr && ds->Active())
          if (db::TField* flgA = ds->FindField("FlgA"); flgA != nullptr && !flgA->IsNull())
            heading = flgA->AsInteger() == 3;
    shape->Color = heading ? TtukibetuPForm::kHeadingShade : ui::clWhite;
  });
}

std::string MemoName(int Number) { return "memo" + std::to_string(Number); }

}  // namespace

// A row of the totals that close a monthly table: its name ends in 合計 or 差額.
static bool TukibetuTotalRow(kolvex::comp::TKOLVEXQuery& Query) {
  db::TField* name = Query.FindField("科目名");
  if (name == nullptr) return false;
  std::string text = rtl::Trim(name->AsString());
  while (text.size() >= 3 && text.compare(text.size() - 3, 3, "　") == 0) text.erase(text.size() - 3);
  for (const std::string end : {"合計", "差額"})
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

TtukibetuPForm::TtukibetuPForm(db::TComponent* Owner) : TPrintOptionForm(Owner, kFormID, 714, 386) {
  SetName("tukibetuPForm");
  SetCaption("月別集計の印刷");

  RadioGroupK = NewRadioGroup("RadioGroupK", "印刷する表", {}, 0, 12, 8, 180, 90);
  RadioGroup1 = NewRadioGroup("RadioGroup1", "０円の科目", {"印刷する", "印刷しない"}, 1, 12, 104, 180, 50);
  RadioGroup1B = NewRadioGroup("RadioGroup1B", "大科目の0円", {"印刷する", "印刷しない"}, 1, 12, 160, 180, 50);
  RadioGroup2 = NewRadioGroup("RadioGroup2", "印刷範囲",
                              {"全ての科目", "小科目は表示しない", "準大科目以上を表示", "大科目以上を表示"}, 0, 204, 8,
                              180, 110);
  RadioGroup4 = NewRadioGroup("RadioGroup4", "０円の表示", {"する", "しない"}, 1, 204, 124, 180, 50);
  RadioGroup8 = NewRadioGroup("RadioGroup8", "大科目の網掛け", {"する", "しない"}, 0, 204, 180, 180, 50);
  RadioGroup10 = NewRadioGroup("RadioGroup10", "", {"縦置", "横置"}, 0, 396, 8, 160, 50);
  RadioGroup11 = NewRadioGroup("RadioGroup11", "", {"A4用紙", "A3用紙"}, 0, 396, 64, 160, 50);
  RadioGroupMode = NewRadioGroup("RadioGroupMode", "", {"月別増減", "月別累計"}, 0, 396, 300, 160, 50);
  RadioGroupMode->SetVisible(false);
  Label1 = NewLabel("行間隔(標準　5mm)", 396, 124, 150);
  Edit1 = NewEdit("Edit1", "5", 520, 122, 40, 0);
  Label2 = NewLabel("フォントサイズ(標準　8)", 396, 154, 150);
  Edit2 = NewEdit("Edit2", "9", 520, 152, 40, 0);
  Label3 = NewLabel("横幅(12月ー18)", 396, 184, 150);
  Edit3 = NewEdit("Edit3", "18", 520, 182, 40, 0);
  Label3->SetVisible(false);
  Edit3->SetVisible(false);
  Label4 = NewLabel("左余白  mm", 396, 214, 150);
  Edit4 = NewEdit("Edit4", kDefaultMargin, 520, 212, 40, 0);
  Button1 = NewButton("Button1", "印　　刷", 570, 16, 120);
  Button2 = NewButton("Button2", "閉じる", 570, 300, 120);
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrCancel);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{RadioGroupK, RadioGroup1, RadioGroup1B, RadioGroup2,
                                                               RadioGroup4, RadioGroup8, RadioGroup10, RadioGroup11,
                                                               Edit1, Edit2, Edit4, Button1, Button2})
    c->SetTabOrder(tab++);

  FStatementChoice = RadioGroupK;
  FZeroAccount = RadioGroup1;
  FHeadingZero = RadioGroup1B;
  FPrintRange = RadioGroup2;
  FShading = RadioGroup8;
  FZeroDisplay = RadioGroup4;
  FLineSpacing = Edit1;
  FFontSize = Edit2;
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

  Query1 = new kolvex::comp::TKOLVEXQuery(this);
  Query1->SetName("Query1");
  Query1->SetSessionName("BBB");
  Query1->SetDatabaseName("WWW");
  FData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Query1);
  frxReport2 = std::make_unique<report::TReport>();
  frxReport2->LoadFromResource("tukibetu");
  frxReport2->AddDataSet(DM->frxDBDatasetHead.get());
  frxReport2->AddDataSet(FData.get());
  InstallTukibetuShading(*frxReport2);
  // The total rows at the foot of the table (当期支出合計, 当期収支差額, 次期繰越収支差額)
  // never make a page of their own: the row before them and each of them go on with the
  // row after, so that a page break falls above the last account at the latest. A
  // shaded heading goes on with the first row under it.
  frxReport2->Band("MasterData1").KeepWithNext = [this] {
    db::TField* level = Query1->FindField("FlgA");
    const bool heading = level != nullptr && !level->IsNull() && level->AsInteger() == 3;
    if (heading || TukibetuTotalRow(*Query1)) return !Query1->Eof();
    // Next on the last row stays there (only Eof is set): step back only from a row it
    // reached, or the band's walk would lose its place.
    Query1->Next();
    if (Query1->Eof()) return false;
    const bool beforeTotals = TukibetuTotalRow(*Query1);
    Query1->Prior();
    return beforeTotals;
  };

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
}

TtukibetuPForm::~TtukibetuPForm() = default;

void TtukibetuPForm::FormShow() {
  SetBounds(Left(), Top(), 714, 386);
  LoadOptions();
  // An empty stored margin keeps the default.
  if (Edit4->Caption().empty()) Edit4->SetText(kDefaultMargin);
  RadioGroupMode->SetItemIndex(FMode == 1 ? 1 : 0);
  RadioGroupK->Items().Clear();
  const int statements = EditionCode == "Pelnax1" || EditionCode == "Morvix1" ? 2 : 3;
  for (int i = 0; i < statements; ++i) RadioGroupK->Items().Add(StatementTitle[static_cast<size_t>(i)]);
  RadioGroupK->SetItemIndex(FStatement >= 0 && FStatement < statements ? FStatement : 0);
  RadioGroup1Click();
}

void TtukibetuPForm::FormClose() { StoreOptions(); }

void TtukibetuPForm::RadioGroup1Click() { ZeroAccountClick(); }

std::string TtukibetuPForm::SetSQL() const {
  std::string zero;
  if (RadioGroup1->ItemIndex() != 0)
    zero = RadioGroup1B->ItemIndex() != 0 ? " and kubun=1 " : " and ((kubun=1) or (FlgA>=3))  ";
  std::string range;
  switch (RadioGroup2->ItemIndex()) {
    case 1: range = " and (FlgE<>1) "; break;
    case 2: range = " and ((FlgA>=2) or (FlgG=999) or (FlgG=112) ) "; break;
    case 3: range = " and ((FlgA>=3) or (FlgG=999) or (FlgG=112) ) "; break;
    default: break;
  }
  return zero + range;
}

bool TtukibetuPForm::SetListLayout(report::TReport& Report, const std::string& Title, const std::string& SQL) {
  const int margin = rtl::StrToIntDef(Edit4->Caption(), 0);
  Report.Memo("MemoTitle").Text = Title + SeiriTitleSuffix();
  Report.Memo("meisyou").Text = Houjinmei;
  TKOLVEXTable& head = *DM->head;
  const bool headOpen = head.Active();
  if (!headOpen) head.Open();
  try {
    head.First();
    Report.Memo("MemoStart").Text = DM->dspDate(head.FieldByName("自期日")->AsDateTime(), 1) + "   " +
                                    DM->dspDate(head.FieldByName("至期日")->AsDateTime(), 2);
    Report.Memo("bumonmei").Text = head.FieldByName("施設名")->AsString();
  } catch (...) {
    if (!headOpen) head.Close();
    throw;
  }
  if (!headOpen) head.Close();

  Query1->Close();
  Query1->SetSQLText(SQL);
  Query1->Open();
  const int columns = Query1->FieldCount() - kMonthlyFirstMonth;
  if (columns > kMaxColumns) {
    Query1->Close();
    ui::MessageDlg(TCalc5::kTukibetuPeriodMessage, ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  FData->RebuildAliases();
  for (int n = 0; n < kMaxColumns; ++n) {
    Report.Memo(MemoName(n + 3)).Visible = false;
    report::TReportObject& data = Report.Memo(MemoName(n + 34));
    data.Visible = false;
    data.HideZeros = RadioGroup4->ItemIndex() == 1;
  }
  Report.Shape("ShapeColor").Height = std::trunc(rtl::StrToIntDef(Edit1->Caption(), 5) * 3.7795);
  const bool a3 = RadioGroup11->ItemIndex() == 1;
  bool landscape = RadioGroup10->ItemIndex() == 1;
  // The month columns share what the name column leaves; a figure never breaks nor
  // prints under report::SmallestFigureSize: where the widest one does not fit at that
  // size, the name column gives way (down to kNarrowestName, or the room its widest name
  // needs at that size), then a portrait page turns to landscape, and then the months
  // print in two parts, each on pages of its own, before the figures would shrink past
  // their column.
  report::TReportFont& rowFont = Report.Band("MasterData1").Font;
  const report::TReportObject& figure = Report.Memo(MemoName(34));
  // The name column gives way no further than its widest name needs at the smallest size
  // a name shrinks to (its indent included): a name takes one line of the row.
  const report::TReportObject& nameMemo = Report.Memo("Memo33");
  double narrowest = kNarrowestName;
  {
    report::TReportFont smallest = rowFont;
    smallest.Size = report::SmallestFigureSize;
    double widest = 0;
    for (Query1->First(); !Query1->Eof(); Query1->Next())
      if (const db::TField* name = Query1->FindField("科目名"); name != nullptr && !name->IsNull())
        widest = std::max(widest, report::TextWidth(smallest, rtl::TrimRight(name->AsString())));
    Query1->First();
    // The name prints a millimetre in from the column's left rule (Memo33 below).
    narrowest = std::max(narrowest, 1 + (widest + 2 * nameMemo.GapX + 1) / 3.7795);
  }
  double nameColumn = kNameColumn, w = 0;
  int parts = 1;
  for (bool fits = false; !fits;) {
    const double paperWidth = a3 ? (landscape ? 420 : 297) : (landscape ? 297 : 210);
    const int shown = (columns + parts - 1) / parts;
    for (nameColumn = kNameColumn;; nameColumn -= 5) {
      w = shown > 0 ? std::trunc((paperWidth - margin - 10 - nameColumn) / shown) : 0;
      rowFont.Size = rtl::StrToIntDef(Edit2->Caption(), 9);
      fits = ShrinkToWidestFigure(rowFont, report::MmToUnits(w) - 2 * figure.GapX, columns, figure.DisplayFormat);
      if (fits || nameColumn - 5 < narrowest) break;
    }
    if (fits || parts > 1) break;
    if (landscape) parts = 2;
    landscape = true;
  }
  const int perPart = (columns + parts - 1) / parts;
  // One part's months (the year's total with the last), and the rules, the shading and
  // the headings as wide as its table.
  auto placeColumns = [this, &Report, columns, perPart, nameColumn, w](int Part) {
    const int first = Part * perPart, count = std::max(0, std::min(perPart, columns - first));
    Report.Memo("Memo2").Width = report::MmToUnits(nameColumn);
    Report.Memo("Memo33").Width = report::MmToUnits(nameColumn - 1);
    for (int n = 0; n < kMaxColumns; ++n) {
      report::TReportObject& head = Report.Memo(MemoName(n + 3));
      report::TReportObject& data = Report.Memo(MemoName(n + 34));
      head.Visible = data.Visible = n < count;
      if (n >= count) continue;
      const db::TField& field = *Query1->Fields()[kMonthlyFirstMonth + first + n];
      head.Text = NarrowSpacesTrim(field.DisplayLabel());
      data.DataSet = "frxDBDataset1";
      data.DataField = field.FieldName();
      for (report::TReportObject* o : {&head, &data}) {
        o->Left = report::MmToUnits(w * n + nameColumn);
        o->Width = report::MmToUnits(w);
      }
    }
    const double rowWidth = report::MmToUnits(w * count + nameColumn);
    Report.Line("Line3").Width = rowWidth;
    Report.Line("Line4").Width = rowWidth;
    Report.Shape("Shape1").Width = rowWidth;
    Report.Shape("ShapeColor").Width = rowWidth;
    // The unit note stays at the right end of the table on any paper; the title, the
    // period and the page number are centred over the table, and the corporation and the
    // facility share the line left of the unit note.
    report::TReportObject& unit = Report.Memo("youshiki");
    unit.Left = std::max(0.0, rowWidth - unit.Width);
    for (const char* name : {"MemoTitle", "MemoStart", "Memo1"}) {
      report::TReportObject& memo = Report.Memo(name);
      memo.Left = 0;
      memo.Width = rowWidth;
    }
    report::TReportObject& corporation = Report.Memo("meisyou");
    report::TReportObject& facility = Report.Memo("bumonmei");
    corporation.Left = 0;
    corporation.Width = std::min(report::MmToUnits(100), unit.Left / 2);
    facility.Left = corporation.Width;
    facility.Width = std::max(0.0, unit.Left - facility.Left);
  };
  placeColumns(0);
  Report.Parts = parts;
  Report.OnPart = parts > 1 ? std::function<void(int)>(placeColumns) : std::function<void(int)>();
  Report.Line("Line4").Visible = RadioGroupK->ItemIndex() == 0;
  for (int n = 0; n < kMaxColumns; ++n) Report.Memo(MemoName(n + 34)).WordWrap = false;
  report::TReportPage& page = *Report.Pages()[0];
  page.SetPaperSize(a3 ? 8 : 9);
  page.Landscape = landscape;
  page.LeftMargin = margin;
  page.RightMargin = 10;
  page.TopMargin = 10;
  page.BottomMargin = 5;
  Report.Shape("ShapeColor").Visible = RadioGroup8->ItemIndex() == 0;
  return true;
}

// A figure wider than its month column would run into the column beside it. The rows'
// font shrinks, half a point at a time and to the smallest size a figure prints at, until
// the widest figure of the table fits; false when it does not fit even then.
bool TtukibetuPForm::ShrinkToWidestFigure(report::TReportFont& Font, double Room, int Columns,
                                          const std::string& Format) {
  const bool hideZeros = RadioGroup4->ItemIndex() == 1;
  std::vector<std::string> texts;
  for (Query1->First(); !Query1->Eof(); Query1->Next())
    for (int n = 0; n < Columns; ++n) {
      const db::TField& field = *Query1->Fields()[kMonthlyFirstMonth + n];
      if (field.IsNull()) continue;
      report::TExprValue value;
      value.kind = report::TExprValue::Number;
      value.num = field.AsFloat();
      texts.push_back(report::FormatValue(value, Format, hideZeros));
    }
  Query1->First();
  auto widest = [&] {
    double most = 0;
    for (const std::string& t : texts) most = std::max(most, report::TextWidth(Font, t));
    return most;
  };
  while (Font.Size > report::SmallestFigureSize && widest() > Room)
    Font.Size = std::max(report::SmallestFigureSize, Font.Size - 0.5);
  return widest() <= Room;
}

void TtukibetuPForm::Button1Click() {
  const int k = RadioGroupK->ItemIndex();
  const std::string suffix = RadioGroupMode->ItemIndex() == 1 ? kSuffixCumulative : kSuffixChanges;
  std::string sql;
  switch (k) {
    case 1: sql = "Select * From Mtukibetu where FlgB>=2 " + SetSQL() + " Order By code"; break;
    case 2: sql = "Select * From Mtukibetu2 where FlgB>=2 " + SetSQL() + " Order By SNo"; break;
    default: sql = "Select * From Mtukibetu where FlgB=1 " + SetSQL() + " Order By FlgC,code"; break;
  }
  const std::string title = StatementTitle[static_cast<size_t>(k >= 0 && k <= 2 ? k : 0)] + suffix;
  DM->DispHead->Open();
  try {
    if (SetListLayout(*frxReport2, title, sql)) ReportPreview(*frxReport2, *Query1);
  } catch (...) {
    DM->DispHead->Close();
    Query1->Close();
    throw;
  }
  DM->DispHead->Close();
  Query1->Close();
}

}  // namespace app
