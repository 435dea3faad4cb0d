// The largest yen amount the program takes on one line: typed into a voucher or the cash
// book, or read from an import. Every book prints amounts up to it, and the totals a year
// of such amounts reaches, whole; entry and imports refuse what lies past it.
#pragma once

namespace app {

// 12 digits, just under one trillion yen: the widest figure the amount boxes and the
// printed columns are sized for.
inline constexpr int MaxAmountDigits = 12;
inline constexpr double MaxAmount = 999'999'999'999.0;

}  // namespace app
