// The blocks a cache holds, found by block number: an open-addressing table of numbers and
// the buffers it owns, probed linearly and kept at most half full. A look-up, hit or miss,
// mostly reads one slot: no node to follow, nothing allocated per block. Block numbers
// start at 1; a slot numbered 0 is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kolvex {

template <typename T>
class TBlockTable {
 public:
  // The owned buffer of Number, or null.
  T* Find(int32_t Number) const {
    if (FCount == 0 || Number <= 0) return nullptr;
    for (size_t i = Home(Number);; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (s.Number == Number) return s.Buffer.get();
      if (s.Number == 0) return nullptr;
    }
  }

  // Takes Buffer under Number; false, leaving Buffer with the caller, when Number is
  // there already or not a block number.
  bool Insert(int32_t Number, std::unique_ptr<T>& Buffer) {
    if (Number <= 0) return false;
    if ((FCount + 1) * 2 > FSlots.size()) Rehash(std::max<size_t>(16, FSlots.size() * 2));
    size_t i = Home(Number);
    for (; FSlots[i].Number != 0; i = (i + 1) & FMask)
      if (FSlots[i].Number == Number) return false;
    FSlots[i].Number = Number;
    FSlots[i].Buffer = std::move(Buffer);
    ++FCount;
    return true;
  }

  // Takes Number's buffer out of the table; null when it is not there.
  std::unique_ptr<T> Extract(int32_t Number) {
    if (FCount == 0 || Number <= 0) return nullptr;
    size_t i = Home(Number);
    for (; FSlots[i].Number != Number; i = (i + 1) & FMask)
      if (FSlots[i].Number == 0) return nullptr;
    std::unique_ptr<T> taken = std::move(FSlots[i].Buffer);
    --FCount;
    // Later entries of the probe run move back into the hole unless their home lies
    // cyclically after it, so that every entry stays reachable from its home.
    for (size_t j = (i + 1) & FMask; FSlots[j].Number != 0; j = (j + 1) & FMask) {
      const size_t home = Home(FSlots[j].Number);
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      FSlots[i] = std::move(FSlots[j]);
      i = j;
    }
    FSlots[i].Number = 0;
    FSlots[i].Buffer.reset();
    return taken;
  }

  // Asks the processor to fetch Number's home slot: a caller that knows which number it
  // looks up next (the block after the one appended) hides that slot's memory latency.
  void Prefetch(int32_t Number) const {
    if (!FSlots.empty() && Number > 0) __builtin_prefetch(&FSlots[Home(Number)]);
  }

  size_t Size() const { return FCount; }
  // Visit(Buffer) for every listed block, in no particular order.
  template <typename TVisit>
  void ForEach(TVisit&& Visit) const {
    if (FCount == 0) return;
    for (const TSlot& s : FSlots)
      if (s.Number != 0) Visit(s.Buffer.get());
  }

  // Frees every buffer; the slots stay for the blocks that come back.
  void Clear() {
    for (TSlot& s : FSlots) {
      s.Number = 0;
      s.Buffer.reset();
    }
    FCount = 0;
  }

  // Room for Count buffers without growing.
  void Reserve(size_t Count) {
    if (Count * 2 > FSlots.size()) Rehash(SlotsFor(Count));
  }

  // Gives back the slots of a table that held far more buffers than it does now (a
  // transaction's changed blocks after the commit), keeping room for Count.
  void Shrink(size_t Count) {
    const size_t wanted = SlotsFor(std::max(Count, FCount));
    if (FSlots.size() > wanted * 2) Rehash(wanted);
  }

 private:
  struct TSlot {
    int32_t Number = 0;
    std::unique_ptr<T> Buffer;
  };

  static size_t SlotsFor(size_t Count) {
    size_t slots = 16;
    while (slots < Count * 2) slots *= 2;
    return slots;
  }

  // Multiplicative hashing spreads runs of consecutive numbers and numbers a power of
  // two apart alike.
  size_t Home(int32_t Number) const {
    return size_t((uint64_t(uint32_t(Number)) * 0x9E3779B97F4A7C15ull) >> FShift) & FMask;
  }

  void Rehash(size_t Slots) {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots = std::vector<TSlot>(Slots);
    FMask = Slots - 1;
    int bits = 0;
    while ((size_t{1} << bits) < Slots) ++bits;
    FShift = 64 - bits;
    for (TSlot& s : old) {
      if (s.Number == 0) continue;
      size_t i = Home(s.Number);
      while (FSlots[i].Number != 0) i = (i + 1) & FMask;
      FSlots[i] = std::move(s);
    }
  }

  std::vector<TSlot> FSlots;
  size_t FCount = 0;
  size_t FMask = 0;
  int FShift = 63;
};

}  // namespace kolvex
