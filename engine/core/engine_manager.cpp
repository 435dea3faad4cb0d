// The engine manager: creation, start and stop of the process's engine, its sessions,
// its hooks and their dispatchers.
#include "engine/core/engine_manager.h"

#include <algorithm>
#include <mutex>

#include "engine/components/engine_instance.h"
#include "engine/core/random.h"
#include "engine/core/session_manager.h"

namespace kolvex {
namespace {

// Marks a session as inside the engine for the life of the object and takes the mark
// away again afterwards unless it was already set when the object was made.
class InsideEngineScope {
 public:
  // A null session is allowed and makes the scope do nothing. The earlier state is read before the
  // mark is set, so scopes can nest: when a callback for a session leads to another dispatch for
  // it, the inner scope finds the mark set and leaves it, and only the outer one clears it.
  explicit InsideEngineScope(TKOLVEXSessionManager* session)
      : session_(session), wasInside_(session != nullptr && session->GetInsideEngine()) {
    if (session_ != nullptr) session_->SetInsideEngine(true);
  }
  // Runs when a callback throws too, so an exception passing through a dispatcher does not leave
  // the session marked.
  ~InsideEngineScope() {
    if (session_ != nullptr && !wasInside_) session_->SetInsideEngine(false);
  }
  InsideEngineScope(const InsideEngineScope&) = delete;
  InsideEngineScope& operator=(const InsideEngineScope&) = delete;

 private:
  // Not owned. The destructor calls the session again, so a callback must not close the session it
  // was called for.
  TKOLVEXSessionManager* session_;
  bool wasInside_;
};

// Compares instead of subtracting: the difference of two int64_t offsets may not fit an int, and
// INT32_MIN - 1 overflows. For (3, 5) the result is -1, for (5, 5) it is 0 and for (5, 3) it is 1.
template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

TKOLVEXEngineManager* GetEngineManager() { return GetEngineInstance()->FHandle.get(); }

TKOLVEXEngineManager::TKOLVEXEngineManager() {
  // The process's hook sets and file registry are made before the engine manager, so
  // that they are destroyed after it: stopping the engine at exit still reaches them.
  GetCryptoHooks();
  GetFileRegistry();
  SetSignature(KOLVEX_ENGINE_SIGNATURE);
}

TKOLVEXEngineManager::~TKOLVEXEngineManager() { Reset(); }

// --- lifetime ------------------------------------------------------------------------

void TKOLVEXEngineManager::Initialize(
    const std::string& LockFile, const std::string& ServerName, const std::string& ServerDescription,
    const std::string& ServerMainAddress, int32_t ServerMainPort, int32_t ServerMainThreadCacheSize,
    const std::string& ServerAdminAddress, int32_t ServerAdminPort,
    int32_t ServerAdminThreadCacheSize, bool ServerEncryptedOnly,
    const std::string& ServerEncryptionPassword, const std::string& ServerConfigFileName,
    const std::string& ServerConfigPassword) {
  // A second call on a running engine returns at once and ignores its arguments; new settings need
  // a Reset first.
  if (FInitialized) return;
  try {
    if (FParts.PopulateLocales != nullptr) FParts.PopulateLocales(*this);
    Randomize();
    FLockFileName = LockFile;

    // Lock positions count down from INT64_MAX, far above the largest file size set here. The
    // ranges have to be assigned before the positions derived from them.
    FMaximumFileSize = 128000000000;
    FMaximumNumRecords = 1000000000;
    FFileLockByte = INT64_MAX;
    FRecordLockByte = INT64_MAX;
    FFileLockRange = 65535;
    FTransLockRange = 4096;
    FReadLockRange = 65535;
    FWriteLockRange = 65535;
    FTransWriteLockRange = 4096 * FWriteLockRange;
    FRecordLockRange = FMaximumNumRecords;
    // One file-lock range below the file-lock base, at INT64_MAX - 65535. The base shared by the
    // next three regions is another 4096 lower, at INT64_MAX - 69631.
    FTransLockByte = FFileLockByte - FFileLockRange;
    // Read, write and transaction-write regions share one base and are told apart by
    // the offsets the lock managers lock below it.
    FReadLockByte = FTransLockByte - FTransLockRange;
    FWriteLockByte = FTransLockByte - FTransLockRange;
    FTransWriteLockByte = FTransLockByte - FTransLockRange;
    // Record and semaphore positions are a second series that starts again at INT64_MAX, so their
    // numbers overlap those of the file and transaction series. This one is INT64_MAX -
    // 1000000000, and a higher record limit moves it further down.
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;

    LoadFunctionDefinitions();

    // Needs the server flag, no server yet and a registered factory. Without the factory the start
    // still succeeds and FServer stays null.
    if (FIsServer && FServer == nullptr && FParts.CreateServer != nullptr) {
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
      FServer = FParts.CreateServer(*this, s);
    }
  } catch (...) {
    // Half a start would leave locales and functions behind for the next Initialize to
    // add to; stop cleanly instead.
    Reset();
    throw;
  }
  FInitialized = true;
}

// Undoes Initialize and can be repeated. Registered hooks and their client data stay, so a later
// Initialize asks the same custom-function callback again.
void TKOLVEXEngineManager::Reset() {
  if (FServer != nullptr) {
    TKOLVEXServerManager* server = FServer;
    FServer = nullptr;
    if (FParts.FreeServer != nullptr) FParts.FreeServer(server);
  }

  {
    // Held through the whole loop, so StartSession and CloseSession on other threads wait until
    // the list is empty.
    std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
    while (!FSessionManagerList.empty()) {
      TKOLVEXSessionManager* session = FSessionManagerList.back();
      FSessionManagerList.pop_back();
      delete session;
    }
  }

  FreeFunctionDefinitions();

  // Disk files first, then in-memory files, each list under its write lock.
  GetFileRegistry()->Reset();

  while (!FLocaleList.empty()) {
    TKOLVEXLocale* locale = FLocaleList.back();
    FLocaleList.pop_back();
    if (FParts.FreeLocale != nullptr) FParts.FreeLocale(locale);
  }

  FInitialized = false;
}

// --- settings and versions -------------------------------------------------------------

void TKOLVEXEngineManager::SetSignature(const std::string& Value) {
  FSignature = Value;
  FSignatureDigest = MD5String(FSignature);
}

// Valid bytes are 0 to 6, one for each entry of kVersions in VersionToStr; a new version needs
// both the limit and the table changed.
bool TKOLVEXEngineManager::ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }

// The byte is an index into the table: 4 gives "2.00" and 6 gives "4.00". For 7 the check fails
// before the table is read and the result is empty.
std::string TKOLVEXEngineManager::VersionToStr(uint8_t VersionByte) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return ValidVersion(VersionByte) ? kVersions[VersionByte] : "";
}

// --- sessions -----------------------------------------------------------------------

void TKOLVEXEngineManager::StartSession(TKOLVEXSessionManager*& Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
  // The manager owns the session, which ends through CloseSession or Reset; the caller must not
  // delete it.
  auto* session = new TKOLVEXSessionManager(this);
  try {
    FSessionManagerList.push_back(session);
  } catch (...) {
    // When push_back fails for want of memory the session is in no list, so nothing else would
    // free it. Value keeps what it held before the call.
    delete session;
    throw;
  }
  Value = session;
}

// Deletes only what the list holds. The search compares addresses without touching the object, so
// null or a pointer that is not in the list does nothing.
void TKOLVEXEngineManager::CloseSession(TKOLVEXSessionManager* Value) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FSessionManagerSection);
  auto it = std::find(FSessionManagerList.begin(), FSessionManagerList.end(), Value);
  if (it == FSessionManagerList.end()) return;
  FSessionManagerList.erase(it);
  delete Value;
}

// --- custom functions ---------------------------------------------------------------

void TKOLVEXEngineManager::LoadFunctionDefinitions() {
  if (FGetCustomFunctionsCallback == nullptr) return;
  // The callback gets the slot array and its size, and the number of functions is kept in
  // FFunctionCount. Initialize asks once per start, so the hook has to be set before it.
  FGetCustomFunctionsCallback(FGetCustomFunctionsClientData, FFunctionCount,
                              FFunctionDefinitions.data(), MAX_FUNCTIONS);
  // A count beyond the room given would send later lookups past the slots.
  if (FFunctionCount > MAX_FUNCTIONS) FFunctionCount = MAX_FUNCTIONS;
}

// Walks all slots and not only the first FFunctionCount, so definitions are released even when the
// callback failed before giving a count. Clearing each slot keeps a second Reset from freeing it
// again.
void TKOLVEXEngineManager::FreeFunctionDefinitions() {
  for (auto& definition : FFunctionDefinitions) {
    if (definition != nullptr && FParts.FreeFunctionDefinition != nullptr)
      FParts.FreeFunctionDefinition(definition);
    definition = nullptr;
  }
  FFunctionCount = 0;
}

// --- hook setters -------------------------------------------------------------------

#define KOLVEX_HOOK_SETTER(Name, Type)                                             \
  void TKOLVEXEngineManager::Set##Name##Callback(void* ClientData, Type Callback) { \
    F##Name##ClientData = ClientData;                                               \
    F##Name##Callback = Callback;                                                   \
  }

// Each line makes one setter: the name Trigger gives SetTriggerCallback, which fills
// FTriggerClientData and FTriggerCallback, so the class must declare all three under these names.
// Setting a null callback switches a hook off, since the dispatchers below and
// LoadFunctionDefinitions test for null before they call.
KOLVEX_HOOK_SETTER(TextIndexFilter, pKOLVEXTextIndexFilterCallback)
KOLVEX_HOOK_SETTER(TextIndexTokenFilter, pKOLVEXTextIndexTokenFilterCallback)
KOLVEX_HOOK_SETTER(CustomFunction, pKOLVEXCustomFunctionCallback)
KOLVEX_HOOK_SETTER(GetCustomFunctions, pKOLVEXGetFunctionsCallback)
KOLVEX_HOOK_SETTER(Trigger, pKOLVEXTriggerCallback)
KOLVEX_HOOK_SETTER(Error, pKOLVEXErrorCallback)
KOLVEX_HOOK_SETTER(TransactionTrigger, pKOLVEXTransactionTriggerCallback)
KOLVEX_HOOK_SETTER(SQLTrigger, pKOLVEXSQLTriggerCallback)
KOLVEX_HOOK_SETTER(ServerStart, pKOLVEXServerNotifyCallback)
KOLVEX_HOOK_SETTER(ServerStop, pKOLVEXServerNotifyCallback)
KOLVEX_HOOK_SETTER(ServerLogEvent, pKOLVEXServerLogEventCallback)
KOLVEX_HOOK_SETTER(ServerLogCount, pKOLVEXServerLogCountCallback)
KOLVEX_HOOK_SETTER(ServerLogRecord, pKOLVEXServerLogRecordCallback)
KOLVEX_HOOK_SETTER(ServerConnect, pKOLVEXServerConnectCallback)
KOLVEX_HOOK_SETTER(ServerReconnect, pKOLVEXServerReconnectCallback)
KOLVEX_HOOK_SETTER(ServerLogin, pKOLVEXServerLoginCallback)
KOLVEX_HOOK_SETTER(ServerLogout, pKOLVEXServerLogoutCallback)
KOLVEX_HOOK_SETTER(ServerDisconnect, pKOLVEXServerDisconnectCallback)
KOLVEX_HOOK_SETTER(ServerScheduledEvent, pKOLVEXServerScheduledEventCallback)
KOLVEX_HOOK_SETTER(ServerProcedure, pKOLVEXServerProcedureCallback)

#undef KOLVEX_HOOK_SETTER

// --- dispatchers --------------------------------------------------------------------

void TKOLVEXEngineManager::Trigger(uint8_t TriggerType, TKOLVEXSessionManager* SessionManager,
                                   TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
                                   int32_t RecordNumber, uint8_t* RecordBuffer,
                                   uint8_t* OldRecordBuffer) {
  // With no hook set, the session's mark is not touched. The record buffers are handed over as
  // writable pointers, so what the callback writes into them reaches the caller.
  if (FTriggerCallback == nullptr) return;
  InsideEngineScope inside(SessionManager);
  FTriggerCallback(FTriggerClientData, TriggerType, SessionManager, DatabaseManager, Cursor,
                   RecordNumber, RecordBuffer, OldRecordBuffer);
}

// Response carries the callback's answer. With no callback it keeps the value it came in with, so
// the caller must put its default there first.
void TKOLVEXEngineManager::Error(uint8_t ErrorType, TKOLVEXSessionManager* SessionManager,
                                 TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
                                 int32_t RecordNumber, uint8_t* RecordBuffer,
                                 const std::exception& E, uint8_t& Response) {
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

// Negative when ID1 is the smaller. The IDs compare as signed numbers, so -1 comes before 0.
int CompareRecordIDs(int32_t ID1, int32_t ID2) { return CompareValues(ID1, ID2); }

}  // namespace kolvex
