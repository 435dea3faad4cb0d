// TKOLVEXTable: opening a table, its active index, its structure and header, its locks.
#include "engine/components/table.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/sessions/database_manager.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"

namespace kolvex::comp {

namespace {
constexpr const char* SMissingTableName = "Missing table name";
constexpr const char* SIncompatibleTables = "Source and destination tables are incompatible";

// A table name without a data file extension, for comparing two names of one table.
std::string BareTableName(const std::string& Name) {
  // Only the last extension goes: "orders.v2.dat" gives "orders.v2", and a name without a dot
  // comes back whole. GotoCurrent compares two tables this way, so "orders" and "orders.dat" count
  // as one name.
  const size_t dot = Name.rfind('.');
  return dot == std::string::npos ? Name : Name.substr(0, dot);
}
}  // namespace

TKOLVEXTable::TKOLVEXTable(db::TComponent* AOwner)
    : TKOLVEXDBDataSet(AOwner), FFieldDefs(this), FIndexDefs(this) {
  // Both definition lists report each change here. Only a change made while neither flag is up
  // turns FStoreDefs on, so code that fills or clears the lists from the table itself must raise a
  // flag first, or the definitions would be taken for the user's own.
  auto changed = [this](db::TCollectionItem*) {
    if (!FAddingTableDef && !FClearingTableDef) FStoreDefs = true;
  };
  FFieldDefs.OnUpdate = changed;
  FIndexDefs.OnUpdate = changed;
}

TKOLVEXTable::~TKOLVEXTable() {
  // Closing belongs in this destructor: once it ends, virtual calls reach only the base class and
  // the lists and strings of this class are gone.
  Destroying();
  try {
    // An exception that left a destructor would end the program, so a failure to close is dropped
    // here.
    Close();
  } catch (...) {
  }
}

// ---- names and options

void TKOLVEXTable::SetTableName(const std::string& Value) {
  std::string name = Value;
  std::replace(name.begin(), name.end(), '\\', '/');
  // FTableName holds the name after its folder was cut off, so a full path normally differs from
  // it and goes on to the inactive check, even when it names the current table.
  if (name == FTableName) return;
  CheckInactive();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos || name.find(':') != std::string::npos) {
    // The separator stays with the folder. "C:\data\orders.dat" becomes "C:/data/orders.dat", the
    // last slash is at 7, so the database name is "C:/data/" and the table "orders.dat". Without a
    // slash the colon cuts: "C:orders" gives "C:" and "orders".
    const size_t cut = slash == std::string::npos ? name.rfind(':') : slash;
    SetDatabaseName(name.substr(0, cut + 1));
    name = name.substr(cut + 1);
  }
  FTableName = name;
  DataEvent(db::dePropertyChange, 0);
}

// The value is handed to the cursor only in CreateCursor, hence the demand for a closed table.
// Setting the value it already has is accepted while open, because the comparison comes first.
void TKOLVEXTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TKOLVEXTable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

void TKOLVEXTable::DataEvent(db::TDataEvent Event, intptr_t Info) {
  // A changed property may mean another table, so both lists are marked stale and the next Update
  // reads them again. This comes before the base class handles the event, so that whatever it
  // triggers already finds them stale.
  if (Event == db::dePropertyChange) {
    FFieldDefs.SetUpdated(false);
    FIndexDefs.SetUpdated(false);
  }
  TKOLVEXDBDataSet::DataEvent(Event, Info);
}

// ---- cursors

void TKOLVEXTable::WithCursor(bool Open, const std::function<void(TKOLVEXCursor&)>& Body) {
  // An open table lends its own cursor, which must stay open after Body. Only the temporary cursor
  // made below is closed here.
  if (FHandle) {
    Body(*FHandle);
    return;
  }
  if (!FDatabase || !FDatabase->GetHandle()) db::DatabaseError("Database is not connected", this);
  auto cursor = std::make_unique<TKOLVEXCursor>(FDatabase->GetHandle(), false);
  cursor->SetTableName(FTableName);
  // The temporary cursor does not follow FExclusive: reading a header or a structure should not
  // need the table to itself. With Open false the cursor gets only its name and options, which is
  // how HeaderValue uses it.
  cursor->SetExclusive(false);
  cursor->SetReadOnly(FReadOnly);
  if (Open) cursor->OpenCursor();
  try {
    Body(*cursor);
  } catch (...) {
    // A second failure while closing is swallowed so that the caller sees the exception Body
    // raised.
    try {
      cursor->CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
  cursor->CloseCursor(true);
}

TKOLVEXCursor* TKOLVEXTable::CreateCursor() {
  if (FTableName.empty()) db::DatabaseError(SMissingTableName, this);
  // The definitions may date from an earlier opening, so they are marked stale before an index is
  // looked up in them.
  FIndexDefs.SetUpdated(false);
  auto cursor = std::make_unique<TKOLVEXCursor>(FDatabase->GetHandle(), false);
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(FExclusive);
  cursor->SetReadOnly(FReadOnly);
  cursor->OpenCursor();
  // The engine opens read-only when it must (a read-only file or folder); the dataset
  // then refuses changes (CanModify) for this opening only. ReadOnly stays what its user
  // asked: the next opening, once the rights are back, may write.
  FHandle = cursor.release();
  // FHandle must be set before this call. Resolving reads the index definitions through
  // WithCursor, which then uses the cursor just opened; otherwise it would open a second one on
  // the same table, which an exclusive opening could refuse.
  const std::string index = ResolveIndexName(FIndexName, FFieldsIndex);
  if (!index.empty()) FHandle->SetIndexName(index);
  return FHandle;
}

void TKOLVEXTable::ApplyIndexRange() {
  // The returned name is not needed here. The call is made for its effect: with an index chosen,
  // the definitions are read afresh before the ranges are built, the master range first and the
  // key range after it, as in SetIndex.
  ResolveIndexName(FIndexName, FFieldsIndex);
  ApplyMasterRange();
  ApplyKeyRange();
}

// ---- structure

void TKOLVEXTable::AddFieldDefinition(int FieldNo, const std::string& Name,
                                      db::TFieldType DataType, int Size, bool Required,
                                      const std::string& DefaultValue,
                                      const std::string& MinValue, const std::string& MaxValue,
                                      const std::string& Description, uint8_t CharCase,
                                      uint8_t Compression) {
  TKOLVEXDBDataSet::AddFieldDefinition(FieldNo, Name, DataType, Size, Required, DefaultValue,
                                       MinValue, MaxValue, Description, CharCase, Compression);
  // The old flag is kept and put back, not simply cleared, because InternalInitFieldDefs may
  // already have raised it around a whole series of definitions. The base call above and the Add
  // below keep the two field lists in step.
  const bool adding = FAddingTableDef;
  FAddingTableDef = true;
  try {
    FFieldDefs.Add(FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
                   Description, static_cast<db::TFieldCharCase>(CharCase), Compression);
  } catch (...) {
    FAddingTableDef = adding;
    throw;
  }
  FAddingTableDef = adding;
}

void TKOLVEXTable::ClearFieldDefinitions() {
  // The base list and FFieldDefs are emptied together, since AddFieldDefinition fills both. The
  // flag keeps the clearing from turning FStoreDefs on.
  TKOLVEXDBDataSet::ClearFieldDefinitions();
  FClearingTableDef = true;
  FFieldDefs.Clear();
  FClearingTableDef = false;
}

void TKOLVEXTable::InternalInitFieldDefs() {
  WithDatabase(dpFieldDefs, [&] {
    if (FTableName.empty()) db::DatabaseError(SMissingTableName, this);
    WithCursor(true, [&](TKOLVEXCursor& cursor) {
      db::TFieldDefs& defs = db::TDataSet::FieldDefs();
      // Read from the table: not a change of the user's that must be stored.
      const bool adding = FAddingTableDef;
      FAddingTableDef = true;
      // Both lists are held in update mode over the clearing and refilling. Each path out, normal
      // or by exception, must end both updates and restore the flag, or the lists would stay
      // locked and later user changes would go unnoticed.
      defs.BeginUpdate();
      FFieldDefs.BeginUpdate();
      try {
        ClearFieldDefinitions();
        AddEngineFieldDefinitions(&cursor, false);
      } catch (...) {
        FFieldDefs.EndUpdate();
        defs.EndUpdate();
        FAddingTableDef = adding;
        throw;
      }
      FFieldDefs.EndUpdate();
      defs.EndUpdate();
      FAddingTableDef = adding;
    });
  });
}

void TKOLVEXTable::UpdateIndexDefs() {
  if (FIndexDefs.Updated()) return;
  WithDatabase(dpIndexDefs, [&] {
    // The field definitions come first, because ReadEngineIndexDefinition is given them to work
    // out the index's fields.
    FFieldDefs.Update();
    WithCursor(true, [&](TKOLVEXCursor& cursor) {
      // Read from the table: not a change of the user's that must be stored.
      const bool adding = FAddingTableDef;
      FAddingTableDef = true;
      FIndexDefs.BeginUpdate();
      try {
        FIndexDefs.Clear();
        // The upper bound is included: position 0 is read in addition to IndexCount others, so a
        // count of 2 reads positions 0, 1 and 2.
        for (int pos = 0; pos <= cursor.IndexCount(); ++pos) {
          std::string name, fields, descFields;
          db::TIndexOptions options;
          TIndexCompression compression = icNone;
          bool noStats = false;
          ReadEngineIndexDefinition(FFieldDefs, cursor.GetIndexDefinition(pos), pos, name,
                                    fields, options, descFields, compression, noStats);
          TKOLVEXIndexDef* def = FIndexDefs.AddIndexDef();
          def->SetName(name);
          def->SetFields(fields);
          def->SetDescFields(descFields);
          def->SetOptions(options);
          def->SetCompression(compression);
          def->SetNoKeyStatistics(noStats);
        }
      } catch (...) {
        FIndexDefs.EndUpdate();
        FAddingTableDef = adding;
        throw;
      }
      FIndexDefs.EndUpdate();
      FAddingTableDef = adding;
    });
    // Set only after the whole read succeeded. After an exception the list still counts as stale
    // and the next call reads it again.
    FIndexDefs.SetUpdated(true);
  });
}

void TKOLVEXTable::GetIndexNames(db::TStrings& List) {
  // Forces a read from the table, so indexes added or dropped since the last one are reflected.
  FIndexDefs.SetUpdated(false);
  UpdateIndexDefs();
  FIndexDefs.GetItemNames(List);
}

// ---- the active index

std::string TKOLVEXTable::ResolveIndexName(const std::string& Text, bool FieldsIndex) {
  if (Text.empty()) return std::string();
  FIndexDefs.SetUpdated(false);
  UpdateIndexDefs();
  // An index name is passed on as given, without a lookup. Only a field list is translated, into
  // the name of the index that serves it.
  if (!FieldsIndex) return Text;
  return FIndexDefs.FindIndexForFields(Text)->Name();
}

void TKOLVEXTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  // This runs even when the index turns out to be unchanged, so setting the same index on an open
  // table still ends a pending edit.
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    // Resolved before anything changes, so that a list without index keeps the old one.
    const std::string index = ResolveIndexName(Value, FieldsIndex);
    SwitchToIndex(index);
    ApplyMasterRange();
    ApplyKeyRange();
  }
  // Stored only after the switch and both ranges went through, so an exception leaves the old
  // setting in place. On a closed table this is all that happens: a wrong name or field list shows
  // up only when CreateCursor resolves it.
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync({});
}

// ---- facts of the table

bool TKOLVEXTable::Exists() {
  if (Active()) return true;
  if (FTableName.empty()) return false;
  return WithDatabase(dpTableFiles, [&] {
    // With no database or no connected handle the answer is false, not an exception.
    TKOLVEXDatabaseManager* handle = FDatabase ? FDatabase->GetHandle() : nullptr;
    return handle != nullptr && handle->TableExists(FTableName, false, false);
  });
}

int32_t TKOLVEXTable::PhysicalRecordCount() {
  CheckActive();
  return FHandle ? FHandle->TotalRecordCount() : 0;
}

std::string TKOLVEXTable::FullTableName() {
  CheckActive();
  std::string folder;
  if (FDatabase) {
    TKOLVEXSession* session = FDatabase->GetSession();
    // A remote session has no local directory to show, so the remote database's name stands in the
    // folder's place. "sales" and "orders" give "sales/orders"; a folder that already ends in "/"
    // gets no second one.
    folder = session && session->GetSessionType() == stRemote ? FDatabase->GetRemoteDatabase()
                                                                : FDatabase->GetDirectory();
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + FTableName;
}

int64_t TKOLVEXTable::TableSize() {
  CheckActive();
  return FHandle ? FHandle->TableSize() : 0;
}

// The shared path of the header getters below. The value is copied out while the cursor still
// exists, since a temporary one is gone when WithCursor returns. The template's body is in this
// source file, so it can be used only for types instantiated here.
template <typename T>
T TKOLVEXTable::HeaderValue(const std::function<T(TKOLVEXCursor&)>& Read) {
  return WithDatabase(dpTableFiles, [&] {
    T value{};
    WithCursor(false, [&](TKOLVEXCursor& cursor) { value = Read(cursor); });
    return value;
  });
}

std::string TKOLVEXTable::VersionNum() {
  return HeaderValue<std::string>([](TKOLVEXCursor& c) { return c.VersionNum(); });
}
uint16_t TKOLVEXTable::UserMajorVersion() {
  return HeaderValue<uint16_t>([](TKOLVEXCursor& c) { return c.UserMajorVersion(); });
}
uint16_t TKOLVEXTable::UserMinorVersion() {
  return HeaderValue<uint16_t>([](TKOLVEXCursor& c) { return c.UserMinorVersion(); });
}
int32_t TKOLVEXTable::LocaleID() {
  return HeaderValue<int32_t>([](TKOLVEXCursor& c) { return c.LocaleID(); });
}
bool TKOLVEXTable::Encrypted() {
  return HeaderValue<bool>([](TKOLVEXCursor& c) { return c.Encrypted(); });
}
std::string TKOLVEXTable::Password() {
  return HeaderValue<std::string>([](TKOLVEXCursor& c) { return c.Password(); });
}
std::string TKOLVEXTable::Description() {
  return HeaderValue<std::string>([](TKOLVEXCursor& c) { return c.Description(); });
}
double TKOLVEXTable::LastUpdated() {
  return HeaderValue<double>([](TKOLVEXCursor& c) { return c.LastUpdated(); });
}
int32_t TKOLVEXTable::IndexPageSize() {
  return HeaderValue<int32_t>([](TKOLVEXCursor& c) { return c.IndexPageSize(); });
}
int32_t TKOLVEXTable::BlobBlockSize() {
  return HeaderValue<int32_t>([](TKOLVEXCursor& c) { return c.BlobBlockSize(); });
}
int32_t TKOLVEXTable::LastAutoIncValue() {
  return HeaderValue<int32_t>([](TKOLVEXCursor& c) { return c.LastAutoIncID(); });
}

namespace {
std::string CharsOf(const TKOLVEXCharSet& Set) {
  std::string chars;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  // Character 0 is left out. A set of '.' and ' ' gives " .", as 32 comes before 46.
  for (int c = 1; c <= 255; ++c)
    if (Set.Contains(uint8_t(c))) chars += char(c);
  return chars;
}
}  // namespace

std::string TKOLVEXTable::TextIndexFields() {
  return WithDatabase(dpTableFiles, [&] {
    std::string fields;
    FFieldDefs.Update();
    WithCursor(true, [&](TKOLVEXCursor& c) {
      std::string name, desc;
      db::TIndexOptions options;
      TIndexCompression compression = icNone;
      bool noStats = false;
      // The full-text index is read from the last index position, IndexPositionCount - 1. Only its
      // field list is kept; the other outputs are there because the call requires them.
      ReadEngineIndexDefinition(FFieldDefs, c.GetIndexDefinition(IndexPositionCount - 1), 1, name,
                                fields, options, desc, compression, noStats);
    });
    return fields;
  });
}

db::TStrings* TKOLVEXTable::TextIndexStopWords() {
  // The list is made once and refilled by each call, so callers share one object: they must not
  // free it, and a later call replaces the words they see.
  if (!FTempStopWords) FTempStopWords = std::make_unique<db::TStringList>();
  WithDatabase(dpTableFiles, [&] {
    WithCursor(true, [&](TKOLVEXCursor& c) {
      const TKOLVEXLocaleStringList& words = c.FullText().TextStopWords();
      FTempStopWords->Clear();
      for (int i = 0; i < words.Count(); ++i) FTempStopWords->Add(words.Strings(i));
    });
  });
  return FTempStopWords.get();
}

std::string TKOLVEXTable::TextIndexSpaceChars() {
  return WithDatabase(dpTableFiles, [&] {
    std::string chars;
    WithCursor(true, [&](TKOLVEXCursor& c) { chars = CharsOf(c.FullText().TextSpaceChars()); });
    return chars;
  });
}

std::string TKOLVEXTable::TextIndexIncludeChars() {
  return WithDatabase(dpTableFiles, [&] {
    std::string chars;
    WithCursor(true, [&](TKOLVEXCursor& c) { chars = CharsOf(c.FullText().TextIncludeChars()); });
    return chars;
  });
}

int32_t TKOLVEXTable::CountDistinctKeys(int FieldCount) {
  CheckActive();
  CheckBrowseMode();
  // Index positions run from 0 to IndexPositionCount - 1; anything beyond means physical order,
  // where there are no keys to count.
  if (FHandle->IndexPos() >= IndexPositionCount) db::DatabaseError("No index is active", this);
  int32_t count = 0;
  // The engine's count is tried first, but not with cached updates, whose pending changes it would
  // not reflect. A false result means the engine could not answer, and the records are walked
  // instead.
  if (!CachingUpdates() && FHandle->CountDistinctKeys(FieldCount, count)) return count;
  // The records as the dataset shows them: in index order a record's bookmark is its key,
  // so neighbours are compared over the leading fields as the index compares them.
  const uint32_t length = FHandle->SearchCompareLength(FieldCount <= 0 ? INT32_MAX : FieldCount, 0);
  // Taken before the walk so the user's row can be found again. Controls are disabled meanwhile,
  // so they do not follow each step.
  const db::TBookmark mark = GetBookmark();
  DisableControls();
  try {
    db::TBookmark last;
    for (First(); !Eof(); Next()) {
      db::TBookmark key = GetBookmark();
      // Equal values are adjacent in index order, so one remembered key is enough. For A, A, B the
      // first A counts because last is empty, the second compares equal and is skipped, and B
      // makes 2. The size tests keep CompareKeys within both keys; a shorter key is counted as
      // new.
      if (!last.empty() && key.size() >= length && last.size() >= length &&
          FHandle->CompareKeys(key.data(), last.data(), length) == 0)
        continue;
      last = std::move(key);
      ++count;
    }
    if (!mark.empty() && BookmarkValid(mark)) GotoBookmark(mark);
    else First();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return count;
}

void TKOLVEXTable::GotoCurrent(TKOLVEXTable& Table) {
  CheckBrowseMode();
  Table.CheckBrowseMode();
  const bool same = db::SameText(GetDatabaseName(), Table.GetDatabaseName()) &&
                    db::SameText(BareTableName(FTableName), BareTableName(Table.FTableName));
  if (!same || !Table.FHandle) db::DatabaseError(SIncompatibleTables, this);
  // The other table's cursor may stand on a different record than the one it shows, so it is
  // brought to its active record before its position is copied.
  Table.UpdateCursorPos();
  FHandle->SetToCursor(*Table.FHandle);
  DoBeforeScroll();
  Resync({db::rmExact, db::rmCenter});
  DoAfterScroll();
}

// ---- locks

void TKOLVEXTable::LockTable() {
  CheckActive();
  FHandle->LockTable();
}
void TKOLVEXTable::UnlockTable() {
  CheckActive();
  FHandle->UnlockTable();
}
bool TKOLVEXTable::RecordIsLocked() {
  CheckActive();
  if (IsEmpty()) return false;
  // The engine answers for the record its cursor is on, so the cursor must first be moved to the
  // active one.
  UpdateCursorPos();
  return FHandle->RecordIsLocked();
}
// Unlike LockTable and UnlockTable, this and the semaphore calls do not raise on a closed table;
// they return false, so false from LockSemaphore can also mean that the table is not open.
bool TKOLVEXTable::TableIsLocked() { return FHandle && FHandle->TableIsLocked(); }
bool TKOLVEXTable::LockSemaphore(int32_t Value) { return FHandle && FHandle->LockSemaphore(Value); }
bool TKOLVEXTable::UnlockSemaphore(int32_t Value) {
  return FHandle && FHandle->UnlockSemaphore(Value);
}

// ---- bulk data

std::vector<const TKOLVEXFieldDefinition*> TKOLVEXTable::TextColumns(db::TStrings* Names) {
  std::vector<const TKOLVEXFieldDefinition*> columns;
  if (Names && Names->Count() > 0) {
    for (int i = 0; i < Names->Count(); ++i)
      columns.push_back(FHandle->GetFieldDefinitionByName(Names->Strings(i)));
  } else {
    for (int i = 1; i <= FHandle->FieldCount(); ++i)
      columns.push_back(FHandle->GetFieldDefinition(uint16_t(i)));
  }
  return columns;
}

namespace {

// The columns of Names in Cursor (all fields in order without names); a name the table
// lacks is refused before any record moves.
TKOLVEXTextColumns ColumnsOf(TKOLVEXCursor& Cursor, db::TStrings* Names,
                             const db::TComponent* Table) {
  TKOLVEXTextColumns columns;
  if (Names && Names->Count() > 0) {
    for (int i = 0; i < Names->Count(); ++i) {
      if (!Cursor.FieldExists(Names->Strings(i)))
        db::DatabaseErrorFmt("項目 '%s' が見つかりません", {Names->Strings(i)}, Table);
      columns.push_back(Cursor.GetFieldDefinitionByName(Names->Strings(i)));
    }
  } else {
    // Field numbers start at 1, so the loop includes FieldCount itself.
    for (int i = 1; i <= Cursor.FieldCount(); ++i) columns.push_back(Cursor.GetFieldDefinition(uint16_t(i)));
  }
  return columns;
}

}  // namespace

void TKOLVEXTable::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               db::TStrings* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  // A closed table imports through a temporary cursor; an open one is shown afresh.
  bool own = false;
  try {
    WithMaintenanceCursor(dpTableFiles, true, false, [&](TKOLVEXCursor& c, bool Own) {
      own = Own;
      // With ReadHeaders the engine gets an empty column list and FieldsToImport is not looked at,
      // so its names are not checked either. Without it, ColumnsOf runs before the import starts
      // and refuses an unknown name.
      c.BulkData().ImportTable(
          FileToImport, Delimiter,
          ReadHeaders ? TKOLVEXTextColumns{} : ColumnsOf(c, FieldsToImport, this), DateFormat,
          TimeFormat, DecSeparator, ReadHeaders, false);
    });
  } catch (...) {
    // A failed import may already have added rows, so an open table is shown afresh before the
    // exception goes on. If the failure came before the body ran, own is still false and nothing
    // is moved.
    if (own) First();
    throw;
  }
  if (own) First();
}

void TKOLVEXTable::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               db::TStrings* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  bool own = false;
  WithMaintenanceCursor(dpTableFiles, true, false, [&](TKOLVEXCursor& c, bool Own) {
    own = Own;
    // The names are checked here whether or not headers are written, unlike in ImportTable.
    c.BulkData().ExportTable(ExportToFile, Delimiter, ColumnsOf(c, FieldsToExport, this),
                             DateFormat, TimeFormat, DecSeparator, WriteHeaders, false);
  });
  if (own) First();
}

void TKOLVEXTable::LoadFromStream(db::TStream& SourceStream) {
  // Reading starts at the beginning wherever the caller left the stream, and ends before a cursor
  // is taken, so a failing stream leaves the table untouched.
  SourceStream.SetPosition(0);
  const std::string bytes = SourceStream.ReadAll();
  bool own = false;
  WithMaintenanceCursor(dpTableFiles, true, false, [&](TKOLVEXCursor& c, bool Own) {
    own = Own;
    c.BulkData().LoadFromStream(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int32_t>(bytes.size()), 0, false, false);
  });
  // The load went past the dataset's own buffers, so an open table fetches its rows again.
  if (own) Resync({});
}

void TKOLVEXTable::SaveToStream(db::TStream& DestStream) {
  std::vector<uint8_t> bytes;
  bool own = false;
  WithMaintenanceCursor(dpTableFiles, true, false, [&](TKOLVEXCursor& c, bool Own) {
    own = Own;
    c.BulkData().SaveToStream(bytes, 0, false);
  });
  // The stream is emptied only now, with all bytes in memory, so a failure while reading the table
  // leaves its old contents alone. Truncating first also keeps a longer old content from remaining
  // behind the new bytes.
  DestStream.SetSize(0);
  DestStream.SetPosition(0);
  DestStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // An open table ends on its first row; the position it had before the save is not kept.
  if (own) First();
}

}  // namespace kolvex::comp
