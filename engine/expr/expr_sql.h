// What the expression parser asks of the objects around it: the common root of the
// objects a node or a parser points at without owning them (cursors, statements, queries,
// source tables), and the two SQL-layer objects the parser calls for "?" parameters and
// for the sub-select of IN (SELECT ...). The SQL layer implements these; filters never
// reach them.
#pragma once

#include <memory>
#include <string>

namespace kolvex {

class TKOLVEXExprToken;
class TKOLVEXExprSubSelect;

// Root of every engine object an expression node or parser refers to (the owner of a
// parser, a node's data source and source object). Only its dynamic type is ever asked.
class TKOLVEXExprObject {
 public:
  virtual ~TKOLVEXExprObject() = default;
  // The sub-query behind an IN (SELECT ...) column when the object answers for itself
  // (the SQL layer's query does), else nullptr. Asked for every row the predicate is
  // evaluated on, where a cross-cast through the query's several bases would cost more
  // than the rest of the predicate.
  virtual TKOLVEXExprSubSelect* AsSubSelect() { return nullptr; }
};

// A query object of the SQL layer, as the parser sees it while parsing a sub-select.
class TKOLVEXExprQuery : public TKOLVEXExprObject {
 public:
  // Appends NewSubQuery to this query's sub-queries; this query owns it from now on.
  virtual void AddSubQuery(std::unique_ptr<TKOLVEXExprQuery> NewSubQuery) = 0;
  // Makes this query the sub-select of an IN predicate: it wants a live result and its
  // sub-select type is the sub-select kind.
  virtual void PrepareSubSelect() = 0;
  // Parses one SELECT statement with the statement's parser, starting at the parser's
  // current token and leaving it on the first token after the statement; remembers
  // CallingQuery as its parent. Does nothing when the query is already open. Parse
  // errors pass through unchanged.
  virtual void ParseQuery(TKOLVEXExprQuery* CallingQuery) = 0;
  // The source text of the statement read by ParseQuery.
  virtual std::string GetStatementText() const = 0;
};

// A statement of the SQL layer that owns a parser.
class TKOLVEXExprStatement : public TKOLVEXExprObject {
 public:
  // A new, empty query of this statement (no sub-select type yet), owned by the caller.
  virtual std::unique_ptr<TKOLVEXExprQuery> CreateQuery() = 0;
  // Appends the NULL constant made for a "?" marker to the statement's parameters, in
  // the order of the markers. The token belongs to its expression tree: when a parse
  // fails the tree is freed, so the statement must drop the parameters it collected
  // during a failed parse.
  virtual void AddConstantParameter(TKOLVEXExprToken* Parameter) = 0;
};

}  // namespace kolvex
