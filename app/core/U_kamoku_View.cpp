// The per-department display flags of the accounts.
#include "app/core/U_kamoku_View.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "app/core/AccountCsv.h"
#include "app/core/LibXGrid.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

constexpr int kFlags = 21;        // B00 .. B20
// Has to equal the number of columns the constructor adds ahead of the flags: grid column 5 + n
// shows flag n, so column 7 is B02.
constexpr int kFirstFlagColumn = 5;  // after code, 科目名, FlgA, FlgB, FlgC
const char* const kCsvName = "科目選択設定.CSV";

// The number is padded to two digits: 7 gives B07 and 20 gives B20. DisplayFlagRefusal relies on
// this three-character form.
std::string FlagField(int N) { return rtl::Format("B%.2d", {N}); }

std::vector<std::string> FlagFields() {
  std::vector<std::string> names;
  for (int n = 0; n < kFlags; ++n) names.push_back(FlagField(n));
  return names;
}

// The codes of the accounts of the year.
std::set<std::string> AccountCodes() {
  // Collected once into a set, so that each line of the file can be looked up without a query of
  // its own.
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("select code from kamoku");
  q.Open();
  std::set<std::string> codes;
  for (; !q.Eof(); q.Next()) codes.insert(q.Fields().List()[0]->AsString());
  q.Close();
  return codes;
}

// The lines of a CSV file, after its line of labels, whose code no account has.
// The file is read as the import reads it, so that what is counted is what is taken.
int UnknownLines(const std::string& FileName) {
  // With the error code a bad path gives 0 here instead of throwing; the import that follows meets
  // the file itself.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return 0;
  const std::vector<CsvRecord> records = ReadCsvFile(FileName);
  const std::set<std::string> codes = AccountCodes();
  int unknown = 0;
  // Record 0 holds the labels. A record without values counts as unknown too.
  for (size_t r = 1; r < records.size(); ++r)
    if (records[r].Values.empty() || !codes.count(records[r].Values[0])) ++unknown;
  return unknown;
}

// The values the window gives a flag: "1" (shown) or nothing; and a name that is not
// blank.
std::string DisplayFlagRefusal(const std::string& FieldName, const std::string& Text) {
  // An empty result means the value is accepted. Blanks around the flag are ignored, so " 1 "
  // passes, while "0" is refused: not shown is written as blank.
  if (FieldName.size() == 3 && FieldName[0] == 'B') {
    const std::string flag = rtl::Trim(Text);
    if (flag.empty() || flag == "1") return "";
    return "は表示設定の値ではありませんので、読み込めません。表示する科目は1、表示しない科目は空白にしてください。";
  }
  // Every field that does not look like a flag is left to the common check for account fields.
  return AccountNameRefusal(FieldName, Text);
}

}  // namespace

// Builds the window with all 21 flag columns but without their titles; FormActivate reads the
// departments, sets the titles and opens the table.
Tkamoku_View::Tkamoku_View(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("kamoku_View");
  SetCaption("科目表示選択");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 900, 600);

  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetReadOnly(true);
  Edit1->SetBounds(8, 8, 300, 24);
  Edit1->SetText("自動按分科目");

  kamokuTB = new TKOLVEXTable(this);
  kamokuTB->SetName("kamokuTB");
  kamokuTB->SetSessionName("BBB");
  kamokuTB->SetDatabaseName("AAA");
  kamokuTB->SetTableName("kamoku");
  std::vector<std::string> fields = {"code", "科目名", "FlgA", "FlgB", "FlgC"};
  for (const std::string& f : FlagFields()) fields.push_back(f);
  // A00 and FlgG have no column in the grid; they are exposed because Button1Click reads them to
  // decide about B00.
  fields.push_back("A00");
  fields.push_back("FlgG");
  ExposeFieldsOnOpen(*kamokuTB, fields);
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(kamokuTB);

  LibXGrid1 = new TLibXGrid(this);
  LibXGrid1->SetName("LibXGrid1");
  LibXGrid1->SetParent(this);
  LibXGrid1->SetBounds(8, 40, 884, 470);
  // The flags change only by double-click and the bulk buttons.
  LibXGrid1->SetReadOnly(true);
  for (auto [field, title, width] : {std::tuple{"code", "コード", 50}, std::tuple{"科目名", "科目名", 180},
                                     std::tuple{"FlgA", "FlgA", 36}, std::tuple{"FlgB", "FlgB", 36},
                                     std::tuple{"FlgC", "FlgC", 36}}) {
    ui::TColumn* column = LibXGrid1->Columns().Add();
    column->FieldName = field;
    column->Title.Caption = title;
    column->Width = width;
  }
  for (int n = 0; n < kFlags; ++n) {
    ui::TColumn* column = LibXGrid1->Columns().Add();
    column->FieldName = FlagField(n);
    column->Width = 40;
  }
  LibXGrid1->SetDataSource(DataSource1);

  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetParent(this);
  RadioGroup1->SetCaption("");
  RadioGroup1->Items().Add("設定");
  RadioGroup1->Items().Add("解除");
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->SetBounds(8, 516, 160, 72);
  const char* captions[] = {"[全] 一括設定", "[列] 一括設定", "CSV出力", "CSV入力", "閉じる"};
  // Captions and members are paired by position, so both lists must keep the same order: the fifth
  // caption, 閉じる, belongs to Button5.
  ui::TButton** buttons[] = {&Button1, &Button2, &Button3, &Button4, &Button5};
  for (int i = 0; i < 5; ++i) {
    auto* b = new ui::TButton(this);
    b->SetParent(this);
    b->SetCaption(captions[i]);
    b->SetBounds(180 + i * 120, 540, 110, 32);
    *buttons[i] = b;
  }
  // Escape acts as this button, whose modal result closes the window.
  Button5->SetCancel(true);
  Button5->SetModalResult(ui::mrOk);

  LibXGrid1->SetTabOrder(0);
  OnShow = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
  LibXGrid1->OnColEnter = [this](db::TComponent*) { LibXGrid1ColEnter(); };
  LibXGrid1->OnDblClick = [this](db::TComponent*) { LibXGrid1DblClick(); };
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };
  Button4->OnClick = [this](db::TComponent*) { Button4Click(); };
}

// Closes the table also when the form is destroyed without having gone through FormClose.
Tkamoku_View::~Tkamoku_View() { kamokuTB->Close(); }

// Sets FLabels, the title of each flag column, and FK, the number of columns that may be changed.
// If BUMON holds the total row, a named row, a blank one and another named one, FK is 4: the blank
// column in between still counts.
void Tkamoku_View::FormActivate() {
  FLabels.assign(kFlags, "");
  // Columns without a department row keep their number as title.
  for (int n = 0; n < kFlags; ++n) FLabels[n] = rtl::Format("%2d", {n});
  // The department rows in code order, the total row first: row j labels column j.
  TKOLVEXTable bumon;
  bumon.SetSessionName("BBB");
  bumon.SetDatabaseName("AAA");
  bumon.SetTableName("BUMON");
  bumon.Open();
  int rows = 0;
  // Stops after 21 rows, as there is no flag column for a further department.
  for (bumon.First(); !bumon.Eof() && rows < kFlags; bumon.Next(), ++rows) {
    const std::string name = StripSpaces(bumon.FieldByName("Bumonmei")->AsString());
    // A single space marks a row that exists but has no name; the search for FK below looks for
    // exactly this value.
    FLabels[rows] = name.empty() ? " " : name;
  }
  bumon.Close();
  // Set after the loop because the first row has just put its own name here. It also keeps FK at 1
  // or more whenever BUMON has a row; with no rows FK stays 0 and no flag can be changed.
  FLabels[0] = "自動按分科目";
  // The columns up to the last department with a name; departments past B20 have none.
  FK = 0;
  // Searches backwards from the last row read, so only unnamed departments at the end are cut off.
  for (int n = std::min(rows, kFlags) - 1; n >= 0; --n)
    if (FLabels[n] != " ") {
      FK = n + 1;
      break;
    }
  for (int n = 0; n < kFlags; ++n) LibXGrid1->Columns()[kFirstFlagColumn + n]->Title.Caption = FLabels[n];
  kamokuTB->Open();
  Edit1->SetText("自動按分科目");
  SetActiveControl(LibXGrid1);
}

void Tkamoku_View::FormClose() {
  // Settles an edit still in progress before the table is closed.
  if (kamokuTB->Active()) kamokuTB->CheckBrowseMode();
  kamokuTB->Close();
}

// Turns the selected grid column into a flag number, or -1 for the fixed columns and for those
// from FK on. With FK 4, column 7 gives 2, while columns 4 and 9 give -1.
int Tkamoku_View::SelectedFlag() const {
  const int n = LibXGrid1->SelectedIndex() - kFirstFlagColumn;
  return n >= 0 && n < FK ? n : -1;
}

// Tests against kFlags, not FK, so the label of a column that cannot be changed is shown as well.
// On a fixed column the box keeps its last text.
void Tkamoku_View::LibXGrid1ColEnter() {
  const int n = LibXGrid1->SelectedIndex() - kFirstFlagColumn;
  if (n >= 0 && n < kFlags) Edit1->SetText(FLabels[n]);
}

// The caller must have put the table into edit state and must post afterwards. Off is stored as
// null, not 0, which is what the double click tests for and what the import accepts as blank.
void Tkamoku_View::SetFlag(int N, bool On) {
  db::TField& f = *kamokuTB->FieldByName(FlagField(N));
  if (On) f.SetAsInteger(1);
  else f.Clear();
}

void Tkamoku_View::LibXGrid1DblClick() {
  const int n = SelectedFlag();
  if (n < 0 || !kamokuTB->Active() || kamokuTB->IsEmpty()) return;
  // Null or empty turns on; any other stored value counts as on and is cleared.
  const bool on = kamokuTB->FieldByName(FlagField(n))->IsNull() ||
                  kamokuTB->FieldByName(FlagField(n))->AsString().empty();
  kamokuTB->Edit();
  SetFlag(n, on);
  kamokuTB->Post();
}

// Sets or clears the flags of all accounts, as RadioGroup1 says: its first item sets, the second
// clears. Nothing is touched unless the question is agreed to.
void Tkamoku_View::Button1Click() {
  if (!ui::ConfirmChange("一括設定を実行してもよいですか。", ui::mtWarning, ui::mbYesNoCancel)) return;
  const bool on = RadioGroup1->ItemIndex() == 0;
  // Keeps the grid from following the cursor through every account until EnableControls.
  kamokuTB->DisableControls();
  for (kamokuTB->First(); !kamokuTB->Eof(); kamokuTB->Next()) {
    kamokuTB->Edit();
    // Columns from FK on keep their values. B00 is first set like the rest and then taken back
    // where the test below applies: A00 0, FlgA 0 and FlgG 2 clears it, while FlgG 1 leaves it
    // set.
    for (int n = 0; n < FK; ++n) SetFlag(n, on);
    // An account outside the apportionment is never shown for it.
    if (on && kamokuTB->FieldByName("A00")->AsInteger() == 0 && kamokuTB->FieldByName("FlgA")->AsInteger() == 0 &&
        kamokuTB->FieldByName("FlgG")->AsInteger() != 1)
      kamokuTB->FieldByName("B00")->Clear();
    kamokuTB->Post();
  }
  kamokuTB->First();
  kamokuTB->EnableControls();
}

void Tkamoku_View::Button2Click() {
  // Taken before the question, so a fixed or unnamed column ends here without asking anything.
  const int n = SelectedFlag();
  if (n < 0) return;
  if (!ui::ConfirmChange("列の一括設定を実行してもよいですか。", ui::mtWarning, ui::mbYesNoCancel))
    return;
  const bool on = RadioGroup1->ItemIndex() == 0;
  kamokuTB->DisableControls();
  for (kamokuTB->First(); !kamokuTB->Eof(); kamokuTB->Next()) {
    kamokuTB->Edit();
    SetFlag(n, on);
    kamokuTB->Post();
  }
  kamokuTB->First();
  kamokuTB->EnableControls();
}

// Export and import both use this table, so a written file has the fields the import expects: the
// code, the name and the 21 flags.
void Tkamoku_View::PrepareCsvTable(TKOLVEXTable& Table) {
  Table.SetSessionName("BBB");
  Table.SetDatabaseName("AAA");
  Table.SetTableName("kamoku");
  std::vector<std::string> fields = {"code", "科目名"};
  for (const std::string& f : FlagFields()) fields.push_back(f);
  ExposeFields(Table, fields);
}

void Tkamoku_View::Button3Click() {
  ui::TSaveDialog dialog;
  dialog.FileName = kCsvName;
  dialog.Filter = "CSV|*.CSV";
  dialog.DefaultExt = "CSV";
  std::filesystem::current_path(ProgramDir);
  const bool chosen = dialog.Execute();
  // The file dialog can change the working directory of the process, so it is set back before the
  // answer is looked at, also after a cancel.
  std::filesystem::current_path(ProgramDir);
  if (!chosen) return;
  // A pending edit is settled and the grid's table closed before a second table object works on
  // kamoku.
  kamokuTB->CheckBrowseMode();
  kamokuTB->Close();
  TKOLVEXTable csv;
  PrepareCsvTable(csv);
  try {
    TableToCsv(csv, dialog.FileName);
  } catch (...) {
    // The grid gets its accounts back before the error travels on.
    kamokuTB->Open();
    throw;
  }
  kamokuTB->Open();
}

// The grid's table is closed during the import and reopened on each way out, so the window shows
// what is stored whether the file was taken, declined or refused.
void Tkamoku_View::Button4Click() {
  ui::TOpenDialog dialog;
  dialog.FileName = kCsvName;
  dialog.Filter = "CSV|*.CSV";
  dialog.DefaultExt = "CSV";
  std::filesystem::current_path(ProgramDir);
  const bool chosen = dialog.Execute();
  std::filesystem::current_path(ProgramDir);
  if (!chosen) return;
  kamokuTB->CheckBrowseMode();
  kamokuTB->Close();
  // The file updates the accounts it names; a line of an unknown code would make an
  // account without level, statement or side, so it is left out and counted.
  int unknown = 0;
  try {
    // Counted before the import, but told only after it. If the import is declined the count goes
    // back to 0, since a message about skipped lines would suggest that the others were read.
    unknown = UnknownLines(dialog.FileName);
    TKOLVEXTable csv;
    PrepareCsvTable(csv);
    csv.SetFilter("code<>''");
    csv.SetFiltered(true);
    // A changed name is stored only when the user agrees; declined, nothing is.
    if (!CsvToTable(dialog.FileName, csv, 1, DisplayFlagRefusal,
                    [&] { return ConfirmRenamedAccounts(dialog.FileName); }))
      unknown = 0;
  } catch (const rtl::EConvertError& e) {
    // A refused file changes nothing; its line and column are told.
    kamokuTB->Open();
    // The conversion error's own text comes first, followed by the assurance that the settings are
    // unchanged.
    ui::MessageDlg(e.Message() + "\r科目の表示設定は変わっていません。", ui::mtError, ui::mbOKOnly);
    return;
  } catch (...) {
    kamokuTB->Open();
    throw;
  }
  kamokuTB->Open();
  // Asked after the reopening, so the message stands over the updated list.
  if (unknown > 0)
    ui::MessageDlg(std::to_string(unknown) + "行は該当する科目がないため読み込みませんでした。", ui::mtWarning,
                   ui::mbOKOnly);
}


}  // namespace app
