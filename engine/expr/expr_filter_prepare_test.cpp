// Filter preparation and constant folding, checked through evaluation: prefix compares
// answer as the LIKE or wildcard they replace, case-insensitive nodes, folded constants
// that the column's type cannot hold never match by accident, and the prepared tree is a
// tree of its own.
#include "engine/expr/expr_filter_prepare.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_functions_test_table.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"

namespace kolvex {
namespace {

using funcs_test::Table;

TKOLVEXExprTree Prepare(Table& table, TKOLVEXExprToken* tree, bool caseInsensitive = false,
                        bool noPartialMatch = false) {
  return TKOLVEXExprTree(
      ExpressionPrepareFilter(tree, &table, &Table::Read, 0, caseInsensitive, noPartialMatch));
}

// Verifies the filter as a cursor does and prepares it.
TKOLVEXExprTree Prepared(Table& table, const std::string& text, bool caseInsensitive = false,
                         bool noPartialMatch = false) {
  // The source tree is destroyed on return, so every test that goes through here also relies on
  // the prepared nodes owing nothing to it.
  TKOLVEXExprTree tree = funcs_test::Compile(table, text, true);
  return Prepare(table, tree.get(), caseInsensitive, noPartialMatch);
}

// Evaluates against the table's current values and reads the answer left in the root, so one tree
// can be tried on many rows.
bool Holds(Table& table, TKOLVEXExprToken* tree) {
  funcs_test::Evaluate(table, tree);
  EXPECT_EQ(tree->FDataType, dtBoolean);
  return ReadWord(tree->FValue) != 0;
}

// The names a filter is tried on; nullptr is NULL.
const std::vector<const char*> kNames = {"Smith", "Sm", "S", "smith", "SMITH", "Jones", "",
                                         nullptr, "A%x", "Ab", "%", "%x", "a%bc", "Sm*"};

std::string Show(const char* name) { return name == nullptr ? "NULL" : "'" + std::string(name) + "'"; }

TEST(ExprFilter, WildcardConstantsBecomePrefixCompares) {
  Table table;
  TKOLVEXExprTree p = Prepared(table, "Name = 'Sm*'");
  EXPECT_EQ(p->FTokenType, etCOMPARE);
  EXPECT_EQ(p->FPartialLength, 2);
  EXPECT_EQ(funcs_test::ValueText(p->FRightExpToken), "Sm");
  // The value was cut to "Sm", but the literal was not, so the filter still prints as it was
  // written.
  EXPECT_EQ(ExpressionToText(p.get()), "Name = 'Sm*'");

  // With noPartialMatch the star is part of the text: still a compare node, since the wildcard was
  // seen, but with a partial length of 0.
  TKOLVEXExprTree whole = Prepared(table, "Name = 'Sm*'", false, true);
  EXPECT_EQ(whole->FTokenType, etCOMPARE);
  EXPECT_EQ(whole->FPartialLength, 0);
  EXPECT_EQ(funcs_test::ValueText(whole->FRightExpToken), "Sm*");

  TKOLVEXExprTree ne = Prepared(table, "Name <> 'Sm*'");
  TKOLVEXExprTree all = Prepared(table, "Name = '*'");
  TKOLVEXExprTree none = Prepared(table, "Name <> '**'");
  // No column is left in the tree, so the rows below, NULL included, cannot change its answer.
  EXPECT_EQ(ExpressionDebugString(all.get()), "(EQ TRUE TRUE)");
  for (const char* name : kNames) {
    table.SetText("Name", name);
    const std::string n = name == nullptr ? "" : name;
    // NULL is mapped to "" for the string calls, so it has to be excluded separately. compare
    // stops at the end of the text, so "S" and "" are simply unequal.
    const bool prefix = name != nullptr && n.compare(0, 2, "Sm") == 0;
    EXPECT_EQ(Holds(table, p.get()), prefix) << Show(name);
    // The inequality is the exact opposite on every row: NULL does not start with "Sm", so it
    // passes Name <> 'Sm*'.
    EXPECT_EQ(Holds(table, ne.get()), !prefix) << Show(name);
    EXPECT_EQ(Holds(table, whole.get()), n == "Sm*") << Show(name);
    EXPECT_TRUE(Holds(table, all.get())) << Show(name);
    EXPECT_FALSE(Holds(table, none.get())) << Show(name);
  }
}

// The unprepared tree serves as the reference answer, so the cases state only the shape of the
// result. Names such as "A%x" and "Ab" tell a literal percent sign from a wildcard.
TEST(ExprFilter, LikeAnswersAlikePreparedOrNot) {
  // '!%%' with escape "!" loses its last "%" and then has "!%" turned into a literal "%", a prefix
  // of 1 byte. '%' alone leaves no prefix and becomes a NULL test, hence etBINARY.
  struct Case {
    const char* filter;
    TKOLVEXExprTokenType prepared;  // the kind of the prepared root
    // Checked on the root only: the last case has AND there and so 0, although its first operand
    // is a prefix pattern.
    int32_t partialLength;
  } cases[] = {
      {"Name LIKE 'Sm%'", etCOMPARE, 2},
      {"Name NOT LIKE 'Sm%'", etCOMPARE, 2},
      {"Name LIKE 'Sm%%'", etCOMPARE, 2},
      {"Name LIKE 'S_m%'", etEXTBINARY, 0},
      {"Name LIKE '%mith'", etEXTBINARY, 0},
      {"Name LIKE 'Smith'", etEXTBINARY, 0},
      {"Name LIKE '%'", etBINARY, 0},
      {"Name LIKE '%%'", etBINARY, 0},
      {"Name NOT LIKE '%'", etBINARY, 0},
      {"Name LIKE 'A!%%' ESCAPE '!'", etCOMPARE, 2},
      {"Name NOT LIKE 'A!%%' ESCAPE '!'", etCOMPARE, 2},
      {"Name LIKE '!%%' ESCAPE '!'", etCOMPARE, 1},
      // an escaped "%" alone is the text "%", no prefix
      {"Name LIKE '!%' ESCAPE '!'", etEXTBINARY, 0},
      {"Name LIKE 'a!%b%' ESCAPE '!'", etEXTBINARY, 0},
      {"Name LIKE 'S%' AND Name LIKE '%h'", etBINARY, 0},
  };
  Table table;
  for (const auto& c : cases) {
    TKOLVEXExprTree plain = funcs_test::Compile(table, c.filter, true);
    TKOLVEXExprTree prepared = Prepare(table, plain.get());
    EXPECT_EQ(prepared->FTokenType, c.prepared) << c.filter << " " << ExpressionDebugString(prepared.get());
    EXPECT_EQ(prepared->FPartialLength, c.partialLength) << c.filter;
    for (const char* name : kNames) {
      table.SetText("Name", name);
      // The plain tree is evaluated after Prepare has worked on it, which also shows that folding
      // left the source usable.
      EXPECT_EQ(Holds(table, prepared.get()), Holds(table, plain.get())) << c.filter << " on " << Show(name);
    }
  }
}

// Two ways lead to a case-insensitive node: the same case function on both sides, or the
// caseInsensitive argument. For an equality without a wildcard the first only sets the flag, while
// the second also makes a compare node.
TEST(ExprFilter, CaseInsensitiveCompares) {
  Table table;
  TKOLVEXExprTree upper = Prepared(table, "UPPER(Name) = UPPER('smith')");
  EXPECT_TRUE(upper->FCaseInsensitive);
  EXPECT_EQ(upper->FTokenType, etBINARY);
  // Folding ran UPPER on the constant once, so each row compares with the finished text "SMITH".
  EXPECT_EQ(funcs_test::ValueText(upper->FRightExpToken), "SMITH");
  TKOLVEXExprTree mixed = Prepared(table, "UPPER(Name) = LOWER('smith')");
  // UPPER(Name) cannot equal the lower-case text "smith"; ignoring case would make it match, so
  // the flag must stay off.
  EXPECT_FALSE(mixed->FCaseInsensitive);
  TKOLVEXExprTree in = Prepared(table, "LOWER(Name) IN (LOWER('A'), LOWER('B'))");
  EXPECT_TRUE(in->FCaseInsensitive);
  TKOLVEXExprTree like = Prepared(table, "UPPER(Name) LIKE UPPER('sm%')");
  EXPECT_TRUE(like->FCaseInsensitive);
  EXPECT_EQ(like->FTokenType, etCOMPARE);

  TKOLVEXExprTree anyCase = Prepared(table, "Name = 'smith'", true);
  EXPECT_EQ(anyCase->FTokenType, etCOMPARE);
  EXPECT_TRUE(anyCase->FCaseInsensitive);
  TKOLVEXExprTree prefix = Prepared(table, "Name = 'SM*'", true);
  for (const char* name : kNames) {
    table.SetText("Name", name);
    const std::string n = name == nullptr ? "" : name;
    EXPECT_EQ(Holds(table, upper.get()), name != nullptr && (n == "Smith" || n == "smith" || n == "SMITH"));
    EXPECT_EQ(Holds(table, anyCase.get()), name != nullptr && (n == "Smith" || n == "smith" || n == "SMITH"));
    EXPECT_EQ(Holds(table, prefix.get()), name != nullptr && n.size() >= 2 && (n[0] == 's' || n[0] == 'S') &&
                                              (n[1] == 'm' || n[1] == 'M'))
        << Show(name);
  }
}

// A constant that does not fit must stay exact in its own type, so that ordering still comes out
// right: Small < 100000 holds although no smallint reaches 100000.
TEST(ExprFilter, ConstantsTheColumnTypeCannotHoldNeverMatchByAccident) {
  Table table;
  struct Case {
    const char* filter;
    bool invalid;  // the folded constant carries FInvalidValue
    bool holds;    // with Small 32767, W 0, Qty 1, Price 12.34, D 2024-02-29
  } cases[] = {
      {"Small = 100000", true, false},
      {"Small <> 100000", true, true},
      {"Small < 100000", true, true},
      {"Small >= 100000", true, false},
      {"Small = -100000", true, false},
      {"Small = 32767", false, true},
      {"W = -1", true, false},
      {"W > -1", true, true},
      {"W = 0", false, true},
      {"Qty = 1.5", true, false},
      {"Qty < 1.5", true, true},
      {"Qty >= 1.5", true, false},
      {"Qty = 1.0", false, true},
      {"Qty = 10000000000", true, false},
      {"Price = 12.345", true, false},
      {"Price = 12.34", false, true},
      {"D = CAST('2024-02-29 10:00' AS TIMESTAMP)", true, false},
      {"D < CAST('2024-02-29 10:00' AS TIMESTAMP)", true, true},
      {"D = CAST('2024-02-29 00:00' AS TIMESTAMP)", false, true},
  };
  // These values are the ones a careless conversion would hit: 100000 held at the smallint limit
  // is 32767, -1 held at the lowest word is 0, and 1.5 cut to a whole number is 1. Each would turn
  // a false equality into a match.
  table.Set<int16_t>("Small", 32767);
  table.Set<uint16_t>("W", 0);
  table.Set<int32_t>("Qty", 1);
  for (const auto& c : cases) {
    TKOLVEXExprTree p = Prepared(table, c.filter);
    const TKOLVEXExprToken* constant = p->FRightExpToken;
    // The checks below read through this node, so a wrong kind ends the test here.
    ASSERT_EQ(constant->FTokenType, etCONST) << c.filter;
    EXPECT_EQ(constant->FInvalidValue, c.invalid) << c.filter;
    if (!c.invalid) {
      EXPECT_EQ(constant->FDataType, p->FLeftExpToken->FDataType) << c.filter;
    }
    EXPECT_EQ(Holds(table, p.get()), c.holds) << c.filter;
  }
  // BETWEEN and IN fold their items against the tested column the same way.
  TKOLVEXExprTree between = Prepared(table, "Small BETWEEN 1 AND 100000");
  EXPECT_EQ(between->GetArgumentExpToken(1)->FDataType, dtSmallInt);
  EXPECT_TRUE(between->GetArgumentExpToken(2)->FInvalidValue);
  EXPECT_TRUE(Holds(table, between.get()));
  TKOLVEXExprTree in = Prepared(table, "Small IN (100000, -1)");
  // Held at the smallint limit, 100000 would become 32767 and match the column; -1 fits the type
  // but differs.
  EXPECT_FALSE(Holds(table, in.get()));
}

TEST(ExprFilter, FoldingAndShape) {
  Table table;
  // The NOT at the root holds no column, so the whole filter folds to a single constant node.
  TKOLVEXExprTree notFalse = Prepared(table, "NOT (1 = 2)");
  EXPECT_EQ(ExpressionDebugString(notFalse.get()), "TRUE");
  TKOLVEXExprTree negative = Prepared(table, "-5 < Qty");
  EXPECT_EQ(negative->FLeftExpToken->FTokenType, etCONST);
  EXPECT_EQ(funcs_test::ValueText(negative->FLeftExpToken), "-5");
  EXPECT_EQ(ExpressionToText(negative.get()), "-5 < Qty");
  // Only the parts without a column fold: 2 + 3 to 5 and the function call to 3, while the
  // multiplication stays because it needs Qty.
  TKOLVEXExprTree arithmetic = Prepared(table, "Qty * (2 + 3) > LENGTH('abc')");
  EXPECT_EQ(ExpressionDebugString(arithmetic.get()), "(GT (MUL Qty 5) 3)");
  // The result list of CASE stays a list, even when it holds no column.
  TKOLVEXExprTree cases = Prepared(table, "CASE WHEN Qty = 42 THEN 'a' ELSE 'b' END = 'a'");
  table.Set<int32_t>("Qty", 42);
  EXPECT_TRUE(Holds(table, cases.get()));
  table.Set<int32_t>("Qty", 7);
  EXPECT_FALSE(Holds(table, cases.get()));
  EXPECT_EQ(Prepare(table, nullptr), nullptr);

  // The prepared tree shares no node with the one it came from, which keeps its shape.
  TKOLVEXExprTree original = funcs_test::Compile(table, "Name = 'Sm*' AND (Qty > 1 + 1 OR UPPER(Name) LIKE 'A%')", true);
  // The copy is taken before Prepare runs, since folding writes values into the original; only
  // then can the comparison show that its shape survived.
  TKOLVEXExprTree before(ExpressionCopy(original.get()));
  TKOLVEXExprTree prepared = Prepare(table, original.get());
  EXPECT_TRUE(ExpressionEquals(before.get(), original.get()));
  std::set<const TKOLVEXExprToken*> nodes;
  // The lambda receives itself as self because a lambda cannot refer to itself by name.
  auto collect = [&nodes](auto&& self, const TKOLVEXExprToken* t) -> void {
    if (t == nullptr) return;
    nodes.insert(t);
    self(self, t->FLeftExpToken);
    self(self, t->FRightExpToken);
    for (const TKOLVEXExprToken* a : t->FArgumentExpTokens) self(self, a);
  };
  collect(collect, original.get());
  const size_t count = nodes.size();
  collect(collect, prepared.get());
  // The set holds addresses, so a node shared by both trees would be counted once; growth comes
  // only from nodes the prepared tree has for itself.
  EXPECT_GT(nodes.size(), count + 5);
  EXPECT_EQ(ExpressionDepth(prepared.get()), 5);  // AND, OR, compare, UPPER, Name
}

TEST(ExprFilter, ConvertConstant) {
  auto bytes = [](auto v) {
    std::vector<uint8_t> b(64);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  // Many rows sit at an edge. 9007199254740993 is 2^53 + 1 and becomes 9007199254740992 in a
  // double; 1.255 kept to two places becomes 1.25; day 730000 plus one millisecond still gives
  // that date, but invalid.
  struct Case {
    uint8_t source;
    std::vector<uint8_t> value;
    uint8_t target;
    uint8_t decimals;
    const char* expected;  // the result as the test table prints it; "-" for no conversion
    bool invalid;
  } cases[] = {
      {dtInteger, bytes(int32_t{100000}), dtSmallInt, 0, "32767", true},
      {dtInteger, bytes(int32_t{-100000}), dtSmallInt, 0, "-32768", true},
      {dtLargeInt, bytes(int64_t{-5}), dtSmallInt, 0, "-5", false},
      {dtWord, bytes(uint16_t{40000}), dtSmallInt, 0, "32767", true},
      {dtBoolean, bytes(uint16_t{1}), dtSmallInt, 0, "1", false},
      {dtInteger, bytes(int32_t{-1}), dtWord, 0, "0", true},
      {dtInteger, bytes(int32_t{70000}), dtWord, 0, "65535", true},
      {dtSmallInt, bytes(int16_t{-1}), dtWord, 0, "65535", true},
      {dtSmallInt, bytes(int16_t{7}), dtWord, 0, "7", false},
      {dtInteger, bytes(int32_t{5}), dtBoolean, 0, "TRUE", false},
      {dtLargeInt, bytes(int64_t{0}), dtBoolean, 0, "FALSE", false},
      {dtFloat, bytes(2.7), dtInteger, 0, "2", true},
      {dtFloat, bytes(-2.0), dtInteger, 0, "-2", false},
      {dtFloat, bytes(1e10), dtInteger, 0, "2147483647", true},
      {dtFloat, bytes(-1e10), dtInteger, 0, "-2147483648", true},
      {dtFloat, bytes(1e30), dtLargeInt, 0, "9223372036854775807", true},
      {dtFloat, bytes(-3e9), dtLargeInt, 0, "-3000000000", false},
      {dtLargeInt, bytes(int64_t{9007199254740993}), dtFloat, 0, "9.007199254740992E15", true},
      {dtInteger, bytes(int32_t{7}), dtFloat, 0, "7", false},
      {dtInteger, bytes(int32_t{7}), dtBCD, 2, "7/2", false},
      {dtFloat, bytes(1.25), dtBCD, 2, "1.25/2", false},
      {dtFloat, bytes(1.255), dtBCD, 2, "1.25/2", true},
      {dtTimeStamp, bytes(730000 * 86400000.0), dtDate, 0, "1999-09-03", false},
      {dtTimeStamp, bytes(730000 * 86400000.0 + 1), dtDate, 0, "1999-09-03", true},
      {dtDate, bytes(int32_t{730000}), dtTimeStamp, 0, "1999-09-03 00:00", false},
      {dtString, bytes(int32_t{0}), dtInteger, 0, "-", false},
      {dtDate, bytes(int32_t{1}), dtInteger, 0, "-", false},
  };
  for (const auto& c : cases) {
    TKOLVEXExprToken result;
    result.FDataType = c.target;
    result.SetDataSize(c.target == dtBCD ? 34 : 8);
    result.FValue[1] = static_cast<uint8_t>(c.decimals);
    // Starts out as the opposite of the expected flag, so the check below fails unless the
    // conversion itself sets it, to false as well as to true.
    bool invalid = !c.invalid;
    const bool converted =
        ExpressionConvertConstant(c.source, c.value.data(), c.target, invalid, result.FValue, c.decimals);
    EXPECT_EQ(converted, std::string(c.expected) != "-");
    // A refused pair writes no result, so there is nothing to print or compare.
    if (!converted) continue;
    EXPECT_EQ(funcs_test::ValueText(&result), c.expected) << int(c.source) << " to " << int(c.target);
    EXPECT_EQ(invalid, c.invalid) << int(c.source) << " to " << int(c.target) << " " << c.expected;
  }
}

}  // namespace
}  // namespace kolvex
