// Transactions of a database: restricted ones over a list of tables, and database-wide
// ones over every table. Changes made in a transaction stay in the tables' caches until
// the commit writes them; a rollback drops them.
//
// Locks: a restricted transaction holds the transaction locks of its tables, taken in
// table-ID order so that two restricted transactions never wait for each other
// crosswise. A database-wide transaction holds the database transaction lock, which
// excludes every other transaction and every writer outside one, and while it commits
// the database transaction write lock, which briefly excludes every reader and writer.
#include <algorithm>
#include <exception>
#include <memory>

#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"

namespace kolvex {
namespace {

int32_t TableID(const TKOLVEXTableManager* TableManager) {
  return TableManager->FTableManagerLocks != nullptr ? TableManager->FTableManagerLocks->FTableID : 0;
}

}  // namespace

void TKOLVEXDatabaseManager::TransactionTrigger(uint8_t TriggerType,
                                                const std::vector<std::string>* Tables) {
  if (FSuppressTriggers) return;
  GetEngineManager()->TransactionTrigger(TriggerType, FSessionManager, this, Tables);
}

void TKOLVEXDatabaseManager::CheckTransaction() {
  if (FInTransaction) CommitTransaction(true, false);
}

void TKOLVEXDatabaseManager::StartTransaction(bool NoRemoteCall,
                                              const std::vector<std::string>* Tables) {
  if (FReadOnly || FInTransaction) return;
  if (IsRemote() && !NoRemoteCall) {
    RemoteCall(
        REQUEST_STARTTRANS,
        [&](TKOLVEXSessionManager& s) {
          s.PackInt32(FRemoteID);
          if (RemoteEngineVersion() >= 40600) {
            if (Tables != nullptr)
              PackTableNames(*Tables);
            else
              s.PackInt32(0);
          }
        },
        [](TKOLVEXSessionManager&) {});
  }
  if (Tables != nullptr && !Tables->empty())
    StartRestricted(*Tables);
  else
    StartDatabaseWide();
}

void TKOLVEXDatabaseManager::StartRestricted(const std::vector<std::string>& Tables) {
  FRestrictedTransaction = true;
  try {
    std::vector<std::string> keys;
    for (const std::string& name : Tables) {
      keys.push_back(TableKey(name));
      if (FindTableManager(name) == nullptr) OpenTable(name, "", false, false, false, false, true, true);
    }
    FTransactionTableManagers.clear();
    for (auto& tableManager : FTableManagers) {
      const std::string key = TableKey(tableManager->FTableName);
      if (std::any_of(keys.begin(), keys.end(),
                      [&](const std::string& k) { return CompareNames(k, key) == 0; }))
        FTransactionTableManagers.push_back(tableManager.get());
    }
    std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                     [](const TKOLVEXTableManager* a, const TKOLVEXTableManager* b) {
                       return TableID(a) < TableID(b);
                     });
    for (TKOLVEXTableManager* tableManager : FTransactionTableManagers)
      tableManager->StartTransaction();
    FInTransaction = true;
    TransactionTrigger(0, &Tables);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    RollbackTables(failure);
    FInTransaction = false;
    FRestrictedTransaction = false;
    FTransactionTableManagers.clear();
    // The tables opened for the transaction alone are closed again.
    CloseUnusedTables();
    std::rethrow_exception(failure);
  }
}

void TKOLVEXDatabaseManager::StartDatabaseWide() {
  FRestrictedTransaction = false;
  if (FLockManager) FLockManager->TransLockDatabase();
  try {
    for (auto& tableManager : FTableManagers) tableManager->StartTransaction();
    FInTransaction = true;
    TransactionTrigger(0, nullptr);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    RollbackTables(failure);
    FInTransaction = false;
    if (FLockManager) {
      try {
        FLockManager->TransUnlockDatabase();
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
}

void TKOLVEXDatabaseManager::RollbackTables(std::exception_ptr& Failure) noexcept {
  std::vector<TKOLVEXTableManager*> tables;
  if (FRestrictedTransaction) {
    tables = FTransactionTableManagers;
  } else {
    for (auto& tableManager : FTableManagers) tables.push_back(tableManager.get());
  }
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    try {
      (*it)->RollbackTransaction();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
}

void TKOLVEXDatabaseManager::CloseUnusedTables() {
  std::vector<TKOLVEXTableManager*> unused;
  for (auto& tableManager : FTableManagers)
    if (tableManager->FUseCount == 0 && !tableManager->FInTransaction)
      unused.push_back(tableManager.get());
  for (TKOLVEXTableManager* tableManager : unused) CloseTable(tableManager, true, false, false, false);
}

// A commit of a local database on disk goes through a journal (commit_journal.h): every
// table of the transaction flushes its changes into it, the journal is written and synced,
// then the changes are written in place and the table files synced, and the journal is
// retired. A crash at any point leaves either no trace of the transaction in the table
// files, or a whole journal that whoever next uses one of its tables replays.
//
// Every table of the commit stays write-locked (restricted: its table write lock;
// database-wide: the database transaction write lock) until the journal is retired, so
// that no reader sees a table half written and a journal found by a reader is always
// one whose writer died.
//
// A failure before the journal is on disk leaves the table files untouched; the
// transaction stays active with its locks, and it is marked failed so that only a
// rollback can end it (its changes were already handed over to the journal). A failure
// after that leaves the journal in place: the commit stands and is completed by the next
// user of its tables; the error is still reported and the transaction must be rolled back
// in this process, which drops its cached copies.
void TKOLVEXDatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks,
                                               bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (FTransactionFailed) RaiseTableError(KOLVEX_WRITEERR, FFailedTransactionTable);
  if (IsRemote() && !NoRemoteCall) {
    RemoteCall(
        REQUEST_COMMITTRANS,
        [&](TKOLVEXSessionManager& s) {
          s.PackInt32(FRemoteID);
          s.PackBoolean(ReleaseLocks);
          s.PackBoolean(ForceFlush);
        },
        [](TKOLVEXSessionManager&) {});
  }
  std::vector<TKOLVEXTableManager*> tables;
  if (FRestrictedTransaction) {
    tables.assign(FTransactionTableManagers.rbegin(), FTransactionTableManagers.rend());
  } else {
    for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it) tables.push_back(it->get());
  }
  const bool databaseWide = !FRestrictedTransaction && FLockManager;
  if (databaseWide) FLockManager->TransWriteLockDatabase();
  std::unique_ptr<TKOLVEXCommitJournal> journal;
  if (!IsRemote() && !InMemory() && !FDirectory.empty())
    journal = std::make_unique<TKOLVEXCommitJournal>(FDirectory);
  std::vector<TKOLVEXTableManager*> prepared;
  try {
    for (TKOLVEXTableManager* table : tables) {
      prepared.push_back(table);
      table->PrepareCommit(journal.get(), ForceFlush, ReleaseLocks);
    }
    if (journal) journal->Commit(tables.empty() ? std::string() : tables.front()->ProperTableName());
  } catch (...) {
    for (TKOLVEXTableManager* table : prepared) table->AbortCommit();
    // Blocks handed over to the journal are no longer dirty in the caches: such a
    // transaction can only be rolled back.
    if (journal && (!journal->Empty() || journal->Durable())) {
      FTransactionFailed = true;
      if (FFailedTransactionTable.empty() && !tables.empty())
        FFailedTransactionTable = tables.front()->ProperTableName();
    }
    if (databaseWide) {
      try {
        FLockManager->TransWriteUnlockDatabase();
      } catch (...) {
      }
    }
    throw;
  }
  journal.reset();
  std::exception_ptr failure;
  for (TKOLVEXTableManager* table : prepared) {
    try {
      table->FinishCommit(ReleaseLocks);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!ReleaseLocks) {
    // The transaction goes on: its tables stay in it and keep their locks.
    if (databaseWide) FLockManager->TransWriteUnlockDatabase();
    TransactionTrigger(1, nullptr);
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (databaseWide) {
    FLockManager->TransWriteUnlockDatabase();
    FLockManager->TransUnlockDatabase();
  }
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionTableManagers.clear();
  TransactionTrigger(1, nullptr);
  CloseUnusedTables();
  if (failure) std::rethrow_exception(failure);
}

void TKOLVEXDatabaseManager::RollbackTransaction(bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  std::exception_ptr failure;
  if (IsRemote() && !NoRemoteCall) {
    try {
      RemoteCall(
          REQUEST_ROLLBACKTRANS, [&](TKOLVEXSessionManager& s) { s.PackInt32(FRemoteID); },
          [](TKOLVEXSessionManager&) {});
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Every table is rolled back and every lock released even when one of them fails; the
  // first failure is raised afterwards.
  RollbackTables(failure);
  if (!FRestrictedTransaction && FLockManager) {
    try {
      FLockManager->TransUnlockDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionFailed = false;
  FFailedTransactionTable.clear();
  FTransactionTableManagers.clear();
  try {
    TransactionTrigger(2, nullptr);
    CloseUnusedTables();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kolvex
