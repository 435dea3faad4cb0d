// The currency value: a signed 64-bit integer holding the amount times 10,000, so that
// four decimal places are exact. Money columns and currency fields carry it.
#pragma once

#include <compare>
#include <cstdint>

namespace rtl {

struct Currency {
  int64_t Value = 0;  // the amount × 10,000

  static constexpr int64_t Scale = 10000;

  // Whole units and the fraction apart: a whole amount comes out exact (a double holds
  // every integer to 2^53), where the 64-bit value scaled at once would lose its last
  // yen past 9×10^14 / 2^53 × 10,000.
  double ToDouble() const {
    return static_cast<double>(Value / Scale) + static_cast<double>(Value % Scale) / Scale;
  }
  // The largest amount a value holds, in whole units (922,337,203,685,477).
  static constexpr int64_t MaxUnits = INT64_MAX / Scale;
  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

}  // namespace rtl
