// The cash book's entry side: how Enter walks through a list row and opens the account
// and sub-account pickers and the description box, the names derived for each row, and
// the checks a row passes before it is posted into InputMoto.
//
// The pickers of the core are positioned on their table Table1 before they are shown and
// read after they closed. The description box belongs to a later unit and is opened by
// its registered name "Ttekiyou"; while no such box is registered the step is skipped.

#include <optional>

#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_input4.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kBranchQuestion = "枝番追加ですか？";
const char* const kNotApportioned = "この科目は按分対象科目ではありません。";
const char* const kNoSubAccounts = " この科目には補助コードはありませんので、補助コードを削除します。";
const char* const kBadSubAccount = "不正な補助コードです。もしくは補助コードがありません。";
const char* const kSameDate = "同じ伝票番号には同じ日付で入力してください。";
const char* const kVoucherDateSQL = "Select * from denpyou1 Where SNo=:PM1  Order By Sub_No ";
// The mark a wrong or missing other sub-account gets; the write-back stops at it.
const char* const kBadSubAccountMark = "???";
// An account code typed this long is taken without the picker.
constexpr size_t kFullCodeLength = 5;

// The list's columns by position.
enum : int {
  colSNo = 0,
  colDate = 2,
  colBCode = 3,
  colKamokumei = 4,
  colBHcode = 5,
  colHojomei = 6,
  colReceipt = 7,
  colPayment = 8,
  colTekiyou1 = 9,
  colTekiyou2 = 10,
};

TKOLVEXTable* NewYearTable(db::TComponent* Owner, const char* Name, const char* Table, const char* Index) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("AAA");
  t->SetTableName(Table);
  t->SetIndexFieldNames(Index);
  return t;
}

TKOLVEXQuery* NewQuery(db::TComponent* Owner, const char* Name, const char* SQL) {
  auto* q = new TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("AAA");
  q->SetSQLText(SQL);
  return q;
}

void OpenIfClosed(db::TDataSet& D) {
  if (!D.Active()) D.Open();
}

void SetText(db::TField& F, const std::string& Text) {
  if (Text.empty()) F.Clear();
  else F.SetAsString(FitText(Text, F));
}

// Shows the picker TPicker, its table positioned by Prepare, and gives Field of the row
// chosen (empty for an empty table); nullopt when the picker was left without a choice.
template <class TPicker, class TPrepare>
std::optional<std::string> RunPicker(db::TComponent* Owner, const char* Field, TPrepare Prepare) {
  TPicker* picker = ui::TForm::Create<TPicker>(Owner);
  std::optional<std::string> picked;
  try {
    TKOLVEXTable& table = *picker->Table1;
    OpenIfClosed(table);
    Prepare(table);
    if (ChosenInPicker(*picker))
      picked = table.Active() && !table.IsEmpty() ? table.FieldByName(Field)->AsString() : std::string();
  } catch (...) {
    picker->Release();
    throw;
  }
  picker->Release();
  return picked;
}

}  // namespace

void Tinput4::CreateEntryParts() {
  DateQry = NewQuery(this, "DateQry", kVoucherDateSQL);
  YKamokuTB = NewYearTable(this, "YKamokuTB", "kamoku", "code");
  YHojoTB = NewYearTable(this, "YHojoTB", "hojokamoku", "kamoku_CD;hojo_CD");
  AnbunTB = NewYearTable(this, "AnbunTB", "anbunwari", "code");
  for (TKOLVEXTable* t : {YKamokuTB, YHojoTB, AnbunTB}) t->SetReadOnly(true);
}

// ---- lookups ------------------------------------------------------------------------------------

bool Tinput4::FindAccount(const std::string& Code) {
  if (Code.empty()) return false;
  OpenIfClosed(*YKamokuTB);
  return YKamokuTB->FindKey({db::Variant(Code)});
}

int Tinput4::AccountFlag(const char* Name) { return YKamokuTB->FieldByName(Name)->AsInteger(); }

void Tinput4::EditRow() {
  if (!db::IsEditMode(InputMoto->State())) InputMoto->Edit();
}

void Tinput4::InputMotoCalcFields() {
  db::TDataSet& d = *InputMoto;
  const std::string bcode = d.FieldByName("BCode")->AsString();
  db::TField& kamokumei = *d.FieldByName("kamokumei");
  db::TField& hojomei = *d.FieldByName("hojomei");
  if (FindAccount(bcode)) SetText(kamokumei, NarrowSpacesTrim(YKamokuTB->FieldByName("科目名")->AsString()));
  const std::string bh = d.FieldByName("BHcode")->AsString();
  if (bcode.empty() || bh.empty()) return;
  OpenIfClosed(*YHojoTB);
  if (YHojoTB->FindKey({db::Variant(bcode), db::Variant(bh)}))
    SetText(hojomei, YHojoTB->FieldByName("補助科目名")->AsString());
}

// ---- keys and clicks in the list ------------------------------------------------------------------

void Tinput4::DBGrid1KeyDown(uint16_t& Key) {
  if (Key == ui::VK_LEFT) {
    Key = 0;
    const int column = DBGrid1->SelectedIndex();
    if (column > 0) DBGrid1->SetSelectedIndex(column - 1);
    return;
  }
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  // What was typed into the cell is the field's value from here on.
  DBGrid1->SetEditorMode(false);
  EnterInColumn(DBGrid1->SelectedIndex());
}

void Tinput4::DBGrid1CellClick(int Column) {
  // The name columns are derived: the cursor goes on to the code after them.
  if (Column == colKamokumei || Column == colHojomei) DBGrid1->SetSelectedIndex(Column + 1);
}

void Tinput4::InputMotoAfterInsert() {
  if (Loading != 1) DBGrid1->SetSelectedIndex(colSNo);
}

void Tinput4::EnterInColumn(int Column) {
  db::TDataSet& d = *InputMoto;
  if (Column == colSNo && (d.FieldByName("SNo")->IsNull() || d.FieldByName("SNo")->AsInteger() == 0)) {
    // A row just inserted: it becomes a line of the voucher above or a new voucher.
    if (ui::MessageDlg(kBranchQuestion, ui::mtConfirmation, ui::mbYesNo) == ui::mrYes) Button2Click();
    else Button1Click();
    return;
  }
  switch (Column) {
    case colBCode:
      TakeOtherAccount();
      return;
    case colBHcode:
      if (d.FieldByName("BHcode")->AsString().empty() && FindAccount(d.FieldByName("BCode")->AsString()) &&
          AccountFlag("FlgD") == 1) {
        SubAccountStep();
        return;
      }
      DBGrid1->SetSelectedIndex(colHojomei);
      break;
    case colTekiyou1:
      DescriptionStep();
      break;
    case colReceipt:
    case colPayment: {
      // An amount past what every book prints whole stays in its cell to be mended.
      const char* name = Column == colReceipt ? "Ikingaku" : "Okingaku";
      const db::TField& amount = *d.FieldByName(name);
      const std::string refusal = AmountLimitRefusal(Column == colReceipt ? "収入金額" : "支出金額",
                                                     amount.IsNull() ? std::nullopt
                                                                     : std::optional<rtl::Currency>(amount.AsCurrency()));
      if (!refusal.empty()) {
        ui::ShowMessage(refusal);
        return;
      }
      break;
    }
    default:
      break;
  }
  NextColumn();
}

void Tinput4::NextColumn() {
  const int column = DBGrid1->SelectedIndex();
  DBGrid1->SetSelectedIndex(column == colTekiyou2 ? colSNo : column + 1);
}

void Tinput4::TakeOtherAccount() {
  db::TDataSet& d = *InputMoto;
  std::string code = d.FieldByName("BCode")->AsString();
  if (code.size() < kFullCodeLength) {
    EditRow();
    const std::string at = code.empty() ? LastBCode : code;
    const std::optional<std::string> picked = RunPicker<Tkamoku_SEL>(this, "code", [&](TKOLVEXTable& T) {
      if (!at.empty()) T.FindNearest({db::Variant(at)});
    });
    // Left with Escape: the cell keeps what was typed and the cursor stays in it.
    if (!picked) {
      DBGrid1->SetSelectedIndex(colBCode);
      return;
    }
    code = *picked;
  }
  if (code != d.FieldByName("BCode")->AsString()) {
    EditRow();
    SetText(*d.FieldByName("BCode"), code);
  }
  LastBCode = code;

  if (FindAccount(code)) {
    OpenIfClosed(*AnbunTB);
    const bool apportioned =
        AnbunTB->FindKey({db::Variant(code)}) && AnbunTB->FieldByName("合計")->AsInteger() == 1000;
    if (CashBumonCode == "0" && !apportioned) {
      ui::ShowMessage(kNotApportioned);
      EditRow();
      d.FieldByName("BCode")->Clear();
      return;
    }
    if (AccountFlag("FlgD") == 1) {
      SubAccountStep();
      return;
    }
    // One column before the amount, which the last step moves to.
    DBGrid1->SetSelectedIndex(AccountFlag("FlgC") == 1 ? colHojomei : colReceipt);
  }
  NextColumn();
}

void Tinput4::SubAccountStep() {
  db::TDataSet& d = *InputMoto;
  const std::string bcode = d.FieldByName("BCode")->AsString();
  const std::optional<std::string> picked = RunPicker<Thojo_SEL>(this, "hojo_CD", [&](TKOLVEXTable& T) {
    T.SetRange({db::Variant(bcode)}, {db::Variant(bcode)});
    T.First();
  });
  if (!picked) {
    DBGrid1->SetSelectedIndex(colBHcode);
    return;
  }
  if (*picked != d.FieldByName("BHcode")->AsString()) {
    EditRow();
    SetText(*d.FieldByName("BHcode"), *picked);
  }
  if (FindAccount(bcode)) DBGrid1->SetSelectedIndex(AccountFlag("FlgC") == 1 ? colReceipt : colPayment);
}

void Tinput4::DescriptionStep() {
  db::TDataSet& d = *InputMoto;
  LastBCode = d.FieldByName("BCode")->AsString();
  if (!d.FieldByName("tekiyou1")->AsString().empty() || LastBCode.empty()) return;
  // The box offers the descriptions learnt for the pair debit, credit.
  const bool payment = !d.FieldByName("Okingaku")->IsNull();
  EntryExchange[0] = payment ? LastBCode : CashCode;
  EntryExchange[1] = payment ? CashCode : LastBCode;
  BumonCode = CashBumonCode;
  EntryExchange[8].clear();
  if (!IsFormRegistered("Ttekiyou")) return;
  ui::TForm* box = CreateRegisteredForm("Ttekiyou", this);
  try {
    box->ShowModal();
  } catch (...) {
    box->Release();
    throw;
  }
  box->Release();
  EditRow();
  SetText(*d.FieldByName("tekiyou1"), EntryExchange[8]);
}

// ---- the row checks ---------------------------------------------------------------------------------

void Tinput4::InputMotoBeforePost() {
  if (ChecksOn != 1) return;
  db::TDataSet& d = *InputMoto;
  const std::string name = d.FieldByName("SNo")->AsString() + "-" + d.FieldByName("Sub_No")->AsString();
  const std::string bcode = d.FieldByName("BCode")->AsString();
  const std::string bh = d.FieldByName("BHcode")->AsString();
  if (FindAccount(bcode)) {
    const bool keptBySubAccounts = AccountFlag("FlgD") == 1;
    if (!keptBySubAccounts && !bh.empty()) {
      ui::ShowMessage(name + kNoSubAccounts);
      d.FieldByName("BHcode")->Clear();
    } else if (keptBySubAccounts) {
      OpenIfClosed(*YHojoTB);
      YHojoTB->FindNearest({db::Variant(bcode)});
      const bool hasSubAccounts = !YHojoTB->Eof() && YHojoTB->FieldByName("kamoku_CD")->AsString() == bcode;
      if (hasSubAccounts && (bh.empty() || !YHojoTB->FindKey({db::Variant(bcode), db::Variant(bh)}))) {
        ui::ShowMessage(name + kBadSubAccount);
        d.FieldByName("BHcode")->SetAsString(kBadSubAccountMark);
        return;
      }
    }
  }

  // Every line of a voucher carries the date of its first line.
  if (d.FieldByName("SNo")->IsNull()) return;
  DateQry->Close();
  DateQry->ParamByName("PM1")->SetAsInteger(d.FieldByName("SNo")->AsInteger());
  DateQry->Open();
  DateQry->First();
  const rtl::TDateTime voucherDate = DateQry->IsEmpty() ? 0 : DateQry->FieldByName("hizuke")->AsDateTime();
  if (!DateQry->Eof()) DateQry->Next();
  const bool several = !DateQry->Eof();
  DateQry->Close();
  db::TField& hizuke = *d.FieldByName("hizuke");
  if (several && (hizuke.IsNull() || hizuke.AsDateTime() != voucherDate)) {
    ui::ShowMessage(name + kSameDate);
    hizuke.SetAsDateTime(voucherDate);
    DBGrid1->SetSelectedIndex(colDate);
  }
}

}  // namespace app
