// The department data exchange over real folders: the open folder refused under another
// spelling, the export of two departments into a new folder, the import that replaces one
// department's lines, and an import failure that leaves the open folder as it was.
#include "app/core/U_BumonInOut.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/core/U_MakeTable.h"
#include "app/core/app_testing.h"
#include "app/core/bumon_inout_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::Row;

using app::testing::Click;

class BumonInOutTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddAccount("01000", "現金");
    for (int d = 1; d <= 4; ++d) {
      AddDepartment(d, "部門" + std::to_string(d), true, 1, {{"F15", int32_t(d == 2 || d == 3 ? 1 : 0)}});
      AddDeptAccount(d, "01000", "現金");
      testing::VoucherLine l;
      l.SNo = d;
      l.FlgT = d;
      l.tekiyou1 = "元" + std::to_string(d);
      AddVoucherLine(l);
    }
  }

  void Show(const std::string& Path, const std::function<void(TBumonInOut&)>& Act) {
    testing::ShowBumonInOut(driver, Path, Act);
  }

  std::string Lines(const std::string& Database) {
    std::string s;
    for (const Row& r : QueryRows(Database, "Select FlgT, tekiyou1 From denpyou1 Order By tekiyou1"))
      s += r.at("FlgT") + ":" + r.at("tekiyou1") + " ";
    return s;
  }
};

TEST_F(BumonInOutTest, ExportToOpenFolderUnderRelativeSpellingIsRefused) {
  const std::string relative = fs::relative(data.path(), fs::current_path()).string() + "/./";
  Show(relative, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);
    Click(m.Button1);
    EXPECT_EQ(driver.Boxes().back().Text, "データパス名の設定が間違っていますので、この処理は中止します。");
  });
  EXPECT_EQ(Lines("AAA"), "1:元1 2:元2 3:元3 4:元4 ");
}

TEST_F(BumonInOutTest, ExportTwoDepartmentsThenImportOneReplacesItsLines) {
  const std::string other = (program.path() / "other" / "2005nen").string() + "/";
  Show(other, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);  // export
    driver.AnswerBox(ui::mrYes);  // create the folder
    Click(m.Button1);
    EXPECT_EQ(m.ModalResult(), ui::mrOk);
  });
  EXPECT_EQ(Lines(other), "2:元2 3:元3 ");
  std::string names;
  for (const Row& r : QueryRows(other, "Select code, Bumonmei From BUMON Order By code"))
    names += r.at("code") + ":" + r.at("Bumonmei") + " ";
  EXPECT_EQ(names, "0:合　計 1: 2:部門2 3:部門3 4: ");
  // The path box is remembered.
  DM->HeadM->Open();
  EXPECT_EQ(DM->HeadM->FieldByName("PathName3")->AsString(), other);
  DM->HeadM->Close();

  // Department 2 keeps its books elsewhere: one line changed, one added.
  Exec(other, "Update denpyou1 Set tekiyou1='先2' where FlgT=2");
  AddRow(other, "denpyou1", {{"SNo", int32_t(9)}, {"Sub_No", int32_t(1)}, {"FlgT", int32_t(2)}, {"tekiyou1", "先2b"}});
  Exec("AAA", "Update BUMON Set F15=0 where code=3");
  Show(other, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);
    Click(m.Button2);
    EXPECT_EQ(m.ModalResult(), ui::mrOk);
  });
  EXPECT_EQ(Lines("AAA"), "1:元1 3:元3 4:元4 2:先2 2:先2b ");
}

// Each question before the exchange answers No to a hurried Return: the export leaves the
// other folder as it was, the import and the emptying of a department the open one.
TEST_F(BumonInOutTest, ReturnOnAnyExchangeQuestionKeepsBothFolders) {
  const std::string other = (program.path() / "other" / "2005nen").string() + "/";
  Show(other, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);  // export
    driver.AnswerBox(ui::mrYes);  // create the folder
    Click(m.Button1);
  });
  Exec(other, "Update denpyou1 Set tekiyou1='先3' where FlgT=3");  // an import would bring it
  Exec("AAA", "Update denpyou1 Set tekiyou1='今2' where FlgT=2");  // an export would take it
  struct Case {
    const char* What;
    ui::TButton* TBumonInOut::*Button;
    int YesFirst;  // questions answered Yes before the one answered by Return
    std::function<void()> Prepare;
  };
  const std::vector<Case> cases{
      {"export", &TBumonInOut::Button1, 0, [] {}},
      {"import", &TBumonInOut::Button2, 0, [] {}},
      {"emptying a department", &TBumonInOut::Button2, 1,
       [&] { Exec(other, "Delete From denpyou1 where FlgT=2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Prepare();
    const std::string here = Lines("AAA"), there = Lines(other);
    const size_t before = driver.Boxes().size();
    Show(other, [&](TBumonInOut& m) {
      for (int i = 0; i < c.YesFirst; ++i) driver.AnswerBox(ui::mrYes);
      driver.AnswerBoxWithReturn();
      Click(m.*c.Button);
    });
    ASSERT_EQ(driver.Boxes().size(), before + c.YesFirst + 1);
    EXPECT_EQ(Lines("AAA"), here);
    EXPECT_EQ(Lines(other), there);
  }
  EXPECT_NE(driver.Boxes().back().Text.find("この部門の仕訳をすべて削除してよろしいですか？"), std::string::npos);
}

// The note's example, typed as it stands, names that folder: a full path of this system,
// from the user's home folder (set here, not the machine's).
TEST_F(BumonInOutTest, PathNoteShowsAFullPathOfThisSystem) {
  const char* kept = std::getenv("HOME");
  const std::string keptHome = kept != nullptr ? kept : "";
  const std::string home = (program.path() / "利用者").string();
  ::setenv("HOME", home.c_str(), 1);
  std::string note;
  Show("", [&](TBumonInOut& m) { note = m.Label1->Caption(); });
  if (kept != nullptr) ::setenv("HOME", keptHome.c_str(), 1);
  else ::unsetenv("HOME");
  const size_t from = note.find("\r\n") + 2;
  const std::string example = note.substr(from, note.find("\r\n", from) - from);
  EXPECT_EQ(example, home + "/会計データ/2005nen/");
  EXPECT_TRUE(fs::path(example).is_absolute());
  EXPECT_EQ(note.find("D:"), std::string::npos);
}

TEST_F(BumonInOutTest, EachEditionExchangesItsOwnTables) {
  AddRatioRow("41000", "寄付金", {250, 250, 250, 250});
  struct Case {
    const char* Edition;
    bool Fund;    // the fund chart and its balances go along
    bool Extras;  // ratios and assets go along
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"Morvix2", true, false}, {"Quilay2", false, false}, {"Sovrav1", false, false}, {"Dusorx4", true, true}}) {
    EditionCode = c.Edition;
    const std::string other = (program.path() / ("other" + std::to_string(++n))).string() + "/";
    Show(other, [&](TBumonInOut& m) {
      driver.AnswerBox(ui::mrYes);
      driver.AnswerBox(ui::mrYes);
      Click(m.Button1);
      EXPECT_EQ(m.ModalResult(), ui::mrOk) << c.Edition;
    });
    EXPECT_EQ(TableExists(other, "kamoku2"), c.Fund) << c.Edition;
    EXPECT_EQ(TableExists(other, "Mkamoku2"), c.Fund) << c.Edition;
    EXPECT_EQ(TableExists(other, "anbunwari"), c.Extras) << c.Edition;
    EXPECT_EQ(Lines(other), "2:元2 3:元3 ") << c.Edition;
    if (!c.Extras) continue;
    // Back in with the ratios ticked: the other folder's ratios replace the open one's.
    Exec(other, "Update anbunwari Set bumon2=300, bumon3=200");
    Show(other, [&](TBumonInOut& m) {
      m.CheckBox1->SetChecked(true);
      driver.AnswerBox(ui::mrYes);
      Click(m.Button2);
      EXPECT_EQ(m.ModalResult(), ui::mrOk) << c.Edition;
    });
    EXPECT_EQ(QueryRows("AAA", "Select bumon2, bumon3 From anbunwari").at(0).at("bumon2"), "300");
  }
}

TEST_F(BumonInOutTest, ImportFailureLeavesOpenFolderUnchanged) {
  const std::string other = (program.path() / "other").string() + "/";
  Show(other, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);
    driver.AnswerBox(ui::mrYes);
    Click(m.Button1);
  });
  Exec(other, "Update denpyou1 Set tekiyou1='先' ");
  FailurePoint = [](const std::string& P) {
    if (P == "BumonInOut.import") throw std::runtime_error("injected");
  };
  Show(other, [&](TBumonInOut& m) {
    driver.AnswerBox(ui::mrYes);
    Click(m.Button2);
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  });
  EXPECT_EQ(Lines("AAA"), "1:元1 2:元2 3:元3 4:元4 ");
}

}  // namespace
}  // namespace app
