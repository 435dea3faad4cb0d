// The print and page-setup dialogs and printing through QPrinter. A printer draws each
// page at its own resolution; the pages are scaled from report units (96 per inch) as
// the PDF export does, so a page prints as it exports.
#include "platform/report/print_dialogs.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

#include "platform/report/report.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"

namespace report {
namespace {

// Builds two modal forms, one for print settings and one for page settings, and draws prepared
// pages to a printer or into a PDF. Each form fills its controls from a settings struct, closes
// through OK only once Valid accepts the entries, and hands them back through Settings.
// PageSettingsOf and ApplyPageSettings carry page settings between a report's pages and that
// struct. PrintPages settles the page range, opens the output and draws the pages copy by copy. An
// empty printer name stands for PDF output along this whole path.
template <class T>
T* Make(ui::TForm* form, int left, int top, int width, int height) {
  T* c = new T(form);
  c->SetParent(form);
  c->SetBounds(left, top, width, height);
  return c;
}

// Takes the same top as the edit beside it; the 4 added here brings the text down towards the
// middle of a 24-high edit.
ui::TLabel* Label(ui::TForm* form, int left, int top, const std::string& caption) {
  auto* l = Make<ui::TLabel>(form, left, top + 4, 90, 20);
  l->SetCaption(caption);
  return l;
}

// Cancel carries a modal result and so closes the form by itself. OK gets none here, because each
// dialog ties its click to Valid first; a modal result on it would let unchecked entries through.
void Buttons(ui::TForm* form, int top, ui::TButton*& ok, ui::TButton*& cancel) {
  ok = Make<ui::TButton>(form, 150, top, 90, 28);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  cancel = Make<ui::TButton>(form, 250, top, 90, 28);
  cancel->SetCaption("キャンセル");
  cancel->SetCancel(true);
  cancel->SetModalResult(ui::mrCancel);
}

// A whole number typed in an edit; false when the text is none.
bool IntOf(const ui::TEdit* e, int& out) {
  // stoi throws on empty text, on text with no number at its start and on a number too large for
  // int. out then keeps its old value.
  try {
    out = std::stoi(rtl::Trim(e->Text()));
    return true;
  } catch (...) {
    return false;
  }
}

// stod stops at the first character it cannot use, so the count it used is compared with the
// length: "12.5" uses 4 of 4 and passes, "12mm" uses 2 of 4 and is refused. It also accepts "inf"
// and "nan", hence the isfinite test. out may have changed even when the result is false.
bool MmOf(const ui::TEdit* e, double& out) {
  try {
    size_t used = 0;
    std::string t = rtl::Trim(e->Text());
    out = std::stod(t, &used);
    return used == t.size() && std::isfinite(out);
  } catch (...) {
    return false;
  }
}

// to_string writes six decimals, which are cut back for the edit: 12.5 goes from "12.500000" to
// "12.5", and 10 from "10.000000" over "10." to "10". The point stops the stripping, so the 0 of
// "10" stays.
std::string MmText(double mm) {
  std::string s = std::to_string(mm);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---- print dialog

TPrintDialog::TPrintDialog(db::TComponent* owner, const TPrintSettings& s, int pageCount)
    : ui::TForm(owner), pageCount_(pageCount) {
  SetName("PrintDialog");
  SetCaption("印刷");
  SetBorderStyle(ui::bsDialog);
  SetBounds(0, 0, 360, 250);
  SetPosition(ui::poScreenCenter);
  Label(this, 10, 10, "プリンタ");
  PrinterBox = Make<ui::TComboBox>(this, 100, 10, 240, 24);
  PrinterBox->SetStyle(ui::csDropDownList);
  for (const QPrinterInfo& p : QPrinterInfo::availablePrinters()) PrinterBox->Items().Add(p.printerName().toStdString());
  // The PDF entry must go in last: when no printer was saved, or the saved one is not in the list,
  // the selection falls back to the last item.
  PrinterBox->Items().Add(kPdfPrinter);
  int index = s.Printer.empty() ? -1 : PrinterBox->Items().IndexOf(s.Printer);
  PrinterBox->SetItemIndex(index >= 0 ? index : PrinterBox->Items().Count() - 1);
  Label(this, 10, 40, "ファイル名");
  FileEdit = Make<ui::TEdit>(this, 100, 40, 240, 24);
  FileEdit->SetText(s.OutputFile);
  Label(this, 10, 70, "部数");
  CopiesEdit = Make<ui::TSpinEdit>(this, 100, 70, 80, 24);
  CopiesEdit->SetMinValue(1);
  CopiesEdit->SetMaxValue(999);
  CopiesEdit->SetValue(std::max(1, s.Copies));
  RangeGroup = Make<ui::TRadioGroup>(this, 10, 100, 170, 70);
  RangeGroup->SetCaption("印刷範囲");
  RangeGroup->Items().Add("すべて");
  RangeGroup->Items().Add("ページ指定");
  // A saved FromPage above 0 means a range was chosen; 0 selects all pages.
  RangeGroup->SetItemIndex(s.FromPage > 0 ? 1 : 0);
  FromEdit = Make<ui::TEdit>(this, 190, 130, 60, 24);
  ToEdit = Make<ui::TEdit>(this, 270, 130, 60, 24);
  FromEdit->SetText(std::to_string(s.FromPage > 0 ? s.FromPage : 1));
  ToEdit->SetText(std::to_string(s.ToPage > 0 ? s.ToPage : std::max(1, pageCount)));
  Buttons(this, 190, OkButton, CancelButton);
  OkButton->OnClick = [this](db::TComponent*) {
    if (Valid()) SetModalResult(ui::mrOk);
  };
}

// PDF output needs a file name, and a range must lie within the report: of 12 pages, 3 to 12
// passes, while 5 to 4 and 3 to 13 are refused. The range edits are read only when the range is
// selected, so leftover text in them does not block printing everything.
bool TPrintDialog::Valid() {
  TPrintSettings s = Settings();
  if (s.Printer.empty() && rtl::Trim(s.OutputFile).empty()) {
    ui::MessageDlg("出力するファイル名を入力してください。", ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  if (RangeGroup->ItemIndex() == 1) {
    int from = 0, to = 0;
    if (!IntOf(FromEdit, from) || !IntOf(ToEdit, to) || from < 1 || to < from || to > pageCount_) {
      ui::MessageDlg("ページ範囲は 1 から " + std::to_string(pageCount_) + " の間で指定してください。",
                     ui::mtWarning, ui::mbOKOnly);
      return false;
    }
  }
  return true;
}

// Turns the PDF entry back into the empty Printer that PrintPages expects. Without a selected
// range both page numbers stay 0, meaning all pages. The results of IntOf are not looked at,
// because the OK button has had Valid check the texts.
TPrintSettings TPrintDialog::Settings() const {
  TPrintSettings s;
  std::string printer = PrinterBox->Caption();
  if (printer != kPdfPrinter) s.Printer = printer;
  s.OutputFile = rtl::Trim(FileEdit->Text());
  s.Copies = static_cast<int>(std::max<int64_t>(1, CopiesEdit->Value()));
  if (RangeGroup->ItemIndex() == 1) {
    IntOf(FromEdit, s.FromPage);
    IntOf(ToEdit, s.ToPage);
  }
  return s;
}

// ---- page setup

TPageSetupDialog::TPageSetupDialog(db::TComponent* owner, const TPageSettings& s) : ui::TForm(owner) {
  SetName("PageSetupDialog");
  SetCaption("ページ設定");
  SetBorderStyle(ui::bsDialog);
  SetBounds(0, 0, 360, 260);
  SetPosition(ui::poScreenCenter);
  PaperGroup = Make<ui::TRadioGroup>(this, 10, 10, 160, 120);
  PaperGroup->SetCaption("用紙");
  // The order must match the Paper enum: the item index is cast to and from it, and Valid uses the
  // enum as an index into its size tables.
  for (const char* p : {"A4", "A3", "A5", "B5"}) PaperGroup->Items().Add(p);
  PaperGroup->SetItemIndex(static_cast<int>(s.PaperKind));
  OrientationGroup = Make<ui::TRadioGroup>(this, 180, 10, 160, 70);
  OrientationGroup->SetCaption("印刷の向き");
  OrientationGroup->Items().Add("縦");
  OrientationGroup->Items().Add("横");
  OrientationGroup->SetItemIndex(s.Landscape ? 1 : 0);
  Label(this, 10, 140, "余白 左");
  LeftEdit = Make<ui::TEdit>(this, 100, 140, 60, 24);
  Label(this, 180, 140, "右");
  RightEdit = Make<ui::TEdit>(this, 270, 140, 60, 24);
  Label(this, 10, 170, "上");
  TopEdit = Make<ui::TEdit>(this, 100, 170, 60, 24);
  Label(this, 180, 170, "下");
  BottomEdit = Make<ui::TEdit>(this, 270, 170, 60, 24);
  LeftEdit->SetText(MmText(s.LeftMargin));
  RightEdit->SetText(MmText(s.RightMargin));
  TopEdit->SetText(MmText(s.TopMargin));
  BottomEdit->SetText(MmText(s.BottomMargin));
  Buttons(this, 210, OkButton, CancelButton);
  OkButton->OnClick = [this](db::TComponent*) {
    if (Valid()) SetModalResult(ui::mrOk);
  };
}

bool TPageSetupDialog::Valid() {
  double m[4];
  // m takes this order, so m[0] + m[1] is set against the paper's width and m[2] + m[3] against
  // its height.
  const ui::TEdit* edits[4] = {LeftEdit, RightEdit, TopEdit, BottomEdit};
  for (int i = 0; i < 4; ++i)
    if (!MmOf(edits[i], m[i]) || m[i] < 0 || m[i] > 100) {
      ui::MessageDlg("余白は 0 から 100 mm の数で指定してください。", ui::mtWarning, ui::mbOKOnly);
      return false;
    }
  TPageSettings s = Settings();
  // Upright widths and, below, heights in mm, in the order of the Paper enum. Landscape swaps the
  // two.
  static const double widths[] = {210, 297, 148, 182};
  double w = widths[s.PaperKind];
  static const double heights[] = {297, 420, 210, 257};
  double pw = s.Landscape ? heights[s.PaperKind] : w, ph = s.Landscape ? w : heights[s.PaperKind];
  // More than 10 mm must remain between opposite margins. On upright A4, 210 wide, left and right
  // must stay below 200 together: 100 and 99 pass, 100 and 100 are refused.
  if (m[0] + m[1] >= pw - 10 || m[2] + m[3] >= ph - 10) {
    ui::MessageDlg("余白が用紙に対して大きすぎます。", ui::mtWarning, ui::mbOKOnly);
    return false;
  }
  return true;
}

TPageSettings TPageSetupDialog::Settings() const {
  TPageSettings s;
  // An index outside 0 to 3, such as -1 for no selection, would make an enum value that reads past
  // the tables in Valid; -1 becomes A4.
  s.PaperKind = static_cast<TPageSettings::Paper>(std::clamp(PaperGroup->ItemIndex(), 0, 3));
  s.Landscape = OrientationGroup->ItemIndex() == 1;
  MmOf(LeftEdit, s.LeftMargin);
  MmOf(RightEdit, s.RightMargin);
  MmOf(TopEdit, s.TopMargin);
  MmOf(BottomEdit, s.BottomMargin);
  return s;
}

// Reads the first page that is no subreport. A report without such a page yields the defaults of
// TPageSettings.
TPageSettings PageSettingsOf(const TReport& report) {
  TPageSettings s;
  for (const TReportPage* p : report.Pages()) {
    if (p->IsSubReport) continue;
    // The shorter side identifies the paper whichever way round the sides are stored: 297 gives
    // A3, 210 A4, 182 B5 and 148 A5. Other sizes fall into the nearest range, so 216 counts as A4.
    double shortSide = std::min(p->PaperWidth, p->PaperHeight);
    s.PaperKind = shortSide >= 296 ? TPageSettings::A3
                  : shortSide < 150 ? TPageSettings::A5
                  : shortSide < 200 ? TPageSettings::B5
                                    : TPageSettings::A4;
    s.Landscape = p->Landscape;
    s.LeftMargin = p->LeftMargin;
    s.RightMargin = p->RightMargin;
    s.TopMargin = p->TopMargin;
    s.BottomMargin = p->BottomMargin;
    break;
  }
  return s;
}

// Changes the template only. Pages already prepared keep their old layout until the report is
// prepared again, as PageSetup does right after this call.
void ApplyPageSettings(TReport& report, const TPageSettings& s) {
  for (TReportPage* p : report.Pages()) {
    if (p->IsSubReport) continue;
    switch (s.PaperKind) {
      case TPageSettings::A4: p->SetPaperSize(9); break;
      case TPageSettings::A3: p->SetPaperSize(8); break;
      // A5 and B5 set their sides directly, always upright; the orientation is carried by
      // Landscape alone.
      case TPageSettings::A5:
        p->PaperSize = 256;
        p->PaperWidth = 148;
        p->PaperHeight = 210;
        break;
      case TPageSettings::B5:
        p->PaperSize = 256;
        p->PaperWidth = 182;
        p->PaperHeight = 257;
        break;
    }
    p->Landscape = s.Landscape;
    p->LeftMargin = s.LeftMargin;
    p->RightMargin = s.RightMargin;
    p->TopMargin = s.TopMargin;
    p->BottomMargin = s.BottomMargin;
  }
}

// ---- printing

void PrintPages(const std::vector<TPreparedPage>& pages, const TPrintSettings& s, const std::string& title,
                const std::function<void(int sheet, int sheets)>& OnSheet) {
  QPrinter printer(QPrinter::HighResolution);
  if (s.Printer.empty()) {
    if (s.OutputFile.empty()) throw EReportError("「" + title + "」の印刷: 出力先のファイルが指定されていません。");
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(s.OutputFile));
  } else {
    printer.setPrinterName(QString::fromStdString(s.Printer));
    if (!printer.isValid()) throw EReportError("「" + title + "」の印刷: プリンター「" + s.Printer + "」は使用できません。");
  }
  printer.setDocName(QString::fromStdString(title));
  printer.setCreator(QStringLiteral("Morvix1"));
  // Puts the origin at the corner of the paper instead of the printable area, in keeping with the
  // zero margins of layoutOf.
  printer.setFullPage(true);
  int first = s.FromPage > 0 ? s.FromPage : 1;
  // A ToPage of 0 runs to the end, and one past the end is cut back: with 5 pages, 2 to 9 prints 2
  // to 5.
  int last = s.ToPage > 0 ? std::min<int>(s.ToPage, static_cast<int>(pages.size())) : static_cast<int>(pages.size());
  // Leaves before the painter opens the output, so an empty range starts no job and writes no
  // file.
  if (pages.empty() || first > last) return;
  int copies = std::clamp(s.Copies, 1, 999);
  // Each page on paper of its own size and orientation (a landscape page is one whose
  // width exceeds its height), so that a printer picks the matching paper.
  auto layoutOf = [](const TPreparedPage& page) {
    bool landscape = page.widthMm > page.heightMm;
    QSizeF portrait = landscape ? QSizeF(page.heightMm, page.widthMm) : QSizeF(page.widthMm, page.heightMm);
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
  };
  // Has to come before begin, which opens the first page with the layout then in force.
  printer.setPageLayout(layoutOf(pages[static_cast<size_t>(first - 1)]));
  QPainter painter;
  if (!painter.begin(&printer)) throw EReportError("「" + title + "」の印刷: プリンターまたはファイルを開けません。");
  // Pages 3 to 5 in two copies make 2 * 3 = 6 sheets. The loop draws the copies as whole sets, 3 4
  // 5 3 4 5, instead of asking the printer for them.
  const int sheets = copies * (last - first + 1);
  int sheet = 0;
  try {
    for (int copy = 0; copy < copies; ++copy)
      for (int i = first; i <= last; ++i) {
        if (OnSheet) OnSheet(sheet + 1, sheets);
        const TPreparedPage& page = pages[static_cast<size_t>(i - 1)];
        // begin has already opened the first sheet, so newPage there would leave a blank one. For
        // later sheets the layout comes first, since it takes effect with the next new page.
        if (sheet > 0) {
          printer.setPageLayout(layoutOf(page));
          printer.newPage();
        }
        ++sheet;
        // Dots per report unit: at 1200 dots per inch, 1200 / 96 = 12.5.
        DrawPreparedPage(painter, page, printer.resolution() / 96.0);
      }
  } catch (...) {
    // A half-printed job is none: the spooler drops it, and no half PDF is left behind.
    printer.abort();
    painter.end();
    // Comes after end, so that the painter has let go of the file before it is deleted.
    if (s.Printer.empty()) QFile::remove(QString::fromStdString(s.OutputFile));
    throw;
  }
  if (!painter.end()) throw EReportError("「" + title + "」の印刷: 出力を完了できませんでした。");
}

}  // namespace report
