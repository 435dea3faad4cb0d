// CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP INDEX: the parsed column and key items
// turned into the engine's field and index definitions at preparation, and the cursor's
// table maintenance run with them at execution.
//
// Definition tables of a prepared statement:
//   FFieldDefinitions[i]   field at position i + 1 (at most 1024)
//   FIndexDefinitions[p]   p = 0 primary, 1..FIndexCount secondary, 31 full text
// Every count is checked against these limits before a definition is written, so a
// statement with too many columns or keys is refused before any file is touched.
#include <algorithm>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_token.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// Text cut to at most Count bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& Text, size_t Count) {
  if (Text.size() <= Count) return Text;
  size_t end = Count;
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

// Secondary positions 1..30 follow the primary index: 31 key items at most.
constexpr size_t kMaxKeyItems = size_t(MaxSecondaryIndexes) + 1;

// The callbacks of a maintenance cursor pointed at the statement's for one operation. A
// forwarding callback is installed only where the statement has one of its own: the
// cursor takes an installed data-lost callback as somebody who may let records go, and
// with nobody behind it the forwarding would answer "continue" and lose them silently.
class TForwardedCallbacks {
 public:
  TForwardedCallbacks(TKOLVEXCursor& Cursor, TKOLVEXQueryManager* Query,
                      const TKOLVEXStatementManager& Statement)
      : FCursor(Cursor) {
    FProgress = Statement.FProgressCallback != nullptr;
    FDataLost = Statement.FDataLostCallback != nullptr;
    if (FProgress) Cursor.SetProgressCallback(Query, &TKOLVEXQueryManager::ForwardProgress);
    if (FDataLost) Cursor.SetDataLostCallback(Query, &TKOLVEXQueryManager::ForwardDataLost);
  }
  ~TForwardedCallbacks() {
    FCursor.SetProgressCallback(nullptr, nullptr);
    FCursor.SetDataLostCallback(nullptr, nullptr);
  }
  TForwardedCallbacks(const TForwardedCallbacks&) = delete;
  TForwardedCallbacks& operator=(const TForwardedCallbacks&) = delete;

  bool FProgress = false, FDataLost = false;

 private:
  TKOLVEXCursor& FCursor;
};

// Closes the cursor when the scope ends, also after an error.
class TCursorCloser {
 public:
  explicit TCursorCloser(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  ~TCursorCloser() {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
    }
  }
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;

 private:
  TKOLVEXCursor& FCursor;
};

// The definition a written column gives: its type with length or scale, name,
// description, flags and value texts.
void ApplyColumnType(TKOLVEXFieldDefinition& D, const TKOLVEXCreateField& F) {
  D.DataType = F.FDataType;
  D.SubType = F.FSubType;
  switch (F.FDataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
      D.Length = F.FLength;
      break;
    case dtBCD:
      D.Decimals = F.FDecimals;
      break;
    default:
      break;
  }
}

TKOLVEXFieldDefinition NewFieldDefinition(const TKOLVEXCreateField& F, uint16_t Number) {
  TKOLVEXFieldDefinition d;
  d.FieldNum = Number;
  d.FieldName = CutUtf8(F.FFieldName, FieldNameMaxLength);
  d.Description = CutUtf8(F.FDescription, FieldDescriptionMaxLength);
  ApplyColumnType(d, F);
  d.Required = F.FRequired;
  d.CharCase = F.FCharCase;
  d.Default = CutUtf8(F.FDefaultValue, FieldValueTextMaxLength);
  d.Minimum = CutUtf8(F.FMinimumValue, FieldValueTextMaxLength);
  d.Maximum = CutUtf8(F.FMaximumValue, FieldValueTextMaxLength);
  d.Compression = F.FCompression;
  d.ExpressionField = false;
  return d;
}

// Where a column of the list is, by name without regard to case; -1 when missing.
int32_t FindColumn(const std::vector<TKOLVEXFieldDefinition>& Fields, const std::string& Name) {
  const std::string wanted = CutUtf8(Name, FieldNameMaxLength);
  for (size_t i = 0; i < Fields.size(); ++i)
    if (SameTextIgnoreCase(Fields[i].FieldName, wanted)) return int32_t(i);
  return -1;
}

}  // namespace

bool TKOLVEXQueryManager::IsDefinitionStatement(uint8_t Kind) {
  return Kind == qtCreateTable || Kind == qtCreateIndex || Kind == qtAlterTable ||
         Kind == qtDropIndex;
}

[[noreturn]] void TKOLVEXQueryManager::DefinitionLimitError(uint16_t Code, int32_t Line,
                                                            int32_t Column) {
  ErrorContext context;
  context.DatabaseName = FStatementManager->ProperDatabaseName();
  context.TableName = FResultCursor != nullptr ? FResultCursor->TableName() : FResultTableName;
  context.Line = Line;
  context.Column = Column;
  GetEngineManager()->RaiseError(Code, context);
}

// ===== preparation ===============================================================================

void TKOLVEXQueryManager::PrepareDefinition() {
  if (FQueryType != qtDropIndex) {
    FFieldDefinitions.clear();
    FFieldCount = 0;
    FIndexDefinitions.clear();
    FIndexCount = 0;
  }
  // On a database server the database comes with the statement's right checked already.
  CreateResultCursor();
  TDatabaseRight right;
  if (!SessionManager()->IsServer() && QueryTypeRight(FQueryType, right))
    SessionManager()->DoCheckRights(FResultDatabaseManager, right);
  FResultCursor->SetTemporary(false);
  FResultCursor->SetResultSet(false);
  switch (FQueryType) {
    case qtCreateTable: PrepareCreateTable(); break;
    case qtCreateIndex: PrepareCreateIndex(); break;
    case qtAlterTable: PrepareAlterTable(); break;
    default: break;
  }
}

void TKOLVEXQueryManager::StoreDefinitions(const std::vector<TKOLVEXFieldDefinition>& Fields,
                                           const std::vector<TKOLVEXIndexDefinition>& Indexes,
                                           uint8_t IndexCount) {
  FFieldDefinitions.clear();
  for (const TKOLVEXFieldDefinition& d : Fields)
    FFieldDefinitions.push_back(std::make_unique<TKOLVEXFieldDefinition>(d));
  FFieldCount = uint16_t(Fields.size());
  FIndexDefinitions.clear();
  for (const TKOLVEXIndexDefinition& d : Indexes)
    FIndexDefinitions.push_back(std::make_unique<TKOLVEXIndexDefinition>(d));
  FIndexCount = IndexCount;
}

void TKOLVEXQueryManager::FillIndexDefinition(
    TKOLVEXIndexDefinition& Definition, const TKOLVEXCreateIndex& Item,
    const std::vector<TKOLVEXFieldDefinition>& Fields) {
  if (Item.FFieldsList.size() > size_t(MaxKeyFieldCount)) {
    const TKOLVEXExprToken* at = Item.FFieldsList[size_t(MaxKeyFieldCount)]->FExpressionTokens.get();
    DefinitionLimitError(KOLVEX_INDEXLIMIT, at->FLine, at->FColumn);
  }
  Definition = TKOLVEXIndexDefinition();
  Definition.IndexName = CutUtf8(Item.FIndexName, IndexNameMaxLength);
  Definition.KeyUnique = Item.FUnique;
  Definition.KeyCaseInsensitive = Item.FCaseInsensitive;
  Definition.KeyCompressionType = Item.FCompressionLevel;
  Definition.NoKeyStatistics = Item.FNoKeyStats;
  size_t count = 0;
  for (const auto& column : Item.FFieldsList) {
    uint16_t number = 0;
    const int32_t pos = FindColumn(Fields, column->FFieldName);
    if (pos >= 0)
      number = Fields[size_t(pos)].FieldNum;
    else if (SameTextIgnoreCase(column->FFieldName, RecordIDFieldName))
      number = RecordIDFieldNum;
    else if (SameTextIgnoreCase(column->FFieldName, RecordHashFieldName))
      number = RecordHashFieldNum;
    else
      Verifier().ExpectedTokenTypesError(column->FExpressionTokens.get(), {etFIELD});
    Definition.KeyFields[count] = number;
    Definition.KeyDescendingFields[count] = column->FDescending;
    if (column->FDescending) Definition.KeyDescending = true;
    ++count;
  }
  Definition.KeyFieldCount = uint8_t(count);
}

void TKOLVEXQueryManager::FillTextIndexDefinition(
    TKOLVEXIndexDefinition& Definition, const std::vector<TKOLVEXFieldDefinition>& Fields) {
  FillIndexDefinition(Definition, *FCreateTextIndex, Fields);
  Definition.IndexName = FullTextIndexName;
  Definition.KeyCompressionType = icFull;
  Definition.NoKeyStatistics = true;
  Definition.KeyUnique = false;
  Definition.KeyCaseInsensitive = false;
  Definition.KeyDescending = false;
  Definition.KeyDescendingFields.fill(false);
}

void TKOLVEXQueryManager::PrepareCreateTable() {
  if (FCreateFields.size() > size_t(kMaxQueryColumns)) {
    const TKOLVEXExprToken* at = FCreateFields[size_t(kMaxQueryColumns)]->FExpressionTokens.get();
    DefinitionLimitError(KOLVEX_FLDLIMIT, at->FLine, at->FColumn);
  }
  if (FCreateIndexes.size() > kMaxKeyItems) {
    const TKOLVEXCreateIndex& item = *FCreateIndexes[kMaxKeyItems];
    DefinitionLimitError(KOLVEX_INDEXLIMIT, item.FLine, item.FColumn);
  }
  std::vector<TKOLVEXFieldDefinition> fields;
  fields.reserve(FCreateFields.size());
  for (size_t i = 0; i < FCreateFields.size(); ++i) {
    TKOLVEXCreateField& column = *FCreateFields[i];
    column.FFieldNum = uint16_t(i + 1);
    fields.push_back(NewFieldDefinition(column, column.FFieldNum));
  }
  std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
  uint8_t indexCount = 0;
  if (FCreateIndexes.empty()) {
    indexes[PrimaryIndexPosition] = AutoPrimaryIndexDefinition();
  } else {
    for (size_t i = 0; i < FCreateIndexes.size(); ++i) {
      FillIndexDefinition(indexes[i], *FCreateIndexes[i], fields);
      // A PRIMARY KEY clause after a UNIQUE column lands on a secondary position, where
      // an index needs a name: it takes its first column's, as a UNIQUE column's index does.
      TKOLVEXIndexDefinition& d = indexes[i];
      if (i > 0 && TrimName(d.IndexName).empty() && !FCreateIndexes[i]->FFieldsList.empty())
        d.IndexName = CutUtf8(FCreateIndexes[i]->FFieldsList.front()->FFieldName, IndexNameMaxLength);
    }
    indexCount = uint8_t(FCreateIndexes.size() - 1);
  }
  if (FCreateTextIndex != nullptr) FillTextIndexDefinition(indexes[kTextIndexPosition], fields);
  StoreDefinitions(fields, indexes, indexCount);
}

void TKOLVEXQueryManager::PrepareCreateIndex() {
  TKOLVEXCursor& cursor = *FResultCursor;
  // Only the field definitions are read here. IF NOT EXISTS of an index that is there
  // writes nothing, so it must not be refused because another program holds the table
  // open: it reads them shared, and the execution takes the table for itself only when
  // the index is missing.
  cursor.SetExclusive(!FOnlyIfNotExists);
  cursor.SetSystemOpen(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  std::vector<TKOLVEXFieldDefinition> fields;
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i) fields.push_back(*cursor.GetFieldDefinitionByPos(i));
  std::vector<TKOLVEXIndexDefinition> indexes(1);
  FillIndexDefinition(indexes[0], *FCreateIndexes.front(), fields);
  StoreDefinitions({}, indexes, 0);
}

void TKOLVEXQueryManager::PrepareAlterTable() {
  TKOLVEXCursor& cursor = *FResultCursor;
  if (FOnlyIfExists && !FResultDatabaseManager->TableExists(cursor.TableName(), false, false))
    return;
  // A statement that only adds columns if they are missing reads the definitions shared, as
  // CREATE INDEX IF NOT EXISTS does: when every column is there it writes nothing and must
  // not be refused because another program holds the table; when one is missing, the
  // execution takes the table for itself.
  const bool onlyAddsIfMissing =
      !FCreateFields.empty() && FCreateIndexes.empty() &&
      std::all_of(FCreateFields.begin(), FCreateFields.end(),
                  [](const auto& f) { return f->FAddField && f->FOnlyIfNotExists; }) &&
      !(FEncryptedSet || FLocaleIDSet || FIndexPageSizeSet || FBlobBlockSizeSet || FDescriptionSet ||
        FUserMajorVersionSet || FUserMinorVersionSet || FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet);
  cursor.SetExclusive(!onlyAddsIfMissing);
  cursor.SetSystemOpen(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);

  // Settings the statement does not write keep the table's.
  if (FEncryptedSet) {
    FStructureAltered = true;
  } else {
    FEncrypted = cursor.Encrypted();
    FEncryptionPassword = cursor.Password();
  }
  auto keep = [this](bool Set, auto& Value, auto Current) {
    if (Set)
      FStructureAltered = true;
    else
      Value = Current;
  };
  keep(FLocaleIDSet, FLocaleID, cursor.LocaleID());
  keep(FIndexPageSizeSet, FIndexPageSize, cursor.IndexPageSize());
  keep(FBlobBlockSizeSet, FBlobBlockSize, cursor.BlobBlockSize());
  keep(FDescriptionSet, FDescription, cursor.Description());
  keep(FUserMajorVersionSet, FUserMajorVersion, cursor.UserMajorVersion());
  keep(FUserMinorVersionSet, FUserMinorVersion, cursor.UserMinorVersion());
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) FStructureAltered = true;

  // The visible columns in position order. New columns are numbered above every number
  // the table uses, hidden ones included, so that none is taken for an existing column.
  std::vector<TKOLVEXFieldDefinition> fields;
  uint16_t highest = 0;
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const TKOLVEXFieldDefinition& d = *cursor.GetFieldDefinitionByPos(i);
    if (!d.IsSystemField()) highest = std::max(highest, d.FieldNum);
    if (!d.Hidden) fields.push_back(d);
  }
  for (const auto& item : FCreateFields) {
    TKOLVEXCreateField& change = *item;
    const TKOLVEXExprToken* at = change.FExpressionTokens.get();
    const int32_t pos = FindColumn(fields, change.FFieldName);
    if (change.FAddField) {
      if (pos >= 0) {
        if (change.FOnlyIfNotExists) continue;
        Verifier().GeneralError(at->FLine, at->FColumn,
                                "Duplicate " + change.FFieldName + " column not allowed");
      }
      if (fields.size() >= size_t(kMaxQueryColumns) || highest >= RecordHashFieldNum - 1)
        DefinitionLimitError(KOLVEX_FLDLIMIT, at->FLine, at->FColumn);
      FStructureAltered = true;
      change.FFieldNum = ++highest;
      TKOLVEXFieldDefinition d = NewFieldDefinition(change, change.FFieldNum);
      if (change.FAtPos >= 1 && change.FAtPos <= fields.size() + 1)
        fields.insert(fields.begin() + (change.FAtPos - 1), d);
      else
        fields.push_back(d);
      continue;
    }
    if (pos < 0) {
      if (change.FOnlyIfExists) continue;
      Verifier().ExpectedTokenTypesError(at, {etFIELD});
    }
    if (change.FDropField) {
      fields.erase(fields.begin() + pos);
      FStructureAltered = true;
      continue;
    }
    // REDEFINE: the column keeps its number; what is written replaces what it had.
    TKOLVEXFieldDefinition d = fields[size_t(pos)];
    change.FFieldNum = d.FieldNum;
    if (change.FDataType != dtUnknown) {
      ApplyColumnType(d, change);
      FStructureAltered = true;
    }
    auto replace = [this](bool Written, auto& Target, const auto& Value) {
      if (!Written) return;
      Target = Value;
      FStructureAltered = true;
    };
    replace(!change.FNewFieldName.empty(), d.FieldName,
            CutUtf8(change.FNewFieldName, FieldNameMaxLength));
    replace(change.FDescriptionSet, d.Description,
            CutUtf8(change.FDescription, FieldDescriptionMaxLength));
    replace(change.FCharCaseSet, d.CharCase, change.FCharCase);
    replace(change.FRequiredSet, d.Required, change.FRequired);
    replace(change.FDefaultValueSet, d.Default, CutUtf8(change.FDefaultValue, FieldValueTextMaxLength));
    replace(change.FMinimumValueSet, d.Minimum, CutUtf8(change.FMinimumValue, FieldValueTextMaxLength));
    replace(change.FMaximumValueSet, d.Maximum, CutUtf8(change.FMaximumValue, FieldValueTextMaxLength));
    replace(change.FCompressionSet, d.Compression, change.FCompression);
    d.ExpressionField = false;
    fields.erase(fields.begin() + pos);
    size_t target = size_t(pos);
    if (change.FAtPos >= 1) target = std::min<size_t>(change.FAtPos, fields.size() + 1) - 1;
    // A move alone is a change too: without it REDEFINE ... AT n would do nothing.
    if (target != size_t(pos)) FStructureAltered = true;
    fields.insert(fields.begin() + target, d);
  }

  std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
  const uint8_t indexCount = cursor.IndexCount();
  for (int32_t p = 0; p <= indexCount; ++p) indexes[size_t(p)] = cursor.GetIndexDefinition(p);
  indexes[kTextIndexPosition] = cursor.GetIndexDefinition(kTextIndexPosition);
  const bool ownPrimary = !IsAutoPrimaryIndex(indexes[PrimaryIndexPosition]);
  bool primaryDropped = false;
  for (const auto& item : FCreateIndexes) {
    FStructureAltered = true;
    if (item->FDropIndex) {
      indexes[PrimaryIndexPosition] = AutoPrimaryIndexDefinition();
      primaryDropped = true;
      continue;
    }
    // A key written as a column option of ADD counts as ADD PRIMARY KEY.
    if (!item->FRedefineIndex && ownPrimary && !primaryDropped)
      Verifier().GeneralError(item->FLine, item->FColumn,
                              "Cannot REDEFINE an existing primary index using the ADD keyword");
    FillIndexDefinition(indexes[PrimaryIndexPosition], *item, fields);
  }
  if (FCreateTextIndex != nullptr) {
    FStructureAltered = true;
    FillTextIndexDefinition(indexes[kTextIndexPosition], fields);
  }
  StoreDefinitions(fields, indexes, indexCount);
}

// ===== execution =================================================================================

void TKOLVEXQueryManager::ExecuteDefinition() {
  FRowsAffected = 0;
  TKOLVEXCursor& cursor = *FResultCursor;
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  cursor.SetSystemOpen(false);
  switch (FQueryType) {
    case qtCreateTable: ExecuteCreateTable(); break;
    case qtCreateIndex: ExecuteCreateIndex(); break;
    case qtAlterTable: ExecuteAlterTable(); break;
    case qtDropIndex: ExecuteDropIndex(); break;
    default: break;
  }
}

std::vector<TKOLVEXFieldDefinition> TKOLVEXQueryManager::FieldDefinitionArray() const {
  std::vector<TKOLVEXFieldDefinition> fields;
  for (const auto& d : FFieldDefinitions) fields.push_back(*d);
  return fields;
}

std::vector<TKOLVEXIndexDefinition> TKOLVEXQueryManager::IndexDefinitionArray() const {
  std::vector<TKOLVEXIndexDefinition> indexes;
  for (const auto& d : FIndexDefinitions) indexes.push_back(*d);
  indexes.resize(IndexPositionCount);
  return indexes;
}

void TKOLVEXQueryManager::ExecuteCreateTable() {
  TKOLVEXCursor& cursor = *FResultCursor;
  cursor.SetExclusive(true);
  if (FOnlyIfNotExists && FResultDatabaseManager->TableExists(cursor.TableName(), false, false))
    return;
  std::vector<TKOLVEXFieldDefinition> fields = FieldDefinitionArray();
  std::vector<TKOLVEXIndexDefinition> indexes = IndexDefinitionArray();
  TKOLVEXSessionManager* session = SessionManager();
  const bool addPassword = FEncrypted && session->GetDataPassword(FEncryptionPassword) == nullptr;
  if (addPassword) session->AddPassword(FEncryptionPassword);
  try {
    // A list of stop words replaces the engine's only where the statement wrote one.
    cursor.Structure().CreateTable(
        FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword,
        FDescription, FIndexPageSize, FBlobBlockSize, std::max<int32_t>(FLastAutoInc, 0),
        FStopWordsSet ? &FStopWords : nullptr, FSpaceChars, FIncludeChars, false, FFieldCount,
        fields.data(), FIndexCount, indexes.data(), false);
  } catch (...) {
    if (addPassword) session->DeletePassword(FEncryptionPassword);
    throw;
  }
  if (addPassword) session->DeletePassword(FEncryptionPassword);
}

void TKOLVEXQueryManager::ExecuteCreateIndex() {
  TKOLVEXCursor& cursor = *FResultCursor;
  TKOLVEXIndexDefinition definition = *FIndexDefinitions.front();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  {
    TCursorCloser closer(cursor);
    if (FOnlyIfNotExists && !definition.IndexName.empty() && cursor.IndexExists(definition.IndexName))
      return;
  }
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  TForwardedCallbacks callbacks(cursor, this, *FStatementManager);
  cursor.Structure().AddSecondaryIndex(definition, false, false, false);
}

void TKOLVEXQueryManager::ExecuteAlterTable() {
  TKOLVEXCursor& cursor = *FResultCursor;
  cursor.SetExclusive(true);
  if (!FStructureAltered) return;
  if (FOnlyIfExists && !FResultDatabaseManager->TableExists(cursor.TableName(), false, false))
    return;
  std::vector<TKOLVEXFieldDefinition> fields = FieldDefinitionArray();
  std::vector<TKOLVEXIndexDefinition> indexes = IndexDefinitionArray();
  TForwardedCallbacks callbacks(cursor, this, *FStatementManager);
  // An unwritten list or set keeps the table's own.
  cursor.Structure().AlterTable(
      FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword,
      FDescription, FIndexPageSize, FBlobBlockSize, FLastAutoInc,
      FStopWordsSet ? &FStopWords : nullptr, FSpaceCharsSet ? FSpaceChars : TKOLVEXCharSet(),
      FIncludeCharsSet ? FIncludeChars : TKOLVEXCharSet(), FNoBackups, callbacks.FProgress,
      callbacks.FDataLost, FFieldCount, fields.data(), FIndexCount, indexes.data());
}

void TKOLVEXQueryManager::ExecuteDropIndex() {
  TKOLVEXCursor& cursor = *FResultCursor;
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  TCursorCloser closer(cursor);
  const std::string name = TrimName(FResultIndexName);
  if (name.empty() || SameTextIgnoreCase(name, "PRIMARY")) {
    // The primary index goes: the table returns to its automatic one.
    if (FOnlyIfExists && cursor.AutoPrimaryIndex()) return;
    cursor.Structure().DeleteIndex("");
  } else {
    if (FOnlyIfExists && !cursor.IndexExists(name)) return;
    cursor.Structure().DeleteIndex(name);
  }
}

}  // namespace kolvex
