// The voucher CSV exchange and transfer windows' factories.
#include "app/journal/VoucherTransferForms.h"

#include "app/core/FormRegistry.h"
#include "app/journal/U_CSV_Out.h"
#include "app/journal/U_CSV_denpyo.h"
#include "app/journal/U_denpyoReNo.h"
#include "app/journal/U_denpyo_Bhenkou.h"
#include "app/journal/U_denpyo_Load.h"

namespace app {

namespace {

template <class T>
void Register(const char* Name) {
  RegisterForm(Name, [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<T>(Owner); });
}

}  // namespace

void RegisterVoucherTransferForms() {
  Register<TCSV_Out>("TCSV_Out");
  Register<TCSV_denpyo>("TCSV_denpyo");
  Register<Tdenpyo_Load>("Tdenpyo_Load");
  Register<Tdenpyo_Bhenkou>("Tdenpyo_Bhenkou");
  Register<TdenpyoReNo>("TdenpyoReNo");
}

}  // namespace app
