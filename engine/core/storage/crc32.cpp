#include "engine/core/storage/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KOLVEX_CRC_FOLD 1
#endif

namespace kolvex {

uint32_t Crc32Plain(uint32_t Crc, const uint8_t* Bytes, size_t Count) {
  while (Count > 0) {
    const uInt chunk = uInt(std::min<size_t>(Count, size_t(1) << 30));
    Crc = uint32_t(crc32(Crc, Bytes, chunk));
    Bytes += chunk;
    Count -= chunk;
  }
  return Crc;
}

#ifdef KOLVEX_CRC_FOLD
namespace {

// Folds Count bytes (at least 64, a multiple of 16) into the running register State (the
// CRC before its final inversion) four 16-byte lanes at a time with carry-less products by
// x^k mod P for the bit-reflected polynomial, then reduces the 128-bit remainder to 32 bits
// (Barrett). The constants are those powers of x modulo P, and floor(x^64 / P).
#define KOLVEX_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// The 16 bytes at From + At, also stored at To + At when the bytes are copied as they are
// folded (Copy).
template <bool Copy>
KOLVEX_CRC_TARGET inline __m128i Load(const uint8_t* From, uint8_t* To, size_t At) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At));
  if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(To + At), v);
  return v;
}

// Acc times K's two halves, the products added to Next.
KOLVEX_CRC_TARGET inline __m128i FoldInto(__m128i Acc, __m128i K, __m128i Next) {
  const __m128i lo = _mm_clmulepi64_si128(Acc, K, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(Acc, K, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), Next);
}

template <bool Copy>
KOLVEX_CRC_TARGET uint32_t Fold(uint32_t State, const uint8_t* p, size_t Count, uint8_t* To) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

  size_t at = 0;
  __m128i x1 = _mm_xor_si128(Load<Copy>(p, To, 0), _mm_cvtsi32_si128(int(State)));
  __m128i x2 = Load<Copy>(p, To, 16), x3 = Load<Copy>(p, To, 32), x4 = Load<Copy>(p, To, 48);
  at += 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  while (Count - at >= 64) {
    x1 = FoldInto(x1, k, Load<Copy>(p, To, at));
    x2 = FoldInto(x2, k, Load<Copy>(p, To, at + 16));
    x3 = FoldInto(x3, k, Load<Copy>(p, To, at + 32));
    x4 = FoldInto(x4, k, Load<Copy>(p, To, at + 48));
    at += 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = FoldInto(x1, k, x2);
  x1 = FoldInto(x1, k, x3);
  x1 = FoldInto(x1, k, x4);
  while (Count - at >= 16) {
    x1 = FoldInto(x1, k, Load<Copy>(p, To, at));
    at += 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  // 64 bits to 32 (Barrett).
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

bool HaveFold() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return have;
}

}  // namespace
#endif

uint32_t Crc32(uint32_t Crc, const uint8_t* Bytes, size_t Count) {
#ifdef KOLVEX_CRC_FOLD
  if (Count >= 64 && HaveFold()) {
    const size_t folded = Count & ~size_t(15);
    Crc = ~Fold<false>(~Crc, Bytes, folded, nullptr);
    Bytes += folded;
    Count -= folded;
  }
#endif
  return Crc32Plain(Crc, Bytes, Count);
}

uint32_t Crc32Copy(uint32_t Crc, uint8_t* To, const uint8_t* From, size_t Count) {
#ifdef KOLVEX_CRC_FOLD
  if (Count >= 64 && HaveFold()) {
    const size_t folded = Count & ~size_t(15);
    Crc = ~Fold<true>(~Crc, From, folded, To);
    From += folded;
    To += folded;
    Count -= folded;
  }
#endif
  if (Count > 0) std::memcpy(To, From, Count);
  return Crc32Plain(Crc, From, Count);
}

}  // namespace kolvex
