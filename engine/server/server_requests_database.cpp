// The main server's database-level requests: table lists, opening and closing databases,
// table passwords, transactions, a user's own password and the lists of databases and
// procedures the user may use.
//
//   HandleDatabaseRequest(code) -> Do...(session): items -> checks -> engine -> reply
//
// Handles name objects of the calling session only; CheckDatabase, CheckCursor and
// CheckStatement answer 11308 for any other number.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/statement_manager.h"
#include "engine/core/remote/user_file_path.h"
#include "platform/rtl/strings.h"

namespace kolvex {
namespace {

// A user's change of his own password has no request name of its own.
constexpr uint16_t kRequestChangePassword = 840;
// Clients from these versions send these items.
constexpr int64_t kKeepSharedTablesOpenVersion = 41700;

// SameText ignores case, so "memory" and "MEMORY" name the in-memory database too.
bool IsMemoryDatabase(const TKOLVEXDatabaseManager& Database) {
  return rtl::SameText(Database.Name(), "Memory");
}

}  // namespace

// Turns a file name from the client into the path the engine may use, resolved against the
// database's directory. The backup and restore handlers pass on only this result, never the name
// they received. A refused name raises a not-authorised error that carries the server, user and
// database.
std::string TKOLVEXServerThread::UserFilePath(TKOLVEXServerSession* Session,
                                              TKOLVEXDatabaseManager* Database,
                                              const std::string& Name) {
  const TUserFilePath file = ResolveUserFile(FServerManager->Engine().Settings(), Database->GetDirectory(),
                                             Name, IsMemoryDatabase(*Database));
  if (file.Refusal != TUserFileRefusal::None) {
    ErrorContext context;
    context.RemoteName = FServerManager->Name();
    context.UserName = Session->FUserName;
    context.DatabaseName = Database->Name();
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENOTAUTH, context);
  }
  return file.Path;
}

// Takes the next item of the request as a database handle, so it must be called exactly where the
// handle stands. The database found is pinned for this request.
TKOLVEXDatabaseManager* TKOLVEXServerThread::CheckDatabase(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = Session->FindDatabase(UnpackInt32());
  if (database == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  Pin(database);
  return database;
}

TKOLVEXStatementManager* TKOLVEXServerThread::CheckStatement(TKOLVEXServerSession* Session) {
  TKOLVEXStatementManager* statement = Session->FindStatementManager(UnpackInt32());
  if (statement == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  // A statement works with its database and its result cursor, so all three are pinned together.
  Pin(statement);
  Pin(statement->DatabaseManager());
  Pin(statement->ResultCursor());
  return statement;
}

// Resolves a cursor handle, pins the cursor with its database, and tests the read right anew on
// each request against an open cursor.
TKOLVEXCursor* TKOLVEXServerThread::CheckCursor(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = Session->FindCursor(UnpackInt32());
  if (cursor == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  Pin(cursor);
  // A cursor whose manager is not a link is pinned alone and gets no right check here; handlers
  // that need its database are refused by CursorDatabase.
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(cursor->DatabaseManager())) {
    Pin(&link->Database());
    // An open cursor reads its table: a user whose read right was taken since he opened it
    // reads no more through it, though he may still close it.
    if (cursor->IsOpen() && FRequestCode != REQUEST_CLOSECURSOR && FRequestCode != REQUEST_FREECURSOR)
      Session->CheckRead(&link->Database());
  }
  return cursor;
}

// Demands an item of exactly Size bytes. Handlers size their buffers from the server's own values,
// so a client with another idea of the record or bookmark length fails here instead of leaving a
// buffer partly filled.
void TKOLVEXServerThread::UnpackExact(void* Buffer, int32_t Size) {
  if (FRequest.Unpack(Buffer, Size) != Size) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
}

// Accepts 0 up to and including Limit. Callers derive the limit from the bytes left in the
// request, so the loops and reservations that follow stay in proportion to what was really sent.
int32_t TKOLVEXServerThread::UnpackCount(int32_t Limit) {
  const int32_t count = UnpackInt32();
  if (count < 0 || count > Limit) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  return count;
}

// Works like HandleCursorRequest: true says the code belongs here, false leaves it to the caller,
// and errors come out as exceptions.
bool TKOLVEXServerThread::HandleDatabaseRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_GETTABLENAMES: DoGetTableNames(Session); return true;
    case REQUEST_OPENDATADIR: DoOpenDataDir(Session); return true;
    case REQUEST_CLOSEDATADIR: DoCloseDataDir(Session); return true;
    case REQUEST_ADDPASSWORD: DoAddPassword(Session); return true;
    case REQUEST_DELPASSWORD: DoDelPassword(Session); return true;
    case REQUEST_DELALLPASSWORDS: DoDelAllPasswords(Session); return true;
    case REQUEST_STARTTRANS: DoStartTransaction(Session); return true;
    case REQUEST_COMMITTRANS: DoCommitTransaction(Session); return true;
    case REQUEST_ROLLBACKTRANS: DoRollbackTransaction(Session); return true;
    case REQUEST_BACKUP: DoBackup(Session); return true;
    case REQUEST_BACKUPINFO: DoBackupInfo(Session); return true;
    case REQUEST_RESTORE: DoRestore(Session); return true;
    case kRequestChangePassword: DoChangePassword(Session); return true;
    case REQUEST_GETDBNAMES: DoGetDatabaseNames(Session); return true;
    case REQUEST_GETPROCNAMES: DoGetProcedureNames(Session); return true;
    case REQUEST_GETDBUSER: DoGetDatabaseUser(Session); return true;
    default: return false;
  }
}

void TKOLVEXServerThread::DoGetTableNames(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  std::vector<std::string> names;
  database->ListTableNames(names);
  FResultCode = 0;
  BeginPack();
  PackInt32(int32_t(names.size()));
  for (const std::string& name : names) {
    // Only the part behind the last separator is sent, whichever of the two kinds it is:
    // "data/orders" becomes "orders". The server's folders thus stay out of the reply, and a name
    // without a separator goes out whole.
    const size_t slash = name.find_last_of("/\\");
    PackString(slash == std::string::npos ? name : name.substr(slash + 1));
  }
}

// Opens a database by name and replies with its handle and read-only state. The client never gives
// a path: it comes from the configuration, for this user and this name, or from the session's own
// memory directory.
void TKOLVEXServerThread::DoOpenDataDir(TKOLVEXServerSession* Session) {
  const std::string name = UnpackString();
  // Older clients end the request after the name, so reading the flag from them would fail; for
  // them it counts as false.
  const bool keepOpen = FClientVersion >= kKeepSharedTablesOpenVersion ? UnpackBoolean() : false;
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  TKOLVEXSessionManager* manager = Session->SessionManager();
  // Tested before the configuration is asked, so this name leads to the memory database even if a
  // configured database is called the same.
  const bool memory = rtl::SameText(name, "Memory");
  std::string path;
  if (memory) {
    // Every server session has an in-memory directory of its own.
    path = Session->FMemoryDirectory;
  } else if (!config.CheckForDatabase(Session->FUserName, name, path)) {
    ErrorContext context;
    context.RemoteName = FServerManager->Name();
    context.UserName = Session->FUserName;
    context.DatabaseName = name;
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENODB, context);
  }
  TKOLVEXDatabaseManager* database =
      manager->OpenDatabase(memory ? "Memory" : name, path, keepOpen, true, !memory);
  try {
    // In the memory database the user gets the administrator's rights, as it belongs to his
    // session alone. Elsewhere the configuration decides by user and database. Later checks such
    // as CheckRead depend on the database, so its rights are set before the handle goes out.
    database->SetServerRights(
        memory ? int32_t(config.GetAdminRights())
               : int32_t(config.GetDatabaseRights(Session->FUserName, name)));
    FResultCode = 0;
    BeginPack();
    PackInt32(database->Handle());
    PackBoolean(database->ReadOnly());
  } catch (...) {
    // Without the reply the client has no handle to close the database with, so a failure after
    // the open undoes it here.
    manager->CloseDatabase(database, true);
    throw;
  }
}

// Gives up one use of the database. With a use count of 2 the cursors stay valid and only this use
// ends; with 1 they are removed first. The pin check comes before both, so a refusal changes
// nothing.
void TKOLVEXServerThread::DoCloseDataDir(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  RefusePinned(database);
  // The last close frees the database and its cursors: no handle may name them after.
  if (database->UseCount() <= 1) ForgetDatabaseCursors(Session, database);
  Session->SessionManager()->CloseDatabase(database, true);
  FResultCode = 0;
  BeginPack();
}

// Table passwords are kept by the session's manager and not by one database, so this request and
// the two that remove passwords hold no database handle.
void TKOLVEXServerThread::DoAddPassword(TKOLVEXServerSession* Session) {
  Session->SessionManager()->AddPassword(UnpackString());
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoDelPassword(TKOLVEXServerSession* Session) {
  Session->SessionManager()->DeletePassword(UnpackString());
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoDelAllPasswords(TKOLVEXServerSession* Session) {
  Session->SessionManager()->DeleteAllPasswords();
  FResultCode = 0;
  BeginPack();
}

// Starts a transaction, limited to named tables if the client lists some. Clients too old to send
// a list and clients that send an empty one both lead to a null table list.
void TKOLVEXServerThread::DoStartTransaction(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  std::vector<std::string> tables;
  if (FClientVersion >= kTransactionTablesVersion) {
    // Every name is an item of at least its 4 length bytes: no count past that is real.
    const int32_t count = UnpackCount(FRequest.RemainingSize() / 4);
    tables.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) tables.push_back(UnpackString());
  }
  database->StartTransaction(true, tables.empty() ? nullptr : &tables);
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoCommitTransaction(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  // A database deleted since the transaction started takes nothing more from its user;
  // a rollback gives back what the transaction holds.
  Session->CheckRead(database);
  // The value is unused but has to be read, or the next call would take it for the flush flag.
  UnpackBoolean();  // release locks: a remote commit always releases them
  const bool forceFlush = UnpackBoolean();
  database->CommitTransaction(forceFlush, true);
  FResultCode = 0;
  BeginPack();
}

// No right is checked here, unlike in the commit, so a user who has lost his rights can still end
// his transaction.
void TKOLVEXServerThread::DoRollbackTransaction(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  database->RollbackTransaction(true);
  FResultCode = 0;
  BeginPack();
}

namespace {

// Installs the reporting callbacks on a database for one backup or restore and takes
// them off again on every path.
class ReportCallbacks {
 public:
  // Session is handed to the engine as the callbacks' data pointer. Each callback is set only if
  // the client asked for it, and the database has to outlive this object.
  ReportCallbacks(TKOLVEXDatabaseManager* Database, void* Session, bool Progress, bool Log,
                  pKOLVEXSteppedProgressCallback ProgressCallback, pKOLVEXLogCallback LogCallback)
      : FDatabase(Database) {
    if (Progress) FDatabase->SetSteppedProgressCallback(Session, ProgressCallback);
    if (Log) FDatabase->SetLogCallback(Session, LogCallback);
  }
  // Runs on a normal exit and on an exception, so the database keeps no pointer to the session
  // afterwards. Both callbacks are cleared even if only one was set; an earlier one is not put
  // back.
  ~ReportCallbacks() {
    FDatabase->SetSteppedProgressCallback(nullptr, nullptr);
    FDatabase->SetLogCallback(nullptr, nullptr);
  }
  // A copy's destructor would take the callbacks off while the original still needs them.
  ReportCallbacks(const ReportCallbacks&) = delete;
  ReportCallbacks& operator=(const ReportCallbacks&) = delete;

 private:
  // Not owned; the handler that creates this object has the database pinned through CheckDatabase.
  TKOLVEXDatabaseManager* FDatabase;
};

}  // namespace

// Backs up the listed tables to a file. The request holds the handle, file name, description,
// compression byte, table list and two report flags. All of it is read and the path resolved
// before the engine starts.
void TKOLVEXServerThread::DoBackup(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  Session->CheckBackup(database);
  const std::string name = UnpackString();
  const std::string description = UnpackString();
  const uint8_t compression = UnpackByte();
  // An upper bound only: two flags still follow the names, so a count just under the limit may yet
  // fail while the names are read.
  const int32_t count = UnpackCount(FRequest.RemainingSize() / 4);
  std::vector<std::string> tables;
  for (int32_t i = 0; i < count; ++i) tables.push_back(UnpackString());
  const bool sendProgress = UnpackBoolean();
  const bool sendLog = UnpackBoolean();
  const std::string path = UserFilePath(Session, database, name);
  bool result = false;
  {
    // The inner block ends the callbacks' life before the reply is begun.
    ReportCallbacks callbacks(database, Session, sendProgress, sendLog,
                              &ServerSteppedProgressCallback, &ServerLogCallback);
    result = database->Backup(path, description, compression, tables, sendProgress, sendLog);
  }
  FResultCode = 0;
  BeginPack();
  // A backup that returns false is still an answered request: FResultCode stays 0 and this flag
  // tells the outcome.
  PackBoolean(result);
}

void TKOLVEXServerThread::DoBackupInfo(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  // Looking into a backup asks for the restore right, not the backup right.
  Session->CheckRestore(database);
  const std::string path = UserFilePath(Session, database, UnpackString());
  std::string description;
  double dateTime = 0;
  std::vector<std::string> tables;
  const bool result = database->BackupInfo(path, description, dateTime, tables);
  FResultCode = 0;
  BeginPack();
  PackBoolean(result);
  // The description, date and tables are packed even when the result is false, with whatever the
  // call left in them, so the reply has one layout for both outcomes.
  PackString(description);
  PackDouble(dateTime);
  PackInt32(int32_t(tables.size()));
  for (const std::string& table : tables) PackString(table);
}

// Mirrors DoBackup without the description and the compression byte. The restore right is checked
// before the rest of the request is read.
void TKOLVEXServerThread::DoRestore(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  Session->CheckRestore(database);
  const std::string name = UnpackString();
  const int32_t count = UnpackCount(FRequest.RemainingSize() / 4);
  std::vector<std::string> tables;
  for (int32_t i = 0; i < count; ++i) tables.push_back(UnpackString());
  const bool sendProgress = UnpackBoolean();
  const bool sendLog = UnpackBoolean();
  const std::string path = UserFilePath(Session, database, name);
  bool result = false;
  {
    ReportCallbacks callbacks(database, Session, sendProgress, sendLog,
                              &ServerSteppedProgressCallback, &ServerLogCallback);
    result = database->Restore(path, tables, sendProgress, sendLog);
  }
  FResultCode = 0;
  BeginPack();
  PackBoolean(result);
}

// The name is compared first, so the configuration is not touched when it belongs to someone else.
// That case and a change the configuration turns down give the same error, with the name from the
// request.
void TKOLVEXServerThread::DoChangePassword(TKOLVEXServerSession* Session) {
  const std::string user = UnpackString();
  const std::string password = UnpackString();
  // A user changes his own password only.
  if (!rtl::SameText(user, Session->FUserName) ||
      !FServerManager->Configuration().ModifyUserPassword(user, password)) {
    ErrorContext context;
    context.RemoteName = FServerManager->Name();
    context.UserName = user;
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENOUSER, context);
  }
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoGetDatabaseNames(TKOLVEXServerSession* Session) {
  std::vector<std::string> names;
  // The list is made for the user the session was opened by, not for a name from the request.
  // DoGetProcedureNames does the same.
  FServerManager->Configuration().GetDatabaseList(Session->FUserName, true, names);
  FResultCode = 0;
  BeginPack();
  PackInt32(int32_t(names.size()));
  for (const std::string& name : names) PackString(name);
}

void TKOLVEXServerThread::DoGetProcedureNames(TKOLVEXServerSession* Session) {
  std::vector<std::string> names;
  FServerManager->Configuration().GetProcedureList(Session->FUserName, true, names);
  FResultCode = 0;
  BeginPack();
  PackInt32(int32_t(names.size()));
  for (const std::string& name : names) PackString(name);
}

// Tells a user his own rights on one database. The checks run in order: another user's name is
// refused before the database is looked up, so such a request does not reveal whether the database
// exists.
void TKOLVEXServerThread::DoGetDatabaseUser(TKOLVEXServerSession* Session) {
  const std::string databaseName = UnpackString();
  const std::string user = UnpackString();
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  // Filled once, as each of the three refusals below reports the same server, user and database.
  ErrorContext context;
  context.RemoteName = FServerManager->Name();
  context.UserName = user;
  context.DatabaseName = databaseName;
  if (!rtl::SameText(user, Session->FUserName))
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENODBUSER, context);
  std::string description, path;
  // Called only to learn whether the database exists; the description and path it fills in are not
  // sent.
  if (!config.GetDatabase(databaseName, description, path))
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENODB, context);
  TDatabaseRights rights = 0;
  if (!config.GetDatabaseUser(databaseName, user, rights))
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENODBUSER, context);
  FResultCode = 0;
  BeginPack();
  PackInt32(int32_t(rights));
}

}  // namespace kolvex
