// TDBGrid: rows of a dataset in columns. The grid paints only the records of its data
// link's window (as many as fit), so opening it over a large table reads no more than
// that; the scroll bar follows RecNo. Columns are declared, or built from the visible
// fields (DisplayLabel, DisplayWidth, DisplayFormat through DisplayText). Cells are
// edited through Field.Text in an in-place editor that takes only what the field can
// store: Escape cancels, leaving the row posts, Down on the last row appends, Insert adds
// a row before the current one and Ctrl+Delete deletes it (unless read-only). Drawing goes through the virtual
// DrawColumnCell and OnDrawColumnCell; Paint, Scroll and the column-drag hooks are
// virtual for grids that add to them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/ui/control.h"

class QLineEdit;

namespace ui {

class TDBGrid;
class GridWidget;

struct TColumnTitle {
  std::string Caption;
  TColor Color = clBtnFace;
  TFont Font;
  db::TAlignment Alignment = db::taLeftJustify;
};

class TColumn {
 public:
  explicit TColumn(TDBGrid* grid) : grid_(grid) {}
  std::string FieldName;
  TColumnTitle Title;
  int Width = 64;
  bool Visible = true;
  bool ReadOnly = false;
  TColor Color = clWindow;
  TFont Font;
  TImeMode ImeMode = imDontCare;
  db::TAlignment Alignment = db::taLeftJustify;
  // The display columns the cell's editor takes (a full-width character takes two), as
  // an edit's MaxLength: typing, pasting or composing past it is refused, never cut
  // afterwards. 0: only the field's own limit.
  int MaxLength = 0;
  // The dataset's field of FieldName while the grid's dataset is open; null otherwise.
  db::TField* Field() const;
  int Index() const;
  TDBGrid* Grid() const { return grid_; }

 private:
  friend class TDBGrid;
  TDBGrid* grid_;
  // What the column last took from its field; a value still equal to it follows the
  // field, one the program changed stays.
  std::string derivedCaption_;
  int derivedWidth_ = -1;
  db::TAlignment derivedAlignment_ = db::taLeftJustify;
  bool derivedReadOnly_ = false;
};

enum TDBGridColumnsState { csDefault, csCustomized };

// The columns: declared ones (csCustomized), or those the grid builds from the fields.
class TDBGridColumns {
 public:
  explicit TDBGridColumns(TDBGrid* grid) : grid_(grid) {}
  int Count() const { return static_cast<int>(items_.size()); }
  TColumn* operator[](int index) const { return items_.at(index).get(); }
  TColumn* Items(int index) const { return items_.at(index).get(); }
  // A declared column (the columns are no longer built from the fields).
  TColumn* Add();
  void Clear();
  TDBGridColumnsState State() const { return state_; }
  // csDefault throws the declared columns away and builds them from the fields.
  void SetState(TDBGridColumnsState state);
  void Move(int from, int to);

 private:
  friend class TDBGrid;
  TColumn* AddBuilt();
  TDBGrid* grid_;
  std::vector<std::unique_ptr<TColumn>> items_;
  TDBGridColumnsState state_ = csDefault;
};

enum TDBGridOption {
  dgEditing, dgAlwaysShowEditor, dgTitles, dgIndicator, dgColumnResize, dgColLines,
  dgRowLines, dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit
};
using TDBGridOptions = db::SetOf<TDBGridOption>;

enum TGridDrawStateFlag { gdSelected, gdFocused, gdFixed };
using TGridDrawState = db::SetOf<TGridDrawStateFlag>;

using TDrawColumnCellEvent = std::function<void(db::TComponent* Sender, const TRect& Rect, int DataCol,
                                                TColumn* Column, TGridDrawState State)>;
using TDBGridClickEvent = std::function<void(TColumn* Column)>;
using TMovedEvent = std::function<void(db::TComponent* Sender, int FromIndex, int ToIndex)>;

// The grid's link to its data source.
class GridDataLink : public db::TDataLink {
 public:
  explicit GridDataLink(TDBGrid* grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(db::TField* field) override;
  void UpdateData() override;

 private:
  TDBGrid* grid_;
};

class TDBGrid : public TControl {
 public:
  explicit TDBGrid(db::TComponent* owner);
  ~TDBGrid() override;

  db::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  GridDataLink& DataLink() { return link_; }
  TDBGridColumns& Columns() { return columns_; }
  TDBGridOptions Options() const { return options_; }
  void SetOptions(TDBGridOptions value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  // Leading visible columns that do not scroll sideways and take no cell cursor.
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int value);
  int DefaultRowHeight() const { return rowHeight_; }
  void SetDefaultRowHeight(int value);
  // The colour of every second row (clNone: none).
  TColor AlternateColor() const { return alternateColor_; }
  void SetAlternateColor(TColor c);
  bool DefaultDrawing() const { return defaultDrawing_; }
  void SetDefaultDrawing(bool v) { defaultDrawing_ = v; }
  TFont& TitleFont() { return titleFont_; }

  // The column of the cell cursor (index into Columns) and its field.
  int SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int value);
  db::TField* SelectedField() const;
  // Grid coordinates of the cell cursor (the indicator and title count as column and
  // row 0 when shown).
  int Col() const;
  int Row() const;
  // The rectangle of a cell in grid coordinates; empty for a cell not shown.
  TRect CellRect(int col, int row) const;
  // Rows the window shows.
  int VisibleRowCount() const;

  bool EditorMode() const;
  void SetEditorMode(bool value);
  // Text in the in-place editor.
  std::string EditorText() const;
  // Whether the cell's field can take Text as it is typed (its bytes; numbers alone).
  bool EditorAccepts(const std::string& text) const;

  TCanvas& Canvas() { return canvas_; }
  // Draws the cell as the grid does, with the canvas's brush and font.
  void DefaultDrawColumnCell(const TRect& rect, int dataCol, TColumn* column, TGridDrawState state);

  TDrawColumnCellEvent OnDrawColumnCell;
  TDBGridClickEvent OnCellClick, OnTitleClick;
  TNotifyEvent OnColEnter, OnColExit;
  TMovedEvent OnColumnMoved;

  std::string ClassName() const override { return "TDBGrid"; }

 protected:
  friend class GridDataLink;
  friend class GridWidget;
  friend class TColumn;
  friend class TDBGridColumns;

  // Draws the whole grid on Canvas; overrides draw more after calling it.
  virtual void Paint();
  // The data link's window moved by Distance rows.
  virtual void Scroll(int distance);
  virtual void DrawColumnCell(const TRect& rect, int dataCol, TColumn* column, TGridDrawState state);
  // Whether a column may be dragged from Origin (to Destination).
  virtual bool BeginColumnDrag(int& origin, int& destination, int x, int y);
  virtual void ColumnMoved(int fromIndex, int toIndex);

  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DoExit() override;
  void Resized() override;
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  void LinkActive();
  void BuildColumns();
  void UpdateBufferCount();
  void UpdateScrollBars();
  void Changed();
  bool CanEditCell() const;
  // Where the user types into the current cell: its dataset, when held read-only, is
  // asked whether it may be written now (db::TDataSet::MayModify).
  void MayEditCell();
  // Insert adds a row before the current one; Ctrl+Delete deletes the current one, after
  // the confirmation when dgConfirmDelete is set. Both only in a grid that allows edits.
  bool CanInsertOrDelete();
  void InsertRow();
  void DeleteRow();
  bool ShowEditor(const std::string* typed);
  void HideEditor();
  // Writes the editor's text into the field when it was changed.
  void UpdateData();
  void MoveCol(int to);
  void MoveRow(int distance);
  int FirstSelectable() const;
  // The column and window row at a point of the viewport; -1 for none (row -1: title).
  bool HitTest(int x, int y, int& column, int& row) const;
  int ColumnLeft(int column) const;
  int IndicatorWidth() const;
  int TitleHeight() const;
  void VerticalAction(int action);
  void HorizontalAction(int action);

  GridDataLink link_{this};
  TDBGridColumns columns_{this};
  TDBGridOptions options_{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines,
                          dgRowLines, dgTabs, dgConfirmDelete, dgCancelOnExit};
  bool readOnly_ = false;
  int fixedCols_ = 0;
  int rowHeight_ = 18;
  TColor alternateColor_ = clNone;
  bool defaultDrawing_ = true;
  TFont titleFont_;
  int selectedIndex_ = 0;
  int leftCol_ = 0;  // first scrolling column shown (index into Columns)
  bool editorModified_ = false;
  bool editorLoading_ = false;
  int dragFrom_ = -1;
  TCanvas canvas_;
  QLineEdit* editor_ = nullptr;
};

}  // namespace ui
