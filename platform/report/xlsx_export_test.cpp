// The spreadsheet export, read back with minizip: texts, numbers, rows page by page,
// page breaks and empty lines; and failed writes that leave nothing behind.
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/report/report_test_support.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/report/xlsx_workbook.h"

namespace report::testing {
namespace {

using db::Variant;

// The fixture adds nothing to ReportTest. Whole reports go from MakeXlsxList through ExportXlsx
// and are read back as cells by ReadSheet, or as raw XML by ZipEntry; the last test and the end of
// the second one drive XlsxWorkbook directly.
class XlsxExportTest : public ReportTest {};

// A list of 70 accounts with a title, an empty line under it and a total.
struct XlsxListPrint {
  // The order of the members matters: the data set holds a raw pointer to the table and the report
  // one to the data set. Members are destroyed in reverse, so the report goes first, while what it
  // points to still exists.
  std::unique_ptr<MemoryDataSet> table;
  TReportDataSet data{"frxDBDataset1", nullptr};
  TReport report;
};

// Returned by pointer because the report keeps the address of the data member, so the struct must
// not move after it is built.
std::unique_ptr<XlsxListPrint> MakeXlsxList(int rows) {
  auto p = std::make_unique<XlsxListPrint>();
  std::vector<std::vector<Variant>> data;
  // The amounts are whole multiples of 1250, which a double holds exactly, and even the smallest
  // needs a thousands separator (1,250). That separator in the printed text is what makes
  // NumberFormatOf choose "#,##0".
  for (int i = 1; i <= rows; ++i) data.push_back({Variant("勘定" + std::to_string(i)), Variant(i * 1250.0)});
  p->table = ReportTest::Table({{"科目名", db::ftString, 40}, {"金額", db::ftCurrency}}, data);
  p->data.SetDataSet(p->table.get());
  TReport& r = p->report;
  r.Name = "一覧";
  TReportPage& page = r.AddPage("Page1");
  TReportBand& title = r.AddBand(page, TBandType::ReportTitle, "ReportTitle1");
  title.Height = 60;
  TReportObject& t1 = r.AddObject(title, TObjectKind::Memo, "MemoTitle");
  t1.Width = 300;
  t1.Height = 18;
  t1.Text = "科目一覧表";
  TReportObject& t2 = r.AddObject(title, TObjectKind::Memo, "MemoSub");
  t2.Top = 36;  // one empty line below the title
  t2.Width = 300;
  t2.Height = 18;
  t2.Text = "宗教法人 明和寺";
  TReportBand& header = r.AddBand(page, TBandType::PageHeader, "PageHeader1");
  header.Height = 20;
  TReportObject& h = r.AddObject(header, TObjectKind::Memo, "MemoHead");
  h.Width = 200;
  h.Height = 18;
  h.Text = "科　目";
  TReportBand& body = r.AddBand(page, TBandType::MasterData, "MasterData1");
  body.DataSet = "frxDBDataset1";
  body.Height = 20;
  TReportObject& name = r.AddObject(body, TObjectKind::Memo, "Memo1");
  name.Width = 200;
  name.Height = 18;
  name.Text = "[frxDBDataset1.\"科目名\"]";
  TReportObject& amount = r.AddObject(body, TObjectKind::Memo, "Memo2");
  // The only left edge besides 0. The total uses it too, so the sheet gets two columns, with names
  // in column 0 and amounts in column 1.
  amount.Left = 220;
  amount.Width = 120;
  amount.Height = 18;
  amount.HAlign = THAlign::Right;
  amount.DisplayFormat = "%2.0n";
  amount.Text = "[frxDBDataset1.\"金額\"]";
  TReportBand& summary = r.AddBand(page, TBandType::ReportSummary, "ReportSummary1");
  summary.Height = 20;
  TReportObject& sum = r.AddObject(summary, TObjectKind::Memo, "MemoSum");
  sum.Left = 220;
  sum.Width = 120;
  sum.Height = 18;
  sum.HAlign = THAlign::Right;
  sum.DisplayFormat = "%2.0n";
  sum.Text = "[SUM(<frxDBDataset1.\"金額\">, MasterData1)]";
  r.AddDataSet(&p->data);
  return p;
}

TEST_F(XlsxExportTest, PagesBecomeRowsWithBreaksNumbersAndJapaneseTexts) {
  auto p = MakeXlsxList(70);
  std::string path = dir.file("一覧.xlsx");
  p->report.ExportXlsx(path);
  int pages = p->report.PageCount();
  // With a single page the checks of breaks and repeated headers below would pass without testing
  // anything.
  ASSERT_GE(pages, 2);
  Sheet s = ReadSheet(path);
  ASSERT_FALSE(s.cells.empty()) << "the workbook reads back";

  int title = s.RowOf("科目一覧表");
  ASSERT_EQ(title, 0);
  // The tops are 36 apart and the upper text is 18 high, so the gap is 18. One height fits in it
  // (18 / 18 + 0.25 rounds down to 1), which gives one blank row and places the second text two
  // rows down.
  EXPECT_EQ(s.RowOf("宗教法人 明和寺"), title + 2) << "the empty line under the title is kept";

  // The page header starts every page; a break stands above each page but the first.
  std::vector<int> headerRows;
  // The map is ordered by row, so the header rows come out from top to bottom and can be compared
  // with the breaks by index.
  for (const auto& [at, c] : s.cells)
    if (c.text == "科　目") headerRows.push_back(at.first);
  ASSERT_EQ(static_cast<int>(headerRows.size()), pages);
  ASSERT_EQ(static_cast<int>(s.breaks.size()), pages - 1);
  for (int i = 1; i < pages; ++i) EXPECT_EQ(s.breaks[static_cast<size_t>(i - 1)], headerRows[static_cast<size_t>(i)]);

  // Each account's row holds its name as text and its amount as a grouped number, in
  // the order of the data across the pages.
  int lastRow = -1;
  // Starting from -1 also catches a missing account, since RowOf returns -1 for a text it does not
  // find and that is not greater than any earlier row.
  for (int i = 1; i <= 70; ++i) {
    int row = s.RowOf("勘定" + std::to_string(i));
    ASSERT_GT(row, lastRow) << "account " << i;
    lastRow = row;
    std::vector<SheetCell> cells = s.Row(row);
    ASSERT_EQ(cells.size(), 2u) << "row " << row;
    EXPECT_TRUE(cells[1].number);
    EXPECT_DOUBLE_EQ(cells[1].value, i * 1250.0);
    EXPECT_EQ(s.numberFormats.at(static_cast<size_t>(cells[1].style)), "#,##0");
  }
  // The total is a number too, below the last account.
  bool total = false;
  // The sum of 1 to 70 is 2485, so the total is 3,106,250. No single account reaches that, so a
  // match can only be the summary, and lastRow is by now the row of account 70.
  for (const auto& [at, c] : s.cells)
    if (c.number && c.value == 1250.0 * 70 * 71 / 2) total = at.first > lastRow;
  EXPECT_TRUE(total);
}

TEST_F(XlsxExportTest, FailedWriteReportsAndLeavesNoFile) {
  auto p = MakeXlsxList(3);
  // The cases fail at opposite ends of the export. With the folder missing, the temporary file
  // cannot be made in the constructor; with the name taken by a folder, the whole workbook is
  // written and only the rename in Close fails.
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"folder missing", dir.file("missing/out.xlsx")},
      {"name taken by a folder", dir.file("taken.xlsx")},
  };
  std::filesystem::create_directory(dir.file("taken.xlsx"));
  for (const Case& c : cases) {
    try {
      p->report.ExportXlsx(c.path);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
    // False both for a path that does not exist and for a folder, so one check fits both cases.
    EXPECT_FALSE(std::filesystem::is_regular_file(c.path)) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.xlsx"))) << "the folder stays";
  // Nothing half-written is left beside the target either.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(entry.is_directory()) << entry.path();

  // An older file survives a workbook that is dropped before it is closed.
  std::string old = dir.file("old.xlsx");
  // The unnamed stream is closed at the end of this statement, so the old content is on disk
  // before the workbook is opened.
  std::ofstream(old) << "old";
  {
    // The block ends without Close, so the destructor drops the temporary file and the target is
    // not touched.
    XlsxWorkbook book(old);
    book.WriteString(book.AddSheet("s"), 0, 0, "new");
  }
  std::ifstream in(old);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "old");
}

TEST_F(XlsxExportTest, WorkbookChecksCellsAndWritesFormatsAndPageSetup) {
  XlsxWorkbook book(dir.file("w.xlsx"));
  XlsxWorkbook::Sheet s = book.AddSheet("a:b/c");
  EXPECT_THROW(book.WriteNumber(s, -1, 0, 1), EReportError);
  // Columns end at index 16383. The calls that throw write nothing, and the same workbook goes on
  // to be filled and closed below.
  EXPECT_THROW(book.WriteString(s, 0, 20000, "x"), EReportError);
  EXPECT_THROW(book.WriteString(7, 0, 0, "x"), EReportError);
  book.WriteString(s, 0, 0, std::string(40000, 'x') + "日本");  // cut to the cell limit
  // The literal is split before the b because b is a hex digit and would otherwise be read as part
  // of the \x97 escape.
  book.WriteString(s, 1, 0, "a\xff\xfe\xe6\x97" "b<&>");  // stray bytes, a cut character
  TXlsxFormatSpec look;
  look.Italic = look.StrikeOut = look.Border = true;
  look.FontName = "IPAMincho";
  look.FontRgb = 0xFF0000;
  look.FillRgb = 0x00FF00;
  XlsxWorkbook::Format styled = book.AddFormat(look);
  EXPECT_EQ(book.AddFormat(look), styled) << "equal formats are made once";
  book.WriteNumber(s, 2, 0, 1.5, styled);
  book.SetColumnWidth(s, 0, 0, 30);
  book.SetLandscape(s, true);
  book.SetPaper(s, 8);
  book.Close();
  EXPECT_THROW(book.WriteNumber(s, 0, 0, 1), EReportError) << "a closed workbook takes nothing";
  // Colours are stored with an opaque alpha byte in front, so 0xFF0000 is looked for as FFFF0000.
  std::string styles = ZipEntry(dir.file("w.xlsx"), "xl/styles.xml");
  for (const char* tag : {"<i/>", "<strike/>", "IPAMincho", "FFFF0000", "FF00FF00", "thin"})
    EXPECT_NE(styles.find(tag), std::string::npos) << tag;
  std::string sheet = ZipEntry(dir.file("w.xlsx"), "xl/worksheets/sheet1.xml");
  // The width is matched without its closing quote because the stored value may carry a fraction
  // after the 30.
  for (const char* attr : {"orientation=\"landscape\"", "paperSize=\"8\"", "width=\"30"})
    EXPECT_NE(sheet.find(attr), std::string::npos) << attr;
  Sheet back = ReadSheet(dir.file("w.xlsx"));
  EXPECT_EQ(back.cells.at({0, 0}).text.size(), 32767u);
  // Four marks for four bytes: ff and fe start no character, e6 asks for two more bytes but finds
  // only one before the b, and 97 is then left as a stray continuation byte.
  EXPECT_EQ(back.cells.at({1, 0}).text, "a\uFFFD\uFFFD\uFFFD\uFFFDb<&>") << "the workbook stays readable";
  EXPECT_NE(ZipEntry(dir.file("w.xlsx"), "xl/workbook.xml").find("a_b_c"), std::string::npos);
}

}  // namespace
}  // namespace report::testing
