// The engine exception, filled from the engine manager's last-error context.
#include "engine/core/engine_error.h"

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

EKOLVEXEngineError::EKOLVEXEngineError(uint16_t code) : rtl::EDatabaseError(""), ErrorCode(code) {
  const TKOLVEXEngineManager* m = GetEngineManager();
  SetMessage("KOLVEX Engine Error # " + std::to_string(code) + " " + m->GetErrorString(code));
  OSErrorCode = m->FLastOSErrorNumber;
  SocketErrorCode = m->FLastSocketErrorNumber;
  ErrorRemoteName = m->FLastErrorRemoteName;
  ErrorUserName = m->FLastErrorUserName;
  ErrorDatabaseName = m->FLastErrorDatabaseName;
  ErrorTableName = m->FLastErrorTableName;
  ErrorFieldName = m->FLastErrorFieldName;
  ErrorIndexName = m->FLastErrorIndexName;
  ErrorMessage = m->FLastErrorMessage;
  ErrorProcedureName = m->FLastErrorProcedureName;
  ErrorEventName = m->FLastErrorEventName;
  ErrorLine = m->FLastErrorLine;
  ErrorColumn = m->FLastErrorColumn;
}

void RaiseEngineError(uint16_t ErrorCode) { throw EKOLVEXEngineError(ErrorCode); }

}  // namespace kolvex
