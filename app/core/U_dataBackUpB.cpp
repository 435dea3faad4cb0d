// The backup of the data folder. The copy counts as done only when the shell copy ran to
// its end and every file of the data folder is found in the copy afterwards: a target
// that merely exists says nothing about the files in it. The copy is whole or nothing,
// so an earlier backup at the same place survives a failed one; a failed backup leaves no
// folder of its own behind, and its message names the cause.
#include "app/core/U_dataBackUpB.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/core/FormRegistry.h"
#include "app/core/LibEdit.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearHold.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/dataset/strings.h"
#include "platform/rtl/date_time.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace fs = std::filesystem;

namespace {

const char* const kOldDefaultBase = "C:\\会計保存";

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string h = home != nullptr && *home != '\0' ? home : "/";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

bool EndsWithSeparator(const std::string& S) { return !S.empty() && (S.back() == '/' || S.back() == '\\'); }

// True when every file and folder below Source is found at the same place below Copy,
// files as files and folders as folders.
bool SameTree(const fs::path& Source, const fs::path& Copy) {
  std::error_code ec;
  if (!fs::is_directory(Copy, ec)) return false;
  for (fs::recursive_directory_iterator it(Source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path there = Copy / fs::relative(it->path(), Source, ec);
    if (ec) return false;
    if (it->is_directory(ec)) {
      if (!fs::is_directory(there, ec)) return false;
    } else if (it->is_regular_file(ec)) {
      if (!fs::is_regular_file(there, ec)) return false;
    }
  }
  return !ec;
}

// The first table of the data folder that another program holds for itself (so that its
// files cannot be read as a whole), "" when there is none.
std::string TableHeldElsewhere() {
  if (DM == nullptr) return "";
  db::TStringList names;
  try {
    DM->KOLVEXSession1->GetTableNames("AAA", names);
  } catch (const std::exception&) {
    return "";
  }
  for (int i = 0; i < names.Count(); ++i) {
    TKOLVEXTable t(nullptr);
    t.SetSessionName("BBB");
    t.SetDatabaseName("AAA");
    t.SetTableName(names[i]);
    t.SetReadOnly(true);
    try {
      t.Open();
      t.Close();
    } catch (const kolvex::EKOLVEXEngineError& e) {
      if (e.ErrorCode == kolvex::KOLVEX_OSEACCES) return names[i];
    } catch (const std::exception&) {
    }
  }
  return "";
}

// The reason after "保存先が正しくありません。".
std::string CauseText(shell::CopyFailure Why, const std::string& Target) {
  switch (Why) {
    case shell::CopyFailure::NoSpace:
      return "保存先のディスクに空きがありません。";
    case shell::CopyFailure::NotWritable:
      return "保存先（" + Target + "）に書き込めません。";
    case shell::CopyFailure::SourceUnreadable:
      return "データフォルダのファイルを読み取れません。";
    case shell::CopyFailure::Cancelled:
      return "バックアップを取り消しました。";
    case shell::CopyFailure::BadPath:
      return "保存先がデータフォルダの中にあるか、データフォルダが見つかりません。";
    default:
      return "ファイルをコピーできませんでした。";
  }
}

}  // namespace

std::string DefaultBackupBase() { return HomeFolder() + "/会計保存"; }

TdataBackUpB::TdataBackUpB(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("dataBackUpB");
  SetCaption("データのバックアップ");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 560, 380);

  headMTB = new TKOLVEXTable(this);
  headMTB->SetName("headMTB");
  headMTB->SetSessionName("BBB");
  headMTB->SetDatabaseName("HM");
  headMTB->SetTableName("headM");

  Label1 = new ui::TLabel(this);
  Label1->SetParent(this);
  Label1->SetCaption("時系列のバックアップコピー");
  Label1->SetBounds(16, 8, 520, 20);
  LabelSource = new ui::TPathLabel(this);
  LabelSource->SetParent(this);
  LabelSource->SetBounds(16, 36, 520, 20);

  auto* baseCaption = new ui::TLabel(this);
  baseCaption->SetParent(this);
  baseCaption->SetCaption("保存先フォルダ");
  baseCaption->SetBounds(16, 66, 120, 20);
  directoryEdit1 = new TLibEdit(this);
  directoryEdit1->SetName("directoryEdit1");
  directoryEdit1->SetParent(this);
  directoryEdit1->SetBounds(16, 88, 420, 24);
  directoryEdit1->OnChange = [this](db::TComponent*) { ShowTarget(); };
  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("参　照");
  Button2->SetBounds(444, 88, 90, 24);
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };

  RadioGroup1 = new ui::TRadioGroup(this);
  RadioGroup1->SetName("RadioGroup1");
  RadioGroup1->SetParent(this);
  RadioGroup1->SetCaption("保存方式");
  RadioGroup1->Items().Add("時系列保存");
  RadioGroup1->Items().Add("上書保存");
  RadioGroup1->SetColumns(2);
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->SetBounds(16, 122, 300, 48);
  RadioGroup1->OnClick = [this](db::TComponent*) { ShowTarget(); };

  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetReadOnly(true);
  Edit1->SetBounds(16, 182, 518, 24);

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("実　　行");
  Button1->SetBounds(300, 226, 110, 32);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  BitBtn2 = new ui::TBitBtn(this);
  BitBtn2->SetName("BitBtn2");
  BitBtn2->SetParent(this);
  static_cast<ui::TBitBtn*>(BitBtn2)->SetKind(ui::bkCancel);
  BitBtn2->SetBounds(424, 226, 110, 32);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetCaption("操作説明");
  Panel1->SetBounds(16, 226, 110, 32);
  Panel1->OnClick = [this](db::TComponent*) { Panel1Click(); };

  directoryEdit1->SetTabOrder(0);
  Button2->SetTabOrder(1);
  RadioGroup1->SetTabOrder(2);
  Button1->SetTabOrder(3);
  BitBtn2->SetTabOrder(4);

  OnActivate = [this](db::TComponent*) {
    if (!headMTB->Active()) FormActivate();
  };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };
}

TdataBackUpB::~TdataBackUpB() = default;

void RegisterTdataBackUpB() {
  RegisterForm("TdataBackUpB",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TdataBackUpB>(Owner); });
}

void TdataBackUpB::FormActivate() {
  LabelSource->SetCaption(DataDir);
  Source = DataDir;
  while (EndsWithSeparator(Source) && Source.size() > 1) Source.pop_back();
  headMTB->Open();
  headMTB->Edit();
  std::string base = headMTB->FieldByName("PathName2")->AsString();
  if (base.empty() || base == kOldDefaultBase) base = DefaultBackupBase();
  const int mode = headMTB->FieldByName("PM13")->AsInteger();
  RadioGroup1->SetItemIndex(mode == 1 ? 1 : 0);
  directoryEdit1->SetText(base);
  ShowTarget();
  SetActiveControl(directoryEdit1);
}

void TdataBackUpB::FormClose() {
  if (!headMTB->Active()) return;
  if (headMTB->State() == db::dsBrowse) headMTB->Edit();
  headMTB->FieldByName("PM13")->SetAsInteger(RadioGroup1->ItemIndex() == 1 ? 1 : 0);
  // A base folder too long to be kept whole is not kept at all (the one stored stays):
  // a cut path would name another folder at the next backup.
  const std::string base = directoryEdit1->Caption();
  if (const std::string refusal = StoredPathRefusal(base); !refusal.empty())
    ui::MessageDlg("保存先の" + refusal, ui::mtWarning, ui::mbOKOnly);
  else
    headMTB->FieldByName("PathName2")->SetAsString(base);
  headMTB->Post();
  headMTB->Close();
}

void TdataBackUpB::ShowTarget() {
  std::string target = directoryEdit1->Caption();
  // The design's empty base is the root of drive C; here that is the home folder.
  if (target.empty() || target == "C:\\") target = HomeFolder();
  if (!EndsWithSeparator(target)) target += "/";
  if (RadioGroup1->ItemIndex() == 0) {
    int y, m, d, h, mi, s, ms;
    rtl::DecodeDateTime(rtl::Now(), y, m, d, h, mi, s, ms);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d年%02d月%02d日%02d時%02d分", y, m, d, h, mi);
    target += stamp;
  }
  Target = target;
  Edit1->SetText(Target);
}

void TdataBackUpB::Button2Click() {
  std::string folder;
  if (!ui::SelectDirectory("フォルダ参照", "", folder)) return;
  const std::string prefix = ProgramDir + "/";
  if (folder.rfind(prefix, 0) == 0) folder = folder.substr(prefix.size());
  while (folder.size() > 1 && EndsWithSeparator(folder)) folder.pop_back();
  directoryEdit1->SetText(folder);
}

void TdataBackUpB::Panel1Click() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/backup.pdf");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

void TdataBackUpB::Button1Click() {
  ShowTarget();
  const std::string base = directoryEdit1->Caption();
  // A drive letter and colon without a folder separator ("D:") names no folder; the
  // separator ShowTarget appends must not make it pass.
  auto driveOnly = [](const std::string& T) {
    return T.size() >= 2 && T[1] == ':' && T.find(":\\") == std::string::npos && T.find(":/") == std::string::npos;
  };
  if (driveOnly(Target) || driveOnly(base) || Target.size() < 2 || base.size() < 2) {
    ui::MessageDlg("保存先のデータパス名が正しくないので、確かめてください。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  Button1->SetEnabled(false);
  std::string cause;
  bool ok = false;
  const std::string held = TableHeldElsewhere();
  // Every table stays as it stands while the copy runs: other programs keep the year open
  // and their saves wait for the copy, so that the copy is the year of one moment.
  TYearHold year(CurrentYearFolder());
  if (!held.empty()) {
    cause = "テーブル「" + held + "」を他のプログラムが使用中です。終了してからやり直してください。";
  } else if (!year.KeepForCopy()) {
    cause = year.Refusal();
  } else {
    std::error_code ec;
    std::string target = Target;
    while (target.size() > 1 && EndsWithSeparator(target)) target.pop_back();
    // A time-stamped folder made for this backup goes again when the backup fails.
    const bool targetIsNew = !fs::exists(fs::symlink_status(target, ec));
    shell::CopyFailure why = shell::CopyFailure::None;
    ok = CopyFolder(this, Source, Target, &why);
    if (ok) {
      ok = SameTree(Source, fs::path(target) / fs::path(Source).filename());
      if (!ok) why = shell::CopyFailure::Other;
    }
    if (!ok) {
      cause = CauseText(why, Target);
      if (targetIsNew) fs::remove(target, ec);  // only when nothing is in it
    }
  }
  Button1->SetEnabled(true);
  if (ok) {
    ui::MessageDlg("データのバックアップは終わりました。\r\n保存先は　" + Target + "　のフォルダの中です。",
                   ui::mtInformation, ui::mbOKOnly);
    SetModalResult(ui::mrOk);
  } else {
    ui::MessageDlg("保存先が正しくありません。\r\n" + cause, ui::mtWarning, ui::mbOKOnly);
  }
}

}  // namespace app
