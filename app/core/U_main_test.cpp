// The main window: the menu commands with their guards and after-steps (forms not built
// yet stand in under their names), the department grid, the data folder's opening and
// the downloads of the updater and the remote-support tool.
#include "app/core/U_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>
#include <grp.h>

#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "app/core/CoreForms.h"
#include "app/core/FormRegistry.h"
#include "app/core/ProgramStart.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_BumonM.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_ReIndex.h"
#include "app/core/U_head.h"
#include "app/core/app_testing.h"
#include "app/core/main_testing.h"
#include "app/core/YearAccess.h"
#include "engine/components/table.h"
#include "platform/shell/test_http_server.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "testing/child_process.h"
#include "testing/small_disk.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::StandIn;
using testing::StandIns;

class MainTest : public testing::AppFixture {
 protected:
  // Types Path over the data folder dialog's box and ends with the key Last. A path may
  // hold any character (the clone's own folder among them), so each goes as its text.
  static void TypeDataFolder(ui::TForm& Dialog, const std::string& Path, Qt::Key Last) {
    auto* edit = dynamic_cast<ui::TMaskEdit*>(Dialog.FindComponent("Edit1"));
    ASSERT_NE(edit, nullptr);
    edit->SetFocus();
    edit->SelectAll();
    Type(QString::fromStdString(Path));
    Key(Last);
  }

  void SetUp() override {
    AppFixture::SetUp();
    RegisterCoreForms();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))},
                           {"PM1", int32_t(1)},
                           {"PM2", int32_t(1)}});
    AddDepartment(0, "合計", false);
    AddDepartment(1, "本堂会計", true);
    AddDepartment(2, "墓地会計", true);
    AddDepartment(10, "宗教会計", false, 1);
    KOLvexVup = ui::TForm::Create<TKOLvexVup>(nullptr);
  }
  void TearDown() override {
    if (main != nullptr) main->Release();
    KOLvexVup->Release();
    AppFixture::TearDown();
  }

  // The main window as the start makes it, its data folder opened; not shown.
  Tmain& Main() {
    main = ui::TForm::Create<Tmain>(nullptr);
    main->DBGrid1->SetDataSource(DM->DS_Bumon);
    EXPECT_TRUE(main->OpenDataFolder());
    return *main;
  }
  void OnDepartment(int Code) {
    DM->BumonTB->Open();
    ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(Code))}));
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const ui::BoxRecord& b : driver.Boxes()) texts.push_back(b.Text);
    return texts;
  }

  Tmain* main = nullptr;
  StandIns standIns;
};

// ---- commands and their forms ------------------------------------------------------------

TEST_F(MainTest, ACommandWhoseFormIsNotRegisteredIsDisabled) {
  Tmain& m = Main();
  EXPECT_TRUE(m.Button11->Enabled()) << "Thead";
  EXPECT_TRUE(m.BitBtn11->Enabled()) << "TDataPath";
  EXPECT_FALSE(m.Button21->Enabled()) << "TInput3";
  EXPECT_FALSE(m.Button22->Enabled()) << "Tkikan1B, Tmotocyou";
  EXPECT_TRUE(m.BtnHP->Enabled());
  EXPECT_TRUE(m.BtnUP->Enabled());
  EXPECT_TRUE(m.BtnREM->Enabled());
  main->Release();
  main = nullptr;
  standIns.Register("TInput3");
  standIns.Register("Tmotocyou");
  Tmain& again = Main();
  EXPECT_TRUE(again.Button21->Enabled());
  EXPECT_FALSE(again.Button22->Enabled()) << "its period dialog is still missing";
  standIns.Register("Tkikan1B");
  main->Release();
  main = nullptr;
  EXPECT_TRUE(Main().Button22->Enabled());
}

TEST_F(MainTest, VoucherEntryNeedsAnInputDepartmentAndMakesItCurrent) {
  standIns.Register("TInput3");
  Tmain& m = Main();
  OnDepartment(10);
  m.Button21->Click();
  EXPECT_TRUE(standIns.Log().empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ここは入力部門ではないので、選択できません。"});
  OnDepartment(2);
  VoucherEntryFlag = 0;
  m.Button21->Click();
  ASSERT_EQ(standIns.Log().size(), 1u);
  EXPECT_EQ(standIns.Log()[0].Name, "TInput3");
  EXPECT_EQ(standIns.Log()[0].BumonID, 2);
  EXPECT_EQ(standIns.Log()[0].VoucherEntryFlag, 1);
  EXPECT_EQ(fs::current_path().string(), ProgramDir);
}

TEST_F(MainTest, TheLedgerRunsInLedgerModeAndACancelledPeriodOpensNothing) {
  standIns.Register("Tmotocyou");
  standIns.Register("Tshisanhyou1");
  StandIn* period = standIns.StartForm("Tkikan1B", ui::mrCancel);
  Tmain& m = Main();
  OnDepartment(1);
  SeiriOption = 2;
  m.Button22->Click();
  m.Button23->Click();
  EXPECT_EQ(standIns.Log().size(), 2u) << "only the period dialog, twice";
  EXPECT_EQ(standIns.Log()[0].LedgerMode, 1);
  EXPECT_EQ(LedgerMode, 0) << "no other book runs in ledger mode";
  EXPECT_EQ(SeiriOption, 2) << "unchanged by a cancelled dialog";

  period->Result = ui::mrOk;
  fs::current_path(data.path());
  m.Button22->Click();
  ASSERT_EQ(standIns.Log().size(), 4u);
  EXPECT_EQ(standIns.Log()[3].Name, "Tmotocyou");
  EXPECT_EQ(standIns.Log()[3].LedgerMode, 1);
  EXPECT_EQ(standIns.Log()[3].BumonID, 1);
  EXPECT_EQ(LedgerMode, 0);
  EXPECT_EQ(SeiriOption, 0);
  EXPECT_EQ(fs::current_path().string(), ProgramDir) << "restored";
}

TEST_F(MainTest, TheBreakdownRefusesAnInputDepartmentBeforeAnyDialog) {
  standIns.Register("Tbumonbetu");
  standIns.StartForm("Tkikan3C", ui::mrOk);
  Tmain& m = Main();
  OnDepartment(1);
  m.Button1->Click();
  EXPECT_TRUE(standIns.Log().empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ここは集計部門ではありませんので内訳表は選択できません。"});
}

TEST_F(MainTest, TheTaxMethodChoosesTheTaxForm) {
  standIns.Register("Tsyohizei");
  standIns.Register("Tsyohizei2");
  Tmain& m = Main();
  OnDepartment(1);
  TaxMethod = 0;
  m.BitBtn20->Click();
  TaxMethod = 1;
  m.BitBtn20->Click();
  ASSERT_EQ(standIns.Log().size(), 2u);
  EXPECT_EQ(standIns.Log()[0].Name, "Tsyohizei");
  EXPECT_EQ(standIns.Log()[1].Name, "Tsyohizei2");
}

TEST_F(MainTest, AfterACommandTheFocusIsBackOnTheButtonThatRanIt) {
  standIns.Register("Tsyohizei");
  standIns.Register("Tsyohizei2");
  Tmain& m = Main();
  m.OnActivate = nullptr;  // the start-up is not what is tried here
  m.Show();
  OnDepartment(1);
  TaxMethod = 0;
  m.PageControl1->SetActivePage(m.TabSheet2);
  ASSERT_TRUE(m.BitBtn20->CanFocus());
  m.BitBtn20->SetFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(standIns.Log().size(), 1u);
  EXPECT_TRUE(m.BitBtn20->Focused()) << "not the department grid: Tab goes on from the command";
  m.Hide();
}

TEST_F(MainTest, RegisteringDepartmentsOpensTheChartWhenTheyChanged) {
  StandIn::TFlags flags{{"flg", 1}};
  standIns.Register("TBumonM", ui::mrOk, flags);
  standIns.Register("Tkamoku");
  Tmain& m = Main();
  BumonID = 7;
  m.BitBtn12->Click();
  ASSERT_EQ(standIns.Log().size(), 2u);
  EXPECT_EQ(standIns.Log()[1].Name, "Tkamoku");
  EXPECT_EQ(standIns.Log()[1].BumonID, -1) << "after the folder was opened again";
  EXPECT_EQ(BumonID, 0) << "the first row";
  EXPECT_EQ(BumonCode, "0");

  flags["flg"] = 0;
  standIns.Register("TBumonM", ui::mrOk, flags);
  m.BitBtn12->Click();
  EXPECT_EQ(standIns.Log().size(), 3u) << "no chart when nothing changed";
}

TEST_F(MainTest, TheRepairRunsUnseenAfterItsQuestion) {
  standIns.Register("TReIndex");
  Tmain& m = Main();
  driver.AnswerBox(ui::mrNo);
  m.BitBtn31->Click();
  EXPECT_TRUE(standIns.Log().empty());
  driver.AnswerBox(ui::mrYes);
  m.BitBtn31->Click();
  ASSERT_EQ(standIns.Log().size(), 1u);
  EXPECT_EQ(standIns.Log()[0].Name, "TReIndex.Work");
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
  EXPECT_EQ(driver.Boxes().back().Text.rfind("現在、把握しているデータファイルの破損で修復可能な作業を実行します。\r", 0), 0u);
}

TEST_F(MainTest, SettingsNeedTheYearHeaderForThemselves) {
  Tmain& m = Main();
  TKOLVEXTable& other = Table("AAA", "head");
  other.SetExclusive(true);
  other.Open();
  EXPECT_FALSE(m.chkhead());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"他のユーザーが編集中なので実行できません。"});
  EXPECT_FALSE(DM->MHead->GetExclusive());
  other.Close();
  EXPECT_TRUE(m.chkhead());
  EXPECT_TRUE(DM->MHead->GetExclusive()) << "the header stays the program's own";
}

TEST_F(MainTest, TheSettingsFormShowsTheCorporationOnClosing) {
  Tmain& m = Main();
  driver.AnswerModal([](ui::TForm& f) {
    auto* name = dynamic_cast<ui::TMaskEdit*>(f.FindComponent("HoujinmeiEdit"));
    ASSERT_NE(name, nullptr);
    name->SetFocus();
    Type("宗教法人　妙法寺");
    f.Close();
  });
  m.Button11->Click();
  EXPECT_EQ(m.L1->Caption(), "宗教法人　妙法寺");
}

TEST_F(MainTest, ChoosingTheDataFolderResetsTheWorkPeriodAndAsksForDepartments) {
  Tmain& m = Main();
  AddRow("WWW", "Head", {{"自期日", db::Variant::Date(rtl::EncodeDate(2021, 6, 1))}});
  testing_support::TempDir next;
  driver.AnswerModal([&](ui::TForm& f) { TypeDataFolder(f, next.file("2022"), Qt::Key_Return); });
  driver.AnswerBox(ui::mrYes);
  m.BitBtn11->Click();
  EXPECT_EQ(DataDir, next.file("2022") + "/");
  EXPECT_EQ(m.LabelPath->Caption(), "データパス名【" + DataDir + "】");
  EXPECT_TRUE(TableExists("AAA", "kamoku")) << "the new folder has its tables";
  EXPECT_EQ(driver.Boxes().back().Text, "初期設定メニューの部門登録を行ってください。");
  const testing::Row work = QueryRows("WWW", "SELECT 自期日, 至期日 FROM head")[0];
  const testing::Row year = QueryRows("AAA", "SELECT 会計期首 FROM head")[0];
  EXPECT_EQ(work.at("自期日"), year.at("会計期首"));
}

TEST_F(MainTest, EscapeLeavesTheDataFolderDialogAndTheYearAsTheyWere) {
  Tmain& m = Main();
  AddRow("WWW", "Head", {{"自期日", db::Variant::Date(rtl::EncodeDate(2021, 6, 1))}});
  const std::string before = DataDir;
  const std::string period = QueryRows("WWW", "SELECT 自期日 FROM head")[0].at("自期日");
  const auto stored = QueryRows("HM", "SELECT PathName1 FROM headM");
  testing_support::TempDir next;
  bool closed = false;
  driver.AnswerModal([&](ui::TForm& f) {
    TypeDataFolder(f, next.file("2022"), Qt::Key_Escape);
    closed = f.ModalResult() != ui::mrNone;
    if (!closed) f.Close();
  });
  m.BitBtn11->Click();
  EXPECT_TRUE(closed) << "Escape closes the dialog";
  EXPECT_EQ(DataDir, before);
  EXPECT_EQ(QueryRows("HM", "SELECT PathName1 FROM headM"), stored) << "nothing stored";
  EXPECT_FALSE(std::filesystem::exists(next.file("2022")));
  EXPECT_EQ(QueryRows("WWW", "SELECT 自期日 FROM head")[0].at("自期日"), period)
      << "the work period is kept: the year was not reopened";
  EXPECT_TRUE(driver.Boxes().empty());
}

// ---- the department grid and the pages ---------------------------------------------------

TEST_F(MainTest, AClickedInputDepartmentIsMarkedAndTheGridReturnsToTheRowItLeft) {
  Tmain& m = Main();
  Exec("AAA", "UPDATE BUMON SET F11 = NULL");
  OnDepartment(10);
  m.DBGrid1CellClick(nullptr);
  OnDepartment(2);
  m.DBGrid1CellClick(nullptr);
  EXPECT_EQ(QueryRows("AAA", "SELECT F11 FROM BUMON WHERE code = 10")[0].at("F11"), "");
  EXPECT_EQ(QueryRows("AAA", "SELECT F11 FROM BUMON WHERE code = 2")[0].at("F11"), "1");
  m.DBGrid1Exit();
  OnDepartment(0);
  m.PageControl1->SetActivePageIndex(1);
  m.PageControl1Change();
  EXPECT_EQ(DM->BumonTB->FieldByName("code")->AsInteger(), 2);
}

TEST_F(MainTest, ARefusedDepartmentLeadsToTheMainPage) {
  Tmain& m = Main();
  RightsCheck = 1;  // department passwords are compared, and none matches
  EnteredPassword = "5807";
  OnDepartment(1);
  m.PageControl1->SetActivePageIndex(2);
  m.PageControl1Change();
  EXPECT_EQ(m.PageControl1->ActivePageIndex(), 1);
  Exec("AAA", "DELETE FROM BUMON WHERE code <> 1");
  DM->BumonTB->Refresh();
  m.PageControl1->SetActivePageIndex(2);
  m.PageControl1Change();
  EXPECT_EQ(m.PageControl1->ActivePageIndex(), 0) << "a single department: the settings";
  EXPECT_EQ(DM->heigouShow, 0);
}

// ---- opening the data folder -------------------------------------------------------------

TEST_F(MainTest, OpeningReadsTheDepartmentsAndStandsOnTheLastOne) {
  Exec("AAA", "UPDATE BUMON SET F2 = code * 100, F11 = NULL");
  LastBumon = 2;
  Tmain& m = Main();
  EXPECT_EQ(BumonF1List.size(), 101u);
  EXPECT_EQ(std::vector<int>(BumonF1List.begin(), BumonF1List.begin() + 5),
            (std::vector<int>{0, 1, 1, 0, 0}));
  EXPECT_EQ(std::vector<int>(BumonF2List.begin(), BumonF2List.begin() + 5),
            (std::vector<int>{0, 100, 200, 1000, 0}));
  std::map<int, std::string> marks;
  for (const auto& r : QueryRows("AAA", "SELECT code, F11 FROM BUMON")) marks[std::stoi(r.at("code"))] = r.at("F11");
  EXPECT_EQ(marks, (std::map<int, std::string>{{0, ""}, {1, "1"}, {2, "1"}, {10, ""}}));
  EXPECT_EQ(DM->BumonTB->FieldByName("code")->AsInteger(), 2);
  EXPECT_EQ(BumonID, -1);
  EXPECT_EQ(m.Caption(), "データパス名【" + data.str() + "】");
  EXPECT_EQ(SNoPerBumon, 1);
  EXPECT_EQ(DateStyle, 1);
  EXPECT_EQ(FiscalStart, rtl::EncodeDate(2021, 4, 1));
  EXPECT_EQ(KamokuCodeLength, 5);
}

TEST_F(MainTest, TablesThatCannotBeMadeAreToldAndTheFolderStillOpens) {
  // A table file that is no table: the schema run cannot read it.
  {
    std::ofstream(data.file("Mkamoku.dat"), std::ios::binary | std::ios::trunc) << std::string(600, 'x');
  }
  driver.AnswerBox(ui::mrNo);  // no repair now
  Tmain& m = Main();
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].Text.rfind("次のテーブルのファイルが壊れています。\r\n　部門別科目（Mkamoku.dat）：", 0), 0u)
      << driver.Boxes()[0].Text;
  EXPECT_EQ(driver.Boxes()[1].Kind, ui::mtError);
  EXPECT_EQ(driver.Boxes()[1].Text.rfind("データのテーブルを作成または変換できませんでした。\r\n部門別科目（Mkamoku.dat）：", 0), 0u)
      << driver.Boxes()[1].Text;
  EXPECT_EQ(m.LabelPath->Caption(), "データパス名【" + data.str() + "】") << "the opening went on";
}

// A year table whose index file was emptied is named as the folder opens, before any
// window reads it, and the repair is offered at once; an undamaged folder says nothing.
TEST_F(MainTest, OpeningAFolderWithADamagedTableOffersTheRepair) {
  standIns.Register("TReIndex");
  Main();
  EXPECT_TRUE(driver.Boxes().empty());
  main->Release();
  main = nullptr;
  DM->KOLVEXDatabase1->CloseDataSets();
  for (const auto& e : fs::directory_iterator(data.path()))
    if (e.path().filename().string() == "denpyou1.idx") fs::resize_file(e.path(), 0);
  driver.AnswerBox(ui::mrYes);
  Main();
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtWarning);
  EXPECT_EQ(driver.Boxes()[0].Text.rfind("次のテーブルのファイルが壊れています。\r\n　仕訳（denpyou1.dat）：ファイルの管理情報が壊れています\r\n\r\n"
                                         "データ修復を今すぐ実行しますか。",
                                         0),
            0u)
      << driver.Boxes()[0].Text;
  ASSERT_EQ(standIns.Log().size(), 1u);
  EXPECT_EQ(standIns.Log()[0].Name, "TReIndex.Work");
}

// Return on either question that offers the repair (at the opening, and the command
// 破損ファイルの修復) changes nothing: the repair runs only on a deliberate Yes.
TEST_F(MainTest, ReturnOnARepairQuestionRepairsNothing) {
  standIns.Register("TReIndex");
  DM->KOLVEXDatabase1->CloseDataSets();
  for (const auto& e : fs::directory_iterator(data.path()))
    if (e.path().filename().string() == "denpyou1.idx") fs::resize_file(e.path(), 0);
  driver.AnswerBoxWithReturn();
  Tmain& m = Main();
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_NE(driver.Boxes()[0].Text.find("データ修復を今すぐ実行しますか。"), std::string::npos) << driver.Boxes()[0].Text;
  EXPECT_EQ(driver.Boxes()[0].Default, ui::mbNo) << "at the opening";
  driver.AnswerBoxWithReturn();
  m.BitBtn31->Click();
  EXPECT_EQ(driver.Boxes().back().Default, ui::mbNo) << "破損ファイルの修復";
  EXPECT_TRUE(standIns.Log().empty());
}

// An account master emptied or cut short is repaired as the records its file still holds,
// but the copy the last table maintenance kept of it may hold every account: the repair's
// own optimize would put the mended table in that copy's place. The copy is set aside with
// the damaged files, byte for byte, and the closing message names the table, what it
// kept, and what the copy holds, where.
TEST_F(MainTest, ARepairThatLosesAMastersRecordsNamesTheMaintenanceCopyThatHoldsThem) {
  const fs::path year = data.path();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> damage;
    int kept;  // accounts the file still holds; -1: some, fewer than 40
  } cases[] = {
      {"emptied", [](const fs::path& Dat) { fs::resize_file(Dat, 0); }, 0},
      {"cut in the middle", [](const fs::path& Dat) { fs::resize_file(Dat, fs::file_size(Dat) / 2); }, -1},
  };
  Tmain& m = Main();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "DELETE FROM kamoku");
    for (int k = 0; k < 40; ++k) AddAccount(std::to_string(10000 + k), "科目" + std::to_string(k));
    // A repair of the sound year first, as table maintenance: it leaves kamoku.dbk.
    driver.AnswerBox(ui::mrYes);
    m.BitBtn31->Click();
    fs::path dat, dbk;
    for (const auto& e : fs::directory_iterator(year)) {
      const std::string file = e.path().filename().string();
      if (file == "kamoku.dat" || file == "KAMOKU.dat" || file == "kamoku.DAT") dat = e.path();
      if (file == "kamoku.dbk" || file == "KAMOKU.dbk" || file == "kamoku.DBK") dbk = e.path();
    }
    ASSERT_FALSE(dat.empty());
    ASSERT_FALSE(dbk.empty()) << "the maintenance copy";
    std::ifstream in(dbk, std::ios::binary);
    const std::string copyBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(Count("AAA", "kamoku"), 40);

    DM->KOLVEXDatabase1->CloseDataSets();
    c.damage(dat);
    driver.AnswerBox(ui::mrYes);
    m.BitBtn31->Click();
    const std::string text = driver.Boxes().back().Text;
    const int kept = Count("AAA", "kamoku");
    if (c.kept >= 0) EXPECT_EQ(kept, c.kept);
    else EXPECT_LT(kept, 40);
    const std::string line = "科目（kamoku.dat）：" + std::to_string(kept) + " 件を残しました。";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    const std::string marker = " の時点の内容）には 40 件あります（その後の変更は含まれません）：";
    const size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(text.find(line), at) << "told on the master's own line";
    const std::string rest = text.substr(at + marker.size());
    const fs::path named = rest.substr(0, rest.find("\r\n"));
    EXPECT_EQ(named.filename(), dbk.filename());
    EXPECT_NE(named.parent_path(), year) << "not the copy the optimize replaced";
    std::ifstream copy(named, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()), copyBytes)
        << "the copy named is the one the table maintenance kept";
  }
}

// A sound year is never called damaged: departments added through 部門登録 as a user adds
// them (each with its ratio column), and the work tables the books and breakdowns make
// anew in layouts of their own, leave a year that opens without a word from the check,
// and whose repair finds nothing to copy, mend or name.
struct MainSoundYear {
  const char* Name;
  int Added;  // departments added through 部門登録
  // Work tables as the books leave them, made through the engine as the books make them.
  std::function<void()> Books = nullptr;
};

class MainSoundYearTest : public MainTest, public ::testing::WithParamInterface<MainSoundYear> {
 public:
  // Makes the work table Name anew with Fields (a name each; amounts where the name says
  // so), keyed by Key, as a book's own table definitions make it.
  static void MakeWorkTable(const std::string& Name, const std::vector<std::string>& Fields, const std::string& Key) {
    TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName("WWW");
    t.SetTableName(Name);
    if (t.Exists()) t.DeleteTable();
    for (const std::string& f : Fields) {
      if (f.rfind("部門", 0) == 0 || f.find("kingaku") != std::string::npos) t.FieldDefs().Add(f, db::ftCurrency);
      else if (f.rfind("Flg", 0) == 0 || f.rfind("SNo", 0) == 0 || f == "Sub_No" || f == "kubun")
        t.FieldDefs().Add(f, db::ftInteger);
      else t.FieldDefs().Add(f, db::ftString, 60);
    }
    t.IndexDefs().Add("", Key, {db::ixPrimary, db::ixUnique});
    t.CreateTable();
  }
};

TEST_P(MainSoundYearTest, TheYearOpensWithoutAWordAndTheRepairChangesNothing) {
  const MainSoundYear& year = GetParam();
  auto* form = ui::TForm::Create<TBumonM>(nullptr);
  driver.AnswerModal<TBumonM>([&](TBumonM& m) {
    for (int i = 0; i < year.Added; ++i) {
      testing::Click(m.Button7);
      m.BumonTB->FieldByName("Bumonmei")->SetAsString("Dept" + std::to_string(i + 3));
      m.BumonTB->FieldByName("F4")->SetAsInteger(1);
      m.BumonTB->Post();
    }
    m.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  form->Release();
  ASSERT_TRUE(driver.Boxes().empty()) << driver.Boxes().front().Text;
  ASSERT_EQ(Count("AAA", "BUMON"), 4 + year.Added);
  if (year.Books) year.Books();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();

  standIns.Register("TReIndex");
  Main();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{}) << "the opening";
  EXPECT_TRUE(standIns.Log().empty());
  main->Release();
  main = nullptr;

  const std::string ratios = testing::StoredFieldNames("AAA", "anbunwari"),
                    lines = testing::StoredFieldNames("WWW", "WTBL8"),
                    breakdown = testing::StoredFieldNames("WWW", "utiwake");
  auto* repair = ui::TForm::Create<TReIndex>(nullptr);
  repair->Work();
  const auto failures = repair->Failures();
  const std::string copy = repair->CopyFolder();
  repair->Release();
  EXPECT_TRUE(failures.empty()) << failures.front().first << "：" << failures.front().second;
  EXPECT_EQ(copy, "") << "nothing was found damaged, so nothing was copied aside";
  ASSERT_FALSE(driver.Boxes().empty());
  const std::string told = driver.Boxes().back().Text;
  EXPECT_EQ(told.rfind("データ修復及びインデックスの再構築が終わりました。\r\n修復の記録：", 0), 0u) << told;
  EXPECT_EQ(testing::StoredFieldNames("AAA", "anbunwari"), ratios);
  EXPECT_EQ(testing::StoredFieldNames("WWW", "WTBL8"), lines);
  EXPECT_EQ(testing::StoredFieldNames("WWW", "utiwake"), breakdown);
}

// The breakdown's tables (a column per department, after the leading fields it always
// has) and the journal prints' lines (the journal's own layout) as those books make them.
void MainBooksLeaveTheirWorkTables() {
  std::vector<std::string> breakdown = {"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgE", "FlgH", "kubun"};
  for (int d = 1; d <= 12; ++d) breakdown.push_back("部門" + std::to_string(d));
  for (const char* f : {"部門0", "naitori", "kei", "FlgG", "G1", "G2", "chk"}) breakdown.push_back(f);
  MainSoundYearTest::MakeWorkTable("utiwake", breakdown, "kubun;code");
  breakdown.insert(breakdown.end() - 4, "SNo");
  MainSoundYearTest::MakeWorkTable("utiwake2", breakdown, "kubun;SNo");
  MainSoundYearTest::MakeWorkTable(
      "WTBL8",
      {"SNo1", "SNo2", "SNo", "Sub_No", "hizuke", "Lcode", "Rcode", "LHcode", "RHcode", "Lkamoku", "Rkamoku",
       "LHkamoku", "RHkamoku", "Lkingaku", "Rkingaku", "tekiyou1", "tekiyou2", "Bumonmei", "LflgS", "RflgS", "FlgT",
       "FlgU", "FlgV", "FlgW", "FlgC"},
      "SNo1;SNo2");
}

INSTANTIATE_TEST_SUITE_P(
    Years, MainSoundYearTest,
    ::testing::Values(MainSoundYear{"OneDepartmentAdded", 1}, MainSoundYear{"SixDepartmentsAdded", 6},
                      MainSoundYear{"SevenDepartmentsAdded", 7}, MainSoundYear{"TwentyDepartmentsAdded", 20},
                      MainSoundYear{"FortyDepartmentsAdded", 40},
                      MainSoundYear{"AfterTheBreakdownAndTheJournalPrints", 1, MainBooksLeaveTheirWorkTables},
                      MainSoundYear{"FortyDepartmentsAfterTheBooks", 40, MainBooksLeaveTheirWorkTables}),
    [](const auto& info) { return std::string(info.param.Name); });

// Damage of every kind is told as the year opens, before any book reads the journal,
// with the table named as the user knows it and the cause beside it.
struct MainOpenDamage {
  const char* Name;
  const char* Table;  // the table's data file (its base name, in lower case)
  std::function<void(const fs::path& Dat, const fs::path& Idx, const fs::path& Folder)> Make;
  const char* Told;  // the table's line in the message
  const char* Later = nullptr;  // what a later message of the opening says, when it says more
  const char* Heading = "次のテーブルのファイルが壊れています。\r\n";  // how the first message starts
  const char* TempFolder = nullptr;  // TMPDIR while the year opens, when set
  rtl::TDateTime FiscalStart = 0;  // when the opening mends the table: the year's start it gives
  // When not 0: TMPDIR is a disk of this many bytes of the test's own ("{TMP}" in Told).
  size_t TempDiskBytes = 0;
};

class MainOpenDamageTest : public MainTest, public ::testing::WithParamInterface<MainOpenDamage> {
 public:
  static fs::path FileIn(const fs::path& Folder, const std::string& Base, const std::string& Ext) {
    for (const auto& e : fs::directory_iterator(Folder)) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == Base + Ext) return e.path();
    }
    return Folder / (Base + Ext);
  }
  static std::vector<char> Bytes(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& File, const std::vector<char>& B) {
    std::ofstream(File, std::ios::binary | std::ios::trunc).write(B.data(), std::streamsize(B.size()));
  }
  // Applies Change to the bytes of File.
  static void Change(const fs::path& File, const std::function<void(std::vector<char>&)>& Change) {
    std::vector<char> b = Bytes(File);
    Change(b);
    Write(File, b);
  }
  // Offset of the journal's record slot N (from 1).
  static size_t SlotAt(const std::vector<char>& Dat, int N) {
    auto le = [&](size_t At) { return size_t(uint8_t(Dat[At])) | size_t(uint8_t(Dat[At + 1])) << 8; };
    return 512 + 768 * le(47) + size_t(N - 1) * le(45);
  }
};

TEST_P(MainOpenDamageTest, TheDamageIsToldBeforeAnyBook) {
  const MainOpenDamage& damage = GetParam();
  for (int no = 1; no <= 20; ++no)
    AddVoucherLine({.SNo = no,
                    .hizuke = rtl::EncodeDate(2021, 4, no),
                    .Lcode = "11100",
                    .Rcode = "41100",
                    .LHcode = "",
                    .RHcode = "",
                    .Lkingaku = 1000.0 * no,
                    .Rkingaku = 1000.0 * no,
                    .tekiyou1 = "お布施",
                    .tekiyou2 = "",
                    .LflgS = 0,
                    .RflgS = 0,
                    .FlgT = 1});
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path dat = FileIn(data.path(), damage.Table, ".dat"), idx = FileIn(data.path(), damage.Table, ".idx");
  damage.Make(dat, idx, data.path());
  const bool datThere = fs::exists(dat), datLinked = fs::is_symlink(dat);
  const std::vector<char> idxBefore = Bytes(idx),
                          datBefore = fs::is_regular_file(dat) ? Bytes(dat) : std::vector<char>{};
  standIns.Register("TReIndex");
  const bool offersRepair = std::string(damage.Heading).starts_with("次のテーブルのファイルが壊れています。");
  if (offersRepair) driver.AnswerBox(ui::mrNo);  // no repair now
  const char* tempBefore = std::getenv("TMPDIR");
  const std::string tempKept = tempBefore != nullptr ? tempBefore : "";
  if (damage.TempFolder != nullptr) ::setenv("TMPDIR", damage.TempFolder, 1);
  std::string told = damage.Told;
  std::unique_ptr<testing_support::SmallDisk> tempDisk;
  if (damage.TempDiskBytes != 0) {
    tempDisk = std::make_unique<testing_support::SmallDisk>(program.path() / "小さい一時フォルダ", damage.TempDiskBytes);
    ASSERT_EQ(tempDisk->Refusal(), "") << "no small disk can be made here for the temporary folder";
    ::setenv("TMPDIR", tempDisk->Folder().c_str(), 1);
    told.replace(told.find("{TMP}"), 5, tempDisk->Folder().string());
  }
  Main();
  if (tempBefore != nullptr) ::setenv("TMPDIR", tempKept.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_FALSE(driver.Boxes().empty());
  const std::string text = driver.Boxes()[0].Text;
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtWarning);
  EXPECT_EQ(text.rfind(damage.Heading, 0), 0u) << text;
  EXPECT_NE(text.find("\r\n　" + told + "\r\n"), std::string::npos) << text;
  if (offersRepair) {
    EXPECT_NE(text.find("データ修復を今すぐ実行しますか。"), std::string::npos) << text;
  }
  EXPECT_TRUE(standIns.Log().empty());
  // What the opening could not do after it is told in the user's words: never a bad path
  // for a damaged table, never the engine's English but as the detail line.
  std::string later;
  for (size_t i = 1; i < driver.Boxes().size(); ++i) later += driver.Boxes()[i].Text + "\n";
  EXPECT_EQ(later.find("データパス名が不正"), std::string::npos) << later;
  const size_t english = later.find("KOLVEX Engine Error");
  EXPECT_TRUE(english == std::string::npos || later.rfind("（詳細: ", english) != std::string::npos) << later;
  if (damage.Later != nullptr) {
    EXPECT_NE(later.find(damage.Later), std::string::npos) << later;
  }
  if (damage.FiscalStart != 0) {
    EXPECT_EQ(FiscalStart, damage.FiscalStart);
    return;  // the header mended in its files
  }
  // Nothing was made over what is left of the table.
  EXPECT_EQ(fs::exists(dat), datThere);
  EXPECT_EQ(Bytes(idx), idxBefore);
  if (datLinked) {
    // A link stays a link, and a save is refused rather than written where it points.
    EXPECT_TRUE(fs::is_symlink(dat));
    TKOLVEXTable& t = Table("AAA", damage.Table);
    EXPECT_ANY_THROW(t.Open());
    t.Close();
    EXPECT_EQ(fs::is_regular_file(dat) ? Bytes(dat) : std::vector<char>{}, datBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, MainOpenDamageTest,
    ::testing::Values(
        // A voucher's text changed behind its checksum: every value still reads.
        MainOpenDamage{"RecordBytesChanged", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         MainOpenDamageTest::Change(Dat, [](std::vector<char>& B) {
                           const size_t at = MainOpenDamageTest::SlotAt(B, 9);
                           for (size_t i = 0; i < 3; ++i) B[at + 200 + i] = 'Z';
                         });
                       },
                       "仕訳（denpyou1.dat）：記録または索引に壊れた部分があります"},
        // The same with no room for the check's copy: told as not checked, never silent.
        MainOpenDamage{"RecordBytesChangedWithoutATemporaryFolder", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         MainOpenDamageTest::Change(Dat, [](std::vector<char>& B) {
                           const size_t at = MainOpenDamageTest::SlotAt(B, 9);
                           for (size_t i = 0; i < 3; ++i) B[at + 200 + i] = 'Z';
                         });
                       },
                       "仕訳（denpyou1.dat）：一時フォルダ（一時フォルダなし）がないか、フォルダではありません", nullptr,
                       "次のテーブルは、記録と索引が壊れていないかを確かめられませんでした。\r\n", "一時フォルダなし"},
        // The same with a temporary folder too small for the journal's copy: the copy is
        // written in part and the system says EIO, yet the room is what is short.
        MainOpenDamage{"RecordBytesChangedWithATemporaryFolderTooSmall", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         MainOpenDamageTest::Change(Dat, [](std::vector<char>& B) {
                           const size_t at = MainOpenDamageTest::SlotAt(B, 9);
                           for (size_t i = 0; i < 3; ++i) B[at + 200 + i] = 'Z';
                         });
                       },
                       "仕訳（denpyou1.dat）：一時フォルダ（{TMP}）の空き容量がこのテーブルの写し（1 MB）に足りません",
                       nullptr, "次のテーブルは、記録と索引が壊れていないかを確かめられませんでした。\r\n", nullptr, 0,
                       16 * 1024},
        MainOpenDamage{"IndexPageFlipped", "denpyou1",
                       [](const fs::path&, const fs::path& Idx, const fs::path&) {
                         MainOpenDamageTest::Change(Idx, [](std::vector<char>& B) {
                           for (size_t i = 25088 + 16; i < 25088 + 80; ++i) B[i] = char(~B[i]);
                         });
                       },
                       "仕訳（denpyou1.dat）：記録または索引に壊れた部分があります"},
        MainOpenDamage{"DataFileDeleted", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) { fs::remove(Dat); },
                       "仕訳（denpyou1.dat）：データファイルがありません。索引などのファイルだけが残っています"},
        MainOpenDamage{"DataFileEmptied", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) { fs::resize_file(Dat, 0); },
                       "仕訳（denpyou1.dat）：データファイルが空です（0 バイト）。記録が失われています"},
        MainOpenDamage{"TheChartsFilesInItsPlace", "denpyou1",
                       [](const fs::path& Dat, const fs::path& Idx, const fs::path& Folder) {
                         fs::copy_file(MainOpenDamageTest::FileIn(Folder, "kamoku", ".dat"), Dat,
                                       fs::copy_options::overwrite_existing);
                         fs::copy_file(MainOpenDamageTest::FileIn(Folder, "kamoku", ".idx"), Idx,
                                       fs::copy_options::overwrite_existing);
                       },
                       "仕訳（denpyou1.dat）：別のテーブル（科目（kamoku.dat））のファイルが置かれています"},
        MainOpenDamage{"TheChartsDataFileInItsPlace", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path& Folder) {
                         fs::copy_file(MainOpenDamageTest::FileIn(Folder, "kamoku", ".dat"), Dat,
                                       fs::copy_options::overwrite_existing);
                       },
                       "仕訳（denpyou1.dat）：別のテーブル（科目（kamoku.dat））のファイルが置かれています"},
        MainOpenDamage{"HeaderOverwritten", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         MainOpenDamageTest::Change(Dat, [](std::vector<char>& B) {
                           std::fill(B.begin() + 16, B.begin() + 80, char(0xFF));
                         });
                       },
                       "仕訳（denpyou1.dat）：ファイルの管理情報が壊れています"},
        MainOpenDamage{"JournalCut", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         fs::resize_file(Dat, fs::file_size(Dat) * 6 / 10);
                       },
                       "仕訳（denpyou1.dat）：ファイルの管理情報が壊れています"},
        // The middle one of its field definitions: its number, name and the start of its
        // description.
        MainOpenDamage{"DepartmentsFlippedInTheMiddle", "bumon",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         MainOpenDamageTest::Change(Dat, [](std::vector<char>& B) {
                           const size_t fields = size_t(uint8_t(B[47])) | size_t(uint8_t(B[48])) << 8;
                           const size_t middle = 512 + 768 * (fields / 2);
                           for (size_t i = middle; i < middle + 64; ++i) B[i] = char(~B[i]);
                         });
                       },
                       "部門（BUMON.dat）：ファイルの管理情報が壊れています",
                       "部門の読み込み\r\n部門（BUMON.dat）：ファイルが壊れています（エラー番号 8961）。データ修復を実行してください。"},
        // Something that is no file in the journal's data file's place.
        MainOpenDamage{"AFolderInTheJournalsPlace", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         fs::remove(Dat);
                         fs::create_directory(Dat);
                       },
                       "仕訳（denpyou1.dat）：ファイル denpyou1.dat の場所にフォルダがあり、ファイルとして読み書きできません。"
                       "取り除くか名前を変えてから、もう一度実行してください"},
        MainOpenDamage{"ALinkToADeviceInTheJournalsPlace", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         fs::remove(Dat);
                         fs::create_symlink("/dev/zero", Dat);
                       },
                       "仕訳（denpyou1.dat）：ファイル denpyou1.dat の場所に装置などのファイル以外のものへのリンクがあり、"
                       "ファイルとして読み書きできません。取り除くか名前を変えてから、もう一度実行してください"},
        // The journal linked to another year's: told as such, and nothing read or written
        // through the link (the other year's file is checked unchanged below).
        MainOpenDamage{"ALinkToAnotherYearsJournal", "denpyou1",
                       app::testing::LinkJournalToAnotherYear,
                       "仕訳（denpyou1.dat）：ファイル denpyou1.dat はこのフォルダのファイルではなく、別の場所のファイル"
                       "（前年度/denpyou1.dat）へのリンクです。別の年度などのデータに書き込まないよう、読み書きしません。"
                       "リンクを取り除き、この年度のファイルを置いてから、もう一度実行してください"},
        // The same with a second name of the other year's file: nothing but its count of
        // names tells it.
        MainOpenDamage{"AHardLinkToAnotherYearsJournal", "denpyou1",
                       app::testing::HardLinkJournalToAnotherYear,
                       "仕訳（denpyou1.dat）：ファイル denpyou1.dat は別の場所のファイルとハードリンクでつながっています"
                       "（同じファイルに 2 つの名前があります）。このまま保存すると、つながった先の別の年度などのデータも"
                       "書き換わります。リンクを取り除き、この年度のファイルを置いてから、もう一度実行してください"},
        // A journal on a disk not mounted: a link without its target, not a missing file.
        MainOpenDamage{"ADanglingLinkInTheJournalsPlace", "denpyou1",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         fs::remove(Dat);
                         fs::create_symlink("外付けディスク/denpyou1.dat", Dat);
                       },
                       "仕訳（denpyou1.dat）：ファイル denpyou1.dat の場所に行き先（外付けディスク/denpyou1.dat）が見つからない"
                       "リンクがあります。リンク先のディスクやフォルダがつながっていないか、なくなっています。"
                       "データ修復はこのリンクを置き換えません。リンク先をつなぐか、リンクを取り除いてバックアップから戻してください"},
        // The header left empty (by a repair) in a year with vouchers: told, and the fiscal
        // year taken from the vouchers (April 2021), never today's.
        MainOpenDamage{"AnEmptyHeaderInAYearWithVouchers", "head",
                       [](const fs::path&, const fs::path&, const fs::path&) { ExecSQLOn("AAA", "DELETE FROM Head"); },
                       "会計期間：2021/04/01〜2022/03/31（仕訳の日付から決めました）", nullptr,
                       "会計の基本情報（Head.dat）に記録がありませんでした。\r\n", nullptr, rtl::EncodeDate(2021, 4, 1)},
        // A table every year has, gone whole while the others are there: not a new year.
        MainOpenDamage{"HeaderTableRemoved", "head",
                       [](const fs::path& Dat, const fs::path& Idx, const fs::path& Folder) {
                         fs::remove(Dat);
                         fs::remove(Idx);
                         fs::remove(MainOpenDamageTest::FileIn(Folder, "head", ".blb"));
                       },
                       "会計の基本情報（Head.dat）：ファイルがすべてありません。テーブルごと失われています",
                       "次のテーブルはデータファイルがないため、新しく作らずにそのままにしました。"
                       "データ修復を実行してください。\r\n　会計の基本情報（Head.dat）"},
        MainOpenDamage{"DepartmentsCutToHalf", "bumon",
                       [](const fs::path& Dat, const fs::path&, const fs::path&) {
                         fs::resize_file(Dat, fs::file_size(Dat) / 2);
                       },
                       "部門（BUMON.dat）：ファイルの管理情報が壊れています"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A journal whose data file is gone is not made anew over its index when the repair is
// put off: the user is told that the table was left as it is.
TEST_F(MainTest, AJournalWithoutItsDataFileIsNotMadeAnew) {
  DM->KOLVEXDatabase1->CloseDataSets();
  const fs::path dat = MainOpenDamageTest::FileIn(data.path(), "denpyou1", ".dat");
  fs::remove(dat);
  driver.AnswerBox(ui::mrNo);
  Main();
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[1].Text,
            "次のテーブルはデータファイルがないため、新しく作らずにそのままにしました。データ修復を実行してください。"
            "\r\n　仕訳（denpyou1.dat）");
  EXPECT_FALSE(fs::exists(dat));
}

// ---- the maker's site --------------------------------------------------------------------

TEST_F(MainTest, AnUpdaterThatCannotBeDownloadedIsToldAndNothingStarts) {
  shell_testing::TestHttpServer server;
  SetSiteBase(server.Url("/"));
  Tmain& m = Main();
  driver.AnswerBox(ui::mrYes);
  m.BtnUP->Click();
  SetSiteBase("");
  EXPECT_EQ(driver.Boxes().back().Text, "バージョンアップが正常に出来ませんでした。");
  EXPECT_FALSE(fs::exists(program.file("dload")));
}

TEST_F(MainTest, TheUpdaterAndTheSupportToolStartFromTheProgramFolder) {
  testing::ScriptServer server;
  SetSiteBase(server.Url());
  Tmain& m = Main();
  bool closed = false;
  m.OnClose = [&](db::TComponent*, ui::TCloseAction&) { closed = true; };

  driver.AnswerBox(ui::mrNo);
  m.BtnUP->Click();
  EXPECT_FALSE(fs::exists(program.file("dload")));

  driver.AnswerBox(ui::mrYes);
  m.BtnUP->Click();
  const std::vector<std::string> updater = server.WaitForArguments("dload");
  EXPECT_EQ(updater, (std::vector<std::string>{server.Url() + "download/linux/Morvix1", ""}));
  EXPECT_TRUE(closed) << "the updater takes over";

  closed = false;
  driver.AnswerBox(ui::mrYes);
  m.BtnREM->Click();
  EXPECT_TRUE(server.WaitForArguments("TeamViewerQS").empty());
  EXPECT_FALSE(closed);
  SetSiteBase("");
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/download/linux/dload",
                                                          "/download/linux/TeamViewerQS"}));
  EXPECT_EQ(driver.Boxes().size(), 3u) << "the questions only";
}

TEST_F(MainTest, ASupportToolThatCannotBeDownloadedIsTold) {
  shell_testing::TestHttpServer server;
  SetSiteBase(server.Url("/"));
  Tmain& m = Main();
  driver.AnswerBox(ui::mrYes);
  m.BtnREM->Click();
  SetSiteBase("");
  EXPECT_EQ(driver.Boxes().back().Text, "メンテナンスツールが正常に出来ませんでした。");
}

TEST_F(MainTest, TheHomePageOpensInTheBrowserAndTheProgramCloses) {
  testing::LineRecordingOpener opener;
  SetSiteBase("http://127.0.0.1:9/");
  Tmain& m = Main();
  bool closed = false;
  m.OnClose = [&](db::TComponent*, ui::TCloseAction&) { closed = true; };
  driver.AnswerBox(ui::mrCancel);
  m.BtnHP->Click();
  EXPECT_FALSE(closed);
  driver.AnswerBox(ui::mrYes);
  m.BtnHP->Click();
  SetSiteBase("");
  EXPECT_TRUE(closed);
  EXPECT_EQ(opener.Recorded(), "http://127.0.0.1:9/\n");
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
}

// ---- a year the user may only read ------------------------------------------------------

constexpr uid_t kReader = 60001;
constexpr int kCannotSwitch = 77;

// A year the user may only read (another user's folder, an archive on a read-only share):
// it opens for reading and printing with one message that says so and why, and each
// command that would write it says so before its window takes any input. The user is a
// child process that switches to an id of its own; the year stays root's.
class ReadOnlyYearTest : public MainTest {
 protected:
  // Runs Body as the reader (the program folder his, the year root's and closed to his
  // writes), with what Body writes to the report given back; skipped where the machine
  // does not let a child switch users.
  std::string AsReader(const std::function<void(std::ofstream&)>& Body) {
    DM->KOLVEXDatabase1->CloseDataSets();
    DM->KOLVEXDatabase1->Close();
    DM->KOLVEXDatabase2->CloseDataSets();
    DM->KOLVEXDatabase2->Close();
    for (const fs::path& p : {program.path(), data.path()}) fs::permissions(p, fs::perms(0755));
    for (const auto& e : fs::recursive_directory_iterator(program.path())) (void)::chown(e.path().c_str(), kReader, kReader);
    (void)::chown(program.path().c_str(), kReader, kReader);
    const std::string report = program.file("report.txt");
    QThreadPool::globalInstance()->waitForDone(10000);
    testing_support::ChildProcess child([&]() -> int {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kReader, kReader, kReader) != 0 ||
          ::setresuid(kReader, kReader, kReader) != 0)
        return kCannotSwitch;
      ::setenv("HOME", program.path().c_str(), 1);
      // The suite's temporary folder is root's: the reader gets one of his own, as a user has.
      const fs::path temporary = program.path() / "tmp";
      fs::create_directories(temporary);
      ::setenv("TMPDIR", temporary.c_str(), 1);
      std::ofstream out(report, std::ios::binary);
      Body(out);
      return out ? 0 : 3;
    });
    const int result = child.Join(std::chrono::seconds(120));
    if (result == kCannotSwitch) return "\x01";
    EXPECT_EQ(result, 0) << "the reader's program crashed, hung or could not write its report";
    std::ifstream in(report, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ReadOnlyYearTest, OpensToBeReadWithOneMessageAndEveryWritingCommandSaysSoFirst) {
  for (const char* form : {"TInput3", "Tinput4", "Thead", "TReIndex", "TBumonInOut", "TShinnendo", "Tmotocyou"})
    standIns.Register(form);
  standIns.StartForm("Tkikan1B", ui::mrOk);
  const std::string told = AsReader([&](std::ofstream& Out) {
    main = ui::TForm::Create<Tmain>(nullptr);
    main->DBGrid1->SetDataSource(DM->DS_Bumon);
    const bool opened = main->OpenDataFolder();
    Out << "opened " << opened << "\n";
    for (const ui::BoxRecord& b : driver.Boxes()) Out << "box " << b.Text << "\n";
    Out << "departments " << DM->BumonTB->RecordCount() << "\n";
    // Each command that would write the year: one message, no window.
    DM->BumonTB->Open();
    DM->BumonTB->FindKey({db::Variant(int32_t(1))});
    for (ui::TButton* command : std::initializer_list<ui::TButton*>{main->Button21, main->Button8, main->Button11, main->BitBtn31, main->Button4,
                                 main->Button31}) {
      const size_t boxes = driver.Boxes().size(), windows = standIns.Log().size();
      command->Click();
      Out << "command " << command->Caption() << " boxes " << driver.Boxes().size() - boxes << " windows "
          << standIns.Log().size() - windows;
      if (driver.Boxes().size() > boxes) Out << " " << driver.Boxes().back().Text;
      Out << "\n";
    }
    // The ledger is read and printed as ever.
    const size_t opened2 = standIns.Log().size();
    main->Button22->Click();
    for (size_t i = opened2; i < standIns.Log().size(); ++i) Out << "ledger " << standIns.Log()[i].Name << "\n";
  });
  if (told == "\x01") GTEST_SKIP() << "This machine does not let a child switch to uid " << kReader;
  // Opened, with one message naming the folder, its owner and its mode, and no failure.
  EXPECT_NE(told.find("opened 1\n"), std::string::npos) << told;
  EXPECT_EQ(told.find("データフォルダを開く途中で"), std::string::npos) << told;
  const std::string folderName = data.path().filename().string();
  const std::string expected = "box このデータフォルダは読み取り専用で開きました。見ることと印刷はできますが、"
                               "入力・設定・修復などデータを書き換える処理はできません。\r\n　理由：フォルダ " +
                               folderName + "（所有者 root、グループ root、権限 rwxr-xr-x）に書き込むことが許可されていません\n";
  EXPECT_EQ(told.substr(0, told.find("departments")), "opened 1\n" + expected) << told;
  EXPECT_NE(told.find("departments 4\n"), std::string::npos) << told;
  for (const char* command : {"振替仕訳入力", "現金・預金入力", "会計期首", "破損ファイルの修復", "部門別データの入力・出力",
                              "新年度更新処理"})
    EXPECT_NE(told.find(std::string("command ") + command +
                        " boxes 1 windows 0 このデータフォルダは読み取り専用のため、この処理はできません"),
              std::string::npos)
        << command << "\n"
        << told;
  EXPECT_NE(told.find("ledger Tkikan1B\nledger Tmotocyou\n"), std::string::npos) << told;
}

// The facts a refusal names: owner, group and mode, read from the file itself.
TEST_F(ReadOnlyYearTest, AccessFactsNameTheOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "Giving a file to another user needs root; this test runs as uid " << ::geteuid();
  const std::string file = data.file("facts.dat");
  std::ofstream(file) << "x";
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(AccessFacts(file), "所有者 root、グループ root、権限 rw-r-----");
  ASSERT_EQ(::chown(file.c_str(), 60001, 60010), 0);
  const passwd* named = ::getpwuid(60001);
  const group* grouped = ::getgrgid(60010);
  EXPECT_EQ(AccessFacts(file), std::string("所有者 ") + (named != nullptr ? named->pw_name : "60001") + "、グループ " +
                                   (grouped != nullptr ? grouped->gr_name : "60010") + "、権限 rw-r-----");
  EXPECT_EQ(AccessFacts(data.file("none.dat")), "");
}

// A year opened to be read only, because none of its tables could be written, is opened
// again for writing by the menu's next command once the rights are back, as a year is
// opened and on the department the user was on: the command's window opens and what he
// saves there is on disk. While the rights are not back, the command is refused as before.
TEST_F(MainTest, AYearOpenedReadOnlyIsOpenedForWritingByTheNextCommandOnceItsRightsAreBack) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(data.path())) {
    const std::string extension = e.path().extension().string();
    if (extension == ".dat" || extension == ".idx" || extension == ".blb") tables.push_back(e.path());
  }
  ASSERT_FALSE(tables.empty());
  const auto rights = [&](fs::perms Mode) {
    for (const fs::path& f : tables) fs::permissions(f, Mode);
  };
  rights(fs::perms(0444));
  Tmain& m = Main();
  ASSERT_FALSE(ReadOnlyYear.empty());
  OnDepartment(2);
  const auto taxOf = [&] { return QueryRows("AAA", "SELECT PM3 FROM head")[0].at("PM3"); };
  ASSERT_EQ(taxOf(), "");

  size_t boxes = driver.Boxes().size();
  m.Button11->Click();
  ASSERT_EQ(driver.Boxes().size(), boxes + 1);
  EXPECT_NE(driver.Boxes().back().Text.find("読み取り専用のため、この処理はできません"), std::string::npos)
      << driver.Boxes().back().Text;

  rights(fs::perms(0644));
  bool shown = false;
  driver.AnswerModal<Thead>([&](Thead& h) {
    shown = true;
    QList<QRadioButton*> taxes = h.RadioGroup3->Widget()->findChildren<QRadioButton*>();
    ASSERT_GT(taxes.size(), 1);
    QTest::mouseClick(taxes[1], Qt::LeftButton, Qt::NoModifier, QPoint(5, taxes[1]->height() / 2));
    h.Close();
  });
  boxes = driver.Boxes().size();
  m.Button11->Click();
  EXPECT_TRUE(shown);
  EXPECT_EQ(driver.Boxes().size(), boxes) << driver.Boxes().back().Text;
  EXPECT_TRUE(ReadOnlyYear.empty());
  EXPECT_EQ(taxOf(), "1");
  ASSERT_TRUE(DM->BumonTB->Active());
  EXPECT_EQ(DM->BumonTB->FieldByName("code")->AsInteger(), 2) << "the department the user was on";
}

// A year opened to be read only, and opened again for writing by the next command once
// its rights are back, tells each notice of its opening once. The damage told while the
// year could only be read is not told again to a view-only login, for whom nothing about
// it has changed; to a user who may repair it now, the repair is asked once, and nothing
// is written before his answer. The ratios of an older year are converted, and said so,
// by the opening that may write them, not tried first by the one that could not.
TEST_F(MainTest, AYearOpenedAgainForWritingTellsEachNoticeOfItsOpeningOnce) {
  standIns.Register("Tmotocyou");
  standIns.StartForm("Tkikan1B", ui::mrOk);
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(data.path())) {
    const std::string extension = e.path().extension().string();
    if (extension == ".dat" || extension == ".idx" || extension == ".blb") tables.push_back(e.path());
  }
  const auto rights = [&](fs::perms Mode) {
    for (const fs::path& f : tables) fs::permissions(f, Mode);
  };
  AddRatioRow("52300", "建物賃借料", {60, 40}, 100);
  const auto ratios = [&] {
    const std::vector<testing::Row> rows = QueryRows("AAA", "SELECT 合計, bumon1, bumon2 FROM anbunwari WHERE code='52300'");
    return rows.empty() ? std::string("(none)") : rows[0].at("合計") + " " + rows[0].at("bumon1") + " " + rows[0].at("bumon2");
  };
  const auto count = [](const std::vector<std::string>& Texts, const std::string& Part) {
    return std::count_if(Texts.begin(), Texts.end(), [&](const std::string& t) { return t.find(Part) != std::string::npos; });
  };
  const std::string damaged = "次のテーブルのファイルが壊れています。\r\n　仕訳（denpyou1.dat）";
  const std::string repairQuestion = "データ修復を今すぐ実行しますか。";
  const std::string converted = "按分割を100分率から1000分率に変更しましたので";
  const struct {
    const char* Name;
    int ViewOnly;
    long Damage, Questions;  // the boxes naming the damage, and those asking for the repair
  } cases[] = {{"見るだけの利用者", 1, 1, 0}, {"書き込める利用者", 0, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (main != nullptr) main->Release();
    main = nullptr;
    DM->KOLVEXDatabase1->CloseDataSets();
    Exec("AAA", "UPDATE anbunwari SET 合計 = 100, bumon1 = 60, bumon2 = 40 WHERE code = '52300'");
    DM->KOLVEXDatabase1->CloseDataSets();
    fs::resize_file(data.path() / "denpyou1.idx", 0);
    const std::string damagedIndex = [&] {
      std::ifstream in(data.path() / "denpyou1.idx", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ReadOnlySession = c.ViewOnly;
    rights(fs::perms(0444));
    const size_t first = driver.Boxes().size();
    const size_t windows = standIns.Log().size();
    Tmain& m = Main();
    ASSERT_FALSE(ReadOnlyYear.empty());
    OnDepartment(1);
    EXPECT_EQ(ratios(), "100 60 40") << "nothing written while the year may only be read";
    rights(fs::perms(0644));
    const size_t opened = driver.Boxes().size();
    driver.AnswerBox(ui::mrNo);  // the repair question, where it is asked
    m.Button22->Click();
    std::vector<std::string> texts;
    for (size_t i = first; i < driver.Boxes().size(); ++i) texts.push_back(driver.Boxes()[i].Text);
    std::vector<std::string> reopening(texts.begin() + long(opened - first), texts.end());
    if (c.Questions == 0) driver.DropAnswers();
    EXPECT_TRUE(ReadOnlyYear.empty()) << "opened again for writing";
    for (const std::string& t : texts) EXPECT_EQ(count(texts, t), 1) << "told twice: " << t;
    EXPECT_EQ(count(texts, damaged), c.Damage);
    EXPECT_EQ(count(reopening, repairQuestion), c.Questions);
    EXPECT_EQ(count(texts, converted), 1);
    EXPECT_EQ(count(reopening, converted), 1) << "converted by the opening that may write the ratios";
    EXPECT_EQ(count(texts, "データフォルダを開く途中で"), 0);
    EXPECT_EQ(ratios(), "1000 600 400");
    if (c.Questions != 0) {
      std::ifstream in(data.path() / "denpyou1.idx", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damagedIndex) << "the damaged table is left as it was";
    }
    ASSERT_EQ(standIns.Log().size(), windows + 2) << "the ledger's period and the ledger";
    EXPECT_EQ(standIns.Log().back().Name, "Tmotocyou");
    ReadOnlySession = 0;
  }
}

}  // namespace
}  // namespace app
