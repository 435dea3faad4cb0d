// The department picker: input departments and the apportionment row are chosen, a
// summary department is refused with its message, and summary rows are drawn blue.
#include "app/core/U_Bumon_SEL.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/core/app_testing.h"
#include "app/core/kamoku_testing.h"
#include "engine/components/table.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::RowTextColour;
using testing::TextColour;

// The tests open the picker on four rows that cover its cases: the row with code 0, input
// departments on two levels and one summary department. Keys and mouse events are sent while the
// form is modal; the result and the table's cursor are read after it closed and before Release.
class BumonSelTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    AddDepartment(0, "合　計", false);
    AddDepartment(1, "本堂会計", true, 1);
    AddDepartment(2, "収益事業", false, 1);
    AddDepartment(3, "駐車場", true, 2);
  }
};

TEST_F(BumonSelTest, EnterChoosesInputDepartmentsAndTheApportionmentRowOnly) {
  struct Case {
    int code;
    bool chosen;
  };
  const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, true}};
  auto* f = ui::TForm::Create<TBumon_SEL>(nullptr);
  std::vector<std::string> names;
  std::vector<TextColour> colours;
  driver.AnswerModal<TBumon_SEL>([&](TBumon_SEL& p) {
    for (p.BumonTB->First(); !p.BumonTB->Eof(); p.BumonTB->Next())
      names.push_back(p.BumonTB->FieldByName("部門名")->AsString());
    p.BumonTB->Last();  // every other row is drawn unselected
    // Rows 0 to 2 are codes 0, 1 and 2, so the expected colours are blue, plain and blue.
    for (int row = 0; row < 3; ++row) colours.push_back(RowTextColour(*p.DBGrid1, row));
    for (const Case& c : cases) {
      p.BumonTB->FindKey({db::Variant(int32_t(c.code))});
      Key(Qt::Key_Return);
      EXPECT_EQ(p.ModalResult() == ui::mrOk, c.chosen) << c.code;
      EXPECT_EQ(p.BumonTB->FieldByName("code")->AsInteger(), c.code) << "the picker stays on the row";
      // The result is cleared after each case, so an accepted row neither closes the picker nor
      // counts for the next one.
      p.SetModalResult(ui::mrNone);
    }
    p.BumonTB->FindKey({db::Variant(int32_t(3))});
    Key(Qt::Key_Return);
  });
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  EXPECT_EQ(f->BumonTB->FieldByName("code")->AsInteger(), 3);
  f->Release();
  EXPECT_EQ(names, (std::vector<std::string>{"自動按分", "本堂会計", "収益事業", "駐車場"}));
  EXPECT_EQ(colours, (std::vector<TextColour>{TextColour::Blue, TextColour::Plain, TextColour::Blue}));
  // Five Returns were sent and only the one on code 2 may raise a message.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "入力部門ではないために選択できません。");
}

TEST_F(BumonSelTest, DoubleClickOnASummaryDepartmentIsRefusedToo) {
  auto* f = ui::TForm::Create<TBumon_SEL>(nullptr);
  ui::TModalResult afterSummary = ui::mrNone;
  driver.AnswerModal<TBumon_SEL>([&](TBumon_SEL& p) {
    QWidget* view = static_cast<QAbstractScrollArea*>(p.DBGrid1->Widget())->viewport();
    auto doubleClick = [&](int row) {
      // The grid row is one higher than the data row because the title row comes first.
      const ui::TRect r = p.DBGrid1->CellRect(2, row + 1);
      QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 4, r.Top + 4));
      QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 4, r.Top + 4));
    };
    doubleClick(2);
    // Taken before the second double click, which closes the picker with mrOk and would hide the
    // refusal.
    afterSummary = p.ModalResult();
    doubleClick(1);
  });
  EXPECT_EQ(f->ShowModal(), ui::mrOk);
  EXPECT_EQ(afterSummary, ui::mrNone);
  EXPECT_EQ(f->BumonTB->FieldByName("code")->AsInteger(), 1);
  f->Release();
  EXPECT_EQ(driver.Boxes().size(), 1u);
}

TEST_F(BumonSelTest, EscapeClosesThePickerWhereItStands) {
  auto* f = ui::TForm::Create<TBumon_SEL>(nullptr);
  driver.AnswerModal<TBumon_SEL>([&](TBumon_SEL& p) {
    p.BumonTB->FindKey({db::Variant(int32_t(3))});
    Key(Qt::Key_Escape);
  });
  // The cursor still stands on department 3 after Escape, so a caller has to check the result
  // before it uses the row.
  EXPECT_EQ(f->ShowModal(), ui::mrCancel);
  EXPECT_EQ(f->BumonTB->FieldByName("code")->AsInteger(), 3);
  f->Release();
}

}  // namespace
}  // namespace app
