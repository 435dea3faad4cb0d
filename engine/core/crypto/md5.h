// The MD5 message digest: file signatures, password digests and record hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// A digest as four 32-bit words; word A holds digest bytes 0-3 (byte 0 in its low
// byte), B bytes 4-7 and so on. Stored digests are written byte by byte with
// MD5DigestToBytes, never by copying the struct.
struct TMD5Digest {
  uint32_t A = 0, B = 0, C = 0, D = 0;
};

// The running state of one digest; wiped to zero by MD5Final.
struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // bits hashed so far, low word first
  uint8_t Buffer[64];
};
static_assert(sizeof(TMD5Context) == 88);

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, size_t Count);
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);
// One 64-byte block into the four state words.
void MD5Transform(uint32_t State[4], const uint8_t Block[64]);

TMD5Digest MD5Buffer(const void* Data, size_t Count);
// The digests of Count buffers of Length bytes each (Data[i] to Digests[i]), each equal to
// MD5Buffer(Data[i], Length): several buffers are hashed side by side in vector lanes,
// which costs a fraction of hashing them one after another.
void MD5Buffers(const uint8_t* const* Data, size_t Count, size_t Length, TMD5Digest* Digests);
TMD5Digest MD5String(std::string_view Text);
// 32 upper-case hexadecimal digits, first digest byte first.
std::string MD5DigestToHex(const TMD5Digest& Digest);
bool MD5DigestEqual(const TMD5Digest& A, const TMD5Digest& B);

// The 16 digest bytes in output order, and back.
void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t Out[16]);
TMD5Digest MD5DigestFromBytes(const uint8_t In[16]);

}  // namespace kolvex
