// Copies of a table's data and BLOB files beside them (".dsv", ".bsv"), put back when an
// index build fails after it removed records.
#include "engine/cursor/table/saved_table_files.h"

#include <string>

#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"

namespace kolvex {

namespace {

// Extensions of the data and BLOB file copies taken while violating records are removed.
inline constexpr const char* SavedDataExtension = ".dsv";
inline constexpr const char* SavedBlobExtension = ".bsv";

}  // namespace

TKOLVEXSavedTableFiles::TKOLVEXSavedTableFiles(TKOLVEXTableManager& Table) : FTable(Table) {
  const std::string base = Table.FDatabaseManager->GetDirectory() + Table.FTableName;
  FDataName = base + SavedDataExtension;
  FBlobName = base + SavedBlobExtension;
  FInMemory = Table.FDatabaseManager->InMemory();
}

void TKOLVEXSavedTableFiles::Take() {
  // Nothing is forced: the copies are the files exactly as they are on disk.
  FTable.FlushBuffers(false, false, false, false, false);
  FTaken = true;
  FTable.DataFile().CopyToFile(FDataName, 0, nullptr, nullptr, 0);
  if (FTable.HasBlobFields()) FTable.BlobFile().CopyToFile(FBlobName, 0, nullptr, nullptr, 0);
}

void TKOLVEXSavedTableFiles::PutBack() {
  if (!FTaken) return;
  FTable.DataFile().CopyFromFile(FDataName, nullptr, nullptr, 0);
  if (FTable.HasBlobFields()) FTable.BlobFile().CopyFromFile(FBlobName, nullptr, nullptr, 0);
  Discard();
}

void TKOLVEXSavedTableFiles::Discard() noexcept {
  if (!FTaken) return;
  FTaken = false;
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  for (const std::string& name : {FDataName, FBlobName}) {
    try {
      if (registry.FileExists(name, FInMemory, false)) registry.DeleteFile(name, FInMemory);
    } catch (...) {
      // A copy left behind is harmless; the table itself is whole.
    }
  }
}

}  // namespace kolvex
