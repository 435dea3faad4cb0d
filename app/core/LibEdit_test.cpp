// The typed edit control driven as a user drives it: keys typed into a real form under
// the offscreen platform, today fixed by the test clock, bound controls over a real
// table in a temporary folder, read back from disk.
#include "app/core/LibEdit.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/db_ctrl_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using kolvex::comp::TKOLVEXDatabase;
using kolvex::comp::TKOLVEXSession;
using kolvex::comp::TKOLVEXTable;

// Runs TLibEdit controls on a real form and checks the text shown, the values handed out, the
// focus, the beeps and the stored records. The fixture owns the form, a temporary database folder
// and the tables, and the controls a test makes belong to the form. A typical test sets a control
// up, shows the form, focuses the control, types, and then leaves it, since leaving is what
// normalises the text and hands it to a bound field. Database tests then post, close and reopen
// the table under a second component, so the last check reads stored data.
class LibEditTest : public ui::testing::UiTest {
 protected:
  LibEditTest() { form.reset(ui::TForm::Create<ui::TForm>(nullptr)); }
  // The order matters: the form goes first because its edits may be linked to the tables, then the
  // tables, then the owner that holds the session and database they name. The engine is switched
  // off last, and only when NewTable started a session, so tests without a table leave it alone.
  ~LibEditTest() override {
    form.reset();
    tables.clear();
    owner.reset();
    if (owner_made) kolvex::comp::GlobalEngine()->SetActive(false);
  }

  // The form is both owner and parent, so it frees the control and a test holds a plain pointer.
  // Tests create controls in the order in which they expect the focus to travel.
  TLibEdit* Edit(TEditType type, int top = 0) {
    auto* e = new TLibEdit(form.get());
    e->SetParent(form.get());
    e->SetEditType(type);
    e->SetTop(top);
    e->SetTabStop(true);
    return e;
  }
  ui::TEdit* Plain(int top) {
    auto* e = new ui::TEdit(form.get());
    e->SetParent(form.get());
    e->SetTop(top);
    e->SetTabStop(true);
    return e;
  }
  // The window is exposed once its events have run; then a repaint paints at once.
  static void PaintNow(ui::TControl* c) {
    // Pending events have to run before Repaint. Until the window is exposed a repaint would not
    // reach the control's painting code, and tests that rely on painting to normalise a text would
    // see it unchanged.
    ui::TApplication::Instance()->ProcessMessages();
    c->Repaint();
  }
  ui::TControl* FocusedControl() { return ui::TApplication::Instance()->Screen().ActiveControl(); }

  // A table of the database "Books" in the temporary folder, created from its fields.
  TKOLVEXTable& NewTable(const std::string& name) {
    // The first call builds the session and opens the database; later calls reuse them, which lets
    // a second table component open what the first one wrote.
    if (!owner_made) {
      owner = std::make_unique<db::TComponent>();
      auto* session = new TKOLVEXSession(owner.get());
      session->SetSessionName("Edits");
      auto* books = new TKOLVEXDatabase(session);
      books->SetDatabaseName("Books");
      books->SetDirectory(dir.str());
      books->Open();
      owner_made = true;
    }
    // The vector holds pointers, so a reference returned earlier stays valid when a later call
    // makes the vector grow. Tests keep `t` while they ask for `again`.
    tables.push_back(std::make_unique<TKOLVEXTable>());
    TKOLVEXTable& t = *tables.back();
    // The table finds its database by these two names, so they must match the ones given to the
    // session and database above. The caller still has to define the fields and create the table,
    // or just open an existing one.
    t.SetSessionName("Edits");
    t.SetDatabaseName("Books");
    t.SetTableName(name);
    return t;
  }

  std::unique_ptr<ui::TForm> form;
  testing_support::TempDir dir;
  std::unique_ptr<db::TComponent> owner;
  bool owner_made = false;
  std::vector<std::unique_ptr<TKOLVEXTable>> tables;
};

// Noon of the given day: a TDateTime counts days, so 0.5 adds twelve hours and keeps the value
// clear of midnight on either side.
rtl::TDateTime March(int day) { return rtl::EncodeDate(2024, 3, day) + 0.5; }

// One control of each kind on one form; each entry is typed into its kind's control,
// which is then left with Tab.
TEST_F(LibEditTest, TypedEntriesShowAndHandOutTheirValues) {
  // The order must match TEditType, because the loop below uses the kind's numeric value as the
  // index into `edits`.
  const std::vector<TEditType> kinds = {TEditType::Strin,  TEditType::Numin,   TEditType::NuminNo,
                                        TEditType::Dayin,  TEditType::DayinWa, TEditType::DayinBi,
                                        TEditType::StrinNo, TEditType::Codein, TEditType::Timein,
                                        TEditType::TimeinH};
  std::vector<TLibEdit*> edits;
  for (size_t i = 0; i < kinds.size(); ++i) edits.push_back(Edit(kinds[i], static_cast<int>(i) * 25));
  Plain(300);
  form->Show();

  // One entry and its outcome. `shownBefore` is set by the program before the focus arrives, and
  // `beeps` counts the beeps of this entry alone.
  struct Case {
    TEditType kind;
    int today;  // day of March 2024
    const char* shownBefore;
    const char* typed;
    const char* shown;
    const char* exitText;
    double exitValue;
    int beeps;
  };
  // Digit codes fill their groups from the left and pad a short group with zeros: 9876 becomes
  // 987, then 6 as 006, then 000. In relative dates one sign means the neighbouring month, while a
  // doubled sign means the nearest such day before or after today. So --15 gives March 15 on the
  // 20th but February 15 on the 10th, and //15 gives April 15 on the 20th but March 15 on the
  // 10th. With a month given, the sign moves the year: -3/31 is in 2023 and /1/5 in 2025.
  const std::vector<Case> cases = {
      {TEditType::Strin, 20, "", "会費 abc  ", "会費 abc", "会費 abc", 0, 0},
      {TEditType::Numin, 20, "", "9876.5", "9,876.5", "9876.5", 9876.5, 0},
      {TEditType::Numin, 20, "", "-1,234.25", "-1,234.25", "-1234.25", -1234.25, 0},
      {TEditType::Numin, 20, "1234", "600000000000", "1,234", "1234", 1234, 1},
      {TEditType::Numin, 20, "", "12a3", "123", "123", 123, 1},
      {TEditType::Numin, 20, "", "1２3", "13", "13", 13, 1},
      {TEditType::NuminNo, 20, "", "123", "00000123", "00000123", 123, 0},
      {TEditType::Codein, 20, "", "9876", "987-006-000", "987006000", 987006000, 0},
      {TEditType::Codein, 20, "", "12-34", "012-034-000", "012034000", 12034000, 0},
      {TEditType::StrinNo, 20, "", "12-3", "012-003-000", "012-003-000", 12003000, 0},
      {TEditType::StrinNo, 20, "5", "0", "", "", 0, 0},
      {TEditType::Timein, 20, "", "123", "12:03:00", "12:03:00", 120300, 0},
      {TEditType::Timein, 20, "", "256", "", "", 0, 1},
      {TEditType::TimeinH, 20, "", "256", "25:06:00", "25:06:00", 250600, 0},
      {TEditType::Dayin, 20, "", "240315", "2024/03/15", "2024/03/15", 20240315, 0},
      {TEditType::Dayin, 20, "", "990101", "1999/01/01", "1999/01/01", 19990101, 0},
      {TEditType::Dayin, 20, "", "H31.4.30", "2019/04/30", "2019/04/30", 20190430, 0},
      {TEditType::Dayin, 20, "", "S64.1.7", "1989/01/07", "1989/01/07", 19890107, 0},
      {TEditType::Dayin, 20, "", "15", "2024/03/15", "2024/03/15", 20240315, 0},
      {TEditType::Dayin, 20, "", "-15", "2024/02/15", "2024/02/15", 20240215, 0},
      {TEditType::Dayin, 10, "", "-15", "2024/02/15", "2024/02/15", 20240215, 0},
      {TEditType::Dayin, 20, "", "--15", "2024/03/15", "2024/03/15", 20240315, 0},
      {TEditType::Dayin, 10, "", "--15", "2024/02/15", "2024/02/15", 20240215, 0},
      {TEditType::Dayin, 20, "", "/15", "2024/04/15", "2024/04/15", 20240415, 0},
      {TEditType::Dayin, 10, "", "/15", "2024/04/15", "2024/04/15", 20240415, 0},
      {TEditType::Dayin, 10, "", "//15", "2024/03/15", "2024/03/15", 20240315, 0},
      {TEditType::Dayin, 20, "", "//15", "2024/04/15", "2024/04/15", 20240415, 0},
      {TEditType::Dayin, 20, "", "-3/31", "2023/03/31", "2023/03/31", 20230331, 0},
      {TEditType::Dayin, 20, "", "/1/5", "2025/01/05", "2025/01/05", 20250105, 0},
      {TEditType::Dayin, 20, "", "2/30", "2024/02/29", "2024/02/29", 20240229, 1},
      {TEditType::Dayin, 20, "", "2088/01/01", "", "", 0, 1},
      {TEditType::Dayin, 20, "", "R1.5.1", "2019/05/01", "2019/05/01", 20190501, 0},
      {TEditType::Dayin, 20, "", "令和6年4月1日", "2024/04/01", "2024/04/01", 20240401, 0},
      {TEditType::Dayin, 20, "", "12x/1", "2024/12/01", "2024/12/01", 20241201, 1},
      {TEditType::DayinWa, 20, "", "6/4/1", "令和 06/04/01", "2024/04/01", 20240401, 0},
      {TEditType::DayinWa, 20, "", "060401", "令和 06/04/01", "2024/04/01", 20240401, 0},
      {TEditType::DayinWa, 20, "", "1989/1/5", "平成 01/01/05", "1989/01/05", 19890105, 0},
      {TEditType::DayinWa, 20, "", "h1.1.8", "平成 01/01/08", "1989/01/08", 19890108, 0},
      {TEditType::DayinBi, 20, "", "ｒ6.4.1", "令和 06年 04月 01日", "2024/04/01", 20240401, 0},
  };
  for (const Case& c : cases) {
    // The clock holds for one pass of the loop, so each case has its own today; the relative and
    // abbreviated dates depend on it.
    rtl::FixedClock clock(March(c.today));
    TLibEdit* edit = edits[static_cast<size_t>(c.kind)];
    // Cases of the same kind share one control, so this also wipes what the previous case left
    // there.
    edit->SetText(c.shownBefore);
    // The driver's count runs on through the whole test, hence the difference taken at the end.
    const int before = driver.Beeps();
    edit->SetFocus();
    Type(c.typed);
    Key(Qt::Key_Tab);
    SCOPED_TRACE(std::string(c.typed) + " on the " + std::to_string(c.today) + "th");
    // Even an entry that was refused or corrected with a beep lets the focus go; in these cases
    // the control has no field that could object.
    EXPECT_NE(FocusedControl(), edit);
    EXPECT_EQ(edit->Text(), c.shown);
    EXPECT_EQ(edit->ExitText(), c.exitText);
    // Dates and times come out as their digits read as one number: 2024/03/15 gives 20240315 and
    // 12:03:00 gives 120300.
    EXPECT_DOUBLE_EQ(edit->ExitValue(), c.exitValue);
    EXPECT_EQ(driver.Beeps() - before, c.beeps);
  }
}

// A free-text field bound to a text column of 60 bytes holds 20 columns: ten full-width
// characters. What passes them never reaches the field; Escape brings the stored text
// back; leaving writes what was typed.
TEST_F(LibEditTest, BoundTextKeepsItsDesignWidthAndWritesOnLeaving) {
  TKOLVEXTable& t = NewTable("Notes");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Name", db::ftString, 60);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(1), db::Variant("既存の摘要")});
  db::TDataSource source;
  source.SetDataSet(&t);

  TLibEdit* edit = Edit(TEditType::Strin);
  edit->SetDataSource(&source);
  edit->SetDataField("Name");
  ui::TEdit* next = Plain(30);
  form->Show();
  EXPECT_EQ(edit->Text(), "既存の摘要");

  edit->SetImeMode(ui::imHira);
  edit->SetFocus();
  // Twenty-five characters of two columns each are typed; the first ten fill the 20 columns and
  // the other fifteen are dropped.
  Type("あいうえおかきくけこさしすせそたちつてとなにぬねの");
  EXPECT_EQ(edit->Text(), "あいうえおかきくけこ");
  EXPECT_EQ(driver.Beeps(), 0) << "free text stops silently at its width";
  // Text from the input method that would pass the width is taken back whole.
  QInputMethodEvent commit;
  commit.setCommitString("かな");
  // The event goes straight to the inner line edit, as an input method's commit does, and so does
  // not pass the key filter. The width has to be enforced after the change, by restoring the last
  // text that fitted.
  QApplication::sendEvent(edit->LineEdit(), &commit);
  EXPECT_EQ(edit->Text(), "あいうえおかきくけこ");
  EXPECT_EQ(driver.Beeps(), 1);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "既存の摘要") << "nothing written while typing";
  EXPECT_TRUE(edit->DbModified());

  Key(Qt::Key_Escape);
  EXPECT_EQ(edit->Text(), "既存の摘要");

  // Selecting everything makes the next character replace the stored text. The two letters take 2
  // columns and nine full-width characters take 18, which makes 20, so the tenth one no longer
  // fits.
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("ab会費会費会費会費会費会費");
  EXPECT_EQ(edit->Text(), "ab会費会費会費会費会");
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused());
  // Leaving the control has moved the text into the field, but the record is still being edited;
  // Post below is what stores it.
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "ab会費会費会費会費会");
  t.Post();
  t.Close();

  TKOLVEXTable& again = NewTable("Notes");
  again.Open();
  EXPECT_EQ(again.FieldByName("Name")->AsString(), "ab会費会費会費会費会");
  again.Close();
}

// Two events apply the minimum to a control without a field: painting while unfocused, and losing
// the focus. Setting the text or typing does not, so a half-typed number is left alone.
TEST_F(LibEditTest, MinimumShowsOnceThePlainControlPaints) {
  TLibEdit* edit = Edit(TEditType::Numin);
  edit->SetExitMinChk("100");
  ui::TEdit* next = Plain(30);
  form->Show();
  // The focus has to be elsewhere, because the control paints itself, and thereby normalises its
  // text, only while unfocused.
  next->SetFocus();

  edit->SetText("50");  // set while unfocused: only painting normalises it
  EXPECT_EQ(edit->Text(), "50");
  PaintNow(edit);
  EXPECT_EQ(edit->Text(), "100");

  edit->SetFocus();
  Type("50");
  EXPECT_EQ(edit->Text(), "50");
  next->SetFocus();
  EXPECT_EQ(edit->Text(), "100");
  EXPECT_EQ(edit->ExitValue(), 100);
  EXPECT_EQ(driver.Beeps(), 0) << "a control without a field corrects quietly";
}

// The bounds of numbers compare as numbers and those of era dates as dates: neither
// "50" above "100" as texts nor "令和" below "平成" may move a value into a bound.
TEST_F(LibEditTest, BoundsCompareAsNumbersAndDates) {
  TLibEdit* amount = Edit(TEditType::Numin);
  amount->SetExitMinChk("50");
  amount->SetExitMaxChk("100");
  TLibEdit* day = Edit(TEditType::DayinWa, 30);
  day->SetExitMinChk("H31.4.1");
  // The bound is converted when it is set: year 31 of the era is 2019. Storing it as yyyy/mm/dd
  // makes it comparable whatever era the entry is shown in.
  EXPECT_EQ(day->ExitMinChk(), "2019/04/01");
  Plain(60);
  form->Show();
  rtl::FixedClock clock(March(20));

  struct Case {
    TLibEdit* edit;
    const char* typed;
    const char* shown;
  };
  // 70 lies between 50 and 100 and stays, although as text it would sort above "100"; 120 drops to
  // 100 and 7 rises to 50. For the dates, R2.1.1 is 2020/01/01 and passes, while H31.3.31 is one
  // day short of the bound and is moved onto it.
  for (const Case& c : std::vector<Case>{{amount, "70", "70"},
                                         {amount, "120", "100"},
                                         {amount, "7", "50"},
                                         {day, "R2.1.1", "令和 02/01/01"},
                                         {day, "H31.3.31", "平成 31/04/01"}}) {
    c.edit->SetFocus();
    Type(c.typed);
    Key(Qt::Key_Tab);
    EXPECT_EQ(c.edit->Text(), c.shown) << c.typed;
  }
  EXPECT_EQ(driver.Beeps(), 0);

  // Bounds set the wrong way round are swapped, with a beep.
  amount->SetExitMinChk("100");
  amount->SetExitMaxChk("50");
  amount->SetFocus();
  Type("70");
  Key(Qt::Key_Tab);
  EXPECT_EQ(amount->Text(), "70");
  // The swap is kept in the properties themselves and not just used for one comparison: the
  // minimum set to 100 now reads 50.
  EXPECT_EQ(amount->ExitMinChk(), "50");
  EXPECT_EQ(driver.Beeps(), 1);
}

// A bound amount below its minimum: the field being edited takes the minimum, with a
// beep, and shows in the control's format.
TEST_F(LibEditTest, BoundAmountBelowTheMinimumTakesItInTheField) {
  TKOLVEXTable& t = NewTable("Amounts");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Amount", db::ftInteger);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(1), db::Variant(25000)});
  db::TDataSource source;
  source.SetDataSet(&t);
  TLibEdit* edit = Edit(TEditType::Numin);
  edit->SetDataSource(&source);
  edit->SetDataField("Amount");
  edit->SetExitMinChk("1000");
  ui::TEdit* next = Plain(30);
  form->Show();
  next->SetFocus();
  PaintNow(edit);
  // The field held a plain 25000. The linked control passes its number format on to the field, so
  // the field's own display text is grouped as well.
  EXPECT_EQ(t.FieldByName("Amount")->DisplayText(), "25,000") << "the control's format";

  edit->SetFocus();
  EXPECT_EQ(edit->Text(), "25,000");
  Type("500");
  // Leaving compares 500 with the minimum 1000 and puts 1000 into the field. Unlike a control
  // without a field, this correction beeps, because it changes the data of a record.
  next->SetFocus();
  EXPECT_EQ(t.FieldByName("Amount")->AsInteger(), 1000);
  EXPECT_EQ(edit->Text(), "1,000");
  EXPECT_EQ(driver.Beeps(), 1);
  t.Post();
  t.Close();
  TKOLVEXTable& again = NewTable("Amounts");
  again.Open();
  EXPECT_EQ(again.FieldByName("Amount")->AsInteger(), 1000);
}

// The panels of a control grid show their records in the control's format; painting
// shows values and never writes them, even below the minimum while a record is edited.
TEST_F(LibEditTest, ControlGridCopiesShowAndNeverWrite) {
  TKOLVEXTable& t = NewTable("Amounts");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Amount", db::ftInteger);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  // The amounts are 2000, 200 and 300, so the second and third records lie below the minimum of
  // 1000 set further down. Painting them must not raise them to it.
  for (int i = 1; i <= 3; ++i) t.AppendRecord({db::Variant(i), db::Variant(i == 1 ? 2000 : 100 * i)});
  // Appending leaves the table on the last record; the edit has to work on the first.
  t.First();
  db::TDataSource source;
  source.SetDataSet(&t);
  form->SetBounds(0, 0, 400, 300);
  auto* grid = new ui::TDBCtrlGrid(form.get());
  grid->SetParent(form.get());
  grid->SetPanelHeight(30);
  grid->SetRowCount(3);
  grid->SetWidth(300);
  auto* edit = new TLibEdit(form.get());
  // The grid and not the form is the parent. That makes the edit the live control of the current
  // panel, while the other panels show painted copies of it.
  edit->SetParent(grid);
  edit->SetEditType(TEditType::Numin);
  edit->SetBounds(10, 4, 200, 22);
  grid->SetDataSource(&source);
  edit->SetDataSource(&source);
  edit->SetDataField("Amount");
  edit->SetExitMinChk("1000");
  form->Show();
  edit->SetFocus();

  Type("12345");
  EXPECT_EQ(t.State(), db::dsEdit);
  // This paints all three panels while record 1 is in edit state. The field still holds 2000, the
  // typed 12345 exists only in the control, and both must be the same afterwards.
  PaintNow(grid);
  EXPECT_EQ(t.FieldByName("Amount")->DisplayText(), "2,000") << "the control's format";
  EXPECT_EQ(edit->Text(), "12345");
  EXPECT_EQ(driver.Beeps(), 0);
  // The focus never left the edit, so it is Post that makes the link hand over the typed text; the
  // 12345 read back below proves it.
  t.Post();
  t.Close();
  TKOLVEXTable& again = NewTable("Amounts");
  again.Open();
  std::vector<int> amounts;
  for (again.First(); !again.Eof(); again.Next()) amounts.push_back(again.FieldByName("Amount")->AsInteger());
  EXPECT_EQ(amounts, (std::vector<int>{12345, 200, 300}));
}

// A value the field refuses keeps the focus and the typed text, and shows why.
TEST_F(LibEditTest, RefusedFieldValueKeepsTheFocusAndTheText) {
  TKOLVEXTable& t = NewTable("Codes");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Code", db::ftString, 15);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(1), db::Variant("11100")});
  // The handler runs when a value is put into the field, and its exception rejects the value. The
  // size is in bytes, which equals the number of characters for the digits used here.
  t.FieldByName("Code")->OnValidate = [](db::TField& f) {
    if (f.AsString().size() != 5) throw rtl::EDatabaseError("科目コードは5桁です");
  };
  db::TDataSource source;
  source.SetDataSet(&t);
  TLibEdit* edit = Edit(TEditType::Strin);
  edit->SetDataSource(&source);
  edit->SetDataField("Code");
  ui::TEdit* next = Plain(30);
  form->Show();

  edit->SetFocus();
  Type("12");
  Key(Qt::Key_Tab);
  // ASSERT stops the test here when no box appeared, since the next line reads the first one.
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "科目コードは5桁です");
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(edit->Text(), "12");
  EXPECT_EQ(t.FieldByName("Code")->AsString(), "11100");

  // The refused "12" is still in the control, so it is selected first and the new code replaces
  // it.
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("12345");
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused());
  EXPECT_EQ(t.FieldByName("Code")->AsString(), "12345");
  t.FieldByName("Code")->OnValidate = nullptr;
}

// The mask is checked on leaving, before the field gets anything: two digits where five are
// required keep the focus and the old value, and show a message.
TEST_F(LibEditTest, AnEntryItsMaskDoesNotAcceptIsNotWritten) {
  TKOLVEXTable& t = NewTable("Masked");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Code", db::ftString, 15);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(1), db::Variant("11100")});
  db::TDataSource source;
  source.SetDataSet(&t);
  TLibEdit* edit = Edit(TEditType::Strin);
  // The five zeros each demand a digit, the 1 keeps literal characters in the value, and the
  // underscore marks a place not yet filled.
  edit->SetEditMask("00000;1;_");
  edit->SetDataSource(&source);
  edit->SetDataField("Code");
  ui::TEdit* next = Plain(30);
  form->Show();

  edit->SetFocus();
  Key(Qt::Key_A, Qt::ControlModifier);
  Type("12");
  Key(Qt::Key_Tab);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "入力された値が正しくありません。");
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(t.FieldByName("Code")->AsString(), "11100");
  EXPECT_GE(driver.Beeps(), 1);

  Key(Qt::Key_A, Qt::ControlModifier);
  Type("54321");
  Key(Qt::Key_Tab);
  EXPECT_TRUE(next->Focused());
  EXPECT_EQ(t.FieldByName("Code")->AsString(), "54321");
}

// The focus moves by tab order unless a TabStop property names another target. The controls stand
// in the order a, b, c, so b is the neighbour that a's own Enter target skips.
TEST_F(LibEditTest, EnterUpDownAndTheWheelMoveTheFocus) {
  TLibEdit* a = Edit(TEditType::Strin, 0);
  TLibEdit* b = Edit(TEditType::Strin, 25);
  TLibEdit* c = Edit(TEditType::Strin, 50);
  Plain(75);
  int bEntered = 0;
  // Counting entries shows that b was not even passed through, which a look at the final focus
  // could not tell.
  b->OnEnter = [&](db::TComponent*) { ++bEntered; };
  a->SetTabStopEnter(c);
  a->SetColor(ui::clBtnFace);
  a->SetEnterColor(ui::clYellow);
  form->Show();

  a->SetFocus();
  EXPECT_EQ(a->Color(), ui::clYellow) << "the entry colour while focused";
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusedControl(), c) << "Enter goes to TabStopEnter";
  EXPECT_EQ(bEntered, 0) << "past the tab order";
  EXPECT_EQ(a->Color(), ui::clBtnFace);
  Key(Qt::Key_Up);
  EXPECT_EQ(FocusedControl(), b);
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusedControl(), c);

  // A destroyed TabStopUp is forgotten: Up goes to the previous control.
  auto* gone = Plain(100);
  c->SetTabStopUp(gone);
  // The slot holds a bare pointer, so it has to be cleared when its control is destroyed;
  // otherwise the Up key below would follow a dangling pointer.
  delete gone;
  EXPECT_EQ(c->TabStopUp(), nullptr);
  Key(Qt::Key_Up);
  EXPECT_EQ(FocusedControl(), b);

  // An angle delta of 120 is one notch of a usual wheel, enough for one step. A negative value
  // turns it down and moves the focus forward.
  QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(b->Widget(), &down);
  EXPECT_EQ(FocusedControl(), c);
  QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(c->Widget(), &up);
  EXPECT_EQ(FocusedControl(), b);

  b->SetEnterKeyNextField(false);
  b->SetNextPrevKey(false);
  Key(Qt::Key_Return);
  Key(Qt::Key_Down);
  EXPECT_EQ(FocusedControl(), b);
}

// Home has two effects: with a selection it only moves the caret, and pressed again at the start
// it clears the text. Insert switches overwriting, which shows in the caret's width.
TEST_F(LibEditTest, HomeClearsInsertOverwritesAndTheCaretCoversTheNextCharacter) {
  TLibEdit* edit = Edit(TEditType::Strin);
  Plain(30);
  form->Show();
  edit->SetText("摘要");
  edit->SetFocus();
  EXPECT_EQ(edit->CaretWidth(), 2);

  Key(Qt::Key_Home);  // the whole text was selected: Home only moves
  EXPECT_EQ(edit->Text(), "摘要");
  Key(Qt::Key_Home);
  EXPECT_EQ(edit->Text(), "");
  EXPECT_TRUE(edit->DbModified());

  Type("abcd");
  // Two steps left from the end of "abcd" put the caret between b and c, so c is the character it
  // covers once overwriting is on.
  Key(Qt::Key_Left);
  Key(Qt::Key_Left);
  Key(Qt::Key_Insert);
  EXPECT_TRUE(edit->OverWrite());
  // The caret becomes a block as wide as the character it stands on.
  ui::TCanvas measure;
  measure.Font = edit->Font();
  EXPECT_EQ(edit->CaretWidth(), measure.TextWidth("c"));
  // X replaces c, Y replaces d, and Z finds nothing left to replace and is appended, which gives
  // "abXYZ".
  Type("XYZ");
  EXPECT_EQ(edit->Text(), "abXYZ");
  Key(Qt::Key_End);
  EXPECT_EQ(edit->CaretWidth(), measure.TextWidth("A")) << "nothing under the caret";
  Key(Qt::Key_Insert);
  EXPECT_FALSE(edit->OverWrite());
  EXPECT_EQ(edit->CaretWidth(), 2);
}

// A code that fills its length by one paste moves on and is written: the link hears
// of that last change too.
TEST_F(LibEditTest, AutoReleaseMovesOnAndKeepsTheLastChange) {
  TKOLVEXTable& t = NewTable("Codes");
  t.FieldDefs().Add("ID", db::ftInteger);
  t.FieldDefs().Add("Code", db::ftString, 15);
  t.IndexDefs().Add("", "ID", {db::ixPrimary, db::ixUnique});
  t.CreateTable();
  t.Open();
  t.AppendRecord({db::Variant(1), db::Variant("")});
  db::TDataSource source;
  source.SetDataSet(&t);
  TLibEdit* edit = Edit(TEditType::Strin);
  edit->SetOriginalStyle(false);
  // The length limit of 5 is the control's own and is smaller than the field's 15, so it decides
  // when the text counts as full.
  edit->SetMaxLength(5);
  edit->SetAutoRelease(true);
  edit->SetDataSource(&source);
  edit->SetDataField("Code");
  ui::TEdit* next = Plain(30);
  form->Show();
  next->SetText("41100");
  next->SelectAll();
  next->CopyToClipboard();

  edit->SetFocus();
  // One paste brings all five characters in a single change. The focus moves during that change,
  // so the link must have been told of it before the control is left, or the field would keep its
  // empty value.
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(next->Focused());
  EXPECT_EQ(t.FieldByName("Code")->AsString(), "41100");

  // Coming back to a text that is already full does not release the focus again; a change is
  // needed for that. End drops any selection, so the 5 would be a sixth character and not a
  // replacement.
  edit->SetFocus();
  Key(Qt::Key_End);
  Type("5");
  EXPECT_EQ(edit->Text(), "41100") << "a full text refuses the sixth character";
  EXPECT_TRUE(edit->Focused());
}

// The conversion runs when the control is left. Going wide, the half-width ｶ and its separate
// voicing mark merge into one ガ; going narrow, hiragana become half-width katakana and 漢, which
// has no narrow form, is dropped. Spaces at the end disappear in both directions.
TEST_F(LibEditTest, ExitModeConvertsTheWidthOfWhatWasTyped) {
  TLibEdit* wide = Edit(TEditType::Strin);
  wide->SetExitMode(TExitMode::Zenkaku);
  TLibEdit* narrow = Edit(TEditType::Strin, 30);
  narrow->SetExitMode(TExitMode::Hankaku);
  Plain(60);
  form->Show();
  wide->SetFocus();
  Type("ab 1ｶﾞ ");
  narrow->SetFocus();
  Type("かなカナ漢ＡＢ　");
  Key(Qt::Key_Tab);
  EXPECT_EQ(wide->Text(), "ａｂ　１ガ");
  EXPECT_EQ(narrow->Text(), "ｶﾅｶﾅAB");
  EXPECT_EQ(narrow->ExitText(), "ｶﾅｶﾅAB");
}

// Defaults first, then what each kind sets, then the formatting and date helpers called directly.
// The beep count is read at the end, so nothing earlier in this test may beep.
TEST_F(LibEditTest, PropertiesOfTheKinds) {
  TLibEdit* e = Edit(TEditType::Strin);
  EXPECT_TRUE(e->OriginalStyle());
  EXPECT_FALSE(e->EnteringCursorTop());
  EXPECT_TRUE(e->EnterKeyNextField());
  EXPECT_TRUE(e->CheckBeep());
  EXPECT_EQ(e->ImeMode(), ui::imClose);
  EXPECT_EQ(rtl::DefaultFormatSettings().ShortDateFormat, "yyyy/mm/dd");
  // Each kind's format is the one its values are shown in when the field is left, and the
  // forms' columns are laid out for these lengths; figures stand right, as in the books.
  struct Case {
    TEditType kind;
    const char* usingText;
    int maxLength;
    db::TAlignment alignment;
  };
  for (const Case& c : std::vector<Case>{
           {TEditType::Numin, "###,###,###,###,##0.####", 24, db::taRightJustify},
           {TEditType::NuminNo, "00000000", 8, db::taLeftJustify},
           {TEditType::Dayin, "yyyy/mm/dd", 15, db::taLeftJustify},
           {TEditType::DayinWa, "gg ee/mm/dd", 16, db::taLeftJustify},
           {TEditType::DayinBi, "gg ee\"年\" mm\"月\" dd\"日\"", 28, db::taLeftJustify},
           {TEditType::Codein, "000-000-000", 11, db::taLeftJustify},
           {TEditType::Timein, "00:00:00", 8, db::taLeftJustify},
           {TEditType::Strin, "", 0, db::taLeftJustify}}) {
    // One control goes through the kinds in turn, so a value left over from the previous kind
    // would show, such as the right alignment of Numin on NuminNo.
    e->SetEditType(c.kind);
    EXPECT_EQ(e->UsingText(), c.usingText);
    // The length is the format's width in columns, plus 5 for dates: yyyy/mm/dd gives 10 + 5 = 15.
    // In the DayinBi format the quotes count too and 年, 月 and 日 take two columns each, so it is 23
    // + 5 = 28.
    EXPECT_EQ(e->MaxLength(), c.maxLength) << c.usingText;
    EXPECT_EQ(e->Alignment(), c.alignment) << c.usingText;
  }
  // Digit groups of any using-format.
  EXPECT_EQ(e->UsingStr("123", "00:00:00"), "12:03:00");
  EXPECT_EQ(e->UsingStr("12-34", "000-000-000"), "012-034-000");
  EXPECT_EQ(e->UsingStr("9876", "000-000-000"), "987-006-000");
  // Thirteen digits meet nine places: the groups fill from the left and the last four digits are
  // dropped.
  EXPECT_EQ(e->UsingStr("1234567890123", "000-000-000"), "123-456-789");
  // A date left blank is the edit's "no date", the day before the first year a date may
  // have (1868), which a date edit shows as nothing; it is no typing error.
  const rtl::TDateTime noDate = rtl::EncodeDate(1867, 12, 31);
  EXPECT_EQ(e->ChkDate(0, 0, 0), noDate);
  EXPECT_EQ(driver.Beeps(), 0);
  // Parts that are too large are brought down to the nearest valid one: month 14 to 12, then day
  // 40 to the 31 days of December. In the next call day 31 becomes 28, the end of February 2023.
  EXPECT_EQ(e->ChkDate(2023, 14, 40), rtl::EncodeDate(2023, 12, 31));
  EXPECT_EQ(e->ChkDate(2023, 2, 31), rtl::EncodeDate(2023, 2, 28));
  EXPECT_EQ(e->ChkDate(1867, 12, 31), noDate);  // before the first year: refused, no date
  // The three calls above that corrected or refused a date account for the three beeps; the blank
  // date added none.
  EXPECT_EQ(driver.Beeps(), 3);
}

}  // namespace
}  // namespace app
