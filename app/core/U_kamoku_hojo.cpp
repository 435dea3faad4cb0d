// The per-department sub-account names.
#include "app/core/U_kamoku_hojo.h"

#include <stdexcept>

#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/keys.h"
#include "platform/ui/std_controls.h"

namespace app {

// Edits one account's sub-account names as a chosen department sees them. The constructor ties the
// grid to Mhojokamoku; on show, FormActivate fills the department box and settles the current
// department, and Restrict narrows the table to that department and kamoku_CD. A new choice in the
// box writes the pending edit, changes the shared BumonID, BumonCode and BumonName, and restricts
// again. kamoku_CD has to be set before the form is shown, since the filter is built from it.
Tkamoku_hojo::Tkamoku_hojo(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_hojo");
  SetCaption("部門別名称変更");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 560, 500);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("部門");
  Label1->SetBounds(8, 12, 40, 20);
  ComboBox1 = new ui::TComboBox(this);
  ComboBox1->SetName("ComboBox1");
  ComboBox1->SetParent(this);
  ComboBox1->SetStyle(ui::csDropDownList);
  ComboBox1->SetBounds(52, 8, 220, 24);

  MhojoTB = new TKOLVEXTable(this);
  MhojoTB->SetName("MhojoTB");
  MhojoTB->SetSessionName("BBB");
  MhojoTB->SetDatabaseName("AAA");
  MhojoTB->SetTableName("Mhojokamoku");
  // The grid could otherwise start a new row by itself, for instance when moving down past the
  // last one.
  MhojoTB->BeforeInsert = [this](db::TDataSet&) { MhojoTBBeforeInsert(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(MhojoTB);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 40, 330, 400);
  // The code column is read-only because it is part of the key by which department rows are
  // matched to the master; only the name is open to typing.
  for (auto [field, title, width, readOnly] :
       {std::tuple{"hojo_CD", "補助科目コード", 100, true}, std::tuple{"補助科目名", "補助科目名", 200, false}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
    column->ReadOnly = readOnly;
  }
  DBGrid1->SetDataSource(DataSource1);

  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption(
      "補助科目名の変更しか出来ません。補助科目の追加は勘定科目の設定で行ってください。"
      "名称を空白にすると共通の補助科目名が使われます。半角スペースを一つ入れると名称は表示されません。");
  Label2->SetBounds(350, 40, 200, 200);

  Button1 = new ui::TButton(this);
  Button1->SetParent(this);
  Button1->SetCaption("閉じる");
  Button1->SetCancel(true);
  Button1->SetModalResult(ui::mrOk);
  Button1->SetBounds(450, 440, 90, 32);

  ComboBox1->SetTabOrder(0);
  DBGrid1->SetTabOrder(1);
  Button1->SetTabOrder(2);
  OnShow = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Change(); };
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { DBGrid1KeyDown(Key); };
}

Tkamoku_hojo::~Tkamoku_hojo() { MhojoTB->Close(); }

void Tkamoku_hojo::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "kamoku_CD") kamoku_CD = Value;
  else if (Name != "DatabaseName") throw std::logic_error("Tkamoku_hojo has no setting " + Name);
}

void Tkamoku_hojo::FormActivate() {
  // The total row comes first, so an item's index is its department's code.
  ComboBox1->Items().Clear();
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  // The order by code is what ties index to code: with codes 0, 1, 2 the item at index 2 is
  // department 2. The codes must run from 0 without gaps for this to hold.
  q.SetSQLText("select code, Bumonmei from BUMON order by code");
  q.Open();
  for (; !q.Eof(); q.Next()) ComboBox1->Items().Add(q.FieldByName("Bumonmei")->AsString());
  q.Close();
  // With no current department, department 1 is taken before Restrict needs BumonCode for its
  // filter.
  if (BumonCode.empty() || BumonID == -1) {
    BumonName = ComboBox1->Items().Count() > 1 ? ComboBox1->Items()[1] : "";
    BumonCode = "1";
    BumonID = 1;
  }
  ComboBox1->SetItemIndex(rtl::StrToIntDef(BumonCode, 1));
  Restrict();
  SetActiveControl(DBGrid1);
}

// Reopens the table under the current filter; BumonCode "2" and kamoku_CD "1100" give B_ID=2 and
// kamoku_CD='1100'.
void Tkamoku_hojo::Restrict() {
  MhojoTB->Close();
  MhojoTB->SetFilter("B_ID=" + BumonCode + " and kamoku_CD='" + kamoku_CD + "'");
  MhojoTB->SetFiltered(true);
  MhojoTB->Open();
}

void Tkamoku_hojo::ComboBox1Change() {
  const int index = ComboBox1->ItemIndex();
  if (index < 0) return;
  // The pending edit is settled while its own department's rows are still open, before Restrict
  // closes the table.
  MhojoTB->CheckBrowseMode();
  BumonID = index;
  BumonCode = std::to_string(index);
  BumonName = ComboBox1->Items()[index];
  Restrict();
}

// Enter settles the edit and goes down one row; zeroing Key keeps the grid from acting on it too.
void Tkamoku_hojo::DBGrid1KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN) return;
  MhojoTB->CheckBrowseMode();
  MhojoTB->Next();
  Key = 0;
}

// EAbort cancels the insert without an error message.
void Tkamoku_hojo::MhojoTBBeforeInsert() { throw rtl::EAbort(); }

void Tkamoku_hojo::FormClose() {
  // CheckBrowseMode needs an open table, so a closed one is passed over.
  if (MhojoTB->Active()) MhojoTB->CheckBrowseMode();
  MhojoTB->Close();
}


}  // namespace app
