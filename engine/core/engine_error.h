// The engine exception: every failure the engine raises reaches its callers as this type,
// with the code and the context the engine manager kept for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/exceptions.h"

namespace kolvex {

// The engine error: code and context of the failure. Its message is
// "KOLVEX Engine Error # <code> <text of the code>".
class EKOLVEXEngineError : public rtl::EDatabaseError {
 public:
  explicit EKOLVEXEngineError(uint16_t code);

  uint16_t ErrorCode = 0;
  int32_t OSErrorCode = 0;
  int32_t SocketErrorCode = 0;
  std::string ErrorRemoteName, ErrorUserName, ErrorDatabaseName, ErrorTableName, ErrorFieldName,
      ErrorIndexName, ErrorMessage, ErrorProcedureName, ErrorEventName;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

// Raises EKOLVEXEngineError for the code from the engine manager's last-error context.
// Called only by TKOLVEXEngineManager::RaiseError, inside its error section.
[[noreturn]] void RaiseEngineError(uint16_t ErrorCode);

}  // namespace kolvex
