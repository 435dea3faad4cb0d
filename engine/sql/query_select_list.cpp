// What the select-list parser records of aggregates: the calculation of a column that is
// one aggregate call, and the hidden columns that compute the aggregates inside an
// expression over aggregates.
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_utils.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// The first aggregate node in or below Token, or nullptr.
const TKOLVEXExprToken* FindAggregate(const TKOLVEXExprToken* Token) {
  if (Token == nullptr) return nullptr;
  if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) return Token;
  if (const TKOLVEXExprToken* t = FindAggregate(Token->FLeftExpToken)) return t;
  if (const TKOLVEXExprToken* t = FindAggregate(Token->FRightExpToken)) return t;
  for (const TKOLVEXExprToken* argument : Token->FArgumentExpTokens)
    if (const TKOLVEXExprToken* t = FindAggregate(argument)) return t;
  return nullptr;
}

// Gives each node of Copy the position of its counterpart in Source (a deep copy of it),
// so that errors found in the copy point into the text.
void CopyPositions(const TKOLVEXExprToken* Source, TKOLVEXExprToken* Copy) {
  if (Source == nullptr || Copy == nullptr) return;
  Copy->FLine = Source->FLine;
  Copy->FColumn = Source->FColumn;
  CopyPositions(Source->FLeftExpToken, Copy->FLeftExpToken);
  CopyPositions(Source->FRightExpToken, Copy->FRightExpToken);
  for (int32_t i = 0; i < Source->ArgumentCount() && i < Copy->ArgumentCount(); ++i)
    CopyPositions(Source->GetArgumentExpToken(i), Copy->GetArgumentExpToken(i));
}

}  // namespace

void TKOLVEXQueryManager::SetAggregateCalculation(TKOLVEXResultField* Field,
                                                  const std::string& Literal) {
  TKOLVEXExprToken* root = Field->FExpressionTokens;
  TKOLVEXExprToken* argument = root->GetArgumentExpToken(0);
  if (const TKOLVEXExprToken* nested = FindAggregate(argument))
    Verifier().GeneralError(nested->FLine, nested->FColumn, "Invalid nesting of aggregate functions");
  switch (root->FTokenOperator) {
    case eoSUM:
      Field->FCalculationType = rcSum;
      break;
    case eoRUNSUM:
      Field->FCalculationType = rcRunSum;
      FHasRunSums = true;
      break;
    case eoCOUNT:
      Field->FCalculationType = rcCount;
      break;
    case eoMIN:
      Field->FCalculationType = rcMin;
      break;
    case eoMAX:
      Field->FCalculationType = rcMax;
      break;
    case eoAVG:
      Field->FCalculationType = rcAvg;
      FHasAvgs = true;
      break;
    case eoSTDDEV:
      Field->FCalculationType = rcStdDev;
      FHasStdDevs = true;
      break;
    default: {  // eoLIST
      Field->FCalculationType = rcList;
      Field->FListSeparator = ",";
      if (TKOLVEXExprToken* separator = root->GetArgumentExpToken(1)) {
        // The separator is a constant: typed and computed once, without a record.
        if (TKOLVEXExprToken* column = ExpressionFirstField(separator))
          Verifier().ExpectedTokenTypesError(column, {etCONST});
        Verifier().VerifyExpression(separator, false, false);
        ExpressionEvaluate(separator, nullptr, nullptr, nullptr, 0);
        if (separator->FIsNull)
          Field->FListSeparator.clear();
        else if (separator->FDataType == dtString)
          Field->FListSeparator.assign(reinterpret_cast<const char*>(separator->FValue),
                                       strnlen(reinterpret_cast<const char*>(separator->FValue),
                                               static_cast<size_t>(separator->FDataSize)));
        else
          Verifier().CheckStringTypes(separator, false);
      }
      break;
    }
  }
  if (argument == nullptr) return;
  if (argument->FTokenType == etFIELD) {
    Field->FIsExpression = false;
    Field->FAliasName = argument->FSourceAlias;
    Field->SetFieldName(argument->FFieldName);
    Field->FExpressionLiteral = Literal;
    Field->FResultName.clear();
  } else {
    Field->FIsExpression = true;
    Field->FExpressionLiteral = Literal;
    FHasExpressions = true;
  }
}

void TKOLVEXQueryManager::AddHiddenAggregates(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->FTokenType) {
    case etFIELD:
      Verifier().GeneralError(Token->FLine, Token->FColumn,
                              "Invalid use of non-aggregated column in expression");
    case etFUNC:
      if (IsAggregateOperator(Token->FTokenOperator)) {
        auto hidden = std::make_unique<TKOLVEXResultField>(this);
        hidden->FIsHidden = true;
        hidden->FExpressionTokens = ExpressionCopy(Token);
        CopyPositions(Token, hidden->FExpressionTokens);
        SetAggregateCalculation(hidden.get(), ExpressionToText(Token));
        Token->FDataSource = hidden.get();
        FHiddenResultFields.push_back(hidden.get());
        FHiddenFieldStore.push_back(std::move(hidden));
        return;
      }
      for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) AddHiddenAggregates(argument);
      return;
    case etUNARY:
      AddHiddenAggregates(Token->FLeftExpToken);
      return;
    case etBINARY:
    case etCOMPARE:
      AddHiddenAggregates(Token->FLeftExpToken);
      AddHiddenAggregates(Token->FRightExpToken);
      return;
    case etEXTBINARY:
      for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) AddHiddenAggregates(argument);
      return;
    default:
      return;
  }
}

}  // namespace kolvex
