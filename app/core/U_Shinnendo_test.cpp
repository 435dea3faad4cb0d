/*
 * Drives the new-year dialog end to end and then checks the folders, the tables and the shared
 * globals. The fixture registers carry-over steps that only record their arguments, so copying,
 * dates, switching to the new folder and falling back to the old one are covered, but not the
 * aggregation itself. Modal answers are queued before ShowModal, which returns only when the
 * dialog closes. Most tests then compare DataDir, PathName1 in headM and the PathRec rows, which
 * must either all move to the new folder or all stay on the old one.
 */
#include "app/core/U_Shinnendo.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/core/U_DataPath.h"
#include "app/core/app_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using rtl::EncodeDate;

// One recorded CarryDepartment call. Besides the three dates it keeps BumonID, WorkJournalReset
// and DataDir as they stood during the call; they are globals that the run changes, so reading
// them afterwards would show other values.
struct CarryCall {
  int bumon;
  rtl::TDateTime kdate, sdate, edate;
  int reset;
  std::string dataDir;
};

class ShinnendoTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    SetStart(EncodeDate(2021, 4, 1));
    // An existing headM row is updated rather than joined by a second one, because PathName1()
    // reads only the first row.
    if (Count("HM", "headM") == 0) AddRow("HM", "headM", {{"PathName1", DataDir}});
    else Exec("HM", "UPDATE headM SET PathName1 = '" + DataDir + "'");
    AddRow("HM", "PathRec", {{"No", int32_t(1)}, {"会計年度", std::string("2021 年度会計")}, {"データパス名", DataDir}});
    AddDepartment(1, "本堂会計", true);
    AddDepartment(2, "収益事業", true);
    AddDepartment(3, "墓地", true);  // added after the last department check
    // Deliberately one less than the three departments above: a run that looped up to BumonCount
    // would leave out department 3.
    BumonCount = 2;
    for (int b : {1, 3}) AddDeptAccount(b, "10100", "現金");
    AddDeptAccount(2, "10100", "現金");
    // Dated on the last day of the closed year. The failure test counts this line to see that the
    // tables are read from the old folder again.
    AddVoucherLine({.SNo = 1, .hizuke = EncodeDate(2022, 3, 31), .Lcode = "10100", .Lkingaku = 500});
    SetNewYearSteps({[this](rtl::TDateTime k, rtl::TDateTime s, rtl::TDateTime e) {
                       calls.push_back({BumonID, k, s, e, WorkJournalReset, DataDir});
                     },
                     [this](rtl::TDateTime e) { removedUpTo = e; }});
  }
  void TearDown() override {
    // The registered lambdas hold this fixture's pointer, so they must be gone before the fixture
    // is destroyed.
    SetNewYearSteps({});
    AppFixture::TearDown();
  }
  // Sets the first day of the fiscal year in the single head row, adding the row on the first
  // call. A test may call it again after SetUp and then takes the edit branch.
  void SetStart(rtl::TDateTime Start) {
    if (Count("AAA", "head") == 0) AddRow("AAA", "head", {{"会計期首", db::Variant::Date(Start)}});
    else {
      TKOLVEXTable& h = Table("AAA", "head");
      h.Open();
      h.Edit();
      h.FieldByName("会計期首")->SetAsDateTime(Start);
      h.Post();
      h.Close();
    }
  }
  // Shows the dialog, types the new folder and runs it, answering the question Yes and
  // any further boxes with Answers.
  ui::TModalResult Run(const std::string& NewFolder, std::vector<ui::TModalResult> Answers = {}) {
    auto* f = ui::TForm::Create<TShinnendo>(nullptr);
    driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
      s.Edit2->SetText(NewFolder);
      s.Button1->Click();
      // A dialog that the button did not close is cancelled here, so a failing run ends the test
      // instead of leaving ShowModal waiting.
      if (s.ModalResult() == ui::mrNone) s.BitBtn2->Click();
    });
    // The first box gets Yes; the entries of Answers serve the boxes after it, in order.
    driver.AnswerBox(ui::mrYes);
    for (ui::TModalResult a : Answers) driver.AnswerBox(a);
    const ui::TModalResult r = f->ShowModal();
    f->Release();
    return r;
  }
  std::string PathName1() { return QueryRows("HM", "SELECT PathName1 FROM headM").at(0).at("PathName1"); }
  // The folder itself is passed as the database in place of an alias, so a test can read the old
  // and the new folder whichever is current.
  std::string Start(const std::string& Folder) {
    return QueryRows(Folder, "SELECT 会計期首 FROM head").at(0).at("会計期首");
  }
  // Counts regular files of the top level only; subfolders and special files add 0.
  size_t FilesIn(const fs::path& Folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(Folder)) n += e.is_regular_file();
    return n;
  }

  std::vector<CarryCall> calls;
  // Stays 0 unless RemoveClosedYear was called.
  rtl::TDateTime removedUpTo = 0;
};

TEST_F(ShinnendoTest, BadOrExistingTargetsAreRefusedBeforeAnyCopy) {
  fs::create_directories(program.path() / "2022");
  struct Case {
    std::string folder;
    std::string message;
    std::vector<ui::TModalResult> answers;
  };
  // The existing folder needs no answer beyond the first Yes, while each malformed name needs one
  // more.
  const Case cases[] = {
      {"2022", "同名のデータフォルダが既に存在しますので、実行できません。", {}},
      {"20?22", "データパス名に誤りがありますので、訂正してください。", {ui::mrYes}},
      {"a*b", "データパス名に誤りがありますので、訂正してください。", {ui::mrYes}},
      {"x;y", "データパス名に誤りがありますので、訂正してください。", {ui::mrYes}},
      {"", "データパス名に誤りがありますので、訂正してください。", {ui::mrYes}},
  };
  const std::string old = DataDir;
  for (const Case& c : cases) {
    // The execute button closes the dialog also when it refuses the folder.
    EXPECT_EQ(Run(c.folder, c.answers), ui::mrOk) << c.folder;
    EXPECT_EQ(driver.Boxes().back().Text, c.message) << c.folder;
    EXPECT_EQ(DataDir, old);
    EXPECT_EQ(PathName1(), old);
  }
  // The folder that was already there must not have received any file either.
  EXPECT_TRUE(fs::is_empty(program.path() / "2022"));
  EXPECT_FALSE(fs::exists(program.path() / "20?22"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Count("HM", "PathRec"), 1);
}

TEST_F(ShinnendoTest, TheRunCarriesEveryDepartmentIntoTheNestedNewFolder) {
  const std::string old = DataDir;
  const size_t oldFiles = FilesIn(old);
  EXPECT_EQ(Run("years/2022"), ui::mrOk);
  // The typed name has no trailing slash, but DataDir, PathName1 and PathRec hold it with one.
  const std::string fresh = "years/2022/";
  ASSERT_TRUE(fs::is_directory(program.path() / "years" / "2022"));
  EXPECT_EQ(FilesIn(program.path() / "years" / "2022"), oldFiles);

  // Departments 1-3 all carried, department 3 although BumonCount predates it; the
  // boundary date is the last day of the closed year.
  ASSERT_EQ(calls.size(), 3u);
  // The year starts on 2021-04-01; one year later is 2022-04-01, and the day before that,
  // 2022-03-31, is the boundary passed as edate.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].bumon, i + 1);
    EXPECT_EQ(calls[i].kdate, EncodeDate(2021, 4, 1));
    EXPECT_EQ(calls[i].sdate, EncodeDate(2021, 4, 1));
    EXPECT_EQ(calls[i].edate, EncodeDate(2022, 3, 31));
    EXPECT_EQ(calls[i].reset, 1);
    EXPECT_EQ(calls[i].dataDir, fresh) << "the carry-over works in the new folder";
  }
  EXPECT_EQ(removedUpTo, EncodeDate(2022, 3, 31));
  // The flag was 1 in every recorded call and must be back at 0 once the run is over.
  EXPECT_EQ(WorkJournalReset, 0);

  EXPECT_EQ(DataDir, fresh);
  EXPECT_EQ(PathName1(), fresh);
  EXPECT_EQ(Start(program.str() + fresh), "2022/04/01");
  EXPECT_EQ(Start(old), "2021/04/01");
  const auto rec = QueryRows("HM", "SELECT No, 会計年度, データパス名 FROM PathRec ORDER BY No");
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].at("No"), "2");
  EXPECT_EQ(rec[1].at("会計年度"), "years/2022 年度会計");
  EXPECT_EQ(rec[1].at("データパス名"), fresh);
  // The work period is moved on as well: it begins at the new start and ends one day before the
  // start after that.
  const auto work = QueryRows("WWW", "SELECT 自期日, 至期日 FROM head");
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(work[0].at("自期日"), "2022/04/01");
  EXPECT_EQ(work[0].at("至期日"), "2023/03/31");
}

TEST_F(ShinnendoTest, AFailureInADepartmentLeavesEverythingOnTheOldFolder) {
  const std::string old = DataDir;
  // Throws at department 2, so department 1 has already been carried over in the new folder. That
  // makes the fallback undo a half-finished run; the single recorded call below confirms the point
  // reached.
  FailurePoint = [](const std::string& Point) {
    if (Point == "NewYearDepartment" && BumonID == 2) throw std::runtime_error("department 2 failed");
  };
  EXPECT_EQ(Run("years/2022"), ui::mrOk);
  EXPECT_NE(driver.Boxes().back().Text.find("department 2 failed"), std::string::npos);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(WorkJournalReset, 0);
  EXPECT_EQ(DataDir, old);
  EXPECT_EQ(PathName1(), old);
  EXPECT_EQ(Count("HM", "PathRec"), 1);
  // Checks the parent folder too: "years" was created only for this run and has to go together
  // with "2022" inside it.
  EXPECT_FALSE(fs::exists(program.path() / "years"));
  EXPECT_EQ(Start(old), "2021/04/01");
  EXPECT_EQ(Count("AAA", "denpyou1"), 1) << "the data module is back on the old folder";
}

TEST_F(ShinnendoTest, AFileThatCannotBeCopiedStopsTheRunBeforeTheCarryOver) {
  const std::string old = DataDir;
  // A named pipe is neither a regular file nor a folder, so the copy fails on it whatever rights
  // the test runs with.
  ASSERT_EQ(::mkfifo((old + "zz_pipe.dat").c_str(), 0600), 0);
  EXPECT_EQ(Run("2022"), ui::mrOk);
  EXPECT_EQ(driver.Boxes().back().Text,
            "データのコピーが出来ませんでしたので、新年度更新処理を中止します。\r\nzz_pipe.dat");
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(program.path() / "2022"));
  EXPECT_EQ(DataDir, old);
  EXPECT_EQ(PathName1(), old);
}

// A new folder typed inside the old one (or the old one by another spelling) is refused
// at once: nothing is created, nothing copied, and the old folder stays current.
TEST_F(ShinnendoTest, ANewFolderInsideTheOldOneIsRefusedAtOnce) {
  const std::string old = DataDir;
  // Counts entries of every kind, since a wrongly created target would show up as a folder and not
  // as a file.
  const size_t oldEntries = std::distance(fs::directory_iterator(DataFolderPath(old)), fs::directory_iterator());
  // The last spelling passes through x, which does not exist, and still ends up inside the old
  // folder, so a comparison of the resolved paths is needed.
  for (const std::string& folder : {old + "2022", old + "a/b/2022", old + "x/../2022"}) {
    EXPECT_EQ(Run(folder), ui::mrOk) << folder;
    EXPECT_EQ(driver.Boxes().back().Text,
              "新年度のデータフォルダを前年度のデータフォルダの中に作ることはできません。\r\n"
              "前年度のデータフォルダの外のフォルダ名を入れてください。")
        << folder;
  }
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(DataFolderPath(old)), fs::directory_iterator())),
            oldEntries);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(DataDir, old);
  EXPECT_EQ(PathName1(), old);
  EXPECT_EQ(Count("HM", "PathRec"), 1);
}

// Keyboard only: Enter takes the typed folder on to 実行 and Enter there runs the update;
// Esc leaves the dialog without a run.
TEST_F(ShinnendoTest, EnterMovesOnToTheRunAndEscLeaves) {
  auto* f = ui::TForm::Create<TShinnendo>(nullptr);
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    ASSERT_TRUE(s.Edit2->Focused());
    s.Edit2->SetText("2022");
    Key(Qt::Key_Return);
    // The first Enter must only move the focus; the second one, on the button, starts the run.
    EXPECT_TRUE(s.Button1->Focused());
    Key(Qt::Key_Return);
    if (s.ModalResult() == ui::mrNone) s.BitBtn2->Click();
  });
  driver.AnswerBox(ui::mrYes);
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  f->Release();
  EXPECT_TRUE(fs::is_directory(program.path() / "2022")) << "the run took the folder typed";

  f = ui::TForm::Create<TShinnendo>(nullptr);
  bool left = false;
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    s.Edit2->SetText("2023");
    Key(Qt::Key_Escape);
    // Noted before the fallback click below, which would otherwise close the dialog and hide an
    // Esc that did nothing.
    left = s.ModalResult() != ui::mrNone;
    if (!left) s.BitBtn2->Click();
  });
  f->ShowModal();
  f->Release();
  EXPECT_TRUE(left);
  EXPECT_FALSE(fs::exists(program.path() / "2023"));
}

// No to the question ends the command and closes the dialog; nothing is created.
TEST_F(ShinnendoTest, NoToTheQuestionClosesTheDialogWithoutARun) {
  auto* f = ui::TForm::Create<TShinnendo>(nullptr);
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    s.Edit2->SetText("2022");
    s.Button1->Click();
    if (s.ModalResult() == ui::mrNone) s.BitBtn2->Click();
  });
  driver.AnswerBox(ui::mrNo);
  // The result is mrOk although nothing ran, so a caller cannot tell from it whether the update
  // took place.
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  f->Release();
  EXPECT_FALSE(fs::exists(program.path() / "2022"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ShinnendoTest, ALeapDayStartIsClampedTo28February) {
  SetStart(EncodeDate(2024, 2, 29));
  auto* f = ui::TForm::Create<TShinnendo>(nullptr);
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    // 2024-02-29 plus one year is clamped to 2025-02-28, and the boundary shown is the day before,
    // 2025-02-27. The new folder therefore opens on 2025-02-28.
    EXPECT_EQ(s.SpinEdit1->Value(), 2025);
    EXPECT_EQ(s.SpinEdit2->Value(), 2);
    EXPECT_EQ(s.SpinEdit3->Value(), 27);
    s.Edit2->SetText("2025");
    s.Button1->Click();
  });
  driver.AnswerBox(ui::mrYes);
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  f->Release();
  EXPECT_EQ(Start(program.str() + "2025/"), "2025/02/28");
}

TEST_F(ShinnendoTest, WithoutTheAggregationStepsTheRunIsDisabled) {
  // Empties what SetUp registered before the form exists, so the dialog finds no steps and Cancel
  // is the way out.
  SetNewYearSteps({});
  auto* f = ui::TForm::Create<TShinnendo>(nullptr);
  driver.AnswerModal<TShinnendo>([&](TShinnendo& s) {
    EXPECT_FALSE(s.Button1->Enabled());
    s.BitBtn2->Click();
  });
  f->ShowModal();
  f->Release();
}

}  // namespace
}  // namespace app
