// The engine-wide settings that tables and their files read: limits, the byte layout of
// the lock regions, the engine signature, file extensions, buffer sizes and lock
// time-outs. The engine manager keeps them and changes them only while it is not started;
// the process's engine manager keeps the process's settings, the ones the storage layer
// reads through GetEngineSettings.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/crypto/md5.h"

namespace kolvex {

// The engine signature text: its digest heads every table file, backup, table stream and
// remote message. Every program that shares files with this one must use the same text.
inline constexpr const char* KOLVEX_ENGINE_SIGNATURE = "KOLVEX Engine Signature 4";

struct TKOLVEXEngineSettings {
  TKOLVEXEngineSettings();

  // Limits, set when the engine starts.
  int64_t MaximumFileSize = 0;
  int32_t MaximumNumRecords = 0;
  std::string LockFileName = "kolvex.lck";

  // Lock regions at the top of the signed 64-bit file-offset space, counting downwards so
  // that they never meet real file data. Set when the engine starts.
  int64_t FileLockByte = 0;
  int64_t RecordLockByte = 0;
  int64_t FileLockRange = 0;
  int64_t TransLockRange = 0;
  int64_t ReadLockRange = 0;
  int64_t WriteLockRange = 0;
  int64_t TransWriteLockRange = 0;
  int64_t RecordLockRange = 0;
  int64_t TransLockByte = 0;
  int64_t ReadLockByte = 0;
  int64_t WriteLockByte = 0;
  int64_t TransWriteLockByte = 0;
  int64_t SemaphoreLockByte = 0;
  int64_t SemaphoreLockRange = 0;

  // The signature text and its digest, changed together (TKOLVEXEngineManager::SetSignature).
  std::string Signature;
  TMD5Digest SignatureDigest;

  std::string DataExtension = ".dat", IndexExtension = ".idx", BlobExtension = ".blb";
  std::string DataBackupExtension = ".dbk", IndexBackupExtension = ".ibk",
              BlobBackupExtension = ".bbk";
  std::string DataUpgradeExtension = ".dup", IndexUpgradeExtension = ".iup",
              BlobUpgradeExtension = ".bup";
  std::string DataTempExtension = ".dat", IndexTempExtension = ".idx",
              BlobTempExtension = ".blb";
  // Temporary tables of a disk database go into its own directory rather than the
  // session's private one.
  bool TempTablesInDatabase = false;
  int32_t MaxDataBufferSize = 32768, MaxDataBufferCount = 8192;
  int32_t MaxIndexBufferSize = 65536, MaxIndexBufferCount = 8192;
  int32_t MaxBlobBufferSize = 32768, MaxBlobBufferCount = 8192;
  // Percentage of a table's records at or below which a filter keeps its keys sorted.
  uint8_t FilterIndexThreshhold = 1;
  // Seconds a lock-file lock is waited for.
  uint16_t ReadLockTimeout = 90, WriteLockTimeout = 90, TransLockTimeout = 90;
  uint16_t MaxReadLockCount = 100;

  // Stores the signature text and recomputes its digest.
  void SetSignature(const std::string& Value);
  // Sets the limits and lock regions a started engine works with.
  void SetStartLimits();
};

// True for the version byte of a table file this engine reads (below 7).
inline bool ValidTableVersion(uint8_t VersionByte) { return VersionByte < 7; }

// The process's settings: those of the process's engine manager (GetEngineManager). Never
// destroyed, as tables may still be closed while the process ends.
TKOLVEXEngineSettings& GetEngineSettings();

}  // namespace kolvex
