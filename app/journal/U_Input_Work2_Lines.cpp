// The voucher tools' commands on journal lines: the range delete, clearing one account's
// sub-account codes, the bulk set and bulk change of tax classes, and the hidden tax-flag
// rebuild and template department change.
//
// The typed values are checked before anything is asked (a class is an integer, an
// account exists), and never pasted into a filter: each command walks the journal and
// decides line by line, in one transaction, so that an error half-way leaves the journal
// as it was.
#include <optional>

#include "app/core/ErrorText.h"
#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/WritableAgain.h"
#include "app/journal/U_Input_Work2.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

// The integer typed into Edit; empty (and told) when it holds something else.
std::optional<int32_t> TypedInteger(const ui::TEdit& Edit) {
  int32_t value = 0;
  // The trimmed text is both what is parsed and what the message quotes: " 12 " gives 12, while
  // "a" is refused as 「a」.
  const std::string text = rtl::Trim(Edit.Text());
  if (rtl::TryStrToInt(text, value)) return value;
  ui::MessageDlg("「" + text + "」は整数ではありませんので、実行できません。", ui::mtError, ui::mbOKOnly);
  return std::nullopt;
}

// A class field of a line: empty when NULL.
std::optional<int> ClassOf(const db::TField& Field) {
  // NULL stays apart from class 0: an empty optional equals no integer, so a bulk change from old
  // class 0 passes over sides without a class.
  if (Field.IsNull()) return std::nullopt;
  return Field.AsInteger();
}

// Shows the wait cursor for as long as the object lives; the destructor gives it back on a return
// and on an exception alike.
class HourGlass {
 public:
  HourGlass() : FSaved(ui::Screen->Cursor()) { ui::Screen->SetCursor(ui::crHourGlass); }
  ~HourGlass() { ui::Screen->SetCursor(FSaved); }

 private:
  // The cursor found at construction rather than a fixed default, so that a wait begun further out
  // is not ended early.
  ui::TCursor FSaved;
};

}  // namespace

// On true, kamokuTB stands on the account, and callers read 科目名, FlgG or FlgF from it at once. The
// table is opened on first use and left open; an empty code finds nothing.
bool TInput_Work2::FindAccount(const std::string& Code) {
  if (!kamokuTB->Active()) kamokuTB->Open();
  return !Code.empty() && kamokuTB->FindKey({db::Variant(Code)});
}

// Calls Change on every line of the journal inside one transaction. Change decides whether the
// line is touched; if it calls Edit it must also Post. True is returned only after the commit, so
// a caller may close the window on it.
bool TInput_Work2::ChangeLines(const std::function<void(TKOLVEXTable&)>& Change) {
  TKOLVEXTable& t = *Table1;
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  HourGlass wait;
  try {
    // Closed and unfiltered first, so that the walk meets the whole journal and not the part an
    // earlier filter left in view.
    t.Close();
    t.SetFiltered(false);
    database.StartTransaction(nullptr);
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) Change(t);
    t.Close();
    database.Commit(true);
    return true;
  } catch (const std::exception& e) {
    try {
      // The exception may come between Edit and Post: the half-changed line is dropped first, then
      // the table closed, then the lines already posted are rolled back.
      if (t.Active() && db::IsEditMode(t.State())) t.Cancel();
      t.Close();
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
    }
    // A second failure during the clean-up is swallowed above, so that the message shows the error
    // that stopped the work.
    ui::MessageDlg(std::string("処理を中止しました。伝票は元のままです。\r") + ErrorText(e), ui::mtError, ui::mbOKOnly);
    return false;
  }
}

// ---- a voucher range deleted --------------------------------------------------------------

void TInput_Work2::Button3Click() {
  if (rtl::Trim(Edit1->Text()).empty() || rtl::Trim(Edit2->Text()).empty()) {
    ui::ShowMessage("実行できません。");
    return;
  }
  // The ends are parsed one after the other, so that a bad first end gives a single message.
  const std::optional<int32_t> first = TypedInteger(*Edit1);
  if (!first) return;
  const std::optional<int32_t> last = TypedInteger(*Edit2);
  if (!last) return;
  if (!ui::ConfirmChange("指定した範囲の伝票を削除します。", ui::mtInformation)) return;
  TKOLVEXQuery& q = *DM->AQuery;
  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  q.Close();
  // Both ends belong to the range, and only SNo is compared, so a voucher goes with all its lines.
  // A reversed range, such as 30005 to 30003, matches nothing and deletes nothing.
  q.SetSQLText("Delete From denpyou1 where SNo>= :PM1 and SNo<=:PM2");
  q.ParamByName("PM1")->SetAsInteger(*first);
  q.ParamByName("PM2")->SetAsInteger(*last);
  database.StartTransaction(nullptr);
  try {
    ExecChangingSQL(q);
    q.Close();
    database.Commit(true);
  } catch (...) {
    // Unlike ChangeLines, this path shows no message itself: it undoes the delete and hands the
    // exception on to the caller.
    q.Close();
    if (database.InTransaction()) database.Rollback();
    throw;
  }
}

// ---- one account's sub-account codes ------------------------------------------------------

void TInput_Work2::Edit3KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  Key = 0;
  const std::string code = rtl::Trim(Edit3->Text());
  // Without a configured length a full code has 5 characters: "52100" is looked up at once, "521"
  // goes on to the picker.
  const size_t full = KamokuCodeLength > 0 ? KamokuCodeLength : 5;
  if (code.empty()) return;
  if (code.size() == full) {
    // An unknown full code blanks the caption; Button7Click repeats the lookup and refuses it
    // there.
    Label31->SetCaption(FindAccount(code) ? kamokuTB->FieldByName("科目名")->AsString() : "");
    return;
  }
  // A partial code: the account picker opens at the nearest code.
  ui::TForm* form = IsFormRegistered("Tkamoku_SEL") ? CreateRegisteredForm("Tkamoku_SEL", this)
                                                    : ui::TForm::Create<Tkamoku_SEL>(this);
  auto* picker = dynamic_cast<Tkamoku_SEL*>(form);
  // Whatever form is registered under this name gets created, so its class is tested; a wrong one
  // is released before the throw, as nothing later would do it.
  if (picker == nullptr) {
    form->Release();
    throw std::logic_error("Tkamoku_SEL is not the account picker");
  }
  // The choice is copied out here because the picker, and its table with it, is released before
  // the values are used.
  std::string chosen, name;
  int flgD = 0;
  bool picked = false;
  try {
    if (!picker->Table1->Active()) picker->Table1->Open();
    picker->Table1->FindNearest({db::Variant(code)});
    picked = ChosenInPicker(*picker);
    // When the picker is accepted over an empty table, the code and name stay empty, and the box
    // and caption are blanked below.
    if (picked && picker->Table1->Active() && !picker->Table1->IsEmpty()) {
      chosen = picker->Table1->FieldByName("code")->AsString();
      name = picker->Table1->FieldByName("科目名")->AsString();
      flgD = picker->Table1->FieldByName("FlgD")->AsInteger();
    }
  } catch (...) {
    picker->Release();
    throw;
  }
  picker->Release();
  // Left with Escape: the box keeps what was typed, and the focus.
  if (!picked) return;
  // FlgD 1 means the account has sub-accounts, whose codes must not be wiped; the box is emptied
  // so that the refused code cannot be run.
  if (flgD == 1) {
    ui::ShowMessage("この科目には補助コードが付いていますので、選択できません。");
    Edit3->SetText("");
    Label31->SetCaption("");
    return;
  }
  Label31->SetCaption(StripSpaces(name));
  Edit3->SetText(chosen);
}

void TInput_Work2::Button7Click() {
  // The code may have been typed without Enter, so this command makes all its checks itself.
  const std::string code = rtl::Trim(Edit3->Text());
  if (code.empty()) {
    ui::ShowMessage("勘定科目が指定されていません。");
    return;
  }
  AkamokuTB->Open();
  bool keptBySubAccounts = false;
  // An account listed in AkamokuTB has sub-accounts; one hit settles it and ends the walk.
  for (AkamokuTB->First(); !AkamokuTB->Eof() && !keptBySubAccounts; AkamokuTB->Next())
    keptBySubAccounts = AkamokuTB->FieldByName("code")->AsString() == code;
  AkamokuTB->Close();
  if (keptBySubAccounts) {
    ui::ShowMessage("補助科目がついている科目ですので処理を中止します。");
    return;
  }
  if (!FindAccount(code)) {
    ui::ShowMessage("科目コード「" + code + "」の勘定科目はありません。");
    return;
  }
  // The caption is still blank when Enter was not pressed; the name then comes from the record
  // FindAccount has just reached.
  if (Label31->Caption().empty()) Label31->SetCaption(StripSpaces(kamokuTB->FieldByName("科目名")->AsString()));
  if (!ui::ConfirmChange(Label31->Caption() + "の補助コードをすべて削除します。")) return;
  ChangeLines([&](TKOLVEXTable& t) {
    const bool debit = t.FieldByName("Lcode")->AsString() == code;
    const bool credit = t.FieldByName("Rcode")->AsString() == code;
    if (!debit && !credit) return;
    t.Edit();
    if (debit) t.FieldByName("LHcode")->Clear();
    if (credit) t.FieldByName("RHcode")->Clear();
    // Placed between Edit and Post, so that a test can break off with a line half changed and
    // earlier lines already posted.
    CheckFailurePoint("Input_Work2 line");
    t.Post();
  });
}

// ---- tax classes ------------------------------------------------------------------------------

void TInput_Work2::Button8Click() {
  // Mode 0 sets default classes, also when nothing is chosen; 1 clears them; 2 clears both sides
  // without looking at accounts, and so needs no class range.
  const int mode = RadioGroup4->ItemIndex() < 0 ? 0 : RadioGroup4->ItemIndex();
  int32_t lowest = 0, highest = 0;
  if (mode != 2) {
    const std::optional<int32_t> low = TypedInteger(*Edit6);
    if (!low) return;
    const std::optional<int32_t> high = TypedInteger(*Edit7);
    if (!high) return;
    lowest = *low;
    highest = *high;
  }
  if (!ui::ConfirmChange("消費税区分を一括設定します。", ui::mtInformation)) return;
  // Both are whole days. Comparing with to + 1 below keeps a line of the last day in the period
  // even when its date carries a time.
  const double from = static_cast<int>(DateEdit1->Date()), to = static_cast<int>(DateEdit2->Date());

  // Per account: whether it is a cash or deposit account (FlgG 1), and its default class.
  struct Account {
    bool found = false, cash = false;
    std::optional<int> defaultClass;
  };
  auto account = [&](const std::string& Code) {
    Account a;
    // An empty or unknown code gives found and cash both false: its own side is given no class,
    // and for the opposite side it counts as no cash account.
    if (!FindAccount(Code)) return a;
    a.found = true;
    a.cash = kamokuTB->FieldByName("FlgG")->AsInteger() == 1;
    a.defaultClass = ClassOf(*kamokuTB->FieldByName("FlgF"));
    return a;
  };
  const bool ok = ChangeLines([&](TKOLVEXTable& t) {
    const double date = t.FieldByName("hizuke")->AsDateTime();
    if (t.FieldByName("hizuke")->IsNull() || date < from || date >= to + 1) return;
    db::TField& debitClass = *t.FieldByName("LflgS");
    db::TField& creditClass = *t.FieldByName("RflgS");
    t.Edit();
    if (mode == 2) {
      debitClass.Clear();
      creditClass.Clear();
    } else {
      const bool equal = t.FieldByName("Lkingaku")->AsCurrency() == t.FieldByName("Rkingaku")->AsCurrency();
      const Account debit = account(t.FieldByName("Lcode")->AsString());
      const Account credit = account(t.FieldByName("Rcode")->AsString());
      // One side of a line: cleared on a transfer whose other side is no cash account,
      // else given (or cleared of) its account's default class when that is in range.
      auto side = [&](db::TField& Class, const Account& Own, const Account& Other) {
        // With 52100 against cash account 10100 at 5000 each, the debit side goes on to the class
        // test and the credit side is cleared, since 52100 is not cash. At 5000 against 4000
        // neither is cleared by this rule.
        if (equal && !Other.cash) {
          Class.Clear();
        } else if (Own.found && Own.defaultClass && *Own.defaultClass >= lowest && *Own.defaultClass <= highest) {
          // Mode 1 looks at the account's default class, not at the one the line holds. A side
          // whose default is missing or out of range keeps its class.
          if (mode == 0) Class.SetAsInteger(*Own.defaultClass);
          else Class.Clear();
        }
      };
      side(debitClass, debit, credit);
      side(creditClass, credit, debit);
    }
    CheckFailurePoint("Input_Work2 line");
    t.Post();
  });
  if (kamokuTB->Active()) kamokuTB->Close();
  // After a failure the window stays open with the typed values.
  if (ok) Close();
}

void TInput_Work2::Button13Click() {
  if (rtl::Trim(Edit4->Text()).empty() || rtl::Trim(Edit5->Text()).empty()) {
    ui::ShowMessage("消費税コードが指定されていませんので変更を実行できませんでした。");
    return;
  }
  const std::optional<int32_t> oldClass = TypedInteger(*Edit4);
  if (!oldClass) return;
  const std::optional<int32_t> newClass = TypedInteger(*Edit5);
  if (!newClass) return;
  if (!ui::ConfirmChange("消費税区分を変更しますので、必ずバックアップを取ってください。復元は出来ません。実行してもよいですか？"))
    return;
  // Equal classes would change no line, so the walk is spared.
  if (*oldClass == *newClass) return;
  ChangeLines([&](TKOLVEXTable& t) {
    db::TField& debitClass = *t.FieldByName("LflgS");
    db::TField& creditClass = *t.FieldByName("RflgS");
    // Both sides are matched before either is set; one line may change on both.
    const bool debit = ClassOf(debitClass) == *oldClass;
    const bool credit = ClassOf(creditClass) == *oldClass;
    if (!debit && !credit) return;
    t.Edit();
    if (debit) debitClass.SetAsInteger(*newClass);
    if (credit) creditClass.SetAsInteger(*newClass);
    CheckFailurePoint("Input_Work2 line");
    t.Post();
  });
}

// ---- hidden commands --------------------------------------------------------------------------

void TInput_Work2::Button9Click() {
  if (!ui::ConfirmChange("消費税フラグの再構築を実行してもよいですか。", ui::mtWarning, ui::mbYesNoCancel)) return;
  auto hasClass = [&](const std::string& Code) {
    // An account that does not exist counts as one without a class, so its side is cleared too.
    return FindAccount(Code) && !kamokuTB->FieldByName("FlgF")->IsNull();
  };
  ChangeLines([&](TKOLVEXTable& t) {
    t.Edit();
    if (!hasClass(t.FieldByName("Lcode")->AsString())) t.FieldByName("LflgS")->Clear();
    if (!hasClass(t.FieldByName("Rcode")->AsString())) t.FieldByName("RflgS")->Clear();
    // A zero amount becomes NULL: 100 against 0 is stored as 100 against nothing.
    for (const char* amount : {"Lkingaku", "Rkingaku"}) {
      db::TField& f = *t.FieldByName(amount);
      if (!f.IsNull() && f.AsCurrency() == rtl::Currency()) f.Clear();
    }
    CheckFailurePoint("Input_Work2 line");
    t.Post();
  });
  if (kamokuTB->Active()) kamokuTB->Close();
}

void TInput_Work2::Button14Click() {
  const std::string oldText = rtl::Trim(Edit8->Text()), newText = rtl::Trim(Edit9->Text());
  if (oldText.empty() || newText.empty()) return;
  const int oldDepartment = rtl::StrToIntDef(oldText, -1), newDepartment = rtl::StrToIntDef(newText, -1);
  TKOLVEXQuery& q = *DM->WQuery;
  // The second statement moves FlgT along with GID, so that the lines of a template carry the same
  // department as the template.
  for (const char* sql : {"update DmemH Set GID=:PM2 where GID=:PM1",
                          "update Dmem Set GID=:PM2 , FlgT=:PM2 where GID=:PM1"}) {
    q.Close();
    q.SetSQLText(sql);
    q.ParamByName("PM1")->SetAsInteger(oldDepartment);
    q.ParamByName("PM2")->SetAsInteger(newDepartment);
    ExecChangingSQL(q);
    q.Close();
  }
}

}  // namespace app
