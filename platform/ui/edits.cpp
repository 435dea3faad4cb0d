// Edit boxes: the line-edit widget that keeps MaxLength in display columns and calls back
// the control's virtual handlers, the spin edit and the date edit.
#include "platform/ui/edits.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QSpinBox>

#include "platform/rtl/date_time_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"

namespace ui {

// The line edit of a TMaskEdit.
class EditWidget : public QLineEdit {
 public:
  explicit EditWidget(TMaskEdit* owner) : owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Paste)) {
      Guarded([this] { owner_->PasteFromClipboard(); });
      return;
    }
    if (e->matches(QKeySequence::Cut)) {
      Guarded([this] { owner_->CutToClipboard(); });
      return;
    }
    QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !owner_->AcceptInsert(text)) {
      ui::Beep();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void inputMethodEvent(QInputMethodEvent* e) override {
    if (!e->commitString().isEmpty() && !owner_->AcceptInsert(e->commitString())) {
      QInputMethodEvent dropped(e->preeditString(), e->attributes());
      QLineEdit::inputMethodEvent(&dropped);
      ui::Beep();
      return;
    }
    QLineEdit::inputMethodEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    if (!hasFocus()) {
      QPainter painter(this);
      TCanvas canvas(&painter);
      bool drawn = false;
      Guarded([&] { drawn = owner_->PaintUnfocused(canvas); });
      if (drawn) return;
    }
    QLineEdit::paintEvent(e);
  }

 private:
  TMaskEdit* owner_;
};

namespace {
EditWidget* W(const TMaskEdit* e) { return static_cast<EditWidget*>(e->Widget()); }

// The line edit draws its caret as wide as its style says.
class CaretStyle : public QProxyStyle {
 public:
  int width = 0;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth && width > 0) return width;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};
}  // namespace

TMaskEdit::TMaskEdit(db::TComponent* owner) : TControl(owner) {
  auto* w = new EditWidget(this);
  SetWidget(w);
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  QObject::connect(w, &QLineEdit::textChanged, [this](const QString& text) {
    Guarded([this, text] {
      // A change that got past the key filters (a context-menu paste) is shortened.
      if (maxLength_ > 0 && !Fits(text.toStdString())) {
        QSignalBlocker block(W(this));
        W(this)->setText(QString::fromStdString(
            std::string(rtl::CutToDisplayWidth(text.toStdString(), maxLength_))));
      }
      if (charCase_ != ecNormal) {
        std::string t = W(this)->text().toStdString();
        std::string cased = charCase_ == ecUpperCase ? rtl::UpperCase(t) : rtl::LowerCase(t);
        if (cased != t) {
          QSignalBlocker block(W(this));
          int caret = W(this)->cursorPosition();
          W(this)->setText(QString::fromStdString(cased));
          W(this)->setCursorPosition(caret);
        }
      }
      modified_ = true;
      Change();
    });
  });
}

TMaskEdit::~TMaskEdit() { DestroyWidget(); }

QLineEdit* TMaskEdit::LineEdit() const { return W(this); }

std::string TMaskEdit::Caption() const { return W(this)->text().toStdString(); }

void TMaskEdit::SetCaption(const std::string& value) {
  if (W(this)->text().toStdString() == value) return;
  W(this)->setText(QString::fromStdString(value));
  modified_ = false;
}

bool TMaskEdit::Fits(const std::string& text) const {
  return maxLength_ <= 0 || rtl::DisplayWidth(text) <= maxLength_;
}

bool TMaskEdit::AcceptInsert(const QString& insert) const {
  if (maxLength_ <= 0) return true;
  QString text = W(this)->text();
  if (W(this)->hasSelectedText()) text.remove(W(this)->selectionStart(), W(this)->selectedText().size());
  return Fits(text.toStdString() + insert.toStdString());
}

void TMaskEdit::SetMaxLength(int value) { maxLength_ = std::max(0, value); }

void TMaskEdit::SetCaretWidth(int pixels) {
  caretWidth_ = std::max(0, pixels);
  if (!caretStyle_) {
    caretStyle_ = std::make_unique<CaretStyle>();
    W(this)->setStyle(caretStyle_.get());
  }
  static_cast<CaretStyle*>(caretStyle_.get())->width = caretWidth_;
  W(this)->update();
}

void TMaskEdit::SetPasswordChar(char32_t c) {
  passwordChar_ = c;
  if (c) {
    W(this)->setEchoMode(QLineEdit::Password);
    W(this)->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(static_cast<unsigned>(c)));
  } else {
    W(this)->setEchoMode(QLineEdit::Normal);
    W(this)->setStyleSheet(QString());
  }
}

void TMaskEdit::SetReadOnly(bool v) {
  readOnly_ = v;
  W(this)->setReadOnly(v);
}

void TMaskEdit::SetAlignment(db::TAlignment v) {
  alignment_ = v;
  W(this)->setAlignment(v == db::taRightJustify ? Qt::AlignRight | Qt::AlignVCenter
                        : v == db::taCenter     ? Qt::AlignHCenter | Qt::AlignVCenter
                                                : Qt::AlignLeft | Qt::AlignVCenter);
}

int TMaskEdit::SelStart() const {
  return W(this)->hasSelectedText() ? W(this)->selectionStart() : W(this)->cursorPosition();
}

void TMaskEdit::SetSelStart(int value) { W(this)->setCursorPosition(value); }

int TMaskEdit::SelLength() const { return static_cast<int>(W(this)->selectedText().size()); }

void TMaskEdit::SetSelLength(int value) { W(this)->setSelection(SelStart(), value); }

std::string TMaskEdit::SelText() const { return W(this)->selectedText().toStdString(); }

void TMaskEdit::SelectAll() { W(this)->selectAll(); }

void TMaskEdit::PasteFromClipboard() {
  if (readOnly_) return;
  QString clip = QApplication::clipboard()->text();
  clip.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QString());
  if (maxLength_ > 0) {
    QString text = W(this)->text();
    if (W(this)->hasSelectedText()) text.remove(W(this)->selectionStart(), W(this)->selectedText().size());
    int room = maxLength_ - rtl::DisplayWidth(text.toStdString());
    clip = QString::fromStdString(std::string(rtl::CutToDisplayWidth(clip.toStdString(), std::max(0, room))));
  }
  W(this)->insert(clip);
}

void TMaskEdit::CutToClipboard() {
  if (readOnly_) return;
  W(this)->cut();
}

void TMaskEdit::CopyToClipboard() { W(this)->copy(); }

void TMaskEdit::Change() {
  if (OnChange) OnChange(this);
}

bool TMaskEdit::PaintUnfocused(TCanvas&) { return false; }

void TMaskEdit::DoEnter() {
  if (autoSelect_) W(this)->selectAll();
  TControl::DoEnter();
}

bool TMaskEdit::WantsKey(uint16_t key, TShiftState shift) const { return TControl::WantsKey(key, shift); }

// ---- TSpinEdit

TSpinEdit::TSpinEdit(db::TComponent* owner) : TControl(owner) {
  auto* w = new QSpinBox();
  SetWidget(w);
  SetBounds(0, 0, 121, 22);
  ApplyRange();
  QObject::connect(w, qOverload<int>(&QSpinBox::valueChanged), [this](int) {
    if (setting_) return;
    Guarded([this] {
      if (OnChange) OnChange(this);
    });
  });
}

TSpinEdit::~TSpinEdit() { DestroyWidget(); }

void TSpinEdit::ApplyRange() {
  auto* w = static_cast<QSpinBox*>(Widget());
  if (min_ == 0 && max_ == 0) w->setRange(INT32_MIN, INT32_MAX);
  else w->setRange(min_, std::max(min_, max_));
}

int TSpinEdit::Value() const { return static_cast<QSpinBox*>(Widget())->value(); }

void TSpinEdit::SetValue(int value) {
  auto* w = static_cast<QSpinBox*>(Widget());
  int old = w->value();
  setting_ = true;
  w->setValue(value);
  setting_ = false;
  if (w->value() != old && OnChange) OnChange(this);
}

void TSpinEdit::SetMinValue(int v) {
  min_ = v;
  ApplyRange();
}

void TSpinEdit::SetMaxValue(int v) {
  max_ = v;
  ApplyRange();
}

void TSpinEdit::SetIncrement(int v) { static_cast<QSpinBox*>(Widget())->setSingleStep(v); }

std::string TSpinEdit::Caption() const { return static_cast<QSpinBox*>(Widget())->text().toStdString(); }

void TSpinEdit::SetCaption(const std::string& value) {
  try {
    SetValue(std::stoi(value));
  } catch (const std::exception&) {
    SetValue(min_);
  }
}

bool TSpinEdit::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || TControl::WantsKey(key, shift);
}

// ---- TDateEdit

TDateEdit::TDateEdit(db::TComponent* owner) : TMaskEdit(owner) { SetMaxLength(10); }

rtl::TDateTime TDateEdit::Date() const {
  rtl::TDateTime d = 0;
  if (!rtl::TryStrToDate(Caption(), d)) return 0;
  return d;
}

void TDateEdit::SetDate(rtl::TDateTime value) { SetText(value == 0 ? "" : rtl::DateToStr(value)); }

}  // namespace ui
