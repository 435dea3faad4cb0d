// The control grid: live controls on the current panel, painted copies on the others.
#include "platform/ui/db_ctrl_grid.h"

#include <gtest/gtest.h>

#include <QImage>
#include <map>
#include <memory>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

using db::Variant;

// An edit that notes which record each painted copy showed.
class RecordingEdit : public TDBEdit {
 public:
  using TDBEdit::TDBEdit;
  std::vector<std::string> painted;
  void PaintCopy(TCanvas& canvas, const TRect& rect) override {
    // The field is read at paint time, so the list shows which record the link pointed at for each
    // copy; a control without a field notes a question mark.
    painted.push_back(Field() ? Field()->DisplayText() : "?");
    TDBEdit::PaintCopy(canvas, rect);
  }
};

class CtrlGridTest : public testing::UiTest {
 protected:
  // Twenty records are seen through a window of five panels, each 30 high, with the edit 4 below
  // its panel's top. The tests' positions and record numbers follow from these.
  CtrlGridTest() : ds({{"No", db::ftInteger}, {"tekiyou", db::ftString, 40}}) {
    ds.Open();
    for (int i = 1; i <= 20; ++i) ds.AppendRecord({Variant(i), Variant("line" + std::to_string(i))});
    ds.First();
    source.SetDataSet(&ds);
    form.reset(TForm::Create<TForm>(nullptr));
    form->SetBounds(0, 0, 400, 400);
    grid = new TDBCtrlGrid(form.get());
    grid->SetParent(form.get());
    grid->SetPanelHeight(30);
    grid->SetRowCount(5);
    grid->SetWidth(300);
    edit = new RecordingEdit(form.get());
    edit->SetParent(grid);
    edit->SetBounds(10, 4, 200, 22);
    grid->SetDataSource(&source);
    edit->SetDataSource(&source);
    edit->SetDataField("tekiyou");
    form->Show();
    edit->SetFocus();
  }
  // The form goes first, taking the grid and the edit with it while the source and the dataset
  // still exist.
  ~CtrlGridTest() override { form.reset(); }

  db::testing::MemoryDataSet ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
  TDBCtrlGrid* grid;
  RecordingEdit* edit;
};

TEST_F(CtrlGridTest, TypingWritesTheFieldOtherPanelsShowTheirRecordsDownMoves) {
  edit->SelectAll();
  Type("家賃");
  EXPECT_EQ(ds.State(), db::dsEdit);
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 2);
  EXPECT_EQ(grid->PanelIndex(), 1);
  EXPECT_EQ(edit->Widget()->mapTo(grid->Widget(), QPoint(0, 0)).y(), 30 + 4) << "the live panel moved";
  EXPECT_EQ(edit->Text(), "line2");
  EXPECT_TRUE(edit->Focused());
  // A step back to read the first record and Next to return, since the painting checks below
  // expect record 2 to be current.
  ds.First();
  EXPECT_EQ(ds.FieldByName("tekiyou")->AsString(), "家賃");
  ds.Next();

  // Earlier paints have already filled the list. One grab then adds four entries: five panels less
  // the live one in row 1.
  edit->painted.clear();
  grid->Widget()->grab();
  std::vector<std::string> expected{"家賃", "line3", "line4", "line5"};
  EXPECT_EQ(edit->painted, expected) << "every other panel paints its own record";
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 2) << "painting leaves the current record";

  Key(Qt::Key_PageDown);
  // A page is the row count, so record 2 plus 5 gives 7.
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 7);
}

TEST_F(CtrlGridTest, ClickOnAnotherPanelMovesToItsRecord) {
  // y 100 is row 3, thus record 4, and 10 below that panel's top. That lies inside the edit, which
  // covers 4 to 26, so the edit takes the focus.
  QTest::mouseClick(grid->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 3 * 30 + 10));
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 4);
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->Text(), "line4");
}

TEST_F(CtrlGridTest, DownPastTheLastRecordAppendsOnlyWhenAllowed) {
  // On the last record Down has nowhere to go, which is the one case where AllowInsert decides.
  ds.Last();
  grid->SetAllowInsert(false);
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsBrowse);
  grid->SetAllowInsert(true);
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsInsert);
  Key(Qt::Key_Up);
  EXPECT_EQ(ds.RecordsStored(), 20) << "an untouched new record is dropped";
}

}  // namespace
}  // namespace ui
