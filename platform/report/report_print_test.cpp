// Whole prints through the compiled-in templates, over in-memory data, read back from
// the exported PDF with pdftotext and pdftoppm.
#include <QRegularExpression>

#include "platform/dataset/data_source.h"
#include "platform/report/report_test_support.h"
#include "platform/rtl/format.h"

namespace report::testing {
namespace {

using db::Variant;

// Runs whole reports end to end: a test fills in-memory tables, wraps them in TReportDataSet under
// the names the template refers to, loads a template, exports a PDF and inspects the result. The
// checks read the extracted page text, rendered pixels and word boxes, and also the report's own
// prepared pages, whose items keep exact positions. Setup follows a fixed order: load the
// template, then attach the data sets and change bands, memos or hooks, since those objects exist
// only after loading. The tables are passed by pointer, so they have to stay alive until the
// export is done.
class PrintTest : public ReportTest {};

// ---- trial balance: accounts, sub-accounts in a child sub-report, zero display, shading

struct Balance {
  // Members are destroyed in reverse order, so the three report data sets below go before the
  // tables they were given.
  std::unique_ptr<MemoryDataSet> head, kamoku, hojo;
  db::TDataSource source;
  TReportDataSet headDs{"frxDBDatasetHead", nullptr}, kamokuDs{"frxDBDataset1", nullptr},
      hojoDs{"frxDBDataset2", nullptr};
  // Running sum of the debits, kept as the expected value of the summary. For 60 accounts it is
  // 100 × (1 + … + 60) = 183,000, less 300 plus 777 for account 3, so 183,477.
  double debitTotal = 0;
};

std::unique_ptr<Balance> MakeBalance(int accounts) {
  // Built on the heap because the address of source is handed to hojo below; returning the
  // unique_ptr leaves that address unchanged.
  auto b = std::make_unique<Balance>();
  b->head = ReportTest::Table({{"法人名", db::ftString, 40}}, {{Variant("宗教法人 明和寺")}});
  std::vector<std::vector<Variant>> rows, subs;
  for (int i = 1; i <= accounts; ++i) {
    double before = i * 1000.0, debit = i * 100.0, credit = i * 10.0;
    // Pads the number to two digits: 7 gives "107", then "07". Up to 99 accounts the names
    // therefore stay distinct and none is the start of another.
    std::string name = "科目" + std::to_string(100 + i).substr(1);
    // Gives the first page an opening balance whose thousands separator can be looked for as
    // "1,234".
    if (i == 1) before = 1234;
    if (i == 3) name = "ゼロ科目", before = 0, debit = 777, credit = 0;
    // Account 4, for example, has 4000 + 400 - 40 = 4360 and a difference of 360. Accounts 1 to 3
    // are bent away from this pattern to give the tests special cases.
    double balance = before + debit - credit, diff = balance - before;
    // The only negative amount in the table; the test expects it in print as "△5,000".
    if (i == 2) diff = -5000;
    // Without this the balance and the difference would both be 777. Forcing them to zero leaves
    // the debit as the row's only amount that is not zero.
    if (i == 3) balance = 0, diff = 0;
    b->debitTotal += debit;
    // Codes run from 10001, which fills the five characters of the "code" and "kamoku_CD" columns
    // exactly.
    std::string code = std::to_string(10000 + i);
    rows.push_back({Variant(code), Variant(name), Variant(i % 10 == 0 ? 3 : 0), Variant(before),
                    Variant(debit), Variant(credit), Variant(balance), Variant(diff)});
    // Every fourth account gets two sub-accounts, so 60 accounts give 15 × 2 = 30 of them; the
    // other accounts have no detail rows at all.
    if (i % 4 == 0)
      for (const char* s : {"補助A", "補助B"})
        subs.push_back({Variant(code), Variant(std::string(s) + std::to_string(i)), Variant(50.0), Variant(5.0),
                        Variant(45.0)});
  }
  b->kamoku = ReportTest::Table({{"code", db::ftString, 5}, {"科目名", db::ftString, 40}, {"FlgA", db::ftInteger},
                                 {"前残高", db::ftCurrency}, {"借方", db::ftCurrency}, {"貸方", db::ftCurrency},
                                 {"残高合計", db::ftCurrency}, {"差異", db::ftCurrency}},
                                rows);
  b->hojo = ReportTest::Table({{"kamoku_CD", db::ftString, 5}, {"補助科目名", db::ftString, 40},
                               {"借方", db::ftCurrency}, {"貸方", db::ftCurrency}, {"残高合計", db::ftCurrency}},
                              subs);
  // Makes hojo a detail of kamoku: source follows the account table, and hojo shows the rows whose
  // kamoku_CD equals the current account's code. The child sub-report relies on this link to list
  // only its own account's rows.
  b->source.SetDataSet(b->kamoku.get());
  b->hojo->SetMasterSource(&b->source);
  b->hojo->SetMasterFields("code", "kamoku_CD");
  b->headDs.SetDataSet(b->head.get());
  b->kamokuDs.SetDataSet(b->kamoku.get());
  b->hojoDs.SetDataSet(b->hojo.get());
  return b;
}

// The names given to the data sets in Balance are what the template's bands and memos look up, so
// a renamed data set no longer matches the template.
void Attach(TReport& r, Balance& b) {
  r.LoadFromResource("balance");
  r.AddDataSet(&b.headDs);
  r.AddDataSet(&b.kamokuDs);
  r.AddDataSet(&b.hojoDs);
}

TEST_F(PrintTest, BalanceSheetOverSixtyAccountsWithSubAccounts) {
  auto b = MakeBalance(60);
  TReport r;
  Attach(r, *b);
  r.Memo("memoTitle").Text = "貸借対照表(試算表)";
  // The ten amount memos are memoF1 to memoF10. Hiding their zeros is what leaves the row of the
  // zero account almost empty further down.
  for (int i = 1; i <= 10; ++i) r.Memo("memoF" + std::to_string(i)).HideZeros = true;
  r.Shape("ShapeColor").Visible = true;
  MemoryDataSet* kamoku = b->kamoku.get();
  // The hook runs before the shape prints and reads the account table at its current record, so
  // the colour follows the row being printed. It captures a plain pointer, which b keeps valid
  // through the export.
  r.SetHook("ShapeColorOnBeforePrint", [kamoku](THookArgs& a) {
    a.Report.Shape("ShapeColor").Color = kamoku->FieldByName("FlgA")->AsInteger() == 3 ? 0x00E0E0E0 : ui::clWhite;
  });
  std::string pdf = Export(r);

  std::vector<std::string> pages = PdfPages(pdf);
  // Fatal on purpose, because the checks below index into pages.
  ASSERT_GE(pages.size(), 2u) << "60 accounts and 30 sub-accounts take several pages";
  EXPECT_EQ(pages.size(), static_cast<size_t>(r.PageCount()));
  std::string n = std::to_string(pages.size());
  EXPECT_NE(pages[0].find("貸借対照表(試算表)"), std::string::npos);
  EXPECT_NE(pages[0].find("宗教法人 明和寺"), std::string::npos);
  // Each page shows its own number and the total, and the total is known only once all pages have
  // been laid out. A wrong total on a single page fails with that page's number.
  for (size_t p = 0; p < pages.size(); ++p)
    EXPECT_NE(pages[p].find(std::to_string(p + 1) + " / " + n), std::string::npos) << "page " << p + 1;
  EXPECT_NE(pages[0].find("1,234"), std::string::npos);
  EXPECT_NE(LineWith(pages[0], "科目02").find("△5,000"), std::string::npos);

  // Zeros print empty: the zero account shows only its debit.
  std::string zero = LineWith(pages[0], "ゼロ科目");
  ASSERT_FALSE(zero.empty());
  // Columns are separated by runs of blanks in the extracted text, so empty parts are dropped. Any
  // zero that did print would appear as an extra entry in the list.
  QStringList numbers = QString::fromStdString(zero).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(numbers, (QStringList{"ゼロ科目", "777"}));

  // Sub-accounts follow their account; every account and sub-account prints once.
  std::string all;
  // Joining the pages lets order and counts be checked without knowing where the page breaks fall.
  for (const std::string& page : pages) all += page;
  EXPECT_LT(all.find("科目04"), all.find("* 補助A4"));
  EXPECT_LT(all.find("* 補助B4"), all.find("科目05"));
  // The trailing blank keeps "補助A4" from also counting "補助A40", "補助A44" and "補助A48".
  for (int i = 4; i <= 60; i += 4) EXPECT_EQ(Count(all, "補助A" + std::to_string(i) + " "), 1) << i;
  EXPECT_EQ(Count(all, "科目60"), 1);

  // The summary sums the debits once, though TOTALPAGES made two passes.
  EXPECT_NE(all.find(rtl::Format("借方合計 %.0n", {b->debitTotal})), std::string::npos) << all;

  // Heading accounts (FlgA 3) are shaded light grey, the others white.
  const TPreparedPage& first = r.PreparedPages()[0];
  // The items' coordinates are used below as pixel positions, so the page image must have one
  // pixel per report unit.
  QImage image = PdfPageImage(pdf, 1, dir.file("page1"));
  ASSERT_FALSE(image.isNull());
  int grey = 0, white = 0;
  for (const TPreparedItem& it : first.items) {
    if (it.kind != TPreparedItem::Rectangle) continue;
    // Samples a point just inside the left edge and halfway down, which hits the fill and not the
    // outline.
    QRgb px = image.pixel(static_cast<int>(it.x) + 2, static_cast<int>(it.y + it.h / 2));
    if (it.fill == 0x00E0E0E0) {
      ++grey;
      EXPECT_EQ(qRed(px), 0xE0) << "row at " << it.y;
      EXPECT_EQ(qGreen(px), 0xE0);
      EXPECT_EQ(qBlue(px), 0xE0);
    } else {
      ++white;
      // The mask drops the alpha byte, so only the three colour channels are compared.
      EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFFu) << "row at " << it.y;
    }
  }
  EXPECT_GE(grey, 1) << "科目10 and later headings sit on the first page";
  EXPECT_GT(white, grey);
}

// Zero accounts leave both the account and sub-account tables empty while the head table keeps its
// one row. The report must still give one page, with title data, page header and page count.
TEST_F(PrintTest, BalanceWithoutDataPrintsNoDataBands) {
  auto b = MakeBalance(0);
  TReport r;
  Attach(r, *b);
  std::string pdf = Export(r);
  std::vector<std::string> pages = PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("宗教法人 明和寺"), std::string::npos);
  EXPECT_NE(pages[0].find("勘"), std::string::npos) << "the page header prints";
  // The search covers the whole page, so it holds only as long as the title and the page header do
  // not contain this text themselves.
  EXPECT_EQ(pages[0].find("科目"), std::string::npos) << "no account row";
  for (const TPreparedItem& it : r.PreparedPages()[0].items)
    EXPECT_NE(it.kind, TPreparedItem::Rectangle) << "no body row was printed";
  EXPECT_NE(pages[0].find("1 / 1"), std::string::npos);
}

// ---- the general ledger: groups, sums, dates once per run, duplex page breaks

std::unique_ptr<MemoryDataSet> Ledger(const std::vector<int>& sizes) {
  // Builds one group per entry of sizes, with that many rows, numbered from 1 in SNo1. The second
  // group of {2, 3, 1} gets the amounts 2000, 2500 and 3000.
  std::vector<std::vector<Variant>> rows;
  // The date serial 45383 is 1 April 2024, and i / 2 is an integer division, so two rows in a row
  // share a date: rows 0 and 1 fall on the 1st, rows 2 and 3 on the 2nd.
  for (size_t g = 0; g < sizes.size(); ++g)
    for (int i = 0; i < sizes[g]; ++i)
      rows.push_back({Variant(static_cast<int>(g + 1)), Variant("科目" + std::to_string(g + 1)),
                      Variant::Date(45383 + i / 2), Variant("摘要" + std::to_string(i + 1)),
                      Variant(1000.0 * static_cast<double>(g + 1) + 500.0 * i)});
  return ReportTest::Table({{"SNo1", db::ftInteger}, {"kamoku", db::ftString, 20}, {"hizuke", db::ftDate},
                            {"tekiyou1", db::ftString, 50}, {"Lkingaku", db::ftCurrency}},
                           rows);
}

TEST_F(PrintTest, LedgerGroupsWithAndWithoutNewPage) {
  struct Case { bool newPage; size_t pages; };
  // The same six rows are printed twice, with fresh data and a fresh report each time: three
  // groups take three pages when each starts a new one, and share one page otherwise.
  for (Case c : {Case{true, 3}, Case{false, 1}}) {
    auto ds = Ledger({2, 3, 1});
    TReportDataSet rds("frxDBDataset1", ds.get());
    TReport r;
    r.LoadFromResource("ledger");
    r.AddDataSet(&rds);
    r.Band("GroupHeader1").StartNewPage = c.newPage;
    std::vector<std::string> pages = PdfPages(Export(r));
    ASSERT_EQ(pages.size(), c.pages) << "new page per group " << c.newPage;
    std::string all;
    for (const std::string& p : pages) all += p;
    // Group sums: 1000+1500, 2000+2500+3000, 3000.
    std::vector<std::string> sums;
    // Collects the amount from each sum line. The text is cut at the hit so that LineWith finds
    // this line and not an earlier one, and the last word on it is the sum.
    for (size_t at = all.find("合 "); at != std::string::npos; at = all.find("合 ", at + 1)) {
      QStringList words = QString::fromStdString(LineWith(all.substr(at), "合 ")).split(' ', Qt::SkipEmptyParts);
      sums.push_back(words.last().toStdString());
    }
    EXPECT_EQ(sums, (std::vector<std::string>{"2,500", "7,500", "3,000"})) << "new page " << c.newPage;
    if (c.newPage) {
      for (int g = 1; g <= 3; ++g)
        EXPECT_NE(pages[g - 1].find("【科目" + std::to_string(g) + "】"), std::string::npos);
    }
    // Dates print once per run of equal dates, again for each ledger.
    EXPECT_EQ(Count(all, "24-04-01"), 3) << all;
    // Only the group of three rows reaches i = 2 and so the second date; the first date prints
    // once in each of the three groups.
    EXPECT_EQ(Count(all, "24-04-02"), 1);
  }
}

// A footer prints its own group's values: the income subtotal under "収入の部", the
// expenditure one (after a page break inside that group) under "支出の部".
TEST_F(PrintTest, GroupFooterPrintsItsOwnGroupAcrossAPageBreak) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 3; ++i) rows.push_back({Variant("収入の部"), Variant("収入" + std::to_string(i)), Variant(100.0 * i)});
  // Seventy rows of 6 mm need 420 mm, while A4 less its margins leaves 277 mm, so the second group
  // has to break across pages.
  for (int i = 1; i <= 70; ++i) rows.push_back({Variant("支出の部"), Variant("支出" + std::to_string(i)), Variant(10.0)});
  auto ds = Table({{"部", db::ftString, 20}, {"科目名", db::ftString, 20}, {"金額", db::ftCurrency}}, rows);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  // The footer's text reads the grouping field itself. A group's end shows only when the next
  // record differs, so a footer evaluated on that next record would print "支出の部" under the income
  // rows.
  r.LoadFromJson(R"({"Name": "sections", "Pages": [{"Name": "Page1", "PaperSize": 9, "Margins": [10, 10, 10, 10],
    "Font": {"Name": "ＭＳ 明朝", "Size": 9}, "Bands": [
    {"Type": "GroupHeader", "Name": "GroupHeader1", "Condition": "<ds.\"部\">", "Height": 8,
     "Objects": [{"Name": "MemoSection", "Width": 80, "Height": 6, "Text": "【[ds.\"部\"]】"}]},
    {"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 6,
     "Objects": [{"Name": "MemoName", "Width": 60, "Height": 5, "DataField": "科目名"},
                 {"Name": "MemoAmount", "Left": 100, "Width": 60, "Height": 5, "DataField": "金額",
                  "DisplayFormat": "#,##0", "HAlign": "Right"}]},
    {"Type": "GroupFooter", "Name": "GroupFooter1", "Height": 8,
     "Objects": [{"Name": "MemoSubtotal", "Width": 90, "Height": 6, "Text": "[ds.\"部\"]　小計"},
                 {"Name": "MemoSum", "Left": 100, "Width": 60, "Height": 5, "HAlign": "Right",
                  "Text": "[SUM(<ds.\"金額\">, MasterData1)]", "DisplayFormat": "#,##0"}]}]}]})",
                 "inline");
  r.AddDataSet(&rds);
  std::vector<std::string> pages = PdfPages(Export(r));
  ASSERT_EQ(pages.size(), 2u) << "the expenditure group runs over a page break";
  // pdftotext reads the full-width space as blanks.
  std::vector<std::string> subtotals;
  // For each hit the search steps back to the start of its line, or to the start of the page on
  // the first line. The group name stands left of the hit and the sum right of it, so both are
  // needed.
  for (const std::string& page : pages)
    for (size_t at = page.find("小計"); at != std::string::npos; at = page.find("小計", at + 1))
      subtotals.push_back(LineWith(page.substr(page.rfind('\n', at) == std::string::npos ? 0 : page.rfind('\n', at) + 1), "小計"));
  ASSERT_EQ(subtotals.size(), 2u);
  // 100 + 200 + 300 and 70 × 10, worked out by hand.
  EXPECT_NE(subtotals[0].find("収入の部"), std::string::npos) << subtotals[0];
  EXPECT_NE(subtotals[0].find("600"), std::string::npos) << subtotals[0];
  EXPECT_NE(subtotals[1].find("支出の部"), std::string::npos) << subtotals[1];
  EXPECT_NE(subtotals[1].find("700"), std::string::npos) << subtotals[1];
  // Both texts are on the first page, and the subtotal must come before the heading of the next
  // group.
  EXPECT_LT(pages[0].find("小計"), pages[0].find("【支出の部】")) << "the income subtotal closes its own group";
  EXPECT_NE(pages[1].find("小計"), std::string::npos) << "the expenditure subtotal after the page break";
  // Exporting walks through the rows, so this also checks that the cursor returns to the first
  // record.
  EXPECT_EQ(ds->FieldByName("科目名")->AsString(), "収入1") << "the data set is back where it was";
}

TEST_F(PrintTest, DuplexHooksStartEveryLedgerOnAnOddPage) {
  auto ds = Ledger({2, 60, 2, 1});
  TReportDataSet rds("frxDBDataset1", ds.get());
  TReport r;
  r.LoadFromResource("ledger");
  r.AddDataSet(&rds);
  // After each ledger the child band under its footer takes a page of its own when the
  // ledger ended on an odd page, so that the next ledger begins on an odd one.
  r.SetHook("GroupFooter1OnAfterPrint", [](THookArgs& a) {
    // The child band prints after the footer, so the flag set here still takes effect for this
    // ledger. It is assigned both ways each time; otherwise a true from an odd page would carry
    // over to a ledger that ends on an even one.
    a.Report.Band("Child2").StartNewPage = a.Page % 2 == 1;
  });
  std::vector<std::string> pages = PdfPages(Export(r));
  // Ledgers of 2, 60, 2 and 1 rows start on pages 1, 3, 5 and 7; pages 2, 6 and 8 hold
  // only the child band (the last one because the last ledger ended on an odd page).
  ASSERT_EQ(pages.size(), 8u);
  for (int g = 1; g <= 4; ++g) {
    std::string heading = "【科目" + std::to_string(g) + "】";
    // A zero-based index, so an even value means an odd page number.
    size_t first = 0;
    while (first < pages.size() && pages[first].find(heading) == std::string::npos) ++first;
    ASSERT_LT(first, pages.size()) << heading;
    EXPECT_EQ(first % 2, 0u) << heading << " starts on page " << first + 1;
  }
  // Page 4 is the second page of the 60-row ledger, which began on page 3.
  EXPECT_NE(pages[3].find("【科目2】"), std::string::npos) << "the long ledger's header is reprinted";
  // The total counts the pages that hold only the child band as well.
  EXPECT_NE(pages[0].find("1 of 8"), std::string::npos);
  // A hook may read what a memo printed last, as the design's script read SysMemo2.
  EXPECT_EQ(r.Memo("SysMemo2").Value, 8);
  EXPECT_EQ(r.Memo("SysMemo2").PrintedText, "8");
  // The ledger title must be absent here, which shows that page 2 carries no ledger heading of its
  // own.
  EXPECT_EQ(pages[1].find("総勘定元帳"), std::string::npos) << "a page of the child band alone";
}

// ---- labels in page columns, vertical writing

TEST_F(PrintTest, FiftyLabelsFillColumnsTopToBottom) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 50; ++i) rows.push_back({Variant("科目" + std::to_string(100 + i).substr(1))});
  auto ds = Table({{"科目名", db::ftString, 40}}, rows);
  TReportDataSet rds("frxDBDataset1", ds.get());
  TReport r;
  r.LoadFromResource("labels");
  r.AddDataSet(&rds);
  EXPECT_EQ(PdfPages(Export(r)).size(), 2u);
  ASSERT_EQ(r.PageCount(), 2);
  // Items come in print order, two memos per label.
  const auto& p1 = r.PreparedPages()[0].items;
  const auto& p2 = r.PreparedPages()[1].items;
  // Six columns of seven labels make 42 labels, or 84 memos; the remaining 8 labels give the 16
  // items of the second page.
  ASSERT_EQ(p1.size(), 84u);
  ASSERT_EQ(p2.size(), 16u);
  const double positions[] = {0, 33, 66, 99, 132, 165};
  for (int i = 0; i < 42; ++i) {
    const TPreparedItem& it = p1[2 * i];
    EXPECT_EQ(it.lines.front(), "科目" + std::to_string(101 + i).substr(1));
    // Each length is converted and truncated by itself, so the sum has to be built from the same
    // parts. Label i = 8 lies in the second column: 37 + 124 + 5 = 166 units, whereas converting
    // 44.5 mm at once would give 168.
    EXPECT_DOUBLE_EQ(it.x, MmToUnits(10) + MmToUnits(positions[i / 7]) + MmToUnits(1.5)) << i;
    EXPECT_DOUBLE_EQ(it.y, MmToUnits(11) + (i % 7) * MmToUnits(40) + MmToUnits(6.5)) << i;
  }
  EXPECT_EQ(p2.front().lines.front(), "科目43");
}

// The ink box of everything darker than mid grey.
QRect InkBox(const QImage& image) {
  // The box starts inside out, so the first dark pixel sets all four sides, and right stays at -1
  // when there is none.
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  // An image without ink gives a null rectangle, which the caller tests for. The corner points are
  // inclusive, so a single dark pixel makes a box of 1 × 1.
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST_F(PrintTest, VerticalFontTurnsFullWidthCharacters) {
  // The character is a single horizontal stroke. A font name starting with "@" turns full-width
  // characters by a quarter, so the same stroke must then stand upright.
  for (bool vertical : {true, false}) {
    TReport r;
    r.LoadFromJson(std::string(R"({"Name": "v", "Pages": [{"PaperSize": 9, "Bands": [
        {"Type": "ReportTitle", "Height": 40, "Objects": [{"Name": "m", "Width": 60, "Height": 40,
         "Text": "一", "Font": {"Name": ")") + (vertical ? "@" : "") + R"(ＭＳ Ｐ明朝", "Size": 72}}]}]}]})",
                   "inline");
    QImage image = PdfPageImage(Export(r), 1, dir.file("v"));
    QRect ink = InkBox(image);
    ASSERT_FALSE(ink.isNull());
    int along = vertical ? ink.height() : ink.width(), across = vertical ? ink.width() : ink.height();
    // Comparing the two sides of the ink box avoids depending on the exact shape or size of the
    // font's glyph.
    EXPECT_GT(along, 2 * across) << (vertical ? "vertical " : "horizontal ") << ink.width() << "x" << ink.height();
  }
}

// ---- two sub-reports side by side, page arithmetic

TEST_F(PrintTest, SideBySideListsPrintInFullOnTheSamePages) {
  std::vector<std::vector<Variant>> left, right;
  for (int i = 1; i <= 30; ++i) left.push_back({Variant("借方科目" + std::to_string(i)), Variant(i * 100.0)});
  for (int i = 1; i <= 50; ++i) right.push_back({Variant("貸方科目" + std::to_string(i)), Variant(i * 100.0)});
  auto l = Table({{"科目名", db::ftString, 40}, {"期首繰越", db::ftCurrency}}, left);
  auto rr = Table({{"科目名", db::ftString, 40}, {"期首繰越", db::ftCurrency}}, right);
  TReportDataSet lds("dsetBSL", l.get()), rds("DsetBSR", rr.get());
  TReport r;
  r.LoadFromResource("opening");
  r.AddDataSet(&lds);
  r.AddDataSet(&rds);
  std::vector<std::string> pages = PdfPages(Export(r));
  ASSERT_EQ(pages.size(), 2u);
  std::string all = pages[0] + pages[1];
  // The blank after the number keeps account 1 from also matching 10 to 19.
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(Count(all, "借方科目" + std::to_string(i) + " "), 1) << i;
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(Count(all, "貸方科目" + std::to_string(i) + " "), 1) << i;
  // Both columns start together and both go on to the second page.
  EXPECT_NE(LineWith(pages[0], "借方科目1 ").find("貸方科目1 "), std::string::npos);
  // The shorter list also ends on page 2, so neither list may be cut off or held back by the
  // other.
  EXPECT_NE(pages[1].find("借方科目30"), std::string::npos);
  EXPECT_NE(pages[1].find("貸方科目50"), std::string::npos);
  EXPECT_EQ(Count(all, "貸借対照表"), 1) << "the list band printed once";
  // "[<page>+5-1]": the page number from a start page of 5.
  EXPECT_NE(pages[0].find("- 5 -"), std::string::npos);
  EXPECT_NE(pages[1].find("- 6 -"), std::string::npos);
}

// ---- columns laid out at run time

TEST_F(PrintTest, RunTimeColumnsLandWhereTheyAreSet) {
  std::vector<ColumnDef> columns{{"科目名", db::ftString, 40}};
  for (int k = 0; k < 30; ++k) columns.push_back({"部門" + std::to_string(k + 1), db::ftCurrency});
  std::vector<Variant> row{Variant("現金")};
  // The first department is zero to test a blank cell; the others run from 1,000 to 29,000.
  for (int k = 0; k < 30; ++k) row.push_back(Variant(k == 0 ? 0.0 : 1000.0 * k));
  auto ds = Table(columns, {row});
  TReportDataSet rds("frxDBDataset2", ds.get());
  TReport r;
  r.LoadFromResource("breakdown");
  r.AddDataSet(&rds);
  const int c = 30, margin = 15;
  // (420 - 95) / 30 is 10.83, and the cast drops the fraction, so the columns stay within the
  // paper width.
  const int w = static_cast<int>((420 - (margin + 80)) / c);  // 10 mm
  for (int k = 0; k < c; ++k) {
    // Headings are memo3 to memo32 and amounts memo34 to memo63; memo33 belongs to neither range
    // and is left alone.
    TReportObject& h = r.Memo("memo" + std::to_string(k + 3));
    TReportObject& a = r.Memo("memo" + std::to_string(k + 34));
    h.Visible = a.Visible = true;
    h.Text = "H" + std::to_string(k + 1);
    a.DataField = "部門" + std::to_string(k + 1);
    a.HideZeros = true;
    // Positions count from the left margin, so the last column runs from 360 to 370 mm, or up to
    // 385 mm from the paper's edge.
    h.Left = a.Left = MmToUnits(w * k + 70);
    h.Width = a.Width = MmToUnits(w);
  }
  std::string pdf = Export(r);
  std::string bbox = RunCommand("pdftotext -bbox '" + pdf + "' -");
  // Captures the left and right edges of each heading word and its column number. The amounts and
  // other words do not match, because the word has to be "H" followed by digits.
  QRegularExpression word(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)"[^>]*>H(\d+)</word>)re");
  int found = 0;
  for (auto m = word.globalMatch(QString::fromStdString(bbox)); m.hasNext();) {
    auto match = m.next();
    int k = match.captured(3).toInt() - 1;
    double centre = (match.captured(1).toDouble() + match.captured(2).toDouble()) / 2;
    // Report units are 96 to the inch and PDF points 72, hence the factor 0.75. For the first
    // column this gives about 254 points, the middle of the column.
    double want = (MmToUnits(margin) + MmToUnits(w * k + 70) + MmToUnits(w) / 2) * 0.75;
    EXPECT_NEAR(centre, want, 1.0) << "column " << k;
    ++found;
  }
  // Guards the loop above, which would pass without checking anything if no heading matched.
  EXPECT_EQ(found, c);
  std::string text = PdfPages(pdf).at(0);
  EXPECT_NE(text.find("29,000"), std::string::npos);
  QStringList cells = QString::fromStdString(LineWith(text, "現金")).split(' ', Qt::SkipEmptyParts);
  EXPECT_EQ(cells.size(), 30) << "the name and 29 amounts; the zero column is blank";
}

}  // namespace
}  // namespace report::testing
