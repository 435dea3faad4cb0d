// TKOLVEXTableFolder is the cursor's view of the folder its database keeps tables in:
// creating, deleting, renaming, finding and naming tables, through the engine database
// manager when the cursor has one (so that its shared table managers stay right) and
// through a table manager of its own otherwise.
#pragma once

#include <string>

namespace kolvex {

class TKOLVEXCursorDatabase;
class TKOLVEXDatabaseManager;
class TKOLVEXTableManagerOwner;
class TKOLVEXTableManager;
struct TKOLVEXTableDefinition;

class TKOLVEXTableFolder {
 public:
  // Database must be an engine database link or a table-manager owner (a test database).
  explicit TKOLVEXTableFolder(TKOLVEXCursorDatabase* Database);

  // The folder with a trailing "/" (may be empty for the in-memory database).
  std::string Directory() const;
  bool InMemory() const;
  // The engine database manager behind the cursor's database, or null.
  TKOLVEXDatabaseManager* EngineDatabase() const { return FEngine; }

  // The table's data file exists (or it is open in the database).
  bool TableExists(const std::string& TableName) const;
  // Creates the three files (a failure removes what it made) and leaves them closed. A
  // temporary table's files vanish when they close, so in an engine database it stays
  // open, held by its creation, and is returned for a cursor to take over (OpenCursor
  // with InitializeOnly).
  TKOLVEXTableManager* CreateTable(const std::string& TableName, bool Temporary,
                                   const TKOLVEXTableDefinition& Definition) const;
  void DeleteTable(const std::string& TableName) const;
  // Renames the table's files in this folder (BackupExtensions: to the backup names).
  void RenameTable(const std::string& TableName, const std::string& NewTableName,
                   bool BackupExtensions) const;
  // A table name none of whose files exists in the folder.
  std::string TempTableName() const;
  // File names of a table in this folder: the live file of an extension.
  std::string FileName(const std::string& TableName, const std::string& Extension) const;

 private:
  TKOLVEXCursorDatabase* FDatabase;
  TKOLVEXDatabaseManager* FEngine = nullptr;
  TKOLVEXTableManagerOwner* FOwner = nullptr;
};

}  // namespace kolvex
