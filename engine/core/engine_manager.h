// The one engine object of a process: engine-wide settings, the last error and its
// context, and the hooks through which the component layer is called back.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/sync.h"

namespace kolvex {

// The text context of an error; the fields that fill its message placeholders.
struct ErrorContext {
  std::string RemoteName, UserName, DatabaseName, TableName, FieldName, IndexName, Message,
      ProcedureName, EventName;
  int32_t Line = 0, Column = 0, SessionID = 0;
};

class TKOLVEXEngineManager {
 public:
  TKOLVEXEngineManager();
  ~TKOLVEXEngineManager();
  TKOLVEXEngineManager(const TKOLVEXEngineManager&) = delete;
  TKOLVEXEngineManager& operator=(const TKOLVEXEngineManager&) = delete;

  // --- errors --------------------------------------------------------------
  // Records the context as the last error and raises the engine exception. Callers pass
  // empty texts and zeros for what does not apply.
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                               const std::string& ErrorUserName, const std::string& ErrorDatabaseName,
                               const std::string& ErrorTableName, const std::string& ErrorFieldName,
                               const std::string& ErrorIndexName, const std::string& ErrorMessage,
                               const std::string& ErrorProcedureName,
                               const std::string& ErrorScheduledEventName, int32_t ErrorLine,
                               int32_t ErrorColumn, int32_t ErrorSessionID);
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const ErrorContext& context = {});

  // Maps errno of the calling thread to an engine code, keeps it pending and returns it.
  uint16_t OSError();
  // Keeps an explicit operating-system error number pending for the next raised error.
  void SetOSErrorNumber(int32_t number) { FOSErrorNumber = number; }
  void SetSocketErrorNumber(int32_t ErrorCode) { FSocketErrorNumber = ErrorCode; }
  static uint16_t ConvertExceptionToCode(const std::exception& E);
  // The message of the code, filled from the last-error context, at most 254 bytes.
  std::string GetErrorString(uint16_t ErrorCode) const;
  // The writing form: Msg has room for at least 255 bytes.
  void GetErrorString(uint16_t ErrorCode, char* Msg) const;
  static std::string TranslateErrorConstant(uint16_t Value);

  // --- last error (guarded by FErrorSection) ----------------------------------
  TKOLVEXCriticalSection FErrorSection;
  int32_t FOSErrorNumber = 0;
  int32_t FSocketErrorNumber = 0;
  uint16_t FLastErrorNumber = 0;
  int32_t FLastOSErrorNumber = 0;
  int32_t FLastSocketErrorNumber = 0;
  std::string FLastErrorRemoteName, FLastErrorUserName, FLastErrorDatabaseName,
      FLastErrorTableName, FLastErrorFieldName, FLastErrorIndexName, FLastErrorMessage,
      FLastErrorProcedureName, FLastErrorEventName;
  int32_t FLastErrorLine = 0, FLastErrorColumn = 0, FLastErrorSessionID = 0;
};

// The engine manager of the process's engine instance.
TKOLVEXEngineManager* GetEngineManager();

// Shorthand for the common case: raise `code` naming only a table (and optionally more).
[[noreturn]] inline void RaiseTableError(uint16_t code, const std::string& table) {
  ErrorContext c;
  c.TableName = table;
  GetEngineManager()->RaiseError(code, c);
}

}  // namespace kolvex
