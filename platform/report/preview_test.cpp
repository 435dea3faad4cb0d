// The preview, the print and page-setup dialogs and the export components, driven
// through the forms library's test driver: every dialog is answered, files are read back.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/report/prepared_page.h"
#include "platform/report/preview_form.h"
#include "platform/report/report_export.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/real_dialog_testing.h"
#include "platform/ui/ui_test_support.h"

namespace report::testing {
namespace {

using db::Variant;

// A list of accounts over several A4 landscape pages (as the by-department prints are
// designed) ending with "合計" in its summary.
struct ListPrint {
  std::unique_ptr<MemoryDataSet> table;
  TReportDataSet data{"frxDBDataset1", nullptr};
  TReport report;
};

std::unique_ptr<ListPrint> MakeList(int rows) {
  auto p = std::make_unique<ListPrint>();
  std::vector<std::vector<Variant>> data;
  for (int i = 1; i <= rows; ++i) data.push_back({Variant("勘定" + std::to_string(i)), Variant(i * 100.0)});
  p->table = ReportTest::Table({{"科目名", db::ftString, 40}, {"金額", db::ftCurrency}}, data);
  p->data.SetDataSet(p->table.get());
  TReport& r = p->report;
  r.Name = "list";
  TReportPage& page = r.AddPage("Page1");
  page.Landscape = true;
  TReportBand& header = r.AddBand(page, TBandType::PageHeader, "PageHeader1");
  header.Height = 24;
  TReportObject& h = r.AddObject(header, TObjectKind::Memo, "MemoHead");
  h.Width = 300;
  h.Height = 20;
  h.Text = "科目一覧 [PAGE#]";
  TReportBand& body = r.AddBand(page, TBandType::MasterData, "MasterData1");
  body.DataSet = "frxDBDataset1";
  body.Height = 20;
  TReportObject& name = r.AddObject(body, TObjectKind::Memo, "Memo1");
  name.Width = 200;
  name.Height = 18;
  name.Text = "[frxDBDataset1.\"科目名\"]";
  TReportObject& amount = r.AddObject(body, TObjectKind::Memo, "Memo2");
  amount.Left = 220;
  amount.Width = 120;
  amount.Height = 18;
  amount.HAlign = THAlign::Right;
  amount.DisplayFormat = "%2.0n";
  amount.Text = "[frxDBDataset1.\"金額\"]";
  TReportBand& summary = r.AddBand(page, TBandType::ReportSummary, "ReportSummary1");
  summary.Height = 20;
  TReportObject& sum = r.AddObject(summary, TObjectKind::Memo, "MemoSum");
  sum.Width = 340;
  sum.Height = 18;
  sum.Text = "合計 [SUM(<frxDBDataset1.\"金額\">, MasterData1)]";
  r.AddDataSet(&p->data);
  return p;
}

// A recording "xdg-open" first on PATH: it writes down what it was asked to open.
class RecordingOpener {
 public:
  explicit RecordingOpener(const std::string& folder) : record_(folder + "/opened.txt") {
    std::string script = folder + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_ << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    old_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder + ":" + old_).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", old_.c_str(), 1); }
  std::string Opened() const {
    std::ifstream in(record_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string record_, old_;
};

class PreviewTest : public ui::testing::UiTest {
 protected:
  std::string Text(const std::string& pdf) { return RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null"); }
  testing_support::TempDir dir;
};

TEST_F(PreviewTest, PreviewPagesZoomsFindsSetsUpThePageAndExports) {
  auto p = MakeList(120);
  TPdfExport pdfExport;
  TXlsxExport xlsxExport;
  std::filesystem::create_directory(dir.file("bin"));
  RecordingOpener opener(dir.file("bin"));
  std::string pdf = dir.file("preview.pdf"), xlsx = dir.file("preview.xlsx");
  int a4Pages = 0, a3Pages = 0;

  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    a4Pages = f.PageCount();
    ASSERT_GE(a4Pages, 3);
    // The template's name is the program's own, never the window's title.
    EXPECT_EQ(f.Caption(), "印刷プレビュー");
    EXPECT_EQ(f.Caption().find(p->report.Name), std::string::npos);
    EXPECT_EQ(f.PageNo(), 1);
    EXPECT_TRUE(f.PdfButton->Visible() && f.XlsxButton->Visible()) << "both export components exist";

    // Paging through the tool bar's own buttons and the page-number box.
    QTest::mouseClick(f.LastButton->Widget(), Qt::LeftButton);
    EXPECT_EQ(f.PageNo(), a4Pages);
    QTest::mouseClick(f.PriorButton->Widget(), Qt::LeftButton);
    EXPECT_EQ(f.PageNo(), a4Pages - 1);
    EXPECT_EQ(f.PageEdit->Text(), std::to_string(a4Pages - 1));
    f.PageEdit->SetFocus();
    f.PageEdit->SetText("2");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.PageNo(), 2);
    f.GoToPage(999);
    EXPECT_EQ(f.PageNo(), a4Pages) << "past the end goes to the last page";

    // Zoom: a percentage sizes the sheet; the whole page fits the view.
    f.SetZoomPercent(150);
    EXPECT_DOUBLE_EQ(f.Zoom(), 1.5);
    const TPreparedPage& page = p->report.PreparedPages()[0];
    EXPECT_GE(f.PageView()->width(), static_cast<int>(page.width * 1.5));
    f.SetZoomPercent(500);
    EXPECT_DOUBLE_EQ(f.Zoom(), 2.0) << "kept within 200 %";
    f.ZoomWholePage();
    EXPECT_LT(f.Zoom(), 1.0);
    EXPECT_LE(page.height * f.Zoom(), f.Height());
    f.ZoomPageWidth();
    EXPECT_GT(f.Zoom() * page.width, 900);

    // Find "合計" from the first page: it lands on the last page, highlighted.
    f.FirstPage();
    f.SetZoomPercent(100);
    f.FindEdit->SetText("合計");
    QTest::mouseClick(f.FindButton->Widget(), Qt::LeftButton);
    EXPECT_EQ(f.FoundPage(), a4Pages);
    EXPECT_EQ(f.PageNo(), a4Pages);
    const TPreparedItem* hit = f.FoundItem();
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->lines[0].rfind("合計", 0), 0u);
    QImage shot = f.PageView()->grab().toImage();
    QRgb mark = shot.pixel(10 + static_cast<int>(hit->x + hit->w - 4), 10 + static_cast<int>(hit->y + hit->h / 2));
    EXPECT_EQ(qRed(mark), 255);
    EXPECT_EQ(qGreen(mark), 255);
    EXPECT_LT(qBlue(mark), 200) << "the hit is marked yellow";
    EXPECT_TRUE(f.Find("勘定7")) << "Japanese text";
    EXPECT_EQ(f.FoundPage(), 1) << "the search wraps round to the first page";
    EXPECT_FALSE(f.Find("ありません"));

    // Page setup to A3 landscape prepares the report again with fewer pages.
    f.PageSetup();
    a3Pages = f.PageCount();
    EXPECT_LT(a3Pages, a4Pages);
    EXPECT_DOUBLE_EQ(p->report.PreparedPages()[0].widthMm, 420);
    EXPECT_EQ(f.FoundItem(), nullptr) << "a hit of the old pages is forgotten";

    QTest::mouseClick(f.PdfButton->Widget(), Qt::LeftButton);
    QTest::mouseClick(f.XlsxButton->Widget(), Qt::LeftButton);
    f.CloseButton->SetFocus();
    Key(Qt::Key_Escape);
  });
  driver.AnswerModal<TPageSetupDialog>([](TPageSetupDialog& d) {
    EXPECT_EQ(d.PaperGroup->ItemIndex(), 0) << "starts from the report's A4 landscape";
    EXPECT_EQ(d.OrientationGroup->ItemIndex(), 1);
    d.PaperGroup->SetItemIndex(1);
    d.OrientationGroup->SetItemIndex(1);
    QTest::mouseClick(d.OkButton->Widget(), Qt::LeftButton);
  });
  driver.AnswerPath(pdf);
  driver.AnswerPath(xlsx);
  p->report.ShowReport();

  ASSERT_GT(a3Pages, 0);
  EXPECT_EQ(Count(Text(pdf), "\f"), a3Pages) << "the PDF has the A3 pages";
  EXPECT_NE(Text(pdf).find("合計"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(xlsx));
  EXPECT_EQ(opener.Opened(), xlsx + "\n") << "the spreadsheet is opened afterwards, the PDF is not";
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_NE(driver.Boxes()[0].Text.find("ありません"), std::string::npos);
}

// The zoom box shows the zoom the sheet is drawn at in every mode, a fit mode's worked-out
// percentage too, which follows the window's size; Up and Down in the box step the zoom.
TEST_F(PreviewTest, ZoomBoxShowsTheDrawnZoomInEveryModeAndFollowsKeysAndResizes) {
  auto p = MakeList(120);
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    const TPreparedPage& page = p->report.PreparedPages()[0];
    QWidget* room = f.PageView()->parentWidget();  // the part of the window the sheet is shown in
    // The whole per cent in the box ("64%"), -1 when it shows none.
    auto shown = [&] {
      std::string t = f.ZoomBox->Caption();
      if (t.size() < 2 || t.back() != '%') return -1;
      try {
        return std::stoi(t);
      } catch (const std::exception&) {
        return -1;
      }
    };
    // The per cent the sheet is drawn at, measured on the view (10 pixels of grey each side).
    auto drawn = [&] { return (f.PageView()->width() - 20) * 100.0 / page.width; };
    auto sheetFits = [&] {
      int w = f.PageView()->width(), h = f.PageView()->height();
      return w <= room->width() && h <= room->height() && (w >= room->width() - 30 || h >= room->height() - 30);
    };

    // Opened on the whole page: the box shows its percentage, not nothing.
    ASSERT_EQ(f.ZoomMode(), TPreviewForm::zmWholePage);
    EXPECT_TRUE(sheetFits());
    int whole = shown();
    EXPECT_NEAR(whole, drawn(), 1.0) << f.ZoomBox->Caption();

    // A wide, low window, where the whole page is bound by the height.
    f.SetBounds(f.Left(), f.Top(), 1000, 500);
    EXPECT_LT(shown(), whole);
    whole = shown();
    EXPECT_NEAR(whole, drawn(), 1.0) << f.ZoomBox->Caption();
    QTest::mouseClick(f.PageWidthButton->Widget(), Qt::LeftButton);
    QCoreApplication::processEvents();  // the scroll bar the taller sheet needs comes
    int width = shown();
    EXPECT_NEAR(width, drawn(), 1.0) << f.ZoomBox->Caption();
    EXPECT_GT(width, whole) << "a landscape sheet fills the width before the height";
    EXPECT_GE(f.PageView()->width(), room->width() - 30);
    EXPECT_LE(f.PageView()->width(), room->width()) << "the width fits beside the vertical scroll bar";

    // A smaller window: the page-width zoom shrinks with it and the box follows.
    f.SetBounds(f.Left(), f.Top(), 700, 400);
    EXPECT_LT(shown(), width);
    EXPECT_NEAR(shown(), drawn(), 1.0) << f.ZoomBox->Caption();
    QTest::mouseClick(f.WholePageButton->Widget(), Qt::LeftButton);
    EXPECT_TRUE(sheetFits());
    whole = shown();
    EXPECT_NEAR(whole, drawn(), 1.0) << f.ZoomBox->Caption();
    f.SetBounds(f.Left(), f.Top(), 1000, 760);
    EXPECT_GT(shown(), whole) << "the whole page grows with the window";
    EXPECT_TRUE(sheetFits());
    whole = shown();

    // Down steps to the next larger step of the list from the fit zoom, Up back down.
    const int steps[] = {50, 75, 100, 150, 200};
    int above = 200, below = 50;
    for (int s : steps)
      if (s > whole) {
        above = s;
        break;
      }
    for (int s : steps)
      if (s < above) below = s;
    f.ZoomBox->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(f.ZoomMode(), TPreviewForm::zmPercent);
    EXPECT_EQ(shown(), above);
    EXPECT_NEAR(drawn(), above, 1.0);
    Key(Qt::Key_Up);
    EXPECT_EQ(shown(), below);
    EXPECT_DOUBLE_EQ(f.Zoom(), below / 100.0);
    // Back to a fit mode: the box no longer shows the step chosen before.
    QTest::mouseClick(f.WholePageButton->Widget(), Qt::LeftButton);
    EXPECT_EQ(shown(), whole);
    // A click on the box's text opens its list; the step picked there is the zoom.
    auto* combo = static_cast<QComboBox*>(f.ZoomBox->Widget());
    QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(combo->view()->isVisible());
    QModelIndex item = combo->model()->index(3, 0);  // "150%"
    QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, {}, combo->view()->visualRect(item).center());
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(f.ZoomBox->Caption(), "150%");
    EXPECT_DOUBLE_EQ(f.Zoom(), 1.5);
    f.CloseButton->Click();
  });
  p->report.ShowReport();
}

// The preview is driven by the keyboard alone, from where the focus is when it opens:
// Page Down and Page Up turn the pages (scrolling through a sheet taller than the window
// first), Ctrl+End and Ctrl+Home go to the last and the first page, + and - step the
// zoom, and Esc closes.
// On a 1024 × 768 screen the preview, designed 1000 × 760, is maximized and lies inside
// the screen; on a larger one it keeps its size, in the middle.
TEST_F(PreviewTest, TheWindowLiesInsideA1024By768Screen) {
  auto p = MakeList(3);
  struct Case {
    int Width, Height;
    bool Maximized;
  };
  for (const Case& c : {Case{1024, 768, true}, Case{1280, 1024, false}}) {
    SCOPED_TRACE(c.Width);
    driver.SetScreenSize(c.Width, c.Height);
    driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
      EXPECT_EQ(f.WindowState() == ui::wsMaximized, c.Maximized);
      EXPECT_GE(f.Left(), 0);
      EXPECT_GE(f.Top(), 0);
      EXPECT_LE(f.Left() + f.Width(), c.Width);
      EXPECT_LE(f.Top() + f.Height(), c.Height);
      if (!c.Maximized) { EXPECT_EQ(f.Height(), 760); }
      f.Close();
    });
    p->report.ShowReport();
  }
}

TEST_F(PreviewTest, KeyboardTurnsPagesZoomsAndCloses) {
  auto p = MakeList(120);
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    int pages = f.PageCount();
    ASSERT_GE(pages, 3);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(f.PageNo(), 2);
    EXPECT_EQ(f.PageEdit->Text(), "2");
    Key(Qt::Key_PageUp);
    EXPECT_EQ(f.PageNo(), 1);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(f.PageNo(), pages);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(f.PageNo(), pages) << "the last page stays";
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.PageNo(), 1);

    // From the whole page, + goes to the next larger step of the zoom box, - back.
    int whole = f.ShownPercent();
    ASSERT_LT(whole, 100) << "the test window shows the whole page below 100 %";
    ASSERT_GT(whole, 75);
    Key(Qt::Key_Plus);
    EXPECT_EQ(f.ZoomMode(), TPreviewForm::zmPercent);
    EXPECT_EQ(f.ZoomBox->Caption(), "100%");
    Key(Qt::Key_Plus);
    EXPECT_EQ(f.ZoomBox->Caption(), "150%");
    Key(Qt::Key_Minus);
    EXPECT_EQ(f.ZoomBox->Caption(), "100%");
    EXPECT_DOUBLE_EQ(f.Zoom(), 1.0);
    // In the find box + and - are text.
    f.FindEdit->SetFocus();
    Key(Qt::Key_Minus);
    EXPECT_EQ(f.FindEdit->Text(), "-");
    EXPECT_EQ(f.ZoomBox->Caption(), "100%");
    f.WholePageButton->SetFocus();

    // At 200 % a sheet is taller than the window: Page Down scrolls down it first and
    // turns to the top of the next page at its foot; Page Up goes back to the foot.
    f.SetZoomPercent(200);
    QCoreApplication::processEvents();
    auto* bar = static_cast<QScrollArea*>(f.PageView()->parentWidget()->parentWidget())->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(f.PageNo(), 1);
    EXPECT_GT(bar->value(), 0);
    for (int i = 0; i < 10 && f.PageNo() == 1; ++i) Key(Qt::Key_PageDown);
    EXPECT_EQ(f.PageNo(), 2);
    EXPECT_EQ(bar->value(), 0) << "the next page shows from its top";
    Key(Qt::Key_PageUp);
    EXPECT_EQ(f.PageNo(), 1);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the page before shows its foot";

    Key(Qt::Key_Escape);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
  });
  p->report.ShowReport();
}

// A page number typed and left with Tab goes to that page as Enter does; one that is no
// number gives way to the page shown: the box never names a page that is not shown.
// Full-width digits are digits.
TEST_F(PreviewTest, PageNumberLeftWithTabIsTakenLikeEnter) {
  auto p = MakeList(120);
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    ASSERT_GE(f.PageCount(), 3);
    f.PageEdit->SetFocus();
    f.PageEdit->SetText("3");
    Key(Qt::Key_Tab);
    EXPECT_EQ(f.PageNo(), 3);
    EXPECT_FALSE(f.PageEdit->Focused()) << "Tab moves on";
    f.PageEdit->SetFocus();
    f.PageEdit->SetText("x");
    Key(Qt::Key_Tab);
    EXPECT_EQ(f.PageNo(), 3);
    EXPECT_EQ(f.PageEdit->Text(), "3");
    // Typed with the input method on.
    f.PageEdit->SetFocus();
    f.PageEdit->SetText("２");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.PageNo(), 2);
    f.CloseButton->Click();
  });
  p->report.ShowReport();
}

// A hit low on a sheet taller than the window is scrolled into view: the user sees the
// yellow mark without looking for it.
TEST_F(PreviewTest, FindScrollsTheHitIntoView) {
  auto p = MakeList(120);
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    f.SetZoomPercent(200);
    f.FindEdit->SetFocus();
    f.FindEdit->SetText("勘定30");
    Key(Qt::Key_Return);
    ASSERT_EQ(f.FoundPage(), 1);
    const TPreparedItem* hit = f.FoundItem();
    ASSERT_NE(hit, nullptr);
    QWidget* room = f.PageView()->parentWidget();
    ASSERT_GT((hit->y + hit->h) * 2 + 10, room->height()) << "the hit lies below the first screen of the page";
    QCoreApplication::processEvents();
    QImage shot = room->grab().toImage();
    int marked = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        QRgb c = shot.pixel(x, y);
        marked += qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) < 200;
      }
    EXPECT_GT(marked, 500) << "the yellow mark is on the screen";
    f.CloseButton->Click();
  });
  p->report.ShowReport();
}

// Text is drawn at the size the layout measured, times the scale, on any device: the
// preview's zoom shrinks text with its columns, a printer's resolution does not enlarge it.
TEST_F(PreviewTest, TextScalesWithThePageOnScreenAndPrinter) {
  TPreparedPage page;
  page.width = 400;
  page.height = 100;
  TPreparedItem text;
  text.x = 10;
  text.y = 10;
  text.w = 380;
  text.h = 40;
  text.font.Size = 12;
  text.lines = {"貸借対照表試算表"};
  page.items.push_back(text);
  auto inkWidth = [&](int dpi, double scale) {
    QImage image(int(page.width * scale) + 1, int(page.height * scale) + 1, QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    image.fill(Qt::white);
    {
      QPainter p(&image);
      DrawPreparedPage(p, page, scale);
    }
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) left = std::min(left, x), right = std::max(right, x);
    return right - left + 1;
  };
  const double base = inkWidth(96, 1.0);
  ASSERT_GT(base, 100);
  struct Case {
    int dpi;
    double scale;
  };
  for (Case c : {Case{96, 0.5}, Case{96, 2.0}, Case{600, 600 / 96.0}}) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, scale " + std::to_string(c.scale));
    EXPECT_NEAR(inkWidth(c.dpi, c.scale), base * c.scale, base * c.scale * 0.08);
  }
}

TEST_F(PreviewTest, PreviewOffersOnlyTheExportsThatExistAndReportsFailedExports) {
  auto p = MakeList(5);
  auto pdfExport = std::make_unique<TPdfExport>();
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    EXPECT_TRUE(f.PdfButton->Visible());
    EXPECT_FALSE(f.XlsxButton->Visible());
    f.ExportPdf();  // into a folder that does not exist
    f.CloseButton->Click();
  });
  driver.AnswerPath(dir.file("missing/out.pdf"));
  p->report.ShowReport();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  EXPECT_NE(driver.Boxes()[0].Text.find("missing/out.pdf"), std::string::npos);
}

TEST_F(PreviewTest, PrintThroughTheDialogToAPdfFileReadsAsTheExport) {
  auto p = MakeList(120);
  std::string exported = dir.file("export.pdf");
  p->report.ExportPdf(exported);
  int pages = p->report.PageCount();
  ASSERT_GE(pages, 3);
  std::string all = Text(exported);
  std::vector<std::string> exportedPages = PdfPages(exported);

  struct Case {
    const char* what;
    int from, to, copies;
    std::string expected;
  } cases[] = {
      {"all pages", 0, 0, 1, all},
      {"pages 2 to 3", 2, 3, 1, exportedPages[1] + "\f" + exportedPages[2] + "\f"},
      {"two copies of page 1", 1, 1, 2, exportedPages[0] + "\f" + exportedPages[0] + "\f"},
  };
  for (const Case& c : cases) {
    std::string out = dir.file(std::string("print_") + std::to_string(c.from) + std::to_string(c.copies) + ".pdf");
    driver.AnswerModal<TPrintDialog>([&](TPrintDialog& d) {
      d.PrinterBox->SetItemIndex(d.PrinterBox->Items().IndexOf(TPrintDialog::kPdfPrinter));
      d.FileEdit->SetText(out);
      d.CopiesEdit->SetValue(c.copies);
      if (c.from > 0) {
        d.RangeGroup->SetItemIndex(1);
        d.FromEdit->SetText(std::to_string(c.from));
        d.ToEdit->SetText(std::to_string(c.to));
      }
      QTest::mouseClick(d.OkButton->Widget(), Qt::LeftButton);
    });
    ASSERT_TRUE(p->report.Print()) << c.what;
    EXPECT_EQ(Text(out), c.expected) << c.what;
  }
  // The dialog starts from the last choices.
  EXPECT_EQ(p->report.PrintSettings.Copies, 2);
}

TEST_F(PreviewTest, DialogsRefuseBadInputAndCancelChangesNothing) {
  auto p = MakeList(10);
  p->report.PrepareReport();
  // A page range past the end is refused with a box; cancel prints nothing.
  driver.AnswerModal<TPrintDialog>([&](TPrintDialog& d) {
    d.FileEdit->SetText(dir.file("never.pdf"));
    d.RangeGroup->SetItemIndex(1);
    d.FromEdit->SetText("2");
    d.ToEdit->SetText("9");
    d.OkButton->Click();
    EXPECT_EQ(d.ModalResult(), ui::mrNone) << "the dialog stays open";
    d.CancelButton->Click();
  });
  EXPECT_FALSE(p->report.Print());
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.pdf")));
  // Margins that are no number or leave no room are refused; cancel keeps the page.
  driver.AnswerModal<TPageSetupDialog>([&](TPageSetupDialog& d) {
    for (const char* bad : {"abc", "-1", "150"}) {
      d.LeftEdit->SetText(bad);
      d.OkButton->Click();
      EXPECT_EQ(d.ModalResult(), ui::mrNone) << bad;
    }
    d.CancelButton->Click();
  });
  EXPECT_FALSE(p->report.PageSetup());
  EXPECT_EQ(p->report.Pages()[0]->LeftMargin, 10);
  EXPECT_EQ(driver.Boxes().size(), 4u);
  for (const ui::BoxRecord& b : driver.Boxes()) EXPECT_EQ(b.Kind, ui::mtWarning);
}

using ui::testing::RealDialogUser;

// The exports through the real save dialog: the suggestion and the file written carry the
// export's own extension (never the filter's pattern), with or without one typed, and a
// file of that name is replaced only when the user says so.
TEST(RealSaveDialogTest, ExportsWriteTheTypedNameWithTheirExtensionAndAskBeforeReplacing) {
  ui::TApplication::Instance();
  ASSERT_EQ(ui::Application->Driver(), nullptr);
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  RecordingOpener opener(dir.file("bin"));
  auto p = MakeList(5);
  TPdfExport pdf;
  TXlsxExport xlsx;
  struct Case {
    TReportExport* exp;
    QString typed;
    std::string written;  // in dir
    const char* extension;
  };
  const Case cases[] = {
      {&pdf, QStringLiteral("帳簿"), "帳簿.pdf", ".pdf"},
      {&pdf, QStringLiteral("決算.pdf"), "決算.pdf", ".pdf"},
      {&xlsx, QStringLiteral("表"), "表.xlsx", ".xlsx"},
      {&xlsx, QStringLiteral("一覧.xlsx"), "一覧.xlsx", ".xlsx"},
      // A dot inside a name starts no extension.
      {&pdf, QStringLiteral("shisan_12.16"), "shisan_12.16.pdf", ".pdf"},
      {&xlsx, QStringLiteral("月別_4.30"), "月別_4.30.xlsx", ".xlsx"},
  };
  // (No name begins another: the dialog's completion would offer the longer one.)
  p->report.PrepareReport();
  for (const Case& c : cases) {
    c.exp->FileName = dir.file("前回" + std::string(c.extension));  // the dialog opens in dir
    RealDialogUser user(c.typed);
    ASSERT_TRUE(c.exp->Execute(p->report)) << c.written;
    EXPECT_TRUE(user.suggested.ends_with(c.extension)) << user.suggested;
    EXPECT_EQ(user.suggested.find('['), std::string::npos) << user.suggested;
    ASSERT_EQ(user.filters.size(), 1u);
    EXPECT_EQ(user.filters[0], std::string(c.extension) == ".pdf" ? "PDF (*.pdf)" : "Excel (*.xlsx)")
        << "one mask in the label";
    EXPECT_EQ(c.exp->FileName, dir.file(c.written));
    EXPECT_GT(std::filesystem::file_size(dir.file(c.written)), 0u) << c.written;
    EXPECT_TRUE(user.question.empty()) << user.question;
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, std::size(cases)) << "nothing but the names typed";

  // The same names again: Return answers the question No, and the files keep their bytes.
  for (const Case& c : cases) {
    std::ofstream(dir.file(c.written), std::ios::binary) << "kept";
    RealDialogUser user(c.typed);
    EXPECT_FALSE(c.exp->Execute(p->report)) << c.written;
    EXPECT_NE(user.question.find(dir.file(c.written)), std::string::npos) << user.question;
    std::ifstream in(dir.file(c.written), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << c.written;
  }
}

}  // namespace
}  // namespace report::testing

namespace report::testing {
namespace {

// The name offered for a department's book carries the department, so that two
// departments' books of one period are not offered one name.
TEST_F(PreviewTest, TheSuggestedFileNameNamesTheBooksDepartment) {
  auto p = MakeList(2);
  TReportBand& header = p->report.Band("PageHeader1");
  p->report.AddObject(header, TObjectKind::Memo, "memoTitle").Text = "試算表";
  p->report.AddObject(header, TObjectKind::Memo, "memoEnd").Text = "令和07年3月31日";
  p->report.AddObject(header, TObjectKind::Memo, "Memosisetumei").Text = "[frxDBDatasetHead.\"施設名\"]";
  const std::pair<const char*, const char*> cases[] = {
      {"本堂会計", "試算表_本堂会計_令和07年3月31日"},
      {"墓地会計", "試算表_墓地会計_令和07年3月31日"},
      {"合　計", "試算表_合_計_令和07年3月31日"},
  };
  for (const auto& [department, expected] : cases) {
    auto head = ReportTest::Table({{"施設名", db::ftString, 40}}, {{Variant(std::string(department))}});
    TReportDataSet headData{"frxDBDatasetHead", head.get()};
    p->report.AddDataSet(&headData);
    EXPECT_EQ(p->report.SuggestedFileName(), expected);
    p->report.RemoveDataSet(&headData);
  }
}

// Saving the preview as PDF offers the book's name and period as the file name, and a
// file of that name is replaced only after a question whose Return keeps it.
TEST_F(PreviewTest, SavingAsPdfSuggestsTheBooksNameAndAsksBeforeReplacingAFile) {
  auto p = MakeList(5);
  TReportBand& header = p->report.Band("PageHeader1");
  TReportObject& title = p->report.AddObject(header, TObjectKind::Memo, "memoTitle");
  title.Text = "貸借対照表";
  TReportObject& end = p->report.AddObject(header, TObjectKind::Memo, "memoEnd");
  end.Text = "令和09年3月31日";
  title.Visible = end.Visible = false;
  TPdfExport pdfExport;
  const std::string pdf = dir.file("貸借対照表_令和09年3月31日.pdf");
  std::ofstream(pdf) << "kept";
  auto content = [&] {
    std::ifstream in(pdf);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  driver.AnswerModal<TPreviewForm>([&](TPreviewForm& f) {
    f.PdfButton->SetFocus();
    Key(Qt::Key_Space);
    EXPECT_EQ(driver.SuggestedPath(), "貸借対照表_令和09年3月31日.pdf");
    ASSERT_EQ(driver.Boxes().size(), 1u) << "a question before the file is replaced";
    EXPECT_EQ(driver.Boxes()[0].Default, ui::mbNo);
    EXPECT_EQ(content(), "kept") << "Return kept the file";
    f.PdfButton->SetFocus();
    Key(Qt::Key_Space);
    f.Close();
  });
  driver.AnswerPath(pdf);
  driver.AnswerBoxWithReturn();
  driver.AnswerPath(pdf);
  driver.AnswerBox(ui::mrYes);
  p->report.ShowReport();
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(Count(Text(pdf), "\f"), 1) << "Yes replaced the file with the print";
}

}  // namespace
}  // namespace report::testing
