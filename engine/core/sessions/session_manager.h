// One engine session: the databases it has open (by handle), the table passwords it holds,
// its locking and progress settings, its private directory for temporary tables, and the
// callbacks through which the engine asks the session's owner for passwords, database
// paths and rights. A session is local (it works on the tables itself) or remote (it
// carries every operation to a database server as one request and one reply); the
// remote exchange goes through a TKOLVEXRemoteTransport, which the server subsystem
// provides. Until it does, a remote session reports that it cannot connect.
//
// Local operations take no lock: a session is used by one thread at a time. Remote
// requests are serialised by FSessionLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/crypto/password.h"
#include "engine/core/os/sync.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/server_administration.h"
#include "engine/core/storage/handle_table.h"
#include "engine/core/sessions/trace_record.h"
#include "engine/core/storage/field_def.h"

namespace kolvex {

struct TKOLVEXLogRecord;

class TKOLVEXEngineManager;
class TKOLVEXDatabaseManager;
class TKOLVEXSessionManager;
struct ErrorContext;

// An object of the component layer that an engine object keeps for its owner and frees
// with itself (the session's or database's counterpart in the component layer).
class TKOLVEXCallbackObject {
 public:
  virtual ~TKOLVEXCallbackObject() = default;
};

// --- callbacks (each installed with a client object that comes back first) -------------
// Remote: login name and password when missing or refused (false gives up).
using pKOLVEXLoginCallback = bool (*)(void* ClientData, std::string& UserName,
                                      std::string& Password);
// Remote: a reply takes longer than the time-out; StayConnected false gives up.
using pKOLVEXTimeoutCallback = void (*)(void* ClientData, bool& StayConnected);
// Remote: progress of sending a request or receiving a reply.
using pKOLVEXSendReceiveCallback = void (*)(void* ClientData, int32_t NumBytes,
                                            uint16_t PercentDone);
using pKOLVEXTraceCallback = void (*)(void* ClientData, const TKOLVEXTraceRecord& TraceRecord);
// Remote: the connection was lost; Continue false gives up, StopAsking true gives up for
// the rest of the session.
using pKOLVEXReconnectCallback = void (*)(void* ClientData, bool& Continue, bool& StopAsking);
// The directory of a named database (server sessions).
using pKOLVEXGetPathCallback = bool (*)(void* ClientData, const std::string& DatabaseName,
                                        std::string& Path);
// The rights mask of the session's user on a database (server sessions).
using pKOLVEXGetRightsCallback = bool (*)(void* ClientData, const std::string& DatabaseName,
                                          int32_t& Rights);
// Raises when the session's user lacks the right on the database.
using pKOLVEXCheckRightsCallback = bool (*)(void* ClientData,
                                            TKOLVEXDatabaseManager* DatabaseManager,
                                            uint8_t RightToCheck);
// True when the owner added a password to the session and the operation should be tried
// again.
using pKOLVEXPasswordCallback = bool (*)(void* ClientData);
using pKOLVEXProcedureProgressCallback = void (*)(void* ClientData, const std::string& Status,
                                                  uint16_t PercentDone, bool& Abort);

// The connection below a remote session, provided by the server subsystem: it opens a
// socket to the session's server and hands the session the channel its frames travel
// over. Everything above the bytes (handshakes, login, retries, callbacks, progress,
// traces, keep-alive) is the session's own.
class TKOLVEXRemoteTransport {
 public:
  virtual ~TKOLVEXRemoteTransport() = default;
  // Opens a new connection to the server the session names (Host, Address, Service,
  // Port); raises when it cannot.
  virtual void Open(TKOLVEXSessionManager& Session) = 0;
  // Closes the connection, if any. Never raises.
  virtual void Close() noexcept = 0;
  // The open connection (null when there is none).
  virtual TKOLVEXFrameChannel* Channel() = 0;
};

// The transport of a program without the server subsystem: no connection can be made.
class TKOLVEXNoServerTransport final : public TKOLVEXRemoteTransport {
 public:
  void Open(TKOLVEXSessionManager& Session) override;
  void Close() noexcept override {}
  TKOLVEXFrameChannel* Channel() override { return nullptr; }
};

class TKOLVEXPingThread;
class TKOLVEXThreadTimer;

// The parameters of a server procedure: their definitions and one record buffer holding,
// per parameter at its definition's Offset, a null-flag byte and then DataSize bytes of
// value. A BLOB parameter (DataType 3) has a 9-byte slot: flag, Int32 length and a 4-byte
// reference, here the index of its bytes in Blobs.
struct TKOLVEXProcedureParams {
  std::vector<TKOLVEXFieldDefinition> Definitions;
  std::vector<uint8_t> Buffer;
  std::vector<std::vector<uint8_t>> Blobs;
};

// The parameter block of a server procedure request: the client's input parameters and
// the output parameters the engine's server-procedure hook fills.
struct TKOLVEXServerProcedureParams {
  TKOLVEXProcedureParams Input;
  TKOLVEXProcedureParams Output;
};

class TKOLVEXSessionManager {
 public:
  // Bytes kept free at the start of the send buffer for the request header (its bytes
  // are drawn with TKOLVEXFrameHeader in remote_frame.h).
  static constexpr int32_t RequestHeaderSize = FrameHeaderSize;
  // The size the remote buffers grow in and shrink back to.
  static constexpr int64_t RemoteBufferStep = FrameBufferStep;
  static constexpr int32_t MaxDatabases = 512;

  explicit TKOLVEXSessionManager(TKOLVEXEngineManager* Owner);
  // Resets the databases (without, then with their cursors), disconnects a remote
  // session, frees the databases and only then the passwords, whose cipher states the
  // tables of those databases borrow.
  ~TKOLVEXSessionManager();
  TKOLVEXSessionManager(const TKOLVEXSessionManager&) = delete;
  TKOLVEXSessionManager& operator=(const TKOLVEXSessionManager&) = delete;

  // Resets every database in handle order (rolling back open transactions), with their
  // cursors and table managers when ResetCursors.
  void ResetDatabases(bool ResetCursors);

  // --- databases ---------------------------------------------------------------------
  // The open database of the directory (and of the name, with CompareNames), its use
  // count raised; or a new one. "Memory" is the in-memory database.
  TKOLVEXDatabaseManager* OpenDatabase(const std::string& DatabaseName,
                                       const std::string& DatabasePath,
                                       bool KeepSharedTablesOpen, bool NoRemoteCall,
                                       bool CompareNames);
  // Lowers the use count; at 0 the database leaves the session, is reset and freed.
  void CloseDatabase(TKOLVEXDatabaseManager* ExistingDatabaseManager, bool NoRemoteCall);
  bool HasOpenDirectories() const;
  // The open database under a handle, or null.
  TKOLVEXDatabaseManager* FindDatabase(int32_t Handle) const;

  // --- settings (each setter does nothing when the value does not change) ---------------
  void SetProgress(uint16_t Value);
  void SetForceBufferFlush(bool Value);
  void SetStrictChangeDetection(bool Value);
  void SetLockRetries(uint8_t Value);
  void SetLockWait(uint16_t Value);
  void SetLockProtocol(uint8_t Value);
  // Changed only while not connected.
  void SetIsRemote(bool Value);
  void SetIsEncrypted(bool Value);
  void SetEncryptPassword(const std::string& Value);
  // The stored directory, or the current directory of the process with a trailing "/".
  std::string GetPrivateDirectory() const;
  // Empty clears it; otherwise trimmed and given a trailing "/".
  void SetPrivateDirectory(const std::string& Value);
  // 100 div the progress steps (100 for 0 steps).
  uint16_t ProgressPercent() const;
  // A session of a database server, other than the engine's own inside a procedure.
  bool IsServer() const;

  // --- passwords -----------------------------------------------------------------------
  void AddPassword(const std::string& Value);
  void DeletePassword(const std::string& Value);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& Value) const;
  TKOLVEXPassword* GetDataPassword(const std::string& Value) const;
  // The first held password whose check value Digest is (see TKOLVEXPassword).
  TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest& Digest) const;

  // --- callbacks -------------------------------------------------------------------------
  void SetLoginCallback(void* ClientData, pKOLVEXLoginCallback Callback);
  void SetTimeoutCallback(void* ClientData, pKOLVEXTimeoutCallback Callback);
  void SetSendCallback(void* ClientData, pKOLVEXSendReceiveCallback Callback);
  void SetReceiveCallback(void* ClientData, pKOLVEXSendReceiveCallback Callback);
  void SetTraceCallback(void* ClientData, pKOLVEXTraceCallback Callback);
  void SetReconnectCallback(void* ClientData, pKOLVEXReconnectCallback Callback);
  void SetGetPathCallback(void* ClientData, pKOLVEXGetPathCallback Callback);
  void SetGetRightsCallback(void* ClientData, pKOLVEXGetRightsCallback Callback);
  void SetCheckRightsCallback(void* ClientData, pKOLVEXCheckRightsCallback Callback);
  void SetPasswordCallback(void* ClientData, pKOLVEXPasswordCallback Callback);
  void SetProcedureProgressCallback(void* ClientData, pKOLVEXProcedureProgressCallback Callback);

  // Without a callback Path and Rights stay as they are and nothing is checked.
  void DoGetPath(const std::string& DatabaseName, std::string& Path);
  void DoGetRights(const std::string& DatabaseName, int32_t& Rights);
  void DoCheckRights(TKOLVEXDatabaseManager* DatabaseManager, uint8_t RightToCheck);
  void DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);
  // True when the password callback added passwords and the caller should try again.
  bool AskForPassword();
  // A new client object for the callbacks that carry the owner (login, send, receive,
  // trace, reconnect, procedure progress, and the password pair in use), then for every
  // database. Time-out, path and rights client objects stay.
  void CheckCallbacks(void* NewClientData);

  bool GetInsideEngine() const { return FInsideEngine; }
  // Nothing when unchanged. Setting it saves the password callback pair; clearing it puts
  // the saved pair back and clears the saved one.
  void SetInsideEngine(bool Value);
  void SavePasswordCallbackData();
  void RestorePasswordCallbackData();

  // --- the remote exchange (session_remote.cpp) ----------------------------------------------
  // Callers bracket every remote call with these two, the end also on failure.
  void StartRemoteRequest();
  void EndRemoteRequest();
  // Nothing when connected; otherwise reconnects (asking the reconnect callback first
  // when Interactive).
  void CheckForConnection(bool Interactive);
  // Opens the connection and runs the handshake (11280 when the server cannot be
  // reached, the server's code when it refuses). Nothing when connected.
  void Connect();
  // Opens a new connection and re-attaches the server session (11280 when the server
  // cannot be reached). The request being built survives.
  void Reconnect();
  // Asks the reconnect callback (EAbort when it declines or the user stopped being
  // asked), then reconnects.
  void HandleReconnect();
  // The callback's answer: Continue, and StopAsking for the rest of the connection.
  void CheckReconnect(bool& Continue, bool& StopAsking);
  void Disconnect();
  // After a failed exchange: reconnects (asking first) and returns when the request may
  // be sent again, because its frame never completely reached the server or because
  // running it twice changes nothing (Repeatable). Otherwise raises 11276: the server may
  // have run it, and its outcome is unknown.
  void RecoverFailedExchange(bool Repeatable);
  // Request code 780 (an answer to a server callback) is packed and sent aside, so that
  // the request it answers stays whole for a repetition.
  void SetRequestCode(uint16_t Code);
  uint16_t GetRequestCode() const { return FPackingResponse ? FResponseCode : FRequestCode; }
  uint16_t GetResultCode() const { return FResultCode; }
  // The request frame (remote_frame.h): each item a 32-bit length and its bytes.
  void BeginPack();
  void Pack(const void* Buffer, int32_t BufferSize);
  void PackString(const std::string& Text);
  // Numbers as items of their little-endian bytes.
  void PackByte(uint8_t Value) { Pack(&Value, 1); }
  void PackBoolean(bool Value) { PackByte(Value ? 1 : 0); }
  void PackUInt16(uint16_t Value);
  void PackInt32(int32_t Value);
  void PackInt64(int64_t Value);
  // Compresses, heads and (on an encrypted connection) enciphers the request frame.
  void EndPack();
  // Positions the reader at the first item of the reply frame just read and takes its
  // header (15002 when its payload cannot be inflated).
  void BeginUnpack();
  // Sends the request (or the callback answer) just packed; disconnects and raises 11276
  // with the server's location when it cannot, unless the server answered before the
  // request was whole (it gave the request up and says why): then the connection goes
  // and that answer is the reply Receive gives.
  void Send();
  // The server's answer to a request it gave up while it came, read into the reply
  // frame; false when there is none.
  bool ReplyBeforeRequestWhole();
  // Waits for the next reply. Password (0) and procedure-progress (7) callbacks of the
  // server are answered here; any other callback comes back with result code 11284 and
  // its kind in CallbackType. A broken reply, or no reply within TimeOut without a
  // time-out handler, disconnects and raises 11276; a handler that gives up disconnects
  // and aborts (EAbort).
  void Receive(uint8_t& CallbackType);
  // Send and receive; a failed exchange is recovered as RecoverFailedExchange says and
  // tried once more. A time-out the user gave up on becomes 11276.
  void SendReceive();
  // The next reply item: its length n, then n bytes copied into Buffer. Raises 15002 when
  // the reply holds fewer bytes than the item needs or the item is larger than Capacity.
  int32_t Unpack(void* Buffer, int32_t Capacity);
  std::vector<uint8_t> UnpackBytes();
  void UnpackString(std::string& Text);
  int32_t SkipUnpack() { return FReceiveFrame.SkipUnpack(); }
  int32_t RemainingReplySize() const { return FReceiveFrame.RemainingSize(); }
  // The items of the reply not read yet, copied; the reply counts as read.
  std::vector<uint8_t> CopyRemainingReply();
  uint8_t* GetSendBuffer() { return FSendFrame.Buffer(); }
  uint8_t* GetReceiveBuffer() { return FReceiveFrame.Buffer(); }
  // An item of exactly the number's size, little-endian (15002 otherwise).
  uint8_t UnpackByte();
  bool UnpackBoolean() { return UnpackByte() != 0; }
  uint16_t UnpackUInt16();
  int32_t UnpackInt32();
  int64_t UnpackInt64();
  double UnpackDouble();
  // The error a reply carries: eight names, then line and column from servers of 4.09 on.
  void UnpackException(ErrorContext& Context);
  // Raises the server's error carried by the last reply, if any.
  void CheckForException();
  // The server's host name, else its address; empty for a local session.
  std::string GetRemoteLocation() const;
  // Logs in with UserName and Password, asking the login callback when they are missing
  // or refused. Three refusals disconnect and raise 11287; a callback that declines
  // disconnects and aborts (EAbort); any other refusal disconnects and raises its code.
  void Login();
  // Asks the login callback for user name and password; false when there is none or it
  // declines.
  bool CheckLogin();
  // Stops the keep-alive, sends the logout without waiting and disconnects. Never raises.
  void Logout();
  // Sends force flush, strict change detection, lock retries, lock wait, lock protocol
  // and progress steps.
  void SetSessionParams();
  // Removes the in-memory tables of this computer's processes on the server (4.20 on).
  void RemoveAllRemoteMemoryTables();

  // --- remote administration (remote_admin.cpp) -------------------------------------------
  // One request each to the server this session is connected to, with the items of the
  // admin protocol; the server's refusal is raised with its context. On a session that
  // is not remote nothing is sent: lists are left empty, GetRemoteConfig leaves its
  // outputs alone, functions answer 0, false or an empty text. Name lists are cleared
  // first; GetRemoteConfig appends to its two lists.
  void GetRemoteUserNames(std::vector<std::string>& UserNamesList);
  void GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                     std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnections);
  void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections);
  void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator,
                        uint16_t MaxConnections);
  // To the main server: a user changing his own password.
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteRemoteUser(const std::string& UserName);
  void GetRemoteDatabaseNames(std::vector<std::string>& DatabaseNamesList);
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyRemoteDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription, const std::string& ServerPath);
  void DeleteRemoteDatabase(const std::string& DatabaseName);
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                  std::vector<std::string>& DatabaseUserNamesList);
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t RightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                uint32_t RightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             uint32_t& UserRights);
  void GetRemoteProcedureNames(std::vector<std::string>& ProcedureNamesList);
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyRemoteProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription);
  void DeleteRemoteProcedure(const std::string& ProcedureName);
  void GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                   std::vector<std::string>& ProcedureUserNamesList);
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t RightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser, uint32_t RightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser);
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              uint32_t& UserRights);
  void GetRemoteEventNames(std::vector<std::string>& EventNamesList);
  void GetRemoteEvent(const std::string& EventName, std::string& EventDescription,
                      uint8_t& EventRunType, double& EventStartDate, double& EventEndDate,
                      double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                      TKOLVEXAdminDays& EventDays, uint8_t& EventDayOfMonth,
                      uint8_t& EventDayOfWeek, TKOLVEXAdminMonths& EventMonths,
                      double& EventLastRun);
  void AddRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                      uint8_t EventRunType, double EventStartDate, double EventEndDate,
                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                      const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                      uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths);
  void ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                         uint8_t EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TKOLVEXAdminDays& EventDays, uint8_t EventDayOfMonth,
                         uint8_t EventDayOfWeek, const TKOLVEXAdminMonths& EventMonths);
  void DeleteRemoteEvent(const std::string& EventName);
  void GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                       uint16_t& MaxDeadSessions, std::string& TempDirectory,
                       std::vector<std::string>& AuthorizedAddresses,
                       std::vector<std::string>& BlockedAddresses);
  void ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                          uint16_t MaxDeadSessions, const std::string& TempDirectory,
                          const std::vector<std::string>& AuthorizedAddresses,
                          const std::vector<std::string>& BlockedAddresses);
  int32_t GetRemoteLogCount();
  // Zeroed first.
  TKOLVEXLogRecord GetRemoteLogRecord(int32_t Number);
  void StartRemoteServer();
  void StopRemoteServer();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteMainThreadCacheSize();
  int32_t GetRemoteAdminThreadCacheSize();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // The other outputs change only when the session was found.
  bool GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                            double& LastConnectedOn, std::string& UserName,
                            std::string& UserAddress, bool& IsEncryptedSession,
                            std::string& LastAddress);
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  // The server's version from its connect reply as "4.45 Build 4"; sends nothing.
  std::string GetRemoteEngineVersion() const;
  // Sets the round-up-to-64-KiB size of a remote buffer (0 frees it).
  void SetSendBufferSize(int64_t Size, bool AllowShrink);
  void SetReceiveBufferSize(int64_t Size, bool AllowShrink);
  void FreeEncryptData();
  // Installs the server subsystem's transport (null puts the no-server one back).
  void SetRemoteTransport(std::unique_ptr<TKOLVEXRemoteTransport> Transport);
  TKOLVEXRemoteTransport* Transport() const { return FTransport.get(); }

  // --- server procedures (session_procedures.cpp) -----------------------------------------
  // At most this many parameters travel either way.
  static constexpr int32_t MaxProcedureParams = 1023;
  // Runs the server procedure with the input parameters and hands back its result
  // parameters (Result is cleared first).
  void CallRemoteProcedure(const std::string& ProcedureName, const TKOLVEXProcedureParams& Params,
                           TKOLVEXProcedureParams& Result);
  // Word count, the 768-byte definitions, then each parameter's slot (a BLOB's followed by
  // its bytes).
  void PackParameters(const TKOLVEXProcedureParams& Params);
  // The reverse from the reply, offsets recomputed from 0 (a BLOB's DataSize taken as 8);
  // 15002 for a count above MaxProcedureParams or slots the reply does not hold.
  void UnpackParameters(TKOLVEXProcedureParams& Params);

  // --- keep-alive (session_ping.cpp) ------------------------------------------------------
  // On a change: true starts, false stops pinging.
  void SetPing(bool Value);
  // On a change: re-arms a running keep-alive.
  void SetPingInterval(uint16_t Value);
  // Only when logged in with Ping set: one ping thread at most, the timer re-armed.
  void StartPing();
  // Disables the timer and ends the ping thread.
  void StopPing();
  // The timer's handler: wakes the ping thread unless a ping is under way.
  void PingTimer();
  // The ping thread's work: REQUEST_PING, reconnecting silently; never raises.
  void SendPing() noexcept;
  bool Pinging() const { return FPinging.load(); }
  // True while a ping thread exists (for tests and diagnostics).
  bool PingThreadRunning() const;

  // --- state ---------------------------------------------------------------------------
  TKOLVEXEngineManager* EngineManager() const { return FEngineManager; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  // The open databases by handle (see OpenDatabase and CloseDatabase).
  TKOLVEXHandleObjects& DatabaseManagers() { return FDatabaseManagers; }
  const TKOLVEXHandleObjects& DatabaseManagers() const { return FDatabaseManagers; }
  uint16_t Progress() const { return FProgress; }
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  uint8_t LockRetries() const { return FLockRetries; }
  uint16_t LockWait() const { return FLockWait; }
  uint8_t LockProtocol() const { return FLockProtocol; }
  bool IsRemote() const { return FIsRemote; }
  // Serialises the remote requests of the session (and its keep-alive).
  TKOLVEXCriticalSection& SessionLock() { return FSessionLock; }

  // The connection of a remote session. Host, address, port, service, user name,
  // password, compression, tracing and time-out are changed only while not connected.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { FHost = Value; }
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& Value) { FAddress = Value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const std::string& Service() const { return FService; }
  void SetService(const std::string& Value) { FService = Value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t Value) { FCompression = Value; }
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  uint16_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint16_t Value) { FTimeOut = Value; }
  bool Ping() const { return FPing; }
  uint16_t PingInterval() const { return FPingInterval; }
  // Store the keep-alive settings (and the progress steps) without starting or stopping
  // the keep-alive or telling the server, as a session's owner does before it connects.
  void StorePing(bool Value) { FPing = Value; }
  void StorePingInterval(uint16_t Value) { FPingInterval = Value; }
  void StoreProgress(uint16_t Value) { FProgress = Value; }
  bool IsEncrypted() const { return FIsEncrypted; }
  const std::string& EncryptPassword() const { return FEncryptPassword; }
  // The cipher state of an encrypted connection (null before it is made).
  void* EncryptData() const { return FEncryptData; }
  bool Connected() const { return FConnected; }
  bool LoggedIn() const { return FLoggedIn; }
  // What the server's connect reply told: the session's id there, the server's version
  // (fixed point x 10,000), build number and unique id.
  int32_t RemoteID() const { return FRemoteID; }
  int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
  int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
  const std::string& RemoteUniqueID() const { return FRemoteUniqueID; }
  // The stored private directory (empty: the process's current one, see GetPrivateDirectory).
  const std::string& PrivateDirectory() const { return FPrivateDirectory; }
  // The held passwords, and the removed ones kept alive for the tables that borrow them.
  const std::vector<std::unique_ptr<TKOLVEXPassword>>& PasswordList() const { return FPasswordList; }
  const std::vector<std::unique_ptr<TKOLVEXPassword>>& PasswordStack() const { return FPasswordStack; }
  // The installed callbacks' client objects and the password pair (the saved one is parked
  // while the session runs inside the engine).
  pKOLVEXPasswordCallback PasswordCallback() const { return FPasswordCallback; }
  pKOLVEXPasswordCallback SavedPasswordCallback() const { return FSavedPasswordCallback; }
  void* PasswordClientData() const { return FPasswordClientData; }
  void* ProcedureProgressClientData() const { return FProcedureProgressClientData; }
  void* GetPathClientData() const { return FGetPathClientData; }
  // Tests that play the server's side of the exchange set what a connect reply would.
  void SetRemoteEngineVersion(int64_t Value) { FRemoteEngineVersion = Value; }
  void SetRemoteEngineBuildNumber(int32_t Value) { FRemoteEngineBuildNumber = Value; }
  void SetLoggedIn(bool Value) { FLoggedIn = Value; }

  // The component layer's counterpart of the session, freed with it.
  TKOLVEXCallbackObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<TKOLVEXCallbackObject> Value) {
    FCallbackSessionObject = std::move(Value);
  }
  // The last automatic-increment value the session's inserts produced.
  int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(int32_t Value) { FSessionLastAutoInc = Value; }

 private:
  TKOLVEXEngineManager* FEngineManager;
  std::string FName;
  TKOLVEXHandleObjects FDatabaseManagers{MaxDatabases, false};
  std::string FPrivateDirectory;
  uint16_t FProgress = 20;
  std::vector<std::unique_ptr<TKOLVEXPassword>> FPasswordList;
  // Removed passwords stay alive until the session ends: tables may still borrow their
  // cipher state.
  std::vector<std::unique_ptr<TKOLVEXPassword>> FPasswordStack;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  uint8_t FLockProtocol = 0;
  bool FIsRemote = false;
  bool FInsideEngine = false;
  TKOLVEXCriticalSection FSessionLock;

  // Remote state (kept by the transport of the server subsystem).
  bool FReconnectStopAsking = false;
  bool FPing = false;
  uint16_t FPingInterval = 60;
  int32_t FRemoteID = 0;
  int64_t FRemoteEngineVersion = 0;  // fixed point x 10,000
  int32_t FRemoteEngineBuildNumber = 0;
  std::string FRemoteUniqueID;
  bool FIsEncrypted = false;
  std::string FEncryptPassword = "quorbintask";
  TMD5Digest FEncryptDigest;
  void* FEncryptData = nullptr;  // std::malloc'ed cipher state, owned
  int32_t FEncryptDataSize = 0;
  uint8_t FCompression = 0;
  bool FConnected = false;
  bool FLoggedIn = false;
  std::string FHost;
  std::string FAddress = "127.0.0.1";
  int32_t FPort = 12005;
  std::string FService, FUserName, FPassword;
  bool FTracing = false;
  uint16_t FTimeOut = 300;
  uint16_t FRequestCode = 0;
  uint16_t FResultCode = 0;
  TKOLVEXFrameWriter FSendFrame;
  TKOLVEXFrameReader FReceiveFrame;
  // Frames that are not the request a caller built: handshakes and callback answers.
  TKOLVEXFrameWriter FResponseFrame;
  bool FPackingResponse = false;
  uint16_t FResponseCode = 0;
  // The request in FSendFrame went out completely (the server may have run it).
  bool FRequestDelivered = false;
  // The reply frame holds the answer Receive is to give without reading (see Send).
  bool FReplyWaiting = false;
  // Keep-alive: the timer wakes the ping thread, which sends under the session lock.
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TKOLVEXThreadTimer> FPingTimer;
  std::unique_ptr<TKOLVEXPingThread> FPingThread;
  mutable std::mutex FPingMutex;  // guards FPingThread against the timer thread
  TKOLVEXRequestHeader FLastRequestHeader;
  TKOLVEXReplyHeader FReplyHeader;
  // The handshake and its reply travel plain even on an encrypted connection.
  bool FInitializingConnection = false;
  std::unique_ptr<TKOLVEXRemoteTransport> FTransport;

  // Callbacks, in their order.
  void* FLoginClientData = nullptr;
  pKOLVEXLoginCallback FLoginCallback = nullptr;
  void* FTimeoutClientData = nullptr;
  pKOLVEXTimeoutCallback FTimeoutCallback = nullptr;
  void* FSendClientData = nullptr;
  pKOLVEXSendReceiveCallback FSendCallback = nullptr;
  void* FReceiveClientData = nullptr;
  pKOLVEXSendReceiveCallback FReceiveCallback = nullptr;
  void* FTraceClientData = nullptr;
  pKOLVEXTraceCallback FTraceCallback = nullptr;
  void* FReconnectClientData = nullptr;
  pKOLVEXReconnectCallback FReconnectCallback = nullptr;
  void* FGetPathClientData = nullptr;
  pKOLVEXGetPathCallback FGetPathCallback = nullptr;
  void* FGetRightsClientData = nullptr;
  pKOLVEXGetRightsCallback FGetRightsCallback = nullptr;
  void* FCheckRightsClientData = nullptr;
  pKOLVEXCheckRightsCallback FCheckRightsCallback = nullptr;
  void* FPasswordClientData = nullptr;
  pKOLVEXPasswordCallback FPasswordCallback = nullptr;
  void* FSavedPasswordClientData = nullptr;
  pKOLVEXPasswordCallback FSavedPasswordCallback = nullptr;
  void* FProcedureProgressClientData = nullptr;
  pKOLVEXProcedureProgressCallback FProcedureProgressCallback = nullptr;

  std::unique_ptr<TKOLVEXCallbackObject> FCallbackSessionObject;
  int32_t FSessionLastAutoInc = 0;

  // The remote exchange's own steps (session_remote.cpp).
  void SendConnectParams();
  void SendReconnect();
  // Sends Frame (request or answer) and reports progress and the trace.
  bool SendFrame(const TKOLVEXFrameWriter& Frame, uint16_t Code);
  // 0 time-out, 1 a reply ready to unpack, 2 broken.
  TKOLVEXFrameReadResult ReceiveFrame();
  void DoSendProgress(int32_t NumBytes, uint16_t PercentDone);
  void DoReceiveProgress(int32_t NumBytes, uint16_t PercentDone);
  // A record of the event with the session's connection fields filled in.
  TKOLVEXTraceRecord NewTraceRecord(TTraceEventType EventType, uint32_t ElapsedTime) const;
  void DoTrace(const TKOLVEXTraceRecord& Record) noexcept;
  // Packs and sends FResponseFrame as a handshake and reads its reply.
  void HandshakeExchange(uint16_t Code, const std::function<void(TKOLVEXFrameWriter&)>& PackItems);
  // Sends the logout frame once; false when it could not be sent.
  bool SendLogout() noexcept;

  // Sends the session parameters again when a remote session is logged in.
  void SettingsChanged();
  TKOLVEXDatabaseManager* OpenLocalDatabase(const std::string& DatabaseName,
                                            const std::string& DatabasePath,
                                            bool KeepSharedTablesOpen, bool CompareNames);
  TKOLVEXDatabaseManager* OpenRemoteDatabase(const std::string& DatabaseName,
                                             bool KeepSharedTablesOpen, bool NoRemoteCall);
  // The open database whose name is Name (trimmed, case-insensitive), or null.
  TKOLVEXDatabaseManager* FindDatabaseByName(const std::string& Name) const;
  // Stores a new database under the lowest free handle with a use count of 1.
  TKOLVEXDatabaseManager* AddDatabase(std::unique_ptr<TKOLVEXDatabaseManager> Database,
                                      bool KeepSharedTablesOpen);
  // A password request (80, 90, 100) of a remote session.
  void RemotePasswordRequest(uint16_t Code, const std::string* Value);
};

}  // namespace kolvex
