// Data-aware edit, image, navigator and lookup combo box.
#include "platform/ui/db_controls.h"

#include <algorithm>

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>

#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/dataset/streams.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/field_input.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/std_controls.h"

namespace ui {

// ---- TDBEdit

TDBEdit::TDBEdit(db::TComponent* owner) : TMaskEdit(owner) {
  // Three notices lead from the field to the text, through DataChange; OnUpdateData alone leads
  // from the text to the field.
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnEditingChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnFocusControl = [this] {
    if (CanFocus()) SetFocus();
  };
}

TDBEdit::~TDBEdit() {
  Destroying();
  // The callbacks capture this, so they are dropped before detaching the source can set them off.
  link_.OnDataChange = link_.OnEditingChange = link_.OnActiveChange = link_.OnUpdateData = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBEdit::SetDataSource(db::TDataSource* value) {
  // The free notification moves from the old source to the new one, so that Notification hears
  // when the source in use is destroyed and the link never keeps a dead pointer.
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  DataChange();
}

void TDBEdit::Notification(db::TComponent* component, db::TOperation operation) {
  TMaskEdit::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

// Shows the field in one of two forms: the edit text while the control has the focus and the field
// can be modified, the display text otherwise. With no field the edit is emptied. While loading_
// is set, Change() does not take the new text for typing, which would mark the link as modified.
void TDBEdit::DataChange() {
  if (ComponentState().Contains(db::csDestroying)) return;
  loading_ = true;
  db::TField* f = link_.Field();
  if (!f) SetText("");
  else if (Focused() && link_.CanModify()) SetText(f->Text());
  else SetText(f->DisplayText());
  loading_ = false;
}

// Called by the link when it wants the typed text; SetFieldFromEdit turns it into the field's
// value.
void TDBEdit::UpdateData() {
  if (db::TField* f = link_.Field()) SetFieldFromEdit(f, Text());
}

void TDBEdit::DoEnter() {
  // The display text ("¥1,000") gives way to the edit text ("1000"), selected whole, so
  // that what is typed replaces it.
  DataChange();
  // Number fields are typed without an input method, so keys arrive directly and not as a
  // composition.
  if (FieldNumberKind(link_.Field()) != nkNone) LineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
  TMaskEdit::DoEnter();
}

// A candidate has to pass both the edit mask and the rules of the field.
bool TDBEdit::AcceptText(const std::string& candidate) const {
  return TMaskEdit::AcceptText(candidate) && FieldAcceptsText(link_.Field(), candidate);
}

// Asks whether the text may change and, for a bound edit, puts the dataset into edit state on the
// way. Call it only when a change is really about to happen. An edit without a field behaves as a
// plain one and may always change.
bool TDBEdit::CanEdit() {
  if (!link_.Field()) return true;
  if (!link_.MayModify()) return false;
  return link_.Edit();
}

void TDBEdit::KeyDown(uint16_t& key, TShiftState shift) {
  TMaskEdit::KeyDown(key, shift);
  // Delete and Shift+Insert change the text without a character for KeyPress to stop, so they are
  // checked here. The key is tested before CanEdit(), so that an arrow key does not start an edit;
  // key = 0 swallows a refused key.
  if ((key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) && !CanEdit()) key = 0;
}

void TDBEdit::KeyPress(char32_t& key) {
  TMaskEdit::KeyPress(key);
  // Escape takes the typing back; with nothing to take back it goes on to the window,
  // whose Escape closes it.
  if (key == 27 && link_.IsModified()) {
    link_.Reset();
    SelectAll();
    key = 0;
    return;
  }
  // Printable characters and Backspace (8) change the text; other control characters, such as
  // Enter (13), pass without starting an edit.
  if ((key >= 32 || key == 8) && link_.Field() && !CanEdit()) {
    ui::Beep();
    key = 0;
  }
}

void TDBEdit::Change() {
  // Only a change that does not come from DataChange marks the link as modified, and that mark is
  // what Escape in KeyPress looks at.
  if (!loading_) link_.Modified();
  TMaskEdit::Change();
}

void TDBEdit::DoExit() {
  // The typed text goes into the field; a refusal keeps the focus here.
  try {
    link_.UpdateRecord();
  } catch (...) {
    SelectAll();
    if (CanFocus()) SetFocus();
    // Thrown on after the focus is back, so the caller still learns of the refusal; the base
    // DoExit and the reload below are skipped.
    throw;
  }
  TMaskEdit::DoExit();
  // Run again after leaving, so that the edit text can give way to the formatted display text.
  DataChange();
}

void TDBEdit::PasteFromClipboard() {
  if (CanEdit()) TMaskEdit::PasteFromClipboard();
}

void TDBEdit::CutToClipboard() {
  if (CanEdit()) TMaskEdit::CutToClipboard();
}

// Draws the field of the current record into a rect of a canvas, using the display text whatever
// the live edit shows at the moment.
void TDBEdit::PaintCopy(TCanvas& canvas, const TRect& rect) {
  canvas.Brush.Color = Color();
  canvas.Font = Font();
  canvas.FillRect(rect);
  std::string text = link_.Field() ? link_.Field()->DisplayText() : std::string();
  if (PasswordChar() && !text.empty()) text = std::string(text.size(), '*');
  // Aligned as the live edit aligns it, so an amount stands in the same place on every row.
  int x = rect.Left + 2;
  // With Right = 100 and a text 40 wide, x is 57; centred in 0 to 100 it is 30.
  if (Alignment() == db::taRightJustify) x = rect.Right - 3 - canvas.TextWidth(text);
  else if (Alignment() == db::taCenter) x = (rect.Left + rect.Right - canvas.TextWidth(text)) / 2;
  canvas.TextRect(rect, x, rect.Top + 2, text);
}

// ---- TDBImage

TDBImage::TDBImage(db::TComponent* owner) : TControl(owner) {
  auto* w = new QLabel();
  w->setAlignment(Qt::AlignCenter);
  w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  w->setFocusPolicy(Qt::StrongFocus);
  SetWidget(w);
  SetBounds(0, 0, 105, 105);
  SetColor(clWindow);
  // The picture is read from the field again on each of these notices; there is no copy of the
  // bytes in the control.
  link_.OnDataChange = [this] { ShowPicture(); };
  link_.OnActiveChange = [this] { ShowPicture(); };
}

TDBImage::~TDBImage() {
  Destroying();
  link_.OnDataChange = link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBImage::SetDataSource(db::TDataSource* value) {
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  ShowPicture();
}

void TDBImage::Notification(db::TComponent* component, db::TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TDBImage::SetStretch(bool v) {
  stretch_ = v;
  // Qt then scales the picture to fill the label, without keeping its proportions.
  static_cast<QLabel*>(Widget())->setScaledContents(v);
}

// NULL, an empty value and bytes that Qt cannot decode all end the same way, with a cleared label;
// none of them raises an error.
void TDBImage::ShowPicture() {
  auto* w = static_cast<QLabel*>(Widget());
  if (!w) return;
  db::TField* f = link_.Field();
  std::string bytes = f && !f->IsNull() ? f->AsString() : std::string();
  QImage image;
  if (!bytes.empty()) image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  if (image.isNull()) w->clear();
  else w->setPixmap(QPixmap::fromImage(image));
}

// Asks the label and not the field, so a field whose bytes are no readable image counts as having
// no picture.
bool TDBImage::HasPicture() const {
  auto* w = static_cast<QLabel*>(Widget());
  return w && !w->pixmap().isNull();
}

// Puts the bytes of the file into the field as they are; decoding serves only as a check. File and
// image are tested before Edit(), so a wrong file leaves the dataset in the state it was in. Every
// refusal is an exception.
void TDBImage::LoadFromFile(const std::string& fileName) {
  QFile file(Q(fileName));
  if (!file.open(QIODevice::ReadOnly)) throw rtl::Exception("ファイル「" + fileName + "」を開けません。");
  QByteArray bytes = file.readAll();
  if (QImage::fromData(bytes).isNull()) throw rtl::Exception("ファイル「" + fileName + "」は画像ではありません。");
  db::TField* f = link_.Field();
  if (!f) throw rtl::EDatabaseError("画像を入れるフィールドがありません。");
  if (!link_.Edit()) throw rtl::EDatabaseError("データを編集できる状態ではありません。");
  f->SetAsString(bytes.toStdString());
  ShowPicture();
}

// Sets the field to NULL. Without a field there is nothing to do, but a dataset that refuses the
// edit raises an error.
void TDBImage::ClearPicture() {
  db::TField* f = link_.Field();
  if (!f) return;
  if (!link_.Edit()) throw rtl::EDatabaseError("データを編集できる状態ではありません。");
  f->Clear();
  ShowPicture();
}

// ---- TDBNavigator

void NavigatorDataLink::ActiveChanged() { navigator_->UpdateButtons(); }
// Whatever the link reports, all button states are worked out anew, so no notice needs to know
// what changed.
void NavigatorDataLink::DataSetChanged() { navigator_->UpdateButtons(); }
void NavigatorDataLink::EditingChanged() { navigator_->UpdateButtons(); }

TDBNavigator::TDBNavigator(db::TComponent* owner) : TControl(owner) {
  auto* w = new QWidget();
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
  SetBounds(0, 0, 240, 25);
  static const char* kCaptions[] = {"|<", "<", ">", ">|", "+", "-", "^", "✓", "×", "↻"};
  static const char* kHints[] = {"先頭レコード", "前レコード", "次レコード", "最終レコード", "挿入",
                                 "削除", "編集", "確定", "キャンセル", "リフレッシュ"};
  // The index i is also the TNavigateBtn value, so captions, hints and the enum must keep the same
  // order: i = 4 is "+", "挿入" and nbInsert.
  for (int i = 0; i < 10; ++i) {
    auto* b = new TButton(this);
    b->SetParent(this);
    b->SetCaption(kCaptions[i]);
    b->SetTabStop(false);
    // The buttons take no focus, so a click leaves it in the control being edited.
    b->Widget()->setFocusPolicy(Qt::NoFocus);
    b->OnClick = [this, i](db::TComponent*) { BtnClick(static_cast<TNavigateBtn>(i)); };
    buttons_[i] = b;
    hints_.Add(kHints[i]);
  }
  // A list changed to fewer than ten hints leaves the remaining buttons with an empty one. The
  // handler is set after the list is filled, so the first hints are handed out by the loop below.
  hints_.OnChange = [this](db::TStringList&) {
    for (int i = 0; i < 10; ++i) buttons_[i]->SetHint(i < hints_.Count() ? hints_[i] : "");
  };
  for (int i = 0; i < 10; ++i) buttons_[i]->SetHint(hints_[i]);
  SetTabStop(false);
  Arrange();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  Destroying();
  // The handler reaches into buttons_, so it must not run once the navigator is being taken down.
  hints_.OnChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(db::TDataSource* value) {
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
  UpdateButtons();
}

void TDBNavigator::Notification(db::TComponent* component, db::TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == db::opRemove && component == link_.DataSource()) link_.SetDataSource(nullptr);
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet value) {
  visible_ = value;
  Arrange();
}

// Shares the width equally among the visible buttons, in enum order and without gaps for hidden
// ones. The division drops the remainder: 240 pixels for 7 buttons give 34 each, and 2 stay free
// at the right. With no visible button n is 0 and the division is skipped.
void TDBNavigator::Arrange() {
  int n = 0;
  for (int i = 0; i < 10; ++i)
    if (visible_.Contains(static_cast<TNavigateBtn>(i))) ++n;
  int w = n ? Width() / n : 0, x = 0;
  for (int i = 0; i < 10; ++i) {
    bool v = visible_.Contains(static_cast<TNavigateBtn>(i));
    buttons_[i]->SetVisible(v);
    if (v) {
      buttons_[i]->SetBounds(x, 0, w, Height());
      x += w;
    }
  }
}

void TDBNavigator::UpdateButtons() {
  // Notices can come before the buttons are made or while the navigator is being destroyed; there
  // is nothing to enable then.
  if (ComponentState().Contains(db::csDestroying) || !buttons_[0]) return;
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  bool editing = ds && db::IsEditMode(ds->State());
  // A dataset held read-only only because its files could not be written when it was
  // opened offers its writes too: the click asks whether they may be written now.
  bool canModify = ds && ds->MayOfferModify();
  // Moving and refreshing are offered only outside edit state, Post and Cancel only inside it.
  bool upEnable = ds && !ds->Bof() && !editing;
  bool downEnable = ds && !ds->Eof() && !editing;
  buttons_[nbFirst]->SetEnabled(upEnable);
  buttons_[nbPrior]->SetEnabled(upEnable);
  buttons_[nbNext]->SetEnabled(downEnable);
  buttons_[nbLast]->SetEnabled(downEnable);
  buttons_[nbInsert]->SetEnabled(canModify && !editing);
  // Delete and Edit need a record to work on; Insert above stays available in an empty dataset.
  buttons_[nbDelete]->SetEnabled(canModify && !editing && ds && !ds->IsEmpty());
  buttons_[nbEdit]->SetEnabled(canModify && !editing && ds && !ds->IsEmpty());
  buttons_[nbPost]->SetEnabled(editing);
  buttons_[nbCancel]->SetEnabled(editing);
  buttons_[nbRefresh]->SetEnabled(ds && !editing);
}

// Runs the dataset's action for the button, then OnClick. The event also comes without an active
// dataset and after a declined deletion, but not when the action throws.
void TDBNavigator::BtnClick(TNavigateBtn button) {
  db::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
  if (ds) {
    switch (button) {
      case nbFirst: ds->First(); break;
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbLast: ds->Last(); break;
      case nbInsert: ds->Insert(); break;
      case nbEdit: ds->Edit(); break;
      case nbPost: ds->Post(); break;
      case nbCancel: ds->Cancel(); break;
      case nbRefresh: ds->Refresh(); break;
      case nbDelete:
        // A record that may not be deleted is refused before the user is asked to confirm.
        ds->CheckCanModify();
        if (!confirmDelete_ || MessageDlg("レコードを削除しますか?", mtConfirmation, mbOKCancel, mbCancel) == mrOk)
          ds->Delete();
        break;
    }
  }
  if (OnClick) OnClick(this, button);
}

// ---- TDBLookupComboBox

// The lookup's combo box reads the list dataset again each time it drops down, and its
// list shows DropDownRows rows before it scrolls (styles whose combo popups show every
// row, ignoring the visible-item limit, are held to it too).
class LookupComboWidget : public QComboBox {
 public:
  explicit LookupComboWidget(TDBLookupComboBox* owner) : owner_(owner) {}
  // The rows must be read before the popup opens, since Qt sizes it by them; FitPopup comes last
  // because it measures the popup as shown.
  void showPopup() override {
    Guarded([this] { owner_->ReloadList(); });
    QComboBox::showPopup();
    FitPopup();
  }

 private:
  // Shrinks a popup that is taller than the rows it should show; one that is already small enough
  // is left alone.
  void FitPopup() {
    QAbstractItemView* list = view();
    QWidget* popup = list->window();
    const int rows = std::min(maxVisibleItems(), model()->rowCount());
    // An empty list has no first row to measure.
    if (popup == this || rows <= 0) return;
    const int rowHeight = list->visualRect(model()->index(0, 0)).height();
    // A row not laid out yet has height 0; its size hint stands in.
    const int wanted = rows * (rowHeight > 0 ? rowHeight : list->sizeHintForRow(0));
    if (list->viewport()->height() <= wanted) return;
    // A list opened above the box keeps its lower edge at the box.
    const bool above = popup->geometry().top() < mapToGlobal(QPoint(0, 0)).y();
    // The frame around the rows (and any scroll arrows the list then shows) is measured
    // after each resize, until the rows take exactly their height.
    for (int pass = 0; pass < 3 && list->viewport()->height() != wanted; ++pass) {
      const QRect g = popup->geometry();
      // Rows needing 60 in a viewport of 200 bring a popup of 204 to 204 + 60 - 200 = 64. Opened
      // above with its top at 100, bottom() is 303, so the new top is 304 - 64 = 240 and the lower
      // edge stays put.
      const int height = g.height() + wanted - list->viewport()->height();
      popup->setGeometry(g.left(), above ? g.bottom() + 1 - height : g.top(), g.width(), height);
      if (popup->layout()) popup->layout()->activate();
    }
  }

  TDBLookupComboBox* owner_;
};

TDBLookupComboBox::TDBLookupComboBox(db::TComponent* owner) : TControl(owner) {
  auto* combo = new LookupComboWidget(this);
  combo->setEditable(false);
  auto* view = new QTableView();
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setShowGrid(false);
  // The combo is the parent of the model, so Qt deletes both together.
  model_ = new QStandardItemModel(combo);
  combo->setModel(model_);
  combo->setView(view);
  combo->setMaxVisibleItems(dropDownRows_);
  SetWidget(combo);
  SetBounds(0, 0, 145, 21);
  SetColor(clWindow);
  // Takes the key over from the field. Without a field keyValue_ stays as it is, so the control
  // also works unbound, through SetKeyValue.
  link_.OnDataChange = [this] {
    if (db::TField* f = link_.Field()) {
      keyValue_ = f->AsVariant();
      ShowKey();
    }
  };
  link_.OnActiveChange = link_.OnDataChange;
  // Qt sends activated only for a choice by the user, so setCurrentIndex in ShowKey does not come
  // back here as a selection.
  QObject::connect(combo, qOverload<int>(&QComboBox::activated), [this](int row) {
    Guarded([this, row] { SelectRow(row); });
  });
}

TDBLookupComboBox::~TDBLookupComboBox() {
  Destroying();
  link_.OnDataChange = link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
  // The combo holds a pointer to this control, and its signal handler captures it, so the widget
  // goes while the members are still alive.
  DestroyWidget();
}

QComboBox* TDBLookupComboBox::Combo() const { return static_cast<QComboBox*>(Widget()); }

void TDBLookupComboBox::SetDataSource(db::TDataSource* value) {
  if (link_.DataSource()) link_.DataSource()->RemoveFreeNotification(this);
  link_.SetDataSource(value);
  if (value) value->FreeNotification(this);
}

void TDBLookupComboBox::SetDropDownRows(int value) {
  // At least one row, whatever is asked for: 0 and negative values become 1.
  dropDownRows_ = std::max(1, value);
  Combo()->setMaxVisibleItems(dropDownRows_);
}

// Does not read the new list: rows already loaded stay until the next drop-down.
void TDBLookupComboBox::SetListSource(db::TDataSource* value) {
  if (listSource_) listSource_->RemoveFreeNotification(this);
  listSource_ = value;
  if (value) value->FreeNotification(this);
}

void TDBLookupComboBox::Notification(db::TComponent* component, db::TOperation operation) {
  TControl::Notification(component, operation);
  if (operation != db::opRemove) return;
  if (component == link_.DataSource()) link_.SetDataSource(nullptr);
  // Tested separately from the line above, because one source may serve both as data and as list
  // source.
  if (component == listSource_) listSource_ = nullptr;
}

// Rebuilds rows and keys from the whole list dataset. Row i of the model and keys_[i] belong to
// the same record, which ShowKey and SelectRow rely on, so both are cleared and filled together.
// Without an active list dataset or a key field the list stays empty.
void TDBLookupComboBox::ReloadList() {
  // Keeps ShowKey from searching a half-filled list if a notice arrives during the walk.
  loading_ = true;
  model_->clear();
  keys_.clear();
  db::TDataSet* ds = listSource_ ? listSource_->DataSet() : nullptr;
  if (ds && ds->Active() && !keyField_.empty()) {
    // Without a list field the key itself is shown.
    std::vector<db::TField*> shown = ds->GetFieldList(listField_.empty() ? keyField_ : listField_);
    db::TField* key = ds->FieldByName(keyField_);
    // The walk moves the list dataset's cursor; the bookmark brings it back before controls are
    // enabled again, so other controls on that dataset do not follow the walk.
    db::TBookmark mark = ds->GetBookmark();
    ds->DisableControls();
    try {
      ds->First();
      while (!ds->Eof()) {
        QList<QStandardItem*> row;
        for (db::TField* f : shown) row << new QStandardItem(Q(f->DisplayText()));
        model_->appendRow(row);
        keys_.push_back(key->AsVariant());
        ds->Next();
      }
      if (!mark.empty() && ds->BookmarkValid(mark)) ds->GotoBookmark(mark);
    } catch (...) {
      // Balances DisableControls on the error path too; otherwise the dataset's controls would
      // stay frozen.
      ds->EnableControls();
      loading_ = false;
      throw;
    }
    ds->EnableControls();
    if (auto* view = qobject_cast<QTableView*>(Combo()->view())) view->resizeColumnsToContents();
    // Kept within the shown columns: with two fields, index 5 becomes 1 and -1 becomes 0.
    Combo()->setModelColumn(std::clamp(listFieldIndex_, 0, std::max(0, static_cast<int>(shown.size()) - 1)));
  }
  // Must be cleared first, or ShowKey would return at once.
  loading_ = false;
  ShowKey();
}

// Selects the row whose key equals keyValue_. A clear key or one not in the list gives -1, a blank
// box; of several rows with the same key the last wins. The combo's signals are blocked, so no
// listener takes this for a change.
void TDBLookupComboBox::ShowKey() {
  if (loading_) return;
  int found = -1;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (!keyValue_.IsClear() && keys_[i] == keyValue_) found = static_cast<int>(i);
  QSignalBlocker block(Combo());
  Combo()->setCurrentIndex(found);
}

// Changes only what the control shows; the field is not written. The list is read here when no
// keys are loaded yet, so the text can appear before the first drop-down.
void TDBLookupComboBox::SetKeyValue(const db::Variant& value) {
  keyValue_ = value;
  if (keys_.empty()) ReloadList();
  else ShowKey();
}

int TDBLookupComboBox::RowCount() const { return static_cast<int>(keys_.size()); }

std::string TDBLookupComboBox::ListText(int row, int column) const {
  QStandardItem* item = model_->item(row, column);
  // A row or column outside the model has no item and gives an empty text.
  return item ? item->text().toStdString() : std::string();
}

std::string TDBLookupComboBox::Caption() const { return Combo()->currentText().toStdString(); }

// Carries out a choice by the user: the field first, then the display, then OnChange and last
// OnCloseUp, so both handlers already see the new key.
void TDBLookupComboBox::SelectRow(int index) {
  if (index < 0 || index >= RowCount()) return;
  db::Variant key = keys_[index];
  // Editing the dataset shows its field again: the chosen key is written after that.
  if (db::TField* f = link_.Field()) {
    if (link_.Edit()) f->SetAsVariant(key);
  }
  keyValue_ = key;
  ShowKey();
  if (OnChange) OnChange(this);
  if (OnCloseUp) OnCloseUp(this);
}

bool TDBLookupComboBox::WantsKey(uint16_t key, TShiftState shift) const {
  // Up and Down are claimed for the combo, which moves its selection with them.
  return key == VK_UP || key == VK_DOWN || TControl::WantsKey(key, shift);
}

}  // namespace ui
