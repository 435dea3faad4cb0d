// The by-department print dialog: stored options, the editions' reports, the filter
// clauses, the choice of department columns, the list laid out at run time and the
// cross-tab, read back from their PDFs.
#include "app/books/U_bumonbetuP.h"

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>

#include "app/books/U_Index.h"
#include "app/books/U_cyuki.h"
#include "app/books/books_testing.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/report/report.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::MmToUnits;
using report::testing::LineWith;

// Each test lays a breakdown in the database and opens the dialog through WithDialog. The lambda
// passed in sets the options and clicks Button1 for the list (frxReport2) or Button2 for the
// cross-tab (frxReport1). Prepared reports are read inside that lambda, while the form is open;
// what is needed later, such as PDF text and colours, is copied to locals and checked after the
// dialog has closed.
class BreakdownPrintTest : public BreakdownFixture {
 protected:
  void SetUp() override {
    BreakdownFixture::SetUp();
    Houjinmei = "テスト寺";
  }

  // Opens the dialog on a report choice as the screen does and runs Act while it is
  // open; closed with its close button afterwards.
  void WithDialog(int Choice, const std::function<void(TBumonPForm&)>& Act) {
    // The choice is set before the form is shown, so the opening code already finds it. The
    // options test relies on this: it opens on 2 and still reads 2 once the dialog is up.
    auto* form = ui::TForm::Create<TBumonPForm>(nullptr);
    form->RadioGroup3->SetItemIndex(Choice);
    ShowModally(driver, form, Act, &TBumonPForm::BitBtn1);
  }



  // Every department of the breakdown, whatever its level.
  static void AllDepartments(TBumonPForm& F) {
    // RadioGroup5 is shown once RadioGroup7 stands at 1, so the two are chosen in this order. Left
    // alone, RadioGroup7 is 0 and the print keeps the level of the first department alone.
    Choose(F.RadioGroup7, 1);
    Choose(F.RadioGroup5, 0);
  }

  // A fatal assertion cannot be used in a function that returns a value, so a wrong row count is
  // noted as a failure and an empty Row returned. The caller's lookups then fail as comparisons
  // instead of reading past the end.
  Row Regist205() {
    const std::vector<Row> rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID=205");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows[0];
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const ui::BoxRecord& b : driver.Boxes()) texts.push_back(b.Text);
    return texts;
  }

  // The printed texts of the first page that read Text.
  static std::vector<const report::TPreparedItem*> Items(const report::TReport& R, const std::string& Text) {
    // The pointers lead into the report's own prepared page, so they must be used while the dialog
    // is open. A text matches by the whole of its first line, and a report without a page makes
    // at(0) throw.
    std::vector<const report::TPreparedItem*> found;
    for (const report::TPreparedItem& it : R.PreparedPages().at(0).items)
      if (it.kind == report::TPreparedItem::Text && !it.lines.empty() && it.lines[0] == Text) found.push_back(&it);
    return found;
  }

  testing_support::TempDir out;
};

// ---- options ------------------------------------------------------------------------------

TEST_F(BreakdownPrintTest, OptionsStartFromTheirDefaultsAndPersistInRegist205) {
  // Two openings in one test: the first checks the defaults and changes them, the second checks
  // what comes back after the stored row has been altered by hand.
  StandardBreakdown();
  WithDialog(1, [&](TBumonPForm& f) {
    EXPECT_EQ(f.Width(), 715);
    EXPECT_EQ(f.Height(), 500);
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup1B->ItemIndex(), 1);
    EXPECT_TRUE(f.RadioGroup1B->Visible());
    EXPECT_EQ(f.RadioGroup4->ItemIndex(), 1);
    EXPECT_EQ(f.Edit1->Caption(), "5");
    EXPECT_EQ(f.Edit2->Caption(), "9");
    EXPECT_EQ(f.Edit4->Caption(), "15");
    EXPECT_FALSE(f.RadioGroup8->Visible());
    EXPECT_FALSE(f.RadioGroup5->Visible()) << "the depth is not chosen";
    EXPECT_EQ(f.RadioGroup3->Items().Count(), 4) << "items 4 to 6 are the fund tables of other editions";
    EXPECT_EQ(f.RadioGroup3->Items()[3], "次年度次年度予算内訳表");
    // Leaving zero accounts in makes the question about zero headings pointless, so RadioGroup1B
    // disappears with this choice.
    Choose(f.RadioGroup1, 0);
    EXPECT_FALSE(f.RadioGroup1B->Visible());
    Choose(f.RadioGroup7, 1);
    EXPECT_TRUE(f.RadioGroup5->Visible());
    Choose(f.RadioGroup2, 2);
    Choose(f.RadioGroup10, 1);
    Choose(f.RadioGroup11, 1);
    f.Edit1->SetText("7");
    f.Edit4->SetText("20");
  });
  // Read after the dialog has closed. The columns carry the numbers of the controls: P1 is
  // RadioGroup1, S1 is Edit1, S4 is Edit4. P8 is 1 although the test never touched RadioGroup8.
  Row row = Regist205();
  EXPECT_EQ(row["P1"], "0");
  EXPECT_EQ(row["P2"], "2");
  EXPECT_EQ(row["P8"], "1");
  EXPECT_EQ(row["P10"], "1");
  EXPECT_EQ(row["P11"], "1");
  EXPECT_EQ(row["S1"], "7");
  EXPECT_EQ(row["S4"], "20");

  // A colour option stored off its forced value and an empty margin.
  Exec("HM", "UPDATE Regist SET P8=0, S4='' WHERE ID=205");
  // Opened on 2 where the first opening had 1, so the last check shows that the report choice
  // comes from the caller and not from the stored row.
  WithDialog(2, [&](TBumonPForm& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 2);
    EXPECT_EQ(f.RadioGroup10->ItemIndex(), 1);
    EXPECT_EQ(f.Edit1->Caption(), "7");
    EXPECT_EQ(f.RadioGroup8->ItemIndex(), 1) << "forced at every opening";
    EXPECT_EQ(f.Edit4->Caption(), "15") << "an empty stored margin keeps the default";
    EXPECT_EQ(f.RadioGroup7->ItemIndex(), 0) << "the depth is not stored";
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 2);
  });
}

// The edition decides how many reports RadioGroup3 offers and, for each of them, a title and a
// mode. The edition code is set before ConstInitil runs and the dialog is created after both.
TEST_F(BreakdownPrintTest, EachEditionHasItsReportsTitlesAndModes) {
  struct Case {
    const char* edition;
    int items;
    // One entry per report choice, 0 to 6. An edition with four reports still has seven entries,
    // the last three being 0 and an empty title.
    std::array<int, 7> modes;
    std::array<const char*, 7> titles;
  };
  const Case cases[] = {
      {"Morvix1", 4, {1, 1, 1, 1, 0, 0, 0}, {"貸借対照表内訳表", "収支内訳表", "当年度予算内訳表", "次年度予算内訳表", "", "", ""}},
      {"Dusorx4",
       7,
       {0, 0, 1, 1, 0, 1, 1},
       {"貸借対照表内訳表", "正味財産増減計算書内訳表", "予算内訳表(正味財産増減)", "予算内訳表(正味財産増減)",
        "資金収支内訳表", "予算内訳表(資金収支)", "予算内訳表(資金収支)"}},
      {"Brimex2", 7, {0, 0, 0, 0, 0, 0, 0}, {"", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    EditionCode = c.edition;
    DM->ConstInitil();
    WithDialog(0, [&](TBumonPForm& f) {
      EXPECT_EQ(f.RadioGroup3->Items().Count(), c.items);
      EXPECT_EQ(f.Modes(), c.modes);
      for (int k = 0; k < 7; ++k) EXPECT_EQ(f.Titles()[k], c.titles[k]) << k;
    });
  }
}

// The depth is chosen first, so that choice 5 has something to take back: it returns RadioGroup7
// to 0 and hides both depth groups. Choice 6 keeps them hidden, and going back to 4 shows
// RadioGroup7 again.
TEST_F(BreakdownPrintTest, BrimexFundChoicesFiveAndSixTakeEveryDepartment) {
  EditionCode = "Brimex2";
  DM->ConstInitil();
  WithDialog(0, [&](TBumonPForm& f) {
    Choose(f.RadioGroup7, 1);
    EXPECT_TRUE(f.RadioGroup5->Visible());
    for (int choice : {5, 6}) {
      Choose(f.RadioGroup3, choice);
      EXPECT_EQ(f.RadioGroup7->ItemIndex(), 0);
      EXPECT_FALSE(f.RadioGroup7->Visible());
      EXPECT_FALSE(f.RadioGroup5->Visible());
    }
    Choose(f.RadioGroup3, 4);
    EXPECT_TRUE(f.RadioGroup7->Visible());
  });
}

TEST_F(BreakdownPrintTest, TheFilterClausesFollowTheOptions) {
  // The three numbers are the indexes of RadioGroup1, RadioGroup1B and RadioGroup2. With zero at 0
  // no chk clause appears, whichever value headingZero has, which agrees with RadioGroup1B being
  // hidden then.
  struct Case {
    int zero, headingZero, range;
    const char* list;
  };
  const Case cases[] = {
      {1, 1, 0, " and ((chk=1) or (FlgA>=4))   and FlgA>=-1 "},
      {1, 0, 1, " and ((chk=1) or (FlgA>=3))   and (FlgE<>1)  and FlgA>=-1 "},
      {0, 1, 2, " and (FlgA>=2)  and FlgA>=-1 "},
      {0, 0, 3, " and (FlgA>=3)  and FlgA>=-1 "},
      {0, 1, 0, " and FlgA>=-1 "},
  };
  WithDialog(1, [&](TBumonPForm& f) {
    for (const Case& c : cases) {
      // All cases run on one open dialog, so SetSQL must take the groups as they stand at each
      // call and keep nothing from the case before.
      f.RadioGroup1->SetItemIndex(c.zero);
      f.RadioGroup1B->SetItemIndex(c.headingZero);
      f.RadioGroup2->SetItemIndex(c.range);
      EXPECT_EQ(f.SetSQL(), c.list);
      std::string cross = c.list;
      // The cross-tab's clause differs from the list's in its last condition alone. The expected
      // text is made by cutting that ending and appending the other, so each list in the table
      // must end with exactly this tail. For the last case the tail is the whole text, which
      // leaves " and (FlgA>=0)".
      cross.replace(cross.size() - std::string(" and FlgA>=-1 ").size(), std::string::npos, " and (FlgA>=0)");
      EXPECT_EQ(f.SetCrossSQL(), cross);
    }
  });
}

// ---- the list -----------------------------------------------------------------------------

TEST_F(BreakdownPrintTest, TheListPrintsOneColumnPerDepartmentAndTheTotal) {
  StandardBreakdown();
  const std::string pdf = out.file("list.pdf");
  std::vector<std::string> pages;
  // Both colours start at 0, which matches neither expected shade. A fatal assertion inside the
  // lambda leaves the lambda alone, and the checks after the dialog then fail on these zeros.
  QRgb heading = 0, posting = 0;
  WithDialog(1, [&](TBumonPForm& f) {
    AllDepartments(f);
    pages = PreviewPdf(driver, pdf, [&] { Click(f.Button1); });
    // Three departments and the total. The 115 mm left for them give 28.75 each, cut down to 28.
    EXPECT_EQ(f.PrintedColumns(), 4);
    EXPECT_EQ(f.ColumnWidthMm(), 28) << "Trunc((210 - 95) / 4)";
    const report::TReport& r = *f.frxReport2;
    // The default left margin, 15 mm. Prepared items have positions on the page, so the margin is
    // added to the place an object has in the report's design.
    const double left = MmToUnits(15);
    const char* headers[] = {"本堂会計", "墓地会計", "幼稚園会計", "合計"};
    // The names take 70 mm, then the columns follow 28 mm apart: the first starts at 70, the total
    // at 70 + 3 * 28 = 154, both measured from the margin.
    for (int k = 0; k < 4; ++k) {
      const auto found = Items(r, headers[k]);
      ASSERT_EQ(found.size(), 1u) << headers[k];
      EXPECT_DOUBLE_EQ(found[0]->x, left + MmToUnits(70 + 28 * k)) << headers[k];
      EXPECT_DOUBLE_EQ(found[0]->w, MmToUnits(28)) << headers[k];
    }
    // The right edge moves with the number of columns: 70 + 4 * 28 = 182. This is the design
    // position, so no margin is added here.
    EXPECT_EQ(r.Line("Line2").Left, MmToUnits(182));
    // A vertical line is a line item of zero width. Counting those at the right edge shows that
    // Line2 was moved before the rows were prepared, not just afterwards.
    int edges = 0;
    for (const report::TPreparedItem& it : r.PreparedPages().at(0).items)
      if (it.kind == report::TPreparedItem::Line && it.w == 0 && it.x == left + MmToUnits(182)) ++edges;
    EXPECT_EQ(edges, 2) << "the right edge of both rows";
    EXPECT_FALSE(r.Memo("Memo7").Visible) << "a fifth column is not printed";
    // The rendered page is measured with the help of the report's item positions, so this has to
    // happen before the dialog closes and its report goes.
    const QImage image = report::testing::PdfPageImage(pdf, 1, out.file("list1"));
    ASSERT_FALSE(image.isNull());
    heading = RowShade(r, image, "収入の部");
    posting = RowShade(r, image, "寄付金収入");
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  EXPECT_NE(page.find("収支内訳表"), std::string::npos) << page;
  EXPECT_NE(page.find("テスト寺"), std::string::npos);
  // A QRgb has its alpha in the top byte; the mask leaves red, green and blue to compare. The
  // heading row is grey, the posting row white.
  EXPECT_EQ(heading & 0xFFFFFF, 0xE0E0E0u);
  EXPECT_EQ(posting & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_NE(LineWith(page, "本堂会計").find("合計"), std::string::npos) << page;
  // Splitting on spaces and dropping empty parts makes the row independent of the column gaps.
  // Four parts remain for a name and four columns: a printed zero would add a fifth.
  const QStringList gifts = QString::fromStdString(LineWith(page, "寄付金収入")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(gifts, (QStringList{"寄付金収入", "30,000", "20,000", "50,000"})) << "幼稚園会計 stays blank";
  EXPECT_EQ(page.find("会費収入"), std::string::npos) << "a zero account is left out by default";
  EXPECT_NE(page.find("- 1 -"), std::string::npos);
}

// Four ways a department can be kept or dropped, each printed through the list and checked on the
// column count, the width and the header texts.
TEST_F(BreakdownPrintTest, TheDepartmentsPrintedFollowDepthMarksAndTheBumonTable) {
  struct Case {
    const char* what;
    bool chooseDepth;
    // The index for RadioGroup5; it has no effect in a case that leaves chooseDepth false.
    int depth;  // "表示部門" when chosen
    const char* sql;
    // The count includes the total, and the width is 115 mm divided by it and cut: 115 / 2 gives
    // 57, 115 / 3 gives 38, 115 / 4 gives 28.
    int count, width;
    std::vector<const char*> headers;
  };
  // In the last case the depth drops 墓地会計, a level 2 department. 幼稚園会計 has the same level but lost
  // its BUMON row, and so stays in the print.
  const Case cases[] = {
      {"the first department's level 1 gives the first level alone", false, 0, "", 2, 57, {"本堂会計", "合計"}},
      {"第２階層以上 keeps level 2", true, 2, "", 4, 28, {"本堂会計", "墓地会計", "幼稚園会計", "合計"}},
      {"F3 1 never prints", true, 0, "UPDATE BUMON SET F3=1 WHERE code=3", 3, 38, {"本堂会計", "幼稚園会計", "合計"}},
      {"a department no longer in BUMON still prints", true, 3, "DELETE FROM BUMON WHERE code=4", 3, 38,
       {"本堂会計", "幼稚園会計", "合計"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases change or delete rows of BUMON, so the table is emptied and laid again before
    // each case.
    Exec("AAA", "DELETE FROM BUMON");
    StandardBreakdown();
    if (*c.sql) Exec("AAA", c.sql);
    std::vector<std::string> pages;
    WithDialog(1, [&](TBumonPForm& f) {
      if (c.chooseDepth) {
        Choose(f.RadioGroup7, 1);
        Choose(f.RadioGroup5, c.depth);
      }
      pages = PreviewPdf(driver, out.file("depth.pdf"), [&] { Click(f.Button1); });
      EXPECT_EQ(f.PrintedColumns(), c.count);
      EXPECT_EQ(f.ColumnWidthMm(), c.width);
      // The column headers are Memo3 onwards: column 0 is Memo3 and column 3 is Memo6.
      for (size_t k = 0; k < c.headers.size(); ++k)
        EXPECT_EQ(f.frxReport2->Memo("Memo" + std::to_string(k + 3)).Text, c.headers[k]);
    });
    ASSERT_EQ(pages.size(), 1u);
    for (const char* h : c.headers) EXPECT_NE(pages[0].find(h), std::string::npos) << h;
  }
}

// The limit counts the total as a column. The same breakdown is printed twice, first one column
// over the limit and then exactly on it.
TEST_F(BreakdownPrintTest, MoreThanTwentyColumnsAreRefusedWithTheirCount) {
  std::vector<Department> departments = {{1, "宗教法人", 0}};
  // Codes 2 to 21 make twenty departments, and the total brings the columns to 21, the number at
  // the end of the message.
  for (int code = 2; code <= 21; ++code) departments.push_back({code, "会計" + std::to_string(code), 1});
  MakeBreakdown(departments);
  std::vector<double> amounts(20, 100.0);
  // The last amount of a row is its total: twenty times 100.
  amounts.push_back(2000);
  AddBreakdownRow(1, 2, "41000", "寄付金収入", 0, amounts, 1);
  WithDialog(1, [&](TBumonPForm& f) {
    AllDepartments(f);
    Click(f.Button1);  // no preview answer is queued: a preview would fail the test
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"部門数が多いのでこのボタンでは実行できません。21"});
  });
  // Taking one department out of the print leaves nineteen and the total, which is twenty columns.
  // Each gets 115 / 20 = 5.75 mm, cut to 5.
  Exec("AAA", "UPDATE BUMON SET F3=1 WHERE code=21");
  std::vector<std::string> pages;
  WithDialog(1, [&](TBumonPForm& f) {
    AllDepartments(f);
    pages = PreviewPdf(driver, out.file("twenty.pdf"), [&] { Click(f.Button1); });
    EXPECT_EQ(f.PrintedColumns(), 20);
    EXPECT_EQ(f.ColumnWidthMm(), 5);
    EXPECT_TRUE(f.frxReport2->Memo("Memo53").Visible) << "the twentieth amount cell";
  });
  ASSERT_EQ(pages.size(), 1u);
  // Still the one box of the refusal: the second print added none.
  EXPECT_EQ(driver.Boxes().size(), 1u);
}

TEST_F(BreakdownPrintTest, PeriodTextsOfTheBalanceSheetAndOfNextYearsBudget) {
  StandardBreakdown();
  // Choices 0 and 3 print other breakdowns than choice 1 does, so each gets a row here. Without
  // one the dialog would report that there is nothing to print.
  AddBreakdownRow(1, 1, "10000", "資産の部", 3, {1000, 0, 0, 1000}, 1);
  AddBreakdownRow(3, 2, "41000", "寄付金収入", 0, {5000, 0, 0, 5000}, 1);
  // The period ends on a leap day, so next year's dates are not this year's with the year raised:
  // it runs from 1 March 2024 to 28 February 2025.
  SetPeriod(rtl::EncodeDate(2023, 3, 1), rtl::EncodeDate(2024, 2, 29));
  struct Case {
    int choice;
    const char* text;
  };
  // Choice 1 comes after choice 3 and still expects the period as set, so printing next year's
  // budget must not leave the dates moved on.
  for (const Case& c : {Case{3, "2024年 3月 1日から   2025年 2月28日まで"}, Case{0, "2024年2月29日   "},
                        Case{1, "2023年 3月 1日から   2024年 2月29日まで"}}) {
    std::vector<std::string> pages;
    WithDialog(c.choice, [&](TBumonPForm& f) {
      pages = PreviewPdf(driver, out.file("period.pdf"), [&] { Click(f.Button1); });
      EXPECT_EQ(f.frxReport2->Memo("MemoStart").Text, c.text) << c.choice;
    });
    ASSERT_EQ(pages.size(), 1u) << c.choice;
    std::string shown = c.text;
    // The gap of three spaces may come out differently in the text taken from the PDF, so the page
    // is searched for the part before it. The period keeps "2024年 3月 1日から"; the balance sheet date
    // loses its trailing spaces and is then used whole.
    shown.erase(shown.find_last_not_of(' ') + 1);
    shown = shown.substr(0, shown.find("   "));
    EXPECT_NE(pages[0].find(shown), std::string::npos) << pages[0];
  }
  EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(BreakdownPrintTest, NothingToPrintIsToldAndOpensNoPreview) {
  StandardBreakdown();
  struct Case {
    const char* what;
    const char* sql;
    bool list;
  };
  // The breakdown is laid once and the changes add up: the last case also runs on an emptied
  // utiwake. What sets it apart from the first is the column count, 0 instead of 4.
  for (const Case& c : {Case{"no row", "DELETE FROM utiwake", true}, Case{"no row", "DELETE FROM utiwake", false},
                        Case{"no column", "UPDATE BUMON SET F3=1", true}}) {
    SCOPED_TRACE(std::string(c.what) + (c.list ? " list" : " cross"));
    Exec(c.sql[0] == 'U' ? "AAA" : "WWW", c.sql);
    // The driver keeps the boxes of the whole test, so each case is measured against the count
    // before it.
    const size_t before = driver.Boxes().size();
    WithDialog(1, [&](TBumonPForm& f) {
      AllDepartments(f);
      Click(c.list ? f.Button1 : f.Button2);  // no preview answer is queued
      // The list has already chosen its four columns when it finds no rows. The cross-tab leaves
      // the count at 0, and so does a list without departments.
      EXPECT_EQ(f.PrintedColumns(), c.list && c.sql[0] == 'D' ? 4 : 0);
    });
    ASSERT_EQ(driver.Boxes().size(), before + 1);
    EXPECT_EQ(driver.Boxes().back().Text, "印刷する科目または部門がありません。");
  }
}

// Both buttons read the spacing before any preview opens, and each print attempt gives exactly one
// error box.
TEST_F(BreakdownPrintTest, ALineSpacingThatIsNoNumberStopsEitherPrint) {
  StandardBreakdown();
  for (bool list : {true, false}) {
    const size_t before = driver.Boxes().size();
    WithDialog(1, [&](TBumonPForm& f) {
      f.Edit1->SetText("五");
      Click(list ? f.Button1 : f.Button2);  // no preview answer is queued
    });
    ASSERT_EQ(driver.Boxes().size(), before + 1) << list;
    EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
  }
  // The options are stored as typed, so a text that stopped the print is still there after
  // closing.
  EXPECT_EQ(Regist205()["S1"], "五");
}

TEST_F(BreakdownPrintTest, AFundStatementOfAnotherEditionPrintsItsRowsByNumber) {
  EditionCode = "Dusorx4";
  DM->ConstInitil();
  // The breakdown is laid after the edition has been set, since this test needs the two to belong
  // together.
  StandardBreakdown();
  // Fund accounts whose codes run against their numbers: the print follows the numbers.
  AddBreakdownRow(1, 2, "50000", "事業収入", 0, {7000, 0, 0, 7000}, 1, 1);
  // The last argument is the account's number. Sorted by code, 40000 would come before 50000; by
  // number 事業収入 (1) comes before 会費収入 (2).
  AddBreakdownRow(1, 2, "40000", "会費収入", 0, {0, 3000, 0, 3000}, 1, 2);
  // The first argument, 2, puts this row in another breakdown, the one choice 5 prints. Its 4,000
  // stand in the third department, which is B_ID 2 in the work table.
  AddBreakdownRow(2, 2, "40000", "会費収入", 0, {0, 0, 4000, 4000}, 1, 2);
  std::vector<std::string> pages;
  WithDialog(4, [&](TBumonPForm& f) {
    EXPECT_EQ(f.RadioGroup3->Items()[4], "資金収支内訳表");
    pages = PreviewPdf(driver, out.file("fund.pdf"), [&] { Click(f.Button1); });
    // Mode 0: the elimination and the corporate total print too, and choices above 4
    // aside, the first department's level 1 keeps the first level alone.
    EXPECT_EQ(f.PrintedColumns(), 4);
    // Memo5 and Memo6 are the third and fourth headers, the last two of the four columns.
    EXPECT_EQ(f.frxReport2->Memo("Memo5").Text, "内部取引消去");
    EXPECT_EQ(f.frxReport2->Memo("Memo6").Text, "計");
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_LT(pages[0].find("事業収入"), pages[0].find("会費収入"));
  WithDialog(5, [&](TBumonPForm& f) {
    pages = PreviewPdf(driver, out.file("fund5.pdf"), [&] { Click(f.Button2); });
    EXPECT_EQ(f.PrintedColumns(), 4) << "every department and the total: choice 5 takes no depth";
    EXPECT_EQ(f.RadioGroup5->ItemIndex(), 0);
  });
  // The cross-tab's button leaves its flattened rows in WKTBL, where they can still be read once
  // the dialog has closed. For a fund report Code holds the account's number, 2, and not its code
  // 40000.
  const std::vector<Row> rows = QueryRows("WWW", "SELECT * FROM WKTBL WHERE B_ID=2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Code"), "2") << "the fund account's number";
  EXPECT_EQ(std::stod(rows[0].at("金額")), 4000);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("予算内訳表(資金収支)"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("4,000"), std::string::npos) << pages[0];
}

// ---- the cross-tab ------------------------------------------------------------------------

TEST_F(BreakdownPrintTest, TheCrossTabFlattensTheBreakdownAndShadesHeadingRows) {
  StandardBreakdown();
  // Shading 0 colours the heading rows and 1 leaves them white; posting rows stay white under
  // both.
  for (int shading : {0, 1}) {
    SCOPED_TRACE(shading);
    const std::string pdf = out.file("cross.pdf");
    std::vector<std::string> pages;
    QRgb heading = 0, posting = 0;
    WithDialog(1, [&](TBumonPForm& f) {
      AllDepartments(f);
      Choose(f.RadioGroup6, shading);
      pages = PreviewPdf(driver, pdf, [&] { Click(f.Button2); });
      EXPECT_EQ(f.PrintedColumns(), 4);
      EXPECT_EQ(f.ColumnWidthMm(), 30) << "Trunc((210 - 15 - 75) / 4)";
      const report::TReport& r = *f.frxReport1;
      const QImage image = report::testing::PdfPageImage(pdf, 1, out.file("cross1"));
      ASSERT_FALSE(image.isNull());
      // A cell's left part, right of the row header: only the cell's colour is there.
      auto cellShade = [&](const std::string& name) -> QRgb {
        // The row is found by its name, then the first wide text to the right at the same height
        // is taken as its first amount cell. If the name is not on the page exactly once, 0 comes
        // back, which is neither of the expected colours.
        const auto rowHeader = Items(r, name);
        if (rowHeader.size() != 1) return 0;
        for (const report::TPreparedItem& it : r.PreparedPages()[0].items)
          if (it.kind == report::TPreparedItem::Text && it.x > rowHeader[0]->x + rowHeader[0]->w &&
              std::abs(it.y - rowHeader[0]->y) < 1 && it.w > 20)
            return image.pixel(static_cast<int>(it.x) + 4, static_cast<int>(it.y + it.h / 2));
        return 0;
      };
      heading = cellShade("収入の部");
      posting = cellShade("寄付金収入");
    });
    // The second pass expects 8 again and not 16, so each print must start from an emptied work
    // table.
    EXPECT_EQ(Count("WWW", "WKTBL"), 8) << "two accounts by four columns, the total's included";
    const std::vector<Row> rows = QueryRows("WWW", "SELECT * FROM WKTBL WHERE Code=41000");
    ASSERT_EQ(rows.size(), 4u);
    // B_ID counts the columns from 0 and Bkei is the department's level, with 0 for the total. The
    // zero amount of 幼稚園会計 gets a row too, so the cross-tab has a cell there.
    const std::vector<std::array<std::string, 4>> want = {{"0", "本堂会計", "1", "30000"},
                                                          {"1", "墓地会計", "2", "20000"},
                                                          {"2", "幼稚園会計", "2", "0"},
                                                          {"3", "合計", "0", "50000"}};
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(rows[k].at("B_ID"), want[k][0]);
      EXPECT_EQ(rows[k].at("部門名"), want[k][1]);
      EXPECT_EQ(rows[k].at("Bkei"), want[k][2]);
      // Compared as numbers, so the way the database writes out an amount does not matter.
      EXPECT_EQ(std::stod(rows[k].at("金額")), std::stod(want[k][3]));
      EXPECT_EQ(rows[k].at("科目名"), "寄付金収入");
      EXPECT_EQ(rows[k].at("FlgA"), "0");
    }
    ASSERT_EQ(pages.size(), 1u);
    const std::string& page = pages[0];
    EXPECT_NE(page.find("収支内訳表"), std::string::npos) << page;
    EXPECT_NE(LineWith(page, "本堂会計").find("幼稚園会計"), std::string::npos) << page;
    EXPECT_NE(LineWith(page, "本堂会計").find("合計"), std::string::npos) << page;
    // The amounts of a row (pdftotext may set them apart from the name, on a line of
    // their own): from the name to the page number.
    const std::string gifts = page.substr(page.find("寄付金収入"));
    EXPECT_NE(gifts.find("30,000"), std::string::npos) << gifts;
    EXPECT_NE(gifts.find("20,000"), std::string::npos) << gifts;
    EXPECT_NE(gifts.find("50,000"), std::string::npos) << gifts;
    EXPECT_EQ(page.find("会費収入"), std::string::npos);
    EXPECT_EQ(heading & 0xFFFFFF, shading == 0 ? 0xF5FFF0u : 0xFFFFFFu);
    EXPECT_EQ(posting & 0xFFFFFF, 0xFFFFFFu);
  }
}

// The cross-tab prints the names of the accounts and the departments and the amounts:
// the levels and codes it is ordered by take no room and print nothing, the names
// print in the size chosen for the print, and nothing on the page overlaps or crosses
// its frame.
TEST_F(BreakdownPrintTest, TheCrossTabKeepsItsOrderingColumnsOutOfSight) {
  StandardBreakdown();
  // A copy of the prepared pages, since the report they come from belongs to the dialog and they
  // are examined after it has closed.
  std::vector<report::TPreparedPage> prepared;
  WithDialog(1, [&](TBumonPForm& f) {
    AllDepartments(f);
    // The default name size is 9; another value shows that the option reaches the cross-tab.
    f.Edit2->SetText("11");
    PreviewPdf(driver, out.file("levels.pdf"), [&] { Click(f.Button2); });
    prepared = f.frxReport1->PreparedPages();
  });
  ASSERT_EQ(prepared.size(), 1u);
  for (const std::string& fault : report::testing::PageFaults(prepared[0], 1)) ADD_FAILURE() << fault;
  const report::TPreparedItem* gifts = nullptr;
  for (const report::TPreparedItem& it : prepared[0].items) {
    if (it.lines.empty() || it.lines[0].empty()) continue;
    // An ordering column squeezed to almost nothing would show up as a text in a very narrow item,
    // or as one in a tiny font.
    EXPECT_GE(it.w, 10) << "a narrow column prints 「" << it.lines[0] << "」";
    EXPECT_GE(it.font.Size, 5) << "an unreadable text 「" << it.lines[0] << "」";
    if (it.lines[0] == "寄付金収入") gifts = &it;
  }
  ASSERT_NE(gifts, nullptr);
  EXPECT_EQ(gifts->font.Size, 11);
}

// A heading and an account of the same name (the template charts' 特定預金取崩収入 and
// 本山納付金支出) are two rows, each with its name, and the accounts keep their order:
// the account with the heading's name does not move up beside the heading.
TEST_F(BreakdownPrintTest, TheCrossTabKeepsAHeadingApartFromItsAccountOfTheSameName) {
  StandardBreakdown();
  // The heading's 500 is the sum of the two accounts below it, 300 and 200. With three different
  // totals, a total printed on the wrong row is noticed.
  AddBreakdownRow(1, 2, "46000", "特定預金取崩収入", 3, {500, 0, 0, 500}, 1);
  AddBreakdownRow(1, 2, "46100", "修繕積立預金取崩収入", 0, {300, 0, 0, 300}, 1);
  AddBreakdownRow(1, 2, "46200", "特定預金取崩収入", 0, {200, 0, 0, 200}, 1);
  std::vector<report::TPreparedPage> prepared;
  WithDialog(1, [&](TBumonPForm& f) {
    AllDepartments(f);
    PreviewPdf(driver, out.file("same-name.pdf"), [&] { Click(f.Button2); });
    prepared = f.frxReport1->PreparedPages();
  });
  ASSERT_EQ(prepared.size(), 1u);
  struct Name {
    double y, h;
    std::string text;
  };
  // The shared ending 取崩収入 picks out the three names. A name that wrapped onto a second line is
  // not collected, and the count of three would then fail.
  std::vector<Name> names;
  for (const report::TPreparedItem& it : prepared[0].items)
    if (it.kind == report::TPreparedItem::Text && it.lines.size() == 1 && it.lines[0].find("取崩収入") != std::string::npos)
      names.push_back({it.y, it.h, it.lines[0]});
  // Items are put in order from the top of the page down, so the check does not depend on the
  // order in which the report prepared them.
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.y < b.y; });
  ASSERT_EQ(names.size(), 3u);
  const char* const order[] = {"特定預金取崩収入", "修繕積立預金取崩収入", "特定預金取崩収入"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(names[k].text, order[k]) << k;
    // Equal names merged into one cell would give an item taller than a single 5 mm row.
    EXPECT_NEAR(names[k].h, MmToUnits(5), 0.01) << "one row's height: " << names[k].text;
  }
  // Each row's total on the line of its own name.
  const double totals[] = {500, 300, 200};
  // The row's total is the largest number at its height, as no amount here is negative and no
  // department exceeds the total.
  for (size_t k = 0; k < 3; ++k) {
    double total = 0;
    for (const report::TPreparedItem& it : prepared[0].items)
      if (it.numeric && std::abs(it.y - names[k].y) < 1) total = std::max(total, it.number);
    EXPECT_EQ(total, totals[k]) << k;
  }
}

TEST_F(BreakdownPrintTest, ThirtyDepartmentsTakeTheMinimumWidthAndGoOnToTheRight) {
  std::vector<Department> departments = {{1, "宗教法人", 0}};
  // Every department has level 0, the same as the first one, so the default depth keeps them all
  // and AllDepartments is not needed.
  for (int code = 2; code <= 31; ++code) departments.push_back({code, "会計" + std::to_string(code), 0});
  MakeBreakdown(departments);
  std::vector<double> amounts;
  for (int k = 1; k <= 30; ++k) amounts.push_back(1000.0 * k);
  // The sum of 1,000 to 30,000 in steps of 1,000: 1000 * 30 * 31 / 2 = 465,000.
  amounts.push_back(465000);
  AddBreakdownRow(1, 2, "41000", "寄付金収入", 0, amounts, 1);
  std::vector<std::string> pages;
  WithDialog(1, [&](TBumonPForm& f) {
    // This option turns the page on its side: 297 - 15 - 75 leaves 207 mm for the columns, where
    // the upright page leaves 120.
    Choose(f.RadioGroup10, 1);
    pages = PreviewPdf(driver, out.file("thirty.pdf"), [&] { Click(f.Button2); });
    EXPECT_EQ(f.PrintedColumns(), 31);
    EXPECT_EQ(f.ColumnWidthMm(), 20) << "Trunc(207 / 31) = 6 is raised to 20";
    EXPECT_EQ(f.frxReport1->CrossView("DBCross1").ColumnHeader(0).Width, MmToUnits(20));
  });
  EXPECT_EQ(Count("WWW", "WKTBL"), 31);
  ASSERT_GE(pages.size(), 2u);
  // 31 columns of 20 mm need 620 mm, about three times the room on one page. The last department
  // must therefore be missing here and turn up further on.
  EXPECT_EQ(pages[0].find("会計31"), std::string::npos);
  // The pages are joined because the test does not fix which of them holds the last columns.
  std::string all;
  for (const std::string& p : pages) all += p;
  EXPECT_NE(all.find("会計31"), std::string::npos);
  EXPECT_NE(all.find("465,000"), std::string::npos);
}

// The print dialogs are titled for the user, not with the program's names.
TEST_F(BreakdownPrintTest, TheBooksDialogsAreTitledForTheUser) {
  const struct {
    std::function<ui::TForm*()> make;
    const char* caption;
  } windows[] = {
      {[] { return ui::TForm::Create<TBumonPForm>(nullptr); }, "部門別内訳表の印刷"},
      {[] { return ui::TForm::Create<Tcyuki>(nullptr); }, "脚注（注記）"},
      {[] { return ui::TForm::Create<TIndex>(nullptr); }, "インデックスラベルの印刷"},
  };
  for (const auto& w : windows) {
    // The caption is there as soon as the form is created; the windows are never shown.
    std::unique_ptr<ui::TForm> f(w.make());
    EXPECT_EQ(f->Caption(), w.caption) << f->Name();
  }
}

}  // namespace
}  // namespace app::testing
