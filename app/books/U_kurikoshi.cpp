// The opening balances of a department.
#include "app/books/U_kurikoshi.h"

#include <array>
#include <map>
#include <utility>

#include "app/aggregate/U_calc5.h"
#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_AmountSheet.h"
#include "app/books/U_kurikoshi2.h"
#include "app/books/U_kurikoshiP.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Lets the user edit a department's opening balances in a grid and derives the dependent rows from
// them. Choosing a department, recalculating, printing and closing the form all lead to
// RecalcCarryForward, which walks AMkamokuTB several times and writes results into the same rows
// it reads. BumonID and BumonCode carry the chosen department between the steps and must be set as
// a pair. The walks depend on the table's index order and on the filter from SetFilters, so the
// narrower zero filter goes on after a recalculation and comes off before the next.
const char* const kOpeningField = "期首繰越";
const char* const kSubAccountMismatch = "WM補助科目とAM補助科目が一致していません。";
// Groups thousands and shows up to four decimals without padding: 1234567.5 becomes 1,234,567.5,
// and zero still shows as 0.
const char* const kOpeningTotalFormat = "###,###,###,###,##0.####";
const char* const kKurikoshiHelp = "manual/kurikoshi.pdf";

// A missing field and an empty one both read as zero, so sums need no test of their own. Callers
// that must tell empty from zero check IsNull themselves.
rtl::Currency AmountOf(const db::TDataSet& Table) {
  const db::TField* f = Table.FindField(kOpeningField);
  return f == nullptr || f->IsNull() ? rtl::Currency{} : f->AsCurrency();
}

}  // namespace

Tkurikoshi::Tkurikoshi(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kurikoshi");
  SetCaption("繰越金設定");
  SetBounds(0, 0, 760, 640);

  ComboBox1 = new ui::TComboBox(this);
  ComboBox1->SetName("ComboBox1");
  ComboBox1->SetParent(this);
  ComboBox1->SetStyle(ui::csDropDownList);
  ComboBox1->SetBounds(8, 12, 160, 24);
  RadioGroup1 = NewZeroOption(this, this, "0円表示", 176, 130);
  Button1 = NewButton(this, this, "Button1", "再計算", 314, 70);
  Button2 = NewButton(this, this, "Button2", "印　　刷", 388, 70);
  Button3 = NewButton(this, this, "Button3", "補助科目繰越金設定", 462, 140);
  Button5 = NewButton(this, this, "Button5", "エクセル出力", 606, 100);
  DBNavigator1 = NewRowNavigator(this);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(this);
  Panel8->SetCaption("操作説明");
  Panel8->SetBounds(136, 48, 90, 26);
  Labelbumon = NewSummaryNotice(this, 240);

  // This index order is part of the calculation. The subtotal steps decide what belongs to a row
  // by what stands before or after it, and the amount is not in the key, so posting an amount
  // during a walk does not move the row.
  AMkamokuTB = NewYearTable(this, "AMkamokuTB", "Mkamoku", "B_ID;FlgC;FlgB;code");
  FormatAmountOnOpen(*AMkamokuTB, kOpeningField);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(AMkamokuTB);
  AMhojokamokuTB = NewYearTable(this, "AMhojokamokuTB", "Mhojokamoku", "B_ID;kamoku_CD;hojo_CD");
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(AMhojokamokuTB);
  DBNavigator1->SetDataSource(DataSource1);

  FixDBGrid1 = new TLibXGrid(this);
  FixDBGrid1->SetName("FixDBGrid1");
  FixDBGrid1->SetParent(this);
  FixDBGrid1->SetBounds(8, 80, 744, 500);
  AddAmountColumns(*FixDBGrid1, {kOpeningField, kOpeningField, 300, 140}, DataSource1);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("借方合計");
  Label1->SetBounds(8, 596, 70, 20);
  EditEx1 = new TLibEdit(this);
  EditEx1->SetName("EditEx1");
  EditEx1->SetParent(this);
  EditEx1->SetReadOnly(true);
  EditEx1->SetBounds(80, 592, 160, 26);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption("貸方合計");
  Label2->SetBounds(260, 596, 70, 20);
  EditEx2 = new TLibEdit(this);
  EditEx2->SetName("EditEx2");
  EditEx2->SetParent(this);
  EditEx2->SetReadOnly(true);
  EditEx2->SetBounds(332, 592, 160, 26);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{FixDBGrid1, ComboBox1, RadioGroup1, Button1, Button2,
                                                               Button3, Button5, DBNavigator1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Change(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  WireEnterOnRelease(*FixDBGrid1, [this](char32_t& Key) { FixDBGrid1KeyPress(Key); });
  FixDBGrid1->OnDblClick = [this](db::TComponent*) { Button3Click(); };
  FixDBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
    FixDBGrid1DrawColumnCell(Rect, DataCol, Column, State);
  };
  DataSource1->OnDataChange = [this](db::TDataSource&, db::TField*) { DataSource1DataChange(); };
  AMkamokuTB->BeforeInsert = [this](db::TDataSet&) { AMkamokuTBBeforeInsert(); };
  // Sub-accounts share the accounts' handler, so inserting is refused in both tables.
  AMhojokamokuTB->BeforeInsert = [this](db::TDataSet&) { AMkamokuTBBeforeInsert(); };
}

Tkurikoshi::~Tkurikoshi() = default;

// ---- events ------------------------------------------------------------------------------

void Tkurikoshi::FormShow() {
  SetCaption("データパス名【" + DataDir + "】");
  Panel8->SetVisible(IsEdition("Dusorx4") || IsEdition("Brimex2") || IsEdition("Lunetx2") || IsEdition("Pelnax1") ||
                     IsEdition("Morvix1"));
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  ComboBox1->Items().Clear();
  // The list is filled in table order and ComboBox1Change later uses the list position as the
  // department number, so the order here has to agree with the B_ID values.
  for (DM->BumonTB->First(); !DM->BumonTB->Eof(); DM->BumonTB->Next())
    ComboBox1->Items().Add(DM->BumonTB->FieldByName("bumonmei")->AsString());
  ComboBox1->SetItemIndex(rtl::StrToInt(BumonCode));
  // Filtering before opening means the tables never show another department's rows.
  SetFilters();
  AMkamokuTB->Open();
  AMhojokamokuTB->Open();
  FixDBGrid1->SetSelectedIndex(2);
  if (FixDBGrid1->CanFocus()) FixDBGrid1->SetFocus();
  ComboBox1Change();
}

void Tkurikoshi::FormClose() {
  if (!AMkamokuTB->Active()) return;
  // Posts an amount still being typed, so that the closing recalculation includes it.
  AMkamokuTB->CheckBrowseMode();
  // Takes off the zero filter the user may have left on. With it, subtotal rows that stand at zero
  // would be hidden from the recalculation and keep their old amounts.
  SetFilters();
  RecalcCarryForward();
  AMkamokuTB->Close();
  AMhojokamokuTB->Close();
}

void Tkurikoshi::ComboBox1Change() {
  const int chosen = ComboBox1->ItemIndex();
  if (chosen < 0) return;
  BumonID = chosen;
  BumonCode = std::to_string(chosen);
  BumonName = ComboBox1->Items()[chosen];
  // An input department's figures count into the summaries above it: every input
  // department is brought up to date first.
  if (DepartmentF1(chosen) == 1) {
    // Starts at 1, so department 0 is left out. If 1, 2 and 4 have F1 = 1 and the user picks 2,
    // the loop runs 1, 2 and 4, and the call after it runs 2 again, which leaves the tables
    // filtered on the department on screen.
    for (int c = 1; c < ComboBox1->Items().Count(); ++c) {
      BumonID = c;
      BumonCode = std::to_string(c);
      if (DepartmentF1(c) == 1) RecalcDepartment();
    }
    // The loop overwrote the current department, so the user's choice is put back before the last
    // recalculation.
    BumonID = chosen;
    BumonCode = std::to_string(chosen);
    ComboBox1->SetItemIndex(chosen);
  }
  if (!RecalcDepartment()) return;
  // The zero filter goes on last because the recalculation has to see the rows it hides.
  RadioGroup1Click();
  Labelbumon->SetVisible(DepartmentF1(BumonID) != 1);
}

void Tkurikoshi::Button1Click() { ComboBox1Change(); }

void Tkurikoshi::Button2Click() {
  // Recalculates first, so the print form opens on current balances.
  Button1Click();
  auto* form = ui::TForm::Create<TkurikoshiPForm>(this);
  try {
    form->ShowModal();
  } catch (...) {
    // The form is released on the failing path too, since nothing else here would let go of it.
    form->Release();
    throw;
  }
  form->Release();
}

void Tkurikoshi::Button3Click() {
  // A double click on the grid also arrives here, on rows where the button is hidden, so the
  // conditions for showing the button are tested again.
  if (!AMkamokuTB->Active() || AMkamokuTB->IsEmpty() || Flag("FlgD") != 1) return;
  AMkamokuTB->CheckBrowseMode();
  auto* form = ui::TForm::Create<Tkurikoshi2>(this);
  rtl::Currency sum{};
  try {
    // The sub-accounts of a summary department are copied from its members' totals, so they can be
    // viewed but not typed over.
    form->DBGrid1->SetReadOnly(BumonKind == 0);
    form->Table1->SetMasterSource(DataSource1);
    // Ties the sub-account table to the current account row, so both the dialog and the sum below
    // cover that one account.
    form->Table1->SetMasterFields("B_ID;code");
    form->Table1->Open();
    form->ShowModal();
    // Posts a sub-account row still in edit, so its amount is in the sum. With no sub-accounts the
    // sum stays 0 and the account is set to 0.
    form->Table1->CheckBrowseMode();
    for (form->Table1->First(); !form->Table1->Eof(); form->Table1->Next()) sum = Plus(sum, AmountOf(*form->Table1));
    form->Table1->Close();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
  // Posted at once: the account's balance is the sum, whatever the user does next.
  SetAmount(sum, false);
  if (FixDBGrid1->CanFocus()) FixDBGrid1->SetFocus();
}

void Tkurikoshi::Button5Click() {
  // The button stays disabled while the export runs, so it cannot be started twice. Both exits
  // enable it again.
  Button5->SetEnabled(false);
  try {
    FixDBGrid1->CopyExcel();
  } catch (...) {
    Button5->SetEnabled(true);
    throw;
  }
  Button5->SetEnabled(true);
}

void Tkurikoshi::RadioGroup1Click() {
  // For department 3 with the second option chosen, the filter reads B_ID=3 and FlgB=1 and
  // 期首繰越<>0.
  std::string filter = "B_ID=" + BumonCode + " and FlgB=1";
  if (RadioGroup1->ItemIndex() == 1) filter += " and 期首繰越<>0";
  AMkamokuTB->SetFilter(filter);
  AMkamokuTB->SetFiltered(true);
}

void Tkurikoshi::Panel8Click() {
  DocAddress = SiteAddress(kKurikoshiHelp);
  shell::OpenDocument(DocAddress);
}

void Tkurikoshi::FixDBGrid1KeyPress(char32_t& Key) {
  if (!AMkamokuTB->Active()) return;
  if (Key == U'\r') {
    // ShowOpeningTotals posts the typed amount but leaves the cursor at the end of the table. The
    // bookmark brings it back to the row just entered, and Next then moves to the following one.
    const db::TBookmark kept = AMkamokuTB->GetBookmark();
    ShowOpeningTotals();
    AMkamokuTB->GotoBookmark(kept);
    AMkamokuTB->Next();
  }
  // Judged after the move, so it applies to the row the cursor is on now. An empty flag reads as
  // -1: a row with FlgA 0, an empty FlgD and FlgE 1 can be edited, while FlgD 1 locks it because
  // its balance is the sum of its sub-accounts.
  const bool editable = (Flag("FlgA") == 0 || Flag("FlgA") == 10) && Flag("FlgD") == -1 && Flag("FlgE") != 10;
  FixDBGrid1->Columns()[2]->ReadOnly = !editable;
  const int chosen = ComboBox1->ItemIndex();
  // The index is checked against the list's size as well as against -1, since the list is filled
  // elsewhere and may be shorter than the combo box.
  const bool inputChosen = chosen >= 0 && chosen < static_cast<int>(BumonF1List.size()) && BumonF1List[chosen] == 1;
  const db::TField* f1 = DM->BumonTB->Active() ? DM->BumonTB->FindField("F1") : nullptr;
  const bool inputCurrent = f1 != nullptr && !f1->IsNull() && f1->AsInteger() == 1;
  FixDBGrid1->SetReadOnly(!inputChosen || !inputCurrent);
}

void Tkurikoshi::FixDBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                          ui::TGridDrawState State) {
  if (AMkamokuTB->Active() && !AMkamokuTB->IsEmpty()) {
    // An empty FlgA reads as -1 and is coloured like a level row.
    if (Flag("FlgA") != 0) {
      FixDBGrid1->Canvas().Font.Color = ui::clBlue;
      FixDBGrid1->Canvas().Brush.Color = kLevelRows;
    }
    // Comes after the level colours, so a row with sub-accounts is red even when it is also a
    // level row, and then keeps the level background.
    if (Flag("FlgD") == 1) FixDBGrid1->Canvas().Font.Color = ui::clRed;
  }
  // The colours must be on the canvas before this call, which draws the cell with them.
  FixDBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

void Tkurikoshi::DataSource1DataChange() {
  Button3->SetVisible(AMkamokuTB->Active() && !AMkamokuTB->IsEmpty() && Flag("FlgD") == 1);
}

// Throwing from the event stops the insert. EAbort is the exception meant to cancel quietly, so
// the user gets no error message.
void Tkurikoshi::AMkamokuTBBeforeInsert() { throw rtl::EAbort(); }

// ---- the recalculation ---------------------------------------------------------------------

bool Tkurikoshi::RecalcDepartment() {
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  if (!DM->BumonTB->FindKey({db::Variant(int32_t(BumonID))})) return false;
  if (!DM->BumonChk(false)) return false;
  SetFilters();
  RecalcCarryForward();
  return true;
}

void Tkurikoshi::SetFilters() {
  AMkamokuTB->SetFilter("B_ID=" + BumonCode + " and FlgB=1");
  AMkamokuTB->SetFiltered(true);
  AMhojokamokuTB->SetFilter("B_ID=" + BumonCode);
  AMhojokamokuTB->SetFiltered(true);
}

void Tkurikoshi::RecalcCarryForward() {
  if (!AMkamokuTB->Active()) AMkamokuTB->Open();
  if (!AMhojokamokuTB->Active()) AMhojokamokuTB->Open();
  AMkamokuTB->CheckBrowseMode();
  FixDBGrid1->SetReadOnly(false);
  // The walks move the cursor through the whole table several times. The grid is detached
  // meanwhile and must be attached again on both exits.
  AMkamokuTB->DisableControls();
  try {
    // Steps that fill account rows come before the level steps, which add those rows up. Placed
    // later, their amounts would be missing from the subtotals.
    if (IsEdition("Dusorx4")) SumDesignatedSubAccounts();
    if (BumonKind == 0) {
      CopySummaryTotals();
      CopySummarySubAccounts();
      FixDBGrid1->SetReadOnly(true);
    }
    if (IsEdition("Sovrav2")) SignedSums();
    if (IsEdition("Dusory2")) SideSums();
    LevelOne();
    LevelsTwoAndThree();
    Totals();
    // Runs after the totals, so the copied amount is final even when the FlgG 11 row is itself a
    // total.
    if (rtl::UpperCase(EditionCode) == "DUSORV2") CopyFlgG11();
    ShowOpeningTotals();
    AMkamokuTB->First();
  } catch (...) {
    AMkamokuTB->EnableControls();
    throw;
  }
  AMkamokuTB->EnableControls();
}

void Tkurikoshi::SumDesignatedSubAccounts() {
  // A table object of its own, so the searches do not move AMhojokamokuTB. It has no filter, which
  // is why the department is part of the key.
  kolvex::comp::TKOLVEXTable subs;
  subs.SetSessionName("BBB");
  subs.SetDatabaseName("AAA");
  subs.SetTableName("Mhojokamoku");
  subs.SetIndexFieldNames("B_ID;kamoku_CD;hojo_CD");
  subs.Open();
  std::array<rtl::Currency, 6> sums{};
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    const int role = Flag("FlgG");
    if (role == 11) {
      const std::string code = AMkamokuTB->FieldByName("code")->AsString();
      for (int k = 0; k < 6; ++k)
        if (subs.FindKey({db::Variant(int32_t(BumonID)), db::Variant(code), db::Variant(std::to_string(921 + k))}))
          sums[k] = Plus(sums[k], AmountOf(subs));
    }
    // Written during the same walk that collects, so a target row receives what the FlgG 11 rows
    // before it contributed. If two such accounts hold 300 and 200 in sub-account 922, a later row
    // with FlgG 922 gets 500.
    if (role >= 921 && role <= 926) SetAmount(sums[role - 921], false);
  }
  subs.Close();
}

// A summary department's balances are its members' totals, which Goukei leaves in the
// department-0 rows of the work copies. Rows are paired by their codes: pairing them by
// position would shift every total after a row one side lacks onto the wrong account.
void Tkurikoshi::CopySummaryTotals() {
  // The copy has to precede Goukei, which works on the copied data. CopySummarySubAccounts relies
  // on this same run and does not repeat it.
  Calc5->WKDataCopy();
  Calc5->Goukei();
  kolvex::comp::TKOLVEXTable& work = *Calc5->WMkamokuTB;
  std::map<std::string, std::pair<bool, rtl::Currency>> totals;  // code -> (empty, amount)
  if (!work.Active()) work.Open();
  work.SetFilter(" B_ID=0 and FlgB=1 ");
  work.SetFiltered(true);
  for (work.First(); !work.Eof(); work.Next())
    totals[work.FieldByName("code")->AsString()] = {work.FieldByName(kOpeningField)->IsNull(), AmountOf(work)};
  // The work table belongs to Calc5 and outlives this call, so the filter is removed before
  // closing.
  work.SetFiltered(false);
  work.SetFilter("");
  work.Close();
  size_t matched = 0;
  bool unmatched = false;
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    auto it = totals.find(AMkamokuTB->FieldByName("code")->AsString());
    if (it == totals.end()) {
      unmatched = true;
      continue;
    }
    ++matched;
    if (it->second.first) SetEmpty();
    else SetAmount(it->second.second, false);
  }
  // Two tests cover both directions. Work codes 101, 102 and 103 against account rows 101 and 102
  // give matched 2 of 3, and an account row without a total sets unmatched. Rows that do pair up
  // are written either way, and the others keep their amounts.
  if (unmatched || matched != totals.size())
    ui::MessageDlg(kAccountMismatch, ui::mtInformation, ui::TMsgDlgButtons{ui::mbOK});
}

void Tkurikoshi::CopySummarySubAccounts() {
  kolvex::comp::TKOLVEXTable& work = *Calc5->WMhojokamokuTB;
  std::map<std::pair<std::string, std::string>, std::pair<bool, rtl::Currency>> totals;
  if (!work.Active()) work.Open();
  work.SetFilter("B_ID=0");
  work.SetFiltered(true);
  for (work.First(); !work.Eof(); work.Next())
    totals[{work.FieldByName("kamoku_CD")->AsString(), work.FieldByName("hojo_CD")->AsString()}] = {
        work.FieldByName(kOpeningField)->IsNull(), AmountOf(work)};
  work.SetFiltered(false);
  work.SetFilter("");
  work.Close();
  size_t matched = 0;
  bool unmatched = false;
  db::TDataSet& rows = *AMhojokamokuTB;
  rows.CheckBrowseMode();
  for (rows.First(); !rows.Eof(); rows.Next()) {
    // The account code is part of the key because the same sub-account code can occur under
    // several accounts.
    auto it = totals.find({rows.FieldByName("kamoku_CD")->AsString(), rows.FieldByName("hojo_CD")->AsString()});
    if (it == totals.end()) {
      unmatched = true;
      continue;
    }
    ++matched;
    db::TField& amount = *rows.FieldByName(kOpeningField);
    // Empty and zero count as different: an empty row whose total is 0 is written as 0, while two
    // empties or two equal amounts are left alone.
    const bool same = amount.IsNull() ? it->second.first : !it->second.first && amount.AsCurrency() == it->second.second;
    if (same) continue;
    rows.Edit();
    if (it->second.first) amount.Clear();
    else amount.SetAsCurrency(it->second.second);
    rows.Post();
  }
  if (unmatched || matched != totals.size())
    ui::MessageDlg(kSubAccountMismatch, ui::mtInformation, ui::TMsgDlgButtons{ui::mbOK});
}

// Keeps running totals of the FlgG 2 and FlgG 3 rows, with credit rows (FlgC 1) subtracted, and
// writes them into FlgG 12 and 13 rows met later. A debit of 500 and a credit of 200 under FlgG 2
// give 300 in the following FlgG 12 row.
void Tkurikoshi::SignedSums() {
  rtl::Currency first{}, second{};
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    const int role = Flag("FlgG");
    const bool credit = Flag("FlgC") == 1;
    if (role == 2) first = credit ? Minus(first, Amount()) : Plus(first, Amount());
    if (role == 3) second = credit ? Minus(second, Amount()) : Plus(second, Amount());
    if (role == 12) SetAmount(first, false);
    if (role == 13) SetAmount(second, false);
  }
}

// Debit rows with FlgG 11 to 14 are collected by flag, and a credit row with the same flag takes
// the sum so far. FlgC comes ahead of the code in the index, which groups the sides. Debits of 100
// and 50 under FlgG 12 put 150 into a later credit row with FlgG 12.
void Tkurikoshi::SideSums() {
  std::array<rtl::Currency, 4> sums{};
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    const int role = Flag("FlgG");
    if (role < 11 || role > 14) continue;
    if (Flag("FlgC") == 1) SetAmount(sums[role - 11], false);
    else sums[role - 11] = Plus(sums[role - 11], Amount());
  }
}

// A level-1 row holds the total of the FlgE = 1 rows after it, up to the next level-1 row.
void Tkurikoshi::LevelOne() {
  rtl::Currency sum{};
  // Walking backwards means a group is complete when its heading is reached. For heading, 100,
  // 200, heading, 50, with FlgE 1 on the amounts, the lower heading gets 50 and the upper one 300.
  for (AMkamokuTB->Last(); !AMkamokuTB->Bof(); AMkamokuTB->Prior()) {
    if (Flag("FlgA") == 1) {
      SetAmount(sum, true);
      sum = {};
    }
    // Tested after the heading was written, so a level-1 row that has FlgE 1 itself counts towards
    // the level-1 row above it.
    if (Flag("FlgE") == 1) sum = Plus(sum, Amount());
  }
}

// Level-2 and level-3 rows hold the totals of the input rows below them; a level-3 row
// closes the level-2 groups inside it.
void Tkurikoshi::LevelsTwoAndThree() {
  rtl::Currency s2{}, s3{};
  const bool headingsClose = IsEdition("Morvix1");
  for (AMkamokuTB->Last(); !AMkamokuTB->Bof(); AMkamokuTB->Prior()) {
    const int level = Flag("FlgA");
    // In this edition a level-9 heading ends the groups below it, so their amounts do not reach a
    // subtotal above the heading.
    if (headingsClose && level == 9) {
      SetEmpty();
      s2 = s3 = {};
    } else if (level == 3) {
      SetAmount(s3, true);
      s2 = s3 = {};
    } else if (level == 2) {
      // Clears s2 alone, because s3 must go on collecting across level-2 groups. For level 3,
      // level 2, 10, level 2, 5, the level-2 rows get 10 and 5 and the level-3 row 15.
      SetAmount(s2, true);
      s2 = {};
    } else if (level == 0) {
      s2 = Plus(s2, Amount());
      s3 = Plus(s3, Amount());
    }
  }
}

// A level-4 row totals the input rows since the previous level-4 row, a level-5 row those
// since the last debit-side level-4 row.
void Tkurikoshi::Totals() {
  const bool creditOnly = IsEdition("Brimex2") || IsEdition("Morvix2") || IsEdition("Dusorx4");
  rtl::Currency s4{}, s5{};
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    const int level = Flag("FlgA");
    const bool credit = Flag("FlgC") == 1;
    if (level == 5) {
      SetAmount(s5, true);
      s5 = {};
    } else if (level == 4) {
      SetAmount(s4, true);
      s4 = {};
      // A credit level-4 row leaves s5 running, so level 5 can span several credit groups. After a
      // debit level-4 row, credits of 30, level 4, 20 and level 5 give 30 and then 50.
      if (!credit) s5 = {};
    } else if (level == 0) {
      s4 = Plus(s4, Amount());
      // In the credit-only editions, debit rows after the last debit level-4 row stay out of the
      // level-5 total.
      if (!creditOnly || credit) s5 = Plus(s5, Amount());
    }
  }
}

void Tkurikoshi::CopyFlgG11() {
  rtl::Currency last{};
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
    const int role = Flag("FlgG");
    if (role == 11) last = Amount();
    else if (role == 12) SetAmount(last, false);
  }
  // A second walk, because the first ended at the end of the table. It stops at the first FlgG 130
  // row, so later ones are untouched.
  for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next())
    if (Flag("FlgG") == 130) {
      SetEmpty();
      break;
    }
}

// Leaves the cursor at the end of the table, so callers must reposition it. The zero filter does
// not change the two sums, since the rows it hides would add nothing.
void Tkurikoshi::ShowOpeningTotals() {
  if (!AMkamokuTB->Active()) return;
  AMkamokuTB->CheckBrowseMode();
  rtl::Currency debit{}, credit{};
  AMkamokuTB->DisableControls();
  try {
    for (AMkamokuTB->First(); !AMkamokuTB->Eof(); AMkamokuTB->Next()) {
      const int level = Flag("FlgA");
      if (level == 0) {
        // FlgC 1 means credit. Other values, including an empty one, count as debit.
        if (Flag("FlgC") == 1) credit = Plus(credit, Amount());
        else debit = Plus(debit, Amount());
      }
      // A subtotal that the level steps emptied because it was zero becomes 0 here. Only level 9,
      // level -1 and rows without a level end up empty.
      if (level == 9 || level == -1) SetEmpty();
      else if (AMkamokuTB->FieldByName(kOpeningField)->IsNull()) SetAmount({}, false);
    }
  } catch (...) {
    AMkamokuTB->EnableControls();
    throw;
  }
  AMkamokuTB->EnableControls();
  EditEx1->SetText(rtl::FormatFloat(kOpeningTotalFormat, debit.ToDouble()));
  EditEx2->SetText(rtl::FormatFloat(kOpeningTotalFormat, credit.ToDouble()));
}

// ---- helpers -------------------------------------------------------------------------------

int Tkurikoshi::Flag(const char* Name) const {
  const db::TField* f = AMkamokuTB->FindField(Name);
  return f == nullptr || f->IsNull() ? -1 : f->AsInteger();
}

rtl::Currency Tkurikoshi::Amount() const { return AmountOf(*AMkamokuTB); }

void Tkurikoshi::SetAmount(rtl::Currency Value, bool EmptyWhenZero) {
  if (EmptyWhenZero && Value.Value == 0) {
    SetEmpty();
    return;
  }
  db::TField& amount = *AMkamokuTB->FieldByName(kOpeningField);
  // An empty row never counts as unchanged, so a 0 is still written over an empty amount. Skipping
  // equal amounts spares the repeated walks needless edits and posts.
  if (!amount.IsNull() && amount.AsCurrency() == Value) return;
  AMkamokuTB->Edit();
  amount.SetAsCurrency(Value);
  AMkamokuTB->Post();
}

void Tkurikoshi::SetEmpty() {
  db::TField& amount = *AMkamokuTB->FieldByName(kOpeningField);
  if (amount.IsNull()) return;
  AMkamokuTB->Edit();
  amount.Clear();
  AMkamokuTB->Post();
}

int Tkurikoshi::DepartmentF1(int Code) {
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  // The search moves DM->BumonTB to the department asked for, so code that reads its current row
  // afterwards sees that one.
  if (!DM->BumonTB->FindKey({db::Variant(int32_t(Code))})) return -1;
  const db::TField* f1 = DM->BumonTB->FieldByName("F1");
  return f1->IsNull() ? -1 : f1->AsInteger();
}

}  // namespace app
