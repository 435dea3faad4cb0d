// Creation and maintenance of a TKOLVEXTable's files. Each method turns FieldDefs,
// IndexDefs and its arguments into one call of an engine cursor: the table's own one when
// it is open and may be used, else a temporary one that is freed afterwards. The engine
// is asked for progress, log and data-lost calls only when the matching event is set.
//
//   index array handed to the engine (32 entries):
//     0        primary (all zeros: the engine keys it on the record ID)
//     1 .. 30  secondary indexes (their count goes with the array)
//     31       the full-text definition "Sys Text"
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/components/repair_report.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/text/char_set.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

namespace {

constexpr int MaxFieldDefinitions = 1024;
// Keeps the secondary indexes clear of the full-text entry. Thirty secondaries end in entry 30,
// with or without a primary; one more would land in entry 31 and overwrite "Sys Text", which
// BuildEngineArrays fills before them.
constexpr int MaxSecondaryIndexes = 30;

// Works byte by byte, so a multi-byte character adds its separate bytes to the set. The loop
// variable is unsigned so that bytes above 127 don't turn negative.
TKOLVEXCharSet CharSetOf(const std::string& Text) {
  TKOLVEXCharSet set;
  for (unsigned char c : Text) set.Include(c);
  return set;
}

// The engine's callbacks forwarded to the table's events.
void ProgressForward(void* ClientData, uint16_t PercentDone) {
  // The cast is unchecked: whoever registers this callback must pass a pair of exactly this type.
  // The pair is a local of the maintenance method, so it is valid only while that method's engine
  // call runs.
  auto* forward = static_cast<std::pair<TKOLVEXTable*, TKOLVEXTable::TProgressEvent*>*>(ClientData);
  // The event is reached through its address, not a copy, so a handler cleared during the
  // operation is skipped at the next call.
  if (*forward->second) (*forward->second)(*forward->first, PercentDone);
}

// Shared by the stepped progress and the log callback, so one object can serve as client data for
// both. VerifyTable, RepairTable and UpgradeTable each fill it with the addresses of their own
// events.
struct SteppedForward {
  TKOLVEXTable* Table;
  TKOLVEXTable::TSteppedProgressEvent* Progress;
  TKOLVEXTable::TLogEvent* Log;
};

void SteppedProgressForward(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  auto* forward = static_cast<SteppedForward*>(ClientData);
  if (*forward->Progress) (*forward->Progress)(*forward->Table, Step, PercentDone);
}

void LogForward(void* ClientData, const std::string& LogMessage) {
  auto* forward = static_cast<SteppedForward*>(ClientData);
  if (*forward->Log) (*forward->Log)(*forward->Table, LogMessage);
}

// Takes the table itself as client data, because one event, OnDataLost, serves both altering and
// indexing. Continue and StopAsking are references through which the handler answers the engine;
// with no handler they keep the values the engine passed in.
void DataLostForward(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                     bool& Continue, bool& StopAsking) {
  auto* table = static_cast<TKOLVEXTable*>(ClientData);
  if (table->OnDataLost) table->OnDataLost(*table, Cause, ContextInfo, Continue, StopAsking);
}

}  // namespace

// Runs Body on the table's own cursor when there is one, else on a temporary cursor. OpenIt and
// Exclusive shape only the temporary one: an open table is used in the mode it was opened in, so a
// shared one can still be refused by the engine. Own tells Body whether the dataset's buffers and
// position need care as well.
void TKOLVEXTable::WithMaintenanceCursor(
    int Purpose, bool OpenIt, bool Exclusive,
    const std::function<void(TKOLVEXCursor&, bool Own)>& Body) {
  WithDatabase(Purpose, [&] {
    if (FHandle != nullptr) {
      CheckBrowseMode();
      Body(*FHandle, true);
      return;
    }
    if (FTableName.empty()) db::DatabaseError("Missing table name", this);
    if (!FDatabase || !FDatabase->GetHandle()) db::DatabaseError("Database is not connected", this);
    // Owned by the smart pointer, so the cursor is freed on each way out, including a failure in
    // OpenCursor.
    auto cursor = std::make_unique<TKOLVEXCursor>(FDatabase->GetHandle(), false);
    cursor->SetTableName(FTableName);
    cursor->SetReadOnly(false);
    cursor->SetExclusive(Exclusive);
    // Stands outside the try block: if opening fails there is nothing to close. Operations on the
    // files as a whole, such as deleting or renaming, pass OpenIt false.
    if (OpenIt) cursor->OpenCursor();
    try {
      Body(*cursor, false);
    } catch (...) {
      try {
        if (OpenIt) cursor->CloseCursor(true);
      } catch (...) {
        // The operation's own failure is what the caller needs to see.
      }
      throw;
    }
    // On success a failure to close is not swallowed; it reaches the caller like a failure of the
    // operation.
    if (OpenIt) cursor->CloseCursor(true);
  });
}

namespace {

// The engine's field and index arrays of a table's definitions. Refused before anything
// is built: too many fields or secondary indexes, a second primary index. The primary
// definition is moved first. KeepNumbers keeps existing field numbers and numbers new
// fields (0) after the largest, and after NumbersTaken: a new field numbered like a
// dropped one would be taken by the engine for that field converted, its old values
// carried into the new field. Otherwise the fields are numbered 1..n.
struct EngineArrays {
  std::vector<TKOLVEXFieldDefinition> Fields;
  std::vector<TKOLVEXIndexDefinition> Indexes;
  // Counts neither the primary nor the full-text definition, though both have entries in Indexes.
  int Secondary = 0;
  // Copied out of the caller's list. Whether the engine gets this vector or a null pointer depends
  // on whether a list was passed, so an empty list and no list stay distinct.
  std::vector<std::string> StopWords;
};

// Works on the table's live definitions: the primary's new place and the assigned field numbers
// remain in FieldDefs and IndexDefs after the call. Callers run it before they create the cursor
// that writes, so a refused definition leaves the files untouched.
EngineArrays BuildEngineArrays(TKOLVEXTable& Table, bool KeepNumbers,
                               const std::string& TextIndexFields, db::TStrings* StopWords,
                               int NumbersTaken = 0) {
  TKOLVEXFieldDefs& fieldDefs = Table.FieldDefs();
  TKOLVEXIndexDefs& indexDefs = Table.IndexDefs();
  if (fieldDefs.Count() > MaxFieldDefinitions)
    db::DatabaseErrorFmt("A table holds at most %s fields", {std::to_string(MaxFieldDefinitions)},
                         &Table);
  int primary = -1;
  for (int i = 0; i < indexDefs.Count(); ++i) {
    if (!indexDefs[i]->Options().Contains(db::ixPrimary)) continue;
    if (primary >= 0) db::DatabaseError("Only one primary index allowed per table", &Table);
    primary = i;
  }
  EngineArrays arrays;
  // The primary does not count against the limit, so 31 definitions pass when one of them is
  // primary.
  arrays.Secondary = primary >= 0 ? indexDefs.Count() - 1 : indexDefs.Count();
  if (arrays.Secondary > MaxSecondaryIndexes)
    db::DatabaseErrorFmt("A table holds at most %s secondary indexes",
                         {std::to_string(MaxSecondaryIndexes)}, &Table);
  // Done after the checks, so a refused set keeps its order. From here on only the sign of primary
  // is used, as its position is out of date once the definition has moved.
  if (primary > 0) indexDefs[primary]->SetIndex(0);

  // For example, a table with fields 1, 2 and 3 loses the third and gains a new one: the remaining
  // numbers reach only 2, but NumbersTaken is 3, so the new field gets 4.
  int largest = NumbersTaken;
  // The whole list is scanned before any number is given out; otherwise a new field placed ahead
  // of an old one could receive the number the old one still holds.
  if (KeepNumbers)
    for (int i = 0; i < fieldDefs.Count(); ++i) largest = std::max(largest, fieldDefs[i]->FieldNo());
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    if (!KeepNumbers) fieldDefs[i]->SetFieldNo(i + 1);
    else if (fieldDefs[i]->FieldNo() <= 0) fieldDefs[i]->SetFieldNo(++largest);
    arrays.Fields.push_back(
        BuildEngineFieldDefinition(*fieldDefs[i], uint16_t(fieldDefs[i]->FieldNo())));
  }
  // Sized in full at once, so unused entries stay default-constructed. Without a primary
  // definition, entry 0 is left that way.
  arrays.Indexes.resize(IndexPositionCount);
  arrays.Indexes[TextIndexPosition] =
      BuildEngineIndexDefinition(fieldDefs, "Sys Text", TextIndexFields, {}, "", icFull, true);
  // Entry 0 is reserved for the primary. With a primary and two secondaries the loop fills 0, 1
  // and 2; with two secondaries alone it starts at 1 and fills 1 and 2.
  const int first = primary >= 0 ? 0 : 1;
  for (int i = 0; i < indexDefs.Count(); ++i) {
    TKOLVEXIndexDef* d = indexDefs[i];
    arrays.Indexes[size_t(first + i)] =
        BuildEngineIndexDefinition(fieldDefs, d->Name(), d->Fields(), d->Options(),
                                   d->DescFields(), d->GetCompression(), d->GetNoKeyStatistics());
  }
  if (StopWords != nullptr)
    for (int i = 0; i < StopWords->Count(); ++i) arrays.StopWords.push_back(StopWords->Strings(i));
  return arrays;
}

}  // namespace

// Takes its fields from the first source that has some: FieldDefs, then the data fields among the
// table's field objects, then the base dataset's definitions. Definitions are checked and
// converted before the database is used, so a bad one leaves no table behind. If the table already
// exists, the engine reports it and the existing records stay.
void TKOLVEXTable::CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                               uint16_t NewUserMinorVersion, bool NewEncrypted,
                               const std::string& NewPassword, const std::string& NewDescription,
                               int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                               int32_t NewLastAutoIncValue, const std::string& NewTextIndexFields,
                               db::TStrings* NewTextIndexStopWords,
                               const std::string& NewTextIndexSpaceChars,
                               const std::string& NewTextIndexIncludeChars) {
  CheckInactive();
  if (FFieldDefs.Count() == 0) {
    for (db::TField* f : Fields().List())
      if (f->FieldKind() == db::fkData)
        FFieldDefs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
  }
  // Qualified with the base class to reach its own definitions rather than the ones found empty
  // above.
  if (FFieldDefs.Count() == 0) FFieldDefs.Assign(db::TDataSet::FieldDefs());
  // A new table has no stored values to match by number, so the fields are simply renumbered from
  // 1 in list order.
  EngineArrays arrays =
      BuildEngineArrays(*this, false, NewTextIndexFields, NewTextIndexStopWords);
  WithDatabase(dpTableFiles, [&] {
    if (FTableName.empty()) db::DatabaseError("Missing table name", this);
    if (!FDatabase || !FDatabase->GetHandle()) db::DatabaseError("Database is not connected", this);
    TKOLVEXCursor cursor(FDatabase->GetHandle(), false);
    cursor.SetTableName(FTableName);
    cursor.SetReadOnly(false);
    cursor.SetExclusive(true);
    cursor.Structure().CreateTable(
        NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
        NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncValue,
        NewTextIndexStopWords ? &arrays.StopWords : nullptr, CharSetOf(NewTextIndexSpaceChars),
        CharSetOf(NewTextIndexIncludeChars), false, uint16_t(arrays.Fields.size()),
        arrays.Fields.data(), uint8_t(arrays.Secondary), arrays.Indexes.data(), false);
  });
  // Marks the definitions as out of date, so the next Update reads the indexes back from the
  // table.
  FIndexDefs.SetUpdated(false);
}

// FieldDefs and IndexDefs must describe the whole new layout. A definition that keeps its number
// keeps that column's values, one numbered 0 becomes a new column, and a column without a
// definition is dropped. The work runs in three steps: read the numbers in use, build the arrays,
// then restructure through a fresh exclusive cursor.
void TKOLVEXTable::AlterTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                              uint16_t NewUserMinorVersion, bool NewEncrypted,
                              const std::string& NewPassword, const std::string& NewDescription,
                              int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                              int32_t NewLastAutoIncValue, const std::string& NewTextIndexFields,
                              db::TStrings* NewTextIndexStopWords,
                              const std::string& NewTextIndexSpaceChars,
                              const std::string& NewTextIndexIncludeChars, bool SuppressBackups) {
  CheckInactive();
  int taken = 0;
  WithDatabase(dpTableFiles, [&] {
    WithCursor(true, [&](TKOLVEXCursor& c) {
      // Read from the table itself, because FieldDefs no longer mentions a field the caller has
      // removed.
      taken = std::max<int>(c.FieldCount(), c.PhysicalFieldCount());
    });
  });
  EngineArrays arrays =
      BuildEngineArrays(*this, true, NewTextIndexFields, NewTextIndexStopWords, taken);
  WithDatabase(dpTableFiles, [&] {
    if (FTableName.empty()) db::DatabaseError("Missing table name", this);
    if (!FDatabase || !FDatabase->GetHandle()) db::DatabaseError("Database is not connected", this);
    TKOLVEXCursor cursor(FDatabase->GetHandle(), false);
    cursor.SetTableName(FTableName);
    cursor.SetExclusive(true);
    std::pair<TKOLVEXTable*, TProgressEvent*> progress{this, &OnAlterProgress};
    // Tested once, so that the callbacks registered here and the flags given to the engine agree.
    const bool sendProgress = bool(OnAlterProgress), sendDataLost = bool(OnDataLost);
    if (sendProgress) cursor.SetProgressCallback(&progress, &ProgressForward);
    if (sendDataLost) cursor.SetDataLostCallback(this, &DataLostForward);
    cursor.Structure().AlterTable(
        NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword,
        NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncValue,
        NewTextIndexStopWords ? &arrays.StopWords : nullptr, CharSetOf(NewTextIndexSpaceChars),
        CharSetOf(NewTextIndexIncludeChars), SuppressBackups, sendProgress, sendDataLost,
        uint16_t(arrays.Fields.size()), arrays.Fields.data(), uint8_t(arrays.Secondary),
        arrays.Indexes.data());
  });
  // The stored layout has been replaced, so both sets of definitions have to be read again.
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

// Returning normally does not prove that the index exists: if the OnDataLost handler answers
// Continue false, for instance when a unique index meets duplicate keys, the build is abandoned
// without an exception.
void TKOLVEXTable::AddIndex(const std::string& Name, const std::string& Fields,
                            db::TIndexOptions Options, const std::string& DescFields,
                            TIndexCompression Compression, bool NoKeyStatistics) {
  if (!Active()) {
    // A closed table may hold edited definitions, so they are reread to resolve the index fields
    // against what is stored.
    FFieldDefs.SetUpdated(false);
    FFieldDefs.Update();
  }
  std::string desc = DescFields;
  // Descending with no fields named means that all of them descend: an index on "B" gets "B" as
  // its descending fields too.
  if (Options.Contains(db::ixDescending) && desc.empty()) desc = Fields;
  // Built before a cursor is taken, so a field name that cannot be resolved fails with nothing
  // opened.
  TKOLVEXIndexDefinition definition = BuildEngineIndexDefinition(
      FFieldDefs, Name, Fields, Options, desc, Compression, NoKeyStatistics);
  WithMaintenanceCursor(dpIndexDefs, true, true, [&](TKOLVEXCursor& c, bool Own) {
    if (Own) CursorPosChanged();
    std::pair<TKOLVEXTable*, TProgressEvent*> progress{this, &OnIndexProgress};
    const bool sendProgress = bool(OnIndexProgress);
    const bool sendDataLost = bool(OnDataLost);
    if (sendProgress) c.SetProgressCallback(&progress, &ProgressForward);
    if (sendDataLost) c.SetDataLostCallback(this, &DataLostForward);
    try {
      if (Options.Contains(db::ixPrimary))
        c.Structure().AddPrimaryIndex(definition, false, sendProgress, sendDataLost);
      else
        c.Structure().AddSecondaryIndex(definition, false, sendProgress, sendDataLost);
    } catch (...) {
      // The cursor may be the table's own, which lives on after this call, while progress is a
      // local. Left registered, the callback would point at a dead object, so it is removed on
      // failure and on success alike.
      c.SetProgressCallback(nullptr, nullptr);
      c.SetDataLostCallback(nullptr, nullptr);
      throw;
    }
    c.SetProgressCallback(nullptr, nullptr);
    c.SetDataLostCallback(nullptr, nullptr);
  });
  FIndexDefs.SetUpdated(false);
  // An open table fetches its rows again after its cursor was used for the build.
  if (Active()) Resync({});
}

void TKOLVEXTable::DeleteIndex(const std::string& Name) {
  // Carried out of the lambda because the dataset is refreshed only after WithMaintenanceCursor
  // has returned.
  bool own = false;
  WithMaintenanceCursor(dpIndexDefs, true, true, [&](TKOLVEXCursor& c, bool Own) {
    own = Own;
    if (Own) {
      UpdateCursorPos();
      // The active index goes: the table continues in primary order.
      if (db::SameText(GetIndexName(), Name)) SetIndexName("");
    }
    c.Structure().DeleteIndex(Name);
  });
  FIndexDefs.SetUpdated(false);
  if (own) {
    // The index information comes first, since the active order may have changed and Resync
    // fetches rows in that order.
    GetIndexInfo();
    Resync({});
  }
}

void TKOLVEXTable::DeleteAllIndexes() {
  bool own = false;
  WithMaintenanceCursor(dpIndexDefs, true, true, [&](TKOLVEXCursor& c, bool Own) {
    own = Own;
    // No comparison of names is needed as in DeleteIndex: whichever index is active is about to
    // go.
    if (Own) SetIndexName("");
    c.Structure().DeleteAllIndexes();
  });
  FIndexDefs.SetUpdated(false);
  if (own) {
    GetIndexInfo();
    Resync({});
  }
}

void TKOLVEXTable::DeleteTable() {
  CheckInactive();
  WithMaintenanceCursor(dpTableFiles, false, true,
                        [](TKOLVEXCursor& c, bool) { c.Structure().DeleteTable(); });
}

// Works on an open or a closed table, but an open one must have been opened exclusively, or the
// engine refuses and the records stay. A range set on an open table survives and still limits the
// records added later.
void TKOLVEXTable::EmptyTable() {
  WithMaintenanceCursor(dpTableFiles, true, true, [&](TKOLVEXCursor& c, bool Own) {
    c.Structure().EmptyTable();
    if (Own) {
      // The buffers hold records that no longer exist, so they are dropped before First
      // repositions and before attached controls are told to redraw.
      ClearBuffers();
      CursorPosChanged();
      First();
      DataEvent(db::deDataSetChange, 0);
    }
  });
}

void TKOLVEXTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  WithMaintenanceCursor(dpTableFiles, false, true,
                        [&](TKOLVEXCursor& c, bool) { c.Structure().RenameTable(NewTableName); });
  // Reached only if the engine succeeded; after a failure the component still names the existing
  // files.
  FTableName = NewTableName;
}

// Has no check for a closed table, so an open one can be copied through its own cursor. A closed
// one is opened shared, which is enough for a source.
void TKOLVEXTable::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                             bool CopyData) {
  WithMaintenanceCursor(dpTableFiles, true, false, [&](TKOLVEXCursor& c, bool) {
    std::pair<TKOLVEXTable*, TProgressEvent*> progress{this, &OnCopyProgress};
    const bool send = bool(OnCopyProgress);
    if (send) c.SetProgressCallback(&progress, &ProgressForward);
    try {
      c.Structure().CopyTable(NewDatabaseName, NewTableName, true, send, CopyData);
    } catch (...) {
      c.SetProgressCallback(nullptr, nullptr);
      throw;
    }
    c.SetProgressCallback(nullptr, nullptr);
  });
}

// The table must be closed, so the cursor is a temporary one and goes away with the call. That is
// why the callback is not removed afterwards, as it is in AddIndex and CopyTable.
void TKOLVEXTable::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups) {
  CheckInactive();
  WithMaintenanceCursor(dpTableFiles, false, true, [&](TKOLVEXCursor& c, bool) {
    std::pair<TKOLVEXTable*, TProgressEvent*> progress{this, &OnOptimizeProgress};
    const bool send = bool(OnOptimizeProgress);
    if (send) c.SetProgressCallback(&progress, &ProgressForward);
    c.Structure().OptimizeTable(OptimizeIndexName, SuppressBackups, send);
  });
}

// The qualification matters: an unqualified call would find this function itself and recurse.
const TKOLVEXRepairReport& LastRepairReport() { return kolvex::LastRepairReport(); }

// Uses the engine's repair routine with its first argument true, which makes it check only;
// RepairTable passes false there. The result is the engine's verdict, while a failure to run the
// check arrives as an exception.
bool TKOLVEXTable::VerifyTable() {
  CheckInactive();
  bool result = false;
  WithMaintenanceCursor(dpTableFiles, false, true, [&](TKOLVEXCursor& c, bool) {
    SteppedForward forward{this, &OnVerifyProgress, &OnVerifyLog};
    const bool progress = bool(OnVerifyProgress), log = bool(OnVerifyLog);
    if (progress) c.SetSteppedProgressCallback(&forward, &SteppedProgressForward);
    if (log) c.SetLogCallback(&forward, &LogForward);
    result = c.Structure().RepairTable(true, false, progress, log, false, false);
  });
  return result;
}

bool TKOLVEXTable::RepairTable(bool ForceIndexRebuild) {
  CheckInactive();
  bool result = false;
  WithMaintenanceCursor(dpTableFiles, false, true, [&](TKOLVEXCursor& c, bool) {
    SteppedForward forward{this, &OnRepairProgress, &OnRepairLog};
    const bool progress = bool(OnRepairProgress), log = bool(OnRepairLog);
    if (progress) c.SetSteppedProgressCallback(&forward, &SteppedProgressForward);
    if (log) c.SetLogCallback(&forward, &LogForward);
    result = c.Structure().RepairTable(false, false, progress, log, ForceIndexRebuild, false);
  });
  return result;
}

// Has no result to return, so a failure shows only as an exception or in what the log event
// receives.
void TKOLVEXTable::UpgradeTable() {
  CheckInactive();
  WithMaintenanceCursor(dpTableFiles, false, true, [&](TKOLVEXCursor& c, bool) {
    SteppedForward forward{this, &OnUpgradeProgress, &OnUpgradeLog};
    const bool progress = bool(OnUpgradeProgress), log = bool(OnUpgradeLog);
    if (progress) c.SetSteppedProgressCallback(&forward, &SteppedProgressForward);
    if (log) c.SetLogCallback(&forward, &LogForward);
    c.Structure().UpgradeTable(progress, log);
  });
}

}  // namespace kolvex::comp
