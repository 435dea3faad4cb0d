// The query component: cutting the script into statements, running them one after the
// other on a statement handle, and following a master data source.
#include "engine/components/query.h"

#include "engine/components/database.h"
#include "engine/sql/query_types.h"
#include "engine/sql/statement_manager.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/streams.h"
#include "platform/rtl/exceptions.h"

namespace kolvex::comp {

namespace {

// The query runs a script one statement at a time. Setting the script cuts out its first statement
// with its parameters; ExecuteScript then prepares, binds, packs and executes, and cuts the next
// one until the text is used up. Opening the dataset and ExecSQL both go through that loop, and a
// moving master record closes and opens the query again. The text position, the current statement,
// its parameters and the statement handle are shared by all of this. Teardown has a fixed order:
// the dataset closes, the handle goes, and then the database is released.
constexpr const char* SNoSQLStatement = "No SQL statement available";

// Blanks (control characters, the space, the ideographic space) and comments only.
bool OnlyBlanksAndComments(const std::string& Text) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c <= 32) {
      ++i;
    } else if (c == 0xE3 && i + 2 < n && static_cast<unsigned char>(Text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(Text[i + 2]) == 0x80) {
      // The ideographic space is three bytes in UTF-8, E3 80 80, and has to be skipped as a whole.
      i += 3;
    } else if (Text.compare(i, 2, "--") == 0) {
      while (i < n && Text[i] != '\r' && Text[i] != '\n') ++i;
    } else if (Text.compare(i, 2, "/*") == 0) {
      const size_t end = Text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else {
      return false;
    }
  }
  // An empty text also ends here and counts as blank.
  return true;
}

// The columns of Names in Cursor (all fields without names); a missing name is refused
// before any row moves.
TKOLVEXTextColumns ColumnsOf(TKOLVEXCursor& Cursor, db::TStrings* Names,
                             const db::TComponent* Owner) {
  TKOLVEXTextColumns columns;
  if (Names && Names->Count() > 0) {
    for (int i = 0; i < Names->Count(); ++i) {
      if (!Cursor.FieldExists(Names->Strings(i)))
        db::DatabaseErrorFmt(db::SFieldNotFound, {Names->Strings(i)}, Owner);
      columns.push_back(Cursor.GetFieldDefinitionByName(Names->Strings(i)));
    }
  } else {
    // Field numbers start at 1, so the loop includes FieldCount itself.
    for (int i = 1; i <= Cursor.FieldCount(); ++i)
      columns.push_back(Cursor.GetFieldDefinition(uint16_t(i)));
  }
  return columns;
}

}  // namespace

// ---- data link -------------------------------------------------------------------------

db::TDataSet* TKOLVEXQueryDataLink::DetailDataSet() const { return FQuery; }

void TKOLVEXQueryDataLink::ActiveChanged() {
  // A closed query has nothing to refresh; it reads the master's values when it is next executed.
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TKOLVEXQueryDataLink::RecordChanged(db::TField* Field) {
  // A null Field means that the record as a whole changed. An edit of one field alone does not run
  // the query again.
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TKOLVEXQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- life ------------------------------------------------------------------------------

TKOLVEXQuery::TKOLVEXQuery(db::TComponent* AOwner)
    : TKOLVEXDBDataSet(AOwner),
      FPlan(std::make_unique<db::TStringList>()),
      FSQL(std::make_unique<db::TStringList>()),
      FParams(std::make_unique<TKOLVEXParams>(this)),
      FPSParams(std::make_unique<db::TParams>(this)),
      FDataLink(std::make_unique<TKOLVEXQueryDataLink>(this)) {
  // The handler captures this and fires on changes made directly to the list too, so SetSQL is not
  // the only way into SQLChanged. The destructor has to take it away again.
  FSQL->OnChange = [this](db::TStringList&) { SQLChanged(); };
}

TKOLVEXQuery::~TKOLVEXQuery() {
  Destroying();
  try {
    // Errors are swallowed here and below because an exception leaving a destructor would end the
    // program.
    Disconnect();
  } catch (...) {
  }
  FSQL->OnChange = nullptr;
  // Unlinking from the master keeps its notifications from reaching a query that is half
  // destroyed.
  FDataLink->SetDataSource(nullptr);
  // The result cursor belongs to the handle: the dataset lets go of it first.
  try {
    Close();
  } catch (...) {
  }
  FStmtHandle.reset();
  FPrepared = false;
}

void TKOLVEXQuery::Disconnect() {
  // PrepareQuery refuses to work on an open dataset, so closing comes first. The handle lives on
  // the database, so the hold on the database is given up last.
  Close();
  PrepareQuery(false);
  UseDatabase(dpStatement, false);
}

// Closing by this route also gives up the preparation and the statement's hold on the database,
// not just the result.
void TKOLVEXQuery::CloseDataSet() { Disconnect(); }

// ---- the script ------------------------------------------------------------------------

void TKOLVEXQuery::SetSQL(const db::TStrings& Value) {
  // Setting the same text again is ignored, so an open query keeps its result and a prepared one
  // its handle.
  if (FSQL->Text() == Value.Text()) return;
  Disconnect();
  // Grouping the changes lets SQLChanged run once on the complete script, not on a half-filled
  // list. EndUpdate is needed on the failing path as well, or the list would remain in its
  // updating state.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TKOLVEXQuery::SetSQLText(const std::string& Value) {
  db::TStringList list;
  list.SetText(Value);
  SetSQL(list);
}

void TKOLVEXQuery::ResetPositions() {
  // Positions start at 1. The "Last" pair is where the current statement begins, and the other
  // three are where the next one will be cut.
  FSQLTextPos = FSQLTextLine = FSQLTextColumn = 1;
  FSQLLastTextLine = FSQLLastTextColumn = 1;
}

void TKOLVEXQuery::SavePositions() {
  // ParseNextStatement saves these before each cut, so they describe the place from which the
  // current statement was cut. Going back to them makes the next cut yield the same statement
  // again.
  FSaveSQLTextPos = FSQLTextPos;
  FSaveSQLTextLine = FSQLTextLine;
  FSaveSQLTextColumn = FSQLTextColumn;
  FSaveSQLLastTextLine = FSQLLastTextLine;
  FSaveSQLLastTextColumn = FSQLLastTextColumn;
}

void TKOLVEXQuery::RestorePositions() {
  FSQLTextPos = FSaveSQLTextPos;
  FSQLTextLine = FSaveSQLTextLine;
  FSQLTextColumn = FSaveSQLTextColumn;
  FSQLLastTextLine = FSaveSQLLastTextLine;
  FSQLLastTextColumn = FSaveSQLLastTextColumn;
}

void TKOLVEXQuery::SQLChanged() {
  ResetPositions();
  if (ComponentState().Contains(db::csLoading)) {
    // During loading the statement text is cut without building a new parameter list, and nothing
    // is disconnected or announced.
    ParseNextStatement(false);
    return;
  }
  // The old result and handle belong to the old text, so they go before the new statement is cut.
  Disconnect();
  ParseNextStatement(FParamCheck || ComponentState().Contains(db::csDesigning));
  DataEvent(db::dePropertyChange, 0);
}

void TKOLVEXQuery::ParseNextStatement(bool DoCreate) {
  SavePositions();
  const std::string script = FSQL->Text();
  if (DoCreate) {
    // A separate list does the cutting because FParams still holds the values that have to be
    // carried over. With the script "a=:p1;b=:p2" the first call sets FText to "a=?", and the next
    // call yields the statement with p2.
    TKOLVEXParams fresh(this);
    FText = fresh.ParseStatement(script, FSQLTextPos, FSQLTextLine, FSQLTextColumn,
                                 FSQLLastTextLine, FSQLLastTextColumn, true);
    // Values reach later statements by name also across statements that lack them.
    if (FScriptValues) fresh.AssignValues(*FScriptValues);
    // The current values are assigned after the script's starting values, so for a name found in
    // both the more recent value wins.
    fresh.AssignValues(*FParams);
    FParams->Clear();
    FParams->Assign(fresh);
  } else {
    FText = FParams->ParseStatement(script, FSQLTextPos, FSQLTextLine, FSQLTextColumn,
                                    FSQLLastTextLine, FSQLLastTextColumn, false);
  }
}

bool TKOLVEXQuery::IsEmptyStatement() const { return OnlyBlanksAndComments(FText); }

// ---- preparing -------------------------------------------------------------------------

void TKOLVEXQuery::PrepareQuery(bool Value) {
  // An open dataset is still reading a cursor that belongs to the handle, so neither preparing nor
  // unpreparing is allowed now.
  if (Active()) db::DatabaseError(db::SDataSetOpen, this);
  if (Value == FPrepared) return;
  if (Value) {
    if (FText.empty()) db::DatabaseError(SNoSQLStatement, this);
    TKOLVEXDatabaseManager* database = DBHandle();
    if (database == nullptr) db::DatabaseError("Cannot perform this operation on a closed database", this);
    // The handle stays local until the statement is prepared. If that fails, it is destroyed on
    // the way out and FPrepared remains false.
    auto handle = std::make_unique<TKOLVEXStatementManager>(database);
    handle->SetWantLiveResult(FRequestLive);
    handle->SetMaxNumOfRows(FMaxRowCount);
    // The line and column tell the engine where this statement begins within the whole script.
    handle->PrepareStatement(FText, FSQLLastTextLine, FSQLLastTextColumn);
    FStmtHandle = std::move(handle);
    // The count gives each preparation its own number, by which CreateCursor recognises a rerun on
    // the same handle.
    ++FPrepareCount;
  } else {
    // The cursor belongs to the handle, so the pointer is cleared before it would dangle.
    FResultCursor = nullptr;
    FStmtHandle.reset();
  }
  FPrepared = Value;
}

void TKOLVEXQuery::SetPrepared(bool Value) {
  if (Value) {
    const bool held = UseDatabase(dpStatement, true);
    try {
      PrepareQuery(true);
    } catch (...) {
      // A hold that existed before this call is kept; only one taken here for the failed
      // preparation is given back.
      if (!held) UseDatabase(dpStatement, false);
      throw;
    }
  } else {
    PrepareQuery(false);
    UseDatabase(dpStatement, false);
  }
}

bool TKOLVEXQuery::UseDatabase(int Purpose, bool InUse) {
  // The mask tests whether Purpose is the last hold. For purpose 1 the bit is 2: with FDBFlags at
  // 2 nothing else remains and the handle goes, with 3 another purpose still needs the database
  // and the handle stays.
  if (!InUse && HoldsDatabaseFor(Purpose) && (FDBFlags & ~(1u << Purpose)) == 0 && !Active()) {
    // The handle lives on the database: it goes before the database is released.
    FResultCursor = nullptr;
    FStmtHandle.reset();
    FPrepared = false;
  }
  return TKOLVEXDBDataSet::UseDatabase(Purpose, InUse);
}

// ---- running ---------------------------------------------------------------------------

void TKOLVEXQuery::InstallCallbacks(uint8_t Kind, bool& Progress, bool& DataLost, bool& Log,
                                    bool& Started, bool& Ended) {
  TKOLVEXStatementManager& h = *FStmtHandle;
  // The flags report whether an event handler is assigned, and ExecuteStatement receives them. A
  // relay is registered either way, so the relays have to cope with an empty event.
  Progress = DataLost = Log = false;
  FRelayKind = TRelayKind::None;
  // Several table operations share one engine callback. FRelayKind remembers which event the relay
  // has to raise.
  auto progress = [&](TRelayKind Relay, bool Assigned) {
    FRelayKind = Relay;
    h.SetProgressCallback(this, ProgressRelay);
    Progress = Assigned;
  };
  auto stepped = [&](TRelayKind Relay, bool ProgressAssigned, bool LogAssigned) {
    FRelayKind = Relay;
    h.SetSteppedProgressCallback(this, SteppedProgressRelay);
    h.SetLogCallback(this, LogRelay);
    Progress = ProgressAssigned;
    Log = LogAssigned;
  };
  auto dataLost = [&] {
    h.SetDataLostCallback(this, DataLostRelay);
    DataLost = static_cast<bool>(OnDataLost);
  };
  switch (Kind) {
    case qtSelect: case qtInsert: case qtUpdate: case qtDelete:
      h.SetAbortProgressCallback(this, AbortProgressRelay);
      // OnGetParams comes before the master binding. Binding skips items already bound, so a value
      // the handler sets takes precedence over the master's field.
      if (FParams->Count() > 0 && OnGetParams) OnGetParams(*this);
      if (GetDataSource() != nullptr) BindMasterParams();
      Progress = static_cast<bool>(OnQueryProgress);
      break;
    case qtAlterTable: progress(TRelayKind::Alter, bool(OnAlterProgress)); dataLost(); break;
    case qtOptimizeTable: progress(TRelayKind::Optimize, bool(OnOptimizeProgress)); break;
    case qtExportTable: progress(TRelayKind::Export, bool(OnExportProgress)); break;
    case qtImportTable: progress(TRelayKind::Import, bool(OnImportProgress)); break;
    case qtVerifyTable: stepped(TRelayKind::Verify, bool(OnVerifyProgress), bool(OnVerifyLog)); break;
    case qtRepairTable: stepped(TRelayKind::Repair, bool(OnRepairProgress), bool(OnRepairLog)); break;
    case qtUpgradeTable:
      stepped(TRelayKind::Upgrade, bool(OnUpgradeProgress), bool(OnUpgradeLog));
      break;
    case qtCreateIndex: progress(TRelayKind::Index, bool(OnIndexProgress)); dataLost(); break;
    // Started is only ever set here, never cleared, because the caller keeps it across the
    // statements of a script. The end of a transaction is reported through Ended.
    case qtStartTransaction: Started = true; break;
    case qtRollback: case qtCommit: Ended = true; break;
    default: break;
  }
}

void TKOLVEXQuery::ResetCallbacks() {
  if (!FStmtHandle) return;
  // The handle may stay prepared and outlive this run, so it must not keep pointers to the query.
  // All five callbacks are cleared whichever were installed, which spares remembering the
  // statement kind.
  FStmtHandle->SetAbortProgressCallback(nullptr, nullptr);
  FStmtHandle->SetProgressCallback(nullptr, nullptr);
  FStmtHandle->SetSteppedProgressCallback(nullptr, nullptr);
  FStmtHandle->SetDataLostCallback(nullptr, nullptr);
  FStmtHandle->SetLogCallback(nullptr, nullptr);
  FRelayKind = TRelayKind::None;
}

TKOLVEXCursor* TKOLVEXQuery::ExecuteScript() {
  // The run ends with the script back at its first statement, whether it succeeds or fails, so
  // that the query can be run again. Row counts and times are summed over all statements, while
  // only the last result cursor is returned.
  const bool doCreate = FParamCheck || ComponentState().Contains(db::csDesigning);
  const int32_t length = static_cast<int32_t>(FSQL->Text().size());
  // Whether text after the current statement remains to be run.
  auto more = [&] { return FSQLTextPos <= length; };
  // After a script of several statements the handle belongs to the last one, but the text stands
  // at the first again. If it were kept, PrepareQuery would see FPrepared and the wrong statement
  // would run. A single prepared statement keeps its handle and is reused.
  if (FPrepared && more()) PrepareQuery(false);
  FResultCursor = nullptr;
  FRowsAffected = 0;
  FExecutionTime = 0;
  TAbortAction action = aaContinue;
  bool multiStatement = false;
  // Only a script that goes on past this statement (or one an error handler may have run
  // again from an earlier place) parses another statement with the values it started with;
  // a detail query runs its single statement on every move of its master.
  if (more() || OnQueryError) {
    FScriptValues = std::make_unique<TKOLVEXParams>();
    FScriptValues->Assign(*FParams);
  }
  // The guard clears the starting values on each way out, but only as the function ends, so the
  // final cut back to the first statement can still use them.
  struct DropValues {
    std::unique_ptr<TKOLVEXParams>& Values;
    ~DropValues() { Values.reset(); }
  } dropValues{FScriptValues};
  bool startedTransaction = false;
  // Only a transaction this script began is undone; one the caller began is the caller's
  // to end.
  auto rollbackOwnTransaction = [&] {
    if (startedTransaction && FDatabase != nullptr && FDatabase->InTransaction()) {
      // A failing rollback is swallowed so that the caller gets the error that stopped the script.
      try {
        FDatabase->Rollback();
      } catch (...) {
      }
    }
  };
  try {
    // Leading empty statements (";" alone, comments) are passed over.
    while (IsEmptyStatement() && more()) {
      // Skipping a leading statement already moves the text away from its start, so the script has
      // to be reset at the end even if only one real statement follows.
      multiStatement = true;
      ParseNextStatement(doCreate);
    }
    for (;;) {
      try {
        try {
          // This returns at once when the single statement is already prepared, which makes
          // repeated runs cheap.
          PrepareQuery(true);
        } catch (...) {
          // The mark is needed on the failing path too, or the query would be left standing in the
          // middle of the script.
          if (more()) multiStatement = true;
          throw;
        }
        if (more()) multiStatement = true;
        bool progress = false, dataLost = false, log = false, ended = false;
        try {
          InstallCallbacks(FStmtHandle->StatementType(), progress, dataLost, log,
                           startedTransaction, ended);
          // A commit or rollback in the script settles its transaction, so a later error must not
          // undo anything.
          if (ended) startedTransaction = false;
          // The event fires after the master's values are bound and before packing, so a parameter
          // changed by the handler is still sent.
          if (BeforeExecute) BeforeExecute(*this);
          FPlan->Clear();
          TKOLVEXPackedParams packed;
          FParams->PackParams(packed);
          TKOLVEXCursor* result = nullptr;
          std::string plan;
          FStmtHandle->ExecuteStatement(result, packed.Count(), packed.Definitions.data(),
                                        static_cast<int32_t>(packed.Definitions.size()),
                                        packed.Buffer.data(), packed.Buffer.size(), FGeneratePlan,
                                        plan, progress, dataLost, log);
          FResultCursor = result;
          FRowsAffected += FStmtHandle->RowsAffected();
          FExecutionTime += FStmtHandle->ExecutionTime();
          FPlan->SetText(plan);
        } catch (...) {
          // The relays are removed on failure as well, because the handle may remain in use
          // afterwards.
          ResetCallbacks();
          throw;
        }
        ResetCallbacks();
      } catch (const rtl::EAbort&) {
        // A silent abort (from BeforeExecute or OnGetParams, say) ends the script as
        // an error does, with the script's own transaction undone.
        rollbackOwnTransaction();
        throw;
      } catch (const std::exception& e) {
        FResultCursor = nullptr;
        const bool handled = OnQueryError && !ComponentState().Contains(db::csDesigning);
        // The handler answers through action: abort ends the script with a silent exception, retry
        // runs this statement again, and otherwise the script goes on with the next one.
        if (handled) OnQueryError(*this, e, action);
        if (!handled || action == aaAbort) {
          rollbackOwnTransaction();
          if (!handled) throw;
          throw rtl::EAbort();
        }
        // The position returns to where this statement was cut, so more() is true again and the
        // cut below yields the same statement.
        if (action == aaRetry) RestorePositions();
      }
      // The event also fires after a statement whose error was handled without aborting.
      if (AfterExecute) AfterExecute(*this);
      if (!more()) break;
      ParseNextStatement(doCreate);
      // An empty statement (";;" or a comment alone) is passed over, not an end.
      while (IsEmptyStatement() && more()) ParseNextStatement(doCreate);
      // Only blanks or comments remained, so the handle and result of the last real statement are
      // kept.
      if (IsEmptyStatement()) break;
      // The old handle must go before the next round, since PrepareQuery(true) does nothing while
      // FPrepared is set. This also clears the cursor, so an earlier SELECT's result is not
      // returned.
      PrepareQuery(false);
    }
    // The flag is only raised here, never lowered: a later result that could be edited does not
    // make the query editable again.
    if (FResultCursor != nullptr && FResultCursor->ReadOnly()) FReadOnly = true;
  } catch (...) {
    if (multiStatement) {
      // The first statement is cut anew so that the next run starts at the top. A failure while
      // doing so is swallowed in favour of the error already on its way.
      ResetPositions();
      try {
        ParseNextStatement(doCreate);
      } catch (...) {
      }
    }
    throw;
  }
  if (multiStatement) {
    ResetPositions();
    ParseNextStatement(doCreate);
  }
  return FResultCursor;
}

TKOLVEXCursor* TKOLVEXQuery::CreateCursor() {
  FKeepFieldDefs = false;
  // ExecSQL has already run the script and is only opening its result; executing here would run
  // the statements a second time.
  if (FUseExistingHandle) return FResultCursor;
  if (FSQL->Count() == 0) db::DatabaseError(SNoSQLStatement, this);
  // With the field definitions kept, a rerun can go on using its field objects. That needs the
  // same cursor and the same preparation number, because a new cursor could happen to lie at the
  // address of the old one.
  TKOLVEXCursor* result = ExecuteScript();
  // A statement run again on the same preparation fills the same result table: its
  // columns are those the field definitions were read from.
  FKeepFieldDefs = FRerunning && result != nullptr && result == FOpenedResult &&
                   FPrepareCount == FOpenedPrepareCount && db::TDataSet::FieldDefs().Updated();
  FOpenedResult = result;
  FOpenedPrepareCount = FPrepareCount;
  return result;
}

void TKOLVEXQuery::ExecSQL() {
  CheckInactive();
  UseDatabase(dpCursor, true);
  try {
    ExecuteScript();
    if (FStmtHandle && FStmtHandle->StatementType() == qtSelect && FResultCursor != nullptr) {
      // The flag makes CreateCursor hand over the finished cursor. It is cleared on success and on
      // failure, or later openings would return that cursor without running anything.
      FUseExistingHandle = true;
      try {
        Open();
      } catch (...) {
        FUseExistingHandle = false;
        throw;
      }
      FUseExistingHandle = false;
    } else {
      // Without a result to show, the hold ends at once. If it was the last one, the handle goes
      // with it, and SQLStatementType then reports stUnknown, while FRowsAffected keeps its count.
      UseDatabase(dpCursor, false);
    }
  } catch (...) {
    UseDatabase(dpCursor, false);
    throw;
  }
}

// ---- options and results ---------------------------------------------------------------

void TKOLVEXQuery::SetMaxRowCount(int32_t Value) {
  if (Value == FMaxRowCount) return;
  FMaxRowCount = Value;
  // A prepared handle gets the new limit at once; otherwise PrepareQuery passes it on later.
  if (FStmtHandle) FStmtHandle->SetMaxNumOfRows(Value);
}

void TKOLVEXQuery::SetReadOnly(bool Value) {
  // The comparison comes first, so setting the present value is accepted even while the dataset is
  // open.
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TKOLVEXQuery::GetCanModify() const { return TKOLVEXDBDataSet::GetCanModify() && !FReadOnly; }

bool TKOLVEXQuery::ResultIsLive() const { return FStmtHandle && FStmtHandle->IsLiveResult(); }

TSQLStatementType TKOLVEXQuery::SQLStatementType() const {
  // The type is known only while a handle exists, so an unprepared query answers stUnknown
  // whatever its text.
  return FStmtHandle ? ConvertStatementType(FStmtHandle->StatementType()) : stUnknown;
}

std::string TKOLVEXQuery::TableName() const { return FStmtHandle ? FStmtHandle->TableName() : ""; }

int32_t TKOLVEXQuery::LocaleID() const { return FStmtHandle ? FStmtHandle->LocaleID() : 0; }

void TKOLVEXQuery::SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName) {
  // Without an open result the call returns quietly and creates no table.
  if (!FStmtHandle || FStmtHandle->ResultCursor() == nullptr || !Active()) return;
  // Saving uses the handle's ordinary progress slot with a relay of its own, so the slot has to be
  // emptied again whether saving succeeds or fails.
  FStmtHandle->SetProgressCallback(this, SaveProgressRelay);
  try {
    FStmtHandle->SaveResultToTable(NewDatabaseName, NewTableName, static_cast<bool>(OnSaveProgress));
  } catch (...) {
    FStmtHandle->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  FStmtHandle->SetProgressCallback(nullptr, nullptr);
}

// ---- master ----------------------------------------------------------------------------

db::TDataSource* TKOLVEXQuery::GetDataSource() const { return FDataLink->DataSource(); }

void TKOLVEXQuery::SetDataSource(db::TDataSource* Value) {
  // A query that depended on itself through its master would refresh without end. Null passes the
  // check and removes the link.
  if (Value != nullptr && IsLinkedTo(Value)) db::DatabaseError(db::SCircularDataLink, this);
  FDataLink->SetDataSource(Value);
}

void TKOLVEXQuery::BindMasterParams() {
  db::TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  db::TDataSet* master = source->DataSet();
  for (int i = 0; i < FParams->Count(); ++i) {
    TKOLVEXParam* p = FParams->RawItems(i);
    // An item bound by the application keeps its value; the master fills only the others, by field
    // name.
    if (p->Bound()) continue;
    p->AssignField(*master->FieldByName(p->Name()));
    // The item stays unbound on purpose. Were it bound, the test above would skip it on the next
    // run, and the query would keep showing details of the first master record.
    p->SetBound(false);
  }
}

void TKOLVEXQuery::RefreshParams() {
  DisableControls();
  // The statement stays prepared between the runs: a detail query runs again on every
  // move of its master, and preparing it each time would build its result table anew.
  const bool held = UseDatabase(dpStatement, true);
  try {
    db::TDataSource* source = GetDataSource();
    db::TDataSet* master = source ? source->DataSet() : nullptr;
    // A master that is closed or in the dsSetKey state has no current record to take values from,
    // so the present result is left as it is.
    if (master != nullptr && master->Active() && master->State() != db::dsSetKey) {
      // The run again keeps the field objects when its result has the columns of the
      // last one: a detail query runs for every move of its master.
      struct TRerun {
        TKOLVEXQuery& Query;
        explicit TRerun(TKOLVEXQuery& Q) : Query(Q) { Query.FRerunning = true; }
        // The destructor also runs when Close or Open throws. If the query did not open again, the
        // fields kept for it have no result behind them and are dropped.
        ~TRerun() {
          Query.FRerunning = false;
          if (!Query.Active()) Query.DropKeptFields();
        }
      } rerun(*this);
      Close();
      // Opening executes the statement again, and that is where the new master record's values are
      // bound.
      Open();
    }
  } catch (...) {
    // Only a hold taken by this call is released, so a query the user prepared stays prepared.
    // Controls are enabled again on both paths to match the DisableControls above.
    if (!held) UseDatabase(dpStatement, false);
    EnableControls();
    throw;
  }
  if (!held) UseDatabase(dpStatement, false);
  EnableControls();
}

void TKOLVEXQuery::GetDetailLinkFields(std::vector<db::TField*>& MasterFields,
                                       std::vector<db::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  db::TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int i = 0; i < FParams->Count(); ++i) {
    // A name that only the master has goes into MasterFields alone, so equal positions in the two
    // lists need not belong together. A parameter used twice adds its fields twice.
    const std::string& name = FParams->RawItems(i)->Name();
    db::TField* master = source->DataSet()->FindField(name);
    if (master == nullptr) continue;
    MasterFields.push_back(master);
    if (db::TField* detail = FindField(name)) DetailFields.push_back(detail);
  }
}

// ---- bulk data -------------------------------------------------------------------------

void TKOLVEXQuery::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               db::TStrings* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  CheckActive();
  CheckBrowseMode();
  // When the file's first line supplies the column names, an empty column list is passed and
  // FieldsToImport is ignored, so its names are not checked either.
  FHandle->BulkData().ImportTable(
      FileToImport, Delimiter,
      ReadHeaders ? TKOLVEXTextColumns{} : ColumnsOf(*FHandle, FieldsToImport, this), DateFormat,
      TimeFormat, DecSeparator, ReadHeaders, false);
  // The import works on the dataset's own cursor, so the dataset is positioned afresh afterwards.
  First();
}

void TKOLVEXQuery::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               db::TStrings* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  CheckActive();
  CheckBrowseMode();
  // Unlike the import, the columns are always listed here; writing headers does not replace them.
  FHandle->BulkData().ExportTable(ExportToFile, Delimiter,
                                  ColumnsOf(*FHandle, FieldsToExport, this), DateFormat, TimeFormat,
                                  DecSeparator, WriteHeaders, false);
  First();
}

void TKOLVEXQuery::LoadFromStream(db::TStream& SourceStream) {
  CheckActive();
  CheckBrowseMode();
  // The stream is read from its beginning wherever it stood before.
  SourceStream.SetPosition(0);
  const std::string bytes = SourceStream.ReadAll();
  FHandle->BulkData().LoadFromStream(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()), 0, false, false);
  First();
}

void TKOLVEXQuery::SaveToStream(db::TStream& DestStream) {
  CheckActive();
  CheckBrowseMode();
  // The data is collected in memory first. If the engine fails, the destination stream still has
  // its old content.
  std::vector<uint8_t> bytes;
  FHandle->BulkData().SaveToStream(bytes, 0, false);
  // Emptying the stream first keeps the tail of a longer old content from remaining behind the new
  // data.
  DestStream.SetSize(0);
  DestStream.SetPosition(0);
  DestStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  First();
}

// ---- relays ----------------------------------------------------------------------------

void TKOLVEXQuery::AbortProgressRelay(void* ClientData, uint16_t PercentDone, bool& Abort) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  // The handler hears the progress, but a statement always runs to its end: a SELECT the
  // handler stopped would hand back a result cut short as if it were whole.
  bool stop = false;
  // stop exists because the event's signature needs it; its answer is not passed on.
  if (q->OnQueryProgress) q->OnQueryProgress(*q, PercentDone, stop);
  Abort = false;
}

void TKOLVEXQuery::SaveProgressRelay(void* ClientData, uint16_t PercentDone) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  if (q->OnSaveProgress) q->OnSaveProgress(*q, PercentDone);
}

void TKOLVEXQuery::ProgressRelay(void* ClientData, uint16_t PercentDone) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  // The kind noted when the callback was installed selects the event. It stays null for a kind
  // without plain progress, and the event found may have no handler, so both are tested before the
  // call.
  const TProgressEvent* event = nullptr;
  switch (q->FRelayKind) {
    case TRelayKind::Alter: event = &q->OnAlterProgress; break;
    case TRelayKind::Optimize: event = &q->OnOptimizeProgress; break;
    case TRelayKind::Export: event = &q->OnExportProgress; break;
    case TRelayKind::Import: event = &q->OnImportProgress; break;
    case TRelayKind::Index: event = &q->OnIndexProgress; break;
    default: break;
  }
  if (event && *event) (*event)(*q, PercentDone);
}

void TKOLVEXQuery::SteppedProgressRelay(void* ClientData, const std::string& Step,
                                        uint16_t PercentDone) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  const TSteppedProgressEvent* event = nullptr;
  switch (q->FRelayKind) {
    case TRelayKind::Verify: event = &q->OnVerifyProgress; break;
    case TRelayKind::Repair: event = &q->OnRepairProgress; break;
    case TRelayKind::Upgrade: event = &q->OnUpgradeProgress; break;
    default: break;
  }
  if (event && *event) (*event)(*q, Step, PercentDone);
}

void TKOLVEXQuery::LogRelay(void* ClientData, const std::string& LogMessage) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  // Only verify, repair and upgrade write log lines; for other kinds the message is dropped.
  const TLogEvent* event = nullptr;
  switch (q->FRelayKind) {
    case TRelayKind::Verify: event = &q->OnVerifyLog; break;
    case TRelayKind::Repair: event = &q->OnRepairLog; break;
    case TRelayKind::Upgrade: event = &q->OnUpgradeLog; break;
    default: break;
  }
  if (event && *event) (*event)(*q, LogMessage);
}

void TKOLVEXQuery::DataLostRelay(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                                 bool& Continue, bool& StopAsking) {
  auto* q = static_cast<TKOLVEXQuery*>(ClientData);
  // Continue and StopAsking are passed by reference, so the handler's answers go straight back to
  // the engine. Without a handler they keep the values the engine gave them.
  if (q->OnDataLost) q->OnDataLost(*q, Cause, ContextInfo, Continue, StopAsking);
}

}  // namespace kolvex::comp
