// The database the benchmark's cursors belong to: one folder with its lock file and the
// shared table managers, and a database-wide transaction as the database manager runs it
// (the lock file's transaction lock while it lasts, its write lock around the commit,
// each table committed with a flush). A stand-in until the database manager serves
// cursors itself; it does nothing the engine's own manager would not do on this path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/lock_file.h"
#include "engine/core/password.h"
#include "engine/core/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_database.h"

namespace bench {

class TBenchDatabase final : public kolvex::TKOLVEXCursorDatabase,
                             public kolvex::TKOLVEXTableManagerOwner,
                             public kolvex::TKOLVEXLockFileOwner {
 public:
  explicit TBenchDatabase(const std::string& Folder);
  ~TBenchDatabase() override;
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  // Makes the table's files and leaves them closed.
  void CreateTable(const std::string& TableName, const kolvex::TKOLVEXTableDefinition& Definition);
  // A transaction over every open table; the commit flushes to the disk.
  void StartTransaction();
  void CommitTransaction();

  // --- names and session -------------------------------------------------------------------
  std::string ProperDatabaseName() const override { return "Bench"; }
  std::string GetDirectory() const override { return FDir; }
  std::string GetName() const override { return "Bench"; }
  bool IsServer() const override { return false; }
  bool IsRemote() const override { return false; }
  bool IsEncrypted() const override { return false; }
  bool Connected() const override { return true; }
  bool StrictChangeDetection() const override { return false; }
  uint8_t LockProtocol() const override { return 0; }
  uint16_t ProgressPercent() const override { return 5; }
  int64_t RemoteEngineVersion() const override { return 0; }
  int32_t RemoteEngineBuildNumber() const override { return 0; }
  int32_t RemoteID() const override { return 0; }
  kolvex::TKOLVEXRemoteExchange& RemoteExchange() override { return FNoServer; }

  // --- table manager and lock file owner ------------------------------------------------------
  bool InMemory() const override { return false; }
  kolvex::TKOLVEXDatabaseLockManager* LockManager() override { return &FLocks; }
  bool KeepTablesOpen() const override { return false; }
  bool RestrictedTransaction() const override { return false; }
  uint8_t LockRetries() const override { return 15; }
  uint16_t LockWait() const override { return 100; }
  bool ForceBufferFlush() const override { return false; }
  void AddPassword(const std::string& Value) override;
  kolvex::TKOLVEXPassword* GetDataPassword(const std::string& Value) override;
  kolvex::TKOLVEXPassword* FindPasswordByDigest(const kolvex::TMD5Digest& Digest) override;
  bool AskForPassword() override { return false; }
  void ListTableNames(std::vector<std::string>& List) override;

  // --- transactions -------------------------------------------------------------------------------
  bool InTransaction() const override { return FInTransaction; }
  void CheckTransaction() override {
    if (FInTransaction) CommitTransaction();
  }
  void MarkTransactionFailed() override { FTransactionFailed = true; }
  void SetLastAutoIncID(int32_t) override {}

  // --- tables and cursors ----------------------------------------------------------------------------
  kolvex::TKOLVEXTableManager* OpenTable(const std::string& TableName,
                                         const std::string& ErrorTableName, bool IsExclusive,
                                         bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                                         bool IsSystemOpen, bool DoHeaderChecks) override;
  void CloseTable(kolvex::TKOLVEXTableManager* TableManager, bool FreeIfTemporary,
                  bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) override;
  void AddCursor(kolvex::TKOLVEXCursor* Cursor) override { FCursors.push_back(Cursor); }
  void RemoveCursor(kolvex::TKOLVEXCursor* Cursor) override;
  kolvex::TKOLVEXCursor* FindCursorByRemoteID(int32_t) const override { return nullptr; }

 private:
  static std::string Key(const std::string& Name);

  std::string FDir;
  kolvex::TKOLVEXDatabaseLockManager FLocks;
  kolvex::TKOLVEXNoServerExchange FNoServer;
  std::map<std::string, std::unique_ptr<kolvex::TKOLVEXTableManager>> FTables;
  std::vector<std::unique_ptr<kolvex::TKOLVEXPassword>> FPasswords;
  std::vector<kolvex::TKOLVEXCursor*> FCursors;
  bool FInTransaction = false;
  bool FTransactionFailed = false;
};

}  // namespace bench
