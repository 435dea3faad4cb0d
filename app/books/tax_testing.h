// What the tests of the two consumption-tax dialogs share: typing a period through the
// six boxes the dialogs build alike.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <array>
#include <string>

#include "platform/ui/edits.h"

namespace app::testing {

// Types a year, month and day of the start and of the end into the boxes from the first,
// moving on with Enter as a user does: each Enter lands on the next box, and every box
// keeps what was typed into it.
// Types the period box by box, each ended by Enter; Enter on the last box goes on to Then.
inline void TypePeriodWithEnter(const std::array<ui::TSpinEdit*, 6>& Boxes, const std::array<int, 6>& Values,
                                ui::TControl* Then) {
  auto typeInto = [](ui::TSpinEdit* Box, int Value) {
    static_cast<QAbstractSpinBox*>(Box->Widget())->selectAll();
    for (QChar ch : QString::number(Value)) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(QApplication::focusWidget(), &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(QApplication::focusWidget(), &release);
    }
  };
  Boxes[0]->SetFocus();
  typeInto(Boxes[0], Values[0]);
  for (size_t n = 1; n < Boxes.size(); ++n) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Boxes[n]->Focused()) << n;
    typeInto(Boxes[n], Values[n]);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QWidget* focus = QApplication::focusWidget();
  EXPECT_TRUE(focus != nullptr && (focus == Then->Widget() || Then->Widget()->isAncestorOf(focus)))
      << "Enter on the last box did not go on";
  for (size_t n = 0; n < Boxes.size(); ++n) EXPECT_EQ(Boxes[n]->Value(), Values[n]) << n;
}

}  // namespace app::testing
