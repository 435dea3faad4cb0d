// The backup file of a database: its header (signature, version, date, description and
// table names) and the file headings of its table entries. The layout is drawn at the top
// of backup.cpp; the database manager's Backup, BackupInfo and Restore are there too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/os/files_engine_file.h"

namespace kolvex {

struct TKOLVEXBackupHeader {
  TMD5Digest Signature;
  int64_t Version = 0;
  double DateTime = 0;  // local time, days since 1899-12-30
  std::string Description;
  std::vector<std::string> TableNames;
};

// One file of a table entry: its name without folder and its uncompressed size.
struct TKOLVEXBackupFileHeading {
  std::string FileName;
  int64_t Size = 0;
};

// Writes the header at the file's position with the engine's signature digest and the
// backup version. Names are written without folder and data extension.
void WriteBackupHeader(TKOLVEXEngineFile& File, const std::string& Description, double DateTime,
                       const std::vector<std::string>& TableNames);
// Reads the header at the file's position. 12036 (naming BackupName) when the signature is
// neither the engine's nor the built-in default's, or the table count is negative; 9217
// when the file ends inside the header.
void ReadBackupHeader(TKOLVEXEngineFile& File, const std::string& BackupName,
                      TKOLVEXBackupHeader& Header);

void WriteFileHeading(TKOLVEXEngineFile& File, const TKOLVEXBackupFileHeading& Heading);
// 12036 for a name that is not a plain file name or a negative size; 9217 when cut short.
TKOLVEXBackupFileHeading ReadFileHeading(TKOLVEXEngineFile& File, const std::string& BackupName);
void WriteBlobFieldCount(TKOLVEXEngineFile& File, int32_t Count);
// 12036 outside 0..65,535.
int32_t ReadBlobFieldCount(TKOLVEXEngineFile& File, const std::string& BackupName);

// A file name a backup may carry: not empty, no folder delimiter, no "..", no control
// character.
bool IsPlainBackupFileName(const std::string& Name);

}  // namespace kolvex
