// The comparison with a past year: the work journal denpyou1B built from a past data
// folder ("BBB") and its sums into 前年実績 of a hand-filled work kamoku. The figures are
// the past lines that fall into each window, added up by hand.
#include <gtest/gtest.h>

#include <string>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/aggregate_testing.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using testing::FieldValues;
using testing::VoucherLine;

using app::testing::M;
using app::testing::I;
rtl::TDateTime D(int Y, int Mo, int Da) { return rtl::EncodeDate(Y, Mo, Da); }

// A past folder of department 1 with the year from PastStart, and the work kamoku of the
// current year: cash 10100 (FlgG 1) against the donations 41000.
class Calc1BTest : public testing::AggregateFixture {
 protected:
  void SetUp() override {
    AggregateFixture::SetUp();
    DM->KOLVEXDatabase1B->SetDirectory(past.str());
    Exec("BBB", MakeTable->MakeTableA->SQL().Text());
    AddRow("BBB", "head", {{"会計期首", db::Variant::Date(D(2023, 4, 1))}});
    AddWorkAccount("10100", "現金", {{"FlgA", I(0)}, {"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)}});
    AddWorkAccount("41000", "寄付金収入", {{"FlgA", I(0)}, {"FlgB", I(2)}, {"FlgC", I(1)}, {"FlgG", I(0)},
                                            {"前年実績", M(777)}});
    MakeCurrent(1, 1);
  }

  void SetPastStart(rtl::TDateTime Start) {
    Exec("BBB", "DELETE FROM head");
    AddRow("BBB", "head", {{"会計期首", db::Variant::Date(Start)}});
  }

  void PastLine(int SNo, rtl::TDateTime Date, const std::string& Debit, const std::string& Credit,
                double Amount, int FlgW = 0) {
    AddVoucherLine({.SNo = SNo, .hizuke = Date, .Lcode = Debit, .Rcode = Credit, .Lkingaku = Amount,
                    .Rkingaku = Amount, .FlgT = 1, .FlgW = FlgW},
                   "BBB");
  }

  std::string Past(const std::string& Code) { return Work(Code, "前年実績"); }
  std::string Work(const std::string& Code, const std::string& Column) {
    return Value("WWW", "SELECT * FROM kamoku WHERE code='" + Code + "'", Column);
  }

  void Run(rtl::TDateTime Sdate, rtl::TDateTime Edate, bool naitoriF = false) {
    Calc1->makeDenpyouB();
    Calc1->Calc1B(D(2024, 4, 1), Sdate, Edate, naitoriF);
  }

  testing_support::TempDir past;
};

TEST_F(Calc1BTest, WindowFromThePastStartToTheSameDayAsThePeriodEnd) {
  PastLine(1, D(2023, 5, 1), "10100", "41000", 40000);
  PastLine(2, D(2024, 1, 10), "10100", "41000", 9000);
  PastLine(3, D(2023, 3, 31), "10100", "41000", 5000);
  PastLine(4, D(2023, 2, 28), "10100", "41000", 300);
  PastLine(5, D(2024, 2, 29), "10100", "41000", 100);
  struct Case {
    rtl::TDateTime pastStart, from, to;
    const char* sum;  // of 41000 (and 10100)
  } cases[] = {
      // 2023-04-01 .. 2023-12-31: only line 1, though the period starts in October.
      {D(2023, 4, 1), D(2024, 10, 1), D(2024, 12, 31), "40000"},
      // The day after is 1 March: Ep is 2024-02-29, lines 1, 2 and 5.
      {D(2023, 4, 1), D(2024, 10, 1), D(2025, 2, 28), "49100"},
      // A period starting on 29 February against a past year without one: 2022-04-01 ..
      // 2023-03-31, lines 3 and 4.
      {D(2022, 4, 1), D(2024, 2, 29), D(2024, 3, 31), "5300"},
      // The day after, 29 February, does not exist in 2023: Ep is 2023-02-28, line 4.
      {D(2022, 4, 1), D(2024, 2, 1), D(2024, 2, 28), "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    SetPastStart(c.pastStart);
    Run(c.from, c.to);
    EXPECT_EQ(Past("41000"), c.sum);
    EXPECT_EQ(Past("10100"), c.sum);
    EXPECT_EQ(Calc1->WdenpyouTB->GetTableName(), "denpyou1");
  }
  EXPECT_EQ(Count("WWW", "denpyou1B"), 5);
  EXPECT_EQ(Count("WWW", "denpyou1"), 0);
}

TEST_F(Calc1BTest, StoredFiguresMirrorsSectionsAndCarriedRows) {
  using V = FieldValues;
  // 31200 keeps its stored figure; 12100 moved against cash mirrors into 53000 (FlgH 5).
  AddWorkAccount("31200", "前期繰越", V{{"FlgB", I(1)}, {"FlgC", I(1)}, {"FlgG", I(112)}, {"前年実績", M(1000)}});
  AddWorkAccount("12100", "建物", V{{"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgH", I(5)}, {"前年実績", M(50)}});
  AddWorkAccount("53000", "固定資産取得支出", V{{"FlgB", I(2)}, {"FlgC", I(0)}, {"FlgH", I(5)}});
  // A FlgB 3 section of negative details, one of a positive detail and the running total.
  AddWorkAccount("80100", "減少１", V{{"FlgA", I(0)}, {"FlgB", I(3)}, {"FlgC", I(0)}});
  AddWorkAccount("80200", "減少２", V{{"FlgA", I(0)}, {"FlgB", I(3)}, {"FlgC", I(0)}});
  AddWorkAccount("80900", "減少計", V{{"FlgA", I(4)}, {"FlgB", I(3)}, {"前年実績", M(5)}});
  AddWorkAccount("81100", "増加１", V{{"FlgA", I(0)}, {"FlgB", I(3)}, {"FlgC", I(0)}});
  AddWorkAccount("81900", "増加計", V{{"FlgA", I(4)}, {"FlgB", I(3)}});
  AddWorkAccount("89999", "総計", V{{"FlgA", I(7)}, {"FlgB", I(3)}});
  // 70300 (FlgG 30) passes back to 70200 (FlgG 31) and, remembered, to 70100 (FlgG 41).
  AddWorkAccount("70100", "受取４１", V{{"FlgB", I(2)}, {"FlgC", I(0)}, {"FlgG", I(41)}});
  AddWorkAccount("70200", "受取３１", V{{"FlgB", I(2)}, {"FlgC", I(0)}, {"FlgG", I(31)}});
  AddWorkAccount("70300", "元３０", V{{"FlgB", I(2)}, {"FlgC", I(0)}, {"FlgG", I(30)}});

  PastLine(1, D(2023, 6, 1), "10100", "31200", 300);
  PastLine(2, D(2023, 6, 2), "12100", "10100", 600);
  PastLine(3, D(2023, 6, 3), "21000", "80100", 70);
  PastLine(4, D(2023, 6, 4), "21000", "80200", 80);
  PastLine(5, D(2023, 6, 5), "81100", "21000", 700);
  PastLine(6, D(2023, 6, 6), "70300", "10100", 250);
  // Left out with naitoriF: an internal transaction.
  PastLine(7, D(2023, 6, 7), "10100", "41000", 9, 1);
  Run(D(2024, 4, 1), D(2025, 3, 31), true);

  struct Case {
    const char* code;
    const char* past;
  } cases[] = {
      {"31200", "1300"},  // 1,000 stored + 300
      {"12100", "600"},   // the stored 50 is gone
      {"53000", "600"},
      {"41000", ""},      // only the internal line
      {"80100", "-70"},
      {"80200", "-80"},
      {"80900", "0"},  // negative details are not counted
      {"81100", "700"},
      {"81900", "700"},
      {"89999", "700"},
      {"70300", "250"},
      {"70200", "250"},
      {"70100", "250"},
      {"10100", "-550"},  // 300 − 600 − 250
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Past(c.code), c.past);
  }
  // The posting leaves this year's columns alone.
  EXPECT_EQ(Work("12100", "借方"), "");
}

TEST_F(Calc1BTest, JournalComponentIsBackOnTheWorkJournalAfterAFailure) {
  PastLine(1, D(2023, 5, 1), "10100", "41000", 40000);
  Calc1->makeDenpyouB();
  Exec("WWW", "DROP TABLE hojokamoku");
  EXPECT_ANY_THROW(Calc1->Calc1B(D(2024, 4, 1), D(2024, 10, 1), D(2024, 12, 31), false));
  EXPECT_EQ(Calc1->WdenpyouTB->GetTableName(), "denpyou1");
  EXPECT_FALSE(Calc1->WdenpyouTB->Filtered());
  EXPECT_FALSE(Calc1->WdenpyouTB->Active());
}

// A summary department's past journal holds the lines of each marked member.
class MakeDenpyouBTest : public testing::JournalAggregateFixture {};

TEST_F(MakeDenpyouBTest, ConsolidationWalksTheMarkedMembers) {
  testing_support::TempDir past;
  DM->KOLVEXDatabase1B->SetDirectory(past.str());
  Exec("BBB", MakeTable->MakeTableA->SQL().Text());
  for (int dept : {1, 2, 3})
    AddVoucherLine({.SNo = dept, .Lcode = "52100", .Rcode = "10100", .Lkingaku = 100.0 * dept,
                    .Rkingaku = 100.0 * dept, .FlgT = dept},
                   "BBB");
  MarkMembers({1, 3});
  MakeCurrent(0, 0);
  Calc1->makeDenpyouB();
  const auto rows = QueryRows("WWW", "SELECT FlgT, Lkingaku FROM denpyou1B ORDER BY FlgT");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("FlgT"), "1");
  EXPECT_EQ(rows[0].at("Lkingaku"), "100");
  EXPECT_EQ(rows[1].at("FlgT"), "3");
  EXPECT_EQ(rows[1].at("Lkingaku"), "300");
  EXPECT_EQ(BumonID, 3);

  // An input department: its own lines only, the earlier ones gone.
  MakeCurrent(2, 1);
  Calc1->makeDenpyouB();
  EXPECT_EQ(Value("WWW", "SELECT * FROM denpyou1B", "Lkingaku"), "200");
}

}  // namespace
}  // namespace app
