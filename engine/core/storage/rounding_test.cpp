// Rounding, truncation, BCD and old-format decimals on their edge cases.
#include "engine/core/storage/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

constexpr int64_t kMaxCurrency = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinCurrency = std::numeric_limits<int64_t>::min();

TEST(Rounding, Floats) {
  struct Case { uint8_t places; double x, rounded, truncated; };
  const Case cases[] = {
      {2, 1.005, 1.0, 1.0},  // 1.005 is stored a little below 1.005
      {0, 2.5, 3, 2},
      {0, -2.5, -3, -2},
      {0, 0.5, 1, 0},
      {0, -0.5, -1, -0.0},
      {2, 2.789, 2.79, 2.78},
      {2, -2.789, -2.79, -2.78},
      {0, -2.7, -3, -2},
      {1, -0.05, -0.1, -0.0},
      {2, 0.57, 0.57, 0.57},   // stored below 0.57; truncating must not lose a cent
      {2, 0.29, 0.29, 0.29},
      {0, 0.57 * 100, 57, 57},  // 56.99999999999999 computed
      {25, 1.25, 1.25, 1.25},   // places above 20 count as 20
      {255, -1.25, -1.25, -1.25},
      {0, 1e300, 1e300, 1e300},
      {2, 1e17 + 16, 1e17 + 16, 1e17 + 16},
      {0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<double>(RoundFloat(c.places, c.x)), c.rounded) << "round " << c.x;
    EXPECT_EQ(static_cast<double>(TruncateFloat(c.places, c.x)), c.truncated) << "truncate " << c.x;
  }
  EXPECT_EQ(static_cast<double>(RoundFloat(20, 1.25)), static_cast<double>(RoundFloat(25, 1.25)));
}

TEST(Rounding, Currency) {
  struct Case { uint8_t places; int64_t c, rounded, truncated; };
  const Case cases[] = {
      {1, 12500, 13000, 12000},
      {1, -12500, -13000, -12000},
      {1, 12900, 13000, 12000},
      {0, 25000, 30000, 20000},
      {0, -25000, -30000, -20000},
      {0, 24999, 20000, 20000},
      {2, 12345, 12300, 12300},
      {2, 12350, 12400, 12300},
      {3, -12345, -12350, -12340},
      {4, 12345, 12345, 12345},
      {25, 12345, 12345, 12345},   // above 4 count as 4
      {255, -12345, -12345, -12345},
      {0, 0, 0, 0},
      // ten billion yen and up: the scaled value times 10^8 would not fit in 64 bits
      {0, 100000000005000, 100000000010000, 100000000000000},
      {2, -123456789012345678, -123456789012345700, -123456789012345600},
      {0, kMaxCurrency, 922337203685477 * INT64_C(10000), 922337203685477 * INT64_C(10000)},
      {0, kMinCurrency, -922337203685477 * INT64_C(10000), -922337203685477 * INT64_C(10000)},
      {3, kMaxCurrency, kMaxCurrency - 7, kMaxCurrency - 7},  // the step up would not fit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundCurrency(c.places, c.c), c.rounded) << "round " << c.c << " to " << int(c.places);
    EXPECT_EQ(TruncateCurrency(c.places, c.c), c.truncated) << "truncate " << c.c;
  }
}

TEST(Rounding, BCD) {
  uint8_t bcd[BCD_SIZE];
  CurrencyToBCD(2, bcd, 12345);  // 1.2345 with two places
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 2);
  EXPECT_EQ(bcd[2 + 14], 0x01);  // digits ...0 1 | 2 3
  EXPECT_EQ(bcd[2 + 15], 0x23);
  EXPECT_EQ(BCDToCurrency(bcd), 12300);

  struct Case { uint8_t decimals; int64_t c, back; };
  const Case cases[] = {
      {4, 12345, 12345},
      {0, -12345, -10000},
      {4, -1, -1},
      {6, 98765, 98765},
      {32, 10000, 10000},  // not enough room beside the whole part: fewer places kept
      {4, kMaxCurrency, kMaxCurrency},
      {4, kMinCurrency, kMinCurrency},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    CurrencyToBCD(c.decimals, bcd, c.c);
    EXPECT_EQ(BCDToCurrency(bcd), c.back) << c.c << " with " << int(c.decimals);
    EXPECT_EQ((bcd[1] & 0x80) != 0, c.c < 0);
  }

  uint8_t zero[BCD_SIZE] = {};
  EXPECT_EQ(BCDToCurrency(zero), 0);
  // A value beyond the currency range, as a damaged file might hold, stays at the limit.
  uint8_t huge[BCD_SIZE] = {};
  huge[0] = 64;
  for (int i = 2; i < BCD_SIZE; ++i) huge[i] = 0x99;
  EXPECT_EQ(BCDToCurrency(huge), kMaxCurrency);
  huge[1] = 0x80;
  EXPECT_EQ(BCDToCurrency(huge), kMinCurrency);
}

TEST(Rounding, OldDecimals) {
  struct Case { int64_t v, c; };
  const Case cases[] = {
      {1232, 12300}, {52, 500}, {-1232, -12300}, {0, 0}, {5, 0}, {1230, 1230000},
      {1234567, 123},                   // 0.0123456: past four places cut by rounding
      {-123456785, -1234568},           // -123.45678
      {9223372036854775, 92233720368548},
  };
  for (const auto& c : cases) EXPECT_EQ(OldDecimalToCurrency(c.v), c.c) << c.v;
  EXPECT_THROW(OldDecimalToCurrency(9223372036854775800), rtl::Exception);
}

TEST(Rounding, TypedMinMax) {
  EXPECT_EQ(MinInteger(3, -4), -4);
  EXPECT_EQ(MaxSmallInt(-3, 2), 2);
  EXPECT_EQ(MaxWord(65535, 1), 65535);
  EXPECT_EQ(MinByte(7, 200), 7);
  EXPECT_EQ(MaxLargeInt(kMinCurrency, kMaxCurrency), kMaxCurrency);
  // Equal floats: the first comes back, so the sign of a zero shows which.
  EXPECT_TRUE(std::signbit(MaxFloat(-0.0L, 0.0L)));
  EXPECT_FALSE(std::signbit(MinFloat(0.0L, -0.0L)));
  EXPECT_EQ(CompareSign(-5), -1);
  EXPECT_EQ(CompareSign(0), 0);
  EXPECT_EQ(CompareSign(INT32_MAX), 1);
}

}  // namespace
}  // namespace kolvex
