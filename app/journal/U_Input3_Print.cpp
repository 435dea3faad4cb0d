// The voucher form's print commands: the voucher print for a range, the single voucher
// on screen, and the journal book. Each hands the form's department to the dialog, shows
// it and brings the voucher back afterwards.
#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input3Pform.h"
#include "engine/components/table.h"
#include "platform/dataset/field.h"
#include "platform/rtl/int_text.h"
#include "platform/ui/edits.h"

namespace app {

namespace {

// Shows a dialog made for one use and releases it.
void ShowOnce(ui::TForm* Form) {
  try {
    Form->ShowModal();
  } catch (...) {
    Form->Release();
    throw;
  }
  Form->Release();
}

}  // namespace

void TInput3::Button5Click() {
  if (!SaveFirst()) return;
  BumonCode = FormBumonCode;
  BumonID = FormBumonID;
  RefreshSubAccountNames();
  RememberListPosition();
  ShowOnce(CreateRegisteredForm("TInput3Pform", this));
  RefreshAfterwards();
}

void TInput3::Button6Click() {
  // The department of the line under the grid's cursor; an empty one is a conversion
  // error, and nothing is printed.
  const std::string department = DenpyoWTB->FieldByName("flgT")->AsString();
  BumonID = rtl::StrToInt(department);
  BumonCode = department;
  RefreshSubAccountNames();
  RememberListPosition();
  ui::TForm* form = CreateRegisteredForm("TInput3Pform", this);
  if (auto* print = dynamic_cast<TInput3Pform*>(form)) {
    print->TanpyoF = true;
    print->TanpyoNo = EditEx1->Text();
  }
  ShowOnce(form);
  RefreshAfterwards();
}

void TInput3::Button8Click() {
  if (!SaveFirst()) return;
  ui::TForm* form = CreateRegisteredForm("TInput3Pform2", this);
  if (db::TDataSet* picker = AuxiliaryDataSet("Thojo_SEL", "Table1")) picker->Close();
  RememberListPosition();
  try {
    form->ShowModal();
    RefreshAfterwards();
  } catch (...) {
    form->Release();
    throw;
  }
  form->Release();
}

}  // namespace app
