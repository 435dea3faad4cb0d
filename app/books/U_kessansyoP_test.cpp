// The financial statements' print dialog: options, the statements' prints read back from
// their PDFs, the notes under the balance sheet, page numbers and margins.
#include "app/books/U_kessansyoP.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QTest>

#include <fstream>

#include "app/books/BooksForms.h"
#include "app/books/U_kessansyo1.h"
#include "app/books/books_testing.h"
#include "app/core/FormRegistry.h"
#include "platform/report/report.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

// Drives the print dialog as a user would: the statements screen opens on a tab, its print button
// opens the dialog, and the tests click buttons there and read the text of the resulting PDF.
// WithDialog handles both modal windows, Print returns one text per page, and Words cuts a printed
// line at its blanks so that amounts can be compared column by column. Page texts are copied into
// locals of the test, because the dialog is gone once WithDialog returns. The accounts come from
// the inherited fixture, and tests add the rows and notes they need before opening the dialog.
QStringList Words(const std::string& Line) {
  return QString::fromStdString(Line).split(' ', Qt::SkipEmptyParts);
}

// Adds to the statements fixture the registered forms, a current department and a folder for the
// PDFs.
class StatementsPrintTest : public StatementsFixture {
 protected:
  // The base fixture goes first, as the rest builds on it. The forms must be registered before
  // WithDialog asks for the screen by name.
  void SetUp() override {
    StatementsFixture::SetUp();
    RegisterBooksForms();
    BumonID = 1;
    BumonCode = "1";
    BumonName = "本堂会計";
  }

  // Opens the screen on a tab, its print dialog from it, and runs Act on the dialog.
  void WithDialog(int Tab, const std::function<void(TkessansyoPForm&)>& Act) {
    ui::TForm* form = CreateRegisteredForm("Tkessansyo1", nullptr);
    ShowModally<Tkessansyo1>(driver, form, [&](Tkessansyo1& f) {
      // Set before the print button is clicked, because the dialog copies the active tab when it
      // shows.
      f.PageControl1->SetActivePageIndex(Tab);
      // The answer is prepared before the click below: that click does not return until the modal
      // dialog has closed.
      driver.AnswerModal<TkessansyoPForm>([&](TkessansyoPForm& p) {
        Act(p);
        // Closes the dialog unless Act has already done so; without this the modal loop would go
        // on waiting.
        if (p.ModalResult() == ui::mrNone) Click(p.Button4);
      });
      Click(f.Button5);
    });
  }



  // The counter gives each print of a test its own file, p1.pdf, then p2.pdf, so a second print
  // cannot be read from the first one's output.
  std::vector<std::string> Print(ui::TButton* Button) {
    return PreviewPdf(driver, out.file("p" + std::to_string(++prints) + ".pdf"), [&] { Click(Button); });
  }

  // The notes are written as Shift_JIS bytes, in binary mode so that the \r\n pairs stay as given.
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // dialog reads it.
  void WriteNotes(const std::string& Utf8) {
    std::ofstream(DataDir + "cyuki1.txt", std::ios::binary) << rtl::Utf8ToShiftJis(Utf8);
  }

  testing_support::TempDir out;
  int prints = 0;
};

TEST_F(StatementsPrintTest, PrintAOfTheBalanceSheetCarriesTheNotesAndPrintBOfTheIncomeStatementDoesNot) {
  WriteNotes("１．重要な会計方針\r\n２．基本財産の増減\r\n３．担保に供している資産\r\n");
  std::vector<std::string> a, b;
  int subAccountRuns = 0;
  WithDialog(0, [&](TkessansyoPForm& p) {
    EXPECT_EQ(p.RadioGroup3->ItemIndex(), 0) << "the dialog starts on the screen's tab";
    // Counts the openings of the detail query during print A. Had it followed the account rows, it
    // would have been opened again for each of them.
    p.Query5b->AfterOpen = [&](db::TDataSet&) { ++subAccountRuns; };
    a = Print(p.Button1);
    // Its sub-account band is hidden: their query is not run for every row.
    EXPECT_LE(subAccountRuns, 1);
    // The second print stays in the same dialog on purpose: it uses the same template, whose notes
    // memo print A has just filled.
    Choose(p.RadioGroup3, 1);
    b = Print(p.Button2);
  });
  ASSERT_EQ(a.size(), 1u);
  const std::string& page = a[0];
  EXPECT_NE(page.find("貸 借 対 照 表"), std::string::npos) << page;
  // The first two words of the heading line are not column headings and are skipped.
  EXPECT_EQ(Words(LineWith(page, "本年度末")).mid(2), (QStringList{"本年度末", "前年度末", "増減"}));
  EXPECT_NE(page.find("2024年3月31日"), std::string::npos);
  EXPECT_EQ(page.find("2023年"), std::string::npos) << "the balance sheet prints the closing date alone";
  // Closing, previous and change: 270,000 - 200,000 = 70,000.
  EXPECT_EQ(Words(LineWith(page, "現金")), (QStringList{"現金", "270,000", "200,000", "70,000"}));
  // Two amounts instead of three: the closing balance is -5,000 and the previous one 0, which
  // prints blank, so the change is -5,000 as well.
  EXPECT_EQ(Words(LineWith(page, "仮払金")), (QStringList{"仮払金", "△5,000", "△5,000"}));
  EXPECT_EQ(Words(LineWith(page, "資産の部")), (QStringList{"資産の部", "615,000", "500,000", "115,000"}));
  for (const char* note : {"１．重要な会計方針", "２．基本財産の増減", "３．担保に供している資産"})
    EXPECT_NE(page.find(note), std::string::npos) << note;
  EXPECT_LT(page.find("仮払金"), page.find("１．重要な会計方針")) << "the notes follow the last row";
  EXPECT_LT(page.find("１．重要な会計方針"), page.find("３．担保に供している資産"));
  // An income account must not appear among the balance sheet's rows.
  EXPECT_EQ(page.find("寄付金収入"), std::string::npos);

  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(b[0].find("収 支 計 算 書"), std::string::npos);
  EXPECT_NE(b[0].find("寄付金収入"), std::string::npos);
  EXPECT_EQ(b[0].find("重要な会計方針"), std::string::npos) << "the balance sheet's notes under the income statement";
}

TEST_F(StatementsPrintTest, PrintBOfTheBalanceSheetCarriesTheNotesInAFreshDialogAndListsTheSubAccounts) {
  WriteNotes("基本財産の注記\r\n");
  // The first amount is the previous balance and the last the closing one, as the expected lines
  // below show.
  AddWorkSubAccount("10100", "001", "本堂", 150000, 0, 0, 170000);
  AddWorkSubAccount("10100", "002", "庫裏", 50000, 0, 0, 100000);
  // Fills the stored difference, which the dialog prints without calculating it: 170,000 - 150,000
  // = 20,000 for the first sub-account.
  Exec("WWW", "UPDATE hojokamoku SET 差異=残高合計-前残高");
  std::vector<std::string> b;
  // Print B is the first print of this dialog, so the notes cannot come from an earlier print A.
  WithDialog(0, [&](TkessansyoPForm& p) { b = Print(p.Button2); });
  ASSERT_EQ(b.size(), 1u);
  const std::string& page = b[0];
  EXPECT_NE(page.find("基本財産の注記"), std::string::npos) << page;
  // 本堂 170,000 / 150,000 / 20,000; 庫裏 100,000 / 50,000 / 50,000.
  EXPECT_EQ(Words(LineWith(page, "* 本堂")), (QStringList{"*", "本堂", "170,000", "150,000", "20,000"}));
  EXPECT_EQ(Words(LineWith(page, "* 庫裏")), (QStringList{"*", "庫裏", "100,000", "50,000", "50,000"}));
  // The three comparisons place both sub-accounts, in code order, between their own account and
  // the next one.
  EXPECT_LT(page.find("現金"), page.find("* 本堂"));
  EXPECT_LT(page.find("* 本堂"), page.find("* 庫裏"));
  EXPECT_LT(page.find("* 庫裏"), page.find("普通預金"));
}

TEST_F(StatementsPrintTest, TheIncomeStatementPrintsItsPeriodBudgetAndNoteAndPrintCIsTitledDifferently) {
  // One description total for account 41000: three entries that come to 110,000. Print C should
  // show it under that account.
  AddRow("WWW", "WTBL7",
         {{"code", "41000"}, {"FlgC", int32_t(1)}, {"tekiyoumei", "境内整備寄付"}, {"kin1", Yen(110000)},
          {"Cnt", int32_t(3)}});
  std::vector<std::string> a, c;
  WithDialog(1, [&](TkessansyoPForm& p) {
    a = Print(p.Button1);
    c = Print(p.Button3);
  });
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NE(a[0].find("収 支 計 算 書"), std::string::npos) << a[0];
  EXPECT_NE(LineWith(a[0], "2023年 4月 1日から").find("2024年 3月31日まで"), std::string::npos) << a[0];
  // Budget, result and difference: 50,000 - 110,000 = -60,000. The minus is a plain one because
  // the △ format is set on Query5a, not on the query of this print.
  EXPECT_EQ(Words(LineWith(a[0], "寄付金収入")), (QStringList{"寄付金収入", "50,000", "110,000", "-60,000", "境内整備"}));
  EXPECT_EQ(Words(LineWith(a[0], "雑収入")), (QStringList{"雑収入", "20,000"})) << "a budget-only account prints";
  ASSERT_EQ(c.size(), 1u);
  EXPECT_NE(c[0].find("活 動 計 算 書"), std::string::npos) << c[0];
  EXPECT_EQ(c[0].find("収 支 計 算 書"), std::string::npos);
  // The description's amount stands under the result column, between the budget and the change.
  EXPECT_EQ(Words(LineWith(c[0], "境内整備寄付")), (QStringList{"*", "境内整備寄付", "3件", "110,000"}));
  // The first 予 on the line is that of the budget column, since 予算差異 stands further right, so the
  // comparison really checks budget before result.
  const std::string headings = LineWith(c[0], "予算差異");
  EXPECT_LT(headings.find("予"), headings.find("決")) << headings;
  // The balance sheet's headings must not show on the income statement.
  EXPECT_EQ(headings.find("本年度"), std::string::npos);
}

TEST_F(StatementsPrintTest, TheCarriedForwardPrintNumbersItsPagesFromTheStartPage) {
  // Seventy rows are more than one page holds, which gives the second page that the numbering
  // check needs.
  for (int i = 1; i <= 70; ++i)
    AddRow("WWW", "Stock2", {{"kamokumei", "　基金" + std::to_string(i)}, {"kin1", Yen(i)}, {"kin4", Yen(i)}});
  std::vector<std::string> pages;
  report::TReport* carried = nullptr;
  WithDialog(3, [&](TkessansyoPForm& p) {
    EXPECT_FALSE(p.Button2->Visible());
    EXPECT_FALSE(p.Button3->Visible());
    EXPECT_FALSE(p.Panel1->Visible());
    EXPECT_FALSE(p.Panel2->Visible());
    // Starting at 5, page 1 prints 5 + 1 - 1 = 5 and page 2 prints 6.
    p.Edit3->SetText("5");
    pages = Print(p.Button1);
    carried = p.frxReport6.get();
    // The template keeps its margin of 30 although the dialog offers 20.
    EXPECT_EQ(carried->Page("Page1").LeftMargin, 30);
  });
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0].find("次期繰越収支差額の内容"), std::string::npos);
  EXPECT_EQ(Words(LineWith(pages[0], "現金")), (QStringList{"現金", "200,000", "270,000"}))
      << "the name's full-width blank is trimmed";
  EXPECT_NE(pages[0].find("- 5 -"), std::string::npos);
  EXPECT_NE(pages[1].find("- 6 -"), std::string::npos);
  EXPECT_EQ(pages[0].find("- 6 -"), std::string::npos);
}

TEST_F(StatementsPrintTest, WithoutPageNumbersTheFooterPrintsNothingAndTheStockStatementPrintsUnfiltered) {
  std::vector<std::string> pages;
  WithDialog(2, [&](TkessansyoPForm& p) {
    // Item 1 hides the page number.
    Choose(p.RadioGroup6, 1);
    pages = Print(p.Button1);
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("ストック式正味財産増減計算書"), std::string::npos);
  // The option to leave out zero accounts is on by default, yet this row stays, because the stock
  // print sets no filter.
  EXPECT_NE(pages[0].find("増加の部"), std::string::npos) << "a row without amounts prints";
  EXPECT_EQ(Words(LineWith(pages[0], "現金")), (QStringList{"現金", "70,000"}));
  // With the start page at its default of 1, a visible footer would read exactly this.
  EXPECT_EQ(pages[0].find("- 1 -"), std::string::npos);
}

TEST_F(StatementsPrintTest, TheLeftMarginGoesToEveryTemplateButTheCarriedForwardOne) {
  WithDialog(0, [&](TkessansyoPForm& p) {
    // A valid number and a text that cannot be converted; the second has to give a margin of 0 and
    // no error.
    for (const char* margin : {"20", "x"}) {
      SCOPED_TRACE(margin);
      p.Edit4->SetText(margin);
      const double expected = std::string(margin) == "x" ? 0 : 20;
      for (report::TReport* r : {p.frxReport5a.get(), p.frxReport3.get(), p.frxReport5.get(), p.frxReportC1.get()}) {
        // Calls the method directly, as the margin can be read from the template without printing.
        // Headings is false because not every template here has those memos.
        p.SetReportTitle(*r, "表題", false);
        EXPECT_EQ(r->Page("Page1").LeftMargin, expected) << r->Name;
      }
      // Checked for both texts: neither the number nor the fallback to 0 may reach this template.
      p.SetReportTitle(*p.frxReport6, "表題", false);
      EXPECT_EQ(p.frxReport6->Page("Page1").LeftMargin, 30);
    }
  });
}

TEST_F(StatementsPrintTest, OptionsPersistInRegist201AndTheUnstoredOnesStartAfresh) {
  WithDialog(0, [&](TkessansyoPForm& p) {
    // Nothing has been stored yet, so these are the constructor's values.
    EXPECT_EQ(p.RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(p.RadioGroup4->ItemIndex(), 1);
    EXPECT_EQ(p.RadioGroup6->ItemIndex(), 0);
    EXPECT_EQ(p.Edit3->Caption(), "1");
    EXPECT_EQ(p.Edit4->Caption(), "20");
    EXPECT_TRUE(p.Button3->Visible());
    // From here the choices differ from their defaults, so that a value found later can only have
    // come from storage.
    Choose(p.RadioGroup1, 0);
    EXPECT_TRUE(p.RadioGroup1B->Visible()) << "the heading accounts' zero option stays offered";
    Choose(p.RadioGroup5, 0);
    Choose(p.RadioGroup6, 1);
    Choose(p.RadioGroup1B, 0);
    Choose(p.RadioGroup12, 1);
    p.Edit3->SetText("7");
    // Changed although it is not stored: the second dialog has to show 20 again, not 9.
    p.Edit4->SetText("9");
  });
  // Exactly one row is expected under the dialog's form ID.
  const std::vector<Row> rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID=201");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("P1"), "0");
  EXPECT_EQ(rows[0].at("P5"), "0");
  EXPECT_EQ(rows[0].at("P6"), "1");
  EXPECT_EQ(rows[0].at("P7"), "0");
  EXPECT_EQ(rows[0].at("S3"), "7");
  // The second dialog opens from another tab, which shows that the statement follows the screen
  // and not the previous dialog.
  WithDialog(1, [&](TkessansyoPForm& p) {
    EXPECT_EQ(p.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(p.RadioGroup6->ItemIndex(), 1);
    EXPECT_EQ(p.Edit3->Caption(), "7");
    EXPECT_EQ(p.Edit4->Caption(), "20");
    // Set to 1 in the first dialog but not stored, so it is back at 0.
    EXPECT_EQ(p.RadioGroup12->ItemIndex(), 0);
    EXPECT_EQ(p.RadioGroup3->ItemIndex(), 1);
  });
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The display options at the foot of the dialog: each group shows する and しない side by
// side, whole, inside the group and the window, and the arrow keys pick the other one.
TEST_F(StatementsPrintTest, TheDisplayOptionGroupsShowBothChoicesWholeAndTakeTheArrowKeys) {
  WithDialog(0, [&](TkessansyoPForm& p) {
    const QRect window = p.Widget()->rect();
    for (ui::TRadioGroup* g : {p.RadioGroup12, p.RadioGroup13, p.RadioGroup14}) {
      SCOPED_TRACE(g->Caption());
      QWidget* box = g->Widget();
      // The group's position is translated into window coordinates so that it can be compared with
      // the window's own rectangle.
      const QRect inWindow(box->mapTo(p.Widget(), QPoint(0, 0)), box->size());
      EXPECT_TRUE(window.contains(inWindow)) << "the group lies inside the window: " << inWindow.bottom() << " in "
                                             << window.height();
      const QList<QRadioButton*> buttons = box->findChildren<QRadioButton*>();
      ASSERT_EQ(buttons.size(), 2);
      for (QRadioButton* b : buttons) {
        EXPECT_TRUE(box->rect().contains(b->geometry())) << b->text().toStdString() << " is clipped";
        // A button narrower or lower than its size hint would cut its text even while lying inside
        // the group.
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString() << " is squashed";
        EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString() << " is squashed";
      }
      EXPECT_FALSE(buttons[0]->geometry().intersects(buttons[1]->geometry())) << "する and しない overlap";
      // The keys go to the focused control, so the group takes the focus first. It starts at item
      // 0, and one step to the right must give item 1.
      g->SetFocus();
      Key(Qt::Key_Right);
      EXPECT_EQ(g->ItemIndex(), 1) << "the arrow key chose しない";
    }
  });
}

}  // namespace
}  // namespace app::testing
