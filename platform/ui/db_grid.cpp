// The data grid: columns, painting of the link's window, the in-place editor, keys,
// mouse and scroll bars.
#include "platform/ui/db_grid.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/dataset/dataset.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/field_input.h"
#include "platform/ui/form.h"

namespace ui {

// The in-place editor: pastes and composed text that the cell's field cannot take are
// refused whole with a beep (typed characters are checked by the grid's KeyPress).
class GridEditor : public QLineEdit {
 public:
  // Dropped text would arrive without passing the checks on keys and composed input, so drops are
  // off.
  GridEditor(TDBGrid* grid, QWidget* parent) : QLineEdit(parent), grid_(grid) { setAcceptDrops(false); }
  // The text after the selection is replaced by Insert.
  std::string Candidate(const QString& insert) const {
    // Builds the text as it would stand after the insertion, without touching the editor. In
    // "abcd" with "bc" selected, inserting "X" gives "aXd".
    QString t = text();
    int at = cursorPosition();
    if (hasSelectedText()) {
      at = selectionStart();
      t.remove(at, selectedText().size());
    }
    t.insert(at, insert);
    return t.toStdString();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Paste)) {
      QString clip = QApplication::clipboard()->text();
      // Line breaks are taken out before the check, so the text weighed is the very text inserted.
      clip.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QString());
      bool ok = true;
      Guarded([&] { ok = grid_->EditorAccepts(Candidate(clip)); });
      if (!ok) {
        ui::Beep();
        return;
      }
      insert(clip);
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void inputMethodEvent(QInputMethodEvent* e) override {
    bool ok = true;
    // Text still being composed is let through; the check waits for the committed string.
    if (!e->commitString().isEmpty()) Guarded([&] { ok = grid_->EditorAccepts(Candidate(e->commitString())); });
    if (!ok) {
      // The composition part of the event still has to reach the editor, or its display would fall
      // out of step with the input method; just the committed text is left out.
      QInputMethodEvent dropped(e->preeditString(), e->attributes());
      QLineEdit::inputMethodEvent(&dropped);
      ui::Beep();
      return;
    }
    QLineEdit::inputMethodEvent(e);
  }
  // The standard menu's Paste would bypass keyPressEvent and its check, so the menu is kept from
  // opening.
  void contextMenuEvent(QContextMenuEvent* e) override { e->accept(); }

 private:
  TDBGrid* grid_;
};

// The grid's widget: a scroll area whose viewport the grid paints.
class GridWidget : public QAbstractScrollArea {
 public:
  explicit GridWidget(TDBGrid* grid) : grid_(grid) {
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
    QObject::connect(verticalScrollBar(), &QScrollBar::actionTriggered,
                     [this](int action) { Guarded([&] { grid_->VerticalAction(action); }); });
    QObject::connect(horizontalScrollBar(), &QScrollBar::actionTriggered,
                     [this](int action) { Guarded([&] { grid_->HorizontalAction(action); }); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    // The canvas borrows the painter for this one paint and must let go of it before the painter
    // is destroyed at the end of the function.
    grid_->canvas_.SetPainter(&painter);
    Guarded([this] { grid_->Paint(); });
    grid_->canvas_.SetPainter(nullptr);
  }
  void scrollContentsBy(int, int) override { viewport()->update(); }
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    Guarded([this] { grid_->UpdateBufferCount(); });
  }
  void focusInEvent(QFocusEvent* e) override {
    QAbstractScrollArea::focusInEvent(e);
    // The highlight and the dotted frame depend on the focus, so gaining or losing it needs a
    // repaint.
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
  }

 private:
  void Mouse(QMouseEvent* e, bool down) {
    // Buttons other than the right and middle ones count as the left.
    TMouseButton b = e->button() == Qt::RightButton ? mbRight : e->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
    QPoint p = e->position().toPoint();
    TShiftState s = ShiftFromQt(e->modifiers());
    Guarded([&] {
      if (down) grid_->MouseDown(b, s, p.x(), p.y());
      else grid_->MouseUp(b, s, p.x(), p.y());
    });
  }
  TDBGrid* grid_;
};

namespace {
// The cast holds because the constructor installs a GridWidget. Callers that can run while there
// is no widget test the result for null.
GridWidget* GW(const TDBGrid* g) { return static_cast<GridWidget*>(g->Widget()); }
}  // namespace

// ---- columns

db::TField* TColumn::Field() const {
  // Looked up by name at each call, so a column keeps no pointer to a field that the dataset may
  // have freed. Null when the link is inactive, the name is empty or no such field exists.
  db::TDataSet* ds = grid_->link_.Active() ? grid_->link_.DataSet() : nullptr;
  return ds && !FieldName.empty() ? ds->FindField(FieldName) : nullptr;
}

int TColumn::Index() const {
  for (int i = 0; i < grid_->columns_.Count(); ++i)
    if (grid_->columns_[i] == this) return i;
  return -1;
}

TColumn* TDBGridColumns::Add() {
  // The first column a program adds throws away those built from the fields. The customized state
  // then keeps BuildColumns from touching the list.
  if (state_ == csDefault) items_.clear();
  state_ = csCustomized;
  items_.push_back(std::make_unique<TColumn>(grid_));
  grid_->Changed();
  return items_.back().get();
}

// Unlike Add, this leaves the state as it is and asks for no repaint.
TColumn* TDBGridColumns::AddBuilt() {
  items_.push_back(std::make_unique<TColumn>(grid_));
  return items_.back().get();
}

void TDBGridColumns::Clear() {
  items_.clear();
  grid_->Changed();
}

void TDBGridColumns::SetState(TDBGridColumnsState state) {
  state_ = state;
  // Returning to the default state rebuilds from the fields at once; any other state keeps the
  // present columns as they are.
  if (state == csDefault) grid_->BuildColumns();
}

void TDBGridColumns::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  auto c = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  // The target counts after the removal: in A B C D, moving 0 to 2 gives B C A D.
  items_.insert(items_.begin() + to, std::move(c));
  // An order chosen by hand must outlast the next BuildColumns, which would otherwise restore the
  // order of the fields.
  if (state_ == csDefault) state_ = csCustomized;
  grid_->Changed();
}

// ---- data link

void GridDataLink::ActiveChanged() { grid_->LinkActive(); }
void GridDataLink::DataSetChanged() {
  grid_->UpdateBufferCount();
  grid_->Changed();
}
void GridDataLink::DataSetScrolled(int distance) { grid_->Scroll(distance); }
void GridDataLink::EditingChanged() { grid_->Invalidate(); }
void GridDataLink::LayoutChanged() {
  grid_->BuildColumns();
  grid_->Changed();
}
void GridDataLink::RecordChanged(db::TField*) {
  // An untouched editor is loaded again so that it shows the field's new text; one holding typed
  // text is left alone.
  if (grid_->EditorMode() && !grid_->editorModified_) grid_->ShowEditor(nullptr);
  grid_->Invalidate();
}
void GridDataLink::UpdateData() { grid_->UpdateData(); }

// ---- the grid

TDBGrid::TDBGrid(db::TComponent* owner) : TControl(owner) {
  auto* w = new GridWidget(this);
  SetWidget(w);
  SetBounds(0, 0, 320, 120);
  SetColor(clWindow);
  titleFont_.Color = clBtnText;
  editor_ = new GridEditor(this, w->viewport());
  editor_->hide();
  editor_->setFrame(false);
  QObject::connect(editor_, &QLineEdit::textEdited, [this](const QString&) {
    Guarded([this] {
      // The first keystroke opens the edit. Later ones find the flag set and have nothing to do.
      if (editorLoading_ || editorModified_) return;
      // Marked before the dataset enters edit mode: the record event Edit sends would load
      // the field's text back over the key just typed.
      editorModified_ = true;
      // When the dataset refuses to edit, the mark is taken back, so UpdateData will not try to
      // write the text.
      if (!link_.Editing() && !link_.Edit()) editorModified_ = false;
    });
  });
}

TDBGrid::~TDBGrid() {
  // LinkActive returns at once when csDestroying is set, so detaching the link does not build
  // columns for a grid on its way out.
  Destroying();
  link_.SetDataSource(nullptr);
  DestroyWidget();
}

void TDBGrid::SetDataSource(db::TDataSource* value) {
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  // Run for a null source too: built columns are then emptied and the editor hidden.
  LinkActive();
}

void TDBGrid::Notification(db::TComponent* component, db::TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TDBGrid::SetOptions(TDBGridOptions value) {
  options_ = value;
  // Titles take a row's height, so switching them changes how many records fit.
  UpdateBufferCount();
  Changed();
}

void TDBGrid::SetFixedCols(int value) {
  fixedCols_ = std::max(0, value);
  // A selection standing on a column that has just become fixed moves to the first one that can be
  // selected.
  SetSelectedIndex(std::max(selectedIndex_, FirstSelectable()));
  Changed();
}

void TDBGrid::SetDefaultRowHeight(int value) {
  // The lower bound also keeps the divisions by the row height valid.
  rowHeight_ = std::max(4, value);
  UpdateBufferCount();
  Changed();
}

void TDBGrid::SetAlternateColor(TColor c) {
  alternateColor_ = c;
  Invalidate();
}

// The editor goes first, as its column may not survive the rebuild, and its unsaved text is
// dropped. The selection is fitted last, once the new number of columns is known: index 5 among 3
// columns becomes 2.
void TDBGrid::LinkActive() {
  if (ComponentState().Contains(db::csDestroying)) return;
  HideEditor();
  BuildColumns();
  UpdateBufferCount();
  selectedIndex_ = std::clamp(selectedIndex_, 0, std::max(0, columns_.Count() - 1));
  if (selectedIndex_ < FirstSelectable()) selectedIndex_ = FirstSelectable();
  Changed();
}

void TDBGrid::BuildColumns() {
  // Columns a program declared are left alone, even when the dataset closes.
  if (columns_.state_ != csDefault) return;
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (!ds) {
    columns_.items_.clear();
    return;
  }
  // Columns of fields still shown keep what the program set on them (colours, fonts).
  std::vector<std::unique_ptr<TColumn>> old = std::move(columns_.items_);
  columns_.items_.clear();
  TCanvas measure;
  measure.Font = Font();
  int charWidth = std::max(1, measure.TextWidth("0"));
  // The columns follow the order of the dataset's fields, and fields that are not visible get
  // none.
  for (db::TField* f : ds->Fields().List()) {
    if (!f->Visible()) continue;
    std::unique_ptr<TColumn> column;
    // A column taken over leaves a null behind in the old list, hence the test before its name is
    // read.
    for (auto& o : old)
      if (o && o->FieldName == f->FieldName()) column = std::move(o);
    if (!column) {
      column = std::make_unique<TColumn>(this);
      column->FieldName = f->FieldName();
      column->Font = Font();
    }
    TColumn* c = column.get();
    if (c->derivedWidth_ < 0 || c->Title.Caption == c->derivedCaption_) c->Title.Caption = f->DisplayLabel();
    // A field 10 characters wide, with a "0" of 7 pixels, gives 74 pixels.
    if (c->derivedWidth_ < 0 || c->Width == c->derivedWidth_) c->Width = f->DisplayWidth() * charWidth + 4;
    if (c->derivedWidth_ < 0 || c->Alignment == c->derivedAlignment_) c->Alignment = f->Alignment();
    if (c->derivedWidth_ < 0 || c->ReadOnly == c->derivedReadOnly_) c->ReadOnly = f->ReadOnly();
    c->derivedCaption_ = c->Title.Caption;
    c->derivedWidth_ = c->Width;
    c->derivedAlignment_ = c->Alignment;
    c->derivedReadOnly_ = c->ReadOnly;
    columns_.items_.push_back(std::move(column));
  }
}

int TDBGrid::IndicatorWidth() const { return options_.Contains(dgIndicator) ? 12 : 0; }
int TDBGrid::TitleHeight() const { return options_.Contains(dgTitles) ? rowHeight_ : 0; }

int TDBGrid::VisibleRowCount() const {
  int h = GW(this) ? GW(this)->viewport()->height() : Height();
  // Only whole rows count: a height of 120 with titles and rows of 18 gives 102 / 18, so 5. A grid
  // too low for even one row still reports 1, which keeps the link's window from being empty.
  return std::max(1, (h - TitleHeight()) / rowHeight_);
}

void TDBGrid::UpdateBufferCount() {
  if (!GW(this)) return;
  int rows = VisibleRowCount();
  // Every dataset change comes through here, so the link's window is set only when its size really
  // differs.
  if (link_.BufferCount() != rows) link_.SetBufferCount(rows);
  UpdateScrollBars();
}

void TDBGrid::Resized() {
  TControl::Resized();
  UpdateBufferCount();
}

void TDBGrid::UpdateScrollBars() {
  GridWidget* w = GW(this);
  if (!w) return;
  // The bars' signals stay on: the scroll area shows or hides a bar when its range
  // changes, and only user actions (actionTriggered) move the grid.
  QScrollBar* v = w->verticalScrollBar();
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (ds && ds->IsSequenced() && ds->RecordCount() > 0) {
    v->setRange(0, ds->RecordCount() - 1);
    v->setPageStep(VisibleRowCount());
    // RecNo counts from 1 and the bar from 0: record 7 of 20 stands at 6 in a range of 0 to 19.
    v->setValue(std::max(0, ds->RecNo() - 1));
  } else if (ds && !ds->IsEmpty()) {
    // Without record numbers: top, middle or bottom.
    v->setRange(0, 2);
    v->setValue(ds->Bof() ? 0 : ds->Eof() ? 2 : 1);
  } else {
    v->setRange(0, 0);
  }
  QScrollBar* h = w->horizontalScrollBar();
  int scrolling = 0;
  for (int i = 0, fixed = 0; i < columns_.Count(); ++i) {
    if (!columns_[i]->Visible) continue;
    // The first fixedCols_ visible columns stay in place and are not counted; hidden ones count as
    // neither fixed nor scrolling.
    if (fixed++ < fixedCols_) continue;
    ++scrolling;
  }
  // Each position names the scrolling column shown first, so five of them give 0 to 4, and at the
  // end the last one stands directly after the fixed columns.
  h->setRange(0, std::max(0, scrolling - 1));
}

void TDBGrid::VerticalAction(int action) {
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (!ds) return;
  QScrollBar* v = GW(this)->verticalScrollBar();
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: MoveRow(1); break;
    case QAbstractSlider::SliderSingleStepSub: MoveRow(-1); break;
    case QAbstractSlider::SliderPageStepAdd: MoveRow(VisibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: MoveRow(-VisibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: ds->First(); break;
    case QAbstractSlider::SliderToMaximum: ds->Last(); break;
    case QAbstractSlider::SliderMove:
      // The drag is turned into a distance: position 9 with record 4 current moves by 6, to record
      // 10. Without record numbers a drag moves nothing.
      if (ds->IsSequenced() && ds->RecNo() > 0) ds->MoveBy(v->sliderPosition() + 1 - ds->RecNo());
      break;
    default: break;
  }
  // Puts the bar where the dataset really ended up, which may differ from where the user left it.
  UpdateScrollBars();
}

void TDBGrid::HorizontalAction(int) {
  // Qt sends actionTriggered before the bar's value changes, so the place asked for has to be read
  // from sliderPosition.
  leftCol_ = GW(this)->horizontalScrollBar()->sliderPosition();
  Invalidate();
}

void TDBGrid::Changed() {
  UpdateScrollBars();
  Invalidate();
}

void TDBGrid::Scroll(int) {
  // The editor still lies over the old row's cell, so it is either placed and loaded afresh for
  // the new current record or hidden.
  if (EditorMode()) {
    if (options_.Contains(dgAlwaysShowEditor)) ShowEditor(nullptr);
    else HideEditor();
  }
  UpdateScrollBars();
  Invalidate();
}

// ---- geometry

int TDBGrid::FirstSelectable() const {
  int fixed = 0;
  for (int i = 0; i < columns_.Count(); ++i) {
    if (!columns_[i]->Visible) continue;
    // Hidden columns do not use up the fixed count: with the first column hidden and one fixed,
    // the answer is index 2. When no visible column is left over, the result is 0.
    if (fixed++ >= fixedCols_) return i;
  }
  return 0;
}

int TDBGrid::ColumnLeft(int column) const {
  // Hidden columns and those scrolled off to the left give -1. A column beyond the right edge
  // still gets its position, so callers compare that with the viewport themselves.
  if (column < 0 || column >= columns_.Count() || !columns_[column]->Visible) return -1;
  int x = IndicatorWidth();
  int fixed = 0, scrolling = 0;
  for (int i = 0; i < columns_.Count(); ++i) {
    if (!columns_[i]->Visible) continue;
    bool isFixed = fixed < fixedCols_;
    if (isFixed) ++fixed;
    else if (scrolling++ < leftCol_) {
      if (i == column) return -1;
      continue;
    }
    if (i == column) return x;
    x += columns_[i]->Width;
  }
  return -1;
}

// Takes grid coordinates, in which the title row and the indicator column count as 0 when present.
// The rectangle is empty for cells out of sight, and callers test its width for that.
TRect TDBGrid::CellRect(int col, int row) const {
  int ind = options_.Contains(dgIndicator) ? 1 : 0;
  int title = options_.Contains(dgTitles) ? 1 : 0;
  // With lines switched on, a cell is one pixel short, and the background Paint filled in
  // beforehand shows through as the line.
  int lineW = options_.Contains(dgColLines) ? 1 : 0;
  int lineH = options_.Contains(dgRowLines) ? 1 : 0;
  int top;
  if (row < title) top = 0;
  else {
    int r = row - title;
    if (r < 0 || r >= VisibleRowCount()) return {};
    top = TitleHeight() + r * rowHeight_;
  }
  if (col < ind) return {0, top, IndicatorWidth() - lineW, top + rowHeight_ - lineH};
  int column = col - ind;
  int left = ColumnLeft(column);
  if (left < 0) return {};
  return {left, top, left + columns_[column]->Width - lineW, top + rowHeight_ - lineH};
}

// Adds the offset CellRect takes off again: selected index 2 with an indicator is grid column 3.
int TDBGrid::Col() const { return (options_.Contains(dgIndicator) ? 1 : 0) + selectedIndex_; }

int TDBGrid::Row() const { return (options_.Contains(dgTitles) ? 1 : 0) + link_.ActiveRecord(); }

bool TDBGrid::HitTest(int x, int y, int& column, int& row) const {
  column = -1;
  // The title row gives -1. The row is set even when no column is hit, and it can lie past the
  // last record, so callers compare it with the record count.
  row = y < TitleHeight() ? -1 : (y - TitleHeight()) / rowHeight_;
  for (int i = 0; i < columns_.Count(); ++i) {
    int left = ColumnLeft(i);
    if (left >= 0 && x >= left && x < left + columns_[i]->Width) column = i;
  }
  return column >= 0;
}

// ---- painting

// A declared column the program left at the default alignment aligns as its field does
// (numbers at the right), as a column built from the field does.
static db::TAlignment CellAlignment(const TColumn* Column) {
  db::TField* f = Column->Field();
  if (f && Column->Alignment == db::taLeftJustify && Column->Grid()->Columns().State() == csCustomized)
    return f->Alignment();
  return Column->Alignment;
}

void TDBGrid::DefaultDrawColumnCell(const TRect& rect, int, TColumn* column, TGridDrawState) {
  // Filled before the field is looked at, so that a cell without a field is still painted over in
  // the brush Paint chose.
  canvas_.FillRect(rect);
  db::TField* f = column ? column->Field() : nullptr;
  if (!f) return;
  std::string text = f->DisplayText();
  int w = canvas_.TextWidth(text);
  int x = rect.Left + 2;
  const db::TAlignment alignment = CellAlignment(column);
  if (alignment == db::taRightJustify) x = rect.Right - w - 3;
  else if (alignment == db::taCenter) x = rect.Left + (rect.Width() - w) / 2;
  canvas_.TextRect(rect, x, rect.Top + 2, text);
}

void TDBGrid::DrawColumnCell(const TRect& rect, int dataCol, TColumn* column, TGridDrawState state) {
  // The handler comes after the default drawing and paints over it, or has the cell to itself when
  // default drawing is off.
  if (OnDrawColumnCell) OnDrawColumnCell(this, rect, dataCol, column, state);
}

void TDBGrid::Paint() {
  GridWidget* w = GW(this);
  TRect all{0, 0, w->viewport()->width(), w->viewport()->height()};
  canvas_.Brush.Color = Color();
  canvas_.Brush.Style = bsSolid;
  canvas_.FillRect(all);
  int ind = options_.Contains(dgIndicator) ? 1 : 0;
  int title = options_.Contains(dgTitles) ? 1 : 0;
  canvas_.Pen.Color = clSilver;
  if (title) {
    // Starts at -1 when there is an indicator, whose corner cell has no column and is drawn blank.
    for (int i = -ind; i < columns_.Count(); ++i) {
      TRect r = CellRect(i + ind, 0);
      if (r.Width() <= 0) continue;
      TColumn* c = i >= 0 ? columns_[i] : nullptr;
      canvas_.Brush.Color = c ? c->Title.Color : clBtnFace;
      canvas_.Font = c ? c->Title.Font : titleFont_;
      canvas_.TextRect(r, r.Left + 2, r.Top + 2, c ? c->Title.Caption : std::string());
    }
  }
  bool focused = Focused();
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (ds) {
    int active = link_.ActiveRecord();
    int count = link_.RecordCount();
    int topParity = 0;
    // Ties the alternate colour to the record and not to the screen row, so stripes do not flicker
    // when scrolling. With record 8 in row 4, the top row is record 4, parity 1, and takes the
    // alternate colour as it would in any other row.
    if (alternateColor_ != clNone && ds->IsSequenced()) topParity = std::max(0, ds->RecNo() - 1 - active) % 2;
    QRect focusRect;
    for (int row = 0; row < count; ++row) {
      // Pointing the link at the row makes every column's field read that record. The active row
      // is restored after the loop, or the grid would go on working with the last one painted.
      link_.SetActiveRecord(row);
      bool current = row == active;
      int fixed = 0;
      for (int i = 0; i < columns_.Count(); ++i) {
        TColumn* c = columns_[i];
        bool isFixed = c->Visible && fixed++ < fixedCols_;
        TRect r = CellRect(i + ind, row + title);
        if (r.Width() <= 0) continue;
        TGridDrawState state;
        if (isFixed) state.Include(gdFixed);
        bool selected = current && (i == selectedIndex_ || options_.Contains(dgRowSelect)) && !isFixed;
        if (selected) state.Include(gdSelected);
        if (selected && focused) state.Include(gdFocused);
        canvas_.Font = c->Font;
        canvas_.Brush.Style = bsSolid;
        canvas_.Brush.Color = isFixed ? clBtnFace
                              : (alternateColor_ != clNone && (row + topParity) % 2 == 1) ? alternateColor_
                                                                                          : c->Color;
        // Without the focus, a single selected cell loses its highlight unless
        // dgAlwaysShowSelection is set, while row selection keeps it. The colours are set before
        // drawing because the drawing methods take them from the canvas.
        if (selected && (focused || options_.Contains(dgAlwaysShowSelection) ||
                         options_.Contains(dgRowSelect))) {
          canvas_.Brush.Color = clHighlight;
          canvas_.Font.Color = clHighlightText;
        }
        if (defaultDrawing_) DefaultDrawColumnCell(r, i, c, state);
        DrawColumnCell(r, i, c, state);
        // With row selection the cells' rectangles are joined, so one frame encloses the whole
        // row.
        if (selected && focused) focusRect = focusRect.isNull() ? QRect(r.Left, r.Top, r.Width(), r.Height())
                                                               : focusRect.united(QRect(r.Left, r.Top, r.Width(), r.Height()));
      }
      // The keyboard's place: a dotted frame round the current row (or cell) while the
      // grid has the focus, so that a highlight always shown still tells a focused grid
      // from one that is not.
      if (!focusRect.isNull() && canvas_.Painter()) {
        QPainter& p = *canvas_.Painter();
        p.save();
        QPen pen(ToQColor(clHighlightText));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt draws an outline one pixel beyond the rectangle's width and height, so taking 3 off
        // there matches the 2 at the left and top.
        p.drawRect(focusRect.adjusted(2, 2, -3, -3));
        p.restore();
        focusRect = QRect();
      }
      if (ind) {
        TRect r = CellRect(0, row + title);
        canvas_.Brush.Color = clBtnFace;
        canvas_.Font = titleFont_;
        const char* mark = "";
        if (current) mark = ds->State() == db::dsInsert ? "*" : ds->State() == db::dsEdit ? "I" : "▶";
        canvas_.TextRect(r, r.Left + 1, r.Top + 2, mark);
      }
    }
    link_.SetActiveRecord(active);
  }
}

// ---- editing

void TDBGrid::MayEditCell() {
  // The outcome is not returned: after this call the caller has to ask CanEditCell again, and must
  // not hold on to a column pointer across it.
  if (readOnly_ || !options_.Contains(dgEditing) || options_.Contains(dgRowSelect) || link_.ReadOnly()) return;
  if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count() || columns_[selectedIndex_]->ReadOnly) return;
  // A dataset held read-only may be opened again for writing: the grid then takes its
  // columns afresh, and the cell is looked at again by the caller.
  if (db::TField* f = columns_[selectedIndex_]->Field(); f && !f->CanModify()) f->MayModify();
}

bool TDBGrid::CanEditCell() const {
  if (readOnly_ || !options_.Contains(dgEditing) || options_.Contains(dgRowSelect)) return false;
  if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count()) return false;
  TColumn* c = columns_[selectedIndex_];
  db::TField* f = c->Field();
  return f && !c->ReadOnly && f->CanModify() && !link_.ReadOnly();
}

bool TDBGrid::EditorMode() const { return editor_ && editor_->isVisible(); }

bool TDBGrid::EditorAccepts(const std::string& text) const {
  if (selectedIndex_ >= 0 && selectedIndex_ < columns_.Count()) {
    const int limit = columns_[selectedIndex_]->MaxLength;
    // A MaxLength of zero or less sets no limit, and the field's own check below still applies.
    if (limit > 0 && rtl::DisplayWidth(text) > limit) return false;
  }
  return FieldAcceptsText(SelectedField(), text);
}

std::string TDBGrid::EditorText() const { return editor_ ? editor_->text().toStdString() : std::string(); }

void TDBGrid::SetEditorMode(bool value) {
  if (value) ShowEditor(nullptr);
  else {
    // The text is written before hiding, because HideEditor clears the modified mark and
    // UpdateData would then find nothing to do.
    UpdateData();
    HideEditor();
  }
}

// With typed text the editor opens holding just that, in place of the field's value; with null it
// shows the field's text. False means the editor was not opened.
bool TDBGrid::ShowEditor(const std::string* typed) {
  if (!CanEditCell()) return false;
  TColumn* c = columns_[selectedIndex_];
  // Typing needs the dataset in edit mode at once. Merely showing the editor does not, and the
  // first change made in it sees to that.
  if (typed && !link_.Editing() && !link_.Edit()) return false;
  TRect r = CellRect(Col(), Row());
  // The cell may be scrolled out of sight, and then there is nowhere to put the editor.
  if (r.Width() <= 0) return false;
  editorLoading_ = true;
  editor_->setText(QString::fromStdString(typed ? *typed : c->Field()->Text()));
  editorLoading_ = false;
  // A typed character is already a change, so UpdateData will write it even if nothing more is
  // typed.
  editorModified_ = typed != nullptr;
  editor_->setAlignment(CellAlignment(c) == db::taRightJustify ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  // Cells of numeric fields get no input method, nor do columns whose ImeMode is closed or
  // disabled.
  editor_->setAttribute(Qt::WA_InputMethodEnabled, !(c->ImeMode == imClose || c->ImeMode == imDisable) &&
                                                        FieldNumberKind(c->Field()) == nkNone);
  editor_->setGeometry(r.Left, r.Top, r.Width(), r.Height());
  editor_->show();
  // The caret goes behind the typed character so the next one follows it, while loaded text is
  // selected so that typing replaces it.
  if (typed) editor_->end(false);
  else editor_->selectAll();
  // The editor takes the focus only when the grid has it, so showing it from the program does not
  // pull the focus from another control.
  if (Widget()->hasFocus() || Focused()) editor_->setFocus(Qt::OtherFocusReason);
  return true;
}

void TDBGrid::HideEditor() {
  if (!editor_ || !editor_->isVisible()) return;
  // Asked before hiding, since a hidden widget loses the focus and the grid could not tell whether
  // to take it back.
  bool hadFocus = editor_->hasFocus();
  editor_->hide();
  // Text not yet written is given up here; callers that want to keep it call UpdateData first.
  editorModified_ = false;
  if (hadFocus && Widget()) Widget()->setFocus(Qt::OtherFocusReason);
}

void TDBGrid::UpdateData() {
  if (!EditorMode() || !editorModified_) return;
  if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count()) return;
  db::TField* f = columns_[selectedIndex_]->Field();
  if (!f) return;
  // Cleared before the write, so that the record event it causes loads the field's own form of the
  // value into the editor. If the write fails, the mark comes back, the text stays in the editor,
  // and the exception stops the caller from moving on.
  editorModified_ = false;
  try {
    SetFieldFromEdit(f, editor_->text().toStdString());
  } catch (...) {
    editorModified_ = true;
    throw;
  }
}

// ---- moving

void TDBGrid::SetSelectedIndex(int value) {
  if (value < 0 || value >= columns_.Count()) return;
  if (value == selectedIndex_) return;
  MoveCol(value);
}

db::TField* TDBGrid::SelectedField() const {
  return selectedIndex_ >= 0 && selectedIndex_ < columns_.Count() ? columns_[selectedIndex_]->Field() : nullptr;
}

void TDBGrid::MoveCol(int to) {
  if (to == selectedIndex_) return;
  // Comes before any change of state: if the field refuses the text, the exception leaves the
  // selection and the editor where they are.
  UpdateData();
  // Noted before the editor is hidden, so an editor open in the old column opens again in the new
  // one.
  bool editing = EditorMode();
  HideEditor();
  if (OnColExit) OnColExit(this);
  selectedIndex_ = to;
  // Keep the new column in sight.
  if (ColumnLeft(to) < 0 || ColumnLeft(to) + columns_[to]->Width > GW(this)->viewport()->width()) {
    // The number of scrolling columns before the target is the leftCol_ that puts the target first
    // after the fixed ones.
    int scrolling = 0;
    for (int i = 0, fixed = 0; i < columns_.Count() && i < to; ++i) {
      if (!columns_[i]->Visible) continue;
      if (fixed++ < fixedCols_) continue;
      ++scrolling;
    }
    // A column hidden at the left is brought straight to the first place; for one cut off at the
    // right the view advances by a single column.
    if (scrolling < leftCol_ || ColumnLeft(to) < 0) leftCol_ = scrolling;
    else ++leftCol_;
    // Setting the value raises no actionTriggered, so HorizontalAction does not run in answer to
    // it.
    GW(this)->horizontalScrollBar()->setValue(leftCol_);
  }
  if (OnColEnter) OnColEnter(this);
  if (editing || options_.Contains(dgAlwaysShowEditor)) ShowEditor(nullptr);
  Invalidate();
}

void TDBGrid::MoveRow(int distance) {
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (!ds) return;
  // The old row's text must reach its field before the record changes; an exception here keeps the
  // move from happening.
  UpdateData();
  HideEditor();
  int moved = ds->MoveBy(distance);
  // A page down that covers just part of the distance moves something and therefore does not
  // append; that takes another step from the last record.
  if (distance > 0 && moved == 0 && ds->Eof()) {
    bool canAppend = !readOnly_ && options_.Contains(dgEditing) && !link_.ReadOnly();
    bool emptyNew = ds->State() == db::dsInsert && !ds->Modified();
    // MayModify is asked last, when a row is otherwise due, and an untouched new row does not get
    // a second one after it.
    if (canAppend && !emptyNew && ds->MayModify()) ds->Append();
  }
  if (options_.Contains(dgAlwaysShowEditor)) ShowEditor(nullptr);
  UpdateScrollBars();
  Invalidate();
}

bool TDBGrid::WantsKey(uint16_t key, TShiftState shift) const {
  // Ctrl+Tab leaves the grid, Ctrl+Page Up/Down turn the window's tab pages.
  if (shift.Contains(ssCtrl) && (key == VK_TAB || key == VK_PRIOR || key == VK_NEXT)) return false;
  switch (key) {
    case VK_UP: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_LEFT: case VK_RIGHT: return true;
    case VK_TAB: {
      // Tab moves between the cells; from the last one (first, with Shift) it leaves.
      if (!options_.Contains(dgTabs)) return false;
      const int step = shift.Contains(ssShift) ? -1 : 1;
      // The same search as in KeyDown, so Tab is claimed exactly when there is a cell for it to go
      // to.
      for (int i = selectedIndex_ + step; i >= 0 && i < columns_.Count(); i += step)
        if (columns_[i]->Visible && i >= FirstSelectable()) return true;
      return false;
    }
    // Without an open editor Return and Escape have nothing to do here and are left to others,
    // except that Escape can still cancel a pending edit.
    case VK_RETURN: return EditorMode();
    case VK_ESCAPE: {
      db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
      return EditorMode() || (ds && db::IsEditMode(ds->State()));
    }
    default: return TControl::WantsKey(key, shift);
  }
}

// A case that breaks has used the key, which is zeroed at the end; a case that returns leaves it
// for others.
void TDBGrid::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  if (!key) return;
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  auto nextVisible = [this](int from, int step) {
    for (int i = from + step; i >= 0 && i < columns_.Count(); i += step)
      if (columns_[i]->Visible && i >= FirstSelectable()) return i;
    return -1;
  };
  switch (key) {
    case VK_UP: MoveRow(-1); break;
    case VK_DOWN: MoveRow(1); break;
    case VK_PRIOR: MoveRow(-VisibleRowCount()); break;
    case VK_NEXT: MoveRow(VisibleRowCount()); break;
    case VK_LEFT:
    case VK_RIGHT:
      if (EditorMode()) return;  // the editor moves its caret
      if (int to = nextVisible(selectedIndex_, key == VK_LEFT ? -1 : 1); to >= 0) MoveCol(to);
      break;
    case VK_TAB: {
      if (!options_.Contains(dgTabs)) return;
      int to = nextVisible(selectedIndex_, shift.Contains(ssShift) ? -1 : 1);
      if (to >= 0) MoveCol(to);
      else return;  // past the last column the focus leaves the grid
      break;
    }
    case VK_RETURN:
      if (!EditorMode()) return;
      UpdateData();
      HideEditor();
      break;
    case VK_ESCAPE: {
      bool handled = false;
      if (EditorMode()) {
        // Hidden without UpdateData, so the typed text is dropped before the dataset cancels its
        // own changes.
        HideEditor();
        handled = true;
      }
      if (ds && db::IsEditMode(ds->State())) {
        ds->Cancel();
        handled = true;
      }
      if (!handled) return;
      break;
    }
    case VK_F2:
      SetEditorMode(!EditorMode());
      break;
    case VK_INSERT:
      if (!shift.Empty() || !CanInsertOrDelete()) return;
      InsertRow();
      break;
    case VK_DELETE:
      // Ctrl alone must be held: plain Delete belongs to the editor, and Ctrl+Shift+Delete is left
      // alone too.
      if (shift != TShiftState{ssCtrl} || !CanInsertOrDelete() || !ds || ds->IsEmpty()) return;
      DeleteRow();
      break;
    case VK_HOME:
    case VK_END:
      if (!shift.Contains(ssCtrl) || !ds) return;
      // First and Last are called directly and not through MoveRow, so the edited text has to be
      // written here.
      UpdateData();
      HideEditor();
      if (key == VK_HOME) ds->First();
      else ds->Last();
      break;
    default:
      return;
  }
  key = 0;
}

bool TDBGrid::CanInsertOrDelete() {
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  return ds && !readOnly_ && options_.Contains(dgEditing) && !link_.ReadOnly() && ds->MayModify();
}

void TDBGrid::InsertRow() {
  // Not tested for null: CanInsertOrDelete must have agreed first, as KeyDown sees to.
  db::TDataSet* ds = link_.DataSet();
  UpdateData();
  HideEditor();
  ds->Insert();
  if (options_.Contains(dgAlwaysShowEditor)) ShowEditor(nullptr);
  UpdateScrollBars();
  Invalidate();
}

void TDBGrid::DeleteRow() {
  db::TDataSet* ds = link_.DataSet();
  HideEditor();
  if (options_.Contains(dgConfirmDelete) &&
      MessageDlg("レコードを削除しますか?", mtConfirmation, mbOKCancel, mbCancel) != mrOk)
    return;
  // An insert not yet written is only given up; a stored record is deleted.
  if (ds->State() == db::dsInsert) ds->Cancel();
  else {
    // A change in progress is undone before the record itself is deleted.
    if (ds->State() == db::dsEdit) ds->Cancel();
    ds->Delete();
  }
  UpdateScrollBars();
  Invalidate();
}

void TDBGrid::KeyPress(char32_t& key) {
  TControl::KeyPress(key);
  // Control characters such as Backspace and Return are not text for a cell and pass through
  // unchanged.
  if (key < 32 || key == 127) return;
  std::u32string one(1, key);
  // Converted from the full code point, so a character that needs two UTF-16 units is weighed as
  // one.
  QString text = QString::fromUcs4(one.data(), 1);
  // An accepted key is left as it is, and the open editor inserts it itself.
  if (EditorMode()) {
    // A character the cell's field cannot take is refused as it is typed.
    if (!EditorAccepts(static_cast<GridEditor*>(editor_)->Candidate(text))) {
      ui::Beep();
      key = 0;
    }
    return;
  }
  std::string typed = text.toStdString();
  // A table held read-only may be opened again first: the key is then weighed by the cell
  // it goes into, as on a table never read-only.
  MayEditCell();
  // The beep is for a cell that can be edited but not with this character. In other cells
  // ShowEditor fails and the key stays unused.
  if (CanEditCell() && !EditorAccepts(typed)) {
    ui::Beep();
    key = 0;
    return;
  }
  // The editor already holds the character, so the key is zeroed to keep it from being entered
  // twice.
  if (ShowEditor(&typed)) key = 0;
}

void TDBGrid::DoExit() {
  // Written before the base handles the exit, so that leaving the grid does not lose the cell's
  // text.
  UpdateData();
  HideEditor();
  TControl::DoExit();
}

void TDBGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TControl::MouseDown(button, shift, x, y);
  if (CanFocus() && !Focused()) SetFocus();
  int column, row;
  bool hit = HitTest(x, y, column, row);
  if (row < 0) {
    // A press on a title asks leave with both indexes the same, as no target is known yet. Until
    // leave is given, dragFrom_ is not set and no drag can follow.
    if (hit && BeginColumnDrag(column, column, x, y)) dragFrom_ = column;
    return;
  }
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (!ds || row >= link_.RecordCount()) return;
  // The row comes first, then the column, so OnCellClick finds both already current. A fixed
  // column changes the row but does not become the selected one.
  if (row != link_.ActiveRecord()) MoveRow(row - link_.ActiveRecord());
  if (hit && column >= FirstSelectable()) MoveCol(column);
  if (hit && OnCellClick) OnCellClick(columns_[column]);
}

void TDBGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TControl::MouseUp(button, shift, x, y);
  int column, row;
  bool hit = HitTest(x, y, column, row);
  int from = dragFrom_;
  // Cleared before any return, so a drag released outside the titles is over and cannot affect the
  // next click.
  dragFrom_ = -1;
  if (from < 0 || !hit || row >= 0) {
    // Reached for a title when the press started no drag, for example because BeginColumnDrag
    // refused; the click is still reported.
    if (hit && row < 0 && from < 0 && OnTitleClick) OnTitleClick(columns_[column]);
    return;
  }
  // Released over the title it started from, the drag was just a click.
  if (column == from) {
    if (OnTitleClick) OnTitleClick(columns_[column]);
    return;
  }
  // Copies, because BeginColumnDrag takes them by reference and an override may change them; the
  // move and the event use whatever it leaves.
  int origin = from, destination = column;
  if (!BeginColumnDrag(origin, destination, x, y)) return;
  columns_.Move(origin, destination);
  ColumnMoved(origin, destination);
}

bool TDBGrid::BeginColumnDrag(int&, int&, int, int) { return true; }

void TDBGrid::ColumnMoved(int fromIndex, int toIndex) {
  if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

}  // namespace ui
