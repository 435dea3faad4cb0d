// Text clean-up, folders on disk, downloads from a local server, the wait, and the text
// window driven by keys and clicks.
#include "app/core/Mylib.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/shell/test_http_server.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Checks the helpers by what they leave behind: returned strings, files on disk, message boxes and
// handled events. Tests that touch the disk work in a TempDir of their own, writing sources with
// WriteFile and comparing bytes through ReadFile, which gives an empty string for a file it cannot
// open. Tests that meet boxes or a modal window use the MylibUi fixture and queue each answer on
// its driver before the call that needs it. Steps within a test build on the files and box records
// of earlier steps, so their order matters.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The limit counts columns, not the UTF-8 bytes of the literals: a full-width character takes two
// and a half-width one takes one. With a limit of 3, "あ" uses 2 and "い" would reach 4, so only "あ"
// is kept; "abcあ" at 4 stops at "abc" because 3 + 2 is 5.
TEST(Mylib, TextCleanUp) {
  const struct {
    std::string got;
    std::string expected;
  } cases[] = {
      {CopyLeftBytes("あいう", 3), "あ"},  // never half a character
      {CopyLeftBytes("あいう", 4), "あい"},
      {CopyLeftBytes("あいう", 6), "あいう"},
      {CopyLeftBytes("abcあ", 4), "abc"},
      {CopyLeftBytes("ｱｲｳｴ", 3), "ｱｲｳ"},  // half-width kana take one column
      {CopyLeftBytes("abc", 0), ""},
      {CopyLeftBytes("abc", -1), ""},
      {StripSpaces(" 宗教\u3000法人 "), "宗教法人"},
      {NarrowSpacesTrim("\u3000法人\u3000名\u3000"), "法人 名"},
      {NarrowSpacesTrim("\t 法人\r\n"), "法人"},
      {NarrowSpacesStrip("\u3000法人 \u3000名"), "法人名"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Mylib, CreateFolderPathMakesEveryFolderButTheLastName) {
  testing_support::TempDir dir;
  // The text after the last separator counts as a name and is not made. Ending in "/" leaves that
  // name empty, so "b" becomes a folder too.
  const std::string path = dir.str() + "a/b/";
  EXPECT_TRUE(CreateFolderPath(path));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  // False also means that nothing had to be made, so a caller cannot take it alone as a sign of
  // failure.
  EXPECT_FALSE(CreateFolderPath(path));  // nothing new: existed already

  // A backslash separates folders just as "/" does.
  EXPECT_TRUE(CreateFolderPath(dir.str() + "x\\y\\file.csv"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
  EXPECT_FALSE(fs::exists(dir.path() / "x" / "y" / "file.csv"));

  // A plain file standing where a folder is needed makes the call fail.
  WriteFile(dir.path() / "plain", "not a folder");
  EXPECT_FALSE(CreateFolderPath(dir.str() + "plain/sub/"));
}

class MylibUi : public ui::testing::UiTest {};

TEST_F(MylibUi, CopyFolderCopiesIntoASubfolderAndAsksBeforeReplacing) {
  testing_support::TempDir dir;
  const fs::path src = dir.path() / "data2024";
  fs::create_directories(src / "sub");
  WriteFile(src / "kamoku.dat", "new accounts");
  WriteFile(src / "sub" / "notes.txt", "new notes");
  const std::string target = dir.str() + "backup/2024";  // no trailing "/", not there yet

  EXPECT_TRUE(CopyFolder(nullptr, src.string(), target));
  EXPECT_TRUE(driver.Boxes().empty());
  // The source's own last name, data2024, is added below the target, so the files do not land
  // directly in backup/2024.
  const fs::path copy = dir.path() / "backup" / "2024" / "data2024";
  EXPECT_EQ(ReadFile(copy / "kamoku.dat"), "new accounts");
  EXPECT_EQ(ReadFile(copy / "sub" / "notes.txt"), "new notes");

  // Both files exist now. Cancel stops the copy and keeps what is there.
  WriteFile(src / "kamoku.dat", "newer accounts");
  WriteFile(src / "sub" / "notes.txt", "newer notes");
  driver.AnswerBox(ui::mrCancel);
  EXPECT_FALSE(CopyFolder(nullptr, src.string(), target));
  // Two files are in the way but only one box appears, because Cancel ends the whole copy at the
  // first question.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtConfirmation);
  EXPECT_EQ(driver.Boxes()[0].Buttons, (ui::TMsgDlgButtons{ui::mbYes, ui::mbAll, ui::mbNo, ui::mbCancel}));
  EXPECT_NE(driver.Boxes()[0].Text.find(copy.string()), std::string::npos) << driver.Boxes()[0].Text;

  // "All" answers the one question for every file.
  driver.AnswerBox(ui::mrAll);
  EXPECT_TRUE(CopyFolder(nullptr, src.string(), target));
  // Boxes() keeps every box since the test began: one from the cancelled copy and one from this
  // copy.
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(ReadFile(copy / "kamoku.dat"), "newer accounts");
  EXPECT_EQ(ReadFile(copy / "sub" / "notes.txt"), "newer notes");

  // No for each keeps both, and a hurried Return answers No.
  WriteFile(src / "kamoku.dat", "newest");
  WriteFile(src / "sub" / "notes.txt", "newest");
  // Two answers are queued because No, unlike All, settles a single file and the next one asks
  // again.
  driver.AnswerBoxWithReturn();
  driver.AnswerBoxWithReturn();
  // Declining every file still counts as success; only the cancelled copy returned false.
  EXPECT_TRUE(CopyFolder(nullptr, src.string(), target));
  EXPECT_EQ(ReadFile(copy / "kamoku.dat"), "newer accounts");
  EXPECT_EQ(ReadFile(copy / "sub" / "notes.txt"), "newer notes");
}

TEST(Mylib, CopyFileToFolderReplacesAndReportsFailure) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "old");
  WriteFile(dir.path() / "old" / "Head.dat", "head 2024");
  const std::string target = dir.str() + "new/2025";  // two levels, no trailing "/"

  EXPECT_TRUE(CopyFileToFolder(dir.str() + "old", target, "Head.dat"));
  EXPECT_EQ(ReadFile(dir.path() / "new" / "2025" / "Head.dat"), "head 2024");

  WriteFile(dir.path() / "old" / "Head.dat", "head 2025");
  // Both folders now end in "/", which must lead to the same file as the call without it.
  EXPECT_TRUE(CopyFileToFolder(dir.str() + "old/", target + "/", "Head.dat"));
  EXPECT_EQ(ReadFile(dir.path() / "new" / "2025" / "Head.dat"), "head 2025");

  EXPECT_FALSE(CopyFileToFolder(dir.str() + "old", target, "missing.dat"));
  EXPECT_FALSE(fs::exists(dir.path() / "new" / "2025" / "missing.dat"));
  // The single entry is Head.dat, so the failed copy left neither an empty nor a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "new" / "2025"), {}), 1);
}

TEST(Mylib, DownloadUrlToFileKeepsAnEarlierFileOnFailure) {
  shell_testing::TestHttpServer server;
  testing_support::TempDir dir;
  const std::string file = dir.file("dload");
  EXPECT_TRUE(DownloadUrlToFile(server.Url("/big"), file));
  EXPECT_EQ(ReadFile(file), shell_testing::TestHttpServer::BigBody());

  EXPECT_FALSE(DownloadUrlToFile(server.Url("/missing"), dir.file("none")));
  EXPECT_FALSE(fs::exists(dir.file("none")));
  // The target already holds the first download here, and a failure must leave those bytes
  // untouched.
  EXPECT_FALSE(DownloadUrlToFile(server.Url("/cut"), file));
  EXPECT_EQ(ReadFile(file), shell_testing::TestHttpServer::BigBody());
  EXPECT_FALSE(DownloadUrlToFile("not an address", file));
  // Only "dload" remains after three failures, so no partial download stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST_F(MylibUi, WaitMillisecondsKeepsHandlingEvents) {
  bool timerRan = false;
  int processed = 0;
  driver.OnProcessMessages = [&] { ++processed; };
  // A zero timer fires only when events are handled, so a wait that merely slept would leave
  // timerRan false.
  QTimer::singleShot(0, [&] { timerRan = true; });
  const auto start = std::chrono::steady_clock::now();
  WaitMilliseconds(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(timerRan);
  EXPECT_GT(processed, 0);

  // The count starts again so that a zero or negative wait can be shown to return without handling
  // events even once.
  processed = 0;
  WaitMilliseconds(0);
  WaitMilliseconds(-5);
  EXPECT_EQ(processed, 0);
}

TEST_F(MylibUi, ShowDocShowsItsTextReadOnlyAndClosesByButtonOrEscape) {
  auto* doc = ui::TForm::Create<TShowDoc>(nullptr);
  EXPECT_EQ(doc->Name(), "ShowDoc");
  EXPECT_EQ(doc->Caption(), "説明");
  doc->Memo1->SetText("属性の説明\r\n二行目");

  // The answer is set up first because ShowModal does not return until the window closes.
  driver.AnswerModal<TShowDoc>([&](TShowDoc& form) {
    EXPECT_TRUE(form.Memo1->Focused());
    // The key goes to whichever control has the focus, so the focus check above is what gives this
    // step its meaning.
    Type(QStringLiteral("x"));  // typing changes nothing
    EXPECT_EQ(form.Memo1->Lines().Count(), 2);
    EXPECT_EQ(form.Memo1->Lines()[0], "属性の説明");
    EXPECT_EQ(form.Memo1->Lines()[1], "二行目");
    Key(Qt::Key_Escape);
  });
  EXPECT_EQ(doc->ShowModal(), ui::mrCancel);

  // The same form is shown a second time: closing it only hides it, and it lives until Release
  // below.
  driver.AnswerModal<TShowDoc>([&](TShowDoc& form) {
    QTest::mouseClick(form.BitBtn1->Widget(), Qt::LeftButton);
  });
  EXPECT_EQ(doc->ShowModal(), ui::mrCancel);
  EXPECT_FALSE(doc->Widget()->isVisible());
  doc->Release();
}

}  // namespace
}  // namespace app
