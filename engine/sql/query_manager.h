// One parsed SQL statement: the statement handle's own query, a sub-query (the SELECT of
// INSERT ... SELECT or of IN (SELECT ...)) or a merge query (a SELECT joined by UNION,
// INTERSECT or EXCEPT). The parser fills its clause lists and options
// (query_parse_*.cpp); preparation and execution read them and add the result database,
// cursor and definition tables. A query owns its items, source tables, sub-queries and
// merge queries; a sub-query or merge query is owned by its parent.
#pragma once

#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/text/char_set.h"
#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_sql.h"
#include "engine/expr/expr_sql_eval.h"
#include "engine/expr/expr_tree.h"
#include "engine/sql/owned_tree.h"
#include "engine/sql/query_types.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_items.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXDatabaseManager;
class TKOLVEXExprVerifier;
class TKOLVEXSessionManager;
class TKOLVEXStatementManager;
class TKOLVEXTableReplacement;

// A row of the result table being built: a record buffer of the result cursor's size.
using TKOLVEXRowBuffer = std::vector<uint8_t>;

class TKOLVEXQueryManager : public TKOLVEXExprQuery,
                            public TKOLVEXExprVerifyQuery,
                            public TKOLVEXExprSubSelect {
 public:
  explicit TKOLVEXQueryManager(TKOLVEXStatementManager* Owner);
  ~TKOLVEXQueryManager() override;
  TKOLVEXQueryManager(const TKOLVEXQueryManager&) = delete;
  TKOLVEXQueryManager& operator=(const TKOLVEXQueryManager&) = delete;

  // --- what the expression parser asks (expr_sql.h) -------------------------------------
  void AddSubQuery(std::unique_ptr<TKOLVEXExprQuery> NewSubQuery) override;
  void PrepareSubSelect() override;
  // Parses one statement starting at the parser's current token and leaves the parser on
  // the token after it (query_parse.cpp). Nothing when the query is open.
  void ParseQuery(TKOLVEXExprQuery* CallingQuery) override;
  std::string GetStatementText() const override { return FStatementText; }

  void AddMergeQuery(std::unique_ptr<TKOLVEXQueryManager> NewMergeQuery);

  // --- what the verifier asks (expr_sql_eval.h) --------------------------------------------
  // A read-only source table for LASTAUTOINC and IDENT_CURRENT, owned among FExtraTables.
  TKOLVEXExprObject* AddExtraTable(const std::string& TableName) override;

  // --- preparation (query_prepare.cpp, query_result_table.cpp) -----------------------------
  // Prepares sub-queries, then merge queries, then this query by its kind (SELECT here,
  // the definition statements in query_ddl.cpp).
  void PrepareQuery();
  // --- execution (query_execute.cpp) -------------------------------------------------------
  // Runs the prepared statement; ResultSet receives a SELECT's result cursor. False when
  // row generation was stopped through the abort-progress callback (the rows made so far
  // stay in the result).
  bool ExecuteQuery(TKOLVEXCursor*& ResultSet);
  // Copies the result (the source table's cursor when in place) into a new table.
  void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                         bool SendProgress);

  // --- forwarding of cursor callbacks to the statement handle (ClientData: the query) ---------
  static void ForwardProgress(void* ClientData, uint16_t PercentDone);
  static void ForwardSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone);
  static void ForwardDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                              bool& Continue, bool& StopAsking);
  static void ForwardLog(void* ClientData, const std::string& LogMessage);
  static void ForwardAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort);

  // --- field callbacks of verification and evaluation -----------------------------------------
  // Verifier: a column among the source tables of the query that parsed it.
  static bool VerifySourceField(TKOLVEXExprObject* ClientData, TKOLVEXExprToken* FieldToken);
  // Verifier: as VerifySourceField (columns of other queries of the statement included).
  static bool VerifyQueryField(TKOLVEXExprObject* ClientData, TKOLVEXExprToken* FieldToken);
  // Verifier: only columns whose parent is an aggregate are resolved; others pass as they are.
  static bool VerifyAggregateArgumentField(TKOLVEXExprObject* ClientData,
                                           TKOLVEXExprToken* FieldToken);
  // Verifier: a column among the result columns (aggregates included).
  static bool VerifyResultField(TKOLVEXExprObject* ClientData, TKOLVEXExprToken* FieldToken);
  // Evaluator: the column's value in its source table's current record (NULL without one).
  static void EvaluateSourceField(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                  TKOLVEXExprToken* FieldToken);
  // Evaluator: the column numbered FFieldNumber of the result row RecordData.
  static void EvaluateResultField(TKOLVEXExprObject* ClientData, const uint8_t* RecordData,
                                  TKOLVEXExprToken* FieldToken);

  // --- source tables and select list (query_select_list.cpp, query_prepare.cpp) -------------
  TKOLVEXSourceTable* FindSourceTable(const std::string& Alias, const std::string& FieldName,
                                      uint16_t& FieldNum, bool AllowEmptyName) const;
  TKOLVEXSourceTable* FindSourceTableByAlias(const std::string& Alias) const;
  // The correlation names an expression reads, joined by ";"; true when it reads more
  // than one table in a way that cannot be split.
  bool GetConditionTables(std::string& Tables, TKOLVEXExprToken* Token);
  static bool MergeConditionTables(const std::string& A, const std::string& B, std::string& Merged);
  TKOLVEXResultField* FindResultColumn(bool IncludeAggregates, const std::string& Name,
                                       uint16_t& ResultNum, const std::string& Alias) const;
  TKOLVEXResultField* FindResultColumnByExpression(const TKOLVEXExprToken* Token) const;
  std::string DefaultResultName(const std::string& SourceName, const std::string& GivenName,
                                const TKOLVEXResultField* Field,
                                TKOLVEXResultCalculation Calculation) const;
  void ProcessSelectList();
  void ResolveHavingAggregates(TKOLVEXExprToken* Token);
  void ReplaceAggregateReferences(TKOLVEXExprToken* Token);
  // --- IN (SELECT ...) on this query, the sub-select (query_joins.cpp) -----------------------
  TKOLVEXExprSubSelect* AsSubSelect() override { return this; }
  void BuildSubSelectFilter(TKOLVEXExprToken* Node) override;
  int64_t SubSelectRecordCount() override;
  // The filter of an IN node: the sub-select's column equal to the outer value, which is
  // kept as a constant re-bound for every outer row.
  TKOLVEXExprToken* BuildSubSelectFilterTree(TKOLVEXExprToken* Node);

  // --- the join graph (query_joins.cpp) ------------------------------------------------------
  // A comparison, LIKE or other predicate relating columns of two different tables.
  bool ContainsJoinCondition(TKOLVEXExprToken* Token);
  // AND a condition (owned from now on) into the WHERE or the per-row scan expression.
  void AddWhereCondition(TKOLVEXExprToken* Token);
  void AddScanCondition(TKOLVEXExprToken* Token);
  // Raises KOLVEX_SQLEXEC with the message through the statement handle.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage);
  // Another source table with the correlation name of Table raises the duplicate-name
  // error at Table's position.
  void CheckDuplicateAlias(const TKOLVEXSourceTable* Table);

  // Select-list items over aggregates (query_select_list.cpp).
  // Field's expression is one aggregate call: sets its calculation; Literal is its text.
  void SetAggregateCalculation(TKOLVEXResultField* Field, const std::string& Literal);
  // Walks an expression over aggregates, giving each aggregate a hidden result column.
  void AddHiddenAggregates(TKOLVEXExprToken* Token);

  // --- properties -------------------------------------------------------------------------
  TKOLVEXStatementManager* StatementManager() const { return FStatementManager; }
  TKOLVEXDatabaseManager* DatabaseManager() const;
  TKOLVEXSessionManager* SessionManager() const;
  TKOLVEXQueryManager* ParentQuery() const { return FParentQuery; }
  uint8_t QueryType() const { return FQueryType; }
  TKOLVEXSourceTable* MasterSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  bool IsLiveResult() const { return FLiveResult; }
  const std::string& StatementText() const { return FStatementText; }
  // The tables a START TRANSACTION WITH names; null for a transaction over every table.
  const std::vector<std::string>* TransactionTables() const { return FTransactionTables.get(); }
  int32_t LocaleID() const { return FLocaleID; }
  bool JoinOptimizeCosts() const { return FJoinOptimizeCosts; }
  const std::vector<std::unique_ptr<TKOLVEXResultField>>& ResultFields() const {
    return FResultFields;
  }
  bool InPlaceResult() const { return FInPlaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  // A SELECT's result cursor, owned by the query unless the result is in place (then it is
  // the source table's own cursor).
  TKOLVEXCursor* ResultCursor() const { return FResultCursor; }
  double ExecutionTime() const { return FExecutionTime; }
  int32_t RowsAffected() const { return FRowsAffected; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  void SetMaxNumOfRows(int32_t Value) { FMaxNumOfRows = Value; }

  // --- what the parser and preparation made of the statement -----------------------------
  using TQueryList = std::vector<std::unique_ptr<TKOLVEXQueryManager>>;
  const TQueryList& SubQueries() const { return FSubQueries; }
  const TQueryList& MergeQueries() const { return FMergeQueries; }
  const std::vector<std::unique_ptr<TKOLVEXSourceTable>>& SourceTables() const {
    return FSourceTables;
  }
  const std::vector<TKOLVEXResultField*>& HiddenResultFields() const {
    return FHiddenResultFields;
  }
  // Entry i holds field i + 1 of a table the statement creates or alters.
  const std::vector<std::unique_ptr<TKOLVEXFieldDefinition>>& FieldDefinitions() const {
    return FFieldDefinitions;
  }
  TKOLVEXSubSelectType SubSelectType() const { return FSubSelectType; }
  TKOLVEXMergeType MergeType() const { return FMergeType; }
  // A merge query written in parentheses.
  bool UsingParentheses() const { return FUsingParentheses; }
  bool WantLiveResult() const { return FWantLiveResult; }
  int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  int32_t TopRows() const { return FTopRows; }
  bool OrderedResult() const { return FOrderedResult; }
  bool OrderByCaseInsensitive() const { return FOrderByCaseInsensitive; }
  bool SimpleFunctionResult() const { return FSimpleFunctionResult; }
  bool HasAggregateCalcs() const { return FHasAggregateCalcs; }
  bool HasAvgs() const { return FHasAvgs; }
  bool HasStdDevs() const { return FHasStdDevs; }
  bool HasRunSums() const { return FHasRunSums; }
  bool HasExpressions() const { return FHasExpressions; }
  const std::string& ResultTableName() const { return FResultTableName; }
  bool StructureAltered() const { return FStructureAltered; }
  int32_t CommitInterval() const { return FCommitInterval; }
  bool CommitFlush() const { return FCommitFlush; }
  // The table options of CREATE and ALTER TABLE and the text options of IMPORT and EXPORT.
  int32_t IndexPageSize() const { return FIndexPageSize; }
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  uint16_t UserMajorVersion() const { return FUserMajorVersion; }
  uint16_t UserMinorVersion() const { return FUserMinorVersion; }
  int32_t LastAutoInc() const { return FLastAutoInc; }
  const TKOLVEXCharSet& SpaceChars() const { return FSpaceChars; }
  const TKOLVEXCharSet& IncludeChars() const { return FIncludeChars; }
  const std::string& DateFormat() const { return FDateFormat; }
  const std::string& TimeFormat() const { return FTimeFormat; }
  char DecSeparator() const { return FDecSeparator; }
  char Delimiter() const { return FDelimiter; }

  // The plan lines of the running execution (the handle's list), or nullptr without a plan.
  std::vector<std::string>* Plan() const;
  // Appends Text to the plan word-wrapped at 80 columns (nothing without a plan).
  void AddPlanLine(const std::string& Text = std::string());

 private:
  // The one-line form of a parsed statement for tests and diagnostics reads every clause.
  friend std::string QueryDebugString(const TKOLVEXQueryManager& Query);
  // Tests put a query into states no statement reaches quickly (sql_testing.h).
  friend struct TKOLVEXQueryTesting;
  // The transaction of an INSERT, UPDATE or DELETE (query_dml.cpp).
  class TStatementTransaction;


  // --- fields ---------------------------------------------------------------------------------
  TKOLVEXStatementManager* FStatementManager;  // not owned
  TKOLVEXQueryManager* FParentQuery = nullptr;  // not owned
  std::vector<std::unique_ptr<TKOLVEXQueryManager>> FSubQueries;
  std::vector<std::unique_ptr<TKOLVEXQueryManager>> FMergeQueries;
  bool FIsOpen = false;
  uint8_t FQueryType = 0;
  bool FNoCaseIndex = false, FUniqueIndex = false;
  bool FUsingParentheses = false;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FRowsAffected = 0;
  int32_t FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false, FHasAvgs = false, FHasStdDevs = false, FHasRunSums = false;
  bool FHasExpressions = false, FHasBlobExpressions = false;
  bool FHasScanExpressions = false, FHasTempScanExpressions = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false, FJoinOptimizeCosts = false, FNoWhereJoins = false;
  bool FHasWhereExpression = false, FHasHavingExpression = false;
  bool FOrderedResult = false, FAutoOrderedResult = false;
  bool FOrderByExistingIndex = false;
  uint8_t FOrderByIndexPos = 0;
  bool FOrderByContainsExpressions = false;
  std::vector<std::unique_ptr<TKOLVEXOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<std::unique_ptr<TKOLVEXGroupByField>> FGroupByFields;
  bool FSingleRowResult = false, FSimpleFunctionResult = false;
  uint8_t FSimpleFunctionIndexPos = 0;
  bool FHavingResult = false;
  bool FLiveResult = false, FInPlaceResult = false;
  TKOLVEXSubSelectType FSubSelectType = stNone;
  TKOLVEXMergeType FMergeType = mtNone;
  std::string FResultTableName;
  std::string FNewResultTableName;
  bool FResultExclusive = false;
  std::string FResultIndexName;
  std::string FResultFile;
  char FDelimiter = ',';
  bool FHeaders = false;
  std::unique_ptr<std::vector<std::string>> FFields;  // made when needed
  std::string FDateFormat = "yyyy-mm-dd";
  std::string FTimeFormat = "hh:mm:ss.zzz ampm";
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;
  TKOLVEXDatabaseManager* FResultDatabaseManager = nullptr;  // closed through the session
  // The result table's cursor; empty while the result is in place.
  std::unique_ptr<TKOLVEXCursor> FOwnedResultCursor;
  // Borrowed: FOwnedResultCursor's, or the source table's own cursor when in place.
  TKOLVEXCursor* FResultCursor = nullptr;
  bool FHasBlobFields = false;
  std::vector<std::unique_ptr<TKOLVEXSourceTable>> FSourceTables;
  std::vector<std::unique_ptr<TKOLVEXSourceTable>> FExtraTables;
  std::vector<TKOLVEXSourceTable*> FLastSmallestTable;  // not owning
  std::vector<std::unique_ptr<TKOLVEXJoinExpression>> FJoinExpressions;
  std::vector<std::unique_ptr<TKOLVEXResultField>> FResultFields;
  std::vector<TKOLVEXResultField*> FHiddenResultFields;  // not owning
  // Owner of the hidden columns until preparation appends them to FResultFields.
  std::vector<std::unique_ptr<TKOLVEXResultField>> FHiddenFieldStore;
  std::vector<std::unique_ptr<TKOLVEXUpdateField>> FUpdateFields;
  std::vector<std::unique_ptr<TKOLVEXUpdateValue>> FUpdateValues;
  std::vector<std::unique_ptr<TKOLVEXCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TKOLVEXCreateIndex>> FCreateIndexes;
  std::unique_ptr<TKOLVEXCreateIndex> FCreateTextIndex;
  bool FWhereCostSet = false;
  int64_t FTotalWhereCost = 0;
  TKOLVEXExprTree FWhereExpressionTokens;
  TKOLVEXExprTree FHavingExpressionTokens;
  TKOLVEXExprTree FScanExpressionTokens;
  TKOLVEXExprTree FTempScanExpressionTokens;
  int32_t FSubSelectFilterHandle = 0;
  // The answers of this IN sub-select for the values already asked in this run (the
  // sub-select is run once before the statement and stays as it is while the statement
  // reads it), keyed by the value's type, null flag and bytes; FSubSelectAsked is the key
  // of the value asked last, FSubSelectKnown whether its answer (FSubSelectAnswer) came
  // from here.
  std::unordered_map<std::string, bool> FSubSelectAnswers;
  std::string FSubSelectAsked;
  bool FSubSelectKnown = false, FSubSelectAnswer = false;
  // The WHERE filters this run placed (cursor and handle), the filter count of each source
  // cursor and the shape of each parameter value when KeepWhereFilters kept them;
  // FWhereFiltersLinkable turns false when a placed filter holds a constant that cannot
  // be bound again.
  struct TPlacedWhereFilter {
    TKOLVEXCursor* Cursor = nullptr;
    int32_t Handle = 0;
  };
  std::vector<TPlacedWhereFilter> FPlacedWhereFilters;
  std::vector<const TKOLVEXCursor*> FKeptSourceCursors;
  std::vector<int32_t> FKeptFilterCounts;
  std::vector<uint32_t> FKeptParameterTypes;
  bool FWhereFiltersKept = false, FWhereFiltersLinkable = true;
  // Source cursors whose view ClearWhereState already built anew for this run.
  std::vector<const TKOLVEXCursor*> FRefreshedSources;
  // The work buffer CopySourceColumns takes a value through: zeros but for the first
  // FCopyValueDirty bytes, kept from row to row.
  std::vector<uint8_t> FCopyValue;
  size_t FCopyValueDirty = 0;

 public:
  // How CopySourceColumns takes each result field, worked out at the first row of each
  // run: the definitions on both sides and whether the value goes over as its bytes (a
  // value of fixed width, the same type and size on both sides, that the first-value rule
  // leaves as it is) or straight from the source record into the result's field writer.
  struct TColumnCopy {
    const TKOLVEXFieldDefinition* Source = nullptr;
    const TKOLVEXFieldDefinition* Result = nullptr;
    bool Bytes = false, Direct = false;
    bool One = false;  // a COUNT column of INTEGER: 1 for a value, NULL for none
    bool Stored = false;  // a plain column whose stored bytes may be taken as they lie
    // An expression column of a whole-number column and a constant (`k + 1000`), worked
    // out on the record's bytes: the column's table, the constant's token, the operator.
    TKOLVEXSourceTable* Table = nullptr;
    const TKOLVEXExprToken* Constant = nullptr;
    uint8_t Arithmetic = 0;
    bool ConstantFirst = false;
    // An aggregate of an ungrouped result added up straight from the source record.
    bool Adds = false;
  };

 private:
  std::vector<TColumnCopy> FColumnCopies;
  void PlanColumnCopies();
  // Record: the bytes of the source table's record the value is taken from.
  void AddSourceValue(const TKOLVEXResultField& Field, const TColumnCopy& Copy, uint8_t* Row, const uint8_t* Record);
  bool FEncrypted = false;
  std::string FEncryptionPassword;
  int32_t FLocaleID = 0;
  int32_t FIndexPageSize = 4096;
  int32_t FBlobBlockSize = 512;
  std::string FDescription;
  uint16_t FUserMajorVersion = 1, FUserMinorVersion = 0;
  int32_t FLastAutoInc = -1;
  bool FNoBackups = false;
  int32_t FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedSet = false, FLocaleIDSet = false, FIndexPageSizeSet = false,
       FBlobBlockSizeSet = false, FDescriptionSet = false, FUserMajorVersionSet = false,
       FUserMinorVersionSet = false, FCommitIntervalSet = false;
  int32_t FTopRows = -1;
  // The memory a grouped result may take to add its groups up before it writes them;
  // beyond it the rest of the run adds up in the result table.
  size_t FGroupMemoryBytes = size_t(16) << 20;
  // The canned rows of an INSERT ... SELECT's SELECT, kept here (in its result table's
  // record layout and in the order that table would read them) instead of being written
  // into the table and read back, while they take at most FInsertRowsMemoryBytes.
  bool FRowsInMemory = false;
  std::vector<uint8_t> FMemoryRows;
  size_t FInsertRowsMemoryBytes = size_t(64) << 20;
  bool FOnlyIfExists = false, FOnlyIfNotExists = false;
  std::vector<std::string> FStopWords;
  bool FStopWordsSet = false;
  TKOLVEXCharSet FSpaceChars;
  bool FSpaceCharsSet = false;
  TKOLVEXCharSet FIncludeChars;
  bool FIncludeCharsSet = false;
  bool FSelectAllColumns = false;
  std::unique_ptr<std::vector<std::string>> FTransactionTables;  // made when needed
  uint16_t FFieldCount = 0;
  // Entry i holds field i + 1; at most kMaxQueryColumns.
  std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> FFieldDefinitions;
  uint8_t FIndexCount = 0;
  // Position 0 the primary index, 1-30 secondary indexes, 31 the text index.
  std::vector<std::unique_ptr<TKOLVEXIndexDefinition>> FIndexDefinitions;
  std::string FStatementText;
  bool FIdentityOnly = false;
  // A SELECT ... INTO builds its rows under a temporary name in the INTO table's folder,
  // under a swap intent, and puts them in the table's place only when the run completes:
  // a refused or stopped run, or a process killed in the middle, leaves the table as it
  // was (or none, where there was none). An existing INTO table is held exclusively from
  // the start of the build to the swap.
  std::string FIntoTableName;  // the INTO table's own name; empty without INTO
  std::unique_ptr<TKOLVEXTableReplacement> FIntoReplacement;  // while a build is under way
  // The result cursor stands on no build: the next run starts one.
  bool FIntoBuildNeeded = false;
  bool FStructureAltered = false;
  bool FContainsNonCalcFields = false, FContainsCalcFields = false;

  // --- preparation steps -----------------------------------------------------------------------
  void PrepareSelect();
  void OpenSourceTables();
  void OpenExtraTables();
  void CheckExtraTables();
  void InitializeRecordBuffers();
  bool IsLiveResultPossible() const;
  bool IsSingleRowResult() const;
  bool IsSimpleFunctionResult();
  void FindOrderByIndex();
  void CheckOrderByColumns();
  void CheckGroupByColumns();
  void CheckDistinctColumns();
  void CreateResultCursor();
  // A SELECT with INTO: the create right, and the drop right when TableName exists in the
  // result database (it would be replaced).
  void CheckIntoRights(const std::string& TableName);
  // The session's in-memory database, where the session keeps it: on a database server
  // each client process has its own, with every right.
  TKOLVEXDatabaseManager* OpenMemoryDatabase(bool KeepTablesOpen);
  // On a database server: the server database of that name (the in-memory one of the
  // client's process for "Memory") opened with names compared, in Directory when given
  // (the statement's own database) or else in the folder the get-path callback gives
  // (which refuses a name the user may not reach); its rights from the get-rights
  // callback stored, and Right (when given) checked by the check-rights callback.
  // Nothing stays open when the check refuses.
  TKOLVEXDatabaseManager* OpenServerDatabase(const std::string& DatabaseName, const std::string& Directory,
                                             bool KeepTablesOpen, const TDatabaseRight* Right);
  void CreateResultTable();
  // The start of a SELECT ... INTO's build: the rights (the drop right too where the table
  // exists), the table held, the intent written, the result cursor named for the build.
  void BeginIntoTable();
  // A completed build takes the INTO table's place; the result cursor reads it there.
  void PutIntoTableInPlace();
  // A build that failed or was stopped goes, with its intent: the INTO table stays as it
  // was. The next run builds again.
  void AbandonIntoTable() noexcept;
  // Empties the canned result before a run: a few rows of a private result are deleted,
  // anything else truncates the table.
  void EmptyResultTable();
  void MapLiveResultFields();
  void WriteTablesInvolved();
  void VerifyWhereExpression();
  void VerifyScanExpression();
  void VerifyHavingExpression(bool ResultColumns);
  void ExpandStar(size_t Index);
  // The field definition a result column gets in the result table.
  TKOLVEXFieldDefinition ResultFieldDefinition(const TKOLVEXResultField& Field) const;
  // --- execution steps (query_execute.cpp) ---------------------------------------------------
  void ExecuteSelect(TKOLVEXCursor*& ResultSet, bool& Completed);
  void ClearWhereState();
  // The WHERE filters of the last canned run, kept for the next run of this prepared
  // statement: KeepWhereFilters notes them when their constants can be bound again,
  // RebindWhereFilters gives them this run's parameter values instead of building them
  // anew (false when anything they were built from changed).
  void KeepWhereFilters();
  bool RebindWhereFilters();
  bool LinkFilterParameters(TKOLVEXExprToken* Prepared, TKOLVEXExprToken* Original);
  void WriteResultSetGeneration();
  void WriteOrderLine(TKOLVEXCursor* Cursor, uint8_t IndexPos, const std::string& TableName);
  void WriteWherePlanHeader();
  void ApplyWhereConditions(bool FirstPass, TKOLVEXExprToken* Token);
  void ApplyWhereCondition(bool FirstPass, TKOLVEXExprToken* Condition, TKOLVEXSourceTable* Table);
  void AddTempScanCondition(TKOLVEXExprToken* Condition);
  // The combined rows of the driver table (one table: its own records). FirstJoinedRow
  // gives no row when a scan condition without columns is false.
  bool FirstJoinedRow();
  bool LastJoinedRow();
  bool NextJoinedRow();
  bool PriorJoinedRow();
  bool RefreshJoinedRow();
  bool ScanExpressionTrue();
  bool TempScanExpressionTrue();
  bool RowLimitReached(int32_t Count) const;
  // Reports progress of the candidate loop; true when the caller asked to stop.
  bool ReportProgress(uint16_t Percent);
  // Runs Step for every candidate row of the driver table; false when aborted.
  template <typename TStep>
  bool ForEachCandidate(TStep Step) {
    return ForEachCandidate(Step, nullptr, 0);
  }
  // The same, where RecordsStep(records, count) may stand for Step for a batch of the rows
  // after the first, each given as its record's bytes: the driver table's records then come
  // straight from its walk's run, not made its current record one by one (only the last of
  // each batch is). RecordBytes: the record bytes RecordsStep reads.
  template <typename TStep, typename TRecordsStep>
  bool ForEachCandidate(TStep Step, TRecordsStep RecordsStep, size_t RecordBytes);
  // DriverRecord: the bytes of the driving table's record to take its columns from instead
  // of its current record (null: the current record).
  void CopySourceColumns(uint8_t* Row, const uint8_t* DriverRecord = nullptr);
  void EvaluateExpressionColumns(uint8_t* Row, const uint8_t* DriverRecord = nullptr);
  // Stores a non-NULL value (record-buffer form) into a result column by the first-value rule.
  void StoreFirstValue(const TKOLVEXResultField& Field, uint8_t* Row, uint8_t* Value);
  void BuildRow(uint8_t* Row, const uint8_t* DriverRecord = nullptr);
  // Whether every result column is a stored column of Driver, as it is or in planned
  // arithmetic, so that BuildRow can take a row from a record's bytes alone; RecordBytes
  // grows to the bytes those columns need.
  bool RowsFromRecordsPlanned(const TKOLVEXSourceTable& Driver, size_t& RecordBytes);
  bool GeneratePlainRows();
  void OrderMemoryRows();
  void KeepTopRows(uint8_t* Row);
  void DeleteRowsBeyondTop();
  bool GenerateDistinctRows();
  bool GenerateGroupedRows();
  bool GenerateSingleRow();
  void GenerateIdentityRow();
  // --- INSERT, UPDATE and DELETE (query_dml.cpp) ----------------------------------------------
  // The table a statement changes: the first table its text names.
  TKOLVEXSourceTable* TargetTable() const;
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  void PrepareUpdateOrDelete(bool Update);
  void ResolveUpdateColumns(bool AllowStar);
  // One update field per visible physical field of Table in place of the item at Index.
  void AddTargetColumns(TKOLVEXSourceTable* Table, int32_t Line, int32_t Column, size_t Index);
  void VerifyUpdateValues(bool AllowUnknownTypes);
  void BuildInsertSelectValues();
  bool ExecuteDml();
  void InsertValues();
  bool InsertFromSelect();
  // For each value of an INSERT ... SELECT, the SELECT's result column whose bytes go into
  // the target column unchanged (same type, size and decimals), or null.
  std::vector<const TKOLVEXFieldDefinition*> DirectInsertColumns(TKOLVEXQueryManager& Select, bool Live);
  bool UpdateRows();
  bool DeleteRows();
  // The statement's cursors on its target table stop watching for changes while it
  // writes (its own changes would only make them rebuild); on the way, each first takes
  // what was committed up to the start of the statement's transaction, so that ranges and
  // filters built when the statement was prepared or last ran see other processes' rows.
  void StopChangeDetectionOfTarget();
  void SetNoChangeDetection(bool Value) noexcept;
  void WriteScanExpressionPlan();
  // The WHERE conditions applied and planned and the scan written into the plan, before an
  // UPDATE or DELETE walks its rows.
  void PrepareRowChanges();
  // Reports row N of Total once it passes the next Step percent; true when the user aborts.
  bool ProgressAborted(int32_t N, int32_t Total, uint16_t Step);
  // Counts the driver's row Record once, when the walk moved on to it from Last (joined rows
  // of one driver row count once); true when the user aborts.
  bool DriverRowAborted(int32_t Record, int32_t& Last, int32_t& N, int32_t Total, uint16_t Step);
  // The evaluated value of update value Index stored into its column of Record.
  void StoreUpdateValue(size_t Index, uint8_t* Record, bool Update);
  // --- maintenance and transaction statements (query_maintenance.cpp, query_transaction.cpp)
  void PrepareMaintenance();
  void ExecuteMaintenance();
  // The file EXPORT and IMPORT read or write: inside the database's folder when the
  // engine serves remote users.
  std::string TransferFileName();
  void ExecuteTransaction();
  // --- aggregates (query_aggregates.cpp) -----------------------------------------------------
  void PrepareFirstValue(TKOLVEXResultCalculation Calculation, uint8_t SourceType, uint8_t* Value);
  void Accumulate(TKOLVEXResultCalculation Calculation, uint8_t DataType, bool AccumulatedIsNull,
                  uint8_t* Accumulated, const uint8_t* Value, uint8_t Decimals);
  bool AddsUpInPlace(TKOLVEXResultCalculation Calculation, const TKOLVEXFieldDefinition& Field,
                     uint8_t ResultType) const;
  void AccumulateRow(uint8_t* Row, uint8_t* GroupRow);
  void FinishAverages(uint8_t* Row);
  void RunSumStart(uint8_t* Row, uint8_t* Carry);
  void RunSumNext(uint8_t* Row, uint8_t* Carry);
  void EvaluateAggregateExpressions(uint8_t* Row);
  // A result column's value: true when not NULL; Value receives its bytes (34 at most
  // for numbers, the whole text for strings).
  bool GetResultValue(uint16_t FieldNum, const uint8_t* Row, uint8_t* Value);

  bool FAborted = false;
  // Trees of live computed columns handed to the result cursor (owned here).
  std::vector<TKOLVEXExprTree> FLiveFieldTrees;
  // Where the current execution started (monotonic milliseconds).
  int64_t FStartTick = 0;
  int32_t FLastProgress = 0;

  int32_t FStatementMark = 0;         // where this statement's text starts
  bool FStatementTextTaken = false;   // FStatementText is final
  // --- grammar (query_parse.cpp, query_parse_ddl.cpp) -------------------------------------
  TKOLVEXExprParser& Parser() const;
  TKOLVEXExprVerifier& Verifier() const;
  friend class TKOLVEXSourceTable;
  friend class TKOLVEXJoin;
  // --- UNION, INTERSECT and EXCEPT (query_merge.cpp) -----------------------------------------
  // The merge queries' visible columns match this query's in number and type.
  void CheckMergeColumns();
  // Hidden work columns of the finished rows are NULL, so equal visible values are equal rows.
  void ClearHiddenColumns();
  void MergeResults();
  // --- the join graph (query_joins.cpp) ------------------------------------------------------
  void AddCartesianJoins();
  void AttachJoinExpressions(bool AllowUnknownTypes);
  TKOLVEXSourceTable* FindJoinSource(TKOLVEXExprToken* Condition, TKOLVEXSourceTable* Target);
  void ResolveRightOuterJoins();
  void RerootJoins(TKOLVEXJoinType JoinType, TKOLVEXSourceTable* Table);
  void MoveSourceTable(TKOLVEXSourceTable* A, TKOLVEXSourceTable* B, bool Insert);
  bool MoveWhereStep(TKOLVEXExprToken*& Token, bool NoWhereJoins);
  void MoveWhereJoins(bool NoWhereJoins);
  void SortSourceTablesByJoinOrder();
  void NumberSourceTablesByPosition();
  void RemoveDuplicateJoinTargets();
  void VerifyAllJoins(bool AllowUnknownTypes);
  void ReduceAllJoins();
  void OptimizeJoins();
  bool BetterDriverTableExists(TKOLVEXSourceTable*& Winner);
  bool TryDriverTable();
  TKOLVEXOptimizeLevel GetJoinsOptimizeLevel();
  std::string JoinDescription() const;
  TKOLVEXSourceTable* FindJoinParent(TKOLVEXJoinType JoinType, const TKOLVEXSourceTable* Table) const;
  bool IsUnderJoinOfType(TKOLVEXJoinType JoinType, const TKOLVEXSourceTable* Table) const;
  TKOLVEXSourceTable* FindJoinRoot(TKOLVEXSourceTable* Table) const;
  bool IsReachableByJoins(const TKOLVEXSourceTable* S, const TKOLVEXSourceTable* T) const;
  bool IsTargetOfOtherJoin(const TKOLVEXJoin* Join, const TKOLVEXSourceTable* Target) const;
  // Every join's filter is gone from its target (dropped with the WHERE filters).
  void ForgetJoinFilters();
  // Builds the join graph of a canned SELECT after its tables are open.
  void PrepareJoins();
  // A whole expression with the clause's permissions; a tree deeper than the engine
  // accepts is refused at its first token.
  TKOLVEXExprToken* ParseClauseExpression(TKOLVEXParseOptions Options);
  TKOLVEXExprToken* ParsePrimary(TKOLVEXParseOptions Options);
  void ParseEndOfStatement();
  // FStatementText from this statement's start to the end of the last token read.
  void CaptureStatementText();
  // The expected-error form at a position already passed.
  [[noreturn]] void RaiseExpectedAt(const std::string& Expected, const std::string& Found,
                                    int32_t Line, int32_t Column);
  // A GROUP BY or ORDER BY item: a column, or an integer naming a select-list column.
  void ParseOrderedItem(TKOLVEXExprTree& Tokens, std::string& AliasName,
                        std::string& FieldName, uint16_t& FieldNum, std::string& Literal);
  void ParseSelect();
  void ParseSelectItem();
  void ParseSelectOptions();
  void ParseOrderBy();
  void ParseFromList(const std::vector<const char*>& Excluded, bool UpdateTarget);
  // One table reference with its joins. UpdateTarget: the first table of an UPDATE's
  // FROM, which names the UPDATE table instead of adding one.
  void ParseTableReference(const std::vector<const char*>& Excluded, bool UpdateTarget);
  TKOLVEXSourceTable* AddSourceTable(const std::string& Name, int32_t Line, int32_t Column);
  // A name, or name "\" name (also "/"), joined by "/". With MustEqual the name without
  // path and data extension must be that table (the first table of an UPDATE's FROM).
  std::string ParseTableName(const std::string* MustEqual = nullptr);
  // A correlation name after a table: AS name, or a bare name none of Excluded; false
  // when there is none. With MustEqual a written name must be that one.
  bool ParseCorrelationName(const std::vector<const char*>& Excluded, std::string& Alias,
                            const std::string* MustEqual = nullptr);
  void ParseMergeChain();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseUpdateColumn();
  void ParseUpdateValue(TKOLVEXParseOptions Options);
  void ParseDmlCommit();
  void ParseJoinOptions();
  // An integer literal within Minimum..Maximum, else expected "Integer".
  int32_t ParseIntegerLiteral(int32_t Minimum = INT32_MIN, int32_t Maximum = INT32_MAX);
  void ParseLocale();
  void ParseEncryption();
  // DDL and maintenance (query_parse_ddl.cpp).
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseDropIndex();
  void ParseColumnDefinition(TKOLVEXCreateField* Field, bool TypeRequired, bool Redefine);
  // A data type into the column's token; Apply copies it into the column. False when no
  // type word stands there and IgnoreMissing.
  bool ParseColumnType(TKOLVEXCreateField* Field, bool IgnoreMissing, bool Apply);
  std::string ParseDescriptionToken();
  void ParseColumnOptions(TKOLVEXCreateField* Field);
  std::string ParseConstantOption(const char* Expected);
  std::unique_ptr<TKOLVEXCreateIndex> ParseKeyClause();
  void ParseIndexColumns(TKOLVEXCreateIndex* Index, bool AllowEmpty);
  void ParseIndexOptions(TKOLVEXCreateIndex* Index);
  void ParseTableOptions(bool Alter);
  std::string EvaluateConstantText(TKOLVEXExprToken* Expression);
  void ParseSingleTable();
  void ParseFileOptions();
  char ParseCharacterConstant();
  void ParseTransaction();
  bool ParseIfExists();
  bool ParseIfNotExists();
  // --- CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP INDEX (query_ddl.cpp) ----------------
  static bool IsDefinitionStatement(uint8_t Kind);
  void PrepareDefinition();
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  void ExecuteDefinition();
  void ExecuteCreateTable();
  void ExecuteCreateIndex();
  void ExecuteAlterTable();
  void ExecuteDropIndex();
  // Raises Code (a definition limit) for the statement's table at Line and Column.
  [[noreturn]] void DefinitionLimitError(uint16_t Code, int32_t Line, int32_t Column);
  // An index definition from a key item, its columns looked up by name among Fields (then
  // RecordID and RecordHash; else the verifier's column error at the column).
  void FillIndexDefinition(TKOLVEXIndexDefinition& Definition, const TKOLVEXCreateIndex& Item,
                           const std::vector<TKOLVEXFieldDefinition>& Fields);
  void FillTextIndexDefinition(TKOLVEXIndexDefinition& Definition,
                               const std::vector<TKOLVEXFieldDefinition>& Fields);
  void StoreDefinitions(const std::vector<TKOLVEXFieldDefinition>& Fields,
                        const std::vector<TKOLVEXIndexDefinition>& Indexes, uint8_t IndexCount);
  std::vector<TKOLVEXFieldDefinition> FieldDefinitionArray() const;
  std::vector<TKOLVEXIndexDefinition> IndexDefinitionArray() const;
};

// Whether writing Value (not NULL) into Target, a column of the same type and size as the
// one it comes from, stores it unchanged (query_execute.cpp).
bool StoredAsItIs(const TKOLVEXFieldDefinition& Target, const uint8_t* Value);
// The length of a text StoredAsItIs in Target (a string column), or 0 where it is not.
size_t StoredTextLength(const TKOLVEXFieldDefinition& Target, const uint8_t* Value);

}  // namespace kolvex
