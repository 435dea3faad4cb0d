// The aggregation's forms as the start and the menu find them by name.
#include "app/aggregate/AggregateForms.h"

#include <gtest/gtest.h>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc2.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_CalcM.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_kikan.h"
#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/U_kikan3C.h"
#include "app/aggregate/U_kikanD.h"
#include "app/core/FormRegistry.h"
#include "app/core/U_Shinnendo.h"
#include "app/core/U_kamoku.h"
#include "app/core/app_testing.h"

namespace app {
namespace {

class AggregateFormsTest : public testing::AppFixture {
 protected:
  void TearDown() override {
    for (const char* name : {"Theigou", "TCalc1", "TCalc2", "TCalc3", "TCalc5", "TCalcM", "Tkikan", "Tkikan1B",
                             "Tkikan3C", "TkikanD"})
      UnregisterForm(name);
    SetNewYearSteps({});
    AppFixture::TearDown();
  }
};

// The books use the calculation modules through Calc1 and Calc5: the ones the start
// makes by name must be those.
TEST_F(AggregateFormsTest, TheCalculationModulesMadeByNameAreTheOnesTheBooksUse) {
  RegisterAggregateForms();
  EXPECT_TRUE(IsFormRegistered("Theigou"));
  ui::TForm* calc1 = CreateRegisteredForm("TCalc1", nullptr);
  ui::TForm* calc3 = CreateRegisteredForm("TCalc3", nullptr);
  ui::TForm* calc5 = CreateRegisteredForm("TCalc5", nullptr);
  EXPECT_EQ(Calc1, calc1);
  EXPECT_EQ(Calc3, calc3);
  EXPECT_EQ(Calc5, calc5);
  calc1->Release();
  calc3->Release();
  calc5->Release();
  EXPECT_EQ(Calc1, nullptr);
  EXPECT_EQ(Calc3, nullptr);
  EXPECT_EQ(Calc5, nullptr);
}

// The menu opens the period dialogs the start made, and the books read them through
// their instances; the new-year update runs only once the aggregation gave its steps.
TEST_F(AggregateFormsTest, ThePeriodDialogsAndTheNewYearStepsAreRegistered) {
  EXPECT_FALSE(NewYearStepsSet());
  RegisterAggregateForms();
  EXPECT_TRUE(NewYearStepsSet());
  ui::TForm* statements = CreateRegisteredForm("Tkikan", nullptr);
  ui::TForm* ledger = CreateRegisteredForm("Tkikan1B", nullptr);
  ui::TForm* breakdown = CreateRegisteredForm("Tkikan3C", nullptr);
  ui::TForm* monthly = CreateRegisteredForm("TkikanD", nullptr);
  EXPECT_EQ(statements, kikan);
  EXPECT_EQ(ledger, kikan1B);
  EXPECT_EQ(breakdown, kikan3C);
  EXPECT_EQ(monthly, kikanD);
  EXPECT_EQ(statements->Name(), "kikan");
  EXPECT_EQ(ledger->Name(), "kikan1B");
  EXPECT_EQ(breakdown->Caption(), "部門集計");
  EXPECT_EQ(monthly->Name(), "kikanD");
  for (ui::TForm* f : {statements, ledger, breakdown, monthly}) f->Release();
  EXPECT_EQ(kikan, nullptr);
  EXPECT_EQ(kikan1B, nullptr);
  EXPECT_EQ(kikan3C, nullptr);
  EXPECT_EQ(kikanD, nullptr);
}

// The account form's check list is there while the module the start makes is.
TEST_F(AggregateFormsTest, TheFundModuleAndTheCheckListModuleAreMadeByName) {
  RegisterAggregateForms();
  ui::TForm* calc2 = CreateRegisteredForm("TCalc2", nullptr);
  EXPECT_EQ(Calc2, calc2);
  EXPECT_EQ(calc2->Caption(), "資金収支計算");
  calc2->Release();
  EXPECT_EQ(Calc2, nullptr);
  ui::TForm* calcM = CreateRegisteredForm("TCalcM", nullptr);
  EXPECT_EQ(CalcM, calcM);
  EXPECT_TRUE(static_cast<bool>(KamokuCheck));
  calcM->Release();
  EXPECT_EQ(CalcM, nullptr);
  EXPECT_FALSE(static_cast<bool>(KamokuCheck));
}

}  // namespace
}  // namespace app
