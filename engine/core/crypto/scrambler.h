// The rolling XOR the engine scrambles small stored pieces with.
#pragma once

#include <cstdint>

namespace kolvex {

// The key of every scrambled piece this engine writes; low byte and high byte are the
// two key bytes ScrambleBuffer takes.
inline constexpr uint16_t KOLVEXScrambleKey = 0xA55C;
inline constexpr uint8_t KOLVEXScrambleKeyLow = KOLVEXScrambleKey & 0xFF;
inline constexpr uint8_t KOLVEXScrambleKeyHigh = KOLVEXScrambleKey >> 8;

// A rolling XOR over Length bytes: each byte is XORed with both bytes of a 16-bit
// counter (high byte KeyHigh, low byte KeyLow), then the low byte goes up and the high
// byte down by one, each wrapping within 8 bits. The same call undoes it.
void ScrambleBuffer(void* Buffer, uint32_t Length, uint8_t KeyLow, uint8_t KeyHigh);

}  // namespace kolvex
