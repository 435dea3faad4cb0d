// Engine sessions, the remote exchange: the request lock, packing the request frame,
// unpacking reply items, server errors and reconnecting. The frame itself (header,
// compression, cipher, items) is remote_frame.h's; the connection is the transport's
// (see TKOLVEXRemoteTransport).
//
// A reader never trusts a length: an item that runs past the reply, or is larger than
// the room its reader has, is a damaged reply (15002).
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/engine_manager.h"
#include "engine/core/error_codes.h"
#include "engine/core/os_system.h"
#include "engine/core/request_codes.h"
#include "engine/core/session_manager.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Location goes into the error context as RemoteName, so the raised error can tell which server it
// concerns.
[[noreturn]] void RaiseWithServer(uint16_t Code, const std::string& Location) {
  ErrorContext context;
  context.RemoteName = Location;
  GetEngineManager()->RaiseError(Code, context);
}

}  // namespace

// --- the transport of a program without the server subsystem ------------------------------

void TKOLVEXNoServerTransport::Connect(TKOLVEXSessionManager& Session) {
  Session.FConnected = false;
  RaiseWithServer(KOLVEX_REMOTECONNECT, Session.GetRemoteLocation());
}

void TKOLVEXNoServerTransport::Disconnect(TKOLVEXSessionManager& Session) noexcept {
  Session.FConnected = false;
}

void TKOLVEXNoServerTransport::Send(TKOLVEXSessionManager& Session) {
  RaiseWithServer(KOLVEX_REMOTECONNECT, Session.GetRemoteLocation());
}

void TKOLVEXNoServerTransport::Receive(TKOLVEXSessionManager& Session, uint8_t&) {
  RaiseWithServer(KOLVEX_REMOTECONNECT, Session.GetRemoteLocation());
}

// --- requests ---------------------------------------------------------------------------

void TKOLVEXSessionManager::SetRemoteTransport(std::unique_ptr<TKOLVEXRemoteTransport> Transport) {
  // The old transport closes its own connection before it is replaced. A null Transport selects
  // the no-server one, since the other methods call FTransport without testing it.
  if (FConnected) FTransport->Disconnect(*this);
  FTransport = Transport ? std::move(Transport) : std::make_unique<TKOLVEXNoServerTransport>();
}

void TKOLVEXSessionManager::StartRemoteRequest() { FSessionLock.Enter(); }

// Both buffers go back to one step while the lock is still held, so one large request does not
// keep its memory. Reply items must be unpacked before this call.
void TKOLVEXSessionManager::EndRemoteRequest() {
  SetSendBufferSize(RemoteBufferStep, true);
  SetReceiveBufferSize(RemoteBufferStep, true);
  FSessionLock.Leave();
}

void TKOLVEXSessionManager::CheckForConnection(bool Interactive) {
  if (FConnected) return;
  if (Interactive)
    HandleReconnect();
  else
    Reconnect();
}

void TKOLVEXSessionManager::HandleReconnect() {
  // Once the callback has asked to stop, later calls abort here without calling it again.
  if (FReconnectStopAsking) throw rtl::EAbort();
  if (FReconnectCallback != nullptr) {
    bool proceed = true;
    bool stopAsking = false;
    FReconnectCallback(FReconnectClientData, proceed, stopAsking);
    // Stored before proceed is tested, so that a refusal combined with "stop asking" is remembered
    // despite the throw.
    FReconnectStopAsking = stopAsking;
    if (!proceed) throw rtl::EAbort();
  }
  Reconnect();
}

void TKOLVEXSessionManager::Reconnect() { FTransport->Connect(*this); }

void TKOLVEXSessionManager::Disconnect() {
  if (FConnected) FTransport->Disconnect(*this);
  // Cleared here too, so the session counts as disconnected whatever the transport did with the
  // flag.
  FConnected = false;
}

void TKOLVEXSessionManager::BeginPack() { FSendFrame.BeginPack(); }

void TKOLVEXSessionManager::Pack(const void* Buffer, int32_t BufferSize) {
  FSendFrame.Pack(Buffer, BufferSize);
}

void TKOLVEXSessionManager::PackString(const std::string& Text) { FSendFrame.PackString(Text); }

namespace {

// The little-endian bytes of a number, and back.
template <class T>
void ToBytes(T Value, uint8_t* Dest) {
  uint64_t bits = 0;
  // Copying the bit pattern lets a double pass through the same shifts as the integers, with no
  // numeric conversion.
  std::memcpy(&bits, &Value, sizeof(T));
  // The lowest byte goes first: the uint16_t 258 (0x0102) becomes 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) Dest[i] = uint8_t(bits >> (8 * i));
}

template <class T>
T FromBytes(const uint8_t* Source) {
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t(Source[i]) << (8 * i);
  T value;
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

}  // namespace

void TKOLVEXSessionManager::PackUInt16(uint16_t Value) {
  uint8_t bytes[2];
  ToBytes(Value, bytes);
  Pack(bytes, 2);
}

void TKOLVEXSessionManager::PackInt32(int32_t Value) {
  uint8_t bytes[4];
  ToBytes(Value, bytes);
  Pack(bytes, 4);
}

void TKOLVEXSessionManager::PackInt64(int64_t Value) {
  uint8_t bytes[8];
  ToBytes(Value, bytes);
  Pack(bytes, 8);
}

void TKOLVEXSessionManager::EndPack() {
  // While the connection is being initialised no cipher is passed, even if the session is already
  // marked encrypted.
  void* cipher = FIsEncrypted && !FInitializingConnection ? FEncryptData : nullptr;
  FLastRequestHeader =
      FSendFrame.EndPack(FRequestCode, FCompression, FRemoteEngineVersion, cipher).AsRequest();
}

void TKOLVEXSessionManager::BeginUnpack() {
  FReplyHeader = FReceiveFrame.BeginUnpack().AsReply();
  // CheckForException decides by this code, so it has to run after the reply header has been read.
  FResultCode = FReplyHeader.ResultCode;
}

// An abort passes through with the connection left as it is. Any other failure drops the
// connection and is reported as KOLVEX_REMOTECOMMLOST, whatever its original cause.
void TKOLVEXSessionManager::Send() {
  try {
    FTransport->Send(*this);
  } catch (const rtl::EAbort&) {
    throw;
  } catch (...) {
    Disconnect();
    RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
  }
}

void TKOLVEXSessionManager::Receive(uint8_t& CallbackType) {
  CallbackType = 0;
  FTransport->Receive(*this, CallbackType);
}

// Makes at most two attempts. If attempt 0 fails, the session reconnects without asking the user
// and tries again; a failure in attempt 1 goes to the caller, as does one raised by Reconnect
// itself. An abort is not retried but becomes KOLVEX_REMOTECOMMLOST.
void TKOLVEXSessionManager::SendReceive() {
  for (int attempt = 0;; ++attempt) {
    try {
      Send();
      uint8_t callbackType = 0;
      Receive(callbackType);
      return;
    } catch (const rtl::EAbort&) {
      RaiseWithServer(KOLVEX_REMOTECOMMLOST, GetRemoteLocation());
    } catch (...) {
      if (attempt > 0) throw;
    }
    Disconnect();
    Reconnect();
  }
}

int32_t TKOLVEXSessionManager::Unpack(void* Buffer, int32_t Capacity) {
  return FReceiveFrame.Unpack(Buffer, Capacity);
}

std::vector<uint8_t> TKOLVEXSessionManager::UnpackBytes() {
  std::string text;
  FReceiveFrame.UnpackString(text);
  // Built from the iterators, so zero bytes inside the item are kept.
  return {text.begin(), text.end()};
}

namespace {

template <class T>
T UnpackNumber(TKOLVEXSessionManager& Session) {
  uint8_t bytes[sizeof(T)];
  // The item must have exactly the size of T. If an int32_t is expected and Unpack returns 2, the
  // error is raised before the unfilled bytes can be used.
  if (Session.Unpack(bytes, int32_t(sizeof(T))) != int32_t(sizeof(T)))
    GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
  return FromBytes<T>(bytes);
}

}  // namespace

uint8_t TKOLVEXSessionManager::UnpackByte() { return UnpackNumber<uint8_t>(*this); }
uint16_t TKOLVEXSessionManager::UnpackUInt16() { return UnpackNumber<uint16_t>(*this); }
int32_t TKOLVEXSessionManager::UnpackInt32() { return UnpackNumber<int32_t>(*this); }
int64_t TKOLVEXSessionManager::UnpackInt64() { return UnpackNumber<int64_t>(*this); }
double TKOLVEXSessionManager::UnpackDouble() { return UnpackNumber<double>(*this); }

void TKOLVEXSessionManager::UnpackString(std::string& Text) { FReceiveFrame.UnpackString(Text); }

// On a zero code nothing is consumed, and the caller unpacks its results from the first item.
// Otherwise the reply holds the error's context, and the strings must be read in this order
// because they are told apart only by position.
void TKOLVEXSessionManager::CheckForException() {
  if (FResultCode == 0) return;
  ErrorContext context;
  context.RemoteName = GetRemoteLocation();
  UnpackString(context.UserName);
  UnpackString(context.DatabaseName);
  UnpackString(context.TableName);
  UnpackString(context.FieldName);
  UnpackString(context.IndexName);
  UnpackString(context.Message);
  UnpackString(context.ProcedureName);
  UnpackString(context.EventName);
  // Line and Column are read only from servers at 40900 or above. For 40800 they are not unpacked
  // and the context keeps its initial values.
  if (FRemoteEngineVersion >= 40900) {
    context.Line = UnpackInt32();
    context.Column = UnpackInt32();
  }
  GetEngineManager()->RaiseError(FResultCode, context);
}

// Empty for a local session; otherwise the host name, or the address when no host is set.
std::string TKOLVEXSessionManager::GetRemoteLocation() const {
  if (!FIsRemote) return "";
  return FHost.empty() ? FAddress : FHost;
}

// Shows the full course of a request: lock, connect, pack, exchange, check, unlock. The connection
// check is inside the try block, so an aborted reconnect also releases the lock.
void TKOLVEXSessionManager::SetSessionParams() {
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_SESSIONPARAMS);
    BeginPack();
    // The order and width of these items are part of the protocol: two booleans, a byte, a uint16,
    // a byte and a uint16. Changing one here means changing the receiving side too.
    PackBoolean(FForceBufferFlush);
    PackBoolean(FStrictChangeDetection);
    PackByte(FLockRetries);
    PackUInt16(FLockWait);
    PackByte(FLockProtocol);
    PackUInt16(FProgress);
    EndPack();
    SendReceive();
    // Must come before EndRemoteRequest, because the error's details are still in the receive
    // buffer.
    CheckForException();
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

void TKOLVEXSessionManager::SetSendBufferSize(int64_t Size, bool AllowShrink) {
  FSendFrame.SetBufferSize(Size, AllowShrink);
}

void TKOLVEXSessionManager::SetReceiveBufferSize(int64_t Size, bool AllowShrink) {
  FReceiveFrame.SetBufferSize(Size, AllowShrink);
}

// The block is released with free, so it has to come from malloc or its relatives. Resetting the
// pointer and size makes a second call do nothing and keeps EndPack from passing a stale pointer.
void TKOLVEXSessionManager::FreeEncryptData() {
  if (FEncryptData != nullptr) std::free(FEncryptData);
  FEncryptData = nullptr;
  FEncryptDataSize = 0;
}

}  // namespace kolvex
