// The budget prints, read back from their PDFs: the budget year's title and period, the
// notes column, print B's revisions, the supplementary statement's before / revision /
// after columns, the options' WHERE texts and their storage.
#include "app/books/U_yosanP.h"
#include "app/books/U_yosanP2.h"

#include <QTest>
#include <sstream>

#include "app/books/yosan_testing.h"
#include "platform/report/report.h"
#include "platform/rtl/date_time_text.h"
#include "platform/ui/edits.h"
#include "platform/report/report_test_support.h"

namespace app::testing {
namespace {

using report::testing::LineWith;

// Whether Parts stand in Line in this order.
bool InOrder(const std::string& Line, std::initializer_list<const char*> Parts) {
  size_t at = 0;
  for (const char* p : Parts) {
    at = Line.find(p, at);
    if (at == std::string::npos) return false;
    at += std::string(p).size();
  }
  return true;
}

class BudgetPrintTest : public BudgetFixture {
 protected:
  void SetUp() override {
    BudgetFixture::SetUp();
    AddBudgetChart(1);
    SetBudgets(1);
    SetSwitch(2, false);
    Exec("AAA", "UPDATE Mkamoku SET 注記='寄付の見込み', 注記２='次年度の見込み' WHERE code='41100'");
  }

  // Opens the budget form on department 1, shows the tab, opens the statement's dialog
  // and runs Act in it.
  void WithStatement(int Tab, const std::function<void(TyosanPForm&)>& Act) {
    WithForm(1, [&](Tyosan& f) {
      ClickTab(f.PageControl1, Tab);
      driver.AnswerModal<TyosanPForm>([&](TyosanPForm& d) {
        Act(d);
        d.Close();
      });
      QTest::mouseClick(f.Button1->Widget(), Qt::LeftButton);
    });
  }

  std::string Pdf() const { return (data.path() / "yosan.pdf").string(); }
};

struct TitleCase {
  int DateStyle, Tab;
  const char* title;
  int Seiri;          // the period dialog's closing-voucher choice
  const char* mark;   // what the title ends with for it
  const char* period;  // "" when not checked
  const char* first;  // 41100's first two amounts
  const char* second;
};

TEST_F(BudgetPrintTest, StatementNamesTheBudgetYearAndItsWholePeriod) {
  const TitleCase cases[] = {
      {1, 0, "2023年度 収 支 予 算 書", 0, "", "2023年 4月 1日から    2024年 3月31日まで", "520,000", "480,000"},
      {1, 1, "2024年度 収 支 予 算 書", 1, "【整理伝票を除く】", "2024年 4月 1日から    2025年 3月31日まで", "0",
       "520,000"},
      {0, 0, "令和5年度 収 支 予 算 書", 2, "【整理伝票のみ】", "", "520,000", "480,000"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title);
    Exec("AAA", "UPDATE Head SET PM2=" + std::to_string(c.DateStyle));
    SeiriOption = c.Seiri;
    std::vector<std::string> pages;
    std::string period;
    bool printB = false;
    WithStatement(c.Tab, [&](TyosanPForm& d) {
      EXPECT_EQ(d.RadioGroup3->ItemIndex(), c.Tab);
      printB = d.Button3->Visible();
      Choose(d.RadioGroup4, 0);  // zeros shown
      pages = PreviewPdf(driver, Pdf(), [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
      period = (c.Tab == 0 ? *d.frxReport1 : *d.frxReport2).Memo("memoStartEnd").Text;
    });
    EXPECT_EQ(printB, c.Tab == 0);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find(c.title), std::string::npos) << pages[0];
    const std::string titleLine = LineWith(pages[0], c.title);
    EXPECT_EQ(titleLine.find("整理伝票") != std::string::npos, c.Seiri != 0) << titleLine;
    if (c.Seiri != 0) {
      EXPECT_TRUE(InOrder(titleLine, {c.title, c.mark})) << titleLine;
    }
    if (*c.period != '\0') {
      EXPECT_EQ(period, c.period);
      // The page's text keeps the dates, not the exact blanks between them.
      const std::string text = c.period;
      EXPECT_NE(pages[0].find(text.substr(0, text.find("から") + 6)), std::string::npos) << pages[0];
      EXPECT_NE(pages[0].find(text.substr(text.rfind("  ") + 2)), std::string::npos) << pages[0];
    }
    EXPECT_TRUE(InOrder(LineWith(pages[0], "一般寄付"), {"一般寄付", c.first, c.second})) << pages[0];
    EXPECT_NE(pages[0].find("本堂"), std::string::npos);  // the department
  }
}

// Without the notes column the name and the amounts widen, on both statements.
TEST_F(BudgetPrintTest, NotesColumnPrintsOnlyWhenChosen) {
  for (int tab : {0, 1}) {
    const char* note = tab == 0 ? "寄付の見込み" : "次年度の見込み";
    for (int notes : {0, 1}) {
      SCOPED_TRACE(std::to_string(tab) + "/" + std::to_string(notes));
      std::vector<std::string> pages;
      double amountLeft = 0, amountWidth = 0;
      bool headingShown = true;
      WithStatement(tab, [&](TyosanPForm& d) {
        Choose(d.RadioGroup10, notes);
        pages = PreviewPdf(driver, Pdf(), [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
        report::TReport& r = tab == 0 ? *d.frxReport1 : *d.frxReport2;
        amountLeft = r.Memo("MemoF2").Left;
        amountWidth = r.Memo("H2").Width;
        headingShown = r.Memo("H4").Visible;
      });
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0].find(note) != std::string::npos, notes == 0);
      EXPECT_EQ(headingShown, notes == 0);
      EXPECT_EQ(amountLeft, report::MmToUnits(notes == 0 ? 90 : 110));
      EXPECT_EQ(amountWidth, report::MmToUnits(notes == 0 ? 25 : 35));
    }
  }
  EXPECT_EQ(QueryRows("HM", "SELECT P6 FROM Regist WHERE ID=203"), (std::vector<Row>{{{"P6", "1"}}}));
}

// Print B: the initial budget, the four revisions and the budget in force; level-3 rows
// shaded. A line spacing that is no number stops the print and keeps the dialog open.
TEST_F(BudgetPrintTest, PrintBShowsTheRevisionsAndTheBudgetInForce) {
  std::vector<std::string> pages;
  QRgb heading = 0, posting = 0;
  size_t boxesBefore = 0, boxesAfter = 0;
  bool stillShown = false;
  WithStatement(0, [&](TyosanPForm& d) {
    pages = PreviewPdf(driver, Pdf(), [&] { QTest::mouseClick(d.Button3->Widget(), Qt::LeftButton); });
    const QImage image = report::testing::PdfPageImage(Pdf(), 1, (data.path() / "b1").string());
    ASSERT_FALSE(image.isNull());
    heading = RowShade(*d.frxReport3, image, "寄付金収入");
    posting = RowShade(*d.frxReport3, image, "一般寄付");
    d.Edit1->SetText("五");
    boxesBefore = driver.Boxes().size();
    QTest::mouseClick(d.Button3->Widget(), Qt::LeftButton);  // no preview answer is queued
    boxesAfter = driver.Boxes().size();
    stillShown = d.Visible();
  });
  EXPECT_EQ(heading & 0xFFFFFF, 0xE0E0E0u);
  EXPECT_EQ(posting & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(boxesAfter, boxesBefore + 1);
  EXPECT_TRUE(stillShown);
  EXPECT_EQ(QueryRows("HM", "SELECT S1 FROM Regist WHERE ID=203"), (std::vector<Row>{{{"S1", "五"}}}));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(InOrder(LineWith(pages[0], "当初予算"), {"当初予算", "補正額１", "補正額２", "補正額３", "補正額４", "予算額"}));
  // 500,000 + 20,000 (the second revision switched off).
  EXPECT_TRUE(InOrder(LineWith(pages[0], "一般寄付"), {"500,000", "20,000", "10,000", "520,000"})) << pages[0];
}

// Only accounts with an amount print when zero accounts are left out, but level-3
// accounts print whatever their amounts while "大科目の0円" is "印刷する".
TEST_F(BudgetPrintTest, ZeroAccountsAreLeftOutButHeadingsKeptAsChosen) {
  AddDeptAccount(1, "42000", "空の大科目", {{"FlgA", int32_t(3)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  AddDeptAccount(1, "42100", "空の科目", {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  std::vector<std::string> pages;
  WithStatement(0, [&](TyosanPForm& d) {
    EXPECT_TRUE(d.RadioGroup1B->Visible());
    Choose(d.RadioGroup1B, 0);
    pages = PreviewPdf(driver, Pdf(), [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
    Choose(d.RadioGroup1, 0);
    EXPECT_FALSE(d.RadioGroup1B->Visible());
  });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("空の大科目"), std::string::npos);
  EXPECT_EQ(pages[0].find("空の科目"), std::string::npos);
  EXPECT_NE(pages[0].find("一般寄付"), std::string::npos);
}

// The options' WHERE texts as the two dialogs write them.
TEST_F(BudgetPrintTest, OptionsTextsOfBothDialogs) {
  struct Case {
    int zero, heading, range;
    const char* statement;      // TyosanPForm, this year
    const char* supplementary;  // TyosanPForm2
  };
  const Case cases[] = {
      {0, 1, 0, " ", " "},
      {1, 1, 1, " and ( ([予算]<>0) or ([前年度予算]<>0) ) and (FlgE<>1) ",
       " and ( ([kin1]<>0) or ([kin2]<>0) or  ([kin3]<>0) ) and (FlgE<>1) "},
      {1, 0, 2, " and ( ([予算]<>0) or ([前年度予算]<>0)  or (FlgA>=3) )  and ((FlgA>=2) or (FlgG=999) or (FlgG=112)) ",
       " and ( ([kin1]<>0) or ([kin2]<>0) or  ([kin3]<>0)  or (FlgA>=3) )  and ((FlgA>=2) or (FlgG=999) or (FlgG=112) ) "},
      {0, 0, 3, "  and ((FlgA>=3) or (FlgG=999) or (FlgG=112)) ",
       "  and ((FlgA>=3) or (FlgG=999) or (FlgG=112) ) "},
  };
  auto* statement = ui::TForm::Create<TyosanPForm>(nullptr);
  auto* supplementary = ui::TForm::Create<TyosanPForm2>(nullptr);
  for (const Case& c : cases) {
    for (TBudgetPrintForm* d : {static_cast<TBudgetPrintForm*>(statement), static_cast<TBudgetPrintForm*>(supplementary)}) {
      d->RadioGroup1->SetItemIndex(c.zero);
      d->RadioGroup1B->SetItemIndex(c.heading);
      d->RadioGroup2->SetItemIndex(c.range);
    }
    EXPECT_EQ(statement->SetSQL(0), c.statement);
    EXPECT_EQ(supplementary->SetSQL(), c.supplementary);
  }
  statement->RadioGroup1->SetItemIndex(1);
  statement->RadioGroup1B->SetItemIndex(1);
  statement->RadioGroup2->SetItemIndex(0);
  EXPECT_EQ(statement->SetSQL(1), " and ( ([予算]<>0) or ([次年度予算]<>0) )");
  EXPECT_EQ(statement->SetSQL(2), " and ( ([予算]<>0) or ([当初予算]<>0) )");
  statement->Release();
  supplementary->Release();
}

// The second revision's statement: before = initial + first revision, the revision,
// after; the switches of the budget form play no part. 41100: 500,000 + 20,000,
// 10,000, 530,000; 41000: 800,000 + 15,000, 10,000, 825,000. Codes "01000" and "1000"
// both print; the work table numbers its rows in code order.
TEST_F(BudgetPrintTest, SupplementaryStatementSplitsTheChosenRevision) {
  for (auto [code, name] : {std::pair{"01000", "前受金甲"}, std::pair{"1000", "前受金乙"}})
    AddDeptAccount(1, code, name, {{"FlgA", int32_t(0)}, {"FlgB", int32_t(2)}, {"FlgC", int32_t(1)}});
  SetAmount(1, "01000", "当初予算", 1111);
  SetAmount(1, "1000", "当初予算", 2222);
  std::vector<std::string> pages;
  bool revisedShown = false;
  SeiriOption = 2;
  WithForm(1, [&](Tyosan& f) {
    revisedShown = f.Button4->Visible();
    driver.AnswerModal<TyosanPForm2>([&](TyosanPForm2& d) {
      EXPECT_EQ(d.DateEdit1->Date(), rtl::Date());
      Choose(d.RadioGroup3, 1);
      Choose(d.RadioGroup4, 0);
      Choose(d.RadioGroup10, 0);
      pages = PreviewPdf(driver, Pdf(), [&] { QTest::mouseClick(d.Button1->Widget(), Qt::LeftButton); });
      d.Close();
    });
    QTest::mouseClick(f.Button4->Widget(), Qt::LeftButton);
  });
  EXPECT_TRUE(revisedShown);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(InOrder(LineWith(pages[0], "２次補正予算書"), {"２次補正予算書", "【整理伝票のみ】"})) << pages[0];
  EXPECT_NE(pages[0].find(rtl::DateToStr(rtl::Date())), std::string::npos);
  EXPECT_TRUE(InOrder(LineWith(pages[0], "一般寄付"), {"520,000", "10,000", "530,000", "寄付の見込み"})) << pages[0];
  EXPECT_TRUE(InOrder(LineWith(pages[0], "寄付金収入"), {"815,000", "10,000", "825,000"})) << pages[0];
  EXPECT_TRUE(InOrder(LineWith(pages[0], "前受金甲"), {"1,111"}));
  EXPECT_TRUE(InOrder(LineWith(pages[0], "前受金乙"), {"2,222"}));
  EXPECT_EQ(QueryRows("WWW", "SELECT SNo, kamokumei, kin1 FROM WKTBL WHERE SNo<=3 ORDER BY SNo"),
            (std::vector<Row>{{{"SNo", "1"}, {"kamokumei", "前受金甲"}, {"kin1", "1111"}},
                              {{"SNo", "2"}, {"kamokumei", "前受金乙"}, {"kin1", "2222"}},
                              {{"SNo", "3"}, {"kamokumei", "収入の部"}, {"kin1", ""}}}));
}

}  // namespace
}  // namespace app::testing
