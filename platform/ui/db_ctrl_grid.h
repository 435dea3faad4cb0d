// TDBCtrlGrid: one panel per record of its data link's window (RowCount panels of
// PanelHeight). The controls placed on it are live on the current record's panel; the
// other panels are drawn by each control's PaintCopy for their records. Up, Down and
// the page keys its children leave move the record (Down past the last record appends
// when AllowInsert); a click on another panel moves to that record.
#pragma once

#include "platform/dataset/data_source.h"
#include "platform/ui/control.h"

namespace ui {

class TDBCtrlGrid;
class CtrlGridWidget;

class CtrlGridDataLink : public db::TDataLink {
 public:
  explicit CtrlGridDataLink(TDBCtrlGrid* grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void EditingChanged() override;
  void RecordChanged(db::TField* field) override;

 private:
  TDBCtrlGrid* grid_;
};

class TDBCtrlGrid : public TControl {
 public:
  explicit TDBCtrlGrid(db::TComponent* owner);
  ~TDBCtrlGrid() override;

  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  int RowCount() const { return rowCount_; }
  void SetRowCount(int value);
  int PanelHeight() const { return panelHeight_; }
  void SetPanelHeight(int value);
  int PanelWidth() const { return Width(); }
  bool AllowInsert() const { return allowInsert_; }
  void SetAllowInsert(bool v) { allowInsert_ = v; }
  // The panel of the current record (0-based within the window).
  int PanelIndex() const;
  // Moves the record as the keys do; true when the key was used.
  bool DoKey(uint16_t key);
  QWidget* ClientWidget() const override;
  void SetBounds(int left, int top, int width, int height) override;
  std::string ClassName() const override { return "TDBCtrlGrid"; }

 protected:
  friend class CtrlGridDataLink;
  friend class CtrlGridWidget;
  bool ChildKey(uint16_t& key, TShiftState shift, TControl* child) override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void Notification(db::TComponent* component, db::TOperation operation) override;
  // Draws the panels of the records other than the current one.
  virtual void PaintPanels(TCanvas& canvas);
  void PanelClicked(int x, int y);

 private:
  void Place();
  CtrlGridDataLink link_{this};
  QWidget* live_ = nullptr;  // the current record's panel, holding the live controls
  int rowCount_ = 3;
  int panelHeight_ = 72;
  bool allowInsert_ = true;
};

}  // namespace ui
