// The verifier: result types and sizes of every operator over every pair of types, the
// types of the functions, the error messages, date literals, the boolean transformation
// and what it asks of a query.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_functions_eval.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_sql_eval.h"
#include "engine/expr/expr_test_record.h"

namespace kolvex {
namespace {

using test_record::Parse;
using test_record::Record;

// Expected outcome of one expression, in the order in which ExpressionTypes compares it with the
// root token. Size is in bytes and for strings includes the terminator, so a 20-character column
// is listed as 21.
struct Typed {
  uint8_t type, sub;
  int32_t size;
  uint8_t decimals;
};

// Parses and verifies Text against the record (SQL context, no boolean transformation,
// unknown types allowed).
TKOLVEXExprTree Verified(Record& record, const std::string& text, bool transform = false) {
  // The verifier lives only for this call while the tree goes back to the caller, so the types the
  // tests read must be written into the tokens themselves. A refused text leaves here as the
  // exception, which the callers catch.
  TKOLVEXExprTree tree = Parse(text);
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  verifier.VerifyExpression(tree.get(), transform, true);
  return tree;
}

// The one column of each type the operator table uses, by its letter.
const std::map<char, const char*> kColumnOf = {
    {'s', "Small"}, {'i', "Qty"},  {'w', "W"},  {'l', "Big"},  {'f', "Amount"}, {'b', "Price"},
    {'d', "D"},     {'t', "T"},    {'p', "TS"}, {'c', "Name"}, {'m', "Memo"},   {'o', "Active"},
};
// Both the rows and the columns of the operator tables are read in this order, so moving or adding
// a letter means rewriting the twelve strings of each operator as well as kColumnOf. Index 6 is
// the date column, index 9 the string and index 10 the memo.
constexpr char kLetters[] = "siwlfbdtpcmo";

// Type of each result letter; sizes follow from the type except for texts.
const std::map<char, uint8_t> kTypeOf = {
    {'I', dtInteger}, {'L', dtLargeInt}, {'F', dtFloat}, {'B', dtBCD},  {'D', dtDate},
    {'T', dtTime},    {'P', dtTimeStamp}, {'C', dtString}, {'M', dtBlob}, {'o', dtBoolean},
};
// Strings and BLOBs have no entry because their size depends on the operands. The operator test
// must therefore branch off for them before it calls at() here, which throws for a missing key.
const std::map<uint8_t, int32_t> kSizeOf = {
    {dtInteger, 4}, {dtLargeInt, 8}, {dtFloat, 8}, {dtBCD, 34},    {dtDate, 4},
    {dtTime, 4},    {dtTimeStamp, 8}, {dtBoolean, 2},
};

// Row = left operand, column = right operand, both in the order of kLetters. A letter is
// the result type, x a pair the verifier refuses.
struct OperatorTable {
  // Set between two column names with a blank on either side, which is why word operators such as
  // MOD and AND need no special handling.
  const char* op;
  // One string for each left operand, one letter in it for each right operand. Under "-",
  // rows[6][6] is I: a date less a date is an integer. rows[0][6] is x: an integer less a date has
  // no meaning.
  const char* rows[12];
};
// The tables are not symmetric, so a cell can't be filled in from its mirror image. Date - integer
// is a date, but integer - date is refused, whereas "+" takes both orders. Dividing two integers
// gives a float, not an integer. A boolean may be tested for equality with the integer types but
// not ordered against them, and dates compare with timestamps but not with times. MOD takes the
// integer types alone and gives a large integer as soon as one side is one.
const OperatorTable kOperatorTable[] = {
    {"+",
     {"IIILFBDTPxxx", "IIILFBDTPxxx", "IIILFBDTPxxx", "LLLLFBDTPxxx", "FFFFFFxxxxxx",
      "BBBBFBxxxxxx", "DDDDxxxxxxxx", "TTTTxxxxxxxx", "PPPPxxxxxxxx", "xxxxxxxxxCMx",
      "xxxxxxxxxMMx", "xxxxxxxxxxxx"}},
    {"-",
     {"IIILFBxxxxxx", "IIILFBxxxxxx", "IIILFBxxxxxx", "LLLLFBxxxxxx", "FFFFFFxxxxxx",
      "BBBBFBxxxxxx", "DDDDxxIxxxxx", "TTTTxxxIxxxx", "PPPPxxFFFxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx"}},
    {"*",
     {"IIILFBxxxxxx", "IIILFBxxxxxx", "IIILFBxxxxxx", "LLLLFBxxxxxx", "FFFFFFxxxxxx",
      "BBBBFBxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx"}},
    {"/",
     {"FFFFFBxxxxxx", "FFFFFBxxxxxx", "FFFFFBxxxxxx", "FFFFFBxxxxxx", "FFFFFFxxxxxx",
      "BBBBFBxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx"}},
    {"MOD",
     {"IIILxxxxxxxx", "IIILxxxxxxxx", "IIILxxxxxxxx", "LLLLxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx"}},
    {"=",
     {"ooooooxxxxxo", "ooooooxxxxxo", "ooooooxxxxxo", "ooooooxxxxxo", "ooooooxxxxxx",
      "ooooooxxxxxx", "xxxxxxoxoxxx", "xxxxxxxoxxxx", "xxxxxxoxoxxx", "xxxxxxxxxoox",
      "xxxxxxxxxoox", "ooooxxxxxxxo"}},
    {"<",
     {"ooooooxxxxxx", "ooooooxxxxxx", "ooooooxxxxxx", "ooooooxxxxxx", "ooooooxxxxxx",
      "ooooooxxxxxx", "xxxxxxoxoxxx", "xxxxxxxoxxxx", "xxxxxxoxoxxx", "xxxxxxxxxoox",
      "xxxxxxxxxoox", "xxxxxxxxxxxx"}},
    {"AND",
     {"xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx", "xxxxxxxxxxxx",
      "xxxxxxxxxxxx", "xxxxxxxxxxxo"}},
};

// Builds 8 x 12 x 12 = 1152 expressions from the tables, such as "Small + Qty", and verifies them
// one by one. A pair passes in one of two ways: it verifies with the type in its cell, or it
// throws where the cell holds x.
TEST(ExprVerifier, OperatorResultTypesForEveryPairOfTypes) {
  Record record;
  for (const OperatorTable& table : kOperatorTable) {
    for (int l = 0; l < 12; ++l) {
      for (int r = 0; r < 12; ++r) {
        const std::string text = std::string(kColumnOf.at(kLetters[l])) + " " + table.op + " " +
                                 kColumnOf.at(kLetters[r]);
        const char expected = table.rows[l][r];
        try {
          TKOLVEXExprTree tree = Verified(record, text);
          // Has to end the test and not merely record a failure: x has no entry in kTypeOf, so the
          // at() below would throw an exception that the catch clause doesn't handle.
          ASSERT_NE(expected, 'x') << text << " was accepted";
          const uint8_t type = kTypeOf.at(expected);
          EXPECT_EQ(tree->FDataType, type) << text;
          if (type == dtString || type == dtBlob) {
            // Both sizes count their terminator; the result counts it once.
            const int32_t size = tree->FLeftExpToken->FDataSize + tree->FRightExpToken->FDataSize - 1;
            // Name + Name gives 21 + 21 - 1 = 41: twice 20 characters and a single terminator.
            EXPECT_EQ(tree->FDataSize, size) << text;
            // One memo operand is enough to make the result a memo, so the subtype follows the
            // result type and not the left side.
            EXPECT_EQ(tree->FSubType, type == dtBlob ? sdtMemo : sdtNone) << text;
          } else {
            EXPECT_EQ(tree->FDataSize, kSizeOf.at(type)) << text;
            // Price carries two decimals and is the one BCD column here. Price * Price is expected
            // to keep 2 as well, so a product doesn't add up the scales of its factors.
            EXPECT_EQ(tree->FDataDecimals, type == dtBCD ? 2 : 0) << text;
          }
        } catch (const EKOLVEXEngineError& e) {
          // Also reached for a pair the table allows but the verifier refused; the comparison then
          // fails and prints the verifier's own message.
          EXPECT_EQ(expected, 'x') << text << ": " << e.ErrorMessage;
          EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDFILTER);
        }
      }
    }
  }
}

// Goes beyond the column pairs to constants, functions, aggregates and CASE, and compares the
// subtype and scale along with type and size.
TEST(ExprVerifier, ExpressionTypes) {
  struct Case {
    const char* text;
    Typed typed;
  };
  // Sizes follow from the texts. REPEAT(Name, 3) is 20 x 3 + 1 = 61, but with a column as the
  // count the factor is unknown at this stage and the size of Name, 21, stands. IF and CASE take
  // their longest branch: 'long text' gives 9 + 1 = 10 and 'three' gives 5 + 1 = 6. BYTES(16) has
  // no terminator and stays 16. For BCD the larger scale wins, so Price + Rate has 4 decimals.
  // Aggregates over a bare NULL come out as float.
  const Case cases[] = {
      {"1 + 2", {dtInteger, 0, 4, 0}},
      {"1 / 2", {dtFloat, 0, 8, 0}},
      {"10000000000 + 1", {dtLargeInt, 0, 8, 0}},
      {"D + 1", {dtDate, 0, 4, 0}},
      {"D2 - D", {dtInteger, 0, 4, 0}},
      {"TS2 - TS", {dtFloat, 0, 8, 0}},
      {"TS - 1000", {dtTimeStamp, 0, 8, 0}},
      {"Money * Qty", {dtFloat, sdtMoney, 8, 0}},
      {"Money + 1.5", {dtFloat, sdtMoney, 8, 0}},
      {"Amount + Money", {dtFloat, sdtMoney, 8, 0}},
      {"Qty - Money", {dtFloat, sdtMoney, 8, 0}},
      {"Amount - Qty", {dtFloat, 0, 8, 0}},
      {"Price + Rate", {dtBCD, 0, 34, 4}},
      {"Price * 3", {dtBCD, 0, 34, 2}},
      {"-Price", {dtBCD, 0, 34, 2}},
      {"-Small", {dtSmallInt, 0, 2, 0}},
      {"NOT Active", {dtBoolean, 0, 2, 0}},
      {"'abc' || Name", {dtString, 0, 24, 0}},
      {"Name + Memo", {dtBlob, sdtMemo, 28, 0}},
      {"Name LIKE 'S%'", {dtBoolean, 0, 2, 0}},
      {"Qty IN (1, 2, NULL)", {dtBoolean, 0, 2, 0}},
      {"Qty BETWEEN 1 AND 100", {dtBoolean, 0, 2, 0}},
      {"Qty IS NULL", {dtBoolean, 0, 2, 0}},
      {"SUM(Small)", {dtInteger, 0, 4, 0}},
      {"SUM(Qty)", {dtLargeInt, 0, 8, 0}},
      {"SUM(Money)", {dtFloat, sdtMoney, 8, 0}},
      {"SUM(Price)", {dtBCD, 0, 34, 2}},
      {"SUM(NULL)", {dtFloat, 0, 8, 0}},
      {"AVG(D)", {dtDate, 0, 4, 0}},
      {"COUNT(*)", {dtInteger, 0, 4, 0}},
      {"MAX(Name)", {dtString, 0, 21, 0}},
      {"MIN(NULL)", {dtFloat, 0, 8, 0}},
      {"STDDEV(Qty)", {dtFloat, 0, 8, 0}},
      {"LIST(Name, ',')", {dtBlob, sdtMemo, 0, 0}},
      {"UPPER(Memo)", {dtBlob, sdtMemo, 8, 0}},
      {"SUBSTRING(Name FROM 2 FOR 3)", {dtString, 0, 21, 0}},
      {"REPLACE('a' WITH 'b' IN Kanji)", {dtString, 0, 31, 0}},
      {"POSITION('m' IN Name)", {dtInteger, 0, 4, 0}},
      {"TRIM(BOTH ' ' FROM Name)", {dtString, 0, 21, 0}},
      {"LENGTH(Name)", {dtInteger, 0, 4, 0}},
      {"LEFT(Name, 2)", {dtString, 0, 21, 0}},
      {"REPEAT(Name, 3)", {dtString, 0, 61, 0}},
      {"REPEAT(Name, Qty)", {dtString, 0, 21, 0}},
      {"CONCAT(Name WITH 'xy')", {dtString, 0, 23, 0}},
      {"CAST(Qty AS VARCHAR(512))", {dtString, 0, 513, 0}},
      {"CAST(Name AS CHAR(5))", {dtString, sdtFixedChar, 6, 0}},
      {"CAST(Qty AS DECIMAL(10, 3))", {dtBCD, 0, 34, 3}},
      {"CAST(Name AS GUID)", {dtString, sdtGUID, 39, 0}},
      {"CAST(Name AS BYTES(16))", {dtBytes, 0, 16, 0}},
      {"CAST(Name AS DATE)", {dtDate, 0, 4, 0}},
      {"CAST(NULL AS TIMESTAMP)", {dtTimeStamp, 0, 8, 0}},
      {"EXTRACT(YEAR FROM D)", {dtInteger, 0, 4, 0}},
      {"HOURSFROMMSECS(Big)", {dtInteger, 0, 4, 0}},
      {"IF(Qty > 1 THEN 'x' ELSE 'long text')", {dtString, 0, 10, 0}},
      {"IF(Active, NULL, Qty)", {dtInteger, 0, 4, 0}},
      {"IF(Active, 1, 2.5)", {dtFloat, 0, 8, 0}},
      {"IF(Active, D, '2024-01-01')", {dtDate, 0, 4, 0}},
      {"IFNULL(NullQty, 0, Big)", {dtLargeInt, 0, 8, 0}},
      {"COALESCE(NULL, Price, Rate)", {dtBCD, 0, 34, 4}},
      {"NULLIF(Qty, 0)", {dtInteger, 0, 4, 0}},
      {"ABS(Small)", {dtSmallInt, 0, 2, 0}},
      {"ROUND(Price, 1)", {dtBCD, 0, 34, 2}},
      {"MOD(Qty, Big)", {dtLargeInt, 0, 8, 0}},
      {"MOD(Small, W)", {dtInteger, 0, 4, 0}},
      {"SQRT(Qty)", {dtFloat, 0, 8, 0}},
      {"POWER(2, 10)", {dtFloat, 0, 8, 0}},
      {"FLOOR(Amount)", {dtLargeInt, 0, 8, 0}},
      {"PI", {dtFloat, 0, 8, 0}},
      {"RAND(10)", {dtFloat, 0, 8, 0}},
      {"SIGN(Price)", {dtInteger, 0, 4, 0}},
      {"TEXTSEARCH('word' IN Memo)", {dtBoolean, 0, 2, 0}},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'three' END", {dtString, 0, 6, 0}},
      {"CASE WHEN Active THEN Price ELSE 0 END", {dtBCD, 0, 34, 2}},
      {"CURRENT_DATE", {dtDate, 0, 4, 0}},
  };
  Record record;
  for (const Case& c : cases) {
    // The exception is caught inside the loop, so one refused expression is reported and the
    // remaining cases still run.
    try {
      TKOLVEXExprTree tree = Verified(record, c.text);
      EXPECT_EQ(tree->FDataType, c.typed.type) << c.text;
      EXPECT_EQ(tree->FSubType, c.typed.sub) << c.text;
      EXPECT_EQ(tree->FDataSize, c.typed.size) << c.text;
      EXPECT_EQ(tree->FDataDecimals, c.typed.decimals) << c.text;
    } catch (const EKOLVEXEngineError& e) {
      ADD_FAILURE() << c.text << ": " << e.ErrorMessage;
    }
  }
}

// Pins the exact wording as well as the position, because both reach whoever wrote the filter. A
// change to a type list in the verifier shows up here as a changed message.
TEST(ExprVerifier, ErrorMessagesAndPositions) {
  struct Case {
    const char* text;
    const char* message;
    int line, column;
  };
  // Added to each expected message below. The verifier appends it from the context that
  // SetFilterVerifier gives it; with an SQL context the ending differs, as the LASTAUTOINC test
  // shows.
  const char* ctx = " in filter expression";
  // Positions count from 1 and point at the operand at fault. In "Amount > 100 AND Name > 100" the
  // second 100 begins at column 25, and that is reported, not the operator. Where no argument is a
  // usable value, as in COALESCE(NULL, NULL), the first of them is named. A bad VARCHAR or BYTES
  // length is reported at the CAST itself, column 1, but a bad DECIMAL scale at the scale
  // argument, column 25.
  const Case cases[] = {
      {"Amount > 100 AND Name > 100",
       "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 100",
       1, 25},
      {"Pic = 1", "Expected NULL expression but instead found 1", 1, 7},
      {"D = 'tomorrow'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'tomorrow'", 1, 5},
      {"NOT Name", "Expected NULL, Boolean expression but instead found Name", 1, 5},
      {"Qty MOD 1.5 = 0",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found 1.5",
       1, 9},
      {"Nothing = 1", "Expected column name but instead found Nothing", 1, 1},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments must be a non-NULL value", 1, 10},
      {"CASE WHEN Active THEN NULL END = 1",
       "At least one of the CASE..THEN expression arguments must be a non-NULL value", 1, 23},
      {"CAST(Qty AS VARCHAR(0)) = ''",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Qty AS VARCHAR(513)) = ''",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Qty AS BYTES(600)) = ''",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Name AS WIDECHAR(5)) = ''",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
       "AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, "
       "or BLOB expression but instead found CAST",
       1, 1},
      {"CAST(Qty AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
       1, 25},
      {"CAST(D AS INTEGER) = 1",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, or BCD expression but instead found D",
       1, 6},
      {"EXTRACT(YEAR FROM 'soon') = 1",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon'", 1, 19},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'", 1, 19},
      // REPEAT's size counted in 32 bits would wrap and under-allocate.
      {"REPEAT(Name, 200000000) = ''", "Expression result is larger than 67108864 bytes", 1,
       1},
      // Within 32 bits, but gigabytes a filter text from outside must not make the engine
      // allocate and fill.
      {"REPEAT('x', 2000000000) = 'a'", "Expression result is larger than 67108864 bytes", 1,
       1},
  };
  Record record;
  // One verifier serves the whole list, so an error thrown for one text must leave nothing in it
  // that changes the message or position of the next.
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  for (const Case& c : cases) {
    try {
      TKOLVEXExprTree tree = Parse(c.text, true);
      verifier.VerifyExpression(tree.get(), true, true);
      // Reached only if nothing was thrown; without it a wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << c.text << " verified";
    } catch (const EKOLVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDFILTER) << c.text;
      EXPECT_EQ(e.ErrorMessage, std::string(c.message) + ctx) << c.text;
      EXPECT_EQ(e.ErrorLine, c.line) << c.text;
      EXPECT_EQ(e.ErrorColumn, c.column) << c.text;
      // An error also carries the names of the database and table the filter belongs to, so that a
      // caller can report them without parsing the message.
      EXPECT_EQ(e.ErrorDatabaseName, "db");
      EXPECT_EQ(e.ErrorTableName, "customer");
    }
  }
}

// Checks the formula (text size - 1) x count + 1 on both sides of the limit. The terminator comes
// off before multiplying and goes back on once.
TEST(ExprVerifier, RepeatSizeJustBelowTheLimitIsComputedExactly) {
  // Carried from call to call on purpose: a refused computation must leave the last good size
  // untouched, which the repeated checks for 67108861 show.
  int32_t size = 0;
  // The limit is kMaxComputedValueSize (64 MiB), terminator included.
  EXPECT_TRUE(RepeatResultSize(21, 3355443, size));  // 20 x 3355443 + 1
  EXPECT_EQ(size, 67108861);
  // 20 x 3355444 + 1 = 67108881 is 17 bytes over 67108864, so one more repetition than above is
  // enough to be refused.
  EXPECT_FALSE(RepeatResultSize(21, 3355444, size));  // 67108881 passes the limit
  EXPECT_EQ(size, 67108861);
  EXPECT_FALSE(RepeatResultSize(21, 107374183, size));  // 2147483661 would wrap negative
  EXPECT_EQ(size, 67108861);
  // 2 x 2^62 is 2^63, one more than a signed 64-bit number holds, so the limit has to be tested
  // without relying on the finished product.
  EXPECT_FALSE(RepeatResultSize(3, int64_t{1} << 62, size));
  // A size of 1 is the terminator alone: 0 x count + 1 = 1, whatever the count.
  EXPECT_TRUE(RepeatResultSize(1, int64_t{1} << 62, size));  // an empty text stays empty
  EXPECT_EQ(size, 1);
  // A negative count is accepted and gives the empty text, size 1, not an error or a negative
  // size.
  EXPECT_TRUE(RepeatResultSize(21, -5, size));
  EXPECT_EQ(size, 1);
}

// A string constant that meets a date, time or timestamp is converted during verification. The
// constant's own token changes type, size and value, so evaluation finds a number there and has no
// text to parse.
TEST(ExprVerifier, DateLiteralsBecomeValuesOfTheColumnsType) {
  Record record;
  TKOLVEXExprTree tree = Verified(record, "D = '2024-01-31'");
  // Points into the current tree, so it is used only before the variable takes the next tree
  // below.
  const TKOLVEXExprToken* constant = tree->FRightExpToken;
  EXPECT_EQ(constant->FDataType, dtDate);
  EXPECT_EQ(constant->FDataSize, 4);
  EXPECT_EQ(ReadInteger(constant->FValue), test_record::Day(2024, 1, 31));

  // Either side, in lists and ranges.
  tree = Verified(record, "'12:30' < T");
  EXPECT_EQ(tree->FLeftExpToken->FDataType, dtTime);
  // 12:30 is 12.5 hours x 3600000 = 45000000 milliseconds since midnight. The seconds may be left
  // out of the literal.
  EXPECT_EQ(ReadInteger(tree->FLeftExpToken->FValue), 45000000);
  tree = Verified(record, "TS BETWEEN '2024-01-31' AND '2024-01-31 10:00'");
  // Argument 2 is the upper bound of the range. Timestamps are milliseconds held as a float: the
  // day number x 86400000, plus 10 hours x 3600000 = 36000000.
  EXPECT_EQ(ReadFloat(tree->GetArgumentExpToken(2)->FValue),
            test_record::Day(2024, 1, 31) * 86400000.0 + 36000000.0);

  // EXTRACT tries a date, then a time, then a timestamp.
  struct Case {
    const char* text;
    uint8_t type;
    int32_t size;
  };
  for (const Case& c : {Case{"EXTRACT(HOUR FROM '12:30:00')", dtTime, 4},
                        Case{"EXTRACT(YEAR FROM '2024-01-31')", dtDate, 4},
                        Case{"EXTRACT(YEAR FROM '2024-01-31 10:00:00')", dtTimeStamp, 8}}) {
    tree = Verified(record, c.text);
    // The literal is argument 0; the unit, HOUR or YEAR, doesn't take up that place. Its resulting
    // type tells which of the attempts succeeded.
    EXPECT_EQ(tree->GetArgumentExpToken(0)->FDataType, c.type) << c.text;
    EXPECT_EQ(tree->GetArgumentExpToken(0)->FDataSize, c.size) << c.text;
  }
}

// With the transformation on, a value used as a condition is wrapped as (EQ value TRUE), while
// comparisons stay as they are. Later steps then find an operator wherever a condition stands.
TEST(ExprVerifier, BooleanLeavesStandingAsConditionsCompareWithTrue) {
  struct Case {
    const char* filter;
    const char* tree;
  };
  // The wrapping goes to the place of the condition, not always to the root: NOT Active becomes
  // NOT over EQ, and in Qty OR Off both sides are wrapped, the integer one too. For IF the whole
  // call is the condition, so the EQ goes around it, and Active and Off inside remain plain
  // values.
  const Case cases[] = {
      {"Active", "(EQ Active TRUE)"},
      {"Active = FALSE", "(EQ Active FALSE)"},
      {"NOT Active", "(NOT (EQ Active TRUE))"},
      {"Active AND Qty > 1", "(AND (EQ Active TRUE) (GT Qty 1))"},
      {"Qty OR Off", "(OR (EQ Qty TRUE) (EQ Off TRUE))"},
      {"IF(Qty > 1, Active, Off)", "(EQ (IF (GT Qty 1) Active Off) TRUE)"},
      {"CAST(Name AS BOOLEAN)", "(EQ (CAST:4/0 Name) TRUE)"},
      {"Amount > 1", "(GT Amount 1)"},
  };
  Record record;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  for (const Case& c : cases) {
    TKOLVEXExprTree tree = Parse(c.filter, true);
    // VerifyExpression gets a bare pointer and can't hand back a different root. A root such as
    // Active must therefore turn into the EQ node in place, with its former content moved to a new
    // child.
    TKOLVEXExprToken* root = tree.get();
    verifier.VerifyExpression(root, true, true);
    EXPECT_EQ(tree.get(), root);
    EXPECT_EQ(ExpressionDebugString(root), c.tree) << c.filter;
    // Holds for a root that was a column before the rewrite as well as for one that was a
    // comparison from the start.
    EXPECT_EQ(root->FDataType, dtBoolean) << c.filter;
  }

  // The rewritten node keeps its place; the copy and the constant hang below it and every
  // node links to its parent.
  TKOLVEXExprTree tree = Parse("Active AND Qty > 1", true);
  verifier.VerifyExpression(tree.get(), true, true);
  TKOLVEXExprToken* eq = tree->FLeftExpToken;
  EXPECT_EQ(eq->FUpperExpToken, tree.get());
  EXPECT_EQ(eq->FLeftExpToken->FTokenType, etFIELD);
  EXPECT_EQ(eq->FLeftExpToken->FUpperExpToken, eq);
  EXPECT_EQ(eq->FRightExpToken->FUpperExpToken, eq);
  // Field numbers count from 1, hence the + 1 on the index. The copied column must carry the
  // number already resolved for it.
  EXPECT_EQ(eq->FLeftExpToken->FFieldNumber, record.Find("Active") - record.columns.data() + 1);
  // The comparison on the right needed no rewrite, and its links must have survived the one on the
  // left.
  EXPECT_EQ(tree->FRightExpToken->FLeftExpToken->FUpperExpToken, tree->FRightExpToken);

  // Without the transformation an integer is no condition.
  tree = Parse("Qty AND Active", true);
  // The flag alone makes the difference: with it Qty would become (EQ Qty TRUE), as in the Qty OR
  // Off case above.
  EXPECT_THROW(verifier.VerifyExpression(tree.get(), false, true), EKOLVEXEngineError);
}

// The last argument of VerifyExpression decides whether an operand of unknown type, such as NULL,
// may pass. The texts below are verified with it on, off, and on again without a column callback.
TEST(ExprVerifier, UnknownTypesPassOnlyWhenAllowed) {
  Record record;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  TKOLVEXExprTree tree = Parse("Name + NULL");
  verifier.VerifyExpression(tree.get(), false, true);
  tree = Parse("Qty > NULL");
  EXPECT_THROW(verifier.VerifyExpression(tree.get(), false, false), EKOLVEXEngineError);
  // Columns stay unresolved without a callback; "*" always.
  TKOLVEXExprVerifier bare;
  tree = Parse("COUNT(*) + Anything");
  bare.VerifyExpression(tree.get(), false, true);
  // Nobody resolved Anything, so its type stays 0, and the sum passes only because unknown types
  // are allowed here.
  EXPECT_EQ(tree->FRightExpToken->FDataType, 0);
}

// "*" means every column only to COUNT; a column written "*" elsewhere (a quoted name in
// a filter) names none and must not reach evaluation unresolved.
TEST(ExprVerifier, StarNamesAColumnOnlyInCount) {
  // The star is tried as a whole filter and as the argument of two functions, so the refusal can't
  // depend on where it stands.
  Record record;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  for (const char* text : {"\"*\"", "UPPER(\"*\") = 'A'", "LENGTH(\"*\") > 1"}) {
    TKOLVEXExprTree tree = Parse(text, true);
    // Thrown even though unknown types are allowed: an unresolved star is an error in its own
    // right, not merely an operand without a type.
    EXPECT_THROW(verifier.VerifyExpression(tree.get(), false, true), EKOLVEXEngineError) << text;
  }
  TKOLVEXExprTree count = Parse("COUNT(*) > 1");
  verifier.VerifyExpression(count.get(), false, true);
  EXPECT_EQ(count->FLeftExpToken->FDataType, dtInteger);
}

// Verification adds a third, boolean argument to NULLIF as a place for its work value. A tree may
// be verified again, and the second pass must find that argument and not append another.
TEST(ExprVerifier, NullIfGetsItsWorkValueOnce) {
  Record record;
  TKOLVEXExprTree tree = Parse("NULLIF(Qty, 0)");
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  verifier.VerifyExpression(tree.get(), false, true);
  verifier.VerifyExpression(tree.get(), false, true);
  // Two written arguments and one added. A pass that appended blindly would give 4, and the index
  // used below must exist before it is read.
  ASSERT_EQ(tree->ArgumentCount(), 3);
  EXPECT_EQ(tree->GetArgumentExpToken(2)->FDataType, dtBoolean);
  EXPECT_EQ(tree->GetArgumentExpToken(2)->FDataSize, 2);
}

// A query over the record that notes the tables its LASTAUTOINC calls name.
class FakeQuery : public Record, public TKOLVEXExprVerifyQuery {
 public:
  // The returned pointer stays owned by this object and is stored in the tree, so the query has to
  // outlive the trees verified against it. Holding the tables by unique_ptr keeps their addresses
  // fixed while the vector grows.
  TKOLVEXExprObject* AddExtraTable(const std::string& TableName) override {
    names.push_back(TableName);
    tables.push_back(std::make_unique<TKOLVEXExprObject>());
    return tables.back().get();
  }
  std::vector<std::string> names;
  std::vector<std::unique_ptr<TKOLVEXExprObject>> tables;
};

// The table name must be known during verification, because that is when the query is asked for a
// source and the result is stored in the node.
TEST(ExprVerifier, LastAutoIncGetsASourceTableOfTheQuery) {
  FakeQuery query;
  TKOLVEXExprVerifier verifier;
  // Set by hand in place of SetFilterVerifier, so errors carry the SQL code and end in "SQL
  // statement".
  verifier.FErrorCode = KOLVEX_SQLPARSE;
  verifier.FErrorContext = "SQL statement";
  verifier.SetFieldCallback(&query, &Record::VerifyField);
  TKOLVEXExprTree tree = Parse("LASTAUTOINC('data/orders') + IDENT_CURRENT('items')");
  verifier.VerifyExpression(tree.get(), false, true);
  // The operands are visited from left to right, so the names arrive in the order written, and
  // tables[0] belongs to the left call.
  EXPECT_EQ(query.names, (std::vector<std::string>{"data/orders", "items"}));
  EXPECT_EQ(tree->FLeftExpToken->FDataSource, query.tables[0].get());
  EXPECT_EQ(tree->FDataType, dtInteger);
  // Verified again, the node keeps its table.
  verifier.VerifyExpression(tree.get(), false, true);
  // Still two: a node that already has its source doesn't ask the query for another, or each pass
  // would add a table to it.
  EXPECT_EQ(query.names.size(), 2u);

  tree = Parse("LASTAUTOINC(Name)");
  try {
    verifier.VerifyExpression(tree.get(), false, true);
    ADD_FAILURE() << "a column accepted as table name";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLPARSE);
    EXPECT_EQ(e.ErrorMessage, "Expected constant value but instead found Name in SQL statement");
  }
}

// The lookup supplies result and parameter types by name, and verification holds the written
// arguments against them. It is set globally, not on a verifier, so it is taken out again at the
// end.
TEST(ExprVerifier, CustomFunctionArgumentsMeetTheirDeclaredTypes) {
  SetCustomFunctionLookup([](const std::string& name, TKOLVEXCustomFunctionSignature& s) {
    // Returning false says that the name is unknown. The comparison ignores case, so tax and TAX
    // would find the function too.
    if (!SameTextIgnoringCase(name, "Tax")) return false;
    s.ResultType = dtInteger;
    s.ParamCount = 2;
    s.ParamDefinitions[0] = {dtFloat, sdtMoney};
    s.ParamDefinitions[1] = {dtDate, 0};
    return true;
  });
  Record record;
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  TKOLVEXExprTree tree = Parse("Tax(Qty, D)", true);
  verifier.VerifyExpression(tree.get(), true, true);
  // An integer is good enough for the money parameter and is not converted in the tree. The
  // integer result standing as a condition is wrapped like a column.
  EXPECT_EQ(ExpressionDebugString(tree.get()), "(EQ (CUSTOMFUNC:Tax Qty D) TRUE)");
  tree = Parse("Tax(Qty, Name) = 1", true);
  try {
    verifier.VerifyExpression(tree.get(), true, true);
    ADD_FAILURE() << "a string accepted for a date parameter";
  } catch (const EKOLVEXEngineError& e) {
    // A date parameter also takes a timestamp but not a time, hence the shorter list than in a
    // comparison with a date.
    EXPECT_EQ(e.ErrorMessage,
              "Expected NULL, Date, or Timestamp expression but instead found Name in filter "
              "expression");
    EXPECT_EQ(e.ErrorColumn, 10);
  }
  // Later tests in the same process would otherwise still find Tax.
  SetCustomFunctionLookup(nullptr);
}

// These tests look at the parsed tree alone and need no verification. UPPER over a concatenation
// is still a case function, but not one of a field, which tells the two tests apart.
TEST(ExprVerifier, TokenTests) {
  TKOLVEXExprTree upper = Parse("UPPER(Name)");
  TKOLVEXExprTree upperExpr = Parse("UPPER(Name || 'x')");
  TKOLVEXExprTree search = Parse("TEXTSEARCH('a' IN Memo)");
  EXPECT_TRUE(TKOLVEXExprVerifier::ExpressionIsCaseFunction(upper.get()));
  EXPECT_TRUE(TKOLVEXExprVerifier::ExpressionIsCaseFunctionOfField(upper.get()));
  EXPECT_TRUE(TKOLVEXExprVerifier::ExpressionIsCaseFunction(upperExpr.get()));
  EXPECT_FALSE(TKOLVEXExprVerifier::ExpressionIsCaseFunctionOfField(upperExpr.get()));
  EXPECT_TRUE(TKOLVEXExprVerifier::ExpressionIsTextSearch(search.get()));
  EXPECT_FALSE(TKOLVEXExprVerifier::ExpressionIsTextSearch(upper.get()));
}

}  // namespace
}  // namespace kolvex
