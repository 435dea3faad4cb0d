// The statement handle of a remote session: creation, preparation, execution, saving the
// result and freeing each become one request to the database server, whose statement does
// the work. Only the result set is kept here, as a cursor over the reply's description,
// and the database mirrors the transaction state the server's statement changed.
//
//   790 create   -> database's remote id                 <- statement id
//   800 prepare  -> id | length | text | live | max rows [| line | column]
//                <- type | live | in place | all columns [| parameter count]
//                   | SELECT: the result set; else the table name
//   810 execute  -> id | parameters [| plan?] | progress? | data lost? | log?
//                <- time | rows [| plan length | plan] | SELECT: the cursor state
//                   | START TRANSACTION: [count | names]
//   820 free     -> id
//   830 save     -> id | database | table | progress?
//
//   parameters:  count (u16) | definitions (768 each) | per parameter its slot:
//                DataSize + 1 bytes, or for a BLOB 9 bytes (flag, length, 4 unused)
//                followed by the BLOB's bytes
//
// A statement request changes the server's state: after a failed exchange it is sent
// again only when its frame never reached the server.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/sql/query_types.h"
#include "engine/sql/statement_manager.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Servers from (or above) these versions send or read these items.
constexpr int64_t kTableNameVersion = 40100;
constexpr int64_t kParameterCountVersion = 40300;  // above
constexpr int64_t kTransactionTablesVersion = 40600;
constexpr int64_t kSQLOffsetsVersion = 40900;
constexpr int64_t kPlanVersion = 41100;
constexpr int64_t kResultDatabaseIDVersion = 42400;

constexpr int32_t kBlobSlotSize = 9;
constexpr const char* kRemoteQueryDatabase = "Remote_Query";

enum : uint8_t {
  kProgressKind = 2,
  kAbortProgressKind = 3,
  kSteppedProgressKind = 4,
  kLogKind = 5,
  kDataLostKind = 6,
};

// The reply items of one request, read through the session's exchange.
class ReplyReader {
 public:
  explicit ReplyReader(TKOLVEXRemoteExchange& Remote) : FRemote(Remote) {}
  uint8_t Byte() {
    uint8_t value = 0;
    FRemote.Unpack(&value, 1);
    return value;
  }
  bool Bool() { return Byte() != 0; }
  uint16_t Word() {
    uint8_t bytes[2] = {};
    FRemote.Unpack(bytes, 2);
    return GetLE16(bytes);
  }
  int32_t Int32() {
    uint8_t bytes[4] = {};
    FRemote.Unpack(bytes, 4);
    return GetLEInt32(bytes);
  }
  double Double() {
    double value = 0;
    FRemote.Unpack(&value, 8);
    return value;
  }
  std::string String() {
    std::string text;
    FRemote.UnpackString(text);
    return text;
  }

 private:
  TKOLVEXRemoteExchange& FRemote;
};

void PackBool(TKOLVEXRemoteExchange& Remote, bool Value) {
  const uint8_t byte = Value ? 1 : 0;
  Remote.Pack(&byte, 1);
}

void PackInt32(TKOLVEXRemoteExchange& Remote, int32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, uint32_t(Value));
  Remote.Pack(bytes, 4);
}

}  // namespace

bool TKOLVEXStatementManager::IsRemote() const {
  return FDatabaseManager != nullptr && FDatabaseManager->IsRemote();
}

void TKOLVEXStatementManager::RemoteRequest(
    uint16_t Code, const std::function<void(TKOLVEXRemoteExchange&)>& Pack,
    const std::function<void(TKOLVEXRemoteExchange&)>& Read) {
  TKOLVEXDatabaseManagerLink link(*FDatabaseManager);
  TKOLVEXRemoteExchange& remote = link;
  remote.StartRemoteRequest();
  try {
    remote.CheckForConnection(true);
    remote.SetRequestCode(Code);
    remote.BeginPack();
    if (Pack) Pack(remote);
    remote.EndPack();
    for (int attempt = 0;; ++attempt) {
      try {
        remote.Send();
        ReceiveRemoteReply(remote);
        break;
      } catch (const rtl::EAbort&) {
        ErrorContext context;
        context.RemoteName = remote.GetRemoteLocation();
        GetEngineManager()->RaiseError(KOLVEX_REMOTECOMMLOST, context);
      } catch (const std::exception&) {
        if (attempt > 0) throw;
        // No statement request is repeatable: it is sent again only when it never
        // reached the server, else the outcome is unknown (11276).
        remote.RecoverFailedExchange(RequestIsRepeatable(Code));
      }
    }
    remote.CheckForException();
    if (Read) Read(remote);
  } catch (...) {
    remote.EndRemoteRequest();
    throw;
  }
  remote.EndRemoteRequest();
}

void TKOLVEXStatementManager::ReceiveRemoteReply(TKOLVEXRemoteExchange& Remote) {
  ReplyReader in(Remote);
  for (;;) {
    uint8_t kind = 0;
    Remote.Receive(kind);
    if (Remote.GetResultCode() != KOLVEX_REMOTECALLBACK) return;
    std::vector<uint8_t> answer;
    switch (kind) {
      case kProgressKind: {
        const uint16_t percent = in.Word();
        if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, percent);
        continue;
      }
      case kAbortProgressKind: {
        const uint16_t percent = in.Word();
        bool abort = in.Bool();
        if (FAbortProgressCallback != nullptr) FAbortProgressCallback(FAbortProgressClientData, percent, abort);
        if (abort) FRemoteAborted = true;
        answer.push_back(abort ? 1 : 0);
        break;
      }
      case kSteppedProgressKind: {
        const std::string step = in.String();
        const uint16_t percent = in.Word();
        if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, step, percent);
        continue;
      }
      case kLogKind: {
        const std::string message = in.String();
        if (FLogCallback != nullptr) FLogCallback(FLogClientData, message);
        continue;
      }
      case kDataLostKind: {
        const uint8_t cause = in.Byte();
        const std::string context = in.String();
        bool carryOn = in.Bool();
        bool stopAsking = in.Bool();
        if (FDataLostCallback != nullptr)
          FDataLostCallback(FDataLostClientData, cause, context, carryOn, stopAsking);
        answer.push_back(carryOn ? 1 : 0);
        answer.push_back(stopAsking ? 1 : 0);
        break;
      }
      default:
        // A kind this handle does not know ends the reading as the final reply would.
        return;
    }
    Remote.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    Remote.BeginPack();
    for (uint8_t byte : answer) Remote.Pack(&byte, 1);
    Remote.EndPack();
    Remote.Send();
  }
}

void TKOLVEXStatementManager::RemoteCreate() {
  RemoteRequest(
      REQUEST_CREATESTMT, [&](TKOLVEXRemoteExchange& r) { PackInt32(r, FDatabaseManager->FRemoteID); },
      [&](TKOLVEXRemoteExchange& r) { FRemoteID = ReplyReader(r).Int32(); });
}

void TKOLVEXStatementManager::RemoteReset() noexcept {
  CloseRemoteResultSet();
  if (FRemoteID == 0) return;
  try {
    RemoteRequest(REQUEST_FREESTMT, [&](TKOLVEXRemoteExchange& r) { PackInt32(r, FRemoteID); },
                  nullptr);
  } catch (...) {
    // Freeing a handle never fails its caller: the server frees the statement with the
    // session at the latest.
  }
  FRemoteID = 0;
}

void TKOLVEXStatementManager::CloseRemoteResultSet() noexcept {
  if (FRemoteResultCursor != nullptr) {
    try {
      FRemoteResultCursor->CloseCursor(true);
    } catch (...) {
    }
    FRemoteResultCursor.reset();
  }
  if (FRemoteResultDatabaseManager != nullptr) {
    try {
      if (SessionManager() != nullptr) SessionManager()->CloseDatabase(FRemoteResultDatabaseManager, true);
    } catch (...) {
    }
    FRemoteResultDatabaseManager = nullptr;
  }
  FRemoteResultDatabaseManagerName.clear();
}

void TKOLVEXStatementManager::OpenRemoteResultSet(TKOLVEXRemoteExchange& Remote) {
  CloseRemoteResultSet();
  ReplyReader in(Remote);
  TKOLVEXSessionManager* session = SessionManager();
  const int64_t version = TKOLVEXDatabaseManagerLink(*FDatabaseManager).RemoteEngineVersion();
  if (FIsLiveResult) {
    FRemoteResultDatabaseManagerName = in.String();
    FRemoteResultDatabaseManager =
        session->OpenDatabase(FRemoteResultDatabaseManagerName, "", false, true, false);
    if (version >= kResultDatabaseIDVersion) {
      const int32_t id = in.Int32();
      if (FRemoteResultDatabaseManager->FRemoteID == 0) FRemoteResultDatabaseManager->FRemoteID = id;
    }
  } else {
    FRemoteResultDatabaseManagerName = kRemoteQueryDatabase;
    FRemoteResultDatabaseManager = session->OpenDatabase(kRemoteQueryDatabase, "", false, true, false);
  }
  FRemoteResultCursor = std::make_unique<TKOLVEXCursor>(FRemoteResultDatabaseManager, true);
  FRemoteResultCursor->UnpackResultSetInfo();
  FRemoteResultCursor->OpenCursor(true);
  if (FIsLiveResult) {
    if (FSelectAllColumns)
      FRemoteResultCursor->SetDefaultFieldMapping();
    else
      FRemoteResultCursor->UnpackResultSetFields();
  }
}

void TKOLVEXStatementManager::RemotePrepareStatement(const std::string& SQLText,
                                                     int32_t SQLLineOffset,
                                                     int32_t SQLColumnOffset) {
  FPrepared = false;
  const int64_t version = TKOLVEXDatabaseManagerLink(*FDatabaseManager).RemoteEngineVersion();
  RemoteRequest(
      REQUEST_PREPARESTMT,
      [&](TKOLVEXRemoteExchange& r) {
        PackInt32(r, FRemoteID);
        PackInt32(r, int32_t(SQLText.size()));
        r.Pack(SQLText.data(), int32_t(SQLText.size()));
        PackBool(r, FWantLiveResult);
        PackInt32(r, FMaxNumOfRows);
        if (version >= kSQLOffsetsVersion) {
          PackInt32(r, SQLLineOffset);
          PackInt32(r, SQLColumnOffset);
        }
      },
      [&](TKOLVEXRemoteExchange& r) {
        ReplyReader in(r);
        FStatementType = in.Byte();
        FIsLiveResult = in.Bool();
        FInplaceResult = in.Bool();
        FSelectAllColumns = in.Bool();
        if (version > kParameterCountVersion) FParametersCount = in.Int32();
        if (FStatementType == qtSelect)
          OpenRemoteResultSet(r);
        else
          FTableName = version >= kTableNameVersion ? in.String() : std::string();
      });
  FPrepared = true;
}

bool TKOLVEXStatementManager::RemoteExecuteStatement(
    TKOLVEXCursor*& ResultSet, uint16_t ParamCount, const TKOLVEXFieldDefinition* ParamDefinitions,
    int32_t ParamDefinitionCount, const uint8_t* ParamBuffer, size_t ParamBufferSize,
    bool GeneratePlan, std::string& PlanText, bool SendProgress, bool SendDataLost, bool SendLog) {
  ResultSet = nullptr;
  PlanText.clear();
  if (!FPrepared) ExecuteError("Internal error: statement not prepared");
  const int64_t version = TKOLVEXDatabaseManagerLink(*FDatabaseManager).RemoteEngineVersion();
  const int32_t count =
      std::min<int32_t>({int32_t(ParamCount), ParamDefinitionCount, TKOLVEXSessionManager::MaxProcedureParams});
  // Every slot must lie inside the caller's buffer before anything is packed.
  for (int32_t i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& d = ParamDefinitions[i];
    const size_t size = d.DataType == dtBlob ? 1 + 4 + sizeof(void*) : size_t(d.DataSize) + 1;
    if (ParamBuffer == nullptr || size_t(d.Offset) + size > ParamBufferSize)
      ExecuteError("Invalid parameter " + std::to_string(i + 1) + " for the statement");
  }
  std::vector<std::string> tables;
  FRemoteAborted = false;
  RemoteRequest(
      REQUEST_EXECUTESTMT,
      [&](TKOLVEXRemoteExchange& r) {
        PackInt32(r, FRemoteID);
        uint8_t word[2];
        PutLE16(word, uint16_t(count));
        r.Pack(word, 2);
        std::vector<uint8_t> stored(FieldDefinitionSize);
        for (int32_t i = 0; i < count; ++i) {
          TKOLVEXFieldDefinition d = ParamDefinitions[i];
          d.ExpressionTokens = nullptr;
          std::fill(stored.begin(), stored.end(), 0);
          WriteFieldDefinition(d, stored.data());
          r.Pack(stored.data(), int32_t(stored.size()));
        }
        for (int32_t i = 0; i < count; ++i) {
          const TKOLVEXFieldDefinition& d = ParamDefinitions[i];
          const uint8_t* slot = ParamBuffer + d.Offset;
          if (d.DataType != dtBlob) {
            r.Pack(slot, int32_t(d.DataSize) + 1);
            continue;
          }
          int32_t length = 0;
          const uint8_t* address = nullptr;
          std::memcpy(&length, slot + 1, 4);
          std::memcpy(&address, slot + 5, sizeof(void*));
          if (length < 0 || (length > 0 && address == nullptr)) length = 0;
          uint8_t wire[kBlobSlotSize] = {};
          wire[0] = slot[0];
          PutLE32(wire + 1, uint32_t(length));
          r.Pack(wire, kBlobSlotSize);
          r.Pack(address, length);
        }
        if (version >= kPlanVersion) PackBool(r, GeneratePlan);
        PackBool(r, SendProgress);
        PackBool(r, SendDataLost);
        PackBool(r, SendLog);
      },
      [&](TKOLVEXRemoteExchange& r) {
        ReplyReader in(r);
        FExecutionTime = in.Double();
        FRowsAffected = in.Int32();
        if (version >= kPlanVersion && GeneratePlan) {
          const int32_t length = in.Int32();
          if (length < 0 || length > FrameMaxSize) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
          PlanText.assign(size_t(length), '\0');
          r.Unpack(PlanText.data(), length);
        }
        if (FStatementType == qtSelect && FRemoteResultCursor != nullptr) {
          TKOLVEXCursor& cursor = *FRemoteResultCursor;
          cursor.Blobs().FreeAllBlobs(true, true);
          cursor.DropLocalFiltersAndRange();
          cursor.UnpackCursorInfo();
          ResultSet = FRemoteResultCursor.get();
        }
        if (FStatementType == qtStartTransaction && version >= kTransactionTablesVersion) {
          const int32_t n = in.Int32();
          if (n < 0 || n > 0xFFFF) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
          for (int32_t i = 0; i < n; ++i) tables.push_back(in.String());
        }
      });
  // The server's statement changed the transaction state; the database follows without
  // a request of its own.
  TKOLVEXDatabaseManager& database = *FDatabaseManager;
  if (FStatementType == qtStartTransaction) {
    if (!database.FInTransaction) database.StartTransaction(true, tables.empty() ? nullptr : &tables);
  } else if (FStatementType == qtRollback) {
    if (database.FInTransaction) database.RollbackTransaction(true);
  } else if (FStatementType == qtCommit) {
    if (database.FInTransaction) database.CommitTransaction(false, true);
  }
  // The reply does not say whether the rows ran to their end: this side's answer does.
  return !FRemoteAborted;
}

void TKOLVEXStatementManager::RemoteSaveResultToTable(const std::string& NewDatabaseName,
                                                      const std::string& NewTableName,
                                                      bool SendProgress) {
  RemoteRequest(
      REQUEST_SAVERESULT,
      [&](TKOLVEXRemoteExchange& r) {
        PackInt32(r, FRemoteID);
        r.PackString(NewDatabaseName);
        r.PackString(NewTableName);
        PackBool(r, SendProgress);
      },
      nullptr);
}

}  // namespace kolvex
