// The financial statements' period dialog.
#include "app/aggregate/U_kikan.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_Calc3.h"
#include "app/aggregate/U_calc5.h"
#include "app/aggregate/U_kikan1B.h"
#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Takes the period and options of the financial statements and runs the calculations behind them.
// FormActivate fills the controls from the stored settings, Button1Click notes the
// internal-transaction choice and hands Chain to the base class's Run, and Chain calls the
// calculation steps in a fixed order, ending with those of the edition. StoreSettings puts the
// choices back into the row they were loaded from.
Tkikan* kikan = nullptr;

Tkikan::Tkikan(db::TComponent* Owner) : TkikanBase(Owner, {"kikan", "集計期間", 1990, true, "Label1", false}) {
  Label1 = KishuLabel;
  RadioGroup3 = new ui::TRadioGroup(this);
  RadioGroup3->SetName("RadioGroup3");
  RadioGroup3->SetParent(this);
  RadioGroup3->SetCaption("内部取引仕訳");
  RadioGroup3->Items().Add("含む");
  RadioGroup3->Items().Add("除く");
  RadioGroup3->SetItemIndex(0);
  RadioGroup3->SetBounds(392, 112, 178, 92);
  RadioGroup3->SetVisible(false);

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("実    行");
  Button1->SetBounds(340, 242, 110, 32);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  SpinEdit3->OnExit = [this](db::TComponent*) { SpinEdit3Exit(); };

  SetTabOrders({RadioGroup3, Button1, BitBtn1});

  WireActivation([this] { FormActivate(); });
}

Tkikan::~Tkikan() {
  // Clears the global pointer just when it names this object, so destroying another instance
  // leaves it valid.
  if (kikan == this) kikan = nullptr;
}

void Tkikan::FormActivate() {
  FKdate = ShowFiscalStart();
  OpenHead();
  ShowHeadPeriod();
  if (tools::FindRegistRow(kKikanRegistID)) {
    const kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
    LoadIndex(*RadioGroup1, reg.FieldByName("P1")->AsInteger());
    LoadIndex(*RadioGroup2, reg.FieldByName("P2")->AsInteger());
    LoadIndex(*RadioGroup3, reg.FieldByName("P3")->AsInteger());
  }
  // Closed on both paths, whether a settings row was found or not.
  DM->RegTB->Close();
  RadioGroup3->SetVisible(EditionCode == "Brimex2" || EditionCode == "Dusorx4");
  SetActiveControl(SpinEdit1);
}

void Tkikan::SpinEdit3Exit() {
  rtl::TDateTime date;
  // For 31 April no date comes out, so the user is warned and put back into the day field.
  if (SpinDate(*SpinEdit1, *SpinEdit2, *SpinEdit3, date)) return;
  ui::MessageDlg(kBadPeriodDate, ui::mtWarning, ui::mbOKOnly);
  SpinEdit3->SetFocus();
}

void Tkikan::Button1Click() {
  naitori = RadioGroup3->ItemIndex() == 1;
  Run([this](rtl::TDateTime K, rtl::TDateTime S, rtl::TDateTime E) { Chain(K, S, E); });
}

void Tkikan::Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate) {
  // Sized for the longest path: a summary department with elimination takes 5 steps, another
  // department 4.
  StartBar(BumonKind <= 0 ? 5 : 4);
  Calc1->makeDenpyou();
  StepBar();
  if (BumonKind <= 0) {
    if (RadioGroup3->ItemIndex() == 1) {
      Calc5->naitoriDenpyou();
      StepBar();
    }
    // For a summary department the exclusion is passed to CreateTable and Calc1 gets false; for
    // other departments it is the other way round. Calc2 gets the choice in both cases.
    Calc1->CreateTable(RadioGroup3->ItemIndex() != 0);
    StepBar();
    Calc1->Calc1(Kdate, Sdate, Edate, false);
  } else {
    Calc1->CreateTable(false);
    StepBar();
    Calc1->Calc1(Kdate, Sdate, Edate, naitori);
  }
  StepBar();
  Calc1->Calc2(naitori);
  StepBar();
  Calc1->CalcC();
  ProgressBar1->SetPosition(0);
  if (EditionCode == "Pelnax4" || EditionCode == "Pelnax1") {
    Calc3->CalcC2();
  } else if (EditionCode == "Morvix2" || EditionCode == "Morvix1" || EditionCode == "Sovrax1" ||
             EditionCode == "Quilax1") {
    Calc3->CalcA();
    Calc3->CalcB();
    Calc3->CalcC();
  }
}

void Tkikan::StoreSettings() {
  // Tkikan1B uses the same row, so P1 to P3 set here also appear in that dialog; its P5 and S1 are
  // left alone.
  tools::EditRegistRow(kKikanRegistID);
  kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
  reg.FieldByName("ID")->SetAsInteger(kKikanRegistID);
  reg.FieldByName("P1")->SetAsInteger(RadioGroup1->ItemIndex());
  reg.FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
  reg.FieldByName("P3")->SetAsInteger(RadioGroup3->ItemIndex());
  PostSettingsRow(reg);
  reg.Close();
}

}  // namespace app
