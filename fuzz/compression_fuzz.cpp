// Compressed buffers as the engine reads them from backups, BLOBs and remote frames: an
// input is inflated through the built-in routine and through the engine's hooks (which
// turn every failure into one engine error); whatever inflates must deflate and inflate
// again to the same bytes, at the level the input's first byte picks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

// Inflates or deflates through Call and keeps the result (freed with std::free).
template <class CallT>
std::vector<uint8_t> Through(CallT Call) {
  void* out = nullptr;
  int32_t outBytes = -1;
  Call(out, outBytes);
  if (outBytes < 0 || (outBytes > 0 && out == nullptr)) __builtin_trap();
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outBytes);
  std::free(out);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  const int32_t size = int32_t(Size);
  std::vector<uint8_t> inflated;
  const bool refused = fuzz::Refused([&] {
    inflated = Through([&](void*& Out, int32_t& OutBytes) { DecompressBuffer(Data, size, Out, OutBytes); });
  });
  std::vector<uint8_t> hooked;
  const bool hookRefused = fuzz::Refused([&] {
    hooked = Through([&](void*& Out, int32_t& OutBytes) {
      GetCompressionHooks()->Decompress(Data, size, Out, OutBytes);
    });
  });
  // Both roads must agree on what the bytes are.
  if (refused != hookRefused || inflated != hooked) __builtin_trap();

  const uint8_t level = Size > 0 ? Data[0] % 10 : 6;
  const std::vector<uint8_t>& source = refused ? std::vector<uint8_t>(Data, Data + Size) : inflated;
  const std::vector<uint8_t> deflated = Through([&](void*& Out, int32_t& OutBytes) {
    CompressBuffer(source.empty() ? nullptr : source.data(), int32_t(source.size()), level, Out, OutBytes);
  });
  const std::vector<uint8_t> again = Through([&](void*& Out, int32_t& OutBytes) {
    DecompressBuffer(deflated.data(), int32_t(deflated.size()), Out, OutBytes);
  });
  if (again != source) __builtin_trap();
  return 0;
}
