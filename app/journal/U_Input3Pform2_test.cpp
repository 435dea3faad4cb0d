// The journal book dialog and the voucher form's print commands on the journal fixture:
// the printed book read back from its PDF (day totals, grand total, page count, a date
// and a number printed once), the settings shared with the voucher print, the period's
// day check, and the voucher form handing its department and voucher to the dialogs.
// Totals are worked out by hand: 10,000 + 20,800 on 1 April, 18,700 on 2 April.
#include "app/journal/U_Input3Pform2.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/core/FormRegistry.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/journal_testing.h"
#include "platform/dataset/field.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::JournalFixture;
using testing::Row;

using app::testing::Squeezed;

// The driver's answers decide what a modal dialog does, so a test registers them before it calls
// ShowModal or clicks the button that opens the dialog.
class JournalBookTest : public JournalFixture {
 protected:
  // Sends a real mouse click to the Qt widget instead of calling a handler, so a disabled button
  // would not react.
  static void Click(ui::TControl* Control) { QTest::mouseClick(Control->Widget(), Qt::LeftButton); }
  // Empty when no message box has come up yet, which also keeps back() off an empty list.
  std::string LastBox() const { return driver.Boxes().empty() ? "" : driver.Boxes().back().Text; }

  void Open(int Bumon) {
    Houjinmei = "テスト寺";
    OpenBooks(Bumon);
    DM->WkamokuCopy();
  }

  // The three vouchers of department 1: 1 April 10,000 and 20,800 (two lines of
  // 20,000 and 800), 2 April 18,700.
  void ThreeVouchers() {
    const rtl::TDateTime first = rtl::EncodeDate(2024, 4, 1), second = rtl::EncodeDate(2024, 4, 2);
    AddVoucher(1, 1, "52100", "10100", 10000, "文具", first);
    // FlgT 1 puts the line in department 1. This line alone carries LflgS, so it is the source of
    // the "税1" that the daily book test looks for.
    AddLine({.SNo = 2, .Sub_No = 1, .hizuke = first, .Lcode = "52200", .Lkingaku = 20000, .Rcode = "10100",
             .Rkingaku = 20000, .tekiyou1 = "電話", .LflgS = 1, .FlgT = 1, .FlgW = 0});
    AddLine({.SNo = 2, .Sub_No = 2, .hizuke = first, .Lcode = "52200", .Lkingaku = 800, .Rcode = "10100",
             .Rkingaku = 800, .tekiyou1 = "切手", .FlgT = 1, .FlgW = 0});
    AddVoucher(3, 1, "52100", "10100", 18700, "灯油", second);
    // Same date and accounts as voucher 1 but department 2: if the department filter failed,
    // 99,999 would show up on the first page and in its day total.
    AddVoucher(4, 2, "52100", "10100", 99999, "他部門", first);
  }

  // Shows the journal book, lets Prepare set it, runs it with the preview exporting the
  // PDF, and closes it; the PDF's pages.
  std::vector<std::string> Print(const std::function<void(TInput3Pform2&)>& Prepare) {
    // The directory must outlive the export and the reading; the pages are read in the return
    // statement, before it is destroyed.
    testing_support::TempDir out;
    const std::string pdf = out.file("book.pdf");
    TInput3Pform2* form = ui::TForm::Create<TInput3Pform2>(nullptr);
    // Runs while ShowModal is active. The click on Button1 opens the preview inside this handler,
    // so both answers have to be in place before the dialog is shown.
    driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
      if (Prepare) Prepare(f);
      Click(f.Button1);
      f.SetModalResult(ui::mrOk);
    });
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
      // The export goes through the book dialog's own report, so the dialog may be released only
      // after ShowModal has returned.
      form->frxReport1->ExportPdf(pdf);
      p.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
    return report::testing::PdfPages(pdf);
  }

  std::string Setting(const std::string& Column) {
    // Reads the stored row, not the dialog's controls. A row that does not exist gives "missing";
    // a column name that does not exist throws from at().
    const std::vector<Row> rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID = 1");
    return rows.empty() ? "missing" : rows[0].at(Column);
  }
};

TEST_F(JournalBookTest, ADailyBookTotalsEachDayOnItsPageAndTheWholePrint) {
  ThreeVouchers();
  Open(1);
  // Index 0 starts a page for each day, so two dates give two pages.
  const std::vector<std::string> pages = Print([](TInput3Pform2& f) { f.RadioGroup1->SetItemIndex(0); });
  ASSERT_EQ(pages.size(), 2u);
  const std::string first = pages[0], second = pages[1];
  EXPECT_NE(Squeezed(first).find("仕訳日記帳（仕訳伝票）"), std::string::npos) << first;
  EXPECT_NE(first.find("テスト寺"), std::string::npos);
  // 10,000 + 20,000 + 800 = 30,800 on both sides; in the squeezed text the debit and credit totals
  // stand directly after each other.
  EXPECT_NE(Squeezed(first).find("日合計30,80030,800"), std::string::npos) << first;
  EXPECT_EQ(report::testing::Count(first, "2024-04-01"), 1) << "the date once per run of dates";
  // Voucher 2's number at its first line only; its second line shows the line number.
  EXPECT_EQ(report::testing::Count(Squeezed(first), "2-1"), 1) << first;
  // The date 2024-04-01 cannot satisfy this search, since its hyphens are followed by 0.
  EXPECT_NE(Squeezed(first).find("-2"), std::string::npos) << first;
  EXPECT_EQ(report::testing::Count(Squeezed(first), "2-2"), 0) << first;
  EXPECT_NE(Squeezed(first).find("税1"), std::string::npos) << "the tax class where there is one";
  EXPECT_EQ(first.find("99,999"), std::string::npos) << "another department's line";
  EXPECT_NE(Squeezed(first).find("1/2"), std::string::npos) << first;
  EXPECT_NE(second.find("2024-04-02"), std::string::npos);
  EXPECT_NE(Squeezed(second).find("日合計18,70018,700"), std::string::npos) << second;
  // 30,800 + 18,700 = 49,500: the total of the whole print stands on the last page, below that
  // day's own total.
  EXPECT_NE(Squeezed(second).find("合計49,50049,500"), std::string::npos) << second;
  EXPECT_NE(Squeezed(second).find("2/2"), std::string::npos) << second;
  // The facility in the header, and the department of each line.
  EXPECT_EQ(report::testing::Count(first, "本堂"), 4) << first;

  // Printed one date after the other, without page numbers and department column.
  const std::vector<std::string> flowing = Print([](TInput3Pform2& f) {
    f.RadioGroup1->SetItemIndex(1);
    f.RadioGroup3->SetItemIndex(1);
    f.RadioGroup2->SetItemIndex(1);
  });
  ASSERT_EQ(flowing.size(), 1u);
  EXPECT_EQ(Squeezed(flowing[0]).find("1/1"), std::string::npos);
  // All four lines of department 1 are on this page, so a department column would bring the count
  // to five.
  EXPECT_EQ(report::testing::Count(flowing[0], "本堂"), 1) << "the facility alone\n" << flowing[0];
  EXPECT_EQ(Setting("P3"), "1");
  EXPECT_EQ(Setting("P6"), "1");
  EXPECT_EQ(Setting("P2"), "1");
}

TEST_F(JournalBookTest, AutomaticApportionmentPrintsTheLinesOfDepartmentZeroWhole) {
  ThreeVouchers();
  // FlgT 0 marks the line as department zero's. The amount is odd, so a half share would differ
  // from it, and its text cannot be mistaken for voucher 1's 10,000.
  AddLine({.SNo = 9, .Sub_No = 1, .Lcode = "52300", .Lkingaku = 10001, .Rcode = "10100", .Rkingaku = 10001,
           .tekiyou1 = "電気代", .FlgT = 0, .FlgW = 0});
  Open(1);
  // Set after Open, so the books are opened for department 1 but the dialog is created for
  // department zero.
  BumonID = 0;  // the voucher form's automatic apportionment
  BumonCode = "0";
  const std::vector<std::string> pages = Print([](TInput3Pform2& f) {
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    EXPECT_FALSE(f.RadioGroup7->Visible());
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("電気代"), std::string::npos) << pages[0];
  // Debit and credit, three times over: 2 x 3 = 6.
  EXPECT_EQ(report::testing::Count(pages[0], "10,001"), 6) << "the line, its day and the whole print\n" << pages[0];
  EXPECT_EQ(pages[0].find("10,000"), std::string::npos) << "department 1's lines are not there";
}

TEST_F(JournalBookTest, TheVoucherPrintsNumberOrderHidesTheBooksDepartmentColumn) {
  Open(1);
  TInput3Pform* print = ui::TForm::Create<TInput3Pform>(nullptr);
  driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
    // Closing with OK is enough to keep this choice; Button1 is not pressed and nothing prints.
    f.RadioGroup2->SetItemIndex(1);  // "伝票番号順"
    f.SetModalResult(ui::mrOk);
  });
  print->ShowModal();
  // The voucher print is gone before the book dialog is created, so the choice can reach the book
  // only as a kept setting.
  print->Release();
  TInput3Pform2* book = ui::TForm::Create<TInput3Pform2>(nullptr);
  driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 1) << "部門名の表示: しない";
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1) << "連続印刷 by default";
    EXPECT_FALSE(f.RadioGroup7->Visible()) << "an input department";
    EXPECT_FALSE(f.Button2->Visible());
    EXPECT_EQ(f.SpinEdit1->Value(), 2024);
    EXPECT_EQ(f.SpinEdit6->Value(), 31);
    f.SetModalResult(ui::mrOk);
  });
  book->ShowModal();
  book->Release();
}

TEST_F(JournalBookTest, ADayThatItsMonthLacksIsRefusedAtOnce) {
  Open(1);
  TInput3Pform2* book = ui::TForm::Create<TInput3Pform2>(nullptr);
  driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
    // The month goes first: the starting day must also exist in February, so no box may appear
    // yet.
    f.SpinEdit2->SetValue(2);
    EXPECT_TRUE(driver.Boxes().empty()) << LastBox();
    f.SpinEdit3->SetValue(29);  // 2024 is a leap year
    f.SpinEdit3->SetFocus();
    // Up turns 29 into 30, which February 2024 lacks, and the message has to come at this key
    // press, before the dialog is closed.
    Key(Qt::Key_Up);
    EXPECT_NE(LastBox().find("date"), std::string::npos) << LastBox();
    // Back to a valid day before the dialog closes.
    f.SpinEdit3->SetValue(28);
    f.SetModalResult(ui::mrOk);
  });
  book->ShowModal();
  book->Release();
}

// The period is typed with Enter from box to box; from the last box Enter goes on to the
// page-break choice, as Tab does.
TEST_F(JournalBookTest, EnterMovesThroughThePeriodBoxesAndOn) {
  Open(1);
  TInput3Pform2* book = ui::TForm::Create<TInput3Pform2>(nullptr);
  driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& f) {
    ui::TSpinEdit* boxes[] = {f.SpinEdit1, f.SpinEdit2, f.SpinEdit3, f.SpinEdit4, f.SpinEdit5, f.SpinEdit6};
    boxes[0]->SetFocus();
    // Each Enter must move the focus from box n to box n + 1; the Enter in the sixth box is tested
    // apart, below.
    for (int n = 1; n < 6; ++n) {
      Key(Qt::Key_Return);
      EXPECT_TRUE(boxes[n]->Focused()) << "box " << n + 1;
    }
    Key(Qt::Key_Return);
    // The focus lands on a button inside the group, so the test asks whether the group contains
    // the focused widget.
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus != nullptr && f.RadioGroup1->Widget()->isAncestorOf(focus)) << "Enter stayed in the last box";
    f.SetModalResult(ui::mrCancel);
  });
  book->ShowModal();
  book->Release();
}

// ---- the voucher form's commands ----------------------------------------------------------

class PrintCommandsTest : public JournalBookTest {
 protected:
  // The voucher form gets its print dialogs through the form registry. Both registrations are
  // scoped to this call, so they hold while Act runs and end with it.
  void WithForm(const std::function<void(TInput3&)>& Act) {
    TScopedFormRegistration print("TInput3Pform",
                                  [](db::TComponent* Owner) { return ui::TForm::Create<TInput3Pform>(Owner); });
    TScopedFormRegistration book("TInput3Pform2",
                                 [](db::TComponent* Owner) { return ui::TForm::Create<TInput3Pform2>(Owner); });
    WithVoucherForm(Act);
  }
};

TEST_F(PrintCommandsTest, TheSingleVoucherPrintPrintsOnlyTheVoucherShown) {
  ThreeVouchers();
  Open(1);
  // Both values must be set before the form is created: they make it open on voucher 2, whereas
  // without them it comes up in new mode with Button6 disabled.
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "2";
  WithForm([&](TInput3& f) {
    ASSERT_TRUE(f.Button6->Enabled());
    ASSERT_EQ(f.EditEx1->Text(), "2");
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& p) {
      EXPECT_EQ(p.RadioGroup2->ItemIndex(), 1);
      EXPECT_EQ(p.REdit1->Text(), "2");
      EXPECT_EQ(p.ComboBox1->ItemIndex(), 2) << "the line's department";
      // This layout goes through PrintLayout, which fills WTBL8 and prints frxReport1; the layouts
      // that need a registered run would only show a message here.
      p.RadioGroup1->SetItemIndex(kLayoutA5);
      Click(p.Button1);
      p.SetModalResult(ui::mrOk);
    });
    // Registered before the click on Button6, because the preview opens while the print dialog is
    // still being answered.
    driver.AnswerModal<report::TPreviewForm>([](report::TPreviewForm& p) { p.SetModalResult(ui::mrOk); });
    Click(f.Button6);
    EXPECT_EQ(f.EditEx1->Text(), "2") << "the voucher comes back";
  });
  std::set<std::string> printed;
  // WTBL8 is made anew at every run, so it holds this print alone. Blank slots carry the voucher
  // number too, and the set reduces all rows to one entry.
  for (const Row& r : QueryRows("WWW", "SELECT SNo FROM WTBL8")) printed.insert(r.at("SNo"));
  EXPECT_EQ(printed, (std::set<std::string>{"2"}));
  EXPECT_EQ(Setting("S1"), "2");
}

TEST_F(PrintCommandsTest, ASingleVoucherPrintFromALineWithoutDepartmentPrintsNothing) {
  ThreeVouchers();
  Open(1);
  VoucherEntryFlag = 0;
  DenpyoNoToOpen = "2";
  WithForm([&](TInput3& f) {
    f.DenpyoWTB->Last();  // an empty line of the grid
    // Guards the premise: with a department on the current row the click would open a print dialog
    // that nobody answers.
    ASSERT_TRUE(f.DenpyoWTB->FieldByName("flgT")->IsNull());
    Click(f.Button6);  // no print dialog is answered: none may come
    EXPECT_FALSE(LastBox().empty());
  });
}

TEST_F(PrintCommandsTest, TheRangePrintAndTheBookOpenOnTheFormsDepartment) {
  ThreeVouchers();
  Open(1);
  WithForm([&](TInput3& f) {
    ASSERT_TRUE(f.Button5->Enabled());
    ASSERT_TRUE(f.Button8->Enabled());
    EXPECT_FALSE(f.Button6->Enabled()) << "new mode";
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& p) {
      // Index 2 stands for department 1 here, where department zero gives index 0.
      EXPECT_EQ(p.ComboBox1->ItemIndex(), 2);
      EXPECT_EQ(p.RadioGroup2->ItemIndex(), 0);
      // OK without Button1 closes the dialog with no print run, so no preview needs an answer.
      p.SetModalResult(ui::mrOk);
    });
    Click(f.Button5);
    driver.AnswerModal<TInput3Pform2>([&](TInput3Pform2& p) {
      EXPECT_EQ(p.ComboBox1->ItemIndex(), 2);
      p.SetModalResult(ui::mrOk);
    });
    Click(f.Button8);
    // Opening and closing both dialogs must leave the form's department as it was.
    EXPECT_EQ(FormBumonID, 1);
  });
}

}  // namespace
}  // namespace app
