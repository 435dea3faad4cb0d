// The department picker: summary departments are drawn blue and refused.
#include "app/core/U_Bumon_SEL.h"

#include "app/core/TableFields.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/std_controls.h"

namespace app {

// Builds a modal list over BUMON from which one department can be taken. Double click and Return
// both lead to Choose, which closes the picker with mrOk only when InputRow accepts the row under
// BumonTB's cursor. The grid and the checks share that cursor, so the row highlighted is the row
// judged. The table is opened when the form is shown, and its calculated name field is filled row
// by row for the grid.
TBumon_SEL::TBumon_SEL(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Bumon_SEL");
  SetCaption("部門選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 420, 460);

  BumonTB = new TKOLVEXTable(this);
  BumonTB->SetName("BumonTB");
  BumonTB->SetSessionName("BBB");
  BumonTB->SetDatabaseName("AAA");
  BumonTB->SetTableName("BUMON");
  BumonTB->SetIndexFieldNames("code");
  // Every row is offered: the apportionment row 0 too.
  BumonTB->SetFilter("code>0");
  BumonTB->SetFiltered(false);
  BumonTB->SetReadOnly(true);
  // The calculated field is made as the table opens, because its size is taken from Bumonmei,
  // which must exist by then.
  ExposeFieldsOnOpen(*BumonTB, {"code", "Bumonmei", "F1"}, [this] {
    BumonTB->FieldByName("F1")->SetDisplayLabel("入力区分");
    auto* name = new db::TStringField(BumonTB);
    name->SetFieldName("部門名");
    name->SetSize(BumonTB->FieldByName("Bumonmei")->Size());
    name->SetFieldKind(db::fkCalculated);
    name->SetDataSet(BumonTB);
  });
  BumonTB->OnCalcFields = [this](db::TDataSet&) { BumonTBCalcFields(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(BumonTB);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 8, 404, 380);
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect, ui::dgAlwaysShowSelection} -
                      ui::TDBGridOptions{ui::dgEditing});
  struct ColumnSpec {
    const char* field;
    const char* title;
    int width;
  };
  for (const ColumnSpec& c : {ColumnSpec{"code", "部門番号", 60}, ColumnSpec{"部門名", "部門名", 240},
                              ColumnSpec{"F1", "入力区分", 70}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
  }
  DBGrid1->SetDataSource(DataSource1);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("選択してエンターキーを押すか、ダブルクリックをしてください。");
  Label1->SetBounds(8, 400, 404, 20);

  DBGrid1->SetTabOrder(0);
  DBGrid1->OnDblClick = [this](db::TComponent*) { DBGrid1DblClick(); };
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { DBGrid1KeyPress(Key); };
  DBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol,
                                     ui::TColumn* Column, ui::TGridDrawState State) {
    DBGrid1DrawColumnCell(Rect, DataCol, Column, State);
  };
  OnShow = [this](db::TComponent*) {
    if (!BumonTB->Active()) BumonTB->Open();
    SetActiveControl(DBGrid1);
  };
}

TBumon_SEL::~TBumon_SEL() = default;

// Code 0 is accepted whatever its F1 says; for the other rows F1 must be 1.
bool TBumon_SEL::InputRow() const {
  return BumonTB->FieldByName("F1")->AsInteger() == 1 || BumonTB->FieldByName("code")->AsInteger() == 0;
}

void TBumon_SEL::Choose() {
  // Without a current row there is nothing to judge, so Return or a double click on an empty list
  // does nothing.
  if (!BumonTB->Active() || BumonTB->IsEmpty()) return;
  if (InputRow()) SetModalResult(ui::mrOk);
  else ui::MessageDlg("入力部門ではないために選択できません。", ui::mtInformation, ui::mbOKOnly);
}

void TBumon_SEL::DBGrid1DblClick() { Choose(); }

void TBumon_SEL::DBGrid1KeyPress(char32_t& Key) {
  // Escape goes on to the window, which closes as its close box does.
  if (Key == U'\x1b') return;
  if (Key == U'\r') Choose();
  // The key is cleared after Return and for other characters too, so the grid does not handle them
  // a second time.
  Key = 0;
}

void TBumon_SEL::DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                       ui::TGridDrawState State) {
  // Input departments keep the grid's own drawing; the rest are drawn again in blue. Row 0 is blue
  // as well unless its F1 is 1, though it can be chosen.
  if (BumonTB->FieldByName("F1")->AsInteger() == 1) return;
  DBGrid1->Canvas().Font.Color = ui::clBlue;
  DBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// Only the shown name is replaced: row 0 reads 自動按分 while its stored Bumonmei stays.
void TBumon_SEL::BumonTBCalcFields() {
  db::TField& name = *BumonTB->FieldByName("部門名");
  if (BumonTB->FieldByName("code")->AsInteger() == 0) name.SetAsString("自動按分");
  else name.SetAsString(BumonTB->FieldByName("Bumonmei")->AsString());
}

}  // namespace app
