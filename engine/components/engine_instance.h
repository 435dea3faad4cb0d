// The process's one engine instance, which owns the engine manager, and the engine
// exception that applications see.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/exceptions.h"

namespace kolvex {

class TKOLVEXEngineManager;

class TKOLVEXEngineInstance {
 public:
  TKOLVEXEngineInstance();
  ~TKOLVEXEngineInstance();
  TKOLVEXEngineInstance(const TKOLVEXEngineInstance&) = delete;
  TKOLVEXEngineInstance& operator=(const TKOLVEXEngineInstance&) = delete;

  std::unique_ptr<TKOLVEXEngineManager> FHandle;
};

// The process's single engine instance, created on first use.
TKOLVEXEngineInstance* GetEngineInstance();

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
