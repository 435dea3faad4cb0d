// The consolidated-department selection, driven as a user does through BumonChk: the
// marks it writes into BUMON, live marking in the grid, cancel and the name written
// back, and the other editions' backward walk.
#include "app/aggregate/U_heigou.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>

#include "app/core/app_testing.h"
#include "engine/components/table.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::AppFixture;
using testing::Row;

class HeigouTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    RegisterTheigou();
    AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(rtl::EncodeDate(2021, 4, 1))}});
    AddDepartment(0, "合　計", false);
  }
  void TearDown() override {
    UnregisterForm("Theigou");
    AppFixture::TearDown();
  }

  // code -> "F11 F5 S1 S2" of every department, empty values as "-".
  std::map<int, std::string> Marks() {
    std::map<int, std::string> marks;
    for (const Row& r : QueryRows("AAA", "SELECT code, F11, F5, F6, S1, S2 FROM BUMON")) {
      std::string m;
      for (const char* f : {"F11", "F5", "F6", "S1", "S2"})
        m += (m.empty() ? "" : " ") + (r.at(f).empty() ? std::string("-") : r.at(f));
      marks[std::stoi(r.at("code"))] = m;
    }
    return marks;
  }

  static void Click(ui::TControl* Control) {
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }
};

TEST_F(HeigouTest, ExecuteMarksTheConsolidationOfTheCurrentSummaryDepartment) {
  AddDepartment(1, "別院", false, 1);
  AddDepartment(2, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(3, "別院墓地", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(4, "別院会館", true, 2);
  AddDepartment(5, "分院", false, 1, {{"F11", int32_t(1)}, {"F9", int32_t(7)}});
  std::string shownName;
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    shownName = f.Edit1->Caption();
    // The user reads what the window and its columns are for, not the program's names.
    EXPECT_EQ(f.Caption(), "合計処理を取りたい会計の選択");
    for (int i = 0; i < f.FixDBGrid1->Columns().Count(); ++i) {
      const ui::TColumn& c = *f.FixDBGrid1->Columns()[i];
      if (c.Visible) { EXPECT_NE(c.Title.Caption, c.FieldName) << i; }
    }
    EXPECT_EQ(f.FixDBGrid1->SelectedIndex(), 1);
    f.Edit1->SetFocus();
    f.Edit1->SelectAll();
    Type("別院　合計");
    Click(f.Button2);
  });
  ASSERT_TRUE(SelectDepartment(1));
  EXPECT_EQ(shownName, "別院");
  // F11 S1 for the summaries, F5 the parent of level 1 for the inputs.
  EXPECT_EQ(Marks(), (std::map<int, std::string>{{0, "- - - - -"},
                                                  {1, "1 - - 10 -"},
                                                  {2, "1 1 - 1 -"},
                                                  {3, "1 1 - 1 -"},
                                                  {4, "- 1 - 1 -"},
                                                  {5, "- - - 10 -"}}));
  EXPECT_EQ(QueryRows("AAA", "SELECT F9 FROM BUMON WHERE code=5")[0].at("F9"), "");
  EXPECT_EQ(QueryRows("AAA", "SELECT Bumonmei FROM BUMON WHERE code=1")[0].at("Bumonmei"), "別院　合計");
  EXPECT_EQ(BumonName, "別院　合計");
  EXPECT_EQ(QueryRows("WWW", "SELECT 施設名 FROM Head")[0].at("施設名"), "別院 合計");
}

TEST_F(HeigouTest, KeysMarkARowLiveAndEnterMovesOn) {
  AddDepartment(10, "別院", false, 1);
  AddDepartment(11, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(12, "別院会館", true, 2);
  AddDepartment(13, "別院墓地", true, 2);
  std::string rowAfterEnter, markedLive, unmarkedLive;
  auto f11 = [this](int code) {
    return QueryRows("AAA", "SELECT F11 FROM BUMON WHERE code=" + std::to_string(code))[0].at("F11");
  };
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    f.FixDBGrid1->SetFocus();
    Key(Qt::Key_Down);  // 11
    Key(Qt::Key_Down);  // 12
    Key(Qt::Key_Right);  // past the fixed columns to F12
    ASSERT_EQ(f.FixDBGrid1->SelectedField()->FieldName(), "F12");
    Type("1");
    Key(Qt::Key_Return);
    rowAfterEnter = f.Table1->FieldByName("code")->AsString();
    markedLive = f11(12);
    // Taking the 1 away from 11 unmarks it.
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    Key(Qt::Key_F2);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Return);
    unmarkedLive = f11(11);
    Click(f.Button2);
  });
  ASSERT_TRUE(SelectDepartment(10));
  EXPECT_EQ(rowAfterEnter, "13");
  EXPECT_EQ(markedLive, "1");
  EXPECT_EQ(unmarkedLive, "");
  // Executing totals what F12 marks now.
  EXPECT_EQ(f11(11), "");
  EXPECT_EQ(f11(12), "1");
  EXPECT_EQ(f11(13), "");
}

TEST_F(HeigouTest, MarkedRowsOfInputDepartmentsAreDrawnRed) {
  AddDepartment(10, "別院", false, 1);
  AddDepartment(11, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(12, "別院会館", true, 2);
  QColor marked, plain;
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    QImage shot =
        static_cast<QAbstractScrollArea*>(f.FixDBGrid1->Widget())->viewport()->grab().toImage();
    // Rows 0, 10, 11, 12 below the title row: 11 is the third data row.
    const ui::TRect r11 = f.FixDBGrid1->CellRect(3, 3), r12 = f.FixDBGrid1->CellRect(3, 4);
    marked = shot.pixelColor(r11.Right - 3, r11.Bottom - 3);
    plain = shot.pixelColor(r12.Right - 3, r12.Bottom - 3);
    Click(f.Button2);
  });
  ASSERT_TRUE(SelectDepartment(10));
  EXPECT_EQ(marked, QColor(255, 128, 128));
  EXPECT_NE(plain, QColor(255, 128, 128));
}

TEST_F(HeigouTest, EscapeCancelsButTheTypedNameIsWrittenBack) {
  AddDepartment(10, "別院", false, 1);
  AddDepartment(11, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    f.Edit1->SetFocus();
    f.Edit1->SelectAll();
    Type("別院　合計");
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(SelectDepartment(10));
  EXPECT_EQ(BumonName, "別院　合計");
  EXPECT_EQ(QueryRows("AAA", "SELECT Bumonmei FROM BUMON WHERE code=10")[0].at("Bumonmei"), "別院　合計");
  EXPECT_EQ(QueryRows("WWW", "SELECT 施設名 FROM Head")[0].at("施設名"), "別院 合計");
  // The marks computed on activation stay.
  EXPECT_EQ(Marks()[11], "1 10 - 1 -");
}

// The data module asks the dialog each time a summary department is chosen: left without
// executing, the choice is refused though the work header already names the department;
// executed, it is taken; turned off, no dialog shows at all.
TEST_F(HeigouTest, ASummaryDepartmentIsTakenOnlyWhenTheDialogExecutes) {
  AddDepartment(10, "別院", false, 1);
  AddDepartment(11, "別院本堂", true, 2, {{"F12", int32_t(1)}});
  driver.AnswerModal<Theigou>([](Theigou&) { Key(Qt::Key_Escape); });
  EXPECT_FALSE(SelectDepartment(10));
  EXPECT_EQ(QueryRows("WWW", "SELECT 施設名 FROM Head")[0].at("施設名"), "別院");
  EXPECT_EQ(BumonKind, 0);

  driver.AnswerModal<Theigou>([&](Theigou& f) { Click(f.Button2); });
  EXPECT_TRUE(SelectDepartment(10));
  EXPECT_EQ(BumonID, 10);

  DM->heigouShow = 1;
  EXPECT_TRUE(SelectDepartment(0));  // a dialog shown now would find no answer and fail
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(driver.PendingAnswers(), 0);
}

TEST_F(HeigouTest, WalkEndsAtTheLastDepartmentAndRowsCannotBeAdded) {
  AddDepartment(10, "別院", false, 1);
  AddDepartment(20, "分院", false, 1);
  AddDepartment(21, "分院本堂", true, 2, {{"F12", int32_t(1)}});
  driver.AnswerModal<Theigou>([&](Theigou& f) {
    f.FixDBGrid1->SetFocus();
    Key(Qt::Key_Down);  // 21, the last row
    Key(Qt::Key_Down);  // would append
    Key(Qt::Key_Delete, Qt::ControlModifier);
    Click(f.Button2);
  });
  ASSERT_TRUE(SelectDepartment(20));
  EXPECT_EQ(Count("AAA", "BUMON"), 4);
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(Marks()[20], "1 - - 10 -");
  EXPECT_EQ(Marks()[21], "1 20 - 1 -");
  EXPECT_EQ(Marks()[10], "- - - 10 -");
}

// What the user leaves in the 集計対象 cell of an input department: only a 1 marks it
// (drawn red, totalled), a 0 does not, and a 2 is refused.
TEST_F(HeigouTest, OnlyAOneInTheTotalCellMarksTheRow) {
  AddDepartment(1, "別院", false, 1);
  AddDepartment(2, "別院本堂", true, 2);
  AddDepartment(3, "別院会館", true, 2);
  struct Case {
    const char* typed;
    std::string f12, f11;
    bool red;
  } cases[] = {{"1", "1", "1", true}, {"0", "0", "", false}, {"2", "", "", false}};
  auto row3 = [this](const char* column) {
    return QueryRows("AAA", "SELECT * FROM BUMON WHERE code=3")[0].at(column);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string f11;
    QColor drawn;
    driver.AnswerModal<Theigou>([&](Theigou& f) {
      f.FixDBGrid1->SetFocus();
      for (int i = 0; i < 3; ++i) Key(Qt::Key_Down);  // 3
      Key(Qt::Key_Right);                              // F12
      Type(c.typed);
      Key(Qt::Key_Return);
      Key(Qt::Key_Escape);  // a refused value's edit is given up
      f11 = row3("F11");
      QImage shot =
          static_cast<QAbstractScrollArea*>(f.FixDBGrid1->Widget())->viewport()->grab().toImage();
      // Rows 0 to 3 below the title row: 3 is the fourth data row.
      const ui::TRect r = f.FixDBGrid1->CellRect(3, 4);
      drawn = shot.pixelColor(r.Right - 3, r.Bottom - 3);
      Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(SelectDepartment(1));
    EXPECT_EQ(row3("F12"), c.f12);
    EXPECT_EQ(f11, c.f11);
    EXPECT_EQ(drawn == QColor(255, 128, 128), c.red);
    // A refused value is told once.
    EXPECT_EQ(driver.Boxes().size(), c.f12.empty() ? 1u : 0u);
    Exec("AAA", "UPDATE BUMON SET F12=NULL, F11=NULL");
  }
}

class HeigouEditionTest : public HeigouTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HeigouEditionTest, ParentsAfterTheirMembersAreFoundWalkingBackwards) {
  EditionCode = GetParam();
  AddDepartment(10, "拠点甲", false, 1);
  AddDepartment(11, "甲一", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(12, "甲二", true, 2, {{"F12", int32_t(1)}});
  AddDepartment(13, "拠点乙", false, 1);
  driver.AnswerModal<Theigou>([&](Theigou& f) { Click(f.Button2); });
  ASSERT_TRUE(SelectDepartment(13));
  // 11 and 12 belong to the parent after them; 10 stops the walk back from 13.
  EXPECT_EQ(Marks(), (std::map<int, std::string>{{0, "- - - - -"},
                                                  {10, "- - - 10 -"},
                                                  {11, "1 13 - 1 -"},
                                                  {12, "1 13 - 1 -"},
                                                  {13, "1 - - 10 -"}}));
  // Department 0 walks forward even here: every marked row up to the first of its level.
  driver.AnswerModal<Theigou>([&](Theigou& f) { Click(f.Button2); });
  ASSERT_TRUE(SelectDepartment(0));
  EXPECT_EQ(Marks()[0], "1 - - - -");
  EXPECT_EQ(Marks()[11], "1 13 - 1 -");
  EXPECT_EQ(Marks()[12], "1 13 - 1 -");
}

INSTANTIATE_TEST_SUITE_P(Editions, HeigouEditionTest, ::testing::Values("Dusorx4", "Pelnax1"));

}  // namespace
}  // namespace app
