// The main server's table stream requests: a client's records loaded from a stream it
// sends whole (append, cache fill or cached changes) and a cursor's records saved into a
// stream sent back.
//
//   580 request: cursor | triple | size (i32) | stream raw(size) | [Mode (u8)]
//                | SendProgress | [SendErrors]                     -> position
//   590 request: cursor | triple | [Mode (u8)] | SendProgress      -> size | stream | position
//
// A stream from the wire is walked whole before the first record is written: its
// signature, field list and every record's layout and lengths must hold (11312), so that
// a damaged stream leaves the table as it was. Values that do not convert are still met
// record by record, as the engine meets them.
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_stream.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

// Clients from this version send the stream mode and the SendErrors flag.
constexpr int64_t kStreamModeVersion = 41700;

[[noreturn]] void StreamError(TKOLVEXCursor* Cursor, const std::string& Message) {
  ErrorContext context;
  context.DatabaseName = Cursor->ProperDatabaseName();
  context.TableName = Cursor->ProperTableName();
  context.Message = Message;
  GetEngineManager()->RaiseError(KOLVEX_LOADSTREAMERROR, context);
}

// Walks the stream as the cursor's load would, storing nothing.
void CheckStream(TKOLVEXCursor* Cursor, const uint8_t* Data, size_t Size, uint8_t Mode) {
  if (Size == 0) return;
  TKOLVEXStreamReader in(Data, Size);
  uint8_t signature[TableStreamSignatureSize];
  if (!in.Bytes(signature, sizeof signature)) StreamError(Cursor, "Invalid signature in stream data");
  const TMD5Digest digest = MD5DigestFromBytes(signature);
  if (!MD5DigestEqual(digest, GetEngineManager()->Settings().SignatureDigest) &&
      !MD5DigestEqual(digest, MD5String(KOLVEX_ENGINE_SIGNATURE)))
    StreamError(Cursor, "Invalid signature in stream data");
  int64_t version = 0;
  uint16_t count = 0;
  if (!in.Int64(version) || !in.Word(count) || count == 0 || count > TableStreamMaxFields)
    StreamError(Cursor, "Invalid field count in stream data");
  struct Field {
    bool blob = false, targetBlob = false;
    uint16_t size = 0;
  };
  std::vector<Field> fields(count);
  for (Field& field : fields) {
    uint8_t type = 0, decimals = 0, length = 0;
    bool ok = in.Byte(type);
    if (ok && version < TableStreamWordSizeVersion) {
      uint8_t size = 0;
      ok = in.Byte(size);
      field.size = size;
    } else if (ok) {
      ok = in.Word(field.size);
    }
    std::string name;
    ok = ok && in.Byte(decimals) && in.Byte(length);
    if (ok) {
      name.resize(length);
      ok = in.Bytes(name.data(), length);
    }
    if (!ok) StreamError(Cursor, "Invalid field definitions in stream data");
    const TKOLVEXFieldDefinition* target = Cursor->GetFieldDefinitionByName(name);
    if (target == nullptr) StreamError(Cursor, "Invalid field definitions in stream data");
    field.blob = type == dtBlob;
    field.targetBlob = target->DataType == dtBlob;
  }
  const size_t recordHeader = 4 + 4 + (version >= TableStreamHashVersion ? 16 : 0) + 1;
  while (!in.AtEnd()) {
    uint8_t status = 0;
    if (Mode != smPlain) {
      if (in.Remaining() < recordHeader) StreamError(Cursor, "Invalid record header in stream data");
      in.Skip(recordHeader - 1);
      in.Byte(status);
    }
    // A deleted record's values are read but not stored.
    const bool store = !(Mode == smChanges && status == 1);
    for (const Field& field : fields) {
      uint8_t notNull = 0;
      if (!in.Byte(notNull) || notNull > 1) StreamError(Cursor, "Invalid NULL byte in stream data");
      if (notNull == 0) continue;
      if (field.blob) {
        int32_t size = 0;
        if (!field.targetBlob || !in.Int32(size) || size < 0 || size_t(size) > in.Remaining())
          StreamError(Cursor, "Invalid BLOB data value in stream data");
        in.Skip(size_t(size));
      } else {
        if (field.size > in.Remaining() || (store && field.targetBlob))
          StreamError(Cursor, "Invalid data value in stream data");
        in.Skip(field.size);
      }
    }
  }
}

}  // namespace

bool TKOLVEXServerThread::HandleStreamRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_LOADFROMSTREAM: DoLoadFromStream(Session); return true;
    case REQUEST_SAVETOSTREAM: DoSaveToStream(Session); return true;
    default: return false;
  }
}

void TKOLVEXServerThread::DoLoadFromStream(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  TKOLVEXDatabaseManager& database = CursorDatabase(cursor);
  Session->CheckInsert(&database);
  UnpackTriple(cursor, false);
  const int32_t size = UnpackInt32();
  std::vector<uint8_t> stream(size_t(std::max(0, FRequest.RemainingSize())));
  const int32_t sent = FRequest.Unpack(stream.data(), int32_t(stream.size()));
  if (size < 0 || size != sent) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  stream.resize(size_t(size));
  const bool modes = FClientVersion >= kStreamModeVersion;
  const uint8_t mode = modes ? UnpackByte() : uint8_t(smPlain);
  const bool sendProgress = UnpackBoolean();
  const bool sendErrors = modes ? UnpackBoolean() : false;
  if (mode > smChanges) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  // A cache fill keeps the record numbers, IDs and hashes the stream states; it fills
  // a cache's table in memory. Into a stored table it would write records whose hashes
  // the client chose, which every later verify finds corrupt.
  if (mode == smCache && !database.InMemory() && !cursor->Temporary())
    FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  // Cached changes delete and change records too, not only add them.
  if (mode == smChanges) {
    Session->CheckUpdate(&database);
    Session->CheckDelete(&database);
  }
  CheckStream(cursor, stream.data(), stream.size(), mode);
  ApplyTriple(cursor);
  if (sendProgress) cursor->SetProgressCallback(Session, &ServerProgressCallback);
  if (mode == smChanges && sendErrors)
    cursor->BulkData().SetCacheErrorCallback(Session, &ServerCacheErrorCallback);
  cursor->BulkData().LoadFromStream(stream.data(), size, mode, false, false);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoSaveToStream(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor);
  const uint8_t mode = FClientVersion >= kStreamModeVersion ? UnpackByte() : uint8_t(smPlain);
  const bool sendProgress = UnpackBoolean();
  if (mode > smChanges) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  if (sendProgress) cursor->SetProgressCallback(Session, &ServerProgressCallback);
  std::vector<uint8_t> stream;
  cursor->BulkData().SaveToStream(stream, mode, false);
  CheckReplyRoom(int64_t(stream.size()) + 4096);
  FResultCode = 0;
  BeginPack();
  PackInt32(int32_t(stream.size()));
  PackRaw(stream.data(), int32_t(stream.size()));
  PackCursorInfo(cursor);
}

}  // namespace kolvex
