// The main window: start-up, data folder opening and the menu commands.
#include "app/core/U_main.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/core/DataFolderCheck.h"
#include "app/core/FiscalPeriod.h"
#include "app/core/FormRegistry.h"
#include "app/core/LibMail.h"
#include "app/core/Mylib.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_DM.h"
#include "app/core/YearAccess.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_MakeTable.h"
#include "app/core/U_PassChk.h"
#include "app/core/YearHold.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/shell/program_folder.h"
#include "platform/shell/shell_programs.h"
#include "platform/ui/application.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/questions.h"
#include "platform/ui/page_control.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

const char* const kOldVersion = "このデータはバージョンが異なるので、実行できません。終了します。";
const char* const kConvertQuestion = "新しいバージョンへデータ変更してもよいでしょうか。";
const char* const kNotConverted =
    "データのバージョンが異なるので、このソフトでは実行できませんので、終了します。";
const char* const kTablesFailed = "データのテーブルを作成または変換できませんでした。\r\n";
// What the opening of a year's folder was doing, for the message when it fails.
const char* const kOpenStepFailed = "データフォルダを開く途中で、次の処理ができませんでした：";
const char* const kStepTables = "データのテーブルの確認";
const char* const kStepFiscalYear = "会計期間の設定";
const char* const kStepWorkFolder = "作業用のテーブルの作成";
const char* const kStepDepartments = "部門の読み込み";
const char* const kStepSettings = "会計の基本情報の読み込み";
const char* const kStepRatios = "按分割合の読み込み";
const char* const kTablesLeftDamaged =
    "次のテーブルはデータファイルがないため、新しく作らずにそのままにしました。"
    "データ修復を実行してください。";
// The gauge window's caption while a large year's records are checked at its opening.
const char* const kCheckCaption = "データの点検中";
// A year this user may only read: told once as it opens, and again by each command that
// would write it, before its window takes any input.
const char* const kReadOnlyYear =
    "このデータフォルダは読み取り専用で開きました。見ることと印刷はできますが、"
    "入力・設定・修復などデータを書き換える処理はできません。\r\n　理由：";
const char* const kLockedByOther = "他のユーザーが編集中なので実行できません。";
const char* const kRegisterDepartments = "初期設定メニューの部門登録を行ってください。";
const char* const kNotSummary = "ここは集計部門ではありませんので内訳表は選択できません。";
const char* const kHomePageQuestion = "インターネットへ接続　最新情報の確認が出来ます。";
const char* const kUpdateQuestion = "バージョンアップを実行しますか。";
const char* const kUpdateFailed = "バージョンアップが正常に出来ませんでした。";
const char* const kRemoteQuestion =
    "リモートメンテナンスが出来ます。\r\n①　セキュリティーの警告が出たら”許可”を選んでくださ"
    "い。\r\n②　使用中のIDとパスワードを連絡してください。";
const char* const kRemoteDownloadFailed = "メンテナンスツールが正常に出来ませんでした。";
const char* const kRemoteStartFailed = "リモートメンテナンスが出来ませんでした。";
const char* const kRepairQuestion =
    "現在、把握しているデータファイルの破損で修復可能な作業を実行します。\r"
    "この処理を行う前に必ずデータフォルダのバックアップを取ってから実行してください。\r"
    "この処理でも復旧しない場合は、障害が生じる前にバックアップをしたデータファイルで復旧させ"
    "てください。\r"
    "この処理を実行する場合は 【はい】 中断する場合は 【いいえ】 を選んでください。　　 　　　"
    "　     ";
const char* const kRepairNote =
    "データが何らかの原因で破損した場合、この処理を実行すると修復される場合もあります。\r\n"
    "この処理を実行する場合は、一旦ソフトを終了して再起動した直後に実行してください。";

// The departments whose F1 and F2 the lists keep.
constexpr size_t kListedDepartments = 101;

void EditOrAppend(TKOLVEXTable& T) {
  if (T.IsEmpty()) T.Append();
  else T.Edit();
}

// Runs Change on the open table's current row (or a new one when it is empty) and posts.
template <class F>
void WriteRow(TKOLVEXTable& T, F&& Change) {
  EditOrAppend(T);
  try {
    Change();
    T.Post();
  } catch (...) {
    if (db::IsEditMode(T.State())) T.Cancel();
    throw;
  }
}

// Opens T, runs Body and closes T again, also when Body raises.
template <class F>
void WithOpen(TKOLVEXTable& T, F&& Body) {
  T.Open();
  try {
    Body();
  } catch (...) {
    T.Close();
    throw;
  }
  T.Close();
}

}  // namespace

// ---- the form ---------------------------------------------------------------------------------

Tmain::Tmain(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("main");
  SetCaption(kProductTitle);
  SetPosition(ui::poScreenCenter);
  SetBounds(0, 0, 1000, 680);

  Panel1 = new ui::TPanel(this);
  Panel1->SetName("Panel1");
  Panel1->SetParent(this);
  Panel1->SetAlign(ui::alTop);
  Panel1->SetHeight(64);
  Panel1->SetColor(ui::clNavy);
  Panel1->SetCaption(kProductTitle);
  ui::TFont title = Panel1->Font();
  title.Color = ui::clWhite;
  title.Size = 18;
  title.Style.Include(ui::fsBold);
  Panel1->SetFont(title);
  L1 = new ui::TLabel(this);
  L1->SetName("L1");
  L1->SetParent(Panel1);
  L1->SetBounds(16, 8, 400, 20);
  L1->SetTransparent(true);
  ui::TFont white = L1->Font();
  white.Color = ui::clWhite;
  L1->SetFont(white);
  L3 = new ui::TLabel(this);
  L3->SetName("L3");
  L3->SetParent(Panel1);
  L3->SetBounds(780, 40, 200, 20);
  L3->SetTransparent(true);
  L3->SetFont(white);

  PageControl1 = new ui::TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(ui::alClient);
  auto page = [this](const char* Name, const char* Caption) {
    auto* sheet = new ui::TTabSheet(this);
    sheet->SetName(Name);
    sheet->SetPageControl(PageControl1);
    sheet->SetCaption(Caption);
    return sheet;
  };
  TabSheet1 = page("TabSheet1", "初期設定メニュー");
  TabSheet2 = page("TabSheet2", "メインメニュー");
  TabSheet3 = page("TabSheet3", "補助作業メニュー");

  auto button = [this](ui::TControl* Parent, const char* Name, const char* Caption, int Left,
                       int Top, void (Tmain::*Handler)()) {
    auto* b = new ui::TButton(this);
    b->SetName(Name);
    b->SetParent(Parent);
    b->SetCaption(Caption);
    b->SetBounds(Left, Top, 220, 36);
    b->SetTabStop(true);
    b->OnClick = [this, Handler, b](db::TComponent*) { RunCommand(b, Handler); };
    return b;
  };
  auto bitButton = [this](ui::TControl* Parent, const char* Name, const char* Caption, int Left,
                          int Top, void (Tmain::*Handler)()) {
    auto* b = new ui::TBitBtn(this);
    b->SetName(Name);
    b->SetParent(Parent);
    b->SetCaption(Caption);
    b->SetBounds(Left, Top, 220, 36);
    b->SetTabStop(true);
    if (Handler != nullptr) b->OnClick = [this, Handler, b](db::TComponent*) { RunCommand(b, Handler); };
    return b;
  };

  // Page 0.
  Button11 = button(TabSheet1, "Button11", "会計期首", 80, 40, &Tmain::Button11Click);
  Button12 = button(TabSheet1, "Button12", "繰越金設定", 80, 100, &Tmain::Button12Click);
  Button13 = button(TabSheet1, "Button13", "予算設定", 80, 160, &Tmain::Button13Click);
  BitBtn11 = bitButton(TabSheet1, "BitBtn11", "データパス名", 400, 40, &Tmain::BitBtn11Click);
  BitBtn12 = bitButton(TabSheet1, "BitBtn12", "部門登録", 400, 100, &Tmain::BitBtn12Click);
  BitBtn13 = bitButton(TabSheet1, "BitBtn13", "勘定科目設定", 400, 160, &Tmain::BitBtn13Click);
  BitBtn14 = bitButton(TabSheet1, "BitBtn14", "自動按分比設定", 400, 220, &Tmain::BitBtn14Click);

  // Page 1.
  LabelPath = new ui::TPathLabel(this);
  LabelPath->SetName("LabelPath");
  LabelPath->SetParent(TabSheet2);
  LabelPath->SetBounds(16, 8, 600, 20);
  DBGrid1 = new ui::TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(TabSheet2);
  DBGrid1->SetBounds(16, 36, 400, 500);
  DBGrid1->SetTabStop(true);
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions({ui::dgTitles, ui::dgIndicator, ui::dgColLines, ui::dgRowLines,
                       ui::dgRowSelect, ui::dgAlwaysShowSelection});
  struct ColumnSpec {
    const char* field;
    const char* title;
    int width;
  };
  for (const ColumnSpec& c : {ColumnSpec{"code", "部門番号", 70},
                              ColumnSpec{"Bumonmei", "区　　分　　名", 220},
                              ColumnSpec{"F1", "入力＝1", 60}}) {
    ui::TColumn* column = DBGrid1->Columns().Add();
    column->FieldName = c.field;
    column->Title.Caption = c.title;
    column->Width = c.width;
  }
  DBGrid1->OnCellClick = [this](ui::TColumn* Column) { DBGrid1CellClick(Column); };
  DBGrid1->OnEnter = [this](db::TComponent*) { DBGrid1Enter(); };
  DBGrid1->OnExit = [this](db::TComponent*) { DBGrid1Exit(); };

  Button21 = button(TabSheet2, "Button21", "振替仕訳入力", 440, 36, &Tmain::Button21Click);
  Button8 = button(TabSheet2, "Button8", "現金・預金入力", 440, 80, &Tmain::Button8Click);
  Button22 = button(TabSheet2, "Button22", "総勘定元帳", 440, 144, &Tmain::Button22Click);
  Button23 = button(TabSheet2, "Button23", "試  算  表", 440, 188, &Tmain::Button23Click);
  Button24 = button(TabSheet2, "Button24", "月別集計", 440, 232, &Tmain::Button24Click);
  Button25 = button(TabSheet2, "Button25", "決  算  書", 440, 276, &Tmain::Button25Click);
  Button1 = button(TabSheet2, "Button1", "内　訳　表", 440, 320, &Tmain::Button1Click);
  BitBtn20 = bitButton(TabSheet2, "BitBtn20", "消費税計算", 440, 364, &Tmain::BitBtn20Click);
  Button2 = button(TabSheet2, "Button2", "バックアップコピー", 700, 36, &Tmain::Button2Click);
  Button6 = button(TabSheet2, "Button6", "会計の登録＆変更", 700, 80, &Tmain::Button6Click);
  BtnHP = button(TabSheet2, "BtnHP", "HPを開く", 700, 144, &Tmain::BtnHPClick);
  BtnUP = button(TabSheet2, "BtnUP", "バージョンアップ", 700, 188, &Tmain::BtnUPClick);
  BtnREM = button(TabSheet2, "BtnREM", "リモートメンテナンス", 700, 232, &Tmain::BtnREMClick);
  BitBtn1 = bitButton(TabSheet2, "BitBtn1", "", 700, 500, nullptr);
  BitBtn1->SetKind(ui::bkClose);
  BitBtn1->SetCaption("終　了");
  // Kept from older menus; never shown.
  Button26 = button(TabSheet2, "Button26", "合計処理", 700, 320, nullptr);
  Button26->SetVisible(false);
  Button14 = button(TabSheet2, "Button14", "前年度事業実績", 700, 364, nullptr);
  Button14->SetVisible(false);
  Label11 = new ui::TLabel(this);
  Label11->SetName("Label11");
  Label11->SetParent(TabSheet2);
  Label11->SetVisible(false);

  // Page 2.
  LabelRepair = new ui::TLabel(this);
  LabelRepair->SetName("LabelRepair");
  LabelRepair->SetParent(TabSheet3);
  LabelRepair->SetCaption(kRepairNote);
  LabelRepair->SetBounds(360, 120, 600, 60);
  Button31 = button(TabSheet3, "Button31", "新年度更新処理", 80, 40, &Tmain::Button31Click);
  BitBtn31 = bitButton(TabSheet3, "BitBtn31", "破損ファイルの修復", 80, 120, &Tmain::BitBtn31Click);
  Panel4 = new ui::TPanel(this);
  Panel4->SetName("Panel4");
  Panel4->SetParent(TabSheet3);
  Panel4->SetBounds(70, 220, 240, 56);
  Panel4->SetCaption("");
  Button4 = button(Panel4, "Button4", "部門別データの入力・出力", 10, 10, &Tmain::Button4Click);

  LibMail1 = new TLibMail(this);
  LibMail1->SetName("LibMail1");

  PageControl1->SetActivePage(TabSheet2);
  PageControl1->OnChange = [this](db::TComponent*) { PageControl1Change(); };
  OnCreate = [this](db::TComponent*) { FormCreate(); };
  OnActivate = [this](db::TComponent*) { FormActivate(); };
  OnClose = [this](db::TComponent*, ui::TCloseAction&) { FormClose(); };

  FCommands = {
      {Button11, {"Thead"}},
      {Button12, {"Tkurikoshi"}},
      {Button13, {"Tyosan"}},
      {BitBtn11, {"TDataPath"}},
      {BitBtn12, {"TBumonM", "Tkamoku"}},
      {BitBtn13, {"Tkamoku"}},
      {BitBtn14, {"Tanbunsette"}},
      {Button21, {"TInput3"}},
      {Button8, {"Tinput4"}},
      {Button22, {"Tkikan1B", "Tmotocyou"}},
      {Button23, {"Tkikan1B", "Tshisanhyou1"}},
      {Button24, {"TkikanD", "Ttukibetu"}},
      {Button25, {"Tkikan", "Tkessansyo1"}},
      {Button1, {"Tkikan3C", "Tbumonbetu"}},
      {BitBtn20, {"Tsyohizei", "Tsyohizei2"}},
      {Button2, {"TdataBackUpB"}},
      {Button6, {"TPathRec"}},
      {Button31, {"TShinnendo"}},
      {BitBtn31, {"TReIndex"}},
      {Button4, {"TBumonInOut"}},
  };
}

std::vector<ui::TControl*> Tmain::ChangingCommands() const {
  return {Button21, Button8, Button11, Button12, Button13, Button31,
          Button2,  Button4, BitBtn12, BitBtn13, BitBtn14, BitBtn31};
}

void Tmain::EnableRegisteredCommands() {
  for (const auto& [command, forms] : FCommands) {
    bool registered = true;
    for (const std::string& form : forms) registered = registered && IsFormRegistered(form);
    command->SetEnabled(registered);
  }
}

void Tmain::FormCreate() {
  BumonID = -1;
  std::error_code ec;
  ProgramDir = fs::current_path(ec).string();
  EnableRegisteredCommands();
}

// ---- start-up ---------------------------------------------------------------------------------

void Tmain::FormActivate() {
  // Every modal box over the main form activates it again; the start-up runs once.
  if (FStarted) return;
  FStarted = true;
  StartUp();
}

bool Tmain::StartUp() {
  // The data module is made after the main form.
  DBGrid1->SetDataSource(DM->DS_Bumon);
  // 1, 2. The program file must carry the edition's name.
  EditionCode = "Morvix1";
  L3->SetCaption(kBuildDateCaption);
  const std::string program = shell::ExecutableName(EditionCode);
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(ProgramDir) / program, ec)) {
    ui::ShowMessage("実行プログラムのファイル名が変更されているために実行できません。\r\nファイル名を　" +
                    program + " に戻して実行してください。");
    Close();
    return false;
  }
  // 3 - 5. The program folder's tables and what they say about departments.
  rtl::DefaultFormatSettings().ShortDateFormat = "yyyy/mm/dd";
  MakeTable->MkheadM();
  WithOpen(*DM->HeadM, [] {
    RightsCheck = DM->HeadM->FieldByName("PM8")->AsInteger();
    LastBumon = DM->HeadM->FieldByName("PM12")->AsInteger();
  });
  // 6, 7. The login.
  if (!PassChk->StartInt()) {
    Close();
    return false;
  }
  FLoggedIn = true;
  L1->SetCaption(Houjinmei);
  // 8. The data folder, chosen first when there is none yet.
  WithOpen(*DM->HeadM, [] { DataDir = DM->HeadM->FieldByName("PathName1")->AsString(); });
  if (DataDir.empty() || !fs::is_directory(DataFolderPath(DataDir), ec)) {
    // Without a year to open the program cannot go on: Escape there ends it, as a
    // cancelled login does.
    if (ShowModalForm("TDataPath") != ui::mrOk) {
      Close();
      return false;
    }
    PageControl1->SetActivePageIndex(0);
  }
  // 9.
  if (!OpenDataFolder()) return false;
  // 10. A view-only login cannot change anything.
  if (ReadOnlySession == 1)
    for (ui::TControl* command : ChangingCommands()) command->SetEnabled(false);
  // 11.
  PageControl1Change();
  return true;
}

bool Tmain::OpenDataFolder() {
  TKOLVEXTable& bumon = *DM->BumonTB;
  bumon.DisableControls();
  // 1.
  WorkDir = ProgramDir + "/WKData/";
  DM->DataPath();
  CreateFolderPath(DataFolderPath(DataDir));
  // A year this user may only read opens for reading: nothing of the opening writes it, and
  // he is told once. The engine is in the year first, so that a lock file another user's
  // umask left, and no program of his holds, has been made anew.
  try {
    DM->KOLVEXDatabase1->Open();
  } catch (const std::exception&) {
    // Told by the steps below, which open the year's tables.
  }
  ReadOnlyYear = YearReadOnlyCause(DataFolderPath(DataDir));
  if (!ReadOnlyYear.empty()) ui::MessageDlg(kReadOnlyYear + ReadOnlyYear, ui::mtInformation, ui::mbOKOnly);

  // 2. A folder of the oldest table format is converted or the program ends.
  std::string version;
  try {
    if (DM->kamokuTB->Exists()) version = DM->kamokuTB->VersionNum();
  } catch (const std::exception&) {
    // A table that cannot be read is reported by the schema run below.
  }
  if (version == "3.00") {
    ui::ShowMessage(kOldVersion);
    Close();
    if (ui::MessageDlg(kConvertQuestion, ui::mtWarning, ui::mbYesNo) == ui::mrYes) {
      // The conversion rewrites every table of the year: nobody else may have it open.
      TYearHold year(CurrentYearFolder());
      if (!year.TakeAlone()) {
        ui::MessageDlg(year.Refusal(), ui::mtWarning, ui::mbOKOnly);
        bumon.EnableControls();
        return false;
      }
      KOLvexVup->KOLvexVUP2();
    } else {
      WithOpen(*DM->HeadM, [] { WriteRow(*DM->HeadM, [] { DM->HeadM->FieldByName("PathName1")->Clear(); }); });
      ui::ShowMessage(kNotConverted);
      bumon.EnableControls();
      return false;
    }
  }

  // A damaged table is named now, before any window reads it, with the repair offered.
  OfferRepairOfDamagedTables();

  // 3 - 9. Each step is named, so that a failure tells what could not be done, with the
  // table and its cause: nothing of it is a bad path.
  const std::string folder = DataFolderPath(DataDir);
  const std::vector<std::string> withoutData = TablesWithoutData("AAA", folder);
  const auto lacks = [&](const std::string& Table) {
    return std::any_of(withoutData.begin(), withoutData.end(), [&](const std::string& n) {
      return n.size() == Table.size() && std::equal(n.begin(), n.end(), Table.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
             });
    });
  };
  const char* step = kStepTables;
  try {
    // The folder opens also when its tables could not all be made, but the user learns why.
    // A table whose data file is gone beside its other files, or one every year has gone
    // whole, is not made anew over what is left: the repair gives it back, on the user's word.
    if (!ReadOnlyYear.empty()) {
      // Nothing is made in a year that may only be read; what is missing is told by the
      // check above.
    } else if (!withoutData.empty()) {
      std::string text = kTablesLeftDamaged;
      for (const std::string& name : withoutData) text += "\r\n　" + TableCaption(name);
      OpeningNotice(text, ui::mtWarning, ui::mbOKOnly);
    } else {
      try {
        MakeTable->MkTableA();
      } catch (const std::exception& e) {
        ui::MessageDlg(kTablesFailed + OpenFailureCause(e, folder), ui::mtError, ui::mbOKOnly);
      }
    }
    step = kStepFiscalYear;
    if (!lacks("Head") && ReadOnlyYear.empty()) WriteDefaultFiscalYear();
    step = kStepWorkFolder;
    CreateFolderPath(WorkDir);
    MakeTable->MkTableW();
    step = kStepDepartments;
    if (!lacks("BUMON")) {
      ScanDepartments();
      if (!bumon.FindKey({db::Variant(int32_t(LastBumon))})) bumon.First();
    }
    if (PageControl1->ActivePageIndex() == 1) FocusGrid();
    BumonID = -1;
    step = kStepSettings;
    if (!lacks("Head")) DM->ConstInitil();
    const std::string caption = "データパス名【" + DataDir + "】";
    SetCaption(caption);
    LabelPath->SetCaption(caption);
    // 10.
    step = kStepRatios;
    bumon.EnableControls();
    // The conversion writes every ratio: in a year that may only be read it waits for
    // the opening that may write it (told then, once).
    if (ReadOnlyYear.empty()) DM->anbunrituhenkou();
  } catch (const std::exception& e) {
    bumon.EnableControls();
    ui::MessageDlg(std::string(kOpenStepFailed) + step + "\r\n" + OpenFailureCause(e, folder), ui::mtError,
                   ui::mbOKOnly);
  }
  return true;
}

void Tmain::OfferRepairOfDamagedTables() {
  // The check reads every record of the year; a large year shows its progress.
  std::unique_ptr<TGaugeRun> gauge;
  int shown = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto progress = [&](int Done, int Total) {
    if (!gauge && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300))
      gauge = std::make_unique<TGaugeRun>(kCheckCaption, Total);
    if (gauge && Done > shown) {
      gauge->Step(Done - shown);
      shown = Done;
    }
  };
  const std::vector<TableDamage> damaged = FindDamagedTables("AAA", DataFolderPath(DataDir), progress);
  gauge.reset();
  // Tables whose records could not be checked are told apart from damaged ones, so that
  // a year the check could not finish is never taken for a sound one.
  std::string unchecked;
  for (const TableDamage& d : damaged)
    if (d.Unchecked) unchecked += "\r\n　" + TableCaption(d.Table) + "：" + d.Cause;
  if (!unchecked.empty())
    unchecked = "次のテーブルは、記録と索引が壊れていないかを確かめられませんでした。" + unchecked +
                "\r\n一時フォルダ（環境変数 TMPDIR）に空きのある場所を指定してから、もう一度開いてください。";
  if (std::all_of(damaged.begin(), damaged.end(), [](const TableDamage& d) { return d.Unchecked; })) {
    if (!unchecked.empty()) OpeningNotice(unchecked, ui::mtWarning, ui::mbOKOnly);
    return;
  }
  std::string text = "次のテーブルのファイルが壊れています。";
  for (const TableDamage& d : damaged)
    if (!d.Unchecked) text += "\r\n　" + TableCaption(d.Table) + "：" + d.Cause;
  if (!unchecked.empty()) text += "\r\n\r\n" + unchecked;
  if (ReadOnlySession == 1) {
    OpeningNotice(text + "\r\n\r\nデータ修復は、見るだけでない利用者で行ってください。", ui::mtWarning, ui::mbOKOnly);
    return;
  }
  if (!ReadOnlyYear.empty()) {
    OpeningNotice(text + "\r\n\r\nデータ修復は、このデータフォルダに書き込める利用者で行ってください。", ui::mtWarning,
                  ui::mbOKOnly);
    return;
  }
  text += "\r\n\r\nデータ修復を今すぐ実行しますか。\r\n"
          "（修復の前に、壊れたファイルの写しをデータフォルダの横に残します。）";
  // The repair changes the year's files: a hurried Return keeps them as they are. Asked
  // once the year may be written, also when its damage was told while it could only be
  // read: the repair is his to choose now.
  if (!OpeningQuestion(text)) return;
  RunRepair();
}

namespace {

// The first and last voucher dates of the year's journal; false when it holds none. Throws
// what reading it raised.
bool JournalDates(rtl::TDateTime& First, rtl::TDateTime& Last) {
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName("AAA");
  q.SetSQLText("SELECT MIN(hizuke) AS First, MAX(hizuke) AS Last, COUNT(*) AS Lines FROM denpyou1");
  q.Open();
  const bool any = q.FieldByName("Lines")->AsInteger() > 0 && !q.FieldByName("First")->IsNull();
  if (any) {
    First = q.FieldByName("First")->AsDateTime();
    Last = q.FieldByName("Last")->AsDateTime();
  }
  q.Close();
  return any;
}

// The start of the fiscal year that holds the vouchers from First to Last: April's, as a
// new year's, unless they run past its end and a year from First's month holds them.
rtl::TDateTime StartHolding(rtl::TDateTime First, rtl::TDateTime Last) {
  const rtl::TDateTime april = rtl::EncodeDate(DefaultFiscalYear(First), 4, 1);
  if (Last <= FiscalYearEnd(april)) return april;
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(First, y, m, d);
  const rtl::TDateTime fromMonth = rtl::EncodeDate(y, m, 1);
  return Last <= FiscalYearEnd(fromMonth) ? fromMonth : april;
}

std::string DateText(rtl::TDateTime Date) { return rtl::FormatDateTime("yyyy/mm/dd", Date); }

}  // namespace

void Tmain::WriteDefaultFiscalYear() {
  TKOLVEXTable& year = *DM->MHead;
  WithOpen(year, [&] {
    if (year.IsEmpty() || year.FieldByName("会計期首")->IsNull()) {
      rtl::TDateTime start = rtl::EncodeDate(DefaultFiscalYear(rtl::Date()), 4, 1);
      // An empty header in a folder that holds vouchers was lost (a repair made it anew),
      // not never written: today's year would give a past year's books this year's dates.
      // The year is taken from the vouchers, and the user told.
      std::string told;
      rtl::TDateTime first = 0, last = 0;
      try {
        if (JournalDates(first, last)) {
          start = StartHolding(first, last);
          told = "\r\n　仕訳の日付：" + DateText(first) + "〜" + DateText(last) + "\r\n　会計期間：" + DateText(start) +
                 "〜" + DateText(FiscalYearEnd(start)) + "（仕訳の日付から決めました）";
        }
      } catch (const std::exception& e) {
        told = "\r\n　仕訳を読めないため（" + OpenFailureCause(e, DataFolderPath(DataDir)) + "）、会計期間を" +
               DateText(start) + "〜" + DateText(FiscalYearEnd(start)) + "としました";
      }
      if (!told.empty())
        ui::MessageDlg("会計の基本情報（Head.dat）に記録がありませんでした。" + told +
                           "\r\n法人名などの基本情報は空のままです。会計期間とあわせて、基本情報の設定で確かめてください。",
                       ui::mtWarning, ui::mbOKOnly);
      WriteRow(year, [&] {
        year.FieldByName("会計期首")->SetAsDateTime(start);
        year.FieldByName("自期日")->SetAsDateTime(start);
        year.FieldByName("至期日")->SetAsDateTime(FiscalYearEnd(start));
        year.FieldByName("PM1")->SetAsInteger(1);
        year.FieldByName("PM2")->SetAsInteger(1);
      });
    }
    SNoPerBumon = year.FieldByName("PM1")->AsInteger();
    DateStyle = year.FieldByName("PM2")->AsInteger();
    KamokuCodeLength = year.FieldByName("PM3")->AsInteger();
    if (KamokuCodeLength < 3) KamokuCodeLength = 5;
    FiscalStart = year.FieldByName("会計期首")->AsDateTime();
  });
}

void Tmain::ScanDepartments() {
  TKOLVEXTable& bumon = *DM->BumonTB;
  bumon.SetFiltered(false);
  bumon.Close();
  bumon.Open();
  BumonF1List.assign(kListedDepartments, 0);
  BumonF2List.assign(kListedDepartments, 0);
  size_t n = 0;
  for (bumon.First(); !bumon.Eof(); bumon.Next(), ++n) {
    const int f1 = bumon.FieldByName("F1")->AsInteger();
    if (n < kListedDepartments) {
      BumonF1List[n] = f1;
      BumonF2List[n] = bumon.FieldByName("F2")->AsInteger();
    }
    if (f1 == 1 && ReadOnlyYear.empty()) WriteRow(bumon, [&] { bumon.FieldByName("F11")->SetAsInteger(1); });
  }
}

bool Tmain::chkhead() {
  TKOLVEXTable& year = *DM->MHead;
  year.Close();
  year.SetExclusive(true);
  try {
    year.Open();
    year.Close();
    return true;
  } catch (const std::exception&) {
    year.Close();
    year.SetExclusive(false);
    ui::ShowMessage(kLockedByOther);
    return false;
  }
}

// ---- pages and the department grid ------------------------------------------------------------

void Tmain::PageControl1Change() {
  DM->heigouShow = 1;
  try {
    Panel4->SetVisible(SNoPerBumon != 0);
    TKOLVEXTable& bumon = *DM->BumonTB;
    const int page = PageControl1->ActivePageIndex();
    if (page == 0 || page == 2) {
      if (!bumon.Active()) bumon.Open();
      if (!DM->BumonChk(false)) {
        if (bumon.RecordCount() == 1) {
          PageControl1->SetActivePageIndex(0);
        } else {
          PageControl1->SetActivePageIndex(1);
          FocusGrid();
        }
      }
    } else if (page == 1) {
      if (!bumon.Active()) bumon.Open();
      if (!FGridCode.empty())
        bumon.Locate("code", db::Variant(int32_t(std::atoi(FGridCode.c_str()))), {});
      FocusGrid();
    }
  } catch (...) {
    DM->heigouShow = 0;
    throw;
  }
  DM->heigouShow = 0;
}

void Tmain::DBGrid1CellClick(ui::TColumn*) {
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active() || bumon.IsEmpty()) return;
  if (bumon.FieldByName("F1")->AsInteger() != 1) return;
  WriteRow(bumon, [&] { bumon.FieldByName("F11")->SetAsInteger(1); });
}

void Tmain::DBGrid1Enter() {
  if (DM->BumonTB->Active()) DM->BumonTB->Refresh();
}

void Tmain::DBGrid1Exit() {
  if (DM->BumonTB->Active()) FGridCode = DM->BumonTB->FieldByName("code")->AsString();
}

void Tmain::FormClose() {
  // A run that ended before the login made no department current.
  if (FLoggedIn) {
    WithOpen(*DM->HeadM, [] {
      WriteRow(*DM->HeadM, [] {
        db::TField& last = *DM->HeadM->FieldByName("PM12");
        if (BumonCode.empty()) last.Clear();
        else last.SetAsString(BumonCode);
      });
    });
  }
  DM->BumonTB->Close();
}

// ---- helpers of the commands ------------------------------------------------------------------

int Tmain::ShowModalForm(const std::string& Name, const std::function<void(ui::TForm&)>& After) {
  ui::TForm* form = CreateRegisteredForm(Name, this);
  int result = ui::mrNone;
  try {
    result = form->ShowModal();
    if (After) After(*form);
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
  return result;
}

bool Tmain::PeriodDialog(const std::string& Name) {
  ui::TForm* dialog = StartForm(Name);
  if (dialog == nullptr) throw std::logic_error("the period dialog " + Name + " was not made at start");
  return dialog->ShowModal() != ui::mrCancel;
}

bool Tmain::DeptCheck(bool InputOnly) {
  if (!DM->BumonTB->Active()) DM->BumonTB->Open();
  return DM->BumonChk(InputOnly);
}

bool Tmain::ReopenYearIfWritableNow() {
  if (ReadOnlyYear.empty() || DataDir.empty() || !YearReadOnlyCause(DataFolderPath(DataDir)).empty()) return true;
  TKOLVEXTable& bumon = *DM->BumonTB;
  const int lastBumon = LastBumon;
  if (bumon.Active() && !bumon.IsEmpty()) LastBumon = bumon.FieldByName("code")->AsInteger();
  bool opened = false;
  FReopening = true;
  try {
    opened = OpenDataFolder();
  } catch (...) {
    FReopening = false;
    LastBumon = lastBumon;
    throw;
  }
  FReopening = false;
  LastBumon = lastBumon;
  return opened;
}

bool Tmain::ToldAtThisYearsOpening(const std::string& Text) {
  const bool told = !FToldAtOpening.insert(DataFolderPath(DataDir) + "\n" + Text).second;
  return told && FReopening;
}

int Tmain::OpeningNotice(const std::string& Text, ui::TMsgDlgType Kind, ui::TMsgDlgButtons Buttons) {
  if (ToldAtThisYearsOpening(Text)) return ui::mrNone;
  return ui::MessageDlg(Text, Kind, Buttons);
}

bool Tmain::OpeningQuestion(const std::string& Text) {
  if (ToldAtThisYearsOpening(Text)) return false;
  return ui::ConfirmChange(Text, ui::mtWarning);
}

void Tmain::RunCommand(ui::TControl* Button, void (Tmain::*Handler)()) {
  // The backup only reads the year: it copies a year that may only be read as well.
  const std::vector<ui::TControl*> changing = ChangingCommands();
  if (!ReopenYearIfWritableNow()) return;
  if (Button != Button2 && std::find(changing.begin(), changing.end(), Button) != changing.end() && ToldYearReadOnly())
    return;
  ui::TControl* outer = FCommandButton;
  FCommandButton = Button;
  try {
    (this->*Handler)();
  } catch (...) {
    FCommandButton = outer;
    throw;
  }
  FCommandButton = outer;
}

void Tmain::FocusGrid() {
  // After a command the focus goes back to the button that ran it, so that the next Tab
  // goes on from there; outside a command the department grid takes it.
  if (FCommandButton != nullptr && FCommandButton->CanFocus()) {
    FCommandButton->SetFocus();
    return;
  }
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
}

void Tmain::Restore() {
  std::error_code ec;
  fs::current_path(ProgramDir, ec);
  FocusGrid();
}

bool Tmain::DownloadProgram(const std::string& Address, const std::string& File) {
  if (!DownloadUrlToFile(Address, File)) return false;
  std::error_code ec;
  fs::permissions(File,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return !ec;
}

// ---- page 0 -----------------------------------------------------------------------------------

void Tmain::Button11Click() {
  if (!chkhead()) return;
  ShowModalForm("Thead");
  L1->SetCaption(Houjinmei);
}

void Tmain::Button12Click() { ShowForChosenDepartment("Tkurikoshi"); }

void Tmain::Button13Click() { ShowForChosenDepartment("Tyosan"); }

void Tmain::ShowForChosenDepartment(const std::string& Name) {
  DM->heigouShow = 1;
  bool ok = false;
  try {
    ok = DeptCheck(false);
  } catch (...) {
    DM->heigouShow = 0;
    throw;
  }
  DM->heigouShow = 0;
  if (!ok) return;
  ShowModalForm(Name);
  std::error_code ec;
  fs::current_path(ProgramDir, ec);
}

void Tmain::BitBtn11Click() {
  // Escape keeps the year open as it is.
  if (ShowModalForm("TDataPath") != ui::mrOk) return;
  OpenDataFolder();
  ResetWorkPeriod();
  if (DM->BumonTB->RecordCount() <= 1) ui::ShowMessage(kRegisterDepartments);
}

void Tmain::BitBtn12Click() {
  ShowModalForm("TBumonM", [this](ui::TForm& Bumon) {
    if (FormIntResult(Bumon, "flg") == 0) return;
    OpenDataFolder();
    ShowModalForm("Tkamoku");
  });
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (!bumon.Active()) bumon.Open();
  bumon.First();
  BumonID = bumon.FieldByName("code")->AsInteger();
  BumonCode = std::to_string(BumonID);
}

void Tmain::BitBtn13Click() {
  if (chkhead()) ShowModalForm("Tkamoku");
}

void Tmain::BitBtn14Click() {
  if (chkhead()) ShowModalForm("Tanbunsette");
}

// ---- page 1 -----------------------------------------------------------------------------------

void Tmain::Button21Click() {
  if (!DeptCheck(true)) return;
  VoucherEntryFlag = 1;
  ShowModalForm("TInput3");
  Restore();
}

void Tmain::Button8Click() {
  if (!DeptCheck(true)) return;
  ShowModalForm("Tinput4");
  FocusGrid();
}

void Tmain::Button22Click() {
  if (!DeptCheck(false)) return;
  // No other book may run in ledger mode, whatever happens here.
  LedgerMode = 1;
  try {
    if (PeriodDialog("Tkikan1B")) {
      ShowModalForm("Tmotocyou");
      SeiriOption = 0;
      Restore();
    }
  } catch (...) {
    LedgerMode = 0;
    throw;
  }
  LedgerMode = 0;
}

void Tmain::Button23Click() {
  if (!DeptCheck(false) || !PeriodDialog("Tkikan1B")) return;
  ShowModalForm("Tshisanhyou1");
  SeiriOption = 0;
  Restore();
}

void Tmain::Button24Click() {
  if (!DeptCheck(false) || !PeriodDialog("TkikanD")) return;
  ui::TForm* form = CreateRegisteredForm("Ttukibetu", this);
  ui::Screen->SetCursor(ui::crHourGlass);
  ui::Screen->SetCursor(ui::crDefault);
  try {
    form->ShowModal();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
  Restore();
}

void Tmain::Button25Click() {
  if (!DeptCheck(false) || !PeriodDialog("Tkikan")) return;
  ShowModalForm("Tkessansyo1");
  Restore();
}

void Tmain::Button1Click() {
  TKOLVEXTable& bumon = *DM->BumonTB;
  if (bumon.Active() && bumon.FieldByName("F1")->AsInteger() == 1) {
    ui::ShowMessage(kNotSummary);
    return;
  }
  if (!DeptCheck(false) || !PeriodDialog("Tkikan3C")) return;
  ShowModalForm("Tbumonbetu");
  Restore();
}

void Tmain::BitBtn20Click() {
  if (DeptCheck(false)) ShowModalForm(TaxMethod != 0 ? "Tsyohizei2" : "Tsyohizei");
  FocusGrid();
}

void Tmain::Button2Click() { ShowModalForm("TdataBackUpB"); }

void Tmain::Button6Click() {
  ShowModalForm("TPathRec");
  OpenDataFolder();
  ResetWorkPeriod();
  FocusGrid();
}

void Tmain::BtnHPClick() {
  if (ui::MessageDlg(kHomePageQuestion, ui::mtWarning, ui::mbYesCancel) != ui::mrYes) return;
  LibMail1->SetHomePageAddress(SiteAddress(""));
  LibMail1->GoHomePage();
  Close();
}

void Tmain::BtnUPClick() {
  if (ui::MessageDlg(kUpdateQuestion, ui::mtInformation, ui::mbYesNo) != ui::mrYes) return;
  // The updater replaces this program with the build at the address it is given.
  const std::string updater = ProgramDir + "/" + kUpdaterFile;
  const std::string program =
      SiteAddress(std::string(kProgramAddressFolder) + shell::ExecutableName(EditionCode));
  if (!DownloadProgram(SiteAddress(kUpdaterAddress), updater) ||
      !shell::StartProgram(updater, "\"" + program + "\" \"\"", ProgramDir)) {
    ui::ShowMessage(kUpdateFailed);
    return;
  }
  Close();
}

void Tmain::BtnREMClick() {
  if (ui::MessageDlg(kRemoteQuestion, ui::mtInformation, ui::mbYesNo) != ui::mrYes) return;
  const std::string tool = ProgramDir + "/" + kRemoteToolFile;
  if (!DownloadProgram(SiteAddress(kRemoteToolAddress), tool)) {
    ui::ShowMessage(kRemoteDownloadFailed);
    return;
  }
  if (!shell::StartProgram(tool, "", ProgramDir)) ui::ShowMessage(kRemoteStartFailed);
}

// ---- page 2 -----------------------------------------------------------------------------------

void Tmain::Button31Click() {
  ShowModalForm("TShinnendo");
  OpenDataFolder();
}

// データ修復: the repair window does its work as it opens and is let go afterwards.
void Tmain::RunRepair() {
  ui::TForm* repair = CreateRegisteredForm("TReIndex", this);
  try {
    RunFormWork(*repair);
  } catch (...) {
    repair->Release();
    throw;
  }
  repair->Release();
}

void Tmain::BitBtn31Click() {
  if (!ui::ConfirmChange(kRepairQuestion, ui::mtWarning)) return;
  RunRepair();
}

void Tmain::Button4Click() { ShowModalForm("TBumonInOut"); }

}  // namespace app
