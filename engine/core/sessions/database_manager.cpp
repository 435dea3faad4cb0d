// The database manager: lifetime, cursors and statements, and the tables of the database
// (listing, creating, opening, closing, renaming, deleting, existence, temporary names).
//
// Sharing rules of OpenTable, for a table whose manager is already listed:
// - a system open (the engine's own, for transactions and backups) takes it as it is;
// - while it has users, takes part in a transaction or the database keeps tables open,
//   an exclusive request, or a table opened exclusively, is refused with 11013 unless the
//   only holder is the transaction; otherwise the table is opened once more;
// - a listed table nobody uses is reopened with the caller's flags and joins a
//   database-wide transaction.
#include "engine/core/sessions/database_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

TKOLVEXEngineManager& Engine() { return *GetEngineManager(); }

}  // namespace

TKOLVEXDatabaseManager::TKOLVEXDatabaseManager(TKOLVEXSessionManager* SessionManager,
                                               const std::string& Name,
                                               const std::string& Directory)
    : FSessionManager(SessionManager), FName(CutName(Name)), FDirectory(Directory) {
  // A remote database stops here with a null FLockManager, which is why later methods test that
  // pointer before they use it.
  if (IsRemote()) return;
  if (!InMemory()) {
    // An empty directory is checked as the current folder. A negative answer counts as a folder
    // that does not exist.
    const std::string folder = FDirectory.empty() ? "." : ExcludeTrailingDelimiter(FDirectory);
    if (OSFileReadOnly(folder) < 0) {
      Engine().SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSENOENT, ExcludeTrailingDelimiter(FDirectory));
    }
  }
  FLockManager = std::make_unique<TKOLVEXDatabaseLockManager>(this);
  FLockManager->Open();
  // Read after Open, which settles whether a lock file could be used. Table managers made later by
  // OpenTable copy this flag.
  FReadOnly = FLockManager->ReadOnly();
  FLockManager->TakePresence();
}

TKOLVEXDatabaseManager::~TKOLVEXDatabaseManager() {
  // Rolls back and resets the statements while the table managers and the lock manager still
  // exist. Cursors are left out because they are cut loose below.
  Reset(false);
  // From here on RemoveCursor and RemoveStatementManager return at once, so an object that
  // unregisters itself while it is being freed cannot change the list under the loop.
  FFreeing = true;
  for (TKOLVEXDatabaseStatement* statement : FStatementManagerList) delete statement;
  FStatementManagerList.clear();
  // A cursor belongs to whoever made it: one still alive is only cut loose here, and its
  // owner frees it later.
  for (TKOLVEXDatabaseCursor* cursor : FCursorList) {
    // Caught for each cursor separately: an exception must not leave the destructor, and the
    // remaining cursors still need their call.
    try {
      cursor->DatabaseFreed();
    } catch (...) {
    }
  }
  FCursorList.clear();
  // These are plain pointers into FTableManagers, so they are dropped before the managers they
  // point to.
  FTransactionTableManagers.clear();
  FTableManagers.clear();
  // The last commits of its tables are synced and their journals retired before the
  // database is let go: a process that ends now without its exit handlers would otherwise
  // leave every such commit to the next user of the tables to replay, with syncs of its
  // own, before its first read.
  if (!IsRemote() && !InMemory()) {
    try {
      WaitForJournalRetirementsIn(FDirectory);
    } catch (...) {
    }
  }
  // The table managers are gone by now. They reach the lock manager through LockManager(), so it
  // has to outlive them.
  if (FLockManager) FLockManager->ReleasePresence();
  FLockManager.reset();
}

// --- the whole database for one operation ---------------------------------------------------------

bool TKOLVEXDatabaseManager::HoldAlone() {
  if (IsRemote() || InMemory() || FReadOnly || !FLockManager) return false;
  return FLockManager->HoldAlone();
}

void TKOLVEXDatabaseManager::ReleaseHold() noexcept {
  if (FLockManager) FLockManager->ReleaseHold();
}

void TKOLVEXDatabaseManager::LockForCopy() {
  if (IsRemote() || !FLockManager) return;
  // A transaction still active on this database is committed first, so that its changes are part
  // of what gets copied.
  CheckTransaction();
  FLockManager->TransLockDatabase();
  try {
    // Runs under the lock, so no other writer can come between the flush and the copy. If a flush
    // fails the lock is given back before the exception goes on, since the caller will not reach
    // UnlockForCopy.
    for (auto& table : FTableManagers)
      if (table->FIsOpen && !table->FReadOnly) table->FlushBuffers(false, false, false, false, false);
  } catch (...) {
    FLockManager->TransUnlockDatabase();
    throw;
  }
}

void TKOLVEXDatabaseManager::UnlockForCopy() {
  // Without a held lock this does nothing, so it may be called after a LockForCopy that returned
  // early.
  if (IsRemote() || !FLockManager || !FLockManager->DatabaseTransLocked()) return;
  FLockManager->TransUnlockDatabase();
}

// Goes from the transaction to the statements and then, if asked, to the cursors and table
// managers. A remote database skips the rollback. Without ResetCursors the tables stay listed as
// they are.
void TKOLVEXDatabaseManager::Reset(bool ResetCursors) {
  FResetting = true;
  FCallbackDatabaseObject.reset();
  if (!IsRemote()) {
    try {
      RollbackTransaction(false);
    } catch (...) {
      // The rollback drops the tables' changes and releases their locks as far as it
      // can; a session that is ending has nobody to report to.
    }
  }
  for (TKOLVEXDatabaseStatement* statement : FStatementManagerList) {
    // Each statement has its own try block, so one that fails does not keep the others from being
    // reset.
    try {
      statement->Reset();
    } catch (...) {
    }
  }
  if (ResetCursors) {
    for (TKOLVEXDatabaseCursor* cursor : FCursorList) {
      try {
        cursor->Reset();
      } catch (...) {
      }
    }
    for (auto& tableManager : FTableManagers) tableManager->Reset();
  }
  FResetting = false;
}

// --- cursors and statements ---------------------------------------------------------------

void TKOLVEXDatabaseManager::AddCursor(TKOLVEXDatabaseCursor* Cursor) { FCursorList.push_back(Cursor); }

void TKOLVEXDatabaseManager::RemoveCursor(TKOLVEXDatabaseCursor* Cursor) {
  if (FFreeing) return;
  auto it = std::find(FCursorList.begin(), FCursorList.end(), Cursor);
  if (it != FCursorList.end()) FCursorList.erase(it);
}

TKOLVEXDatabaseCursor* TKOLVEXDatabaseManager::FindCursorByRemoteID(int32_t RemoteID) const {
  for (TKOLVEXDatabaseCursor* cursor : FCursorList)
    if (cursor->GetRemoteID() == RemoteID) return cursor;
  return nullptr;
}

void TKOLVEXDatabaseManager::AddStatementManager(TKOLVEXDatabaseStatement* Statement) {
  FStatementManagerList.push_back(Statement);
}

void TKOLVEXDatabaseManager::RemoveStatementManager(TKOLVEXDatabaseStatement* Statement) {
  if (FFreeing) return;
  auto it = std::find(FStatementManagerList.begin(), FStatementManagerList.end(), Statement);
  if (it != FStatementManagerList.end()) FStatementManagerList.erase(it);
}

void TKOLVEXDatabaseManager::CheckCallbacks(void* NewClientData) {
  // The pointer is replaced only where a progress callback is installed; cursors and statements
  // are told in either case and decide for themselves.
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  for (TKOLVEXDatabaseCursor* cursor : FCursorList) cursor->CheckCallbacks(NewClientData);
  for (TKOLVEXDatabaseStatement* statement : FStatementManagerList)
    statement->CheckCallbacks(NewClientData);
}

// --- properties ---------------------------------------------------------------------------

bool TKOLVEXDatabaseManager::InMemory() const { return IsMemoryDatabase(FName); }

// Goes into the error context of RaiseTableError: the plain name for a remote or server session,
// otherwise the folder without its trailing delimiter.
std::string TKOLVEXDatabaseManager::ProperDatabaseName() const {
  if (IsRemote() || FSessionManager->IsServer()) return FName;
  return ExcludeTrailingDelimiter(FDirectory);
}

bool TKOLVEXDatabaseManager::IsRemote() const { return FSessionManager->IsRemote(); }
bool TKOLVEXDatabaseManager::Connected() const { return FSessionManager->Connected(); }
bool TKOLVEXDatabaseManager::IsEncrypted() const { return FSessionManager->IsEncrypted(); }
uint16_t TKOLVEXDatabaseManager::ProgressPercent() const { return FSessionManager->ProgressPercent(); }
int64_t TKOLVEXDatabaseManager::RemoteEngineVersion() const {
  return FSessionManager->RemoteEngineVersion();
}
int32_t TKOLVEXDatabaseManager::RemoteEngineBuildNumber() const {
  return FSessionManager->RemoteEngineBuildNumber();
}
uint8_t TKOLVEXDatabaseManager::LockRetries() const { return FSessionManager->LockRetries(); }
uint16_t TKOLVEXDatabaseManager::LockWait() const { return FSessionManager->LockWait(); }
bool TKOLVEXDatabaseManager::StrictChangeDetection() const {
  return FSessionManager->StrictChangeDetection();
}
bool TKOLVEXDatabaseManager::ForceBufferFlush() const { return FSessionManager->ForceBufferFlush(); }
void TKOLVEXDatabaseManager::AddPassword(const std::string& Value) {
  FSessionManager->AddPassword(Value);
}
void TKOLVEXDatabaseManager::DeletePassword(const std::string& Value) {
  FSessionManager->DeletePassword(Value);
}
TKOLVEXPassword* TKOLVEXDatabaseManager::GetDataPassword(const std::string& Value) {
  return FSessionManager->GetDataPassword(Value);
}
TKOLVEXPassword* TKOLVEXDatabaseManager::FindPasswordByDigest(const TMD5Digest& Digest) {
  return FSessionManager->FindPasswordByDigest(Digest);
}
bool TKOLVEXDatabaseManager::AskForPassword() { return FSessionManager->AskForPassword(); }

void TKOLVEXDatabaseManager::RaiseTableError(uint16_t Code, const std::string& TableName) const {
  ErrorContext context;
  context.TableName = TableName;
  context.DatabaseName = ProperDatabaseName();
  Engine().RaiseError(Code, context);
}

void TKOLVEXDatabaseManager::CheckNotReadOnly(const std::string& TableName) const {
  if (FReadOnly) {
    // The refusal comes from the engine's own check and not from a failed system call, so no
    // earlier OS error number may be left standing beside it.
    Engine().SetOSErrorNumber(0);
    RaiseTableError(KOLVEX_OSEACCES, TableName);
  }
}

// --- the list of table managers ---------------------------------------------------------------

std::string TKOLVEXDatabaseManager::TableKey(const std::string& TableName) const {
  // Letter case is kept here; CompareNames deals with it. With a data extension of .dat, "
  // Orders.dat " becomes "Orders".
  return CutName(ExtractBaseFileName(TrimName(TableName), Engine().Settings().DataExtension));
}

// Binary search over the half-open range from low to high. With a, c and e listed, a search for d
// probes c (low becomes 2), then e (high becomes 2), and returns false with Index 2, the place to
// insert. Index equals the list size when the key sorts last.
bool TKOLVEXDatabaseManager::FindTableIndex(const std::string& Key, size_t& Index) const {
  size_t low = 0, high = FTableManagers.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    // The key is worked out from FTableName at each probe, so the name of a listed manager must
    // not change, or the order breaks and lookups miss.
    const int c = CompareNames(TableKey(FTableManagers[mid]->FTableName), Key);
    if (c == 0) {
      Index = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  Index = low;
  return false;
}

TKOLVEXTableManager* TKOLVEXDatabaseManager::FindTableManager(const std::string& TableName) const {
  size_t index;
  return FindTableIndex(TableKey(TableName), index) ? FTableManagers[index].get() : nullptr;
}

// Compares addresses without looking into the object, so even a pointer to a manager already freed
// can be tested. The list size means not found.
size_t TKOLVEXDatabaseManager::IndexOf(const TKOLVEXTableManager* TableManager) const {
  for (size_t i = 0; i < FTableManagers.size(); ++i)
    if (FTableManagers[i].get() == TableManager) return i;
  return FTableManagers.size();
}

void TKOLVEXDatabaseManager::InsertTableManager(std::unique_ptr<TKOLVEXTableManager> TableManager) {
  size_t index;
  // The result is ignored because CreateTable and OpenTable come here only after a lookup of the
  // same name failed. The index is then the sorted position.
  FindTableIndex(TableKey(TableManager->FTableName), index);
  FTableManagers.insert(FTableManagers.begin() + std::ptrdiff_t(index), std::move(TableManager));
}

void TKOLVEXDatabaseManager::FreeTableManager(TKOLVEXTableManager* TableManager) {
  const size_t index = IndexOf(TableManager);
  if (index == FTableManagers.size()) return;
  // The transaction list does not own its entries, so a pointer left there would dangle once the
  // manager is freed at the end of this method.
  auto it = std::find(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                      TableManager);
  if (it != FTransactionTableManagers.end()) FTransactionTableManagers.erase(it);
  // Unlisted first, so that nothing finds it while it closes.
  std::unique_ptr<TKOLVEXTableManager> owned = std::move(FTableManagers[index]);
  FTableManagers.erase(FTableManagers.begin() + std::ptrdiff_t(index));
}

// --- tables -------------------------------------------------------------------------------------

void TKOLVEXDatabaseManager::ListTableNames(std::vector<std::string>& List) {
  List.clear();
  if (IsRemote()) {
    RemoteCall(
        REQUEST_GETTABLENAMES, [&](TKOLVEXSessionManager& s) { s.PackInt32(FRemoteID); },
        [&](TKOLVEXSessionManager& s) {
          const int32_t count = s.UnpackInt32();
          for (int32_t i = 0; i < count; ++i) {
            std::string name;
            s.UnpackString(name);
            List.push_back(std::move(name));
          }
        });
    return;
  }
  GetFileRegistry()->GetFileNames(InMemory(), FDirectory + "*" + Engine().Settings().DataExtension, false,
                                  false, List);
}

bool TKOLVEXDatabaseManager::TableExists(const std::string& TableName, bool OpenOnly,
                                         bool Temporary) {
  const TKOLVEXEngineManager& e = Engine();
  const std::string& extension = Temporary ? e.Settings().DataTempExtension : e.Settings().DataExtension;
  size_t index;
  // A listed table counts as existing without a look at the files or a request to the server. With
  // OpenOnly this is the whole test.
  if (FindTableIndex(CutName(ExtractBaseFileName(TableName, extension)), index)) return true;
  if (OpenOnly) return false;
  if (IsRemote()) {
    bool exists = false;
    RemoteCall(
        REQUEST_TABLEEXISTS,
        [&](TKOLVEXSessionManager& s) {
          s.PackInt32(FRemoteID);
          s.PackString(TableName);
        },
        [&](TKOLVEXSessionManager& s) {
          exists = s.UnpackByte() != 0;
        });
    return exists;
  }
  return GetFileRegistry()->FileExists(
      FDirectory + ForceFileExtension(TableName, e.Settings().DataExtension, extension), InMemory(), false);
}

std::string TKOLVEXDatabaseManager::GetTempTableName() {
  // At most five digits of the thread ID. It is widened to 64 bits before the absolute value, as
  // the lowest 32-bit number has no positive counterpart in 32 bits. Thread 1234567 gives the
  // prefix 12345 and the candidates 123450, 123451 and so on, each with the data extension.
  const std::string prefix =
      std::to_string(std::llabs(int64_t(int32_t(OSThreadID())))).substr(0, 5);
  for (uint32_t counter = 0;; ++counter) {
    const std::string name = prefix + std::to_string(counter) + Engine().Settings().DataExtension;
    // The name is not reserved: a second call returns the same one until the table has been made.
    if (!TableExists(name, false, true)) return name;
  }
}

TKOLVEXTableManager* TKOLVEXDatabaseManager::CreateTable(const std::string& TableName,
                                                         bool Temporary,
                                                         const TKOLVEXTableDefinition& Definition) {
  CheckNotReadOnly(TableName);
  if (TKOLVEXTableManager* open = FindTableManager(TableName)) {
    // A manager with users, or one holding changes of a transaction, cannot have its files
    // replaced underneath it.
    if (open->FUseCount > 0 || open->FInTransaction) {
      Engine().SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSEACCES, TableName);
    }
    // Only kept open: its files are closed before they are made anew.
    CloseKeptTable(open);
    // The listed manager is used again, so its place in the sorted list stays valid and no insert
    // is needed.
    open->FExclusive = true;
    open->FTemporary = Temporary;
    open->CreateTable(Definition);
    return open;
  }
  // Listed only once its files have been created. If that raises, the unique pointer frees the
  // manager and the list is unchanged.
  auto created = std::make_unique<TKOLVEXTableManager>(this, TrimName(TableName));
  created->FExclusive = true;
  created->FTemporary = Temporary;
  created->CreateTable(Definition);
  TKOLVEXTableManager* result = created.get();
  InsertTableManager(std::move(created));
  return result;
}

TKOLVEXTableManager* TKOLVEXDatabaseManager::OpenTable(const std::string& TableName,
                                                       const std::string& ErrorTableName,
                                                       bool Exclusive, bool Temporary,
                                                       bool ResultSet, bool SourceTable,
                                                       bool SystemOpen, bool DoHeaderChecks) {
  // A restricted transaction covers just its named tables, so a table opened during one does not
  // join it.
  const bool databaseWide = FInTransaction && !FRestrictedTransaction;
  TKOLVEXTableManager* tableManager = FindTableManager(TableName);
  if (tableManager != nullptr) {
    // Returned without another open and without a change to its flags or client use count.
    if (SystemOpen) return tableManager;
    if (tableManager->FUseCount > 0 || tableManager->FInTransaction || FKeepTablesOpen) {
      // With two users an exclusive request fails. With no users and the table in a transaction it
      // passes. With no users, no transaction and the table merely kept open it fails, because the
      // second half is then true.
      if ((tableManager->FExclusive || Exclusive) &&
          (tableManager->FUseCount > 0 || !tableManager->FInTransaction)) {
        Engine().SetOSErrorNumber(0);
        RaiseTableError(KOLVEX_OSEACCES, ErrorTableName.empty() ? TableName : ErrorTableName);
      }
      tableManager->OpenTable(false, DoHeaderChecks);
    } else {
      // Nobody holds the table, so the flags of its last use are replaced before it is opened
      // again.
      tableManager->FExclusive = Exclusive;
      tableManager->FTemporary = Temporary;
      tableManager->OpenTable(false, DoHeaderChecks);
      if (databaseWide && !ResultSet) tableManager->StartTransaction();
    }
  } else {
    // Filled in, opened and joined to the transaction before it is listed, so a failure at any of
    // these steps leaves no half-open manager to be found by a later lookup.
    auto opened = std::make_unique<TKOLVEXTableManager>(this, TrimName(TableName));
    opened->FErrorTableName = ErrorTableName;
    opened->FExclusive = Exclusive;
    opened->FTemporary = Temporary;
    opened->FReadOnly = FReadOnly;
    opened->OpenTable(SystemOpen, DoHeaderChecks);
    if (databaseWide && !ResultSet) opened->StartTransaction();
    tableManager = opened.get();
    InsertTableManager(std::move(opened));
  }
  // True when both flags are set or neither is. An open with just one of them set is not counted
  // as a client use; CloseTable applies the same test to keep the count balanced.
  if (!SystemOpen && ResultSet == SourceTable) tableManager->IncClientUseCount();
  return tableManager;
}

void TKOLVEXDatabaseManager::CloseTable(TKOLVEXTableManager* TableManager, bool FreeIfTemporary,
                                        bool ResultSet, bool SourceTable, bool SystemOpen) {
  if (TableManager == nullptr || IndexOf(TableManager) == FTableManagers.size()) {
    // An unknown table manager may be one that was freed already: it is not looked at.
    Engine().SetOSErrorNumber(0);
    RaiseTableError(KOLVEX_OSENOENT, "");
  }
  if (SystemOpen) {
    TableManager->CloseTable(FreeIfTemporary, true);
    // A system close frees an unused manager even when the database keeps its tables open.
    if (TableManager->FUseCount == 0 && !TableManager->FInTransaction) FreeTableManager(TableManager);
    return;
  }
  // A kept table may already be at zero users, and then there is nothing to close.
  if (TableManager->FUseCount > 0) TableManager->CloseTable(FreeIfTemporary, false);
  // Tables kept open exclude exclusive ones, which would otherwise go on shutting out other users.
  // A table in a transaction stays listed, as its changes are still pending.
  if (TableManager->FUseCount == 0 && !TableManager->FInTransaction &&
      (!FKeepTablesOpen || TableManager->FExclusive)) {
    FreeTableManager(TableManager);
    return;
  }
  // Reached only by a manager that is still listed; after FreeTableManager the pointer is no
  // longer valid.
  if (ResultSet == SourceTable) TableManager->DecClientUseCount();
}

// Table managers see the flag through KeepTablesOpen(), so it is switched off just for this close
// and put back on success and on failure alike.
void TKOLVEXDatabaseManager::CloseKeptTable(TKOLVEXTableManager* TableManager) {
  const bool keep = FKeepTablesOpen;
  FKeepTablesOpen = false;
  try {
    TableManager->CloseTable(false, false);
  } catch (...) {
    FKeepTablesOpen = keep;
    throw;
  }
  FKeepTablesOpen = keep;
}

void TKOLVEXDatabaseManager::RenameTable(const std::string& TableName,
                                         TKOLVEXDatabaseManager* NewDatabaseManager,
                                         const std::string& NewTableName, bool BackupExtensions) {
  CheckNotReadOnly(TableName);
  // Without another database the table is renamed within this one.
  TKOLVEXDatabaseManager* target = NewDatabaseManager != nullptr ? NewDatabaseManager : this;
  if (TKOLVEXTableManager* open = FindTableManager(TableName)) {
    if (open->FUseCount > 0 || open->FInTransaction) {
      Engine().SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSEACCES, TableName);
    }
    CloseKeptTable(open);
    open->RenameTable(target, NewTableName, BackupExtensions);
    // Closed now and named for files that may lie in another folder: a later open makes
    // a fresh manager under the new name.
    FreeTableManager(open);
    return;
  }
  // The table is not open here, so a temporary manager that is never listed does the work on its
  // files and goes away with this scope.
  TKOLVEXTableManager worker(this, TrimName(TableName));
  worker.RenameTable(target, NewTableName, BackupExtensions);
}

void TKOLVEXDatabaseManager::DeleteTable(const std::string& TableName) {
  CheckNotReadOnly(TableName);
  if (TKOLVEXTableManager* open = FindTableManager(TableName)) {
    if (open->FUseCount > 0 || open->FInTransaction) {
      Engine().SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSEACCES, TableName);
    }
    CloseKeptTable(open);
    // The manager is needed to delete its own files, so it is freed afterwards. If the deletion
    // raises, it stays listed.
    open->DeleteTable();
    FreeTableManager(open);
    return;
  }
  TKOLVEXTableManager worker(this, TrimName(TableName));
  worker.DeleteTable();
}

// --- remote requests --------------------------------------------------------------------------

void TKOLVEXDatabaseManager::RemoteCall(uint16_t Code,
                                        const std::function<void(TKOLVEXSessionManager&)>& Pack,
                                        const std::function<void(TKOLVEXSessionManager&)>& Read) {
  TKOLVEXSessionManager& s = *FSessionManager;
  // Paired with EndRemoteRequest on both ways out, so a failed request does not leave the session
  // in the middle of one.
  s.StartRemoteRequest();
  try {
    // Comes before packing, so that the request is built on a session whose connection has been
    // checked.
    s.CheckForConnection(true);
    s.SetRequestCode(Code);
    s.BeginPack();
    Pack(s);
    s.EndPack();
    RemoteSendReceive();
    // A server error is raised here, before Read would take the reply for the expected values.
    s.CheckForException();
    Read(s);
  } catch (...) {
    s.EndRemoteRequest();
    throw;
  }
  s.EndRemoteRequest();
}

void TKOLVEXDatabaseManager::RemoteSendReceive() {
  TKOLVEXSessionManager& s = *FSessionManager;
  // At most two rounds: a failure in round 0 leads to recovery and a second try, and a failure in
  // round 1 goes to the caller.
  for (int attempt = 0;; ++attempt) {
    try {
      s.Send();
      uint8_t callbackType = 0;
      s.Receive(callbackType);
      // The server may send callbacks ahead of the real reply. Each is served here and followed by
      // another Receive, until a reply with a different result code arrives.
      while (s.GetResultCode() == KOLVEX_REMOTECALLBACK) {
        if (callbackType == 4) {
          std::string step;
          s.UnpackString(step);
          DoSteppedProgress(step, s.UnpackUInt16());
        } else if (callbackType == 5) {
          std::string line;
          s.UnpackString(line);
          DoLog(line);
        } else {
          // An unknown callback type ends the loop with its result code still set, which leaves it
          // to the check in RemoteCall.
          break;
        }
        s.Receive(callbackType);
      }
      return;
    } catch (const rtl::EAbort&) {
      // Raised from inside a handler, so the catch-all beside it does not see the error and an
      // aborted exchange is not retried.
      ErrorContext context;
      context.RemoteName = s.GetRemoteLocation();
      Engine().RaiseError(KOLVEX_REMOTECOMMLOST, context);
    } catch (...) {
      if (attempt > 0) throw;
    }
    // A transaction, backup or table change the server may already have run is never
    // sent twice: only repeatable requests, or ones that never reached it, are.
    s.RecoverFailedExchange(RequestIsRepeatable(s.GetRequestCode()));
  }
}

void TKOLVEXDatabaseManager::PackTableNames(const std::vector<std::string>& Tables) {
  // The count goes first, so that the reader knows how many names follow.
  FSessionManager->PackInt32(int32_t(Tables.size()));
  for (const std::string& name : Tables) FSessionManager->PackString(name);
}

}  // namespace kolvex
