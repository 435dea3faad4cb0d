// Message boxes, file and folder dialogs under the test driver, the error box of the
// application's guard, and Japanese text.
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/real_dialog_testing.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_dir.h"

namespace ui {
namespace {

// Each test queues the answer a box or dialog will get, makes the modal call, then checks the
// returned result and the box the driver recorded. Answers must be queued before the call, since
// it takes one at once instead of waiting. One test stands outside the fixture: it runs without a
// driver, so the calls go through Qt's real file dialog and its start folder. The last tests leave
// dialogs and check that controls choose Japanese fonts and limit text by columns.
class DialogTest : public testing::UiTest {};

TEST_F(DialogTest, EachBoxKindTakesItsQueuedButton) {
  struct Case {
    TMsgDlgType kind;
    TMsgDlgButtons buttons;
    TModalResult answer;
    const char* caption;
  };
  const Case cases[] = {
      {mtInformation, mbYesNo, mrYes, "情報"},
      {mtWarning, mbYesNo, mrNo, "警告"},
      {mtError, mbOKCancel, mrCancel, "エラー"},
      {mtConfirmation, mbYesNoCancel, mrCancel, "確認"},
      {mtWarning, mbYesCancel, mrYes, "警告"},
      {mtInformation, TMsgDlgButtons{mbYes}, mrYes, "情報"},
  };
  for (const Case& c : cases) {
    // The answer is a modal result, not a button, and ShowBox hands back what the driver returns,
    // so the same value must come out of MessageDlg.
    driver.AnswerBox(c.answer);
    EXPECT_EQ(MessageDlg("削除しますか", c.kind, c.buttons), c.answer);
    const BoxRecord& box = driver.Boxes().back();
    EXPECT_EQ(box.Kind, c.kind);
    EXPECT_EQ(box.Caption, c.caption);
    EXPECT_EQ(box.Text, "削除しますか");
    EXPECT_EQ(box.Buttons, c.buttons);
  }
  // A box with OK alone answers itself.
  EXPECT_EQ(MessageDlg("終わりました。", mtInformation, mbOKOnly), mrOk);
  // ShowMessage shows an mtCustom box, whose caption is the application title, so the title must
  // be set first.
  Application->SetTitle("もるぺ会計");
  ShowMessage("一行目\r\n二行目\r三行目");
  EXPECT_EQ(driver.Boxes().back().Caption, "もるぺ会計");
  // Six cases, the box with OK alone and ShowMessage make eight records.
  EXPECT_EQ(driver.Boxes().size(), std::size(cases) + 2);
}

TEST_F(DialogTest, UnansweredOrMismatchedBoxFailsAtOnce) {
  // Driver errors are expected here; they are counted in failures instead.
  failOnDriverError = false;
  // With nothing queued the exception leaves ShowBox from inside the driver's call, so no modal
  // result is returned.
  EXPECT_THROW(MessageDlg("保存しますか", mtWarning, mbYesNo), rtl::EAbort);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("保存しますか"), std::string::npos);

  driver.AnswerBox(mrCancel);  // not a button of a Yes/No box
  EXPECT_THROW(MessageDlg("もう一度", mtWarning, mbYesNo), rtl::EAbort);
  EXPECT_EQ(failures.size(), 2u);

  driver.AnswerPath("/tmp/x.csv");  // an answer of the wrong kind
  EXPECT_THROW(MessageDlg("三度目", mtWarning, mbYesNo), rtl::EAbort);
  EXPECT_EQ(failures.size(), 3u);
  // The open dialog takes the two answers in order: the path gives true, then the cancel arrives
  // as an empty path and gives false.
  driver.AnswerCancel();  // the path answer above is still queued
  TOpenDialog open;
  EXPECT_TRUE(open.Execute());
  EXPECT_FALSE(open.Execute());
}

TEST_F(DialogTest, HandlerExceptionGivesTheErrorBoxAndAbortIsSilent) {
  Application->SetTitle("もるぺ会計");
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  bool fail = true;
  int clicks = 0;
  // One handler serves both clicks: while fail is set it throws a database error, afterwards the
  // silent abort.
  button->OnClick = [&](db::TComponent*) {
    ++clicks;
    if (fail) throw rtl::EDatabaseError("Key violation");
    throw rtl::EAbort();
  };
  form->Show();
  // Neither exception may reach this call; it has to be caught between the handler and Qt's event
  // delivery.
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, mtError);
  EXPECT_EQ(driver.Boxes()[0].Caption, "もるぺ会計");
  EXPECT_EQ(driver.Boxes()[0].Text, "Key violation");
  fail = false;
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  EXPECT_EQ(clicks, 2) << "the program went on";
  EXPECT_EQ(driver.Boxes().size(), 1u) << "EAbort shows nothing";
}

TEST_F(DialogTest, BoxOverAFormReactivatesIt) {
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  int activations = 0;
  form->OnActivate = [&](db::TComponent*) { ++activations; };
  form->Show();
  EXPECT_EQ(activations, 1);
  // Even the answer No counts as closing: ShowBox and SelectDirectory both reactivate the active
  // form before they return, so the count goes from 1 to 2 to 3.
  driver.AnswerBox(mrNo);
  MessageDlg("?", mtConfirmation, mbYesNo);
  EXPECT_EQ(activations, 2);
  driver.AnswerPath("/tmp");
  std::string dir;
  EXPECT_TRUE(SelectDirectory("フォルダ参照", "", dir));
  EXPECT_EQ(dir, "/tmp");
  EXPECT_EQ(activations, 3);
}

TEST_F(DialogTest, FileDialogsAddTheDefaultExtensionAndAskBeforeReplacingOnlyWhenTold) {
  testing_support::TempDir dir;
  std::string existing = dir.file("out.csv");
  std::ofstream(existing) << "x";

  TSaveDialog save;
  save.Filter = "CSV|*.CSV";
  save.DefaultExt = "csv";
  // "out" does not match *.CSV, so SavedName appends "csv" and arrives at the file that already
  // exists. Options holds only ofHideReadOnly by default, so nothing is asked.
  driver.AnswerPath(dir.file("out"));
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, existing);
  EXPECT_TRUE(driver.Boxes().empty()) << "no overwrite question unless asked";

  save.Options.Include(ofOverwritePrompt);
  driver.AnswerPath(existing);
  driver.AnswerBox(mrNo);
  // Cleared so that the check below can tell that a refused save returns before it assigns
  // FileName.
  save.FileName.clear();
  EXPECT_FALSE(save.Execute());
  EXPECT_EQ(save.FileName, "");
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Buttons, mbYesNo);

  EXPECT_TRUE(MatchesFilter("/x/data.csv", "CSV|*.CSV"));
  EXPECT_TRUE(MatchesFilter("DATA.Csv", "CSV|*.CSV"));
  EXPECT_FALSE(MatchesFilter("data.txt", "CSV|*.CSV"));
  // Index 2 tries only the second entry's masks, *.bmp and *.jpg; index 1 tries only *.CSV, so the
  // same name fails.
  EXPECT_TRUE(MatchesFilter("a.bmp", "CSV|*.CSV|画像|*.bmp;*.jpg", 2));
  EXPECT_FALSE(MatchesFilter("a.bmp", "CSV|*.CSV|画像|*.bmp;*.jpg", 1));
}

// An environment variable set for one test and put back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const std::string& Value) : name_(Name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty old_ means the variable was not set, so the destructor removes it rather than leaving
    // it blank.
    if (const char* old = std::getenv(Name)) old_ = old;
    setenv(Name, Value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The save dialogs of the program's files through Qt's own dialog, as the user meets them:
// each filter's label shows its mask once; a typed name takes the filter's extension
// unless it ends with it already, a dot inside the name notwithstanding; a dialog given
// no folder opens in the user's documents folder, then in the folder last used.
TEST(RealFileDialogTest, SavedNamesTakeTheFiltersExtensionAndDialogsStartInTheUsersFolders) {
  TApplication::Instance();
  // With a driver present, Run would never build the Qt dialog.
  ASSERT_EQ(Application->Driver(), nullptr);
  testing_support::TempDir home;
  // Documents must exist, because StartFolder falls back to the home folder when it is not a
  // directory.
  std::filesystem::create_directories(home.file("Documents"));
  std::filesystem::create_directories(home.file("elsewhere"));
  ScopedEnv homeEnv("HOME", home.path().string());
  // Qt looks for the user's folder settings under this path, so a real configuration could
  // otherwise move Documents out of the temporary home.
  ScopedEnv configEnv("XDG_CONFIG_HOME", home.file(".config"));
  const std::string documents = home.file("Documents");
  struct Case {
    const char* filter;
    const char* defaultExt;
    const char* typed;
    const char* written;  // in Documents
    const char* label;
  };
  // For "shisan_12.16" the mask *.pdf does not match, so ".pdf" is appended after the 16.
  // "対応表.csv" matches *.CSV without regard to case and stays as typed. The label of "CSV(*.CSV)"
  // loses its own parentheses and gets the mask back after a space.
  const Case cases[] = {
      {"PDF (*.pdf)|*.pdf", "pdf", "shisan_12.16", "shisan_12.16.pdf", "PDF (*.pdf)"},
      {"Excel (*.xlsx)|*.xlsx", "xlsx", "月別_4.30", "月別_4.30.xlsx", "Excel (*.xlsx)"},
      {"CSV(*.CSV)|*.CSV", "CSV", "伝票_12.16", "伝票_12.16.CSV", "CSV (*.CSV)"},
      {"ファイル|*.CSV", "CSV", "Denpyo.2024", "Denpyo.2024.CSV", "ファイル (*.CSV)"},
      {"CSV|*.CSV", "CSV", "対応表.csv", "対応表.csv", "CSV (*.CSV)"},
  };
  for (const Case& c : cases) {
    TSaveDialog save;
    save.Filter = c.filter;
    save.DefaultExt = c.defaultExt;
    save.FileName = "前回";  // no folder of its own
    // Created before Execute, which blocks until the dialog closes.
    testing::RealDialogUser user(QString::fromUtf8(c.typed));
    ASSERT_TRUE(save.Execute()) << c.typed;
    // The last folder lasts for the whole process: the first case reaches Documents only if that
    // folder is unset or gone, and later cases because each save leaves Documents as the last one
    // used.
    EXPECT_EQ(user.folder, documents) << c.typed;
    EXPECT_EQ(user.filters, std::vector<std::string>{c.label});
    EXPECT_EQ(save.FileName, home.file("Documents/" + std::string(c.written)));
    std::ofstream(save.FileName) << "x";
  }
  // A file saved elsewhere makes that folder the next dialog's start.
  TSaveDialog save;
  save.Filter = "CSV|*.CSV";
  save.DefaultExt = "CSV";
  // A name with a folder skips StartFolder; the successful save then records "elsewhere" for the
  // bare name used below.
  save.FileName = home.file("elsewhere/一覧.CSV");
  {
    testing::RealDialogUser user(QStringLiteral("一覧"));
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, home.file("elsewhere/一覧.CSV"));
  }
  save.FileName = "次回.CSV";
  testing::RealDialogUser user(QStringLiteral("次回"));
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(user.folder, home.file("elsewhere"));
  EXPECT_EQ(save.FileName, home.file("elsewhere/次回.CSV"));
}

TEST_F(DialogTest, JapaneseTextRendersInAJapaneseFont) {
  // A Ｐ in the Windows name selects the proportional IPAP face, and a leading @ does not prevent
  // the mapping.
  EXPECT_EQ(MapFontName("ＭＳ Ｐ明朝"), "IPAPMincho");
  EXPECT_EQ(MapFontName("@ＭＳ 明朝"), "IPAMincho");
  EXPECT_EQ(MapFontName("ＭＳ ゴシック"), "IPAGothic");
  EXPECT_EQ(MapFontName("MS UI Gothic"), "IPAPGothic");
  EXPECT_EQ(MapFontName(""), "Noto Sans CJK JP");

  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  TFont font;
  font.Name = "ＭＳ Ｐ明朝";
  font.Size = 14;
  font.Color = clBlack;
  label->SetFont(font);
  label->SetCaption("貸借対照表");
  form->Show();
  // QFontInfo reports the font really in use, so a missing face shows up here even if the
  // requested name is right.
  QFontInfo info(label->Widget()->font());
  EXPECT_EQ(info.family(), "IPAPMincho") << "the Mincho face is installed and chosen";
  QFontMetrics metrics(label->Widget()->font());
  for (QChar ch : QString("貸借対照表")) EXPECT_TRUE(metrics.inFont(ch)) << static_cast<int>(ch.unicode());
  QImage shot = label->Widget()->grab().toImage();
  // The text is black, so drawn strokes fall below the gray level of 100.
  int dark = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) < 100) ++dark;
  EXPECT_GT(dark, 50) << "glyphs were drawn";

  auto* plain = new TLabel(form.get());
  plain->SetParent(form.get());
  plain->SetCaption("摘要");
  EXPECT_EQ(QFontInfo(plain->Widget()->font()).family(), "IPAPGothic") << "the default face is Japanese too";
}

TEST_F(DialogTest, MaxLengthCountsFullWidthCharactersTwice) {
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  edit->SetMaxLength(4);
  form->Show();
  edit->SetFocus();
  Type("あい");
  EXPECT_EQ(edit->Text(), "あい");
  Type("う");
  EXPECT_EQ(edit->Text(), "あい") << "a third full-width character passes 4 columns";
  EXPECT_EQ(driver.Beeps(), 1);
  edit->SetText("");
  // The columns add up as 1 + 2 + 1 = 4, so "c" no longer fits.
  Type("aあbc");
  EXPECT_EQ(edit->Text(), "aあb") << "never half a character";
  // A paste that does not fit is refused whole with a beep: nothing of it is lost
  // without the user hearing of it.
  edit->SetText("a");
  edit->SetSelStart(1);
  // Earlier typing has already beeped, so the paste is measured against the count so far.
  int beeps = driver.Beeps();
  // "a" and two full-width characters need 1 + 4 = 5 columns; the first alone would fit, yet none
  // is inserted. The single character pasted afterwards makes 3 and is accepted.
  QApplication::clipboard()->setText("漢字");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->Text(), "a");
  EXPECT_EQ(driver.Beeps(), beeps + 1);
  QApplication::clipboard()->setText("漢");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->Text(), "a漢");
}

}  // namespace
}  // namespace ui
