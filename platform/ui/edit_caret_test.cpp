// The caret width of an edit box: the line edit takes its caret width from its style,
// so the width set on the control must be what that style answers, also once a password
// character has put a style sheet on the widget.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStyle>
#include <memory>

#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

class EditCaretTest : public testing::UiTest {
 protected:
  EditCaretTest() { form.reset(TForm::Create<TForm>(nullptr)); }
  int DrawnWidth(TMaskEdit* edit) {
    QLineEdit* w = edit->LineEdit();
    return w->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, w);
  }
  std::unique_ptr<TForm> form;
};

TEST_F(EditCaretTest, TheLineEditDrawsTheCaretAsWideAsSet) {
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  const int native = DrawnWidth(edit);
  EXPECT_EQ(edit->CaretWidth(), 0);

  edit->SetCaretWidth(9);
  EXPECT_EQ(DrawnWidth(edit), 9);
  EXPECT_EQ(DrawnWidth(other), native) << "only this edit's caret changes";
  edit->SetCaretWidth(2);
  EXPECT_EQ(DrawnWidth(edit), 2);

  edit->SetPasswordChar(U'*');
  edit->SetCaretWidth(7);
  EXPECT_EQ(DrawnWidth(edit), 7) << "a style sheet does not hide the width";
  edit->SetCaretWidth(0);
  EXPECT_EQ(DrawnWidth(edit), native);
}

}  // namespace
}  // namespace ui
