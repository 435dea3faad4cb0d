// Small numeric routines shared by the expression evaluator, the conversions and the SQL
// layer: ROUND and TRUNCATE for floats and currency, the BCD <-> currency conversion in
// which all BCD arithmetic is done, the scaled decimals of old table formats, typed
// minimum and maximum, and the sign of a comparison result.
//
// Currency values are signed 64-bit integers holding the value x 10,000.
#pragma once

#include <cstdint>

namespace kolvex {

// Bytes of a BCD field value: precision, sign-and-places, 32 bytes of packed digits.
inline constexpr int BCD_SIZE = 34;

// X rounded half away from zero to Places decimals (above 20 count as 20).
long double RoundFloat(uint8_t Places, long double X);
// X cut toward zero to Places decimals (above 20 count as 20).
long double TruncateFloat(uint8_t Places, long double X);
// C rounded half away from zero to Places decimals (above 4 count as 4).
int64_t RoundCurrency(uint8_t Places, int64_t C);
// C cut toward zero to Places decimals (above 4 count as 4).
int64_t TruncateCurrency(uint8_t Places, int64_t C);

// Writes C into the 34 bytes at BCD as a value of precision 32 with Decimals places;
// digits beyond Decimals are dropped (cut toward zero).
void CurrencyToBCD(uint8_t Decimals, uint8_t* BCD, int64_t C);
// The 34-byte BCD value as currency: 0 for precision 0, cut toward zero past four
// places, held at the currency limits when the value lies beyond them.
int64_t BCDToCurrency(const uint8_t* BCD);
// An old table format's scaled decimal (its digits, then one digit giving the number of
// places: 1232 is 1.23) as currency. Raises rtl::Exception when the value lies beyond the
// currency range.
int64_t OldDecimalToCurrency(int64_t V);

// Typed minimum and maximum. Where the two are equal some return the first argument and
// some the second, as callers of each have come to expect.
inline int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
inline int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
inline int64_t MaxLargeInt(int64_t A, int64_t B) { return B > A ? B : A; }
inline int64_t MinLargeInt(int64_t A, int64_t B) { return B < A ? B : A; }
inline uint16_t MaxWord(uint16_t A, uint16_t B) { return A > B ? A : B; }
inline uint16_t MinWord(uint16_t A, uint16_t B) { return A < B ? A : B; }
inline int16_t MaxSmallInt(int16_t A, int16_t B) { return A > B ? A : B; }
inline int16_t MinSmallInt(int16_t A, int16_t B) { return A < B ? A : B; }
inline int64_t MaxCurrency(int64_t A, int64_t B) { return B > A ? B : A; }
inline int64_t MinCurrency(int64_t A, int64_t B) { return B < A ? B : A; }
inline long double MaxFloat(long double A, long double B) { return B > A ? B : A; }
inline long double MinFloat(long double A, long double B) { return B < A ? B : A; }
inline uint8_t MaxByte(uint8_t A, uint8_t B) { return A > B ? A : B; }
inline uint8_t MinByte(uint8_t A, uint8_t B) { return A < B ? A : B; }

// -1, 0 or 1 by the sign of N.
inline int CompareSign(int32_t N) { return N < 0 ? -1 : (N > 0 ? 1 : 0); }

}  // namespace kolvex
