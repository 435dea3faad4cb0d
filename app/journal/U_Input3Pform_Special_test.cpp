// The voucher print's special layouts on the journal fixture, run through the dialog as a
// user does: layout 6 circles each voucher's kinds (read back from the prepared pages'
// ellipses) and prints one page per voucher with its totals and descriptions; layout 8
// adds the budget block, its figures worked out by hand from the fixture's lines; layout 9
// prints a request form per line, two weeks before the voucher, with the account's level
// names and the fiscal year in its era.
#include "app/journal/U_Input3Pform_Special.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/journal/U_Input3Pform.h"
#include "app/journal/journal_testing.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/report/report_test_support.h"
#include "platform/ui/std_controls.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using testing::JournalFixture;

using app::testing::Squeezed;

class SpecialLayoutTest : public JournalFixture {
 protected:
  void Open(int Bumon) {
    Houjinmei = "テスト寺";
    OpenBooks(Bumon);
    DM->WkamokuCopy();
  }

  void Line(int SNo, int Sub, const std::string& L, const std::string& R, double Amount,
            const std::string& T1 = "", const std::string& T2 = "", int Bumon = 3,
            rtl::TDateTime Date = rtl::EncodeDate(2024, 9, 10)) {
    AddLine({.SNo = SNo, .Sub_No = Sub, .hizuke = Date, .Lcode = L, .Lkingaku = Amount, .Rcode = R,
             .Rkingaku = Amount, .tekiyou1 = T1, .tekiyou2 = T2, .FlgT = Bumon, .FlgW = 0});
  }

  // Runs layout Layout over the fixture's year; Preview sees the shown report.
  void RunLayout(int Layout, const std::function<void(TInput3Pform&)>& Prepare,
                 const std::function<void(report::TReport&)>& Preview) {
    TInput3Pform* form = ui::TForm::Create<TInput3Pform>(nullptr);
    driver.AnswerModal<TInput3Pform>([&](TInput3Pform& f) {
      f.RadioGroup1->SetItemIndex(Layout);
      if (Prepare) Prepare(f);
      QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
      f.SetModalResult(ui::mrOk);
    });
    driver.AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& p) {
      report::TReport* shown = ShownSpecialReport();
      EXPECT_NE(shown, nullptr);
      if (shown && Preview) Preview(*shown);
      p.SetModalResult(ui::mrOk);
    });
    form->ShowModal();
    form->Release();
    for (const auto& b : driver.Boxes()) ADD_FAILURE() << "unexpected box: " << b.Text;
    EXPECT_EQ(ShownSpecialReport(), nullptr) << "known only while shown";
  }

  // Runs layout Layout for the vouchers From to To (number order); Preview sees the report.
  void RunRange(int Layout, int From, int To, const std::function<void(report::TReport&)>& Preview) {
    RunLayout(
        Layout,
        [&](TInput3Pform& f) {
          f.RadioGroup2->SetItemIndex(1);
          f.REdit1->SetText(std::to_string(From));
          f.REdit2->SetText(std::to_string(To));
        },
        Preview);
  }

  // The 款 and 項 above the expenditure accounts, in every department's chart.
  void AddExpenditureHeadings() {
    AddJournalAccount("50000", "宗教活動支出", {{"FlgA", int16_t(3)}, {"FlgB", int16_t(2)}});
    AddJournalAccount("51000", "管理費／維持 管理費", {{"FlgA", int16_t(2)}, {"FlgB", int16_t(2)}});
  }

  // Wyosan in key order: voucher, code, department, the three names, and the four amounts.
  std::vector<std::string> BudgetRows() {
    std::vector<std::string> out;
    for (const testing::Row& r : QueryRows("WWW", "SELECT * FROM Wyosan ORDER BY YSNo, Ycode"))
      out.push_back(r.at("YSNo") + " " + r.at("Ycode") + " " + r.at("YTNo") + " [" + r.at("Ykamokumei3") + "|" +
                    r.at("Ykamokumei2") + "|" + r.at("Ykamokumei") + "] " + r.at("yosangaku") + " " +
                    r.at("kessangaku") + " " + r.at("tougaku") + " " + r.at("zangaku"));
    return out;
  }

  // The circled kinds of each prepared page, as "入"/"出"/"振" in print order of the
  // ellipses' left edges.
  static std::vector<std::string> CircledKinds(report::TReport& R) {
    const double margin = R.Pages()[0]->LeftMargin * 96 / 25.4;  // shapes keep report units
    const std::pair<const char*, const char*> shapes[] = {{"ShapeA", "入"}, {"ShapeB", "出"}, {"ShapeC", "振"}};
    std::vector<std::string> out;
    for (const report::TPreparedPage& page : R.PreparedPages()) {
      std::string kinds;
      for (const report::TPreparedItem& item : page.items) {
        if (item.kind != report::TPreparedItem::Ellipse) continue;
        for (const auto& [name, kind] : shapes)
          if (std::abs(item.x - (R.Shape(name).Left + margin)) < 1) kinds += kind;
      }
      out.push_back(kinds);
    }
    return out;
  }
};

TEST_F(SpecialLayoutTest, LayoutSixCirclesEachVouchersKindsOnItsOwnPage) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> Lines;  // debit, credit
    std::string Kinds;
  };
  const std::vector<Case> cases = {
      {{{"10100", "41000"}}, "入"},                    // cash from a donation
      {{{"52100", "10100"}}, "出"},                    // an expense paid in cash
      {{{"52100", "41000"}}, "振"},                    // expense against income
      {{{"10100", "21000"}}, "入"},                    // debit-natured from credit-natured balance
      {{{"21000", "10100"}}, "出"},                    // credit-natured paid from debit-natured
      {{{"10100", "10200"}}, ""},                      // cash to deposit: no kind
      {{{"", "41000"}}, "入"},                         // an empty code is a debit-natured balance
      {{{"10100", "41000"}, {"52100", "10100"}}, "入出"},  // several rules, several ellipses
  };
  for (size_t v = 0; v < cases.size(); ++v)
    for (size_t k = 0; k < cases[v].Lines.size(); ++k)
      Line(30001 + static_cast<int>(v), static_cast<int>(k) + 1, cases[v].Lines[k].first,
           cases[v].Lines[k].second, 1000);
  Open(3);
  std::vector<std::string> kinds;
  RunLayout(kLayoutKinds, {}, [&](report::TReport& r) { kinds = CircledKinds(r); });
  ASSERT_EQ(kinds.size(), cases.size()) << "one page per voucher";
  for (size_t v = 0; v < cases.size(); ++v)
    EXPECT_EQ(kinds[v], cases[v].Kinds) << "voucher " << 30001 + v;
}

TEST_F(SpecialLayoutTest, LayoutSixPrintsTheVouchersLinesTotalsAndTheChosenDescriptions) {
  Line(30005, 1, "52100", "10100", 1200, "文具代", "山田商店");
  Line(30005, 2, "52200", "10100", 3400, "切手代", "郵便局");
  Line(30007, 1, "10100", "41000", 50000, "寄付", "檀家");
  Open(3);
  testing_support::TempDir out;
  for (int choice : {0, 1}) {
    const std::string pdf = out.file("kinds" + std::to_string(choice) + ".pdf");
    RunLayout(kLayoutKinds, [&](TInput3Pform& f) { f.RadioGroup3->SetItemIndex(choice); },
              [&](report::TReport& r) { r.ExportPdf(pdf); });
    const std::vector<std::string> pages = report::testing::PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    const std::string first = Squeezed(pages[0]), second = Squeezed(pages[1]);
    for (const char* text : {"伝票番号30005", "借方合計4,600", "貸方合計4,600", "金額4,600", "1,200", "3,400",
                             "消耗品費", "通信費", "入金出金振替"})
      EXPECT_NE(first.find(text), std::string::npos) << text;
    EXPECT_EQ(first.find("50,000"), std::string::npos) << "another voucher's line";
    EXPECT_NE(second.find("借方合計50,000"), std::string::npos);
    // "摘要名上段" puts the first description of the first line beside "相手方".
    const std::string aite = choice == 0 ? "相手方文具代" : "相手方山田商店";
    const std::string tekiyou = choice == 0 ? "摘要山田商店" : "摘要文具代";
    EXPECT_NE(first.find(aite), std::string::npos) << choice;
    EXPECT_NE(first.find(tekiyou), std::string::npos) << choice;
  }
}

// ---- layout 8 ---------------------------------------------------------------------------------

TEST_F(SpecialLayoutTest, LayoutEightSumsTheDepartmentsAccountUpToTheVoucherAndPrintsTheBudgetBlock) {
  AddExpenditureHeadings();
  Line(30001, 1, "52100", "10100", 20000, "", "", 3, rtl::EncodeDate(2024, 6, 1));
  Line(30002, 1, "10100", "52100", 2000, "返品", "", 3, rtl::EncodeDate(2024, 7, 1));
  Line(30003, 1, "52100", "10100", 7000, "", "", 2, rtl::EncodeDate(2024, 8, 1));  // another department
  Line(30005, 1, "52100", "10100", 15000, "文具代", "山田商店", 3, rtl::EncodeDate(2024, 9, 10));
  Line(30009, 1, "52100", "10100", 9999, "", "", 3, rtl::EncodeDate(2024, 10, 1));  // after the voucher
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("budget.pdf");
  RunRange(kLayoutKindsBudget, 30005, 30005, [&](report::TReport& r) { r.ExportPdf(pdf); });

  // 20,000 − 2,000 + 15,000 executed; this edition keeps no budget, so the rest is negative.
  EXPECT_EQ(BudgetRows(), std::vector<std::string>({"30005 52100 3 [||消耗品費] 0 33000 15000 -33000"}));
  const std::vector<testing::Row> accounts = QueryRows("WWW", "SELECT * FROM Wyosan2");
  ASSERT_EQ(accounts.size(), 1u) << "cash, below 4000, gets no row";
  EXPECT_EQ(accounts[0].at("YTNo"), "3");

  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 2u) << "the voucher, then the budget block on its own page";
  const std::string voucher = Squeezed(pages[0]), budget = Squeezed(pages[1]);
  for (const char* text : {"仕訳伝票", "伝票番号30005", "(NO.30005)", "2024年09月10日", "会計2024年度", "15,000",
                           "52100", "消耗品費", "10100", "現金", "文具代", "山田商店", "テスト寺"})
    EXPECT_NE(voucher.find(text), std::string::npos) << text << "\n" << voucher;
  for (const char* text : {"対象予算額決算額予算残額(今回伺額)", "宗教活動支出>維持管理費>消耗品費", "33,000",
                           "-33,000", "(15,000)", "テスト寺"})
    EXPECT_NE(budget.find(text), std::string::npos) << text << "\n" << budget;
  EXPECT_EQ(budget.find("伝票番号"), std::string::npos) << "the voucher's headings stay on its own pages";
}

TEST_F(SpecialLayoutTest, LayoutEightReadsBudgetsAndLevelNamesInTheEditionsThatKeepThem) {
  EditionCode = "Sovrav1";
  AddExpenditureHeadings();
  AddJournalAccount("40000", "収入の部／ 宗教活動収入", {{"FlgA", int16_t(3)}, {"FlgB", int16_t(2)}});
  SetDeptAccount(3, "52100", {{"予算", db::Variant(db::DoubleToCurrency(100000))}});
  SetDeptAccount(3, "41000", {{"予算", db::Variant(db::DoubleToCurrency(500000))}});
  Line(30001, 1, "10100", "41000", 30000, "", "", 3, rtl::EncodeDate(2024, 5, 1));
  Line(30002, 1, "41000", "10100", 1000, "", "", 3, rtl::EncodeDate(2024, 6, 1));
  Line(30006, 1, "52100", "41000", 5000, "", "", 3);
  Line(30006, 2, "45000", "10100", 1000, "", "", 3);  // an account the department's chart lacks
  Open(3);
  RunRange(kLayoutKindsBudget, 30006, 30006, {});
  // 41000 is credit-natured: 30,000 + 5,000 − 1,000. A name loses its text up to "／" and
  // the character after it: "管理費／維持 管理費" keeps "持管理費".
  EXPECT_EQ(BudgetRows(), std::vector<std::string>({
                              "30006 41000 3 [宗教活動収入||寄付金収入] 500000 34000 5000 466000",
                              "30006 45000 3 [||] 0 0 0 0",
                              "30006 52100 3 [宗教活動支出|持管理費|消耗品費] 100000 5000 5000 95000",
                          }));
}

TEST_F(SpecialLayoutTest, LayoutEightPrintsALongVouchersLinesAndBudgetBlockOnce) {
  for (int k = 1; k <= 25; ++k) {
    const std::string text = (k < 10 ? "L0" : "L") + std::to_string(k);
    Line(30005, k, "52100", "10100", 100, text);
  }
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("long.pdf");
  RunRange(kLayoutKindsBudget, 30005, 30005, [&](report::TReport& r) { r.ExportPdf(pdf); });
  EXPECT_EQ(BudgetRows(), std::vector<std::string>({"30005 52100 3 [||消耗品費] 0 2500 2500 -2500"}));
  std::string all;
  for (const std::string& page : report::testing::PdfPages(pdf)) all += Squeezed(page);
  for (int k = 1; k <= 25; ++k) {
    const std::string text = (k < 10 ? "L0" : "L") + std::to_string(k);
    EXPECT_EQ(report::testing::Count(all, text), 1) << text;
  }
  EXPECT_EQ(report::testing::Count(all, "予算残額"), 1);
}

// ---- layout 9 ---------------------------------------------------------------------------------

TEST_F(SpecialLayoutTest, LayoutNinePrintsARequestPerLineTwoWeeksBeforeTheVoucher) {
  AddJournalAccount("50000", "宗教活動支出", {{"FlgA", int16_t(3)}, {"FlgB", int16_t(2)}});
  AddJournalAccount("51000", "管理費／維持 管理費", {{"FlgA", int16_t(2)}, {"FlgB", int16_t(2)}});
  Line(30005, 1, "52100", "10100", 1200, "文具代", "山田商店");
  Line(30005, 2, "52200", "10100", 3400, "切手代", "郵便局");
  Line(30005, 3, "52100", "10100", 56000, "コピー機", "事務機店");
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("request.pdf");
  int whiteBoxes = -1;
  RunLayout(kLayoutRequest, {}, [&](report::TReport& r) {
    r.ExportPdf(pdf);
    whiteBoxes = 0;
    for (const report::TPreparedPage& page : r.PreparedPages())
      for (const report::TPreparedItem& item : page.items)
        whiteBoxes += item.kind == report::TPreparedItem::Rectangle && item.fill == ui::clWhite;
  });
  EXPECT_EQ(whiteBoxes, 0) << "the request date is printed";
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 3u) << "one page per line";
  const char* const amounts[] = {"¥1,200", "¥3,400", "¥56,000"};
  const char* const items[] = {"消耗品費", "通信費", "消耗品費"};
  const char* const texts[] = {"文具代", "切手代", "コピー機"};
  for (size_t k = 0; k < 3; ++k) {
    const std::string page = Squeezed(pages[k]);
    for (const std::string& text : {std::string("伺い書日付2024年08月27日"), std::string("令和6年度"),
                                   std::string("今回伺い額") + amounts[k], std::string("支払予定額") + amounts[k],
                                   std::string("宗教活動支出"), std::string("維持管理費"), std::string(items[k]),
                                   std::string(texts[k]), std::string("墓地"), std::string("テスト寺")})
      EXPECT_NE(page.find(text), std::string::npos) << "page " << k + 1 << ": " << text << "\n" << page;
    EXPECT_EQ(page.find("管理費／"), std::string::npos) << "the name up to its slash is cut";
  }

  // "伺い日付を空白にする" lays a white box over every request date.
  RunLayout(
      kLayoutRequest, [](TInput3Pform& f) { QTest::mouseClick(f.CheckBox1->Widget(), Qt::LeftButton); },
      [&](report::TReport& r) {
        whiteBoxes = 0;
        for (const report::TPreparedPage& page : r.PreparedPages())
          for (const report::TPreparedItem& item : page.items)
            whiteBoxes += item.kind == report::TPreparedItem::Rectangle && item.fill == ui::clWhite;
      });
  EXPECT_EQ(whiteBoxes, 3);
}

TEST_F(SpecialLayoutTest, LayoutNineNamesTheYearByTheCalendarYearItStartsIn) {
  // A folder of the year from 2018-04-01: Heisei, which the fixed "令和" figure made 令和0.
  SetYearHeader({{"会計期首", db::Variant::Date(rtl::EncodeDate(2018, 4, 1))},
                 {"自期日", db::Variant::Date(rtl::EncodeDate(2018, 4, 1))},
                 {"至期日", db::Variant::Date(rtl::EncodeDate(2019, 3, 31))}});
  Line(20001, 1, "52100", "10100", 1000, "", "", 3, rtl::EncodeDate(2018, 9, 10));
  Open(3);
  testing_support::TempDir out;
  const std::string pdf = out.file("heisei.pdf");
  RunLayout(kLayoutRequest, {}, [&](report::TReport& r) { r.ExportPdf(pdf); });
  const std::vector<std::string> pages = report::testing::PdfPages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(Squeezed(pages[0]).find("平成30年度"), std::string::npos) << pages[0];
}

TEST(RequestFiscalYearText, IsTheEraYearOfTheCalendarYearTheFiscalYearStartsIn) {
  const std::pair<rtl::TDateTime, const char*> cases[] = {
      {rtl::EncodeDate(2024, 4, 1), "令和6年度"},
      {rtl::EncodeDate(2022, 4, 1), "令和4年度"},
      {rtl::EncodeDate(2019, 4, 1), "令和1年度"},  // began in Heisei, named as the Reiwa year it ends in
      {rtl::EncodeDate(2018, 4, 1), "平成30年度"},
      {rtl::EncodeDate(2025, 1, 1), "令和7年度"},  // a calendar year: not the year before it
      {rtl::EncodeDate(1989, 4, 1), "平成1年度"},
  };
  for (const auto& [start, text] : cases) EXPECT_EQ(RequestFiscalYearText(start), text) << text;
}

TEST(RequestLevelNames, WalkBackToTheMajorHeadingAndEndAtTheFirstRow) {
  const std::vector<TRequestChartRow> chart = {
      {"10100", "現金", 0, 0},
      {"40000", "収入の部／宗教 活動収入", 3, 0},
      {"40100", "会費収入", 2, 0},
      {"41000", "護持会費", 1, 0},
      {"41010", "月 例 会 費", 0, 1},
      {"41100", "寄付金", 0, 0},
      {"50000", "宗教活動支出", 3, 0},
      {"51000", "人件費", 0, 0},
  };
  struct Case {
    const char* Code;
    TRequestNames Want;  // kan, kan1, kou, moku, moku1, setu
  };
  const Case cases[] = {
      // A 節 account: its 目 above replaces moku, its own name is setu.
      {"41010", {"宗教活動収入", "40000", "会費収入", "護持会費", "41010", "月例会費"}},
      // A 目 account keeps its own name; the 目 heading above it is not looked for.
      {"41100", {"宗教活動収入", "40000", "会費収入", "寄付金", "41100", ""}},
      // Straight under a 款: the 項 of the group before is not taken.
      {"51000", {"宗教活動支出", "50000", "", "人件費", "51000", ""}},
      // Nothing above: the walk ends at the first row.
      {"10100", {"", "", "", "現金", "10100", ""}},
      {"99999", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const TRequestNames n = RequestLevelNames(chart, c.Code);
    EXPECT_EQ(std::vector<std::string>({n.kan, n.kan1, n.kou, n.moku, n.moku1, n.setu}),
              std::vector<std::string>({c.Want.kan, c.Want.kan1, c.Want.kou, c.Want.moku, c.Want.moku1,
                                        c.Want.setu}))
        << c.Code;
  }
}

}  // namespace
}  // namespace app
