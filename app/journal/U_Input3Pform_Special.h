// The voucher print's layouts that another unit provides: cash-in/cash-out/transfer
// vouchers (6), with the budget block (8), and the request form (9).
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/date_time.h"

namespace report {
class TReport;
}

namespace app {

// Registers the layouts with the voucher print dialog's layout hook.
void RegisterSpecialPformLayouts();

// The report a special layout is showing, while its preview is open; null otherwise.
report::TReport* ShownSpecialReport();

// ---- the request form's level names and year

// One row of the year chart, in code order.
struct TRequestChartRow {
  std::string Code, Name;
  int FlgA = 0, FlgE = 0;
};

// The level names the request form prints for debit account Code: moku the account (for
// a 節 account, FlgE 1, the name of the nearest 目 above it, setu its own), kou the
// nearest 項 (FlgA 2) and kan the 款 (FlgA 3) above it, walking back from the account
// until the 款 or the chart's first row. Names without blanks and without the text up to
// a "／". An account not in the chart leaves every name empty.
struct TRequestNames {
  std::string kan, kan1, kou, moku, moku1, setu;
};
TRequestNames RequestLevelNames(const std::vector<TRequestChartRow>& Chart, const std::string& Code);

// The request form's fiscal year, "令和6年度": the era and year of the calendar year in
// which FiscalStart lies.
std::string RequestFiscalYearText(rtl::TDateTime FiscalStart);

}  // namespace app
