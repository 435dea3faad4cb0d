// A whole file's bytes as a string, for tests that compare files before and after.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
