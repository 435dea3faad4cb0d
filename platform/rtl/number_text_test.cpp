// Integer, float and currency texts: writing, reading, range checks and bad text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/int_text.h"

namespace rtl {
namespace {

// Pins the texts written for integers, floats and currency amounts, and which texts are read back
// or refused. The reading tests run tables of text, validity and value through the Try forms, then
// check the raising forms separately. Expected values sit at the limits of the types, at rounding
// halves and at near-miss spellings, so a change in rounding or syntax shows up here.
TEST(IntText, ReadsWithRangeChecks) {
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::max()), "9223372036854775807");

  const struct {
    const char* text;
    bool valid;
    int32_t value;
  } cases[] = {
      {"0", true, 0},           {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {" 12", true, 12},        {"+7", true, 7},                  {"-0", true, 0},
      {"2147483648", false, 0}, {"-2147483649", false, 0},        {"99999999999999999999", false, 0},
      {"12 ", false, 0},        {"", false, 0},                   {"-", false, 0},
      {"1a", false, 0},         {"1.0", false, 0},                {"１２", false, 0},
      {"$10", false, 0},
  };
  for (const auto& c : cases) {
    // 99 is no expected value in the table, so finding it afterwards proves that a refused text
    // left the variable alone.
    int32_t v = 99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.valid) << c.text;
    EXPECT_EQ(v, c.valid ? c.value : 99) << c.text;
    EXPECT_EQ(StrToIntDef(c.text, -1), c.valid ? c.value : -1) << c.text;
  }
  try {
    StrToInt("12 ");
    // Reached only if nothing was raised; the try block is used instead of EXPECT_THROW because
    // the message is checked too.
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12 ' is not a valid integer value");
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToInt64Def("-9223372036854775809", 5), 5);
  // One above the int32_t maximum, refused by the 32-bit table above but valid here.
  EXPECT_EQ(StrToInt64("2147483648"), 2147483648LL);
}

TEST(FloatText, GeneralForm) {
  const FormatSettings s;
  // Rounding to 15 digits hides binary noise, so 0.1 + 0.2 reads 0.3. The values around 1e15 and
  // 0.0001 fix where scientific notation begins.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {1234567.891, "1234567.891"},
      {std::nan(""), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value, s), c.text);

  FormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
  // Only the decimal separator was changed, so the thousand separator is a comma as well.
  EXPECT_EQ(FloatToStrF(1234.5, ffNumber, 15, 2, comma), "1,234,50");
  // An exact half goes away from zero; rounding to even would give 1234.
  EXPECT_EQ(FloatToStrF(1234.5, ffFixed, 15, 0, s), "1235");
  EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 4, 2, s), "1.235E+03");
  // The integer part needs 17 digits but the precision is 15, so fixed format falls back to the
  // exponent form.
  EXPECT_EQ(FloatToStrF(1e16, ffFixed, 15, 2, s), "1.00000000000000E+016");
}

TEST(FloatText, ReadsFloats) {
  const FormatSettings s;
  // Unlike integers, floats may have blanks at the end. A value too small for a double reads as 0,
  // while one too large is refused.
  const struct {
    const char* text;
    bool valid;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},    {" -2.5e3 ", true, -2500}, {".5", true, 0.5},  {"5.", true, 5},
      {"+1E-2", true, 0.01}, {"1e-400", true, 0},       {"0.1", true, 0.1},
      {"1e400", false, 0},   {"1,5", false, 0},         {"1,234", false, 0}, {"", false, 0},
      {".", false, 0},       {"e5", false, 0},          {"1e", false, 0},    {"1e+", false, 0},
      {"0x10", false, 0},    {"inf", false, 0},         {"nan", false, 0},   {"1..2", false, 0},
      {"- 1", false, 0},
  };
  for (const auto& c : cases) {
    double v = 99;
    EXPECT_EQ(TryStrToFloat(c.text, v, s), c.valid) << c.text;
    EXPECT_EQ(v, c.valid ? c.value : 99) << c.text;
  }
  FormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", comma), 1.5);
  EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
  try {
    StrToFloat("abc", s);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

TEST(CurrencyText, ExactToFourDecimals) {
  const FormatSettings s;
  EXPECT_EQ(CurrToStr(Currency{15000}, s), "1.5");
  EXPECT_EQ(CurrToStr(Currency{12345}, s), "1.2345");
  EXPECT_EQ(CurrToStr(Currency{-1000000}, s), "-100");
  // The lowest amount has no positive counterpart in int64_t, so this guards the unsigned negation
  // in ToDecimal.
  EXPECT_EQ(CurrToStr(Currency{INT64_MIN}, s), "-922337203685477.5808");
  EXPECT_EQ(CurrToStrF(Currency{12345678}, ffNumber, 2, s), "1,234.57");
  // Writing rounds -2.5 away from zero to -3, whereas reading, in the table below, sends halves to
  // even.
  EXPECT_EQ(CurrToStrF(Currency{-25000}, ffFixed, 0, s), "-3");

  // `value` counts ten-thousandths: "0.00015" is 1.5 of them and goes to 2, "0.00005" is 0.5 and
  // goes to 0, and "0.000051" is just over half and goes to 1.
  const struct {
    const char* text;
    bool valid;
    int64_t value;
  } cases[] = {
      {"1.23456", true, 12346},
      {"0.00005", true, 0},  // an exact half goes to the even neighbour
      {"0.00015", true, 2},
      {"-0.00015", true, -2},
      {"0.000051", true, 1},
      {"1e3", true, 10000000},
      {"12.5e-2", true, 1250},
      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"0.0000000000000000000000001", true, 0},
      {"922337203685477.5808", false, 0},
      {"1e30", false, 0},
      {"abc", false, 0},
      {"1,000", false, 0},
  };
  for (const auto& c : cases) {
    Currency v{99};
    EXPECT_EQ(TryStrToCurr(c.text, v, s), c.valid) << c.text;
    EXPECT_EQ(v.Value, c.valid ? c.value : 99) << c.text;
  }
  EXPECT_THROW(StrToCurr("x", s), EConvertError);
}

}  // namespace
}  // namespace rtl
