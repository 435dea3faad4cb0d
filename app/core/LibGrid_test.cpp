// The grid base over a real table: the underline and highlight it paints, the wheel
// moving one record a step, and column dragging only when allowed.
#include "app/core/LibGrid_testing.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QWheelEvent>

#include "app/core/LibGrid.h"
#include "platform/ui/graphics.h"

namespace app {
namespace {

using testing::GridFixture;
using testing::TKOLVEXTable;

class LibGridTest : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    items = &MakeItems("Items", 20);
    source.SetDataSet(items);
    grid = new TLibGrid(form);
    grid->SetParent(form);
    grid->SetAlign(ui::alClient);
    grid->SetDataSource(&source);
    form->Show();
    grid->SetFocus();
  }
  QWidget* Viewport() { return static_cast<QAbstractScrollArea*>(grid->Widget())->viewport(); }
  QImage Grab() { return Viewport()->grab().toImage(); }
  QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
  void Wheel(int delta) {
    QPoint at(40, 60);
    QWheelEvent e(at, Viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(), &e);
  }

  TKOLVEXTable* items = nullptr;
  TLibGrid* grid = nullptr;
};

TEST_F(LibGridTest, UnderlineRunsFromTheLeftEdgeToTheCurrentCellsRightEdge) {
  grid->SelectedLine().Color = ui::clRed;
  items->MoveBy(2);
  grid->SetSelectedIndex(1);
  grid->SetSelectLine(true);
  ui::TRect cell = grid->CellRect(grid->Col(), grid->Row());
  ASSERT_GT(cell.Width(), 0);
  QImage image = Grab();
  ASSERT_LT(cell.Right + 3, image.width());
  const QColor red(Qt::red);
  EXPECT_EQ(At(image, 0, cell.Bottom), red);
  EXPECT_EQ(At(image, cell.Left + 1, cell.Bottom), red);
  EXPECT_EQ(At(image, cell.Right - 1, cell.Bottom), red);
  EXPECT_NE(At(image, cell.Right + 3, cell.Bottom), red) << "the line stops at the cell";
  // The focused cell carries the highlight colour.
  EXPECT_EQ(At(image, cell.Left + 1, cell.Top + 1), ui::ToQColor(ui::clHighlight));

  // After a scroll the underline follows the current row only.
  items->Next();
  QImage moved = Grab();
  ui::TRect next = grid->CellRect(grid->Col(), grid->Row());
  EXPECT_EQ(At(moved, 0, next.Bottom), red);
  EXPECT_NE(At(moved, 0, cell.Bottom), red);

  grid->SetSelectLine(false);
  EXPECT_NE(At(Grab(), 0, next.Bottom), red);
}

TEST_F(LibGridTest, FormDrawnCellsStillGetTheTextAndTheFormsEventSeesTheHighlight) {
  // A form drawing its own cells turns the default drawing off; the grid still draws
  // the text and calls the form's event last, with the highlight on the focused cell.
  grid->SetDefaultDrawing(false);
  grid->SetSelectedIndex(1);
  int focusedCells = 0;
  ui::TColor focusedBrush = 0;
  grid->OnDrawColumnCell = [&](db::TComponent*, const ui::TRect&, int, ui::TColumn*, ui::TGridDrawState state) {
    if (!state.Contains(ui::gdFocused)) return;
    ++focusedCells;
    focusedBrush = grid->Canvas().Brush.Color;
  };
  QImage image = Grab();
  EXPECT_EQ(focusedCells, 1);
  EXPECT_EQ(focusedBrush, ui::clHighlight);
  // Some pixel of a cell of row 2 is text, not the cell's colour.
  ui::TRect r = grid->CellRect(2, 2);
  QColor background = At(image, r.Right - 1, r.Top + 1);
  bool text = false;
  for (int x = r.Left; x < r.Right && !text; ++x)
    for (int y = r.Top; y < r.Bottom && !text; ++y) text = At(image, x, y) != background;
  EXPECT_TRUE(text);
}

TEST_F(LibGridTest, WheelMovesOneRecordAStepAndTheFormMayTakeIt) {
  EXPECT_EQ(items->RecNo(), 1);
  Wheel(-120);
  EXPECT_EQ(items->RecNo(), 2);
  Wheel(-120);
  Wheel(120);
  EXPECT_EQ(items->RecNo(), 2);
  // A fine wheel adds its small steps up to one.
  for (int i = 0; i < 4; ++i) Wheel(-30);
  EXPECT_EQ(items->RecNo(), 3);
  bool handled = true;
  grid->OnMouseWheel = [&](db::TComponent*, ui::TShiftState, int, int, int, bool& h) { h = handled; };
  Wheel(-120);
  EXPECT_EQ(items->RecNo(), 3);
}

TEST_F(LibGridTest, ColumnsMoveByDraggingTheirTitleOnlyWhenAllowed) {
  auto drag = [&] {
    ui::TRect from = grid->CellRect(1, 0), to = grid->CellRect(3, 0);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(from.Left + 3, from.Top + 3));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(to.Left + 3, to.Top + 3));
  };
  ASSERT_EQ(grid->Columns()[0]->FieldName, "ID");
  drag();
  EXPECT_EQ(grid->Columns()[0]->FieldName, "ID");
  grid->SetColumnDrag(true);
  drag();
  EXPECT_EQ(grid->Columns()[0]->FieldName, "code");
  EXPECT_EQ(grid->Columns()[2]->FieldName, "ID");
}

}  // namespace
}  // namespace app
