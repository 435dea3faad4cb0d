// Tree utilities: the text of every corpus tree parses back to an equal tree, the texts of
// plan conditions, the walkers, the wildcard test of filter constants, node exchange and
// AND chaining.
#include "engine/expr/expr_tree_walkers.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_types.h"
#include "engine/core/engine_error.h"
#include "engine/expr/expr_debug.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_test_corpus.h"
#include "engine/expr/expr_tree.h"

namespace kolvex {
namespace {

using test_corpus::kCorpus;

using test_corpus::ParseWith;

// The parser is gone once this helper returns, so the tests need the parsed tree to stand without
// it. The returned TKOLVEXExprTree takes over the raw pointer from ParseFilter.
TKOLVEXExprTree Filter(const std::string& text) {
  TKOLVEXExprParser parser;
  return TKOLVEXExprTree(parser.ParseFilter(text));
}

// Equality is tested on trees and not on texts, because the written form may differ from the
// corpus text and still mean the same tree.
TEST(ExprText, EveryCorpusTreeParsesBackToAnEqualTree) {
  TKOLVEXExprParser parser;
  for (const auto& c : kCorpus) {
    TKOLVEXExprTree tree = ParseWith(parser, c.options, c.text);
    const std::string text = ExpressionToText(tree.get());
    // A text that does not parse raises EKOLVEXEngineError. Catching it inside the loop turns it
    // into a failure that shows the corpus entry and the written text, and the remaining entries
    // still run.
    try {
      TKOLVEXExprTree again = ParseWith(parser, c.options, text);
      EXPECT_TRUE(ExpressionEquals(tree.get(), again.get()))
          << c.text << "\n  text: " << text << "\n  tree: " << ExpressionDebugString(again.get());
    } catch (const EKOLVEXEngineError& e) {
      ADD_FAILURE() << c.text << "\n  text: " << text << "\n  " << e.what();
    }
  }
}

// The expected text is not always the source text. EXTRACT(YEAR FROM d) is written with a comma,
// ALLTRIM becomes TRIM(BOTH ...), and a CASE with an operand becomes one with full conditions and
// an explicit ELSE NULL.
TEST(ExprText, PlanTexts) {
  struct Case {
    const char* filter;
    const char* text;
  } cases[] = {
      {"x BETWEEN 1 AND 5", "x BETWEEN 1 AND 5"},
      {"x IN (1, 2, 3)", "x IN (1 , 2 , 3)"},
      {"EXTRACT(YEAR FROM d) = 2024", "EXTRACT(YEAR,d) = 2024"},
      {"Amount>100 AND Name LIKE 'A%'", "Amount > 100 AND Name LIKE 'A%'"},
      {"NOT a = b", "NOT a = b"},
      // grouping the bare reading would lose
      {"(a + b) * c = 1", "(a + b) * c = 1"},
      {"a - (b - c) = 1", "a - (b - c) = 1"},
      {"(a = 1 OR b = 2) AND c = 3", "(a = 1 OR b = 2) AND c = 3"},
      {"NOT (a AND b)", "NOT (a AND b)"},
      {"a = -(b + 1)", "a = -(b + 1)"},
      {"-5 < x", "-5 < x"},
      // the written forms that need their keywords to read back
      {"Name NOT LIKE 'A!%%' ESCAPE '!'", "Name NOT LIKE 'A!%%' ESCAPE '!'"},
      {"a IS NULL", "a IS NULL"},
      {"a IS NOT NULL", "a IS NOT NULL"},
      {"ALLTRIM(Name) = 'a'", "TRIM(BOTH ' ',Name) = 'a'"},
      {"CASE x WHEN 1 THEN 'a' END = 'a'", "CASE WHEN x = 1 THEN 'a' ELSE NULL END = 'a'"},
      {"CAST(Amount AS DECIMAL(10, 2)) > 0", "CAST(Amount,DECIMAL(10,2)) > 0"},
      {"CAST(a AS INTEGER) = CAST(b AS MONEY)", "CAST(a,INTEGER) = CAST(b,MONEY)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpressionToText(Filter(c.filter).get()), c.text) << c.filter;
  // The string starts filled so that the test tells clearing from leaving alone: a null tree must
  // empty the output, not keep or extend what was there.
  std::string text = "left over";
  ExpressionToText(nullptr, text);
  EXPECT_EQ(text, "");
}

// COUNT(*) counts as containing a field, since the star is a field node, but not as containing a
// field outside an aggregate. MAX(a) - b has such a field through b alone.
TEST(ExprWalkers, ClassifyTrees) {
  struct Case {
    uint8_t options;
    const char* text;
    bool hasNot, hasField, hasNonAggregateField, hasConstant, hasTextSearch, hasAggregate;
  } cases[] = {
      {test_corpus::kFilter, "NOT a = 1", true, true, true, true, false, false},
      {test_corpus::kFilter, "a = -b", false, true, true, false, false, false},
      {test_corpus::kFilter, "1 = 2", false, false, false, true, false, false},
      {test_corpus::kFilter, "UPPER(x) IN ('A', 'B')", false, true, true, true, false, false},
      {test_corpus::kFilter, "TEXTSEARCH('a' IN Notes)", false, true, true, true, true, false},
      {test_corpus::kSelect, "SUM(Amount) + 1", false, true, false, true, false, true},
      {test_corpus::kSelect, "COUNT(*)", false, true, false, false, false, true},
      {test_corpus::kSelect, "MAX(a) - b", false, true, true, false, false, true},
  };
  TKOLVEXExprParser parser;
  for (const auto& c : cases) {
    TKOLVEXExprTree t = ParseWith(parser, c.options, c.text);
    EXPECT_EQ(ExpressionContainsNot(t.get()), c.hasNot) << c.text;
    EXPECT_EQ(ExpressionContainsField(t.get()), c.hasField) << c.text;
    EXPECT_EQ(ExpressionContainsNonAggregateField(t.get()), c.hasNonAggregateField) << c.text;
    EXPECT_EQ(ExpressionContainsConstant(t.get()), c.hasConstant) << c.text;
    EXPECT_EQ(ExpressionContainsTextSearch(t.get()), c.hasTextSearch) << c.text;
    EXPECT_EQ(ExpressionContainsAggregate(t.get()), c.hasAggregate) << c.text;
  }
  EXPECT_FALSE(ExpressionContainsField(nullptr));

  // A NOT below a unary sign is not looked for.
  TKOLVEXExprTree signNot = Filter("a = -(NOT b)");
  EXPECT_FALSE(ExpressionContainsNot(signNot.get()));
  // Compare nodes hide aggregates; binary nodes do not.
  TKOLVEXExprTree sum = ParseWith(parser, test_corpus::kHaving, "SUM(a) > 1");
  EXPECT_TRUE(ExpressionContainsAggregate(sum.get()));
  // The node is changed in place from binary to compare while its operands stay, so the different
  // answer can come from the node's type alone.
  sum->FTokenType = etCOMPARE;
  EXPECT_FALSE(ExpressionContainsAggregate(sum.get()));
}

TEST(ExprWalkers, FirstFieldAndLastSourceToken) {
  TKOLVEXExprTree t = Filter("1 + LENGTH(b) > a AND\n  c BETWEEN 1 AND d");
  // The walk goes down into function arguments from left to right, so b inside LENGTH is found
  // before the plain column a.
  EXPECT_EQ(ExpressionFirstField(t.get())->FFieldName, "b");
  const TKOLVEXExprToken* last = ExpressionLastSourceToken(t.get());
  // The AND node answers through its operands; the predicate answers for itself.
  EXPECT_EQ(last->FTokenOperator, eoBETWEEN);
  EXPECT_EQ(last->FLine, 2);
  TKOLVEXExprTree sign = Filter("x = -y");
  EXPECT_EQ(ExpressionLastSourceToken(sign.get())->FFieldName, "y");
  EXPECT_EQ(ExpressionFirstField(Filter("1 = 2").get()), nullptr);
}

// Names match without regard to case but must match whole: SUMS is not taken for SUM. UPPER is a
// function yet no aggregate, so it gives eoNOTDEFINED like the empty name.
TEST(ExprWalkers, AggregateNames) {
  struct Case {
    const char* name;
    TKOLVEXExprOperator op;
  } cases[] = {{"SUM", eoSUM},     {"runsum", eoRUNSUM}, {"Avg", eoAVG},       {"STDDEV", eoSTDDEV},
               {"min", eoMIN},     {"MAX", eoMAX},       {"count", eoCOUNT},   {"LIST", eoLIST},
               {"SUMS", eoNOTDEFINED}, {"", eoNOTDEFINED}, {"UPPER", eoNOTDEFINED}};
  for (const auto& c : cases) EXPECT_EQ(AggregateOperatorByName(c.name), c.op) << c.name;
}

// The question is whether the text is a plain prefix followed by wildcards. A run of wildcards at
// the end counts, while one before other text, as in S*m*, makes the answer false. In Sm!%% the
// first % is escaped and belongs to the prefix, and the second is the wildcard. With escape 0 the
// ! is an ordinary character.
TEST(ExprWildcard, EndsWithWildcard) {
  struct Case {
    const char* text;
    char wildcard, escape;
    bool expected;
  } cases[] = {
      {"", '*', 0, false},        {"Sm*", '*', 0, true},        {"Sm**", '*', 0, true},
      {"*", '*', 0, true},        {"***", '*', 0, true},        {"*mith", '*', 0, false},
      {"S*m*", '*', 0, false},    {"Smith", '*', 0, false},     {"S*mith", '*', 0, false},
      {"Sm%", '%', '!', true},    {"Sm!%", '%', '!', false},    {"Sm!%%", '%', '!', true},
      {"%", '%', '!', true},      {"%abc%", '%', '!', false},   {"a!%b%", '%', '!', false},
      // an escape at the very start escapes too: '!%' is the text "%" and no prefix
      {"!%", '%', '!', false},    {"!%%", '%', '!', true},      {"a!!%", '%', '!', false},
      {"Sm%", '%', 0, true},      {"!%", '%', 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrEndsWithWildcard(c.text, c.wildcard, c.escape), c.expected)
        << c.text << " escape " << (c.escape ? c.escape : '0');
}

TEST(ExprRearrange, FlipExchangeAndAddAnd) {
  TKOLVEXExprTree t = Filter("5 < x");
  // Flipping swaps the operands and mirrors the operator together, so 5 < x keeps its meaning as x
  // > 5.
  ExpressionFlipCompare(t.get());
  EXPECT_EQ(ExpressionDebugString(t.get()), "(GT x 5)");
  // Mirroring alone changes the operator from GT back to LT and leaves the operands in place, so
  // the tree no longer means what it did. EQ, tested next, is its own mirror.
  ExpressionMirrorOperator(t.get());
  EXPECT_EQ(t->FTokenOperator, eoLT);
  TKOLVEXExprTree eq = Filter("a = 1");
  ExpressionFlipCompare(eq.get());
  EXPECT_EQ(ExpressionDebugString(eq.get()), "(EQ 1 a)");

  // Two operands of one parent change places.
  TKOLVEXExprTree both = Filter("a = 1 AND b = 2");
  TKOLVEXExprToken* left = both->FLeftExpToken;
  TKOLVEXExprToken* right = both->FRightExpToken;
  // ExpressionExchangeNodes is given two nodes and no parents, so it depends on the upper links.
  // They are set by hand here because these trees have not been through the verifier, which sets
  // them in VerifyToken.
  left->FUpperExpToken = both.get();
  right->FUpperExpToken = both.get();
  ExpressionExchangeNodes(left, right);
  EXPECT_EQ(ExpressionDebugString(both.get()), "(AND (EQ b 2) (EQ a 1))");
  EXPECT_EQ(left->FUpperExpToken, both.get());

  // Nodes of two parents: each parent gets the other node, and the links follow.
  TKOLVEXExprTree chain = Filter("(a = 1 AND b = 2) AND c = 3");
  TKOLVEXExprToken* inner = chain->FLeftExpToken;
  TKOLVEXExprToken* a = inner->FLeftExpToken;
  TKOLVEXExprToken* c = chain->FRightExpToken;
  inner->FUpperExpToken = chain.get();
  a->FUpperExpToken = inner;
  c->FUpperExpToken = chain.get();
  // The nodes sit at different depths: a hangs below the inner AND and c below the outer one. Both
  // child pointers and both upper links have to change for the tree to stay consistent.
  ExpressionExchangeNodes(a, c);
  EXPECT_EQ(ExpressionDebugString(chain.get()), "(AND (AND (EQ c 3) (EQ b 2)) (EQ a 1))");
  EXPECT_EQ(a->FUpperExpToken, chain.get());
  EXPECT_EQ(c->FUpperExpToken, inner);

  // A null condition is the empty chain: the first node becomes the condition itself, without an
  // AND around it. The second call makes a new AND node with the old condition on its left.
  // release() hands each tree to the chain, which is why the test frees the condition at the end.
  TKOLVEXExprToken* condition = nullptr;
  ExpressionAddAnd(condition, Filter("a = 1").release());
  EXPECT_EQ(ExpressionDebugString(condition), "(EQ a 1)");
  ExpressionAddAnd(condition, Filter("b = 2").release());
  EXPECT_EQ(ExpressionDebugString(condition), "(AND (EQ a 1) (EQ b 2))");
  EXPECT_EQ(condition->FTokenLiteral, "AND");
  EXPECT_EQ(condition->FDataType, dtBoolean);
  EXPECT_EQ(ExpressionToText(condition), "a = 1 AND b = 2");
  ExpressionFree(condition);
}

}  // namespace
}  // namespace kolvex
