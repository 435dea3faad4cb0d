// TLibGrid: the base of the application's data grids. Over the platform grid it adds an
// underline of the current row (from the left edge to the right edge of the current
// cell), the highlight colours on the focused cell also when the form draws its cells
// itself, a switch that allows dragging columns, and the plain wheel handling: one
// record per wheel step after the control's OnMouseWheel.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/db_grid.h"

namespace app {

class TLibGrid : public ui::TDBGrid {
 public:
  explicit TLibGrid(db::TComponent* owner);
  ~TLibGrid() override;
  TLibGrid(const TLibGrid&) = delete;
  TLibGrid& operator=(const TLibGrid&) = delete;

  // Columns can be dragged to another place only while this is true (default false).
  bool ColumnDrag() const { return FColumnDrag; }
  void SetColumnDrag(bool Value) { FColumnDrag = Value; }
  // The pen the underline is drawn with.
  ui::TPen& SelectedLine() { return *FSelectedLine; }
  // Whether the underline of the current row is drawn (default false); a change repaints.
  bool SelectLine() const { return FSelectLine; }
  void SetSelectLine(bool Value);

  std::string ClassName() const override { return "TLibGrid"; }

 protected:
  void Paint() override;
  void Scroll(int Distance) override;
  void DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                      ui::TGridDrawState State) override;
  bool BeginColumnDrag(int& Origin, int& Destination, int X, int Y) override;
  bool DoMouseWheel(ui::TShiftState Shift, int WheelDelta, int X, int Y) override;

 private:
  bool FColumnDrag = false;
  std::unique_ptr<ui::TPen> FSelectedLine;
  bool FSelectLine = false;
  // Wheel deltas below one step (fine-grained wheels) add up until they make one.
  int FWheelRest = 0;
};

}  // namespace app
