// The value an amount's text gives, worked out apart from the program's reading: a plain
// decimal (spaces around it, a sign, a yen sign and thousands separators aside) in ten
// thousandths of a yen, with integers only. None for a text that is no plain decimal, or
// that gives more than four decimals or more than the limit of a line's amount: an
// amount the importers take must have a value here, and it must be this value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::fuzz_amount {

inline std::optional<int64_t> ExactUnits(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  bool negative = false;
  for (int round = 0; round < 2; ++round) {
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
      negative = Text.front() == '-';
      Text.remove_prefix(1);
    }
    for (std::string_view yen : {std::string_view("\xC2\xA5"), std::string_view("\xEF\xBF\xA5"), std::string_view("\\")})
      if (Text.starts_with(yen)) {
        Text.remove_prefix(yen.size());
        break;
      }
  }
  __int128 units = 0;
  int decimals = -1;  // -1 before the point
  bool digit = false;
  for (char c : Text) {
    if (c == ',' && decimals < 0) continue;
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digit = true;
    if (decimals >= 0 && ++decimals > 4) {
      if (c != '0') return std::nullopt;
      continue;
    }
    units = units * 10 + (c - '0');
    if (units > (__int128(1) << 100)) return std::nullopt;
  }
  if (!digit) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) units *= 10;
  if (units > __int128(999'999'999'999) * 10000) return std::nullopt;
  return static_cast<int64_t>(negative ? -units : units);
}

}  // namespace app::fuzz_amount
