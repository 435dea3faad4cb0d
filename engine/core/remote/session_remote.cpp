// Engine sessions, the remote exchange: the request lock, connecting and the handshakes,
// login and logout, packing the request frame, sending it and waiting for its reply with
// time-outs, server callbacks, progress and traces, recovering a lost connection, and
// unpacking reply items and server errors. The frame itself (header, compression,
// cipher, items) is remote_frame.h's; the socket is the transport's.
//
// A request's life:
//
//   StartRemoteRequest, CheckForConnection, SetRequestCode, BeginPack, Pack..., EndPack
//   SendReceive:  Send ──ok──> Receive ──reply──> (caller) CheckForException, Unpack...
//                   │             │ callback 0/7: answered aside (FResponseFrame), wait on
//                   │             │ time-out: the time-out handler, or 11276
//                   └──failure────┴──> RecoverFailedExchange: reconnect, then repeat only
//                                      when the frame never fully went out or the request
//                                      is repeatable; else 11276 (outcome unknown)
//   EndRemoteRequest
//
// A reader never trusts a length: an item that runs past the reply, or is larger than
// the room its reader has, is a damaged reply (15002).
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/crypto/encryption.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

// A request the server gave up and said why (Code): told as that, never repeated.
struct TKOLVEXRequestGivenUp {
  uint16_t Code;
};
namespace {

// The engine version this client announces, as a Currency (x 10,000).
constexpr int64_t ClientEngineVersion = 44500;
// Server versions from which replies carry more.
constexpr int64_t BuildNumberVersion = 42300;
constexpr int64_t UniqueIDVersion = 43800;
constexpr int64_t ErrorPositionVersion = 40900;
constexpr int64_t MemoryTablesVersion = 42000;
// Server callback kinds the session answers itself.
constexpr uint16_t cbPassword = 0;
constexpr uint16_t cbProcedureProgress = 7;
constexpr int MaxLoginAttempts = 3;

[[noreturn]] void RaiseWithServer(uint16_t Code, const std::string& Location,
                                  const std::string& UserName = "") {
  ErrorContext context;
  context.RemoteName = Location;
  context.UserName = UserName;
  RaiseEngineError(Code, context);
}

// The process text of the handshakes: computer name and process id, no separator.
std::string ProcessText() { return OSComputerName() + std::to_string(OSProcessID()); }

void PackCurrency(TKOLVEXFrameWriter& Frame, int64_t Value) {
  uint8_t bytes[8];
  PutLE64(bytes, uint64_t(Value));
  Frame.Pack(bytes, 8);
}

void PackInt32To(TKOLVEXFrameWriter& Frame, int32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, uint32_t(Value));
  Frame.Pack(bytes, 4);
}

// The percentage of Done in Total, truncated.
uint16_t Percent(int32_t Done, int32_t Total) {
  return Total <= 0 ? 100 : uint16_t(int64_t(Done) * 100 / Total);
}

}  // namespace

// --- the transport of a program without the server subsystem ------------------------------

void TKOLVEXNoServerTransport::Open(TKOLVEXSessionManager& Session) {
  RaiseWithServer(KOLVEX_REMOTECONNECT, Session.GetRemoteLocation());
}

void TKOLVEXSessionManager::SetRemoteTransport(std::unique_ptr<TKOLVEXRemoteTransport> Transport) {
  Disconnect();
  FTransport = Transport ? std::move(Transport) : std::make_unique<TKOLVEXNoServerTransport>();
}

// --- the request lock -------------------------------------------------------------------

void TKOLVEXSessionManager::StartRemoteRequest() { FSessionLock.Enter(); }

void TKOLVEXSessionManager::EndRemoteRequest() {
  FPackingResponse = false;
  SetSendBufferSize(RemoteBufferStep, true);
  SetReceiveBufferSize(RemoteBufferStep, true);
  FSessionLock.Leave();
}

// --- connection -------------------------------------------------------------------------

void TKOLVEXSessionManager::CheckForConnection(bool Interactive) {
  if (FConnected) return;
  if (Interactive)
    HandleReconnect();
  else
    Reconnect();
}

void TKOLVEXSessionManager::Connect() {
  if (FConnected) return;
  FReconnectStopAsking = false;
  FRemoteID = 0;
  FRemoteUniqueID.clear();
  try {
    const uint32_t start = TickCount();
    FTransport->Open(*this);
    FConnected = true;
    DoTrace(NewTraceRecord(teConnect, ElapsedTicks(start, TickCount())));
    FreeEncryptData();
    FEncryptDigest = MD5String(FEncryptPassword);
    uint8_t key[16];
    MD5DigestToBytes(FEncryptDigest, key);
    GetCryptoHooks()->CryptoInit(key, 16, FEncryptData, FEncryptDataSize);
  } catch (...) {
    Disconnect();
    RaiseWithServer(KOLVEX_REMOTECONNECT, GetRemoteLocation());
  }
  FInitializingConnection = true;
  try {
    SendConnectParams();
  } catch (...) {
    FInitializingConnection = false;
    throw;
  }
  FInitializingConnection = false;
}

void TKOLVEXSessionManager::Reconnect() {
  if (FConnected) return;
  try {
    const uint32_t start = TickCount();
    FTransport->Open(*this);
    FConnected = true;
    DoTrace(NewTraceRecord(teReconnect, ElapsedTicks(start, TickCount())));
  } catch (...) {
    Disconnect();
    RaiseWithServer(KOLVEX_REMOTECONNECT, GetRemoteLocation());
  }
  FInitializingConnection = true;
  try {
    SendReconnect();
  } catch (...) {
    FInitializingConnection = false;
    throw;
  }
  FInitializingConnection = false;
}

void TKOLVEXSessionManager::CheckReconnect(bool& Continue, bool& StopAsking) {
  Continue = true;
  if (FReconnectCallback != nullptr) FReconnectCallback(FReconnectClientData, Continue, StopAsking);
}

void TKOLVEXSessionManager::HandleReconnect() {
  if (FReconnectStopAsking) throw rtl::EAbort();
  bool proceed = true;
  bool stopAsking = FReconnectStopAsking;
  CheckReconnect(proceed, stopAsking);
  if (!proceed) {
    // Later interactive reconnects abort without asking when the user said so.
    FReconnectStopAsking = stopAsking;
    throw rtl::EAbort();
  }
  FReconnectStopAsking = false;
  Reconnect();
}

void TKOLVEXSessionManager::Disconnect() {
  if (FConnected) {
    const uint32_t start = TickCount();
    FTransport->Close();
    FConnected = false;
    DoTrace(NewTraceRecord(teDisconnect, ElapsedTicks(start, TickCount())));
  }
  FTransport->Close();
  FConnected = false;
}

std::string TKOLVEXSessionManager::GetRemoteLocation() const {
  if (!FIsRemote) return "";
  return FHost.empty() ? FAddress : FHost;
}

// --- handshakes -------------------------------------------------------------------------

void TKOLVEXSessionManager::HandshakeExchange(
    uint16_t Code, const std::function<void(TKOLVEXFrameWriter&)>& PackItems) {
  // The request a caller was building stays in FSendFrame untouched: the handshake of a
  // reconnect travels in the frame kept for answers.
  FResponseFrame.BeginPack();
  PackItems(FResponseFrame);
  FResponseFrame.EndPack(Code, FCompression, FRemoteEngineVersion, nullptr);
  if (!SendFrame(FResponseFrame, Code)) {
    Disconnect();
    RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
  }
  uint8_t callbackType = 0;
  Receive(callbackType);
  if (FResultCode != 0) {
    const uint16_t code = FResultCode;
    ErrorContext context;
    context.RemoteName = GetRemoteLocation();
    // A refusal the server cannot put in a code of its own says why in words (a damaged
    // configuration of the server); the others carry nothing.
    if (code == KOLVEX_REMOTEUNKNOWN) {
      try {
        if (FReceiveFrame.RemainingSize() > 0) UnpackString(context.Message);
      } catch (...) {
        context.Message.clear();
      }
    }
    Disconnect();
    RaiseEngineError(code, context);
  }
}

void TKOLVEXSessionManager::SendConnectParams() {
  StartRemoteRequest();
  try {
    HandshakeExchange(REQUEST_CONNECTPARAMS, [this](TKOLVEXFrameWriter& f) {
      PackCurrency(f, ClientEngineVersion);
      const uint8_t encrypted = FIsEncrypted ? 1 : 0;
      f.Pack(&encrypted, 1);
      f.PackString(ProcessText());
      PackInt32To(f, int32_t(OSThreadID()));
    });
    FRemoteID = UnpackInt32();
    FRemoteEngineVersion = UnpackInt64();
    FRemoteEngineBuildNumber = FRemoteEngineVersion >= BuildNumberVersion ? UnpackInt32() : 0;
    std::string edition;
    UnpackString(edition);
    if (FRemoteEngineVersion >= UniqueIDVersion) UnpackString(FRemoteUniqueID);
  } catch (...) {
    // A reply the client cannot read leaves no usable connection.
    Disconnect();
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

void TKOLVEXSessionManager::SendReconnect() {
  StartRemoteRequest();
  const uint16_t code = FRequestCode;
  const TKOLVEXRequestHeader header = FLastRequestHeader;
  const bool delivered = FRequestDelivered;
  try {
    HandshakeExchange(REQUEST_RECONNECT, [this](TKOLVEXFrameWriter& f) {
      PackCurrency(f, ClientEngineVersion);
      PackInt32To(f, FRemoteID);
      const uint8_t encrypted = FIsEncrypted ? 1 : 0;
      f.Pack(&encrypted, 1);
      f.PackString(ProcessText());
      PackInt32To(f, int32_t(OSThreadID()));
      if (FRemoteEngineVersion >= UniqueIDVersion) f.PackString(FRemoteUniqueID);
    });
  } catch (...) {
    FRequestCode = code;
    FLastRequestHeader = header;
    FRequestDelivered = delivered;
    FSessionLock.Leave();
    throw;
  }
  FRequestCode = code;
  FLastRequestHeader = header;
  FRequestDelivered = delivered;
  // Not EndRemoteRequest: the request that needed the reconnect is still in the buffers.
  FSessionLock.Leave();
}

// --- login and logout ---------------------------------------------------------------------

bool TKOLVEXSessionManager::CheckLogin() {
  if (FLoginCallback == nullptr) return false;
  return FLoginCallback(FLoginClientData, FUserName, FPassword);
}

void TKOLVEXSessionManager::Login() {
  for (int attempt = 1;; ++attempt) {
    if (FUserName.empty() || FPassword.empty()) {
      if (!CheckLogin()) {
        Disconnect();
        throw rtl::EAbort();
      }
      // The server gives a connection only a few seconds from its handshake to its login,
      // and a person may have taken longer to answer. A connection it closed meanwhile
      // reads as readable (before a login nothing else comes unasked): the login goes
      // over a fresh one.
      TKOLVEXFrameChannel* channel = FTransport->Channel();
      if (channel == nullptr || !channel->Connected() || channel->WaitForData(0)) {
        Disconnect();
        Connect();
      }
    }
    // byte L1, user, byte L2, password, zeros up to a multiple of 8; always enciphered.
    const size_t user = Utf8CutLength(FUserName.data(), FUserName.size(), 255);
    const size_t password = Utf8CutLength(FPassword.data(), FPassword.size(), 255);
    std::vector<uint8_t> blob(size_t(RoundUpToMultiple(int64_t(user + password + 2), 8)), 0);
    blob[0] = uint8_t(user);
    std::memcpy(blob.data() + 1, FUserName.data(), user);
    blob[1 + user] = uint8_t(password);
    std::memcpy(blob.data() + 2 + user, FPassword.data(), password);
    if (FEncryptData != nullptr)
      GetCryptoHooks()->Encrypt(FEncryptData, blob.data(), int32_t(blob.size()));
    SetRequestCode(REQUEST_LOGIN);
    BeginPack();
    PackInt32(int32_t(blob.size()));
    Pack(blob.data(), int32_t(blob.size()));
    EndPack();
    Send();
    uint8_t callbackType = 0;
    Receive(callbackType);
    const uint16_t result = FResultCode;
    SetSendBufferSize(RemoteBufferStep, true);
    SetReceiveBufferSize(RemoteBufferStep, true);
    if (result == 0) {
      FLoggedIn = true;
      StartPing();
      return;
    }
    if (result != KOLVEX_REMOTEINVLOGIN) {
      const std::string name = FUserName;
      Disconnect();
      RaiseWithServer(result, GetRemoteLocation(), name);
    }
    FUserName.clear();
    FPassword.clear();
    if (attempt == MaxLoginAttempts) {
      Disconnect();
      RaiseWithServer(KOLVEX_REMOTEINVLOGIN, GetRemoteLocation());
    }
  }
}

bool TKOLVEXSessionManager::SendLogout() noexcept {
  try {
    SetRequestCode(REQUEST_LOGOUT);
    BeginPack();
    EndPack();
    Send();
    return true;
  } catch (...) {
    return false;
  }
}

void TKOLVEXSessionManager::Logout() {
  if (!FLoggedIn) return;
  StopPing();
  try {
    StartRemoteRequest();
  } catch (...) {
    return;
  }
  try {
    CheckForConnection(true);
    // The server answers a logout by closing the connection: nothing is awaited.
    if (!SendLogout()) {
      HandleReconnect();
      SendLogout();
    }
  } catch (...) {
    // A logout that cannot reach the server ends the session here all the same; the
    // server drops the session when its connection times out.
  }
  FLoggedIn = false;
  Disconnect();
  try {
    EndRemoteRequest();
  } catch (...) {
  }
}

// --- packing ----------------------------------------------------------------------------

void TKOLVEXSessionManager::SetRequestCode(uint16_t Code) {
  FPackingResponse = Code == REQUEST_CALLBACKRESPONSE;
  if (FPackingResponse)
    FResponseCode = Code;
  else
    FRequestCode = Code;
}

void TKOLVEXSessionManager::BeginPack() {
  if (FPackingResponse) {
    FResponseFrame.BeginPack();
    return;
  }
  FRequestDelivered = false;
  FSendFrame.BeginPack();
}

void TKOLVEXSessionManager::Pack(const void* Buffer, int32_t BufferSize) {
  (FPackingResponse ? FResponseFrame : FSendFrame).Pack(Buffer, BufferSize);
}

void TKOLVEXSessionManager::PackString(const std::string& Text) {
  (FPackingResponse ? FResponseFrame : FSendFrame).PackString(Text);
}

void TKOLVEXSessionManager::PackUInt16(uint16_t Value) {
  uint8_t bytes[2];
  PutLE16(bytes, Value);
  Pack(bytes, 2);
}

void TKOLVEXSessionManager::PackInt32(int32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, uint32_t(Value));
  Pack(bytes, 4);
}

void TKOLVEXSessionManager::PackInt64(int64_t Value) {
  uint8_t bytes[8];
  PutLE64(bytes, uint64_t(Value));
  Pack(bytes, 8);
}

void TKOLVEXSessionManager::EndPack() {
  void* cipher = FIsEncrypted && !FInitializingConnection ? FEncryptData : nullptr;
  if (FPackingResponse) {
    FResponseFrame.EndPack(FResponseCode, FCompression, FRemoteEngineVersion, cipher);
    return;
  }
  FLastRequestHeader =
      FSendFrame.EndPack(FRequestCode, FCompression, FRemoteEngineVersion, cipher).AsRequest();
}

void TKOLVEXSessionManager::BeginUnpack() {
  FReplyHeader = FReceiveFrame.BeginUnpack().AsReply();
  FResultCode = FReplyHeader.ResultCode;
}

// --- sending and receiving ----------------------------------------------------------------

void TKOLVEXSessionManager::DoSendProgress(int32_t NumBytes, uint16_t PercentDone) {
  if (FSendCallback != nullptr && !FPinging) FSendCallback(FSendClientData, NumBytes, PercentDone);
}

void TKOLVEXSessionManager::DoReceiveProgress(int32_t NumBytes, uint16_t PercentDone) {
  if (FReceiveCallback != nullptr && !FPinging)
    FReceiveCallback(FReceiveClientData, NumBytes, PercentDone);
}

TKOLVEXTraceRecord TKOLVEXSessionManager::NewTraceRecord(TTraceEventType EventType,
                                                         uint32_t ElapsedTime) const {
  TKOLVEXTraceRecord r;
  r.DateTime = LocalNow();
  r.EventType = EventType;
  r.ElapsedTime = ElapsedTime;
  r.RemoteEncryption = FIsEncrypted;
  r.RemoteCompression = FCompression;
  r.RemoteHost = FHost;
  r.RemoteAddress = FAddress;
  r.RemotePort = FPort;
  r.RemoteService = FService;
  r.RemoteUser = FUserName;
  return r;
}

void TKOLVEXSessionManager::DoTrace(const TKOLVEXTraceRecord& Record) noexcept {
  if (!FTracing || FTraceCallback == nullptr) return;
  try {
    const TKOLVEXTraceRecord copy = Record;
    FTraceCallback(FTraceClientData, copy);
  } catch (...) {
    // A trace handler that fails must not fail the request it watches.
  }
}

bool TKOLVEXSessionManager::SendFrame(const TKOLVEXFrameWriter& Frame, uint16_t Code) {
  TKOLVEXFrameChannel* channel = FTransport->Channel();
  if (!FConnected || channel == nullptr) return false;
  const uint32_t start = TickCount();
  const int32_t total = Frame.TotalSize();
  const uint16_t step = ProgressPercent();
  DoSendProgress(total, 0);
  uint16_t last = 0;
  const bool sent = Frame.Write(*channel, int32_t(FTimeOut) * 1000, [&](int32_t Done, int32_t) {
    const uint16_t percent = Percent(Done, total);
    if (Done < total && percent >= last + step) {
      last = percent;
      DoSendProgress(total, percent);
    }
  }, true);
  if (!sent) return false;
  DoSendProgress(total, 100);
  if (FTracing) {
    TKOLVEXTraceRecord r = NewTraceRecord(teRequest, ElapsedTicks(start, TickCount()));
    r.RemoteRequestID = Code;
    r.RemoteRequestName = TKOLVEXEngineManager::TranslateRequestConstant(Code);
    r.RemoteRequestSize = total;
    DoTrace(r);
  }
  return true;
}

TKOLVEXFrameReadResult TKOLVEXSessionManager::ReceiveFrame() {
  TKOLVEXFrameChannel* channel = FTransport->Channel();
  if (!FConnected || channel == nullptr) return frBroken;
  const uint32_t start = TickCount();
  const uint16_t step = ProgressPercent();
  bool started = false;
  uint16_t last = 0;
  void* cipher = FIsEncrypted && !FInitializingConnection ? FEncryptData : nullptr;
  const TKOLVEXFrameReadResult result =
      FReceiveFrame.Read(*channel, int32_t(FTimeOut) * 1000, cipher, [&](int32_t Done, int32_t Total) {
        if (!started) {
          started = true;
          DoReceiveProgress(Total, 0);
          return;
        }
        const uint16_t percent = Percent(Done, Total);
        if (Done < Total && percent >= last + step) {
          last = percent;
          DoReceiveProgress(Total, percent);
        }
      });
  if (result != frFrame) return result;
  DoReceiveProgress(FReceiveFrame.ReceivedSize(), 100);
  BeginUnpack();
  if (FTracing) {
    TKOLVEXTraceRecord r = NewTraceRecord(teReply, ElapsedTicks(start, TickCount()));
    r.RemoteReplyResultID = FResultCode;
    r.RemoteReplyResultName = TKOLVEXEngineManager::TranslateErrorConstant(FResultCode);
    r.RemoteReplySize = FReceiveFrame.LogicalEnd();
    DoTrace(r);
  }
  return result;
}

void TKOLVEXSessionManager::Send() {
  const bool response = FPackingResponse;
  const TKOLVEXFrameWriter& frame = response ? FResponseFrame : FSendFrame;
  const bool sent = SendFrame(frame, response ? FResponseCode : FRequestCode);
  // An answer goes once; what is packed next is a request again.
  FPackingResponse = false;
  if (!sent) {
    // A server that gave the request up (too slow, no room in the user's share or in
    // its memory for requests) said why before it closed: that is what the user is
    // told, and the request is not sent again to fail the same way.
    uint16_t told = 0;
    TKOLVEXFrameChannel* channel = FTransport->Channel();
    if (channel != nullptr && FConnected && channel->Connected() && channel->WaitForData(0)) {
      try {
        if (ReceiveFrame() == frFrame &&
            (FResultCode == KOLVEX_REMOTETOOSLOW || FResultCode == KOLVEX_REMOTENOROOM ||
             FResultCode == KOLVEX_REMOTESERVERFULL))
          told = FResultCode;
      } catch (...) {
      }
    }
    Disconnect();
    if (told != 0) throw TKOLVEXRequestGivenUp{told};
    RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
  }
  if (!response) FRequestDelivered = true;
}

void TKOLVEXSessionManager::Receive(uint8_t& CallbackType) {
  CallbackType = 0;
  for (;;) {
    TKOLVEXFrameReadResult result;
    try {
      result = ReceiveFrame();
    } catch (...) {
      // A reply that cannot be unpacked leaves the stream in an unknown state.
      Disconnect();
      throw;
    }
    if (result == frFrame) {
      if (FResultCode != KOLVEX_REMOTECALLBACK) return;
      const uint16_t kind = UnpackUInt16();
      CallbackType = uint8_t(kind);
      if (kind == cbPassword) {
        const bool retry = AskForPassword();
        SetRequestCode(REQUEST_CALLBACKRESPONSE);
        BeginPack();
        PackBoolean(retry);
        EndPack();
        Send();
        continue;
      }
      if (kind == cbProcedureProgress) {
        std::string status;
        UnpackString(status);
        const uint16_t percent = UnpackUInt16();
        bool abort = UnpackBoolean();
        DoProcedureProgress(status, percent, abort);
        SetRequestCode(REQUEST_CALLBACKRESPONSE);
        BeginPack();
        PackBoolean(abort);
        EndPack();
        Send();
        continue;
      }
      return;
    }
    if (result == frBroken) {
      Disconnect();
      RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
    }
    // No reply within the time-out.
    bool stayConnected = false;
    if (FTimeoutCallback == nullptr) {
      Disconnect();
      RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
    }
    FTimeoutCallback(FTimeoutClientData, stayConnected);
    if (!stayConnected) {
      Disconnect();
      throw rtl::EAbort();
    }
  }
}

void TKOLVEXSessionManager::RecoverFailedExchange(bool Repeatable) {
  // Whatever failed, the stream may hold half a frame: the connection starts afresh.
  Disconnect();
  const bool delivered = FRequestDelivered;
  HandleReconnect();
  if (delivered && !Repeatable) RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
}

void TKOLVEXSessionManager::SendReceive() {
  for (int attempt = 0;; ++attempt) {
    try {
      Send();
      uint8_t callbackType = 0;
      Receive(callbackType);
      return;
    } catch (const rtl::EAbort&) {
      RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
    } catch (const TKOLVEXRequestGivenUp& e) {
      // Told by the server why: nothing to repeat. The next request connects again.
      RaiseWithServer(e.Code, GetRemoteLocation());
    } catch (...) {
      if (attempt > 0) throw;
    }
    RecoverFailedExchange(RequestIsRepeatable(FRequestCode));
  }
}

// --- unpacking --------------------------------------------------------------------------

int32_t TKOLVEXSessionManager::Unpack(void* Buffer, int32_t Capacity) {
  return FReceiveFrame.Unpack(Buffer, Capacity);
}

std::vector<uint8_t> TKOLVEXSessionManager::CopyRemainingReply() {
  const uint8_t* start = FReceiveFrame.Buffer() + FReceiveFrame.UnpackPos();
  std::vector<uint8_t> items(start, start + FReceiveFrame.RemainingSize());
  // The copy checks each item as it is read.
  FReceiveFrame.SkipRemaining();
  return items;
}

std::vector<uint8_t> TKOLVEXSessionManager::UnpackBytes() {
  std::string text;
  FReceiveFrame.UnpackString(text);
  return {text.begin(), text.end()};
}

namespace {

template <class T>
T UnpackNumber(TKOLVEXSessionManager& Session) {
  uint8_t bytes[sizeof(T)];
  if (Session.Unpack(bytes, int32_t(sizeof(T))) != int32_t(sizeof(T)))
    RaiseEngineError(KOLVEX_UNCOMPRESS);
  return GetLE<T>(bytes);
}

}  // namespace

uint8_t TKOLVEXSessionManager::UnpackByte() { return UnpackNumber<uint8_t>(*this); }
uint16_t TKOLVEXSessionManager::UnpackUInt16() { return UnpackNumber<uint16_t>(*this); }
int32_t TKOLVEXSessionManager::UnpackInt32() { return UnpackNumber<int32_t>(*this); }
int64_t TKOLVEXSessionManager::UnpackInt64() { return UnpackNumber<int64_t>(*this); }
double TKOLVEXSessionManager::UnpackDouble() {
  return std::bit_cast<double>(UnpackNumber<uint64_t>(*this));
}

void TKOLVEXSessionManager::UnpackString(std::string& Text) { FReceiveFrame.UnpackString(Text); }

void TKOLVEXSessionManager::UnpackException(ErrorContext& Context) {
  UnpackString(Context.UserName);
  UnpackString(Context.DatabaseName);
  UnpackString(Context.TableName);
  UnpackString(Context.FieldName);
  UnpackString(Context.IndexName);
  UnpackString(Context.Message);
  UnpackString(Context.ProcedureName);
  UnpackString(Context.EventName);
  if (FRemoteEngineVersion >= ErrorPositionVersion) {
    Context.Line = UnpackInt32();
    Context.Column = UnpackInt32();
  }
}

void TKOLVEXSessionManager::CheckForException() {
  if (FResultCode == 0) return;
  ErrorContext context;
  context.RemoteName = GetRemoteLocation();
  UnpackException(context);
  RaiseEngineError(FResultCode, context);
}

// --- session-level requests ---------------------------------------------------------------

void TKOLVEXSessionManager::SetSessionParams() {
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_SESSIONPARAMS);
    BeginPack();
    PackBoolean(FForceBufferFlush);
    PackBoolean(FStrictChangeDetection);
    PackByte(FLockRetries);
    PackUInt16(FLockWait);
    PackByte(FLockProtocol);
    PackUInt16(FProgress);
    EndPack();
    SendReceive();
    CheckForException();
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

void TKOLVEXSessionManager::RemoveAllRemoteMemoryTables() {
  if (!FIsRemote || FRemoteEngineVersion < MemoryTablesVersion) return;
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_DELALLMEMTABLES);
    BeginPack();
    PackString(OSComputerName());
    EndPack();
    SendReceive();
    CheckForException();
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

// --- buffers ----------------------------------------------------------------------------

void TKOLVEXSessionManager::SetSendBufferSize(int64_t Size, bool AllowShrink) {
  FSendFrame.SetBufferSize(Size, AllowShrink);
}

void TKOLVEXSessionManager::SetReceiveBufferSize(int64_t Size, bool AllowShrink) {
  FReceiveFrame.SetBufferSize(Size, AllowShrink);
}

void TKOLVEXSessionManager::FreeEncryptData() {
  if (FEncryptData != nullptr) std::free(FEncryptData);
  FEncryptData = nullptr;
  FEncryptDataSize = 0;
}

}  // namespace kolvex
