// TEMPORARY stand-ins for routines other branches are writing (currency form of BCD,
// locale 0 comparison and case mapping). Removed when those branches are merged.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/bcd.h"

namespace kolvex {

// Converts between BCD fields and 64-bit integers with four implied decimals, and compares or
// upper-cases bytes without consulting the locale. Reading a BCD rounds on the fifth decimal, half
// away from zero, while writing one cuts surplus decimals.
inline int64_t BCDToCurrency(const uint8_t* raw) {
  TBcd B;
  ReadBcd(raw, B);
  if (B.Precision == 0) return 0;
  unsigned places = BcdPlaces(B);
  unsigned prec = B.Precision > 64 ? 64 : B.Precision;
  __int128 v = 0;
  unsigned intDigits = prec > places ? prec - places : 0;
  for (unsigned i = 0; i < intDigits; ++i) v = v * 10 + BcdDigit(B, i);
  for (unsigned k = 0; k < 4; ++k) {
    unsigned i = intDigits + k;
    // Missing decimals count as zeros, so 1.5 becomes 15000.
    v = v * 10 + (k < places && i < prec ? BcdDigit(B, i) : 0);
  }
  if (places > 4 && BcdDigit(B, intDigits + 4) >= 5) v += 1;
  return static_cast<int64_t>(BcdIsNegative(B) ? -v : v);
}

inline void CurrencyToBCD(uint8_t Decimals, uint8_t* raw, int64_t C) {
  TBcd B;
  B.Precision = 32;
  if (Decimals > 63) Decimals = 63;
  B.SignSpecialPlaces = static_cast<uint8_t>(Decimals | (C < 0 ? 0x80 : 0));
  // Widened before negating, because the lowest int64_t has no positive counterpart in 64 bits.
  unsigned __int128 mag = C < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(C)) : C;
  // digits of mag with 4 implied places; keep Decimals places.
  unsigned __int128 scaled = mag;
  // With Decimals 2, 12999 (1.2999) is divided by 100 and stored as 1.29.
  int shift = static_cast<int>(Decimals) - 4;
  if (shift < 0)
    for (int i = 0; i < -shift; ++i) scaled /= 10;
  else
    for (int i = 0; i < shift; ++i) scaled *= 10;
  for (int i = 31; i >= 0; --i) {
    SetBcdDigit(B, static_cast<unsigned>(i), static_cast<uint8_t>(scaled % 10));
    scaled /= 10;
  }
  WriteBcd(B, raw);
}

inline int CompareBytes(const void* Left, const void* Right, uint16_t Count, bool Descending) {
  // A null Left gives 1 in either direction, as Descending is not yet applied.
  if (!Left) return 1;
  int c = std::memcmp(Left, Right, Count);
  int r = c < 0 ? -1 : c > 0 ? 1 : 0;
  return Descending ? -r : r;
}

inline void LocaleUpperCase(int32_t, char* S) {
  for (; *S; ++S)
    if (*S >= 'a' && *S <= 'z') *S = static_cast<char>(*S - 32);
}

inline int CompareLocaleStrings(int32_t, const char* S1, const char* S2, uint16_t MaxLength,
                                bool) {
  // Without MaxLength the terminator of S1 takes part, so "ab" sorts before "abc".
  size_t n = MaxLength ? MaxLength : std::strlen(S1) + 1;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up sort after ASCII.
    uint8_t a = static_cast<uint8_t>(S1[i]), b = static_cast<uint8_t>(S2[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

}  // namespace kolvex
