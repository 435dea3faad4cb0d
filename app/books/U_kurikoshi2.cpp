// The sub-accounts' carried-forward balances.
#include "app/books/U_kurikoshi2.h"

#include <tuple>

#include "app/core/LibGrid.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/keys.h"

namespace app {

Tkurikoshi2::Tkurikoshi2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kurikoshi2");
  SetCaption("補助科目の繰越金設定");
  SetBounds(0, 0, 520, 400);

  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table1->SetTableName("Mhojokamoku");
  Table1->SetIndexFieldNames("B_ID;kamoku_CD");
  Table1->AfterOpen = [](db::TDataSet& D) {
    if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField("期首繰越"))) f->SetDisplayFormat("#,###");
  };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);

  DBGrid1 = new TLibGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetAlign(ui::alClient);
  for (auto [field, title, width] : std::initializer_list<std::tuple<const char*, const char*, int>>{
           {"hojo_CD", "コード番号", 80}, {"補助科目名", "補助科目名", 240}, {"期首繰越", "期首繰越", 140}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
    column->ReadOnly = std::string(field) != "期首繰越";
  }
  DBGrid1->SetDataSource(DataSource1);

  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  // The grid takes the Enter that commits its cell editor for itself: the Enter that must
  // see the committed value comes through on the key's release. Characters typed into the
  // cell editor belong to the editor until Enter commits them.
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) {
    if (Key != U'\r' && !DBGrid1->EditorMode()) DBGrid1KeyPress(Key);
  };
  // An editor still open after Enter holds a value the field refused, and has said so.
  DBGrid1->OnKeyUp = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN || DBGrid1->EditorMode()) return;
    char32_t enter = U'\r';
    DBGrid1KeyPress(enter);
  };
  Table1->BeforeInsert = [this](db::TDataSet&) { Table1BeforeInsert(); };
}

Tkurikoshi2::~Tkurikoshi2() = default;

void Tkurikoshi2::FormActivate() {
  DBGrid1->SetSelectedIndex(2);
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void Tkurikoshi2::FormClose() {
  if (Table1->Active()) Table1->CheckBrowseMode();
}

void Tkurikoshi2::DBGrid1KeyPress(char32_t& Key) {
  if (Key == U'\r' && Table1->Active()) Table1->Next();
}

void Tkurikoshi2::Table1BeforeInsert() { throw rtl::EAbort(); }

}  // namespace app
