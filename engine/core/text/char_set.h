// A set of 8-bit characters (256 bits), as the full-text parameters of a table hold it.
//
// Stored layout (32 bytes): bit (c mod 8) of byte (c div 8) stands for character c.
// Readers and writers of table headers copy the 32 bytes through Bytes()/FromBytes().
#pragma once

#include <array>
#include <cstdint>

namespace kolvex {

class TKOLVEXCharSet {
 public:
  constexpr TKOLVEXCharSet() = default;

  constexpr bool Contains(uint8_t C) const { return (FBits[C >> 3] >> (C & 7)) & 1; }
  constexpr void Include(uint8_t C) { FBits[C >> 3] = static_cast<uint8_t>(FBits[C >> 3] | (1u << (C & 7))); }
  constexpr void Exclude(uint8_t C) { FBits[C >> 3] = static_cast<uint8_t>(FBits[C >> 3] & ~(1u << (C & 7))); }
  // Includes every character from First to Last, both included.
  constexpr void IncludeRange(uint8_t First, uint8_t Last) {
    for (unsigned c = First; c <= Last; ++c) Include(static_cast<uint8_t>(c));
  }
  constexpr bool Empty() const {
    for (uint8_t b : FBits)
      if (b != 0) return false;
    return true;
  }
  constexpr bool operator==(const TKOLVEXCharSet&) const = default;

  const std::array<uint8_t, 32>& Bytes() const { return FBits; }
  static TKOLVEXCharSet FromBytes(const uint8_t* Bytes) {
    TKOLVEXCharSet s;
    for (int i = 0; i < 32; ++i) s.FBits[i] = Bytes[i];
    return s;
  }

 private:
  std::array<uint8_t, 32> FBits{};
};

}  // namespace kolvex
