// The cash and deposit book: its controls and datasets, the opening, the selectors of
// department, account, sub-account and period, and the commands under the list.
#include "app/journal/U_input4.h"

#include <vector>

#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/journal/ToolForms.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

// Builds the cash and deposit book window and carries out its selectors and commands. The rows of
// one department, account, sub-account and period stand in InputMoto, which getdata loads and
// putdata writes back. A command that would change or leave the list calls putdata first, then
// WriteBackStopped, and gives up when that is true, so a faulty row stays on screen. The variables
// here are shared by the whole unit, not held per window: CashCode, CashHojoCode and CashBumonCode
// name the selection the loaded list belongs to, and FormShow resets them at each opening.
std::string CashCode, CashHojoCode, CashBumonCode, LastBCode;
// Date carried to the next new row; 0 means none. Button1Click takes it from the last row of the
// list, Button2Click from the voucher being extended.
rtl::TDateTime NewRowDate = 0;
int ChecksOn = 0, Loading = 0, BranchMode = 0, InsertFromSNo = 0;
// Voucher being extended and the highest Sub_No it has in the journal, both set by Button2Click
// before it calls append.
int BranchSNo = 0, BranchLastSubNo = 0;
// While either is 1, Button3Click refuses to delete.
int RowIncomplete = 0, HojoCodeError = 0;
// One text shared by all selectors: an item index, a lookup key or a date text, depending on which
// box set it last. It must be read as the value of the box that is being left.
std::string SavedSelection;

namespace {

using kolvex::comp::TKOLVEXQuery;
using kolvex::comp::TKOLVEXTable;

// The unit's texts are emptied when the program ends, as its finalization does.
struct TUnitEnd {
  // UnitEnd is defined after the texts in the same source, so it is destroyed before them and they
  // still exist when this runs. Moving it above them would break that.
  ~TUnitEnd() {
    CashCode.clear(), CashHojoCode.clear(), CashBumonCode.clear(), LastBCode.clear();
    SavedSelection.clear();
  }
} UnitEnd;

const char* const kAutoBumon = "自動按分";
// The alias 件数 is the field name DBEdit1 is bound to, so the two must change together.
const char* const kCountSQL = "Select Count(*) As \"件数\" From inputMoto";
// Button2Click relies on the ordering: the last record of the result has to be the voucher's
// highest Sub_No.
const char* const kVoucherLinesSQL = " Select * From denpyou1  Where SNo=:PM1  Order By Sub_No ";
const char* const kNoVoucher = "伝票がありませんので伝票新規ボタンをクリックしてください。";
// The text names 20 as a fixed number while Button2Click tests VoucherLines, so a change of that
// limit has to be made here too.
const char* const kTooManyLines = "枝番号が20を超えますので、新規作成になります。";
const char* const kDeleteRefused = "削除処理がうまくできませんでした。";
const char* const kWriteHint =
    "終了時点で一括書込みが実行されますので、\n"
    "必ずしも実行する必要はありませんが、\n"
    "多数の仕訳を入力する場合は、時々実行すると安心できます。";

// The list's columns in their positions 0-10.
struct TListColumn {
  // Name of a field of InputMoto, stored or calculated; DefineListFields adds the two calculated
  // ones.
  const char* Field;
  const char* Title;
  int Width;
  bool ReadOnly;
};
// The order is part of the behaviour: Button1Click selects position 2 (日付) and Button2Click
// position 3 (相手科目), and DBGrid1CellClick receives the position as a number. A column put in front
// of these shifts them all. The voucher and line numbers are read-only, as are the two names that
// are calculated for each row.
constexpr TListColumn kListColumns[] = {
    {"SNo", "伝票番号", 70, true},     {"Sub_No", "枝番", 40, true},
    {"hizuke", "日付", 90, false},      {"BCode", "相手科目", 70, false},
    {"kamokumei", "科目名", 150, true}, {"BHcode", "補助", 45, false},
    {"hojomei", "補助科目名", 110, true}, {"Ikingaku", "収入金額", 100, false},
    {"Okingaku", "支出金額", 100, false}, {"tekiyou1", "摘要名１", 220, false},
    {"tekiyou2", "摘要名２", 220, false}};

using tools::Make;

}  // namespace

// The window is laid out for a screen 1280 wide; on a narrower one (1024 × 768) the
// header's boxes narrow and the commands and totals at the bottom draw in, so that
// every control lies on the screen.
void Tinput4::FitToNarrowScreen() {
  struct Place {
    ui::TControl* Control;
    int Left, Width;  // Width 0: kept
  };
  // The places are chosen to fit together, so moving one means checking its neighbour. ComboBox1
  // runs from 72 to 72 + 120 = 192 and Label2 starts at 200; DateEdit2 ends at 892 + 110 = 1002
  // and Button9, which keeps its width of 110, at 900 + 110 = 1010, both inside 1024.
  for (const Place& p : {Place{ComboBox1, 72, 120}, Place{Label2, 200, 0}, Place{DBLookupComboBox1, 270, 140},
                         Place{Edit1, 414, 50}, Place{Label3, 472, 0}, Place{DBLookupComboBox2, 530, 130},
                         Place{Edit2, 664, 44}, Place{Label4, 716, 0}, Place{DateEdit1, 760, 110},
                         Place{Label5, 874, 0}, Place{DateEdit2, 892, 110}, Place{Label8, 580, 0},
                         Place{Label12, 580, 0}, Place{Label9, 660, 0}, Place{Label13, 660, 0},
                         Place{Label10, 740, 0}, Place{Label14, 740, 0}, Place{Label11, 820, 0},
                         Place{Label15, 820, 0}, Place{Button9, 900, 0}}) {
    p.Control->SetLeft(p.Left);
    if (p.Width > 0) p.Control->SetWidth(p.Width);
  }
  // At its wide position the label would reach 1000 + 270 = 1270. Here it starts right of Button8,
  // which ends at 486, and just below DBEdit1, whose lower edge is at 54.
  Label7->SetBounds(500, 56, Label7->Width(), Label7->Height());
}

namespace {

// Gives each label a width of 60; callers with a longer text or a figure to show set the width
// afterwards.
ui::TLabel* MakeLabel(db::TComponent* Owner, ui::TControl* Parent, const char* Name, const char* Caption,
                      int Left, int Top) {
  auto* l = Make<ui::TLabel>(Owner, Parent, Name, Left, Top, 60, 20);
  l->SetCaption(Caption);
  return l;
}

// Returns the table closed. The Owner frees it, and because it is a component of the form,
// FormClose finds it there without a list of its own.
TKOLVEXTable* NewTable(db::TComponent* Owner, const char* Name, const char* Database, const char* Table) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName(Database);
  t->SetTableName(Table);
  return t;
}

db::TDataSource* NewSource(db::TComponent* Owner, const char* Name, db::TDataSet* DataSet) {
  auto* s = new db::TDataSource(Owner);
  s->SetName(Name);
  s->SetDataSet(DataSet);
  return s;
}

// Turns a lookup's key into the form the Cash codes use, where an empty text means nothing chosen.
// SelectCashAccount and ChooseFirstSubAccount make the opposite step from empty text to Null.
std::string KeyText(const db::Variant& Key) { return Key.IsNull() || Key.IsClear() ? "" : Key.AsString(); }

}  // namespace

// Datasets come first because the lookups, DBEdit1 and the grid are bound to their data sources as
// they are made. The narrow layout needs the controls of both panels to exist, and the events are
// connected last, so building the window does not run these handlers.
Tinput4::Tinput4(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("input4");
  SetBounds(0, 0, 1280, 860);
  SetWindowState(ui::wsMaximized);
  // F7 writes the list back from anywhere in the window, as it saves in the voucher form.
  SetKeyPreview(true);

  // ---- datasets
  InputMoto = NewTable(this, "InputMoto", "WWW", "InputMoto");
  DataSource1 = NewSource(this, "DataSource1", InputMoto);
  SumQuery = new TKOLVEXQuery(this);
  SumQuery->SetName("SumQuery");
  SumQuery->SetSessionName("BBB");
  SumQuery->SetDatabaseName("WWW");
  SumQuery->SetSQLText(kCountSQL);
  DataSource2 = NewSource(this, "DataSource2", SumQuery);
  KamokuTB = NewTable(this, "KamokuTB", "WWW", "kamoku");
  // Limits the account list to rows with FlgG = 1. The filter also holds for the Locate in
  // ChooseFirstSubAccount, so an account outside it counts as having no sub-accounts.
  KamokuTB->SetFilter("FlgG=1");
  KamokuTB->SetFiltered(true);
  DataSource3 = NewSource(this, "DataSource3", KamokuTB);
  HojoTB = NewTable(this, "HojoTB", "WWW", "hojokamoku");
  DataSource4 = NewSource(this, "DataSource4", HojoTB);
  BumonTB = NewTable(this, "BumonTB", "AAA", "BUMON");
  Denpyou1TB = NewTable(this, "Denpyou1TB", "AAA", "denpyou1");
  BranchQry = new TKOLVEXQuery(this);
  BranchQry->SetName("BranchQry");
  BranchQry->SetSessionName("BBB");
  BranchQry->SetDatabaseName("AAA");
  BranchQry->SetSQLText(kVoucherLinesSQL);
  CreateEntryParts();
  CreatePrintParts();

  // ---- the selectors
  Panel1 = Make<ui::TPanel>(this, this, "Panel1", 0, 0, 1280, 44);
  Panel1->SetAlign(ui::alTop);
  Label1 = MakeLabel(this, Panel1, "Label1", "会計部門", 8, 12);
  ComboBox1 = Make<ui::TComboBox>(this, Panel1, "ComboBox1", 72, 10, 150, 24);
  ComboBox1->SetStyle(ui::csDropDownList);
  Label2 = MakeLabel(this, Panel1, "Label2", "現預金科目", 236, 12);
  DBLookupComboBox1 = Make<ui::TDBLookupComboBox>(this, Panel1, "DBLookupComboBox1", 316, 10, 160, 24);
  DBLookupComboBox1->SetListSource(DataSource3);
  DBLookupComboBox1->SetKeyField("code");
  DBLookupComboBox1->SetListField("code;科目名");
  // Shows the second list field, the name, in the closed box while the key stays the code; the
  // code itself appears in Edit1 next to it. DBLookupComboBox2 and Edit2 work the same way.
  DBLookupComboBox1->SetListFieldIndex(1);
  DBLookupComboBox1->SetDropDownRows(20);
  Edit1 = Make<ui::TEdit>(this, Panel1, "Edit1", 480, 10, 60, 24);
  Label3 = MakeLabel(this, Panel1, "Label3", "補助科目", 554, 12);
  DBLookupComboBox2 = Make<ui::TDBLookupComboBox>(this, Panel1, "DBLookupComboBox2", 622, 10, 150, 24);
  DBLookupComboBox2->SetListSource(DataSource4);
  DBLookupComboBox2->SetKeyField("hojo_CD");
  DBLookupComboBox2->SetListField("hojo_CD;補助科目名");
  DBLookupComboBox2->SetListFieldIndex(1);
  DBLookupComboBox2->SetDropDownRows(20);
  Edit2 = Make<ui::TEdit>(this, Panel1, "Edit2", 776, 10, 44, 24);
  for (ui::TEdit* e : {Edit1, Edit2}) {
    // These boxes are filled by ShowCodes and take no typing; the account and sub-account are
    // changed through the lookups.
    e->SetReadOnly(true);
    e->SetTabStop(false);
  }
  Label4 = MakeLabel(this, Panel1, "Label4", "期　間", 834, 12);
  DateEdit1 = Make<ui::TDateEdit>(this, Panel1, "DateEdit1", 884, 10, 120, 24);
  Label5 = MakeLabel(this, Panel1, "Label5", "～", 1010, 12);
  Label5->SetWidth(20);
  DateEdit2 = Make<ui::TDateEdit>(this, Panel1, "DateEdit2", 1034, 10, 120, 24);

  // ---- the commands and the row count
  Panel2 = Make<ui::TPanel>(this, this, "Panel2", 0, 780, 1280, 80);
  Panel2->SetAlign(ui::alBottom);
  Button1 = Make<ui::TButton>(this, Panel2, "Button1", 8, 8, 110, 30);
  Button1->SetCaption("新規伝票");
  Button2 = Make<ui::TButton>(this, Panel2, "Button2", 124, 8, 110, 30);
  Button2->SetCaption("枝番追加");
  Button3 = Make<ui::TButton>(this, Panel2, "Button3", 240, 8, 110, 30);
  Button3->SetCaption("削　除");
  Button4 = Make<ui::TButton>(this, Panel2, "Button4", 356, 8, 130, 30);
  Button4->SetCaption("振替仕訳画面へ");
  Button5 = Make<ui::TButton>(this, Panel2, "Button5", 8, 44, 110, 30);
  Button5->SetCaption("データ書込（F7)");
  Button5->SetHint(kWriteHint);
  Button5->SetShowHint(true);
  Button6 = Make<ui::TButton>(this, Panel2, "Button6", 124, 44, 110, 30);
  Button6->SetCaption("閉じる");
  Button7 = Make<ui::TButton>(this, Panel2, "Button7", 240, 44, 110, 30);
  Button7->SetCaption("再  計  算");
  Button8 = Make<ui::TButton>(this, Panel2, "Button8", 356, 44, 130, 30);
  Button8->SetCaption("印　　刷");
  Button9 = Make<ui::TButton>(this, Panel2, "Button9", 1000, 8, 110, 30);
  Button9->SetCaption("エクセル出力");
  Label7 = MakeLabel(this, Panel2, "Label7", "現預金入力の操作の説明はここをダブルクリック", 1000, 50);
  Label7->SetWidth(270);
  Label6 = MakeLabel(this, Panel2, "Label6", "件数", 500, 8);
  DBEdit1 = Make<ui::TDBEdit>(this, Panel2, "DBEdit1", 500, 30, 80, 24);
  DBEdit1->SetDataSource(DataSource2);
  DBEdit1->SetDataField("件数");
  DBEdit1->SetReadOnly(true);
  DBEdit1->SetTabStop(false);
  Label8 = MakeLabel(this, Panel2, "Label8", "繰越金", 600, 8);
  Label12 = MakeLabel(this, Panel2, "Label12", "", 600, 30);
  Label9 = MakeLabel(this, Panel2, "Label9", "収入", 700, 8);
  Label13 = MakeLabel(this, Panel2, "Label13", "", 700, 30);
  Label10 = MakeLabel(this, Panel2, "Label10", "支出", 800, 8);
  Label14 = MakeLabel(this, Panel2, "Label14", "", 800, 30);
  Label11 = MakeLabel(this, Panel2, "Label11", "残高", 900, 8);
  Label15 = MakeLabel(this, Panel2, "Label15", "", 900, 30);
  for (ui::TLabel* figure : {Label12, Label13, Label14, Label15}) figure->SetWidth(90);

  // ---- the list
  DBGrid1 = Make<TLibXGrid>(this, this, "DBGrid1", 0, 44, 1280, 736);
  DBGrid1->SetAlign(ui::alClient);
  DBGrid1->SetDataSource(DataSource1);
  // The keyboard walks the window from top to bottom: the selectors, the list, the commands.
  DBGrid1->SetTabOrder(Panel1->TabOrder() + 1);
  for (const TListColumn& c : kListColumns) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.Field;
    column->Title.Caption = c.Title;
    column->Width = c.Width;
    column->ReadOnly = c.ReadOnly;
  }

  if (ui::Screen->Width() < 1280) FitToNarrowScreen();

  // ---- events
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnCloseQuery = [this](db::TComponent*, bool& CanClose) { FormCloseQuery(CanClose); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  auto saveIndex = [this](db::TComponent*) { SavedSelection = std::to_string(ComboBox1->ItemIndex()); };
  ComboBox1->OnEnter = saveIndex;
  ComboBox1->OnMouseEnter = saveIndex;
  ComboBox1->OnChange = [this](db::TComponent*) { ComboBox1Change(); };
  DBLookupComboBox1->OnEnter = [this](db::TComponent*) {
    SavedSelection = KeyText(DBLookupComboBox1->KeyValue());
  };
  DBLookupComboBox1->OnCloseUp = [this](db::TComponent*) { DBLookupComboBox1CloseUp(); };
  DBLookupComboBox2->OnEnter = [this](db::TComponent*) {
    SavedSelection = KeyText(DBLookupComboBox2->KeyValue());
  };
  DBLookupComboBox2->OnCloseUp = [this](db::TComponent*) { DBLookupComboBox2CloseUp(); };
  for (ui::TDateEdit* box : {DateEdit1, DateEdit2}) {
    // The text on entry serves twice: leaving the box compares against it, so tabbing through an
    // unchanged date causes no write-back and reload, and DateEditCloseUp puts it back when the
    // write-back is stopped.
    box->OnEnter = [box](db::TComponent*) { SavedSelection = box->Text(); };
    box->OnExit = [this, box](db::TComponent*) {
      if (box->Text() != SavedSelection) DateEditCloseUp(*box);
    };
  }
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Button6->OnClick = [this](db::TComponent*) { Button6Click(); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  Button8->OnClick = [this](db::TComponent*) { Button8Click(); };
  Button9->OnClick = [this](db::TComponent*) { Button9Click(); };
  Label7->OnDblClick = [this](db::TComponent*) { Label7DblClick(); };
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { DBGrid1KeyDown(Key); };
  OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_F7) return;
    // The form sees the key before the focused control does; setting it to 0 keeps the control
    // from handling F7 as well.
    Key = 0;
    Button5Click();
  };
  // A click that belongs to no column is passed on as -1, which is no position in kListColumns.
  DBGrid1->OnCellClick = [this](ui::TColumn* Column) { DBGrid1CellClick(Column ? Column->Index() : -1); };
  InputMoto->AfterInsert = [this](db::TDataSet&) { InputMotoAfterInsert(); };
  InputMoto->BeforePost = [this](db::TDataSet&) { InputMotoBeforePost(); };
  InputMoto->OnCalcFields = [this](db::TDataSet&) { InputMotoCalcFields(); };
  InputMoto->BeforeInsert = [this](db::TDataSet&) { InputMotoBeforeInsert(); };
  InputMoto->BeforeDelete = [this](db::TDataSet&) { InputMotoBeforeDelete(); };
  InputMoto->AfterPost = [this](db::TDataSet&) { InputMotoAfterPost(); };
}

// Closes the datasets while the form and its components are still whole. After a normal close this
// is the second run of FormClose, which then finds them closed already.
Tinput4::~Tinput4() {
  Destroying();
  FormClose();
}

// ---- opening and closing ----------------------------------------------------------------------

void Tinput4::FormShow() {
  ComboBox1->SetEnabled(RightsCheck != 1);
  SavedSelection.clear(), CashCode.clear(), CashHojoCode.clear(), LastBCode.clear();
  // Flags left over from an earlier window would otherwise act on this one; a RowIncomplete still
  // at 1, for example, would make Button3Click refuse every delete.
  RowIncomplete = HojoCodeError = ChecksOn = BranchMode = InsertFromSNo = 0;
  NewRowDate = 0;
  FWriteFailed = false;

  const rtl::TDateTime today = rtl::Date();
  // Dates count in days, so a window opened on 2024/06/30 starts with the period 2024/05/01 to
  // 2024/06/30.
  DateEdit1->SetDate(today - 60);
  DateEdit2->SetDate(today);

  FillDepartments();
  // Has to be the text of a number, because a refused change of department turns it back into the
  // box's index with std::stoi, which throws on an empty text.
  CashBumonCode = BumonCode;
  ComboBox1->SetItemIndex(BumonID);

  DM->WkamokuCopy();
  DM->WkhojoCopy();

  KamokuTB->Close();
  KamokuTB->Open();
  KamokuTB->First();
  // The edition Lunetx2 keeps a clearing account first: its cash book starts at the second.
  if (EditionCode == "Lunetx2") KamokuTB->Next();
  // Must come before ChooseFirstSubAccount, which looks up the sub-accounts of CashCode. With no
  // account in the list the code is empty and both lookups show nothing.
  SelectCashAccount(KamokuTB->IsEmpty() ? "" : KamokuTB->FieldByName("code")->AsString());
  ChooseFirstSubAccount(true);

  DefineListFields();
  getdata();
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void Tinput4::FormActivate() { SetCaption("データパス名【" + DataDir + "】"); }

void Tinput4::FormCloseQuery(bool& CanClose) {
  // Closing by the window frame loses no row either: the list is written back first and
  // the form stays open on a faulty row.
  if (FClosingWritten || !InputMoto->Active()) {
    // The flag is good for one close: Button6Click sets it after its own successful putdata, and
    // clearing it here makes a later close write the list again.
    FClosingWritten = false;
    return;
  }
  putdata();
  CanClose = !WriteBackStopped();
}

// Closes the form's datasets from the last created to the first. A row still being edited is
// cancelled, not posted, so anything to be kept must have gone through putdata before. The try
// stands inside the loop so that one failing dataset does not keep the others open.
void Tinput4::FormClose() {
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    if (auto* dataSet = dynamic_cast<db::TDataSet*>(Components(i))) {
      try {
        if (db::IsEditMode(dataSet->State())) dataSet->Cancel();
        dataSet->Close();
      } catch (const std::exception&) {
        // A table that cannot be closed cleanly is let go with the form.
      }
    }
  }
}

void Tinput4::FillDepartments() {
  ComboBox1->Items().Clear();
  BumonTB->Close();
  BumonTB->Open();
  for (BumonTB->First(); !BumonTB->Eof(); BumonTB->Next()) {
    const bool first = ComboBox1->Items().Count() == 0;
    // The first record appears as 自動按分 instead of its own name. ComboBox1Change uses the position
    // in the box as the key of the department table, so the records have to come in the order 0,
    // 1, 2 and so on without gaps.
    ComboBox1->Items().Add(first ? std::string(kAutoBumon) : BumonTB->FieldByName("Bumonmei")->AsString());
  }
  BumonTB->Close();
}

void Tinput4::DefineListFields() {
  // The fields stay with InputMoto after it is closed, so a second showing of the window must not
  // create them again under the same names.
  if (FFieldsDefined) return;
  db::TDataSet& d = *InputMoto;
  InputMoto->FieldDefs().Update();
  // Once a dataset has fields of its own it no longer makes them when it opens. Adding the two
  // calculated fields below therefore requires the stored ones to be created here as well.
  for (int i = 0; i < InputMoto->FieldDefs().Count(); ++i) InputMoto->FieldDefs()[i]->CreateField(InputMoto);
  for (const char* amount : {"Ikingaku", "Okingaku"}) {
    auto* f = dynamic_cast<db::TNumericField*>(d.FieldByName(amount));
    f->SetDisplayFormat("#,#");
    f->SetEditFormat("0");
  }
  // The names of the other account and sub-account, derived for each row.
  for (auto [name, width] : {std::pair{"kamokumei", 40}, std::pair{"hojomei", 20}}) {
    auto* calc = new db::TStringField(InputMoto);
    calc->SetFieldName(name);
    calc->SetSize(WidenedTextSize(width));
    calc->SetFieldKind(db::fkCalculated);
    calc->SetDataSet(InputMoto);
  }
  FFieldsDefined = true;
}

// ---- the selectors --------------------------------------------------------------------------

void Tinput4::SelectCashAccount(const std::string& Code) {
  CashCode = Code;
  DBLookupComboBox1->ReloadList();
  DBLookupComboBox1->SetKeyValue(Code.empty() ? db::Variant::Null() : db::Variant(Code));
  ShowCodes();
}

// Sets the sub-account to the first one of CashCode, or to none. HojoTB is closed first and is
// opened again only for an account with FlgD = 1, so for other accounts the second lookup has no
// list; Button4Click reads that open state to restore it.
void Tinput4::ChooseFirstSubAccount(bool Limit) {
  CashHojoCode.clear();
  HojoTB->Close();
  DBLookupComboBox2->SetKeyValue(db::Variant::Null());
  KamokuTB->Open();
  const bool hasSubAccounts = !CashCode.empty() && KamokuTB->Locate("code", db::Variant(CashCode), {}) &&
                              KamokuTB->FieldByName("FlgD")->AsInteger() == 1;
  if (Limit && hasSubAccounts) {
    HojoTB->Open();
    // Start and end are the same code, which leaves just this account's sub-accounts in the table
    // and in the lookup fed by it.
    HojoTB->SetRange({db::Variant(CashCode)}, {db::Variant(CashCode)});
    HojoTB->First();
    if (!HojoTB->IsEmpty()) CashHojoCode = HojoTB->FieldByName("hojo_CD")->AsString();
  }
  DBLookupComboBox2->ReloadList();
  DBLookupComboBox2->SetKeyValue(CashHojoCode.empty() ? db::Variant::Null() : db::Variant(CashHojoCode));
  ShowCodes();
}

void Tinput4::ShowCodes() {
  Edit1->SetText(CashCode);
  Edit2->SetText(CashHojoCode);
}

// Used after a choice in a lookup, where the user goes on in the list. ComboBox1Change and
// DateEditCloseUp call getdata directly and so leave the focus where the user put it.
void Tinput4::ReloadList() {
  getdata();
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void Tinput4::ComboBox1Change() {
  const int index = ComboBox1->ItemIndex();
  // Runs while CashBumonCode still names the old department, to which the rows in the list belong.
  putdata();
  if (WriteBackStopped()) {
    // The list stays on its department: nothing else changes, the current department
    // of the program included.
    ComboBox1->SetItemIndex(std::stoi(CashBumonCode));
    return;
  }
  DM->BumonTB->Open();
  if (index >= 0 && DM->BumonTB->FindKey({db::Variant(int32_t(index))})) {
    // Raised just for the call of BumonChk and lowered on both ways out, also when the check
    // throws.
    DM->heigouShow = 1;
    bool accepted = false;
    try {
      // The argument is false for the first entry, 自動按分, and true for the other departments.
      accepted = DM->BumonChk(index != 0);
    } catch (...) {
      DM->heigouShow = 0;
      throw;
    }
    DM->heigouShow = 0;
    if (!accepted) ComboBox1->SetItemIndex(std::stoi(CashBumonCode));
  }
  // Reads the box again instead of using index, because a refused department has just been set
  // back. The same line thus serves both outcomes.
  CashBumonCode = std::to_string(ComboBox1->ItemIndex());
  ChecksOn = 0;
  getdata();
}

void Tinput4::DBLookupComboBox1CloseUp() {
  // The old CashCode is still in force here, so the rows are written under the account they were
  // entered for; the new key is taken over only after the write-back went through.
  putdata();
  // A refused change shows the list's own account and sub-account again.
  if (WriteBackStopped()) {
    SelectCashAccount(CashCode);
    return;
  }
  ChecksOn = 0;
  SelectCashAccount(KeyText(DBLookupComboBox1->KeyValue()));
  ChooseFirstSubAccount(true);
  ReloadList();
}

void Tinput4::DBLookupComboBox2CloseUp() {
  putdata();
  if (WriteBackStopped()) {
    DBLookupComboBox2->SetKeyValue(CashHojoCode.empty() ? db::Variant::Null() : db::Variant(CashHojoCode));
    return;
  }
  ChecksOn = 0;
  CashHojoCode = KeyText(DBLookupComboBox2->KeyValue());
  ShowCodes();
  ReloadList();
}

void Tinput4::DateEditCloseUp(ui::TDateEdit& Box) {
  putdata();
  if (WriteBackStopped()) {
    Box.SetText(SavedSelection);
    return;
  }
  SavedSelection = Box.Text();
  ChecksOn = 0;
  getdata();
}

// ---- the commands ---------------------------------------------------------------------------

void Tinput4::Button1Click() {
  putdata();
  if (WriteBackStopped()) return;
  BranchMode = 0;
  InputMoto->Last();
  // Read after Last and before Append, since the new row has no date yet. An empty list gives 0.
  NewRowDate = InputMoto->IsEmpty() ? 0 : InputMoto->FieldByName("hizuke")->AsDateTime();
  InputMoto->Append();
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
  // When append reports false, the row just begun is taken back, so no unfinished row remains in
  // the list.
  if (!append(0, 0)) {
    InputMoto->Cancel();
    return;
  }
  DBGrid1->SetSelectedIndex(2);
}

// Adds a line to an existing voucher. The voucher and line are noted before putdata, because the
// write-back may renumber the voucher; then the journal gives the next free place, and the new row
// is put directly behind the voucher's lines in the list.
void Tinput4::Button2Click() {
  BranchMode = 1;
  const bool listEmpty = InputMoto->IsEmpty();
  if (NewRowDate == 0 && !listEmpty) NewRowDate = InputMoto->FieldByName("hizuke")->AsDateTime();
  // A nonzero InsertFromSNo takes precedence over the voucher of the current row.
  BranchSNo = InsertFromSNo != 0 ? InsertFromSNo : InputMoto->FieldByName("SNo")->AsInteger();
  const int shownSubNo = InputMoto->FieldByName("Sub_No")->AsInteger();
  putdata();
  if (WriteBackStopped()) return;
  // The voucher a new row began may have moved on to a free number when written.
  BranchSNo = NumberAfterWriteBack(BranchSNo);
  if (InputMoto->IsEmpty()) {
    ui::ShowMessage(kNoVoucher);
    BranchSNo = 0;
    NewRowDate = 0;
    InsertFromSNo = 0;
    return;
  }

  BranchQry->Close();
  BranchQry->ParamByName("PM1")->SetAsInteger(BranchSNo);
  BranchQry->Open();
  BranchQry->Last();
  BranchLastSubNo = BranchQry->IsEmpty() ? 0 : BranchQry->FieldByName("Sub_No")->AsInteger();
  // Every line of a voucher carries its date.
  if (!BranchQry->IsEmpty()) NewRowDate = BranchQry->FieldByName("hizuke")->AsDateTime();
  BranchQry->Close();

  // A full voucher takes no further line. Button1Click then starts a new one, sets BranchMode back
  // to 0 and takes the date from the last row of the list.
  if (BranchLastSubNo >= VoucherLines) {
    ui::ShowMessage(kTooManyLines);
    Button1Click();
    return;
  }
  Loading = 1;
  try {
    InputMoto->Last();
    if (InputMoto->FieldByName("SNo")->AsInteger() == BranchSNo) {
      // Insert places a row before the current one, hence the step to the next row. With rows 5-1,
      // 5-2 and 6-1 and voucher 5, the search finds 5-2, Next moves to 6-1 and the new row lands
      // between them. If the highest line is not in this list, the line shown at the click is the
      // anchor. At the end of the list the row is appended.
      InputMoto->Append();
    } else if (LocateRow(BranchSNo, BranchLastSubNo) || LocateRow(BranchSNo, shownSubNo)) {
      InputMoto->Next();
      if (InputMoto->Eof()) InputMoto->Append();
      else InputMoto->Insert();
    } else {
      InputMoto->Append();
    }
    if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
    append(BranchSNo, BranchLastSubNo);
  } catch (...) {
    Loading = 0;
    throw;
  }
  Loading = 0;
  // The date comes from the voucher, so entry begins at 相手科目, whereas a new voucher begins at the
  // date.
  DBGrid1->SetSelectedIndex(3);
}

void Tinput4::Button3Click() {
  if (RowIncomplete == 1 || HojoCodeError == 1 || FWriteFailed) {
    SelectCashAccount(CashCode);
    ui::ShowMessage(kDeleteRefused);
    return;
  }
  if (InputMoto->IsEmpty()) return;
  const int sno = InputMoto->FieldByName("SNo")->AsInteger();
  const int subNo = InputMoto->FieldByName("Sub_No")->AsInteger();
  if (!ui::ConfirmChange(std::to_string(sno) + "-" + std::to_string(subNo) + "の伝票を削除してもよいですか？", ui::mtConfirmation))
    return;
  // Only a line the list stored is taken out of its voucher; the lines under the number
  // of a row never written belong to another voucher and keep their numbers.
  const bool stored = FListedKeys.count({sno, subNo}) != 0;
  // A row still being inserted is not in the table yet, so cancelling removes it and a Delete
  // would be out of place. A row under edit drops its changes first and is then deleted.
  if (InputMoto->State() == db::dsInsert) InputMoto->Cancel();
  else {
    if (InputMoto->State() == db::dsEdit) InputMoto->Cancel();
    InputMoto->Delete();
  }
  putdata();
  // With a faulty row still in the list it stays as it is: reloading would lose that row
  // and the rows after it. The voucher keeps a gap in its line numbers until then, which
  // a voucher may have.
  if (WriteBackStopped()) return;
  if (stored) RenumberVoucher(sno);
  ChecksOn = 0;
  SelectCashAccount(KeyText(DBLookupComboBox1->KeyValue()));
  ChooseFirstSubAccount(true);
  ReloadList();
  RowIncomplete = 0;
}

void Tinput4::Button4Click() {
  putdata();
  if (WriteBackStopped()) return;
  ChecksOn = 0;
  VoucherEntryFlag = 1;
  // A new voucher refills the department's work account tables, which needs them closed
  // here; the account and sub-account chosen come back as they were.
  const bool subAccountsOpen = HojoTB->Active();
  KamokuTB->Close();
  HojoTB->Close();
  // Needed after a normal return and after an exception alike, hence one function for both. The
  // range is set again because the table was closed, and the keys come from CashCode and
  // CashHojoCode, which this method does not change.
  auto reopenAccountLists = [&] {
    KamokuTB->Open();
    if (subAccountsOpen) {
      HojoTB->Open();
      HojoTB->SetRange({db::Variant(CashCode)}, {db::Variant(CashCode)});
    }
    DBLookupComboBox1->ReloadList();
    DBLookupComboBox1->SetKeyValue(CashCode.empty() ? db::Variant::Null() : db::Variant(CashCode));
    DBLookupComboBox2->ReloadList();
    DBLookupComboBox2->SetKeyValue(CashHojoCode.empty() ? db::Variant::Null() : db::Variant(CashHojoCode));
  };
  ui::TForm* voucher = CreateRegisteredForm("TInput3", this);
  try {
    voucher->ShowModal();
  } catch (...) {
    voucher->Release();
    reopenAccountLists();
    throw;
  }
  voucher->Release();
  reopenAccountLists();
  // Vouchers may have been entered or changed in the other window, so the list is read anew.
  getdata();
}

void Tinput4::Button5Click() { putdata(); }

void Tinput4::Button6Click() {
  putdata();
  if (WriteBackStopped()) return;
  // Tells FormCloseQuery that the list is already written, so that Close does not run putdata a
  // second time.
  FClosingWritten = true;
  Close();
}

}  // namespace app
