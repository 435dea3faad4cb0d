// The new-year update. The new folder becomes current only after the carry-over ran to
// its end: until then headM, PathRec and the program keep pointing at the old folder,
// and a failure half-way removes the folder this run created.
#include "app/core/U_Shinnendo.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/core/FormRegistry.h"
#include "app/core/Mylib.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearHold.h"
#include "app/core/YearWrites.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app {

namespace fs = std::filesystem;

namespace {

TNewYearSteps& Steps() {
  static TNewYearSteps steps;
  return steps;
}

rtl::TDateTime ClampedDate(int Year, int Month, int Day) {
  if (Day > rtl::DaysInMonth(Year, Month)) Day = rtl::DaysInMonth(Year, Month);
  if (Day < 1) Day = 1;
  return rtl::EncodeDate(Year, Month, Day);
}

// The path of a folder text: "\" read as "/", with a trailing "/".
std::string FolderText(std::string S) {
  for (char& c : S)
    if (c == '\\') c = '/';
  if (!S.empty() && S.back() != '/') S += '/';
  return S;
}

// Whether Folder is Outer itself or lies inside it (both relative to the program folder
// when not absolute; links resolved as far as the folders exist).
bool IsInsideFolder(const std::string& Folder, const std::string& Outer) {
  std::error_code ec;
  const fs::path inner = fs::weakly_canonical(fs::absolute(DataFolderPath(Folder), ec), ec);
  const fs::path outer = fs::weakly_canonical(fs::absolute(DataFolderPath(Outer), ec), ec);
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

void ToProgramDir() {
  if (!ProgramDir.empty()) (void)::chdir(ProgramDir.c_str());
}

void CloseDataFolderTables() {
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
}

}  // namespace

void SetNewYearSteps(TNewYearSteps S) { Steps() = std::move(S); }
bool NewYearStepsSet() { return Steps().CarryDepartment && Steps().RemoveClosedYear; }

rtl::TDateTime OneYearLater(rtl::TDateTime Date) {
  int y, m, d;
  rtl::DecodeDate(Date, y, m, d);
  return ClampedDate(y + 1, m, d);
}

TShinnendo::TShinnendo(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("Shinnendo");
  SetCaption("新年度更新処理");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 600, 440);

  auto table = [this](const char* name, const char* database, const char* tableName) {
    auto* t = new TKOLVEXTable(this);
    t->SetName(name);
    t->SetSessionName("BBB");
    t->SetDatabaseName(database);
    t->SetTableName(tableName);
    return t;
  };
  headMTB = table("headMTB", "HM", "headM");
  PathRecTB = table("PathRecTB", "HM", "PathRec");
  PathRecTB->SetIndexFieldNames("No");
  kamokuTB = table("kamokuTB", "AAA", "Mkamoku");
  kamokuTB->SetIndexFieldNames("B_ID;code");

  auto label = [this](const std::string& caption, int left, int top, int width) {
    auto* l = new ui::TLabel(this);
    l->SetParent(this);
    l->SetCaption(caption);
    l->SetBounds(left, top, width, 20);
    return l;
  };
  label("会計期末期日", 16, 12, 200);
  label("前年度会計と新年度会計の境になる期日", 16, 34, 400);
  auto spin = [this](const char* name, int left, int min, int max) {
    auto* s = new ui::TSpinEdit(this);
    s->SetName(name);
    s->SetParent(this);
    s->SetMinValue(min);
    s->SetMaxValue(max);
    s->SetBounds(left, 58, 80, 24);
    return s;
  };
  SpinEdit1 = spin("SpinEdit1", 16, 1, 2999);
  label("年", 100, 60, 20);
  SpinEdit2 = spin("SpinEdit2", 124, 1, 12);
  label("月", 208, 60, 20);
  SpinEdit3 = spin("SpinEdit3", 232, 1, 31);
  label("日", 316, 60, 20);

  label("前年度", 16, 100, 80);
  Label7 = new ui::TPathLabel(this);
  Label7->SetParent(this);
  Label7->SetBounds(100, 100, 480, 20);
  label("新年度", 16, 130, 80);
  Edit2 = new ui::TEdit(this);
  Edit2->SetName("Edit2");
  Edit2->SetParent(this);
  Edit2->SetBounds(100, 128, 480, 24);
  label("新年度のデータパス名を入れてください。", 100, 156, 480);

  Gauge1 = new ui::TGauge(this);
  Gauge1->SetName("Gauge1");
  Gauge1->SetParent(this);
  Gauge1->SetBounds(16, 190, 564, 24);
  Edit1 = new ui::TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetParent(this);
  Edit1->SetReadOnly(true);
  Edit1->SetBounds(16, 222, 120, 24);

  RadioGroup3 = new ui::TRadioGroup(this);
  RadioGroup3->SetName("RadioGroup3");
  RadioGroup3->SetParent(this);
  RadioGroup3->SetCaption("内部取引仕訳");
  RadioGroup3->Items().Add("含む");
  RadioGroup3->Items().Add("除く");
  RadioGroup3->SetItemIndex(0);
  RadioGroup3->SetBounds(150, 214, 200, 44);
  RadioGroup3->SetVisible(false);

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("実    行");
  Button1->SetBounds(340, 370, 110, 32);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  auto* cancel = new ui::TBitBtn(this);
  cancel->SetName("BitBtn2");
  cancel->SetParent(this);
  cancel->SetKind(ui::bkCancel);
  cancel->SetBounds(470, 370, 110, 32);
  BitBtn2 = cancel;
  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetCaption("新年度更新処理について");
  Panel1->SetBounds(16, 370, 200, 32);
  Panel1->OnClick = [this](db::TComponent*) { Panel1Click(); };

  SpinEdit1->SetTabOrder(0);
  SpinEdit2->SetTabOrder(1);
  SpinEdit3->SetTabOrder(2);
  Edit2->SetTabOrder(3);
  Button1->SetTabOrder(4);
  BitBtn2->SetTabOrder(5);

  OnActivate = [this](db::TComponent*) {
    if (!FActivated) FormActivate();
  };
  // Enter moves from the boundary date to the new folder and on to 実行, whose Enter
  // runs it; Esc leaves the dialog as キャンセル does.
  EnterMovesOnEscCloses(*this);
}

TShinnendo::~TShinnendo() = default;

void RegisterTShinnendo() {
  RegisterForm("TShinnendo",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TShinnendo>(Owner); });
}

void TShinnendo::FormActivate() {
  FActivated = true;
  RadioGroup3->SetItemIndex(0);
  SetCaption("データパス名【" + DataDir + "】");
  DM->MHead->Open();
  DM->MHead->First();
  const rtl::TDateTime start = DM->MHead->FieldByName("会計期首")->AsDateTime();
  int y, m, d;
  rtl::DecodeDate(OneYearLater(start) - 1, y, m, d);
  SpinEdit1->SetValue(y);
  SpinEdit2->SetValue(m);
  SpinEdit3->SetValue(d);
  Label7->SetCaption(DataDir);
  Edit2->SetText(DataDir);
  // The carry-over needs the aggregation steps; without them the update cannot run.
  Button1->SetEnabled(NewYearStepsSet());
  SetActiveControl(Edit2);
}

void TShinnendo::Panel1Click() {
  DocAddress = SiteAddress("manual/" + EditionCode + "/shinnendo.pdf");
  if (!shell::OpenDocument(DocAddress))
    ui::MessageDlg("操作説明を開けませんでした。", ui::mtWarning, ui::mbOKOnly);
}

rtl::TDateTime TShinnendo::BoundaryDate() const {
  return ClampedDate(int(SpinEdit1->Value()), int(SpinEdit2->Value()), int(SpinEdit3->Value()));
}

bool TShinnendo::CopyDataFolder(const std::string& Old, const std::string& New,
                                const std::vector<fs::directory_entry>& entries) {
  std::error_code ec;
  Gauge1->SetMinValue(0);
  Gauge1->SetMaxValue(std::max<int>(1, int(entries.size())));
  Gauge1->SetProgress(0);
  std::string failed;
  for (const fs::directory_entry& e : entries) {
    if (!failed.empty()) break;
    const std::string name = e.path().filename().string();
    bool ok;
    if (e.is_directory(ec)) {
      fs::copy(e.path(), fs::path(New) / name, fs::copy_options::recursive, ec);
      ok = !ec;
    } else {
      ok = CopyFileToFolder(Old, New, name) && fs::file_size(fs::path(New) / name, ec) == e.file_size(ec);
    }
    if (!ok) failed = name;
    Gauge1->AddProgress(1);
    ui::Application->ProcessMessages();
  }
  if (failed.empty()) return true;
  ui::MessageDlg("データのコピーが出来ませんでしたので、新年度更新処理を中止します。\r\n" + failed,
                 ui::mtError, ui::mbOKOnly);
  return false;
}

void TShinnendo::CarryOver(const std::string& Old, const std::string& New) {
  DataDir = New;
  DM->DataPath();
  DM->MHead->Open();
  DM->MHead->First();
  const rtl::TDateTime start = DM->MHead->FieldByName("会計期首")->AsDateTime();
  const rtl::TDateTime kdate = start, sdate = start, edate = BoundaryDate();

  // Every department of BUMON: BumonCount may predate departments added since.
  std::vector<int> codes;
  DM->ABumonTB->Close();
  DM->ABumonTB->SetIndexFieldNames("code");
  DM->ABumonTB->Open();
  for (DM->ABumonTB->First(); !DM->ABumonTB->Eof(); DM->ABumonTB->Next()) {
    const int code = DM->ABumonTB->FieldByName("code")->AsInteger();
    if (code >= 1) codes.push_back(code);
  }
  DM->ABumonTB->Close();

  WorkJournalReset = 1;
  kamokuTB->Open();
  for (int g : codes) {
    Edit1->SetText(std::to_string(g));
    ui::Application->ProcessMessages();
    BumonID = g;
    BumonCode = std::to_string(g);
    SeiriOption = 0;
    CheckFailurePoint("NewYearDepartment");
    kamokuTB->FindNearest({db::Variant(int32_t(g))});
    if (kamokuTB->Eof() || kamokuTB->FieldByName("B_ID")->AsInteger() != g) continue;
    DM->WdenpyoMake();
    Steps().CarryDepartment(kdate, sdate, edate);
    DM->CopyWdataToMdata();
  }
  kamokuTB->Close();
  Steps().RemoveClosedYear(edate);
  WorkJournalReset = 0;

  const rtl::TDateTime newStart = OneYearLater(start);
  DM->MHead->Open();
  DM->MHead->First();
  WriteWhole(*DM->MHead, [&] {
    DM->MHead->Edit();
    DM->MHead->FieldByName("会計期首")->SetAsDateTime(newStart);
    DM->MHead->Post();
  });

  DM->head->Open();
  DM->head->First();
  if (DM->head->IsEmpty()) DM->head->Append();
  else DM->head->Edit();
  DM->head->FieldByName("自期日")->SetAsDateTime(newStart);
  DM->head->FieldByName("至期日")->SetAsDateTime(OneYearLater(newStart) - 1);
  DM->head->Post();

  // The program's own records last: nothing above may fail after they point at the
  // new folder.
  PathRecTB->Open();
  PathRecTB->Last();
  const int last = PathRecTB->IsEmpty() ? 0 : PathRecTB->FieldByName("No")->AsInteger();
  PathRecTB->Append();
  PathRecTB->FieldByName("No")->SetAsInteger(last + 1);
  PathRecTB->FieldByName("会計年度")->SetAsString(FitText(Edit2->Caption() + " 年度会計", *PathRecTB->FieldByName("会計年度")));
  PathRecTB->FieldByName("データパス名")->SetAsString(New);
  PathRecTB->Post();
  PathRecTB->Close();

  headMTB->Open();
  headMTB->First();
  if (headMTB->IsEmpty()) headMTB->Append();
  else headMTB->Edit();
  headMTB->FieldByName("PathName1")->SetAsString(DataDir);
  headMTB->Post();
  headMTB->Close();
  (void)Old;
}

void TShinnendo::Button1Click() {
  if (!NewYearStepsSet()) return;
  // The execute button ends the dialog whatever the run comes to; the main menu opens
  // the data folder that is current afterwards.
  SetModalResult(ui::mrOk);
  ToProgramDir();
  // The old folder's entries are listed before anything is created: a new folder made
  // inside it must never become part of its own copy.
  const std::string oldDir = DataDir;
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(DataFolderPath(oldDir), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  const bool listed = !ec;
  if (ui::MessageDlg("新年度更新処理を実行しますが、実行してもよろしいでしょうか？", ui::mtWarning, ui::mbYesNo) !=
      ui::mrYes)
    return;
  const std::string text = Edit2->Caption();
  // "/" separates folders here, so it may stand in the name.
  if (text.empty() || text.find_first_of("*;<>?") != std::string::npos) {
    ui::MessageDlg("データパス名に誤りがありますので、訂正してください。", ui::mtWarning, {ui::mbYes});
    return;
  }
  const std::string newDir = FolderText(text);
  if (const std::string refusal = StoredPathRefusal(newDir); !refusal.empty()) {
    ui::MessageDlg(refusal, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (IsInsideFolder(newDir, oldDir)) {
    ui::MessageDlg("新年度のデータフォルダを前年度のデータフォルダの中に作ることはできません。\r\n"
                   "前年度のデータフォルダの外のフォルダ名を入れてください。",
                   ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (!listed) {
    ui::MessageDlg("データのコピーが出来ませんでしたので、新年度更新処理を中止します。\r\n" + oldDir,
                   ui::mtError, ui::mbOKOnly);
    return;
  }
  // The new year is a copy of the old one at one moment: a voucher another program saved
  // afterwards would stay in the old year unseen. Nobody else may have the year open
  // from the copy to the end of the carry-over.
  TYearHold year(CurrentYearFolder());
  if (!year.TakeAlone()) {
    ui::MessageDlg(year.Refusal(), ui::mtWarning, ui::mbOKOnly);
    return;
  }
  // The first folder of the new path that does not exist yet: what this run creates,
  // and removes again on a failure.
  fs::path created;
  for (fs::path p = fs::absolute(newDir, ec).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    created = p;
    if (p == p.parent_path()) break;
  }
  if (fs::exists(newDir, ec) || !CreateFolderPath(newDir)) {
    ui::MessageDlg("同名のデータフォルダが既に存在しますので、実行できません。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  ui::Screen->SetCursor(ui::crHourGlass);
  CloseDataFolderTables();
  if (!CopyDataFolder(oldDir, newDir, entries)) {
    fs::remove_all(created, ec);
    ui::Screen->SetCursor(ui::crDefault);
    return;
  }
  try {
    CarryOver(oldDir, newDir);
  } catch (const std::exception& e) {
    WorkJournalReset = 0;
    CloseDataFolderTables();
    for (TKOLVEXTable* t : {headMTB, PathRecTB, kamokuTB}) t->Close();
    DataDir = oldDir;
    DM->DataPath();
    fs::remove_all(created, ec);
    ui::Screen->SetCursor(ui::crDefault);
    ui::MessageDlg(std::string("新年度更新処理中にエラーが発生しましたので、中止しました。\r\n") + e.what(), ui::mtError,
                   ui::mbOKOnly);
    return;
  }
  ui::Screen->SetCursor(ui::crDefault);
}

}  // namespace app
