// Byte-order helpers for field values, field definitions and index keys. Stored layouts
// are little-endian; index keys are big-endian so that they sort as unsigned bytes.
// Every helper goes through memcpy so that no unaligned access is ever made.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kolvex {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

namespace detail {
template <typename T>
inline T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
      uint8_t t = b[i];
      b[i] = b[sizeof(T) - 1 - i];
      b[sizeof(T) - 1 - i] = t;
    }
    std::memcpy(&v, b, sizeof(T));
    return v;
  }
}
}  // namespace detail

// Little-endian reads and writes of fixed-width values at any address.
template <typename T>
inline T GetLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = detail::ByteSwap(v);
  return v;
}
template <typename T>
inline void PutLE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = detail::ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}

// Big-endian writes (keys).
template <typename T>
inline void PutBE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = detail::ByteSwap(v);
  std::memcpy(p, &v, sizeof(T));
}
template <typename T>
inline T GetBE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) v = detail::ByteSwap(v);
  return v;
}

inline uint16_t GetLE16(const void* p) { return GetLE<uint16_t>(p); }
inline uint32_t GetLE32(const void* p) { return GetLE<uint32_t>(p); }
inline uint64_t GetLE64(const void* p) { return GetLE<uint64_t>(p); }
inline int16_t GetLEInt16(const void* p) { return GetLE<int16_t>(p); }
inline int32_t GetLEInt32(const void* p) { return GetLE<int32_t>(p); }
inline int64_t GetLEInt64(const void* p) { return GetLE<int64_t>(p); }
inline double GetLEDouble(const void* p) { return std::bit_cast<double>(GetLE<uint64_t>(p)); }
inline void PutLE16(void* p, uint16_t v) { PutLE(p, v); }
inline void PutLE32(void* p, uint32_t v) { PutLE(p, v); }
inline void PutLE64(void* p, uint64_t v) { PutLE(p, v); }
inline void PutLEDouble(void* p, double v) { PutLE(p, std::bit_cast<uint64_t>(v)); }

// The longest prefix of the first `len` bytes of `s` that is at most `max` bytes long and
// does not end inside a UTF-8 sequence. Bytes that are not valid UTF-8 count as single
// characters, so any 8-bit text is cut somewhere.
inline size_t Utf8CutLength(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  auto at = [s](size_t i) { return static_cast<uint8_t>(s[i]); };
  if ((at(max) & 0xC0) != 0x80) return max;  // s[max] begins a character
  // s[max] continues a character: find its lead byte within the three bytes before.
  for (size_t back = 1; back <= 3 && back <= max; ++back) {
    uint8_t b = at(max - back);
    if ((b & 0xC0) == 0x80) continue;
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? max - back : max;  // drop the lead when its sequence reaches s[max]
  }
  return max;  // a run of stray continuation bytes: any cut is as good as another
}

// Copies a field value of a fixed-size type without a library call for the common widths.
inline void CopyValueBytes(void* Dest, const void* Source, size_t Size) {
  switch (Size) {
    case 2: std::memcpy(Dest, Source, 2); break;
    case 4: std::memcpy(Dest, Source, 4); break;
    case 8: std::memcpy(Dest, Source, 8); break;
    default: std::memcpy(Dest, Source, Size); break;
  }
}

}  // namespace kolvex
