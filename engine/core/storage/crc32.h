// CRC-32 as zlib computes it (the polynomial of gzip and PNG), the check value of the
// commit journal. Long runs go through the processor's carry-less multiply where it has
// one; the values are zlib's in every case, so files written by either path verify the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolvex {

// The CRC of Count bytes continuing Crc (the CRC of the bytes before them; 0 to start),
// as zlib's crc32(Crc, Bytes, Count).
uint32_t Crc32(uint32_t Crc, const uint8_t* Bytes, size_t Count);

// The same through zlib alone, for comparison.
uint32_t Crc32Plain(uint32_t Crc, const uint8_t* Bytes, size_t Count);

// Copies Count bytes From to To (not overlapping) and answers the CRC of them, as Crc32
// does: the bytes are read once for both.
uint32_t Crc32Copy(uint32_t Crc, uint8_t* To, const uint8_t* From, size_t Count);

}  // namespace kolvex
