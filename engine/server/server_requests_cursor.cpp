// The main server's cursor requests: creating, opening, closing and freeing cursors,
// moving them, reading records one by one and in blocks and writing them in blocks, with
// the reply blocks the other requests reuse (position, table description, BLOB buffers).
//
//   request: cursor handle | [bookmark | WasBOF | WasEOF] | items ...
//   reply:   ... | position block (record number .. LastUpdated, bookmark, BOF, EOF)
//
// Every size a client states is checked against the bytes it sent and the frame cap
// before anything is allocated or the engine runs (15002 otherwise).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

// Clients from this version read the table password with the table description.
constexpr int64_t kTablePasswordVersion = 41600;

}  // namespace

// Gives the database behind a cursor's manager link. A cursor whose manager is of another kind has
// no such database and is refused as an invalid request. The return line relies on RaiseError not
// coming back, as it dereferences the link.
TKOLVEXDatabaseManager& CursorDatabase(TKOLVEXCursor* Cursor) {
  auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Cursor->DatabaseManager());
  if (link == nullptr) GetEngineManager()->RaiseError(KOLVEX_REMOTEINVREQUEST);
  return link->Database();
}

// Empties the session's cursor table of the cursors on one database. DoCloseDataDir calls it
// before the last close, while the links can still be followed to their database.
void ForgetDatabaseCursors(TKOLVEXServerSession* Session, TKOLVEXDatabaseManager* Database) {
  // Handles 1 .. the size of a session's cursor table.
  constexpr int32_t kSessionCursors = 4096;
  // The sweep asks for each handle by number rather than walking the table, so taking a cursor out
  // midway does not disturb it. Unused handles are skipped.
  for (int32_t handle = 1; handle <= kSessionCursors; ++handle) {
    TKOLVEXCursor* cursor = Session->FindCursor(handle);
    if (cursor == nullptr) continue;
    auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(cursor->DatabaseManager());
    // Databases are compared by address, not by name, so cursors on another database object stay
    // untouched, as do those without a manager link.
    if (link != nullptr && &link->Database() == Database) {
      // The session's table owns its cursors: one taken out of it is freed here (a
      // result-set cursor belongs to its statement).
      Session->RemoveCursor(cursor);
      // The cursor has left the table before it is deleted, so FindCursor cannot return a freed
      // pointer.
      if (!cursor->ResultSet()) delete cursor;
    }
  }
}

// Accepts a bare name only: "orders" and "a..b" pass, while "sub/orders", "..", "." and the empty
// name are refused. A zero byte is refused as well, since a C file call would stop reading the
// name there. DoOpenCursor calls it before it changes the cursor.
void CheckBaseTableName(const std::string& Name) {
  // A table name becomes a file name under the database's folder: a path would reach
  // any file.
  if (Name.empty() || Name.find_first_of("/\\") != std::string::npos || Name == "." ||
      Name == ".." || Name.find('\0') != std::string::npos)
    GetEngineManager()->RaiseError(KOLVEX_REMOTEINVREQUEST);
}

// Takes a 64-bit size so that callers can multiply a client's count without wrapping first. A size
// of exactly kReplyLimit still passes; a negative one does not.
void CheckReplyRoom(int64_t Bytes) {
  if (Bytes < 0 || Bytes > kReplyLimit) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
}

// Writes the low byte first whatever the machine's byte order: 0x1234 travels as 34 12.
void TKOLVEXServerThread::PackUInt16(uint16_t Value) {
  uint8_t bytes[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  PackRaw(bytes, 2);
}

// Sends the eight bytes as they lie in memory, so unlike PackUInt16 this follows the machine's own
// byte order.
void TKOLVEXServerThread::PackDouble(double Value) { PackRaw(&Value, 8); }

// Reads the client's position (bookmark, BOF, EOF) into the thread's FTriple members. Handlers
// with more items behind the triple pass Apply as false and call ApplyTriple later, so that a
// malformed request fails before the cursor moves. The cursor has to be open, as its bookmark size
// decides how many bytes are expected.
void TKOLVEXServerThread::UnpackTriple(TKOLVEXCursor* Cursor, bool Apply) {
  if (!Cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  // Resized for each request, because the members are shared by all cursors this thread serves and
  // their bookmark sizes may differ.
  FTripleBookmark.assign(size_t(Cursor->BookmarkSize()), 0);
  UnpackExact(FTripleBookmark.data(), Cursor->BookmarkSize());
  FTripleBOF = UnpackBoolean();
  FTripleEOF = UnpackBoolean();
  if (Apply) ApplyTriple(Cursor);
}

// Hands the triple read last to the cursor. It must be the same cursor that UnpackTriple was
// given, with no other triple read in between, since the bookmark was sized for that cursor.
void TKOLVEXServerThread::ApplyTriple(TKOLVEXCursor* Cursor) {
  Cursor->VerifyBookmarkPosition(FTripleBookmark.data(), FTripleBOF, FTripleEOF);
}

// Packs the position block that ends or accompanies the cursor replies. The values are first
// gathered into one structure, then WalkCursorInfo visits them and Packing writes each one, so the
// order on the wire is set by that walk and not by the assignments here.
void TKOLVEXServerThread::PackCursorInfo(TKOLVEXCursor* Cursor) {
  // Packed after every record a read-ahead sends: the bookmark goes through a scratch
  // buffer that is not cleared, as GetBookmark writes all the bytes that travel.
  TKOLVEXCursorCounts info;
  uint8_t bookmark[KeyBufferSize];
  info.RecordNumber = Cursor->RecordNumber();
  info.PhysicalRecordNumber = Cursor->PhysicalRecordNumber();
  info.RecordCount = Cursor->RecordCount();
  info.PhysicalRecordsUsed = Cursor->PhysicalRecordsUsed();
  info.LastAutoIncID = Cursor->LastAutoIncID();
  info.LastUpdated = Cursor->LastUpdated();
  info.TotalRecordCount = Cursor->TotalRecordCount();
  Cursor->GetBookmark(bookmark);
  info.BookmarkSize = Cursor->BookmarkSize();
  info.BOF = Cursor->AtBOF();
  info.EOF_ = Cursor->AtEOF();
  // The overload chosen by a member's type decides its encoding, so a new kind of member in the
  // walk needs an overload here. The bookmark overload sends only as many bytes as the size it is
  // handed, not the whole scratch buffer.
  struct Packing {
    TKOLVEXServerThread& thread;
    void operator()(int32_t& Value) const { thread.PackInt32(Value); }
    void operator()(double& Value) const { thread.PackDouble(Value); }
    void operator()(bool& Value) const { thread.PackBoolean(Value); }
    void operator()(uint8_t* Bookmark, int32_t& Size) const { thread.PackRaw(Bookmark, Size); }
  };
  WalkCursorInfo(info, bookmark, Packing{*this});
}

// Sends the table description in a fixed order: two read-only flags, data header, password for
// newer clients, field definitions, index header, index definitions, BLOB header. The items carry
// no tags, so a change in order or number would make the client misread everything behind it.
void TKOLVEXServerThread::PackStaticTableInfo(TKOLVEXCursor* Cursor,
                                              TKOLVEXDatabaseManager* Database,
                                              TKOLVEXServerSession* Session) {
  TKOLVEXTableManager* table = Cursor->TableManager();
  const int32_t writeRights = kInsertRight | kUpdateRight | kDeleteRight;
  // A user without any of the insert, update and delete rights is told the table is read-only,
  // whatever the table itself says. With at least one of them, the table's own state is reported.
  PackBoolean((Session->CurrentRights(Database) & writeRights) != 0 ? table->ReadOnly() : true);
  PackBoolean(table->MarkedReadOnly());
  TKOLVEXDataHeader header;
  std::string password;
  Cursor->GetDataHeader(header, password);
  // One scratch buffer serves every structure below. It is zeroed before each reuse, so that bytes
  // a writer leaves alone go out as zeros and not as remains of the previous structure. It must
  // stay at least as large as the largest of them.
  std::vector<uint8_t> bytes(768, 0);
  WriteDataHeader(header, bytes.data());
  PackRaw(bytes.data(), DataHeaderSize);
  // An older client does not expect this item and would take it for the first field definition.
  if (FClientVersion >= kTablePasswordVersion) PackString(password);
  // Field positions count from 1, and the header sent above tells the client how many definitions
  // follow.
  for (int32_t pos = 1; pos <= int32_t(header.FieldCount); ++pos) {
    // Rebuilt field by field: only what a client may see travels, never an address.
    TKOLVEXFieldDefinition field = *Cursor->GetPhysicalFieldDefinitionByPos(pos);
    field.ExpressionTokens = nullptr;
    std::fill(bytes.begin(), bytes.end(), 0);
    WriteFieldDefinition(field, bytes.data(), true);
    PackRaw(bytes.data(), int32_t(FieldDefinitionSize));
  }
  std::fill(bytes.begin(), bytes.end(), 0);
  table->GetIndexHeader(bytes.data());
  PackRaw(bytes.data(), IndexHeaderSize);
  const int32_t indexCount = table->IndexFile().IndexCount();
  // Runs from 0 up to and including indexCount, so a table with an index count of 2 sends three
  // definitions, at positions 0, 1 and 2.
  for (int32_t pos = 0; pos <= indexCount; ++pos) {
    std::fill(bytes.begin(), bytes.end(), 0);
    WriteIndexDefinition(Cursor->GetIndexDefinition(pos), bytes.data());
    PackRaw(bytes.data(), int32_t(IndexDefinitionSize));
  }
  std::fill(bytes.begin(), bytes.end(), 0);
  // The definition at position 31 is sent on its own, after the counted ones and whatever their
  // number.
  WriteIndexDefinition(Cursor->GetIndexDefinition(31), bytes.data());
  PackRaw(bytes.data(), int32_t(IndexDefinitionSize));
  std::fill(bytes.begin(), bytes.end(), 0);
  table->GetBlobHeader(bytes.data());
  PackRaw(bytes.data(), BlobHeaderSize);
}

// Packs the contents of the cursor's open BLOB buffers in the order NextObject yields them, with
// handle keeping the place between calls. Neither a handle nor a count is sent, so the reader must
// know by itself how many to expect. Without a handle table nothing is packed.
void TKOLVEXServerThread::PackBlobBuffers(TKOLVEXCursor* Cursor) {
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (Cursor->Blobs().OpenBlobHandles() &&
         Cursor->Blobs().OpenBlobHandles()->NextObject(handle, object)) {
    auto* blob = static_cast<TKOLVEXBlobBuffer*>(object);
    // The size goes out even when it is 0, and the content item is then left out; the reader has
    // to test the size before it reads on.
    PackInt32(blob->Size());
    if (blob->Size() > 0) PackRaw(blob->Data(), blob->Size());
  }
}

// Packs the number of stop words, the words, and then the space and include character sets, each
// turned into a string.
void TKOLVEXServerThread::PackTextIndexParams(TKOLVEXCursor* Cursor) {
  const TKOLVEXLocaleStringList& words = Cursor->FullText().TextStopWords();
  PackInt32(words.Count());
  for (int i = 0; i < words.Count(); ++i) PackString(words.Strings(i));
  PackString(CharSetToStr(Cursor->FullText().TextSpaceChars()));
  PackString(CharSetToStr(Cursor->FullText().TextIncludeChars()));
}

// Runs the handler for a cursor request. True means that the code was recognised, not that the
// work succeeded: failures leave the handlers as exceptions. False leaves the request untouched
// for the caller.
bool TKOLVEXServerThread::HandleCursorRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_CREATECURSOR: DoCreateCursor(Session); return true;
    case REQUEST_OPENCURSOR: DoOpenCursor(Session); return true;
    case REQUEST_CLOSECURSOR: DoCloseCursor(Session); return true;
    case REQUEST_FREECURSOR: DoFreeCursor(Session); return true;
    case REQUEST_SETINDEXNAME: DoSetIndexName(Session); return true;
    case REQUEST_SETTOBEGIN: DoSetToBegin(Session); return true;
    case REQUEST_SETTOEND: DoSetToEnd(Session); return true;
    case REQUEST_SETTORECNO: DoSetToRecNo(Session); return true;
    case REQUEST_SETTOCURSOR: DoSetToCursor(Session); return true;
    case REQUEST_GETCURRECORD: DoGetCurRecord(Session); return true;
    case REQUEST_CLONECURRECORD: DoCloneCurRecord(Session); return true;
    case REQUEST_GETNEXTRECORD: DoGetNextRecord(Session, true); return true;
    case REQUEST_GETPRIORRECORD: DoGetNextRecord(Session, false); return true;
    case REQUEST_TEXTINDEXPARAMS: DoTextIndexParams(Session); return true;
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    // The six block reads share one handler. It gets the code as well, because the code decides
    // which items the request holds and which engine call is made.
    case REQUEST_READBOOKMARKRECORDBLOCK: DoReadRecordBlock(Session, Code); return true;
    case REQUEST_REFRESHRECORDBLOCK: DoRefreshRecordBlock(Session); return true;
    case REQUEST_ADDRECORDBLOCK: DoAddUpdateRecordBlock(Session, true); return true;
    case REQUEST_UPDATERECORDBLOCK: DoAddUpdateRecordBlock(Session, false); return true;
    case REQUEST_DELETERECORDBLOCK: DoDeleteRecordBlock(Session); return true;
    default: return false;
  }
}

// Creates a closed cursor on the database and replies with its handle, which the later requests
// name. Opening it is a separate request.
void TKOLVEXServerThread::DoCreateCursor(TKOLVEXServerSession* Session) {
  TKOLVEXDatabaseManager* database = CheckDatabase(Session);
  // The smart pointer owns the cursor until the session's table has accepted it; release then
  // leaves the ownership to the table, which DoFreeCursor and ForgetDatabaseCursors act on.
  auto cursor = std::make_unique<TKOLVEXCursor>(database, false);
  Session->AddCursor(cursor.get());  // a full table raises; the cursor is freed then
  TKOLVEXCursor* added = cursor.release();
  FResultCode = 0;
  BeginPack();
  PackInt32(added->Handle());
}

// Opens a table on a cursor made by DoCreateCursor. All items are read and checked before the
// cursor is altered, so a refused request leaves its table name and modes as they were.
void TKOLVEXServerThread::DoOpenCursor(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  TKOLVEXDatabaseManager& database = CursorDatabase(cursor);
  // CheckCursor tests the read right only for a cursor that is already open, so a closed one needs
  // the test here.
  Session->CheckRead(&database);
  const std::string table = UnpackString();
  const bool exclusive = UnpackBoolean();
  const bool readOnly = UnpackBoolean();
  CheckBaseTableName(table);
  // A second open is refused before the setters run, as they would otherwise change the name and
  // modes of a cursor in use.
  if (cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  cursor->SetTableName(table);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly);
  cursor->OpenCursor(false, false);
  try {
    FResultCode = 0;
    BeginPack();
    // The long description goes out only when the table's client use count is 1. Otherwise the
    // reply starts straight with the position block, so the client must know which of the two
    // layouts to read.
    if (cursor->TableManager()->ClientUseCount() == 1)
      PackStaticTableInfo(cursor, &database, Session);
    PackCursorInfo(cursor);
    const uint8_t indexPos = cursor->BTree().IndexPos();
    PackRaw(&indexPos, 1);
  } catch (...) {
    // The client learns of the open through this reply. If packing fails, the cursor is closed
    // again, so that it does not stay open on the server while the client holds it for closed.
    cursor->CloseCursor(true);
    throw;
  }
}

// Closes the table but keeps the cursor and its handle in the session, so that DoOpenCursor can
// use it again. The pin check comes first, so a refusal leaves the cursor open.
void TKOLVEXServerThread::DoCloseCursor(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  cursor->CloseCursor(true);
  FResultCode = 0;
  BeginPack();
}

// Ends the cursor itself, unlike DoCloseCursor: its handle is gone afterwards. It leaves the
// session's table before it is deleted, and nothing below may touch the pointer again.
void TKOLVEXServerThread::DoFreeCursor(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->RemoveCursor(cursor);
  // A result-set cursor belongs to its statement, which frees it.
  if (!cursor->ResultSet()) delete cursor;
  FResultCode = 0;
  BeginPack();
}

// Switches the active index and reports the position that results.
void TKOLVEXServerThread::DoSetIndexName(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  const std::string name = UnpackString();
  // The bookmark was read at the size the cursor had under its current index, so the position is
  // restored before SetIndexName. The other way round, a bookmark of the old index would be
  // applied under the new one.
  ApplyTriple(cursor);
  cursor->SetIndexName(name);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The request holds only the handle: the target does not depend on where the client stands, so no
// triple is needed. DoSetToEnd and DoSetToRecNo leave it out for the same reason.
void TKOLVEXServerThread::DoSetToBegin(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  cursor->SetToBegin();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoSetToEnd(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  cursor->SetToEnd();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The record number follows the cursor handle in the request, so it can only be read once
// CheckCursor has taken the handle.
void TKOLVEXServerThread::DoSetToRecNo(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  cursor->SetToRecordNumber(UnpackInt32());
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// Moves one cursor to the position of another. The request holds the target's handle and triple,
// then the source's handle and triple, and the reply describes the target only.
void TKOLVEXServerThread::DoSetToCursor(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  // Applied at once, because the second UnpackTriple overwrites the same FTriple members.
  UnpackTriple(cursor, true);
  TKOLVEXCursor* source = CheckCursor(Session);
  // The source goes back to where its client stands before its position is copied.
  source->SetServerSynched(false);
  UnpackTriple(source, true);
  cursor->SetToCursor(*source);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// Reads the record at the client's position, with a lock if asked. The client sends its record
// buffer along and gets the same buffer back after the engine has worked on it.
void TKOLVEXServerThread::DoGetCurRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  std::vector<uint8_t> record(cursor->RecordSize());
  // The buffer has the size of the server's own record, so a client that sends a record of another
  // length is refused here, before the cursor moves.
  UnpackExact(record.data(), int32_t(record.size()));
  const bool lockIt = UnpackBoolean();
  ApplyTriple(cursor);
  const uint16_t result = cursor->GetCurrentRecord(record.data(), lockIt);
  FResultCode = 0;
  BeginPack();
  // The engine's status travels as an item of the reply while FResultCode stays 0, so the client
  // still receives the position and the record when the status is not 0.
  PackUInt16(result);
  PackCursorInfo(cursor);
  // A row of a result whose hashes are deferred leaves with its hash worked out.
  cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
  PackRaw(record.data(), int32_t(record.size()));
}

// Works like DoGetCurRecord but starts from a zeroed record, as the client sends none, and takes
// no lock flag. The open BLOB buffers follow the record, since a clone needs their contents too.
void TKOLVEXServerThread::DoCloneCurRecord(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, true);
  std::vector<uint8_t> record(cursor->RecordSize());
  const uint16_t result = cursor->CloneCurrentRecord(record.data());
  FResultCode = 0;
  BeginPack();
  PackUInt16(result);
  PackCursorInfo(cursor);
  cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
  PackRaw(record.data(), int32_t(record.size()));
  PackBlobBuffers(cursor);
}

// Sends up to count records in one reply, forward or backward, each as a group of status, position
// block and record. Asked for 5 records when the third read gives a non-zero status, it sends
// three groups. A count of 0 gives an empty reply.
void TKOLVEXServerThread::DoGetNextRecord(TKOLVEXServerSession* Session, bool Forward) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  UnpackTriple(cursor, false);
  const int32_t count = UnpackInt32();
  if (count < 0) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  ApplyTriple(cursor);
  // The server runs ahead of the client: its next triple puts the cursor back.
  if (count > 1) cursor->SetServerSynched(false);
  std::vector<uint8_t> record(cursor->RecordSize());
  FResultCode = 0;
  BeginPack();
  // One group: status, position block (7 numbers, bookmark, two flags), record; each
  // item with its length.
  const int64_t group = 4 + 2 + 7 * (4 + 4) + 4 + int64_t(cursor->BookmarkSize()) + 2 * (4 + 1) +
                        4 + int64_t(record.size());
  for (int32_t i = 0; i < count; ++i) {
    // The client reads groups until a non-zero status or the count; a reply stopped at
    // the cap is a shorter read-ahead, which it asks again for.
    if (int64_t(FReply->PackPos()) + group > kReplyLimit) break;
    // Room is tested before this read and not after it, so the cursor never moves over a record
    // that the reply cannot hold.
    const uint16_t result =
        Forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data());
    PackUInt16(result);
    PackCursorInfo(cursor);
    cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
    PackRaw(record.data(), int32_t(record.size()));
    // The group with the non-zero status has been packed by now, so the client sees why the
    // read-ahead ended and where the cursor stands.
    if (result != 0) break;
  }
}

void TKOLVEXServerThread::DoTextIndexParams(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  // This call comes first because PackTextIndexParams takes its words and character sets from the
  // same FullText object.
  cursor->FullText().GetTextIndexParams();
  FResultCode = 0;
  BeginPack();
  PackTextIndexParams(cursor);
}

namespace {

// Room for n records and bookmarks within one reply, checked before anything is
// allocated.
void CheckBlockCount(TKOLVEXCursor* Cursor, int32_t Count) {
  if (Count < 0) GetEngineManager()->RaiseError(KOLVEX_UNCOMPRESS);
  // The product is formed in 64 bits, so a huge count gives a large sum and not a wrapped small
  // one. Records of 1000 bytes with bookmarks of 24 make 10 * 1024 + 4096 = 14336 bytes for a
  // count of 10; the 4096 leaves room for the other reply items.
  CheckReplyRoom(int64_t(Count) * (int64_t(Cursor->RecordSize()) + Cursor->BookmarkSize()) +
                 4096);
}

}  // namespace

// Reads a block of records with their bookmarks. Every request ends with the count; an absolute
// read puts an offset before it, and a bookmark read puts an offset, a bookmark and a reset flag
// before it.
void TKOLVEXServerThread::DoReadRecordBlock(TKOLVEXServerSession* Session, uint16_t Code) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  int32_t offset = 0;
  std::vector<uint8_t> bookmark;
  bool resetPosition = false;
  if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
    offset = UnpackInt32();
  if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
    bookmark.assign(size_t(cursor->BookmarkSize()), 0);
    UnpackExact(bookmark.data(), cursor->BookmarkSize());
    resetPosition = UnpackBoolean();
  }
  int32_t count = UnpackInt32();
  // Has to stand before the two buffers below, as their sizes are the client's count times the
  // record and bookmark sizes.
  CheckBlockCount(cursor, count);
  const size_t recordSize = cursor->RecordSize(), bookmarkSize = size_t(cursor->BookmarkSize());
  std::vector<uint8_t> records(recordSize * size_t(count));
  std::vector<uint8_t> bookmarks(bookmarkSize * size_t(count));
  uint16_t result = 0;
  // The engine gets count as the room available and leaves in it the number it read. The buffers
  // keep the size that was asked for.
  switch (Code) {
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor->RecordBlocks().ReadFirstRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor->RecordBlocks().ReadNextRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor->RecordBlocks().ReadPriorRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor->RecordBlocks().ReadLastRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor->RecordBlocks().ReadAbsoluteRecordBlock(offset, count, records.data(),
                                                              bookmarks.data());
      break;
    // HandleCursorRequest passes six codes and five have a case above, so this branch is the
    // bookmark read. A seventh code needs its own case, or it would run with an empty bookmark.
    default:
      result = cursor->RecordBlocks().ReadBookmarkRecordBlock(
          offset, bookmark.data(), resetPosition, count, records.data(), bookmarks.data());
      break;
  }
  // The engine reports how many it read; never more than the room it was given.
  if (count < 0 || size_t(count) * recordSize > records.size()) count = 0;
  FResultCode = 0;
  BeginPack();
  PackUInt16(result);
  PackCursorInfo(cursor);
  PackInt32(count);
  cursor->FillRecordHashes(records.data(), size_t(cursor->RecordSize()), count);
  // Only the part that was filled travels. With 12 records of 100 bytes read out of 50 asked for,
  // 1200 of the 5000 bytes are sent.
  PackRaw(records.data(), int32_t(recordSize * size_t(count)));
  PackRaw(bookmarks.data(), int32_t(bookmarkSize * size_t(count)));
}

// Takes records and bookmarks the client already holds, lets the engine refresh them in place and
// sends back as many as came in. The count is therefore not repeated in the reply.
void TKOLVEXServerThread::DoRefreshRecordBlock(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  const int32_t count = UnpackInt32();
  CheckBlockCount(cursor, count);
  std::vector<uint8_t> records(size_t(cursor->RecordSize()) * size_t(count));
  std::vector<uint8_t> bookmarks(size_t(cursor->BookmarkSize()) * size_t(count));
  UnpackExact(records.data(), int32_t(records.size()));
  UnpackExact(bookmarks.data(), int32_t(bookmarks.size()));
  cursor->RecordBlocks().RefreshRecordBlock(count, records.data(), bookmarks.data());
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
  cursor->FillRecordHashes(records.data(), size_t(cursor->RecordSize()), count);
  PackRaw(records.data(), int32_t(records.size()));
  PackRaw(bookmarks.data(), int32_t(bookmarks.size()));
}

// Adds or updates through one record, one bookmark and a parameter for each field, in field order
// from 1. The parameters are unpacked into the flat layout that AddRecordBlock and
// UpdateRecordBlock take.
void TKOLVEXServerThread::DoAddUpdateRecordBlock(TKOLVEXServerSession* Session, bool Add) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  // Block writes change records like single ones do, so they need the same rights.
  if (Add)
    Session->CheckInsert(&CursorDatabase(cursor));
  else
    Session->CheckUpdate(&CursorDatabase(cursor));
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<uint8_t> bookmark(size_t(cursor->BookmarkSize()));
  UnpackExact(record.data(), int32_t(record.size()));
  UnpackExact(bookmark.data(), int32_t(bookmark.size()));
  // The parameter record: one slot per field; a BLOB slot points at its received content.
  std::vector<uint8_t> params;
  // Holds the BLOB bytes that the slots in params point at, so it has to live until the block call
  // has returned.
  std::vector<std::vector<uint8_t>> contents;
  contents.reserve(cursor->FieldCount());
  for (uint16_t n = 1; n <= cursor->FieldCount(); ++n) {
    const TKOLVEXFieldDefinition& field = *cursor->GetFieldDefinition(n);
    if (field.DataType == dtBlob) {
      // Of these nine bytes the first five are used: a leading byte and the content size, low byte
      // first. With 0A 00 00 00 at offsets 1 to 4 the size is 10. The last four are read and
      // dropped.
      uint8_t item[9];
      UnpackExact(item, 9);
      const int32_t size = GetLEInt32(item + 1);
      // The content is an item of its own with 4 length bytes in front, so with 100 bytes left in
      // the request at most 96 can be content. The test comes before the allocation below.
      if (size < 0 || size > FRequest.RemainingSize() - 4)
        FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
      contents.emplace_back(size_t(size));
      UnpackExact(contents.back().data(), size);
      uint8_t slot[TKOLVEXCursorRecordBlocks::BlobParamEntrySize] = {};
      std::memcpy(slot, item, 5);
      // The address in the slot is always the server's own, written over bytes 5 to 12; nothing
      // the client sent is used as a pointer. An empty BLOB gets a null address.
      PutLE64(slot + 5, uint64_t(reinterpret_cast<uintptr_t>(size > 0 ? contents.back().data()
                                                                       : nullptr)));
      params.insert(params.end(), slot, slot + sizeof slot);
    } else {
      const size_t at = params.size();
      // A field takes its data size plus one byte, so a 4-byte field fills 5 bytes. The start is
      // kept as an offset, since growing the vector can move its storage.
      params.resize(at + field.DataSize + 1);
      UnpackExact(params.data() + at, int32_t(field.DataSize) + 1);
    }
  }
  // The block call reports here how many records it handled, and the reply passes that on.
  // params.data() is taken only after the loop, when the vector no longer grows.
  int32_t done = 0;
  if (Add)
    cursor->RecordBlocks().AddRecordBlock(done, params.data(), record.data(), bookmark.data());
  else
    cursor->RecordBlocks().UpdateRecordBlock(done, params.data(), record.data(), bookmark.data());
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
  PackInt32(done);
  cursor->FillRecordHashes(record.data(), size_t(cursor->RecordSize()), 1);
  PackRaw(record.data(), int32_t(record.size()));
  PackRaw(bookmark.data(), int32_t(bookmark.size()));
}

// Deletes the records the client names by record and bookmark. The right, the open state and the
// count are all checked before any buffer is allocated.
void TKOLVEXServerThread::DoDeleteRecordBlock(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  Session->CheckDelete(&CursorDatabase(cursor));
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  const int32_t count = UnpackInt32();
  CheckBlockCount(cursor, count);
  std::vector<uint8_t> records(size_t(cursor->RecordSize()) * size_t(count));
  std::vector<uint8_t> bookmarks(size_t(cursor->BookmarkSize()) * size_t(count));
  UnpackExact(records.data(), int32_t(records.size()));
  UnpackExact(bookmarks.data(), int32_t(bookmarks.size()));
  int32_t deleted = 0;
  cursor->RecordBlocks().DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
  // Kept apart from the count that was asked for, so a block deleted only in part can be told from
  // a complete one. All records of the request go back after it, without their bookmarks.
  PackInt32(deleted);
  cursor->FillRecordHashes(records.data(), size_t(cursor->RecordSize()), count);
  PackRaw(records.data(), int32_t(records.size()));
}

}  // namespace kolvex
