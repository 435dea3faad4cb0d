// Engine errors: the table of codes, constant names and messages, the last-error
// context and the raising of the engine exception.
#include <cstring>
#include <initializer_list>

#include "engine/core/engine_error.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/engine_manager.h"

namespace kolvex {
namespace {

enum Placeholder : uint8_t {
  phTable, phDatabase, phField, phIndex, phServer, phUser, phProcedure, phEvent, phMessage,
  phLine, phColumn, phSessionID, phOSError
};

struct ErrorEntry {
  uint16_t code;
  const char* name;     // empty: the code has no constant name
  const char* message;  // nullptr: no message of its own
  std::initializer_list<Placeholder> placeholders;
};

const ErrorEntry kErrors[] = {
#include "engine/core/error_table.inc"
};

const ErrorEntry* FindEntry(uint16_t code) {
  for (const auto& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

constexpr const char* kUnknownError = "An unknown error occurred";

}  // namespace

thread_local int32_t TKOLVEXEngineManager::FOSErrorNumber = 0;
thread_local int32_t TKOLVEXEngineManager::FSocketErrorNumber = 0;

std::string TKOLVEXEngineManager::GetErrorString(uint16_t ErrorCode) const {
  const ErrorEntry* e = FindEntry(ErrorCode);
  std::string out;
  if (e == nullptr || e->message == nullptr) {
    out = kUnknownError;
  } else {
    auto next = e->placeholders.begin();
    for (const char* p = e->message; *p; ++p) {
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next != e->placeholders.end()) {
        switch (*next++) {
          case phTable: out += FLastErrorTableName; break;
          case phDatabase: out += FLastErrorDatabaseName; break;
          case phField: out += FLastErrorFieldName; break;
          case phIndex: out += FLastErrorIndexName; break;
          case phServer: out += FLastErrorRemoteName; break;
          case phUser: out += FLastErrorUserName; break;
          case phProcedure: out += FLastErrorProcedureName; break;
          case phEvent: out += FLastErrorEventName; break;
          case phMessage: out += FLastErrorMessage; break;
          case phLine: out += std::to_string(static_cast<uint32_t>(FLastErrorLine)); break;
          case phColumn: out += std::to_string(static_cast<uint32_t>(FLastErrorColumn)); break;
          case phSessionID: out += std::to_string(static_cast<uint32_t>(FLastErrorSessionID)); break;
          case phOSError: out += std::to_string(static_cast<uint32_t>(FLastOSErrorNumber)); break;
        }
        ++p;
      } else {
        out += *p;
      }
    }
  }
  // At most 254 bytes, never ending inside a UTF-8 sequence.
  if (out.size() > 254) {
    size_t cut = 254;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void TKOLVEXEngineManager::GetErrorString(uint16_t ErrorCode, char* Msg) const {
  std::string s = GetErrorString(ErrorCode);
  std::memcpy(Msg, s.c_str(), s.size() + 1);
}

std::string TKOLVEXEngineManager::TranslateErrorConstant(uint16_t Value) {
  const ErrorEntry* e = FindEntry(Value);
  return e ? e->name : "";
}

uint16_t TKOLVEXEngineManager::ConvertExceptionToCode(const std::exception& E) {
  if (auto* k = dynamic_cast<const EKOLVEXEngineError*>(&E)) return k->ErrorCode;
  return KOLVEX_OSUNKNOWN;
}

void TKOLVEXEngineManager::RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                                      const std::string& ErrorUserName,
                                      const std::string& ErrorDatabaseName,
                                      const std::string& ErrorTableName,
                                      const std::string& ErrorFieldName,
                                      const std::string& ErrorIndexName,
                                      const std::string& ErrorMessage,
                                      const std::string& ErrorProcedureName,
                                      const std::string& ErrorScheduledEventName,
                                      int32_t ErrorLine, int32_t ErrorColumn,
                                      int32_t ErrorSessionID) {
  // Held while the exception is built, so that it carries exactly this error's context;
  // released as the exception leaves.
  std::lock_guard<TKOLVEXCriticalSection> guard(FErrorSection);
  FLastErrorNumber = ErrorCode;
  FLastOSErrorNumber = FOSErrorNumber;
  FLastSocketErrorNumber = FSocketErrorNumber;
  FLastErrorRemoteName = ErrorRemoteName;
  FLastErrorUserName = ErrorUserName;
  FLastErrorDatabaseName = ErrorDatabaseName;
  FLastErrorTableName = ErrorTableName;
  FLastErrorFieldName = ErrorFieldName;
  FLastErrorIndexName = ErrorIndexName;
  FLastErrorMessage = ErrorMessage;
  FLastErrorProcedureName = ErrorProcedureName;
  FLastErrorEventName = ErrorScheduledEventName;
  FLastErrorLine = ErrorLine;
  FLastErrorColumn = ErrorColumn;
  FLastErrorSessionID = ErrorSessionID;
  FOSErrorNumber = 0;
  FSocketErrorNumber = 0;
  RaiseEngineError(ErrorCode);
}

void TKOLVEXEngineManager::RaiseError(uint16_t ErrorCode, const ErrorContext& c) {
  RaiseError(ErrorCode, c.RemoteName, c.UserName, c.DatabaseName, c.TableName, c.FieldName,
             c.IndexName, c.Message, c.ProcedureName, c.EventName, c.Line, c.Column, c.SessionID);
}

uint16_t TKOLVEXEngineManager::OSError() {
  const int e = OSLastError();
  // The system's own number is what is kept: it is the one worth showing, and the engine
  // code it maps to is the error code itself.
  FOSErrorNumber = e;
  return OSErrorToEngineCode(e);
}

}  // namespace kolvex
