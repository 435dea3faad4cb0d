// Journal entry's forms by name.
#include "app/journal/JournalForms.h"

#include <vector>

#include "app/core/FormRegistry.h"
#include "app/core/U_BumonInOut.h"
#include "app/core/U_Bumon_SEL.h"
#include "app/core/U_hojo_SEL.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/journal/U_Input3.h"
#include "app/journal/U_Input_Work2.h"
#include "app/journal/U_Input3Pform.h"
#include "app/journal/U_Input3Pform2.h"
#include "app/journal/U_Input_Work3.h"
#include "app/journal/U_ShiwakeMem3.h"
#include "app/journal/U_WKTBL0.h"
#include "app/journal/U_WKTBL1.h"
#include "app/journal/U_input4.h"
#include "app/journal/U_cyosyosettei.h"
#include "app/journal/U_tekiyou.h"
#include "app/journal/VoucherImport.h"
#include "app/journal/VoucherTransferForms.h"

namespace app {

namespace {

struct TNamedForm {
  const char* Name;
  TFormFactory Factory;
};

template <class T>
TNamedForm Named(const char* Name) {
  // The lambda captures nothing, so the table holds only the means to make a form. No window
  // exists until the registry calls the factory with an owner.
  return {Name, [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<T>(Owner); }};
}

// Registering and unregistering both walk this one list, so a form added here is also taken out
// again. The list is built on the first call and lives until the program ends. The string is what
// callers look a form up by, and nothing ties it to the template argument, so the two must be kept
// alike by hand.
const std::vector<TNamedForm>& JournalFormTable() {
  static const std::vector<TNamedForm> forms = {
      Named<TInput3>("TInput3"),
      Named<Tinput4>("Tinput4"),
      Named<TShiwakeMem3>("TShiwakeMem3"),
      Named<TInput_Work3>("TInput_Work3"),
      Named<Ttekiyou>("Ttekiyou"),
      // The voucher form's pickers, made when it is prepared and kept while it is open.
      Named<Thojo_SEL>("Thojo_SEL"),
      Named<Tkamoku_SEL>("Tkamoku_SEL"),
      Named<TWKTBL0>("TWKTBL0"),
      Named<TWKTBL1>("TWKTBL1"),
      Named<TBumon_SEL>("TBumon_SEL"),
      Named<Tcyosyosettei>("Tcyosyosettei"),
      Named<TInput_Work2>("TInput_Work2"),
      Named<TInput3Pform>("TInput3Pform"),
      Named<TInput3Pform2>("TInput3Pform2"),
  };
  return forms;
}

}  // namespace

void RegisterJournalForms() {
  for (const TNamedForm& f : JournalFormTable()) RegisterForm(f.Name, f.Factory);
  RegisterVoucherTransferForms();
  // The department import checks the vouchers it brings in as every other way in does.
  SetDepartmentJournalCheck(CheckFolderVouchers);
}

// Mirrors RegisterJournalForms step by step; whatever is added there needs its counterpart here.
void UnregisterJournalForms() {
  for (const TNamedForm& f : JournalFormTable()) UnregisterForm(f.Name);
  UnregisterVoucherTransferForms();
  // Clears the hook, so the department import no longer holds a pointer to CheckFolderVouchers
  // once these forms are gone.
  SetDepartmentJournalCheck(nullptr);
}

}  // namespace app
