// The control grid: the live panel follows the current record; the others are painted.
#include "platform/ui/db_ctrl_grid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "platform/dataset/dataset.h"
#include "platform/ui/application.h"

namespace ui {

// Everything happens in the grid; the widget only hands over paints and clicks, with the click
// position in its own coordinates, the same ones PaintPanels and PanelClicked use.
class CtrlGridWidget : public QWidget {
 public:
  explicit CtrlGridWidget(TDBCtrlGrid* grid) : grid_(grid) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    TCanvas canvas(&painter);
    Guarded([&] { grid_->PaintPanels(canvas); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    QPoint p = e->position().toPoint();
    Guarded([&] { grid_->PanelClicked(p.x(), p.y()); });
  }

 private:
  TDBCtrlGrid* grid_;
};

// These three events can change which row of the window holds the current record, so each moves
// the live panel. The two below leave the row alone, and a repaint is enough.
void CtrlGridDataLink::ActiveChanged() { grid_->Place(); }
void CtrlGridDataLink::DataSetChanged() { grid_->Place(); }
void CtrlGridDataLink::DataSetScrolled(int) { grid_->Place(); }
void CtrlGridDataLink::EditingChanged() { grid_->Invalidate(); }
void CtrlGridDataLink::RecordChanged(db::TField*) { grid_->Invalidate(); }

TDBCtrlGrid::TDBCtrlGrid(db::TComponent* owner) : TControl(owner) {
  auto* w = new CtrlGridWidget(this);
  live_ = new QWidget(w);
  live_->setAutoFillBackground(true);
  SetWidget(w);
  SetColor(clBtnFace);
  SetBounds(0, 0, 200, rowCount_ * panelHeight_);
  link_.SetBufferCount(rowCount_);
  Place();
}

TDBCtrlGrid::~TDBCtrlGrid() {
  // Marked first, because detaching the link can raise its events and Place returns early once
  // csDestroying is set.
  Destroying();
  link_.SetDataSource(nullptr);
  // The live controls sit in our widget: they go before it does.
  while (ControlCount() > 0) delete Controls(ControlCount() - 1);
  DestroyWidget();
}

// The edit controls sit on the live panel and not on the outer widget, so moving that one panel
// carries them all to another record.
QWidget* TDBCtrlGrid::ClientWidget() const { return live_; }

void TDBCtrlGrid::SetDataSource(db::TDataSource* value) {
  // The notification moves with the source, so that Notification can detach the link when the
  // source is freed before the grid.
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  link_.SetBufferCount(rowCount_);
  Place();
}

void TDBCtrlGrid::Notification(db::TComponent* component, db::TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TDBCtrlGrid::SetRowCount(int value) {
  rowCount_ = std::max(1, value);
  link_.SetBufferCount(rowCount_);
  SetBounds(Left(), Top(), Width(), rowCount_ * panelHeight_);
  Place();
}

void TDBCtrlGrid::SetPanelHeight(int value) {
  // At least 1, because PanelClicked divides by the panel height.
  panelHeight_ = std::max(1, value);
  SetBounds(Left(), Top(), Width(), rowCount_ * panelHeight_);
  Place();
}

void TDBCtrlGrid::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  Place();
}

// Without an active link the live panel rests at the top.
int TDBCtrlGrid::PanelIndex() const { return link_.Active() ? link_.ActiveRecord() : 0; }

void TDBCtrlGrid::Place() {
  if (!live_ || ComponentState().Contains(db::csDestroying)) return;
  // With panels 72 high and the current record in row 2 of the window, the live panel starts at y
  // 144.
  live_->setGeometry(0, PanelIndex() * panelHeight_, Width(), panelHeight_);
  QPalette pal = live_->palette();
  pal.setColor(QPalette::Window, ToQColor(Color()));
  live_->setPalette(pal);
  Invalidate();
}

// The link is pointed at one row after another, so each control's PaintCopy reads that row's
// record through its ordinary field. The dataset's own record stays put, and the active row is put
// back at the end.
void TDBCtrlGrid::PaintPanels(TCanvas& canvas) {
  canvas.Brush.Color = Color();
  canvas.FillRect({0, 0, Width(), Height()});
  if (!link_.Active()) return;
  int active = link_.ActiveRecord();
  int count = link_.RecordCount();
  for (int row = 0; row < count; ++row) {
    if (row == active) continue;
    link_.SetActiveRecord(row);
    int top = row * panelHeight_;
    for (int i = 0; i < ControlCount(); ++i) {
      TControl* c = Controls(i);
      if (!c->Visible()) continue;
      // Control positions are relative to a panel: with panels of 30, a control at top 4 is
      // painted at y 94 in row 3.
      c->PaintCopy(canvas, {c->Left(), top + c->Top(), c->Left() + c->Width(), top + c->Top() + c->Height()});
    }
    canvas.Pen.Color = clBtnShadow;
    canvas.MoveTo(0, top + panelHeight_ - 1);
    canvas.LineTo(Width(), top + panelHeight_ - 1);
  }
  link_.SetActiveRecord(active);
}

void TDBCtrlGrid::PanelClicked(int x, int y) {
  if (!link_.Active()) return;
  // With panels of 30, y 100 falls in row 3. Clicks below the last record's panel do nothing.
  int row = y / panelHeight_;
  if (row < 0 || row >= link_.RecordCount()) return;
  int active = link_.ActiveRecord();
  // Moved before the focus is given, so that the live controls already stand on the clicked panel.
  if (row != active) link_.DataSet()->MoveBy(row - active);
  // The control under the click takes the focus on the (now live) panel.
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (x >= c->Left() && x < c->Left() + c->Width() && y - row * panelHeight_ >= c->Top() &&
        y - row * panelHeight_ < c->Top() + c->Height() && c->CanFocus()) {
      c->SetFocus();
      return;
    }
  }
  if (CanFocus()) SetFocus();
}

// A key counts as used even when the record could not move; without a dataset it is left to
// others.
bool TDBCtrlGrid::DoKey(uint16_t key) {
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (!ds) return false;
  switch (key) {
    case VK_UP: ds->MoveBy(-1); return true;
    case VK_PRIOR: ds->MoveBy(-rowCount_); return true;
    case VK_NEXT: ds->MoveBy(rowCount_); return true;
    case VK_DOWN: {
      int moved = ds->MoveBy(1);
      // Eof with nothing moved means the record was already the last. A new record still untouched
      // blocks another append, so repeated Down does not pile up empty ones.
      if (moved == 0 && ds->Eof() && allowInsert_ && !(ds->State() == db::dsInsert && !ds->Modified()) &&
          ds->MayModify())
        ds->Append();
      return true;
    }
    default: return false;
  }
}

bool TDBCtrlGrid::ChildKey(uint16_t& key, TShiftState shift, TControl*) {
  // Combinations with Ctrl or Alt keep their meaning in the child control.
  if (shift.Contains(ssCtrl) || shift.Contains(ssAlt)) return false;
  if (!DoKey(key)) return false;
  key = 0;
  return true;
}

void TDBCtrlGrid::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  // The base may have used the key and zeroed it; then the record must not move as well.
  if (key && DoKey(key)) key = 0;
}

bool TDBCtrlGrid::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || TControl::WantsKey(key, shift);
}

}  // namespace ui
