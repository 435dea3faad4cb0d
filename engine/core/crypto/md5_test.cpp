// MD5 against the published test suite, and the incremental update across block edges.
#include "engine/core/crypto/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kolvex {
namespace {

TEST(MD5, PublishedTestSuite) {
  struct Case { const char* text; const char* hex; };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) EXPECT_EQ(MD5DigestToHex(MD5String(c.text)), c.hex) << c.text;
}

TEST(MD5, PiecewiseUpdateEqualsOneBufferAcrossBlockEdges) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += char(i * 37 + 11);
  const TMD5Digest whole = MD5Buffer(data.data(), data.size());
  for (size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 129u}) {
    TMD5Context context;
    MD5Init(context);
    for (size_t at = 0; at < data.size(); at += piece)
      MD5Update(context, data.data() + at, std::min(piece, data.size() - at));
    TMD5Digest digest;
    MD5Final(digest, context);
    EXPECT_TRUE(MD5DigestEqual(digest, whole)) << piece;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&context);
    EXPECT_EQ(std::count(raw, raw + sizeof context, 0), int(sizeof context)) << "context wiped";
  }
}

// The one-call digest pads its own tail: every length around the block and padding edges
// agrees with the digest of the same bytes fed one at a time.
TEST(MD5, OneBufferEqualsByteByByteForEveryTailLength) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += char(i * 91 + 5);
  for (size_t length = 0; length <= data.size(); ++length) {
    TMD5Context context;
    MD5Init(context);
    for (size_t at = 0; at < length; ++at) MD5Update(context, data.data() + at, 1);
    TMD5Digest streamed;
    MD5Final(streamed, context);
    EXPECT_TRUE(MD5DigestEqual(MD5Buffer(data.data(), length), streamed)) << length;
  }
}

// Buffers hashed side by side give each its own digest: every group size (a full group of
// lanes, a short one, the few left over) and the lengths around the block and padding edges.
TEST(MD5, BuffersSideBySideEqualOneAtATime) {
  for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 119u, 120u, 128u, 200u}) {
    for (size_t count : {0u, 1u, 2u, 3u, 8u, 9u, 11u, 17u}) {
      std::vector<std::string> data(count);
      std::vector<const uint8_t*> pointers;
      for (size_t n = 0; n < count; ++n) {
        for (size_t i = 0; i < length; ++i) data[n] += char(i * 13 + n * 71 + 1);
        pointers.push_back(reinterpret_cast<const uint8_t*>(data[n].data()));
      }
      std::vector<TMD5Digest> digests(count + 1);
      digests[count] = TMD5Digest{1, 2, 3, 4};
      MD5Buffers(pointers.data(), count, length, digests.data());
      for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(MD5DigestToHex(digests[n]), MD5DigestToHex(MD5Buffer(data[n].data(), length)))
            << "length " << length << ", buffer " << n << " of " << count;
      EXPECT_TRUE(MD5DigestEqual(digests[count], TMD5Digest{1, 2, 3, 4})) << "nothing written past the last";
    }
  }
}

TEST(MD5, DigestBytesInOutputOrder) {
  const TMD5Digest d = MD5String("abc");
  uint8_t bytes[16];
  MD5DigestToBytes(d, bytes);
  EXPECT_EQ(bytes[0], 0x90);
  EXPECT_EQ(bytes[15], 0x72);
  EXPECT_EQ(d.A, 0x98500190u);
  EXPECT_TRUE(MD5DigestEqual(MD5DigestFromBytes(bytes), d));
  EXPECT_FALSE(MD5DigestEqual(d, MD5String("abd")));
}

}  // namespace
}  // namespace kolvex
