// Main menus, menu items and context menus, driven by keys, right clicks and the test
// driver.
#include "platform/ui/menus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

// Drives the menu classes through a form that holds one edit, built anew for each test. One test
// follows a main menu from layout and shortcuts to its deletion; the other opens a context menu by
// right click and lets the driver choose. Click handlers raise counters or add to a list, which
// shows what ran and in what order. The edit needs the focus before keys are sent, and the driver
// needs its answer before the click that uses it.
class MenuTest : public testing::UiTest {
 protected:
  MenuTest() {
    form.reset(TForm::Create<TForm>(nullptr));
    form->SetBounds(0, 0, 400, 300);
    edit = new TEdit(form.get());
    edit->SetParent(form.get());
  }
  // sendEvent delivers the event before it returns, so the result can be checked on the next line.
  // The point is given both inside the control and on the screen.
  static void RightClick(TControl* c) {
    QWidget* w = c->Widget();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w, &e);
  }
  std::unique_ptr<TForm> form;
  TEdit* edit;
};

TEST_F(MenuTest, MainMenuStandsAboveTheClientAreaAndItsShortcutsClickItems) {
  auto* menu = new TMainMenu(form.get());
  EXPECT_EQ(form->Menu(), menu);
  int saves = 0, quits = 0;
  TMenuItem* file = menu->Items()->AddItem("ファイル(&F)");
  TMenuItem* save = file->AddItem("保存(&S)", [&](db::TComponent*) { ++saves; }, "Ctrl+S");
  file->AddItem("-");
  TMenuItem* quit = file->AddItem("終了(&X)", [&](db::TComponent*) { ++quits; }, "Ctrl+Q");
  TMenuItem* view = menu->Items()->AddItem("表示(&V)");
  TMenuItem* toolbar = view->AddItem("ツールバー(&T)");
  toolbar->SetChecked(true);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetAlign(alClient);
  form->Show();

  int bar = menu->MenuBar()->height();
  EXPECT_GT(bar, 0);
  EXPECT_EQ(form->ClientHeight(), 300 - bar);
  EXPECT_EQ(panel->Height(), 300 - bar) << "an aligned panel fills the area below the bar";
  EXPECT_GE(edit->Widget()->mapTo(form->Widget(), QPoint(0, 0)).y(), bar) << "a control placed at top 0 is not under the bar";
  // Only the two top menus are actions of the bar; their items belong to the submenus.
  EXPECT_EQ(menu->MenuBar()->actions().size(), 2);
  EXPECT_EQ(file->Count(), 3);
  EXPECT_TRUE(file->Items(1)->IsLine());
  EXPECT_EQ(save->PlainCaption(), "保存");
  EXPECT_EQ(save->Action()->shortcut().toString(), "Ctrl+S") << "the menu shows the shortcut";
  EXPECT_TRUE(toolbar->Action()->isChecked());

  edit->SetFocus();
  Key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(edit->Text(), "") << "the shortcut went to the menu, not into the edit";
  // Tried by key and then by a direct call, since FindShortCut passes over disabled items and
  // Click makes its own check.
  quit->SetEnabled(false);
  Key(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 0) << "a disabled item does nothing";
  quit->Click();
  EXPECT_EQ(quits, 0);
  // Find goes down from the root into the file menu and compares captions without "(&S)".
  menu->Items()->Find("保存")->Click();
  EXPECT_EQ(saves, 2);

  // Deleted while the form is showing, so the bar's height has to come back to the client area and
  // the aligned panel.
  delete menu;
  EXPECT_EQ(form->Menu(), nullptr);
  EXPECT_EQ(form->ClientHeight(), 300);
  EXPECT_EQ(panel->Height(), 300);
}

TEST_F(MenuTest, ContextMenuOpensOnRightClickAndTakesTheDriversChoice) {
  auto* popup = new TPopupMenu(form.get());
  std::vector<std::string> done;
  popup->Items()->AddItem("コピー(&C)", [&](db::TComponent*) { done.push_back("copy"); }, "Ctrl+Shift+C");
  TMenuItem* exportItem =
      popup->Items()->AddItem("Excel出力(&E)", [&](db::TComponent*) { done.push_back("excel"); });
  bool allowExport = true;
  popup->OnPopup = [&](db::TComponent*) { exportItem->SetEnabled(allowExport); };
  edit->SetPopupMenu(popup);
  form->Show();
  edit->SetFocus();

  driver.AnswerMenu("Excel出力");
  RightClick(edit);
  EXPECT_EQ(popup->PopupComponent(), edit);
  // A dismissed menu adds nothing, so the list below holds only the first choice and the shortcut.
  driver.AnswerCancel();
  RightClick(edit);
  Key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(done, (std::vector<std::string>{"excel", "copy"}));

  // OnPopup disabled the item: choosing it fails the test at once.
  allowExport = false;
  // The refusal is expected from here on: it is read from failures instead of failing the test.
  failOnDriverError = false;
  driver.AnswerMenu("Excel出力");
  RightClick(edit);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Excel出力"), std::string::npos);
  // Still the two earlier entries, so the disabled item's handler did not run.
  EXPECT_EQ(done.size(), 2u);

  delete popup;
  EXPECT_EQ(edit->PopupMenu(), nullptr) << "the control lets go of a destroyed menu";
}

}  // namespace
}  // namespace ui
