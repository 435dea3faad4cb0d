// The voucher form's journal search page "仕訳検索": the condition fields and their Enter
// chain, the department choice, the search into wdenpyo, its totals, the corrections of
// the result grid and their write-back, the print and the export.
//
// Corrections reach denpyou1 only as whole vouchers that still pass the save's checks:
// "変更を確定" puts each touched voucher together as it will stand (its stored lines with
// the edited ones in their places), checks it as the voucher form's save does, and
// writes every edited row in one transaction, or none.
#include "app/journal/U_Input3_Search.h"

#include <map>

#include "app/core/ErrorText.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {

// Button15Click copies the first 21 columns by position: the 17 of denpyou1, then the four names,
// so a column added before them would shift the copy. The text ends in "where" and needs a
// condition after it, which BuildSearchWhere's period supplies.
const char* const kSearchSelect =
    "Select denpyou1.*, Lk.\"科目名\" Lkamokumei, Rk.\"科目名\" Rkamokumei, LH.\"補助科目名\" LHkamokumei,"
    " RH.\"補助科目名\" RHkamokumei, Bumon.code BumonCD, Bumon.Bumonmei, B.Bumonmei naitoribumonmei,"
    " Lk.flgD LflgD, Rk.flgD RflgD,  Lk.flgF LflgF, Rk.flgF RflgF "
    " from denpyou1 Left Join kamoku as LK On denpyou1.Lcode=LK.code "
    " Left Join kamoku as RK On denpyou1.Rcode=RK.code"
    " Left Join hojokamoku as LH On denpyou1.Lcode=LH.kamoku_CD AND denpyou1.LHcode=LH.hojo_CD "
    " Left Join hojokamoku as RH On denpyou1.Rcode=RH.kamoku_CD AND denpyou1.RHcode=RH.hojo_CD "
    " Left Join Bumon On denpyou1.FlgT=Bumon.Code Left Join Bumon As B On denpyou1.FlgW=B.Code where ";
const char* const kSearchOrder = " Order By SNo,SuB_No";

namespace {

using kolvex::comp::TKOLVEXDatabase;
using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

const char* const kNotFound = "該当なし";
const char* const kNotInputBumon = "ここは[入力部門]ではありませんので、選択できません。";
const char* const kSaveEdits = "変更したデータを保存しますか。";
const char* const kNotAmount = "金額は数字で入力してください。";
const char* const kMixedMarks =
    "整理伝票[*1]と未決済伝票[*2]の印は、伝票のすべての行で同じにしてください。";
const char* const kGoneRows = "次の行は仕訳にありませんので、書き込めませんでした。\r";
const char* const kWriteFailed = "データの書込みに失敗しましたので、どの行も書き込んでいません。\r[エラー] ";
// The point a test makes fail to see a write-back broken off between two rows.
const char* const kWritePoint = "search write-back";
// An upper amount of "0" searches without an upper bound.
const char* const kNoUpperBound = "99999999999.9";

// Columns of the result grid that look their code up on Enter, with the code column of
// the account a sub-account belongs to (empty for an account) and the name column.
struct TLookupColumn {
  int Column;
  const char* Code;
  const char* Account;
  const char* Name;
};
// Column is compared with the grid's SelectedIndex, so moving a grid column means changing this
// table. Enter in column 10, for instance, looks up LHcode under the row's Lcode and fills
// LHkamokumei.
constexpr TLookupColumn kLookupColumns[] = {
    {8, "Lcode", "", "Lkamokumei"},
    {10, "LHcode", "Lcode", "LHkamokumei"},
    {13, "Rcode", "", "Rkamokumei"},
    {15, "RHcode", "Rcode", "RHkamokumei"},
};
constexpr int kResultColumns = 21;  // the journal's 17 columns and the four names

// An amount as typed: digits with thousands separators and a decimal point.
bool ParseAmount(const std::string& Text, rtl::Currency& Value) {
  std::string plain;
  // "3,000" becomes "3000" here; the separators play no part in the value.
  for (char c : Text)
    if (c != ',') plain += c;
  if (plain.empty()) return false;
  // "0 or 1=1" stops at its first space. Text such as "1-2" passes this loop and is left to
  // TryStrToCurr.
  for (char c : plain)
    if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return rtl::TryStrToCurr(plain, Value);
}

void OpenIfClosed(db::TDataSet& D) {
  if (!D.Active()) D.Open();
}

// A row with 5000 on both sides is a single entry; a compound line, with an amount on one side
// only, is not.
bool SingleEntry(const db::TDataSet& D) {
  return D.FieldByName("Lkingaku")->AsString() == D.FieldByName("Rkingaku")->AsString();
}

// Sub_No only tells lines apart within one voucher, so a row is identified by both numbers.
std::pair<int, int> RowKey(const db::TDataSet& D) {
  return {D.FieldByName("SNo")->AsInteger(), D.FieldByName("Sub_No")->AsInteger()};
}

// Shows the picker the form made (or a new one), its table positioned by Prepare; the
// caller reads the table's current row afterwards. Null when the table is empty; Picked
// false when the picker was left without a choice.
template <class TPicker, class TPrepare>
TKOLVEXTable* RunPicker(TInput3& Form, const char* Name, TPrepare Prepare, TPicker*& Owned, bool& Picked) {
  // A picker of the form leaves Owned null. A new one is handed to the caller through Owned, and
  // the caller must release it.
  auto* picker = dynamic_cast<TPicker*>(Form.AuxiliaryForm(Name));
  if (picker == nullptr) picker = Owned = ui::TForm::Create<TPicker>(&Form);
  TKOLVEXTable& table = *picker->Table1;
  OpenIfClosed(table);
  Prepare(table);
  Picked = ChosenInPicker(*picker);
  // The pointer is into the picker's own table, so the caller reads the row before it calls
  // ReleasePicker.
  return table.Active() && !table.IsEmpty() ? &table : nullptr;
}

// Does nothing for a picker the form made, since Owned is null then. The key handlers call it on
// the exception path too, so that a picker made for one look-up does not stay behind.
template <class TPicker>
void ReleasePicker(TPicker* Owned) {
  if (Owned != nullptr) Owned->Release();
}

}  // namespace

// ---- the condition --------------------------------------------------------------------------

TSearchWhere BuildSearchWhere(const TSearchConditions& C) {
  TSearchWhere w;
  std::string& s = w.Where;
  auto param = [&](const char* Name, const db::Variant& Value) { w.Params.push_back({Name, Value}); };
  // Each part brings its own leading space, so " LCode=:PL" joined with " FlgT=2" gives "
  // LCode=:PL AND FlgT=2".
  auto join = [&](const std::string& Part) { s += (s.empty() ? "" : " AND") + Part; };

  // The same code in both fields means either side: 10100 twice finds the lines that debit it and
  // those that credit it. Two different codes must both match on one line.
  if (!C.L.empty() && C.L == C.R) s = " (LCode=:PL OR RCode=:PR)";
  else if (!C.L.empty() && !C.R.empty()) s = " LCode=:PL AND RCode=:PR";
  else if (!C.L.empty()) s = " LCode=:PL";
  else if (!C.R.empty()) s = " RCode=:PR";
  // The values are pushed under the same tests that put their names into the text, so that each
  // placeholder gets a value and no value lacks its placeholder.
  if (!C.L.empty()) param("PL", db::Variant(C.L));
  if (!C.R.empty()) param("PR", db::Variant(C.R));

  if (!C.LH.empty() && C.LH == C.RH) join(" (LHcode=:PLH OR RHcode=:PRH)");
  else if (!C.LH.empty() && !C.RH.empty()) join(" LHcode=:PLH AND RHcode=:PRH");
  else if (!C.LH.empty()) join(" LHcode=:PLH");
  else if (!C.RH.empty()) join(" RHcode=:PRH");
  if (!C.LH.empty()) param("PLH", db::Variant(C.LH));
  if (!C.RH.empty()) param("PRH", db::Variant(C.RH));

  if (!C.T.empty()) {
    join(" (tekiyou1 Like :PT1 or tekiyou2 Like :PT2)");
    param("PT1", db::Variant("%" + C.T + "%"));
    param("PT2", db::Variant("%" + C.T + "%"));
  }
  // The department is the form's own number, not a typed value.
  if (!C.BumonCode.empty()) join(" FlgT=" + std::to_string(std::stoi(C.BumonCode)));

  const std::string a = rtl::Trim(C.A);
  std::string b = rtl::Trim(C.B);
  // Only the text "0" is replaced; an empty upper field adds no upper condition at all.
  if (b == "0") b = kNoUpperBound;
  rtl::Currency from{}, to{};
  // Where is incomplete when Error is set, so the caller has to test Error before it uses the
  // condition.
  if ((!a.empty() && !ParseAmount(a, from)) || (!b.empty() && !ParseAmount(b, to))) {
    w.Error = kNotAmount;
    return w;
  }
  std::string amounts;
  if (!a.empty() && !b.empty())
    amounts = "((Lkingaku>=:PA1 AND Lkingaku<=:PB1) Or (Rkingaku>=:PA2 AND Rkingaku<=:PB2)) ";
  else if (!a.empty()) amounts = "((Lkingaku>=:PA1) or (Rkingaku>=:PA2)) ";
  else if (!b.empty()) amounts = "((Lkingaku<=:PB1) or (Rkingaku<=:PB2)) ";
  if (!amounts.empty()) {
    // The parentheses keep the Or between the two sides from reaching into the other conditions.
    // With L "52100" and A "1200" a line needs the code and, on either side, at least 1200.
    s = s.empty() ? amounts : "(" + s + ") AND " + amounts;
    if (!a.empty()) param("PA1", db::Variant(from)), param("PA2", db::Variant(from));
    if (!b.empty()) param("PB1", db::Variant(to)), param("PB2", db::Variant(to));
  }

  // The period is added in every search that gets this far, so the condition is not empty after
  // the select's "where", and the Kind parts below can begin with AND.
  join(" hizuke>=:PM1 AND hizuke<=:PM2");
  // FlgU and FlgV are tested for 1, but FlgW holds a department's code (the select joins Bumon on
  // it), hence the test for 1 or more.
  if (C.Kind == 1) s += " AND FlgU=1 ";
  else if (C.Kind == 2) s += " AND FlgV=1 ";
  else if (C.Kind == 3) s += " AND FlgW>=1 ";
  return w;
}

TSearchParts::TSearchParts(db::TComponent* Owner) : db::TComponent(Owner) {}
// Defined here because the header only declares the report classes, and destroying the unique_ptrs
// needs their full definitions.
TSearchParts::~TSearchParts() = default;

// ---- the page ---------------------------------------------------------------------------------

void TInput3::ShowSearchPage() {
  PanelH2->Show();
  // The item's position in the list is the department's number; ComboBox2Change relies on the same
  // match.
  ComboBox2->SetItemIndex(FormBumonID);
  ComboBox2->SetVisible(RadioGroup3->ItemIndex() == 1);
  DBNavigator1->SetDataSource(DSwdenpyo);
  if (Lcode->CanFocus()) Lcode->SetFocus();
}

// Serves both account fields. A code shorter or longer than KamokuCodeLength opens the picker, one
// of full length is looked up directly, and an empty field clears the name. Focus then goes from
// debit to credit, and from credit to the description.
void TInput3::CodeFieldKeyDown(ui::TEdit* Field, uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  ui::TLabel* name = Field == Lcode ? Lkamokumei : Rkamokumei;
  std::string code = rtl::Trim(Field->Text());
  if (!code.empty() && static_cast<int>(code.size()) != KamokuCodeLength) {
    Tkamoku_SEL* owned = nullptr;
    bool picked = false;
    try {
      TKOLVEXTable* t = RunPicker<Tkamoku_SEL>(
          *this, "Tkamoku_SEL", [&](TKOLVEXTable& T) { T.FindNearest({db::Variant(code)}); }, owned, picked);
      if (t != nullptr && picked) {
        Field->SetText(t->FieldByName("code")->AsString());
        name->SetCaption(NarrowSpacesStrip(t->FieldByName("科目名")->AsString()));
      }
    } catch (...) {
      ReleasePicker(owned);
      throw;
    }
    // Released only now, after the code and the name have been read from the picker's table.
    ReleasePicker(owned);
    // Left with Escape: the box keeps what was typed and the focus.
    if (!picked) {
      if (Field->CanFocus()) Field->SetFocus();
      return;
    }
  } else if (!code.empty()) {
    TKOLVEXTable& accounts = *DM->WkamokuTB;
    OpenIfClosed(accounts);
    // The return skips the move to the next field, so the focus stays on the unknown code.
    if (!accounts.FindKey({db::Variant(code)})) {
      name->SetCaption(kNotFound);
      return;
    }
    name->SetCaption(NarrowSpacesStrip(accounts.FieldByName("科目名")->AsString()));
  } else {
    name->SetCaption("");
  }
  ui::TEdit* next = Field == Lcode ? Rcode : tekiyo;
  if (next->CanFocus()) next->SetFocus();
}

// Unlike the account fields, any text here opens the picker, even a complete sub-account code.
// Only an emptied field goes on without it.
void TInput3::SubCodeFieldKeyDown(ui::TEdit* Field, uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  const bool debit = Field == LHcode;
  ui::TLabel* name = debit ? LHkamokumei : RHkamokumei;
  const std::string account = rtl::Trim((debit ? Lcode : Rcode)->Text());
  if (!rtl::Trim(Field->Text()).empty()) {
    Thojo_SEL* owned = nullptr;
    bool picked = false;
    try {
      TKOLVEXTable* t = RunPicker<Thojo_SEL>(
          *this, "Thojo_SEL",
          [&](TKOLVEXTable& T) {
            // The form's own picker is used again and again, so a range left from another account
            // is lifted when no account is typed.
            if (account.empty()) T.CancelRange();
            else T.SetRange({db::Variant(account)}, {db::Variant(account)});
            T.First();
          },
          owned, picked);
      if (t != nullptr && picked) {
        Field->SetText(t->FieldByName("hojo_CD")->AsString());
        name->SetCaption(NarrowSpacesStrip(t->FieldByName("補助科目名")->AsString()));
      }
      // The range is dropped after the row has been read, so that the form's picker does not stay
      // limited to this account.
      if (t != nullptr && !account.empty()) t->CancelRange();
    } catch (...) {
      ReleasePicker(owned);
      throw;
    }
    ReleasePicker(owned);
    if (!picked) {
      if (Field->CanFocus()) Field->SetFocus();
      return;
    }
  } else {
    name->SetCaption("");
  }
  ui::TEdit* next = debit ? RHcode : tekiyo;
  if (next->CanFocus()) next->SetFocus();
}

void TInput3::RadioGroup3Click() { ComboBox2->SetVisible(RadioGroup3->ItemIndex() == 1); }

void TInput3::ComboBox2Change() {
  const int index = ComboBox2->ItemIndex();
  if (index < 0) return;
  TKOLVEXTable& bumon = *DM->BumonTB;
  OpenIfClosed(bumon);
  if (bumon.FindKey({db::Variant(int32_t(index))})) {
    // heigouShow is 1 only while BumonChk runs. It is put back on the exception path as well, or
    // the flag would outlast this choice.
    DM->heigouShow = 1;
    bool accepted = false;
    try {
      accepted = DM->BumonChk(index != 0);
    } catch (...) {
      DM->heigouShow = 0;
      throw;
    }
    DM->heigouShow = 0;
    if (!accepted) {
      ComboBox2->SetItemIndex(FormBumonID);
      return;
    }
  }
  // Department 0 passes without the list. For the others the length is tested before the element
  // is read, so a number past the end is refused like one whose flag is not 1.
  if (index != 0 && (index >= static_cast<int>(BumonF1List.size()) || BumonF1List[index] != 1)) {
    ui::ShowMessage(kNotInputBumon);
    ComboBox2->SetItemIndex(FormBumonID);
    return;
  }
  // The form's department changes only after both checks. A refusal before this point just sets
  // the box back to FormBumonID.
  FormBumonID = index;
  FormBumonCode = std::to_string(index);
  FormBumonName = ComboBox2->Items()[index];
  if (Query5 != nullptr) Query5->SetFilter("FlgT=" + FormBumonCode);
}

// ---- the search ------------------------------------------------------------------------------

void TInput3::Button15Click() {
  // Offers pending edits before the result is replaced. After a "No" the search goes on and the
  // edits are lost with the old rows, unless an amount is refused below.
  Button10->Click();
  TSearchConditions c;
  c.L = rtl::Trim(Lcode->Text());
  c.R = rtl::Trim(Rcode->Text());
  c.LH = rtl::Trim(LHcode->Text());
  c.RH = rtl::Trim(RHcode->Text());
  c.T = tekiyo->Text();
  c.A = kinA->Text();
  c.B = kinB->Text();
  if (RadioGroup3->ItemIndex() == 1) c.BumonCode = FormBumonCode;
  c.Kind = std::max(0, RadioGroup6->ItemIndex());
  // Built before anything is closed or emptied, so a refused amount leaves the last result and its
  // edits in the grid.
  const TSearchWhere where = BuildSearchWhere(c);
  if (!where.Error.empty()) {
    ui::ShowMessage(where.Error);
    if (kinA->CanFocus()) kinA->SetFocus();
    return;
  }

  Button15->SetEnabled(false);
  ui::Screen->SetCursor(ui::crHourGlass);
  auto restore = [&] {
    Button15->SetEnabled(true);
    ui::Screen->SetCursor(ui::crDefault);
  };
  try {
    // The condition is kept in the form because Button2Click takes an empty SearchWhereText to
    // mean that no search has been made.
    SearchSelectText = kSearchSelect;
    SearchWhereText = where.Where;
    SearchQry->Close();
    SearchQry->SetSQLText(SearchSelectText + SearchWhereText + kSearchOrder);
    // BuildSearchWhere yields only strings and amounts, so these two setters are enough; the two
    // dates are set after the loop.
    for (const auto& [name, value] : where.Params) {
      kolvex::comp::TKOLVEXParam& p = *SearchQry->ParamByName(name);
      if (value.Type() == db::varString) p.SetAsString(value.AsString());
      else p.SetAsCurrency(value.AsCurrency());
    }
    SearchQry->ParamByName("PM1")->SetAsDate(DateEdit1->Date());
    SearchQry->ParamByName("PM2")->SetAsDate(DateEdit2->Date());
    SearchQry->Open();

    db::TDataSet& w = *wdenpyo;
    w.Close();
    wdenpyo->EmptyTable();
    wdenpyo->SetIndexName(RadioGroup2->ItemIndex() == 1 ? "hizuke" : "");
    // Held at 0 while the rows are filled in, so that their posts do not count as edits.
    SearchLoaded = 0;
    // Edits of the last result go with it.
    SearchEdited = 0;
    Button10->SetEnabled(false);
    FSearch->SingleRows.clear();
    w.Open();
    w.DisableControls();
    try {
      for (SearchQry->First(); !SearchQry->Eof(); SearchQry->Next()) {
        w.Append();
        // Query and wdenpyo must agree in the order of these columns. A null is copied as null, so
        // a compound line's missing side stays empty and does not turn into 0.
        for (int i = 0; i < kResultColumns; ++i) {
          const db::TField& from = *SearchQry->Fields()[i];
          db::TField& to = *w.Fields()[i];
          if (from.IsNull()) to.Clear();
          else if (to.DataType() == db::ftString || to.DataType() == db::ftWideString)
            // Names trimmed of their padding; descriptions cut to the column's width.
            to.SetAsString(FitText(i >= 17 ? NarrowSpacesTrim(from.AsString()) : from.AsString(), to));
          else to.SetAsVariant(from.AsVariant());
        }
        // Button10Click collects the rows whose chkmdy is true, so each row starts unmarked.
        w.FieldByName("chkmdy")->SetAsBoolean(false);
        if (SingleEntry(w)) FSearch->SingleRows.insert(RowKey(w));
        w.Post();
      }
    } catch (...) {
      // A row only half filled is dropped before the grid is allowed to show the table again.
      if (db::IsEditMode(w.State())) w.Cancel();
      w.EnableControls();
      throw;
    }
    w.EnableControls();
    SearchQry->Close();
    w.Last();
    SearchLoaded = 1;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  kensakuGokei();
}

// Adds up both sides over the whole result in wdenpyo, so corrections count as soon as they are
// posted there. With no result the totals are zero and the count is 0.
void TInput3::kensakuGokei() {
  db::TDataSet& w = *wdenpyo;
  rtl::Currency debit{}, credit{};
  int count = 0;
  if (w.Active() && !w.IsEmpty()) {
    const db::TBookmark mark = w.GetBookmark();
    w.DisableControls();
    for (w.First(); !w.Eof(); w.Next()) {
      debit.Value += w.FieldByName("Lkingaku")->AsCurrency().Value;
      credit.Value += w.FieldByName("Rkingaku")->AsCurrency().Value;
      ++count;
    }
    // Back on the user's row before the controls are enabled, so the grid does not jump to the
    // end.
    w.GotoBookmark(mark);
    w.EnableControls();
  }
  Edit1->SetText(rtl::Format("%20m", {debit}));
  Edit2->SetText(rtl::Format("%20m", {credit}));
  Edit7->SetText(std::to_string(count));
}

// ---- corrections in the result grid -----------------------------------------------------------

void TInput3::LibXGrid1KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  const int column = LibXGrid1->SelectedIndex();
  const TLookupColumn* look = nullptr;
  for (const TLookupColumn& c : kLookupColumns)
    if (c.Column == column) look = &c;
  // In the other columns Key is left as it is and Enter keeps its usual effect in the grid.
  if (look == nullptr) return;
  // The editor is closed before the code is read below, so that the typed text has reached the
  // field.
  LibXGrid1->SetEditorMode(false);
  db::TDataSet& w = *wdenpyo;
  if (!db::IsEditMode(w.State())) return;
  Key = 0;
  const std::string code = w.FieldByName(look->Code)->AsString();
  db::TField& name = *w.FieldByName(look->Name);
  if (code.empty()) {
    name.Clear();
  } else {
    const bool subAccount = look->Account[0] != '\0';
    TKOLVEXTable& t = subAccount ? *DM->WhojokamokuTB : *DM->WkamokuTB;
    OpenIfClosed(t);
    // A sub-account is found by account and code together, because the same code can occur under
    // several accounts, such as 001.
    const bool found = subAccount ? t.FindKey({db::Variant(w.FieldByName(look->Account)->AsString()), db::Variant(code)})
                                  : t.FindKey({db::Variant(code)});
    // A code that is not found cancels the row's change as a whole, including other cells altered
    // since the row was last posted.
    if (found) name.SetAsString(FitText(NarrowSpacesTrim(t.FieldByName(subAccount ? "補助科目名" : "科目名")->AsString()), name));
    else w.Cancel();
  }
  // Leaving the row posts it, which is when the correction becomes part of the result.
  w.Next();
}

// Works in four steps: gather the marked rows by voucher, check each voucher in full, write them
// in one transaction, then clear the marks. A refusal or failure before the last step leaves the
// rows marked and SearchEdited at 1, so the user can correct them and try again.
void TInput3::Button10Click() {
  if (SearchEdited != 1) return;
  if (ui::MessageDlg(kSaveEdits, ui::mtWarning, ui::mbYesNo) != ui::mrYes) return;
  db::TDataSet& w = *wdenpyo;
  // Posts a row still being edited, so that its last change is gathered too.
  w.CheckBrowseMode();

  // The edited rows by voucher.
  std::map<int, std::vector<TJournalRow>> edited;
  w.DisableControls();
  for (w.First(); !w.Eof(); w.Next())
    if (w.FieldByName("chkmdy")->AsBoolean()) edited[w.FieldByName("SNo")->AsInteger()].push_back(ReadJournalRow(w));
  w.EnableControls();

  // Each voucher as it will stand, checked as the save checks it.
  TKOLVEXTable journal;
  // Named, so that a refusal of it is told with its table.
  journal.SetName("SearchJournalTB");
  journal.SetSessionName("BBB");
  journal.SetDatabaseName("AAA");
  journal.SetTableName("denpyou1");
  journal.Open();
  const TVoucherFacts facts("AAA");
  std::vector<TJournalRow> toWrite;
  std::vector<std::string> gone;
  for (auto& [sno, rows] : edited) {
    std::vector<TJournalRow> voucher;
    journal.SetRange({db::Variant(int32_t(sno))}, {db::Variant(int32_t(sno))});
    for (journal.First(); !journal.Eof(); journal.Next()) voucher.push_back(ReadJournalRow(journal));
    journal.CancelRange();
    std::vector<size_t> positions;
    for (const TJournalRow& r : rows) {
      size_t i = 0;
      while (i < voucher.size() && voucher[i].Sub_No != r.Sub_No) ++i;
      // The line was deleted from the journal after the search. It is noted for the message at the
      // end, and the voucher's other lines go on.
      if (i == voucher.size()) {
        gone.push_back(std::to_string(r.SNo) + "-" + std::to_string(r.Sub_No));
        continue;
      }
      voucher[i] = r;
      positions.push_back(i);
    }
    if (positions.empty()) continue;
    const std::string named = "伝票番号 " + std::to_string(sno) + "：\r";
    // The grid's cells take more than the journal keeps of a description: a wider one
    // is refused with its line rather than cut when it is written.
    TVoucherRefusal refusal = CheckVoucherRows(voucher, facts, FiscalStart, true);
    // No row has been written yet, as the transaction starts only after the last voucher has
    // passed. One refused voucher therefore holds back all the others.
    if (refusal) {
      journal.Close();
      if (refusal.ErrorBox) ui::MessageDlg(named + refusal.Message, ui::mtError, {ui::mbOK});
      else ui::ShowMessage(named + refusal.Message);
      return;
    }
    // An unset mark counts as 0, so null and 0 agree, while 1 on one line and null on the next is
    // refused.
    for (const TJournalRow& r : voucher) {
      if (r.FlgU.value_or(0) != voucher.front().FlgU.value_or(0) ||
          r.FlgV.value_or(0) != voucher.front().FlgV.value_or(0)) {
        journal.Close();
        ui::MessageDlg(named + kMixedMarks, ui::mtError, {ui::mbOK});
        return;
      }
    }
    // Taken from the checked voucher and not from the gathered rows, because the check may have
    // emptied fields. Lines the user did not touch are not rewritten.
    for (size_t i : positions) toWrite.push_back(voucher[i]);
  }

  TKOLVEXDatabase& database = *DM->KOLVEXDatabase1;
  try {
    database.StartTransaction(nullptr);
    for (const TJournalRow& r : toWrite) {
      CheckFailurePoint(kWritePoint);
      // A row that vanished between the check and the write ends the whole transaction, with its
      // number as the cause.
      if (!journal.FindKey({db::Variant(int32_t(r.SNo)), db::Variant(int32_t(r.Sub_No))}))
        throw rtl::Exception(std::to_string(r.SNo) + "-" + std::to_string(r.Sub_No));
      journal.Edit();
      WriteJournalRow(journal, r);
      journal.Post();
    }
    database.Commit(true);
  } catch (const std::exception& e) {
    // Told from the journal as it stood when the write was refused.
    const std::string cause = ErrorText(e);
    try {
      if (db::IsEditMode(journal.State())) journal.Cancel();
      // Tested first because StartTransaction itself may be what failed.
      if (database.InTransaction()) database.Rollback();
    } catch (const std::exception&) {
      // The failure that stopped the write is the one the user is told of.
    }
    journal.Close();
    ui::ShowMessage(kWriteFailed + cause);
    return;
  }
  journal.Close();

  // The rows written are no longer edits; what the checks emptied shows as written.
  w.DisableControls();
  for (w.First(); !w.Eof(); w.Next()) {
    if (!w.FieldByName("chkmdy")->AsBoolean()) continue;
    w.Edit();
    w.FieldByName("chkmdy")->SetAsBoolean(false);
    // A row that was gone from the journal has no match here, but it loses its mark like the
    // others.
    for (const TJournalRow& r : toWrite)
      if (r.SNo == w.FieldByName("SNo")->AsInteger() && r.Sub_No == w.FieldByName("Sub_No")->AsInteger()) {
        w.FieldByName("LHcode")->SetAsString(r.LHcode);
        w.FieldByName("RHcode")->SetAsString(r.RHcode);
      }
    // The new amounts may have made the row a single entry or ended that, so its place in
    // SingleRows is decided anew.
    FSearch->SingleRows.erase(RowKey(w));
    if (SingleEntry(w)) FSearch->SingleRows.insert(RowKey(w));
    SearchLoaded = 0;  // the bookkeeping post is no edit
    try {
      w.Post();
    } catch (...) {
      // Without this, edits made after a failed post would not be counted.
      SearchLoaded = 1;
      throw;
    }
    SearchLoaded = 1;
  }
  w.EnableControls();
  w.Last();
  SearchEdited = 0;
  Button10->SetEnabled(false);
  kensakuGokei();
  if (!gone.empty()) {
    std::string list;
    for (const std::string& g : gone) list += (list.empty() ? "" : "、") + g;
    ui::ShowMessage(kGoneRows + list);
  }
}

void TInput3::LibXGrid1CellClick() {
  db::TDataSet& w = *wdenpyo;
  if (!w.Active() || w.IsEmpty()) return;
  // Only remembers the voucher; the double click is what opens it.
  DenpyoNoToOpen = w.FieldByName("SNo")->AsString();
  ComboBox1->SetItemIndex(w.FieldByName("FlgT")->AsInteger());
}

void TInput3::LibXGrid1DblClick() {
  db::TDataSet& w = *wdenpyo;
  if (!w.Active() || w.IsEmpty()) return;
  OpenOnEntryPage(w.FieldByName("SNo")->AsString(), w.FieldByName("FlgT")->AsInteger());
}

// ---- print and export -------------------------------------------------------------------------

void TInput3::Button2Click() {
  if (SearchWhereText.empty()) return;
  // Posts a row still being edited, so the print shows what the grid shows.
  wdenpyo->CheckBrowseMode();
  FSearch->frxReport2->ShowReport();
}

void TInput3::Button3Click() { LibXGrid1->CopyExcel(); }

}  // namespace app
