// The evaluator against a small record read through the field callback: the NULL rules,
// comparisons between types, arithmetic on its edge values, LIKE over UTF-8, the
// short-cuts of AND, OR and IN, sub-selects, and evaluation without allocation.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_error.h"
#include "engine/expr/expr_allocation_testing.h"
#include "engine/expr/expr_sql_eval.h"
#include "engine/expr/expr_test_record.h"

namespace kolvex {
namespace {

using test_record::Parse;
using test_record::Record;
using test_record::Show;

TKOLVEXExprTree Prepared(Record& record, const std::string& text) {
  TKOLVEXExprTree tree = Parse(text);
  TKOLVEXExprVerifier verifier;
  test_record::SetFilterVerifier(verifier, record);
  verifier.VerifyExpression(tree.get(), false, true);
  return tree;
}

// The value of Text evaluated against the record, or the arithmetic fault it raises.
std::string Evaluate(Record& record, const std::string& text, int32_t locale = 0) {
  TKOLVEXExprTree tree = Prepared(record, text);
  try {
    // The record travels as the client data and the record pointer is null, so the callback has to
    // find column values through its first argument.
    ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, locale);
  } catch (const EKOLVEXMathError& e) {
    // Turning the fault into text lets a table expect it like a value. Engine errors are not
    // caught here and reach the caller.
    return std::string("raises ") + e.what();
  }
  return Show(tree.get());
}

// The expected text names the type as well as the value, so a correct number in the wrong type
// still fails: "int 1" is not "largeint 1".
struct Case {
  const char* text;
  const char* result;
};

// Catching engine errors inside the loop reports the failing expression and lets the cases after
// it run.
void Check(const Case* begin, const Case* end) {
  Record record;
  for (const Case* c = begin; c != end; ++c) {
    try {
      EXPECT_EQ(Evaluate(record, c->text), c->result) << c->text;
    } catch (const EKOLVEXEngineError& e) {
      ADD_FAILURE() << c->text << ": " << e.ErrorMessage;
    }
  }
}

// Comparisons give TRUE or FALSE even when an operand is NULL; there is no third truth value. Two
// NULLs count as equal, while a NULL and a number are unequal and neither greater nor less.
// Arithmetic on a NULL gives NULL instead.
TEST(ExprEvaluator, NullRules) {
  // The IN and BETWEEN results follow from single comparisons. NULL NOT IN (1, 2) finds no equal
  // item, so it is TRUE; NullQty NOT IN (NULL) finds one, so it is FALSE. Qty BETWEEN NullQty AND
  // 100 already fails at its lower bound.
  const Case cases[] = {
      // comparisons
      {"NULL = NULL", "bool TRUE"},
      {"NULL <> NULL", "bool FALSE"},
      {"NULL >= NULL", "bool TRUE"},
      {"NULL <= NULL", "bool TRUE"},
      {"NULL > NULL", "bool FALSE"},
      {"NULL < NULL", "bool FALSE"},
      {"NullQty = NullPrice", "bool TRUE"},
      {"NullQty = 1", "bool FALSE"},
      {"NullQty <> 1", "bool TRUE"},
      {"NullQty > 1", "bool FALSE"},
      {"NullQty < 1", "bool FALSE"},
      {"NullQty >= 1", "bool FALSE"},
      {"NullQty <= 1", "bool FALSE"},
      {"NullQty IS NULL", "bool TRUE"},
      {"NullQty IS NOT NULL", "bool FALSE"},
      {"Qty IS NULL", "bool FALSE"},
      {"Qty IS NOT NULL", "bool TRUE"},
      // a NULL text compares as the empty text it holds, except for = and <>
      {"NullName > 'A'", "bool FALSE"},
      {"NullName < 'A'", "bool TRUE"},
      {"NullName = 'A'", "bool FALSE"},
      {"NullName <> 'A'", "bool TRUE"},
      {"NullName IS NULL", "bool TRUE"},
      {"Name >= NULL", "bool TRUE"},
      {"Name <= NULL", "bool FALSE"},
      // AND, OR and NOT read the stored values: a NULL boolean holds 0
      {"NullFlag AND Active", "bool FALSE"},
      {"NullFlag OR Active", "bool TRUE"},
      {"NOT NullFlag", "bool TRUE"},
      {"NOT (NullQty = 1)", "bool TRUE"},
      // arithmetic
      {"NullQty + 1", "NULL"},
      {"Qty - NullQty", "NULL"},
      {"NullQty * 2", "NULL"},
      {"NullQty / 2", "NULL"},
      {"NullQty MOD 2", "NULL"},
      {"-NullQty", "NULL"},
      {"NullPrice + 1", "NULL"},
      {"NullD + 1", "NULL"},
      {"Amount * NULL", "NULL"},
      // concatenation ignores the null flags of two texts
      {"NullName || 'x'", "str 'x'"},
      {"Name || NullName", "str 'Smith'"},
      {"Name + NULL", "NULL"},
      // LIKE
      {"NullName LIKE '%'", "bool FALSE"},
      {"NullName NOT LIKE 'a'", "bool TRUE"},
      {"Name LIKE NULL", "bool FALSE"},
      // IN and BETWEEN follow = , >= and <=
      {"NULL IN (1, NULL)", "bool TRUE"},
      {"NULL NOT IN (1, 2)", "bool TRUE"},
      {"NullQty IN (1, 2)", "bool FALSE"},
      {"Qty IN (NULL, 42)", "bool TRUE"},
      {"NullQty NOT IN (NULL)", "bool FALSE"},
      {"NULL BETWEEN NULL AND NULL", "bool TRUE"},
      {"NullQty BETWEEN 1 AND 100", "bool FALSE"},
      {"NullQty NOT BETWEEN 1 AND 100", "bool TRUE"},
      {"Qty BETWEEN NullQty AND 100", "bool FALSE"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Operands of different types are compared by value, not by their stored bytes. A boolean set
// against a number takes any nonzero number as true, which is why Active equals both 1 and 5.
TEST(ExprEvaluator, ComparisonsBetweenTypes) {
  // Some cases depend on exact column values. Rate is 0.0001, so Rate * 12500 is 1.25, the value
  // of Price. TS lies 21,600,000 milliseconds, or six hours, after the start of day D. Name <
  // 'smith' holds because locale 0 orders by bytes and S (83) comes before s (115).
  const Case cases[] = {
      {"W > 0", "bool TRUE"},  // word is unsigned
      {"W = 65535", "bool TRUE"},
      {"Small < W", "bool TRUE"},
      {"Small = -7", "bool TRUE"},
      {"Big > MaxInt", "bool TRUE"},
      {"MaxBig > BigBCD", "bool TRUE"},  // 64-bit scaled by 10,000 overflows: compared wider
      {"-MaxBig < NegPrice", "bool TRUE"},
      {"Price = 1.25", "bool TRUE"},
      {"Price > 1", "bool TRUE"},
      {"Price = Rate * 12500", "bool TRUE"},
      {"Amount = 2.5", "bool TRUE"},
      {"Amount > Price", "bool TRUE"},
      {"Active = 1", "bool TRUE"},
      {"Active = 5", "bool TRUE"},
      {"Active <> 0", "bool TRUE"},
      {"Off = 0", "bool TRUE"},
      {"Qty = TRUE", "bool TRUE"},
      {"Active = Off", "bool FALSE"},
      {"D < TS", "bool TRUE"},
      {"D = TS - 21600000", "bool TRUE"},
      {"TS2 > D", "bool TRUE"},
      {"D <= '2024-01-31'", "bool TRUE"},
      {"T > '12:00'", "bool TRUE"},
      {"T = '12:30:00'", "bool TRUE"},
      {"Bin = Bin2", "bool FALSE"},
      {"Bin <> Bin2", "bool TRUE"},
      {"Bin = Bin", "bool TRUE"},
      {"Name = 'Smith'", "bool TRUE"},
      {"Name > 'Smi'", "bool TRUE"},
      {"Name < 'smith'", "bool TRUE"},
      {"Memo = 'notes'", "bool TRUE"},
      {"Name < Memo", "bool TRUE"},
      {"Kanji > 'z'", "bool TRUE"},  // UTF-8 bytes order by code point
      {"Kanji = '科目名'", "bool TRUE"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Pins down what happens at the limits: integers wrap, a zero divisor gives NULL, and float or
// currency results out of range raise. Code that unifies these paths must keep the three outcomes
// apart.
TEST(ExprEvaluator, ArithmeticEdgeValues) {
  // Currency counts units of 1/10,000. Rate is one unit: halved it is 0.5, which rounds to 0,
  // while three units give 1.5 and five give 2.5, which both round to 2. BigBCD is
  // 90,000,000,000,000, so BigBCD * 10 is 9.0e18 units, just below the 64-bit limit of about
  // 9.22e18. MaxBig - 4294967294 has 1 in its low 32 bits, so adding it moves D by one day. T is
  // 45,000,000 milliseconds, and subtracting 50,000,000 goes below zero instead of wrapping at
  // midnight.
  const Case cases[] = {
      // integers wrap
      {"MaxInt + 1", "int -2147483648"},
      {"MaxInt * 2", "int -2"},
      {"MaxBig + 1", "largeint -9223372036854775808"},
      {"-(MaxInt + 1)", "int -2147483648"},
      {"W + 1", "int 65536"},
      {"Small * W", "int -458745"},
      {"Big * Qty", "largeint 378000000000"},
      {"Big - MaxBig", "largeint -9223372027854775807"},
      // division and remainder
      {"5 / 2", "float 2.5"},
      {"5 / 0", "NULL"},
      {"5 MOD 0", "NULL"},
      {"5 MOD 2", "int 1"},
      {"-5 MOD 2", "int -1"},
      {"5 MOD -2", "int 1"},
      {"W MOD 7", "int 1"},
      {"(MaxInt + 1) MOD -1", "int 0"},
      {"(MaxBig + 1) MOD -1", "largeint 0"},
      {"Big MOD 7", "largeint 5"},
      {"Big / 2", "float 4500000000"},
      // floats: a division by 0.0 is NULL, an overflow a fault
      {"Amount / 0", "NULL"},
      {"Amount / 0.0", "NULL"},
      {"Amount / 4", "float 0.625"},
      {"Huge * 10", "raises Floating point overflow"},
      {"Huge + Huge", "raises Floating point overflow"},
      {"-Huge - Huge", "raises Floating point overflow"},
      {"Huge / 0.5", "raises Floating point overflow"},
      {"Money * Qty", "float 42000"},
      {"Price * Amount", "float 3.125"},
      {"Amount / Price", "float 2"},
      {"Price / Amount", "float 0.5"},
      // BCD: computed on currency, written with the BCD's places
      {"Price + 1", "bcd 2.25"},
      {"1 + Price", "bcd 2.25"},
      {"Price - 2", "bcd -0.75"},
      {"Price * 3", "bcd 3.75"},
      {"Price * Price", "bcd 1.56"},          // 1.5625 cut to two places
      {"NegPrice * Price", "bcd -1.56"},
      {"Price / 3", "bcd 0.41"},              // 0.41666.. rounds to 0.4167, then cut
      {"NegPrice / 3", "bcd -0.41"},
      {"Rate / 2", "bcd 0.0000"},             // half a unit rounds to even
      {"(Rate * 3) / 2", "bcd 0.0002"},
      {"(Rate * 5) / 2", "bcd 0.0002"},
      {"(Rate * -5) / 2", "bcd -0.0002"},
      {"(Rate * -3) / 2", "bcd -0.0002"},
      {"1 / Price", "bcd 0.80"},
      {"Price / Price", "bcd 1.00"},
      {"Price + Rate", "bcd 1.2501"},         // the larger scale of the two
      {"Price / Rate", "bcd 12500.0000"},
      {"Price / 0", "NULL"},
      {"Price / (Price - Price)", "NULL"},
      {"Big + Price", "bcd 9000000001.25"},
      {"BigBCD * 10", "bcd 900000000000000"},
      {"-Price", "bcd -1.25"},
      {"-NegPrice", "bcd 1.25"},
      {"+Price", "bcd 1.25"},
      // currency products and quotients beyond 64 bits are faults, not wrapped values
      {"BigBCD * BigBCD", "raises Floating point overflow"},
      {"BigBCD * 1000000", "raises Floating point overflow"},
      {"MaxBig * Price", "raises Floating point overflow"},
      {"MaxBig + Price", "raises Floating point overflow"},
      {"BigBCD / Rate", "raises Floating point overflow"},
      {"MaxBig / Price", "raises Floating point overflow"},
      // dates, times and timestamps
      {"D2 - D", "int 30"},
      {"D + 1", "date 2024-02-01"},
      {"1 + D", "date 2024-02-01"},
      {"D - 31", "date 2023-12-31"},
      {"D + (MaxBig - 4294967294)", "date 2024-02-01"},  // only the low 32 bits of a largeint
      {"T - T", "int 0"},
      {"T + 3600000", "time 48600000"},
      {"T - 50000000", "time -5000000"},
      {"TS2 - TS", "float 64800000"},
      {"TS - D", "float 21600000"},
      {"TS - T", "float 63842319000000"},
      {"TS + 1000", "stamp 63842364001000"},
      {"TS - 21600000", "stamp 63842342400000"},
      {"-Small", "smallint 7"},
      {"-W", "word 1"},
      {"-Amount", "float -2.5"},
  };
  Check(std::begin(cases), std::end(cases));
}

// Covers LikeMatch directly, then through parsed expressions, since only the latter exercise how
// the escape is taken from its operand.
TEST(ExprEvaluator, LikeStepsOverWholeCharacters) {
  // An empty escape means that none is defined, so a backslash in the pattern would then be an
  // ordinary character.
  struct LikeCase {
    int32_t locale;
    const char* value;
    const char* pattern;
    const char* escape;
    bool match;
  };
  // In UTF-8 each of the three characters of 科目名 takes three bytes, so "___" matches and "__" does
  // not; a matcher stepping by bytes would need nine underscores. In "a¥¥b" the first ¥ is the
  // escape and the second the literal character, so it matches "a¥b".
  const LikeCase cases[] = {
      {0, "abc", "a%c", "", true},
      {0, "abc", "a_c", "", true},
      {0, "a%c", "a\\%c", "\\", true},
      {0, "abc", "a\\%c", "\\", false},
      {0, "a_b", "a\\_b", "\\", true},
      {0, "axb", "a\\_b", "\\", false},
      {0, "a", "a\\", "\\", false},
      {0, "ab", "a%%", "", true},
      {0, "a", "a%%", "", true},  // a trailing run of % matches the empty rest
      {0, "", "%", "", true},
      {0, "", "%%", "", true},
      {0, "", "_", "", false},
      {0, "abc", "%b%", "", true},
      {0, "abc", "%c%%", "", true},
      {0, "abc", "a%d", "", false},
      {0, "aXbXc", "%X%c", "", true},
      {0, "Smith", "s%", "", false},
      {0, "科目名", "科_名", "", true},
      {0, "科目名", "__", "", false},
      {0, "科目名", "___", "", true},
      {0, "科目名", "%名", "", true},
      {0, "科目名", "目%", "", false},
      {0, "現金科目", "%科%", "", true},
      {0, "a%b", "a¥%b", "¥", true},
      {0, "aXb", "a¥%b", "¥", false},
      {0, "a¥b", "a¥¥b", "¥", true},
      {0, "café", "caf_", "", true},
      {0, "café", "cafe", "", false},
      {1033, "café", "cafe", "", true},  // a locale ignores accents ...
      {1033, "Cafe", "cafe", "", false},  // ... but not case
      {1033, "café au lait", "caf%lait", "", true},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(LikeMatch(c.locale, c.value, c.pattern, c.escape), c.match)
        << c.value << " LIKE " << c.pattern << " (locale " << c.locale << ")";

  // The escape of an expression is the whole first character of its text.
  Record record;
  // ¥ takes two bytes in UTF-8. If only its first byte became the escape, the second would stay in
  // the pattern and the match would fail.
  EXPECT_EQ(Evaluate(record, "'a%b' LIKE 'a¥%b' ESCAPE '¥'"), "bool TRUE");
  EXPECT_EQ(Evaluate(record, "Kanji LIKE '_目_'"), "bool TRUE");
  // The pattern covers two characters and the column has three, so LIKE is false and NOT LIKE
  // true.
  EXPECT_EQ(Evaluate(record, "Kanji NOT LIKE '_目'"), "bool TRUE");
  EXPECT_EQ(Evaluate(record, "Memo LIKE 'no%'"), "bool TRUE");
}

// With no callback, reading a column raises an error. An evaluation that does not throw therefore
// proves that the right side was skipped.
TEST(ExprEvaluator, AndOrAndInStopWhenDecided) {
  Record record;
  // The right side would raise: a column without a callback.
  for (const char* text : {"FALSE AND Qty > 1", "TRUE OR Qty > 1"}) {
    TKOLVEXExprTree tree = Prepared(record, text);
    EXPECT_NO_THROW(ExpressionEvaluate(tree.get(), nullptr, nullptr, nullptr, 0)) << text;
    // The first letter of the text gives the expected result: "TRUE OR" is decided as true, "FALSE
    // AND" as false.
    EXPECT_EQ(Show(tree.get()), text[0] == 'T' ? "bool TRUE" : "bool FALSE");
  }
  // The opposite case: TRUE does not decide an AND, so the column is reached and must raise.
  // Without it, the checks above would also pass if a missing callback were simply ignored.
  TKOLVEXExprTree tree = Prepared(record, "TRUE AND Qty > 1");
  try {
    ExpressionEvaluate(tree.get(), nullptr, nullptr, nullptr, 0);
    // Reached only when the evaluation above failed to throw.
    ADD_FAILURE() << "a column evaluated without a callback";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_SQLPARSE);
    EXPECT_EQ(e.ErrorMessage, "Internal error: Column \"Qty\" specified illegally");
  }

  // IN reads no item after the first match.
  tree = Prepared(record, "Qty IN (1, 42, Small, W)");
  // Reset after preparation, so that only reads made by the evaluation are counted.
  record.fieldReads = 0;
  ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, 0);
  EXPECT_EQ(Show(tree.get()), "bool TRUE");
  // The one read is Qty itself. The items 1 and 42 are constants, and the match on 42 ends the
  // list before Small and W.
  EXPECT_EQ(record.fieldReads, 1);
}

// The two binary columns have no greater-than order, so the result must be written as FALSE rather
// than left alone.
TEST(ExprEvaluator, PairsWithoutAnOrderNeverKeepAnEarlierResult) {
  Record record;
  TKOLVEXExprTree tree = Prepared(record, "Bin > Bin2");
  // Puts a true value into the root's buffer first. An evaluator that skipped the write would then
  // show TRUE.
  tree->FValue[0] = 1;  // left over from an earlier record
  ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, 0);
  EXPECT_EQ(Show(tree.get()), "bool FALSE");
}

// The length counts bytes from the start of both texts, and 0 compares them whole.
TEST(ExprEvaluator, PartialComparison) {
  Record record;
  struct PartialCase {
    const char* text;
    int32_t partial;
    bool caseInsensitive;
    const char* result;
  };
  // 'Smith' and 'Smx' agree over 2 bytes but differ at the third, i against x. For the Kanji case,
  // 6 bytes are exactly two characters of three bytes each, so the differing end is not looked at.
  const PartialCase cases[] = {
      {"Name = 'Smx'", 2, false, "bool TRUE"},   {"Name = 'Smx'", 3, false, "bool FALSE"},
      {"Name <> 'Smx'", 2, false, "bool FALSE"}, {"Name = 'SMITH'", 0, true, "bool TRUE"},
      {"Name = 'SMITH'", 0, false, "bool FALSE"}, {"NullName = 'a'", 1, false, "bool FALSE"},
      {"NullName <> 'a'", 1, false, "bool TRUE"}, {"Name = NULL", 0, false, "bool FALSE"},
      {"Kanji = '科目x'", 6, false, "bool TRUE"},
  };
  for (const PartialCase& c : cases) {
    TKOLVEXExprTree tree = Prepared(record, c.text);
    // Changed after verification, which saw an ordinary comparison. The new kind sends a string on
    // the left to ExpressionEvaluatePartialCompare, the path that uses the two fields set next.
    tree->FTokenType = etCOMPARE;
    tree->FPartialLength = c.partial;
    tree->FCaseInsensitive = c.caseInsensitive;
    ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, 0);
    EXPECT_EQ(Show(tree.get()), c.result) << c.text << " over " << c.partial;
  }
}

// A sub-query whose filtered result holds the rows equal to the value it is handed.
class FakeSubSelect : public TKOLVEXExprObject, public TKOLVEXExprSubSelect {
 public:
  // Counts matching rows on the spot instead of building a filter. The operand must already be
  // evaluated, as its value is read here as a 32-bit integer, and a NULL matches no row. The count
  // restarts at 0, so nothing carries over from an earlier build.
  void BuildSubSelectFilter(TKOLVEXExprToken* Node) override {
    ++builds;
    const TKOLVEXExprToken* value = Node->GetArgumentExpToken(0);
    count = 0;
    for (int32_t row : rows)
      if (!value->FIsNull && ReadInteger(value->FValue) == row) ++count;
  }
  // Answers for the latest build, so asking before building again would return the count for the
  // previous value.
  int64_t SubSelectRecordCount() override { return count; }
  // 42 appears twice, so a match may count more than one row; IN only asks whether the count is
  // above zero.
  std::vector<int32_t> rows{1, 42, 42, 7};
  int builds = 0;
  int64_t count = 0;
};

// Evaluates each operator twice on the same node with different operand values, to show that an
// earlier answer is not reused.
TEST(ExprEvaluator, InSelectAsksTheSubQuery) {
  Record record;
  FakeSubSelect sub;
  for (auto op : {eoSUBIN, eoNOTSUBIN}) {
    // The node is put together by hand, so its kind, operator and boolean type have to be set
    // here; only its operand goes through the verifier.
    TKOLVEXExprTree node(new TKOLVEXExprToken);
    node->FTokenType = etEXTBINARY;
    node->FTokenOperator = op;
    node->FDataType = dtBoolean;
    TKOLVEXExprTree value = Parse("Qty");
    TKOLVEXExprVerifier verifier;
    test_record::SetFilterVerifier(verifier, record);
    verifier.VerifyExpression(value.get(), false, true);
    auto* column = new TKOLVEXExprToken;
    column->FTokenType = etFIELD;
    // The evaluator takes nothing but the source object from this column and does not evaluate it,
    // so no name or value is needed. The sub-query is declared before the node and therefore
    // outlives it.
    column->FSourceObject = &sub;
    // After release the local pointer no longer deletes the operand, which now belongs to the
    // node's tree.
    node->SetArgumentExpToken(0, value.release());
    node->SetArgumentExpToken(1, column);
    ExpressionEvaluate(node.get(), nullptr, &record, &Record::EvaluateField, 0);
    EXPECT_EQ(Show(node.get()), op == eoSUBIN ? "bool TRUE" : "bool FALSE");
    EXPECT_EQ(sub.count, 2);
    // No row holds 3, so the count drops from 2 to 0 and both operators reverse their answers.
    record.columns[5].value = test_record::Bytes<int32_t>(3);  // Qty
    ExpressionEvaluate(node.get(), nullptr, &record, &Record::EvaluateField, 0);
    EXPECT_EQ(Show(node.get()), op == eoSUBIN ? "bool FALSE" : "bool TRUE");
    // Restores 42, because the next pass of the loop again expects two matching rows.
    record.columns[5].value = test_record::Bytes<int32_t>(42);
  }
  // Two operators with two evaluations each make four builds, one per evaluation.
  EXPECT_EQ(sub.builds, 4);
}

// Guards the reuse of value buffers: once they are large enough, evaluating further records must
// not touch the heap.
TEST(ExprEvaluator, OrdinaryEvaluationAllocatesNothing) {
  if (!allocation_testing::kCounted) GTEST_SKIP() << allocation_testing::kNotCountedWhy;
  Record record;
  // The parts joined by AND must all be true, because a false one would skip those after it and
  // leave them unmeasured. For example, Price * 3 - Rate is 3.7499 against Amount / 2 = 1.25, and
  // W * Small is -458745 against 43.
  TKOLVEXExprTree tree = Prepared(
      record,
      "(Name || ' ' || Kanji LIKE 'Sm%名' OR Qty IN (1, 2, 3)) AND D + 1 BETWEEN D AND D2 AND "
      "Price * 3 - Rate > Amount / 2 AND NOT (Big MOD 7 = 0) AND TS - D > 0 AND Memo <> 'x' AND "
      "W * Small < Qty + 1");
  // The first run is not counted, as buffers such as that of the concatenation may still grow to
  // their working size.
  ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, 0);
  ASSERT_EQ(Show(tree.get()), "bool TRUE");
  allocation_testing::Allocations = 0;
  allocation_testing::Counting = true;
  for (int i = 0; i < 10; ++i)
    ExpressionEvaluate(tree.get(), nullptr, &record, &Record::EvaluateField, 0);
  // Counting stops before the checks, which may allocate memory themselves.
  allocation_testing::Counting = false;
  EXPECT_EQ(allocation_testing::Allocations, 0);
  EXPECT_EQ(Show(tree.get()), "bool TRUE");
}

// Each step adds 9 bytes to the 5 of Smith, so the last result has 545 bytes plus its zero, and
// the nested nodes each need a larger buffer than their left operand.
TEST(ExprEvaluator, LongConcatenationsGrowTheBuffer) {
  Record record;
  std::string text = "Name";
  for (int i = 0; i < 60; ++i) text += " || Kanji";
  const std::string result = Evaluate(record, text);
  std::string expected = "str 'Smith";
  for (int i = 0; i < 60; ++i) expected += "科目名";
  EXPECT_EQ(result, expected + "'");
}

// The data type passed in decides how the bytes are read, so the same buffer is reused under
// several types.
TEST(ExprEvaluator, NumbersReadForFunctions) {
  uint8_t v[34] = {};
  // The value sets bits above the low 32. As an integer only the 7 remains, while the float form
  // keeps the whole number.
  WriteLargeInt(v, (int64_t{5} << 32) + 7);
  EXPECT_EQ(ValueAsInteger(dtLargeInt, v), 7);
  EXPECT_EQ(ValueAsFloat(dtLargeInt, v), static_cast<long double>((int64_t{5} << 32) + 7));
  WriteWord(v, 65535);
  EXPECT_EQ(ValueAsInteger(dtWord, v), 65535);
  WriteSmallInt(v, -2);
  EXPECT_EQ(ValueAsInteger(dtSmallInt, v), -2);
  // The type alone gives the 0 here: a float is not converted by ValueAsInteger, whatever the
  // buffer holds.
  EXPECT_EQ(ValueAsInteger(dtFloat, v), 0);
  // -12500 units of 1/10,000 are -1.25, which fits the two decimal places asked for.
  CurrencyToBCD(2, v, -12500);
  EXPECT_EQ(ValueAsFloat(dtBCD, v), -1.25L);
  EXPECT_EQ(ValueAsFloat(dtDate, v), 0);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  // 256 has an empty low byte, so a test of that byte alone would wrongly give 0.
  EXPECT_EQ(NormalizeBoolean(256), 1);
}

}  // namespace
}  // namespace kolvex
