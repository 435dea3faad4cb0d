// The application's grid base: row underline, focused-cell highlight, column drag switch
// and wheel steps.
#include "app/core/LibGrid.h"

#include <cstdlib>

#include "platform/dataset/dataset.h"

namespace app {

namespace {
constexpr int kGridWheelStep = 120;
}  // namespace

TLibGrid::TLibGrid(db::TComponent* owner) : ui::TDBGrid(owner), FSelectedLine(std::make_unique<ui::TPen>()) {}

TLibGrid::~TLibGrid() = default;

void TLibGrid::SetSelectLine(bool Value) {
  if (Value == FSelectLine) return;
  FSelectLine = Value;
  Invalidate();
}

void TLibGrid::Paint() {
  ui::TDBGrid::Paint();
  if (!FSelectLine || !DataLink().Active() || DataLink().RecordCount() == 0) return;
  ui::TRect r = CellRect(Col(), Row());
  if (r.Width() <= 0) return;
  ui::TCanvas& canvas = Canvas();
  canvas.Pen = *FSelectedLine;
  canvas.MoveTo(0, r.Bottom);
  canvas.LineTo(r.Right, r.Bottom);
}

void TLibGrid::Scroll(int Distance) {
  ui::TDBGrid::Scroll(Distance);
  // The underline sits on another row now: the old one must go too.
  if (FSelectLine) Invalidate();
}

void TLibGrid::DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                              ui::TGridDrawState State) {
  ui::TCanvas& canvas = Canvas();
  if (State.Contains(ui::gdSelected) && Focused()) {
    canvas.Brush.Color = ui::clHighlight;
    canvas.Font.Color = ui::clHighlightText;
  }
  DefaultDrawColumnCell(Rect, DataCol, Column, State);
  ui::TDBGrid::DrawColumnCell(Rect, DataCol, Column, State);
}

bool TLibGrid::BeginColumnDrag(int&, int&, int, int) { return FColumnDrag; }

bool TLibGrid::DoMouseWheel(ui::TShiftState Shift, int WheelDelta, int X, int Y) {
  if (ui::TControl::DoMouseWheel(Shift, WheelDelta, X, Y)) return true;
  FWheelRest += WheelDelta;
  int steps = FWheelRest / kGridWheelStep;
  FWheelRest -= steps * kGridWheelStep;
  db::TDataSet* ds = DataLink().Active() ? DataLink().DataSet() : nullptr;
  // A step away from the user goes up a record, towards the user down.
  if (ds && steps != 0) ds->MoveBy(-steps);
  return true;
}

}  // namespace app
