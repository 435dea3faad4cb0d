// Connecting, names, transactions, backup and restore of a database component.
#include "engine/components/database.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/names.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

namespace {

// Runs before a name or path is compared or stored, so the helpers below need to look for "/"
// only: "C:\data" becomes "C:/data".
std::string ForwardSlashes(std::string Value) {
  std::replace(Value.begin(), Value.end(), '\\', '/');
  return Value;
}

// Trailing delimiters go, but the root folder stays "/".
std::string WithoutTrailingDelimiters(std::string Value) {
  while (Value.size() > 1 && Value.back() == '/') Value.pop_back();
  return Value;
}

// Only the outer delimiters go: "//books/" gives "books", and "a/b" stays as it is. A value made
// of delimiters alone is first cut down to "/" and then counts as no name.
std::string WithoutOuterDelimiters(std::string Value) {
  Value = WithoutTrailingDelimiters(std::move(Value));
  if (Value == "/") return std::string();
  const size_t first = Value.find_first_not_of('/');
  return first == std::string::npos ? std::string() : Value.substr(first);
}

// Expects a value that went through ForwardSlashes; a name holding only "\" would not be
// recognised.
bool IsPathName(const std::string& Name) { return Name.find('/') != std::string::npos; }

// A null list gives an empty vector, so callers for whom null means something else than empty must
// test for it themselves, as StartTransaction does.
std::vector<std::string> ToVector(const db::TStrings* List) {
  std::vector<std::string> out;
  if (List != nullptr)
    for (int i = 0; i < List->Count(); ++i) out.push_back(List->Get(i));
  return out;
}

// Which of the database's events the engine callbacks go to while one backup or restore
// runs.
struct CallbackTarget {
  // One of these lives on the stack of WithCallbacks, so the engine must not keep its address
  // after that call. The events are pointed to, not copied.
  TKOLVEXDatabase* Database;
  const TSteppedProgressEvent* Progress;
  const TLogEvent* Log;
};

void SteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  auto* target = static_cast<CallbackTarget*>(ClientData);
  // Calling an empty std::function throws, and the event may have no handler, so it is tested on
  // every call.
  if (*target->Progress) (*target->Progress)(*target->Database, Step, PercentDone);
}

void BackupLog(void* ClientData, const std::string& LogMessage) {
  auto* target = static_cast<CallbackTarget*>(ClientData);
  if (*target->Log) (*target->Log)(*target->Database, LogMessage);
}

}  // namespace

TKOLVEXDatabase::TKOLVEXDatabase(db::TComponent* AOwner) : db::TCustomConnection(AOwner) {
  // The cast yields null for a null owner as well as for an owner that is no session, and both
  // lead to the default session.
  auto* session = dynamic_cast<TKOLVEXSession*>(AOwner);
  if (session == nullptr) session = DefaultSession();
  JoinSession(session);
  FSessionName = session->GetSessionName();
}

TKOLVEXDatabase::~TKOLVEXDatabase() {
  Destroying();
  try {
    // Closing has to happen here and not in the base destructor, where DoDisconnect of this class
    // could no longer be reached.
    Close();
  } catch (...) {
    // A dataset refused to close: the connection goes anyway, the component is gone.
    ReleaseHandle();
  }
  // Comes after the handle is gone and in both outcomes above, so that the session does not go on
  // listing a freed component.
  LeaveSession();
}

std::string TKOLVEXDatabase::GetEngineVersion() const { return KOLVEX_ENGINE_VERSION; }

// --- session link ------------------------------------------------------------------------------

void TKOLVEXDatabase::JoinSession(TKOLVEXSession* Session) {
  FSession = Session;
  if (FSession != nullptr) FSession->AddDatabase(this);
}

void TKOLVEXDatabase::LeaveSession() {
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = nullptr;
}

// Unlike DoDisconnect this closes no datasets, because a refusing one would throw. Nor does it
// call RemoveDatabase, since the session is the caller that is going away.
void TKOLVEXDatabase::SessionGone() noexcept {
  ReleaseHandle();
  FSession = nullptr;
  FSessionName.clear();
}

void TKOLVEXDatabase::ValidateSession(bool Connecting) {
  if (ComponentState().Contains(db::csDestroying)) {
    FSession = nullptr;
    return;
  }
  // While connecting, an unknown session name is an error. Otherwise the lookup may come back
  // empty, and the database then stays linked to its previous session until it connects.
  TKOLVEXSession* session = Connecting ? GetEngineInstance()->GetSession(FSessionName)
                                       : GetEngineInstance()->FindSession(FSessionName);
  if (session != nullptr && session != FSession) {
    LeaveSession();
    JoinSession(session);
  }
  // Names are unique within a session, so a move to another one needs a new check. If the name is
  // taken there it is cleared, which keeps two databases of one session from sharing it.
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  // Activated last, so a refused name does not start the session.
  if (Connecting) FSession->SetActive(true);
}

// Empty names are not compared, so a session can hold several unnamed databases. Finding this
// database itself is no clash, which allows a change of case only.
void TKOLVEXDatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TKOLVEXDatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  if (!other->GetTemporary() || other->FRefCount != 0)
    db::DatabaseErrorFmt("Database name '%s' already exists", {Name});
  // Its destructor closes the connection and leaves the session, so the name is free when the
  // caller stores it. Pointers to the temporary database are invalid from here on.
  delete other;
}

// --- checks and properties ------------------------------------------------------------------------

void TKOLVEXDatabase::CheckConnected() const {
  if (FHandle == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
}

void TKOLVEXDatabase::CheckDisconnected() const {
  if (FHandle != nullptr) db::DatabaseError("Cannot perform this operation on an open database");
}

void TKOLVEXDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty() && !FTemporary) db::DatabaseError("Database name is missing");
}

void TKOLVEXDatabase::SetDatabaseName(const std::string& Value) {
  const std::string name = ForwardSlashes(Value);
  // Compared before the open check, so assigning the current name to a connected database is
  // accepted. The name is stored only after every check passed, and a refusal leaves the old one.
  if (name == FDatabaseName) return;
  CheckDisconnected();
  if (!name.empty() && !FTemporary && IsPathName(name))
    db::DatabaseErrorFmt("Database name '%s' is not valid", {Value});
  ValidateName(name);
  FDatabaseName = name;
}

void TKOLVEXDatabase::SetDirectory(const std::string& Value) {
  const std::string directory = WithoutTrailingDelimiters(ForwardSlashes(Value));
  if (directory == FDirectory) return;
  CheckDisconnected();
  FDirectory = directory;
}

void TKOLVEXDatabase::SetRemoteDatabase(const std::string& Value) {
  const std::string name = WithoutOuterDelimiters(ForwardSlashes(Value));
  if (name == FRemoteDatabase) return;
  CheckDisconnected();
  FRemoteDatabase = name;
}

void TKOLVEXDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckDisconnected();
  // The name is kept even when no such session exists yet; only connecting insists on it.
  FSessionName = Value;
  ValidateSession(false);
}

void TKOLVEXDatabase::SetKeepTablesOpen(bool Value) {
  if (Value == FKeepTablesOpen) return;
  // The engine receives this setting when the database is opened, so a later change would not
  // reach it.
  CheckDisconnected();
  FKeepTablesOpen = Value;
}

void TKOLVEXDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // With holders left, the connection outlives this call.
  if (!Value && FRefCount == 0) Close();
}

bool TKOLVEXDatabase::InTransaction() const { return FHandle != nullptr && FHandle->FInTransaction; }

// --- connect and disconnect -------------------------------------------------------------------------

void TKOLVEXDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  CheckDatabaseName();
  // Must precede GetHandle: it may switch FSession to another session, and it activates the one
  // that is used.
  ValidateSession(true);
  TKOLVEXSessionManager* session = FSession->GetHandle();
  if (FSession->GetSessionType() == stRemote) {
    FHandle = session->OpenDatabase(FRemoteDatabase, "", FKeepTablesOpen, false, false);
  } else {
    const std::string name = WithoutOuterDelimiters(FDatabaseName);
    std::string path;
    // An in-memory database takes its path from the session, and FDirectory is not used for it.
    if (IsMemoryDatabase(name)) session->DoGetPath(name, path);
    else path = FDirectory;
    FHandle = session->OpenDatabase(name, path, FKeepTablesOpen, false, false);
  }
  FAcquiredHandle = false;
}

void TKOLVEXDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // Datasets go first because they work on the handle. If one raises, the release is not reached
  // and the database stays connected.
  CloseDataSets();
  ReleaseHandle();
}

void TKOLVEXDatabase::AttachEngineDatabase(TKOLVEXDatabaseManager* Manager) {
  CheckDisconnected();
  FHandle = Manager;
  FAcquiredHandle = true;
  // Written directly because the handle is already set, and SetDatabaseName would refuse an open
  // database.
  FDatabaseName = Manager->FName;
  FDirectory = Manager->GetDirectory();
}

void TKOLVEXDatabase::ReleaseHandle() noexcept {
  // The members are reset before the engine is called, so a nested or second call finds nothing
  // left to release.
  TKOLVEXDatabaseManager* handle = FHandle;
  FHandle = nullptr;
  FRefCount = 0;
  if (handle == nullptr) return;
  if (FAcquiredHandle) {
    FAcquiredHandle = false;  // the engine's database stays open: it is the engine's
    return;
  }
  try {
    // Closes through the session manager stored in the handle, so it does not depend on FSession.
    handle->FSessionManager->CloseDatabase(handle, false);
  } catch (...) {
    // Closing frees the engine database in any case; a failing remote goodbye is no
    // reason to keep a component connected to nothing.
  }
}

void TKOLVEXDatabase::CloseDataSets() {
  // Works on a copy because closing a dataset can change the registration list.
  std::vector<db::TDataSet*> datasets;
  for (int i = 0; i < DataSetCount(); ++i) datasets.push_back(DataSets(i));
  for (auto it = datasets.rbegin(); it != datasets.rend(); ++it) {
    // A dataset that went while an earlier one closed is no longer registered.
    bool registered = false;
    // Only addresses are compared, since a dataset that is no longer registered may have been
    // freed.
    for (int i = 0; i < DataSetCount() && !registered; ++i) registered = DataSets(i) == *it;
    if (!registered) continue;
    (*it)->Close();
    if ((*it)->Active()) db::DatabaseError(db::SDataSetOpen, *it);
  }
}

// --- transactions ---------------------------------------------------------------------------------

void TKOLVEXDatabase::StartTransaction(db::TStrings* Tables) {
  CheckConnected();
  if (InTransaction())
    db::DatabaseErrorFmt("Database '%s' already has an active transaction", {FDatabaseName});
  if (OnStartTransaction) OnStartTransaction(*this);
  // Null and an empty list stay different for the engine: a null pointer against a pointer to an
  // empty vector.
  if (Tables == nullptr) {
    FHandle->StartTransaction(false, nullptr);
  } else {
    const std::vector<std::string> tables = ToVector(Tables);
    FHandle->StartTransaction(false, &tables);
  }
}

void TKOLVEXDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  if (!InTransaction())
    db::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
  if (Commit) FHandle->CommitTransaction(ForceFlush, false);
  else FHandle->RollbackTransaction(false);
}

void TKOLVEXDatabase::Commit(bool ForceFlush) {
  CheckConnected();
  EndTransaction(true, ForceFlush);
  // Not reached when the commit throws, so the event reports completed commits only.
  if (OnCommit) OnCommit(*this);
}

void TKOLVEXDatabase::Rollback() {
  CheckConnected();
  EndTransaction(false, false);
  if (OnRollback) OnRollback(*this);
}

// --- the whole database for one operation ----------------------------------------------------------

bool TKOLVEXDatabase::HoldAlone() {
  CheckConnected();
  return FHandle->HoldAlone();
}

bool TKOLVEXDatabase::ReadOnlyDatabase() const {
  CheckConnected();
  return FHandle->ReadOnly();
}

void TKOLVEXDatabase::ReleaseHold() {
  // Does nothing on a closed database, so cleanup code can call it without asking first.
  if (FHandle != nullptr) FHandle->ReleaseHold();
}

void TKOLVEXDatabase::LockForCopy() {
  CheckConnected();
  FHandle->LockForCopy();
}

void TKOLVEXDatabase::UnlockForCopy() {
  if (FHandle != nullptr) FHandle->UnlockForCopy();
}

// --- backup and restore ---------------------------------------------------------------------------

bool TKOLVEXDatabase::WithCallbacks(bool Restoring, const std::function<bool(bool, bool)>& Run) {
  CheckConnected();
  // Kept so that the callbacks are removed from the same engine database they were installed on.
  TKOLVEXDatabaseManager* handle = FHandle;
  CallbackTarget target{this, Restoring ? &OnRestoreProgress : &OnBackupProgress,
                        Restoring ? &OnRestoreLog : &OnBackupLog};
  handle->SetSteppedProgressCallback(&target, SteppedProgress);
  handle->SetLogCallback(&target, BackupLog);
  bool result = false;
  try {
    // Tells the engine which events have a handler at the start of the run.
    result = Run(static_cast<bool>(*target.Progress), static_cast<bool>(*target.Log));
  } catch (...) {
    // The target disappears when the exception leaves this function, so the engine must forget its
    // address first.
    handle->SetSteppedProgressCallback(nullptr, nullptr);
    handle->SetLogCallback(nullptr, nullptr);
    throw;
  }
  handle->SetSteppedProgressCallback(nullptr, nullptr);
  handle->SetLogCallback(nullptr, nullptr);
  return result;
}

bool TKOLVEXDatabase::Backup(const std::string& BackupName, const std::string& BackupDescription,
                             uint8_t Compression, db::TStrings* BackupTables) {
  const std::vector<std::string> tables = ToVector(BackupTables);
  return WithCallbacks(false, [&](bool SendProgress, bool SendLog) {
    return FHandle->Backup(BackupName, BackupDescription, Compression, tables, SendProgress,
                           SendLog);
  });
}

bool TKOLVEXDatabase::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 double& BackupDateTime, db::TStrings* BackupTables) {
  CheckConnected();
  std::vector<std::string> tables;
  const bool result = FHandle->BackupInfo(BackupName, BackupDescription, BackupDateTime, tables);
  // The caller's list is replaced whatever the result is, so old entries do not survive a failed
  // read.
  if (BackupTables != nullptr) {
    BackupTables->BeginUpdate();
    BackupTables->Clear();
    for (const std::string& table : tables) BackupTables->Add(table);
    BackupTables->EndUpdate();
  }
  return result;
}

bool TKOLVEXDatabase::Restore(const std::string& BackupName, db::TStrings* BackupTables) {
  const std::vector<std::string> tables = ToVector(BackupTables);
  return WithCallbacks(true, [&](bool SendProgress, bool SendLog) {
    return FHandle->Restore(BackupName, tables, SendProgress, SendLog);
  });
}

}  // namespace kolvex::comp

namespace kolvex::comp {

int TKOLVEXDatabase::Execute(const std::string& SQL, TKOLVEXParams* Params, TKOLVEXQuery* Query) {
  // The connection stays open after the script.
  Open();
  std::unique_ptr<TKOLVEXQuery> own;
  if (Query == nullptr) {
    own = std::make_unique<TKOLVEXQuery>();
    Query = own.get();
  }
  // A query passed in is closed before it is redirected, and keeps the new session, database and
  // text afterwards.
  Query->Close();
  Query->SetSessionName(FSessionName);
  Query->SetDatabaseName(FDatabaseName);
  Query->SetSQLText(SQL);
  // Values are assigned after the text is set and before it runs, so they apply to this script.
  if (Params != nullptr) Query->Params().AssignValues(*Params);
  Query->ExecSQL();
  return Query->RowsAffected();
}

}  // namespace kolvex::comp
