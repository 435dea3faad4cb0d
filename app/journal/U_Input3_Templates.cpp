// The voucher form's templates command and its budget pop-up: the template form told the
// mode and shown, a copied template put on screen; the pop-up for one line's account.
#include "app/core/ProgramStart.h"
#include "app/core/U_DM.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work3.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"

namespace app {

void TInput3::BitBtn8Click() {
  // The form's own template form, made on first use and released with it.
  auto* templates = dynamic_cast<TShiwakeMem3*>(FindComponent("ShiwakeMem3"));
  if (templates == nullptr) templates = ui::TForm::Create<TShiwakeMem3>(this);
  const bool newMode = VoucherEntryFlag == 1;
  templates->shinki = VoucherEntryFlag;
  templates->BitBtn2->SetVisible(newMode);
  templates->BitBtn3->SetVisible(!newMode);
  templates->RadioGroup2->SetVisible(newMode);
  templates->Panel2->SetVisible(newMode && SNoPerBumon == 1);
  ui::TDBGrid& grid = *templates->DBGrid1;
  grid.SetReadOnly(newMode);
  if (newMode)
    grid.SetOptions(grid.Options() + ui::TDBGridOptions{ui::dgRowSelect} - ui::TDBGridOptions{ui::dgEditing});
  else
    grid.SetOptions(grid.Options() + ui::TDBGridOptions{ui::dgEditing} - ui::TDBGridOptions{ui::dgRowSelect});
  templates->ShowModal();

  if (TemplateCopied == 1 && newMode) {
    for (int k = 1; k <= VoucherLines && k < static_cast<int>(VoucherLineArray.size()); ++k) {
      TDenpyou3& e = VoucherLineArray[k];
      if (!e.LflgS.empty()) e.LflgF = e.LflgS;
      if (!e.RflgS.empty()) e.RflgF = e.RflgS;
    }
    FillWorkTable();
    ComboBox1->SetItemIndex(FormBumonID);
    ShowVoucherTotals();
  }
  if (Edit6->CanFocus()) Edit6->SetFocus();
}

void TInput3::ShowBudgetPopup(const std::string& Code) {
  // The pop-up the program made at start, or one of this form's own when there is none.
  auto* popup = dynamic_cast<TInput_Work3*>(StartForm("TInput_Work3"));
  if (popup == nullptr) popup = dynamic_cast<TInput_Work3*>(FindComponent("Input_Work3"));
  if (popup == nullptr) popup = ui::TForm::Create<TInput_Work3>(this);
  popup->keyCode = Code;
  popup->BumonNo =
      VoucherEntryFlag == 1 ? BumonID : DenpyoWTB->Active() ? DenpyoWTB->FieldByName("flgT")->AsInteger() : 0;
  popup->ShowModal();
}

}  // namespace app
