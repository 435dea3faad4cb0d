// The whole program run by its start routine, every modal step answered: the first start
// in an empty program folder, a renamed program file, a refused login, a view-only
// login, the department carried from run to run, and a data folder of the oldest format
// converted or left.
#include "app/core/ProgramStart.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/core/CoreForms.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_Fanc.h"
#include "app/core/U_PW.h"
#include "app/core/U_main.h"
#include "app/core/app_testing.h"
#include "app/core/old_folder_testing.h"
#include "app/core/program_testing.h"
#include "engine/components/table.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class StartTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RegisterCoreForms();
    std::ofstream(program.file("Morvix1")) << "#!/bin/sh\n";
  }
  // A year of two input departments under the total, last left at department 2; logged in.
  void YearOfTwoDepartmentsLeftAtTheSecond() {
    AddRow("HM", "headM", {{"PathName1", data.str()}, {"PM12", int32_t(2)}});
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))}});
    AddDepartment(0, "合計", false);
    AddDepartment(1, "本堂会計", true);
    AddDepartment(2, "墓地会計", true);
    Login();
  }

  // The program makes its own data module and schema form: the fixture's leave first.
  void Detach() {
    MakeTable->Release();
    MakeTable = nullptr;
    delete DM;
    DM = nullptr;
  }
  // After the run: a data module to read the program folder and the data folder Data.
  void Reattach(const std::string& Data) {
    DM = new TDM(nullptr);
    DataDir = Data;
    WorkDir = ProgramDir + "/WKData/";
    DM->DataPath();
  }
  // Runs the program in Folder. Once the start-up is over and the message loop runs,
  // WhileOpen acts on the main window, which then closes. True when that point was
  // reached (the start-up did not end the program itself).
  bool Run(const std::string& Folder, const std::function<void(Tmain&)>& WhileOpen = nullptr) {
    Detach();
    return testing::RunProgramWhileOpen(Folder, WhileOpen);
  }
  void Login(const std::string& Entry = "") {
    driver.AnswerModal<TPW>([Entry](TPW& f) {
      if (!Entry.empty()) {
        f.Edit1->SelectAll();
        Type(QString::fromStdString(Entry));
      }
      Key(Qt::Key_Return);
    });
  }
  // A first start: the login, then Typed over the folder dialog's box ended with the key
  // Last, after Check looked at the dialog.
  void AnswerFirstStart(const std::string& Typed, Qt::Key Last, const std::function<void(TDataPath&)>& Check = {}) {
    Login();
    driver.AnswerModal<TDataPath>([Typed, Last, Check](TDataPath& f) {
      if (Check) Check(f);
      f.Edit1->SetFocus();
      f.Edit1->SelectAll();
      Type(QString::fromStdString(Typed));
      Key(Last);
    });
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const ui::BoxRecord& b : driver.Boxes()) texts.push_back(b.Text);
    return texts;
  }
};

TEST_F(StartTest, FirstStartAsksForTheFolderCreatesItsTablesAndShowsTheSettings) {
  testing_support::TempDir fresh;
  std::ofstream(fresh.file("Morvix1")) << "#!/bin/sh\n";
  rtl::FixedClock today(rtl::EncodeDate(2022, 2, 15));
  AnswerFirstStart("2023", Qt::Key_Return, [](TDataPath& f) {
    EXPECT_EQ(f.Label1->Caption(), "(例１) 2021/");
    EXPECT_EQ(f.Edit1->Text(), "2021/") << "the default year offered";
  });
  driver.AnswerBox(ui::mrYes);
  int page = -1;
  bool levelNames = false, chart = false;
  std::string caption, title, buildDate;
  EXPECT_TRUE(Run(fresh.path().string(), [&](Tmain& m) {
    levelNames = Fanc != nullptr;
    chart = m.BitBtn13->Enabled();
    page = m.PageControl1->ActivePageIndex();
    caption = m.Caption();
    title = m.Panel1->Caption();
    buildDate = m.L3->Caption();
  }));
  EXPECT_EQ(page, 0);
  EXPECT_TRUE(levelNames) << "the account level names are made at start";
  EXPECT_TRUE(chart) << "the account master is registered";
  EXPECT_EQ(caption, "データパス名【2023/】");
  EXPECT_EQ(title, "もるぺ会計");
  EXPECT_EQ(ui::Application->Title(), "もるぺ会計");
  EXPECT_EQ(buildDate, "最新更新日2022年03月08日");

  Reattach(fresh.file("2023") + "/");
  EXPECT_EQ(ProgramDir, fresh.path().string());
  EXPECT_EQ(QueryRows("HM", "SELECT PathName1 FROM headM")[0].at("PathName1"), "2023/");
  for (const char* table : {"kamoku", "kamoku2", "kamoku3", "Mkamoku", "Mkamoku2", "hojokamoku",
                            "Mhojokamoku", "head", "denpyou1", "BUMON", "kariire", "zaisan",
                            "Regist2", "anbunwari", "convhojokamoku", "convkamoku", "convkamoku2",
                            "convBUMON", "yosancyuki", "syohizei"})
    EXPECT_TRUE(TableExists("AAA", table)) << table;
  EXPECT_TRUE(TableExists("WWW", "denpyou1"));
  const testing::Row year = QueryRows("AAA", "SELECT * FROM head")[0];
  EXPECT_EQ(year.at("会計期首"), "2021/04/01");
  EXPECT_EQ(year.at("自期日"), "2021/04/01");
  EXPECT_EQ(year.at("至期日"), "2022/03/31");
  EXPECT_EQ(year.at("PM1"), "1");
  EXPECT_EQ(year.at("PM2"), "1");
}

// Without a year to open there is nothing to go on with: Escape in the first start's
// folder dialog ends the program as a cancelled login does, making and storing nothing.
TEST_F(StartTest, EscapeInTheFirstStartsFolderDialogEndsTheProgram) {
  testing_support::TempDir fresh;
  std::ofstream(fresh.file("Morvix1")) << "#!/bin/sh\n";
  rtl::FixedClock today(rtl::EncodeDate(2022, 2, 15));
  AnswerFirstStart("2023", Qt::Key_Escape);
  EXPECT_FALSE(Run(fresh.path().string()));
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_FALSE(std::filesystem::exists(fresh.file("2023")));
  EXPECT_FALSE(std::filesystem::exists(fresh.file("2021")));
}

TEST_F(StartTest, ARenamedProgramFileEndsTheProgramAtOnce) {
  testing_support::TempDir renamed;
  std::ofstream(renamed.file("Morvix1.old")) << "#!/bin/sh\n";
  EXPECT_FALSE(Run(renamed.path().string()));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "実行プログラムのファイル名が変更されているために実行できません。\r\n"
                            "ファイル名を　Morvix1 に戻して実行してください。"});
  EXPECT_FALSE(fs::exists(renamed.file("headM.dat"))) << "nothing further ran";
}

TEST_F(StartTest, AWrongPasswordEndsTheProgram) {
  AddRow("HM", "headM", {{"PathName1", data.str()}});
  Login("1111");
  EXPECT_FALSE(Run(program.path().string()));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ユーザーパスワードが違いますので、終了します。"});
}

TEST_F(StartTest, AViewOnlyLoginDisablesExactlyTheChangingCommands) {
  AddRow("HM", "headM", {{"PathName1", data.str()}, {"PM4", int32_t(0)}});
  Login("00000");
  std::map<std::string, bool> enabled;
  EXPECT_TRUE(Run(program.path().string(), [&](Tmain& m) {
    for (const char* name : {"Button21", "Button8", "Button11", "Button12", "Button13", "Button31",
                             "Button2", "Button4", "BitBtn12", "BitBtn13", "BitBtn14", "BitBtn31",
                             "BitBtn11", "BtnHP", "BtnUP", "BtnREM", "BitBtn1"})
      enabled[name] = dynamic_cast<ui::TControl*>(m.FindComponent(name))->Enabled();
  }));
  for (const char* name : {"Button21", "Button8", "Button11", "Button12", "Button13", "Button31",
                           "Button2", "Button4", "BitBtn12", "BitBtn13", "BitBtn14", "BitBtn31"})
    EXPECT_FALSE(enabled[name]) << name;
  for (const char* name : {"BitBtn11", "BtnHP", "BtnUP", "BtnREM", "BitBtn1"})
    EXPECT_TRUE(enabled[name]) << name;
  EXPECT_EQ(ReadOnlySession, 1);
}

TEST_F(StartTest, TheDepartmentCurrentAtClosingIsWhereTheNextRunStarts) {
  YearOfTwoDepartmentsLeftAtTheSecond();
  int first = -1;
  EXPECT_TRUE(Run(program.path().string(), [&](Tmain& m) {
    EXPECT_EQ(m.PageControl1->ActivePageIndex(), 1) << "the main menu";
    first = DM->BumonTB->FieldByName("code")->AsInteger();
    // The user goes to department 1 and to the settings page, which makes it current.
    DM->BumonTB->Prior();
    m.PageControl1->SelectNextPage(false);
    EXPECT_EQ(m.PageControl1->ActivePageIndex(), 0);
  }));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(BumonCode, "1");
  Reattach(data.str());
  EXPECT_EQ(QueryRows("HM", "SELECT PM12 FROM headM")[0].at("PM12"), "1");
}

// An error no window catches reaches the user through the program's own handler: the
// cause in Japanese, the engine's text kept as the detail line.
TEST_F(StartTest, AnErrorNoWindowCatchesIsToldWithItsCauseInJapanese) {
  YearOfTwoDepartmentsLeftAtTheSecond();
  EXPECT_TRUE(Run(program.path().string(), [&](Tmain& m) {
    ASSERT_EQ(DM->BumonTB->FieldByName("code")->AsInteger(), 2);
    // Another part of the program holds department 2 while the user clicks it in the
    // grid, which marks it as an input department.
    TKOLVEXTable& other = Table("AAA", "BUMON");
    other.Open();
    ASSERT_TRUE(other.FindKey({db::Variant(int32_t(2))}));
    other.Edit();
    const ui::TRect cell = m.DBGrid1->CellRect(m.DBGrid1->Col(), m.DBGrid1->Row());
    QTest::mouseClick(static_cast<QAbstractScrollArea*>(m.DBGrid1->Widget())->viewport(), Qt::LeftButton,
                      Qt::NoModifier, QPoint(cell.Left + 3, cell.Top + 3));
    other.Cancel();
    other.Close();
  }));
  ASSERT_FALSE(driver.Boxes().empty());
  const ui::BoxRecord& box = driver.Boxes().back();
  EXPECT_EQ(box.Kind, ui::mtError);
  EXPECT_TRUE(box.Text.starts_with("他の利用者や処理が使用中のため、書き込めませんでした")) << box.Text;
  EXPECT_NE(box.Text.find("\r\n（詳細: KOLVEX Engine Error # "), std::string::npos) << box.Text;
  EXPECT_EQ(ui::Application->OnExceptionText, nullptr) << "the program's words end with its run";
}

class OldFolderStartTest : public StartTest {
 protected:
  void SetUp() override {
    StartTest::SetUp();
    testing::WriteOldBooks(old.str());
    AddRow("HM", "headM", {{"PathName1", old.str()}});
    Login();
  }
  std::string KamokuVersion() {
    TKOLVEXTable& t = Table("AAA", "kamoku");
    return t.VersionNum();
  }
  testing_support::TempDir old;
};

TEST_F(OldFolderStartTest, ConvertedAfterTheQuestionAndTheProgramEnds) {
  driver.AnswerBox(ui::mrYes);
  EXPECT_FALSE(Run(program.path().string()));
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "このデータはバージョンが異なるので、実行できません。終了します。",
                            "新しいバージョンへデータ変更してもよいでしょうか。"}));
  Reattach(old.str());
  EXPECT_EQ(QueryRows("HM", "SELECT PathName1 FROM headM")[0].at("PathName1"), old.str());
  EXPECT_NE(KamokuVersion(), "3.00");
  EXPECT_TRUE(QueryRows("AAA", "SELECT code FROM BUMON WHERE code = 3").empty()) << "the nameless row";
  EXPECT_EQ(QueryRows("AAA", "SELECT F4 FROM BUMON WHERE code = 5")[0].at("F4"), "2");
  EXPECT_EQ(QueryRows("AAA", "SELECT bumon4 FROM anbunwari WHERE code = '52300'")[0].at("bumon4"), "500");
  EXPECT_EQ(QueryRows("AAA", "SELECT 会計期首 FROM head")[0].at("会計期首").empty(), false)
      << "the opening went on after the conversion";
}

TEST_F(OldFolderStartTest, LeftAsItWasWhenTheUserDeclines) {
  driver.AnswerBox(ui::mrNo);
  EXPECT_FALSE(Run(program.path().string()));
  EXPECT_EQ(BoxTexts().back(),
            "データのバージョンが異なるので、このソフトでは実行できませんので、終了します。");
  Reattach(old.str());
  EXPECT_EQ(QueryRows("HM", "SELECT PathName1 FROM headM")[0].at("PathName1"), "");
  EXPECT_EQ(KamokuVersion(), "3.00");
}

}  // namespace
}  // namespace app
