// Forms: window flags, showing and modal loops, closing, focus tracking and tab order.
#include "platform/ui/form.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QWidget>
#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop.h"
#include "platform/ui/menus.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/test_driver.h"

namespace ui {

TForm::TForm(db::TComponent* owner) : TControl(owner) {
  auto* w = new QWidget(nullptr, Qt::Window);
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  SetWidget(w);
  SetTabStop(false);
  SetBounds(0, 0, 640, 480);
  SetVisible(false);
  w->hide();
  ApplyWindowFlags();
}

TForm::~TForm() {
  TScreen& screen = Application->Screen();
  if (screen.activeForm_ == this) screen.activeForm_ = nullptr;
  // The bar goes down with the window.
  if (menu_) menu_->form_ = nullptr;
}

// ---- main menu

int TForm::MenuHeight() const {
  if (!menu_ || !menu_->bar_) return 0;
  // One height for every bar, whatever items it holds (an empty bar would have none).
  static const int height = [] {
    QMenuBar probe;
    probe.addAction(QStringLiteral("ファイル(&F)"));
    return probe.sizeHint().height();
  }();
  return height;
}

TRect TForm::ClientRect() const {
  return {0, 0, Width(), std::max(0, Height() - MenuHeight())};
}

QWidget* TForm::ClientWidget() const { return client_ ? client_ : Widget(); }

void TForm::SetMenu(TMainMenu* menu) {
  if (menu == menu_) return;
  QWidget* window = Widget();
  if (menu_) {
    if (menu_->bar_) {
      menu_->bar_->hide();
      menu_->bar_->setParent(nullptr);
    }
    menu_->form_ = nullptr;
  }
  if (menu && menu->form_) menu->form_->SetMenu(nullptr);
  menu_ = menu;
  // The controls move into (or out of) a client area below the bar, keeping their places.
  QWidget* target = window;
  if (menu && !client_) {
    client_ = new QWidget(window);
    client_->show();
    target = client_;
  } else if (!menu && client_) {
    target = window;
  } else {
    target = nullptr;
  }
  if (target) {
    for (int i = 0; i < ControlCount(); ++i) {
      QWidget* w = Controls(i)->Widget();
      if (!w) continue;
      bool shown = !w->isHidden();
      QRect g = w->geometry();
      w->setParent(target);
      w->setGeometry(g);
      w->setVisible(shown);
    }
  }
  if (!menu && client_) {
    delete client_;
    client_ = nullptr;
  }
  if (menu) {
    menu->form_ = this;
    menu->bar_->setParent(window);
    menu->bar_->show();
  }
  PlaceMenu();
  AlignControls();
}

void TForm::PlaceMenu() {
  if (!menu_ || !client_ || !menu_->bar_) return;
  int h = MenuHeight();
  menu_->bar_->setGeometry(0, 0, Width(), h);
  client_->setGeometry(0, h, Width(), std::max(0, Height() - h));
}

void TForm::Resized() {
  PlaceMenu();
  TControl::Resized();
}

void TForm::Release() {
  if (OnDestroy) {
    TNotifyEvent handler = OnDestroy;
    Guarded([&] { handler(this); });
  }
  delete this;
}

void TForm::DoCreate() {
  if (created_) return;
  created_ = true;
  if (OnCreate) OnCreate(this);
}

void TForm::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  if (Widget()) Widget()->setWindowTitle(QString::fromStdString(value));
}

void TForm::SetBounds(int left, int top, int width, int height) {
  // A fixed border holds the window at its size: the new size becomes the fixed one.
  if (Widget() && FixedBorder()) Widget()->setFixedSize(std::max(0, width), std::max(0, height));
  TControl::SetBounds(left, top, width, height);
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  borderStyle_ = value;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons value) {
  borderIcons_ = value;
  ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle value) {
  formStyle_ = value;
  ApplyWindowFlags();
}

void TForm::SetWindowState(TWindowState value) {
  windowState_ = value;
  if (Widget() && Widget()->isVisible()) ShowWindow();
}

void TForm::ApplyWindowFlags() {
  QWidget* w = Widget();
  if (!w) return;
  bool shown = w->isVisible();
  Qt::WindowFlags flags = borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window;
  if (borderStyle_ == bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_.Contains(biSystemMenu)) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (borderIcons_.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
      if (borderIcons_.Contains(biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (formStyle_ == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  w->setWindowFlags(flags);
  if (FixedBorder()) w->setFixedSize(Width(), Height());
  else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (shown) w->show();
}

void TForm::PlaceWindow() {
  if (windowState_ == wsMaximized) return;
  // The room a window has: the screen without the desktop's panels (the pretended
  // screen under a test driver).
  // The offscreen platform's made-up screen is no screen a user sees: there forms keep
  // their designed bounds unless a test pretends a screen.
  const bool pretended = Application->Driver() && Application->Driver()->ScreenWidth() > 0;
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  QRect room(0, 0, Screen->Width(), Screen->Height());
  if (!pretended && !offscreen)
    if (QScreen* s = QGuiApplication::primaryScreen()) room = s->availableGeometry();
  const QRect centre = room;
  if (!pretended && offscreen) room = QRect(-100000, -100000, 200000, 200000);
  // The window manager's frame round the form, title bar included: asked of the window
  // (made now when it was not yet); a frame not yet known keeps a title bar's height free.
  QWidget* w = Widget();
  QMargins frame;
  if (w && (pretended || !offscreen)) {
    w->winId();
    if (QWindow* handle = w->windowHandle()) frame = handle->frameMargins();
  }
  if (!offscreen && frame.top() <= 0) frame.setTop(32);
  const int frameTop = std::max(0, frame.top()), frameSide = std::max({0, frame.left(), frame.right(), frame.bottom()});
  // The whole window, title bar included, lies on the screen: a form larger than the
  // room shrinks to it, one placed beyond an edge moves in.
  const int width = std::min(Width(), room.width() - 2 * frameSide);
  const int height = std::min(Height(), room.height() - frameTop - frameSide);
  int left = Left(), top = Top();
  if (position_ == poScreenCenter || position_ == poDesktopCenter || position_ == poMainFormCenter ||
      position_ == poOwnerFormCenter) {
    // The window, frame included, in the middle.
    left = centre.left() + (centre.width() - width - 2 * frameSide) / 2 + frameSide;
    top = centre.top() + (centre.height() - height - frameTop - frameSide) / 2 + frameTop;
  }
  left = std::clamp(left, room.left() + frameSide, std::max(room.left() + frameSide, room.right() + 1 - frameSide - width));
  top = std::clamp(top, room.top() + frameTop, std::max(room.top() + frameTop, room.bottom() + 1 - frameSide - height));
  SetBounds(left, top, width, height);
}

int MaximizedClientHeight() {
  const bool pretended = Application->Driver() && Application->Driver()->ScreenWidth() > 0;
  if (pretended) return Screen->Height() - kDesktopPanel - kTitleBarHeight;
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return Screen->Height();
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry().height() - kTitleBarHeight;
  return Screen->Height() - kDesktopPanel - kTitleBarHeight;
}

void TForm::ShowWindow() {
  QWidget* w = Widget();
  if (FixedBorder()) w->setFixedSize(Width(), Height());
  if (windowState_ == wsMaximized) {
    // A real window manager fits the maximized window into the free area itself.
    SetBounds(0, 0, Screen->Width(), MaximizedClientHeight());
    w->showMaximized();
  } else {
    w->show();
  }
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  w->activateWindow();
  QApplication::setActiveWindow(w);
}

bool TForm::Active() const { return Application->Screen().activeForm_ == this; }

// ---- showing

void TForm::SetVisible(bool value) {
  if (value) Show();
  else Hide();
}

void TForm::Show() {
  DoCreate();
  if (Visible() && Widget() && Widget()->isVisible()) return;
  TControl::SetVisible(true);
  PlaceWindow();
  // A form shown (not modally) while a modal one runs must take input, a progress
  // window's cancel button say; Qt blocks every window but the topmost modal one, so the
  // form is modal itself while it shows. The modality changes only while it is hidden.
  if (!modal_ && QApplication::activeModalWidget() && Widget()->windowModality() == Qt::NonModal) {
    Widget()->setWindowModality(Qt::ApplicationModal);
    overModal_ = true;
  }
  // Active before the window is: the window's activation is not a second OnActivate.
  Application->Screen().activeForm_ = this;
  ShowWindow();
  DoShow();
  FocusFirst();
  DoActivate();
}

namespace {

// Gives the activation back to the window Under (when it is shown) and the focus to
// Focus after a window shown inactive appeared or hid. MarkActive makes Under's form the
// active one before its window's activation arrives, so that this is no new OnActivate.
void ActivateAgain(QWidget* Under, QWidget* Focus, const std::function<void()>& MarkActive) {
  if (Under == nullptr || !Under->isVisible()) return;
  MarkActive();
  if (QApplication::activeWindow() != Under) {
    Under->activateWindow();
    QApplication::setActiveWindow(Under);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  MarkActive();
  if (Focus != nullptr && QApplication::focusWidget() != Focus) Focus->setFocus();
}

}  // namespace

void TForm::ShowInactive() {
  DoCreate();
  if (Visible() && Widget() && Widget()->isVisible()) return;
  TScreen& screen = Application->Screen();
  inactive_ = true;
  activeUnder_ = screen.activeForm_;
  activeUnderWidget_ = activeUnder_ != nullptr ? activeUnder_->Widget() : nullptr;
  focusUnder_ = QApplication::focusWidget();
  TControl::SetVisible(true);
  PlaceWindow();
  QWidget* w = Widget();
  // A window of the tool-tip kind is one that no platform activates when it shows (the
  // offscreen one activates every other kind); Hide gives the form's own kind back.
  w->setWindowFlags(Qt::ToolTip);
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  if (FixedBorder()) w->setFixedSize(Width(), Height());
  w->move(Left(), Top());
  w->show();
  DoShow();
  ActivateAgain(activeUnderWidget_, focusUnder_, [this, &screen] { screen.activeForm_ = activeUnder_; });
}

void TForm::Hide() {
  if (!Visible()) return;
  TControl::SetVisible(false);
  if (Widget()) Widget()->hide();
  if (overModal_ && Widget()) Widget()->setWindowModality(Qt::NonModal);
  overModal_ = false;
  DoHide();
  TScreen& screen = Application->Screen();
  if (screen.activeForm_ == this) screen.activeForm_ = nullptr;
  if (inactive_) {
    // The form under the progress window has the activation and its focus back.
    ActivateAgain(activeUnderWidget_, focusUnder_, [this, &screen] { screen.activeForm_ = activeUnder_; });
    inactive_ = false;
    activeUnder_ = nullptr;
    ApplyWindowFlags();
  }
}

void TForm::FocusFirst() {
  TControl* target = pendingFocus_;
  pendingFocus_ = nullptr;
  if (target && target->CanFocus()) {
    target->SetFocus();
    return;
  }
  if (focusedChild_ && focusedChild_->CanFocus()) {
    focusedChild_->SetFocus();
    return;
  }
  SelectNext(nullptr, true, true);
}

TModalResult TForm::ShowModal() {
  if (modal_ || (Visible() && Widget()->isVisible()))
    throw rtl::Exception("表示中の画面はモーダルにできません。");
  DoCreate();
  TApplication* app = TApplication::Instance();
  TForm* under = app->Screen().activeForm_;
  // The control that opened this window gets the focus back when it closes.
  QPointer<QWidget> focusBefore = QApplication::focusWidget();
  modalResult_ = mrNone;
  modal_ = true;
  Widget()->setWindowModality(Qt::ApplicationModal);
  try {
    Show();
    if (TestDriver* driver = app->Driver()) {
      while (true) {
        if (modalResult_ == mrNone) driver->RunModal(*this);
        if (modalResult_ == mrNone) driver->Fail("the modal form " + Name() + " was left open");
        CloseModal();
        if (modalResult_ != mrNone || !driver->NextAnswersAModal()) break;
      }
      if (modalResult_ == mrNone) driver->Fail("the modal form " + Name() + " refused to close");
    } else {
      QEventLoop loop;
      while (true) {
        if (modalResult_ != mrNone) {
          CloseModal();
          if (modalResult_ != mrNone) break;
        }
        if (app->Terminated()) {
          modalResult_ = mrCancel;
          break;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
      }
    }
  } catch (...) {
    EndModal(under, false);
    throw;
  }
  TModalResult result = modalResult_;
  EndModal(under, true);
  // Whatever the activation focused, the keyboard user goes on from the button that
  // opened the window. (A field that opens a window as it is entered is left where the
  // form puts the focus, so that entering it again does not open the window again.)
  QWidget* opener = focusBefore.data();
  if (opener && under && under->Widget() && opener->window() == under->Widget()->window() &&
      opener->isVisible() && opener->isEnabled() && dynamic_cast<TButton*>(TControl::FromWidget(opener)) &&
      QApplication::focusWidget() != opener)
    opener->setFocus(Qt::ActiveWindowFocusReason);
  return result;
}

void TForm::EndModal(TForm* under, bool activateUnder) {
  modal_ = false;
  // Qt keeps its list of modal windows right only when the modality changes while hidden.
  Hide();
  if (Widget()) Widget()->setWindowModality(Qt::NonModal);
  TScreen& screen = TApplication::Instance()->Screen();
  screen.activeForm_ = under;
  if (!under || !under->Widget() || !under->Widget()->isVisible()) return;
  under->Widget()->activateWindow();
  QApplication::setActiveWindow(under->Widget());
  // The form under the modal one runs OnActivate again before ShowModal returns.
  if (activateUnder) under->DoActivate();
}

void TForm::CloseModal() {
  if (!CloseQuery()) {
    modalResult_ = mrNone;
    return;
  }
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) modalResult_ = mrNone;
}

void TForm::Close() {
  if (modal_) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = Application->MainForm() == this ? caFree : caHide;
  DoClose(action);
  if (action == caNone) return;
  Hide();
  if (Application->MainForm() == this) Application->Terminate();
}

void TForm::CloseBoxPressed() {
  if (!HasCloseBox()) return;
  Close();
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TForm::DoActivate() {
  if (OnActivate) OnActivate(this);
}

void TForm::DoHide() {
  if (OnHide) OnHide(this);
}

// ---- focus

TControl* TForm::ActiveControl() const {
  if (!Visible() && pendingFocus_) return pendingFocus_;
  return focusedChild_;
}

void TForm::SetActiveControl(TControl* control) {
  if (Visible() && control && control->CanFocus()) control->SetFocus();
  else pendingFocus_ = control;
}

void TForm::FocusArrived(TControl* control) {
  if (control == focusedChild_) return;
  if (focusedChild_ && !exiting_) {
    TControl* leaving = focusedChild_;
    exiting_ = true;
    try {
      leaving->DoExit();
    } catch (...) {
      exiting_ = false;
      throw;
    }
    exiting_ = false;
    // OnExit may have moved the focus (back to itself, or elsewhere).
    QWidget* now = QApplication::focusWidget();
    if (TControl::FromWidget(now) != control) return;
  }
  focusedChild_ = control;
  control->DoEnter();
}

std::vector<TControl*> TabOrderList(TControl* root) {
  std::vector<TControl*> out;
  std::function<void(TControl*)> walk = [&](TControl* c) {
    for (TControl* child : c->tabList_) {
      out.push_back(child);
      walk(child);
    }
  };
  walk(root);
  return out;
}

void TForm::SelectNext(TControl* current, bool goForward, bool checkTabStop) {
  std::vector<TControl*> list = TabOrderList(this);
  if (list.empty()) return;
  int n = static_cast<int>(list.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == current) start = i;
  if (start < 0) start = goForward ? -1 : n;
  for (int step = 1; step <= n; ++step) {
    int i = ((goForward ? start + step : start - step) % n + n) % n;
    TControl* c = list[i];
    if (c == current) break;
    if (c->CanFocus() && (!checkTabStop || c->TabStop())) {
      // Moved by the keyboard: the focus is marked.
      if (Widget()) Widget()->window()->setAttribute(Qt::WA_KeyboardFocusChange);
      c->SetFocus();
      return;
    }
  }
}

namespace {

// The page control round From (or the form's first shown one when From is on none).
TPageControl* PagesOf(TControl* from, TForm* form) {
  for (TControl* p = from; p; p = p->Parent())
    if (auto* pages = dynamic_cast<TPageControl*>(p); pages && pages->Showing()) return pages;
  for (TControl* c : TabOrderList(form))
    if (auto* pages = dynamic_cast<TPageControl*>(c); pages && pages->Showing()) return pages;
  return nullptr;
}

}  // namespace

bool TForm::WindowKey(uint16_t key, TShiftState shift, TControl* from) {
  const bool forward = key == VK_TAB ? !shift.Contains(ssShift) : key == VK_NEXT;
  // A control that keeps Tab for itself (a grid moving between its cells) is left with
  // Ctrl+Tab, as Qt's own views are.
  if (key == VK_TAB && from && from != this &&
      (from->WantsKey(VK_TAB, TShiftState{}) || from->WantsKey(VK_TAB, TShiftState{ssShift}))) {
    SelectNext(from, forward, true);
    return true;
  }
  TPageControl* pages = PagesOf(from, this);
  if (!pages) {
    if (key != VK_TAB) return false;
    SelectNext(from, forward, true);
    return true;
  }
  pages->SelectNextPage(forward);
  // The focus left on a page no longer shown goes to the new page's first control.
  QWidget* focus = QApplication::focusWidget();
  TTabSheet* page = pages->ActivePage();
  if (page && (!focus || !focus->isVisible() || focus->window() != Widget()->window())) {
    for (TControl* c : TabOrderList(page))
      if (c->CanFocus() && c->TabStop()) {
        Widget()->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        c->SetFocus();
        return true;
      }
    if (pages->CanFocus()) pages->SetFocus();
  }
  return true;
}

bool TForm::DialogKey(uint16_t key, TShiftState shift, TControl* from) {
  if (shift.Contains(ssCtrl) && !shift.Contains(ssAlt) && (key == VK_TAB || key == VK_PRIOR || key == VK_NEXT))
    return WindowKey(key, shift, from);
  if (key == VK_TAB && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
    SelectNext(from, !shift.Contains(ssShift), true);
    return true;
  }
  if (key != VK_RETURN && key != VK_ESCAPE) return false;
  if (key == VK_RETURN) {
    if (auto* b = dynamic_cast<TButton*>(from)) {
      b->Click();
      return true;
    }
  }
  for (TControl* c : TabOrderList(this)) {
    auto* b = dynamic_cast<TButton*>(c);
    if (!b || !b->Showing() || !b->Enabled()) continue;
    if ((key == VK_RETURN && b->Default()) || (key == VK_ESCAPE && b->Cancel())) {
      b->Click();
      return true;
    }
  }
  return false;
}

bool TForm::CloseByEscape() {
  // The main form is left only through its own command.
  if (Application->MainForm() == this || !HasCloseBox()) return false;
  Close();
  return true;
}

}  // namespace ui
