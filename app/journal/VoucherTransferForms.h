// The voucher CSV exchange and transfer windows under their form class names, for the
// registration of the journal's forms at start-up (and for tests that open them by name).
#pragma once

namespace app {

// Registers TCSV_Out, TCSV_denpyo, Tdenpyo_Load, Tdenpyo_Bhenkou and TdenpyoReNo.
void RegisterVoucherTransferForms();
void UnregisterVoucherTransferForms();

}  // namespace app
