// INSERT, UPDATE and DELETE: preparation of the target columns and values, the
// transaction a statement runs in when its caller has none (committed every COMMIT
// INTERVAL rows, rolled back on any error), and the row loops that append, modify and
// delete the target table's records through its cursor.
#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <unordered_set>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_tree_walkers.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {

namespace {

// Bytes of a value taken into a column: a text keeps at most 512 bytes and its zero.
constexpr size_t kMaxValueBytes = 513;

// Rows of an INSERT ... SELECT built ahead and appended as one run: at most this many, in
// at most this many bytes.
constexpr int32_t kAppendRunRows = 4096;
constexpr size_t kAppendRunBytes = size_t(1) << 20;

// The memory the runs of a DELETE or an INSERT ... SELECT in its own transaction may hold
// between two commits when no COMMIT INTERVAL is given: every slot they delete or fill
// stays in the cache until the commit, its record's bytes and about kRunSlotOverhead
// besides.
constexpr int64_t kRunTransactionBytes = int64_t(64) << 20;
constexpr int64_t kRunSlotOverhead = 128;

// VALUES may not read columns: every column there is refused at preparation.
bool RefuseColumn(TKOLVEXExprObject*, TKOLVEXExprToken*) { return false; }

size_t Utf8Cut(const char* Text, size_t Length, size_t Limit) {
  if (Length <= Limit) return Length;
  size_t end = Limit;
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// A column token standing for an update field: its table's column with its type.
void SetColumnToken(TKOLVEXExprToken& Token, TKOLVEXSourceTable* Table, const TKOLVEXUpdateField& Field) {
  Token.FTokenType = etFIELD;
  Token.FTokenOperator = eoFIELD;
  Token.FFieldName = Field.FFieldName;
  Token.FSourceAlias = Field.FAliasName;
  Token.FDataSource = Table;
  Token.FFieldNumber = Field.FFieldNum;
  Token.FDataType = Field.FDataType;
  Token.FSubType = Field.FSubType;
  Token.SetDataSize(Field.FDataSize);
  Token.FDataDecimals = Field.FDataDecimals;
}

// Another source table of the statement reads the table being changed: the statement
// then finds all its rows first and changes them afterwards, so that no row is judged by
// a row the statement has already changed.
bool ReadsTargetTwice(const std::vector<std::unique_ptr<TKOLVEXSourceTable>>& Tables,
                      const TKOLVEXSourceTable* Target) {
  for (const auto& table : Tables)
    if (table.get() != Target && table->FDatabaseManager == Target->FDatabaseManager &&
        CompareNames(table->FTableName, Target->FTableName) == 0)
      return true;
  return false;
}

// An evaluated value kept until the row is changed.
struct TSavedValue {
  uint8_t DataType = 0, SubType = 0, Decimals = 0;
  bool IsNull = true;
  std::vector<uint8_t> Bytes;

  void Take(const TKOLVEXExprToken& Token) {
    DataType = Token.FDataType;
    SubType = Token.FSubType;
    Decimals = Token.FDataDecimals;
    IsNull = Token.FIsNull;
    const size_t size = size_t(std::max<int32_t>(Token.FDataSize, 0));
    Bytes.assign(Token.FValue, Token.FValue + (Token.FValue != nullptr ? size : 0));
  }
  void Give(TKOLVEXExprToken& Token) const {
    Token.FDataType = DataType;
    Token.FSubType = SubType;
    Token.FDataDecimals = Decimals;
    Token.FIsNull = IsNull;
    Token.SetDataSize(int32_t(std::max<size_t>(Bytes.size(), 1)));
    if (!Bytes.empty()) std::memcpy(Token.FValue, Bytes.data(), Bytes.size());
  }
};

// A row found by the first pass: the target record and, for UPDATE, its new values.
struct TFoundRow {
  std::vector<uint8_t> Bookmark;
  std::vector<TSavedValue> Values;
};

}  // namespace

// The transaction a changing statement runs in. Outside a caller's transaction the
// statement starts its own, restricted to the target table, commits it every Interval
// rows (keeping its locks, so the work goes on) and at the end; an error or an abort
// rolls back what the last intermediate commit did not make permanent. Inside the
// caller's transaction only COMMIT INTERVAL commits, and nothing is rolled back here.
class TKOLVEXQueryManager::TStatementTransaction {
 public:
  TStatementTransaction(TKOLVEXQueryManager& Query, TKOLVEXSourceTable& Target)
      : FQuery(Query), FTarget(Target), FDatabase(Target.FDatabaseManager) {}

  void Begin() {
    FOwn = !FDatabase->InTransaction();
    if (FOwn) {
      if (!FQuery.FCommitIntervalSet) {
        const TKOLVEXEngineManager& engine = *GetEngineManager();
        const int32_t recordSize = std::max(1, FTarget.FCursor->PhysicalRecordSize());
        FQuery.FCommitInterval =
            std::min(engine.Settings().MaxDataBufferSize * 2 / recordSize, engine.Settings().MaxDataBufferCount);
      }
      FQuery.FTransactionTables =
          std::make_unique<std::vector<std::string>>(1, FTarget.FCursor->TableName());
      FDatabase->StartTransaction(false, FQuery.FTransactionTables.get());
    }
    // An interval below one row (COMMIT INTERVAL 0, or records longer than twice the
    // data buffer) commits every row.
    FInterval = std::max(1, FQuery.FCommitInterval);
  }

  // Rows runs of changes may take before the statement has to commit: with COMMIT
  // INTERVAL given, those up to its next commit, so that the runs end where single changes
  // would commit; in the statement's own transaction otherwise Budget, however small the
  // default interval (see DeleteRows, InsertFromSelect); in the caller's transaction any
  // number.
  int32_t RunLimit(int32_t Budget) const {
    if (FQuery.FCommitIntervalSet) return FInterval - FCount % FInterval;
    return FOwn ? std::max(Budget, 1) : INT32_MAX;
  }

  // After a run of Rows changed rows within what RunLimit allowed; More: the statement's
  // own transaction is to commit here, further rows following.
  void StepRun(int32_t Rows, bool More) {
    FCount += Rows;
    if (!FOwn) FQuery.FRowsAffected = FCount;
    const bool commit = FQuery.FCommitIntervalSet ? FCount % FInterval == 0 : FOwn && More;
    if (commit && FDatabase->InTransaction()) {
      FDatabase->CommitTransaction(FQuery.FCommitFlush, false, false);
      FTarget.FCursor->SynchLastUpdateStamps();
      FQuery.FRowsAffected = FCount;
    }
  }

  // After each changed row.
  void Step() {
    ++FCount;
    if (!FOwn) FQuery.FRowsAffected = FCount;
    if ((FOwn || FQuery.FCommitIntervalSet) && FCount % FInterval == 0 &&
        FDatabase->InTransaction()) {
      FDatabase->CommitTransaction(FQuery.FCommitFlush, false, false);
      FTarget.FCursor->SynchLastUpdateStamps();
      FQuery.FRowsAffected = FCount;
    }
  }

  void Finish(bool Aborted) {
    if (!FOwn) return;
    FOwn = false;
    if (Aborted) {
      FDatabase->RollbackTransaction(false);
      return;
    }
    FDatabase->CommitTransaction(FQuery.FCommitFlush, true, false);
    FQuery.FRowsAffected = FCount;
  }

  // After an error: the own transaction is rolled back; the error in hand is the one
  // reported.
  void Fail() noexcept {
    if (!FOwn) return;
    FOwn = false;
    try {
      FDatabase->RollbackTransaction(false);
    } catch (...) {
    }
  }

 private:
  TKOLVEXQueryManager& FQuery;
  TKOLVEXSourceTable& FTarget;
  TKOLVEXDatabaseManager* FDatabase;
  bool FOwn = false;
  int32_t FInterval = 1;
  int32_t FCount = 0;
};

TKOLVEXSourceTable* TKOLVEXQueryManager::TargetTable() const {
  for (const auto& table : FSourceTables)
    if (table->FOutputOrder == 1) return table.get();
  return MasterSourceTable();
}

// ===== preparation ===============================================================================

void TKOLVEXQueryManager::PrepareInsert() {
  OpenSourceTables();
  InitializeRecordBuffers();
  TKOLVEXSourceTable* target = TargetTable();
  TKOLVEXSessionManager* session = SessionManager();
  if (session != nullptr && session->IsServer())
    session->DoCheckRights(target->FDatabaseManager, drInsert);
  if (!FSubQueries.empty()) BuildInsertSelectValues();
  ResolveUpdateColumns(true);
  VerifyUpdateValues(true);
  OpenExtraTables();
}

void TKOLVEXQueryManager::PrepareUpdate() { PrepareUpdateOrDelete(true); }

void TKOLVEXQueryManager::PrepareDelete() { PrepareUpdateOrDelete(false); }

void TKOLVEXQueryManager::PrepareUpdateOrDelete(bool Update) {
  OpenSourceTables();
  InitializeRecordBuffers();
  FJoinedResult = FSourceTables.size() > 1;
  AddCartesianJoins();
  AttachJoinExpressions(true);
  ResolveRightOuterJoins();
  if (FWhereExpressionTokens != nullptr) {
    VerifyWhereExpression();
    MoveWhereJoins(FNoWhereJoins);
  }
  SortSourceTablesByJoinOrder();
  NumberSourceTablesByPosition();
  TKOLVEXSessionManager* session = SessionManager();
  if (session != nullptr && session->IsServer())
    session->DoCheckRights(TargetTable()->FDatabaseManager, Update ? drUpdate : drDelete);
  RemoveDuplicateJoinTargets();
  if (Update) {
    ResolveUpdateColumns(false);
    VerifyUpdateValues(true);
  }
  VerifyWhereExpression();
  VerifyScanExpression();
  if (FJoinedResult) {
    VerifyAllJoins(true);
    ReduceAllJoins();
    if (FWhereExpressionTokens != nullptr) MoveWhereJoins(FNoWhereJoins);
  }
  OpenExtraTables();
}

void TKOLVEXQueryManager::AddTargetColumns(TKOLVEXSourceTable* Table, int32_t Line, int32_t Column,
                                           size_t Index) {
  std::vector<std::unique_ptr<TKOLVEXUpdateField>> columns;
  TKOLVEXCursor& cursor = *Table->FCursor;
  for (int32_t n = 1; n <= cursor.PhysicalFieldCount(); ++n) {
    const TKOLVEXFieldDefinition& def = *cursor.GetPhysicalFieldDefinitionByPos(n);
    if (def.Hidden) continue;
    auto field = std::make_unique<TKOLVEXUpdateField>(this);
    field->FSourceTable = Table;
    field->FFieldName = def.FieldName;
    field->FFieldNum = uint16_t(n);
    field->FAliasName = Table->FAliasName;
    field->FDataType = def.DataType;
    field->FSubType = def.SubType;
    field->FDataSize = def.DataSize;
    field->FDataDecimals = def.DataDecimals;
    field->FExpressionLiteral = def.FieldName;
    field->FExpressionTokens.reset(new TKOLVEXExprToken);
    TKOLVEXExprToken* token = field->FExpressionTokens.get();
    token->FTokenLiteral = def.FieldName;
    token->FSourceObject = this;
    token->FLine = Line;
    token->FColumn = Column;
    SetColumnToken(*token, Table, *field);
    columns.push_back(std::move(field));
  }
  FUpdateFields.erase(FUpdateFields.begin() + std::ptrdiff_t(Index));
  FUpdateFields.insert(FUpdateFields.begin() + std::ptrdiff_t(Index),
                       std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
}

void TKOLVEXQueryManager::ResolveUpdateColumns(bool AllowStar) {
  TKOLVEXExprVerifier& verifier = Verifier();
  TKOLVEXSourceTable* target = TargetTable();
  const std::string notTarget = "Only columns from the table being updated can be assigned a value";
  for (size_t i = 0; i < FUpdateFields.size(); ++i) {
    TKOLVEXUpdateField& field = *FUpdateFields[i];
    TKOLVEXExprToken* token = field.FExpressionTokens.get();
    if (field.FFieldName == "*") {
      if (!AllowStar) verifier.ExpectedTokenTypesError(token, {etFIELD});
      TKOLVEXSourceTable* table = target;
      if (!field.FAliasName.empty()) {
        table = FindSourceTableByAlias(field.FAliasName);
        if (table == nullptr) verifier.ExpectedTokenTypesError(token, {etFIELD});
      }
      if (table != target) verifier.GeneralError(token->FLine, token->FColumn, notTarget);
      const size_t before = FUpdateFields.size();
      AddTargetColumns(target, token->FLine, token->FColumn, i);
      // Continue after the columns just added.
      i += FUpdateFields.size() - before;
      continue;
    }
    uint16_t number = 0;
    TKOLVEXSourceTable* table = FindSourceTable(field.FAliasName, field.FFieldName, number, false);
    if (table == nullptr || number == 0) verifier.ExpectedTokenTypesError(token, {etFIELD});
    if (table != target) verifier.GeneralError(token->FLine, token->FColumn, notTarget);
    const TKOLVEXFieldDefinition& def = *table->FCursor->GetPhysicalFieldDefinitionByPos(number);
    field.FSourceTable = table;
    field.FAliasName = table->FAliasName;
    field.FFieldName = def.FieldName;
    field.FFieldNum = number;
    field.FDataType = def.DataType;
    field.FSubType = def.SubType;
    field.FDataSize = def.DataSize;
    field.FDataDecimals = def.DataDecimals;
    SetColumnToken(*token, table, field);
  }
  if (FUpdateValues.size() != FUpdateFields.size()) {
    const size_t partner = std::min(FUpdateValues.size(), FUpdateFields.size());
    const TKOLVEXExprToken* at = FUpdateFields[partner > 0 ? partner - 1 : 0]->FExpressionTokens.get();
    verifier.GeneralError(at->FLine, at->FColumn,
                          "The number of columns must match match the number of values");
  }
  FHasBlobFields = std::any_of(FUpdateFields.begin(), FUpdateFields.end(),
                               [](const auto& f) { return f->FDataType == dtBlob; });
}

void TKOLVEXQueryManager::VerifyUpdateValues(bool AllowUnknownTypes) {
  // INSERT ... SELECT: typed by the SELECT. (The sub-queries of an UPDATE are the
  // IN (SELECT ...) of its WHERE clause.)
  if (FQueryType == qtInsert && !FSubQueries.empty()) return;
  TKOLVEXExprVerifier& verifier = Verifier();
  if (FQueryType == qtInsert)
    verifier.SetFieldCallback(this, &RefuseColumn);
  else
    verifier.SetFieldCallback(this, &VerifySourceField);
  for (size_t i = 0; i < FUpdateValues.size() && i < FUpdateFields.size(); ++i) {
    TKOLVEXExprToken* value = FUpdateValues[i]->FExpressionTokens.get();
    TKOLVEXExprToken* column = FUpdateFields[i]->FExpressionTokens.get();
    verifier.VerifyExpression(value, false, AllowUnknownTypes);
    verifier.VerifyDateTimeLiteral(column, value);
    verifier.CheckArgumentTypes(column, value, AllowUnknownTypes);
  }
}

void TKOLVEXQueryManager::BuildInsertSelectValues() {
  TKOLVEXQueryManager& select = *FSubQueries.front();
  FUpdateValues.clear();
  TKOLVEXExprVerifier& verifier = Verifier();
  for (const auto& fieldPtr : select.FResultFields) {
    const TKOLVEXResultField& field = *fieldPtr;
    if (field.FIsHidden) continue;
    auto value = std::make_unique<TKOLVEXUpdateValue>(&select);
    value->FExpressionLiteral = field.FExpressionLiteral;
    if (select.FLiveResult) {
      // A live SELECT is read record by record: the value is its column's expression over
      // the SELECT's current record.
      value->FExpressionTokens.reset(ExpressionCopy(field.FExpressionTokens.get()));
      verifier.SetFieldCallback(&select, &VerifySourceField);
      verifier.VerifyExpression(value->FExpressionTokens.get(), false, true);
    } else {
      value->FExpressionTokens.reset(new TKOLVEXExprToken);
      TKOLVEXExprToken* token = value->FExpressionTokens.get();
      token->FTokenType = etFIELD;
      token->FTokenOperator = eoFIELD;
      token->FFieldName = field.FResultName;
      token->FTokenLiteral = field.FResultName;
      token->FSourceAlias = field.FAliasName;
      token->FSourceObject = &select;
      token->FFieldNumber = field.FResultNum;
      token->FDataType = field.FResultDataType;
      token->FSubType = field.FResultSubType;
      token->SetDataSize(field.FResultDataSize);
      token->FDataDecimals = field.FResultDataDecimals;
      if (field.FExpressionTokens != nullptr) {
        token->FLine = field.FExpressionTokens->FLine;
        token->FColumn = field.FExpressionTokens->FColumn;
      }
    }
    FUpdateValues.push_back(std::move(value));
  }
}

// ===== execution =================================================================================

bool TKOLVEXQueryManager::ExecuteDml() {
  FRowsAffected = 0;
  ClearWhereState();
  // Parameters now have their types: values and conditions are checked again with them.
  if (FStatementManager->ParametersCount() > 0) {
    if (FQueryType != qtDelete) VerifyUpdateValues(true);
    if (FQueryType != qtInsert) {
      VerifyWhereExpression();
      VerifyScanExpression();
    }
  }
  if (FQueryType == qtInsert && FSubQueries.empty()) {
    InsertValues();
    return true;
  }
  WriteTablesInvolved();
  CheckExtraTables();
  if (FQueryType == qtInsert) return InsertFromSelect();
  if (FQueryType == qtUpdate) return UpdateRows();
  return DeleteRows();
}

void TKOLVEXQueryManager::StoreUpdateValue(size_t Index, uint8_t* Record, bool Update) {
  const TKOLVEXUpdateField& field = *FUpdateFields[Index];
  const TKOLVEXUpdateValue& item = *FUpdateValues[Index];
  TKOLVEXExprToken& value = *item.FExpressionTokens;
  TKOLVEXCursor& cursor = *TargetTable()->FCursor;
  const uint16_t number = field.FFieldNum;
  if (field.FDataType == dtBlob) {
    int32_t size = 0;
    cursor.Blobs().OpenBlob(number, Record, bomReadWrite, true, true, size);
    if (Update && size > 0) cursor.Blobs().TruncateBlob(number, Record, 0, true);
    if (value.FIsNull) return;
    size_t length = size_t(std::max<int32_t>(value.FDataSize, 0));
    if (value.FDataType == dtString || (value.FDataType == dtBlob && value.FSubType == sdtMemo))
      length = strnlen(reinterpret_cast<const char*>(value.FValue), length);
    if (length > 0) cursor.Blobs().PutBlob(number, Record, 0, value.FValue, int32_t(length), true);
    return;
  }
  if (value.FIsNull) {
    cursor.PutPhysicalField(number, Record, nullptr);
    return;
  }
  // The value's bytes followed by zeros, as far as the column or a conversion reads them:
  // on the stack, cleared only that far (this runs for every value of every row).
  const size_t capacity = std::max<size_t>(1024, size_t(field.FDataSize) + 1);
  uint8_t local[1024];
  std::vector<uint8_t> large;
  uint8_t* buffer = local;
  if (capacity > sizeof local) {
    large.assign(capacity, 0);
    buffer = large.data();
  }
  size_t size = std::min<size_t>(size_t(std::max<int32_t>(value.FDataSize, 0)), kMaxValueBytes);
  if (value.FDataType == dtString) {
    const char* text = reinterpret_cast<const char*>(value.FValue);
    size = Utf8Cut(text, strnlen(text, size), kMaxValueBytes - 1);
  }
  if (buffer == local)
    std::memset(local, 0, std::min(sizeof local, std::max(size, size_t(std::max<int32_t>(field.FDataSize, 0))) + 64));
  std::memcpy(buffer, value.FValue, size);
  if (value.FDataType != field.FDataType &&
      !ConvertFieldValue(value.FDataType, uint16_t(std::max<size_t>(size, 1)), value.FDataDecimals,
                         field.FDataType, field.FDataSize, field.FDataDecimals, buffer)) {
    std::string valueText = item.FExpressionLiteral;
    if (valueText.empty()) valueText = ExpressionToText(&value);
    ExecuteError("Internal error: type mismatch between column " + field.FFieldName +
                 " and constant value " + valueText +
                 (Update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor.PutPhysicalField(number, Record, buffer);
}

void TKOLVEXQueryManager::InsertValues() {
  FRowsAffected = 0;
  TKOLVEXSourceTable& target = *TargetTable();
  TKOLVEXCursor& cursor = *target.FCursor;
  std::vector<uint8_t> record(std::max<size_t>(cursor.RecordSize(), 1));
  cursor.InitRecord(record.data());
  try {
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
      ExpressionEvaluate(FUpdateValues[i]->FExpressionTokens.get(), nullptr, this, nullptr, FLocaleID);
      StoreUpdateValue(i, record.data(), false);
    }
    cursor.AppendRecord(record.data());
  } catch (...) {
    if (FHasBlobFields) cursor.Blobs().FreeAllBlobs(true, false);
    throw;
  }
  FRowsAffected = 1;
}

bool TKOLVEXQueryManager::ProgressAborted(int32_t N, int32_t Total, uint16_t Step) {
  const int32_t percent =
      Total > 0 ? std::min<int32_t>(100, int32_t(int64_t(N) * 100 / Total)) : 100;
  return percent >= FLastProgress + Step && ReportProgress(uint16_t(percent));
}

bool TKOLVEXQueryManager::DriverRowAborted(int32_t Record, int32_t& Last, int32_t& N, int32_t Total,
                                           uint16_t Step) {
  if (Record == Last) return false;
  Last = Record;
  if (ProgressAborted(N, Total, Step)) return true;
  ++N;
  return false;
}

bool TKOLVEXQueryManager::InsertFromSelect() {
  TKOLVEXQueryManager& select = *FSubQueries.front();
  TKOLVEXSourceTable& target = *TargetTable();
  TKOLVEXCursor& cursor = *target.FCursor;
  TStatementTransaction transaction(*this, target);
  transaction.Begin();
  bool aborted = false;
  // Nothing reads the target between the appends: the cursor is placed once, at the end.
  struct TUnplacedAppends {
    TKOLVEXCursor& Cursor;
    explicit TUnplacedAppends(TKOLVEXCursor& C) : Cursor(C) { Cursor.SetAppendsUnplaced(true); }
    ~TUnplacedAppends() {
      try {
        Cursor.SetAppendsUnplaced(false);
      } catch (...) {
        // The position is found again at the next read.
      }
    }
  } unplaced(cursor);
  // The SELECT's rows are read once: those it kept in memory are let go at the end.
  struct TReleaseRows {
    TKOLVEXQueryManager& Select;
    ~TReleaseRows() {
      Select.FRowsInMemory = false;
      std::vector<uint8_t>().swap(Select.FMemoryRows);
    }
  } release{select};
  try {
    TKOLVEXSourceTable* driver = select.FLiveResult ? select.MasterSourceTable() : nullptr;
    TKOLVEXCursor& source = driver != nullptr ? *driver->FCursor : *select.FResultCursor;
    const bool memory = driver == nullptr && select.FRowsInMemory;
    const size_t rowSize = std::max<size_t>(source.RecordSize(), 1);
    std::vector<uint8_t> row(rowSize);
    if (driver != nullptr && driver->FCurRecordBuffer.size() < row.size())
      driver->FCurRecordBuffer.resize(row.size());
    std::vector<uint8_t> record(std::max<size_t>(cursor.RecordSize(), 1));
    const std::vector<const TKOLVEXFieldDefinition*> copied = DirectInsertColumns(select, driver != nullptr);
    // Copied columns of a fixed size (numbers, dates, money) whose target the cursor would
    // store as given: their flag and bytes go straight into the record. Texts and booleans
    // are put through the cursor, which trims, cases and normalises them; so is every
    // column of a table with computed columns, which are worked out after each value.
    // Texts whose stored form the cursor would keep as it is (StoredAsItIs) go over as
    // their bytes as well; any other text the cursor writes.
    std::vector<const TKOLVEXFieldDefinition*> raw(copied.size(), nullptr), texts(copied.size(), nullptr);
    if (!cursor.HasExpressionFields())
      for (size_t i = 0; i < copied.size(); ++i) {
        if (copied[i] == nullptr) continue;
        const TKOLVEXFieldDefinition* into = cursor.GetPhysicalFieldDefinition(FUpdateFields[i]->FFieldNum);
        if (into->IsSystemField() || into->ExpressionField) continue;
        if (into->DataType != dtString && into->DataType != dtBoolean && into->DataType != dtBlob)
          raw[i] = into;
        else if (into->DataType == dtString && copied[i]->DataType == dtString && into->DataSize == copied[i]->DataSize)
          texts[i] = into;
      }
    const int32_t total = memory ? int32_t(select.FMemoryRows.size() / rowSize) : source.RecordCount();
    const uint16_t step = std::max<uint16_t>(1, cursor.ProgressPercent());
    FLastProgress = 0;
    int32_t n = 0;
    size_t at = 0;
    // The next row of the SELECT, or nullptr after the last.
    auto next = [&]() -> const uint8_t* {
      if (memory) {
        if (at + rowSize > select.FMemoryRows.size()) return nullptr;
        at += rowSize;
        return select.FMemoryRows.data() + at - rowSize;
      }
      return source.GetNextRecord(row.data()) == 0 ? row.data() : nullptr;
    };
    // Rows that the appends cannot reach (read ahead by the SELECT, or read live from other
    // tables than the target, with no sub-select that might read it) are built a run at a
    // time and go into a table that can take them as a run (see AppendRecordRun) together;
    // a run never crosses an intermediate commit. With COMMIT INTERVAL the commits fall
    // where single appends would commit them, so every row is committed or undone as a
    // single append of it would be; in the statement's own transaction without it, after
    // runs of up to kRunTransactionBytes (as a DELETE's), not every default interval of
    // rows, whose commits would cost more than the appends; inside the caller's
    // transaction never. Each run in another order than the table's unique keys goes in
    // row by row, and so does the rest of the statement once a run was taken only in part.
    auto readsTarget = [&] {
      if (!select.FSubQueries.empty()) return true;
      for (const auto& table : select.FSourceTables)
        if (table->FCursor == nullptr || table->FCursor->TableManager() == cursor.TableManager()) return true;
      return false;
    };
    bool runs = !FHasBlobFields && cursor.AppendRunsPossible() && (driver == nullptr || !readsTarget());
    const size_t recordSize = record.size();
    std::vector<uint8_t> pending;
    int32_t pendingRows = 0, runLimit = 1;
    // Rows the runs may still append before the statement commits.
    const int32_t budget =
        int32_t(std::max<int64_t>(1, kRunTransactionBytes / (cursor.PhysicalRecordSize() + kRunSlotOverhead)));
    int32_t beforeCommit = 0;
    // Appends the rows built so far, in order; after a failure among them the rest are
    // dropped, as a single append's failure ends the statement there. A row the run
    // refuses goes in alone, counted in the same stretch between commits.
    auto appendPending = [&] {
      const int32_t rows = pendingRows;
      pendingRows = 0;
      int32_t i = 0;
      while (i < rows) {
        uint8_t* at = pending.data() + recordSize * size_t(i);
        const int32_t offered = rows - i;
        const int32_t taken = runs ? cursor.AppendRecordRun(at, offered) : 0;
        if (taken < offered / 2) runs = false;
        if (taken > 0) {
          i += taken;
          beforeCommit -= taken;
          transaction.StepRun(taken, beforeCommit == 0);
        }
        if (i == rows) break;
        cursor.AppendRecord(pending.data() + recordSize * size_t(i));
        ++i;
        --beforeCommit;
        transaction.StepRun(1, beforeCommit == 0);
      }
    };
    if (!memory) source.SetToBegin();
    for (;;) {
      try {
        const uint8_t* current = next();
        if (current == nullptr) break;
        ++n;
        if (ProgressAborted(n, total, step)) {
          aborted = true;
          break;
        }
        if (TKOLVEXCursor::GetRecordStatus(current) == 1) continue;
        if (driver != nullptr) std::memcpy(driver->FCurRecordBuffer.data(), current, row.size());
        if (runs && pendingRows == 0) {
          if (beforeCommit <= 0) beforeCommit = transaction.RunLimit(budget);
          const int32_t fit = int32_t(std::min<size_t>(kAppendRunRows, kAppendRunBytes / recordSize));
          runLimit = std::max(1, std::min(fit, beforeCommit));
          pending.resize(recordSize * size_t(runLimit));
        }
        // Without runs the row is built in the record and appended at once.
        uint8_t* into = runs ? pending.data() + recordSize * size_t(pendingRows) : record.data();
        cursor.InitRecord(into);
        for (size_t i = 0; i < FUpdateValues.size(); ++i) {
          if (const TKOLVEXFieldDefinition* to = raw[i]) {
            const uint8_t* from = current + copied[i]->Offset;
            uint8_t* value = into + to->Offset;
            value[0] = from[0] != 0 ? 1 : 0;
            if (value[0] != 0)
              std::memcpy(value + 1, from + 1, to->DataSize);
            else
              std::memset(value + 1, 0, to->DataSize);
            continue;
          }
          if (const TKOLVEXFieldDefinition* to = texts[i]) {
            const uint8_t* from = current + copied[i]->Offset;
            if (const size_t length = from[0] != 0 ? StoredTextLength(*to, from + 1) : 0; length > 0) {
              uint8_t* value = into + to->Offset;
              value[0] = 1;
              std::memcpy(value + 1, from + 1, length);
              std::memset(value + 1 + length, 0, size_t(to->DataSize) - length);
              continue;
            }
          }
          if (const TKOLVEXFieldDefinition* column = copied[i]) {
            // The SELECT's column has the target column's type and size: its bytes go over
            // as they are.
            cursor.PutPhysicalField(FUpdateFields[i]->FFieldNum, into,
                                    IsFieldBlank(current, *column) ? nullptr : FieldValuePtr(current, *column));
            continue;
          }
          TKOLVEXExprToken* value = FUpdateValues[i]->FExpressionTokens.get();
          if (driver != nullptr)
            ExpressionEvaluate(value, nullptr, this, &EvaluateSourceField, FLocaleID);
          else
            ExpressionEvaluate(value, current, &select, &EvaluateResultField, FLocaleID);
          StoreUpdateValue(i, into, false);
        }
        if (runs) {
          if (++pendingRows == runLimit) appendPending();
          continue;
        }
        cursor.AppendRecord(into);
        if (FHasBlobFields) cursor.Blobs().FreeAllBlobs(false, false);
        transaction.Step();
      } catch (...) {
        // Whatever stops the statement, the rows read before it go in first, as they
        // would have one by one (none are left when a run's own append failed).
        appendPending();
        throw;
      }
    }
    appendPending();
    if (!aborted && FLastProgress != 100) ReportProgress(100);
    transaction.Finish(aborted);
  } catch (...) {
    if (FHasBlobFields) cursor.Blobs().FreeAllBlobs(true, false);
    transaction.Fail();
    throw;
  }
  FAborted = aborted;
  return !aborted;
}

std::vector<const TKOLVEXFieldDefinition*> TKOLVEXQueryManager::DirectInsertColumns(TKOLVEXQueryManager& Select,
                                                                                   bool Live) {
  std::vector<const TKOLVEXFieldDefinition*> copied(FUpdateValues.size(), nullptr);
  if (Live || Select.FResultCursor == nullptr) return copied;
  TKOLVEXCursor& target = *TargetTable()->FCursor;
  for (size_t i = 0; i < FUpdateValues.size() && i < FUpdateFields.size(); ++i) {
    const TKOLVEXExprToken& value = *FUpdateValues[i]->FExpressionTokens;
    const TKOLVEXUpdateField& field = *FUpdateFields[i];
    if (value.FTokenType != etFIELD || value.FSourceObject != &Select || field.FDataType == dtBlob) continue;
    const TKOLVEXFieldDefinition& column = *Select.FResultCursor->GetFieldDefinition(value.FFieldNumber);
    const TKOLVEXFieldDefinition& into = *target.GetPhysicalFieldDefinition(field.FFieldNum);
    if (column.DataType == into.DataType && column.DataSize == into.DataSize &&
        column.DataDecimals == into.DataDecimals && column.DataType != dtBlob && !column.ExpressionField &&
        !column.IsSystemField())
      copied[i] = &column;
  }
  return copied;
}

namespace {

// The statement's cursors on its target table.
template <class Body>
void ForEachTargetCursor(const std::vector<std::unique_ptr<TKOLVEXSourceTable>>& Tables,
                         const TKOLVEXSourceTable* Target, Body&& Do) {
  if (Target == nullptr) return;
  for (const auto& table : Tables) {
    if (table->FCursor == nullptr || table->FDatabaseManager != Target->FDatabaseManager ||
        CompareNames(table->FTableName, Target->FTableName) != 0)
      continue;
    Do(*table->FCursor);
  }
}

}  // namespace

void TKOLVEXQueryManager::StopChangeDetectionOfTarget() {
  ForEachTargetCursor(FSourceTables, TargetTable(), [](TKOLVEXCursor& Cursor) {
    Cursor.CheckForChanges();
    Cursor.SetNoCursorChangeDetection(true);
  });
}

void TKOLVEXQueryManager::SetNoChangeDetection(bool Value) noexcept {
  ForEachTargetCursor(FSourceTables, TargetTable(),
                      [Value](TKOLVEXCursor& Cursor) { Cursor.SetNoCursorChangeDetection(Value); });
}

void TKOLVEXQueryManager::WriteScanExpressionPlan() {
  if (!FHasScanExpressions || FScanExpressionTokens == nullptr || Plan() == nullptr) return;
  AddPlanLine("Scan Expression Execution");
  AddPlanLine("-------------------------");
  AddPlanLine();
  AddPlanLine("The expression:");
  AddPlanLine();
  AddPlanLine(ExpressionToText(FScanExpressionTokens.get()));
  AddPlanLine();
  AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the "
              "result set is generated");
  AddPlanLine();
}

void TKOLVEXQueryManager::PrepareRowChanges() {
  if (FWhereExpressionTokens != nullptr) {
    WriteWherePlanHeader();
    ApplyWhereConditions(true, FWhereExpressionTokens.get());
  }
  if (FJoinedResult) OptimizeJoins();
  if (FWhereExpressionTokens != nullptr) ApplyWhereConditions(false, FWhereExpressionTokens.get());
  WriteScanExpressionPlan();
}

bool TKOLVEXQueryManager::UpdateRows() {
  TKOLVEXSourceTable& target = *TargetTable();
  TKOLVEXCursor& cursor = *target.FCursor;
  PrepareRowChanges();
  TStatementTransaction transaction(*this, target);
  transaction.Begin();
  bool aborted = false;
  try {
    StopChangeDetectionOfTarget();
    TKOLVEXSourceTable& driver = *MasterSourceTable();
    const int32_t total = driver.FCursor->RecordCount();
    const uint16_t step = std::max<uint16_t>(1, driver.FCursor->ProgressPercent());
    int32_t n = 1, lastRecord = -1;
    std::unordered_set<int32_t> updatedRows;
    FLastProgress = 0;
    const bool twoPasses = FJoinedResult && ReadsTargetTwice(FSourceTables, &target);
    std::vector<TFoundRow> found;
    for (bool more = FirstJoinedRow(); more; more = NextJoinedRow()) {
      if (DriverRowAborted(GetRecordNumber(driver.CurRecordBuffer()), lastRecord, n, total, step)) {
        aborted = true;
        break;
      }
      if (!ScanExpressionTrue() || !TempScanExpressionTrue()) continue;
      uint8_t* current = target.CurRecordBuffer();
      if (twoPasses) {
        TFoundRow row;
        row.Bookmark.resize(size_t(cursor.BookmarkSize()));
        cursor.GetBookmark(row.Bookmark.data());
        for (auto& value : FUpdateValues) {
          ExpressionEvaluate(value->FExpressionTokens.get(), nullptr, this, &EvaluateSourceField, FLocaleID);
          row.Values.emplace_back().Take(*value->FExpressionTokens);
        }
        found.push_back(std::move(row));
        continue;
      }
      // A change can move a row ahead of the candidate loop (a changed key of the index that
      // serves the WHERE): each row is changed once, however often it is met.
      if (!FJoinedResult && updatedRows.count(GetRecordNumber(current)) != 0) continue;
      if (cursor.GetCurrentRecord(current, true) != 0) continue;
      // Noted before the change: a row the change takes out of the WHERE's filters leaves
      // the cursor on the next matching row, which reading again would take for this one.
      const int32_t updated = GetRecordNumber(current);
      try {
        // Every value reads the row as it was before this change.
        for (auto& value : FUpdateValues)
          ExpressionEvaluate(value->FExpressionTokens.get(), nullptr, this, &EvaluateSourceField, FLocaleID);
        for (size_t i = 0; i < FUpdateValues.size(); ++i) StoreUpdateValue(i, current, true);
        cursor.ModifyRecord(current);
      } catch (...) {
        cursor.CancelRecord();
        throw;
      }
      cursor.GetCurrentRecord(current, false);
      if (!FJoinedResult) updatedRows.insert(updated);
      transaction.Step();
    }
    if (!aborted && FLastProgress != 100) ReportProgress(100);
    if (!aborted && twoPasses) {
      // The rows found, changed in the order found (the last match of a row wins). The
      // conditions were answered already: the target's filters are not needed to reach them.
      if (cursor.FilterSet().FilterCount() > 0) cursor.FilterSet().DropAllFilters();
      uint8_t* current = target.CurRecordBuffer();
      for (const TFoundRow& row : found) {
        // Read first: the lock then checks the record against what was read.
        if (!cursor.SetToBookmark(row.Bookmark.data(), false, false) ||
            cursor.GetCurrentRecord(current, false) != 0 || cursor.GetCurrentRecord(current, true) != 0)
          continue;
        try {
          for (size_t i = 0; i < FUpdateValues.size(); ++i) {
            row.Values[i].Give(*FUpdateValues[i]->FExpressionTokens);
            StoreUpdateValue(i, current, true);
          }
          cursor.ModifyRecord(current);
        } catch (...) {
          cursor.CancelRecord();
          throw;
        }
        transaction.Step();
      }
    }
    SetNoChangeDetection(false);
    transaction.Finish(aborted);
  } catch (...) {
    SetNoChangeDetection(false);
    transaction.Fail();
    throw;
  }
  FAborted = aborted;
  return !aborted;
}

bool TKOLVEXQueryManager::DeleteRows() {
  TKOLVEXSourceTable& target = *TargetTable();
  TKOLVEXCursor& cursor = *target.FCursor;
  PrepareRowChanges();
  TStatementTransaction transaction(*this, target);
  transaction.Begin();
  bool aborted = false;
  try {
    StopChangeDetectionOfTarget();
    TKOLVEXSourceTable& driver = *MasterSourceTable();
    const int32_t total = driver.FCursor->RecordCount();
    const uint16_t step = std::max<uint16_t>(1, driver.FCursor->ProgressPercent());
    int32_t n = 1, lastRecord = -1;
    FLastProgress = 0;
    const bool twoPasses = FJoinedResult && ReadsTargetTwice(FSourceTables, &target);
    // A DELETE of one table whose cursor can delete in runs finds all its rows first and
    // deletes them a run at a time (see DeleteRecordRun): the table then comes out as the
    // single deletes leave it, but without their work for every row. Each run is one step
    // of the transaction, so a crash or a rollback leaves it whole or not at all. Without
    // COMMIT INTERVAL its own transaction commits after runs of up to kRunTransactionBytes, not
    // every default interval of rows: a commit per few thousand deleted rows would cost
    // more than the delete, and a crash then leaves the whole DELETE done or not done.
    const bool runs = !FJoinedResult && &driver == &target && cursor.DeleteRunsPossible();
    if (runs) {
      std::vector<int32_t> numbers;
      for (bool more = FirstJoinedRow(); more; more = NextJoinedRow()) {
        const int32_t record = GetRecordNumber(driver.CurRecordBuffer());
        if (DriverRowAborted(record, lastRecord, n, total, step)) {
          aborted = true;
          break;
        }
        if (ScanExpressionTrue() && TempScanExpressionTrue()) numbers.push_back(record);
      }
      if (!aborted && FLastProgress != 100) ReportProgress(100);
      if (!aborted) {
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        // The rows are known: the target's filters would only be kept up to date.
        if (cursor.FilterSet().FilterCount() > 0) cursor.FilterSet().DropAllFilters();
        const int32_t budget =
            int32_t(std::max<int64_t>(1, kRunTransactionBytes / (cursor.PhysicalRecordSize() + kRunSlotOverhead)));
        size_t at = 0;
        while (at < numbers.size()) {
          const size_t run = std::min(numbers.size() - at, size_t(transaction.RunLimit(budget)));
          cursor.DeleteRecordRun(numbers.data() + at, int32_t(run));
          at += run;
          transaction.StepRun(int32_t(run), at < numbers.size());
        }
      }
      SetNoChangeDetection(false);
      transaction.Finish(aborted);
      FAborted = aborted;
      return !aborted;
    }
    std::vector<std::vector<uint8_t>> found;
    std::set<int32_t> foundRecords;
    bool more = FirstJoinedRow();
    while (more) {
      if (DriverRowAborted(GetRecordNumber(driver.CurRecordBuffer()), lastRecord, n, total, step)) {
        aborted = true;
        break;
      }
      if (!ScanExpressionTrue() || !TempScanExpressionTrue()) {
        more = NextJoinedRow();
        continue;
      }
      if (twoPasses) {
        if (foundRecords.insert(GetRecordNumber(target.CurRecordBuffer())).second) {
          found.emplace_back(size_t(cursor.BookmarkSize()));
          cursor.GetBookmark(found.back().data());
        }
        more = NextJoinedRow();
        continue;
      }
      cursor.DeleteRecord(target.CurRecordBuffer());
      transaction.Step();
      more = RefreshJoinedRow();
    }
    if (!aborted && FLastProgress != 100) ReportProgress(100);
    if (!aborted && twoPasses) {
      if (cursor.FilterSet().FilterCount() > 0) cursor.FilterSet().DropAllFilters();
      uint8_t* current = target.CurRecordBuffer();
      for (const std::vector<uint8_t>& bookmark : found) {
        if (!cursor.SetToBookmark(bookmark.data(), false, false)) continue;
        if (cursor.GetCurrentRecord(current, false) != 0) continue;
        cursor.DeleteRecord(current);
        transaction.Step();
      }
    }
    SetNoChangeDetection(false);
    transaction.Finish(aborted);
  } catch (...) {
    SetNoChangeDetection(false);
    transaction.Fail();
    throw;
  }
  FAborted = aborted;
  return !aborted;
}

}  // namespace kolvex
