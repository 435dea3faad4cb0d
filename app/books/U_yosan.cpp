// The budgets of a department: typing, the roll-up of the budget columns, the summary
// department's copy of its members' totals, the copy into next year and the prints.
#include "app/books/U_yosan.h"

#include <algorithm>
#include <map>
#include <optional>

#include "app/aggregate/U_calc5.h"
#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_yosanP.h"
#include "app/books/U_yosanP2.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/WritableAgain.h"
#include "app/journal/VoucherRules.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/db_check_box.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/page_control.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

const char* const kSwitchNotice = "チェックをはずすと合計されません。";
const char* const kStopped = "計算は中止されました。";
const char* const kCopyQuestion = "今年度の予算を次年度に複写しますか？";

// The budget columns every pass of the roll-up carries, each with its own sums.
const char* const kBudget[] = {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５",
                               "予算",     "前年度予算", "予算増減額", "次年度予算", "予算増減額２"};
// What ZeroSet fills with 0 (or empties on heading rows): the budget columns and the
// balances.
const char* const kZeroed[] = {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５",
                               "予算",     "前年度予算", "予算増減額", "次年度予算", "予算増減額２",
                               "期首繰越", "前残高",   "借方",     "貸方",       "残高"};
// What a summary department takes from its members' totals.
const char* const kCopiedBack[] = {"当初予算", "補正額１", "補正額２",   "補正額３", "補正額４",
                                   "補正額５", "予算",     "次年度予算", "前年度予算", "予算増減額"};

// A missing column or an empty field counts as zero, so the sums can add any row without asking
// first.
rtl::Currency AmountOf(const db::TDataSet& Table, const char* Column) {
  const db::TField* f = Table.FindField(Column);
  return f == nullptr || f->IsNull() ? rtl::Currency{} : f->AsCurrency();
}

// Writes an amount into the current row (empty for a zero when EmptyWhenZero); true when
// the field changed. The row must be in edit state.
bool Store(db::TDataSet& Table, const char* Column, rtl::Currency Value, bool EmptyWhenZero) {
  db::TField& f = *Table.FieldByName(Column);
  if (EmptyWhenZero && Value.Value == 0) {
    if (f.IsNull()) return false;
    f.Clear();
    return true;
  }
  // An equal value is left alone, which lets callers cancel the edit instead of posting. Empty and
  // 0 are different here: writing 0 into an empty field without EmptyWhenZero is a change.
  if (!f.IsNull() && f.AsCurrency() == Value) return false;
  f.SetAsCurrency(Value);
  return true;
}

// A grid's column of Field titled Title (the field name when empty).
ui::TColumn* AddColumn(TLibXGrid& Grid, const char* Field, const char* Title, int Width, bool ReadOnly) {
  ui::TColumn* column = Grid.Columns().Add();
  column->FieldName = Field;
  column->Title.Caption = *Title != '\0' ? Title : Field;
  column->Width = Width;
  column->ReadOnly = ReadOnly;
  return column;
}

// Makes a button without a handler; the constructor attaches the handlers near its end.
ui::TButton* NewBudgetButton(ui::TForm* Form, const char* Name, const char* Caption, int Left, int Top, int Width) {
  auto* b = new ui::TButton(Form);
  b->SetName(Name);
  b->SetParent(Form);
  b->SetCaption(Caption);
  b->SetBounds(Left, Top, Width, 30);
  return b;
}

// The flag's text as the roll-up compares it: a level "sorts after" another as text.
std::string FlagText(int Flag) { return Flag < 0 ? std::string() : std::to_string(Flag); }

}  // namespace

// Builds the controls, then the tables and grids, and attaches the event handlers last. Starting
// values such as the first radio item and the first page are therefore set without running totals
// on tables that are still closed.
Tyosan::Tyosan(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("yosan");
  SetCaption("予算設定");
  SetBounds(0, 0, 1100, 700);

  DataSource4 = new db::TDataSource(this);
  // The lookup lists the data module's shared department table, so code that moves that table's
  // row here moves it for its other users too.
  DataSource4->SetDataSet(DM->BumonTB);
  DBLookupComboBox1 = new ui::TDBLookupComboBox(this);
  DBLookupComboBox1->SetName("DBLookupComboBox1");
  DBLookupComboBox1->SetParent(this);
  DBLookupComboBox1->SetListSource(DataSource4);
  DBLookupComboBox1->SetKeyField("code");
  DBLookupComboBox1->SetListField("Bumonmei");
  DBLookupComboBox1->SetBounds(8, 14, 180, 24);
  RadioGroup4 = new ui::TRadioGroup(this);
  RadioGroup4->SetName("RadioGroup4");
  RadioGroup4->SetParent(this);
  RadioGroup4->SetCaption("");
  RadioGroup4->SetColumns(3);
  // The order of the items matters: SetGridFilters reads index 1 as income and index 2 as
  // expenditure.
  for (const char* item : {"全科目", "収　入", "支　出"}) RadioGroup4->Items().Add(item);
  RadioGroup4->SetItemIndex(0);
  RadioGroup4->SetBounds(196, 0, 240, 44);

  Table3 = NewYearTable(this, "Table3", "Head", "");
  DataSource3 = new db::TDataSource(this);
  DataSource3->SetDataSet(Table3);
  // Holds the addresses of the four members so that one loop can fill them. Box 1 has index 0: it
  // takes kRevisions[0], the field chk1 and the left edge 444, and box 4 stands at 444 + 3 * 84 =
  // 696.
  ui::TDBCheckBox** boxes[] = {&DBCheckBox1, &DBCheckBox2, &DBCheckBox3, &DBCheckBox4};
  for (int i = 0; i < 4; ++i) {
    auto* box = new ui::TDBCheckBox(this);
    box->SetName("DBCheckBox" + std::to_string(i + 1));
    box->SetParent(this);
    box->SetCaption(kRevisions[i]);
    box->SetDataSource(DataSource3);
    box->SetDataField("chk" + std::to_string(i + 1));
    box->SetBounds(444 + i * 84, 4, 80, 20);
    *boxes[i] = box;
  }
  Label1 = new ui::TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetCaption(kSwitchNotice);
  Label1->SetBounds(444, 26, 300, 18);

  Button3 = NewBudgetButton(this, "Button3", "再計算", 8, 48, 90);
  Button1 = NewBudgetButton(this, "Button1", "予算書印刷", 104, 48, 110);
  Button4 = NewBudgetButton(this, "Button4", "補正予算書印刷", 220, 48, 130);
  // Shares its place with Button4; PageControl1Change shows one of the two, depending on the page.
  Button2 = NewBudgetButton(this, "Button2", "予算複写（今年⇒次年）", 220, 48, 190);
  Button5 = NewBudgetButton(this, "Button5", "エクセル出力", 416, 48, 110);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->SetBounds(532, 48, 90, 30);
  Labelbumon = new ui::TLabel(this);
  Labelbumon->SetName("Labelbumon");
  Labelbumon->SetParent(this);
  Labelbumon->SetCaption(kSummaryNotice);
  Labelbumon->SetColor(ui::clYellow);
  Labelbumon->SetTransparent(false);
  Labelbumon->SetBounds(632, 54, 320, 20);
  Labelbumon->SetVisible(false);

  // Runs after every opening, because the roll-up closes and reopens the grids' tables. An amount
  // shows as 1,234,567 and is edited as 1234567. The dynamic_cast passes over columns that are
  // missing or not numeric.
  auto formats = [](db::TDataSet& D) {
    for (const char* column : kZeroed)
      if (auto* f = dynamic_cast<db::TNumericField*>(D.FindField(column))) {
        f->SetDisplayFormat("#,#");
        f->SetEditFormat("#");
      }
  };
  Table1 = NewYearTable(this, "Table1", "Mkamoku", "B_ID;code");
  Table1->AfterOpen = formats;
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);
  Table2 = NewYearTable(this, "Table2", "Mkamoku", "B_ID;code");
  Table2->AfterOpen = formats;
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Table2);
  // A cursor of its own for the roll-up, with no data source, so its passes neither move the
  // grids' rows nor inherit their account filter. The passes depend on the index: rows of a
  // department must come in the order of their codes for groups to end at the right subtotal.
  FRollTable = NewYearTable(this, "RollTable", "Mkamoku", "B_ID;code");

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(0, 84, 1100, 616);
  TabSheet1 = new ui::TTabSheet(this);
  TabSheet1->SetName("TabSheet1");
  TabSheet1->SetCaption("当年度予算書");
  TabSheet1->SetPageControl(PageControl1);
  TabSheet2 = new ui::TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetCaption("次年度予算書");
  TabSheet2->SetPageControl(PageControl1);
  PageControl1->SetActivePageIndex(0);

  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(TabSheet1);
  DBGrid1->SetAlign(ui::alClient);
  AddColumn(*DBGrid1, "code", "", 60, true)->Color = kFixedColumns;
  AddColumn(*DBGrid1, "科目名", "", 200, true)->Color = kFixedColumns;
  for (const char* f : {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４"}) AddColumn(*DBGrid1, f, "", 90, false);
  AddColumn(*DBGrid1, "予算", "予    算", 90, true);
  AddColumn(*DBGrid1, "前年度予算", "", 90, false);
  AddColumn(*DBGrid1, "予算増減額", "", 90, true);
  AddColumn(*DBGrid1, "注記", "科目注記", 200, false);
  DBGrid1->SetFixedCols(2);
  DBGrid1->SetDataSource(DataSource1);

  DBGrid2 = new TLibXGrid(this);
  DBGrid2->SetName("DBGrid2");
  DBGrid2->SetParent(TabSheet2);
  DBGrid2->SetAlign(ui::alClient);
  AddColumn(*DBGrid2, "code", "", 60, true)->Color = kFixedColumns;
  AddColumn(*DBGrid2, "科目名", "", 200, true)->Color = kFixedColumns;
  AddColumn(*DBGrid2, "次年度予算", "", 100, false);
  AddColumn(*DBGrid2, "予算", "本年度予算", 100, true);
  AddColumn(*DBGrid2, "予算増減額２", "予算増減額", 100, true);
  AddColumn(*DBGrid2, "当初予算", "", 100, true);
  AddColumn(*DBGrid2, "注記２", "科目注記", 200, false);
  DBGrid2->SetFixedCols(2);
  DBGrid2->SetDataSource(DataSource2);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{DBLookupComboBox1, RadioGroup4, DBCheckBox1, DBCheckBox2,
                                                               DBCheckBox3, DBCheckBox4, Button3, Button1, Button4,
                                                               Button2, Button5, BitBtn1, PageControl1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  // The pages fill the window below the header: a window made smaller than its design
  // (a 1024 × 768 screen) keeps the grids whole, scrolling inside.
  OnResize = [this](db::TComponent*) {
    // Below the 84-pixel header a window 600 high leaves 516 for the pages; one lower than the
    // header gives 0 and not a negative height.
    PageControl1->SetBounds(0, 84, ClientWidth(), std::max(0, ClientHeight() - 84));
  };
  // The close puts the period back, rolls the budgets up and saves the switches, table
  // by table: a right taken away while the window was open refuses them all before the
  // first, and the window stays open.
  OnCloseQuery = [this](db::TComponent*, bool& CanClose) {
    std::vector<TSavedTable> saved = {{"AAA", "Mkamoku"}, {"AAA", "Head"}};
    // FormClose writes the period back just when one was kept, so this table is asked about in the
    // same case. The list has to follow whatever FormClose writes.
    if (FPeriodKept) saved.push_back({"WWW", "head"});
    if (ToldSaveRefused(saved)) CanClose = false;
  };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  DBLookupComboBox1->OnCloseUp = [this](db::TComponent*) { DBLookupComboBox1CloseUp(); };
  RadioGroup4->OnClick = [this](db::TComponent*) { RadioGroup4Click(); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  // Every key decides first whether the row takes amounts. The Enter that commits a cell
  // editor is the grid's own: the Enter that computes the row comes through on the key's
  // release, once the typed value is in the field.
  auto wire = [this](TLibXGrid* Grid, void (Tyosan::*Press)(char32_t&)) {
    Grid->OnKeyPress = [this, Grid](db::TComponent*, char32_t& Key) {
      if (Key != U'\r' && !Grid->EditorMode()) ApplyReadOnly();
    };
    Grid->OnKeyUp = [this, Grid, Press](db::TComponent*, uint16_t& Key, ui::TShiftState) {
      // While the cell editor is still open the typed value is not yet in the field, so that
      // release is ignored.
      if (Key != ui::VK_RETURN || Grid->EditorMode()) return;
      // The handlers take the key by reference and expect a character, so the release passes them
      // an Enter of its own.
      char32_t enter = U'\r';
      (this->*Press)(enter);
    };
    Grid->OnDrawColumnCell = [this, Grid](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                          ui::TGridDrawState State) {
      DBGridDrawColumnCell(*Grid, Rect, DataCol, Column, State);
    };
  };
  wire(DBGrid1, &Tyosan::DBGrid1KeyPress);
  wire(DBGrid2, &Tyosan::DBGrid2KeyPress);
  // Moving to another row may lead from an input account to a heading, so the columns' read-only
  // state is worked out again.
  DataSource1->OnDataChange = [this](db::TDataSource&, db::TField*) { ApplyReadOnly(); };
  DataSource2->OnDataChange = [this](db::TDataSource&, db::TField*) { ApplyReadOnly(); };
  Table1->BeforeInsert = [this](db::TDataSet&) { Table2BeforeInsert(); };
  Table2->BeforeInsert = [this](db::TDataSet&) { Table2BeforeInsert(); };
  // A budget typed past the largest amount a line takes is refused as its row is
  // stored (the row stays in edit for the user to mend). Only an input department's
  // budget is typed; a summary department's is its members' sums, which print whole
  // however wide.
  auto limit = [](db::TDataSet& D) {
    if (BumonID == 0 || BumonKind == 0) return;
    for (const char* column : {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "補正額５", "前年度予算",
                               "次年度予算"}) {
      const db::TField* f = D.FindField(column);
      if (f == nullptr || f->IsNull()) continue;
      const std::string refusal = AmountLimitRefusal(column, f->AsCurrency());
      // Throwing before the post keeps the row from being stored. FRollTable has no such hook, so
      // subtotals and totals may exceed the limit of a single line.
      if (!refusal.empty()) throw rtl::Exception(refusal);
    }
  };
  Table1->BeforePost = limit;
  Table2->BeforePost = limit;
}

Tyosan::~Tyosan() {
  // The grids are destroyed after this body, and a grid leaving its data source may still
  // make it tell of a change: the handlers would read the grids' freed columns.
  DataSource1->OnDataChange = nullptr;
  DataSource2->OnDataChange = nullptr;
}

// ---- events ------------------------------------------------------------------------------

void Tyosan::FormShow() {
  // Remembers the stored period so that FormClose can put it back, and leaves the table open or
  // closed as it was found.
  TKOLVEXTable& disp = *DM->DispHead;
  const bool wasOpen = disp.Active();
  if (!wasOpen) disp.Open();
  // Without a row there is no period to keep; FPeriodKept is then not set here and FormClose skips
  // the write.
  if (!disp.IsEmpty()) {
    FKeptFrom = disp.FieldByName("自期日")->AsDateTime();
    FKeptTo = disp.FieldByName("至期日")->AsDateTime();
    FPeriodKept = true;
  }
  if (!wasOpen) disp.Close();
  // A switch never set counts as on.
  try {
    Table3->Open();
    if (!Table3->IsEmpty()) {
      for (int n = 1; n <= 4; ++n) {
        db::TField& f = *Table3->FieldByName("chk" + std::to_string(n));
        if (!f.IsNull()) continue;
        // The row goes into edit at the first empty switch and is posted once after the loop, so a
        // row with all four switches set is not written at all.
        if (Table3->State() == db::dsBrowse) Table3->Edit();
        f.SetAsBoolean(true);
      }
      if (Table3->State() == db::dsEdit) Table3->Post();
    }
  } catch (const rtl::Exception&) {
    // A failure here does not keep the window from opening: SwitchOn also reads an empty switch as
    // on, so the sums do not depend on this write.
    if (Table3->State() == db::dsEdit) Table3->Cancel();
  }
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  DBLookupComboBox1->ReloadList();
  DBLookupComboBox1->SetKeyValue(db::Variant(int32_t(BumonID)));
  // The filter is set before the tables open, so the grids start with the current department's
  // accounts.
  SetGridFilters();
  Table1->Open();
  Table2->Open();
  SetCaption("データパス名【" + DataDir + "】");
  PageControl1Change();
  // Called by hand as if the current department had just been chosen: this works out the totals,
  // sets the notice and decides which columns may be typed in.
  DBLookupComboBox1CloseUp();
}

void Tyosan::FormClose() {
  if (FPeriodKept) {
    TKOLVEXTable& disp = *DM->DispHead;
    disp.Open();
    try {
      if (!disp.IsEmpty()) {
        disp.Edit();
        disp.FieldByName("自期日")->SetAsDateTime(FKeptFrom);
        disp.FieldByName("至期日")->SetAsDateTime(FKeptTo);
        disp.Post();
      }
    } catch (...) {
      // The edit is dropped and the table closed before the error goes on, so the shared table is
      // not left in edit state.
      if (disp.State() == db::dsEdit) disp.Cancel();
      disp.Close();
      throw;
    }
    disp.Close();
  }
  if (Table1->Active()) Table1->CheckBrowseMode();
  if (Table2->Active()) Table2->CheckBrowseMode();
  // Must run while Table3 is open. SwitchOn takes a closed table as all switches on, so closing it
  // earlier would add revisions the user has unticked.
  RollUpBudget();
  Table1->Close();
  Table2->Close();
  PostSwitches();
  Table3->Close();
}

void Tyosan::DBLookupComboBox1CloseUp() {
  // The department being left is totalled first, while the globals still name it.
  SumBudgetTotals();
  PostSwitches();
  Table3->Close();
  // What the department change replaces, should the chosen department be refused.
  const int keptID = BumonID, keptSelected = SelectedBumonID, keptKind = BumonKind, keptF1 = BumonF1,
            keptF4 = BumonF4;
  const std::string keptCode = BumonCode, keptName = BumonName;
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  const db::Variant chosen = DBLookupComboBox1->KeyValue();
  // Tested from left to right: an empty choice never reaches Locate, and BumonChk is asked once
  // the table stands on the chosen row.
  bool accepted = !chosen.IsNull() && DM->BumonTB->Locate("code", chosen, {}) && DM->BumonChk(false);
  // The switches are needed again by the second SumBudgetTotals, so the table reopens before it,
  // whether or not the department was accepted.
  Table3->Open();
  if (accepted) {
    BumonID = DM->BumonTB->FieldByName("code")->AsInteger();
    BumonCode = std::to_string(BumonID);
    BumonName = DM->BumonTB->FieldByName("Bumonmei")->AsString();
    // The filter text is built from BumonCode, so this comes after the globals are changed and
    // before the new department is totalled.
    ShowAllAccounts();
    SumBudgetTotals();
  } else {
    // The grids keep the previous department: so do the globals and the lookup.
    BumonID = keptID, SelectedBumonID = keptSelected, BumonKind = keptKind, BumonF1 = keptF1, BumonF4 = keptF4;
    BumonCode = keptCode, BumonName = keptName;
    // The table is brought back to the kept department's row as well, because F1 is read from the
    // current row just below.
    DM->BumonTB->Locate("code", db::Variant(int32_t(BumonID)), {});
    DBLookupComboBox1->SetKeyValue(db::Variant(int32_t(BumonID)));
    ui::ShowMessage(kStopped);
  }
  const db::TField* f1 = DM->BumonTB->FindField("F1");
  // An empty or missing F1 counts as not 1, so the notice then shows.
  Labelbumon->SetVisible(f1 == nullptr || f1->IsNull() || f1->AsInteger() != 1);
  ApplyReadOnly();
}

void Tyosan::RadioGroup4Click() {
  SumBudgetTotals();
  SetGridFilters();
}

void Tyosan::DBGrid1KeyPress(char32_t& Key) {
  // Enter reaches this method from the grid's key release handler, when the cell's value is
  // already in the field.
  if (Key == U'\r') EnterThisYear();
  ApplyReadOnly();
}

void Tyosan::DBGrid2KeyPress(char32_t& Key) {
  if (Key == U'\r') EnterNextYear();
  ApplyReadOnly();
}

void Tyosan::DBGridDrawColumnCell(TLibXGrid& Grid, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                  ui::TGridDrawState State) {
  db::TDataSet* data = Grid.DataSource() != nullptr ? Grid.DataSource()->DataSet() : nullptr;
  if (data != nullptr && data->Active() && !data->IsEmpty()) {
    const db::TField* f = data->FindField("FlgA");
    // An empty flag becomes -1 and is coloured like the headings; just the input levels 0 and 10
    // keep the plain look.
    const int level = f == nullptr || f->IsNull() ? -1 : f->AsInteger();
    if (level != 0 && level != 10) {
      Grid.Canvas().Font.Color = ui::clBlue;
      Grid.Canvas().Brush.Color = kLevelRows;
    }
  }
  // Comes last, since it draws with the font and brush colours set above.
  Grid.DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

void Tyosan::PageControl1Change() {
  const bool nextYear = PageControl1->ActivePageIndex() == 1;
  Button2->SetVisible(nextYear);
  Button4->SetVisible(!nextYear);
}

void Tyosan::Button3Click() {
  // Commits and totals the department now shown before the summary dialog can open for department
  // 0.
  DBLookupComboBox1CloseUp();
  if (BumonID == 0) {
    ui::TForm* heigou = CreateRegisteredForm("Theigou", this);
    int cancelled = 0;
    try {
      heigou->ShowModal();
      // The result is read from the form, so this has to happen before Release.
      cancelled = FormIntResult(*heigou, "HeigouC");
    } catch (...) {
      heigou->Release();
      throw;
    }
    heigou->Release();
    // Any result other than 1 goes ahead with the new totals.
    if (cancelled != 1) {
      Calc5->WKDataCopy();
      Calc5->Goukei();
      // The new marks' totals reach the rows now, not at the next department change.
      CopyBackBudgetTotals();
    }
  }
  // The copied totals change the rows the subtotals and differences are made from, so those are
  // worked out once more.
  RollUpBudget();
}

// Copies the budget in force of each row in Table2 into next year's column. As both figures are
// then equal, the change column becomes empty: 300,000 against 300,000 gives zero, which Store
// clears.
void Tyosan::Button2Click() {
  if (!ui::ConfirmChange(kCopyQuestion)) return;
  // A row still being typed is posted first, so the walk starts with its value stored.
  Table2->CheckBrowseMode();
  Table2->DisableControls();
  try {
    for (Table2->First(); !Table2->Eof(); Table2->Next()) {
      Table2->Edit();
      Table2->FieldByName("次年度予算")->SetAsString(Table2->FieldByName("予算")->AsString());
      // The change against this year follows the copied budget, as it follows a typed one.
      Store(*Table2, "予算増減額２", Minus(AmountOf(*Table2, "次年度予算"), AmountOf(*Table2, "予算")), true);
      Table2->Post();
    }
    Table2->First();
  } catch (...) {
    // A copied amount above the limit is refused at the post. That row is dropped, rows already
    // posted keep their copy, and the controls are switched on again before the error goes on.
    if (Table2->State() == db::dsEdit) Table2->Cancel();
    Table2->EnableControls();
    throw;
  }
  Table2->EnableControls();
}

void Tyosan::Button1Click() {
  // A switch still in edit is stored before the dialog opens, so the table holds what the boxes
  // show.
  PostSwitches();
  auto* form = ui::TForm::Create<TyosanPForm>(this);
  try {
    // The dialog starts on the budget of the open page: 0 for this year, 1 for next year.
    form->RadioGroup3->SetItemIndex(PageControl1->ActivePageIndex());
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tyosan::Button4Click() {
  PostSwitches();
  // Disabled while the dialog is open; both the normal and the failing way out must enable it
  // again.
  Button4->SetEnabled(false);
  auto* form = ui::TForm::Create<TyosanPForm2>(this);
  try {
    form->Table1->SetTableName("Mkamoku");
    form->Table1->SetFilter("B_ID=" + BumonCode);
    form->Table1->SetFiltered(true);
    form->ShowModal();
  } catch (...) {
    form->Release();
    Button4->SetEnabled(true);
    throw;
  }
  form->Release();
  Button4->SetEnabled(true);
}

void Tyosan::Button5Click() {
  TLibXGrid* grid = PageControl1->ActivePageIndex() == 1 ? DBGrid2 : DBGrid1;
  Button5->SetEnabled(false);
  try {
    grid->CopyExcel();
  } catch (...) {
    Button5->SetEnabled(true);
    throw;
  }
  Button5->SetEnabled(true);
}

// Both grids' tables use this. EAbort is the exception that ends an action without a message, so
// an attempt to add a row stops quietly and the set of accounts stays as it is.
void Tyosan::Table2BeforeInsert() { throw rtl::EAbort(); }

// ---- the totals --------------------------------------------------------------------------

void Tyosan::SumBudgetTotals() {
  const ui::TCursor kept = ui::Screen->Cursor();
  ui::Screen->SetCursor(ui::crHourGlass);
  try {
    // Kind 0 is a summary department, whose figures come from its members. Other departments hold
    // typed budgets and need just the roll-up.
    if (BumonKind == 0) {
      Calc5->WKDataCopy();
      Calc5->Goukei();
      // CopyBackBudgetTotals puts Table1 on the whole department, so the radio group and Table2
      // are set to all accounts to match.
      ShowAllAccounts();
      CopyBackBudgetTotals();
    }
    RollUpBudget();
  } catch (...) {
    ui::Screen->SetCursor(kept);
    throw;
  }
  ui::Screen->SetCursor(kept);
}

// The totals are matched to the department's rows by account code: pairing them by
// position would shift every total after an account one side lacks onto the wrong
// account.
void Tyosan::CopyBackBudgetTotals() {
  using Row = std::array<std::optional<rtl::Currency>, std::size(kCopiedBack)>;
  // An optional without a value stands for an empty total, which later clears the department's
  // field; a total of 0 is written as 0.
  std::map<std::string, Row> totals;
  kolvex::comp::TKOLVEXTable& work = *Calc5->WMkamokuTB;
  work.Close();
  work.SetFilter(" B_ID=0 and FlgB=2 ");
  work.SetFiltered(true);
  work.Open();
  try {
    for (work.First(); !work.Eof(); work.Next()) {
      // The entry is made even when all its columns are empty, so the account still counts as
      // known in the comparison at the end.
      Row& r = totals[work.FieldByName("code")->AsString()];
      for (size_t i = 0; i < std::size(kCopiedBack); ++i) {
        const db::TField& f = *work.FieldByName(kCopiedBack[i]);
        if (!f.IsNull()) r[i] = f.AsCurrency();
      }
    }
  } catch (...) {
    // The table belongs to Calc5, so its filter is taken off on the failing way out as well as on
    // the normal one.
    work.SetFiltered(false);
    work.SetFilter("");
    work.Close();
    throw;
  }
  work.SetFiltered(false);
  work.SetFilter("");
  work.Close();

  // Stores a pending edit before closing, then reopens the table without the income or expenditure
  // filter, so that no account is reported missing merely because it was hidden.
  Table1->CheckBrowseMode();
  Table1->Close();
  Table1->SetIndexFieldNames("B_ID;code");
  Table1->SetFilter(DepartmentFilter());
  Table1->SetFiltered(true);
  Table1->Open();
  size_t matched = 0;
  bool unmatched = false;
  Table1->DisableControls();
  try {
    for (Table1->First(); !Table1->Eof(); Table1->Next()) {
      auto it = totals.find(Table1->FieldByName("code")->AsString());
      if (it == totals.end()) {
        // A row without a total keeps its figures; the user is told once, after the walk.
        unmatched = true;
        continue;
      }
      ++matched;
      Table1->Edit();
      bool changed = false;
      for (size_t i = 0; i < std::size(kCopiedBack); ++i) {
        db::TField& f = *Table1->FieldByName(kCopiedBack[i]);
        if (!it->second[i]) {
          changed |= !f.IsNull();
          f.Clear();
        } else {
          changed |= Store(*Table1, kCopiedBack[i], *it->second[i], false);
        }
      }
      // Rows whose figures are all equal are cancelled, so a repeated run writes nothing.
      if (changed) Table1->Post();
      else Table1->Cancel();
    }
  } catch (...) {
    if (db::IsEditMode(Table1->State())) Table1->Cancel();
    Table1->EnableControls();
    throw;
  }
  Table1->EnableControls();
  // Checks both directions: a row without a total sets unmatched, and a total without a row leaves
  // matched too small. Three totals of which two find their row give 2 against 3 and show the
  // message, though the two are already copied.
  if (unmatched || matched != totals.size())
    ui::MessageDlg(kAccountMismatch, ui::mtInformation, ui::TMsgDlgButtons{ui::mbOK});
  Table1->First();
}

void Tyosan::RollUpBudget() {
  // Values typed in the grids are posted first, because the passes read the stored rows through
  // another cursor.
  if (Table1->Active()) Table1->CheckBrowseMode();
  if (Table2->Active()) Table2->CheckBrowseMode();
  // The roll-up always sees every row of the department, whatever the account filter:
  // a difference row sums both sides.
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  t.Close();
  t.SetFiltered(false);
  t.Open();
  try {
    // Runs without a filter, so over all departments: the switches are not kept per department.
    // The later passes carry running sums from row to row and therefore need the filter of one
    // department.
    RollUpBudgetInForce();
    t.Close();
    t.SetFilter(DepartmentFilter());
    t.SetFiltered(true);
    t.Open();
    // The order matters. Subtotals, totals and differences add input rows; the special rows read
    // rows that these passes may have written; ZeroSet comes last because the passes leave zero
    // sums empty.
    RollUpSubtotals();
    RollUpTotals();
    RollUpDifferences();
    RollUpSpecialRows();
    ZeroSet();
  } catch (...) {
    if (db::IsEditMode(t.State())) t.Cancel();
    t.Close();
    throw;
  }
  t.Close();
  // Reopened so that the grids show what was written through FRollTable; an inactive table stays
  // closed.
  for (kolvex::comp::TKOLVEXTable* grid : {Table1, Table2})
    if (grid->Active()) {
      grid->Close();
      grid->Open();
    }
}

void Tyosan::RollUpBudgetInForce() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  // Place 0 is unused, so the index equals the number in chk1 to chk4.
  bool on[5] = {false};
  for (int n = 1; n <= 4; ++n) on[n] = SwitchOn(n);
  for (t.First(); !t.Eof(); t.Next()) {
    // With an original budget of 1,000,000, a first revision of 200,000 switched on and a second
    // of 50,000 switched off, the budget is 1,200,000. Against 1,100,000 last year the change is
    // 100,000.
    rtl::Currency budget = AmountOf(t, "当初予算");
    for (int n = 1; n <= 4; ++n)
      if (on[n]) budget = Plus(budget, AmountOf(t, kRevisions[n - 1]));
    t.Edit();
    bool changed = Store(t, "予算", budget, true);
    changed |= Store(t, "予算増減額", Minus(budget, AmountOf(t, "前年度予算")), true);
    changed |= Store(t, "予算増減額２", Minus(AmountOf(t, "次年度予算"), budget), true);
    if (changed) t.Post();
    else t.Cancel();
  }
}

// From the bottom up: a subtotal row (levels 1 to 3) takes income minus expenditure of
// the input rows below it, in its own side's sign; a total or difference row below ends
// every group.
void Tyosan::RollUpSubtotals() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  Sums l1{}, l2{}, l3{};
  for (t.Last(); !t.Bof(); t.Prior()) {
    const int level = Flag("FlgA");
    const bool debit = Flag("FlgC") != 1;
    // Compared as text: 4, 5, 51, 6, 7 and 8 sort after "3" and end the groups, while 10 sorts
    // before it and does not. Level 9 is excluded by name, and an empty flag gives an empty text.
    if (level != 9 && FlagText(level) > "3") l1 = l2 = l3 = Sums{};
    if (level == 3) {
      WriteSums(l3, debit);
      // A higher subtotal also ends the lower groups: level 3 clears all three sums, level 2
      // clears two, and level 1 clears its own.
      l1 = l2 = l3 = Sums{};
    } else if (level == 2) {
      WriteSums(l2, debit);
      l1 = l2 = Sums{};
    } else if (level == 1) {
      WriteSums(l1, debit);
      l1 = Sums{};
    } else if (level == 0) {
      const Sums v = RowValues();
      const bool first = Flag("FlgE") == 1;
      for (int i = 0; i < kBudgetColumns; ++i) {
        // Income counts as plus and expenditure as minus, and WriteSums turns the sign back on a
        // debit row. Expenditures of 300 and 200 make -500 here and are written as 500 in an
        // expenditure subtotal.
        const rtl::Currency signedValue = debit ? Negated(v[i]) : v[i];
        l2[i] = Plus(l2[i], signedValue);
        l3[i] = Plus(l3[i], signedValue);
        // Rows whose FlgE is not 1 go into levels 2 and 3 but not into level 1.
        if (first) l1[i] = Plus(l1[i], signedValue);
      }
    }
  }
}

// From the top down: a total row takes the input rows since the previous total of its
// kind; a difference row ends them all.
void Tyosan::RollUpTotals() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  Sums s4{}, s5{}, s51{};
  for (t.First(); !t.Eof(); t.Next()) {
    const int level = Flag("FlgA");
    // Again a comparison of texts: 6, 7 and 8 clear the sums, but 51 sorts before "6" and so does
    // not act as a difference row.
    if (level != 9 && FlagText(level) >= "6") s4 = s5 = s51 = Sums{};
    if (level == 51) {
      WriteSums(s51, false);
      s51 = Sums{};
    } else if (level == 5) {
      WriteSums(s5, false);
      // A level 5 row also starts level 4 afresh but leaves level 51 running. Inputs of 100 and
      // 200 give 300 at level 4; a further 50 gives 350 at the next level 5.
      s5 = s4 = Sums{};
    } else if (level == 4) {
      WriteSums(s4, false);
      s4 = Sums{};
    } else if (level == 0) {
      const Sums v = RowValues();
      for (int i = 0; i < kBudgetColumns; ++i) {
        s4[i] = Plus(s4[i], v[i]);
        s5[i] = Plus(s5[i], v[i]);
        s51[i] = Plus(s51[i], v[i]);
      }
    }
  }
}

// From the top down: income minus expenditure; a level-6 row since the previous one,
// levels 7 and 8 since the top.
void Tyosan::RollUpDifferences() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  Sums d6{}, d7{}, d8{};
  for (t.First(); !t.Eof(); t.Next()) {
    const int level = Flag("FlgA");
    // Levels 7 and 8 are written without being cleared. Income 1,000 less expenditure 700 gives
    // 300 at level 6; a further 200 less 50 gives 150 at the next level 6 and 450 at level 7.
    if (level == 8) WriteSums(d8, false);
    else if (level == 7) WriteSums(d7, false);
    else if (level == 6) {
      WriteSums(d6, false);
      d6 = Sums{};
    }
    // Level 10 rows count here, unlike in the subtotals and totals, which add level 0 alone.
    if (level == 0 || level == 10) {
      const Sums v = RowValues();
      const bool debit = Flag("FlgC") != 1;
      for (int i = 0; i < kBudgetColumns; ++i) {
        const rtl::Currency signedValue = debit ? Negated(v[i]) : v[i];
        d6[i] = Plus(d6[i], signedValue);
        d7[i] = Plus(d7[i], signedValue);
        d8[i] = Plus(d8[i], signedValue);
      }
    }
  }
}

// Fills two rows from three others found by FlgG: 152 is 151 plus 111, and 153 is 150 less 151.
// With 150 at 900, 151 at 600 and 111 at 250 they become 850 and 300. The source rows must come
// earlier in code order, as a row not yet met counts as zero.
void Tyosan::RollUpSpecialRows() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  Sums a{}, b{}, c{};
  for (t.First(); !t.Eof(); t.Next()) {
    const int role = Flag("FlgG");
    if (role == 150) a = RowValues();
    else if (role == 151) b = RowValues();
    else if (role == 111) c = RowValues();
    else if (role == 152 || role == 153) {
      Sums v{};
      for (int i = 0; i < kBudgetColumns; ++i) v[i] = role == 152 ? Plus(b[i], c[i]) : Minus(a[i], b[i]);
      WriteSums(v, false);
    }
  }
}

void Tyosan::ZeroSet() {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  for (t.First(); !t.Eof(); t.Next()) {
    const int level = Flag("FlgA");
    // An empty level or level 9 is a heading and has its amounts cleared; in the other rows an
    // empty amount becomes 0, including the balance columns that the budget passes do not touch.
    const bool heading = level == -1 || level == 9;
    t.Edit();
    bool changed = false;
    for (const char* column : kZeroed) {
      db::TField& f = *t.FieldByName(column);
      if (heading && !f.IsNull()) {
        f.Clear();
        changed = true;
      } else if (!heading && f.IsNull()) {
        f.SetAsCurrency(rtl::Currency{});
        changed = true;
      }
    }
    if (changed) t.Post();
    else t.Cancel();
  }
}

// ---- helpers -------------------------------------------------------------------------------

std::string Tyosan::DepartmentFilter() const { return "B_ID=" + BumonCode + " and FlgB=2"; }

void Tyosan::SetGridFilters() {
  std::string filter = DepartmentFilter();
  if (RadioGroup4->ItemIndex() == 1) filter += " and FlgC=1";
  else if (RadioGroup4->ItemIndex() == 2) filter += " and FlgC=0";
  for (kolvex::comp::TKOLVEXTable* t : {Table1, Table2}) {
    // A pending edit is stored before the filter changes, since the new filter may hide the row
    // being typed.
    if (t->Active()) t->CheckBrowseMode();
    t->SetFilter(filter);
    t->SetFiltered(true);
  }
}

void Tyosan::ShowAllAccounts() {
  // Set without its click: the click would run the totals once more.
  ui::TNotifyEvent click = std::move(RadioGroup4->OnClick);
  // Emptied expressly, because moving a handler out does not promise to leave nothing behind.
  RadioGroup4->OnClick = nullptr;
  RadioGroup4->SetItemIndex(0);
  RadioGroup4->OnClick = std::move(click);
  // The click handler that would have set the filters was bypassed, so they are set here.
  SetGridFilters();
}

void Tyosan::PostSwitches() {
  // Does nothing when the table is closed or not in edit, so callers need not check first.
  if (Table3->Active() && Table3->State() == db::dsEdit) Table3->Post();
}

bool Tyosan::SwitchOn(int N) const {
  // A closed or empty table counts as all switches on; a caller that needs the user's choice must
  // have Table3 open.
  if (!Table3->Active() || Table3->IsEmpty()) return true;
  const db::TField& f = *Table3->FieldByName("chk" + std::to_string(N));
  return f.IsNull() || f.AsBoolean();
}

int Tyosan::Flag(const char* Name) const {
  const db::TField* f = FRollTable->FindField(Name);
  // Gives -1 for an empty or missing flag, which equals none of the levels or roles the passes
  // test for.
  return f == nullptr || f->IsNull() ? -1 : f->AsInteger();
}

Tyosan::Sums Tyosan::RowValues() const {
  Sums v{};
  // Position i stands for kBudget[i] here and in WriteSums, so the sums stay tied to their columns
  // through the order of that list.
  for (int i = 0; i < kBudgetColumns; ++i) v[i] = AmountOf(*FRollTable, kBudget[i]);
  return v;
}

void Tyosan::WriteSums(const Sums& Values, bool Negate) {
  kolvex::comp::TKOLVEXTable& t = *FRollTable;
  t.Edit();
  bool changed = false;
  // A zero sum empties the field; ZeroSet puts the 0 back in rows that are not headings.
  for (int i = 0; i < kBudgetColumns; ++i) changed |= Store(t, kBudget[i], Negate ? Negated(Values[i]) : Values[i], true);
  if (changed) t.Post();
  else t.Cancel();
}

void Tyosan::ApplyReadOnly() {
  // In a summary department no amount can be typed, whatever the row, since the next totals would
  // overwrite it.
  const bool summary = BumonID == 0 || BumonKind == 0;
  for (auto [grid, data] : {std::pair{DBGrid1, Table1}, std::pair{DBGrid2, Table2}}) {
    bool input = false;
    if (data->Active() && !data->IsEmpty()) {
      const db::TField* f = data->FindField("FlgA");
      const int level = f == nullptr || f->IsNull() ? -1 : f->AsInteger();
      input = level == 0 || level == 10;
    }
    for (int i = 0; i < grid->Columns().Count(); ++i) {
      ui::TColumn* column = grid->Columns()[i];
      const std::string& field = column->FieldName;
      // The notes are skipped and keep the setting they were created with, so they can be typed on
      // headings and in summary departments too.
      if (field == "注記" || field == "注記２") continue;
      const bool derived = field == "code" || field == "科目名" || field == "予算" || field == "予算増減額" ||
                           field == "予算増減額２" || (grid == DBGrid2 && field == "当初予算");
      // The setting belongs to the column and not to the cell, so it is right for the current row
      // alone and has to be renewed at each move.
      column->ReadOnly = derived || summary || !input;
    }
  }
}

void Tyosan::EnterThisYear() {
  if (!Table1->Active() || Table1->IsEmpty()) return;
  // Posts the typed amount first. If the limit refuses it, the exception ends the method here and
  // the row is neither computed nor left.
  Table1->CheckBrowseMode();
  rtl::Currency budget = AmountOf(*Table1, "当初予算");
  for (int n = 1; n <= 4; ++n)
    if (SwitchOn(n)) budget = Plus(budget, AmountOf(*Table1, kRevisions[n - 1]));
  Table1->Edit();
  Store(*Table1, "予算", budget, true);
  Store(*Table1, "予算増減額", Minus(budget, AmountOf(*Table1, "前年度予算")), true);
  Table1->Post();
  // Goes on to the next account, so amounts can be typed down the column with Enter.
  Table1->Next();
}

void Tyosan::EnterNextYear() {
  if (!Table2->Active() || Table2->IsEmpty()) return;
  Table2->CheckBrowseMode();
  Table2->Edit();
  // Next year's change is measured against this year's budget in force: 350,000 against 300,000
  // gives 50,000, and equal amounts leave the field empty.
  Store(*Table2, "予算増減額２", Minus(AmountOf(*Table2, "次年度予算"), AmountOf(*Table2, "予算")), true);
  Table2->Post();
  Table2->Next();
}

}  // namespace app
