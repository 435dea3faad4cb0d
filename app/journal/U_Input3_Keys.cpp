// The voucher form's keyboard: how Enter and the arrows walk through the date fields and
// the fields of a line, the hints of the line fields, the read-only fields that hand the
// focus on, and the checks made when a date field is left. What Enter does in a line
// field is in U_Input3_Lines.cpp.
#include <exception>

#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3.h"
#include "engine/components/table.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

const char* const kYearTooLate = "このシステムでは入力できませんのでバージョンアップして下さい。";
const char* const kBadMonth = "もう一度,入れ直してください。";
constexpr int kLastYear = 3000;

void FocusOn(ui::TControl* Control) {
  if (Control != nullptr && Control->CanFocus()) Control->SetFocus();
}

// Ctrl with Left or Right moves the caret one character inside a text field.
void MoveCaret(ui::TDBEdit* Field, int Step) {
  const int at = Field->SelStart() + Step;
  if (at < 0) return;
  Field->SetSelLength(0);
  Field->SetSelStart(at);
}

// A date field that is left with a text that is no number: the conversion error is told
// and the field keeps the focus. True when the text is a number (Value).
bool DateNumber(ui::TEdit* Field, int& Value) {
  try {
    Value = rtl::StrToInt(Field->Text());
    return true;
  } catch (const rtl::Exception& e) {
    ui::MessageDlg(e.Message(), ui::mtError, ui::mbOKOnly);
  }
  Field->SelectAll();
  FocusOn(Field);
  return false;
}

// A refused date value: the warning, the field emptied and focused again.
void RefuseDate(ui::TEdit* Field, const char* Message) {
  ui::MessageDlg(Message, ui::mtWarning, ui::mbOKOnly);
  Field->SetText("");
  FocusOn(Field);
}

}  // namespace

void TInput3::WireLineFields() {
  BitBtn3 = tools::Make<ui::TBitBtn>(this, TabSheet1, "BitBtn3", 1136, 4, 66, 26);
  BitBtn3->SetCaption("行挿入");
  BitBtn4 = tools::Make<ui::TBitBtn>(this, TabSheet1, "BitBtn4", 1206, 4, 66, 26);
  BitBtn4->SetCaption("行削除");
  // Out of the tab order, as Tab walks the line's fields; the keys below reach them from
  // any field of the line, and the hints name those keys.
  BitBtn3->SetHint("カーソル行に行を挿入します。（Ctrl+Insert）");
  BitBtn4->SetHint("カーソル行を削除します。（Ctrl+Delete）");
  for (ui::TBitBtn* b : {BitBtn3, BitBtn4}) {
    b->SetTabStop(false);
    b->SetShowHint(true);
  }
  // A keyboard user reads the keys where the line captions stand, not in a hover hint;
  // SetLineGridLayout puts the guide left of the department column.
  LabelLineKeys = tools::Make<ui::TLabel>(this, TabSheet1, "LabelLineKeys", 780, 38, 0, 18);
  LabelLineKeys->SetCaption("行挿入 Ctrl+Ins　行削除 Ctrl+Del");
  LabelLineKeys->SetAutoSize(true);

  L1->SetHint("エンターキーを押すと、\n科目一覧または借方学習箱が出ます。");
  R1->SetHint("エンターキーを押すと、\n科目一覧または貸方学習箱が出ます。");
  L5->SetHint("金額を入れて、\nエンターキーを押してください。");
  R5->SetHint("空白のまま、\nエンターキーを押すと、金額が自動的に入ります。");
  teki1->SetHint("空白のままエンターキーを押すと、摘要の学習箱が出ます。\n"
                 "Ctrlキーを押しながら←→キーで、文字の間を移動します。");
  teki2->SetHint("摘要名の入力");
  for (ui::TDBEdit* e : {L1, R1, L5, R5, teki1, teki2}) e->SetShowHint(true);

  Edit4->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { Edit4KeyDown(Key, Shift); };
  Edit5->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { Edit5KeyDown(Key, Shift); };
  Edit6->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { Edit6KeyDown(Key, Shift); };
  Edit4->OnExit = [this](db::TComponent*) { Edit4Exit(); };
  Edit5->OnExit = [this](db::TComponent*) { Edit5Exit(); };
  Edit6->OnExit = [this](db::TComponent*) { Edit6Exit(); };
  for (ui::TDBEdit* field : {L1, L3, L5, L6, R1, R3, R5, R6, teki1, teki2, bumonF, naitoriW1}) {
    field->OnKeyDown = [this, field](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) {
      LineFieldKeyDown(field, Key, Shift);
    };
  }
  L1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { L1KeyPress(Key); };
  for (ui::TDBEdit* amount : {L5, R5})
    amount->OnKeyPress = [this, amount](db::TComponent*, char32_t& Key) { AmountKeyPress(amount, Key); };
  L1->OnEnter = [this](db::TComponent*) { CodeFieldEnter(L1); };
  R1->OnEnter = [this](db::TComponent*) { CodeFieldEnter(R1); };
  L1->OnExit = [this](db::TComponent*) { L1Exit(); };
  R1->OnExit = [this](db::TComponent*) { R1Exit(); };
  for (ui::TDBEdit* amount : {L5, R5}) {
    amount->OnEnter = [this, amount](db::TComponent*) {
      AmountOnEnter = amount->Text();
      AmountTaken = false;
    };
    amount->OnExit = [this, amount](db::TComponent*) { AmountFieldExit(amount == R5); };
  }
  // The read-only fields hand the focus on to the amount of their side.
  for (ui::TDBEdit* shown : {L2, L4, L7}) shown->OnEnter = [this](db::TComponent*) { FocusOn(L5); };
  for (ui::TDBEdit* shown : {R2, R4, R7, DBEdit1, DBEdit3})
    shown->OnEnter = [this](db::TComponent*) { FocusOn(R5); };
  Sub_No->OnExit = [this](db::TComponent*) { FocusOn(L1); };
  EditEx14->OnEnter = [this](db::TComponent*) { FocusOn(Edit6); };
  naitoriW1->OnDblClick = [this](db::TComponent*) { naitoriW1DblClick(); };
  BitBtn3->OnClick = [this](db::TComponent*) { BitBtn3Click(); };
  BitBtn4->OnClick = [this](db::TComponent*) { BitBtn4Click(); };
  BitBtn5->OnClick = [this](db::TComponent*) { BitBtn5Click(); };
  DenpyoWTB->BeforeInsert = [this](db::TDataSet&) { DenpyoWTBBeforeInsert(); };
  DenpyoWTB->AfterScroll = [this](db::TDataSet&) { DenpyoWTBAfterScroll(); };
}

// ---- the date fields ----------------------------------------------------------------------

void TInput3::Edit4KeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key == ui::VK_RETURN) {
    if (!Edit4->Text().empty()) FocusOn(Edit5);
  } else if (Key == ui::VK_DOWN) {
    FocusOn(Edit5);
  } else if (Key != ui::VK_UP) {
    return;
  }
  Key = 0;
}

void TInput3::Edit5KeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key == ui::VK_RETURN) {
    if (!Edit5->Text().empty()) FocusOn(Edit6);
  } else if (Key == ui::VK_UP) {
    FocusOn(Edit4);
  } else if (Key == ui::VK_DOWN) {
    FocusOn(Edit6);
  } else {
    return;
  }
  Key = 0;
}

void TInput3::Edit6KeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key == ui::VK_RETURN || Key == ui::VK_DOWN) FocusOn(L1);
  else if (Key == ui::VK_UP) FocusOn(Edit5);
  else return;
  Key = 0;
}

void TInput3::Edit4Exit() {
  int year = 0;
  if (DateNumber(Edit4, year) && year > kLastYear) RefuseDate(Edit4, kYearTooLate);
}

void TInput3::Edit5Exit() {
  int month = 0;
  if (DateNumber(Edit5, month) && (month < 1 || month > 12)) RefuseDate(Edit5, kBadMonth);
}

void TInput3::Edit6Exit() { Label2->Hide(); }

// ---- the line fields ----------------------------------------------------------------------

void TInput3::LineFieldKeyDown(ui::TDBEdit* Field, uint16_t& Key, ui::TShiftState Shift) {
  const bool ctrl = Shift.Contains(ui::ssCtrl);
  const bool textField = Field == teki1 || Field == teki2 || Field == bumonF;
  if (textField && ctrl && (Key == ui::VK_LEFT || Key == ui::VK_RIGHT)) {
    MoveCaret(Field, Key == ui::VK_LEFT ? -1 : 1);
    Key = 0;
    return;
  }
  // Ctrl+Insert and Ctrl+Delete insert a line before the current one and delete it.
  if (ctrl && (Key == ui::VK_INSERT || Key == ui::VK_DELETE)) {
    const bool insert = Key == ui::VK_INSERT;
    Key = 0;
    if (insert) BitBtn3Click();
    else BitBtn4Click();
    return;
  }
  const bool oneSequence = SNoPerBumon == 0;
  db::TDataSet& w = *DenpyoWTB;
  auto previousLine = [&w] { return w.MoveBy(-1); };
  auto nextLine = [&w] { w.MoveBy(1); };
  auto hasText = [](ui::TDBEdit* e) { return !e->Text().empty(); };
  // What the key does in this field; false leaves the key to the field.
  auto act = [&]() -> bool {
    switch (Key) {
      case ui::VK_RETURN:
        if (Field == L1 || Field == R1) AccountEntry(Field == R1);
        else if (Field == L3 || Field == R3) SubAccountEntry(Field == R3);
        else if (Field == L5 || Field == R5) AmountEntry(Field == R5);
        else if (Field == L6 || Field == R6) TaxClassEntry(Field == R6);
        else if (Field == teki1) Description1Entry();
        else if (Field == teki2) Description2Entry();
        else if (Field == bumonF) DepartmentEntry();
        else if (Field == naitoriW1) PartnerEntry();
        return true;
      case ui::VK_UP:
        if (Field == L3) FocusOn(L1);
        else if (Field == L6) FocusOn(L5);
        else if (Field == R3) FocusOn(R1);
        else if (Field == R6) FocusOn(R5);
        else if (Field == teki2) FocusOn(teki1);
        else if (Field == naitoriW1) return false;
        // Up from the first line's debit code goes back to the date.
        else if (previousLine() == 0 && Field == L1) FocusOn(Edit6);
        return true;
      case ui::VK_DOWN:
        if (Field == L1 || Field == L5 || Field == R1 || Field == R5) {
          ui::TDBEdit* below = Field == L1 ? L3 : Field == L5 ? L6 : Field == R1 ? R3 : R6;
          if (hasText(below)) FocusOn(below);
          else nextLine();
        } else if (Field == L3 || Field == R3 || Field == L6 || Field == R6 || Field == teki2) {
          nextLine();
          FocusOn(Field == L3 ? L1 : Field == R3 ? R1 : Field == L6 ? L5 : Field == R6 ? R5 : teki1);
        } else if (Field == teki1) {
          FocusOn(teki2);
        } else if (Field == bumonF) {
          FocusOn(naitoriW1);
        } else {
          return false;
        }
        return true;
      case ui::VK_LEFT:
        if (Field == L3) FocusOn(L1);
        else if (Field == L5) FocusOn(L1);
        else if (Field == L6) FocusOn(L5);
        else if (Field == R1) FocusOn(L5);
        else if (Field == R3 || Field == R5) FocusOn(R1);
        else if (Field == R6) FocusOn(R5);
        else if (Field == teki1 || Field == teki2) FocusOn(R5);
        else if (Field == bumonF) FocusOn(teki1);
        else return false;
        return true;
      case ui::VK_RIGHT:
        if (Field == L1 || Field == L3) FocusOn(L5);
        else if (Field == L5 || Field == L6) FocusOn(R1);
        else if (Field == R1 || Field == R3) FocusOn(R5);
        else if (Field == R5 || Field == R6) FocusOn(teki1);
        else if ((Field == teki1 || Field == teki2) && oneSequence) FocusOn(bumonF);
        else return false;
        return true;
      default:
        return false;
    }
  };
  if (act()) Key = 0;
}

// ---- handlers no control of this edition uses ----------------------------------------------

void TInput3::EditEx2KeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key == ui::VK_DOWN || Key == ui::VK_RIGHT || Key == ui::VK_RETURN) FocusOn(Edit5);
  else if (Key == ui::VK_UP || Key == ui::VK_LEFT) FocusOn(EditEx1);
  else if (Key == ui::VK_DELETE) Edit4->SetText("");
  else return;
  Key = 0;
}

void TInput3::tekiyouKeyDown(uint16_t& Key, ui::TShiftState /*Shift*/) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  DenpyoWTB->MoveBy(1);
  FocusOn(L1);
}

void TInput3::Edit4Change() {}
void TInput3::Edit5Change() {}
void TInput3::naitoriW1Change() {}
void TInput3::naitoriW1Enter() {}

}  // namespace app
