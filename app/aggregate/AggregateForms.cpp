// The aggregation's forms by name.
#include "app/aggregate/AggregateForms.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc2.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_CalcM.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_heigou.h"
#include "app/aggregate/U_kikan.h"
#include "app/aggregate/U_kikan1B.h"
#include "app/aggregate/U_kikan3C.h"
#include "app/aggregate/U_kikanD.h"
#include "app/core/FormRegistry.h"
#include "app/journal/U_Input3Pform.h"
#include "app/core/U_Shinnendo.h"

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
  // The voucher prints and the journal book gather a consolidation's journal here.
  WDenpyou1Calc = [] {
    if (Calc5 != nullptr) return Calc5->WDenpyou1Calc();
    TCalc5* calc5 = ui::TForm::Create<TCalc5>(nullptr);
    try {
      calc5->WDenpyou1Calc();
    } catch (...) {
      calc5->Release();
      throw;
    }
    calc5->Release();
  };
  // The period dialogs, made once at start and shown before the books.
  RegisterForm("Tkikan", [](db::TComponent* Owner) -> ui::TForm* {
    return kikan = ui::TForm::Create<Tkikan>(Owner);
  });
  RegisterForm("Tkikan1B", [](db::TComponent* Owner) -> ui::TForm* {
    return kikan1B = ui::TForm::Create<Tkikan1B>(Owner);
  });
  RegisterForm("Tkikan3C", [](db::TComponent* Owner) -> ui::TForm* {
    return kikan3C = ui::TForm::Create<Tkikan3C>(Owner);
  });
  RegisterForm("TkikanD", [](db::TComponent* Owner) -> ui::TForm* {
    return kikanD = ui::TForm::Create<TkikanD>(Owner);
  });
  // The new fiscal-year update's aggregation steps, run through the calculation module.
  SetNewYearSteps({[](rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate) {
                     Calc1->CreateTable(false);
                     Calc1->Calc1(Kdate, Sdate, Edate, false);
                     Calc1->Calc2(false);
                     Calc1->CalcB1();
                   },
                   [](rtl::TDateTime Edate) { Calc1->CalcB2(Edate); }});
}

}  // namespace app
