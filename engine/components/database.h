// The database component: a named folder of tables (or the in-memory database) of a
// session. It opens one engine database on connect and releases it on disconnect, runs
// the transactions of the application, and backs up and restores tables.
//
// Paths are stored with "/" whatever the caller wrote ("\" is accepted); a name holding
// either delimiter is a path, which only a temporary database may carry as its name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dataset/custom_connection.h"

namespace db {
class TStrings;
}

namespace kolvex {
class TKOLVEXDatabaseManager;
}

namespace kolvex::comp {

class TKOLVEXSession;
class TKOLVEXDatabase;
class TKOLVEXParams;
class TKOLVEXQuery;

using TDatabaseNotifyEvent = std::function<void(TKOLVEXDatabase&)>;
using TSteppedProgressEvent =
    std::function<void(TKOLVEXDatabase&, const std::string& Step, uint16_t PercentDone)>;
using TLogEvent = std::function<void(TKOLVEXDatabase&, const std::string& LogMessage)>;

class TKOLVEXDatabase : public db::TCustomConnection {
 public:
  // Joins the owner when it is a session, else the default session.
  explicit TKOLVEXDatabase(db::TComponent* AOwner = nullptr);
  ~TKOLVEXDatabase() override;

  std::string GetEngineVersion() const;

  // --- properties; the first five only while disconnected --------------------------------
  const std::string& GetDatabaseName() const { return FDatabaseName; }
  // "Database name '%s' is not valid" for a path unless temporary; "... already exists"
  // when another database of the session has the name (a temporary one nobody holds is
  // freed instead).
  void SetDatabaseName(const std::string& Value);
  const std::string& GetDirectory() const { return FDirectory; }
  void SetDirectory(const std::string& Value);
  const std::string& GetRemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& Value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  bool GetKeepConnection() const { return FKeepConnection; }
  // False while no dataset holds the database closes the connection.
  void SetKeepConnection(bool Value);
  bool GetStoreConnected() const { return FStoreConnected; }
  void SetStoreConnected(bool Value) { FStoreConnected = Value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }

  TKOLVEXDatabaseManager* GetHandle() const { return FHandle; }
  TKOLVEXSession* GetSession() const { return FSession; }
  int GetRefCount() const { return FRefCount; }
  bool GetAcquiredHandle() const { return FAcquiredHandle; }
  bool InTransaction() const;

  // --- transactions --------------------------------------------------------------------------
  // Null Tables: the whole database; else only the listed tables. OnStartTransaction
  // fires before the engine starts, so also when that fails.
  virtual void StartTransaction(db::TStrings* Tables);
  // "Database '%s' has no active transaction" without one (and no event).
  virtual void Commit(bool ForceFlush);
  virtual void Rollback();

  // Runs SQL (a script) through Query, or through a query of its own that is freed
  // afterwards also when the script fails; Params, when given, are copied into the
  // query's parameters by name. Returns the rows the script affected.
  int Execute(const std::string& SQL, TKOLVEXParams* Params = nullptr,
              TKOLVEXQuery* Query = nullptr);

  // --- the whole database for one operation (a copy, a new year, a repair, an import that
  // rewrites tables) --------------------------------------------------------------------------
  // Held alone: true when no other program (and no other database of this one) has the
  // database open; nobody else opens it then until ReleaseHold or the database is closed.
  // False, nothing held, when another one has it open, or the database is read-only,
  // remote or in memory.
  bool HoldAlone();
  void ReleaseHold();
  // True when the open database may not be written (read-only media, no right to write
  // its folder): no program changes it, and none can hold it alone.
  bool ReadOnlyDatabase() const;
  // Every table kept as it stands for a copy of the folder's files, until UnlockForCopy:
  // running transactions end first, and every writer of another program waits meanwhile
  // (10229 when a transaction elsewhere does not end in time).
  void LockForCopy();
  void UnlockForCopy();

  // --- backup and restore: the engine's result; failures are reported in the log ------------
  bool Backup(const std::string& BackupName, const std::string& BackupDescription,
              uint8_t Compression, db::TStrings* BackupTables);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                  double& BackupDateTime, db::TStrings* BackupTables);
  bool Restore(const std::string& BackupName, db::TStrings* BackupTables);

  // Closes every registered dataset, last registered first, each once. A dataset that
  // raises stops the closing with its error; one that stays open raises
  // "Cannot perform this operation on an open dataset".
  void CloseDataSets();
  void ValidateName(const std::string& Name);
  void ValidateSession(bool Connecting);
  void CheckConnected() const;
  void CheckDisconnected() const;
  void CheckDatabaseName() const;
  // Makes this disconnected database the face of an engine database that no component
  // opened (a trigger's): it takes over the name and directory and never closes it.
  void AttachEngineDatabase(TKOLVEXDatabaseManager* Manager);

  TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;
  TDatabaseNotifyEvent OnStartTransaction, OnCommit, OnRollback;

  std::string ClassName() const override { return "TKOLVEXDatabase"; }

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return FHandle != nullptr; }

 private:
  friend class TKOLVEXSession;

  void EndTransaction(bool Commit, bool ForceFlush);
  void ReleaseHandle() noexcept;
  // The session is going: the connection is dropped by force and the link cleared.
  void SessionGone() noexcept;
  void JoinSession(TKOLVEXSession* Session);
  void LeaveSession();
  // Runs a backup or restore with this database's callbacks installed, removing them in
  // every case.
  bool WithCallbacks(bool Restoring, const std::function<bool(bool, bool)>& Run);

  bool FStoreConnected = true;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  int FRefCount = 0;
  bool FAcquiredHandle = false;
  TKOLVEXDatabaseManager* FHandle = nullptr;
  TKOLVEXSession* FSession = nullptr;
  std::string FSessionName, FDatabaseName, FDirectory, FRemoteDatabase;
};

}  // namespace kolvex::comp
