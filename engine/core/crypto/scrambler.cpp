#include "engine/core/crypto/scrambler.h"

namespace kolvex {

void ScrambleBuffer(void* Buffer, uint32_t Length, uint8_t KeyLow, uint8_t KeyHigh) {
  // Every byte is scrambled, also when Length is a multiple of 65,536: stopping at the
  // low 16 bits of the length would leave such buffers in clear text.
  auto* p = static_cast<uint8_t*>(Buffer);
  uint8_t low = KeyLow, high = KeyHigh;
  for (uint32_t i = 0; i < Length; ++i) {
    p[i] = static_cast<uint8_t>(p[i] ^ low ^ high);
    ++low;
    --high;
  }
}

}  // namespace kolvex
