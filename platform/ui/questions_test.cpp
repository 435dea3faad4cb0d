// A question before a change, answered in the real message box by Return, keeps the data:
// Return presses No, or Cancel where the box has no No.
#include "platform/ui/questions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "platform/ui/application.h"

namespace ui {
namespace {

TEST(QuestionTest, ReturnInTheRealBoxKeepsTheData) {
  ASSERT_EQ(Application->Driver(), nullptr);
  struct Case {
    TMsgDlgButtons Buttons;
    TModalResult Return;
  };
  for (const Case& c : {Case{mbYesNo, mrNo}, Case{mbYesNoCancel, mrNo}, Case{mbYesCancel, mrCancel}}) {
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(qobject_cast<QMessageBox*>(box), nullptr);
      QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(AskBeforeChange("削除します。", mtWarning, c.Buttons), c.Return);
  }
  QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
  EXPECT_FALSE(ConfirmChange("削除します。"));
}

TEST(QuestionTest, AQuestionWithNothingThatKeepsTheDataIsRefused) {
  EXPECT_THROW(AskBeforeChange("削除します。", mtWarning, mbOKOnly), std::logic_error);
  EXPECT_THROW(AskBeforeChange("削除します。", mtWarning, {mbNo, mbCancel}), std::logic_error);
}

}  // namespace
}  // namespace ui
