// The monthly tables' period dialog driven as a user drives it: it opens at the
// fiscal-year start, lays out one month column per month of the period for a summary
// department, gives the department back, refuses a period the monthly tables cannot hold
// before writing anything, and lets an impossible day reach the application's handler.
#include "app/aggregate/U_kikanD.h"

#include <gtest/gtest.h>

#include "app/aggregate/aggregate_testing.h"
#include "platform/rtl/date_time_text.h"

namespace app {
namespace {

using rtl::EncodeDate;

class KikanDTest : public testing::PostingFixture {
 protected:
  void SetUp() override {
    PostingFixture::SetUp();
    testing::SetWorkPeriod(EncodeDate(2024, 10, 1), EncodeDate(2025, 3, 31));
    kikanD = ui::TForm::Create<TkikanD>(nullptr);
    MarkMembers({1, 2});
    MakeCurrent(0, 0);
  }
  void TearDown() override {
    kikanD->Release();
    PostingFixture::TearDown();
  }
  int MonthColumns() {
    int n = 0;
    for (const std::string& f : FieldNames("WWW", "Mtukibetu")) n += f.find("月") != std::string::npos;
    return n;
  }
};

TEST_F(KikanDTest, AHalfYearForASummaryDepartmentGivesSixMonthColumns) {
  driver.AnswerModal<TkikanD>([&](TkikanD& f) {
    // The start is the fiscal-year start, whatever the work header holds.
    EXPECT_EQ(f.SpinEdit1->Value(), 2024);
    EXPECT_EQ(f.SpinEdit2->Value(), 4);
    EXPECT_EQ(f.SpinEdit3->Value(), 1);
    EXPECT_EQ(f.SpinEdit5->Value(), 3);
    testing::TypePeriod(f, {2024, 4, 1, 2024, 9, 30});
    testing::ClickControl(f.Button2);
  });
  EXPECT_EQ(kikanD->ShowModal(), ui::mrOk);
  EXPECT_EQ(MonthColumns(), 6);
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
  EXPECT_EQ(Value("WWW", "SELECT * FROM head", "至期日"), rtl::DateToStr(EncodeDate(2024, 9, 30)));
  // Department 1's 5,000 of September on the members' 52100.
  EXPECT_EQ(Work("52100", "借方"), "5000");
}

TEST_F(KikanDTest, APeriodTheMonthlyTablesCannotHoldIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::array<int, 6> period;
  } cases[] = {{{2024, 4, 1, 2025, 4, 30}}, {{2024, 3, 31, 2025, 3, 31}}};
  for (const Case& c : cases) {
    driver.AnswerModal<TkikanD>([&](TkikanD& f) {
      testing::TypePeriod(f, c.period);
      testing::ClickControl(f.Button2);
      EXPECT_TRUE(f.Button2->Enabled());
      testing::ClickControl(f.BitBtn1);
    });
    EXPECT_EQ(kikanD->ShowModal(), ui::mrCancel);
    ASSERT_FALSE(driver.Boxes().empty());
    EXPECT_EQ(driver.Boxes().back().Text, "集計期間は会計期首から１年以内で指定してください。");
  }
  EXPECT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(Value("WWW", "SELECT * FROM head", "至期日"), rtl::DateToStr(EncodeDate(2025, 3, 31)));
  EXPECT_EQ(Count("WWW", "kamoku"), 0);
  EXPECT_EQ(BumonID, 0);
}

TEST_F(KikanDTest, AnImpossibleDayReachesTheApplicationsHandlerAndTheDialogStaysOpen) {
  driver.AnswerModal<TkikanD>([&](TkikanD& f) {
    f.SpinEdit5->SetValue(2);
    f.SpinEdit6->SetFocus();
    QTest::keyClick(f.SpinEdit6->Widget(), Qt::Key_A, Qt::ControlModifier);
    Type("30");
    EXPECT_EQ(f.ModalResult(), ui::mrNone);
    testing::ClickControl(f.BitBtn1);
  });
  EXPECT_EQ(kikanD->ShowModal(), ui::mrCancel);
  ASSERT_FALSE(driver.Boxes().empty());
  EXPECT_EQ(driver.Boxes().back().Kind, ui::mtError);
}

}  // namespace
}  // namespace app
