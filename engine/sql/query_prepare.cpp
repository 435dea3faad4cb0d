// Preparation of a SELECT: opening the source tables, typing the select list, the checks
// of ORDER BY, GROUP BY and DISTINCT, the choice between a live result (the driver table's
// own cursor, filtered) and a canned one (a result table filled by the execution), and the
// use of an existing index for ORDER BY.
#include <algorithm>

#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// Key fields of an index: 128 entries, and a canned result's primary index always ends
// with the RecordID, so at most 127 ORDER BY or GROUP BY items fit.
constexpr size_t kMaxKeyItems = 127;

}  // namespace

// Subqueries and merged queries are prepared before the statement itself, because PrepareSelect
// compares its columns with those of the merged queries. The calls recurse, so the deepest query
// is ready first.
void TKOLVEXQueryManager::PrepareQuery() {
  for (auto& query : FSubQueries) query->PrepareQuery();
  for (auto& query : FMergeQueries) query->PrepareQuery();
  if (FQueryType == qtSelect) PrepareSelect();
  if (IsDefinitionStatement(FQueryType)) PrepareDefinition();
  if (FQueryType == qtInsert) PrepareInsert();
  if (FQueryType == qtUpdate) PrepareUpdate();
  if (FQueryType == qtDelete) PrepareDelete();
  // This is a range test on the enumerator order: a query type inserted between qtEmptyTable and
  // qtRenameTable is treated as maintenance.
  if (FQueryType >= qtEmptyTable && FQueryType <= qtRenameTable) PrepareMaintenance();
}

void TKOLVEXQueryManager::OpenSourceTables() {
  for (size_t i = 0; i < FSourceTables.size(); ++i) {
    TKOLVEXSourceTable& table = *FSourceTables[i];
    // Join order counts from 1, so the first table of the FROM list gets 1, not 0.
    table.FJoinOrder = uint16_t(i + 1);
    table.Open(this, FWantLiveResult);
  }
  // A locale set explicitly wins. Otherwise the driver table's locale is taken, which needs its
  // cursor open, and CreateResultTable later builds the result table with it.
  if (!FLocaleIDSet && MasterSourceTable() != nullptr)
    FLocaleID = MasterSourceTable()->FCursor->LocaleID();
}

// The list keeps ownership and the caller gets a plain pointer, which stays valid as the list
// grows because each table is allocated on its own. The table has no cursor until OpenExtraTables
// runs.
TKOLVEXExprObject* TKOLVEXQueryManager::AddExtraTable(const std::string& TableName) {
  auto table = std::make_unique<TKOLVEXSourceTable>(this);
  table->SetTableName(TableName);
  FExtraTables.push_back(std::move(table));
  return FExtraTables.back().get();
}

void TKOLVEXQueryManager::OpenExtraTables() {
  for (auto& table : FExtraTables) table->Open(this, false);
}

// A table still without a cursor was named where the function cannot be used, and the statement
// stops. The others are refreshed so that values changed since the last read are seen.
void TKOLVEXQueryManager::CheckExtraTables() {
  for (auto& table : FExtraTables) {
    if (table->FCursor == nullptr) ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->FCursor->ForceRefresh();
  }
}

void TKOLVEXQueryManager::InitializeRecordBuffers() {
  for (auto& table : FSourceTables) table->InitializeCurRecordBuffer();
}

// With aggregates only, as in SELECT COUNT(*), MAX(x), the rows fold into one. A single plain
// column beside them, as in SELECT name, COUNT(*), makes this false.
bool TKOLVEXQueryManager::IsSingleRowResult() const {
  return FContainsCalcFields && !FContainsNonCalcFields;
}

// Accepts exactly one result column over one table: COUNT(*), or MIN or MAX of a plain column that
// an index covers. Hidden columns count too, so a second column of either kind ends the test.
bool TKOLVEXQueryManager::IsSimpleFunctionResult() {
  if (!FSubQueries.empty() || FSourceTables.size() != 1) return false;
  const TKOLVEXResultField* only = nullptr;
  for (const auto& field : FResultFields) {
    if (only != nullptr) return false;
    only = field.get();
  }
  if (only == nullptr) return false;
  if (only->FCalculationType == rcCount && only->FCountAll) return true;
  if ((only->FCalculationType != rcMin && only->FCalculationType != rcMax) || only->FIsExpression)
    return false;
  TKOLVEXKeyFields fields{};
  fields[0] = only->FFieldNum;
  return MasterSourceTable()->FCursor->IndexAvailableForFields(1, fields, false, false,
                                                               FSimpleFunctionIndexPos);
}

bool TKOLVEXQueryManager::IsLiveResultPossible() const {
  if (!FWantLiveResult || !FResultTableName.empty() || FDistinctResult || FSourceTables.size() != 1 ||
      FJoinedResult || FGroupedResult || !FGroupByFields.empty() || FHavingExpressionTokens != nullptr)
    return false;
  // Reads the flags FindOrderByIndex leaves, so that method has to run first. An ORDER BY that no
  // index of the driver table serves needs a canned result.
  if (FOrderedResult && (!FOrderByExistingIndex || FOrderByContainsExpressions)) return false;
  // A negative FTopRows means no TOP clause, so TOP 0 also rules out a live result.
  if (FHasBlobExpressions || FTopRows >= 0 || !FMergeQueries.empty() || !FSubQueries.empty())
    return false;
  if (FMergeType != mtNone) return false;
  if (FSubSelectType == stSubSelect) {
    // The IN (SELECT ...) of an UPDATE or DELETE over the table it changes answers from
    // a copy taken as the statement begins, not from rows changing under it.
    const TKOLVEXQueryManager* statement = this;
    while (statement->FParentQuery != nullptr) statement = statement->FParentQuery;
    // Starting from the outermost statement also catches a subquery nested several levels down.
    // Tables are matched by database and table name, so an alias does not hide a match.
    if (statement->FQueryType == qtUpdate || statement->FQueryType == qtDelete) {
      const TKOLVEXSourceTable* target = statement->TargetTable();
      for (const auto& table : FSourceTables)
        if (target != nullptr && CompareNames(table->FDatabaseName, target->FDatabaseName) == 0 &&
            CompareNames(table->FTableName, target->FTableName) == 0)
          return false;
    }
    return !FHasExpressions;
  }
  if (FSubSelectType == stInsertSelect && FParentQuery != nullptr) {
    // Reading the table an INSERT writes through its own cursor would read its new rows.
    const TKOLVEXSourceTable* target = FParentQuery->MasterSourceTable();
    for (const auto& table : FSourceTables)
      if (target != nullptr && CompareNames(table->FDatabaseName, target->FDatabaseName) == 0 &&
          CompareNames(table->FTableName, target->FTableName) == 0)
        return false;
  }
  return true;
}

// Looks for an index of the driver table that already delivers the ORDER BY order. The outputs are
// reset first, so every early return means no index was found, and repeated calls are harmless.
// Position 0 is also a real index, so FOrderByExistingIndex has to be read before
// FOrderByIndexPos.
void TKOLVEXQueryManager::FindOrderByIndex() {
  FOrderByContainsExpressions = false;
  FOrderByIndexPos = 0;
  FOrderByExistingIndex = false;
  if (FOrderByFields.empty()) return;
  TKOLVEXSourceTable* driver = MasterSourceTable();
  if (driver == nullptr || driver->FCursor == nullptr) return;
  TKOLVEXIndexDefinition key;
  key.KeyCaseInsensitive = FOrderByCaseInsensitive;
  // Tested before the count is narrowed to a byte and before the key arrays are filled, which
  // keeps both in range.
  if (FOrderByFields.size() > kMaxKeyItems) return;
  key.KeyFieldCount = uint8_t(FOrderByFields.size());
  for (size_t i = 0; i < FOrderByFields.size(); ++i) {
    const TKOLVEXOrderByField& item = *FOrderByFields[i];
    // Item numbers count from 1 while the column list counts from 0: ORDER BY 2 reads
    // FResultFields[1].
    if (item.FFieldNum < 1 || item.FFieldNum > FResultFields.size()) return;
    const TKOLVEXResultField& column = *FResultFields[item.FFieldNum - 1];
    // An index orders the rows of its own table only, so one item from another table ends the
    // search.
    if (column.FSourceTable != driver) return;
    if (column.FIsExpression || column.FCalculationType != rcNone) {
      FOrderByContainsExpressions = true;
      break;
    }
    key.KeyFields[i] = column.FFieldNum;
    key.KeyDescendingFields[i] = item.FDescending;
    // One descending item is enough to mark the whole key as descending; the direction of each
    // item is kept beside it.
    if (item.FDescending) key.KeyDescending = true;
  }
  if (!FMergeQueries.empty() || FOrderByContainsExpressions) return;
  const bool whole = FSubSelectType == stSubSelect && FAutoOrderedResult;
  TKOLVEXCursor& cursor = *driver->FCursor;
  // Position 0 is the primary index and IndexCount() leaves it out, hence the inclusive bound:
  // with 2 secondary indexes, positions 0, 1 and 2 are tried. The first match wins, so the primary
  // index is preferred.
  for (int32_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
    if (cursor.CompareIndexDefinitions(key, cursor.GetIndexDefinition(pos), !whole, true)) {
      FOrderByExistingIndex = true;
      FOrderByIndexPos = uint8_t(pos);
      return;
    }
  }
}

namespace {

// The ORDER BY and GROUP BY items share their checks; Kind names the clause in messages.
template <typename TItem>
void CheckOrderedItems(TKOLVEXQueryManager& Query, TKOLVEXExprVerifier& Verifier,
                       std::vector<std::unique_ptr<TItem>>& Items, const std::string& Kind) {
  for (size_t i = 0; i < Items.size(); ++i) {
    TItem& item = *Items[i];
    const TKOLVEXExprToken* at = item.FExpressionTokens.get();
    // Item 127 counted from 0 is the 128th, so 127 items pass and the next one is refused before
    // it is looked at.
    if (i == kMaxKeyItems)
      Verifier.GeneralError(at->FLine, at->FColumn,
                            "Maximum number of " + Kind + " columns (" +
                                std::to_string(kMaxKeyItems) + ") exceeded");
    const TKOLVEXResultField* column = nullptr;
    // An item without a name was given as a column number.
    if (item.FFieldName.empty()) {
      size_t visible = 0;
      for (const auto& field : Query.ResultFields())
        if (!field->FIsHidden) ++visible;
      // Hidden columns cannot be reached by number: with 3 visible and 1 hidden, 4 is refused. The
      // number then indexes the full list, so visible columns have to stand before hidden ones.
      if (item.FFieldNum < 1 || item.FFieldNum > visible)
        Verifier.ExpectedExpressionError(at, "column number");
      column = Query.ResultFields()[item.FFieldNum - 1].get();
      if (column->FResultDataType == dtBlob)
        Verifier.GeneralError(at->FLine, at->FColumn, "Invalid " + Kind + " BLOB column number");
    } else {
      uint16_t number = 0;
      column = Query.FindResultColumn(false, item.FFieldName, number, item.FAliasName);
      // The column is dereferenced straight after this test, so the error call must not return.
      if (column == nullptr) Verifier.ExpectedExpressionError(at, "column name");
      if (column->FResultDataType == dtBlob)
        Verifier.GeneralError(at->FLine, at->FColumn, "Invalid " + Kind + " BLOB column name");
      // The name is resolved to a number here, and FindOrderByIndex and CreateResultTable work
      // from the number alone.
      item.FFieldNum = number;
    }
  }
}

}  // namespace

void TKOLVEXQueryManager::CheckOrderByColumns() {
  CheckOrderedItems(*this, Verifier(), FOrderByFields, "ORDER BY");
}

void TKOLVEXQueryManager::CheckGroupByColumns() {
  CheckOrderedItems(*this, Verifier(), FGroupByFields, "GROUP BY");
}

// The limit is the column limit of a query, not the 127 key items, because CreateResultTable
// indexes DISTINCT rows by their record hash rather than column by column.
void TKOLVEXQueryManager::CheckDistinctColumns() {
  int32_t count = 0;
  for (const auto& field : FResultFields) {
    if (field->FIsHidden) continue;
    const TKOLVEXExprToken* at = field->FExpressionTokens.get();
    if (++count > kMaxQueryColumns)
      Verifier().GeneralError(at->FLine, at->FColumn,
                              "Maximum number of DISTINCT columns (" +
                                  std::to_string(kMaxQueryColumns) + ") exceeded");
    if (field->FResultDataType == dtBlob)
      Verifier().GeneralError(at->FLine, at->FColumn, "Invalid DISTINCT BLOB column");
  }
}

void TKOLVEXQueryManager::VerifyWhereExpression() {
  if (FWhereExpressionTokens == nullptr) return;
  TKOLVEXExprVerifier& verifier = Verifier();
  // Each verify method sets its own callback first, since HAVING resolves its fields through
  // different ones.
  verifier.SetFieldCallback(this, &VerifyQueryField);
  verifier.VerifyExpression(FWhereExpressionTokens.get(), true, true);
  verifier.CheckBooleanTypes(FWhereExpressionTokens.get(), false);
}

void TKOLVEXQueryManager::VerifyScanExpression() {
  if (FScanExpressionTokens == nullptr) return;
  TKOLVEXExprVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, &VerifyQueryField);
  verifier.VerifyExpression(FScanExpressionTokens.get(), true, true);
  verifier.CheckBooleanTypes(FScanExpressionTokens.get(), false);
}

// Called twice around ResolveHavingAggregates: first with false, to check the fields as aggregate
// arguments, then with true, to check the expression against the result columns.
void TKOLVEXQueryManager::VerifyHavingExpression(bool ResultColumns) {
  if (FHavingExpressionTokens == nullptr) return;
  TKOLVEXExprVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, ResultColumns ? &VerifyResultField : &VerifyAggregateArgumentField);
  verifier.VerifyExpression(FHavingExpressionTokens.get(), true, true);
  verifier.CheckBooleanTypes(FHavingExpressionTokens.get(), true);
}

void TKOLVEXQueryManager::PrepareSelect() {
  // The result is a single Identity column, so no source table is opened and no select list is
  // typed.
  if (FIdentityOnly) {
    CreateResultCursor();
    CreateResultTable();
    return;
  }
  if (FDistinctResult && FGroupedResult) FDistinctResult = false;
  OpenSourceTables();
  ProcessSelectList();
  if (!FMergeQueries.empty()) CheckMergeColumns();
  if (!FGroupedResult) {
    if (FHavingExpressionTokens != nullptr) {
      // Walks to the leftmost token so that the error points at the start of the condition: for a
      // > 5 the root is the operator, but a is reported.
      const TKOLVEXExprToken* at = FHavingExpressionTokens.get();
      while (at->FLeftExpToken != nullptr) at = at->FLeftExpToken;
      Verifier().GeneralError(at->FLine, at->FColumn,
                              "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    FSingleRowResult = IsSingleRowResult();
    // Aggregates without GROUP BY form one group over all rows. Setting the flag also makes
    // IsLiveResultPossible refuse, and doing so only after the HAVING test keeps HAVING without
    // GROUP BY an error.
    if (FSingleRowResult) FGroupedResult = true;
    FSimpleFunctionResult = IsSimpleFunctionResult();
  }
  if (FOrderedResult) CheckOrderByColumns();
  FindOrderByIndex();
  if (IsLiveResultPossible()) {
    FLiveResult = FInPlaceResult = true;
    VerifyWhereExpression();
    TKOLVEXSourceTable* driver = MasterSourceTable();
    TKOLVEXCursor* cursor = driver->FCursor.get();
    // Only the outermost query hands its cursor to the client. The ResultSet() test keeps a cursor
    // already marked from being counted twice.
    if (FSubSelectType == stNone && FMergeType == mtNone && !cursor->ResultSet()) {
      cursor->SetResultSet(true);
      if (cursor->TableManager() != nullptr) cursor->TableManager()->IncClientUseCount();
    }
    OpenExtraTables();
    InitializeRecordBuffers();
    MapLiveResultFields();
    FResultCursor = cursor;
    // A subquery or merged query is read in physical order. The outer query uses the index found
    // for ORDER BY, or position 0, the primary index, when there is none.
    cursor->SetIndexPos(FSubSelectType != stNone || FMergeType != mtNone ? PhysicalOrderPosition
                                                                          : FOrderByIndexPos);
    return;
  }
  FLiveResult = FInPlaceResult = false;
  InitializeRecordBuffers();
  FJoinedResult = FSourceTables.size() > 1;
  if (FJoinedResult) {
    PrepareJoins();
  } else if (FWhereExpressionTokens != nullptr) {
    // IN (SELECT ...) conditions read another query: tested on every row.
    VerifyWhereExpression();
    MoveWhereJoins(FNoWhereJoins);
  }
  // Without TOP the order comes from the result table, whose primary index starts with the ORDER
  // BY items. With TOP the index is looked up again, against the driver table as it stands after
  // the join step.
  if (FTopRows < 0)
    FOrderByExistingIndex = false;
  else
    FindOrderByIndex();
  // For a single table this is a second check, made on what MoveWhereJoins has left of the
  // condition.
  VerifyWhereExpression();
  if (FHavingExpressionTokens != nullptr) {
    VerifyHavingExpression(false);
    ResolveHavingAggregates(FHavingExpressionTokens.get());
    VerifyHavingExpression(true);
  }
  // A single-row result has no GROUP BY items to check, so it falls through to the DISTINCT test.
  // Group names have to be resolved here, before CreateResultTable builds the group index from
  // their numbers.
  if (FGroupedResult && !FSingleRowResult)
    CheckGroupByColumns();
  else if (FDistinctResult)
    CheckDistinctColumns();
  VerifyScanExpression();
  // The cursor comes first because the table is created through it.
  CreateResultCursor();
  CreateResultTable();
  OpenExtraTables();
}

}  // namespace kolvex
