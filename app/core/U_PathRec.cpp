// The folder list. A folder is switched to only after it proved to be a data folder
// that this edition owns; any refusal leaves the current folder and headM as they were.
#include "app/core/U_PathRec.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/questions.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Lets the user pick the data folder the program works in and keeps the list of such folders in
// the table PathRec. FormActivate opens the list, creating it if missing, and looks for the
// current folder; the grid edits it, and FormClose posts and cleans up. Button1Click runs a chosen
// path through its checks in order, from text length to the owner code in the header, and only
// then sets DataDir and headM. Rows added by Button2Click are remembered in FAddedNos, so that
// those left empty can be dropped on cancel or close.
std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return std::tolower(c); });
  return S;
}

// January and February still count to the previous year: February 2025 gives 2024, March 2025
// gives 2025.
int DefaultYear() {
  int y, m, d;
  rtl::DecodeDate(rtl::Date(), y, m, d);
  return m <= 2 ? y - 1 : y;
}

// Looked for without the engine, which would leave its lock file in any folder.
bool HasHeadFile(const std::string& Folder) {
  // With the error code a folder that cannot be read ends the loop instead of throwing, and so
  // counts as having no header. Names are compared in lower case, so HEAD.DAT is found too.
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (Lower(it->path().filename().string()) == "head.dat") return true;
  return false;
}

// Relative data folders are resolved against the current directory, so this must run before such a
// path is tested or opened.
void ToProgramDir() {
  if (!ProgramDir.empty()) (void)::chdir(ProgramDir.c_str());
}

}  // namespace

// "data\2021" becomes "data/2021/". An empty text stays empty; adding the separator would turn it
// into the root folder.
std::string DataFolderText(const std::string& Text) {
  std::string s = Text;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

bool IsUnownedCode(const std::string& Code) {
  const std::string c = Lower(Code);
  return c.empty() || c == "brimey2" || c == "dusory4";
}

// Opens the folder's header table and compares its owner code with EditionCode, ignoring case.
// Taking over an unowned header writes to the folder, so call this only for a folder the user has
// really chosen.
std::string OwnerRefusal(const std::string& Folder) {
  TKOLVEXTable head;
  head.SetSessionName("BBB");
  head.SetDatabaseName(Folder);
  head.SetTableName("head");
  head.Open();
  std::string owner = head.FieldByName("PassWord")->AsString();
  if (IsUnownedCode(owner)) {
    head.First();
    // A header table without rows gets its first one here; otherwise the code goes into the
    // existing first row.
    if (head.IsEmpty()) head.Append();
    else head.Edit();
    head.FieldByName("PassWord")->SetAsString(EditionCode);
    head.Post();
    // The local copy follows what was just stored, so the comparison below accepts the folder.
    owner = EditionCode;
  }
  head.Close();
  if (Lower(owner) == Lower(EditionCode)) return "";
  if (EditionCode == "Dusory2") return "会計のバージョンが違いますので、実行できません。";
  return "「もるぺ会計」のデータですが、他の会計のデータですので実行できません。";
}

TPathRec::TPathRec(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("PathRec");
  SetCaption("データパス名の記録");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 800, 520);

  PathRecTB = new TKOLVEXTable(this);
  PathRecTB->SetName("PathRecTB");
  PathRecTB->SetSessionName("BBB");
  PathRecTB->SetDatabaseName("HM");
  PathRecTB->SetTableName("PathRec");
  // The order by No is relied on elsewhere: Last() must land on the highest number for
  // Button2Click, and FindKey searches by this key.
  PathRecTB->SetIndexFieldNames("No");
  headMTB = new TKOLVEXTable(this);
  headMTB->SetName("headMTB");
  headMTB->SetSessionName("BBB");
  headMTB->SetDatabaseName("HM");
  headMTB->SetTableName("headM");
  DataSource1 = new db::TDataSource(this);
  DataSource1->SetDataSet(PathRecTB);

  LibXGrid1 = new TLibXGrid(this);
  LibXGrid1->SetName("LibXGrid1");
  LibXGrid1->SetParent(this);
  LibXGrid1->SetBounds(8, 8, 784, 330);
  struct ColumnSpec {
    const char* field;
    int width;
    ui::TImeMode ime;
  };
  for (const ColumnSpec& c : {ColumnSpec{"No", 32, ui::imDontCare}, ColumnSpec{"会計年度", 200, ui::imHira},
                              ColumnSpec{"データパス名", 500, ui::imDontCare}}) {
    ui::TColumn* column = LibXGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.field;
    column->Width = c.width;
    column->ImeMode = c.ime;
  }
  LibXGrid1->SetDataSource(DataSource1);
  LibXGrid1->OnKeyPress = [this](db::TComponent*, char32_t& Key) { LibXGrid1KeyPress(Key); };
  // Escaping from an edit cancels it, and a row that was added but is still blank then goes at
  // once.
  PathRecTB->AfterCancel = [this](db::TDataSet&) { DropEmptyAddedRow(); };

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("変更前のデータパス名");
  Label1->SetBounds(8, 348, 160, 20);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetReadOnly(true);
  Edit1->SetBounds(170, 346, 500, 24);
  Label2 = new ui::TLabel(this);
  Label2->SetParent(this);
  Label2->SetCaption("設定例");
  Label2->SetBounds(8, 380, 160, 20);
  Label3 = new ui::TLabel(this);
  Label3->SetParent(this);
  Label3->SetBounds(170, 380, 600, 20);

  auto button = [this](const char* name, const char* caption, int left, std::function<void()> click) {
    auto* b = new ui::TButton(this);
    b->SetName(name);
    b->SetParent(this);
    b->SetCaption(caption);
    b->SetBounds(left, 440, 120, 32);
    // The handler keeps its own copy of click, because the parameter is gone once the button has
    // been made.
    b->OnClick = [click](db::TComponent*) { click(); };
    return b;
  };
  Button1 = button("Button1", "選　　択", 8, [this] { Button1Click(); });
  Button2 = button("Button2", "追　　加", 136, [this] { Button2Click(); });
  Button3 = button("Button3", "削　　除", 264, [this] { Button3Click(); });
  auto* cancel = new ui::TBitBtn(this);
  cancel->SetName("BitBtn1");
  cancel->SetParent(this);
  cancel->SetKind(ui::bkCancel);
  cancel->SetBounds(672, 440, 120, 32);
  BitBtn1 = cancel;

  LibXGrid1->SetTabOrder(0);
  Button1->SetTabOrder(1);
  Button2->SetTabOrder(2);
  Button3->SetTabOrder(3);
  BitBtn1->SetTabOrder(4);

  // Only the first activation prepares the list; a repeat would move the cursor away from the
  // user's row. Nothing resets the flag, so each showing takes a newly created form.
  OnActivate = [this](db::TComponent*) {
    if (!FActivated) FormActivate();
  };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

TPathRec::~TPathRec() = default;

void RegisterTPathRec() {
  RegisterForm("TPathRec",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TPathRec>(Owner); });
}

void TPathRec::FormActivate() {
  FActivated = true;
  char example[32];
  std::snprintf(example, sizeof example, "%.4d/", DefaultYear());
  Label3->SetCaption(std::string("会計年度 ") + example + "年度会計　データパス名 " + example);
  Edit1->SetText(DataDir);
  ToProgramDir();
  if (!TableExists("HM", "PathRec")) {
    TKOLVEXQuery create;
    create.SetSessionName("BBB");
    create.SetDatabaseName("HM");
    create.SetSQLText("CREATE TABLE IF NOT EXISTS \"PathRec\" (\n  \"No\" INTEGER,\n  \"会計年度\" VARCHAR(" +
                      std::to_string(WidenedTextSize(50)) + "),\n  \"データパス名\" VARCHAR(" +
                      std::to_string(WidenedTextSize(100)) + "),\n  PRIMARY KEY (\"No\")\n);");
    ExecChangingSQL(create);
    create.Close();
  }
  PathRecTB->Open();
  // The cursor starts on the row whose path equals DataDir exactly, character for character. With
  // no such row it goes to the last one, the highest No.
  bool found = false;
  for (PathRecTB->First(); !PathRecTB->Eof(); PathRecTB->Next())
    if (PathRecTB->FieldByName("データパス名")->AsString() == DataDir) {
      found = true;
      break;
    }
  if (!found) PathRecTB->Last();
  SetActiveControl(LibXGrid1);
}

void TPathRec::LibXGrid1KeyPress(char32_t& Key) {
  // The column holds a path whole up to its width; the grid itself would only beep at
  // the character that no longer fits and keep the cut path. The user is told why, with
  // the path. The editor's text with the key appended is the longest the cell could
  // become.
  if (Key < 32 || Key == 127) return;
  const db::TField* field = LibXGrid1->SelectedField();
  if (field == nullptr || field->FieldName() != "データパス名") return;
  std::string typed;
  rtl::AppendUtf8(typed, Key);
  // Without an open editor the key starts a new text in the cell, so the candidate is that key
  // alone. Length counts in UTF-8 bytes: with 298 bytes typed, a three-byte character would make
  // 301 and is refused, while two ASCII letters still fit the 300.
  const std::string candidate = (LibXGrid1->EditorMode() ? LibXGrid1->EditorText() : std::string()) + typed;
  const std::string refusal = StoredPathRefusal(candidate);
  if (refusal.empty()) return;
  // A zero key tells the grid to drop the character, so the text typed so far stays as it was.
  Key = 0;
  ui::MessageDlg(refusal, ui::mtWarning, ui::mbOKOnly);
}

// A pending edit is posted even when the dialog is left by the cancel button. Posting comes first
// because DropEmptyAddedRow acts only in browse state.
void TPathRec::FormClose() {
  if (PathRecTB->Active() && (PathRecTB->State() == db::dsEdit || PathRecTB->State() == db::dsInsert))
    PathRecTB->Post();
  if (PathRecTB->Active()) DropEmptyAddedRows();
  PathRecTB->Close();
}

// True only for a row added in this showing whose label and path are both blank after trimming.
// Older blank rows are not touched.
bool TPathRec::AddedRowEmpty() const {
  if (PathRecTB->IsEmpty()) return false;
  const int no = PathRecTB->FieldByName("No")->AsInteger();
  return std::find(FAddedNos.begin(), FAddedNos.end(), no) != FAddedNos.end() &&
         rtl::Trim(PathRecTB->FieldByName("会計年度")->AsString()).empty() &&
         rtl::Trim(PathRecTB->FieldByName("データパス名")->AsString()).empty();
}

// Checks the current row only and does nothing while an edit is open. FDropping stops a nested
// call while the delete runs, and it is reset on an exception too, or later drops would be
// skipped.
void TPathRec::DropEmptyAddedRow() {
  if (FDropping || PathRecTB->State() != db::dsBrowse || !AddedRowEmpty()) return;
  FDropping = true;
  try {
    // The number is taken before the delete, since afterwards the cursor no longer stands on this
    // row. Erasing removes repeated entries as well, which arise when a deleted last number is
    // given out again.
    std::erase(FAddedNos, PathRecTB->FieldByName("No")->AsInteger());
    PathRecTB->Delete();
  } catch (...) {
    FDropping = false;
    throw;
  }
  FDropping = false;
}

void TPathRec::DropEmptyAddedRows() {
  // Walks a copy, because DropEmptyAddedRow erases from FAddedNos and would invalidate the
  // iteration. Numbers whose row was deleted meanwhile are not found and are passed over.
  for (const int no : std::vector<int>(FAddedNos))
    if (PathRecTB->FindKey({db::Variant(int32_t(no))})) DropEmptyAddedRow();
  FAddedNos.clear();
}

// Each refusal returns before DataDir, headM or the modal result is touched, so the dialog stays
// open and another row can be chosen. The file checks come before any table is opened in the
// folder.
void TPathRec::Button1Click() {
  if (!PathRecTB->Active() || PathRecTB->IsEmpty()) return;
  if (PathRecTB->State() == db::dsEdit || PathRecTB->State() == db::dsInsert) PathRecTB->Post();
  const std::string text = PathRecTB->FieldByName("データパス名")->AsString();
  if (text.empty()) return;
  const std::string folder = DataFolderText(text);
  // The folder becomes headM's path: one that would not fit whole is not switched to.
  if (const std::string refusal = StoredPathRefusal(folder); !refusal.empty()) {
    ui::MessageDlg(refusal, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  ToProgramDir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    ui::MessageDlg("データパス名が不正ですので、選択できません。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (!HasHeadFile(folder)) {
    ui::MessageDlg("この会計のデータディレクトリではありませんので、ご確認ください。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  {
    TKOLVEXTable head;
    head.SetSessionName("BBB");
    head.SetDatabaseName(folder);
    head.SetTableName("head");
    // A header in the 3.00 table format is upgraded before OwnerRefusal opens it. The enclosing
    // block destroys this table object first, so that two are not held on the same header.
    if (head.VersionNum() == "3.00") head.UpgradeTable();
  }
  const std::string refusal = OwnerRefusal(folder);
  if (!refusal.empty()) {
    ui::MessageDlg(refusal, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // From here the folder is accepted. DataDir and PathName1 get the same text, with its trailing
  // separator, and a relative path is stored as relative.
  DataDir = folder;
  headMTB->Open();
  headMTB->First();
  if (headMTB->IsEmpty()) headMTB->Append();
  else headMTB->Edit();
  headMTB->FieldByName("PathName1")->SetAsString(DataDir);
  headMTB->Post();
  headMTB->Close();
  SetModalResult(ui::mrOk);
}

// Numbers the new row one above the highest: after row 4 come 5 and 6, and an empty list starts at
// 1. The row is posted at once with only its number, so it exists before anything is typed;
// FAddedNos lets it be removed if it stays blank.
void TPathRec::Button2Click() {
  if (PathRecTB->State() == db::dsEdit || PathRecTB->State() == db::dsInsert) PathRecTB->Post();
  PathRecTB->Last();
  const int last = PathRecTB->IsEmpty() ? 0 : PathRecTB->FieldByName("No")->AsInteger();
  PathRecTB->Append();
  PathRecTB->FieldByName("No")->SetAsInteger(last + 1);
  PathRecTB->Post();
  FAddedNos.push_back(last + 1);
  // The user names the new row next: what they type goes into its 会計年度.
  LibXGrid1->SetFocus();
  LibXGrid1->SetSelectedIndex(1);
}

void TPathRec::Button3Click() {
  if (PathRecTB->IsEmpty()) return;
  // A hurried Return keeps the row: No is the default.
  if (ui::ConfirmChange("カーソルポインタがあるレコードを削除します。", ui::mtWarning, ui::mbYesNoCancel))
    PathRecTB->Delete();
}

}  // namespace app
