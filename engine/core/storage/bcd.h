// The 34-byte packed decimal value of BCD fields (TBcd).
//
//   off  size  field
//     0     1  Precision          number of digits (the engine writes 32; 0 reads as zero)
//     1     1  SignSpecialPlaces  bit 7 = negative, bits 0-5 = decimal places
//     2    32  Fraction           64 decimal digits, two per byte, high nibble first,
//                                 most significant digit first
//
// Invariant: Precision digits are significant, counted from the first nibble; the last
// (SignSpecialPlaces & 63) of them follow the decimal point. Arithmetic on BCD values goes
// through the currency form (a 64-bit integer scaled by 10,000).
#pragma once

#include <cstdint>
#include <cstring>

namespace kolvex {

inline constexpr size_t BcdSize = 34;
inline constexpr uint8_t BcdMaxDigits = 64;

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
// Only bytes: the struct mirrors the stored layout exactly.
static_assert(sizeof(TBcd) == BcdSize);
static_assert(alignof(TBcd) == 1);

inline void ReadBcd(const uint8_t* Source, TBcd& Value) {
  Value.Precision = Source[0];
  Value.SignSpecialPlaces = Source[1];
  std::memcpy(Value.Fraction, Source + 2, sizeof(Value.Fraction));
}
inline void WriteBcd(const TBcd& Value, uint8_t* Dest) {
  Dest[0] = Value.Precision;
  Dest[1] = Value.SignSpecialPlaces;
  std::memcpy(Dest + 2, Value.Fraction, sizeof(Value.Fraction));
}

inline bool BcdIsNegative(const TBcd& Value) { return (Value.SignSpecialPlaces & 0x80) != 0; }
inline uint8_t BcdPlaces(const TBcd& Value) { return Value.SignSpecialPlaces & 0x3F; }
// Digit i (0 = the first, most significant) of the packed digits.
inline uint8_t BcdDigit(const TBcd& Value, unsigned i) {
  uint8_t b = Value.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}
inline void SetBcdDigit(TBcd& Value, unsigned i, uint8_t Digit) {
  uint8_t& b = Value.Fraction[i / 2];
  b = (i % 2 == 0) ? static_cast<uint8_t>((b & 0x0F) | (Digit << 4))
                   : static_cast<uint8_t>((b & 0xF0) | (Digit & 0x0F));
}

}  // namespace kolvex
