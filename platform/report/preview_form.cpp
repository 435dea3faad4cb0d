// The preview form. The page is drawn by a plain widget inside a scroll area: grey
// around a white sheet, the prepared page scaled by the zoom, and the last find hit
// under a translucent yellow mark.
#include "platform/report/preview_form.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "platform/report/report.h"
#include "platform/report/report_export.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/test_driver.h"

namespace report {

constexpr int kSheetGap = 10;  // view pixels around the sheet
// The steps of the zoom box, smallest first.
constexpr int kZoomSteps[] = {50, 75, 100, 150, 200};

class PreviewPageWidget : public QWidget {
 public:
  explicit PreviewPageWidget(TPreviewForm& form) : form_(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    const TPreparedPage* page = form_.CurrentPage();
    if (!page) return;
    double z = form_.Zoom();
    p.translate(kSheetGap, kSheetGap);
    p.fillRect(QRectF(0, 0, page->width * z, page->height * z), Qt::white);
    DrawPreparedPage(p, *page, z);
    if (const TPreparedItem* hit = form_.FoundItem(); hit && form_.FoundPage() == form_.PageNo())
      p.fillRect(QRectF(hit->x * z, hit->y * z, hit->w * z, hit->h * z), QColor(255, 255, 0, 110));
  }

 private:
  TPreviewForm& form_;
};

namespace {

// The control that holds the scroll area of the page.
class PreviewView : public ui::TControl {
 public:
  PreviewView(db::TComponent* owner, QScrollArea* scroll) : ui::TControl(owner) { SetWidget(scroll); }
  std::string ClassName() const override { return "TPreviewView"; }
};

template <class T>
T* Make(ui::TControl* parent, db::TComponent* owner, int left, int width, const std::string& caption) {
  T* c = new T(owner);
  c->SetParent(parent);
  c->SetBounds(left, 4, width, 26);
  if (!caption.empty()) c->SetCaption(caption);
  return c;
}

}  // namespace

// Tells the form when the room for the page changed size.
class ViewportWatch : public QObject {
 public:
  ViewportWatch(TPreviewForm& form, QObject* parent) : QObject(parent), form_(form) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) form_.ViewportResized();
    return false;
  }

 private:
  TPreviewForm& form_;
};

// Opens the zoom box's list on a click on its text.
class ListOpener : public QObject {
 public:
  explicit ListOpener(QComboBox* box) : QObject(box), box_(box) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonPress) return false;
    box_->showPopup();
    return true;
  }

 private:
  QComboBox* box_;
};

TPreviewForm::TPreviewForm(db::TComponent* owner, TReport& report) : ui::TForm(owner), report_(report) {
  SetName("PreviewForm");
  // The template name is the program's own: the user sees what the window is for.
  SetCaption("印刷プレビュー");
  SetBounds(0, 0, 1000, 760);
  SetPosition(ui::poScreenCenter);
  // A screen without room round that size for a title bar and the desktop's panel (1024 ×
  // 768) gets the window maximized: the window manager then fits it, frame and all, into
  // the free area, which a placement of the bare size cannot promise.
  // The offscreen platform's made-up screen is none a user sees: there the window keeps
  // its size unless a test pretends a screen, as the placement of every form does.
  constexpr int kRoomAround = 64;
  const bool pretended = ui::Application->Driver() && ui::Application->Driver()->ScreenWidth() > 0;
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  if ((pretended || !offscreen) &&
      (ui::Screen->Width() < Width() + kRoomAround || ui::Screen->Height() < Height() + kRoomAround))
    SetWindowState(ui::wsMaximized);

  ToolBar = new ui::TPanel(this);
  ToolBar->SetParent(this);
  ToolBar->SetHeight(34);
  ToolBar->SetAlign(ui::alTop);
  ToolBar->SetBevelOuter(ui::bvNone);
  int x = 4;
  auto next = [&x](int w) {
    int at = x;
    x += w + 3;
    return at;
  };
  WholePageButton = Make<ui::TButton>(ToolBar, this, next(60), 60, "全体");
  PageWidthButton = Make<ui::TButton>(ToolBar, this, next(50), 50, "幅");
  ZoomBox = Make<ui::TComboBox>(ToolBar, this, next(70), 70, "");
  // The box shows the zoom the page is drawn at, also the one a fit mode works out
  // (which is no step of the list); it is chosen from the list, never typed.
  ZoomBox->SetStyle(ui::csDropDown);
  auto* zoomCombo = static_cast<QComboBox*>(ZoomBox->Widget());
  zoomCombo->lineEdit()->setReadOnly(true);
  // A click on the text opens the list, as on a box without text entry.
  zoomCombo->lineEdit()->installEventFilter(new ListOpener(zoomCombo));
  for (int z : kZoomSteps) ZoomBox->Items().Add(std::to_string(z) + "%");
  FirstButton = Make<ui::TButton>(ToolBar, this, next(30), 30, "|<");
  PriorButton = Make<ui::TButton>(ToolBar, this, next(30), 30, "<");
  PageEdit = Make<ui::TEdit>(ToolBar, this, next(44), 44, "");
  PageCountLabel = Make<ui::TLabel>(ToolBar, this, next(40), 40, "");
  NextButton = Make<ui::TButton>(ToolBar, this, next(30), 30, ">");
  LastButton = Make<ui::TButton>(ToolBar, this, next(30), 30, ">|");
  FindEdit = Make<ui::TEdit>(ToolBar, this, next(120), 120, "");
  FindButton = Make<ui::TButton>(ToolBar, this, next(50), 50, "検索");
  PrintButton = Make<ui::TButton>(ToolBar, this, next(50), 50, "印刷");
  PageSetupButton = Make<ui::TButton>(ToolBar, this, next(80), 80, "ページ設定");
  PdfButton = Make<ui::TButton>(ToolBar, this, next(50), 50, "PDF");
  XlsxButton = Make<ui::TButton>(ToolBar, this, next(60), 60, "Excel");
  CloseButton = Make<ui::TButton>(ToolBar, this, next(60), 60, "閉じる");
  CloseButton->SetCancel(true);
  CloseButton->SetModalResult(ui::mrCancel);
  // Only the exports whose components exist are offered.
  PdfButton->SetVisible(TReportExport::Find<TPdfExport>() != nullptr);
  XlsxButton->SetVisible(TReportExport::Find<TXlsxExport>() != nullptr);

  scroll_ = new QScrollArea();
  scroll_->setBackgroundRole(QPalette::Dark);
  pageWidget_ = new PreviewPageWidget(*this);
  scroll_->setWidget(pageWidget_);
  scroll_->setWidgetResizable(false);
  view_ = new PreviewView(this, scroll_);
  view_->SetParent(this);
  view_->SetAlign(ui::alClient);

  WholePageButton->OnClick = [this](db::TComponent*) { ZoomWholePage(); };
  PageWidthButton->OnClick = [this](db::TComponent*) { ZoomPageWidth(); };
  ZoomBox->OnChange = [this](db::TComponent*) {
    int i = ZoomBox->ItemIndex();
    if (i >= 0 && i < static_cast<int>(std::size(kZoomSteps))) SetZoomPercent(kZoomSteps[i]);
  };
  // Up and Down step from the zoom shown, also from a fit mode's.
  ZoomBox->OnKeyDown = [this](db::TComponent*, uint16_t& key, ui::TShiftState shift) {
    if ((key != ui::VK_UP && key != ui::VK_DOWN) || !shift.Empty()) return;
    StepZoom(key == ui::VK_DOWN);
    key = 0;
  };
  // The window's own keys, wherever the focus is: Page Down and Page Up read on through
  // the report, Ctrl+Home and Ctrl+End go to the first and the last page, + and - step
  // the zoom (but in the boxes that take text).
  SetKeyPreview(true);
  OnKeyDown = [this](db::TComponent*, uint16_t& key, ui::TShiftState shift) {
    if (shift.Empty() && (key == ui::VK_NEXT || key == ui::VK_PRIOR)) {
      ReadOn(key == ui::VK_NEXT);
      key = 0;
    } else if (shift == ui::TShiftState{ui::ssCtrl} && (key == ui::VK_HOME || key == ui::VK_END)) {
      if (key == ui::VK_HOME) FirstPage();
      else LastPage();
      scroll_->verticalScrollBar()->setValue(0);
      key = 0;
    }
  };
  OnKeyPress = [this](db::TComponent*, char32_t& typed) {
    if (typed != U'+' && typed != U'-') return;
    if (PageEdit->Focused() || FindEdit->Focused()) return;
    StepZoom(typed == U'+');
    typed = 0;
  };
  FirstButton->OnClick = [this](db::TComponent*) { FirstPage(); };
  PriorButton->OnClick = [this](db::TComponent*) { PriorPage(); };
  NextButton->OnClick = [this](db::TComponent*) { NextPage(); };
  LastButton->OnClick = [this](db::TComponent*) { LastPage(); };
  PageEdit->OnKeyDown = [this](db::TComponent*, uint16_t& key, ui::TShiftState) {
    if (key != ui::VK_RETURN) return;
    key = 0;
    TakePageNumber();
  };
  PageEdit->OnExit = [this](db::TComponent*) { TakePageNumber(); };
  FindEdit->OnKeyDown = [this](db::TComponent*, uint16_t& key, ui::TShiftState) {
    if (key != ui::VK_RETURN) return;
    key = 0;
    Find(FindEdit->Text());
  };
  FindButton->OnClick = [this](db::TComponent*) { Find(FindEdit->Text()); };
  PrintButton->OnClick = [this](db::TComponent*) { PrintReport(); };
  PageSetupButton->OnClick = [this](db::TComponent*) { PageSetup(); };
  PdfButton->OnClick = [this](db::TComponent*) { ExportPdf(); };
  XlsxButton->OnClick = [this](db::TComponent*) { ExportXlsx(); };
  OnShow = [this](db::TComponent*) { Refresh(); };
  OnResize = [this](db::TComponent*) { Refresh(); };
  // A fit mode follows the room the page has, which also changes when a scroll bar
  // comes or goes without the window changing size.
  scroll_->viewport()->installEventFilter(new ViewportWatch(*this, scroll_->viewport()));
  Refresh();
}

void TPreviewForm::ViewportResized() {
  if (zoomMode_ != zmPercent && !refreshing_) Refresh();
}

void TPreviewForm::StepZoom(bool larger) {
  int now = ShownPercent();
  int to = larger ? kZoomSteps[std::size(kZoomSteps) - 1] : kZoomSteps[0];
  for (int z : kZoomSteps)
    if (larger ? z > now : z < now) {
      to = z;
      if (larger) break;
    }
  SetZoomPercent(to);
}

void TPreviewForm::ReadOn(bool forward) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  if (forward ? bar->value() < bar->maximum() : bar->value() > bar->minimum()) {
    bar->setValue(bar->value() + (forward ? bar->pageStep() : -bar->pageStep()));
    return;
  }
  if (forward ? PageNo() >= PageCount() : PageNo() <= 1) return;
  GoToPage(PageNo() + (forward ? 1 : -1));
  // The next page from its top, the one before from its foot: reading goes on where it was.
  bar->setValue(forward ? bar->minimum() : bar->maximum());
}

void TPreviewForm::TakePageNumber() {
  // Full-width digits, as typed with the input method on, count as digits.
  QString typed = QString::fromStdString(PageEdit->Text()).normalized(QString::NormalizationForm_KC).trimmed();
  bool number = false;
  int page = typed.toInt(&number);
  if (number) GoToPage(page);
  else Refresh();  // the box shows the current page again
}

int TPreviewForm::ShownPercent() const { return static_cast<int>(std::lround(Zoom() * 100)); }

int TPreviewForm::PageCount() const { return report_.PageCount(); }

const TPreparedPage* TPreviewForm::CurrentPage() const {
  if (page_ < 0 || page_ >= PageCount()) return nullptr;
  return &report_.PreparedPages()[static_cast<size_t>(page_)];
}

QWidget* TPreviewForm::PageView() const { return pageWidget_; }

void TPreviewForm::GoToPage(int number) {
  page_ = std::clamp(number, 1, std::max(1, PageCount())) - 1;
  Refresh();
}

void TPreviewForm::ZoomWholePage() {
  zoomMode_ = zmWholePage;
  Refresh();
}

void TPreviewForm::ZoomPageWidth() {
  zoomMode_ = zmPageWidth;
  Refresh();
}

void TPreviewForm::SetZoomPercent(int percent) {
  zoomMode_ = zmPercent;
  percent_ = std::clamp(percent, 50, 200);
  Refresh();
}

double TPreviewForm::Zoom() const {
  const TPreparedPage* page = CurrentPage();
  if (zoomMode_ == zmPercent || !page || page->width <= 0 || page->height <= 0) return percent_ / 100.0;
  QSize room = scroll_->viewport()->size();
  // Before the form is laid out the viewport has no size yet; the control's does.
  if (room.width() < 50 || room.height() < 50) room = QSize(view_->Width(), view_->Height());
  double w = std::max(50, room.width() - 2 * kSheetGap - 2) / page->width;
  double h = std::max(50, room.height() - 2 * kSheetGap - 2) / page->height;
  return zoomMode_ == zmPageWidth ? w : std::min(w, h);
}

void TPreviewForm::Refresh() {
  refreshing_ = true;
  int count = PageCount();
  if (page_ >= count) page_ = std::max(0, count - 1);
  PageEdit->SetText(std::to_string(count ? page_ + 1 : 0));
  PageCountLabel->SetCaption("/ " + std::to_string(count));
  // The page width keeps room for the scroll bar a sheet taller than the window needs;
  // a bar that came and went with the zoom would make the zoom change again.
  scroll_->setVerticalScrollBarPolicy(zoomMode_ == zmPageWidth ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  if (const TPreparedPage* page = CurrentPage()) {
    double z = Zoom();
    pageWidget_->resize(static_cast<int>(std::ceil(page->width * z)) + 2 * kSheetGap,
                        static_cast<int>(std::ceil(page->height * z)) + 2 * kSheetGap);
  }
  ZoomBox->SetText(std::to_string(ShownPercent()) + "%");
  pageWidget_->update();
  refreshing_ = false;
}

bool TPreviewForm::Find(const std::string& what) {
  QString needle = QString::fromStdString(what);
  if (needle.trimmed().isEmpty()) return false;
  const auto& pages = report_.PreparedPages();
  int n = static_cast<int>(pages.size());
  // From just after the last hit, or from the top of the page shown.
  int startPage = foundPage_ >= 0 ? foundPage_ : page_;
  int startItem = foundPage_ >= 0 ? foundItem_ + 1 : 0;
  for (int step = 0; step <= n; ++step) {
    int p = (startPage + step) % std::max(1, n);
    if (p >= n) break;
    const auto& items = pages[static_cast<size_t>(p)].items;
    int from = step == 0 ? startItem : 0;
    int to = static_cast<int>(items.size());
    if (step == n) to = std::min(to, startItem);  // back at the start: only what was skipped
    for (int i = from; i < to; ++i) {
      const TPreparedItem& it = items[static_cast<size_t>(i)];
      if (it.kind != TPreparedItem::Text) continue;
      for (const std::string& line : it.lines)
        if (QString::fromStdString(line).contains(needle, Qt::CaseInsensitive)) {
          foundPage_ = p;
          foundItem_ = i;
          GoToPage(p + 1);
          // The hit may lie outside the part of a large sheet the window shows.
          double z = Zoom();
          double w = it.w * z, h = it.h * z;
          scroll_->ensureVisible(static_cast<int>(kSheetGap + it.x * z + w / 2),
                                 static_cast<int>(kSheetGap + it.y * z + h / 2),
                                 static_cast<int>(w / 2) + kSheetGap, static_cast<int>(h / 2) + kSheetGap);
          return true;
        }
    }
  }
  foundPage_ = foundItem_ = -1;
  Refresh();
  ui::MessageDlg("\"" + what + "\" は見つかりませんでした。", ui::mtInformation, ui::mbOKOnly);
  return false;
}

const TPreparedItem* TPreviewForm::FoundItem() const {
  const auto& pages = report_.PreparedPages();
  if (foundPage_ < 0 || foundPage_ >= static_cast<int>(pages.size())) return nullptr;
  const auto& items = pages[static_cast<size_t>(foundPage_)].items;
  if (foundItem_ < 0 || foundItem_ >= static_cast<int>(items.size())) return nullptr;
  return &items[static_cast<size_t>(foundItem_)];
}

void TPreviewForm::Failed(const std::exception& e) {
  ui::MessageDlg(e.what(), ui::mtError, ui::mbOKOnly);
}

void TPreviewForm::Rebuilt() {
  foundPage_ = foundItem_ = -1;
  Refresh();
}

void TPreviewForm::PrintReport() {
  try {
    report_.Print();
  } catch (const EReportError& e) {
    Failed(e);
  }
}

void TPreviewForm::PageSetup() {
  try {
    if (report_.PageSetup()) Rebuilt();
  } catch (const EReportError& e) {
    Rebuilt();
    Failed(e);
  }
}

void TPreviewForm::ExportPdf() {
  TPdfExport* exp = TReportExport::Find<TPdfExport>();
  if (!exp) return;
  try {
    exp->Execute(report_);
  } catch (const EReportError& e) {
    Failed(e);
  }
}

void TPreviewForm::ExportXlsx() {
  TXlsxExport* exp = TReportExport::Find<TXlsxExport>();
  if (!exp) return;
  try {
    exp->Execute(report_);
  } catch (const EReportError& e) {
    Failed(e);
  }
}

}  // namespace report
