// The monthly tables screen.
#include "app/books/U_tukibetu.h"

#include <initializer_list>

#include "app/books/BooksControls.h"
#include "app/books/BooksShared.h"
#include "app/books/U_tukibetuCalc.h"
#include "app/books/U_tukibetuP.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Builds the monthly tables screen and keeps its three grids in step with the options above them.
// A change of mode or of the carry box goes through Recompute, which closes the queries, has the
// calculation unit refill the work tables, then reopens and formats the queries. The zero-row
// option just sets a filter on the queries and recomputes nothing. The queries are closed while
// the tables are rewritten, and MonthlyCarryChain has to be set before the account fill reads it.
const char* const kMonthlyBalanceSheetSQL = "Select * from Mtukibetu\n where FlgB=1";
const char* const kActivitySQL = "Select * from Mtukibetu\n where FlgB>=2";
const char* const kFundSQL = "Select * from Mtukibetu2 Order By SNo";
const char* const kShownRows = "kubun=1";
const char* const kMonthAmountFormat = "#,###";
const char* const kGuideDocument = "manual/tukibetu.pdf";
// Positions of the fields the grids hide: the flags up to 前残高.
constexpr int kFirstHidden = 2;
// The month columns follow directly: MonthColumnFirst starts out as 18, one past this position.
constexpr int kLastHidden = 17;

// The editions without a fund statement of their own.
bool WithoutFundTab() { return IsEdition({"Morvix1", "Pelnax1"}); }

// The first item is selected here, before the constructor attaches OnClick, so building the form
// does not start a recompute.
ui::TRadioGroup* NewRadioGroup(ui::TForm* Form, ui::TControl* Parent, const char* Name, const char* Caption,
                               std::initializer_list<const char*> Items, int Left) {
  auto* g = new ui::TRadioGroup(Form);
  g->SetName(Name);
  g->SetParent(Parent);
  g->SetCaption(Caption);
  g->SetColumns(2);
  for (const char* item : Items) g->Items().Add(item);
  g->SetItemIndex(0);
  g->SetBounds(Left, 0, 190, 48);
  return g;
}

// Hands the new tab sheet back through Sheet. The form is the sheet's owner and the sheet is the
// grid's owner.
TLibXGrid* NewMonthGrid(ui::TPageControl* Pages, ui::TTabSheet*& Sheet, const char* Caption, const char* Name,
                   db::TDataSource* Source, ui::TForm* Form) {
  Sheet = new ui::TTabSheet(Form);
  Sheet->SetPageControl(Pages);
  Sheet->SetCaption(Caption);
  auto* g = new TLibXGrid(Sheet);
  g->SetName(Name);
  g->SetParent(Sheet);
  g->SetAlign(ui::alClient);
  g->SetReadOnly(true);
  g->SetOptions(g->Options() + ui::TDBGridOptions{ui::dgRowSelect});
  g->SetDataSource(Source);
  return g;
}

// Needs the fields of an open query, so Recompute applies it after each reopening; on a closed
// query it does nothing.
void FormatQuery(kolvex::comp::TKOLVEXQuery& Q) {
  if (!Q.Active()) return;
  for (int i = kFirstHidden; i <= kLastHidden && i < Q.FieldCount(); ++i) Q.Fields()[i]->SetVisible(false);
  // As wide as the trial balance's names: the column would otherwise take the width of the
  // table's whole text field and push the months off the screen.
  if (db::TField* name = Q.FindField("科目名")) name->SetDisplayWidth(36);
  // Runs to the last field, so the total column behind the months gets the same format and width
  // as they do.
  for (int i = MonthColumnFirst; i < Q.FieldCount(); ++i) {
    db::TField* f = Q.Fields()[i];
    // The display format belongs to numeric fields; a field of another type still gets the width.
    if (auto* n = dynamic_cast<db::TNumericField*>(f)) n->SetDisplayFormat(kMonthAmountFormat);
    f->SetDisplayWidth(15);
  }
}

}  // namespace

// Creates the controls, joins each grid to its query through a data source and attaches the event
// handlers at the end, when the controls they touch exist. The tables are not filled before
// FormShow.
Ttukibetu::Ttukibetu(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("tukibetu");
  SetCaption("月別集計");
  SetBounds(0, 0, 1000, 680);

  // The options and buttons in a row along the top, the months in all the room below: the
  // window opens maximized.
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetBounds(0, 0, 1000, 56);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetBevelOuter(ui::bvNone);
  Panel1->SetCaption("");
  RadioGroup1 = NewRadioGroup(this, Panel1, "RadioGroup1", "", {"月別増減", "月別累計"}, 8);
  RadioGroup2 = NewRadioGroup(this, Panel1, "RadioGroup2", "０円科目の表示", {"する", "しない"}, 206);
  CheckBox1 = new ui::TCheckBox(this);
  CheckBox1->SetName("CheckBox1");
  CheckBox1->SetParent(Panel1);
  CheckBox1->SetCaption("増減＋繰越額");
  CheckBox1->SetBounds(404, 18, 120, 24);
  CheckBox1->SetVisible(false);
  Button2 = NewButton(this, Panel1, "Button2", "印　　刷", 532, 110, 12);
  Button3 = NewButton(this, Panel1, "Button3", "エクセル出力", 650, 110, 12);
  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(Panel1);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("閉じる");
  BitBtn1->SetBounds(768, 12, 100, 32);
  Panel9 = new ui::TPanel(this);
  Panel9->SetName("Panel9");
  Panel9->SetParent(Panel1);
  Panel9->SetCaption("操作説明");
  Panel9->SetBounds(884, 12, 108, 32);
  Panel9->SetVisible(false);

  Query1 = NewWorkQuery(this, "Query1", kMonthlyBalanceSheetSQL);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(Query1);
  Query2 = NewWorkQuery(this, "Query2", kActivitySQL);
  DataSource2 = new db::TDataSource(this);
  DataSource2->SetDataSet(Query2);
  Query3 = NewWorkQuery(this, "Query3", kFundSQL);
  DataSource3 = new db::TDataSource(this);
  DataSource3->SetDataSet(Query3);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetBounds(0, 56, 1000, 624);
  PageControl1->SetAlign(ui::alClient);
  DBGrid1 = NewMonthGrid(PageControl1, TabSheet1, "Ｂ／Ｓ科目表", "DBGrid1", DataSource1, this);
  DBGrid2 = NewMonthGrid(PageControl1, TabSheet2, "P/L科目", "DBGrid2", DataSource2, this);
  DBGrid3 = NewMonthGrid(PageControl1, TabSheet3, "C/F科目", "DBGrid3", DataSource3, this);

  // The tab order follows this list, not the order of creation: the page control gets 0 and the
  // close button 6.
  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{PageControl1, RadioGroup1, RadioGroup2, CheckBox1,
                                                               Button2, Button3, BitBtn1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  RadioGroup2->OnClick = [this](db::TComponent*) { RadioGroup2Click(); };
  CheckBox1->OnClick = [this](db::TComponent*) { CheckBox1Click(); };
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Panel9->OnClick = [this](db::TComponent*) { Panel9Click(); };
  // Each grid is paired with its own query, because DrawCell reads the row's flags from the query
  // and not from the grid's columns.
  const std::pair<TLibXGrid*, kolvex::comp::TKOLVEXQuery*> grids[] = {
      {DBGrid1, Query1}, {DBGrid2, Query2}, {DBGrid3, Query3}};
  for (const auto& [g, q] : grids) {
    // Named copies: clang 14 cannot capture a structured binding.
    TLibXGrid* const grid = g;
    kolvex::comp::TKOLVEXQuery* const query = q;
    grid->OnDrawColumnCell = [this, grid, query](db::TComponent*, const ui::TRect& Rect, int DataCol,
                                                 ui::TColumn* Column, ui::TGridDrawState State) {
      DrawCell(grid, query, Rect, DataCol, Column, State);
    };
  }
}

Ttukibetu::~Ttukibetu() = default;

// ---- events ------------------------------------------------------------------------------

void Ttukibetu::FormShow() {
  SetCaption("データパス名【" + DataDir + "】" + BumonName);
  // Stays open while the screen is shown; FormClose closes it again.
  DM->head->Open();
  TabSheet1->SetCaption(StatementTitle[0]);
  TabSheet2->SetCaption(StatementTitle[1]);
  TabSheet3->SetCaption(StatementTitle[2]);
  TabSheet3->SetTabVisible(!WithoutFundTab());
  SetWindowState(ui::wsMaximized);
  Recompute();
}

void Ttukibetu::FormActivate() {
  Panel9->SetVisible(IsEdition({"Dusorx4", "Brimex2", "Lunetx2", "Pelnax1", "Morvix1", "Quilax1"}));
}

void Ttukibetu::FormClose() {
  CloseQueries();
  DM->head->Close();
}

// The tables are refilled because changes and cumulative amounts are stored in the same columns.
// The carry box is updated too, as it belongs to the monthly changes.
void Ttukibetu::RadioGroup1Click() {
  Recompute();
  ShowChainBox();
}

// Ticking the box changes stored amounts, so it takes the same path as a change of mode.
void Ttukibetu::CheckBox1Click() { RadioGroup1Click(); }

// Works through kubun, which the fills set to 1 on rows with an amount in some month and on the
// FlgA 9 headings. Recompute does not touch the filter, so the choice outlasts a change of mode.
void Ttukibetu::RadioGroup2Click() {
  const bool shownOnly = RadioGroup2->ItemIndex() == 1;
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3}) {
    q->SetFilter(shownOnly ? kShownRows : "");
    q->SetFiltered(shownOnly);
  }
}

void Ttukibetu::PageControl1Change() { ShowChainBox(); }

// Passes the current tab and mode to the print dialog. The form is released after the dialog
// closes and also when an exception passes through.
void Ttukibetu::Button2Click() {
  auto* form = ui::TForm::Create<TtukibetuPForm>(this);
  try {
    form->SetStatement(PageControl1->ActivePageIndex());
    form->SetMode(RadioGroup1->ItemIndex());
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

// The button is disabled during the export so that a second click cannot start another, and it is
// enabled again on the normal and the exception path.
void Ttukibetu::Button3Click() {
  Button3->SetEnabled(false);
  try {
    ActiveGrid()->CopyExcel();
  } catch (...) {
    Button3->SetEnabled(true);
    throw;
  }
  Button3->SetEnabled(true);
}

void Ttukibetu::Panel9Click() {
  // Three editions get the guide's address; in the two without a fund tab it is cleared, and the
  // click then does nothing.
  if (IsEdition({"Dusorx4", "Brimex2", "Lunetx2"})) DocAddress = SiteAddress(kGuideDocument);
  else if (WithoutFundTab()) DocAddress.clear();
  // Nothing to open: handing the desktop an empty target opens something unrelated.
  if (DocAddress.empty()) return;
  shell::OpenDocument(DocAddress);
}

// ---- helpers -------------------------------------------------------------------------------

void Ttukibetu::Recompute() {
  CloseQueries();
  // With no item selected ItemIndex is -1, which counts as monthly changes.
  const int mode = RadioGroup1->ItemIndex() == 1 ? 1 : 0;
  // The box keeps its tick while hidden, so the mode is tested too: the tick has no effect on
  // cumulative amounts and works again on return to monthly changes.
  MonthlyCarryChain = mode == 0 && CheckBox1->Checked();
  // The account fill lays out the rows both tables start from; a refused period leaves
  // both as they were.
  if (FillMonthlyAccounts(mode)) {
    // Has to follow the account fill, because the fund balance row is summed from the finished
    // account table.
    FillMonthlyFundTable(mode);
    NormalizeMonthlyTables();
  }
  // Done after a refused period too, so that the grids show the earlier contents again instead of
  // staying empty.
  OpenQueries();
  ApplyFormats();
}

void Ttukibetu::OpenQueries() {
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3}) q->Open();
}

void Ttukibetu::CloseQueries() {
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3}) q->Close();
}

void Ttukibetu::ApplyFormats() {
  for (kolvex::comp::TKOLVEXQuery* q : {Query1, Query2, Query3}) FormatQuery(*q);
  // The first column can be set only once the grid has columns, hence the count test.
  if (DBGrid3->Columns().Count() > 0) DBGrid3->Columns()[0]->Width = 50;
}

void Ttukibetu::ShowChainBox() {
  CheckBox1->SetVisible(PageControl1->ActivePageIndex() == 1 && RadioGroup1->ItemIndex() == 0);
}

// Index 0 and the case of no active page both give the first grid.
TLibXGrid* Ttukibetu::ActiveGrid() const {
  switch (PageControl1->ActivePageIndex()) {
    case 1:
      return DBGrid2;
    case 2:
      return DBGrid3;
    default:
      return DBGrid1;
  }
}

// Sets the font colour before the default drawing uses it. The flags come from the query's current
// record, which is the row being painted while the grid draws.
void Ttukibetu::DrawCell(TLibXGrid* Grid, kolvex::comp::TKOLVEXQuery* Query, const ui::TRect& Rect, int DataCol,
                         ui::TColumn* Column, ui::TGridDrawState State) {
  const db::TField* level = Query->FindField("FlgA");
  const db::TField* subs = Query->FindField("FlgD");
  if (level != nullptr && !level->IsNull() && level->AsString() == "3") Grid->Canvas().Font.Color = ui::clBlue;
  // Tested second, so a row with FlgA 3 and FlgD 1 is drawn red, not blue.
  if (subs != nullptr && !subs->IsNull() && subs->AsInteger() == 1) Grid->Canvas().Font.Color = ui::clRed;
  Grid->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

}  // namespace app
