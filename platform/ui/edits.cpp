// Edit boxes: the line-edit widget that checks every insertion against what the control
// may hold and calls back the control's virtual handlers, edit masks, the 64-bit spin
// edit and the date edit with its calendar.
#include "platform/ui/edits.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QProxyStyle>
#include <QVBoxLayout>
#include <limits>

#include "platform/rtl/date_time_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/date_text.h"

namespace ui {

// ---- number texts

bool NumberTextAllowed(std::string_view text, TNumberKind kind) {
  // Judges text that may still be half typed, so the empty string and a lone sign pass. With ','
  // and '.' as separators, "-1,234.5" passes for nkDecimal, while any other checked kind stops at
  // the '.'.
  if (kind == nkNone) return true;
  const rtl::FormatSettings& fs = rtl::DefaultFormatSettings();
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // A sign is taken only here, after leading blanks. One further on, as in "1-2", falls through to
  // the refusal below.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool decimals = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') continue;
    // Grouping is not checked, so "1,2" passes, but a thousand separator after the decimal one is
    // refused.
    if (c == fs.ThousandSeparator && !decimals) continue;
    if (c == fs.DecimalSeparator && kind == nkDecimal && !decimals) {
      decimals = true;
      continue;
    }
    return false;
  }
  return true;
}

// Strips what NumberTextAllowed() tolerates for display: " 1,234" becomes "1234" when ',' is the
// thousand separator. Sign and decimal separator stay.
std::string NumberTextValue(std::string_view text) {
  const char sep = rtl::DefaultFormatSettings().ThousandSeparator;
  std::string out;
  for (char c : text)
    if (c != sep && c != ' ') out += c;
  return out;
}

// ---- the line edit

// The line edit of a TMaskEdit.
class EditWidget : public QLineEdit {
 public:
  // Text dropped by the mouse would be inserted by QLineEdit itself without passing
  // AcceptInsert(), so drops are turned off.
  explicit EditWidget(TMaskEdit* owner) : owner_(owner) { setAcceptDrops(false); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Paste and cut are caught before QLineEdit sees them, because its own handling would bypass
    // the control's read-only, length and content checks.
    if (e->matches(QKeySequence::Paste)) {
      Guarded([this] { owner_->PasteFromClipboard(); });
      return;
    }
    if (e->matches(QKeySequence::Cut)) {
      Guarded([this] { owner_->CutToClipboard(); });
      return;
    }
    QString text = e->text();
    // Backspace, arrows and Ctrl combinations carry no printable text or hold Control, so they
    // skip the insertion check and go straight to QLineEdit.
    bool typing = !text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier);
    // Runs only when there is no input mask. AcceptInsert() has already beeped and told the
    // control when it returns false, so the key is simply dropped.
    if (typing && !!inputMask().isEmpty() && !owner_->AcceptInsert(text)) return;
    if (typing && !inputMask().isEmpty()) {
      // The mask takes only what fits its position; anything else is refused audibly.
      QString before = this->text();
      int caret = cursorPosition();
      QLineEdit::keyPressEvent(e);
      // The caret is compared as well as the text: typing "1" over an existing "1" leaves the text
      // equal but moves the caret, and that is no refusal.
      if (this->text() == before && cursorPosition() == caret && !isReadOnly()) ui::Beep();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
  void inputMethodEvent(QInputMethodEvent* e) override {
    if (!e->commitString().isEmpty() && !!inputMask().isEmpty() && !owner_->AcceptInsert(e->commitString())) {
      // Only the committed text is dropped. The preedit string and its attributes are still passed
      // on, so QLineEdit's composition state stays in step with the input method.
      QInputMethodEvent dropped(e->preeditString(), e->attributes());
      QLineEdit::inputMethodEvent(&dropped);
      return;
    }
    QLineEdit::inputMethodEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // The edit's own menu, in Japanese; its paste and cut go through the control's checks.
    auto* menu = new QMenu(this);
    // popup() returns at once while the menu is still open, so the menu must be on the heap and
    // delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // In password mode the text is not in Normal echo, which disables both cut and copy.
    bool plain = echoMode() == QLineEdit::Normal;
    auto add = [&](const char* name, const char* caption, QKeySequence::StandardKey key, bool enabled, auto act) {
      QAction* a = menu->addAction(QString::fromUtf8(caption));
      a->setObjectName(QLatin1String(name));
      a->setShortcut(QKeySequence(key));
      // Confines the key to the menu the action sits in, so it does not compete with the edit's
      // own key handling.
      a->setShortcutContext(Qt::WidgetShortcut);
      a->setEnabled(enabled);
      // act is captured by value because the action fires after this function has returned.
      QObject::connect(a, &QAction::triggered, this, [act] { Guarded([act] { act(); }); });
    };
    bool editable = !isReadOnly();
    add("edit-undo", "元に戻す(&U)", QKeySequence::Undo, editable && isUndoAvailable(), [this] { undo(); });
    add("edit-redo", "やり直し(&R)", QKeySequence::Redo, editable && isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add("edit-cut", "切り取り(&T)", QKeySequence::Cut, editable && plain && hasSelectedText(),
        [this] { owner_->CutToClipboard(); });
    add("edit-copy", "コピー(&C)", QKeySequence::Copy, plain && hasSelectedText(), [this] { copy(); });
    add("edit-paste", "貼り付け(&P)", QKeySequence::Paste,
        editable && !QApplication::clipboard()->text().isEmpty(), [this] { owner_->PasteFromClipboard(); });
    add("edit-delete", "削除(&D)", QKeySequence::Delete, editable && hasSelectedText(), [this] { del(); });
    menu->addSeparator();
    add("select-all", "すべて選択(&A)", QKeySequence::SelectAll, !text().isEmpty(), [this] { selectAll(); });
    menu->popup(e->globalPos());
  }
  void paintEvent(QPaintEvent* e) override {
    if (!hasFocus()) {
      // The painter lives only inside this block. If the control draws nothing, it must be closed
      // before QLineEdit::paintEvent() opens its own on the same widget.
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
// The cast holds because the TMaskEdit constructor installs an EditWidget as the widget.
EditWidget* W(const TMaskEdit* e) { return static_cast<EditWidget*>(e->Widget()); }

// The line edit draws its caret as wide as its style says.
class CaretStyle : public QProxyStyle {
 public:
  int width = 0;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // A width of 0 means none is set, and the question goes on to the underlying style. Other
    // metrics are passed through too.
    if (metric == PM_TextCursorWidth && width > 0) return width;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// A Delphi-style edit mask turned into Qt's: the Qt mask, which display positions are
// literals, whether literals belong to the text, and the blank character.
struct QtMask {
  QString mask;
  // One entry per display position. Case switches and escaping backslashes appear in mask but have
  // no entry here, so indexes match displayText() and not mask.
  std::vector<bool> literal;
  bool saveLiterals = true;
  QChar blank = QLatin1Char('_');
};

// Works in two passes: split at unescaped ';', then translate the first field. With '/' as date
// separator, "00/00;0;_" gives the Qt mask "99/99;_", literal flags false, false, true, false,
// false, saveLiterals false and blank '_'.
QtMask TranslateMask(const std::string& editMask) {
  QtMask out;
  QString all = QString::fromStdString(editMask);
  // The last two ";" fields are the save-literals flag and the blank; an escaped ";"
  // belongs to the mask.
  QStringList fields;
  QString cur;
  for (int i = 0; i < all.size(); ++i) {
    if (all[i] == QLatin1Char('\\') && i + 1 < all.size()) {
      // The backslash is kept along with its character, because the second pass still has to see
      // that the character is escaped.
      cur += all[i];
      cur += all[++i];
    } else if (all[i] == QLatin1Char(';')) {
      fields << cur;
      cur.clear();
    } else {
      cur += all[i];
    }
  }
  fields << cur;
  QString m = fields.value(0);
  // Only a field of exactly "0" turns literals off. A missing field or any other content leaves
  // them on.
  if (fields.size() > 1) out.saveLiterals = fields[1].trimmed() != QLatin1String("0");
  if (fields.size() > 2 && !fields[2].isEmpty()) out.blank = fields[2][0];
  const rtl::FormatSettings& fs = rtl::DefaultFormatSettings();
  auto literal = [&](QChar c) {
    // These characters have a meaning in a Qt mask. Without the backslash a literal '0' would
    // become an input position, and the positions would no longer match the literal flags.
    static const QString special = QStringLiteral("AaNnXx90Dd#HhBb><!\\;[]{}");
    if (special.contains(c)) out.mask += QLatin1Char('\\');
    out.mask += c;
    out.literal.push_back(true);
  };
  for (int i = 0; i < m.size(); ++i) {
    QChar c = m[i];
    auto slot = [&](char q) {
      out.mask += QLatin1Char(q);
      out.literal.push_back(false);
    };
    switch (c.unicode()) {
      case '\\':
        // An escaped character becomes a literal whatever it would otherwise mean. A backslash at
        // the very end has nothing to escape and is dropped.
        if (i + 1 < m.size()) literal(m[++i]);
        break;
      // Not passed on, since '!' in a Qt mask ends case conversion.
      case '!': break;
      case '>':
        // The pair "<>" or "><" ends case conversion, which Qt writes as '!'. The extra step of i
        // consumes the second character of the pair.
        if (i + 1 < m.size() && m[i + 1] == QLatin1Char('<')) {
          out.mask += QLatin1Char('!');
          ++i;
        } else {
          out.mask += QLatin1Char('>');
        }
        break;
      case '<':
        if (i + 1 < m.size() && m[i + 1] == QLatin1Char('>')) {
          out.mask += QLatin1Char('!');
          ++i;
        } else {
          out.mask += QLatin1Char('<');
        }
        break;
      case 'L': slot('A'); break;
      case 'l': slot('a'); break;
      case 'A': slot('N'); break;
      case 'a': slot('n'); break;
      case 'C': slot('X'); break;
      case 'c': slot('x'); break;
      // The two digit codes swap: '0' is a required digit here and '9' an optional one, while Qt
      // uses '9' for required and '0' for optional.
      case '0': slot('9'); break;
      case '9': slot('0'); break;
      case '#': slot('#'); break;
      case ':': literal(QLatin1Char(fs.TimeSeparator)); break;
      case '/': literal(QLatin1Char(fs.DateSeparator)); break;
      default: literal(c); break;
    }
  }
  // Qt is told the same blank that is returned in the struct. Caption() finds empty positions by
  // comparing with it, so the two must agree.
  out.mask += QLatin1Char(';');
  out.mask += out.blank;
  return out;
}
}  // namespace

// ---- TMaskEdit

TMaskEdit::TMaskEdit(db::TComponent* owner) : TControl(owner) {
  auto* w = new EditWidget(this);
  SetWidget(w);
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  QObject::connect(w, &QLineEdit::textChanged, [this](const QString& text) {
    Guarded([this, text] {
      // Every way in is checked before it changes the text; should one get past, the
      // text is still held to MaxLength and MaxBytes while the user sees it.
      std::string t = text.toStdString();
      // The two limits count differently: MaxLength goes by display width, MaxBytes by the size of
      // the UTF-8 text. A limit of 0 is switched off.
      if ((maxLength_ > 0 && !Fits(t)) || (maxBytes_ > 0 && static_cast<int>(t.size()) > maxBytes_)) {
        std::string_view cut = maxLength_ > 0 ? rtl::CutToDisplayWidth(t, maxLength_) : std::string_view(t);
        // Shortens by one display column at a time until the bytes fit, since cutting at a byte
        // count could split a multi-byte character.
        while (maxBytes_ > 0 && static_cast<int>(cut.size()) > maxBytes_)
          cut = rtl::CutToDisplayWidth(cut, rtl::DisplayWidth(cut) - 1);
        // Without the blocker, setText() would enter this handler again and OnChange would run
        // more than once for one edit.
        QSignalBlocker block(W(this));
        W(this)->setText(QString::fromStdString(std::string(cut)));
      }
      if (charCase_ != ecNormal) {
        // Read again from the widget, because the cut above may have replaced the text that came
        // with the signal.
        std::string cur = W(this)->text().toStdString();
        std::string cased = charCase_ == ecUpperCase ? rtl::UpperCase(cur) : rtl::LowerCase(cur);
        if (cased != cur) {
          QSignalBlocker block(W(this));
          // setText() puts the caret at the end, so typing in the middle of a word would jump
          // without this restore.
          int caret = W(this)->cursorPosition();
          W(this)->setText(QString::fromStdString(cased));
          W(this)->setCursorPosition(caret);
        }
      }
      // Set before Change(), so that an OnChange handler already sees the control as modified.
      modified_ = true;
      Change();
    });
  });
}

// Runs while the members still exist: the widget calls back into this object and uses caretStyle_,
// which it does not own.
TMaskEdit::~TMaskEdit() { DestroyWidget(); }

QLineEdit* TMaskEdit::LineEdit() const { return W(this); }

std::string TMaskEdit::Caption() const {
  if (editMask_.empty()) return W(this)->text().toStdString();
  // The display text has one character per mask position; blanks are empty positions.
  QtMask m = TranslateMask(editMask_);
  // displayText() and not text(): with a mask set, text() leaves out the blanks, and the positions
  // could no longer be matched with the literal flags.
  QString shown = W(this)->displayText();
  QString out;
  bool any = false;
  for (int i = 0; i < shown.size(); ++i) {
    bool lit = i < static_cast<int>(m.literal.size()) && m.literal[static_cast<size_t>(i)];
    if (lit) {
      if (maskSavesLiterals_) out += shown[i];
      continue;
    }
    // An empty position becomes a space so that later characters keep their place. For
    // "00/00;0;_", "1_/34" reads as "1 34", and "12/3_" as "123" once the trailing space is
    // trimmed.
    if (shown[i] == m.blank) {
      out += QLatin1Char(' ');
    } else {
      out += shown[i];
      any = true;
    }
  }
  // If only literals and blanks are shown the result is empty, even when literals are saved, so an
  // untouched mask counts as no text.
  return any ? rtl::TrimRight(out.toStdString()) : std::string();
}

void TMaskEdit::SetCaption(const std::string& value) {
  // An equal value changes nothing, not even the modified flag. Emptying a masked edit always goes
  // on, so that the caret returns to the first position.
  if (Caption() == value && (editMask_.empty() || !value.empty())) return;
  if (editMask_.empty()) {
    W(this)->setText(QString::fromStdString(value));
  } else {
    // Text given without literals fills the input positions in order.
    QtMask m = TranslateMask(editMask_);
    QString v = QString::fromStdString(value);
    // Builds a string as long as the mask: for "00/00;0;_", "1234" becomes "12 34", with a space
    // in the literal's place. Input positions beyond the end of the value get spaces.
    if (!maskSavesLiterals_) {
      QString full;
      int k = 0;
      for (bool lit : m.literal) {
        if (lit) full += QLatin1Char(' ');
        else full += k < v.size() ? v[k++] : QLatin1Char(' ');
      }
      v = full;
    }
    W(this)->setText(v);
    if (value.empty()) W(this)->setCursorPosition(0);
  }
  // Must follow setText(), whose change signal runs the handler that sets modified_ to true.
  modified_ = false;
}

void TMaskEdit::SetEditMask(const std::string& v) {
  editMask_ = v;
  ApplyMask();
}

void TMaskEdit::ApplyMask() {
  if (editMask_.empty()) {
    W(this)->setInputMask(QString());
    maskSavesLiterals_ = true;
    return;
  }
  QtMask m = TranslateMask(editMask_);
  // Must be set before the Caption() call below, which reads it to decide whether literals belong
  // to the text.
  maskSavesLiterals_ = m.saveLiterals;
  W(this)->setInputMask(m.mask);
  if (Caption().empty()) W(this)->setCursorPosition(0);
}

// Qt reports acceptable input once every required position of the mask is filled. Without a mask
// the text counts as complete.
bool TMaskEdit::MaskComplete() const { return editMask_.empty() || W(this)->hasAcceptableInput(); }

bool TMaskEdit::Fits(const std::string& text) const {
  return maxLength_ <= 0 || rtl::DisplayWidth(text) <= maxLength_;
}

// Judges the whole text as it would stand after an insertion, not the inserted piece. TDateEdit
// overrides it to add its date check.
bool TMaskEdit::AcceptText(const std::string& candidate) const {
  if (!Fits(candidate)) return false;
  if (maxBytes_ > 0 && static_cast<int>(candidate.size()) > maxBytes_) return false;
  return NumberTextAllowed(candidate, numberKind_);
}

// Called by AcceptInsert() after a refusal with the text that was not taken. TDateEdit uses it to
// select the faulty part.
void TMaskEdit::TextRefused(const std::string&) {}

// Tries an insertion on a copy and leaves the widget's text alone; the caller inserts on true.
// With "1234", "23" selected and "9" typed, the candidate is "194".
bool TMaskEdit::AcceptInsert(const QString& insert) {
  QString text = W(this)->text();
  int at = W(this)->cursorPosition();
  if (W(this)->hasSelectedText()) {
    // The caret may be at either end of the selection, so the insertion point is taken from its
    // start.
    at = W(this)->selectionStart();
    text.remove(at, W(this)->selectedText().size());
  }
  text.insert(at, insert);
  std::string candidate = text.toStdString();
  if (AcceptText(candidate)) return true;
  ui::Beep();
  TextRefused(candidate);
  return false;
}

void TMaskEdit::SetMaxLength(int value) { maxLength_ = std::max(0, value); }

void TMaskEdit::SetCaretWidth(int pixels) {
  caretWidth_ = std::max(0, pixels);
  // The style is created on the first call and then kept. Going back to 0 only makes it pass the
  // question on, so the native width returns without another change of style.
  if (!caretStyle_) {
    caretStyle_ = std::make_unique<CaretStyle>();
    // QWidget::setStyle() does not take ownership, so caretStyle_ has to live as long as the
    // widget uses it. Being set on this widget, it leaves other edits alone.
    W(this)->setStyle(caretStyle_.get());
  }
  static_cast<CaretStyle*>(caretStyle_.get())->width = caretWidth_;
  W(this)->update();
}

void TMaskEdit::SetMaxBytes(int value) { maxBytes_ = std::max(0, value); }

void TMaskEdit::SetNumberKind(TNumberKind value) {
  numberKind_ = value;
  // Number edits switch the input method off. Going back to nkNone applies the control's own IME
  // mode again.
  if (value != nkNone) W(this)->setAttribute(Qt::WA_InputMethodEnabled, false);
  else SetImeMode(ImeMode());
}

void TMaskEdit::SetPasswordChar(char32_t c) {
  passwordChar_ = c;
  if (c) {
    W(this)->setEchoMode(QLineEdit::Password);
    // The style sheet property takes the code point as a decimal number, so '*' is written as 42.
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
  // selectionStart() is -1 when nothing is selected, hence the fall back to the caret.
  return W(this)->hasSelectedText() ? W(this)->selectionStart() : W(this)->cursorPosition();
}

void TMaskEdit::SetSelStart(int value) { W(this)->setCursorPosition(value); }

int TMaskEdit::SelLength() const { return static_cast<int>(W(this)->selectedText().size()); }

// Extends from the current start. SetSelStart() moves the caret and so drops any selection, which
// means the start has to be set before the length.
void TMaskEdit::SetSelLength(int value) { W(this)->setSelection(SelStart(), value); }

std::string TMaskEdit::SelText() const { return W(this)->selectedText().toStdString(); }

void TMaskEdit::SelectAll() { W(this)->selectAll(); }

void TMaskEdit::PasteFromClipboard() {
  if (readOnly_) return;
  QString clip = QApplication::clipboard()->text();
  // Line breaks are removed before the check, so the string that is checked is the one inserted:
  // two lines "12" and "34" are tried as "1234".
  clip.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QString());
  if (clip.isEmpty()) return;
  // With a mask, Qt's own paste fits the text to the positions, and AcceptInsert() is not asked.
  if (!editMask_.empty()) {
    W(this)->paste();
    return;
  }
  // A paste that does not fit is refused whole: nothing of it is silently lost.
  if (!AcceptInsert(clip)) return;
  // insert() replaces the selection, just as AcceptInsert() assumed when it built its candidate.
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

// Returning false makes the widget paint itself as usual. An override that returns true has drawn
// the whole edit.
bool TMaskEdit::PaintUnfocused(TCanvas&) { return false; }

void TMaskEdit::DoEnter() {
  SelectForEntry();
  TControl::DoEnter();
}

void TMaskEdit::SelectForEntry() {
  if (autoSelect_) W(this)->selectAll();
}

void TMaskEdit::SetFocus() {
  // Read before the base call, which may change the focus. If the edit already had it, the text is
  // selected again here.
  const bool had = Focused();
  TControl::SetFocus();
  if (had) SelectForEntry();
}

void TMaskEdit::DoExit() {
  // A mask left wholly empty may be exited, since Caption() is then empty; only a partly filled
  // one is held back.
  if (!MaskComplete() && !Caption().empty()) {
    ui::Beep();
    SelectAll();
    // The focus has to be taken back before the throw, as nothing after it runs, including
    // TControl::DoExit().
    if (CanFocus()) SetFocus();
    throw rtl::Exception("入力が書式に合っていません。すべての桁を入力してください。");
  }
  TControl::DoExit();
}

void TMaskEdit::KeyDown(uint16_t& key, TShiftState shift) { TControl::KeyDown(key, shift); }

void TMaskEdit::KeyPress(char32_t& key) {
  // The base goes first because it can change key; what is tested below is the key that remains.
  // Setting key to 0 swallows it.
  TControl::KeyPress(key);
  // Refused before anything acts on it (a data-aware edit would start editing).
  if (key >= 32 && key != 127 && !readOnly_ && editMask_.empty()) {
    // Converted through UTF-32 because a character beyond the 16-bit range needs two QChars.
    std::u32string one(1, key);
    if (!AcceptInsert(QString::fromUcs4(one.data(), 1))) key = 0;
  }
}

bool TMaskEdit::WantsKey(uint16_t key, TShiftState shift) const { return TControl::WantsKey(key, shift); }

// ---- TSpinEdit

// QSpinBox holds 32 bits; this one holds 64.
class SpinWidget : public QAbstractSpinBox {
 public:
  explicit SpinWidget(TSpinEdit* owner) : owner_(owner) {
    setKeyboardTracking(true);
    lineEdit()->setText(QStringLiteral("0"));
    // Typed digits become the value as they are typed.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, [this](const QString& t) {
      // textEdited comes only from the user's editing, so SetValue() does not lead back here. Text
      // that is out of range leaves the value alone: with min 10, "1" changes nothing and "15"
      // sets 15.
      bool ok = false;
      qlonglong v = t.toLongLong(&ok);
      if (ok && v >= min && v <= max && v != value) {
        value = v;
        Guarded([this] { owner_->Changed(); });
      }
    });
  }
  // Whether the text after typing Insert is a number the box can hold (or on its way).
  bool Accepts(const QString& insert) const {
    QLineEdit* e = lineEdit();
    QString candidate = e->text();
    int at = e->cursorPosition();
    if (e->hasSelectedText()) {
      at = e->selectionStart();
      candidate.remove(at, e->selectedText().size());
    }
    candidate.insert(at, insert);
    int pos = at;
    // Intermediate counts as acceptable, otherwise the first digit of a number with a high minimum
    // could not be typed.
    return validate(candidate, pos) != QValidator::Invalid;
  }
  // min must not exceed max, as std::clamp requires; TSpinEdit::ApplyRange() sees to that. The
  // defaults span all 64 bits.
  int64_t value = 0, min = std::numeric_limits<int64_t>::min(), max = std::numeric_limits<int64_t>::max();
  int64_t step = 1;
  QLineEdit* Line() const { return lineEdit(); }

  // Clamps and shows the value without telling the owner; Changed(next) or TSpinEdit::SetValue()
  // does that.
  void SetValue(int64_t v) {
    v = std::clamp(v, min, max);
    value = v;
    QString t = QString::number(v);
    // Equal text is not set again, because setText() would move the caret to the end.
    if (lineEdit()->text() != t) lineEdit()->setText(t);
  }
  void stepBy(int steps) override {
    // Saturating: a step past the limits stops at them.
    __int128 v = static_cast<__int128>(value) + static_cast<__int128>(steps) * step;
    // The sum is made in 128 bits, so it cannot wrap before it is compared. Value 5, step 3, two
    // steps and max 10 give 11, which becomes 10.
    int64_t next = v < min ? min : v > max ? max : static_cast<int64_t>(v);
    Changed(next);
  }
  // Tells a finished number from one on its way. With range 10 to 99, "5" is Intermediate, "50"
  // Acceptable and "100" Invalid.
  QValidator::State validate(QString& input, int&) const override {
    if (input.isEmpty() || input == QLatin1String("-")) return min < 0 || input.isEmpty() ? QValidator::Intermediate : QValidator::Invalid;
    bool ok = false;
    qlonglong v = input.toLongLong(&ok);
    // toLongLong() also takes surrounding blanks and a leading '+', which this loop refuses.
    for (QChar c : input)
      if (!c.isDigit() && c != QLatin1Char('-')) return QValidator::Invalid;
    if (!ok) return QValidator::Invalid;
    // A negative number below min is refused at once, since further digits only take it further
    // down. A positive one below min may still grow into the range.
    if (v > max || (v < min && v < 0)) return QValidator::Invalid;
    return v < min ? QValidator::Intermediate : QValidator::Acceptable;
  }
  // Settles text left unfinished: with min 10, "5" becomes "10", while empty text does not parse
  // and becomes the current value.
  void fixup(QString& input) const override {
    bool ok = false;
    qlonglong v = input.toLongLong(&ok);
    input = QString::number(ok ? std::clamp<int64_t>(v, min, max) : value);
  }
  void Changed(int64_t next) {
    int64_t old = value;
    SetValue(next);
    // Compared after clamping, so a step at the limit changes nothing and stays silent.
    if (value != old) Guarded([this] { owner_->Changed(); });
  }

 protected:
  StepEnabled stepEnabled() const override {
    StepEnabled s = StepNone;
    if (value > min) s |= StepDownEnabled;
    if (value < max) s |= StepUpEnabled;
    return s;
  }
 private:
  TSpinEdit* owner_;
};

namespace {
SpinWidget* SW(const TSpinEdit* s) { return static_cast<SpinWidget*>(s->Widget()); }
}  // namespace

TSpinEdit::TSpinEdit(db::TComponent* owner) : TControl(owner) {
  auto* w = new SpinWidget(this);
  SetWidget(w);
  SetBounds(0, 0, 121, 22);
  ApplyRange();
}

TSpinEdit::~TSpinEdit() { DestroyWidget(); }

void TSpinEdit::Changed() {
  // Notifications that arrive while SetValue() is at work are dropped, because that method calls
  // OnChange itself.
  if (setting_) return;
  if (OnChange) OnChange(this);
}

void TSpinEdit::ApplyRange() {
  SpinWidget* w = SW(this);
  // Both limits at 0 mean no limit, not a range that holds only 0.
  if (min_ == 0 && max_ == 0) {
    w->min = std::numeric_limits<int64_t>::min();
    w->max = std::numeric_limits<int64_t>::max();
  } else {
    w->min = min_;
    // Keeps the range valid while the limits are set one after the other: MinValue 10 with
    // MaxValue still 0 gives 10 to 10 until the maximum follows.
    w->max = std::max(min_, max_);
  }
  // Brings the current value into the new range. This path does not call OnChange.
  w->SetValue(w->value);
}

int64_t TSpinEdit::Value() const { return SW(this)->value; }

void TSpinEdit::SetValue(int64_t value) {
  SpinWidget* w = SW(this);
  int64_t old = w->value;
  setting_ = true;
  w->SetValue(value);
  // Cleared before OnChange runs, so that changes made during the handler are announced in their
  // turn.
  setting_ = false;
  if (w->value != old && OnChange) OnChange(this);
}

void TSpinEdit::SetMinValue(int64_t v) {
  min_ = v;
  ApplyRange();
}

void TSpinEdit::SetMaxValue(int64_t v) {
  max_ = v;
  ApplyRange();
}

void TSpinEdit::SetIncrement(int64_t v) { SW(this)->step = v; }

std::string TSpinEdit::Caption() const { return SW(this)->Line()->text().toStdString(); }

void TSpinEdit::SetCaption(const std::string& value) {
  int64_t v = 0;
  // Text that is not a number sets min_, which SetValue() then clamps like any other value.
  SetValue(rtl::TryStrToInt64(rtl::Trim(value), v) ? v : min_);
}

void TSpinEdit::KeyPress(char32_t& key) {
  TControl::KeyPress(key);
  // Control characters such as Backspace pass unchecked, and so does a key the base has already
  // set to 0.
  if (key < 32 || key == 127) return;
  std::u32string one(1, key);
  if (!SW(this)->Accepts(QString::fromUcs4(one.data(), 1))) {
    ui::Beep();
    key = 0;
  }
}

bool TSpinEdit::WantsKey(uint16_t key, TShiftState shift) const {
  return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || TControl::WantsKey(key, shift);
}

// ---- TDateEdit

// The drop-down calendar: a popup window of its own (not a child of the edit, so that
// its keys are the calendar's and not the edit's).
class TDateEdit::Popup {
 public:
  explicit Popup(TDateEdit* owner) : owner_(owner) {
    // The frame has no parent that would delete it, so the destructor does; the calendar goes with
    // it as its child.
    frame_ = new QFrame(nullptr, Qt::Popup);
    frame_->setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(frame_);
    layout->setContentsMargins(1, 1, 1, 1);
    calendar_ = new QCalendarWidget(frame_);
    calendar_->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    calendar_->setFirstDayOfWeek(Qt::Sunday);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar_);
    // Should one pick raise both this signal and clicked, the second CloseUp() finds the calendar
    // hidden and returns.
    QObject::connect(calendar_, &QCalendarWidget::activated, [this](QDate) { Guarded([this] { owner_->CloseUp(true); }); });
    QObject::connect(calendar_, &QCalendarWidget::clicked, [this](QDate) { Guarded([this] { owner_->CloseUp(true); }); });
  }
  ~Popup() { delete frame_; }
  QFrame* frame_;
  QCalendarWidget* calendar_;

 private:
  TDateEdit* owner_;
};

namespace {
QIcon DropDownIcon() {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::black);
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygon({QPoint(2, 4), QPoint(10, 4), QPoint(6, 9)}));
  return QIcon(pm);
}
}  // namespace

TDateEdit::TDateEdit(db::TComponent* owner) : TMaskEdit(owner) {
  // Room for the longest era form typed full-width ("令和１２年１２月３１日").
  SetMaxLength(24);
  QAction* button = W(this)->addAction(DropDownIcon(), QLineEdit::TrailingPosition);
  button->setToolTip(QStringLiteral("カレンダー"));
  // The button toggles: pressed while the calendar is open, it closes it without taking the date.
  QObject::connect(button, &QAction::triggered, [this] { Guarded([this] { DroppedDown() ? CloseUp(false) : DropDown(); }); });
}

// Defined here, where Popup is a complete type, because the unique_ptr has to delete it.
TDateEdit::~TDateEdit() = default;

rtl::TDateTime TDateEdit::Date() const {
  rtl::TDateTime d = 0;
  // 0 stands for no date, for empty and for unfinished text alike; SetDate() maps 0 back to empty
  // text.
  return ReadDateText(Caption(), d) ? d : 0;
}

void TDateEdit::SetDate(rtl::TDateTime value) { SetText(value == 0 ? "" : rtl::DateToStr(value)); }

bool TDateEdit::AcceptText(const std::string& candidate) const {
  // Only text that can no longer become a date is refused, so a half-typed one passes here and is
  // judged in DoExit().
  return TMaskEdit::AcceptText(candidate) && CheckDateText(candidate).state != TDateTextCheck::Impossible;
}

namespace {
// Selects a byte range of the edit's text.
void SelectBytes(QLineEdit* w, const std::string& text, size_t begin, size_t end) {
  // The ranges count UTF-8 bytes but Qt counts UTF-16 units. In "令和1", bytes 6 to 7 become
  // position 2, length 1.
  int from = static_cast<int>(QString::fromStdString(text.substr(0, begin)).size());
  int to = static_cast<int>(QString::fromStdString(text.substr(0, end)).size());
  w->setSelection(from, to - from);
}
}  // namespace

void TDateEdit::TextRefused(const std::string& candidate) {
  // The caret goes to the part at fault, as it stands before the refused character.
  TDateTextCheck bad = CheckDateText(candidate);
  std::string now = Caption();
  TDateTextCheck cur = CheckDateText(now);
  // The fault's index comes from the refused text, but its range from the text still shown. That
  // text may have fewer parts, hence the bound check.
  if (bad.faultPart >= 0 && bad.faultPart < static_cast<int>(cur.parts.size())) {
    auto [b, e] = cur.parts[static_cast<size_t>(bad.faultPart)];
    SelectBytes(LineEdit(), now, b, e);
  }
}

void TDateEdit::KeyDown(uint16_t& key, TShiftState shift) {
  TMaskEdit::KeyDown(key, shift);
  if ((key == VK_DOWN && shift.Contains(ssAlt)) || (key == VK_F4 && shift.Empty())) {
    DropDown();
    // Swallows the key even when DropDown() declines because the edit is read-only or disabled.
    key = 0;
  }
}

void TDateEdit::DoExit() {
  std::string text = Caption();
  TDateTextCheck c = CheckDateText(text);
  if (c.state == TDateTextCheck::Complete) {
    std::string shown = rtl::DateToStr(c.date);
    if (shown != text) {
      // Rewriting the date in its standard form is no edit by the user, so the flag is put back to
      // what it was before SetText().
      bool modified = Modified();
      SetText(shown);
      SetModified(modified);
    }
  } else if (c.state != TDateTextCheck::Empty) {
    ui::Beep();
    if (c.faultPart >= 0 && c.faultPart < static_cast<int>(c.parts.size()))
      SelectBytes(LineEdit(), text, c.parts[static_cast<size_t>(c.faultPart)].first,
                  c.parts[static_cast<size_t>(c.faultPart)].second);
    else
      SelectAll();
    // As in TMaskEdit::DoExit(), the focus returns before the throw, which also keeps the base
    // DoExit() from running.
    if (CanFocus()) SetFocus();
    throw rtl::Exception("日付が正しくありません。年・月・日を正しく入力してください。");
  }
  TMaskEdit::DoExit();
}

void TDateEdit::DropDown() {
  if (ReadOnly() || !Enabled()) return;
  if (!popup_) popup_ = std::make_unique<Popup>(this);
  rtl::TDateTime d = Date();
  // Without a readable date the calendar opens at today; the edit's text is not touched.
  if (d == 0) d = rtl::Date();
  int y, m, day;
  rtl::DecodeDate(d, y, m, day);
  popup_->calendar_->setSelectedDate(QDate(y, m, day));
  QWidget* w = Widget();
  popup_->frame_->adjustSize();
  popup_->frame_->move(w->mapToGlobal(QPoint(0, w->height())));
  popup_->frame_->show();
  // The popup is a separate window, so the calendar needs the focus itself for the arrow keys to
  // move its selection.
  popup_->calendar_->setFocus(Qt::PopupFocusReason);
}

void TDateEdit::CloseUp(bool accept) {
  if (!DroppedDown()) return;
  QDate picked = popup_->calendar_->selectedDate();
  // Hidden before the text changes, so DroppedDown() is already false for handlers that SetText()
  // sets off.
  popup_->frame_->hide();
  if (!accept || !picked.isValid()) return;
  SetText(rtl::DateToStr(rtl::EncodeDate(picked.year(), picked.month(), picked.day())));
  // Set after SetText(), so that a picked date counts as the user's edit whatever that call did to
  // the flag.
  SetModified(true);
  if (CanFocus()) SetFocus();
}

// popup_ stays allocated after closing for the next use, so visibility tells whether it is open.
bool TDateEdit::DroppedDown() const { return popup_ && popup_->frame_->isVisible(); }

QCalendarWidget* TDateEdit::Calendar() const { return DroppedDown() ? popup_->calendar_ : nullptr; }

}  // namespace ui
