// The template form: choosing a template into the voucher, registering the voucher as a
// template, the header list per department and its repairs.
#include "app/journal/U_ShiwakeMem3.h"

#include <map>

#include "app/core/ErrorText.h"
#include "app/core/LibMail.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/journal/ToolForms.h"
#include "app/journal/U_Input3.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// FormShow reads this row and FormClose writes it. P1 holds the index of RadioGroup1 and P2 that
// of RadioGroup2, so reordering the items of either group changes what stored rows mean.
constexpr int kRegistRow = 10;
// PM1 takes the template number and PM2 the department. Registering and deleting a header share
// this statement through DelQ, and each binds both parameters before running it.
constexpr const char* kDeleteLines = "Delete From DMem where SNo= :PM1 and GID=:PM2";
// Named for the tests: where one insert of a register can be made to fail.
constexpr const char* kRegisterInsertPoint = "ShiwakeMem3.RegisterInsert";

// A text of the line array into a number field: empty is NULL.
void SetText(db::TField& F, const std::string& Text) {
  if (Text.empty()) F.Clear();
  else F.SetAsString(Text);
}
// The reverse of SetText: a NULL field comes back as empty text, so an unset flag is still unset
// after a register and a choose.
std::string TextOf(const db::TField& F) { return F.IsNull() ? std::string() : F.AsString(); }
// Goes through the currency value rather than the field's own text. A NULL amount stays empty and
// does not turn into "0".
std::string AmountOf(const db::TField& F) { return F.IsNull() ? std::string() : rtl::CurrToStr(F.AsCurrency()); }

// Meant for catch blocks. The transaction test covers a StartTransaction that itself failed, and
// swallowing a rollback error lets the caller go on to reload its list and show the first failure.
void RollbackQuietly(kolvex::comp::TKOLVEXDatabase& Database) {
  try {
    if (Database.InTransaction()) Database.Rollback();
  } catch (const std::exception&) {
    // The failure that stopped the work is the one the user is told of.
  }
}

}  // namespace

// Only builds the controls and connects the events; no dataset is opened here. Table1 and DMemTB
// run MakeTables through BeforeOpen whenever they are opened.
TShiwakeMem3::TShiwakeMem3(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("ShiwakeMem3");
  SetCaption("仕訳雛型");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 590, 600);
  using tools::Make;

  Table1 = tools::NewTable(this, "Table1", "WWW", "DMemH");
  Table1->SetIndexName("ID");
  // The voucher form opens these tables when it is prepared, before this form is ever
  // shown: a work folder without them, or without the "ID" index, gets them first.
  Table1->BeforeOpen = [this](db::TDataSet&) { MakeTables(); };
  Table1->BeforeInsert = [this](db::TDataSet&) { Table1BeforeInsert(); };
  Table1->BeforePost = [this](db::TDataSet&) { Table1BeforePost(); };
  Table1->BeforeDelete = [this](db::TDataSet&) { Table1BeforeDelete(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);
  DMemTB = tools::NewTable(this, "DMemTB", "WWW", "DMem");
  DMemTB->BeforeOpen = [this](db::TDataSet&) { MakeTables(); };
  Query1 = tools::NewQuery(this, "Query1", "WWW", "");
  DelQ = tools::NewQuery(this, "DelQ", "WWW", kDeleteLines);

  DBGrid1 = Make<ui::TDBGrid>(this, "DBGrid1", 8, 8, 400, 360);
  struct ColumnSpec {
    const char* field;
    const char* title;
    int width;
  };
  // The column order is relied on by DBGrid1KeyDown, which takes index 0 for the number and index
  // 1 for the name.
  for (const ColumnSpec& c : {ColumnSpec{"ID", "登録ｺｰﾄﾞ", 80}, ColumnSpec{"Name", "名　　称", 220},
                              ColumnSpec{"GID", "GID", 60}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
  }
  DBGrid1->Columns()[1]->ImeMode = ui::imHira;
  // The department cannot be typed because the template's lines carry it too: a header changed
  // alone would no longer match its lines in DMem. It is set by code, for instance in
  // Button1Click, which changes both tables together.
  DBGrid1->Columns()[2]->ReadOnly = true;
  DBGrid1->Columns()[2]->Alignment = db::taCenter;
  DBGrid1->Columns()[2]->Color = ui::clSilver;
  DBGrid1->SetDataSource(DataSource1);
  DBNavigator1 = Make<ui::TDBNavigator>(this, "DBNavigator1", 8, 372, 400, 28);
  DBNavigator1->SetVisibleButtons(
      {ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast, ui::nbInsert, ui::nbDelete, ui::nbEdit, ui::nbPost});
  DBNavigator1->SetDataSource(DataSource1);

  RadioGroup1 = Make<ui::TRadioGroup>(this, "RadioGroup1", 420, 8, 160, 70);
  RadioGroup1->SetCaption("選択");
  // The position is the meaning: index 1 filters by department, in RadioGroup1Click and in the
  // stored P1.
  RadioGroup1->Items().Add("全体");
  RadioGroup1->Items().Add("部門別");
  RadioGroup1->SetItemIndex(0);
  RadioGroup2 = Make<ui::TRadioGroup>(this, "RadioGroup2", 420, 86, 160, 70);
  // Here index 1 is the one that drops the amounts, as BitBtn2Click tests it.
  RadioGroup2->Items().Add("金額も含む複写");
  RadioGroup2->Items().Add("金額は0円にする");
  RadioGroup2->SetItemIndex(0);

  Panel2 = Make<ui::TPanel>(this, "Panel2", 420, 164, 160, 90);
  Label3 = static_cast<ui::TLabel*>(tools::MakeLabel(this, "移動先部門", 8, 8, 140, Panel2));
  Edit1 = Make<ui::TEdit>(this, "Edit1", 8, 30, 80, 24, Panel2);
  Edit1->SetImeMode(ui::imDisable);
  Button1 = Make<ui::TButton>(this, "Button1", 8, 58, 140, 26, Panel2);
  Button1->SetCaption("部門移動");

  BitBtn2 = Make<ui::TBitBtn>(this, "BitBtn2", 420, 270, 160, 32);
  BitBtn2->SetCaption("選　択");
  BitBtn3 = Make<ui::TBitBtn>(this, "BitBtn3", 420, 310, 160, 32);
  BitBtn3->SetCaption("登　録");
  BitBtn1 = Make<ui::TBitBtn>(this, "BitBtn1", 420, 350, 160, 32);
  BitBtn1->SetCaption("キャンセル");
  BitBtn1->SetCancel(true);

  Label1 = static_cast<ui::TLabel*>(tools::MakeLabel(
      this,
      "↓キーを押して追加登録が出来ます。登録したい場所にカーソルポインタを移動させて、「登録」ボタンを押してください。",
      8, 408, 570));
  Label1->SetWordWrap(true);
  Label1->SetBounds(8, 408, 570, 40);
  Label2 = static_cast<ui::TLabel*>(tools::MakeLabel(this, "詳細説明、ここをダブルクリック", 8, 456, 300));
  Panel3 = Make<ui::TPanel>(this, "Panel3", 8, 520, 570, 40);
  Panel3->SetCaption("");

  DBGrid1->SetTabOrder(0);
  BitBtn2->SetTabOrder(1);
  BitBtn3->SetTabOrder(2);
  BitBtn1->SetTabOrder(3);
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  BitBtn2->OnClick = [this](db::TComponent*) { BitBtn2Click(); };
  BitBtn3->OnClick = [this](db::TComponent*) { BitBtn3Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Label2->OnDblClick = [this](db::TComponent*) { Label2DblClick(); };
  Panel3->OnDblClick = [this](db::TComponent*) { Panel3DblClick(); };
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState Shift) { DBGrid1KeyDown(Key, Shift); };
  DBGrid1->OnExit = [this](db::TComponent*) { DBGrid1Exit(); };
}

TShiwakeMem3::~TShiwakeMem3() { tools::CloseDataSets(*this); }

// Runs before every opening of Table1 and DMemTB, so each step must do nothing when its table or
// index is already there. It works on the shared DM->WQuery and replaces its SQL text: a handler
// using that query must set its own text after opening either table, not before.
void TShiwakeMem3::MakeTables() {
  TKOLVEXQuery& q = *DM->WQuery;
  auto run = [&q](const std::string& SQL) {
    q.Close();
    q.SetSQLText(SQL);
    ExecChangingSQL(q);
    q.Close();
  };
  // Remembered before the script runs. Once the table has been created the same test would say it
  // exists, and the scratch row at the end would never be inserted.
  const bool newHeaders = !TableExists("WWW", "DMemH");
  if (newHeaders) run(WorkTableScript("DMemH"));
  if (!TableExists("WWW", "DMem")) run(WorkTableScript("DMem"));
  // A missing index is written into the headers' index file, which must not be open in
  // another program: that refusal names the file, not the table.
  try {
    run("Create Index if Not Exists \"ID\" On DMemH([ID]) ");
  } catch (const std::exception& e) {
    // An empty result means the error is not about a held file, and the original exception goes on
    // unchanged.
    const std::string held = HeldFileText(e, "DMemH.idx");
    if (held.empty()) throw;
    throw rtl::Exception(held + "、仕訳雛型の索引を作れませんでした。そのプログラムを終えてから、もう一度開いてください。");
  }
  // A new header list starts with the scratch template, outside any department.
  if (newHeaders) run("Insert Into DMemH (ID, Name) Values (1, '一時記憶')");
}

// The stored choices are restored before the table opens, and the filter is applied once it is
// open. A missing settings row leaves both groups at the first item set by the constructor.
void TShiwakeMem3::FormShow() {
  if (tools::FindRegistRow(kRegistRow)) {
    // Anything but 1 falls back to the first item, so a stray stored value cannot select an item
    // that does not exist.
    RadioGroup1->SetItemIndex(DM->RegTB->FieldByName("P1")->AsInteger() == 1 ? 1 : 0);
    RadioGroup2->SetItemIndex(DM->RegTB->FieldByName("P2")->AsInteger() == 1 ? 1 : 0);
  }
  DM->RegTB->Close();
  // With one numbering sequence the group is hidden, so a stored department choice is overridden
  // here; otherwise the list would stay filtered with no visible way to undo it. FormClose then
  // stores the 0.
  if (SNoPerBumon == 0) RadioGroup1->SetItemIndex(0);
  RadioGroup1->SetVisible(SNoPerBumon != 0);
  Table1->Open();
  // Called outright, so that the filter and FPrefix agree with the choice even when the restored
  // index is the one already set.
  RadioGroup1Click();
  SetActiveControl(DBGrid1);
}

// A header still being edited is dropped here, not saved. The two choices are stored however the
// form was left, cancelling included.
void TShiwakeMem3::FormClose() {
  if (db::IsEditMode(Table1->State())) Table1->Cancel();
  Table1->Close();
  tools::EditRegistRow(kRegistRow);
  DM->RegTB->FieldByName("P1")->SetAsInteger(RadioGroup1->ItemIndex());
  DM->RegTB->FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
  PostSettingsRow(*DM->RegTB);
  DM->RegTB->Close();
}

// Sets the filter and the number prefix together: a header numbered for the department should also
// be in the list being shown. DBGrid1KeyDown uses the prefix when a number is typed.
void TShiwakeMem3::RadioGroup1Click() {
  if (RadioGroup1->ItemIndex() == 1) {
    Table1->SetFilter("GID=" + BumonCode);
    Table1->SetFiltered(true);
    FPrefix = BumonID;
  } else {
    Table1->SetFiltered(false);
    FPrefix = 0;
  }
}

void TShiwakeMem3::BitBtn2Click() {
  if (db::IsEditMode(Table1->State())) Table1->Post();
  // An empty list still counts as a choice: the loop then clears all the voucher's lines and the
  // form closes with mrOk.
  const bool none = Table1->IsEmpty();
  if (!none) {
    const db::TField& gid = *Table1->FieldByName("GID");
    const std::string id = Table1->FieldByName("ID")->AsString();
    Query1->Close();
    Query1->SetSQLText(gid.IsNull() ? "Select * From DMem where GID=null and SNo= " + id + " Order By SNo,Sub_No"
                                    : "Select * From DMem where GID=" + gid.AsString() + " and SNo= " + id +
                                          " Order By SNo,Sub_No");
    Query1->Open();
  }
  const bool noAmounts = RadioGroup2->ItemIndex() == 1;
  // Voucher lines count from 1 and element 0 is not touched. The second test keeps the loop inside
  // an array shorter than VoucherLines + 1.
  for (int i = 1; i <= VoucherLines && i < static_cast<int>(VoucherLineArray.size()); ++i) {
    TDenpyou3& e = VoucherLineArray[i];
    if (!none && !Query1->Eof()) {
      // Returns the live field of the current row, so everything needed must be copied out before
      // Next moves on.
      auto f = [this](const char* Name) -> const db::TField& { return *Query1->FieldByName(Name); };
      e.LCode = TextOf(f("LCode")), e.RCode = TextOf(f("RCode"));
      e.LHCode = TextOf(f("LHCode")), e.RHCode = TextOf(f("RHCode"));
      // Without amounts the text is left empty rather than "0", the same as a line that never had
      // an amount.
      e.Lkingaku = noAmounts ? std::string() : AmountOf(f("Lkingaku"));
      e.Rkingaku = noAmounts ? std::string() : AmountOf(f("Rkingaku"));
      e.tekiyou1 = TextOf(f("tekiyou1")), e.tekiyou2 = TextOf(f("tekiyou2"));
      e.LflgS = TextOf(f("LflgS")), e.RflgS = TextOf(f("RflgS"));
      e.Lkamoku = TextOf(f("Lkamoku")), e.Rkamoku = TextOf(f("Rkamoku"));
      e.LHkamoku = TextOf(f("LHkamoku")), e.RHkamoku = TextOf(f("RHkamoku"));
      e.flgT = TextOf(f("FlgT"));
      e.flgU = f("FlgU").AsInteger(), e.flgV = f("FlgV").AsInteger(), e.flgW = f("FlgW").AsInteger();
      e.Bumonmei = TextOf(f("Bumonmei"));
      Query1->Next();
    } else {
      // Clears the same members that the branch above fills, so no leftovers of the old voucher
      // mix with the template. Members outside the template, such as SNo, keep their values in
      // both branches.
      e.LCode.clear(), e.RCode.clear(), e.LHCode.clear(), e.RHCode.clear();
      e.Lkingaku.clear(), e.Rkingaku.clear(), e.tekiyou1.clear(), e.tekiyou2.clear();
      e.LflgS.clear(), e.RflgS.clear(), e.Lkamoku.clear(), e.Rkamoku.clear();
      e.LHkamoku.clear(), e.RHkamoku.clear(), e.flgT.clear(), e.Bumonmei.clear();
      e.flgU = e.flgV = e.flgW = 0;
    }
  }
  Query1->Close();
  TemplateCopied = 1;
  SetModalResult(ui::mrOk);
}

// Stores the header, removes its old lines and inserts the new ones in one transaction, so a
// failure at any insert brings the old lines back. The form closes only on success; after a
// failure it stays open for another try.
void TShiwakeMem3::BitBtn3Click() {
  // A first header still being typed is not a stored row yet, so the edit state is tested as well
  // as the emptiness.
  if (Table1->IsEmpty() && !db::IsEditMode(Table1->State())) return;
  kolvex::comp::TKOLVEXDatabase& database = *DM->KOLVEXDatabase2;
  try {
    database.StartTransaction(nullptr);
    // The header is put into edit even when the user changed nothing, because registering writes
    // the current department into it.
    if (!db::IsEditMode(Table1->State())) Table1->Edit();
    Table1->FieldByName("GID")->SetAsInteger(BumonID);
    Table1->Post();
    const int number = Table1->FieldByName("ID")->AsInteger();
    DelQ->Close();
    DelQ->ParamByName("PM1")->SetAsInteger(number);
    DelQ->ParamByName("PM2")->SetAsInteger(BumonID);
    ExecChangingSQL(*DelQ);
    DelQ->Close();
    DMemTB->Open();
    for (int i = 1; i <= VoucherLines && i < static_cast<int>(VoucherLineArray.size()); ++i) {
      const TDenpyou3& e = VoucherLineArray[i];
      if (e.Lkingaku.empty() && e.Rkingaku.empty() && e.tekiyou1.empty() && e.tekiyou2.empty()) continue;
      CheckFailurePoint(kRegisterInsertPoint);
      DMemTB->Append();
      auto f = [this](const char* Name) -> db::TField& { return *DMemTB->FieldByName(Name); };
      f("SNo").SetAsInteger(number);
      f("GID").SetAsInteger(BumonID);
      f("Sub_No").SetAsInteger(i);
      f("LCode").SetAsString(e.LCode), f("RCode").SetAsString(e.RCode);
      f("LHCode").SetAsString(e.LHCode), f("RHCode").SetAsString(e.RHCode);
      SetText(f("Lkingaku"), e.Lkingaku), SetText(f("Rkingaku"), e.Rkingaku);
      f("tekiyou1").SetAsString(FitText(e.tekiyou1, f("tekiyou1")));
      f("tekiyou2").SetAsString(FitText(e.tekiyou2, f("tekiyou2")));
      SetText(f("LflgS"), e.LflgS), SetText(f("RflgS"), e.RflgS);
      f("Lkamoku").SetAsString(FitText(e.Lkamoku, f("Lkamoku")));
      f("Rkamoku").SetAsString(FitText(e.Rkamoku, f("Rkamoku")));
      f("LHkamoku").SetAsString(FitText(e.LHkamoku, f("LHkamoku")));
      f("RHkamoku").SetAsString(FitText(e.RHkamoku, f("RHkamoku")));
      SetText(f("FlgT"), e.flgT);
      f("FlgU").SetAsInteger(e.flgU), f("FlgV").SetAsInteger(e.flgV), f("FlgW").SetAsInteger(e.flgW);
      f("Bumonmei").SetAsString(FitText(e.Bumonmei, f("Bumonmei")));
      DMemTB->Post();
    }
    DMemTB->Close();
    database.Commit(true);
  } catch (const std::exception& e) {
    // Unposted rows are cancelled and the line table closed before the rollback, so nothing
    // half-written is pending on it. Table1 is refreshed afterwards because its header may have
    // been posted and then undone.
    if (db::IsEditMode(DMemTB->State())) DMemTB->Cancel();
    DMemTB->Close();
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    RollbackQuietly(database);
    Table1->Refresh();
    ShowFailure(e);
    return;
  }
  TemplateCopied = 1;
  SetModalResult(ui::mrOk);
}

// The message tells the user that the templates are unchanged, so callers must have rolled back
// before they call this.
void TShiwakeMem3::ShowFailure(const std::exception& E) {
  ui::MessageDlg(std::string("雛型を変更できませんでした。雛型は元のままです。\n") + ErrorText(E), ui::mtError,
                 ui::TMsgDlgButtons{ui::mbOK});
}

void TShiwakeMem3::BitBtn1Click() {
  // The variable lives outside the form, so a 1 left by an earlier showing has to be cleared for
  // the voucher form to see that nothing was chosen.
  TemplateCopied = 0;
  SetModalResult(ui::mrCancel);
}

void TShiwakeMem3::Table1BeforeInsert() {
  // The visible choose button stands for new-voucher mode, where headers may not be added. EAbort
  // stops the insert without a message.
  if (BitBtn2->Visible()) throw rtl::EAbort();
  // Moves to the end first, so the new row is typed below the existing ones wherever the cursor
  // stood.
  Table1->Last();
}

void TShiwakeMem3::Table1BeforePost() {
  if (shinki == 0) Table1->FieldByName("GID")->SetAsString(BumonCode);
}

// The lines are deleted while the header is still the current row, the last moment its number and
// department can be read from it.
void TShiwakeMem3::Table1BeforeDelete() {
  DelQ->Close();
  DelQ->ParamByName("PM1")->SetAsInteger(Table1->FieldByName("ID")->AsInteger());
  const db::TField& gid = *Table1->FieldByName("GID");
  if (gid.IsNull()) DelQ->ParamByName("PM2")->Clear();
  else DelQ->ParamByName("PM2")->SetAsInteger(gid.AsInteger());
  ExecChangingSQL(*DelQ);
  DelQ->Close();
}

// Enter walks from the number to the name, then to the number of the next row. Clearing Key keeps
// the grid from acting on it as well; in the GID column the key is swallowed and nothing moves.
void TShiwakeMem3::DBGrid1KeyDown(uint16_t& Key, ui::TShiftState) {
  if (Key != ui::VK_RETURN) return;
  Key = 0;
  const bool editing = db::IsEditMode(Table1->State());
  // Brings the text still in the grid's editor into the record. Without it the number read below
  // would be the one from before the typing.
  if (editing) Table1->UpdateRecord();
  if (DBGrid1->SelectedIndex() == 0) {
    db::TField& id = *Table1->FieldByName("ID");
    // Puts the department in front of a short number: with FPrefix 3, a typed 7 becomes 7 + 3 *
    // 10000 = 30007, while 30008 is already 10000 or more and stays. The edit test keeps Enter on
    // a stored row from renumbering it.
    if (editing && !id.IsNull() && id.AsInteger() < 10000) id.SetAsInteger(id.AsInteger() + FPrefix * 10000);
    DBGrid1->SetSelectedIndex(1);
  } else if (DBGrid1->SelectedIndex() == 1) {
    if (editing) Table1->Post();
    Table1->Next();
    DBGrid1->SetSelectedIndex(0);
  }
}

// Leaving the grid stores the header being typed, so cancelling the form afterwards does not take
// it back.
void TShiwakeMem3::DBGrid1Exit() {
  if (db::IsEditMode(Table1->State())) Table1->Post();
}

// Changes the department in the header and in its lines within one transaction. The template
// number stays as it is, even when it carries the old department's prefix: 30005 moved to
// department 9 is still 30005.
void TShiwakeMem3::Button1Click() {
  if (!ui::ConfirmChange("部門区分の変更を実行します。")) return;
  if (SNoPerBumon != 1 || Table1->IsEmpty()) return;
  int target = 0;
  try {
    target = rtl::StrToInt(Edit1->Text());
  } catch (const rtl::EConvertError& e) {
    ui::ShowMessage(e.what());
    return;
  }
  // A reference to the live field, not a copy. Both updates look for the old department through
  // it, so Table1 must not be moved or reread until the loop is done.
  const db::TField& gid = *Table1->FieldByName("GID");
  const int id = Table1->FieldByName("ID")->AsInteger();
  kolvex::comp::TKOLVEXDatabase& database = *DM->KOLVEXDatabase2;
  TKOLVEXQuery& q = *DM->WQuery;
  try {
    database.StartTransaction(nullptr);
    for (const char* sql : {"Update DmemH Set GID=:PM1 where GID=:PM2 and ID=:PM3",
                            "Update Dmem Set GID=:PM1 where GID=:PM2 and SNo=:PM3"}) {
      q.Close();
      q.SetSQLText(sql);
      q.ParamByName("PM1")->SetAsInteger(target);
      if (gid.IsNull()) q.ParamByName("PM2")->Clear();
      else q.ParamByName("PM2")->SetAsInteger(gid.AsInteger());
      q.ParamByName("PM3")->SetAsInteger(id);
      // Reached before each of the two updates, so a test can let the header change and then fail
      // the lines.
      CheckFailurePoint("ShiwakeMem3.Move");
      ExecChangingSQL(q);
      q.Close();
    }
    database.Commit(true);
  } catch (const std::exception& e) {
    q.Close();
    RollbackQuietly(database);
    ReloadHeaders(id);
    ShowFailure(e);
    return;
  }
  ReloadHeaders(id);
}

// Rebuilds the departments from the FlgT of the lines: first the lines in one statement, then
// their headers one by one, all in one transaction.
void TShiwakeMem3::Panel3DblClick() {
  // Posted before the transaction starts, so a header edit in progress is kept even if the repair
  // is rolled back.
  if (db::IsEditMode(Table1->State())) Table1->Post();
  kolvex::comp::TKOLVEXDatabase& database = *DM->KOLVEXDatabase2;
  TKOLVEXQuery& q = *DM->WQuery;
  try {
    database.StartTransaction(nullptr);
    q.Close();
    q.SetSQLText("update DMem Set GID=FlgT");
    ExecChangingSQL(q);
    q.Close();
    // The group of each template: the FlgT of its first line in key order.
    std::map<int, db::Variant> groups;
    DMemTB->SetIndexFieldNames("GID;SNo;Sub_No");
    DMemTB->Open();
    // emplace ignores a number it already holds, so the first row read decides for each template.
    // The values are copied out, which lets the table close before the headers are written.
    for (DMemTB->First(); !DMemTB->Eof(); DMemTB->Next())
      groups.emplace(DMemTB->FieldByName("SNo")->AsInteger(), DMemTB->FieldByName("FlgT")->AsVariant());
    DMemTB->Close();
    // The lines of every template moved above, whatever the list shows: so every header
    // follows them, by number, not by walking the list a repaired header may leave.
    for (const auto& [id, group] : groups) {
      CheckFailurePoint("ShiwakeMem3.Repair");
      q.Close();
      // Set again on each pass and after DMemTB was opened, since that opening runs MakeTables on
      // this same query.
      q.SetSQLText("Update DMemH Set GID=:PM1 where ID=:PM2");
      if (group.IsNull()) q.ParamByName("PM1")->Clear();
      else q.ParamByName("PM1")->SetAsInteger(group.AsInteger());
      q.ParamByName("PM2")->SetAsInteger(id);
      ExecChangingSQL(q);
      q.Close();
    }
    database.Commit(true);
  } catch (const std::exception& e) {
    q.Close();
    DMemTB->Close();
    RollbackQuietly(database);
    // The repair belongs to no single header, so the list comes back on its first row.
    ReloadHeaders(0);
    ShowFailure(e);
    return;
  }
  ReloadHeaders(0);
}

void TShiwakeMem3::ReloadHeaders(int ID) {
  // Read anew rather than refreshed: a header moved to another department has left a
  // list filtered by department, and the row the table stood on may be gone from it.
  Table1->Close();
  Table1->Open();
  // 0 means there is no header to return to and skips the search.
  if (ID == 0 || !Table1->Locate("ID", db::Variant(int32_t(ID)), {})) Table1->First();
}

void TShiwakeMem3::Label2DblClick() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/hinagata.html");
  DM->LibMail1->SetHomePageAddress(DocAddress);
  DM->LibMail1->GoHomePage();
}

}  // namespace app
