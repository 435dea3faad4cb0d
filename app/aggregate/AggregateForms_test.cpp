// The aggregation's forms as the start and the menu find them by name.
#include "app/aggregate/AggregateForms.h"

#include <gtest/gtest.h>

#include <functional>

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

// Every form the start and the menu make by name is the instance the other units reach
// through its global, which lives as long as the form; some also show their name or
// caption, and the account check list is there only while its module is.
TEST_F(AggregateFormsTest, EachFormMadeByNameIsTheInstanceTheOtherUnitsUse) {
  struct Case {
    const char* registered;
    std::function<ui::TForm*()> instance;
    const char* name;      // empty: not checked
    const char* caption;   // empty: not checked
    std::function<bool()> whileMade;  // null: nothing else lives with the form
  };
  const Case cases[] = {
      // The books use the calculation modules through Calc1, Calc3 and Calc5.
      {"TCalc1", [] { return static_cast<ui::TForm*>(Calc1); }, "", "", nullptr},
      {"TCalc3", [] { return static_cast<ui::TForm*>(Calc3); }, "", "", nullptr},
      {"TCalc5", [] { return static_cast<ui::TForm*>(Calc5); }, "", "", nullptr},
      {"TCalc2", [] { return static_cast<ui::TForm*>(Calc2); }, "", "資金収支計算", nullptr},
      // The account form's check list.
      {"TCalcM", [] { return static_cast<ui::TForm*>(CalcM); }, "", "",
       [] { return static_cast<bool>(KamokuCheck); }},
      // The period dialogs the menu opens; the books read them through their instances.
      {"Tkikan", [] { return static_cast<ui::TForm*>(kikan); }, "kikan", "", nullptr},
      {"Tkikan1B", [] { return static_cast<ui::TForm*>(kikan1B); }, "kikan1B", "", nullptr},
      {"Tkikan3C", [] { return static_cast<ui::TForm*>(kikan3C); }, "", "部門集計", nullptr},
      {"TkikanD", [] { return static_cast<ui::TForm*>(kikanD); }, "kikanD", "", nullptr},
  };
  SetNewYearSteps({});  // whatever an earlier test of the program left
  ASSERT_FALSE(NewYearStepsSet());
  RegisterAggregateForms();
  EXPECT_TRUE(IsFormRegistered("Theigou"));
  // The new-year update runs only once the aggregation gave its steps.
  EXPECT_TRUE(NewYearStepsSet());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    if (c.whileMade) { EXPECT_FALSE(c.whileMade()); }
    ui::TForm* form = CreateRegisteredForm(c.registered, nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(c.instance(), form);
    if (*c.name != '\0') { EXPECT_EQ(form->Name(), c.name); }
    if (*c.caption != '\0') { EXPECT_EQ(form->Caption(), c.caption); }
    if (c.whileMade) { EXPECT_TRUE(c.whileMade()); }
    form->Release();
    EXPECT_EQ(c.instance(), nullptr);
    if (c.whileMade) { EXPECT_FALSE(c.whileMade()); }
  }
}

}  // namespace
}  // namespace app
