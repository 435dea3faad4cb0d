// The main server's table maintenance, index and BLOB requests: create, alter, repair,
// upgrade, empty, delete, rename, optimize, copy, import and export a table, add and
// delete indexes, and the BLOB operations of a remote cursor.
//
//   structure items:  field count (u16) | count x raw(768) field definition
//                     index count (u8)  | (count + 1) x raw(768) index definition
//                     | raw(768) the full-text index definition
//   full-text items:  stop-word count (i32, -1 none given) | words (str) | space (str)
//                     | include (str)
//
// A request that names its table ("named") sets that bare name on its cursor, exclusive
// and writable, before the operation. Counts are checked against the limits and the bytes
// sent before anything is allocated (15002). Files the server reads or writes for a
// client lie inside the database's folder and are never the engine's own files (11288).
// The callbacks a request asks for are installed with the session as client data and stay
// installed after it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/server/server_config.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_requests.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace kolvex {
namespace {

// Clients from these versions send these items.
constexpr int64_t kCopyDataVersion = 43500;
// An add-index request from a client below this version ends after its progress flag, so
// DoAddIndex reads nothing further and takes the data-lost answer as false.
constexpr int64_t kIndexDataLostVersion = 42500;
// A raw(768) definition with its item length.
constexpr int32_t kDefinitionItemSize = 768 + 4;
// The most secondary indexes a table has (positions 1 to 30).
constexpr int32_t kMaxSecondaryIndexes = 30;

// Folds the letters A to Z only and leaves every other byte as it is, so the result does not
// depend on the locale. The text is taken by value, so the caller's string keeps its case.
std::string Lower(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return Text;
}

// The received structure of a create or alter request.
struct TableStructure {
  // Field definitions in the order they were received; the vector's size is the field count handed
  // to the engine.
  std::vector<TKOLVEXFieldDefinition> fields;
  // Counts the secondary indexes only: the definition at position 0 and the full-text definition
  // are received in addition to it.
  uint8_t indexCount = 0;
  // Sized for every index position from the start, so definitions are stored by position rather
  // than appended. Positions the request does not fill keep a default definition.
  std::vector<TKOLVEXIndexDefinition> indexes = std::vector<TKOLVEXIndexDefinition>(IndexPositionCount);
};

// The received full-text parameters: without a count (-1) the engine's default stop
// words apply, a count of 0 gives none.
struct TextParams {
  // Keeps "no list given" apart from "an empty list given", which the vector alone cannot show.
  bool hasStopWords = false;
  std::vector<std::string> stopWords;
  TKOLVEXCharSet spaceChars{}, includeChars{};
};

}  // namespace

// The result says only whether the code belongs to this group: true comes after the handler has
// run, false leaves the request untouched for another group. A refusal leaves a handler as a
// raised error, not through this result. Codes that differ in one respect share a handler, and the
// flag passed here tells them apart.
bool TKOLVEXServerThread::HandleMaintenanceRequest(TKOLVEXServerSession* Session, uint16_t Code) {
  switch (Code) {
    case REQUEST_CREATETABLE: DoCreateAlterTable(Session, false); return true;
    case REQUEST_ALTERTABLE: DoCreateAlterTable(Session, true); return true;
    case REQUEST_REPAIRTABLE: DoRepairTable(Session); return true;
    case REQUEST_UPGRADETABLE: DoUpgradeTable(Session); return true;
    case REQUEST_EMPTYTABLE: DoEmptyTable(Session); return true;
    case REQUEST_DELETETABLE: DoDeleteTable(Session); return true;
    case REQUEST_RENAMETABLE: DoRenameTable(Session); return true;
    case REQUEST_OPTIMIZETABLE: DoOptimizeTable(Session); return true;
    case REQUEST_COPYTABLE: DoCopyTable(Session); return true;
    case REQUEST_IMPORTTABLE: DoImportExportTable(Session, true); return true;
    case REQUEST_EXPORTTABLE: DoImportExportTable(Session, false); return true;
    case REQUEST_ADDPRIMARYINDEX: DoAddIndex(Session, true); return true;
    case REQUEST_ADDSECONDARYINDEX: DoAddIndex(Session, false); return true;
    case REQUEST_DELETEINDEX: DoDeleteIndex(Session, false); return true;
    case REQUEST_DELETEALLINDEXES: DoDeleteIndex(Session, true); return true;
    case REQUEST_OPENBLOB: DoOpenBlob(Session); return true;
    case REQUEST_FREEBLOB: DoFreeBlob(Session); return true;
    case REQUEST_FREEALLBLOBS: DoFreeAllBlobs(Session); return true;
    case REQUEST_GETBLOB: DoGetBlob(Session); return true;
    case REQUEST_PUTBLOB: DoPutBlob(Session); return true;
    case REQUEST_TRUNCATEBLOB: DoTruncateBlob(Session); return true;
    case REQUEST_GETBLOBSIZE: DoGetBlobSize(Session); return true;
    default: return false;
  }
}

// Prepares a closed cursor for an operation that names its table. Both checks come before the
// setters, so a refused request leaves the cursor's name and modes as they were. No access right
// is tested here; each caller does that itself before the operation runs.
void TKOLVEXServerThread::NameCursor(TKOLVEXCursor* Cursor, const std::string& TableName) {
  CheckBaseTableName(TableName);
  // The name and the open modes belong to a cursor that is not yet open; changing them under an
  // open table would make the cursor describe something other than what it holds.
  if (Cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  Cursor->SetTableName(TableName);
  Cursor->SetExclusive(true);
  Cursor->SetReadOnly(false);
}

// Maps what happens to a table onto the rights it takes, and returns normally only if the session
// has them. Replacing takes the create right, and the drop right too if a table of that name is
// already there; emptying takes the delete right and deleting the drop right. Temporary matters
// only to the lookup for Replace.
void TKOLVEXServerThread::CheckTableTaking(TKOLVEXServerSession* Session,
                                           TKOLVEXDatabaseManager& Database, const std::string& Table,
                                           bool Temporary, TTableTaking What) {
  switch (What) {
    case TTableTaking::Replace:
      Session->CheckCreate(&Database);
      // With an "orders" table present, a replacing request needs both create and drop; without
      // one, create is enough. The lookup must therefore look in the same place, temporary or not,
      // as the operation that follows.
      if (Database.TableExists(Table, false, Temporary)) Session->CheckDrop(&Database);
      return;
    case TTableTaking::Empty: Session->CheckDelete(&Database); return;
    case TTableTaking::Delete: Session->CheckDrop(&Database); return;
  }
}

// Checks the rights for the table a copy would write and copies nothing itself. True means the
// target is the cursor's own database, which DoCopyTable then passes on as an empty name; false
// means the name goes to the engine as the client gave it.
bool TKOLVEXServerThread::CheckCopyTarget(TKOLVEXServerSession* Session,
                                          TKOLVEXDatabaseManager& Source,
                                          const std::string& NewDatabase, const std::string& Table) {
  auto same = [](const std::string& A, const std::string& B) { return Lower(A) == Lower(B); };
  // An empty name and the source's own name in any case mean the same: for a source "Sales", both
  // "" and "SALES" end here, and no second open of the database is needed.
  if (NewDatabase.empty() || same(NewDatabase, Source.Name())) {
    CheckTableTaking(Session, Source, Table, false, TTableTaking::Replace);
    return true;
  }
  // Compared without regard to case and tested before the configuration lookup, so this name is
  // never looked up there.
  if (same(NewDatabase, "Memory")) return false;
  TKOLVEXServerConfiguration& config = FServerManager->Configuration();
  ErrorContext context;
  context.RemoteName = FServerManager->Name();
  context.UserName = Session->FUserName;
  context.DatabaseName = NewDatabase;
  std::string path;
  // The lookup is made for this user and also fills the path that the open below needs. The
  // context was filled beforehand so that the error names the server, the user and the database.
  if (!config.CheckForDatabase(Session->FUserName, NewDatabase, path))
    FServerManager->Engine().RaiseError(KOLVEX_REMOTENODB, context);
  TKOLVEXSessionManager* manager = Session->SessionManager();
  // The target is opened only so that its rights and its existing tables can be examined; every
  // way out from here on has to close it again.
  TKOLVEXDatabaseManager* target = manager->OpenDatabase(NewDatabase, path, false, false, false);
  try {
    CheckTableTaking(Session, *target, Table, false, TTableTaking::Replace);
  } catch (...) {
    // A refused right must not leave the target open in the session, so it is closed before the
    // same error goes on to the caller.
    manager->CloseDatabase(target, false);
    throw;
  }
  manager->CloseDatabase(target, false);
  return false;
}

// Reads and checks the whole structure before it touches the cursor, so a request cut short or
// with bad counts fails with the cursor's name, modes and callbacks unchanged. The reads must stay
// in wire order: an item skipped or read twice shifts all those after it.
void TKOLVEXServerThread::DoCreateAlterTable(TKOLVEXServerSession* Session, bool Alter) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  TKOLVEXDatabaseManager& database = CursorDatabase(cursor);
  // A create that may not overwrite makes a new table only: the create right; one that
  // overwrites takes the check of every replacing request below, once the name is known.
  if (Alter)
    Session->CheckAlter(&database);
  else
    Session->CheckCreate(&database);
  const std::string table = UnpackString();
  // Only a create request carries this item. Reading it for an alter would consume the locale that
  // follows.
  const bool temporary = Alter ? false : UnpackBoolean();
  const int32_t locale = UnpackInt32();
  const uint16_t major = UnpackUInt16();
  const uint16_t minor = UnpackUInt16();
  const bool encrypted = UnpackBoolean();
  const std::string password = UnpackString();
  const std::string description = UnpackString();
  const int32_t pageSize = UnpackInt32();
  const int32_t blockSize = UnpackInt32();
  const int32_t lastAutoInc = UnpackInt32();
  TextParams text;
  {
    const int32_t count = UnpackInt32();
    // Each word takes at least the 4 bytes of its item length, so with 40 bytes left a count of 10
    // passes and 11 is refused before the loop starts. A count of -1 passes and reads no words.
    if (count < -1 || count > FRequest.RemainingSize() / 4)
      FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
    text.hasStopWords = count >= 0;
    for (int32_t i = 0; i < count; ++i) text.stopWords.push_back(UnpackString());
    text.spaceChars = StrToCharSet(UnpackString());
    text.includeChars = StrToCharSet(UnpackString());
  }
  // One item with two uses: for a create it allows overwriting and brings the further rights check
  // below, for an alter it is handed to AlterTable.
  const bool overwriteOrSuppress = UnpackBoolean();
  bool sendProgress = false, sendDataLost = false;
  if (Alter) {
    // Both flags are sent by an alter only; a create goes straight on to the field count.
    sendProgress = UnpackBoolean();
    sendDataLost = UnpackBoolean();
  }
  TableStructure structure;
  {
    const uint16_t count = UnpackUInt16();
    // Every definition takes 772 bytes on the wire, so 10 fields need at least 7720 bytes still
    // unread. The test must precede the resize, which allocates by this count.
    if (count > MaxFieldCount || int64_t(count) * kDefinitionItemSize > FRequest.RemainingSize())
      FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
    std::vector<uint8_t> bytes(FieldDefinitionSize);
    structure.fields.resize(count);
    for (TKOLVEXFieldDefinition& field : structure.fields) {
      UnpackExact(bytes.data(), int32_t(FieldDefinitionSize));
      ReadFieldDefinition(bytes.data(), field);
    }
    const uint8_t indexCount = UnpackByte();
    // The count needs no comparison with the bytes left: at most 32 definitions are read, into a
    // vector that already exists, and a request that is too short fails in UnpackExact.
    if (indexCount > kMaxSecondaryIndexes) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
    structure.indexCount = indexCount;
    // The buffer served the field definitions until now and is resized here for index definitions.
    bytes.assign(IndexDefinitionSize, 0);
    // Reads the count plus two definitions. With a count of 2, positions 0, 1 and 2 go to the
    // slots of the same number, and the last one, read at 3, goes to TextIndexPosition instead of
    // slot 3.
    for (int32_t pos = 0; pos <= indexCount + 1; ++pos) {
      UnpackExact(bytes.data(), int32_t(IndexDefinitionSize));
      ReadIndexDefinition(bytes.data(), structure.indexes[size_t(pos <= indexCount ? pos : TextIndexPosition)]);
    }
  }
  // The cursor changes from here on, after the last item has been read.
  NameCursor(cursor, table);
  // A null pointer asks for the engine's default stop words, while a pointer to an empty list asks
  // for none. It points into the local parameters, which must outlive the engine call.
  const std::vector<std::string>* stopWords = text.hasStopWords ? &text.stopWords : nullptr;
  if (Alter) {
    // A false flag leaves the cursor's present callback in place; DoCopyTable and DoAddIndex clear
    // it instead.
    if (sendProgress) cursor->SetProgressCallback(Session, &ServerProgressCallback);
    if (sendDataLost) cursor->SetDataLostCallback(Session, &ServerDataLostCallback);
    cursor->Structure().AlterTable(locale, major, minor, encrypted, password, description, pageSize,
                                   blockSize, lastAutoInc, stopWords, text.spaceChars,
                                   text.includeChars, overwriteOrSuppress, false, false,
                                   uint16_t(structure.fields.size()), structure.fields.data(),
                                   structure.indexCount, structure.indexes.data());
  } else {
    // Must come before CreateTable, which may replace the table, and needs the temporary flag so
    // that the lookup finds the table really meant.
    if (overwriteOrSuppress) CheckTableTaking(Session, database, table, temporary, TTableTaking::Replace);
    // NameCursor does not set this, so it has to be done separately before the table is created.
    cursor->SetTemporary(temporary);
    cursor->Structure().CreateTable(locale, major, minor, encrypted, password, description,
                                    pageSize, blockSize, lastAutoInc, stopWords, text.spaceChars,
                                    text.includeChars, overwriteOrSuppress,
                                    uint16_t(structure.fields.size()), structure.fields.data(),
                                    structure.indexCount, structure.indexes.data(), false);
  }
  // The success reply is begun only after the engine call has returned, here and in the other
  // handlers, so an error raised on the way never meets a half-packed reply.
  FResultCode = 0;
  BeginPack();
}

// Checks or repairs a named table on a closed cursor. The maintenance right is tested before any
// item is read, and callbacks are installed only after the name has been accepted.
void TKOLVEXServerThread::DoRepairTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckMaintain(&CursorDatabase(cursor));
  const std::string table = UnpackString();
  const bool verifyOnly = UnpackBoolean();
  const bool fixBlobSignatures = UnpackBoolean();
  const bool sendProgress = UnpackBoolean();
  const bool sendLog = UnpackBoolean();
  const bool forceIndexRebuild = UnpackBoolean();
  NameCursor(cursor, table);
  if (sendProgress) cursor->SetSteppedProgressCallback(Session, &ServerSteppedProgressCallback);
  if (sendLog) cursor->SetLogCallback(Session, &ServerLogCallback);
  // Deleted records are never brought back from a client's request: a recovered record
  // could be one the client meant to be gone.
  const bool valid = cursor->Structure().RepairTable(verifyOnly, fixBlobSignatures, false, false,
                                                                 forceIndexRebuild, false);
  FResultCode = 0;
  BeginPack();
  // A table found not valid is an answer and not a failure: the result code is still 0 and this
  // flag carries the verdict.
  PackBoolean(valid);
}

// Runs like DoRepairTable, with the same right and the same two kinds of callback, but the reply
// has no content beyond its result code.
void TKOLVEXServerThread::DoUpgradeTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckMaintain(&CursorDatabase(cursor));
  const std::string table = UnpackString();
  const bool sendProgress = UnpackBoolean();
  const bool sendLog = UnpackBoolean();
  NameCursor(cursor, table);
  if (sendProgress) cursor->SetSteppedProgressCallback(Session, &ServerSteppedProgressCallback);
  if (sendLog) cursor->SetLogCallback(Session, &ServerLogCallback);
  cursor->Structure().UpgradeTable(false, false);
  FResultCode = 0;
  BeginPack();
}

// Works on the table the cursor already has open, so the request carries no name and NameCursor,
// which refuses open cursors, is not used.
void TKOLVEXServerThread::DoEmptyTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  // The name and the temporary flag come from the cursor rather than the request, so the right is
  // checked for the very table that is emptied.
  CheckTableTaking(Session, CursorDatabase(cursor), cursor->TableName(), cursor->Temporary(), TTableTaking::Empty);
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  cursor->Structure().EmptyTable();
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// The name has to be read before the rights check, which takes it, and the check has to pass
// before the cursor is given that name.
void TKOLVEXServerThread::DoDeleteTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  const std::string table = UnpackString();
  CheckTableTaking(Session, CursorDatabase(cursor), table, false, TTableTaking::Delete);
  NameCursor(cursor, table);
  cursor->Structure().DeleteTable();
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoRenameTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckRename(&CursorDatabase(cursor));
  const std::string table = UnpackString();
  const std::string newName = UnpackString();
  // NameCursor checks only the table's present name, so the new one needs its own check.
  CheckBaseTableName(newName);
  NameCursor(cursor, table);
  cursor->Structure().RenameTable(newName);
  FResultCode = 0;
  BeginPack();
}

// Expects a closed cursor, as NameCursor demands; the index name is handed to OptimizeTable as
// received.
void TKOLVEXServerThread::DoOptimizeTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckMaintain(&CursorDatabase(cursor));
  const std::string table = UnpackString();
  const std::string index = UnpackString();
  const bool suppressBackups = UnpackBoolean();
  const bool sendProgress = UnpackBoolean();
  NameCursor(cursor, table);
  if (sendProgress) cursor->SetProgressCallback(Session, &ServerProgressCallback);
  cursor->Structure().OptimizeTable(index, suppressBackups, false);
  FResultCode = 0;
  BeginPack();
}

// Copies from the table the cursor has open. The source needs the read right, and CheckCopyTarget
// sees to the rights on the receiving side before the copy starts.
void TKOLVEXServerThread::DoCopyTable(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  TKOLVEXDatabaseManager& database = CursorDatabase(cursor);
  Session->CheckRead(&database);
  const std::string newDatabase = UnpackString();
  const std::string newTable = UnpackString();
  const bool copyIndexes = UnpackBoolean();
  const bool sendProgress = UnpackBoolean();
  // A client below the version does not send this item, and its copy includes the data.
  const bool copyData = FClientVersion >= kCopyDataVersion ? UnpackBoolean() : true;
  CheckBaseTableName(newTable);
  // The engine makes a database name a database of the configuration.
  const bool own = CheckCopyTarget(Session, database, newDatabase, newTable);
  if (!cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  // Sets or clears the callback on every request, so one left by an earlier request does not
  // report on a copy that asked for no progress.
  cursor->SetProgressCallback(sendProgress ? Session : nullptr,
                              sendProgress ? &ServerProgressCallback : nullptr);
  // When the target is the cursor's own database the name is dropped, whether the client left it
  // empty or spelled it out.
  cursor->Structure().CopyTable(own ? std::string() : newDatabase,
                                newTable, copyIndexes, false, copyData);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// One handler serves both directions because the items are the same; only the insert right and the
// final engine call depend on the flag.
void TKOLVEXServerThread::DoImportExportTable(TKOLVEXServerSession* Session, bool Import) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  TKOLVEXDatabaseManager& database = CursorDatabase(cursor);
  if (Import) Session->CheckInsert(&database);
  // The triple comes first on the wire but is only read here. ApplyTriple acts on it once the
  // other items and the file path have been accepted, so a refused request does not move the
  // cursor.
  UnpackTriple(cursor, false);
  const std::string fileName = UnpackString();
  const char delimiter = char(UnpackByte());
  const uint16_t count = UnpackUInt16();
  // The limit here is one lower than for a table's structure. As there, the bytes left must cover
  // 772 for each definition before the vector is allocated.
  if (count > MaxFieldCount - 1 || int64_t(count) * kDefinitionItemSize > FRequest.RemainingSize())
    FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  std::vector<TKOLVEXFieldDefinition> fields(count);
  std::vector<uint8_t> bytes(FieldDefinitionSize);
  for (TKOLVEXFieldDefinition& field : fields) {
    UnpackExact(bytes.data(), int32_t(FieldDefinitionSize));
    ReadFieldDefinition(bytes.data(), field);
  }
  const std::string dateFormat = UnpackString();
  const std::string timeFormat = UnpackString();
  const char decimal = char(UnpackByte());
  const bool headers = UnpackBoolean();
  const bool sendProgress = UnpackBoolean();
  // The client's file name is turned into a path in this database's folder or refused; the engine
  // is given only the resulting path.
  const std::string path = UserFilePath(Session, &database, fileName);
  ApplyTriple(cursor);
  TKOLVEXTextColumns columns;
  // The columns are pointers into the fields vector, so that vector must not grow or go away
  // before the import or export has finished.
  for (const TKOLVEXFieldDefinition& field : fields) columns.push_back(&field);
  if (sendProgress) cursor->SetProgressCallback(Session, &ServerProgressCallback);
  if (Import)
    cursor->BulkData().ImportTable(path, delimiter, columns, dateFormat, timeFormat, decimal,
                                   headers, false);
  else
    cursor->BulkData().ExportTable(path, delimiter, columns, dateFormat, timeFormat, decimal,
                                   headers, false);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// Adds the index to the table as the cursor stands, so the triple is applied first and the reply
// carries the cursor's new state.
void TKOLVEXServerThread::DoAddIndex(TKOLVEXServerSession* Session, bool Primary) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckCreate(&CursorDatabase(cursor));
  UnpackTriple(cursor);
  std::vector<uint8_t> bytes(IndexDefinitionSize);
  UnpackExact(bytes.data(), int32_t(IndexDefinitionSize));
  TKOLVEXIndexDefinition definition;
  ReadIndexDefinition(bytes.data(), definition);
  const bool sendProgress = UnpackBoolean();
  const bool sendDataLost = FClientVersion >= kIndexDataLostVersion ? UnpackBoolean() : false;
  // Both callbacks are set or cleared on every request, so none from an earlier operation stays
  // active for this one.
  cursor->SetProgressCallback(sendProgress ? Session : nullptr,
                              sendProgress ? &ServerProgressCallback : nullptr);
  cursor->SetDataLostCallback(sendDataLost ? Session : nullptr,
                              sendDataLost ? &ServerDataLostCallback : nullptr);
  if (Primary)
    cursor->Structure().AddPrimaryIndex(definition, false, false, false);
  else
    cursor->Structure().AddSecondaryIndex(definition, false, false, false);
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

void TKOLVEXServerThread::DoDeleteIndex(TKOLVEXServerSession* Session, bool All) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  Session->CheckDrop(&CursorDatabase(cursor));
  UnpackTriple(cursor);
  // The name is read only when a single index is deleted; a request to delete all of them carries
  // none.
  if (All)
    cursor->Structure().DeleteAllIndexes();
  else
    cursor->Structure().DeleteIndex(UnpackString());
  FResultCode = 0;
  BeginPack();
  PackCursorInfo(cursor);
}

// --- BLOBs ---------------------------------------------------------------------------------

uint16_t TKOLVEXServerThread::UnpackBlobField(TKOLVEXCursor* Cursor, std::vector<uint8_t>& Record) {
  // Must come first: the record item's length is taken from the open cursor. The item has to be
  // exactly one record long, since UnpackExact is asked for that size.
  if (!Cursor->IsOpen()) FServerManager->Engine().RaiseError(KOLVEX_REMOTEINVREQUEST);
  const uint16_t field = UnpackUInt16();
  Record.assign(Cursor->RecordSize(), 0);
  UnpackExact(Record.data(), int32_t(Record.size()));
  return field;
}

// Opens the BLOB and sends its whole contents in the same reply, so the client needs no separate
// read. The client's record goes back as OpenBlob left it, and the later BLOB requests send a
// record again.
void TKOLVEXServerThread::DoOpenBlob(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const uint8_t mode = UnpackByte();
  const bool physical = UnpackBoolean();
  int32_t size = 0;
  cursor->Blobs().OpenBlob(field, record.data(), mode, physical, false, size, false);
  std::vector<uint8_t> contents;
  try {
    // Tested before the buffer is allocated, with 64 bytes to spare for the other items: a BLOB of
    // 1000 bytes and a record of 200 ask for room for 1264.
    CheckReplyRoom(int64_t(size) + int64_t(record.size()) + 64);
    contents.resize(size_t(size));
    int32_t actual = 0;
    if (size > 0)
      cursor->Blobs().GetBlob(field, record.data(), 0, contents.data(), size, actual, physical);
    // The reply carries what was really read: fewer bytes than announced shorten it, and a
    // negative count gives empty contents.
    contents.resize(size_t(std::max(0, actual)));
  } catch (...) {
    // The client never learns the handle: the BLOB is not left open under it.
    try {
      // An error while freeing is swallowed so that the client gets the first error, the one that
      // ended the request.
      cursor->Blobs().FreeBlob(field, record.data(), physical, false);
    } catch (...) {
    }
    throw;
  }
  FResultCode = 0;
  BeginPack();
  PackRaw(record.data(), int32_t(record.size()));
  PackInt32(int32_t(contents.size()));
  PackRaw(contents.data(), int32_t(contents.size()));
}

// Frees the BLOB by way of the record the client sends, and the reply returns no record.
void TKOLVEXServerThread::DoFreeBlob(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const bool physical = UnpackBoolean();
  cursor->Blobs().FreeBlob(field, record.data(), physical, false);
  FResultCode = 0;
  BeginPack();
}

void TKOLVEXServerThread::DoFreeAllBlobs(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  RefusePinned(cursor);
  const bool force = UnpackBoolean();
  cursor->Blobs().FreeAllBlobs(force, false);
  FResultCode = 0;
  BeginPack();
}

// Reads a part of a BLOB. Asking beyond its end is no error: the reply then holds fewer bytes or
// none, and its count says how many.
void TKOLVEXServerThread::DoGetBlob(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const int32_t offset = UnpackInt32();
  const int32_t wanted = UnpackInt32();
  const bool physical = UnpackBoolean();
  // Negative values are refused before the subtraction and the allocation below, and the 64 bytes
  // leave space in the reply for the items around the data.
  if (wanted < 0 || offset < 0 || wanted > kReplyLimit - 64)
    FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  // The buffer holds what the BLOB has from the offset on, not what was asked.
  int32_t size = 0;
  cursor->Blobs().GetBlobSize(field, record.data(), size, physical);
  // With a size of 1000 and an offset of 900, a request for 500 gets room for 100. An offset of
  // 1200 gives -200, which becomes 0, and no read takes place.
  const int32_t room = std::min(wanted, std::max(0, size - offset));
  std::vector<uint8_t> buffer(static_cast<size_t>(room));
  int32_t actual = 0;
  if (room > 0)
    cursor->Blobs().GetBlob(field, record.data(), offset, buffer.data(), room, actual, physical);
  // The count is used as the length to pack, so it must not go below zero or past the buffer.
  actual = std::clamp(actual, 0, room);
  FResultCode = 0;
  BeginPack();
  PackInt32(actual);
  PackRaw(buffer.data(), actual);
}

// Writes a part of a BLOB and returns the record as PutBlob left it, so the client can carry on
// with the current one.
void TKOLVEXServerThread::DoPutBlob(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const int32_t offset = UnpackInt32();
  const int32_t bytes = UnpackInt32();
  // The buffer is sized by the bytes left in the request and not by the count the client states,
  // so a large stated count allocates nothing.
  std::vector<uint8_t> content(size_t(std::max(0, FRequest.RemainingSize())));
  const int32_t sent = FRequest.Unpack(content.data(), int32_t(content.size()));
  const bool physical = UnpackBoolean();
  // The stated count may be lower than what was sent: with 10 stated and 12 sent, the first 10 are
  // written. A count above what was sent is refused, as it would read past the content.
  if (bytes < 0 || offset < 0 || bytes > sent) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  cursor->Blobs().PutBlob(field, record.data(), offset, content.data(), bytes, physical);
  FResultCode = 0;
  BeginPack();
  PackRaw(record.data(), int32_t(record.size()));
}

void TKOLVEXServerThread::DoTruncateBlob(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const int32_t newSize = UnpackInt32();
  const bool physical = UnpackBoolean();
  // Only a negative size is refused here; how it compares with the BLOB's present size is left to
  // TruncateBlob.
  if (newSize < 0) FServerManager->Engine().RaiseError(KOLVEX_UNCOMPRESS);
  cursor->Blobs().TruncateBlob(field, record.data(), newSize, physical);
  FResultCode = 0;
  BeginPack();
  PackRaw(record.data(), int32_t(record.size()));
}

// Answers with the size alone. The record is needed to find the BLOB and is not sent back.
void TKOLVEXServerThread::DoGetBlobSize(TKOLVEXServerSession* Session) {
  TKOLVEXCursor* cursor = CheckCursor(Session);
  std::vector<uint8_t> record;
  const uint16_t field = UnpackBlobField(cursor, record);
  const bool physical = UnpackBoolean();
  int32_t size = 0;
  cursor->Blobs().GetBlobSize(field, record.data(), size, physical);
  FResultCode = 0;
  BeginPack();
  PackInt32(size);
}

}  // namespace kolvex
