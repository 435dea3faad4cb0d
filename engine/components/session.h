// The session component: opens an engine session with its settings (private directory,
// locking, change detection, flushing, progress steps), keeps its database components,
// opens temporary databases on demand for names it does not know, holds the table
// passwords and answers the engine's password questions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/admin_types.h"
#include "engine/components/engine_instance.h"
#include "engine/core/os/sync.h"
#include "platform/dataset/component.h"

namespace db {
class TStrings;
}

namespace kolvex {
class TKOLVEXSessionManager;
struct TKOLVEXTraceRecord;
}

namespace kolvex::comp {

class TKOLVEXDatabase;
class TKOLVEXSession;
class TKOLVEXParams;
class TKOLVEXParam;

enum TLockProtocol { lpPessimistic, lpOptimistic };
enum TSessionType { stLocal, stRemote };

using TSessionNotifyEvent = std::function<void(TKOLVEXSession&)>;
// Continue starts false; true asks the engine to try again (after AddPassword).
using TPasswordEvent = std::function<void(TKOLVEXSession&, bool& Continue)>;
// The password dialog of the user interface, installed by it: true when the user gave a
// password (added to the session) and the engine should try again.
using TPasswordDialogHook = std::function<bool(TKOLVEXSession&)>;
void SetPasswordDialogHook(TPasswordDialogHook Hook);

// A traced connection event, request or reply of a remote session, field by field.
using TTraceRecord = TKOLVEXTraceRecord;
// The remote session's events. The engine session's values come in; the handler's go
// back to it.
using TLoginEvent = std::function<void(TKOLVEXSession&, std::string& UserName,
                                       std::string& Password, bool& Continue)>;
using TTimeoutEvent = std::function<void(TKOLVEXSession&, bool& StayConnected)>;
using TSendReceiveProgressEvent =
    std::function<void(TKOLVEXSession&, int32_t NumBytes, uint16_t PercentDone)>;
using TTraceEvent = std::function<void(TKOLVEXSession&, const TTraceRecord& TraceRecord)>;
using TReconnectEvent = std::function<void(TKOLVEXSession&, bool& Continue, bool& StopAsking)>;
using TProcedureProgressEvent = std::function<void(TKOLVEXSession&, const std::string& Status,
                                                   uint16_t PercentDone, bool& Abort)>;
// The login dialog of the user interface, installed by it: true when the user gave a user
// name and password (in the two texts) and the login should go on.
using TRemoteLoginDialogHook =
    std::function<bool(TKOLVEXSession&, std::string& UserName, std::string& Password)>;
void SetRemoteLoginDialogHook(TRemoteLoginDialogHook Hook);

class TKOLVEXSession : public db::TComponent {
 public:
  // "This auto-session already exists" when the owner already has an auto-named session.
  explicit TKOLVEXSession(db::TComponent* AOwner = nullptr);
  ~TKOLVEXSession() override;

  std::string GetEngineVersion() const;

  // --- start and stop ---------------------------------------------------------------------
  bool GetActive() const { return FHandle != nullptr; }
  // Start: the engine, OnStartup, the name check, the default session, then the engine
  // session and its settings (a failure from there on stops the session again). Stop:
  // databases disconnected (temporary ones freed), last first; the engine session
  // closed; OnShutdown. A database that refuses to disconnect stops the stop with its
  // error, the session still active.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session; reading it starts an inactive session.
  TKOLVEXSessionManager* GetHandle();
  // The engine session was handed over by the engine and is never closed here.
  bool GetAcquiredHandle() const { return FAcquiredHandle; }
  // The end of the process: stops without asking, forgetting what refuses to close.
  void ForceStop() noexcept;

  // --- names ------------------------------------------------------------------------------
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  int GetSessionNumber() const { return FSessionNumber; }
  // Renaming the component renames an auto-named session.
  void SetName(const std::string& Value);

  // --- settings (live: passed on at once to a running engine session) ---------------------
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  uint8_t GetLockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t GetLockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value);
  uint16_t GetProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t Value);  // above 100: ignored
  const std::string& GetPrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool GetStoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }

  // Remote settings. Those marked inactive-only refuse a change while active.
  TSessionType GetSessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  bool GetRemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const std::string& GetRemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  uint8_t GetRemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(uint8_t Value);  // live
  const std::string& GetRemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& Value);
  const std::string& GetRemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& Value);
  int32_t GetRemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const std::string& GetRemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& Value);
  bool GetRemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);  // live
  const std::string& GetRemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& Value);
  const std::string& GetRemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& Value);
  uint16_t GetRemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t Value);  // at least 60; live
  bool GetRemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);  // live
  uint16_t GetRemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t Value);  // at least 30; live

  std::string CurrentRemoteUser() const;
  int32_t CurrentRemoteID() const;
  std::string CurrentServerUser() const;
  std::string CurrentServerUserAddress() const;

  // --- databases -----------------------------------------------------------------------------
  int DatabaseCount();
  TKOLVEXDatabase* Databases(int Index);
  // Starts the session; the database of that name, else a new temporary one (a path
  // names its directory, "Memory" the in-memory database); connected and counted.
  TKOLVEXDatabase* OpenDatabase(const std::string& DatabaseName);
  // Uncounts; at 0 a database that does not keep its connection is disconnected, a
  // temporary one freed.
  void CloseDatabase(TKOLVEXDatabase* Database);
  TKOLVEXDatabase* FindDatabase(const std::string& DatabaseName);
  // Frees every temporary database nobody holds.
  void DropConnections();
  // The names of the non-temporary databases, sorted.
  void GetDatabaseNames(db::TStrings& List);
  void GetTableNames(const std::string& DatabaseName, db::TStrings& List);
  void AddDatabase(TKOLVEXDatabase* Database);
  void RemoveDatabase(TKOLVEXDatabase* Database);
  // Makes this inactive session the face of an engine session the engine opened itself
  // (a trigger's or a server client's): it takes over the session's name and settings and
  // answers its password questions, and never closes it.
  void AttachEngineSession(TKOLVEXSessionManager* Manager);

  // --- passwords (active session only) --------------------------------------------------------
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // The engine's question: OnPassword, else false on a server engine, else the dialog.
  bool GetPassword();

  // --- administration of the remote server ------------------------------------------------
  // Each refuses while the session is inactive; name lists are cleared before the request
  // (also when it then fails). The server's refusals arrive as engine errors.
  void GetRemoteUserNames(db::TStrings& List);
  void GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                  std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnections);
  void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                  const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections);
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteRemoteUser(const std::string& UserName);
  void GetRemoteDatabaseNames(db::TStrings& List);
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                      std::string& ServerPath);
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                      const std::string& ServerPath);
  void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void DeleteRemoteDatabase(const std::string& DatabaseName);
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName, db::TStrings& List);
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          TDatabaseRights& UserRights);
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          TDatabaseRights RightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetRemoteProcedureNames(db::TStrings& List);
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyRemoteProcedure(const std::string& ProcedureName,
                          const std::string& ProcedureDescription);
  void DeleteRemoteProcedure(const std::string& ProcedureName);
  void GetRemoteProcedureUserNames(const std::string& ProcedureName, db::TStrings& List);
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           TProcedureRights& UserRights);
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           TProcedureRights RightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetRemoteEventNames(db::TStrings& List);
  void GetRemoteEvent(const std::string& EventName, std::string& EventDescription,
                   TEventRunType& EventRunType, double& EventStartDate, double& EventEndDate,
                   double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                   double& EventLastRun);
  void AddRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                   TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                   double EventStartTime, double EventEndTime, uint16_t EventInterval,
                   const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                   TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                      TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void DeleteRemoteEvent(const std::string& EventName);
  void GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                    uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                    uint16_t& MaxDeadSessions, std::string& TempDirectory,
                    db::TStrings* AuthorizedAddresses, db::TStrings* BlockedAddresses);
  void ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                       uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                       uint16_t MaxDeadSessions, const std::string& TempDirectory,
                       const db::TStrings* AuthorizedAddresses,
                       const db::TStrings* BlockedAddresses);
  int32_t GetRemoteLogCount();
  TLogRecord GetRemoteLogRecord(int32_t Number);
  double GetRemoteUTCDateTime();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // The three texts change only when the session was found.
  bool GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                         double& LastConnectedOn, std::string& UserName, std::string& UserAddress,
                         bool& Encrypted, std::string& LastUserAddress);
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  void StartRemoteServer();
  void StopRemoteServer();
  std::string GetRemoteEngineVersion();
  double GetRemoteDateTime();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  // Deletes on the server the in-memory tables this client made.
  void RemoveAllRemoteMemoryTables();
  // The parameters of a server procedure call: set before CallRemoteProcedure, the
  // results after it; on the server, what OnServerProcedure reads and sets.
  TKOLVEXParams& RemoteParams() { return *FRemoteParams; }
  TKOLVEXParam* RemoteParamByName(const std::string& Value);
  // Runs the server procedure with RemoteParams and replaces them with its results. A
  // reply whose parameters do not hold together is refused with an engine error.
  void CallRemoteProcedure(const std::string& ProcedureName);
  // Reports a server procedure's progress to the client that called it; does nothing but
  // in the session a server procedure handler receives on a server engine.
  void SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);

  TSessionNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;
  TLoginEvent OnRemoteLogin;
  TTimeoutEvent OnRemoteTimeout;
  TSendReceiveProgressEvent OnRemoteSendProgress, OnRemoteReceiveProgress;
  TTraceEvent OnRemoteTrace;
  TReconnectEvent OnRemoteReconnect;
  TProcedureProgressEvent OnRemoteProcedureProgress;
  // The engine session's login question: OnRemoteLogin (Continue starting true), else the
  // dialog, else false. The texts go back to the engine session in every case.
  bool RemoteLogin(std::string& UserName, std::string& Password);

  std::string ClassName() const override { return "TKOLVEXSession"; }

 private:
  void Start();
  // Force: a database that refuses to go is forgotten instead of stopping the stop.
  void Stop(bool Force);
  void CheckInactive() const;
  void CheckActive() const;
  TKOLVEXSessionManager& Target();
  // The remote callbacks raising the events above (session_remote.cpp); the login one is
  // installed only around the login.
  void InstallRemoteCallbacks(bool Install);
  void InstallLoginCallback(bool Install);
  void UpdateAutoSessionName();
  template <typename T>
  void ChangeInactive(T& Field, const T& Value);

  TKOLVEXSessionManager* FHandle = nullptr;
  std::unique_ptr<TKOLVEXParams> FRemoteParams;
  bool FAcquiredHandle = false;
  std::vector<TKOLVEXDatabase*> FDatabases;
  TKOLVEXCriticalSection FDatabaseSection;
  bool FStoreActive = true;
  bool FKeepConnections = true;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  TSessionType FSessionType = stLocal;
  bool FRemoteEncryption = false;
  std::string FRemoteEncryptionPassword = "quorbintask";
  uint8_t FRemoteCompression = 0;
  std::string FRemoteHost;
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser, FRemotePassword;
  uint16_t FRemoteTimeout = 300;
  bool FRemotePing = true;
  uint16_t FRemotePingInterval = 60;
};

}  // namespace kolvex::comp
