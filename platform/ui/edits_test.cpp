// Edit masks, the date edit and the 64-bit spin edit, driven by typed keys.
#include "platform/ui/edits.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QCalendarWidget>
#include <QLineEdit>
#include <memory>

#include "platform/rtl/date_time.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

// Fixture for the edit tests: it builds a form holding one plain edit, next, and leaves each test
// to add the edit it examines through Make, which shows the form and focuses that edit. The typing
// tests then send keys through Type and Key and judge the outcome by the edit's text, the count of
// beeps and the message boxes the driver recorded. The focus arriving on next after Tab proves
// that the edit let the user leave.
class EditsTest : public testing::UiTest {
 protected:
  EditsTest() {
    form.reset(TForm::Create<TForm>(nullptr));
    next = new TEdit(form.get());
    next->SetParent(form.get());
    next->SetTop(100);
  }
  // Show returns early once the form is visible, so a test may call Make repeatedly; the focus
  // then leaves the previous edit, whose exit check runs at that moment.
  template <class T>
  T* Make() {
    auto* c = new T(form.get());
    c->SetParent(form.get());
    form->Show();
    // Comes after Show, which puts the focus on a control of its own choosing.
    c->SetFocus();
    return c;
  }

  std::unique_ptr<TForm> form;
  TEdit* next;  // where Tab goes
};

TEST_F(EditsTest, MaskFixesLiteralsRefusesWhatBreaksItAndKeepsAnIncompleteTextIn) {
  auto* postal = Make<TMaskEdit>();
  postal->SetEditMask("000-0000;1;_");
  EXPECT_EQ(postal->LineEdit()->displayText(), "___-____") << "the blank shows the empty positions";
  // The seven digits fill the seven positions: the a is refused without moving the caret, and the
  // 4 lands behind the hyphen, which is not typed.
  Type("12a34567");
  EXPECT_EQ(postal->Text(), "123-4567") << "the literal stands where the mask puts it";
  EXPECT_EQ(driver.Beeps(), 1) << "a letter where a digit belongs is refused";
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused());

  postal->SetFocus();
  postal->SetText("");
  Type("12");
  Key(Qt::Key_Tab);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "入力が書式に合っていません。すべての桁を入力してください。");
  EXPECT_TRUE(postal->Focused()) << "a required position left empty keeps the focus";
  EXPECT_EQ(postal->SelText(), "12_-____") << "selected for retyping";
  // Replaces the selected text, so the seven digits start again at the first position.
  Type("1234567");
  EXPECT_TRUE(postal->MaskComplete());

  auto* code = Make<TMaskEdit>();
  code->SetEditMask(">LL-999;0;*");
  // The two letters and the typed hyphen are followed by only two digits for three 9 positions;
  // the third may stay blank.
  Type("ab-12");
  EXPECT_EQ(code->Text(), "AB12") << "upper case, literals left out of the text, optional digits";
  EXPECT_TRUE(code->MaskComplete());
  // With save literals 0 the text is set without its hyphen too, and the mask puts it back on
  // display.
  code->SetText("CD345");
  EXPECT_EQ(code->LineEdit()->displayText(), "CD-345");
}

TEST_F(EditsTest, NumberEditTakesDigitsOneLeadingSignSeparatorsAndDecimalsOnlyWhereAllowed) {
  struct Case {
    TNumberKind kind;
    const char* typed;
    const char* held;
    int refused;
  };
  // In the first case the a and the point are refused and the comma stays where it was typed:
  // separators need not stand at the thousands.
  const Case cases[] = {
      {nkInteger, "-1a,234.5", "-1,2345", 2},
      {nkInteger, "12-3", "123", 1},
      {nkDecimal, "+12.3.4x", "+12.34", 2},
      {nkNone, "12abc", "12abc", 0},
  };
  for (const Case& c : cases) {
    auto* edit = Make<TEdit>();
    edit->SetNumberKind(c.kind);
    // The driver's count runs on from one case to the next, so each case compares against its own
    // start.
    int beeps = driver.Beeps();
    Type(QString::fromUtf8(c.typed));
    EXPECT_EQ(edit->Text(), c.held) << c.typed;
    EXPECT_EQ(driver.Beeps() - beeps, c.refused) << c.typed;
  }
  EXPECT_EQ(NumberTextValue("-1,234,567"), "-1234567");
}

struct DateCase {
  const char* typed;
  const char* shown;  // after Tab
  int year, month, day;
  int beeps;
};

class DateEditTest : public EditsTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateEditTest, TypedDateIsReadAsTheUserMeantIt) {
  const DateCase& c = GetParam();
  auto* edit = Make<TDateEdit>();
  Type(QString::fromUtf8(c.typed));
  EXPECT_EQ(driver.Beeps(), c.beeps) << c.typed;
  // Leaving is what rewrites the date in the short format, so the text is compared only after Tab.
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused()) << c.typed;
  EXPECT_EQ(edit->Text(), c.shown) << c.typed;
  EXPECT_EQ(edit->Date(), rtl::EncodeDate(c.year, c.month, c.day)) << c.typed;
}

// Era years are counted from 1: Reiwa 6 is 2018 + 6 = 2024, 元年 is year 1 and so 2019, Heisei 31 is
// 1988 + 31 = 2019, and Showa 64 is 1925 + 64 = 1989, typed there in full-width lower case.
INSTANTIATE_TEST_SUITE_P(
    Forms, DateEditTest,
    ::testing::Values(DateCase{"2024/02/29", "2024/02/29", 2024, 2, 29, 0},
                      // The 0 would make 30 February: refused, the day stays 3.
                      DateCase{"2024/02/30", "2024/02/03", 2024, 2, 3, 1},
                      DateCase{"2023/02/29", "2023/02/02", 2023, 2, 2, 1},
                      // Month 13 is refused and the month selected: what follows retypes it.
                      DateCase{"2024/1312/1", "2024/12/01", 2024, 12, 1, 1},
                      DateCase{"2x024/0y5/1z5", "2024/05/15", 2024, 5, 15, 3},
                      DateCase{"R6.2.29", "2024/02/29", 2024, 2, 29, 0},
                      DateCase{"令和6年2月29日", "2024/02/29", 2024, 2, 29, 0},
                      DateCase{"令和元年5月1日", "2019/05/01", 2019, 5, 1, 0},
                      DateCase{"H31/4/30", "2019/04/30", 2019, 4, 30, 0},
                      DateCase{"ｓ６４．１．７", "1989/01/07", 1989, 1, 7, 0}));

TEST_F(EditsTest, DateEditRefusesLettersPointsAtTheWrongPartAndKeepsAnIncompleteDate) {
  auto* edit = Make<TDateEdit>();
  Type("abc");
  EXPECT_EQ(edit->Text(), "");
  EXPECT_EQ(driver.Beeps(), 3);
  // Day 3 is possible in February; the 0 typed next would make it 30 and is refused.
  Type("2024/02/3");
  Type("0");
  EXPECT_EQ(edit->Text(), "2024/02/3");
  EXPECT_EQ(edit->SelText(), "3") << "the caret stands on the day at fault";
  // The program can set an incomplete date; it is leaving the edit that brings up the message.
  edit->SetText("2024/02");
  Key(Qt::Key_Tab);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "日付が正しくありません。年・月・日を正しく入力してください。");
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->Date(), 0);
}

TEST_F(EditsTest, DateEditDropsItsCalendarDownAndTakesTheDatePicked) {
  auto* edit = Make<TDateEdit>();
  Type("2024/02/28");
  Key(Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(edit->DroppedDown());
  QCalendarWidget* cal = edit->Calendar();
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(cal->selectedDate(), QDate(2024, 2, 28)) << "the calendar opens on the date shown";
  // Keys must go to the calendar's inner view when that holds its focus; Right moves one day on,
  // to 29 February, and Return picks it.
  QWidget* table = cal->focusWidget() ? cal->focusWidget() : cal;
  QTest::keyClick(table, Qt::Key_Right);
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_FALSE(edit->DroppedDown());
  EXPECT_EQ(edit->Text(), "2024/02/29");
  EXPECT_EQ(edit->Date(), rtl::EncodeDate(2024, 2, 29));
}

TEST_F(EditsTest, SpinEditHoldsYenTotalsPast32Bits) {
  auto* spin = Make<TSpinEdit>();
  int changes = 0;
  spin->OnChange = [&](db::TComponent*) { ++changes; };
  spin->SetValue(3000000000LL);
  EXPECT_EQ(spin->Value(), 3000000000LL);
  EXPECT_EQ(spin->Text(), "3000000000");
  spin->SetFocus();
  // Selected so that the typed digits replace the old value instead of extending it.
  static_cast<QAbstractSpinBox*>(spin->Widget())->selectAll();
  Type("98765432109x");
  EXPECT_EQ(spin->Value(), 98765432109LL);
  EXPECT_EQ(driver.Beeps(), 1) << "a letter is refused";
  Key(Qt::Key_Up);
  EXPECT_EQ(spin->Value(), 98765432110LL);
  // A lower bound only: the test does not fix how often typing digit by digit fires OnChange.
  EXPECT_GE(changes, 2);
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused());
  EXPECT_EQ(spin->Text(), "98765432110") << "leaving the box keeps what it shows";
  EXPECT_EQ(spin->Value(), 98765432110LL);
  // Minimum and maximum both 0 mean no limits, so the value is held back only once the maximum is
  // set.
  spin->SetMinValue(0);
  spin->SetMaxValue(5000000000LL);
  EXPECT_EQ(spin->Value(), 5000000000LL) << "a value past the new maximum comes down to it";
}

TEST_F(EditsTest, ContextMenuIsJapaneseAndItsPasteIsCheckedLikeTyping) {
  auto* edit = Make<TEdit>();
  edit->SetMaxLength(4);
  // Four full-width characters take eight columns against a limit of four; the first two alone
  // would fit, yet nothing may be inserted.
  QApplication::clipboard()->setText("漢字漢字");
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3), edit->Widget()->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(edit->Widget(), &e);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QAction* paste = nullptr;
  // Looked up by object name, so that the caption can be checked separately.
  for (QAction* a : menu->actions())
    if (a->objectName() == "edit-paste") paste = a;
  ASSERT_NE(paste, nullptr);
  EXPECT_NE(paste->text().toStdString().find("貼り付け"), std::string::npos) << paste->text().toStdString();
  paste->trigger();
  menu->close();
  EXPECT_EQ(edit->Text(), "") << "too long for the edit: refused whole";
  EXPECT_EQ(driver.Beeps(), 1);
}

}  // namespace
}  // namespace ui
