// The description totals: the build of Wktbl4 and WTBL from the work journal, the grid's
// totals and both prints.
#include "app/books/U_shisanhyou3.h"

#include <QTest>

#include "app/books/books_testing.h"
#include "app/core/LibEdit.h"
#include "engine/components/query.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

// Checks the two text helpers of the description totals, then runs the dialog against a small work
// journal set up by the fixture. The database tests open the form modally, which fills Wktbl4 and
// WTBL, and then read those tables back, or the captions and the pages previewed to PDF. A print
// of journal lines depends on the grid query's current row, so those tests move to a description
// before they click the button.
TEST(DescriptionGroup, TakesTheTextBeforeTheFirstSlashCutOnACharacter) {
  // Each of the 25 characters takes three bytes and two display columns. The limit of 40 columns
  // therefore keeps 20 of them, which is why the expected text is cut at 20 * 3 bytes.
  const std::string kanji25 = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  struct Case {
    std::string text, group;
  };
  // In the last case "abc" takes 3 columns and 18 kanji take 36, 39 in all. A nineteenth would
  // need column 41, so the cut falls one column short rather than splitting a character.
  for (const Case& c : std::vector<Case>{{"年会費／山田", "年会費"},
                                         {"年会費／山田／再", "年会費"},
                                         {"入会金", "入会金"},
                                         {"", ""},
                                         {"／先頭", ""},
                                         {kanji25, kanji25.substr(0, 20 * 3)},
                                         {"abc" + kanji25, "abc" + kanji25.substr(0, 18 * 3)}})
    EXPECT_EQ(DescriptionGroup(c.text), c.group) << c.text;
}

TEST(QuotedFilterText, DoublesEveryQuote) {
  EXPECT_EQ(QuotedFilterText("年会費"), "'年会費'");
  EXPECT_EQ(QuotedFilterText("本堂'修繕"), "'本堂''修繕'");
  // Two quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(QuotedFilterText("''"), "''''''");
}

class DescriptionTotalsTest : public BooksFixture {
 protected:
  void SetUp() override {
    BooksFixture::SetUp();
    // The period starts inside the accounting year, so a line can fall before the period and still
    // belong to the year. The line of May 2023 does, and it is expected as brought forward.
    SetPeriod(rtl::EncodeDate(2023, 10, 1), rtl::EncodeDate(2023, 12, 31));
    AddWorkAccount({"10100", "現金", 0, 1, 0});
    AddWorkAccount({"42000", "会費収入", 0, 2, 1});
    AddWorkJournalLine(1, rtl::EncodeDate(2023, 5, 10), "10100", "42000", 30000, "年会費／山田");
    AddWorkJournalLine(2, rtl::EncodeDate(2023, 11, 5), "10100", "42000", 20000, "年会費／佐藤");
    AddWorkJournalLine(3, rtl::EncodeDate(2023, 11, 20), "42000", "10100", 5000, "年会費／返金");
    AddWorkJournalLine(4, rtl::EncodeDate(2023, 12, 1), "10100", "42000", 8000, "入会金");
    // This line lies after the period end and the next one before the year starts. Both raise the
    // count of 年会費 but must leave its sums alone and stay out of WTBL.
    AddWorkJournalLine(5, rtl::EncodeDate(2024, 1, 15), "10100", "42000", 10000, "年会費");
    AddWorkJournalLine(6, rtl::EncodeDate(2023, 3, 20), "10100", "42000", 1000, "年会費");
    // Another account's line stays out.
    AddWorkJournalLine(7, rtl::EncodeDate(2023, 11, 1), "10100", "41000", 999, "年会費");
  }

  void WithForm(const std::function<void(Tshisanhyou3&)>& Act) {
    auto* form = ui::TForm::Create<Tshisanhyou3>(nullptr);
    // The account has to be set before the form is shown, because opening it is what builds the
    // totals.
    form->SetAccount("42000", "会費収入");
    ShowModally(driver, form, Act, &Tshisanhyou3::Button4);
  }


  std::string Value(const std::string& SQL, const std::string& Column) {
    const std::vector<Row> rows = QueryRows("WWW", SQL);
    // Any result but a single row comes back as text with the row count, so the caller's
    // comparison fails with a readable message.
    if (rows.size() != 1) return "rows: " + std::to_string(rows.size());
    return rows[0].at(Column);
  }

  static bool MoveTo(Tshisanhyou3& F, const std::string& Description) {
    for (F.Query1->First(); !F.Query1->Eof(); F.Query1->Next())
      if (F.Query1->FieldByName("tekiyoumei")->AsString() == Description) return true;
    // On success the query stays on the row found, which the journal lines print then uses. On
    // failure it has run to the end, so callers assert the result before they click.
    return false;
  }

  testing_support::TempDir out;
};

TEST_F(DescriptionTotalsTest, SumsTheAccountsLinesByDescription) {
  WithForm([&](Tshisanhyou3& f) {
    EXPECT_EQ(f.Label1->Caption(), "会費収入");
    std::vector<std::string> totals = {f.LibEdit1->Caption(), f.LibEdit2->Caption(), f.LibEdit3->Caption(),
                                       f.LibEdit4->Caption()};
    // Credits are 20,000 + 8,000 = 28,000, and the balance is 30,000 - 5,000 + 28,000 = 53,000.
    EXPECT_EQ(totals, (std::vector<std::string>{"30,000", "5,000", "28,000", "53,000"}));
  });
  // Ordering by count puts 入会金 with its one line at index 0 and 年会費 with five at index 1.
  const std::vector<Row> rows = QueryRows("WWW", "SELECT * FROM Wktbl4 ORDER BY kensu");
  ASSERT_EQ(rows.size(), 2u);
  auto figures = [](const Row& R) {
    return std::vector<std::string>{R.at("tekiyoumei"), R.at("kurikoshi"), R.at("Lkin"), R.at("Rkin"),
                                    R.at("zandaka"), R.at("kensu")};
  };
  // Brought forward 30,000 (before the period), 5,000 repaid, 20,000 in; the lines of
  // January and of the year before count but add nothing.
  EXPECT_EQ(figures(rows[1]), (std::vector<std::string>{"年会費", "30000", "5000", "20000", "45000", "5"}));
  // With nothing brought forward and no debits, those two columns read back as empty text, not as
  // 0.
  EXPECT_EQ(figures(rows[0]), (std::vector<std::string>{"入会金", "", "", "8000", "8000", "1"}));
  const std::vector<Row> lines = QueryRows("WWW", "SELECT * FROM WTBL ORDER BY SNo");
  ASSERT_EQ(lines.size(), 4u) << "only the lines of the year up to the period end";
  // ID carries the journal line's own number, while SNo counts the rows of WTBL from 0.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "年会費"}, {"2", "年会費"}, {"3", "年会費"}, {"4", "入会金"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].at("SNo"), std::to_string(i));
    EXPECT_EQ(lines[i].at("ID"), expected[i].first);
    EXPECT_EQ(lines[i].at("tekimeiID"), expected[i].second);
    EXPECT_EQ(lines[i].at("aitekamoku"), "現金");
  }
  // The row keeps the full description here, while tekimeiID holds only the group.
  EXPECT_EQ(lines[0].at("tekimei"), "年会費／山田");
  EXPECT_EQ(lines[0].at("kurikoshi"), "30000");
  EXPECT_EQ(lines[2].at("Lkin"), "5000");
}

TEST_F(DescriptionTotalsTest, EmptyDescriptionsGroupTogetherAndSummedLinesCountForInputDepartmentsOnly) {
  AddWorkJournalLine(8, rtl::EncodeDate(2023, 10, 2), "10100", "42000", 100, "");
  AddWorkJournalLine(9, rtl::EncodeDate(2023, 10, 3), "10100", "42000", 200, "");
  // A summed line of another department, which a summary department leaves out.
  AddRow("WWW", "denpyou1",
         {{"SNo", int32_t(990001)},
          {"Sub_No", int32_t(1)},
          {"FlgT", int32_t(2)},
          {"hizuke", db::Variant::Date(rtl::EncodeDate(2023, 10, 4))},
          {"Lcode", "10100"},
          {"Rcode", "42000"},
          {"Lkingaku", Yen(400)},
          {"Rkingaku", Yen(400)},
          {"tekiyou1", "入会金"}});
  struct Case {
    int kind;
    std::string joiningFee;
  };
  // Kind 0 leaves the summed line out and gives 8,000; kind 1 takes it in, 8,000 + 400 = 8,400.
  for (const Case& c : {Case{0, "8000"}, Case{1, "8400"}}) {
    BumonKind = c.kind;
    // Nothing needs doing in the window, since opening it rebuilds the tables for the kind just
    // set.
    WithForm([](Tshisanhyou3&) {});
    std::vector<Row> empty;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM Wktbl4"))
      if (r.at("tekiyoumei").empty()) empty.push_back(r);
    ASSERT_EQ(empty.size(), 1u) << c.kind;
    EXPECT_EQ(empty[0].at("kensu"), "2");
    EXPECT_EQ(empty[0].at("Rkin"), "300");
    EXPECT_EQ(Value("SELECT * FROM Wktbl4 WHERE tekiyoumei='入会金'", "Rkin"), c.joiningFee) << c.kind;
  }
}

TEST_F(DescriptionTotalsTest, TheListAndTheJournalLinesPrint) {
  std::vector<std::string> list, detail;
  WithForm([&](Tshisanhyou3& f) {
    list = PreviewPdf(driver, out.file("list.pdf"), [&] { Click(f.Button2); });
    // A failed assertion leaves only this lambda. The vector detail then stays empty, and the page
    // count check after the form closes fails as well.
    ASSERT_TRUE(MoveTo(f, "年会費"));
    detail = PreviewPdf(driver, out.file("lines.pdf"), [&] { Click(f.Button1); });
  });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find("会費収入の摘要名による金額集計"), std::string::npos) << list[0];
  EXPECT_NE(list[0].find("2023年10月 1日から"), std::string::npos) << list[0];
  const QStringList dues = QString::fromStdString(LineWith(list[0], "年会費")).split(' ', Qt::SkipEmptyParts);
  // Comparing the whole row also shows that the list prints no line count after the balance.
  EXPECT_EQ(dues, (QStringList{"年会費", "30,000", "5,000", "20,000", "45,000"}));
  EXPECT_NE(LineWith(list[0], "入会金").find("8,000"), std::string::npos);

  ASSERT_EQ(detail.size(), 1u);
  const std::string& page = detail[0];
  EXPECT_NE(page.find("年会費の明細書印刷"), std::string::npos) << page;
  EXPECT_NE(LineWith(page, "2023-05-10").find("30,000"), std::string::npos) << page;
  EXPECT_NE(LineWith(page, "2023-11-05").find("20,000"), std::string::npos) << page;
  EXPECT_NE(LineWith(page, "2023-11-20").find("5,000"), std::string::npos) << page;
  EXPECT_NE(LineWith(page, "2023-11-20").find("年会費／返金"), std::string::npos) << page;
  // The text of another description must not appear anywhere on the page, which shows that the
  // lines were filtered.
  EXPECT_EQ(page.find("入会金"), std::string::npos);
  EXPECT_LT(page.find("2023-05-10"), page.find("2023-11-20"));
}

TEST_F(DescriptionTotalsTest, ADescriptionWithAQuotePrintsItsLines) {
  AddWorkJournalLine(8, rtl::EncodeDate(2023, 10, 10), "10100", "42000", 3000, "本堂'修繕");
  std::vector<std::string> detail;
  WithForm([&](Tshisanhyou3& f) {
    ASSERT_TRUE(MoveTo(f, "本堂'修繕"));
    detail = PreviewPdf(driver, out.file("quote.pdf"), [&] { Click(f.Button1); });
  });
  // The text of the first box is read only when the check fails, so an empty list is never
  // indexed.
  EXPECT_TRUE(driver.Boxes().empty()) << driver.Boxes()[0].Text;
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_NE(LineWith(detail[0], "2023-10-10").find("3,000"), std::string::npos) << detail[0];
  EXPECT_EQ(detail[0].find("2023-05-10"), std::string::npos);
}

// A description of 40 half-width characters: the detail print's title stays one line,
// clear of the period under it and of the print date beside it, and the line's
// description wraps inside its column.
TEST_F(DescriptionTotalsTest, ALongDescriptionsTitleStaysOneLine) {
  // The text is 26 + 10 + 4 = 40 columns wide, exactly the limit, so the group is the whole text.
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  AddWorkJournalLine(8, rtl::EncodeDate(2023, 10, 10), "10100", "42000", 3000, text);
  WithForm([&](Tshisanhyou3& f) {
    ASSERT_TRUE(MoveTo(f, DescriptionGroup(text)));
    PreviewPdf(driver, out.file("long.pdf"), [&] { Click(f.Button1); });
    const auto& pages = f.frxReport2->PreparedPages();
    ASSERT_FALSE(pages.empty());
    // Without this flag the test would pass when no item matched and the checks in the loop never
    // ran.
    bool title = false;
    for (const report::TPreparedItem& it : pages[0].items)
      if (it.kind == report::TPreparedItem::Text && !it.lines.empty() && it.lines[0].starts_with("ABCDEFG") &&
          it.y < pages[0].contentTop) {
        title = true;
        EXPECT_EQ(it.lines, std::vector<std::string>{DescriptionGroup(text) + "の明細書印刷"});
        // The title may be set in a smaller font to fit on one line, but not below size 8.
        EXPECT_GE(it.font.Size, 8);
      }
    EXPECT_TRUE(title);
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(report::testing::PageFaults(pages[i], static_cast<int>(i) + 1), std::vector<std::string>{});
  });
}

}  // namespace
}  // namespace app::testing
