// The connection threads: the request loop, replies and error replies, and the main
// server's session-level requests (handshakes, login, logout, ping, session parameters,
// removal of a client computer's in-memory tables).
#include "engine/server/server_thread.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"
#include "engine/server/server_session.h"
#include "engine/server/socket_channel.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"

namespace kolvex {
namespace {

// Client versions from which replies carry these items.
constexpr int64_t kLineColumnVersion = 40900;
// The largest login blob: two short strings and their length bytes, rounded up to 8.
constexpr int32_t kMaxLoginBlob = 512;

bool EngineErrorNotLogged(uint16_t Code) {
  return Code == 8708 || Code == 8709 || Code == 8710 || Code == 9729;
}

// The file name of a table path without folder and without the data extension.
std::string TableFileName(const std::string& Table) {
  std::string name = Table;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::string& ext = GetEngineManager()->Settings().DataExtension;
  if (name.size() >= ext.size() && rtl::UpperCase(name.substr(name.size() - ext.size())) == rtl::UpperCase(ext))
    name.erase(name.size() - ext.size());
  return name;
}

template <class T>
T ReadNumber(TKOLVEXFrameReader& Reader) {
  uint8_t bytes[sizeof(T)] = {};
  const int32_t n = Reader.Unpack(bytes, int32_t(sizeof(T)));
  if (n != int32_t(sizeof(T))) GetEngineManager()->RaiseError(KOLVEX_REMOTEINVREQUEST);
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(bytes[i]) << (8 * i);
  T value;
  std::memcpy(&value, &v, sizeof(T));
  return value;
}

}  // namespace

std::string SanitizeProcessText(const std::string& Text) {
  std::string result;
  for (char c : Text) {
    if (result.size() == 64) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    result += keep ? c : '_';
  }
  return result;
}

// --- base thread ---------------------------------------------------------------------------

TKOLVEXBaseServerThread::TKOLVEXBaseServerThread(TKOLVEXServerManager* Owner,
                                                 TKOLVEXServerSocketWrapper* Wrapper)
    : TKOLVEXServerClientThread(Wrapper),
      FServerManager(Owner),
      FReply(std::make_unique<TKOLVEXFrameWriter>()) {}

TKOLVEXBaseServerThread::~TKOLVEXBaseServerThread() {
  if (Started() && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
  std::free(FClientEncryptionData);
}

void* TKOLVEXBaseServerThread::FrameCipher() const {
  return FClientEncrypted && !FInitializingConnection ? FClientEncryptionData : nullptr;
}

void TKOLVEXBaseServerThread::CloseConnection() {
  try {
    TKOLVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
    if (wrapper == nullptr || !wrapper->Connected()) return;
    // Only the serving thread closes its descriptor; others shut the connection down,
    // which ends the serving thread's wait without the descriptor changing under it.
    if (IsCurrentThread())
      wrapper->Close();
    else
      wrapper->Shutdown();
  } catch (...) {
  }
}

void TKOLVEXBaseServerThread::Initialize() {
  FInitializingConnection = true;
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FClientAddress = ClientSocketWrapper()->RemoteAddress();
  FClientUniqueID.clear();
  FClientProcess.clear();
  FClientThread = 0;
  FClientEncrypted = false;
  // A version from the connection before must not shape this one's replies.
  FClientVersion = 0;
  FFailedLogins = 0;
  CountUser(std::string());
  std::free(FClientEncryptionData);
  FClientEncryptionData = nullptr;
  FClientEncryptionDataSize = FServerManager->EncryptionDataSize();
  FClientEncryptionData = std::malloc(size_t(FClientEncryptionDataSize));
  if (FClientEncryptionData == nullptr) throw std::bad_alloc();
  std::memcpy(FClientEncryptionData, FServerManager->EncryptionData(),
              size_t(FClientEncryptionDataSize));
  FClientCompression = 0;
  if (!FReply) FReply = std::make_unique<TKOLVEXFrameWriter>();
}

void TKOLVEXBaseServerThread::CountUser(const std::string& User) {
  FUserCounted = !User.empty();
  FCountedUser = User;
  // One share per user, however he spells his name at each login.
  FBudgetAccount = User;
  for (char& c : FBudgetAccount)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void TKOLVEXBaseServerThread::Reset() {
  std::free(FClientEncryptionData);
  FClientEncryptionData = nullptr;
  FClientEncryptionDataSize = 0;
  FRequest.SetBufferSize(0, true);
  FReply->SetBufferSize(0, true);
  FSavedReplies.clear();
  FInitializingConnection = false;
  FCloseAfterSend = false;
  const int32_t handle = FSessionHandle;
  if (handle != 0) {
    try {
      DetachSession(handle);
    } catch (const EKOLVEXEngineError&) {
      // Held by a newer connection that took the session over: not ours to detach.
    }
  }
  FSessionHandle = 0;
  CountUser(std::string());
}

bool TKOLVEXBaseServerThread::HandleConnectionRequest(uint16_t RequestCode, bool Callback) {
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
      // A handshake is the connection's first request only: a second one would leak or
      // swap the session under a live connection.
      if (Callback || !FInitializingConnection || FSessionHandle != 0) {
        ReplyInvalidRequest();
        if (!Callback) FCloseAfterSend = true;
        return true;
      }
      if (!(RequestCode == REQUEST_CONNECTPARAMS ? DoConnectParams() : DoReconnect()))
        FCloseAfterSend = true;
      return true;
    case REQUEST_PING:
      return true;
    case REQUEST_LOGOUT:
      if (Callback) {
        ReplyInvalidRequest();
        return true;
      }
      DoLogout();
      return true;
    default:
      return false;
  }
}

bool TKOLVEXBaseServerThread::ReadLoginBlob(int32_t Size, std::string& User,
                                            std::string& Password) {
  std::vector<uint8_t> blob;
  bool sound = Size > 0 && Size <= kMaxLoginBlob && Size % 8 == 0;
  if (sound) {
    blob.resize(size_t(Size));
    sound = FRequest.Unpack(blob.data(), Size) == Size;
  }
  if (!sound) return false;
  // The blob is enciphered with the transport cipher whether or not the connection is.
  GetCryptoHooks()->Decrypt(FClientEncryptionData, blob.data(), Size);
  // Length bytes that point past the blob make the login invalid.
  const size_t l1 = blob[0];
  if (1 + l1 + 1 > blob.size()) return false;
  User.assign(reinterpret_cast<const char*>(&blob[1]), l1);
  const size_t l2 = blob[1 + l1];
  if (2 + l1 + l2 > blob.size()) return false;
  Password.assign(reinterpret_cast<const char*>(&blob[2 + l1]), l2);
  return true;
}

TKOLVEXFrameReadResult TKOLVEXBaseServerThread::Receive() {
  TKOLVEXSocketFrameChannel channel(*ClientSocketWrapper(), [this] { return Terminated(); });
  int32_t timeout = int32_t(FServerManager->Configuration().Timeout()) * 1000;
  if (!FUserCounted) {
    FRequest.SetLimits(KOLVEXMaxFrameBeforeLogin, &FServerManager->RequestBudget());
    const uint32_t allowed = FServerManager->Configuration().LoginTimeout();
    const uint32_t spent = ElapsedTicks(FLoginStart, TickCount());
    if (spent >= allowed) {
      LogClient(lcWarning, leNoSession, "Connection closed, no login within the login time-out",
                FSessionHandle);
      return frTimeout;
    }
    timeout = std::min(timeout, int32_t(allowed - spent));
  } else {
    // Whatever a user's connections hold of the request budget counts against his one
    // share, and none of his frames may come slower than the floor rate.
    FRequest.SetLimits(FrameMaxSize, &FServerManager->RequestBudget(), FBudgetAccount);
  }
  FRequest.SetFloorRate(FServerManager->FrameFloorRate(), FServerManager->FrameFloorWindow());
  return FRequest.Read(channel, timeout, FrameCipher());
}

bool TKOLVEXBaseServerThread::LoginTimeSpent() const {
  return ElapsedTicks(FLoginStart, TickCount()) >= FServerManager->Configuration().LoginTimeout();
}

void TKOLVEXBaseServerThread::LeaveDoorIfIn() {
  if (!FAtDoor) return;
  FAtDoor = false;
  FServerManager->LeaveDoor(this);
}

bool TKOLVEXBaseServerThread::Send() {
  FReply->EndPack(FResultCode, FClientCompression, FClientVersion, FrameCipher());
  TKOLVEXSocketFrameChannel channel(*ClientSocketWrapper(), [this] { return Terminated(); });
  const int32_t timeout = int32_t(FServerManager->Configuration().Timeout()) * 1000;
  return FReply->Write(channel, timeout);
}

void TKOLVEXBaseServerThread::LogClient(TLogCategory Category, TLogEventType EventType,
                                        const std::string& Text, int32_t Session,
                                        const std::string& User) {
  FServerManager->LogEvent(rtl::Now(), Category, EventType, Text, KOLVEXServerVersion,
                           FClientVersion, FClientUniqueID, FClientAddress, FClientEncrypted, User,
                           FRequestCode, int32_t(ThreadID()), Session);
}

void TKOLVEXBaseServerThread::ServeClient() {
  TKOLVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
  if (Terminated() || wrapper == nullptr || !wrapper->Connected()) return;
  FRequestCode = 0;
  FServerManager->ConnectionStarted();
  try {
    Initialize();
    // Nothing is read from a connection until it has its place at the door.
    FAtDoor = FServerManager->EnterDoor(this, FClientAddress, [wrapper] {
      // Hung up (or shut down): a waiting peer's handshake may already be there to read.
      pollfd p{wrapper->Socket(), POLLRDHUP, 0};
      return p.fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
    });
    if (!FAtDoor) {
      LogClient(lcWarning, leMaxConnect, "Connection closed, too many connections waiting to log in",
                0);
      CloseConnection();
    }
    FLoginStart = TickCount();
    const bool admitted = FAtDoor;
    while (admitted && !Terminated() && wrapper->Connected()) {
      TKOLVEXFrameReadResult result;
      try {
        result = Receive();
      } catch (const std::exception& e) {
        LogClient(lcError, leNone, std::string("Internal error receiving request [") + e.what() + "]",
                  FSessionHandle);
        CloseConnection();
        break;
      }
      if (result != frFrame) {
        if (FRequest.LastCut() != fcNone) {
          // The connection ends: a place at the door goes to the next one now, not after
          // the client was told (which may take a while).
          LeaveDoorIfIn();
          if (!FUserCounted && FRequest.LastCut() == fcTooSlow && LoginTimeSpent())
            LogClient(lcWarning, leNoSession, "Connection closed, no login within the login time-out",
                      FSessionHandle);
          else
            TellCut(FRequest.LastCut());
        }
        CloseConnection();
        continue;
      }
      try {
        ProcessReceive();
        if (FUserCounted) LeaveDoorIfIn();
      } catch (const std::exception& e) {
        LogError(e, "");
        LogClient(lcError, leNone,
                  std::string("Internal error processing request [") + e.what() + "]",
                  FSessionHandle);
        CloseConnection();
      }
    }
  } catch (const std::exception& e) {
    LogClient(lcError, leNone, std::string("Internal error [") + e.what() + "]", FSessionHandle);
  }
  LeaveDoorIfIn();
  try {
    Reset();
  } catch (const std::exception& e) {
    LogClient(lcError, leNone, std::string("Internal error [") + e.what() + "]", FSessionHandle);
  }
  FServerManager->ConnectionEnded();
}

void TKOLVEXBaseServerThread::ProcessReceive() {
  struct BuffersBack {
    TKOLVEXBaseServerThread& t;
    ~BuffersBack() {
      t.FRequest.SetBufferSize(FrameBufferStep, true);
      t.FReply->SetBufferSize(FrameBufferStep, true);
    }
  } buffersBack{*this};

  // However the request ends (sent, cut, the server stopping), a gone user's session ends
  // after it rather than staying behind as a dead session with his locks.
  struct EndGoneUser {
    TKOLVEXBaseServerThread& t;
    ~EndGoneUser() {
      if (!t.FEndSessionAfterReply) return;
      t.FEndSessionAfterReply = false;
      try {
        t.EndSessionOfGoneUser();
      } catch (const std::exception& e) {
        t.LogClient(lcError, leNone, std::string("Internal error ending a session [") + e.what() + "]", 0);
      }
    }
  } endGoneUser{*this};

  const TKOLVEXFrameHeader header = FRequest.BeginUnpack();
  FRequestCode = header.Code;
  FClientCompression = ConfiguredCompressionLevel(header.Compression);
  FResultCode = 0;
  FReply->BeginPack();
  HandleReceive(FRequestCode, false);
  TKOLVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
  if (Terminated() || !wrapper->Connected() || FRequestCode == REQUEST_PING) return;
  if (!Send() || FCloseAfterSend) CloseConnection();
  FInitializingConnection = false;
}

int32_t TKOLVEXBaseServerThread::ReceiveCallback() {
  for (;;) {
    TKOLVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
    if (Terminated() || !wrapper->Connected()) return 0;
    const TKOLVEXFrameReadResult result = Receive();
    if (result != frFrame) return result;
    const TKOLVEXFrameHeader header = FRequest.BeginUnpack();
    if (header.Code == REQUEST_CALLBACKRESPONSE) return 1;
    const uint16_t outerCode = FRequestCode;
    const uint16_t outerResult = FResultCode;
    FRequestCode = header.Code;
    // The nested reply is built in a writer of its own; the outer one is kept aside.
    SaveReply();
    FResultCode = 0;
    FReply->BeginPack();
    HandleReceive(header.Code, true);
    bool sent = true;
    if (!Terminated() && wrapper->Connected() && header.Code != REQUEST_PING) sent = Send();
    RestoreReply();
    FRequestCode = outerCode;
    FResultCode = outerResult;
    if (!sent) CloseConnection();
  }
}

void TKOLVEXBaseServerThread::SaveReply() {
  // A stack: a callback frame puts the request's reply aside, and a request nested in
  // the callback's wait puts the callback frame aside in turn.
  FSavedReplies.emplace_back(std::move(FReply), FResultCode);
  FReply = std::make_unique<TKOLVEXFrameWriter>();
}

void TKOLVEXBaseServerThread::RestoreReply() {
  if (FSavedReplies.empty()) return;
  FReply = std::move(FSavedReplies.back().first);
  FResultCode = FSavedReplies.back().second;
  FSavedReplies.pop_back();
}

uint16_t TKOLVEXBaseServerThread::RefusedUser(const std::string& User) {
  // A user deleted since his login is no user any more, on any open connection.
  return FServerManager->Configuration().UserExists(User) ? 0 : KOLVEX_REMOTENOUSER;
}

void TKOLVEXBaseServerThread::HandleReceive(uint16_t /*RequestCode*/, bool /*Callback*/) {
  ReplyInvalidRequest();
}

// --- packing -------------------------------------------------------------------------------

void TKOLVEXBaseServerThread::PackBoolean(bool Value) {
  const uint8_t b = Value ? 1 : 0;
  FReply->Pack(&b, 1);
}

void TKOLVEXBaseServerThread::PackInt32(int32_t Value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(Value) >> (8 * i));
  FReply->Pack(bytes, 4);
}

void TKOLVEXBaseServerThread::PackInt64(int64_t Value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(uint64_t(Value) >> (8 * i));
  FReply->Pack(bytes, 8);
}

uint8_t TKOLVEXBaseServerThread::UnpackByte() { return ReadNumber<uint8_t>(FRequest); }
uint16_t TKOLVEXBaseServerThread::UnpackUInt16() { return ReadNumber<uint16_t>(FRequest); }
int32_t TKOLVEXBaseServerThread::UnpackInt32() { return ReadNumber<int32_t>(FRequest); }
int64_t TKOLVEXBaseServerThread::UnpackInt64() { return ReadNumber<int64_t>(FRequest); }
std::string TKOLVEXBaseServerThread::UnpackString() {
  std::string text;
  FRequest.UnpackString(text);
  return text;
}

// --- error replies -------------------------------------------------------------------------

void TKOLVEXBaseServerThread::LogError(const std::exception& E, const std::string& UserName,
                                       const std::string& Information) {
  const auto* engineError = dynamic_cast<const EKOLVEXEngineError*>(&E);
  if (engineError != nullptr && EngineErrorNotLogged(engineError->ErrorCode)) return;
  std::string text = std::string("Engine error [") + E.what() + "]";
  if (!Information.empty()) text += " Additional info [" + Information + "]";
  LogClient(lcError, leNone, text, FSessionHandle, UserName);
}

void TKOLVEXBaseServerThread::PackException(const std::exception* E) {
  const auto* e = dynamic_cast<const EKOLVEXEngineError*>(E);
  if (e != nullptr) {
    PackString(e->ErrorUserName);
    PackString(e->ErrorDatabaseName);
    PackString(TableFileName(e->ErrorTableName));
    PackString(e->ErrorFieldName);
    PackString(e->ErrorIndexName);
    PackString(e->ErrorMessage);
    PackString(e->ErrorProcedureName);
    PackString(e->ErrorEventName);
  } else {
    for (int i = 0; i < 5; ++i) PackString("");
    PackString(E != nullptr ? E->what() : "");
    PackString("");
    PackString("");
  }
  if (FClientVersion >= kLineColumnVersion) {
    PackInt32(e != nullptr ? e->ErrorLine : 0);
    PackInt32(e != nullptr ? e->ErrorColumn : 0);
  }
}

void TKOLVEXBaseServerThread::ReplyError(const std::exception& E, const std::string& UserName,
                                         const std::string& Information) {
  LogError(E, UserName, Information);
  const auto* e = dynamic_cast<const EKOLVEXEngineError*>(&E);
  FResultCode = e != nullptr ? e->ErrorCode : KOLVEX_REMOTEUNKNOWN;
  FReply->BeginPack();
  PackException(&E);
}

void TKOLVEXBaseServerThread::TellCut(TKOLVEXFrameCut Cut) {
  const bool slow = Cut == fcTooSlow;
  const std::string why =
      slow                   ? "it came slower than " + std::to_string(FServerManager->FrameFloorRate()) + " bytes a second"
      : Cut == fcOverShare ? "no room for it in the user's share of the request memory"
                           : "no room for it in the server's request memory";
  LogClient(lcWarning, leNone, "Request given up, " + why, FSessionHandle, FCountedUser);
  // The client, still sending, finds the reason waiting once its send fails: a reply the
  // size of an error fits whatever the connection holds unread.
  try {
    ErrorContext context;
    context.RemoteName = FServerManager->Name();
    context.UserName = FCountedUser;
    FServerManager->Engine().RaiseError(slow                   ? KOLVEX_REMOTETOOSLOW
                                        : Cut == fcOverShare ? KOLVEX_REMOTENOROOM
                                                             : KOLVEX_REMOTESERVERFULL,
                                        context);
  } catch (const EKOLVEXEngineError& e) {
    FResultCode = e.ErrorCode;
    FReply->BeginPack();
    PackException(&e);
  }
  try {
    if (!Send()) return;
    // The client may still be sending the rest: closing on unread bytes would reset the
    // connection and could take the answer with it. So this side stops writing and
    // takes (and drops) what still comes for a moment, until the client, having read
    // the answer, closes.
    TKOLVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
    const int socket = wrapper->Socket();
    if (socket < 0 || shutdown(socket, SHUT_WR) != 0) return;
    constexpr int32_t kLinger = 2000;
    const uint32_t start = TickCount();
    std::vector<uint8_t> dropped(FrameTransferPiece);
    while (!Terminated()) {
      const uint32_t elapsed = ElapsedTicks(start, TickCount());
      if (elapsed >= uint32_t(kLinger)) break;
      pollfd p{socket, POLLIN, 0};
      if (poll(&p, 1, int(kLinger - int32_t(elapsed))) <= 0) break;
      const ssize_t n = recv(socket, dropped.data(), dropped.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  } catch (...) {
    // Nothing more can be told on a connection that is going.
  }
}

void TKOLVEXBaseServerThread::ReplyInvalidRequest() {
  FResultCode = KOLVEX_REMOTEINVREQUEST;
  FReply->BeginPack();
  PackException(nullptr);
}

// --- main server thread --------------------------------------------------------------------

TKOLVEXServerThread::TKOLVEXServerThread(TKOLVEXServerManager* Owner,
                                         TKOLVEXServerSocketWrapper* Wrapper)
    : TKOLVEXBaseServerThread(Owner, Wrapper) {
  StartThread();
}

TKOLVEXServerThread::~TKOLVEXServerThread() {
  if (Started() && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
}

void TKOLVEXServerThread::DetachSession(int32_t Handle) {
  FServerManager->DisconnectServerSession(Handle, FUserCounted, this);
}

void TKOLVEXServerThread::EndSessionOfGoneUser() {
  const int32_t handle = FSessionHandle;
  if (handle != 0) FServerManager->RemoveServerSession(handle);
  FSessionHandle = 0;
  CloseConnection();
}

void TKOLVEXServerThread::HandleReceive(uint16_t RequestCode, bool Callback) {
  if (HandleConnectionRequest(RequestCode, Callback)) return;

  // What enclosing requests pinned stays pinned; what this one pins goes with it.
  struct PinScope {
    TKOLVEXServerThread& t;
    size_t outerMark;
    explicit PinScope(TKOLVEXServerThread& T) : t(T), outerMark(T.FPinMark) {
      t.FPinMark = t.FPinned.size();
    }
    ~PinScope() {
      t.FPinned.resize(t.FPinMark);
      t.FPinMark = outerMark;
    }
  } pinScope(*this);
  ServeSessionRequest<TKOLVEXServerSession>(
      RequestCode, Callback, &TKOLVEXServerManager::AcquireServerSession,
      [this](TKOLVEXServerSession* Session) { DoLogin(Session); },
      [&](TKOLVEXServerSession* Session) {
        if (RequestCode == REQUEST_SESSIONPARAMS) {
          DoSessionParams(Session);
        } else if (RequestCode == REQUEST_DELALLMEMTABLES) {
          DoDelAllMemTables(Session);
        } else if (!HandleDatabaseRequest(Session, RequestCode) &&
                   !HandleCursorRequest(Session, RequestCode) &&
                   !HandleRecordRequest(Session, RequestCode) &&
                   !HandleMaintenanceRequest(Session, RequestCode) &&
                   !HandleFilterRequest(Session, RequestCode) &&
                   !HandleStatementRequest(Session, RequestCode) &&
                   !HandleStreamRequest(Session, RequestCode) &&
                   !HandleServerRequest(Session, RequestCode)) {
          // 770, a 780 outside a callback's wait and the admin server's requests too.
          return false;
        }
        return true;
      });
}

template <typename TSession>
void TKOLVEXBaseServerThread::ServeSessionRequest(
    uint16_t RequestCode, bool Callback, TSession* (TKOLVEXServerManager::*Acquire)(int32_t, bool),
    const std::function<void(TSession*)>& Login, const std::function<bool(TSession*)>& Serve) {
  TSession* session = nullptr;
  try {
    session = (FServerManager->*Acquire)(FSessionHandle, !Callback);
  } catch (const std::exception& e) {
    ReplyError(e, "");
    return;
  }
  if (session == nullptr) {
    ReplyInvalidRequest();
    return;
  }
  try {
    if (RequestCode == REQUEST_LOGIN) {
      if (Callback || !session->FUserName.empty())
        ReplyInvalidRequest();  // a second login would switch users and count twice
      else
        Login(session);
    } else if (session->FUserName.empty()) {
      ReplyInvalidRequest();
    } else if (const uint16_t refusal = RefusedUser(session->FUserName); refusal != 0) {
      ErrorContext context;
      context.RemoteName = FServerManager->Name();
      context.UserName = session->FUserName;
      FServerManager->Engine().RaiseError(refusal, context);
    } else if (!Serve(session)) {
      ReplyInvalidRequest();
    }
  } catch (const std::exception& e) {
    ReplyError(e, session->FUserName);
  }
  const std::string user = session->FUserName;
  if (Callback) return;
  FServerManager->UnlockSession(session);
  // Asked after the session is let go: a deletion that came after this answer finds the
  // session free and ends it itself; one that came before is seen here.
  if (!user.empty() && RefusedUser(user) == KOLVEX_REMOTENOUSER) FEndSessionAfterReply = true;
}

template void TKOLVEXBaseServerThread::ServeSessionRequest<TKOLVEXServerSession>(
    uint16_t, bool, TKOLVEXServerSession* (TKOLVEXServerManager::*)(int32_t, bool),
    const std::function<void(TKOLVEXServerSession*)>&,
    const std::function<bool(TKOLVEXServerSession*)>&);
template void TKOLVEXBaseServerThread::ServeSessionRequest<TKOLVEXAdminSession>(
    uint16_t, bool, TKOLVEXAdminSession* (TKOLVEXServerManager::*)(int32_t, bool),
    const std::function<void(TKOLVEXAdminSession*)>&,
    const std::function<bool(TKOLVEXAdminSession*)>&);

bool TKOLVEXServerThread::TakeClientProcess(const std::string& Text) {
  FClientProcess = SanitizeProcessText(Text);
  return !FClientProcess.empty();
}

bool TKOLVEXServerThread::DoConnectParams() {
  TKOLVEXServerSession* session = nullptr;
  bool locked = false;
  try {
    FClientVersion = UnpackInt64();
    FClientEncrypted = UnpackBoolean();
    const std::string process = UnpackString();
    FClientThread = UnpackInt32();
    FClientUniqueID.clear();
    FClientProcess.clear();

    auto reject = [&](uint16_t Code, TLogEventType EventType, const char* Text) {
      FResultCode = Code;
      FReply->BeginPack();
      LogClient(lcWarning, EventType, Text, FSessionHandle);
      return false;
    };
    if (FClientVersion / 10000 != 4)
      return reject(KOLVEX_REMOTEVERSION, leVersionMismatch,
                    "Connection rejected, incorrect client version");
    if (FServerManager->EncryptedOnly() && !FClientEncrypted)
      return reject(KOLVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
                    "Connection rejected, encrypted connection required");
    if (!FServerManager->CheckMaxConnections())
      return reject(KOLVEX_REMOTEMAXCONNECT, leMaxConnect,
                    "Connection rejected, max connections reached");
    // A configuration that could not be read names no address: said as it is, not as
    // the client's address refused.
    if (FServerManager->Configuration().Damaged()) {
      FResultCode = KOLVEX_REMOTEUNKNOWN;
      FReply->BeginPack();
      PackString(KOLVEXDamagedConfigText);
      LogClient(lcError, leConfiguration, "Connection rejected, the configuration file is damaged", FSessionHandle);
      return false;
    }
    if (!FServerManager->Configuration().CheckIPAddress(FClientAddress))
      return reject(KOLVEX_REMOTEADDRESSBLOCK, leAddressBlock,
                    "Connection rejected, address is blocked");
    // The process text leads the name of the session's in-memory directory.
    if (!TakeClientProcess(process))
      return reject(KOLVEX_REMOTECONNECT, leNoSession,
                    "Connection rejected, invalid client process identity");

    session = FServerManager->ConnectServerSession(this);
    locked = true;
    FClientUniqueID = session->FUserUniqueID;
    FResultCode = 0;
    FReply->BeginPack();
    PackInt32(session->Handle());
    PackInt64(KOLVEXServerVersion);
    if (FClientVersion >= kBuildNumberVersion) PackInt32(KOLVEXServerBuild);
    PackString(KOLVEXServerEdition);
    if (FClientVersion >= kUniqueIDVersion) PackString(session->FUserUniqueID);
    LogClient(lcInformation, leConnect, "Connection accepted", FSessionHandle);
    locked = false;
    FServerManager->UnlockSession(session);
    return true;
  } catch (const std::exception& e) {
    if (locked) FServerManager->UnlockSession(session);
    ReplyError(e, "");
    return session != nullptr;
  }
}

bool TKOLVEXServerThread::DoReconnect() {
  try {
    FClientVersion = UnpackInt64();
    const int32_t handle = UnpackInt32();
    FClientEncrypted = UnpackBoolean();
    const std::string process = UnpackString();
    FClientThread = UnpackInt32();
    FClientUniqueID = FRequest.RemainingSize() > 0 ? UnpackString() : std::string();
    FClientProcess.clear();

    auto reject = [&](uint16_t Code, TLogEventType EventType, const char* Text) {
      FResultCode = Code;
      FReply->BeginPack();
      LogClient(lcWarning, EventType, Text, handle);
      return false;
    };
    if (FServerManager->EncryptedOnly() && !FClientEncrypted)
      return reject(KOLVEX_REMOTEENCRYPTREQ, leEncryptionMismatch,
                    "Re-connection rejected, encrypted connection required");
    if (!FServerManager->Configuration().CheckIPAddress(FClientAddress))
      return reject(KOLVEX_REMOTEADDRESSBLOCK, leAddressBlock,
                    "Re-connection rejected, address is blocked");
    TKOLVEXServerSession* session = nullptr;
    if (TakeClientProcess(process)) session = FServerManager->ReconnectServerSession(this, handle);
    if (session == nullptr)
      return reject(KOLVEX_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found");
    // The session is attached now; its user name is stable while this thread serves it.
    const std::string user = session->FUserName;
    // A session with a user is logged in again and takes a place as a login does (the
    // connection it had gave its place back as it was let go); one without waits at the
    // door for its login.
    if (!user.empty() && !FServerManager->TakeConnectionPlace()) {
      FResultCode = KOLVEX_REMOTEMAXCONNECT;
      FReply->BeginPack();
      LogClient(lcWarning, leMaxConnect, "Re-connection rejected, max connections reached",
                handle, user);
      return false;
    }
    if (!user.empty() && !FServerManager->Configuration().CheckUserMaxConnections(user)) {
      FServerManager->GiveBackConnectionPlace();
      FResultCode = KOLVEX_REMOTEMAXCONNECT;
      FReply->BeginPack();
      LogClient(lcWarning, leMaxConnect, "Connection rejected, max user connections reached",
                handle, user);
      return false;
    }
    CountUser(user);
    // A request repeated after the cut (a read that moved the cursor) must start from
    // where the client stands, not from where the lost reply left the server's cursor.
    session->ForgetClientPositions();
    FResultCode = 0;
    FReply->BeginPack();
    LogClient(lcInformation, leReconnect, "Re-connection accepted", FSessionHandle, user);
    return true;
  } catch (const std::exception& e) {
    ReplyError(e, "");
    return false;
  }
}

void TKOLVEXServerThread::DoLogin(TKOLVEXServerSession* Session) {
  const int32_t size = UnpackInt32();
  std::string user, password;
  const bool sound = ReadLoginBlob(size, user, password);
  FReply->BeginPack();
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  if (config.DenyLogins()) {
    FResultCode = KOLVEX_REMOTENOLOGIN;
    LogClient(lcWarning, leLoginDenied, "Login denied", FSessionHandle, user);
    return;
  }
  if (!sound || !config.LoginUser(user, password)) {
    FResultCode = KOLVEX_REMOTEINVLOGIN;
    LogClient(lcWarning, leInvalidLogin, "Invalid login", FSessionHandle, user);
    // Guessing costs time, and a connection gets only a few guesses.
    std::this_thread::sleep_for(std::chrono::milliseconds(LoginRefusalDelay));
    if (++FFailedLogins >= MaxLoginAttempts) FCloseAfterSend = true;
    return;
  }
  // Only now does the connection count: those still at the door take no user's place.
  if (!FServerManager->TakeConnectionPlace()) {
    FResultCode = KOLVEX_REMOTEMAXCONNECT;
    LogClient(lcWarning, leMaxConnect, "Connection rejected, max connections reached",
              FSessionHandle, user);
    return;
  }
  if (!config.CheckUserMaxConnections(user)) {
    FServerManager->GiveBackConnectionPlace();
    FResultCode = KOLVEX_REMOTEMAXCONNECT;
    LogClient(lcWarning, leMaxConnect, "Connection rejected, max user connections reached",
              FSessionHandle, user);
    return;
  }
  FServerManager->LoginServerSession(Session, user);
  CountUser(user);
  FResultCode = 0;
  LogClient(lcInformation, leLogin, "Login", FSessionHandle, user);
}

void TKOLVEXServerThread::DoLogout() {
  const int32_t handle = FSessionHandle;
  try {
    if (handle != 0) FServerManager->RemoveServerSession(handle);
  } catch (const std::exception& e) {
    LogError(e, "");
  }
  // No reply: the connection ends with the logout.
  FSessionHandle = 0;
  CloseConnection();
}

void TKOLVEXServerThread::DoSessionParams(TKOLVEXServerSession* Session) {
  const bool forceBufferFlush = UnpackBoolean();
  const bool strictChangeDetection = UnpackBoolean();
  const uint8_t lockRetries = UnpackByte();
  const uint16_t lockWait = UnpackUInt16();
  const uint8_t lockProtocol = UnpackByte();
  const uint16_t progress = UnpackUInt16();
  TKOLVEXSessionManager* manager = Session->SessionManager();
  manager->SetForceBufferFlush(forceBufferFlush);
  manager->SetStrictChangeDetection(strictChangeDetection);
  manager->SetLockRetries(lockRetries);
  manager->SetLockWait(lockWait);
  manager->SetLockProtocol(lockProtocol);
  manager->SetProgress(progress);
  FResultCode = 0;
  FReply->BeginPack();
}

void TKOLVEXServerThread::DoDelAllMemTables(TKOLVEXServerSession* Session) {
  const std::string computer = UnpackString();
  // Only this client's own computer, named exactly: the process text is the computer
  // name followed by the process id.
  const std::string process = Session->FUserProcess;
  bool valid = !computer.empty() && computer.size() < process.size() &&
               computer.find_first_of("*?/\\:") == std::string::npos &&
               rtl::UpperCase(process.substr(0, computer.size())) == rtl::UpperCase(computer);
  for (size_t i = computer.size(); valid && i < process.size(); ++i)
    if (process[i] < '0' || process[i] > '9') valid = false;
  if (!valid) {
    ReplyInvalidRequest();
    return;
  }
  TKOLVEXEngineManager& engine = FServerManager->Engine();
  const std::string extensions[] = {
      engine.Settings().DataExtension,        engine.Settings().IndexExtension,        engine.Settings().BlobExtension,
      engine.Settings().DataTempExtension,    engine.Settings().IndexTempExtension,    engine.Settings().BlobTempExtension,
      engine.Settings().DataUpgradeExtension, engine.Settings().IndexUpgradeExtension, engine.Settings().BlobUpgradeExtension,
      engine.Settings().DataBackupExtension,  engine.Settings().IndexBackupExtension,  engine.Settings().BlobBackupExtension};
  TKOLVEXFileRegistry* registry = GetFileRegistry();
  for (const std::string& extension : extensions) {
    std::vector<std::string> names;
    registry->GetFileNames(true, computer + "*/*" + extension, true, true, names);
    for (const std::string& name : names) {
      const size_t slash = name.find_last_of("/\\");
      const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash);
      // Live sessions (connected or waiting to reconnect) keep their tables.
      if (FServerManager->ProcessInUse(directory)) continue;
      registry->DeleteFile(name, true);  // a file in use stays
    }
  }
  FResultCode = 0;
  FReply->BeginPack();
}

}  // namespace kolvex
