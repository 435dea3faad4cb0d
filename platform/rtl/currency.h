// The currency value: a signed 64-bit integer holding the amount times 10,000, so that
// four decimal places are exact. Money columns and currency fields carry it.
#pragma once

#include <compare>
#include <cstdint>

namespace rtl {

struct Currency {
  int64_t Value = 0;  // the amount × 10,000

  static constexpr int64_t Scale = 10000;

  double ToDouble() const { return static_cast<double>(Value) / Scale; }
  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

}  // namespace rtl
