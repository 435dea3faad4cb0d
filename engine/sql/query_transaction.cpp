// START TRANSACTION, ROLLBACK and COMMIT on the statement's database.
#include "engine/core/sessions/database_manager.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

void TKOLVEXQueryManager::ExecuteTransaction() {
  TKOLVEXDatabaseManager& database = *DatabaseManager();
  const std::string name = database.ProperDatabaseName();
  switch (FQueryType) {
    case qtStartTransaction:
      if (database.FInTransaction) ExecuteError("Transaction already in progress for " + name + " database");
      // WITH restricts the transaction to the tables named; without, it covers the database.
      database.StartTransaction(false, FTransactionTables.get());
      break;
    case qtRollback:
      if (!database.FInTransaction) ExecuteError("No transaction in progress for " + name + " database");
      database.RollbackTransaction(false);
      break;
    case qtCommit:
      if (!database.FInTransaction) ExecuteError("No transaction in progress for " + name + " database");
      database.CommitTransaction(FCommitFlush, true, false);
      break;
    default:
      break;
  }
}

}  // namespace kolvex
