// Server sessions: the server-side identity of one remote client, which outlives single
// connections. The main server's session owns an engine session with its databases, the
// client's statement managers and cursors, and answers the engine's path and rights
// questions from the configuration; the admin server's session owns nothing.
//
//   TKOLVEXHandleObject -> TKOLVEXBaseSession -> TKOLVEXServerSession
//                                             -> TKOLVEXAdminSession
//
// A session enters the server manager's table by Register right after it is made, so no
// other thread ever sees it half built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/storage/handle_table.h"

namespace kolvex {

class TKOLVEXServerManager;
class TKOLVEXBaseServerThread;
class TKOLVEXSessionManager;
class TKOLVEXDatabaseManager;
class TKOLVEXStatementManager;
class TKOLVEXCursor;

class TKOLVEXBaseSession : public TKOLVEXHandleObject {
 public:
  explicit TKOLVEXBaseSession(TKOLVEXServerManager* Owner);
  // Leaves the sessions table, releasing its lock when FReleaseLockOnFree is set.
  ~TKOLVEXBaseSession() override;

  // Enters the owner's sessions table, locked at once with AcquireLock.
  void Register(bool AcquireLock);
  void Lock(uint32_t WaitTimeout);
  bool TryLock(uint32_t WaitTimeout);
  void Unlock();

  virtual void Connect(TKOLVEXBaseServerThread* ConnectThread);
  virtual void Disconnect();
  virtual void DisplayConnect() {}
  virtual void DisplayReconnect() {}
  virtual void DisplayLogin() {}
  virtual void DisplayLogout() {}
  virtual void DisplayDisconnect() {}
  virtual bool IncludeInScans() const { return false; }
  // Ends whatever the session's connection does by shutting that connection down. Safe
  // from any thread.
  void CancelProgress();

  bool Connected() const { return FThread.load() != nullptr; }
  TKOLVEXBaseServerThread* Thread() const { return FThread.load(); }

  TKOLVEXServerManager* FServerManager;
  std::atomic<double> FCreated{0}, FLastConnected{0};
  std::string FUserName, FUserAddress, FLastAddress;
  const std::string FUserUniqueID;  // never changes, so other threads may compare it
  std::string FUserProcess;
  // Where the session's in-memory tables lie: made by the server at the first connection
  // and kept over re-connections (see TKOLVEXServerManager::SetSessionProcess).
  std::string FMemoryDirectory;
  int32_t FUserThread = 0;
  std::atomic<bool> FIsEncrypted{false};
  bool FReleaseLockOnFree = false;

 protected:
  void Detach();
  std::atomic<TKOLVEXBaseServerThread*> FThread{nullptr};
};

class TKOLVEXServerSession final : public TKOLVEXBaseSession {
 public:
  explicit TKOLVEXServerSession(TKOLVEXServerManager* Owner);
  // Cursors, then statements, then the engine session (whose databases roll back).
  ~TKOLVEXServerSession() override;

  void Connect(TKOLVEXBaseServerThread* ConnectThread) override;
  void Disconnect() override;
  void DisplayConnect() override;
  void DisplayReconnect() override;
  void DisplayLogin() override;
  void DisplayLogout() override;
  void DisplayDisconnect() override;
  bool IncludeInScans() const override { return true; }

  TKOLVEXSessionManager* SessionManager() const { return FSessionManager; }
  TKOLVEXDatabaseManager* FindDatabase(int32_t Handle) const;
  void AddStatementManager(TKOLVEXStatementManager* StatementManager);
  void RemoveStatementManager(TKOLVEXStatementManager* StatementManager);
  TKOLVEXStatementManager* FindStatementManager(int32_t Handle) const;
  void AddCursor(TKOLVEXCursor* Cursor);
  void RemoveCursor(TKOLVEXCursor* Cursor);
  TKOLVEXCursor* FindCursor(int32_t Handle) const;
  // After a re-connection the server cannot know which of its replies the client saw:
  // every cursor takes the client's position from the next request that carries it.
  void ForgetClientPositions();

  // The user's rights on the database as the configuration gives them now.
  int32_t CurrentRights(TKOLVEXDatabaseManager* Database);
  // The folder of the session's query results, which no configuration names.
  bool IsPrivateDatabase(TKOLVEXDatabaseManager* Database) const;
  // Each raises 11288 unless the user holds the right on the database now.
  void CheckRead(TKOLVEXDatabaseManager* Database);
  void CheckInsert(TKOLVEXDatabaseManager* Database);
  void CheckUpdate(TKOLVEXDatabaseManager* Database);
  void CheckDelete(TKOLVEXDatabaseManager* Database);
  void CheckCreate(TKOLVEXDatabaseManager* Database);
  void CheckAlter(TKOLVEXDatabaseManager* Database);
  void CheckDrop(TKOLVEXDatabaseManager* Database);
  void CheckRename(TKOLVEXDatabaseManager* Database);
  void CheckMaintain(TKOLVEXDatabaseManager* Database);
  void CheckBackup(TKOLVEXDatabaseManager* Database);
  void CheckRestore(TKOLVEXDatabaseManager* Database);

  // The engine session's hooks; ClientData is the session.
  static bool GetPathCallback(void* ClientData, const std::string& DatabaseName,
                              std::string& Path);
  static bool GetRightsCallback(void* ClientData, const std::string& DatabaseName,
                                int32_t& Rights);
  static bool CheckRightsCallback(void* ClientData, TKOLVEXDatabaseManager* Database,
                                  uint8_t RightToCheck);

  void* FUserData = nullptr;

 private:
  void CheckRight(TKOLVEXDatabaseManager* Database, int Right);
  // Cursors, then statement managers, then both tables (server_session_objects.cpp).
  void FreeObjects();

  TKOLVEXSessionManager* FSessionManager = nullptr;
  std::unique_ptr<TKOLVEXHandleObjects> FStatementManagers;
  std::unique_ptr<TKOLVEXHandleObjects> FCursors;
};

class TKOLVEXAdminSession final : public TKOLVEXBaseSession {
 public:
  using TKOLVEXBaseSession::TKOLVEXBaseSession;
};

}  // namespace kolvex
