// Server sessions: creation and destruction order, attaching and detaching connections,
// the engine's notices, and the rights answers from the configuration.
#include "engine/server/server_session.h"

#include <filesystem>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_thread.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

bool IsMemoryName(const std::string& Name) {
  if (Name.size() != 6) return false;
  static const char kMemory[] = "memory";
  for (size_t i = 0; i < 6; ++i) {
    char c = Name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kMemory[i]) return false;
  }
  return true;
}

}  // namespace

// --- base ------------------------------------------------------------------------------------

TKOLVEXBaseSession::TKOLVEXBaseSession(TKOLVEXServerManager* Owner)
    : FServerManager(Owner), FUserUniqueID(NewGUIDString()) {
  FCreated = rtl::Now();
  FLastConnected = FCreated.load();
}

TKOLVEXBaseSession::~TKOLVEXBaseSession() {
  FServerManager->RemoveSession(this, FReleaseLockOnFree);
}

void TKOLVEXBaseSession::Register(bool AcquireLock) { FServerManager->AddSession(this, AcquireLock); }

void TKOLVEXBaseSession::Lock(uint32_t WaitTimeout) { FServerManager->LockSession(this, WaitTimeout); }

bool TKOLVEXBaseSession::TryLock(uint32_t WaitTimeout) {
  return FServerManager->TryLockSession(this, WaitTimeout);
}

void TKOLVEXBaseSession::Unlock() { FServerManager->UnlockSession(this); }

void TKOLVEXBaseSession::Connect(TKOLVEXBaseServerThread* ConnectThread) {
  ConnectThread->SetSessionHandle(Handle());
  FUserAddress = ConnectThread->ClientAddress();
  FLastAddress = FUserAddress;
  FServerManager->SetSessionProcess(this, ConnectThread->ClientProcess());
  FUserThread = ConnectThread->ClientThread();
  FIsEncrypted = ConnectThread->ClientEncrypted();
  FLastConnected = rtl::Now();
  FThread = ConnectThread;
}

void TKOLVEXBaseSession::Detach() {
  TKOLVEXBaseServerThread* thread = FThread.exchange(nullptr);
  if (thread == nullptr) return;
  // The thread forgets the session before its connection ends, so that it does not come
  // back to detach a session another connection may have taken by then.
  thread->SetSessionHandle(0);
  thread->CloseConnection();
  FLastConnected = rtl::Now();
  FUserAddress.clear();
  FIsEncrypted = false;
}

void TKOLVEXBaseSession::Disconnect() {
  if (FUserName.empty()) {
    DisplayLogout();
    Detach();
  } else if (Connected()) {
    DisplayDisconnect();
    Detach();
  }
}

void TKOLVEXBaseSession::CancelProgress() {
  if (TKOLVEXBaseServerThread* thread = FThread.load()) thread->CloseConnection();
}

// --- server session ----------------------------------------------------------------------

TKOLVEXServerSession::TKOLVEXServerSession(TKOLVEXServerManager* Owner) : TKOLVEXBaseSession(Owner) {
  Owner->Engine().StartSession(FSessionManager);
  try {
    std::string directory = Owner->Configuration().TemporaryDirectory();
    if (!directory.empty()) {
      std::error_code error;
      const auto full = std::filesystem::absolute(directory, error);
      FSessionManager->SetPrivateDirectory(error ? directory : full.string());
    }
    FStatementManagers = std::make_unique<TKOLVEXHandleObjects>(2048, false);
    FCursors = std::make_unique<TKOLVEXHandleObjects>(4096, false);
  } catch (...) {
    Owner->Engine().CloseSession(FSessionManager);
    throw;
  }
}

TKOLVEXServerSession::~TKOLVEXServerSession() {
  FreeObjects();
  if (FSessionManager != nullptr) {
    FServerManager->Engine().CloseSession(FSessionManager);
    FSessionManager = nullptr;
  }
}

void TKOLVEXServerSession::Connect(TKOLVEXBaseServerThread* ConnectThread) {
  TKOLVEXBaseSession::Connect(ConnectThread);
  FSessionManager->SetAddress(FUserAddress);
}

void TKOLVEXServerSession::Disconnect() {
  TKOLVEXBaseSession::Disconnect();
  FSessionManager->SetAddress(FUserAddress);
}

void TKOLVEXServerSession::DisplayConnect() {
  FUserData = FServerManager->DisplayConnect(FIsEncrypted, FUserAddress);
}
void TKOLVEXServerSession::DisplayReconnect() {
  FServerManager->DisplayReconnect(FIsEncrypted, FUserAddress, FUserData);
}
void TKOLVEXServerSession::DisplayLogin() { FServerManager->DisplayLogin(FUserName, FUserData); }
void TKOLVEXServerSession::DisplayLogout() { FServerManager->DisplayLogout(FUserData); }
void TKOLVEXServerSession::DisplayDisconnect() {
  FServerManager->DisplayDisconnect(FUserData, FLastAddress);
}

TKOLVEXDatabaseManager* TKOLVEXServerSession::FindDatabase(int32_t Handle) const {
  return FSessionManager != nullptr ? FSessionManager->FindDatabase(Handle) : nullptr;
}

// --- rights --------------------------------------------------------------------------------

bool TKOLVEXServerSession::IsPrivateDatabase(TKOLVEXDatabaseManager* Database) const {
  // A query's result folder is opened under its own path as its name. The name is cut to
  // a database name's length, the folder is not: a long path is told by the folder.
  if (FSessionManager == nullptr) return false;
  const std::string directory = FSessionManager->GetPrivateDirectory();
  const std::string& name = Database->Name();
  return !directory.empty() && !name.empty() && name.size() <= directory.size() &&
         CompareNames(name, directory.substr(0, name.size())) == 0 &&
         CompareNames(IncludeTrailingDelimiter(Database->GetDirectory()), IncludeTrailingDelimiter(directory)) == 0;
}

int32_t TKOLVEXServerSession::CurrentRights(TKOLVEXDatabaseManager* Database) {
  // Rights follow the configuration as it is now, not as it was when the database was
  // opened: rights lowered, a user deleted or a database deleted or moved are gone from his open
  // connections at their next request. Only the session's own databases, which the
  // configuration never names (its in-memory one, the folder of its query results), keep
  // what they were given when opened.
  const std::string& name = Database->Name();
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  if (IsMemoryName(name) || IsPrivateDatabase(Database)) return Database->ServerRights();
  // The database opened is the one of that name in the folder it was opened in: moved, or
  // deleted and another added under its name, it is no database of the configuration, and
  // nothing is read or written where no new connection will look.
  const int32_t rights = int32_t(config.GetDatabaseRightsAt(FUserName, name, Database->GetDirectory()));
  Database->SetServerRights(rights);
  return rights;
}

void TKOLVEXServerSession::CheckRight(TKOLVEXDatabaseManager* Database, int Right) {
  if ((CurrentRights(Database) & (1 << Right)) != 0) return;
  ErrorContext context;
  context.RemoteName = FServerManager->Name();
  context.UserName = FUserName;
  context.DatabaseName = Database->Name();
  FServerManager->Engine().RaiseError(KOLVEX_REMOTENOTAUTH, context);
}

void TKOLVEXServerSession::CheckRead(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 0); }
void TKOLVEXServerSession::CheckInsert(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 1); }
void TKOLVEXServerSession::CheckUpdate(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 2); }
void TKOLVEXServerSession::CheckDelete(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 3); }
void TKOLVEXServerSession::CheckCreate(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 4); }
void TKOLVEXServerSession::CheckAlter(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 5); }
void TKOLVEXServerSession::CheckDrop(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 6); }
void TKOLVEXServerSession::CheckRename(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 7); }
void TKOLVEXServerSession::CheckMaintain(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 8); }
void TKOLVEXServerSession::CheckBackup(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 9); }
void TKOLVEXServerSession::CheckRestore(TKOLVEXDatabaseManager* Database) { CheckRight(Database, 10); }

bool TKOLVEXServerSession::GetPathCallback(void* ClientData, const std::string& DatabaseName,
                                           std::string& Path) {
  auto* self = static_cast<TKOLVEXServerSession*>(ClientData);
  if (IsMemoryName(DatabaseName)) {
    Path = self->FMemoryDirectory;
    return true;
  }
  if (!self->FServerManager->Configuration().CheckForDatabase(self->FUserName, DatabaseName, Path)) {
    ErrorContext context;
    context.RemoteName = self->FServerManager->Name();
    context.DatabaseName = DatabaseName;
    self->FServerManager->Engine().RaiseError(KOLVEX_REMOTENODB, context);
  }
  return true;
}

bool TKOLVEXServerSession::GetRightsCallback(void* ClientData, const std::string& DatabaseName,
                                             int32_t& Rights) {
  auto* self = static_cast<TKOLVEXServerSession*>(ClientData);
  TKOLVEXServerConfiguration& config = self->FServerManager->Configuration();
  Rights = IsMemoryName(DatabaseName)
               ? int32_t(config.GetAdminRights())
               : int32_t(config.GetDatabaseRights(self->FUserName, DatabaseName));
  return true;
}

bool TKOLVEXServerSession::CheckRightsCallback(void* ClientData, TKOLVEXDatabaseManager* Database,
                                               uint8_t RightToCheck) {
  auto* self = static_cast<TKOLVEXServerSession*>(ClientData);
  if (RightToCheck <= 10) self->CheckRight(Database, RightToCheck);
  return true;
}

}  // namespace kolvex
