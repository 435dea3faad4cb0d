// The dense bit array (see bitmap.h). Searches and counts go word by word: words of 0
// (or all ones) are skipped in one step and the bits of the others found with bit scans.
// Invariant: every bit of the last word in use above BitCount, and every word beyond the
// words in use, is 0.
#include "engine/core/storage/bitmap.h"

#include <algorithm>
#include <bit>

namespace kolvex {
namespace {

// Bits at and above `bit` (0..31) of a word.
inline uint32_t FromBit(int32_t bit) { return ~0u << bit; }
// Bits at and below `bit` (0..31) of a word.
inline uint32_t UpToBit(int32_t bit) { return bit == 31 ? ~0u : (1u << (bit + 1)) - 1u; }

}  // namespace

void TKOLVEXBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  int32_t old_words = FWordCount;
  FBitCount = Value;
  FEdgeBitCount = Value % 32;
  FWordCount = static_cast<int32_t>((static_cast<int64_t>(Value) + 31) / 32);
  FAllocatedBitCount = FWordCount * 32;
  FCapacity = (FWordCount + 7) / 8 * 8;
  FBitmap.resize(static_cast<size_t>(FCapacity), 0u);
  // Words given up by a shrink are zeroed, so a later growth finds them clear.
  for (int32_t w = FWordCount; w < std::min(old_words, FCapacity); ++w) FBitmap[w] = 0;
  ClearEdge();
}

void TKOLVEXBitmap::ClearEdge() {
  if (FEdgeBitCount > 0) FBitmap[FWordCount - 1] &= ~FromBit(FEdgeBitCount);
}

void TKOLVEXBitmap::SetBitRange(int32_t From, int32_t To) {
  const int64_t first = std::max<int64_t>(From, 1) - 1;  // 0-based
  const int64_t last = std::min<int64_t>(To, FBitCount) - 1;
  if (first > last) return;
  const auto w0 = static_cast<int32_t>(first >> 5), w1 = static_cast<int32_t>(last >> 5);
  const uint32_t head = FromBit(static_cast<int32_t>(first & 31));
  const uint32_t tail = UpToBit(static_cast<int32_t>(last & 31));
  if (w0 == w1) {
    FBitmap[w0] |= head & tail;
    return;
  }
  FBitmap[w0] |= head;
  std::fill(FBitmap.begin() + w0 + 1, FBitmap.begin() + w1, ~0u);
  FBitmap[w1] |= tail;
}

int32_t TKOLVEXBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t w = 0; w < FWordCount; ++w) total += std::popcount(FBitmap[w]);
  return total;
}

bool TKOLVEXBitmap::NextBitSet(int32_t& Value) const {
  int64_t start = std::max<int64_t>(Value, 0);  // 0-based index of the first bit to test
  if (start + 1 > FBitCount) return false;
  int32_t w = static_cast<int32_t>(start >> 5);
  uint32_t word = FBitmap[w] & FromBit(static_cast<int32_t>(start & 31));
  for (;;) {
    if (word != 0) {
      Value = w * 32 + std::countr_zero(word) + 1;
      return true;
    }
    if (++w >= FWordCount) return false;
    word = FBitmap[w];
  }
}

void TKOLVEXBitmap::CollectSet(int32_t Value, int64_t Base, int64_t Limit, int32_t* Out, int32_t Max,
                               int32_t& Count) const {
  const int64_t start = std::max<int64_t>(Value, 0);  // 0-based index of the first bit to test
  if (start + 1 > FBitCount) return;
  int32_t w = static_cast<int32_t>(start >> 5);
  uint32_t word = FBitmap[w] & FromBit(static_cast<int32_t>(start & 31));
  for (;;) {
    // A word of 32 members (a table without holes) in one go.
    if (word == ~0u && Max - Count >= 32 && Base + int64_t(w) * 32 + 32 <= Limit) {
      const auto first = static_cast<int32_t>(Base + int64_t(w) * 32 + 1);
      for (int32_t b = 0; b < 32; ++b) Out[Count + b] = first + b;
      Count += 32;
      word = 0;
    }
    while (word != 0) {
      if (Count >= Max) return;
      const int64_t n = Base + int64_t(w) * 32 + std::countr_zero(word) + 1;
      if (n > Limit) return;
      Out[Count++] = static_cast<int32_t>(n);
      word &= word - 1;
    }
    if (++w >= FWordCount) return;
    word = FBitmap[w];
  }
}

bool TKOLVEXBitmap::NextBitClear(int32_t& Value) const {
  int64_t start = std::max<int64_t>(Value, 0);
  if (start + 1 > FBitCount) return false;
  int32_t w = static_cast<int32_t>(start >> 5);
  uint32_t word = ~FBitmap[w] & FromBit(static_cast<int32_t>(start & 31));
  for (;;) {
    if (word != 0) {
      int32_t found = w * 32 + std::countr_zero(word) + 1;
      if (found > FBitCount) return false;  // the zeros above the edge do not count
      Value = found;
      return true;
    }
    if (++w >= FWordCount) return false;
    word = ~FBitmap[w];
  }
}

bool TKOLVEXBitmap::PriorBitSet(int32_t& Value) const {
  int64_t last = std::min<int64_t>(static_cast<int64_t>(Value) - 1, FBitCount);
  if (last < 1) return false;
  int64_t index = last - 1;
  int32_t w = static_cast<int32_t>(index >> 5);
  uint32_t word = FBitmap[w] & UpToBit(static_cast<int32_t>(index & 31));
  for (;;) {
    if (word != 0) {
      Value = w * 32 + (31 - std::countl_zero(word)) + 1;
      return true;
    }
    if (--w < 0) return false;
    word = FBitmap[w];
  }
}

bool TKOLVEXBitmap::PriorBitClear(int32_t& Value) const {
  int64_t last = std::min<int64_t>(static_cast<int64_t>(Value) - 1, FBitCount);
  if (last < 1) return false;
  int64_t index = last - 1;
  int32_t w = static_cast<int32_t>(index >> 5);
  uint32_t word = ~FBitmap[w] & UpToBit(static_cast<int32_t>(index & 31));
  for (;;) {
    if (word != 0) {
      Value = w * 32 + (31 - std::countl_zero(word)) + 1;
      return true;
    }
    if (--w < 0) return false;
    word = ~FBitmap[w];
  }
}

bool TKOLVEXBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool found = false;
  int32_t v = Value;
  while (NextBitSet(v)) {
    Value = v;
    found = true;
    if (++ResultValue >= MaxBits) return true;
  }
  return found;
}

bool TKOLVEXBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool found = false;
  int32_t v = Value;
  while (PriorBitSet(v)) {
    Value = v;
    found = true;
    if (++ResultValue >= MaxBits) return true;
  }
  return found;
}

void TKOLVEXBitmap::AndBits(const TKOLVEXBitmap& Source) {
  for (int32_t w = 0; w < FWordCount; ++w) FBitmap[w] &= w < Source.FWordCount ? Source.FBitmap[w] : 0u;
}

void TKOLVEXBitmap::OrBits(const TKOLVEXBitmap& Source) {
  int32_t n = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < n; ++w) FBitmap[w] |= Source.FBitmap[w];
  ClearEdge();
}

void TKOLVEXBitmap::XorBits(const TKOLVEXBitmap& Source) {
  int32_t n = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < n; ++w) FBitmap[w] ^= Source.FBitmap[w];
  ClearEdge();
}

void TKOLVEXBitmap::NotBits() {
  for (int32_t w = 0; w < FWordCount; ++w) FBitmap[w] = ~FBitmap[w];
  ClearEdge();
}

void TKOLVEXBitmap::ClearBits() { std::fill(FBitmap.begin(), FBitmap.end(), 0u); }

void TKOLVEXBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, ~0u);
  ClearEdge();
}

void TKOLVEXBitmap::Assign(const TKOLVEXBitmap& Source) {
  if (&Source == this) return;
  SetBitCount(Source.FBitCount);
  std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

}  // namespace kolvex
