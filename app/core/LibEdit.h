// TLibEdit: the application's single-line edit box. It stands alone or shows one field
// of a dataset, and knows ten kinds of input: free text, numbers with a display format,
// digit codes with separators, dates typed in western or Japanese era form (with
// abbreviations and relative entries) and times. It filters keys per kind, normalises
// the text it shows and stores, keeps numbers and dates within ExitMinChk/ExitMaxChk,
// moves the focus with Enter, the arrow keys and the wheel, and paints itself while it
// has no focus.
#pragma once

#include <string>

#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"

namespace app {

enum class TEditType { Strin, Numin, NuminNo, Dayin, DayinWa, DayinBi, StrinNo, Codein, Timein, TimeinH };
// The width conversion applied to the text before it is normalised.
enum class TExitMode { None, Zenkaku, Hankaku };

class TLibEdit : public ui::TMaskEdit {
 public:
  explicit TLibEdit(db::TComponent* owner);
  ~TLibEdit() override;

  // ---- published properties
  TEditType EditType() const { return FEditType; }
  // Applies the kind's UsingText and alignment.
  void SetEditType(TEditType value);
  TExitMode ExitMode() const { return FExitMode; }
  void SetExitMode(TExitMode value) { FExitMode = value; }
  const std::string& EnterText() const { return FEnterText; }
  void SetEnterText(const std::string& value) { FEnterText = value; }
  // Bounds, stored normalised (dates as "yyyy/mm/dd"); empty: no bound.
  const std::string& ExitMaxChk() const { return FExitMaxChk; }
  void SetExitMaxChk(const std::string& value);
  const std::string& ExitMinChk() const { return FExitMinChk; }
  void SetExitMinChk(const std::string& value);
  // The raw value of the text: no separators, dates as "yyyy/mm/dd".
  std::string ExitText();
  void SetExitText(const std::string& value) { FExitText = value; }
  // The display format; sets MaxLength to its width (5 more for dates).
  const std::string& UsingText() const { return FUsingText; }
  void SetUsingText(const std::string& value);
  bool OriginalStyle() const { return FOriginalStyle; }
  void SetOriginalStyle(bool value);
  ui::TColor EnterColor() const { return FEnterColor; }
  void SetEnterColor(ui::TColor value) { FEnterColor = value; }
  bool EnterKeyNextField() const { return FEnterKey; }
  void SetEnterKeyNextField(bool value) { FEnterKey = value; }
  bool OverWrite() const { return FOverWrite; }
  void SetOverWrite(bool value) { FOverWrite = value; }
  void SetAlignment(db::TAlignment value) override;
  bool AutoClear() const { return FAutoClear; }
  void SetAutoClear(bool value) { FAutoClear = value; }
  // Moves on to the next control once the text fills MaxLength.
  bool AutoRelease() const { return FAutoRelease; }
  void SetAutoRelease(bool value) { FAutoRelease = value; }
  bool CheckBeep() const { return FCheckBeep; }
  void SetCheckBeep(bool value) { FCheckBeep = value; }
  bool EnteringCursorTop() const { return FCurSorTop; }
  void SetEnteringCursorTop(bool value) { FCurSorTop = value; }
  bool NextPrevKey() const { return FNextPrevKey; }
  void SetNextPrevKey(bool value) { FNextPrevKey = value; }
  // Where Enter, Up and Down send the focus instead of the neighbour in tab order; none
  // for a control that no longer exists.
  ui::TControl* TabStopEnter() const { return FTabStopEnter; }
  void SetTabStopEnter(ui::TControl* value) { SetTabStopSlot(FTabStopEnter, value); }
  ui::TControl* TabStopUp() const { return FTabStopUp; }
  void SetTabStopUp(ui::TControl* value) { SetTabStopSlot(FTabStopUp, value); }
  ui::TControl* TabStopDown() const { return FTabStopDown; }
  void SetTabStopDown(ui::TControl* value) { SetTabStopSlot(FTabStopDown, value); }
  const std::string& DataField() const { return FDataLink.FieldName(); }
  void SetDataField(const std::string& value) { FDataLink.SetFieldName(value); }
  db::TDataSource* DataSource() const { return FDataLink.DataSource(); }
  void SetDataSource(db::TDataSource* value);
  // Border and 3-D look of the unfocused painting.
  ui::TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(ui::TFormBorderStyle value);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool value);
  // The normal colour, shown while the control has no focus.
  void SetColor(ui::TColor value) override;

  // ---- public
  db::TField* Field() const { return FDataLink.Field(); }
  // Set whenever the user changes the text (typing, deleting, cutting, pasting, clearing).
  bool DbModified() const { return FDbModified; }
  void SetDbModified(bool value) { FDbModified = value; }
  // The date of year, month and day, or the empty date 1867/12/31 when they make none.
  rtl::TDateTime ChkDate(int YValue, int MValue, int DValue);
  std::string UsingCut(const std::string& Value);
  std::string UsingSet(const std::string& Value);
  std::string ValStr(const std::string& Value) const;
  std::string UsingStr(const std::string& Value, const std::string& Using) const;
  std::string DateStr(const std::string& Value);
  double ExitValue();
  int32_t ExitInteger();
  // Shows the field's value again.
  void Reset() { FDataLink.Reset(); }
  void Loaded();
  void PaintCopy(ui::TCanvas& canvas, const ui::TRect& rect) override;

  std::string ClassName() const override { return "TLibEdit"; }

 protected:
  bool KeyDownNotification(uint16_t& key, ui::TShiftState shift) override;
  void KeyDown(uint16_t& key, ui::TShiftState shift) override;
  void KeyPress(char32_t& key) override;
  void KeyUp(uint16_t& key, ui::TShiftState shift) override;
  void MouseDown(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, int x, int y) override;
  void DoEnter() override;
  void SelectForEntry() override;
  void DoExit() override;
  void Change() override;
  bool PaintUnfocused(ui::TCanvas& canvas) override;
  bool DoMouseWheel(ui::TShiftState shift, int wheelDelta, int x, int y) override;
  void PasteFromClipboard() override;
  void CutToClipboard() override;
  void SetCaption(const std::string& value) override;
  void Notification(db::TComponent* component, db::TOperation operation) override;

  void DataChange();
  void UpdateData();

 private:
  std::string NormalizeText(const std::string& text);
  // A bound as it is stored: dates as yyyy/mm/dd, empty when it normalises to nothing.
  std::string NormalizedBound(const std::string& value);
  // The date kinds.
  bool IsDateKind() const;
  // The kinds whose bounds compare as numbers.
  bool IsNumericKind() const;
  void CheckBeepIfOn();
  // Puts a bound field into edit state unless the control is read-only; false when the
  // field cannot be edited (then nothing may be typed).
  bool StartEdit();
  // A typed character was accepted: the edit state, DbModified, the clear on the first
  // key and the overwrite Delete.
  bool StartTyping();
  bool AcceptChar(char32_t key) const;
  // Brings V to the bound when it lies beyond it.
  void ApplyBound(bool maximum, const std::string& bound, std::string& v);
  // V (a shown text) against a bound: below 0, 0 or above 0.
  int CompareBound(const std::string& v, const std::string& bound);
  void SetTabStopSlot(ui::TControl*& slot, ui::TControl* value);
  void SetFocusedFlag(bool focused);
  void UpdateCaret(bool release);
  void MoveFocus(bool forward);
  // Text as painted without focus, drawn into Rect.
  void DrawText(ui::TCanvas& canvas, const ui::TRect& rect, std::string text);

  TEditType FEditType = TEditType::Strin;
  TExitMode FExitMode = TExitMode::None;
  rtl::TDateTime FDate = 0;
  uint16_t FYear = 0, FMonth = 0, FDay = 0;
  std::string FEnterText;
  std::string FExitMaxChk;
  std::string FExitMinChk;
  std::string FExitText;
  std::string FUsingText;
  bool FOriginalStyle = false;
  ui::TColor FEnterColor = ui::clWindow;
  ui::TColor FEnableFontColor = ui::clWindowText;
  ui::TColor FEnableBrushColor = ui::clActiveBorder;
  bool FEnterKey = true;
  bool FOverWrite = false;
  bool FAutoClear = false;
  bool FAutoRelease = false;
  bool FCurSorTop = false;
  bool FNextPrevKey = true;
  bool FCheckBeep = true;
  ui::TColor FColor = ui::clWindow;
  db::TFieldDataLink FDataLink;
  bool FFocused = false;
  bool FEditClr = false;
  int FMaxLength = 0;
  int FYbMaxLength = 0;
  // The caret: its width, the text's height (the line edit's caret always has it) and
  // the character under it.
  int FCarW = 2, FCarH = 0;
  std::string FCarText;
  bool FDbModified = false;
  ui::TControl* FTabStopEnter = nullptr;
  ui::TControl* FTabStopUp = nullptr;
  ui::TControl* FTabStopDown = nullptr;
  ui::TControl* FTabStopControl = nullptr;
  ui::TFormBorderStyle FBorderStyle = ui::bsSingle;
  bool FCtl3D = true;

  // Text being set by the program rather than typed.
  bool settingText_ = false;
  // Text shown from the field: the link is not told of a change.
  bool loading_ = false;
  // Painting: a value shown is not a value entered, so nothing beeps.
  bool quiet_ = false;
  // Wheel movement not yet worth a step (touchpads send small deltas).
  int wheelRest_ = 0;
  // The last text that kept FMaxLength, for a change that slipped past the key filter.
  std::string keptText_;
  int keptCaret_ = 0;
};

}  // namespace app
