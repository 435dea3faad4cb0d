// The process's engine instance and the engine exception.
#include "engine/components/engine_instance.h"

#include <mutex>

#include "engine/core/custom_functions.h"
#include "engine/core/engine_manager.h"
#include "engine/core/locale.h"

namespace kolvex {

TKOLVEXEngineInstance::TKOLVEXEngineInstance()
    : FHandle(std::make_unique<TKOLVEXEngineManager>()), FEngineSignature(KOLVEX_ENGINE_SIGNATURE) {
  // What Initialize and Reset build and free of the locale table and the custom
  // function definitions.
  TKOLVEXEngineParts parts;
  InstallLocaleParts(parts);
  InstallFunctionParts(parts);
  FHandle->SetEngineParts(parts);
}

TKOLVEXEngineInstance::~TKOLVEXEngineInstance() = default;

TKOLVEXEngineInstance* GetEngineInstance() {
  static TKOLVEXEngineInstance instance;
  return &instance;
}

bool TKOLVEXEngineInstance::GetActive() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSection);
  return FHandle->FInitialized;
}

void TKOLVEXEngineInstance::SetActive(bool Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSection);
  if (Value == FHandle->FInitialized) return;
  if (Value) {
    FHandle->Initialize(FLockFileName, FServerName, FServerDescription, FServerMainAddress,
                        FServerMainPort, FServerMainThreadCacheSize, FServerAdminAddress,
                        FServerAdminPort, FServerAdminThreadCacheSize, FServerEncryptedOnly,
                        FServerEncryptionPassword, FServerConfigFileName, FServerConfigPassword);
  } else {
    FHandle->Reset();
  }
}

void TKOLVEXEngineInstance::CheckInactive() {
  if (FHandle->FInitialized)
    throw rtl::EDatabaseError("Cannot perform this operation when the engine is active");
}

template <typename T>
bool TKOLVEXEngineInstance::Change(T& Field, const T& Value) {
  if (Field == Value) return false;
  CheckInactive();
  Field = Value;
  return true;
}

void TKOLVEXEngineInstance::SetEngineType(TEngineType Value) {
  if (Change(FEngineType, Value)) FHandle->FIsServer = Value == etServer;
}

void TKOLVEXEngineInstance::SetEngineSignature(const std::string& Value) {
  if (Change(FEngineSignature, Value)) FHandle->SetSignature(Value);
}

void TKOLVEXEngineInstance::SetLockFileName(const std::string& Value) { Change(FLockFileName, Value); }

namespace {
int32_t AtLeast(int32_t value, int32_t minimum) { return value < minimum ? minimum : value; }
}  // namespace

void TKOLVEXEngineInstance::SetMaxTableDataBufferSize(int32_t Value) {
  if (Change(FMaxTableDataBufferSize, AtLeast(Value, 8192)))
    FHandle->FMaxDataBufferSize = FMaxTableDataBufferSize;
}

void TKOLVEXEngineInstance::SetMaxTableDataBufferCount(int32_t Value) {
  if (Change(FMaxTableDataBufferCount, AtLeast(Value, 16)))
    FHandle->FMaxDataBufferCount = FMaxTableDataBufferCount;
}

void TKOLVEXEngineInstance::SetMaxTableIndexBufferSize(int32_t Value) {
  if (Change(FMaxTableIndexBufferSize, AtLeast(Value, 32768)))
    FHandle->FMaxIndexBufferSize = FMaxTableIndexBufferSize;
}

void TKOLVEXEngineInstance::SetMaxTableIndexBufferCount(int32_t Value) {
  if (Change(FMaxTableIndexBufferCount, AtLeast(Value, 8)))
    FHandle->FMaxIndexBufferCount = FMaxTableIndexBufferCount;
}

void TKOLVEXEngineInstance::SetMaxTableBlobBufferSize(int32_t Value) {
  if (Change(FMaxTableBlobBufferSize, AtLeast(Value, 8192)))
    FHandle->FMaxBlobBufferSize = FMaxTableBlobBufferSize;
}

void TKOLVEXEngineInstance::SetMaxTableBlobBufferCount(int32_t Value) {
  if (Change(FMaxTableBlobBufferCount, AtLeast(Value, 32)))
    FHandle->FMaxBlobBufferCount = FMaxTableBlobBufferCount;
}

// An extension is refused while the engine is active like every other setting: storing
// it silently nowhere would let the caller believe the new extension was in use.
void TKOLVEXEngineInstance::SetExtension(std::string& Field, std::string& ManagerField,
                                         const std::string& Value) {
  const std::string extension = (!Value.empty() && Value[0] == '.') ? Value : "." + Value;
  if (Change(Field, extension)) ManagerField = Field;
}

void TKOLVEXEngineInstance::SetTableDataExtension(const std::string& Value) {
  SetExtension(FTableDataExtension, FHandle->FDataExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexExtension(const std::string& Value) {
  SetExtension(FTableIndexExtension, FHandle->FIndexExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobExtension(const std::string& Value) {
  SetExtension(FTableBlobExtension, FHandle->FBlobExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataBackupExtension(const std::string& Value) {
  SetExtension(FTableDataBackupExtension, FHandle->FDataBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexBackupExtension(const std::string& Value) {
  SetExtension(FTableIndexBackupExtension, FHandle->FIndexBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobBackupExtension(const std::string& Value) {
  SetExtension(FTableBlobBackupExtension, FHandle->FBlobBackupExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataUpgradeExtension(const std::string& Value) {
  SetExtension(FTableDataUpgradeExtension, FHandle->FDataUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexUpgradeExtension(const std::string& Value) {
  SetExtension(FTableIndexUpgradeExtension, FHandle->FIndexUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobUpgradeExtension(const std::string& Value) {
  SetExtension(FTableBlobUpgradeExtension, FHandle->FBlobUpgradeExtension, Value);
}
void TKOLVEXEngineInstance::SetTableDataTempExtension(const std::string& Value) {
  SetExtension(FTableDataTempExtension, FHandle->FDataTempExtension, Value);
}
void TKOLVEXEngineInstance::SetTableIndexTempExtension(const std::string& Value) {
  SetExtension(FTableIndexTempExtension, FHandle->FIndexTempExtension, Value);
}
void TKOLVEXEngineInstance::SetTableBlobTempExtension(const std::string& Value) {
  SetExtension(FTableBlobTempExtension, FHandle->FBlobTempExtension, Value);
}

void TKOLVEXEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  if (Change(FCreateTempTablesInDatabase, Value)) FHandle->FTempTablesInDatabase = Value;
}

void TKOLVEXEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
  if (Value > 100) Value = FTableFilterIndexThreshhold;
  if (Change(FTableFilterIndexThreshhold, Value)) FHandle->FFilterIndexThreshhold = Value;
}

void TKOLVEXEngineInstance::SetTableReadLockTimeout(uint16_t Value) {
  if (Change(FTableReadLockTimeout, Value)) FHandle->FReadLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableWriteLockTimeout(uint16_t Value) {
  if (Change(FTableWriteLockTimeout, Value)) FHandle->FWriteLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableTransLockTimeout(uint16_t Value) {
  if (Change(FTableTransLockTimeout, Value)) FHandle->FTransLockTimeout = Value;
}

void TKOLVEXEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
  if (Value == 0) Value = FTableMaxReadLockCount;
  if (Change(FTableMaxReadLockCount, Value)) FHandle->FMaxReadLockCount = Value;
}

void TKOLVEXEngineInstance::SetServerName(const std::string& Value) { Change(FServerName, Value); }
void TKOLVEXEngineInstance::SetServerDescription(const std::string& Value) {
  Change(FServerDescription, Value);
}
void TKOLVEXEngineInstance::SetServerMainAddress(const std::string& Value) {
  Change(FServerMainAddress, Value);
}
void TKOLVEXEngineInstance::SetServerMainPort(int32_t Value) { Change(FServerMainPort, Value); }
void TKOLVEXEngineInstance::SetServerMainThreadCacheSize(int32_t Value) {
  Change(FServerMainThreadCacheSize, Value);
}
void TKOLVEXEngineInstance::SetServerAdminAddress(const std::string& Value) {
  Change(FServerAdminAddress, Value);
}
void TKOLVEXEngineInstance::SetServerAdminPort(int32_t Value) { Change(FServerAdminPort, Value); }
void TKOLVEXEngineInstance::SetServerAdminThreadCacheSize(int32_t Value) {
  Change(FServerAdminThreadCacheSize, Value);
}
void TKOLVEXEngineInstance::SetServerEncryptedOnly(bool Value) { Change(FServerEncryptedOnly, Value); }
void TKOLVEXEngineInstance::SetServerEncryptionPassword(const std::string& Value) {
  Change(FServerEncryptionPassword, Value);
}
void TKOLVEXEngineInstance::SetServerConfigFileName(const std::string& Value) {
  Change(FServerConfigFileName, Value);
}
void TKOLVEXEngineInstance::SetServerConfigPassword(const std::string& Value) {
  Change(FServerConfigPassword, Value);
}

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
