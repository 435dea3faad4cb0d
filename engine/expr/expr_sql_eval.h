// What the verifier and the evaluator ask of an SQL query object, beyond what the parser
// asks (expr_sql.h). The SQL layer's query implements both interfaces; the verifier and
// the evaluator find them by the object's dynamic type, so filters, which have no query,
// never reach them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/expr_sql.h"

namespace kolvex {

class TKOLVEXExprToken;

// A query as the verifier sees it when it is the field client of a verification.
class TKOLVEXExprVerifyQuery {
 public:
  virtual ~TKOLVEXExprVerifyQuery() = default;
  // A new source table of this query for LASTAUTOINC and IDENT_CURRENT, referring to the
  // table TableName (a name with a path also names its database). The query owns it
  // (among its extra tables) and frees it with itself.
  virtual TKOLVEXExprObject* AddExtraTable(const std::string& TableName) = 0;
};

// The sub-query behind an IN (SELECT ...) column token (its FSourceObject).
class TKOLVEXExprSubSelect {
 public:
  virtual ~TKOLVEXExprSubSelect() = default;
  // Filters the sub-query's result cursor to the rows whose selected column equals the
  // current value of Node's argument 0 (built from Node on the first call, re-evaluated
  // on later ones) and activates the filter. Node is the IN (SELECT ...) node being
  // evaluated. Cursor errors pass through.
  virtual void BuildSubSelectFilter(TKOLVEXExprToken* Node) = 0;
  // Record count of the filtered result cursor.
  virtual int64_t SubSelectRecordCount() = 0;
};

}  // namespace kolvex
