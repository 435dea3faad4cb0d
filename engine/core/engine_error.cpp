// The engine's error sink: the last-error record of the process, the pending
// operating-system errors of each thread and the raising of the engine exception.
#include "engine/core/engine_error.h"

#include <cerrno>
#include <mutex>

#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

thread_local int32_t PendingOSError = 0;
thread_local int32_t PendingSocketError = 0;

// The last error and its guard; never destroyed, as an error may still be raised while the
// process ends. The exception is built from the copy just recorded, so that it carries
// exactly its own context whatever another thread raises meanwhile.
std::mutex& LastErrorSection() {
  static auto* section = new std::mutex;
  return *section;
}
TKOLVEXLastError& LastErrorRecord() {
  static auto* record = new TKOLVEXLastError;
  return *record;
}

}  // namespace

EKOLVEXEngineError::EKOLVEXEngineError(uint16_t code) : EKOLVEXEngineError(code, LastEngineError()) {}

EKOLVEXEngineError::EKOLVEXEngineError(uint16_t code, const TKOLVEXLastError& Last)
    : rtl::EDatabaseError(""), ErrorCode(code) {
  SetMessage("KOLVEX Engine Error # " + std::to_string(code) + " " + EngineErrorString(code, Last));
  OSErrorCode = Last.OSErrorNumber;
  SocketErrorCode = Last.SocketErrorNumber;
  const ErrorContext& c = Last.Context;
  ErrorRemoteName = c.RemoteName;
  ErrorUserName = c.UserName;
  ErrorDatabaseName = c.DatabaseName;
  ErrorTableName = c.TableName;
  ErrorFieldName = c.FieldName;
  ErrorIndexName = c.IndexName;
  ErrorMessage = c.Message;
  ErrorProcedureName = c.ProcedureName;
  ErrorEventName = c.EventName;
  ErrorLine = c.Line;
  ErrorColumn = c.Column;
}

void RaiseEngineError(uint16_t ErrorCode, const ErrorContext& Context) {
  TKOLVEXLastError last;
  last.Code = ErrorCode;
  last.OSErrorNumber = PendingOSError;
  last.SocketErrorNumber = PendingSocketError;
  last.Context = Context;
  PendingOSError = 0;
  PendingSocketError = 0;
  {
    std::lock_guard<std::mutex> guard(LastErrorSection());
    LastErrorRecord() = last;
  }
  throw EKOLVEXEngineError(ErrorCode, last);
}

void RaiseTableError(uint16_t code, const std::string& table) {
  ErrorContext c;
  c.TableName = table;
  RaiseEngineError(code, c);
}

void RaiseWriteError(const std::string& table) { RaiseTableError(uint16_t(-WriteFailure()), table); }

int32_t WriteFailure() {
  OSError();
  return -int32_t(KOLVEX_WRITEERR);
}

uint16_t OSError() {
  // The system's own number is what is kept: it is the one worth showing, and the engine
  // code it maps to is the error code itself.
  const int e = errno;
  PendingOSError = e;
  return OSErrorToEngineCode(e);
}

uint16_t OSErrorToEngineCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return KOLVEX_OSENOENT;
    case EMFILE:
    case ENFILE:
      return KOLVEX_OSEMFILE;
    // Refusals of every kind, including "in use by someone else": a sharing conflict,
    // a held lock, a busy or running file, a folder where a file was expected.
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
    case ELOOP:  // a symbolic link in a file's place, which is never opened
      return KOLVEX_OSEACCES;
    case EBADF:
      return KOLVEX_OSEBADF;
    case ENOMEM:
      return KOLVEX_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return KOLVEX_OSENODEV;
    case EXDEV:
      return KOLVEX_OSENOTSAM;
    default:
      return KOLVEX_OSUNKNOWN;
  }
}

void SetOSErrorNumber(int32_t Number) { PendingOSError = Number; }
void SetSocketErrorNumber(int32_t Number) { PendingSocketError = Number; }
int32_t PendingOSErrorNumber() { return PendingOSError; }
int32_t PendingSocketErrorNumber() { return PendingSocketError; }

TKOLVEXLastError LastEngineError() {
  std::lock_guard<std::mutex> guard(LastErrorSection());
  return LastErrorRecord();
}

std::string EngineErrorString(uint16_t ErrorCode) { return EngineErrorString(ErrorCode, LastEngineError()); }

}  // namespace kolvex
