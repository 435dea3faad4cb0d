// Feeds a fuzz target's entry function every saved input under the folders (or files) it
// is given, one after another, as libFuzzer would; a fault ends the program the way it
// ends the fuzzer (a sanitizer report, a trap or an escaped exception). A missing folder
// holds no inputs; sub-folders are not entered (regressions/<target>/open/ keeps the
// inputs of faults that are still open, which the suite cannot replay yet).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

// One input may use at most this much memory, as the fuzzer's limits allow it: an input
// that makes the engine allocate more is a fault (a size taken from the input unchecked).
constexpr size_t kMemoryLimitMb = 1024;

#if defined(__SANITIZE_ADDRESS__)
#define MORVIX_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVIX_REPLAY_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define MORVIX_REPLAY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVIX_REPLAY_TSAN 1
#endif
#endif

#ifdef MORVIX_REPLAY_ASAN
// The sanitizer reports an allocation past the limit as an error of its own.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=1024:allocator_may_return_null=0";
}
#endif
#ifdef MORVIX_REPLAY_TSAN
// The same for the race detector, whose runtime maps far more than a data limit would
// leave it: with one it cannot even start. Qt's libraries, which it cannot see into, are
// left unchecked as in the test programs.
extern "C" const char* __tsan_default_options() {
  return "max_allocation_size_mb=1024:allocator_may_return_null=0:ignore_noninstrumented_modules=1";
}
#endif

namespace {

// Without the sanitizer the limit is the process's data limit; a larger allocation then
// fails with std::bad_alloc, which no target catches.
void LimitMemory() {
#if !defined(MORVIX_REPLAY_ASAN) && !defined(MORVIX_REPLAY_TSAN)
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = rlim_t(kMemoryLimitMb + 512) << 20;
  setrlimit(RLIMIT_DATA, &limit);
#endif
}

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path& Place) {
  std::vector<std::filesystem::path> inputs;
  std::error_code ec;
  if (std::filesystem::is_regular_file(Place, ec)) {
    inputs.push_back(Place);
  } else if (std::filesystem::is_directory(Place, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(Place))
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
        inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  LimitMemory();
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
