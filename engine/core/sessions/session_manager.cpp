// Engine sessions, local part: lifetime, databases by handle, settings, passwords and
// callbacks. The remote exchange is in session_remote.cpp.
#include "engine/core/sessions/session_manager.h"

#include <cstdlib>
#include <utility>

#include "engine/core/os/os_system.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/remote/session_ping.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"

namespace kolvex {

namespace {

// The server subsystem's transport when the program has one installed.
std::unique_ptr<TKOLVEXRemoteTransport> NewRemoteTransport(TKOLVEXEngineManager* Owner) {
  // Owner may be null or may have no factory installed. Both cases fall through to the no-server
  // transport, so the session can call its transport without first asking whether there is a
  // server subsystem.
  if (Owner != nullptr && Owner->Parts().CreateRemoteTransport != nullptr)
    return std::unique_ptr<TKOLVEXRemoteTransport>(Owner->Parts().CreateRemoteTransport());
  return std::make_unique<TKOLVEXNoServerTransport>();
}

}  // namespace

// The transport is chosen once, from the factory Owner holds at this moment. One installed later
// is not picked up here; SetRemoteTransport replaces the transport of an existing session.
TKOLVEXSessionManager::TKOLVEXSessionManager(TKOLVEXEngineManager* Owner)
    : FEngineManager(Owner),
      FPrivateDirectory(OSTempDirectory()),
      FTransport(NewRemoteTransport(Owner)) {}

TKOLVEXSessionManager::~TKOLVEXSessionManager() {
  // The ping thread uses the session: it ends before anything else goes.
  StopPing();
  // Two passes over all databases: the first rolls back open transactions while cursors and table
  // managers still exist, the second takes those down as well.
  ResetDatabases(false);
  ResetDatabases(true);
  FCallbackSessionObject.reset();
  if (FIsRemote) {
    Disconnect();
    // Size 0 frees a frame buffer, so this waits until the connection that uses the buffers is
    // closed.
    SetSendBufferSize(0, true);
    SetReceiveBufferSize(0, true);
  }
  // The databases go before the passwords: their tables borrow the passwords' cipher
  // states and may still write (and encipher) while they close.
  FDatabaseManagers.FreeObjects();
  FPasswordList.clear();
  FPasswordStack.clear();
  // The connection's cipher state is a raw malloc'ed block that no member destructor would free.
  FreeEncryptData();
}

// The walk starts at 0, which is no database's handle, and NextObject moves handle and object on
// until it returns false. The other loops over FDatabaseManagers work the same way.
void TKOLVEXSessionManager::ResetDatabases(bool ResetCursors) {
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FDatabaseManagers.NextObject(handle, object))
    static_cast<TKOLVEXDatabaseManager*>(object)->Reset(ResetCursors);
}

// --- databases ------------------------------------------------------------------------

TKOLVEXDatabaseManager* TKOLVEXSessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath,
                                                            bool KeepSharedTablesOpen,
                                                            bool NoRemoteCall,
                                                            bool CompareNames) {
  // A remote session finds databases by name alone, so DatabasePath and CompareNames have no
  // effect on this branch.
  if (FIsRemote) return OpenRemoteDatabase(DatabaseName, KeepSharedTablesOpen, NoRemoteCall);
  return OpenLocalDatabase(DatabaseName, DatabasePath, KeepSharedTablesOpen, CompareNames);
}

// Reuses an open database when the directory matches, and otherwise registers a new one. Without
// CompareNames the directory alone decides: opening "Sales" and then "Archive" on the same path
// hands back the "Sales" object with a use count of 2.
TKOLVEXDatabaseManager* TKOLVEXSessionManager::OpenLocalDatabase(const std::string& DatabaseName,
                                                                 const std::string& DatabasePath,
                                                                 bool KeepSharedTablesOpen,
                                                                 bool CompareNames) {
  // Both sides of the comparison below need the same form, so the path gets uniform delimiters and
  // a trailing one before it is compared or stored.
  std::string directory = IncludeTrailingDelimiter(NormalizePathDelimiters(DatabasePath));
  // An empty path means the process's current directory, except for the in-memory database, which
  // keeps its empty directory and is recognised by it on the next open.
  if (directory.empty() && !IsMemoryDatabase(DatabaseName))
    directory = IncludeTrailingDelimiter(OSCurrentDirectory());

  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FDatabaseManagers.NextObject(handle, object)) {
    auto* database = static_cast<TKOLVEXDatabaseManager*>(object);
    if (kolvex::CompareNames(TrimName(database->FDirectory), directory) != 0) continue;
    // The parameter CompareNames hides the function of that name, hence the namespace
    // qualification.
    if (CompareNames && kolvex::CompareNames(TrimName(database->FName), TrimName(DatabaseName)) != 0)
      continue;
    // Each successful open must be paired with one CloseDatabase. The reused database keeps the
    // FKeepTablesOpen it was created with; KeepSharedTablesOpen counts only for a new one.
    database->IncUseCount();
    return database;
  }
  return AddDatabase(std::make_unique<TKOLVEXDatabaseManager>(this, DatabaseName, directory),
                     KeepSharedTablesOpen);
}

// Returns the match with the lowest handle and leaves its use count alone; a caller that hands the
// database out must raise the count itself.
TKOLVEXDatabaseManager* TKOLVEXSessionManager::FindDatabaseByName(const std::string& Name) const {
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FDatabaseManagers.NextObject(handle, object)) {
    auto* database = static_cast<TKOLVEXDatabaseManager*>(object);
    if (kolvex::CompareNames(TrimName(database->FName), TrimName(Name)) == 0) return database;
  }
  return nullptr;
}

TKOLVEXDatabaseManager* TKOLVEXSessionManager::AddDatabase(
    std::unique_ptr<TKOLVEXDatabaseManager> Database, bool KeepSharedTablesOpen) {
  // Registered before release(): if AddObject raises, the unique_ptr still owns the database and
  // frees it. Afterwards the session holds it as a raw pointer until CloseDatabase or the
  // destructor frees it.
  FDatabaseManagers.AddObject(Database.get());
  TKOLVEXDatabaseManager* database = Database.release();
  database->IncUseCount();
  database->FKeepTablesOpen = KeepSharedTablesOpen;
  return database;
}

// With NoRemoteCall the database is found or created on this side only, and a new one gets no
// FRemoteID from a reply. Otherwise the server is asked on every open, even when the database is
// already open here.
TKOLVEXDatabaseManager* TKOLVEXSessionManager::OpenRemoteDatabase(const std::string& DatabaseName,
                                                                  bool KeepSharedTablesOpen,
                                                                  bool NoRemoteCall) {
  if (NoRemoteCall) {
    if (TKOLVEXDatabaseManager* found = FindDatabaseByName(DatabaseName)) {
      found->IncUseCount();
      return found;
    }
    return AddDatabase(std::make_unique<TKOLVEXDatabaseManager>(this, DatabaseName, ""),
                       KeepSharedTablesOpen);
  }
  // Stands outside the try block so that EndRemoteRequest runs only for a request that was really
  // started.
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(REQUEST_OPENDATADIR);
    BeginPack();
    PackString(DatabaseName);
    // The version is fixed point x 10,000, so 41700 is 4.17. A server reporting 41600 gets the
    // name alone, since the item count must match what that server reads.
    if (FRemoteEngineVersion >= 41700) PackBoolean(KeepSharedTablesOpen);
    EndPack();
    SendReceive();
    // Must come before any item is unpacked: a refused request carries the server's error in place
    // of the id and read-only flag.
    CheckForException();
    TKOLVEXDatabaseManager* database = FindDatabaseByName(DatabaseName);
    // For a database already open here the reply's items stay unread, and the FRemoteID from its
    // first open remains in use.
    if (database != nullptr) {
      database->IncUseCount();
    } else {
      auto created = std::make_unique<TKOLVEXDatabaseManager>(this, DatabaseName, "");
      // Items are read in the order they come: first the server's id for the database, which
      // CloseDatabase sends back, then the read-only flag. The id is separate from the local
      // handle that AddDatabase assigns.
      created->FRemoteID = UnpackInt32();
      created->FReadOnly = UnpackBoolean();
      database = AddDatabase(std::move(created), KeepSharedTablesOpen);
    }
    EndRemoteRequest();
    return database;
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
}

void TKOLVEXSessionManager::CloseDatabase(TKOLVEXDatabaseManager* ExistingDatabaseManager,
                                          bool NoRemoteCall) {
  TKOLVEXDatabaseManager* database = ExistingDatabaseManager;
  // A null pointer, a database without a handle or a count already at 0 is ignored, which keeps
  // the count from going below 0.
  if (database == nullptr || database->FHandle == 0 || database->FUseCount == 0) return;
  database->DecUseCount();
  // After two opens the first close takes the count from 2 to 1 and stops here; the second reaches
  // 0 and goes on. A database in the middle of a reset stays registered even at 0, so the running
  // Reset keeps a live object.
  if (database->FUseCount > 0 || database->FResetting) return;
  // Leaves the handle table first, so that no lookup finds a database that is being closed. From
  // the next line on the local unique_ptr owns it and frees it on return, also when Reset raises.
  FDatabaseManagers.RemoveObject(database);
  std::unique_ptr<TKOLVEXDatabaseManager> owned(database);
  if (FIsRemote && !NoRemoteCall) {
    StartRemoteRequest();
    try {
      CheckForConnection(true);
      SetRequestCode(REQUEST_CLOSEDATADIR);
      BeginPack();
      // The server knows the database by the id from its open reply, not by the local handle.
      PackInt32(database->FRemoteID);
      EndPack();
      SendReceive();
      CheckForException();
    } catch (...) {
      // The server drops the database with the session in any case.
    }
    EndRemoteRequest();
  }
  owned->Reset(false);
}

// One step from handle 0 is enough: it succeeds exactly when at least one database is registered.
bool TKOLVEXSessionManager::HasOpenDirectories() const {
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  return FDatabaseManagers.NextObject(handle, object);
}

TKOLVEXDatabaseManager* TKOLVEXSessionManager::FindDatabase(int32_t Handle) const {
  return static_cast<TKOLVEXDatabaseManager*>(FDatabaseManagers.FindObject(Handle));
}

// --- settings ---------------------------------------------------------------------------

void TKOLVEXSessionManager::SettingsChanged() {
  // Before login there is nothing to tell the server. The setters store their value before calling
  // this, so a failed send leaves the new value in place, and setting the same value again sends
  // nothing.
  if (FIsRemote && FLoggedIn) SetSessionParams();
}

void TKOLVEXSessionManager::SetProgress(uint16_t Value) {
  if (Value == FProgress) return;
  FProgress = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetForceBufferFlush(bool Value) {
  if (Value == FForceBufferFlush) return;
  FForceBufferFlush = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetStrictChangeDetection(bool Value) {
  if (Value == FStrictChangeDetection) return;
  FStrictChangeDetection = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetLockRetries(uint8_t Value) {
  if (Value == FLockRetries) return;
  FLockRetries = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetLockWait(uint16_t Value) {
  if (Value == FLockWait) return;
  FLockWait = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetLockProtocol(uint8_t Value) {
  if (Value == FLockProtocol) return;
  FLockProtocol = Value;
  SettingsChanged();
}

void TKOLVEXSessionManager::SetIsRemote(bool Value) {
  // While connected the change is dropped without an error, as in the next two setters: the
  // connection was set up under the old values.
  if (!FConnected) FIsRemote = Value;
}

void TKOLVEXSessionManager::SetIsEncrypted(bool Value) {
  if (!FConnected) FIsEncrypted = Value;
}

void TKOLVEXSessionManager::SetEncryptPassword(const std::string& Value) {
  if (!FConnected) FEncryptPassword = Value;
}

std::string TKOLVEXSessionManager::GetPrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return IncludeTrailingDelimiter(OSCurrentDirectory());
}

void TKOLVEXSessionManager::SetPrivateDirectory(const std::string& Value) {
  // A blank value clears the directory, and GetPrivateDirectory then answers with the process's
  // current directory at the time of each call.
  if (TrimName(Value).empty()) {
    FPrivateDirectory.clear();
    return;
  }
  const std::string directory = IncludeTrailingDelimiter(Value);
  if (directory != FPrivateDirectory) FPrivateDirectory = directory;
}

uint16_t TKOLVEXSessionManager::ProgressPercent() const {
  // Integer division, with 0 steps guarded against dividing by zero: the default 20 steps give 5
  // percent each, 30 steps give 3, and more than 100 steps give 0.
  return FProgress == 0 ? 100 : uint16_t(100 / FProgress);
}

bool TKOLVEXSessionManager::IsServer() const {
  // FInsideEngine rules out the session the engine uses itself while running a procedure, even
  // though its engine manager is a server's.
  return FEngineManager != nullptr && FEngineManager->IsServer() && !FInsideEngine;
}

// --- passwords --------------------------------------------------------------------------

void TKOLVEXSessionManager::AddPassword(const std::string& Value) {
  if (FIsRemote) {
    // A remote session keeps no passwords of its own here: the server holds them, so FPasswordList
    // and FPasswordStack stay untouched.
    RemotePasswordRequest(REQUEST_ADDPASSWORD, &Value);
    return;
  }
  // Empty and already held passwords are ignored, so the list holds no duplicates.
  if (Value.empty() || CheckForPassword(Value)) return;
  // A password removed earlier is moved back from the stack instead of being built anew, so tables
  // that still borrow its cipher state share the same object.
  for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
    if ((*it)->ComparePassword(Value)) {
      FPasswordList.push_back(std::move(*it));
      // Erases the emptied slot. The iterator is invalid afterwards, so the loop must end here.
      FPasswordStack.erase(it);
      return;
    }
  }
  auto password = std::make_unique<TKOLVEXPassword>(this);
  password->Initialize(Value);
  FPasswordList.push_back(std::move(password));
}

void TKOLVEXSessionManager::DeletePassword(const std::string& Value) {
  if (FIsRemote) {
    RemotePasswordRequest(REQUEST_DELPASSWORD, &Value);
    return;
  }
  for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
    if ((*it)->ComparePassword(Value)) {
      // Moved, not destroyed: the object keeps its address for tables that borrow it, yet lookups
      // no longer find it because they search FPasswordList only.
      FPasswordStack.push_back(std::move(*it));
      FPasswordList.erase(it);
      return;
    }
  }
}

void TKOLVEXSessionManager::DeleteAllPasswords() {
  if (FIsRemote) {
    RemotePasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
    return;
  }
  while (!FPasswordList.empty()) {
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

// Value is null for the request that removes all passwords, which is then packed without items.
// Failures reach the caller, but only after EndRemoteRequest has closed the bracket.
void TKOLVEXSessionManager::RemotePasswordRequest(uint16_t Code, const std::string* Value) {
  StartRemoteRequest();
  try {
    CheckForConnection(true);
    SetRequestCode(Code);
    BeginPack();
    if (Value != nullptr) PackString(*Value);
    EndPack();
    SendReceive();
    CheckForException();
  } catch (...) {
    EndRemoteRequest();
    throw;
  }
  EndRemoteRequest();
}

bool TKOLVEXSessionManager::CheckForPassword(const std::string& Value) const {
  return GetDataPassword(Value) != nullptr;
}

// The pointer is borrowed from the session. It stays valid after DeletePassword, which only moves
// the object to the stack, and ends with the session. Only local passwords are searched.
TKOLVEXPassword* TKOLVEXSessionManager::GetDataPassword(const std::string& Value) const {
  for (const auto& password : FPasswordList)
    if (password->ComparePassword(Value)) return password.get();
  return nullptr;
}

TKOLVEXPassword* TKOLVEXSessionManager::FindPasswordByDigest(const TMD5Digest& Digest) const {
  for (const auto& password : FPasswordList)
    if (password->CompareDigest(Digest)) return password.get();
  return nullptr;
}

// --- callbacks --------------------------------------------------------------------------

void TKOLVEXSessionManager::SetLoginCallback(void* ClientData, pKOLVEXLoginCallback Callback) {
  // Client object and function are stored as a pair, since each call hands the object back first.
  // The setters below do the same, and a null Callback uninstalls.
  FLoginClientData = ClientData;
  FLoginCallback = Callback;
}

void TKOLVEXSessionManager::SetTimeoutCallback(void* ClientData, pKOLVEXTimeoutCallback Callback) {
  FTimeoutClientData = ClientData;
  FTimeoutCallback = Callback;
}

void TKOLVEXSessionManager::SetSendCallback(void* ClientData, pKOLVEXSendReceiveCallback Callback) {
  FSendClientData = ClientData;
  FSendCallback = Callback;
}

void TKOLVEXSessionManager::SetReceiveCallback(void* ClientData,
                                               pKOLVEXSendReceiveCallback Callback) {
  FReceiveClientData = ClientData;
  FReceiveCallback = Callback;
}

void TKOLVEXSessionManager::SetTraceCallback(void* ClientData, pKOLVEXTraceCallback Callback) {
  FTraceClientData = ClientData;
  FTraceCallback = Callback;
}

void TKOLVEXSessionManager::SetReconnectCallback(void* ClientData,
                                                 pKOLVEXReconnectCallback Callback) {
  FReconnectClientData = ClientData;
  FReconnectCallback = Callback;
}

void TKOLVEXSessionManager::SetGetPathCallback(void* ClientData, pKOLVEXGetPathCallback Callback) {
  FGetPathClientData = ClientData;
  FGetPathCallback = Callback;
}

void TKOLVEXSessionManager::SetGetRightsCallback(void* ClientData,
                                                 pKOLVEXGetRightsCallback Callback) {
  FGetRightsClientData = ClientData;
  FGetRightsCallback = Callback;
}

void TKOLVEXSessionManager::SetCheckRightsCallback(void* ClientData,
                                                   pKOLVEXCheckRightsCallback Callback) {
  FCheckRightsClientData = ClientData;
  FCheckRightsCallback = Callback;
}

void TKOLVEXSessionManager::SetPasswordCallback(void* ClientData, pKOLVEXPasswordCallback Callback) {
  FPasswordClientData = ClientData;
  FPasswordCallback = Callback;
}

void TKOLVEXSessionManager::SetProcedureProgressCallback(
    void* ClientData, pKOLVEXProcedureProgressCallback Callback) {
  FProcedureProgressClientData = ClientData;
  FProcedureProgressCallback = Callback;
}

void TKOLVEXSessionManager::DoGetPath(const std::string& DatabaseName, std::string& Path) {
  // The callback's bool result is not passed on; a caller sees the outcome only in Path.
  // DoGetRights treats Rights the same way.
  if (FGetPathCallback != nullptr) FGetPathCallback(FGetPathClientData, DatabaseName, Path);
}

void TKOLVEXSessionManager::DoGetRights(const std::string& DatabaseName, int32_t& Rights) {
  if (FGetRightsCallback != nullptr) FGetRightsCallback(FGetRightsClientData, DatabaseName, Rights);
}

void TKOLVEXSessionManager::DoCheckRights(TKOLVEXDatabaseManager* DatabaseManager,
                                          uint8_t RightToCheck) {
  // A missing right shows as an exception from the callback, which passes through to the caller;
  // the returned bool is not looked at.
  if (FCheckRightsCallback != nullptr)
    FCheckRightsCallback(FCheckRightsClientData, DatabaseManager, RightToCheck);
}

void TKOLVEXSessionManager::DoProcedureProgress(const std::string& Status, uint16_t PercentDone,
                                                bool& Abort) {
  if (FProcedureProgressCallback != nullptr)
    FProcedureProgressCallback(FProcedureProgressClientData, Status, PercentDone, Abort);
}

bool TKOLVEXSessionManager::AskForPassword() {
  // Without a callback the answer is false, so a caller that retries on true stops instead of
  // looping.
  return FPasswordCallback != nullptr && FPasswordCallback(FPasswordClientData);
}

void TKOLVEXSessionManager::CheckCallbacks(void* NewClientData) {
  if (FLoginCallback != nullptr) FLoginClientData = NewClientData;
  if (FSendCallback != nullptr) FSendClientData = NewClientData;
  if (FReceiveCallback != nullptr) FReceiveClientData = NewClientData;
  if (FTraceCallback != nullptr) FTraceClientData = NewClientData;
  if (FReconnectCallback != nullptr) FReconnectClientData = NewClientData;
  if (FProcedureProgressCallback != nullptr) FProcedureProgressClientData = NewClientData;
  // Inside the engine the owner's password pair is the saved one, so the new client object goes
  // there and takes effect when the pair is restored. The live pair is left alone.
  if (FInsideEngine) {
    if (FSavedPasswordCallback != nullptr) FSavedPasswordClientData = NewClientData;
  } else if (FPasswordCallback != nullptr) {
    FPasswordClientData = NewClientData;
  }
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FDatabaseManagers.NextObject(handle, object))
    static_cast<TKOLVEXDatabaseManager*>(object)->CheckCallbacks(NewClientData);
}

void TKOLVEXSessionManager::SetInsideEngine(bool Value) {
  // This test protects the saved pair: a second call with true would otherwise overwrite it with
  // whatever callback was installed inside the engine.
  if (Value == FInsideEngine) return;
  FInsideEngine = Value;
  if (Value)
    SavePasswordCallbackData();
  else
    RestorePasswordCallbackData();
}

// Copies without clearing, so the owner's callback stays active inside the engine until another
// one is set.
void TKOLVEXSessionManager::SavePasswordCallbackData() {
  FSavedPasswordCallback = FPasswordCallback;
  FSavedPasswordClientData = FPasswordClientData;
}

// Must follow a save: without one the saved pair is null and the session would lose its password
// callback. Any callback installed in between is dropped.
void TKOLVEXSessionManager::RestorePasswordCallbackData() {
  FPasswordCallback = FSavedPasswordCallback;
  FPasswordClientData = FSavedPasswordClientData;
  FSavedPasswordCallback = nullptr;
  FSavedPasswordClientData = nullptr;
}

}  // namespace kolvex
