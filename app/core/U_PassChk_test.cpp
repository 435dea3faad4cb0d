// The login typed into its dialog: the user password of four digits (the default one
// while none is stored), the view-only password of five, the master code, refusals.
#include "app/core/U_PassChk.h"

#include <gtest/gtest.h>

#include "app/core/U_PW.h"
#include "app/core/app_testing.h"
#include "platform/ui/edits.h"

namespace app {
namespace {

class PassChkTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    PW = ui::TForm::Create<TPW>(nullptr);
    PassChk = ui::TForm::Create<TPassChk>(nullptr);
  }
  void TearDown() override {
    PassChk->Release();
    PW->Release();
    AppFixture::TearDown();
  }

  void StorePasswords(int User, int ViewOnly) {
    AddRow("HM", "headM", {{"PM5", int32_t(User)}, {"PM4", int32_t(ViewOnly)}, {"法人名", "宗教法人　妙法寺"}});
  }
  // Queues the dialog: the entry typed over the preset, then Enter.
  void TypeEntry(const std::string& Entry) {
    driver.AnswerModal<TPW>([this, Entry](TPW& f) {
      EXPECT_EQ(f.Edit1->Text(), "5807");
      EXPECT_TRUE(f.Edit1->Focused());
      f.Edit1->SelectAll();
      Type(QString::fromStdString(Entry));
      Key(Qt::Key_Return);
    });
  }
};

TEST_F(PassChkTest, EntriesAgainstTheStoredPasswords) {
  const char* const kWrong = "ユーザーパスワードが違いますので、終了します。";
  struct Case {
    int user, viewOnly;
    const char* entry;
    bool ok;
    int readOnly;
  } cases[] = {
      {0, 0, "5807", true, 0},       // no password stored: the default one
      {0, 0, "7095", true, 0},       // the master code
      {4321, 0, "7095", true, 0},    // ... whatever is stored
      {0, 0, "00000", true, 1},      // the view-only password 0 is five zeros
      {123, 0, "0123", true, 0},     // four digits, led by zeros
      {123, 0, "123", false, 0},
      {4321, 12345, "12345", true, 1},
      {4321, 0, "5807", false, 0},   // the default no longer once another is stored
      {0, 0, "5808", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("entry ") + c.entry);
    Exec("HM", "DELETE FROM headM");
    StorePasswords(c.user, c.viewOnly);
    // A new run: the dialog and the login as the start makes them.
    PassChk->Release();
    PW->Release();
    PW = ui::TForm::Create<TPW>(nullptr);
    PassChk = ui::TForm::Create<TPassChk>(nullptr);
    ReadOnlySession = 7;
    const size_t boxes = driver.Boxes().size();
    TypeEntry(c.entry);
    EXPECT_EQ(PassChk->StartInt(), c.ok);
    EXPECT_EQ(EnteredPassword, c.entry);
    if (c.ok) {
      EXPECT_EQ(ReadOnlySession, c.readOnly);
      EXPECT_EQ(driver.Boxes().size(), boxes);
    } else {
      ASSERT_EQ(driver.Boxes().size(), boxes + 1);
      EXPECT_EQ(driver.Boxes().back().Text, kWrong);
    }
  }
}

TEST_F(PassChkTest, TheLoginIsAskedOncePerRunAndTheNameReadEachTime) {
  StorePasswords(0, 0);
  driver.AnswerModal<TPW>([](TPW&) { Key(Qt::Key_Return); });  // the preset as it stands
  EXPECT_TRUE(PassChk->StartInt());
  EXPECT_EQ(Houjinmei, "宗教法人　妙法寺");
  EXPECT_EQ(ReadOnlySession, 0);
  Exec("HM", "UPDATE headM SET 法人名 = '宗教法人　妙法院'");
  EXPECT_TRUE(PassChk->StartInt()) << "no second dialog";
  EXPECT_EQ(Houjinmei, "宗教法人　妙法院");
}

TEST_F(PassChkTest, ClosingTheDialogEndsWithoutTheWrongPasswordMessage) {
  StorePasswords(0, 0);
  driver.AnswerModal<TPW>([](TPW& f) { f.Close(); });
  EXPECT_FALSE(PassChk->StartInt());
  EXPECT_TRUE(driver.Boxes().empty());
}

}  // namespace
}  // namespace app
