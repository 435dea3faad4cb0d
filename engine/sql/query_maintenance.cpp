// The single-table maintenance statements: EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY,
// REPAIR, UPGRADE, DROP and RENAME TABLE. Each works on the statement's result cursor,
// named after the table, and leaves the table closed again; the cursor's progress, stepped
// progress and log reach the statement handle's callbacks.
#include <string>
#include <vector>

#include "engine/core/remote/user_file_path.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "platform/rtl/strings.h"

namespace kolvex {

namespace {

// Opens the cursor for the span of one operation: closed again however the scope ends.
class TOpenScope {
 public:
  explicit TOpenScope(TKOLVEXCursor& Cursor) : FCursor(Cursor) { FCursor.OpenCursor(); }
  ~TOpenScope() {
    try {
      if (FCursor.IsOpen()) FCursor.CloseCursor(false);
    } catch (...) {
    }
  }
  TOpenScope(const TOpenScope&) = delete;
  TOpenScope& operator=(const TOpenScope&) = delete;

 private:
  TKOLVEXCursor& FCursor;
};

}  // namespace

void TKOLVEXQueryManager::PrepareMaintenance() {
  // On a database server the table's database comes with the right the statement needs
  // checked.
  CreateResultCursor();
}

std::string TKOLVEXQueryManager::TransferFileName() {
  TKOLVEXSessionManager* session = SessionManager();
  if (session == nullptr || !session->IsServer()) return FResultFile;
  // A remote user names a file on the server's disks: the same check as the server's own
  // export, import and backup requests, so that no file elsewhere is read or written and
  // no table's files are taken for text.
  TKOLVEXDatabaseManager* database = DatabaseManager();
  const TUserFilePath file =
      ResolveUserFile(session->EngineManager()->Settings(), database->GetDirectory(), FResultFile,
                      rtl::SameText(database->Name(), "Memory"));
  if (file.Refusal == TUserFileRefusal::OutsideFolder)
    ExecuteError("The file " + FResultFile + " is not inside the folder of the " +
                 database->ProperDatabaseName() + " database");
  if (file.Refusal == TUserFileRefusal::EngineFile)
    ExecuteError("The file " + FResultFile + " is one of the " + database->ProperDatabaseName() +
                 " database's own table, backup or lock files");
  return file.Path;
}

void TKOLVEXQueryManager::ExecuteMaintenance() {
  FRowsAffected = 0;
  TKOLVEXCursor& cursor = *FResultCursor;
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  const bool transfer = FQueryType == qtExportTable || FQueryType == qtImportTable;
  cursor.SetExclusive(transfer ? FResultExclusive : true);
  if (FOnlyIfExists && !FResultDatabaseManager->TableExists(cursor.TableName(), false, false)) return;
  switch (FQueryType) {
    case qtEmptyTable: {
      TOpenScope open(cursor);
      const int32_t count = cursor.RecordCount();
      cursor.Structure().EmptyTable();
      FRowsAffected = count;
      break;
    }
    case qtOptimizeTable:
      cursor.SetProgressCallback(this, &ForwardProgress);
      // The cursor reports the copy's progress only when asked to; it is asked whenever
      // the statement's caller listens.
      FRowsAffected = cursor.Structure().OptimizeTable(
          FResultIndexName, FNoBackups, FStatementManager->FProgressCallback != nullptr);
      break;
    case qtExportTable:
    case qtImportTable: {
      const std::string file = TransferFileName();
      cursor.SetProgressCallback(this, &ForwardProgress);
      TOpenScope open(cursor);
      // The field list holds copies of the definitions, in the order of COLUMNS or of
      // the table; without COLUMNS the names stand in FFields while the statement runs.
      const bool ownNames = FFields == nullptr;
      struct TRestoreNames {
        std::unique_ptr<std::vector<std::string>>& Names;
        bool Own;
        ~TRestoreNames() {
          if (Own) Names.reset();
        }
      } restore{FFields, ownNames};
      std::vector<TKOLVEXFieldDefinition> copies;
      if (ownNames) {
        FFields = std::make_unique<std::vector<std::string>>();
        for (int32_t n = 1; n <= cursor.FieldCount(); ++n)
          FFields->push_back(cursor.GetFieldDefinitionByPos(n)->FieldName);
      }
      if (FFields->size() > size_t(kMaxQueryColumns))
        ExecuteError("Maximum number of columns (" + std::to_string(kMaxQueryColumns) +
                     ") exceeded");
      copies.reserve(FFields->size());
      for (const std::string& name : *FFields) copies.push_back(*cursor.GetFieldDefinitionByName(name));
      TKOLVEXTextColumns columns;
      if (!(FQueryType == qtImportTable && FHeaders))
        for (const TKOLVEXFieldDefinition& copy : copies) columns.push_back(&copy);
      if (FQueryType == qtExportTable)
        FRowsAffected = cursor.BulkData().ExportTable(file, FDelimiter, columns, FDateFormat,
                                                      FTimeFormat, FDecSeparator, FHeaders, false);
      else
        FRowsAffected = cursor.BulkData().ImportTable(file, FDelimiter, columns, FDateFormat,
                                                      FTimeFormat, FDecSeparator, FHeaders, false);
      break;
    }
    case qtVerifyTable:
    case qtRepairTable:
      cursor.SetSteppedProgressCallback(this, &ForwardSteppedProgress);
      cursor.SetLogCallback(this, &ForwardLog);
      if (FQueryType == qtVerifyTable)
        cursor.Structure().RepairTable(true, false, false, false, false, false);
      else
        cursor.Structure().RepairTable(false, false, false, false, FForceIndexRebuild, false);
      break;
    case qtUpgradeTable:
      cursor.SetSteppedProgressCallback(this, &ForwardSteppedProgress);
      cursor.SetLogCallback(this, &ForwardLog);
      cursor.Structure().UpgradeTable(false, false);
      break;
    case qtDropTable:
      cursor.Structure().DeleteTable();
      break;
    case qtRenameTable:
      cursor.Structure().RenameTable(FNewResultTableName);
      break;
    default:
      break;
  }
}

}  // namespace kolvex
