// Last year's actual amounts of a department: typing, the roll-ups, a summary
// department's copy of its members' totals, and the two-column print.
#include "app/books/U_zenjitu.h"

#include <functional>
#include <map>
#include <utility>

#include "app/aggregate/U_calc5.h"
#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_AmountSheet.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/report/report.h"
#include "platform/report/report_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keys.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Keeps one department's previous-year amounts in Mkamoku through a form whose three grids share
// one table, filtered by department (FShownID) and statement clause (FClause). Opening the form, a
// change of tab, the lookup and the recalculation button all lead to DBLookupComboBox1CloseUp,
// which refreshes the chosen department, preceded by the input departments if it is one itself,
// and puts the old one back on a refusal. Each refresh runs through RecalcDepartment and
// Button1Click: copy the totals for a summary department, roll up, reapply the zero option. The
// passes read rows in code order and write sums into the same rows, so pending edits are posted
// and the filter is widened to the whole statement first.
const char* const kLastYearField = "前年実績";
const char* const kNonZero = " and \"前年実績\"<>0";
const char* const kRefused = "計算は中止されました。";
// The statement clause of each tab after a change of tab.
const char* const kTabClauses[] = {" FlgB=2", " FlgB=3", " FlgB=4"};
// Zero-based: the amount is the grid's third column.
constexpr int kAmountColumn = 2;

// The editions whose roll-up is CalcB and whose first grid has no always-editable rows.
bool SecondRollUp() { return IsEdition("Dusorx4") || IsEdition("Pelnax1"); }

}  // namespace

Tzenjitu::Tzenjitu(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("zenjitu");
  SetCaption("前年度事業活動実績");
  SetBounds(0, 0, 720, 620);

  DBLookupComboBox1 = new ui::TDBLookupComboBox(this);
  DBLookupComboBox1->SetName("DBLookupComboBox1");
  DBLookupComboBox1->SetParent(this);
  DBLookupComboBox1->SetListSource(DM->DS_Bumon);
  DBLookupComboBox1->SetKeyField("code");
  DBLookupComboBox1->SetListField("Bumonmei");
  DBLookupComboBox1->SetBounds(8, 12, 160, 24);
  RadioGroup1 = NewZeroOption(this, this, "0円表示(印刷)", 176, 140);
  Button3 = NewButton(this, this, "Button3", "再計算", 324, 80);
  Button2 = NewButton(this, this, "Button2", "印　　刷", 410, 80);
  Button5 = NewButton(this, this, "Button5", "エクセル", 496, 80);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->SetBounds(600, 8, 100, 32);
  Button1 = NewButton(this, this, "Button1", "計算", 600, 80);
  Button1->SetVisible(false);
  DBNavigator1 = NewRowNavigator(this);
  Labelbumon = NewSummaryNotice(this, 140);

  Table1 = new kolvex::comp::TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table1->SetTableName("Mkamoku");
  // The roll-ups depend on this order: they walk the rows by account code within a department, and
  // a sum covers whatever lies between two marker rows.
  Table1->SetIndexFieldNames("B_ID;code");
  FormatAmountOnOpen(*Table1, kLastYearField);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Table1);
  DBNavigator1->SetDataSource(DataSource1);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(8, 80, 704, 500);
  auto sheet = [this](const char* Name, const char* Caption) {
    auto* s = new ui::TTabSheet(this);
    s->SetName(Name);
    s->SetPageControl(PageControl1);
    s->SetCaption(Caption);
    return s;
  };
  TabSheet1 = sheet("TabSheet1", "事業活動");
  TabSheet2 = sheet("TabSheet2", "就労支援製造原価");
  TabSheet3 = sheet("TabSheet3", "就労支援販管費");
  auto grid = [this](ui::TTabSheet* Sheet, const char* Name) {
    auto* g = new TLibXGrid(this);
    g->SetName(Name);
    g->SetParent(Sheet);
    g->SetAlign(ui::alClient);
    // All three grids read the same data source, so a tab differs from the others by the filter on
    // Table1, not by its own data.
    AddAmountColumns(*g, {kLastYearField, "前年度実績", 320, 160}, DataSource1);
    return g;
  };
  LibXGrid1 = grid(TabSheet1, "LibXGrid1");
  LibXGrid2 = grid(TabSheet2, "LibXGrid2");
  LibXGrid3 = grid(TabSheet3, "LibXGrid3");
  PageControl1->SetActivePage(TabSheet1);

  FReportData = std::make_unique<report::TReportDataSet>("frxDBDataset1", Table1);
  frxReport1 = std::make_unique<report::TReport>();
  frxReport1->LoadFromResource("zenjitu");
  frxReport1->AddDataSet(FReportData.get());

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{PageControl1, DBLookupComboBox1, RadioGroup1, Button3,
                                                               Button2, Button5, BitBtn1, DBNavigator1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  DBLookupComboBox1->OnCloseUp = [this](db::TComponent*) { DBLookupComboBox1CloseUp(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Table1->BeforeInsert = [this](db::TDataSet&) { Table1BeforeInsert(); };
  const std::pair<TLibXGrid*, void (Tzenjitu::*)(char32_t&)> grids[] = {
      {LibXGrid1, &Tzenjitu::LibXGrid1KeyPress},
      {LibXGrid2, &Tzenjitu::LibXGrid2KeyPress},
      {LibXGrid3, &Tzenjitu::LibXGrid3KeyPress}};
  // The handler and the grid are copied into the lambdas by init-capture, because the loop
  // variables end with each turn while the events fire much later.
  for (auto [g, handler] : grids) {
    WireEnterOnRelease(*g, [this, handler = handler](char32_t& Key) { (this->*handler)(Key); });
    g->OnDrawColumnCell = [this, g = g](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
      DrawCell(*g, g == LibXGrid1, Rect, DataCol, Column, State);
    };
  }
}

// Defined here because the header only forward-declares the report classes, and unique_ptr needs
// the complete types to delete them.
Tzenjitu::~Tzenjitu() = default;

// ---- events ------------------------------------------------------------------------------

void Tzenjitu::FormShow() {
  TabSheet2->SetTabVisible(IsEdition("Brimex2"));
  TabSheet3->SetTabVisible(IsEdition("Brimex2"));
  // Matches TabSheet1, the page the constructor made active.
  FClause = "FlgB=2 ";
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  DBLookupComboBox1->SetKeyValue(db::Variant(int32_t(BumonID)));
  // Set before the lookup handler runs, since that handler takes FShownID as the department to
  // return to when the recalculation is refused.
  FShownID = BumonID;
  SetStatementFilter();
  Table1->Open();
  SetCaption("データパス名【" + DataDir + "】");
  LibXGrid1->SetSelectedIndex(kAmountColumn);
  if (LibXGrid1->CanFocus()) LibXGrid1->SetFocus();
  DBLookupComboBox1CloseUp();
}

// Amounts typed since the last recalculation are posted and rolled up before closing, so the
// stored sums agree with them. A hand-typed figure in a heading that the roll-up computes is
// overwritten at this point.
void Tzenjitu::FormClose() {
  if (!Table1->Active()) return;
  Table1->CheckBrowseMode();
  RollUp();
  Table1->Close();
}

void Tzenjitu::PageControl1Change() {
  const int page = PageControl1->ActivePageIndex();
  // An index outside the three tabs, such as -1 for no active page, keeps the previous clause.
  // Index 1 gives " FlgB=3".
  if (page >= 0 && page < 3) FClause = kTabClauses[page];
  // A roll-up covers the rows of one clause only, so the newly shown statement needs a
  // recalculation of its own.
  DBLookupComboBox1CloseUp();
}

void Tzenjitu::DBLookupComboBox1CloseUp() {
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  Table1->CheckBrowseMode();
  // What a refusal returns to: the department the grid shows now.
  const int shown = FShownID;
  const std::string shownName = BumonName;
  const int shownKind = BumonKind;
  // The department the lookup shows is the department table's current row.
  const db::Variant key = DBLookupComboBox1->KeyValue();
  // Moves the department table to the chosen row; with an empty key the table's current row counts
  // as the choice. CurrentDepartmentIsInput below reads that same row.
  if (!key.IsNull()) DM->BumonTB->FindKey({key});
  const int chosen = DM->BumonTB->FieldByName("code")->AsInteger();
  BumonID = chosen;
  BumonCode = std::to_string(chosen);
  // An input department's figures count into the summaries above it: every input
  // department is brought up to date first.
  if (CurrentDepartmentIsInput()) {
    const int count = DM->BumonTB->RecordCount();
    // Tries the codes from 1 to one below the row count: with four department rows, 1, 2 and 3. A
    // code without a row, or one of a summary department, is passed over.
    for (int c = 1; c < count; ++c) {
      BumonID = c;
      BumonCode = std::to_string(c);
      if (DM->BumonTB->FindKey({db::Variant(int32_t(c))}) && CurrentDepartmentIsInput()) RecalcDepartment();
    }
    // The loop has moved both the globals and the table's current row, so the chosen department is
    // put back before its own recalculation, which then also leaves the filter on it.
    BumonID = chosen;
    BumonCode = std::to_string(chosen);
    DM->BumonTB->FindKey({db::Variant(int32_t(chosen))});
  }
  if (!RecalcDepartment()) {
    // The grid stays on the department it showed, with its figures as they were.
    BumonID = shown;
    BumonCode = std::to_string(shown);
    BumonName = shownName;
    BumonKind = shownKind;
    FShownID = shown;
    DM->BumonTB->FindKey({db::Variant(int32_t(shown))});
    DBLookupComboBox1->SetKeyValue(db::Variant(int32_t(shown)));
    // The filter is rebuilt from the restored FShownID, because the loop above may have left it on
    // another department.
    RadioGroup1Click();
    return;
  }
  const bool input = CurrentDepartmentIsInput();
  // Read from the department table's row, which RecalcDepartment has just positioned. A summary
  // department's grids are locked and its notice is shown.
  for (TLibXGrid* g : {LibXGrid1, LibXGrid2, LibXGrid3}) g->SetReadOnly(!input);
  Labelbumon->SetVisible(!input);
}

// The check runs only when the department exists, and FShownID changes only after both succeed, so
// a refusal leaves the filter and the amounts of the refused department untouched.
bool Tzenjitu::RecalcDepartment() {
  if (!DM->BumonTB->FindKey({db::Variant(int32_t(BumonID))}) || !DM->BumonChk(false)) {
    ui::ShowMessage(kRefused);
    return false;
  }
  FShownID = BumonID;
  SetStatementFilter();
  Button1Click();
  RadioGroup1Click();
  return true;
}

void Tzenjitu::Button1Click() {
  ui::Screen->SetCursor(ui::crHourGlass);
  // Restores the cursor on every way out, an exception included.
  ScopeExit restore([] { ui::Screen->SetCursor(ui::crDefault); });
  if (!Table1->Active()) Table1->Open();
  Table1->CheckBrowseMode();
  // The copy comes before the roll-up, which then derives the subtotals from the copied input
  // amounts instead of keeping the copied ones.
  if (BumonKind == 0) CopySummaryTotals();
  RollUp();
  RadioGroup1Click();
}

// Rolls up first so the print includes the latest typing, then reapplies the zero option, because
// RollUp leaves the filter without it and the report reads Table1 as filtered.
void Tzenjitu::Button2Click() {
  RollUp();
  RadioGroup1Click();
  TKOLVEXTable& head = *DM->head;
  head.Open();
  ScopeExit close([&] {
    Table1->First();
    head.Close();
  });
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(head.FieldByName("会計期首")->AsDateTime(), y, m, d);
  frxReport1->Memo("kijitu").Text =
      "会計期首" + std::to_string(y) + "年" + std::to_string(m) + "月" + std::to_string(d) + "日";
  frxReport1->Memo("bumonmei").Text = BumonName;
  frxReport1->ShowReport();
}

void Tzenjitu::Button3Click() { DBLookupComboBox1CloseUp(); }

void Tzenjitu::Button5Click() {
  Button5->SetEnabled(false);
  ScopeExit enable([this] { Button5->SetEnabled(true); });
  // The first grid serves whichever tab is active, since it shows the same Table1 rows as the
  // others.
  LibXGrid1->CopyExcel();
}

// Uses FShownID, the department on display. The second option adds the non-zero clause; rows with
// an empty amount still pass it, so emptied headings stay in the grid and the print.
void Tzenjitu::RadioGroup1Click() {
  std::string filter = "B_ID=" + std::to_string(FShownID) + " and " + FClause;
  if (RadioGroup1->ItemIndex() == 1) filter += kNonZero;
  Table1->SetFilter(filter);
  Table1->SetFiltered(true);
}

void Tzenjitu::LibXGrid1KeyPress(char32_t& Key) { GridKeyPress(*LibXGrid1, true, Key); }
void Tzenjitu::LibXGrid2KeyPress(char32_t& Key) { GridKeyPress(*LibXGrid2, false, Key); }
void Tzenjitu::LibXGrid3KeyPress(char32_t& Key) { GridKeyPress(*LibXGrid3, false, Key); }

// The exception cancels the insert before a new row begins, so the grids and the navigator cannot
// add accounts.
void Tzenjitu::Table1BeforeInsert() { throw rtl::EAbort(); }

// Decides again at each key whether the current row takes typing, since that depends on the row's
// flags. A row needs FlgA 0, FlgG other than 110 and FlgE other than 10; an empty FlgA reads as -1
// and is refused. With Calc, the first grid also admits FlgG 112 and 132 whatever their level: a
// level-3 row with FlgG 112 can be typed into there, but not in the editions using CalcB. Enter
// moves to the next row.
void Tzenjitu::GridKeyPress(TLibXGrid& Grid, bool First, char32_t& Key) {
  if (!Table1->Active() || Table1->IsEmpty()) return;
  const int role = Flag("FlgG");
  bool editable = Flag("FlgA") == 0 && role != 110 && Flag("FlgE") != 10;
  if (First && !SecondRollUp() && (role == 112 || role == 132)) editable = true;
  Grid.Columns()[kAmountColumn]->ReadOnly = !editable;
  Grid.SetReadOnly(!CurrentDepartmentIsInput());
  if (Key == U'\r') Table1->Next();
}

void Tzenjitu::DrawCell(TLibXGrid& Grid, bool First, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                        ui::TGridDrawState State) {
  // The colours must be set before the default drawing that uses them. Rows with FlgA other than 0
  // are marked, which includes an empty FlgA read as -1.
  if (Table1->Active() && !Table1->IsEmpty()) {
    const int role = Flag("FlgG");
    if (Flag("FlgA") != 0 && !(First && (role == 112 || role == 132))) {
      Grid.Canvas().Font.Color = ui::clBlue;
      Grid.Canvas().Brush.Color = kLevelRows;
    }
  }
  Grid.DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// ---- the recalculation ---------------------------------------------------------------------

void Tzenjitu::SetStatementFilter() {
  Table1->SetFilter("B_ID=" + std::to_string(FShownID) + " and " + FClause);
  Table1->SetFiltered(true);
}

// Leaves the table on the statement filter without the zero option, so a caller that keeps the
// form open has to call RadioGroup1Click afterwards.
void Tzenjitu::RollUp() {
  if (!Table1->Active()) return;
  Table1->CheckBrowseMode();
  // Every row of the statement takes part, whatever the zero option hides.
  SetStatementFilter();
  // Keeps the grids from following every row move and post of the passes; the guard enables them
  // again even if a pass throws.
  Table1->DisableControls();
  ScopeExit enable([this] { Table1->EnableControls(); });
  if (SecondRollUp()) CalcB();
  else Calc();
}

// A summary department's amounts are its members' totals, which Goukei leaves in the
// department-0 rows of the work copy. Rows are paired by their codes: pairing them by
// position would shift every total after a row one side lacks onto the wrong account.
void Tzenjitu::CopySummaryTotals() {
  Calc5->WKDataCopy();
  Calc5->Goukei();
  kolvex::comp::TKOLVEXTable& work = *Calc5->WMkamokuTB;
  // The empty flag is kept beside the amount so that an empty total is copied as empty and not as
  // 0.
  std::map<std::string, std::pair<bool, rtl::Currency>> totals;  // code -> (empty, amount)
  if (!work.Active()) work.Open();
  work.SetFilter(" B_ID=0 and " + FClause);
  work.SetFiltered(true);
  for (work.First(); !work.Eof(); work.Next()) {
    const db::TField& amount = *work.FieldByName(kLastYearField);
    totals[work.FieldByName("code")->AsString()] = {amount.IsNull(),
                                                    amount.IsNull() ? rtl::Currency{} : amount.AsCurrency()};
  }
  // The work table belongs to Calc5, so its filter is cleared and it is closed before the second
  // half begins.
  work.SetFiltered(false);
  work.SetFilter("");
  work.Close();
  size_t matched = 0;
  bool unmatched = false;
  SetStatementFilter();
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    auto it = totals.find(Table1->FieldByName("code")->AsString());
    // An account without a total keeps the amount it had.
    if (it == totals.end()) {
      unmatched = true;
      continue;
    }
    ++matched;
    if (it->second.first) SetEmpty();
    else SetAmount(it->second.second);
  }
  // Tests both directions: own rows without a total, and totals without an own row. With ten
  // totals and nine own rows that all match, matched is 9 against 10 and the message appears. The
  // matched amounts stay written.
  if (unmatched || matched != totals.size())
    ui::MessageDlg(kAccountMismatch, ui::mtInformation, ui::TMsgDlgButtons{ui::mbOK});
}

// Four passes share one sign rule: input rows are added with debit amounts negated, and a debit
// sum row turns its result back to positive. Debit inputs of 200,000 and 150,000 collect as
// -350,000 and are stored as 350,000 in a debit subtotal.
void Tzenjitu::Calc() {
  // Levels 1 to 3 hold the input rows below them, up to a total or difference row.
  rtl::Currency l1{}, l2{}, l3{};
  // Runs from the bottom up because these subtotals stand above the rows they sum.
  for (Table1->Last(); !Table1->Bof(); Table1->Prior()) {
    if (!Table1->FieldByName(kLastYearField)->IsNull() && Amount().Value == 0) SetEmpty();
    const int level = Flag("FlgA");
    // Levels 4, 6, 7 and 8 clear the collected amounts, so input rows below such a row never reach
    // a heading above it. Level 9 clears nothing.
    if (level != 9 && SortsAfter(level, "3")) {
      l1 = l2 = l3 = {};
    } else if (level == 3) {
      StoreSum(Debit() ? Negated(l3) : l3);
      l1 = l2 = l3 = {};
    } else if (level == 2) {
      // A level-2 row ends levels 1 and 2 but leaves l3 running, since an enclosing level-3 row
      // further up still needs those inputs.
      StoreSum(Debit() ? Negated(l2) : l2);
      l1 = l2 = {};
    } else if (level == 1) {
      StoreSum(Debit() ? Negated(l1) : l1);
      l1 = {};
    } else if (level == 0) {
      const rtl::Currency v = Debit() ? Negated(Amount()) : Amount();
      l2 = Plus(l2, v);
      l3 = Plus(l3, v);
      // A level-1 row sums only inputs with FlgE 1: for inputs of 1,000 with FlgE 0 and 200 with
      // FlgE 1, l1 gains 200 while l2 and l3 gain 1,200.
      if (Flag("FlgE") == 1) l1 = Plus(l1, v);
    }
  }
  // A level-4 row totals the input rows since the previous one.
  rtl::Currency s4{};
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if (level == 4) {
      StoreSum(Debit() ? Negated(s4) : s4);
      s4 = {};
    } else if (level == 0) {
      s4 = Plus(s4, Debit() ? Negated(Amount()) : Amount());
    }
  }
  // Differences: income less expenditure since the previous level-6 row (D6) and since
  // the start (D7).
  rtl::Currency d6{}, d7{};
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if (level == 7) {
      StoreSum(d7);
    } else if (level == 6) {
      StoreSum(d6);
      d6 = {};
    } else if (level == 0) {
      rtl::Currency v{};
      // A credit row adds. A debit row subtracts when FlgB is 2 but adds when it is 3, 4 or 6;
      // with another FlgB it contributes nothing. The differences are stored as they come, so a
      // deficit stays negative.
      if (!Debit()) v = Amount();
      else if (Flag("FlgB") == 2) v = Negated(Amount());
      else if (Flag("FlgB") == 3 || Flag("FlgB") == 4 || Flag("FlgB") == 6) v = Amount();
      d6 = Plus(d6, v);
      d7 = Plus(d7, v);
    }
  }
  for (Table1->First(); !Table1->Eof(); Table1->Next())
    if (Flag("FlgA") == 9) SetEmpty();
  // Has to come last: StoreSum leaves a zero sum empty, and this turns it into a shown 0.
  ZeroSet();
}

// Differs from Calc in its level-1 pass, in level 8 and in its final filling of zeros. Sums of
// zero at levels 1, 2, 4, 6, 7 and 8 stay empty here, because the last loop fills only levels 0
// and 3.
void Tzenjitu::CalcB() {
  rtl::Currency l1{};
  for (Table1->Last(); !Table1->Bof(); Table1->Prior()) {
    const int level = Flag("FlgA");
    if (level == 1) {
      StoreSum(Debit() ? Negated(l1) : l1);
      // Level 1 has a pass of its own because its limits are tighter: any level sorting after "1"
      // clears it, level 9 included, which the next pass lets through.
      l1 = {};
    } else if (SortsAfter(level, "1")) {
      l1 = {};
    } else if (level == 0 && Flag("FlgE") == 1) {
      l1 = Plus(l1, Debit() ? Negated(Amount()) : Amount());
    }
  }
  rtl::Currency l2{}, l3{};
  for (Table1->Last(); !Table1->Bof(); Table1->Prior()) {
    if (!Table1->FieldByName(kLastYearField)->IsNull() && Amount().Value == 0) SetEmpty();
    const int level = Flag("FlgA");
    if (level != 9 && SortsAfter(level, "3")) {
      l2 = l3 = {};
    } else if (level == 3) {
      StoreSum(Debit() ? Negated(l3) : l3);
      l2 = l3 = {};
    } else if (level == 2) {
      StoreSum(Debit() ? Negated(l2) : l2);
      l2 = {};
    } else if (level == 0) {
      const rtl::Currency v = Debit() ? Negated(Amount()) : Amount();
      l2 = Plus(l2, v);
      l3 = Plus(l3, v);
    }
  }
  rtl::Currency s4{};
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if (level == 4) {
      StoreSum(Debit() ? Negated(s4) : s4);
      s4 = {};
    } else if (level == 8) {
      // Level 8 opens a new section, so a later level-4 total counts only the input rows after it.
      s4 = {};
    } else if (level == 0) {
      s4 = Plus(s4, Debit() ? Negated(Amount()) : Amount());
    }
  }
  // Three running differences: level 6 restarts d6, level 7 restarts only d6, level 8 restarts d6
  // and d7, and d8 runs from the start. For input 1,000, a level-8 row, input 100, a level-7 row,
  // input 50 and a level-6 row, the stored values are 1,000, 100 and 50.
  rtl::Currency d6{}, d7{}, d8{};
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if (level == 8) {
      StoreSum(d8);
      d6 = d7 = {};
    } else if (level == 7) {
      StoreSum(d7);
      d6 = {};
    } else if (level == 6) {
      StoreSum(d6);
      d6 = {};
    } else if (level == 0) {
      const rtl::Currency v = Debit() ? Negated(Amount()) : Amount();
      d6 = Plus(d6, v);
      d7 = Plus(d7, v);
      d8 = Plus(d8, v);
    }
  }
  // Only input and level-3 rows show 0 for nothing; headings keep what they hold.
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if ((level == 0 || level == 3) && Table1->FieldByName(kLastYearField)->IsNull()) SetAmount({});
  }
  Table1->First();
}

// Rows with an empty level are treated like level-9 headings and emptied; all other empty amounts
// become 0.
void Tzenjitu::ZeroSet() {
  for (Table1->First(); !Table1->Eof(); Table1->Next()) {
    const int level = Flag("FlgA");
    if (level == -1 || level == 9) SetEmpty();
    else if (Table1->FieldByName(kLastYearField)->IsNull()) SetAmount({});
  }
  Table1->First();
}

// ---- helpers -------------------------------------------------------------------------------

int Tzenjitu::Flag(const char* Name) const {
  const db::TField* f = Table1->FindField(Name);
  // A missing field and an empty one both give -1, so no comparison with a flag value of 0 or more
  // can match by accident.
  return f == nullptr || f->IsNull() ? -1 : f->AsInteger();
}

// Whatever is not 1 counts as debit, an empty FlgC included.
bool Tzenjitu::Debit() const { return Flag("FlgC") != 1; }

rtl::Currency Tzenjitu::Amount() const {
  const db::TField* f = Table1->FindField(kLastYearField);
  // An empty amount adds as 0, so the sums need no null checks.
  return f == nullptr || f->IsNull() ? rtl::Currency{} : f->AsCurrency();
}

// Zero is stored as empty at this stage; the end of each roll-up decides which levels show it as
// 0.
void Tzenjitu::StoreSum(rtl::Currency Value) {
  if (Value.Value == 0) SetEmpty();
  else SetAmount(Value);
}

void Tzenjitu::SetAmount(rtl::Currency Value) {
  db::TField& amount = *Table1->FieldByName(kLastYearField);
  // An empty amount is tested apart from the value, so that storing 0 into an empty row is still
  // written. ZeroSet and the end of CalcB rely on this.
  if (!amount.IsNull() && amount.AsCurrency() == Value) return;
  Table1->Edit();
  amount.SetAsCurrency(Value);
  Table1->Post();
}

void Tzenjitu::SetEmpty() {
  db::TField& amount = *Table1->FieldByName(kLastYearField);
  if (amount.IsNull()) return;
  Table1->Edit();
  amount.Clear();
  Table1->Post();
}

// The design compares the level as text: "10" sorts before "3", an empty level first.
bool Tzenjitu::SortsAfter(int FlgA, const char* Text) {
  // A longer text with the same beginning sorts after the shorter: "10" comes after "1", so level
  // 10 clears level 1 in CalcB, yet it does not pass the limit "3".
  return FlgA >= 0 && std::to_string(FlgA) > std::string(Text);
}

// Answers for the department table's current row, not for BumonID, so callers position the table
// first. A closed table, a missing F1 or an empty one counts as not an input department.
bool Tzenjitu::CurrentDepartmentIsInput() const {
  if (!DM->BumonTB->Active()) return false;
  const db::TField* f1 = DM->BumonTB->FindField("F1");
  return f1 != nullptr && !f1->IsNull() && f1->AsInteger() == 1;
}

}  // namespace app
