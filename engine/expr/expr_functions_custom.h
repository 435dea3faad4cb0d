// What the built-in functions ask of the objects around a tree, and the call of a custom
// function: the cursor behind a column (TEXTSEARCH, TEXTOCCURS), the source table that
// LASTAUTOINC and IDENT_CURRENT name, and the engine manager's custom functions.
// The cursor and the SQL layer's source table implement the two interfaces; the
// functions find them by the dynamic type of a node's FDataSource, so a tree whose
// nodes name neither still evaluates (to the functions' defaults).
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/expr_evaluator.h"

namespace kolvex {

// A cursor as the functions see it.
class TKOLVEXExprFunctionCursor {
 public:
  virtual ~TKOLVEXExprFunctionCursor() = default;
  // Whether every searched-for word of Words occurs among the words of the column text.
  virtual bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* Words,
                          int32_t WordsLength, const char* ColumnText, int32_t ColumnSize) = 0;
  // How often the searched-for words occur among the words of the column text.
  virtual int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* Words,
                             int32_t WordsLength, const char* ColumnText, int32_t ColumnSize) = 0;
  // The last auto-increment value of the cursor's table.
  virtual int32_t LastAutoIncID() = 0;
  // The name of the cursor's table.
  virtual std::string FunctionTableName() const = 0;
};

// A table of a query that a node names (LASTAUTOINC's table, a column's table).
class TKOLVEXExprFunctionSourceTable {
 public:
  virtual ~TKOLVEXExprFunctionSourceTable() = default;
  // The open cursor of the table, or nullptr.
  virtual TKOLVEXExprFunctionCursor* FunctionCursor() = 0;
  virtual std::string FunctionTableName() const = 0;
};

// Evaluates an eoCUSTOMFUNC node: looks its definition up on first use (and keeps it in
// FFunctionDefinition), evaluates the declared arguments, hands them to the engine
// manager's custom-function hook and takes the hook's buffer as the value. A missing definition, a hook that
// returns no buffer and any error raised inside the call make the node NULL.
void ExpressionEvaluateCustomFunction(TKOLVEXExprToken* Token, const uint8_t* RecordData,
                                      TKOLVEXExprObject* ClientData,
                                      pKOLVEXEvaluateFieldCallback FieldCallback, int32_t LocaleID);

}  // namespace kolvex
