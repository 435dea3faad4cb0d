// The page checker the print tests rely on: a sound page made by hand passes, and the
// same page with one fault put in is found for each kind of fault the checker looks for,
// so that a checker that finds nothing fails here.
#include <QRegularExpression>

#include <functional>
#include <tuple>

#include "platform/report/report_test_support.h"

namespace report::testing {
namespace {

// A small table: a framed heading row, then rows with an account name at the left and a
// figure at the right, heavy left and right edges drawn by the row texts' own frames.
struct TableRow {
  std::string name;
  std::string figure;
  TBandType band = TBandType::MasterData;
};

TPreparedItem Text(double x, double y, double w, double h, const std::string& line, THAlign align = THAlign::Left) {
  TPreparedItem it;
  it.kind = TPreparedItem::Text;
  it.x = x;
  it.y = y;
  it.w = w;
  it.h = h;
  it.gapX = 2;
  it.gapY = 1;
  it.halign = align;
  it.font.Size = 9;
  it.lines = {line};
  return it;
}

constexpr double kLeft = 80, kNameWidth = 300, kFigureWidth = 120, kRow = 19;

TPreparedPage Page(const std::vector<TableRow>& rows) {
  TPreparedPage page;
  page.width = MmToUnits(210);
  page.height = MmToUnits(297);
  for (auto [x, w, caption] : {std::tuple{kLeft, kNameWidth, "科　目"}, std::tuple{kLeft + kNameWidth, kFigureWidth, "金　額"}}) {
    TPreparedItem head = Text(x, 60, w, kRow, caption, THAlign::Center);
    head.band = TBandType::PageHeader;
    head.frame.Left = head.frame.Right = head.frame.Top = head.frame.Bottom = true;
    page.items.push_back(head);
  }
  page.contentTop = 60 + kRow;
  double y = page.contentTop;
  for (const TableRow& r : rows) {
    TPreparedItem name = Text(kLeft, y, kNameWidth, kRow, r.name);
    name.band = r.band;
    name.frame.Left = true;
    name.frame.Width = 3;
    name.gapX = 4;
    TPreparedItem figure = Text(kLeft + kNameWidth, y, kFigureWidth, kRow, r.figure, THAlign::Right);
    figure.band = r.band;
    figure.frame.Right = true;
    figure.frame.Width = 3;
    figure.gapX = 4;
    page.items.push_back(name);
    page.items.push_back(figure);
    y += kRow;
  }
  return page;
}

const std::vector<TableRow> kRows = {{"現金", "415,100"}, {"普通預金", "15,864,100"}, {"定期預金", "10,000,000"}};

// A grey box over a row of the table (the second unless Row says) from Left to Right,
// drawn without a pen as the ledger's month rows and the statements' headings are shaded.
TPreparedItem Shading(const TPreparedPage& Page, double Left, double Right, int Row = 1) {
  TPreparedItem box;
  box.kind = TPreparedItem::Rectangle;
  box.band = TBandType::MasterData;
  box.x = Left;
  box.y = Page.contentTop + kRow * Row;
  box.w = Right - Left;
  box.h = kRow;
  box.fill = 0x00E0E0E0;
  box.pen = ui::clNone;
  return box;
}

// A rule under the table from Left, Width long.
TPreparedItem Rule(double Left, double Top, double Width) {
  TPreparedItem line;
  line.kind = TPreparedItem::Line;
  line.x = Left;
  line.y = Top;
  line.w = Width;
  return line;
}

class PageFaultsTest : public ReportTest {};

TEST_F(PageFaultsTest, ASoundPageHasNoFault) {
  EXPECT_TRUE(PageFaults(Page(kRows), 1).empty());
  EXPECT_TRUE(PageFaults(Page(kRows), 2).empty());
}

// Each kind of fault put into the sound page, and a word the checker's sentence for it
// holds.
TEST_F(PageFaultsTest, EachKindOfFaultIsFound) {
  const struct {
    const char* kind;
    std::function<void(TPreparedPage&)> spoil;
    int pageNo;
    const char* says;
  } cases[] = {
      {"overlap",
       [](TPreparedPage& p) {
         TPreparedItem over = Text(kLeft + 10, p.contentTop + 2, 200, kRow, "重なる摘要");
         over.gapX = 4;
         p.items.push_back(over);
       },
       1, "overlaps"},
      {"cut at its frame",
       [](TPreparedPage& p) { p.items[2].lines = {"とても長い勘定科目の名前がこの枠には入りきらないほど続く"}; }, 1,
       "wider than its frame"},
      {"cut at its cell",
       [](TPreparedPage& p) {
         TPreparedItem cell = Text(kLeft, 400, 60, kRow, "本山納付金支出");
         cell.clipToRect = true;
         p.items.push_back(cell);
       },
       1, "cut at its cell"},
      {"off the paper",
       [](TPreparedPage& p) { p.items.push_back(Text(p.width - 20, 400, 60, kRow, "はみ出し")); }, 1,
       "printable area"},
      {"broken figure",
       [](TPreparedPage& p) {
         p.items[5].lines = {"15,864,", "100"};
         p.items[5].h = 2 * kRow;
       },
       1, "broken figure"},
      {"figure touching the rule on its right",
       [](TPreparedPage& p) { p.items[3].gapX = 1; }, 1, "touches the rule"},
      {"text crossing a rule",
       [](TPreparedPage& p) {
         TPreparedItem line;
         line.kind = TPreparedItem::Line;
         line.x = kLeft + 10;
         line.y = p.contentTop;
         line.h = kRow;
         p.items.push_back(line);
       },
       1, "crosses a rule"},
      {"wrapped text out of its column",
       [](TPreparedPage& p) {
         TPreparedItem sub = Text(kLeft, 300, 200, 2 * kRow, "");
         sub.lines = {"             * 護持会費（春季彼岸", "会・施餓鬼会）"};
         p.items.push_back(sub);
       },
       1, "wraps out of its column"},
      {"text wrapped inside a wider column",
       [](TPreparedPage& p) {
         TPreparedItem head = Text(kLeft + kNameWidth + kFigureWidth, 60, 200, kRow, "摘　要　名", THAlign::Center);
         head.band = TBandType::PageHeader;
         head.frame.Left = head.frame.Right = true;
         TPreparedItem note = Text(kLeft + kNameWidth + kFigureWidth, p.contentTop, 100, 2 * kRow, "");
         note.lines = {"お守り・御札の", "授与"};
         p.items.push_back(head);
         p.items.push_back(note);
       },
       1, "wraps inside its column"},
      {"frame edge broken at a row",
       [](TPreparedPage& p) {
         // A sub-account row between the first two rows, drawn without the table's edges.
         for (size_t i = 4; i < p.items.size(); ++i) p.items[i].y += kRow;
         TPreparedItem sub = Text(kLeft + 60, p.contentTop + kRow, kNameWidth - 60, kRow, "* あおば銀行");
         TPreparedItem figure = Text(kLeft + kNameWidth, p.contentTop + kRow, kFigureWidth, kRow, "14,223,600",
                                     THAlign::Right);
         figure.gapX = 4;
         p.items.push_back(sub);
         p.items.push_back(figure);
       },
       1, "breaks off"},
      {"footer opening a page",
       [](TPreparedPage& p) {
         for (TPreparedItem& it : p.items)
           if (it.band == TBandType::MasterData) it.band = TBandType::GroupFooter;
       },
       2, "opens the page"},
      {"total rows alone on a page",
       [](TPreparedPage& p) {
         p.items[2].lines = {"当期支出合計"};
         p.items[4].lines = {"当期収支差額"};
         p.items[6].lines = {"次期繰越収支差額"};
       },
       2, "stand alone"},
      {"more lines than its frame holds",
       [](TPreparedPage& p) { p.items[2].lines = {"現金", "小口現金"}; }, 1, "more lines than its frame holds"},
      {"shading past the table's right edge",
       [](TPreparedPage& p) { p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth + 40)); }, 1,
       "runs past the table's edge"},
      {"shading past the table's left edge",
       [](TPreparedPage& p) { p.items.push_back(Shading(p, kLeft - 20, kLeft + kNameWidth + kFigureWidth)); }, 1,
       "runs past the table's edge"},
      {"shading past the column headings of rows without rules",
       [](TPreparedPage& p) {
         for (TPreparedItem& it : p.items)
           if (it.band == TBandType::MasterData) it.frame.Left = it.frame.Right = false;
         p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth + 40));
       },
       1, "runs past the table's edge"},
      {"a rule off the printable area",
       [](TPreparedPage& p) { p.items.push_back(Rule(kLeft, 400, p.width - kLeft)); }, 1,
       "leaves the printable area"},
      {"a box off the bottom of the paper",
       [](TPreparedPage& p) {
         TPreparedItem box = Shading(p, kLeft, kLeft + 100);
         box.y = p.height - 5;
         p.items.push_back(box);
       },
       1, "leaves the printable area"},
      {"a ledger's month total and grand total alone on a page",
       [](TPreparedPage& p) { p = Page({{" ＊＊ 03 月　計　＊＊", "1,200,000"}, {"　　　　合　　　計", "15,864,100"}}); },
       2, "stand alone"},
      {"an empty page",
       [](TPreparedPage& p) {
         std::vector<TPreparedItem> kept;
         for (const TPreparedItem& it : p.items)
           if (it.band == TBandType::PageHeader) kept.push_back(it);
         TPreparedItem folio = Text(kLeft, 1000, 200, kRow, "2 / 2");
         folio.band = TBandType::PageFooter;
         kept.push_back(folio);
         p.items = kept;
       },
       2, "empty"},
      {"a statement's closing total alone in its summary",
       [](TPreparedPage& p) { p = Page({{"次期繰越収支差額", "26,027,200", TBandType::ReportSummary}}); }, 2,
       "stand alone"},
      {"a figure cut over two lines inside a text",
       [](TPreparedPage& p) {
         TPreparedItem cut = Text(kLeft, 400, kNameWidth, 2 * kRow, "");
         cut.lines = {"合計 999,999,999,99", "9"};
         p.items.push_back(cut);
       },
       1, "cuts a figure"},
      {"a figure's sign left alone on its line",
       [](TPreparedPage& p) {
         p.items[5].lines = {"△", "15,864,100"};
         p.items[5].h = 2 * kRow;
       },
       1, "cuts a figure"},
      {"text wrapped inside a wider column whose heading is a group's",
       [](TPreparedPage& p) {
         TPreparedItem head = Text(kLeft + kNameWidth + kFigureWidth, 60, 200, kRow, "摘　　要", THAlign::Center);
         head.band = TBandType::GroupHeader;
         head.frame.Left = head.frame.Right = true;
         TPreparedItem note = Text(kLeft + kNameWidth + kFigureWidth + 4, p.contentTop, 136, 2 * kRow, "");
         note.lines = {"本堂屋根の雨漏り修繕工", "事（東側軒下部分）"};
         p.items.push_back(head);
         p.items.push_back(note);
       },
       1, "wraps inside its column"},
      {"a shaded heading closing a page",
       [](TPreparedPage& p) {
         p.items[6].lines = {"宗教活動収入"};
         p.items[7].lines = {"1,200,000"};
         p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth, 2));
       },
       1, "closes the page"},
      {"a figure set at 4.75 points, which prints at 4.5",
       [](TPreparedPage& p) { p.items[5].font.Size = 4.75; }, 1, "under 5 pt"},
      {"a number of the data shrunk to 3 points",
       [](TPreparedPage& p) {
         p.items[7].numeric = true;
         p.items[7].number = 10000000;
         p.items[7].font.Size = 3;
       },
       1, "under 5 pt"},
      {"a bracketed figure of a voucher under 5 points",
       [](TPreparedPage& p) {
         p.items[3].lines = {"(-999,999,999,999)"};
         p.items[3].font.Size = 4.5;
       },
       1, "under 5 pt"},
      {"heading closing a page",
       [](TPreparedPage& p) {
         TPreparedItem heading = Text(kLeft, 600, kNameWidth, kRow, "負債の部");
         heading.band = TBandType::GroupHeader;
         p.items.push_back(heading);
       },
       1, "closes the page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TPreparedPage page = Page(kRows);
    c.spoil(page);
    const std::vector<std::string> faults = PageFaults(page, c.pageNo);
    bool found = false;
    for (const std::string& f : faults) found = found || f.find(c.says) != std::string::npos;
    EXPECT_TRUE(found) << "found: " << ::testing::PrintToString(faults);
  }
}

// A figure half a millimetre from the rule on its right passes the usual check and fails
// where a form is held to the statements' margin, which a figure a millimetre away keeps.
TEST_F(PageFaultsTest, AFigureKeepsTheAirItsFormAsksBeforeTheRule) {
  TPreparedPage page = Page(kRows);
  page.items[3].gapX = 2;
  EXPECT_EQ(PageFaults(page, 1), std::vector<std::string>{});
  const std::vector<std::string> faults = PageFaults(page, 1, 3, 0.9);
  ASSERT_EQ(faults.size(), 1u) << ::testing::PrintToString(faults);
  EXPECT_NE(faults[0].find("touches the rule"), std::string::npos) << faults[0];
  page.items[3].gapX = 4;
  EXPECT_EQ(PageFaults(page, 1, 3, 0.9), std::vector<std::string>{});
}

// What looks like a fault but is none: a gap between two tables with nothing beside it,
// a wrapped text that keeps its column, totals after the rows they close, one line of a
// figure under another.
TEST_F(PageFaultsTest, LookalikesAreNoFault) {
  const struct {
    const char* kind;
    std::function<void(TPreparedPage&)> change;
    int pageNo;
  } cases[] = {
      {"a second table below a gap",
       [](TPreparedPage& p) {
         TPreparedPage second = Page({{"預り金", "252,000"}});
         for (TPreparedItem it : second.items)
           if (it.band == TBandType::MasterData) {
             it.y += 200;
             p.items.push_back(it);
           }
       },
       1},
      {"a second form of hairline boxes with its title in the gap",
       [](TPreparedPage& p) {
         // Two vouchers one under the other: their thin outlines stop where each form
         // ends, and the next form's title prints between them.
         for (double top : {p.contentTop, p.contentTop + 5 * kRow}) {
           TPreparedItem box;
           box.kind = TPreparedItem::Rectangle;
           box.x = kLeft;
           box.y = top;
           box.w = kNameWidth + kFigureWidth;
           box.h = 3 * kRow;
           p.items.push_back(box);
         }
         p.items.push_back(Text(kLeft + 100, p.contentTop + 3.5 * kRow, 200, kRow, "振替伝票"));
       },
       1},
      {"a wrapped text kept in its column, beside its count",
       [](TPreparedPage& p) {
         TPreparedItem sub = Text(kLeft + 60, 300, 150, 2 * kRow, "");
         sub.lines = {"* 護持会費（春季彼岸", "会・施餓鬼会）"};
         p.items.push_back(sub);
         p.items.push_back(Text(kLeft + 220, 300, 70, kRow, "3件", THAlign::Right));
       },
       1},
      {"two lines in a frame that holds them",
       [](TPreparedPage& p) {
         TPreparedItem two = Text(kLeft, 400, kNameWidth, 2 * kRow, "");
         two.lines = {"お守り・御札・御朱印の授与", "（本堂受付分）"};
         p.items.push_back(two);
       },
       1},
      {"shading between the table's edges",
       [](TPreparedPage& p) { p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth)); }, 1},
      {"shading under the column headings of rows without rules",
       [](TPreparedPage& p) {
         for (TPreparedItem& it : p.items)
           if (it.band == TBandType::MasterData) it.frame.Left = it.frame.Right = false;
         p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth));
       },
       1},
      {"a rule inside the printable area", [](TPreparedPage& p) { p.items.push_back(Rule(kLeft, 400, 300)); }, 1},
      {"a ledger's month total and grand total after its last line",
       [](TPreparedPage& p) {
         p.items[4].lines = {" ＊＊ 03 月　計　＊＊"};
         p.items[6].lines = {"　　　　合　　　計"};
       },
       2},
      {"a shaded month total closing a page",
       [](TPreparedPage& p) {
         p.items[6].lines = {" ＊＊ 03 月　計　＊＊"};
         p.items.push_back(Shading(p, kLeft, kLeft + kNameWidth + kFigureWidth, 2));
       },
       1},
      {"totals after their rows",
       [](TPreparedPage& p) { p.items[6].lines = {"当期支出合計"}; }, 2},
      {"a statement's closing total after its rows in its summary",
       [](TPreparedPage& p) {
         TPreparedPage last = Page({{"予備費支出", "100,000"}, {"次期繰越収支差額", "26,027,200", TBandType::ReportSummary}});
         p = last;
       },
       2},
      {"a last page holding one row and its footer",
       [](TPreparedPage& p) {
         p = Page({{"定期預金", "10,000,000"}});
         TPreparedItem folio = Text(kLeft, 1000, 200, kRow, "2 / 2");
         folio.band = TBandType::PageFooter;
         p.items.push_back(folio);
       },
       2},
      {"a description filling its column under a group's heading",
       [](TPreparedPage& p) {
         TPreparedItem head = Text(kLeft + kNameWidth + kFigureWidth, 60, 200, kRow, "摘　　要", THAlign::Center);
         head.band = TBandType::GroupHeader;
         head.frame.Left = head.frame.Right = true;
         TPreparedItem note = Text(kLeft + kNameWidth + kFigureWidth, p.contentTop, 200, 2 * kRow, "");
         note.lines = {"本堂屋根の雨漏り修繕工事（東側軒", "下部分）"};
         p.items.push_back(head);
         p.items.push_back(note);
       },
       1},
      {"a date and a count on two lines of a text",
       [](TPreparedPage& p) {
         TPreparedItem two = Text(kLeft, 400, kNameWidth, 2 * kRow, "");
         two.lines = {"支払日 2025-04-01", "12 件"};
         p.items.push_back(two);
       },
       1},
      {"a figure set at 5 points, which prints at 5.25",
       [](TPreparedPage& p) { p.items[5].font.Size = 5; }, 1},
      {"a figure set at 4.875 points, which rounds up to 5.25",
       [](TPreparedPage& p) { p.items[5].font.Size = 4.875; }, 1},
      {"an account name in a small font (no figure)",
       [](TPreparedPage& p) { p.items[2].font.Size = 4; }, 1},
      {"figures one under another",
       [](TPreparedPage& p) {
         p.items[7].lines = {"10,000,000", "100"};
         p.items[7].h = 2 * kRow;
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TPreparedPage page = Page(kRows);
    c.change(page);
    EXPECT_EQ(PageFaults(page, c.pageNo), std::vector<std::string>{});
  }
}

// The name rule: an account name prints inside its cell. Each fault put into a row of the
// sound table (the first name's row, 他会計繰入金収入 in it), and a word of its sentence.
const std::vector<std::string> kNames = {"現金", "普通預金", "定期預金", "他会計繰入金収入", "その他の収入"};

TPreparedPage NamePage() {
  TPreparedPage page = Page(kRows);
  page.items[2].lines = {"他会計繰入金収入"};
  return page;
}

TEST_F(PageFaultsTest, ANameOutOfItsCellIsFound) {
  EXPECT_EQ(NameFaults(NamePage(), kNames), std::vector<std::string>{});
  const double nameWidth = TextWidth(NamePage().items[2].font, "他会計繰入金収入");
  const struct {
    const char* kind;
    std::function<void(TPreparedItem&, TPreparedPage&)> spoil;
    const char* says;
  } cases[] = {
      {"wrapped to two lines in a row of one",
       [&](TPreparedItem& it, TPreparedPage&) {
         it.w = nameWidth;  // less its gaps: seven characters a line
         it.lines = {"他会計繰入金収", "入"};
       },
       "wraps to 2 lines where its frame holds 1"},
      {"cut at the page bottom",
       [](TPreparedItem& it, TPreparedPage&) { it.clipHeight = it.h / 3; }, "cut at the page bottom"},
      {"one line wider than its frame",
       [&](TPreparedItem& it, TPreparedPage&) { it.w = nameWidth / 2; }, "leaves its frame"},
      {"one line across the rule of its column",
       [&](TPreparedItem& it, TPreparedPage& p) {
         // The memo is as wide as the table, the column's rule half the name in.
         TPreparedItem rule;
         rule.kind = TPreparedItem::Line;
         rule.x = it.x + it.gapX + nameWidth / 2;
         rule.y = p.contentTop;
         rule.h = 3 * kRow;
         p.items.push_back(rule);
       },
       "leaves its cell"},
      {"shrunk past reading",
       [](TPreparedItem& it, TPreparedPage&) { it.font.Size = 4; }, "prints at 4"},
      {"cut short at its frame's edge",
       [](TPreparedItem& it, TPreparedPage&) {
         it.lines = {"他会計繰入金収"};
         it.w = TextWidth(it.font, "他会計繰入金収") + 2 * it.gapX + 2;
       },
       "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TPreparedPage page = NamePage();
    c.spoil(page.items[2], page);
    const std::vector<std::string> faults = NameFaults(page, kNames);
    bool found = false;
    for (const std::string& f : faults) found = found || f.find(c.says) != std::string::npos;
    EXPECT_TRUE(found) << "found: " << ::testing::PrintToString(faults);
  }
}

// What the name rule lets pass: a name wrapped inside a row of two lines, a name shrunk
// to its one line, a word that begins a name with room left after it, a name inside a
// longer title.
TEST_F(PageFaultsTest, ANameInsideItsCellIsNoFault) {
  const double nameWidth = TextWidth(NamePage().items[2].font, "他会計繰入金収入");
  const struct {
    const char* kind;
    std::function<void(TPreparedItem&)> change;
  } cases[] = {
      {"wrapped in a row of two lines",
       [&](TPreparedItem& it) {
         it.w = nameWidth;  // less its gaps: seven characters a line
         it.h = 2 * kRow;
         it.lines = {"他会計繰入金収", "入"};
       }},
      {"shrunk to its one line",
       [&](TPreparedItem& it) {
         it.font.Size = 7;
         it.w = TextWidth(it.font, "他会計繰入金収入") + 2 * it.gapX + 2;
       }},
      {"a word that begins a name", [](TPreparedItem& it) { it.lines = {"その他"}; }},
      {"a name in a ledger's title", [](TPreparedItem& it) { it.lines = {"科目コード (44100)　他会計繰入金収入"}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TPreparedPage page = NamePage();
    c.change(page.items[2]);
    EXPECT_EQ(NameFaults(page, kNames), std::vector<std::string>{});
  }
}

// The rule of the books that keep each total with the row above it: a page after the
// first that opens with a total is found, whatever rows follow it; a total under a row,
// the first page, headings reprinted over the rows and a row whose name only holds a
// total's word are not.
TEST_F(PageFaultsTest, ATotalOpeningAPageAwayFromItsRowsIsFound) {
  const TableRow heading{"収入の部", "", TBandType::GroupHeader};
  const struct {
    const char* kind;
    std::vector<TableRow> rows;
    int pageNo;
    bool fault;
  } cases[] = {
      {"a total opens the page", {{"資産合計", "26,279,200"}, {"負債の部", ""}, {"未払金", "252,000"}}, 2, true},
      {"a difference in spaced letters", {{"当期収支差額　", "1,000"}, {"現金", "415,100"}}, 3, true},
      {"a total in the summary opens it", {{"負債及び正味財産合計", "26,279,200", TBandType::ReportSummary}}, 2, true},
      {"a heading reprinted above a total", {heading, {"当期収入合計", "1,000"}}, 2, true},
      {"a row above the total", {{"未払金", "252,000"}, {"負債合計", "252,000"}}, 2, false},
      {"the first page", {{"資産合計", "26,279,200"}, {"現金", "415,100"}}, 1, false},
      {"a heading reprinted above a row", {heading, {"護持会費収入", "1,000"}, {"当期収入合計", "1,000"}}, 2, false},
      {"a name that holds a total's word", {{"合計額調整勘定", "1,000"}, {"現金", "415,100"}}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::vector<std::string> faults = KeptTotalFaults(Page(c.rows), c.pageNo);
    EXPECT_EQ(faults.size(), c.fault ? 1u : 0u) << ::testing::PrintToString(faults);
  }
}

// The size rule rounds as the PDF does: each text is set in whole pixels of 1/96 inch, so
// 4.75 points prints as small as 4.5 and 4.875 as large as 5.5. A word's box in the PDF
// grows with the size it prints at; set at 9 points (12 pixels, no rounding) it gives the
// box's height per point.
TEST_F(PageFaultsTest, TheSizeRuleRoundsAsThePdfPrints) {
  const double sizes[] = {9, 3, 4.5, 4.75, 4.875, 5, 5.5, 5.625};
  std::string objects;
  for (size_t i = 0; i < std::size(sizes); ++i)
    objects += std::string(i ? "," : "") + R"({"Type": "Memo", "Name": "m)" + std::to_string(i) +
               R"(", "Left": 10, "Top": )" + std::to_string(10 * i) + R"(, "Width": 150, "Height": 9, "Text": "w)" +
               std::to_string(i) + R"(x888,888", "Font": {"Name": "ＭＳ 明朝", "Size": )" + std::to_string(sizes[i]) +
               "}}";
  TReport r;
  r.LoadFromJson(R"({"Name": "t", "Pages": [{"Name": "Page1", "PaperSize": 9, "Margins": [10, 10, 10, 10],
      "Font": {"Name": "ＭＳ 明朝", "Size": 9}, "Bands": [{"Type": "ReportTitle", "Name": "b", "Height": 100,
      "Objects": [)" + objects + "]}]}]}",
                 "inline");
  const std::string bbox = RunCommand("pdftotext -bbox '" + Export(r) + "' -");
  std::map<int, double> heights;
  QRegularExpression word(R"re(<word xMin="[0-9.]+" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">w(\d+)x)re");
  for (auto m = word.globalMatch(QString::fromStdString(bbox)); m.hasNext();) {
    const auto match = m.next();
    heights[match.captured(3).toInt()] = match.captured(2).toDouble() - match.captured(1).toDouble();
  }
  ASSERT_EQ(heights.size(), std::size(sizes)) << bbox;
  const double perPoint = heights[0] / 9;
  for (size_t i = 1; i < std::size(sizes); ++i)
    EXPECT_NEAR(heights[static_cast<int>(i)] / perPoint, PrintedPointSize(sizes[i]), 0.05) << "set at " << sizes[i];
}

}  // namespace
}  // namespace report::testing
