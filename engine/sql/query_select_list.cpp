// What the select-list parser records of aggregates: the calculation of a column that is
// one aggregate call, and the hidden columns that compute the aggregates inside an
// expression over aggregates.
#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// The first aggregate node in or below Token, or nullptr.
const TKOLVEXExprToken* FindAggregate(const TKOLVEXExprToken* Token) {
  // The node itself is tested before its children, so a caller that wants aggregates below a given
  // call must start at an argument. In SUM(MAX(a)), starting at the argument of SUM finds MAX,
  // while starting at the root would find SUM itself.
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
  // Both trees are walked in lockstep, and a branch ends as soon as either side runs out, so a
  // difference in shape leaves positions unset instead of reading past a node.
  if (Source == nullptr || Copy == nullptr) return;
  Copy->FLine = Source->FLine;
  Copy->FColumn = Source->FColumn;
  CopyPositions(Source->FLeftExpToken, Copy->FLeftExpToken);
  CopyPositions(Source->FRightExpToken, Copy->FRightExpToken);
  for (int32_t i = 0; i < Source->ArgumentCount() && i < Copy->ArgumentCount(); ++i)
    CopyPositions(Source->GetArgumentExpToken(i), Copy->GetArgumentExpToken(i));
}

// The same expression as written: the same operators over the same operands, the same
// column names (a correlation name counts only where both name one) and the same
// constants. The types, sizes and decimals the verifier gave each node are left out: a
// select list verified with the rest of the statement and a HAVING clause looked at on
// its own type the same text apart.
bool SameExpressionText(const TKOLVEXExprToken* A, const TKOLVEXExprToken* B) {
  // With one side missing, the two are equal only if both are missing.
  if (A == nullptr || B == nullptr) return A == B;
  if (A->FTokenType != B->FTokenType || A->FTokenOperator != B->FTokenOperator ||
      A->ArgumentCount() != B->ArgumentCount() || !SameTextIgnoringCase(A->FFieldName, B->FFieldName))
    return false;
  // SUM(t.a) and SUM(a) therefore count as the same text, but SUM(t.a) and SUM(u.a) do not.
  if (!A->FSourceAlias.empty() && !B->FSourceAlias.empty() &&
      !SameTextIgnoringCase(A->FSourceAlias, B->FSourceAlias))
    return false;
  // Literals are compared exactly, unlike names: 'x' and 'X' are different constants.
  if (A->FTokenType == etCONST && (A->FIsNull != B->FIsNull || A->FTokenLiteral != B->FTokenLiteral))
    return false;
  if (!SameExpressionText(A->FLeftExpToken, B->FLeftExpToken) ||
      !SameExpressionText(A->FRightExpToken, B->FRightExpToken))
    return false;
  // The argument counts were found equal above, so A's count is a valid bound for B as well.
  for (int32_t i = 0; i < A->ArgumentCount(); ++i)
    if (!SameExpressionText(A->GetArgumentExpToken(i), B->GetArgumentExpToken(i))) return false;
  return true;
}

}  // namespace

// Field must already own the tree of the aggregate call, because the operator and the arguments
// are read from its root. The calculation type is recorded first, then what is aggregated: a plain
// column is stored by name, for ProcessSelectList to look up, and other arguments mark the field
// as an expression. Literal is kept as the text of the column.
void TKOLVEXQueryManager::SetAggregateCalculation(TKOLVEXResultField* Field,
                                                  const std::string& Literal) {
  TKOLVEXExprToken* root = Field->FExpressionTokens.get();
  TKOLVEXExprToken* argument = root->GetArgumentExpToken(0);
  // The search starts below the root, so the call itself is not taken for a nested one. The error
  // points at the inner aggregate.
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
    // An aggregate operator without a case above ends up here, so a new one needs its own case or
    // it is recorded as a list.
    default: {  // eoLIST
      Field->FCalculationType = rcList;
      Field->FListSeparator = ",";
      if (TKOLVEXExprToken* separator = root->GetArgumentExpToken(1)) {
        // The separator is a constant: typed and computed once, without a record.
        if (TKOLVEXExprToken* column = ExpressionFirstField(separator))
          Verifier().ExpectedTokenTypesError(column, {etCONST});
        // Verification has to come first, because evaluation and the tests after it rely on the
        // type and size it gives the node. The null record and buffers are acceptable only because
        // a separator holding a column was refused just before.
        Verifier().VerifyExpression(separator, false, false);
        ExpressionEvaluate(separator, nullptr, nullptr, nullptr, 0);
        // A NULL separator joins the values with nothing between them. A string is copied up to
        // its terminator, but at most FDataSize bytes, and a value of another type goes to the
        // string check for its error.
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
  // A call without arguments has its calculation type by now, and there is no column or expression
  // left to record.
  if (argument == nullptr) return;
  // For SUM(price) the field takes the name price, and clearing the result name lets
  // DefaultResultName build "Sum Of price" later, unless an alias is set.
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

// Checks and prepares an expression over aggregates, such as SUM(a) / COUNT(b) + 1. Each aggregate
// call found becomes a hidden result field with its own copy of the call, here two, and the call
// in Token is linked to that field. Repeated calls are not merged: SUM(a) + SUM(a) makes two
// hidden fields.
void TKOLVEXQueryManager::AddHiddenAggregates(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->FTokenType) {
    // A column reached by this walk lies outside every aggregate, since the walk does not descend
    // into aggregate calls. This case relies on GeneralError raising, as there is no break before
    // the next one.
    case etFIELD:
      Verifier().GeneralError(Token->FLine, Token->FColumn,
                              "Invalid use of non-aggregated column in expression");
    case etFUNC:
      if (IsAggregateOperator(Token->FTokenOperator)) {
        auto hidden = std::make_unique<TKOLVEXResultField>(this);
        hidden->FIsHidden = true;
        // The copy must be deep, because ReplaceAggregateReferences later frees the arguments of
        // the original call while the hidden field still needs them to compute its value.
        hidden->FExpressionTokens.reset(ExpressionCopy(Token));
        CopyPositions(Token, hidden->FExpressionTokens.get());
        SetAggregateCalculation(hidden.get(), ExpressionToText(Token));
        // This link is how ReplaceAggregateReferences finds the hidden field again. The plain
        // pointers here and in FHiddenResultFields survive the later move into FResultFields,
        // because moving a unique_ptr does not move the object it owns.
        Token->FDataSource = hidden.get();
        FHiddenResultFields.push_back(hidden.get());
        FHiddenFieldStore.push_back(std::move(hidden));
        return;
      }
      // An ordinary function is not an aggregate itself but may hold some among its arguments, as
      // in ROUND(SUM(a)).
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
      // The operands of this token type are held in the argument list, not in the left and right
      // links.
      for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) AddHiddenAggregates(argument);
      return;
    default:
      return;
  }
}

}  // namespace kolvex

// ===== the select list at preparation ==========================================================

namespace kolvex {

namespace {

// The query that parsed a column token (its source object), else Fallback.
TKOLVEXQueryManager* QueryOf(const TKOLVEXExprToken* Token, TKOLVEXQueryManager* Fallback) {
  // The cast also yields null when the token has no source object, and the fallback is used then.
  if (auto* query = dynamic_cast<TKOLVEXQueryManager*>(Token->FSourceObject)) return query;
  return Fallback;
}

void TakeFieldType(TKOLVEXExprToken* Token, const TKOLVEXFieldDefinition& Field) {
  Token->FDataType = Field.DataType;
  Token->FSubType = Field.SubType;
  Token->SetDataSize(Field.DataSize);
  Token->FDataDecimals = Field.DataDecimals;
}

// DefaultResultName indexes this table and the next by the value of TKOLVEXResultCalculation, so
// the order of both must follow that enumeration and a new calculation needs an entry in each.
const char* const kCalculationPrefix[] = {"",         "Sum Of ",    "Running Sum Of ",
                                          "Min Of ",  "Max Of ",    "Average Of ",
                                          "StdDev Of ", "StdDev Of ", "Count Of ",
                                          "List Of "};
const char* const kExpressionName[] = {"Expression",     "Sum Of Expr",     "Running Sum Of Expr",
                                       "Min Of Expr",    "Max Of Expr",     "Average Of Expr",
                                       "StdDev Of Expr", "StdDev Of Expr",  "Count Of Expr",
                                       "List of Expr"};

// The last Count bytes of Text, moved forward to a character start.
std::string LastBytes(const std::string& Text, size_t Count) {
  if (Text.size() <= Count) return Text;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped so that the result does not
  // begin inside a character. The result can be shorter than Count: the last 2 bytes of "é1" with
  // é as C3 A9 are A9 31, and only "1" is returned.
  size_t start = Text.size() - Count;
  while (start < Text.size() && (static_cast<uint8_t>(Text[start]) & 0xC0) == 0x80) ++start;
  return Text.substr(start);
}

}  // namespace

// Searches the tables in list order and returns the first that fits, so an unqualified name held
// by two tables goes to the earlier one. FieldNum is the column's number, counted from 1. It stays
// 0 when nothing is found and also when any column will do, so a caller that needs a real column
// must test it besides the pointer.
TKOLVEXSourceTable* TKOLVEXQueryManager::FindSourceTable(const std::string& Alias,
                                                         const std::string& FieldName,
                                                         uint16_t& FieldNum,
                                                         bool AllowEmptyName) const {
  FieldNum = 0;
  const bool anyColumn = FieldName == "*" || (FieldName.empty() && AllowEmptyName);
  for (const auto& table : FSourceTables) {
    if (!Alias.empty() && CompareNames(table->FAliasName, Alias) != 0) continue;
    if (anyColumn) return table.get();
    const uint16_t n = table->FindField(FieldName);
    if (n != 0) {
      FieldNum = n;
      return table.get();
    }
  }
  return nullptr;
}

// No correlation name means the master table. An unknown one gives nullptr, which callers must
// handle.
TKOLVEXSourceTable* TKOLVEXQueryManager::FindSourceTableByAlias(const std::string& Alias) const {
  if (Alias.empty()) return MasterSourceTable();
  for (const auto& table : FSourceTables)
    if (CompareNames(table->FAliasName, Alias) == 0) return table.get();
  return nullptr;
}

// Field callback of the verifier that binds a column token to a source table. The lookup runs in
// the query that parsed the token, not necessarily the one being verified, so columns of nested
// queries meet their own tables. On failure it returns false and leaves the token unchanged.
bool TKOLVEXQueryManager::VerifySourceField(TKOLVEXExprObject* ClientData,
                                            TKOLVEXExprToken* FieldToken) {
  TKOLVEXQueryManager* query = QueryOf(FieldToken, static_cast<TKOLVEXQueryManager*>(
                                                       static_cast<TKOLVEXExprQuery*>(ClientData)));
  uint16_t number = 0;
  TKOLVEXSourceTable* table =
      query->FindSourceTable(FieldToken->FSourceAlias, FieldToken->FFieldName, number, false);
  // A name of "*" finds a table but keeps number 0, so it is refused here. The cursor is needed
  // for the field definition below.
  if (table == nullptr || number == 0 || table->FCursor == nullptr) return false;
  FieldToken->FDataSource = table;
  FieldToken->FFieldNumber = number;
  // An unqualified column becomes qualified from here on, with the name of the table it was found
  // in.
  FieldToken->FSourceAlias = table->FAliasName;
  TakeFieldType(FieldToken, *table->FCursor->GetPhysicalFieldDefinitionByPos(number));
  return true;
}

// Like VerifySourceField, but a token that belongs to a sub-select stands for the first visible
// column of that sub-select. Without a live result the token is bound to the result column, whose
// number, name and type come from ProcessSelectList, so the sub-select's list must have been
// processed before. With a live result it is bound to the source column instead.
bool TKOLVEXQueryManager::VerifyQueryField(TKOLVEXExprObject* ClientData,
                                           TKOLVEXExprToken* FieldToken) {
  auto* self = static_cast<TKOLVEXQueryManager*>(static_cast<TKOLVEXExprQuery*>(ClientData));
  TKOLVEXQueryManager* owner = QueryOf(FieldToken, self);
  if (owner != self && owner->FSubSelectType == stSubSelect) {
    // The column of an IN (SELECT ...): the sub-select's first column.
    const TKOLVEXResultField* first = nullptr;
    for (const auto& field : owner->FResultFields)
      if (!field->FIsHidden) {
        first = field.get();
        break;
      }
    if (first == nullptr) return false;
    if (!owner->FLiveResult) {
      FieldToken->FSourceAlias = first->FAliasName;
      FieldToken->FFieldName = first->FResultName;
      FieldToken->FDataSource = const_cast<TKOLVEXResultField*>(first);
      FieldToken->FFieldNumber = first->FResultNum;
      FieldToken->FDataType = first->FResultDataType;
      FieldToken->FSubType = first->FResultSubType;
      FieldToken->SetDataSize(first->FResultDataSize);
      FieldToken->FDataDecimals = first->FResultDataDecimals;
      return true;
    }
    // An empty name is filled from the first column so that the lookup below can find it. That
    // lookup goes to the sub-select's own tables, because QueryOf returns the same owner there.
    if (FieldToken->FFieldName.empty()) {
      FieldToken->FFieldName = first->FFieldName;
      FieldToken->FSourceAlias = first->FAliasName;
    }
  }
  return VerifySourceField(ClientData, FieldToken);
}

// Resolves a column only when its direct parent is an aggregate call. Other columns are accepted
// unresolved, without a source or a type: in SUM(a) > b, a is bound here and b is left as it is.
bool TKOLVEXQueryManager::VerifyAggregateArgumentField(TKOLVEXExprObject* ClientData,
                                                       TKOLVEXExprToken* FieldToken) {
  const TKOLVEXExprToken* parent = FieldToken->FUpperExpToken;
  if (parent != nullptr && parent->FTokenType == etFUNC && IsAggregateOperator(parent->FTokenOperator))
    return VerifySourceField(ClientData, FieldToken);
  return true;
}

// Binds a token to a column of the result, not of a source table. The result numbers and types it
// copies are assigned in ProcessSelectList, so that has to run first.
bool TKOLVEXQueryManager::VerifyResultField(TKOLVEXExprObject* ClientData,
                                            TKOLVEXExprToken* FieldToken) {
  auto* query = static_cast<TKOLVEXQueryManager*>(static_cast<TKOLVEXExprQuery*>(ClientData));
  uint16_t number = 0;
  TKOLVEXResultField* field =
      query->FindResultColumn(true, FieldToken->FFieldName, number, FieldToken->FSourceAlias);
  if (field == nullptr) return false;
  FieldToken->FDataSource = field;
  FieldToken->FFieldNumber = field->FResultNum;
  FieldToken->FDataType = field->FResultDataType;
  FieldToken->FSubType = field->FResultSubType;
  FieldToken->SetDataSize(field->FResultDataSize);
  FieldToken->FDataDecimals = field->FResultDataDecimals;
  return true;
}

// Returns the first visible column that fits, with its number, or nullptr and 0. With a
// correlation name only the source column counts, without one the source name or the result name
// will do. For SELECT t.a AS x, the names a, x and t.a find the column, but t.x does not.
TKOLVEXResultField* TKOLVEXQueryManager::FindResultColumn(bool IncludeAggregates,
                                                          const std::string& Name,
                                                          uint16_t& ResultNum,
                                                          const std::string& Alias) const {
  ResultNum = 0;
  for (const auto& field : FResultFields) {
    if (field->FIsHidden) continue;
    if (!IncludeAggregates && field->FCalculationType != rcNone) continue;
    bool match;
    // Expressions are left out here, as they have no single source column that a qualified name
    // could mean.
    if (!Alias.empty())
      match = CompareNames(field->FAliasName, Alias) == 0 && !field->FIsExpression &&
              SameTextIgnoringCase(field->FFieldName, Name);
    else
      match = (!field->FIsExpression && field->FCalculationType == rcNone &&
               SameTextIgnoringCase(field->FFieldName, Name)) ||
              SameTextIgnoringCase(field->FResultName, Name);
    if (match) {
      ResultNum = field->FResultNum;
      return field.get();
    }
  }
  return nullptr;
}

// Hidden columns are not skipped, so an aggregate in HAVING can also be matched to one that was
// added for an expression such as SUM(a) * 2.
TKOLVEXResultField* TKOLVEXQueryManager::FindResultColumnByExpression(
    const TKOLVEXExprToken* Token) const {
  for (const auto& field : FResultFields)
    if (field->FExpressionTokens != nullptr && SameExpressionText(field->FExpressionTokens.get(), Token))
      return field.get();
  return nullptr;
}

// Picks the result name by preference: the given name, then the source name with the calculation's
// prefix, then a general name for expressions. It is then made unique among the columns before
// Field, so names must be assigned in list order.
std::string TKOLVEXQueryManager::DefaultResultName(const std::string& SourceName,
                                                   const std::string& GivenName,
                                                   const TKOLVEXResultField* Field,
                                                   TKOLVEXResultCalculation Calculation) const {
  std::string base;
  if (!GivenName.empty())
    base = LastBytes(GivenName, kMaxQueryNameLength);
  else if (!SourceName.empty())
    base = LastBytes(std::string(kCalculationPrefix[Calculation]) + SourceName, kMaxQueryNameLength);
  else
    base = kExpressionName[Calculation];
  std::string name = base;
  int32_t counter = 0;
  // Each change restarts the comparison, since the new name may meet another column. In SELECT a,
  // a, a the second becomes a_1. The third tries a_1, meets the second and ends as a_2.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& other : FResultFields) {
      // Columns from Field onward are not compared, as they have not been given their final names
      // yet.
      if (other.get() == Field) break;
      if (SameTextIgnoringCase(name, "RecordID") || SameTextIgnoringCase(name, "RecordHash") ||
          SameTextIgnoringCase(name, other->FResultName)) {
        ++counter;
        const std::string suffix = "_" + std::to_string(counter);
        // The suffix is put on base and not on the last attempt, so suffixes do not pile up. Base
        // is shortened first to keep the whole within kMaxQueryNameLength.
        name = LastBytes(base, kMaxQueryNameLength - suffix.size()) + suffix;
        changed = true;
        break;
      }
    }
    // A lone column named RecordID has no earlier column to meet.
    if (!changed && (SameTextIgnoringCase(name, "RecordID") || SameTextIgnoringCase(name, "RecordHash"))) {
      ++counter;
      const std::string suffix = "_" + std::to_string(counter);
      name = LastBytes(base, kMaxQueryNameLength - suffix.size()) + suffix;
      changed = true;
    }
  }
  return name;
}

// Replaces the star at Index by one column for each field of its tables that is not hidden, in
// place, so the columns around it keep their order. The tables' cursors must be open, as the
// fields are read from them.
void TKOLVEXQueryManager::ExpandStar(size_t Index) {
  TKOLVEXResultField& star = *FResultFields[Index];
  const TKOLVEXExprToken* at = star.FExpressionTokens.get();
  // A star stands for several columns, so a name given to it with AS cannot be applied.
  if (!star.FAutoResultName)
    Verifier().GeneralError(at->FLine, at->FColumn,
                            "Invalid use of column correlation name " + star.FResultName);
  std::vector<TKOLVEXSourceTable*> tables;
  if (!star.FAliasName.empty()) {
    TKOLVEXSourceTable* table = FindSourceTableByAlias(star.FAliasName);
    if (table == nullptr) Verifier().ExpectedTokenTypesError(at, {etFIELD});
    tables.push_back(table);
  } else {
    for (const auto& table : FSourceTables) tables.push_back(table.get());
    // The stable sort keeps tables with the same FOutputOrder in their order in FSourceTables.
    std::stable_sort(tables.begin(), tables.end(),
                     [](auto* a, auto* b) { return a->FOutputOrder < b->FOutputOrder; });
  }
  std::vector<std::unique_ptr<TKOLVEXResultField>> columns;
  for (TKOLVEXSourceTable* table : tables) {
    for (int32_t n = 1; n <= table->FCursor->PhysicalFieldCount(); ++n) {
      const TKOLVEXFieldDefinition& def = *table->FCursor->GetPhysicalFieldDefinitionByPos(n);
      if (def.Hidden) continue;
      auto column = std::make_unique<TKOLVEXResultField>(this);
      column->FSourceTable = table;
      column->FAliasName = table->FAliasName;
      column->SetFieldName(def.FieldName);
      column->FExpressionLiteral = def.FieldName;
      column->FFieldNum = uint16_t(n);
      // The token is built as if the column had been written out, so the type step of
      // ProcessSelectList verifies it like any other. With this query as source object, it is
      // looked up in this query's tables.
      column->FExpressionTokens.reset(new TKOLVEXExprToken);
      TKOLVEXExprToken* token = column->FExpressionTokens.get();
      token->FTokenType = etFIELD;
      token->FTokenOperator = eoFIELD;
      token->FFieldName = def.FieldName;
      token->FTokenLiteral = def.FieldName;
      token->FSourceAlias = table->FAliasName;
      token->FSourceObject = this;
      // The column has no text of its own, so errors in it point at the star.
      token->FLine = at->FLine;
      token->FColumn = at->FColumn;
      columns.push_back(std::move(column));
    }
  }
  // This destroys the star, and with it what star and at refer to. That is why the new columns are
  // completed in a separate list first.
  FResultFields.erase(FResultFields.begin() + std::ptrdiff_t(Index));
  FResultFields.insert(FResultFields.begin() + std::ptrdiff_t(Index),
                       std::make_move_iterator(columns.begin()),
                       std::make_move_iterator(columns.end()));
}

// Turns the parsed select list into the final result columns. The steps depend on their order:
// stars must be expanded before columns are counted, typed and numbered, and the types must be
// known before source tables are taken from the tokens. Hidden columns go last, so the visible
// ones keep the numbers they would have without them.
void TKOLVEXQueryManager::ProcessSelectList() {
  // 1. The hidden aggregate columns join the list, after every visible one.
  for (auto& hidden : FHiddenFieldStore) FResultFields.push_back(std::move(hidden));
  FHiddenFieldStore.clear();
  // 2. Stars.
  for (size_t i = 0; i < FResultFields.size();) {
    const TKOLVEXResultField& field = *FResultFields[i];
    // COUNT(*) also carries the name "*", but its calculation type keeps it from being expanded.
    if (field.FFieldName == "*" && field.FCalculationType == rcNone && !field.FIsHidden) {
      const size_t before = FResultFields.size();
      ExpandStar(i);
      // Moves past the new columns. A star giving 3 columns in a list of 4 makes it 6, and 6 + 1 -
      // 4 advances by 3. If a star gives no columns the advance is 0, which is right because the
      // next column has moved into its place.
      i += FResultFields.size() + 1 - before;
    } else {
      ++i;
    }
  }
  // 3.
  if (FResultFields.size() > size_t(kMaxQueryColumns)) {
    // The count includes hidden and expanded columns. Index kMaxQueryColumns is the first column
    // beyond the limit, and the error points there.
    const TKOLVEXExprToken* at = FResultFields[kMaxQueryColumns]->FExpressionTokens.get();
    Verifier().GeneralError(at->FLine, at->FColumn,
                            "Maximum number of columns (" + std::to_string(kMaxQueryColumns) +
                                ") exceeded");
  }
  // 4. Types.
  TKOLVEXExprVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, &VerifySourceField);
  for (auto& fieldPtr : FResultFields) {
    TKOLVEXResultField& field = *fieldPtr;
    TKOLVEXExprToken* root = field.FExpressionTokens.get();
    if (root == nullptr) continue;
    verifier.VerifyExpression(root, false, true);
    // An aggregate has two types: that of the values it takes in, kept in FDataType and its
    // companions, and that of its outcome, kept in the FResult fields. For other columns both come
    // from the root.
    const TKOLVEXExprToken* source = root;
    if (field.FCalculationType != rcNone && root->GetArgumentExpToken(0) != nullptr)
      source = root->GetArgumentExpToken(0);
    field.FDataType = source->FDataType;
    field.FSubType = source->FSubType;
    field.FDataSize = uint16_t(std::min<int32_t>(source->FDataSize, 513));
    field.FDataDecimals = source->FDataDecimals;
    field.FResultDataType = root->FDataType;
    field.FResultSubType = root->FSubType;
    int32_t size = root->FDataSize;
    field.FResultDataDecimals = root->FDataDecimals;
    if (root->FDataType == dtBlob) {
      FHasBlobFields = true;
      if (field.FIsExpression) FHasBlobExpressions = true;
    } else if (root->FDataType == dtString) {
      if (size > 513)
        verifier.GeneralError(root, "Maximum field size (512) exceeded for column expression " +
                                        field.FExpressionLiteral);
      // A string without a useful size gets the largest one. String sizes run to 513, one more
      // than the 512 of the message, while byte columns stop at 512.
      if (size <= 1) size = 513;
    } else if (root->FDataType == dtBytes || root->FDataType == dtVarBytes) {
      if (size > 512)
        verifier.GeneralError(root, "Maximum field size (512) exceeded for column expression " +
                                        field.FExpressionLiteral);
      if (size == 0) size = 512;
    } else if (root->FTokenType == etCONST && root->FIsNull && root->FDataType == dtUnknown) {
      // A bare NULL has no type to give the column.
      verifier.GeneralError(root, "Invalid column expression");
    }
    field.FResultDataSize = uint16_t(size);
  }
  // 5. Resolve and name.
  FContainsCalcFields = FContainsNonCalcFields = false;
  // Numbers and names are assigned in one pass in list order, because DefaultResultName compares a
  // name with the finished names of earlier columns.
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    TKOLVEXResultField& field = *FResultFields[i];
    TKOLVEXExprToken* root = field.FExpressionTokens.get();
    field.FResultNum = uint16_t(i + 1);
    // Read before FResultName is overwritten. A name the parser made itself is passed as empty, so
    // that a default name is built.
    const std::string given = field.FAutoResultName ? std::string() : field.FResultName;
    uint16_t number = 0;
    if (field.FCalculationType != rcNone) {
      FContainsCalcFields = true;  // hidden ones too: SUM(a) * 2 is one aggregate row
      if (field.FFieldName == "*" && field.FCalculationType == rcCount) {
        field.FCountAll = true;
        field.FSourceTable = FindSourceTable(field.FAliasName, "*", number, true);
        if (field.FSourceTable == nullptr) verifier.ExpectedTokenTypesError(root, {etFIELD});
        // Counting rows needs no particular column, so the first field of the table stands in.
        field.FSourceTable->FindFirstFieldName(field.FFieldNum);
        field.FResultName = DefaultResultName("*", given, &field, field.FCalculationType);
      } else {
        TKOLVEXExprToken* argument = root->GetArgumentExpToken(0);
        // An expression as argument has no single column, so the empty name accepts the first
        // table that fits the correlation name and leaves number at 0.
        field.FSourceTable = FindSourceTable(field.FAliasName, field.FIsExpression ? std::string()
                                                                                   : field.FFieldName,
                                             number, true);
        if (field.FSourceTable == nullptr)
          verifier.ExpectedTokenTypesError(argument != nullptr ? argument : root, {etFIELD});
        field.FAliasName = field.FSourceTable->FAliasName;
        if (field.FIsExpression) {
          field.FResultName = DefaultResultName("", given, &field, field.FCalculationType);
        } else {
          field.FFieldNum = number;
          field.FResultName = DefaultResultName(field.FFieldName, given, &field, field.FCalculationType);
        }
      }
    } else {
      // An expression without a column outside its aggregates does not need grouping, so SELECT
      // COUNT(*), 1 is not treated as a mix of aggregates and plain columns.
      const bool counts = !field.FIsExpression || ExpressionContainsNonAggregateField(root);
      if (counts) FContainsNonCalcFields = true;
      if (field.FIsExpression) {
        field.FSourceTable = FindSourceTableByAlias(field.FAliasName);
        if (field.FSourceTable == nullptr) field.FSourceTable = MasterSourceTable();
        field.FResultName = DefaultResultName("", given, &field, rcNone);
      } else {
        // The type step has bound this token through VerifySourceField, so its data source is a
        // source table and its field number is set.
        field.FSourceTable = static_cast<TKOLVEXSourceTable*>(root->FDataSource);
        field.FFieldNum = root->FFieldNumber;
        field.FAliasName = field.FSourceTable != nullptr ? field.FSourceTable->FAliasName : "";
        field.FResultName = DefaultResultName(field.FFieldName, given, &field, rcNone);
      }
    }
  }
  // 6.
  if (FHasAggregateCalcs)
    for (auto& field : FResultFields)
      if (field->FIsAggregateExpression) ReplaceAggregateReferences(field->FExpressionTokens.get());
  // 7.
  if (FContainsCalcFields && FContainsNonCalcFields && FGroupByFields.empty()) {
    // The error is raised at the first visible aggregate. Hidden ones are passed over here.
    for (auto& field : FResultFields)
      if (field->FCalculationType != rcNone && !field->FIsHidden)
        verifier.GeneralError(field->FExpressionTokens->FLine, field->FExpressionTokens->FColumn,
                              "Invalid use of aggregate function(s), the necessary GROUP BY "
                              "clause is missing");
  }
  // 8.
  if (FSubSelectType == stSubSelect) {
    // Hidden columns do not count. Stars are expanded by now, so IN (SELECT * ...) over a table
    // with two visible fields is refused, at the position of the star.
    int32_t visible = 0;
    for (auto& field : FResultFields)
      if (!field->FIsHidden && ++visible == 2)
        verifier.GeneralError(field->FExpressionTokens->FLine, field->FExpressionTokens->FColumn,
                              "The number of columns in an IN sub-query cannot be more than 1");
  }
}

// Turns each aggregate call that AddHiddenAggregates linked to a hidden column into a plain
// reference to that column: SUM(a) * 2 then reads the hidden sum and doubles it. It must run after
// all columns are typed, numbered and named, since hidden columns stand at the end of the list and
// their values are copied here.
void TKOLVEXQueryManager::ReplaceAggregateReferences(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) {
    auto* hidden = dynamic_cast<TKOLVEXResultField*>(Token->FDataSource);
    // A call without a link to a result field stays as it is.
    if (hidden == nullptr) return;
    // The hidden column computes from its own copy, so the arguments are no longer needed. As a
    // plain field the node must not keep them, or later walks would still descend into them.
    for (TKOLVEXExprToken*& argument : Token->FArgumentExpTokens) ExpressionFree(argument);
    Token->FArgumentExpTokens.clear();
    Token->FTokenType = etFIELD;
    Token->FTokenOperator = eoFIELD;
    Token->FFieldName = hidden->FResultName;
    Token->FTokenLiteral = hidden->FResultName;
    Token->FFieldNumber = hidden->FResultNum;
    Token->FDataType = hidden->FResultDataType;
    Token->FSubType = hidden->FResultSubType;
    Token->SetDataSize(hidden->FResultDataSize);
    Token->FDataDecimals = hidden->FResultDataDecimals;
    return;
  }
  ReplaceAggregateReferences(Token->FLeftExpToken);
  ReplaceAggregateReferences(Token->FRightExpToken);
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) ReplaceAggregateReferences(argument);
}

// Does for a HAVING clause what ReplaceAggregateReferences does for the select list, but finds the
// column by comparing expressions, since no link was made. HAVING SUM(t.a) > 10 can use a selected
// SUM(a). It needs the numbers, names and types that ProcessSelectList assigns.
void TKOLVEXQueryManager::ResolveHavingAggregates(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) {
    TKOLVEXResultField* column = FindResultColumnByExpression(Token);
    // The column is used right after this, so the code relies on GeneralError not returning.
    if (column == nullptr)
      Verifier().GeneralError(Token->FLine, Token->FColumn,
                              "Expression in HAVING clause not found in source columns");
    for (TKOLVEXExprToken*& argument : Token->FArgumentExpTokens) ExpressionFree(argument);
    Token->FArgumentExpTokens.clear();
    Token->FTokenType = etFIELD;
    Token->FTokenOperator = eoFIELD;
    Token->FFieldName = column->FResultName;
    Token->FTokenLiteral = column->FResultName;
    // FindResultColumn compares result names only when there is no correlation name, so one left
    // here would keep the new name from being found.
    Token->FSourceAlias.clear();
    Token->FFieldNumber = column->FResultNum;
    Token->FDataSource = column;
    Token->FDataType = column->FResultDataType;
    Token->FSubType = column->FResultSubType;
    Token->SetDataSize(column->FResultDataSize);
    Token->FDataDecimals = column->FResultDataDecimals;
    return;
  }
  ResolveHavingAggregates(Token->FLeftExpToken);
  ResolveHavingAggregates(Token->FRightExpToken);
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) ResolveHavingAggregates(argument);
}

}  // namespace kolvex
