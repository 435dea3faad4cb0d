// The control base: geometry and alignment, look, tab order, focus and the default
// handlers the dispatcher calls.
#include "platform/ui/control.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"

namespace ui {

namespace {
// Holds the address of the control that owns a widget, as a void pointer. SetWidget stores it,
// FromWidget reads it, and it is cleared before the control goes, so that no lookup returns a dead
// control.
constexpr const char* kControlProperty = "morvixControl";

Qt::CursorShape CursorShape(TCursor c) {
  switch (c) {
    case crHourGlass: case crSQLWait: return Qt::WaitCursor;
    case crAppStart: return Qt::BusyCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crCross: return Qt::CrossCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crNone: return Qt::BlankCursor;
    default: return Qt::ArrowCursor;
  }
}
}  // namespace

TControl::TControl(db::TComponent* owner) : db::TComponent(owner) {}

TControl::~TControl() {
  Destroying();
  // From here on the widget neither signals nor maps back to this half-destroyed control
  // (deleting the children below makes Qt move focus and current tabs around).
  if (widget_) {
    widget_->blockSignals(true);
    widget_->setProperty(kControlProperty, QVariant());
  }
  // Child widgets live inside ours: the children go first.
  while (!children_.empty()) delete children_.back();
  // The form is the topmost ancestor and may be any number of levels up, so the whole chain is
  // searched, here and for pendingFocus_. This needs parent_ still set.
  for (TControl* p = parent_; p; p = p->parent_)
    if (p->focusedChild_ == this) p->focusedChild_ = nullptr;
  for (TControl* p = parent_; p; p = p->parent_)
    if (p->pendingFocus_ == this) p->pendingFocus_ = nullptr;
  // Taking itself off the parent's lists is also what ends the parent's own loop over
  // children_.back(): each deleted child shortens the list by one.
  if (parent_) parent_->RemoveChild(this);
  DestroyWidget();
}

// A second call does nothing, so a derived destructor may call this before the base destructor
// does. widget_ is cleared before the delete, so code run while Qt tears the widget down finds
// none.
void TControl::DestroyWidget() {
  if (!widget_) return;
  QWidget* w = widget_;
  widget_ = nullptr;
  w->setProperty(kControlProperty, QVariant());
  delete w;
}

// The control's stored geometry wins over what the widget came with, but the tab stop is taken
// from the widget's focus policy and replaces any value set earlier.
void TControl::SetWidget(QWidget* widget) {
  widget_ = widget;
  widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(this)));
  widget->setGeometry(left_, top_, width_, height_);
  tabStop_ = widget->focusPolicy() != Qt::NoFocus;
  widget->setAttribute(Qt::WA_Hover, true);
}

TControl* TControl::FromWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kControlProperty);
    if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
  }
  return nullptr;
}

// ---- place

void TControl::SetParent(TControl* parent) {
  if (parent == parent_) return;
  // Checked before anything changes, so a refused parent leaves the tree as it was. The walk
  // starts at the new parent, which also catches a control given itself.
  for (TControl* p = parent; p; p = p->parent_)
    if (p == this) throw rtl::Exception("コントロールを自分自身の中に置くことはできません。");
  if (parent_) parent_->RemoveChild(this);
  parent_ = parent;
  if (parent_) parent_->AddChild(this);
  if (parent_ && parentFont_) FollowFont(parent_->font_);
  if (widget_) {
    // Qt hides a widget when its parent changes, so geometry and visibility are applied again
    // afterwards. Without a parent, ApplyVisible returns at once and the widget stays hidden.
    widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
    widget_->setGeometry(left_, top_, width_, height_);
    ApplyVisible();
  }
  if (parent_) parent_->AlignControls();
}

void TControl::AddChild(TControl* child) {
  children_.push_back(child);
  tabList_.push_back(child);
}

void TControl::RemoveChild(TControl* child) {
  std::erase(children_, child);
  std::erase(tabList_, child);
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(int left, int top, int width, int height) {
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
  // An aligned control whose bounds change is put back in line by its parent. While the parent is
  // placing its children this is skipped, or each placement would ask for another.
  if (parent_ && align_ != alNone && !parent_->aligning_) parent_->AlignControls();
  if (resized) {
    AlignControls();
    Resized();
  }
}

void TControl::SetAlign(TAlign value) {
  align_ = value;
  if (parent_) parent_->AlignControls();
}

// Each pass cuts strips off the remaining area l, t, r, b, and alClient gets the rest. In 400 by
// 300 with a top of 40, a bottom of 20, a left of 100 and a right of 50, the client gets left 100,
// top 40, width 250, height 240. Top and bottom go first, so they span the full width. Within a
// pass the order is that of children_; hidden children take no room.
void TControl::AlignControls() {
  // Placing a child can lead back here, for instance when its OnResize handler hides an aligned
  // sibling; the flag makes that inner call return.
  if (aligning_) return;
  aligning_ = true;
  TRect area = ClientRect();
  int l = 0, t = 0, r = area.Width(), b = area.Height();
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : children_) {
      if (c->align_ != pass || !c->visible_) continue;
      switch (pass) {
        case alTop: c->SetBounds(l, t, r - l, c->height_); t += c->height_; break;
        case alBottom: b -= c->height_; c->SetBounds(l, b, r - l, c->height_); break;
        case alLeft: c->SetBounds(l, t, c->width_, b - t); l += c->width_; break;
        case alRight: r -= c->width_; c->SetBounds(r, t, c->width_, b - t); break;
        default: c->SetBounds(l, t, r - l, b - t); break;
      }
    }
  }
  aligning_ = false;
}

void TControl::Resized() {
  if (OnResize) OnResize(this);
}

// ---- look

void TControl::ApplyVisible() {
  // A control without a parent is left alone, since showing its widget would open it as a window.
  if (!widget_ || !parent_) return;
  widget_->setVisible(visible_);
}

void TControl::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  ApplyVisible();
  if (parent_ && align_ != alNone) parent_->AlignControls();
}

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

// Qt disables the child widgets too, but the child controls keep their own enabled_ flags; that is
// why CanFocus asks every parent.
void TControl::SetEnabled(bool value) {
  enabled_ = value;
  if (widget_) widget_->setEnabled(value);
}

void TControl::SetColor(TColor value) {
  color_ = value;
  ApplyLook();
}

void TControl::SetFont(const TFont& value) {
  parentFont_ = false;
  FollowFont(value);
}

void TControl::SetParentFont(bool value) {
  parentFont_ = value;
  if (value && parent_) FollowFont(parent_->font_);
}

// font_ is set first because ApplyLook reads it. A child with a font of its own stops the spread,
// for everything below it too.
void TControl::FollowFont(const TFont& value) {
  font_ = value;
  ApplyLook();
  for (TControl* c : children_)
    if (c->parentFont_) c->FollowFont(value);
}

void TControl::ApplyLook() {
  if (!widget_) return;
  widget_->setFont(font_.ToQFont());
  QPalette pal = widget_->palette();
  pal.setColor(QPalette::WindowText, ToQColor(font_.Color));
  pal.setColor(QPalette::Text, ToQColor(font_.Color));
  pal.setColor(QPalette::ButtonText, ToQColor(font_.Color));
  pal.setColor(QPalette::Window, ToQColor(color_));
  pal.setColor(QPalette::Base, ToQColor(color_));
  widget_->setPalette(pal);
  widget_->update();
}

void TControl::SetHint(const std::string& value) {
  hint_ = value;
  if (widget_) widget_->setToolTip(QString::fromStdString(value));
}

void TControl::SetCursor(TCursor value) {
  cursor_ = value;
  if (widget_) widget_->setCursor(CursorShape(value));
}

void TControl::SetCaption(const std::string& value) { caption_ = value; }

// ---- focus

int TControl::TabOrder() const {
  if (!parent_) return -1;
  auto& list = parent_->tabList_;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TControl::SetTabOrder(int value) {
  if (!parent_) return;
  auto& list = parent_->tabList_;
  std::erase(list, this);
  // The control is already out of the list, so the size itself is valid and means the end. In A B
  // C D, moving D to 1 gives A D B C, and moving A to 9 gives B C D A.
  value = std::clamp(value, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + value, this);
}

void TControl::SetImeMode(TImeMode value) {
  imeMode_ = value;
  if (QWidget* w = FocusWidget())
    w->setAttribute(Qt::WA_InputMethodEnabled, !(value == imClose || value == imDisable));
}

// tabStop_ plays no part here: a control that is no tab stop can still be given the focus.
bool TControl::CanFocus() const {
  QWidget* w = FocusWidget();
  if (!w || w->focusPolicy() == Qt::NoFocus) return false;
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  // A control on a tab page not shown is hidden by its page, though its own flags say shown.
  return w->window()->isVisible() && w->isVisibleTo(w->window());
}

// Focus on an inner widget counts, focus on a child control does not, because FromWidget stops at
// the nearest control.
bool TControl::Focused() const {
  QWidget* f = QApplication::focusWidget();
  return f && FromWidget(f) == this;
}

void TControl::SetFocus() {
  if (!CanFocus()) throw rtl::Exception("使用できないか表示されていない項目には移動できません。");
  QWidget* w = FocusWidget();
  // Qt gives the keyboard to a widget in the active window only. activateWindow merely asks the
  // window system, so the window is also made active inside Qt before setFocus.
  if (QApplication::activeWindow() != w->window()) {
    w->window()->activateWindow();
    QApplication::setActiveWindow(w->window());
  }
  w->setFocus(Qt::OtherFocusReason);
}

// ---- actions

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// A scroll area (a grid) paints its viewport, a child widget that an update of the area
// itself leaves as it was.
void TControl::Invalidate() {
  if (!widget_) return;
  widget_->update();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_.data())) area->viewport()->update();
}

void TControl::Repaint() {
  if (!widget_) return;
  widget_->repaint();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_.data())) area->viewport()->repaint();
}

void TControl::PaintCopy(TCanvas& canvas, const TRect& rect) {
  canvas.Brush.Color = color_;
  canvas.FillRect(rect);
}

// ---- default handlers

bool TControl::KeyDownNotification(uint16_t&, TShiftState) { return false; }

void TControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TControl::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

bool TControl::WantsKey(uint16_t key, TShiftState) const {
  return key != VK_UP && key != VK_DOWN && key != VK_PRIOR && key != VK_NEXT &&
         key != VK_RETURN && key != VK_ESCAPE && key != VK_TAB;
}

bool TControl::ChildKey(uint16_t&, TShiftState, TControl*) { return false; }

bool TControl::OfferKeyToParents(uint16_t& key, TShiftState shift) {
  // Each parent is told the control the key came from, not the link below it in the chain. A
  // parent that changes the key without taking it changes what the next one sees.
  for (TControl* p = parent_; p; p = p->parent_)
    if (p->ChildKey(key, shift, this)) return true;
  return false;
}

void TControl::PerformKey(uint16_t key, TShiftState shift) {
  QWidget* w = FocusWidget();
  int qtKey = QtKeyFromKeyCode(key);
  if (!w || !qtKey) return;
  Qt::KeyboardModifiers mods;
  if (shift.Contains(ssShift)) mods |= Qt::ShiftModifier;
  if (shift.Contains(ssCtrl)) mods |= Qt::ControlModifier;
  if (shift.Contains(ssAlt)) mods |= Qt::AltModifier;
  QKeyEvent press(QEvent::KeyPress, qtKey, mods);
  // sendEvent delivers before it returns, so the key has been handled when the caller goes on. The
  // events carry no text, which suits keys such as Delete, not characters.
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, mods);
  QApplication::sendEvent(w, &release);
}

void TControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, x, y, handled);
  return handled;
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

// The menu may be freed before the control: the notification asked for here lets Notification
// clear popupMenu_. The old menu's is withdrawn, as it no longer matters.
void TControl::SetPopupMenu(TPopupMenu* menu) {
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (menu) menu->FreeNotification(this);
}

void TControl::Notification(db::TComponent* component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  if (operation == db::opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

}  // namespace ui
