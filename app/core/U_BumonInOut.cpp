// The department data exchange: the marked-department grid, the export into another data
// folder and the import back, all or nothing in the open folder.
#include "app/core/U_BumonInOut.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "app/core/ErrorText.h"
#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/MylibISAM2.h"
#include "app/core/SiteAddress.h"
#include "app/core/TableFields.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearHold.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/rtl/exceptions.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/questions.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using kolvex::comp::TKOLVEXQuery;

// The gauge window's captions while the departments' data are written out and read in.
const char* const kExportCaption = "部門データ出力中";
const char* const kImportCaption = "部門データ入力中";
// One text for several refusals: the open folder itself given as the other one, a folder that
// cannot be created for the export, and one that is empty or missing at the import.
const char* const kWrongPath = "データパス名の設定が間違っていますので、この処理は中止します。";

// The note above the path: an example in this system's own form, from the user's home
// folder, that names the folder it shows when typed as it stands.
std::string PathNote() {
  // An unset HOME and an empty one are treated alike, so that the example still begins as a full
  // path.
  const char* home = std::getenv("HOME");
  const std::string homeDir = home != nullptr && *home != '\0' ? home : "/home/user";
  return "例えば　ホームフォルダの会計データの中の2005nenフォルダの場合\r\n" + homeDir +
         "/会計データ/2005nen/\r\nのようにフルパス名で設定してください。";
}

// Runs one changing statement in Database. A failure leaves as an exception, which the import
// turns into a rollback and the export expects for a journal that is not there yet.
void Exec(const std::string& Database, const std::string& SQL) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText(SQL);
  ExecChangingSQL(q);
  q.Close();
}

// Points T at a table and leaves it closed. The close comes first because the names are to be set
// on a closed component. An empty Filter also switches filtering off, so a component used before
// carries no old condition along.
void Prepare(TKOLVEXTable& T, const std::string& Database, const std::string& Name,
             const std::string& Filter = "") {
  T.Close();
  T.SetSessionName("BBB");
  T.SetDatabaseName(Database);
  T.SetTableName(Name);
  T.SetFilter(Filter);
  T.SetFiltered(!Filter.empty());
}

// Source in one folder, target of the same name in another.
void Copy(const std::string& From, const std::string& To, const std::string& Name, int Mode,
          const std::string& Filter = "") {
  TKOLVEXTable source, target;
  Prepare(source, From, Name, Filter);
  Prepare(target, To, Name);
  CopyToIsamTable(source, target, Mode);
}

// The target is always the open folder ("AAA"). Mode has the meaning it has in ImportTableRows: 1
// to 3 update rows found by that many leading fields, 0 appends.
void Import(const std::string& From, const std::string& Name, int Mode, const std::string& Filter = "") {
  TKOLVEXTable source, target;
  Prepare(source, From, Name, Filter);
  Prepare(target, "AAA", Name);
  ImportTableRows(source, target, Mode);
}

// The check is held in a function's static, so it exists whenever it is first asked for. It stays
// empty until SetDepartmentJournalCheck fills it, and the import tests for that before calling it.
TDepartmentJournalCheck& JournalCheck() {
  static TDepartmentJournalCheck check;
  return check;
}

// The count of journal lines of department Bumon in Database.
int DepartmentLines(const std::string& Database, int Bumon) {
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText("Select Count(*) From denpyou1 Where FlgT=" + std::to_string(Bumon));
  q.Open();
  const int n = q.Eof() ? 0 : q.Fields()[0]->AsInteger();
  q.Close();
  return n;
}

// The keys of a department's rows of a chart table (Fields, joined by "-") in Database.
std::set<std::string> DepartmentChartKeys(const std::string& Database, const std::string& Table,
                                          const std::string& Fields, int Bumon) {
  // Each row becomes one text, so that keys of one or two columns compare alike: kamoku_CD 101
  // with hojo_CD 2 gives "101-2". The same column list must be used for both folders, or no key
  // would match.
  TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(Database);
  q.SetSQLText("Select " + Fields + " From " + Table + " Where B_ID=" + std::to_string(Bumon));
  q.Open();
  std::set<std::string> keys;
  for (; !q.Eof(); q.Next()) {
    std::string key;
    for (int i = 0; i < q.FieldCount(); ++i) {
      if (i > 0) key += '-';
      key += q.Fields()[i]->AsString();
    }
    keys.insert(key);
  }
  q.Close();
  return keys;
}

// The import updates a department's chart rows this folder has and would pass over the
// others without a word: a row of the other folder's chart that this chart lacks is
// refused, naming the department and the account.
std::string UnknownChartRows(const std::string& Other, int Bumon, bool NoFund) {
  // Returns at the first missing row, so the user sees one account at a time; an empty text means
  // that every row of the other folder has its match here. Rows that only this folder has are no
  // obstacle, as the import leaves them alone.
  struct Chart {
    const char* table;
    const char* fields;
    const char* what;
  };
  std::vector<Chart> charts = {{"Mkamoku", "code", "科目コード"}, {"Mhojokamoku", "kamoku_CD, hojo_CD", "補助科目"}};
  // The fund chart is compared only where the import also reads it; NoFund must therefore be the
  // value that the import itself goes by.
  if (!NoFund) charts.push_back({"Mkamoku2", "SNo", "資金収支科目の連番"});
  for (const Chart& c : charts) {
    const std::set<std::string> here = DepartmentChartKeys("AAA", c.table, c.fields, Bumon);
    for (const std::string& key : DepartmentChartKeys(Other, c.table, c.fields, Bumon))
      if (!here.contains(key))
        return "部門【" + std::to_string(Bumon) + "】の" + c.what + "【" + key +
               "】は、この会計の勘定科目にありませんので、読み込めません。\r\n"
               "勘定科目の設定で科目を追加してから、もう一度入力してください。";
  }
  return "";
}

// An empty path stays empty and does not turn into "/", the root folder. "/data/2005nen" becomes
// "/data/2005nen/"; a path that ends in either kind of slash is returned as it came.
std::string WithSlash(std::string Path) {
  if (!Path.empty() && Path.back() != '/' && Path.back() != '\\') Path += '/';
  return Path;
}

}  // namespace

void SetDepartmentJournalCheck(TDepartmentJournalCheck Check) { JournalCheck() = std::move(Check); }

// Compares the places, not the spellings: relative parts, ".." and symbolic links are resolved
// first. The weak form of the resolution also accepts a folder that does not exist yet, which the
// export needs since it may create its target.
bool SameFolder(const std::string& A, const std::string& B) {
  std::error_code ec1, ec2;
  const fs::path a = fs::weakly_canonical(fs::absolute(fs::path(A)), ec1);
  const fs::path b = fs::weakly_canonical(fs::absolute(fs::path(B)), ec2);
  if (ec1 || ec2) return false;
  // A closing slash can survive the resolution, so it is cut from both sides: "/a/b/" and "/a/b"
  // are the same folder. The length test keeps the root "/" from becoming empty.
  auto trimmed = [](fs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return trimmed(a) == trimmed(b);
}

// Copies rows by field position, not by name, so both tables must have their columns in the same
// order. With Mode 1 to 3 that many leading fields form the key, and a source row without a match
// in Target is passed over; any other Mode appends every row. Both tables are closed at the end,
// also after a failure.
void ImportTableRows(TKOLVEXTable& Source, TKOLVEXTable& Target, int Mode) {
  // A missing Target takes its fields and indexes from Source. Button2Click has already made its
  // tables when it comes here, because this step could not run inside its transaction.
  if (!Target.Exists()) {
    Source.FieldDefs().Update();
    Source.IndexDefs().Update();
    Target.SetFieldDefs(Source.FieldDefs());
    Target.SetIndexDefs(Source.IndexDefs());
    Target.CreateTable();
  }
  Source.Open();
  Target.Open();
  try {
    for (Source.First(); !Source.Eof(); Source.Next()) {
      if (Mode >= 1 && Mode <= 3) {
        std::vector<db::Variant> keys;
        for (int i = 0; i < Mode && i < Source.FieldCount(); ++i)
          keys.push_back(db::Variant(Source.Fields()[i]->AsString()));
        // Only rows the open folder already has are updated.
        if (!Target.FindKey(keys)) continue;
        Target.Edit();
      } else {
        Target.Append();
      }
      // The shorter table sets the limit: with 23 fields in one and 25 in the other, the first 23
      // are copied and the last two of a longer Target keep what they hold.
      const int count = std::min(Source.FieldCount(), Target.FieldCount());
      for (int i = 0; i < count; ++i) {
        db::TField& from = *Source.Fields()[i];
        db::TField& to = *Target.Fields()[i];
        // A null is carried over as a null. In an updated row this also removes the old value,
        // which would otherwise stay beside the new ones.
        if (from.IsNull()) to.Clear();
        else to.SetAsString(from.AsString());
      }
      Target.Post();
      KeepResponsive();
    }
  } catch (...) {
    // A record caught halfway is dropped before the table closes, so that no partly copied row is
    // left pending. The exception then goes on to the caller, which owns the transaction and rolls
    // it back.
    if (Target.Active() && db::IsEditMode(Target.State())) Target.Cancel();
    Target.Close();
    Source.Close();
    throw;
  }
  Target.Close();
  Source.Close();
}

// ---- construction -------------------------------------------------------------------------

TBumonInOut::TBumonInOut(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("BumonInOut");
  SetCaption("部門データの入力・出力");
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 640, 560);
  BumonTB = new TKOLVEXTable(this);
  BumonTB->SetName("BumonTB");
  BumonTB->SetSessionName("BBB");
  BumonTB->SetDatabaseName("AAA");
  BumonTB->SetTableName("BUMON");
  BumonTB->SetIndexFieldNames("code");
  // The condition is only stored here. FormActivate switches it on after it has reached the first
  // record without it.
  BumonTB->SetFilter("code>0");
  ExposeFieldsOnOpen(*BumonTB, {"code", "Bumonmei", "F15"});
  // The department list is fixed here: only the marks change.
  BumonTB->BeforeInsert = [](db::TDataSet&) { throw rtl::EAbort(); };
  // Throwing from the event stops the deletion before the table is touched; the export and the
  // import both count on the list keeping its rows, as they number departments by their place in
  // it.
  BumonTB->BeforeDelete = [](db::TDataSet&) { throw rtl::EAbort(); };
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(BumonTB);
  BuildControls();
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

// Runs from the constructor once DataSource1 exists, because the grid is linked to it here. Each
// control is created with the form as its owner, which frees it, so the pointers need no delete.
void TBumonInOut::BuildControls() {
  Panel8 = new ui::TPanel(this);
  Panel8->SetName("Panel8");
  Panel8->SetParent(this);
  Panel8->SetCaption("操作説明");
  Panel8->SetCursor(ui::crHandPoint);
  Panel8->SetBounds(520, 8, 100, 28);
  Panel8->OnClick = [this](db::TComponent*) { Panel8Click(); };
  Label1 = new ui::TPathLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption(PathNote());
  Label1->SetBounds(12, 8, 500, 56);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(12, 70, 500, 26);
  Button3 = new ui::TButton(this);
  Button3->SetName("Button3");
  Button3->SetParent(this);
  Button3->SetCaption("参照");
  Button3->SetBounds(520, 70, 100, 26);
  Button3->OnClick = [this](db::TComponent*) { Button3Click(); };

  DBGrid1 = new TLibXGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetBounds(12, 104, 400, 420);
  for (auto [field, title, width] : std::vector<std::tuple<const char*, const char*, int>>{
           {"Bumonmei", "部門名", 260}, {"F15", "マーク", 80}}) {
    ui::TColumn* c = DBGrid1->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = title;
    c->Width = width;
  }
  // Names can be read but not typed over; the mark in F15 is the one column open to input.
  DBGrid1->Columns()[0]->ReadOnly = true;
  DBGrid1->SetDataSource(DataSource1);
  // Enter confirms a mark and goes down to the next department. The key is set to 0 so that
  // nothing else acts on it, and the record is posted before the cursor moves.
  DBGrid1->OnKeyDown = [this](db::TComponent*, uint16_t& Key, ui::TShiftState) {
    if (Key != ui::VK_RETURN) return;
    Key = 0;
    if (DBGrid1->EditorMode()) DBGrid1->SetEditorMode(false);
    if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
    BumonTB->Next();
  };
  // A mark still being edited is saved when the focus leaves the grid. The table may be closed by
  // then, hence the test of Active before the state is looked at.
  DBGrid1->OnExit = [this](db::TComponent*) {
    if (BumonTB->Active() && db::IsEditMode(BumonTB->State())) BumonTB->Post();
  };

  auto* note = new ui::TLabel(this);
  note->SetParent(this);
  note->SetCaption("選択は 1 を入れる");
  note->SetBounds(420, 110, 200, 20);
  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("エクスポート（出力）");
  Button1->SetBounds(420, 140, 200, 30);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("インポート（入力）");
  Button2->SetBounds(420, 180, 200, 30);
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  CheckBox1 = new ui::TCheckBox(this);
  CheckBox1->SetName("CheckBox1");
  CheckBox1->SetParent(this);
  CheckBox1->SetCaption("按分割もインポート");
  CheckBox1->SetBounds(420, 220, 200, 26);
  // Both extra tables stay out of reach until Label4 is double-clicked; Button2Click reads the two
  // boxes only for the editions that have these tables.
  CheckBox1->SetEnabled(false);
  CheckBox2 = new ui::TCheckBox(this);
  CheckBox2->SetName("CheckBox2");
  CheckBox2->SetParent(this);
  CheckBox2->SetCaption("財産目録もインポート");
  CheckBox2->SetBounds(420, 250, 200, 26);
  CheckBox2->SetEnabled(false);
  Label4 = new ui::TLabel(this);
  Label4->SetName("Label4");
  Label4->SetParent(this);
  // The caption is nothing but wide blanks, so the label cannot be seen on the form although it
  // takes the double click.
  Label4->SetCaption("　　　");
  Label4->SetBounds(580, 500, 40, 20);
  Label4->OnDblClick = [this](db::TComponent*) { Label4DblClick(); };
}

void RegisterTBumonInOut() {
  RegisterForm("TBumonInOut",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TBumonInOut>(Owner); });
}

// ---- opening and closing ------------------------------------------------------------------

void TBumonInOut::FormActivate() {
  // A form is activated again whenever the focus returns to it, for instance after a message.
  // Without this test the path typed meanwhile would be replaced by the stored one.
  if (FActivated) return;
  FActivated = true;
  SetCaption("データパス名【" + DataDir + "】");
  BumonTB->Close();
  // The filter "code>0" could hide the first record in code order, so it is lifted while that
  // record is marked. The export blanks every unmarked row of the copied list, and the mark spares
  // this one.
  BumonTB->SetFiltered(false);
  BumonTB->Open();
  BumonTB->First();
  if (!BumonTB->IsEmpty()) {
    BumonTB->Edit();
    BumonTB->FieldByName("F15")->SetAsInteger(1);
    BumonTB->Post();
  }
  BumonTB->SetFiltered(true);
  BumonTB->First();
  DM->HeadM->Open();
  const std::string path = DM->HeadM->FieldByName("PathName3")->AsString();
  // Without a remembered path the edit keeps its text instead of being emptied.
  if (!path.empty()) Edit1->SetText(path);
  if (Edit1->CanFocus()) Edit1->SetFocus();
}

void TBumonInOut::FormClose() {
  if (BumonTB->Active() && db::IsEditMode(BumonTB->State())) BumonTB->Post();
  BumonTB->Close();
  DM->HeadM->Open();
  // The path lives in the one record of the head table; an empty table gets its first record here,
  // otherwise the existing one is changed.
  if (DM->HeadM->IsEmpty()) DM->HeadM->Append();
  else DM->HeadM->Edit();
  // The other folder is remembered only when it is kept whole.
  if (StoredPathRefusal(Edit1->Text()).empty()) DM->HeadM->FieldByName("PathName3")->SetAsString(Edit1->Text());
  DM->HeadM->Post();
}

// The numbers returned are places in the filtered list, counted from 1, not values of the code
// field: marks on the second and fourth rows give 2 and 4. The callers use them as B_ID and FlgT.
// BumonTB must be open, so they ask before they close it.
std::vector<int> TBumonInOut::MarkedDepartments() {
  if (db::IsEditMode(BumonTB->State())) BumonTB->Post();
  std::vector<int> marked;
  int position = 0;
  for (BumonTB->First(); !BumonTB->Eof(); BumonTB->Next()) {
    ++position;
    if (BumonTB->FieldByName("F15")->AsInteger() == 1) marked.push_back(position);
  }
  BumonTB->First();
  return marked;
}

// ---- export -------------------------------------------------------------------------------

void TBumonInOut::Button1Click() {
  if (!ui::ConfirmChange("マークを付けた部門のデータを　指定したデータフォルダに出力します。", ui::mtWarning,
                         ui::mbYesNoCancel))
    return;
  std::string t = Edit1->Text();
  if (t.empty()) {
    ui::MessageDlg("パス名が不正であるので、実行できません。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // The paths built from here on need the closing slash; the empty path has been turned away
  // before, since it would pass through unchanged.
  t = WithSlash(t);
  // Any spelling of the open folder is refused: the export deletes voucher lines there.
  if (SameFolder(t, DataDir)) {
    ui::MessageDlg(kWrongPath, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (!fs::is_directory(t)) {
    if (ui::MessageDlg("指定したデータフォルダが無いので作成します。", ui::mtWarning,
                       {ui::mbYes, ui::mbNo, ui::mbCancel}) != ui::mrYes)
      return;
    // The folder must exist before the hold is taken and before the first table is written into
    // it.
    if (!CreateFolderPath(t)) {
      ui::MessageDlg(kWrongPath, ui::mtWarning, ui::mbOKOnly);
      return;
    }
  }
  // The other folder's tables are replaced: nobody may have that year open meanwhile.
  TYearHold other(t);
  // The hold belongs to a local object and so lasts until this method returns, over the whole of
  // the copying.
  if (!other.TakeAlone()) {
    ui::MessageDlg(other.Refusal(), ui::mtWarning, ui::mbOKOnly);
    return;
  }
  const std::vector<int> marked = MarkedDepartments();
  BumonTB->Close();
  const bool noFund = EditionCode == "Quilay2" || EditionCode == "Sovrav1";
  try {
    // One step of the gauge for the shared tables, one per department.
    TGaugeRun gauge(kExportCaption, static_cast<int>(marked.size()) + 1);
    // The shared tables go without a filter; the department tables follow below, cut down to the
    // marked departments.
    Copy("AAA", t, "hojokamoku", 2);
    Copy("AAA", t, "kamoku", 1);
    if (!noFund) Copy("AAA", t, "kamoku2", 1);
    Copy("AAA", t, "BUMON", 1);
    Copy("AAA", t, "Head", 0);
    if (EditionCode == "Brimex2" || EditionCode == "Dusorx4")
      for (const char* name : {"anbunwari", "kariire", "regist2", "zaisan"}) {
        // These tables are deleted first and made anew, so rows of an earlier export that no
        // longer exist here do not linger in the other folder.
        TKOLVEXTable target;
        Prepare(target, t, name);
        if (target.Exists()) target.DeleteTable();
        Copy("AAA", t, name, 1);
      }
    gauge.Step();
    for (int p : marked) {
      const std::string id = std::to_string(p);
      Copy("AAA", t, "Mkamoku", 2, "B_ID=" + id);
      if (!noFund) Copy("AAA", t, "Mkamoku2", 2, "B_ID=" + id);
      Copy("AAA", t, "Mhojokamoku", 3, "B_ID=" + id);
      try {
        // The old lines of the department go first; copying alone would leave those that have
        // since been deleted in the open folder.
        Exec(t, "Delete from denpyou1 where flgT=" + id);
      } catch (const std::exception&) {
        // A new folder has no journal yet; the copy below creates it.
      }
      Copy("AAA", t, "denpyou1", 2, "FlgT=" + id);
      gauge.Step();
    }
    // The other folder knows only the marked departments by name.
    TKOLVEXTable bumon;
    Prepare(bumon, t, "BUMON");
    bumon.Open();
    for (bumon.First(); !bumon.Eof(); bumon.Next()) {
      // The marks came across with the rows of BUMON. An unmarked row is kept but loses its fields
      // 1 to 22, or up to the last one in a shorter table; field 0 stays, so the rows keep their
      // order and number.
      if (bumon.FieldByName("F15")->AsInteger() == 1) continue;
      bumon.Edit();
      for (int i = 1; i < std::min(23, bumon.FieldCount()); ++i) bumon.Fields()[i]->Clear();
      bumon.Post();
    }
    bumon.Close();
  } catch (const std::exception& e) {
    // The export has no transaction: what was already written to the other folder stays there,
    // while the open folder's tables have only been read.
    ui::MessageDlg("出力できませんでした。\r\n" + ErrorText(e), ui::mtError, ui::mbOKOnly);
    return;
  }
  SetModalResult(ui::mrOk);
}

// ---- import -------------------------------------------------------------------------------

void TBumonInOut::Button2Click() {
  if (!ui::ConfirmChange("マークを付けた部門のデータを 指定したデータフォルダから入力します。", ui::mtWarning,
                         ui::mbYesNoCancel))
    return;
  const std::string t = WithSlash(Edit1->Text());
  // The data folder's name may be relative, so it is compared both as it stands and below the
  // program's folder. Importing the open folder into itself would delete the very lines it is
  // about to read.
  if (Edit1->Text().empty() || SameFolder(t, DataDir) || SameFolder(t, ProgramDir + "/" + DataDir) ||
      !fs::is_directory(t)) {
    ui::MessageDlg(kWrongPath, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // The department's lines are replaced with the other folder's: a voucher another
  // program saved meanwhile would go with them. Nobody else may have the year open.
  TYearHold year(CurrentYearFolder());
  if (!year.TakeAlone()) {
    ui::MessageDlg(year.Refusal(), ui::mtWarning, ui::mbOKOnly);
    return;
  }
  const std::vector<int> marked = MarkedDepartments();
  BumonTB->Close();
  const bool noFund = EditionCode == "Quilay2";
  const bool extras = EditionCode == "Brimex2" || EditionCode == "Dusorx4";
  // The list must name each table that the import below writes to, under the same conditions,
  // because the missing ones can be created only before the transaction starts.
  std::vector<std::string> tables = {"Mkamoku", "Mhojokamoku", "denpyou1"};
  if (!noFund) tables.push_back("Mkamoku2");
  if (extras && CheckBox1->Checked()) tables.push_back("anbunwari");
  if (extras && CheckBox2->Checked()) tables.push_back("zaisan");
  TKOLVEXDatabase& data = *DM->KOLVEXDatabase1;
  // Before anything changes: the other folder's vouchers must pass the voucher checks
  // against this folder's chart and year, and a department whose lines would all go
  // with none coming back is confirmed with its counts.
  std::string emptied;
  try {
    // This pass only reads. It goes through all marked departments before the first change, so a
    // refusal for the last one still leaves the data as they were.
    for (int p : marked) {
      if (JournalCheck()) {
        const std::string refusal = JournalCheck()(t, p);
        if (!refusal.empty()) {
          ui::MessageDlg(refusal + "\r\nデータは変更されていません。", ui::mtError, ui::mbOKOnly);
          return;
        }
      }
      if (const std::string unknown = UnknownChartRows(t, p, noFund); !unknown.empty()) {
        ui::MessageDlg(unknown + "\r\nデータは変更されていません。", ui::mtError, ui::mbOKOnly);
        return;
      }
      // Only a department that would end up empty is asked about: 12 lines here and 0 there adds
      // it to the question, 12 here and 3 there does not.
      const int removed = DepartmentLines("AAA", p), added = DepartmentLines(t, p);
      if (added == 0 && removed > 0)
        emptied += "部門【" + std::to_string(p) + "】：削除 " + std::to_string(removed) + " 行、追加 " +
                   std::to_string(added) + " 行\r\n";
    }
  } catch (const std::exception& e) {
    ui::MessageDlg("入力できませんでした。データは変更されていません。\r\n" + ErrorText(e), ui::mtError,
                   ui::mbOKOnly);
    return;
  }
  if (!emptied.empty() &&
      !ui::ConfirmChange("指定したデータフォルダには次の部門の仕訳がありません。\r\n" + emptied +
                             "この部門の仕訳をすべて削除してよろしいですか？",
                         ui::mtConfirmation))
    return;
  try {
    // Table definitions cannot join a transaction: missing tables are made first.
    for (const std::string& name : tables) {
      TKOLVEXTable source, target;
      Prepare(source, t, name);
      Prepare(target, "AAA", name);
      if (!target.Exists()) {
        source.FieldDefs().Update();
        source.IndexDefs().Update();
        target.SetFieldDefs(source.FieldDefs());
        target.SetIndexDefs(source.IndexDefs());
        target.CreateTable();
      }
    }
    // From here to the commit, a failure in any department takes back the changes of all of them.
    data.StartTransaction(nullptr);
    // One step of the gauge per department, one for the shared tables.
    TGaugeRun gauge(kImportCaption, static_cast<int>(marked.size()) + 1);
    for (int p : marked) {
      const std::string id = std::to_string(p);
      // Chart rows are updated in place by their leading fields, two or three of them; the journal
      // is instead deleted and appended anew, since its lines may differ in number.
      Import(t, "Mkamoku", 2, "B_ID=" + id);
      if (!noFund) Import(t, "Mkamoku2", 2, "B_ID=" + id);
      Import(t, "Mhojokamoku", 3, "B_ID=" + id);
      Exec("AAA", "Delete from denpyou1 where flgT=" + id);
      // This point lies between the delete and the append, where a failure must bring the deleted
      // lines back through the rollback.
      CheckFailurePoint("BumonInOut.import");
      Import(t, "denpyou1", 0, "FlgT=" + id);
      gauge.Step();
    }
    // Tables shared by all departments are read once, without a filter, and only rows whose first
    // field is already known here are updated.
    if (extras && CheckBox1->Checked()) Import(t, "anbunwari", 1);
    if (extras && CheckBox2->Checked()) Import(t, "zaisan", 1);
    gauge.Step();
    data.Commit(true);
  } catch (const std::exception& e) {
    // The failure may have come from making a missing table, before the transaction began; then
    // there is nothing to roll back.
    if (data.InTransaction()) data.Rollback();
    ui::MessageDlg("入力できませんでした。データは変更されていません。\r\n" + ErrorText(e), ui::mtError,
                   ui::mbOKOnly);
    return;
  }
  SetModalResult(ui::mrOk);
}

void TBumonInOut::Button3Click() {
  std::string folder = Edit1->Text();
  // The dialog starts from the path already typed, and cancelling it leaves the edit as it was.
  if (ui::SelectDirectory("フォルダ参照", "", folder)) Edit1->SetText(WithSlash(folder));
}

void TBumonInOut::Label4DblClick() {
  // Both boxes follow the state of the first, so they switch together and a second double click
  // disables them again.
  const bool on = !CheckBox1->Enabled();
  CheckBox1->SetEnabled(on);
  CheckBox2->SetEnabled(on);
}

void TBumonInOut::Panel8Click() {
  // The manual page depends on the edition: for "Brimex2" the path below the site's base is
  // "manual/Brimex2/bumoninout.html".
  DocAddress = SiteAddress("manual/" + EditionCode + "/bumoninout.html");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

}  // namespace app
