// The application's bitmap button: house look and focus moves by Enter, arrows and wheel.
#include "app/core/LibBtBtn.h"

#include "platform/ui/form.h"

namespace app {

namespace {
// Gives a button the house look and moves the focus by keys and wheel. A key stores its target in
// FTabStopControl, then MoveFocus lets the form select a neighbour; when the button loses the
// focus, DoExit takes the stored target and sends the focus there instead. Notification clears the
// pointers to a control that is being destroyed.
constexpr int kWheelStep = 120;
}  // namespace

// FOriginalStyle starts as false, so this call counts as a change and applies the look.
TLibBtBtn::TLibBtBtn(db::TComponent* owner) : ui::TBitBtn(owner) { SetOriginalStyle(true); }

TLibBtBtn::~TLibBtBtn() = default;

void TLibBtBtn::SetOriginalStyle(bool Value) {
  if (Value == FOriginalStyle) return;
  FOriginalStyle = Value;
  if (!Value) return;
  SetDefault(false);
  ui::TFont font = Font();
  font.Color = ui::clWindowText;
  font.SetHeight(-16);
  font.Style.Include(ui::fsBold);
  SetFont(font);
  SetHeight(24);
  SetParentFont(true);
}

void TLibBtBtn::SetTabStop(ui::TControl*& Field, ui::TControl* Value) {
  Field = Value;
  // Asks Value to report its destruction to Notification; without this the stored pointer would
  // dangle.
  if (Value) Value->FreeNotification(this);
}

void TLibBtBtn::Notification(db::TComponent* Component, db::TOperation Operation) {
  ui::TBitBtn::Notification(Component, Operation);
  if (Operation != db::opRemove) return;
  for (ui::TControl** field : {&FTabStopEnter, &FTabStopUp, &FTabStopDown, &FTabStopControl})
    if (*field == Component) *field = nullptr;
}

bool TLibBtBtn::KeyDownNotification(uint16_t& Key, ui::TShiftState Shift) {
  if (ComponentState().Contains(db::csDesigning)) return ui::TBitBtn::KeyDownNotification(Key, Shift);
  // Drops a target left by an earlier key, so that it cannot steer this move.
  FTabStopControl = nullptr;
  switch (Key) {
    case ui::VK_RETURN:
      if (!FTabStopEnter) {
        Click();
        Key = 0;
        return true;
      }
      if (!FTabStopEnter->CanFocus()) return ui::TBitBtn::KeyDownNotification(Key, Shift);
      Click();
      // The click may have destroyed the control (the notification then cleared it).
      FTabStopControl = FTabStopEnter;
      MoveFocus(Key, Shift, true);
      return true;
    case ui::VK_UP:
    case ui::VK_DOWN: {
      ui::TControl* target = Key == ui::VK_UP ? FTabStopUp : FTabStopDown;
      if (target && target->CanFocus()) FTabStopControl = target;
      MoveFocus(Key, Shift, Key == ui::VK_DOWN);
      return true;
    }
    default:
      return ui::TBitBtn::KeyDownNotification(Key, Shift);
  }
}

void TLibBtBtn::MoveFocus(uint16_t& Key, ui::TShiftState Shift, bool Forward) {
  if (!OfferKeyToParents(Key, Shift))
    if (ui::TForm* form = ParentForm()) form->SelectNext(this, Forward, true);
  // Cleared whether a parent took the key or the form moved the focus, so it is not handled again.
  Key = 0;
}

void TLibBtBtn::DoEnter() {
  FTabStopControl = nullptr;
  ui::TBitBtn::DoEnter();
}

void TLibBtBtn::DoExit() {
  ui::TBitBtn::DoExit();
  ui::TControl* target = FTabStopControl;
  // Cleared before SetFocus, so a target serves one exit only.
  FTabStopControl = nullptr;
  // The focus ends on the chosen control instead of the neighbour the form picked.
  if (target && target->CanFocus()) target->SetFocus();
}

bool TLibBtBtn::DoMouseWheel(ui::TShiftState Shift, int WheelDelta, int X, int Y) {
  // Only a delta of exactly one step moves the focus; every delta still reaches the base class.
  if (!ComponentState().Contains(db::csDesigning) &&
      (WheelDelta == -kWheelStep || WheelDelta == kWheelStep))
    if (ui::TForm* form = ParentForm()) form->SelectNext(this, WheelDelta < 0, true);
  return ui::TBitBtn::DoMouseWheel(Shift, WheelDelta, X, Y);
}

void TLibBtBtn::PaintCopy(ui::TCanvas& Canvas, const ui::TRect& Rect) {
  Canvas.Brush.Color = ui::clBtnFace;
  Canvas.Brush.Style = ui::bsSolid;
  Canvas.Pen.Color = ui::clBtnShadow;
  Canvas.Rectangle(Rect);
  Canvas.Font = Font();
  // Centres the caption: a 40 wide text on a 100 wide button starts 30 from the left.
  int x = Rect.Left + (Rect.Width() - Canvas.TextWidth(Caption())) / 2;
  int y = Rect.Top + (Rect.Height() - Canvas.TextHeight(Caption())) / 2;
  Canvas.TextRect({Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1}, x, y, Caption());
}

}  // namespace app
