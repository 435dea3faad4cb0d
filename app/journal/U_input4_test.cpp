// The cash and deposit book on the journal fixture, driven as a user drives it: the
// selectors by keys, rows typed into the list, the commands clicked, every question
// answered by the test driver. The journal is read back from disk after each step.
#include "app/journal/U_input4.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "app/core/FormRegistry.h"
#include "app/core/LibXGrid.h"
#include "app/journal/journal_testing.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time_text.h"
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

// ---- deleting -------------------------------------------------------------------------------------

TEST_F(CashBookTest, DeletingALineRenumbersTheRestOfItsVoucher) {
  for (int sub = 1; sub <= 3; ++sub) Cash(5, "52100", "10100", 100 * sub, rtl::EncodeDate(2024, 6, 3), sub);
  Cash(6, "10100", "41000", 900);
  WithForm(3, [&](Tinput4& f) {
    GoToRow(f, 6, 1);
    TypeCell(f, 9, "未");
    GoToRow(f, 5, 2);
    driver.AnswerBox(ui::mrNo);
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
      {"a sub-account marked wrong", {{5, "???"}}, "6-1補助科目コードが不正です。"},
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
      if (Point == "denpyou1 write-back" && ++posts == 2) throw std::runtime_error("disk full");
    };
    Click(f.Button5);
    FailurePoint = nullptr;
    EXPECT_EQ(LastBox(),
              "データの書込みに失敗しましたので、一覧の行はどれも書き込んでいません。\r[エラー] disk full");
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

}  // namespace
}  // namespace app
