// Fiscal-year dates: the default year of a day, the last day of a year, and the work
// header's period reset from the year header.
#include "app/core/FiscalPeriod.h"

#include <gtest/gtest.h>

#include "app/core/app_testing.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::AppFixture;

TEST(FiscalPeriod, DefaultYearCountsJanuaryAndFebruaryToTheYearBefore) {
  struct Case {
    int y, m, d, year;
  } cases[] = {{2022, 2, 15, 2021}, {2022, 1, 1, 2021}, {2022, 3, 15, 2022},
               {2022, 3, 31, 2022}, {2022, 4, 1, 2022}, {2022, 12, 31, 2022}};
  for (const Case& c : cases)
    EXPECT_EQ(DefaultFiscalYear(EncodeDate(c.y, c.m, c.d)), c.year) << c.y << "-" << c.m << "-" << c.d;
}

TEST(FiscalPeriod, YearEndsTheDayBeforeTheSameDayAYearLater) {
  struct Case {
    int y, m, d;
    int ey, em, ed;
  } cases[] = {
      {2021, 4, 1, 2022, 3, 31},  {2022, 1, 1, 2022, 12, 31}, {2023, 3, 1, 2024, 2, 29},
      {2024, 2, 29, 2025, 2, 28},  // no 29 February in 2025: the year still ends with February
      {2024, 2, 28, 2025, 2, 27},  {2019, 10, 1, 2020, 9, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FiscalYearEnd(EncodeDate(c.y, c.m, c.d)), EncodeDate(c.ey, c.em, c.ed))
        << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(AppFixture, ResetWorkPeriodCoversTheYearOfTheYearHeader) {
  AddRow("AAA", "Head", {{"会計期首", db::Variant::Date(EncodeDate(2024, 2, 29))}});
  AddRow("WWW", "Head", {{"自期日", db::Variant::Date(EncodeDate(2024, 6, 1))},
                         {"至期日", db::Variant::Date(EncodeDate(2024, 6, 30))}});
  ResetWorkPeriod();
  const auto rows = QueryRows("WWW", "SELECT 自期日, 至期日 FROM head");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("自期日"), "2024/02/29");
  EXPECT_EQ(rows[0].at("至期日"), "2025/02/28");
}

}  // namespace
}  // namespace app
