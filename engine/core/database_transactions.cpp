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

#include "engine/core/database_manager.h"
#include "engine/core/engine_manager.h"
#include "engine/core/locale.h"
#include "engine/core/names.h"
#include "engine/core/request_codes.h"
#include "engine/core/session_manager.h"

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

// A commit writes the tables one after the other and there is no journal: the tables of
// the transaction reach the disk in turn, each with its blocks first and its header last.
// A crash (or a write error) in the middle leaves the tables already committed holding
// the transaction's changes, the table being written holding a part of its blocks, very
// likely without the header that describes them (the table then fails its header checks
// and must be repaired), and the remaining tables as they were before the transaction.
// A commit is therefore atomic per table only as far as a crash spares its header. A
// write error is raised with the transaction still active and the database transaction
// lock still held, so that the caller's rollback drops what was not yet written and
// releases the locks.
void TKOLVEXDatabaseManager::CommitTransaction(bool ForceFlush, bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (FTransactionFailed) RaiseTableError(KOLVEX_WRITEERR, FFailedTransactionTable);
  if (IsRemote() && !NoRemoteCall) {
    RemoteCall(
        REQUEST_COMMITTRANS,
        [&](TKOLVEXSessionManager& s) {
          s.PackInt32(FRemoteID);
          s.PackBoolean(true);
          s.PackBoolean(ForceFlush);
        },
        [](TKOLVEXSessionManager&) {});
  }
  if (FRestrictedTransaction) {
    const std::vector<TKOLVEXTableManager*> tables = FTransactionTableManagers;
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->CommitTransaction(ForceFlush, true);
  } else {
    std::vector<TKOLVEXTableManager*> tables;
    for (auto& tableManager : FTableManagers) tables.push_back(tableManager.get());
    if (FLockManager) FLockManager->TransWriteLockDatabase();
    try {
      for (auto it = tables.rbegin(); it != tables.rend(); ++it)
        (*it)->CommitTransaction(ForceFlush, true);
    } catch (...) {
      if (FLockManager) {
        try {
          FLockManager->TransWriteUnlockDatabase();
        } catch (...) {
        }
      }
      throw;
    }
    if (FLockManager) {
      FLockManager->TransWriteUnlockDatabase();
      FLockManager->TransUnlockDatabase();
    }
  }
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionTableManagers.clear();
  TransactionTrigger(1, nullptr);
  CloseUnusedTables();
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
