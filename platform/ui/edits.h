// Single-line edits. TMaskEdit is the base of every edit box. What it may hold is checked
// as it is typed, pasted or composed, never cut afterwards: MaxLength counts display
// columns (a full-width character takes two), MaxBytes the bytes of UTF-8 a field can
// store, NumberKind lets numbers alone through, and an edit mask fixes each position.
// Anything that would break these is refused whole with a beep. Its enter, exit, key,
// change, mouse, paste and unfocused-paint handlers are virtual, for edits that filter
// keys and paint themselves while they have no focus. TSpinEdit holds a 64-bit number,
// TDateEdit a date (western or Japanese era) with a drop-down calendar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/format_settings.h"
#include "platform/ui/control.h"
#include "platform/ui/date_text.h"

class QCalendarWidget;
class QLineEdit;
class QString;
class QStyle;

namespace ui {

class EditWidget;

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// What a number edit lets through: nothing but numbers, whole or with decimals.
enum TNumberKind { nkNone, nkInteger, nkDecimal };

// Whether Text may stand in a number edit while it is typed: an optional leading sign,
// digits and thousands separators, and for nkDecimal one decimal separator followed by
// digits (the separators of the process-wide format settings). nkNone allows anything.
bool NumberTextAllowed(std::string_view text, TNumberKind kind);
// The number a text of such an edit stands for, as the conversions read it: blanks and
// thousands separators removed.
std::string NumberTextValue(std::string_view text);

class TMaskEdit : public TControl {
 public:
  explicit TMaskEdit(db::TComponent* owner);
  ~TMaskEdit() override;

  std::string Caption() const override;
  // Fires OnChange when the text changes.
  void SetCaption(const std::string& value) override;
  void SetText(const std::string& value) { SetCaption(value); }
  // Display columns the text may take; 0: no limit.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  // Bytes of UTF-8 the text may take (what a text field stores); 0: no limit.
  int MaxBytes() const { return maxBytes_; }
  void SetMaxBytes(int value);
  TNumberKind NumberKind() const { return numberKind_; }
  // A number edit closes the input method: its digits are typed half-width.
  void SetNumberKind(TNumberKind value);
  // 0: plain text; another character hides each typed character behind it.
  char32_t PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char32_t c);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool v) { autoSelect_ = v; }
  // Letters A to Z typed or set are turned to this case.
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase v) { charCase_ = v; }
  // "mask;save literals;blank": 0 a digit, 9 an optional digit, # an optional digit or
  // sign, L a letter, l an optional one, A a letter or digit, a an optional one, C any
  // character, c an optional one; > and < turn what follows to upper or lower case, <>
  // stops that, \ takes the next character as it stands, : and / are the time and date
  // separators, and any other character is a literal the user cannot change. Save
  // literals 0 leaves the literals out of Text; the blank character shows an empty
  // position (default "_"). An empty mask: free text.
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& v);
  // Whether every required position of the mask is filled (true without a mask).
  bool MaskComplete() const;
  db::TAlignment Alignment() const { return alignment_; }
  virtual void SetAlignment(db::TAlignment v);
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

  // Selection, in characters.
  int SelStart() const;
  void SetSelStart(int value);
  int SelLength() const;
  void SetSelLength(int value);
  std::string SelText() const;
  void SelectAll();
  void Clear() { SetText(""); }
  // The program puts the focus here for the next entry: the text is selected as on
  // entering (AutoSelect), also when the box had the focus already and so hears of no
  // entering, so that what the user types next replaces it.
  void SetFocus() override;
  // Clipboard actions as the keys Ctrl+V, Ctrl+X, Ctrl+C do them.
  virtual void PasteFromClipboard();
  virtual void CutToClipboard();
  void CopyToClipboard();

  // The caret's width in pixels while the edit has the focus; 0: the style's own.
  int CaretWidth() const { return caretWidth_; }
  void SetCaretWidth(int pixels);

  QLineEdit* LineEdit() const;
  TNotifyEvent OnChange;

  std::string ClassName() const override { return "TMaskEdit"; }

 protected:
  friend class EditWidget;
  // The text changed (by typing or by the program): fires OnChange.
  virtual void Change();
  // Painting while the control has no focus; true when it drew everything itself.
  virtual bool PaintUnfocused(TCanvas& canvas);
  void DoEnter() override;
  // What entering selects: the whole text with AutoSelect; edits that put the caret
  // elsewhere on entering do so here too.
  virtual void SelectForEntry();
  // A text the mask leaves incomplete is refused: the focus stays.
  void DoExit() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  // Whether Text fits MaxLength.
  bool Fits(const std::string& text) const;
  // Whether the edit may hold Candidate (MaxLength, MaxBytes, NumberKind); edits with
  // rules of their own add to it.
  virtual bool AcceptText(const std::string& candidate) const;
  // Candidate was refused (after the beep): an edit may point the caret at the fault.
  virtual void TextRefused(const std::string& candidate);
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  // Whether replacing the selection by Insert gives a text the edit accepts; a refusal
  // beeps.
  bool AcceptInsert(const QString& insert);
  void ApplyMask();
  std::string editMask_;
  bool maskSavesLiterals_ = true;
  int maxLength_ = 0;
  int maxBytes_ = 0;
  TNumberKind numberKind_ = nkNone;
  char32_t passwordChar_ = 0;
  bool readOnly_ = false;
  bool autoSelect_ = true;
  bool modified_ = false;
  TEditCharCase charCase_ = ecNormal;
  db::TAlignment alignment_ = db::taLeftJustify;
  int caretWidth_ = 0;
  // The style that sizes the caret, made on the first SetCaretWidth; it outlives the widget.
  std::unique_ptr<QStyle> caretStyle_;
};

// The plain edit box.
class TEdit : public TMaskEdit {
 public:
  using TMaskEdit::TMaskEdit;
  std::string ClassName() const override { return "TEdit"; }
};

class SpinWidget;

// A whole number of 64 bits (yen totals of a year pass 2,147,483,647) with up and down
// buttons; only digits and a leading minus can be typed. Setting Value fires OnChange.
class TSpinEdit : public TControl {
 public:
  explicit TSpinEdit(db::TComponent* owner);
  ~TSpinEdit() override;
  int64_t Value() const;
  void SetValue(int64_t value);
  int64_t MinValue() const { return min_; }
  int64_t MaxValue() const { return max_; }
  // MinValue = MaxValue = 0 means no limits.
  void SetMinValue(int64_t v);
  void SetMaxValue(int64_t v);
  void SetIncrement(int64_t v);
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  TNotifyEvent OnChange;
  std::string ClassName() const override { return "TSpinEdit"; }

 protected:
  friend class SpinWidget;
  // Digits and a leading minus only; anything else is refused with a beep.
  void KeyPress(char32_t& key) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  void ApplyRange();
  // The user changed the value: OnChange.
  void Changed();
  int64_t min_ = 0, max_ = 0;
  bool setting_ = false;
};

// A date typed as text. Characters that cannot belong to a date, and a part that makes
// the date impossible (month 13, 30 February), are refused as they are typed with a beep
// and the caret on the part at fault; an incomplete date keeps the focus on leaving, a
// complete one is shown again in the short date format. Alt+Down or F4 (or the button)
// drops the calendar down; a date picked there is taken.
class TDateEdit : public TMaskEdit {
 public:
  explicit TDateEdit(db::TComponent* owner);
  ~TDateEdit() override;
  // 0 for an empty text or one that is no date.
  rtl::TDateTime Date() const;
  void SetDate(rtl::TDateTime value);
  void DropDown();
  void CloseUp(bool accept);
  bool DroppedDown() const;
  // The calendar while it is dropped down; null otherwise.
  QCalendarWidget* Calendar() const;
  std::string ClassName() const override { return "TDateEdit"; }

 protected:
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void DoExit() override;
  bool AcceptText(const std::string& candidate) const override;
  void TextRefused(const std::string& candidate) override;

 private:
  class Popup;
  std::unique_ptr<Popup> popup_;
};

}  // namespace ui
