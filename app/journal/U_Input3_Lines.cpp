// The voucher form's line editing: what Enter does in a line field (the account,
// sub-account, amount, tax-class, description, department and partner entries with the
// pickers and learning boxes they open), the learning boxes taught when a code field is
// left, the copy of the line above, inserting, deleting and reverting lines, and the
// rules of the work table wkdenpyo (never more than VoucherLines rows; the current line
// in edit mode after each move).
//
// The pickers and boxes are the ones the form made when it was prepared (by their
// registered names); where a name is not registered, the form makes the core's own form
// once and keeps it.
#include <string>

#include "app/core/Mylib.h"
#include "app/core/U_Bumon_SEL.h"
#include "app/core/U_DM.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3_Texts.h"
#include "app/journal/VoucherRules.h"
#include "app/journal/U_WKTBL0.h"
#include "app/journal/U_WKTBL1.h"
#include "app/journal/U_tekiyou.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using input3::kAutoBumon;
using kolvex::comp::TKOLVEXTable;

const char* const kNoRoom = "これ以上の挿入は出来ません。";
const char* const kApportionedCompound = "自動按分仕訳では複合仕訳は出来ません。単一仕訳にしてください。";
const char* const kNoSuchDepartment = "該当する部門がありません。";
const char* const kNotInputDepartment = "入力部門ではありませんので、選択できません。";
const char* const kDiscardTyped = "入力中の伝票はまだ登録されていません。\r登録せずに閉じてもよろしいですか。";
// Descriptions are cut to this display width.
constexpr int kDescriptionWidth = 40;
// A sub-account code typed shorter than this opens the sub-account picker.
constexpr size_t kSubAccountCodeLength = 3;
// The exchange slots of the two sides.
struct TSideSlots {
  int Code, SubCode, SubName, FlgA, FlgD, FlgF;
};
constexpr TSideSlots kDebitSlots{0, 2, 6, 9, 12, 14};
constexpr TSideSlots kCreditSlots{1, 3, 7, 15, 18, 20};

void FocusOn(ui::TControl* Control) {
  if (Control != nullptr && Control->CanFocus()) Control->SetFocus();
}

std::string TextOf(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }

void SetText(db::TField& F, const std::string& Text) {
  if (Text.empty()) F.Clear();
  else F.SetAsString(Text);
}

void OpenTables(ui::TForm& Form) {
  for (int i = 0; i < Form.ComponentCount(); ++i)
    if (auto* table = dynamic_cast<TKOLVEXTable*>(Form.Components(i)); table && !table->Active()) table->Open();
}

// The picker or box of class T: the one the form made under its registered name, else
// one of the form's own, made on first use.
template <class T>
T& LineForm(TInput3& Form, const char* Registered) {
  if (auto* made = dynamic_cast<T*>(Form.AuxiliaryForm(Registered))) return *made;
  for (int i = 0; i < Form.ComponentCount(); ++i)
    if (auto* own = dynamic_cast<T*>(Form.Components(i))) return *own;
  T* own = ui::TForm::Create<T>(&Form);
  OpenTables(*own);
  return *own;
}

// One row of a work-folder table found by its key; the table is closed again on leaving.
class TWorkRow {
 public:
  TWorkRow(const char* Table, const char* Index) {
    FTable.SetSessionName("BBB");
    FTable.SetDatabaseName("WWW");
    FTable.SetTableName(Table);
    FTable.SetIndexFieldNames(Index);
    FTable.Open();
  }
  ~TWorkRow() {
    try {
      FTable.Close();
    } catch (const std::exception&) {
    }
  }
  bool Find(const std::vector<db::Variant>& Key) { return FTable.FindKey(Key); }
  std::string Text(const char* Field) const { return TextOf(*FTable.FieldByName(Field)); }
  int Int(const char* Field) const { return FTable.FieldByName(Field)->AsInteger(); }

 private:
  TKOLVEXTable FTable;
};

enum class TDepartmentCheck { Missing, Refused, Accepted };

// A department chosen on a line, checked as the data module checks a department made
// current (without the consolidation question; the input-department test unless it is
// 0). Name: the department's name when accepted, "自動按分" for 0.
TDepartmentCheck CheckLineDepartment(const std::string& Code, std::string& Name) {
  int32_t number = 0;
  if (!rtl::TryStrToInt(Code, number)) return TDepartmentCheck::Missing;
  TKOLVEXTable& bumon = *DM->BumonTB;
  const bool wasOpen = bumon.Active();
  if (!wasOpen) bumon.Open();
  bool accepted = false;
  const int heigouShow = DM->heigouShow;
  try {
    if (!bumon.FindKey({db::Variant(int32_t(number))})) {
      if (!wasOpen) bumon.Close();
      return TDepartmentCheck::Missing;
    }
    DM->heigouShow = 1;
    accepted = DM->BumonChk(number != 0);
    if (accepted) Name = number == 0 ? std::string(kAutoBumon) : NarrowSpacesTrim(bumon.FieldByName("Bumonmei")->AsString());
  } catch (...) {
    DM->heigouShow = heigouShow;
    throw;
  }
  DM->heigouShow = heigouShow;
  if (!wasOpen) bumon.Close();
  return accepted ? TDepartmentCheck::Accepted : TDepartmentCheck::Refused;
}

// Whether a line holds anything a user typed: a code, an amount, a tax class or a
// description.
bool LineHoldsInput(const db::TDataSet& W) {
  for (const char* name : {"Lcode", "Rcode", "LKingaku", "RKingaku", "LflgS", "RflgS", "tekiyou1", "tekiyou2"})
    if (!TextOf(*W.FieldByName(name)).empty()) return true;
  return false;
}

// The line numbers of the work table in their order.
std::vector<double> LineNumbers(db::TDataSet& W) {
  std::vector<double> numbers;
  for (W.First(); !W.Eof(); W.Next()) numbers.push_back(W.FieldByName("Sub_No")->AsFloat());
  return numbers;
}

// Gives the lines numbers 1 .. n in their order. Sub_No is part of the key: walking
// from the last line when lines move down and from the first when they move up, no line
// ever takes a number another line still holds.
void RenumberLines(TKOLVEXTable& W, bool FromLast) {
  const std::vector<double> numbers = LineNumbers(W);
  const int n = static_cast<int>(numbers.size());
  for (int k = 0; k < n; ++k) {
    const int i = FromLast ? n - 1 - k : k;
    if (numbers[i] == i + 1) continue;
    if (!W.FindKey({db::Variant(int32_t(CurrentVoucherNo)), db::Variant(numbers[i])})) continue;
    W.Edit();
    W.FieldByName("Sub_No")->SetAsInteger(i + 1);
    W.Post();
  }
}

// The pending text of a line field written into the current line.
void Commit(TKOLVEXTable& W, ui::TDBEdit* Field) {
  if (!db::IsEditMode(W.State())) W.Edit();
  Field->DataLink().UpdateRecord();
}

}  // namespace

// ---- account entry ------------------------------------------------------------------------

void TInput3::CodeFieldEnter(ui::TDBEdit* Field) {
  CodeOnEnter = Field->Text();
  CodeTakenText.clear();
}

void TInput3::AccountEntry(bool Credit, bool Leaving) {
  ui::TDBEdit* field = Credit ? R1 : L1;
  const TSideSlots& slots = Credit ? kCreditSlots : kDebitSlots;
  const char* const side = Credit ? "R" : "L";
  auto column = [side](const char* Name) { return std::string(side) + Name; };
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, field);

  // The code: typed in full, chosen in the account picker near what was typed, or
  // taken from the side's learning box.
  const std::string typed = field->Text();
  // Escape in the picker leaves the line as it was, the focus back in the code box.
  bool picked = true;
  auto pickAccount = [this, &picked](const std::string& Near) {
    auto& picker = LineForm<Tkamoku_SEL>(*this, "Tkamoku_SEL");
    TKOLVEXTable& t = *picker.Table1;
    if (!t.Active()) t.Open();
    t.SetFiltered(false);
    t.FindNearest({db::Variant(Near)});
    picked = ChosenInPicker(picker);
    return picked && t.Active() && !t.IsEmpty() ? t.FieldByName("code")->AsString() : std::string();
  };
  std::string code;
  if (static_cast<int>(typed.size()) >= KamokuCodeLength) {
    code = typed;
  } else if (!typed.empty()) {
    code = pickAccount(typed);
  } else if (!Credit) {
    auto& box = LineForm<TWKTBL0>(*this, "TWKTBL0");
    if (!box.Table1->IsEmpty()) {
      box.ShowModal();
      code = EntryExchange[0];
    } else {
      code = pickAccount("");
    }
  } else {
    auto& box = LineForm<TWKTBL1>(*this, "TWKTBL1");
    box.SetDebitCode(EntryExchange[0]);
    if (!box.Table1->IsEmpty()) {
      box.ShowModal();
      code = EntryExchange[1];
    } else {
      code = pickAccount("");
    }
  }
  if (!picked) {
    // Leaving the box again by Tab with the same text does not open the picker again.
    CodeTakenText = field->Text();
    FocusOn(field);
    return;
  }

  // The code in the department's work accounts: headings, the statement's computed rows
  // and the fixed assets' depreciation cannot be posted to.
  std::string name, taxFlag;
  bool found = false, subAccounts = false;
  {
    TWorkRow account("kamoku", "code");
    found = !code.empty() && account.Find({db::Variant(code)});
    if (found) {
      const int b = account.Int("FlgB"), h = account.Int("FlgH");
      const bool refused = account.Text("FlgA") != "0" || (b == 2 && 20 < h && h < 80) || account.Int("FlgG") == 31;
      EntryExchange[slots.FlgA] = account.Text("FlgA");
      EntryExchange[slots.FlgD] = account.Text("FlgD");
      EntryExchange[slots.FlgF] = account.Text("FlgF");
      subAccounts = account.Text("FlgD") == "1";
      if (refused) {
        code.clear();
      } else {
        name = account.Text("科目名");
        taxFlag = account.Text("FlgF");
      }
    } else {
      code.clear();
    }
  }
  if (!db::IsEditMode(w.State())) w.Edit();
  // A refused or unknown account leaves no tax flag behind on a line without its code.
  SetText(*w.FieldByName(column("flgF")), taxFlag);
  SetText(*w.FieldByName(column("code")), code);
  SetText(*w.FieldByName(column("kamoku")), NarrowSpacesTrim(name));
  if (found && !subAccounts) {
    w.FieldByName(column("Hcode"))->Clear();
    w.FieldByName(column("Hkamoku"))->Clear();
  }

  // With one numbering sequence a debit line takes the current department when it has
  // none yet.
  if (!Credit && SNoPerBumon == 0 && TextOf(*w.FieldByName("flgT")).empty() && !BumonCode.empty()) {
    SetText(*w.FieldByName("flgT"), BumonCode);
    std::string department;
    if (CheckLineDepartment(BumonCode, department) == TDepartmentCheck::Accepted) {
      if (!db::IsEditMode(w.State())) w.Edit();
      SetText(*w.FieldByName("Bumonmei"), department);
    }
  }

  CodeAfterEntry = code;
  EntryExchange[slots.Code] = code;
  if (!Credit) EntryExchange[kCreditSlots.Code].clear();
  if (CheckBox3->Checked() && !code.empty()) ShowBudgetPopup(code);

  CodeTakenText = field->Text();
  if (!found) {
    field->SelectAll();
    FocusOn(field);
  } else if (Leaving) {
    return;
  } else if (subAccounts) {
    FocusOn(Credit ? R3 : L3);
  } else {
    FocusOn(Credit ? R5 : L5);
  }
}

// ---- sub-account entry --------------------------------------------------------------------

void TInput3::SubAccountEntry(bool Credit) {
  ui::TDBEdit* field = Credit ? R3 : L3;
  const TSideSlots& slots = Credit ? kCreditSlots : kDebitSlots;
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, field);
  const std::string account = TextOf(*w.FieldByName(Credit ? "Rcode" : "Lcode"));
  std::string code = field->Text();
  EntryExchange[slots.SubCode] = code;
  if (code.size() < kSubAccountCodeLength) {
    // The picker lists the sub-accounts of the line's account only.
    auto& picker = LineForm<Thojo_SEL>(*this, "Thojo_SEL");
    TKOLVEXTable& t = *picker.Table1;
    if (!t.Active()) t.Open();
    t.SetRange({db::Variant(account)}, {db::Variant(account)});
    t.First();
    bool picked = false;
    try {
      picked = ChosenInPicker(picker);
    } catch (...) {
      t.CancelRange();
      throw;
    }
    if (picked) code = t.IsEmpty() ? std::string() : t.FieldByName("hojo_CD")->AsString();
    t.CancelRange();
    if (!picked) {
      FocusOn(field);
      return;
    }
  }
  // A code that is not one of the account's sub-accounts gets no name: the name of the
  // sub-account found before must not stand beside it.
  EntryExchange[slots.SubName].clear();
  if (!account.empty() && !code.empty()) {
    TWorkRow subAccount("hojokamoku", "kamoku_CD;hojo_CD");
    if (subAccount.Find({db::Variant(account), db::Variant(code)}))
      EntryExchange[slots.SubName] = subAccount.Text("補助科目名");
  }
  if (!db::IsEditMode(w.State())) w.Edit();
  SetText(*w.FieldByName(Credit ? "RHkamoku" : "LHkamoku"), NarrowSpacesTrim(EntryExchange[slots.SubName]));
  SetText(*w.FieldByName(Credit ? "RHcode" : "LHcode"), code);
  FocusOn(Credit ? R5 : L5);
}

// ---- amounts and tax classes --------------------------------------------------------------

void TInput3::AmountKeyPress(ui::TDBEdit* Field, char32_t& Key) {
  // Amounts are whole yen; "/" stands for three zeros.
  if (Key == U'.') {
    Key = 0;
  } else if (Key == U'/') {
    Key = 0;
    Field->SetText(Field->Text() + "000");
    Field->SetSelStart(static_cast<int>(Field->Text().size()));
  }
}

void TInput3::AmountEntry(bool Credit, bool Leaving) {
  // An amount past what every book prints whole is refused where it is typed: nothing
  // of it stays on the line, and the box shows the line's amount again, selected, for
  // the user to type anew.
  ui::TDBEdit* box = Credit ? R5 : L5;
  if (const std::string refusal = TypedAmountRefusal(box->Text()); !refusal.empty()) {
    ui::ShowMessage(refusal);
    db::TField& amount = *DenpyoWTB->FieldByName(Credit ? "RKingaku" : "LKingaku");
    if (!amount.IsNull() && !AmountLimitRefusal("", amount.AsCurrency()).empty()) {
      if (!db::IsEditMode(DenpyoWTB->State())) DenpyoWTB->Edit();
      amount.Clear();
    }
    box->DataLink().Reset();
    if (!Leaving) box->SelectAll();
    return;
  }
  AmountTaken = true;
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, Credit ? R5 : L5);
  if (Credit && !TextOf(*w.FieldByName("Lcode")).empty() && w.FieldByName("RKingaku")->IsNull() &&
      !w.FieldByName("LKingaku")->IsNull())
    w.FieldByName("RKingaku")->SetAsCurrency(w.FieldByName("LKingaku")->AsCurrency());
  const std::string taxFlag = TextOf(*w.FieldByName(Credit ? "RflgF" : "LflgF"));
  db::TField& taxClass = *w.FieldByName(Credit ? "RflgS" : "LflgS");
  ui::TControl* next = nullptr;
  if (!taxFlag.empty()) {
    // The account's tax class is offered only for an account just chosen: a class the
    // user emptied on a line whose account stayed is left empty.
    if (CodeOnEnter != CodeAfterEntry && TextOf(taxClass).empty()) taxClass.SetAsString(taxFlag);
    next = Credit ? R6 : L6;
  } else {
    taxClass.Clear();
    next = Credit ? static_cast<ui::TControl*>(teki1) : R1;
  }
  DataGet2();
  ShowVoucherTotals();
  if (!Leaving) FocusOn(next);
}

// An amount typed and left by Tab, Shift+Tab or a click is taken as Enter takes it: the tax
// class of an account just chosen is offered and the totals follow. Passing through the
// field changes nothing.
void TInput3::AmountFieldExit(bool Credit) {
  const std::string typed = (Credit ? R5 : L5)->Text();
  if (!AmountTaken && DenpyoWTB->Active() && !typed.empty() && typed != AmountOnEnter) AmountEntry(Credit, true);
  if (Credit) R5Exit();
}

void TInput3::TaxClassEntry(bool Credit) {
  Commit(*DenpyoWTB, Credit ? R6 : L6);
  DataGet2();
  FocusOn(Credit ? static_cast<ui::TControl*>(teki1) : R1);
}

void TInput3::R5Exit() {
  // Automatic apportionment splits one amount: its lines cannot be compound.
  if (FormBumonID != 0 || !DenpyoWTB->Active()) return;
  db::TDataSet& w = *DenpyoWTB;
  auto amount = [&w](const char* Name) {
    const db::TField& f = *w.FieldByName(Name);
    return f.IsNull() ? int64_t(0) : f.AsCurrency().Value;
  };
  if (amount("RKingaku") != amount("LKingaku")) ui::ShowMessage(kApportionedCompound);
}

// ---- descriptions -------------------------------------------------------------------------

void TInput3::Description1Entry() {
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, teki1);
  std::string text = TextOf(*w.FieldByName("tekiyou1"));
  const std::string debit = TextOf(*w.FieldByName("Lcode")), credit = TextOf(*w.FieldByName("Rcode"));
  if (text.empty() && !(debit.empty() && credit.empty())) {
    EntryExchange[8].clear();
    EntryExchange[0] = debit;
    EntryExchange[1] = credit;
    LineForm<Ttekiyou>(*this, "Ttekiyou").ShowModal();
    text = EntryExchange[8];
  }
  if (!db::IsEditMode(w.State())) w.Edit();
  SetText(*w.FieldByName("tekiyou1"), CopyLeftBytes(text, kDescriptionWidth));
  FocusOn(teki2);
}

void TInput3::Description2Entry() {
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, teki2);
  SetText(*w.FieldByName("tekiyou2"), CopyLeftBytes(TextOf(*w.FieldByName("tekiyou2")), kDescriptionWidth));
  if (SNoPerBumon == 1) {
    w.MoveBy(1);
    FocusOn(L1);
  } else {
    FocusOn(bumonF);
  }
}

// ---- the line's department and the partner department -------------------------------------

void TInput3::DepartmentEntry() {
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, bumonF);
  std::string code = TextOf(*w.FieldByName("flgT"));
  if (code.empty()) {
    auto& picker = LineForm<TBumon_SEL>(*this, "TBumon_SEL");
    TKOLVEXTable& t = *picker.BumonTB;
    if (!t.Active()) t.Open();
    picker.ShowModal();
    code = t.IsEmpty() ? std::string() : t.FieldByName("code")->AsString();
    if (!db::IsEditMode(w.State())) w.Edit();
    SetText(*w.FieldByName("flgT"), code);
  }
  std::string name;
  switch (CheckLineDepartment(code, name)) {
    case TDepartmentCheck::Missing:
      ui::ShowMessage(kNoSuchDepartment);
      FocusOn(bumonF);
      return;
    case TDepartmentCheck::Refused:
      FocusOn(bumonF);
      return;
    case TDepartmentCheck::Accepted:
      if (!db::IsEditMode(w.State())) w.Edit();
      SetText(*w.FieldByName("Bumonmei"), name);
      w.MoveBy(1);
      FocusOn(L1);
      return;
  }
}

namespace {

// The partner chosen in the department picker among the departments above 0.
void PickPartner(TBumon_SEL& Picker, db::TDataSet& W) {
  TKOLVEXTable& t = *Picker.BumonTB;
  if (!t.Active()) t.Open();
  t.SetFilter("code>0");
  t.SetFiltered(true);
  try {
    t.First();
    Picker.ShowModal();
  } catch (...) {
    t.SetFiltered(false);
    throw;
  }
  const bool chosen = !t.IsEmpty();
  const int code = chosen ? t.FieldByName("code")->AsInteger() : 0;
  const std::string name = chosen ? NarrowSpacesTrim(t.FieldByName("Bumonmei")->AsString()) : std::string();
  t.SetFiltered(false);
  if (!db::IsEditMode(W.State())) W.Edit();
  if (chosen) W.FieldByName("flgW")->SetAsInteger(code);
  else W.FieldByName("flgW")->Clear();
  SetText(*W.FieldByName("naitoriBumonmei"), name);
}

}  // namespace

void TInput3::PartnerEntry() {
  db::TDataSet& w = *DenpyoWTB;
  Commit(*DenpyoWTB, naitoriW1);
  auto& picker = LineForm<TBumon_SEL>(*this, "TBumon_SEL");
  db::TField& partner = *w.FieldByName("flgW");
  if (partner.IsNull() || partner.AsInteger() == 0) {
    PickPartner(picker, w);
  } else {
    TKOLVEXTable& t = *picker.BumonTB;
    if (!t.Active()) t.Open();
    t.SetFiltered(false);
    if (t.FindKey({db::Variant(int32_t(partner.AsInteger()))}) && t.FieldByName("F1")->AsInteger() == 1) {
      SetText(*w.FieldByName("naitoriBumonmei"), NarrowSpacesTrim(t.FieldByName("Bumonmei")->AsString()));
    } else {
      partner.Clear();
      w.FieldByName("naitoriBumonmei")->Clear();
      ui::ShowMessage(kNotInputDepartment);
    }
  }
  w.MoveBy(1);
  FocusOn(L1);
}

void TInput3::naitoriW1DblClick() {
  db::TField& partner = *DenpyoWTB->FieldByName("flgW");
  if (partner.IsNull() || partner.AsInteger() == 0) PickPartner(LineForm<TBumon_SEL>(*this, "TBumon_SEL"), *DenpyoWTB);
}

// ---- the learning boxes -------------------------------------------------------------------

void TInput3::TakeCodeOnLeaving(bool Credit) {
  const std::string typed = (Credit ? R1 : L1)->Text();
  if (typed.empty() || typed == CodeOnEnter || typed == CodeTakenText) return;
  AccountEntry(Credit, true);
}

void TInput3::L1Exit() {
  TakeCodeOnLeaving(false);
  if (L1->Text().empty())
    for (ui::TDBEdit* e : {L2, L3, L4, L5, L6, L7}) e->SetText("");
  const std::string debit = EntryExchange[kDebitSlots.Code];
  if (static_cast<int>(debit.size()) == KamokuCodeLength) LineForm<TWKTBL0>(*this, "TWKTBL0").LearnCode(debit);
}

void TInput3::R1Exit() {
  TakeCodeOnLeaving(true);
  if (R1->Text().empty())
    for (ui::TDBEdit* e : {R2, R3, R4, R5, R6, R7}) e->SetText("");
  const std::string debit = EntryExchange[kDebitSlots.Code], credit = EntryExchange[kCreditSlots.Code];
  if (static_cast<int>(debit.size()) == KamokuCodeLength && static_cast<int>(credit.size()) == KamokuCodeLength)
    LineForm<TWKTBL1>(*this, "TWKTBL1").LearnCode(debit, credit);
}

// ---- copying, inserting, deleting and reverting lines -------------------------------------

void TInput3::L1KeyPress(char32_t& Key) {
  if (Key != U'*') return;
  Key = 0;
  CopyPreviousLine();
}

void TInput3::CopyPreviousLine() {
  db::TDataSet& w = *DenpyoWTB;
  w.CheckBrowseMode();
  if (w.MoveBy(-1) == 0) return;
  // Every column from the debit code through the department name.
  const int first = w.FieldByName("Lcode")->Index(), last = w.FieldByName("Bumonmei")->Index();
  std::vector<db::Variant> values;
  for (int i = first; i <= last; ++i) values.push_back(w.Fields()[i]->AsVariant());
  w.MoveBy(1);
  if (!db::IsEditMode(w.State())) w.Edit();
  for (int i = first; i <= last; ++i) w.Fields()[i]->SetAsVariant(values[i - first]);
  DataGet2();
  ShowVoucherTotals();
  FocusOn(teki1);
}

void TInput3::BitBtn3Click() {
  TKOLVEXTable& w = *DenpyoWTB;
  w.CheckBrowseMode();
  if (w.IsEmpty()) return;
  const int current = static_cast<int>(w.FieldByName("Sub_No")->AsFloat() + 0.5);
  // The last line makes room for the new one: only when nothing was typed into it.
  bool full = current >= VoucherLines;
  if (!full) {
    w.DisableControls();
    w.Last();
    full = LineHoldsInput(w);
    w.EnableControls();
  }
  if (full) {
    w.First();
    w.MoveBy(current - 1);
    ui::ShowMessage(kNoRoom);
    return;
  }
  w.DisableControls();
  try {
    w.Last();
    w.Delete();
    w.Append();
    w.FieldByName("SNo")->SetAsInteger(CurrentVoucherNo);
    w.FieldByName("Sub_No")->SetAsFloat(current - 0.1);
    w.Post();
    RenumberLines(w, true);
  } catch (...) {
    if (db::IsEditMode(w.State())) w.Cancel();
    w.EnableControls();
    throw;
  }
  w.EnableControls();
  // The caret goes to the new empty line, where the user types next; the line that was
  // current stands under it.
  w.First();
  w.MoveBy(current - 1);
  w.Edit();
  FocusOn(L1);
}

void TInput3::BitBtn4Click() {
  TKOLVEXTable& w = *DenpyoWTB;
  w.CheckBrowseMode();
  if (w.IsEmpty()) return;
  const int current = static_cast<int>(w.FieldByName("Sub_No")->AsFloat() + 0.5);
  if (!ui::ConfirmChange("  枝番号" + std::to_string(current) + "  を削除しても良いですか？"))
    return;
  w.DisableControls();
  try {
    w.Delete();
    RenumberLines(w, false);
    w.Append();
    w.FieldByName("SNo")->SetAsInteger(CurrentVoucherNo);
    w.FieldByName("Sub_No")->SetAsInteger(VoucherLines);
    w.Post();
  } catch (...) {
    if (db::IsEditMode(w.State())) w.Cancel();
    w.EnableControls();
    throw;
  }
  w.EnableControls();
  w.First();
  w.MoveBy(current - 1);
  ShowVoucherTotals();
  FocusOn(L1);
}

void TInput3::BitBtn5Click() { DataGet(); }

// ---- closing with typed lines ------------------------------------------------------------

bool TInput3::HasTypedLines() {
  if (VoucherEntryFlag != 1) return false;
  db::TDataSet& w = *DenpyoWTB;
  if (!w.Active() || w.IsEmpty()) return false;
  // The current line, with what is typed in its fields and not yet written to it.
  if (LineHoldsInput(w)) return true;
  for (ui::TDBEdit* e : {L1, R1, teki1, teki2})
    if (!e->Text().empty()) return true;
  w.CheckBrowseMode();
  const int at = static_cast<int>(w.FieldByName("Sub_No")->AsFloat());
  bool typed = false;
  w.DisableControls();
  try {
    for (w.First(); !w.Eof() && !typed; w.Next()) typed = LineHoldsInput(w);
    w.First();
    if (at > 1) w.MoveBy(at - 1);
  } catch (...) {
    w.EnableControls();
    throw;
  }
  w.EnableControls();
  return typed;
}

bool TInput3::ConfirmDiscardTypedLines() {
  if (!HasTypedLines()) return true;
  if (ui::ConfirmChange(kDiscardTyped, ui::mtConfirmation)) return true;
  if (PageControl1->ActivePageIndex() == 0) FocusOn(L1);
  return false;
}

// ---- the work table's rules ---------------------------------------------------------------

void TInput3::DenpyoWTBBeforeInsert() {
  // The grid never holds more than a voucher's lines.
  if (DenpyoWTB->RecordCount() >= VoucherLines) throw rtl::EAbort();
}

void TInput3::DenpyoWTBAfterScroll() {
  // A line the user moved to is in edit mode; walks of the code (controls disabled) are not.
  db::TDataSet& w = *DenpyoWTB;
  if (w.ControlsDisabled() || w.State() != db::dsBrowse || w.IsEmpty()) return;
  w.Edit();
}

}  // namespace app
