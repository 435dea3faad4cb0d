// The built-in functions through parsing, verification and evaluation: each function's
// edge cases as tables (empty and NULL arguments, lengths beyond the text, negative
// counts, dates at month and year ends, leap days), CAST, the floating-point faults that
// reach the caller, CEILING and FLOOR of yen amounts beyond 32 bits, text search through
// a cursor and custom functions through the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_def.h"
#include "engine/expr/expr_functions_custom.h"
#include "engine/expr/expr_functions_eval.h"
#include "engine/expr/expr_functions_test_table.h"
#include "engine/expr/expr_hooks.h"

namespace kolvex {
namespace {

using funcs_test::Compile;
using funcs_test::Result;
using funcs_test::Table;

// The expected text is in the form ValueText prints, so NULL appears as the word NULL and a BCD
// value carries its number of decimals after a slash, as in 12.34/2.
struct FunctionCase {
  const char* expression;
  const char* expected;
};

void ExpectAll(Table& table, const std::vector<FunctionCase>& cases) {
  for (const FunctionCase& c : cases) {
    // An exception from compiling or evaluating is recorded as a failure of its own row, and the
    // loop goes on to the remaining rows.
    try {
      EXPECT_EQ(Result(table, c.expression), c.expected) << c.expression;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

// An empty result of SUBSTRING, LEFT, RIGHT, TRIM, REPLACE or REPEAT is expected as NULL, while
// UPPER, LOWER and CONCAT keep it. SUBSTRING with FOR -1 is also NULL, although StrSubstring
// itself reads a negative count as "to the end", so the two levels must not be confused.
TEST(ExprFunctions, Strings) {
  Table table;
  ExpectAll(table, {
      // SUBSTRING: a start below 1 counts as 1; nothing left is NULL
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING('abcdef' FROM -5 FOR 2)", "ab"},
      {"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(Name FROM 2 FOR 100)", "mith"},
      {"SUBSTRING(NullName FROM 1)", "NULL"},
      {"SUBSTRING(Kanji FROM 4 FOR 3)", "本"},
      {"SUBSTRING(Kanji FROM 2 FOR 4)", "NULL"},
      // LEFT and RIGHT
      {"LEFT('abc', 5)", "abc"},
      {"LEFT('abc', 0)", "NULL"},
      {"LEFT('abc', -3)", "NULL"},
      {"RIGHT('abc', 5)", "NULL"},
      {"RIGHT('abc', 2)", "bc"},
      {"RIGHT(NullName, 2)", "NULL"},
      {"LEFT(Kanji, 4)", "日"},
      {"RIGHT(Kanji, 7)", "本語"},
      // LENGTH, POS, OCCURS
      {"LENGTH(NULL)", "0"},
      {"LENGTH(NullName)", "0"},
      {"LENGTH(Empty)", "0"},
      {"LENGTH(Kanji)", "9"},
      {"POS('x' IN NULL)", "0"},
      {"POS('c' IN 'abc')", "3"},
      {"POS(NULL IN 'abc')", "0"},
      {"POSITION('本' IN Kanji)", "4"},
      {"OCCURS('x' IN NULL)", "0"},
      {"OCCURS('aa' IN 'aaaa')", "2"},
      {"OCCURS('' IN 'aaaa')", "0"},
      // TRIM: the first character of the trim text, as often as it repeats
      {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {"TRIM(TRAILING 'xy' FROM 'xxaxx')", "xxa"},
      {"ALLTRIM('  a b  ')", "a b"},
      {"LTRIM(NullName)", "NULL"},
      {"TRIM(BOTH '日' FROM '日本日')", "本"},
      // UPPER, LOWER and CONCAT keep an empty text
      {"UPPER(Empty)", ""},
      {"UPPER(Name)", "SMITH"},
      {"LOWER('MiXeD')", "mixed"},
      {"UPPER(NullName)", "NULL"},
      {"CONCAT(Empty WITH Empty)", ""},
      {"CONCAT('ab' WITH 'cd')", "abcd"},
      {"CONCAT(Name WITH NULL)", "NULL"},  // an untyped NULL is no text
      {"CONCAT(NullName WITH 'x')", "x"},
      // REPLACE and REPEAT
      {"REPLACE('a' WITH 'a' IN 'banana')", "banana"},
      {"REPLACE('an' WITH 'AN' IN 'banana')", "bANANa"},
      {"REPLACE(NULL WITH 'x' IN 'banana')", "banana"},
      {"REPLACE('a' WITH NULL IN 'aaa')", "NULL"},
      {"REPLACE('a' WITH 'b' IN NullName)", "NULL"},
      {"REPEAT('ab' FOR 3)", "ababab"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPEAT('ab' FOR -1)", "NULL"},
      {"REPEAT(Empty FOR 5)", "NULL"},
  });
}

// Weeks follow the ISO rule and start on Monday, so Sunday is day 7 and the last day of 2024
// already belongs to week 1. D is 29 February 2024, day 31 + 29 = 60 of its year.
TEST(ExprFunctions, DatesTimesAndMilliseconds) {
  Table table;
  // The millisecond functions split a duration and truncate toward zero. The value -90061001 is
  // minus one day, one hour, one minute, one second and one millisecond, so each part is -1. A
  // year counts as 365 days, or 31536000000 milliseconds; one millisecond less gives 364 days.
  ExpectAll(table, {
      {"EXTRACT(YEAR FROM D)", "2024"},
      {"EXTRACT(MONTH FROM D)", "2"},
      {"EXTRACT(DAY FROM D)", "29"},
      {"EXTRACT(DAYOFYEAR FROM D)", "60"},
      {"EXTRACT(WEEK FROM D)", "9"},
      {"EXTRACT(HOUR FROM D)", "0"},
      {"EXTRACT(DAYOFWEEK FROM Sunday)", "7"},
      {"EXTRACT(WEEK FROM Sunday)", "52"},
      {"EXTRACT(DAYOFYEAR FROM Sunday)", "365"},
      {"EXTRACT(YEAR FROM NullDate)", "NULL"},
      {"EXTRACT(YEAR FROM T)", "0"},
      {"EXTRACT(HOUR FROM T)", "13"},
      {"EXTRACT(MINUTE FROM T)", "5"},
      {"EXTRACT(SECOND FROM T)", "9"},
      {"EXTRACT(MSECOND FROM T)", "7"},
      {"EXTRACT(DAYOFYEAR FROM TS)", "366"},
      {"EXTRACT(WEEK FROM TS)", "1"},
      {"EXTRACT(SECOND FROM TS)", "58"},
      {"EXTRACT(DAY FROM '2023-02-28')", "28"},
      {"EXTRACT(DAYOFYEAR FROM '2000-12-31')", "366"},
      {"EXTRACT(HOUR FROM '12:30:00')", "12"},
      {"EXTRACT(MONTH FROM '2024-01-31 10:00:00')", "1"},
      {"YEARSFROMMSECS(31536000000)", "1"},
      {"DAYSFROMMSECS(31535999999)", "364"},
      {"MSECSFROMMSECS(1001)", "1"},
      {"SECSFROMMSECS(1001)", "1"},
      {"DAYSFROMMSECS(-90061001)", "-1"},
      {"HOURSFROMMSECS(-90061001)", "-1"},
      {"MINSFROMMSECS(-90061001)", "-1"},
      {"MSECSFROMMSECS(-90061001)", "-1"},
      {"HOURSFROMMSECS(NullQty)", "NULL"},
      {"MINSFROMMSECS(150000.9)", "2"},
  });
}

// Without a matching WHEN and without ELSE, CASE is NULL. COALESCE gives the first argument that
// is not NULL, or NULL when there is none, and NULLIF gives its first argument unless the two are
// equal.
TEST(ExprFunctions, Conditionals) {
  Table table;
  ExpectAll(table, {
      {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
      {"IFNULL(5 THEN 1 ELSE 2)", "2"},
      {"IF(1 > 2 THEN 'x' ELSE 'yy')", "yy"},
      {"IF(Qty > 2 THEN 'x' ELSE 'yy')", "x"},
      // an integer condition holds by its whole value, not its low 16 bits
      {"IF(Flag THEN 'y' ELSE 'n')", "y"},
      {"COALESCE(NullQty, NullQty)", "NULL"},
      {"COALESCE(NullQty, 7, Qty)", "7"},
      {"COALESCE(NullName, Name)", "Smith"},
      {"NULLIF(5, 5)", "NULL"},
      {"NULLIF(5, 6)", "5"},
      {"NULLIF(Name, 'Jones')", "Smith"},
      {"CASE Qty WHEN 1 THEN 'a' WHEN 42 THEN 'b' END", "b"},
      {"CASE Qty WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "NULL"},
      {"CASE WHEN Qty > 100 THEN 'big' ELSE 'small' END", "small"},
      {"CASE WHEN Flag THEN 'set' ELSE 'clear' END", "set"},
  });
}

// Halves round away from zero, so -2.5 becomes -3, and MOD takes the sign of the dividend, so
// MOD(-7, 2) is -1. Rounding a BCD column changes the value but keeps its scale: Price rounded to
// one place prints as 12.3/2.
TEST(ExprFunctions, Numbers) {
  Table table;
  ExpectAll(table, {
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(1.25, 1)", "1.3"},
      {"ROUND(2.25, 300)", "2.25"},   // 300 is 44, held at 20 places
      {"ROUND(2.25, (0 - 1))", "2.25"},  // -1 is 255, held at 20 places
      {"ROUND(Qty, 2)", "42"},
      {"ROUND(NullQty)", "NULL"},
      {"ROUND(Price, 1)", "12.3/2"},
      {"ROUND(Price, 300)", "12.34/2"},
      {"TRUNCATE(2.789, 2)", "2.78"},
      {"TRUNCATE(-2.789, 2)", "-2.78"},
      {"TRUNCATE(2.7)", "2"},
      {"TRUNCATE(NegPrice, 1)", "-12.3/2"},
      {"ABS(-5)", "5"},
      {"ABS(-2.5)", "2.5"},
      {"ABS(NullQty)", "NULL"},
      {"ABS(NegPrice)", "12.34/2"},
      {"ABS(Big - 2 * Big)", "9000000000"},
      {"SIGN(-3)", "-1"},
      {"SIGN(0)", "0"},
      {"SIGN(Amount)", "1"},
      {"SIGN(NullQty)", "NULL"},
      {"MOD(7, 3)", "1"},
      {"MOD(-7, 2)", "-1"},
      {"MOD(7, 0)", "NULL"},
      {"SQRT(16)", "4"},
      {"POWER(2 TO 10)", "1024"},
      {"DEGREES(PI)", "180"},
      {"RADIANS(180) = PI", "TRUE"},
      {"ATAN2(1, 0) * 2 = PI", "TRUE"},
      {"COS(0)", "1"},
      // outside their domain these are NULL
      {"ACOS(2)", "NULL"},
      {"ASIN(-1.5)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(1000)", "3"},
      {"EXP(100000)", "NULL"},
      {"COT(0)", "NULL"},
      {"ACOS(NullQty)", "NULL"},
      {"POWER(NullQty, 2)", "NULL"},
  });
  // PI is the double nearest to it.
  funcs_test::Table t2;
  // PI gets its own check on the stored bits, because a printed decimal form could hide a
  // difference in the last binary digit.
  TKOLVEXExprTree pi = Compile(t2, "PI");
  funcs_test::Evaluate(t2, pi.get());
  uint64_t bits;
  // Copies the eight bytes of the double into an integer of the same size, which avoids reading
  // them through a pointer of another type.
  std::memcpy(&bits, pi->FValue, 8);
  EXPECT_EQ(bits, 0x400921FB54442D18u);
}

TEST(ExprFunctions, FloatFaultsReachTheCaller) {
  Table table;
  // The square root has no real result, and the other two overflow a double, whose largest value
  // is about 1.8e308. These raise, unlike LOG(0) or EXP(100000) in the test above, which give
  // NULL.
  for (const char* e : {"SQRT(-1)", "POWER(10, 400)", "DEGREES(1e308)"}) {
    // Compiling stands outside EXPECT_THROW, so the exception has to come from the evaluation.
    TKOLVEXExprTree tree = Compile(table, e);
    EXPECT_THROW(funcs_test::Evaluate(table, tree.get()), EKOLVEXMathError) << e;
  }
}

// The amounts pass 2147483647, so a result squeezed through 32 bits would come out wrong. The
// negative rows separate rounding down from cutting off: FLOOR(NegPrice) takes -12.34 to -13,
// while CEILING(-2.5) is -2.
TEST(ExprFunctions, CeilingAndFloorOfYenAmountsBeyond32Bits) {
  Table table;
  ExpectAll(table, {
      {"FLOOR(Yen)", "3000000000"},
      {"CEILING(Yen)", "3000000001"},
      {"FLOOR(NegYen)", "-3000000001"},
      {"CEIL(NegYen)", "-3000000000"},
      {"CEILING(BigPrice)", "3000000001"},
      {"FLOOR(BigPrice)", "3000000000"},
      {"FLOOR(NegPrice)", "-13"},
      {"CEILING(Big)", "9000000000"},
      {"FLOOR(-2.5)", "-3"},
      {"CEILING(-2.5)", "-2"},
      {"FLOOR(NullQty)", "NULL"},
  });
  // The value 1e300 lies far beyond a 64-bit integer, and the evaluation is expected to raise
  // instead of giving a number.
  TKOLVEXExprTree tree = Compile(table, "FLOOR(1e300)");
  EXPECT_THROW(funcs_test::Evaluate(table, tree.get()), EKOLVEXMathError);
}

// A value that cannot be converted gives NULL and no exception: text that is no number, the
// missing day 2023-02-29, or 9000000000 as a SMALLINT. Text too long for its target is cut at a
// character edge, so four bytes of Kanji leave one three-byte character.
TEST(ExprFunctions, Cast) {
  Table table;
  ExpectAll(table, {
      {"CAST('123' AS INTEGER)", "123"},
      {"CAST('abc' AS INTEGER)", "NULL"},
      {"CAST(NullQty AS VARCHAR(10))", "NULL"},
      {"CAST(Qty AS VARCHAR(10))", "42"},
      {"CAST(Amount AS VARCHAR(10))", "2.5"},
      {"CAST(Name AS CHAR(3))", "Smi"},
      {"CAST(Kanji AS VARCHAR(4))", "日"},
      {"CAST('2024-02-29' AS DATE)", "2024-02-29"},
      {"CAST('2023-02-29' AS DATE)", "NULL"},
      {"CAST(D AS TIMESTAMP)", "2024-02-29 00:00"},
      {"CAST(TS AS DATE)", "2024-12-31"},
      {"CAST(5 AS BOOLEAN)", "TRUE"},
      {"CAST(0 AS BOOLEAN)", "FALSE"},
      {"CAST(Price AS INTEGER)", "12"},
      {"CAST(Qty AS DECIMAL(10, 2))", "42/2"},
      {"CAST(Big AS SMALLINT)", "NULL"},
      {"CAST(Name AS MEMO)", "Smith"},
      {"CAST(Qty AS MEMO)", "42"},
  });
}

TEST(ExprFunctions, CurrentValuesAndRand) {
  Table table;
  // The clock is read before and after the evaluation, so the date is checked against a range and
  // the test also holds when midnight passes in between.
  const rtl::TimeStamp before = rtl::DateTimeToTimeStamp(LocalNow());
  TKOLVEXExprTree date = Compile(table, "CURRENT_DATE");
  funcs_test::Evaluate(table, date.get());
  const rtl::TimeStamp after = rtl::DateTimeToTimeStamp(LocalNow());
  EXPECT_GE(ReadInteger(date->FValue), before.Date);
  EXPECT_LE(ReadInteger(date->FValue), after.Date);

  TKOLVEXExprTree guid = Compile(table, "CURRENT_GUID");
  funcs_test::Evaluate(table, guid.get());
  const std::string text = funcs_test::ValueText(guid.get());
  // A GUID in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38 characters.
  EXPECT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');

  // The current date cast to a timestamp is its midnight, so the difference is the time of day in
  // milliseconds. The upper bound of two days leaves ample slack.
  TKOLVEXExprTree stamp = Compile(table, "CURRENT_TIMESTAMP - CAST(CURRENT_DATE AS TIMESTAMP)");
  funcs_test::Evaluate(table, stamp.get());
  EXPECT_GE(ReadFloat(stamp->FValue), 0.0);
  EXPECT_LT(ReadFloat(stamp->FValue), 86400000.0 * 2);

  TKOLVEXExprTree rand = Compile(table, "RAND(10)");
  TKOLVEXExprTree unit = Compile(table, "RAND");
  // The two trees are compiled once and evaluated 50 times, so this also checks that an evaluation
  // leaves its tree fit for the next one. RAND(10) must give whole numbers from 0 to 9, RAND alone
  // a fraction below 1.
  for (int i = 0; i < 50; ++i) {
    funcs_test::Evaluate(table, rand.get());
    const double r = ReadFloat(rand->FValue);
    EXPECT_TRUE(r >= 0 && r < 10 && r == std::floor(r)) << r;
    funcs_test::Evaluate(table, unit.get());
    const double u = ReadFloat(unit->FValue);
    EXPECT_TRUE(u >= 0 && u < 1) << u;
  }
}

TEST(ExprFunctions, RepeatSizeLimit) {
  int32_t size = 0;
  // TextSize includes the terminator: 3 bytes hold 2 characters, so four copies need 4 * 2 + 1 = 9
  // bytes. A negative count leaves just the terminator, which is size 1.
  EXPECT_TRUE(RepeatResultSize(3, 4, size));
  EXPECT_EQ(size, 9);
  EXPECT_TRUE(RepeatResultSize(3, -4, size));
  EXPECT_EQ(size, 1);
  // A marker value that shows whether a refused call leaves size alone.
  size = 77;
  // The result would be 10 * 300000000 + 1 bytes, more than a signed 32-bit number holds, so the
  // check has to be made in wider arithmetic.
  EXPECT_FALSE(RepeatResultSize(11, 300000000, size));
  EXPECT_EQ(size, 77);
  // Within 32 bits but gigabytes: refused before anything is allocated.
  EXPECT_FALSE(RepeatResultSize(2, 2000000000, size));
  // One character per copy plus the terminator lands exactly on the limit, which is still allowed.
  EXPECT_TRUE(RepeatResultSize(2, kMaxComputedValueSize - 1, size));
  EXPECT_EQ(size, kMaxComputedValueSize);
  Table table;
  // The count depends on a column, so it is no constant that could be checked at compile time, and
  // the limit has to be enforced by the evaluation.
  TKOLVEXExprTree tree = Compile(table, "REPEAT('abcdefghij' FOR Flag * 16384)");
  EXPECT_THROW(funcs_test::Evaluate(table, tree.get()), std::bad_alloc);
}

// --- text search --------------------------------------------------------------------------

class SearchCursor : public TKOLVEXExprObject, public TKOLVEXExprFunctionCursor {
 public:
  // Logs the arguments as name#number:words|text|size, the form the test compares. Words is read
  // by its length and not up to a terminator.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* Words, int32_t WordsLength,
                  const char* ColumnText, int32_t ColumnSize) override {
    calls.push_back(FieldName + "#" + std::to_string(FieldNum) + ":" + std::string(Words, WordsLength) +
                    "|" + ColumnText + "|" + std::to_string(ColumnSize));
    // A plain byte search stands in for a real text index, enough to make 'mit' found in "Smith"
    // and 'xyz' not.
    return std::string(ColumnText).find(std::string(Words, WordsLength)) != std::string::npos;
  }
  int32_t TextOccurs(uint16_t, const std::string&, const char* Words, int32_t WordsLength,
                     const char* ColumnText, int32_t ColumnSize) override {
    calls.push_back("occurs:" + std::string(Words, WordsLength) + "|" + std::to_string(ColumnSize));
    // Returns the length of the column's text and not a count of matches. The 5 for "Smith" thus
    // proves that the cursor's answer reaches the result unchanged.
    return static_cast<int32_t>(std::string(ColumnText).size());
  }
  int32_t LastAutoIncID() override { return 1234; }
  std::string FunctionTableName() const override { return "customer"; }
  std::vector<std::string> calls;
};

// Tests the indirect route, where the column's source is not a cursor itself but hands one out
// through FunctionCursor. The cursor is borrowed and must outlive this object.
class SourceTable : public TKOLVEXExprObject, public TKOLVEXExprFunctionSourceTable {
 public:
  explicit SourceTable(TKOLVEXExprFunctionCursor* c) : cursor(c) {}
  TKOLVEXExprFunctionCursor* FunctionCursor() override { return cursor; }
  std::string FunctionTableName() const override { return "orders"; }
  TKOLVEXExprFunctionCursor* cursor;
};

TEST(ExprFunctions, TextSearchGoesToTheColumnsCursor) {
  Table table;
  SearchCursor cursor;
  table.Find("Name")->source = &cursor;
  EXPECT_EQ(Result(table, "TEXTSEARCH('mit' IN Name)"), "TRUE");
  EXPECT_EQ(Result(table, "TEXTSEARCH('xyz' IN Name)"), "FALSE");
  EXPECT_EQ(Result(table, "TEXTOCCURS('mit' IN Name)"), "5");
  // An assertion, because the lines below index into calls and must not run when a call is
  // missing.
  ASSERT_EQ(cursor.calls.size(), 3u);
  EXPECT_EQ(cursor.calls[0], "Name#1:mit|Smith|20");  // the column's size less its terminator
  EXPECT_EQ(cursor.calls[2], "occurs:mit|5");         // the text's own length

  // Through a source table, and without any cursor.
  SourceTable source(&cursor);
  table.Find("Name")->source = &source;
  EXPECT_EQ(Result(table, "TEXTSEARCH('Smi' IN Name)"), "TRUE");
  table.Find("Name")->source = nullptr;
  EXPECT_EQ(Result(table, "TEXTSEARCH('Smi' IN Name)"), "FALSE");
  EXPECT_EQ(Result(table, "TEXTOCCURS('Smi' IN Name)"), "0");

  // LASTAUTOINC reads the cursor of the source table the verifier attached.
  TKOLVEXExprTree last = Compile(table, "LASTAUTOINC('orders')");
  funcs_test::Evaluate(table, last.get());
  // A tree without a data source gives 0. The same tree is then evaluated again with one attached,
  // so the value is fetched during each evaluation and not fixed at compile time.
  EXPECT_EQ(ReadInteger(last->FValue), 0);
  last->FDataSource = &source;
  funcs_test::Evaluate(table, last.get());
  EXPECT_EQ(ReadInteger(last->FValue), 1234);
}

// --- custom functions -----------------------------------------------------------------------

struct CallRecord {
  // The members are copies of what the hook received, so the tests can look at them after the call
  // has returned.
  std::string name;
  std::string described;  // the text a descriptor's address reached during the call
  std::vector<TKOLVEXFieldDefinition> definitions;
  // The raw parameter block: for each parameter one flag byte, 1 for a value and 0 for NULL,
  // followed by DataSize bytes.
  std::vector<uint8_t> values;
};
// CustomHook is a plain function without access to the fixture, so it writes through this pointer.
// SetUp aims it at the fixture's record and TearDown clears it.
CallRecord* gLastCall = nullptr;
enum class HookMode { Echo, NoBuffer, Raise } gHookMode = HookMode::Echo;

// Records the call before it looks at gHookMode, so the record is filled even when the hook then
// raises or returns no buffer.
void CustomHook(void*, const std::string& FunctionName, int32_t ParamCount,
                const TKOLVEXFieldDefinition* ParamDefinitions, const uint8_t* ParamValues, uint8_t ResultType,
                uint8_t, int32_t& ResultSize, uint8_t*& ResultBuffer) {
  gLastCall->name = FunctionName;
  gLastCall->definitions.assign(ParamDefinitions, ParamDefinitions + ParamCount);
  size_t total = 0;
  // The extra byte for each parameter is its flag.
  for (int i = 0; i < ParamCount; ++i) total += ParamDefinitions[i].DataSize + 1u;
  gLastCall->values.assign(ParamValues, ParamValues + total);
  for (int i = 0; i < ParamCount; ++i) {
    if (ParamDefinitions[i].DataType != dtBlob) continue;
    uint32_t length;
    const char* address;
    // A descriptor holds a 4-byte length right after the flag and the address behind it. Neither
    // is aligned in the packed block, so both are copied out with memcpy.
    std::memcpy(&length, ParamValues + ParamDefinitions[i].Offset + 1, 4);
    std::memcpy(&address, ParamValues + ParamDefinitions[i].Offset + 5, sizeof address);
    // The length counts the terminator, and strnlen leaves it out, so a length of 601 gives a text
    // of 600 characters.
    gLastCall->described.assign(address, strnlen(address, length));
  }
  if (gHookMode == HookMode::Raise) throw std::runtime_error("the application failed");
  if (gHookMode == HookMode::NoBuffer) return;
  // Echoes the first parameter's text (a string result) or its integer plus one.
  if (ResultType == dtString) {
    // The value of the first parameter starts at byte 1, behind its flag.
    const char* text = reinterpret_cast<const char*>(ParamValues + 1);
    ResultSize = static_cast<int32_t>(std::strlen(text) + 1);
    // The buffer comes from malloc and is handed over through ResultBuffer; the hook keeps no
    // pointer to it and does not free it.
    ResultBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(ResultSize)));
    std::memcpy(ResultBuffer, text, static_cast<size_t>(ResultSize));
  } else {
    int32_t v;
    std::memcpy(&v, ParamValues + 1, 4);
    ++v;
    ResultSize = 4;
    ResultBuffer = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(ResultBuffer, &v, 4);
  }
}

// Supplies the two functions the tests call. The definitions are created with new and handed over
// through the array, and Count must equal the number of slots filled.
void GetFunctions(void*, uint16_t& Count, TKOLVEXFunctionDefinition** Definitions, int32_t) {
  auto* echo = new TKOLVEXFunctionDefinition;
  echo->FunctionName = "EchoText";
  echo->ResultType = dtString;
  echo->ParamCount = 3;
  echo->ParamDefinitions[0] = {dtString, 0};
  echo->ParamDefinitions[1] = {dtString, 0};
  echo->ParamDefinitions[2] = {dtInteger, 0};
  auto* next = new TKOLVEXFunctionDefinition;
  next->FunctionName = "NextNumber";
  next->ResultType = dtInteger;
  next->ParamCount = 1;
  next->ParamDefinitions[0] = {dtInteger, 0};
  Definitions[0] = echo;
  Definitions[1] = next;
  Count = 2;
}

// The engine manager's custom functions, loaded as Initialize loads them, and the
// parser's lookup over them.
class ExprCustomFunctionCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager* manager = GetEngineManager();
    // The callback has to be registered before LoadFunctionDefinitions, which obtains the
    // definitions through it.
    manager->SetGetCustomFunctionsCallback(nullptr, &GetFunctions);
    manager->SetCustomFunctionCallback(nullptr, &CustomHook);
    manager->LoadFunctionDefinitions();
    // Connects the parser to the manager's list by copying the signature found under the name.
    // Returning false tells the parser that no custom function has this name.
    SetCustomFunctionLookup([](const std::string& name, TKOLVEXCustomFunctionSignature& s) {
      const TKOLVEXFunctionDefinition* d = GetFunctionDefinitionByName(*GetEngineManager(), name);
      if (d == nullptr) return false;
      s.ResultType = d->ResultType;
      s.ResultSubType = d->ResultSubType;
      s.ParamCount = d->ParamCount;
      for (int i = 0; i < d->ParamCount; ++i) s.ParamDefinitions[i] = d->ParamDefinitions[i];
      return true;
    });
    gLastCall = &call;
    gHookMode = HookMode::Echo;
  }
  // The manager, the lookup and the two globals outlive a single test, so whatever SetUp installed
  // is taken out again and later tests do not see these functions.
  void TearDown() override {
    TKOLVEXEngineManager* manager = GetEngineManager();
    manager->FreeFunctionDefinitions();
    manager->SetCustomFunctionCallback(nullptr, nullptr);
    manager->SetGetCustomFunctionsCallback(nullptr, nullptr);
    SetCustomFunctionLookup(nullptr);
    gLastCall = nullptr;
  }
  CallRecord call;
  // A new fixture object is built for each test, so columns added in one test are absent from the
  // next.
  Table table;
};

TEST_F(ExprCustomFunctionCalls, ParametersAreMarshalledInOrderWithDescriptorsForLongTexts) {
  const std::string longText(600, 'x');
  // The size 601 is 600 characters plus the terminator, which takes the column past the 512-byte
  // limit for strings passed in place.
  table.Add("Notes", dtString, 0, 601, funcs_test::Text(longText));
  EXPECT_EQ(Result(table, "EchoText(Name, Notes, Qty)"), "Smith");
  EXPECT_EQ(call.name, "ECHOTEXT");
  ASSERT_EQ(call.definitions.size(), 3u);
  const TKOLVEXFieldDefinition& name = call.definitions[0];
  EXPECT_EQ(name.FieldNum, 1);
  EXPECT_EQ(name.FieldName, "_Name_1");
  EXPECT_EQ(name.DataType, dtString);
  // The column holds 20 characters and a terminator. With its flag it fills 22 bytes, which is why
  // the second parameter starts at offset 22.
  EXPECT_EQ(name.DataSize, 21);
  EXPECT_EQ(name.Offset, 0);
  // A string longer than 512 bytes travels as a memo: a length and a 64-bit address.
  const TKOLVEXFieldDefinition& notes = call.definitions[1];
  EXPECT_EQ(notes.DataType, dtBlob);
  EXPECT_EQ(notes.SubType, sdtMemo);
  // Four bytes of length and eight of address; with the flag the descriptor takes 13 bytes, so the
  // third parameter starts at 35.
  EXPECT_EQ(notes.DataSize, 12);
  EXPECT_EQ(notes.Offset, 22);
  const TKOLVEXFieldDefinition& qty = call.definitions[2];
  EXPECT_EQ(qty.Offset, 22 + 13);
  EXPECT_EQ(qty.DataSize, 4);
  // The integer needs a flag and 4 bytes, so the block is 22 + 13 + 5 = 40 bytes long with no
  // padding between parameters.
  ASSERT_EQ(call.values.size(), 22u + 13u + 5u);
  EXPECT_EQ(call.values[0], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&call.values[1]), "Smith");
  EXPECT_EQ(call.values[22], 1);
  uint32_t length;
  std::memcpy(&length, &call.values[23], 4);
  EXPECT_EQ(length, 601u);
  EXPECT_EQ(call.described, longText);  // the address reaches the whole text
  EXPECT_EQ(call.values[35], 1);
  int32_t q;
  std::memcpy(&q, &call.values[36], 4);
  EXPECT_EQ(q, 42);
}

TEST_F(ExprCustomFunctionCalls, NullFlagsAndTrailingBlanks) {
  table.Add("Blanks", dtString, 0, 11, funcs_test::Text("ab   "));
  table.Add("AllBlanks", dtString, 0, 11, funcs_test::Text("   "));
  table.Add("Fixed", dtString, sdtFixedChar, 11, funcs_test::Text("   "));
  // Trailing blanks are removed before the hook sees the text, so the echo is "ab". Each 11-byte
  // string fills 12 bytes with its flag, which puts the flags at 0, 12 and 24.
  EXPECT_EQ(Result(table, "EchoText(Blanks, AllBlanks, NullQty)"), "ab");
  EXPECT_EQ(call.values[0], 1);
  EXPECT_EQ(call.values[12], 0);  // only blanks: no text remains
  EXPECT_EQ(call.values[24], 0);  // NULL
  EXPECT_EQ(call.definitions[0].FieldName, "_Blanks_1");
  EXPECT_EQ(call.definitions[2].FieldName, "_NullQty_3");
  // A literal and a computed value have no column name, so they are called Param_ and their
  // position, while a column gets its own name with the position appended.
  Result(table, "EchoText(Fixed, 'lit', 1 + 1)");
  EXPECT_EQ(call.values[0], 1);  // a fixed-length string keeps its blanks
  EXPECT_EQ(call.definitions[1].FieldName, "Param_2");
  EXPECT_EQ(call.definitions[2].FieldName, "Param_3");
}

TEST_F(ExprCustomFunctionCalls, ResultsAndFailures) {
  EXPECT_EQ(Result(table, "NextNumber(41)"), "42");
  // The name is matched without regard to case, and the result can be used in a comparison like
  // any other value.
  EXPECT_EQ(Result(table, "nextnumber(Qty) = 43"), "TRUE");
  gHookMode = HookMode::NoBuffer;
  // A hook that returns without setting a buffer yields NULL.
  EXPECT_EQ(Result(table, "NextNumber(41)"), "NULL");
  gHookMode = HookMode::Raise;
  // The hook's exception does not reach the caller here: the function's value becomes NULL, and
  // the rest of the filter can still be evaluated.
  EXPECT_EQ(Result(table, "NextNumber(41)"), "NULL");
  // The filter goes on past the failing function.
  EXPECT_EQ(Result(table, "NextNumber(41) IS NULL AND Qty = 42"), "TRUE");
  gHookMode = HookMode::Echo;
  // A hook that is gone leaves no function to call.
  TKOLVEXExprTree tree = Compile(table, "NextNumber(1)");
  // The hook is removed after compiling, so the verified tree still holds the call. The evaluation
  // must notice that the hook is gone and give NULL.
  GetEngineManager()->SetCustomFunctionCallback(nullptr, nullptr);
  funcs_test::Evaluate(table, tree.get());
  EXPECT_TRUE(tree->FIsNull);
}

}  // namespace
}  // namespace kolvex
