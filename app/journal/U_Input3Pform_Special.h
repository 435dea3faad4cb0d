// The voucher print's layouts that another unit provides: cash-in/cash-out/transfer
// vouchers (6), with the budget block (8), and the request form (9).
#pragma once

namespace report {
class TReport;
}

namespace app {

// Registers the layouts with the voucher print dialog's layout hook.
void RegisterSpecialPformLayouts();

// The report a special layout is showing, while its preview is open; null otherwise.
report::TReport* ShownSpecialReport();

}  // namespace app
