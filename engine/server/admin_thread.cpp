// The admin server's connection thread (see admin_thread.h).
#include "engine/server/admin_thread.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/server_admin.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"
#include "engine/server/server_session.h"
#include "platform/rtl/date_time.h"

namespace kolvex {

namespace {

// Client versions from which requests and replies carry these items.
constexpr int64_t kMaxConnectionsVersion = 40900;
// A user created by a client that cannot send the limit may connect this many times.
constexpr uint16_t kDefaultMaxConnections = 100;

// Raises Code naming the server and, where given, the database or procedure.
[[noreturn]] void Refuse(TKOLVEXServerManager& Server, uint16_t Code,
                         const std::string& DatabaseName = "",
                         const std::string& ProcedureName = "") {
  // Callers fill only the names that apply; an argument left out stays an empty string in the
  // context, as with a bad user name, where neither a database nor a procedure is involved.
  ErrorContext context;
  context.RemoteName = Server.Name();
  context.DatabaseName = DatabaseName;
  context.ProcedureName = ProcedureName;
  // RaiseError has to leave by an exception: the function is declared noreturn, and callers go
  // straight on after Refuse without a return of their own.
  Server.Engine().RaiseError(Code, context);
}

}  // namespace

TKOLVEXAdminThread::TKOLVEXAdminThread(TKOLVEXServerManager* Owner,
                                       TKOLVEXServerSocketWrapper* Wrapper)
    : TKOLVEXBaseServerThread(Owner, Wrapper) {
  // The thread starts only once the base part is built, because it may begin using the object
  // before this constructor returns.
  StartThread();
}

// Stops the thread and waits for it while the admin part of the object still exists; after this
// body the thread would be running methods of a half-destroyed object. A thread that was never
// started has nothing to wait for, and one that destroys its own object must not wait for itself,
// since that wait could not end.
TKOLVEXAdminThread::~TKOLVEXAdminThread() {
  if (Started() && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
}

void TKOLVEXAdminThread::DetachSession(int32_t Handle) {
  FServerManager->DisconnectAdminSession(Handle, this, FUserCounted);
}

// --- items -------------------------------------------------------------------------------------

void TKOLVEXAdminThread::UnpackExact(void* Buffer, int32_t Size) {
  // A fixed-size item must have exactly the expected length. Fewer than 4 bytes left cannot hold
  // even an item's length, and a length other than Size means that the client packed something
  // else at this position; both raise the same error, so callers never work on a partly filled
  // buffer.
  if (FRequest.RemainingSize() < 4 || FRequest.Unpack(Buffer, Size) != Size)
    GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
}

namespace {

// Little-endian bytes as an unsigned number.
uint64_t FromLE(const uint8_t* Bytes, int Size) {
  uint64_t v = 0;
  // The cast comes before the shift because a byte would otherwise be shifted as an int, which
  // cannot hold shifts of 32 and more. The bytes 34 12 (hex) give 0x34 | 0x12 << 8 = 0x1234.
  for (int i = 0; i < Size; ++i) v |= uint64_t(Bytes[i]) << (8 * i);
  return v;
}

}  // namespace

uint8_t TKOLVEXAdminThread::UnpackByte() {
  uint8_t b = 0;
  UnpackExact(&b, 1);
  return b;
}

uint16_t TKOLVEXAdminThread::UnpackUInt16() {
  uint8_t bytes[2];
  UnpackExact(bytes, 2);
  return uint16_t(FromLE(bytes, 2));
}

int32_t TKOLVEXAdminThread::UnpackInt32() {
  uint8_t bytes[4];
  UnpackExact(bytes, 4);
  // Goes through the unsigned type of the same width, so that the top bit becomes the sign: FF FF
  // FF FF is 0xFFFFFFFF and comes out as -1.
  return int32_t(uint32_t(FromLE(bytes, 4)));
}

int64_t TKOLVEXAdminThread::UnpackInt64() {
  uint8_t bytes[8];
  UnpackExact(bytes, 8);
  return int64_t(FromLE(bytes, 8));
}

double TKOLVEXAdminThread::UnpackDouble() {
  const uint64_t bits = uint64_t(UnpackInt64());
  double value;
  // Copies the bit pattern instead of converting the number; a cast from the integer would turn
  // the bits into a quite different value. PackDouble is the exact reverse.
  std::memcpy(&value, &bits, 8);
  return value;
}

std::string TKOLVEXAdminThread::UnpackText() {
  // A missing item is an error here and not an empty text. An empty text that was really sent
  // still occupies its 4-byte length and passes.
  if (FRequest.RemainingSize() < 4) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
  return UnpackString();
}

void TKOLVEXAdminThread::PackUInt16(uint16_t Value) {
  // Built by shifts, so the order on the wire does not depend on the machine: 0x1234 goes out as
  // 34 12, as UnpackUInt16 expects it.
  const uint8_t bytes[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  FReply->Pack(bytes, 2);
}

void TKOLVEXAdminThread::PackDouble(double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  PackInt64(int64_t(bits));
}

void TKOLVEXAdminThread::PackRaw(const void* Buffer, int32_t Size) { FReply->Pack(Buffer, Size); }

void TKOLVEXAdminThread::PackList(const std::vector<std::string>& List) {
  // The count goes first so that the reader knows how many names follow; an empty list is just a
  // count of 0.
  PackInt32(int32_t(List.size()));
  for (const std::string& name : List) PackString(name);
}

// Marks the request as successful and opens the reply, so it must run before the first result is
// packed. In requests that change something the change comes first: if it raises, the success code
// is never set.
void TKOLVEXAdminThread::ReplyDone() {
  FResultCode = 0;
  FReply->BeginPack();
}

// --- dispatch ------------------------------------------------------------------------------------

void TKOLVEXAdminThread::HandleReceive(uint16_t RequestCode, bool Callback) {
  // Requests that concern the connection itself are finished here; what remains needs a session.
  if (HandleConnectionRequest(RequestCode, Callback)) return;

  // The session is found through AcquireAdminSession, and the two functions passed along serve the
  // login and all other requests. The second one answers false when it does not know the request
  // code.
  ServeSessionRequest<TKOLVEXAdminSession>(
      RequestCode, Callback, &TKOLVEXServerManager::AcquireAdminSession,
      [this](TKOLVEXAdminSession* Session) { DoLogin(Session); },
      [&](TKOLVEXAdminSession* Session) {
        // The session parameters are only acknowledged: nothing is read from the request and the
        // reply carries no items.
        if (RequestCode != REQUEST_SESSIONPARAMS) return DoAdminRequest(Session, RequestCode);
        ReplyDone();
        return true;
      });
}

// Zero means not refused; anything else is the error code for the client.
uint16_t TKOLVEXAdminThread::RefusedUser(const std::string& User) {
  // Administration is for administrators as they are now: one whose flag was cleared, or
  // who was deleted, since his login administers nothing more.
  return FServerManager->Configuration().CheckForAdministrator(User) ? 0 : KOLVEX_REMOTENOTADMIN;
}

// --- session-level requests ------------------------------------------------------------------

bool TKOLVEXAdminThread::DoConnectParams() {
  TKOLVEXAdminSession* session = nullptr;
  try {
    // Each call takes the next item of the request, so these lines must stay in the order in which
    // the client packs them.
    FClientVersion = UnpackInt64();
    FClientEncrypted = UnpackBoolean();
    FClientProcess = SanitizeProcessText(UnpackString());
    FClientThread = UnpackInt32();
    // A new connection has no ID until its session exists; it is filled from the session further
    // down.
    FClientUniqueID.clear();

    // Answers with a bare code and no items, logs the reason, and returns false so that a check
    // can refuse and leave in one statement.
    auto reject = [&](uint16_t Code, TLogEventType EventType, const char* Text) {
      FResultCode = Code;
      FReply->BeginPack();
      LogClient(lcWarning, EventType, Text, FSessionHandle);
      return false;
    };
    // Integer division leaves the major version: 40900 / 10000 is 4 and passes, while 39999 gives
    // 3 and 50000 gives 5, and both are refused.
    if (FClientVersion / 10000 != 4)
      return reject(KOLVEX_REMOTEVERSION, leVersionMismatch,
                    "Admin connection rejected, incorrect client version");
    // Passwords and the whole configuration travel here: never in plain text.
    if (!FClientEncrypted)
      return reject(KOLVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
                    "Admin connection rejected, encrypted connection required");
    // A configuration that could not be read names no address: said as it is, not as
    // the client's address refused.
    if (FServerManager->Configuration().Damaged()) {
      // Written out instead of using reject, because this refusal carries a text after the code
      // and is logged as an error, not a warning.
      FResultCode = KOLVEX_REMOTEUNKNOWN;
      FReply->BeginPack();
      PackString(KOLVEXDamagedConfigText);
      LogClient(lcError, leConfiguration, "Admin connection rejected, the configuration file is damaged", FSessionHandle);
      return false;
    }
    if (!FServerManager->Configuration().CheckIPAddress(FClientAddress))
      return reject(KOLVEX_REMOTEADDRESSBLOCK, leAddressBlock,
                    "Admin connection rejected, address is blocked");

    // The session is created only after every check has passed, so a refused client leaves none
    // behind.
    session = FServerManager->ConnectAdminSession(this);
    FClientUniqueID = session->FUserUniqueID;
    ReplyDone();
    PackInt32(session->Handle());
    PackInt64(KOLVEXServerVersion);
    // Items have no names, only positions. The build number sits between the version and the
    // edition, so sending it to an older client would make that client read it as the edition.
    if (FClientVersion >= kBuildNumberVersion) PackInt32(KOLVEXServerBuild);
    PackString(KOLVEXServerEdition);
    if (FClientVersion >= kUniqueIDVersion) PackString(session->FUserUniqueID);
    LogClient(lcInformation, leConnect, "Admin connection accepted", FSessionHandle);
    // The pointer is not used after this line: the handle and the unique ID are packed while the
    // session is still held.
    FServerManager->UnlockSession(session);
    return true;
  } catch (const std::exception& e) {
    // Unpacking errors and failures to create the session both end here and become an error reply
    // instead of ending the thread.
    ReplyError(e, "");
    return false;
  }
}

// Ties a new connection to a session that already exists, named by its handle. Unlike
// DoConnectParams it reads the handle right after the version, creates no session and sends no
// items back on success.
bool TKOLVEXAdminThread::DoReconnect() {
  try {
    FClientVersion = UnpackInt64();
    const int32_t handle = UnpackInt32();
    FClientEncrypted = UnpackBoolean();
    FClientProcess = SanitizeProcessText(UnpackString());
    FClientThread = UnpackInt32();
    // The ID is read only if the client's version has it and something is left in the request;
    // otherwise it becomes empty, so no earlier value stays behind.
    FClientUniqueID = FClientVersion >= kUniqueIDVersion && FRequest.RemainingSize() > 0
                          ? UnpackString()
                          : std::string();

    // Logs the handle that the client asked for, as this connection has no session of its own yet.
    // The user is named only where the session has already told who he is.
    auto reject = [&](uint16_t Code, TLogEventType EventType, const char* Text,
                      const std::string& User = "") {
      FResultCode = Code;
      FReply->BeginPack();
      LogClient(lcWarning, EventType, Text, handle, User);
      return false;
    };
    // The checks of the first connection are made again because this is a new one: it may be set
    // up differently, come from another address, or meet a changed configuration.
    if (!FClientEncrypted)
      return reject(KOLVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
                    "Admin re-connection rejected, encrypted connection required");
    if (!FServerManager->Configuration().CheckIPAddress(FClientAddress))
      return reject(KOLVEX_REMOTEADDRESSBLOCK, leAddressBlock,
                    "Admin re-connection rejected, address is blocked");
    TKOLVEXAdminSession* session = FServerManager->ReconnectAdminSession(this, handle);
    // A null session means that no session was found for this handle; the client gets a code of
    // its own for this case.
    if (session == nullptr)
      return reject(KOLVEX_REMOTECONNECT, leNoSession,
                    "Admin re-connection rejected, session not found");
    // The name is empty if nobody had logged in on the session yet. There is then no user whose
    // limit could be reached, and the check is skipped.
    const std::string user = session->FUserName;
    if (!user.empty() && !FServerManager->Configuration().CheckUserMaxConnections(user))
      return reject(KOLVEX_REMOTEMAXCONNECT, leMaxConnect,
                    "Admin re-connection rejected, max user connections reached", user);
    // The user is counted only after his limit was checked, as in DoLogin; the other way round,
    // this connection would weigh against itself.
    CountUser(user);
    ReplyDone();
    LogClient(lcInformation, leReconnect, "Admin re-connection accepted", FSessionHandle, user);
    return true;
  } catch (const std::exception& e) {
    ReplyError(e, "");
    return false;
  }
}

// Shared by refusals for a wrong name or password and for a user who is no administrator. The
// delay is spent on the connection's own thread.
void TKOLVEXAdminThread::RefuseLogin(uint16_t Code, const std::string& User) {
  FResultCode = Code;
  FReply->BeginPack();
  LogClient(lcWarning, leInvalidLogin, "Invalid admin login", FSessionHandle, User);
  // Guessing costs time, and a connection gets only a few guesses.
  std::this_thread::sleep_for(std::chrono::milliseconds(LoginRefusalDelay));
  // The increment comes first, so this refusal counts: with a limit of 3, the third one closes.
  // Only a flag is set, not CloseConnection as in DoLogout, so that the refusal packed above can
  // still reach the client.
  if (++FFailedLogins >= MaxLoginAttempts) FCloseAfterSend = true;
}

// Checks in a fixed order: name and password, then administrator rights, then the connection
// limit. A client learns that a user is no administrator only after giving the right password. A
// refusal returns normally with its code in the reply; only unpacking and the calls below may
// raise.
void TKOLVEXAdminThread::DoLogin(TKOLVEXAdminSession* Session) {
  const int32_t size = UnpackInt32();
  std::string user, password;
  const bool sound = ReadLoginBlob(size, user, password);
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  // The blob's verdict is tested first, so a name and password from an unsound one never reach
  // LoginUser. The client gets the same code in both cases.
  if (!sound || !config.LoginUser(user, password)) return RefuseLogin(KOLVEX_REMOTEINVLOGIN, user);
  if (!config.CheckForAdministrator(user)) return RefuseLogin(KOLVEX_REMOTENOTADMIN, user);
  // A full limit is not a wrong guess: it skips RefuseLogin, so there is no delay and the count of
  // failed logins stays as it was.
  if (!config.CheckUserMaxConnections(user)) {
    FResultCode = KOLVEX_REMOTEMAXCONNECT;
    FReply->BeginPack();
    LogClient(lcWarning, leMaxConnect, "Admin connection rejected, max user connections reached",
              FSessionHandle, user);
    return;
  }
  FServerManager->LoginAdminSession(Session, user);
  CountUser(user);
  ReplyDone();
  LogClient(lcInformation, leLogin, "Admin login", FSessionHandle, user);
}

void TKOLVEXAdminThread::DoLogout() {
  const int32_t handle = FSessionHandle;
  try {
    if (handle != 0) FServerManager->RemoveAdminSession(handle);
  } catch (const std::exception& e) {
    // A failed removal is only logged, and the steps below still run: the connection must close
    // whether or not the session could be removed.
    LogError(e, "");
  }
  // No reply: the connection ends with the logout.
  FSessionHandle = 0;
  // The empty name stands for nobody being logged in on this connection any more.
  CountUser(std::string());
  CloseConnection();
}

// --- administration requests -------------------------------------------------------------------

bool TKOLVEXAdminThread::DoAdminRequest(TKOLVEXAdminSession* Session, uint16_t Code) {
  // A case takes its items from the request, calls the server, then packs the results in the order
  // in which the client reads them. It returns true once the reply is ready; false comes only from
  // the default branch. Exceptions are not caught here, they pass to the caller.
  TKOLVEXServerManager& server = *FServerManager;
  TKOLVEXServerAdmin& admin = server.Administration();
  TKOLVEXServerConfiguration& config = server.Configuration();
  // Decides both whether the limit is read with a user's items and whether it is sent back by
  // GETUSER; the two must agree for a given client.
  const bool withMaxConnections = FClientVersion >= kMaxConnectionsVersion;
  // Shared by the cases that return names. One call serves one request, so it is empty when a case
  // fills it.
  std::vector<std::string> list;

  // The items of ADDUSER and MODIFYUSER after the user's name.
  struct UserItems {
    std::string password, description;
    bool administrator = false;
    uint16_t maxConnections = kDefaultMaxConnections;
  };
  // One statement for each item, because their order is the order on the wire. Unpack calls placed
  // side by side as function arguments could run in any order.
  auto readUser = [&]() {
    UserItems u;
    u.password = UnpackText();
    u.description = UnpackText();
    u.administrator = UnpackBoolean();
    if (withMaxConnections) u.maxConnections = UnpackUInt16();
    return u;
  };
  // The items of ADDEVENT and MODIFYEVENT after the event's name.
  struct EventItems {
    std::string description;
    uint8_t runType = 0;
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0;
    uint16_t interval = 0;
    TKOLVEXAdminDays days{};
    uint8_t dayOfMonth = 1, dayOfWeek = 1;
    TKOLVEXAdminMonths months{};
  };
  auto readEvent = [&]() {
    EventItems e;
    e.description = UnpackText();
    e.runType = UnpackByte();
    e.startDate = UnpackDouble();
    e.endDate = UnpackDouble();
    e.startTime = UnpackDouble();
    e.endTime = UnpackDouble();
    e.interval = UnpackUInt16();
    // The seven days arrive as one item of 7 bytes, not as seven items; any byte other than 0
    // means that the day is set. The twelve months below work the same way.
    uint8_t days[7];
    UnpackExact(days, 7);
    for (size_t i = 0; i < 7; ++i) e.days[i] = days[i] != 0;
    e.dayOfMonth = UnpackByte();
    e.dayOfWeek = UnpackByte();
    uint8_t months[12];
    UnpackExact(months, 12);
    for (size_t i = 0; i < 12; ++i) e.months[i] = months[i] != 0;
    return e;
  };

  switch (Code) {
    // --- users ---
    case REQUEST_GETUSERNAMES:
      admin.GetServerUserNames(list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string user = UnpackText();
      // Raised before the other items are read and before anything is stored, so the request
      // leaves no trace in the configuration.
      if (Code == REQUEST_ADDUSER && user.empty()) Refuse(server, KOLVEX_REMOTEINVUSER);
      const UserItems u = readUser();
      if (Code == REQUEST_ADDUSER)
        admin.AddServerUser(user, u.password, u.description, u.administrator, u.maxConnections);
      else
        admin.ModifyServerUser(user, u.password, u.description, u.administrator, u.maxConnections);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEUSER:
      admin.DeleteServerUser(UnpackText());
      ReplyDone();
      return true;
    case REQUEST_GETUSER: {
      const std::string user = UnpackText();
      std::string password, description;
      bool administrator = false;
      uint16_t maxConnections = 0;
      // The results are filled in before the reply is opened, so an error raised by this call does
      // not leave a half-written success behind.
      admin.GetServerUser(user, password, description, administrator, maxConnections);
      ReplyDone();
      PackString(password);
      PackString(description);
      PackBoolean(administrator);
      if (withMaxConnections) PackUInt16(maxConnections);
      return true;
    }

    // --- databases ---
    case REQUEST_GETDBNAMES:
      admin.GetServerDatabaseNames(list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_GETPROCNAMES:
      // This list is drawn up for the logged-in user from the configuration, and not by the
      // administration object; it is the only request here that looks at the session.
      config.GetProcedureList(Session->FUserName, true, list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string database = UnpackText();
      // The name check applies to new databases only. The refused name goes into the error, so
      // that the client can show which one it was.
      if (Code == REQUEST_ADDDB &&
          (database.empty() || TKOLVEXServerAdmin::ReservedDatabaseName(database)))
        Refuse(server, KOLVEX_REMOTEINVDB, database);
      const std::string description = UnpackText();
      const std::string path = UnpackText();
      if (Code == REQUEST_ADDDB)
        admin.AddServerDatabase(database, description, path);
      else
        admin.ModifyServerDatabase(database, description, path);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEDB:
      admin.DeleteServerDatabase(UnpackText());
      ReplyDone();
      return true;
    case REQUEST_GETDB: {
      const std::string database = UnpackText();
      std::string description, path;
      admin.GetServerDatabase(database, description, path);
      ReplyDone();
      PackString(description);
      PackString(path);
      return true;
    }
    case REQUEST_GETDBUSERNAMES:
      admin.GetServerDatabaseUserNames(UnpackText(), list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER: {
      const std::string database = UnpackText();
      const std::string user = UnpackText();
      if (Code == REQUEST_ADDDBUSER && user.empty())
        Refuse(server, KOLVEX_REMOTEINVDBUSER, database);
      // The rights are a set of bits carried in a signed item. The cast keeps each bit: 0x80000000
      // travels as -2147483648 and becomes 0x80000000 again.
      const uint32_t rights = uint32_t(UnpackInt32());
      if (Code == REQUEST_ADDDBUSER)
        admin.AddServerDatabaseUser(database, user, rights);
      else
        admin.ModifyServerDatabaseUser(database, user, rights);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEDBUSER: {
      // Read in a statement of its own, since the user's name follows it: with both calls in one
      // argument list, C++ would not settle which item was taken first.
      const std::string database = UnpackText();
      admin.DeleteServerDatabaseUser(database, UnpackText());
      ReplyDone();
      return true;
    }
    case REQUEST_GETDBUSER: {
      const std::string database = UnpackText();
      const std::string user = UnpackText();
      uint32_t rights = 0;
      admin.GetServerDatabaseUser(database, user, rights);
      ReplyDone();
      PackInt32(int32_t(rights));
      return true;
    }

    // --- procedures ---
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const std::string procedure = UnpackText();
      if (Code == REQUEST_ADDPROC && procedure.empty()) Refuse(server, KOLVEX_REMOTEINVPROC);
      const std::string description = UnpackText();
      if (Code == REQUEST_ADDPROC)
        admin.AddServerProcedure(procedure, description);
      else
        admin.ModifyServerProcedure(procedure, description);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEPROC:
      admin.DeleteServerProcedure(UnpackText());
      ReplyDone();
      return true;
    case REQUEST_GETPROC: {
      const std::string procedure = UnpackText();
      std::string description;
      admin.GetServerProcedure(procedure, description);
      ReplyDone();
      PackString(description);
      return true;
    }
    case REQUEST_GETPROCUSERNAMES:
      admin.GetServerProcedureUserNames(UnpackText(), list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER: {
      const std::string procedure = UnpackText();
      const std::string user = UnpackText();
      // The empty argument skips the database, so that the name lands in the error's procedure
      // field.
      if (Code == REQUEST_ADDPROCUSER && user.empty())
        Refuse(server, KOLVEX_REMOTEINVPROCUSER, "", procedure);
      const uint32_t rights = uint32_t(UnpackInt32());
      if (Code == REQUEST_ADDPROCUSER)
        admin.AddServerProcedureUser(procedure, user, rights);
      else
        admin.ModifyServerProcedureUser(procedure, user, rights);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEPROCUSER: {
      const std::string procedure = UnpackText();
      admin.DeleteServerProcedureUser(procedure, UnpackText());
      ReplyDone();
      return true;
    }
    case REQUEST_GETPROCUSER: {
      const std::string procedure = UnpackText();
      const std::string user = UnpackText();
      uint32_t rights = 0;
      admin.GetServerProcedureUser(procedure, user, rights);
      ReplyDone();
      PackInt32(int32_t(rights));
      return true;
    }

    // --- scheduled events ---
    case REQUEST_GETEVENTNAMES:
      admin.GetServerEventNames(list);
      ReplyDone();
      PackList(list);
      return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const std::string event = UnpackText();
      if (Code == REQUEST_ADDEVENT && event.empty()) Refuse(server, KOLVEX_REMOTEINVEVENT);
      // All items are read before the event is added or changed, so a request that breaks off in
      // the middle raises here and changes nothing.
      const EventItems e = readEvent();
      if (Code == REQUEST_ADDEVENT)
        admin.AddServerEvent(event, e.description, e.runType, e.startDate, e.endDate, e.startTime,
                             e.endTime, e.interval, e.days, e.dayOfMonth, e.dayOfWeek, e.months);
      else
        admin.ModifyServerEvent(event, e.description, e.runType, e.startDate, e.endDate,
                                e.startTime, e.endTime, e.interval, e.days, e.dayOfMonth,
                                e.dayOfWeek, e.months);
      ReplyDone();
      return true;
    }
    case REQUEST_DELETEEVENT:
      admin.DeleteServerEvent(UnpackText());
      ReplyDone();
      return true;
    case REQUEST_GETEVENT: {
      const std::string event = UnpackText();
      EventItems e;
      double lastRun = 0;
      // Fills the same set of items that readEvent produces, and in addition the last run, which a
      // client can read but never sends.
      admin.GetServerEvent(event, e.description, e.runType, e.startDate, e.endDate, e.startTime,
                           e.endTime, e.interval, e.days, e.dayOfMonth, e.dayOfWeek, e.months,
                           lastRun);
      ReplyDone();
      // The order mirrors readEvent item by item, with the last run at the end. A change on one
      // side needs the same change on the other, and in the clients.
      PackString(e.description);
      PackRaw(&e.runType, 1);
      PackDouble(e.startDate);
      PackDouble(e.endDate);
      PackDouble(e.startTime);
      PackDouble(e.endTime);
      PackUInt16(e.interval);
      uint8_t days[7], months[12];
      // Each flag becomes a byte of exactly 0 or 1, so the wire format does not depend on how the
      // array stores its values.
      for (size_t i = 0; i < 7; ++i) days[i] = e.days[i] ? 1 : 0;
      for (size_t i = 0; i < 12; ++i) months[i] = e.months[i] ? 1 : 0;
      PackRaw(days, 7);
      PackRaw(&e.dayOfMonth, 1);
      PackRaw(&e.dayOfWeek, 1);
      PackRaw(months, 12);
      PackDouble(lastRun);
      return true;
    }

    // --- settings ---
    case REQUEST_MODIFYCONFIG: {
      const bool denyLogins = UnpackBoolean();
      const uint16_t maxConnections = UnpackUInt16();
      const uint16_t timeout = UnpackUInt16();
      const uint16_t deadInterval = UnpackUInt16();
      const uint16_t deadExpires = UnpackUInt16();
      const uint16_t maxDead = UnpackUInt16();
      const std::string tempDirectory = UnpackText();
      std::vector<std::string> authorized, blocked;
      // Both lists have the same form, a count followed by that many patterns; the authorized ones
      // come first.
      for (std::vector<std::string>* target : {&authorized, &blocked}) {
        // The count comes from the client and is checked before the loop trusts it: a count of 3
        // needs at least 12 bytes still unread. The product is taken in 64 bits, because
        // 1073741824 * 4 would overflow 32.
        const int32_t count = UnpackInt32();
        // Each pattern is an item of at least its 4-byte length.
        if (count < 0 || int64_t(count) * 4 > FRequest.RemainingSize())
          GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
        for (int32_t i = 0; i < count; ++i) target->push_back(UnpackText());
      }
      // The login time-out follows as a last item from clients that know it; older ones
      // leave it as it is.
      const bool loginTimeoutSent = FRequest.RemainingSize() > 0;
      // The 0 is only a filler for older clients; it is never stored, because the call below
      // depends on the same flag.
      const uint32_t loginTimeout = loginTimeoutSent ? uint32_t(UnpackInt32()) : 0;
      // Nothing is changed until the whole request has been read. The login time-out is set by a
      // second call, which is not reached if this one raises.
      admin.ModifyServerConfig(denyLogins, maxConnections, timeout, deadInterval, deadExpires,
                               maxDead, tempDirectory, authorized, blocked);
      if (loginTimeoutSent) admin.ModifyServerLoginTimeout(loginTimeout);
      ReplyDone();
      return true;
    }
    case REQUEST_GETCONFIG: {
      bool denyLogins = false;
      uint16_t maxConnections = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
      std::string tempDirectory;
      std::vector<std::string> authorized, blocked;
      admin.GetServerConfig(denyLogins, maxConnections, timeout, deadInterval, deadExpires,
                            maxDead, tempDirectory, authorized, blocked);
      ReplyDone();
      // Same order as MODIFYCONFIG reads its items, so a client can send back what it received
      // with only the changed values replaced.
      PackBoolean(denyLogins);
      PackUInt16(maxConnections);
      PackUInt16(timeout);
      PackUInt16(deadInterval);
      PackUInt16(deadExpires);
      PackUInt16(maxDead);
      PackString(tempDirectory);
      PackList(authorized);
      PackList(blocked);
      // Last, where older clients stop reading.
      PackInt32(int32_t(admin.GetServerLoginTimeout()));
      return true;
    }

    // --- the log ---
    case REQUEST_GETLOGCOUNT: {
      const int32_t count = server.GetLogCount();
      ReplyDone();
      PackInt32(count);
      return true;
    }
    case REQUEST_GETLOGRECORD: {
      const TKOLVEXLogRecord record = server.GetLogRecord(UnpackInt32());
      // The record is first written in its fixed byte form and then sent as a single item of that
      // size, so the layout of the object in memory does not matter to the client.
      uint8_t bytes[TKOLVEXLogRecord::Size];
      record.Write(bytes);
      ReplyDone();
      PackRaw(bytes, TKOLVEXLogRecord::Size);
      return true;
    }

    // --- the server ---
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
      ReplyDone();
      PackString(server.Description());
      return true;
    case REQUEST_STARTSERVER:
      server.StartMainServer();
      ReplyDone();
      return true;
    case REQUEST_STOPSERVER:
      // Only the main server is stopped. This connection belongs to the admin server, so the
      // client still gets its reply and can ask for a start later.
      server.StopMainServer();
      ReplyDone();
      return true;
    case REQUEST_GETUPTIME:
      ReplyDone();
      PackInt64(server.GetUpTime());
      return true;
    case REQUEST_GETMEMORYUSAGE:
      ReplyDone();
      PackDouble(server.GetMemoryUsage());
      return true;
    case REQUEST_GETMAINPORT:
      ReplyDone();
      PackInt32(server.MainPort());
      return true;
    case REQUEST_GETADMINPORT:
      ReplyDone();
      PackInt32(server.AdminPort());
      return true;
    case REQUEST_GETMAINADDRESS:
      ReplyDone();
      PackString(server.MainAddress());
      return true;
    case REQUEST_GETADMINADDRESS:
      ReplyDone();
      PackString(server.AdminAddress());
      return true;
    case REQUEST_GETMAINTHREADCACHESIZE:
      ReplyDone();
      PackInt32(server.MainThreadCacheSize());
      return true;
    case REQUEST_GETADMINTHREADCACHESIZE:
      ReplyDone();
      PackInt32(server.AdminThreadCacheSize());
      return true;

    // --- main-server sessions ---
    case REQUEST_GETSESSIONS: {
      const int32_t count = admin.GetServerSessionCount();
      ReplyDone();
      PackInt32(count);
      return true;
    }
    case REQUEST_GETCONNECTEDSESSIONS: {
      const int32_t count = admin.GetServerConnectedSessionCount();
      ReplyDone();
      PackInt32(count);
      return true;
    }
    case REQUEST_GETSESSIONINFO: {
      const int32_t number = UnpackInt32();
      int32_t id = 0;
      double createdOn = 0, lastConnectedOn = 0;
      std::string userName, userAddress, lastAddress;
      bool encrypted = false;
      // A number without a session is no error: the reply is successful and holds only the flag.
      // The client must test it first, because the seven items after it are sent only when it is
      // true.
      const bool found = admin.GetServerSessionInfo(number, id, createdOn, lastConnectedOn,
                                                    userName, userAddress, encrypted, lastAddress);
      ReplyDone();
      PackBoolean(found);
      if (found) {
        PackInt32(id);
        PackDouble(createdOn);
        PackDouble(lastConnectedOn);
        PackString(userName);
        PackString(userAddress);
        PackBoolean(encrypted);
        PackString(lastAddress);
      }
      return true;
    }
    case REQUEST_DISCONNECTSESSION: {
      // False is an ordinary answer, sent as an item under a success code, and not raised as an
      // error.
      const bool done = admin.DisconnectServerSession(UnpackInt32());
      ReplyDone();
      PackBoolean(done);
      return true;
    }
    case REQUEST_REMOVESESSION: {
      const bool done = admin.RemoveServerSession(UnpackInt32());
      ReplyDone();
      PackBoolean(done);
      return true;
    }

    // --- clocks ---
    case REQUEST_GETDATETIME:
      ReplyDone();
      PackDouble(rtl::Now());
      return true;
    case REQUEST_GETUTCDATETIME:
      ReplyDone();
      PackDouble(server.GetUTCDateTime());
      return true;
    default:
      // No case matched and ReplyDone has not run, so the caller can still answer the unknown code
      // in its own way.
      return false;
  }
}

}  // namespace kolvex
