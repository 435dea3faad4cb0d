// Menu items over QActions, the main menu bar and context menus.
#include "platform/ui/menus.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/test_driver.h"

namespace ui {

// ---- TMenuItem

TMenuItem::TMenuItem(db::TComponent* owner) : db::TComponent(owner), action_(new QAction()) {
  // The item's shortcut is shown in the menu; the key itself is handled with the
  // control's keys (so that it is one key press, in the design's order).
  action_->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(action_, &QAction::triggered, [this] { Guarded([this] { Click(); }); });
}

TMenuItem::~TMenuItem() {
  Destroying();
  // Leaving the parent takes this item out of its list and the action out of its widget. Each
  // child deleted below does the same here, which is why the loop over items_.back() ends.
  if (parent_) parent_->Remove(this);
  while (!items_.empty()) delete items_.back();
  // Released only after the children, since each of them removes its action from this widget while
  // it is being destroyed.
  submenu_.reset();
  delete action_;
}

void TMenuItem::SetCaption(const std::string& value) {
  caption_ = value;
  action_->setSeparator(value == "-");
  action_->setText(Q(value));
}

std::string TMenuItem::PlainCaption() const {
  QString c = Q(caption_);
  // "コピー(&C)": the bracketed accelerator goes; "&Copy": the mark goes.
  static const QRegularExpression bracketed(QStringLiteral("\\(&.\\)$"));
  c.remove(bracketed);
  // A doubled mark is a literal ampersand, so it is parked as \x01 while single marks are removed:
  // "A&&B(&C)" becomes "A&&B", then "A\x01B", and ends as "A&B".
  c.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  c.remove(QLatin1Char('&'));
  c.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return c.toStdString();
}

void TMenuItem::SetShortCut(const std::string& value) {
  shortCut_ = value;
  action_->setShortcut(QKeySequence::fromString(Q(value), QKeySequence::PortableText));
}

void TMenuItem::SetEnabled(bool value) {
  enabled_ = value;
  action_->setEnabled(value);
}

void TMenuItem::SetChecked(bool value) {
  checked_ = value;
  // Once checkable, an item stays so; clearing the check on an item that was never checkable does
  // not make it one.
  action_->setCheckable(value || action_->isCheckable());
  action_->setChecked(value);
}

void TMenuItem::SetVisible(bool value) {
  visible_ = value;
  action_->setVisible(value);
}

void TMenuItem::SetHint(const std::string& value) {
  hint_ = value;
  action_->setStatusTip(Q(value));
  action_->setToolTip(Q(value));
}

// Makes the submenu when the first child is attached, so an item without children stays a plain
// action. Root items never get that far, because SetContainer has already given them the bar or
// the context menu.
QWidget* TMenuItem::Container() {
  if (container_) return container_;
  submenu_ = std::make_unique<QMenu>();
  action_->setMenu(submenu_.get());
  container_ = submenu_.get();
  return container_;
}

void TMenuItem::Attach(TMenuItem* item, int index) {
  if (!item || item == this) return;
  // Detached before the index is clamped, because a move within one parent shortens the list: with
  // three items, moving the first to index 3 leaves two, and the index becomes 2, the end.
  if (item->parent_) item->parent_->Remove(item);
  index = std::clamp(index, 0, Count());
  QWidget* c = Container();
  // Looked up before items_ changes, while the index still names the item to insert in front of.
  // Null makes insertAction append.
  QAction* before = index < Count() ? items_[static_cast<size_t>(index)]->action_ : nullptr;
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  c->insertAction(before, item->action_);
}

void TMenuItem::Add(TMenuItem* item) { Attach(item, Count()); }

void TMenuItem::Insert(int index, TMenuItem* item) { Attach(item, index); }

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
  if (container_) container_->removeAction(item->action_);
}

void TMenuItem::Clear() {
  while (!items_.empty()) delete items_.back();
}

TMenuItem* TMenuItem::AddItem(const std::string& caption, TNotifyEvent onClick, const std::string& shortCut) {
  // Made without a component owner: the menu item it is added to deletes it.
  auto* item = new TMenuItem(nullptr);
  item->SetCaption(caption);
  item->OnClick = std::move(onClick);
  if (!shortCut.empty()) item->SetShortCut(shortCut);
  Add(item);
  return item;
}

// Searches depth first in menu order, an item before its children. A hidden item is skipped
// together with its whole submenu.
TMenuItem* TMenuItem::Find(const std::string& caption) const {
  for (TMenuItem* i : items_) {
    if (!i->visible_) continue;
    if (i->PlainCaption() == caption) return i;
    if (TMenuItem* inner = i->Find(caption)) return inner;
  }
  return nullptr;
}

TMenuItem* TMenuItem::FindShortCut(uint16_t key, TShiftState shift) const {
  int qtKey = QtKeyFromKeyCode(key);
  if (!qtKey) return nullptr;
  int mods = 0;
  if (shift.Contains(ssShift)) mods |= Qt::ShiftModifier;
  if (shift.Contains(ssCtrl)) mods |= Qt::ControlModifier;
  if (shift.Contains(ssAlt)) mods |= Qt::AltModifier;
  QKeySequence pressed(qtKey | mods);
  for (TMenuItem* i : items_) {
    // A hidden or disabled item also shuts off the shortcuts of everything beneath it.
    if (!i->visible_ || !i->enabled_) continue;
    if (!i->shortCut_.empty() && i->action_->shortcut() == pressed) return i;
    if (TMenuItem* inner = i->FindShortCut(key, shift)) return inner;
  }
  return nullptr;
}

void TMenuItem::Click() {
  // Checked here as well as in the searches, because code can call Click directly.
  if (!enabled_ || IsLine()) return;
  if (OnClick) OnClick(this);
}

// ---- TMainMenu

TMainMenu::TMainMenu(db::TComponent* owner)
    : db::TComponent(owner), root_(std::make_unique<TMenuItem>(nullptr)), bar_(new QMenuBar()) {
  bar_->setNativeMenuBar(false);
  // Must be set before items are added; otherwise Container would make a separate QMenu for the
  // root and the bar would stay empty.
  root_->SetContainer(bar_);
  if (auto* form = dynamic_cast<TForm*>(owner)) form->SetMenu(this);
}

TMainMenu::~TMainMenu() {
  Destroying();
  if (form_) form_->SetMenu(nullptr);
  root_.reset();
  delete bar_.data();  // null when the form's window took it down with it
}

// ---- TPopupMenu

TPopupMenu::TPopupMenu(db::TComponent* owner)
    : db::TComponent(owner), root_(std::make_unique<TMenuItem>(nullptr)), menu_(std::make_unique<QMenu>()) {
  root_->SetContainer(menu_.get());
}

TPopupMenu::~TPopupMenu() {
  Destroying();
  // menu_ is declared after root_ and would be destroyed first, yet the items take their actions
  // out of it as they go. They are released here while it still exists.
  root_.reset();
}

// Asks to be told when the control is freed, so that Notification can clear the pointer; the
// request made to the previous control is withdrawn first.
void TPopupMenu::SetPopupComponent(TControl* c) {
  if (popupComponent_) popupComponent_->RemoveFreeNotification(this);
  popupComponent_ = c;
  if (c) c->FreeNotification(this);
}

void TPopupMenu::Notification(db::TComponent* component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  if (operation == db::opRemove && component == popupComponent_) popupComponent_ = nullptr;
}

void TPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup(this);
  // With a driver, exec and its wait for a user are never reached. The answer is a plain caption
  // looked up at any depth, and no answer counts as dismissing the menu.
  if (TestDriver* driver = Application->Driver()) {
    std::optional<std::string> chosen = driver->MenuShown("context menu");
    if (!chosen) return;
    TMenuItem* item = root_->Find(*chosen);
    if (!item || !item->Enabled() || item->IsLine() || item->Count() > 0)
      driver->Fail("the context menu has no item \"" + *chosen + "\" that can be chosen");
    item->Click();
    return;
  }
  // The item's own triggered signal clicks it.
  menu_->exec(QPoint(x, y));
}

}  // namespace ui
