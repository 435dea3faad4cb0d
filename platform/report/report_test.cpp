// The report object model, template loading and the layout rules: look-up by name,
// errors that name template and object, bands cut at the page bottom, hooks, band
// fonts, row heights and pictures from BLOB fields.
#include <QBuffer>
#include <QFontInfo>
#include <QImage>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/report/print_dialogs.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/test_driver.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

// Fontconfig keeps its configuration for the life of the process; LeakSanitizer would
// report it at exit in sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace report::testing {
namespace {

using db::Variant;

class ReportModelTest : public ReportTest {
 protected:
  std::unique_ptr<MemoryDataSet> Names(int count) {
    std::vector<std::vector<Variant>> rows;
    for (int i = 1; i <= count; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(i % 3 == 0 ? 3 : 0)});
    return Table({{"name", db::ftString, 20}, {"FlgA", db::ftInteger}}, rows);
  }

  // The first line of each text item on a prepared page, in print order.
  static std::vector<std::string> FirstLines(const TPreparedPage& Page) {
    std::vector<std::string> lines;
    for (const TPreparedItem& it : Page.items)
      if (!it.lines.empty() && !it.lines[0].empty()) lines.push_back(it.lines[0]);
    return lines;
  }

  // A one-page template whose body band is given.
  static std::string Template(const std::string& body, const std::string& extra = "") {
    return R"({"Name": "t", "Pages": [{"Name": "Page1", "PaperSize": 9, "Margins": [10, 10, 10, 10],
      "Font": {"Name": "ＭＳ 明朝", "Size": 9}, "Bands": [)" + body + extra + "]}]}";
  }

  // Keeps a row with the next when that one is a closing total (a name ending in End),
  // looking ahead as the statements do (from the last row it finds the end of the data).
  static std::function<bool()> TotalFollows(MemoryDataSet& Data, const char* End = "差額") {
    return [&Data, End] {
      Data.Next();
      if (Data.Eof()) return false;
      const bool total = Data.FieldByName("name")->AsString().ends_with(End);
      Data.Prior();
      return total;
    };
  }

  // Rows of a name and a side laid out as 収支計算書 print B groups them: a group for
  // each side with a 5 mm rule under it, rows of 10 mm, each kept with the next when that
  // one's name ends in End.
  static std::vector<TPreparedPage> SidesPages(const std::vector<std::vector<Variant>>& Rows, const char* End) {
    auto ds = Table({{"name", db::ftString, 40}, {"grp", db::ftInteger}}, Rows);
    TReportDataSet rds("d", ds.get());
    TReport r;
    r.LoadFromJson(Template(R"({"Type": "GroupHeader", "Name": "GroupHeader1", "Condition": "<d.\"grp\">", "Height": 0},
      {"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
        "Objects": [{"Width": 60, "Height": 5, "DataField": "name"}]},
      {"Type": "GroupFooter", "Name": "GroupFooter1", "Height": 5,
        "Objects": [{"Type": "Line", "Name": "rule", "Width": 60, "Height": 0}]})"),
                   "inline");
    r.AddDataSet(&rds);
    r.Band("MasterData1").KeepWithNext = TotalFollows(*ds, End);
    r.PrepareReport();
    return r.PreparedPages();
  }

  // The y of every item of a kind on the first page.
  static std::vector<double> Tops(const TReport& r, TPreparedItem::Kind kind) {
    std::vector<double> out;
    for (const TPreparedItem& it : r.PreparedPages()[0].items)
      if (it.kind == kind) out.push_back(it.y);
    return out;
  }
};

TEST_F(ReportModelTest, FindObjectIgnoresCaseAndAnswersNoneForMissingNames) {
  TReport r;
  r.LoadFromResource("balance");
  EXPECT_EQ(r.Name, "balance");
  EXPECT_EQ(r.FindObject("memoF1"), &r.Memo("MemoF1"));
  EXPECT_EQ(r.FindObject("Shapecolor"), &r.Shape("SHAPECOLOR"));
  EXPECT_EQ(r.FindObject("MASTERDATA1"), &r.Band("masterData1"));
  EXPECT_EQ(r.FindObject("page2"), &r.Page("Page2"));
  EXPECT_EQ(r.FindObject("memoF99"), nullptr);

  struct Case { std::function<void()> lookup; const char* name; };
  const Case cases[] = {
      {[&] { r.Memo("memoF99"); }, "memoF99"},
      {[&] { r.Memo("ShapeColor"); }, "ShapeColor"},  // a shape is no memo
      {[&] { r.Shape("memoF1"); }, "memoF1"},
      {[&] { r.Band("Child9"); }, "Child9"},
      {[&] { r.Line("Line3"); }, "Line3"},
      {[&] { r.Picture("image1"); }, "image1"},
  };
  for (const Case& c : cases) {
    try {
      c.lookup();
      ADD_FAILURE() << c.name << " was found";
    } catch (const EReportError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("「balance」"), std::string::npos) << msg;
      EXPECT_NE(msg.find(std::string("「") + c.name + "」"), std::string::npos) << msg;
    }
  }
}

TEST_F(ReportModelTest, MissingDataSetsAndFieldsFailAtPreparationWithTheirNames) {
  auto ds = Names(3);
  TReportDataSet rds("frxDBDataset1", ds.get());
  struct Case { const char* text; const char* dataSet; const char* mentions; };
  const Case cases[] = {
      {R"([frxDBDataset1.\"nosuch\"])", "frxDBDataset1", "nosuch"},
      {R"([frxDBDataset9.\"name\"])", "frxDBDataset1", "frxDBDataset9"},
      {R"([frxDBDataset1.\"name\"])", "frxDBDataset7", "frxDBDataset7"},  // the band's data set
      {R"([PAGE# +])", "frxDBDataset1", "PAGE# +"},
  };
  for (const Case& c : cases) {
    TReport r;
    r.LoadFromJson(Template(std::string(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": ")") + c.dataSet +
                            R"(", "Height": 5, "Objects": [{"Name": "memoX", "Width": 50, "Height": 5, "Text": ")" +
                            c.text + R"("}]})"),
                   "inline");
    r.AddDataSet(&rds);
    try {
      r.PrepareReport();
      ADD_FAILURE() << c.text << " prepared";
    } catch (const EReportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("「t」"), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.PageCount(), 0) << "nothing was printed";
  }
}

TEST_F(ReportModelTest, BadTemplatesAreRefusedWithAReason) {
  const char* bad[] = {
      "not json",
      R"({"Pages": 3})",
      R"({"Pages": [{"Bands": [{"Type": "Banner"}]}]})",
      R"({"Pages": [{"Bands": [{"Type": "MasterData", "Height": "tall"}]}]})",
      R"({"Pages": [{"Bands": [{"Type": "MasterData", "Objects": [{"Type": "Hologram"}]}]}]})",
      R"({"Pages": [{"Margins": [1, 2]}]})",
      R"({"Pages": [{"Bands": [{"Type": "MasterData", "Height": 1e300}]}]})",
      R"({"Pages": [{"Bands": [{"Type": "MasterData", "Objects": [{"Color": "$XYZ"}]}]}]})",
  };
  for (const char* json : bad) {
    TReport r;
    EXPECT_THROW(r.LoadFromJson(json, "bad.json"), EReportError) << json;
    EXPECT_TRUE(r.Pages().empty()) << "a refused template leaves nothing behind: " << json;
  }
  TReport r;
  EXPECT_THROW(r.LoadFromResource("nosuch"), EReportError);
  EXPECT_THROW(r.LoadFromFile(dir.file("nosuch.json")), EReportError);
  std::ofstream(dir.file("ok.json")) << Template(R"({"Type": "ReportTitle", "Height": 5})");
  r.LoadFromFile(dir.file("ok.json"));
  EXPECT_EQ(r.Pages().size(), 1u);
}

// A band taller than the page must not add pages forever: it is cut at the bottom.
TEST_F(ReportModelTest, BandTallerThanThePageIsCutAndTheReportGoesOn) {
  auto ds = Names(3);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 400,
      "Objects": [{"Name": "m", "Width": 50, "Height": 5, "DataField": "name"},
                  {"Type": "Rectangle", "Name": "big", "Width": 50, "Height": 390, "Top": 5}]})",
                          R"(, {"Type": "ReportSummary", "Height": 5, "Objects": [{"Width": 50, "Height": 5,
                          "Text": "終わり"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  std::vector<std::string> pages = PdfPages(Export(r));
  ASSERT_EQ(pages.size(), 4u) << "three cut rows and the summary";
  for (int i = 1; i <= 3; ++i) EXPECT_NE(pages[i - 1].find("行" + std::to_string(i)), std::string::npos);
  EXPECT_NE(pages[3].find("終わり"), std::string::npos);
  double bottom = MmToUnits(297) - MmToUnits(10);
  for (const TPreparedPage& p : r.PreparedPages())
    for (const TPreparedItem& it : p.items)
      if (it.kind == TPreparedItem::Rectangle) {
        EXPECT_LE(it.y + it.clipHeight, bottom + 0.01);
      }
}

// A table too wide for its paper prints in parts: the whole report once a part over the
// same rows, each part's columns set before its run, page numbers (and the total the first
// pass counts) running on over the parts.
TEST_F(ReportModelTest, AReportInPartsRunsItsRowsOncePerPartWithThePagesNumberedOn) {
  auto ds = Names(3);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "PageHeader", "Height": 6, "Objects": [{"Name": "head", "Width": 40, "Height": 5},
      {"Name": "folio", "Left": 60, "Width": 40, "Height": 5, "Text": "[Page#] / [TOTALPAGES]"}]},
      {"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 6,
      "Objects": [{"Name": "m", "Width": 50, "Height": 5, "DataField": "name"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.Parts = 2;
  std::vector<int> begun;
  r.OnPart = [&](int Part) {
    begun.push_back(Part);
    r.Memo("head").Text = Part == 0 ? "前半" : "後半";
  };
  ASSERT_TRUE(r.PrepareReport());
  EXPECT_EQ(begun, (std::vector<int>{0, 1, 0, 1})) << "the counting pass and the printing pass";
  ASSERT_EQ(r.PreparedPages().size(), 2u);
  const struct {
    const char* head;
    const char* folio;
  } expected[] = {{"前半", "1 / 2"}, {"後半", "2 / 2"}};
  for (size_t p = 0; p < 2; ++p) {
    const std::vector<std::string> lines = FirstLines(r.PreparedPages()[p]);
    EXPECT_EQ(lines, (std::vector<std::string>{expected[p].head, expected[p].folio, "行1", "行2", "行3"}));
  }
}

TEST_F(ReportModelTest, HooksRunByNameAndSeeThePage) {
  auto ds = Names(6);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 6,
      "OnBeforePrint": "MasterData1OnBeforePrint", "OnAfterPrint": "NobodyListens",
      "Objects": [{"Name": "memo1", "Width": 50, "Height": 5, "DataField": "name",
                   "OnBeforePrint": "Memo1OnBeforePrint"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  std::vector<int> pagesSeen;
  // The band's hook runs before its visibility is decided: every third row is left out.
  r.SetHook("masterdata1onbeforeprint", [&](THookArgs& a) {
    pagesSeen.push_back(a.Page);
    EXPECT_EQ(&a.Sender, &a.Report.Band("MasterData1"));
    a.Report.Band("MasterData1").Visible = ds->FieldByName("FlgA")->AsInteger() != 3;
  });
  // An object's hook changes what that object prints for the row.
  r.SetHook("Memo1OnBeforePrint", [&](THookArgs& a) {
    a.Report.Memo("memo1").HAlign = ds->RecNo() == 1 ? THAlign::Right : THAlign::Left;
  });
  r.PrepareReport();
  EXPECT_EQ(pagesSeen, std::vector<int>(6, 1));
  std::vector<std::string> printed;
  for (const TPreparedItem& it : r.PreparedPages()[0].items) printed.push_back(it.lines.front());
  EXPECT_EQ(printed, (std::vector<std::string>{"行1", "行2", "行4", "行5"}));
  EXPECT_EQ(r.PreparedPages()[0].items[0].halign, THAlign::Right);
  EXPECT_EQ(r.PreparedPages()[0].items[1].halign, THAlign::Left);
}

// The layout opens a closed data set and walks it with First and Next, so the data set's
// own AfterScroll has set up each row before its band is evaluated.
TEST_F(ReportModelTest, DataSetEventsRunBeforeTheRowPrints) {
  auto ds = Names(3);
  ds->Close();
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 6,
      "Objects": [{"Name": "MemoTitle", "Width": 80, "Height": 5, "Text": "未設定"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  ds->AfterScroll = [&](db::TDataSet& d) {
    if (!d.IsEmpty()) r.Memo("MemoTitle").Text = "元帳【" + d.FieldByName("name")->AsString() + "】";
  };
  r.PrepareReport();
  EXPECT_TRUE(ds->Active());
  std::vector<std::string> printed;
  for (const TPreparedItem& it : r.PreparedPages()[0].items) printed.push_back(it.lines.front());
  EXPECT_EQ(printed, (std::vector<std::string>{"元帳【行1】", "元帳【行2】", "元帳【行3】"}));
}

TEST_F(ReportModelTest, MemosFollowTheirBandsFontUnlessTheySetTheirOwn) {
  auto ds = Names(2);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "masterData1", "DataSet": "ds", "Height": 6,
      "Objects": [{"Name": "plain", "Width": 50, "Height": 5, "DataField": "name"},
                  {"Name": "own", "Left": 60, "Width": 50, "Height": 5, "Text": "固定",
                   "Font": {"Name": "ＭＳ Ｐゴシック", "Height": 16}}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.Band("masterData1").Font.Size = 12;
  r.PrepareReport();
  const auto& items = r.PreparedPages()[0].items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].font.Size, 12);
  EXPECT_EQ(items[0].font.Name, "ＭＳ 明朝");
  EXPECT_EQ(items[1].font.Size, 12) << "a 16-pixel font is 12 points";
  EXPECT_EQ(items[1].font.Name, "ＭＳ Ｐゴシック");
}

TEST_F(ReportModelTest, RowsAreAsHighAsTheShadingShapeOrTheirText) {
  auto ds = Names(4);
  TReportDataSet rds("ds", ds.get());
  for (double spacing : {5.0, 0.0, 10.0}) {
    TReport r;
    r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "masterData1", "DataSet": "ds", "Height": 5,
        "Stretched": true, "Objects": [
          {"Type": "Rectangle", "Name": "ShapeColor", "Width": 100, "Height": 5, "FrameColor": "clNone"},
          {"Name": "m", "Width": 50, "Height": 5, "DataField": "name", "Stretch": "MaxHeight"}]})"),
                   "inline");
    r.AddDataSet(&rds);
    r.Shape("Shapecolor").Height = MmToUnits(spacing);
    r.PrepareReport();
    std::vector<double> tops = Tops(r, TPreparedItem::Text);
    ASSERT_EQ(tops.size(), 4u);
    double text = TextLineHeight(r.Band("masterData1").Font) + 2 * r.Memo("m").GapY;
    double want = spacing == 0 ? text : std::max<double>(MmToUnits(spacing), text);
    EXPECT_NEAR(tops[1] - tops[0], want, 0.01) << spacing << " mm";
    if (spacing == 5) {
      EXPECT_EQ(tops[1] - tops[0], 18) << "5 mm rows are 18 units";
    }
    for (const TPreparedItem& it : r.PreparedPages()[0].items)
      if (it.kind == TPreparedItem::Text) {
        EXPECT_NEAR(it.h, want, 0.01) << "memos stretch to the band";
      }
  }
}

TEST_F(ReportModelTest, MemosGrowWithWrappedText) {
  auto ds = Table({{"note", db::ftString, 200}},
                  {{Variant("短い")}, {Variant("とても長い注記がここに入り、一行には収まりきらないので折り返されます。")}});
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "b", "DataSet": "ds", "Height": 5, "Stretched": true,
      "Objects": [{"Name": "m", "Width": 30, "Height": 5, "DataField": "note", "Stretch": "Actual"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.PrepareReport();
  const auto& items = r.PreparedPages()[0].items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].lines.size(), 1u);
  ASSERT_GT(items[1].lines.size(), 2u);
  std::string joined;
  for (const std::string& line : items[1].lines) {
    EXPECT_LE(TextWidth(items[1].font, line), MmToUnits(30) - 4 + 0.01) << line;
    joined += line;
  }
  EXPECT_EQ(joined, "とても長い注記がここに入り、一行には収まりきらないので折り返されます。");
  EXPECT_GT(items[1].h, MmToUnits(5));
}

// A figure wider than its column prints whole on one line in a smaller font (the widest
// total a year of 12-digit amounts reaches, 15 digits, in a column sized for 11); a text
// that is no figure still wraps in the band's font, and a figure that fits keeps it.
TEST_F(ReportModelTest, AFigureWiderThanItsColumnShrinksInsteadOfWrapping) {
  const struct {
    const char* text;
    bool shrinks;
  } cases[] = {{"999,999,999,999,999", true},
               {"△999,999,999,999,999", true},
               {" -99,999,999,999,999 ", true},
               // A voucher's opposite-side amount and total, in brackets.
               {"(-999,999,999,999)", true},
               {"(19,999,999,999,980)", true},
               // A ratio past 15 digits, printed with its exponent.
               {"9.22337203685477E+016", true},
               {"12,345", false},
               {"あいうえおかきくけこさしすせそ", false}};
  std::vector<std::vector<Variant>> rows;
  for (const auto& c : cases) rows.push_back({Variant(c.text)});
  auto ds = Table({{"text", db::ftString, 60}}, rows);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "b", "DataSet": "ds", "Height": 10, "Stretched": true,
      "Objects": [{"Name": "m", "Width": 24, "Height": 10, "DataField": "text", "HAlign": "Right", "Stretch": "Actual"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.PrepareReport();
  const auto& items = r.PreparedPages()[0].items;
  ASSERT_EQ(items.size(), std::size(cases));
  for (size_t i = 0; i < items.size(); ++i) {
    const TPreparedItem& it = items[i];
    SCOPED_TRACE(cases[i].text);
    if (cases[i].shrinks) {
      ASSERT_EQ(it.lines.size(), 1u) << "the figure is cut over lines";
      EXPECT_EQ(it.lines[0], cases[i].text);
      EXPECT_LT(it.font.Size, 9);
      EXPECT_GE(it.font.Size, 6) << "shrunk further than the column needs";
      EXPECT_LE(TextWidth(it.font, it.lines[0]), MmToUnits(24) - 2 * it.gapX + 0.01);
    } else {
      EXPECT_EQ(it.font.Size, 9);
    }
  }
  EXPECT_GT(items.back().lines.size(), 1u) << "a text that is no figure wraps";
  EXPECT_EQ(PageFaults(r.PreparedPages()[0], 1), std::vector<std::string>{});
}

TEST_F(ReportModelTest, SealPictureComesFromABlobField) {
  QImage seal(40, 40, QImage::Format_RGB32);
  seal.fill(QColor(200, 0, 0));
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(seal.save(&buffer, "BMP"));
  auto ds = Table({{"職印１", db::ftString, 20}, {"image1", db::ftBlob}},
                  {{Variant("理事長"), Variant::Bytes(bmp.toStdString())}});
  TReportDataSet rds("frxDBDatasetHead", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "ReportTitle", "Height": 30, "Objects": [
      {"Name": "memoSeal1", "Width": 20, "Height": 5, "Text": "[frxDBDatasetHead.\"職印１\"]", "Frame": "All"},
      {"Type": "Picture", "Name": "Picture1", "Top": 5, "Width": 20, "Height": 15, "DataSet": "frxDBDatasetHead",
       "DataField": "image1", "Frame": "All"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  std::string pdf = Export(r);
  EXPECT_NE(PdfPages(pdf).at(0).find("理事長"), std::string::npos);
  QImage page = PdfPageImage(pdf, 1, dir.file("seal"));
  QRgb px = page.pixel(MmToUnits(10) + MmToUnits(10), MmToUnits(10) + MmToUnits(12));
  EXPECT_GT(qRed(px), 150);
  EXPECT_LT(qGreen(px), 60);
}

TEST_F(ReportModelTest, DetailRowsFollowTheirMasterAndHeadersRepeatOnEveryPage) {
  std::vector<std::vector<Variant>> masters, details;
  for (int m = 1; m <= 20; ++m) {
    masters.push_back({Variant(m), Variant("親" + std::to_string(m))});
    for (int d = 1; d <= m % 3; ++d) details.push_back({Variant(m), Variant("子" + std::to_string(m) + "-" + std::to_string(d)), Variant(10.0 * d)});
  }
  auto master = Table({{"id", db::ftInteger}, {"name", db::ftString, 20}}, masters);
  auto detail = Table({{"mid", db::ftInteger}, {"name", db::ftString, 20}, {"kin", db::ftCurrency}}, details);
  db::TDataSource source;
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("id", "mid");
  TReportDataSet mds("m", master.get()), dds("d", detail.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "Header", "Name": "Header1", "Height": 6, "ReprintOnNewPage": true,
      "Objects": [{"Width": 50, "Height": 5, "Text": "見出し"}]},
    {"Type": "MasterData", "Name": "MasterData1", "DataSet": "m", "Height": 12,
      "Objects": [{"Width": 50, "Height": 5, "DataField": "name"}]},
    {"Type": "DetailData", "Name": "DetailData1", "DataSet": "d", "Height": 12,
      "Objects": [{"Left": 10, "Width": 50, "Height": 5, "DataField": "name"}]},
    {"Type": "Footer", "Name": "Footer1", "Height": 6,
      "Objects": [{"Width": 80, "Height": 5, "Text": "子合計 [SUM(<d.\"kin\">, DetailData1)]"}]})"),
                 "inline");
  r.AddDataSet(&mds);
  r.AddDataSet(&dds);
  std::vector<std::string> pages = PdfPages(Export(r));
  ASSERT_GE(pages.size(), 2u);
  std::string all;
  for (const std::string& p : pages) {
    EXPECT_EQ(Count(p, "見出し"), 1) << "the header is reprinted on every page";
    all += p;
  }
  size_t at = 0;
  for (int m = 1; m <= 20; ++m) {
    at = all.find("親" + std::to_string(m) + "\n", at);
    ASSERT_NE(at, std::string::npos) << m;
    for (int d = 1; d <= m % 3; ++d) {
      size_t child = all.find("子" + std::to_string(m) + "-" + std::to_string(d), at);
      ASSERT_NE(child, std::string::npos) << m << "-" << d;
      EXPECT_LT(child, all.find("親" + std::to_string(m + 1) + "\n")) << "under its own master";
    }
  }
  // 7 masters with one detail of 10 and 7 with two of 10 and 20.
  EXPECT_NE(all.find("子合計 280"), std::string::npos);
}

// A band that prints nothing (the gap a ledger leaves under its total) at the foot of a
// full page: from 37 to the page footer at 1063, 27 rows of 37 units and a total of 26
// end at 1062; the gap of 15 after them ends the page and opens none.
TEST_F(ReportModelTest, AnEmptyBandAtThePageFootOpensNoPage) {
  auto ds = Names(27);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 10,
      "Objects": [{"Width": 50, "Height": 5, "DataField": "name"}]},
    {"Type": "Footer", "Name": "Footer1", "Height": 7, "Child": "Gap",
      "Objects": [{"Width": 50, "Height": 5, "Text": "合　計"}]},
    {"Type": "Child", "Name": "Gap", "Height": 4},
    {"Type": "PageFooter", "Name": "PageFooter1", "Height": 6,
      "Objects": [{"Width": 50, "Height": 5, "Text": "[PAGE] of [TOTALPAGES]"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.PrepareReport();
  ASSERT_EQ(r.PageCount(), 1) << "a page holding only its footer";
  EXPECT_EQ(FirstLines(r.PreparedPages()[0]).back(), "1 of 1");
  for (size_t p = 0; p < r.PreparedPages().size(); ++p)
    EXPECT_EQ(PageFaults(r.PreparedPages()[p], static_cast<int>(p) + 1), std::vector<std::string>{});
}

// Groups of rows on an A4 page whose data area is 1048 units (10 mm margins; band
// heights in millimetres become whole units: 5 mm 18, 7 mm 26, 8 mm 30, 10 mm 37): where a
// break would leave a group's footer alone at the top of the next page, the group's last
// row goes with it (with its heading when it opened the group); where a heading would
// close a page, it goes to the next page with its first row. Every row prints once, in
// order, and no heading twice on a page.
TEST_F(ReportModelTest, FootersStayWithTheirGroupAndHeadingsWithTheirFirstRow) {
  struct Case {
    const char* what;
    std::vector<int> groups;  // rows per group
    int heading, footer;      // band heights in mm, 0 for none
    bool reprint;             // the heading is reprinted on every page
    int pages;
  } cases[] = {
      // 28 rows of 37 end at 1036; the footer would need 1073.
      {"a footer after a full page", {28, 3}, 0, 10, false, 2},
      // 30 + 26 × 37 end at 992; the next heading fits (1022), its row would not (1059).
      {"a heading at the page end", {26, 3}, 8, 0, false, 2},
      // 30 + 27 × 37 end at 1029: row 27 and the footer go on below the reprinted heading.
      {"a footer under a reprinted heading", {27, 2}, 8, 10, true, 2},
      // 18 + 37 + 26 = 81 a group: the thirteenth group's heading and row end at 1027, its
      // footer would need 1053; heading, row and footer go on together.
      {"a one-row group with its heading", std::vector<int>(20, 1), 5, 7, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Variant>> rows;
    int n = 0;
    for (size_t g = 0; g < c.groups.size(); ++g)
      for (int i = 0; i < c.groups[g]; ++i)
        rows.push_back({Variant(static_cast<int>(g) + 1), Variant("行" + std::to_string(++n))});
    auto ds = Table({{"grp", db::ftInteger}, {"name", db::ftString, 20}}, rows);
    TReportDataSet rds("d", ds.get());
    std::string bands;
    bands += R"({"Type": "GroupHeader", "Name": "GroupHeader1", "Condition": "<d.\"grp\">", "Height": )" +
             std::to_string(c.heading) + (c.reprint ? R"(, "ReprintOnNewPage": true)" : "");
    if (c.heading > 0) bands += R"(, "Objects": [{"Width": 60, "Height": 4, "Text": "見出し[d.\"grp\"]"}])";
    bands += R"(}, {"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
      "Objects": [{"Width": 60, "Height": 5, "DataField": "name"}]})";
    if (c.footer > 0)
      bands += R"(,{"Type": "GroupFooter", "Name": "GroupFooter1", "Height": )" + std::to_string(c.footer) +
               R"(, "Objects": [{"Width": 60, "Height": 5, "Text": "計[d.\"grp\"]"}]})";
    TReport r;
    r.LoadFromJson(Template(bands), "inline");
    r.AddDataSet(&rds);
    r.PrepareReport();
    const auto& pages = r.PreparedPages();
    EXPECT_EQ(static_cast<int>(pages.size()), c.pages);
    std::vector<std::string> printed;
    for (size_t p = 0; p < pages.size(); ++p) {
      for (const std::string& fault : PageFaults(pages[p], static_cast<int>(p) + 1))
        ADD_FAILURE() << p + 1 << ": " << fault;
      std::vector<const TPreparedItem*> items;
      for (const TPreparedItem& it : pages[p].items) items.push_back(&it);
      std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->y < b->y; });
      // What moved on to the page starts where its data start, never above them (a
      // heading once landed above the top edge).
      if (!items.empty()) {
        EXPECT_GE(items.front()->y, pages[p].contentTop - 0.01) << "page " << p + 1;
      }
      std::set<std::string> headings;
      for (const TPreparedItem* it : items) {
        if (it->lines.empty()) continue;
        if (it->lines[0].rfind("行", 0) == 0) printed.push_back(it->lines[0]);
        if (it->lines[0].rfind("見出し", 0) == 0) {
          EXPECT_TRUE(headings.insert(it->lines[0]).second) << it->lines[0] << " twice on page " << p + 1;
        }
      }
    }
    ASSERT_EQ(printed.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(printed[i], "行" + std::to_string(i + 1));
  }
}

// A row whose date a repeated value left blank prints its date when it goes on to the
// next page with its group's footer: 28 rows of one day fill page 1 (1036 of 1048). So
// does a row under an inner group's heading (a voucher within its day), whose heading
// band opens the unit that moves.
// An account name longer than its cell prints inside it: in a row of one line on one line
// in a smaller font, in a row of two over its two lines at the band's font; a name that
// fits keeps the font, and no name is shrunk past 5 pt (the rest is the page checker's
// finding). A text that does not wrap (a sub-account's name behind its indent) shrinks to
// its width, counting the blanks on the side it is aligned to and no others.
TEST_F(ReportModelTest, ANameLongerThanItsCellShrinksToTheLinesItsCellHolds) {
  const std::string longest = "他会計繰入金収入";
  const std::string beyond = longest + longest + longest + longest;
  const char* const noWrap = R"(, "WordWrap": false)";
  const struct {
    std::string text;
    double heightMm;  // the cell: 5 mm holds one line, 10 mm two
    const char* memo;  // more of the memo's properties
    size_t lines;      // 0: more than the cell holds, whatever their number
    bool shrinks;
    std::string name;  // held to its cell by the page checker; empty: none
  } cases[] = {{longest, 5, "", 1, true, longest},
               {"現金", 5, "", 1, false, "現金"},
               {longest, 10, "", 2, false, longest},
               {beyond, 5, "", 0, true, ""},
               {"      * あおば銀行", 5, noWrap, 1, true, "あおば銀行"},
               {"* あおば銀行", 5, noWrap, 1, false, "あおば銀行"},
               {"             * ", 5, R"(, "WordWrap": false, "HAlign": "Right")", 1, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE("「" + c.text + "」 in " + std::to_string(c.heightMm) + " mm" + c.memo);
    auto ds = Table({{"name", db::ftString, 200}}, {{Variant(c.text)}});
    TReportDataSet rds("ds", ds.get());
    TReport r;
    // 22 mm less the gaps hold seven characters of 9 pt.
    r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "b", "DataSet": "ds", "Height": 10,
        "Objects": [{"Name": "m", "Width": 22, "Height": )" + std::to_string(c.heightMm) +
                            R"(, "DataField": "name")" + c.memo + "}]}"),
                   "inline");
    r.AddDataSet(&rds);
    r.PrepareReport();
    const TPreparedItem* item = nullptr;
    for (const TPreparedItem& it : r.PreparedPages()[0].items) {
      std::string joined;
      for (const std::string& l : it.lines) joined += l;
      if (joined == c.text) item = &it;
    }
    ASSERT_NE(item, nullptr);
    if (c.lines > 0) {
      EXPECT_EQ(item->lines.size(), c.lines) << ::testing::PrintToString(item->lines);
    } else {
      EXPECT_GT(item->lines.size(), 1u);
    }
    if (c.shrinks) {
      EXPECT_LT(item->font.Size, 9);
      EXPECT_GE(item->font.Size, 5);
    } else {
      EXPECT_EQ(item->font.Size, 9);
    }
    if (!c.name.empty()) {
      EXPECT_EQ(NameFaults(r.PreparedPages()[0], {c.name}), std::vector<std::string>{});
      EXPECT_EQ(PageFaults(r.PreparedPages()[0], 1), std::vector<std::string>{});
    }
    if (c.text == beyond) {
      EXPECT_EQ(item->font.Size, 5) << "shrunk as far as it may go";
    }
  }
}

// The repeated value is a day, or an account name longer than its cell (22 mm hold seven
// characters of 9 pt), which the moved row prints whole in its cell as the page's first
// row did.
TEST_F(ReportModelTest, ARowMovedToTheNextPageShowsItsRepeatedValue) {
  const struct {
    const char* value;
    bool voucher;
  } cases[] = {{"04-01", false}, {"04-01", true}, {"他会計繰入金収入", false}};
  for (const auto& c : cases) {
    const bool voucher = c.voucher;
    SCOPED_TRACE(std::string(c.value) + (voucher ? ", voucher" : ""));
    std::vector<std::vector<Variant>> rows;
    for (int i = 1; i <= 28; ++i) rows.push_back({Variant(c.value), Variant("行" + std::to_string(i))});
    auto ds = Table({{"day", db::ftString, 40}, {"name", db::ftString, 20}}, rows);
    TReportDataSet rds("d", ds.get());
    TReport r;
    r.LoadFromJson(
        Template(std::string(R"({"Type": "GroupHeader", "Name": "GroupHeader1", "Condition": "<d.\"day\">", "Height": 0},)") +
                 (voucher ? R"({"Type": "GroupHeader", "Name": "GroupHeader2", "Condition": "<d.\"name\">", "Height": 0,
                   "KeepTogether": true},)"
                          : "") +
                 R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
      "Objects": [{"Width": 22, "Height": 5, "DataField": "day", "SuppressRepeated": true},
                  {"Left": 40, "Width": 60, "Height": 5, "DataField": "name"}]},)" +
                 (voucher ? R"({"Type": "GroupFooter", "Name": "GroupFooter2", "Height": 0},)" : "") +
                 R"({"Type": "GroupFooter", "Name": "GroupFooter1", "Height": 10,
      "Objects": [{"Width": 60, "Height": 5, "Text": "日合計"}]})"),
        "inline");
    r.AddDataSet(&rds);
    r.PrepareReport();
    const auto& pages = r.PreparedPages();
    ASSERT_EQ(pages.size(), 2u);
    const std::vector<std::string> second = FirstLines(pages[1]);
    EXPECT_EQ(second, (std::vector<std::string>{c.value, "行28", "日合計"}));
    for (const TPreparedPage& page : pages) EXPECT_EQ(NameFaults(page, {c.value}), std::vector<std::string>{});
  }
}

// A day's vouchers on an A4 page whose data area is 1048 units, rows of 10 mm (37): 27
// one-line vouchers end at 999, the 28th voucher has three lines (to 1110). Kept together,
// its three lines open page 2 and the day's footer follows them; without, the voucher is
// cut after its first line.
TEST_F(ReportModelTest, AGroupKeptTogetherGoesToTheNextPageWhole) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    std::vector<std::vector<Variant>> rows;
    for (int v = 1; v <= 28; ++v)
      for (int line = 1; line <= (v == 28 ? 3 : 1); ++line)
        rows.push_back({Variant(v), Variant(std::to_string(v) + "-" + std::to_string(line))});
    auto ds = Table({{"voucher", db::ftInteger}, {"name", db::ftString, 20}}, rows);
    TReportDataSet rds("d", ds.get());
    TReport r;
    r.LoadFromJson(Template(std::string(R"({"Type": "GroupHeader", "Name": "GroupHeader1", "Condition": "1", "Height": 0},
      {"Type": "GroupHeader", "Name": "GroupHeader2", "Condition": "<d.\"voucher\">", "Height": 0, "KeepTogether": )") +
                                (keep ? "true" : "false") + R"(},
      {"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
        "Objects": [{"Width": 60, "Height": 5, "DataField": "name"}]},
      {"Type": "GroupFooter", "Name": "GroupFooter2", "Height": 0},
      {"Type": "GroupFooter", "Name": "GroupFooter1", "Height": 10,
        "Objects": [{"Width": 60, "Height": 5, "Text": "日合計"}]})"),
                   "inline");
    r.AddDataSet(&rds);
    r.PrepareReport();
    const auto& pages = r.PreparedPages();
    ASSERT_EQ(pages.size(), 2u);
    const std::vector<std::string> second = FirstLines(pages[1]);
    if (keep)
      EXPECT_EQ(second, (std::vector<std::string>{"28-1", "28-2", "28-3", "日合計"}));
    else
      EXPECT_EQ(second, (std::vector<std::string>{"28-2", "28-3", "日合計"}));
  }
}

// A heading row (the data says which) that would end a page goes on with the row after
// it: 27 rows of 37 end at 999, row 28 is a heading that would fit (1036), row 29 would
// not (1073).
TEST_F(ReportModelTest, ARowKeptWithTheNextOneDoesNotEndAPage) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 30; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(i == 28 ? 3 : 0)});
  auto ds = Table({{"name", db::ftString, 20}, {"FlgA", db::ftInteger}}, rows);
  TReportDataSet rds("d", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
      "Objects": [{"Width": 60, "Height": 5, "DataField": "name"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  MemoryDataSet& data = *ds;
  r.Band("MasterData1").KeepWithNext = [&data] { return data.FieldByName("FlgA")->AsInteger() == 3; };
  r.PrepareReport();
  const auto& pages = r.PreparedPages();
  ASSERT_EQ(pages.size(), 2u);
  const std::vector<std::string> second = FirstLines(pages[1]);
  EXPECT_EQ(second, (std::vector<std::string>{"行28", "行29", "行30"}));
}

// A row kept with the data's last row, a closing total, whose footer does not fit below
// them (28 rows of 37 end at 1036 of 1048, the footer needs 37 more): the two rows go on
// together with the footer, never the total alone under it. The rows are kept as the
// statements keep them, by looking ahead at the next row (which, from the last row,
// finds the end of the data).
TEST_F(ReportModelTest, ARowKeptWithTheLastRowGoesOnWithItAndTheFooter) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 27; ++i) rows.push_back({Variant("行" + std::to_string(i))});
  rows.push_back({Variant("次期繰越収支差額")});
  auto ds = Table({{"name", db::ftString, 40}}, rows);
  TReportDataSet rds("d", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "d", "Height": 10,
      "Objects": [{"Width": 60, "Height": 5, "DataField": "name"}]},
    {"Type": "Footer", "Name": "Footer1", "Height": 10,
      "Objects": [{"Width": 60, "Height": 5, "Text": "合　計"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.Band("MasterData1").KeepWithNext = TotalFollows(*ds);
  r.PrepareReport();
  const auto& pages = r.PreparedPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(FirstLines(pages[1]), (std::vector<std::string>{"行27", "次期繰越収支差額", "合　計"}));
}

// The closing totals of an income statement each open a group of their own (a change of
// side, as 収支計算書 print B groups its rows): the group footers between them count in
// what the kept run needs. 24 rows and the three totals with four footers of 5 mm need
// more than the page's rest, so the last account goes on with the totals rather than
// leave them alone at the next page's top.
TEST_F(ReportModelTest, ARunKeptWithTheTotalsCountsTheGroupChangesInsideIt) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 24; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(0)});
  int side = 0;
  for (const char* total : {"当期収支差額", "前期繰越収支差額", "次期繰越収支差額"})
    rows.push_back({Variant(total), Variant(++side)});
  const std::vector<TPreparedPage> pages = SidesPages(rows, "差額");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(FirstLines(pages[1]), (std::vector<std::string>{"行24", "当期収支差額", "前期繰越収支差額", "次期繰越収支差額"}));
  for (size_t p = 0; p < pages.size(); ++p)
    EXPECT_EQ(PageFaults(pages[p], static_cast<int>(p) + 1), std::vector<std::string>{});
}

// A kept run whose last record closes its group (a statement's 当期収入合計 with the
// rule under the income side) takes that group's footer along in what it needs: 27 rows
// of 10 mm end at 999 of 1048, the total fits under them but not with the footer's 5 mm,
// so the last account goes on with the total rather than leave it at the next page's top.
TEST_F(ReportModelTest, ARunKeptWithATotalCountsTheFooterThatClosesItsGroup) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 27; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(1)});
  rows.push_back({Variant("当期収入合計"), Variant(1)});
  for (int i = 28; i <= 30; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(2)});
  rows.push_back({Variant("当期支出合計"), Variant(2)});
  const std::vector<TPreparedPage> pages = SidesPages(rows, "合計");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(FirstLines(pages[1]), (std::vector<std::string>{"行27", "当期収入合計", "行28", "行29", "行30", "当期支出合計"}));
  for (size_t p = 0; p < pages.size(); ++p) {
    EXPECT_EQ(PageFaults(pages[p], static_cast<int>(p) + 1), std::vector<std::string>{});
    EXPECT_EQ(KeptTotalFaults(pages[p], static_cast<int>(p) + 1), std::vector<std::string>{});
  }
}

// The report's summary (a list's closing total) that does not fit under the last row
// takes that row along to the next page, as a footer does: 28 rows end at 1036 of 1048.
TEST_F(ReportModelTest, TheSummaryNeverStandsAloneOnAPage) {
  auto ds = Names(28);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 10,
      "Objects": [{"Width": 50, "Height": 5, "DataField": "name"}]},
    {"Type": "ReportSummary", "Name": "ReportSummary1", "Height": 7,
      "Objects": [{"Width": 50, "Height": 5, "Text": "合　　計"}]})"),
                 "inline");
  r.AddDataSet(&rds);
  r.PrepareReport();
  ASSERT_EQ(r.PageCount(), 2);
  EXPECT_EQ(FirstLines(r.PreparedPages()[1]), (std::vector<std::string>{"行28", "合　　計"}));
  for (size_t p = 0; p < r.PreparedPages().size(); ++p)
    EXPECT_EQ(PageFaults(r.PreparedPages()[p], static_cast<int>(p) + 1), std::vector<std::string>{});
}

TEST_F(ReportModelTest, AliasesMapTemplateNamesToFields) {
  auto ds = Table({{"houjin", db::ftString, 40}, {"kin", db::ftInteger}}, {{Variant("明和寺"), Variant(5)}});
  TReportDataSet rds("frxDBDatasetHead", ds.get());
  rds.SetAlias("法人名", "houjin");
  EXPECT_EQ(rds.FindField("法人名"), ds->FieldByName("houjin"));
  EXPECT_EQ(rds.FindField("houjin"), nullptr) << "with aliases only aliases count";
  rds.RebuildAliases();
  EXPECT_EQ(rds.FindField("HOUJIN"), ds->FieldByName("houjin"));
  EXPECT_EQ(rds.FindField("法人名"), nullptr);
  rds.ClearAliases();
  EXPECT_EQ(rds.FindField("kin"), ds->FieldByName("kin"));
}

TEST_F(ReportModelTest, ShapesAndLinesDrawWhereTheyStand) {
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "ReportTitle", "Height": 60, "Objects": [
      {"Type": "Rectangle", "Name": "box", "Left": 0, "Top": 0, "Width": 20, "Height": 20, "Color": "$000000FF",
       "FrameColor": "clNone"},
      {"Type": "Ellipse", "Name": "ring", "Left": 30, "Top": 0, "Width": 20, "Height": 20, "Color": "$00FF0000"},
      {"Type": "Line", "Name": "rule", "Left": 60, "Top": 0, "Width": 0, "Height": 20, "LineWidth": 3},
      {"Type": "Line", "Name": "slash", "Left": 70, "Top": 0, "Width": 20, "Height": 20, "LineWidth": 3}]})"),
                 "inline");
  r.Line("slash").Visible = true;
  QImage page = PdfPageImage(Export(r), 1, dir.file("shapes"));
  auto at = [&](double xmm, double ymm) { return page.pixel(MmToUnits(10 + xmm), MmToUnits(10 + ymm)); };
  EXPECT_EQ(at(10, 10) & 0xFFFFFF, 0xFF0000u) << "red box";
  EXPECT_EQ(at(40, 10) & 0xFFFFFF, 0x0000FFu) << "blue ellipse centre";
  EXPECT_EQ(at(30.5, 0.5) & 0xFFFFFF, 0xFFFFFFu) << "outside the ellipse's curve";
  EXPECT_LT(qGray(at(60, 10)), 100) << "vertical rule";
  EXPECT_LT(qGray(at(80, 10)), 100) << "diagonal through its middle";
  EXPECT_EQ(at(80, 2) & 0xFFFFFF, 0xFFFFFFu) << "nothing beside the diagonal";
}

TEST_F(ReportModelTest, LoopsInTheTemplateFailInsteadOfRecursingForever) {
  const char* loops[] = {
      R"({"Pages": [{"Bands": [{"Type": "ReportTitle", "Name": "A", "Height": 5, "Child": "B"},
                               {"Type": "Child", "Name": "B", "Height": 5, "Child": "A"}]}]})",
      R"({"Pages": [{"Bands": [{"Type": "ReportTitle", "Height": 5, "Objects": [
          {"Type": "SubReport", "Name": "s", "Width": 10, "Height": 5, "Page": "Sub"}]}]},
        {"Name": "Sub", "SubReport": true, "Bands": [{"Type": "MasterData", "Height": 5, "Objects": [
          {"Type": "SubReport", "Name": "again", "Width": 10, "Height": 5, "Page": "Sub"}]}]}]})",
      R"({"Pages": [{"Bands": [{"Type": "ReportTitle", "Height": 5, "Child": "nosuch"}]}]})",
  };
  for (const char* json : loops) {
    TReport r;
    r.LoadFromJson(json, "loop");
    EXPECT_THROW(r.PrepareReport(), EReportError) << json;
  }
  // Nor may a hook prepare the report again or replace its template while it runs.
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "ReportTitle", "Name": "t1", "Height": 5, "OnBeforePrint": "again"})"), "inline");
  r.SetHook("again", [](THookArgs& a) { a.Report.PrepareReport(); });
  EXPECT_THROW(r.PrepareReport(), EReportError);
  r.SetHook("again", [](THookArgs& a) { a.Report.LoadFromJson("{}", "x"); });
  EXPECT_THROW(r.PrepareReport(), EReportError);
  r.SetHook("again", nullptr);
  r.PrepareReport();
  EXPECT_EQ(r.PageCount(), 1);
}

TEST_F(ReportModelTest, MinchoNamesUseTheIpaFaces) {
  struct Case { const char* design; const char* family; bool fixed; };
  const Case cases[] = {{"ＭＳ 明朝", "IPAMincho", true}, {"ＭＳ Ｐ明朝", "IPAPMincho", false},
                        {"@ＭＳ Ｐ明朝", "IPAPMincho", false}, {"ＭＳ ゴシック", "IPAGothic", true}};
  for (const Case& c : cases) {
    TReportFont f;
    f.Name = c.design;
    QFontInfo info(MakeQFont(f));
    EXPECT_EQ(info.family().toStdString(), c.family) << c.design;
    if (c.fixed) {
      EXPECT_DOUBLE_EQ(TextWidth(f, "  "), TextWidth(f, "法")) << "space-padded texts line up";
    }
  }
  // The PDF carries the face itself, and its text reads back as the characters printed.
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "ReportTitle", "Height": 10, "Objects": [
      {"Width": 100, "Height": 6, "Text": "法人名  宗教法人"}]})"), "inline");
  std::string pdf = Export(r);
  std::string fonts = RunCommand("pdffonts '" + pdf + "'");
  EXPECT_NE(fonts.find("IPAMincho"), std::string::npos) << fonts;
  EXPECT_TRUE(QString::fromStdString(fonts).contains(QRegularExpression("IPAMincho +CID TrueType +Identity-H +yes")))
      << "embedded: " << fonts;
  std::string text = PdfPages(pdf).at(0);
  EXPECT_NE(text.find("法人名"), std::string::npos) << text;
  EXPECT_NE(text.find("宗教法人"), std::string::npos) << text;
}

// Two page columns of 85 mm: the first fills, then the second, then a new page; the
// page header spans the page and the column headers start each column.
TEST_F(ReportModelTest, ColumnsByCountAndWidth) {
  auto ds = Names(60);
  TReportDataSet rds("ds", ds.get());
  TReport r;
  r.LoadFromJson(R"({"Name": "two", "Pages": [{"PaperSize": 9, "Margins": [10, 10, 10, 10], "Columns": 2,
      "ColumnWidth": 85, "Bands": [
        {"Type": "PageHeader", "Height": 10, "Objects": [{"Width": 190, "Height": 8, "Text": "前　年　度　実　績"}]},
        {"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 10,
         "Objects": [{"Name": "m", "Width": 80, "Height": 5, "DataField": "name"}]}]}]})",
                 "inline");
  r.AddDataSet(&rds);
  r.PrepareReport();
  ASSERT_EQ(r.PageCount(), 2);
  std::vector<const TPreparedItem*> rows;
  for (const TPreparedPage& p : r.PreparedPages())
    for (const TPreparedItem& it : p.items)
      if (it.lines.front().rfind("行", 0) == 0) rows.push_back(&it);
  ASSERT_EQ(rows.size(), 60u);
  double top = MmToUnits(10) + MmToUnits(10), row = MmToUnits(10);
  size_t perColumn = static_cast<size_t>((MmToUnits(297) - MmToUnits(10) - top) / row);  // 27
  EXPECT_DOUBLE_EQ(rows[0]->x, MmToUnits(10));
  EXPECT_DOUBLE_EQ(rows[perColumn - 1]->y, top + (perColumn - 1) * row);
  EXPECT_DOUBLE_EQ(rows[perColumn]->x, MmToUnits(10) + MmToUnits(85));
  EXPECT_DOUBLE_EQ(rows[perColumn]->y, top);
  EXPECT_DOUBLE_EQ(rows[2 * perColumn]->x, MmToUnits(10)) << "a new page starts in the first column";
  EXPECT_EQ(rows[2 * perColumn]->lines.front(), "行" + std::to_string(2 * perColumn + 1));
  EXPECT_EQ(r.PreparedPages()[1].items.front().lines.front(), "前　年　度　実　績");
}

TEST_F(ReportModelTest, ExportToAnUnwritablePlaceFails) {
  TReport r;
  r.LoadFromJson(Template(R"({"Type": "ReportTitle", "Height": 5})"), "inline");
  EXPECT_THROW(r.ExportPdf(dir.file("no/such/folder/out.pdf")), EReportError);
}

// A wrapped line never starts with closing punctuation nor ends with an opening
// bracket: the character concerned goes over to the next line with its neighbour.
TEST_F(ReportModelTest, WrappedJapaneseTextKeepsPunctuationOffTheLineStart) {
  TReportFont font;
  double ten = TextWidth(font, "あいうえおかきくけこ") + 0.5;  // room for ten characters
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"あいうえおかきくけこさしす", {"あいうえおかきくけこ", "さしす"}},
      {"あいうえおかきくけこ。さし", {"あいうえおかきくけ", "こ。さし"}},
      {"あいうえおかきくけこ、」さ", {"あいうえおかきくけ", "こ、」さ"}},
      {"あいうえおかきくけ「こさし」", {"あいうえおかきくけ", "「こさし」"}},
      {"あいうえおかきくけこっと", {"あいうえおかきくけ", "こっと"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(font, c.text, ten, true), c.lines) << c.text;
}

// ---- preparing over data the user is browsing

class PreparationTest : public ReportModelTest {
 protected:
  PreparationTest() {
    std::vector<std::vector<Variant>> rows;
    for (int i = 1; i <= 150; ++i) rows.push_back({Variant("行" + std::to_string(i)), Variant(10.0 * i)});
    ds = Table({{"name", db::ftString, 20}, {"amount", db::ftCurrency}}, rows);
    rds = std::make_unique<TReportDataSet>("ds", ds.get());
  }
  void Load(TReport& r, const std::string& footer = "") {
    r.LoadFromJson(Template(R"({"Type": "MasterData", "Name": "MasterData1", "DataSet": "ds", "Height": 6,
        "OnAfterPrint": "MasterData1OnAfterPrint",
        "Objects": [{"Name": "memo1", "Width": 50, "Height": 5, "DataField": "name"}]})",
                            footer),
                   "inline");
    r.AddDataSet(rds.get());
  }
  // The user presses キャンセル; the click is handled at the next page.
  static void PressCancel(TProgressWindow& w) {
    QWidget* b = w.CancelButton()->Widget();
    QPointF at(b->width() / 2.0, b->height() / 2.0);
    QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton,
                                                   Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton,
                                                   Qt::NoButton, Qt::NoModifier));
  }
  std::unique_ptr<MemoryDataSet> ds;
  std::unique_ptr<TReportDataSet> rds;
};

TEST_F(PreparationTest, GridTheUserBrowsesKeepsItsRecordAndWindow) {
  ui::TestDriver driver;
  std::unique_ptr<ui::TForm> form(ui::TForm::Create<ui::TForm>(nullptr));
  form->SetBounds(0, 0, 400, 300);
  auto* grid = new ui::TDBGrid(form.get());
  grid->SetParent(form.get());
  grid->SetAlign(ui::alClient);
  db::TDataSource source;
  source.SetDataSet(ds.get());
  grid->SetDataSource(&source);
  form->Show();
  grid->SetFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  ASSERT_EQ(ds->RecNo(), 6);
  int row = grid->Row();

  TReport r;
  Load(r);
  bool disabled = true;
  r.SetHook("MasterData1OnAfterPrint", [&](THookArgs&) { disabled = disabled && ds->ControlsDisabled(); });
  r.ShowProgress = false;
  ASSERT_TRUE(r.PrepareReport());
  EXPECT_GE(r.PageCount(), 3);
  EXPECT_TRUE(disabled) << "the grid does not follow the walk";
  EXPECT_EQ(ds->RecNo(), 6) << "the record the user was on";
  EXPECT_EQ(grid->Row(), row) << "in the same place of the grid's window";
  EXPECT_FALSE(ds->ControlsDisabled());
  grid->SetDataSource(nullptr);
}

TEST_F(PreparationTest, HooksAreToldThePassAndASumRestartsWithIt) {
  TReport r;
  Load(r, R"(, {"Type": "PageFooter", "Name": "PageFooter1", "Height": 6,
      "Objects": [{"Name": "SysMemo1", "Type": "SysMemo", "Width": 50, "Height": 5, "Text": "[PAGE] / [TOTALPAGES]"}]})");
  std::vector<std::pair<int, bool>> passes;
  double total = 0;
  r.SetHook("MasterData1OnAfterPrint", [&](THookArgs& a) {
    if (passes.empty() || passes.back().first != a.Pass) {
      passes.push_back({a.Pass, a.FinalPass});
      total = 0;  // the figures of a new pass are added up afresh
    }
    total += ds->FieldByName("amount")->AsFloat();
  });
  r.ShowProgress = false;
  r.PrepareReport();
  EXPECT_EQ(passes, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
  EXPECT_DOUBLE_EQ(total, 113250) << "10 × (1 + ... + 150), once";
}

TEST_F(PreparationTest, ProgressShowsThePagesAndCancelStopsThePreparation) {
  ui::TestDriver driver;
  TReport r;
  Load(r);
  std::vector<std::string> shown;
  driver.OnProcessMessages = [&] {
    TProgressWindow* w = r.ProgressWindow();
    ASSERT_NE(w, nullptr);
    shown.push_back(w->Message());
    if (shown.size() == 2) {
      PressCancel(*w);
    }
  };
  ds->MoveBy(9);
  r.ShowReport();  // no preview: the driver would fail on an unanswered modal form
  EXPECT_EQ(shown, (std::vector<std::string>{"1 ページ作成しました", "2 ページ作成しました", "3 ページ作成しました"}));
  EXPECT_EQ(r.PageCount(), 0) << "a cancelled preparation keeps no pages";
  EXPECT_EQ(r.ProgressWindow(), nullptr);
  EXPECT_EQ(ds->RecNo(), 10);
  driver.OnProcessMessages = nullptr;
  EXPECT_TRUE(r.PrepareReport()) << "the next preparation runs to its end";
  EXPECT_GE(r.PageCount(), 3);
}


// Writing prepared pages to a PDF file or through the print dialog shows the pages
// written from the second page on; キャンセル stops at the next page and leaves no file.
TEST_F(PreparationTest, OutputShowsThePagesWrittenAndCancelLeavesNoFile) {
  ui::TestDriver driver;
  TReport r;
  Load(r);
  r.ShowProgress = false;
  ASSERT_TRUE(r.PrepareReport());
  r.ShowProgress = true;
  const int pages = r.PageCount();
  ASSERT_GE(pages, 4);
  const std::string of = " / " + std::to_string(pages) + " ページ出力しました";
  std::vector<std::string> shown;
  size_t cancelAt = 0;
  driver.OnProcessMessages = [&] {
    TProgressWindow* w = r.ProgressWindow();
    ASSERT_NE(w, nullptr);
    shown.push_back(w->Message());
    if (shown.size() == cancelAt) PressCancel(*w);
  };
  auto printTo = [&](const std::string& path) {
    driver.AnswerModal<TPrintDialog>([&](TPrintDialog& d) {
      d.PrinterBox->SetItemIndex(d.PrinterBox->Items().IndexOf(TPrintDialog::kPdfPrinter));
      d.FileEdit->SetText(path);
      QTest::mouseClick(d.OkButton->Widget(), Qt::LeftButton);
    });
    r.Print();
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> output;
  } cases[] = {{"export", [&](const std::string& path) { r.ExportPdf(path); }}, {"print", printTo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cancelled = dir.file(std::string(c.what) + "_cancelled.pdf");
    shown.clear();
    cancelAt = 2;
    EXPECT_THROW(c.output(cancelled), rtl::EAbort);
    EXPECT_EQ(shown, (std::vector<std::string>{"1" + of, "2" + of, "3" + of}));
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_EQ(r.ProgressWindow(), nullptr);

    const std::string whole = dir.file(std::string(c.what) + ".pdf");
    shown.clear();
    cancelAt = 0;
    c.output(whole);
    ASSERT_EQ(shown.size(), static_cast<size_t>(pages - 1));
    EXPECT_EQ(shown.back(), std::to_string(pages - 1) + of);
    const std::vector<std::string> written = PdfPages(whole);
    ASSERT_EQ(written.size(), static_cast<size_t>(pages));
    EXPECT_NE(written.back().find("行150"), std::string::npos);
    EXPECT_EQ(r.ProgressWindow(), nullptr);
  }
  driver.OnProcessMessages = nullptr;
}

}  // namespace
}  // namespace report::testing
