// The engine manager: creation, start and stop of the process's engine, its sessions,
// its hooks and their dispatchers.
#include "engine/core/sessions/engine_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/core/os/os_system.h"
#include "engine/core/os/random.h"
#include "engine/core/sessions/custom_functions.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/text/locale.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Marks a session as inside the engine for the life of the object and takes the mark
// away again afterwards unless it was already set when the object was made.
class InsideEngineScope {
 public:
  // The old mark is read in the initialiser list, before the body sets it. With nested calls, a
  // hook that writes a record and fires another hook makes an inner scope with wasInside_ true, so
  // the inner end leaves the mark set and only the outermost scope takes it away. A null session
  // makes the whole object a no-op.
  explicit InsideEngineScope(TKOLVEXSessionManager* session)
      : session_(session), wasInside_(session != nullptr && session->GetInsideEngine()) {
    if (session_ != nullptr) session_->SetInsideEngine(true);
  }
  ~InsideEngineScope() {
    if (session_ != nullptr && !wasInside_) session_->SetInsideEngine(false);
  }
  // A copy would take the mark away at its own end, while the first scope is still running.
  InsideEngineScope(const InsideEngineScope&) = delete;
  InsideEngineScope& operator=(const InsideEngineScope&) = delete;

 private:
  // Borrowed, and used again in the destructor: the session must outlive the scope, so a hook must
  // not free the session it is called for.
  TKOLVEXSessionManager* session_;
  bool wasInside_;
};

template <typename T>
int CompareValues(T a, T b) {
  // Two comparisons instead of a subtraction: 2,000,000,000 minus -2,000,000,000 overflows an
  // int32_t, and the difference of two int64_t offsets need not fit the int result.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

namespace {

// The process's engine manager. It is made inside the initialisation of this object, so
// that the process-wide parts its constructor makes (hook sets, file registry) are
// destroyed only after it, whoever holds it at the end.
struct ProcessEngineManager {
  // Current is taken from Owned, which works because members are initialised in the order of their
  // declaration; keep Owned declared before Current.
  ProcessEngineManager() : Owned(CreateEngineManager(&GetEngineSettings())), Current(Owned.get()) {}
  std::mutex Section;  // guards the hand-over of Owned
  // Null once TakeEngineManager has handed it over; that null is how a second call is recognised.
  std::unique_ptr<TKOLVEXEngineManager> Owned;
  // Never changes after construction, so GetEngineManager can read it without the lock and keeps
  // answering the same object after ownership has moved.
  TKOLVEXEngineManager* const Current;
};

ProcessEngineManager& Process() {
  // The language makes the first call build this once, with other threads waiting for it. Nothing
  // that CreateEngineManager runs may call GetEngineManager, because re-entering the
  // initialisation of a local static is undefined behaviour.
  static ProcessEngineManager process;
  return process;
}

}  // namespace

std::unique_ptr<TKOLVEXEngineManager> CreateEngineManager(TKOLVEXEngineSettings* Settings) {
  // The compression hooks are made first too, for the same reason as the cipher hooks.
  GetCompressionHooks();
  auto manager = std::make_unique<TKOLVEXEngineManager>(Settings);
  // The set is built in a local and then assigned whole. SetEngineParts overwrites everything
  // stored before, so a unit that adds its routines through Parts() has to do so after this
  // function has returned.
  TKOLVEXEngineParts parts;
  parts.PopulateLocales = PopulateLocales;
  parts.FreeLocale = FreeLocale;
  InstallFunctionParts(parts);
  manager->SetEngineParts(parts);
  return manager;
}

TKOLVEXEngineManager* GetEngineManager() { return Process().Current; }

std::unique_ptr<TKOLVEXEngineManager> TakeEngineManager() {
  ProcessEngineManager& process = Process();
  std::lock_guard<std::mutex> guard(process.Section);
  if (!process.Owned) throw std::logic_error("the engine manager has an owner already");
  // Moving out of a unique_ptr leaves it null, which the test above relies on. Current still
  // points to the object, now kept alive by the caller.
  return std::move(process.Owned);
}

TKOLVEXEngineManager::TKOLVEXEngineManager(TKOLVEXEngineSettings* Settings) {
  // The process's hook sets and file registry are made before the engine manager, so
  // that they are destroyed after it: stopping the engine at exit still reaches them.
  GetCryptoHooks();
  GetFileRegistry();
  // Without Settings the pointer keeps its default, FOwnSettings. The choice must come before
  // SetSignature, which writes through FSettings and would otherwise put the signature into the
  // wrong settings object.
  if (Settings != nullptr) FSettings = Settings;
  SetSignature(KOLVEX_ENGINE_SIGNATURE);
}

// Also needed when the engine never started: StartSession does not ask for Initialize, so there
// may be sessions to free. Running it in the destructor's body means the session list, its section
// and FParts still exist.
TKOLVEXEngineManager::~TKOLVEXEngineManager() { Reset(); }

// --- cipher and compression hooks -----------------------------------------------------

namespace {

// The engine's hooks are settings: refused while the engine runs (starting and stopping
// the engine is the component layer's, under its own lock, like every other setting).
template <typename Change>
void ChangeHooks(const TKOLVEXEngineManager& Manager, Change&& Apply) {
  // Tested before Apply runs, so a refused change leaves the hook set as it was. FInitialized
  // becomes true only at the end of Initialize and false only at the end of Reset, so a change
  // during the stop of a started engine is refused too.
  if (Manager.Initialized())
    throw rtl::EDatabaseError("Cannot perform this operation when the engine is active");
  Apply();
}

}  // namespace

void TKOLVEXEngineManager::SetCryptoInitCallback(void* ClientData, pKOLVEXCryptoInitCallback Callback) {
  // The lambda captures by reference, which holds because ChangeHooks calls it before returning
  // and does not keep it. The callback lands in the process's set, not in this manager, and so
  // serves other managers of the process as well. The five setters below work alike.
  ChangeHooks(*this, [&] { GetCryptoHooks()->SetCryptoInitCallback(ClientData, Callback); });
}

void TKOLVEXEngineManager::SetEncryptBlockCallback(void* ClientData,
                                                   pKOLVEXEncryptBlockCallback Callback) {
  ChangeHooks(*this, [&] { GetCryptoHooks()->SetEncryptBlockCallback(ClientData, Callback); });
}

void TKOLVEXEngineManager::SetDecryptBlockCallback(void* ClientData,
                                                   pKOLVEXDecryptBlockCallback Callback) {
  ChangeHooks(*this, [&] { GetCryptoHooks()->SetDecryptBlockCallback(ClientData, Callback); });
}

void TKOLVEXEngineManager::SetCryptoResetCallback(void* ClientData, pKOLVEXCryptoResetCallback Callback) {
  ChangeHooks(*this, [&] { GetCryptoHooks()->SetCryptoResetCallback(ClientData, Callback); });
}

void TKOLVEXEngineManager::SetCompressCallback(void* ClientData, pKOLVEXCompressCallback Callback) {
  ChangeHooks(*this, [&] { GetCompressionHooks()->SetCompressCallback(ClientData, Callback); });
}

void TKOLVEXEngineManager::SetDecompressCallback(void* ClientData, pKOLVEXDecompressCallback Callback) {
  ChangeHooks(*this, [&] { GetCompressionHooks()->SetDecompressCallback(ClientData, Callback); });
}

// --- lifetime ------------------------------------------------------------------------

void TKOLVEXEngineManager::Initialize(
    const std::string& LockFile, const std::string& ServerName, const std::string& ServerDescription,
    const std::string& ServerMainAddress, int32_t ServerMainPort, int32_t ServerMainThreadCacheSize,
    const std::string& ServerAdminAddress, int32_t ServerAdminPort,
    int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
    const std::string& ServerEncryptionPassword, const std::string& ServerConfigFileName,
    const std::string& ServerConfigPassword) {
  // The arguments of a second call are dropped without notice; to start with another lock file or
  // other server settings, call Reset first.
  if (FInitialized) return;
  // Keeping freed memory pays where one program works through whole tables alone; a
  // server's threads and sessions come and go in waves, and its memory must follow them.
  if (!FIsServer) OSKeepFreedMemory();
  try {
    // Reset hands each locale in this list to FreeLocale, so the two routines belong together and
    // should be installed as a pair.
    if (FParts.PopulateLocales != nullptr) FParts.PopulateLocales(FLocales);
    Randomize();

    FSettings->LockFileName = LockFile;
    FSettings->SetStartLimits();

    // Loaded before the server is created, so anything the server starts in CreateServer finds the
    // function table filled.
    LoadFunctionDefinitions();

    // A server engine whose parts have no CreateServer still starts, with FServer null; the four
    // listener methods then do nothing.
    if (FIsServer && FServer == nullptr && FParts.CreateServer != nullptr) {
      // Lives only until the end of this block and is passed by reference, so the server must copy
      // whatever it wants to keep.
      TKOLVEXServerSettings s;
      s.ServerName = ServerName;
      s.ServerDescription = ServerDescription;
      s.ServerMainAddress = ServerMainAddress;
      s.ServerMainPort = ServerMainPort;
      s.ServerMainThreadCacheSize = ServerMainThreadCacheSize;
      s.ServerAdminAddress = ServerAdminAddress;
      s.ServerAdminPort = ServerAdminPort;
      s.ServerAdminThreadCacheSize = ServerAdminThreadCacheSize;
      s.ServerEncryptedOnly = ServerEncryptedOnly;
      s.ServerEncryptionPassword = ServerEncryptionPassword;
      s.ServerConfigFileName = ServerConfigFileName;
      s.ServerConfigPassword = ServerConfigPassword;
      // The server receives the manager while Initialized() still answers false. FServer is
      // assigned only when CreateServer returns, so Server() is null during that call.
      FServer = FParts.CreateServer(*this, s);
    }
  } catch (...) {
    // Half a start would leave locales and functions behind for the next Initialize to
    // add to; stop cleanly instead.
    Reset();
    // The bare throw passes on the very exception that was caught, with its type kept.
    throw;
  }
  // Set last, so an engine that failed half-way never counts as started.
  FInitialized = true;
}

// Tears down in a fixed order: server, sessions, function definitions, files, locales. Hooks,
// parts, settings and the server flag stay, so a later Initialize starts with the same
// configuration. It does not look at FInitialized, since Initialize calls it for a failed start
// and the destructor for an engine that may never have started.
void TKOLVEXEngineManager::Reset() {
  if (FServer != nullptr) {
    TKOLVEXServerManager* server = FServer;
    // Cleared before the server is freed, so a call made during its teardown sees Server() as null
    // and cannot reach the listeners. The event relays test only FIsServer, so the host can still
    // receive the stop event and log lines meanwhile.
    FServer = nullptr;
    if (FParts.FreeServer != nullptr) FParts.FreeServer(server);
  }

  {
    // Held for the whole loop: other threads that start, close or count sessions wait until the
    // last one is gone.
    std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
    // Asks for emptiness on each round instead of walking with an iterator, because the end of one
    // session may close others and change the list. Sessions go newest first: 1, 2, 3 end as 3, 2,
    // 1.
    while (!FSessionManagerList.empty()) {
      // Out of the list before it goes: its end may ask to close itself again.
      std::unique_ptr<TKOLVEXSessionManager> session = std::move(FSessionManagerList.back());
      FSessionManagerList.pop_back();
      session.reset();
    }
  }

  FreeFunctionDefinitions();

  // Disk files first, then in-memory files, each list under its write lock.
  GetFileRegistry()->Reset();

  while (!FLocales.Items.empty()) {
    TKOLVEXLocale* locale = FLocales.Items.back();
    // Removed before it is freed, so the list never holds a pointer to a locale that is gone.
    FLocales.Items.pop_back();
    if (FParts.FreeLocale != nullptr) FParts.FreeLocale(locale);
  }

  // Only now do the cipher and compression setters accept changes again; until here the sessions
  // and files being closed work with the hooks they were opened under.
  FInitialized = false;
}

// --- settings and versions -------------------------------------------------------------

std::string TKOLVEXEngineManager::VersionToStr(uint8_t VersionByte) {
  // The version byte is the index: 0 gives "1.00", 4 gives "2.00", 6 gives "4.00". The table needs
  // an entry for each byte that ValidVersion accepts, so a new table version means extending both
  // together.
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return ValidVersion(VersionByte) ? kVersions[VersionByte] : "";
}

// --- sessions -----------------------------------------------------------------------

void TKOLVEXEngineManager::StartSession(TKOLVEXSessionManager*& Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
  auto session = std::make_unique<TKOLVEXSessionManager>(this);
  // Taken before the move, after which session is null.
  TKOLVEXSessionManager* started = session.get();
  FSessionManagerList.push_back(std::move(session));
  // Written last: if making or appending the session raises, the caller's pointer is unchanged and
  // the unique_ptr frees what was made.
  Value = started;
}

void TKOLVEXEngineManager::CloseSession(TKOLVEXSessionManager* Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
  // Compares addresses and never looks into Value, so null or the pointer of a session already
  // closed is simply not found.
  auto it = std::find_if(FSessionManagerList.begin(), FSessionManagerList.end(),
                         [Value](const auto& session) { return session.get() == Value; });
  if (it == FSessionManagerList.end()) return;
  std::unique_ptr<TKOLVEXSessionManager> session = std::move(*it);
  // Erased before the session is destroyed, for the same reason as in Reset: a nested close of the
  // same session then finds nothing and returns. Erasing also invalidates the iterator, so the
  // session is moved out first.
  FSessionManagerList.erase(it);
  session.reset();
}

size_t TKOLVEXEngineManager::SessionCount() const {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
  // A snapshot: other threads may open or close sessions as soon as the section is released.
  return FSessionManagerList.size();
}

// --- custom functions ---------------------------------------------------------------

void TKOLVEXEngineManager::CustomFunction(const std::string& FunctionName, int32_t ParamCount,
                                          const TKOLVEXFieldDefinition* ParamDefinitions,
                                          const uint8_t* ParamValues, uint8_t ResultType,
                                          uint8_t ResultSubType, int32_t& ResultSize,
                                          uint8_t*& ResultBuffer) const {
  // Set before the test for a hook, so a caller never sees an old pointer and frees it by mistake.
  // ResultSize is not touched when there is no hook.
  ResultBuffer = nullptr;
  if (FCustomFunctionCallback == nullptr) return;
  FCustomFunctionCallback(FCustomFunctionClientData, FunctionName, ParamCount, ParamDefinitions,
                          ParamValues, ResultType, ResultSubType, ResultSize, ResultBuffer);
}

void TKOLVEXEngineManager::LoadFunctionDefinitions() {
  if (FGetCustomFunctionsCallback == nullptr) return;
  // The hook writes straight into the table, over whatever it holds, so a second load must follow
  // FreeFunctionDefinitions or the earlier definitions are lost. The array has 1024 slots but 1023
  // are offered. A hook that reports 2000 functions is cut to 1023 below.
  FGetCustomFunctionsCallback(FGetCustomFunctionsClientData, FFunctionCount,
                              FFunctionDefinitions.data(), MAX_FUNCTIONS);
  // A count beyond the room given would send later lookups past the slots.
  if (FFunctionCount > MAX_FUNCTIONS) FFunctionCount = MAX_FUNCTIONS;
}

void TKOLVEXEngineManager::FreeFunctionDefinitions() {
  // Walks the whole table and not just the first FFunctionCount slots: a hook that raised before
  // storing its count may already have filled some.
  for (auto& definition : FFunctionDefinitions) {
    if (definition != nullptr && FParts.FreeFunctionDefinition != nullptr)
      FParts.FreeFunctionDefinition(definition);
    // Nulled so that a second call frees nothing twice and FunctionDefinition never returns a
    // freed pointer.
    definition = nullptr;
  }
  FFunctionCount = 0;
}

// --- hook setters -------------------------------------------------------------------

void TKOLVEXEngineManager::SetTextIndexFilterCallback(void* ClientData,
                                                      pKOLVEXTextIndexFilterCallback Callback) {
  // The two halves are stored without a lock, unlike the server event pairs, so install them while
  // no other thread is reading the hooks.
  FTextIndexHooks.FilterClientData = ClientData;
  FTextIndexHooks.FilterCallback = Callback;
}

void TKOLVEXEngineManager::SetTextIndexTokenFilterCallback(
    void* ClientData, pKOLVEXTextIndexTokenFilterCallback Callback) {
  FTextIndexHooks.TokenFilterClientData = ClientData;
  FTextIndexHooks.TokenFilterCallback = Callback;
}

// The name is pasted into both the method and the fields: Trigger gives SetTriggerCallback, which
// stores FTriggerClientData and FTriggerCallback. A new hook therefore needs fields named to this
// pattern in the class. No lock is taken here.
#define KOLVEX_HOOK_SETTER(Name, Type)                                             \
  void TKOLVEXEngineManager::Set##Name##Callback(void* ClientData, Type Callback) { \
    F##Name##ClientData = ClientData;                                               \
    F##Name##Callback = Callback;                                                   \
  }

KOLVEX_HOOK_SETTER(CustomFunction, pKOLVEXCustomFunctionCallback)
KOLVEX_HOOK_SETTER(GetCustomFunctions, pKOLVEXGetFunctionsCallback)
KOLVEX_HOOK_SETTER(Trigger, pKOLVEXTriggerCallback)
KOLVEX_HOOK_SETTER(Error, pKOLVEXErrorCallback)
KOLVEX_HOOK_SETTER(TransactionTrigger, pKOLVEXTransactionTriggerCallback)
KOLVEX_HOOK_SETTER(SQLTrigger, pKOLVEXSQLTriggerCallback)

#undef KOLVEX_HOOK_SETTER

// The server event pairs are read by server threads while the host may change them.
#define KOLVEX_SERVER_HOOK_SETTER(Name, Type)                                      \
  void TKOLVEXEngineManager::Set##Name##Callback(void* ClientData, Type Callback) { \
    std::lock_guard<std::mutex> guard(FServerEventSection);                         \
    F##Name##ClientData = ClientData;                                               \
    F##Name##Callback = Callback;                                                   \
  }

KOLVEX_SERVER_HOOK_SETTER(ServerStart, pKOLVEXServerNotifyCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerStop, pKOLVEXServerNotifyCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerLogEvent, pKOLVEXServerLogEventCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerLogCount, pKOLVEXServerLogCountCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerLogRecord, pKOLVEXServerLogRecordCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerConnect, pKOLVEXServerConnectCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerReconnect, pKOLVEXServerReconnectCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerLogin, pKOLVEXServerLoginCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerLogout, pKOLVEXServerLogoutCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerDisconnect, pKOLVEXServerDisconnectCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerScheduledEvent, pKOLVEXServerScheduledEventCallback)
KOLVEX_SERVER_HOOK_SETTER(ServerProcedure, pKOLVEXServerProcedureCallback)

#undef KOLVEX_SERVER_HOOK_SETTER

// --- server administration and relays -------------------------------------------------

namespace {

// A hook pair copied as one unit under the section.
template <class Callback>
struct HookPair {
  void* data;
  Callback callback;
};

}  // namespace

// A lambda called on the spot: the lock is released when it returns the copy, before the hook
// runs. A hook can therefore call a setter itself without blocking on this non-recursive mutex,
// and a slow hook holds up nobody. In return, a relay that has copied its pair may still call the
// old hook after a setter has replaced it, so the old client object must outlive calls in
// progress.
#define KOLVEX_SERVER_PAIR(Name)                                                       \
  [&] {                                                                               \
    std::lock_guard<std::mutex> guard(FServerEventSection);                           \
    return HookPair<decltype(F##Name##Callback)>{F##Name##ClientData, F##Name##Callback}; \
  }()

// The last argument of ServerListener selects the action, 0 to 3 over these four methods. Before
// Initialize and after Reset there is no FServer, and the call does nothing.
void TKOLVEXEngineManager::StartMainServer() {
  if (FIsServer && FServer != nullptr && FParts.ServerListener) FParts.ServerListener(FServer, 0);
}
void TKOLVEXEngineManager::StopMainServer() {
  if (FIsServer && FServer != nullptr && FParts.ServerListener) FParts.ServerListener(FServer, 1);
}
void TKOLVEXEngineManager::StartAdminServer() {
  if (FIsServer && FServer != nullptr && FParts.ServerListener) FParts.ServerListener(FServer, 2);
}
void TKOLVEXEngineManager::StopAdminServer() {
  if (FIsServer && FServer != nullptr && FParts.ServerListener) FParts.ServerListener(FServer, 3);
}

// Only tells the host about the event; opening the listener is the work of StartMainServer.
void TKOLVEXEngineManager::ServerStart() {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerStart);
  if (pair.callback != nullptr) pair.callback(pair.data);
}

void TKOLVEXEngineManager::ServerStop() {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerStop);
  if (pair.callback != nullptr) pair.callback(pair.data);
}

void TKOLVEXEngineManager::LogServerEvent(const TKOLVEXLogRecord& LogRecord) {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerLogEvent);
  if (pair.callback == nullptr) return;
  // Copied only once a hook is known to exist, so an engine without one does not pay for the
  // strings. The hook works on a record separate from the caller's.
  const TKOLVEXLogRecord copy = LogRecord;
  pair.callback(pair.data, copy);
}

int32_t TKOLVEXEngineManager::GetServerLogCount() {
  // Stays 0 when the engine is no server, has no hook, or the hook stores nothing.
  int32_t count = 0;
  if (!FIsServer) return count;
  auto pair = KOLVEX_SERVER_PAIR(ServerLogCount);
  if (pair.callback != nullptr) pair.callback(pair.data, count);
  return count;
}

void TKOLVEXEngineManager::GetServerLogRecord(int32_t Number, TKOLVEXLogRecord& LogRecord) {
  // Done before the server test, so no path returns the caller's earlier contents.
  LogRecord = TKOLVEXLogRecord{};
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerLogRecord);
  if (pair.callback != nullptr) pair.callback(pair.data, Number, LogRecord);
}

void* TKOLVEXEngineManager::ServerConnect(bool IsEncrypted, const std::string& ConnectAddress) {
  // A pointer of the host's choosing for this connection. The manager does not store it: the
  // caller keeps what is returned and passes it to the later relays for reconnect, login, logout
  // and disconnect.
  void* userData = nullptr;
  if (!FIsServer) return userData;
  auto pair = KOLVEX_SERVER_PAIR(ServerConnect);
  if (pair.callback != nullptr) pair.callback(pair.data, IsEncrypted, ConnectAddress, userData);
  return userData;
}

void TKOLVEXEngineManager::ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                                           void* UserData) {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerReconnect);
  if (pair.callback != nullptr) pair.callback(pair.data, IsEncrypted, ConnectAddress, UserData);
}

void TKOLVEXEngineManager::ServerLogin(const std::string& UserName, void* UserData) {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerLogin);
  if (pair.callback != nullptr) pair.callback(pair.data, UserName, UserData);
}

// Takes the pointer by reference, so the hook can replace or clear it at logout; the disconnect
// relay passes it by value.
void TKOLVEXEngineManager::ServerLogout(void*& UserData) {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerLogout);
  if (pair.callback != nullptr) pair.callback(pair.data, UserData);
}

void TKOLVEXEngineManager::ServerDisconnect(void* UserData, const std::string& LastConnectAddress) {
  if (!FIsServer) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerDisconnect);
  if (pair.callback != nullptr) pair.callback(pair.data, UserData, LastConnectAddress);
}

void TKOLVEXEngineManager::ServerProcedure(TKOLVEXSessionManager* SessionManager,
                                           const std::string& ProcedureName,
                                           TKOLVEXServerProcedureParams& Params) {
  Params.Output = TKOLVEXProcedureParams{};
  // A null session ends here because the guard below uses its session without a test. The outputs
  // have already been emptied, so the caller never reads old ones.
  if (!FIsServer || SessionManager == nullptr) return;
  auto pair = KOLVEX_SERVER_PAIR(ServerProcedure);
  if (pair.callback == nullptr) return;
  // Undone in a destructor, so the mark also goes when the hook raises.
  struct InsideEngine {
    TKOLVEXSessionManager* session;
    explicit InsideEngine(TKOLVEXSessionManager* S) : session(S) { session->SetInsideEngine(true); }
    ~InsideEngine() { session->SetInsideEngine(false); }
  } inside(SessionManager);
  pair.callback(pair.data, SessionManager, ProcedureName, Params);
}

#undef KOLVEX_SERVER_PAIR

// --- server log record ------------------------------------------------------------------

namespace {

// At most Width bytes of Text, never ending inside a UTF-8 sequence.
std::string CutText(const std::string& Text, size_t Width) {
  if (Text.size() <= Width) return Text;
  // Text is longer than Width here, so Text[Width] exists and is the first byte to be dropped.
  // While that byte is a continuation byte (10xxxxxx), the cut moves back. With Width 30 and a
  // two-byte character at 29 and 30, byte 30 is a continuation, byte 29 is not, and 29 bytes
  // remain.
  size_t end = Width;
  while (end > 0 && (uint8_t(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

void PutShortString(uint8_t* Dest, const std::string& Text, size_t Width) {
  const std::string cut = CutText(Text, Width);
  // The length takes one byte, so Width may be at most 255. The field occupies Width + 1 bytes,
  // and those behind the text are left as they are.
  Dest[0] = uint8_t(cut.size());
  std::memcpy(Dest + 1, cut.data(), cut.size());
}

std::string GetShortString(const uint8_t* Source, size_t Width) {
  // The length byte comes from outside and may exceed the field: a 200 in a field of 30 reads 30
  // bytes and does not run into the fields behind it.
  const size_t n = std::min<size_t>(Source[0], Width);
  return std::string(reinterpret_cast<const char*>(Source + 1), n);
}

template <class T>
void PutLE(uint8_t* Dest, T Value) {
  uint64_t v = 0;
  // Copies the bit pattern and does not convert, so a double keeps its exact bytes. T can be at
  // most 8 bytes wide.
  std::memcpy(&v, &Value, sizeof(T));
  // Lowest byte first: the uint16_t 258 (0x0102) is stored as 02 01. Writing byte by byte also
  // makes odd offsets such as 375 possible, with no alignment needed.
  for (size_t i = 0; i < sizeof(T); ++i) Dest[i] = uint8_t(v >> (8 * i));
}

template <class T>
T GetLE(const uint8_t* Source) {
  uint64_t v = 0;
  // Each byte is widened before the shift, since a shift by up to 56 bits would not fit an int.
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(Source[i]) << (8 * i);
  T value;
  std::memcpy(&value, &v, sizeof(T));
  return value;
}

}  // namespace

// The widths must equal those in Write and Read; a record cut here then keeps its texts unchanged
// through both.
void TKOLVEXLogRecord::CutTexts() {
  Text = CutText(Text, 255);
  ClientAddress = CutText(ClientAddress, 60);
  ClientUser = CutText(ClientUser, 30);
  ClientRequestName = CutText(ClientRequestName, 30);
}

void TKOLVEXLogRecord::Write(uint8_t* Dest) const {
  // PutShortString writes only the text itself, so without this the rest of each field would carry
  // old memory onto the wire.
  std::memset(Dest, 0, Size);
  PutLE(Dest + 0, DateTime);
  Dest[8] = Category;
  Dest[9] = EventType;
  // A text field takes its width plus the length byte, which fixes the next offset: 10 + 1 + 255 =
  // 266, 282 + 1 + 60 = 343, 344 + 1 + 30 = 375 and 377 + 1 + 30 = 408. The last field ends at 412
  // + 4 = 416, the record's Size. Changing a width moves everything behind it, here and in Read.
  PutShortString(Dest + 10, Text, 255);
  PutLE(Dest + 266, ServerVersion);
  PutLE(Dest + 274, ClientVersion);
  PutShortString(Dest + 282, ClientAddress, 60);
  Dest[343] = ClientEncrypted ? 1 : 0;
  PutShortString(Dest + 344, ClientUser, 30);
  PutLE(Dest + 375, ClientRequest);
  PutShortString(Dest + 377, ClientRequestName, 30);
  PutLE(Dest + 408, ClientThread);
  PutLE(Dest + 412, ClientSession);
}

// Source must hold Size bytes, as the offsets are read without a length to check against.
TKOLVEXLogRecord TKOLVEXLogRecord::Read(const uint8_t* Source) {
  TKOLVEXLogRecord r;
  r.DateTime = GetLE<double>(Source + 0);
  r.Category = Source[8];
  r.EventType = Source[9];
  r.Text = GetShortString(Source + 10, 255);
  r.ServerVersion = GetLE<int64_t>(Source + 266);
  r.ClientVersion = GetLE<int64_t>(Source + 274);
  r.ClientAddress = GetShortString(Source + 282, 60);
  r.ClientEncrypted = Source[343] != 0;
  r.ClientUser = GetShortString(Source + 344, 30);
  r.ClientRequest = GetLE<uint16_t>(Source + 375);
  r.ClientRequestName = GetShortString(Source + 377, 30);
  r.ClientThread = GetLE<int32_t>(Source + 408);
  r.ClientSession = GetLE<int32_t>(Source + 412);
  return r;
}

// --- dispatchers --------------------------------------------------------------------

void TKOLVEXEngineManager::Trigger(uint8_t TriggerType, TKOLVEXSessionManager* SessionManager,
                                   TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
                                   int32_t RecordNumber, uint8_t* RecordBuffer,
                                   uint8_t* OldRecordBuffer) {
  // Tests only the hook itself. Whether it has handlers at the moment is answered by
  // HasTriggerHook, which callers ask beforehand.
  if (FTriggerCallback == nullptr) return;
  InsideEngineScope inside(SessionManager);
  FTriggerCallback(FTriggerClientData, TriggerType, SessionManager, DatabaseManager, Cursor,
                   RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TKOLVEXEngineManager::Error(uint8_t ErrorType, TKOLVEXSessionManager* SessionManager,
                                 TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
                                 int32_t RecordNumber, uint8_t* RecordBuffer,
                                 const std::exception& E, uint8_t& Response) {
  // Response is then left as the caller set it, so the caller must give it a sensible value before
  // the call.
  if (FErrorCallback == nullptr) return;
  InsideEngineScope inside(SessionManager);
  FErrorCallback(FErrorClientData, ErrorType, SessionManager, DatabaseManager, Cursor, RecordNumber,
                 RecordBuffer, E, Response);
}

void TKOLVEXEngineManager::TransactionTrigger(uint8_t TriggerType,
                                              TKOLVEXSessionManager* SessionManager,
                                              TKOLVEXDatabaseManager* DatabaseManager,
                                              const std::vector<std::string>* Tables) {
  if (FTransactionTriggerCallback == nullptr) return;
  // The session may be null here, as in the other dispatchers; the hook still runs, just without a
  // mark.
  InsideEngineScope inside(SessionManager);
  FTransactionTriggerCallback(FTransactionTriggerClientData, TriggerType, SessionManager,
                              DatabaseManager, Tables);
}

void TKOLVEXEngineManager::SQLTrigger(TKOLVEXSessionManager* SessionManager,
                                      TKOLVEXDatabaseManager* DatabaseManager,
                                      uint8_t StatementType, const std::string& SQL,
                                      double ExecutionTime, int32_t RowsAffected) {
  if (FSQLTriggerCallback == nullptr) return;
  InsideEngineScope inside(SessionManager);
  FSQLTriggerCallback(FSQLTriggerClientData, SessionManager, DatabaseManager, StatementType, SQL,
                      ExecutionTime, RowsAffected);
}

// --- comparisons --------------------------------------------------------------------

int CompareLockOffsets(int64_t EntryOffset, int64_t Offset) { return CompareValues(EntryOffset, Offset); }

int CompareBufferNumbers(int32_t BufferNumber, int32_t Number) {
  return CompareValues(BufferNumber, Number);
}

int CompareRecordIDs(int32_t ID1, int32_t ID2) { return CompareValues(ID1, ID2); }

void TKOLVEXEngineManager::RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                                      const std::string& ErrorUserName,
                                      const std::string& ErrorDatabaseName,
                                      const std::string& ErrorTableName,
                                      const std::string& ErrorFieldName,
                                      const std::string& ErrorIndexName,
                                      const std::string& ErrorMessage,
                                      const std::string& ErrorProcedureName,
                                      const std::string& ErrorScheduledEventName,
                                      int32_t ErrorLine, int32_t ErrorColumn,
                                      int32_t ErrorSessionID) {
  // Gathers the separate texts into the context that the other overload takes, so both end in the
  // same RaiseEngineError.
  ErrorContext c;
  c.RemoteName = ErrorRemoteName;
  c.UserName = ErrorUserName;
  c.DatabaseName = ErrorDatabaseName;
  c.TableName = ErrorTableName;
  c.FieldName = ErrorFieldName;
  c.IndexName = ErrorIndexName;
  c.Message = ErrorMessage;
  c.ProcedureName = ErrorProcedureName;
  c.EventName = ErrorScheduledEventName;
  c.Line = ErrorLine;
  c.Column = ErrorColumn;
  c.SessionID = ErrorSessionID;
  // Must not return: the method is declared [[noreturn]], and coming back from it would be
  // undefined behaviour.
  RaiseEngineError(ErrorCode, c);
}

void TKOLVEXEngineManager::RaiseError(uint16_t ErrorCode, const ErrorContext& context) {
  RaiseEngineError(ErrorCode, context);
}

void TKOLVEXEngineManager::GetErrorString(uint16_t ErrorCode, char* Msg) const {
  std::string s = GetErrorString(ErrorCode);
  // The extra byte is the terminating zero: a message of 254 bytes fills the 255 that Msg must
  // offer.
  std::memcpy(Msg, s.c_str(), s.size() + 1);
}

}  // namespace kolvex
