// The engine's hooks into the component layer: each turns the engine's arguments into
// component values and objects and raises the matching event of the engine instance.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/params.h"
#include "engine/components/procedure_params.h"
#include "engine/components/record_dataset.h"
#include "engine/components/session.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/strings.h"

namespace kolvex {

namespace {

// The void pointer must come from a TKOLVEXEngineInstance pointer, since the cast is unchecked;
// InstallHooks and the on-demand setters below register `this` for exactly that reason.
TKOLVEXEngineInstance& Instance(void* ClientData) {
  return *static_cast<TKOLVEXEngineInstance*>(ClientData);
}

// The component faces of an engine session and database, kept by the engine object and
// freed with it. A database face is owned by its session face; the engine frees its
// databases before the session, so the database face always goes first.
class TSessionProxy : public TKOLVEXCallbackObject {
 public:
  // The component session is made first and then bound to the engine's manager, so a face handed
  // to a handler already stands on the session that raised the event.
  explicit TSessionProxy(TKOLVEXSessionManager* Manager)
      : Session(std::make_unique<comp::TKOLVEXSession>()) {
    Session->AttachEngineSession(Manager);
  }
  std::unique_ptr<comp::TKOLVEXSession> Session;
};

class TDatabaseProxy : public TKOLVEXCallbackObject {
 public:
  // The face is created with the session face as its owner and kept by raw pointer, because its
  // lifetime is shared between that owner and this proxy.
  TDatabaseProxy(comp::TKOLVEXSession* Owner, TKOLVEXDatabaseManager* Manager)
      : Database(new comp::TKOLVEXDatabase(Owner)) {
    Database->AttachEngineDatabase(Manager);
  }
  // Must run while the session face still exists. The session face owns the database face too, so
  // with the session freed first this would delete the same object a second time.
  ~TDatabaseProxy() override { delete Database; }
  // A copy would hold the same raw pointer and delete the database face twice.
  TDatabaseProxy(const TDatabaseProxy&) = delete;
  TDatabaseProxy& operator=(const TDatabaseProxy&) = delete;
  comp::TKOLVEXDatabase* Database;
};

// Both pointers are null when the engine gave no session, and only Database is null when it gave
// no database; handlers get them as they are.
struct TProxies {
  comp::TKOLVEXSession* Session = nullptr;
  comp::TKOLVEXDatabase* Database = nullptr;
};

// Creates the faces at the first hook that needs them and returns the same ones afterwards, so a
// handler meets one session object for the life of an engine session. The casts below are
// unchecked: the two callback slots may hold nothing but the proxies made here.
TProxies TakeProxies(TKOLVEXSessionManager* SessionManager, TKOLVEXDatabaseManager* DatabaseManager) {
  TProxies proxies;
  // Without a session there is no database face either, even if DatabaseManager is set, because a
  // database face needs a session face as its owner.
  if (SessionManager == nullptr) return proxies;
  if (SessionManager->CallbackSessionObject() == nullptr)
    SessionManager->SetCallbackSessionObject(std::make_unique<TSessionProxy>(SessionManager));
  proxies.Session = static_cast<TSessionProxy*>(SessionManager->CallbackSessionObject())->Session.get();
  if (DatabaseManager == nullptr) return proxies;
  // Made once per engine database and owned by the session face of that first call; later calls
  // return it without looking at the owner again.
  if (DatabaseManager->FCallbackDatabaseObject == nullptr)
    DatabaseManager->FCallbackDatabaseObject =
        std::make_unique<TDatabaseProxy>(proxies.Session, DatabaseManager);
  proxies.Database = static_cast<TDatabaseProxy*>(DatabaseManager->FCallbackDatabaseObject.get())->Database;
  return proxies;
}

// The cursor's trigger record, which remembers the buffer it was put in edit state over.
// An edit state is carried only from one hook to the next of the same write (a before
// trigger to the error event and the retry); one left over from an earlier write, over
// another buffer, is ended before the record is attached again.
class THookRecord : public comp::TKOLVEXRecord {
 public:
  // Only compared as an address, never read through. It keeps its value after EndEdit, so it means
  // something only together with IsEditing.
  uint8_t* EditBuffer = nullptr;

  // Tells whether an edit begun by an earlier hook of this same write is still open. If a before
  // trigger edited over buffer A and the next write comes with buffer B, the old edit is ended and
  // the result is false, so the caller attaches anew; with A again the result is true and the edit
  // carries on.
  bool IsEditingOver(uint8_t* RecordBuffer) {
    if (IsEditing() && EditBuffer != RecordBuffer) EndEdit();
    return IsEditing();
  }
  // Callers ask IsEditingOver first, so the record is never attached here while an older edit is
  // open. The edit begins after Attach so that it applies to the new buffers, and the buffer is
  // noted last for the next hook's comparison.
  void AttachForEdit(TKOLVEXCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                     uint8_t* OldRecordBuffer) {
    Attach(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
    BeginEdit();
    EditBuffer = RecordBuffer;
  }
};

// One record is kept per cursor rather than made per call, which is what lets an edit state pass
// from a before trigger to the error event and the after trigger. The cast requires that nothing
// but a THookRecord is ever put into the cursor's slot.
THookRecord& TakeRecord(TKOLVEXCursor* Cursor) {
  if (Cursor->CallbackRecordObject() == nullptr)
    Cursor->CallbackRecordObject() = std::make_unique<THookRecord>();
  return static_cast<THookRecord&>(*Cursor->CallbackRecordObject());
}

// A handler's ordinary exception becomes the engine error Code with its message; an
// engine error, and anything that is not an exception, goes on unchanged. Must be
// called inside a catch block.
[[noreturn]] void RaiseHandlerFailure(uint16_t Code, const std::string& TableName,
                                      const std::string& DatabaseName) {
  try {
    // Throws the exception now being handled again, so that the clauses below can sort it by type.
    // With no exception in flight this ends the program through std::terminate.
    throw;
  } catch (const EKOLVEXEngineError&) {
    // Clauses are tried in order, so an engine error is taken here before the general clause could
    // wrap it; a handler that raises KOLVEX_KEYVIOL is thus reported with that code and not with
    // Code.
    throw;
  } catch (const std::exception& e) {
    // Callers fill in one of the two names and leave the other empty: the record triggers give the
    // table, the transaction and SQL triggers the database.
    ErrorContext context;
    context.TableName = TableName;
    context.DatabaseName = DatabaseName;
    context.Message = e.what();
    // RaiseError has to throw, because this function is declared noreturn and coming back from
    // here would be undefined behaviour.
    GetEngineManager()->RaiseError(Code, context);
  }
}

// --- record triggers and errors -----------------------------------------------------------

void TriggerHook(void* ClientData, uint8_t TriggerType, TKOLVEXSessionManager* SessionManager,
                 TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor,
                 int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  // The order follows TriggerType: 0 and 1 are before and after insert, 2 and 3 update, 4 and 5
  // delete. An even type is therefore a before trigger, and its after trigger stands one place
  // further on.
  const TKOLVEXEngineInstance::TTriggerEvent* events[6] = {
      &instance.BeforeInsertTrigger, &instance.AfterInsertTrigger, &instance.BeforeUpdateTrigger,
      &instance.AfterUpdateTrigger,  &instance.BeforeDeleteTrigger, &instance.AfterDeleteTrigger};
  // All six events are looked at, not just the one for TriggerType. A before call without its own
  // handler still has to copy BLOBs for the after handler, and an after call without one still has
  // to end the edit its before trigger left open.
  bool any = false;
  for (const auto* event : events) any = any || static_cast<bool>(*event);
  // A type above 5 would index past the end of the table, and without a cursor there is no record
  // to show.
  if (!any || TriggerType > 5 || Cursor == nullptr) return;
  // Taken outside the try block because the catch clause needs the name for the error.
  const std::string tableName = Cursor->TableName();
  try {
    const TProxies proxies = TakeProxies(SessionManager, DatabaseManager);
    THookRecord& record = TakeRecord(Cursor);
    const TKOLVEXEngineInstance::TTriggerEvent& event = *events[TriggerType];
    const bool before = TriggerType % 2 == 0;
    // The handlers of an update or delete may still read the old BLOB values, which the
    // engine is about to replace or free.
    if ((TriggerType == 2 || TriggerType == 4) && (event || *events[TriggerType + 1]) &&
        Cursor->BlobFieldCount() > 0)
      Cursor->Blobs().CreateBlobCopies(OldRecordBuffer, true);
    if (before) {
      if (!event) return;
      // On a retry the record may still be in edit state over this buffer, holding what the error
      // handler corrected; attaching again is then skipped and the handler goes on with that edit.
      if (!record.IsEditingOver(RecordBuffer))
        record.AttachForEdit(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer);
      try {
        event(instance, proxies.Session, proxies.Database, tableName, record);
      } catch (...) {
        // A failed trigger ends the write, so its edit must not be left for the next one. The
        // state is tested first because the handler may have ended the edit itself.
        if (record.IsEditing()) record.EndEdit();
        // Goes to the outer catch, which turns an ordinary exception into KOLVEX_TRIGGERERROR with
        // the table name.
        throw;
      }
      // The record stays in edit state: its changes are in the buffer the engine writes.
      return;
    }
    // Closes the edit that the before trigger or a retry left open, and does so before the handler
    // test so that it also happens when no after handler is set.
    if (record.IsEditing()) record.EndEdit();
    if (!event) return;
    // Attached without BeginEdit: the row is already written, and the handler finds the record
    // outside edit state.
    record.Attach(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, true);
    event(instance, proxies.Session, proxies.Database, tableName, record);
  } catch (...) {
    RaiseHandlerFailure(KOLVEX_TRIGGERERROR, tableName, "");
  }
}

// The record triggers stand installed for the handlers a program may set at any time;
// with none set the engine takes them for absent.
bool TriggerWanted(void* ClientData) {
  // Must name the same six events as the table in TriggerHook. A handler missing from this test
  // would not be called while it is the only one set, since the engine would take the triggers for
  // absent.
  const TKOLVEXEngineInstance& instance = Instance(ClientData);
  return instance.BeforeInsertTrigger || instance.AfterInsertTrigger || instance.BeforeUpdateTrigger ||
         instance.AfterUpdateTrigger || instance.BeforeDeleteTrigger || instance.AfterDeleteTrigger;
}

void ErrorHook(void* ClientData, uint8_t ErrorType, TKOLVEXSessionManager* SessionManager,
               TKOLVEXDatabaseManager* DatabaseManager, TKOLVEXCursor* Cursor, int32_t RecordNumber,
               uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  // Failing is the default answer, and it is stored in Response before the early return, so a call
  // that no handler answers still leaves a defined value for the engine.
  db::TDataAction action = db::daFail;
  Response = static_cast<uint8_t>(action);
  if (Cursor == nullptr || (!instance.OnInsertError && !instance.OnUpdateError && !instance.OnDeleteError))
    return;
  const TProxies proxies = TakeProxies(SessionManager, DatabaseManager);
  THookRecord& record = TakeRecord(Cursor);
  // Types 0, 1 and 3 have an event. Any other, such as 2, gives null: no handler runs, the answer
  // stays daFail, and an open edit is still ended at the bottom.
  const TKOLVEXEngineInstance::TErrorEvent* event =
      ErrorType == 0 ? &instance.OnInsertError
      : ErrorType == 1 ? &instance.OnUpdateError
      : ErrorType == 3 ? &instance.OnDeleteError
                       : nullptr;
  // If a before trigger left the record in edit state over this buffer, its changes are kept for
  // the handler. Otherwise the record is attached with RecordBuffer as both the current and the
  // old buffer, because this hook is given no old one.
  if (event != nullptr && *event) {
    if (!record.IsEditingOver(RecordBuffer))
      record.AttachForEdit(Cursor, RecordNumber, RecordBuffer, RecordBuffer);
    (*event)(instance, proxies.Session, proxies.Database, Cursor->TableName(), record, E, action);
  }
  // The handler changes only the local action, which is narrowed to the engine's byte here once
  // the handler has returned.
  Response = static_cast<uint8_t>(action);
  // With a retry the record stays in edit state: the engine tries again with the
  // handler's corrections in the buffer.
  if (action != db::daRetry && record.IsEditing()) record.EndEdit();
}

// --- transactions and SQL -------------------------------------------------------------------

void TransactionTriggerHook(void* ClientData, uint8_t TriggerType,
                            TKOLVEXSessionManager* SessionManager,
                            TKOLVEXDatabaseManager* DatabaseManager,
                            const std::vector<std::string>* Tables) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  // Leaves before any session or database face is made when no transaction handler is set.
  if (!instance.StartTransactionTrigger && !instance.CommitTrigger && !instance.RollbackTrigger)
    return;
  // Read outside the try block so that the catch clause can name the database; it stays empty when
  // the engine gave none.
  const std::string databaseName = DatabaseManager != nullptr ? DatabaseManager->FName : "";
  try {
    const TProxies proxies = TakeProxies(SessionManager, DatabaseManager);
    // Type 0 is start, 1 commit and 2 rollback; other values raise no event.
    switch (TriggerType) {
      case 0:
        if (instance.StartTransactionTrigger) {
          // Without a table list the handler gets null rather than an empty list, so it can tell
          // the two apart. The list belongs to this block and is freed when the handler returns,
          // so a handler must not keep the pointer.
          std::unique_ptr<db::TStringList> list;
          if (Tables != nullptr) {
            list = std::make_unique<db::TStringList>();
            for (const std::string& table : *Tables) list->Add(table);
          }
          instance.StartTransactionTrigger(instance, proxies.Session, proxies.Database, list.get());
        }
        break;
      case 1:
        if (instance.CommitTrigger) instance.CommitTrigger(instance, proxies.Session, proxies.Database);
        break;
      case 2:
        if (instance.RollbackTrigger) instance.RollbackTrigger(instance, proxies.Session, proxies.Database);
        break;
      default:
        break;
    }
  } catch (...) {
    // An ordinary exception from any of the three handlers reaches the engine as error 11315 with
    // the database name.
    RaiseHandlerFailure(11315, "", databaseName);
  }
}

void SQLTriggerHook(void* ClientData, TKOLVEXSessionManager* SessionManager,
                    TKOLVEXDatabaseManager* DatabaseManager, uint8_t StatementType,
                    const std::string& SQL, double ExecutionTime, int32_t RowsAffected) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (!instance.SQLTrigger) return;
  const std::string databaseName = DatabaseManager != nullptr ? DatabaseManager->FName : "";
  try {
    const TProxies proxies = TakeProxies(SessionManager, DatabaseManager);
    // The engine's statement number is translated to the component's TSQLStatementType first;
    // number 16, for example, arrives as stCreateIndex. A failure in the translation is caught
    // like one in the handler and becomes 11316.
    instance.SQLTrigger(instance, proxies.Session, proxies.Database,
                        comp::ConvertStatementType(StatementType), SQL, ExecutionTime, RowsAffected);
  } catch (...) {
    RaiseHandlerFailure(11316, "", databaseName);
  }
}

// --- cipher, compression and full-text filters (installed while set) --------------------------

void CryptoInitHook(void* ClientData, const void* Key, int32_t KeyLen, void*& OutData,
                    int32_t& OutDataBytes) {
  // This hook and the seven after it call their event without testing it. They rely on the setters
  // at the end of the file, which install a hook only while its event is set.
  Instance(ClientData).GetOnCryptoInit()(Instance(ClientData), Key, KeyLen, OutData, OutDataBytes);
}
void EncryptBlockHook(void* ClientData, void* Data, void* BlockBuffer) {
  Instance(ClientData).GetOnEncryptBlock()(Instance(ClientData), Data, BlockBuffer);
}
void DecryptBlockHook(void* ClientData, void* Data, void* BlockBuffer) {
  Instance(ClientData).GetOnDecryptBlock()(Instance(ClientData), Data, BlockBuffer);
}
void CryptoResetHook(void* ClientData, void* Data) {
  Instance(ClientData).GetOnCryptoReset()(Instance(ClientData), Data);
}
void CompressHook(void* ClientData, const void* InBuffer, int32_t InBytes, uint8_t Level,
                  void*& OutBuffer, int32_t& OutBytes) {
  // The event returns nothing, so the result travels back only through OutBuffer and OutBytes, and
  // a handler reports failure by throwing. The exception passes through here unconverted.
  Instance(ClientData).GetOnCompress()(Instance(ClientData), InBuffer, InBytes, Level, OutBuffer,
                                       OutBytes);
}
// No compression level is passed here, so a handler whose format depends on the level has to
// record it in the data itself.
void DecompressHook(void* ClientData, const void* InBuffer, int32_t InBytes, void*& OutBuffer,
                    int32_t& OutBytes) {
  Instance(ClientData).GetOnDecompress()(Instance(ClientData), InBuffer, InBytes, OutBuffer, OutBytes);
}
// TextToIndex is both input and output: what the handler leaves in the string is what the engine
// gets back.
void TextIndexFilterHook(void* ClientData, const std::string& TableName,
                         const std::string& FieldName, std::string& TextToIndex) {
  Instance(ClientData).GetOnTextIndexFilter()(Instance(ClientData), TableName, FieldName, TextToIndex);
}
// The token itself is read-only; the handler can only decide through Include, which keeps the
// engine's value if it is not written.
void TextIndexTokenFilterHook(void* ClientData, const std::string& TableName,
                              const std::string& FieldName, const std::string& TextIndexToken,
                              bool& Include) {
  Instance(ClientData).GetOnTextIndexTokenFilter()(Instance(ClientData), TableName, FieldName,
                                                   TextIndexToken, Include);
}

// --- server events ----------------------------------------------------------------------------

void ServerStartHook(void* ClientData) {
  // The server hooks stay installed and test their event at each call, so handlers may be set or
  // cleared without installing anything again.
  if (Instance(ClientData).OnServerStart) Instance(ClientData).OnServerStart(Instance(ClientData));
}
void ServerStopHook(void* ClientData) {
  if (Instance(ClientData).OnServerStop) Instance(ClientData).OnServerStop(Instance(ClientData));
}
void ServerLogEventHook(void* ClientData, const TKOLVEXLogRecord& LogRecord) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (!instance.OnServerLogEvent) return;
  const TLogRecord copy = LogRecord;  // the handler keeps nothing of the server's
  instance.OnServerLogEvent(instance, copy);
}
// With no handler LogCount keeps the value the engine passed in; the same holds for the other
// by-reference arguments of the server hooks.
void ServerLogCountHook(void* ClientData, int32_t& LogCount) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerLogCount) instance.OnServerLogCount(instance, LogCount);
}
// Here the engine's own record is passed on without a copy, since filling it in is the handler's
// task.
void ServerLogRecordHook(void* ClientData, int32_t Number, TKOLVEXLogRecord& LogRecord) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerLogRecord) instance.OnServerLogRecord(instance, Number, LogRecord);
}
// UserData is a reference, so the handler can store its own pointer here. Of the other server
// hooks only logout can replace it; reconnect, login and disconnect receive the plain value.
void ServerConnectHook(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                       void*& UserData) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerConnect) instance.OnServerConnect(instance, IsEncrypted, ConnectAddress, UserData);
}
void ServerReconnectHook(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                         void* UserData) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerReconnect)
    instance.OnServerReconnect(instance, IsEncrypted, ConnectAddress, UserData);
}
void ServerLoginHook(void* ClientData, const std::string& UserName, void* UserData) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerLogin) instance.OnServerLogin(instance, UserName, UserData);
}
void ServerLogoutHook(void* ClientData, void*& UserData) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerLogout) instance.OnServerLogout(instance, UserData);
}
void ServerDisconnectHook(void* ClientData, void* UserData, const std::string& LastConnectAddress) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerDisconnect) instance.OnServerDisconnect(instance, UserData, LastConnectAddress);
}
void ServerScheduledEventHook(void* ClientData, const std::string& EventName, bool& Completed) {
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (instance.OnServerScheduledEvent) instance.OnServerScheduledEvent(instance, EventName, Completed);
}

void ServerProcedureHook(void* ClientData, TKOLVEXSessionManager* SessionManager,
                         const std::string& ProcedureName, TKOLVEXServerProcedureParams& Params) {
  // Cleared before anything can fail, so that a call with no handler, a refused request or a
  // failing handler leaves an empty output instead of old values.
  Params.Output = TKOLVEXProcedureParams{};
  TKOLVEXEngineInstance& instance = Instance(ClientData);
  if (!instance.OnServerProcedure) return;
  // SessionManager must not be null, because the session face is dereferenced at once. No database
  // is asked for, as the event works on the session alone.
  comp::TKOLVEXSession& session = *TakeProxies(SessionManager, nullptr).Session;
  // The event has no parameter argument of its own: the handler reads the request and writes its
  // answers through the session's RemoteParams, and the same object is packed for the reply.
  comp::TKOLVEXParams& params = session.RemoteParams();
  // The proxy lives on with the engine session: no call's values stay in it, also when
  // the handler fails.
  struct ClearAfter {
    comp::TKOLVEXParams& params;
    // Runs on every way out of the hook. The guard is set up before unpacking, so a request
    // refused halfway is cleared as well, and on success the packing below has already read the
    // values.
    ~ClearAfter() { params.Clear(); }
  } clearAfter{params};
  // The request came from any client: its definitions and values are checked before the
  // handler sees them, and a refusal is the request's error reply.
  comp::UnpackProcedureParams(Params.Input, params, KOLVEX_UNCOMPRESS);
  instance.OnServerProcedure(instance, session, ProcedureName);
  // Reached only when the handler returned normally; if it throws, Output stays as empty as it was
  // made at the top.
  comp::PackProcedureParams(params, Params.Output);
}

}  // namespace

// Installs the hooks that look up their event at each call. The cipher, compression and text
// filter hooks are left out on purpose, because installing them replaces the engine's own
// routines.
void TKOLVEXEngineInstance::InstallHooks() {
  FHandle->SetTriggerCallback(this, TriggerHook);
  FHandle->SetTriggerWantedCallback(TriggerWanted);
  FHandle->SetErrorCallback(this, ErrorHook);
  FHandle->SetTransactionTriggerCallback(this, TransactionTriggerHook);
  FHandle->SetSQLTriggerCallback(this, SQLTriggerHook);
  FHandle->SetServerStartCallback(this, ServerStartHook);
  FHandle->SetServerStopCallback(this, ServerStopHook);
  FHandle->SetServerLogEventCallback(this, ServerLogEventHook);
  FHandle->SetServerLogCountCallback(this, ServerLogCountHook);
  FHandle->SetServerLogRecordCallback(this, ServerLogRecordHook);
  FHandle->SetServerConnectCallback(this, ServerConnectHook);
  FHandle->SetServerReconnectCallback(this, ServerReconnectHook);
  FHandle->SetServerLoginCallback(this, ServerLoginHook);
  FHandle->SetServerLogoutCallback(this, ServerLogoutHook);
  FHandle->SetServerDisconnectCallback(this, ServerDisconnectHook);
  FHandle->SetServerScheduledEventCallback(this, ServerScheduledEventHook);
  FHandle->SetServerProcedureCallback(this, ServerProcedureHook);
}

// Each on-demand hook is installed while its event is set; a cleared event removes it and
// the engine goes back to its own routine.
#define KOLVEX_ON_DEMAND(Setter, Field, Type, Install, Hook)          \
  void TKOLVEXEngineInstance::Setter(Type Value) {                    \
    Field = std::move(Value);                                         \
    if (Field) FHandle->Install(this, Hook);                          \
    else FHandle->Install(nullptr, nullptr);                          \
  }
// Each line below expands to one setter. The event is moved into its field before the hook is
// installed, so the hook never finds it empty; SetOnCompress(nullptr) empties FOnCompress and then
// installs a null pair.
KOLVEX_ON_DEMAND(SetOnCryptoInit, FOnCryptoInit, TCryptoInitEvent, SetCryptoInitCallback, CryptoInitHook)
KOLVEX_ON_DEMAND(SetOnEncryptBlock, FOnEncryptBlock, TCryptoBlockEvent, SetEncryptBlockCallback,
                 EncryptBlockHook)
KOLVEX_ON_DEMAND(SetOnDecryptBlock, FOnDecryptBlock, TCryptoBlockEvent, SetDecryptBlockCallback,
                 DecryptBlockHook)
KOLVEX_ON_DEMAND(SetOnCryptoReset, FOnCryptoReset, TCryptoResetEvent, SetCryptoResetCallback,
                 CryptoResetHook)
KOLVEX_ON_DEMAND(SetOnCompress, FOnCompress, TCompressEvent, SetCompressCallback, CompressHook)
KOLVEX_ON_DEMAND(SetOnDecompress, FOnDecompress, TDecompressEvent, SetDecompressCallback,
                 DecompressHook)
KOLVEX_ON_DEMAND(SetOnTextIndexFilter, FOnTextIndexFilter, TTextIndexFilterEvent,
                 SetTextIndexFilterCallback, TextIndexFilterHook)
KOLVEX_ON_DEMAND(SetOnTextIndexTokenFilter, FOnTextIndexTokenFilter, TTextIndexTokenFilterEvent,
                 SetTextIndexTokenFilterCallback, TextIndexTokenFilterHook)
#undef KOLVEX_ON_DEMAND

}  // namespace kolvex
