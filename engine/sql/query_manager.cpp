// The query manager's life: defaults, the order in which it frees what it owns, its
// sub-queries and merge queries, and the small checks the parser asks of it.
#include "engine/sql/query_manager.h"

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_swap.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

TKOLVEXQueryManager::TKOLVEXQueryManager(TKOLVEXStatementManager* Owner)
    : FStatementManager(Owner) {}

TKOLVEXQueryManager::~TKOLVEXQueryManager() {
  FFields.reset();
  FTransactionTables.reset();
  FStopWords.clear();
  // Joins drop their filters from their targets' cursors while every cursor is still open.
  for (auto& table : FSourceTables) table->FJoins.clear();
  FSourceTables.clear();
  FExtraTables.clear();
  FLastSmallestTable.clear();
  FJoinExpressions.clear();
  // A build still under way goes while its database is open.
  if (!FIntoTableName.empty() && FResultCursor != nullptr) AbandonIntoTable();
  // An in-place result is the source table's own cursor, freed with it above.
  FResultCursor = nullptr;
  if (FOwnedResultCursor != nullptr) {
    try {
      FOwnedResultCursor->CloseCursor(true);
    } catch (...) {
    }
    FOwnedResultCursor.reset();
  }
  if (FResultDatabaseManager != nullptr) {
    if (SessionManager() != nullptr) {
      try {
        SessionManager()->CloseDatabase(FResultDatabaseManager, false);
      } catch (...) {
      }
    }
    FResultDatabaseManager = nullptr;
  }
  FHiddenResultFields.clear();
  FHiddenFieldStore.clear();
  FResultFields.clear();
  FUpdateFields.clear();
  FUpdateValues.clear();
  FCreateFields.clear();
  FCreateIndexes.clear();
  FCreateTextIndex.reset();
  FFieldDefinitions.clear();
  FFieldCount = 0;
  FIndexDefinitions.clear();
  FIndexCount = 0;
  FOrderByFields.clear();
  FGroupByFields.clear();
  FWhereExpressionTokens.reset();
  FHavingExpressionTokens.reset();
  FScanExpressionTokens.reset();
  FTempScanExpressionTokens.reset();
  FSubQueries.clear();
  FMergeQueries.clear();
}

void TKOLVEXQueryManager::AddSubQuery(std::unique_ptr<TKOLVEXExprQuery> NewSubQuery) {
  // Every query of a statement is made by the statement (CreateQuery), so the object is
  // a query manager; anything else is refused rather than kept under a false type.
  auto* query = dynamic_cast<TKOLVEXQueryManager*>(NewSubQuery.get());
  if (query == nullptr) ExecuteError("Internal error: sub-query of an unknown kind");
  NewSubQuery.release();
  FSubQueries.emplace_back(query);
}

void TKOLVEXQueryManager::PrepareSubSelect() {
  FWantLiveResult = true;
  FSubSelectType = stSubSelect;
}

void TKOLVEXQueryManager::AddMergeQuery(std::unique_ptr<TKOLVEXQueryManager> NewMergeQuery) {
  FMergeQueries.push_back(std::move(NewMergeQuery));
}

void TKOLVEXQueryManager::ExecuteError(const std::string& ErrorMessage) {
  FStatementManager->ExecuteError(ErrorMessage);
}

TKOLVEXDatabaseManager* TKOLVEXQueryManager::DatabaseManager() const {
  return FStatementManager != nullptr ? FStatementManager->DatabaseManager() : nullptr;
}

TKOLVEXSessionManager* TKOLVEXQueryManager::SessionManager() const {
  return FStatementManager != nullptr ? FStatementManager->SessionManager() : nullptr;
}

TKOLVEXExprParser& TKOLVEXQueryManager::Parser() const {
  return *FStatementManager->FExpressionParser;
}

TKOLVEXExprVerifier& TKOLVEXQueryManager::Verifier() const {
  return *FStatementManager->FExpressionVerifier;
}

void TKOLVEXQueryManager::CheckDuplicateAlias(const TKOLVEXSourceTable* Table) {
  for (const auto& other : FSourceTables) {
    if (other.get() != Table && CompareNames(other->FAliasName, Table->FAliasName) == 0)
      Verifier().GeneralError(Table->FLine, Table->FColumn,
                              "Duplicate table or table correlation name " + Table->FAliasName);
  }
}

bool QueryTypeRight(uint8_t QueryType, TDatabaseRight& Right) {
  static constexpr TDatabaseRight kRights[] = {
      drRead,     drInsert,   drUpdate,   drDelete,   drCreate, drAlter,  drDelete,  drMaintain,
      drRead,     drInsert,   drMaintain, drMaintain, drMaintain, drDrop, drRename, drCreate,
      drDrop};
  if (QueryType >= qtSelect && QueryType <= qtDropIndex) {
    Right = kRights[QueryType - 1];
    return true;
  }
  if (QueryType == qtBackup) {
    Right = drBackup;
    return true;
  }
  if (QueryType == qtRestore) {
    Right = drRestore;
    return true;
  }
  return false;
}

}  // namespace kolvex
