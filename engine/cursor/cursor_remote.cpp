// The request cycle of a remote cursor: one request per operation through the session's
// exchange, the callbacks a server sends while it works, and the packing of values.
//
// Request body: the cursor's server id first, then the operation's values; every value is
// a 32-bit little-endian length followed by that many bytes (integers little-endian,
// flags one byte, strings without terminator). Replies are read the same way.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

namespace {

// Requests that do not move the server's cursor; every other request becomes the last
// state-changing one.
bool MovesServerCursor(uint16_t Code) {
  switch (Code) {
    case 310: case 320: case 400: case 410: case 420: case 430: case 440: case 640:
    case 650: case 660: case 670: case 680: case 690: case 700: case 710: case 720:
    case 730: case 780:
      return false;
    default:
      return true;
  }
}

// Callback types a server sends while serving a request.
enum : uint8_t {
  cbFilter = 1,
  cbProgress = 2,
  cbSteppedProgress = 4,
  cbLog = 5,
  cbDataLost = 6,
  cbCacheError = 8,
};

// From this server version on a filter callback names the cursor it is for.
inline constexpr int64_t FilterCallbackCursorIDVersion = 44000;
// From this server version on a cache-error callback tells whether it is a retry.
inline constexpr int64_t CacheErrorRetryingVersion = 41900;
// From this server version on an error carries its line and column.
inline constexpr int64_t ErrorPositionVersion = 40900;

// Reads the error context a server packs after a cache-error callback's fields (the items
// of an error reply, without a code of their own) and raises it as a callback error.
[[noreturn]] void RaiseUnpackedException(TKOLVEXRemoteExchange& Remote, int64_t ServerVersion) {
  ErrorContext context;
  context.RemoteName = Remote.GetRemoteLocation();
  for (std::string* name : {&context.UserName, &context.DatabaseName, &context.TableName,
                            &context.FieldName, &context.IndexName, &context.Message,
                            &context.ProcedureName, &context.EventName})
    Remote.UnpackString(*name);
  if (ServerVersion >= ErrorPositionVersion) {
    uint8_t bytes[4] = {};
    Remote.Unpack(bytes, 4);
    context.Line = GetLEInt32(bytes);
    Remote.Unpack(bytes, 4);
    context.Column = GetLEInt32(bytes);
  }
  GetEngineManager()->RaiseError(KOLVEX_REMOTECALLBACKERR, context);
}

}  // namespace

// --- the request cycle ------------------------------------------------------------------------------

void TKOLVEXCursorRemote::RemoteCall(uint16_t Code, const std::function<void()>& Pack,
                               const std::function<void()>& Read) {
  TKOLVEXRemoteExchange& remote = FCursor.FDatabaseManager->RemoteExchange();
  remote.StartRemoteRequest();
  try {
    remote.CheckForConnection(true);
    remote.SetRequestCode(Code);
    remote.BeginPack();
    PackInt32(FCursor.FRemoteID);
    if (Pack) Pack();
    remote.EndPack();
    if (MovesServerCursor(Code)) FCursor.FLastRequestCode = Code;
    SendAndReceive(Code);
    remote.CheckForException();
    if (Read) Read();
  } catch (...) {
    remote.EndRemoteRequest();
    throw;
  }
  remote.EndRemoteRequest();
}

void TKOLVEXCursorRemote::RemoteRelease(uint16_t Code) noexcept {
  try {
    RemoteCall(Code, nullptr, nullptr);
  } catch (...) {
    // Releasing the server's side never fails the caller: the cursor is released locally
    // whatever the server answers.
  }
}

void TKOLVEXCursorRemote::SendAndReceive(uint16_t Code) {
  TKOLVEXRemoteExchange& remote = FCursor.FDatabaseManager->RemoteExchange();
  for (int attempt = 0;; ++attempt) {
    try {
      remote.Send();
      ReceiveReply();
      return;
    } catch (const rtl::EAbort&) {
      ErrorContext context;
      context.RemoteName = remote.GetRemoteLocation();
      GetEngineManager()->RaiseError(KOLVEX_REMOTECOMMLOST, context);
    } catch (const std::exception&) {
      if (attempt > 0) throw;
      remote.RecoverFailedExchange(RequestIsRepeatable(Code, FCursor.FRemoteRequestLocks));
    }
  }
}

void TKOLVEXCursorRemote::ReceiveReply() {
  TKOLVEXRemoteExchange& remote = FCursor.FDatabaseManager->RemoteExchange();
  for (;;) {
    uint8_t callbackType = 0;
    remote.Receive(callbackType);
    if (remote.GetResultCode() != KOLVEX_REMOTECALLBACK) return;
    bool answer = true;
    std::vector<uint8_t> response;
    switch (callbackType) {
      case cbFilter: {
        // The record and its number, then (newer servers) the cursor it is for. Callback
        // filters of that cursor are evaluated by the filters code; without one the
        // record does not pass.
        std::vector<uint8_t> record(FCursor.FRecordSize);
        UnpackValue(record.data(), int32_t(record.size()));
        const int32_t number = UnpackInt32();
        TKOLVEXCursor* target = &FCursor;
        if (FCursor.RemoteEngineVersion() >= FilterCallbackCursorIDVersion) {
          if (TKOLVEXCursor* named = FCursor.FDatabaseManager->FindCursorByRemoteID(UnpackInt32()))
            target = named;
        }
        response.push_back(target->FilterSet().CallbackFiltersAccept(number, record.data()) ? 1
                                                                                            : 0);
        break;
      }
      case cbProgress: {
        FCursor.DoProgress(UnpackWord());
        answer = false;
        break;
      }
      case cbSteppedProgress: {
        const std::string step = UnpackString();
        FCursor.DoSteppedProgress(step, UnpackWord());
        answer = false;
        break;
      }
      case cbLog:
        FCursor.DoLog(UnpackString());
        answer = false;
        break;
      case cbDataLost: {
        const uint8_t cause = UnpackByte();
        const std::string context = UnpackString();
        bool carryOn = UnpackBool();
        bool stopAsking = UnpackBool();
        FCursor.DoDataLost(cause, context, carryOn, stopAsking);
        response.push_back(carryOn ? 1 : 0);
        response.push_back(stopAsking ? 1 : 0);
        break;
      }
      case cbCacheError: {
        // A cached update the server applies for this cursor failed: the record, the
        // record as it was, its number, the operation, whether it is a retry, then the
        // error itself. The cursor's cache-error handling decides.
        std::vector<uint8_t> record(FCursor.FRecordSize), oldRecord(FCursor.FRecordSize);
        UnpackValue(record.data(), int32_t(record.size()));
        UnpackValue(oldRecord.data(), int32_t(oldRecord.size()));
        const int32_t number = UnpackInt32();
        const uint8_t operation = UnpackByte();
        const bool retrying =
            FCursor.RemoteEngineVersion() >= CacheErrorRetryingVersion ? UnpackBool() : false;
        uint8_t reply = 0;
        try {
          RaiseUnpackedException(remote, FCursor.RemoteEngineVersion());
        } catch (const std::exception& e) {
          FCursor.FBulkData.CacheError(number, record.data(), oldRecord.data(), e, operation,
                                       retrying, reply);
        }
        response.push_back(reply);
        break;
      }
      default:
        return;
    }
    if (!answer) continue;
    remote.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    remote.BeginPack();
    for (uint8_t byte : response) PackByte(byte);
    remote.EndPack();
    remote.Send();
  }
}

void TKOLVEXCursorRemote::SaveLocalReply() {
  FCursor.FLocalReply.Assign(FCursor.FDatabaseManager->RemoteExchange().CopyRemainingReply());
}

// --- values ---------------------------------------------------------------------------------------

void TKOLVEXCursorRemote::PackValue(const void* Buffer, int32_t Size) {
  FCursor.FDatabaseManager->RemoteExchange().Pack(Buffer, Size);
}

void TKOLVEXCursorRemote::PackInt32(int32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(Value));
  PackValue(bytes, 4);
}

void TKOLVEXCursorRemote::PackString(const std::string& Text) {
  FCursor.FDatabaseManager->RemoteExchange().PackString(Text);
}

void TKOLVEXCursorRemote::PackPosition() {
  PackValue(FCursor.FBookmarkBuffer.data(), FCursor.BookmarkSize());
  PackBool(FCursor.FBTree->FBOF);
  PackBool(FCursor.FBTree->FEOF);
}

int32_t TKOLVEXCursorRemote::UnpackValue(void* Buffer, int32_t Capacity) {
  return FCursor.FDatabaseManager->RemoteExchange().Unpack(Buffer, Capacity);
}

uint8_t TKOLVEXCursorRemote::UnpackByte() {
  uint8_t value = 0;
  UnpackValue(&value, 1);
  return value;
}

uint16_t TKOLVEXCursorRemote::UnpackWord() {
  uint8_t bytes[2] = {};
  UnpackValue(bytes, 2);
  return GetLE16(bytes);
}

int32_t TKOLVEXCursorRemote::UnpackInt32() {
  uint8_t bytes[4] = {};
  UnpackValue(bytes, 4);
  return GetLEInt32(bytes);
}

int64_t TKOLVEXCursorRemote::UnpackInt64() {
  uint8_t bytes[8] = {};
  UnpackValue(bytes, 8);
  return static_cast<int64_t>(GetLE64(bytes));
}

uint16_t TKOLVEXCursorRemote::LastRequestCode() const { return FCursor.FLastRequestCode; }

int32_t TKOLVEXCursorRemote::LocalUnpack(void* Buffer, int32_t Capacity) {
  return FCursor.FLocalReply.Unpack(Buffer, Capacity);
}

int32_t TKOLVEXCursorRemote::LocalSkip() { return FCursor.FLocalReply.Skip(); }

int32_t TKOLVEXCursorRemote::LocalRemaining() const { return FCursor.FLocalReply.Remaining(); }

bool TKOLVEXCursorRemote::NeedRemoteRead(uint16_t Code) const {
  return LocalRemaining() == 0 || FCursor.FLastRequestCode != Code;
}

std::string TKOLVEXCursorRemote::UnpackString() {
  std::string text;
  FCursor.FDatabaseManager->RemoteExchange().UnpackString(text);
  return text;
}

}  // namespace kolvex
