// A compact one-line form of an expression tree for tests and diagnostics, for example
// (AND (GT Amount 100) (IN Code 1 2 3)). Not the text of query plans.
#pragma once

#include <string>

#include "engine/expr/expr_token.h"

namespace kolvex {

// The operator's name without its prefix: "EQ", "SUBSTRING", "CASEOPTION".
const char* ExprOperatorName(TKOLVEXExprOperator Operator);

// Leaves: a column as its name (bracketed when it is not a plain word, "alias." before
// it), a sub-select column as <SELECT text>, a NULL constant as NULL (a "?" marker as ?),
// a string as 'text', an integer as 12, a 64-bit integer as 12L, a float as 1.5F, a
// boolean as TRUE or FALSE. Other nodes: (OPERATOR operands...), a CAST with its target
// type as (CAST:type/subtype ...), a custom function as (CUSTOMFUNC:name ...); an
// absent operand prints as _.
std::string ExpressionDebugString(const TKOLVEXExprToken* Token);

}  // namespace kolvex
