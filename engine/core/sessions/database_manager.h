// One open database of a session: a folder of table files, the in-memory database
// "Memory", or a database on a remote server reached through the session. It keeps the
// database's lock file, one table manager per open table (shared by every cursor of the
// database), the cursors and SQL statements created on it, and its transaction. Changes
// made in a transaction stay in the tables' caches until the commit; a rollback drops them.
// There is no nesting. Backup and restore of tables are in backup.cpp, transactions in
// database_transactions.cpp.
//
// A database manager belongs to one session and is used by that session's thread only;
// between sessions and processes the tables are protected by the lock file.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/locks/lock_file.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/handle_table.h"

namespace kolvex {

class TKOLVEXSessionManager;
class TKOLVEXCallbackObject;

// Progress of backup and restore: the step (the table and which of its files) and the
// percentage done.
using pKOLVEXSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step,
                                                uint16_t PercentDone);
// One line of the running account of backup and restore.
using pKOLVEXLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

// What the database needs of the SQL statements created on it. The SQL layer's statement
// manager implements it.
class TKOLVEXDatabaseStatement {
 public:
  virtual ~TKOLVEXDatabaseStatement() = default;
  // Closes what the statement has prepared or opened.
  virtual void Reset() = 0;
  // Hands a new client object to the statement's installed callbacks.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

// What the database needs of the cursors created on it. The cursor implements it. The
// database only knows its cursors: each belongs to whoever created it (see cursor.h).
class TKOLVEXDatabaseCursor {
 public:
  virtual ~TKOLVEXDatabaseCursor() = default;
  virtual void Reset() = 0;
  virtual void CheckCallbacks(void* NewClientData) = 0;
  // The cursor's handle on the server (remote cursors).
  virtual int32_t GetRemoteID() const = 0;
  // The database is being freed while the cursor still lives: the cursor releases what
  // it holds of the database now and touches the database never again.
  virtual void DatabaseFreed() = 0;
};

class TKOLVEXDatabaseManager final : public TKOLVEXHandleObject,
                                     public TKOLVEXTableManagerOwner,
                                     public TKOLVEXLockFileOwner {
 public:
  // Version written into backup files, fixed point x 10,000.
  static constexpr int64_t BackupEngineVersion = 44500;

  // Keeps the name (cut to 60 bytes) and the folder. A local database opens its lock file
  // and is read-only when none can be used; a local folder that does not exist raises
  // 11010.
  TKOLVEXDatabaseManager(TKOLVEXSessionManager* SessionManager, const std::string& Name,
                         const std::string& Directory);
  // Resets without cursors, then frees statements, releases the cursors still known
  // (DatabaseFreed: their owners free them), frees the table managers and the lock file.
  ~TKOLVEXDatabaseManager() override;

  // Frees the attached component object, rolls back a local transaction, resets every
  // statement and, with ResetCursors, every cursor and table manager. Never raises: it
  // runs while sessions end.
  void Reset(bool ResetCursors);

  // --- cursors (known, not owned) and statements (owned: freed with the database) -------
  void AddCursor(TKOLVEXDatabaseCursor* Cursor);
  // An unknown cursor is ignored, as is every removal while the lists are freed.
  void RemoveCursor(TKOLVEXDatabaseCursor* Cursor);
  TKOLVEXDatabaseCursor* FindCursorByRemoteID(int32_t RemoteID) const;
  void AddStatementManager(TKOLVEXDatabaseStatement* Statement);
  void RemoveStatementManager(TKOLVEXDatabaseStatement* Statement);
  void CheckCallbacks(void* NewClientData);
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() { if (FUseCount > 0) --FUseCount; }

  // --- tables ---------------------------------------------------------------------------
  // Names without folder and extension of the database's tables.
  void ListTableNames(std::vector<std::string>& List) override;
  // A table manager for a new table; 11013 when the table is open and in use.
  TKOLVEXTableManager* CreateTable(const std::string& TableName, bool Temporary,
                                   const TKOLVEXTableDefinition& Definition);
  // The table manager of an open table (see database_manager.cpp for the sharing rules).
  TKOLVEXTableManager* OpenTable(const std::string& TableName, const std::string& ErrorTableName,
                                 bool Exclusive, bool Temporary, bool ResultSet,
                                 bool SourceTable, bool SystemOpen, bool DoHeaderChecks);
  // 11010 for a table manager this database does not know.
  void CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary, bool ResultSet,
                  bool SourceTable, bool SystemOpen);
  void RenameTable(const std::string& TableName, TKOLVEXDatabaseManager* NewDatabaseManager,
                   const std::string& NewTableName, bool BackupExtensions);
  void DeleteTable(const std::string& TableName);
  bool TableExists(const std::string& TableName, bool OpenOnly, bool Temporary);
  // An unused temporary table name (the same one until a table of that name exists).
  std::string GetTempTableName();
  // 11013 when the database is read-only.
  void CheckNotReadOnly(const std::string& TableName) const;
  // The open table manager of a name, or null.
  TKOLVEXTableManager* FindTableManager(const std::string& TableName) const;
  int32_t TableManagerCount() const { return int32_t(FTableManagers.size()); }

  // --- transactions (database_transactions.cpp) -------------------------------------------
  // Commits an active transaction with a forced flush.
  void CheckTransaction();
  // With a non-empty list, a transaction over the listed tables (opened when needed);
  // otherwise over the whole database. Nothing when read-only or already in one.
  void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* Tables = nullptr);
  void CommitTransaction(bool ForceFlush, bool NoRemoteCall) {
    CommitTransaction(ForceFlush, true, NoRemoteCall);
  }
  // Without ReleaseLocks the changes are written but the transaction goes on with its
  // tables and locks (a statement committing every so many rows).
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
  void RollbackTransaction(bool NoRemoteCall);

  // --- the whole database for one operation ---------------------------------------------------
  // Held alone: false when another manager, of another process or of this one, has the
  // database open (see TKOLVEXDatabaseLockManager::HoldAlone); while held nobody else opens
  // it. A remote, in-memory or read-only database is never held. Released with the manager.
  bool HoldAlone();
  void ReleaseHold() noexcept;
  // Kept as it is for a copy of its files: the database transaction lock, so that no
  // transaction is half-way and no writer changes any table until UnlockForCopy; what this
  // process's tables keep in memory is written out first. Waits for running transactions
  // as a transaction would (10229 when not granted).
  void LockForCopy();
  void UnlockForCopy();

  // --- backup and restore (backup.cpp); false, with the failure logged, on any error ------
  void SetSteppedProgressCallback(void* ClientData, pKOLVEXSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback);
  bool Backup(const std::string& BackupName, const std::string& Description,
              uint8_t CompressionLevel, const std::vector<std::string>& Tables,
              bool SendProgress, bool SendLog);
  // Never raises and never logs.
  bool BackupInfo(const std::string& BackupName, std::string& Description, double& DateTime,
                  std::vector<std::string>& Tables);
  // All listed tables found in the backup are restored, or none is.
  bool Restore(const std::string& BackupName, const std::vector<std::string>& Tables,
               bool SendProgress, bool SendLog);
  // The copy callback of backup and restore: the file name's extension gives the step.
  void DoSteppedProgress(const std::string& FileName, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage);

  // --- properties -------------------------------------------------------------------------
  std::string GetDirectory() const override { return FDirectory; }
  bool InMemory() const override;
  std::string ProperDatabaseName() const override;
  TKOLVEXDatabaseLockManager* LockManager() override { return FLockManager.get(); }
  bool KeepTablesOpen() const override { return FKeepTablesOpen; }
  bool RestrictedTransaction() const override { return FRestrictedTransaction; }
  bool IsRemote() const override;
  bool Connected() const override;
  bool IsEncrypted() const;
  bool HasOpenTables() const { return !FTableManagers.empty(); }
  const std::string& Name() const { return FName; }
  bool ReadOnly() const { return FReadOnly; }
  uint16_t UseCount() const { return FUseCount; }
  bool InTransaction() const { return FInTransaction; }
  // The database's handle on the server (remote databases).
  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t Value) { FRemoteID = Value; }
  // The rights the server grants its user on this database, one bit per right.
  int32_t ServerRights() const { return FServerRights; }
  void SetServerRights(int32_t Value) { FServerRights = Value; }
  uint16_t ProgressPercent() const;
  int64_t RemoteEngineVersion() const;
  int32_t RemoteEngineBuildNumber() const;
  // The session's settings and passwords, for the table managers.
  uint8_t LockRetries() const override;
  uint16_t LockWait() const override;
  bool StrictChangeDetection() const override;
  bool ForceBufferFlush() const override;
  void AddPassword(const std::string& Value) override;
  void DeletePassword(const std::string& Value) override;
  TKOLVEXPassword* GetDataPassword(const std::string& Value) override;
  TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest& Digest) override;
  bool AskForPassword() override;

  // --- state --------------------------------------------------------------------------------
  TKOLVEXSessionManager* FSessionManager;
  int32_t FRemoteID = 0;
  std::string FName;
  std::string FDirectory;  // with a trailing "/"; may be empty for the in-memory database
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TKOLVEXDatabaseLockManager> FLockManager;
  bool FFreeing = false;
  // Sorted by table name (trimmed, case-insensitive, without the data extension).
  std::vector<std::unique_ptr<TKOLVEXTableManager>> FTableManagers;
  // The tables of a restricted transaction, in table-ID order.
  std::vector<TKOLVEXTableManager*> FTransactionTableManagers;
  std::vector<TKOLVEXDatabaseCursor*> FCursorList;
  std::vector<TKOLVEXDatabaseStatement*> FStatementManagerList;
  uint16_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  // A write of the running transaction failed half-way (set through a cursor): the
  // transaction can only be rolled back; a commit raises a write error naming the table.
  bool FTransactionFailed = false;
  std::string FFailedTransactionTable;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  int32_t FServerRights = 0;
  pKOLVEXSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pKOLVEXLogCallback FLogCallback = nullptr;
  void* FLogClientData = nullptr;
  std::unique_ptr<TKOLVEXCallbackObject> FCallbackDatabaseObject;

 private:
  // The name a table is listed under: its base name without folder and data extension,
  // cut to 60 bytes.
  std::string TableKey(const std::string& TableName) const;
  // Position of the key in the sorted list, or where it would go.
  bool FindTableIndex(const std::string& Key, size_t& Index) const;
  size_t IndexOf(const TKOLVEXTableManager* TableManager) const;
  void InsertTableManager(std::unique_ptr<TKOLVEXTableManager> TableManager);
  void FreeTableManager(TKOLVEXTableManager* TableManager);
  // Closes a kept-open table manager for a rename or delete, with the keep flag off.
  void CloseKeptTable(TKOLVEXTableManager* TableManager);
  [[noreturn]] void RaiseTableError(uint16_t Code, const std::string& TableName) const;

  // Transactions.
  void TransactionTrigger(uint8_t TriggerType, const std::vector<std::string>* Tables);
  void StartRestricted(const std::vector<std::string>& Tables);
  void StartDatabaseWide();
  // Rolls every table of the transaction back, keeping the first failure.
  void RollbackTables(std::exception_ptr& Failure) noexcept;
  // Closes the table managers left without users after a transaction.
  void CloseUnusedTables();

  // One remote request: pack the body, exchange, check for a server error, read the reply.
  void RemoteCall(uint16_t Code, const std::function<void(TKOLVEXSessionManager&)>& Pack,
                  const std::function<void(TKOLVEXSessionManager&)>& Read);
  // Send and receive, serving the server's progress and log callbacks; an abort raises
  // 11276, any other failure is retried once after a reconnect.
  void RemoteSendReceive();
  void PackTableNames(const std::vector<std::string>& Tables);
  bool RemoteBackup(const std::string& BackupName, const std::string& Description,
                    uint8_t CompressionLevel, const std::vector<std::string>& Tables,
                    bool SendProgress, bool SendLog);
  bool RemoteBackupInfo(const std::string& BackupName, std::string& Description,
                        double& DateTime, std::vector<std::string>& Tables);
  bool RemoteRestore(const std::string& BackupName, const std::vector<std::string>& Tables,
                     bool SendProgress, bool SendLog);

  // Backup and restore of a local database.
  bool LocalBackup(const std::string& BackupName, const std::string& Description,
                   uint8_t CompressionLevel, const std::vector<std::string>& Tables);
  bool LocalRestore(const std::string& BackupName, const std::vector<std::string>& Tables);
  void BackupTable(TKOLVEXEngineFile& Target, TKOLVEXTableManager& Table,
                   const std::string& TableName, uint8_t CompressionLevel);
};

}  // namespace kolvex
