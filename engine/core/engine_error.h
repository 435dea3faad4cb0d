// The engine's error sink, at the bottom of the core: every failure the engine raises
// reaches its callers as EKOLVEXEngineError, with its code and context. This module needs
// no engine manager, so that the files, text, cipher and storage layers raise their errors
// and keep the operating-system error of their thread without reaching up to the sessions.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/rtl/exceptions.h"

namespace kolvex {

// The text context of an error; the fields that fill its message placeholders.
struct ErrorContext {
  std::string RemoteName, UserName, DatabaseName, TableName, FieldName, IndexName, Message,
      ProcedureName, EventName;
  int32_t Line = 0, Column = 0, SessionID = 0;
};

// The last error raised in the process: its code, the operating-system and socket error
// numbers that were pending for it and its context.
struct TKOLVEXLastError {
  uint16_t Code = 0;
  int32_t OSErrorNumber = 0;
  int32_t SocketErrorNumber = 0;
  ErrorContext Context;
};

// The engine error: code and context of the failure. Its message is
// "KOLVEX Engine Error # <code> <text of the code>".
class EKOLVEXEngineError : public rtl::EDatabaseError {
 public:
  // The error with the context of the last raised error.
  explicit EKOLVEXEngineError(uint16_t code);
  EKOLVEXEngineError(uint16_t code, const TKOLVEXLastError& Last);

  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorRemoteName, ErrorUserName, ErrorDatabaseName, ErrorTableName, ErrorFieldName,
      ErrorIndexName, ErrorMessage, ErrorProcedureName, ErrorEventName;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

// Records the context, with the calling thread's pending operating-system and socket error
// numbers (which it clears), as the last error and raises the engine exception.
[[noreturn]] void RaiseEngineError(uint16_t ErrorCode, const ErrorContext& Context = {});
// Shorthand for the common case: raise `code` naming only a table.
[[noreturn]] void RaiseTableError(uint16_t code, const std::string& table);
// Raises 9218 for a write the system refused or cut short (a write, a sync, a truncation, a
// rename or link, a copy), naming the table, with the calling thread's errno as the failing
// call left it: the caller tells a full disk or a read-only file system by that number, for
// every table alike. A write cut short is one the system stopped with a number of its own
// (the rest of it is always tried), so a short count never loses the cause.
[[noreturn]] void RaiseWriteError(const std::string& table);
// The same for a layer that answers with codes: the negated 9218, with errno kept pending
// for the error its caller raises.
int32_t WriteFailure();

// --- the operating-system error of the calling thread ------------------------------------
// Each thread has its own pending numbers: a session's failing call and the error it raises
// happen on one thread, and another session's thread must neither see nor clear them.
// Maps errno to an engine code and keeps errno pending for the next raised error.
uint16_t OSError();
// The one mapping from a system error number to the engine's 16-bit code.
uint16_t OSErrorToEngineCode(int err);
// Keeps an explicit operating-system or socket error number pending for the next error.
void SetOSErrorNumber(int32_t Number);
void SetSocketErrorNumber(int32_t Number);
int32_t PendingOSErrorNumber();
int32_t PendingSocketErrorNumber();

// --- texts ------------------------------------------------------------------------------
// A copy of the last raised error.
TKOLVEXLastError LastEngineError();
// The message of the code, filled from the context, at most 254 bytes.
std::string EngineErrorString(uint16_t ErrorCode, const TKOLVEXLastError& Last);
// The same, filled from the last raised error.
std::string EngineErrorString(uint16_t ErrorCode);
// The constant name of an error code; empty for a code without one.
std::string EngineErrorConstant(uint16_t Value);
// The code an exception carries: its own for an engine error, otherwise KOLVEX_OSUNKNOWN.
uint16_t ExceptionToEngineCode(const std::exception& E);

}  // namespace kolvex
