// The account picker driven with keys and clicks over a chart in the data folder: which
// rows may be chosen and how they are drawn, the digit jump, the name filter and "解除".
#include "app/core/U_kamoku_SEL.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/core/app_testing.h"
#include "app/core/kamoku_testing.h"
#include "engine/components/table.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::FieldValues;
using testing::RowTextColour;
using testing::TextColour;

class KamokuSelTest : public AppFixture {
 protected:
  // Shows the picker modally; Act runs on it, then it is released.
  void Show(const std::function<void(Tkamoku_SEL&)>& Act) {
    auto* f = ui::TForm::Create<Tkamoku_SEL>(nullptr);
    driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& p) {
      Act(p);
      if (p.ModalResult() == ui::mrNone) p.SetModalResult(ui::mrCancel);
    });
    f->ShowModal();
    f->Release();
  }
  static std::string Code(Tkamoku_SEL& P) { return P.Table1->FieldByName("code")->AsString(); }
};

TEST_F(KamokuSelTest, OnlyAccountsAVoucherMayCarryAreChosenAndTheOthersAreBlue) {
  struct Case {
    const char* code;
    FieldValues flags;
    bool chosen;
    TextColour colour;
  };
  const Case cases[] = {
      {"11100", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgG", int32_t(1)}}, true, TextColour::Plain},
      {"11200", {{"FlgA", int32_t(1)}, {"FlgB", int32_t(1)}}, false, TextColour::Blue},
      {"11300", {{"FlgA", int32_t(0)}, {"FlgG", int32_t(31)}}, false, TextColour::Blue},
      {"11400", {{"FlgA", int32_t(0)}, {"FlgG", int32_t(110)}}, false, TextColour::Blue},
      {"11500", {{"FlgA", int32_t(0)}, {"FlgH", int32_t(130)}}, false, TextColour::Blue},
      {"11600", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(1)}, {"FlgG", int32_t(905)}}, false, TextColour::Blue},
      {"11700", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgG", int32_t(905)}}, true, TextColour::Plain},
      {"11800", {{"FlgA", int32_t(0)}, {"FlgD", int32_t(1)}}, true, TextColour::Red},
      {"11900", {{"FlgA", int32_t(2)}, {"FlgD", int32_t(1)}}, false, TextColour::Red},
      // Statement rows fed through a balance-sheet account's link.
      {"53100", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(41)}}, false, TextColour::Blue},
      {"53200", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(80)}}, true, TextColour::Plain},
      {"53300", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgH", int32_t(20)}}, true, TextColour::Plain},
  };
  AddAccount("00000", "先頭", {{"FlgA", int32_t(0)}});
  for (const Case& c : cases) AddAccount(c.code, std::string("科目") + c.code, c.flags);
  Show([&](Tkamoku_SEL& p) {
    p.DBGrid1->SetFocus();
    // Every case row is drawn below the current first row.
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(RowTextColour(*p.DBGrid1, static_cast<int>(i) + 1), cases[i].colour) << cases[i].code;
    for (const Case& c : cases) {
      p.Table1->FindKey({db::Variant(std::string(c.code))});
      Key(Qt::Key_Return);
      EXPECT_EQ(p.ModalResult() == ui::mrOk, c.chosen) << c.code;
      // A refused Enter moves on to the next row.
      if (!c.chosen) {
        EXPECT_NE(Code(p), c.code) << c.code;
      }
      p.SetModalResult(ui::mrNone);
    }
  });
  // The link rule belongs to this edition alone.
  EditionCode = "Pelnax1";
  bool chosen = false;
  Show([&](Tkamoku_SEL& p) {
    p.Table1->FindKey({db::Variant(std::string("53100"))});
    p.DBGrid1->SetFocus();
    Key(Qt::Key_Return);
    chosen = p.ModalResult() == ui::mrOk;
  });
  EXPECT_TRUE(chosen);
}

TEST_F(KamokuSelTest, DoubleClickChoosesTheRowUnderTheMouse) {
  AddAccount("11100", "現金", {{"FlgA", int32_t(0)}});
  AddAccount("11200", "流動資産", {{"FlgA", int32_t(3)}});
  AddAccount("11300", "普通預金", {{"FlgA", int32_t(0)}});
  std::string chosen;
  Show([&](Tkamoku_SEL& p) {
    auto clickRow = [&](int row) {
      const ui::TRect r = p.DBGrid1->CellRect(2, row + 1);
      QWidget* view = static_cast<QAbstractScrollArea*>(p.DBGrid1->Widget())->viewport();
      QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
      QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 5, r.Top + 5));
    };
    clickRow(1);  // the heading: nothing happens
    EXPECT_EQ(p.ModalResult(), ui::mrNone);
    EXPECT_EQ(Code(p), "11200");
    clickRow(2);
    chosen = Code(p);
  });
  EXPECT_EQ(chosen, "11300");
}

TEST_F(KamokuSelTest, TypedDigitsAndEnterJumpToTheNearestCode) {
  for (const char* code : {"11100", "11200", "41100", "41300", "51100"})
    AddAccount(code, std::string("科目") + code, {{"FlgA", int32_t(0)}});
  std::vector<std::string> at;
  Show([&](Tkamoku_SEL& p) {
    p.DBGrid1->SetFocus();
    Type("412");
    at.push_back(Code(p));  // digits alone do not move
    Key(Qt::Key_Return);
    at.push_back(Code(p));
    EXPECT_EQ(p.ModalResult(), ui::mrNone);
    Type("x");  // another key with no digits pending moves one row down
    at.push_back(Code(p));
    Key(Qt::Key_Return);  // now it chooses
    at.push_back(Code(p));
  });
  EXPECT_EQ(at, (std::vector<std::string>{"11100", "41300", "51100", "51100"}));
}

TEST_F(KamokuSelTest, NameFilterFindsANameWithAQuoteAndReleaseShowsAll) {
  AddAccount("41100", "St. Mary's献金", {{"FlgA", int32_t(0)}});
  AddAccount("41200", "礼拝献金", {{"FlgA", int32_t(0)}});
  AddAccount("51100", "礼拝費", {{"FlgA", int32_t(0)}});
  std::vector<std::string> filtered, afterRelease;
  bool gridFocused = false;
  Show([&](Tkamoku_SEL& p) {
    p.DBGrid1->SetFocus();
    Type("5");  // a digit left in the buffer is emptied by 解除
    p.Edit1->SetFocus();
    Type("y's献");
    Key(Qt::Key_Return);
    gridFocused = p.DBGrid1->Focused();
    for (p.Table1->First(); !p.Table1->Eof(); p.Table1->Next()) filtered.push_back(Code(p));
    p.Edit1->SetFocus();
    Key(Qt::Key_Tab);  // to 解除
    Key(Qt::Key_Space);
    EXPECT_EQ(p.Edit1->Text(), "");
    EXPECT_TRUE(p.DBGrid1->Focused());
    for (p.Table1->First(); !p.Table1->Eof(); p.Table1->Next()) afterRelease.push_back(Code(p));
    p.Table1->First();
    Key(Qt::Key_Return);  // no digits pending: chooses the first row
  });
  EXPECT_TRUE(gridFocused);
  EXPECT_EQ(filtered, std::vector<std::string>{"41100"});
  EXPECT_EQ(afterRelease, (std::vector<std::string>{"41100", "41200", "51100"}));
  EXPECT_EQ(KamokuNameFilter("O'Neil"), "科目名 Like '%O''Neil%'");
}

TEST_F(KamokuSelTest, HiddenCodeBoxJumpsOnEnter) {
  for (const char* code : {"11100", "21100", "41100"}) AddAccount(code, "科目", {{"FlgA", int32_t(0)}});
  std::string at;
  Show([&](Tkamoku_SEL& p) {
    EXPECT_FALSE(p.Edit2->Visible());
    p.Edit2->SetVisible(true);
    p.Edit2->SetFocus();
    Type("2");
    Key(Qt::Key_Return);
    at = Code(p);
  });
  EXPECT_EQ(at, "21100");
}

// Escape leaves the picker as its close box does, on the row it stood on.
TEST_F(KamokuSelTest, EscapeClosesThePickerWhereItStands) {
  for (const char* code : {"11100", "21100", "41100"}) AddAccount(code, "科目", {{"FlgA", int32_t(0)}});
  ui::TModalResult result = ui::mrNone;
  std::string at;
  Show([&](Tkamoku_SEL& p) {
    p.Table1->FindKey({db::Variant(std::string("21100"))});
    p.DBGrid1->SetFocus();
    Key(Qt::Key_Escape);
    result = p.ModalResult();
    at = Code(p);
  });
  EXPECT_EQ(result, ui::mrCancel);
  EXPECT_EQ(at, "21100");
}

}  // namespace
}  // namespace app
