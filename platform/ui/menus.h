// Menus: a form's main menu bar, the items of menus and submenus, and context menus.
// An item's caption marks its accelerator with "&" ("ファイル(&F)"); the caption "-"
// makes a separator line. A shortcut ("Ctrl+C", "F5", "Shift+Del") clicks its item from
// the keyboard: main-menu shortcuts while the form is active, a context menu's while its
// control (or a control inside it) has the focus. Under a test driver a context menu
// takes the driver's answer (AnswerMenu with an item's caption, or AnswerCancel).
#pragma once

#include <QPointer>
#include <QMenuBar>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"

class QAction;
class QMenu;
class QWidget;

namespace ui {

class TForm;

class TMenuItem : public db::TComponent {
 public:
  explicit TMenuItem(db::TComponent* owner);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  // The caption without its accelerator mark: "コピー(&C)" gives "コピー".
  std::string PlainCaption() const;
  bool IsLine() const { return caption_ == "-"; }
  // Text as Qt writes key sequences ("Ctrl+C"); empty for none.
  const std::string& ShortCut() const { return shortCut_; }
  void SetShortCut(const std::string& value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);

  // ---- submenu items, in order; an item added is owned by its menu item
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(index); }
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  // Takes the item out (it is no longer owned here).
  void Remove(TMenuItem* item);
  void Clear();
  // A new item with this caption (and click handler) added at the end.
  TMenuItem* AddItem(const std::string& caption, TNotifyEvent onClick = {}, const std::string& shortCut = "");
  // The first visible item at any depth whose plain caption is Caption; null for none.
  TMenuItem* Find(const std::string& caption) const;
  // The enabled, visible item at any depth whose shortcut this key is; null for none.
  TMenuItem* FindShortCut(uint16_t key, TShiftState shift) const;

  // What choosing the item does: OnClick, unless the item is disabled or a line.
  virtual void Click();
  TNotifyEvent OnClick;

  QAction* Action() const { return action_; }
  std::string ClassName() const override { return "TMenuItem"; }

 protected:
  friend class TMainMenu;
  friend class TPopupMenu;
  // The widget showing this item's children: a menu bar or menu of the owner for the
  // root item, a submenu for others.
  void SetContainer(QWidget* container) { container_ = container; }
  QWidget* Container();

 private:
  void Attach(TMenuItem* item, int index);
  std::string caption_, shortCut_, hint_;
  bool enabled_ = true, checked_ = false, visible_ = true;
  TMenuItem* parent_ = nullptr;
  std::vector<TMenuItem*> items_;
  QAction* action_;
  QWidget* container_ = nullptr;
  std::unique_ptr<QMenu> submenu_;
};

// The menu bar of a form, above its client area. Made with a form as owner, it becomes
// that form's menu.
class TMainMenu : public db::TComponent {
 public:
  explicit TMainMenu(db::TComponent* owner);
  ~TMainMenu() override;
  // The root item: its children are the menus of the bar.
  TMenuItem* Items() const { return root_.get(); }
  QMenuBar* MenuBar() const { return bar_; }
  // The form the bar stands on; null for none.
  TForm* Form() const { return form_; }
  std::string ClassName() const override { return "TMainMenu"; }

 private:
  friend class TForm;
  std::unique_ptr<TMenuItem> root_;
  QPointer<QMenuBar> bar_;  // inside the form's window while attached
  TForm* form_ = nullptr;
};

// A context menu: shown by a right click on a control whose PopupMenu it is, or by
// Popup.
class TPopupMenu : public db::TComponent {
 public:
  explicit TPopupMenu(db::TComponent* owner);
  ~TPopupMenu() override;
  TMenuItem* Items() const { return root_.get(); }
  // Runs OnPopup (which may enable or hide items), then shows the menu at a screen
  // point and clicks the item chosen; nothing when the menu is dismissed.
  void Popup(int x, int y);
  // The control the menu was last shown for.
  TControl* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TControl* c);
  TNotifyEvent OnPopup;
  std::string ClassName() const override { return "TPopupMenu"; }

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  std::unique_ptr<TMenuItem> root_;
  std::unique_ptr<QMenu> menu_;
  TControl* popupComponent_ = nullptr;
};

}  // namespace ui
