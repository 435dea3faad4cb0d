// TKOLVEXQuery: the dataset through which the application runs SQL. Its SQL text is a
// script of statements separated by ";". Each statement is cut out in turn (its named
// parameters become "?" places and Params items), prepared on a statement handle of the
// engine and executed; ExecSQL runs the whole script and stays open on the result when
// the last statement is a SELECT, Open runs it and opens on the result.
//
// A query may follow a master dataset (DataSource): before every run its parameters
// take the values of the master's fields of the same names, and it runs again whenever
// the master moves.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_types.h"
#include "engine/components/db_dataset.h"
#include "engine/components/params.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/params.h"
#include "platform/dataset/strings.h"

namespace kolvex {
class TKOLVEXStatementManager;
}

namespace kolvex::comp {

class TKOLVEXQuery;

enum TAbortAction { aaContinue, aaRetry, aaAbort };

// The link to the master data source of a query.
class TKOLVEXQueryDataLink : public db::TDetailDataLink {
 public:
  explicit TKOLVEXQueryDataLink(TKOLVEXQuery* Query) : FQuery(Query) {}
  db::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(db::TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TKOLVEXQuery* FQuery;
};

class TKOLVEXQuery : public TKOLVEXDBDataSet {
 public:
  using TAbortProgressEvent =
      std::function<void(TKOLVEXQuery& Sender, uint16_t PercentDone, bool& Abort)>;
  using TProgressEvent = std::function<void(TKOLVEXQuery& Sender, uint16_t PercentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TKOLVEXQuery& Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKOLVEXQuery& Sender, const std::string& LogMessage)>;
  using TDataLostEvent = std::function<void(TKOLVEXQuery& Sender, int Cause,
                                            const std::string& ContextInfo, bool& Continue,
                                            bool& StopAsking)>;
  using TNotifyEvent = std::function<void(TKOLVEXQuery& Sender)>;
  using TAbortErrorEvent =
      std::function<void(TKOLVEXQuery& Sender, const std::exception& E, TAbortAction& Action)>;

  explicit TKOLVEXQuery(db::TComponent* AOwner = nullptr);
  ~TKOLVEXQuery() override;

  std::string GetEngineVersion() const { return "4.45 Build 4"; }

  // ---- the script
  db::TStringList& SQL() { return *FSQL; }
  // Replaces the script when the text differs (the query is closed and unprepared).
  void SetSQL(const db::TStrings& Value);
  void SetSQLText(const std::string& Value);
  // The current statement with "?" for its parameters.
  const std::string& Text() const { return FText; }
  bool GetParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }

  // ---- parameters
  TKOLVEXParams& Params() { return *FParams; }
  // Values only, matched by name.
  void SetParams(const TKOLVEXParams& Value) { FParams->AssignValues(Value); }
  int ParamCount() const { return FParams->Count(); }
  TKOLVEXParam* ParamByName(const std::string& Value) { return FParams->ParamByName(Value); }

  // ---- running
  void ExecSQL();
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);

  // ---- options and results
  bool GetRequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  int32_t GetMaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool GetGeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }
  // The plan of the last statement run (when GeneratePlan).
  db::TStringList& Plan() { return *FPlan; }
  bool ResultIsLive() const;
  TKOLVEXStatementManager* StmtHandle() const { return FStmtHandle.get(); }
  TSQLStatementType SQLStatementType() const;
  std::string TableName() const;
  // Summed over the statements of the last run.
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  int32_t LocaleID() const;

  // Copies the open result into a table of a database (nothing without a result).
  void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

  // ---- provider support (dataset_provider.cpp)
  // The first table the statement reads (after FROM), without quotes.
  std::string PSGetTableName() override;
  // A non-empty command becomes the SQL text.
  void PSSetCommandText(const std::string& CommandText) override;
  void PSExecute() override { ExecSQL(); }
  // The order of the statement's ORDER BY clause as an index of its columns (descending
  // ones listed as such); null without one.
  std::unique_ptr<db::TIndexDef> PSGetDefaultOrder() override;
  // A copy of Params for the provider, and values taken back from it by name (the query
  // closes: its next opening runs with them).
  db::TParams* PSGetParams() override;
  void PSSetParams(db::TParams* Params) override;

  // ---- master
  db::TDataSource* GetDataSource() const override;
  // "Circular data links are not allowed" when Value is fed by this query.
  void SetDataSource(db::TDataSource* Value);
  void GetDetailLinkFields(std::vector<db::TField*>& MasterFields,
                           std::vector<db::TField*>& DetailFields) override;

  // ---- bulk data of the open result
  void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                   db::TStrings* FieldsToImport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator) override;
  void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                   db::TStrings* FieldsToExport, const std::string& DateFormat,
                   const std::string& TimeFormat, char DecSeparator) override;
  void LoadFromStream(db::TStream& SourceStream) override;
  void SaveToStream(db::TStream& DestStream) override;

  bool UseDatabase(int Purpose, bool InUse) override;
  void CloseDataSet() override;
  std::string ClassName() const override { return "TKOLVEXQuery"; }

  // ---- events
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;
  TProgressEvent OnImportProgress, OnExportProgress, OnIndexProgress, OnOptimizeProgress,
      OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

 protected:
  friend class TKOLVEXQueryDataLink;

  TKOLVEXCursor* CreateCursor() override;
  bool CursorKeepsFieldDefs() const override { return FKeepFieldDefs; }
  bool KeepFieldsOverClose() const override { return FRerunning; }
  bool GetCanModify() const override;
  // Takes the master's values into the unbound parameters, which stay unbound.
  void BindMasterParams();
  // The master moved: the query runs again.
  void RefreshParams();
  void Disconnect();

 private:
  void SQLChanged();
  void ParseNextStatement(bool DoCreate);
  void PrepareQuery(bool Value);
  TKOLVEXCursor* ExecuteScript();
  void InstallCallbacks(uint8_t Kind, bool& Progress, bool& DataLost, bool& Log, bool& Started,
                        bool& Ended);
  void ResetCallbacks();
  void SavePositions();
  void RestorePositions();
  void ResetPositions();
  bool IsEmptyStatement() const;

  static void AbortProgressRelay(void* ClientData, uint16_t PercentDone, bool& Abort);
  static void ProgressRelay(void* ClientData, uint16_t PercentDone);
  static void SteppedProgressRelay(void* ClientData, const std::string& Step, uint16_t PercentDone);
  static void LogRelay(void* ClientData, const std::string& LogMessage);
  static void DataLostRelay(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                            bool& Continue, bool& StopAsking);
  static void SaveProgressRelay(void* ClientData, uint16_t PercentDone);

  std::unique_ptr<TKOLVEXStatementManager> FStmtHandle;
  std::unique_ptr<db::TStringList> FPlan;
  std::unique_ptr<db::TStringList> FSQL;
  bool FGeneratePlan = false;
  bool FPrepared = false;
  // Counts the preparations: a result cursor is known again only from the same one.
  uint64_t FPrepareCount = 0;
  // What the last opening read its field definitions from, and whether this opening
  // (a run again for a master's move) has the same result.
  const TKOLVEXCursor* FOpenedResult = nullptr;
  uint64_t FOpenedPrepareCount = 0;
  bool FRerunning = false;
  bool FKeepFieldDefs = false;
  std::unique_ptr<TKOLVEXParams> FParams;
  // The values the application gave when the running script started.
  std::unique_ptr<TKOLVEXParams> FScriptValues;
  std::unique_ptr<db::TParams> FPSParams;
  std::string FText;
  int32_t FSQLTextPos = 1, FSQLTextLine = 1, FSQLTextColumn = 1;
  int32_t FSQLLastTextLine = 1, FSQLLastTextColumn = 1;
  int32_t FSaveSQLTextPos = 1, FSaveSQLTextLine = 1, FSaveSQLTextColumn = 1;
  int32_t FSaveSQLLastTextLine = 1, FSaveSQLLastTextColumn = 1;
  std::unique_ptr<TKOLVEXQueryDataLink> FDataLink;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FUseExistingHandle = false;
  TKOLVEXCursor* FResultCursor = nullptr;  // of the last run; owned by the handle
  // What the running statement's relays report to.
  enum class TRelayKind { None, Alter, Optimize, Export, Import, Verify, Repair, Upgrade, Index };
  TRelayKind FRelayKind = TRelayKind::None;
};

}  // namespace kolvex::comp
