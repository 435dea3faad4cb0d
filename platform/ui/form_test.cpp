// Forms: the life-cycle events, modal showing and its results, the close box, and the
// keys in the order the forms rely on.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <memory>

#include "platform/rtl/exceptions.h"
#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

using Log = std::vector<std::string>;

// A form that writes its life-cycle events to a log as "name.event". The log belongs to the test
// and is held by reference, so several forms share one sequence and their relative order can be
// compared; it must outlive every form writing to it.
class LogForm : public TForm {
 public:
  LogForm(db::TComponent* owner, const std::string& name, Log& log) : TForm(owner), log_(log) {
    SetName(name);
    // Assigning OnCreate in the constructor is early enough, because TForm::Create calls DoCreate
    // after the constructor has returned. A form made with plain new would log no create entry.
    OnCreate = [this](db::TComponent*) { log_.push_back(Name() + ".create"); };
    OnShow = [this](db::TComponent*) { log_.push_back(Name() + ".show"); };
    OnActivate = [this](db::TComponent*) { log_.push_back(Name() + ".activate"); };
    // The action is left as it came, so this handler records the close without influencing whether
    // the form hides.
    OnClose = [this](db::TComponent*, TCloseAction&) { log_.push_back(Name() + ".close"); };
    OnDestroy = [this](db::TComponent*) { log_.push_back(Name() + ".destroy"); };
    Ok = new TButton(this);
    Ok->SetParent(this);
    // A click on this button sets the form's modal result to mrOk, which is what ends ShowModal in
    // the first test.
    Ok->SetModalResult(mrOk);
    Ok->SetCaption("OK");
  }
  TButton* Ok;

 private:
  Log& log_;
};

class FormTest : public testing::UiTest {};

TEST_F(FormTest, ModalChildClosedThroughItsOkButtonReactivatesTheParentFirst) {
  Log log;
  auto* parent = TForm::Create<LogForm>(nullptr, "P", log);
  parent->Show();
  EXPECT_EQ(log, (Log{"P.create", "P.show", "P.activate"}));

  auto* child = TForm::Create<LogForm>(parent, "C", log);
  // The answer has to be queued before ShowModal, since that call does not return until the modal
  // result is set. The lambda runs later, from inside the modal wait.
  driver.AnswerModal([&](TForm& f) {
    log.push_back("answer");
    EXPECT_TRUE(f.Widget()->isVisible());
    QTest::mouseClick(static_cast<LogForm&>(f).Ok->Widget(), Qt::LeftButton);
  });
  TModalResult result = child->ShowModal();
  EXPECT_EQ(result, mrOk);
  // "answer" after C.activate shows that the driver acts once the child is fully shown. C.close
  // before P.activate shows that the parent is activated again after the child has finished
  // closing.
  EXPECT_EQ(log, (Log{"P.create", "P.show", "P.activate", "C.create", "C.show", "C.activate",
                      "answer", "C.close", "P.activate"}));
  // Closing a modal form hides it and leaves the object alive, so the child can still be examined
  // here and has to be released below.
  EXPECT_FALSE(child->Widget()->isVisible());
  EXPECT_EQ(Screen->ActiveForm(), parent);
  child->Release();
  // The check reads the test's own log, not the child, which Release has already deleted.
  EXPECT_EQ(log.back(), "C.destroy");
  parent->Release();
}

TEST_F(FormTest, FormShownWhileAModalOneRunsIsNotBlockedByIt) {
  Log log;
  auto* parent = TForm::Create<LogForm>(nullptr, "P", log);
  parent->Show();
  auto* child = TForm::Create<LogForm>(parent, "C", log);
  driver.AnswerModal([&](TForm& f) {
    // A progress window with its cancel button, say, opened from the modal form: Qt
    // blocks every window but the topmost modal one.
    std::unique_ptr<TForm> window(TForm::Create<TForm>(nullptr));
    // Showing this ordinary form while the child is modal makes it modal too, which puts it on top
    // of Qt's modal stack and lets it take input.
    window->Show();
    EXPECT_EQ(QApplication::activeModalWidget(), window->Widget());
    window->Hide();
    // Hiding has to undo the borrowed modality. Otherwise the window would still count as modal at
    // its next showing, when no modal form may be running.
    EXPECT_EQ(window->Widget()->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), f.Widget());
    f.SetModalResult(mrOk);
  });
  EXPECT_EQ(child->ShowModal(), mrOk);
  child->Release();
  parent->Release();
}

TEST_F(FormTest, AProgressWindowShownInactiveLeavesTheActivationAndFocusWhereTheyWere) {
  Log log;
  auto* parent = TForm::Create<LogForm>(nullptr, "P", log);
  parent->Show();
  auto* child = TForm::Create<LogForm>(parent, "C", log);
  auto* edit = new TEdit(child);
  edit->SetParent(child);
  edit->SetTop(40);
  driver.AnswerModal([&](TForm& f) {
    // Gives the focus a definite place, so the checks below can tell whether showing or hiding the
    // gauge moved it.
    edit->SetFocus();
    // The window system's own events of the modal showing are taken first.
    Application->ProcessMessages();
    // Drops the entries made while the two forms were shown, so the final comparison starts with
    // the gauge's creation.
    log.clear();
    std::unique_ptr<LogForm> gauge(TForm::Create<LogForm>(nullptr, "G", log));
    gauge->ShowInactive();
    Application->ProcessMessages();
    EXPECT_TRUE(gauge->Widget()->isVisible());
    EXPECT_EQ(Screen->ActiveForm(), &f);
    EXPECT_TRUE(edit->Focused());
    gauge->Hide();
    // Pending window events are handled before the checks, so an activation that arrives late
    // would be noticed as well.
    Application->ProcessMessages();
    EXPECT_EQ(Screen->ActiveForm(), &f);
    EXPECT_TRUE(edit->Focused()) << "the user types on where the run started";
    f.SetModalResult(mrOk);
  });
  // The log expected below has no G.activate, because ShowInactive skips the activation, and no
  // G.destroy, because the unique_ptr deletes the gauge directly and OnDestroy belongs to Release.
  EXPECT_EQ(child->ShowModal(), mrOk);
  // Neither the window nor a form under it ran an activation of the run's making.
  EXPECT_EQ(log, (Log{"G.create", "G.show", "C.close", "P.activate"}));
  child->Release();
  parent->Release();
}

TEST_F(FormTest, CloseBoxGivesCancelAndAFormWithoutBorderIconsStaysOpen) {
  Log log;
  auto form = std::unique_ptr<LogForm>(TForm::Create<LogForm>(nullptr, "F", log));
  // Closing the widget takes the same path as pressing the close box, so no modal result needs to
  // be set by hand.
  driver.AnswerModal([](TForm& f) { f.Widget()->close(); });
  EXPECT_EQ(form->ShowModal(), mrCancel);

  // The empty set removes biSystemMenu, which makes HasCloseBox false although the border style is
  // unchanged.
  form->SetBorderIcons({});
  driver.AnswerModal([&](TForm& f) {
    f.Widget()->close();
    EXPECT_EQ(f.ModalResult(), mrNone) << "no close box: only the program closes it";
    EXPECT_TRUE(f.Widget()->isVisible());
    // The ignored close left the modal wait running, so the answer must set a result itself for
    // ShowModal to return.
    f.SetModalResult(mrYes);
  });
  EXPECT_EQ(form->ShowModal(), mrYes);
}

TEST_F(FormTest, OnCloseAndOnCloseQueryMayKeepAFormOpen) {
  Log log;
  auto form = std::unique_ptr<LogForm>(TForm::Create<LogForm>(nullptr, "F", log));
  form->Show();
  int refusals = 1;
  form->OnClose = [&](db::TComponent*, TCloseAction& action) {
    // The first Close compares 1 > 0 and refuses, leaving refusals at 0. The second compares 0 >
    // 0, keeps the default action and lets the form hide.
    if (refusals-- > 0) action = caNone;
  };
  form->Close();
  EXPECT_TRUE(form->Visible());
  form->Close();
  EXPECT_FALSE(form->Visible());

  form->OnCloseQuery = [](db::TComponent*, bool& canClose) { canClose = false; };
  // Driver errors are then collected in failures for the test to inspect, instead of failing it.
  failOnDriverError = false;
  driver.AnswerModal([](TForm& f) { f.SetModalResult(mrOk); });
  // The query turns mrOk down, so the form stays open with no further answer queued. The driver
  // reports that and ends the wait with EAbort instead of hanging.
  EXPECT_THROW(form->ShowModal(), rtl::EAbort);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("refused to close"), std::string::npos);
  // Leaving ShowModal through an exception must clear the modal state too.
  EXPECT_FALSE(form->Modal());
}

// A modal form whose close was refused stays open, as it does for the user: the next
// queued answer for a modal form acts on it again.
TEST_F(FormTest, AModalFormThatRefusedToCloseTakesTheNextModalAnswer) {
  Log log;
  auto form = std::unique_ptr<LogForm>(TForm::Create<LogForm>(nullptr, "F", log));
  int asked = 0;
  // Refuses the first time (1 > 1 is false) and agrees the second time (2 > 1).
  form->OnCloseQuery = [&](db::TComponent*, bool& canClose) { canClose = ++asked > 1; };
  int acts = 0;
  driver.AnswerModal([&](TForm& f) {
    ++acts;
    f.SetModalResult(mrCancel);
    // Queued from within the first answer, because the refusal comes only after that answer
    // returns and the form then needs another one waiting.
    driver.AnswerModal([&](TForm& g) {
      ++acts;
      EXPECT_EQ(g.ModalResult(), mrNone) << "the refusal left the form open";
      EXPECT_TRUE(g.Widget()->isVisible());
      g.SetModalResult(mrOk);
    });
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(acts, 2);
  // Each attempt to close asks the query once: mrCancel is refused, mrOk is accepted.
  EXPECT_EQ(asked, 2);
}

TEST_F(FormTest, UnansweredModalFormFailsAtOnce) {
  Log log;
  auto form = std::unique_ptr<LogForm>(TForm::Create<LogForm>(nullptr, "Lonely", log));
  failOnDriverError = false;
  // With no answer queued nobody could end the wait, so the driver throws, and its message names
  // the form that was left open.
  EXPECT_THROW(form->ShowModal(), rtl::EAbort);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Lonely"), std::string::npos);
  EXPECT_FALSE(form->Widget()->isVisible());
}

// ---- keys

// An edit whose key-down notification a case may take over, as the typed edit does
// with Enter and the arrows.
class NotifyingEdit : public TMaskEdit {
 public:
  using TMaskEdit::TMaskEdit;
  // May be left empty, in which case the edit behaves like its base class. Returning true means
  // the key was used.
  std::function<bool(uint16_t&)> notify;

 protected:
  bool KeyDownNotification(uint16_t& key, TShiftState shift) override {
    // Returning here skips the base class's handling, and the key goes no further: neither the
    // previewing form nor the default button gets it.
    if (notify && notify(key)) return true;
    return TMaskEdit::KeyDownNotification(key, shift);
  }
};

// A form with two edits and a default button, built anew for each case. Members are destroyed in
// reverse order, so the form and its controls go before the source, dataset and log they refer to.
struct KeyFixture {
  Log log;
  std::unique_ptr<db::testing::MemoryDataSet> ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
  NotifyingEdit* edit1;
  TMaskEdit* edit2;
  TButton* defaultButton;

  KeyFixture() {
    form.reset(TForm::Create<TForm>(nullptr));
    // The form owns the controls, so these raw pointers are not deleted here and are valid as long
    // as the form is.
    edit1 = new NotifyingEdit(form.get());
    edit1->SetParent(form.get());
    edit2 = new TMaskEdit(form.get());
    edit2->SetParent(form.get());
    edit2->SetTop(30);
    defaultButton = new TButton(form.get());
    defaultButton->SetParent(form.get());
    defaultButton->SetTop(60);
    defaultButton->SetDefault(true);
    defaultButton->OnClick = [this](db::TComponent*) { log.push_back("default"); };
    edit1->OnEnter = [this](db::TComponent*) { log.push_back("edit1.enter"); };
    edit1->OnExit = [this](db::TComponent*) { log.push_back("edit1.exit"); };
    edit2->OnEnter = [this](db::TComponent*) { log.push_back("edit2.enter"); };
  }
};

// One row of the key table: arrange runs before the form is shown, act sends the keys, and check
// compares the result.
struct KeyCase {
  const char* name;
  std::function<void(KeyFixture&)> arrange;
  std::function<void()> act;
  std::function<void(KeyFixture&)> check;
};

TEST_F(FormTest, KeysReachFormAndControlsInOrder) {
  using testing::UiTest;
  const KeyCase cases[] = {
      {"F7 is taken by a key-preview form before the control sees it",
       [](KeyFixture& f) {
         f.form->SetKeyPreview(true);
         f.form->OnKeyDown = [&f](db::TComponent*, uint16_t& key, TShiftState) {
           if (key == VK_F7) {
             f.log.push_back("form.F7");
             // A key set to 0 counts as consumed, so the edit's handler below must not run.
             key = 0;
           }
         };
         f.edit1->OnKeyDown = [&f](db::TComponent*, uint16_t& key, TShiftState) {
           f.log.push_back("edit.key" + std::to_string(key));
         };
       },
       [] { Key(Qt::Key_F7); },
       [](KeyFixture& f) { EXPECT_EQ(f.log, (Log{"form.F7"})); }},
      {"the control's key-down notification comes before the key-preview form",
       [](KeyFixture& f) {
         f.form->SetKeyPreview(true);
         // Would log "form" if the key came this far; its absence from the expected log proves
         // that the notification runs first.
         f.form->OnKeyDown = [&f](db::TComponent*, uint16_t&, TShiftState) { f.log.push_back("form"); };
         f.edit1->notify = [&f](uint16_t& key) {
           if (key != VK_RETURN) return false;
           f.log.push_back("notify");
           f.edit2->SetFocus();
           return true;
         };
       },
       [] { Key(Qt::Key_Return); },
       [](KeyFixture& f) {
         EXPECT_EQ(f.log, (Log{"notify", "edit1.exit", "edit2.enter"})) << "no default button either";
       }},
      {"Enter clicks the default button",
       [](KeyFixture&) {}, [] { Key(Qt::Key_Return); },
       [](KeyFixture& f) { EXPECT_EQ(f.log, (Log{"default"})); }},
      {"Enter consumed by the control's OnKeyDown clicks nothing",
       [](KeyFixture& f) {
         f.edit1->OnKeyDown = [](db::TComponent*, uint16_t& key, TShiftState) {
           if (key == VK_RETURN) key = 0;
         };
       },
       [] { Key(Qt::Key_Return); }, [](KeyFixture& f) { EXPECT_TRUE(f.log.empty()); }},
      {"a swallowed character never reaches the text, a replaced one is typed instead",
       [](KeyFixture& f) {
         f.form->SetKeyPreview(true);
         // The form sees each character before the edit. From "1./2" it drops the dot, the edit
         // turns the slash into 0, and "102" remains.
         f.form->OnKeyPress = [](db::TComponent*, char32_t& c) {
           if (c == U'.') c = 0;
         };
         f.edit1->OnKeyPress = [](db::TComponent*, char32_t& c) {
           if (c == U'/') c = U'0';
         };
       },
       [] { Type("1./2"); },
       [](KeyFixture& f) { EXPECT_EQ(f.edit1->Text(), "102"); }},
      {"SetFocus in OnExit keeps the focus",
       [](KeyFixture& f) {
         f.edit1->OnExit = [&f](db::TComponent*) {
           f.log.push_back("edit1.exit");
           // Takes the focus back while it is leaving. The expected log holds a single exit and no
           // enter, so the return neither repeats OnExit nor reaches edit2.
           f.edit1->SetFocus();
         };
       },
       [] { Key(Qt::Key_Tab); },
       [](KeyFixture& f) {
         EXPECT_EQ(f.log, (Log{"edit1.exit"}));
         EXPECT_TRUE(f.edit1->Focused());
         EXPECT_EQ(f.form->ActiveControl(), f.edit1);
       }},
      {"Tab runs OnExit then OnEnter",
       [](KeyFixture&) {}, [] { Key(Qt::Key_Tab); },
       [](KeyFixture& f) {
         EXPECT_EQ(f.log, (Log{"edit1.exit", "edit2.enter"}));
         EXPECT_TRUE(f.edit2->Focused());
       }},
      {"Up that the edit leaves is offered to its parent control grid",
       [](KeyFixture& f) {
         f.ds = std::make_unique<db::testing::MemoryDataSet>(
             std::vector<db::testing::ColumnDef>{{"ID", db::ftInteger}});
         f.ds->Open();
         // Appending leaves the dataset on the last record, ID 3, so one Up moves to ID 2.
         for (int i = 1; i <= 3; ++i) f.ds->AppendRecord({db::Variant(i)});
         f.source.SetDataSet(f.ds.get());
         auto* grid = new TDBCtrlGrid(f.form.get());
         grid->SetParent(f.form.get());
         grid->SetDataSource(&f.source);
         // Moves the edit from the form into the grid, which makes the grid the parent that is
         // offered unused keys.
         f.edit1->SetParent(grid);
         f.edit1->OnKeyDown = [&f](db::TComponent*, uint16_t& key, TShiftState) {
           // Logs the key without setting it to 0, so it stays unused and passes on to the grid.
           f.log.push_back("edit.key" + std::to_string(key));
         };
       },
       [] { Key(Qt::Key_Up); },
       [](KeyFixture& f) {
         EXPECT_EQ(f.log, (Log{"edit.key38"})) << "the edit sees Up first";
         EXPECT_EQ(f.ds->FieldByName("ID")->AsInteger(), 2);
         EXPECT_TRUE(f.edit1->Focused());
       }},
      {"OnKeyUp sees the key code with its shift state",
       [](KeyFixture& f) {
         f.edit1->OnKeyUp = [&f](db::TComponent*, uint16_t& key, TShiftState s) {
           f.log.push_back(std::to_string(key) + (s.Contains(ssCtrl) ? "+ctrl" : ""));
         };
       },
       [] {
         Key(Qt::Key_Delete);
         // Gives two key-ups: Page Down (34) while Ctrl is still held, then Ctrl itself (17), by
         // which time the shift state no longer contains it.
         Key(Qt::Key_PageDown, Qt::ControlModifier);
       },
       [](KeyFixture& f) { EXPECT_EQ(f.log, (Log{"46", "34+ctrl", "17"})) << "Ctrl itself comes up last"; }},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyFixture f;
    c.arrange(f);
    f.form->Show();
    f.edit1->SetFocus();
    // Showing and focusing may already have logged edit1.enter; clearing leaves just what the keys
    // cause.
    f.log.clear();
    c.act();
    c.check(f);
  }
}

TEST_F(FormTest, MouseWheelAndDoubleClickReachTheControl) {
  KeyFixture f;
  f.form->Show();
  int delta = 0;
  f.edit1->OnMouseWheel = [&](db::TComponent*, TShiftState, int d, int, int, bool& handled) {
    delta = d;
    handled = true;
  };
  f.edit1->OnDblClick = [&](db::TComponent*) { f.log.push_back("dbl"); };
  // The angle delta of -120 is one wheel notch towards the user, and the handler is expected to
  // get that number unchanged.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.edit1->Widget(), &wheel);
  EXPECT_EQ(delta, -120);
  QTest::mouseDClick(f.edit1->Widget(), Qt::LeftButton);
  EXPECT_EQ(f.log, (Log{"edit1.enter", "dbl"})) << "the click focuses the edit";
}

}  // namespace
}  // namespace ui
