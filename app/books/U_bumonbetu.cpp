// The by-department breakdown screen.
#include "app/books/U_bumonbetu.h"

#include "app/books/BooksControls.h"
#include "app/books/U_bumonbetuP.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// The four breakdowns: balance sheet, income statement, this year's and next year's
// budget.
const std::array<const char*, 4> kSQL = {
    "Select * From utiwake\n  where FlgB=1 and kubun=1\n  Order By FlgC",
    "Select * From utiwake\n  where FlgB=2 and kubun=1",
    "Select * From utiwake\n  where FlgB=2 and kubun=2\n  Order By code",
    "Select * From utiwake\n  where FlgB=2 and kubun=3\n  Order By code",
};
// Keeps the rows whose chk is 1. FormShow hides the chk column from the grids, but the field stays
// in the queries for this filter.
const char* const kZeroFilter = "chk=1";
// The fixed columns' widths in digits: a code of five digits, a name of fifteen kanji.
constexpr int kCodeWidth = 6, kNameWidth = 30;
const char* const kBumonbetuHelp = "manual/bumonbetu.pdf";

ui::TDBEdit* NewDateEdit(db::TComponent* Owner, ui::TControl* Parent, const char* Name, const char* Field, int Left) {
  auto* e = new ui::TDBEdit(Owner);
  e->SetName(Name);
  e->SetParent(Parent);
  e->SetReadOnly(true);
  e->SetDataSource(DM->DS_head);
  e->SetDataField(Field);
  e->SetBounds(Left, 12, 100, 24);
  return e;
}

}  // namespace

// Only builds and wires the controls; the queries get their text here but are opened in FormShow.
// One index k ties together Query, DataSource, TabSheet and DBGrid of a breakdown, in the order of
// kSQL, and the handlers rely on that same order through the active page index.
Tbumonbetu::Tbumonbetu(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("bumonbetu");
  SetCaption("部門別集計");
  SetBounds(0, 0, 1000, 700);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(80);
  DBEdit1 = NewDateEdit(this, Panel1, "DBEdit1", "自期日", 8);
  Label5 = new ui::TLabel(this);
  Label5->SetParent(Panel1);
  Label5->SetCaption("～");
  Label5->SetBounds(112, 16, 20, 20);
  DBEdit2 = NewDateEdit(this, Panel1, "DBEdit2", "至期日", 134);
  Button3 = NewButton(this, Panel1, "Button3", "エクセル出力", 250, 110);
  Button2 = NewButton(this, Panel1, "Button2", "印　　刷", 368, 110);
  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(Panel1);
  RadioGroup1->SetCaption("０円科目の表示");
  RadioGroup1->SetColumns(2);
  RadioGroup1->Items().Add("する");
  RadioGroup1->Items().Add("しない");
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->SetBounds(486, 0, 150, 44);
  BitBtn1 = NewButton(this, Panel1, "BitBtn1", "閉じる", 644, 100);
  BitBtn1->SetCancel(true);
  BitBtn1->SetModalResult(ui::mrCancel);
  Button1 = NewButton(this, Panel1, "Button1", "集計期間", 752, 100);
  Button1->SetVisible(false);
  static const char* const kDigits[] = {"１", "２", "３", "４"};
  for (int k = 0; k < 4; ++k) {
    auto* l = new ui::TLabel(this);
    l->SetParent(Panel1);
    l->SetCaption(std::string("階層（") + kDigits[k] + "）");
    // The label has to be opaque for its colour to show. The four labels are the key to the column
    // titles: level k + 1 has the colour kLevelColor[k] in both places.
    l->SetTransparent(false);
    l->SetColor(kLevelColor[k]);
    l->SetBounds(8 + 90 * k, 52, 84, 20);
    LevelLabel[k] = l;
  }
  Panel9 = new ui::TPanel(this);
  Panel9->SetName("Panel9");
  Panel9->SetParent(Panel1);
  Panel9->SetCaption("操作説明");
  Panel9->SetBounds(860, 8, 100, 32);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(ui::alClient);
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    auto* q = new kolvex::comp::TKOLVEXQuery(this);
    q->SetName("Query" + n);
    q->SetSessionName("BBB");
    q->SetDatabaseName("WWW");
    q->SetSQLText(kSQL[k]);
    Query[k] = q;
    DataSource[k] = new db::TDataSource(this);
    DataSource[k]->SetDataSet(q);
    TabSheet[k] = new ui::TTabSheet(this);
    TabSheet[k]->SetName("TabSheet" + n);
    TabSheet[k]->SetPageControl(PageControl1);
    auto* g = new TLibXGrid(TabSheet[k]);
    g->SetName("DBGrid" + n);
    g->SetParent(TabSheet[k]);
    g->SetAlign(ui::alClient);
    g->SetReadOnly(true);
    // Takes out row selection alone and leaves the grid's other options as they were.
    g->SetOptions(g->Options() - ui::TDBGridOptions{ui::dgRowSelect});
    // Code and name stay in view while the department columns scroll.
    g->SetFixedCols(2);
    g->SetAlternateColor(kAlternateRow);
    g->SetDataSource(DataSource[k]);
    DBGrid[k] = g;
  }

  int tab = 0;
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{PageControl1, Button3, Button2, RadioGroup1, BitBtn1})
    c->SetTabOrder(tab++);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  RadioGroup1->OnClick = [this](db::TComponent*) { RadioGroup1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Panel9->OnClick = [this](db::TComponent*) { Panel9Click(); };
}

Tbumonbetu::~Tbumonbetu() = default;

void Tbumonbetu::FormShow() {
  SetCaption("データパス名【" + DataDir + "】" + BumonName);
  DM->head->Open();
  // The queries must be open before the loop below, which reads their field counts and changes
  // their fields.
  for (kolvex::comp::TKOLVEXQuery* q : Query) q->Open();

  // The amount block: the department columns, the total, the elimination and the
  // corporate total; caption entry i + 1 and level entry i + 1 belong to block position i.
  const int n = UtiwakeBumonCount;
  for (int k = 0; k < 4; ++k) {
    kolvex::comp::TKOLVEXQuery& q = *Query[k];
    TLibXGrid& g = *DBGrid[k];
    for (int i = 0; i <= n + 1; ++i) {
      const int position = kBumonAmountStart + i;
      // A result with fewer columns than the block expects ends the loop early instead of reading
      // past the last field.
      if (position >= q.FieldCount()) break;
      db::TField& f = *q.Fields()[position];
      f.SetDisplayLabel(NarrowSpacesTrim(UtiwakeCaption[i + 1]));
      f.SetDisplayWidth(15);
      // Fields that are not numeric are left alone; for numeric ones 1234567 shows as 1,234,567.
      if (auto* amount = dynamic_cast<db::TNumericField*>(&f)) amount->SetDisplayFormat("#,###");
      // While every field is shown, grid column p is field p.
      if (position < g.Columns().Count()) {
        // With n = 3 the total is column 10, and its cells get their own colour.
        if (position == n + 7) g.Columns()[position]->Color = kTotalColumn;
        // Levels 1 to 4 pick kLevelColor[0] to [3]; any other level leaves the title's colour
        // unchanged.
        const int level = UtiwakeLevel[i + 1];
        if (level >= 1 && level <= 4) g.Columns()[position]->Title.Color = kLevelColor[level - 1];
      }
    }
    // Hiding has to wait until the colours are set: a hidden field gives up its grid column, and
    // column p would no longer be field p.
    for (int position : {n + 8, n + 9})
      if (position < q.FieldCount()) q.Fields()[position]->SetVisible(false);
    // Looked up by name and skipped when absent, so a result lacking one of these fields still
    // shows.
    for (const char* name : {"FlgG", "chk", "G1", "G2"})
      if (db::TField* f = q.FindField(name)) f->SetVisible(false);
    // These positions are not checked against the field count, so each breakdown must return at
    // least eight fields.
    for (int position = 2; position <= 7; ++position) q.Fields()[position]->SetVisible(false);
    // The two fixed columns at the width of their stored text (科目名 holds 40 bytes and
    // more) would fill the grid, and the department and total columns scrolling behind
    // them could never show: they take the width a code and an account's name need.
    q.Fields()[0]->SetDisplayWidth(kCodeWidth);
    q.Fields()[1]->SetDisplayWidth(kNameWidth);
  }

  // The captions follow the order of kSQL: balance sheet, income statement, this year's budget,
  // next year's budget.
  TabSheet[0]->SetCaption(StatementTitle[7]);
  TabSheet[1]->SetCaption(StatementTitle[8]);
  TabSheet[2]->SetCaption(StatementTitle[11]);
  TabSheet[3]->SetCaption("次年度" + StatementTitle[14]);
}

void Tbumonbetu::FormClose() {
  DM->head->Close();
  for (kolvex::comp::TKOLVEXQuery* q : Query) q->Close();
}

// The choice goes to all four queries, so it still holds when the user changes tabs. The rows are
// filtered in the open results and the SQL text stays the same.
void Tbumonbetu::RadioGroup1Click() {
  const bool hideZeros = RadioGroup1->ItemIndex() == 1;
  for (kolvex::comp::TKOLVEXQuery* q : Query) {
    // The filter text is set before filtering is switched on; showing all accounts empties the
    // text and switches filtering off.
    q->SetFilter(hideZeros ? kZeroFilter : "");
    q->SetFiltered(hideZeros);
  }
}

void Tbumonbetu::Button2Click() {
  auto* form = ui::TForm::Create<TBumonPForm>(this);
  try {
    // The print dialog starts on the breakdown in view, so the items of its RadioGroup3 must keep
    // the order of the tabs.
    form->RadioGroup3->SetItemIndex(PageControl1->ActivePageIndex());
    form->ShowModal();
  } catch (...) {
    // The form is released here as well as after a normal close, so an error while it is shown
    // does not leave it behind.
    form->Release();
    throw;
  }
  form->Release();
}

// An export that fails reaches the error box: the user gets no workbook and must be told.
void Tbumonbetu::Button3Click() {
  const int k = PageControl1->ActivePageIndex();
  // The index is checked first because a page control with no active page gives -1, which would
  // read outside DBGrid.
  if (k >= 0 && k < 4) DBGrid[k]->CopyExcel();
}

void Tbumonbetu::Panel9Click() {
  // The address is kept in the shared DocAddress, replacing what was there, and opened from it.
  DocAddress = SiteAddress(kBumonbetuHelp);
  shell::OpenDocument(DocAddress);
}

}  // namespace app
