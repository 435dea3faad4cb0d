// The keys every window answers for a keyboard user: Escape closes it (or cancels a
// dialog), Ctrl+Tab and Ctrl+Page Down/Up turn tab pages and leave a grid that keeps Tab,
// and a radio group is walked with the arrows and shows where the focus is.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <functional>
#include <memory>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/application.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace window_keys_test {

class WindowKeysTest : public testing::UiTest {};

// Each case prepares a fresh form, presses Escape in its edit and compares what became of the
// window. The result column is read for modal cases only; the others carry mrNone.
TEST_F(WindowKeysTest, EscapeClosesAWindowAsItsCloseBoxDoes) {
  struct Case {
    const char* what;
    std::function<void(TForm&)> prepare;
    bool modal;
    bool closes;
    TModalResult result;
  };
  const Case cases[] = {
      {"a window with a close box", [](TForm&) {}, false, true, mrNone},
      {"a dialog shown modally", [](TForm& f) { f.SetBorderStyle(bsDialog); }, true, true, mrCancel},
      {"a window whose close query refuses",
       [](TForm& f) { f.OnCloseQuery = [](db::TComponent*, bool& can) { can = false; }; }, false, false, mrNone},
      {"a progress window without close box", [](TForm& f) { f.SetBorderIcons({}); }, false, false, mrNone},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
    form->SetName("EscapeForm");
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    c.prepare(*form);
    bool closedBeforeAnswer = false;
    if (c.modal) {
      // Queued before ShowModal, because the driver runs this callback in place of the wait for a
      // user.
      driver.AnswerModal([&](TForm& f) {
        // A failed ASSERT leaves only the lambda, not the test. closedBeforeAnswer then stays
        // false, so the check after ShowModal fails as well.
        ASSERT_TRUE(edit->Focused());
        Key(Qt::Key_Escape);
        // Read inside the callback, so it shows that the key itself set the result and not
        // something that ShowModal does once the callback has returned.
        closedBeforeAnswer = f.ModalResult() != mrNone;
      });
      EXPECT_EQ(form->ShowModal(), c.result) << c.what;
      EXPECT_TRUE(closedBeforeAnswer) << c.what;
      continue;
    }
    form->Show();
    ASSERT_TRUE(edit->Focused()) << c.what;
    Key(Qt::Key_Escape);
    // The form's own flag and the Qt widget are checked separately, since either could change
    // without the other.
    EXPECT_EQ(!form->Visible(), c.closes) << c.what;
    EXPECT_EQ(form->Widget()->isVisible(), !c.closes) << c.what;
  }
}

TEST_F(WindowKeysTest, EscapeClicksTheCancelButtonWhereThereIsOne) {
  std::unique_ptr<TForm> form(TForm::Create<TForm>(nullptr));
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  auto* cancel = new TButton(form.get());
  cancel->SetParent(form.get());
  cancel->SetCancel(true);
  int clicks = 0;
  cancel->OnClick = [&](db::TComponent*) { ++clicks; };
  form->Show();
  // The focus is put on the edit, so Escape has to find its way from there to a button that does
  // not have the focus.
  edit->SetFocus();
  Key(Qt::Key_Escape);
  EXPECT_EQ(clicks, 1);
  // The handler only counts and closes nothing. A window gone after the key would mean that Escape
  // had also closed it directly.
  EXPECT_TRUE(form->Visible()) << "the cancel button decides";
}

// A window opened from a button of another window, itself shown or modal, closes by
// Escape; the focus is back on the button, so the next Tab goes on from there, even where
// the caller's activation puts the focus on its first control.
TEST_F(WindowKeysTest, TheFocusReturnsToTheButtonThatOpenedAClosedWindow) {
  for (bool callerModal : {false, true}) {
    std::unique_ptr<TForm> caller(TForm::Create<TForm>(nullptr));
    caller->SetName("Caller");
    caller->SetBounds(0, 0, 300, 200);
    auto* edit = new TEdit(caller.get());
    edit->SetParent(caller.get());
    edit->SetBounds(0, 0, 100, 24);
    auto* opener = new TButton(caller.get());
    opener->SetParent(caller.get());
    opener->SetBounds(0, 40, 100, 24);
    auto* next = new TButton(caller.get());
    next->SetParent(caller.get());
    next->SetBounds(0, 80, 100, 24);
    std::unique_ptr<TForm> child(TForm::Create<TForm>(nullptr));
    child->SetName("Child");
    auto* childEdit = new TEdit(child.get());
    childEdit->SetParent(child.get());
    // The click handler does not return until the child's modal run is over, so when the Space key
    // call comes back the child is already closed.
    opener->OnClick = [&](db::TComponent*) { child->ShowModal(); };
    // This makes the hard case: each activation of the caller pulls the focus to the edit, which
    // must not win over the return to the opener.
    caller->OnActivate = [edit](db::TComponent*) { edit->SetFocus(); };
    bool focusedAfter = false, tabbedOn = false;
    auto drive = [&] {
      opener->SetFocus();
      // The answer must be queued before Space is pressed, because that key clicks the opener and
      // the child asks for its answer within the same call.
      driver.AnswerModal([&](TForm&) { Key(Qt::Key_Escape); });
      Key(Qt::Key_Space);
      focusedAfter = opener->Focused();
      // Tab tells where the focus really is: from the opener it reaches next, while from the edit
      // it would only reach the opener and leave tabbedOn false.
      Key(Qt::Key_Tab);
      tabbedOn = next->Focused();
    };
    if (callerModal) {
      // The caller's answer is taken first, and drive queues the child's answer while this
      // callback runs. The two are therefore never in the queue together and cannot be taken in
      // the wrong order.
      driver.AnswerModal([&](TForm& f) {
        drive();
        f.Close();
      });
      caller->ShowModal();
    } else {
      caller->Show();
      drive();
    }
    EXPECT_TRUE(focusedAfter) << (callerModal ? "modal caller" : "caller");
    EXPECT_TRUE(tabbedOn) << (callerModal ? "modal caller" : "caller");
  }
}

// A grid that takes Tab between its cells, two buttons under it, on the first of two tab
// pages; the second page has an edit.
class WindowKeysPagesTest : public testing::UiTest {
 protected:
  // Two columns are enough for the Tab tests: one Tab goes from cell 0 to cell 1, and the next has
  // no cell left in the row.
  WindowKeysPagesTest() : ds({{"A", db::ftInteger}, {"B", db::ftString, 10}}) {
    form.reset(TForm::Create<TForm>(nullptr));
    form->SetBounds(0, 0, 600, 400);
    pages = new TPageControl(form.get());
    pages->SetParent(form.get());
    pages->SetBounds(0, 0, 600, 400);
    for (TTabSheet** p : {&first, &second}) {
      *p = new TTabSheet(form.get());
      (*p)->SetPageControl(pages);
    }
    first->SetCaption("一");
    second->SetCaption("二");
    grid = new TDBGrid(form.get());
    grid->SetParent(first);
    grid->SetBounds(0, 0, 400, 200);
    // dgTabs is added to the options the grid already has; assigning the set alone would drop the
    // others.
    grid->SetOptions(grid->Options() + TDBGridOptions{dgTabs});
    recalc = new TButton(form.get());
    recalc->SetParent(first);
    recalc->SetBounds(0, 220, 80, 24);
    print = new TButton(form.get());
    print->SetParent(first);
    print->SetBounds(100, 220, 80, 24);
    edit = new TEdit(form.get());
    edit->SetParent(second);
    ds.Open();
    for (int i = 1; i <= 3; ++i) ds.AppendRecord({db::Variant(i), db::Variant("x")});
    // Puts the cursor on record 1 after the appends. The page key test relies on it when it checks
    // that RecNo is still 1.
    ds.First();
    source.SetDataSet(&ds);
    grid->SetDataSource(&source);
    // Attached once both pages exist, so that changes counts the page turns made by a test and not
    // the building of the control.
    pages->OnChange = [this](db::TComponent*) { ++changes; };
    form->Show();
    grid->SetFocus();
  }
  ~WindowKeysPagesTest() override {
    // The form goes first and takes the grid with it, so that no control is still attached when
    // the dataset closes.
    form.reset();
    ds.Close();
  }
  // The dataset and source are declared before the form and so outlive it. The raw pointers below
  // are components owned by the form and are not deleted here.
  db::testing::MemoryDataSet ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
  TPageControl* pages;
  TTabSheet *first, *second;
  TDBGrid* grid;
  TButton *recalc, *print;
  TEdit* edit;
  int changes = 0;
};

TEST_F(WindowKeysPagesTest, TabLeavesTheGridFromItsLastCell) {
  Key(Qt::Key_Tab);
  EXPECT_TRUE(grid->Focused()) << "Tab moves between the grid's cells";
  EXPECT_EQ(grid->SelectedIndex(), 1);
  Key(Qt::Key_Tab);
  EXPECT_TRUE(recalc->Focused()) << "past the last cell the next control";
  // The grid gets the focus back with cell 1 still selected, so Shift+Tab has a cell to go back to
  // and stays inside.
  grid->SetFocus();
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(grid->SelectedIndex(), 0);
  EXPECT_TRUE(grid->Focused());
}

TEST_F(WindowKeysPagesTest, CtrlTabLeavesAGridThatKeepsTab) {
  Key(Qt::Key_Tab);
  EXPECT_TRUE(grid->Focused()) << "Tab moves between the grid's cells";
  Key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_TRUE(recalc->Focused());
  Key(Qt::Key_Tab);
  EXPECT_TRUE(print->Focused());
  // Still page 0: from the grid, Ctrl+Tab moved the focus and did not turn the page, as it does
  // from a button.
  EXPECT_EQ(pages->ActivePageIndex(), 0);
  grid->SetFocus();
  // Qt reports Tab with Shift as Key_Backtab, so the backward key is sent under that name together
  // with the modifier.
  Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(grid->Focused()) << "Ctrl+Shift+Tab leaves backwards";
}

TEST_F(WindowKeysPagesTest, CtrlPageDownAndUpTurnThePagesAndTheFocusFollows) {
  Key(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(edit->Focused()) << "the focus goes to the page shown";
  EXPECT_EQ(ds.RecNo(), 1) << "the grid did not take the key";
  Key(Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(pages->ActivePageIndex(), 0);
  EXPECT_TRUE(grid->Focused());
  // Ctrl+Tab turns the page from a control that does not keep Tab.
  recalc->SetFocus();
  Key(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  // Three turns in all: Ctrl+Page Down, Ctrl+Page Up and this Ctrl+Tab, each reported once.
  EXPECT_EQ(changes, 3);
}

TEST_F(WindowKeysPagesTest, TabAndShiftTabPassOverThePagesNotShown) {
  // The voucher form's Shift+Tab went into its hidden list pages and the focus stayed
  // there, out of sight, answering no Tab any more.
  for (const bool forward : {true, false}) {
    (forward ? print : recalc)->SetFocus();
    // Four steps outnumber the three controls placed on the first page, so the focus must pass the
    // point where the hidden page's edit could come next. Starting from print or recalc brings
    // that point close in either direction.
    for (int i = 0; i < 4; ++i) {
      Key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
      // A grid keeps Tab between its cells: Ctrl+Tab leaves it, as a user does.
      if (grid->Focused()) Key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      EXPECT_TRUE(focus->isVisible()) << (forward ? "Tab " : "Shift+Tab ") << i;
      // The edit is the only control placed on the second page, so finding the focus there means
      // that Tab entered a page not shown.
      EXPECT_FALSE(edit->Focused()) << (forward ? "Tab " : "Shift+Tab ") << i;
    }
  }
  // Ctrl+Tab was pressed only while the grid had the focus, where it leaves the grid, so the first
  // page must still be showing.
  EXPECT_EQ(pages->ActivePageIndex(), 0);
}

class WindowKeysRadioTest : public testing::UiTest {
 protected:
  WindowKeysRadioTest() {
    form.reset(TForm::Create<TForm>(nullptr));
    form->SetBounds(0, 0, 400, 300);
    before = new TEdit(form.get());
    before->SetParent(form.get());
    before->SetBounds(8, 8, 120, 24);
    group = new TRadioGroup(form.get());
    group->SetParent(form.get());
    group->SetBounds(8, 40, 220, 120);
    group->SetCaption("印刷");
    for (const char* item : {"貸借対照表", "正味財産増減計算書", "収支計算書"}) group->Items().Add(item);
    // Chosen before OnClick is attached, so the starting item does not appear in clicked.
    group->SetItemIndex(0);
    group->OnClick = [this](db::TComponent*) { clicked.push_back(group->ItemIndex()); };
    clicked.clear();
    form->Show();
    // The focus starts just before the group, so a single Tab enters it.
    before->SetFocus();
  }
  QImage GroupImage() { return group->Widget()->grab().toImage(); }
  std::unique_ptr<TForm> form;
  TEdit* before;
  TRadioGroup* group;
  std::vector<int> clicked;
};

TEST_F(WindowKeysRadioTest, ArrowsCheckTheItemsAndClickTheGroup) {
  Key(Qt::Key_Tab);
  ASSERT_TRUE(group->Focused());
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(group->ItemIndex(), 2);
  Key(Qt::Key_Down);
  EXPECT_EQ(group->ItemIndex(), 2) << "the last item stays";
  Key(Qt::Key_Up);
  EXPECT_EQ(group->ItemIndex(), 1);
  // Four arrow keys give three clicks: 0 to 1, 1 to 2, nothing for the Down on the last item, then
  // 2 to 1.
  EXPECT_EQ(clicked, (std::vector<int>{1, 2, 1}));
  EXPECT_TRUE(group->Focused());
}

TEST_F(WindowKeysRadioTest, TheFocusedItemIsMarked) {
  // Taken before Tab as the picture to compare with. Item 0 is checked in both pictures, so the
  // focus is the intended difference.
  const QImage unfocused = GroupImage();
  Key(Qt::Key_Tab);
  ASSERT_TRUE(group->Focused());
  const QImage focused = GroupImage();
  EXPECT_FALSE(focused == unfocused) << "the group looks the same with the focus";
  // The mark is on the checked item's line, not on the others.
  QAbstractButton* checked = nullptr;
  for (QAbstractButton* b : group->Widget()->findChildren<QAbstractButton*>())
    if (b->isChecked()) checked = b;
  ASSERT_NE(checked, nullptr);
  // The geometry is relative to the button's parent. It can be compared with pixels of the group's
  // picture as long as the buttons sit directly in the group's widget and the picture is not
  // scaled.
  const QRect line = checked->geometry();
  int differing = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x)
      if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
        ++differing;
        EXPECT_TRUE(line.contains(x, y)) << x << "," << y;
        // Stops at the first stray pixel, so that a mark in the wrong place gives one failure and
        // not one for each pixel.
        if (!line.contains(x, y)) return;
      }
  // Without a differing pixel the loop would have checked nothing about the line.
  EXPECT_GT(differing, 0);
}

}  // namespace window_keys_test
}  // namespace ui
