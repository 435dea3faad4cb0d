// Data-aware check box.
#include "platform/ui/db_check_box.h"

#include <algorithm>

#include "platform/dataset/field.h"
#include "platform/ui/application.h"
#include "platform/ui/graphics.h"

namespace ui {

// Keeps a check box and one dataset field in step through a field data link. Notices from the link
// run DataChange, which sets the box from the field's text; a user's click goes the other way,
// through Click, which puts the dataset into edit state and writes the checked or unchecked text.
// Both paths share loading_: while it is set, a change of the box counts as the field's doing and
// Click returns at once. PaintCopy draws from the field and leaves the live box alone.
TDBCheckBox::TDBCheckBox(db::TComponent* owner) : TCheckBox(owner) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  link_.OnFocusControl = [this] {
    if (CanFocus()) SetFocus();
  };
}

TDBCheckBox::~TDBCheckBox() {
  Destroying();
  // The callbacks capture this, so they go before the source is detached.
  link_.OnDataChange = link_.OnActiveChange = link_.OnFocusControl = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBCheckBox::SetDataSource(db::TDataSource* value) {
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  DataChange();
}

void TDBCheckBox::Notification(db::TComponent* component, db::TOperation operation) {
  TCheckBox::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TDBCheckBox::SetValueChecked(const std::string& value) {
  valueChecked_ = value;
  DataChange();
}

void TDBCheckBox::SetValueUnchecked(const std::string& value) {
  valueUnchecked_ = value;
  DataChange();
}

bool TDBCheckBox::FieldChecked() const {
  const db::TField* f = link_.Field();
  return f && !f->IsNull() && f->AsString() == valueChecked_;
}

void TDBCheckBox::DataChange() {
  if (ComponentState().Contains(db::csDestroying)) return;
  loading_ = true;
  SetChecked(FieldChecked());
  loading_ = false;
}

void TDBCheckBox::Click() {
  // The box following its field (another record, a value set by the program) is no
  // click of the user's.
  if (loading_) return;
  if (db::TField* f = link_.Field()) {
    // Taken before Edit(), whose notices may set the box back to the field's old value.
    const bool checked = Checked();
    // Going into edit state shows the record again: the box keeps the user's state.
    loading_ = true;
    bool written = false;
    try {
      if (link_.MayModify() && link_.Edit()) {
        f->SetAsString(checked ? valueChecked_ : valueUnchecked_);
        written = true;
      }
    } catch (...) {
      loading_ = false;
      // The box shows the field again before the error travels on; OnClick is not reached.
      DataChange();
      throw;
    }
    loading_ = false;
    if (!written) {
      // The record cannot take the change: the box goes back to what the field holds.
      ui::Beep();
      DataChange();
      return;
    }
  }
  // Reached after a successful write or without a field, so a handler of OnClick finds the new
  // value in place.
  TCheckBox::Click();
}

void TDBCheckBox::PaintCopy(TCanvas& canvas, const TRect& rect) {
  canvas.Brush.Color = Color();
  canvas.Font = Font();
  canvas.FillRect(rect);
  // At most 13 pixels: in a rect 20 high the box starts (20 - 13) / 2 = 3 below the top.
  const int side = std::min(13, rect.Height() - 2);
  const int top = rect.Top + (rect.Height() - side) / 2;
  const TRect box{rect.Left + 1, top, rect.Left + 1 + side, top + side};
  canvas.Brush.Color = clWindow;
  canvas.Rectangle(box);
  if (FieldChecked()) {
    canvas.MoveTo(box.Left + 2, box.Top + side / 2);
    canvas.LineTo(box.Left + side / 2, box.Bottom - 3);
    canvas.LineTo(box.Right - 2, box.Top + 2);
  }
  canvas.Brush.Style = bsClear;
  canvas.TextRect(rect, box.Right + 4, rect.Top + 2, Caption());
  canvas.Brush.Style = bsSolid;
}

}  // namespace ui
