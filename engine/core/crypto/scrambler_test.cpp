#include "engine/core/crypto/scrambler.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kolvex {
namespace {

TEST(Scrambler, ScrambleRollsAndUndoes) {
  std::vector<uint8_t> buf(70000);
  std::iota(buf.begin(), buf.end(), 0);
  const std::vector<uint8_t> original = buf;
  ScrambleBuffer(buf.data(), 3, 0x10, 0x01);
  EXPECT_EQ(buf[0], 0 ^ 0x10 ^ 0x01);
  EXPECT_EQ(buf[1], 1 ^ 0x11 ^ 0x00);
  EXPECT_EQ(buf[2], 2 ^ 0x12 ^ 0xFF);  // the high byte wraps
  EXPECT_EQ(buf[3], 3);
  ScrambleBuffer(buf.data(), 3, 0x10, 0x01);
  EXPECT_EQ(buf, original);
  // A length that is a multiple of 65,536 is scrambled too, to the last byte.
  ScrambleBuffer(buf.data(), 65536, KOLVEXScrambleKeyLow, KOLVEXScrambleKeyHigh);
  int changed = 0;
  for (size_t i = 0; i < 65536; ++i) changed += buf[i] != original[i];
  EXPECT_GT(changed, 60000);
  EXPECT_EQ(buf[65536], original[65536]);
  ScrambleBuffer(buf.data(), 65536, KOLVEXScrambleKeyLow, KOLVEXScrambleKeyHigh);
  EXPECT_EQ(buf, original);
}

}  // namespace
}  // namespace kolvex
