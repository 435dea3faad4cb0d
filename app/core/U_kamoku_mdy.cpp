// The bulk addition of published accounts.
#include "app/core/U_kamoku_mdy.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/KamokuCodeMove.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/page_control.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

// Adds accounts from downloaded CSV files to the chart, for kamoku and, where the database has it,
// kamoku2. FormShow creates the staging tables addkamoku and addkamoku2 if they are absent and
// opens the tables; Button2Click fills the staging tables. Each page then has its own check, which
// looks for keys present in both staging table and chart, and its own insert. The insert button is
// enabled only by a check without clashes, and a new load or a finished insert disables it again.
const char* const kAccountColumns = "code,科目名,flgA,FlgB,flgC,FlgD,FlgE,FlgF,FlgG,FlgH,flgI,FlgJ,FlgK,FlgL";
// Both lists serve as the target and as the select list of one insert, so columns pair up by
// position. FlgAN exists in the staging tables but is in neither list, so it is not carried into
// the chart.
const char* const kFundColumns = "SNo,code,科目名,flgA,FlgB,flgC,FlgD,FlgE,FlgF,FlgG,FlgH,flgI,FlgJ,FlgK,FlgL";
// One list drives both the staging tables' flag columns and the grids' flag columns, so the two
// stay in step.
const char* const kFlagColumns[] = {"FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF",
                                    "FlgG", "FlgH", "FlgI", "FlgJ", "FlgK", "FlgL"};

// Yields thirteen column lines, FlgA to FlgL and FlgAN, each ending in a comma; the caller must
// put another column or the primary key after them.
std::string Flags() {
  std::string s;
  for (const char* f : kFlagColumns) s += std::string("  \"") + f + "\" SMALLINT,\n";
  return s + "  \"FlgAN\" SMALLINT,\n";
}

// Text widths go through WidenedTextSize, so the declared size may differ from the number passed
// in.
std::string Text(int Width) { return "VARCHAR(" + std::to_string(WidenedTextSize(Width)) + ")"; }

std::string KmFolder() { return ProgramDir + "/KM/"; }

// A Key of "7" gives add7kamoku.csv for the accounts and add7kamoku2.csv for the fund chart. The
// same name is used for the download and for the local copy.
std::string FileName(const std::string& Key, bool Fund) {
  return "add" + Key + (Fund ? "kamoku2.csv" : "kamoku.csv");
}

}  // namespace

// Every statement has IF NOT EXISTS, so running the script at each show keeps rows loaded earlier.
// Both staging tables are created regardless of WithFundChart; the flag covers only the indexes on
// kamoku2, which need that table to exist.
std::string AddKamokuScript(bool WithFundChart) {
  std::string s = "CREATE TABLE IF NOT EXISTS \"addkamoku\" (\n  \"code\" " + Text(5) + ",\n  \"科目名\" " + Text(40) +
                  ",\n" + Flags() + "  PRIMARY KEY (\"code\")\n);\n";
  s += "CREATE TABLE IF NOT EXISTS \"addkamoku2\" (\n  \"SNo\" INTEGER,\n  \"科目名\" " + Text(40) + ",\n" + Flags() +
       "  \"code\" " + Text(5) + ",\n  PRIMARY KEY (\"SNo\")\n);\n";
  s += "CREATE INDEX IF NOT EXISTS \"FlgCBcode\" ON \"kamoku\" (\"FlgC\", \"FlgB\", \"code\");\n";
  s += "CREATE INDEX IF NOT EXISTS \"FlgCBH\" ON \"kamoku\" (\"FlgC\", \"FlgB\", \"FlgH\");\n";
  if (WithFundChart) {
    s += "CREATE INDEX IF NOT EXISTS \"CCode\" ON \"kamoku2\" (\"FlgC\", \"code\");\n";
    s += "CREATE INDEX IF NOT EXISTS \"FlgCBcode\" ON \"kamoku2\" (\"FlgC\", \"FlgB\", \"SNo\");\n";
  }
  return s;
}

std::string AddOnAddress(const std::string& Name) { return SiteAddress("addon/" + Name); }

Tkamoku_mdy::Tkamoku_mdy(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_mdy");
  SetCaption("科目の一括追加");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 960, 640);

  auto label = [this](const std::string& Caption, int Y) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetBounds(8, Y, 700, 20);
    return l;
  };
  Label1 = label("学校法人会計の科目修正を行います。この処理を実行する前に必ずデータのバックアップコピーをおこなってください。", 8);
  Label2 = label("勘定科目の一括修正", 30);
  Label3 = label("必ずバックアップをとってから実行してください。", 52);
  auto button = [this](ui::TControl* Parent, const std::string& Caption, int X, int Y) {
    auto* b = new ui::TButton(this);
    b->SetParent(Parent);
    b->SetCaption(Caption);
    b->SetBounds(X, Y, 150, 32);
    return b;
  };
  Button2 = button(this, "追加科目の読込", 780, 20);

  // The tables start on "AAA" and stay closed here, so that SetStringSetting can still move them
  // to another database before FormShow opens them.
  auto table = [this](const char* Name, const char* TableName) {
    auto* t = new TKOLVEXTable(this);
    t->SetName(Name);
    t->SetSessionName("BBB");
    t->SetDatabaseName("AAA");
    t->SetTableName(TableName);
    return t;
  };
  addkamokuTB = table("addkamokuTB", "addkamoku");
  kamokuTB = table("kamokuTB", "kamoku");
  addkamoku2TB = table("addkamoku2TB", "addkamoku2");
  kamoku2TB = table("kamoku2TB", "kamoku2");
  // The two arrays pair by position: DataSource1 feeds from addkamokuTB, DataSource4 from
  // kamoku2TB. Grids take their source by number, so a swap here would show the wrong table.
  db::TDataSource** sources[] = {&DataSource1, &DataSource2, &DataSource3, &DataSource4};
  TKOLVEXTable* tables[] = {addkamokuTB, kamokuTB, addkamoku2TB, kamoku2TB};
  for (int i = 0; i < 4; ++i) {
    *sources[i] = new db::TDataSource(this);
    (*sources[i])->SetDataSet(tables[i]);
  }

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetParent(this);
  PageControl1->SetBounds(8, 80, 944, 500);
  TabSheet1 = new ui::TTabSheet(this);
  TabSheet1->SetPageControl(PageControl1);
  TabSheet1->SetCaption("勘定科目");
  TabSheet2 = new ui::TTabSheet(this);
  TabSheet2->SetPageControl(PageControl1);
  TabSheet2->SetCaption("資金収支の科目");
  PageControl1->SetActivePage(TabSheet1);

  // Left grid shows the staging table, right grid the chart; both are read-only, so the data
  // changes only through the buttons. The SNo column comes first and only with Fund, as the
  // account tables have none.
  auto grid = [this](ui::TTabSheet* Sheet, const char* Name, db::TDataSource* Source, int X, bool Fund) {
    auto* g = new TLibXGrid(this);
    g->SetName(Name);
    g->SetParent(Sheet);
    g->SetBounds(X, 28, 460, 380);
    g->SetReadOnly(true);
    std::vector<std::pair<std::string, int>> columns;
    if (Fund) columns.push_back({"SNo", 50});
    columns.push_back({"code", 50});
    columns.push_back({"科目名", 160});
    for (const char* f : kFlagColumns) columns.push_back({f, 36});
    for (const auto& [field, width] : columns) {
      ui::TColumn* column = g->Columns().Add();
      column->FieldName = field;
      column->Title.Caption = field;
      column->Width = width;
    }
    g->SetDataSource(Source);
    return g;
  };
  for (ui::TTabSheet* sheet : {TabSheet1, TabSheet2}) {
    auto* title = new ui::TLabel(this);
    title->SetParent(sheet);
    title->SetCaption("追加科目のテーブル");
    title->SetBounds(4, 4, 200, 20);
  }
  DBGrid1 = grid(TabSheet1, "DBGrid1", DataSource1, 4, false);
  DBGrid2 = grid(TabSheet1, "DBGrid2", DataSource2, 472, false);
  Button7 = button(TabSheet1, "追加科目のチェック", 4, 420);
  Button6 = button(TabSheet1, "科目追加の実行", 170, 420);
  DBGrid3 = grid(TabSheet2, "DBGrid3", DataSource3, 4, true);
  DBGrid4 = grid(TabSheet2, "DBGrid4", DataSource4, 472, true);
  Button1 = button(TabSheet2, "追加科目のチェック", 4, 420);
  Button3 = button(TabSheet2, "科目追加の実行", 170, 420);
  // Nothing has been checked yet, so neither insert may run.
  Button6->SetEnabled(false);
  Button3->SetEnabled(false);
  Button4 = button(this, "閉じる", 800, 592);
  Button4->SetCancel(true);
  Button4->SetModalResult(ui::mrOk);

  OnShow = [this](db::TComponent*) { FormShow(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button7->OnClick = [this](db::TComponent*) { Button7Click(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button6->OnClick = [this](db::TComponent*) { Button6Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
}

// Covers a form destroyed without its close event; the tables are owned by the form and still
// exist while this body runs.
Tkamoku_mdy::~Tkamoku_mdy() { FormClose(); }

void Tkamoku_mdy::SetStringSetting(const std::string& Name, const std::string& Value) {
  if (Name == "DatabaseName") {
    FDatabaseName = Value;
    for (TKOLVEXTable* t : {addkamokuTB, kamokuTB, addkamoku2TB, kamoku2TB}) {
      // A table is closed before its database is changed, and it stays closed until FormShow.
      t->Close();
      t->SetDatabaseName(Value);
    }
  } else if (Name == "filekey") {
    filekey = Value;
  } else {
    throw std::logic_error("Tkamoku_mdy has no setting " + Name);
  }
}

// The script has to run before the tables are opened, since it may be what creates addkamoku and
// addkamoku2. Without kamoku2 in the database its table stays closed and the second page is
// hidden.
void Tkamoku_mdy::FormShow() {
  const bool fund = TableExists(FDatabaseName, "kamoku2");
  TKOLVEXQuery script;
  script.SetSessionName("BBB");
  script.SetDatabaseName(FDatabaseName);
  script.SetSQLText(AddKamokuScript(fund));
  ExecChangingSQL(script);
  script.Close();
  for (TKOLVEXTable* t : {addkamokuTB, kamokuTB, addkamoku2TB})
    t->Open();
  if (fund) kamoku2TB->Open();
  TabSheet2->SetTabVisible(fund);
}

void Tkamoku_mdy::FormClose() {
  for (TKOLVEXTable* t : {addkamokuTB, kamokuTB, addkamoku2TB, kamoku2TB}) t->Close();
}

void Tkamoku_mdy::Button2Click() {
  // The load replaces the data read before: a hurried Return keeps it, No is the default.
  if (!ui::ConfirmChange("追加科目のデータを読み込みます。これを実行すると現在のデータは変更されます。"))
    return;
  // The folder must exist before the download can write into it.
  CreateFolderPath(KmFolder());
  for (const bool fund : {false, true}) {
    const std::string name = FileName(filekey, fund);
    // A failed download leaves the file of an earlier one in use.
    DownloadUrlToFile(AddOnAddress(name), KmFolder() + name);
    TKOLVEXTable& t = fund ? *addkamoku2TB : *addkamokuTB;
    t.DisableControls();
    // The table is closed while CsvToTable fills it and reopened afterwards, so the grid shows the
    // new rows.
    t.Close();
    try {
      CsvToTable(KmFolder() + name, t, 0);
    } catch (...) {
      // The table is reopened and its controls enabled before the error goes on; otherwise the
      // grid would stay empty and frozen. A failure on the first file also ends the loop before
      // the second.
      t.Open();
      t.EnableControls();
      throw;
    }
    t.Open();
    t.EnableControls();
  }
  // What was checked is no longer what would be added.
  Button6->SetEnabled(false);
  Button3->SetEnabled(false);
}

// Runs a query whose rows are the clashing keys, with the key in the first column. Each row gives
// a message of its own, so three clashes mean three boxes and then the summary; no rows means the
// key sets are disjoint and Add is enabled.
void Tkamoku_mdy::Check(const std::string& SQL, const char* ClashFormat, ui::TButton* Add) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(FDatabaseName);
  q.SetSQLText(SQL);
  q.Open();
  bool clash = false;
  for (; !q.Eof(); q.Next()) {
    clash = true;
    char text[256];
    // The key is read as text and turned into a number for the format's integer; text that is no
    // number counts as 0.
    std::snprintf(text, sizeof text, ClashFormat, rtl::StrToIntDef(q.Fields().List()[0]->AsString(), 0));
    ui::MessageDlg(text, ui::mtWarning, ui::mbOKOnly);
  }
  q.Close();
  if (clash) ui::MessageDlg("追加する科目コードの重複を解消してください。", ui::mtWarning, ui::mbOKOnly);
  else ui::MessageDlg("科目コードの重複はありませんでした。", ui::mtInformation, ui::mbOKOnly);
  Add->SetEnabled(!clash);
}

// Clashes are sought by account code here: if both tables hold 1100, the query returns 1100 and
// Button6 stays disabled.
void Tkamoku_mdy::Button7Click() {
  Check("Select code From kamoku where code In (Select code From Addkamoku)",
        "科目コードが重複しています。　コード番号＝ %.d", Button6);
}

// The fund chart is keyed by SNo, so an account code occurring in both tables is no clash here.
void Tkamoku_mdy::Button1Click() {
  Check("Select SNo From kamoku2 where SNo In (Select SNo From Addkamoku2)",
        "科目コードが重複しています。　連番＝ %.d", Button3);
}

// Runs the insert in one transaction, so a failure partway adds none of the accounts. Chart is
// closed first and reopened on both paths, which also brings the added rows into its grid.
void Tkamoku_mdy::Insert(const std::string& SQL, TKOLVEXTable& Chart, ui::TButton* Add) {
  Chart.Close();
  try {
    RunInTransaction(FDatabaseName, [&] {
      TKOLVEXQuery q;
      q.SetSessionName("BBB");
      q.SetDatabaseName(FDatabaseName);
      q.SetSQLText(SQL);
      ExecChangingSQL(q);
      q.Close();
    });
  } catch (const std::exception& E) {
    // Add stays enabled after a failure, so the insert can be tried again without a new check.
    Chart.Open();
    ui::MessageDlg(std::string("正常に実行できませんでした。\n") + ErrorText(E), ui::mtError, ui::mbOKOnly);
    return;
  }
  Chart.Open();
  // The accounts are in the chart now: a second run would only clash.
  Add->SetEnabled(false);
  ui::MessageDlg(kChartToolDone, ui::mtInformation, ui::mbOKOnly);
}

// The column list is given on both sides of the insert, so it does not depend on the two tables
// having the same column order.
void Tkamoku_mdy::Button6Click() {
  Insert(std::string("insert into kamoku(") + kAccountColumns + ") Select " + kAccountColumns + " From addkamoku",
         *kamokuTB, Button6);
}

// As for the accounts, but with SNo carried over as the key.
void Tkamoku_mdy::Button3Click() {
  Insert(std::string("insert into kamoku2(") + kFundColumns + ") Select " + kFundColumns + " From addkamoku2",
         *kamoku2TB, Button3);
}


}  // namespace app
