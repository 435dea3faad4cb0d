// The apportionment ratio form: layout over the departments, editing with running
// totals, the auto fill, the re-creation, the closing check and the CSV exchange of the
// account selection columns.
#include "app/core/U_anbunsette.h"

#include <fstream>
#include <set>
#include <sstream>

#include "app/core/AccountCsv.h"
#include "app/core/ErrorText.h"
#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/SiteAddress.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/int_text.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/graphics.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

using kolvex::comp::TKOLVEXQuery;

// Field index, counted from 0, of the first department column. SumRow adds up everything from here
// to the last field, so the CREATE TABLE in anbunwari() must keep exactly six fields in front.
// Were 合計 placed behind this index, each total would be added into the next one.
constexpr int kFirstRatioColumn = 6;  // code, 科目名, FlgA, FlgB, FlgC, 合計, bumon1 ..
constexpr ui::TColor kSummaryColour = ui::RGB(237, 254, 237);
const char* const kCsvFile = "科目選択設定.CSV";

// The form passed as Owner owns the table, so nothing here deletes it. The table is returned
// closed; index, filter and events are left to the caller.
TKOLVEXTable* NewRatioTable(db::TComponent* Owner, const char* Name, const char* TableName) {
  auto* t = new TKOLVEXTable(Owner);
  t->SetName(Name);
  t->SetSessionName("BBB");
  t->SetDatabaseName("AAA");
  t->SetTableName(TableName);
  return t;
}

// Takes the handler as a member pointer, so one lambda form serves all five buttons. The button
// belongs to Form, which keeps the captured pointer valid for as long as the button can be
// clicked.
ui::TButton* NewButton(Tanbunsette* Form, const char* Name, const char* Caption, int Top,
                       void (Tanbunsette::*Handler)()) {
  auto* b = new ui::TButton(Form);
  b->SetName(Name);
  b->SetParent(Form);
  b->SetCaption(Caption);
  b->SetBounds(856, Top, 136, 28);
  b->OnClick = [Form, Handler](db::TComponent*) { (Form->*Handler)(); };
  return b;
}

// The account table of the CSV exchange: code, 科目名, A00 .. A20.
void ExposeSelectionColumns(TKOLVEXTable& Table) {
  std::vector<std::string> names = {"code", "科目名"};
  // Pads to two digits: 7 gives A07 and 12 gives A12. RatioRefusal recognises the ratio columns by
  // exactly this three-character shape.
  for (int i = 0; i <= 20; ++i) names.push_back((i < 10 ? "A0" : "A") + std::to_string(i));
  ExposeFields(Table, names);
}

// A ratio of the file is per mille of the account's amount: from 0 to 1000. (A value
// that is no integer is refused by the conversion before.)
std::string RatioRefusal(const std::string& FieldName, const std::string& Text) {
  // Returns an empty string for an accepted value, otherwise the text of the refusal. A blank
  // ratio is accepted, 0 and 1000 are the outermost valid values, and 1001 or -1 is refused.
  // Columns of any other shape go to the account name check.
  if (FieldName.size() == 3 && FieldName[0] == 'A') {
    const std::string ratio = rtl::Trim(Text);
    if (ratio.empty()) return "";
    // The fallback 0 lies inside the range, so text that is no number is not reported here as a
    // range error.
    const int value = rtl::StrToIntDef(ratio, 0);
    if (value >= 0 && value <= 1000) return "";
    return "は按分比率の範囲（0から1000まで）にありませんので、読み込めません。";
  }
  return AccountNameRefusal(FieldName, Text);
}

}  // namespace

Tanbunsette::Tanbunsette(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("anbunsette");
  SetCaption("按分比の設定");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 1000, 680);
  anbunwariTB = NewRatioTable(this, "anbunwariTB", "anbunwari");
  anbunwariTB->SetIndexFieldNames("code");
  // Fires on every move of the cursor, including those of the loops in this form, so RowChanged
  // must stay cheap and must not move the cursor itself.
  anbunwariTB->AfterScroll = [this](db::TDataSet&) { RowChanged(); };
  kamokuTB = NewRatioTable(this, "kamokuTB", "kamoku");
  kamokuTB->SetIndexFieldNames("code");
  kamokuTB->SetFilter("FlgB=2 or FlgB=3 or FlgB=4");
  kamokuTB->SetFiltered(true);
  kamokuTB->SetReadOnly(true);
  BumonTB = NewRatioTable(this, "BumonTB", "BUMON");
  BumonTB->SetIndexFieldNames("code");
  // Leaves out department code 0, so it gets neither a ratio field nor a grid column.
  BumonTB->SetFilter("code>0");
  BumonTB->SetFiltered(true);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(anbunwariTB);
  // Needs DataSource1, which the grid is attached to in there, so it must come after the lines
  // above. The tables are still closed at this point; FormActivate opens them.
  BuildControls();
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  // Runs before OnClose and can keep the form open; the tables are closed only once the ratios
  // have passed the check.
  OnCloseQuery = [this](db::TComponent*, bool& CanClose) { CanClose = FormCloseQuery(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) {
    for (TKOLVEXTable* t : {anbunwariTB, kamokuTB, BumonTB}) t->Close();
  };
}

void Tanbunsette::BuildControls() {
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(48);
  Label1 = new ui::TLabel(this);
  Label1->SetParent(Panel1);
  Label1->SetCaption("按分比（1000分率）の設定");
  Label1->SetBounds(12, 14, 220, 20);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(Panel1);
  Label2->SetCaption("按分割合は合計が1000になるように設定してください。");
  Label2->SetBounds(240, 14, 400, 20);
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(Panel1);
  Panel8->SetCaption("操作説明");
  Panel8->SetCursor(ui::crHandPoint);
  Panel8->SetBounds(884, 10, 100, 28);
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };

  DBGrid2 = new TLibXGrid(this);
  DBGrid2->SetName("DBGrid2");
  DBGrid2->SetParent(this);
  DBGrid2->SetBounds(8, 56, 840, 600);
  DBGrid2->SetDataSource(DataSource1);
  // Key is handed on by reference so that the handler can set it to 0 and keep the grid from
  // acting on Enter itself.
  DBGrid2->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) { DBGrid2KeyDown(Key); };
  DBGrid2->OnDrawColumnCell = [this](db::TComponent*, const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                     ui::TGridDrawState State) {
    DBGrid2DrawColumnCell(Rect, DataCol, Column, State);
  };

  Button1 = NewButton(this, "Button1", "再計算", 60, &Tanbunsette::Button1Click);
  Button2 = NewButton(this, "Button2", "按分比自動設定", 96, &Tanbunsette::Button2Click);
  Button3 = NewButton(this, "Button3", "テーブル新規作成", 132, &Tanbunsette::Button3Click);
  Button4 = NewButton(this, "Button4", "CSV出力", 180, &Tanbunsette::Button4Click);
  Button5 = NewButton(this, "Button5", "CSV入力", 216, &Tanbunsette::Button5Click);
}

void RegisterTanbunsette() {
  RegisterForm("Tanbunsette",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<Tanbunsette>(Owner); });
}

// ---- activation and layout ---------------------------------------------------------------

void Tanbunsette::FormActivate() {
  // Activation can happen again whenever the form regains the focus; a second pass would rebuild
  // the columns and move the cursor during editing.
  if (FActivated) return;
  FActivated = true;
  SetCaption("データパス名【" + DataDir + "】");
  anbunwariTB->Open();
  anbunwariTB->First();
  Ckey = anbunwariTB->IsEmpty() ? "" : anbunwariTB->FieldByName("code")->AsString();
  // No first code means the table has no rows yet, so its creation is offered. After a No the
  // layout below still runs and adds the account rows to the table as it stands.
  if (Ckey.empty()) {
    anbunwari();
    if (!anbunwariTB->Active()) anbunwariTB->Open();
  }
  LayoutAnbunwari();
  // The layout ends on the first row, so the row remembered in Ckey is looked up again; an empty
  // or vanished code falls back to the first row.
  if (!anbunwariTB->Locate("code", db::Variant(Ckey), {})) anbunwariTB->First();
  RowChanged();
}

// Works in two stages: first the rows are brought in line with the chart of accounts, then the
// grid columns are rebuilt from the departments. It leaves the cursor on the first row, so a
// caller that wants another row must locate it afterwards.
void Tanbunsette::LayoutAnbunwari() {
  if (!anbunwariTB->Active()) anbunwariTB->Open();
  // A row for every income and expenditure account; stored ratios stay. The code is
  // kept as the account has it (01000 stays 01000), so the row is found again.
  kamokuTB->Open();
  for (kamokuTB->First(); !kamokuTB->Eof(); kamokuTB->Next()) {
    const std::string code = kamokuTB->FieldByName("code")->AsString();
    // The code is the primary key; an account without one would produce a row that nothing can
    // refer to.
    if (code.empty()) continue;
    if (anbunwariTB->Locate("code", db::Variant(code), {})) anbunwariTB->Edit();
    else anbunwariTB->Append();
    anbunwariTB->FieldByName("code")->SetAsString(code);
    // Name and FlgA are refreshed on existing rows too, because FlgA decides which rows can be
    // edited, totalled and checked. The ratio fields are not touched.
    CopyFieldValue(*kamokuTB->FieldByName("科目名"), *anbunwariTB->FieldByName("科目名"));
    CopyFieldValue(*kamokuTB->FieldByName("FlgA"), *anbunwariTB->FieldByName("FlgA"));
    anbunwariTB->Post();
  }
  kamokuTB->Close();

  // Cleared first, since this method runs more than once per form and would otherwise append a
  // second set of columns.
  DBGrid2->Columns().Clear();
  auto add = [this](const std::string& Field, const std::string& Title, int Width) {
    ui::TColumn* c = DBGrid2->Columns().Add();
    c->FieldName = Field;
    c->Title.Caption = Title;
    // Width is given in characters at 9 pixels each: 5 becomes 45 and 30 becomes 270.
    c->Width = Width * 9;
    return c;
  };
  add("code", "コード", 5)->ReadOnly = true;
  add("科目名", "科目名", 30)->ReadOnly = true;
  ui::TColumn* total = add("合計", "合計", 10);
  total->Color = ui::clSkyBlue;
  total->ReadOnly = true;
  BumonTB->Open();
  int n = 0;
  for (BumonTB->First(); !BumonTB->Eof(); BumonTB->Next()) {
    ++n;
    const std::string field = "bumon" + std::to_string(n);
    // A department without a field in the stored table gets no column, as a grid column needs a
    // field behind it. The fields are made only in anbunwari().
    if (anbunwariTB->FindField(field) == nullptr) continue;
    ui::TColumn* c = add(field, NarrowSpacesTrim(BumonTB->FieldByName("Bumonmei")->AsString()), 10);
    // A summary department receives no share.
    if (BumonTB->FieldByName("F1")->AsInteger() != 1) {
      c->Color = kSummaryColour;
      // Besides blocking input, this flag is what makes Button2Click pass over the column when it
      // copies ratios.
      c->ReadOnly = true;
    }
  }
  BumonTB->Close();
  anbunwariTB->First();
}

// Drops the ratio table and builds it anew from the departments and accounts, so all stored ratios
// are lost. Returns false only when the user declines, and then nothing has been closed or
// changed.
bool Tanbunsette::anbunwari() {
  if (!ui::ConfirmChange("現在の按分比率を削除してテーブルを新規作成します。", ui::mtWarning, ui::mbYesNoCancel))
    return false;
  // The data module has an anbunwariTB of its own. Both are closed before the drop so that neither
  // stays open on the old structure; only the form's table is opened again here.
  anbunwariTB->Close();
  DM->anbunwariTB->Close();
  // These six fields and their order are what kFirstRatioColumn counts on; the department fields
  // must follow them.
  std::string create = "CREATE TABLE \"anbunwari\" (\"code\" VARCHAR(" + std::to_string(WidenedTextSize(5)) +
                       "), \"科目名\" VARCHAR(" + std::to_string(WidenedTextSize(40)) +
                       "), \"FlgA\" INTEGER, \"FlgB\" INTEGER, \"FlgC\" INTEGER, \"合計\" INTEGER";
  // The department columns go into the one CREATE, in code order, rather than one ALTER
  // TABLE each after it: the table is the same, column for column, and a failure part
  // way leaves no table with only some of its departments.
  BumonTB->Open();
  for (BumonTB->First(); !BumonTB->Eof(); BumonTB->Next())
    create += ", \"bumon" + BumonTB->FieldByName("code")->AsString() + "\" INTEGER";
  BumonTB->Close();
  create += ", PRIMARY KEY (\"code\"))";
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  // Drop and create go out as one text. "if Exists" lets it work as well when there is no table
  // yet.
  q.SetSQLText("Drop Table if Exists \"anbunwari\";\n" + create);
  ExecChangingSQL(q);
  q.Close();
  anbunwariTB->Open();
  LayoutAnbunwari();
  anbunwariTB->First();
  // FormActivate looks up Ckey after this, so it has to name a row of the new table and not one of
  // the dropped one.
  Ckey = anbunwariTB->IsEmpty() ? "" : anbunwariTB->FieldByName("code")->AsString();
  return true;
}

void Tanbunsette::Button3Click() {
  // After a No the cursor has not moved, so the grid's editing state is still right.
  if (anbunwari()) RowChanged();
}

// ---- editing -----------------------------------------------------------------------------

void Tanbunsette::RowChanged() {
  // Only posting accounts take ratios.
  const bool posting = anbunwariTB->Active() && !anbunwariTB->IsEmpty() &&
                       anbunwariTB->FieldByName("FlgA")->AsInteger() == 0 &&
                       !anbunwariTB->FieldByName("FlgA")->IsNull();
  // Locks or frees the whole grid, not one row, which is why it must run after each move of the
  // cursor. The separate null check keeps a row without FlgA locked even though its integer value
  // reads as 0.
  DBGrid2->SetReadOnly(!posting);
}

// Writes the total into the current row without posting, so the caller must have put the table
// into edit mode and must post later. Null ratios are skipped: 300, null and 700 give 1000. All
// department fields count, including those of summary departments, whose columns are read-only.
void Tanbunsette::SumRow() {
  int64_t sum = 0;
  for (int i = kFirstRatioColumn; i < anbunwariTB->FieldCount(); ++i)
    if (!anbunwariTB->Fields()[i]->IsNull()) sum += anbunwariTB->Fields()[i]->AsInteger();
  anbunwariTB->FieldByName("合計")->SetAsInteger(static_cast<int32_t>(sum));
}

void Tanbunsette::DBGrid2KeyDown(uint16_t& Key) {
  if (Key != ui::VK_RETURN || DBGrid2->ReadOnly()) return;
  Key = 0;
  // Closing the cell editor hands the typed figure to the field. It has to happen before SumRow,
  // or the total would still use the old figure.
  if (DBGrid2->EditorMode()) DBGrid2->SetEditorMode(false);
  if (!db::IsEditMode(anbunwariTB->State())) anbunwariTB->Edit();
  SumRow();
  // In the last column the selection stays where it is; Enter does not go on to the next row.
  if (DBGrid2->SelectedIndex() < DBGrid2->Columns().Count() - 1)
    DBGrid2->SetSelectedIndex(DBGrid2->SelectedIndex() + 1);
}

void Tanbunsette::DBGrid2DrawColumnCell(const ui::TRect& Rect, int DataCol, ui::TColumn* Column,
                                        ui::TGridDrawState State) {
  // Headings and totals, which take no ratio, stand out in blue; the cell being typed
  // into stays white so the figure reads as it is typed.
  const std::string a = anbunwariTB->FieldByName("FlgA")->AsString();
  // Compared as text, so a row whose FlgA is null gives an empty string and is drawn like a
  // heading.
  const bool noRatio = a != "0" && a != "10";
  const bool selected = State.Contains(ui::gdSelected);
  // A row that takes ratios and is not selected keeps the drawing it already has.
  if (!noRatio && !selected) return;
  ui::TCanvas& canvas = DBGrid2->Canvas();
  canvas.Font.Color = noRatio ? ui::clBlue : ui::clBlack;
  if (selected) canvas.Brush.Color = ui::clWhite;
  // Draws with the font and brush now set on the canvas, so the colours must be chosen before this
  // call.
  DBGrid2->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// Recomputes and posts the total of every FlgA=0 row. It ends on the first row with the filter
// off, so a caller that needs its old position must locate it again. Button2Click and
// FormCloseQuery both rely on it for up-to-date totals.
void Tanbunsette::Button1Click() {
  // A pending edit is saved first, so the figures just typed are part of the totals.
  if (db::IsEditMode(anbunwariTB->State())) anbunwariTB->Post();
  anbunwariTB->SetFilter("FlgA=0");
  anbunwariTB->SetFiltered(true);
  // The loop changes only 合計, which is in neither the filter nor the index, so posting does not
  // move a row out from under the cursor.
  for (anbunwariTB->First(); !anbunwariTB->Eof(); anbunwariTB->Next()) {
    anbunwariTB->Edit();
    SumRow();
    anbunwariTB->Post();
  }
  anbunwariTB->SetFiltered(false);
  anbunwariTB->First();
}

void Tanbunsette::Button2Click() {
  if (anbunwariTB->IsEmpty()) return;
  if (!ui::ConfirmChange("カーソル行の按分比で、カーソル行以下の按分比を自動設定します。", ui::mtWarning, ui::mbYesNoCancel))
    return;
  if (db::IsEditMode(anbunwariTB->State())) anbunwariTB->Post();
  // Code and ratios are taken from the cursor row now, because setting the filter and calling
  // First leave that row.
  const std::string code = anbunwariTB->FieldByName("code")->AsString();
  // Every department column is copied, however many there are; summary departments'
  // columns keep what they hold.
  std::vector<std::pair<std::string, std::string>> values;
  for (int c = 0; c < DBGrid2->Columns().Count(); ++c) {
    ui::TColumn* col = DBGrid2->Columns()[c];
    // The prefix test drops code, name and total; the ReadOnly test drops the summary departments.
    if (col->FieldName.rfind("bumon", 0) != 0 || col->ReadOnly) continue;
    db::TField* f = anbunwariTB->FieldByName(col->FieldName);
    // A null ratio is carried as an empty string and turned back into null below, so it does not
    // become a 0.
    values.push_back({col->FieldName, f->IsNull() ? "" : f->AsString()});
  }
  std::string quoted;
  // Doubles each single quote so the code can stand inside the quoted filter text: A'1 becomes
  // A''1.
  for (char ch : code) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  // Strictly greater, so the source row is not rewritten. Codes are compared as text, which fits
  // the leading zeros they may have.
  anbunwariTB->SetFilter("FlgA=0 and code>'" + quoted + "'");
  anbunwariTB->SetFiltered(true);
  for (anbunwariTB->First(); !anbunwariTB->Eof(); anbunwariTB->Next()) {
    anbunwariTB->Edit();
    for (const auto& [field, value] : values) {
      db::TField* f = anbunwariTB->FieldByName(field);
      if (value.empty()) f->Clear();
      else f->SetAsString(value);
    }
    anbunwariTB->Post();
  }
  anbunwariTB->SetFiltered(false);
  anbunwariTB->First();
  // The copy above leaves 合計 as it was, so the totals are recomputed for all rows.
  Button1Click();
}

// Returns true when the form may close. The totals are recomputed first, so the check does not
// depend on the user having pressed Enter or the recalculation button after the last change.
bool Tanbunsette::FormCloseQuery() {
  // With the table closed there are no ratios to check, so closing is allowed.
  if (!anbunwariTB->Active()) return true;
  if (DBGrid2->EditorMode()) DBGrid2->SetEditorMode(false);
  Button1Click();
  anbunwariTB->SetFilter("FlgA=0");
  anbunwariTB->SetFiltered(true);
  std::string wrong;
  for (anbunwariTB->First(); !anbunwariTB->Eof(); anbunwariTB->Next()) {
    const int total = anbunwariTB->FieldByName("合計")->AsInteger();
    // 0 is accepted for an account that is not apportioned at all. Anything else must be exactly
    // 1000, so 999 keeps the form open. The search stops at the first such account, and the user
    // meets the next one on the following attempt.
    if (total != 1000 && total != 0) {
      wrong = anbunwariTB->FieldByName("code")->AsString();
      break;
    }
  }
  // The filter is taken off on both outcomes, before the message, so the user returns to the full
  // list.
  anbunwariTB->SetFiltered(false);
  if (wrong.empty()) return true;
  ui::MessageDlg(wrong + "は按分合計が1000になっていませんので、再設定してください。", ui::mtWarning,
                 ui::mbOKOnly);
  // The recalculation and the search have moved the cursor, so it is put on the account named in
  // the message, ready for correction.
  anbunwariTB->Locate("code", db::Variant(wrong), {});
  RowChanged();
  return false;
}

// ---- CSV ---------------------------------------------------------------------------------

void Tanbunsette::Button4Click() {
  ui::TSaveDialog dialog;
  dialog.FileName = kCsvFile;
  dialog.Filter = "CSV|*.CSV";
  dialog.DefaultExt = "CSV";
  dialog.InitialDir = ProgramDir;
  if (!dialog.Execute()) return;
  anbunwariTB->Close();
  // A separate table is used instead of kamokuTB, whose filter would limit the export to some of
  // the accounts.
  TKOLVEXTable accounts;
  accounts.SetSessionName("BBB");
  accounts.SetDatabaseName("AAA");
  accounts.SetTableName("kamoku");
  ExposeSelectionColumns(accounts);
  TableToCsv(accounts, dialog.FileName);
  anbunwariTB->Open();
  // Runs again after the reopening, so rows and columns match the accounts and departments as they
  // are now.
  LayoutAnbunwari();
}

void Tanbunsette::Button5Click() {
  ui::TOpenDialog dialog;
  dialog.FileName = kCsvFile;
  dialog.Filter = "CSV|*.CSV";
  dialog.DefaultExt = "CSV";
  dialog.InitialDir = ProgramDir;
  if (!dialog.Execute()) return;
  anbunwariTB->Close();
  TKOLVEXTable accounts;
  accounts.SetSessionName("BBB");
  accounts.SetDatabaseName("AAA");
  accounts.SetTableName("kamoku");
  ExposeSelectionColumns(accounts);
  // Only accounts of the chart are updated: a line of an unknown code would otherwise
  // become an account without level, statement or side.
  std::set<std::string> codes;
  // Read before any filter is set, so that every code of the chart is known when the lines of the
  // file are counted.
  accounts.Open();
  for (accounts.First(); !accounts.Eof(); accounts.Next()) codes.insert(accounts.FieldByName("code")->AsString());
  accounts.Close();
  int skipped = 0;
  // Reading the file for the count is inside the try as well, so an unreadable file ends in the
  // same message as a failed import. The heading line, whose first value is "code", is not counted
  // as unknown.
  try {
    // The file is read as the import reads it, so that what is counted is what is taken;
    // a refused file changes nothing, and then no line is said to be left out.
    for (const CsvRecord& r : ReadCsvFile(dialog.FileName))
      if (!r.Values.empty() && r.Values[0] != "code" && codes.count(r.Values[0]) == 0) ++skipped;
    accounts.SetFilter("code<>''");
    accounts.SetFiltered(true);
    // RatioRefusal judges the values, and the callback lets the user stop an import that would
    // rename accounts. When the import returns false nothing was taken over, so the count is reset
    // and no message about omitted lines follows.
    if (!CsvToTable(dialog.FileName, accounts, 1, RatioRefusal,
                    [&] { return ConfirmRenamedAccounts(dialog.FileName); }))
      skipped = 0;
  } catch (const std::exception& e) {
    ui::MessageDlg(std::string("CSVファイルを取り込めませんでした。\r") + ErrorText(e), ui::mtError, ui::mbOKOnly);
    // This path leaves early, so the table closed above must be opened again here too; the grid
    // would otherwise stay empty.
    anbunwariTB->Open();
    return;
  }
  if (skipped > 0)
    ui::MessageDlg("科目マスターにない科目コードの " + std::to_string(skipped) + " 行は取り込みませんでした。",
                   ui::mtInformation, ui::mbOKOnly);
  anbunwariTB->Open();
}

void Tanbunsette::Panel8Click() {
  // EditionCode is a folder in the address, so each edition opens its own page of the manual.
  DocAddress = SiteAddress("manual/" + EditionCode + "/anbun.html");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

}  // namespace app
