// The data grid over a large dataset and over a small one it edits.
#include "platform/ui/db_grid.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QScreen>
#include <QScrollBar>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "platform/dataset/memory_dataset_for_tests.h"
#include "platform/ui/edits.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"

namespace ui {
namespace {

using db::Variant;

// Counts the records the dataset reads, to show what the grid makes it read.
class CountingDataSet : public db::testing::MemoryDataSet {
 public:
  using MemoryDataSet::MemoryDataSet;
  // Counts GetRecord calls, not rows delivered. It runs on through filling and navigation, so a
  // test sets it to 0 just before the step it measures.
  int fetches = 0;

 protected:
  // The count goes up before the base class is asked, so a call that finds no record counts as
  // well.
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool check) override {
    ++fetches;
    return MemoryDataSet::GetRecord(buffer, mode, check);
  }
};

// A form of 500 by 300 holding one grid over a dataset of three fields. The source already has the
// dataset, but the grid gets the source only in ShowFocused or in the test itself, so a test can
// fill the data or declare columns first.
class GridTest : public testing::UiTest {
 protected:
  GridTest() : ds({{"ID", db::ftInteger}, {"NAME", db::ftString, 20}, {"CITY", db::ftString, 20}}) {
    form.reset(TForm::Create<TForm>(nullptr));
    form->SetBounds(0, 0, 500, 300);
    // The form is the grid's owner, so the fixture keeps a plain pointer and does not delete it;
    // the pointer is dead once the form is reset.
    grid = new TDBGrid(form.get());
    grid->SetParent(form.get());
    grid->SetAlign(alClient);
    source.SetDataSet(&ds);
  }
  // The form goes first, taking the grid and its link with it while the source and the dataset
  // still exist. Closing the dataset then has no grid left to notify.
  ~GridTest() override {
    form.reset();
    ds.Close();
  }
  // Opens the dataset and appends records numbered from 1, then returns to the first: Fill(3)
  // gives IDs 1 to 3 with name1 to name3, the cursor on ID 1. Tests rely on the ID being equal to
  // the row's position.
  void Fill(int rows) {
    ds.Open();
    for (int i = 1; i <= rows; ++i)
      ds.AppendRecord({Variant(i), Variant("name" + std::to_string(i)), Variant("city")});
    ds.First();
  }
  void ShowFocused() {
    grid->SetDataSource(&source);
    form->Show();
    grid->SetFocus();
  }
  // Renders the viewport anew instead of reading the screen, so a missing repaint does not show
  // here. Pixels are in viewport coordinates, the ones CellRect gives.
  QImage Grab() { return static_cast<QAbstractScrollArea*>(grid->Widget())->viewport()->grab().toImage(); }

  CountingDataSet ds;
  db::TDataSource source;
  std::unique_ptr<TForm> form;
  TDBGrid* grid;
};

TEST_F(GridTest, OpensOverAHundredThousandRowsReadingOnlyItsWindow) {
  Fill(100000);
  // The rows outlast the close. Closing here makes the later Open happen with the grid attached
  // and shown, which is the case to be measured.
  ds.Close();
  grid->SetDataSource(&source);
  form->Show();
  ds.fetches = 0;
  ds.Open();
  QImage shot = Grab();
  EXPECT_FALSE(shot.isNull());
  int rows = grid->VisibleRowCount();
  EXPECT_GT(rows, 3);
  // Allows two readings of the window and a few more: with 14 visible rows the limit is 32 calls,
  // against 100000 records in the table.
  EXPECT_LE(ds.fetches, 2 * rows + 4) << "the grid reads its window, not the table";
  auto* bar = static_cast<QAbstractScrollArea*>(grid->Widget())->verticalScrollBar();
  // The bar counts from 0, so 100000 records give 0 to 99999 and the first record stands at 0.
  EXPECT_EQ(bar->maximum(), 99999);
  EXPECT_EQ(bar->value(), 0);
  grid->SetFocus();
  ds.fetches = 0;
  Key(Qt::Key_PageDown);
  // PageDown moves by one full window: from ID 1 with 14 visible rows to ID 15, where the bar
  // stands at 14.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1 + rows);
  EXPECT_EQ(bar->value(), rows) << "the scroll bar follows RecNo";
  EXPECT_LE(ds.fetches, 2 * rows + 4);
}

// Columns that come after the grid is shown (its dataset opened later, fields shown or
// widened) bring the sideways bar with them, and take it away when they go.
TEST_F(GridTest, TheSidewaysBarFollowsColumnsThatComeAfterTheGridIsShown) {
  grid->SetDataSource(&source);
  form->Show();
  auto* bar = static_cast<QAbstractScrollArea*>(grid->Widget())->horizontalScrollBar();
  // Pending layout events have to run before the bar's visibility means anything; the same holds
  // after each change below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
  Fill(3);
  QCoreApplication::processEvents();
  // The columns built from the three fields are together wider than the form, so there is
  // something to scroll.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_TRUE(bar->isVisible()) << "the columns scroll by the bar";
  ds.Close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(GridTest, TypedCellIsPostedWhenTheRowIsLeftAndEscapeCancels) {
  Fill(3);
  ShowFocused();
  // Counts from 0 within Columns, without the indicator, so 1 is NAME.
  grid->SetSelectedIndex(1);
  Type("Tokyo");
  EXPECT_TRUE(grid->EditorMode());
  EXPECT_EQ(ds.State(), db::dsEdit);
  // The text typed so far is held by the editor alone: the dataset is already in dsEdit while the
  // field keeps its old value.
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "name1") << "not written before the row is left";
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  ds.First();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Tokyo");

  Type("Osaka");
  // A single Escape both closes the editor and cancels the dataset's edit, so the value posted
  // earlier stays.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(grid->EditorMode());
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Tokyo");
}

TEST_F(GridTest, EditorOpenedWithF2KeepsTheFirstKeyTyped) {
  Fill(2);
  ShowFocused();
  grid->SetSelectedIndex(1);
  Key(Qt::Key_F2);
  ASSERT_TRUE(grid->EditorMode());
  Key(Qt::Key_Backspace);  // the whole text is selected: it goes
  EXPECT_EQ(grid->EditorText(), "");
  Type("Nagoya");
  // Return alone brings the text into the field; the row is not left before the value is read.
  Key(Qt::Key_Return);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Nagoya");
}

TEST_F(GridTest, DownOnTheLastRowAppendsUnlessReadOnly) {
  Fill(2);
  ShowFocused();
  ds.Last();
  Key(Qt::Key_Down);
  ASSERT_EQ(ds.State(), db::dsInsert);
  // The inserted row has no value yet, so Down neither posts it nor appends another.
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsInsert) << "no second row while the new one is empty";
  Type("7");
  // Up leaves the new row, which now has an ID, and so posts it: two records become three.
  Key(Qt::Key_Up);
  EXPECT_EQ(ds.RecordsStored(), 3);
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 7);

  grid->SetReadOnly(true);
  Key(Qt::Key_Down);
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.RecordsStored(), 3);
}

TEST_F(GridTest, HiddenColumnIsAbsentAndSkipped) {
  Fill(2);
  // Adding a column makes the set a declared one, so attaching the source later does not build
  // columns from the fields.
  TColumn* id = grid->Columns().Add();
  id->FieldName = "ID";
  TColumn* name = grid->Columns().Add();
  name->FieldName = "NAME";
  name->Visible = false;
  TColumn* city = grid->Columns().Add();
  city->FieldName = "CITY";
  ShowFocused();
  TRect idRect = grid->CellRect(1, 1);
  // A hidden column keeps its index and its grid coordinate but has no width. Coordinate 0 is the
  // indicator, so NAME is 2, and CITY at 3 begins exactly where ID ends.
  EXPECT_EQ(grid->CellRect(2, 1).Width(), 0);
  EXPECT_EQ(grid->CellRect(3, 1).Left, idRect.Left + id->Width);
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->SelectedIndex(), 2);
  EXPECT_EQ(grid->SelectedField()->FieldName(), "CITY");

  // Built from the fields, an invisible field has no column; the others keep what the
  // program set on them and follow what it did not.
  grid->Columns().SetState(csDefault);
  // The declared columns, hidden NAME included, are thrown away, and each of the three visible
  // fields gets a column again.
  ASSERT_EQ(grid->Columns().Count(), 3);
  // The colour is not taken from the field, so it has to survive the rebuilding that the next two
  // changes cause; the caption was left alone and follows the new label.
  grid->Columns()[1]->Color = clSilver;
  ds.FieldByName("CITY")->SetVisible(false);
  ds.FieldByName("NAME")->SetDisplayLabel("名前");
  ASSERT_EQ(grid->Columns().Count(), 2);
  EXPECT_EQ(grid->Columns()[1]->FieldName, "NAME");
  EXPECT_EQ(grid->Columns()[1]->Title.Caption, "名前");
  EXPECT_EQ(grid->Columns()[1]->Color, clSilver);
}

TEST_F(GridTest, ADeclaredColumnLeftAtItsDefaultAlignsAsItsFieldDoes) {
  // The cash book declares its columns: its amounts stood at the left like texts.
  Fill(3);
  TColumn* id = grid->Columns().Add();
  id->FieldName = "ID";
  // Wide enough that a one-digit number at the right edge and a text at the left cannot be
  // confused.
  id->Width = 150;
  TColumn* name = grid->Columns().Add();
  name->FieldName = "NAME";
  name->Width = 150;
  ShowFocused();
  QImage shot = Grab().convertToFormat(QImage::Format_RGB32);
  // The first and last columns of dark (text) pixels of the second row's cell.
  auto ink = [&shot](const TRect& r) {
    // Gives the gaps from the cell's edges to the text: a cell from 100 to 250 with ink from 240
    // to 245 yields 140 and 5. The outermost pixels are skipped to keep grid lines out. Without
    // ink, first stays -1 and the left gap is negative, which the ASSERT_GE checks catch.
    int first = -1, last = -1;
    for (int x = r.Left + 1; x < r.Right - 1; ++x)
      for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
        if (qGray(shot.pixel(x, y)) < 100) {
          if (first < 0) first = x;
          last = x;
        }
    return std::make_pair(first - r.Left, r.Right - last);
  };
  // The second record is measured because the first is current and drawn selected, with other
  // colours.
  const auto [numberLeft, numberRight] = ink(grid->CellRect(1, 2));
  const auto [textLeft, textRight] = ink(grid->CellRect(2, 2));
  ASSERT_GE(numberLeft, 0);
  ASSERT_GE(textLeft, 0);
  EXPECT_LT(numberRight, 10) << "the number stands at the right of its cell";
  EXPECT_GT(numberLeft, 100);
  EXPECT_LT(textLeft, 10) << "the text stays at the left";
  // An alignment the program gives the column holds.
  id->Alignment = db::taCenter;
  grid->Invalidate();
  // The lambda holds the image by reference, so assigning the new one here is enough for ink to
  // measure it.
  shot = Grab().convertToFormat(QImage::Format_RGB32);
  const auto [centredLeft, centredRight] = ink(grid->CellRect(1, 2));
  EXPECT_LT(std::abs(centredLeft - centredRight), 10);
}

TEST_F(GridTest, DrawColumnCellColourShowsInTheImage) {
  Fill(3);
  grid->OnDrawColumnCell = [this](db::TComponent*, const TRect& r, int, TColumn* column, TGridDrawState state) {
    // Relies on the dataset's fields giving the record of the row being painted, not the current
    // one, while the handler runs.
    if (column->FieldName == "CITY" && !state.Contains(gdSelected) && ds.FieldByName("ID")->AsInteger() == 2) {
      grid->Canvas().Brush.Color = clRed;
      grid->DefaultDrawColumnCell(r, 2, column, state);
    }
  };
  ShowFocused();
  QImage shot = Grab();
  TRect red = grid->CellRect(3, 2);   // CITY of the second row
  TRect plain = grid->CellRect(3, 3);
  ASSERT_GT(red.Width(), 4);
  // A point two pixels inside the bottom right corner shows the background: it is clear of the
  // left-aligned text and of the grid lines.
  EXPECT_EQ(shot.pixelColor(red.Right - 2, red.Bottom - 2), QColor(255, 0, 0));
  EXPECT_NE(shot.pixelColor(plain.Right - 2, plain.Bottom - 2), QColor(255, 0, 0));
}

TEST_F(GridTest, FixedColumnsTakeNoCursorAndRowsAlternateTheirColour) {
  Fill(4);
  grid->SetFixedCols(1);
  grid->SetAlternateColor(clYellow);
  ShowFocused();
  // The selection starts at index 0, which is now fixed, so it has to move to the first column
  // that can take the cursor.
  EXPECT_EQ(grid->SelectedIndex(), 1) << "the fixed ID column takes no cell cursor";
  Key(Qt::Key_Left);
  EXPECT_EQ(grid->SelectedIndex(), 1);
  ds.Next();  // the cursor's row is drawn selected; look at the others
  QImage shot = Grab();
  // Row 2 is current and drawn selected, so row 4 stands for the coloured rows, and rows 1 and 3
  // for the plain ones.
  TRect first = grid->CellRect(3, 1), third = grid->CellRect(3, 3), fourth = grid->CellRect(3, 4);
  EXPECT_NE(shot.pixelColor(first.Right - 2, first.Bottom - 2), QColor(255, 255, 0));
  EXPECT_EQ(shot.pixelColor(third.Right - 2, third.Bottom - 2), shot.pixelColor(first.Right - 2, first.Bottom - 2));
  EXPECT_EQ(shot.pixelColor(fourth.Right - 2, fourth.Bottom - 2), QColor(255, 255, 0));

  // With row select every cell of the row is selected and nothing is edited.
  grid->SetOptions(grid->Options() + TDBGridOptions{dgRowSelect});
  std::vector<int> selectedCols;
  grid->OnDrawColumnCell = [&](db::TComponent*, const TRect&, int col, TColumn*, TGridDrawState state) {
    if (state.Contains(gdSelected)) selectedCols.push_back(col);
  };
  Grab();
  // Just one row is selected, and its fixed column 0 is not part of it; a second selected row
  // would add further entries.
  EXPECT_EQ(selectedCols, (std::vector<int>{1, 2}));
  Type("x");
  EXPECT_EQ(ds.State(), db::dsBrowse);
}

TEST_F(GridTest, ClickMovesToTheRecordAndReportsTheColumn) {
  Fill(5);
  ShowFocused();
  std::string clicked;
  grid->OnCellClick = [&](TColumn* c) { clicked = c->FieldName; };
  TRect r = grid->CellRect(2, 3);  // NAME of the third row
  QTest::mouseClick(static_cast<QAbstractScrollArea*>(grid->Widget())->viewport(), Qt::LeftButton,
                    Qt::NoModifier, QPoint(r.Left + 3, r.Top + 3));
  EXPECT_EQ(clicked, "NAME");
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  // Grid coordinate 2 is index 1 here, as the indicator takes coordinate 0.
  EXPECT_EQ(grid->SelectedIndex(), 1);
}

TEST_F(GridTest, InsertAddsARowBeforeTheCurrentOneAndCtrlDeleteAsksFirst) {
  Fill(3);
  ShowFocused();
  Key(Qt::Key_Down);
  Key(Qt::Key_Insert);
  EXPECT_EQ(ds.State(), db::dsInsert);
  Type("99");
  Key(Qt::Key_Tab);
  Type("new");
  Key(Qt::Key_Down);  // leaving the row writes it
  EXPECT_EQ(ds.State(), db::dsBrowse);
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 99, 2, 3})) << "the new row stands before the one that was current";

  ds.First();
  ds.Next();
  // The answer is set before the key is sent, because the question appears while the key is being
  // handled.
  driver.AnswerBox(mrCancel);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds.RecordsStored(), 4) << "a cancelled confirmation deletes nothing";
  driver.AnswerBox(mrOk);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(ds.RecordsStored(), 3);
  // The list of boxes keeps growing: one from the cancelled question and one from the accepted
  // one. It must still be 2 after the deletion without confirmation.
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[1].Text, "レコードを削除しますか?");

  TDBGridOptions noConfirm = grid->Options();
  // Options returns a copy, so the change takes effect only through SetOptions.
  noConfirm.Exclude(dgConfirmDelete);
  grid->SetOptions(noConfirm);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds.RecordsStored(), 2) << "without dgConfirmDelete nothing is asked";
  EXPECT_EQ(driver.Boxes().size(), 2u);

  grid->SetReadOnly(true);
  Key(Qt::Key_Insert);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds.State(), db::dsBrowse);
  EXPECT_EQ(ds.RecordsStored(), 2) << "a read-only grid neither inserts nor deletes";
}

// A list whose row highlight shows always (the department list of the main form) marks
// the focus apart: Tab into the grid and its current row gets a frame it has not while
// the focus is elsewhere. Return on Ctrl+Delete's question deletes nothing.
TEST_F(GridTest, AGridWithTheFocusMarksItsRowAndReturnOnTheDeleteQuestionKeepsIt) {
  Fill(3);
  auto* other = new TEdit(form.get());
  other->SetParent(form.get());
  other->SetAlign(alTop);
  const TDBGridOptions editing = grid->Options();
  grid->SetOptions({dgTitles, dgIndicator, dgColLines, dgRowLines, dgRowSelect, dgAlwaysShowSelection,
                    dgConfirmDelete});
  grid->SetDataSource(&source);
  form->Show();
  other->SetFocus();
  const QImage unfocused = Grab();
  Key(Qt::Key_Tab);
  ASSERT_TRUE(grid->Focused());
  const QImage focused = Grab();
  EXPECT_NE(focused, unfocused) << "the focused list looks as the unfocused one";
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_FALSE(grid->Focused());
  EXPECT_EQ(Grab(), unfocused) << "the mark goes with the focus";

  // The list options lack dgEditing, and Ctrl+Delete works only in a grid that allows edits, so
  // the first set is put back.
  grid->SetOptions(editing);
  grid->SetFocus();
  driver.AnswerBoxWithReturn();
  Key(Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Default, mbCancel);
  EXPECT_EQ(ds.RecordsStored(), 3) << "Return kept the record";
}

TEST_F(GridTest, CellsTakeOnlyWhatTheirFieldCanStore) {
  Fill(3);
  ShowFocused();
  // The 1 and the 2 are taken and the letter is refused with one beep.
  Type("1a2");
  EXPECT_EQ(grid->EditorText(), "12") << "a number column refuses letters as they are typed";
  EXPECT_EQ(driver.Beeps(), 1);
  Key(Qt::Key_Tab);
  // Six characters of three bytes make 18; a seventh would make 21, over the 20 stored. The last
  // four are refused with a beep each, which with the earlier one makes 5.
  Type("東京都千代田区丸の内");  // 30 bytes; the column stores 20
  EXPECT_EQ(grid->EditorText(), "東京都千代田");
  EXPECT_EQ(driver.Beeps(), 5);
  Key(Qt::Key_Down);
  ds.First();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 12);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "東京都千代田");
}

// A column's MaxLength counts display columns, as an edit's does: what is typed, pasted
// past it is refused as it comes, never cut afterwards.
TEST_F(GridTest, AColumnsMaxLengthRefusesWhatPassesItAsItIsTyped) {
  for (const char* name : {"ID", "NAME", "CITY"}) grid->Columns().Add()->FieldName = name;
  // Tighter than the field's own 20 bytes: the three characters kept below take only 9, so the
  // refusal comes from this limit.
  grid->Columns()[1]->MaxLength = 6;
  Fill(1);
  ShowFocused();
  Key(Qt::Key_Tab);
  Type("あいうえ");
  EXPECT_EQ(grid->EditorText(), "あいう") << "three full-width characters fill six columns";
  EXPECT_EQ(driver.Beeps(), 1);
  for (int i = 0; i < 3; ++i) Key(Qt::Key_Backspace);
  Type("ab");
  QApplication::clipboard()->setText("cdefg");
  Key(Qt::Key_V, Qt::ControlModifier);
  // Two columns are in use, and five more would make 7. The four of the next paste make exactly 6
  // and are taken.
  EXPECT_EQ(grid->EditorText(), "ab") << "a paste that would pass the limit is refused whole";
  EXPECT_EQ(driver.Beeps(), 2);
  QApplication::clipboard()->setText("cdef");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(grid->EditorText(), "abcdef");
  Key(Qt::Key_Down);
  ds.First();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "abcdef");
}

// What the grid last put on the screen (the window's backing store, not a fresh
// rendering), cut to the grid's viewport.
QImage GridOnScreen(TDBGrid* g) {
  // Lets the repaints already asked for reach the window; a change for which none was asked stays
  // invisible in the picture.
  QApplication::processEvents();
  QWidget* vp = static_cast<QAbstractScrollArea*>(g->Widget())->viewport();
  QWidget* win = vp->window();
  // The whole window is captured, so the viewport's place in it is needed to cut out the grid.
  QPoint at = vp->mapTo(win, QPoint(0, 0));
  QImage all = win->screen()->grabWindow(win->winId()).toImage();
  return all.copy(at.x(), at.y(), vp->width(), vp->height()).convertToFormat(QImage::Format_RGB32);
}
QImage GridFreshlyPainted(TDBGrid* g) {
  return static_cast<QAbstractScrollArea*>(g->Widget())->viewport()->grab().toImage().convertToFormat(
      QImage::Format_RGB32);
}

struct GridRepaintCase {
  const char* what;
  std::function<void(db::TDataSet&)> act;
};

// GoogleTest finds this overload by its name and prints the case's text for the parameter instead
// of its raw bytes.
void PrintTo(const GridRepaintCase& c, std::ostream* os) { *os << c.what; }

class GridRepaintTest : public GridTest, public ::testing::WithParamInterface<GridRepaintCase> {};

// Every move of the cursor and every change of the data shows at once, without the
// grid losing the focus or the window being resized.
TEST_P(GridRepaintTest, TheScreenShowsTheChangeAtOnce) {
  Fill(5);
  ShowFocused();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
  QImage before = GridOnScreen(grid);
  // Both ways of taking the picture must agree before the action, or a difference afterwards would
  // prove nothing.
  ASSERT_TRUE(before == GridFreshlyPainted(grid)) << "the first painting is on the screen";
  GetParam().act(ds);
  QImage after = GridOnScreen(grid);
  QImage fresh = GridFreshlyPainted(grid);
  // Without this check an action that changed nothing would pass the comparison below.
  EXPECT_FALSE(fresh == before) << "the action changes what the grid paints";
  EXPECT_TRUE(after == fresh) << GetParam().what << ": the screen still shows the old grid";
}

INSTANTIATE_TEST_SUITE_P(
    Grid, GridRepaintTest,
    ::testing::Values(
        GridRepaintCase{"Down", [](db::TDataSet&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); }},
        GridRepaintCase{"Right", [](db::TDataSet&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right); }},
        GridRepaintCase{"record moved by the program", [](db::TDataSet& t) { t.MoveBy(3); }},
        GridRepaintCase{"field changed by the program",
                        [](db::TDataSet& t) {
                          t.Edit();
                          t.FieldByName("NAME")->SetAsString("変わった名前");
                          t.Post();
                        }},
        GridRepaintCase{"rows deleted", [](db::TDataSet& t) {
                          // From five records the first two go, leaving IDs 3 to 5, so the rows
                          // move up and the last two places become empty.
                          t.Delete();
                          t.Delete();
                        }}));

}  // namespace
}  // namespace ui
