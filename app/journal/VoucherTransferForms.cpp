// The voucher CSV exchange and transfer windows' factories.
#include "app/journal/VoucherTransferForms.h"

#include "app/core/FormRegistry.h"
#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/U_denpyoReNo.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/U_denpyo_Load.h"

namespace app {

// Ties five window classes to their names so CreateRegisteredForm can make each from its string,
// and takes the same names out again.
void RegisterVoucherTransferForms() {
  RegisterFormOf<TCSV_Out>("TCSV_Out");
  RegisterFormOf<TCSV_denpyo>("TCSV_denpyo");
  RegisterFormOf<Tdenpyo_Load>("Tdenpyo_Load");
  RegisterFormOf<Tdenpyo_Bhenkou>("Tdenpyo_Bhenkou");
  RegisterFormOf<TdenpyoReNo>("TdenpyoReNo");
}

void UnregisterVoucherTransferForms() {
  // This list repeats the names registered above, so a window added there must be added here too
  // or it stays registered.
  for (const char* name : {"TCSV_Out", "TCSV_denpyo", "Tdenpyo_Load", "Tdenpyo_Bhenkou", "TdenpyoReNo"})
    UnregisterForm(name);
}

}  // namespace app
