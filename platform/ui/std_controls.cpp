// The standard controls over Qt widgets.
#include "platform/ui/std_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace ui {

namespace {
// The vertical part is centred in each case, and a value other than right or centre falls back to
// left.
Qt::Alignment QtAlign(db::TAlignment a) {
  switch (a) {
    case db::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case db::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// A control that is no button clicks when a left press on it is released over it.
bool ReleasedOver(const TControl& c, bool& pressed, TMouseButton button, int x, int y) {
  // The bounds are half open: on a panel 185 wide, x 184 still clicks and x 185 does not. The flag
  // is cleared on a release of whichever button, so one press gives at most one click.
  const bool click = pressed && button == mbLeft && x >= 0 && y >= 0 && x < c.Width() && y < c.Height();
  pressed = false;
  return click;
}
}  // namespace

// ---- TPanel

TPanel::TPanel(db::TComponent* owner) : TControl(owner) {
  auto* w = new QLabel();
  w->setAutoFillBackground(true);
  w->setAlignment(Qt::AlignCenter);
  w->setFrameStyle(QFrame::Panel | QFrame::Raised);
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
  SetBounds(0, 0, 185, 41);
  // Inside a constructor this runs the class's own ApplyLook, never an override in a derived
  // class.
  ApplyLook();
}

void TPanel::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  static_cast<QLabel*>(Widget())->setText(Q(value));
}

void TPanel::SetBevelOuter(TBevelCut v) {
  bevelOuter_ = v;
  auto* w = static_cast<QLabel*>(Widget());
  w->setFrameStyle(v == bvNone ? QFrame::NoFrame
                               : (QFrame::Panel | (v == bvRaised ? QFrame::Raised : QFrame::Sunken)));
}

void TPanel::SetAlignment(db::TAlignment v) { static_cast<QLabel*>(Widget())->setAlignment(QtAlign(v)); }

// The fill is switched on again after the base look, so the panel keeps its own background
// whatever the base did.
void TPanel::ApplyLook() {
  TControl::ApplyLook();
  if (Widget()) Widget()->setAutoFillBackground(true);
}

void TPanel::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  pressed_ = button == mbLeft;
  TControl::MouseDown(button, shift, x, y);
}

void TPanel::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // The click is decided before the base handler runs and fired after it, so pressed_ is already
  // clear when handlers run. Click stays last because nothing of the panel is touched after it.
  const bool click = ReleasedOver(*this, pressed_, button, x, y);
  TControl::MouseUp(button, shift, x, y);
  if (click) Click();
}

// ---- TLabel

TLabel::TLabel(db::TComponent* owner) : TControl(owner) {
  auto* w = new QLabel();
  w->setFocusPolicy(Qt::NoFocus);
  w->setAutoFillBackground(true);
  SetWidget(w);
  SetBounds(0, 0, 32, 13);
  ApplyLook();
}

void TLabel::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  QString text = Q(value);
  // CR LF must be replaced before the lone CR; the other way round each CR LF would become two
  // breaks. "a\r\nb\rc" gives three lines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  static_cast<QLabel*>(Widget())->setText(text);
  Fit();
}

void TLabel::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  pressed_ = button == mbLeft;
  TControl::MouseDown(button, shift, x, y);
}

void TLabel::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  const bool click = ReleasedOver(*this, pressed_, button, x, y);
  TControl::MouseUp(button, shift, x, y);
  if (click) Click();
}

void TLabel::SetAlignment(db::TAlignment v) { static_cast<QLabel*>(Widget())->setAlignment(QtAlign(v)); }

void TLabel::SetWordWrap(bool v) { static_cast<QLabel*>(Widget())->setWordWrap(v); }

// Switching it on fits the label at once; switching it off leaves the present size.
void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  Fit();
}

// The choice is kept in transparent_ because ApplyLook sets the fill again each time the look is
// applied.
void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  Widget()->setAutoFillBackground(!v);
}

// Takes the size the widget asks for and keeps the top left corner. Without autoSize_ the bounds
// stay the caller's.
void TLabel::Fit() {
  if (!autoSize_ || !Widget()) return;
  QSize s = static_cast<QLabel*>(Widget())->sizeHint();
  SetBounds(Left(), Top(), s.width(), s.height());
}

void TLabel::ApplyLook() {
  TControl::ApplyLook();
  if (Widget()) Widget()->setAutoFillBackground(!transparent_);
  // Fitting comes after the base look, so the size is measured with the look now in force.
  Fit();
}

// ---- TButton

TButton::TButton(db::TComponent* owner) : TControl(owner) {
  auto* w = new QPushButton();
  // Qt makes push buttons in a dialog auto-default, so the focused one would take over Enter; with
  // this off, SetDefault alone decides.
  w->setAutoDefault(false);
  SetWidget(w);
  SetBounds(0, 0, 75, 25);
  // Click is virtual, so a mouse click reaches the overrides in derived buttons just as a call
  // from the program does.
  QObject::connect(w, &QPushButton::clicked, [this] { Guarded([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  static_cast<QPushButton*>(Widget())->setText(Q(value));
}

void TButton::SetDefault(bool v) {
  default_ = v;
  static_cast<QPushButton*>(Widget())->setDefault(v);
}

void TButton::Click() {
  // A button with mrNone leaves the form's result alone instead of clearing it. The result is set
  // first, so a handler run by the base Click can still replace it.
  if (modalResult_ != mrNone)
    if (TForm* form = ParentForm()) form->SetModalResult(modalResult_);
  TControl::Click();
}

bool TButton::WantsKey(uint16_t key, TShiftState shift) const {
  // Enter on a focused button clicks it (a dialog key); Space is the widget's own.
  return TControl::WantsKey(key, shift);
}

// ---- TCancelButton

TCancelButton::TCancelButton(db::TComponent* owner) : TButton(owner) {
  SetCaption("キャンセル");
  Widget()->setProperty(kWorkCancelProperty, true);
}

void TCancelButton::Click() {
  // Set before the base Click so that a handler already sees Pressed as true. It stays true until
  // Reset, so a button used for a second run needs Reset first.
  pressed_ = true;
  TButton::Click();
}

// ---- TBitBtn

TBitBtn::TBitBtn(db::TComponent* owner) : TButton(owner) {}

// Each case writes only the properties it names: bkHelp changes the caption alone and bkCustom
// nothing, so what the caller set there stays.
void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  switch (kind) {
    case bkOK: SetCaption("OK"); SetModalResult(mrOk); SetDefault(true); break;
    case bkCancel: SetCaption("キャンセル"); SetModalResult(mrCancel); SetCancel(true); break;
    // The modal result is mrNone because Click closes the form itself for this kind. The "&" makes
    // the next letter the button's shortcut, here Alt+C.
    case bkClose: SetCaption("閉じる(&C)"); SetModalResult(mrNone); break;
    case bkYes: SetCaption("はい(&Y)"); SetModalResult(mrYes); SetDefault(true); break;
    case bkNo: SetCaption("いいえ(&N)"); SetModalResult(mrNo); SetCancel(true); break;
    case bkAbort: SetCaption("中止"); SetModalResult(mrAbort); break;
    case bkRetry: SetCaption("再試行(&R)"); SetModalResult(mrRetry); break;
    case bkIgnore: SetCaption("無視(&I)"); SetModalResult(mrIgnore); break;
    case bkAll: SetCaption("すべて(&A)"); SetModalResult(mrAll); break;
    case bkHelp: SetCaption("ヘルプ(&H)"); break;
    default: break;
  }
}

void TBitBtn::SetGlyphFile(const std::string& fileName) {
  static_cast<QPushButton*>(Widget())->setIcon(QIcon(Q(fileName)));
}

// A bkClose button goes straight to TControl::Click, past TButton's step that sets the modal
// result, and closes the form after the handler has run. The early return keeps the handler from
// running twice.
void TBitBtn::Click() {
  if (kind_ == bkClose) {
    TForm* form = ParentForm();
    TControl::Click();
    if (form) form->Close();
    return;
  }
  TButton::Click();
}

// ---- TCheckBox

TCheckBox::TCheckBox(db::TComponent* owner) : TControl(owner) {
  auto* w = new QCheckBox();
  SetWidget(w);
  SetBounds(0, 0, 97, 17);
  // Qt sends clicked for the user's action and not for setChecked, so SetChecked does not come
  // back through here. checked_ is updated first so that the handler reads the new state.
  QObject::connect(w, &QCheckBox::clicked, [this](bool on) {
    Guarded([this, on] {
      checked_ = on;
      Click();
    });
  });
}

void TCheckBox::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  static_cast<QCheckBox*>(Widget())->setText(Q(value));
}

// The blocker silences the widget, and Click is then called once by hand. As checked_ is already
// set, a handler that sets the same value again returns at the first line.
void TCheckBox::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  auto* w = static_cast<QCheckBox*>(Widget());
  QSignalBlocker block(w);
  w->setChecked(value);
  Click();
}

// ---- TRadioGroup

TRadioGroup::TRadioGroup(db::TComponent* owner) : TControl(owner) {
  auto* box = new QGroupBox();
  box->setFocusPolicy(Qt::NoFocus);
  // The items share the height under the caption evenly, with no spacing of their own:
  // a group sized for its caption and a line per item shows every item whole.
  auto* layout = new QGridLayout(box);
  layout->setContentsMargins(8, 0, 8, 1);
  layout->setSpacing(0);
  SetWidget(box);
  SetBounds(0, 0, 185, 105);
  group_ = new QButtonGroup(box);
  // An exclusive group would refuse to uncheck its last button, and ItemIndex -1 needs none
  // checked. itemIndex_ holds the choice, and ShowIndex makes the buttons match it.
  group_->setExclusive(false);
  items_.OnChange = [this](db::TStringList&) { Rebuild(); };
  QObject::connect(group_, &QButtonGroup::idClicked, [this](int id) {
    Guarded([this, id] {
      // In a group that is not exclusive, a click on the checked button unchecks it. ShowIndex
      // checks it again, and no Click fires since the choice is the same.
      if (id == itemIndex_) {
        ShowIndex();
        return;
      }
      itemIndex_ = id;
      ShowIndex();
      Click();
    });
  });
  SetTabStop(true);
}

// items_ is destroyed after this body; without its callback it can no longer call Rebuild on a
// control being torn down.
TRadioGroup::~TRadioGroup() { items_.OnChange = nullptr; }

void TRadioGroup::SetCaption(const std::string& value) {
  TControl::SetCaption(value);
  static_cast<QGroupBox*>(Widget())->setTitle(Q(value));
}

void TRadioGroup::SetColumns(int value) {
  // The lower limit of 1 also keeps the column count usable as a divisor in Rebuild.
  columns_ = std::clamp(value, 1, 16);
  Rebuild();
}

// Makes all buttons anew, with the item's index as the button's id, which the click handler and
// ShowIndex rely on. The choice is kept by index, not by text; if the index no longer exists it
// becomes -1 without a Click.
void TRadioGroup::Rebuild() {
  auto* box = static_cast<QGroupBox*>(Widget());
  auto* layout = static_cast<QGridLayout*>(box->layout());
  // buttons() returns a copy of the list, so removing from the group inside the loop is harmless.
  for (QAbstractButton* b : group_->buttons()) {
    group_->removeButton(b);
    delete b;
  }
  int n = items_.Count();
  // Rounds up and fills column by column: 5 items in 2 columns give 3 rows, with items 0 to 2 in
  // the first column and 3 and 4 in the second.
  int rows = (n + columns_ - 1) / std::max(1, columns_);
  for (int i = 0; i < n; ++i) {
    auto* rb = new QRadioButton(Q(items_[i]), box);
    // Radio buttons with the same parent exclude each other by default, which would again prevent
    // having none checked.
    rb->setAutoExclusive(false);
    group_->addButton(rb, i);
    layout->addWidget(rb, rows ? i % rows : 0, rows ? i / rows : 0);
  }
  if (itemIndex_ >= n) itemIndex_ = -1;
  ShowIndex();
}

void TRadioGroup::ShowIndex() {
  for (QAbstractButton* b : group_->buttons()) {
    QSignalBlocker block(b);
    b->setChecked(group_->id(b) == itemIndex_);
  }
}

QWidget* TRadioGroup::FocusWidget() const {
  // group_ is still null while the constructor runs SetWidget and SetBounds.
  if (!group_) return Widget();
  if (QAbstractButton* b = group_->button(itemIndex_)) return b;
  QList<QAbstractButton*> buttons = group_->buttons();
  return buttons.isEmpty() ? Widget() : buttons.front();
}

bool TRadioGroup::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || key == VK_LEFT || key == VK_RIGHT || TControl::WantsKey(key, shift);
}

void TRadioGroup::KeyDown(uint16_t& key, TShiftState shift) {
  // The base goes first and gets the key by reference, so if it sets the key to 0 the step below
  // is 0 and the choice stays.
  TControl::KeyDown(key, shift);
  const int step = key == VK_UP || key == VK_LEFT ? -1 : key == VK_DOWN || key == VK_RIGHT ? 1 : 0;
  if (step == 0 || !shift.Empty() || items_.Count() == 0) return;
  key = 0;
  // With nothing checked, each arrow picks the first item. At the ends the index stops instead of
  // wrapping: Down on the last of 3 items stays at 2, and SetItemIndex then fires nothing.
  const int to = itemIndex_ < 0 ? 0 : std::clamp(itemIndex_ + step, 0, items_.Count() - 1);
  SetItemIndex(to);
  if (QAbstractButton* b = group_->button(itemIndex_); b && !b->hasFocus()) b->setFocus(Qt::OtherFocusReason);
}

void TRadioGroup::SetItemIndex(int value) {
  // An index outside the list counts as -1 before the comparison, so asking for item 7 of 3 when
  // none is checked fires nothing.
  if (value < -1 || value >= items_.Count()) value = -1;
  if (value == itemIndex_) return;
  itemIndex_ = value;
  ShowIndex();
  Click();
}

// ---- TComboBox

TComboBox::TComboBox(db::TComponent* owner) : TControl(owner) {
  auto* w = new QComboBox();
  w->setEditable(true);
  // Otherwise Enter would add the typed text to the widget's list, which would then differ from
  // items_.
  w->setInsertPolicy(QComboBox::NoInsert);
  SetWidget(w);
  SetBounds(0, 0, 145, 21);
  items_.OnChange = [this](db::TStringList&) { Reload(); };
  // activated comes only from the user's choice, even of the item already shown; setting the index
  // from the program does not send it.
  QObject::connect(w, qOverload<int>(&QComboBox::activated), [this](int) {
    Guarded([this] {
      if (OnChange) OnChange(this);
      Click();
      if (OnCloseUp) OnCloseUp(this);
    });
  });
  QObject::connect(w, &QComboBox::editTextChanged, [this](const QString&) {
    // loading_ marks changes made by the control's own methods. The focus test below lets only
    // edits made in the field itself reach OnChange.
    if (loading_) return;
    auto* cw = static_cast<QComboBox*>(Widget());
    if (cw->lineEdit() && cw->lineEdit()->hasFocus())
      Guarded([this] {
        if (OnChange) OnChange(this);
      });
  });
}

TComboBox::~TComboBox() { items_.OnChange = nullptr; }

// Refills the list without events. Text in an editable box survives because it is saved before
// clear; a csDropDownList box ends with nothing chosen.
void TComboBox::Reload() {
  auto* w = static_cast<QComboBox*>(Widget());
  loading_ = true;
  QString text = w->currentText();
  w->clear();
  for (int i = 0; i < items_.Count(); ++i) w->addItem(Q(items_[i]));
  // Qt selects the first item added to an empty box, so that choice is undone here.
  w->setCurrentIndex(-1);
  if (style_ == csDropDown) w->setEditText(text);
  loading_ = false;
}

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int value) {
  auto* w = static_cast<QComboBox*>(Widget());
  loading_ = true;
  QSignalBlocker block(w);
  w->setCurrentIndex(value >= 0 && value < items_.Count() ? value : -1);
  if (value < 0 && style_ == csDropDown) w->setEditText(QString());
  loading_ = false;
}

std::string TComboBox::Caption() const { return static_cast<QComboBox*>(Widget())->currentText().toStdString(); }

void TComboBox::SetCaption(const std::string& value) {
  auto* w = static_cast<QComboBox*>(Widget());
  loading_ = true;
  QSignalBlocker block(w);
  // An exact match selects the item. Other text is accepted only by an editable box; a
  // csDropDownList box keeps its present choice.
  int i = w->findText(Q(value));
  if (i >= 0) w->setCurrentIndex(i);
  else if (style_ == csDropDown) {
    w->setCurrentIndex(-1);
    w->setEditText(Q(value));
  }
  loading_ = false;
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  style_ = value;
  static_cast<QComboBox*>(Widget())->setEditable(value == csDropDown);
}

void TComboBox::SetDropDownCount(int n) { static_cast<QComboBox*>(Widget())->setMaxVisibleItems(std::max(1, n)); }

bool TComboBox::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || TControl::WantsKey(key, shift);
}

// ---- TListBox

TListBox::TListBox(db::TComponent* owner) : TControl(owner) {
  auto* w = new QListWidget();
  SetWidget(w);
  SetBounds(0, 0, 121, 97);
  items_.OnChange = [this](db::TStringList&) { Reload(); };
  // itemClicked comes from the mouse, so moving the row with the keys or through SetItemIndex runs
  // no Click.
  QObject::connect(w, &QListWidget::itemClicked, [this](QListWidgetItem*) { Guarded([this] { Click(); }); });
}

TListBox::~TListBox() { items_.OnChange = nullptr; }

// clear drops the current row, and it is not restored: callers that need it must set ItemIndex
// after changing Items.
void TListBox::Reload() {
  auto* w = static_cast<QListWidget*>(Widget());
  QSignalBlocker block(w);
  w->clear();
  for (int i = 0; i < items_.Count(); ++i) w->addItem(Q(items_[i]));
}

int TListBox::ItemIndex() const { return static_cast<QListWidget*>(Widget())->currentRow(); }

void TListBox::SetItemIndex(int value) {
  auto* w = static_cast<QListWidget*>(Widget());
  QSignalBlocker block(w);
  w->setCurrentRow(value >= 0 && value < items_.Count() ? value : -1);
}

bool TListBox::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || TControl::WantsKey(key, shift);
}

// ---- TMemo

TMemo::TMemo(db::TComponent* owner) : TControl(owner) {
  auto* w = new QPlainTextEdit();
  w->setTabChangesFocus(true);
  SetWidget(w);
  SetBounds(0, 0, 185, 89);
  lines_.SetLineBreak("\r\n");
  // lines_ and the widget each copy their changes to the other, and syncing_ stops the echo.
  // setPlainText sends textChanged at once, so OnChange also fires when the program changes Lines.
  lines_.OnChange = [this](db::TStringList&) {
    if (syncing_) return;
    syncing_ = true;
    QString text;
    // The break goes before each line but the first, so "a" and "b" give "a\nb" with no empty line
    // at the end.
    for (int i = 0; i < lines_.Count(); ++i) text += (i ? QStringLiteral("\n") : QString()) + Q(lines_[i]);
    static_cast<QPlainTextEdit*>(Widget())->setPlainText(text);
    syncing_ = false;
  };
  QObject::connect(w, &QPlainTextEdit::textChanged, [this] {
    Guarded([this] {
      if (!syncing_) {
        // Without the flag, SetText would write the text back into the widget and throw away the
        // user's cursor position and undo history.
        syncing_ = true;
        lines_.SetText(static_cast<QPlainTextEdit*>(Widget())->toPlainText().toStdString());
        syncing_ = false;
      }
      if (OnChange) OnChange(this);
    });
  });
}

TMemo::~TMemo() {
  lines_.OnChange = nullptr;
  // The widget goes while lines_, syncing_ and OnChange still exist, since its textChanged handler
  // uses them.
  DestroyWidget();
}

std::string TMemo::Caption() const { return lines_.Text(); }

void TMemo::SetCaption(const std::string& value) { lines_.SetText(value); }

void TMemo::SetReadOnly(bool v) {
  readOnly_ = v;
  static_cast<QPlainTextEdit*>(Widget())->setReadOnly(v);
}

void TMemo::SetWordWrap(bool v) {
  static_cast<QPlainTextEdit*>(Widget())->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth
                                                              : QPlainTextEdit::NoWrap);
}

// Return is among the keys kept, as the memo needs it to start a new line.
bool TMemo::WantsKey(uint16_t key, TShiftState) const { return key != VK_TAB && key != VK_ESCAPE; }

// ---- TProgressBar

TProgressBar::TProgressBar(db::TComponent* owner) : TControl(owner) {
  auto* w = new QProgressBar();
  w->setTextVisible(false);
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
  SetBounds(0, 0, 150, 16);
  Apply();
}

void TProgressBar::Apply() {
  auto* w = static_cast<QProgressBar*>(Widget());
  // Min may pass Max while the two are being set one after the other: Min 200 with Max still 100
  // gives the range 200 to 200 until SetMax follows.
  w->setRange(min_, std::max(min_, max_));
  w->setValue(std::clamp(position_, min_, std::max(min_, max_)));
}

void TProgressBar::SetMin(int v) {
  min_ = v;
  position_ = std::max(position_, min_);
  Apply();
}

void TProgressBar::SetMax(int v) {
  max_ = v;
  position_ = std::min(position_, std::max(min_, max_));
  Apply();
}

void TProgressBar::SetPosition(int v) {
  // std::clamp requires its lower limit not to exceed the upper one, which the inner max ensures.
  position_ = std::clamp(v, min_, std::max(min_, max_));
  Apply();
}

void TProgressBar::StepBy(int delta) {
  int p = position_ + delta;
  // From 95 in 0..100, a step of 10 gives 105 and wraps to 5; landing exactly on 100 stays there.
  // The divisor is at least 1, so an empty range does not divide by zero. A negative delta does
  // not wrap but stops at Min.
  if (p > max_) p = min_ + (p - max_) % std::max(1, max_ - min_);
  SetPosition(p);
}

// ---- TGauge

TGauge::TGauge(db::TComponent* owner) : TControl(owner) {
  auto* w = new QProgressBar();
  w->setTextVisible(true);
  w->setFormat(QStringLiteral("%p%"));
  w->setAlignment(Qt::AlignCenter);
  w->setFocusPolicy(Qt::NoFocus);
  SetWidget(w);
  SetBounds(0, 0, 100, 100);
  Apply();
}

// The widget itself always runs from 0 to 100, and MinValue and MaxValue enter only through
// PercentDone, so the text and the bar agree.
void TGauge::Apply() {
  auto* w = static_cast<QProgressBar*>(Widget());
  w->setRange(0, 100);
  w->setValue(PercentDone());
  QPalette pal = w->palette();
  pal.setColor(QPalette::Highlight, ToQColor(foreColor_));
  w->setPalette(pal);
}

int TGauge::PercentDone() const {
  if (max_ <= min_) return 0;
  // The product is 64 bits wide, as a progress of 30,000,000 times 100 would overflow an int. The
  // division cuts off: 199 of 200 gives 99, so 100 appears only at the maximum.
  return static_cast<int>((static_cast<int64_t>(progress_ - min_) * 100) / (max_ - min_));
}

void TGauge::SetMinValue(int v) {
  min_ = v;
  progress_ = std::max(progress_, min_);
  Apply();
}

void TGauge::SetMaxValue(int v) {
  max_ = v;
  // Lowering the maximum pulls the progress down with it, but never below the minimum.
  progress_ = std::min(progress_, std::max(min_, max_));
  Apply();
}

void TGauge::SetProgress(int v) {
  progress_ = std::clamp(v, min_, std::max(min_, max_));
  Apply();
}

void TGauge::SetForeColor(TColor c) {
  foreColor_ = c;
  Apply();
}

}  // namespace ui
