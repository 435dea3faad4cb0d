// The main server's SQL statement requests (create, prepare, execute, free, save the
// result), the server's name, description and clocks, and server procedures.
//
//   parameter list: count n (u16) | n x raw(768) definition | per parameter its slot:
//     any type: raw(DataSize + 1)  (has-value flag, value)
//     BLOB:     raw(9)             (flag, size i32, 4 unused bytes) | raw(size) content
//
// Received parameters are kept as the engine session keeps procedure parameters: a
// definition per parameter, one buffer of slots at the definitions' offsets (a BLOB slot
// of 9 bytes referring by number to its content) and the BLOB contents apart. A statement
// gets its own buffer in which each BLOB slot holds the content's length and address.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/expr/expr_tree.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_protocol.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/query_types.h"
#include "engine/sql/statement_manager.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/strings.h"

namespace kolvex {
namespace {

// Clients from (or above) these versions send or read these items.
constexpr int64_t kParameterCountVersion = 40300;  // above
// This and the next two are tested with >=, unlike the constant above: a client at exactly 40900
// sends the offsets, while one at exactly 40300 gets no parameter count.
constexpr int64_t kSQLOffsetsVersion = 40900;
constexpr int64_t kPlanVersion = 41100;
constexpr int64_t kResultDatabaseHandleVersion = 42400;

// "The procedure '%s' does not exist on the database server at '%s'"
constexpr uint16_t kProcedureNotFound = 11300;
// The flag is at byte 0, the size at bytes 1 to 4, and bytes 5 to 8 are unused on the wire. Once
// received, those last four hold the content's position in Blobs.
constexpr int32_t kBlobSlotSize = 9;
// In a statement's buffer a BLOB slot holds flag, length and the content's address.
constexpr int32_t kStatementBlobSlotSize = 1 + 4 + int32_t(sizeof(void*));

// The database a cursor of the server belongs to, or null for a cursor of another kind.
TKOLVEXDatabaseManager* DatabaseOf(TKOLVEXCursor* Cursor) {
  // The pointer form of dynamic_cast yields null for another kind of manager instead of throwing,
  // and callers must test for it.
  auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Cursor->DatabaseManager());
  return link != nullptr ? &link->Database() : nullptr;
}

// The statement's own copy of the parameters, BLOB slots widened to hold addresses.
struct StatementParameters {
  // Each Offset here is a position in the buffer below, not in the one the parameters came from,
  // so the two members belong together.
  std::vector<TKOLVEXFieldDefinition> definitions;
  // The BLOB slots hold bare addresses into the Blobs of the source parameters. Those parameters
  // must therefore outlive this copy and stay unchanged while it is in use.
  std::vector<uint8_t> buffer;
};

// Works in two passes: the first adds up the slot sizes so the buffer is allocated once, the
// second fills the slots and sets the offsets. With 8-byte pointers a 4-byte value followed by a
// BLOB gives slots of 5 and 13 bytes, offsets 0 and 5, and a total of 18.
StatementParameters ForStatement(const TKOLVEXProcedureParams& Params) {
  StatementParameters result;
  result.definitions = Params.Definitions;
  size_t total = 0;
  for (TKOLVEXFieldDefinition& d : result.definitions) {
    d.Offset = uint16_t(0);
    total += d.DataType == dtBlob ? size_t(kStatementBlobSlotSize) : size_t(d.DataSize) + 1;
  }
  result.buffer.assign(total, 0);
  // Offsets are 16 bits wide; the parameter buffer is bounded by the frame, so the
  // definitions carry positions relative to 0 that fit as long as total does.
  if (total > 0xFFFF + 1) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
  size_t at = 0;
  for (size_t i = 0; i < result.definitions.size(); ++i) {
    TKOLVEXFieldDefinition& d = result.definitions[i];
    const TKOLVEXFieldDefinition& source = Params.Definitions[i];
    d.Offset = uint16_t(at);
    if (d.DataType == dtBlob) {
      const uint8_t* slot = Params.Buffer.data() + source.Offset;
      // UnpackParameterList put the content's number into these bytes. A number beyond the list
      // leads to length 0 and a null address instead of a read outside Blobs.
      const uint32_t index = GetLE32(slot + 5);
      const std::vector<uint8_t>* bytes = index < Params.Blobs.size() ? &Params.Blobs[index] : nullptr;
      result.buffer[at] = slot[0];
      const uint32_t length = bytes != nullptr ? uint32_t(bytes->size()) : 0;
      // Slots are packed without padding, so the length and the address may lie at unaligned
      // positions. They are copied bytewise with memcpy, not stored through a cast pointer.
      std::memcpy(&result.buffer[at + 1], &length, 4);
      const uint8_t* address = bytes != nullptr ? bytes->data() : nullptr;
      std::memcpy(&result.buffer[at + 5], &address, sizeof(void*));
      // Keeps the rule that a slot is DataSize + 1 bytes long for the widened slot as well: with
      // 8-byte pointers the slot has 13 bytes and DataSize becomes 12.
      d.DataSize = uint16_t(kStatementBlobSlotSize - 1);
      at += size_t(kStatementBlobSlotSize);
    } else {
      // The extra byte is the has-value flag in front of the value; both are copied in one go.
      std::memcpy(&result.buffer[at], Params.Buffer.data() + source.Offset, size_t(d.DataSize) + 1);
      at += size_t(d.DataSize) + 1;
    }
  }
  return result;
}

}  // namespace

// Returns false for a code it does not know without reading any item, as HandleRecordRequest does.
bool TKOLVEXServerThread::HandleStatementRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_CREATESTMT: DoCreateStatement(Session); return true;
    case REQUEST_PREPARESTMT: DoPrepareStatement(Session); return true;
    case REQUEST_EXECUTESTMT: DoExecuteStatement(Session); return true;
    case REQUEST_FREESTMT: DoFreeStatement(Session); return true;
    case REQUEST_SAVERESULT: DoSaveResult(Session); return true;
    default: return false;
  }
}

// The name, description and clock requests carry no items that are read here and do not use the
// session, so they are answered in place. Only a procedure call needs a handler of its own.
bool TKOLVEXServerThread::HandleServerRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_GETSERVERNAME:
      FResultCode = 0;
      BeginPack();
      PackString(FServerManager->Name());
      return true;
    case REQUEST_GETSERVERDESC:
      FResultCode = 0;
      BeginPack();
      PackString(FServerManager->Description());
      return true;
    case REQUEST_GETDATETIME:
      FResultCode = 0;
      BeginPack();
      PackDouble(rtl::Now());
      return true;
    case REQUEST_GETUTCDATETIME:
      FResultCode = 0;
      BeginPack();
      PackDouble(FServerManager->GetUTCDateTime());
      return true;
    case REQUEST_PROCEDURE: DoProcedure(Session); return true;
    default: return false;
  }
}

// --- parameter lists -----------------------------------------------------------------------

void TKOLVEXServerThread::UnpackParameterList(TKOLVEXProcedureParams& Params) {
  // The caller's object is emptied first, because the contents are appended to Blobs below and
  // their numbers must start at 0.
  Params = TKOLVEXProcedureParams{};
  auto damaged = [this] { FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS); };
  const uint16_t count = UnpackUInt16();
  if (count > TKOLVEXSessionManager::MaxProcedureParams) damaged();
  // A definition takes 768 bytes plus 4 for its length, so 10 parameters need at least 7720 bytes
  // still to come. The test stands before the resize, so a large count in a short request
  // allocates nothing.
  if (int64_t(count) * (4 + int64_t(FieldDefinitionSize)) > FRequest.RemainingSize()) damaged();
  Params.Definitions.resize(count);
  std::vector<uint8_t> stored(FieldDefinitionSize);
  int64_t total = 0;
  for (TKOLVEXFieldDefinition& d : Params.Definitions) {
    UnpackExact(stored.data(), int32_t(FieldDefinitionSize));
    ReadFieldDefinition(stored.data(), d);
    // The size the client gave for a BLOB is overruled, so that DataSize + 1 is the 9 bytes of its
    // slot and the sums below need no special case.
    if (d.DataType == dtBlob) d.DataSize = 8;
    // A slot starts where the earlier ones end. For a 4-byte value, a BLOB and a 2-byte value the
    // offsets are 0, 5 and 14, and the total is 17.
    d.Offset = uint16_t(total);
    total += int64_t(d.DataSize) + 1;
    // A total of exactly 65536 is allowed, since its last byte is at 65535. A further parameter
    // would get an offset wrapped to 0, but its slot adds at least one byte, so it is refused
    // here.
    if (total > 0xFFFF + 1) damaged();  // an offset must fit its 16 bits
  }
  // The slots themselves are still to be read, so their sum cannot be larger than the bytes left.
  // Checking this first bounds the allocation below.
  if (total > FRequest.RemainingSize()) damaged();
  Params.Buffer.assign(size_t(total), 0);
  // The slots come in the order of the definitions, and a BLOB's content follows directly after
  // its slot, so everything is read in this one pass.
  for (TKOLVEXFieldDefinition& d : Params.Definitions) {
    if (d.DataType != dtBlob) {
      // Each slot is an item of exactly the definition's size.
      UnpackExact(Params.Buffer.data() + d.Offset, int32_t(d.DataSize) + 1);
      continue;
    }
    uint8_t slot[kBlobSlotSize];
    UnpackExact(slot, kBlobSlotSize);
    const int32_t length = GetLEInt32(slot + 1);
    // The length is checked before the vector is allocated. It is read as signed, so a negative
    // one is caught before it could turn into a huge size_t.
    if (length < 0 || length > FRequest.RemainingSize()) damaged();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    // An empty content is still an item on the wire and has to be read, unlike in the BLOB lists
    // of the record requests, where nothing follows a size of 0.
    UnpackExact(bytes.data(), length);
    // The number is taken before the push_back, so it is the index the content is about to get: 0
    // for the first BLOB, 1 for the second.
    PutLE32(slot + 5, uint32_t(Params.Blobs.size()));
    Params.Blobs.push_back(std::move(bytes));
    std::memcpy(Params.Buffer.data() + d.Offset, slot, kBlobSlotSize);
  }
}

void TKOLVEXServerThread::PackParameterList(const TKOLVEXProcedureParams& Params) {
  // Both loops below use this same count. Parameters beyond the limit are dropped from the
  // definitions and the slots alike, so the two parts still match.
  const size_t count = std::min<size_t>(Params.Definitions.size(),
                                        size_t(TKOLVEXSessionManager::MaxProcedureParams));
  PackUInt16(uint16_t(count));
  std::vector<uint8_t> stored(FieldDefinitionSize);
  for (size_t i = 0; i < count; ++i) {
    // This is a copy, so clearing the token pointer leaves the caller's definition alone. A
    // pointer has no meaning outside this process.
    TKOLVEXFieldDefinition d = Params.Definitions[i];
    d.ExpressionTokens = nullptr;
    // The buffer is reused for all definitions. Clearing it keeps bytes of the previous one out of
    // places that are not written this time.
    std::fill(stored.begin(), stored.end(), 0);
    WriteFieldDefinition(d, stored.data());
    PackRaw(stored.data(), int32_t(FieldDefinitionSize));
  }
  for (size_t i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& d = Params.Definitions[i];
    const size_t size = d.DataType == dtBlob ? size_t(kBlobSlotSize) : size_t(d.DataSize) + 1;
    std::vector<uint8_t> slot(size, 0);
    // A hook's offsets are its own: whatever lies outside its buffer travels as zeros.
    if (size_t(d.Offset) + size <= Params.Buffer.size())
      std::memcpy(slot.data(), Params.Buffer.data() + d.Offset, size);
    if (d.DataType != dtBlob) {
      PackRaw(slot.data(), int32_t(size));
      continue;
    }
    // The number has to be turned back into a content here, as it means nothing to the client.
    const uint32_t index = GetLE32(slot.data() + 5);
    const std::vector<uint8_t>* bytes = index < Params.Blobs.size() ? &Params.Blobs[index] : nullptr;
    // The size sent is that of the content found, not what the slot held, so it agrees with the
    // content item packed next. Without a content it is 0.
    PutLE32(slot.data() + 1, uint32_t(bytes != nullptr ? bytes->size() : 0));
    PackRaw(slot.data(), kBlobSlotSize);
    PackRaw(bytes != nullptr ? bytes->data() : nullptr, bytes != nullptr ? int32_t(bytes->size()) : 0);
  }
}

// --- result sets ---------------------------------------------------------------------------

void TKOLVEXServerThread::PackResultSetInfo(TKOLVEXCursor* Cursor) {
  // DoPrepareStatement adds the cursor to the session before it calls this, so the handle sent is
  // one that the session can find again.
  PackInt32(Cursor->Handle());
  PackString(Cursor->TableName());
  PackBoolean(Cursor->Exclusive());
  PackBoolean(Cursor->Temporary());
  PackBoolean(Cursor->ResultSet());
  PackBoolean(Cursor->SourceTable());
}

// Describes the visible columns in order, with positions counted from 1. An expression column is
// followed by two more items, the size and the bytes of its packed tokens, which the reader can
// expect from the definition's flag.
void TKOLVEXServerThread::PackResultSetFields(TKOLVEXCursor* Cursor) {
  const uint16_t count = Cursor->FieldCount();
  PackUInt16(count);
  std::vector<uint8_t> bytes(FieldDefinitionSize);
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TKOLVEXFieldDefinition* logical = Cursor->GetFieldDefinition(pos);
    TKOLVEXFieldDefinition field = *logical;
    field.ExpressionTokens = nullptr;
    std::fill(bytes.begin(), bytes.end(), 0);
    WriteFieldDefinition(field, bytes.data(), true);
    PackRaw(bytes.data(), int32_t(FieldDefinitionSize));
    if (!logical->ExpressionField) continue;
    TKOLVEXExprTree copy;
    TKOLVEXExprToken* tree = logical->ExpressionTokens;
    // Older clients get the old token types. The conversion changes the tree it is given, so it
    // runs on a copy, and the cursor goes on using its own tokens unchanged.
    if (FClientVersion <= kOldTokenTypesVersion && tree != nullptr) {
      copy.reset(ExpressionCopy(tree));
      ExpressionToOldTokenTypes(copy.get());
      tree = copy.get();
    }
    std::vector<uint8_t> packed;
    const int32_t size = ExpressionPack(tree, packed);
    PackInt32(size);
    PackRaw(packed.data(), size);
  }
}

void TKOLVEXServerThread::SetResultRights(TKOLVEXServerSession* Session,
                                          TKOLVEXStatementManager* Statement) {
  TKOLVEXCursor* result = Statement->ResultCursor();
  // Without a result cursor, or with one whose manager is of another kind, there is no database to
  // give rights to and nothing happens.
  TKOLVEXDatabaseManager* database = result != nullptr ? DatabaseOf(result) : nullptr;
  if (database == nullptr) return;
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  // A live result reads the user's own table, so that user's configured rights apply. A result
  // that is not live, or lies in the database named Memory in any letter case, gets the
  // administrator's rights.
  if (Statement->IsLiveResult() && !rtl::SameText(database->Name(), "Memory"))
    database->SetServerRights(
        int32_t(config.GetDatabaseRights(Session->FUserName, database->Name())));
  else
    database->SetServerRights(int32_t(config.GetAdminRights()));
}

void TKOLVEXServerThread::ForgetResultCursor(TKOLVEXServerSession* Session,
                                             TKOLVEXStatementManager* Statement) {
  TKOLVEXCursor* result = Statement->ResultCursor();
  // The cursor is removed only when its handle leads the session back to this very cursor, as the
  // handle could be unset or belong to another one. Only the session's entry goes; the cursor is
  // freed by the statement.
  if (result != nullptr && result->Handle() != 0 && Session->FindCursor(result->Handle()) == result)
    Session->RemoveCursor(result);
}

// Both are tested because a new preparation or a free takes the result cursor along with the
// statement. The callers do this before they read or change anything.
void TKOLVEXServerThread::RefusePinnedStatement(TKOLVEXStatementManager* Statement) {
  RefusePinned(Statement);
  RefusePinned(Statement->ResultCursor());
}

// --- statements ----------------------------------------------------------------------------

void TKOLVEXServerThread::DoCreateStatement(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  auto statement = std::make_unique<TKOLVEXStatementManager>(database);
  Session->AddStatementManager(statement.get());  // a full table raises; freed then
  TKOLVEXStatementManager* added = statement.release();
  FResultCode = 0;
  BeginPack();
  // The handle is read after the statement was added to the session, since it is through the
  // session that later requests find it.
  PackInt32(added->Handle());
}

// Failures while the request is still being read leave as exceptions. From the try on, they are
// answered with the SQL text attached.
void TKOLVEXServerThread::DoPrepareStatement(TKOLVEXServerSession* Session) {
  TKOLVEXStatementManager* statement = CheckStatement(Session);
  RefusePinnedStatement(statement);
  const int32_t length = UnpackInt32();
  // The text's size is not known before it is unpacked, so the buffer takes all remaining bytes as
  // an upper bound. The separately sent length must then equal what arrived.
  std::string sql(size_t(std::max(0, FRequest.RemainingSize())), '\0');
  const int32_t sent = FRequest.Unpack(sql.data(), int32_t(sql.size()));
  if (length < 0 || length != sent) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  sql.resize(size_t(length));
  // The text ends at its first zero, as the engine reads it.
  sql.resize(std::strlen(sql.c_str()));
  const bool wantLive = UnpackBoolean();
  const int32_t maxRows = UnpackInt32();
  int32_t lineOffset = 1, columnOffset = 1;
  if (FClientVersion >= kSQLOffsetsVersion) {
    lineOffset = UnpackInt32();
    columnOffset = UnpackInt32();
  }
  try {
    // A new preparation frees the result cursor of the last one.
    ForgetResultCursor(Session, statement);
    // Both settings have to be in place before PrepareStatement.
    statement->SetWantLiveResult(wantLive);
    statement->SetMaxNumOfRows(maxRows);
    statement->PrepareStatement(sql, lineOffset, columnOffset);

    FResultCode = 0;
    BeginPack();
    const uint8_t type = statement->StatementType();
    PackRaw(&type, 1);
    PackBoolean(statement->IsLiveResult());
    PackBoolean(statement->InPlaceResult());
    PackBoolean(statement->SelectAllColumns());
    if (FClientVersion > kParameterCountVersion) PackInt32(statement->ParametersCount());
    // For anything but a SELECT the reply ends with the table name. The items below exist only for
    // a result cursor.
    if (type != qtSelect) {
      PackString(statement->TableName());
      return;
    }
    TKOLVEXCursor* result = statement->ResultCursor();
    if (result == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
    SetResultRights(Session, statement);
    TKOLVEXDatabaseManager* database = DatabaseOf(result);
    if (database == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
    // A live result lies in a real database, which the client is told by name and, if new enough,
    // by handle. For other results neither item is sent.
    if (statement->IsLiveResult()) {
      PackString(database->Name());
      if (FClientVersion >= kResultDatabaseHandleVersion) PackInt32(database->Handle());
    }
    // From here on the session and the statement both refer to the cursor. ForgetResultCursor must
    // undo this before the statement frees it.
    Session->AddCursor(result);
    PackResultSetInfo(result);
    // The static description is left out only for a live result whose table has a client use count
    // other than 1.
    if (!statement->IsLiveResult() || result->TableManager()->ClientUseCount() == 1)
      PackStaticTableInfo(result, database, Session);
    PackCursorInfo(result);
    const uint8_t indexPos = result->BTree().IndexPos();
    PackRaw(&indexPos, 1);
    // The column list is needed only where a live result shows something other than all columns of
    // its table.
    if (statement->IsLiveResult() && !statement->SelectAllColumns()) PackResultSetFields(result);
  } catch (const std::exception& e) {
    // The text was declared outside the try so that it is still there for this call.
    ReplyErrorWithSQL(e, Session, sql);
  }
}

void TKOLVEXServerThread::ReplyErrorWithSQL(const std::exception& E, TKOLVEXServerSession* Session,
                                            const std::string& SQL) {
  ReplyError(E, Session->FUserName, SQL);
}

void TKOLVEXServerThread::DoExecuteStatement(TKOLVEXServerSession* Session) {
  TKOLVEXStatementManager* statement = CheckStatement(Session);
  RefusePinnedStatement(statement);
  TKOLVEXProcedureParams params;
  UnpackParameterList(params);
  // The item must not be read from an older client: the next boolean, the progress flag, would be
  // taken for the plan flag and every later item would shift by one.
  const bool generatePlan = FClientVersion >= kPlanVersion ? UnpackBoolean() : false;
  const bool sendProgress = UnpackBoolean();
  const bool sendDataLost = UnpackBoolean();
  const bool sendLog = UnpackBoolean();
  // Fetched before the try, so that both the error reply and the log entries below can quote it.
  // It is empty when the statement has no parser.
  const std::string sql =
      statement->ExpressionParser() != nullptr ? statement->ExpressionParser()->GetExpression() : "";
  try {
    const uint8_t type = statement->StatementType();
    // This range and the ones below rely on the order of the statement type constants. A type
    // inserted between two of them joins that group without any change here.
    const bool rows = type >= qtSelect && type <= qtDelete;
    const bool building = type == qtAlterTable || type == qtCreateIndex;
    const bool bulk = type >= qtOptimizeTable && type <= qtImportTable;
    const bool checking = type >= qtVerifyTable && type <= qtUpgradeTable;
    // Null is set when the client wants no progress, which also clears a callback left from an
    // earlier execution of the same statement.
    if (rows)
      statement->SetAbortProgressCallback(sendProgress ? Session : nullptr,
                                          sendProgress ? &ServerAbortProgressCallback : nullptr);
    if (building || bulk)
      statement->SetProgressCallback(sendProgress ? Session : nullptr,
                                     sendProgress ? &ServerProgressCallback : nullptr);
    if (building)
      statement->SetDataLostCallback(sendDataLost ? Session : nullptr,
                                     sendDataLost ? &ServerDataLostCallback : nullptr);
    if (checking) {
      statement->SetSteppedProgressCallback(sendProgress ? Session : nullptr,
                                            sendProgress ? &ServerSteppedProgressCallback : nullptr);
      statement->SetLogCallback(sendLog ? Session : nullptr, sendLog ? &ServerLogCallback : nullptr);
    }

    // The copy points into the contents held by params. That variable lives in the enclosing
    // scope, so the addresses stay valid through the execution.
    const StatementParameters bound = ForStatement(params);
    TKOLVEXCursor* resultSet = nullptr;
    std::string plan;
    statement->ExecuteStatement(resultSet, uint16_t(bound.definitions.size()),
                                bound.definitions.data(), int32_t(bound.definitions.size()),
                                bound.buffer.data(), bound.buffer.size(), generatePlan, plan, false,
                                false, false);
    FResultCode = 0;
    BeginPack();
    PackDouble(statement->ExecutionTime());
    PackInt32(statement->RowsAffected());
    if (FClientVersion >= kPlanVersion && generatePlan) {
      // The room is checked before the plan is packed, because its length is not known in advance.
      CheckReplyRoom(int64_t(plan.size()) + 4096);
      PackInt32(int32_t(plan.size()));
      PackRaw(plan.data(), int32_t(plan.size()));
    }
    // The cursor was already described when the statement was prepared, so an executed SELECT
    // sends just its position, after the rights are set again.
    if (type == qtSelect) {
      TKOLVEXCursor* result = statement->ResultCursor();
      if (result == nullptr) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
      SetResultRights(Session, statement);
      PackCursorInfo(result);
    } else if (type == qtStartTransaction && FClientVersion >= kTransactionTablesVersion) {
      // A missing query or a missing list counts as no tables: the client gets 0, and the log
      // entry speaks of a plain transaction. With two tables it gets 2 and both names, and the
      // entry says restricted.
      const std::vector<std::string>* tables =
          statement->DataQuery() != nullptr ? statement->DataQuery()->TransactionTables() : nullptr;
      const int32_t count = tables != nullptr ? int32_t(tables->size()) : 0;
      PackInt32(count);
      for (int32_t i = 0; i < count; ++i) PackString((*tables)[size_t(i)]);
      FServerManager->LogEvent(rtl::Now(), lcInformation, leNone,
                               (count > 0 ? "Restricted transaction started [" : "Transaction started [") +
                                   sql + "]",
                               KOLVEXServerVersion, FClientVersion, FClientUniqueID, FClientAddress,
                               FClientEncrypted, Session->FUserName, FRequestCode,
                               int32_t(ThreadID()), FSessionHandle);
    } else if (type == qtCommit || type == qtRollback) {
      // This is reached only when the engine raised no error, so the log names only commits and
      // rollbacks that went through.
      FServerManager->LogEvent(rtl::Now(), lcInformation, leNone,
                               (type == qtCommit ? "Transaction committed [" : "Transaction rolled back [") +
                                   sql + "]",
                               KOLVEXServerVersion, FClientVersion, FClientUniqueID, FClientAddress,
                               FClientEncrypted, Session->FUserName, FRequestCode,
                               int32_t(ThreadID()), FSessionHandle);
    }
  } catch (const std::exception& e) {
    ReplyErrorWithSQL(e, Session, sql);
  }
}

void TKOLVEXServerThread::DoFreeStatement(TKOLVEXServerSession* Session) {
  TKOLVEXStatementManager* statement = CheckStatement(Session);
  RefusePinnedStatement(statement);
  // The order matters: the session first forgets the cursor, then the statement, and only then is
  // the memory freed. Otherwise it would keep pointers to freed objects.
  ForgetResultCursor(Session, statement);
  Session->RemoveStatementManager(statement);
  delete statement;  // frees its result cursor
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoSaveResult(TKOLVEXServerSession* Session) {
  TKOLVEXStatementManager* statement = CheckStatement(Session);
  RefusePinnedStatement(statement);
  TKOLVEXDatabaseManager* database = statement->DatabaseManager();
  // Reading the statement's database is the right needed on the source side; the target is judged
  // separately below.
  Session->CheckRead(database);
  const std::string newDatabase = UnpackString();
  const std::string newTable = UnpackString();
  const bool sendProgress = UnpackBoolean();
  CheckBaseTableName(newTable);
  // Saving a result is copying its table: the same rights, the same databases.
  const bool own = CheckCopyTarget(Session, *database, newDatabase, newTable);
  // As in an execution, null replaces a callback that an earlier request may have left on the
  // statement.
  statement->SetProgressCallback(sendProgress ? Session : nullptr,
                                 sendProgress ? &ServerProgressCallback : nullptr);
  // No name is the statement's own database (the engine would take the result's).
  statement->SaveResultToTable(own ? database->Name() : newDatabase, newTable, sendProgress);
  FResultCode = 0;
  BeginPack();
}

// --- procedures ----------------------------------------------------------------------------

void TKOLVEXServerThread::DoProcedure(TKOLVEXServerSession* Session) {
  const std::string name = UnpackString();
  // The check comes before the parameters are unpacked, so no list is built for a procedure that
  // this user cannot call.
  if (!FServerManager->Configuration().CheckForProcedure(Session->FUserName, name)) {
    ErrorContext context;
    context.RemoteName = FServerManager->Name();
    context.UserName = Session->FUserName;
    context.ProcedureName = name;
    FServerManager->Engine().RaiseError(kProcedureNotFound, context);
  }
  TKOLVEXServerProcedureParams params;
  UnpackParameterList(params.Input);
  FServerManager->Engine().ServerProcedure(Session->SessionManager(), name, params);
  FResultCode = 0;
  BeginPack();
  // Input and output are separate lists, so the client gets what was put into Output and not its
  // own values back. An empty list still goes out, as a count of 0.
  PackParameterList(params.Output);
}

}  // namespace kolvex
