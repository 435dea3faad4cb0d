// Shared set-up of the user-interface tests: a test driver whose failures fail the
// running test, and helpers that type keys into a control the way a user does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/test_driver.h"

namespace ui::testing {

class UiTest : public ::testing::Test {
 protected:
  UiTest() {
    TApplication::Instance();
    driver.OnFailure = [this](const std::string& message) {
      failures.push_back(message);
      if (failOnDriverError) ADD_FAILURE() << "test driver: " << message;
    };
  }
  ~UiTest() override { EXPECT_EQ(driver.PendingAnswers(), 0) << "answers left unused"; }

  // Sends a key press and release to the widget that has the focus.
  static void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no widget has the focus";
    QTest::keyClick(w, key, mods);
  }
  // Types the text into the focused widget character by character.
  static void Type(const QString& text) {
    for (QChar ch : text) {
      QWidget* w = QApplication::focusWidget();
      ASSERT_NE(w, nullptr);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(w, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(w, &release);
    }
  }

  TestDriver driver;
  std::vector<std::string> failures;
  bool failOnDriverError = true;
};

}  // namespace ui::testing
