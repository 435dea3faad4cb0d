// The statements' period dialog driven as a user drives it: a summary department chosen
// through the consolidation dialog, the run rebuilding the statement tables and giving
// the department back, and the start day checked as the user leaves it.
#include "app/aggregate/U_kikan.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>

#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/U_kikan3C.h"
#include "app/aggregate/U_kikanD.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/core/U_GaugeView.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time_text.h"

namespace app {
namespace {

using rtl::EncodeDate;

class KikanTest : public testing::PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    testing::SetWorkPeriod(EncodeDate(2024, 4, 1), EncodeDate(2025, 3, 31));
    kikan = ui::TForm::Create<Tkikan>(nullptr);
  }
  void TearDown() override {
    kikan->Release();
    PostingFixture::TearDown();
  }
  // Enter on the end day moves on to the run button in every period dialog, as it moves on
  // from the other date boxes (it used to do nothing there).
  template <class Dialog>
  void EnterFromTheEndDay(const char* Label) {
    auto* dialog = ui::TForm::Create<Dialog>(nullptr);
    driver.AnswerModal<Dialog>([&](Dialog& f) {
      testing::TypePeriod(f, {2024, 4, 1, 2024, 9, 30});
      ASSERT_TRUE(f.SpinEdit6->Focused()) << Label;
      Key(Qt::Key_Return);
      EXPECT_TRUE(f.RunButton()->Focused()) << Label;
      testing::ClickControl(f.BitBtn1);
    });
    EXPECT_EQ(dialog->ShowModal(), ui::mrCancel) << Label;
    dialog->Release();
  }
};

TEST_F(KikanTest, ASummaryDepartmentsRunRebuildsTheStatementsAndKeepsTheDepartment) {
  for (const char* table : {"Stock1", "Stock2", "BS"}) Exec("WWW", std::string("DROP TABLE IF EXISTS ") + table);
  // Departments 1 to 3 one level below the total, 1 and 2 marked as its members.
  Exec("AAA", "UPDATE BUMON SET F4=1 WHERE code>=1 AND code<=3");
  Exec("AAA", "UPDATE BUMON SET F12=1 WHERE code=1");
  Exec("AAA", "UPDATE BUMON SET F12=1 WHERE code=2");
  DM->BumonTB->Open();
  ASSERT_TRUE(DM->BumonTB->FindKey({db::Variant(int32_t(0))}));
  driver.AnswerModal<Theigou>([](Theigou& h) { testing::ClickControl(h.Button2); });
  ASSERT_TRUE(DM->BumonChk(false));
  ASSERT_EQ(BumonKind, 0);
  driver.AnswerModal<Tkikan>([&](Tkikan& f) {
    EXPECT_FALSE(f.RadioGroup3->Visible());
    testing::TypePeriod(f, {2024, 10, 1, 2025, 3, 31});
    testing::ClickControl(f.Button1);
  });
  EXPECT_EQ(kikan->ShowModal(), ui::mrOk);
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
  for (const char* table : {"Stock1", "Stock2", "BS"}) EXPECT_GT(Count("WWW", table), 0) << table;
  // The members' lines: department 1's 30,000, the 8,000 adjustment and the unsettled
  // 2,000 in the period.
  EXPECT_EQ(Work("52100", "借方"), "40000");
  EXPECT_EQ(kikan->KikanSdate(), EncodeDate(2024, 10, 1));
  EXPECT_EQ(kikan->KikanKdate(), EncodeDate(2024, 4, 1));
  EXPECT_EQ(Value("HM", "SELECT * FROM Regist WHERE ID=3759", "P3"), "0");
}

TEST_F(KikanTest, EnterOnTheEndDayMovesOnToTheRunButtonInEveryPeriodDialog) {
  EnterFromTheEndDay<Tkikan>("Tkikan");
  EnterFromTheEndDay<Tkikan1B>("Tkikan1B");
  EnterFromTheEndDay<Tkikan3C>("Tkikan3C");
  EnterFromTheEndDay<TkikanD>("TkikanD");
}

// A period that ends before it starts, run with Enter from the end day, is refused in
// every period dialog with both dates named; the dialog stays open on the start year and
// nothing is written or aggregated.
TEST_F(KikanTest, APeriodEndingBeforeItStartsIsRefusedInEveryPeriodDialog) {
  auto tryReversed = [&]<class Dialog>(const char* Label) {
    auto* dialog = ui::TForm::Create<Dialog>(nullptr);
    const size_t before = driver.Boxes().size();
    driver.AnswerModal<Dialog>([&](Dialog& f) {
      testing::TypePeriod(f, {2025, 3, 1, 2024, 5, 31});
      Key(Qt::Key_Return);
      ASSERT_TRUE(f.RunButton()->Focused()) << Label;
      Key(Qt::Key_Return);
      EXPECT_EQ(f.ModalResult(), ui::mrNone) << Label;
      EXPECT_TRUE(f.SpinEdit1->Focused()) << Label;
      EXPECT_TRUE(f.RunButton()->Enabled()) << Label;
      testing::ClickControl(f.BitBtn1);
    });
    EXPECT_EQ(dialog->ShowModal(), ui::mrCancel) << Label;
    dialog->Release();
    ASSERT_EQ(driver.Boxes().size(), before + 1) << Label;
    EXPECT_EQ(driver.Boxes().back().Text,
              "集計期間の開始日（2025/03/01）が終了日（2024/05/31）より後になっています。期間を確かめてください。")
        << Label;
    EXPECT_EQ(Value("WWW", "SELECT * FROM head", "自期日"), rtl::DateToStr(EncodeDate(2024, 4, 1))) << Label;
    EXPECT_EQ(Count("WWW", "kamoku"), 0) << Label;
  };
  tryReversed.operator()<Tkikan>("Tkikan");
  tryReversed.operator()<Tkikan1B>("Tkikan1B");
  tryReversed.operator()<Tkikan3C>("Tkikan3C");
  tryReversed.operator()<TkikanD>("TkikanD");
}

TEST_F(KikanTest, LeavingAStartDayTheMonthDoesNotHaveIsRefusedAtOnce) {
  driver.AnswerModal<Tkikan>([&](Tkikan& f) {
    f.SpinEdit2->SetValue(11);
    f.SpinEdit3->SetFocus();
    QTest::keyClick(f.SpinEdit3->Widget(), Qt::Key_A, Qt::ControlModifier);
    Type("31");
    Key(Qt::Key_Tab);
    EXPECT_TRUE(f.SpinEdit3->Focused());
    ASSERT_EQ(driver.Boxes().size(), 1u);
    Key(Qt::Key_A, Qt::ControlModifier);
    Type("30");
    Key(Qt::Key_Tab);
    EXPECT_TRUE(f.SpinEdit4->Focused());
    testing::ClickControl(f.BitBtn1);
  });
  EXPECT_EQ(kikan->ShowModal(), ui::mrCancel);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].Text, "日付に誤りがあります。");
  EXPECT_EQ(Count("WWW", "kamoku"), 0) << "Cancel runs nothing";
}

TEST_F(KikanTest, TheRunStepsItsBarAndServesTheWindowBetweenTheLinesItPosts) {
  GaugeServeInterval = 0;
  MakeCurrent(1, 1);
  std::vector<int> seen;
  bool running = false, started = false, fired = false, firedWhileRunning = false;
  driver.OnProcessMessages = [&] {
    if (!running) return;
    seen.push_back(kikan->ProgressBar1->Position());
    if (fired) firedWhileRunning = true;
    if (!started) started = true, QTimer::singleShot(0, [&fired] { fired = true; });
  };
  driver.AnswerModal<Tkikan>([&](Tkikan& f) {
    running = true;
    testing::ClickControl(f.Button1);
    running = false;
  });
  EXPECT_EQ(kikan->ShowModal(), ui::mrOk);
  driver.OnProcessMessages = nullptr;
  GaugeServeInterval = 100;
  // An input department's chain: four steps, the bar back at 0 once the statements follow.
  EXPECT_EQ(kikan->ProgressBar1->Max(), 4);
  const auto full = std::find(seen.begin(), seen.end(), 4);
  ASSERT_NE(full, seen.end());
  EXPECT_TRUE(std::is_sorted(seen.begin(), full + 1));
  for (int step = 1; step <= 3; ++step) EXPECT_NE(std::find(seen.begin(), full, step), full) << step;
  EXPECT_GT(std::count(seen.begin(), seen.end(), 2), 1) << "the posting serves the window between its lines";
  EXPECT_TRUE(firedWhileRunning);
}

// 内部取引仕訳 is offered only where internal transactions are eliminated.
TEST_F(KikanTest, TheInternalTransactionChoiceShowsInTheEliminatingEditionsOnly) {
  auto* ledger = ui::TForm::Create<Tkikan1B>(nullptr);
  const std::pair<const char*, bool> editions[] = {
      {"Morvix1", false}, {"Brimex2", true}, {"Dusorx4", true}, {"Lunetx2", false}};
  for (const auto& [edition, shown] : editions) {
    EditionCode = edition;
    bool statements = !shown, ledgers = !shown;
    driver.AnswerModal<Tkikan>([&](Tkikan& f) {
      statements = f.RadioGroup3->Visible();
      testing::ClickControl(f.BitBtn1);
    });
    kikan->ShowModal();
    driver.AnswerModal<Tkikan1B>([&](Tkikan1B& f) {
      ledgers = f.RadioGroup3->Visible();
      EXPECT_FALSE(f.RadioGroup4->Visible());
      testing::ClickControl(f.BitBtn1);
    });
    ledger->ShowModal();
    EXPECT_EQ(statements, shown) << edition;
    EXPECT_EQ(ledgers, shown) << edition;
  }
  ledger->Release();
}

}  // namespace
}  // namespace app
