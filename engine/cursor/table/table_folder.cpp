// The table folder of a cursor's database: its tables created, deleted, renamed, found
// and named, through the engine database manager when there is one.
#include "engine/cursor/table/table_folder.h"

#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/database_manager_link.h"

namespace kolvex {

namespace {

// Carries out table operations for a cursor's database by one of two routes, chosen once in the
// constructor. When the database is a link to an engine database manager, calls are forwarded to
// that manager. Otherwise each create, delete or rename builds a table manager on the stack for
// the owner, uses it and drops it. File names are built from the directory, a cleaned base name
// and an extension, and are looked up in the file registry with the in-memory flag.
std::string BaseName(const std::string& TableName) {
  return CutName(ExtractBaseFileName(TrimName(TableName), GetEngineManager()->Settings().DataExtension));
}

}  // namespace

// The link is tried first, so a database that is both a link and an owner goes through the engine.
// If neither cast succeeds, FOwner is null.
TKOLVEXTableFolder::TKOLVEXTableFolder(TKOLVEXCursorDatabase* Database) : FDatabase(Database) {
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Database))
    FEngine = &link->Database();
  else
    FOwner = dynamic_cast<TKOLVEXTableManagerOwner*>(Database);
}

std::string TKOLVEXTableFolder::Directory() const { return FDatabase->GetDirectory(); }

// With neither an engine nor an owner the answer is false, and lookups go to files on disk.
bool TKOLVEXTableFolder::InMemory() const {
  if (FEngine != nullptr) return FEngine->InMemory();
  return FOwner != nullptr && FOwner->InMemory();
}

// The table name goes through BaseName first, so Extension is added to the trimmed base name and
// not to the caller's raw text.
std::string TKOLVEXTableFolder::FileName(const std::string& TableName,
                                         const std::string& Extension) const {
  return Directory() + BaseName(TableName) + Extension;
}

bool TKOLVEXTableFolder::TableExists(const std::string& TableName) const {
  if (FEngine != nullptr) return FEngine->TableExists(TableName, false, false);
  return GetFileRegistry()->FileExists(FileName(TableName, GetEngineManager()->Settings().DataExtension),
                                       InMemory(), false);
}

// A non-null result comes only from a temporary table made through the engine, which is handed
// back still open. Null is the normal result in the other cases and does not signal failure, so
// callers must not test it as an error.
TKOLVEXTableManager* TKOLVEXTableFolder::CreateTable(const std::string& TableName,
                                                     bool Temporary,
                                                     const TKOLVEXTableDefinition& Definition) const {
  if (FEngine != nullptr) {
    TKOLVEXTableManager* table = FEngine->CreateTable(TableName, Temporary, Definition);
    if (Temporary) return table;
    FEngine->CloseTable(table, false, false, false, false);
    return nullptr;
  }
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  // Both flags are set before CreateTable so that they already hold while the files are being
  // made.
  table.FExclusive = true;
  table.FTemporary = Temporary;
  table.CreateTable(Definition);
  table.CloseTable(false, false);
  return nullptr;
}

void TKOLVEXTableFolder::DeleteTable(const std::string& TableName) const {
  if (FEngine != nullptr) {
    FEngine->DeleteTable(TableName);
    return;
  }
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  table.DeleteTable();
}

void TKOLVEXTableFolder::RenameTable(const std::string& TableName, const std::string& NewTableName,
                                     bool BackupExtensions) const {
  if (FEngine != nullptr) {
    FEngine->RenameTable(TableName, nullptr, NewTableName, BackupExtensions);
    return;
  }
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  // The same owner is passed as the target, so the table keeps its database and only its name
  // changes.
  table.RenameTable(FOwner, NewTableName, BackupExtensions);
}

std::string TKOLVEXTableFolder::TempTableName() const {
  const TKOLVEXEngineManager& e = *GetEngineManager();
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  // The remainder keeps the process part to five digits at most: process 1234567 gives "_34567_",
  // and the first names tried are "_34567_0" and "_34567_1".
  const std::string prefix = "_" + std::to_string(OSProcessID() % 100000) + "_";
  for (uint32_t counter = 0;; ++counter) {
    const std::string name = prefix + std::to_string(counter);
    bool used = FEngine != nullptr && FEngine->FindTableManager(name) != nullptr;
    // One leftover file is enough to reject a name, backups included, so a new temporary table
    // does not meet old files. Once used is true, the short circuit skips the remaining registry
    // lookups.
    for (const std::string* extension :
         {&e.Settings().DataExtension, &e.Settings().IndexExtension, &e.Settings().BlobExtension, &e.Settings().DataBackupExtension,
          &e.Settings().IndexBackupExtension, &e.Settings().BlobBackupExtension})
      used = used || registry.FileExists(FileName(name, *extension), InMemory(), false);
    if (!used) return name;
  }
}

}  // namespace kolvex
