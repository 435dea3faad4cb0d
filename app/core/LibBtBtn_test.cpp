// The button driven by keys and the wheel on a shown form: where the focus ends, what is
// clicked, and a destroyed target ignored; and its house look.
#include "app/core/LibBtBtn.h"

#include <gtest/gtest.h>

#include <QWheelEvent>

#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace app {
namespace {

class LibBtBtnTest : public ui::testing::UiTest {
 protected:
  LibBtBtnTest() {
    form = ui::TForm::Create<ui::TForm>(nullptr);
    form->SetBounds(0, 0, 400, 300);
    // Tab order: edit1, button, edit2, edit3.
    edit1 = AddEdit(10);
    button = new TLibBtBtn(form);
    button->SetParent(form);
    button->SetBounds(10, 40, 100, 24);
    button->SetCaption("実行");
    button->OnClick = [this](db::TComponent*) { ++clicks; };
    edit2 = AddEdit(70);
    edit3 = AddEdit(100);
    form->Show();
  }
  ~LibBtBtnTest() override { form->Release(); }
  ui::TEdit* AddEdit(int top) {
    auto* e = new ui::TEdit(form);
    e->SetParent(form);
    e->SetBounds(10, top, 100, 24);
    return e;
  }
  void Wheel(int delta) {
    QPoint at(5, 5);
    QWheelEvent e(at, button->Widget()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(button->Widget(), &e);
  }
  ui::TControl* Focused() { return ui::Screen->ActiveControl(); }

  ui::TForm* form;
  ui::TEdit *edit1, *edit2, *edit3;
  TLibBtBtn* button;
  int clicks = 0;
};

TEST_F(LibBtBtnTest, EnterClicksAndGoesToTabStopEnterElseStays) {
  button->SetFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Focused(), button);

  // A target that is not the next in tab order; the neighbour never keeps the focus.
  int edit2Entered = 0, edit3Entered = 0;
  edit2->OnEnter = [&](db::TComponent*) { ++edit2Entered; };
  edit3->OnEnter = [&](db::TComponent*) { ++edit3Entered; };
  button->SetTabStopEnter(edit3);
  Key(Qt::Key_Return);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(Focused(), edit3);
  EXPECT_EQ(edit3Entered, 1);
  EXPECT_EQ(edit2Entered, 0);

  // A target that cannot take the focus: Enter is the button's own (a click), focus stays.
  edit3->SetEnabled(false);
  button->SetFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(Focused(), button);

  // Leaving the button later by Tab goes to the neighbour again.
  Key(Qt::Key_Tab);
  EXPECT_EQ(Focused(), edit2);
}

TEST_F(LibBtBtnTest, ArrowsGoToTheirTargetsOrTheNeighbours) {
  struct Case {
    Qt::Key key;
    ui::TEdit* up;
    ui::TEdit* down;
    ui::TControl* expected;
  } cases[] = {
      {Qt::Key_Down, nullptr, nullptr, edit2},
      {Qt::Key_Up, nullptr, nullptr, edit1},
      {Qt::Key_Down, nullptr, edit1, edit1},
      {Qt::Key_Up, edit3, nullptr, edit3},
      {Qt::Key_Up, nullptr, edit3, edit1},  // Down's target does not serve Up
  };
  for (const Case& c : cases) {
    button->SetTabStopUp(c.up);
    button->SetTabStopDown(c.down);
    button->SetFocus();
    Key(c.key);
    EXPECT_EQ(Focused(), c.expected) << "key " << c.key;
  }
  EXPECT_EQ(clicks, 0);
}

TEST_F(LibBtBtnTest, DestroyedTargetIsIgnored) {
  button->SetTabStopUp(edit3);
  button->SetTabStopEnter(edit3);
  delete edit3;
  EXPECT_EQ(button->TabStopUp(), nullptr);
  EXPECT_EQ(button->TabStopEnter(), nullptr);
  button->SetFocus();
  Key(Qt::Key_Up);
  EXPECT_EQ(Focused(), edit1);
  button->SetFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Focused(), button);
}

TEST_F(LibBtBtnTest, WheelStepMovesToTheNextOrPreviousControl) {
  button->SetFocus();
  Wheel(-120);
  EXPECT_EQ(Focused(), edit2);
  button->SetFocus();
  Wheel(120);
  EXPECT_EQ(Focused(), edit1);
  button->SetFocus();
  Wheel(-60);  // not a whole step
  EXPECT_EQ(Focused(), button);
}

TEST_F(LibBtBtnTest, HouseLookThenTheParentsFont) {
  auto* loose = new TLibBtBtn(form);
  EXPECT_TRUE(loose->OriginalStyle());
  EXPECT_FALSE(loose->Default());
  EXPECT_EQ(loose->Height(), 24);
  EXPECT_EQ(loose->Font().Size, 12);
  EXPECT_TRUE(loose->Font().Style.Contains(ui::fsBold));
  EXPECT_EQ(loose->Font().Color, ui::clWindowText);
  EXPECT_TRUE(loose->ParentFont());

  // Placed on a panel it takes the panel's font, and follows it.
  auto* panel = new ui::TPanel(form);
  panel->SetParent(form);
  ui::TFont font;
  font.Name = "ＭＳ 明朝";
  font.Size = 10;
  panel->SetFont(font);
  loose->SetParent(panel);
  EXPECT_EQ(loose->Font(), font);
  font.Size = 14;
  panel->SetFont(font);
  EXPECT_EQ(loose->Font().Size, 14);

  // Switching the style off changes nothing; on again, the look comes back (and then
  // the parent's font once more).
  loose->SetHeight(40);
  loose->SetDefault(true);
  loose->SetOriginalStyle(false);
  EXPECT_EQ(loose->Height(), 40);
  EXPECT_TRUE(loose->Default());
  loose->SetOriginalStyle(true);
  EXPECT_EQ(loose->Height(), 24);
  EXPECT_FALSE(loose->Default());
  EXPECT_EQ(loose->Font().Size, 14);
}

}  // namespace
}  // namespace app
