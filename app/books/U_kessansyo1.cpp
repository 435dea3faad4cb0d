// The financial statements screen.
#include "app/books/U_kessansyo1.h"

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_cyuki.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Shows four financial statements on tabs, two as read-only queries over kamoku and two as
// editable work tables, and starts the dialogs that recalculate, print or annotate them. The first
// activation opens the datasets and the close posts and closes them; a new aggregation is
// bracketed by the same close and open. Edits in the statement tables stay pending until posted,
// so the print and the close post them first. The zero option and the cell colours concern the two
// queries alone.
const char* const kKessanBalanceSheetSQL = "Select * from kamoku\n where FlgB=1\n Order By FlgC,Code";
const char* const kKessanIncomeSQL = "Select * from kamoku\n where FlgB=2\n Order By  code";
// A balance-sheet account with a closing balance of 0 but an opening balance of 50,000 still
// passes, since either amount being non-zero is enough.
const char* const kKessanBalanceSheetZeroFilter = "[残高合計]<>0 or [期首繰越]<>0";
const char* const kNotesCaption = "貸借対照表の脚注";
constexpr ui::TColor kAlternateRow = 16776176;

// A grid filling its tab, rows in alternate colours.
TLibXGrid* NewSheetGrid(ui::TTabSheet* Sheet, const char* Name, db::TDataSource* Source, bool ReadOnly,
                        std::initializer_list<TGridColumn> Columns) {
  TLibXGrid* g = NewGrid(Sheet, Sheet, Name, Source, ReadOnly, Columns);
  g->SetAlign(ui::alClient);
  g->SetAlternateColor(kAlternateRow);
  return g;
}

}  // namespace

Tkessansyo1::Tkessansyo1(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kessansyo1");
  SetCaption("決算書");
  SetBounds(0, 0, 1000, 680);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetBounds(0, 0, 1000, 76);
  Button1 = NewButton(this, Panel1, "Button1", "集計期間", 8, 100);
  Button3 = NewButton(this, Panel1, "Button3", "エクセル出力", 114, 100);
  Button17 = NewButton(this, Panel1, "Button17", "決算書脚注", 220, 100);
  Button5 = NewButton(this, Panel1, "Button5", "印　　刷", 326, 100);
  Button2 = NewButton(this, Panel1, "Button2", "財産目録印刷", 432, 110);
  RadioGroup1 = NewZeroOption(this, Panel1, "０円科目の表示", 550, 150);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(Panel1);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->SetBounds(880, 8, 100, 32);
  Label5 = new ui::TLabel(this);
  Label5->SetName("Label5");
  Label5->SetParent(Panel1);
  Label5->SetBounds(8, 50, 400, 20);

  Query1 = NewWorkQuery(this, "Query1", kKessanBalanceSheetSQL);
  // The formats are set after each open, because Button1Click closes and reopens the datasets.
  // With "#,###" an amount of 270000 reads 270,000.
  Query1->AfterOpen = [](db::TDataSet& D) {
    SetDisplayFormats(D, {{"残高合計", "#,###"}, {"前残高", "#,#"}, {"差異", "#,#"}});
  };
  DataSource1 = NewSource(this, Query1);
  Query3 = NewWorkQuery(this, "Query3", kKessanIncomeSQL);
  Query3->AfterOpen = [](db::TDataSet& D) {
    SetDisplayFormats(D, {{"予算", "#,#"}, {"残高合計", "#,#"}, {"差異", "#,#"}, {"比", "#.#"}});
  };
  DataSource3 = NewSource(this, Query3);
  Stock1TB = NewWorkTable(this, "Stock1TB", "Stock1");
  Stock1TB->AfterOpen = [](db::TDataSet& D) { SetDisplayFormats(D, {{"kin0", "#,###"}, {"kin1", "#,###"}, {"kin2", "#,###"}}); };
  DataSource4 = NewSource(this, Stock1TB);
  Stock2TB = NewWorkTable(this, "Stock2TB", "Stock2");
  Stock2TB->AfterOpen = [](db::TDataSet& D) { SetDisplayFormats(D, {{"kin1", "#,###"}, {"kin4", "#,###"}}); };
  DataSource5 = NewSource(this, Stock2TB);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(ui::alClient);
  PageControl1->SetBounds(0, 76, 1000, 604);
  TabSheet1 = new ui::TTabSheet(this);
  // The tabs join the page control in the order Button3Click counts on: page indexes 0 to 3 must
  // match DBGrid1 to DBGrid4.
  TabSheet1->SetPageControl(PageControl1);
  TabSheet1->SetCaption("貸借対照表");
  DBGrid1 = NewSheetGrid(TabSheet1, "DBGrid1", DataSource1, true,
                    {{"code", "コード", 60}, {"科目名", "科　目　名", 260}, {"残高合計", "当年度末", 112},
                     {"前残高", "前年度末", 112}, {"差異", "増    減", 112}});
  TabSheet2 = new ui::TTabSheet(this);
  TabSheet2->SetPageControl(PageControl1);
  TabSheet2->SetCaption("収支計算書");
  DBGrid2 = NewSheetGrid(TabSheet2, "DBGrid2", DataSource3, true,
                    {{"code", "コード", 60}, {"科目名", "科　目　名", 220}, {"予算", "予    算", 112},
                     {"残高合計", "決    算", 112}, {"差異", "差    異", 112}, {"比", "比", 60},
                     {"注記", "注記", 200}});
  TabSheet3 = new ui::TTabSheet(this);
  TabSheet3->SetPageControl(PageControl1);
  TabSheet3->SetCaption("ストック式正味財産計算書");
  // ReadOnly is false for this grid and DBGrid4: typed amounts go into Stock1TB and Stock2TB,
  // which is why PostStatementRows handles those two.
  DBGrid3 = NewSheetGrid(TabSheet3, "DBGrid3", DataSource4, false,
                    {{"kamokumei", "科　目　名", 300}, {"kin0", "小　　計", 120}, {"kin1", "中　　計", 120},
                     {"kin2", "大　　計", 120}});
  TabSheet4 = new ui::TTabSheet(this);
  TabSheet4->SetPageControl(PageControl1);
  TabSheet4->SetCaption("次期繰越収支差額の内容");
  DBGrid4 = NewSheetGrid(TabSheet4, "DBGrid4", DataSource5, false,
                    {{"kamokumei", "科　目　名", 300}, {"kin1", "前期末残高", 150}, {"kin4", "当期末残高", 150}});
  PageControl1->SetActivePageIndex(0);

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{Button1, Button3, Button17, Button5, Button2,
                                                               RadioGroup1, BitBtn1})
    c->SetTabOrder(tab++);
  Panel1->SetTabOrder(0);
  PageControl1->SetTabOrder(1);

  OnCreate = [this](db::TComponent*) { FormCreate(); };
  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button17->OnClick = [this](db::TComponent*) { Button17Click(); };
  Button5->OnClick = [this](db::TComponent*) { Button5Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  DBGrid1->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                     ui::TGridDrawState State) { DBGrid1DrawColumnCell(Rect, DataCol, Column, State); };
  DBGrid2->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                     ui::TGridDrawState State) { DBGrid2DrawColumnCell(Rect, DataCol, Column, State); };
}

Tkessansyo1::~Tkessansyo1() = default;

void Tkessansyo1::FormCreate() { FActivated = false; }

void Tkessansyo1::FormShow() {
  DM->head->Open();
  // The period dialog is the one the start made; without it the change of period waits.
  Button1->SetEnabled(StartForm("Tkikan") != nullptr);
  // The names must be the ones the click handlers pass to ShowOwnedForm, so that a button whose
  // form is not registered stays disabled.
  Button5->SetEnabled(IsFormRegistered("TkessansyoPForm"));
  Button2->SetEnabled(IsFormRegistered("Tzaisan"));
}

void Tkessansyo1::FormActivate() {
  if (FActivated) return;
  FActivated = true;
  SetCaption(BumonName);
  OpenDataSets();
  // ShowPeriod reads fields of head, so the table has to be open before it.
  DM->head->Open();
  ShowPeriod();
}

void Tkessansyo1::FormClose() {
  CloseDataSets();
  DM->head->Close();
}

void Tkessansyo1::OpenDataSets() {
  Query1->Open();
  Query3->Open();
  Stock1TB->Open();
  Stock2TB->Open();
}

void Tkessansyo1::PostStatementRows() {
  // These are the two tables that can hold a pending row. Post is limited to the edit and insert
  // states, so a call with nothing being typed, or with the tables closed, does nothing.
  for (kolvex::comp::TKOLVEXTable* t : {Stock1TB, Stock2TB})
    if (t->State() == db::dsEdit || t->State() == db::dsInsert) t->Post();
}

void Tkessansyo1::CloseDataSets() {
  // An amount still being typed over a statement row is kept, not lost with the close.
  PostStatementRows();
  Query1->Close();
  Query3->Close();
  Stock1TB->Close();
  Stock2TB->Close();
}

void Tkessansyo1::ShowPeriod() {
  TKOLVEXTable& head = *DM->head;
  // For a year that starts on 1 April 2023 this can read "2023/04/01 ～ 2024/03/31".
  Label5->SetCaption(rtl::Format("%s ～ %s", {rtl::DateToStr(head.FieldByName("自期日")->AsDateTime()),
                                              rtl::DateToStr(head.FieldByName("至期日")->AsDateTime())}));
}

void Tkessansyo1::Button1Click() {
  // The datasets are closed while the dialog runs because a confirmed run rebuilds the tables
  // behind them. They are reopened whatever the dialog's result, so a cancelled run shows the same
  // rows as before, including an amount that was still being typed and has just been posted.
  CloseDataSets();
  ui::TForm* period = StartForm("Tkikan");
  if (period != nullptr) period->ShowModal();
  DM->head->Open();
  ShowPeriod();
  OpenDataSets();
}

void Tkessansyo1::Button3Click() {
  TLibXGrid* grids[] = {DBGrid1, DBGrid2, DBGrid3, DBGrid4};
  const int page = PageControl1->ActivePageIndex();
  // The array has four entries, so an index outside 0 to 3, such as -1 for no active page, must
  // not reach it.
  if (page < 0 || page > 3) return;
  grids[page]->CopyExcel();
}

void Tkessansyo1::Button17Click() {
  auto* form = ui::TForm::Create<Tcyuki>(this);
  try {
    form->Label1->SetCaption(kNotesCaption);
    // Loading before ShowModal means that an unreadable notes file throws here, before the editor
    // is shown; the form is released and nothing is written over the file. The first activation
    // then reads the file once more, as LoadNotes does not set FLoaded.
    form->LoadNotes();
    form->ShowModal();
    // The close saves; a close that did not run (the form was never shown) saves here.
    if (!form->Saved()) form->SaveNotes();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tkessansyo1::Button5Click() {
  // The print reads the statement tables: an amount being typed prints as shown.
  PostStatementRows();
  ShowOwnedForm("TkessansyoPForm");
}

void Tkessansyo1::Button2Click() { ShowOwnedForm("Tzaisan"); }

void Tkessansyo1::ShowOwnedForm(const std::string& Name) {
  // Creation stands outside the try block: if it throws, there is no form to release. Once it
  // exists, the form is released whether ShowModal returns or throws, and the exception goes on to
  // the caller.
  ui::TForm* form = CreateRegisteredForm(Name, this);
  try {
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

void Tkessansyo1::RadioGroup1Click() {
  // Item 1 of the group hides the zero accounts; any other choice shows them. When hiding, the
  // filter texts are in place before filtering is switched on. The two statement tables are not
  // filtered.
  const bool hideZeros = RadioGroup1->ItemIndex() == 1;
  Query1->SetFilter(hideZeros ? kKessanBalanceSheetZeroFilter : "");
  Query3->SetFilter(hideZeros ? kIncomeZeroFilter : "");
  Query1->SetFiltered(hideZeros);
  Query3->SetFiltered(hideZeros);
}

void Tkessansyo1::DBGrid1DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
  DrawCell(DBGrid1, Query1, Rect, DataCol, Column, State);
}

void Tkessansyo1::DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
  DrawCell(DBGrid2, Query3, Rect, DataCol, Column, State);
}

void Tkessansyo1::DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect, int DataCol,
                           ui::TColumn* Column, ui::TGridDrawState State) {
  // The null checks let rows draw without a special colour when a query lacks FlgA or FlgD.
  const db::TField* level = Query->FindField("FlgA");
  const db::TField* subs = Query->FindField("FlgD");
  if (level != nullptr && level->AsString() == "3") Grid->Canvas().Font.Color = ui::clBlue;
  // Tested last so that red wins: a row with FlgA "3" and FlgD 1 is first set to blue and then to
  // red.
  if (subs != nullptr && !subs->IsNull() && subs->AsInteger() == 1) Grid->Canvas().Font.Color = ui::clRed;
  // The colour has to be on the canvas before this call, which draws the cell.
  Grid->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

}  // namespace app
