// The result of a SELECT: the cursor and table a canned result is written into (a
// temporary table in the session's private directory, or the INTO table), its columns,
// hidden work columns and indexes, and the computed-field mapping of a live result.
#include <algorithm>

#include "engine/core/data_types.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/index_page_format.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_swap.h"
#include "engine/expr/expr_hooks.h"
#include "engine/expr/expr_tree.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// Text cut to at most Count bytes on a character boundary.
std::string CutBytes(const std::string& Text, size_t Count) {
  if (Text.size() <= Count) return Text;
  size_t end = Count;
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

std::string WithoutExtension(const std::string& Name) {
  const std::string ext = GetExprDataExtension();
  if (!ext.empty() && Name.size() > ext.size() &&
      SameTextIgnoringCase(Name.substr(Name.size() - ext.size()), ext))
    return Name.substr(0, Name.size() - ext.size());
  return Name;
}

}  // namespace

void TKOLVEXQueryManager::CreateResultCursor() {
  TKOLVEXSessionManager* session = SessionManager();
  TKOLVEXDatabaseManager* own = DatabaseManager();
  std::string name = FResultTableName;
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string tableName;
  // On a database server a result table (and the table of a definition or maintenance
  // statement) goes only into a server database the user reaches, with the right the
  // statement needs: never into a folder of the server's disks the name spells.
  const bool server = session->IsServer();
  TDatabaseRight right = drRead;
  const bool checked = QueryTypeRight(FQueryType, right);
  auto openOnServer = [&](const std::string& DatabaseName, const std::string& Directory) {
    FResultDatabaseManager = OpenServerDatabase(DatabaseName, Directory, false, checked ? &right : nullptr);
  };
  if (name.empty()) {
    const std::string dir = session->GetPrivateDirectory();
    FResultDatabaseManager = session->OpenDatabase(dir, dir, false, false, false);
    tableName = WithoutExtension(FResultDatabaseManager->GetTempTableName());
  } else if (name.find('/') != std::string::npos) {
    std::string dir = name.substr(0, name.rfind('/'));
    if (server) {
      while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
      while (!dir.empty() && dir.back() == '/') dir.pop_back();
      openOnServer(dir, std::string());
    } else {
      FResultDatabaseManager = IsMemoryDatabase(dir)
                                   ? OpenMemoryDatabase(false)
                                   : session->OpenDatabase(dir, dir, false, false, false);
    }
    tableName = WithoutExtension(name.substr(name.rfind('/') + 1));
  } else {
    if (server)
      openOnServer(own->InMemory() ? std::string(MEMORY_DATABASE_NAME) : own->FName, own->GetDirectory());
    else
      FResultDatabaseManager = own->InMemory()
                                   ? OpenMemoryDatabase(false)
                                   : session->OpenDatabase(own->FName, own->GetDirectory(), false,
                                                           false, false);
    tableName = WithoutExtension(name);
  }
  FIntoTableName = FQueryType == qtSelect && !name.empty() ? tableName : std::string();
  FOwnedResultCursor = std::make_unique<TKOLVEXCursor>(FResultDatabaseManager, false);
  FResultCursor = FOwnedResultCursor.get();
  FResultCursor->SetTableName(tableName);
  if (name.empty()) FResultCursor->SetErrorTableName("query (" + tableName + ")");
}

void TKOLVEXQueryManager::CheckIntoRights(const std::string& TableName) {
  // Reading is what a SELECT asks, but one with INTO makes a table, and replaces the one
  // of that name: a user who may only read must not create or drop a table this way.
  // Replacing is dropping and creating, so it takes both rights.
  // A refusal leaves the database with the query, which closes it.
  TKOLVEXSessionManager* session = SessionManager();
  auto check = [&](TDatabaseRight Right) { session->DoCheckRights(FResultDatabaseManager, uint8_t(Right)); };
  check(drCreate);
  if (FResultDatabaseManager->TableExists(TableName, false, false)) check(drDrop);
}

TKOLVEXDatabaseManager* TKOLVEXQueryManager::OpenMemoryDatabase(bool KeepTablesOpen) {
  TKOLVEXSessionManager* session = SessionManager();
  // A server keeps the in-memory tables of each client process under a path of its own:
  // any other path would be another, empty database without rights.
  std::string path;
  session->DoGetPath(MEMORY_DATABASE_NAME, path);
  TKOLVEXDatabaseManager* database =
      session->OpenDatabase(MEMORY_DATABASE_NAME, path, KeepTablesOpen, false, false);
  int32_t rights = database->FServerRights;
  session->DoGetRights(MEMORY_DATABASE_NAME, rights);
  database->FServerRights = rights;
  return database;
}

TKOLVEXDatabaseManager* TKOLVEXQueryManager::OpenServerDatabase(const std::string& DatabaseName,
                                                                 const std::string& Directory,
                                                                 bool KeepTablesOpen,
                                                                 const TDatabaseRight* Right) {
  TKOLVEXSessionManager* session = SessionManager();
  TKOLVEXDatabaseManager* database = nullptr;
  if (IsMemoryDatabase(DatabaseName)) {
    database = OpenMemoryDatabase(KeepTablesOpen);
  } else {
    std::string path = Directory;
    if (path.empty()) session->DoGetPath(DatabaseName, path);
    database = session->OpenDatabase(DatabaseName, path, KeepTablesOpen, false, true);
    int32_t rights = 0;
    session->DoGetRights(DatabaseName, rights);
    database->FServerRights = rights;
  }
  try {
    if (Right != nullptr) session->DoCheckRights(database, uint8_t(*Right));
  } catch (...) {
    try {
      session->CloseDatabase(database, false);
    } catch (...) {
      // The refusal is the error to report.
    }
    throw;
  }
  return database;
}

TKOLVEXFieldDefinition TKOLVEXQueryManager::ResultFieldDefinition(
    const TKOLVEXResultField& Field) const {
  TKOLVEXFieldDefinition d;
  const bool plain = !Field.FIsExpression && Field.FCalculationType == rcNone &&
                     Field.FSourceTable != nullptr && Field.FSourceTable->FCursor != nullptr;
  if (plain) {
    d = *Field.FSourceTable->FCursor->GetPhysicalFieldDefinitionByPos(Field.FFieldNum);
  } else {
    d.DataType = Field.FResultDataType;
    d.SubType = Field.FResultSubType;
    if (d.DataType == dtString)
      d.Length = uint16_t(std::max<int32_t>(Field.FResultDataSize - 1, 1));
    else if (d.DataType == dtBytes || d.DataType == dtVarBytes)
      d.Length = Field.FResultDataSize;
    if (d.DataType == dtBCD) d.Decimals = Field.FResultDataDecimals;
    if (d.DataType == dtUnknown) {
      // A column whose type only a parameter would tell: kept as text.
      d.DataType = dtString;
      d.Length = 512;
    }
    SetFieldDataSize(d);
  }
  d.FieldNum = Field.FResultNum;
  d.FieldName = CutBytes(Field.FResultName, kMaxQueryNameLength);
  d.Description.clear();
  d.ExpressionField = false;
  d.ExpressionTokens = nullptr;
  d.CharCase = ccNormal;
  d.Required = false;
  d.Minimum.clear();
  d.Maximum.clear();
  d.Default.clear();
  d.Compression = 0;
  d.Hidden = Field.FIsHidden;
  d.FieldOrigin.clear();
  d.FieldDatabaseOrigin.clear();
  d.OriginFieldNum = 0;
  if (!Field.FIsExpression && Field.FSourceTable != nullptr) {
    // Whole, as the cursor keeps a table's origins; the client's 768-byte form cuts them.
    d.FieldOrigin = Field.FSourceTable->FTableName + "." + Field.FFieldName;
    d.FieldDatabaseOrigin = Field.FSourceTable->FDatabaseName;
  }
  return d;
}

void TKOLVEXQueryManager::CreateResultTable() {
  std::vector<TKOLVEXFieldDefinition> fields;
  std::vector<TKOLVEXIndexDefinition> indexes(32);
  uint8_t indexCount = 0;
  if (FIdentityOnly) {
    TKOLVEXFieldDefinition d;
    d.FieldNum = 1;
    d.FieldName = "Identity";
    d.DataType = dtInteger;
    SetFieldDataSize(d);
    fields.push_back(d);
  } else {
    for (const auto& field : FResultFields) {
      fields.push_back(ResultFieldDefinition(*field));
      if (field->FSourceTable != nullptr && field->FSourceTable->FCursor != nullptr)
        FBlobBlockSize = std::max(FBlobBlockSize, field->FSourceTable->FCursor->BlobBlockSize());
    }
    auto workColumn = [&](const std::string& Name, uint8_t Type) {
      TKOLVEXFieldDefinition d;
      d.FieldNum = uint16_t(fields.size() + 1);
      d.FieldName = Name + std::to_string(d.FieldNum);
      d.DataType = Type;
      d.Hidden = true;
      SetFieldDataSize(d);
      fields.push_back(d);
      return d.FieldNum;
    };
    for (const auto& field : FResultFields) {
      if (field->FCalculationType == rcAvg) {
        field->FCountNum = workColumn("Sys__Avg__Count", dtInteger);
      } else if (field->FCalculationType == rcStdDev) {
        field->FCountNum = workColumn("Sys__StdDev__Count", dtInteger);
        field->FSumNum = workColumn("Sys__StdDev__Sum", dtFloat);
      }
    }
    for (const auto& merge : FMergeQueries)
      if (merge->FMergeType == mtIntersect || merge->FMergeType == mtIntersectAll) {
        workColumn("Sys__Intersect__Mark", dtBoolean);
        break;
      }
    // The primary index: the ORDER BY items, or the driver table's primary key as far
    // as the result shows it; the RecordID last keeps equal keys apart.
    TKOLVEXIndexDefinition& primary = indexes[0];
    primary.KeyUnique = true;
    primary.KeyCompressionType = icFull;
    size_t count = 0;
    if (FOrderedResult) {
      bool allDescending = true;
      for (const auto& item : FOrderByFields) {
        primary.KeyFields[count] = item->FFieldNum;
        primary.KeyDescendingFields[count] = item->FDescending;
        allDescending = allDescending && item->FDescending;
        ++count;
      }
      primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
      primary.KeyDescending = allDescending;
    } else if (TKOLVEXSourceTable* driver = MasterSourceTable()) {
      const TKOLVEXIndexDefinition& source = driver->FCursor->GetIndexDefinition(0);
      for (int32_t k = 0; k < source.KeyFieldCount && count < 127; ++k)
        for (const auto& field : FResultFields)
          if (field->FSourceTable == driver && !field->FIsExpression &&
              field->FCalculationType == rcNone && field->FFieldNum == source.KeyFields[size_t(k)] &&
              field->FResultDataType != dtBlob && count < 127) {
            primary.KeyDescendingFields[count] = source.KeyDescendingFields[size_t(k)];
            primary.KeyFields[count++] = field->FResultNum;
          }
    }
    primary.KeyFields[count] = RecordIDFieldNum;
    if (FGroupedResult && !FSingleRowResult) {
      TKOLVEXIndexDefinition& group = indexes[1];
      group.IndexName = "GroupBy";
      group.KeyCompressionType = icFull;
      size_t n = 0;
      for (const auto& item : FGroupByFields) group.KeyFields[n++] = item->FFieldNum;
      indexCount = 1;
      if (!FOrderedResult) {
        primary = group;
        primary.KeyUnique = true;
        primary.KeyFields[n] = RecordIDFieldNum;
      }
    } else if (FDistinctResult) {
      TKOLVEXIndexDefinition& distinct = indexes[1];
      distinct.IndexName = "Distinct";
      distinct.KeyCompressionType = icDuplicateByte;
      distinct.KeyFields[0] = RecordHashFieldNum;
      indexCount = 1;
    }
  }
  TKOLVEXCursor& cursor = *FResultCursor;
  const bool into = !FIntoTableName.empty();
  if (into) BeginIntoTable();
  cursor.SetExclusive(true);
  cursor.SetTemporary(FResultTableName.empty());
  cursor.SetResultSet(true);
  // The rows of a temporary result are read by their fields; their hashes are worked out
  // only where read (a result kept as a table has them all, and the merge of a UNION,
  // INTERSECT or EXCEPT looks its rows up by them).
  cursor.SetDeferRecordHashes(FResultTableName.empty() && FMergeQueries.empty());
  cursor.SetSuppressTriggers(true);
  TKOLVEXSessionManager* session = SessionManager();
  const bool addPassword = FEncrypted && session->GetDataPassword(FEncryptionPassword) == nullptr;
  if (addPassword) session->AddPassword(FEncryptionPassword);
  try {
    const int32_t pageSize = TKOLVEXCursor::GetMaxPageSize(uint16_t(fields.size()), fields.data(),
                                                           indexes.data(), indexCount);
    cursor.Structure().CreateTable(
        FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword,
        FDescription, pageSize, FBlobBlockSize, 0, nullptr, {}, {}, false,
        uint16_t(fields.size()), fields.data(), indexCount, indexes.data(), true);
  } catch (...) {
    if (addPassword) session->DeletePassword(FEncryptionPassword);
    if (into) AbandonIntoTable();
    throw;
  }
  if (addPassword) session->DeletePassword(FEncryptionPassword);
}

void TKOLVEXQueryManager::BeginIntoTable() {
  TKOLVEXCursor& cursor = *FResultCursor;
  // A run after a completed one reads the INTO table itself until it builds anew.
  if (cursor.IsOpen()) cursor.CloseCursor(false);
  cursor.SetTableName(FIntoTableName);
  // Every run replaces the table: its rights are the ones held now.
  CheckIntoRights(FIntoTableName);
  // The table is this statement's from here to the swap, as dropping it would make it:
  // one in use elsewhere (the table the statement reads among them) is refused now, and
  // none opens it meanwhile.
  try {
    FIntoReplacement = std::make_unique<TKOLVEXTableReplacement>(cursor);
  } catch (...) {
    AbandonIntoTable();
    throw;
  }
}

void TKOLVEXQueryManager::PutIntoTableInPlace() {
  TKOLVEXCursor& cursor = *FResultCursor;
  // The replacing is done now, with the rights held now: a statement prepared while the
  // user could drop the table may run after that right went.
  CheckIntoRights(FIntoTableName);
  FIntoReplacement->Complete(false);
  FIntoReplacement.reset();
  // An encrypted table opens with the password it was made with, lent for the open only.
  TKOLVEXSessionManager* session = SessionManager();
  const bool addPassword = FEncrypted && session->GetDataPassword(FEncryptionPassword) == nullptr;
  if (addPassword) session->AddPassword(FEncryptionPassword);
  try {
    cursor.OpenCursor();
  } catch (...) {
    if (addPassword) session->DeletePassword(FEncryptionPassword);
    throw;
  }
  if (addPassword) session->DeletePassword(FEncryptionPassword);
}

void TKOLVEXQueryManager::AbandonIntoTable() noexcept {
  // The build goes with its intent; the INTO table is as it was and free again.
  FIntoReplacement.reset();
  FIntoBuildNeeded = true;
}

void TKOLVEXQueryManager::EmptyResultTable() {
  TKOLVEXCursor& result = *FResultCursor;
  // Truncating costs the same few system calls and header writes whatever the table
  // holds; the handful of rows a re-executed detail query leaves are cheaper put back on
  // the free chains in place, where the next run takes their slots and pages again. A
  // row's BLOBs are released only by a real emptying (the result's triggers are off), and
  // a file whose slots grew beyond a few rows' worth is cut back by one.
  constexpr int32_t kInPlaceRowsLimit = 64;
  const int32_t rows = result.IsRemote() ? -1 : result.TotalRecordCount();
  if (rows < 0 || rows > kInPlaceRowsLimit || !result.Temporary() ||
      result.PhysicalRecordsUsed() > 2 * kInPlaceRowsLimit) {
    result.Structure().EmptyTable();
    return;
  }
  // As for the rows the run appends: the table is this statement's alone, so the emptying
  // need not reach the disk; a failure fails the statement.
  struct TDeferredFlush {
    TKOLVEXCursor& Cursor;
    explicit TDeferredFlush(TKOLVEXCursor& C) : Cursor(C) { Cursor.SetDeferWriteFlush(true); }
    ~TDeferredFlush() { Cursor.SetDeferWriteFlush(false); }
  } deferred(result);
  if (!result.EmptyOwnResultTable()) result.Structure().EmptyTable();
}

void TKOLVEXQueryManager::MapLiveResultFields() {
  TKOLVEXCursor& cursor = *MasterSourceTable()->FCursor;
  std::vector<TKOLVEXFieldDefinition> mapped;
  FLiveFieldTrees.clear();
  for (const auto& field : FResultFields) {
    TKOLVEXFieldDefinition d;
    if (field->FIsExpression) {
      d = ResultFieldDefinition(*field);
      // The cursor evaluates its own copy: columns read its physical record.
      TKOLVEXExprTree tree(ExpressionCopy(field->FExpressionTokens.get()));
      d.ExpressionField = true;
      d.ExpressionTokens = tree.get();
      FLiveFieldTrees.push_back(std::move(tree));
      d.FieldOrigin.clear();
      d.FieldDatabaseOrigin.clear();
    } else {
      d = *cursor.GetPhysicalFieldDefinitionByPos(field->FFieldNum);
      d.FieldOrigin = MasterSourceTable()->FTableName + "." + d.FieldName;
      d.OriginFieldNum = d.FieldNum;
      d.FieldDatabaseOrigin = MasterSourceTable()->FDatabaseName;
      d.FieldName = CutBytes(field->FResultName, kMaxQueryNameLength);
    }
    d.FieldNum = field->FResultNum;
    mapped.push_back(d);
  }
  cursor.SetFieldMapping(uint16_t(mapped.size()), mapped.data());
}

}  // namespace kolvex
