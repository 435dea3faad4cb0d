// Page control over QTabWidget.
#include "platform/ui/page_control.h"

#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "platform/ui/application.h"

namespace ui {

// Keeps a list of pages in step with the tabs of a QTabWidget, so that one index serves both.
// Pages join through SetPageControl and AddPage, and leave through RemovePage. While code changes
// the tabs, switching_ is set and the widget's signal is ignored; shown_ holds the index last
// settled on. Tab clicks and SelectNextPage go through UserChange, where OnChanging can refuse the
// change and OnChange reports it.
TTabSheet::TTabSheet(db::TComponent* owner) : TControl(owner) {
  auto* w = new QWidget();
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
}

TTabSheet::~TTabSheet() {
  if (pageControl_) pageControl_->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* value) {
  if (value == pageControl_) return;
  if (pageControl_) pageControl_->RemovePage(this);
  SetParent(value);
  pageControl_ = value;
  if (value) value->AddPage(this);
}

void TTabSheet::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  if (pageControl_) {
    int i = pageControl_->Tabs()->indexOf(Widget());
    if (i >= 0) pageControl_->Tabs()->setTabText(i, QString::fromStdString(value));
  }
}

void TTabSheet::SetTabVisible(bool value) {
  tabVisible_ = value;
  if (!pageControl_) return;
  QTabWidget* tabs = pageControl_->Tabs();
  int i = tabs->indexOf(Widget());
  pageControl_->switching_ = true;
  tabs->setTabVisible(i, value);
  pageControl_->switching_ = false;
  // Hiding the current tab makes Qt pick another one; shown_ follows it without OnChanging or
  // OnChange being run.
  pageControl_->shown_ = tabs->currentIndex();
}

int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  auto& p = pageControl_->pages_;
  return static_cast<int>(std::find(p.begin(), p.end(), this) - p.begin());
}

TPageControl::TPageControl(db::TComponent* owner) : TControl(owner) {
  auto* w = new QTabWidget();
  SetWidget(w);
  SetBounds(0, 0, 289, 193);
  QObject::connect(w, &QTabWidget::currentChanged, [this](int index) {
    if (switching_) return;
    Guarded([this, index] { UserChange(index); });
  });
}

TPageControl::~TPageControl() {
  // Pages destroyed after this point must not call RemovePage on a control that is going away.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
}

QTabWidget* TPageControl::Tabs() const { return static_cast<QTabWidget*>(Widget()); }

void TPageControl::AddPage(TTabSheet* page) {
  pages_.push_back(page);
  switching_ = true;
  Tabs()->addTab(page->Widget(), QString::fromStdString(page->Caption()));
  // A page hidden before it was attached gets its hidden state here, as SetTabVisible had no tab
  // to act on then.
  Tabs()->setTabVisible(Tabs()->indexOf(page->Widget()), page->tabVisible_);
  switching_ = false;
  shown_ = Tabs()->currentIndex();
}

void TPageControl::RemovePage(TTabSheet* page) {
  std::erase(pages_, page);
  if (page->Widget()) {
    switching_ = true;
    int i = Tabs()->indexOf(page->Widget());
    if (i >= 0) Tabs()->removeTab(i);
    switching_ = false;
  }
  shown_ = Tabs()->currentIndex();
}

TTabSheet* TPageControl::ActivePage() const {
  int i = Tabs()->currentIndex();
  return i >= 0 && i < PageCount() ? pages_[i] : nullptr;
}

// Null or a page without a page control gives -1, which leaves the current page as it is.
void TPageControl::SetActivePage(TTabSheet* page) { SetActivePageIndex(page ? page->PageIndex() : -1); }

int TPageControl::ActivePageIndex() const { return Tabs()->currentIndex(); }

void TPageControl::SetActivePageIndex(int index) {
  if (index < 0 || index >= PageCount()) return;
  switching_ = true;
  Tabs()->setCurrentIndex(index);
  switching_ = false;
  shown_ = Tabs()->currentIndex();
}

void TPageControl::UserChange(int index) {
  if (index == shown_) return;
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  if (!allow) {
    switching_ = true;
    // Qt has already switched when its signal arrives, so a refusal means going back to shown_,
    // silently.
    Tabs()->setCurrentIndex(shown_);
    switching_ = false;
    return;
  }
  shown_ = index;
  if (OnChange) OnChange(this);
}

void TPageControl::SelectNextPage(bool goForward) {
  int n = PageCount();
  if (n == 0) return;
  int cur = std::max(0, ActivePageIndex());
  // Stops short of n, so the current page is not tried again; when the others are all hidden,
  // nothing happens.
  for (int step = 1; step < n; ++step) {
    // Adding n keeps the remainder from being negative: with 4 pages, one step back from 0 gives
    // -1, then 3.
    int i = ((goForward ? cur + step : cur - step) % n + n) % n;
    if (!pages_[i]->TabVisible()) continue;
    // The signal is held back and UserChange called directly, so the events run once and a refusal
    // still returns to the old page.
    switching_ = true;
    Tabs()->setCurrentIndex(i);
    switching_ = false;
    UserChange(i);
    return;
  }
}

bool TPageControl::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_LEFT || key == VK_RIGHT || TControl::WantsKey(key, shift);
}

}  // namespace ui
