// A compact one-line form of a parsed statement for tests and diagnostics: its kind,
// options and clause items, with expression trees in the form of ExpressionDebugString,
// sub-queries and merge queries in braces. Not the text of query plans.
#pragma once

#include <string>

#include "engine/sql/query_manager.h"

namespace kolvex {

// For example
//   SELECT cols=[a, SUM:b AS s] from=[t#1] where=(GT a 1) group=[a]
//   INSERT from=[t#1] cols=[*] select={SELECT cols=[*] from=[u#1]}
//   CREATE TABLE t cols=[A INT notnull, B STR(10) default=x] keys=[(A)] locale=0
// Only what differs from a new query's defaults is shown.
std::string QueryDebugString(const TKOLVEXQueryManager& Query);

}  // namespace kolvex
