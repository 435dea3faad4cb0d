// The handle through which one SQL statement runs on one open database: it owns the
// expression parser and verifier, the top-level query and the list of "?" parameters,
// prepares the statement from text and keeps the callbacks its execution reports to.
// Registered with its database, which resets it when the database is reset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/handle_table.h"
#include "engine/cursor/cursor.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_verifier.h"
#include "engine/sql/query_manager.h"

namespace kolvex {

class TKOLVEXSessionManager;
class TKOLVEXRemoteExchange;

// Progress with a chance to stop: setting Abort stops the running statement.
using pKOLVEXAbortProgressCallback = void (*)(void* ClientData, uint16_t PercentDone,
                                              bool& Abort);

class TKOLVEXStatementManager : public TKOLVEXHandleObject,
                                public TKOLVEXExprStatement,
                                public TKOLVEXDatabaseStatement {
 public:
  // A new handle on Owner, registered with it: the query, the parser and the verifier.
  explicit TKOLVEXStatementManager(TKOLVEXDatabaseManager* Owner);
  // Unregisters, then Reset.
  ~TKOLVEXStatementManager() override;

  // Frees the query, the parameter list, the parser, the verifier and the plan; the
  // handle cannot be prepared again afterwards.
  void Reset() override;
  // Hands NewClientData to every installed callback (unset ones keep theirs).
  void CheckCallbacks(void* NewClientData) override;

  // --- what the expression parser asks (expr_sql.h) -------------------------------------
  std::unique_ptr<TKOLVEXExprQuery> CreateQuery() override;
  void AddConstantParameter(TKOLVEXExprToken* Parameter) override;

  // Parses the first statement of SQLText; the offsets are the line and column of the
  // text's start inside a larger script, added to the positions errors report. A failed
  // parse raises 11949 and leaves no parameter pointing into the freed trees.
  void PrepareStatement(const std::string& SQLText, int32_t SQLLineOffset,
                        int32_t SQLColumnOffset);
  // The parse half of PrepareStatement: the statement's kind and items, nothing opened.
  void ParseStatement(const std::string& SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);

  // Runs the prepared statement (any number of times). ParamDefinitions holds
  // ParamDefinitionCount definitions and ParamBuffer ParamBufferSize bytes; a definition
  // that reaches outside the buffer, or is larger than its type, is refused with 11950.
  // ResultSet receives a SELECT's result cursor (owned by the handle). PlanText receives
  // the plan when GeneratePlan, else it is cleared. False when the abort-progress callback
  // stopped the rows (those made so far stay in the result).
  bool ExecuteStatement(TKOLVEXCursor*& ResultSet, uint16_t ParamCount,
                        const TKOLVEXFieldDefinition* ParamDefinitions,
                        int32_t ParamDefinitionCount, const uint8_t* ParamBuffer,
                        size_t ParamBufferSize, bool GeneratePlan, std::string& PlanText,
                        bool SendProgress = false, bool SendDataLost = false, bool SendLog = false);
  // Binds positional values to the "?" parameters: surplus values are ignored, parameters
  // without a value stay NULL. A MEMO or BLOB value is a 32-bit length and the address of
  // its bytes after the indicator byte.
  void SetStatementParameters(uint16_t ParamCount, const TKOLVEXFieldDefinition* ParamDefinitions,
                              int32_t ParamDefinitionCount, const uint8_t* ParamBuffer,
                              size_t ParamBufferSize);
  // Copies the current result set into NewTableName of the database NewDatabaseName.
  void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                         bool SendProgress);
  // The result cursor's locale for a prepared SELECT, else 0.
  int32_t LocaleID() const;
  TKOLVEXCursor* ResultCursor() const {
    return FQueryManager != nullptr ? FQueryManager->ResultCursor() : nullptr;
  }
  double ExecutionTime() const { return FExecutionTime; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool IsLiveResult() const { return FIsLiveResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  bool InPlaceResult() const { return FInplaceResult; }
  const std::string& TableName() const { return FTableName; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }

  void SetAbortProgressCallback(void* ClientData, pKOLVEXAbortProgressCallback Callback);
  void SetProgressCallback(void* ClientData, pKOLVEXProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pKOLVEXSteppedProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pKOLVEXDataLostCallback Callback);
  void SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback);

  // Raises KOLVEX_SQLEXEC with the message and the statement's database name.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage);

  // --- properties -------------------------------------------------------------------------
  TKOLVEXExprParser* ExpressionParser() const { return FExpressionParser.get(); }
  TKOLVEXExprVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
  TKOLVEXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TKOLVEXSessionManager* SessionManager() const;
  std::string ProperDatabaseName() const;
  TKOLVEXQueryManager* DataQuery() const { return FQueryManager.get(); }
  int32_t ParametersCount() const { return FParametersCount; }
  const std::vector<TKOLVEXExprToken*>& ConstantParameters() const { return FConstantParameters; }
  uint8_t StatementType() const { return FStatementType; }
  int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  void SetMaxNumOfRows(int32_t Value);

  // Statements nested inside the one being parsed (sub-selects, INSERT ... SELECT): each
  // ParseQuery holds one level while it runs, so that deep nesting is refused instead of
  // exhausting the stack.
  int32_t FParseNesting = 0;

  // --- fields -----------------------------------------------------------------------------
  TKOLVEXDatabaseManager* FDatabaseManager;  // not owned
  int32_t FRemoteID = 0;
  std::unique_ptr<TKOLVEXExprParser> FExpressionParser;
  std::unique_ptr<TKOLVEXExprVerifier> FExpressionVerifier;
  std::unique_ptr<TKOLVEXQueryManager> FQueryManager;
  int32_t FParametersCount = 0;
  // One NULL constant per "?" in text order; the tokens belong to the expression trees.
  std::vector<TKOLVEXExprToken*> FConstantParameters;
  void* FAbortProgressClientData = nullptr;
  pKOLVEXAbortProgressCallback FAbortProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pKOLVEXProgressCallback FProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pKOLVEXSteppedProgressCallback FSteppedProgressCallback = nullptr;
  pKOLVEXDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  void* FLogClientData = nullptr;
  pKOLVEXLogCallback FLogCallback = nullptr;
  uint8_t FStatementType = 0;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  // No row limit until a caller sets one: a limit of 0 would give every SELECT an empty
  // result.
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  bool FGeneratePlan = false;
  // PrepareStatement finished: only then may the statement run.
  bool FPrepared = false;
  // The query manager holds a parse (or the rest of a failed one): a new text needs a
  // fresh one.
  bool FQueryParsed = false;
  // A remote execution's abort-progress question was answered with stop: the server
  // ended the rows there, as a local execution would.
  bool FRemoteAborted = false;
  std::unique_ptr<std::vector<std::string>> FPlan;

  // --- a remote session's statement (statement_manager_remote.cpp) -----------------------
  // On a remote session's database each of creation, reset, preparation, execution and
  // saving the result is one request to the server; the result set is a local cursor
  // over the reply's description.
  bool IsRemote() const;
  std::string FRemoteResultDatabaseManagerName;
  TKOLVEXDatabaseManager* FRemoteResultDatabaseManager = nullptr;  // opened through the session
  std::unique_ptr<TKOLVEXCursor> FRemoteResultCursor;

 private:
  void RemoteCreate();
  // Frees the server's statement and the local result set; never raises.
  void RemoteReset() noexcept;
  void RemotePrepareStatement(const std::string& SQLText, int32_t SQLLineOffset,
                              int32_t SQLColumnOffset);
  bool RemoteExecuteStatement(TKOLVEXCursor*& ResultSet, uint16_t ParamCount,
                              const TKOLVEXFieldDefinition* ParamDefinitions,
                              int32_t ParamDefinitionCount, const uint8_t* ParamBuffer,
                              size_t ParamBufferSize, bool GeneratePlan, std::string& PlanText,
                              bool SendProgress, bool SendDataLost, bool SendLog);
  void RemoteSaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                               bool SendProgress);
  void RemoteRequest(uint16_t Code, const std::function<void(TKOLVEXRemoteExchange&)>& Pack,
                     const std::function<void(TKOLVEXRemoteExchange&)>& Read);
  void ReceiveRemoteReply(TKOLVEXRemoteExchange& Remote);
  void OpenRemoteResultSet(TKOLVEXRemoteExchange& Remote);
  void CloseRemoteResultSet() noexcept;
};

}  // namespace kolvex
