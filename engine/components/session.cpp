// Session start and stop, settings, databases and passwords.
#include "engine/components/session.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

namespace {

using Guard = std::lock_guard<TKOLVEXCriticalSection>;

// A function-local static is built on first use, so the hook can be installed even while other
// static objects are still being set up.
TPasswordDialogHook& PasswordDialog() {
  static TPasswordDialogHook hook;
  return hook;
}

// ClientData must be the session pointer itself for this cast to hold; Start and
// AttachEngineSession both register this.
bool PasswordCallback(void* ClientData) {
  return static_cast<TKOLVEXSession*>(ClientData)->GetPassword();
}

// The system's folder for temporary files, at most 260 bytes (cut on a character
// boundary); empty when the system has none.
std::string SystemTempDir() {
  std::error_code error;
  const std::string dir = std::filesystem::temp_directory_path(error).string();
  if (error) return std::string();
  return std::string(db::Utf8Prefix(dir, 260));
}

// A database name is a path when it holds a folder delimiter.
bool IsPathName(const std::string& Name) {
  return Name.find('/') != std::string::npos || Name.find('\\') != std::string::npos;
}

// Database names are stored with "/" (see the database component).
std::string StoredName(std::string Name) {
  // "data\books" becomes "data/books", so a lookup finds the database whichever delimiter the
  // caller typed.
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

}  // namespace

void SetPasswordDialogHook(TPasswordDialogHook Hook) { PasswordDialog() = std::move(Hook); }

// Refuses, before anything is built, a second session in an owner that has an
// auto-named one.
static db::TComponent* CheckNoAutoSession(db::TComponent* AOwner) {
  // Runs as the argument of the base constructor, so a throw leaves no half-registered component.
  // The new session is not yet among the owner's components and needs no exclusion from the
  // search.
  if (AOwner != nullptr)
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TKOLVEXSession*>(AOwner->Components(i));
      if (other != nullptr && other->GetAutoSessionName())
        db::DatabaseError("This auto-session already exists");
    }
  return AOwner;
}

TKOLVEXSession::TKOLVEXSession(db::TComponent* AOwner)
    : db::TComponent(CheckNoAutoSession(AOwner)),
      FRemoteParams(std::make_unique<TKOLVEXParams>()),
      FPrivateDir(SystemTempDir()) {
  GetEngineInstance()->AddSession(this);
}

TKOLVEXSession::~TKOLVEXSession() {
  Destroying();
  try {
    Stop(false);
  } catch (...) {
    ForceStop();
  }
  if (FAutoSessionName) GetEngineInstance()->FreeSessionNumber(FSessionNumber);
  GetEngineInstance()->RemoveSession(this);
  // Databases that outlive their session (owned elsewhere) lose the link to it.
  std::vector<TKOLVEXDatabase*> left;
  {
    // The list is emptied under the lock, but SessionGone is called after its release, on a
    // private copy that AddDatabase and RemoveDatabase cannot change during the loop.
    Guard guard(FDatabaseSection);
    left.swap(FDatabases);
  }
  for (TKOLVEXDatabase* database : left) database->SessionGone();
}

std::string TKOLVEXSession::GetEngineVersion() const { return KOLVEX_ENGINE_VERSION; }

// --- start and stop ---------------------------------------------------------------------------

void TKOLVEXSession::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value) Start(); else Stop(false);
}

TKOLVEXSessionManager* TKOLVEXSession::GetHandle() {
  if (!GetActive()) SetActive(true);
  return FHandle;
}

// The session counts as active as soon as FHandle is filled. An error before that, from OnStartup
// or an empty name, leaves this session inactive; an error in the settings or the login goes
// through the outer catch, which stops the session and throws the original error on.
void TKOLVEXSession::Start() {
  GlobalEngine()->SetActive(true);
  // Runs before the name check, so the handler can still supply a session name.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) db::DatabaseError("Session name is missing");
  TKOLVEXSession* defaultSession = DefaultSession();
  if (defaultSession != this) {
    // Sessions of several threads start the shared default session on their first use;
    // one of them does it, the others wait until it is up.
    static std::mutex defaultStart;
    std::lock_guard<std::mutex> lock(defaultStart);
    // The default session itself skips this block, so its own Start, run while the mutex is held,
    // does not lock it a second time. When it is already active the call returns at once.
    defaultSession->SetActive(true);
  }
  GetEngineManager()->StartSession(FHandle);
  try {
    // A session named "Sales" without an automatic number becomes "Sales_-1", as FSessionNumber
    // starts at -1; an auto-named "Sales_1" with number 0 becomes "Sales_1_0".
    FHandle->SetName(FSessionName + "_" + std::to_string(FSessionNumber));
    FHandle->SetPrivateDirectory(FPrivateDir);
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(static_cast<uint8_t>(FLockProtocol));
    FHandle->SetProgress(FProgressSteps);
    FHandle->SetPasswordCallback(this, PasswordCallback);
    FHandle->SetInsideEngine(true);
    if (FSessionType == stLocal) {
      FHandle->SetIsRemote(false);
      return;
    }
    // A remote session: the settings go to the engine session, which then connects.
    // Without a server subsystem in the program the connection fails and the session
    // stops again below.
    FHandle->SetIsEncrypted(FRemoteEncryption);
    FHandle->SetEncryptPassword(FRemoteEncryptionPassword);
    FHandle->SetCompression(FRemoteCompression);
    FHandle->SetHost(FRemoteHost);
    FHandle->SetAddress(FRemoteAddress);
    FHandle->SetPort(FRemotePort);
    FHandle->SetService(FRemoteService);
    FHandle->SetTracing(FRemoteTrace);
    FHandle->SetUserName(FRemoteUser);
    FHandle->SetPassword(FRemotePassword);
    FHandle->SetTimeOut(FRemoteTimeout);
    FHandle->StorePing(FRemotePing);
    FHandle->StorePingInterval(FRemotePingInterval);
    FHandle->SetIsRemote(true);
    FHandle->Connect();
    InstallRemoteCallbacks(true);
    InstallLoginCallback(true);
    try {
      FHandle->Login();
      FHandle->SetSessionParams();
    } catch (...) {
      // Taken out before the error travels on: the stop it leads to could fail in Logout and never
      // reach its own removal.
      InstallLoginCallback(false);
      throw;
    }
    InstallLoginCallback(false);
  } catch (...) {
    // A failing stop must not replace the error that caused it, so its exception ends here and the
    // throw below passes on the original.
    try {
      Stop(false);
    } catch (...) {
      ForceStop();
    }
    throw;
  }
}

// Databases go first, because they work through the engine session that is closed after them.
// FHandle is cleared only at the end, so an error on the way leaves the session active and Stop
// can be called again.
void TKOLVEXSession::Stop(bool Force) {
  if (FHandle == nullptr) return;
  {
    Guard guard(FDatabaseSection);
    // Counting down keeps the indexes still to come valid when an entry is removed: after entry 3
    // of 4 goes, entry 2 is still in place.
    for (size_t i = FDatabases.size(); i-- > 0;) {
      if (i >= FDatabases.size()) continue;  // freeing one took others along
      TKOLVEXDatabase* database = FDatabases[i];
      if (database->GetAcquiredHandle()) continue;
      if (Force) {
        database->ReleaseHandle();
        // A database in csDestroying is already being destroyed further up the call stack;
        // deleting it here would free it twice.
        if (database->GetTemporary() && !database->ComponentState().Contains(db::csDestroying))
          delete database;
      } else if (database->GetTemporary()) {
        database->Close();  // a dataset that refuses to close stops here, nothing freed
        delete database;
      } else {
        database->Close();
      }
    }
  }
  // A handed-over engine session stays open: it belongs to the engine.
  if (!FAcquiredHandle) {
    if (FHandle->IsRemote()) {
      FHandle->Logout();
      InstallRemoteCallbacks(false);
      InstallLoginCallback(false);
    }
    GetEngineManager()->CloseSession(FHandle);
  }
  FAcquiredHandle = false;
  FHandle = nullptr;
  // FHandle is already null, so the handler sees an inactive session. A forced stop raises no
  // event.
  if (OnShutdown && !Force) OnShutdown(*this);
}

// Copies in the opposite direction from Start: the engine session is the source and the fields
// follow it. The name goes straight into FSessionName, because SetSessionName refuses a change
// once FHandle is set. OnStartup is not raised, and FAcquiredHandle makes Stop leave the engine
// session open.
void TKOLVEXSession::AttachEngineSession(TKOLVEXSessionManager* Manager) {
  CheckInactive();
  FHandle = Manager;
  FAcquiredHandle = true;
  FSessionName = Manager->Name();
  FPrivateDir = Manager->GetPrivateDirectory();
  FStrictChangeDetection = Manager->StrictChangeDetection();
  FForceBufferFlush = Manager->ForceBufferFlush();
  FLockRetryCount = Manager->LockRetries();
  FLockWaitTime = Manager->LockWait();
  FLockProtocol = static_cast<TLockProtocol>(Manager->LockProtocol());
  FProgressSteps = Manager->Progress();
  FHandle->SetPasswordCallback(this, PasswordCallback);
}

void TKOLVEXSession::ForceStop() noexcept {
  try {
    Stop(true);
  } catch (...) {
    FHandle = nullptr;
  }
}

void TKOLVEXSession::CheckInactive() const {
  if (GetActive()) db::DatabaseError("Cannot perform this operation on an active session");
}

void TKOLVEXSession::CheckActive() const {
  if (!GetActive()) db::DatabaseError("Cannot perform this operation on an inactive session");
}

// --- names ------------------------------------------------------------------------------------

void TKOLVEXSession::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  // An auto-named session accepts a new name only from UpdateAutoSessionName, which raises the
  // flag around its call.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    db::DatabaseError("Cannot perform this operation on the active auto-session");
  CheckInactive();
  if (!Value.empty()) {
    TKOLVEXSession* other = GetEngineInstance()->FindSession(Value);
    if (other != nullptr && other != this)
      db::DatabaseErrorFmt("Session name '%s' already exists", {Value});
  }
  FSessionName = Value;
}

void TKOLVEXSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    // An auto-named session must be the sole session of its owner, whatever the others are called;
    // CheckNoAutoSession keeps later ones out.
    if (db::TComponent* owner = Owner())
      for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TKOLVEXSession*>(owner->Components(i));
        if (other != nullptr && other != this)
          db::DatabaseError("The active auto-session can be the only active session");
      }
    const int number = GetEngineInstance()->AllocSessionNumber();
    try {
      // The number has to be in place first, as UpdateAutoSessionName builds the name from it. If
      // that name is refused, the catch clears the flag and gives the number back.
      FSessionNumber = number;
      FAutoSessionName = true;
      UpdateAutoSessionName();
    } catch (...) {
      FAutoSessionName = false;
      GetEngineInstance()->FreeSessionNumber(number);
      throw;
    }
  } else {
    FAutoSessionName = false;
    GetEngineInstance()->FreeSessionNumber(FSessionNumber);
  }
}

void TKOLVEXSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // For a component called "Session1" with number 0 this gives "Session1_1".
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  // Databases of the same owner take over the new name, so that they go on naming this session;
  // those that match already are left alone.
  if (db::TComponent* owner = Owner())
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* database = dynamic_cast<TKOLVEXDatabase*>(owner->Components(i));
      if (database != nullptr && !db::SameText(database->GetSessionName(), FSessionName))
        database->SetSessionName(FSessionName);
    }
}

void TKOLVEXSession::SetName(const std::string& Value) {
  db::TComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// --- settings ---------------------------------------------------------------------------------

template <typename T>
void TKOLVEXSession::ChangeInactive(T& Field, const T& Value) {
  // The equality test comes before CheckInactive, so assigning the present value is allowed on an
  // active session.
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// The field is stored even without an engine session, and Start passes it on when one opens.
void TKOLVEXSession::SetForceBufferFlush(bool Value) {
  FForceBufferFlush = Value;
  if (FHandle) FHandle->SetForceBufferFlush(Value);
}

void TKOLVEXSession::SetStrictChangeDetection(bool Value) {
  FStrictChangeDetection = Value;
  if (FHandle) FHandle->SetStrictChangeDetection(Value);
}

void TKOLVEXSession::SetLockRetryCount(uint8_t Value) {
  FLockRetryCount = Value;
  if (FHandle) FHandle->SetLockRetries(Value);
}

void TKOLVEXSession::SetLockWaitTime(uint16_t Value) {
  FLockWaitTime = Value;
  if (FHandle) FHandle->SetLockWait(Value);
}

void TKOLVEXSession::SetLockProtocol(TLockProtocol Value) {
  FLockProtocol = Value;
  if (FHandle) FHandle->SetLockProtocol(static_cast<uint8_t>(Value));
}

void TKOLVEXSession::SetProgressSteps(uint16_t Value) {
  if (Value > 100) return;
  FProgressSteps = Value;
  if (FHandle) FHandle->SetProgress(Value);
}

void TKOLVEXSession::SetPrivateDir(const std::string& Value) {
  if (Value == FPrivateDir) return;
  FPrivateDir = Value;
  if (FHandle) FHandle->SetPrivateDirectory(Value);
}

void TKOLVEXSession::SetSessionType(TSessionType Value) { ChangeInactive(FSessionType, Value); }
void TKOLVEXSession::SetRemoteEncryption(bool Value) { ChangeInactive(FRemoteEncryption, Value); }
void TKOLVEXSession::SetRemoteEncryptionPassword(const std::string& Value) {
  ChangeInactive(FRemoteEncryptionPassword, Value);
}
void TKOLVEXSession::SetRemoteHost(const std::string& Value) { ChangeInactive(FRemoteHost, Value); }
void TKOLVEXSession::SetRemoteAddress(const std::string& Value) {
  ChangeInactive(FRemoteAddress, Value);
}
void TKOLVEXSession::SetRemotePort(int32_t Value) { ChangeInactive(FRemotePort, Value); }
void TKOLVEXSession::SetRemoteService(const std::string& Value) {
  ChangeInactive(FRemoteService, Value);
}
void TKOLVEXSession::SetRemoteUser(const std::string& Value) { ChangeInactive(FRemoteUser, Value); }
void TKOLVEXSession::SetRemotePassword(const std::string& Value) {
  ChangeInactive(FRemotePassword, Value);
}

void TKOLVEXSession::SetRemoteCompression(uint8_t Value) {
  FRemoteCompression = Value;
  if (FHandle) FHandle->SetCompression(Value);
}

void TKOLVEXSession::SetRemoteTrace(bool Value) {
  FRemoteTrace = Value;
  if (FHandle) FHandle->SetTracing(Value);
}

void TKOLVEXSession::SetRemoteTimeout(uint16_t Value) {
  // A value of 10 is stored as 60. The stored value, not the argument, goes to the engine session,
  // so both hold the same timeout.
  FRemoteTimeout = std::max<uint16_t>(Value, 60);
  if (FHandle) FHandle->SetTimeOut(FRemoteTimeout);
}

void TKOLVEXSession::SetRemotePing(bool Value) {
  FRemotePing = Value;
  if (FHandle) FHandle->StorePing(Value);
}

void TKOLVEXSession::SetRemotePingInterval(uint16_t Value) {
  FRemotePingInterval = std::max<uint16_t>(Value, 30);
  if (FHandle) FHandle->StorePingInterval(FRemotePingInterval);
}

std::string TKOLVEXSession::CurrentRemoteUser() const {
  return FHandle ? FHandle->UserName() : std::string();
}

int32_t TKOLVEXSession::CurrentRemoteID() const { return FHandle ? FHandle->RemoteID() : 0; }

std::string TKOLVEXSession::CurrentServerUser() const {
  // Needs an engine session with the inside-engine flag, which Start sets; otherwise the text is
  // empty.
  return FHandle && FHandle->GetInsideEngine() ? FHandle->UserName() : std::string();
}

std::string TKOLVEXSession::CurrentServerUserAddress() const {
  return FHandle && FHandle->GetInsideEngine() ? FHandle->Address() : std::string();
}

// --- databases ------------------------------------------------------------------------------

int TKOLVEXSession::DatabaseCount() {
  Guard guard(FDatabaseSection);
  return static_cast<int>(FDatabases.size());
}

TKOLVEXDatabase* TKOLVEXSession::Databases(int Index) {
  Guard guard(FDatabaseSection);
  // at() throws std::out_of_range for a bad index, and a negative one turns into a huge size_t and
  // is refused too. The lock ends with the call, so the pointer stays valid only as long as nobody
  // frees the database.
  return FDatabases.at(static_cast<size_t>(Index));
}

void TKOLVEXSession::AddDatabase(TKOLVEXDatabase* Database) {
  Guard guard(FDatabaseSection);
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end())
    FDatabases.push_back(Database);
}

void TKOLVEXSession::RemoveDatabase(TKOLVEXDatabase* Database) {
  Guard guard(FDatabaseSection);
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), Database), FDatabases.end());
}

// A database without a name is skipped unless it is temporary, so an unnamed component is never
// mistaken for one opened on demand under an empty name.
TKOLVEXDatabase* TKOLVEXSession::FindDatabase(const std::string& DatabaseName) {
  const std::string name = StoredName(DatabaseName);
  Guard guard(FDatabaseSection);
  for (TKOLVEXDatabase* database : FDatabases)
    if ((!database->GetDatabaseName().empty() || database->GetTemporary()) &&
        db::SameText(database->GetDatabaseName(), name))
      return database;
  return nullptr;
}

TKOLVEXDatabase* TKOLVEXSession::OpenDatabase(const std::string& DatabaseName) {
  SetActive(true);
  // A database component that has no name yet is nobody's "" database.
  TKOLVEXDatabase* database = FindDatabase(DatabaseName);
  // Owns a new database until it is open, so an error in its setup or in Open frees it. For a
  // database found by name it stays empty.
  std::unique_ptr<TKOLVEXDatabase> made;
  if (database == nullptr) {
    made = std::make_unique<TKOLVEXDatabase>(this);
    made->SetTemporary(true);
    made->SetDatabaseName(DatabaseName);
    made->SetKeepConnection(FKeepConnections);
    if (FSessionType == stRemote) {
      made->SetRemoteDatabase(DatabaseName);
    } else if (IsPathName(DatabaseName) && !db::SameText(DatabaseName, "Memory")) {
      made->SetDirectory(DatabaseName);
    }
    database = made.get();
  }
  database->Open();
  // From here on the session's own paths, CloseDatabase, DropConnections and Stop, free a
  // temporary database. The count rises only after a successful Open, so a failed call needs no
  // CloseDatabase.
  made.release();
  ++database->FRefCount;
  return database;
}

void TKOLVEXSession::CloseDatabase(TKOLVEXDatabase* Database) {
  if (Database == nullptr) return;
  // Two OpenDatabase calls make the count 2: the first close leaves 1 and returns, the second
  // reaches 0 and goes on. The test keeps the count from falling below 0.
  if (Database->FRefCount > 0) --Database->FRefCount;
  if (Database->FRefCount > 0 || Database->GetKeepConnection()) return;
  if (!Database->GetTemporary()) {
    Database->Close();
  } else if (!Database->ComponentState().Contains(db::csDestroying)) {
    delete Database;
  }
}

void TKOLVEXSession::DropConnections() {
  Guard guard(FDatabaseSection);
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TKOLVEXDatabase* database = FDatabases[i];
    // The count alone decides: KeepConnection, which makes CloseDatabase leave a database open at
    // 0, does not hold it here.
    if (database->GetTemporary() && database->FRefCount == 0) delete database;
  }
}

void TKOLVEXSession::GetDatabaseNames(db::TStrings& List) {
  db::TStringList names;
  names.SetSorted(true);
  {
    Guard guard(FDatabaseSection);
    for (TKOLVEXDatabase* database : FDatabases)
      if (!database->GetTemporary()) names.Add(database->GetDatabaseName());
  }
  List.Assign(names);
}

void TKOLVEXSession::GetTableNames(const std::string& DatabaseName, db::TStrings& List) {
  List.BeginUpdate();
  try {
    List.Clear();
    // Opened outside the inner try: when this fails nothing was counted, so there is nothing to
    // close.
    TKOLVEXDatabase* database = OpenDatabase(DatabaseName);
    try {
      std::vector<std::string> names;
      // The names are gathered before the first Add, so an error in the listing leaves List empty
      // instead of half filled.
      database->GetHandle()->ListTableNames(names);
      for (const std::string& name : names) List.Add(name);
    } catch (...) {
      CloseDatabase(database);
      throw;
    }
    CloseDatabase(database);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

// --- passwords ------------------------------------------------------------------------------

void TKOLVEXSession::AddPassword(const std::string& Password) {
  // Unlike GetHandle, this refuses an inactive session instead of starting it, and so makes sure
  // that FHandle is not null below.
  CheckActive();
  FHandle->AddPassword(Password);
}

void TKOLVEXSession::RemovePassword(const std::string& Password) {
  CheckActive();
  FHandle->DeletePassword(Password);
}

void TKOLVEXSession::RemoveAllPasswords() {
  CheckActive();
  FHandle->DeleteAllPasswords();
}

// An OnPassword handler decides alone: its answer is returned even when false, and the dialog is
// not asked after it. As retry starts false, a handler that does nothing tells the engine not to
// try again.
bool TKOLVEXSession::GetPassword() {
  if (OnPassword) {
    bool retry = false;
    OnPassword(*this, retry);
    return retry;
  }
  if (GetEngineInstance()->GetEngineType() == etServer) return false;
  if (PasswordDialog()) return PasswordDialog()(*this);
  return false;
}

}  // namespace kolvex::comp
