// The standard controls: panel, label, buttons, check box, radio group, combo and list
// boxes, memo, progress bar and gauge. As in the design, setting a radio group's
// ItemIndex or a check box's Checked fires OnClick; a combo box's ItemIndex fires nothing.
#pragma once

#include <string>

#include "platform/dataset/strings.h"
#include "platform/ui/control.h"
#include "platform/ui/form.h"

class QButtonGroup;
class QGroupBox;
class QGridLayout;

namespace ui {

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TControl {
 public:
  explicit TPanel(db::TComponent* owner);
  void SetCaption(const std::string& value) override;
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut v);
  void SetAlignment(db::TAlignment v);
  std::string ClassName() const override { return "TPanel"; }

 protected:
  void ApplyLook() override;
  // A left press released over the panel clicks it.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  TBevelCut bevelOuter_ = bvRaised;
  bool pressed_ = false;
};

class TLabel : public TControl {
 public:
  explicit TLabel(db::TComponent* owner);
  void SetCaption(const std::string& value) override;
  void SetAlignment(db::TAlignment v);
  void SetWordWrap(bool v);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  // Shows the parent's colour under the text.
  void SetTransparent(bool v);
  std::string ClassName() const override { return "TLabel"; }

 protected:
  void ApplyLook() override;
  // A left press released over the label clicks it.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  void Fit();
  bool autoSize_ = true;
  bool transparent_ = false;
  bool pressed_ = false;
};

// A push button. Clicking sets the form's ModalResult to the button's (when not mrNone)
// before OnClick runs; Default answers Enter on the form, Cancel answers Escape.
class TButton : public TControl {
 public:
  explicit TButton(db::TComponent* owner);
  void SetCaption(const std::string& value) override;
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult v) { modalResult_ = v; }
  void Click() override;
  std::string ClassName() const override { return "TButton"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

// The Cancel button of long work (beside a progress gauge): the one thing the user can
// press while the work runs, since ProcessMessages holds back input to every other
// window that was up when the work began. Pressing it sets Pressed (and runs OnClick);
// the work reads it at its next step and stops. Its caption is "キャンセル".
class TCancelButton : public TButton {
 public:
  explicit TCancelButton(db::TComponent* owner);
  bool Pressed() const { return pressed_; }
  void Reset() { pressed_ = false; }
  void Click() override;
  std::string ClassName() const override { return "TCancelButton"; }

 private:
  bool pressed_ = false;
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

// A button with a picture. A kind sets caption, modal result, Default or Cancel as the
// design does; bkClose closes the form.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(db::TComponent* owner);
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind kind);
  // An image file shown beside the caption.
  void SetGlyphFile(const std::string& fileName);
  void Click() override;
  std::string ClassName() const override { return "TBitBtn"; }

 private:
  TBitBtnKind kind_ = bkCustom;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(db::TComponent* owner);
  void SetCaption(const std::string& value) override;
  bool Checked() const { return checked_; }
  // Fires OnClick when the state changes.
  void SetChecked(bool value);
  std::string ClassName() const override { return "TCheckBox"; }

 private:
  bool checked_ = false;
};

// A group of radio buttons from Items in Columns columns; ItemIndex -1 checks none.
class TRadioGroup : public TControl {
 public:
  explicit TRadioGroup(db::TComponent* owner);
  ~TRadioGroup() override;
  void SetCaption(const std::string& value) override;
  db::TStringList& Items() { return items_; }
  int ItemIndex() const { return itemIndex_; }
  // Fires OnClick when the index changes.
  void SetItemIndex(int value);
  int Columns() const { return columns_; }
  void SetColumns(int value);
  // The checked button takes the focus (the first one when none is checked).
  QWidget* FocusWidget() const override;
  std::string ClassName() const override { return "TRadioGroup"; }

 protected:
  // Up and Left check the item before, Down and Right the one after.
  void KeyDown(uint16_t& key, TShiftState shift) override;
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  void Rebuild();
  void ShowIndex();
  db::TStringList items_;
  int itemIndex_ = -1;
  int columns_ = 1;
  QButtonGroup* group_ = nullptr;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
 public:
  explicit TComboBox(db::TComponent* owner);
  ~TComboBox() override;
  db::TStringList& Items() { return items_; }
  int ItemIndex() const;
  // Fires nothing.
  void SetItemIndex(int value);
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  void SetText(const std::string& value) { SetCaption(value); }
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);
  void SetDropDownCount(int n);
  TNotifyEvent OnChange, OnCloseUp, OnDropDown;
  std::string ClassName() const override { return "TComboBox"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  void Reload();
  db::TStringList items_;
  TComboBoxStyle style_ = csDropDown;
  bool loading_ = false;
};

class TListBox : public TControl {
 public:
  explicit TListBox(db::TComponent* owner);
  ~TListBox() override;
  db::TStringList& Items() { return items_; }
  int ItemIndex() const;
  void SetItemIndex(int value);
  std::string ClassName() const override { return "TListBox"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  void Reload();
  db::TStringList items_;
};

class TMemo : public TControl {
 public:
  explicit TMemo(db::TComponent* owner);
  ~TMemo() override;
  db::TStringList& Lines() { return lines_; }
  std::string Caption() const override;
  void SetCaption(const std::string& value) override;
  void SetText(const std::string& value) { SetCaption(value); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  void SetWordWrap(bool v);
  TNotifyEvent OnChange;
  std::string ClassName() const override { return "TMemo"; }

 protected:
  bool WantsKey(uint16_t key, TShiftState shift) const override;

 private:
  db::TStringList lines_;
  bool readOnly_ = false;
  bool syncing_ = false;
};

class TProgressBar : public TControl {
 public:
  explicit TProgressBar(db::TComponent* owner);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMin(int v);
  void SetMax(int v);
  void SetPosition(int v);
  int Step() const { return step_; }
  void SetStep(int v) { step_ = v; }
  // Advances by Step (StepIt) or Delta, wrapping past Max to Min as the design does.
  void StepIt() { StepBy(step_); }
  void StepBy(int delta);
  std::string ClassName() const override { return "TProgressBar"; }

 private:
  void Apply();
  int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };

// The progress gauge with its percentage text.
class TGauge : public TControl {
 public:
  explicit TGauge(db::TComponent* owner);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  int Progress() const { return progress_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  void SetProgress(int v);
  void AddProgress(int v) { SetProgress(progress_ + v); }
  // 0..100, from Progress within MinValue..MaxValue.
  int PercentDone() const;
  void SetKind(TGaugeKind k) { kind_ = k; }
  void SetForeColor(TColor c);
  std::string ClassName() const override { return "TGauge"; }

 private:
  void Apply();
  int min_ = 0, max_ = 100, progress_ = 0;
  TGaugeKind kind_ = gkHorizontalBar;
  TColor foreColor_ = clNavy;
};

}  // namespace ui
