// Routines over whole expression trees that classify, rearrange and render them: the
// walkers the optimizer and the SQL layer ask ("does this tree hold a column?"), the
// operator flips of comparisons, node exchange, AND chaining, the wildcard test of
// filter constants and the SQL-like text of a tree shown in query plans.
// Copy, equality, packing and freeing of whole trees are in expr_tree.h; filter
// preparation and constant folding in expr_filter_prepare.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/expr_token.h"

namespace kolvex {

// --- walkers ----------------------------------------------------------------------------
// Each looks through the operand of a unary node, both operands of a binary or compare
// node and every argument of an extended predicate or function. nullptr gives false.

// A unary NOT somewhere; a unary sign ends the search below it.
bool ExpressionContainsNot(const TKOLVEXExprToken* Token);
bool ExpressionContainsField(const TKOLVEXExprToken* Token);
// As ExpressionContainsField, without looking into the arguments of aggregates.
bool ExpressionContainsNonAggregateField(const TKOLVEXExprToken* Token);
bool ExpressionContainsConstant(const TKOLVEXExprToken* Token);
bool ExpressionContainsTextSearch(const TKOLVEXExprToken* Token);
// An aggregate function somewhere; the operands of compare nodes are not searched.
bool ExpressionContainsAggregate(const TKOLVEXExprToken* Token);
// The first column node in left-to-right order (operand; left, right; arguments), or
// nullptr.
TKOLVEXExprToken* ExpressionFirstField(TKOLVEXExprToken* Token);
// The node that stands last in the source text, for error positions: a unary node
// answers for its operand, a binary or compare node for the later (line, then column) of
// its operands' answers, any other node for itself.
const TKOLVEXExprToken* ExpressionLastSourceToken(const TKOLVEXExprToken* Token);

// True for the aggregate operators (SUM .. STDDEV and LIST).
bool IsAggregateOperator(TKOLVEXExprOperator Operator);
// The operator of an aggregate name, ignoring case ("SUM" gives eoSUM, "LIST" eoLIST);
// eoNOTDEFINED for any other name.
TKOLVEXExprOperator AggregateOperatorByName(std::string_view Name);

// --- rearranging -------------------------------------------------------------------------

// GT <-> LT and GE <-> LE; every other operator stays.
void ExpressionMirrorOperator(TKOLVEXExprToken* Token);
// Exchanges the left and right operands; returns Token.
TKOLVEXExprToken* ExpressionSwapOperands(TKOLVEXExprToken* Token);
// Mirror, then swap: 5 < x becomes x > 5.
void ExpressionFlipCompare(TKOLVEXExprToken* Token);
// Puts A where B stood and B where A stood, through the parent links (FUpperExpToken)
// the optimizer keeps, and exchanges those links. Both slots are found before either is
// written, so two operands of one parent change places too. A node without a parent
// only takes the other's parent link.
void ExpressionExchangeNodes(TKOLVEXExprToken* A, TKOLVEXExprToken* B);
// Expression := Condition when Expression is empty, else a new boolean AND node (literal
// "AND") with the old Expression on the left and Condition on the right. Takes ownership
// of Condition.
void ExpressionAddAnd(TKOLVEXExprToken*& Expression, TKOLVEXExprToken* Condition);

// --- constants ------------------------------------------------------------------------------

// True when the text's Wildcard characters form one run at its end that a prefix compare
// can serve: "Sm*", "Sm**", "*"; false for "", "S*m*", "*mith". With an escape character
// (0 = none) a Wildcard right after it is literal; the escape may stand only right before
// the run, as the first of at least two wildcards ("Sm!%%" is the prefix "Sm%"). A text
// with the escape anywhere else is refused, so that the prefix left after cutting the run
// never holds an escape.
bool StrEndsWithWildcard(std::string_view Text, char Wildcard, char EscapeChar);

// --- text -------------------------------------------------------------------------------------

// The SQL-like text of a tree for query plans, built from the nodes' literals: x BETWEEN
// 1 AND 5, x IN (1 , 2 , 3), EXTRACT(YEAR,d), CAST(a,INTEGER). Parentheses are added only
// where the tree groups otherwise than the text would read, so the text parses back to an
// equal tree. nullptr gives "".
void ExpressionToText(const TKOLVEXExprToken* Token, std::string& Text);
std::string ExpressionToText(const TKOLVEXExprToken* Token);

}  // namespace kolvex
