// The cross-tab: its table from the data (orders, empty cells), and whole prints read
// back from the PDF: pages to the right and downwards with headers repeated, the
// shading hook, hidden zeros, and the tables that must still end (no data, a column
// wider than the page).
#include <QStringList>
#include <map>
#include <set>

#include "platform/report/report_test_support.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/rtl/format.h"

namespace report::testing {
namespace {

using db::Variant;

// Builds cross-tabs over small in-memory tables and checks them at three depths: the matrix from
// BuildMatrix, the prepared pages, and the exported PDF and spreadsheet. DepartmentTable makes the
// data and MakeCrossPrint the report around it, and most print tests start from these two. The
// amounts encode their account and department, so a figure found in the output shows which cell it
// came from.
class CrossViewTest : public ReportTest {};

// The by-department table: one row per account and department column.
std::unique_ptr<MemoryDataSet> DepartmentTable(int accounts, int departments) {
  std::vector<std::vector<Variant>> rows;
  // Departments form the outer loop, so first appearance already lists both accounts and
  // departments in ascending number.
  for (int d = 0; d < departments; ++d)
    for (int a = 1; a <= accounts; ++a) {
      // Account 5 is zero in every department, to exercise HideZeros. The others name their cell:
      // account 2 in the second department (d = 1) has 2001.
      double amount = a == 5 ? 0 : a * 1000.0 + d;
      char dept[32];
      // Two digits keep one name from being part of another: a search for "部門1" would also hit
      // "部門10".
      std::snprintf(dept, sizeof dept, "部門%02d", d + 1);
      // FlgA is 3 for accounts 1, 11, 21 and 31, the headings that get shaded, and 1 for the rest.
      rows.push_back({Variant(d), Variant(1000 + a), Variant(a % 10 == 1 ? 3 : 1),
                      Variant("科目" + std::to_string(a)), Variant(1), Variant(std::string(dept)),
                      Variant(amount)});
    }
  return ReportTest::Table({{"B_ID", db::ftInteger}, {"Code", db::ftInteger}, {"FlgA", db::ftInteger},
                            {"科目名", db::ftString, 40}, {"Bkei", db::ftInteger}, {"部門名", db::ftString, 40},
                            {"金額", db::ftCurrency}},
                           rows);
}

// The cross-tab print as the by-department dialog sets it up: A4 landscape, left margin
// 15, columns of w mm, rows of 5 mm, FlgA 3 rows shaded light green, zeros hidden.
struct CrossPrint {
  // The order matters: members are destroyed from the last to the first, so the report goes before
  // the data set it points to, and that before its table. cross points into the report and owns
  // nothing.
  std::unique_ptr<MemoryDataSet> table;
  TReportDataSet data{"frxDBDataset1", nullptr};
  TReport report;
  TCrossView* cross = nullptr;
};

std::unique_ptr<CrossPrint> MakeCrossPrint(std::unique_ptr<MemoryDataSet> table, double columnMm) {
  auto p = std::make_unique<CrossPrint>();
  p->table = std::move(table);
  p->data.SetDataSet(p->table.get());
  TReport& r = p->report;
  r.Name = "cross";
  TReportPage& page = r.AddPage("Page1");
  page.Landscape = true;
  page.LeftMargin = 15;
  page.RightMargin = 5;
  page.TopMargin = 20;
  page.BottomMargin = 5;
  TReportBand& header = r.AddBand(page, TBandType::PageHeader, "PageHeader1");
  header.Height = MmToUnits(12);
  TReportObject& title = r.AddObject(header, TObjectKind::Memo, "MemoTitle");
  title.Width = 400;
  title.Height = 30;
  title.Text = "内訳表";
  TReportBand& body = r.AddBand(page, TBandType::MasterData, "MasterData1");
  body.Height = 4;
  TCrossView& cv = r.AddCrossView(body, "DBCross1");
  cv.DataSet = "frxDBDataset1";
  // FlgA is the second level, which is why the print hook below reads rowValues[1].
  cv.SetRowFields({{"科目名", TCrossSort::None}, {"FlgA", TCrossSort::None}, {"Code", TCrossSort::Ascending}});
  cv.SetColumnFields({{"部門名", TCrossSort::None}, {"Bkei", TCrossSort::None}, {"B_ID", TCrossSort::Ascending}});
  cv.CellField = "金額";
  cv.Corner().Text = "科目名";
  cv.RowHeader(0).Width = 239;
  // Levels 1 and 2 take part in the key but are not meant to be read: they shrink to 6 and 7 units
  // with a 1-pixel font.
  for (int k : {1, 2}) {
    cv.RowHeader(k).Width = 6 + k - 1;
    cv.RowHeader(k).Font.SetPixels(1);
    cv.ColumnHeader(k).Height = 6 + k - 1;
    cv.ColumnHeader(k).Font.SetPixels(1);
  }
  cv.Cell(0).Width = 115;
  // 3.7795 units make a millimetre, so 20 mm is about 75.6. All three levels are set because the
  // widest one decides the column; the cell memo's 115 has no say while there are column fields.
  for (int k = 0; k < 3; ++k) cv.ColumnHeader(k).Width = 3.7795 * columnMm;
  cv.Cell(0).DisplayFormat = "%8.0n";
  cv.Cell(0).HideZeros = true;
  cv.OnCalcHeight = [](int, const TCrossValues&, double& height) { height = 3.7795 * 5; };
  cv.OnPrintCell = [](TReportObject& memo, int, int, int, const TCrossValues& rowValues, const TCrossValues&,
                      const Variant&) {
    if (rowValues[1].AsString() == "3") memo.Color = 0x00F0FFF5;
  };
  p->cross = &cv;
  // The report gets the address of p->data; it stays valid after the return because the CrossPrint
  // lives on the heap and only its unique_ptr moves.
  r.AddDataSet(&p->data);
  return p;
}

TEST_F(CrossViewTest, MatrixOrdersKeysByFirstAppearanceOrAscending) {
  // The keys arrive as B/10, A/9, B/9 and B/10 again, so they have a repeat, a value shared by two
  // parents and an order that is not ascending.
  auto t = Table({{"r", db::ftString, 10}, {"n", db::ftInteger}, {"c", db::ftInteger}, {"v", db::ftInteger}},
                 {{Variant("B"), Variant(10), Variant(2), Variant(1)},
                  {Variant("A"), Variant(9), Variant(1), Variant(2)},
                  {Variant("B"), Variant(9), Variant(1), Variant(3)},
                  {Variant("B"), Variant(10), Variant(2), Variant(4)}});
  TReportDataSet data("d", t.get());
  // In the first case B/9 precedes A/9 although its record comes later, because it is grouped
  // under B. In the second, 9 before 10 shows that numbers sort by value; as texts "10" would come
  // first.
  struct Case {
    TCrossSort outer, inner;
    std::vector<std::string> rows;  // "r/n"
  } cases[] = {
      {TCrossSort::None, TCrossSort::None, {"B/10", "B/9", "A/9"}},
      {TCrossSort::None, TCrossSort::Ascending, {"B/9", "B/10", "A/9"}},
      {TCrossSort::Ascending, TCrossSort::Ascending, {"A/9", "B/9", "B/10"}},
  };
  // Each case gets a new report but the same data set, which works because BuildMatrix goes back
  // to the first record each time.
  for (const Case& c : cases) {
    TReport r;
    TReportBand& band = r.AddBand(r.AddPage("p"), TBandType::MasterData, "b");
    TCrossView& cv = r.AddCrossView(band, "X");
    cv.SetRowFields({{"r", c.outer}, {"n", c.inner}});
    cv.SetColumnFields({{"c", TCrossSort::None}});
    cv.CellField = "v";
    TCrossMatrix m = cv.BuildMatrix(data);
    std::vector<std::string> rows;
    for (const TCrossValues& k : m.Rows) rows.push_back(k[0].AsString() + "/" + k[1].AsString());
    EXPECT_EQ(rows, c.rows);
    ASSERT_EQ(m.Columns.size(), 2u);
    EXPECT_EQ(m.Columns[0][0].AsInteger(), 2) << "column 2 appeared first";
    // B/10 in column 2 has two records: without aggregation the last one shows.
    int b10 = static_cast<int>(std::find(rows.begin(), rows.end(), "B/10") - rows.begin());
    EXPECT_EQ(m.Cells.at({b10, 0}).AsInteger(), 4);
    int a9 = static_cast<int>(std::find(rows.begin(), rows.end(), "A/9") - rows.begin());
    EXPECT_EQ(m.Cells.count({a9, 0}), 0u) << "A/9 has no record in column 2";
  }
  TReport r;
  TCrossView& cv = r.AddCrossView(r.AddBand(r.AddPage("p"), TBandType::MasterData, "b"), "X");
  // The header memo is made when the fields are set, before the name is looked up in the data, so
  // it exists even though BuildMatrix raises.
  cv.SetRowFields({{"nothing"}});
  EXPECT_THROW(cv.BuildMatrix(data), EReportError);
  EXPECT_EQ(&r.Memo("xrow0"), &cv.RowHeader(0)) << "the memos are found by name, ignoring case";
  EXPECT_EQ(&r.CrossView("x"), &cv);
  // No column fields were set, so there is no column header 0 to return.
  EXPECT_THROW(cv.ColumnHeader(0), EReportError);
}

TEST_F(CrossViewTest, LoadsFromATemplateAndRefusesBadOnes) {
  // Gives two row headers for three row fields, so the third must fall back to defaults. Widths
  // are in millimetres and are checked against MmToUnits.
  const std::string good = R"({"Name": "cross", "Pages": [{"Orientation": "Landscape", "Bands": [
    {"Type": "MasterData", "Name": "MasterData1", "Height": 1, "Font": {"Name": "ＭＳ 明朝", "Size": 9},
     "Objects": [{"Type": "CrossView", "Name": "DBCross1", "DataSet": "frxDBDataset1",
       "RowFields": [{"Name": "科目名"}, {"Name": "FlgA"}, {"Name": "Code", "Sort": "Ascending"}],
       "ColumnFields": [{"Name": "部門名"}], "CellField": "金額", "MaxWidth": 300,
       "Corner": {"Text": "科目名", "Width": 66.7},
       "Cells": [{"Width": 30, "DisplayFormat": "%2.0n", "HideZeros": true, "HAlign": "Right"}],
       "RowHeaders": [{"Width": 63}, {"Width": 1.6, "Font": {"Height": 1}}],
       "ColumnHeaders": [{"Frame": "None"}]}]}]}]})";
  TReport r;
  r.LoadFromJson(good, "test");
  TCrossView& cv = r.CrossView("dbcross1");
  EXPECT_EQ(cv.DataSet, "frxDBDataset1");
  ASSERT_EQ(cv.RowFields().size(), 3u);
  EXPECT_EQ(cv.RowFields()[2].Sort, TCrossSort::Ascending);
  EXPECT_EQ(cv.CellField, "金額");
  EXPECT_EQ(cv.Cell(0).Width, MmToUnits(30));
  EXPECT_TRUE(cv.Cell(0).HideZeros);
  EXPECT_EQ(cv.Corner().Text, "科目名");
  // At 96 pixels and 72 points to the inch, one pixel is 0.75 point.
  EXPECT_DOUBLE_EQ(r.Memo("DBCross1Row1").Font.Size, 0.75) << "a 1-pixel font";
  EXPECT_DOUBLE_EQ(cv.RowHeader(2).Font.Size, 9) << "the band's font by default";
  EXPECT_TRUE(cv.RowHeader(0).Frame.Left) << "cross memos are framed unless told";
  EXPECT_FALSE(cv.ColumnHeader(0).Frame.Any());

  // Each fields text is spliced into an otherwise valid cross-tab, and message is a part of the
  // error text expected for it.
  struct Bad {
    std::string fields;
    std::string message;
  } bad[] = {
      {R"("RowFields": [{"Name": "a", "Sort": "Down"}])", "unknown Sort"},
      {R"("RowFields": [{"Sort": "None"}])", "has no name"},
      {R"("RowFields": [{"Name": "a"}], "RowHeaders": [{}, {}])", "at most one memo per field"},
      {R"("Cells": "x")", "at most one memo per field"},
  };
  for (const Bad& b : bad) {
    std::string json = R"({"Pages": [{"Bands": [{"Type": "MasterData", "Name": "M", "Objects": [
      {"Type": "CrossView", "Name": "X", )" + b.fields + "}]}]}]}";
    try {
      r.LoadFromJson(json, "bad");
      // Reached only when the load raised nothing; the loop goes on to the other cases.
      ADD_FAILURE() << b.fields;
    } catch (const EReportError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(CrossViewTest, FortyAccountsByThirtyDepartmentsOnA4Landscape) {
  // Forty rows and thirty 20 mm columns overflow an A4 landscape page in both directions.
  auto p = MakeCrossPrint(DepartmentTable(40, 30), 20);
  std::string pdf = Export(p->report);
  std::vector<std::string> pages = PdfPages(pdf);
  ASSERT_EQ(pages.size(), static_cast<size_t>(p->report.PageCount()));
  ASSERT_GE(pages.size(), 4u) << "columns go on to the right and rows downwards";

  auto department = [](int d) {
    char s[32];
    std::snprintf(s, sizeof s, "部門%02d", d);
    return std::string(s);
  };
  std::set<int> departmentsSeen;
  // The departments found on a page, joined into one text, identify its set of columns, so pages
  // that continue downwards add their accounts to the same entry.
  std::map<std::string, std::set<int>> accountsByColumns;  // the page's departments -> accounts
  for (size_t pg = 0; pg < pages.size(); ++pg) {
    const std::string& text = pages[pg];
    EXPECT_NE(text.find("内訳表"), std::string::npos) << "page header on page " << pg + 1;
    EXPECT_NE(text.find("科目名"), std::string::npos) << "corner on page " << pg + 1;
    std::vector<int> here;
    for (int d = 1; d <= 30; ++d)
      if (text.find(department(d)) != std::string::npos) here.push_back(d);
    ASSERT_FALSE(here.empty()) << "page " << pg + 1 << " has no column header";
    // With no gaps, last - first + 1 equals the count: departments 11 to 20 give 10.
    EXPECT_EQ(here.back() - here.front() + 1, static_cast<int>(here.size())) << "neighbouring columns";
    std::string key;
    for (int d : here) key += department(d);
    for (int a = 1; a <= 40; ++a) {
      // The text of the account's row: from its name to the next account's (the tiny
      // level and code headers make pdftotext break the row into several lines).
      size_t at = text.find("科目" + std::to_string(a) + " ");
      // Skips accounts printed on another page. The blank that ends the searched text keeps 科目1
      // from matching 科目11.
      if (at == std::string::npos) continue;
      size_t end = text.find("科目", at + 1);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      accountsByColumns[key].insert(a);
      // Each department on the page holds its own column: the amounts of this row.
      for (int d : here) {
        departmentsSeen.insert(d);
        if (a == 5) continue;
        // Departments count from 1 here but from 0 in the table, hence the - 1: account 2 in 部門03
        // has 2002.
        std::string amount = rtl::Format("%.0n", {a * 1000.0 + d - 1});
        EXPECT_NE(line.find(amount), std::string::npos) << amount << " of " << department(d) << " on page " << pg + 1;
      }
      // Compares whole tokens with "0", so a zero inside another number does not count.
      if (a == 5) {
        // Zero cells are blank: no amount follows the name (the code and level stay in
        // their unreadable headers).
        for (const QString& token : QString::fromStdString(line).simplified().split(' ', Qt::SkipEmptyParts))
          EXPECT_NE(token, "0") << line;
      }
    }
  }
  EXPECT_EQ(departmentsSeen.size(), 30u);
  // Row headers take 239 + 6 + 7 = 252 units, about 67 mm of the 277 mm between the margins. That
  // leaves room for ten 20 mm columns, so thirty departments need three sets.
  EXPECT_GE(accountsByColumns.size(), 3u) << "three sets of columns side by side";
  for (const auto& [columns, accounts] : accountsByColumns)
    EXPECT_EQ(accounts.size(), 40u) << "every account repeats beside " << columns;

  // Heading accounts (FlgA 3: 科目1, 科目11, ...) are light green; others stay white.
  const TPreparedPage& first = p->report.PreparedPages()[0];
  QImage image = PdfPageImage(pdf, 1, dir.file("page1"));
  ASSERT_FALSE(image.isNull());
  int green = 0, white = 0;
  for (const TPreparedItem& it : first.items) {
    // Keeps the data cells: the size limits drop the shrunken header levels and the y limit what
    // stands near the top. Right alignment then tells cells from row labels, which are left
    // aligned, and column headers, which are centred.
    if (it.kind != TPreparedItem::Text || it.w < 50 || it.h < 15 || it.y < 100) continue;
    bool isCell = it.halign == THAlign::Right;
    if (!isCell) continue;
    // Item positions serve directly as pixel positions. Three pixels in from the corner lands on
    // the fill, clear of the frame line and of the right-aligned figure.
    QRgb px = image.pixel(static_cast<int>(it.x) + 3, static_cast<int>(it.y) + 3);
    if (it.fill == 0x00F0FFF5) {
      ++green;
      // The fill is written blue, green, red and a QRgb red first, so 0x00F0FFF5 shows up as
      // 0xF5FFF0. The mask removes the alpha byte.
      EXPECT_EQ(px & 0xFFFFFF, 0xF5FFF0u) << "cell at " << it.x << "," << it.y;
    } else {
      ++white;
      EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFFu) << "cell at " << it.x << "," << it.y;
    }
  }
  EXPECT_GE(green, 10) << "科目1 and 科目11 lie on the first page";
  EXPECT_GT(white, green);
}

TEST_F(CrossViewTest, SpreadsheetKeepsCellAmountsAsNumbers) {
  auto p = MakeCrossPrint(DepartmentTable(3, 2), 20);
  std::string path = dir.file("cross.xlsx");
  p->report.ExportXlsx(path);
  Sheet s = ReadSheet(path);
  int row = s.RowOf("科目2");
  ASSERT_GE(row, 0);
  EXPECT_GE(s.RowOf("部門02"), 0);
  std::vector<double> numbers;
  // Collects only cells stored as numbers, so an amount exported as text would be missing from the
  // list.
  for (const SheetCell& c : s.Row(row))
    if (c.number) numbers.push_back(c.value);
  // One amount per department, left to right: 2000 for the first and 2001 for the second.
  EXPECT_EQ(numbers, (std::vector<double>{2000, 2001}));
}

TEST_F(CrossViewTest, EmptyDataPrintsNoTableAndRaisesNothing) {
  // The table keeps its columns but has no records, so the fields are found and the matrix comes
  // out empty.
  auto p = MakeCrossPrint(DepartmentTable(0, 0), 20);
  ASSERT_NO_THROW(p->report.PrepareReport());
  // The page with its header is still prepared; only the cross-tab is absent, which the search for
  // the corner text confirms.
  ASSERT_EQ(p->report.PageCount(), 1);
  for (const TPreparedItem& it : p->report.PreparedPages()[0].items)
    for (const std::string& line : it.lines) EXPECT_EQ(line.find("科目名"), std::string::npos) << "no corner";
}

TEST_F(CrossViewTest, ColumnWiderThanThePageIsCutAtTheMargin) {
  auto p = MakeCrossPrint(DepartmentTable(3, 4), 400);
  // Needed for the test to bite: 400 mm is about 1512 units, which the default MaxWidth would cut
  // to 300.
  p->cross->MaxWidth = 0;  // no limit: each column is 400 mm
  ASSERT_NO_THROW(p->report.PrepareReport());
  EXPECT_EQ(p->report.PageCount(), 4) << "one column per page";
  // The sheet is 297 mm wide in landscape and the right margin is 5 mm; the comparison allows one
  // unit for rounding.
  double right = MmToUnits(297 - 5);
  for (const TPreparedPage& page : p->report.PreparedPages())
    for (const TPreparedItem& it : page.items) EXPECT_LE(it.x + it.w, right + 1) << "cut at the right margin";
  std::vector<std::string> pages = PdfPages(Export(p->report));
  ASSERT_EQ(pages.size(), 4u);
  // The last page must hold the fourth department, so cutting the wide columns has not ended the
  // print early.
  EXPECT_NE(pages[3].find("部門04"), std::string::npos);
  EXPECT_NE(pages[3].find("科目3"), std::string::npos) << "row headers repeat";
}

}  // namespace
}  // namespace report::testing

namespace report::testing {
namespace {

// The by-department print leads its rows with the account code, hidden, and then the
// name: a heading and the account of the same name below it are two rows with a label
// cell each, never one merged cell.
TEST_F(CrossViewTest, RowsThatDifferInAHiddenLevelKeepALabelCellEach) {
  // Two pairs of records share a name and differ only in Code, so the names alone cannot tell the
  // rows apart.
  auto table = Table({{"Code", db::ftInteger}, {"科目名", db::ftString, 40}, {"部門名", db::ftString, 40},
                      {"金額", db::ftCurrency}},
                     {{Variant(52000), Variant("本山納付金支出"), Variant("本堂会計"), Variant(240000.0)},
                      {Variant(52100), Variant("本山納付金支出"), Variant("本堂会計"), Variant(240000.0)},
                      {Variant(52200), Variant("雑費"), Variant("本堂会計"), Variant(900.0)},
                      {Variant(52300), Variant("雑費"), Variant("本堂会計"), Variant(800.0)}});
  TReportDataSet data("frxDBDataset1", table.get());
  TReport r;
  TReportBand& body = r.AddBand(r.AddPage("Page1"), TBandType::MasterData, "MasterData1");
  TCrossView& cv = r.AddCrossView(body, "DBCross1");
  cv.DataSet = "frxDBDataset1";
  cv.SetRowFields({{"Code", TCrossSort::Ascending}, {"科目名", TCrossSort::None}});
  cv.SetColumnFields({{"部門名", TCrossSort::None}});
  cv.CellField = "金額";
  // The hidden level takes no space but remains part of the row key, so 52000 and 52100 stay two
  // rows.
  cv.RowHeader(0).Visible = false;
  cv.RowHeader(0).Width = 0;
  cv.RowHeader(1).Width = 200;
  cv.Cell(0).Width = 100;
  r.AddDataSet(&data);
  ASSERT_TRUE(r.PrepareReport());
  ASSERT_EQ(r.PageCount(), 1);
  std::vector<std::string> labels;
  // The hidden level has no width, so the names start at the left edge of the table, taken here
  // from the page's first item. The column header's text and empty texts, such as that of the
  // unset corner, are left out.
  for (const TPreparedItem& it : r.PreparedPages()[0].items)
    if (it.kind == TPreparedItem::Text && std::abs(it.x - r.PreparedPages()[0].items.front().x) < 1 &&
        !it.lines.empty() && it.lines[0] != "本堂会計" && !it.lines[0].empty()) {
      labels.push_back(it.lines[0]);
      // A label merged over two rows would be twice the height of the cell memo.
      EXPECT_NEAR(it.h, cv.Cell(0).Height, 0.5) << it.lines[0] << " spans more than its row";
    }
  EXPECT_EQ(labels, (std::vector<std::string>{"本山納付金支出", "本山納付金支出", "雑費", "雑費"}));
}

}  // namespace
}  // namespace report::testing
