// The sub-account picker with account names.
#include "app/core/U_hojo_SEL2.h"

#include "app/core/TableFields.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The digits typed into the grid, shared by every picker of this kind; emptied when used.
std::string TypedDigits;

}  // namespace

// Builds tables, grid and note in code and opens nothing: OnShow opens Table1, and Table1's own
// events bring the two account tables along. The local helper makes all three tables read-only on
// the work database, so the picker can move through the rows but not change them.
Thojo_SEL2::Thojo_SEL2(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("hojo_SEL2");
  SetCaption("補助科目選択");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 520, 460);

  auto table = [this](const char* Name, const char* TableName) {
    auto* t = new TKOLVEXTable(this);
    t->SetName(Name);
    t->SetSessionName("BBB");
    t->SetDatabaseName("WWW");
    t->SetTableName(TableName);
    t->SetReadOnly(true);
    return t;
  };
  Table2 = table("Table2", "kamoku");
  Table2->SetIndexFieldNames("code");
  Table1 = table("Table1", "hojokamoku");
  // kamokumei is no column of hojokamoku. For each sub-account row the lookup takes kamoku_CD,
  // finds that code in Table2 and gives its 科目名, so a row 11200/001 shows the name kamoku holds
  // for 11200.
  ExposeFieldsOnOpen(*Table1, {"kamoku_CD", "hojo_CD", "補助科目名"}, [this] {
    auto* name = new db::TStringField(Table1);
    name->SetFieldName("kamokumei");
    name->SetSize(120);
    name->SetFieldKind(db::fkLookup);
    name->SetLookupDataSet(Table2);
    name->SetKeyFields("kamoku_CD");
    name->SetLookupKeyFields("code");
    name->SetLookupResultField("科目名");
    name->SetDataSet(Table1);
  });
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);
  Table3 = table("Table3", "kamoku");
  Table3->SetIndexFieldNames("code");
  // Table3 follows Table1's cursor through DataSource1, its code index matched against kamoku_CD,
  // so it holds just the current row's account.
  Table3->SetMasterSource(DataSource1);
  Table3->SetMasterFields("kamoku_CD");
  ExposeFieldsOnOpen(*Table3, {"code", "FlgC", "科目名"});
  // The account names and the current account open and close with the sub-accounts.
  auto exposeSubAccounts = Table1->BeforeOpen;
  // This assignment replaces the handler already in BeforeOpen, so the saved one is called from
  // here; without that call the fields would not be set up. Table2 opens first because the lookup
  // field reads from it.
  Table1->BeforeOpen = [this, exposeSubAccounts](db::TDataSet& D) {
    if (!Table2->Active()) Table2->Open();
    exposeSubAccounts(D);
  };
  Table1->AfterOpen = [this](db::TDataSet&) {
    if (!Table3->Active()) Table3->Open();
  };
  Table1->AfterClose = [this](db::TDataSet&) {
    Table3->Close();
    Table2->Close();
  };

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 8, 504, 390);
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect, ui::dgAlwaysShowSelection} -
                      ui::TDBGridOptions{ui::dgEditing});
  for (auto [field, title, width] :
       {std::tuple{"kamoku_CD", "科目ｺｰﾄﾞ", 70}, std::tuple{"kamokumei", "科目名", 170},
        std::tuple{"hojo_CD", "補助ｺｰﾄﾞ", 70}, std::tuple{"補助科目名", "補助科目名", 170}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
  }
  DBGrid1->SetDataSource(DataSource1);

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("エンターキーまたはダブルクリックすると選択できます。");
  Label1->SetBounds(8, 410, 504, 20);

  DBGrid1->SetTabOrder(0);
  OnShow = [this](db::TComponent*) {
    // A caller may have opened Table1 already, with a range or a cursor position; it is then left
    // as it is.
    if (!Table1->Active()) Table1->Open();
    SetActiveControl(DBGrid1);
  };
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { DBGrid1KeyPress(Key); };
  DBGrid1->OnDblClick = [this](db::TComponent*) { DBGrid1DblClick(); };
}

// The sub-accounts close first: their close closes the two account tables.
Thojo_SEL2::~Thojo_SEL2() { Table1->Close(); }

// Digits collect until Enter spends them on a jump, and Enter with none pending chooses the row.
// Typing 4 and Enter goes to the first account code at or after "4", such as 41100, and the picker
// stays open; the next Enter sets mrOk. Another key moves one row down, or does nothing while
// digits wait.
void Thojo_SEL2::DBGrid1KeyPress(char32_t& Key) {
  // Escape goes on to the window, which closes as its close box does.
  if (Key == U'\x1b') return;
  if (Key >= U'0' && Key <= U'9') {
    TypedDigits += static_cast<char>(Key);
  } else if (Key == U'\r' && !TypedDigits.empty()) {
    Table1->FindNearest({db::Variant(TypedDigits)});
    TypedDigits.clear();
  } else if (Key == U'\r') {
    SetModalResult(ui::mrOk);
  } else if (TypedDigits.empty()) {
    Table1->Next();
  }
  // Every key but Escape is used up here, so the grid does not act on it a second time.
  Key = 0;
}

void Thojo_SEL2::DBGrid1DblClick() { SetModalResult(ui::mrOk); }

}  // namespace app
