// The trial-balance print dialog: stored options, the body filter, and prints A, B and C
// read back from their PDFs.
#include "app/books/U_shisanhyou1P.h"

#include <QAbstractButton>
#include <QTest>

#include "app/books/books_testing.h"
#include "engine/components/query.h"
#include "engine/core/storage/commit_journal.h"
#include "testing/file_text.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/rtl/format.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

class TrialBalancePrintTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    AddTrialBalance();
  }

  // Opens the dialog on a statement as the trial balance screen does and runs Act while
  // it is open; closed afterwards with its close button.
  void WithDialog(int Statement, const std::function<void(Tshisanhyou1PForm&)>& Act) {
    auto* form = ui::TForm::Create<Tshisanhyou1PForm>(nullptr);
    form->SetStatement(Statement);
    ShowModally(driver, form, Act, &Tshisanhyou1PForm::Button4);
  }


  // Clicks the radio button of a group's item.

  // The codes of the work kamoku a print's body query keeps under the dialog's filter.
  std::vector<std::string> Printed(Tshisanhyou1PForm& F, int Statement) {
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("WWW");
    q.SetSQLText(std::string("Select * From kamoku where (kamoku.FlgB=") + (Statement == 0 ? "1" : "2") +
                 ") Order By code ");
    q.SetFilter(F.SetSQL());
    q.SetFiltered(true);
    q.Open();
    std::vector<std::string> codes;
    for (; !q.Eof(); q.Next()) codes.push_back(q.FieldByName("code")->AsString());
    q.Close();
    return codes;
  }

  Row Regist202() {
    const std::vector<Row> rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID=202");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows[0];
  }

  testing_support::TempDir out;
};

TEST_F(TrialBalancePrintTest, TheFilterKeepsTheRowsEachOptionAsks) {
  // A heading account with all amounts zero shows what "大科目の0円" keeps.
  AddWorkAccount({"10050", "固定資産", 3, 1, 0, 0, 0, 0, 0, 0, 0});
  AddWorkAccount({"42000", "会費収入", 3, 2, 1, 999, 0, 0, 0, 0, 0});
  AddWorkAccount({"43000", "雑収入", 0, 2, 1, 0, 0, 0, 0, 0, 0});
  struct Case {
    int statement, zeroAccounts, headingZeros, range;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      // Zero accounts printed: everything but the empty level, and 19000 on the balance sheet.
      {0, 0, 1, 0, {"10000", "10050", "10100", "10200", "10300", "29500"}},
      // Left out, headings too: 10200 and the zero heading 10050 go.
      {0, 1, 1, 0, {"10000", "10100", "10300", "29500"}},
      // Left out, headings kept: 10050 stays.
      {0, 1, 0, 0, {"10000", "10050", "10100", "10300", "29500"}},
      // The income statement keeps a budget-only account and drops the all-zero one.
      {1, 1, 1, 0, {"41000", "59500"}},
      {1, 0, 1, 0, {"41000", "42000", "43000", "59500"}},
      // Range 3: headings and above and the FlgG 999 rows.
      {1, 0, 1, 3, {"42000", "59500"}},
      {0, 0, 1, 3, {"10000", "10050", "29500"}},
      // Range 2: level 2 and above.
      {0, 0, 1, 2, {"10000", "10050", "29500"}},
  };
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.statement << c.zeroAccounts << c.headingZeros << c.range);
      f.RadioGroup3->SetItemIndex(c.statement);
      f.RadioGroup1->SetItemIndex(c.zeroAccounts);
      f.RadioGroup7->SetItemIndex(c.headingZeros);
      f.RadioGroup2->SetItemIndex(c.range);
      EXPECT_EQ(Printed(f, c.statement), c.codes);
    }
  });
}

TEST_F(TrialBalancePrintTest, TheFilterTextIsTheStoredDesign) {
  WithDialog(1, [&](Tshisanhyou1PForm& f) {
    EXPECT_EQ(f.SetSQL(),
              "( ([前残高]<>0) or ([借方]<>0) or ([貸方]<>0) or ([残高合計]<>0) or ([予算]<>0) )  and FlgA is Not null ");
    f.RadioGroup3->SetItemIndex(0);
    f.RadioGroup1->SetItemIndex(0);
    f.RadioGroup2->SetItemIndex(1);
    EXPECT_EQ(f.SetSQL(), "( 1=1 )  and (FlgE<>1)  and (FlgG<>510) and Not (FlgA=5 and FlgC=0)   and FlgA is Not null ");
  });
}

TEST_F(TrialBalancePrintTest, OptionsStartFromTheirDefaultsAndPersistInRegist) {
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup7->ItemIndex(), 1);
    EXPECT_EQ(f.RadioGroup8->ItemIndex(), 0);
    EXPECT_EQ(f.Edit1->Caption(), "5");
    EXPECT_EQ(f.Edit2->Caption(), "9");
    EXPECT_TRUE(f.RadioGroup7->Visible()) << "zero accounts are left out";
    EXPECT_EQ(f.RadioGroup3->Items()[0], "貸借対照表(試算表)");
    EXPECT_EQ(f.RadioGroup3->Items()[1], "収支計算書(試算表)");
  });
  Row row = Regist202();
  EXPECT_EQ(row["P1"], "1");
  EXPECT_EQ(row["P2"], "0");
  EXPECT_EQ(row["P7"], "1");
  EXPECT_EQ(row["P8"], "0");
  EXPECT_EQ(row["S1"], "5");
  EXPECT_EQ(row["S2"], "9");

  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    Choose(f.RadioGroup1, 0);
    EXPECT_FALSE(f.RadioGroup7->Visible()) << "every zero account prints: the heading option has no say";
    Choose(f.RadioGroup2, 3);
    Choose(f.RadioGroup8, 1);
    Choose(f.RadioGroup4, 0);
    f.Edit2->SetText("11");
  });
  row = Regist202();
  EXPECT_EQ(row["P1"], "0");
  EXPECT_EQ(row["P2"], "3");
  EXPECT_EQ(row["P8"], "1");
  EXPECT_EQ(row["S2"], "11");
  WithDialog(1, [&](Tshisanhyou1PForm& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 3);
    EXPECT_EQ(f.RadioGroup8->ItemIndex(), 1);
    EXPECT_EQ(f.Edit2->Caption(), "11");
    EXPECT_EQ(f.RadioGroup4->ItemIndex(), 1) << "the zero display is not stored";
    EXPECT_EQ(f.RadioGroup3->ItemIndex(), 1);
  });
}

// Every print closes the dialog, and every close stores its options: a row that holds them
// already is left alone (no write, no journal, no wait for the disk), one that changed is
// written.
TEST_F(TrialBalancePrintTest, AClosedDialogWritesItsOptionsOnlyWhenTheyChanged) {
  WithDialog(0, [](Tshisanhyou1PForm&) {});  // the row made with the defaults
  // The settings table's files as the disk holds them: a write of its row, even of the
  // same values, moves the header's update stamp.
  auto onDisk = [&] {
    kolvex::WaitForJournalRetirements();
    return testing_support::ReadAll(program.file("Regist.dat")) + testing_support::ReadAll(program.file("Regist.idx"));
  };
  struct Case {
    const char* name;
    std::function<void(Tshisanhyou1PForm&)> act;
    bool writes;
    const char* column;  // and the value it holds after the close
    const char* value;
  };
  const Case cases[] = {
      {"nothing changed", [](Tshisanhyou1PForm&) {}, false, "S2", "9"},
      {"a print, nothing changed",
       [&](Tshisanhyou1PForm& f) { PreviewPdf(driver, out.file("p.pdf"), [&] { Click(f.Button1); }); }, false, "S2",
       "9"},
      {"the font size typed", [](Tshisanhyou1PForm& f) { f.Edit2->SetText("10"); }, true, "S2", "10"},
      {"typed back", [](Tshisanhyou1PForm& f) { f.Edit2->SetText("9"); }, true, "S2", "9"},
      {"a choice made", [](Tshisanhyou1PForm& f) { Choose(f.RadioGroup8, 1); }, true, "P8", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out.file("p.pdf"));
    const std::string before = onDisk();
    WithDialog(0, c.act);
    if (c.writes) EXPECT_NE(onDisk(), before);
    else EXPECT_EQ(onDisk(), before) << "the unchanged row was written again";
    EXPECT_EQ(Regist202()[c.column], c.value);
  }
}

TEST_F(TrialBalancePrintTest, ALineSpacingThatIsNoNumberStopsThePrintAndIsStoredAsTyped) {
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    f.Edit1->SetText("五");
    Click(f.Button1);  // no preview answer is queued: a preview would fail the test
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Kind, ui::mtError);
  });
  EXPECT_EQ(Regist202()["S1"], "五");
}

TEST_F(TrialBalancePrintTest, PrintAOfTheBalanceSheet) {
  const std::string pdf = out.file("a.pdf");
  std::vector<std::string> pages;
  QRgb heading = 0, posting = 0;
  std::string period;
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    pages = PreviewPdf(driver, pdf, [&] { Click(f.Button1); });
    period = f.frxReport1->Memo("memoEnd").Text;
    // The heading row is shaded light grey behind its name, the others white.
    const QImage image = report::testing::PdfPageImage(pdf, 1, out.file("a1"));
    ASSERT_FALSE(image.isNull());
    heading = RowShade(*f.frxReport1, image, "流動資産");
    posting = RowShade(*f.frxReport1, image, "未収金");
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  EXPECT_NE(page.find("貸借対照表(試算表)"), std::string::npos) << page;
  EXPECT_EQ(period, "2023年 4月 1日から  2024年 3月31日まで");
  EXPECT_NE(LineWith(page, "2023年 4月 1日から").find("2024年 3月31日まで"), std::string::npos) << page;
  EXPECT_NE(page.find("テスト寺"), std::string::npos);
  EXPECT_NE(page.find("本堂会計"), std::string::npos);
  EXPECT_NE(page.find("1 / 1"), std::string::npos);
  const QStringList cash = QString::fromStdString(LineWith(page, "現金")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(cash, (QStringList{"現金", "100,000", "12,000", "5,000", "107,000", "7,000"}));
  EXPECT_NE(LineWith(page, "流動資産").find("115,000"), std::string::npos);
  // Zero amounts print blank by default: 未収金 shows its debit, closing and change only.
  const QStringList unpaid = QString::fromStdString(LineWith(page, "未収金")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(unpaid, (QStringList{"未収金", "8,000", "8,000", "8,000"}));
  EXPECT_EQ(page.find("普通預金"), std::string::npos) << "a zero account is left out by default";
  EXPECT_EQ(page.find("資産合計"), std::string::npos) << "FlgA 5 on the debit side never prints";
  EXPECT_EQ(page.find("空欄行"), std::string::npos) << "a row without a level never prints";
  EXPECT_EQ(page.find("本堂 "), std::string::npos) << "print A leaves the sub-accounts out";
  EXPECT_EQ(heading & 0xFFFFFF, 0xE0E0E0u);
  EXPECT_EQ(posting & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(TrialBalancePrintTest, TitleSuffixRowHeightAndFontFollowTheOptions) {
  struct Case {
    int seiri;
    const char* spacing;
    const char* font;
    const char* title;
    double height;
  };
  for (const Case& c : {Case{0, "5", "9", "収支計算書(試算表)", 18}, Case{1, "0", "11", "収支計算書(試算表) 【整理伝票を除く】", 0},
                        Case{2, "7", "8", "収支計算書(試算表) 【整理伝票のみ】", 26}}) {
    SeiriOption = c.seiri;
    WithDialog(1, [&](Tshisanhyou1PForm& f) {
      f.Edit1->SetText(c.spacing);
      f.Edit2->SetText(c.font);
      Choose(f.RadioGroup5, 0);
      PreviewPdf(driver, out.file("t.pdf"), [&] { Click(f.Button1); });
      report::TReport& r = *f.frxReport2;
      EXPECT_EQ(r.Memo("memoTitle").Text, c.title);
      EXPECT_EQ(r.Shape("ShapeColor").Height, c.height) << c.spacing;
      EXPECT_EQ(r.Band("masterData1").Font.Size, std::stoi(c.font));
      EXPECT_EQ(r.Band("masterData2").Font.Size, std::stoi(c.font));
      EXPECT_TRUE(r.Memo("Sysmemo2").Visible);
      EXPECT_FALSE(r.Band("Child1").Visible) << "print A";
    });
  }
}

TEST_F(TrialBalancePrintTest, PrintBListsTheSubAccountsUnderTheirAccount) {
  const std::string pdf = out.file("b.pdf");
  std::vector<std::string> pages;
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    Choose(f.RadioGroup4, 1);
    pages = PreviewPdf(driver, pdf, [&] { Click(f.Button2); });
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  const QStringList hondo = QString::fromStdString(LineWith(page, "* 本堂")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(hondo, (QStringList{"*", "本堂", "7,000", "67,000"})) << "a zero credit prints blank";
  const QStringList kuri = QString::fromStdString(LineWith(page, "* 庫裏")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(kuri, (QStringList{"*", "庫裏", "5,000", "5,000", "40,000"}));
  EXPECT_LT(page.find("現金"), page.find("* 本堂"));
  EXPECT_LT(page.find("* 庫裏"), page.find("未収金"));
}

// Print A hides the sub-accounts: their query, run for every row the report moves to
// when they print, is run once at most; print B in the same dialog lists them again.
TEST_F(TrialBalancePrintTest, PrintARunsNoSubAccountQueryPerRowAndPrintBAfterItListsThem) {
  int runs = 0;
  std::vector<std::string> pages;
  WithDialog(0, [&](Tshisanhyou1PForm& f) {
    f.Query2->AfterOpen = [&](db::TDataSet&) { ++runs; };
    const std::vector<std::string> a = PreviewPdf(driver, out.file("a.pdf"), [&] { Click(f.Button1); });
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].find("現金"), std::string::npos);
    EXPECT_LE(runs, 1) << "print A ran the sub-accounts' query for its rows";
    runs = 0;
    pages = PreviewPdf(driver, out.file("b.pdf"), [&] { Click(f.Button2); });
    EXPECT_GT(runs, 1);
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(QString::fromStdString(LineWith(pages[0], "* 本堂")).split(' ', Qt::SkipEmptyParts),
            (QStringList{"*", "本堂", "7,000", "67,000"}));
}

TEST_F(TrialBalancePrintTest, PrintCListsTheDescriptionTotals) {
  const std::string pdf = out.file("c.pdf");
  std::vector<std::string> pages;
  WithDialog(0, [&](Tshisanhyou1PForm& f) { pages = PreviewPdf(driver, pdf, [&] { Click(f.Button3); }); });
  ASSERT_EQ(pages.size(), 1u);
  const std::string line = LineWith(pages[0], "お布施");
  EXPECT_NE(line.find("2件"), std::string::npos) << line;
  EXPECT_NE(line.find("12,000"), std::string::npos) << line;
  EXPECT_LT(pages[0].find("現金"), pages[0].find("お布施"));
}

// The 比 column holds the widest ratio of the year whole and at 5 points or more. Only
// ratios past 1000 are emptied, so a total far below a small budget reads as a ratio of
// up to 17 digits and a sign (the largest total the books hold over a budget of one
// yen): the column widens into the name column for it, on the account's row and its
// sub-account's alike. Ordinary ratios keep the template's 14 mm.
TEST_F(TrialBalancePrintTest, TheRatioColumnHoldsItsWidestRatioAtALegibleSize) {
  const struct {
    double ratio;
    const char* text;  // the ratio in print (past 15 digits with its exponent)
    bool widened;
  } cases[] = {{85.5, "85.5", false},
               {-8'333'333'325.0, "-8,333,333,325.0", true},
               {-92'233'720'368'547'700.0, "-9.22337203685477E+016", true},
               {999.9, "999.9", false}};
  AddWorkSubAccount("41000", "001", "本山", 0, 0, 0, -999'999'999'999);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const char* table : {"kamoku", "hojokamoku"})
      Exec("WWW", std::string("UPDATE ") + table + " SET [比]=" + rtl::FormatFloat("0.0", c.ratio) +
                      ", [残高合計]=-999999999999 WHERE " + (table == std::string("kamoku") ? "code" : "kamoku_CD") +
                      "='41000'");
    WithDialog(1, [&](Tshisanhyou1PForm& f) {
      PreviewPdf(driver, out.file("ratio.pdf"), [&] { Click(f.Button2); });
      const report::TReport& r = *f.frxReport2;
      ASSERT_FALSE(r.PreparedPages().empty());
      int ratios = 0;
      for (const report::TPreparedItem& it : r.PreparedPages()[0].items) {
        if (it.kind != report::TPreparedItem::Text || it.lines.empty() || it.lines[0] != c.text) continue;
        ++ratios;
        EXPECT_EQ(it.lines.size(), 1u);
        EXPECT_GE(report::testing::PrintedPointSize(it.font.Size), 5) << it.font.Size;
      }
      EXPECT_EQ(ratios, 2) << "the account's ratio and its sub-account's";
      for (const std::string& fault : report::testing::PageFaults(r.PreparedPages()[0], 1)) ADD_FAILURE() << fault;
      EXPECT_EQ(r.Memo("memoName").Width < report::MmToUnits(44) - 0.5, c.widened) << r.Memo("memoName").Width;
    });
  }
}

}  // namespace
}  // namespace app::testing
