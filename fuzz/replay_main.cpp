// Feeds a fuzz target's entry function every saved input under the folders (or files) it
// is given, one after another, as libFuzzer would; a fault ends the program the way it
// ends the fuzzer (a sanitizer report, a trap or an escaped exception). A missing folder
// holds no inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path& Place) {
  std::vector<std::filesystem::path> inputs;
  std::error_code ec;
  if (std::filesystem::is_regular_file(Place, ec)) {
    inputs.push_back(Place);
  } else if (std::filesystem::is_directory(Place, ec)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Place))
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
        inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& path : InputsUnder(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
      // A copy of exactly the input's size, so that a read past its end is caught.
      std::vector<uint8_t> exact(bytes);
      exact.shrink_to_fit();
      static const uint8_t kNone = 0;
      LLVMFuzzerTestOneInput(exact.empty() ? &kNone : exact.data(), exact.size());
      ++count;
    }
  }
  std::printf("%zu inputs replayed without a fault\n", count);
  return 0;
}
