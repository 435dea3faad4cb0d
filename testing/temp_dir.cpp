// A temporary folder for one test, removed with everything in it afterwards.
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  // What the program keeps beside a data folder goes too: a repair copies the folder as it
  // was to "<folder>_修復前_<stamp>" next to it. The folder's random name makes the prefix
  // its own.
  const std::string prefix = path_.filename().string() + "_";
  std::vector<std::filesystem::path> beside;
  for (const auto& e : std::filesystem::directory_iterator(path_.parent_path(), ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) beside.push_back(e.path());
  for (const auto& p : beside) std::filesystem::remove_all(p, ec);
}

}  // namespace testing_support
