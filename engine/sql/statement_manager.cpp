// The statement handle: creation and registration, reset, callbacks, preparation,
// execution and the binding of positional parameter values.
//
// Parameter buffer (the caller's; each definition's Offset points at its entry):
//
//   Offset       1         indicator: 1 = a value, anything else = NULL
//   Offset + 1   DataSize  the value in its record-buffer form (texts zero-terminated)
//
// MEMO and other BLOB values instead hold, after the indicator:
//
//   Offset + 1   4               length in bytes (not negative)
//   Offset + 5   sizeof(void*)   address of the bytes, in the caller's memory
//
// Invariant: no byte is read before the whole entry is known to lie inside the buffer, and
// no value is larger than its type (or its length, for texts and bytes that give one).
#include "engine/sql/statement_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"

namespace kolvex {

TKOLVEXStatementManager::TKOLVEXStatementManager(TKOLVEXDatabaseManager* Owner)
    : FDatabaseManager(Owner) {
  FQueryManager = std::make_unique<TKOLVEXQueryManager>(this);
  FExpressionParser = std::make_unique<TKOLVEXExprParser>(this);
  FExpressionVerifier = std::make_unique<TKOLVEXExprVerifier>(this);
  FPlan = std::make_unique<std::vector<std::string>>();
  if (FDatabaseManager != nullptr) FDatabaseManager->AddStatementManager(this);
  if (IsRemote()) {
    try {
      RemoteCreate();
    } catch (...) {
      FDatabaseManager->RemoveStatementManager(this);
      throw;
    }
  }
}

TKOLVEXStatementManager::~TKOLVEXStatementManager() {
  if (FDatabaseManager != nullptr) FDatabaseManager->RemoveStatementManager(this);
  Reset();
}

void TKOLVEXStatementManager::Reset() {
  if (IsRemote()) RemoteReset();
  // The query's trees hold the parameters: the list goes first so that nothing points
  // into freed nodes even for a moment.
  FConstantParameters.clear();
  FQueryManager.reset();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FPlan.reset();
}

void TKOLVEXStatementManager::CheckCallbacks(void* NewClientData) {
  if (FAbortProgressCallback != nullptr) FAbortProgressClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

std::unique_ptr<TKOLVEXExprQuery> TKOLVEXStatementManager::CreateQuery() {
  return std::make_unique<TKOLVEXQueryManager>(this);
}

void TKOLVEXStatementManager::AddConstantParameter(TKOLVEXExprToken* Parameter) {
  FConstantParameters.push_back(Parameter);
}

TKOLVEXSessionManager* TKOLVEXStatementManager::SessionManager() const {
  return FDatabaseManager != nullptr ? FDatabaseManager->FSessionManager : nullptr;
}

std::string TKOLVEXStatementManager::ProperDatabaseName() const {
  return FDatabaseManager != nullptr ? FDatabaseManager->ProperDatabaseName() : std::string();
}

void TKOLVEXStatementManager::SetMaxNumOfRows(int32_t Value) {
  if (Value == FMaxNumOfRows) return;
  FMaxNumOfRows = Value;
  if (FQueryManager != nullptr) FQueryManager->SetMaxNumOfRows(Value);
}

void TKOLVEXStatementManager::PrepareStatement(const std::string& SQLText, int32_t SQLLineOffset,
                                               int32_t SQLColumnOffset) {
  if (IsRemote()) {
    RemotePrepareStatement(SQLText, SQLLineOffset, SQLColumnOffset);
    return;
  }
  ParseStatement(SQLText, SQLLineOffset, SQLColumnOffset);
  TKOLVEXQueryManager& query = *FQueryManager;
  query.PrepareQuery();
  FIsLiveResult = query.IsLiveResult();
  FInplaceResult = query.InPlaceResult();
  FSelectAllColumns = query.SelectAllColumns();
  if (FStatementType >= qtInsert && FStatementType <= qtDelete)
    FTableName = query.MasterSourceTable() != nullptr ? query.MasterSourceTable()->FTableName : "";
  else if (FStatementType >= qtCreateTable && FStatementType <= qtDropIndex)
    FTableName = query.ResultCursor() != nullptr ? query.ResultCursor()->TableName() : "";
  else
    FTableName.clear();
  FPrepared = true;
}

void TKOLVEXStatementManager::ParseStatement(const std::string& SQLText, int32_t SQLLineOffset,
                                             int32_t SQLColumnOffset) {
  FPrepared = false;
  if (FQueryManager == nullptr || FExpressionParser == nullptr)
    ExecuteError("Internal error: statement handle has been reset");
  if (FQueryParsed) {
    // A parsed (or opened) query ignores a second parse and would go on running its old
    // statement: a handle prepared again gets a new query, which frees the old one's
    // result. The parameters lived in the old query's trees.
    FConstantParameters.clear();
    FQueryManager = std::make_unique<TKOLVEXQueryManager>(this);
    FStatementType = 0;
  }
  FQueryParsed = true;
  const std::string dbName = ProperDatabaseName();
  TKOLVEXExprParser& parser = *FExpressionParser;
  parser.FErrorCode = KOLVEX_SQLPARSE;
  parser.FErrorDBName = dbName;
  parser.FErrorTableName.clear();
  parser.FErrorContext = "SQL statement";
  parser.FObjectContext = FQueryManager.get();
  parser.SetExpression(SQLText, SQLLineOffset, SQLColumnOffset);
  TKOLVEXExprVerifier& verifier = *FExpressionVerifier;
  verifier.FErrorCode = KOLVEX_SQLPARSE;
  verifier.FErrorDBName = dbName;
  verifier.FErrorTableName.clear();
  verifier.FErrorContext = "SQL statement";
  FConstantParameters.clear();
  FParseNesting = 0;
  try {
    parser.NextToken();
    FQueryManager->ParseQuery(nullptr);
  } catch (...) {
    // The failed parse has freed the trees its parameters lived in.
    FConstantParameters.clear();
    throw;
  }
  FStatementType = FQueryManager->QueryType();
  if (FStatementType == qtSelect) {
    FQueryManager->SetWantLiveResult(FWantLiveResult);
    FQueryManager->SetMaxNumOfRows(FMaxNumOfRows);
  } else {
    FQueryManager->SetWantLiveResult(true);
    FQueryManager->SetMaxNumOfRows(-1);
  }
  FSelectAllColumns = FQueryManager->SelectAllColumns();
  FParametersCount = static_cast<int32_t>(FConstantParameters.size());
}

int32_t TKOLVEXStatementManager::LocaleID() const {
  if (FStatementType != qtSelect || FQueryManager == nullptr || FQueryManager->ResultCursor() == nullptr)
    return 0;
  return FQueryManager->ResultCursor()->LocaleID();
}

void TKOLVEXStatementManager::SetStatementParameters(uint16_t ParamCount,
                                                     const TKOLVEXFieldDefinition* ParamDefinitions,
                                                     int32_t ParamDefinitionCount,
                                                     const uint8_t* ParamBuffer,
                                                     size_t ParamBufferSize) {
  const size_t count = std::min<size_t>(ParamCount, FConstantParameters.size());
  if (count > 0 && (ParamDefinitions == nullptr || ParamBuffer == nullptr))
    ExecuteError("Invalid parameter definitions");
  auto refuse = [this](size_t Index) {
    ExecuteError("Invalid definition of parameter " + std::to_string(Index + 1));
  };
  for (size_t i = 0; i < count; ++i) {
    if (int64_t(i) >= ParamDefinitionCount) refuse(i);
    const TKOLVEXFieldDefinition& definition = ParamDefinitions[i];
    TKOLVEXExprToken& token = *FConstantParameters[i];
    const size_t offset = definition.Offset;
    if (offset >= ParamBufferSize) refuse(i);
    const bool isNull = ParamBuffer[offset] != 1;
    if (definition.DataType == dtBlob) {
      // After the indicator: a 32-bit length and the address of the bytes.
      if (ParamBufferSize - offset < 1 + 4 + sizeof(void*)) refuse(i);
      int32_t length = 0;
      std::memcpy(&length, ParamBuffer + offset + 1, 4);
      const uint8_t* address = nullptr;
      std::memcpy(&address, ParamBuffer + offset + 5, sizeof(void*));
      if (length < 0 || (length > 0 && address == nullptr)) refuse(i);
      const bool memo = definition.SubType == sdtMemo;
      token.FDataType = definition.DataType;
      token.FSubType = definition.SubType;
      token.SetDataSize(length + (memo ? 1 : 0));
      token.FDataDecimals = 0;
      token.FIsNull = isNull;
      if (length > 0) std::memcpy(token.FValue, address, size_t(length));
      if (memo) token.FValue[length] = 0;
      continue;
    }
    // A value is never larger than its type: fixed types by their size, texts and bytes by
    // their length when the definition gives one (the buffer bounds them in any case).
    TKOLVEXFieldDefinition expected = definition;
    SetFieldDataSize(expected);
    const bool sized = definition.DataType == dtString || definition.DataType == dtBytes ||
                       definition.DataType == dtVarBytes;
    if (definition.DataType == dtUnknown || definition.DataSize == 0 ||
        ((!sized || definition.Length != 0) && definition.DataSize > expected.DataSize) ||
        ParamBufferSize - offset - 1 < definition.DataSize)
      refuse(i);
    token.FDataType = definition.DataType;
    token.FSubType = definition.SubType;
    token.SetDataSize(definition.DataSize);
    token.FDataDecimals = definition.DataDecimals;
    token.FIsNull = isNull;
    std::memcpy(token.FValue, ParamBuffer + offset + 1, definition.DataSize);
    // A text always ends inside its value, whatever the caller's bytes.
    if (definition.DataType == dtString) token.FValue[definition.DataSize - 1] = 0;
  }
}

bool TKOLVEXStatementManager::ExecuteStatement(TKOLVEXCursor*& ResultSet, uint16_t ParamCount,
                                               const TKOLVEXFieldDefinition* ParamDefinitions,
                                               int32_t ParamDefinitionCount,
                                               const uint8_t* ParamBuffer, size_t ParamBufferSize,
                                               bool GeneratePlan, std::string& PlanText,
                                               bool SendProgress, bool SendDataLost,
                                               bool SendLog) {
  if (IsRemote())
    return RemoteExecuteStatement(ResultSet, ParamCount, ParamDefinitions, ParamDefinitionCount,
                                  ParamBuffer, ParamBufferSize, GeneratePlan, PlanText,
                                  SendProgress, SendDataLost, SendLog);
  ResultSet = nullptr;
  if (!FPrepared || FQueryManager == nullptr)
    ExecuteError("Internal error: statement not prepared");
  FGeneratePlan = GeneratePlan;
  FPlan->clear();
  if (ParamCount != 0)
    SetStatementParameters(ParamCount, ParamDefinitions, ParamDefinitionCount, ParamBuffer,
                           ParamBufferSize);
  const bool completed = FQueryManager->ExecuteQuery(ResultSet);
  FExecutionTime = FQueryManager->ExecutionTime();
  FRowsAffected = FQueryManager->RowsAffected();
  GetEngineManager()->SQLTrigger(SessionManager(), FDatabaseManager, FStatementType,
                                 FExpressionParser->GetExpression(), FExecutionTime, FRowsAffected);
  PlanText.clear();
  if (GeneratePlan)
    for (const std::string& line : *FPlan) PlanText += line + "\r\n";
  return completed;
}

void TKOLVEXStatementManager::SaveResultToTable(const std::string& NewDatabaseName,
                                                const std::string& NewTableName, bool SendProgress) {
  if (IsRemote()) {
    RemoteSaveResultToTable(NewDatabaseName, NewTableName, SendProgress);
    return;
  }
  if (FQueryManager != nullptr) FQueryManager->SaveResultToTable(NewDatabaseName, NewTableName, SendProgress);
}

void TKOLVEXStatementManager::SetAbortProgressCallback(void* ClientData,
                                                       pKOLVEXAbortProgressCallback Callback) {
  FAbortProgressClientData = ClientData;
  FAbortProgressCallback = Callback;
}

void TKOLVEXStatementManager::SetProgressCallback(void* ClientData,
                                                  pKOLVEXProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}

void TKOLVEXStatementManager::SetSteppedProgressCallback(void* ClientData,
                                                         pKOLVEXSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TKOLVEXStatementManager::SetDataLostCallback(void* ClientData,
                                                  pKOLVEXDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}

void TKOLVEXStatementManager::SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TKOLVEXStatementManager::ExecuteError(const std::string& ErrorMessage) {
  ErrorContext context;
  context.DatabaseName = ProperDatabaseName();
  context.Message = ErrorMessage;
  GetEngineManager()->RaiseError(KOLVEX_SQLEXEC, context);
}

}  // namespace kolvex
