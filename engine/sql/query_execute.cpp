// Execution of a prepared SELECT: the plan text, the WHERE clause placed as filters on
// the source cursors (answered from indexes by the cursor's optimizer) or tested per row,
// the candidate loop over the driver table, and the generators that fill a canned result
// table with plain, distinct, grouped or single aggregate rows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/plan_texts.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/filter/filter.h"
#include "engine/expr/expr_filter_prepare.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/sql/join.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "platform/rtl/float_text.h"

namespace kolvex {

namespace {

constexpr int32_t kPlanWidth = 80;
const std::string kStatementRule(80, '=');
const std::string kQueryRule(80, '-');

int64_t MonotonicMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsBreakChar(char C) { return C == ' ' || C == ',' || C == '-'; }

// Text word-wrapped at Width columns: a line that grows longer is broken after its last
// blank, comma or hyphen; line ends already in the text become CR LF.
std::string WrapPlanText(const std::string& Text, size_t Width) {
  std::string out;
  size_t lineStart = 0, lastBreak = std::string::npos;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = out.size();
      lastBreak = std::string::npos;
      continue;
    }
    out += c;
    if (IsBreakChar(c)) lastBreak = out.size();
    if (out.size() - lineStart > Width && lastBreak != std::string::npos && lastBreak > lineStart &&
        lastBreak < out.size()) {
      out.insert(lastBreak, "\r\n");
      lineStart = lastBreak + 2;
      lastBreak = std::string::npos;
      for (size_t k = lineStart; k < out.size(); ++k)
        if (IsBreakChar(out[k])) lastBreak = k + 1;
    }
  }
  return out;
}

std::string TrimRight(std::string Text) {
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\n' ||
                           Text.back() == '\t'))
    Text.pop_back();
  return Text;
}

// The columns of a filter's tree read the filtered cursor's own record: no source table.
void ClearDataSources(TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etFIELD) Token->FDataSource = nullptr;
  ClearDataSources(Token->FLeftExpToken);
  ClearDataSources(Token->FRightExpToken);
  for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) ClearDataSources(argument);
}

// A UTF-8 text of at most Limit bytes, cut on a character boundary.
size_t Utf8Cut(const char* Text, size_t Length, size_t Limit) {
  if (Length <= Limit) return Length;
  size_t end = Limit;
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::vector<std::string>* TKOLVEXQueryManager::Plan() const {
  if (FStatementManager == nullptr || !FStatementManager->FGeneratePlan) return nullptr;
  return FStatementManager->FPlan.get();
}

void TKOLVEXQueryManager::AddPlanLine(const std::string& Text) {
  if (std::vector<std::string>* plan = Plan()) plan->push_back(WrapPlanText(Text, kPlanWidth));
}

// ===== dispatch ===================================================================================

bool TKOLVEXQueryManager::ExecuteQuery(TKOLVEXCursor*& ResultSet) {
  const int64_t start = MonotonicMilliseconds();
  FAborted = false;
  const bool statementLevel = FParentQuery == nullptr && FMergeType == mtNone;
  if (Plan() != nullptr) {
    if (statementLevel) {
      AddPlanLine(kStatementRule);
      AddPlanLine("SQL statement (Executed with 4.45 Build 4)");
      AddPlanLine(kStatementRule);
      AddPlanLine();
      AddPlanLine(TrimRight(FStatementManager->ExpressionParser()->GetExpression()));
      AddPlanLine();
    } else {
      AddPlanLine(kQueryRule);
      AddPlanLine(FMergeType != mtNone ? MergeTypeName(FMergeType) + " query" : "Sub-query");
      AddPlanLine(kQueryRule);
      AddPlanLine();
      AddPlanLine(TrimRight(FStatementText));
      AddPlanLine();
    }
  }
  for (auto& query : FSubQueries) {
    TKOLVEXCursor* unused = nullptr;
    if (!query->ExecuteQuery(unused)) return false;
  }
  for (auto& query : FMergeQueries) {
    TKOLVEXCursor* unused = nullptr;
    if (!query->ExecuteQuery(unused)) return false;
  }
  ResultSet = nullptr;
  bool completed = true;
  if (FQueryType == qtSelect) {
    if (!FIntoTableName.empty() && FIntoBuildNeeded) CreateResultTable();
    FIntoBuildNeeded = false;
    try {
      ExecuteSelect(ResultSet, completed);
    } catch (...) {
      if (!FIntoTableName.empty()) AbandonIntoTable();
      throw;
    }
    if (!FIntoTableName.empty()) {
      if (completed)
        FIntoBuildNeeded = true;
      else
        AbandonIntoTable();
    }
  } else if (IsDefinitionStatement(FQueryType))
    ExecuteDefinition();
  else if (FQueryType >= qtInsert && FQueryType <= qtDelete)
    completed = ExecuteDml();
  else if (FQueryType >= qtEmptyTable && FQueryType <= qtRenameTable)
    ExecuteMaintenance();
  else if (FQueryType >= qtStartTransaction && FQueryType <= qtCommit)
    ExecuteTransaction();
  else
    ExecuteError("Internal error: statement kind " + std::to_string(FQueryType) +
                 " cannot be executed here");
  const int64_t end = MonotonicMilliseconds();
  FExecutionTime = end > start ? double(end - start) / 1000.0 : 0;
  if (Plan() != nullptr) {
    if (statementLevel) {
      AddPlanLine(kStatementRule);
      AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " +
                  rtl::FloatToStr(FExecutionTime) + " seconds");
      AddPlanLine(kStatementRule);
    } else {
      AddPlanLine(kQueryRule);
      AddPlanLine();
    }
  }
  return completed;
}

void TKOLVEXQueryManager::ClearWhereState() {
  FWhereFiltersKept = false;
  FWhereFiltersLinkable = true;
  FPlacedWhereFilters.clear();
  FKeptSourceCursors.clear();
  FKeptFilterCounts.clear();
  FKeptParameterTypes.clear();
  FWhereCostSet = false;
  FTotalWhereCost = 0;
  FRefreshedSources.clear();
  for (auto& table : FSourceTables) {
    table->FBeginOfTable = table->FEndOfTable = false;
    // The last run may have read its records by key range: this run reads as it places.
    table->StopKeyRangeReads();
    TKOLVEXCursor* cursor = table->FCursor.get();
    if (cursor == nullptr || cursor->FilterSet().FilterCount() == 0) continue;
    cursor->FilterSet().DropFilter(0);
    // Dropping the last run's filters read the table's state and built the cursor's view
    // anew: that is the refresh the run needs, which then need not be made a second time.
    if (!cursor->IsRemote() && cursor->IsOpen()) {
      cursor->SynchLastUpdateStamps();
      FRefreshedSources.push_back(cursor);
    }
  }
  ForgetJoinFilters();
  FSubSelectFilterHandle = 0;
  FSubSelectAnswers.clear();
  FTempScanExpressionTokens.reset();
  FHasTempScanExpressions = false;
}

namespace {

// The shape of a parameter value a kept filter can be bound to again: its type, sub-type
// and decimals, for a value that is not NULL and whose type the filter's preparation does
// not look into (a text decides partial matches and patterns by its characters; a NULL,
// a BLOB or bytes are not rebound). Zero for any other value.
uint32_t RebindableParameterShape(const TKOLVEXExprToken& Parameter) {
  if (Parameter.FIsNull) return 0;
  switch (Parameter.FDataType) {
    case dtDate: case dtBoolean: case dtSmallInt: case dtInteger: case dtFloat: case dtBCD:
    case dtTime: case dtTimeStamp: case dtWord: case dtLargeInt:
      return uint32_t(Parameter.FDataType) | uint32_t(Parameter.FSubType) << 8 |
             uint32_t(uint8_t(Parameter.FDataDecimals)) << 16 | 1u << 24;
    default:
      return 0;
  }
}

// The constants of a prepared filter tree that are bound again on a reset.
int32_t CountLinkedConstants(const TKOLVEXExprToken* Token) {
  if (Token == nullptr) return 0;
  int32_t count = Token->FTokenType == etCONST && Token->FParamExpToken != nullptr ? 1 : 0;
  count += CountLinkedConstants(Token->FLeftExpToken) + CountLinkedConstants(Token->FRightExpToken);
  for (const TKOLVEXExprToken* argument : Token->FArgumentExpTokens) count += CountLinkedConstants(argument);
  return count;
}

}  // namespace

bool TKOLVEXQueryManager::LinkFilterParameters(TKOLVEXExprToken* Prepared, TKOLVEXExprToken* Original) {
  if (Prepared == nullptr || Original == nullptr) return Prepared == Original;
  if (!ExpressionContainsField(Original)) {
    // Folded into one constant: a literal stays as it is and a parameter is bound again;
    // anything else (a function of the clock, say) is left to a new preparation.
    if (Prepared->FTokenType != etCONST || Original->FTokenType != etCONST) return false;
    const auto& parameters = FStatementManager->ConstantParameters();
    if (std::find(parameters.begin(), parameters.end(), Original) != parameters.end())
      Prepared->FParamExpToken = Original;
    return true;
  }
  const bool sameKind = Prepared->FTokenType == Original->FTokenType ||
                        (Prepared->FTokenType == etCOMPARE && Original->FTokenType == etBINARY);
  if (!sameKind || Prepared->FTokenOperator != Original->FTokenOperator || Prepared->FPartialLength != 0 ||
      Prepared->ArgumentCount() != Original->ArgumentCount())
    return false;
  if (!LinkFilterParameters(Prepared->FLeftExpToken, Original->FLeftExpToken) ||
      !LinkFilterParameters(Prepared->FRightExpToken, Original->FRightExpToken))
    return false;
  for (int32_t i = 0; i < Prepared->ArgumentCount(); ++i)
    if (!LinkFilterParameters(Prepared->GetArgumentExpToken(i), Original->GetArgumentExpToken(i))) return false;
  return true;
}

void TKOLVEXQueryManager::KeepWhereFilters() {
  FWhereFiltersKept = false;
  FKeptSourceCursors.clear();
  FKeptFilterCounts.clear();
  FKeptParameterTypes.clear();
  // Only a canned single-table run whose every WHERE condition became a filter of its
  // table: joins, sub-selects, merges and conditions tested per row keep state of their own.
  if (!FWhereFiltersLinkable || FLiveResult || FJoinedResult || FParentQuery != nullptr ||
      FMergeType != mtNone || !FSubQueries.empty() || !FMergeQueries.empty() || FHasTempScanExpressions ||
      FSubSelectFilterHandle != 0 || FPlacedWhereFilters.empty() || Plan() != nullptr)
    return;
  for (TKOLVEXExprToken* parameter : FStatementManager->ConstantParameters()) {
    const uint32_t shape = RebindableParameterShape(*parameter);
    if (shape == 0) return;
    FKeptParameterTypes.push_back(shape);
  }
  for (auto& table : FSourceTables) {
    const TKOLVEXCursor* cursor = table->FCursor.get();
    if (cursor == nullptr || cursor->IsRemote() || !cursor->IsOpen()) return;
    FKeptSourceCursors.push_back(cursor);
    FKeptFilterCounts.push_back(cursor->FilterSet().FilterCount());
  }
  FWhereFiltersKept = true;
}

bool TKOLVEXQueryManager::RebindWhereFilters() {
  if (!FWhereFiltersKept || Plan() != nullptr) return false;
  const auto& parameters = FStatementManager->ConstantParameters();
  bool same = parameters.size() == FKeptParameterTypes.size() && FKeptSourceCursors.size() == FSourceTables.size();
  for (size_t i = 0; same && i < parameters.size(); ++i)
    same = RebindableParameterShape(*parameters[i]) == FKeptParameterTypes[i];
  for (size_t i = 0; same && i < FSourceTables.size(); ++i) {
    const TKOLVEXCursor* cursor = FSourceTables[i]->FCursor.get();
    same = cursor != nullptr && cursor == FKeptSourceCursors[i] && cursor->IsOpen() &&
           cursor->FilterSet().FilterCount() == FKeptFilterCounts[i];
  }
  if (!same) return false;
  FRefreshedSources.clear();
  for (auto& table : FSourceTables) table->StopKeyRangeReads();
  // A single table under one filter that one key range of an index answers (a detail's
  // "key = :param") reads that range's records with the new values, as a join target does
  // for each of its rows: the filter's bitmap is never built. The range's read notices
  // another process's changes first; each record is then read from the table as it is
  // now, and tested against the filter unless the range is exact. A table read in the
  // order of an index (the ORDER BY's) is read through that index.
  auto rebindByKeyRange = [this](TKOLVEXSourceTable& Table) {
    const int32_t handle = FPlacedWhereFilters[0].Handle;
    TKOLVEXCursorFilterSet& filters = Table.FCursor->FilterSet();
    TKOLVEXFilter& filter = *filters.FindFilter(handle);
    bool ranged = false;
    if (Table.KeyRangeReadsAllowed()) {
      filter.ResetFilterExpression(nullptr, this, &EvaluateSourceField, FLocaleID);
      filters.SetReadAheadRangeRecords(true);
      try {
        ranged = Table.StartKeyRangeReads(handle);
      } catch (...) {
        filters.SetReadAheadRangeRecords(false);
        throw;
      }
      filters.SetReadAheadRangeRecords(false);
    }
    if (ranged) {
      if (filter.FIsActive) filters.DeactivateFilter(handle);
    } else if (!filter.FIsActive) {
      // An earlier run read by key range; these values are not served by it: the bitmap
      // is built for them after all.
      filter.ResetFilterExpression(nullptr, this, &EvaluateSourceField, FLocaleID);
      filters.ActivateFilter(handle);
    } else {
      return false;
    }
    Table.FCursor->SynchLastUpdateStamps();
    FRefreshedSources.push_back(Table.FCursor.get());
    Table.FBeginOfTable = Table.FEndOfTable = false;
    return true;
  };
  if (FPlacedWhereFilters.size() == 1 && FSourceTables.size() == 1 && !FOrderByExistingIndex &&
      FSourceTables[0]->FCursor.get() == FPlacedWhereFilters[0].Cursor && rebindByKeyRange(*FSourceTables[0]))
    return true;
  // The constants take this run's values and the filters build their record sets with
  // them, from the table as it is now (the filter's read notices another process's
  // changes first): that is the refresh the run needs. The cursor's place is not looked
  // for again: every run starts the table from its first row.
  for (const TPlacedWhereFilter& placed : FPlacedWhereFilters) {
    placed.Cursor->FilterSet().ResetFilter(placed.Handle, nullptr, this, &EvaluateSourceField,
                                           FLocaleID, false);
    placed.Cursor->SynchLastUpdateStamps();
    if (std::find(FRefreshedSources.begin(), FRefreshedSources.end(), placed.Cursor) == FRefreshedSources.end())
      FRefreshedSources.push_back(placed.Cursor);
  }
  for (auto& table : FSourceTables) table->FBeginOfTable = table->FEndOfTable = false;
  return true;
}

void TKOLVEXQueryManager::WriteTablesInvolved() {
  if (Plan() != nullptr) {
    AddPlanLine("Tables Involved");
    AddPlanLine("---------------");
    AddPlanLine();
  }
  for (auto& table : FSourceTables) {
    TKOLVEXCursor& cursor = *table->FCursor;
    if (std::find(FRefreshedSources.begin(), FRefreshedSources.end(), &cursor) == FRefreshedSources.end())
      cursor.ForceRefresh();
    if (Plan() != nullptr)
      AddPlanLine(table->FTableName + " (" + table->FAliasName + ") table opened " +
                  (cursor.Exclusive() ? "exclusive" : "shared") + ", has " +
                  std::to_string(cursor.TotalRecordCount()) + " rows");
  }
  FRefreshedSources.clear();
  AddPlanLine();
}

void TKOLVEXQueryManager::WriteOrderLine(TKOLVEXCursor* Cursor, uint8_t IndexPos,
                                         const std::string& TableName) {
  if (IndexPos == PhysicalOrderPosition)
    AddPlanLine("Result set will be in physical record order for the table " + TableName);
  else if (IndexPos == 0)
    AddPlanLine("Result set will be ordered by the primary index for the table " + TableName);
  else
    AddPlanLine("Result set will be ordered by the secondary index " +
                Cursor->GetIndexDefinition(IndexPos).IndexName + " for the table " + TableName);
}

void TKOLVEXQueryManager::WriteResultSetGeneration() {
  if (Plan() == nullptr) return;
  AddPlanLine("Result Set Generation");
  AddPlanLine("---------------------");
  AddPlanLine();
  TKOLVEXSourceTable* driver = MasterSourceTable();
  if (FLiveResult) {
    AddPlanLine("Result set will be live");
    AddPlanLine();
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine();
    WriteOrderLine(driver->FCursor.get(), FResultCursor->IndexPos(), driver->FTableName);
    AddPlanLine();
    return;
  }
  AddPlanLine("Result set will be canned");
  AddPlanLine();
  const TKOLVEXIndexDefinition* group = nullptr;
  if (FGroupedResult && FSingleRowResult) {
    AddPlanLine("Result set will consist of one grouped row");
    AddPlanLine();
  } else if (FGroupedResult) {
    AddPlanLine("Result set will consist of one or more grouped rows");
    AddPlanLine();
    AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    AddPlanLine();
    group = &FResultCursor->GetIndexDefinition(1);
    for (int32_t k = 0; k < group->KeyFieldCount; ++k) {
      const uint16_t n = group->KeyFields[size_t(k)];
      if (n == RecordIDFieldNum || n == RecordHashFieldNum) continue;
      AddPlanLine(FResultCursor->GetFieldDefinition(n)->FieldName);
    }
    AddPlanLine();
    if (FHavingExpressionTokens != nullptr) {
      AddPlanLine("The expression:");
      AddPlanLine();
      AddPlanLine(ExpressionToText(FHavingExpressionTokens.get()));
      AddPlanLine();
      AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
      AddPlanLine();
    }
  } else if (FDistinctResult) {
    AddPlanLine("Result set will consist of one or more distinct rows");
    AddPlanLine();
    AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    AddPlanLine();
  } else {
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine();
  }
  if (FOrderedResult && FOrderByExistingIndex) {
    WriteOrderLine(driver->FCursor.get(), FOrderByIndexPos, driver->FTableName);
    AddPlanLine();
  } else if (FOrderedResult) {
    AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                (FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") +
                " temporary index:");
    AddPlanLine();
    const TKOLVEXIndexDefinition& order = FResultCursor->GetIndexDefinition(0);
    for (int32_t k = 0; k < order.KeyFieldCount; ++k) {
      const uint16_t n = order.KeyFields[size_t(k)];
      if (n == RecordIDFieldNum || n == RecordHashFieldNum) continue;
      AddPlanLine(FResultCursor->GetFieldDefinition(n)->FieldName +
                  (order.KeyDescendingFields[size_t(k)] ? " DESC" : " ASC"));
    }
    AddPlanLine();
  } else if (FGroupedResult && !FSingleRowResult) {
    AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine();
  }
  if (!FMergeQueries.empty()) {
    AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or "
                "EXCEPT operations, and any distinct merging will use a temporary index");
    AddPlanLine();
  }
}

void TKOLVEXQueryManager::ExecuteSelect(TKOLVEXCursor*& ResultSet, bool& Completed) {
  // The definitions the copies were planned with may have been made anew since.
  FColumnCopies.clear();
  if (FIdentityOnly) {
    WriteResultSetGeneration();
    FResultCursor->Structure().EmptyTable();
    GenerateIdentityRow();
  } else {
    // A canned run again with only new parameter values keeps its WHERE filters; the
    // values have the types the last run checked them with.
    const bool rebound = !FLiveResult && RebindWhereFilters();
    if (!rebound) {
      ClearWhereState();
      // Parameters now have their types: the conditions are checked again with them.
      if (FStatementManager->ParametersCount() > 0) {
        VerifyWhereExpression();
        VerifyScanExpression();
      }
    }
    WriteTablesInvolved();
    CheckExtraTables();
    if (FLiveResult) {
      WriteResultSetGeneration();
      if (FWhereExpressionTokens != nullptr) {
        WriteWherePlanHeader();
        ApplyWhereConditions(false, FWhereExpressionTokens.get());
      }
    } else {
      WriteResultSetGeneration();
      TKOLVEXCursor& result = *FResultCursor;
      if (result.FilterSet().FilterCount() > 0) result.FilterSet().DropFilter(0);
      EmptyResultTable();
      if (FWhereExpressionTokens != nullptr && !rebound) {
        WriteWherePlanHeader();
        ApplyWhereConditions(true, FWhereExpressionTokens.get());
      }
      if (FJoinedResult && !FOrderByExistingIndex) OptimizeJoins();
      if (FWhereExpressionTokens != nullptr && !rebound) {
        ApplyWhereConditions(false, FWhereExpressionTokens.get());
        KeepWhereFilters();
      }
      if (FHasScanExpressions && Plan() != nullptr) {
        AddPlanLine("Scan Expression Execution");
        AddPlanLine("-------------------------");
        AddPlanLine();
        AddPlanLine("The expression:");
        AddPlanLine();
        AddPlanLine(ExpressionToText(FScanExpressionTokens.get()));
        AddPlanLine();
        AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as "
                    "the result set is generated");
        AddPlanLine();
      }
      if (FJoinedResult && Plan() != nullptr) {
        AddPlanLine("Join Execution");
        AddPlanLine("--------------");
        AddPlanLine();
        if (FJoinOptimizeCosts) {
          AddPlanLine("Costs ARE being taken into account when executing this join");
          AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                      "optimizer to stop considering costs when optimizing this join");
        } else {
          AddPlanLine("Costs ARE NOT being taken into account when executing this join");
          AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                      "optimizer to consider costs when optimizing this join");
        }
        AddPlanLine();
      }
      // A temporary result belongs to this statement alone: its rows need not reach the
      // disk one by one, a failure fails the statement and the next run empties the table.
      struct TDeferredFlush {
        TKOLVEXCursor& Cursor;
        explicit TDeferredFlush(TKOLVEXCursor& C) : Cursor(C) { Cursor.SetDeferWriteFlush(Cursor.Temporary()); }
        ~TDeferredFlush() { Cursor.SetDeferWriteFlush(false); }
      } deferred(result);
      if (FSingleRowResult)
        Completed = GenerateSingleRow();
      else if (FGroupedResult)
        Completed = GenerateGroupedRows();
      else if (FDistinctResult)
        Completed = GenerateDistinctRows();
      else
        Completed = GeneratePlainRows();
      if (Completed && !FMergeQueries.empty()) MergeResults();
    }
  }
  if (!FLiveResult) {
    // The rows of an INTO table take its place once they are all there.
    if (Completed && !FIntoTableName.empty()) PutIntoTableInPlace();
    TKOLVEXCursor& result = *FResultCursor;
    if (result.IsRemote()) {
      result.ForceRefresh();
    } else {
      // The refresh without finding the current record again: the result starts at its
      // beginning below. A read lock a refresh took on the way is given back, as ever.
      const bool readLocked = result.ReadLockHeld();
      try {
        result.SynchLastUpdateStamps();
        result.RefreshRangeAndFilters();
      } catch (...) {
        if (!readLocked) result.ReadUnlockTable();
        throw;
      }
      if (!readLocked) result.ReadUnlockTable();
    }
    result.SetIndexPos(0);
    result.SetToBegin();
  }
  FRowsAffected = FRowsInMemory ? int32_t(FMemoryRows.size() / std::max<size_t>(1, FResultCursor->RecordSize()))
                                : FResultCursor->RecordCount();
  ResultSet = FResultCursor;
  FIsOpen = true;
}

// ===== WHERE ========================================================================================

void TKOLVEXQueryManager::WriteWherePlanHeader() {
  if (Plan() == nullptr) return;
  AddPlanLine("WHERE Clause Execution");
  AddPlanLine("----------------------");
  AddPlanLine();
  if (!FNoWhereJoins) {
    AddPlanLine("Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
    AddPlanLine("Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer "
                "to leave the joins in the WHERE clause so that they are evaluated after the JOIN "
                "clause expressions");
    AddPlanLine();
  }
  if (ExpressionContainsTextSearch(FWhereExpressionTokens.get())) {
    AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero "
                "(0) for any I/O costs");
    AddPlanLine();
  }
  if (ExpressionContainsNot(FWhereExpressionTokens.get())) {
    AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be "
                "partially-optimized due to the need for an additional record scan to remove "
                "deleted records");
    AddPlanLine();
  }
}

bool TKOLVEXQueryManager::MergeConditionTables(const std::string& A, const std::string& B,
                                               std::string& Merged) {
  if (A.empty()) {
    Merged = B;
    return false;
  }
  if (B.empty()) {
    Merged = A;
    return false;
  }
  auto split = [](const std::string& S) {
    TKOLVEXSourceAliasStringList list;
    size_t start = 0;
    for (;;) {
      const size_t semi = S.find(';', start);
      list.Add(S.substr(start, semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    list.Sort();
    return list;
  };
  if (A.find(';') == std::string::npos && B.find(';') == std::string::npos) {
    if (CompareNames(A, B) != 0) {
      Merged = A + ";" + B;
      return true;
    }
    Merged = A;
    return false;
  }
  const TKOLVEXSourceAliasStringList a = split(A), b = split(B);
  const TKOLVEXSourceAliasStringList& larger = a.Count() >= b.Count() ? a : b;
  const TKOLVEXSourceAliasStringList& smaller = a.Count() >= b.Count() ? b : a;
  for (int32_t i = 0; i < smaller.Count(); ++i) {
    int32_t at = 0;
    if (!larger.Find(smaller[i], at)) {
      Merged.clear();
      return true;
    }
  }
  Merged = a.Count() >= b.Count() ? A : B;
  return false;
}

namespace {

// A set of GetConditionTables that names more than one table ("a;b").
bool IsTableList(const std::string& Tables) { return Tables.find(';') != std::string::npos; }

}  // namespace

bool TKOLVEXQueryManager::GetConditionTables(std::string& Tables, TKOLVEXExprToken* Token) {
  Tables.clear();
  if (Token == nullptr) return false;
  switch (Token->FTokenType) {
    case etUNARY:
      return GetConditionTables(Tables, Token->FLeftExpToken);
    case etBINARY:
    case etCOMPARE: {
      std::string left, right;
      const bool l = GetConditionTables(left, Token->FLeftExpToken);
      const bool r = GetConditionTables(right, Token->FRightExpToken);
      // A comparison of two tables' columns answers their set (a join condition for the
      // caller to place); as the operand of anything but AND and OR it makes that a test
      // of several tables, which no single table's filter can apply.
      if (l || r || (!IsJoinAndOr(Token) && (IsTableList(left) || IsTableList(right)))) {
        Tables.clear();
        return true;
      }
      const bool differs = MergeConditionTables(left, right, Tables);
      if (Token->FTokenOperator >= eoEQ && Token->FTokenOperator <= eoLE &&
          ExpressionContainsField(Token->FLeftExpToken) && ExpressionContainsField(Token->FRightExpToken))
        return false;
      return differs;
    }
    case etEXTBINARY:
    case etFUNC: {
      if (Token->FTokenOperator == eoSUBIN || Token->FTokenOperator == eoNOTSUBIN) return true;
      for (TKOLVEXExprToken* argument : Token->FArgumentExpTokens) {
        std::string set;
        if (GetConditionTables(set, argument) || IsTableList(set)) {
          Tables.clear();
          return true;
        }
        std::string merged;
        if (MergeConditionTables(Tables, set, merged)) {
          Tables.clear();
          return true;
        }
        Tables = merged;
      }
      return false;
    }
    case etFIELD: {
      TKOLVEXQueryManager* query = dynamic_cast<TKOLVEXQueryManager*>(Token->FSourceObject);
      if (query == nullptr) query = this;
      uint16_t number = 0;
      TKOLVEXSourceTable* table =
          query->FindSourceTable(Token->FSourceAlias, Token->FFieldName, number, false);
      if (table != nullptr) {
        Token->FDataSource = table;
        Token->FFieldNumber = number;
        Token->FSourceAlias = table->FAliasName;
      }
      Tables = Token->FSourceAlias;
      return false;
    }
    default:
      Tables = Token->FSourceAlias;
      return false;
  }
}

void TKOLVEXQueryManager::ApplyWhereConditions(bool FirstPass, TKOLVEXExprToken* Token) {
  if (Token == nullptr) return;
  std::string tables;
  const bool multi = GetConditionTables(tables, Token);
  if (multi) {
    if (Token->FTokenType == etUNARY) {
      ApplyWhereConditions(FirstPass, Token->FLeftExpToken);
      return;
    }
    if (Token->FTokenType == etBINARY || Token->FTokenType == etCOMPARE) {
      ApplyWhereConditions(FirstPass, Token->FLeftExpToken);
      ApplyWhereConditions(FirstPass, Token->FRightExpToken);
      return;
    }
    ExecuteError("Internal error: table filter error");
  }
  TKOLVEXSourceTable* table = FindSourceTableByAlias(tables);
  if (table == nullptr)
    ExecuteError("Internal error: table correlation name " + tables +
                 " referenced in WHERE clause is not defined in the FROM clause");
  ApplyWhereCondition(FirstPass, Token, table);
}

void TKOLVEXQueryManager::AddTempScanCondition(TKOLVEXExprToken* Condition) {
  ExpressionAddAnd(FTempScanExpressionTokens, Condition);
  FHasTempScanExpressions = true;
}

void TKOLVEXQueryManager::ApplyWhereCondition(bool FirstPass, TKOLVEXExprToken* Condition,
                                              TKOLVEXSourceTable* Table) {
  TKOLVEXCursor& cursor = *Table->FCursor;
  auto expressionLines = [&](const std::string& Middle) {
    if (Plan() == nullptr) return;
    AddPlanLine("The expression:");
    AddPlanLine();
    AddPlanLine(ExpressionToText(Condition));
    AddPlanLine();
    AddPlanLine(Middle);
    AddPlanLine();
  };
  auto placeFilter = [&](TKOLVEXExprTree Filter) {
    int32_t handle = 0;
    TKOLVEXExprToken* tree = Filter.release();
    const int32_t linked = CountLinkedConstants(tree);
    cursor.FilterSet().AddFilter(this, nullptr, tree, true, nullptr, false, true, false, true,
                                 handle);
    TKOLVEXFilter& filter = *cursor.FilterSet().FindFilter(handle);
    FPlacedWhereFilters.push_back({&cursor, handle});
    // The filter's rewrite only reorders the conjuncts of an AND by their cost, keeping its
    // nodes; a filter whose tree lost a link to a parameter is not bound again.
    if (CountLinkedConstants(filter.FFilterTokens) != linked) FWhereFiltersLinkable = false;
    FWhereCostSet = true;
    FTotalWhereCost += filter.FFilterTokens != nullptr ? filter.FFilterTokens->FOptimizeCost : 0;
    if (Plan() != nullptr) {
      const TKOLVEXExprToken* root = filter.FFilterTokens;
      expressionLines(std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                      OptimizeLevelName(filter.FOptimizeLevel) + ", covers " +
                      std::to_string(root != nullptr ? root->FOptimizeCount : 0) +
                      " rows or index keys, costs " +
                      std::to_string(root != nullptr ? root->FOptimizeCost : 0) +
                      " bytes, and will be applied to the " + Table->FTableName + " table (" +
                      Table->FAliasName + ") before any joins");
    }
    cursor.FilterSet().ActivateFilter(handle);
  };
  auto prepare = [&] {
    TKOLVEXExprTree filter(ExpressionPrepareFilter(Condition, this, &EvaluateSourceField, FLocaleID,
                                                   false, true));
    if (!filter) ExecuteError("Internal error: table filter error");
    if (!LinkFilterParameters(filter.get(), Condition)) FWhereFiltersLinkable = false;
    ClearDataSources(filter.get());
    return filter;
  };
  if (FLiveResult || FSimpleFunctionResult) {
    placeFilter(prepare());
    return;
  }
  TKOLVEXExprTree filter = prepare();
  const TKOLVEXOptimizeLevel level =
      cursor.FilterSet().GetExpressionOptimizeLevel(filter.get(), false);
  // A filter on a table an outer join reaches would turn rows it removes into NULL rows:
  // the condition is tested on the combined rows instead.
  const bool outerTarget = FJoinedResult && IsUnderJoinOfType(jtLeftOuter, Table);
  if (outerTarget) {
    if (FirstPass != (level != olNone)) return;
    AddTempScanCondition(ExpressionCopy(Condition));
    expressionLines("will be applied to each candidate row in the result set as the result set is "
                    "generated due to the " + Table->FTableName + " table (" + Table->FAliasName +
                    ") being the target of an OUTER join");
    return;
  }
  if (level != olNone) {
    if (FirstPass) placeFilter(std::move(filter));
    return;
  }
  if (FirstPass) return;
  if (FJoinedResult) {
    // Removing the table's rows before the joins saves a look-up per row, unless the
    // filter costs more than every condition placed so far.
    int32_t handle = 0;
    TKOLVEXExprToken* tree = filter.release();
    cursor.FilterSet().AddFilter(this, nullptr, tree, true, nullptr, false, true, false, true,
                                 handle);
    TKOLVEXFilter& placed = *cursor.FilterSet().FindFilter(handle);
    const int64_t cost = placed.FFilterTokens != nullptr ? placed.FFilterTokens->FOptimizeCost : 0;
    if (!(FWhereCostSet && cost > FTotalWhereCost)) {
      FWhereCostSet = true;
      FTotalWhereCost += cost;
      if (Plan() != nullptr) {
        const TKOLVEXExprToken* root = placed.FFilterTokens;
        expressionLines(std::string(placed.FRewritten ? "has been rewritten and is " : "is ") +
                        OptimizeLevelName(placed.FOptimizeLevel) + ", covers " +
                        std::to_string(root != nullptr ? root->FOptimizeCount : 0) +
                        " rows or index keys, costs " + std::to_string(cost) +
                        " bytes, and will be applied to the " + Table->FTableName + " table (" +
                        Table->FAliasName + ") before any joins");
      }
      cursor.FilterSet().ActivateFilter(handle);
      return;
    }
    cursor.FilterSet().DropFilter(handle);
  }
  AddTempScanCondition(ExpressionCopy(Condition));
  expressionLines(std::string("is ") + OptimizeLevelName(level) + " and will be applied to each candidate row in the " +
                  Table->FTableName + " table (" + Table->FAliasName +
                  ") as the result set is generated");
}

bool TKOLVEXQueryManager::FirstJoinedRow() {
  const bool constantFalse =
      (FScanExpressionTokens != nullptr && !ExpressionContainsField(FScanExpressionTokens.get()) &&
       !ScanExpressionTrue()) ||
      (FTempScanExpressionTokens != nullptr && !ExpressionContainsField(FTempScanExpressionTokens.get()) &&
       !TempScanExpressionTrue());
  return !constantFalse && MasterSourceTable()->FirstRecordRead(jtNone);
}

bool TKOLVEXQueryManager::LastJoinedRow() { return MasterSourceTable()->LastRecordRead(jtNone); }
bool TKOLVEXQueryManager::NextJoinedRow() { return MasterSourceTable()->NextRecordRead(); }
bool TKOLVEXQueryManager::PriorJoinedRow() { return MasterSourceTable()->PriorRecordRead(); }
bool TKOLVEXQueryManager::RefreshJoinedRow() { return MasterSourceTable()->RefreshRecordRead(); }

bool TKOLVEXQueryManager::ScanExpressionTrue() {
  if (FScanExpressionTokens == nullptr) return true;
  ExpressionEvaluate(FScanExpressionTokens.get(), nullptr, this, &EvaluateSourceField, FLocaleID);
  return !FScanExpressionTokens->FIsNull && ReadWord(FScanExpressionTokens->FValue) != 0;
}

bool TKOLVEXQueryManager::TempScanExpressionTrue() {
  if (FTempScanExpressionTokens == nullptr) return true;
  ExpressionEvaluate(FTempScanExpressionTokens.get(), nullptr, this, &EvaluateSourceField, FLocaleID);
  return !FTempScanExpressionTokens->FIsNull && ReadWord(FTempScanExpressionTokens->FValue) != 0;
}

// ===== field callbacks =================================================================================

void TKOLVEXQueryManager::EvaluateSourceField(TKOLVEXExprObject* ClientData, const uint8_t*,
                                              TKOLVEXExprToken* FieldToken) {
  (void)ClientData;
  auto* table = dynamic_cast<TKOLVEXSourceTable*>(FieldToken->FDataSource);
  if (table == nullptr || table->FCursor == nullptr || table->FCurRecordBuffer.empty()) {
    FieldToken->SetDataSize(std::max<int32_t>(FieldToken->FDataSize, 1));
    std::memset(FieldToken->FValue, 0, size_t(FieldToken->FValueBufferSize));
    FieldToken->FIsNull = true;
    return;
  }
  TKOLVEXCursorFilterSet::GetFilterFieldValue(table->FCursor.get(), table->FCurRecordBuffer.data(),
                                              FieldToken);
}

void TKOLVEXQueryManager::EvaluateResultField(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                              TKOLVEXExprToken* FieldToken) {
  auto* query = static_cast<TKOLVEXQueryManager*>(static_cast<TKOLVEXExprQuery*>(ClientData));
  TKOLVEXCursorFilterSet::GetFilterFieldValue(query->FResultCursor, RecordData, FieldToken);
}

// ===== rows ==============================================================================================

bool TKOLVEXQueryManager::RowLimitReached(int32_t Count) const {
  if (FMaxNumOfRows >= 0 && Count >= FMaxNumOfRows) return true;
  return FTopRows >= 0 && Count == FTopRows && FMergeQueries.empty() &&
         FHavingExpressionTokens == nullptr && !FGroupedResult && !FDistinctResult &&
         (!FOrderedResult || FOrderByExistingIndex);
}

void TKOLVEXQueryManager::ForwardProgress(void* ClientData, uint16_t PercentDone) {
  TKOLVEXStatementManager& s = *static_cast<TKOLVEXQueryManager*>(ClientData)->FStatementManager;
  if (s.FProgressCallback != nullptr) s.FProgressCallback(s.FProgressClientData, PercentDone);
}

void TKOLVEXQueryManager::ForwardSteppedProgress(void* ClientData, const std::string& Step,
                                                 uint16_t PercentDone) {
  TKOLVEXStatementManager& s = *static_cast<TKOLVEXQueryManager*>(ClientData)->FStatementManager;
  if (s.FSteppedProgressCallback != nullptr)
    s.FSteppedProgressCallback(s.FSteppedProgressClientData, Step, PercentDone);
}

void TKOLVEXQueryManager::ForwardDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                                          bool& Continue, bool& StopAsking) {
  TKOLVEXStatementManager& s = *static_cast<TKOLVEXQueryManager*>(ClientData)->FStatementManager;
  if (s.FDataLostCallback != nullptr)
    s.FDataLostCallback(s.FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}

void TKOLVEXQueryManager::ForwardLog(void* ClientData, const std::string& LogMessage) {
  TKOLVEXStatementManager& s = *static_cast<TKOLVEXQueryManager*>(ClientData)->FStatementManager;
  if (s.FLogCallback != nullptr) s.FLogCallback(s.FLogClientData, LogMessage);
}

void TKOLVEXQueryManager::ForwardAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort) {
  TKOLVEXStatementManager& s = *static_cast<TKOLVEXQueryManager*>(ClientData)->FStatementManager;
  if (s.FAbortProgressCallback != nullptr)
    s.FAbortProgressCallback(s.FAbortProgressClientData, PercentDone, Abort);
}

bool TKOLVEXQueryManager::ReportProgress(uint16_t Percent) {
  FLastProgress = Percent;
  bool abort = false;
  ForwardAbortProgress(this, Percent, abort);
  return abort;
}

namespace {

// The value of a whole-number (or date, or time) column as it is stored.
int64_t ReadWholeValue(uint8_t Type, const uint8_t* Value) {
  switch (Type) {
    case dtSmallInt: return GetLEInt16(Value);
    case dtWord: return ReadWord(Value);
    case dtLargeInt: return GetLEInt64(Value);
    default: return GetLEInt32(Value);
  }
}

// A row condition made only of comparisons of a whole-number or date column with a
// constant, joined by AND (a date range, a flag, a number range): tested on the bytes of
// the row's record instead of loading each column into the expression tree and walking it
// for every row the scan reads. A NULL column compares as the evaluator compares it. Any
// other shape is left to the evaluator.
//
// The tests on the stored columns of the driving table also serve its walk as a prefilter:
// the records of a run that fail one are stepped over on the run's bytes, before they are
// made current and copied out for the row (most records of a date range over a whole
// table fail it).
class TNativeCondition {
 public:
  // Whether Tree has that shape (an absent tree holds for every row).
  bool Compile(const TKOLVEXExprToken* Tree) {
    FTests.clear();
    return Tree == nullptr || Add(*Tree);
  }

  bool True() const {
    for (const TTest& test : FTests) {
      if (test.Table->FCurRecordBuffer.size() < test.End) return false;
      if (!Passes(test, test.Table->FCurRecordBuffer.data())) return false;
    }
    return true;
  }
  // The same on the bytes of a record of Table, which hold at least End bytes.
  bool TrueFor(const uint8_t* Record) const {
    for (const TTest& test : FTests)
      if (!Passes(test, Record)) return false;
    return true;
  }
  // Whether every test is on Table's stored columns; End grows to the bytes they need.
  bool OnlyOn(const TKOLVEXSourceTable* Table, size_t& End) const {
    for (const TTest& test : FTests) {
      if (test.Table != Table || !StoredColumn(*test.Field)) return false;
      End = std::max(End, test.End);
    }
    return true;
  }

  // A test on a stored column's bytes: the value at Offset + 1 (Width bytes) passes when
  // it lies in Low..High or, for a test of inequality, when it is not Low; a NULL (flag
  // byte 0 at Offset) passes only a test of inequality.
  struct TRange {
    uint32_t Offset, End;
    uint8_t Width;
    bool NotEqual;
    int64_t Low, High;
  };
  // The tests on Table's stored columns as ranges, those on one column made one.
  void AddRanges(const TKOLVEXSourceTable* Table, std::vector<TRange>& Ranges) const {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    for (const TTest& test : FTests) {
      if (test.Table != Table || !StoredColumn(*test.Field)) continue;
      TRange range{uint32_t(test.Field->Offset), uint32_t(test.End), uint8_t(test.End - test.Field->Offset - 1),
                   test.Operator == eoNE, test.Constant, test.Constant};
      const int64_t c = test.Constant;
      switch (test.Operator) {
        case eoGT:
          range.Low = c == highest ? 1 : c + 1;  // past the greatest value: none passes
          range.High = c == highest ? 0 : highest;
          break;
        case eoLT:
          range.Low = c == lowest ? 1 : lowest;
          range.High = c == lowest ? 0 : c - 1;
          break;
        case eoGE: range.High = highest; break;
        case eoLE: range.Low = lowest; break;
        default: break;
      }
      auto same = std::find_if(Ranges.begin(), Ranges.end(), [&](const TRange& r) {
        return r.Offset == range.Offset && !r.NotEqual && !range.NotEqual;
      });
      if (same == Ranges.end()) {
        Ranges.push_back(range);
      } else {
        same->Low = std::max(same->Low, range.Low);
        same->High = std::min(same->High, range.High);
      }
    }
  }

 private:
  struct TTest {
    TKOLVEXSourceTable* Table;
    const TKOLVEXFieldDefinition* Field;
    size_t End;  // the record bytes the field needs
    TKOLVEXExprOperator Operator;
    int64_t Constant;
  };

  static bool Passes(const TTest& Test, const uint8_t* Record) {
    if (IsFieldBlank(Record, *Test.Field)) {
      // A NULL column equals nothing and orders against nothing; it differs from every value.
      return Test.Operator == eoNE;
    }
    const int64_t value = ReadWholeValue(Test.Field->DataType, FieldValuePtr(Record, *Test.Field));
    switch (Test.Operator) {
      case eoEQ: return value == Test.Constant;
      case eoNE: return value != Test.Constant;
      case eoGT: return value > Test.Constant;
      case eoLT: return value < Test.Constant;
      case eoGE: return value >= Test.Constant;
      default: return value <= Test.Constant;
    }
  }
  // A column whose bytes in the stored record are its value: not one the cursor fills in
  // as it reads (the record number, a computed column).
  static bool StoredColumn(const TKOLVEXFieldDefinition& Field) {
    return !Field.IsSystemField() && !Field.ExpressionField;
  }
  static bool Whole(uint8_t Type) { return Type == dtSmallInt || Type == dtInteger || Type == dtLargeInt; }
  static TKOLVEXExprOperator Mirrored(TKOLVEXExprOperator Operator) {
    switch (Operator) {
      case eoGT: return eoLT;
      case eoLT: return eoGT;
      case eoGE: return eoLE;
      case eoLE: return eoGE;
      default: return Operator;
    }
  }

  bool Add(const TKOLVEXExprToken& Token) {
    if (Token.FTokenType != etBINARY && Token.FTokenType != etCOMPARE) return false;
    if (Token.FLeftExpToken == nullptr || Token.FRightExpToken == nullptr) return false;
    if (Token.FTokenOperator == eoAND) return Add(*Token.FLeftExpToken) && Add(*Token.FRightExpToken);
    TKOLVEXExprOperator op = Token.FTokenOperator;
    if (op != eoEQ && op != eoNE && op != eoGT && op != eoLT && op != eoGE && op != eoLE) return false;
    const TKOLVEXExprToken* field = Token.FLeftExpToken;
    const TKOLVEXExprToken* constant = Token.FRightExpToken;
    if (field->FTokenType == etCONST) {
      std::swap(field, constant);
      op = Mirrored(op);
    }
    if (field->FTokenType != etFIELD || constant->FTokenType != etCONST || constant->FIsNull ||
        constant->FValue == nullptr)
      return false;
    auto* table = dynamic_cast<TKOLVEXSourceTable*>(field->FDataSource);
    if (table == nullptr || table->FCursor == nullptr || table->FCursor->IsRemote()) return false;
    const TKOLVEXFieldDefinition* definition = table->FCursor->GetPhysicalFieldDefinition(field->FFieldNumber);
    if (definition == nullptr || definition->DataType != field->FDataType) return false;
    const uint8_t type = definition->DataType;
    const bool sameKind = (Whole(type) && Whole(constant->FDataType)) ||
                          (type == dtDate && constant->FDataType == dtDate);
    const int32_t size = type == dtSmallInt ? 2 : type == dtLargeInt ? 8 : 4;
    const int32_t constantSize = constant->FDataType == dtSmallInt ? 2 : constant->FDataType == dtLargeInt ? 8 : 4;
    if (!sameKind || definition->DataSize != size || constant->FValueBufferSize < constantSize) return false;
    FTests.push_back({table, definition, size_t(definition->Offset) + (definition->IsSystemField() ? 0 : 1) + size_t(size), op,
                      ReadWholeValue(constant->FDataType, constant->FValue)});
    return true;
  }

  std::vector<TTest> FTests;
};

// The natively tested conditions of a statement, ANDed, as the prefilter of its driving
// table's walk: a record fails them when it fails the test of any one of its columns.
class TNativePrefilter : public TKOLVEXCursor::TScanPrefilter {
 public:
  // Conditions not tested natively are null.
  TNativePrefilter(const TKOLVEXSourceTable& Table, const TNativeCondition* First, const TNativeCondition* Second) {
    for (const TNativeCondition* condition : {First, Second})
      if (condition != nullptr) condition->AddRanges(&Table, FRanges);
  }
  bool Any() const { return !FRanges.empty(); }
  int32_t FirstKept(const uint8_t* Run, int32_t RunFirst, size_t Length, const int32_t* Members, int32_t Pos,
                    int32_t End) const override {
    // The common shape, one range of a 4-byte column (a date range, a number range), in a
    // loop of its own.
    if (FRanges.size() == 1 && FRanges[0].Width == 4 && !FRanges[0].NotEqual && FRanges[0].End <= Length) {
      const TNativeCondition::TRange range = FRanges[0];
      for (; Pos < End; ++Pos) {
        const uint8_t* bytes = Run + size_t(Members[Pos] - RunFirst) * Length;
        if (kolvex::GetRecordStatus(bytes) == rsDeleted) break;
        if (bytes[range.Offset] == 0) continue;  // NULL fails a range
        const int64_t value = GetLEInt32(bytes + range.Offset + 1);
        if (value >= range.Low && value <= range.High) break;
      }
      return Pos;
    }
    return TScanPrefilter::FirstKept(Run, RunFirst, Length, Members, Pos, End);
  }
  bool Rejects(const uint8_t* Record, size_t Length) const override {
    for (const TNativeCondition::TRange& range : FRanges) {
      if (range.End > Length) continue;  // a record stored shorter: the statement decides
      if (Record[range.Offset] == 0) {
        if (!range.NotEqual) return true;
        continue;
      }
      const uint8_t* bytes = Record + range.Offset + 1;
      const int64_t value = range.Width == 4 ? GetLEInt32(bytes) : range.Width == 2 ? GetLEInt16(bytes) : GetLEInt64(bytes);
      if (range.NotEqual ? value == range.Low : value < range.Low || value > range.High) return true;
    }
    return false;
  }

 private:
  std::vector<TNativeCondition::TRange> FRanges;
};

// Has a walk's cursor consult a prefilter while the walk lasts.
class TScanPrefilterScope {
 public:
  TScanPrefilterScope(TKOLVEXCursor& Cursor, const TKOLVEXCursor::TScanPrefilter* Prefilter)
      : FCursor(Prefilter != nullptr ? &Cursor : nullptr) {
    if (FCursor != nullptr) FCursor->SetScanPrefilter(Prefilter);
  }
  ~TScanPrefilterScope() {
    if (FCursor != nullptr) FCursor->SetScanPrefilter(nullptr);
  }
  TScanPrefilterScope(const TScanPrefilterScope&) = delete;
  TScanPrefilterScope& operator=(const TScanPrefilterScope&) = delete;
  int32_t TakeSkipped() { return FCursor != nullptr ? FCursor->TakeScanSkipped() : 0; }

 private:
  TKOLVEXCursor* FCursor;
};

}  // namespace

template <typename TStep, typename TRecordsStep>
bool TKOLVEXQueryManager::ForEachCandidate(TStep Step, TRecordsStep RecordsStep, size_t RecordBytes) {
  TKOLVEXSourceTable& driver = *MasterSourceTable();
  const int32_t total = driver.FCursor->RecordCount();
  const uint16_t step = std::max<uint16_t>(1, driver.FCursor->ProgressPercent());
  int32_t n = 1, count = 0, lastRecord = -1;
  FLastProgress = 0;
  bool aborted = false;
  // The rows of one table (no join makes NULL rows) test simple conditions natively.
  TNativeCondition scan, tempScan;
  const bool nativeScan = !FJoinedResult && scan.Compile(FScanExpressionTokens.get());
  const bool nativeTempScan = !FJoinedResult && tempScan.Compile(FTempScanExpressionTokens.get());
  const TNativePrefilter rejects(driver, nativeScan ? &scan : nullptr, nativeTempScan ? &tempScan : nullptr);
  TScanPrefilterScope prefilter(*driver.FCursor, rejects.Any() && !driver.FCursor->IsRemote() ? &rejects : nullptr);
  // Records taken a batch at a time from the walk's run and handed to RecordsStep as their
  // bytes: a table read alone whose conditions are all tested natively on its own columns,
  // no row limit.
  constexpr bool hasRecordStep = !std::is_same_v<TRecordsStep, std::nullptr_t>;
  size_t recordBytes = RecordBytes;
  const bool recordSteps = hasRecordStep && !FJoinedResult && nativeScan && nativeTempScan && !FHasBlobFields &&
                           FMaxNumOfRows < 0 && FTopRows < 0 && !driver.FCursor->IsRemote() &&
                           scan.OnlyOn(&driver, recordBytes) && tempScan.OnlyOn(&driver, recordBytes);
  // A percentage of the records read: true when the callback asks to stop.
  auto progress = [&] {
    const int32_t percent = total > 0 ? std::min<int32_t>(100, int32_t(int64_t(n) * 100 / total)) : 100;
    return percent >= FLastProgress + step && ReportProgress(uint16_t(percent));
  };
  if (FirstJoinedRow()) {
    do {
      const int32_t record = GetRecordNumber(driver.CurRecordBuffer());
      if (record != lastRecord) {
        lastRecord = record;
        // The records the walk stepped over count as read.
        n += prefilter.TakeSkipped();
        if (progress()) {
          aborted = true;
          break;
        }
        ++n;
      }
      if ((nativeScan ? scan.True() : ScanExpressionTrue()) &&
          (nativeTempScan ? tempScan.True() : TempScanExpressionTrue())) {
        if (RowLimitReached(count)) break;
        Step();
        ++count;
        // The BLOBs of a row that was written or dropped are done with; a row that stays
        // in hand (the single aggregate row) keeps its own.
        if (FHasBlobFields && !FSingleRowResult) FResultCursor->Blobs().FreeAllBlobs(false, false);
      }
      if constexpr (hasRecordStep) {
        // After the first row (Step made it) the rest of the run goes by its bytes.
        if (recordSteps && count > 0) {
          constexpr int32_t batch = 256;
          const uint8_t* records[batch];
          for (int32_t got; !aborted && (got = driver.ReadRunAhead(records, batch, recordBytes)) > 0;) {
            int32_t rows = 0;
            for (int32_t i = 0; i < got; ++i)
              if (scan.TrueFor(records[i]) && tempScan.TrueFor(records[i])) records[rows++] = records[i];
            if (rows > 0) RecordsStep(static_cast<const uint8_t* const*>(records), rows);
            count += rows;
            lastRecord = GetRecordNumber(driver.CurRecordBuffer());
            n += prefilter.TakeSkipped() + got;
            aborted = progress();
          }
          if (aborted) break;
        }
      }
    } while (NextJoinedRow());
  }
  if (!aborted && FLastProgress != 100) ReportProgress(100);
  FAborted = aborted;
  return !aborted;
}

void TKOLVEXQueryManager::StoreFirstValue(const TKOLVEXResultField& Field, uint8_t* Row,
                                          uint8_t* Value) {
  TKOLVEXCursor& result = *FResultCursor;
  if (Field.FCalculationType == rcStdDev) {
    PrepareFirstValue(rcStdDevSum, Field.FDataType, Value);
    result.PutField(Field.FSumNum, Row, Value);
    PrepareFirstValue(rcStdDev, dtFloat, Value);
    result.PutField(Field.FResultNum, Row, Value);
    uint8_t one[4];
    WriteInteger(one, 1);
    result.PutField(Field.FCountNum, Row, one);
    return;
  }
  PrepareFirstValue(Field.FCalculationType, Field.FDataType, Value);
  result.PutField(Field.FResultNum, Row, Value);
  if (Field.FCalculationType == rcAvg) {
    uint8_t one[4];
    WriteInteger(one, 1);
    result.PutField(Field.FCountNum, Row, one);
  }
}

namespace {

// A plain column into a result column of the same type and size: the stored bytes are
// what writing the value through the result cursor would store, so they are taken as they
// lie (CopyStoredValue). A text whose stored form writing would change (no end within its
// size, trailing blanks, a case the result column imposes) and other types go the long way.
bool StoredCopyServes(const TKOLVEXFieldDefinition& Target, const TKOLVEXFieldDefinition& Source) {
  if (Source.IsSystemField() || Target.IsSystemField() || Target.ExpressionField ||
      Source.DataType != Target.DataType || Source.DataSize != Target.DataSize ||
      Source.SubType != Target.SubType || Source.DataDecimals != Target.DataDecimals)
    return false;
  switch (Target.DataType) {
    case dtString:
      return Target.CharCase == ccNormal && Target.SubType != sdtWideString;
    case dtSmallInt: case dtInteger: case dtWord: case dtLargeInt: case dtFloat: case dtBCD:
    case dtDate: case dtTime: case dtTimeStamp:
      return true;
    default:
      return false;
  }
}

// The value of a column StoredCopyServes; false where the long way must write it.
bool CopyStoredValue(const TKOLVEXFieldDefinition& Target, const TKOLVEXResultField& Field,
                     const TKOLVEXFieldDefinition& Source, const uint8_t* Record, uint8_t* Row) {
  const TKOLVEXFieldDefinition& target = Target;
  const uint8_t* from = FieldValuePtr(Record, Source);
  uint8_t* flag = Row + target.Offset;
  uint8_t* to = flag + 1;
  if (IsFieldBlank(Record, Source)) {
    if (Field.FCountAll || target.DataType == dtBlob) return false;
    std::memset(to, 0, target.DataSize);
    *flag = 0;
    return true;
  }
  switch (target.DataType) {
    case dtString: {
      const size_t length = strnlen(reinterpret_cast<const char*>(from), target.DataSize);
      if (length >= target.DataSize) return false;
      if (length > 0 && from[length - 1] == ' ' && target.SubType != sdtFixedChar) return false;
      std::memcpy(to, from, length);
      std::memset(to + length, 0, target.DataSize - length);
      *flag = length > 0 ? 1 : 0;
      return true;
    }
    case dtSmallInt: case dtInteger: case dtWord: case dtLargeInt: case dtFloat: case dtBCD:
    case dtDate: case dtTime: case dtTimeStamp:
      CopyValueBytes(to, from, target.DataSize);
      *flag = 1;
      return true;
    default:
      return false;
  }
}

bool WholeType(uint8_t Type) { return Type == dtSmallInt || Type == dtInteger || Type == dtLargeInt; }

// Whether an expression column is a whole-number column of a source table and a constant
// joined by +, - or * (`k + 1000`), stored into a result column of the evaluator's own
// result type: planned into Copy, worked out on the record's bytes (ArithmeticValue).
bool PlanWholeArithmetic(const TKOLVEXResultField& Field, bool Computed, TKOLVEXQueryManager::TColumnCopy& Copy) {
  const TKOLVEXExprToken* tree = Field.FExpressionTokens.get();
  if (tree == nullptr || Computed || Field.FIsAggregateExpression || Field.FCalculationType != rcNone ||
      tree->FTokenType != etBINARY || tree->FLeftExpToken == nullptr || tree->FRightExpToken == nullptr)
    return false;
  const TKOLVEXExprOperator op = tree->FTokenOperator;
  if (op != eoADD && op != eoSUB && op != eoMUL) return false;
  const TKOLVEXExprToken* column = tree->FLeftExpToken;
  const TKOLVEXExprToken* constant = tree->FRightExpToken;
  const bool constantFirst = column->FTokenType == etCONST;
  if (constantFirst) std::swap(column, constant);
  if (column->FTokenType != etFIELD || constant->FTokenType != etCONST || constant->FValue == nullptr ||
      !WholeType(constant->FDataType) || constant->FValueBufferSize < 8)
    return false;
  auto* table = dynamic_cast<TKOLVEXSourceTable*>(column->FDataSource);
  if (table == nullptr || table->FCursor == nullptr || table->FCursor->IsRemote()) return false;
  const TKOLVEXFieldDefinition* source = table->FCursor->GetPhysicalFieldDefinition(column->FFieldNumber);
  if (source == nullptr || source->IsSystemField() || source->DataType != column->FDataType ||
      !WholeType(source->DataType) ||
      source->DataSize != (source->DataType == dtSmallInt ? 2 : source->DataType == dtLargeInt ? 8 : 4))
    return false;
  // The evaluator's result: 64 bits when either side has them, 32 otherwise.
  const uint8_t type = source->DataType == dtLargeInt || constant->FDataType == dtLargeInt ? dtLargeInt : dtInteger;
  const TKOLVEXFieldDefinition& result = *Copy.Result;
  if (tree->FDataType != type || Field.FResultDataType != type || result.DataType != type ||
      result.DataSize != (type == dtLargeInt ? 8 : 4) || result.IsSystemField() || result.ExpressionField)
    return false;
  Copy.Source = source;
  Copy.Table = table;
  Copy.Constant = constant;
  Copy.Arithmetic = uint8_t(op);
  Copy.ConstantFirst = constantFirst;
  return true;
}

// The value of a planned arithmetic column for the table's current record, as the
// evaluator works it out (whole numbers wrap at their width), into Row; false where the
// table has no record to read it from (the evaluator's way decides then).
// Record: the table's record to read instead, holding the column whole; null: its current
// record.
bool ArithmeticValue(const TKOLVEXQueryManager::TColumnCopy& Copy, uint8_t* Row, const uint8_t* Record = nullptr) {
  const TKOLVEXFieldDefinition& source = *Copy.Source;
  if (Record == nullptr) {
    const std::vector<uint8_t>& buffer = Copy.Table->FCurRecordBuffer;
    if (buffer.size() < size_t(source.Offset) + 1 + size_t(source.DataSize)) return false;
    Record = buffer.data();
  }
  const TKOLVEXFieldDefinition& result = *Copy.Result;
  uint8_t* value = FieldValuePtr(Row, result);
  if (IsFieldBlank(Record, source) || Copy.Constant->FIsNull) {
    std::memset(value, 0, result.DataSize);
    SetFieldBlank(Row, result, true);
    return true;
  }
  int64_t a = ReadWholeValue(source.DataType, FieldValuePtr(Record, source));
  int64_t b = ReadWholeValue(Copy.Constant->FDataType, Copy.Constant->FValue);
  if (Copy.ConstantFirst) std::swap(a, b);
  const TKOLVEXExprOperator op = TKOLVEXExprOperator(Copy.Arithmetic);
  if (result.DataType == dtLargeInt) {
    const uint64_t x = uint64_t(a), y = uint64_t(b);
    WriteLargeInt(value, int64_t(op == eoADD ? x + y : op == eoSUB ? x - y : x * y));
  } else {
    const uint32_t x = uint32_t(a), y = uint32_t(b);
    WriteInteger(value, int32_t(op == eoADD ? x + y : op == eoSUB ? x - y : x * y));
  }
  SetFieldBlank(Row, result, false);
  return true;
}

}  // namespace

void TKOLVEXQueryManager::PlanColumnCopies() {
  FColumnCopies.assign(FResultFields.size(), TColumnCopy{});
  const bool computed = FResultCursor->HasExpressionFields();
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TKOLVEXResultField& field = *FResultFields[i];
    TColumnCopy& copy = FColumnCopies[i];
    copy.Result = FResultCursor->GetFieldDefinition(field.FResultNum);
    if (field.FIsExpression) {
      PlanWholeArithmetic(field, computed, copy);
      continue;
    }
    if (field.FSourceTable == nullptr) continue;
    copy.Source = field.FSourceTable->FCursor->GetPhysicalFieldDefinitionByPos(field.FFieldNum);
    const TKOLVEXFieldDefinition& source = *copy.Source;
    const TKOLVEXFieldDefinition& result = *copy.Result;
    const TKOLVEXResultCalculation calc = field.FCalculationType;
    copy.Stored = calc == rcNone && StoredCopyServes(result, source);
    copy.One = calc == rcCount && !computed && result.DataType == dtInteger && !result.IsSystemField() &&
               !result.ExpressionField;
    // The first value of these is the value itself (PrepareFirstValue changes nothing).
    const bool asItIs = calc == rcNone || calc == rcMin || calc == rcMax ||
                        ((calc == rcSum || calc == rcRunSum) &&
                         (source.DataType == dtFloat || source.DataType == dtBCD || source.DataType == dtLargeInt));
    if (!asItIs || field.FCountAll || computed || source.DataType != result.DataType ||
        source.DataSize != result.DataSize || source.IsSystemField() || result.IsSystemField() ||
        result.ExpressionField || source.DataType == dtBlob)
      continue;
    copy.Direct = true;
    // A text is cut, trimmed and flagged by the field writer; a flag word is made 0 or 1.
    copy.Bytes = source.DataType != dtString && source.DataType != dtBoolean;
  }
  // The aggregates of an ungrouped result that add a source value straight into the row:
  // counts, extremes and sums of numbers whose running value lies in the row as its bytes.
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TKOLVEXResultField& field = *FResultFields[i];
    TColumnCopy& copy = FColumnCopies[i];
    const TKOLVEXResultCalculation calc = field.FCalculationType;
    if (copy.Source == nullptr || copy.Table != nullptr || field.FIsExpression) continue;
    if (calc == rcCount) {
      copy.Adds = copy.One;
      continue;
    }
    if (field.FCountAll || !AddsUpInPlace(calc, *copy.Result, field.FResultDataType)) continue;
    if (calc == rcMin || calc == rcMax) {
      copy.Adds = copy.Bytes;
    } else if (calc == rcSum) {
      // The first-value rule widens the small whole numbers; the others go as they are.
      const uint8_t from = copy.Source->DataType;
      const uint8_t widened = from == dtInteger ? uint8_t(dtLargeInt) : (from == dtSmallInt || from == dtWord) ? uint8_t(dtInteger) : from;
      copy.Adds = widened != from ? copy.Result->DataType == widened && !copy.Source->IsSystemField() && !computed
                                  : copy.Bytes;
    }
  }
}

// A source value added into the ungrouped row as AccumulateRow adds the value that
// BuildRow would have made of it.
void TKOLVEXQueryManager::AddSourceValue(const TKOLVEXResultField& Field, const TColumnCopy& Copy, uint8_t* Row,
                                         const uint8_t* Record) {
  const TKOLVEXFieldDefinition& source = *Copy.Source;
  const TKOLVEXFieldDefinition& def = *Copy.Result;
  if (IsFieldBlank(Record, source) && !(Field.FCalculationType == rcCount && Field.FCountAll)) return;
  if (Field.FCalculationType == rcCount) {
    // As Accumulate counts: one more, a value now.
    uint8_t* count = FieldValuePtr(Row, def);
    WriteInteger(count, int32_t(uint32_t(ReadInteger(count)) + 1u));
    SetFieldBlank(Row, def, false);
    return;
  }
  const uint8_t* value = FieldValuePtr(Record, source);
  uint8_t widened[8] = {};
  if (Field.FCalculationType == rcSum && source.DataType != def.DataType) {
    if (source.DataType == dtInteger)
      WriteLargeInt(widened, ReadInteger(value));
    else if (source.DataType == dtSmallInt)
      WriteInteger(widened, ReadSmallInt(value));
    else
      WriteInteger(widened, ReadWord(value));
    value = widened;
  }
  Accumulate(Field.FCalculationType, def.DataType, IsFieldBlank(Row, def), FieldValuePtr(Row, def), value,
             Field.FResultDataDecimals);
  SetFieldBlank(Row, def, false);
}

void TKOLVEXQueryManager::CopySourceColumns(uint8_t* Row, const uint8_t* DriverRecord) {
  // One zeroed work buffer for every row; each value dirties only its own first bytes (and
  // the conversion of a first aggregate value at most eight), so only those are cleared.
  std::vector<uint8_t>& value = FCopyValue;
  size_t& dirty = FCopyValueDirty;
  bool copied = false;
  if (FColumnCopies.size() != FResultFields.size()) PlanColumnCopies();
  const TKOLVEXSourceTable* driver = DriverRecord != nullptr ? MasterSourceTable() : nullptr;
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TKOLVEXResultField& field = *FResultFields[i];
    if (field.FIsExpression || field.FSourceTable == nullptr) continue;
    TKOLVEXSourceTable& table = *field.FSourceTable;
    const TColumnCopy& copy = FColumnCopies[i];
    const TKOLVEXFieldDefinition& source = *copy.Source;
    const uint8_t* record = &table == driver ? DriverRecord : table.CurRecordBuffer();
    if (copy.Stored && CopyStoredValue(*copy.Result, field, source, record, Row)) {
      copied = true;
      continue;
    }
    const bool blank = IsFieldBlank(record, source) && !field.FCountAll;
    if (copy.One) {
      // What the first-value rule and the field writer would store.
      const TKOLVEXFieldDefinition& result = *copy.Result;
      WriteInteger(FieldValuePtr(Row, result), blank ? 0 : 1);
      SetFieldBlank(Row, result, blank);
      continue;
    }
    if (copy.Bytes) {
      // What the field writer would store: the value's bytes and its flag, or zeros.
      const TKOLVEXFieldDefinition& result = *copy.Result;
      if (blank)
        std::memset(FieldValuePtr(Row, result), 0, result.DataSize);
      else
        CopyValueBytes(FieldValuePtr(Row, result), FieldValuePtr(record, source), result.DataSize);
      SetFieldBlank(Row, result, blank);
      continue;
    }
    if (blank) {
      FResultCursor->PutField(field.FResultNum, Row, nullptr);
      continue;
    }
    if (copy.Direct) {
      FResultCursor->PutField(field.FResultNum, Row, FieldValuePtr(record, source));
      continue;
    }
    if (source.DataType == dtBlob) {
      std::vector<uint8_t> content;
      table.FCursor->ReadStoredBlob(source, record, content);
      if (field.FResultDataType == dtBlob) {
        int32_t size = 0;
        FResultCursor->Blobs().OpenBlob(field.FResultNum, Row, bomReadWrite, false, true, size);
        if (!content.empty())
          FResultCursor->Blobs().PutBlob(field.FResultNum, Row, 0, content.data(),
                                         int32_t(content.size()), false);
        continue;
      }
      value.assign(content.begin(), content.end());
      value.resize(std::max<size_t>(value.size() + 1, 1024), 0);
      dirty = value.size();
    } else {
      if (value.size() != 1024) {
        value.assign(1024, 0);
      } else {
        std::memset(value.data(), 0, dirty);
      }
      std::memcpy(value.data(), FieldValuePtr(record, source), source.DataSize);
      dirty = std::min<size_t>(1024, std::max<size_t>(source.DataSize, 16));
      if (field.FResultDataType == dtBlob) {
        // A text into a BLOB column (LIST): the BLOB holds the text without its zero.
        const size_t length = source.DataType == dtString
                                  ? strnlen(reinterpret_cast<const char*>(value.data()), source.DataSize)
                                  : source.DataSize;
        int32_t size = 0;
        FResultCursor->Blobs().OpenBlob(field.FResultNum, Row, bomReadWrite, false, true, size);
        if (length > 0)
          FResultCursor->Blobs().PutBlob(field.FResultNum, Row, 0, value.data(), int32_t(length),
                                         false);
        continue;
      }
    }
    StoreFirstValue(field, Row, value.data());
  }
  // The result's calculated fields follow the columns copied as they lie.
  if (copied) FResultCursor->CalculateFields(Row);
}

void TKOLVEXQueryManager::EvaluateExpressionColumns(uint8_t* Row, const uint8_t* DriverRecord) {
  // The value's bytes and zeros after them, on the stack: this runs for every row.
  uint8_t value[1024];
  if (FColumnCopies.size() != FResultFields.size()) PlanColumnCopies();
  const TKOLVEXSourceTable* driver = DriverRecord != nullptr ? MasterSourceTable() : nullptr;
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TKOLVEXResultField& field = *FResultFields[i];
    if (!field.FIsExpression || field.FIsAggregateExpression) continue;
    const TColumnCopy& copy = FColumnCopies[i];
    if (copy.Table != nullptr &&
        ArithmeticValue(copy, Row, copy.Table == driver ? DriverRecord : nullptr))
      continue;
    TKOLVEXExprToken* tree = field.FExpressionTokens.get();
    if (field.FCalculationType != rcNone && tree->GetArgumentExpToken(0) != nullptr)
      tree = tree->GetArgumentExpToken(0);
    ExpressionEvaluate(tree, nullptr, this, &EvaluateSourceField, FLocaleID);
    if (tree->FIsNull) {
      FResultCursor->PutField(field.FResultNum, Row, nullptr);
      continue;
    }
    if (field.FResultDataType == dtBlob) {
      size_t size = size_t(std::max<int32_t>(tree->FDataSize, 0));
      if (tree->FDataType == dtString || (tree->FDataType == dtBlob && tree->FSubType == sdtMemo))
        size = strnlen(reinterpret_cast<const char*>(tree->FValue), size);
      int32_t unused = 0;
      FResultCursor->Blobs().OpenBlob(field.FResultNum, Row, bomReadWrite, false, true, unused);
      if (size > 0)
        FResultCursor->Blobs().PutBlob(field.FResultNum, Row, 0, tree->FValue, int32_t(size),
                                       false);
      continue;
    }
    size_t size = size_t(std::max<int32_t>(tree->FDataSize, 0));
    if (tree->FDataType == dtString) {
      // A text is kept to 512 bytes, never cutting a character in two.
      const char* text = reinterpret_cast<const char*>(tree->FValue);
      size = Utf8Cut(text, strnlen(text, size), 512);
    }
    size = std::min<size_t>(size, 512 + 1);
    // Cleared as far as the result column and the first-value rule (eight bytes) read.
    const size_t used = std::max<size_t>(size, size_t(std::max<int32_t>(field.FResultDataSize, 0))) + 16;
    std::memset(value, 0, std::min(sizeof value, used));
    std::memcpy(value, tree->FValue, size);
    StoreFirstValue(field, Row, value);
  }
}

void TKOLVEXQueryManager::BuildRow(uint8_t* Row, const uint8_t* DriverRecord) {
  FResultCursor->InitRecord(Row);
  CopySourceColumns(Row, DriverRecord);
  if (FHasExpressions) EvaluateExpressionColumns(Row, DriverRecord);
}

bool TKOLVEXQueryManager::RowsFromRecordsPlanned(const TKOLVEXSourceTable& Driver, size_t& RecordBytes) {
  if (FHasBlobFields || FHasBlobExpressions || FResultFields.empty()) return false;
  if (FColumnCopies.size() != FResultFields.size()) PlanColumnCopies();
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TKOLVEXResultField& field = *FResultFields[i];
    const TColumnCopy& copy = FColumnCopies[i];
    if (field.FIsAggregateExpression || field.FCalculationType != rcNone) return false;
    if (field.FIsExpression ? copy.Table != &Driver : field.FSourceTable != &Driver) return false;
    // The record number is the cursor's to fill in, and a BLOB is read from its own file.
    const TKOLVEXFieldDefinition* source = copy.Source;
    if (source == nullptr || source->IsSystemField() || source->ExpressionField || source->DataType == dtBlob)
      return false;
    RecordBytes = std::max(RecordBytes, size_t(source->Offset) + 1 + size_t(source->DataSize));
  }
  return true;
}

void TKOLVEXQueryManager::KeepTopRows(uint8_t* Row) {
  TKOLVEXCursor& result = *FResultCursor;
  if (result.RecordCount() < FTopRows) {
    result.AppendRecord(Row);
    return;
  }
  TKOLVEXRowBuffer last(result.RecordSize());
  std::vector<uint8_t> newKey(KeyBufferSize, 0), lastKey(KeyBufferSize, 0);
  result.SetToEnd();
  if (result.GetPriorRecord(last.data()) != 0) return;
  result.GetKeyValues(Row, newKey.data());
  result.GetKeyValues(last.data(), lastKey.data());
  const uint32_t length = result.SearchCompareLength(int32_t(FOrderByFields.size()), 0);
  if (result.CompareKeys(newKey.data(), lastKey.data(), length) >= 0) return;
  result.AppendRecord(Row);
  result.SetToEnd();
  if (result.GetPriorRecord(last.data()) == 0) result.DeleteRecord(last.data());
}

void TKOLVEXQueryManager::DeleteRowsBeyondTop() {
  if (FTopRows < 0 || !FMergeQueries.empty()) return;
  TKOLVEXCursor& result = *FResultCursor;
  result.SetIndexPos(0);
  TKOLVEXRowBuffer last(result.RecordSize());
  while (result.RecordCount() > FTopRows) {
    result.SetToEnd();
    if (result.GetPriorRecord(last.data()) != 0) break;
    result.DeleteRecord(last.data());
  }
}

namespace {

bool UniqueKeysEndInRecordID(TKOLVEXCursor& Result) {
  for (int32_t pos = 0; pos <= Result.IndexCount(); ++pos) {
    const TKOLVEXIndexDefinition& index = Result.GetIndexDefinition(pos);
    if (!index.KeyUnique) continue;
    if (index.KeyFieldCount == 0 || index.KeyFields[size_t(index.KeyFieldCount - 1)] != RecordIDFieldNum)
      return false;
  }
  return true;
}

// Rows for a result whose primary index ends in the RecordID the append hands out,
// gathered, sorted by the rest of that key (stably: rows of equal keys keep the order they
// came in, the order their RecordIDs would have given them) and appended in that order.
// Nothing reads a result while it fills: with the cursor in physical order, an append
// does not place the cursor on each new row in the index (which keeps a copy of the leaf
// the key went into) only for the cursor to be sent to the first row afterwards. The
// first index is active again at the end.
class TUnplacedAppends {
 public:
  TUnplacedAppends(TKOLVEXCursor& Result, bool On) : FResult(Result), FOn(On && !Result.IsRemote()) {
    if (FOn) FResult.SetIndexPos(PhysicalOrderPosition);
  }
  ~TUnplacedAppends() {
    try {
      if (FOn) FResult.SetIndexPos(0);
    } catch (...) {
      // Each run sets the index it appends in before its first row.
    }
  }
  TUnplacedAppends(const TUnplacedAppends&) = delete;
  TUnplacedAppends& operator=(const TUnplacedAppends&) = delete;

 private:
  TKOLVEXCursor& FResult;
  bool FOn;
};

// The rows of a result appended in bulk (TKOLVEXCursor::BeginBulkLoad) while it is open:
// no key is added per row, and each index is built once when it closes, also when a
// failure or an abort ends the run early (the rows so far stay, with their keys). A
// result the cursor cannot load so takes each row through the usual append.
class TBulkRows {
 public:
  TBulkRows(TKOLVEXCursor& Result, bool Wanted, bool SkipKeyChecks)
      : FResult(Result), FSkipKeyChecks(SkipKeyChecks), FBulk(Wanted && Result.BeginBulkLoad()) {}
  ~TBulkRows() {
    try {
      Close();
    } catch (...) {
      // Only reached on the way out of a failure, which the statement reports.
    }
  }
  TBulkRows(const TBulkRows&) = delete;
  TBulkRows& operator=(const TBulkRows&) = delete;

  bool Bulk() const { return FBulk; }
  // Hash: the row's record hash, PrimaryKey: its key of index 0, when the caller has
  // either already.
  void Append(uint8_t* Row, const TMD5Digest* Hash = nullptr, const uint8_t* PrimaryKey = nullptr) {
    if (FBulk)
      FResult.AppendBulkRecord(Row, PrimaryKey, Hash);
    else
      FResult.AppendRecord(Row, true, true, FSkipKeyChecks);
  }
  // Builds the indexes; the result reads as usual afterwards.
  void Close() {
    if (!FBulk) return;
    FBulk = false;
    FResult.EndBulkLoad();
  }

 private:
  TKOLVEXCursor& FResult;
  bool FSkipKeyChecks;
  bool FBulk;
};

class TSortedAppender {
 public:
  TSortedAppender(TKOLVEXCursor& Result, bool SkipKeyChecks) : FResult(Result), FSkipKeyChecks(SkipKeyChecks) {}

  // Whether the rows can wait: no BLOB column (its data lives outside the row) and a
  // primary key with something before its RecordID.
  bool Usable(const std::vector<std::unique_ptr<TKOLVEXResultField>>& Fields) {
    for (const auto& field : Fields)
      if (field->FResultDataType == dtBlob) return false;
    const TKOLVEXIndexDefinition& primary = FResult.GetIndexDefinition(0);
    if (FResult.IndexPos() != 0 || primary.KeySize <= KeyRecordIDSize) return false;
    FKeySize = primary.KeySize;
    FCompared = uint32_t(primary.KeySize - KeyRecordIDSize);
    FRecordSize = size_t(FResult.RecordSize());
    return true;
  }

  void Add(const uint8_t* Row, TBulkRows* Bulk = nullptr) {
    std::memcpy(Slot(), Row, FRecordSize);
    Added(Bulk);
  }

  // The place of the next row in the batch, for the caller to build it there; Added takes
  // it in once it is built.
  // The buffers grow by doubling and keep their size between batches: a row costs no
  // clearing of its bytes (the row builder sets them all).
  uint8_t* Slot() { return FRows.Room((FCount + 1) * FRecordSize) + FCount * FRecordSize; }
  void Added(TBulkRows* Bulk = nullptr) {
    FResult.GetKeyValues(FRows.Data.get() + FCount * FRecordSize,
                         FKeys.Room((FCount + 1) * FKeySize) + FCount * FKeySize);
    ++FCount;
    if (FCount * (FRecordSize + FKeySize) >= kBatchBytes) Flush(Bulk);
  }

  // Bulk, when given: the rows go in without keys, the index is built when it closes.
  void Flush(TBulkRows* Bulk = nullptr) {
    const size_t count = FCount;
    if (count == 0) return;
    FCount = 0;
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = uint32_t(i);
    auto less = [&](uint32_t a, uint32_t b) {
      return FResult.CompareKeys(FKeys.data() + size_t(a) * FKeySize, FKeys.data() + size_t(b) * FKeySize,
                                 FCompared) < 0;
    };
    // Rows that came in their order (a join read along the ORDER BY's own key) need one
    // pass to tell, not a sort.
    bool ordered = true;
    for (size_t i = 1; i < count && ordered; ++i) ordered = !less(uint32_t(i), uint32_t(i - 1));
    if (!ordered) FResult.SortKeyImages(FKeys.data(), FKeySize, FCompared, count, order);
    if (Bulk != nullptr && Bulk->Bulk()) {
      // The keys were built with the primary index active (Usable): the bulk load takes them.
      // The rows are gathered from all over a batch far larger than the processor's caches,
      // and a bulk append costs little beside that: each row and key is asked for from
      // memory well before its turn, so that the misses overlap instead of adding up.
      constexpr size_t kBulkAhead = 16;
      for (size_t i = 0; i < count; ++i) {
        if (i + kBulkAhead < count) {
          const size_t ahead = order[i + kBulkAhead];
          const uint8_t* row = FRows.data() + ahead * FRecordSize;
          for (size_t line = 0; line < FRecordSize; line += 64) __builtin_prefetch(row + line);
          __builtin_prefetch(row + FRecordSize - 1);
          __builtin_prefetch(FKeys.data() + ahead * FKeySize);
          __builtin_prefetch(FKeys.data() + ahead * FKeySize + FKeySize - 1);
        }
        const size_t n = order[i];
        Bulk->Append(FRows.data() + n * FRecordSize, nullptr, FKeys.data() + n * FKeySize);
      }
    } else {
      TUnplacedAppends unplaced(FResult, count >= kUnplacedRows);
      // The rows are taken in key order from all over the batch: each one is asked for from
      // memory a few appends before it is needed.
      constexpr size_t kAhead = 4;
      for (size_t n = 0; n < count; ++n) {
        if (n + kAhead < count) {
          const uint8_t* ahead = FRows.data() + size_t(order[n + kAhead]) * FRecordSize;
          for (size_t line = 0; line < FRecordSize; line += 64) __builtin_prefetch(ahead + line);
        }
        FResult.AppendRecord(FRows.data() + size_t(order[n]) * FRecordSize, true, true, FSkipKeyChecks);
      }
    }
  }

 private:
  // The memory one batch may take (rows and their keys).
  static constexpr size_t kBatchBytes = size_t(16) << 20;
  // Switching the index twice costs more than placing the cursor on a handful of rows.
  static constexpr size_t kUnplacedRows = 256;

  // Bytes that grow by doubling, the new ones left as they come: every byte of a row or
  // key is written before it is read.
  struct TRawBytes {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    uint8_t* data() const { return Data.get(); }
    uint8_t* Room(size_t Needed) {
      if (Needed > Size) {
        const size_t size = std::max(Needed, std::max<size_t>(Size * 2, 4096));
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(size);
        if (Size > 0) std::memcpy(grown.get(), Data.get(), Size);
        Data = std::move(grown);
        Size = size;
      }
      return Data.get();
    }
  };

  TKOLVEXCursor& FResult;
  bool FSkipKeyChecks;
  size_t FKeySize = 0, FRecordSize = 0, FCount = 0;
  uint32_t FCompared = 0;
  TRawBytes FRows, FKeys;
};

}  // namespace

// Whether writing Value (not NULL) into Target, a column of the same type and size as the
// one it comes from, stores it unchanged: numbers, dates and times always; a text when it
// is not empty (stored as NULL), ends within its size, has no trailing blank the writer
// would trim and no case imposed.
bool StoredAsItIs(const TKOLVEXFieldDefinition& Target, const uint8_t* Value) {
  switch (Target.DataType) {
    case dtSmallInt: case dtInteger: case dtWord: case dtLargeInt: case dtFloat: case dtBCD:
    case dtDate: case dtTime: case dtTimeStamp:
      return true;
    case dtString:
      return StoredTextLength(Target, Value) > 0;
    default:
      return false;
  }
}

size_t StoredTextLength(const TKOLVEXFieldDefinition& Target, const uint8_t* Value) {
  if (Target.CharCase != ccNormal || Target.SubType == sdtWideString) return 0;
  const size_t length = strnlen(reinterpret_cast<const char*>(Value), Target.DataSize);
  const bool asItIs =
      length > 0 && length < Target.DataSize && (Value[length - 1] != ' ' || Target.SubType == sdtFixedChar);
  return asItIs ? length : 0;
}

namespace {

// The first N rows of an order no index of the source gives (TOP N): the best N so far
// kept in memory as a heap whose top is the worst of them, each candidate compared with
// that one only; the N rows go into the result once the scan is over, in key order. Rows
// of equal keys rank in the order they came, as their RecordIDs would rank them in the
// result: a later one never displaces an earlier one, and the order of appending keeps
// them in that order.
class TTopRows {
 public:
  TTopRows(TKOLVEXCursor& Result, int32_t Count, uint32_t Compared)
      : FResult(Result), FCount(size_t(std::max<int32_t>(Count, 0))), FCompared(Compared) {}

  // Whether the rows can wait: no BLOB column (its data lives outside the row), the
  // order's index active and the N rows within the memory one batch may take.
  bool Usable(const std::vector<std::unique_ptr<TKOLVEXResultField>>& Fields) {
    for (const auto& field : Fields)
      if (field->FResultDataType == dtBlob) return false;
    if (FResult.IsRemote() || FResult.IndexPos() != 0) return false;
    FKeySize = size_t(FResult.GetIndexDefinition(0).KeySize);
    FRecordSize = size_t(FResult.RecordSize());
    if (FKeySize == 0 || FRecordSize == 0) return false;
    return FCount <= kMaxBytes / (FRecordSize + FKeySize + sizeof(TEntry));
  }

  void Add(const uint8_t* Row) {
    if (FCount == 0) return;
    FKey.resize(FKeySize);
    FResult.GetKeyValues(Row, FKey.data());
    const uint64_t arrival = FArrived++;
    if (FEntries.size() < FCount) {
      const size_t slot = FEntries.size();
      FRows.insert(FRows.end(), Row, Row + FRecordSize);
      FEntries.push_back({std::move(FKey), arrival, slot});
      FKey = {};
      std::push_heap(FEntries.begin(), FEntries.end(), Less());
      return;
    }
    // An equal key came later than the worst kept row: it ranks after it.
    if (FResult.CompareKeys(FKey.data(), FEntries.front().Key.data(), FCompared) >= 0) return;
    std::pop_heap(FEntries.begin(), FEntries.end(), Less());
    TEntry& freed = FEntries.back();
    std::memcpy(FRows.data() + freed.Slot * FRecordSize, Row, FRecordSize);
    freed.Key.swap(FKey);
    freed.Arrival = arrival;
    std::push_heap(FEntries.begin(), FEntries.end(), Less());
  }

  // Whether N rows are kept and Row's key ranks after the worst of them in its first
  // Length bytes: the candidate whose Row that is can be passed over.
  bool RanksAfterWorst(const uint8_t* Row, uint32_t Length) {
    if (FCount == 0 || FEntries.size() < FCount) return false;
    FKey.resize(FKeySize);
    FResult.GetKeyValues(Row, FKey.data());
    return FResult.CompareKeys(FKey.data(), FEntries.front().Key.data(), Length) > 0;
  }

  // RanksAfterWorst for a candidate whose first ORDER BY column holds the stored Value, not
  // NULL, that the result column stores as it is: that column's part of the key is made
  // from Value alone, without the row's whole key or a probe row.
  bool ValueRanksAfterWorst(const uint8_t* Value, uint32_t Length) {
    if (FCount == 0 || FEntries.size() < FCount) return false;
    const TKOLVEXKeyLayout& layout = FResult.BTree().KeyLayout();
    if (layout.Segments.empty() || Length > layout.Segments.front().KeySize + 1u) return false;
    FKey.resize(FKeySize);
    FKey[0] = 1;
    FieldValueToKey(layout.Segments.front().Field, Value, FKey.data(), 0, layout.LocaleID, layout.CaseInsensitive);
    return FResult.CompareKeys(FKey.data(), FEntries.front().Key.data(), Length) > 0;
  }

  // The kept rows in key order (the earlier first among equal keys).
  void Flush(TBulkRows& Rows) {
    std::sort_heap(FEntries.begin(), FEntries.end(), Less());
    for (const TEntry& entry : FEntries) Rows.Append(FRows.data() + entry.Slot * FRecordSize);
    FEntries.clear();
    FRows.clear();
  }

 private:
  struct TEntry {
    std::vector<uint8_t> Key;
    uint64_t Arrival;
    size_t Slot;
  };
  struct TLess {
    const TKOLVEXCursor* Result;
    uint32_t Compared;
    bool operator()(const TEntry& A, const TEntry& B) const {
      const int c = Result->CompareKeys(A.Key.data(), B.Key.data(), Compared);
      return c != 0 ? c < 0 : A.Arrival < B.Arrival;
    }
  };
  TLess Less() const { return TLess{&FResult, FCompared}; }
  static constexpr size_t kMaxBytes = size_t(16) << 20;

  TKOLVEXCursor& FResult;
  size_t FCount;
  uint32_t FCompared;
  size_t FKeySize = 0, FRecordSize = 0;
  uint64_t FArrived = 0;
  std::vector<TEntry> FEntries;
  std::vector<uint8_t> FRows, FKey;
};

// The groups of a grouped result added up in memory while they fit, each row under the key
// the result's group index gives it (two rows share a group exactly when that index finds
// the one from the other), then appended in the order the groups began, as the rows would
// have been appended one by one: the same rows, the same RecordIDs, without a search and
// a rewrite in the table per source row.
class TGroupGatherer {
 public:
  TGroupGatherer(TKOLVEXCursor& Result, size_t MemoryBytes)
      : FResult(Result), FMemoryBytes(MemoryBytes), FGroups(TKeyLess{&Result, 0}), FKey(KeyBufferSize, 0) {}

  // Whether the groups can wait: no BLOB column (its data lives outside the row) and the
  // group index active.
  bool Usable(const std::vector<std::unique_ptr<TKOLVEXResultField>>& Fields) {
    for (const auto& field : Fields)
      if (field->FResultDataType == dtBlob) return false;
    if (FResult.IsRemote() || FResult.IndexPos() != 1) return false;
    const TKOLVEXIndexDefinition& index = FResult.GetIndexDefinition(1);
    // The part of the key a search for the group compares: all but the RecordID of a key
    // that is not unique.
    FCompared = index.KeyUnique ? uint32_t(index.KeySize) : uint32_t(std::max<int>(index.KeySize - int(KeyRecordIDSize), 0));
    if (FCompared == 0) return false;
    FGroups = TGroupMap(TKeyLess{&FResult, FCompared});
    FRecordSize = size_t(FResult.RecordSize());
    return true;
  }

  // The gathered row of Row's group, or nullptr.
  uint8_t* Find(const uint8_t* Row) {
    FResult.GetKeyValues(Row, FKey.data());
    // A key of the very bytes a group began with is that group: found by a hash of the
    // bytes. Only a key new in its bytes asks the index's comparison, which may find a
    // group whose key compares equal in other bytes (a text's case, say).
    FHash = HashOf(FKey.data());
    for (size_t slot = FHash & FMask; FSlots[slot] != 0; slot = (slot + 1) & FMask) {
      const size_t group = FSlots[slot] - 1;
      if (std::memcmp(FKeys.data() + group * FCompared, FKey.data(), FCompared) == 0)
        return FRows.data() + group * FRecordSize;
    }
    // Looked up by the bytes in place: a key copied for each source row costs an allocation.
    const auto found = FGroups.find(static_cast<const uint8_t*>(FKey.data()));
    return found == FGroups.end() ? nullptr : FRows.data() + found->second * FRecordSize;
  }

  // Row as a new group (its key is the one Find made last); false when memory is spent.
  bool Add(const uint8_t* Row) {
    const size_t groups = FGroups.size();
    if (FRows.size() + FRecordSize + (groups + 1) * (FCompared + 64) > FMemoryBytes) return false;
    FGroups.emplace(std::vector<uint8_t>(FKey.begin(), FKey.begin() + FCompared), groups);
    FRows.insert(FRows.end(), Row, Row + FRecordSize);
    FKeys.insert(FKeys.end(), FKey.begin(), FKey.begin() + FCompared);
    if ((groups + 1) * 2 > FSlots.size()) {
      Rehash(FSlots.size() * 2);
    } else {
      Place(FHash, groups);
    }
    return true;
  }

  // Each gathered row, in the order the groups began.
  template <typename TVisit>
  void ForEachRow(TVisit Visit) {
    for (size_t at = 0; at + FRecordSize <= FRows.size() && FRecordSize > 0; at += FRecordSize)
      Visit(FRows.data() + at);
  }

  // The groups are told apart by the group index already: they go in in bulk, that index
  // and the primary one built once afterwards.
  void Flush(bool SkipKeyChecks) {
    {
      TBulkRows rows(FResult, true, SkipKeyChecks);
      for (size_t at = 0; at + FRecordSize <= FRows.size() && FRecordSize > 0; at += FRecordSize)
        rows.Append(FRows.data() + at);
      rows.Close();
    }
    FRows.clear();
    FGroups.clear();
    FKeys.clear();
    Rehash(FSlots.size());
  }

 private:
  uint64_t HashOf(const uint8_t* Key) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ FCompared;
    size_t at = 0;
    for (; at + 8 <= FCompared; at += 8) {
      uint64_t word;
      std::memcpy(&word, Key + at, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    for (; at < FCompared; ++at) h = (h ^ Key[at]) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }
  void Place(uint64_t Hash, size_t Group) {
    size_t slot = Hash & FMask;
    while (FSlots[slot] != 0) slot = (slot + 1) & FMask;
    FSlots[slot] = uint32_t(Group + 1);
  }
  void Rehash(size_t Slots) {
    FSlots.assign(Slots, 0);
    FMask = Slots - 1;
    for (size_t group = 0; group * FCompared < FKeys.size(); ++group) Place(HashOf(FKeys.data() + group * FCompared), group);
  }

  struct TKeyLess {
    using is_transparent = void;
    TKOLVEXCursor* Result;
    uint32_t Length;
    bool operator()(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) const {
      return Result->CompareKeys(A.data(), B.data(), Length) < 0;
    }
    bool operator()(const std::vector<uint8_t>& A, const uint8_t* B) const {
      return Result->CompareKeys(A.data(), B, Length) < 0;
    }
    bool operator()(const uint8_t* A, const std::vector<uint8_t>& B) const {
      return Result->CompareKeys(A, B.data(), Length) < 0;
    }
  };
  using TGroupMap = std::map<std::vector<uint8_t>, size_t, TKeyLess>;

  TKOLVEXCursor& FResult;
  size_t FMemoryBytes;
  TGroupMap FGroups;
  std::vector<uint8_t> FKey, FRows;
  uint32_t FCompared = 0;
  size_t FRecordSize = 0;
  // The groups' first keys one after the other (FCompared bytes each), and an open
  // addressing table over them (a power of two long, at most half full): group + 1, 0 free.
  std::vector<uint8_t> FKeys;
  std::vector<uint32_t> FSlots = std::vector<uint32_t>(64, 0);
  size_t FMask = 63;
  uint64_t FHash = 0;  // of the key Find made last
};

}  // namespace

namespace {

// The row BuildRow makes of a record of the driving table, for a result whose columns are
// all its stored columns as they lie (CopyStoredValue) or in planned arithmetic
// (ArithmeticValue), with no defaults and no computed fields to fill in: each column put
// in place by the copy worked out for it once.
class TRecordRowPlan {
 public:
  bool Plan(const std::vector<std::unique_ptr<TKOLVEXResultField>>& Fields,
            const std::vector<TKOLVEXQueryManager::TColumnCopy>& Copies, TKOLVEXCursor& Result) {
    FSteps.clear();
    if (Result.HasDefaultValues() || Result.HasExpressionFields() || Result.IsRemote()) return false;
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TKOLVEXQueryManager::TColumnCopy& copy = Copies[i];
      if (!Fields[i]->FIsExpression && !copy.Stored) return false;
      FSteps.push_back({&copy, Fields[i].get()});
    }
    return true;
  }

  // False where a column must be written the long way (BuildRow serves).
  bool Build(uint8_t* Row, const uint8_t* Record) const {
    for (const TStep& step : FSteps) {
      const TKOLVEXQueryManager::TColumnCopy& copy = *step.Copy;
      if (step.Field->FIsExpression)
        ArithmeticValue(copy, Row, Record);
      else if (!CopyStoredValue(*copy.Result, *step.Field, *copy.Source, Record, Row))
        return false;
    }
    return true;
  }

 private:
  struct TStep {
    const TKOLVEXQueryManager::TColumnCopy* Copy;
    const TKOLVEXResultField* Field;
  };
  std::vector<TStep> FSteps;
};

}  // namespace

bool TKOLVEXQueryManager::GeneratePlainRows() {
  TKOLVEXCursor& result = *FResultCursor;
  TKOLVEXSourceTable& driver = *MasterSourceTable();
  result.SetIndexPos(0);
  const bool keepIDs = IsAutoPrimaryIndex(result.GetIndexDefinition(0)) && FSourceTables.size() == 1;
  result.SetSuppressRecordIDs(keepIDs);
  // Each unique key of the result ends in the RecordID the append hands out, so no row
  // can collide: searching the index for one before each append would only cost.
  const bool freshKeys = !keepIDs && UniqueKeysEndInRecordID(result);
  if (FOrderByExistingIndex) driver.FCursor->SetIndexPos(FOrderByIndexPos);
  TKOLVEXRowBuffer row(result.RecordSize());
  const bool appendAll = FTopRows < 0 || !FMergeQueries.empty() || FOrderByExistingIndex;
  // Rows of an ORDER BY no index gives come in any order: appended as they come, each
  // goes to a random place of the result's index and the rows read back in key order lie
  // all over the file. Appended in key order (a batch at a time), the index grows at its
  // end and the records lie in the order they are read.
  TSortedAppender sorted(result, freshKeys);
  const bool sortFirst = appendAll && FOrderedResult && !FOrderByExistingIndex && !keepIDs && freshKeys &&
                         !FHasBlobExpressions && sorted.Usable(FResultFields);
  TTopRows top(result, FTopRows, result.SearchCompareLength(int32_t(FOrderByFields.size()), 0));
  const bool topInMemory = !appendAll && !keepIDs && freshKeys && !FHasBlobExpressions && top.Usable(FResultFields);
  // With N rows kept, a candidate whose first ORDER BY column (a column of the source as it
  // is) already ranks after the worst of them is passed over before its row is built.
  size_t firstOrder = FResultFields.size();
  uint32_t firstLength = 0;
  TKOLVEXRowBuffer probe(result.RecordSize());
  if (topInMemory && !FOrderByFields.empty()) {
    PlanColumnCopies();
    for (size_t i = 0; i < FResultFields.size(); ++i)
      if (FResultFields[i]->FResultNum == FOrderByFields.front()->FFieldNum && FColumnCopies[i].Direct &&
          FResultFields[i]->FCalculationType == rcNone)
        firstOrder = i;
    firstLength = result.SearchCompareLength(1, 0);
    if (firstLength == 0) firstOrder = FResultFields.size();
    result.InitRecord(probe.data());
  }
  // The rows an INSERT reads once go to memory rather than into the result table (while
  // they fit), in the order of the result's first index.
  FMemoryRows.clear();
  FRowsInMemory = appendAll && !FOrderedResult && !FHasBlobExpressions && FMergeQueries.empty() &&
                  FSubSelectType == stInsertSelect && FParentQuery != nullptr &&
                  FParentQuery->FQueryType == qtInsert && !result.IsRemote() && result.IndexPos() == 0 &&
                  std::none_of(FResultFields.begin(), FResultFields.end(),
                               [](const auto& f) { return f->FResultDataType == dtBlob; });
  const size_t rowSize = size_t(result.RecordSize());
  // Rows that no key of the result can refuse (fresh RecordIDs ending every unique key, or
  // the driver's own distinct IDs) and that nothing looks up while they come go in bulk.
  bool completed = false;
  try {
    TBulkRows bulk(result, (appendAll && (freshKeys || keepIDs)) || topInMemory, freshKeys);
    // Past the memory allowed, the rows so far and the rest go to the table after all.
    auto spill = [&] {
      FRowsInMemory = false;
      for (size_t at = 0; at + rowSize <= FMemoryRows.size(); at += rowSize) bulk.Append(FMemoryRows.data() + at);
      std::vector<uint8_t>().swap(FMemoryRows);
    };
    // The rows an INSERT keeps in memory (or appends once past it), built from the
    // driver's records straight from its walk's runs, a batch at a time.
    size_t recordBytes = 0;
    const bool fromRecords = FRowsInMemory && appendAll && !sortFirst && !topInMemory &&
                             firstOrder == FResultFields.size() && RowsFromRecordsPlanned(driver, recordBytes);
    TRecordRowPlan plan;
    const bool planned = fromRecords && plan.Plan(FResultFields, FColumnCopies, result);
    auto rowsFromRecords = [&](const uint8_t* const* Records, int32_t Count) {
      for (int32_t r = 0; r < Count; ++r) {
        if (FRowsInMemory && FMemoryRows.size() + rowSize > FInsertRowsMemoryBytes) spill();
        uint8_t* built = row.data();
        if (FRowsInMemory) {
          FMemoryRows.resize(FMemoryRows.size() + rowSize);  // zeros
          built = FMemoryRows.data() + FMemoryRows.size() - rowSize;
        } else if (planned) {
          std::memset(built, 0, rowSize);
        }
        if (!planned || !plan.Build(built, Records[r])) BuildRow(built, Records[r]);
        if (keepIDs) SetRecordID(built, GetRecordID(Records[r]));
        if (!FRowsInMemory) bulk.Append(built);
      }
    };
    auto step = [&] {
      if (firstOrder < FResultFields.size()) {
        const TKOLVEXResultField& field = *FResultFields[firstOrder];
        const TKOLVEXFieldDefinition& source = *FColumnCopies[firstOrder].Source;
        const uint8_t* record = field.FSourceTable->CurRecordBuffer();
        const uint8_t* value = IsFieldBlank(record, source) ? nullptr : FieldValuePtr(record, source);
        if (value != nullptr && StoredAsItIs(*FColumnCopies[firstOrder].Result, value)) {
          if (top.ValueRanksAfterWorst(value, firstLength)) return;
        } else {
          result.PutField(field.FResultNum, probe.data(), value);
          if (top.RanksAfterWorst(probe.data(), firstLength)) return;
        }
      }
      if (sortFirst && !FRowsInMemory) {
        // Built where the batch keeps it, not copied there.
        BuildRow(sorted.Slot());
        sorted.Added(&bulk);
        return;
      }
      BuildRow(row.data());
      if (keepIDs) SetRecordID(row.data(), GetRecordID(driver.CurRecordBuffer()));
      if (FRowsInMemory && FMemoryRows.size() + rowSize > FInsertRowsMemoryBytes) spill();
      if (FRowsInMemory)
        FMemoryRows.insert(FMemoryRows.end(), row.data(), row.data() + rowSize);
      else if (sortFirst)
        sorted.Add(row.data(), &bulk);
      else if (appendAll)
        bulk.Append(row.data());
      else if (topInMemory)
        top.Add(row.data());
      else
        KeepTopRows(row.data());
    };
    completed = fromRecords ? ForEachCandidate(step, rowsFromRecords, recordBytes) : ForEachCandidate(step);
    sorted.Flush(&bulk);
    if (topInMemory) top.Flush(bulk);
    bulk.Close();
    if (FRowsInMemory) OrderMemoryRows();
  } catch (...) {
    FRowsInMemory = false;
    std::vector<uint8_t>().swap(FMemoryRows);
    result.SetSuppressRecordIDs(false);
    throw;
  }
  result.SetSuppressRecordIDs(false);
  if (FOrderByExistingIndex) driver.FCursor->SetIndexPos(PhysicalOrderPosition);
  return completed;
}

// The rows kept in memory put in the order the result's first index would read them: by
// its key, the rows of equal keys in the order they came (as the RecordIDs handed out in
// that order, or the driver's own kept ones, rank them).
void TKOLVEXQueryManager::OrderMemoryRows() {
  TKOLVEXCursor& result = *FResultCursor;
  const size_t rowSize = size_t(result.RecordSize());
  const size_t keySize = size_t(result.GetIndexDefinition(0).KeySize);
  const size_t count = rowSize == 0 ? 0 : FMemoryRows.size() / rowSize;
  if (count < 2 || keySize == 0) return;
  // Under the automatic index on the RecordID alone, rows whose RecordIDs rise are in its
  // order already: told from the IDs themselves, without a key for every row.
  const TKOLVEXIndexDefinition& primary = result.GetIndexDefinition(0);
  if (IsAutoPrimaryIndex(primary) && !primary.KeyDescendingFields[0]) {
    bool rising = true;
    for (size_t n = 1; n < count && rising; ++n)
      rising = GetRecordID(FMemoryRows.data() + (n - 1) * rowSize) < GetRecordID(FMemoryRows.data() + n * rowSize);
    if (rising) return;
  }
  std::vector<uint8_t> keys(count * keySize);
  bool ordered = true;
  for (size_t n = 0; n < count; ++n) {
    result.GetKeyValues(FMemoryRows.data() + n * rowSize, keys.data() + n * keySize);
    if (n > 0 && ordered &&
        result.CompareKeys(keys.data() + (n - 1) * keySize, keys.data() + n * keySize, uint32_t(keySize)) > 0)
      ordered = false;
  }
  if (ordered) return;
  std::vector<uint32_t> order(count);
  for (size_t n = 0; n < count; ++n) order[n] = uint32_t(n);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return result.CompareKeys(keys.data() + a * keySize, keys.data() + b * keySize, uint32_t(keySize)) < 0;
  });
  std::vector<uint8_t> rows(FMemoryRows.size());
  for (size_t n = 0; n < count; ++n)
    std::memcpy(rows.data() + n * rowSize, FMemoryRows.data() + size_t(order[n]) * rowSize, rowSize);
  FMemoryRows.swap(rows);
}

bool TKOLVEXQueryManager::GenerateDistinctRows() {
  TKOLVEXCursor& result = *FResultCursor;
  TKOLVEXSourceTable& driver = *MasterSourceTable();
  result.SetIndexPos(1);
  if (FOrderByExistingIndex) driver.FCursor->SetIndexPos(FOrderByIndexPos);
  TKOLVEXRowBuffer row(result.RecordSize());
  // Each unique key of the result ends in a fresh RecordID: the rows whose hashes were
  // not seen yet go in in bulk, told apart by those hashes in memory rather than by a
  // search of the "Distinct" index for every row.
  TBulkRows bulk(result, UniqueKeysEndInRecordID(result), true);
  std::set<std::array<uint8_t, 16>> seen;
  const bool completed = ForEachCandidate([&] {
    BuildRow(row.data());
    const TMD5Digest hash = result.CalcRecordHash(row.data());
    TKOLVEXCursor::PutRecordHash(row.data(), hash);
    if (bulk.Bulk()) {
      std::array<uint8_t, 16> bytes;
      MD5DigestToBytes(hash, bytes.data());
      if (seen.insert(bytes).second) bulk.Append(row.data(), &hash);
    } else if (!result.ExactFind(row.data(), nullptr)) {
      result.AppendRecord(row.data());
    }
  });
  bulk.Close();
  if (FOrderByExistingIndex) driver.FCursor->SetIndexPos(PhysicalOrderPosition);
  if (completed) DeleteRowsBeyondTop();
  result.SetIndexPos(0);
  return completed;
}

bool TKOLVEXQueryManager::GenerateGroupedRows() {
  TKOLVEXCursor& result = *FResultCursor;
  result.SetIndexPos(1);
  TKOLVEXRowBuffer row(result.RecordSize()), group(result.RecordSize());
  // A group row keeps its RecordID when its sums change, and a new one gets a fresh one:
  // with every unique key ending in it, no key check can fail.
  const bool freshKeys = !result.SuppressRecordIDs() && UniqueKeysEndInRecordID(result);
  TGroupGatherer gathered(result, FGroupMemoryBytes);
  bool inMemory = gathered.Usable(FResultFields);
  const bool completed = ForEachCandidate([&] {
    BuildRow(row.data());
    if (inMemory) {
      if (uint8_t* known = gathered.Find(row.data())) {
        AccumulateRow(row.data(), known);
        return;
      }
      if (gathered.Add(row.data())) return;
      // Too many groups to hold: those so far go to the table, and the rest of the run
      // adds up there.
      gathered.Flush(freshKeys);
      inMemory = false;
    }
    if (result.ExactFind(row.data(), nullptr) && result.GetCurrentRecord(group.data(), true) == 0) {
      AccumulateRow(row.data(), group.data());
      result.ModifyRecord(group.data(), true, true, freshKeys);
    } else {
      result.AppendRecord(row.data(), true, true, freshKeys);
    }
  });
  const bool finish = FHasAggregateCalcs || FHasRunSums || FHasAvgs || FHasStdDevs ||
                      FHavingExpressionTokens != nullptr;
  bool hasCounts = false;
  for (const auto& field : FResultFields) hasCounts = hasCounts || field->FCalculationType == rcCount;
  auto finishGroup = [&](uint8_t* Group) {
    FinishAverages(Group);
    // A group whose values were all NULL still counts 0 of them.
    for (const auto& field : FResultFields) {
      uint8_t count[4] = {};
      if (field->FCalculationType == rcCount && !GetResultValue(field->FResultNum, Group, count))
        result.PutField(field->FResultNum, Group, count);
    }
    EvaluateAggregateExpressions(Group);
  };
  // Groups still in memory are finished there before they go in, rather than rewritten in
  // the table afterwards; not where running sums come first, which go by the result's order.
  bool finished = false;
  if (inMemory) {
    if (completed && (finish || hasCounts) && !FHasRunSums) {
      gathered.ForEachRow(finishGroup);
      finished = true;
    }
    gathered.Flush(freshKeys);
  }
  if (!completed) return false;
  if (FHasRunSums) {
    result.SetIndexPos(0);
    TKOLVEXRowBuffer carry(result.RecordSize());
    result.InitRecord(carry.data());
    bool first = true;
    result.SetToBegin();
    while (result.GetNextRecord(group.data()) == 0) {
      result.GetCurrentRecord(group.data(), true);
      if (first)
        RunSumStart(group.data(), carry.data());
      else
        RunSumNext(group.data(), carry.data());
      first = false;
      result.ModifyRecord(group.data());
    }
  }
  if ((finish || hasCounts) && !finished) {
    result.SetIndexPos(1);
    result.SetToBegin();
    while (result.GetNextRecord(group.data()) == 0) {
      result.GetCurrentRecord(group.data(), true);
      finishGroup(group.data());
      result.ModifyRecord(group.data());
    }
  }
  if (FHavingExpressionTokens != nullptr) {
    result.SetToBegin();
    while (result.GetNextRecord(group.data()) == 0) {
      ExpressionEvaluate(FHavingExpressionTokens.get(), group.data(), this, &EvaluateResultField, FLocaleID);
      if (FHavingExpressionTokens->FIsNull || ReadWord(FHavingExpressionTokens->FValue) == 0)
        result.DeleteRecord(group.data());
    }
  }
  result.SetIndexPos(0);
  DeleteRowsBeyondTop();
  return true;
}

namespace {

// The aggregates of an ungrouped row added up from the bytes of a batch of records, each
// running value held in a register for the batch: what AddSourceValue adds, record by
// record, with the same wrap of whole numbers, the same rounding of each float sum and the
// same errors. Counts, whole-number and float sums, extremes of numbers.
class TRecordAdder {
 public:
  // False when a column is of another kind (AddSourceValue adds then).
  bool Plan(const std::vector<std::unique_ptr<TKOLVEXResultField>>& Fields,
            const std::vector<TKOLVEXQueryManager::TColumnCopy>& Copies) {
    FColumns.clear();
    for (size_t i = 0; i < Fields.size(); ++i) {
      const TKOLVEXQueryManager::TColumnCopy& copy = Copies[i];
      if (!copy.Adds) continue;
      const TKOLVEXResultField& field = *Fields[i];
      TColumn c;
      c.Source = copy.Source;
      c.Result = copy.Result;
      c.SourceType = copy.Source->DataType;
      c.ResultType = copy.Result->DataType;
      switch (field.FCalculationType) {
        case rcCount:
          c.Kind = field.FCountAll ? kCountAll : kCount;
          break;
        case rcSum:
          if (c.ResultType == dtFloat || c.ResultType == dtTimeStamp)
            c.Kind = kSumFloat;
          else if (c.ResultType == dtLargeInt)
            c.Kind = kSumWhole64;
          else if (c.ResultType == dtInteger || c.ResultType == dtDate || c.ResultType == dtTime)
            c.Kind = kSumWhole32;
          else
            return false;
          break;
        case rcMin:
        case rcMax:
          c.Min = field.FCalculationType == rcMin;
          if (c.ResultType == dtFloat || c.ResultType == dtTimeStamp)
            c.Kind = kExtremeFloat;
          else if (Whole(c.ResultType))
            c.Kind = kExtremeWhole;
          else
            return false;
          break;
        default:
          return false;
      }
      if (c.Kind != kCountAll && c.Kind != kCount && !Whole(c.SourceType) && c.SourceType != dtFloat &&
          c.SourceType != dtTimeStamp)
        return false;
      FColumns.push_back(c);
    }
    return !FColumns.empty();
  }

  void Load(const uint8_t* Row) {
    for (TColumn& c : FColumns) {
      c.Has = !IsFieldBlank(Row, *c.Result);
      const uint8_t* value = FieldValuePtr(Row, *c.Result);
      if (c.Kind == kSumFloat || c.Kind == kExtremeFloat)
        std::memcpy(&c.Float, value, 8);
      else if (c.Kind == kCount || c.Kind == kCountAll)
        c.Whole = ReadInteger(value);
      else
        c.Whole = ReadWholeValue(c.ResultType, value);
    }
  }

  void Store(uint8_t* Row) const {
    for (const TColumn& c : FColumns) {
      if (!c.Has) continue;
      uint8_t* value = FieldValuePtr(Row, *c.Result);
      if (c.Kind == kSumFloat || c.Kind == kExtremeFloat)
        std::memcpy(value, &c.Float, 8);
      else if (c.Kind == kCount || c.Kind == kCountAll)
        WriteInteger(value, int32_t(c.Whole));
      else
        WriteAs(c.ResultType, value, c.Whole);
      SetFieldBlank(Row, *c.Result, false);
    }
  }

  void Add(const uint8_t* Record) {
    for (TColumn& c : FColumns) {
      if (c.Kind == kCountAll) {
        c.Whole = int32_t(uint32_t(c.Whole) + 1u);
        c.Has = true;
        continue;
      }
      if (IsFieldBlank(Record, *c.Source)) continue;
      const uint8_t* value = FieldValuePtr(Record, *c.Source);
      switch (c.Kind) {
        case kCount:
          c.Whole = int32_t(uint32_t(c.Whole) + 1u);
          break;
        case kSumWhole32:
          c.Whole = int32_t(uint32_t(c.Whole) + uint32_t(ReadWholeValue(c.SourceType, value)));
          break;
        case kSumWhole64:
          c.Whole = int64_t(uint64_t(c.Whole) + uint64_t(ReadWholeValue(c.SourceType, value)));
          break;
        case kSumFloat: {
          double v;
          std::memcpy(&v, value, 8);
          const long double sum = static_cast<long double>(c.Float) + v;
          const double d = static_cast<double>(sum);
          if (std::isnan(sum) || !std::isfinite(d)) {
            uint8_t out[8];
            WriteFloat(out, sum);  // raises the evaluator's error
          }
          c.Float = d;
          break;
        }
        case kExtremeWhole: {
          const int64_t v = ReadWholeValue(c.SourceType, value);
          if (!c.Has || (c.Min ? v < c.Whole : v > c.Whole)) c.Whole = v;
          break;
        }
        case kExtremeFloat: {
          double v;
          std::memcpy(&v, value, 8);
          const int order = (v > c.Float) - (v < c.Float);
          if (!c.Has || (c.Min ? order < 0 : order > 0)) c.Float = v;
          break;
        }
        default:
          break;
      }
      c.Has = true;
    }
  }

 private:
  enum TKind : uint8_t { kCount, kCountAll, kSumWhole32, kSumWhole64, kSumFloat, kExtremeWhole, kExtremeFloat };
  struct TColumn {
    const TKOLVEXFieldDefinition* Source = nullptr;
    const TKOLVEXFieldDefinition* Result = nullptr;
    TKind Kind = kCount;
    uint8_t SourceType = 0, ResultType = 0;
    bool Min = false, Has = false;
    int64_t Whole = 0;
    double Float = 0;
  };
  static bool Whole(uint8_t Type) {
    switch (Type) {
      case dtSmallInt: case dtWord: case dtInteger: case dtDate: case dtTime: case dtLargeInt: return true;
      default: return false;
    }
  }
  static void WriteAs(uint8_t Type, uint8_t* Value, int64_t V) {
    switch (Type) {
      case dtSmallInt: WriteSmallInt(Value, int16_t(V)); break;
      case dtWord: WriteWord(Value, uint16_t(V)); break;
      case dtLargeInt: WriteLargeInt(Value, V); break;
      default: WriteInteger(Value, int32_t(V)); break;
    }
  }
  std::vector<TColumn> FColumns;
};

}  // namespace

bool TKOLVEXQueryManager::GenerateSingleRow() {
  TKOLVEXCursor& result = *FResultCursor;
  TKOLVEXSourceTable& driver = *MasterSourceTable();
  result.SetIndexPos(0);
  TKOLVEXRowBuffer row(result.RecordSize()), scratch(result.RecordSize());
  result.InitRecord(row.data());
  bool completed = true;
  if (FSimpleFunctionResult) {
    const TKOLVEXResultField& field = *FResultFields.front();
    if (field.FCalculationType == rcCount) {
      uint8_t count[4];
      WriteInteger(count, driver.FCursor->RecordCount());
      result.PutField(field.FResultNum, row.data(), count);
    } else {
      TKOLVEXCursor& cursor = *driver.FCursor;
      cursor.SetIndexPos(FSimpleFunctionIndexPos);
      const bool descending = cursor.GetIndexDefinition(FSimpleFunctionIndexPos).KeyDescendingFields[0];
      const bool fromFirst = (field.FCalculationType == rcMin) != descending;
      const TKOLVEXFieldDefinition& source = *cursor.GetPhysicalFieldDefinitionByPos(field.FFieldNum);
      try {
        for (bool found = fromFirst ? driver.FirstRecord() : driver.LastRecord(); found;
             found = fromFirst ? driver.NextRecord() : driver.PriorRecord()) {
          if (IsFieldBlank(driver.CurRecordBuffer(), source)) continue;
          BuildRow(row.data());
          break;
        }
      } catch (...) {
        cursor.SetIndexPos(PhysicalOrderPosition);
        throw;
      }
      cursor.SetIndexPos(PhysicalOrderPosition);
    }
    if (FLastProgress != 100) ReportProgress(100);
  } else {
    bool first = true;
    // Without expressions or BLOBs, and with every aggregate one that adds its source value
    // in place, the rows after the first add straight from their records: no row is built.
    bool direct = !FHasExpressions && !FHasBlobFields && !FResultFields.empty();
    // Where every added value is a stored column of the driving table, the rows after the
    // first add straight from the records of its walk's runs (the bytes of the record
    // number, which the cursor fills in, are not stored).
    bool fromRecords = direct;
    size_t recordBytes = 0;
    if (direct) {
      PlanColumnCopies();
      for (size_t i = 0; i < FResultFields.size() && direct; ++i)
        direct = FResultFields[i]->FCalculationType == rcNone ? !FResultFields[i]->FIsExpression
                                                              : FColumnCopies[i].Adds;
      for (size_t i = 0; i < FResultFields.size() && direct && fromRecords; ++i) {
        const TColumnCopy& copy = FColumnCopies[i];
        if (!copy.Adds) continue;
        // A count reads no value of a system field (never blank).
        fromRecords = FResultFields[i]->FSourceTable == &driver && !copy.Source->ExpressionField &&
                      (!copy.Source->IsSystemField() || FResultFields[i]->FCalculationType == rcCount);
        recordBytes = std::max(recordBytes, size_t(copy.Source->Offset) + 1 + copy.Source->DataSize);
      }
    }
    // Record: the driving table's record the values come from. The adder keeps its running
    // values from one record of a batch to the next; the row holds them between batches.
    TRecordAdder adder;
    const bool planned = fromRecords && adder.Plan(FResultFields, FColumnCopies);
    auto addRecords = [&](const uint8_t* const* Records, int32_t Count) {
      if (planned) {
        adder.Load(row.data());
        for (int32_t r = 0; r < Count; ++r) adder.Add(Records[r]);
        adder.Store(row.data());
        return;
      }
      for (int32_t r = 0; r < Count; ++r)
        for (size_t i = 0; i < FResultFields.size(); ++i)
          if (FColumnCopies[i].Adds) AddSourceValue(*FResultFields[i], FColumnCopies[i], row.data(), Records[r]);
    };
    auto step = [&] {
      if (first) {
        BuildRow(row.data());
        first = false;
      } else if (direct) {
        // Each value from the current record of its own table.
        for (size_t i = 0; i < FResultFields.size(); ++i)
          if (FColumnCopies[i].Adds)
            AddSourceValue(*FResultFields[i], FColumnCopies[i], row.data(), FResultFields[i]->FSourceTable->CurRecordBuffer());
      } else {
        BuildRow(scratch.data());
        AccumulateRow(scratch.data(), row.data());
      }
    };
    completed = direct && fromRecords ? ForEachCandidate(step, addRecords, recordBytes) : ForEachCandidate(step);
    if (!completed) return false;
  }
  FinishAverages(row.data());
  uint8_t zero[4] = {};
  for (const auto& field : FResultFields)
    if (field->FCalculationType == rcCount && !GetResultValue(field->FResultNum, row.data(), zero)) {
      WriteInteger(zero, 0);
      result.PutField(field->FResultNum, row.data(), zero);
    }
  EvaluateAggregateExpressions(row.data());
  result.AppendRecord(row.data());
  return completed;
}

void TKOLVEXQueryManager::GenerateIdentityRow() {
  TKOLVEXCursor& result = *FResultCursor;
  TKOLVEXRowBuffer row(result.RecordSize());
  result.InitRecord(row.data());
  uint8_t value[4];
  WriteInteger(value, SessionManager()->SessionLastAutoInc());
  result.PutField(1, row.data(), value);
  result.AppendRecord(row.data());
}

void TKOLVEXQueryManager::SaveResultToTable(const std::string& NewDatabaseName,
                                            const std::string& NewTableName, bool SendProgress) {
  TKOLVEXCursor* source = FInPlaceResult ? MasterSourceTable()->FCursor.get() : FResultCursor;
  if (source == nullptr) ExecuteError("Internal error: statement has no result to save");
  source->SetProgressCallback(this, &ForwardProgress);
  source->Structure().CopyTable(NewDatabaseName, NewTableName, true, SendProgress, true);
}

}  // namespace kolvex
