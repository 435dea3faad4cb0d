// The process's one engine instance, which owns the engine manager and keeps the engine's
// settings while it is stopped. (The engine exception that applications see is the
// engine's own, engine/core/engine_error.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_types.h"
#include "engine/core/engine_error.h"
#include "engine/core/os/sync.h"
#include "platform/dataset/types.h"
#include "platform/dataset/variant.h"
#include "platform/rtl/exceptions.h"

namespace db {
class TStrings;
}

namespace kolvex {

class TKOLVEXEngineManager;
struct TKOLVEXLogRecord;
namespace comp {
class TKOLVEXSession;
class TKOLVEXDatabase;
class TKOLVEXRecord;
class TKOLVEXStringList;
class TKOLVEXFunctions;
class TKOLVEXParams;
}  // namespace comp

// The server's log record as the events see it: the engine's own record, field by field.
using TLogRecord = TKOLVEXLogRecord;

enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

// Settings are kept here and copied to the engine manager as they are set. A setter that
// would change a value while the engine is active raises "Cannot perform this operation
// when the engine is active"; setting the current value again changes nothing.
//
// The instance also keeps the list of session components, in creation order. Sessions
// register themselves; the instance owns only those it made itself (OpenSession, the
// default session), which it frees when it shuts down.
class TKOLVEXEngineInstance {
 public:
  using TNotifyEvent = std::function<void(TKOLVEXEngineInstance&)>;

  // An instance with an engine manager of its own.
  TKOLVEXEngineInstance();
  // An instance over the given engine manager (the process's instance takes the
  // process's manager).
  explicit TKOLVEXEngineInstance(std::unique_ptr<TKOLVEXEngineManager> Manager);
  ~TKOLVEXEngineInstance();
  TKOLVEXEngineInstance(const TKOLVEXEngineInstance&) = delete;
  TKOLVEXEngineInstance& operator=(const TKOLVEXEngineInstance&) = delete;

  // True between the engine manager's Initialize and Reset. Starting raises OnStartup,
  // then starts the engine with the lock-file name and server settings below. Stopping
  // first deactivates the sessions that components started, last to first, then resets
  // the engine and raises OnShutdown.
  bool GetActive();
  void SetActive(bool Value);
  // Stops the engine and frees the sessions the instance owns (the end of the process).
  void Shutdown();

  TNotifyEvent OnStartup, OnShutdown;

  // --- engine events ---------------------------------------------------------------------
  // The application's own cipher, compression and full-text filters. The engine calls
  // them only while they are set; clearing one brings the engine's built-in routine back.
  // Buffers handed out (OutData of the cipher aside) are allocated with std::malloc.
  using TCryptoInitEvent = std::function<void(TKOLVEXEngineInstance&, const void* Key,
                                              int32_t KeyLen, void*& OutData,
                                              int32_t& OutDataBytes)>;
  using TCryptoBlockEvent =
      std::function<void(TKOLVEXEngineInstance&, void* Data, void* BlockBuffer)>;
  using TCryptoResetEvent = std::function<void(TKOLVEXEngineInstance&, void* Data)>;
  using TCompressEvent =
      std::function<void(TKOLVEXEngineInstance&, const void* InBuffer, int32_t InBytes,
                         uint8_t Level, void*& OutBuffer, int32_t& OutBytes)>;
  using TDecompressEvent =
      std::function<void(TKOLVEXEngineInstance&, const void* InBuffer, int32_t InBytes,
                         void*& OutBuffer, int32_t& OutBytes)>;
  using TTextIndexFilterEvent =
      std::function<void(TKOLVEXEngineInstance&, const std::string& TableName,
                         const std::string& FieldName, std::string& TextToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TKOLVEXEngineInstance&, const std::string& TableName,
                         const std::string& FieldName, const std::string& TextIndexToken,
                         bool& Include)>;
  void SetOnCryptoInit(TCryptoInitEvent Value);
  void SetOnEncryptBlock(TCryptoBlockEvent Value);
  void SetOnDecryptBlock(TCryptoBlockEvent Value);
  void SetOnCryptoReset(TCryptoResetEvent Value);
  void SetOnCompress(TCompressEvent Value);
  void SetOnDecompress(TDecompressEvent Value);
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  const TCryptoInitEvent& GetOnCryptoInit() const { return FOnCryptoInit; }
  const TCryptoBlockEvent& GetOnEncryptBlock() const { return FOnEncryptBlock; }
  const TCryptoBlockEvent& GetOnDecryptBlock() const { return FOnDecryptBlock; }
  const TCryptoResetEvent& GetOnCryptoReset() const { return FOnCryptoReset; }
  const TCompressEvent& GetOnCompress() const { return FOnCompress; }
  const TDecompressEvent& GetOnDecompress() const { return FOnDecompress; }
  const TTextIndexFilterEvent& GetOnTextIndexFilter() const { return FOnTextIndexFilter; }
  const TTextIndexTokenFilterEvent& GetOnTextIndexTokenFilter() const {
    return FOnTextIndexTokenFilter;
  }

  // Record triggers and errors, transaction and SQL triggers. The session, database and
  // record stand for the engine's own objects; field assignments to the record go
  // straight into the buffer the engine writes. An ordinary exception from a trigger
  // fails the engine's operation with a trigger error (11314 record, 11315 transaction,
  // 11316 SQL); an engine error passes unchanged.
  using TTriggerEvent = std::function<void(TKOLVEXEngineInstance&, comp::TKOLVEXSession* TriggerSession,
                                           comp::TKOLVEXDatabase* TriggerDatabase,
                                           const std::string& TableName,
                                           comp::TKOLVEXRecord& CurrentRecord)>;
  using TErrorEvent = std::function<void(TKOLVEXEngineInstance&, comp::TKOLVEXSession* ErrorSession,
                                         comp::TKOLVEXDatabase* ErrorDatabase,
                                         const std::string& TableName,
                                         comp::TKOLVEXRecord& CurrentRecord,
                                         const std::exception& E, db::TDataAction& Action)>;
  using TStartTransactionTriggerEvent =
      std::function<void(TKOLVEXEngineInstance&, comp::TKOLVEXSession* TriggerSession,
                         comp::TKOLVEXDatabase* TriggerDatabase, db::TStrings* Tables)>;
  using TEndTransactionTriggerEvent =
      std::function<void(TKOLVEXEngineInstance&, comp::TKOLVEXSession* TriggerSession,
                         comp::TKOLVEXDatabase* TriggerDatabase)>;
  using TSQLTriggerEvent = std::function<void(
      TKOLVEXEngineInstance&, comp::TKOLVEXSession* TriggerSession,
      comp::TKOLVEXDatabase* TriggerDatabase, comp::TSQLStatementType StatementType,
      const std::string& SQL, double ExecutionTime, int32_t RowsAffected)>;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger,
      AfterUpdateTrigger, BeforeDeleteTrigger, AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  TStartTransactionTriggerEvent StartTransactionTrigger;
  TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;
  TSQLTriggerEvent SQLTrigger;

  // Events of a server engine; var arguments carry the handler's values to the server.
  using TServerLogEvent = std::function<void(TKOLVEXEngineInstance&, const TLogRecord& LogRecord)>;
  using TServerLogCountEvent = std::function<void(TKOLVEXEngineInstance&, int32_t& LogCount)>;
  using TServerLogRecordEvent =
      std::function<void(TKOLVEXEngineInstance&, int32_t Number, TLogRecord& LogRecord)>;
  using TServerConnectEvent = std::function<void(TKOLVEXEngineInstance&, bool IsEncrypted,
                                                 const std::string& ConnectAddress, void*& UserData)>;
  using TServerReconnectEvent = std::function<void(
      TKOLVEXEngineInstance&, bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>;
  using TServerLoginEvent =
      std::function<void(TKOLVEXEngineInstance&, const std::string& UserName, void* UserData)>;
  using TServerLogoutEvent = std::function<void(TKOLVEXEngineInstance&, void*& UserData)>;
  using TServerDisconnectEvent = std::function<void(TKOLVEXEngineInstance&, void* UserData,
                                                    const std::string& LastConnectAddress)>;
  using TServerScheduledEvent =
      std::function<void(TKOLVEXEngineInstance&, const std::string& EventName, bool& Completed)>;
  // A remote client called a server procedure: ServerSession's RemoteParams hold what the
  // client sent; what the handler leaves in them goes back. The handler may report
  // progress through ServerSession.SendProcedureProgress.
  using TServerProcedureEvent = std::function<void(
      TKOLVEXEngineInstance&, comp::TKOLVEXSession& ServerSession, const std::string& ProcedureName)>;
  TNotifyEvent OnServerStart, OnServerStop;
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;
  // --- custom functions ---------------------------------------------------------------
  // The declarations the engine takes over when it starts (changed only while it is
  // not active).
  comp::TKOLVEXFunctions& Functions() { return *FFunctions; }
  void SetFunctions(const comp::TKOLVEXFunctions& Value);
  // One call of a declared function in a filter or SQL expression: FunctionParams holds
  // the arguments, Result starts as Null (which gives NULL). The engine hears of calls
  // only while a handler is set.
  using TCustomFunctionEvent =
      std::function<void(TKOLVEXEngineInstance& Sender, const std::string& FunctionName,
                         comp::TKOLVEXParams& FunctionParams, db::Variant& Result)>;
  const TCustomFunctionEvent& GetOnCustomFunction() const { return FOnCustomFunction; }
  void SetOnCustomFunction(TCustomFunctionEvent Value);

  // --- session components (under the session lock) ------------------------------------
  // An empty name gives the default session; else the first session of that name
  // (case-insensitive), or null.
  comp::TKOLVEXSession* FindSession(const std::string& SessionName);
  // FindSession; "Session name '%s' is not valid" when there is none.
  comp::TKOLVEXSession* GetSession(const std::string& SessionName);
  // FindSession, else a new session of that name owned by the instance; then activated.
  comp::TKOLVEXSession* OpenSession(const std::string& SessionName);
  // Clears List and adds every session's name in registration order.
  void GetSessionNames(db::TStrings& List);
  void AddSession(comp::TKOLVEXSession* Session);
  void RemoveSession(comp::TKOLVEXSession* Session);
  int SessionCount();
  // The instance frees the session at Shutdown (unless it was freed before).
  void AdoptSession(comp::TKOLVEXSession* Session);
  // The lowest free number, now taken; a negative number is not freed.
  int AllocSessionNumber();
  void FreeSessionNumber(int Number);

  // --- full text --------------------------------------------------------------------------
  // Cuts WordBuffer into WordList (emptied first); each byte of the two texts is a member
  // of its character set.
  void BuildWordList(const std::string& TableName, const std::string& FieldName,
                     const std::string& WordBuffer, comp::TKOLVEXStringList& WordList,
                     const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // Adds the engine's default stop words to StopWordsList and returns the default sets as
  // texts of their member characters (codes 1..255 in order).
  void GetDefaultTextIndexParams(db::TStrings& StopWordsList, std::string& TextSpaceChars,
                                 std::string& TextIncludeChars);

  // --- locales; each refuses while the engine is inactive -----------------------------------
  bool IsValidLocale(int32_t LocaleID);
  bool IsValidLocaleConstant(const std::string& LocaleConstant);
  int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant);
  std::string ConvertIDToLocaleConstant(int32_t LocaleID);
  // Clears List and adds every locale's name, its id as the object.
  void GetLocaleNames(db::TStrings& List);

  TEngineType GetEngineType() const { return FEngineType; }
  void SetEngineType(TEngineType Value);
  const std::string& GetEngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& Value);
  // Read by datasets: whether a filtered dataset counts only the records that pass.
  bool GetFilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const std::string& GetLockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& Value);

  // Buffer limits; values below the minimum given become that minimum.
  int32_t GetMaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t Value);    // at least 8192
  int32_t GetMaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t Value);   // at least 16
  int32_t GetMaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t Value);   // at least 32768
  int32_t GetMaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t Value);  // at least 8
  int32_t GetMaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t Value);    // at least 8192
  int32_t GetMaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t Value);   // at least 32

  // File extensions; a value without a leading "." gets one. An empty value is refused
  // (the old one stays): "." alone would let two kinds of file share one name.
  const std::string& GetTableDataExtension() const { return FTableDataExtension; }
  void SetTableDataExtension(const std::string& Value);
  const std::string& GetTableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(const std::string& Value);
  const std::string& GetTableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(const std::string& Value);
  const std::string& GetTableDataBackupExtension() const { return FTableDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& Value);
  const std::string& GetTableIndexBackupExtension() const { return FTableIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& Value);
  const std::string& GetTableBlobBackupExtension() const { return FTableBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& Value);
  const std::string& GetTableDataUpgradeExtension() const { return FTableDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& Value);
  const std::string& GetTableIndexUpgradeExtension() const { return FTableIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& Value);
  const std::string& GetTableBlobUpgradeExtension() const { return FTableBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& Value);
  const std::string& GetTableDataTempExtension() const { return FTableDataTempExtension; }
  void SetTableDataTempExtension(const std::string& Value);
  const std::string& GetTableIndexTempExtension() const { return FTableIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& Value);
  const std::string& GetTableBlobTempExtension() const { return FTableBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& Value);

  bool GetCreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool Value);
  uint8_t GetTableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);  // above 100: ignored
  uint16_t GetTableReadLockTimeout() const { return FTableReadLockTimeout; }
  void SetTableReadLockTimeout(uint16_t Value);
  uint16_t GetTableWriteLockTimeout() const { return FTableWriteLockTimeout; }
  void SetTableWriteLockTimeout(uint16_t Value);
  uint16_t GetTableTransLockTimeout() const { return FTableTransLockTimeout; }
  void SetTableTransLockTimeout(uint16_t Value);
  uint16_t GetTableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t Value);  // 0: ignored

  // Server settings, handed to the engine when it starts.
  const std::string& GetServerName() const { return FServerName; }
  void SetServerName(const std::string& Value);
  const std::string& GetServerDescription() const { return FServerDescription; }
  void SetServerDescription(const std::string& Value);
  const std::string& GetServerMainAddress() const { return FServerMainAddress; }
  void SetServerMainAddress(const std::string& Value);
  int32_t GetServerMainPort() const { return FServerMainPort; }
  void SetServerMainPort(int32_t Value);
  int32_t GetServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(int32_t Value);
  const std::string& GetServerAdminAddress() const { return FServerAdminAddress; }
  void SetServerAdminAddress(const std::string& Value);
  int32_t GetServerAdminPort() const { return FServerAdminPort; }
  void SetServerAdminPort(int32_t Value);
  int32_t GetServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(int32_t Value);
  bool GetServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  const std::string& GetServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const std::string& Value);
  const std::string& GetServerConfigFileName() const { return FServerConfigFileName; }
  void SetServerConfigFileName(const std::string& Value);
  const std::string& GetServerConfigPassword() const { return FServerConfigPassword; }
  void SetServerConfigPassword(const std::string& Value);

  std::unique_ptr<TKOLVEXEngineManager> FHandle;

 private:
  // Raises the database error when the engine is active, or when it is not.
  void CheckInactive();
  void CheckActive();
  // Stores Value into Field unless equal; refuses while the engine is active.
  template <typename T>
  bool Change(T& Field, const T& Value);
  void SetExtension(std::string& Field, std::string& ManagerField, const std::string& Value);
  // The hooks that stay installed for the instance's life (engine_hooks.cpp).
  void InstallHooks();

  TCryptoInitEvent FOnCryptoInit;
  TCryptoBlockEvent FOnEncryptBlock, FOnDecryptBlock;
  TCryptoResetEvent FOnCryptoReset;
  TCompressEvent FOnCompress;
  TDecompressEvent FOnDecompress;
  TTextIndexFilterEvent FOnTextIndexFilter;
  TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;

  std::unique_ptr<comp::TKOLVEXFunctions> FFunctions;
  TCustomFunctionEvent FOnCustomFunction;

  TKOLVEXCriticalSection FSection;  // guards starting and stopping
  TKOLVEXCriticalSection FSessionSection;  // guards the three lists below
  std::vector<comp::TKOLVEXSession*> FSessions;
  std::vector<comp::TKOLVEXSession*> FOwnedSessions;
  std::vector<bool> FSessionNumbers;
  TEngineType FEngineType = etClient;
  std::string FEngineSignature;
  bool FFilterRecordCounts = true;
  std::string FLockFileName = "kolvex.lck";
  int32_t FMaxTableDataBufferSize = 32768, FMaxTableDataBufferCount = 8192;
  int32_t FMaxTableIndexBufferSize = 65536, FMaxTableIndexBufferCount = 8192;
  int32_t FMaxTableBlobBufferSize = 32768, FMaxTableBlobBufferCount = 8192;
  std::string FTableDataExtension = ".dat", FTableIndexExtension = ".idx",
              FTableBlobExtension = ".blb";
  std::string FTableDataBackupExtension = ".dbk", FTableIndexBackupExtension = ".ibk",
              FTableBlobBackupExtension = ".bbk";
  std::string FTableDataUpgradeExtension = ".dup", FTableIndexUpgradeExtension = ".iup",
              FTableBlobUpgradeExtension = ".bup";
  std::string FTableDataTempExtension = ".dat", FTableIndexTempExtension = ".idx",
              FTableBlobTempExtension = ".blb";
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 1;
  uint16_t FTableReadLockTimeout = 90, FTableWriteLockTimeout = 90, FTableTransLockTimeout = 90;
  uint16_t FTableMaxReadLockCount = 100;
  std::string FServerName = "DBSRVR";
  std::string FServerDescription = "KOLVEX Database Server";
  std::string FServerMainAddress;
  int32_t FServerMainPort = 12005, FServerMainThreadCacheSize = 10;
  std::string FServerAdminAddress;
  int32_t FServerAdminPort = 12006, FServerAdminThreadCacheSize = 1;
  bool FServerEncryptedOnly = false;
  std::string FServerEncryptionPassword = "quorbintask";
  std::string FServerConfigFileName = "dbsrvr.scf";
  std::string FServerConfigPassword = "quorbintask";
};

// The process's single engine instance, created on first use.
TKOLVEXEngineInstance* GetEngineInstance();

}  // namespace kolvex
