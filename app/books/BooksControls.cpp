// The control and dataset builders the forms of the books share.
#include "app/books/BooksControls.h"

#include <string>

#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/std_controls.h"

namespace app {

ui::TButton* NewButton(db::TComponent* Owner, ui::TControl* Parent, const char* Name, const char* Caption, int Left,
                       int Width, int Top) {
  auto* b = new ui::TButton(Owner);
  b->SetName(Name);
  b->SetParent(Parent);
  b->SetCaption(Caption);
  b->SetBounds(Left, Top, Width, 32);
  return b;
}

ui::TRadioGroup* NewZeroOption(db::TComponent* Owner, ui::TControl* Parent, const char* Caption, int Left, int Width) {
  auto* g = new ui::TRadioGroup(Owner);
  g->SetName("RadioGroup1");
  g->SetParent(Parent);
  g->SetCaption(Caption);
  g->SetColumns(2);
  g->Items().Add("する");
  g->Items().Add("しない");
  g->SetItemIndex(0);
  g->SetBounds(Left, 0, Width, 44);
  return g;
}

kolvex::comp::TKOLVEXQuery* NewWorkQuery(db::TComponent* Owner, const char* Name, const char* SQL) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("WWW");
  q->SetSQLText(SQL);
  return q;
}

kolvex::comp::TKOLVEXTable* NewWorkTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new kolvex::comp::TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(TableName);
  return t;
}

kolvex::comp::TKOLVEXQuery* NewYearQuery(db::TComponent* Owner, const char* Name) {
  auto* q = new kolvex::comp::TKOLVEXQuery(Owner);
  q->SetName(Name);
  q->SetSessionName("BBB");
  q->SetDatabaseName("AAA");
  return q;
}

kolvex::comp::TKOLVEXTable* NewYearTable(db::TComponent* Owner, const char* Name, const char* TableName,
                                         const char* Index) {
  auto* t = new kolvex::comp::TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("AAA");
  t->SetTableName(TableName);
  if (*Index != '\0') t->SetIndexFieldNames(Index);
  return t;
}

db::TDataSource* NewSource(db::TComponent* Owner, db::TDataSet* DataSet) {
  auto* s = new db::TDataSource(Owner);
  s->SetDataSet(DataSet);
  return s;
}

TLibXGrid* NewGrid(db::TComponent* Owner, ui::TControl* Parent, const char* Name, db::TDataSource* Source,
                   bool ReadOnly, std::initializer_list<TGridColumn> Columns) {
  auto* g = new TLibXGrid(Owner);
  g->SetName(Name);
  g->SetParent(Parent);
  if (ReadOnly) {
    g->SetReadOnly(true);
    g->SetOptions(g->Options() + ui::TDBGridOptions{ui::dgRowSelect});
  }
  for (const TGridColumn& c : Columns) {
    ui::TColumn* column = g->Columns().Add();
    column->FieldName = c.Field;
    column->Title.Caption = c.Title;
    column->Width = c.Width;
  }
  g->SetDataSource(Source);
  return g;
}

void SetDisplayFormats(db::TDataSet& D, std::initializer_list<std::pair<const char*, const char*>> Formats) {
  for (const auto& [name, format] : Formats)
    if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat(format);
}

void SetDisplayFormats(db::TDataSet& D, std::initializer_list<const char*> Fields, const char* Format) {
  for (const char* name : Fields)
    if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(name))) f->SetDisplayFormat(Format);
}

ui::TLabel* NewTotalsRow(ui::TForm* Form, const std::array<TLibEdit**, 4>& Boxes, int Top) {
  auto* label = new ui::TLabel(Form);
  label->SetParent(Form);
  label->SetCaption("合　計");
  label->SetBounds(8, Top + 4, 60, 20);
  for (int i = 0; i < 4; ++i) {
    auto* e = new TLibEdit(Form);
    e->SetName("LibEdit" + std::to_string(i + 1));
    e->SetParent(Form);
    e->SetReadOnly(true);
    e->SetBounds(80 + i * 150, Top, 140, 26);
    *Boxes[i] = e;
  }
  return label;
}

}  // namespace app
