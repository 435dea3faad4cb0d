// TLibBtBtn: the application's bitmap button. It has the house look (bold 12 pt in the
// window-text colour, 24 high, never the default button, then following its parent's
// font), and moves the focus with the keys: Enter clicks it and, with TabStopEnter, goes
// on to that control; Up and Down go to the previous and next control, or to TabStopUp
// and TabStopDown when they can take the focus; a wheel step goes to the next (towards
// the user) or previous control.
#pragma once

#include <string>

#include "platform/ui/std_controls.h"

namespace app {

class TLibBtBtn : public ui::TBitBtn {
 public:
  explicit TLibBtBtn(db::TComponent* owner);
  ~TLibBtBtn() override;
  TLibBtBtn(const TLibBtBtn&) = delete;
  TLibBtBtn& operator=(const TLibBtBtn&) = delete;

  // True (the default) applies the house look when it changes to true; false changes
  // nothing else.
  bool OriginalStyle() const { return FOriginalStyle; }
  void SetOriginalStyle(bool Value);
  // The controls Enter, Up and Down go to; none (null) when none is set or the control
  // set was destroyed since.
  ui::TControl* TabStopEnter() const { return FTabStopEnter; }
  void SetTabStopEnter(ui::TControl* Value) { SetTabStop(FTabStopEnter, Value); }
  ui::TControl* TabStopUp() const { return FTabStopUp; }
  void SetTabStopUp(ui::TControl* Value) { SetTabStop(FTabStopUp, Value); }
  ui::TControl* TabStopDown() const { return FTabStopDown; }
  void SetTabStopDown(ui::TControl* Value) { SetTabStop(FTabStopDown, Value); }

  // A replicated button (on the other panels of a control grid): its face and caption.
  void PaintCopy(ui::TCanvas& Canvas, const ui::TRect& Rect) override;

  std::string ClassName() const override { return "TLibBtBtn"; }

 protected:
  bool KeyDownNotification(uint16_t& Key, ui::TShiftState Shift) override;
  void DoEnter() override;
  void DoExit() override;
  bool DoMouseWheel(ui::TShiftState Shift, int WheelDelta, int X, int Y) override;
  void Notification(db::TComponent* Component, db::TOperation Operation) override;

 private:
  void SetTabStop(ui::TControl*& Field, ui::TControl* Value);
  // Offers the key to the parents; unless one takes it, the form moves the focus on.
  void MoveFocus(uint16_t& Key, ui::TShiftState Shift, bool Forward);

  bool FOriginalStyle = false;
  ui::TControl* FTabStopEnter = nullptr;
  ui::TControl* FTabStopUp = nullptr;
  ui::TControl* FTabStopDown = nullptr;
  // Where the focus goes when the button loses it; set by a key, cleared by the next key
  // and on entering.
  ui::TControl* FTabStopControl = nullptr;
};

}  // namespace app
