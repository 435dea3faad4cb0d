// The server manager: listeners, log, sessions table, session life cycle, dead-session
// sweep, and the engine parts that create and free it.
#include "engine/server/server_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/admin_thread.h"
#include "engine/server/scheduled_events.h"
#include "engine/server/server_admin.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"

namespace kolvex {
namespace {

std::string PortText(const std::string& Address, int32_t Port) {
  return Address.empty() ? "all addresses and port " + std::to_string(Port)
                         : "address " + Address + " and port " + std::to_string(Port);
}

}  // namespace

// --- creation ------------------------------------------------------------------------------

TKOLVEXServerManager::TKOLVEXServerManager(TKOLVEXEngineManager& Engine,
                                           const TKOLVEXServerSettings& Settings)
    : FEngine(Engine),
      FName(Settings.ServerName),
      FDescription(Settings.ServerDescription),
      FMainServer(std::make_unique<TKOLVEXServerSocket>()),
      FAdminServer(std::make_unique<TKOLVEXServerSocket>()),
      FMainAddress(Settings.ServerMainAddress),
      FMainPort(Settings.ServerMainPort),
      FMainThreadCacheSize(Settings.ServerMainThreadCacheSize),
      FAdminAddress(Settings.ServerAdminAddress),
      FAdminPort(Settings.ServerAdminPort),
      FAdminThreadCacheSize(Settings.ServerAdminThreadCacheSize),
      FEncryptedOnly(Settings.ServerEncryptedOnly),
      FEncryptionPassword(Settings.ServerEncryptionPassword) {
  // A process that serves connections keeps no freed memory for later (see os_system.h).
  OSBoundFreedMemory();
  if (FEncryptionPassword.empty()) FEncryptionPassword = KOLVEXDefaultConfigPassword;
  FEncryptionDigest = MD5String(FEncryptionPassword);
  uint8_t key[16];
  MD5DigestToBytes(FEncryptionDigest, key);
  GetCryptoHooks()->CryptoInit(key, 16, FEncryptionData, FEncryptionDataSize);

  FDeadSessionTimer = std::make_unique<TKOLVEXThreadTimer>();
  FSessions = std::make_unique<TKOLVEXHandleObjects>(KOLVEXSessionPlaces, true);

  FConfiguration = std::make_unique<TKOLVEXServerConfiguration>(
      [this](TLogCategory Category, TLogEventType EventType, const std::string& Text) {
        LogServer(Category, EventType, Text);
      });
  std::string fileName = Settings.ServerConfigFileName;
  if (fileName.empty()) {
    fileName = KOLVEXDefaultConfigFileName;
  } else {
    const size_t slash = fileName.find_last_of("/\\");
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      fileName.erase(dot);
    fileName += ".scf";
  }
  FConfiguration->SetPassword(Settings.ServerConfigPassword.empty()
                                  ? std::string(KOLVEXDefaultConfigPassword)
                                  : Settings.ServerConfigPassword);
  FConfiguration->SetConfigFileName(fileName);
  FConfiguration->ReadFromFile();
  FConfiguration->CheckTemporaryDirectory();

  FDeadSessionTimer->SetOnTimer([this](TKOLVEXThreadTimer*) {
    try {
      RemoveDeadSessions();
    } catch (...) {
      // The sweep logs its own failures; a timer thread must not end with one.
    }
  });
  FDeadSessionTimer->SetInterval(uint32_t(FConfiguration->DeadSessionInterval()) * 1000);
  FDeadSessionTimer->SetEnabled(true);
  FAdministration = std::make_unique<TKOLVEXServerAdmin>(*this);
  FScheduledEvents = std::make_unique<TKOLVEXScheduledEvents>(*this);
}

TKOLVEXServerManager::~TKOLVEXServerManager() {
  // Stops the event timer and waits for the events still running: they use the
  // configuration and the engine.
  FScheduledEvents.reset();
  FDeadSessionTimer.reset();
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  BeginWriteSessions();
  FSessions->FreeObjects();
  EndWriteSessions();
  try {
    FConfiguration->WriteToFile();
  } catch (...) {
    // Logged by the store; the server goes anyway.
  }
  FConfiguration.reset();
  FSessions.reset();
  std::free(FEncryptionData);
  FMainServer.reset();
  FAdminServer.reset();
}

// --- listeners -----------------------------------------------------------------------------

void TKOLVEXServerManager::ListenerInternalError(const std::string& Text, TLogEventType EventType,
                                                 const std::exception& E) {
  LogServer(lcError, EventType, Text + " [" + E.what() + "]");
}

void TKOLVEXServerManager::StartMainServer() {
  std::lock_guard<std::mutex> guard(FListenerSection);
  if (!FStopped) return;
  try {
    LogServer(lcInformation, leServerStart, "Starting server on " + PortText(FMainAddress, FMainPort));
    FMainServer->SetAddress(FMainAddress);
    FMainServer->SetPort(FMainPort);
    FMainServer->SetThreadCacheSize(FMainThreadCacheSize);
    FMainServer->SetOnGetThread([this](TKOLVEXServerClientThread*& Thread) {
      Thread = GetServerThread(&FMainServer->ServerSocketWrapper());
    });
    FMainServer->Open(true);
    FStartTime = rtl::Now();
    FStopped = false;
    FEngine.ServerStart();
  } catch (const std::exception& e) {
    ListenerInternalError("Internal error starting server", leServerStart, e);
    throw;
  }
}

void TKOLVEXServerManager::StopMainServer() {
  std::lock_guard<std::mutex> guard(FListenerSection);
  if (FStopped) return;
  try {
    LogServer(lcInformation, leServerStop, "Stopping server on " + PortText(FMainAddress, FMainPort));
    FStopped = true;
    FMainServer->Close();
    FEngine.ServerStop();
  } catch (const std::exception& e) {
    ListenerInternalError("Internal error stopping server", leServerStop, e);
    throw;
  }
}

void TKOLVEXServerManager::StartAdminServer() {
  std::lock_guard<std::mutex> guard(FListenerSection);
  try {
    LogServer(lcInformation, leServerStart,
              "Starting admin server on " + PortText(FAdminAddress, FAdminPort));
    FAdminServer->SetAddress(FAdminAddress);
    FAdminServer->SetPort(FAdminPort);
    FAdminServer->SetThreadCacheSize(FAdminThreadCacheSize);
    FAdminServer->SetOnGetThread([this](TKOLVEXServerClientThread*& Thread) {
      Thread = GetAdminThread(&FAdminServer->ServerSocketWrapper());
    });
    FAdminServer->Open(true);
  } catch (const std::exception& e) {
    ListenerInternalError("Internal error starting admin server", leServerStart, e);
    throw;
  }
}

void TKOLVEXServerManager::StopAdminServer() {
  std::lock_guard<std::mutex> guard(FListenerSection);
  if (!FAdminServer->Opened()) return;
  try {
    LogServer(lcInformation, leServerStop,
              "Stopping admin server on " + PortText(FAdminAddress, FAdminPort));
    FAdminServer->Close();
  } catch (const std::exception& e) {
    ListenerInternalError("Internal error stopping admin server", leServerStop, e);
    throw;
  }
}

int32_t TKOLVEXServerManager::MainPort() {
  const int32_t port = MainListenPort();
  return port != 0 ? port : FMainPort;
}

int32_t TKOLVEXServerManager::AdminPort() {
  const int32_t port = AdminListenPort();
  return port != 0 ? port : FAdminPort;
}

void TKOLVEXServerManager::SetDeadSessionTimerInterval(uint32_t Milliseconds) {
  // Several admin connections may change the settings at once; the timer is not theirs
  // to re-arm together.
  static std::mutex timerSection;
  std::lock_guard<std::mutex> guard(timerSection);
  if (FDeadSessionTimer) FDeadSessionTimer->SetInterval(Milliseconds);
}

int32_t TKOLVEXServerManager::MainListenPort() {
  return FMainServer->Opened() ? FMainServer->ServerSocketWrapper().LocalPort() : 0;
}

int32_t TKOLVEXServerManager::AdminListenPort() {
  return FAdminServer->Opened() ? FAdminServer->ServerSocketWrapper().LocalPort() : 0;
}

TKOLVEXServerClientThread* TKOLVEXServerManager::GetServerThread(
    TKOLVEXServerSocketWrapper* Wrapper) {
  return new TKOLVEXServerThread(this, Wrapper);
}

TKOLVEXServerClientThread* TKOLVEXServerManager::GetAdminThread(TKOLVEXServerSocketWrapper* Wrapper) {
  return new TKOLVEXAdminThread(this, Wrapper);
}

// --- log and clock -------------------------------------------------------------------------

bool TKOLVEXRepeatedLines::Admit(double Now, const std::string& Address, uint8_t Category,
                                 uint8_t EventType, const std::string& Text,
                                 std::vector<TSummary>& Summaries) {
  if (Address.empty()) return true;
  const std::string key = Address + std::string(1, '\0') + std::to_string(EventType);
  auto found = FKinds.find(key);
  if (found != FKinds.end() && (Now - found->second.Start) * 86400.0 >= FInterval) {
    if (found->second.Counted > 0) Summaries.push_back(SummaryOf(key, found->second, Now));
    FKinds.erase(found);
    found = FKinds.end();
  }
  if (found == FKinds.end()) {
    // Too many kinds at once (a flood from many addresses): their counts are written now.
    if (FKinds.size() >= FMaxKinds) Flush(Now, true, Summaries);
    found = FKinds.emplace(key, TKind{Now, 0, 0, Category, Text}).first;
  }
  TKind& kind = found->second;
  const int32_t allowed = Category == 0 ? FLines : FRefusals;
  if (kind.Written < allowed) {
    ++kind.Written;
    return true;
  }
  ++kind.Counted;
  kind.Text = Text;
  return false;
}

void TKOLVEXRepeatedLines::Flush(double Now, bool Everything, std::vector<TSummary>& Summaries) {
  for (auto it = FKinds.begin(); it != FKinds.end();) {
    if (Everything || (Now - it->second.Start) * 86400.0 >= FInterval) {
      if (it->second.Counted > 0) Summaries.push_back(SummaryOf(it->first, it->second, Now));
      it = FKinds.erase(it);
    } else {
      ++it;
    }
  }
}

TKOLVEXRepeatedLines::TSummary TKOLVEXRepeatedLines::SummaryOf(const std::string& Key,
                                                               const TKind& Kind, double Now) const {
  TSummary s;
  const size_t zero = Key.find('\0');
  s.Address = Key.substr(0, zero);
  s.EventType = uint8_t(std::stoi(Key.substr(zero + 1)));
  s.Category = Kind.Category;
  const int64_t seconds = std::max<int64_t>(1, int64_t((Now - Kind.Start) * 86400.0 + 0.5));
  s.Text = std::to_string(Kind.Counted) + " more like [" + Kind.Text + "] from this address in " +
           std::to_string(seconds) + " s";
  return s;
}

namespace {

// The lines a client brings about as often as it likes, one line each: the kinds that are
// summarised per address, so that no client fills the disk by connecting, logging in and
// dropping its connections (the dead sessions that leaves go with a line each too).
bool RepeatedByClient(TLogEventType EventType) {
  switch (EventType) {
    case leInvalidLogin: case leLoginDenied: case leAddressBlock: case leMaxConnect:
    case leNoSession: case leEncryptionMismatch: case leVersionMismatch:
    case leConnect: case leReconnect: case leDisconnect: case leLogin: case leLogout:
    case leDeadSession:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TKOLVEXServerManager::LogEvent(double LogTime, TLogCategory LogCategory,
                                    TLogEventType LogEventType, const std::string& LogText,
                                    int64_t SrvVersion, int64_t CliVersion,
                                    const std::string& /*CliUniqueID*/,
                                    const std::string& CliAddress, bool CliEncrypted,
                                    const std::string& CliUser, uint16_t CliRequest,
                                    int32_t CliThread, int32_t CliSession, bool Summarised) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLogSection);
  // A client that repeats itself (a password guesser) grows the log by a count, not a
  // line each time.
  std::vector<TKOLVEXRepeatedLines::TSummary> summaries;
  const bool written =
      !Summarised || !RepeatedByClient(LogEventType) ||
      FRepeatedLines.Admit(LogTime, CliAddress, LogCategory, LogEventType, LogText, summaries);
  WriteSummaries(summaries, LogTime, SrvVersion);
  if (!written) return;
  TKOLVEXLogRecord r;
  r.DateTime = LogTime;
  r.Category = LogCategory;
  r.EventType = LogEventType;
  r.Text = LogText;
  r.ServerVersion = SrvVersion;
  r.ClientVersion = CliVersion;
  r.ClientAddress = CliAddress;
  r.ClientEncrypted = CliEncrypted;
  r.ClientUser = CliUser;
  r.ClientRequest = CliRequest;
  // Server-level lines have no request (code 0 would otherwise read as CONNECTPARAMS).
  if (CliThread != 0) r.ClientRequestName = TKOLVEXEngineManager::TranslateRequestConstant(CliRequest);
  r.ClientThread = CliThread;
  r.ClientSession = CliSession;
  WriteLogRecord(r);
}

void TKOLVEXServerManager::WriteLogRecord(TKOLVEXLogRecord& Record) {
  Record.CutTexts();
  try {
    FEngine.LogServerEvent(Record);
  } catch (...) {
    // A failing log hook must not take the request that logs down with it.
  }
}

void TKOLVEXServerManager::FlushRepeatedLines(bool Everything) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLogSection);
  std::vector<TKOLVEXRepeatedLines::TSummary> summaries;
  const double now = rtl::Now();
  FRepeatedLines.Flush(now, Everything, summaries);
  WriteSummaries(summaries, now, KOLVEXServerVersion);
}

void TKOLVEXServerManager::WriteSummaries(const std::vector<TKOLVEXRepeatedLines::TSummary>& Summaries,
                                          double When, decltype(TKOLVEXLogRecord::ServerVersion) Version) {
  for (const auto& summary : Summaries) {
    TKOLVEXLogRecord s;
    s.DateTime = When;
    s.Category = summary.Category;
    s.EventType = summary.EventType;
    s.Text = summary.Text;
    s.ServerVersion = Version;
    s.ClientAddress = summary.Address;
    WriteLogRecord(s);
  }
}

void TKOLVEXServerManager::LogServer(TLogCategory LogCategory, TLogEventType LogEventType,
                                     const std::string& LogText) {
  LogEvent(rtl::Now(), LogCategory, LogEventType, LogText, KOLVEXServerVersion, 0, "", "", false,
           "", 0, 0, 0);
}

void TKOLVEXServerManager::SetFrameFloor(int32_t BytesPerSecond, int32_t WindowMilliseconds) {
  const TConfigLogFunction log = [this](TLogCategory Category, TLogEventType EventType,
                                        const std::string& Text) { LogServer(Category, EventType, Text); };
  FFrameFloorRate = int32_t(ClampSetting(log, "RequestFloorRate", BytesPerSecond,
                                         KOLVEXMinFrameFloorRate, KOLVEXMaxFrameFloorRate));
  FFrameFloorWindow = int32_t(ClampSetting(log, "RequestFloorWindow", WindowMilliseconds,
                                           KOLVEXMinFrameFloorWindow, KOLVEXMaxFrameFloorWindow));
}

int32_t TKOLVEXServerManager::GetLogCount() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLogSection);
  return FEngine.GetServerLogCount();
}

TKOLVEXLogRecord TKOLVEXServerManager::GetLogRecord(int32_t Number) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLogSection);
  TKOLVEXLogRecord r;
  FEngine.GetServerLogRecord(Number, r);
  return r;
}

double TKOLVEXServerManager::GetUTCDateTime() const {
  // Days since 1899-12-30 from the Unix epoch (25569 days apart).
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return 25569.0 + std::chrono::duration<double>(now).count() / 86400.0;
}

int64_t TKOLVEXServerManager::GetUpTime() const {
  if (FStopped) return -1;
  return int64_t((rtl::Now() - FStartTime.load()) * 86400.0 + 1e-6);
}

// --- engine events -----------------------------------------------------------------------

void* TKOLVEXServerManager::DisplayConnect(bool IsEncrypted, const std::string& ConnectAddress) {
  return FEngine.ServerConnect(IsEncrypted, ConnectAddress);
}
void TKOLVEXServerManager::DisplayReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                                            void* UserData) {
  FEngine.ServerReconnect(IsEncrypted, ConnectAddress, UserData);
}
void TKOLVEXServerManager::DisplayLogin(const std::string& UserName, void* UserData) {
  FEngine.ServerLogin(UserName, UserData);
}
void TKOLVEXServerManager::DisplayLogout(void*& UserData) { FEngine.ServerLogout(UserData); }
void TKOLVEXServerManager::DisplayDisconnect(void* UserData, const std::string& LastConnectAddress) {
  FEngine.ServerDisconnect(UserData, LastConnectAddress);
}

// --- sessions table --------------------------------------------------------------------------

void TKOLVEXServerManager::AddSession(TKOLVEXBaseSession* Session, bool AcquireLock) {
  BeginWriteSessions();
  try {
    FSessions->AddObject(Session, AcquireLock);
  } catch (...) {
    // A full table does not keep the object; one whose lock failed does: take it back.
    FSessions->RemoveObject(Session, false);
    EndWriteSessions();
    throw;
  }
  EndWriteSessions();
}

void TKOLVEXServerManager::RemoveSession(TKOLVEXBaseSession* Session, bool ReleaseLock) {
  if (FSessions == nullptr || FSessions->Freeing() || Session->Handle() == 0) return;
  BeginWriteSessions();
  FSessions->RemoveObject(Session, ReleaseLock);
  EndWriteSessions();
}

void TKOLVEXServerManager::LockSession(TKOLVEXBaseSession* Session, uint32_t WaitTimeout) {
  if (!FSessions->LockObject(Session, WaitTimeout)) RaiseSessionLockError(Session->Handle());
}

bool TKOLVEXServerManager::TryLockSession(TKOLVEXBaseSession* Session, uint32_t WaitTimeout) {
  return FSessions->LockObject(Session, WaitTimeout);
}

void TKOLVEXServerManager::UnlockSession(TKOLVEXBaseSession* Session) {
  FSessions->UnlockObject(Session);
}

void TKOLVEXServerManager::RaiseSessionLockError(int32_t Handle) {
  ErrorContext context;
  context.SessionID = Handle;
  FEngine.RaiseError(KOLVEXSessionLockError, context);
}

TKOLVEXBaseSession* TKOLVEXServerManager::FindSession(int32_t Handle, bool AcquireLock,
                                                      uint32_t Timeout, bool Cancel,
                                                      const std::string& UniqueID) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    BeginReadSessions();
    auto* session = static_cast<TKOLVEXBaseSession*>(FSessions->FindObject(Handle));
    if (session == nullptr) {
      EndReadSessions();
      return nullptr;
    }
    if (!AcquireLock) {
      EndReadSessions();
      return session;
    }
    // The unique id never changes, so it may be compared without the session's lock.
    const bool matches = UniqueID.empty() || rtl::SameText(session->FUserUniqueID, UniqueID);
    if (FSessions->LockObject(session, 1)) {
      if (!matches) FSessions->UnlockObject(session);
      EndReadSessions();
      return matches ? session : nullptr;
    }
    if (Cancel && matches) session->CancelProgress();
    EndReadSessions();
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(Timeout))
      RaiseSessionLockError(Handle);
  }
}

bool TKOLVEXServerManager::NextSession(int32_t& Handle, TKOLVEXBaseSession*& Session,
                                       bool AcquireLock, uint32_t Timeout, int32_t ExcludeHandle,
                                       bool& Locked) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Locked = false;
    BeginReadSessions();
    int32_t handle = Handle;
    TKOLVEXHandleObject* object = nullptr;
    if (!FSessions->NextObject(handle, object)) {
      EndReadSessions();
      return false;
    }
    auto* session = static_cast<TKOLVEXBaseSession*>(object);
    if (!AcquireLock || !session->IncludeInScans() || handle == ExcludeHandle ||
        FSessions->LockObject(session, 1)) {
      Locked = AcquireLock && session->IncludeInScans() && handle != ExcludeHandle;
      EndReadSessions();
      Handle = handle;
      Session = session;
      return true;
    }
    EndReadSessions();
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(Timeout)) {
      Handle = handle;  // the sweep goes on after the busy one
      RaiseSessionLockError(handle);
    }
  }
}

void TKOLVEXServerManager::FreeLockedSession(TKOLVEXBaseSession* Session) {
  // Out of the table before its destructors run: a count or sweep scanning the table
  // must never call into an object that is half destroyed.
  RemoveSession(Session, true);
  Session->FReleaseLockOnFree = true;
  delete Session;
}

void TKOLVEXServerManager::SetSessionProcess(TKOLVEXBaseSession* Session,
                                             const std::string& Process) {
  std::lock_guard<std::mutex> guard(FMemorySection);
  Session->FUserProcess = Process;
  if (!Session->IncludeInScans() || Process.empty() || !Session->FMemoryDirectory.empty()) return;
  // The in-memory tables belong to the server's session, not to the text a client sends:
  // another client that sends the same process text gets a directory of its own. The
  // process text leads, so that a client's sweep of its computer's dead processes finds it.
  std::string token;
  for (char c : Session->FUserUniqueID)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) token += c;
  Session->FMemoryDirectory = Process + "_" + token;
  FMemoryDirectories.insert(rtl::UpperCase(Session->FMemoryDirectory));
}

bool TKOLVEXServerManager::ProcessInUse(const std::string& Directory) {
  bool inUse = false;
  BeginReadSessions();
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  std::lock_guard<std::mutex> guard(FMemorySection);
  while (!inUse && FSessions->NextObject(handle, object)) {
    auto* session = static_cast<TKOLVEXBaseSession*>(object);
    if (session->IncludeInScans() && rtl::SameText(session->FMemoryDirectory, Directory)) inUse = true;
  }
  EndReadSessions();
  return inUse;
}

// --- server sessions ---------------------------------------------------------------------

void TKOLVEXServerManager::LogSession(TKOLVEXBaseSession* Session, TLogCategory Category,
                                      TLogEventType EventType, const std::string& Text,
                                      bool WithClient) {
  TKOLVEXBaseServerThread* thread = Session->Thread();
  LogEvent(rtl::Now(), Category, EventType, Text, KOLVEXServerVersion,
           WithClient && thread ? thread->ClientVersion() : 0, Session->FUserUniqueID,
           WithClient ? Session->FLastAddress : "", WithClient && Session->FIsEncrypted,
           Session->FUserName, 0, WithClient && thread ? int32_t(thread->ThreadID()) : 0,
           Session->Handle());
}

TKOLVEXServerSession* TKOLVEXServerManager::ConnectServerSession(
    TKOLVEXBaseServerThread* SessionThread) {
  auto session = std::make_unique<TKOLVEXServerSession>(this);
  session->Register(true);
  TKOLVEXServerSession* s = session.release();
  try {
    TKOLVEXSessionManager* manager = s->SessionManager();
    manager->SetGetPathCallback(s, &TKOLVEXServerSession::GetPathCallback);
    manager->SetGetRightsCallback(s, &TKOLVEXServerSession::GetRightsCallback);
    manager->SetCheckRightsCallback(s, &TKOLVEXServerSession::CheckRightsCallback);
    // Questions the engine asks during a request go to the client serving the session.
    manager->SetPasswordCallback(s, &TKOLVEXServerThread::ServerPasswordCallback);
    manager->SetProcedureProgressCallback(s, &TKOLVEXServerThread::ServerProcedureProgressCallback);
    s->Connect(SessionThread);
    s->DisplayConnect();
  } catch (...) {
    SessionThread->SetSessionHandle(0);
    FreeLockedSession(s);
    throw;
  }
  return s;
}

TKOLVEXServerSession* TKOLVEXServerManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  TKOLVEXBaseSession* s = FindSession(Handle, AcquireLock, KOLVEXSessionWait, false, "");
  if (s == nullptr) return nullptr;
  if (!s->IncludeInScans()) {
    if (AcquireLock) UnlockSession(s);
    return nullptr;
  }
  return static_cast<TKOLVEXServerSession*>(s);
}

TKOLVEXServerSession* TKOLVEXServerManager::ReconnectServerSession(
    TKOLVEXBaseServerThread* SessionThread, int32_t Handle) {
  // A session is re-attached only to the client that holds its unique id: process text
  // and thread id are guessable.
  if (Handle == 0 || SessionThread->ClientUniqueID().empty()) return nullptr;
  TKOLVEXBaseSession* s =
      FindSession(Handle, true, KOLVEXSessionWait, true, SessionThread->ClientUniqueID());
  if (s == nullptr) return nullptr;
  if (!s->IncludeInScans()) {
    UnlockSession(s);
    return nullptr;
  }
  auto* session = static_cast<TKOLVEXServerSession*>(s);
  try {
    // The old connection, if it is still there, lets go of the session first; it no
    // longer counts as one of the user's connections.
    if (session->Connected()) {
      if (!session->FUserName.empty()) ReleaseUserConnection(session);
      session->Disconnect();
    }
    session->SessionManager()->CheckCallbacks(session);
    session->Connect(SessionThread);
    session->DisplayReconnect();
  } catch (...) {
    UnlockSession(session);
    throw;
  }
  UnlockSession(session);
  return session;
}

void TKOLVEXServerManager::LoginServerSession(TKOLVEXServerSession* Session, const std::string& User) {
  Session->FUserName = User;
  Session->SessionManager()->SetName(User + "_" + std::to_string(Session->Handle()));
  Session->SessionManager()->SetUserName(User);
  Session->DisplayLogin();
}

bool TKOLVEXServerManager::DoDisconnectSession(int32_t Handle, bool Admin, bool CountedUser,
                                               TKOLVEXBaseServerThread* Owner) {
  if (Handle == 0) return false;
  TKOLVEXBaseSession* s = FindSession(Handle, true, KOLVEXSessionWait, Owner == nullptr, "");
  if (s == nullptr) return false;
  if (s->IncludeInScans() == Admin || (Owner != nullptr && s->Thread() != Owner)) {
    UnlockSession(s);
    return false;
  }
  if (s->Connected()) {
    LogSession(s, lcInformation, leDisconnect, Admin ? "Admin connection closed" : "Connection closed",
               true);
    if (!s->FUserName.empty() && CountedUser) ReleaseUserConnection(s);
  }
  s->Disconnect();
  if (s->FUserName.empty()) {
    try {
      FreeLockedSession(s);
    } catch (const std::exception& e) {
      LogServer(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
    }
  } else {
    const std::string user = s->FUserName;
    const bool dead = !s->Connected();
    UnlockSession(s);
    if (dead) TrimDeadSessions(user);
  }
  return true;
}

std::vector<TKOLVEXServerManager::TDeadSession> TKOLVEXServerManager::DeadSessions() {
  std::vector<TDeadSession> dead;
  BeginReadSessions();
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object)) {
    auto* s = static_cast<TKOLVEXBaseSession*>(object);
    if (s->Connected()) continue;
    // A session busy now (being made, logging out, being ended) is no dead one to count.
    if (!FSessions->LockObject(s, 0)) continue;
    if (!s->Connected() && !s->FUserName.empty()) dead.push_back({handle, s->FLastConnected.load(), s->FUserName});
    FSessions->UnlockObject(s);
  }
  EndReadSessions();
  return dead;
}

bool TKOLVEXServerManager::EndDeadSession(int32_t Handle, bool Sweep) {
  TKOLVEXBaseSession* s = nullptr;
  try {
    s = FindSession(Handle, true, KOLVEXSessionWait, false, "");
  } catch (const EKOLVEXEngineError&) {
    return false;  // busy: taken up again meanwhile
  }
  if (s == nullptr) return false;
  if (s->Connected()) {
    UnlockSession(s);
    return false;
  }
  s->DisplayLogout();
  // Removed at once as a client drops connections, as often as he drops them: summarised
  // per address with the other lines of connections.
  LogEvent(rtl::Now(), Sweep ? lcWarning : lcInformation, leDeadSession, "Dead session removed", KOLVEXServerVersion, 0,
           s->FUserUniqueID, s->FLastAddress, false, s->FUserName, 0, 0, s->Handle(), !Sweep);
  try {
    FreeLockedSession(s);
  } catch (const std::exception& e) {
    LogServer(lcError, leDeadSession, std::string("Internal error removing dead session [") + e.what() + "]");
    return false;
  }
  return true;
}

void TKOLVEXServerManager::TrimDeadSessions(const std::string& User) {
  std::vector<TDeadSession> dead = DeadSessions();
  std::sort(dead.begin(), dead.end(),
            [](const TDeadSession& A, const TDeadSession& B) { return A.Since < B.Since; });
  const size_t limit = FConfiguration->UserMaxConnections(User);
  size_t his = 0;
  for (const TDeadSession& d : dead) his += rtl::SameText(d.User, User) ? 1 : 0;
  std::vector<TDeadSession> kept;
  kept.reserve(dead.size());
  for (const TDeadSession& d : dead) {
    if (his > limit && rtl::SameText(d.User, User)) {
      --his;
      EndDeadSession(d.Handle, false);
    } else {
      kept.push_back(d);
    }
  }
  // Past the server's cap the lowest handles stay, as the sweep keeps them. Whatever the
  // cap says, dead sessions leave half the table to the living.
  const size_t maxDead = std::min<size_t>(FConfiguration->MaxDeadSessions(), KOLVEXSessionPlaces / 2);
  std::sort(kept.begin(), kept.end(),
            [](const TDeadSession& A, const TDeadSession& B) { return A.Handle < B.Handle; });
  for (size_t i = maxDead; i < kept.size(); ++i)
    EndDeadSession(kept[i].Handle, false);
}

bool TKOLVEXServerManager::DoRemoveSession(int32_t Handle, bool Admin) {
  if (Handle == 0) return false;
  TKOLVEXBaseSession* s = FindSession(Handle, true, KOLVEXSessionWait, true, "");
  if (s == nullptr) return false;
  if (s->IncludeInScans() == Admin) {
    UnlockSession(s);
    return false;
  }
  const char* logout = Admin ? "Admin logout" : "Logout";
  if (s->Connected()) {
    LogSession(s, lcInformation, leDisconnect, Admin ? "Admin connection closed" : "Connection closed",
               true);
    if (!s->FUserName.empty()) {
      ReleaseUserConnection(s);
      LogSession(s, lcInformation, leLogout, logout, true);
    }
  } else if (!s->FUserName.empty()) {
    LogSession(s, lcInformation, leLogout, logout, false);
  }
  s->FUserName.clear();
  s->Disconnect();
  try {
    FreeLockedSession(s);
  } catch (const std::exception& e) {
    LogServer(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
  }
  return true;
}

bool TKOLVEXServerManager::DisconnectServerSession(int32_t Handle, bool CountedUser,
                                                   TKOLVEXBaseServerThread* Owner) {
  return DoDisconnectSession(Handle, false, CountedUser, Owner);
}
bool TKOLVEXServerManager::RemoveServerSession(int32_t Handle) { return DoRemoveSession(Handle, false); }

int32_t TKOLVEXServerManager::RemoveUserSessions(const std::string& UserName) {
  if (UserName.empty()) return 0;
  // The user is gone from the configuration already. His idle sessions end here; one busy
  // with a request is ended by the connection serving it as soon as that request ends
  // (see TKOLVEXBaseServerThread::ServeSessionRequest), however long it runs: nothing
  // waits for it here, and nothing is left behind once it is over.
  int32_t removed = 0;
  std::vector<int32_t> his;
  int32_t handle = 0;
  for (;;) {
    TKOLVEXBaseSession* s = nullptr;
    bool locked = false;
    try {
      if (!NextSession(handle, s, true, KOLVEXSessionWait, 0, locked)) break;
    } catch (const EKOLVEXEngineError&) {
      continue;  // busy: it ends itself after its request
    }
    if (!s->IncludeInScans()) continue;
    if (rtl::SameText(s->FUserName, UserName)) his.push_back(handle);
    if (locked) UnlockSession(s);
  }
  for (const int32_t h : his) {
    try {
      if (RemoveServerSession(h)) ++removed;
    } catch (const EKOLVEXEngineError&) {
      // Taken by a request meanwhile: that request's end ends it.
    }
  }
  return removed;
}

// --- admin sessions ------------------------------------------------------------------------

TKOLVEXAdminSession* TKOLVEXServerManager::ConnectAdminSession(TKOLVEXBaseServerThread* SessionThread) {
  auto session = std::make_unique<TKOLVEXAdminSession>(this);
  session->Register(true);
  TKOLVEXAdminSession* s = session.release();
  try {
    s->Connect(SessionThread);
  } catch (...) {
    SessionThread->SetSessionHandle(0);
    FreeLockedSession(s);
    throw;
  }
  return s;
}

TKOLVEXAdminSession* TKOLVEXServerManager::AcquireAdminSession(int32_t Handle, bool AcquireLock) {
  TKOLVEXBaseSession* s = FindSession(Handle, AcquireLock, KOLVEXSessionWait, false, "");
  if (s == nullptr) return nullptr;
  if (s->IncludeInScans()) {
    if (AcquireLock) UnlockSession(s);
    return nullptr;
  }
  return static_cast<TKOLVEXAdminSession*>(s);
}

TKOLVEXAdminSession* TKOLVEXServerManager::ReconnectAdminSession(
    TKOLVEXBaseServerThread* SessionThread, int32_t Handle) {
  if (Handle == 0 || SessionThread->ClientUniqueID().empty()) return nullptr;
  TKOLVEXBaseSession* s =
      FindSession(Handle, true, KOLVEXSessionWait, true, SessionThread->ClientUniqueID());
  if (s == nullptr) return nullptr;
  if (s->IncludeInScans()) {
    UnlockSession(s);
    return nullptr;
  }
  try {
    if (s->Connected()) s->Disconnect();
    s->Connect(SessionThread);
  } catch (...) {
    UnlockSession(s);
    throw;
  }
  UnlockSession(s);
  return static_cast<TKOLVEXAdminSession*>(s);
}

void TKOLVEXServerManager::LoginAdminSession(TKOLVEXAdminSession* Session, const std::string& User) {
  Session->FUserName = User;
  Session->DisplayLogin();
}

bool TKOLVEXServerManager::DisconnectAdminSession(int32_t Handle, TKOLVEXBaseServerThread* Owner,
                                                  bool CountedUser) {
  return DoDisconnectSession(Handle, true, CountedUser, Owner);
}
bool TKOLVEXServerManager::RemoveAdminSession(int32_t Handle) { return DoRemoveSession(Handle, true); }

// --- counts and the sweep ------------------------------------------------------------------

int32_t TKOLVEXServerManager::GetServerSessionCount() {
  int32_t count = 0;
  BeginReadSessions();
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object))
    if (static_cast<TKOLVEXBaseSession*>(object)->IncludeInScans()) ++count;
  EndReadSessions();
  return count;
}

int32_t TKOLVEXServerManager::GetConnectedServerSessionCount() {
  int32_t count = 0;
  BeginReadSessions();
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FSessions->NextObject(handle, object)) {
    auto* s = static_cast<TKOLVEXBaseSession*>(object);
    if (s->IncludeInScans() && s->Connected()) ++count;
  }
  EndReadSessions();
  return count;
}

bool TKOLVEXServerManager::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID,
                                                double& CreatedOn, double& LastConnectedOn,
                                                std::string& SessionUserName,
                                                std::string& SessionUserAddress,
                                                bool& IsEncryptedSession,
                                                std::string& LastUserAddress) {
  if (SessionNum < 1) return false;
  int32_t handle = 0;
  int32_t number = 0;
  for (;;) {
    TKOLVEXBaseSession* s = nullptr;
    bool locked = false;
    if (!NextSession(handle, s, true, KOLVEXSessionWait, 0, locked)) return false;
    if (!s->IncludeInScans()) continue;
    if (++number == SessionNum) {
      SessionID = s->Handle();
      CreatedOn = s->FCreated;
      LastConnectedOn = s->FLastConnected;
      SessionUserName = s->FUserName;
      SessionUserAddress = s->FUserAddress;
      IsEncryptedSession = s->FIsEncrypted;
      LastUserAddress = s->FLastAddress;
      if (locked) UnlockSession(s);
      return true;
    }
    if (locked) UnlockSession(s);
  }
}

// Only logged-in connections count: a connection that merely shook hands holds a place at
// the door, never one of the users'.
bool TKOLVEXServerManager::CheckMaxConnections() {
  return FLoggedInConnections.load() < int32_t(FConfiguration->MaxConnections());
}

bool TKOLVEXServerManager::TakeConnectionPlace() {
  int32_t current = FLoggedInConnections.load();
  do {
    if (current >= int32_t(FConfiguration->MaxConnections())) return false;
  } while (!FLoggedInConnections.compare_exchange_weak(current, current + 1));
  return true;
}

void TKOLVEXServerManager::ReleaseUserConnection(TKOLVEXBaseSession* Session) {
  FConfiguration->DisconnectUser(Session->FUserName);
  if (Session->IncludeInScans()) GiveBackConnectionPlace();
}

void TKOLVEXServerManager::GiveBackConnectionPlace() {
  int32_t current = FLoggedInConnections.load();
  while (current > 0 && !FLoggedInConnections.compare_exchange_weak(current, current - 1)) {
  }
}

// --- the door ------------------------------------------------------------------------------

bool TKOLVEXServerManager::EnterDoor(TKOLVEXBaseServerThread* Thread, const std::string& Address,
                                     const std::function<bool()>& PeerGone) {
  TKOLVEXDoor& door = dynamic_cast<TKOLVEXAdminThread*>(Thread) != nullptr ? FAdminDoor : FMainDoor;
  // Whoever is inside now has left within one login time-out, and the one place this
  // connection waits for comes after that: two time-outs let its turn come however the
  // others' time-outs fall. Terminate shuts the connection down, a peer may give up
  // waiting: the door asks after both, so that neither keeps its place in the line.
  return door.Enter(Thread, Address, 2 * FConfiguration->LoginTimeout(),
                    [&] { return Thread->Terminated() || PeerGone(); });
}

void TKOLVEXServerManager::LeaveDoor(TKOLVEXBaseServerThread* Thread) {
  if (!FMainDoor.Leave(Thread)) FAdminDoor.Leave(Thread);
}

int32_t TKOLVEXServerManager::WaitingLogins() { return FMainDoor.Waiting() + FAdminDoor.Waiting(); }

void TKOLVEXServerManager::ConnectionStarted() {
  const int32_t live = ++FLiveConnections;
  int32_t peak = FPeakConnections.load();
  while (live > peak && !FPeakConnections.compare_exchange_weak(peak, live)) {
  }
}

void TKOLVEXServerManager::ConnectionEnded() {
  if (--FLiveConnections == 0) ReturnFreedMemory();
}

void TKOLVEXServerManager::ReturnFreedMemory() {
  // Each wave of connections leaves the memory its threads freed with the allocator;
  // when the wave is over it goes back to the system, so that the server's footprint
  // follows its load instead of its busiest hour.
  FPeakConnections = FLiveConnections.load();
  OSReturnFreedMemory();
}

void TKOLVEXServerManager::DeleteUnusedMemoryDirectories() {
  std::set<std::string> directories;
  {
    std::lock_guard<std::mutex> guard(FMemorySection);
    directories.swap(FMemoryDirectories);
  }
  for (const std::string& directory : directories) {
    std::vector<std::string> names;
    GetFileRegistry()->GetFileNames(true, directory + "/*", true, true, names);
    for (const std::string& name : names) GetFileRegistry()->DeleteFile(name, true);
  }
}

void TKOLVEXServerManager::RemoveDeadSessions() {
  // The counts of repeated lines whose minute is over are written even when the client
  // that made them went quiet.
  FlushRepeatedLines(false);
  // A wave that ebbed without every connection ending (a client that stays on all day).
  if (FPeakConnections.load() > 2 * FLiveConnections.load() + 16) ReturnFreedMemory();
  if (GetServerSessionCount() == 0) {
    // Nobody can reconnect any more: the in-memory tables server sessions left go. Only
    // their directories: the host's own in-memory tables are not the server's to delete.
    BeginWriteSessions();
    const bool none = [&] {
      int32_t handle = 0;
      TKOLVEXHandleObject* object = nullptr;
      while (FSessions->NextObject(handle, object))
        if (static_cast<TKOLVEXBaseSession*>(object)->IncludeInScans()) return false;
      return true;
    }();
    if (none) DeleteUnusedMemoryDirectories();
    EndWriteSessions();
  }
  // Every kind of session, administrators' too: the oldest beyond the cap, and every one
  // idle longer than the expiry.
  const size_t maxDead = FConfiguration->MaxDeadSessions();
  const int32_t expires = FConfiguration->DeadSessionExpires();
  // The lowest handles stay within the cap.
  std::vector<TDeadSession> dead = DeadSessions();
  std::sort(dead.begin(), dead.end(),
            [](const TDeadSession& A, const TDeadSession& B) { return A.Handle < B.Handle; });
  const double now = rtl::Now();
  int32_t removed = 0;
  for (size_t i = 0; i < dead.size(); ++i) {
    const double idleSeconds = (now - dead[i].Since) * 86400.0;
    const bool expired = expires != 0 && int64_t(idleSeconds + 1e-6) > int64_t(expires);
    if ((i >= maxDead || expired) && EndDeadSession(dead[i].Handle, true)) ++removed;
  }
  // The sessions of connections that broke go long after their connections ended, when
  // the wave's end has already handed back what it freed: what they held goes after them.
  if (removed > 0) ReturnFreedMemory();
}

// --- engine parts --------------------------------------------------------------------------

namespace {

TKOLVEXServerManager* CreateServer(TKOLVEXEngineManager& Manager,
                                   const TKOLVEXServerSettings& Settings) {
  return new TKOLVEXServerManager(Manager, Settings);
}

void FreeServer(TKOLVEXServerManager* Server) { delete Server; }

void ServerListener(TKOLVEXServerManager* Server, int Which) {
  switch (Which) {
    case 0: Server->StartMainServer(); break;
    case 1: Server->StopMainServer(); break;
    case 2: Server->StartAdminServer(); break;
    case 3: Server->StopAdminServer(); break;
    default: break;
  }
}

}  // namespace

void InstallServerParts(TKOLVEXEngineParts& Parts) {
  Parts.CreateServer = &CreateServer;
  Parts.FreeServer = &FreeServer;
  Parts.ServerListener = &ServerListener;
  Parts.ServerAdministration = [](TKOLVEXServerManager* Server) -> TKOLVEXServerAdministration* {
    return &Server->Administration();
  };
}

void InstallServerParts() { InstallServerParts(GetEngineManager()->Parts()); }

}  // namespace kolvex
