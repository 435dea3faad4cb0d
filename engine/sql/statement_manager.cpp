// The statement handle: creation and registration, reset, callbacks and the parse steps
// of preparation.
#include "engine/sql/statement_manager.h"

#include "engine/core/engine_manager.h"
#include "engine/core/error_codes.h"
#include "engine/core/session_manager.h"

namespace kolvex {

TKOLVEXStatementManager::TKOLVEXStatementManager(TKOLVEXDatabaseManager* Owner)
    : FDatabaseManager(Owner) {
  FQueryManager = std::make_unique<TKOLVEXQueryManager>(this);
  FExpressionParser = std::make_unique<TKOLVEXExprParser>(this);
  FExpressionVerifier = std::make_unique<TKOLVEXExprVerifier>(this);
  FPlan = std::make_unique<std::vector<std::string>>();
  if (FDatabaseManager != nullptr) FDatabaseManager->AddStatementManager(this);
}

TKOLVEXStatementManager::~TKOLVEXStatementManager() {
  if (FDatabaseManager != nullptr) FDatabaseManager->RemoveStatementManager(this);
  Reset();
}

void TKOLVEXStatementManager::Reset() {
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
  if (FQueryManager != nullptr) FQueryManager->FMaxNumOfRows = Value;
}

void TKOLVEXStatementManager::PrepareStatement(const std::string& SQLText, int32_t SQLLineOffset,
                                               int32_t SQLColumnOffset) {
  if (FQueryManager == nullptr || FExpressionParser == nullptr)
    ExecuteError("Internal error: statement handle has been reset");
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
  FStatementType = FQueryManager->FQueryType;
  if (FStatementType == qtSelect) {
    FQueryManager->FWantLiveResult = FWantLiveResult;
    FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
  } else {
    FQueryManager->FWantLiveResult = true;
    FQueryManager->FMaxNumOfRows = -1;
  }
  FSelectAllColumns = FQueryManager->FSelectAllColumns;
  FParametersCount = static_cast<int32_t>(FConstantParameters.size());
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
