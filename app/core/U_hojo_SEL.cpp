// The sub-account picker: Enter or a double click chooses the row.
#include "app/core/U_hojo_SEL.h"

#include "app/core/TableFields.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/std_controls.h"

namespace app {

// Lists the sub-accounts of the work folder in a read-only grid, ordered by account code and then
// sub-account code, and ends the modal showing with mrOk when the user picks a row. Nothing is
// copied out on choosing: the choice is simply the row Table1 stands on at that moment.
Thojo_SEL::Thojo_SEL(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("hojo_SEL");
  SetCaption("補助科目選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 420, 440);

  Table1 = new TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("WWW");
  Table1->SetTableName("hojokamoku");
  Table1->SetIndexFieldNames("kamoku_CD;hojo_CD");
  Table1->SetReadOnly(true);
  ExposeFieldsOnOpen(*Table1, {"kamoku_CD", "hojo_CD", "補助科目名"});
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 8, 404, 370);
  DBGrid1->SetReadOnly(true);
  // Whole rows are highlighted, even without focus, and cell editing is switched off, so Enter can
  // serve as the choice.
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect, ui::dgAlwaysShowSelection} -
                      ui::TDBGridOptions{ui::dgEditing});
  for (auto [field, title, width] : {std::tuple{"kamoku_CD", "科目ｺｰﾄﾞ", 70},
                                     std::tuple{"hojo_CD", "補助ｺｰﾄﾞ", 70},
                                     std::tuple{"補助科目名", "補助科目名", 220}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
  }
  DBGrid1->SetDataSource(DataSource1);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("エンターキーまたはダブルクリックで選択選択");
  Label1->SetBounds(8, 390, 404, 20);

  DBGrid1->SetTabOrder(0);
  OnShow = [this](db::TComponent*) {
    // Opened at the first showing and not closed here, so a later showing can find the table still
    // open.
    if (!Table1->Active()) Table1->Open();
    SetActiveControl(DBGrid1);
  };
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { DBGrid1KeyPress(Key); };
  DBGrid1->OnDblClick = [this](db::TComponent*) { DBGrid1DblClick(); };
}

Thojo_SEL::~Thojo_SEL() = default;

void Thojo_SEL::DBGrid1KeyPress(char32_t& Key) {
  // Other keys pass on unchanged, and the dialog stays open.
  if (Key == U'\r') SetModalResult(ui::mrOk);
}

void Thojo_SEL::DBGrid1DblClick() { SetModalResult(ui::mrOk); }

}  // namespace app
