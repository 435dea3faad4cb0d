// The server's callbacks to its client: while an engine operation runs for a request, the
// engine's progress reports and questions become frames to the client in the middle of
// the request, and the questions wait for the client's answer (request 780).
//
//   callback frame: result code 11284 | kind (u16) | the kind's items
//   answer:         request 780       | the kind's answer items
//
//   kind  routine                           items after the kind                 answer
//   0     ServerPasswordCallback            -                                    retry
//   1     ServerFilterCallback              record, record number [, cursor]     accept
//   2     ServerProgressCallback            percent (u16)                        -
//   3     ServerAbortProgressCallback       percent, Abort                       Abort
//   4     ServerSteppedProgressCallback     step (str), percent                  -
//   5     ServerLogCallback                 message (str)                        -
//   6     ServerDataLostCallback            cause (u8), context, Continue, Stop  Continue, Stop
//   7     ServerProcedureProgressCallback   status (str), percent, Abort         Abort
//   8     ServerCacheErrorCallback          record, old record, number, type     Response (u8)
//                                           [, Retrying], the error context
//
// A question that gets no answer (time-out, broken or closed connection, termination)
// takes its safe value: no retry, reject, abort, stop, response 0.
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

enum : uint16_t {
  kPasswordKind = 0,
  kFilterKind = 1,
  kProgressKind = 2,
  kAbortProgressKind = 3,
  kSteppedProgressKind = 4,
  kLogKind = 5,
  kDataLostKind = 6,
  kProcedureProgressKind = 7,
  kCacheErrorKind = 8,
};

// Clients from these versions read these items.
constexpr int64_t kFilterCursorVersion = 44000;
constexpr int64_t kCacheRetryingVersion = 41900;

}  // namespace

TKOLVEXServerThread* TKOLVEXServerThread::CallbackThread(void* ClientData) {
  if (ClientData == nullptr) return nullptr;
  auto* session = static_cast<TKOLVEXServerSession*>(ClientData);
  auto* thread = dynamic_cast<TKOLVEXServerThread*>(session->Thread());
  // Callbacks run inside the request on the serving thread; any other caller would
  // write into a connection another thread owns.
  if (thread == nullptr || !thread->IsCurrentThread()) return nullptr;
  return thread;
}

bool TKOLVEXServerThread::SendCallback(uint16_t Kind, bool Wait,
                                       const std::function<void()>& Items,
                                       const std::function<void()>& ReadAnswer) {
  if (Wait && FCallbackDepth >= MaxCallbackDepth) return false;
  bool answered = false;
  SaveReply();
  try {
    FResultCode = KOLVEX_REMOTECALLBACK;
    BeginPack();
    PackUInt16(Kind);
    Items();
    const bool sent = Send();
    if (Wait) {
      if (!sent) {
        CloseConnection();
      } else {
        ++FCallbackDepth;
        int32_t result = 0;
        try {
          result = ReceiveCallback();
        } catch (...) {
          --FCallbackDepth;
          throw;
        }
        --FCallbackDepth;
        if (result == 1) {
          ReadAnswer();
          answered = true;
        }
      }
    }
  } catch (...) {
    // A short answer or a failing connection is no answer; the operation goes on by the
    // question's safe value.
    answered = false;
  }
  RestoreReply();
  return answered;
}

bool TKOLVEXServerThread::ServerPasswordCallback(void* ClientData) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr) return false;
  bool retry = false;
  if (!t->SendCallback(kPasswordKind, true, [] {}, [&] { retry = t->UnpackBoolean(); }))
    return false;
  return retry;
}

bool TKOLVEXServerThread::ServerFilterCallback(void* ClientData, TKOLVEXCursor* Cursor,
                                               int32_t RecordSize, int32_t RecordNumber,
                                               const uint8_t* RecordBuffer) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr) return false;
  bool accept = false;
  const bool answered = t->SendCallback(
      kFilterKind, true,
      [&] {
        t->PackRaw(RecordBuffer, RecordSize);
        t->PackInt32(RecordNumber);
        if (t->FClientVersion >= kFilterCursorVersion)
          t->PackInt32(Cursor != nullptr ? Cursor->Handle() : 0);
      },
      [&] { accept = t->UnpackBoolean(); });
  return answered && accept;
}

void TKOLVEXServerThread::ServerProgressCallback(void* ClientData, uint16_t PercentDone) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr) return;
  t->SendCallback(kProgressKind, false, [&] { t->PackUInt16(PercentDone); });
}

void TKOLVEXServerThread::ServerSteppedProgressCallback(void* ClientData, const std::string& Step,
                                                        uint16_t PercentDone) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr) return;
  t->SendCallback(kSteppedProgressKind, false, [&] {
    t->PackString(Step);
    t->PackUInt16(PercentDone);
  });
}

void TKOLVEXServerThread::ServerLogCallback(void* ClientData, const std::string& LogMessage) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr) return;
  t->SendCallback(kLogKind, false, [&] { t->PackString(LogMessage); });
}

void TKOLVEXServerThread::AskAbort(void* ClientData, uint16_t Kind,
                                   const std::function<void(TKOLVEXServerThread&)>& Items,
                                   bool& Abort) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr || t->Terminated()) {
    Abort = true;
    return;
  }
  bool answer = Abort;
  if (!t->SendCallback(
          Kind, true,
          [&] {
            Items(*t);
            t->PackBoolean(Abort);
          },
          [&] { answer = t->UnpackBoolean(); }))
    answer = true;
  Abort = answer;
}

void TKOLVEXServerThread::ServerAbortProgressCallback(void* ClientData, uint16_t PercentDone,
                                                      bool& Abort) {
  AskAbort(
      ClientData, kAbortProgressKind,
      [&](TKOLVEXServerThread& T) { T.PackUInt16(PercentDone); }, Abort);
}

void TKOLVEXServerThread::ServerDataLostCallback(void* ClientData, uint8_t Cause,
                                                 const std::string& ContextInfo, bool& Continue,
                                                 bool& StopAsking) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr || t->Terminated()) {
    Continue = false;
    return;
  }
  bool goOn = Continue, stop = StopAsking;
  const bool answered = t->SendCallback(
      kDataLostKind, true,
      [&] {
        t->PackRaw(&Cause, 1);
        t->PackString(ContextInfo);
        t->PackBoolean(Continue);
        t->PackBoolean(StopAsking);
      },
      [&] {
        goOn = t->UnpackBoolean();
        stop = t->UnpackBoolean();
      });
  if (answered) {
    Continue = goOn;
    StopAsking = stop;
  } else {
    Continue = false;
  }
}

void TKOLVEXServerThread::ServerProcedureProgressCallback(void* ClientData,
                                                          const std::string& Status,
                                                          uint16_t PercentDone, bool& Abort) {
  AskAbort(
      ClientData, kProcedureProgressKind,
      [&](TKOLVEXServerThread& T) {
        T.PackString(Status);
        T.PackUInt16(PercentDone);
      },
      Abort);
}

void TKOLVEXServerThread::ServerCacheErrorCallback(void* ClientData, TKOLVEXCursor* Cursor,
                                                   int32_t RecordNumber, uint8_t* RecordBuffer,
                                                   uint8_t* OldRecordBuffer,
                                                   const std::exception& E,
                                                   uint8_t OperationType, bool Retrying,
                                                   uint8_t& Response) {
  TKOLVEXServerThread* t = CallbackThread(ClientData);
  if (t == nullptr || t->Terminated() || Cursor == nullptr) {
    Response = 0;
    return;
  }
  const int32_t size = Cursor->RecordSize();
  uint8_t answer = 0;
  const bool answered = t->SendCallback(
      kCacheErrorKind, true,
      [&] {
        t->PackRaw(RecordBuffer, size);
        t->PackRaw(OldRecordBuffer, size);
        t->PackInt32(RecordNumber);
        t->PackRaw(&OperationType, 1);
        if (t->FClientVersion >= kCacheRetryingVersion) t->PackBoolean(Retrying);
        t->PackException(&E);
      },
      [&] { answer = t->UnpackByte(); });
  Response = answered ? answer : 0;
}

// --- pins ----------------------------------------------------------------------------------

void TKOLVEXServerThread::Pin(const void* Object) {
  if (Object != nullptr) FPinned.push_back(Object);
}

void TKOLVEXServerThread::RefusePinned(const void* Object) {
  for (size_t i = 0; i < FPinMark && i < FPinned.size(); ++i)
    if (FPinned[i] == Object) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
}

}  // namespace kolvex
