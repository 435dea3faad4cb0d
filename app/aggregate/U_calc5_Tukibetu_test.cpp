// The monthly tables: their month layouts for the periods of a fiscal year, the refusal
// of a period outside it, the rows copied from the work account tables, and the older
// month-by-month build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/aggregate/aggregate_testing.h"
#include "platform/rtl/exceptions.h"

namespace app {
namespace {

using Names = std::vector<std::string>;
using rtl::EncodeDate;

using app::testing::I;
using app::testing::M;

// The rows go in out of key order (10100 before 10000, SNo 20 before 10), so a test that finds
// them sorted has proved the build's ordering, not the insert order. In both work tables FlgA 9
// marks the heading and FlgA 0 the account that carries amounts.
class TukibetuTest : public testing::AggregateFixture {
 protected:
  void SetUp() override {
    testing::AggregateFixture::SetUp();
    AddWorkAccount("10100", "現金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgL", I(7)}, {"FlgAN", I(3)}});
    AddWorkAccount("10000", "資産の部", {{"FlgA", I(9)}, {"FlgB", I(1)}});
    AddRow("WWW", "kamoku2", {{"SNo", int32_t(20)}, {"科目名", std::string("会費収入")}, {"FlgA", I(0)},
                              {"FlgC", I(1)}, {"FlgAN", I(5)}, {"code", std::string("41000")}});
    AddRow("WWW", "kamoku2", {{"SNo", int32_t(10)}, {"科目名", std::string("収入の部")}, {"FlgA", I(9)},
                              {"code", std::string("#0010")}});
  }
  // The names from field 17 on.
  Names Tail(const char* Table) {
    // Seventeen fixed fields precede the months in both tables of the newer build: two texts, FlgA
    // to FlgL, FlgAN, kubun and dumy in one; SNo and Code take the places of code and dumy in the
    // other. A field added in front shifts this offset.
    const Names all = FieldNames("WWW", Table);
    return Names(all.begin() + 17, all.end());
  }
};

TEST_F(TukibetuTest, MonthLayoutsOfPeriodsInsideTheYear) {
  struct Case {
    int ky, km, sy, sm, sd, ey, em, ed;
    Names tail;
  } cases[] = {
      {2024, 4, 2024, 4, 1, 2025, 3, 31,
       {"前残高", "　4月", "　5月", "　6月", "　7月", "　8月", "　9月", "　10月", "　11月", "　12月", "　1月", "　2月",
        "　3月", "計"}},
      {2024, 4, 2025, 1, 1, 2025, 3, 31, {"前残高", "　1月", "　2月", "　3月", "計"}},
      {2024, 4, 2024, 6, 1, 2024, 6, 30, {"前残高", "　6月", "計"}},
      {2024, 4, 2024, 7, 1, 2024, 6, 30, {"前残高", "計"}},
      // An end before the start inside one month still names that month.
      {2024, 4, 2024, 6, 20, 2024, 6, 10, {"前残高", "　6月", "計"}},
      {2024, 4, 2025, 2, 1, 2024, 12, 31, {"前残高", "計"}},
      {2024, 1, 2024, 1, 1, 2024, 12, 31,
       {"前残高", "　1月", "　2月", "　3月", "　4月", "　5月", "　6月", "　7月", "　8月", "　9月", "　10月", "　11月",
        "　12月", "計"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sy) + "-" + std::to_string(c.sm) + " to " + std::to_string(c.ey) + "-" +
                 std::to_string(c.em));
    // The cases share one fixture, so a call also has to replace the layout left by the case
    // before: the one-month case must not keep columns of the twelve-month one.
    Calc5->tukibetuCreateTB2(EncodeDate(c.sy, c.sm, c.sd), EncodeDate(c.ey, c.em, c.ed), EncodeDate(c.ky, c.km, 1));
    EXPECT_EQ(Tail("Mtukibetu"), c.tail);
    EXPECT_EQ(Tail("Mtukibetu2"), c.tail);
  }
  const Names head = FieldNames("WWW", "Mtukibetu");
  EXPECT_EQ(Names(head.begin(), head.begin() + 17),
            (Names{"code", "科目名", "FlgA", "FlgB", "FlgC", "FlgD", "FlgE", "FlgF", "FlgG", "FlgH", "FlgI", "FlgJ",
                   "FlgK", "FlgL", "FlgAN", "kubun", "dumy"}));
  // Mtukibetu2 leads with SNo and ends its fixed part with Code at 16, which keeps its first
  // amount field at 17 as in Mtukibetu.
  const Names head2 = FieldNames("WWW", "Mtukibetu2");
  EXPECT_EQ(head2[0], "SNo");
  EXPECT_EQ(head2[15], "kubun");
  EXPECT_EQ(head2[16], "Code");
}

TEST_F(TukibetuTest, RowsComeFromTheWorkAccountTables) {
  Calc5->tukibetuCreateTB2(EncodeDate(2024, 10, 1), EncodeDate(2024, 12, 31), EncodeDate(2024, 4, 1));
  const auto rows = QueryRows("WWW", "SELECT * FROM Mtukibetu");
  // An assertion that stops the test, because the lines below index rows 0 and 1 directly.
  ASSERT_EQ(rows.size(), 2u);
  // In code order, flags by position, the rest empty.
  EXPECT_EQ(rows[0].at("code"), "10000");
  EXPECT_EQ(rows[0].at("FlgA"), "9");
  EXPECT_EQ(rows[1].at("科目名"), "現金");
  EXPECT_EQ(rows[1].at("FlgL"), "7");
  EXPECT_EQ(rows[1].at("FlgAN"), "3");
  for (const char* empty : {"kubun", "dumy", "前残高", "　10月", "計"}) EXPECT_EQ(rows[1].at(empty), "") << empty;

  const auto rows2 = QueryRows("WWW", "SELECT * FROM Mtukibetu2");
  ASSERT_EQ(rows2.size(), 2u);
  EXPECT_EQ(rows2[0].at("SNo"), "10");
  EXPECT_EQ(rows2[0].at("Code"), "#0010");
  EXPECT_EQ(rows2[1].at("SNo"), "20");
  EXPECT_EQ(rows2[1].at("科目名"), "会費収入");
  EXPECT_EQ(rows2[1].at("Code"), "41000");
  EXPECT_EQ(rows2[1].at("FlgC"), "1");
  EXPECT_EQ(rows2[1].at("FlgAN"), "5");
  // The indexes the monthly form searches on.
  EXPECT_EQ(Value("WWW", "SELECT * FROM Mtukibetu WHERE FlgC=0 AND FlgB=1 AND code='10100'", "科目名"), "現金");
}

TEST_F(TukibetuTest, APeriodOutsideTheYearIsRefusedAndTheTablesStay) {
  const rtl::TDateTime kdate = EncodeDate(2024, 4, 1);
  // A valid build comes first, so that there is a layout and content a refused call could damage.
  Calc5->tukibetuCreateTB2(EncodeDate(2024, 5, 1), EncodeDate(2024, 6, 30), kdate);
  const Names before = FieldNames("WWW", "Mtukibetu");
  const Names before2 = FieldNames("WWW", "Mtukibetu2");
  // In the last case March 2026 with 12 added once counts as month 15, just as March 2025 does, so
  // a check on month numbers alone would take 23 months for a period inside the year.
  struct Case {
    rtl::TDateTime from, to;
  } cases[] = {
      {EncodeDate(2024, 4, 1), EncodeDate(2025, 4, 30)},  // thirteen months
      {EncodeDate(2024, 3, 1), EncodeDate(2024, 5, 31)},  // starts before the year
      {EncodeDate(2024, 3, 31), EncodeDate(2024, 4, 30)},
      {EncodeDate(2025, 4, 1), EncodeDate(2025, 4, 30)},  // the next year
      {EncodeDate(2024, 5, 1), EncodeDate(2026, 3, 31)},  // 12 would be added once only
  };
  for (const Case& c : cases) {
    try {
      Calc5->tukibetuCreateTB2(c.from, c.to, kdate);
      ADD_FAILURE() << "taken: " << c.from << " " << c.to;
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), "集計期間は会計期首から１年以内で指定してください。");
    }
    // The static check has to agree with the build: what it rejects is what the build throws on.
    EXPECT_FALSE(TCalc5::tukibetuPeriodOK(c.from, c.to, kdate));
  }
  EXPECT_EQ(FieldNames("WWW", "Mtukibetu"), before);
  EXPECT_EQ(FieldNames("WWW", "Mtukibetu2"), before2);
  EXPECT_EQ(Count("WWW", "Mtukibetu"), 2);
  EXPECT_EQ(Count("WWW", "Mtukibetu2"), 2);
  // The upper edge: exactly twelve months from the year start are still accepted.
  EXPECT_TRUE(TCalc5::tukibetuPeriodOK(EncodeDate(2024, 4, 1), EncodeDate(2025, 3, 31), kdate));
}

// The older build: each month from the work kamoku as it stands at the call.
TEST_F(TukibetuTest, MonthByMonthBuildAndItsTotals) {
  // Sets the balance (残高合計) and the movement (残高) of one account in each work table. The fund row
  // gets doubled values, so a figure taken from the wrong table shows up in the comparisons.
  const auto setWork = [&](double Balance, double Movement) {
    Exec("WWW", "UPDATE kamoku SET 残高合計=" + std::to_string(Balance) + ", 残高=" + std::to_string(Movement) +
                    " WHERE code='10100'");
    Exec("WWW", "UPDATE kamoku2 SET 残高合計=" + std::to_string(Balance * 2) + ", 残高=" + std::to_string(Movement * 2) +
                    " WHERE SNo=20");
  };
  // This older layout has 16 fixed fields, with kubun last at 15 and no dumy. The month columns
  // are absent until tukibetuCalc adds them, and 計 until tukibetuCalckei does.
  Calc5->tukibetuCreateTB(4, 3);
  EXPECT_EQ(FieldNames("WWW", "Mtukibetu").size(), 16u);
  setWork(1000, 100);
  // The arguments are the month and its one-based place, which is also the index into
  // TukibetuMonthCaption. The work tables must hold that month's figures before the call.
  Calc5->tukibetuCalc(4, 1);
  setWork(1300, 300);
  Calc5->tukibetuCalc(5, 2);
  Calc5->tukibetuCalckei();
  EXPECT_EQ(TukibetuMonthCaption[1], "　4月");
  EXPECT_EQ(TukibetuMonthCaption[2], "　5月");
  const Names names = FieldNames("WWW", "Mtukibetu");
  EXPECT_EQ(Names(names.begin() + 15, names.end()), (Names{"kubun", "　4月", "　5月", "計"}));

  // Two accounts times two kubun: 1 holds the balances, 2 the movements.
  EXPECT_EQ(Count("WWW", "Mtukibetu"), 4);
  EXPECT_EQ(Count("WWW", "Mtukibetu2"), 4);
  // The total depends on kubun: balances take the last month (1300), movements are summed (100 +
  // 300 = 400). Headings stay empty instead of showing 0.
  struct Case {
    const char *table, *where, *april, *may, *total;
  } cases[] = {
      {"Mtukibetu", "code='10100' AND kubun=1", "1000", "1300", "1300"},
      {"Mtukibetu", "code='10100' AND kubun=2", "100", "300", "400"},
      {"Mtukibetu", "code='10000' AND kubun=1", "", "", ""},  // a heading
      {"Mtukibetu2", "SNo=20 AND kubun=1", "2000", "2600", "2600"},
      {"Mtukibetu2", "SNo=20 AND kubun=2", "200", "600", "800"},
      {"Mtukibetu2", "SNo=10 AND kubun=2", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.where);
    const std::string sql = std::string("SELECT * FROM ") + c.table + " WHERE " + c.where;
    EXPECT_EQ(Value("WWW", sql, "　4月"), c.april);
    EXPECT_EQ(Value("WWW", sql, "　5月"), c.may);
    EXPECT_EQ(Value("WWW", sql, "計"), c.total);
  }
  EXPECT_EQ(Value("WWW", "SELECT * FROM Mtukibetu2 WHERE SNo=20 AND kubun=1", "code"), "41000");

  // Filling again into the existing columns: field Count + 16 (+ 17).
  setWork(5, 7);
  Calc5->tukibetuCalc2(0);
  EXPECT_EQ(Value("WWW", "SELECT * FROM Mtukibetu WHERE code='10100' AND kubun=1", "　4月"), "5");
  EXPECT_EQ(Value("WWW", "SELECT * FROM Mtukibetu2 WHERE SNo=20 AND kubun=2", "　4月"), "14");
}

}  // namespace
}  // namespace app
