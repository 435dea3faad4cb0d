// The cash and deposit book on the journal fixture, driven as a user drives it: the
// selectors by keys, rows typed into the list, the commands clicked, every question
// answered by the test driver. The journal is read back from disk after each step.
#include "app/journal/U_input4.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <map>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/LibGrid_testing.h"
#include "app/core/LibXGrid.h"
#include "app/core/SiteAddress.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/journal_testing.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/rtl/date_time_text.h"
#include "platform/shell/program_folder.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::JournalLine;
using testing::Row;

constexpr int kReceipt = 7, kPayment = 8;  // the amount columns of the list

class CashBookTest : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // Today is 2024-06-30: the period opens as 2024-05-01 to 2024-06-30.
    clock_ = std::make_unique<rtl::FixedClock>(rtl::EncodeDate(2024, 6, 30) + 0.5);
  }
  void TearDown() override {
    clock_.reset();
    JournalFixture::TearDown();
  }

  // Opens the cash book for department Bumon as the main menu does (created, shown
  // modally, released) and runs Act while it is open; the form is then closed with its
  // "閉じる" unless Act closed it.
  void WithForm(int Bumon, const std::function<void(Tinput4&)>& Act) {
    OpenBooks(Bumon);
    Tinput4* form = ui::TForm::Create<Tinput4>(nullptr);
    driver.AnswerModal<Tinput4>([&](Tinput4& f) {
      Act(f);
      if (f.ModalResult() == ui::mrNone) Click(f.Button6);
    });
    try {
      form->ShowModal();
    } catch (...) {
      form->Release();
      throw;
    }
    form->Release();
  }

  // Focuses the control unless it (or its in-place editor) has the focus already.
  static void Focus(ui::TControl* Control) {
    QWidget* w = QApplication::focusWidget();
    if (w == nullptr || (w != Control->Widget() && !Control->Widget()->isAncestorOf(w))) Control->SetFocus();
  }

  static void Click(ui::TControl* Button) { QTest::mouseClick(Button->Widget(), Qt::LeftButton); }

  // Types Text into column Column of the list's current row and leaves the cell by Tab.
  static void TypeCell(Tinput4& f, int Column, const std::string& Text) {
    Focus(f.DBGrid1);
    f.DBGrid1->SetSelectedIndex(Column);
    Type(QString::fromStdString(Text));
    Key(Qt::Key_Tab);
  }

  // Moves the list to the row of voucher SNo, line Sub_No, as the arrow keys do.
  static void GoToRow(Tinput4& f, int SNo, int Sub_No) {
    Focus(f.DBGrid1);
    db::TDataSet& d = *f.InputMoto;
    d.First();
    while (!d.Eof() && (d.FieldByName("SNo")->AsInteger() != SNo || d.FieldByName("Sub_No")->AsInteger() != Sub_No))
      Key(Qt::Key_Down);
    ASSERT_FALSE(d.Eof()) << SNo << "-" << Sub_No;
  }

  // The shown rows: "SNo-Sub_No date BCode/BHcode receipt payment tekiyou1" with the
  // amounts as the list shows them.
  static std::vector<std::string> Shown(Tinput4& f) {
    std::vector<std::string> rows;
    db::TDataSet& d = *f.InputMoto;
    const db::TBookmark mark = d.GetBookmark();
    for (d.First(); !d.Eof(); d.Next()) {
      auto text = [&](const char* Name) { return d.FieldByName(Name)->DisplayText(); };
      rows.push_back(text("SNo") + "-" + text("Sub_No") + " " + text("hizuke") + " " + text("BCode") + "/" +
                     text("BHcode") + " " + text("Ikingaku") + " " + text("Okingaku") + " " + text("tekiyou1"));
    }
    d.GotoBookmark(mark);
    return rows;
  }

  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }

  // "SNo-Sub_No Lcode/LHcode Lkingaku Rcode/RHcode Rkingaku FlgT" of the stored lines.
  std::vector<std::string> Stored(const std::string& Where = "") {
    std::vector<std::string> lines;
    for (const Row& r : JournalRows(Where))
      lines.push_back(r.at("SNo") + "-" + r.at("Sub_No") + " " + r.at("Lcode") + "/" + r.at("LHcode") + " " +
                      r.at("Lkingaku") + " " + r.at("Rcode") + "/" + r.at("RHcode") + " " + r.at("Rkingaku") +
                      " " + r.at("FlgT"));
    return lines;
  }

  // A one-line voucher of department 3 dated in the period.
  void Cash(int SNo, const std::string& Debit, const std::string& Credit, double Amount,
            rtl::TDateTime Date = rtl::EncodeDate(2024, 6, 5), int Sub_No = 1, int Bumon = 3) {
    AddLine({.SNo = SNo, .Sub_No = Sub_No, .hizuke = Date, .Lcode = Debit, .Lkingaku = Amount,
             .Rcode = Credit, .Rkingaku = Amount, .FlgT = Bumon, .FlgW = 0});
  }

  std::unique_ptr<rtl::FixedClock> clock_;
};

// ---- opening and loading ------------------------------------------------------------------------

TEST_F(CashBookTest, OpensOnTheFirstCashAccountAndListsItsReceiptsAndPayments) {
  AddLine({.SNo = 1, .hizuke = rtl::EncodeDate(2024, 6, 5), .Lcode = "10100", .Lkingaku = 30000,
           .Rcode = "41000", .Rkingaku = 30000, .tekiyou1 = "寄付", .FlgT = 3, .FlgW = 0});
  Cash(2, "52100", "10100", 12345, rtl::EncodeDate(2024, 6, 10));
  // A compound voucher: the cash line has no credit side.
  AddLine({.SNo = 3, .hizuke = rtl::EncodeDate(2024, 6, 12), .Lcode = "10100", .Lkingaku = 5000, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 3, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 6, 12), .Rcode = "41000", .Rkingaku = 5000,
           .FlgT = 3, .FlgW = 0});
  Cash(4, "10100", "41000", 99999, rtl::EncodeDate(2024, 6, 15), 1, 2);  // department 2
  Cash(5, "10100", "41000", 777, rtl::EncodeDate(2024, 4, 30));          // before the period
  const std::vector<Row> before = JournalRows();
  WithForm(3, [&](Tinput4& f) {
    f.FormActivate();
    EXPECT_EQ(f.Caption(), "データパス名【" + DataDir + "】");
    EXPECT_EQ(f.DateEdit1->Text(), "2024/05/01");
    EXPECT_EQ(f.DateEdit2->Text(), "2024/06/30");
    ASSERT_EQ(f.ComboBox1->Items().Count(), 5);
    EXPECT_EQ(f.ComboBox1->Items()[0], "自動按分");
    EXPECT_EQ(f.ComboBox1->Items()[3], "墓地");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 3);
    EXPECT_TRUE(f.ComboBox1->Enabled());
    EXPECT_EQ(f.DBLookupComboBox1->Text(), "現金");
    EXPECT_EQ(f.Edit1->Text(), "10100");
    EXPECT_EQ(f.Edit2->Text(), "");
    EXPECT_EQ(f.DBLookupComboBox2->RowCount(), 0);
    // The account list holds the cash and deposit accounts alone.
    ASSERT_EQ(f.DBLookupComboBox1->RowCount(), 2);
    EXPECT_EQ(f.DBLookupComboBox1->ListText(1, 0), "10200");
    EXPECT_EQ(f.DBLookupComboBox1->ListText(1, 1), "普通預金");
    EXPECT_EQ(f.DBLookupComboBox1->DropDownRows(), 20);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"1-1 2024/06/05 41000/ 30,000  寄付",
                                                  "2-1 2024/06/10 52100/  12,345 "}));
    EXPECT_EQ(f.DBEdit1->Text(), "2");
    ASSERT_EQ(f.DBGrid1->Columns().Count(), 11);
    EXPECT_EQ(f.DBGrid1->Columns()[kReceipt]->Title.Caption, "収入金額");
    EXPECT_EQ(f.DBGrid1->Columns()[kPayment]->Title.Caption, "支出金額");
  });
  EXPECT_EQ(JournalRows(), before) << "a list written back unchanged changes nothing";
}

TEST_F(CashBookTest, ASubAccountShowsItsLinesAndTheCountHoldsTheHiddenOnes) {
  const rtl::TDateTime day = rtl::EncodeDate(2024, 6, 20);
  AddLine({.SNo = 6, .hizuke = day, .Lcode = "10200", .LHcode = "001", .Lkingaku = 1000, .Rcode = "41000",
           .Rkingaku = 1000, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 7, .hizuke = day, .Lcode = "52200", .Lkingaku = 2000, .Rcode = "10200", .RHcode = "002",
           .Rkingaku = 2000, .FlgT = 3, .FlgW = 0});
  // Transfers within the account: within 002, and from 002 to 001.
  AddLine({.SNo = 8, .hizuke = day, .Lcode = "10200", .LHcode = "002", .Lkingaku = 3000, .Rcode = "10200",
           .RHcode = "002", .Rkingaku = 3000, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 9, .hizuke = day, .Lcode = "10200", .LHcode = "001", .Lkingaku = 4000, .Rcode = "10200",
           .RHcode = "002", .Rkingaku = 4000, .FlgT = 3, .FlgW = 0});
  Cash(10, "10100", "41000", 500, day);
  const std::vector<Row> before = JournalRows();
  WithForm(3, [&](Tinput4& f) {
    f.DBLookupComboBox1->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(f.Edit1->Text(), "10200");
    EXPECT_EQ(CashCode, "10200");
    EXPECT_EQ(f.Edit2->Text(), "001") << "the account's first sub-account";
    EXPECT_EQ(f.DBLookupComboBox2->Text(), "本店");
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"6-1 2024/06/20 41000/ 1,000  ", "9-1 2024/06/20 10200/002 4,000  "}));
    EXPECT_EQ(f.DBEdit1->Text(), "4");

    f.DBLookupComboBox2->SetFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(CashHojoCode, "002");
    EXPECT_EQ(f.Edit2->Text(), "002");
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"7-1 2024/06/20 52200/  2,000 ", "8-1 2024/06/20 10200/002 3,000 3,000 ",
                                                  "9-1 2024/06/20 10200/001  4,000 "}));
    EXPECT_EQ(f.DBEdit1->Text(), "4");
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  });
  EXPECT_EQ(JournalRows(), before) << "transfers are written back as they were stored";
}

TEST_F(CashBookTest, TheOtherEditionStartsAtTheSecondAccountAndRightsLockTheDepartment) {
  EditionCode = "Lunetx2";
  RightsCheck = 1;
  EnteredPassword = "";
  WithForm(3, [&](Tinput4& f) {
    EXPECT_EQ(f.Edit1->Text(), "10200");
    EXPECT_EQ(f.Edit2->Text(), "001");
    EXPECT_FALSE(f.ComboBox1->Enabled());
  });
}

// ---- numbering new vouchers ----------------------------------------------------------------------

TEST_F(CashBookTest, ANewVoucherTakesTheNextFreeNumberOfItsSequence) {
  struct Case {
    const char* name;
    int numbering;  // year PM1
    int bumon;
    std::vector<std::pair<int, int>> journal;  // (SNo, FlgT) of stored vouchers
    int expected;
  } cases[] = {
      {"department 3, empty", 1, 3, {}, 30001},
      {"department 0, empty", 1, 0, {}, 990001},
      {"one sequence, empty", 0, 3, {}, 1},
      {"department 3 numbered 1-57 before the switch, department 2 holding 58", 1, 3,
       {{1, 3}, {57, 3}, {58, 2}}, 30058},
      {"department 3 after 30017", 1, 3, {{30017, 3}, {20005, 2}}, 30018},
      {"a numbering neither 0 nor 1 is one sequence", 2, 3, {{30017, 3}, {58, 2}}, 30018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "DELETE FROM denpyou1");
    SetYearHeader({{"PM1", int32_t(c.numbering)}});
    // Department 0 writes apportioned accounts only.
    const std::string other = c.bumon == 0 ? "52300" : "52100";
    for (auto [sno, dept] : c.journal) Cash(sno, other, "10100", 100, rtl::EncodeDate(2024, 6, 1), 1, dept);
    const std::vector<Row> before = JournalRows();
    WithForm(c.bumon, [&](Tinput4& f) {
      Click(f.Button1);
      ASSERT_EQ(f.InputMoto->State(), db::dsInsert);
      EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), c.expected);
      EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 1);
      EXPECT_EQ(f.InputMoto->FieldByName("hizuke")->AsDateTime(),
                c.journal.empty() ? rtl::EncodeDate(2024, 6, 30) : rtl::EncodeDate(2024, 6, 1))
          << "the date of the list's last row, today for an empty list";
      EXPECT_EQ(f.DBGrid1->SelectedIndex(), 2);
      TypeCell(f, 3, other);
      TypeCell(f, kPayment, "2500");
    });
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    const std::string bumon = std::to_string(c.bumon);
    EXPECT_EQ(Stored("SNo = " + std::to_string(c.expected)),
              (std::vector<std::string>{std::to_string(c.expected) + "-1 " + other + "/ 2500 10100/ 2500 " + bumon}));
    EXPECT_EQ(JournalRows("SNo <> " + std::to_string(c.expected)), before) << "every other voucher intact";
  }
}

TEST_F(CashBookTest, ANumberTakenBeforeTheWriteBackMovesTheNewVoucherOn) {
  NumberPerDepartment();
  Cash(30001, "52100", "10100", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 30002);
    TypeCell(f, 3, "41000");
    TypeCell(f, kReceipt, "8000");
    TypeCell(f, 9, "新");
    // Another computer stores voucher 30002 meanwhile.
    AddVoucher(30002, 3, "52200", "10100", 600, "他");
    Click(f.Button5);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    EXPECT_EQ(Shown(f).back(), "30003-1 2024/06/05 41000/ 8,000  新");
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 30003) << "the list stays on the row";
    // Written again, the row edits its own line.
    TypeCell(f, kReceipt, "8100");
    Click(f.Button5);
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"30001-1 52100/ 100 10100/ 100 3", "30002-1 52200/ 600 10100/ 600 3",
                                                "30003-1 10100/ 8100 41000/ 8100 3"}));
  EXPECT_EQ(JournalRows("SNo = 30002").at(0).at("tekiyou1"), "他");
}

TEST_F(CashBookTest, ALineAddedToANewVoucherFollowsItWhenItMovesOn) {
  NumberPerDepartment();
  Cash(30001, "52100", "10100", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    TypeCell(f, 3, "41000");
    TypeCell(f, kReceipt, "8000");
    AddVoucher(30002, 3, "52200", "10100", 600, "他");
    // The write-back before the line moves the voucher to 30003: the line goes there.
    Click(f.Button2);
    ASSERT_EQ(f.InputMoto->State(), db::dsInsert);
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 30003);
    EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 2);
    TypeCell(f, 3, "52100");
    TypeCell(f, kPayment, "300");
  });
  EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
  EXPECT_EQ(Stored("SNo >= 30002"),
            (std::vector<std::string>{"30002-1 52200/ 600 10100/ 600 3", "30003-1 10100/ 8000 41000/ 8000 3",
                                      "30003-2 52100/ 300 10100/ 300 3"}));
}

TEST_F(CashBookTest, AFullRangeRefusesTheNewVoucher) {
  NumberPerDepartment();
  Cash(39999, "52100", "10100", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    EXPECT_EQ(LastBox(), "部門【3】の伝票番号が上限の39999に達しましたので、これ以上登録できません。");
    EXPECT_EQ(f.InputMoto->State(), db::dsBrowse);
    EXPECT_EQ(Shown(f).size(), 1u);
  });
  EXPECT_EQ(Stored().size(), 1u);
}

// ---- lines added to a voucher ------------------------------------------------------------------------

TEST_F(CashBookTest, ALineAddedToAVoucherFollowsItsHighestStoredLine) {
  Cash(5, "52100", "10100", 100, rtl::EncodeDate(2024, 6, 3));
  // Line 19 is no cash line: the list does not show it, yet the new line follows it.
  AddLine({.SNo = 5, .Sub_No = 19, .hizuke = rtl::EncodeDate(2024, 6, 3), .Lcode = "52200", .Lkingaku = 50,
           .Rcode = "21000", .Rkingaku = 50, .FlgT = 3, .FlgW = 0});
  Cash(6, "10100", "41000", 200, rtl::EncodeDate(2024, 6, 9));
  WithForm(3, [&](Tinput4& f) {
    // A row inserted under voucher 5 and left empty: the line goes to voucher 5.
    GoToRow(f, 5, 1);
    Key(Qt::Key_Insert);
    EXPECT_EQ(InsertFromSNo, 5);
    Click(f.Button2);
    ASSERT_EQ(f.InputMoto->State(), db::dsInsert);
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 5);
    EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 20);
    EXPECT_EQ(rtl::DateToStr(f.InputMoto->FieldByName("hizuke")->AsDateTime()), "2024/06/03");
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 3);
    TypeCell(f, 3, "52200");
    TypeCell(f, kPayment, "300");

    // At 20 lines the voucher takes no more: a new voucher starts.
    Click(f.Button2);
    EXPECT_EQ(LastBox(), "枝番号が20を超えますので、新規作成になります。");
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 7);
    EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 1);
  });
  EXPECT_EQ(Stored("SNo = 5"), (std::vector<std::string>{"5-1 52100/ 100 10100/ 100 3", "5-19 52200/ 50 21000/ 50 3",
                                                         "5-20 52200/ 300 10100/ 300 3"}));
  EXPECT_EQ(Stored("SNo = 7"), std::vector<std::string>{}) << "the untouched new row is dropped";
}

TEST_F(CashBookTest, ALineNumberTakenBeforeTheWriteBackMovesAfterTheVoucherLastLine) {
  Cash(5, "52100", "10100", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button2);
    EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 2);
    TypeCell(f, 3, "52200");
    TypeCell(f, kPayment, "300");
    // Another computer adds line 2 to voucher 5 meanwhile.
    Cash(5, "52300", "10100", 40, rtl::EncodeDate(2024, 6, 5), 2);
    Click(f.Button5);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    EXPECT_EQ(Shown(f).back(), "5-3 2024/06/05 52200/  300 ");
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 52100/ 100 10100/ 100 3", "5-2 52300/ 40 10100/ 40 3",
                                                "5-3 52200/ 300 10100/ 300 3"}));
}

TEST_F(CashBookTest, AddingALineToAnEmptyListTellsToStartAVoucher) {
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button2);
    EXPECT_EQ(LastBox(), "伝票がありませんので伝票新規ボタンをクリックしてください。");
    EXPECT_EQ(f.InputMoto->State(), db::dsBrowse);
    EXPECT_EQ(BranchSNo, 0);
  });
}

TEST_F(CashBookTest, TheRowCheckNamesEveryIncompleteRow) {
  NumberPerDepartment();
  Cash(30001, "10100", "41000", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    Key(Qt::Key_Up);  // the new row, without account and amount, goes into the list
    EXPECT_EQ(f.DBEdit1->Text(), "2") << "the count follows a posted row";
    f.WTBCheck();
    EXPECT_EQ(LastBox(), "300021は伝票が不備です。");
    EXPECT_EQ(RowIncomplete, 1);
    GoToRow(f, 30002, 1);
    TypeCell(f, 3, "52100");
    TypeCell(f, kPayment, "40");
  });
  EXPECT_EQ(Stored("SNo = 30002"), (std::vector<std::string>{"30002-1 52100/ 40 10100/ 40 3"}));
}

// By keyboard the window is walked from top to bottom: Ctrl+Tab leaves a new row of the
// list for the commands under it, Shift+Tab from the selectors at the top does not fall
// into the list under them; F7, the key the write-back button shows, writes the rows back
// at once.
TEST_F(CashBookTest, TheKeysWalkTheWindowDownwardAndF7WritesTheListBack) {
  NumberPerDepartment();
  Cash(30001, "10100", "41000", 100);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    TypeCell(f, 3, "52100");
    TypeCell(f, kPayment, "40");
    ASSERT_TRUE(f.DBGrid1->Widget()->isAncestorOf(QApplication::focusWidget()) || f.DBGrid1->Focused());
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(f.Button1->Focused()) << "the first command under the list";
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    EXPECT_FALSE(f.DBGrid1->Widget() == at || f.DBGrid1->Widget()->isAncestorOf(at)) << "not back into the list";
    EXPECT_TRUE(f.Panel2->Widget()->isAncestorOf(at)) << "round to the commands at the bottom";
    EXPECT_NE(f.Button5->Caption().find("F7"), std::string::npos);
    EXPECT_TRUE(Stored("SNo = 30002").empty());
    Key(Qt::Key_F7);
    EXPECT_EQ(Stored("SNo = 30002"), (std::vector<std::string>{"30002-1 52100/ 40 10100/ 40 3"}));
  });
}

// ---- deleting -------------------------------------------------------------------------------------

TEST_F(CashBookTest, DeletingALineRenumbersTheRestOfItsVoucher) {
  for (int sub = 1; sub <= 3; ++sub) Cash(5, "52100", "10100", 100 * sub, rtl::EncodeDate(2024, 6, 3), sub);
  Cash(6, "10100", "41000", 900);
  WithForm(3, [&](Tinput4& f) {
    GoToRow(f, 6, 1);
    TypeCell(f, 9, "未");
    GoToRow(f, 5, 2);
    driver.AnswerBoxWithReturn();  // a hurried Return answers No
    Click(f.Button3);
    EXPECT_EQ(LastBox(), "5-2の伝票を削除してもよいですか？");
    EXPECT_EQ(Stored().size(), 4u);
    // Declined, the list is not reloaded: the row typed into and not written stays.
    EXPECT_EQ(Shown(f).size(), 4u);
    EXPECT_EQ(Shown(f).back(), "6-1 2024/06/05 41000/ 900  未");

    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"5-1 2024/06/03 52100/  100 ", "5-2 2024/06/03 52100/  300 ",
                                                  "6-1 2024/06/05 41000/ 900  未"}));
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 52100/ 100 10100/ 100 3", "5-2 52100/ 300 10100/ 300 3",
                                                "6-1 10100/ 900 41000/ 900 3"}));
}

TEST_F(CashBookTest, TheListsDeleteKeyDeletesTheLineAtOnceWithoutRenumbering) {
  for (int sub = 1; sub <= 3; ++sub) Cash(5, "52100", "10100", 100 * sub, rtl::EncodeDate(2024, 6, 3), sub);
  WithForm(3, [&](Tinput4& f) {
    GoToRow(f, 5, 2);
    driver.AnswerBox(ui::mrOk);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 52100/ 100 10100/ 100 3", "5-3 52100/ 300 10100/ 300 3"}));
  });
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(CashBookTest, DeletingANewRowLeavesTheLinesUnderItsNumberAlone) {
  NumberPerDepartment();
  const rtl::TDateTime day = rtl::EncodeDate(2024, 6, 8);
  WithForm(3, [&](Tinput4& f) {
    Click(f.Button1);
    TypeCell(f, 3, "41000");
    TypeCell(f, kReceipt, "100");
    Key(Qt::Key_Up);  // the row is posted to the list, not yet written
    // Another computer stores voucher 30001 meanwhile; the list's row is still new.
    Cash(30001, "52200", "10100", 600, day, 1);
    Cash(30001, "52200", "10100", 700, day, 3);
    GoToRow(f, 30001, 1);
    driver.AnswerBox(ui::mrYes);
    Click(f.Button3);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"30001-1 2024/06/08 52200/  600 ", "30001-3 2024/06/08 52200/  700 "}));
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"30001-1 52200/ 600 10100/ 600 3", "30001-3 52200/ 700 10100/ 700 3"}));
}

// ---- the write-back ---------------------------------------------------------------------------------

TEST_F(CashBookTest, AnEditedLineKeepsTheColumnsTheListDoesNotHold) {
  AddLine({.SNo = 5, .hizuke = rtl::EncodeDate(2024, 6, 3), .Lcode = "52100", .Lkingaku = 100, .Rcode = "10100",
           .Rkingaku = 100, .LflgS = 2, .FlgT = 3, .FlgU = 1, .FlgV = 1, .FlgW = 2});
  WithForm(3, [&](Tinput4& f) {
    TypeCell(f, kPayment, "150");
    TypeCell(f, 9, "修正");
  });
  const std::vector<Row> rows = JournalRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Lkingaku"), "150");
  EXPECT_EQ(rows[0].at("Rkingaku"), "150");
  EXPECT_EQ(rows[0].at("tekiyou1"), "修正");
  EXPECT_EQ(rows[0].at("FlgU"), "1");
  EXPECT_EQ(rows[0].at("FlgV"), "1");
  EXPECT_EQ(rows[0].at("FlgW"), "2");
  EXPECT_EQ(rows[0].at("LflgS"), "2");
}

TEST_F(CashBookTest, AFaultyRowStopsTheWriteBackAndEveryActionThatAskedForIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> typed;  // (column, text) into the second row
    std::string message;
  } cases[] = {
      {"a receipt and a payment", {{kReceipt, "1000"}, {kPayment, "500"}}, "6-1は伝票が不備です。"},
      {"no other account", {{3, ""}}, "6-1は伝票が不備です。"},
      // An account kept by sub-accounts, posted without one, is marked "???".
      {"a sub-account marked wrong", {{3, "10200"}}, "6-1補助科目コードが不正です。"},
      // The voucher save's own check, on the voucher as the write-back would leave it.
      {"an account the chart does not hold", {{3, "99999"}},
       "6-1の借方科目コード【99999】は勘定科目にありませんので、登録できません。"},
      {"a heading of the chart", {{3, "52000"}},
       "6-1の借方科目コード【52000】は仕訳に使えない科目（見出し・計算行）ですので、登録できません。"},
      {"a description wider than the journal keeps", {{9, std::string(41, 'x')}},
       "6-1の摘要１「" + std::string(40, 'x') + "…」は半角40文字（全角20文字）を超えていますので、登録できません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "DELETE FROM denpyou1");
    Cash(5, "10100", "41000", 100);
    Cash(6, "52100", "10100", 200);
    Cash(7, "52200", "10100", 300);
    const std::vector<Row> before = JournalRows();
    const size_t boxes = driver.Boxes().size();
    failOnDriverError = false;
    EXPECT_THROW(WithForm(3, [&](Tinput4& f) {
      GoToRow(f, 5, 1);
      TypeCell(f, 9, "先");
      GoToRow(f, 6, 1);
      for (const auto& [column, text] : c.typed) {
        f.DBGrid1->SetSelectedIndex(column);
        if (text.empty()) {  // the cell's text selected and erased
          Key(Qt::Key_F2);
          Key(Qt::Key_Backspace);
          Key(Qt::Key_Tab);
        } else {
          TypeCell(f, column, text);
        }
      }
      GoToRow(f, 7, 1);
      TypeCell(f, 9, "後");
      Click(f.Button6);
      EXPECT_EQ(LastBox(), c.message);
      EXPECT_EQ(f.ModalResult(), ui::mrNone) << "閉じる keeps the form open";
      EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 6) << "the list shows the faulty row";
      EXPECT_EQ(Shown(f).size(), 3u);

      // Changing a selector is refused alike and the list stays.
      f.DBLookupComboBox1->SetFocus();
      Key(Qt::Key_Down);
      EXPECT_EQ(LastBox(), c.message);
      EXPECT_EQ(f.Edit1->Text(), "10100");
      EXPECT_EQ(f.DBLookupComboBox1->Text(), "現金");
      f.ComboBox1->SetFocus();
      Key(Qt::Key_Down);
      EXPECT_EQ(f.ComboBox1->ItemIndex(), 3);
      EXPECT_EQ(BumonID, 3) << "the program's department stays";
      Click(f.Button3);  // refused before its question
      EXPECT_EQ(LastBox(), "削除処理がうまくできませんでした。");
      EXPECT_EQ(Shown(f).size(), 3u);
      // Closed by the window frame, it stays open as well.
      f.Widget()->close();
    }),
                 rtl::EAbort);
    failOnDriverError = true;
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.back().find("refused to close"), std::string::npos) << failures.back();
    failures.clear();
    EXPECT_GT(driver.Boxes().size(), boxes);
    // The rows before the faulty one are written, the faulty one and those after are not.
    const std::vector<Row> after = JournalRows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].at("tekiyou1"), "先");
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
  }
}

TEST_F(CashBookTest, ClosingByTheWindowFrameWritesTheRowsBack) {
  Cash(5, "10100", "41000", 100);
  WithForm(3, [&](Tinput4& f) {
    TypeCell(f, kReceipt, "120");
    f.Widget()->close();
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 10100/ 120 41000/ 120 3"}));
}

TEST_F(CashBookTest, AWriteBackBrokenOffHalfWayWritesNothingAndKeepsTheList) {
  Cash(5, "10100", "41000", 100);
  Cash(6, "52100", "10100", 200);
  Cash(7, "52200", "10100", 300);
  // The folder's files as they stand: a write-back that fails leaves them byte for byte.
  auto journalFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("denpyou1.", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  WithForm(3, [&](Tinput4& f) {
    const auto before = journalFiles();
    ASSERT_FALSE(before.empty());
    for (int sno : {5, 6, 7}) {
      GoToRow(f, sno, 1);
      TypeCell(f, 9, "書換");
    }
    const std::vector<std::string> listed = Shown(f);
    int posts = 0;
    FailurePoint = [&](const std::string& Point) {
      if (Point != "denpyou1 write-back" || ++posts != 2) return;
      kolvex::EKOLVEXEngineError full(kolvex::KOLVEX_WRITEERR);
      full.OSErrorCode = ENOSPC;
      full.ErrorTableName = "denpyou1";
      throw full;
    };
    Click(f.Button5);
    FailurePoint = nullptr;
    // The cause in Japanese, the engine's own text kept below it.
    EXPECT_TRUE(LastBox().starts_with(
        "データの書込みに失敗しましたので、一覧の行はどれも書き込んでいません。\r[エラー] "
        "ディスクの空き容量が足りないため、書き込めませんでした（テーブル【denpyou1】）。"))
        << LastBox();
    EXPECT_NE(LastBox().find("（詳細: KOLVEX Engine Error # 9218"), std::string::npos) << LastBox();
    EXPECT_TRUE(f.WriteBackStopped());
    f.Denpyou1TB->Close();
    EXPECT_EQ(journalFiles(), before);
    EXPECT_EQ(Shown(f), listed);
  });
  // Closing writes the list once more, now whole.
  for (const Row& r : JournalRows()) EXPECT_EQ(r.at("tekiyou1"), "書換");
}

// ---- the selectors ----------------------------------------------------------------------------------

TEST_F(CashBookTest, ADepartmentOrPeriodChangedReloadsTheList) {
  Cash(5, "10100", "41000", 100, rtl::EncodeDate(2024, 6, 3), 1, 3);
  Cash(6, "10100", "41000", 200, rtl::EncodeDate(2024, 6, 4), 1, 2);
  Cash(7, "10100", "41000", 300, rtl::EncodeDate(2024, 4, 4), 1, 2);
  WithForm(3, [&](Tinput4& f) {
    f.ComboBox1->SetFocus();
    Key(Qt::Key_Down);  // the summary department 4 is refused
    EXPECT_EQ(LastBox(), "ここは入力部門ではないので、選択できません。");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 3);
    EXPECT_EQ(Shown(f).size(), 1u);
    Key(Qt::Key_Up);
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 2);
    EXPECT_EQ(CashBumonCode, "2");
    EXPECT_EQ(BumonID, 2);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"6-1 2024/06/04 41000/ 200  "}));

    f.DateEdit1->SetFocus();
    f.DateEdit1->SelectAll();
    Type("2024/04/01");
    Key(Qt::Key_Tab);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"6-1 2024/06/04 41000/ 200  ", "7-1 2024/04/04 41000/ 300  "}));
  });
}

// ---- the voucher form ----------------------------------------------------------------------------------

TEST_F(CashBookTest, TheVoucherFormOpensInNewModeAndTheListShowsWhatItSaved) {
  Cash(5, "10100", "41000", 100);
  TScopedFormRegistration voucherForm("TInput3", [](db::TComponent* Owner) -> ui::TForm* {
    return ui::TForm::Create<TInput3>(Owner);
  });
  WithForm(3, [&](Tinput4& f) {
    TypeCell(f, kReceipt, "110");
    VoucherEntryFlag = 0;
    driver.AnswerModal<TInput3>([&](TInput3& v) {
      EXPECT_EQ(v.Label12->Caption(), "新規登録モード");
      EXPECT_EQ(Stored("SNo = 5").at(0), "5-1 10100/ 110 41000/ 110 3") << "written back first";
      v.Edit4->SetText("2024");
      v.Edit5->SetText("6");
      v.Edit6->SetText("7");
      db::TDataSet& w = *v.DenpyoWTB;
      w.First();
      w.Edit();
      w.FieldByName("Lcode")->SetAsString("52200");
      w.FieldByName("LKingaku")->SetAsString("700");
      w.FieldByName("Rcode")->SetAsString("10100");
      w.FieldByName("RKingaku")->SetAsString("700");
      w.FieldByName("flgT")->SetAsString("3");
      w.Post();
      v.BitBtn6CliCk();
      v.SetModalResult(ui::mrOk);
    });
    Click(f.Button4);
    EXPECT_EQ(VoucherEntryFlag, 1);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"5-1 2024/06/05 41000/ 110  ", "6-1 2024/06/07 52200/  700 "}));
  });
}

TEST_F(CashBookTest, TheChosenAccountAndSubAccountStayAfterTheVoucherForm) {
  const rtl::TDateTime day = rtl::EncodeDate(2024, 6, 20);
  AddLine({.SNo = 7, .hizuke = day, .Lcode = "52200", .Lkingaku = 2000, .Rcode = "10200", .RHcode = "002",
           .Rkingaku = 2000, .FlgT = 3, .FlgW = 0});
  TScopedFormRegistration voucherForm("TInput3", [](db::TComponent* Owner) -> ui::TForm* {
    return ui::TForm::Create<TInput3>(Owner);
  });
  WithForm(3, [&](Tinput4& f) {
    f.DBLookupComboBox1->SetFocus();
    Key(Qt::Key_Down);
    f.DBLookupComboBox2->SetFocus();
    Key(Qt::Key_Down);
    ASSERT_EQ(f.Edit2->Text(), "002");
    driver.AnswerModal<TInput3>([&](TInput3& v) {
      EXPECT_EQ(v.Label12->Caption(), "新規登録モード");
      v.SetModalResult(ui::mrOk);
    });
    Click(f.Button4);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    EXPECT_EQ(f.Edit1->Text(), "10200");
    EXPECT_EQ(f.Edit2->Text(), "002");
    EXPECT_EQ(f.DBLookupComboBox2->Text(), "支店");
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"7-1 2024/06/20 52200/  2,000 "}));
    // Both lists still offer their rows.
    f.DBLookupComboBox2->SetFocus();
    Key(Qt::Key_Up);
    EXPECT_EQ(f.Edit2->Text(), "001");
  });
}

// ---- entering rows: the Enter walk, the pickers and the description box -------------------------------

// Stands in for the description box: what it was handed, and the description chosen.
class DescriptionBoxDouble : public ui::TForm {
 public:
  using ui::TForm::TForm;
  std::string ClassName() const override { return "DescriptionBoxDouble"; }
};

class CashEntryTest : public CashBookTest {
 protected:
  // The picker's code at the row it was shown on, then the row the user leaves it on
  // (Choose empty: where it was shown).
  template <class TPicker>
  void AnswerPicker(const char* Field, std::string& ShownAt, const std::string& Choose = "",
                    std::vector<std::string>* Rows = nullptr) {
    driver.AnswerModal<TPicker>([=, &ShownAt](TPicker& p) {
      db::TDataSet& t = *p.Table1;
      ShownAt = t.FieldByName(Field)->AsString();
      if (Rows) {
        for (t.First(); !t.Eof(); t.Next()) Rows->push_back(t.FieldByName(Field)->AsString());
      }
      if (!Choose.empty()) { EXPECT_TRUE(t.Locate(Field, db::Variant(Choose), {})); }
      p.SetModalResult(ui::mrOk);
    });
  }
  // Types Text into the cell and presses Enter.
  static void Enter(Tinput4& f, int Column, const std::string& Text = "") {
    Focus(f.DBGrid1);
    f.DBGrid1->SetSelectedIndex(Column);
    if (!Text.empty()) Type(QString::fromStdString(Text));
    Key(Qt::Key_Return);
  }

  TScopedFormRegistration descriptions{"Ttekiyou", [](db::TComponent* O) -> ui::TForm* {
                                         return ui::TForm::Create<DescriptionBoxDouble>(O);
                                       }};
};

TEST_F(CashEntryTest, EnterInTheOtherAccountTakesAFullCodeOrOpensThePickerAndGoesToItsAmount) {
  struct Case {
    const char* name;
    int bumon;
    std::string typed;
    bool picker;            // the account picker opens
    std::string pickerAt;   // the code it was shown at
    std::string box;        // the message shown, if any
    std::string code;       // BCode afterwards
    int column;             // the column selected afterwards
  } cases[] = {
      {"an income account typed in full", 3, "41000", false, "", "", "41000", kReceipt},
      {"an expense account typed in full", 3, "52100", false, "", "", "52100", kPayment},
      {"a part of a code", 3, "521", true, "52100", "", "52100", kPayment},
      {"no code in a department of its own", 0, "52100", false, "", "この科目は按分対象科目ではありません。", "", 3},
      {"an apportioned account in department 0", 0, "52300", false, "", "", "52300", kPayment},
      {"no account", 3, "99999", false, "", "", "99999", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("AAA", "DELETE FROM denpyou1");
    WithForm(c.bumon, [&](Tinput4& f) {
      Click(f.Button1);
      std::string shownAt;
      if (c.picker) AnswerPicker<Tkamoku_SEL>("code", shownAt);
      const size_t boxes = driver.Boxes().size();
      Enter(f, 3, c.typed);
      EXPECT_EQ(driver.PendingAnswers(), 0);
      EXPECT_EQ(shownAt, c.pickerAt);
      EXPECT_EQ(f.InputMoto->FieldByName("BCode")->AsString(), c.code);
      EXPECT_EQ(LastBCode, c.picker ? c.pickerAt : c.typed) << "a refused account is still the last one entered";
      EXPECT_EQ(f.DBGrid1->SelectedIndex(), c.column);
      if (c.box.empty()) { EXPECT_EQ(driver.Boxes().size(), boxes) << LastBox(); }
      else EXPECT_EQ(LastBox(), c.box);
      f.InputMoto->Cancel();
    });
  }
}

// Escape in a picker opened from the code or sub-code cell took the row under the
// picker's cursor and went on to the amount: the cell keeps what it held and the cursor
// stays in it; Enter on a choice goes on as before.
TEST_F(CashEntryTest, EscapeInAPickerOpenedFromACodeCellKeepsTheCell) {
  struct Case {
    const char* name;
    int column;           // the cell Enter is pressed in
    std::string typed;    // typed into the code cell first ("10200" leads on to its sub-accounts)
    Qt::Key answer;       // pressed in the picker
    std::string code, sub;  // BCode and BHcode afterwards
    int columnAfter;
  } cases[] = {
      {"a part of a code, Escape", 3, "521", Qt::Key_Escape, "521", "", 3},
      {"a part of a code, Enter", 3, "521", Qt::Key_Return, "52100", "", kPayment},
      {"an empty code, Escape", 3, "", Qt::Key_Escape, "", "", 3},
      {"an empty code, Enter", 3, "", Qt::Key_Return, "10100", "", kPayment},
      {"the sub-account after the code, Escape", 3, "10200", Qt::Key_Escape, "10200", "", 5},
      {"the sub-account after the code, Enter", 3, "10200", Qt::Key_Return, "10200", "001", kPayment},
      {"an empty sub-account cell, Escape", 5, "", Qt::Key_Escape, "10200", "", 5},
      {"an empty sub-account cell, Enter", 5, "", Qt::Key_Return, "10200", "001", kPayment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithForm(3, [&](Tinput4& f) {
      Click(f.Button1);
      LastBCode.clear();
      if (c.column == 5) {
        f.InputMoto->Edit();
        f.InputMoto->FieldByName("BCode")->SetAsString("10200");
      }
      if (c.typed == "10200" || c.column == 5)
        driver.AnswerModal<Thojo_SEL>([&](Thojo_SEL&) { Key(c.answer); });
      else
        driver.AnswerModal<Tkamoku_SEL>([&](Tkamoku_SEL&) { Key(c.answer); });
      Enter(f, c.column, c.typed);
      EXPECT_EQ(driver.PendingAnswers(), 0) << "the picker opened";
      EXPECT_EQ(f.InputMoto->FieldByName("BCode")->AsString(), c.code);
      EXPECT_EQ(f.InputMoto->FieldByName("BHcode")->AsString(), c.sub);
      EXPECT_EQ(f.DBGrid1->SelectedIndex(), c.columnAfter);
      f.InputMoto->Cancel();
    });
  }
}

// An amount past 999,999,999,999 yen (12 digits) typed into either amount column is
// refused by Enter with a message naming it, and the cursor stays in its cell; the
// largest amount goes on to the next column.
TEST_F(CashEntryTest, AnAmountPastTwelveDigitsStaysInItsCellWithAMessage) {
  struct Case {
    int column;
    const char* typed;
    bool refused;
  } cases[] = {{kReceipt, "999999999999", false},
               {kReceipt, "1000000000000", true},
               {kPayment, "999999999999", false},
               {kPayment, "1000000000000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.typed);
    Exec("AAA", "DELETE FROM denpyou1");
    WithForm(3, [&](Tinput4& f) {
      Click(f.Button1);
      const size_t boxes = driver.Boxes().size();
      Enter(f, c.column, c.typed);
      if (c.refused) {
        ASSERT_EQ(driver.Boxes().size(), boxes + 1);
        EXPECT_NE(LastBox().find("「1,000,000,000,000」は扱える金額 999,999,999,999円（12桁）"), std::string::npos)
            << LastBox();
        EXPECT_EQ(f.DBGrid1->SelectedIndex(), c.column);
      } else {
        EXPECT_EQ(driver.Boxes().size(), boxes) << LastBox();
        EXPECT_EQ(f.DBGrid1->SelectedIndex(), c.column + 1);
      }
      f.InputMoto->Cancel();
    });
  }
}

TEST_F(CashEntryTest, TheWalkThroughARowOpensThePickersAtTheLastAccountAndHandsThePairToTheDescriptionBox) {
  WithForm(3, [&](Tinput4& f) {
    // A receipt: the description box is handed cash first, then the other account.
    Click(f.Button1);
    Enter(f, 3, "41000");
    EXPECT_EQ(f.InputMoto->FieldByName("kamokumei")->AsString(), "寄付金収入");
    Enter(f, kReceipt, "30000");
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), kPayment);
    Enter(f, kPayment);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 9);
    std::string handed;
    driver.AnswerModal<DescriptionBoxDouble>([&](DescriptionBoxDouble& box) {
      handed = EntryExchange[0] + "," + EntryExchange[1] + "," + BumonCode + "," + EntryExchange[8];
      EntryExchange[8] = "寄付　本堂";
      box.SetModalResult(ui::mrOk);
    });
    BumonCode = "1";
    Enter(f, 9);
    EXPECT_EQ(handed, "10100,41000,3,");
    EXPECT_EQ(f.InputMoto->FieldByName("tekiyou1")->AsString(), "寄付　本堂");
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 10);
    Enter(f, 10);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 0) << "from the last column back to the first";

    // A payment: an empty code opens the picker at the account last entered; the box is
    // handed the other account first.
    Click(f.Button1);
    std::string shownAt;
    AnswerPicker<Tkamoku_SEL>("code", shownAt, "52100");
    Enter(f, 3);
    EXPECT_EQ(shownAt, "41000");
    EXPECT_EQ(LastBCode, "52100");
    Enter(f, kPayment, "1000");
    driver.AnswerModal<DescriptionBoxDouble>([&](DescriptionBoxDouble& box) {
      handed = EntryExchange[0] + "," + EntryExchange[1];
      EntryExchange[8] = "文具";
      box.SetModalResult(ui::mrOk);
    });
    Enter(f, 9);
    EXPECT_EQ(handed, "52100,10100");
    // A row with a description goes on without the box.
    Enter(f, 9);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 10);

    // An account kept by sub-accounts: the sub-account picker holds its sub-accounts
    // alone; an expense goes on to the payment column.
    Click(f.Button1);
    std::vector<std::string> rows;
    AnswerPicker<Thojo_SEL>("hojo_CD", shownAt, "002", &rows);
    Enter(f, 3, "10200");
    EXPECT_EQ(rows, (std::vector<std::string>{"001", "002"}));
    EXPECT_EQ(f.InputMoto->FieldByName("BHcode")->AsString(), "002");
    EXPECT_EQ(f.InputMoto->FieldByName("hojomei")->AsString(), "支店");
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), kPayment);
    // Enter on an empty sub-account runs the same step.
    f.InputMoto->FieldByName("BHcode")->Clear();
    AnswerPicker<Thojo_SEL>("hojo_CD", shownAt, "001");
    Enter(f, 5);
    EXPECT_EQ(f.InputMoto->FieldByName("BHcode")->AsString(), "001");
    Enter(f, kPayment, "700");
    f.InputMoto->Post();

    // Left arrow and clicks into the name columns.
    Focus(f.DBGrid1);
    f.DBGrid1->SetSelectedIndex(5);
    Key(Qt::Key_Left);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 4);
    f.DBGrid1->OnCellClick(f.DBGrid1->Columns()[4]);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 5);
    f.DBGrid1->OnCellClick(f.DBGrid1->Columns()[6]);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 7);
    EXPECT_EQ(driver.PendingAnswers(), 0);
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1-1 10100/ 30000 41000/ 30000 3", "2-1 52100/ 1000 10100/ 1000 3",
                                                "3-1 10200/001 700 10100/ 700 3"}));
  EXPECT_EQ(JournalRows()[0].at("tekiyou1"), "寄付　本堂");
}

TEST_F(CashEntryTest, EnterOnARowJustInsertedAsksWhetherItContinuesTheVoucher) {
  Cash(5, "10100", "41000", 100, rtl::EncodeDate(2024, 6, 3));
  WithForm(3, [&](Tinput4& f) {
    GoToRow(f, 5, 1);
    Key(Qt::Key_Insert);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 0) << "a new row starts in the first column";
    driver.AnswerBox(ui::mrYes);
    Enter(f, 0);
    EXPECT_EQ(LastBox(), "枝番追加ですか？");
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 5);
    EXPECT_EQ(f.InputMoto->FieldByName("Sub_No")->AsInteger(), 2);
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 3);
    f.InputMoto->Cancel();

    Key(Qt::Key_Insert);
    driver.AnswerBox(ui::mrNo);
    Enter(f, 0);
    EXPECT_EQ(f.InputMoto->FieldByName("SNo")->AsInteger(), 6) << "a new voucher";
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 2);
    f.InputMoto->Cancel();
  });
}

// ---- the row checks ---------------------------------------------------------------------------------------

TEST_F(CashEntryTest, TheRowChecksMendTheSubAccountAndKeepAVoucherOnOneDate) {
  Cash(5, "52100", "10100", 100, rtl::EncodeDate(2024, 6, 3));
  Cash(5, "52200", "10100", 200, rtl::EncodeDate(2024, 6, 3), 2);
  Cash(6, "52100", "10100", 300, rtl::EncodeDate(2024, 6, 4));
  WithForm(3, [&](Tinput4& f) {
    // A sub-account on an account without any goes, with the message.
    GoToRow(f, 6, 1);
    TypeCell(f, 5, "001");
    Key(Qt::Key_Up);
    EXPECT_EQ(LastBox(), "6-1 この科目には補助コードはありませんので、補助コードを削除します。");
    GoToRow(f, 6, 1);
    EXPECT_EQ(f.InputMoto->FieldByName("BHcode")->AsString(), "");

    // A new date on one line of a two-line voucher goes back to the first line's.
    GoToRow(f, 5, 2);
    TypeCell(f, 2, "2024/06/09");
    Key(Qt::Key_Down);
    EXPECT_EQ(LastBox(), "5-2同じ伝票番号には同じ日付で入力してください。");
    GoToRow(f, 5, 2);
    EXPECT_EQ(f.InputMoto->FieldByName("hizuke")->AsDateTime(), rtl::EncodeDate(2024, 6, 3));
    EXPECT_EQ(f.DBGrid1->SelectedIndex(), 2);

    // A one-line voucher takes it.
    const size_t boxes = driver.Boxes().size();
    GoToRow(f, 6, 1);
    TypeCell(f, 2, "2024/06/09");
    Key(Qt::Key_Up);
    EXPECT_EQ(driver.Boxes().size(), boxes) << LastBox();
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 52100/ 100 10100/ 100 3", "5-2 52200/ 200 10100/ 200 3",
                                                "6-1 52100/ 300 10100/ 300 3"}));
  const std::vector<Row> rows = JournalRows();
  EXPECT_EQ(rows[1].at("hizuke"), "2024/06/03");
  EXPECT_EQ(rows[2].at("hizuke"), "2024/06/09");
}

TEST_F(CashEntryTest, AnAccountKeptBySubAccountsWithoutOneIsMarkedAndStopsTheWriteBack) {
  Cash(5, "52100", "10100", 100, rtl::EncodeDate(2024, 6, 3));
  const std::vector<Row> before = JournalRows();
  WithForm(3, [&](Tinput4& f) {
    GoToRow(f, 5, 1);
    TypeCell(f, 3, "10200");
    Click(f.Button5);
    ASSERT_GE(driver.Boxes().size(), 2u);
    EXPECT_EQ(driver.Boxes()[driver.Boxes().size() - 2].Text, "5-1不正な補助コードです。もしくは補助コードがありません。");
    EXPECT_EQ(LastBox(), "5-1補助科目コードが不正です。");
    EXPECT_EQ(f.InputMoto->FieldByName("BHcode")->AsString(), "???");
    EXPECT_EQ(HojoCodeError, 1);
    // Mended, the row is written.
    TypeCell(f, 5, "002");
    Click(f.Button5);
    EXPECT_EQ(HojoCodeError, 0);
  });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"5-1 10200/002 100 10100/ 100 3"}));
}

// ---- the balances, the print, the export and the help link ---------------------------------------------

class CashBalanceTest : public CashBookTest {
 protected:
  // The lines of department 3 around the period 2024-06-01 to 06-30, opening 50,000.
  void SetUp() override {
    CashBookTest::SetUp();
    SetDeptAccount(3, "10100", {{"期首繰越", db::Variant(db::DoubleToCurrency(50000))}});
    Cash(1, "10100", "41000", 20000, rtl::EncodeDate(2024, 5, 10));
    Cash(2, "52100", "10100", 8000, rtl::EncodeDate(2024, 5, 20));
    AddLine({.SNo = 3, .hizuke = rtl::EncodeDate(2024, 6, 5), .Lcode = "10100", .Lkingaku = 30000,
             .Rcode = "41000", .Rkingaku = 30000, .tekiyou1 = "寄付", .FlgT = 3, .FlgW = 0});
    Cash(4, "52100", "10100", 12345, rtl::EncodeDate(2024, 6, 10));
    Cash(5, "52200", "10100", 1000, rtl::EncodeDate(2024, 6, 12));
    // A compound voucher: its cash line has a debit alone and is not listed.
    AddLine({.SNo = 6, .hizuke = rtl::EncodeDate(2024, 6, 15), .Lcode = "10100", .Lkingaku = 5000, .FlgT = 3,
             .FlgW = 0});
    AddLine({.SNo = 6, .Sub_No = 2, .hizuke = rtl::EncodeDate(2024, 6, 15), .Rcode = "41000", .Rkingaku = 5000,
             .FlgT = 3, .FlgW = 0});
    Cash(7, "10100", "41000", 99999, rtl::EncodeDate(2024, 6, 16), 1, 2);  // department 2
  }

  static void SetPeriodStart(Tinput4& f, const std::string& Date) {
    f.DateEdit1->SetFocus();
    f.DateEdit1->SelectAll();
    Type(QString::fromStdString(Date));
    Key(Qt::Key_Tab);
  }

  static std::vector<std::string> Figures(Tinput4& f) {
    return {f.Label12->Caption(), f.Label13->Caption(), f.Label14->Caption(), f.Label15->Caption()};
  }
};

TEST_F(CashBalanceTest, TheFiguresSumTheJournalBeforeAndInThePeriodOfEveryListShown) {
  WithForm(3, [&](Tinput4& f) {
    // On opening, before any recalculation, the default period's: every line lies in it,
    // so the opening is carried and the year's receipts and payments follow.
    const std::vector<std::string> year = {"    50,000", "    55,000", "    21,345", "    83,655"};
    EXPECT_EQ(Figures(f), year);
    SetPeriodStart(f, "2024/06/01");
    ASSERT_EQ(Shown(f).size(), 3u);
    // Opening 50,000 + 20,000 − 8,000; receipts 30,000 + 5,000 (the compound line too);
    // payments 12,345 + 1,000; balance 62,000 + 35,000 − 13,345.
    const std::vector<std::string> june = {"    62,000", "    35,000", "    13,345", "    83,655"};
    EXPECT_EQ(Figures(f), june) << "the reloaded list's figures";
    Click(f.Button7);
    EXPECT_EQ(Figures(f), june);
    EXPECT_EQ(f.Label8->Caption(), "繰越金");
    EXPECT_EQ(f.Label11->Caption(), "残高");

    // From the year's start the carried figure is the opening.
    SetPeriodStart(f, "2024/04/01");
    EXPECT_EQ(Shown(f).size(), 5u);
    EXPECT_EQ(Figures(f), year);
  });
}

TEST_F(CashBalanceTest, WithASubAccountTheOpeningComesFromItsRowAndOnlyItsLinesCount) {
  Exec("AAA", "UPDATE Mhojokamoku SET \"期首繰越\" = 7000 WHERE B_ID = 3 AND kamoku_CD = '10200' AND hojo_CD = '001'");
  SetDeptAccount(3, "10200", {{"期首繰越", db::Variant(db::DoubleToCurrency(90000))}});
  AddLine({.SNo = 20, .hizuke = rtl::EncodeDate(2024, 5, 2), .Lcode = "10200", .LHcode = "001", .Lkingaku = 1000,
           .Rcode = "41000", .Rkingaku = 1000, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 21, .hizuke = rtl::EncodeDate(2024, 6, 2), .Lcode = "10200", .LHcode = "002", .Lkingaku = 500,
           .Rcode = "41000", .Rkingaku = 500, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 22, .hizuke = rtl::EncodeDate(2024, 6, 3), .Lcode = "52100", .Lkingaku = 300, .Rcode = "10200",
           .RHcode = "001", .Rkingaku = 300, .FlgT = 3, .FlgW = 0});
  AddLine({.SNo = 23, .hizuke = rtl::EncodeDate(2024, 6, 4), .Lcode = "52100", .Lkingaku = 40, .Rcode = "10200",
           .RHcode = "002", .Rkingaku = 40, .FlgT = 3, .FlgW = 0});
  WithForm(3, [&](Tinput4& f) {
    f.DBLookupComboBox1->SetFocus();
    Key(Qt::Key_Down);
    ASSERT_EQ(f.Edit2->Text(), "001");
    SetPeriodStart(f, "2024/06/01");
    Click(f.Button7);
    // 7,000 + 1,000 carried; 300 paid; 002's lines and the account's own opening left out.
    EXPECT_EQ(Figures(f), (std::vector<std::string>{"     8,000", "         0", "       300", "     7,700"}));
  });
}

TEST_F(CashBalanceTest, ThePrintShowsTheTitleTheShownRowsAndTheFigures) {
  testing_support::TempDir out;
  const std::string pdf = out.file("cash.pdf");
  WithForm(3, [&](Tinput4& f) {
    SetPeriodStart(f, "2024/06/01");
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& preview) {
      f.frxReport1->ExportPdf(pdf);
      preview.SetModalResult(ui::mrOk);
    });
    Click(f.Button8);
    EXPECT_EQ(f.Label15->Caption(), "    83,655") << "the print recalculates first";
  });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  EXPECT_NE(page.find("現金"), std::string::npos);
  EXPECT_EQ(page.find("仕 訳 伝 票"), std::string::npos) << "the stored title is replaced";
  // The heads' spaces, full-width ones included, are read back as blanks: compared without.
  auto squeezed = [](std::string Text) {
    for (const std::string blank : {"　", " "})
      for (size_t at; (at = Text.find(blank)) != std::string::npos;) Text.erase(at, blank.size());
    return Text;
  };
  const std::string heads = squeezed(report::testing::LineWith(page, "伝票番号"));
  EXPECT_EQ(heads, "伝票番号日付相手科目入金出金摘要名");
  const std::string receipt = report::testing::LineWith(page, "2024-06-05");
  EXPECT_NE(receipt.find("30,000"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("寄付金収入"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("3"), std::string::npos) << receipt;
  EXPECT_NE(report::testing::LineWith(page, "2024-06-10").find("12,345"), std::string::npos);
  EXPECT_EQ(page.find("2024-06-15"), std::string::npos) << "the compound line is not a row";
  EXPECT_EQ(page.find("99,999"), std::string::npos) << "another department's line";
  for (const char* total : {"62,000円", "35,000円", "13,345円", "83,655円"})
    EXPECT_NE(page.find(total), std::string::npos) << total << "\n" << page;
  EXPECT_NE(page.find("収入合計"), std::string::npos);
}

// Receipts and payments line up alike in their columns: the last digit of every figure
// stands the same distance from the right edge of its column's heading (入金 over the
// receipts, 出金 over the payments), read from where the printed ink ends.
TEST_F(CashBalanceTest, ReceiptsAndPaymentsEndAlikeInTheirColumns) {
  std::vector<report::TPreparedPage> pages;
  WithForm(3, [&](Tinput4& f) {
    SetPeriodStart(f, "2024/06/01");
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& preview) {
      pages = preview.Report().PreparedPages();
      preview.SetModalResult(ui::mrOk);
    });
    Click(f.Button8);
  });
  ASSERT_EQ(pages.size(), 1u);
  auto inkRight = [](const report::TPreparedItem& It) {
    std::string line = It.lines.empty() ? "" : It.lines[0];
    const double full = report::TextWidth(It.font, line);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    double origin = It.x + It.gapX;
    if (It.halign == report::THAlign::Right) origin = It.x + It.w - It.gapX - full;
    if (It.halign == report::THAlign::Center) origin = It.x + (It.w - full) / 2;
    return origin + report::TextWidth(It.font, line);
  };
  std::map<std::string, double> columnRight;
  for (const report::TPreparedItem& it : pages[0].items)
    if (it.band == report::TBandType::PageHeader && it.lines.size() == 1 && (it.lines[0] == "入金" || it.lines[0] == "出金"))
      columnRight[it.lines[0]] = it.x + it.w;
  ASSERT_EQ(columnRight.size(), 2u);
  // The June rows of the fixture: the receipt 30,000 and the payments 12,345 and 1,000.
  std::map<std::string, std::vector<double>> margins;
  for (const report::TPreparedItem& it : pages[0].items) {
    if (it.band != report::TBandType::MasterData || !it.numeric) continue;
    for (const auto& [head, right] : columnRight)
      if (it.x < right && it.x + it.w > right - 1 && it.x + it.w <= right + 1) margins[head].push_back(right - inkRight(it));
  }
  ASSERT_EQ(margins["入金"].size(), 1u);
  ASSERT_EQ(margins["出金"].size(), 2u);
  for (const auto& [head, list] : margins)
    for (double m : list) EXPECT_NEAR(m, margins["入金"][0], 0.5) << head;
  EXPECT_GT(margins["入金"][0], 0) << "a figure runs into its column's edge";
}

TEST_F(CashBalanceTest, TheExportHandsTheListToTheSpreadsheetAndTheHelpAsksFirst) {
  WithForm(3, [&](Tinput4& f) {
    SetPeriodStart(f, "2024/06/01");
    // The grid writes its CSV file into the program folder: the current directory when
    // this test program first asked for it, a folder a fixture before has removed.
    const std::filesystem::path programFolder = shell::ProgramFolder();
    const bool madeFolder = std::filesystem::create_directories(programFolder);
    std::string workbook;
    {
      testing::RecordingOpener opener(0);
      Click(f.Button9);
      workbook = opener.Target();
    }
    if (madeFolder) std::filesystem::remove_all(programFolder);
    ASSERT_FALSE(workbook.empty()) << LastBox();
    const report::testing::Sheet sheet = report::testing::ReadSheet(workbook);
    std::filesystem::remove(workbook);
    std::vector<std::string> codes;
    for (const auto& [at, cell] : sheet.cells) {
      const std::string text = cell.number ? std::to_string(static_cast<int64_t>(cell.value)) : cell.text;
      if (text == "41000" || text == "52100" || text == "52200") codes.push_back(text);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"41000", "52100", "52200"}));

    testing::RecordingOpener opener(0);
    driver.AnswerBox(ui::mrCancel);
    QTest::mouseDClick(f.Label7->Widget(), Qt::LeftButton);
    EXPECT_EQ(LastBox(), "インターネットへ接続　説明書を表示します。");
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtWarning);
    EXPECT_EQ(opener.Target(), "");
    driver.AnswerBox(ui::mrYes);
    QTest::mouseDClick(f.Label7->Widget(), Qt::LeftButton);
    EXPECT_EQ(opener.Target(), SiteAddress("manual/genyokin.pdf"));
  });
}

}  // namespace
}  // namespace app
