// What copies of table files need of compression: a whole buffer packed at a level and
// unpacked again, every failure raised as an engine error (15001 packing, 15002
// unpacking). The compression hooks of the crypto folder implement it; the operating-system
// layer only calls it, so that it needs nothing above itself.
#pragma once

#include <array>
#include <cstdint>

namespace kolvex {

class TKOLVEXFileCompression {
 public:
  virtual ~TKOLVEXFileCompression() = default;
  // Output buffers are allocated with std::malloc and belong to the caller.
  virtual void Compress(const void* InBuffer, int32_t InBytes, uint8_t Level, void*& OutBuffer,
                        int32_t& OutBytes) const = 0;
  virtual void Decompress(const void* InBuffer, int32_t InBytes, void*& OutBuffer,
                          int32_t& OutBytes) const = 0;
};

// The 16 bytes a compressed copy starts with: the MD5 digest of the 11 bytes "KOLVEX_COMP".
inline constexpr std::array<uint8_t, 16> CompressedCopyMarker = {
    0xc0, 0xea, 0x7a, 0xb0, 0x92, 0xe6, 0xa7, 0x83, 0x59, 0xba, 0x6f, 0x3f, 0xba, 0x4c, 0x34, 0xef};

}  // namespace kolvex
