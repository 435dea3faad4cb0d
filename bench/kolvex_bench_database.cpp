// The benchmark's database: shared table managers by name, the lock file, and the
// database-wide transaction with its lock-file locks.
#include "bench/kolvex_bench_database.h"

#include <algorithm>
#include <cctype>

#include "engine/core/files_registry.h"
#include "engine/core/names.h"

namespace bench {

using namespace kolvex;

// FLocks keeps a pointer to this object as its owner. FDir is declared before it, so the folder is
// set first, and Open waits for the body, when every member exists.
TBenchDatabase::TBenchDatabase(const std::string& Folder)
    : FDir(IncludeTrailingDelimiter(Folder)), FLocks(this) {
  FLocks.Open();
}

// Each step has its own try, because an exception leaving a destructor ends the program and one
// failing table must not keep the others from being rolled back or closed.
TBenchDatabase::~TBenchDatabase() {
  if (FInTransaction) {
    for (auto& [name, table] : FTables) {
      try {
        table->RollbackTransaction();
      } catch (...) {
      }
    }
    try {
      FLocks.TransUnlockDatabase();
    } catch (...) {
    }
  }
  for (auto& [name, table] : FTables) {
    try {
      while (table->FIsOpen && table->FUseCount > 0) table->CloseTable(true, false);
    } catch (...) {
    }
  }
}

// Lower case makes "Vouchers" and "VOUCHERS" one key, "vouchers", and so one shared manager. The
// unsigned char matters: tolower is undefined for negative char values.
std::string TBenchDatabase::Key(const std::string& Name) {
  std::string k = ExtractBaseFileName(Name, ".dat");
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return k;
}

// This manager is a local one that never enters FTables, so a running transaction does not include
// it.
void TBenchDatabase::CreateTable(const std::string& TableName, const TKOLVEXTableDefinition& Definition) {
  TKOLVEXTableManager table(this, TableName);
  table.CreateTable(Definition);
  table.CloseTable(true, false);
}

void TBenchDatabase::StartTransaction() {
  if (FInTransaction) return;
  FLocks.TransLockDatabase();
  try {
    for (auto& [name, table] : FTables) table->StartTransaction();
  } catch (...) {
    // Tables that had not started yet are rolled back too, their errors swallowed. FInTransaction
    // is still false here, so the caller may start again.
    for (auto& [name, table] : FTables) {
      try {
        table->RollbackTransaction();
      } catch (...) {
      }
    }
    FLocks.TransUnlockDatabase();
    throw;
  }
  FInTransaction = true;
  FTransactionFailed = false;
}

void TBenchDatabase::CommitTransaction() {
  if (!FInTransaction) return;
  // Thrown before the write lock is taken. The transaction stays open, and the destructor rolls it
  // back.
  if (FTransactionFailed) throw std::runtime_error("a write of the transaction failed half-way");
  FLocks.TransWriteLockDatabase();
  try {
    // Tables commit in descending order of key. If one throws, only the write lock is released:
    // the transaction lock and FInTransaction stay.
    for (auto it = FTables.rbegin(); it != FTables.rend(); ++it) it->second->CommitTransaction(true, true);
  } catch (...) {
    try {
      FLocks.TransWriteUnlockDatabase();
    } catch (...) {
    }
    throw;
  }
  FLocks.TransWriteUnlockDatabase();
  FLocks.TransUnlockDatabase();
  FInTransaction = false;
}

void TBenchDatabase::AddPassword(const std::string& Value) {
  if (Value.empty() || GetDataPassword(Value) != nullptr) return;
  // Held by pointer, so passwords handed out earlier keep their address when the vector grows.
  FPasswords.push_back(std::make_unique<TKOLVEXPassword>());
  FPasswords.back()->Initialize(Value);
}

TKOLVEXPassword* TBenchDatabase::GetDataPassword(const std::string& Value) {
  for (auto& p : FPasswords)
    if (p->ComparePassword(Value)) return p.get();
  return nullptr;
}

TKOLVEXPassword* TBenchDatabase::FindPasswordByDigest(const TMD5Digest& Digest) {
  for (auto& p : FPasswords)
    if (p->CompareDigest(Digest)) return p.get();
  return nullptr;
}

void TBenchDatabase::ListTableNames(std::vector<std::string>& List) {
  GetFileRegistry()->GetFileNames(false, FDir + "*.dat", false, false, List);
}

TKOLVEXTableManager* TBenchDatabase::OpenTable(const std::string& TableName,
                                               const std::string& ErrorTableName, bool IsExclusive,
                                               bool IsTemporary, bool, bool, bool IsSystemOpen,
                                               bool DoHeaderChecks) {
  const std::string key = Key(TableName);
  auto& table = FTables[key];
  // Only the first open sets these properties; later opens of the same name share the manager as
  // it is.
  if (!table) {
    table = std::make_unique<TKOLVEXTableManager>(this, TableName);
    table->FErrorTableName = ErrorTableName;
    table->FExclusive = IsExclusive;
    table->FTemporary = IsTemporary;
  }
  try {
    table->OpenTable(IsSystemOpen, DoHeaderChecks);
  } catch (...) {
    // A manager still open for other users stays. After the erase the reference table dangles, so
    // nothing may touch it before the throw.
    if (!table->FIsOpen) FTables.erase(key);
    throw;
  }
  // A table opened in mid-transaction joins it, so that the commit covers it.
  if (FInTransaction && !table->InTransaction()) table->StartTransaction();
  return table.get();
}

void TBenchDatabase::CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary, bool, bool,
                                bool IsSystemOpen) {
  TableManager->CloseTable(FreeIfTemporary, IsSystemOpen);
  // Inside a transaction a closed manager stays listed, since the commit still has to reach it.
  // Otherwise the erase destroys it and the caller's pointer ends here.
  if (!TableManager->FIsOpen && !TableManager->InTransaction()) FTables.erase(Key(TableManager->FTableName));
}

void TBenchDatabase::RemoveCursor(TKOLVEXCursor* Cursor) {
  FCursors.erase(std::remove(FCursors.begin(), FCursors.end(), Cursor), FCursors.end());
}

}  // namespace bench
