// Single-line edits. TMaskEdit is the base of every edit box: MaxLength counts display
// columns (a full-width character takes two) and never lets a character be cut; typing,
// input-method text and pastes that would pass it are refused or shortened. Its enter,
// exit, key, change, mouse, paste and unfocused-paint handlers are virtual, for edits
// that filter keys and paint themselves while they have no focus. TSpinEdit holds a
// number, TDateEdit a date.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/format_settings.h"
#include "platform/ui/control.h"

class QLineEdit;
class QSpinBox;
class QStyle;

namespace ui {

class EditWidget;

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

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
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& v) { editMask_ = v; }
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
  // Whether Text fits MaxLength.
  bool Fits(const std::string& text) const;
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  // The text after replacing the selection by Insert, or nullopt when it would not fit.
  bool AcceptInsert(const QString& insert) const;
  std::string editMask_;
  int maxLength_ = 0;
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

// A whole number with up and down buttons; setting Value fires OnChange.
class TSpinEdit : public TControl {
 public:
  explicit TSpinEdit(db::TComponent* owner);
  ~TSpinEdit() override;
  int Value() const;
  void SetValue(int value);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // MinValue = MaxValue = 0 means no limits.
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetIncrement(int v);
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  TNotifyEvent OnChange;
  std::string ClassName() const override { return "TSpinEdit"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  void ApplyRange();
  int min_ = 0, max_ = 0;
  bool setting_ = false;
};

// A date typed as text in the short date format; Date is 0 for an empty or invalid text.
class TDateEdit : public TMaskEdit {
 public:
  explicit TDateEdit(db::TComponent* owner);
  rtl::TDateTime Date() const;
  void SetDate(rtl::TDateTime value);
  std::string ClassName() const override { return "TDateEdit"; }
};

}  // namespace ui
