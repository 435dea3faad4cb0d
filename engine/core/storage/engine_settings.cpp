// The engine-wide settings and the process's set of them.
#include "engine/core/storage/engine_settings.h"

namespace kolvex {

TKOLVEXEngineSettings::TKOLVEXEngineSettings() { SetSignature(KOLVEX_ENGINE_SIGNATURE); }

void TKOLVEXEngineSettings::SetSignature(const std::string& Value) {
  Signature = Value;
  SignatureDigest = MD5String(Signature);
}

void TKOLVEXEngineSettings::SetStartLimits() {
  MaximumFileSize = 128000000000;
  MaximumNumRecords = 1000000000;
  FileLockByte = INT64_MAX;
  RecordLockByte = INT64_MAX;
  FileLockRange = 65535;
  TransLockRange = 4096;
  ReadLockRange = 65535;
  WriteLockRange = 65535;
  TransWriteLockRange = 4096 * WriteLockRange;
  RecordLockRange = MaximumNumRecords;
  TransLockByte = FileLockByte - FileLockRange;
  // Read, write and transaction-write regions share one base and are told apart by
  // the offsets the lock managers lock below it.
  ReadLockByte = TransLockByte - TransLockRange;
  WriteLockByte = TransLockByte - TransLockRange;
  TransWriteLockByte = TransLockByte - TransLockRange;
  SemaphoreLockByte = RecordLockByte - RecordLockRange;
  SemaphoreLockRange = 1024;
}

TKOLVEXEngineSettings& GetEngineSettings() {
  static auto* settings = new TKOLVEXEngineSettings;
  return *settings;
}

}  // namespace kolvex
