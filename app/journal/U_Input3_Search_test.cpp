// The voucher form's journal search page: the conditions as parameters, the totals, the
// Enter chain with its pickers, the department choice, the corrections of the result
// grid with their checked write-back, the hand-over to the entry page and the print.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>

#include <cerrno>
#include <filesystem>

#include "app/core/LibGrid_testing.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3_Search.h"
#include "app/journal/U_Input3_pages_testing.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/rtl/strings.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalPagesFixture;
using testing::Row;
using Keys = std::vector<std::string>;

// A copy of the page's text, since the constant there is local to its own source file.
const char* const kNotAmount = "金額は数字で入力してください。";
const rtl::TDateTime kJune30 = rtl::EncodeDate(2024, 6, 30);

// Works the page through its controls, with clicks and keys, and reads the stored rows back from
// the journal, so a test can tell what the grid shows from what has been written.
class JournalSearchTest : public JournalPagesFixture {
 protected:
  // The defaults let a test name only the fields it needs, as in {.L = "52100"}. The others are
  // blank, so Search also clears what an earlier search had typed.
  struct Typed {
    std::string L = {}, R = {}, LH = {}, RH = {}, T = {}, A = {}, B = {};
    int Kind = 0;
  };
  // Fills the condition fields and presses "検索実行".
  static void Search(TInput3& f, const Typed& C) {
    f.Lcode->SetText(C.L);
    f.Rcode->SetText(C.R);
    f.LHcode->SetText(C.LH);
    f.RHcode->SetText(C.RH);
    f.tekiyo->SetText(C.T);
    f.kinA->SetText(C.A);
    f.kinB->SetText(C.B);
    // Kind is the item's position in the group, the same number BuildSearchWhere receives.
    f.RadioGroup6->SetItemIndex(C.Kind);
    Click(f.Button15);
  }
  // Types Text into column Column of the result row (SNo, Sub_No) and leaves the row.
  static void EditCell(TInput3& f, int SNo, int Sub_No, int Column, const std::string& Text) {
    // The row is sought by its numbers and not by its place, so the helper works in either sort
    // order.
    GoToRow(f.LibXGrid1, SNo, Sub_No);
    f.LibXGrid1->SetSelectedIndex(Column);
    Type(QString::fromStdString(Text));
    // Moving down posts the row, and the post is what marks it as edited.
    Key(Qt::Key_Down);
  }
  // Chooses item Index from the combo box's list, as a click in the opened list does.
  static void Choose(ui::TComboBox* Box, int Index) {
    auto* combo = static_cast<QComboBox*>(Box->Widget());
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the signal is sent by hand.
    combo->setCurrentIndex(Index);
    Q_EMIT combo->activated(Index);
  }
  // The page formats its totals to a width of 20, so the padding is cut off. The tests compare
  // only the end of the text, which leaves the currency sign out of it.
  static std::string Amount(const ui::TEdit* E) { return rtl::Trim(E->Text()); }
  Row JournalRow(int SNo, int Sub_No) {
    const std::vector<Row> rows =
        JournalRows("SNo = " + std::to_string(SNo) + " AND Sub_No = " + std::to_string(Sub_No));
    // A row that is not in the journal comes back as an empty Row.
    return rows.empty() ? Row{} : rows[0];
  }
};

TEST_F(JournalSearchTest, EachConditionFindsItsLines) {
  struct Case {
    const char* name;
    Typed typed;
    Keys lines;
  };
  // Lines are named "SNo-Sub_No". In the 3,000 case 10003-3 is found by its credit amount alone.
  // In the code and amount case 10003-2 is missing: it carries 52100, but its amount is below
  // 1,200.
  const Case cases[] = {
      {"one code in both fields: either side", {.L = "10100", .R = "10100"},
       {"10001-1", "10003-3", "20001-1", "20003-1", "20003-2"}},
      {"two codes: both", {.L = "52100", .R = "10100"}, {"10001-1"}},
      {"a sub-account in both fields", {.LH = "001", .RH = "001"}, {"10002-1"}},
      {"a description", {.T = "水道"}, {"10002-1"}},
      {"a quote in the description", {.T = "'"}, {"20002-1"}},
      {"from 3,000 without upper bound", {.A = "3,000", .B = "0"}, {"10001-1", "10002-1", "10003-3", "20001-1"}},
      {"up to 800", {.B = "800"}, {"20003-1", "20003-2"}},
      {"closing adjustments", {.Kind = 1}, {"20002-1"}},
      {"a code and an amount", {.L = "52100", .A = "1200"}, {"10001-1", "20002-1"}},
      {"two codes no line carries", {.L = "21000", .R = "41000"}, {}},
  };
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    // All cases run on one form, so each search also has to replace the result of the one before,
    // down to the last case, which finds nothing.
    for (const Case& c : cases) {
      Search(f, c.typed);
      EXPECT_EQ(Lines(*f.wdenpyo), c.lines) << c.name;
      EXPECT_EQ(SearchLoaded, 1) << c.name;
      EXPECT_EQ(f.Edit7->Text(), std::to_string(c.lines.size())) << c.name;
    }
    // Neither the quote nor the empty result may bring up a message.
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
}

TEST_F(JournalSearchTest, TheTotalsAddUpTheFoundLinesAndAnEmptySearchListsThePeriod) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    // Both limits are themselves the amount of a line: 3,300 in 10002-1 and 5,000 in 10001-1. This
    // shows that the bounds are inclusive, and the two add up to 8,300.
    Search(f, {.A = "3300", .B = "5000"});
    EXPECT_EQ(Lines(*f.wdenpyo), (Keys{"10001-1", "10002-1"}));
    EXPECT_TRUE(Amount(f.Edit1).ends_with("8,300")) << f.Edit1->Text();
    EXPECT_TRUE(Amount(f.Edit2).ends_with("8,300")) << f.Edit2->Text();
    EXPECT_EQ(f.Edit7->Text(), "2");
    // The names are copied trimmed; the last row is current.
    EXPECT_EQ(f.wdenpyo->FieldByName("Rkamokumei")->AsString(), "普通預金");
    EXPECT_EQ(f.wdenpyo->FieldByName("RHkamokumei")->AsString(), "本店");

    f.DateEdit1->SetDate(rtl::EncodeDate(2024, 5, 9));
    f.DateEdit2->SetDate(rtl::EncodeDate(2024, 5, 10));
    Search(f, {});
    // With all fields blank only the period limits the search, and 10002-1 falls outside these two
    // days.
    EXPECT_EQ(Lines(*f.wdenpyo), (Keys{"10001-1", "10003-1", "10003-2", "10003-3", "20001-1", "20002-1"}));
    // Compound lines count on their own side: 5,000 + 3,000 + 10,000 + 1,500.
    EXPECT_TRUE(Amount(f.Edit1).ends_with("19,500")) << f.Edit1->Text();
    EXPECT_TRUE(Amount(f.Edit2).ends_with("19,500")) << f.Edit2->Text();
    EXPECT_EQ(f.Edit7->Text(), "6");
    GoToRow(f.LibXGrid1, 20001, 1);
    EXPECT_EQ(f.wdenpyo->FieldByName("Lkingaku")->DisplayText(), "10,000");

    // By date, then number.
    ClickItem(f.RadioGroup2, 1);
    // The order is chosen when a search runs, so the click on the group needs another search to
    // take effect.
    Search(f, {});
    // 20002-1 moves from last to first: its date is the earlier one although its number is the
    // highest.
    EXPECT_EQ(Lines(*f.wdenpyo), (Keys{"20002-1", "10001-1", "10003-1", "10003-2", "10003-3", "20001-1"}));
  });
}

TEST_F(JournalSearchTest, AnAmountThatIsNoNumberIsToldAndTheLastResultStays) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    // Gives the page a result first, so there is something the refused searches must leave alone.
    Search(f, {.L = "52100"});
    const Keys found = Lines(*f.wdenpyo);
    ASSERT_EQ(found, (Keys{"10001-1", "10003-2", "20002-1"}));
    // The last two would widen the condition if they were put into the statement as text. As
    // amounts they fail at the first character that is not part of a number.
    for (const Typed& typed : {Typed{.A = "abc"}, Typed{.A = "0 or 1=1"}, Typed{.B = "1) or (1=1"}}) {
      Search(f, typed);
      EXPECT_EQ(LastBox(), kNotAmount) << typed.A << typed.B;
      EXPECT_EQ(Lines(*f.wdenpyo), found) << typed.A << typed.B;
    }
    // One message for each refused search, and none from the search before them.
    EXPECT_EQ(driver.Boxes().size(), 3u);
  });
}

TEST_F(JournalSearchTest, EscapeInAPickerGivesTheCodeBoxBackAsItWas) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    f.Rcode->SetText("10200");
    struct Case {
      ui::TEdit* Box;
      const char* Typed;
      bool SubAccount;
    };
    const Case cases[] = {{f.Lcode, "521", false}, {f.Rcode, "102", false}, {f.LHcode, "1", true}, {f.RHcode, "2", true}};
    for (const Case& c : cases) {
      c.Box->SetFocus();
      // Emptied first, so that the box holds just the short text typed next.
      c.Box->SetText("");
      Type(c.Typed);
      // The answer is set up before Enter is pressed, because the key press does not return while
      // the picker is open.
      if (c.SubAccount) driver.AnswerModal<Thojo_SEL>([](Thojo_SEL&) { Key(Qt::Key_Escape); });
      else driver.AnswerModal<Tkamoku_SEL>([](Tkamoku_SEL&) { Key(Qt::Key_Escape); });
      Key(Qt::Key_Return);
      // Without this a picker that never opened would pass too, since the box and the focus would
      // also be unchanged.
      EXPECT_EQ(driver.PendingAnswers(), 0) << c.Box->Name() << ": the picker opened";
      EXPECT_EQ(c.Box->Text(), c.Typed) << c.Box->Name();
      EXPECT_EQ(QApplication::focusWidget(), c.Box->Widget()) << c.Box->Name();
    }
    EXPECT_EQ(f.Lkamokumei->Caption(), "");
  });
}

TEST_F(JournalSearchTest, EnterLooksTheCodesUpAndMovesOn) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    // A partial code opens the account picker at the nearest code.
    f.Lcode->SetFocus();
    Type("521");
    driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL& picker) {
      EXPECT_EQ(picker.Table1->FieldByName("code")->AsString(), "52100");
      // Moves off the row the picker opened on, so the 52200 expected below can only come from the
      // choice and not from the first position.
      picker.Table1->Next();
      picker.SetModalResult(ui::mrOk);
    });
    Key(Qt::Key_Return);
    EXPECT_EQ(f.Lcode->Text(), "52200");
    EXPECT_EQ(f.Lkamokumei->Caption(), "通信費");
    EXPECT_EQ(QApplication::focusWidget(), f.Rcode->Widget());

    // A full code not in the chart keeps the focus.
    Type("99999");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.Rkamokumei->Caption(), "該当なし");
    EXPECT_EQ(QApplication::focusWidget(), f.Rcode->Widget());
    // The focus has not moved, so the next Enter acts on this box again, now with a code that is
    // in the chart.
    f.Rcode->SetText("10200");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.Rkamokumei->Caption(), "普通預金");
    EXPECT_EQ(QApplication::focusWidget(), f.tekiyo->Widget());

    // The credit sub-account picker lists the credit account's sub-accounts only.
    f.RHcode->SetFocus();
    Type("2");
    driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL& picker) {
      TKOLVEXTable& t = *picker.Table1;
      Keys listed;
      for (t.First(); !t.Eof(); t.Next())
        listed.push_back(t.FieldByName("kamoku_CD")->AsString() + "/" + t.FieldByName("hojo_CD")->AsString());
      // The whole table is walked, so a sub-account of any other account would show up here.
      EXPECT_EQ(listed, (Keys{"10200/001", "10200/002"}));
      t.Last();
      picker.SetModalResult(ui::mrOk);
    });
    Key(Qt::Key_Return);
    EXPECT_EQ(f.RHcode->Text(), "002");
    EXPECT_EQ(f.RHkamokumei->Caption(), "支店");
    EXPECT_EQ(QApplication::focusWidget(), f.tekiyo->Widget());

    // Description, amounts, then the period.
    Key(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), f.kinA->Widget());
    // Enter is pressed twice, once to leave each amount field.
    Key(Qt::Key_Return);
    Key(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), f.DateEdit1->Widget());

    // An emptied code clears its name.
    f.Lcode->SetFocus();
    f.Lcode->SetText("");
    Key(Qt::Key_Return);
    EXPECT_EQ(f.Lkamokumei->Caption(), "");
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
}

TEST_F(JournalSearchTest, TheDepartmentChoiceTakesInputDepartmentsOnly) {
  // The input flags of the departments, as the program reads them when it opens the data
  // folder: 1 to 3 take input, 0 and 4 sum others.
  BumonF1List = {0, 1, 1, 1, 0};
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    EXPECT_FALSE(f.ComboBox2->Visible());
    ClickItem(f.RadioGroup3, 1);
    EXPECT_TRUE(f.ComboBox2->Visible());
    // The box opens on department 1, the one the form works in.
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 1);
    Choose(f.ComboBox2, 2);
    EXPECT_EQ(FormBumonID, 2);
    EXPECT_EQ(FormBumonCode, "2");
    Search(f, {.L = "52100"});
    // Without a department the same code also finds 10001-1 and 10003-2, so the choice is what
    // leaves them out.
    EXPECT_EQ(Lines(*f.wdenpyo), Keys{"20002-1"});

    // Department 4 sums others: refused, the choice returns.
    Choose(f.ComboBox2, 4);
    // The refusal is told once, and the accepted choice before it brought up no message.
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 2);
    EXPECT_EQ(FormBumonID, 2);
  });
  // The list is shared by the whole program and would otherwise reach the tests that follow.
  BumonF1List.clear();
}

TEST_F(JournalSearchTest, ASingleLineEditedInTheGridIsStoredOnBothSides) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    EXPECT_FALSE(f.Button10->Enabled()) << "nothing to write yet";
    // Column 5 is the debit amount.
    EditCell(f, 10001, 1, 5, "5500");
    EXPECT_EQ(SearchEdited, 1);
    EXPECT_TRUE(f.Button10->Enabled());
    // Nothing reaches the journal before "変更を確定".
    EXPECT_EQ(JournalRow(10001, 1).at("Lkingaku"), "5000");
    // Queued before the click, as the question comes up during it.
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_EQ(driver.Boxes().back().Text, "変更したデータを保存しますか。");
    EXPECT_EQ(SearchEdited, 0);
    EXPECT_FALSE(f.Button10->Enabled());
  });
  const Row stored = JournalRow(10001, 1);
  EXPECT_EQ(stored.at("Lkingaku"), "5500");
  // Only the debit side was typed. In a single entry the credit side follows it, and both are
  // stored.
  EXPECT_EQ(stored.at("Rkingaku"), "5500");
  EXPECT_EQ(stored.at("tekiyou1"), "文具");
}

TEST_F(JournalSearchTest, AWriteBrokenOffStoresNoneOfTheEditsAndKeepsThem) {
  const std::vector<Row> before = JournalRows();
  int writes = 0;
  // The page calls the point before each row. The second call therefore comes when 10001-1 has
  // been posted and 20001-1 has not, which is the state the rollback has to undo.
  FailurePoint = [&](const std::string& Point) {
    if (Point == "search write-back" && ++writes == 2) throw std::runtime_error("disk full");
  };
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    EditCell(f, 10001, 1, 5, "5500");
    EditCell(f, 20001, 1, 5, "12000");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_EQ(writes, 2);
    EXPECT_NE(LastBox().find("disk full"), std::string::npos) << LastBox();
    // The whole journal is compared, so a row left half written anywhere would be noticed.
    EXPECT_EQ(JournalRows(), before);
    EXPECT_EQ(SearchEdited, 1);

    // Once the disk takes it, both are written.
    FailurePoint = nullptr;
    // Nothing is typed again: the second try works from the edits the failed one kept.
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_EQ(SearchEdited, 0);
  });
  EXPECT_EQ(JournalRow(10001, 1).at("Rkingaku"), "5500");
  EXPECT_EQ(JournalRow(20001, 1).at("Rkingaku"), "12000");
}

// The engine's failure is told by its cause in Japanese, its own text kept as the detail.
TEST_F(JournalSearchTest, AFullDiskIsToldByItsCauseWithTheEngineTextAsDetail) {
  const std::vector<Row> before = JournalRows();
  FailurePoint = [&](const std::string& Point) {
    if (Point != "search write-back") return;
    // Builds the error by hand, with the engine's code for a failed write and the system's code
    // for a full disk. The message is expected to name the disk space and the table from these.
    kolvex::EKOLVEXEngineError full(kolvex::KOLVEX_WRITEERR);
    full.OSErrorCode = ENOSPC;
    full.ErrorTableName = "denpyou1";
    throw full;
  };
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    EditCell(f, 10001, 1, 5, "5500");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    const std::string box = LastBox();
    EXPECT_TRUE(box.starts_with("データの書込みに失敗しましたので、どの行も書き込んでいません。\r[エラー] "
                                "ディスクの空き容量が足りないため、書き込めませんでした（テーブル【denpyou1】）。"))
        << box;
    EXPECT_NE(box.find("\r\n（詳細: KOLVEX Engine Error # 9218"), std::string::npos) << box;
    // Cleared while the form is open, so the hook does not reach past this test. The edit is still
    // pending, and the "No" below answers the question asked when the form closes.
    FailurePoint = nullptr;
    driver.AnswerBox(ui::mrNo);
  });
  EXPECT_EQ(JournalRows(), before);
}

// The journal made read-only beside other tables of the year: the refused write names
// the journal, the table written, not the first read-only file of the folder.
TEST_F(JournalSearchTest, ARefusedWriteNamesTheJournalWhateverOtherFilesAreReadOnly) {
  namespace fs = std::filesystem;
  const std::vector<Row> before = JournalRows();
  // The first set puts a read-only table ahead of denpyou1 in the alphabet, the second puts others
  // beside it. The message must name denpyou1 in both.
  const std::vector<std::vector<std::string>> sets = {{"anbunwari", "denpyou1"}, {"denpyou1", "kamoku", "BUMON"}};
  for (const std::vector<std::string>& set : sets) {
    WithPages(1, kJune30, [&](TInput3& f) {
      const fs::path year = DataFolderPath(DataDir);
      std::vector<fs::path> files;
      for (const std::string& t : set)
        for (const char* extension : {".dat", ".idx", ".blb"})
          if (fs::exists(year / (t + extension))) files.push_back(year / (t + extension));
      for (const fs::path& file : files) fs::permissions(file, fs::perms(0444));
      ClickTab(f, 2);
      Search(f, {});
      EditCell(f, 10001, 1, 5, "5500");
      driver.AnswerBox(ui::mrYes);
      Click(f.Button10);
      // Made writable again before the checks, so that closing the form and the next round find
      // ordinary files.
      for (const fs::path& file : files) fs::permissions(file, fs::perms(0644));
      EXPECT_NE(LastBox().find("変更できません。ファイル denpyou1."), std::string::npos) << set.front() << LastBox();
      for (const std::string& t : set) {
        if (t != "denpyou1") {
          EXPECT_EQ(LastBox().find("ファイル " + t + "."), std::string::npos) << LastBox();
        }
      }
      driver.AnswerBox(ui::mrNo);
    });
  }
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(JournalSearchTest, NoKeepsTheEditsAndLeavingThePageOrTheFormOffersThemAgain) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    EditCell(f, 10001, 1, 5, "5500");
    // A "No" writes nothing and drops nothing, which the next step needs: leaving the page asks
    // about the same edit.
    driver.AnswerBox(ui::mrNo);
    Click(f.Button10);
    EXPECT_EQ(SearchEdited, 1);
    driver.AnswerBox(ui::mrYes);
    ClickTab(f, 1);
    EXPECT_EQ(LastBox(), "変更したデータを保存しますか。");
  });
  EXPECT_EQ(JournalRow(10001, 1).at("Rkingaku"), "5500");

  // Closing the form offers them too.
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    EditCell(f, 20001, 1, 5, "12000");
    driver.AnswerBox(ui::mrYes);
    f.Close();
    EXPECT_EQ(LastBox(), "変更したデータを保存しますか。");
  });
  EXPECT_EQ(JournalRow(20001, 1).at("Lkingaku"), "12000");
  EXPECT_EQ(JournalRow(20001, 1).at("Rkingaku"), "12000");
}

TEST_F(JournalSearchTest, AnEditThatUnbalancesItsVoucherIsRefusedAndKept) {
  const std::vector<Row> before = JournalRows();
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    // Compound lines stay read-only until CheckBox4.
    EditCell(f, 10003, 1, 5, "2500");
    // The typed amount had no effect, because the line belongs to a compound voucher.
    EXPECT_EQ(SearchEdited, 0);
    Click(f.CheckBox4);
    EditCell(f, 10003, 1, 5, "2500");
    // Now the edit is taken. The debit lines no longer add up to the credit line's 3,000, so the
    // write must be refused.
    ASSERT_EQ(SearchEdited, 1);
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_NE(LastBox().find("10003"), std::string::npos) << LastBox();
    EXPECT_EQ(SearchEdited, 1);
    GoToRow(f.LibXGrid1, 10003, 1);
    EXPECT_EQ(f.wdenpyo->FieldByName("Lkingaku")->AsString(), "2500");
    EXPECT_TRUE(f.wdenpyo->FieldByName("Rkingaku")->IsNull()) << "a compound line gets no credit amount";
    EXPECT_TRUE(f.wdenpyo->FieldByName("chkmdy")->AsBoolean());

    // One closing-adjustment mark on one line of a two-line voucher: refused too.
    driver.AnswerBox(ui::mrNo);
    Search(f, {.L = "52300"});
    ASSERT_EQ(SearchEdited, 0) << "a new search starts over";
    // Sets the mark on 20003-1 only. 20003-2 stays without it, and the two lines then disagree.
    EditCell(f, 20003, 1, 3, "1");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_NE(LastBox().find("20003"), std::string::npos) << LastBox();
    EXPECT_NE(LastBox().find("[*1]"), std::string::npos) << LastBox();
    // Closing offers the kept edits once more.
    driver.AnswerBox(ui::mrNo);
  });
  EXPECT_EQ(JournalRows(), before);
}

// A description is held to the 40 columns the journal keeps: the search field takes no
// more, and a wider one typed into the result grid is refused with its voucher when it is
// written, where the write cut it without a word.
TEST_F(JournalSearchTest, ADescriptionWiderThanTheJournalKeepsIsNeitherTypedNorCut) {
  const std::vector<Row> before = JournalRows();
  QString wide;
  // Each of these characters takes two columns, so 21 of them need 42 where 40 are kept; 20 just
  // fit.
  for (int i = 0; i < 21; ++i) wide += QString::fromUtf8("あ");
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    f.tekiyo->SetFocus();
    Type(wide);
    EXPECT_EQ(f.tekiyo->Text(), wide.left(20).toStdString());
    // Emptied so that the search below is not narrowed by the typed text.
    f.tekiyo->SetText("");
    Search(f, {});
    // Column 17 is the description; the grid itself takes the wide text, and the refusal comes
    // only with the write.
    EditCell(f, 10001, 1, 17, wide.toStdString());
    ASSERT_EQ(SearchEdited, 1);
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_NE(LastBox().find("10001"), std::string::npos) << LastBox();
    EXPECT_NE(LastBox().find("半角40文字"), std::string::npos) << LastBox();
    EXPECT_EQ(SearchEdited, 1) << "the edit is kept for the user to shorten";
    driver.AnswerBox(ui::mrNo);
  });
  EXPECT_EQ(JournalRows(), before);
}

TEST_F(JournalSearchTest, ABalancedCompoundEditIsStoredAndAVanishedRowIsNamed) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    Click(f.CheckBox4);
    // 2,500 + 500 against the credit line's 3,000.
    EditCell(f, 10003, 1, 5, "2500");
    EditCell(f, 10003, 2, 5, "500");
    // Deleted after the search, so the row is still in the grid and can be edited there.
    Exec("AAA", "DELETE FROM denpyou1 WHERE SNo = 20001");
    EditCell(f, 20001, 1, 17, "寄付金");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    EXPECT_NE(LastBox().find("20001-1"), std::string::npos) << LastBox();
    // The edit of the vanished row is given up as well, or the page would go on offering it.
    EXPECT_EQ(SearchEdited, 0);
  });
  EXPECT_EQ(JournalRow(10003, 1).at("Lkingaku"), "2500");
  // The credit side stays empty: only a single entry carries its amount over to the other side.
  EXPECT_EQ(JournalRow(10003, 1).at("Rkingaku"), "");
  EXPECT_EQ(JournalRow(10003, 2).at("Lkingaku"), "500");
  EXPECT_EQ(JournalRow(10003, 3).at("Rkingaku"), "3000");
  // The write changes rows that exist and does not bring a deleted voucher back.
  EXPECT_TRUE(JournalRows("SNo = 20001").empty());
}

TEST_F(JournalSearchTest, EnterInACodeColumnTakesTheNameOrCancelsTheRowsChange) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    GoToRow(f.LibXGrid1, 10001, 1);
    f.LibXGrid1->SetSelectedIndex(8);
    Type("52200");
    Key(Qt::Key_Return);
    // Going to the next row has posted the change, so the test returns to the row to read it.
    EXPECT_EQ(f.wdenpyo->FieldByName("SNo")->AsInteger(), 10002) << "Enter moves to the next row";
    GoToRow(f.LibXGrid1, 10001, 1);
    EXPECT_EQ(f.wdenpyo->FieldByName("Lcode")->AsString(), "52200");
    EXPECT_EQ(f.wdenpyo->FieldByName("Lkamokumei")->AsString(), "通信費");

    // Column 13 is the credit code, and 99999 is not in the chart.
    f.LibXGrid1->SetSelectedIndex(13);
    Type("99999");
    Key(Qt::Key_Return);
    GoToRow(f.LibXGrid1, 10001, 1);
    // The cancel takes back only the credit change; the debit code was posted before it.
    EXPECT_EQ(f.wdenpyo->FieldByName("Rcode")->AsString(), "10100");
    EXPECT_EQ(f.wdenpyo->FieldByName("Rkamokumei")->AsString(), "現金");
    // That posted debit change is still pending, so closing the form asks about it.
    driver.AnswerBox(ui::mrNo);
  });
}

TEST_F(JournalSearchTest, ADoubleClickOpensTheVoucherOfItsDepartment) {
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Search(f, {});
    GoToRow(f.LibXGrid1, 20002, 1);
    QTest::mouseClick(Viewport(f.LibXGrid1), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.LibXGrid1, 2));
    // A single click only notes the voucher's number, and the entry page is not opened yet.
    EXPECT_EQ(DenpyoNoToOpen, "20002");
    QTest::mouseDClick(Viewport(f.LibXGrid1), Qt::LeftButton, Qt::NoModifier, CurrentCell(f.LibXGrid1, 2));
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(f.EditEx1->Text(), "20002");
    EXPECT_EQ(f.Label12->Caption(), "訂正モード");
    // Voucher 20002 belongs to department 2, so the form has changed over from department 1.
    EXPECT_EQ(FormBumonID, 2);
  });
}

TEST_F(JournalSearchTest, ThePrintListsTheResultAsCorrected) {
  testing_support::TempDir out;
  const std::string pdf = out.file("search.pdf");
  WithPages(1, kJune30, [&](TInput3& f) {
    ClickTab(f, 2);
    Click(f.Button2);  // no search yet: nothing to print
    Search(f, {.L = "52100"});
    EditCell(f, 10001, 1, 5, "5500");
    driver.AnswerBox(ui::mrYes);
    Click(f.Button10);
    // The report is written to a file while its preview is open, and closing the preview lets the
    // click on Button2 return.
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& preview) {
      f.FSearch->frxReport2->ExportPdf(pdf);
      preview.SetModalResult(ui::mrOk);
    });
    Click(f.Button2);
  });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  // The 5,500 is the corrected amount, so the print comes from the result as it stands now. The
  // 1,500 and the name with a quote belong to the other voucher found.
  for (const char* text : {"検索仕訳の一覧表", "2024-05-10", "5,500", "1,500", "O'Brien", "消耗品費", "10001"})
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
}

TEST_F(JournalSearchTest, TheListAndTheResultGoToTheSpreadsheetAsShown) {
  // The grids write their CSV file into the program folder, which a fixture before may
  // have removed.
  const std::filesystem::path programFolder = shell::ProgramFolder();
  // True only if the folder had to be created, so that the end of the test removes its own folder
  // and no other.
  const bool madeFolder = std::filesystem::create_directories(programFolder);
  auto exported = [&](ui::TControl* Button) {
    std::string workbook;
    {
      // Catches the path the export would open. The inner block ends the opener before the
      // workbook is read.
      testing::RecordingOpener opener(0);
      Click(Button);
      workbook = opener.Target();
    }
    Keys texts;
    // No export gives an empty list, and the checks for a text then fail.
    if (workbook.empty()) return texts;
    for (const auto& [at, cell] : report::testing::ReadSheet(workbook).cells)
      if (!cell.number) texts.push_back(cell.text);
    // Each export is read once and removed, so nothing is left over for the second one.
    std::filesystem::remove(workbook);
    return texts;
  };
  auto holds = [](const Keys& Texts, const std::string& Text) {
    return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
  };
  // The form is opened on May 10, so its list holds that day's lines and not the one for water
  // charges.
  WithPages(1, rtl::EncodeDate(2024, 5, 10), [&](TInput3& f) {
    ClickTab(f, 1);
    const Keys list = exported(f.Button12);
    EXPECT_TRUE(holds(list, "文具")) << LastBox();
    EXPECT_TRUE(holds(list, "借方科目名"));
    EXPECT_FALSE(holds(list, "水道料金")) << "a line of another day";

    ClickTab(f, 2);
    Search(f, {.L = "52100"});
    const Keys result = exported(f.Button3);
    EXPECT_TRUE(holds(result, "O'Brien 様")) << LastBox();
    // The export covers the rows found by 52100, not the whole journal.
    EXPECT_FALSE(holds(result, "寄付"));
  });
  if (madeFolder) std::filesystem::remove_all(programFolder);
}

}  // namespace
}  // namespace app
