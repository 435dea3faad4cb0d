// The aggregation's forms by name.
#include "app/aggregate/AggregateForms.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc2.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_CalcM.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_heigou.h"
#include "app/core/FormRegistry.h"

namespace app {

void RegisterAggregateForms() {
  RegisterTheigou();
  // Calculation modules the start makes once; the books reach them through their globals.
  RegisterForm("TCalc1", [](db::TComponent* Owner) -> ui::TForm* {
    return Calc1 = ui::TForm::Create<TCalc1>(Owner);
  });
  RegisterForm("TCalc3", [](db::TComponent* Owner) -> ui::TForm* {
    return Calc3 = ui::TForm::Create<TCalc3>(Owner);
  });
  RegisterForm("TCalc5", [](db::TComponent* Owner) -> ui::TForm* {
    return Calc5 = ui::TForm::Create<TCalc5>(Owner);
  });
  RegisterForm("TCalc2", [](db::TComponent* Owner) -> ui::TForm* {
    return Calc2 = ui::TForm::Create<TCalc2>(Owner);
  });
  // The account check list (it sets the account form's check-list hook).
  RegisterForm("TCalcM", [](db::TComponent* Owner) -> ui::TForm* {
    return CalcM = ui::TForm::Create<TCalcM>(Owner);
  });
}

}  // namespace app
