// The trial balance screen.
#include "app/books/U_shisanhyou1.h"

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/books/U_shisanhyou2.h"
#include "app/books/U_shisanhyou3.h"
#include "app/core/LibEdit.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/format.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// FlgB splits the work kamoku rows between the tabs: 1 for the balance sheet, 2 for the income
// statement. The balance sheet sorts by FlgC before Code, so its rows need not run in plain code
// order.
const char* const kTrialBalanceSheetSQL = "Select * from kamoku\nwhere FlgB=1\n Order By FlgC,Code";
const char* const kTrialIncomeSQL = "Select * from kamoku\n where FlgB=2\n Order By Code";
// A row stays when either balance is nonzero: 前残高 5,000 with 残高合計 0 is kept, both at 0 is hidden.
// 借方 and 貸方 are not looked at.
const char* const kTrialBalanceSheetZeroFilter = "[残高合計]<>0 or [前残高]<>0";
const char* const kMismatch = "画面下部の金額が一致していませんので、調べてください。";
// The last 0 before the point keeps a zero figure visible as "0", and decimals appear only when
// there are some: 157000 shows as "157,000".
const char* const kCarryFormat = "###,###,###,###,##0.####";
const char* const kShisanhyouHelp = "manual/shisanhyou.pdf";

// A read-only grid filling its tab.
TLibXGrid* NewSheetGrid(ui::TTabSheet* Sheet, const char* Name, db::TDataSource* Source,
                        std::initializer_list<TGridColumn> Columns) {
  TLibXGrid* g = NewGrid(Sheet, Sheet, Name, Source, true, Columns);
  g->SetAlign(ui::alClient);
  return g;
}

// Amount formats of a statement's query, set each time it opens.
void FormatAmounts(db::TDataSet& Query, const char* Amounts) {
  // Both queries select every column of kamoku, so one list serves both, although the balance
  // sheet grid has no column for 予算, 差異 or 比.
  SetDisplayFormats(Query, {"予算", "前残高", "借方", "貸方", "残高合計", "差異"}, Amounts);
  SetDisplayFormats(Query, {{"比", "#.0"}});
}

}  // namespace

// Builds the controls, datasets and handlers but opens no data. The queries open in FormActivate,
// once the form is shown.
Tshisanhyou1::Tshisanhyou1(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("shisanhyou1");
  SetCaption("試算表");
  SetBounds(0, 0, 1000, 680);

  // The buttons in a row along the top, the carry-forward figures along the bottom, and the
  // statements in all the room between: the window opens maximized.
  Panel2 = new ui::TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBounds(0, 0, 1000, 48);
  Panel2->SetAlign(ui::alTop);
  Panel2->SetBevelOuter(ui::bvNone);
  Panel2->SetCaption("");
  Button1 = NewButton(this, Panel2, "Button1", "集計期間の変更", 8, 130);
  Button3 = NewButton(this, Panel2, "Button3", "エクセル出力", 146, 110);
  Button4 = NewButton(this, Panel2, "Button4", "補助科目集計", 264, 110);
  Button4->SetHint("補助科目を付けた科目で実行してください。");
  Button4->SetShowHint(true);
  Button5 = NewButton(this, Panel2, "Button5", "摘要名集計", 382, 110);
  Button5->SetHint("カーソル位置の科目について、「摘要名」別に金額集計します。");
  Button5->SetShowHint(true);
  Button7 = NewButton(this, Panel2, "Button7", "印　　刷", 500, 110);
  Button7->SetHint("貸借形式での印刷をします。");
  Button7->SetShowHint(true);
  Button2 = NewButton(this, Panel2, "Button2", "閉じる", 618, 100);
  Button2->SetCancel(true);
  // The modal result alone ends ShowModal, so this button needs no click handler; SetCancel lets
  // Esc press it too.
  Button2->SetModalResult(ui::mrCancel);
  RadioGroup1 = NewZeroOption(this, Panel2, "０円科目の表示", 726, 150);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(Panel2);
  Panel8->SetCaption("試算表について");
  Panel8->SetBounds(884, 8, 108, 32);

  Query1 = NewWorkQuery(this, "Query1", kTrialBalanceSheetSQL);
  // Set before the first Open, so the formats are also applied again on every reopening after a
  // change of period.
  Query1->AfterOpen = [](db::TDataSet& D) { FormatAmounts(D, "#,#"); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewWorkQuery(this, "Query2", kTrialIncomeSQL);
  Query2->AfterOpen = [](db::TDataSet& D) { FormatAmounts(D, "#,###"); };
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Query2);
  // The table name and index are set in CheckTrialBalanceTotals, the only place that opens this
  // table.
  Table1 = NewWorkTable(this, "Table1", "");

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(0, 48, 1000, 584);
  PageControl1->SetAlign(ui::alClient);
  // The order in which the sheets join the page control gives their index: the balance sheet is 0,
  // the income statement 1. ActiveGrid, ActiveQuery, FormShow's titles and the print dialog's
  // SetStatement all rely on these numbers.
  TabSheet1 = new ui::TTabSheet(this);
  TabSheet1->SetPageControl(PageControl1);
  TabSheet1->SetCaption("貸借対照表（試算表）");
  DBGrid1 = NewSheetGrid(TabSheet1, "DBGrid1", DataSource1,
                    {{"code", "コード", 60}, {"科目名", "科目名", 260}, {"前残高", "前 残 高", 120},
                     {"借方", "借    方", 120}, {"貸方", "貸    方", 120}, {"残高合計", "当 残 高", 120}});
  TabSheet2 = new ui::TTabSheet(this);
  TabSheet2->SetPageControl(PageControl1);
  TabSheet2->SetCaption("収支計算書（試算表）");
  DBGrid2 = NewSheetGrid(TabSheet2, "DBGrid2", DataSource2,
                    {{"code", "コード", 60}, {"科目名", "科目名", 220}, {"予算", "予    算", 100},
                     {"前残高", "前 残 高", 100}, {"借方", "借    方", 100}, {"貸方", "貸    方", 100},
                     {"残高合計", "当 残 高", 100}, {"差異", "差    異", 100}, {"比", "比（%）", 60}});

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(0, 632, 1000, 48);
  Panel1->SetAlign(ui::alBottom);
  Label1 = new ui::TLabel(this);
  Label1->SetParent(Panel1);
  Label1->SetBounds(8, 10, 200, 20);
  LibEdit1 = new TLibEdit(this);
  LibEdit1->SetName("LibEdit1");
  LibEdit1->SetParent(Panel1);
  LibEdit1->SetReadOnly(true);
  LibEdit1->SetBounds(210, 6, 160, 26);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(Panel1);
  Label2->SetBounds(400, 10, 200, 20);
  LibEdit2 = new TLibEdit(this);
  LibEdit2->SetName("LibEdit2");
  LibEdit2->SetParent(Panel1);
  LibEdit2->SetReadOnly(true);
  LibEdit2->SetBounds(602, 6, 160, 26);

  // The statements come first with 0, then the buttons from left to right as they stand on the
  // panel, and the zero option last with 7.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{PageControl1, Button1, Button3, Button4, Button5,
                                                               Button7, Button2, RadioGroup1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  DBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                     ui::TGridDrawState State) { DBGrid1DrawColumnCell(Rect, DataCol, Column, State); };
  DBGrid2->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                     ui::TGridDrawState State) { DBGrid2DrawColumnCell(Rect, DataCol, Column, State); };
}

Tshisanhyou1::~Tshisanhyou1() = default;

// ---- events ------------------------------------------------------------------------------

void Tshisanhyou1::FormShow() {
  // The figures are the current department's: the caption names it, as the ledgers do.
  SetCaption("データパス名【" + DataDir + "】" + BumonName);
  TabSheet1->SetCaption(StatementTitle[0] + "（試算表）");
  TabSheet2->SetCaption(StatementTitle[1] + "（試算表）");
  // The period dialog is the one the start made; without it the change of period waits.
  Button1->SetEnabled(StartForm("Tkikan1B") != nullptr);
  SetWindowState(ui::wsMaximized);
}

// Runs on each activation, not just the first, so the totals are checked again when the user comes
// back to the screen. During a period change it does nothing, and Button1Click does the same work
// afterwards.
void Tshisanhyou1::FormActivate() {
  if (FChangingPeriod) return;
  DM->head->Open();
  // When the mismatch box itself causes the activation, only the check is skipped. Both figures
  // were stored before the box opened, so the panel below already shows the new ones.
  if (!FCheckBoxShown) CheckTrialBalanceTotals();
  ShowCarryPanel();
  OpenQueries();
}

void Tshisanhyou1::FormClose() {
  CloseQueries();
  DM->head->Close();
}

// The panel shows the same two figures on either tab, so that they can be compared wherever the
// user is.
void Tshisanhyou1::PageControl1Change() { ShowCarryPanel(); }

// Walks the whole work kamoku once, keeps the two carry-forward balances for the panel and
// compares them. It uses its own table, so the cursor and the zero filter of the statements play
// no part.
void Tshisanhyou1::CheckTrialBalanceTotals() {
  // Closed first, because the name and index are set on a closed table.
  Table1->Close();
  Table1->SetTableName("kamoku");
  Table1->SetIndexFieldNames("code");
  Table1->Open();
  Table1->SetFiltered(false);
  // Cleared so that figures of an earlier run cannot remain. A missing row counts as 0: if only
  // the 111 row exists with 157,000, the two differ and the box appears; if neither exists, they
  // agree.
  FBalanceSheetCarry = 0;
  FIncomeCarry = 0;
  try {
    for (Table1->First(); !Table1->Eof(); Table1->Next()) {
      const int role = Table1->FieldByName("FlgG")->AsInteger();
      // Should several rows carry the same role, the last one in code order counts.
      if (role == 110) FBalanceSheetCarry = Table1->FieldByName("残高合計")->AsFloat();
      else if (role == 111) FIncomeCarry = Table1->FieldByName("残高合計")->AsFloat();
    }
  } catch (...) {
    Table1->Close();
    throw;
  }
  // Closed before the box is shown, so the work table is not held open while the user reads the
  // message.
  Table1->Close();
  // The comparison is exact, without tolerance: 157,000 against 156,999 already brings the box.
  if (FBalanceSheetCarry != FIncomeCarry) {
    FCheckBoxShown = true;
    try {
      ui::MessageDlg(kMismatch, ui::mtInformation, ui::TMsgDlgButtons{ui::mbOK});
    } catch (...) {
      // Cleared on an error too; otherwise no later activation would check the totals again.
      FCheckBoxShown = false;
      throw;
    }
    FCheckBoxShown = false;
  }
}

void Tshisanhyou1::ShowCarryPanel() {
  // Leaves the panel alone when neither statement is the active page.
  if (PageControl1->ActivePageIndex() != 0 && PageControl1->ActivePageIndex() != 1) return;
  Label1->SetCaption("次年度繰越収支差額（B/S）");
  Label2->SetCaption("次年度繰越収支差額（C/F）");
  LibEdit1->SetText(rtl::FormatFloat(kCarryFormat, FBalanceSheetCarry));
  LibEdit2->SetText(rtl::FormatFloat(kCarryFormat, FIncomeCarry));
}

void Tshisanhyou1::OpenQueries() {
  Query1->Open();
  Query2->Open();
}

void Tshisanhyou1::CloseQueries() {
  Query1->Close();
  Query2->Close();
}

// Item 1 hides the zero rows, any other choice shows all. The filter stays on the query objects,
// and nothing here resets it when they are closed and reopened for a new period.
void Tshisanhyou1::RadioGroup1Click() {
  const bool hideZeros = RadioGroup1->ItemIndex() == 1;
  Query1->SetFilter(hideZeros ? kTrialBalanceSheetZeroFilter : "");
  Query2->SetFilter(hideZeros ? kIncomeZeroFilter : "");
  Query1->SetFiltered(hideZeros);
  Query2->SetFiltered(hideZeros);
}

// The statements must be closed before the dialog runs, since its aggregation empties the tables
// they read. What ShowModal returns is not looked at: even after a cancel the statements are
// closed and have to be opened again.
void Tshisanhyou1::Button1Click() {
  CloseQueries();
  ui::TForm* period = StartForm("Tkikan1B");
  // The dialog belongs to the program's start, so it is neither created nor released here. Without
  // it the screen just reloads.
  if (period != nullptr) {
    FChangingPeriod = true;
    try {
      period->ShowModal();
    } catch (...) {
      // If the flag stayed set after an error, FormActivate would return at once from then on and
      // the statements would stay closed.
      FChangingPeriod = false;
      throw;
    }
    FChangingPeriod = false;
  }
  // Makes up for the activations ignored during the dialog, in FormActivate's order: the check has
  // to read the new figures before the panel shows them.
  DM->head->Open();
  CheckTrialBalanceTotals();
  ShowCarryPanel();
  OpenQueries();
}

void Tshisanhyou1::Button3Click() {
  // Disabled while the export runs, so that a second click cannot start another; an error enables
  // it again before it goes on.
  Button3->SetEnabled(false);
  try {
    ActiveGrid()->CopyExcel();
  } catch (...) {
    Button3->SetEnabled(true);
    throw;
  }
  Button3->SetEnabled(true);
}

void Tshisanhyou1::Button4Click() {
  kolvex::comp::TKOLVEXQuery& q = *ActiveQuery();
  // The key passed when the query is closed or empty, or when FlgD of the current row is null. In
  // the other cases the sub-account screen starts on the account under the cursor.
  std::string key = "00000";
  if (q.Active() && !q.IsEmpty() && !q.FieldByName("FlgD")->IsNull()) key = q.FieldByName("code")->AsString();
  auto* form = ui::TForm::Create<Tshisanhyou2>(this);
  try {
    form->SetAccount(key);
    form->ShowModal();
  } catch (...) {
    // The form is released on both ways out, as closing a modal form only hides it.
    form->Release();
    throw;
  }
  form->Release();
}

void Tshisanhyou1::Button5Click() {
  kolvex::comp::TKOLVEXQuery& q = *ActiveQuery();
  if (!q.Active() || q.IsEmpty()) return;
  db::TField& level = *q.FieldByName("FlgA");
  // Only rows with FlgA 0 can be totalled by description. On others, such as the blue headings
  // with FlgA 3, the button does nothing and gives no message.
  if (level.IsNull() || level.AsString() != "0") return;
  auto* form = ui::TForm::Create<Tshisanhyou3>(this);
  try {
    form->SetAccount(q.FieldByName("code")->AsString(), q.FieldByName("科目名")->AsString());
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tshisanhyou1::Button7Click() {
  auto* form = ui::TForm::Create<Tshisanhyou1PForm>(this);
  try {
    // Passes the tab index, so the print dialog starts from the statement on screen.
    form->SetStatement(PageControl1->ActivePageIndex());
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tshisanhyou1::Panel8Click() {
  DocAddress = SiteAddress(kShisanhyouHelp);
  shell::OpenDocument(DocAddress);
}

void Tshisanhyou1::DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                         ui::TGridDrawState State) {
  // While a cell is drawn the grid's dataset stands on that cell's row, so DrawCell can read the
  // flags straight from the query.
  DrawCell(DBGrid1, Query1, Rect, DataCol, Column, State);
}

void Tshisanhyou1::DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                         ui::TGridDrawState State) {
  DrawCell(DBGrid2, Query2, Rect, DataCol, Column, State);
}

// Colours the text by the row's flags and leaves the drawing to the grid. FindField is used so
// that a missing flag column means no colour instead of an error.
void Tshisanhyou1::DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect,
                            int DataCol, ui::TColumn* Column, ui::TGridDrawState State) {
  const db::TField* level = Query->FindField("FlgA");
  const db::TField* subs = Query->FindField("FlgD");
  const bool heading = level != nullptr && !level->IsNull() && level->AsInteger() == 3;
  const bool withSubs = subs != nullptr && !subs->IsNull() && subs->AsInteger() == 1;
  // Sub-accounts win over headings: a row with FlgD 1 and FlgA 3 is red, not blue. The colour must
  // be set before the default drawing, which uses it.
  if (withSubs) Grid->Canvas().Font.Color = ui::clRed;
  else if (heading) Grid->Canvas().Font.Color = ui::clBlue;
  Grid->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// ---- helpers -------------------------------------------------------------------------------

TLibXGrid* Tshisanhyou1::ActiveGrid() const { return PageControl1->ActivePageIndex() == 1 ? DBGrid2 : DBGrid1; }

// Any index other than 1 falls back to the balance sheet, just as in ActiveGrid, so grid and query
// always belong to the same statement.
kolvex::comp::TKOLVEXQuery* Tshisanhyou1::ActiveQuery() const {
  return PageControl1->ActivePageIndex() == 1 ? Query2 : Query1;
}

}  // namespace app
