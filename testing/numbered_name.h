// A name made of a prefix and a number ("P7", "F126"), as tests name the rows, fields and
// users they make by the dozen. It is built by appending: GCC 12 at -O3 takes the shorter
// `"P" + std::to_string(7)` (an insert at the front of the new string) for an overlapping
// copy and warns -Wrestrict in the optimised build.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

inline std::string NumberedName(std::string_view Prefix, long long Number) {
  std::string name(Prefix);
  name += std::to_string(Number);
  return name;
}

}  // namespace testing_support
