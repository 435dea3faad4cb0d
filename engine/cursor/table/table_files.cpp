// The files of a closed table as the header reader and the upgrade reach them: their names
// in the cursor's database, and an engine file read and written at byte offsets.
#include "engine/cursor/table/table_files.h"

#include <string>

#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"

namespace kolvex {

// Derives the names a cursor's table can have on disk or in memory, and moves bytes in and out of
// one such file. The in-memory flag travels with the names because existence checks and opens need
// both to find the same file. A raw file must be opened or created before any transfer, and each
// transfer holds the file lock while it runs. The version probe strings these together: check,
// open shared, read the head, close.
TKOLVEXTableFileNames TableFileNames(const TKOLVEXCursor& Cursor) {
  const TKOLVEXEngineManager& engine = *GetEngineManager();
  TKOLVEXTableFileNames n;
  // The cursor's database says where its tables live; the in-memory database keeps them
  // in the registry's memory files.
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Cursor.DatabaseManager()))
    n.InMemory = link->Database().InMemory();
  else if (auto* owner = dynamic_cast<TKOLVEXTableManagerOwner*>(Cursor.DatabaseManager()))
    n.InMemory = owner->InMemory();
  // Nothing is put between the two parts, so the directory has to end in its own separator.
  const std::string base = Cursor.DatabaseManager()->GetDirectory() + Cursor.TableName();
  n.Data = base + engine.Settings().DataExtension;
  n.Index = base + engine.Settings().IndexExtension;
  n.Blob = base + engine.Settings().BlobExtension;
  n.DataUpgrade = base + engine.Settings().DataUpgradeExtension;
  n.IndexUpgrade = base + engine.Settings().IndexUpgradeExtension;
  n.BlobUpgrade = base + engine.Settings().BlobUpgradeExtension;
  // The suffix follows the whole name, extension included: with a data extension of ".dat", table
  // t gives "t.dat.new".
  n.DataNew = n.Data + ".new";
  n.IndexNew = n.Index + ".new";
  n.BlobNew = n.Blob + ".new";
  return n;
}

TKOLVEXRawTableFile::TKOLVEXRawTableFile(const std::string& FileName, bool InMemory,
                                         std::string TableName)
    : FTableName(std::move(TableName)) {
  // These two fields belong to the base class, so they are assigned here and not in the
  // initializer list.
  FFileName = FileName;
  FInMemory = InMemory;
}

void TKOLVEXRawTableFile::OpenShared() {
  FExclusive = false;
  FReadOnly = false;
  OpenFile();
}

void TKOLVEXRawTableFile::OpenExclusive() {
  FExclusive = true;
  FReadOnly = false;
  OpenFile();
}

void TKOLVEXRawTableFile::CreateExclusive() {
  FExclusive = true;
  FReadOnly = false;
  CreateFile();
}

int32_t TKOLVEXRawTableFile::ReadAt(int64_t Offset, void* Buffer, int32_t Count, bool IgnoreShort) {
  LockFile();
  try {
    // Seek and Read share one file position, so both stay under the same lock.
    Seek(Offset, 0);
    const int32_t read = Read(Buffer, Count, IgnoreShort);
    UnlockFile();
    return read;
  } catch (...) {
    // Releases the lock before the error travels on; otherwise a failed read would leave the file
    // locked.
    UnlockFile();
    throw;
  }
}

void TKOLVEXRawTableFile::WriteAt(int64_t Offset, const void* Buffer, int32_t Count) {
  LockFile();
  try {
    Seek(Offset, 0);
    Write(Buffer, Count);
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
}

bool TableFileExists(const TKOLVEXTableFileNames& Names, const std::string& FileName) {
  return GetFileRegistry()->FileExists(FileName, Names.InMemory, false);
}

int32_t TableFileVersion(const TKOLVEXTableFileNames& Names, const std::string& FileName,
                         const std::string& TableName) {
  if (!TableFileExists(Names, FileName)) return -1;
  TKOLVEXRawTableFile file(FileName, Names.InMemory, TableName);
  file.OpenShared();
  uint8_t head[9] = {};
  // IgnoreShort turns a short file into a count: a file of 5 bytes gives 5, not 9, and the result
  // is -1. A full read gives head[8], 0 to 255, which can't be mistaken for -1.
  const int32_t read = file.ReadAt(0, head, int32_t(sizeof head), true);
  file.CloseFile();
  return read == int32_t(sizeof head) ? head[8] : -1;
}

}  // namespace kolvex
