// The one engine object of a process: engine-wide settings and limits, the byte layout of
// all lock regions, the last error and its context, the session list, the locale list,
// the custom function definitions, the engine signature, and the hooks through which the
// component layer is called back. Initialize starts the engine and Reset stops it (the
// shared files of the process's file registry with it); settings change only in between.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/sync.h"
#include "engine/core/remote/server_administration.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/locale.h"

namespace kolvex {

class TKOLVEXEngineManager;
class TKOLVEXSessionManager;
class TKOLVEXDatabaseManager;
class TKOLVEXCursor;
class TKOLVEXLocale;
class TKOLVEXServerManager;
class TKOLVEXRemoteTransport;
struct TKOLVEXFunctionDefinition;
struct TKOLVEXFieldDefinition;

// One line of the server log, as the log hooks and the admin protocol carry it. On the
// wire it is 416 bytes (Write/Read, little-endian, texts as short strings cut on a
// character boundary):
//   0 DateTime (double)  8 Category  9 EventType  10 Text[255]  266 ServerVersion (int64)
//   274 ClientVersion (int64)  282 ClientAddress[60]  343 ClientEncrypted
//   344 ClientUser[30]  375 ClientRequest (uint16)  377 ClientRequestName[30]
//   408 ClientThread (int32)  412 ClientSession (int32)
struct TKOLVEXLogRecord {
  static constexpr int32_t Size = 416;
  double DateTime = 0;
  uint8_t Category = 0;   // TLogCategory of the server configuration
  uint8_t EventType = 0;  // TLogEventType
  std::string Text;
  int64_t ServerVersion = 0, ClientVersion = 0;  // versions times 10,000
  std::string ClientAddress;
  bool ClientEncrypted = false;
  std::string ClientUser;
  uint16_t ClientRequest = 0;
  std::string ClientRequestName;
  int32_t ClientThread = 0, ClientSession = 0;

  // Cuts the texts to their widths, as the record keeps them.
  void CutTexts();
  void Write(uint8_t* Dest) const;  // Size bytes
  static TKOLVEXLogRecord Read(const uint8_t* Source);
};
// The parameter block of a server procedure request; the server defines it.
struct TKOLVEXServerProcedureParams;

// The settings a server engine hands to its server manager.
struct TKOLVEXServerSettings {
  std::string ServerName, ServerDescription, ServerMainAddress;
  int32_t ServerMainPort = 0, ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 0, ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword, ServerConfigFileName, ServerConfigPassword;
};

// --- hooks -------------------------------------------------------------------------
// Every hook is a client object, handed back as the first argument, and a procedure; a
// null procedure means no hook. Buffers a hook hands to the engine are allocated with
// std::malloc and released by the engine with std::free.

// (The full-text hooks are drawn in text/fulltext_words.h.)
// A custom function of filters and SQL: a null ResultBuffer is NULL.
using pKOLVEXCustomFunctionCallback = void (*)(void* ClientData, const std::string& FunctionName,
                                               int32_t ParamCount,
                                               const TKOLVEXFieldDefinition* ParamDefinitions,
                                               const uint8_t* ParamValues, uint8_t ResultType,
                                               uint8_t ResultSubType, int32_t& ResultSize,
                                               uint8_t*& ResultBuffer);
// Stores the number of custom functions in Count and one newly allocated definition per
// function into consecutive slots, at most Capacity of them.
using pKOLVEXGetFunctionsCallback = void (*)(void* ClientData, uint16_t& Count,
                                             TKOLVEXFunctionDefinition** Definitions,
                                             int32_t Capacity);
// Record triggers: 0 before insert (record number -1), 1 after insert, 2 before update,
// 3 after update, 4 before delete, 5 after delete.
using pKOLVEXTriggerCallback = void (*)(void* ClientData, uint8_t TriggerType,
                                        TKOLVEXSessionManager* SessionManager,
                                        TKOLVEXDatabaseManager* DatabaseManager,
                                        TKOLVEXCursor* Cursor, int32_t RecordNumber,
                                        uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
// Whether the record trigger hook has anything to do now (its client data is the hook's):
// a hook that stands ready for handlers nobody set is then taken for none, so that writes
// of many records at once need not go one by one for it.
using pKOLVEXTriggerWantedCallback = bool (*)(void* ClientData);
// Record errors: 0 insert (record number -1), 1 update, 3 delete. The hook sets Response.
using pKOLVEXErrorCallback = void (*)(void* ClientData, uint8_t ErrorType,
                                      TKOLVEXSessionManager* SessionManager,
                                      TKOLVEXDatabaseManager* DatabaseManager,
                                      TKOLVEXCursor* Cursor, int32_t RecordNumber,
                                      uint8_t* RecordBuffer, const std::exception& E,
                                      uint8_t& Response);
// Transactions: 0 start, 1 commit, 2 rollback. Tables lists the tables of a restricted
// transaction at its start and is null in every other call.
using pKOLVEXTransactionTriggerCallback = void (*)(void* ClientData, uint8_t TriggerType,
                                                   TKOLVEXSessionManager* SessionManager,
                                                   TKOLVEXDatabaseManager* DatabaseManager,
                                                   const std::vector<std::string>* Tables);
// After an SQL statement ran.
using pKOLVEXSQLTriggerCallback = void (*)(void* ClientData, TKOLVEXSessionManager* SessionManager,
                                           TKOLVEXDatabaseManager* DatabaseManager,
                                           uint8_t StatementType, const std::string& SQL,
                                           double ExecutionTime, int32_t RowsAffected);
// Server events, installed by the host of a server engine and relayed by the server.
using pKOLVEXServerNotifyCallback = void (*)(void* ClientData);
using pKOLVEXServerLogEventCallback = void (*)(void* ClientData, const TKOLVEXLogRecord& LogRecord);
using pKOLVEXServerLogCountCallback = void (*)(void* ClientData, int32_t& LogCount);
using pKOLVEXServerLogRecordCallback = void (*)(void* ClientData, int32_t Number,
                                                TKOLVEXLogRecord& LogRecord);
using pKOLVEXServerConnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                              const std::string& ConnectAddress, void*& UserData);
using pKOLVEXServerReconnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                                const std::string& ConnectAddress, void* UserData);
using pKOLVEXServerLoginCallback = void (*)(void* ClientData, const std::string& UserName,
                                            void* UserData);
using pKOLVEXServerLogoutCallback = void (*)(void* ClientData, void*& UserData);
using pKOLVEXServerDisconnectCallback = void (*)(void* ClientData, void* UserData,
                                                 const std::string& LastConnectAddress);
using pKOLVEXServerScheduledEventCallback = void (*)(void* ClientData, const std::string& EventName,
                                                     bool& Completed);
using pKOLVEXServerProcedureCallback = void (*)(void* ClientData, TKOLVEXSessionManager* SessionManager,
                                                const std::string& ProcedureName,
                                                TKOLVEXServerProcedureParams& Params);

// What Initialize and Reset start and stop in units of their own: the locale table, the
// custom function definitions and the server. Each unit installs its routines once,
// before the engine first starts; a routine not installed is skipped.
struct TKOLVEXEngineParts {
  // The connection of a new remote session (the server subsystem's client transport);
  // without it a remote session cannot connect. The session owns what it returns.
  TKOLVEXRemoteTransport* (*CreateRemoteTransport)() = nullptr;
  void (*PopulateLocales)(TKOLVEXLocaleList& Locales) = nullptr;
  void (*FreeLocale)(TKOLVEXLocale* Locale) = nullptr;
  void (*FreeFunctionDefinition)(TKOLVEXFunctionDefinition* Definition) = nullptr;
  TKOLVEXServerManager* (*CreateServer)(TKOLVEXEngineManager& Manager,
                                        const TKOLVEXServerSettings& Settings) = nullptr;
  void (*FreeServer)(TKOLVEXServerManager* Server) = nullptr;
  // The server's listeners: Which 0 main start, 1 main stop, 2 admin start, 3 admin stop.
  void (*ServerListener)(TKOLVEXServerManager* Server, int Which) = nullptr;
  // The administration of the server (engine_manager_admin.cpp).
  TKOLVEXServerAdministration* (*ServerAdministration)(TKOLVEXServerManager* Server) = nullptr;
};

class TKOLVEXEngineManager {
 public:
  // Most custom functions the engine holds (slot 0 holds position 1).
  static constexpr int32_t MAX_FUNCTIONS = 1023;

  // With Settings (the process's), the manager keeps those; without, its own.
  explicit TKOLVEXEngineManager(TKOLVEXEngineSettings* Settings = nullptr);
  ~TKOLVEXEngineManager();
  TKOLVEXEngineManager(const TKOLVEXEngineManager&) = delete;
  TKOLVEXEngineManager& operator=(const TKOLVEXEngineManager&) = delete;

  // --- lifetime ------------------------------------------------------------------
  // Starts the engine: locales, random seed, lock-file name, limits and lock regions,
  // custom functions, and the server of a server engine. Nothing on a started engine.
  // A failure stops the engine again before it passes on.
  void Initialize(const std::string& LockFile, const std::string& ServerName = "",
                  const std::string& ServerDescription = "",
                  const std::string& ServerMainAddress = "", int32_t ServerMainPort = 0,
                  int32_t ServerMainThreadCacheSize = 0, const std::string& ServerAdminAddress = "",
                  int32_t ServerAdminPort = 0, int32_t ServerAdminThreadCacheSize = 0,
                  bool ServerEncryptedOnly = false, const std::string& ServerEncryptionPassword = "",
                  const std::string& ServerConfigFileName = "",
                  const std::string& ServerConfigPassword = "");
  // Stops the engine: server, sessions, custom functions, shared files (the process's
  // file registry), locales.
  void Reset();
  // The parts of other units that Initialize and Reset drive.
  void SetEngineParts(const TKOLVEXEngineParts& Parts) { FParts = Parts; }

  // --- settings -------------------------------------------------------------------
  // Stores the signature text and recomputes its digest.
  void SetSignature(const std::string& Value) { FSettings->SetSignature(Value); }
  const std::string& GetSignature() const { return FSettings->Signature; }

  // --- versions -------------------------------------------------------------------
  // True for the version byte of a table file this engine reads (below 7).
  static bool ValidVersion(uint8_t VersionByte) { return ValidTableVersion(VersionByte); }
  // "1.00" .. "4.00" for version bytes 0 to 6; empty for any other byte.
  static std::string VersionToStr(uint8_t VersionByte);

  // --- sessions -------------------------------------------------------------------
  // Creates a session owned by this manager and appends it to the session list.
  void StartSession(TKOLVEXSessionManager*& Value);
  // Removes the session from the list and frees it; a session not in the list is left alone.
  void CloseSession(TKOLVEXSessionManager* Value);

  // --- shared file lists of the file registry (waits without time-out) ----------------
  void WriteLockPhysicalFileList() { GetFileRegistry()->WriteLockPhysicalFileList(); }
  void WriteUnlockPhysicalFileList() { GetFileRegistry()->WriteUnlockPhysicalFileList(); }
  void ReadLockMemoryFileList() { GetFileRegistry()->ReadLockMemoryFileList(); }
  void ReadUnlockMemoryFileList() { GetFileRegistry()->ReadUnlockMemoryFileList(); }
  void WriteLockMemoryFileList() { GetFileRegistry()->WriteLockMemoryFileList(); }
  void WriteUnlockMemoryFileList() { GetFileRegistry()->WriteUnlockMemoryFileList(); }

  // --- custom functions -----------------------------------------------------------
  // Asks the get-custom-functions hook for the definitions (at most MAX_FUNCTIONS).
  void LoadFunctionDefinitions();
  // Frees every definition; the engine then holds none.
  void FreeFunctionDefinitions();

  // --- hooks ------------------------------------------------------------------------
  // The cipher and compression hooks are the process's sets (GetCryptoHooks,
  // GetCompressionHooks); these install a callback with its client object there, as one
  // unit. Like every engine-wide setting they refuse a change while the engine is active
  // (tables and connections would switch cipher or compression half-way): database
  // error "Cannot perform this operation when the engine is active".
  void SetCryptoInitCallback(void* ClientData, pKOLVEXCryptoInitCallback Callback);
  void SetEncryptBlockCallback(void* ClientData, pKOLVEXEncryptBlockCallback Callback);
  void SetDecryptBlockCallback(void* ClientData, pKOLVEXDecryptBlockCallback Callback);
  void SetCryptoResetCallback(void* ClientData, pKOLVEXCryptoResetCallback Callback);
  void SetCompressCallback(void* ClientData, pKOLVEXCompressCallback Callback);
  void SetDecompressCallback(void* ClientData, pKOLVEXDecompressCallback Callback);
  void SetTextIndexFilterCallback(void* ClientData, pKOLVEXTextIndexFilterCallback Callback);
  void SetTextIndexTokenFilterCallback(void* ClientData, pKOLVEXTextIndexTokenFilterCallback Callback);
  void SetCustomFunctionCallback(void* ClientData, pKOLVEXCustomFunctionCallback Callback);
  void SetGetCustomFunctionsCallback(void* ClientData, pKOLVEXGetFunctionsCallback Callback);
  void SetTriggerCallback(void* ClientData, pKOLVEXTriggerCallback Callback);
  void SetTriggerWantedCallback(pKOLVEXTriggerWantedCallback Callback) { FTriggerWantedCallback = Callback; }
  void SetErrorCallback(void* ClientData, pKOLVEXErrorCallback Callback);
  void SetTransactionTriggerCallback(void* ClientData, pKOLVEXTransactionTriggerCallback Callback);
  void SetSQLTriggerCallback(void* ClientData, pKOLVEXSQLTriggerCallback Callback);
  void SetServerStartCallback(void* ClientData, pKOLVEXServerNotifyCallback Callback);
  void SetServerStopCallback(void* ClientData, pKOLVEXServerNotifyCallback Callback);
  void SetServerLogEventCallback(void* ClientData, pKOLVEXServerLogEventCallback Callback);
  void SetServerLogCountCallback(void* ClientData, pKOLVEXServerLogCountCallback Callback);
  void SetServerLogRecordCallback(void* ClientData, pKOLVEXServerLogRecordCallback Callback);
  void SetServerConnectCallback(void* ClientData, pKOLVEXServerConnectCallback Callback);
  void SetServerReconnectCallback(void* ClientData, pKOLVEXServerReconnectCallback Callback);
  void SetServerLoginCallback(void* ClientData, pKOLVEXServerLoginCallback Callback);
  void SetServerLogoutCallback(void* ClientData, pKOLVEXServerLogoutCallback Callback);
  void SetServerDisconnectCallback(void* ClientData, pKOLVEXServerDisconnectCallback Callback);
  void SetServerScheduledEventCallback(void* ClientData, pKOLVEXServerScheduledEventCallback Callback);
  void SetServerProcedureCallback(void* ClientData, pKOLVEXServerProcedureCallback Callback);

  // A custom function call; a null ResultBuffer (also without a hook) is NULL.
  void CustomFunction(const std::string& FunctionName, int32_t ParamCount,
                      const TKOLVEXFieldDefinition* ParamDefinitions, const uint8_t* ParamValues,
                      uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                      uint8_t*& ResultBuffer) const;
  // Dispatchers. Each does nothing without its hook. While the hook runs the session
  // counts as inside the engine; the mark is restored afterwards, also when the hook
  // raises, and the hook's exception then reaches the caller.
  void Trigger(uint8_t TriggerType, TKOLVEXSessionManager* SessionManager,
               TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
               int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
  void Error(uint8_t ErrorType, TKOLVEXSessionManager* SessionManager,
             TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor, int32_t RecordNumber,
             uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response);
  void TransactionTrigger(uint8_t TriggerType, TKOLVEXSessionManager* SessionManager,
                          TKOLVEXDatabaseManager* DatabaseManager,
                          const std::vector<std::string>* Tables);
  void SQLTrigger(TKOLVEXSessionManager* SessionManager, TKOLVEXDatabaseManager* DatabaseManager,
                  uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                  int32_t RowsAffected);

  // --- server administration and event relays ----------------------------------------
  // Each does nothing on an engine that is not a server. A relay calls its hook, if
  // installed, with the pair that one setter stored (never half of two).
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  void ServerStart();
  void ServerStop();
  void LogServerEvent(const TKOLVEXLogRecord& LogRecord);
  int32_t GetServerLogCount();
  // The record is emptied first.
  void GetServerLogRecord(int32_t Number, TKOLVEXLogRecord& LogRecord);
  void* ServerConnect(bool IsEncrypted, const std::string& ConnectAddress);
  void ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
  void ServerLogin(const std::string& UserName, void* UserData);
  void ServerLogout(void*& UserData);
  void ServerDisconnect(void* UserData, const std::string& LastConnectAddress);
  // The main server's procedure request: the outputs emptied, then the hook fills them
  // while the session counts as running inside the engine (also when the hook raises,
  // the mark goes again).
  void ServerProcedure(TKOLVEXSessionManager* SessionManager, const std::string& ProcedureName,
                       TKOLVEXServerProcedureParams& Params);
  // Runs a scheduled event through its hook; Completed is left to the hook.
  void ServerScheduledEvent(const std::string& EventName, bool& Completed);
  // The administration of this engine's own server (engine_manager_admin.cpp): the
  // operations of TKOLVEXServerAdministration, refusals raised as engine errors. On an
  // engine that is not a server each does nothing: lists are left empty, functions
  // answer 0, false or an empty value.
  void GetServerUserNames(std::vector<std::string>& List);
  void GetServerUser(const std::string& UserName, std::string& UserPassword,
                     std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnections);
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections);
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator,
                        uint16_t MaxConnections);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);
  void GetServerDatabaseNames(std::vector<std::string>& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription, const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, std::vector<std::string>& List);
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                uint32_t RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetServerProcedureNames(std::vector<std::string>& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, std::vector<std::string>& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser, uint32_t RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser);
  void GetServerEventNames(std::vector<std::string>& List);
  void GetServerEvent(const std::string& EventName, std::string& EventDescription,
                      uint8_t& EventRunType, double& EventStartDate, double& EventEndDate,
                      double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                      TKOLVEXAdminDays& EventDays, uint8_t& EventDayOfMonth,
                      uint8_t& EventDayOfWeek, TKOLVEXAdminMonths& EventMonths,
                      double& EventLastRun);
  void AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                      uint8_t EventRunType, double EventStartDate, double EventEndDate,
                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                      const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                      uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths);
  void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                         uint8_t EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                         uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths);
  void DeleteServerEvent(const std::string& EventName);
  void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                       uint16_t& MaxDeadSessions, std::string& TempDirectory,
                       std::vector<std::string>& AuthorizedAddresses,
                       std::vector<std::string>& BlockedAddresses);
  void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                          uint16_t MaxDeadSessions, const std::string& TempDirectory,
                          const std::vector<std::string>& AuthorizedAddresses,
                          const std::vector<std::string>& BlockedAddresses);
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                            double& LastConnectedOn, std::string& UserName,
                            std::string& UserAddress, bool& IsEncryptedSession,
                            std::string& LastUserAddress);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // --- errors ---------------------------------------------------------------------
  // Records the context as the last error and raises the engine exception. Callers pass
  // empty texts and zeros for what does not apply.
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                               const std::string& ErrorUserName, const std::string& ErrorDatabaseName,
                               const std::string& ErrorTableName, const std::string& ErrorFieldName,
                               const std::string& ErrorIndexName, const std::string& ErrorMessage,
                               const std::string& ErrorProcedureName,
                               const std::string& ErrorScheduledEventName, int32_t ErrorLine,
                               int32_t ErrorColumn, int32_t ErrorSessionID);
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const ErrorContext& context = {});

  // These forward to the error sink (engine_error.h), which keeps the last error of the
  // process and the pending operating-system error of each thread.
  // Maps errno of the calling thread to an engine code and keeps errno pending as the
  // operating-system error number of the next raised error.
  uint16_t OSError() { return kolvex::OSError(); }
  // Keeps an explicit operating-system error number pending for the next raised error.
  void SetOSErrorNumber(int32_t number) { kolvex::SetOSErrorNumber(number); }
  void SetSocketErrorNumber(int32_t ErrorCode) { kolvex::SetSocketErrorNumber(ErrorCode); }
  static uint16_t ConvertExceptionToCode(const std::exception& E) { return ExceptionToEngineCode(E); }
  // The message of the code, filled from the last-error context, at most 254 bytes.
  std::string GetErrorString(uint16_t ErrorCode) const { return EngineErrorString(ErrorCode); }
  // The writing form: Msg has room for at least 255 bytes.
  void GetErrorString(uint16_t ErrorCode, char* Msg) const;
  // The constant name of an error code; empty for a code without one.
  static std::string TranslateErrorConstant(uint16_t Value) { return EngineErrorConstant(Value); }
  // The constant name of a remote request code; empty for a code not in use.
  static std::string TranslateRequestConstant(uint16_t Value);

  // --- state ----------------------------------------------------------------------
  bool Initialized() const { return FInitialized; }
  // A server engine starts its server in Initialize. Changed only while not started.
  bool IsServer() const { return FIsServer; }
  void SetIsServer(bool Value) { FIsServer = Value; }
  // The server of a started server engine; null otherwise.
  TKOLVEXServerManager* Server() const { return FServer; }
  // The engine-wide settings. The component layer writes them, and only while the engine
  // is inactive; they are not locked. The process's engine manager keeps the process's
  // settings (GetEngineSettings), the ones the storage layer reads.
  TKOLVEXEngineSettings& Settings() { return *FSettings; }
  const TKOLVEXEngineSettings& Settings() const { return *FSettings; }
  // The locales: filled by Initialize, emptied by Reset.
  TKOLVEXLocaleList& Locales() { return FLocales; }
  const TKOLVEXLocaleList& Locales() const { return FLocales; }
  const TKOLVEXTextIndexHooks& TextIndexHooks() const { return FTextIndexHooks; }
  bool HasTriggerHook() const {
    return FTriggerCallback != nullptr &&
           (FTriggerWantedCallback == nullptr || FTriggerWantedCallback(FTriggerClientData));
  }
  // The custom functions Initialize loaded: Count of them; slot i holds position i + 1
  // (null where the hook left a slot empty).
  uint16_t FunctionCount() const { return FFunctionCount; }
  TKOLVEXFunctionDefinition* FunctionDefinition(int32_t Slot) const { return FFunctionDefinitions[Slot]; }
  // The number of open sessions.
  size_t SessionCount() const;
  // The parts of other units that Initialize and Reset drive (SetEngineParts installs a
  // whole set; a unit's installer adds its own routines here).
  TKOLVEXEngineParts& Parts() { return FParts; }

 private:
  bool FInitialized = false;
  bool FIsServer = false;
  TKOLVEXServerManager* FServer = nullptr;

  TKOLVEXLocaleList FLocales;

  // Bound by the constructor: the process's settings or FOwnSettings.
  TKOLVEXEngineSettings FOwnSettings;
  TKOLVEXEngineSettings* FSettings = &FOwnSettings;

  uint16_t FFunctionCount = 0;
  std::array<TKOLVEXFunctionDefinition*, MAX_FUNCTIONS + 1> FFunctionDefinitions{};

  // Guards the server event pairs below: a setter and a relay never see half a pair.
  mutable std::mutex FServerEventSection;

  // Hooks, in the engine's order (cipher and compression: see above).
  TKOLVEXTextIndexHooks FTextIndexHooks;
  pKOLVEXCustomFunctionCallback FCustomFunctionCallback = nullptr;
  void* FCustomFunctionClientData = nullptr;
  pKOLVEXGetFunctionsCallback FGetCustomFunctionsCallback = nullptr;
  void* FGetCustomFunctionsClientData = nullptr;
  pKOLVEXTriggerCallback FTriggerCallback = nullptr;
  void* FTriggerClientData = nullptr;
  pKOLVEXTriggerWantedCallback FTriggerWantedCallback = nullptr;
  pKOLVEXErrorCallback FErrorCallback = nullptr;
  void* FErrorClientData = nullptr;
  pKOLVEXTransactionTriggerCallback FTransactionTriggerCallback = nullptr;
  void* FTransactionTriggerClientData = nullptr;
  pKOLVEXSQLTriggerCallback FSQLTriggerCallback = nullptr;
  void* FSQLTriggerClientData = nullptr;
  pKOLVEXServerNotifyCallback FServerStartCallback = nullptr;
  void* FServerStartClientData = nullptr;
  pKOLVEXServerNotifyCallback FServerStopCallback = nullptr;
  void* FServerStopClientData = nullptr;
  pKOLVEXServerLogEventCallback FServerLogEventCallback = nullptr;
  void* FServerLogEventClientData = nullptr;
  pKOLVEXServerLogCountCallback FServerLogCountCallback = nullptr;
  void* FServerLogCountClientData = nullptr;
  pKOLVEXServerLogRecordCallback FServerLogRecordCallback = nullptr;
  void* FServerLogRecordClientData = nullptr;
  pKOLVEXServerConnectCallback FServerConnectCallback = nullptr;
  void* FServerConnectClientData = nullptr;
  pKOLVEXServerReconnectCallback FServerReconnectCallback = nullptr;
  void* FServerReconnectClientData = nullptr;
  pKOLVEXServerLoginCallback FServerLoginCallback = nullptr;
  void* FServerLoginClientData = nullptr;
  pKOLVEXServerLogoutCallback FServerLogoutCallback = nullptr;
  void* FServerLogoutClientData = nullptr;
  pKOLVEXServerDisconnectCallback FServerDisconnectCallback = nullptr;
  void* FServerDisconnectClientData = nullptr;
  pKOLVEXServerScheduledEventCallback FServerScheduledEventCallback = nullptr;
  void* FServerScheduledEventClientData = nullptr;
  pKOLVEXServerProcedureCallback FServerProcedureCallback = nullptr;
  void* FServerProcedureClientData = nullptr;

  // Open sessions, owned here (guarded by FSessionManagerSection): StartSession makes
  // one, CloseSession and Reset free it.
  std::vector<std::unique_ptr<TKOLVEXSessionManager>> FSessionManagerList;
  mutable TKOLVEXCriticalSection FSessionManagerSection;

  TKOLVEXEngineParts FParts;
};

// The process's engine manager, made on first use with the engine's locale table and
// custom-function parts installed. It lives to the end of the process, held here or by
// the one owner that took it over (the component layer's engine instance).
TKOLVEXEngineManager* GetEngineManager();
// Hands the process's engine manager to its owner, once; a second call raises
// std::logic_error. The owner keeps it to the end of the process.
std::unique_ptr<TKOLVEXEngineManager> TakeEngineManager();
// A new engine manager with the same parts installed (an engine instance of its own, with
// settings of its own unless it is handed the process's).
std::unique_ptr<TKOLVEXEngineManager> CreateEngineManager(TKOLVEXEngineSettings* Settings = nullptr);

// Comparisons of the engine's sorted lists; each returns -1, 0 or 1. (Shared file names
// compare with CompareFileNames of the file registry.)
// A file lock entry's offset with an offset.
int CompareLockOffsets(int64_t EntryOffset, int64_t Offset);
// A cached buffer's block number with a block number.
int CompareBufferNumbers(int32_t BufferNumber, int32_t Number);
// Two record IDs.
int CompareRecordIDs(int32_t ID1, int32_t ID2);

}  // namespace kolvex
