// The account learning boxes' shared behaviour and the debit box.
#include "app/journal/U_WKTBL0.h"

#include "app/core/FormRegistry.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/LearnRanks.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// More rows than this lose their last before a row is added to WKTBL0.
constexpr int kDebitBoxLimit = 20;

// Table1 and Table2 of a box are both made here, so they have the same session and database; a
// different one on either side would have the names looked up in another folder than the codes.
TKOLVEXTable* WorkTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("WWW");
  t->SetTableName(TableName);
  return t;
}

}  // namespace

// Builds what the boxes share from Layout. The derived constructors then set Table1's index, which
// they can do because the base has already made the table. TypedDigits and KeyFields are still
// pure virtual here, so they may be called from the handlers but not from this body.
TAccountLearnBox::TAccountLearnBox(db::TComponent* Owner, const TLayout& Layout)
    : ui::TForm(Owner), FLayout(Layout) {
  SetName(Layout.Name);
  SetCaption(Layout.Caption);
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 430, 520);

  Table2 = WorkTable(this, "Table2", "kamoku");
  Table2->SetIndexFieldNames("code");
  Table2->SetReadOnly(true);
  Table1 = WorkTable(this, "Table1", Layout.Table);
  // Layout is captured by copy: the reference points to a temporary of the derived constructor,
  // which is gone by the time the table opens and the lookup field is made.
  ExposeFieldsOnOpen(*Table1, Layout.Fields, [this, Layout] {
    auto* name = new db::TStringField(Table1);
    name->SetFieldName("kamokumei");
    name->SetSize(120);
    name->SetFieldKind(db::fkLookup);
    name->SetLookupDataSet(Table2);
    name->SetKeyFields(Layout.CodeField);
    name->SetLookupKeyFields("code");
    name->SetLookupResultField("科目名");
    name->SetDataSet(Table1);
  });
  // Wraps the handler already installed rather than replacing it. Table2 has to be open first,
  // because kamokumei takes its value from it as soon as Table1 has a current row.
  auto exposeFields = Table1->BeforeOpen;
  Table1->BeforeOpen = [this, exposeFields](db::TDataSet& D) {
    if (!Table2->Active()) Table2->Open();
    exposeFields(D);
  };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);

  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(8, 8, 300, 380);
  DBGrid1->SetReadOnly(true);
  // With editing off, typed digits go to DBGrid1KeyPress as the start of an account code instead
  // of opening a cell editor.
  DBGrid1->SetOptions(DBGrid1->Options() + ui::TDBGridOptions{ui::dgRowSelect, ui::dgAlwaysShowSelection} -
                      ui::TDBGridOptions{ui::dgEditing});
  ui::TColumn* code = DBGrid1->Columns().Add();
  code->FieldName = Layout.CodeField;
  code->Title.Caption = Layout.CodeTitle;
  code->Width = 80;
  ui::TColumn* name = DBGrid1->Columns().Add();
  name->FieldName = "kamokumei";
  name->Title.Caption = Layout.NameTitle;
  name->Width = 190;
  DBGrid1->SetDataSource(DataSource1);

  auto button = [this](const char* Name, const char* Caption, int Top) {
    auto* b = new ui::TBitBtn(this);
    b->SetName(Name);
    b->SetParent(this);
    b->SetCaption(Caption);
    b->SetBounds(316, Top, 104, 30);
    return b;
  };
  BitBtn1 = button("BitBtn1", "科目一覧", 8);
  BitBtn3 = button("BitBtn3", "不要科目の削除", 48);
  BitBtn2 = button("BitBtn2", "キャンセル", 358);
  BitBtn2->SetCancel(true);

  auto label = [this](const char* Caption, int Top) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(8, Top, 412, 20);
    return l;
  };
  Label1 = label("科目の選択はエンターキーを押してください。", 396);
  Label2 = label("資産科目＝１", 420);
  Label3 = label("必要な科目がない場合は、[科目一覧] を押すか、科目コードの一部を入れてエンターキーを押してください。",
                 444);
  Label3->SetWordWrap(true);
  Label3->SetBounds(8, 444, 412, 40);

  DBGrid1->SetTabOrder(0);
  BitBtn1->SetTabOrder(1);
  BitBtn3->SetTabOrder(2);
  BitBtn2->SetTabOrder(3);
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  DBGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { DBGrid1KeyPress(Key); };
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };
  BitBtn2->OnClick = [this](db::TComponent*) { BitBtn2Click(); };
  BitBtn3->OnClick = [this](db::TComponent*) { BitBtn3Click(); };
}

TAccountLearnBox::~TAccountLearnBox() = default;

// Runs again when the picker closes over the box, so digits typed before it do not send the next
// Enter back to the picker.
void TAccountLearnBox::FormActivate() {
  TypedDigits().clear();
  if (!Table1->Active()) Table1->Open();
  SetActiveControl(DBGrid1);
}

// The slots come from the layout: the debit box writes 0 and 4, the credit box 1 and 5, so one
// box's choice does not overwrite the other's.
void TAccountLearnBox::HandBack(const std::string& Code, const std::string& Name) {
  EntryExchange[FLayout.CodeSlot] = Code;
  EntryExchange[FLayout.NameSlot] = Name;
}

void TAccountLearnBox::PickFromList(const std::string& Code) {
  // The picker is the core's own form; the program may register another under its name.
  ui::TForm* form = IsFormRegistered("Tkamoku_SEL") ? CreateRegisteredForm("Tkamoku_SEL", this)
                                                    : ui::TForm::Create<Tkamoku_SEL>(this);
  // Another form may be registered under the name; one that is not a Tkamoku_SEL is released
  // before the throw, since nothing else here would do it.
  auto* picker = dynamic_cast<Tkamoku_SEL*>(form);
  if (picker == nullptr) {
    form->Release();
    throw std::logic_error("Tkamoku_SEL is not the account picker");
  }
  bool picked = false;
  try {
    if (!picker->Table1->Active()) picker->Table1->Open();
    // Code may be the TypedDigits buffer itself. It is used before the picker is shown, because
    // the box clears that buffer when it becomes active again.
    picker->Table1->FindNearest({db::Variant(Code)});
    picked = ChosenInPicker(*picker);
  } catch (...) {
    picker->Release();
    throw;
  }
  // Left with Escape: the learning box stays open as it was, nothing taken.
  if (!picked) {
    picker->Release();
    return;
  }
  // The fields are read before Release. An empty account table hands back two empty strings and
  // still closes the box with mrOk.
  if (picker->Table1->Active() && !picker->Table1->IsEmpty())
    HandBack(picker->Table1->FieldByName("code")->AsString(), picker->Table1->FieldByName("科目名")->AsString());
  else
    HandBack("", "");
  picker->Release();
  SetModalResult(ui::mrOk);
}

// Digits collect in the buffer; Enter then means the picker when something was typed and the
// current row when not, so the test for a filled buffer has to come first.
void TAccountLearnBox::DBGrid1KeyPress(char32_t& Key) {
  if (Key >= U'0' && Key <= U'9') {
    TypedDigits() += static_cast<char>(Key);
  } else if (Key == U'\r' && !TypedDigits().empty()) {
    PickFromList(TypedDigits());
  } else if (Key == U'\r') {
    if (Table1->IsEmpty()) HandBack("", "");
    else HandBack(Table1->FieldByName(FLayout.CodeField)->AsString(), Table1->FieldByName("kamokumei")->AsString());
    SetModalResult(ui::mrOk);
  } else if (Key == U'\x1b') {
    // Same result as BitBtn2Click: empty slots tell the caller that nothing was chosen.
    HandBack("", "");
    SetModalResult(ui::mrCancel);
  }
  // Zero marks the key as handled, so the grid does nothing more with it.
  Key = 0;
}

void TAccountLearnBox::BitBtn1Click() {
  // An empty table has no code to read, so the picker is then searched with an empty one.
  const std::string code = Table1->IsEmpty() ? std::string() : Table1->FieldByName(FLayout.CodeField)->AsString();
  PickFromList(code);
}

void TAccountLearnBox::BitBtn2Click() {
  HandBack("", "");
  SetModalResult(ui::mrCancel);
}

void TAccountLearnBox::BitBtn3Click() {
  if (!Table1->IsEmpty()) {
    Table1->Delete();
    // Deleting rank 1 of 1, 2, 3 leaves 2, 3, which become 1, 2. Taken from the lowest, a row
    // moves down to a number that is already free.
    RenumberRanksFromFirst(*Table1, KeyFields(), "renNo");
  }
  SetActiveControl(DBGrid1);
}

// ---- the debit box ----------------------------------------------------------------------

TWKTBL0::TWKTBL0(db::TComponent* Owner)
    : TAccountLearnBox(Owner, TLayout{"WKTBL0", "借方科目の自動学習テーブル", "WKTBL0", {"renNo", "code1"}, "code1", "科目ｺｰﾄﾞ",
                                      "借方科目名", 0, 4}) {
  // In this order the last row is the one used longest ago, which Table1BeforeInsert relies on
  // when it deletes the last.
  Table1->SetIndexFieldNames("renNo");
  Table1->BeforeInsert = [this](db::TDataSet&) { Table1BeforeInsert(); };
}

// The static buffer outlives the window and is shared by all TWKTBL0 instances; TWKTBL1 has its
// own.
std::string& TWKTBL0::TypedDigits() {
  static std::string digits;
  return digits;
}

void TWKTBL0::Table1BeforeInsert() {
  // With 20 rows nothing goes and the new one makes 21; with 21 the last goes, and the new one
  // makes 21 again.
  if (Table1->RecordCount() <= kDebitBoxLimit) return;
  Table1->Last();
  Table1->Delete();
}

// Looks for the code row by row, as the index is on the rank and not on the code.
void TWKTBL0::LearnCode(const std::string& Code) {
  if (!Table1->Active()) Table1->Open();
  bool found = false;
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    if (Table1->FieldByName("code1")->AsString() == Code) {
      found = true;
      break;
    }
  }
  // Editing a known code adds no row, so the before-insert trimming does not run and no other
  // account is lost.
  if (found) Table1->Edit();
  else Table1->Append();
  // Rank 0 sorts ahead of the present rank 1 until the renumbering below.
  Table1->FieldByName("renNo")->SetAsInteger(0);
  Table1->FieldByName("code1")->SetAsString(Code);
  Table1->Post();
  // Ranks 0, 1, 2 have to become 1, 2, 3. Taken from the highest, 2 goes to 3 before 1 goes to 2,
  // so two rows do not hold the same rank on the way.
  RenumberRanksFromLast(*Table1, KeyFields(), "renNo");
}

}  // namespace app
