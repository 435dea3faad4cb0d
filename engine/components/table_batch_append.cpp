// Many rows appended at once: as a load of an empty table held alone (its indexes built
// once at the end), or waiting as records back to back and handed to the engine a stretch
// at a time, as runs of appends where the engine can take them.
#include <algorithm>
#include <cstring>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/storage/index_key.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/db_errors.h"

namespace kolvex::comp {

namespace {

// A stretch this large goes to the engine before the batch takes more rows: large enough
// that the commits are few, small enough that the engine's area of appended records stays
// small.
constexpr size_t kBatchStretchBytes = 8 * 1024 * 1024;

}  // namespace

void TKOLVEXTable::BeginBatchAppend() {
  CheckActive();
  if (FBatchAppend) db::DatabaseError("Batch append already in progress", this);
  CheckBrowseMode();
  TKOLVEXCursor& cursor = *FHandle;
  // The record header (number, ID, hash) comes before the first field; the engine fills it.
  uint16_t first = cursor.RecordSize();
  for (int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const TKOLVEXFieldDefinition& d = *cursor.GetFieldDefinitionByPos(i);
    if (!d.ExpressionField) first = std::min(first, d.Offset);
  }
  FBatchFieldsFrom = first;
  FBatchRows.clear();
  FBatchLoad = BeginBatchLoad();
  try {
    Append();
  } catch (...) {
    EndBatchLoad();
    throw;
  }
  FBatchAppend = true;
}

bool TKOLVEXTable::BeginBatchLoad() {
  TKOLVEXCursor& cursor = *FHandle;
  TKOLVEXDatabase* database = Database();
  if (!FExclusive || !cursor.Exclusive() || cursor.IsRemote() || database == nullptr || database->InTransaction() ||
      cursor.IndexPos() != 0 || cursor.ResultSet())
    return false;
  // Keys are checked against the one before only: a second unique index would go
  // unchecked.
  UpdateIndexDefs();
  bool primaryUnique = false;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const db::TIndexOptions options = FIndexDefs[i]->Options();
    const bool unique = options.Contains(db::ixUnique) || options.Contains(db::ixPrimary);
    if (!unique) continue;
    if (!options.Contains(db::ixPrimary)) return false;
    primaryUnique = true;
  }
  const bool loading = cursor.BeginBulkLoad();
  // A table with no primary index of its own is keyed by the engine's record IDs, which
  // the load gives in order: the rows' own bytes hold no key to check (all alike, they
  // would end the load at its second row).
  const bool ownKey = !IsAutoPrimaryIndex(cursor.GetIndexDefinition(0));
  FBatchKeysChecked = primaryUnique && loading && ownKey;
  FBatchLastKeySet = false;
  FBatchKey.assign(FBatchKeysChecked ? KeyBufferSize : 0, 0);
  FBatchLastKey.assign(FBatchKey.size(), 0);
  return loading;
}

void TKOLVEXTable::EndBatchLoad() {
  if (!FBatchLoad) return;
  FBatchLoad = false;
  FBatchKeysChecked = FBatchLastKeySet = false;
  FHandle->EndBulkLoad();
}

void TKOLVEXTable::AddBatchRow() {
  if (!FBatchAppend) db::DatabaseError("No batch append in progress", this);
  UpdateRecord();
  CheckRequiredFields();
  uint8_t* row = ActiveBuffer();
  try {
    if (FBatchLoad && FBatchKeysChecked) {
      // A row whose key is not above the last one's ends the load: the runs check it.
      FHandle->GetKeyValues(row, FBatchKey.data());
      if (FBatchLastKeySet && FHandle->CompareKeys(FBatchLastKey.data(), FBatchKey.data(), KeyBufferSize) >= 0) {
        EndBatchLoad();
      } else {
        FBatchLastKey.swap(FBatchKey);
        FBatchLastKeySet = true;
      }
    }
    if (FBatchLoad) {
      FHandle->AppendBulkRecord(row);
    } else {
      const size_t size = FRecordSize, at = FBatchRows.size();
      if (FBatchRows.capacity() == 0) FBatchRows.reserve(kBatchStretchBytes + size);
      FBatchRows.resize(at + size);
      std::memcpy(FBatchRows.data() + at, row, size);
      if (FBatchRows.size() >= kBatchStretchBytes) FlushBatchRows();
    }
  } catch (...) {
    CancelBatchAppend();
    throw;
  }
  InitRecord(row);
}

void TKOLVEXTable::EndBatchAppend() {
  if (!FBatchAppend) return;
  try {
    EndBatchLoad();
    FlushBatchRows();
  } catch (...) {
    CancelBatchAppend();
    throw;
  }
  CancelBatchAppend();
}

void TKOLVEXTable::CancelBatchAppend() {
  std::vector<uint8_t>().swap(FBatchRows);
  if (!FBatchAppend) return;
  FBatchAppend = false;
  Cancel();
  EndBatchLoad();
  First();
}

bool TKOLVEXTable::SameRecordLayout(TKOLVEXDataSet& Source) {
  CheckActive();
  TKOLVEXCursor* from = Source.Handle();
  TKOLVEXCursor& to = *FHandle;
  if (from == nullptr || from->IsRemote() || to.IsRemote() || from->RecordSize() != to.RecordSize() ||
      from->FieldCount() != to.FieldCount())
    return false;
  for (int32_t i = 1; i <= to.FieldCount(); ++i) {
    const TKOLVEXFieldDefinition& a = *from->GetFieldDefinitionByPos(i);
    const TKOLVEXFieldDefinition& b = *to.GetFieldDefinitionByPos(i);
    if (a.ExpressionField || b.ExpressionField || a.DataType == dtBlob || b.DataType == dtBlob ||
        a.DataType != b.DataType || a.SubType != b.SubType || a.Length != b.Length || a.DataSize != b.DataSize ||
        a.Decimals != b.Decimals || a.Offset != b.Offset || a.CharCase != b.CharCase ||
        !db::SameText(a.FieldName, b.FieldName))
      return false;
  }
  return true;
}

void TKOLVEXTable::CopyRecordFrom(TKOLVEXDataSet& Source) {
  if (!FBatchAppend) db::DatabaseError("No batch append in progress", this);
  const uint8_t* from = Source.ActiveRecordData();
  if (from == nullptr) db::DatabaseError(db::SDataSetEmpty, &Source);
  std::memcpy(ActiveBuffer() + FBatchFieldsFrom, from + FBatchFieldsFrom, FRecordSize - FBatchFieldsFrom);
}

void TKOLVEXTable::FlushBatchRows() {
  const size_t size = FRecordSize;
  const int32_t count = static_cast<int32_t>(FBatchRows.size() / size);
  if (count == 0) return;
  TKOLVEXCursor& cursor = *FHandle;
  TKOLVEXDatabase* database = Database();
  // Runs go in only inside a transaction that holds the table; one the caller runs is
  // not ours to commit.
  const bool runs = database != nullptr && !cursor.IsRemote() && !database->InTransaction();
  if (runs) {
    database->StartTransaction(nullptr);
    cursor.SetAppendsUnplaced(true);
  }
  try {
    int32_t i = 0;
    while (i < count) {
      if (runs) i += cursor.AppendRecordRun(FBatchRows.data() + size * size_t(i), count - i);
      if (i == count) break;
      cursor.AppendRecord(FBatchRows.data() + size * size_t(i), false, true, false, false, false);
      ++i;
    }
    if (runs) {
      cursor.SetAppendsUnplaced(false);
      database->Commit(false);
    }
  } catch (...) {
    FBatchRows.clear();
    if (runs) {
      try {
        cursor.SetAppendsUnplaced(false);
      } catch (...) {
      }
      if (database->InTransaction()) database->Rollback();
    }
    throw;
  }
  FBatchRows.clear();
}

}  // namespace kolvex::comp
