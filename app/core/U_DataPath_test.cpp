// The data-folder dialog driven as a user does: typed folders (relative, absolute, with
// "\"), creation after the question, refusals of folders that are no data folders or
// belong to another edition, the folder browser. headM remembers a folder only once it
// passed.
#include "app/core/U_DataPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The driver gets its script before ShowModal: AnswerModal queues the steps a user takes in the
// open dialog, and AnswerBox, AnswerPath or AnswerCancel queue the replies to the boxes those
// steps raise. ShowModal then runs the script, so checks inside it see the dialog still open and
// checks after it see the final result. Results are read from headM by SQL, from the disk and from
// the driver's list of shown boxes.
const char* const kCreateQuestion = "新規にデータフォルダを作成しますがよろしいですか。";
// The dialog keeps its texts in an unnamed namespace, so they are copied here and compared whole;
// a message reworded there must be reworded here too.
const char* const kNotDataFolder = "この会計のデータディレクトリではありませんので、ご確認ください。";
const char* const kOtherEdition = "「もるぺ会計」のデータですが、他の会計のデータですので実行できません。";

class DataPathTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The stored folder is the fixture's own data folder. ResetDialog offers it in the box, and
    // "nothing was remembered" is checked as Stored() still being data.str().
    AddRow("HM", "headM", {{"PathName1", data.str()}});
    // The form has no owner, so TearDown releases it. One form serves several ShowModal calls in a
    // test: OnShow clears FActivated, so each run starts with a fresh ResetDialog.
    form = ui::TForm::Create<TDataPath>(nullptr);
  }
  void TearDown() override {
    form->Release();
    AppFixture::TearDown();
  }

  // Types Text over the folder box and presses Enter (the execute button is the default).
  void Enter(TDataPath& f, const std::string& Text) {
    f.Edit1->SetFocus();
    // The box already holds the offered path; without the selection the typed text would be added
    // to it instead of replacing it.
    f.Edit1->SelectAll();
    Type(QString::fromStdString(Text));
    // BitBtn1Click and the boxes it shows are finished when this returns, so a caller can check
    // ModalResult on the next line.
    Key(Qt::Key_Return);
  }
  std::string Stored() { return QueryRows("HM", "SELECT PathName1 FROM headM")[0].at("PathName1"); }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const ui::BoxRecord& b : driver.Boxes()) texts.push_back(b.Text);
    return texts;
  }
  // A folder with a header table whose owner mark is Owner.
  void MakeDataFolder(const std::string& Folder, const std::string& Owner) {
    fs::create_directories(Folder);
    // AcceptFolder reads and writes only the PassWord column of the header, so two columns are
    // enough here.
    Exec(Folder, "CREATE TABLE \"head\" (\"法人名\" VARCHAR(300), \"PassWord\" VARCHAR(30))");
    Exec(Folder, "INSERT INTO \"head\" (\"法人名\", \"PassWord\") VALUES ('他法人', '" + Owner + "')");
  }
  std::string Owner(const std::string& Folder) {
    return QueryRows(Folder, "SELECT PassWord FROM head")[0].at("PassWord");
  }

  TDataPath* form = nullptr;
};

// What is remembered is the path as typed plus a final "/", not the absolute one: "2023" is stored
// as "2023/" while the folder made is ProgramDir + "/2023/". A path that starts with "/" is used
// as it stands.
TEST_F(DataPathTest, MissingFolderIsCreatedAfterTheQuestionAndThenRemembered) {
  testing_support::TempDir elsewhere;
  struct Case {
    std::string typed, stored, folder;
  } cases[] = {
      {"2023", "2023/", program.file("2023")},
      {"年度/2024/", "年度/2024/", program.file("年度/2024")},
      {elsewhere.file("会計/2025"), elsewhere.file("会計/2025") + "/", elsewhere.file("会計/2025")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    driver.AnswerModal<TDataPath>([&](TDataPath& f) { Enter(f, c.typed); });
    driver.AnswerBox(ui::mrYes);
    EXPECT_EQ(form->ShowModal(), ui::mrOk);
    EXPECT_TRUE(fs::is_directory(c.folder));
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_EQ(DataDir, c.stored);
    // The last box belongs to this round, even if boxes of earlier rounds are still listed.
    EXPECT_EQ(driver.Boxes().back().Text, kCreateQuestion);
  }
}

// A Japanese user's nested folders pass the design's 100 columns: such a path is kept
// whole; one too long for the column is refused before a folder is made or anything
// stored, never cut into the name of another folder.
TEST_F(DataPathTest, ALongPathIsStoredWholeOrRefusedBeforeAnythingIsStored) {
  std::string deep, tooDeep;
  for (int i = 0; i < 5; ++i) deep += "長いフォルダ名の会計データ/";  // 200 bytes, 130 columns
  // One level is 13 characters of 3 bytes plus "/", 40 bytes, so 8 levels exceed the 300 that
  // kStoredPathBytes allows. The limit counts the path as typed, without the program folder in
  // front.
  for (int i = 0; i < 8; ++i) tooDeep += "長いフォルダ名の会計データ/";  // 320 bytes
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    Enter(f, tooDeep);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    Enter(f, deep);
  });
  // This Yes is meant for the creation question of the second entry; the refusal before it has
  // only an OK button and gets no queued answer.
  driver.AnswerBox(ui::mrYes);
  EXPECT_EQ(form->ShowModal(), ui::mrOk);
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_TRUE(driver.Boxes()[0].Text.starts_with("データパス名が長すぎますので、記録できません。")) << driver.Boxes()[0].Text;
  // The accepted path makes levels one to five, so a sixth level could only come from the refused
  // path having been made in part.
  EXPECT_FALSE(fs::exists(program.file("長いフォルダ名の会計データ/長いフォルダ名の会計データ/長いフォルダ名の会計データ/"
                                       "長いフォルダ名の会計データ/長いフォルダ名の会計データ/長いフォルダ名の会計データ")));
  EXPECT_TRUE(fs::is_directory(program.file(deep)));
  EXPECT_EQ(Stored(), deep);
  EXPECT_EQ(DataDir, deep);
}

TEST_F(DataPathTest, DecliningTheCreationKeepsTheDialogAndTheStoredFolder) {
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    EXPECT_EQ(f.Edit1->Text(), data.str()) << "the stored folder is offered";
    Enter(f, "2030");
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    EXPECT_EQ(f.Edit1->Text(), data.str()) << "the dialog is reset";
    Enter(f, "2031");
  });
  // The replies are used in the order of the questions: No for 2030, Yes for 2031.
  driver.AnswerBox(ui::mrNo);
  driver.AnswerBox(ui::mrYes);
  EXPECT_EQ(form->ShowModal(), ui::mrOk);
  EXPECT_FALSE(fs::exists(program.file("2030")));
  EXPECT_TRUE(fs::is_directory(program.file("2031")));
  EXPECT_EQ(Stored(), "2031/");
}

TEST_F(DataPathTest, AnExistingFolderWithoutHeaderIsRefused) {
  fs::create_directories(program.file("empty"));
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    Enter(f, "empty");
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    // A good folder ends the dialog with mrOk, which also shows that a refusal leaves it usable.
    Enter(f, data.str());
  });
  EXPECT_EQ(form->ShowModal(), ui::mrOk);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNotDataFolder});
  // The header is looked for by file name before the engine opens anything; a lock file left by
  // the engine would show up here.
  EXPECT_TRUE(fs::is_empty(program.file("empty")));
}

TEST_F(DataPathTest, AnotherEditionsFolderIsRefusedUnchangedAndNotRemembered) {
  const std::string other = program.file("other") + "/";
  MakeDataFolder(other, "Lunetx2");
  // Counted once the header table exists, so a file left behind by opening and closing it for the
  // owner check would change the number.
  const auto filesBefore = std::distance(fs::directory_iterator(other), fs::directory_iterator());
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    Enter(f, "other");
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    EXPECT_EQ(Stored(), data.str()) << "not remembered while refused";
    // A refusal leaves the dialog open, so the script has to close it or ShowModal would not
    // return.
    f.Close();
  });
  form->ShowModal();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kOtherEdition});
  EXPECT_EQ(Owner(other), "Lunetx2");
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), filesBefore);
  EXPECT_EQ(Stored(), data.str());
}

// The first four owners count as none, "dusory4" by a comparison that ignores case, and are
// overwritten with the running edition's code. "MORVIX1" already equals that code apart from case,
// so it is accepted and its spelling stays.
TEST_F(DataPathTest, OwnerMarksThatCountAsNoneBecomeThisEditionsAndCaseDoesNotMatter) {
  struct Case {
    const char* owner;
    const char* after;
  } cases[] = {{"", "Morvix1"},        {"Brimey2", "Morvix1"}, {"dusory4", "Morvix1"},
               {"Sovrav1", "Morvix1"}, {"MORVIX1", "MORVIX1"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    // A new folder for each case, f1 to f5, so no mark written by an earlier case is met again.
    // The path is absolute and ends in "/", hence it is stored unchanged.
    const std::string folder = program.file("f" + std::to_string(++n)) + "/";
    MakeDataFolder(folder, c.owner);
    driver.AnswerModal<TDataPath>([&](TDataPath& f) { Enter(f, folder); });
    EXPECT_EQ(form->ShowModal(), ui::mrOk);
    EXPECT_EQ(Owner(folder), c.after);
    EXPECT_EQ(Stored(), folder);
  }
  EXPECT_TRUE(driver.Boxes().empty());
}

// A "\\" in a year folder's name is part of the name, which the database would read as a
// separator: the path is refused as typed, and no other folder is offered, made or stored.
TEST_F(DataPathTest, AYearFolderWithABackslashInItsNameIsRefusedAsTyped) {
  // One folder whose name contains the backslash, not a folder 2024 with another inside it; the
  // last check relies on that.
  fs::create_directories(program.file("2024\\旧"));
  const std::string before = Stored();
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    Enter(f, "2024\\旧");
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    f.SetModalResult(ui::mrCancel);
  });
  form->ShowModal();
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_TRUE(driver.Boxes()[0].Text.starts_with("データパス名に「\\」があります。")) << driver.Boxes()[0].Text;
  EXPECT_EQ(Stored(), before);
  EXPECT_FALSE(fs::exists(program.file("2024")));
}

TEST_F(DataPathTest, AnotherEditionOfTheSameFamilyNamesTheVersion) {
  // The wording of the refusal depends on the running edition alone: the owner "Lunetx2" gives the
  // other message under the fixture's edition. It must be set before the folder is entered.
  EditionCode = "Dusory2";
  MakeDataFolder(program.file("other") + "/", "Lunetx2");
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    Enter(f, "other/");
    f.Close();
  });
  form->ShowModal();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"会計のバージョンが違いますので、実行できません。"});
}

// The three clicks take the queued replies in order: a folder below the program folder, one
// elsewhere, a cancel. Browsing only fills the box, so neither chosen folder has to exist; checks
// start with the execute button.
TEST_F(DataPathTest, BrowsingMakesAFolderUnderTheProgramFolderRelative) {
  testing_support::TempDir elsewhere;
  std::string relative, absolute, afterCancel;
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    f.Button2->Click();
    relative = f.Edit1->Text();
    f.Button2->Click();
    absolute = f.Edit1->Text();
    f.Button2->Click();
    afterCancel = f.Edit1->Text();
    Enter(f, data.str());
  });
  driver.AnswerPath(program.file("年度/2022"));
  driver.AnswerPath(elsewhere.file("2022"));
  driver.AnswerCancel();
  form->ShowModal();
  EXPECT_EQ(relative, "年度/2022/");
  EXPECT_EQ(absolute, elsewhere.file("2022") + "/");
  EXPECT_EQ(afterCancel, absolute) << "a cancelled browse keeps what the box held";
}

TEST_F(DataPathTest, AnEmptyEntryDoesNothing) {
  driver.AnswerModal<TDataPath>([&](TDataPath& f) {
    f.Edit1->SetFocus();
    f.Edit1->SelectAll();
    // The box is emptied by key because Enter with an empty text would type nothing, leave the
    // stored path in place and have it accepted.
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Return);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    f.Close();
  });
  form->ShowModal();
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(Stored(), data.str());
}

}  // namespace
}  // namespace app
