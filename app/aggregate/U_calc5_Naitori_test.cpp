// The internal-transaction elimination on the journal tests' books (summary department 0
// over input departments 1-3): the elimination lines of department 999 in the work
// journal, and what the posting makes of them. Amounts are worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/aggregate/U_calc5.h"
#include "app/aggregate/aggregate_testing.h"

namespace app {
namespace {

using testing::FieldValues;
using testing::Row;
using Lines = std::vector<std::vector<std::string>>;

using app::testing::I;
using app::testing::M;

class NaitoriTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    using V = FieldValues;
    AddJournalAccount("43000", "他会計繰入金", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
    AddJournalAccount("53000", "他会計繰出金", V{{"FlgB", I(2)}, {"FlgC", I(0)}});
    MarkMembers({1, 2});
    MakeCurrent(0, 0);
  }

  // A row of the work journal written by hand.
  void WorkLine(int SNo, int Sub_No, int FlgT, const std::string& Debit, const std::string& Credit,
                double Amount, int FlgW) {
    AddRow("WWW", "denpyou1",
           {{"SNo", int32_t(SNo)}, {"Sub_No", int32_t(Sub_No)},
            {"hizuke", db::Variant::Date(rtl::EncodeDate(2024, 6, 1))}, {"Lcode", Debit},
            {"Rcode", Credit}, {"Lkingaku", M(Amount)}, {"Rkingaku", M(Amount)},
            {"tekiyou1", std::string("振替")}, {"FlgT", I(FlgT)}, {"FlgW", I(FlgW)}});
  }

  // SNo, Sub_No, Lkingaku, Rkingaku, FlgW of the elimination lines.
  Lines Eliminations() {
    Lines lines;
    for (const Row& r : QueryRows("WWW", "SELECT * FROM denpyou1 WHERE FlgT=999 ORDER BY SNo, Sub_No"))
      lines.push_back({r.at("SNo"), r.at("Sub_No"), r.at("Lkingaku"), r.at("Rkingaku"), r.at("FlgW")});
    return lines;
  }
};

TEST_F(NaitoriTest, TransfersBetweenTwoDepartmentsPostAway) {
  AddVoucher(1, 1, "53000", "10200", 50000);
  AddVoucher(2, 2, "10200", "43000", 50000);
  Exec("AAA", "UPDATE denpyou1 SET FlgW=1");
  Calc1->makeDenpyou();
  MakeCurrent(0, 0);
  Calc5->naitoriDenpyou();
  // 10200 is a fund account: its side of each elimination stays empty.
  EXPECT_EQ(Eliminations(), (Lines{{"1", "1", "-50000", "", "1"}, {"2", "1", "", "-50000", "1"}}));
  EXPECT_EQ(Count("WWW", "WTBL8"), 2);

  Calc1->CreateTable(false);
  Calc1->Calc1(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2025, 3, 31), false);
  auto work = [&](const char* Code, const char* Column) {
    return Value("WWW", std::string("SELECT * FROM kamoku WHERE code='") + Code + "'", Column);
  };
  EXPECT_EQ(work("53000", "借方"), "0");
  EXPECT_EQ(work("43000", "貸方"), "0");
  EXPECT_EQ(work("10200", "借方"), "50000");
  EXPECT_EQ(work("10200", "貸方"), "50000");
}

TEST_F(NaitoriTest, WithoutMarkedLinesNothingChanges) {
  WorkLine(1, 1, 1, "53000", "10200", 500, 0);
  WorkLine(2, 1, 2, "10200", "43000", 500, 2);
  const auto before = QueryRows("WWW", "SELECT * FROM denpyou1 ORDER BY SNo");
  // A WTBL8 of another layout, as the voucher prints leave it.
  Exec("WWW", "DROP TABLE WTBL8");
  Exec("WWW", "CREATE TABLE WTBL8 (x INTEGER)");
  AddRow("WWW", "WTBL8", {{"x", int32_t(1)}});
  Calc5->naitoriDenpyou();
  EXPECT_EQ(Count("WWW", "WTBL8"), 0);
  EXPECT_TRUE(TableHasField("WWW", "WTBL8", "FlgW"));
  EXPECT_EQ(QueryRows("WWW", "SELECT * FROM denpyou1 ORDER BY SNo"), before);
}

TEST_F(NaitoriTest, SharesOfOneVoucherLineMakeOneElimination) {
  WorkLine(5, 2, 1, "52300", "21000", 333, 1);
  WorkLine(5, 2, 2, "52300", "21000", 333, 1);
  WorkLine(5, 2, 3, "52300", "21000", 334, 1);
  Calc5->naitoriDenpyou();
  EXPECT_EQ(Eliminations(), (Lines{{"5", "2", "-1000", "-1000", "1"}}));
  EXPECT_EQ(Value("WWW", "SELECT * FROM denpyou1 WHERE FlgT=999", "tekiyou1"), "振替");
}

TEST_F(NaitoriTest, SidesKeptByAccountClass) {
  using V = FieldValues;
  AddJournalAccount("14000", "拠点区分間貸付金", V{{"FlgB", I(1)}, {"FlgC", I(0)}, {"FlgG", I(1)}});
  AddJournalAccount("22000", "拠点区分間借入金", V{{"FlgB", I(1)}, {"FlgC", I(1)}});
  AddJournalAccount("44000", "非資金収入", V{{"FlgB", I(2)}, {"FlgC", I(1)}});
  AddJournalAccount("54000", "拠点区分間繰出金支出", V{{"FlgB", I(2)}, {"FlgC", I(0)}});
  struct Case {
    const char *debit, *credit;
    const char *L, *R;
  } cases[] = {
      {"53000", "10200", "-100", ""},      // a fund account's side is dropped
      {"10200", "43000", "", "-100"},
      {"54000", "10100", "-100", ""},      // inter-division debit against cash
      {"54000", "22000", "-100", "-100"},  // both inter-division: only fund sides drop
      {"14000", "43000", "-100", ""},      // an inter-division fund account keeps its side
      {"54000", "44000", "-100", "-100"},  // the other side is non-fund
      {"99999", "43000", "-100", "-100"},  // an unknown account has no class
      {"43000", "53000", "-100", "-100"},
  };
  int sno = 0;
  for (const Case& c : cases) WorkLine(++sno, 1, 1, c.debit, c.credit, 100, 1);
  Calc5->naitoriDenpyou();
  const Lines got = Eliminations();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].debit) + "/" + cases[i].credit);
    EXPECT_EQ(got[i][2], cases[i].L);
    EXPECT_EQ(got[i][3], cases[i].R);
  }
}

TEST_F(NaitoriTest, ModeOneMarksByTheGroupOneLevelDown) {
  NaitoriMode = 1;
  MarkMembers({3});
  // Departments 1 and 2 lie under group 10 one level below department 0, 3 under 20.
  Exec("AAA", "UPDATE BUMON SET F5=10 WHERE code=1 OR code=2");
  Exec("AAA", "UPDATE BUMON SET F5=20 WHERE code=3");
  WorkLine(1, 1, 1, "53000", "43000", 100, 2);  // 1 with 2: same group
  WorkLine(2, 1, 3, "53000", "43000", 200, 1);  // 3 with 1: different groups
  WorkLine(3, 1, 2, "53000", "43000", 300, 4);  // 4 is no member: stays out
  Calc5->naitoriDenpyou();
  EXPECT_EQ(Eliminations(), (Lines{{"1", "1", "-100", "-100", "7999"}, {"2", "1", "-200", "-200", "9999"}}));
  EXPECT_EQ(Value("WWW", "SELECT * FROM denpyou1 WHERE SNo=1 AND FlgT=1", "FlgW"), "7999");
  EXPECT_EQ(Value("WWW", "SELECT * FROM denpyou1 WHERE SNo=3", "FlgW"), "4");
  EXPECT_EQ(Count("WWW", "WTBL8"), 2);
}

TEST_F(NaitoriTest, ModeTwoTakesTheMinusOneMarksOnly) {
  NaitoriMode = 2;
  WorkLine(1, 1, 1, "53000", "43000", 100, -1);
  WorkLine(2, 1, 2, "53000", "43000", 200, 1);
  Calc5->naitoriDenpyou();
  EXPECT_EQ(Eliminations(), (Lines{{"1", "1", "-100", "-100", "-1"}}));
}

}  // namespace
}  // namespace app
