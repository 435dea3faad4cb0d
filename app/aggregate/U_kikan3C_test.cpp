// The breakdown's period dialog driven as a user drives it: the run over a summary
// department with the hidden elimination choice still taking part, and the shown dates
// stored also when the dialog is cancelled.
#include "app/aggregate/U_kikan3C.h"

#include <gtest/gtest.h>

#include "app/aggregate/U_kikanD.h"
#include "app/aggregate/aggregate_testing.h"

namespace app {
namespace {

using rtl::EncodeDate;
using testing::FieldValues;

using app::testing::I;

class Kikan3CTest : public testing::JournalAggregateFixture {
 protected:
  void SetUp() override {
    testing::JournalAggregateFixture::SetUp();
    testing::SetWorkPeriod(EncodeDate(2024, 4, 1), EncodeDate(2025, 3, 31));
    kikan3C = ui::TForm::Create<Tkikan3C>(nullptr);
  }
  void TearDown() override {
    kikan3C->Release();
    testing::JournalAggregateFixture::TearDown();
  }
  std::string Regist(const char* Column) { return Value("HM", "SELECT * FROM Regist WHERE ID=7352", Column); }
  std::string U(const std::string& Code, const std::string& Column) {
    return Breakdown("utiwake", 1, Code, Column);
  }
};

// A transfer between departments 1 and 2 marked internal: with "内部取引消去を" hidden on
// "する" the pair is eliminated in the naitori column.
TEST_F(Kikan3CTest, TheHiddenEliminationChoiceStillEliminatesTheInternalPair) {
  AddJournalAccount("43000", "他会計繰入金", FieldValues{{"FlgB", I(2)}, {"FlgC", I(1)}});
  AddJournalAccount("53000", "他会計繰出金", FieldValues{{"FlgB", I(2)}, {"FlgC", I(0)}});
  AddVoucher(1, 1, "53000", "10200", 50000);
  AddVoucher(2, 2, "10200", "43000", 50000);
  Exec("AAA", "UPDATE denpyou1 SET FlgW=1");
  NaitoriMode = 0;
  MarkMembers({0, 1, 2});
  MakeCurrent(0, 0);
  ShowFlgH999 = false;
  int barMax = 0, barPosition = 0;
  driver.AnswerModal<Tkikan3C>([&](Tkikan3C& f) {
    EXPECT_FALSE(f.RadioGroup4->Visible());
    EXPECT_EQ(f.RadioGroup4->ItemIndex(), 0);
    EXPECT_FALSE(f.RadioGroup5->Visible());
    EXPECT_EQ(f.Label1->Caption().rfind("会計期首　", 0), 0u);
    testing::TypePeriod(f, {2024, 4, 1, 2025, 3, 31});
    testing::ClickItem(f.RadioGroup3, 1);
    testing::ClickControl(f.Button1);
    barMax = f.ProgressBar1->Max();
    barPosition = f.ProgressBar1->Position();
  });
  EXPECT_EQ(kikan3C->ShowModal(), ui::mrOk);
  EXPECT_EQ(U("53000", "部門1"), "50000");
  EXPECT_EQ(U("53000", "naitori"), "-50000");
  EXPECT_EQ(U("43000", "部門2"), "50000");
  EXPECT_EQ(U("43000", "naitori"), "-50000");
  EXPECT_TRUE(ShowFlgH999) << "FlgH=999の科目の出力 on する";
  EXPECT_EQ(barMax, 6);
  EXPECT_EQ(barPosition, 6);
  EXPECT_EQ(BumonID, 0);
  EXPECT_EQ(BumonCode, "0");
  EXPECT_EQ(Regist("P3"), "1");
}

TEST_F(Kikan3CTest, CancelStillStoresTheShownDates) {
  MakeCurrent(0, 0);
  driver.AnswerModal<Tkikan3C>([&](Tkikan3C& f) {
    testing::TypePeriod(f, {2024, 10, 1, 2025, 2, 28});
    testing::ClickControl(f.BitBtn1);
  });
  EXPECT_EQ(kikan3C->ShowModal(), ui::mrCancel);
  const char* columns[] = {"P11", "P12", "P13", "P14", "P15", "P16"};
  const char* expected[] = {"2024", "10", "1", "2025", "2", "28"};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(Regist(columns[n]), expected[n]) << columns[n];
  EXPECT_EQ(Count("WWW", "kamoku"), 0) << "Cancel runs nothing";
}

// The elimination choice shows where internal transactions are eliminated, the FlgH 999
// choice in Lunetx2; the monthly dialog's elimination choice follows the first.
TEST_F(Kikan3CTest, TheEditionsChoicesShowWhereTheyApply) {
  struct Case {
    const char* edition;
    bool elimination, flgH999;
  } cases[] = {{"Morvix1", false, false}, {"Brimex2", true, false}, {"Dusorx4", true, false},
               {"Lunetx2", false, true}};
  auto* monthly = ui::TForm::Create<TkikanD>(nullptr);
  for (const Case& c : cases) {
    EditionCode = c.edition;
    bool elimination = !c.elimination, flgH999 = !c.flgH999, monthlyElimination = !c.elimination;
    driver.AnswerModal<Tkikan3C>([&](Tkikan3C& f) {
      elimination = f.RadioGroup4->Visible();
      flgH999 = f.RadioGroup5->Visible();
      testing::ClickControl(f.BitBtn1);
    });
    kikan3C->ShowModal();
    driver.AnswerModal<TkikanD>([&](TkikanD& f) {
      monthlyElimination = f.RadioGroup3->Visible();
      testing::ClickControl(f.BitBtn1);
    });
    monthly->ShowModal();
    EXPECT_EQ(elimination, c.elimination) << c.edition;
    EXPECT_EQ(flgH999, c.flgH999) << c.edition;
    EXPECT_EQ(monthlyElimination, c.elimination) << c.edition;
  }
  monthly->Release();
}

}  // namespace
}  // namespace app
