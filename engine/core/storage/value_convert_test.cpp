// Field value conversion: the matrix between types, and the literal, import and export
// conversions of dates, times and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/storage/value_convert.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace kolvex {
namespace {

// Day numbers count from 1 = 0001-01-01. 1970-01-01 is day 719163 and 2007-06-05 lies 13,669 days
// after it, which gives 732832.
constexpr int32_t kDay20070605 = 732832;
// The day on which the platform date-time is 0. A date or timestamp conversion that fails stores
// this day, so the tests of bad dates expect it instead of 0, and DayOf adds it to turn a platform
// date-time into a day number.
constexpr int32_t kDay18991230 = 693594;
constexpr double kMsPerDay = 86400000.0;

// A value of any type: integers and day numbers in I, floats and timestamps in F,
// currency (x 10,000) in I for BCD, texts and bytes in S.
struct Value {
  int64_t I = 0;
  double F = 0;
  std::string S;
};
// Int, Flt and Txt each fill one member and leave the others zero or empty, so a table row names
// just the member that its type uses.
Value Int(int64_t i) { return Value{i, 0, {}}; }
Value Flt(double f) { return Value{0, f, {}}; }
// A literal passed here ends at its first zero byte. The BLOB row's "\x05\x00\x00\x00" therefore
// arrives as one byte, and the zeroed buffer of Encode supplies the other three.
Value Txt(std::string s) { return Value{0, 0, std::move(s)}; }

// Builds the stored form of a value at the start of a zeroed buffer. The zeros terminate strings
// and leave room for a target larger than the source. S is copied without a length check, so it
// may hold at most 513 bytes, or 512 for a string that needs its terminator.
std::vector<uint8_t> Encode(uint8_t type, const Value& v, uint8_t decimals) {
  std::vector<uint8_t> b(513, 0);
  switch (type) {
    case dtString: case dtBytes: case dtVarBytes: case dtBlob:
      std::memcpy(b.data(), v.S.data(), v.S.size());
      break;
    case dtSmallInt: case dtWord: case dtBoolean:
      PutLE16(b.data(), static_cast<uint16_t>(v.I));
      break;
    case dtInteger: case dtDate: case dtTime:
      PutLE32(b.data(), static_cast<uint32_t>(v.I));
      break;
    case dtLargeInt:
      PutLE64(b.data(), static_cast<uint64_t>(v.I));
      break;
    case dtFloat: case dtTimeStamp:
      PutLEDouble(b.data(), v.F);
      break;
    case dtBCD:
      // The value passes through as currency x 10,000 whatever the number of places: 15000 with 2
      // places is 1.50.
      CurrencyToBCD(decimals, b.data(), v.I);
      break;
  }
  return b;
}

// Gives the size passed for a source value and, when a row leaves n at 0, for the target, computed
// from the expected value. A string counts its terminator. With n at 0 a string target would get
// exactly the room its expected text needs, so rows that test cutting or lack of room state n
// themselves.
uint16_t SizeOf(uint8_t type, const Value& v) {
  switch (type) {
    case dtString: return static_cast<uint16_t>(v.S.size() + 1);
    case dtBytes: case dtVarBytes: return static_cast<uint16_t>(v.S.size());
    case dtSmallInt: case dtWord: case dtBoolean: return 2;
    case dtInteger: case dtDate: case dtTime: return 4;
    case dtBCD: return 34;
    default: return 8;
  }
}

// One row of the matrix: source type, value and decimals, then target type, size and decimals,
// then the expected result and the expected buffer content. The rows are initialized by position,
// so a change in the order of members silently changes what they mean.
struct Case {
  const char* name;
  uint8_t st;
  Value sv;
  uint8_t sd;
  uint8_t tt;
  uint16_t n;  // 0: the target type's own size
  uint8_t td;
  bool ok;
  Value want;
};

// Reads the buffer back by the target type and compares it with the expected value. It runs for
// failed conversions too, because these must also leave a defined value.
void CheckTarget(const Case& c, const std::vector<uint8_t>& b) {
  const uint8_t* p = b.data();
  switch (c.tt) {
    case dtString:
      // Reads up to the first zero byte, so a text that was cut without a new terminator shows up
      // as a longer string.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p)), c.want.S) << c.name;
      break;
    case dtBytes: case dtVarBytes:
      // Byte targets have no terminator, so exactly as many bytes as expected are compared.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), c.want.S.size()), c.want.S) << c.name;
      break;
    case dtSmallInt: EXPECT_EQ(GetLEInt16(p), c.want.I) << c.name; break;
    // Read as unsigned: a true boolean stored as 0xFFFF compares as 65535, where a signed read
    // would give -1.
    case dtWord: case dtBoolean: EXPECT_EQ(GetLE16(p), c.want.I) << c.name; break;
    case dtInteger: case dtDate: case dtTime: EXPECT_EQ(GetLEInt32(p), c.want.I) << c.name; break;
    case dtLargeInt: EXPECT_EQ(GetLEInt64(p), c.want.I) << c.name; break;
    case dtFloat: case dtTimeStamp: EXPECT_EQ(GetLEDouble(p), c.want.F) << c.name; break;
    case dtBCD:
      EXPECT_EQ(BCDToCurrency(p), c.want.I) << c.name;
      // The low six bits of the second BCD byte hold the number of places. A failed conversion is
      // checked as well, so its zero must carry the target's places.
      EXPECT_EQ(p[1] & 0x3F, c.td) << c.name << ": places";
      break;
    default:
      // Reached for BLOB targets, whose conversions fail here. The source bytes, such as "abc",
      // must have been cleared.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0) << c.name;
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row encodes a source value, converts it in place and checks both the result flag and the
// buffer. The less obvious expectations: a nonzero number becomes boolean 0xFFFF, while the text
// "true" becomes 1. Text 1234.5678 with 2 places is cut to 1234.56, stored as 12345600. A float of
// 0.00025 with 4 places is 2.5 units and goes to the even 2. "日本語" in 5 bytes leaves 4 for text,
// and since each character takes 3 bytes in UTF-8, just the first one fits.
TEST(ConvertFieldValue, Matrix) {
  // Range rows sit on the edges where a cast goes wrong. 65535.9 still fits a word because the
  // fraction is dropped first. 2^63 must fail, although the largest 64-bit integer rounds to that
  // same double, so a plain "greater than maximum" test would accept it. NaN compares false with
  // both limits and needs a check that rejects it. A BCD of -1.99 becomes -1, toward zero. A
  // timestamp's time part is rounded to whole milliseconds, 5000.6 to 5001.
  const Case cases[] = {
      // strings into the other types
      {"text to smallint", dtString, Txt("-32768"), 0, dtSmallInt, 0, 0, true, Int(-32768)},
      {"text beyond smallint", dtString, Txt("70000"), 0, dtSmallInt, 0, 0, false, Int(0)},
      {"text not a number", dtString, Txt("x"), 0, dtSmallInt, 0, 0, false, Int(0)},
      {"text to word", dtString, Txt("65535"), 0, dtWord, 0, 0, true, Int(65535)},
      {"negative text to word", dtString, Txt("-1"), 0, dtWord, 0, 0, false, Int(0)},
      {"text beyond integer", dtString, Txt("99999999999"), 0, dtInteger, 0, 0, false, Int(0)},
      {"text to largeint", dtString, Txt("99999999999"), 0, dtLargeInt, 0, 0, true, Int(99999999999)},
      {"text to boolean", dtString, Txt("true"), 0, dtBoolean, 0, 0, true, Int(1)},
      {"text FALSE to boolean", dtString, Txt("FALSE"), 0, dtBoolean, 0, 0, true, Int(0)},
      {"text not a boolean", dtString, Txt("yes"), 0, dtBoolean, 0, 0, false, Int(0)},
      {"text to float", dtString, Txt("-12.25"), 0, dtFloat, 0, 0, true, Flt(-12.25)},
      {"text to BCD", dtString, Txt("1234.5678"), 0, dtBCD, 0, 2, true, Int(12345600)},
      {"text to date", dtString, Txt("2007-06-05"), 0, dtDate, 0, 0, true, Int(kDay20070605)},
      {"bad date text", dtString, Txt("2021-2-30"), 0, dtDate, 0, 0, false, Int(kDay18991230)},
      {"text to time", dtString, Txt("13:07:09.250"), 0, dtTime, 0, 0, true, Int(47229250)},
      {"text to timestamp", dtString, Txt("2007-06-05 14:00"), 0, dtTimeStamp, 0, 0, true,
       Flt(kDay20070605 * kMsPerDay + 14 * 3600000.0)},
      {"bad timestamp text", dtString, Txt("soon"), 0, dtTimeStamp, 0, 0, false, Flt(kDay18991230 * kMsPerDay)},
      {"text to BLOB", dtString, Txt("abc"), 0, dtBlob, 8, 0, false, Int(0)},
      {"text cut on a character", dtString, Txt("日本語"), 0, dtString, 5, 0, true, Txt("日")},
      {"text to bytes", dtString, Txt("abcdef"), 0, dtBytes, 4, 0, true, Txt("abcd")},
      // integers
      {"integer to boolean", dtInteger, Int(5), 0, dtBoolean, 0, 0, true, Int(0xFFFF)},
      {"zero to boolean", dtInteger, Int(0), 0, dtBoolean, 0, 0, true, Int(0)},
      {"integer beyond smallint", dtInteger, Int(70000), 0, dtSmallInt, 0, 0, false, Int(0)},
      {"negative integer to word", dtInteger, Int(-1), 0, dtWord, 0, 0, false, Int(0)},
      {"integer to word", dtInteger, Int(65535), 0, dtWord, 0, 0, true, Int(65535)},
      {"smallint widened", dtSmallInt, Int(-2), 0, dtInteger, 0, 0, true, Int(-2)},
      {"smallint to largeint", dtSmallInt, Int(-2), 0, dtLargeInt, 0, 0, true, Int(-2)},
      {"word beyond smallint", dtWord, Int(40000), 0, dtSmallInt, 0, 0, false, Int(0)},
      {"word to integer", dtWord, Int(40000), 0, dtInteger, 0, 0, true, Int(40000)},
      {"largeint beyond integer", dtLargeInt, Int(1ll << 40), 0, dtInteger, 0, 0, false, Int(0)},
      {"largeint beyond currency", dtLargeInt, Int(1ll << 60), 0, dtBCD, 0, 2, false, Int(0)},
      {"integer to float", dtInteger, Int(-7), 0, dtFloat, 0, 0, true, Flt(-7.0)},
      {"integer to BCD", dtInteger, Int(7), 0, dtBCD, 0, 2, true, Int(70000)},
      {"integer to text", dtInteger, Int(-123), 0, dtString, 10, 0, true, Txt("-123")},
      {"number too long for text", dtInteger, Int(123456), 0, dtString, 4, 0, false, Txt("")},
      {"target smaller than its type", dtSmallInt, Int(5), 0, dtInteger, 2, 0, false, Int(0)},
      {"integer to date", dtInteger, Int(5), 0, dtDate, 0, 0, false, Int(0)},
      // booleans
      {"boolean to text", dtBoolean, Int(1), 0, dtString, 10, 0, true, Txt("True")},
      {"boolean to integer", dtBoolean, Int(1), 0, dtInteger, 0, 0, true, Int(1)},
      {"boolean to float", dtBoolean, Int(1), 0, dtFloat, 0, 0, true, Flt(1.0)},
      {"boolean to BCD", dtBoolean, Int(1), 0, dtBCD, 0, 3, true, Int(10000)},
      {"boolean to time", dtBoolean, Int(1), 0, dtTime, 0, 0, false, Int(0)},
      // floats: truncation, range checked before the cast
      {"float to integer", dtFloat, Flt(2.5), 0, dtInteger, 0, 0, true, Int(2)},
      {"negative float to integer", dtFloat, Flt(-2.5), 0, dtInteger, 0, 0, true, Int(-2)},
      {"float beyond integer", dtFloat, Flt(3e9), 0, dtInteger, 0, 0, false, Int(0)},
      {"float beyond smallint", dtFloat, Flt(32768.0), 0, dtSmallInt, 0, 0, false, Int(0)},
      {"float just inside word", dtFloat, Flt(65535.9), 0, dtWord, 0, 0, true, Int(65535)},
      {"float beyond largeint", dtFloat, Flt(1e300), 0, dtLargeInt, 0, 0, false, Int(0)},
      {"float at 2^63", dtFloat, Flt(9223372036854775808.0), 0, dtLargeInt, 0, 0, false, Int(0)},
      {"NaN to integer", dtFloat, Flt(kNaN), 0, dtInteger, 0, 0, false, Int(0)},
      {"float to largeint", dtFloat, Flt(-1e15), 0, dtLargeInt, 0, 0, true, Int(-1000000000000000)},
      {"float to BCD keeps its places", dtFloat, Flt(2.5), 0, dtBCD, 0, 0, true, Int(20000)},
      {"float to BCD ties to even", dtFloat, Flt(0.00025), 0, dtBCD, 0, 4, true, Int(2)},
      {"float beyond currency", dtFloat, Flt(1e20), 0, dtBCD, 0, 2, false, Int(0)},
      {"float to boolean", dtFloat, Flt(-0.1), 0, dtBoolean, 0, 0, true, Int(0xFFFF)},
      {"float to text", dtFloat, Flt(-12.5), 0, dtString, 20, 0, true, Txt("-12.5")},
      {"float to date", dtFloat, Flt(3.0), 0, dtDate, 0, 0, false, Int(0)},
      // BCD through currency
      {"BCD to other places keeps its bytes", dtBCD, Int(15000), 2, dtBCD, 0, 2, true, Int(15000)},
      {"BCD to text", dtBCD, Int(15000), 2, dtString, 20, 0, true, Txt("1.50")},
      {"BCD to integer", dtBCD, Int(-19900), 2, dtInteger, 0, 0, true, Int(-1)},
      {"BCD beyond smallint", dtBCD, Int(700000000), 2, dtSmallInt, 0, 0, false, Int(0)},
      {"BCD to float", dtBCD, Int(-12345), 4, dtFloat, 0, 0, true, Flt(-1.2345)},
      {"BCD to boolean", dtBCD, Int(1), 4, dtBoolean, 0, 0, true, Int(0xFFFF)},
      // dates and times
      {"date to text", dtDate, Int(kDay20070605), 0, dtString, 20, 0, true, Txt("2007-06-05")},
      {"date to timestamp", dtDate, Int(kDay20070605), 0, dtTimeStamp, 0, 0, true, Flt(kDay20070605 * kMsPerDay)},
      {"date to integer", dtDate, Int(kDay20070605), 0, dtInteger, 0, 0, false, Int(0)},
      {"time to text", dtTime, Int(47229250), 0, dtString, 20, 0, true, Txt("13:07:09.250")},
      {"timestamp to date", dtTimeStamp, Flt(kDay20070605 * kMsPerDay + 5000.4), 0, dtDate, 0, 0, true,
       Int(kDay20070605)},
      {"timestamp to time rounds", dtTimeStamp, Flt(kDay20070605 * kMsPerDay + 5000.6), 0, dtTime, 0, 0, true,
       Int(5001)},
      {"timestamp to text", dtTimeStamp, Flt(kDay20070605 * kMsPerDay + 14 * 3600000.0), 0, dtString, 30, 0, true,
       Txt("2007-06-05 14:00")},
      {"broken timestamp", dtTimeStamp, Flt(kNaN), 0, dtDate, 0, 0, false, Int(kDay18991230)},
      // bytes and BLOBs
      {"bytes stay", dtBytes, Txt("\x01\x02\x03\x04"), 0, dtInteger, 0, 0, true, Int(0x04030201)},
      {"bytes to BLOB", dtBytes, Txt("abc"), 0, dtBlob, 8, 0, false, Int(0)},
      {"BLOB is left alone", dtBlob, Txt("\x05\x00\x00\x00"), 0, dtInteger, 0, 0, true, Int(5)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Encode(c.st, c.sv, c.sd);
    uint16_t n = c.n ? c.n : SizeOf(c.tt, c.want);
    bool ok = ConvertFieldValue(c.st, SizeOf(c.st, c.sv), c.sd, c.tt, n, c.td, b.data());
    // EXPECT instead of ASSERT lets the remaining rows run after a failure, and the row's name
    // tells which one failed.
    EXPECT_EQ(ok, c.ok) << c.name;
    CheckTarget(c, b);
  }
}

// A time has no date of its own, so the conversion supplies the current local one. The test takes
// the result apart into its time and its day and compares the day with the system clock.
TEST(ConvertFieldValue, TimeToTimestampTakesTodaysDate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  uint8_t b[16] = {};
  PutLE32(b, 3600000);
  ASSERT_TRUE(ConvertFieldValue(dtTime, 4, 0, dtTimeStamp, 8, 0, b));
  double v = GetLEDouble(b);
  // The remainder after whole days is the time alone, here 01:00 = 3,600,000 ms.
  EXPECT_EQ(std::fmod(v, kMsPerDay), 3600000.0);
  // Day numbers of today by the epoch: 1970-01-01 is day 719163.
  int32_t day = static_cast<int32_t>(v / kMsPerDay);
  // Days since 1970 times 86,400 seconds is midnight UTC of that day. It has to be split with
  // gmtime_r, since localtime_r would give the previous day in zones west of Greenwich.
  std::time_t back = static_cast<std::time_t>(day - 719163) * 86400;
  std::tm got{};
  gmtime_r(&back, &got);
  EXPECT_EQ(got.tm_year, local.tm_year);
  // Year and day of the year together fix the date, so month and day need no check of their own.
  EXPECT_EQ(got.tm_yday, local.tm_yday);
}

// A target size of 4 leaves three characters and the terminator, so "abcdefgh" becomes "abc".
TEST(ConvertFieldValue, AShorterStringTargetIsCutWithItsTerminator) {
  uint8_t b[32] = {};
  std::strcpy(reinterpret_cast<char*>(b), "abcdefgh");
  ASSERT_TRUE(ConvertFieldValue(dtString, 9, 0, dtString, 4, 0, b));
  EXPECT_STREQ(reinterpret_cast<char*>(b), "abc");
}

// --- literals, import and export ------------------------------------------------------------

std::vector<uint8_t> TextBuffer(const std::string& s) {
  // The buffer has the minimum size that the import and export functions require, since a text
  // written in place can be longer than the 4 or 8 bytes of the stored value. The zero fill
  // terminates the text.
  std::vector<uint8_t> b(ValueTextBufferSize, 0);
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}
std::string TextOf(const std::vector<uint8_t>& b) { return reinterpret_cast<const char*>(b.data()); }

TEST(DateTimeLiterals, StoredFormsOfTheThreeTypes) {
  auto b = TextBuffer("2007-06-05");
  EXPECT_TRUE(LiteralToDateTimeValue(b.data(), dtDate));
  EXPECT_EQ(GetLEInt32(b.data()), kDay20070605);
  b = TextBuffer("13:07:09.250");
  EXPECT_TRUE(LiteralToDateTimeValue(b.data(), dtTime));
  EXPECT_EQ(GetLEInt32(b.data()), 47229250);
  b = TextBuffer("1850-01-02 06:00");
  EXPECT_TRUE(LiteralToDateTimeValue(b.data(), dtTimeStamp));
  // 1850-01-02 is day 675335. Its platform date-time is negative, where a mistake in combining day
  // and time would move the result to another day or hour.
  EXPECT_EQ(GetLEDouble(b.data()), 675335 * kMsPerDay + 6 * 3600000.0);
  b = TextBuffer("2021-02-30");
  EXPECT_FALSE(LiteralToDateTimeValue(b.data(), dtDate));
  // The failed value is a real calendar day, so stored data alone doesn't reveal the failure; the
  // returned false does.
  EXPECT_EQ(GetLEInt32(b.data()), kDay18991230);
  b = TextBuffer("text");
  EXPECT_TRUE(LiteralToDateTimeValue(b.data(), dtString));
  EXPECT_EQ(TextOf(b), "text");
}

// Sets the two-digit-year window for one test.
class YearWindow {
 public:
  // The window belongs to settings shared by the whole process. The old value is kept here and put
  // back by the destructor at the end of the block, so later tests don't see the change.
  explicit YearWindow(int w) : saved_(rtl::DefaultFormatSettings().TwoDigitYearCenturyWindow) {
    rtl::DefaultFormatSettings().TwoDigitYearCenturyWindow = w;
  }
  ~YearWindow() { rtl::DefaultFormatSettings().TwoDigitYearCenturyWindow = saved_; }

 private:
  int saved_;
};

// Rounds down instead of casting, because a cast would move a negative date-time with a fraction
// toward zero and so to the next day. Example: 39238 + 693594 = 732832, which is 2007-06-05.
int32_t DayOf(rtl::TDateTime dt) { return static_cast<int32_t>(std::floor(dt)) + kDay18991230; }

// Two-digit years depend on the current year, so their expected values are computed at run time;
// four-digit years are compared with fixed day numbers.
TEST(ImportParsers, Dates) {
  const int year = CurrentYear();
  {
    YearWindow w(50);
    // base = year - 50; a two-digit year below it moves to the next century.
    int base = year - 50;
    // With the year 2030 the base is 1980. The first candidate, 1907, lies below it and moves to
    // 2007.
    int want = base / 100 * 100 + 7;
    if (want < base) want += 100;
    EXPECT_EQ(ParseImportDate("05/06/07", "dd/mm/yy"),
              ParseImportDate(std::to_string(want) + "-06-05", "yyyy-mm-dd"));
    // For these years the base runs from 1957 to 2006, and the calculation above must give 2007.
    // This checks the test's own arithmetic against a fixed number.
    if (year >= 2007 && year <= 2056) {
      EXPECT_EQ(want, 2007);
    }
  }
  {
    YearWindow w(0);  // the current century, no adjustment
    // In 2030 the year 99 becomes 2099: with a window of 0 it isn't moved back, even though it
    // lies in the future.
    int want = year / 100 * 100 + 99;
    EXPECT_EQ(ParseImportDate("99.6.5", "yy.m.d"), ParseImportDate(std::to_string(want) + "/6/5", "y/m/d"));
  }
  EXPECT_EQ(DayOf(ParseImportDate("2007-6-5", "yyyy-mm-dd")), kDay20070605);
  EXPECT_EQ(DayOf(ParseImportDate("6/5/2007", "MM/DD/YYYY")), kDay20070605);
  EXPECT_EQ(DayOf(ParseImportDate("5.6.2007", "d . m . yyyy")), kDay20070605) << "blanks in the format";
  // In order: a day that doesn't exist, a missing part, a separator other than the format's, an
  // empty text and a part that isn't a number.
  for (const char* bad : {"2007-02-30", "2007-6", "2007/6/5", "", "x-1-1"}) {
    try {
      ParseImportDate(bad, "yyyy-mm-dd");
      // Reached when the parser raises nothing, which is itself a failure for these texts.
      ADD_FAILURE() << bad;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid date");
    }
  }
}

// A time is a fraction of a day and rarely exact in binary, so it is rounded; a cast could lose a
// millisecond. The 32-bit result holds about 24 days, so a full date-time needs its date removed
// first.
int32_t MsOf(rtl::TDateTime dt) { return static_cast<int32_t>(std::llround(dt * kMsPerDay)); }

TEST(ImportParsers, Times) {
  struct Case { const char* text; const char* format; int32_t ms; };
  // Hour 12 is the special case of the 12-hour clock: 12:30 AM is 30 minutes after midnight, 12:30
  // PM stays at 12, and 1:30 pm becomes 13:30. In "mm-hh" the minutes come first, so the order of
  // the parts must come from the format.
  const Case cases[] = {
      {"12:30 AM", "hh:mm AM/PM", 30 * 60000},
      {"12:30 PM", "hh:mm AM/PM", 12 * 3600000 + 30 * 60000},
      {"1:30 pm", "h:mm am/pm", 13 * 3600000 + 30 * 60000},
      {"11:59 am", "hh:mm AMPM", 11 * 3600000 + 59 * 60000},
      {"1:05:07.250", "hh:mm:ss.zzz", 3600000 + 5 * 60000 + 7250},
      {"10:20:30.500", "hh:mm:ss.zzz", 37230500},
      {"30-10", "mm-hh", 10 * 3600000 + 30 * 60000},
  };
  for (const Case& c : cases) EXPECT_EQ(MsOf(ParseImportTime(c.text, c.format)), c.ms) << c.text;
  // An hour and a minute out of range, a missing minute, and letters in place of digits.
  for (const char* bad : {"25:00", "10:60", "10", "ab:cd"}) {
    try {
      ParseImportTime(bad, "hh:mm");
      ADD_FAILURE() << bad;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid time");
    }
  }
}

TEST(ImportParsers, DateAndTime) {
  rtl::TDateTime dt = ParseImportDateTime("2007-06-05 13:07", "yyyy-mm-dd", "hh:mm");
  EXPECT_EQ(DayOf(dt), kDay20070605);
  // Removing the whole days leaves the time of day, which keeps the product within the range of
  // MsOf.
  EXPECT_EQ(MsOf(dt - std::floor(dt)), 13 * 3600000 + 7 * 60000);
  // Before 1899-12-30 the time still lies within its own day.
  auto b = TextBuffer("1850-01-02 06:00");
  ASSERT_TRUE(ImportDateTimeValue(b.data(), dtTimeStamp, "yyyy-mm-dd", "hh:mm"));
  EXPECT_EQ(GetLEDouble(b.data()), 675335 * kMsPerDay + 6 * 3600000.0);
  struct Bad { const char* text; const char* df; const char* tf; };
  // In order: no time at all, a blank with no time after it, an empty date format, and an hour out
  // of range. The message must quote the whole text and say "date and time", even when just one
  // part is wrong.
  for (Bad bad : {Bad{"2007-06-05", "yyyy-mm-dd", "hh:mm"}, Bad{"2007-06-05 ", "yyyy-mm-dd", "hh:mm"},
                  Bad{"2007-06-05 10:00", "", "hh:mm"}, Bad{"2007-06-05 25:00", "yyyy-mm-dd", "hh:mm"}}) {
    try {
      ParseImportDateTime(bad.text, bad.df, bad.tf);
      ADD_FAILURE() << bad.text;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad.text) + "' is not a valid date and time");
    }
  }
}

TEST(ImportExport, DateTimeValues) {
  auto b = TextBuffer("05.06.2007");
  ASSERT_TRUE(ImportDateTimeValue(b.data(), dtDate, "dd.mm.yyyy", "hh:mm"));
  EXPECT_EQ(GetLEInt32(b.data()), kDay20070605);
  // Exports from the same buffer that the import has just filled, so the stored day number is what
  // links the two formats.
  ASSERT_TRUE(ExportDateTimeValue(b.data(), dtDate, "yyyy/mm/dd", "hh:mm"));
  EXPECT_EQ(TextOf(b), "2007/06/05");

  b = TextBuffer("31.02.2007");
  EXPECT_FALSE(ImportDateTimeValue(b.data(), dtDate, "dd.mm.yyyy", "hh:mm"));
  EXPECT_EQ(GetLEInt32(b.data()), kDay18991230);

  // An empty text gives a zeroed buffer of full size, into which the stored value is then written
  // directly.
  b = TextBuffer("");
  PutLE32(b.data(), 13 * 3600000 + 7 * 60000 + 9000);
  ASSERT_TRUE(ExportDateTimeValue(b.data(), dtTime, "yyyy/mm/dd", "hh:nn:ss"));
  EXPECT_EQ(TextOf(b), "13:07:09");

  b = TextBuffer("");
  PutLEDouble(b.data(), kDay20070605 * kMsPerDay + 13 * 3600000.0);
  ASSERT_TRUE(ExportDateTimeValue(b.data(), dtTimeStamp, "dd/mm/yyyy", "hh:nn"));
  EXPECT_EQ(TextOf(b), "05/06/2007 13:00");

  b = TextBuffer("");
  // Day numbers start at 1, so -5 has no text. The export must return false and replace the stored
  // bytes with an empty text.
  PutLE32(b.data(), static_cast<uint32_t>(-5));  // no day of the calendar
  EXPECT_FALSE(ExportDateTimeValue(b.data(), dtDate, "yyyy/mm/dd", "hh:mm"));
  EXPECT_EQ(TextOf(b), "");
}

// The decimal character passed in must decide the result, whatever the platform's own separator
// is. The loop covers both situations: a platform separator that differs from the comma used in
// the texts, and one that equals it.
TEST(ImportExport, NumbersWithAChosenDecimalCharacter) {
  const char saved = rtl::DefaultFormatSettings().DecimalSeparator;
  for (char platform : {'.', ','}) {
    rtl::DefaultFormatSettings().DecimalSeparator = platform;
    auto b = TextBuffer("1,5");
    ASSERT_TRUE(ImportNumberValue(b.data(), dtFloat, 0, ',')) << platform;
    EXPECT_EQ(GetLEDouble(b.data()), 1.5);
    // The semicolon matches neither platform separator, so it can appear in the output just
    // because it was passed in.
    ASSERT_TRUE(ExportNumberValue(b.data(), dtFloat, ';'));
    EXPECT_EQ(TextOf(b), "1;5");

    b = TextBuffer("-1234,5678");
    ASSERT_TRUE(ImportNumberValue(b.data(), dtBCD, 2, ','));
    // The digits beyond 2 places are dropped toward zero: -1234.5678 is stored as -1234.56, or
    // -12345600 as currency.
    EXPECT_EQ(BCDToCurrency(b.data()), -12345600);
    ASSERT_TRUE(ExportNumberValue(b.data(), dtBCD, ','));
    EXPECT_EQ(TextOf(b), "-1234,56");

    b = TextBuffer("1.2.3");
    EXPECT_FALSE(ImportNumberValue(b.data(), dtFloat, 0, ','));
    EXPECT_EQ(GetLEDouble(b.data()), 0.0);
  }
  // The separator is process-wide, so it is put back before other tests format or parse numbers.
  rtl::DefaultFormatSettings().DecimalSeparator = saved;
  // An integer field is neither float nor BCD, so the call reports success and must not touch the
  // text.
  auto b = TextBuffer("keep");
  EXPECT_TRUE(ImportNumberValue(b.data(), dtInteger, 0, ','));
  EXPECT_EQ(TextOf(b), "keep");
}

}  // namespace
}  // namespace kolvex
