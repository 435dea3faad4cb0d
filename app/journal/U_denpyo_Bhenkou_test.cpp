// The department change driven as a user does: the lists chosen with the keyboard, the
// range typed, the journal's departments read back from disk.
#include "app/journal/U_denpyo_Bhenkou.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <functional>

#include "app/journal/journal_testing.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

// Must match the form's text exactly, since the cases compare it with the last box shown.
const char* const kBhenkouIncomplete = "設定項目が不備ですので、中断します。";

class BhenkouTest : public JournalFixture {
 protected:
  // Shows the window and runs Act in it; Gflg as the voucher tools read it afterwards.
  int WithForm(const std::function<void(Tdenpyo_Bhenkou&)>& Act) {
    // The handler is registered before ShowModal, which does not return until Act has run and the
    // modal result is set. Gflg is read before Release gives the form up.
    auto* form = ui::TForm::Create<Tdenpyo_Bhenkou>(nullptr);
    driver.AnswerModal<Tdenpyo_Bhenkou>([&](Tdenpyo_Bhenkou& f) {
      Act(f);
      f.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    const int gflg = FormIntResult(*form, "Gflg");
    form->Release();
    return gflg;
  }

  // Chooses item Item of a list in its drop-down with the Down and Enter keys, as a user
  // picks it: the choice is made when the list closes.
  void Choose(ui::TComboBox* List, int Item) {
    // Moves only downwards from the current item, so an Item at or above it just presses Return.
    // From item 0, Item 3 takes three Down keys. Return closes the list, which fires OnCloseUp and
    // with it CheckChoice.
    List->SetFocus();
    auto* combo = static_cast<QComboBox*>(List->Widget());
    combo->showPopup();
    for (int i = List->ItemIndex(); i < Item; ++i) QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
  }

  // Types the range, Enter moving from the first field to the second.
  void TypeRange(Tdenpyo_Bhenkou& f, const QString& From, const QString& To) {
    f.Edit1->SetFocus();
    Type(From);
    Key(Qt::Key_Return);
    // Shows that Edit1KeyPress moved the focus. Without that, To would be typed into the first
    // field as well.
    EXPECT_TRUE(f.Edit2->Focused());
    Type(To);
  }

  void Run(Tdenpyo_Bhenkou& f) {
    // The answer is set up before the click, because the question opens while the click is still
    // being handled.
    driver.AnswerBox(ui::mrYes);
    QTest::mouseClick(f.Button7->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(f.Button7->Width() / 2, f.Button7->Height() / 2));
  }

  // "SNo-Sub_No:FlgT" of every line.
  std::vector<std::string> Departments() {
    // Keeps the order of JournalRows, so the expected lists have to name the lines in that order
    // too.
    std::vector<std::string> got;
    for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + ":" + r.at("FlgT"));
    return got;
  }

  // Voucher 3 holds lines of departments 1 and 3; voucher 12 lies outside the range.
  void AddOneSequenceVouchers() {
    AddVoucher(1, 1, "52100", "10100", 100);
    AddVoucher(2, 2, "52100", "10100", 100);
    AddLine({.SNo = 3, .Sub_No = 1, .Lcode = "52100", .Lkingaku = 50, .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 3, .Sub_No = 2, .Rcode = "10100", .Rkingaku = 50, .FlgT = 3, .FlgW = 0});
    AddVoucher(12, 1, "52100", "10100", 100);
  }
};

TEST_F(BhenkouTest, WithOneSequenceOnlyTheSourceDepartmentsLinesOfTheRangeMove) {
  AddOneSequenceVouchers();
  OpenBooks(1);
  const int gflg = WithForm([&](Tdenpyo_Bhenkou& f) {
    EXPECT_TRUE(f.Panel2->Visible());
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】");
    EXPECT_EQ(f.Gflg, 0);
    Choose(f.ComboBox1, 2);  // 本堂, department 1
    TypeRange(f, "1", "10");
    Choose(f.ComboBox2, 3);  // 庫裏, department 2
    Run(f);
  });
  EXPECT_EQ(gflg, 1);
  // The single box is the confirmation: a successful run shows no message of its own.
  EXPECT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(Departments(), (std::vector<std::string>{"1-1:2", "2-1:2", "3-1:2", "3-2:3", "12-1:1"}));
}

// Return presses the question's default button, which must not be the one that confirms. The input
// is complete, so only the answer can hold the change back, and the one box shows that the handler
// stopped there.
TEST_F(BhenkouTest, ReturnOnTheQuestionMovesNoLine) {
  AddOneSequenceVouchers();
  OpenBooks(1);
  const std::vector<std::string> before = Departments();
  WithForm([&](Tdenpyo_Bhenkou& f) {
    Choose(f.ComboBox1, 2);
    TypeRange(f, "1", "10");
    Choose(f.ComboBox2, 3);
    driver.AnswerBoxWithReturn();
    QTest::mouseClick(f.Button7->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(f.Button7->Width() / 2, f.Button7->Height() / 2));
  });
  EXPECT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(Departments(), before);
}

TEST_F(BhenkouTest, PerDepartmentTheRangeAloneSelectsTheLines) {
  // Sets the numbering that NumberedPerBumon reads from the header, which hides Panel2 and drops
  // the FlgT condition from the filter.
  NumberPerDepartment();
  AddVoucher(10001, 1, "52100", "10100", 100);
  AddVoucher(10002, 1, "52100", "10100", 100);
  AddVoucher(10003, 1, "52100", "10100", 100);
  AddVoucher(20001, 2, "52100", "10100", 100);
  OpenBooks(1);
  const int gflg = WithForm([&](Tdenpyo_Bhenkou& f) {
    EXPECT_FALSE(f.Panel2->Visible());
    // The range runs across two number blocks on purpose. 10001 lies just below it and stays,
    // while 10002, 10003 and 20001 all go to department 3, with no source chosen.
    TypeRange(f, "10002", "20001");
    Choose(f.ComboBox2, 4);  // 墓地, department 3
    Run(f);
  });
  EXPECT_EQ(gflg, 1);
  EXPECT_EQ(Departments(), (std::vector<std::string>{"10001-1:1", "10002-1:3", "10003-1:3", "20001-1:3"}));
}

TEST_F(BhenkouTest, AnIncompleteOrNonNumericChoiceChangesNothing) {
  AddOneSequenceVouchers();
  OpenBooks(1);
  const std::vector<std::string> before = Departments();
  // The fields source and target are list items, not department codes: item 2 is department 1, and
  // 0 leaves the list on its prompt.
  struct Case {
    const char* name;
    QString from, to;
    int source, target;
    std::string message;
  };
  const Case cases[] = {
      {"no range end", "1", "", 2, 3, kBhenkouIncomplete},
      {"no source department", "1", "10", 0, 3, kBhenkouIncomplete},
      {"no target department", "1", "10", 2, 0, kBhenkouIncomplete},
      {"a range end of 1x", "1", "1x", 2, 3, "伝票の範囲が数値ではありませんので、中断します。"},
      {"a condition typed as range end", "1", "1 or FlgT>0", 2, 3, "伝票の範囲が数値ではありませんので、中断します。"},
  };
  for (const Case& c : cases) {
    // The driver's record of boxes grows from case to case, so each case counts from where the
    // last one ended.
    const size_t boxes = driver.Boxes().size();
    const int gflg = WithForm([&](Tdenpyo_Bhenkou& f) {
      Choose(f.ComboBox1, c.source);
      TypeRange(f, c.from, c.to);
      Choose(f.ComboBox2, c.target);
      Run(f);
    });
    EXPECT_EQ(gflg, 0) << c.name;
    // Two boxes per case, the confirmation and then the refusal, since the input is checked after
    // the question. It is an ASSERT because the next line reads the last box.
    ASSERT_EQ(driver.Boxes().size(), boxes + 2) << c.name;
    EXPECT_EQ(driver.Boxes().back().Text, c.message) << c.name;
    EXPECT_EQ(Departments(), before) << c.name;
  }
}

TEST_F(BhenkouTest, TheTotalRowAndSummaryDepartmentsAreRefusedInEitherList) {
  OpenBooks(1);
  WithForm([&](Tdenpyo_Bhenkou& f) {
    std::vector<std::string> items;
    for (int i = 0; i < f.ComboBox2->Items().Count(); ++i) items.push_back(f.ComboBox2->Items()[i]);
    EXPECT_EQ(items, (std::vector<std::string>{"クリックして選択", "合　計", "本堂", "庫裏", "墓地", "別院"}));
    // Item 1 is code 0, the total row, which CheckChoice refuses like a summary department.
    Choose(f.ComboBox1, 1);  // 合　計
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    Choose(f.ComboBox2, 5);  // 別院, a summary department
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 0);
    // The refusal has put the list back to item 0, so Choose can walk down again, with four Down
    // keys to item 4.
    Choose(f.ComboBox2, 4);  // 墓地 is taken
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 4);
  });
  // One box for each of the two refusals. The accepted choice adds none, and no question appears
  // because the command is not run.
  ASSERT_EQ(driver.Boxes().size(), 2u);
  for (const ui::BoxRecord& box : driver.Boxes()) EXPECT_EQ(box.Text, "ここは小計ですので、選択できません。");
}

}  // namespace
}  // namespace app
