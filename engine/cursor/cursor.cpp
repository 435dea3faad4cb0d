// The cursor's life: creation and registration with its database, opening and closing its
// table, the table names, the guard checks, and the filters and open BLOBs it frees.
#include "engine/cursor/cursor.h"

#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/core/os/first_failure.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/text/names.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/cursor/filter/filter.h"
#include "engine/cursor/scan_run_buffers.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_tree.h"
#include "engine/expr/expr_verifier.h"

namespace kolvex {

namespace {

inline constexpr int32_t MaxOpenBlobs = 256;

// The file name part of a table name without the data extension, at most 60 bytes.
std::string NormalizeTableName(const std::string& Value) {
  // The extension is stripped before CutName shortens the name, so it does not count towards the
  // 60 bytes. With ".dat" as the configured extension, "/data/orders.dat" becomes "orders".
  return CutName(ExtractBaseFileName(Value, GetEngineManager()->Settings().DataExtension));
}

// Searches the engine's locales for LocaleID, passing over empty slots, and falls back to a map of
// each byte to itself, so an unknown locale does not fail the open. OpenLocal keeps the address of
// the result in FCharMap until CloseCursor, so the map returned must outlive the open cursor.
const TKOLVEXLocaleCharMap& LocaleCharMap(int32_t LocaleID) {
  for (TKOLVEXLocale* locale : GetEngineManager()->Locales().Items)
    if (locale != nullptr && locale->FID == LocaleID) return locale->GetCharMap();
  static const TKOLVEXLocaleCharMap identity = [] {
    TKOLVEXLocaleCharMap map{};
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
    return map;
  }();
  return identity;
}

}  // namespace

// What the B-tree asks of the cursor that owns it.
class TKOLVEXCursor::BTreeLink final : public TKOLVEXBTreeOwner {
 public:
  explicit BTreeLink(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}

  TKOLVEXCacheCursor* CacheCursor() override { return &FCursor; }
  int32_t TotalRecordCount() override { return FCursor.TotalRecordCount(); }
  int32_t PhysicalRecordsUsed() override { return FCursor.PhysicalRecordsUsed(); }
  std::span<const TKOLVEXFieldDefinition> TableFields() override {
    return FCursor.FTableFields;
  }
  int32_t LocaleID() override { return FCursor.FLocaleID; }
  bool FiltersInEffect() override { return Filters().FFiltersInEffect; }
  const TKOLVEXSparseBitmap& FilterBitmap() override { return *Filters().FFilterBitmap; }
  int32_t FilterRecordCount() override { return Filters().FFilterRecordCount; }
  // The key list was gathered for one index position and means nothing in another order. With keys
  // gathered for position 2 and the cursor on position 1, the tree is told 0 and does not walk
  // them.
  int32_t FilterKeyCount() override {
    return Filters().FFilterKeyIndexPos == FCursor.IndexPos() ? int32_t(Filters().FFilterKeys.size())
                                                              : 0;
  }
  // Pos is not checked: it must lie in 0..FilterKeyCount() - 1. The pointer leads into FFilterKeys
  // itself and is good only until that list is rebuilt or cleared.
  const uint8_t* FilterKey(int32_t Pos) override { return Filters().FFilterKeys[size_t(Pos)].data(); }
  void SetFilterKeyPos(int32_t Pos) override { Filters().FFilterKeyPos = Pos; }
  void RebuildFilterKeys() override { FCursor.RefreshRangeAndFilters(); }
  void ClearPosition() override { FCursor.ClearPosition(); }
  void SkipRecords(int32_t Count) override { FCursor.SkipRecords(Count); }

 private:
  TKOLVEXCursorFilterSet& Filters() { return FCursor.FFilterSet; }
  TKOLVEXCursor& FCursor;
};

// --- creation and release ------------------------------------------------------------------

TKOLVEXCursor::TKOLVEXCursor(TKOLVEXDatabaseManager* Owner, bool NoRemoteCall)
    : TKOLVEXCursor(std::make_unique<TKOLVEXDatabaseManagerLink>(*Owner), NoRemoteCall) {}

// The database manager constructor delegates here, so that the link it creates passes into the
// cursor's state and lives as long as the cursor. The constructor below borrows its database
// instead.
TKOLVEXCursor::TKOLVEXCursor(std::unique_ptr<TKOLVEXCursorDatabase> Link, bool NoRemoteCall)
    : TKOLVEXFilterCursor(std::move(Link)) {
  Construct(NoRemoteCall);
}

TKOLVEXCursor::TKOLVEXCursor(TKOLVEXCursorDatabase* Owner, bool NoRemoteCall)
    : TKOLVEXFilterCursor(Owner) {
  Construct(NoRemoteCall);
}

TKOLVEXCursorState::TKOLVEXCursorState(TKOLVEXCursorDatabase* Database)
    : FDatabaseManager(Database) {}

// The owned link is declared after FDatabaseManager, which takes its pointer first.
TKOLVEXCursorState::TKOLVEXCursorState(std::unique_ptr<TKOLVEXCursorDatabase> OwnedDatabase)
    : FDatabaseManager(OwnedDatabase.get()), FOwnedDatabase(std::move(OwnedDatabase)) {}

TKOLVEXCursorState::~TKOLVEXCursorState() = default;

// Ends with the cursor closed but usable: filter set ready, the server's cursor created where one
// is asked for, B-tree and BLOB table built, and the database told of it. With NoRemoteCall a
// remote cursor has no FRemoteID yet, and the caller must supply it before requests are sent.
void TKOLVEXCursor::Construct(bool NoRemoteCall) {
  FFilterSet.Construct(!IsRemote());
  if (!IsRemote()) {
    FBlockOffsetBitmap = std::make_unique<TKOLVEXSparseBitmap>();
  } else if (!NoRemoteCall) {
    // The server's cursor of the database; its id comes back.
    const int32_t database = FDatabaseManager->RemoteID();
    FDatabaseManager->RemoteExchange().StartRemoteRequest();
    // Every StartRemoteRequest needs its EndRemoteRequest, so the request is ended on the failing
    // path as well as after the block. The id is unpacked inside the bracket, while the reply
    // still belongs to this request.
    try {
      TKOLVEXRemoteExchange& remote = FDatabaseManager->RemoteExchange();
      remote.CheckForConnection(true);
      remote.SetRequestCode(REQUEST_CREATECURSOR);
      remote.BeginPack();
      remote.Pack(&database, 4);
      remote.EndPack();
      FRemote.SendAndReceive(REQUEST_CREATECURSOR);
      remote.CheckForException();
      FRemoteID = FRemote.UnpackInt32();
    } catch (...) {
      FDatabaseManager->RemoteExchange().EndRemoteRequest();
      throw;
    }
    FDatabaseManager->RemoteExchange().EndRemoteRequest();
  }
  // The tree keeps working through the link it is given, so the link must exist first.
  FBTreeLink = std::make_unique<BTreeLink>(*this);
  FBTree = std::make_unique<TKOLVEXBTree>(*FBTreeLink);
  FBlobs.FBlobBuffers = std::make_unique<TKOLVEXHandleObjects>(MaxOpenBlobs, false);
  // Registered last: when an earlier step throws, the destructor of the unfinished cursor does not
  // run, and the database would be left with a pointer to a dead object.
  FDatabaseManager->AddCursor(this);
}

// After DatabaseFreed the database may be gone, so neither RemoveCursor nor Reset may run; only
// the cursor's own memory is released then.
TKOLVEXCursor::~TKOLVEXCursor() {
  if (!FDatabaseFreed) {
    FDatabaseManager->RemoveCursor(this);
    try {
      Reset();
    } catch (...) {
      // A cursor going away cannot report; what Reset could not release the table manager
      // and the database release when they end.
    }
  }
  // FBTree is a member of a base class and FBTreeLink of this one, so default destruction would
  // free the link while the tree still refers to it.
  FBTree.reset();  // before the link it works through
  GiveScanRunBuffer(FRunRecords);
}

// Reset still needs the database, so the flag is raised after it, and also when it failed. From
// then on the destructor keeps away from the database.
void TKOLVEXCursor::DatabaseFreed() {
  try {
    Reset();
  } catch (...) {
    // The database goes on freeing what the cursor could not release.
  }
  FDatabaseFreed = true;
}

// The close comes first, since it still uses the BLOB buffers, filters and server cursor that are
// freed after it. Its failure passes through here; the destructor and DatabaseFreed both swallow
// it.
void TKOLVEXCursor::Reset() {
  CloseCursor(true);
  // A result set sends no release of its own, here or in CloseCursor.
  if (IsRemote() && !FResultSet) FRemote.RemoteRelease(REQUEST_FREECURSOR);
  FBlockOffsetBitmap.reset();
  if (FBlobs.FBlobBuffers) FBlobs.FBlobBuffers->FreeObjects();
  FFullText.FTextStopWords.Clear();
  FLocalReply.Clear();
  FFilterSet.Reset();
}

// The client object is replaced only where a callback is installed, so a slot without a callback
// keeps the pointer it has.
void TKOLVEXCursor::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FBulkData.FCacheErrorCallback != nullptr) FBulkData.FCacheErrorClientData = NewClientData;
  FFilterSet.SetCallbackClientData(NewClientData);
}

// --- names -----------------------------------------------------------------------------------

void TKOLVEXCursor::SetTableName(const std::string& Value) {
  // Checked before the comparison, so an open cursor refuses even the name it already has.
  CheckNotOpen();
  // FTableName holds the normalized form while Value is raw. "orders.dat" therefore differs from a
  // stored "orders" and is normalized again to the same name.
  if (Value != FTableName) FTableName = NormalizeTableName(Value);
}

// Unlike SetTableName this is allowed while open; ProperTableName, and so RaiseCursorError, uses
// the new name from then on.
void TKOLVEXCursor::SetErrorTableName(const std::string& Value) {
  if (Value != FErrorTableName) FErrorTableName = NormalizeTableName(Value);
}

std::string TKOLVEXCursor::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

std::string TKOLVEXCursor::ProperDatabaseName() const {
  return FDatabaseManager->ProperDatabaseName();
}

// --- guards ----------------------------------------------------------------------------------

void TKOLVEXCursor::RaiseCursorError(uint16_t Code, const std::string& FieldName,
                                     const std::string& IndexName,
                                     const std::string& Message) const {
  ErrorContext context;
  context.DatabaseName = ProperDatabaseName();
  context.TableName = ProperTableName();
  context.FieldName = FieldName;
  context.IndexName = IndexName;
  context.Message = Message;
  // The method is declared noreturn, so RaiseError has to throw for any code passed in; returning
  // from here would be undefined behaviour.
  GetEngineManager()->RaiseError(Code, context);
}

void TKOLVEXCursor::CheckExclusive() const {
  if (!FExclusive) RaiseCursorError(KOLVEX_NEEDEXCLACCESS);
}

void TKOLVEXCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseCursorError(KOLVEX_OSEACCES);
}

void TKOLVEXCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(KOLVEX_TABLEOPEN);
}

void TKOLVEXCursor::CheckTransaction() {
  if (FResultSet && !FSourceTable) return;
  FDatabaseManager->CheckTransaction();
}

// The error carries FTableName itself, whereas RaiseCursorError prefers the error table name when
// one is set.
void TKOLVEXCursor::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
  if (ErrorCode == 0) return;
  ErrorContext context;
  context.DatabaseName = ProperDatabaseName();
  context.TableName = FTableName;
  context.Message = ErrorMsg;
  GetEngineManager()->RaiseError(ErrorCode, context);
}

// --- open ------------------------------------------------------------------------------------

void TKOLVEXCursor::OpenCursor(bool NoRemoteCall, bool InitializeOnly) {
  if (FIsOpen) return;
  FreeFieldDefinitions();
  FBTree->SetIndexFile(nullptr);
  if (!InitializeOnly)
    FTableManager = FDatabaseManager->OpenTable(FTableName, FErrorTableName, FExclusive,
                                                FTemporary, FResultSet, FSourceTable,
                                                FSystemOpen, !(FRepairing || FAlteringStructure));
  FOpenRemote = FDatabaseManager->IsRemote();
  // Set before the table is read, because CloseCursor returns at once on a closed cursor and could
  // not clean up after a failed open. A failure of OpenTable above comes before this and leaves
  // nothing to close.
  FIsOpen = true;
  try {
    if (IsRemote())
      OpenRemote(NoRemoteCall);
    else
      OpenLocal();
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The failure of the open is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the exception of the open, not one from
    // the close.
    throw;
  }
}

// Expects FTableManager to be set. The steps build on each other: table figures, field
// definitions, record buffers, the tree's index file, and only then an active index and the first
// position.
void TKOLVEXCursor::OpenLocal() {
  TKOLVEXTableManager& table = *FTableManager;
  // The flag is only raised here, so a caller's own wish for read-only access holds on a writable
  // table too. CloseCursor does not lower it again.
  if (table.FReadOnly) FReadOnly = true;
  FMarkedReadOnly = table.FMarkedReadOnly;
  if (FMarkedReadOnly) FReadOnly = true;

  FLocaleID = table.LocaleID();
  FCharMap = &LocaleCharMap(FLocaleID);
  FFieldCount = table.FieldCount();
  FRecordSize = static_cast<uint16_t>(table.RecordSize());
  // The stamps are taken before any record is read, so a change by another cursor after this point
  // shows up as a difference.
  SynchLastUpdateStamps();
  BuildFieldDefinitions();

  FCurrentRecord = table.CreateRecord();
  FLastRecord = table.CreateRecord();
  FScratchRecord = table.CreateRecord();
  FHashRecord = table.CreateRecord();
  for (TKOLVEXRecord* r : {FCurrentRecord.get(), FLastRecord.get(), FScratchRecord.get(),
                           FHashRecord.get()})
    r->SetSize(FRecordSize);
  // The B-tree takes the index file with an empty position and no range.
  TKOLVEXBTree& tree = *FBTree;
  tree.SetIndexFile(&table.IndexFile());
  // Ranks count from 1 and the range spans the whole table: 250 records give 1 to 250, and an
  // empty table gives 1 to 0, a range that holds nothing.
  tree.FCurKeyCounter = 1;
  tree.FSequenceNumber = 1;
  tree.FBeginSequenceNumber = 1;
  tree.FEndSequenceNumber = table.RecordCount();
  tree.FBOF = tree.FEOF = false;
  FFilterSet.ClearState();

  if (table.FMissingIndex) {
    RecreatePrimaryIndex();
    // The rebuild may settle on another record count, so the ranks set above are taken again.
    tree.FSequenceNumber = 1;
    tree.FBeginSequenceNumber = 1;
    tree.FEndSequenceNumber = table.RecordCount();
  }
  // An open for a repair stops before an index is made active or a record is read, so it does not
  // depend on either being readable.
  if (FRepairing) return;
  SwitchIndexPos(FSourceTable ? PhysicalOrderPosition : PrimaryIndexPosition);
  // This read covers only the building of range and filters, and its lock is released on both
  // paths. SetToBegin comes after the release because it brackets a read of its own.
  BeginRead();
  try {
    RefreshRangeAndFilters();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  SetToBegin();
}

void TKOLVEXCursor::OpenRemote(bool NoRemoteCall) {
  // Unpacks the reply in the order the server wrote it: static table information where present,
  // cursor information, then the index position byte. A part skipped or read twice would shift
  // everything after it.
  auto read = [this] {
    TKOLVEXTableManager& table = *FTableManager;
    // The table's static information comes first when this is the table manager's first
    // client use, or for a cursor that is exactly one of result set and source table; the
    // table manager of a remote session keeps no files to take it into.
    if (FResultSet != FSourceTable || table.FClientUseCount <= 1)
      table.UnpackStaticTableInfo(FDatabaseManager->RemoteExchange(), RemoteEngineVersion());
    // Keys and bookmarks are built from the table's index definitions as on the server.
    FBTree->SetIndexFile(&table.IndexFile());
    // The conditions above work out like this: with FClientUseCount at 2, an ordinary cursor (both
    // flags false) skips the static information, and so does one with both flags set, while a
    // plain result set or a plain source table unpacks it whatever the count.
    if (table.FReadOnly) FReadOnly = true;
    FMarkedReadOnly = table.FMarkedReadOnly;
    if (FMarkedReadOnly) FReadOnly = true;
    UnpackCursorInfo();
    const uint8_t indexPos = FRemote.UnpackByte();
    FLocaleID = table.LocaleID();
    FFieldCount = table.FieldCount();
    FRecordSize = static_cast<uint16_t>(table.RecordSize());
    BuildFieldDefinitions();
    // Cleared before SwitchIndexPos, which puts filters back in effect when the server's position
    // is physical order; clearing afterwards would lose that. The switch also waits for the field
    // definitions and the index file, from which the key description is loaded.
    FFilterSet.FFiltersInEffect = false;
    FBTree->FRangeInEffect = false;
    SwitchIndexPos(indexPos);
  };
  // The caller already holds the reply that contains this table, so it is unpacked in place
  // without a request.
  if (NoRemoteCall) {
    read();
    return;
  }
  FRemote.RemoteCall(REQUEST_OPENCURSOR, [this] {
    FRemote.PackString(FTableName);
    FRemote.PackBool(FExclusive);
    FRemote.PackBool(FReadOnly);
  }, read);
}

// --- close -----------------------------------------------------------------------------------

void TKOLVEXCursor::CloseCursor(bool FreeIfTemporary) {
  if (!FIsOpen) return;
  // Whatever fails on the way, the cursor ends closed and its table released; the first
  // failure is reported afterwards.
  TFirstFailure failure;

  failure.Attempt([&] { FBulkData.FreeCachedUpdates(); });
  if (IsRemote()) {
    // Not wrapped in Attempt, since a failed release request is swallowed and must not count as a
    // failure of the close.
    if (!FResultSet) FRemote.RemoteRelease(REQUEST_CLOSECURSOR);
    failure.Attempt([&] { FBlobs.FreeAllBlobs(true, true); });
    FFilterSet.DropAllFilters();
    FFilterSet.FFiltersInEffect = false;
  } else {
    failure.Attempt([&] { FBlobs.FreeAllBlobs(true, false); });
    FFilterSet.DropAllFilters();
    FFilterSet.FFiltersInEffect = false;
    FFilterSet.FFilterKeys.clear();
    FFilterSet.FFilterRecordCount = 0;
    // Written before the records and position go: the write may take the table's lock.
    if (FTableManager != nullptr) failure.Attempt([&] { FFullText.WriteTextIndexParams(); });
    // These buffers were made by the table manager, so they go before it is released below.
    FCurrentRecord.reset();
    FLastRecord.reset();
    FScratchRecord.reset();
    FHashRecord.reset();
    FCallbackRecordObject.reset();
    FCacheCallbackRecordObject.reset();
  }
  if (FTableManager != nullptr) {
    failure.Attempt([&] {
      FDatabaseManager->CloseTable(FTableManager, FreeIfTemporary, FResultSet, FSourceTable,
                                   FSystemOpen);
    });
    // Cleared even when CloseTable failed, so the table is not released a second time.
    FTableManager = nullptr;
  }
  FLocaleID = 0;
  FCharMap = nullptr;
  FreeFieldDefinitions();
  FRecordSize = 0;
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  // Installed callbacks last for one open only; a caller sets them again after the next
  // OpenCursor.
  FSteppedProgressCallback = nullptr;
  FSteppedProgressClientData = nullptr;
  FLogCallback = nullptr;
  FLogClientData = nullptr;
  FProgressCallback = nullptr;
  FProgressClientData = nullptr;
  FDataLostCallback = nullptr;
  FDataLostClientData = nullptr;
  // Cleared after the write above has had its chance, so the next open reads the parameters of its
  // own table afresh.
  FFullText.FTextParamsRead = false;
  FFullText.FTextParamsDirty = false;
  // No index file: no range, no position, no index selected.
  FBTree->SetIndexFile(nullptr);
  FBTree->FBOF = FBTree->FEOF = false;
  FOwnAppend.Valid = false;
  FIsOpen = false;
  // Raised once the cursor is fully closed: a caller that catches this may reopen it, and another
  // CloseCursor does nothing.
  failure.Raise();
}

// Called at open and at close, so it must do no harm when nothing is held. Only trees in
// FOwnedExpressionTrees are freed; those a caller passed in through a field mapping remain the
// caller's.
void TKOLVEXCursor::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  for (TKOLVEXExprToken*& tree : FOwnedExpressionTrees) ExpressionFree(tree);
  FOwnedExpressionTrees.clear();
  FFieldCount = 0;
}

}  // namespace kolvex
