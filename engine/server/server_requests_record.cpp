// The main server's record requests on an open cursor: append, modify and delete with
// the client's edited BLOB contents, cancel, flushes, refresh, bookmarks, find and
// locate, ranges, table, record and semaphore locks and three small table queries.
//
//   append: cursor | right | bookmark BOF EOF | record | RefreshFilter | BLOBs -> position
//   BLOBs:  count | { handle | engine-allocated | size | content when size > 0 } ...
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/cursor.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

// The largest field-number list of a locate: 128 Word field numbers.
constexpr int32_t kLocateFieldsSize = 256;
// A BLOB entry is at least its handle, flag and size items with their lengths.
constexpr int32_t kMinBlobEntry = (4 + 4) + (4 + 1) + (4 + 4);

// The callers have no return after this call, so they count on RaiseError not coming back: code
// after a failed check uses the value as if it were in range.
void RaiseBadItem() { GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS); }

}  // namespace

// True means that the code belonged here, not that the request succeeded, since failures leave a
// handler as exceptions. For a code not listed, false comes back with nothing read from the
// request.
bool TKOLVEXServerThread::HandleRecordRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_APPENDRECORD: DoAppendRecord(Session); return true;
    case REQUEST_MODIFYRECORD: DoModifyRecord(Session); return true;
    case REQUEST_DELETERECORD: DoDeleteRecord(Session); return true;
    case REQUEST_CANCELRECORD: DoCancelRecord(Session); return true;
    case REQUEST_FLUSHBUFFERS: DoFlushBuffers(Session); return true;
    case REQUEST_FLUSHOSBUFFERS: DoFlushOSBuffers(Session); return true;
    case REQUEST_REFRESH: DoRefresh(Session); return true;
    case REQUEST_SETTOBOOKMARK: DoSetToBookmark(Session); return true;
    case REQUEST_FIND: DoFind(Session); return true;
    case REQUEST_LOCATE: DoLocate(Session); return true;
    case REQUEST_SETRANGE: DoSetRange(Session); return true;
    case REQUEST_RESETRANGE: DoResetRange(Session); return true;
    case REQUEST_LOCKTABLE: DoLockTable(Session); return true;
    case REQUEST_UNLOCKTABLE: DoUnlockTable(Session); return true;
    case REQUEST_UNLOCKRECORD: DoUnlockRecord(Session); return true;
    case REQUEST_LOCKSEMAPHORE: DoLockSemaphore(Session, true); return true;
    case REQUEST_UNLOCKSEMAPHORE: DoLockSemaphore(Session, false); return true;
    case REQUEST_GETDATAHEADER: DoGetDataHeader(Session); return true;
    case REQUEST_TABLEEXISTS: DoTableExists(Session); return true;
    case REQUEST_TABLESIZE: DoTableSize(Session); return true;
    default: return false;
  }
}

// Fills the cursor's open BLOB buffers from the list and makes the record's BLOB fields refer to
// them. The list is the last part of an append or modify request, so it can be read only after all
// the fixed items, and it must be done before the record goes to the engine.
void TKOLVEXServerThread::UnpackBlobBuffers(TKOLVEXCursor* Cursor, uint8_t* RecordBuffer) {
  // An entry takes at least 8 + 5 + 8 = 21 bytes, so with 100 bytes left the count is held to 4.
  // The loop is thereby limited by what was really received.
  const int32_t count = UnpackCount(FRequest.RemainingSize() / kMinBlobEntry);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t handle = UnpackInt32();
    const bool engineAllocated = UnpackBoolean();
    const int32_t size = UnpackInt32();
    // The content must be among the bytes received before any buffer grows for it.
    if (size < 0 || (size > 0 && size > FRequest.RemainingSize() - 4)) RaiseBadItem();
    // Zero and negative handles count as unknown. The record stores the negated handle, so only a
    // positive one gives the negative value that the field needs.
    TKOLVEXBlobBuffer* blob = handle > 0 ? Cursor->Blobs().FindBlobBuffer(handle) : nullptr;
    if (blob == nullptr || blob->FieldDefinition() == nullptr) {
      ErrorContext context;
      context.TableName = Cursor->TableName();
      FServerManager->Engine().RaiseError(KOLVEX_INVALIDBLOBHANDLE, context);
    }
    blob->SetEngineAllocated(engineAllocated);
    // The value is replaced as a whole: the size goes to 0, then to the new size, and the content
    // read next fills all of it.
    blob->SetSize(0);
    blob->SetSize(size);
    // An empty value has no content item. Reading one anyway would swallow the handle of the next
    // entry.
    if (size > 0) UnpackExact(blob->Data(), size);
    // The field gets the handle with its sign turned, so buffer 7 is stored as -7. An empty value
    // is marked by the last argument of PutField.
    const int32_t value = -handle;
    Cursor->PutField(blob->FieldDefinition()->FieldNum, RecordBuffer, &value, true, size == 0);
    // This is done for an empty value too, because emptying a BLOB is an edit like any other.
    blob->SetDirty();
  }
}

// The fixed items are read into locals before ApplyTriple acts on the cursor, so a request cut
// short within them fails before the received position is applied. The right to insert is checked
// before any of them is read.
void TKOLVEXServerThread::DoAppendRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  Session->CheckInsert(&CursorDatabase(cursor));
  UnpackTriple(cursor, false);
  std::vector<uint8_t> record(cursor->RecordSize());
  // UnpackExact ties the client's record to the cursor's own record size, and the vector is
  // allocated with that size rather than with one sent by the client.
  UnpackExact(record.data(), int32_t(record.size()));
  const bool refreshFilter = UnpackBoolean();
  ApplyTriple(cursor);
  UnpackBlobBuffers(cursor, record.data());
  cursor->AppendRecord(record.data(), refreshFilter, true, false, false, false);
  // The client lets go of every value it had open once the append is answered; the
  // values it opened here through REQUEST_OPENBLOB go with them, or each appended record
  // would keep one of the cursor's BLOB handles until the cursor closes.
  if (cursor->BlobFieldCount() > 0) cursor->Blobs().FreeAllBlobs(true, false);
  // The success code and the reply begin only after the engine's work. An exception from the
  // append skips both.
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoModifyRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  Session->CheckUpdate(&CursorDatabase(cursor));
  UnpackTriple(cursor, false);
  std::vector<uint8_t> record(cursor->RecordSize());
  UnpackExact(record.data(), int32_t(record.size()));
  // Two booleans follow each other here, unlock first and filter refresh second. Swapping the
  // reads would still unpack without an error but exchange their meanings.
  const bool unlockIt = UnpackBoolean();
  const bool refreshFilter = UnpackBoolean();
  ApplyTriple(cursor);
  UnpackBlobBuffers(cursor, record.data());
  cursor->ModifyRecord(record.data(), unlockIt, refreshFilter, false);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The same steps as an append or a modify, but no BLOB list follows the filter flag, and the
// record only goes to DeleteRecord.
void TKOLVEXServerThread::DoDeleteRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  Session->CheckDelete(&CursorDatabase(cursor));
  UnpackTriple(cursor, false);
  std::vector<uint8_t> record(cursor->RecordSize());
  UnpackExact(record.data(), int32_t(record.size()));
  const bool refreshFilter = UnpackBoolean();
  ApplyTriple(cursor);
  cursor->DeleteRecord(record.data(), refreshFilter);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The reply carries the result code alone, with no cursor position.
void TKOLVEXServerThread::DoCancelRecord(TKOLVEXServerSession* Session) {
  CheckCursor(Session)->CancelRecord();
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoFlushBuffers(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  bool flags[5];
  // The flags are read in a loop and not inside the call below, because C++ leaves the order in
  // which arguments are evaluated open and the flags could get mixed up.
  for (bool& flag : flags) flag = UnpackBoolean();
  cursor->FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoFlushOSBuffers(TKOLVEXServerSession* Session) {
  CheckCursor(Session)->FlushOSBuffers();
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoRefresh(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  // Nothing follows the triple in this request, so true is passed and no separate ApplyTriple call
  // is needed, unlike in the requests that have further items to read.
  UnpackTriple(cursor, true);
  cursor->Refresh();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoSetToBookmark(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  // This must come before the next line, which takes the size of the expected bookmark from the
  // cursor.
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> bookmark(size_t(cursor->BookmarkSize()));
  UnpackExact(bookmark.data(), int32_t(bookmark.size()));
  const bool nearSet = UnpackBoolean();
  const bool suppress = UnpackBoolean();
  const bool found = cursor->SetToBookmark(bookmark.data(), nearSet, suppress);
  FResultCode = 0;
  BeginPack();
  PackBoolean(found);
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoFind(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  // The buffer starts as zeros because the client may send a key shorter than MaxKeyFieldsSize.
  // The rest then has a defined content.
  std::array<uint8_t, KeyBufferSize> key{};
  // Unpack refuses a key longer than the largest key.
  FRequest.Unpack(key.data(), int32_t(MaxKeyFieldsSize));
  const int32_t fieldCount = UnpackInt32();
  const bool softSeek = UnpackBoolean();
  const uint16_t partialLength = UnpackUInt16();
  const bool wantRecord = UnpackBoolean();
  // The count is checked before ApplyTriple, so a bad one is refused before the cursor is touched.
  // Zero is allowed.
  if (fieldCount < 0 || fieldCount > MaxKeyFieldCount) RaiseBadItem();
  ApplyTriple(cursor);
  // Without a wanted record the vector stays empty and Find gets a null pointer in its place.
  std::vector<uint8_t> record(wantRecord ? cursor->RecordSize() : 0);
  const bool found = cursor->Find(true, key.data(), fieldCount, softSeek, partialLength,
                                  wantRecord ? record.data() : nullptr);
  FResultCode = 0;
  BeginPack();
  PackBoolean(found);
  PackCursorInfo(cursor);
  // A row of a result whose hashes are deferred leaves with its hash worked out.
  if (wantRecord) {
    // The record is sent whenever it was asked for, found or not, so the number of items in the
    // reply depends on the request alone.
    cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
    PackRaw(record.data(), int32_t(record.size()));
  }
}

// The sought values arrive laid out as a whole record, with a list of field numbers telling which
// of its fields count.
void TKOLVEXServerThread::DoLocate(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  const uint16_t numberOfFields = UnpackUInt16();
  uint8_t fieldBytes[kLocateFieldsSize] = {};
  // The list has its full 256 bytes on the wire however few fields are used, and numberOfFields
  // says how many entries matter.
  UnpackExact(fieldBytes, kLocateFieldsSize);
  std::vector<uint8_t> values(cursor->RecordSize());
  UnpackExact(values.data(), int32_t(values.size()));
  const bool caseInsensitive = UnpackBoolean();
  const uint16_t lastPartial = UnpackUInt16();
  const bool wantRecord = UnpackBoolean();
  // This limit must hold before the check loop below, which uses the count to index fields.
  if (numberOfFields > 128) RaiseBadItem();
  TKOLVEXKeyFields fields{};
  // Each number is two bytes, low byte first: 0x2C 0x01 gives 300. Both loops need
  // TKOLVEXKeyFields to have exactly 128 entries, as more would read past fieldBytes and fewer
  // would let the next loop run past fields.
  for (size_t i = 0; i < fields.size(); ++i)
    fields[i] = uint16_t(fieldBytes[2 * i] | (fieldBytes[2 * i + 1] << 8));
  // Field numbers start at 1. Only the entries in use are checked; those behind them may hold
  // anything.
  for (uint16_t i = 0; i < numberOfFields; ++i)
    if (fields[i] < 1 || fields[i] > cursor->FieldCount()) RaiseBadItem();
  ApplyTriple(cursor);
  std::vector<uint8_t> record(wantRecord ? cursor->RecordSize() : 0);
  const bool found = cursor->Locate(numberOfFields, fields, values.data(), caseInsensitive,
                                    lastPartial, wantRecord ? record.data() : nullptr);
  FResultCode = 0;
  BeginPack();
  PackBoolean(found);
  PackCursorInfo(cursor);
  if (wantRecord) {
    cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
    PackRaw(record.data(), int32_t(record.size()));
  }
}

void TKOLVEXServerThread::DoSetRange(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  // Each key has its own zeroed buffer and its own field count, so the two ends of a range may
  // differ in length.
  std::array<uint8_t, KeyBufferSize> beginKey{}, endKey{};
  FRequest.Unpack(beginKey.data(), int32_t(MaxKeyFieldsSize));
  const int32_t beginCount = UnpackInt32();
  FRequest.Unpack(endKey.data(), int32_t(MaxKeyFieldsSize));
  const int32_t endCount = UnpackInt32();
  if (beginCount < 0 || beginCount > MaxKeyFieldCount || endCount < 0 ||
      endCount > MaxKeyFieldCount)
    RaiseBadItem();
  ApplyTriple(cursor);
  cursor->SetRange(true, beginKey.data(), beginCount, endKey.data(), endCount);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoResetRange(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, true);
  cursor->ResetRange();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The position is sent back after locking, while the answer to an unlock is just the result code.
void TKOLVEXServerThread::DoLockTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  cursor->LockTable();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoUnlockTable(TKOLVEXServerSession* Session) {
  CheckCursor(Session)->UnlockTable();
  FResultCode = 0;
  BeginPack();
}

// The received position is applied before the lock is released, although the record is named by
// its number. No position goes back.
void TKOLVEXServerThread::DoUnlockRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  const int32_t recordNumber = UnpackInt32();
  ApplyTriple(cursor);
  cursor->UnlockRecord(recordNumber, false);
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoLockSemaphore(TKOLVEXServerSession* Session, bool Lock) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  const int32_t number = UnpackInt32();
  // One handler serves both codes, as they read the same single number and answer with the same
  // boolean.
  const bool done = Lock ? cursor->LockSemaphore(number) : cursor->UnlockSemaphore(number);
  FResultCode = 0;
  BeginPack();
  PackBoolean(done);  // false is an answer, not an error
}

// Works on a cursor that is not open: the cursor is only given the table's name and then reads the
// header and password through it. An open cursor is refused, since renaming it would part it from
// its table.
void TKOLVEXServerThread::DoGetDataHeader(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  Session->CheckRead(&CursorDatabase(cursor));
  const std::string table = UnpackString();
  CheckBaseTableName(table);
  if (cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  cursor->SetTableName(table);
  TKOLVEXDataHeader header;
  std::string password;
  cursor->GetDataHeader(header, password);
  // The header of an encrypted table goes only to a session that knows its password.
  if (!password.empty() && !Session->SessionManager()->CheckForPassword(password)) {
    ErrorContext context;
    context.TableName = table;
    FServerManager->Engine().RaiseError(KOLVEX_NOTSUFFTABLERIGHTS, context);
  }
  // The buffer has the full header size and starts as zeros, so a byte that WriteDataHeader leaves
  // alone goes out as zero.
  std::vector<uint8_t> bytes(DataHeaderSize, 0);
  WriteDataHeader(header, bytes.data());
  FResultCode = 0;
  BeginPack();
  PackRaw(bytes.data(), DataHeaderSize);
  // The password item is packed even when empty, which keeps the reply's layout the same for every
  // table.
  PackString(password);
}

// Needs a database but no cursor, so a client can ask before it opens anything.
void TKOLVEXServerThread::DoTableExists(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  const std::string table = UnpackString();
  CheckBaseTableName(table);
  const bool exists = database->TableExists(table, false, false);
  FResultCode = 0;
  BeginPack();
  PackBoolean(exists);
}

void TKOLVEXServerThread::DoTableSize(TKOLVEXServerSession* Session) {
  // The size is fetched before the reply begins, so a failure there leaves no reply started.
  const int64_t size = CheckCursor(Session)->TableSize();
  FResultCode = 0;
  BeginPack();
  PackInt64(size);
}

}  // namespace kolvex
