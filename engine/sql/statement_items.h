// The items a parsed SQL statement is made of: select-list columns, INSERT and UPDATE
// targets and values, column and index definitions of CREATE and ALTER, ORDER BY and
// GROUP BY items, and the case-insensitive list of table correlation names. Each item
// belongs to one query manager and owns the expression trees it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_tree.h"
#include "engine/sql/query_types.h"

namespace kolvex {

class TKOLVEXExprToken;
class TKOLVEXQueryManager;
class TKOLVEXSourceTable;

// Common root: the owning query and copying disabled. An item is an expression object so
// that an aggregate node can point at the hidden column that computes it (FDataSource).
class TKOLVEXStatementItem : public TKOLVEXExprObject {
 public:
  explicit TKOLVEXStatementItem(TKOLVEXQueryManager* Owner) : FQueryManager(Owner) {}
  TKOLVEXStatementItem(const TKOLVEXStatementItem&) = delete;
  TKOLVEXStatementItem& operator=(const TKOLVEXStatementItem&) = delete;

  TKOLVEXQueryManager* FQueryManager;  // not owned
};

// One column of the select list.
class TKOLVEXResultField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  const std::string& FieldName() const { return FFieldName; }
  // Stores a different name; while the result name is still empty it becomes the result
  // name too, except "*", which never names a column.
  void SetFieldName(const std::string& Value);

  TKOLVEXSourceTable* FSourceTable = nullptr;  // not owned
  std::string FFieldName;  // source column, or "*"; set through SetFieldName
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0, FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;
  bool FAutoResultName = true;
  uint16_t FResultNum = 0;
  uint8_t FResultDataType = 0, FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;
  TKOLVEXResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0, FSumNum = 0;
  bool FCountAll = false;
  std::string FListSeparator;
  bool FIsHidden = false, FIsAggregateExpression = false;
  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
  std::string FResultExpressionLiteral;
  TKOLVEXExprTree FResultExpressionTokens;  // the AS name as parsed
};

// A target column of INSERT or UPDATE.
class TKOLVEXUpdateField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  TKOLVEXSourceTable* FSourceTable = nullptr;  // not owned
  std::string FFieldName;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0, FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
};

// One value of VALUES or of an UPDATE assignment.
class TKOLVEXUpdateValue : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
};

// One column of CREATE TABLE, or one change of ALTER TABLE ADD, REDEFINE or DROP.
class TKOLVEXCreateField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FFieldName;
  std::string FNewFieldName;
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0, FSubType = 0;
  uint16_t FLength = 0;
  uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false, FRequiredSet = false;
  uint8_t FCharCase = 0;
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false, FRedefineField = false, FDropField = false;
  uint16_t FAtPos = 0;
  std::string FExpressionLiteral;
  // The column name token, which the type parse turns into a type token.
  TKOLVEXExprTree FExpressionTokens;
  TKOLVEXExprTree FNewExpressionTokens;  // a redefined column's new name
  bool FOnlyIfExists = false, FOnlyIfNotExists = false;
};

// One column of an index.
class TKOLVEXCreateIndexField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
};

// A PRIMARY KEY or UNIQUE key, a CREATE INDEX or the TEXT INDEX.
class TKOLVEXCreateIndex : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FIndexName;
  std::vector<std::unique_ptr<TKOLVEXCreateIndexField>> FFieldsList;
  bool FUnique = false, FCaseInsensitive = false;
  uint8_t FCompressionLevel = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FNoKeyStats = false, FAddIndex = false, FRedefineIndex = false, FDropIndex = false;
  int32_t FLine = 0, FColumn = 0;  // where the clause began
};

// One ORDER BY item.
class TKOLVEXOrderByField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;  // a select-list column number when the item is an integer
  bool FDescending = false;
  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
};

// One GROUP BY item.
class TKOLVEXGroupByField : public TKOLVEXStatementItem {
 public:
  using TKOLVEXStatementItem::TKOLVEXStatementItem;

  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  std::string FExpressionLiteral;
  TKOLVEXExprTree FExpressionTokens;
};

// A list of table correlation names that sorts and searches ignoring case as the engine
// compares names.
class TKOLVEXSourceAliasStringList {
 public:
  void Add(const std::string& S) { FItems.push_back(S); }
  void Clear() { FItems.clear(); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& operator[](int32_t Index) const { return FItems[Index]; }
  void Sort();
  // Binary search of the sorted list: true when S is in it, Index the first equal item;
  // else Index is where S would be inserted.
  bool Find(const std::string& S, int32_t& Index) const;

 private:
  std::vector<std::string> FItems;
};

}  // namespace kolvex
