// A dense bit array numbered from 1: the used slots of handle tables and the 256 bits
// of every sparse-bitmap node. No locking of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace kolvex {

class TKOLVEXBitmap {
 public:
  TKOLVEXBitmap() = default;

  int32_t BitCount() const { return FBitCount; }
  // Resizes to `Value` bits (negative counts as 0). Bits that come into range are 0,
  // also those cut off by an earlier shrink.
  void SetBitCount(int32_t Value);
  // Words allocated: the words in use rounded up to a multiple of 8.
  int32_t Capacity() const { return FCapacity; }

  // Value must lie in 1..BitCount.
  bool BitSet(int32_t Value) const {
    uint32_t i = static_cast<uint32_t>(Value - 1);
    return (FBitmap[i >> 5] >> (i & 31)) & 1u;
  }
  void SetBit(int32_t Value) {
    uint32_t i = static_cast<uint32_t>(Value - 1);
    FBitmap[i >> 5] |= 1u << (i & 31);
  }
  void ClearBit(int32_t Value) {
    uint32_t i = static_cast<uint32_t>(Value - 1);
    FBitmap[i >> 5] &= ~(1u << (i & 31));
  }

  // Sets bits From..To (clamped to 1..BitCount) a word at a time.
  void SetBitRange(int32_t From, int32_t To);

  int32_t TotalBitsSet() const;

  // Each moves Value to the nearest qualifying bit above (Next) or below (Prior) it and
  // answers true; false with Value unchanged when there is none within 1..BitCount.
  bool NextBitSet(int32_t& Value) const;
  bool NextBitClear(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitClear(int32_t& Value) const;
  // Walk over set bits, moving Value onto each and counting it into ResultValue; true as
  // soon as ResultValue reaches MaxBits, else at the end true when any bit was found.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  // Appends to Out[Count..Max) the set bits above Value, each plus Base, in order, up to
  // the first that would pass Limit: a walk over many bits a word at a time.
  void CollectSet(int32_t Value, int64_t Base, int64_t Limit, int32_t* Out, int32_t Max,
                  int32_t& Count) const;

  // Whole-set operations over bits 1..BitCount; Source should have the same BitCount
  // (bits Source lacks count as 0).
  void AndBits(const TKOLVEXBitmap& Source);
  void OrBits(const TKOLVEXBitmap& Source);
  void XorBits(const TKOLVEXBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TKOLVEXBitmap& Source);

 private:
  // Clears the bits of the last word above BitCount (the invariant every operation keeps).
  void ClearEdge();

  // Bit n is bit (n - 1) mod 32 of word (n - 1) div 32. FBitmap.size() == FCapacity.
  std::vector<uint32_t> FBitmap;
  int32_t FWordCount = 0;
  int32_t FCapacity = 0;
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;
  int32_t FEdgeBitCount = 0;
};

}  // namespace kolvex
