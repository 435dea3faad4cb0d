// The export grid on a shown form over real tables: CSV export and import (file bytes and
// tables checked on disk), cancelling from the progress window, the workbook read back
// from its zip, the desktop opener, and every failure box.
#include "app/core/LibGrid_testing.h"

#include <QString>
#include <QXmlStreamReader>
#include <filesystem>
#include <map>
#include <vector>

#include "app/core/LibXGrid.h"
#include "app/core/ImportChecks.h"
#include "app/core/import_amount_testing.h"
#include "platform/report/xlsx_test_support.h"
#include "platform/shell/program_folder.h"
#include "platform/ui/std_controls.h"

namespace app {
namespace {

using testing::GridFixture;
using testing::TKOLVEXTable;
using testing::Item;
using testing::ItemRow;
using testing::ReadFile;
using testing::RecordingOpener;
using testing::WriteFile;

// The grid with the settings a descendant may change.
class TestXGrid : public TLibXGrid {
 public:
  using TLibXGrid::TLibXGrid;
  using TLibXGrid::FAutoFit;
  using TLibXGrid::FCellBorderWeight;
  using TLibXGrid::FCellColor;
  using TLibXGrid::FCellFont;
  using TLibXGrid::FCellTitleColor;
  using TLibXGrid::FColumnName;
  using TLibXGrid::FCSVFileName;
  using TLibXGrid::FCSVRecmax;
  using TLibXGrid::FPageOrientation;
  using TLibXGrid::FSheetName;
  using TLibXGrid::FShowErrDlg;
};

// The UTF-16LE file's lines (without their CR LF), read apart from the code under test.
std::vector<std::string> Utf16Lines(const std::string& bytes, bool* bom = nullptr) {
  // The mark is only reported, not required: the next line drops the first two bytes whatever they
  // are, so a test that cares about the mark must pass bom.
  if (bom) *bom = bytes.compare(0, 2, "\xFF\xFE") == 0;
  std::string body = bytes.substr(2);
  // The length counts 16-bit units, hence half the bytes. Without a mark the units are read in the
  // machine's own order, so this expects a little-endian machine.
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(body.data()),
                                    static_cast<qsizetype>(body.size() / 2));
  std::vector<std::string> lines;
  // Splitting a text that ends with CR LF leaves an empty piece at the end. It is checked and then
  // removed, so the count returned is that of the lines written.
  for (const QString& l : text.split("\r\n")) lines.push_back(l.toStdString());
  EXPECT_EQ(lines.back(), "") << "the last line ends with CR LF";
  lines.pop_back();
  return lines;
}

// Gives a test a grid on a form with its CSV file and the process's temporary folder both inside
// one test folder. A test makes its table, calls ShowOver and then runs an export or import; the
// files left are read back from that folder.
class XGridTest : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    const char* tmp = std::getenv("TMPDIR");
    hadTmp = tmp != nullptr;
    // The value is copied because the pointer from getenv need not stay valid once setenv changes
    // the variable. hadTmp keeps an unset variable apart from an empty one, so that TearDown can
    // restore either.
    oldTmp = tmp ? tmp : "";
    ::setenv("TMPDIR", files.path().c_str(), 1);
    grid = new TestXGrid(form);
    grid->SetParent(form);
    grid->SetAlign(ui::alClient);
    // Replaces the path the constructor gave, so that the tests do not write beside the program.
    grid->FCSVFileName = files.file("TMP$$$.CSV");
    grid->SetDataSource(&source);
  }
  void TearDown() override {
    if (hadTmp) ::setenv("TMPDIR", oldTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    GridFixture::TearDown();
  }
  // Shows the form with the grid over the table, its ID column at width 0.
  void ShowOver(TKOLVEXTable& table) {
    source.SetDataSet(&table);
    // Width 0 takes the ID out of the export but leaves its place: the lines start with a TAB, and
    // the workbook has an empty first column.
    grid->Columns()[0]->Width = 0;
    form->Show();
    // The grid must hold the focus before a run for a test to see that it gets it back afterwards.
    grid->SetFocus();
  }
  std::vector<std::string> CsvLines() { return Utf16Lines(ReadFile(grid->FCSVFileName)); }
  std::vector<std::string> Workbooks() {
    std::vector<std::string> out;
    // Looks at the folder itself and not below it, and passes over the CSV file, which lies there
    // too.
    for (const auto& e : std::filesystem::directory_iterator(files.path()))
      if (e.path().extension() == ".xlsx") out.push_back(e.path().string());
    return out;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const ui::BoxRecord& b : driver->Boxes()) {
      // Reading the texts also checks that the boxes are error boxes, so a test that compares
      // texts need not check the kind.
      EXPECT_EQ(b.Kind, ui::mtError) << b.Text;
      out.push_back(b.Text);
    }
    return out;
  }

  testing_support::TempDir files;
  bool hadTmp = false;
  std::string oldTmp;
  TestXGrid* grid = nullptr;
};

// Takes rows through the file and back: exported from one table, loaded into an empty one of the
// same fields, then compared on disk with the rows the first was made from. Signs, currency signs,
// thousands separators, quotes and wide blanks must all survive.
TEST_F(XGridTest, ExportedRowsImportBackIntoAnEmptyCopy) {
  TKOLVEXTable& items = MakeItems("Items", 45);
  ShowOver(items);
  // Moves off the first record, so that the count below shows the export going back to the start
  // by itself.
  items.MoveBy(7);
  // 45 records and the header line make 46.
  EXPECT_EQ(grid->CopyCsvFile(), 46);
  EXPECT_EQ(items.RecNo(), 1) << "the export leaves the dataset on its first record";
  EXPECT_TRUE(form->Enabled());
  EXPECT_TRUE(grid->Focused()) << "the focus comes back after the progress window";

  bool bom = false;
  std::vector<std::string> lines = Utf16Lines(ReadFile(grid->FCSVFileName), &bom);
  EXPECT_TRUE(bom);
  ASSERT_EQ(lines.size(), 46u);
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 1), "\t") << line;
  EXPECT_EQ(lines[0], "\t\"code\"\t\"name\"\t\"amount\"\t\"day\"");
  EXPECT_EQ(lines[1], "\t\"00007\"\t\"会費 寄付,1\"\t\"¥1,007\"\t\"2024/04/01\"");
  EXPECT_EQ(lines[2], "\t\"00014\"\t\"名前　2\"\t\"-¥2,007\"\t\"2024/04/02\"");
  // The name is 5"x "a" b3; its inner quotes are doubled in the file, and the import has to halve
  // them again.
  EXPECT_EQ(lines[3], "\t\"00021\"\t\"5\"\"x \"\"a\"\" b3\"\t\"¥3,007\"\t\"2024/04/03\"");
  EXPECT_EQ(lines[45], "\t\"00315\"\t\"5\"\"x \"\"a\"\" b45\"\t\"¥45,007\"\t\"2024/05/15\"");

  TKOLVEXTable& copy = MakeItems("Copy", 0);
  source.SetDataSet(&copy);
  // The header is not counted here, unlike in the export's result: 46 lines give 45 records.
  EXPECT_EQ(grid->LoadCsvFile(), 45);
  EXPECT_TRUE(driver->Boxes().empty());
  EXPECT_TRUE(copy.Active());

  // A second table object opened on the same name reads what was really stored, not what the first
  // object may still hold in memory.
  TKOLVEXTable& disk = NewTable("Copy");
  disk.Open();
  int i = 0;
  for (disk.First(); !disk.Eof(); disk.Next()) {
    Item expected = ItemRow(++i);
    EXPECT_EQ(disk.FieldByName("code")->AsString(), expected.code) << i;
    EXPECT_EQ(disk.FieldByName("name")->AsString(), expected.name) << i;
    EXPECT_EQ(disk.FieldByName("amount")->AsFloat(), expected.amount) << i;
    EXPECT_EQ(disk.FieldByName("day")->AsFloat(), expected.day) << i;
  }
  // The loop compares the rows it meets; this count catches rows that are missing at the end or
  // stored twice.
  EXPECT_EQ(i, 45);
}

// No records is not a failure: the header is still written and counted, so the result is 1. The 0
// of a failed run stays distinct from it.
TEST_F(XGridTest, EmptyTableWritesTheHeaderOnly) {
  ShowOver(MakeItems("Items", 0));
  EXPECT_EQ(grid->CopyCsvFile(), 1);
  std::u16string text = u"\uFEFF\t\"code\"\t\"name\"\t\"amount\"\t\"day\"\r\n";
  std::string bytes;
  // The low byte goes first, which makes the file little-endian; the leading U+FEFF thereby
  // becomes the mark FF FE.
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  EXPECT_EQ(ReadFile(grid->FCSVFileName), bytes);
}

// Without the header the result is the plain number of records, and the first line of the file is
// already a row.
TEST_F(XGridTest, WithoutColumnNamesOnlyTheRows) {
  ShowOver(MakeItems("Items", 2));
  grid->FColumnName = false;
  EXPECT_EQ(grid->CopyCsvFile(), 2);
  EXPECT_EQ(CsvLines()[0], "\t\"00007\"\t\"会費 寄付,1\"\t\"¥1,007\"\t\"2024/04/01\"");
}

// Presses the real cancel button in the middle of an export started by CopyExcel. The lines
// gathered so far must still be in the CSV file, while no workbook may be made or opened and no
// failure told.
TEST_F(XGridTest, CancelInTheProgressWindowStopsTheExportAndTheWorkbook) {
  TKOLVEXTable& items = MakeItems("Items", 45);
  ShowOver(items);
  RecordingOpener opener(0);
  std::string caption, label;
  bool formEnabled = true;
  // The export moves through the dataset record by record, so this handler runs in the middle of
  // it, while the progress window is up.
  items.AfterScroll = [&](db::TDataSet& ds) {
    // Acts once, on arriving at record 31; the caption filled in below keeps a later visit to that
    // record from pressing the button again.
    if (ds.FieldByName("ID")->AsInteger() != 31 || !caption.empty()) return;
    ui::TForm* window = ui::Screen->ActiveForm();
    // Inside the lambda a failed assertion leaves only the lambda; the export goes on and the
    // checks after it fail as well.
    ASSERT_NE(window, form);
    caption = window->Caption();
    formEnabled = form->Enabled();
    for (int i = 0; i < window->ControlCount(); ++i) {
      if (auto* l = dynamic_cast<ui::TLabel*>(window->Controls(i))) label = l->Caption();
      if (auto* b = dynamic_cast<ui::TButton*>(window->Controls(i))) {
        EXPECT_EQ(b->Caption(), "キャンセル");
        QTest::mouseClick(b->Widget(), Qt::LeftButton);
      }
    }
  };
  EXPECT_FALSE(grid->CopyExcel());
  // The header and 30 rows were written when the cancel took effect, so the count is 31, negated.
  // Record 31 itself is not among them.
  EXPECT_EQ(grid->FCSVRecmax, -31);
  EXPECT_EQ(caption, "データ出力中");
  EXPECT_EQ(label, "30 / 45");
  EXPECT_FALSE(formEnabled);
  EXPECT_TRUE(form->Enabled());
  EXPECT_EQ(CsvLines().size(), 31u);
  EXPECT_EQ(opener.Target(), "");
  EXPECT_TRUE(Workbooks().empty());
  EXPECT_TRUE(driver->Boxes().empty());
}

// ---- the workbook

struct CellStyle {
  std::string numberFormat, fontName, fontColor, fill;
  double fontSize = 0;
  bool bold = false, italic = false, strike = false, border = false;
};

// Each cell style of the workbook: its number format, font, fill and left border.
std::vector<CellStyle> ReadStyles(const std::string& path) {
  struct Font {
    std::string name, color;
    double size = 0;
    bool bold = false, italic = false, strike = false;
  };
  std::vector<Font> fonts;
  std::vector<std::string> fills;
  std::vector<bool> borders;
  // Formats 0 and 49 are built into the workbook format and have no numFmt entry of their own, so
  // they are put in beforehand.
  std::map<int, std::string> formats = {{0, "General"}, {49, "@"}};
  std::vector<CellStyle> styles;
  QXmlStreamReader x(QByteArray::fromStdString(report::testing::ZipEntry(path, "xl/styles.xml")));
  // The same element names occur in several parts of the style sheet. Cells refer to the entries
  // of cellXfs, so an xf met elsewhere must not be counted, or the indexes would shift.
  std::string section;
  while (!x.atEnd()) {
    auto token = x.readNext();
    // Leaving a list clears the section, so that elements which follow it, up to the next list,
    // are not added to it.
    if (token == QXmlStreamReader::EndElement &&
        (x.name() == u"fonts" || x.name() == u"fills" || x.name() == u"borders" || x.name() == u"cellXfs"))
      section.clear();
    if (token != QXmlStreamReader::StartElement) continue;
    QString name = x.name().toString();
    auto attr = [&](const char* a) { return x.attributes().value(a).toString().toStdString(); };
    if (name == "fonts" || name == "fills" || name == "borders" || name == "cellXfs") section = name.toStdString();
    else if (name == "numFmt") formats[std::stoi(attr("numFmtId"))] = attr("formatCode");
    else if (section == "fonts" && name == "font") fonts.emplace_back();
    else if (section == "fonts" && name == "b") fonts.back().bold = true;
    else if (section == "fonts" && name == "i") fonts.back().italic = true;
    else if (section == "fonts" && name == "strike") fonts.back().strike = true;
    else if (section == "fonts" && name == "sz") fonts.back().size = std::stod(attr("val"));
    else if (section == "fonts" && name == "name") fonts.back().name = attr("val");
    else if (section == "fonts" && name == "color") fonts.back().color = attr("rgb");
    else if (section == "fills" && name == "fill") fills.emplace_back();
    else if (section == "fills" && name == "fgColor") fills.back() = attr("rgb");
    else if (section == "borders" && name == "border") borders.push_back(false);
    else if (section == "borders" && name == "left") borders.back() = attr("style") == "thin";
    else if (section == "cellXfs" && name == "xf") {
      // A cell style names its font, fill and border by position. These lists come before cellXfs
      // in the file, so they are complete by now; a position outside them throws and fails the
      // test.
      CellStyle s;
      const Font& f = fonts.at(std::stoi(attr("fontId")));
      s.fontName = f.name;
      s.fontSize = f.size;
      s.fontColor = f.color;
      s.bold = f.bold;
      s.italic = f.italic;
      s.strike = f.strike;
      s.fill = fills.at(std::stoi(attr("fillId")));
      s.border = borders.at(std::stoi(attr("borderId")));
      // A format number that was neither listed nor put in beforehand gives an empty text, which
      // no expected format equals.
      s.numberFormat = formats[std::stoi(attr("numFmtId"))];
      styles.push_back(s);
    }
  }
  return styles;
}

// Adds three rows whose first code is all digits with leading zeros. Read as a number, "00123"
// would show as 123, so a lost text format is noticed.
class WorkbookTest : public XGridTest {
 protected:
  void SetUp() override {
    XGridTest::SetUp();
    TKOLVEXTable& items = MakeItems("Items", 3);
    items.Edit();
    items.FieldByName("code")->SetAsString("00123");
    items.Post();
    ShowOver(items);
    // The exported title comes from the column, not from the field name; the changed caption makes
    // the two differ.
    grid->Columns()[1]->Title.Caption = "code.";
  }
  // The workbook the opener was handed, which must lie in the temporary folder.
  std::string Handed(const RecordingOpener& opener) {
    // The opener only records the path it is given, so the workbook can be read here without any
    // program starting. An empty path, when nothing was opened, fails both checks.
    std::string path = opener.Target();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), files.path());
    EXPECT_EQ(std::filesystem::path(path).extension(), ".xlsx");
    return path;
  }
};

// Follows the rows from the dataset through the CSV file into the workbook and checks the default
// look of the cells. Cell positions count from 0: row 0 holds the titles, and column 0 is the
// place of the hidden ID.
TEST_F(WorkbookTest, RowsTitlesTextCodesBordersAndFontReachTheOpenedWorkbook) {
  RecordingOpener opener(0);
  ASSERT_TRUE(grid->CopyExcel());
  // One header line and three rows; a positive count means the CSV run was not cancelled.
  EXPECT_EQ(grid->FCSVRecmax, 4);
  EXPECT_TRUE(driver->Boxes().empty());
  std::string path = Handed(opener);
  report::testing::Sheet sheet = report::testing::ReadSheet(path);
  std::vector<CellStyle> styles = ReadStyles(path);

  // Reading with at() makes a cell that is absent an error, so an empty text here means a cell
  // that exists and is empty.
  auto text = [&](int r, int c) { return sheet.cells.at({r, c}).text; };
  auto number = [&](int r, int c) {
    const auto& cell = sheet.cells.at({r, c});
    EXPECT_TRUE(cell.number) << r << "," << c;
    return cell.value;
  };
  // The first column is the hidden one's empty place, as in the CSV file.
  EXPECT_EQ(text(0, 0), "");
  EXPECT_EQ(text(0, 1), "code.");
  EXPECT_EQ(text(0, 2), "name");
  EXPECT_EQ(text(0, 3), "amount");
  EXPECT_EQ(text(0, 4), "day");
  EXPECT_EQ(text(1, 1), "00123");
  EXPECT_EQ(text(2, 1), "00014");
  EXPECT_FALSE(sheet.cells.at({1, 1}).number);
  // The text format matters beside the cell's type: with it the code also stays text when somebody
  // edits the cell later.
  EXPECT_EQ(styles.at(sheet.cells.at({1, 1}).style).numberFormat, "@");
  EXPECT_EQ(text(1, 2), "会費 寄付,1");
  EXPECT_EQ(text(3, 2), "5\"x \"a\" b3");
  EXPECT_EQ(number(1, 3), 1007);
  EXPECT_EQ(number(2, 3), -2007);
  // The CSV file has "-¥2,007". The workbook keeps the value -2007 and the thousands separators,
  // the latter as a number format; the currency sign is not part of that format.
  EXPECT_EQ(styles.at(sheet.cells.at({2, 3}).style).numberFormat, "#,##0");
  EXPECT_EQ(text(3, 4), "2024/04/03");
  // Rows end at 3, so the closing line end of the CSV file must not turn into an empty row 4.
  EXPECT_EQ(sheet.cells.count({4, 0}), 0u);

  // The loop takes in the empty column 0 as well: it has borders and font like the rest of the
  // table.
  for (int r = 0; r <= 3; ++r)
    for (int c = 0; c <= 4; ++c) {
      const CellStyle& s = styles.at(sheet.cells.at({r, c}).style);
      EXPECT_TRUE(s.border) << r << "," << c;
      EXPECT_EQ(s.fontName, "ＭＳ Ｐゴシック");
      EXPECT_EQ(s.fontSize, 9);
      EXPECT_FALSE(s.bold);
    }
  std::string sheetXml = report::testing::ZipEntry(path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheetXml.find("<cols>"), std::string::npos) << "auto-fitted widths";
  EXPECT_EQ(sheetXml.find("landscape"), std::string::npos);
}

// Changes the settings away from their defaults in one run. Title and table cells are compared
// separately because their fills are set apart, while font and borders are shared.
TEST_F(WorkbookTest, SettingsOfADescendantShapeTheWorkbook) {
  grid->FSheetName = "明細";
  grid->FPageOrientation = xlLandscape;
  grid->FCellColor = ui::clYellow;
  grid->FCellTitleColor = ui::clAqua;
  grid->FCellBorderWeight = 0;
  grid->FAutoFit = false;
  grid->FCellFont->Style = {ui::fsBold, ui::fsItalic, ui::fsStrikeOut};
  grid->FCellFont->Color = ui::clRed;
  grid->FCellFont->Size = 11;
  RecordingOpener opener(0);
  ASSERT_TRUE(grid->CopyExcel());
  std::string path = Handed(opener);
  report::testing::Sheet sheet = report::testing::ReadSheet(path);
  std::vector<CellStyle> styles = ReadStyles(path);
  const CellStyle& title = styles.at(sheet.cells.at({0, 2}).style);
  const CellStyle& cell = styles.at(sheet.cells.at({2, 2}).style);
  // Colours stand in the file as opacity, red, green and blue, two hexadecimal digits each. Aqua
  // is thus FF 00 FF FF, yellow FF FF FF 00 and red FF FF 00 00.
  EXPECT_EQ(title.fill, "FF00FFFF");
  EXPECT_EQ(cell.fill, "FFFFFF00");
  for (const CellStyle* s : {&title, &cell}) {
    EXPECT_FALSE(s->border);
    EXPECT_TRUE(s->bold && s->italic && s->strike);
    EXPECT_EQ(s->fontColor, "FFFF0000");
    EXPECT_EQ(s->fontSize, 11);
  }
  EXPECT_NE(report::testing::ZipEntry(path, "xl/workbook.xml").find("name=\"明細\""), std::string::npos);
  std::string sheetXml = report::testing::ZipEntry(path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheetXml.find("orientation=\"landscape\""), std::string::npos);
  // With auto-fit off no column widths are written at all, so the spreadsheet program uses its
  // own.
  EXPECT_EQ(sheetXml.find("<cols>"), std::string::npos);
}

// A code is text whatever its title says: sub-account code 001 under a plain title stays
// "001", a description of digits stays text, and the amounts stay numbers.
TEST_F(WorkbookTest, CodesAndDigitTextsStayTextUnderAnyTitle) {
  // The fixture has already put its table under the grid, so it is fetched from the data source
  // and its first row changed in place.
  TKOLVEXTable& items = *static_cast<TKOLVEXTable*>(source.DataSet());
  items.First();
  items.Edit();
  items.FieldByName("code")->SetAsString("001");
  items.FieldByName("name")->SetAsString("2024");
  items.Post();
  // Replaces the fixture's title "code.", so the result cannot depend on how that title is
  // written.
  grid->Columns()[1]->Title.Caption = "補助コード";
  RecordingOpener opener(0);
  ASSERT_TRUE(grid->CopyExcel());
  report::testing::Sheet sheet = report::testing::ReadSheet(Handed(opener));
  const auto& code = sheet.cells.at({1, 1});
  EXPECT_FALSE(code.number);
  EXPECT_EQ(code.text, "001");
  EXPECT_FALSE(sheet.cells.at({1, 2}).number);
  EXPECT_EQ(sheet.cells.at({1, 2}).text, "2024");
  // The counterpart of the checks above: the amount must not be turned into text along with the
  // codes.
  EXPECT_TRUE(sheet.cells.at({1, 3}).number) << "an amount is a number";
  EXPECT_EQ(sheet.cells.at({1, 3}).value, 1007);
}

// A non-zero result of the opener is a failed start. CopyExcel then returns false although the
// workbook is complete, so the message has to name the place where the file is kept.
TEST_F(WorkbookTest, NoProgramForWorkbooksKeepsTheFileAndTellsWhereItIs) {
  RecordingOpener opener(3);
  EXPECT_FALSE(grid->CopyExcel());
  std::string path = Handed(opener);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"表計算ソフトで開けませんでした。\r\n出力したファイルは次の場所に保存してあります。\r\n\r\n" + path});
  EXPECT_EQ(driver->Beeps(), 1);
  ASSERT_EQ(Workbooks(), std::vector<std::string>{path}) << "the workbook nobody opens stays";
  // Reads the kept file back to show that it is a whole workbook and not a remnant of the failed
  // run.
  EXPECT_EQ(report::testing::ReadSheet(path).cells.at({2, 1}).text, "00014");
}

// ---- failures

TEST_F(XGridTest, EachFailureIsToldInItsBox) {
  // One table and one grid serve all the cases, so the loop puts both back into working order
  // before each case breaks one thing. A case needs no clean-up of its own, but a new setting
  // touched by a case must be reset in the loop.
  TKOLVEXTable& items = MakeItems("Items", 3);
  ShowOver(items);
  enum Run { kExport, kImport, kWorkbook };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    Run run;
    std::string message;  // empty: no box
  } cases[] = {
      {"export of a closed table", [&] { items.Close(); }, kExport, "出力するデータがありません。"},
      {"export while editing", [&] { items.Edit(); }, kExport, "出力するデータがありません。"},
      {"export where no file can be made",
       [&] { grid->FCSVFileName = files.file("missing/TMP$$$.CSV"); }, kExport, "ＣＳＶファイルが作成できません。"},
      {"boxes switched off", [&] { grid->FShowErrDlg = false; items.Close(); }, kExport, ""},
      {"import into a closed table", [&] { items.Close(); }, kImport, "書込可能なデータがありません。"},
      {"import of a missing file", [&] { std::filesystem::remove(grid->FCSVFileName); }, kImport,
       "ＣＳＶファイルが読み込みできません。"},
      {"workbook in a missing temporary folder", [&] { ::setenv("TMPDIR", files.file("gone").c_str(), 1); },
       kWorkbook, "Ｅｘｃｅｌ出力中にエラーが発生しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new driver starts without boxes or beeps, so the counts below belong to this case alone.
    // The failure handler has to be set again on it.
    driver = std::make_unique<ui::TestDriver>();
    driver->OnFailure = [](const std::string& m) { ADD_FAILURE() << "test driver: " << m; };
    if (!items.Active()) items.Open();
    // Cancel drops the edit that the case "export while editing" leaves open; without it the cases
    // after it would fail for that reason.
    if (items.State() != db::dsBrowse) items.Cancel();
    grid->FCSVFileName = files.file("TMP$$$.CSV");
    grid->FShowErrDlg = true;
    ::setenv("TMPDIR", files.path().c_str(), 1);
    // Writes the file anew because one case removes it. It holds a header and one line that an
    // import could store, so a result of 0 comes from what the case prepared.
    WriteFile(grid->FCSVFileName, "code\r\nA\r\n");
    RecordingOpener opener(0);
    // Runs last, after everything has been reset; earlier, the reset would undo what the case
    // breaks.
    c.prepare();
    if (c.run == kExport) { EXPECT_EQ(grid->CopyCsvFile(), 0); }
    if (c.run == kImport) { EXPECT_EQ(grid->LoadCsvFile(), 0); }
    if (c.run == kWorkbook) { EXPECT_FALSE(grid->CopyExcel()); }
    std::vector<std::string> expected;
    if (!c.message.empty()) expected.push_back(c.message);
    EXPECT_EQ(BoxTexts(), expected);
    // A box comes with one beep, and switching the boxes off silences the beep too.
    EXPECT_EQ(driver->Beeps(), c.message.empty() ? 0 : 1);
    EXPECT_EQ(opener.Target(), "");
    EXPECT_TRUE(form->Enabled());
  }
}

// The export makes sure early that the file can be written, yet the write at the end can still
// fail. This test makes just that happen and checks that CopyExcel does not go on to build a
// workbook.
TEST_F(XGridTest, AFileThatCannotBeWrittenAtTheEndFailsTheWorkbookToo) {
  TKOLVEXTable& items = MakeItems("Items", 10);
  ShowOver(items);
  RecordingOpener opener(0);
  // Between the write probe and the final write the file's place becomes a folder.
  items.AfterScroll = [&](db::TDataSet& ds) {
    if (ds.FieldByName("ID")->AsInteger() != 5) return;
    std::filesystem::remove(grid->FCSVFileName);
    // A folder under the file's name cannot be opened for writing, whatever rights the user
    // running the test has.
    std::filesystem::create_directory(grid->FCSVFileName);
  };
  EXPECT_FALSE(grid->CopyExcel());
  // The header and ten rows give 11, a positive count like that of a good run. The count alone
  // therefore does not tell CopyExcel that the run failed.
  EXPECT_EQ(grid->FCSVRecmax, 11) << "the lines gathered are counted";
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ＣＳＶ出力中にエラーが発生しました。"});
  EXPECT_EQ(opener.Target(), "");
  EXPECT_TRUE(Workbooks().empty());
  EXPECT_TRUE(items.Active());
  // The failure must leave the dataset open and in browse state, ready for further use.
  EXPECT_EQ(items.State(), db::dsBrowse);
}

// ---- import

class ImportTest : public XGridTest {
 protected:
  void SetUp() override {
    XGridTest::SetUp();
    // This table has no ID column and none is hidden, so the files written by the tests need no
    // leading TAB.
    TKOLVEXTable& t = NewTable("Stock");
    t.FieldDefs().Add("code", db::ftString, 15);
    t.FieldDefs().Add("qty", db::ftInteger);
    t.FieldDefs().Add("name", db::ftString, 30);
    t.CreateTable();
    t.Open();
    stock = &t;
    source.SetDataSet(stock);
    form->Show();
  }
  // The table's rows on disk as "code|qty|name".
  std::vector<std::string> OnDisk() {
    // Opens a second table object on the same name, so the rows returned are the stored ones; it
    // is closed again to let the tests go on using the table.
    TKOLVEXTable& disk = NewTable("Stock");
    disk.Open();
    std::vector<std::string> rows;
    for (disk.First(); !disk.Eof(); disk.Next())
      rows.push_back(disk.FieldByName("code")->AsString() + "|" + disk.FieldByName("qty")->AsString() + "|" +
                     disk.FieldByName("name")->AsString());
    disk.Close();
    return rows;
  }
  TKOLVEXTable* stock = nullptr;
};

// Mixes good and bad lines in one file. An unknown column costs a single message however many
// lines follow, and a refused line does not stop the ones after it.
TEST_F(ImportTest, UnknownColumnIsToldOnceAndALineThatDoesNotConvertIsRefused) {
  WriteFile(grid->FCSVFileName,
            "code,nosuch,qty,name\r\n"
            "A1,x,5,\"a b\"\r\n"
            "A2,y,abc,bad\r\n"
            "A3,z,7,c\r\n"
            "A4,w,8,\"b\ae\"\r\n"
            "\r\n");
  EXPECT_EQ(grid->LoadCsvFile(), 2);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"ＣＳＶ項目（nosuch）がデータ項目にありません。",
                                                  "ＣＳＶ（2行目）を読み込みできません。",
                                                  "ＣＳＶ（4行目）を読み込みできません。\r4列目（name）の値に制御文字（0x07）が"
                                                  "あります。制御文字を含む値は読み込めません。"}));
  EXPECT_EQ(driver->Beeps(), 3);
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{"A1|5|a b", "A3|7|c"}));
  // A refused line must not leave its half-filled new record behind; the dataset is back in browse
  // state.
  EXPECT_EQ(stock->State(), db::dsBrowse);
}

TEST_F(ImportTest, ShiftJisFileFromASpreadsheetProgram) {
  // "code\tname" / "B1\t会費" / "B2\t名前 寄付" in Shift_JIS, as a spreadsheet saves text.
  WriteFile(grid->FCSVFileName, "code\tqty\tname\r\nB1\t1\t\x89\xEF\x94\xEF\r\nB2\t\t\x96\xBC\x91\x4F \x8A\xF1\x95\x74\r\n");
  EXPECT_EQ(grid->LoadCsvFile(), 2);
  EXPECT_TRUE(driver->Boxes().empty());
  // The empty quantity of B2 is stored as an empty field, not as 0 and not as a refusal. The blank
  // inside the unquoted name stays.
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{"B1|1|会費", "B2||名前 寄付"}));
}

TEST_F(ImportTest, CancelStopsAfterTheLinesStored) {
  std::string text = "code,qty\r\n";
  for (int i = 1; i <= 25; ++i) {
    const std::string n = std::to_string(i);
    text.append("C").append(n).append(",").append(n).append("\r\n");
  }
  WriteFile(grid->FCSVFileName, text);
  int rounds = 0;
  // Calls the button's handler directly from the message processing, which is where a real click
  // would arrive during an import.
  driver->OnProcessMessages = [&] {
    // The first round shows the window; then one per line.
    if (++rounds == 13) grid->ProButtonClick(nullptr);
  };
  EXPECT_EQ(grid->LoadCsvFile(), 11);
  // Cancelling takes nothing back: the rows stored before it stay in the table.
  EXPECT_EQ(OnDisk().size(), 11u);
}

// The grid's CSV reads every amount by the one rule of every import: taken to the ten
// thousandth of a yen as the file gives it, or refused with its line and column.
TEST_F(XGridTest, EveryAmountIsTakenExactlyOrRefusedWithItsLineAndColumn) {
  TKOLVEXTable& t = NewTable("Money");
  t.FieldDefs().Add("code", db::ftString, 15);
  t.FieldDefs().Add("amount", db::ftCurrency);
  t.CreateTable();
  t.Open();
  source.SetDataSet(&t);
  form->Show();
  for (const testing::ImportAmountCase& c : testing::ImportAmountCases()) {
    SCOPED_TRACE(c.text);
    // Empties the table between the amounts, so that the rows found afterwards come from the
    // current file.
    for (t.First(); !t.IsEmpty();) t.Delete();
    // The driver keeps its boxes over all the amounts, so a case is judged by how many were added
    // to this number.
    const size_t boxes = driver->Boxes().size();
    // The amount is quoted because it may hold commas, which would otherwise split it into further
    // values.
    WriteFile(grid->FCSVFileName, "code,amount\r\nA1,\"" + c.text + "\"\r\n");
    const int32_t stored = grid->LoadCsvFile();
    TKOLVEXTable& disk = NewTable("Money");
    disk.Open();
    std::vector<int64_t> amounts;
    // Compares the whole units a currency value is stored in. Going through a floating-point
    // number could hide the small difference this test looks for.
    for (disk.First(); !disk.Eof(); disk.Next()) amounts.push_back(disk.FieldByName("amount")->AsCurrency().Value);
    disk.Close();
    // An amount with units is one that must be taken; without them the case gives the reason for
    // which it must be refused.
    if (c.units) {
      EXPECT_EQ(stored, 1);
      EXPECT_EQ(driver->Boxes().size(), boxes);
      EXPECT_EQ(amounts, std::vector<int64_t>{*c.units});
    } else {
      EXPECT_EQ(stored, 0);
      // Stops the case when no box was added, since the last box read below would then be an older
      // one or none.
      ASSERT_EQ(driver->Boxes().size(), boxes + 1);
      EXPECT_TRUE(driver->Boxes().back().Text.starts_with("ＣＳＶ（1行目）を読み込みできません。\r2列目（amount）の値「" + c.text +
                                                      "」" + c.reason))
          << driver->Boxes().back().Text;
      EXPECT_TRUE(amounts.empty());
    }
  }
}

// A file past the size an import reads is refused before it is read, in words that give
// the limit.
TEST_F(ImportTest, AFilePastTheSizeAnImportReadsIsRefusedUnread) {
  WriteFile(grid->FCSVFileName, "code,qty,name\r\n");
  // Sparse: the disk holds none of it, and the temporary folder takes it away.
  std::filesystem::resize_file(grid->FCSVFileName, MaxImportFileBytes + 1);
  EXPECT_EQ(grid->LoadCsvFile(), 0);
  // The size is told rounded up: a single byte over 100MB reads as 101MB, so the message never
  // shows a size equal to the limit it says was passed.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ＣＳＶファイルが読み込みできません。\rファイル " + grid->FCSVFileName +
                                                 " を読み込めません。\rファイルの大きさ（101MB）が、読み込めるファイルの"
                                                 "上限（100MB）を超えています。"});
  EXPECT_TRUE(OnDisk().empty());
  std::filesystem::remove(grid->FCSVFileName);
}

// ---- small parts

TEST_F(XGridTest, UsingSetFormatsNumbersAndDatesOnly) {
  // The amount and the day take the new format in their display text. The code is a text field and
  // must ignore it, keeping its leading zeros.
  TKOLVEXTable& items = MakeItems("Items", 1);
  grid->UsingSet(items.FieldByName("amount"), "#,##0円");
  grid->UsingSet(items.FieldByName("day"), "yyyy年mm月dd日");
  grid->UsingSet(items.FieldByName("code"), "#");
  EXPECT_EQ(items.FieldByName("amount")->DisplayText(), "1,007円");
  EXPECT_EQ(items.FieldByName("day")->DisplayText(), "2024年04月01日");
  EXPECT_EQ(items.FieldByName("code")->DisplayText(), "00007");
}

TEST(CsvTempPath, TheProgramFoldersCsvFolderWhenThereIs) {
  testing_support::TempDir dir;
  std::string folder = dir.path().string();
  // Without the subfolder the path falls back to the program folder itself; it is not created by
  // asking for the path.
  EXPECT_EQ(CsvTempPath(folder), folder + "/TMP$$$.CSV");
  std::filesystem::create_directory(dir.file("CSV"));
  EXPECT_EQ(CsvTempPath(folder), folder + "/CSV/TMP$$$.CSV");
  // A separator already at the end of the folder must not be doubled.
  EXPECT_EQ(CsvTempPath(folder + "/"), folder + "/CSV/TMP$$$.CSV");
}

TEST_F(XGridTest, NewGridWritesBesideTheProgram) {
  // Made without the fixture's changes to the file name, so it shows the path the constructor
  // chooses.
  TestXGrid fresh(nullptr);
  EXPECT_EQ(fresh.FCSVFileName, CsvTempPath(shell::ProgramFolder()));
}

}  // namespace
}  // namespace app
