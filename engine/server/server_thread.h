// The connection threads of the database server. Each serves one connection at a time:
//
//   ServeClient: Initialize -> loop { Receive -> ProcessReceive -> Send } -> Reset
//   ProcessReceive: BeginUnpack -> HandleReceive(code) -> reply (none for a ping)
//   ReceiveCallback: nested requests while a callback waits for its 780 answer
//
// The handshake (CONNECTPARAMS or RECONNECT) is taken only as the connection's first
// request; until its reply went out the frames are not enciphered. The main thread's
// dispatcher serves the session-level requests and, after login, the database, cursor,
// record, maintenance, filter, statement, stream and procedure requests
// (server_requests_*.cpp); others get 11308. Callbacks to the client are in
// server_callbacks.cpp. The admin thread is admin_thread.h's.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/server/server_config.h"
#include "engine/server/socket_server.h"

namespace kolvex {

class TKOLVEXServerManager;
class TKOLVEXServerSession;
class TKOLVEXAdminSession;
class TKOLVEXDatabaseManager;
class TKOLVEXStatementManager;
class TKOLVEXCursor;
struct TKOLVEXProcedureParams;

// Letters, digits, "-" and "_" of a client's process text, any other byte "_", at most
// 64 bytes: the name of its in-memory directory.
std::string SanitizeProcessText(const std::string& Text);

class TKOLVEXBaseServerThread : public TKOLVEXServerClientThread {
 public:
  TKOLVEXBaseServerThread(TKOLVEXServerManager* Owner, TKOLVEXServerSocketWrapper* Wrapper);
  ~TKOLVEXBaseServerThread() override;

  // Shuts the connection down; the thread notices it in its loop. Safe from any thread.
  void CloseConnection();

  int32_t SessionHandle() const { return FSessionHandle; }
  void SetSessionHandle(int32_t Value) { FSessionHandle = Value; }
  int64_t ClientVersion() const { return FClientVersion; }
  bool ClientEncrypted() const { return FClientEncrypted; }
  const std::string& ClientAddress() const { return FClientAddress; }
  const std::string& ClientUniqueID() const { return FClientUniqueID; }
  const std::string& ClientProcess() const { return FClientProcess; }
  int32_t ClientThread() const { return FClientThread; }

  // Refused logins a connection gets before it is closed, and the pause before each
  // refusal is answered.
  static constexpr int32_t MaxLoginAttempts = 3;
  static constexpr int32_t LoginRefusalDelay = 1000;

  // Serves nested requests until the client's 780 answer: 1 with the answer ready to be
  // unpacked, 0 time-out or connection gone, 2 broken frame.
  int32_t ReceiveCallback();
  void SaveReply();
  void RestoreReply();

 protected:
  void ServeClient() override;
  virtual void Initialize();
  virtual void Reset();
  virtual void HandleReceive(uint16_t RequestCode, bool Callback);
  void ProcessReceive();

  // --- connection requests ------------------------------------------------------------
  // Serves the handshake (the connection's first request only), ping and logout, which
  // need no session; false for any other code.
  bool HandleConnectionRequest(uint16_t RequestCode, bool Callback);
  // Any other request, alike on both servers: Acquire gives the connection's session
  // (locked unless the request is a callback's, and unlocked again at the end), Login takes
  // the one login, every other request before it is refused, and Serve answers the rest
  // (false for a code the server does not serve) while RefusedUser lets the user in. An error is answered with the session's
  // user. Made for TKOLVEXServerSession and TKOLVEXAdminSession.
  template <typename TSession>
  void ServeSessionRequest(uint16_t RequestCode, bool Callback,
                           TSession* (TKOLVEXServerManager::*Acquire)(int32_t, bool),
                           const std::function<void(TSession*)>& Login,
                           const std::function<bool(TSession*)>& Serve);
  // False when the connection is to be closed after the reply.
  virtual bool DoConnectParams() = 0;
  virtual bool DoReconnect() = 0;
  virtual void DoLogout() = 0;
  // Lets the server take back the session this connection served.
  virtual void DetachSession(int32_t Handle) = 0;
  // Asked before every request of a logged-in session: 0 while the configuration still
  // lets User use this server, else the error every request of his is refused with.
  virtual uint16_t RefusedUser(const std::string& User);
  // Ends the connection's session after the reply to a request of a user the server no
  // longer knows (deleted while the request ran, or before it came): what the session
  // holds (locks, a transaction) goes back then, however long the request took.
  virtual void EndSessionOfGoneUser() {}
  // The login blob of Size bytes that follows its size item: deciphered, then the user
  // name and password; false for a blob of a wrong size or with lengths past its end.
  bool ReadLoginBlob(int32_t Size, std::string& User, std::string& Password);
  // The next request: before login only frames the size of a handshake or a login, and
  // only until the login time-out has passed since the connection was let in.
  TKOLVEXFrameReadResult Receive();
  // Gives the place at the door to the next connection once this one logged in or ends.
  void LeaveDoorIfIn();
  // Whether a connection not logged in has used up its login time-out.
  bool LoginTimeSpent() const;
  bool Send();

  // --- replies ---------------------------------------------------------------------
  // The connection is logged in as User (empty: it is not): it counts as one of his
  // connections and its frames take his share of the request budget.
  void CountUser(const std::string& User);
  // Information (the SQL text of a failed statement) goes on the error's one line.
  void LogError(const std::exception& E, const std::string& UserName,
                const std::string& Information = std::string());
  void ReplyError(const std::exception& E, const std::string& UserName,
                  const std::string& Information = std::string());
  void ReplyInvalidRequest();
  // A request given up by the reader's rules (too slow, no room in the user's share):
  // one log line naming the user, the address and the cause, and the client told the
  // cause as an error reply where the connection still takes it; the rest of the request
  // is read and dropped for a moment, so that closing does not reset the answer away.
  void TellCut(TKOLVEXFrameCut Cut);
  void PackException(const std::exception* E);
  // A connection log line with this connection's client data.
  void LogClient(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                 int32_t Session, const std::string& User = "");

  // --- packing ---------------------------------------------------------------------
  void BeginPack() { FReply->BeginPack(); }
  void PackString(const std::string& Text) { FReply->PackString(Text); }
  void PackBoolean(bool Value);
  void PackInt32(int32_t Value);
  void PackInt64(int64_t Value);
  uint8_t UnpackByte();
  bool UnpackBoolean() { return UnpackByte() != 0; }
  uint16_t UnpackUInt16();
  int32_t UnpackInt32();
  int64_t UnpackInt64();
  std::string UnpackString();

  TKOLVEXServerManager* FServerManager;
  // Written by other threads when they take the session away (detach, reconnect).
  std::atomic<int32_t> FSessionHandle{0};
  bool FInitializingConnection = false;
  bool FCloseAfterSend = false;
  // The request's user is gone: the session ends once the reply is sent.
  bool FEndSessionAfterReply = false;
  int64_t FClientVersion = 0;
  bool FClientEncrypted = false;
  void* FClientEncryptionData = nullptr;
  int32_t FClientEncryptionDataSize = 0;
  uint8_t FClientCompression = 0;
  std::string FClientAddress, FClientUniqueID, FClientProcess;
  int32_t FClientThread = 0;
  uint16_t FRequestCode = 0;
  uint16_t FResultCode = 0;
  TKOLVEXFrameReader FRequest;
  std::unique_ptr<TKOLVEXFrameWriter> FReply;
  // Replies put aside while a callback frame or a nested request is built, innermost last.
  std::vector<std::pair<std::unique_ptr<TKOLVEXFrameWriter>, uint16_t>> FSavedReplies;
  int32_t FFailedLogins = 0;
  // This connection counts as one of its user's connections (login or reconnect): it is
  // logged in.
  bool FUserCounted = false;
  // The user whose share of the request budget the connection's frames take.
  std::string FBudgetAccount;
  // The user the connection is logged in as (empty: not logged in).
  std::string FCountedUser;
  // Holds a place at the server's door (admitted, not logged in yet).
  bool FAtDoor = false;
  // Until login: the tick count by which it must be done.
  uint32_t FLoginStart = 0;

 private:
  void* FrameCipher() const;
};

class TKOLVEXServerThread final : public TKOLVEXBaseServerThread {
 public:
  TKOLVEXServerThread(TKOLVEXServerManager* Owner, TKOLVEXServerSocketWrapper* Wrapper);
  ~TKOLVEXServerThread() override;

  // Callbacks waiting inside callbacks: a request nested in a wait may start a wait of
  // its own, but only this deep; deeper questions get their no-answer value.
  static constexpr int32_t MaxCallbackDepth = 8;

  // --- callbacks to the client (server_callbacks.cpp) ----------------------------------
  // ClientData is always the server session, never the thread: a reconnect hands every
  // installed callback the session again (CheckCallbacks), and the callback finds the
  // connection thread serving it now. Questions answer their no-answer value when no
  // thread of this process serves the session on the calling thread.
  static bool ServerPasswordCallback(void* ClientData);
  static bool ServerFilterCallback(void* ClientData, TKOLVEXCursor* Cursor, int32_t RecordSize,
                                   int32_t RecordNumber, const uint8_t* RecordBuffer);
  static void ServerProgressCallback(void* ClientData, uint16_t PercentDone);
  static void ServerAbortProgressCallback(void* ClientData, uint16_t PercentDone, bool& Abort);
  static void ServerSteppedProgressCallback(void* ClientData, const std::string& Step,
                                            uint16_t PercentDone);
  static void ServerLogCallback(void* ClientData, const std::string& LogMessage);
  static void ServerDataLostCallback(void* ClientData, uint8_t Cause,
                                     const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking);
  static void ServerProcedureProgressCallback(void* ClientData, const std::string& Status,
                                              uint16_t PercentDone, bool& Abort);
  static void ServerCacheErrorCallback(void* ClientData, TKOLVEXCursor* Cursor,
                                       int32_t RecordNumber, uint8_t* RecordBuffer,
                                       uint8_t* OldRecordBuffer, const std::exception& E,
                                       uint8_t OperationType, bool Retrying, uint8_t& Response);

 protected:
  void HandleReceive(uint16_t RequestCode, bool Callback) override;
  bool DoConnectParams() override;
  bool DoReconnect() override;
  void DoLogout() override;
  void DetachSession(int32_t Handle) override;
  void EndSessionOfGoneUser() override;

 private:
  void DoLogin(TKOLVEXServerSession* Session);
  void DoSessionParams(TKOLVEXServerSession* Session);
  void DoDelAllMemTables(TKOLVEXServerSession* Session);
  // Reads the process text and refuses an empty one after sanitising.
  bool TakeClientProcess(const std::string& Text);

  // --- database, cursor and record requests (server_requests_*.cpp) --------------------
  // Each handler reads its items, resolving every handle as soon as it is read and
  // checking the request's right right after the first handle, applies the client's
  // position, runs the engine operation and packs the reply; a failure is answered by
  // ReplyError with the session's user. False for a code it does not serve.
  bool HandleDatabaseRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleCursorRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleRecordRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleMaintenanceRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleFilterRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleStatementRequest(TKOLVEXServerSession* Session, uint16_t Code);
  bool HandleStreamRequest(TKOLVEXServerSession* Session, uint16_t Code);
  // 1090, 1100, 1240, 1250 and 1251 (server_requests_statement.cpp).
  bool HandleServerRequest(TKOLVEXServerSession* Session, uint16_t Code);

  void DoGetTableNames(TKOLVEXServerSession* Session);
  void DoOpenDataDir(TKOLVEXServerSession* Session);
  void DoCloseDataDir(TKOLVEXServerSession* Session);
  void DoAddPassword(TKOLVEXServerSession* Session);
  void DoDelPassword(TKOLVEXServerSession* Session);
  void DoDelAllPasswords(TKOLVEXServerSession* Session);
  void DoStartTransaction(TKOLVEXServerSession* Session);
  void DoCommitTransaction(TKOLVEXServerSession* Session);
  void DoRollbackTransaction(TKOLVEXServerSession* Session);
  void DoBackup(TKOLVEXServerSession* Session);
  void DoBackupInfo(TKOLVEXServerSession* Session);
  void DoRestore(TKOLVEXServerSession* Session);
  // A file the user names for a backup, a restore, an export or an import, as a path
  // inside the database's own folder; 11288 for a name that is absolute, leaves the folder
  // once ".." and links are resolved, or names one of the engine's own files there.
  std::string UserFilePath(TKOLVEXServerSession* Session, TKOLVEXDatabaseManager* Database,
                           const std::string& Name);
  // A callback frame (result code 11284, the kind, Items) between the request and its
  // reply. Without Wait nothing is awaited and a failed send is ignored; with Wait the
  // requests that arrive meanwhile are served until the 780 answer, which ReadAnswer
  // reads; true only when ReadAnswer read it whole. The request's reply under
  // construction is kept aside and continues afterwards, whatever happened.
  bool SendCallback(uint16_t Kind, bool Wait, const std::function<void()>& Items,
                    const std::function<void()>& ReadAnswer = {});
  // The connection thread serving the session of a callback's client data on this very
  // thread, else null.
  static TKOLVEXServerThread* CallbackThread(void* ClientData);
  // A question whose answer is whether to abort: Items, then Abort as it stands; Abort
  // becomes true when no thread serves the session here or no answer comes.
  static void AskAbort(void* ClientData, uint16_t Kind,
                       const std::function<void(TKOLVEXServerThread&)>& Items, bool& Abort);
  // The request's reply continues; the thread serves nested requests no more deeply.
  int32_t FCallbackDepth = 0;

  // --- objects in use while a callback waits ---------------------------------------------
  // Every handle a request resolves is pinned with its database (and a statement's result
  // cursor) until the request ends. A request nested in a callback's wait may not free,
  // close, restructure or empty what an enclosing request still works on: 11308.
  void Pin(const void* Object);
  void RefusePinned(const void* Object);
  void RefusePinnedStatement(TKOLVEXStatementManager* Statement);
  std::vector<const void*> FPinned;
  // FPinned[0 .. FPinMark) belong to enclosing requests.
  size_t FPinMark = 0;
  void DoChangePassword(TKOLVEXServerSession* Session);
  void DoGetDatabaseNames(TKOLVEXServerSession* Session);
  void DoGetProcedureNames(TKOLVEXServerSession* Session);
  void DoGetDatabaseUser(TKOLVEXServerSession* Session);

  void DoCreateCursor(TKOLVEXServerSession* Session);
  void DoOpenCursor(TKOLVEXServerSession* Session);
  void DoCloseCursor(TKOLVEXServerSession* Session);
  void DoFreeCursor(TKOLVEXServerSession* Session);
  void DoSetIndexName(TKOLVEXServerSession* Session);
  void DoSetToBegin(TKOLVEXServerSession* Session);
  void DoSetToEnd(TKOLVEXServerSession* Session);
  void DoSetToRecNo(TKOLVEXServerSession* Session);
  void DoSetToCursor(TKOLVEXServerSession* Session);
  void DoGetCurRecord(TKOLVEXServerSession* Session);
  void DoCloneCurRecord(TKOLVEXServerSession* Session);
  void DoGetNextRecord(TKOLVEXServerSession* Session, bool Forward);
  void DoTextIndexParams(TKOLVEXServerSession* Session);
  void DoReadRecordBlock(TKOLVEXServerSession* Session, uint16_t Code);
  void DoRefreshRecordBlock(TKOLVEXServerSession* Session);
  void DoAddUpdateRecordBlock(TKOLVEXServerSession* Session, bool Add);
  void DoDeleteRecordBlock(TKOLVEXServerSession* Session);

  void DoAppendRecord(TKOLVEXServerSession* Session);
  void DoModifyRecord(TKOLVEXServerSession* Session);
  void DoDeleteRecord(TKOLVEXServerSession* Session);
  void DoCancelRecord(TKOLVEXServerSession* Session);
  void DoFlushBuffers(TKOLVEXServerSession* Session);
  void DoFlushOSBuffers(TKOLVEXServerSession* Session);
  void DoRefresh(TKOLVEXServerSession* Session);
  void DoSetToBookmark(TKOLVEXServerSession* Session);
  void DoFind(TKOLVEXServerSession* Session);
  void DoLocate(TKOLVEXServerSession* Session);
  void DoSetRange(TKOLVEXServerSession* Session);
  void DoResetRange(TKOLVEXServerSession* Session);
  void DoLockTable(TKOLVEXServerSession* Session);
  void DoUnlockTable(TKOLVEXServerSession* Session);
  void DoUnlockRecord(TKOLVEXServerSession* Session);
  void DoLockSemaphore(TKOLVEXServerSession* Session, bool Lock);
  void DoGetDataHeader(TKOLVEXServerSession* Session);
  void DoTableExists(TKOLVEXServerSession* Session);
  void DoTableSize(TKOLVEXServerSession* Session);

  // --- maintenance, index and BLOB requests (server_requests_maintenance.cpp) -------------
  void DoCreateAlterTable(TKOLVEXServerSession* Session, bool Alter);
  void DoRepairTable(TKOLVEXServerSession* Session);
  void DoUpgradeTable(TKOLVEXServerSession* Session);
  void DoEmptyTable(TKOLVEXServerSession* Session);
  void DoDeleteTable(TKOLVEXServerSession* Session);
  void DoRenameTable(TKOLVEXServerSession* Session);
  void DoOptimizeTable(TKOLVEXServerSession* Session);
  void DoCopyTable(TKOLVEXServerSession* Session);
  void DoImportExportTable(TKOLVEXServerSession* Session, bool Import);
  void DoAddIndex(TKOLVEXServerSession* Session, bool Primary);
  void DoDeleteIndex(TKOLVEXServerSession* Session, bool All);
  void DoOpenBlob(TKOLVEXServerSession* Session);
  void DoFreeBlob(TKOLVEXServerSession* Session);
  void DoFreeAllBlobs(TKOLVEXServerSession* Session);
  void DoGetBlob(TKOLVEXServerSession* Session);
  void DoPutBlob(TKOLVEXServerSession* Session);
  void DoTruncateBlob(TKOLVEXServerSession* Session);
  void DoGetBlobSize(TKOLVEXServerSession* Session);
  // The cursor of a maintenance request that names its table: a bare name, the cursor
  // closed, exclusive and writable.
  void NameCursor(TKOLVEXCursor* Cursor, const std::string& TableName);
  // What a request does to a table that it cannot undo.
  enum class TTableTaking { Replace, Empty, Delete };
  // The one check of every request that replaces, empties or deletes a table: making
  // Table where one of its name exists drops that one (the create right, and the drop
  // right when it exists), emptying takes the delete right, deleting the drop right.
  void CheckTableTaking(TKOLVEXServerSession* Session, TKOLVEXDatabaseManager& Database,
                        const std::string& Table, bool Temporary, TTableTaking What);
  // Where a copy of a table or a statement's result goes: the source's own database (no
  // name, or its name; answered true), the session's in-memory one, or another database
  // of the server that the user reads, with the rights making Table takes there.
  bool CheckCopyTarget(TKOLVEXServerSession* Session, TKOLVEXDatabaseManager& Source,
                       const std::string& NewDatabase, const std::string& Table);
  // The BLOB field number and the record of a BLOB request.
  uint16_t UnpackBlobField(TKOLVEXCursor* Cursor, std::vector<uint8_t>& Record);

  // --- filters and streams (server_requests_filter.cpp, server_requests_stream.cpp) -------
  void DoAddExprFilter(TKOLVEXServerSession* Session);
  void DoAddCallbackFilter(TKOLVEXServerSession* Session);
  void DoFilterOperation(TKOLVEXServerSession* Session, uint16_t Code);
  // UseExisting, the item older clients send next, and CalculateCosts; all false when the
  // request ends before them.
  void UnpackFilterFlags(bool& UseExisting, bool& CalculateCosts);
  void DoLoadFromStream(TKOLVEXServerSession* Session);
  void DoSaveToStream(TKOLVEXServerSession* Session);

  // --- statements, server information, procedures (server_requests_statement.cpp) ---------
  void DoCreateStatement(TKOLVEXServerSession* Session);
  void DoPrepareStatement(TKOLVEXServerSession* Session);
  void DoExecuteStatement(TKOLVEXServerSession* Session);
  void DoFreeStatement(TKOLVEXServerSession* Session);
  void DoSaveResult(TKOLVEXServerSession* Session);
  void DoProcedure(TKOLVEXServerSession* Session);
  // The parameter list of statements and procedures; 15002 for more than 1023
  // parameters, a count or slot the request does not hold, or a slot unequal to its
  // definition's size.
  void UnpackParameterList(TKOLVEXProcedureParams& Params);
  void PackParameterList(const TKOLVEXProcedureParams& Params);
  void PackResultSetInfo(TKOLVEXCursor* Cursor);
  void PackResultSetFields(TKOLVEXCursor* Cursor);
  // Takes a statement's result cursor out of the session's cursor table before the
  // statement frees it.
  void ForgetResultCursor(TKOLVEXServerSession* Session, TKOLVEXStatementManager* Statement);
  // The error answered, and logged with the statement's text.
  void ReplyErrorWithSQL(const std::exception& E, TKOLVEXServerSession* Session,
                         const std::string& SQL);
  // The rights of a SELECT's result database: the user's own on a live result over a
  // stored database, all rights on a canned result or the in-memory database.
  void SetResultRights(TKOLVEXServerSession* Session, TKOLVEXStatementManager* Statement);

  // Handle look-ups: 11308 for a handle the session does not hold.
  TKOLVEXDatabaseManager* CheckDatabase(TKOLVEXServerSession* Session);
  TKOLVEXCursor* CheckCursor(TKOLVEXServerSession* Session);
  TKOLVEXStatementManager* CheckStatement(TKOLVEXServerSession* Session);
  // The next item, which must be exactly Size bytes (15002 otherwise).
  void UnpackExact(void* Buffer, int32_t Size);
  // A count item that must lie in 0..Limit (15002 otherwise).
  int32_t UnpackCount(int32_t Limit);
  // Reads the client's bookmark, BOF and EOF and puts the cursor there.
  void UnpackTriple(TKOLVEXCursor* Cursor, bool Apply = true);
  void ApplyTriple(TKOLVEXCursor* Cursor);
  void PackRaw(const void* Buffer, int32_t Size) { FReply->Pack(Buffer, Size); }
  void PackUInt16(uint16_t Value);
  void PackDouble(double Value);
  void PackCursorInfo(TKOLVEXCursor* Cursor);
  void PackStaticTableInfo(TKOLVEXCursor* Cursor, TKOLVEXDatabaseManager* Database,
                           TKOLVEXServerSession* Session);
  void PackBlobBuffers(TKOLVEXCursor* Cursor);
  void PackTextIndexParams(TKOLVEXCursor* Cursor);
  // The client's edited BLOB contents into the cursor's BLOB buffers and the record.
  void UnpackBlobBuffers(TKOLVEXCursor* Cursor, uint8_t* RecordBuffer);

  // The triple last read: bookmark, BOF, EOF.
  std::vector<uint8_t> FTripleBookmark;
  bool FTripleBOF = false, FTripleEOF = false;
};

}  // namespace kolvex
