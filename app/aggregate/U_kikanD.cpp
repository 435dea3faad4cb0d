// The monthly tables' period dialog.
#include "app/aggregate/U_kikanD.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Takes a period from the user and builds the monthly tables for the current department.
// Activation refills the period with the day checks muted; the run button hands the base class's
// Run two callbacks, one that may refuse the period and one that does the work. The refusal
// measures against the fiscal-year start read on activation, so that has to come first.
TkikanD* kikanD = nullptr;

TkikanD::TkikanD(db::TComponent* Owner) : TkikanBase(Owner, {"kikanD", "集計期間", 1990, true, "Label1", false}) {
  Label1 = KishuLabel;
  RadioGroup3 = new ui::TRadioGroup(this);
  RadioGroup3->SetName("RadioGroup3");
  RadioGroup3->SetParent(this);
  RadioGroup3->SetCaption("内部取引消去");
  RadioGroup3->Items().Add("する");
  RadioGroup3->Items().Add("しない");
  // Chain reads this index even while the group is hidden, so the default of 1 means no
  // elimination.
  RadioGroup3->SetItemIndex(1);
  RadioGroup3->SetBounds(392, 112, 178, 92);
  RadioGroup3->SetVisible(false);

  Button2 = new ui::TButton(this);
  Button2->SetName("Button2");
  Button2->SetParent(this);
  Button2->SetCaption("実    行");
  Button2->SetBounds(340, 242, 110, 32);
  Button2->OnClick = [this](db::TComponent*) { Button2Click(); };
  SpinEdit3->OnChange = [this](db::TComponent*) { check_Date(); };
  SpinEdit6->OnChange = [this](db::TComponent*) { check_Date(); };

  SetTabOrders({RadioGroup3, Button2, BitBtn1});

  WireActivation([this] { FormActivate(); });
}

TkikanD::~TkikanD() {
  // Destroying a second instance must not clear the global pointer to the first.
  if (kikanD == this) kikanD = nullptr;
}

void TkikanD::FormActivate() {
  ProgressBar1->SetPosition(0);
  FKdate = ShowFiscalStart();
  OpenHead();
  // The spin edits pass through dates that cannot be while they are filled one by one.
  FFilling = true;
  try {
    ShowStart(FKdate);
    ShowEnd(DM->head->FieldByName("至期日")->AsDateTime());
  } catch (...) {
    // Left set, the flag would keep check_Date silent after a failed fill.
    FFilling = false;
    throw;
  }
  FFilling = false;
  RadioGroup3->SetVisible(EditionCode == "Brimex2" || EditionCode == "Dusorx4");
  SetActiveControl(SpinEdit1);
}

void TkikanD::check_Date() {
  if (FFilling) return;
  // Called only for the exception an impossible date raises, such as 30 February; the result is
  // dropped.
  rtl::EncodeDate(int(SpinEdit1->Value()), int(SpinEdit2->Value()), int(SpinEdit3->Value()));
  rtl::EncodeDate(int(SpinEdit4->Value()), int(SpinEdit5->Value()), int(SpinEdit6->Value()));
}

bool TkikanD::RefusePeriod(rtl::TDateTime Sdate, rtl::TDateTime Edate) {
  // With a fiscal start of 2024-04-01, an end of 2025-04-30 or a start of 2024-03-31 is refused.
  if (TCalc5::tukibetuPeriodOK(Sdate, Edate, FKdate)) return false;
  ui::MessageDlg(TCalc5::kTukibetuPeriodMessage, ui::mtWarning, ui::mbOKOnly);
  return true;
}

void TkikanD::Button2Click() {
  Run([this](rtl::TDateTime K, rtl::TDateTime S, rtl::TDateTime E) { Chain(K, S, E); },
      [this](rtl::TDateTime S, rtl::TDateTime E) { return RefusePeriod(S, E); });
}

void TkikanD::Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate) {
  // The fifth step is the elimination, which only departments with BumonKind 0 or below can have.
  StartBar(BumonKind <= 0 ? 5 : 4);
  Calc1->makeDenpyou();
  StepBar();
  if (BumonKind <= 0 && RadioGroup3->ItemIndex() == 0) {
    Calc5->naitoriDenpyou();
    StepBar();
  }
  Calc1->CreateTable(false);
  StepBar();
  Calc1->Calc1(Kdate, Sdate, Edate, false);
  StepBar();
  Calc1->Calc2(false);
  StepBar();
  Calc1->CalcC();
  ProgressBar1->SetPosition(0);
  // The fiscal start goes last here but first in Calc1; all three share one type, so a swap would
  // still compile.
  Calc5->tukibetuCreateTB2(Sdate, Edate, Kdate);
}

}  // namespace app
