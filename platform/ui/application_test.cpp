// The application's handler of an exception no event handler caught: the error box it
// shows, in the program's words where the program gives them, the exception's own text
// otherwise; an abort stays silent.
#include <gtest/gtest.h>

#include <QTest>
#include <stdexcept>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace application_test {

class UncaughtTest : public testing::UiTest {
 protected:
  void SetUp() override {
    form = TForm::Create<TForm>(nullptr);
    button = new TButton(form);
    button->SetParent(form);
    button->SetCaption("実行");
    form->Show();
  }
  void TearDown() override {
    Application->OnExceptionText = nullptr;
    form->Release();
  }
  // Clicks the button, whose handler raises E and catches nothing.
  template <class E>
  void ClickRaising(const E& Error) {
    button->OnClick = [Error](db::TComponent*) { throw Error; };
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
  }
  TForm* form = nullptr;
  TButton* button = nullptr;
};

TEST_F(UncaughtTest, TheBoxTellsTheExceptionsOwnTextUnlessTheProgramGivesItsWords) {
  ClickRaising(std::runtime_error("Cannot modify a read-only dataset"));
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Kind, mtError);
  EXPECT_EQ(driver.Boxes()[0].Caption, Application->Title());
  EXPECT_EQ(driver.Boxes()[0].Text, "Cannot modify a read-only dataset");

  std::string seen;
  Application->OnExceptionText = [&](const std::exception& E) {
    seen = E.what();
    return std::string("読み取り専用のため、変更できません。");
  };
  ClickRaising(std::runtime_error("Cannot modify a read-only dataset"));
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[1].Text, "読み取り専用のため、変更できません。");
  EXPECT_EQ(seen, "Cannot modify a read-only dataset") << "the exception raised is the one given";

  // An abort is no error: no box, and the program's words are not asked for.
  seen.clear();
  ClickRaising(rtl::EAbort());
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(seen, "");
}

TEST_F(UncaughtTest, WordsThatFailThemselvesLeaveTheExceptionsOwnText) {
  Application->OnExceptionText = [](const std::exception&) -> std::string {
    throw std::logic_error("no words");
  };
  ClickRaising(std::runtime_error("Invalid argument to date encode"));
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "Invalid argument to date encode");
}

}  // namespace application_test
}  // namespace ui
