// Standard controls: which setters fire events, radio group columns, page control tabs,
// and the application's run loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "platform/rtl/date_time.h"
#include "platform/ui/desktop.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/page_control.h"
#include "platform/ui/path_label.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

// Gives each test a fresh form that is not yet shown. Tests that need real clicks, focus or
// painting show it themselves; the others work on the controls' state alone.
class ControlsTest : public testing::UiTest {
 protected:
  // The form has no owner, so the unique_ptr is what frees it.
  ControlsTest() { form.reset(TForm::Create<TForm>(nullptr)); }
  template <class T>
  T* Make() {
    // The form is both owner and parent, so the returned pointer must not outlive it and the tests
    // need not delete it.
    auto* c = new T(form.get());
    c->SetParent(form.get());
    return c;
  }
  std::unique_ptr<TForm> form;
};

TEST_F(ControlsTest, SettersFireTheEventsTheDesignFires) {
  int events = 0;
  // One counter serves every control, so an event from the wrong control would show up in a row's
  // count as well.
  auto count = [&](db::TComponent*) { ++events; };
  auto* radio = Make<TRadioGroup>();
  radio->Items().Add("含める");
  radio->Items().Add("除く");
  radio->OnClick = count;
  auto* check = Make<TCheckBox>();
  check->OnClick = count;
  auto* edit = Make<TEdit>();
  edit->OnChange = count;
  auto* spin = Make<TSpinEdit>();
  spin->SetMinValue(1);
  spin->SetMaxValue(12);
  spin->OnChange = count;
  auto* combo = Make<TComboBox>();
  combo->Items().Add("a");
  combo->Items().Add("b");
  combo->OnChange = count;
  // The combo box counts both events, so its expected 0 means that neither OnChange nor OnClick
  // fires.
  combo->OnClick = count;

  struct Case {
    const char* what;
    std::function<void()> act;
    int events;
  };
  // The rows run in order and build on each other: the second sets the index the first left behind
  // and so expects no event, and the third then clears a real selection. The spin edit goes to 4
  // and then asks for 40, which its maximum turns into 12, still a change and one event.
  const Case cases[] = {
      {"radio group ItemIndex", [&] { radio->SetItemIndex(1); }, 1},
      {"radio group, same ItemIndex", [&] { radio->SetItemIndex(1); }, 0},
      {"radio group ItemIndex -1", [&] { radio->SetItemIndex(-1); }, 1},
      {"check box Checked", [&] { check->SetChecked(true); }, 1},
      {"edit Text", [&] { edit->SetText("2022"); }, 1},
      {"spin edit Value", [&] { spin->SetValue(4); }, 1},
      {"spin edit Value out of range is kept in range", [&] { spin->SetValue(40); }, 1},
      {"combo box ItemIndex", [&] { combo->SetItemIndex(1); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops whatever the set-up above or the row before has counted.
    events = 0;
    c.act();
    EXPECT_EQ(events, c.events);
  }
  EXPECT_EQ(radio->ItemIndex(), -1);
  // Index -1 must reach the screen too: no button may stay checked, although a user could not
  // click a radio group back into that state.
  for (QAbstractButton* b : radio->Widget()->findChildren<QAbstractButton*>()) EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(spin->Value(), 12);
  EXPECT_EQ(combo->ItemIndex(), 1);
  // The text follows the index even though the change raised no event.
  EXPECT_EQ(combo->Text(), "b");
}

TEST_F(ControlsTest, PanelsAndLabelsClickWhenAPressIsReleasedOverThem) {
  form->Show();
  auto* panel = Make<TPanel>();
  auto* label = Make<TLabel>();
  label->SetCaption("説明");
  label->SetBounds(0, 60, 60, 20);
  int panelClicks = 0, labelClicks = 0;
  panel->OnClick = [&](db::TComponent*) { ++panelClicks; };
  label->OnClick = [&](db::TComponent*) { ++labelClicks; };
  QTest::mouseClick(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseClick(label->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseClick(panel->Widget(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  // Pressed on the panel but released outside it: no click.
  QTest::mousePress(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // The point is 5 pixels past the right edge, yet the event still goes to the panel, as it does
  // when the mouse is dragged off a pressed widget. The panel therefore sees both halves and has
  // to compare the position itself. The count of 1 below comes from the first click alone.
  QTest::mouseRelease(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(panel->Width() + 5, 10));
  EXPECT_EQ(panelClicks, 1);
  EXPECT_EQ(labelClicks, 1);
}

// A path of any length stays inside the label's width: a line too wide is shortened in the
// middle (its start and end stay), a line that fits shows whole, and the hint holds the
// whole text; widening the label shows more of it.
TEST_F(ControlsTest, APathLabelShortensEachLineTooWideInTheMiddleAndHintsTheWholeText) {
  form->SetBounds(0, 0, 400, 300);
  form->Show();
  auto* label = Make<TPathLabel>();
  label->SetBounds(10, 10, 200, 20);
  // 260 wide letters are far more than 200 pixels can hold, while the parts before and after them
  // are short enough to survive the shortening.
  const std::string deep = "/home/利用者/" + std::string(260, 'W') + "/2024年度/";
  const std::string text = "次のフォルダです。\r\n" + deep;
  label->SetCaption(text);
  auto* widget = static_cast<QLabel*>(label->Widget());
  // Measured with the widget's own font, so the widths compared below are those the label draws
  // with.
  const QFontMetrics metrics(widget->font());
  // The caption breaks its lines with CR LF but the widget's text with LF alone; a CR left over
  // would make the comparison of the first line fail.
  const QStringList lines = widget->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].toStdString(), "次のフォルダです。") << "a line that fits shows whole";
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("/home/"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("/2024年度/"))) << lines[1].toStdString();
  // The character 0x2026 is the ellipsis that stands for the part left out.
  EXPECT_TRUE(lines[1].contains(QChar(0x2026))) << lines[1].toStdString();
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 200) << line.toStdString();
  EXPECT_EQ(label->Width(), 200) << "the label keeps its width";
  EXPECT_GE(label->Height(), 2 * metrics.height()) << "both lines show";
  // The widget must not ask for more than the label's width either, whatever the length of the
  // caption.
  EXPECT_LE(widget->sizeHint().width(), label->Width());
  EXPECT_EQ(label->Caption(), text);
  EXPECT_EQ(widget->toolTip().toStdString(), text) << "the whole text is the hint";
  // Wider, more of the path shows; wide enough, all of it.
  const int before = static_cast<int>(widget->text().size());
  label->SetWidth(380);
  EXPECT_GT(static_cast<int>(widget->text().size()), before);
  // Room for the whole path as measured, and 10 pixels to spare. Nothing is shortened then, so the
  // shown text equals the caption apart from its line break.
  label->SetWidth(metrics.horizontalAdvance(QString::fromStdString(deep)) + 10);
  EXPECT_EQ(label->ShownText(), "次のフォルダです。\n" + deep);
}

TEST_F(ControlsTest, RadioGroupLaysItsItemsOutInColumnsAndAClickSetsItemIndex) {
  auto* radio = Make<TRadioGroup>();
  radio->SetBounds(0, 0, 300, 100);
  // Four items in two columns make two rows, filled downwards: items 0 and 1 share the first
  // column and its x, items 2 and 3 stand to the right of them.
  radio->SetColumns(2);
  for (const char* s : {"一", "二", "三", "四"}) radio->Items().Add(s);
  form->Show();
  auto buttons = radio->Widget()->findChildren<QAbstractButton*>();
  ASSERT_EQ(buttons.size(), 4);
  EXPECT_EQ(buttons[0]->x(), buttons[1]->x());
  EXPECT_GT(buttons[2]->x(), buttons[0]->x());
  int clicks = 0;
  radio->OnClick = [&](db::TComponent*) { ++clicks; };
  // The fourth button is index 3. The point is near its left end at half height, so the click
  // lands on the button whatever size the layout gave it.
  QTest::mouseClick(buttons[3], Qt::LeftButton, Qt::NoModifier, QPoint(5, buttons[3]->height() / 2));
  EXPECT_EQ(radio->ItemIndex(), 3);
  EXPECT_EQ(clicks, 1);
  // Focused climbs from the focused widget to its control, so focus on one of the inner buttons
  // counts as the group's.
  EXPECT_TRUE(radio->Focused());
  EXPECT_TRUE(radio->CanFocus());
}

// A group as tall as its caption and a line of about 19 pixels per item shows each item
// whole: its button as tall as the text, inside the frame, apart from the next.
TEST_F(ControlsTest, RadioGroupShowsEveryItemWholeInALineEach) {
  struct Case {
    // The heights follow from the lines needed: 2 items and the caption make 3 lines, 3 times 19
    // is 57. Six items in 2 columns need 3 rows and the caption, 4 lines, as many as 3 items in
    // one column, hence 75 for both.
    int items, height, columns;
  } cases[] = {{2, 57, 1}, {3, 75, 1}, {5, 112, 1}, {6, 75, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items in " + std::to_string(c.height) + " px");
    auto* radio = Make<TRadioGroup>();
    radio->SetCaption("ひな形科目の選択");
    radio->SetBounds(0, 0, 420, c.height);
    radio->SetColumns(c.columns);
    for (int i = 0; i < c.items; ++i) radio->Items().Add("寺院会計" + std::to_string(i));
    form->Show();
    QWidget* box = radio->Widget();
    QCoreApplication::processEvents();
    // Forces the pending layout through, so that the positions read below are final and not those
    // from before the group was shown.
    box->layout()->activate();
    auto buttons = box->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), c.items);
    for (int i = 0; i < c.items; ++i) {
      QAbstractButton* b = buttons[i];
      EXPECT_GE(b->height(), b->fontMetrics().height()) << i;
      EXPECT_LE(b->geometry().bottom(), box->contentsRect().bottom()) << i;
      // Only neighbours with the same x are compared. In two columns the item after the last of a
      // column starts again at the top and is not below it.
      if (i + 1 < c.items && buttons[i + 1]->x() == b->x()) {
        EXPECT_GT(buttons[i + 1]->y(), b->geometry().bottom() - 1) << i;
      }
    }
    // Each case starts on a form without the earlier group. Deleting it by hand is allowed,
    // because a control takes itself off its parent's lists in its destructor.
    delete radio;
  }
}

TEST_F(ControlsTest, PageControlHidesTabsAndMayRefuseAChange) {
  auto* pages = Make<TPageControl>();
  TTabSheet* sheet[3];
  for (int i = 0; i < 3; ++i) {
    // The form owns the sheet; SetPageControl is what makes it a page, in the order of the calls,
    // so sheet[i] has index i.
    sheet[i] = new TTabSheet(form.get());
    sheet[i]->SetPageControl(pages);
    sheet[i]->SetCaption("page" + std::to_string(i));
  }
  int changes = 0;
  pages->OnChange = [&](db::TComponent*) { ++changes; };
  pages->SetActivePageIndex(2);
  EXPECT_EQ(changes, 0) << "the program's change fires nothing";
  EXPECT_EQ(pages->ActivePage(), sheet[2]);

  sheet[1]->SetTabVisible(false);
  auto* tabs = static_cast<QTabWidget*>(pages->Widget());
  EXPECT_FALSE(tabs->isTabVisible(1));
  // Another change by the program, which must stay silent: the count of 1 below belongs to
  // SelectNextPage alone. Going forward from 0 it skips the hidden 1 and lands on 2.
  pages->SetActivePageIndex(0);
  pages->SelectNextPage(true);
  EXPECT_EQ(pages->ActivePageIndex(), 2) << "the hidden page is passed over";
  EXPECT_EQ(changes, 1);

  // OnChanging is asked before the page changes. Once it clears allow, the page stays at 2 and
  // OnChange does not fire, so the count stays at 1 as well.
  pages->OnChanging = [](db::TComponent*, bool& allow) { allow = false; };
  pages->SelectNextPage(true);
  EXPECT_EQ(pages->ActivePageIndex(), 2);
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, AlignedPanelsShareTheForm) {
  form->SetBounds(0, 0, 400, 300);
  auto* top = Make<TPanel>();
  top->SetHeight(40);
  top->SetAlign(alTop);
  auto* left = Make<TPanel>();
  left->SetWidth(100);
  left->SetAlign(alLeft);
  auto* client = Make<TPanel>();
  client->SetAlign(alClient);
  // The top panel takes the full 400 and leaves 260 of the 300 in height. The left one takes 100
  // of the width, so the client panel starts at 100 and is 300 wide.
  EXPECT_EQ(top->Width(), 400);
  EXPECT_EQ(left->Top(), 40);
  EXPECT_EQ(left->Height(), 260);
  EXPECT_EQ(client->Left(), 100);
  EXPECT_EQ(client->Width(), 300);
  // Resizing the form aligns its children again: 500 less the left panel's 100 gives 400.
  form->SetBounds(0, 0, 500, 300);
  EXPECT_EQ(client->Width(), 400);
}

TEST_F(ControlsTest, ALeftClickOnAPanelClicksItAClickOnItsButtonDoesNot) {
  form->SetBounds(0, 0, 300, 200);
  auto* panel = Make<TPanel>();
  panel->SetBounds(10, 10, 200, 60);
  auto* button = new TButton(form.get());
  // The panel is the button's parent, the form only its owner, so the button lies inside the panel
  // and a press on it could reach both.
  button->SetParent(panel);
  button->SetBounds(150, 10, 40, 30);
  int panelClicks = 0, buttonClicks = 0;
  panel->OnClick = [&](db::TComponent*) { ++panelClicks; };
  button->OnClick = [&](db::TComponent*) { ++buttonClicks; };
  form->Show();
  // The button begins at x 150 of the panel, so the point 20, 20 hits the panel itself.
  QTest::mouseClick(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(panelClicks, 1);
  QTest::mouseClick(panel->Widget(), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_EQ(panelClicks, 1);
  QTest::mouseClick(button->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(buttonClicks, 1);
  // Still the one click from before: the button kept its click to itself.
  EXPECT_EQ(panelClicks, 1);
}

TEST_F(ControlsTest, ParentFontFollowsTheParentUntilAFontOfItsOwn) {
  auto* panel = Make<TPanel>();
  TFont big;
  big.Size = 14;
  panel->SetFont(big);
  auto* label = new TLabel(form.get());
  // Set while the label has no parent yet, so the font is taken only when SetParent runs. The
  // second label never asks to follow and keeps the default font.
  label->SetParentFont(true);
  label->SetParent(panel);
  auto* own = new TLabel(form.get());
  own->SetParent(panel);
  EXPECT_EQ(label->Font(), big);
  EXPECT_EQ(own->Font(), TFont());
  big.Style.Include(fsBold);
  panel->SetFont(big);
  EXPECT_EQ(label->Font(), big);
  // The font has to arrive at the Qt widget as well as in the control's own field.
  EXPECT_EQ(label->Widget()->font(), big.ToQFont());
  TFont small;
  small.Size = 8;
  // SetFont switches following off, so the panel's next change passes this label by.
  label->SetFont(small);
  EXPECT_FALSE(label->ParentFont());
  panel->SetFont(TFont());
  EXPECT_EQ(label->Font(), small);
}

TEST_F(ControlsTest, ProgressBarAndGauge) {
  auto* bar = Make<TProgressBar>();
  bar->SetMax(3);
  bar->SetStep(1);
  bar->StepIt();
  bar->StepIt();
  EXPECT_EQ(bar->Position(), 2);
  auto* gauge = Make<TGauge>();
  gauge->SetMaxValue(200);
  gauge->AddProgress(50);
  // 50 of 200 is 25 percent. A progress of 500 is then cut to the maximum of 200.
  EXPECT_EQ(gauge->PercentDone(), 25);
  gauge->SetProgress(500);
  EXPECT_EQ(gauge->Progress(), 200);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// An edit that paints itself while unfocused, as the application's typed edit does.
class SelfPaintingEdit : public TMaskEdit {
 public:
  using TMaskEdit::TMaskEdit;

 protected:
  // Returning true tells the edit that the painting is done. The solid red makes it easy to tell
  // from the normal look by a single pixel.
  bool PaintUnfocused(TCanvas& canvas) override {
    canvas.Brush.Color = clRed;
    canvas.FillRect({0, 0, Width(), Height()});
    return true;
  }
};

TEST_F(ControlsTest, UnfocusedPaintingIsTheControlsOwn) {
  auto* edit = Make<SelfPaintingEdit>();
  auto* other = Make<TEdit>();
  other->SetTop(40);
  form->Show();
  // The focus is put on the other edit explicitly, so the first one is certain to be unfocused
  // when it is grabbed.
  other->SetFocus();
  EXPECT_EQ(edit->Widget()->grab().toImage().pixelColor(5, 5), QColor(255, 0, 0));
  edit->SetFocus();
  EXPECT_NE(edit->Widget()->grab().toImage().pixelColor(5, 5), QColor(255, 0, 0));
}

// A keyboard user must see which button Enter presses: the focused one carries a dark
// frame inside its border, the others none.
TEST_F(ControlsTest, AFocusedButtonShowsAFocusFrame) {
  auto* a = Make<TButton>();
  auto* b = Make<TButton>();
  for (TButton* x : {a, b}) {
    x->SetWidth(120);
    x->SetHeight(32);
  }
  b->SetTop(50);
  form->Show();
  form->Widget()->activateWindow();
  // Counts the dark pixels in row 4, just inside the border, leaving out 10 pixels at each end to
  // avoid the corners. At a width of 120 that samples 100 pixels; asking for more than 10 of them
  // allows a dotted frame too.
  auto darkOnFrameRow = [](TButton* x) {
    QImage img = x->Widget()->grab().toImage();
    int dark = 0;
    for (int px = 10; px < img.width() - 10; ++px)
      if (img.pixelColor(px, 4).lightness() < 90) ++dark;
    return dark;
  };
  b->SetFocus();
  ASSERT_TRUE(b->Widget()->hasFocus());
  EXPECT_EQ(darkOnFrameRow(a), 0);
  EXPECT_GT(darkOnFrameRow(b), 10);
  // Moving the focus back shows that the frame leaves the button that lost it.
  a->SetFocus();
  EXPECT_GT(darkOnFrameRow(a), 10);
  EXPECT_EQ(darkOnFrameRow(b), 0);
}

TEST_F(ControlsTest, WindowSettingsOfTheForm) {
  driver.SetScreenSize(1280, 800);
  EXPECT_EQ(Screen->Width(), 1280);
  EXPECT_EQ(Screen->Height(), 800);
  form->SetPosition(poScreenCenter);
  form->SetBorderStyle(bsDialog);
  form->SetBounds(0, 0, 200, 110);  // after the border is fixed
  form->SetBorderIcons({});
  form->SetFormStyle(fsStayOnTop);
  form->Show();
  // Centred on the driver's screen: (1280 - 200) / 2 is 540, and (800 - 110) / 2 is 345. The 0, 0
  // given to SetBounds is replaced.
  EXPECT_EQ(form->Left(), 540);
  EXPECT_EQ(form->Top(), 345);
  QWidget* w = form->Widget();
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "a dialog border is fixed";
  EXPECT_EQ(w->size(), QSize(200, 110));
  form->Hide();

  std::unique_ptr<TForm> big(TForm::Create<TForm>(nullptr));
  big->SetWindowState(wsMaximized);
  big->Show();
  // Maximized, it has the screen less the desktop's panel and its own title bar.
  EXPECT_EQ(big->Width(), 1280);
  EXPECT_EQ(big->Height(), 800 - 32 - 32);
  EXPECT_EQ(MaximizedClientHeight(), 736);

  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Screen->SetCursor(crDefault);
  // crDefault takes the override away altogether, so each window shows its own cursor again; an
  // arrow set as override would hide those.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ControlsTest, BitBtnKindsAndProcessMessagesHook) {
  auto* ok = Make<TBitBtn>();
  ok->SetKind(bkOK);
  EXPECT_TRUE(ok->Default());
  auto* close = Make<TBitBtn>();
  close->SetKind(bkClose);
  // The answer is set up before ShowModal, which does not return until the form is closed. The OK
  // button's click inside it ends the form with mrOk.
  driver.AnswerModal([&](TForm&) { ok->Click(); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  // Shown without being modal this time, so the Close button has to hide the form itself.
  form->Show();
  close->Click();
  EXPECT_FALSE(form->Visible());

  int calls = 0;
  driver.OnProcessMessages = [&] { ++calls; };
  Application->ProcessMessages();
  Application->ProcessMessages();
  EXPECT_EQ(calls, 2);
}

TEST_F(ControlsTest, ImeModeAndDateEdit) {
  auto* code = Make<TEdit>();
  code->SetImeMode(imClose);
  auto* text = Make<TEdit>();
  text->SetImeMode(imHira);
  EXPECT_FALSE(code->Widget()->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(text->Widget()->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(text->ImeOpen());

  auto* date = Make<TDateEdit>();
  // The text expected below depends on this format, so the test sets it and does not rely on the
  // default.
  rtl::DefaultFormatSettings().ShortDateFormat = "yyyy/mm/dd";
  date->SetDate(rtl::EncodeDate(2022, 3, 8));
  EXPECT_EQ(date->Text(), "2022/03/08");
  // The text has the right form but names 30 February, so Date gives 0, which stands for no date.
  date->SetText("2022/02/30");
  EXPECT_EQ(date->Date(), 0) << "no such day";
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// An overwriting edit: each typed character first deletes the one under the caret, by
// sending itself a Delete key.
class OverwritingEdit : public TMaskEdit {
 public:
  using TMaskEdit::TMaskEdit;

 protected:
  void KeyPress(char32_t& key) override {
    TMaskEdit::KeyPress(key);
    // Keys below 32 are control characters, and 0 is one the base handler or OnKeyPress has
    // swallowed; neither will insert anything, so nothing may be deleted for them.
    if (key >= 32) PerformKey(VK_DELETE);
  }
};

TEST_F(ControlsTest, CharCaseTurnsLettersOnly) {
  auto* edit = Make<TEdit>();
  edit->SetCharCase(ecUpperCase);
  int changes = 0;
  edit->OnChange = [&](db::TComponent*) { ++changes; };
  edit->SetText("abc科目x");
  EXPECT_EQ(edit->Text(), "ABC科目X");
  // Turning the letters to upper case belongs to the same change and must not fire OnChange a
  // second time.
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, AControlCanSendItselfAKey) {
  auto* edit = Make<OverwritingEdit>();
  edit->SetText("12345");
  form->Show();
  edit->SetFocus();
  edit->SetSelStart(1);
  // The caret stands after the 1. Typing a deletes the 2 and gives 1a345; typing b deletes the 3
  // and gives 1ab45. Had the Delete come after the insertion, it would still have to hit the
  // character right of the caret.
  Type("ab");
  EXPECT_EQ(edit->Text(), "1ab45");
}

}  // namespace
}  // namespace ui
