// Journal entry's forms by name.
#include "app/journal/JournalForms.h"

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

void RegisterJournalForms() {
  RegisterFormOf<TInput3>("TInput3");
  RegisterFormOf<Tinput4>("Tinput4");
  RegisterVoucherTransferForms();
  // The department import checks the vouchers it brings in as every other way in does.
  SetDepartmentJournalCheck(CheckFolderVouchers);
  RegisterFormOf<TShiwakeMem3>("TShiwakeMem3");
  RegisterFormOf<TInput_Work3>("TInput_Work3");
  RegisterFormOf<Ttekiyou>("Ttekiyou");
  // The voucher form's pickers, made when it is prepared and kept while it is open.
  RegisterFormOf<Thojo_SEL>("Thojo_SEL");
  RegisterFormOf<Tkamoku_SEL>("Tkamoku_SEL");
  RegisterFormOf<TWKTBL0>("TWKTBL0");
  RegisterFormOf<TWKTBL1>("TWKTBL1");
  RegisterFormOf<TBumon_SEL>("TBumon_SEL");
  RegisterFormOf<Tcyosyosettei>("Tcyosyosettei");
  RegisterFormOf<TInput_Work2>("TInput_Work2");
  RegisterFormOf<TInput3Pform>("TInput3Pform");
  RegisterFormOf<TInput3Pform2>("TInput3Pform2");
}

}  // namespace app
