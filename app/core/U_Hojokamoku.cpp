// The sub-account list of one account.
#include "app/core/U_Hojokamoku.h"

#include <stdexcept>

#include "app/core/KamokuCodeMove.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {
// Keeps the sub-accounts of one account in a grid over a table filtered by the account's code. The
// opener passes its settings through SetStringSetting before the form is shown; showing it runs
// FormActivate, which sets the filter and opens the table, and closing it runs FormClose, which
// settles a pending edit. The generator goes round the grid: it closes the grid's table, rewrites
// the rows through a query and a table of its own, and opens the first one again. The filter, new
// rows and the generator share FKamokuCD.
constexpr int kCodeColumn = 0, kNameColumn = 1;
}  // namespace

const char* const kBankCodeGuide =
    "コード　　　科目名\r\n101～  　　公的金融機関\r\n201～　　　市中金融機関\r\n301～　　　その他";

bool ValidSubAccountCode(const std::string& Code) {
  // The length has to be tested as well, because strings compare character by character: "1000"
  // and "01" both sort between "001" and "999".
  return Code.size() == 3 && Code >= "001" && Code <= "999";
}

THojokamoku::THojokamoku(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Hojokamoku");
  SetCaption("補助科目の設定");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 560, 500);

  Label4 = new ui::TLabel(this);
  Label4->SetParent(this);
  Label4->SetCaption("補助");
  Label4->SetBounds(480, 8, 60, 20);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  // Four characters let "1000" be typed, so that the range check in Edit1DblClick can answer it.
  Edit1->SetMaxLength(4);
  Edit1->SetBounds(410, 6, 60, 24);
  Edit1->SetVisible(false);

  hojoTB = new TKOLVEXTable(this);
  hojoTB->SetName("hojoTB");
  hojoTB->SetSessionName("BBB");
  hojoTB->SetDatabaseName("AAA");
  hojoTB->SetTableName("hojokamoku");
  // Gives an appended row its account, without which it would fall outside the filter. FKamokuCD
  // is read when the row is made, so a setting that arrives after construction counts.
  hojoTB->OnNewRecord = [this](db::TDataSet& D) { D.FieldByName("kamoku_CD")->SetAsString(FKamokuCD); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(hojoTB);

  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 36, 330, 400);
  // The order of these pairs must agree with kCodeColumn and kNameColumn, which the key and exit
  // handlers compare with the selected index.
  for (auto [field, title, width] : {std::tuple{"hojo_CD", "コード", 60}, std::tuple{"補助科目名", "補助科目名", 220}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
  }
  DBGrid1->SetDataSource(DataSource1);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("科目の追加は［↓］キーを押してください。");
  Label1->SetBounds(8, 444, 330, 20);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetBounds(350, 40, 200, 100);
  Label3 = new ui::TLabel(this);
  Label3->SetParent(this);
  Label3->SetCaption(
      "借入金明細表を作成するためにはコード番号の先頭は部門番号にしてください。　部門番号１の借入の場合は　101、102としてください。");
  Label3->SetBounds(350, 150, 200, 120);
  Label3->SetVisible(false);

  Button1 = new ui::TButton(this);
  Button1->SetParent(this);
  Button1->SetCaption("削    除");
  Button1->SetBounds(350, 400, 90, 32);
  Button2 = new ui::TButton(this);
  Button2->SetParent(this);
  Button2->SetCaption("閉じる");
  // Escape presses this button, and its modal result then ends the dialog.
  Button2->SetCancel(true);
  Button2->SetModalResult(ui::mrOk);
  Button2->SetBounds(450, 400, 90, 32);

  DBGrid1->SetTabOrder(0);
  Button1->SetTabOrder(1);
  Button2->SetTabOrder(2);
  OnShow = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  // The grid takes the Enter that commits its cell editor; the move follows on release.
  DBGrid1->OnKeyUp = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN) return;
    char32_t enter = U'\r';
    DBGrid1KeyPress(enter);
  };
  DBGrid1->OnColExit = [this](db::TComponent*) { DBGrid1ColExit(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Label4->OnDblClick = [this](db::TComponent*) { Label4DblClick(); };
  Edit1->OnDblClick = [this](db::TComponent*) { Edit1DblClick(); };
}

THojokamoku::~THojokamoku() { hojoTB->Close(); }

// A new database closes the table, which stays closed until FormActivate opens it. A new account
// reaches the filter only there too, so both belong before the show. An unknown name throws, so a
// misspelt setting is noticed at once.
void THojokamoku::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "DatabaseName") {
    hojoTB->Close();
    hojoTB->SetDatabaseName(Value);
  } else if (Name == "kamoku_CD") {
    FKamokuCD = Value;
  } else if (Name == "Guide") {
    Label2->SetCaption(Value);
  } else {
    throw std::logic_error("THojokamoku has no setting " + Name);
  }
}

void THojokamoku::FormActivate() {
  // The bank-code guide belongs to the edition that prints the borrowings by bank.
  Label2->SetVisible(Label2->Caption() != kBankCodeGuide || EditionCode == "Lunetx2");
  Label3->SetVisible(EditionCode == "Brimex2");
  // Closed first, so that the rows are read afresh under the filter of the account now set.
  hojoTB->Close();
  hojoTB->SetFilter("kamoku_CD='" + FKamokuCD + "'");
  hojoTB->SetFiltered(true);
  hojoTB->Open();
  DBGrid1->SetSelectedIndex(kCodeColumn);
  SetActiveControl(DBGrid1);
}

void THojokamoku::FormClose() {
  // Posts a row still being edited, which closing the table would drop; this needs the table open.
  if (hojoTB->Active()) hojoTB->CheckBrowseMode();
  hojoTB->Close();
}

// Return walks from the code to the name, then to the code of the next row.
void THojokamoku::DBGrid1KeyPress(char32_t& Key) {
  if (Key != U'\r') return;
  if (DBGrid1->SelectedIndex() == kNameColumn) {
    // Leaving the row posts what was typed in it.
    hojoTB->Next();
    DBGrid1->SetSelectedIndex(kCodeColumn);
  } else {
    DBGrid1->SetSelectedIndex(DBGrid1->SelectedIndex() + 1);
  }
  // Zero marks the key as handled.
  Key = 0;
}

void THojokamoku::DBGrid1ColExit() {
  // The selected index is still that of the column being left here.
  if (DBGrid1->SelectedIndex() != kCodeColumn || !hojoTB->Active() || hojoTB->IsEmpty()) return;
  db::TField& code = *hojoTB->FieldByName("hojo_CD");
  if (code.IsNull() || ValidSubAccountCode(code.AsString())) return;
  // A field can be changed only in an edit state; a row being appended is in one already.
  if (hojoTB->State() == db::dsBrowse) hojoTB->Edit();
  code.Clear();
}

void THojokamoku::Button1Click() {
  if (!hojoTB->Active() || hojoTB->IsEmpty()) return;
  // A hurried Return keeps the sub-account: No is the default.
  if (!ui::ConfirmChange("この補助科目を削除してもよいですか。", ui::mtConfirmation))
    return;
  hojoTB->Delete();
}

void THojokamoku::Label4DblClick() {
  Edit1->SetVisible(true);
  Edit1->SetFocus();
}

void THojokamoku::Edit1DblClick() {
  // A code has three digits: a thousandth sub-account would clash with the hundredth.
  const int n = rtl::StrToIntDef(Edit1->Text(), 0);
  // Text that is no number has become 0, so "x" is refused like "0".
  if (n < 1 || n > 999) {
    ui::MessageDlg("1から999までの数を入力してください。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  const std::string database = hojoTB->GetDatabaseName();
  // A pending edit is dropped, not posted, since the account's rows are about to be replaced.
  if (hojoTB->Active()) hojoTB->Cancel();
  hojoTB->Close();
  RunInTransaction(database, [&] {
    TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName(database);
    q.SetSQLText("delete from hojokamoku where kamoku_CD = :Code");
    q.ParamByName("Code")->SetAsString(FKamokuCD);
    ExecChangingSQL(q);
    q.Close();
    TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(database);
    t.SetTableName("hojokamoku");
    t.Open();
    for (int i = 1; i <= n; ++i) {
      t.Append();
      // The OnNewRecord handler belongs to hojoTB, so the account is filled in by hand for this
      // table.
      t.FieldByName("kamoku_CD")->SetAsString(FKamokuCD);
      // Padding to three digits gives codes that ValidSubAccountCode accepts: 1 becomes "001", 12
      // becomes "012". The names are left unset.
      t.FieldByName("hojo_CD")->SetAsString(rtl::Format("%.3d", {i}));
      t.Post();
    }
    t.Close();
  });
  // The filter is still set, so the grid shows just this account's new rows.
  hojoTB->Open();
}


}  // namespace app
