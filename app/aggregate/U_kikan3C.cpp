// The department breakdown's period dialog.
#include "app/aggregate/U_kikan3C.h"

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/U_calc5.h"
#include "app/core/U_DM.h"
#include "app/journal/ToolForms.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/date_time.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

// Adds the breakdown's own choices to the shared period controls, reloads the last ones on
// activation and runs the breakdown steps. Button1Click copies the choices and hands Chain to the
// base Run, which checks the dates, posts them into head and calls back RunStarted, RunKdate and
// then Chain. Closing the dialog, after a run or a cancel, leads through the base FormClose to
// StoreSettings, which writes the row FormActivate reads next time.
Tkikan3C* kikan3C = nullptr;

Tkikan3C::Tkikan3C(db::TComponent* Owner)
    : TkikanBase(Owner, {"kikan3C", "部門集計", 1, false, "Label1", false}) {
  Label1 = KishuLabel;
  auto group = [this](const char* name, const char* caption, std::initializer_list<const char*> items, int left,
                      int top, int width) {
    auto* g = new ui::TRadioGroup(this);
    g->SetName(name);
    g->SetParent(this);
    g->SetCaption(caption);
    for (const char* i : items) g->Items().Add(i);
    g->SetItemIndex(0);
    g->SetBounds(left, top, width, 92);
    return g;
  };
  RadioGroup3 = group("RadioGroup3", "集計金額の選択", {"残高合計（通常）", "指定期間残高"}, 392, 112, 178);
  RadioGroup4 = group("RadioGroup4", "内部取引消去を", {"する", "しない"}, 16, 284, 200);
  RadioGroup4->SetHeight(72);
  // Hiding the group does not take it out of the run: Button1Click reads its index either way, so
  // where it stays hidden on item 0 the run eliminates.
  RadioGroup4->SetVisible(false);
  RadioGroup5 = group("RadioGroup5", "FlgH=999の科目の出力", {"する", "しない"}, 224, 284, 346);
  RadioGroup5->SetColumns(2);
  RadioGroup5->SetHeight(72);
  RadioGroup5->SetVisible(false);

  ProgressBar2 = new ui::TProgressBar(this);
  ProgressBar2->SetName("ProgressBar2");
  ProgressBar2->SetParent(this);
  ProgressBar2->SetBounds(16, 232, 554, 8);
  ProgressBar2->SetPosition(0);

  Button1 = new ui::TButton(this);
  Button1->SetName("Button1");
  Button1->SetParent(this);
  Button1->SetCaption("実    行");
  Button1->SetBounds(340, 242, 110, 32);
  Button1->OnClick = [this](db::TComponent*) { Button1Click(); };
  SetHeight(380);

  SetTabOrders({RadioGroup3, RadioGroup4, RadioGroup5, Button1, BitBtn1});

  WireActivation([this] { FormActivate(); });
}

Tkikan3C::~Tkikan3C() {
  if (kikan3C == this) kikan3C = nullptr;
}

void Tkikan3C::FormActivate() {
  RadioGroup5->SetVisible(EditionCode == "Lunetx2");
  // Without a stored row the groups keep the items they have. RadioGroup4 is neither stored nor
  // loaded, so its choice lasts only as long as the form object.
  if (tools::FindRegistRow(kKikan3CRegistID)) {
    const kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
    LoadIndex(*RadioGroup1, reg.FieldByName("P1")->AsInteger());
    LoadIndex(*RadioGroup2, reg.FieldByName("P2")->AsInteger());
    LoadIndex(*RadioGroup3, reg.FieldByName("P3")->AsInteger());
    LoadIndex(*RadioGroup5, reg.FieldByName("P5")->AsInteger());
  }
  DM->RegTB->Close();
  FKdate = ShowFiscalStart();
  OpenHead();
  // The period shown comes from head, not from the P11 to P16 that StoreSettings writes.
  ShowHeadPeriod();
  ProgressBar1->SetPosition(0);
  RadioGroup4->SetVisible(EditionCode == "Brimex2" || EditionCode == "Dusorx4");
  SetActiveControl(SpinEdit1);
}

void Tkikan3C::check_Date() {
  rtl::EncodeDate(int(SpinEdit1->Value()), int(SpinEdit2->Value()), int(SpinEdit3->Value()));
  rtl::EncodeDate(int(SpinEdit4->Value()), int(SpinEdit5->Value()), int(SpinEdit6->Value()));
}

void Tkikan3C::Button1Click() {
  // Set before Run checks the dates, so it changes even when the period is refused.
  ShowFlgH999 = RadioGroup5->ItemIndex() == 0;
  // StepBar handles messages during the run and these groups stay enabled, so Chain works from
  // copies that a click in the middle cannot change.
  FAmount = RadioGroup3->ItemIndex();
  FElimination = RadioGroup4->ItemIndex();
  Run([this](rtl::TDateTime K, rtl::TDateTime S, rtl::TDateTime E) { Chain(K, S, E); });
}

void Tkikan3C::RunStarted() {
  // Starting at 1 of 6, the first five StepBar calls of Chain fill the bar; the sixth finds it
  // full and only processes messages.
  ProgressBar1->SetMax(6);
  ProgressBar1->SetPosition(1);
}

rtl::TDateTime Tkikan3C::RunKdate() { return DM->head->FieldByName("会計期首")->AsDateTime(); }

void Tkikan3C::Chain(rtl::TDateTime Kdate, rtl::TDateTime Sdate, rtl::TDateTime Edate) {
  // Item 0 is "する". The same flag goes to the table creation and to the posting, so the two agree.
  const bool elimination = FElimination == 0;
  Calc1->makeDenpyou();
  StepBar();
  Calc5->utiwakeCreateTable(FAmount, elimination);
  StepBar();
  Calc5->utiwakeCalc1(Kdate, Sdate, Edate, elimination, ProgressBar2);
  StepBar();
  Calc5->utiwakeCalc2();
  StepBar();
  Calc5->utiwakeCalc3();
  StepBar();
  Calc5->utiwakeZero();
  StepBar();
}

void Tkikan3C::StoreSettings() {
  tools::EditRegistRow(kKikan3CRegistID);
  kolvex::comp::TKOLVEXTable& reg = *DM->RegTB;
  reg.FieldByName("ID")->SetAsInteger(kKikan3CRegistID);
  reg.FieldByName("P1")->SetAsInteger(RadioGroup1->ItemIndex());
  reg.FieldByName("P2")->SetAsInteger(RadioGroup2->ItemIndex());
  reg.FieldByName("P3")->SetAsInteger(RadioGroup3->ItemIndex());
  reg.FieldByName("P5")->SetAsInteger(RadioGroup5->ItemIndex());
  ui::TSpinEdit* spins[] = {SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4, SpinEdit5, SpinEdit6};
  // The six spin edits go to P11 to P16 in order: a start of 2024/10/1 gives P11=2024, P12=10,
  // P13=1.
  for (int n = 0; n < 6; ++n)
    reg.FieldByName(std::string("P").append(std::to_string(11 + n)))->SetAsInteger(int(spins[n]->Value()));
  PostSettingsRow(reg);
  reg.Close();
}

}  // namespace app
