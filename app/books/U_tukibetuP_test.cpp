// The monthly tables' print over the monthly fixture: the month columns laid out over the
// free width of the paper, the texts of the PDF, the heading shade, the options and their
// Regist row, and the refusal of more columns than the template holds.
#include "app/books/U_tukibetuP.h"

#include <QAbstractButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/books/U_tukibetu.h"
#include "app/books/tukibetu_testing.h"
#include "platform/report/prepared_page.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/edits.h"
#include "platform/ui/page_control.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

// A page's text with each run of blanks made one blank, as the columns read.
std::string CollapsedBlanks(const std::string& Text) {
  std::string out;
  for (char c : Text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

class MonthlyPrintTest : public MonthlyFixture {
 protected:
  void SetUp() override {
    MonthlyFixture::SetUp();
    Houjinmei = "テスト寺";
  }

  void Fill(int Mode) {
    MakeTables();
    ASSERT_TRUE(FillMonthlyAccounts(Mode));
    ASSERT_TRUE(FillMonthlyFundTable(Mode));
    NormalizeMonthlyTables();
  }

  // Opens the dialog as the screen does, on a tab and a Mode, and runs Act while it is
  // open; closed with its close button afterwards.
  void WithDialog(int Statement, int Mode, const std::function<void(TtukibetuPForm&)>& Act) {
    auto* form = ui::TForm::Create<TtukibetuPForm>(nullptr);
    form->SetStatement(Statement);
    form->SetMode(Mode);
    ShowModally(driver, form, Act, &TtukibetuPForm::Button2);
  }
  // One print of the dialog's statement: the PDF's pages.
  std::vector<std::string> Print(TtukibetuPForm& F, const std::string& Name) {
    return PreviewPdf(driver, out.file(Name), [&] { Click(F.Button1); });
  }


  // The prepared text items of the first page with their left edge, in mm from the name
  // column's left edge (rounded), by text.
  static double LeftOf(const report::TReport& R, const std::string& Text) {
    double origin = -1, at = -1;
    for (const report::TPreparedItem& it : R.PreparedPages()[0].items) {
      if (it.kind != report::TPreparedItem::Text || it.lines.empty()) continue;
      if (it.lines[0] == "科　　目　　名") origin = it.x;
      if (it.lines[0] == Text && at < 0) at = it.x;
    }
    return at < 0 || origin < 0 ? -1 : std::round((at - origin) / 3.7795);
  }
  // The widths of the rules of the first page, in mm (rounded).
  static std::vector<double> Rules(const report::TReport& R) {
    std::vector<double> widths;
    for (const report::TPreparedItem& it : R.PreparedPages()[0].items)
      if (it.kind == report::TPreparedItem::Line) widths.push_back(std::round(it.w / 3.7795));
    return widths;
  }

  testing_support::TempDir out;
};

TEST_F(MonthlyPrintTest, TheBalanceSheetLaysItsMonthsOverAnA4PortraitPage) {
  Fill(0);
  std::vector<std::string> pages;
  QRgb heading = 0, posting = 0;
  WithDialog(0, 0, [&](TtukibetuPForm& f) {
    EXPECT_EQ(f.RadioGroupK->Items().Count(), 2);
    EXPECT_FALSE(f.Edit3->Visible());
    pages = Print(f, "bs.pdf");
    const report::TReport& r = *f.frxReport2;
    EXPECT_EQ(LeftOf(r, "4月"), 70);
    EXPECT_EQ(LeftOf(r, "5月"), 98);
    EXPECT_EQ(LeftOf(r, "6月"), 126);
    EXPECT_EQ(LeftOf(r, "計"), 154);
    // Line4 under each FlgC group, Line3 at the end, all as wide as the row.
    EXPECT_EQ(Rules(r), (std::vector<double>{182, 182, 182}));
    EXPECT_FALSE(r.Pages()[0]->Landscape);
    const QImage image = report::testing::PdfPageImage(out.file("bs.pdf"), 1, out.file("bs1"));
    heading = RowShade(r, image, "資産の部");
    posting = RowShade(r, image, "現金");
  });
  ASSERT_EQ(pages.size(), 1u);
  const std::string p = CollapsedBlanks(pages[0]);
  EXPECT_NE(p.find("貸借対照表の月別増減"), std::string::npos) << p;
  EXPECT_NE(LineWith(p, "名 4月").find("4月 5月 6月 計"), std::string::npos) << p;
  EXPECT_NE(p.find("（単位：円）"), std::string::npos) << p;
  EXPECT_NE(LineWith(p, "現金").find("70,000 10,000 80,000"), std::string::npos) << p;
  EXPECT_NE(LineWith(p, "資産の部").find("70,000 50,000 10,000 130,000"), std::string::npos) << p;
  EXPECT_NE(LineWith(p, "負債合計").find("20,000 20,000"), std::string::npos) << p;
  EXPECT_EQ(p.find("未収金"), std::string::npos) << p;
  EXPECT_EQ(qRed(heading), 0xDF);
  EXPECT_EQ(qGreen(heading), 0xDF);
  EXPECT_EQ(qBlue(heading), 0xDF);
  EXPECT_EQ(posting & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(MonthlyPrintTest, CumulativeAmountsPrintUnderTheirOwnTitle) {
  Fill(1);
  std::vector<std::string> pages;
  WithDialog(0, 1, [&](TtukibetuPForm& f) { pages = Print(f, "cum.pdf"); });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("貸借対照表の月別累計"), std::string::npos) << pages[0];
  EXPECT_NE(LineWith(CollapsedBlanks(pages[0]), "現金").find("270,000 270,000 280,000"), std::string::npos) << pages[0];
}

TEST_F(MonthlyPrintTest, TwelveMonthsOnA4LandscapeTakeFifteenMillimetresEach) {
  SetPeriod(rtl::EncodeDate(2023, 4, 1), rtl::EncodeDate(2024, 3, 31));
  Fill(0);
  WithDialog(0, 0, [&](TtukibetuPForm& f) {
    Choose(f.RadioGroup10, 1);
    Print(f, "year.pdf");
    const report::TReport& r = *f.frxReport2;
    EXPECT_TRUE(r.Pages()[0]->Landscape);
    EXPECT_EQ(LeftOf(r, "4月"), 70);
    EXPECT_EQ(LeftOf(r, "3月"), 235);
    EXPECT_EQ(LeftOf(r, "計"), 250);
    EXPECT_EQ(Rules(r).back(), 265);
  });
}

// Twelve month columns of 8 mm on A4 portrait, 15 mm on landscape: a figure wider than its
// column shrinks the rows' font (never below 5 points) and, where even that is too wide,
// the name column narrows (70 mm down to 25 mm) to widen the months, and then a portrait
// page turns to landscape (15-digit totals of a year of the largest amounts); a figure
// never breaks over two lines, never prints over its neighbour nor under 5 points.
TEST_F(MonthlyPrintTest, TwelveMonthsOfWideFiguresStayInsideTheirColumns) {
  SetPeriod(rtl::EncodeDate(2023, 4, 1), rtl::EncodeDate(2024, 3, 31));
  struct Case {
    int landscape;
    double amount;
    const char* text;
    size_t lines;
    bool fullSize;  // the 9 points chosen in the dialog
    bool printedLandscape;
    size_t pages = 1;  // the months in two parts, each on a page of its own
  } cases[] = {
      {1, 70000, "70,000", 1, true, true},
      {0, 70000, "70,000", 1, false, false},
      {0, -12345, "-12,345", 1, false, false},
      {0, -12345678, "-12,345,678", 1, false, false},
      {1, -12345678, "-12,345,678", 1, false, true},
      {0, 459'999'999'999'540, "459,999,999,999,540", 1, false, true},
      {0, -99'999'999'999'999, "-99,999,999,999,999", 1, false, true},
      {1, 459'999'999'999'540, "459,999,999,999,540", 1, false, true},
      // The widest figure the books hold (a larger total is refused before it prints).
      {0, -922'337'203'685'477, "-922,337,203,685,477", 1, false, true, 2},
      {1, -922'337'203'685'477, "-922,337,203,685,477", 1, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.landscape ? " landscape" : " portrait"));
    Fill(0);
    TKOLVEXTable& t = Table("WWW", "Mtukibetu");
    t.Open();
    ASSERT_TRUE(t.Locate("code", db::Variant(std::string("10100")), {}));
    t.Edit();
    for (int i = 0; i < t.FieldCount(); ++i)
      if (t.Fields()[i]->FieldName().find("月") != std::string::npos) t.Fields()[i]->SetAsFloat(c.amount);
    t.Post();
    t.Close();
    WithDialog(0, 0, [&](TtukibetuPForm& f) {
      Choose(f.RadioGroup10, c.landscape);
      Print(f, "wide.pdf");
      const report::TReport& r = *f.frxReport2;
      ASSERT_EQ(r.PreparedPages().size(), c.pages);
      int figures = 0;
      std::vector<std::string> headings;
      for (size_t p = 0; p < r.PreparedPages().size(); ++p) {
        const report::TPreparedPage& page = r.PreparedPages()[p];
        double cashTop = -1, nextRowTop = -1, figureBottom = 0;
        for (const report::TPreparedItem& it : page.items)
          if (it.kind == report::TPreparedItem::Text && !it.lines.empty()) {
            if (it.lines[0] == "現金") cashTop = it.y;
            if (it.lines[0] == "普通預金") nextRowTop = it.y;
            if (it.band == report::TBandType::PageHeader && it.lines[0].ends_with("月")) headings.push_back(it.lines[0]);
          }
        for (const report::TPreparedItem& it : page.items) {
          if (it.kind != report::TPreparedItem::Text || std::abs(it.y - cashTop) > 0.5) continue;
          std::string joined;
          for (const std::string& l : it.lines) joined += l;
          if (joined != c.text) continue;
          ++figures;
          EXPECT_EQ(it.lines.size(), c.lines);
          for (const std::string& l : it.lines)
            EXPECT_LE(report::TextWidth(it.font, l), it.w - 2 * it.gapX) << l << " at " << it.font.Size << " pt";
          EXPECT_GE(it.font.Size, 5);
          EXPECT_EQ(it.font.Size == 9, c.fullSize) << it.font.Size;
          figureBottom = std::max(figureBottom, it.y + it.gapY + it.lines.size() * report::TextLineHeight(it.font));
        }
        EXPECT_GE(nextRowTop, figureBottom);
        EXPECT_EQ(page.landscape, c.printedLandscape);
        EXPECT_EQ(report::testing::PageFaults(page, static_cast<int>(p) + 1), std::vector<std::string>{});
      }
      EXPECT_EQ(figures, 12);
      // Every month once, in order, over the parts.
      EXPECT_EQ(headings, (std::vector<std::string>{"4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月",
                                                    "1月", "2月", "3月"}));
    });
  }
}

TEST_F(MonthlyPrintTest, TheOptionsChooseTheRowsAndComeBackFromTheirRow) {
  Fill(0);
  SeiriOption = 1;
  struct Case {
    const char* name;
    int statement, zero, headingZero, range;
    std::vector<const char*> shown, left;
  } cases[] = {
      {"zero.pdf", 1, 1, 1, 0, {"事務費", "寄付金収入"}, {"前期繰越収支差額"}},
      {"heading.pdf", 1, 1, 0, 0, {"前期繰越収支差額"}, {}},
      {"zerobs.pdf", 0, 1, 0, 0, {"資産の部"}, {"未収金"}},
      {"range.pdf", 1, 0, 1, 2, {"収入の部", "支出合計", "前期繰越収支差額"}, {"寄付金収入", "会費収入", "事務費"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pages;
    WithDialog(c.statement, 0, [&](TtukibetuPForm& f) {
      Choose(f.RadioGroup1, c.zero);
      if (c.zero == 1) Choose(f.RadioGroup1B, c.headingZero);
      Choose(f.RadioGroup2, c.range);
      pages = Print(f, c.name);
    });
    ASSERT_EQ(pages.size(), 1u);
    for (const char* s : c.shown) EXPECT_NE(pages[0].find(s), std::string::npos) << s;
    for (const char* s : c.left) EXPECT_EQ(pages[0].find(s), std::string::npos) << s;
    EXPECT_NE(pages[0].find(c.statement == 0 ? "貸借対照表の月別増減 【整理伝票を除く】"
                                             : "収支計算書の月別増減 【整理伝票を除く】"),
              std::string::npos)
        << pages[0];
  }
  // The last case's options are what the next opening starts from.
  WithDialog(0, 0, [&](TtukibetuPForm& f) {
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.RadioGroup2->ItemIndex(), 2);
    EXPECT_FALSE(f.RadioGroup1B->Visible());
    EXPECT_EQ(f.Edit4->Caption(), "15");
  });
  const auto rows = QueryRows("HM", "SELECT * FROM Regist WHERE ID=210");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("P2"), "2");
  EXPECT_EQ(rows[0].at("S4"), "15");
}

TEST_F(MonthlyPrintTest, MoreColumnsThanTheTemplateHoldsAreRefusedWithoutAPreview) {
  Fill(0);
  std::string extra;
  for (int i = 0; i < 11; ++i) extra += std::string(i ? ", " : "") + "ADD \"x" + std::to_string(i) + "\" MONEY";
  Exec("WWW", "ALTER TABLE Mtukibetu " + extra);
  WithDialog(0, 0, [&](TtukibetuPForm& f) { Click(f.Button1); });
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "集計期間は会計期首から１年以内で指定してください。");
}

TEST_F(MonthlyPrintTest, TheScreensPrintButtonHandsItsTabToTheDialog) {
  Fill(0);
  std::vector<std::string> pages;
  auto* screen = ui::TForm::Create<Ttukibetu>(nullptr);
  driver.AnswerModal<Ttukibetu>([&](Ttukibetu& s) {
    s.PageControl1->SetActivePageIndex(1);
    driver.AnswerModal<TtukibetuPForm>([&](TtukibetuPForm& f) {
      EXPECT_EQ(f.RadioGroupK->ItemIndex(), 1);
      pages = Print(f, "pl.pdf");
      Click(f.Button2);
    });
    Click(s.Button2);
    Click(s.BitBtn1);
  });
  screen->ShowModal();
  screen->Release();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("収支計算書の月別増減"), std::string::npos) << pages[0];
}

TEST_F(MonthlyPrintTest, AnEditionWithAFundStatementOffersItsThirdTitle) {
  EditionCode = "Dusorx4";
  StatementTitle[2] = "資金収支計算書";
  Fill(0);
  std::vector<std::string> pages;
  WithDialog(2, 0, [&](TtukibetuPForm& f) {
    EXPECT_EQ(f.RadioGroupK->Items().Count(), 3);
    pages = Print(f, "cf.pdf");
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("資金収支計算書の月別増減"), std::string::npos) << pages[0];
  EXPECT_NE(LineWith(CollapsedBlanks(pages[0]), "寄付金収入").find("100,000 10,000 110,000"), std::string::npos)
      << pages[0];
  // The balance row is on the balance sheet side of the fund chart: left out.
  EXPECT_EQ(pages[0].find("支払資金残高"), std::string::npos) << pages[0];
}

}  // namespace
}  // namespace app::testing
