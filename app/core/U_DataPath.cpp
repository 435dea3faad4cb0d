// The data-folder dialog.
#include "app/core/U_DataPath.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/core/FiscalPeriod.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_KOLvexVup.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/keys.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

const char* const kNotDataFolder = "この会計のデータディレクトリではありませんので、ご確認ください。";
const char* const kOtherEdition = "「もるぺ会計」のデータですが、他の会計のデータですので実行できません。";
const char* const kOtherVersion = "会計のバージョンが違いますので、実行できません。";
const char* const kUpgradeQuestion = "新しいバージョンへデータ変更してもよいでしょうか。";
const char* const kCreateQuestion = "新規にデータフォルダを作成しますがよろしいですか。";
const char* const kCannotCreate = "データパス名が不正ですので、新規にデータフォルダの作成が出来ません。";
// The folders of this system are separated by "/"; a "\\" is a letter of a name, which the
// database takes for a separator: such a folder would be another folder to it.
const char* const kBackslash =
    "データパス名に「\\」があります。フォルダの区切りは「/」です。名前に「\\」を含むフォルダはデータフォルダとして"
    "使えませんので、フォルダの名前を変えてから指定してください。";

// The stored owner codes of editions whose folders any edition may take over.
const char* const kNoOwnerCodes[] = {"Brimey2", "Dusory4", "Sovrav1"};

std::string WithSlash(std::string Path) {
  if (!Path.empty() && Path.back() != '/') Path += '/';
  return Path;
}

// The folder as typed: "\" read as "/", blanks at both ends dropped.
std::string Typed(const std::string& Text) {
  std::string path = rtl::Trim(Text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::string DataFolderPath(const std::string& Text) {
  const std::string path = WithSlash(Typed(Text));
  if (path.empty() || path.front() == '/') return path;
  return ProgramDir + "/" + path;
}

std::string StoredPathRefusal(const std::string& Path) {
  if (Path.size() <= kStoredPathBytes) return "";
  return "データパス名が長すぎますので、記録できません。\r\n" + Path + "\r\n（" + std::to_string(Path.size()) +
         "バイト。記録できるのは" + std::to_string(kStoredPathBytes) +
         "バイト（漢字・かなで100文字、半角英数字で300文字）までです）\r\n短い名前のフォルダを指定してください。";
}

std::string StoreDataPath(const std::string& Path) {
  TKOLVEXTable& headM = *DM->HeadM;
  headM.Open();
  std::string before;
  try {
    if (headM.IsEmpty()) {
      headM.Append();
    } else {
      before = headM.FieldByName("PathName1")->AsString();
      headM.Edit();
    }
    headM.FieldByName("PathName1")->SetAsString(Path);
    headM.Post();
  } catch (...) {
    if (db::IsEditMode(headM.State())) headM.Cancel();
    headM.Close();
    throw;
  }
  headM.Close();
  return before;
}

bool IsNoOwner(const std::string& Owner) {
  if (Owner.empty()) return true;
  return std::any_of(std::begin(kNoOwnerCodes), std::end(kNoOwnerCodes),
                     [&](const char* code) { return rtl::SameText(Owner, code); });
}

TDataPath::TDataPath(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("DataPath");
  SetCaption("データパス名の設定");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons({});
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 620, 300);

  auto label = [this](const char* Name, const std::string& Caption, int Left, int Top) {
    auto* l = new ui::TLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetCaption(Caption);
    l->SetLeft(Left);
    l->SetTop(Top);
    return l;
  };
  Label4 = label("Label4", "設定例", 24, 16);
  Label1 = label("Label1", "", 40, 40);
  // The examples naming the home and the program folder show a path of any length.
  auto pathLabel = [this](const char* Name, int Left, int Top) {
    auto* l = new ui::TPathLabel(this);
    l->SetName(Name);
    l->SetParent(this);
    l->SetBounds(Left, Top, 580 - Left, 20);
    return l;
  };
  Label2 = pathLabel("Label2", 40, 64);
  Label3 = label("Label3", "", 40, 88);
  LabelProgramDir = pathLabel("LabelProgramDir", 24, 120);
  Label5 = label("Label5", "データパス名", 24, 164);

  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetBounds(24, 188, 460, 26);
  Edit1->SetImeMode(ui::imClose);
  Edit1->SetTabStop(true);

  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("参照");
  Button2->SetBounds(496, 188, 90, 26);
  Button2->SetTabStop(true);
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };

  BitBtn1 = new ui::TBitBtn(this);
  BitBtn1->SetName("BitBtn1");
  BitBtn1->SetParent(this);
  BitBtn1->SetCaption("実　行");
  BitBtn1->SetBounds(250, 236, 120, 32);
  BitBtn1->SetDefault(true);
  BitBtn1->SetTabStop(true);
  BitBtn1->OnClick = [this](db::TComponent*) { BitBtn1Click(); };

  OnShow = [this](db::TComponent*) { FActivated = false; };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

bool TDataPath::DialogKey(uint16_t Key, ui::TShiftState Shift, ui::TControl* From) {
  if (Key == ui::VK_ESCAPE && Shift.Empty()) {
    SetModalResult(ui::mrCancel);
    return true;
  }
  return ui::TForm::DialogKey(Key, Shift, From);
}

void TDataPath::FormActivate() {
  // The boxes and the folder browser shown over the dialog activate it again when they
  // close; what the user typed stays.
  if (FActivated) return;
  FActivated = true;
  ResetDialog();
}

void TDataPath::ResetDialog() {
  const int year = DefaultFiscalYear(rtl::Date());
  const char* home = std::getenv("HOME");
  const std::string homeDir = home != nullptr && *home != '\0' ? home : "/home/user";
  Label1->SetCaption(rtl::Format("(例１) %.4d/", {year}));
  Label2->SetCaption(rtl::Format("(例２) %s/会計/%.4d/", {homeDir, year}));
  Label3->SetCaption(rtl::Format("(例３) /mnt/server/会計/%.4d/", {year}));
  LabelProgramDir->SetCaption("(例１)のように「/」で始めない名前のフォルダは、次のフォルダの中に作成されます。\r\n" +
                              ProgramDir);

  TKOLVEXTable& headM = *DM->HeadM;
  headM.Open();
  std::string stored;
  try {
    stored = headM.FieldByName("PathName1")->AsString();
  } catch (...) {
    headM.Close();
    throw;
  }
  headM.Close();
  // A default is only offered: the program folder remembers a folder once it passed.
  Edit1->SetText(stored.empty() ? rtl::Format("%.4d/", {year}) : stored);
  if (Edit1->CanFocus()) Edit1->SetFocus();
}

void TDataPath::FormClose() { DM->HeadM->Close(); }

void TDataPath::Button2Click() {
  std::string folder;
  if (!ui::SelectDirectory("フォルダ参照", ProgramDir, folder)) return;
  const std::string prefix = ProgramDir + "/";
  if (folder.compare(0, prefix.size(), prefix) == 0) folder = folder.substr(prefix.size());
  else if (folder == ProgramDir) folder.clear();
  Edit1->SetText(WithSlash(folder));
}

TDataPath::TCheck TDataPath::AcceptFolder(const std::string& Folder) {
  // Looked for without the engine, which would leave its lock file in any folder.
  if (FilesMatching(Folder, "head.dat").empty()) {
    ui::ShowMessage(kNotDataFolder);
    return TCheck::Refused;
  }
  TKOLVEXTable head;
  head.SetSessionName("BBB");
  head.SetDatabaseName(Folder);
  head.SetTableName("head");
  if (head.VersionNum() == "3.00") {
    if (ui::MessageDlg(kUpgradeQuestion, ui::mtWarning, ui::mbYesNo) != ui::mrYes)
      return TCheck::Declined;
    head.UpgradeTable();
  }
  head.Open();
  std::string owner;
  try {
    db::TField& mark = *head.FieldByName("PassWord");
    owner = mark.AsString();
    if (IsNoOwner(owner)) {
      if (head.IsEmpty()) head.Append();
      else head.Edit();
      mark.SetAsString(EditionCode);
      head.Post();
      owner = EditionCode;
    }
  } catch (...) {
    if (db::IsEditMode(head.State())) head.Cancel();
    head.Close();
    throw;
  }
  head.Close();
  if (rtl::SameText(owner, EditionCode)) return TCheck::Accepted;
  ui::ShowMessage(EditionCode == "Dusory2" ? kOtherVersion : kOtherEdition);
  return TCheck::Refused;
}

void TDataPath::BitBtn1Click() {
  // The path as typed: a "\\" read as "/" would name another folder, which the window
  // would then offer to make, empty, in the year's place.
  if (Edit1->Text().find('\\') != std::string::npos) {
    ui::MessageDlg(kBackslash, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  std::string path = Typed(Edit1->Text());
  if (path.empty()) return;
  path = WithSlash(path);
  // Refused before a folder is made or anything is stored: a cut path names another
  // folder.
  if (const std::string refusal = StoredPathRefusal(path); !refusal.empty()) {
    ui::MessageDlg(refusal, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  const std::string folder = DataFolderPath(path);

  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    const TCheck check = AcceptFolder(folder);
    if (check == TCheck::Refused) ResetDialog();
    if (check != TCheck::Accepted) return;
  } else {
    if (ui::MessageDlg(kCreateQuestion, ui::mtWarning, ui::mbYesNoCancel) != ui::mrYes) {
      ResetDialog();
      return;
    }
    if (!CreateFolderPath(folder)) {
      ui::ShowMessage(kCannotCreate);
      ResetDialog();
      return;
    }
  }

  // The folder passed: now the program folder remembers it.
  StoreDataPath(path);
  DataDir = path;
  SetModalResult(ui::mrOk);
}

}  // namespace app
