// TControl: the base of every form and control. A control is a component (owner, name,
// free notification) that wraps one Qt widget; it keeps its own geometry, alignment,
// colours, font, tab order and focus settings and carries the design's events. Its
// parent (another control) holds its widget; a parent destroys its child controls.
//
// Keys, focus and mouse events reach a control through the application's dispatcher
// (application.cpp), which calls the protected handlers below in the design's order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/dataset/component.h"
#include "platform/ui/graphics.h"
#include "platform/ui/keys.h"

class QWidget;
class QPoint;

namespace ui {

class TForm;
class TPopupMenu;
class EventDispatcher;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
// imClose: input method off; imHira: on, in hiragana.
enum TImeMode { imDisable, imClose, imOpen, imDontCare, imSAlpha, imAlpha, imHira, imSKata, imKata };
using TCursor = int;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                  crSizeAll = -22, crHourGlass = -11, crSQLWait = -17, crNo = -18,
                  crAppStart = -19, crHelp = -20, crHandPoint = -21;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TNotifyEvent = std::function<void(db::TComponent* Sender)>;
using TKeyEvent = std::function<void(db::TComponent* Sender, uint16_t& Key, TShiftState Shift)>;
// Key 0 swallows the character; another value replaces it.
using TKeyPressEvent = std::function<void(db::TComponent* Sender, char32_t& Key)>;
using TMouseEvent =
    std::function<void(db::TComponent* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
// WheelDelta is +120 for one step away from the user, -120 towards.
using TMouseWheelEvent = std::function<void(db::TComponent* Sender, TShiftState Shift,
                                            int WheelDelta, int X, int Y, bool& Handled)>;

class TControl : public db::TComponent {
 public:
  explicit TControl(db::TComponent* owner);
  ~TControl() override;

  // ---- place
  TControl* Parent() const { return parent_; }
  void SetParent(TControl* parent);
  int ControlCount() const { return static_cast<int>(children_.size()); }
  TControl* Controls(int index) const { return children_.at(index); }
  // The form the control sits on (the control itself for a form).
  TForm* ParentForm() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  // The area child controls are placed and aligned in (a form's menu bar stands above it).
  virtual TRect ClientRect() const { return {0, 0, width_, height_}; }
  int ClientWidth() const { return ClientRect().Width(); }
  int ClientHeight() const { return ClientRect().Height(); }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign value);

  // ---- look
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible together with every parent.
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);
  TColor Color() const { return color_; }
  virtual void SetColor(TColor value);
  const TFont& Font() const { return font_; }
  // Setting a font of its own stops the control following its parent's.
  virtual void SetFont(const TFont& value);
  // While set the control takes its parent's font, now and whenever the parent's font or
  // the parent changes (default false).
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool v) { showHint_ = v; }
  // The context menu a right click (or the menu key) shows; its shortcuts work while the
  // control or one inside it has the focus.
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor value);
  virtual std::string Caption() const { return caption_; }
  virtual void SetCaption(const std::string& value);
  std::string Text() const { return Caption(); }

  // ---- focus
  int TabOrder() const;
  void SetTabOrder(int value);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  TImeMode ImeMode() const { return imeMode_; }
  void SetImeMode(TImeMode value);
  // Whether the input method is on for this control.
  bool ImeOpen() const { return imeMode_ == imOpen || imeMode_ == imHira || imeMode_ == imKata; }
  // Takes focus: a focusable kind, shown and enabled together with its parents.
  virtual bool CanFocus() const;
  bool Focused() const;
  // Raises rtl::Exception when it cannot.
  virtual void SetFocus();

  // ---- actions
  virtual void Click();
  void Invalidate();
  void Repaint();
  void Refresh() { Repaint(); }
  // Draws the control for a record other than the current one (control grid panels):
  // replicatable controls override it.
  virtual void PaintCopy(TCanvas& canvas, const TRect& rect);

  QWidget* Widget() const { return widget_; }
  // The widget that takes the keyboard focus for the control.
  virtual QWidget* FocusWidget() const { return widget_; }
  // The widget child controls are placed in.
  virtual QWidget* ClientWidget() const { return widget_; }
  // The control a widget belongs to (its own or an inner widget of it); null for none.
  static TControl* FromWidget(const QWidget* widget);

  TNotifyEvent OnClick, OnDblClick, OnEnter, OnExit, OnMouseEnter, OnMouseLeave, OnResize;
  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseWheelEvent OnMouseWheel;

  std::string ClassName() const override { return "TControl"; }

 protected:
  friend class EventDispatcher;
  friend class TForm;
  friend std::vector<TControl*> TabOrderList(TControl* root);

  // Takes ownership of the control's widget.
  void SetWidget(QWidget* widget);
  // Deletes the widget now; for destructors of controls whose widget calls back into them.
  void DestroyWidget();

  // The key-down notification: runs before anything else sees the key; true consumes it.
  virtual bool KeyDownNotification(uint16_t& key, TShiftState shift);
  // The control's key handlers (fire OnKeyDown, OnKeyPress, OnKeyUp).
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyPress(char32_t& key);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  // Keys the control itself uses; other keys are offered to its parents.
  virtual bool WantsKey(uint16_t key, TShiftState shift) const;
  // A key a child left: true when this control takes it.
  virtual bool ChildKey(uint16_t& key, TShiftState shift, TControl* child);
  // Offers a key to the parents, nearest first; true when one of them took it.
  bool OfferKeyToParents(uint16_t& key, TShiftState shift);
  // Sends the control a key press and release as if typed (a Delete before an
  // overwriting character, for instance).
  void PerformKey(uint16_t key, TShiftState shift = {});
  virtual void DoEnter();
  virtual void DoExit();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // True when the wheel step was handled.
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y);
  virtual void DblClick();
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void Resized();
  // Places the aligned children inside the client area.
  void AlignControls();
  // Colour and font went to the widget; controls with own painting refresh here.
  virtual void ApplyLook();

  void Notification(db::TComponent* component, db::TOperation operation) override;

  TFont font_;
  std::string caption_;

 private:
  void AddChild(TControl* child);
  void RemoveChild(TControl* child);
  void ApplyVisible();
  // Takes the font and hands it on to the children that follow this control's font.
  void FollowFont(const TFont& value);

  QPointer<QWidget> widget_;
  TControl* parent_ = nullptr;
  std::vector<TControl*> children_;  // in creation order
  std::vector<TControl*> tabList_;   // children in tab order
  int left_ = 0, top_ = 0, width_ = 100, height_ = 25;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  std::string hint_;
  bool showHint_ = false;
  TCursor cursor_ = crDefault;
  TPopupMenu* popupMenu_ = nullptr;
  bool tabStop_ = false;
  TImeMode imeMode_ = imDontCare;
  bool aligning_ = false;
  bool parentFont_ = false;
  // On a form: the control that last received the focus (entered), null for none.
  TControl* focusedChild_ = nullptr;
  // On a form not yet shown: the control to focus when it shows.
  TControl* pendingFocus_ = nullptr;
};

}  // namespace ui
