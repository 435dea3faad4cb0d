// The application object and the event dispatcher: a QApplication whose notify() is the
// one guard around everything Qt delivers, and which hands keys, focus, wheel and mouse
// events to the controls in the design's order.
#include "platform/ui/application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTranslator>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/test_driver.h"

namespace ui {

namespace {

TApplication* gInstance = nullptr;

// The character a key event types: its text, or the control character of Enter, Escape,
// Backspace, Tab and Ctrl with a letter; 0 for keys that type nothing.
char32_t CharOf(const QKeyEvent* e) {
  QString text = e->text();
  if (e->modifiers() & Qt::ControlModifier) {
    int k = e->key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<char32_t>(k - Qt::Key_A + 1);
  }
  if (!text.isEmpty()) {
    QList<uint> ucs = text.toUcs4();
    char32_t c = ucs.isEmpty() ? 0 : static_cast<char32_t>(ucs[0]);
    if (c == 127) return 0;
    if (c >= 32 || c == 8 || c == 9 || c == 13 || c == 27) return c;
    if (c >= 1 && c <= 26 && (e->modifiers() & Qt::ControlModifier)) return c;
    return 0;
  }
  switch (e->key()) {
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    default: return 0;
  }
}

// The desktop style marks a focused push button only by a faint tint of its border, so a
// user moving through a menu of buttons with Tab cannot see where Enter will land. Every
// focused button gets a dotted frame inside its border in the text colour.
class FocusMarkStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (!(option->state & State_HasFocus)) return;
    QRect r;
    if (element == CE_PushButton) r = option->rect.adjusted(4, 4, -5, -5);
    // A radio button or check box marks its text, whatever way the focus came.
    else if (element == CE_RadioButton) r = subElementRect(SE_RadioButtonFocusRect, option, widget);
    else if (element == CE_CheckBox) r = subElementRect(SE_CheckBoxFocusRect, option, widget);
    else return;
    if (r.width() < 4 || r.height() < 4) return;
    painter->save();
    QPen pen(option->palette.color(QPalette::ButtonText), 1, Qt::DotLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r);
    painter->restore();
  }
};

}  // namespace

// Sits between Qt and the controls.
class EventDispatcher : public QApplication {
 public:
  EventDispatcher(int& argc, char** argv) : QApplication(argc, argv) {}

  // Qt calls this from every thread that has objects of its own (a download's network
  // thread, for one); what it keeps for the windows belongs to the thread of the windows,
  // so only widgets, which live there alone, look at it.
  bool notify(QObject* receiver, QEvent* e) override {
    try {
      if (receiver->isWidgetType()) {
        if (blocking_ && IsUserInput(e->type()) && Blocked(static_cast<QWidget*>(receiver))) {
          if (e->type() == QEvent::MouseButtonPress && gInstance) gInstance->Beep();
          return true;
        }
        auto* w = static_cast<QWidget*>(receiver);
        if (TControl* c = TControl::FromWidget(w)) {
          bool handled = false;
          bool result = Dispatch(w, c, e, handled);
          if (handled) return result;
        }
      }
      return QApplication::notify(receiver, e);
    } catch (...) {
      if (gInstance) gInstance->HandleException(std::current_exception());
      return true;
    }
  }

  // Delivers a key event straight to the widgets, past the controls.
  bool Native(QObject* receiver, QEvent* e) { return QApplication::notify(receiver, e); }

  // Long work: user input to the windows shown when it began is held back (Cancel
  // buttons excepted); windows it opens itself, such as a message box, take input.
  void BeginBlocking() {
    if (blocking_++ > 0) return;
    blockedWindows_.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) blockedWindows_.push_back(w);
  }
  void EndBlocking() {
    if (--blocking_ == 0) blockedWindows_.clear();
  }

 private:
  static bool IsUserInput(QEvent::Type t) {
    switch (t) {
      case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride: case QEvent::Shortcut:
      case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
      case QEvent::Wheel: case QEvent::ContextMenu: case QEvent::InputMethod: case QEvent::Close:
      case QEvent::TouchBegin: case QEvent::TabletPress:
        return true;
      default:
        return false;
    }
  }
  bool Blocked(QWidget* w) const {
    for (QWidget* p = w; p; p = p->parentWidget())
      if (p->property(kWorkCancelProperty).toBool()) return false;
    QWidget* window = w->window();
    return std::find(blockedWindows_.begin(), blockedWindows_.end(), window) != blockedWindows_.end();
  }

  int blocking_ = 0;
  std::vector<QPointer<QWidget>> blockedWindows_;

  bool Dispatch(QWidget* w, TControl* c, QEvent* e, bool& handled) {
    switch (e->type()) {
      case QEvent::KeyPress:
        if (KeyPress(w, c, static_cast<QKeyEvent*>(e))) {
          handled = true;
          return true;
        }
        return false;
      case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(e);
        uint16_t key = KeyCodeFromQt(ke->key());
        if (!key) return false;
        TShiftState shift = ShiftFromQt(ke->modifiers());
        TForm* form = c->ParentForm();
        if (form && form != c && form->KeyPreview()) form->KeyUp(key, shift);
        if (key) c->KeyUp(key, shift);
        if (!key) {
          handled = true;
          return true;
        }
        return false;
      }
      case QEvent::FocusIn: {
        handled = true;
        bool r = QApplication::notify(w, e);
        TForm* form = c->ParentForm();
        if (form && form != c && QApplication::focusWidget() == w) form->FocusArrived(c);
        return r;
      }
      case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        int delta = we->angleDelta().y();
        if (delta == 0) return false;
        QPoint p = we->position().toPoint();
        if (c->DoMouseWheel(ShiftFromQt(we->modifiers()), delta, p.x(), p.y())) {
          handled = true;
          return true;
        }
        return false;
      }
      case QEvent::MouseButtonDblClick: {
        handled = true;
        bool r = QApplication::notify(w, e);
        c->DblClick();
        return r;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease: {
        if (w != c->Widget()) return false;
        handled = true;
        bool r = QApplication::notify(w, e);
        auto* me = static_cast<QMouseEvent*>(e);
        TMouseButton b = me->button() == Qt::RightButton ? mbRight
                         : me->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
        QPoint p = me->position().toPoint();
        if (e->type() == QEvent::MouseButtonPress) c->MouseDown(b, ShiftFromQt(me->modifiers()), p.x(), p.y());
        else c->MouseUp(b, ShiftFromQt(me->modifiers()), p.x(), p.y());
        return r;
      }
      case QEvent::ContextMenu: {
        // The nearest control with a context menu shows it.
        for (TControl* p = c; p; p = p->Parent()) {
          if (TPopupMenu* menu = p->PopupMenu()) {
            handled = true;
            QPoint at = static_cast<QContextMenuEvent*>(e)->globalPos();
            menu->SetPopupComponent(p);
            menu->Popup(at.x(), at.y());
            return true;
          }
        }
        return false;
      }
      case QEvent::Enter:
        if (w == c->Widget()) c->MouseEnter();
        return false;
      case QEvent::Leave:
        if (w == c->Widget()) c->MouseLeave();
        return false;
      case QEvent::Close:
        if (auto* form = dynamic_cast<TForm*>(c); form && w == form->Widget()) {
          handled = true;
          e->ignore();
          form->CloseBoxPressed();
          return true;
        }
        return false;
      case QEvent::Resize:
        // Windows and pages are sized by Qt: the control follows and realigns.
        if (w == c->Widget()) {
          QSize s = w->size();
          if (s.width() != c->width_ || s.height() != c->height_) {
            c->width_ = s.width();
            c->height_ = s.height();
            c->AlignControls();
            c->Resized();
          }
        }
        return false;
      case QEvent::WindowActivate:
        if (auto* form = dynamic_cast<TForm*>(c); form && w == form->Widget()) {
          TScreen& screen = gInstance->Screen();
          // A progress window shown inactive never takes the activation over.
          if (screen.activeForm_ != form && form->Visible() && !form->inactive_) {
            screen.activeForm_ = form;
            form->DoActivate();
          }
        }
        return false;
      default:
        return false;
    }
  }

  // A menu shortcut clicks its item before the key goes anywhere else: the context
  // menus of the control and its parents first, then the form's main menu.
  static bool MenuShortCut(TControl* c, TForm* form, uint16_t key, TShiftState shift) {
    if (shift.Empty() && key != VK_DELETE && key != VK_INSERT && (key < VK_F1 || key > VK_F12)) return false;
    for (TControl* p = c; p; p = p->Parent())
      if (TPopupMenu* menu = p->PopupMenu())
        if (TMenuItem* item = menu->Items()->FindShortCut(key, shift)) {
          menu->SetPopupComponent(p);
          item->Click();
          return true;
        }
    if (form && form->Menu())
      if (TMenuItem* item = form->Menu()->Items()->FindShortCut(key, shift)) {
        item->Click();
        return true;
      }
    return false;
  }

  static bool IsWindowKey(uint16_t key, TShiftState shift) {
    return shift.Contains(ssCtrl) && !shift.Contains(ssAlt) &&
           (key == VK_TAB || key == VK_PRIOR || key == VK_NEXT);
  }

  // The design's order: the control's key-down notification, the form's OnKeyDown under
  // KeyPreview, the control's OnKeyDown, parents offered the keys the control leaves,
  // the dialog keys, then the typed character to the form's and the control's
  // OnKeyPress. True when the key was consumed before reaching the widget.
  bool KeyPress(QWidget* w, TControl* c, QKeyEvent* e) {
    TForm* form = c->ParentForm();
    uint16_t key = KeyCodeFromQt(e->key());
    TShiftState shift = ShiftFromQt(e->modifiers());
    if (key && MenuShortCut(c, form, key, shift)) return true;
    if (key) {
      if (c->KeyDownNotification(key, shift) || key == 0) return true;
      if (form && form != c && form->KeyPreview()) {
        form->KeyDown(key, shift);
        if (key == 0) return true;
      }
      // Ctrl+Tab and Ctrl+Page Up/Down belong to the window (tab pages, leaving a grid).
      if (IsWindowKey(key, shift) && form && form->DialogKey(key, shift, c)) return true;
      c->KeyDown(key, shift);
      if (key == 0) return true;
      if (!c->WantsKey(key, shift)) {
        if (c->OfferKeyToParents(key, shift)) return true;
        if (form && form->DialogKey(key, shift, c)) return true;
      }
    }
    char32_t ch = CharOf(e);
    if (!ch) return false;
    char32_t typed = ch;
    if (form && form != c && form->KeyPreview()) form->KeyPress(typed);
    if (typed) c->KeyPress(typed);
    if (typed == 0) return true;
    if (ch == 27 && e->key() == Qt::Key_Escape && shift.Empty() && form && form->CloseByEscape()) return true;
    if (typed != ch) {
      QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, e->modifiers(),
                         QString::fromUcs4(&typed, 1));
      Native(w, &replaced);
      return true;
    }
    return false;
  }
};

// ---- TScreen

int TScreen::Width() const {
  TApplication* app = TApplication::Instance();
  if (app->Driver() && app->Driver()->ScreenWidth() > 0) return app->Driver()->ScreenWidth();
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}

int TScreen::Height() const {
  TApplication* app = TApplication::Instance();
  if (app->Driver() && app->Driver()->ScreenHeight() > 0) return app->Driver()->ScreenHeight();
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

void TScreen::SetCursor(TCursor value) {
  if (value == cursor_) return;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  cursor_ = value;
  if (value == crHourGlass || value == crSQLWait) QApplication::setOverrideCursor(Qt::WaitCursor);
  else if (value == crAppStart) QApplication::setOverrideCursor(Qt::BusyCursor);
  else if (value != crDefault) QApplication::setOverrideCursor(Qt::ArrowCursor);
}

TControl* TScreen::ActiveControl() const {
  QWidget* w = QApplication::focusWidget();
  return w ? TControl::FromWidget(w) : nullptr;
}

// ---- TApplication

namespace {
int gArgc = 1;
char gArg0[] = "Morvix1";
char* gArgv[] = {gArg0, nullptr};
}  // namespace

void TApplication::Initialize(int& argc, char** argv) {
  if (!qApp) new EventDispatcher(argc, argv);
  Instance();
}

namespace {
// Qt's own texts (the edit's context menu, the file dialog's buttons) in Japanese, and
// Japanese month and day names in the calendar.
void SpeakJapanese() {
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  auto* translator = new QTranslator(qApp);
  if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}
}  // namespace

TApplication* TApplication::Instance() {
  if (!gInstance) {
    if (!qApp) new EventDispatcher(gArgc, gArgv);
    SpeakJapanese();
    QApplication::setStyle(new FocusMarkStyle());
    // Every control starts in the design's default face, mapped to a Japanese font.
    QApplication::setFont(TFont().ToQFont());
    gInstance = new TApplication();
  }
  return gInstance;
}

TApplication::TApplication() = default;

TApplication::~TApplication() {
  if (gInstance == this) gInstance = nullptr;
}

void TApplication::FormCreated(TForm* form) {
  if (!mainForm_) {
    mainForm_ = form;
    form->FreeNotification(this);
  }
  form->DoCreate();
}

void TApplication::Notification(db::TComponent* component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  if (operation == db::opRemove && component == mainForm_) mainForm_ = nullptr;
}

void TApplication::Run() {
  terminated_ = false;
  if (!mainForm_) return;
  mainForm_->Show();
  if (terminated_ || !mainForm_->Visible()) return;
  QApplication::exec();
}

void TApplication::Terminate() {
  terminated_ = true;
  QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
  auto* dispatcher = static_cast<EventDispatcher*>(qApp);
  ++workDepth_;
  dispatcher->BeginBlocking();
  try {
    QCoreApplication::processEvents();
  } catch (...) {
    dispatcher->EndBlocking();
    --workDepth_;
    throw;
  }
  dispatcher->EndBlocking();
  --workDepth_;
  // The test driver's hook acts as the user between two steps, not as queued input.
  if (driver_) driver_->ProcessMessages();
}

void TApplication::Beep() {
  if (driver_) driver_->Beeped();
  else QApplication::beep();
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rtl::EAbort&) {
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(rtl::Exception("原因不明のエラーが発生しました。"));
  }
}

void TApplication::ShowException(const std::exception& error) {
  std::string text = error.what();
  if (OnExceptionText) {
    try {
      text = OnExceptionText(error);
    } catch (...) {
    }
  }
  try {
    ShowBox(mtError, title_, text, mbOKOnly);
  } catch (...) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void Beep() { TApplication::Instance()->Beep(); }

}  // namespace ui
