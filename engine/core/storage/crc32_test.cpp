#include "engine/core/storage/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kolvex {
namespace {

TEST(Crc32, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // 64 bytes and more take the folding path; a run of zeros and one of 0xFF have fixed values.
  const std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), Crc32Plain(0, zeros.data(), zeros.size()));
  EXPECT_EQ(Crc32(0, ones.data(), ones.size()), Crc32Plain(0, ones.data(), ones.size()));
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

// Every length around the folding path's steps (64, each further 16 and 64), at every
// alignment, continued from a running value and split at any point, equals zlib's.
TEST(Crc32, EqualsZlibAtEveryLengthAlignmentAndSplit) {
  std::mt19937 random(104);
  std::vector<uint8_t> bytes(2048 + 16);
  for (uint8_t& b : bytes) b = uint8_t(random());
  for (size_t align = 0; align < 16; ++align)
    for (size_t n = 0; n <= 600; ++n) {
      const uint8_t* p = bytes.data() + align;
      const uint32_t seed = n % 3 == 0 ? 0 : uint32_t(random());
      ASSERT_EQ(Crc32(seed, p, n), Crc32Plain(seed, p, n)) << "length " << n << " align " << align;
      // The copying CRC, to a destination of another alignment: the same value, the bytes
      // copied, and nothing written outside them.
      std::vector<uint8_t> to(n + 32, 0xA5);
      uint8_t* const at = to.data() + (align * 7 + 3) % 16;
      ASSERT_EQ(Crc32Copy(seed, at, p, n), Crc32Plain(seed, p, n)) << "length " << n << " align " << align;
      ASSERT_TRUE(std::equal(p, p + n, at)) << "length " << n << " align " << align;
      ASSERT_TRUE(std::all_of(to.data(), at, [](uint8_t b) { return b == 0xA5; }));
      ASSERT_TRUE(std::all_of(at + n, to.data() + to.size(), [](uint8_t b) { return b == 0xA5; }));
    }
  for (int i = 0; i < 200; ++i) {
    const size_t n = random() % 2048, split = n == 0 ? 0 : random() % n;
    const uint8_t* p = bytes.data() + random() % 16;
    EXPECT_EQ(Crc32(Crc32(0, p, split), p + split, n - split), Crc32Plain(0, p, n));
  }
}

}  // namespace
}  // namespace kolvex
