// Variant conversions and comparisons; packed decimals.
#include <gtest/gtest.h>

#include "platform/dataset/bcd.h"
#include "platform/dataset/variant.h"
#include "platform/rtl/date_time.h"

namespace db {
namespace {

// Pins down how a Variant turns into text and numbers, how variants compare, and how a Currency
// survives the trip through the packed TBcd. Where only the values differ, a table of cases runs
// through one loop; errors get expectations of their own. Currency{n} takes the scaled integer,
// ten thousandths of a unit, so Currency{12345} stands for 1.2345. The tests share no state and
// can run in any order.
TEST(VariantTest, TextOfEachType) {
  struct Case {
    Variant value;
    std::string text;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this case fails if integers ever
  // reach text by way of a double.
  const Case cases[] = {
      {Variant(), ""},
      {Variant(int16_t{-5}), "-5"},
      {Variant(int64_t{9007199254740993LL}), "9007199254740993"},
      {Variant(0.1 + 0.2), "0.3"},
      {Variant(2.0 / 3), "0.666666666666667"},
      {Variant(Currency{-12345}), "-1.2345"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::Date(rtl::EncodeDate(2024, 4, 1)), "2024/04/01"},
      {Variant::Date(rtl::EncodeDate(2024, 4, 1) + rtl::EncodeTime(9, 5, 0, 0)), "2024/04/01 9:05:00"},
      {Variant("テキスト"), "テキスト"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsString(), c.text) << Variant::TypeName(c.value.Type());
  EXPECT_THROW(Null().AsString(), EVariantError);
  EXPECT_EQ(VarToStr(Null()), "");
}

TEST(VariantTest, NumberConversions) {
  // Halves go away from zero; rounding to even would give 2 and -2 here.
  EXPECT_EQ(Variant(2.5).AsInteger(), 3);
  EXPECT_EQ(Variant(-2.5).AsInteger(), -3);
  EXPECT_EQ(Variant(Currency{25000}).AsInt64(), 3) << "2.5 rounds away from zero";
  EXPECT_EQ(Variant(Currency{-14999}).AsInt64(), -1);
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant("1.5").AsInteger(), 2);
  EXPECT_THROW(Variant("x").AsInteger(), rtl::EConvertError);
  // 2^40 does not fit 32 bits and must raise; a plain cast would keep the low 32 bits, which are
  // 0.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantError);
  EXPECT_EQ(Variant(1.23456).AsCurrency(), Currency{12346});
  EXPECT_EQ(Variant(7).AsCurrency(), Currency{70000});
  EXPECT_DOUBLE_EQ(Variant("0.25").AsFloat(), 0.25);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_EQ(Variant("2024/04/01").AsDateTime(), rtl::EncodeDate(2024, 4, 1));
  EXPECT_THROW(Null().AsInteger(), EVariantError);
}

// Whole amounts of 15 digits pass between a money column's double and a currency to the
// yen, up to the largest a currency holds; past it the conversion is refused.
TEST(VariantTest, FifteenDigitAmountsConvertExactly) {
  // Scaled by 10,000 these amounts run far past 2^53, where a double no longer holds every
  // integer, though the whole yen still fit exactly.
  const int64_t amounts[] = {299'999'999'999'700, 459'999'999'999'540, 919'999'999'999'080, -919'999'999'999'081,
                             922'337'203'685'477};
  for (const int64_t yen : amounts) {
    const Currency c{yen * Currency::Scale};
    EXPECT_EQ(c.ToDouble(), static_cast<double>(yen)) << yen;
    EXPECT_EQ(Variant(static_cast<double>(yen)).AsCurrency(), c) << yen;
    EXPECT_EQ(DoubleToCurrency(static_cast<double>(yen)), c) << yen;
  }
  EXPECT_EQ(Currency{-12345}.ToDouble(), -1.2345);
  // 922,337,203,685,478 times 10,000 is just above INT64_MAX, so the first whole yen past the
  // limit is refused.
  EXPECT_THROW(Variant(922'337'203'685'478.0).AsCurrency(), EVariantError);
  EXPECT_THROW(Variant(-1e16).AsCurrency(), EVariantError);
}

TEST(VariantTest, Equality) {
  EXPECT_EQ(Variant(3), Variant(int64_t{3}));
  EXPECT_EQ(Variant(3), Variant(3.0));
  EXPECT_EQ(Variant(Currency{30000}), Variant(3));
  // A text equals a number when it reads as that number; one that does not is unequal and raises
  // nothing.
  EXPECT_EQ(Variant("3"), Variant(3));
  EXPECT_NE(Variant("abc"), Variant(3));
  EXPECT_NE(Variant("a"), Variant("A"));
  EXPECT_EQ(Null(), Null());
  // Both are clear values, yet equality keeps Null and Unassigned apart.
  EXPECT_NE(Null(), Variant());
  EXPECT_NE(Null(), Variant(0));
  EXPECT_EQ(VarArrayOf({Variant(1), Variant("x")}), VarArrayOf({Variant(1.0), Variant("x")}));
  EXPECT_NE(VarArrayOf({Variant(1)}), VarArrayOf({Variant(1), Variant(2)}));
}

TEST(BcdTest, CurrencyRoundTrip) {
  struct Case {
    int64_t scaled;
    int places;
    int64_t back;
  };
  const Case cases[] = {
      {12345, 4, 12345},            // 1.2345
      {12345, 2, 12300},            // cut to 1.23
      {-15000, 1, -15000},          // -1.5
      {0, 4, 0},
      {INT64_MAX, 4, INT64_MAX},
      {INT64_MIN + 1, 4, INT64_MIN + 1},
  };
  for (const Case& c : cases) {
    TBcd bcd = CurrencyToBcd(Currency{c.scaled}, c.places);
    EXPECT_EQ(bcd.Precision, 32);
    // The low six bits hold the decimal places; the mask drops the upper two, so the check also
    // works for the negative cases.
    EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, c.places);
    EXPECT_EQ(BcdToCurrency(bcd).Value, c.back) << c.scaled;
  }
  TBcd zero;  // precision 0 reads as zero whatever the digits
  zero.Fraction[0] = 0x99;
  EXPECT_EQ(BcdToCurrency(zero).Value, 0);
  TBcd one_five = CurrencyToBcd(Currency{15000}, 1);
  EXPECT_EQ(one_five.Fraction[15], 0x15) << "the last two of 32 digits: 1, then the one decimal 5";
  TBcd huge;
  huge.Precision = 64;
  huge.Fraction.fill(0x99);
  EXPECT_THROW(BcdToCurrency(huge), rtl::EConvertError);
}

}  // namespace
}  // namespace db
