// The aggregation's forms as the start and the menu find them by name.
#include "app/aggregate/AggregateForms.h"

#include <gtest/gtest.h>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc2.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_CalcM.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/FormRegistry.h"
#include "app/core/U_kamoku.h"
#include "app/core/app_testing.h"

namespace app {
namespace {

class AggregateFormsTest : public testing::AppFixture {
 protected:
  void TearDown() override {
    for (const char* name : {"Theigou", "TCalc1", "TCalc2", "TCalc3", "TCalc5", "TCalcM"}) UnregisterForm(name);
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
