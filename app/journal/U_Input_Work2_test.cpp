// The voucher tools driven as a user does: the window shown modally, its commands clicked,
// every question answered through the test driver, the journal, the header and the
// learning boxes read back from disk.
#include "app/journal/U_Input_Work2.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/main_testing.h"
#include "app/core/U_kamoku_View.h"
#include "app/core/YearHold.h"
#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/U_denpyoReNo.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/U_denpyo_Load.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

// Base of the window tests. A test stores its rows, opens the books, runs the commands inside
// WithTools, and reads the tables back once the window is gone. Answers to questions are queued
// with the driver before the click that raises them.
class ToolsTest : public JournalFixture {
 protected:
  // Shows the tools window as the voucher form does and runs Act while it is open; the
  // window is closed afterwards unless a command closed it.
  void WithTools(const std::function<void(TInput_Work2&)>& Act) {
    auto* form = ui::TForm::Create<TInput_Work2>(nullptr);
    // Queued before ShowModal, which does not return until the window is closed; Act therefore
    // runs while the window is modal.
    driver.AnswerModal<TInput_Work2>([&](TInput_Work2& f) {
      Act(f);
      // Read before the test closes the window itself, since afterwards its own mrCancel could not
      // be told from a command's result.
      closedByCommand = f.ModalResult() != ui::mrNone;
      if (!closedByCommand) f.SetModalResult(ui::mrCancel);
    });
    try {
      form->ShowModal();
    } catch (...) {
      // The form has no owner, so it is released on the throwing path as well as on the normal
      // one.
      form->Release();
      throw;
    }
    form->Release();
  }

  static void Click(ui::TControl* Control) {
    // A real mouse event in the middle of the control, so that the window's own wiring from button
    // to command is tested too. Hidden buttons cannot be reached this way; tests call their
    // methods.
    QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(Control->Width() / 2, Control->Height() / 2));
  }

  // Focuses Edit, types Text over what it holds.
  static void TypeInto(ui::TEdit* Edit, const QString& Text) {
    // Type is not told which control to use, so the focus has to be in place before it.
    Edit->SetFocus();
    Edit->SetText("");
    Type(Text);
  }

  // "SNo-Sub_No tekiyou2" of every line in key order: tekiyou2 names the line's old key.
  std::vector<std::string> Keys() {
    std::vector<std::string> got;
    for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("tekiyou2"));
    return got;
  }

  // The mode as stored in the header, which Renumber sets last; SNoPerBumon is only the running
  // program's copy.
  std::string HeaderPM1() { return QueryRows("AAA", "SELECT PM1 FROM Head")[0].at("PM1"); }

  // One line whose tekiyou2 records its old key.
  void Line(int SNo, int Sub, rtl::TDateTime Date, std::optional<int> Bumon, const std::string& Text = "") {
    // Accounts and amounts are the same throughout because the numbering depends on SNo, date and
    // FlgT alone. Without a Bumon the line has no department, the case that numbering per
    // department refuses.
    AddLine({.SNo = SNo, .Sub_No = Sub, .hizuke = Date, .Lcode = "52100", .Lkingaku = 100, .Rcode = "10100",
             .Rkingaku = 100, .tekiyou1 = Text,
             .tekiyou2 = "old" + std::to_string(SNo) + "-" + std::to_string(Sub), .FlgT = Bumon});
  }

  // Clicks the renumbering with the numbering mode Mode and answers its question Yes.
  void RenumberAs(TInput_Work2& f, int Mode) {
    f.RadioGroup3->SetItemIndex(Mode);
    // The question comes up inside the click, so its answer must be waiting already.
    driver.AnswerBox(ui::mrYes);
    Click(f.Button1);
  }

  // Result of the latest WithTools call: true when the window already had a modal result as Act
  // ended.
  bool closedByCommand = false;
};

// ---- the window -------------------------------------------------------------------------

// The main form keeps its department as listed (" 1 本堂会計"): the caption shows it
// without the aligning blank.
TEST_F(ToolsTest, TheCaptionIsTheDepartmentWithoutALeadingBlank) {
  OpenBooks(1);
  // Set before the window is created, since the caption is expected to come from it.
  BumonName = " 1 本堂会計";
  WithTools([&](TInput_Work2& f) { EXPECT_EQ(f.Caption(), "1 本堂会計"); });
}

TEST_F(ToolsTest, OpeningShowsTheSettingsAndClosingWritesThemBack) {
  NumberPerDepartment();
  // The stored settings start at 1, so that a radio group simply left on its first choice would
  // fail the checks below.
  AddRow("HM", "headM", {{"PM15", int32_t(1)}, {"PM13", int32_t(1)}});
  OpenBooks(2);
  WithTools([&](TInput_Work2& f) {
    EXPECT_EQ(f.Caption(), "庫裏");
    EXPECT_EQ(f.Width(), 850);
    EXPECT_EQ(f.Height(), 650);  // room on a 1024 × 768 screen for the title bar above it
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), 1);
    EXPECT_EQ(f.DateEdit1->Date(), EncodeDate(2024, 4, 1));
    EXPECT_EQ(f.ck1->Caption(), ZeiKubunCaption[1]);
    EXPECT_FALSE(f.Button5->Visible());
    // The commands are numbered in full-width figures, "１" to "１２"; the accountant-office
    // CSV's number shows with it.
    const char* const wide[] = {"１", "２", "３", "４", "５", "６", "７", "８", "９", "１０", "１１", "１２"};
    auto numbers = [&f, &wide] {
      // Both widths are collected, so that a label still captioned "1" would turn up as an extra
      // entry and fail the comparison with the full-width set.
      std::set<std::string> any;  // a command's number in either width
      for (int n = 1; n <= 12; ++n) any.insert({std::to_string(n), wide[n - 1]});
      std::set<std::string> shown;
      // Only visible labels whose whole caption is one of the numbers count; other labels are
      // passed over.
      for (int i = 0; i < f.ComponentCount(); ++i)
        if (auto* l = dynamic_cast<ui::TLabel*>(f.Components(i)); l != nullptr && l->Visible() && any.count(l->Caption()))
          shown.insert(l->Caption());
      return shown;
    };
    // Eleven entries, "１" to "１１"; the twelfth belongs to the command that is still hidden.
    const std::set<std::string> ten(std::begin(wide), std::begin(wide) + 11);
    EXPECT_EQ(numbers(), ten);
    // The accountant-office CSV shows and hides with each double-click on its label.
    QTest::mouseDClick(f.Label25->Widget(), Qt::LeftButton);
    EXPECT_TRUE(f.Button5->Visible());
    const std::set<std::string> twelve(std::begin(wide), std::end(wide));
    EXPECT_EQ(numbers(), twelve);
    QTest::mouseDClick(f.Label25->Widget(), Qt::LeftButton);
    EXPECT_FALSE(f.Button5->Visible());
    // Changing the numbering choice without renumbering stores nothing.
    f.RadioGroup3->SetItemIndex(0);
    f.RadioGroup2->SetItemIndex(0);
  });
  // Both radio groups were set to 0, but only RadioGroup2 is stored by closing, as PM15. The
  // numbering mode keeps its 1, because it must describe how the journal is really numbered.
  EXPECT_EQ(HeaderPM1(), "1");
  const std::vector<Row> rows = QueryRows("HM", "SELECT PM13, PM15 FROM headM");
  // Closing must write into the row that is there and not add a second one.
  ASSERT_EQ(rows.size(), 1u);
  const Row& settings = rows[0];
  EXPECT_EQ(settings.at("PM15"), "0");
  EXPECT_EQ(settings.at("PM13"), "1") << "written back unchanged";
}

TEST_F(ToolsTest, EscapeClosesTheWindowAsItsCloseBoxDoes) {
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) {
    EXPECT_TRUE(f.HasCloseBox());
    f.RadioGroup3->SetFocus();
    // The key goes to the widget that has the focus, which is why a control of the window is
    // focused first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(f.ModalResult(), ui::mrCancel);
  });
  // Escape itself gave the modal result, so WithTools had nothing left to close.
  EXPECT_TRUE(closedByCommand);
}

// ---- renumbering ---------------------------------------------------------------------------

TEST_F(ToolsTest, OneSequenceNumbersVouchersByDateThenOldNumber) {
  // The books start numbered per department, so that the mode 0 found at the end can only come
  // from the renumbering.
  NumberPerDepartment();
  // A long full-width text, read back below, shows that copying the fields neither cuts nor
  // garbles it.
  const std::string wide = "全角二十文字の摘要をここに書いて確かめる";  // 20 full-width characters
  Line(7, 1, EncodeDate(2024, 5, 1), 1);
  Line(7, 2, EncodeDate(2024, 5, 1), 1, wide);
  Line(2, 1, EncodeDate(2024, 5, 1), 2);
  Line(10, 1, EncodeDate(2024, 4, 15), 3);
  // One voucher whose lines carry two dates becomes two.
  Line(4, 1, EncodeDate(2024, 6, 1), 1);
  Line(4, 2, EncodeDate(2024, 6, 2), 1);
  OpenBooks(1);
  // The data module's journal open elsewhere must not keep the new journal out.
  DM->denpyou1TB->Open();
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 0); });
  EXPECT_TRUE(closedByCommand);
  ASSERT_TRUE(DM->denpyou1TB->Active()) << "opened again over the new journal";
  DM->denpyou1TB->First();
  // No voucher was numbered 1 before, so this value proves that the component reads the new
  // journal and not the old one.
  EXPECT_EQ(DM->denpyou1TB->FieldByName("SNo")->AsInteger(), 1);
  DM->denpyou1TB->Close();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1-1 old10-1", "2-1 old2-1", "3-1 old7-1", "3-2 old7-2", "4-1 old4-1",
                                              "5-1 old4-2"}));
  const std::vector<Row> described = JournalRows("SNo=3 AND Sub_No=2");
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].at("tekiyou1"), wide);
  // The mode must agree in the stored header and in the running program.
  EXPECT_EQ(HeaderPM1(), "0");
  EXPECT_EQ(SNoPerBumon, 0);
  EXPECT_EQ(Count("AAA", "denpyou1"), 6);
}

TEST_F(ToolsTest, PerDepartmentEachDepartmentNumbersInItsOwnRange) {
  Line(5, 1, EncodeDate(2024, 5, 1), 3);
  Line(6, 1, EncodeDate(2024, 4, 20), 3);
  // Department 0 has no range of the form d × 10000; it is numbered 990000 + n, so this voucher
  // becomes 990001 and sorts last.
  Line(8, 1, EncodeDate(2024, 5, 1), 0);
  // A voucher spanning departments 1 and 2 becomes one in each range.
  Line(9, 1, EncodeDate(2024, 5, 2), 1);
  Line(9, 2, EncodeDate(2024, 5, 2), 2);
  // A department the chart does not list keeps its lines in a range of its own.
  Line(11, 1, EncodeDate(2024, 5, 3), 7);
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
  EXPECT_EQ(Keys(), (std::vector<std::string>{"10001-1 old9-1", "20001-1 old9-2", "30001-1 old6-1", "30002-1 old5-1",
                                              "70001-1 old11-1", "990001-1 old8-1"}));
  EXPECT_EQ(HeaderPM1(), "1");
  EXPECT_EQ(SNoPerBumon, 1);
}

TEST_F(ToolsTest, PerDepartmentRefusesLinesWithoutADepartmentNamingTheirVouchers) {
  Line(3, 1, EncodeDate(2024, 5, 1), 1);
  Line(4, 1, EncodeDate(2024, 5, 1), std::nullopt);
  // 99 × 10000 + n would run into the 990000 range that department 0 uses, so 99 is refused just
  // like a blank.
  Line(5, 1, EncodeDate(2024, 5, 1), 99);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  WithTools([&](TInput_Work2& f) {
    RenumberAs(f, 1);
    EXPECT_EQ(f.ModalResult(), ui::mrNone) << "the window stays open";
  });
  // The question first, then the refusal. It names 4 and 5 but not 3, whose department is valid.
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_NE(driver.Boxes()[1].Text.find("伝票番号：4, 5"), std::string::npos) << driver.Boxes()[1].Text;
  EXPECT_EQ(JournalRows(), before);
  EXPECT_EQ(HeaderPM1(), "0");
  // The departments are checked before the work table is created, so a refusal has nothing to
  // clear away.
  EXPECT_FALSE(Table("AAA", "WTBL7").Exists()) << "no left-over work table";
}

TEST_F(ToolsTest, AnEmptyJournalStaysEmptyAndNoLeavesEverything) {
  OpenBooks(1);
  // No line means no refused department, and 0 rows written match 0 stored: the empty copy is
  // swapped in and the mode is stored as usual.
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
  EXPECT_EQ(Count("AAA", "denpyou1"), 0);
  EXPECT_EQ(HeaderPM1(), "1");

  Line(9, 1, EncodeDate(2024, 5, 1), 1);
  WithTools([&](TInput_Work2& f) {
    // The other mode is chosen on purpose: if the No were ignored, PM1 would become 0 and voucher
    // 9 would become 1.
    f.RadioGroup3->SetItemIndex(0);
    driver.AnswerBox(ui::mrNo);
    Click(f.Button1);
  });
  EXPECT_FALSE(closedByCommand);
  EXPECT_EQ(Keys(), std::vector<std::string>{"9-1 old9-1"});
  EXPECT_EQ(HeaderPM1(), "1");
}

TEST_F(ToolsTest, AFailureWhileRenumberingLeavesTheJournalAndTheNumberingModeAsTheyWere) {
  // "WTBL7" is checked before each row of the new journal is posted, so it breaks the copying; the
  // other point breaks the step that puts the copy in place.
  for (const char* point : {"WTBL7", "WTBL7 rename"}) {
    SCOPED_TRACE(point);
    // Both rounds share one fixture, so the lines of the round before are removed first.
    Exec("AAA", "DELETE FROM denpyou1");
    // Numbers fall from 9 to 6 while dates rise, so a renumbering that got through would be
    // visible on every line.
    for (int k = 1; k <= 4; ++k) Line(10 - k, 1, EncodeDate(2024, 5, k), 1);
    OpenBooks(1);
    const std::vector<Row> before = JournalRows();
    int calls = 0;
    FailurePoint = [&](const std::string& Point) {
      // The copy fails at its third row of four, with two rows already written; the rename fails
      // at its first call.
      if (Point == point && ++calls == (Point == "WTBL7" ? 3 : 1)) throw std::runtime_error("injected");
    };
    const size_t boxes = driver.Boxes().size();
    WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
    // Taken away at once: the hook refers to locals of this loop and must not outlive them or
    // disturb the reading back.
    FailurePoint = nullptr;
    EXPECT_FALSE(closedByCommand);
    // Two boxes more: the question and the report of the failure.
    ASSERT_EQ(driver.Boxes().size(), boxes + 2);
    EXPECT_NE(driver.Boxes().back().Text.find("伝票は元のままです"), std::string::npos);
    EXPECT_EQ(JournalRows(), before);
    EXPECT_EQ(HeaderPM1(), "0");
    EXPECT_FALSE(Table("AAA", "WTBL7").Exists());
  }
}

// Another program (a process of its own) that has the year open stops the renumbering
// before anything changes: the journal is replaced by its renumbered copy, and a voucher
// the other program saved meanwhile would go with the old one.
TEST_F(ToolsTest, AnotherProgramInTheYearStopsTheRenumberingBeforeAnythingChanges) {
  for (int k = 1; k <= 3; ++k) Line(10 - k, 1, EncodeDate(2024, 5, k), 1);
  OpenBooks(1);
  const std::vector<Row> before = JournalRows();
  const std::string folder = DM->KOLVEXDatabase1->GetDirectory();
  app::testing::OtherProgramInYear other(folder);
  // Makes sure the year really is held by the other process; otherwise the test would prove
  // nothing about the refusal.
  ASSERT_TRUE(other.In());
  const size_t boxes = driver.Boxes().size();
  WithTools([&](TInput_Work2& f) { RenumberAs(f, 1); });
  EXPECT_EQ(other.Leave(), 0);
  ASSERT_EQ(driver.Boxes().size(), boxes + 2);
  // The whole text is compared: the usual line that the vouchers are unchanged, followed by the
  // reason with the year's folder.
  EXPECT_EQ(driver.Boxes().back().Text, "伝票番号の付替えを中止しました。伝票は元のままです。\r" + YearInUseText(folder));
  EXPECT_EQ(JournalRows(), before);
  EXPECT_EQ(HeaderPM1(), "0");
  // The hold is tried before anything is built, so no work table may exist.
  EXPECT_FALSE(Table("AAA", "WTBL7").Exists());
}


// ---- tax classes -------------------------------------------------------------------------------

// "SNo LflgS/RflgS" of every line.
std::vector<std::string> ClassesOf(const std::vector<Row>& Rows) {
  // A NULL class reads as an empty text: "1 1/" is voucher 1 with debit class 1 and no credit
  // class.
  std::vector<std::string> got;
  for (const Row& r : Rows) got.push_back(r.at("SNo") + " " + r.at("LflgS") + "/" + r.at("RflgS"));
  return got;
}

// Lays down six lines that between them take each branch of the bulk set's rule, and opens the
// books, so that the tests here start straight with the window.
class TaxClassTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    // Amounts of 5,000 on both sides unless said; the classes before the run differ from
    // what the run gives, so that an untouched side shows.
    auto line = [&](int SNo, const char* Debit, const char* Credit, std::optional<double> Credited, int L, int R,
                    rtl::TDateTime Date = EncodeDate(2024, 5, 1)) {
      // Credited may be absent, which leaves the amount NULL; such a line does not count as having
      // equal amounts on both sides.
      AddLine({.SNo = SNo, .hizuke = Date, .Lcode = Debit, .Lkingaku = 5000, .Rcode = Credit,
               .Rkingaku = Credited, .LflgS = L, .RflgS = R, .FlgT = 1});
    };
    line(1, "52100", "10100", 5000, 3, 3);   // expense paid in cash
    line(2, "52100", "21000", 5000, 3, 3);   // transfer between two accounts that are not cash
    line(3, "52100", "", std::nullopt, 3, 3);  // debit only
    line(4, "10100", "41000", 5000, 3, 3);   // cash received; the income account has no class
    line(5, "52100", "10100", 4000, 3, 3);   // amounts differ
    // One day before 1 April 2024, the start that the window proposes; the bulk set must leave
    // this line at 3/3.
    line(6, "52100", "21000", 5000, 3, 3, EncodeDate(2024, 3, 31));  // before the period
    OpenBooks(1);
  }

  void BulkSet(TInput_Work2& f, int Mode, const QString& Low, const QString& High) {
    // The two class boxes are filled in each mode, though mode 2 does not read them. The caller
    // queues the answer, or none where a refusal is expected before the question.
    f.RadioGroup4->SetItemIndex(Mode);
    TypeInto(f.Edit6, Low);
    TypeInto(f.Edit7, High);
    Click(f.Button8);
  }

  void BulkChange(TInput_Work2& f, const QString& Old, const QString& New) {
    TypeInto(f.Edit4, Old);
    TypeInto(f.Edit5, New);
    Click(f.Button13);
  }
};

TEST_F(TaxClassTest, BulkSetGivesEachSideItsAccountsClassOrClearsItByTheCashRule) {
  // One mode of RadioGroup4 with the classes expected afterwards, in the form ClassesOf gives.
  struct Case {
    int mode;
    std::vector<std::string> classes;
  };
  const Case cases[] = {
      {0, {"1 1/", "2 /", "3 1/3", "4 /3", "5 1/3", "6 3/3"}},
      {1, {"1 /", "2 /", "3 /3", "4 /3", "5 /3", "6 3/3"}},
      {2, {"1 /", "2 /", "3 /", "4 /", "5 /", "6 3/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode starts from 3/3 again, or it would be judged on what the mode before it left.
    Exec("AAA", "UPDATE denpyou1 SET LflgS=3, RflgS=3");
    WithTools([&](TInput_Work2& f) {
      driver.AnswerBox(ui::mrYes);
      BulkSet(f, c.mode, "1", "1");
    });
    EXPECT_TRUE(closedByCommand) << "the bulk set closes the window";
    EXPECT_EQ(ClassesOf(JournalRows()), c.classes);
  }
}

TEST_F(TaxClassTest, BulkSetThatFailsHalfWayOrHasNoIntegerClassChangesNothing) {
  const std::vector<std::string> before = ClassesOf(JournalRows());
  int posts = 0;
  FailurePoint = [&](const std::string& Point) {
    // At the third call two lines are posted and a third is in edit, so both the cancel and the
    // rollback are needed to get back to the start.
    if (Point == "Input_Work2 line" && ++posts == 3) throw std::runtime_error("injected");
  };
  WithTools([&](TInput_Work2& f) {
    driver.AnswerBox(ui::mrYes);
    BulkSet(f, 0, "1", "1");
  });
  FailurePoint = nullptr;
  // Exactly three: the walk stopped at the failure and did not go on to later lines.
  EXPECT_EQ(posts, 3);
  EXPECT_FALSE(closedByCommand);
  EXPECT_EQ(ClassesOf(JournalRows()), before);
  // The question and the report of the failure, which leaves the window open.
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_NE(driver.Boxes()[1].Text.find("伝票は元のままです"), std::string::npos);

  // A class field that would widen a filter is refused before anything is asked.
  WithTools([&](TInput_Work2& f) { BulkSet(f, 0, "1 or LflgS>0", "1"); });
  // One box more than before, the refusal itself; no question was put, and no answer had been
  // queued.
  ASSERT_EQ(driver.Boxes().size(), 3u);
  EXPECT_EQ(driver.Boxes()[2].Text, "「1 or LflgS>0」は整数ではありませんので、実行できません。");
  EXPECT_EQ(ClassesOf(JournalRows()), before);
}

TEST_F(TaxClassTest, BulkChangeReplacesTheOldClassOnBothSides) {
  Exec("AAA", "UPDATE denpyou1 SET RflgS=1 WHERE SNo=1");
  Exec("AAA", "UPDATE denpyou1 SET LflgS=1 WHERE SNo=2");
  WithTools([&](TInput_Work2& f) {
    driver.AnswerBox(ui::mrYes);
    BulkChange(f, "3", "2");
    EXPECT_EQ(f.ModalResult(), ui::mrNone) << "the window stays open";
    // Old and new class alike: the question still comes and wants its answer, but the journal is
    // not walked.
    driver.AnswerBox(ui::mrYes);
    BulkChange(f, "1", "1");
  });
  EXPECT_EQ(ClassesOf(JournalRows()),
            (std::vector<std::string>{"1 2/1", "2 1/2", "3 2/2", "4 2/2", "5 2/2", "6 2/2"}));

  struct Refusal {
    QString old, replacement;
    std::string message;
  };
  // An empty box, a bad old class and a bad new class. In the last, the old class is valid, so it
  // is the second box that is refused.
  const Refusal refusals[] = {
      {"", "2", "消費税コードが指定されていませんので変更を実行できませんでした。"},
      {"a", "2", "「a」は整数ではありませんので、実行できません。"},
      {"1", "2 or 1=1", "「2 or 1=1」は整数ではありませんので、実行できません。"},
  };
  const std::vector<std::string> after = ClassesOf(JournalRows());
  for (const Refusal& r : refusals) {
    // No answer is queued: every refusal has to come before the question.
    WithTools([&](TInput_Work2& f) { BulkChange(f, r.old, r.replacement); });
    EXPECT_EQ(driver.Boxes().back().Text, r.message);
    EXPECT_EQ(ClassesOf(JournalRows()), after);
  }
}

// Every question of the tools before a change of the journal or the learning boxes answers
// No to a hurried Return: renumbering, the range delete, the sub-codes cleared, the tax
// classes set, changed or rebuilt, the learning boxes rebuilt.
TEST_F(TaxClassTest, ReturnOnEveryQuestionKeepsTheJournalAndTheLearningBoxes) {
  // Gives the journal a sub-account code to lose; without it the sub-codes case could not fail.
  Exec("AAA", "UPDATE denpyou1 SET LHcode='007' WHERE SNo=1");
  struct Case {
    const char* What;
    std::function<void(TInput_Work2&)> Act;
  };
  // Each entry brings its command up to the question with valid input, so that nothing but the
  // answer can stop it. The tax flag rebuild is called as a method because its button is hidden.
  const std::vector<Case> cases{
      {"renumber", [&](TInput_Work2& f) { f.RadioGroup3->SetItemIndex(0); Click(f.Button1); }},
      {"range delete", [&](TInput_Work2& f) { TypeInto(f.Edit1, "1"); TypeInto(f.Edit2, "6"); Click(f.Button3); }},
      {"sub-codes", [&](TInput_Work2& f) { TypeInto(f.Edit3, "52100"); Click(f.Button7); }},
      {"bulk set", [&](TInput_Work2& f) { BulkSet(f, 0, "1", "1"); }},
      {"bulk change", [&](TInput_Work2& f) { BulkChange(f, "3", "2"); }},
      {"tax flags", [&](TInput_Work2& f) { f.Button9Click(); }},
      {"learning boxes", [&](TInput_Work2& f) { Click(f.Button2); }},
  };
  auto boxes = [&] { return QueryRows("WWW", "SELECT * FROM WKTBL0 ORDER BY renNo"); };
  const std::vector<Row> journal = JournalRows(), learned = boxes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const size_t before = driver.Boxes().size();
    WithTools([&](TInput_Work2& f) {
      // Presses Return on the question instead of choosing a button, so the default button
      // decides.
      driver.AnswerBoxWithReturn();
      c.Act(f);
    });
    // One box only: the question appeared, and no refusal or error came in its place or after it.
    ASSERT_EQ(driver.Boxes().size(), before + 1);
    EXPECT_EQ(JournalRows(), journal);
    EXPECT_EQ(boxes(), learned);
  }
}

// ---- sub-account codes and the range delete -------------------------------------------------------

TEST_F(ToolsTest, SubAccountCodesOfAnAccountWithoutSubAccountsAreCleared) {
  AddLine({.SNo = 1, .Lcode = "52100", .LHcode = "007", .Lkingaku = 100, .Rcode = "10200", .RHcode = "001",
           .Rkingaku = 100, .FlgT = 1});
  AddLine({.SNo = 2, .Lcode = "10200", .LHcode = "002", .Lkingaku = 100, .Rcode = "52100", .RHcode = "009",
           .Rkingaku = 100, .FlgT = 1});
  AddLine({.SNo = 3, .Lcode = "52200", .LHcode = "005", .Lkingaku = 100, .Rcode = "10100", .Rkingaku = 100,
           .FlgT = 1});
  OpenBooks(1);
  auto codes = [&] {
    std::vector<std::string> got;
    for (const Row& r : JournalRows()) got.push_back(r.at("LHcode") + "/" + r.at("RHcode"));
    return got;
  };
  WithTools([&](TInput_Work2& f) {
    TypeInto(f.Edit3, "52100");
    // Enter on a full code looks the account up and shows its name without opening the picker.
    Key(Qt::Key_Return);
    EXPECT_EQ(f.Label31->Caption(), "消耗品費");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button7);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
  });
  // The question names the account by the caption that Enter filled in.
  EXPECT_EQ(driver.Boxes().back().Text, "消耗品費の補助コードをすべて削除します。");
  // 007/001 becomes /001, 002/009 becomes 002/, and the 005 of account 52200 is untouched.
  EXPECT_EQ(codes(), (std::vector<std::string>{"/001", "002/", "005/"}));

  struct Refusal {
    QString code;
    std::string message;
  };
  // In the order of the checks: no code, then an account with sub-accounts, then a code that
  // passes that test but is not in the chart.
  const Refusal refusals[] = {
      {"", "勘定科目が指定されていません。"},
      {"10200", "補助科目がついている科目ですので処理を中止します。"},
      {"99999", "科目コード「99999」の勘定科目はありません。"},
  };
  for (const Refusal& r : refusals) {
    WithTools([&](TInput_Work2& f) {
      TypeInto(f.Edit3, r.code);
      // Clicked without Enter in the box, so the command's own checks are what refuses.
      Click(f.Button7);
    });
    EXPECT_EQ(driver.Boxes().back().Text, r.message);
    EXPECT_EQ(codes(), (std::vector<std::string>{"/001", "002/", "005/"}));
  }
}

TEST_F(ToolsTest, APartialAccountCodeOpensThePickerWhichRefusesAccountsWithSubAccounts) {
  OpenBooks(1);
  struct Case {
    QString typed;
    std::string code, name, message;
    bool escape = false;  // the picker is left with Escape: the box keeps what was typed
  };
  // Each partial code is accepted once and left with Escape once. 102 leads to 10200, which has
  // sub-accounts: accepting empties the box with a message, while Escape ends before that test and
  // leaves 102 standing.
  const Case cases[] = {
      {"101", "10100", "現金", ""},
      {"102", "", "", "この科目には補助コードが付いていますので、選択できません。"},
      {"101", "101", "", "", true},
      {"102", "102", "", "", true},
  };
  for (const Case& c : cases) {
    const size_t boxes = driver.Boxes().size();
    WithTools([&](TInput_Work2& f) {
      std::string shownAt;
      driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& picker) {
        // Read while the picker is open, since the window releases it on return; the check itself
        // waits until after Enter.
        shownAt = picker.Table1->FieldByName("code")->AsString();
        if (c.escape) Key(Qt::Key_Escape);
        else picker.SetModalResult(ui::mrOk);
      });
      TypeInto(f.Edit3, c.typed);
      Key(Qt::Key_Return);
      // "101" must stand on 10100 and "102" on 10200.
      EXPECT_EQ(shownAt, c.typed.toStdString() + "00") << "the picker opens at the nearest code";
      EXPECT_EQ(f.Edit3->Text(), c.code);
      EXPECT_EQ(f.Label31->Caption(), c.name);
      if (c.escape) {
        EXPECT_TRUE(f.Edit3->Focused()) << "Escape gives the box back";
      }
    });
    // Only the accepted account with sub-accounts raises a message; the other three cases pass
    // silently.
    if (c.message.empty()) {
      EXPECT_EQ(driver.Boxes().size(), boxes);
    } else {
      ASSERT_EQ(driver.Boxes().size(), boxes + 1);
      EXPECT_EQ(driver.Boxes().back().Text, c.message);
    }
  }
}

TEST_F(ToolsTest, ARangeDeleteRemovesExactlyTheVouchersInTheRange) {
  // Five vouchers leave one outside each end of the range 30003 to 30005, and the second line
  // added to 30004 shows that a voucher goes whole.
  for (int sno = 30002; sno <= 30006; ++sno) AddVoucher(sno, 3, "52100", "10100", 100);
  AddLine({.SNo = 30004, .Sub_No = 2, .Lcode = "52200", .Lkingaku = 50, .FlgT = 3});
  OpenBooks(3);
  auto numbers = [&] {
    std::vector<std::string> got;
    for (const Row& r : JournalRows()) got.push_back(r.at("SNo") + "-" + r.at("Sub_No"));
    return got;
  };
  WithTools([&](TInput_Work2& f) {
    // Reversed, the range holds nothing.
    TypeInto(f.Edit1, "30005");
    Key(Qt::Key_Return);
    EXPECT_TRUE(f.Edit2->Focused()) << "Enter moves on to the range's end";
    // Typed without choosing a box: it lands in Edit2 because Enter has just moved the focus
    // there.
    Type("30003");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
  });
  // The question was answered Yes, and still nothing went, because no number is both at least
  // 30005 and at most 30003.
  EXPECT_EQ(numbers(), (std::vector<std::string>{"30002-1", "30003-1", "30004-1", "30004-2", "30005-1", "30006-1"}));
  WithTools([&](TInput_Work2& f) {
    TypeInto(f.Edit1, "30003");
    TypeInto(f.Edit2, "30005");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    // An empty end refuses, and so does a number that is none.
    TypeInto(f.Edit2, "");
    // Edit1 still holds 30003 from the delete above, so only the second box can cause these
    // refusals.
    Click(f.Button3);
    EXPECT_EQ(driver.Boxes().back().Text, "実行できません。");
    TypeInto(f.Edit2, "30006 or 1=1");
    Click(f.Button3);
    EXPECT_EQ(driver.Boxes().back().Text, "「30006 or 1=1」は整数ではありませんので、実行できません。");
  });
  // Both ends were deleted with what lies between; the two refusals after it removed nothing more.
  EXPECT_EQ(numbers(), (std::vector<std::string>{"30002-1", "30006-1"}));
}

// ---- the learning boxes --------------------------------------------------------------------------

TEST_F(ToolsTest, RebuildKeepsTheFirstFortyDebitAccountsAndTheLastNewOne) {
  auto code = [](int k) { return std::to_string(60000 + k); };
  // Ten accounts more than the 40 places that are kept. From the 42nd on, each new account takes
  // the last place from the one before it, so place 41 ends with 60050.
  for (int k = 1; k <= 50; ++k)
    AddLine({.SNo = k, .Lcode = code(k), .Lkingaku = 100, .Rcode = "10100", .Rkingaku = 100, .FlgT = 1});
  // A debit account used again takes no second place.
  AddLine({.SNo = 51, .Lcode = code(3), .Lkingaku = 100, .Rcode = "10100", .Rkingaku = 100, .FlgT = 1});
  // A row from an earlier filling that no journal line supports; the rebuild must remove it.
  AddRow("WWW", "WKTBL0", {{"renNo", int16_t(1)}, {"code1", std::string("99999")}});
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) {
    driver.AnswerBox(ui::mrYes);
    Click(f.Button2);
  });
  EXPECT_TRUE(closedByCommand);
  std::vector<std::string> expected;
  for (int k = 1; k <= 40; ++k) expected.push_back(std::to_string(k) + " " + code(k));
  expected.push_back("41 " + code(50));
  std::vector<std::string> got;
  for (const Row& r : QueryRows("WWW", "SELECT renNo, code1 FROM WKTBL0 ORDER BY renNo"))
    got.push_back(r.at("renNo") + " " + r.at("code1"));
  EXPECT_EQ(got, expected);
}

TEST_F(ToolsTest, RebuildRanksCreditAccountsAndDescriptionsInOrderOfFirstUse) {
  // Varies just what the boxes are built from: the account pair, the description and the
  // department.
  auto line = [&](int SNo, const char* Debit, const char* Credit, const char* Text, int Bumon) {
    AddLine({.SNo = SNo, .Lcode = Debit, .Lkingaku = 100, .Rcode = Credit, .Rkingaku = 100, .tekiyou1 = Text,
             .FlgT = Bumon});
  };
  line(1, "52100", "10100", "水道代／６月分", 1);
  line(2, "52100", "10100", "水道代／６月末", 3);  // the same text once cut after "／６"
  line(3, "52100", "21000", "", 2);
  line(4, "52100", "10100", "電話代", 2);
  line(5, "41000", "10100", "", 1);
  // Old rows in the other two boxes, for pairs the rebuild also writes to or leaves empty; neither
  // may survive.
  AddRow("WWW", "WKTBL1", {{"code1", std::string("52100")}, {"renNo", int16_t(1)}, {"code2", std::string("41000")}});
  AddRow("WWW", "TEKIYOU", {{"code1", std::string("52100")}, {"code2", std::string("10100")}, {"RenNo", int16_t(1)},
                            {"摘要名", std::string("古い摘要")}});
  OpenBooks(1);
  WithTools([&](TInput_Work2& f) {
    driver.AnswerBox(ui::mrYes);
    Click(f.Button2);
  });
  std::vector<std::string> credits;
  for (const Row& r : QueryRows("WWW", "SELECT code1, renNo, code2 FROM WKTBL1 ORDER BY code1, renNo"))
    credits.push_back(r.at("code1") + " " + r.at("renNo") + " " + r.at("code2"));
  EXPECT_EQ(credits, (std::vector<std::string>{"41000 1 10100", "52100 1 10100", "52100 2 21000"}));
  std::vector<std::string> texts;
  for (const Row& r : QueryRows("WWW", "SELECT * FROM TEKIYOU ORDER BY code1, code2, RenNo"))
    texts.push_back(r.at("code1") + "/" + r.at("code2") + " " + r.at("RenNo") + " " + r.at("摘要名") + " " +
                    r.at("BMNFlg"));
  EXPECT_EQ(texts, (std::vector<std::string>{"41000/10100 1  1", "52100/10100 1 水道代／６ 1",
                                             "52100/10100 2 電話代 2", "52100/21000 1  2"}));
  std::vector<std::string> debits;
  for (const Row& r : QueryRows("WWW", "SELECT renNo, code1 FROM WKTBL0 ORDER BY renNo"))
    debits.push_back(r.at("renNo") + " " + r.at("code1"));
  EXPECT_EQ(debits, (std::vector<std::string>{"1 52100", "2 41000"}));
}

// ---- the doors to the other windows, the help panels, the hidden commands -----------------------

TEST_F(ToolsTest, TheCsvWindowsGetTheVoucherFormsDepartmentAndTheCodeReassignmentClosesTheTools) {
  OpenBooks(2);
  // The voucher form's department as the CSV windows must receive it, in aBBID, aBID and
  // aBumonmei.
  FormBumonID = 2;
  FormBumonCode = "2";
  FormBumonName = "庫裏";
  std::vector<std::string> handed;
  auto record = [&](const std::string& Window, const std::string& Code, int ID, const std::string& Name) {
    handed.push_back(Window + " " + Code + " " + std::to_string(ID) + " " + Name);
  };
  WithTools([&](TInput_Work2& f) {
    driver.AnswerModal<TCSV_Out>([&](TCSV_Out& w) {
      record("TCSV_Out", w.aBID, w.aBBID, w.aBumonmei);
      w.SetModalResult(ui::mrOk);
    });
    Click(f.Button4);
    // Button5 is hidden until this double-click, and a click could not reach it before.
    QTest::mouseDClick(f.Label25->Widget(), Qt::LeftButton);
    driver.AnswerModal<TCSV_denpyo>([&](TCSV_denpyo& w) {
      record("TCSV_denpyo", w.aBID, w.aBBID, w.aBumonmei);
      w.SetModalResult(ui::mrOk);
    });
    Click(f.Button5);
    driver.AnswerModal<Tdenpyo_Load>([&](Tdenpyo_Load& w) {
      record("Tdenpyo_Load", "", 0, "");
      w.SetModalResult(ui::mrOk);
    });
    Click(f.Button11);
    // The three windows opened so far leave the tools open; the check stands before BitBtn2, which
    // closes them.
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    driver.AnswerModal<TdenpyoReNo>([&](TdenpyoReNo& w) {
      record("TdenpyoReNo", "", 0, "");
      w.SetModalResult(ui::mrOk);
    });
    // Last of the clicks, since nothing can follow it in this window.
    Click(f.BitBtn2);
  });
  EXPECT_TRUE(closedByCommand) << "the code reassignment closes the tools";
  EXPECT_EQ(handed, (std::vector<std::string>{"TCSV_Out 2 2 庫裏", "TCSV_denpyo 2 2 庫裏", "Tdenpyo_Load  0 ",
                                              "TdenpyoReNo  0 "}));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(ProgramDir));
}

TEST_F(ToolsTest, TheHelpPanelsOpenTheMakersDocuments) {
  OpenBooks(1);
  // Declared outside the window's run, so that what it recorded can still be read after the window
  // has closed.
  testing::LineRecordingOpener opener;
  WithTools([&](TInput_Work2& f) {
    Click(f.Panel1);
    Click(f.Panel8);
  });
  // One line for each panel, in the order of the clicks.
  EXPECT_EQ(opener.Recorded(), SiteAddress("manual/denpyo_load.pdf") + "\n" + SiteAddress("manual/hojosagyo.pdf") + "\n");
}

TEST_F(ToolsTest, TheHiddenCommandsRebuildTaxFlagsMoveTemplatesAndShowTheAccountDisplay) {
  // 41000 has no class and 99999 is not in the chart, while 52100 and 52200 have one. Each line so
  // has one side to clear and one to keep, and a zero amount on alternating sides.
  AddLine({.SNo = 1, .Lcode = "41000", .Lkingaku = 100, .Rcode = "52100", .Rkingaku = 0, .LflgS = 2, .RflgS = 1,
           .FlgT = 1});
  AddLine({.SNo = 2, .Lcode = "52200", .Lkingaku = 0, .Rcode = "99999", .Rkingaku = 100, .LflgS = 1, .RflgS = 1,
           .FlgT = 1});
  AddRow("WWW", "DMemH", {{"GID", int32_t(1)}, {"ID", int32_t(1)}, {"Name", std::string("家賃")}});
  // A template of another department, which the move from 1 to 3 must pass over.
  AddRow("WWW", "DMemH", {{"GID", int32_t(2)}, {"ID", int32_t(1)}, {"Name", std::string("電話")}});
  AddRow("WWW", "DMem", {{"GID", int32_t(1)}, {"SNo", int32_t(1)}, {"Sub_No", int32_t(1)}, {"FlgT", int16_t(1)}});
  OpenBooks(1);
  // Makes the account display known by name while this test runs.
  TScopedFormRegistration view("Tkamoku_View", [](db::TComponent* Owner) -> ui::TForm* {
    return ui::TForm::Create<Tkamoku_View>(Owner);
  });
  bool viewShown = false;
  WithTools([&](TInput_Work2& f) {
    EXPECT_FALSE(f.Button9->Visible());
    driver.AnswerBox(ui::mrYes);
    // Called as a method because the button is not visible and cannot be clicked.
    f.Button9Click();
    f.Edit8->SetText("1");
    f.Edit9->SetText("3");
    // No answer is queued, since this command asks nothing.
    f.Button14Click();
    driver.AnswerModal<Tkamoku_View>([&](Tkamoku_View& w) {
      viewShown = true;
      w.SetModalResult(ui::mrOk);
    });
    f.Button10Click();
  });
  EXPECT_EQ(driver.Boxes()[0].Text, "消費税フラグの再構築を実行してもよいですか。");
  std::vector<std::string> lines;
  for (const Row& r : JournalRows())
    lines.push_back(r.at("LflgS") + "/" + r.at("RflgS") + " " + r.at("Lkingaku") + "/" + r.at("Rkingaku"));
  EXPECT_EQ(lines, (std::vector<std::string>{"/1 100/", "1/ /100"}));
  std::vector<std::string> templates;
  for (const Row& r : QueryRows("WWW", "SELECT GID, Name FROM DMemH ORDER BY Name"))
    templates.push_back(r.at("GID") + " " + r.at("Name"));
  EXPECT_EQ(templates, (std::vector<std::string>{"3 家賃", "2 電話"}));
  const std::vector<Row> template_lines = QueryRows("WWW", "SELECT GID, FlgT FROM DMem");
  ASSERT_EQ(template_lines.size(), 1u);
  // The template line moved in both fields: its GID and its own department FlgT.
  EXPECT_EQ(template_lines[0].at("GID") + " " + template_lines[0].at("FlgT"), "3 3");
  EXPECT_TRUE(viewShown);
}

}  // namespace
}  // namespace app
