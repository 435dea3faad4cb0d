// The files of a closed table as the header reader and the upgrade reach them: their
// names in the cursor's database, and an engine file read and written at byte offsets.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/os/files_engine_file.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

struct TKOLVEXTableFileNames {
  bool InMemory = false;
  std::string Data, Index, Blob;  // the table's files
  std::string DataUpgrade, IndexUpgrade, BlobUpgrade;  // the old files after an upgrade
  std::string DataNew, IndexNew, BlobNew;  // an upgrade's converted files
};

TKOLVEXTableFileNames TableFileNames(const TKOLVEXCursor& Cursor);

// A table file opened or created by name, raising engine errors that name the table.
class TKOLVEXRawTableFile final : public TKOLVEXEngineFile {
 public:
  TKOLVEXRawTableFile(const std::string& FileName, bool InMemory, std::string TableName);
  std::string DisplayFileName() const override { return FTableName; }

  void OpenShared();
  void OpenExclusive();
  void CreateExclusive();
  // Reads Count bytes at Offset; with IgnoreShort the bytes that were there.
  int32_t ReadAt(int64_t Offset, void* Buffer, int32_t Count, bool IgnoreShort = false);
  void WriteAt(int64_t Offset, const void* Buffer, int32_t Count);

 private:
  std::string FTableName;
};

// Whether a file of the table exists (in memory for the in-memory database).
bool TableFileExists(const TKOLVEXTableFileNames& Names, const std::string& FileName);
// The version byte of a table file; -1 when the file is missing or too short.
int32_t TableFileVersion(const TKOLVEXTableFileNames& Names, const std::string& FileName,
                         const std::string& TableName);

}  // namespace kolvex
