// Source tables as the parser names them: releasing what they opened and resolving a
// written table name into database and table.
#include "engine/sql/source_table.h"

#include "engine/core/database_manager.h"
#include "engine/core/names.h"
#include "engine/core/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_tree.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

namespace {

// Value without the data extension at its end (compared ignoring case).
std::string WithoutDataExtension(const std::string& Value) {
  const std::string ext = GetExprDataExtension();
  if (!ext.empty() && Value.size() > ext.size() &&
      SameTextIgnoringCase(Value.substr(Value.size() - ext.size()), ext))
    return Value.substr(0, Value.size() - ext.size());
  return Value;
}

}  // namespace

TKOLVEXSourceTable::~TKOLVEXSourceTable() {
  ExpressionFree(FJoinScanTokens);
  if (FCursor != nullptr) {
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
    }
    delete FCursor;
    FCursor = nullptr;
  }
  if (FDatabaseManager != nullptr && FQueryManager != nullptr &&
      FQueryManager->SessionManager() != nullptr) {
    try {
      FQueryManager->SessionManager()->CloseDatabase(FDatabaseManager, false);
    } catch (...) {
    }
  }
}

void TKOLVEXSourceTable::SetTableName(const std::string& Value) {
  if (FCursor != nullptr || Value == FTableName) return;
  std::string name = Value;
  for (char& c : name)
    if (c == '\\') c = '/';
  TKOLVEXDatabaseManager* db = FQueryManager != nullptr ? FQueryManager->DatabaseManager() : nullptr;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // A path: its directory names the database, its file name the table.
    FTableName = WithoutDataExtension(name.substr(slash + 1));
    std::string dir = name.substr(0, slash);
    if (db != nullptr && db->IsRemote()) {
      while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
      FDatabaseName = dir;
    } else if (IsMemoryDatabase(dir)) {
      FDatabaseName = MEMORY_DATABASE_NAME;
    } else {
      FDatabaseName = dir;
    }
  } else {
    FTableName = WithoutDataExtension(name);
    if (db == nullptr)
      FDatabaseName.clear();
    else if (db->IsRemote())
      FDatabaseName = db->FName;
    else if (db->InMemory())
      FDatabaseName = MEMORY_DATABASE_NAME;
    else
      FDatabaseName = db->GetDirectory();
  }
  if (FAliasName.empty()) FAliasName = FTableName;
}

void TKOLVEXSourceTable::SetAliasName(const std::string& Value) {
  if (FCursor != nullptr || Value == FAliasName) return;
  FAliasName = Value;
}

TKOLVEXJoinExpression::~TKOLVEXJoinExpression() { ExpressionFree(FJoinTokens); }

}  // namespace kolvex
