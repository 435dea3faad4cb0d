// Writing a cursor's records: new record buffers with their defaults, appending,
// changing, abandoning and deleting records with triggers, table and record locks, the
// record hash that tells whether a record changed since it was read, validity checks,
// auto-increment values, record IDs, unique-key checks, key upkeep in every index,
// full-text words, BLOB chains, the flush, and the error hook with its retry.
//
// A write either happens whole or leaves no trace: while the table is written outside a
// transaction, a failure after the first change drops the table's unwritten blocks and
// reads its headers again before the write lock is released (an exclusive cursor first
// writes out what earlier writes left in the cache, so that the drop loses nothing of
// theirs); inside a transaction the failure marks the transaction failed, so that only
// its rollback can end it.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/core/storage/rounding.h"
#include "engine/core/storage/value_convert.h"
#include "engine/core/text/ansi_literals.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/cursor/filter/filter_cursor.h"
#include "engine/cursor/stored_values.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {

namespace {

// A key built from a record, on the stack: every write builds a few, and one from the heap
// each time showed in the cost of an append. Left unset: a key is built over its whole
// size before it is read, and clearing the largest possible key cost more than building
// one.
using TKeyBuffer = std::array<uint8_t, KeyBufferSize>;

enum : uint8_t {
  trBeforeInsert = 0,
  trAfterInsert = 1,
  trBeforeUpdate = 2,
  trAfterUpdate = 3,
  trBeforeDelete = 4,
  trAfterDelete = 5,
};
enum : uint8_t { etInsert = 0, etUpdate = 1, etDelete = 3 };
enum : uint8_t { erFail = 0, erAbort = 1, erRetry = 2 };
inline constexpr uint8_t PessimisticLocking = 0;
inline constexpr uint8_t OptimisticLocking = 1;

void ZeroRecord(TKOLVEXRecord& Record, uint16_t Size) {
  Record.SetSize(Size);
  std::memset(Record.Data(), 0, Size);
  Record.SetNumber(0);
}

int32_t StoredToday() { return int32_t(rtl::Date()) + rtl::DateDelta; }

int32_t StoredTimeNow() {
  const double now = rtl::Now();
  double fraction = now - double(int64_t(now));
  if (fraction < 0) fraction = -fraction;
  return std::clamp(int32_t(fraction * rtl::MSecsPerDay + 0.5), 0, rtl::MSecsPerDay - 1);
}

double StoredTimeStamp(int32_t Day, int32_t MilliSeconds) {
  return double(Day) * rtl::MSecsPerDay + MilliSeconds;
}

// An ANSI literal in its stored date, time or timestamp form.
bool LiteralValue(const std::string& Text, uint8_t DataType, uint8_t* Value) {
  std::vector<uint8_t> buffer(std::max<size_t>(Text.size() + 1, 16), 0);
  std::memcpy(buffer.data(), Text.data(), Text.size());
  if (!LiteralToDateTimeValue(buffer.data(), DataType)) return false;
  std::memcpy(Value, buffer.data(), DataType == dtTimeStamp ? 8 : 4);
  return true;
}

bool EqualText(const std::string& A, const char* B) { return CompareNames(A, B) == 0; }

template <typename T>
int Compare(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Restricts a record write's BLOB steps to the values of the record being written, so that
// a value the caller keeps open for another record is never written into this one.
class TWritingBlobs {
 public:
  TWritingBlobs(const std::vector<TKOLVEXBlobBuffer*>*& Slot, std::vector<TKOLVEXBlobBuffer*> Blobs)
      : FSlot(Slot), FBlobs(std::move(Blobs)) {
    FSlot = &FBlobs;
  }
  ~TWritingBlobs() { FSlot = nullptr; }
  TWritingBlobs(const TWritingBlobs&) = delete;
  TWritingBlobs& operator=(const TWritingBlobs&) = delete;
  void Add(const std::vector<TKOLVEXBlobBuffer*>& More) {
    for (TKOLVEXBlobBuffer* b : More)
      if (std::find(FBlobs.begin(), FBlobs.end(), b) == FBlobs.end()) FBlobs.push_back(b);
  }

 private:
  const std::vector<TKOLVEXBlobBuffer*>*& FSlot;
  std::vector<TKOLVEXBlobBuffer*> FBlobs;
};

}  // namespace

// --- buffers, IDs, hashes -------------------------------------------------------------------------

void TKOLVEXCursor::ClearRecord(uint8_t* RecordBuffer) { std::memset(RecordBuffer, 0, FRecordSize); }

void TKOLVEXCursor::InitRecord(uint8_t* RecordBuffer) {
  ClearRecord(RecordBuffer);
  if (IsRemote() || !FHasDefaultValues) return;
  const int32_t count = PhysicalFieldCount();
  std::vector<uint8_t> value;
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType == dtBlob || field.Default.empty() || field.ExpressionField) continue;
    value.assign(std::max<size_t>(field.DataSize, 16) + 1, 0);
    if (StoreDefaultValue(field, value.data()))
      PutPhysicalField(uint16_t(n), RecordBuffer, value.data());
  }
}

bool TKOLVEXCursor::StoreDefaultValue(const TKOLVEXFieldDefinition& Field, uint8_t* Value) {
  const std::string& text = Field.Default;
  try {
    switch (Field.DataType) {
      case dtString: {
        const std::string v = EqualText(text, "CURRENT_GUID") ? NewGUIDString() : text;
        std::memcpy(Value, v.data(), std::min<size_t>(v.size(), Field.DataSize));
        return true;
      }
      case dtDate:
        if (EqualText(text, "CURRENT_DATE")) {
          PutLE32(Value, uint32_t(StoredToday()));
          return true;
        }
        return LiteralValue(text, dtDate, Value);
      case dtBoolean:
        PutLE16(Value, AnsiStrToBoolean(text) ? 1 : 0);
        return true;
      case dtSmallInt:
      case dtWord:
        PutLE16(Value, uint16_t(AnsiStrToInt(text)));
        return true;
      case dtInteger:
        PutLE32(Value, uint32_t(AnsiStrToInt(text)));
        return true;
      case dtLargeInt:
        PutLE64(Value, uint64_t(std::stoll(text)));
        return true;
      case dtFloat:
        PutLEDouble(Value, AnsiStrToFloat(text));
        return true;
      case dtBCD:
        CurrencyToBCD(Field.DataDecimals, Value, AnsiStrToCurr(text).Value);
        return true;
      case dtTime:
        if (EqualText(text, "CURRENT_TIME")) {
          PutLE32(Value, uint32_t(StoredTimeNow()));
          return true;
        }
        return LiteralValue(text, dtTime, Value);
      case dtTimeStamp:
        if (EqualText(text, "CURRENT_TIMESTAMP")) {
          PutLEDouble(Value, StoredTimeStamp(StoredToday(), StoredTimeNow()));
          return true;
        }
        if (EqualText(text, "CURRENT_DATE")) {
          PutLEDouble(Value, StoredTimeStamp(StoredToday(), 0));
          return true;
        }
        if (EqualText(text, "CURRENT_TIME")) {
          PutLEDouble(Value, StoredTimeStamp(0, StoredTimeNow()));
          return true;
        }
        return LiteralValue(text, dtTimeStamp, Value);
      default:
        // Bytes and the like have no text form to take a default from.
        return false;
    }
  } catch (const std::exception&) {
    // A default that does not read (the definition checks keep such texts out) leaves
    // the field NULL rather than making every new record fail.
    return false;
  }
}

void TKOLVEXCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
  const int32_t count = PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType != dtInteger || field.SubType != sdtAutoInc) continue;
    const int32_t last = LastAutoIncID();
    if (!Increment) {
      if (!IsFieldBlank(RecordBuffer, field)) continue;
      uint8_t value[4];
      PutLE32(value, uint32_t(IncrementCounter(last)));
      PutPhysicalField(uint16_t(n), RecordBuffer, value);
      continue;
    }
    const int32_t mine = GetLEInt32(FieldValuePtr(RecordBuffer, field));
    const int32_t next = last == INT32_MAX ? mine : std::max(last, mine);
    if (next != last) SetLastAutoIncID(next);
    FDatabaseManager->SetLastAutoIncID(next);
  }
}

void TKOLVEXCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
  if (Increment) {
    // As with auto-increment values, a counter at its top has wrapped: the record's ID is
    // the new last one. Keeping the larger would hand out the same ID again and again.
    const int32_t id = GetRecordID(RecordBuffer);
    const int32_t last = FTableManager->GetLastRecordID();
    const int32_t next = last == INT32_MAX ? id : std::max(last, id);
    if (next != last) FTableManager->SetLastRecordID(next);
    return;
  }
  if (FSuppressRecordIDs) return;
  PutRecordID(RecordBuffer, IncrementCounter(FTableManager->GetLastRecordID()));
}

TMD5Digest TKOLVEXCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
  const int32_t size = PhysicalRecordSize();
  if (BlobFieldCount() == 0 && !FResultSet)
    return MD5Buffer(RecordBuffer + RecordHeaderSize, size_t(std::max(size - RecordHeaderSize, 0)));
  // BLOB references change with every write of the value and hidden fields are the
  // engine's own: both hash as zeros.
  ZeroRecord(*FHashRecord, FRecordSize);
  uint8_t* hash = FHashRecord->Data();
  const int32_t count = PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (field.DataType == dtBlob || field.Hidden || field.ExpressionField) continue;
    std::memcpy(hash + field.Offset, RecordBuffer + field.Offset, size_t(field.DataSize) + 1);
  }
  return MD5Buffer(hash + RecordHeaderSize, size_t(std::max(size - RecordHeaderSize, 0)));
}

namespace {
bool NoHashWorkedOut(const uint8_t* RecordBuffer) {
  static constexpr uint8_t kZeros[16] = {};
  return std::memcmp(RecordBuffer + RecordHashOffset, kZeros, sizeof kZeros) == 0;
}
}  // namespace

TMD5Digest TKOLVEXCursor::RecordHash(const uint8_t* RecordBuffer) {
  // Only a stored record's image (it has its slot number) lacks a hash it should have; a
  // remote cursor's records come with theirs, worked out by the server.
  return NoHashWorkedOut(RecordBuffer) && GetRecordNo(RecordBuffer) > 0 && !IsRemote()
             ? CalcRecordHash(RecordBuffer)
             : GetRecordHash(RecordBuffer);
}

bool TKOLVEXCursor::SameRecordHash(const uint8_t* RecordBuffer, const uint8_t* OtherBuffer) {
  if (std::memcmp(RecordBuffer + RecordHashOffset, OtherBuffer + RecordHashOffset, 16) == 0) return true;
  if (!NoHashWorkedOut(RecordBuffer) && !NoHashWorkedOut(OtherBuffer)) return false;
  return MD5DigestEqual(RecordHash(RecordBuffer), RecordHash(OtherBuffer));
}

void TKOLVEXCursor::FillRecordHashes(uint8_t* Records, size_t Stride, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    uint8_t* record = Records + Stride * size_t(i);
    if (GetRecordNo(record) > 0 && GetRecordStatus(record) == rsLive && NoHashWorkedOut(record))
      PutRecordHash(record, CalcRecordHash(record));
  }
}

void TKOLVEXCursor::CalcRecordHashes(uint8_t* Records, size_t Stride, int32_t Count) {
  if (BlobFieldCount() != 0 || FResultSet) {
    for (int32_t k = 0; k < Count; ++k) {
      uint8_t* record = Records + Stride * size_t(k);
      PutRecordHash(record, CalcRecordHash(record));
    }
    return;
  }
  // CalcRecordHash's hash of the bytes as they stand, worked out side by side.
  constexpr int32_t kBatch = 64;
  const size_t hashed = size_t(std::max(PhysicalRecordSize() - RecordHeaderSize, 0));
  std::array<const uint8_t*, kBatch> lanes;
  std::array<TMD5Digest, kBatch> digests;
  for (int32_t at = 0; at < Count; at += kBatch) {
    const int32_t n = std::min(kBatch, Count - at);
    for (int32_t i = 0; i < n; ++i) lanes[size_t(i)] = Records + Stride * size_t(at + i) + RecordHeaderSize;
    MD5Buffers(lanes.data(), size_t(n), hashed, digests.data());
    for (int32_t i = 0; i < n; ++i) PutRecordHash(Records + Stride * size_t(at + i), digests[size_t(i)]);
  }
}

// --- validity ---------------------------------------------------------------------------------------

int TKOLVEXCursor::CheckFieldLimit(const TKOLVEXFieldDefinition& Field, const uint8_t* Value,
                                   const std::string& Limit) {
  switch (Field.DataType) {
    case dtString:
      return CompareLocaleStrings(FLocaleID, reinterpret_cast<const char*>(Value), Limit.c_str(), 0, false);
    case dtDate: {
      uint8_t limit[4] = {};
      if (!LiteralValue(Limit, dtDate, limit)) return 0;
      return Compare(GetLEInt32(Value), GetLEInt32(limit));
    }
    case dtTime: {
      uint8_t limit[4] = {};
      if (!LiteralValue(Limit, dtTime, limit)) return 0;
      return Compare(GetLEInt32(Value) % rtl::MSecsPerDay, GetLEInt32(limit) % rtl::MSecsPerDay);
    }
    case dtTimeStamp: {
      uint8_t limit[8] = {};
      if (!LiteralValue(Limit, dtTimeStamp, limit)) return 0;
      return Compare(GetLEDouble(Value), GetLEDouble(limit));
    }
    case dtSmallInt:
      return Compare<int64_t>(GetLEInt16(Value), AnsiStrToInt(Limit));
    case dtWord:
      return Compare<int64_t>(GetLE16(Value), AnsiStrToInt(Limit));
    case dtInteger:
      return Compare<int64_t>(GetLEInt32(Value), AnsiStrToInt(Limit));
    case dtLargeInt:
      return Compare<int64_t>(GetLEInt64(Value), std::stoll(Limit));
    case dtFloat:
      return Compare(GetLEDouble(Value), AnsiStrToFloat(Limit));
    case dtBCD:
      return Compare(BCDToCurrency(Value), AnsiStrToCurr(Limit).Value);
    case dtBoolean: {
      // TRUE is ordered before FALSE.
      const int value = GetLE16(Value) != 0 ? 0 : 1;
      const int limit = AnsiStrToBoolean(Limit) ? 0 : 1;
      return Compare(value, limit);
    }
    default:
      return 0;
  }
}

void TKOLVEXCursor::CheckStoredValues(const uint8_t* RecordBuffer) {
  const int32_t count = PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (!StoredValueDecodes(field, RecordBuffer)) RaiseCursorError(KOLVEX_INVALIDVALUE, field.FieldName);
  }
}

void TKOLVEXCursor::CheckRecordValidity(const uint8_t* RecordBuffer) {
  const int32_t count = PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *GetPhysicalFieldDefinition(uint16_t(n));
    if (field.ExpressionField || field.IsSystemField()) continue;
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    const bool blank = IsFieldBlank(RecordBuffer, field);
    if (field.Required && blank) RaiseCursorError(KOLVEX_REQDERR, field.FieldName);
    if (blank && field.DataType != dtString) continue;
    const uint8_t* value = FieldValuePtr(RecordBuffer, field);
    try {
      if (!field.Minimum.empty() && CheckFieldLimit(field, value, field.Minimum) < 0)
        RaiseCursorError(KOLVEX_MINVALERR, field.FieldName);
      if (!field.Maximum.empty() && CheckFieldLimit(field, value, field.Maximum) > 0)
        RaiseCursorError(KOLVEX_MAXVALERR, field.FieldName);
    } catch (const rtl::EConvertError&) {
      // A limit text that does not read limits nothing; the definition checks refuse such
      // texts when a table is made.
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
  }
}

// --- the table side of a write ------------------------------------------------------------------------

void TKOLVEXCursor::BeginWrite(TWriteState& State) {
  State = TWriteState{};
  State.InTransaction = GetInTransaction();
  if (State.InTransaction) {
    CheckForChanges();
  } else {
    WriteLockTable();
    State.WriteLocked = true;
    // An exclusive cursor leaves the blocks of its writes in the cache; they go out now, so
    // that undoing a failure of this write drops nothing that an earlier write made.
    if (FExclusive && !FDeferWriteFlush) {
      try {
        FTableManager->FlushBuffers(false, false, false, false, false);
      } catch (...) {
        EndWrite(State);
        throw;
      }
    }
  }
}

void TKOLVEXCursor::NoteFirstChange(TWriteState& State) {
  if (State.Changing) return;
  State.Changing = true;
  State.Blobs.clear();
  // A table without BLOB fields has no values open to remember (the walk over the open
  // handles would run for every record a statement writes).
  if (BlobFieldCount() == 0) return;
  for (TKOLVEXBlobBuffer* blob : FBlobs.OpenBlobs())
    State.Blobs.push_back({blob, blob->FBlockNumber, blob->FSignature, blob->FIsDirty});
}

void TKOLVEXCursor::UndoFailedWrite(TWriteState& State) noexcept {
  if (!State.Changing) return;
  State.Changing = false;
  // What the open BLOBs learnt from the failed write belongs to blocks that are gone.
  for (const TWriteState::TBlobState& saved : State.Blobs) {
    if (FBlobs.FindOpenBlob(saved.Blob->FHandle) != saved.Blob) continue;
    saved.Blob->FBlockNumber = saved.BlockNumber;
    saved.Blob->FSignature = saved.Signature;
    saved.Blob->FIsDirty = saved.IsDirty;
  }
  try {
    if (State.InTransaction) {
      FDatabaseManager->MarkTransactionFailed(ProperTableName());
      return;
    }
    FTableManager->NoteReload();
    FTableManager->DataFile().DiscardChanges();
    FTableManager->IndexFile().DiscardChanges();
    FTableManager->IndexFile().ReadIndexDefinitions();
    if (FTableManager->HasBlobFields()) FTableManager->BlobFile().DiscardChanges();
    SynchLastUpdateStamps();
    RefreshRangeAndFilters();
  } catch (...) {
    // The table stays locked for writing until here; what could not be dropped is found
    // by the next open's header checks.
  }
}

void TKOLVEXCursor::EndWrite(TWriteState& State) noexcept {
  try {
    if (State.WriteLocked) WriteUnlockTable();
  } catch (...) {
    // The lock goes with the table's lock file entry when the table is closed.
  }
  State.WriteLocked = false;
  try {
    // A read lock a cache miss took on the way (finding the position again) ends with the
    // write, as it ends with every read.
    ReadUnlockTable();
  } catch (...) {
  }
}

void TKOLVEXCursor::RestorePosition(uint8_t SavedIndexPos, bool RefreshFilter, bool Deleted,
                                    const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer) noexcept {
  try {
    if (IndexPos() != SavedIndexPos) SwitchIndexPos(SavedIndexPos);
    const int32_t number = GetRecordNo(FCurrentRecord->Data());
    if (RefreshFilter && Deleted)
      RefreshRangeAndFilterDelete(number, RecordBuffer);
    else if (RefreshFilter)
      RefreshRangeAndFilterUpdate(number, RecordBuffer, OldRecordBuffer);
    else
      FBTree->RefreshRange();
    RepositionCurrentRecord();
  } catch (...) {
    // The position is found again at the next read, which compares the update stamps.
  }
}

void TKOLVEXCursor::HookManagers(TKOLVEXSessionManager*& Session, TKOLVEXDatabaseManager*& Database) const {
  Session = nullptr;
  Database = nullptr;
  // The hooks are told the engine's own database and session when the cursor has them.
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(FDatabaseManager)) {
    Database = &link->Database();
    Session = Database->FSessionManager;
  }
}

bool TKOLVEXCursor::RetryAfterError(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                    const std::exception& E) {
  uint8_t response = erFail;
  if (!FSuppressTriggers) {
    TKOLVEXSessionManager* session = nullptr;
    TKOLVEXDatabaseManager* database = nullptr;
    HookManagers(session, database);
    GetEngineManager()->Error(ErrorType, session, database, this, RecordNumber, RecordBuffer, E, response);
  }
  if (response == erRetry) return true;
  if (response == erAbort) throw rtl::EAbort();
  return false;
}

void TKOLVEXCursor::FireTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                uint8_t* OldRecordBuffer) {
  // Every write fires two: finding the managers for a hook nobody set costs more than the rest.
  if (FSuppressTriggers || !GetEngineManager()->HasTriggerHook()) return;
  TKOLVEXSessionManager* session = nullptr;
  TKOLVEXDatabaseManager* database = nullptr;
  HookManagers(session, database);
  GetEngineManager()->Trigger(TriggerType, session, database, this, RecordNumber, RecordBuffer,
                              OldRecordBuffer);
}

void TKOLVEXCursor::CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord) {
  TKeyBuffer key;
  CheckUniqueKeys(NewRecord, OldRecord, key.data());
}

uint8_t TKOLVEXCursor::CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord, uint8_t* Key) {
  TKeyBuffer old;
  uint8_t checked = NoIndexPosition;
  const uint8_t count = FTableManager->IndexCount();
  for (uint8_t pos = 0; pos <= count; ++pos) {
    if (!FBTree->IsIndexUnique(pos)) continue;
    SwitchIndexPos(pos);
    checked = NoIndexPosition;
    GetKeyValues(NewRecord, Key);
    if (OldRecord != nullptr) {
      GetKeyValues(OldRecord, old.data());
      if (FBTree->CompareKeys(Key, old.data(), FBTree->FKeySize) == 0) continue;
    }
    // A new record's key goes in next: the check's descent serves the insert as well.
    if (OldRecord == nullptr ? FBTree->KeyExistsForInsert(Key) : KeyExists(Key))
      FBTree->RaiseKeyViolation();
    checked = pos;
  }
  return checked;
}

void TKOLVEXCursor::EndEdit() {
  ZeroRecord(*FLastRecord, FRecordSize);
}

// --- the edit start -------------------------------------------------------------------------------------

void TKOLVEXCursor::StartEdit(const uint8_t* RecordBuffer) {
  FLastRecord->SetSize(FRecordSize);
  std::memcpy(FLastRecord->Data(), FCurrentRecord->Data(), FRecordSize);
  FLastRecord->SetNumber(GetRecordNo(FCurrentRecord->Data()));
  auto changed = [&] {
    return FExclusive ? false
                      : (GetRecordStatus(FCurrentRecord->Data()) == rsDeleted ||
                         !SameRecordHash(RecordBuffer, FCurrentRecord->Data()));
  };
  if (FDatabaseManager->LockProtocol() == PessimisticLocking) {
    const int32_t number = GetRecordNo(FCurrentRecord->Data());
    LockRecord(number);
    if (changed()) {
      UnlockRecord(number);
      EndEdit();
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    }
    return;
  }
  if (changed()) {
    EndEdit();
    RaiseCursorError(KOLVEX_KEYORRECDELETED);
  }
}

// --- append -------------------------------------------------------------------------------------------------

void TKOLVEXCursor::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                                 bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo) {
  CheckNotReadOnly();
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_APPENDRECORD,
        [&] {
          FRemote.PackPosition();
          FRemote.PackValue(RecordBuffer, FRecordSize);
          FRemote.PackBool(RefreshFilter);
          FBlobs.WriteDirtyBlobs();
        },
        [&] {
          if (BlobFieldCount() > 0) FBlobs.FreeAllBlobs(true, true);
          UnpackCursorInfo();
        });
    return;
  }
  for (;;) {
    try {
      AppendRecordOnce(RecordBuffer, RefreshFilter, SetRecordHash, SkipKeyChecks, SkipAutoInc,
                       CopyRecordNo);
      return;
    } catch (const std::exception& e) {
      if (RetryAfterError(etInsert, -1, RecordBuffer, e)) continue;
      throw;
    }
  }
}

void TKOLVEXCursor::AppendRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                                     bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo) {
  EndEdit();
  FOwnAppend.Valid = false;
  FireTrigger(trBeforeInsert, -1, RecordBuffer, FLastRecord->Data());
  TWriteState write;
  BeginWrite(write);
  int32_t lockedRecord = 0;
  // Appends left unplaced stay on the index of their last key; the index the writer uses
  // is the one noted by the first of them.
  const uint8_t indexPos = FAppendsUnplaced && FUnplacedAppend ? FUnplacedIndexPos : IndexPos();
  TKOLVEXRecord* slot = nullptr;
  // What the index file's cache held once every key of the record was in.
  uint64_t keysGeneration = 0;
  try {
    const int32_t number = NextFreeRecordNumber();
    FLastRecord->SetNumber(number);
    PutRecordNo(FLastRecord->Data(), number);
    LockRecord(number);
    lockedRecord = number;

    ZeroRecord(*FScratchRecord, FRecordSize);
    FScratchRecord->SetNumber(number);
    uint8_t* scratch = FScratchRecord->Data();
    std::memcpy(scratch, RecordBuffer, FRecordSize);
    if (!CopyRecordNo) PutRecordNo(scratch, 0);
    if (!SkipAutoInc && FHasAutoIncFields) SetAutoIncFields(scratch, false);
    CheckStoredValues(scratch);
    if (FHasValidityChecks) CheckRecordValidity(scratch);
    SetRecordID(scratch, false);
    if (SetRecordHash) PutRecordHash(scratch, CalcRecordHash(scratch));
    // The key of the last unique index checked (the one the check left active) goes into
    // that index as it was built for the check.
    TKeyBuffer key;
    const uint8_t checkedPos = SkipKeyChecks ? NoIndexPosition : CheckUniqueKeys(scratch, nullptr, key.data());

    NoteFirstChange(write);
    AllocateRecord(slot);
    if (slot->Number() != number) {
      // Another writer moved the free chain between the lock and now; the slot taken is
      // the one to lock.
      UnlockRecord(lockedRecord);
      lockedRecord = 0;
      LockRecord(slot->Number());
      lockedRecord = slot->Number();
    }
    const int32_t slotNumber = slot->Number();
    // A reused slot hands its BLOB chains on to the new record (a table without BLOB
    // fields has none to hand on, nor values opened for the record).
    const bool blobs = BlobFieldCount() > 0;
    if (blobs) FBlobs.CopyBlobBlocks(slot->Data(), scratch, false);
    const int32_t physical = PhysicalRecordSize();
    std::memset(slot->Data(), 0, size_t(slot->Size()));
    std::memcpy(slot->Data(), scratch, size_t(std::min<int32_t>(physical, FRecordSize)));
    uint8_t* data = slot->Data();
    SetRecordStatus(data, FCachedUpdates ? rsCachedUpdate : rsLive);
    if (!CopyRecordNo) PutRecordNo(data, slotNumber);
    slot->MarkDirty();
    FTableManager->IncRecordCount();
    if (FHasAutoIncFields) SetAutoIncFields(data, true);
    SetRecordID(data, true);

    const uint8_t count = FTableManager->IndexCount();
    FBTree->ForgetInsertedKey();
    // The checked index first, while it is still the active one and its key is at hand.
    auto add = [&](uint8_t Pos, bool Built) {
      SwitchIndexPos(Pos);
      if (!Built) GetKeyValues(data, key.data());
      FBTree->FNoteInsertedKey = Pos == indexPos;
      AddKey(key.data(), slotNumber);
    };
    if (checkedPos != NoIndexPosition) add(checkedPos, true);
    for (uint8_t pos = 0; pos <= count; ++pos)
      if (pos != checkedPos) add(pos, false);
    FBTree->FNoteInsertedKey = false;
    // The values of this record are those opened in the caller's buffer. One opened from
    // another record's chain becomes a value of its own: writing into that chain, or
    // sharing it, would change the other record.
    TWritingBlobs own(FBlobs.FWritingBlobs,
                      blobs ? FBlobs.RecordBlobs(RecordBuffer, false) : std::vector<TKOLVEXBlobBuffer*>{});
    for (TKOLVEXBlobBuffer* blob : FBlobs.OpenBlobs()) {
      if (blob->FOpenMode == bomCopy || blob->FBlockNumber == 0) continue;
      blob->FBlockNumber = 0;
      blob->FIsDirty = true;
    }
    // A table without a text index (the last position) has no words to add; finding that
    // out through the text index's field list would make a list for every record.
    if (FTableManager->GetIndexDefinition(IndexPositionCount - 1).KeyFields[0] != 0) FFullText.AddTextWords(data);
    keysGeneration = FTableManager->IndexFile().ContentGeneration();

    bool blobWritten = false;
    if (BlobFieldCount() > 0) {
      FBlobs.UpdateBlobBlocks(data, true, false);
      FBlobs.UpdateBlobSignatures(data, false);
      blobWritten = FBlobs.WriteDirtyBlobs();
      FBlobs.UpdateBlobBlocks(data, false, false);
      FBlobs.FreeAllBlobs(false, false);
      slot->MarkDirty();
    }

    FCurrentRecord->SetSize(FRecordSize);
    std::memcpy(FCurrentRecord->Data(), data, FRecordSize);
    FCurrentRecord->SetNumber(slotNumber);
    PutRecordNo(FCurrentRecord->Data(), slotNumber);
    CalculateFields(FCurrentRecord->Data());
    FBTree->FCurRecordNumber = slotNumber;
    PutRecordNo(RecordBuffer, slotNumber);
    PutRecord(slot);
    slot = nullptr;

    FlushBuffers(false, false, true, true, blobWritten);
    write.Changing = false;  // written: nothing to undo from here on

    FireTrigger(trAfterInsert, slotNumber, FCurrentRecord->Data(), FLastRecord->Data());
  } catch (...) {
    UndoFailedAppend(write, slot, indexPos, RefreshFilter, lockedRecord);
    throw;
  }
  // The insert into the active index noted where the new key went. A cursor standing on
  // a record or after the last one (where an append through a table component stands),
  // with no range and no filters, would find the new record there by searching its key
  // (it is visible and nothing moves it), so the search is spared; in every other case,
  // or when the place no longer holds, the search runs.
  auto placeOnNewRecord = [&]() noexcept {
    bool placed = false, wasEOF = false;
    try {
      if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
      if (IsPhysicalNavigation() || FFilterSet.FFiltersInEffect || FBTree->FRangeInEffect || FBTree->FBOF)
        return false;
      wasEOF = FBTree->FEOF;
      FBTree->RefreshRange();
      const int32_t number = GetRecordNo(FCurrentRecord->Data());
      const int32_t id = GetRecordID(FCurrentRecord->Data());
      if (!FBTree->PositionAtInsertedKey(number, keysGeneration)) return false;
      placed = true;
      // After the end the search leaves the cursor where it stood: past the new record
      // when that is the last, on it otherwise (the steps the search takes there).
      if (wasEOF) {
        SkipRecords(1);
        if (!FBTree->FEOF) SkipRecords(-1);
      }
      // Without computed fields the current record holds exactly the bytes just written to
      // that slot under the table write lock, and a live record passes when no filter is
      // in effect: reading it back and checking it would find the same record there.
      FRepositionedAhead = false;
      if (!FHasExpressionFields) return true;
      TakeRecordAtPlace(number, id);
      return true;
    } catch (...) {
      // The search then starts from where the cursor stood before.
      if (placed) {
        FBTree->FBOF = false;
        FBTree->FEOF = wasEOF;
      }
      return false;
    }
  };
  bool placed = false;
  if (FAppendsUnplaced && !FBTree->FRangeInEffect) {
    // Placed once, on the last of the records, when the writer is done (the filters then
    // built again over every record); the index the writer uses stays the active one.
    FUnplacedAppend = true;
    FUnplacedFilters = FUnplacedFilters || FFilterSet.FFiltersInEffect;
    // The active index stays that of the last key until the writer is done: each record
    // would otherwise switch the key description there and back.
    FUnplacedIndexPos = indexPos;
  } else if (!(placed = placeOnNewRecord())) {
    RestorePosition(indexPos, RefreshFilter, false, FCurrentRecord->Data(), FCurrentRecord->Data());
  }
  FBTree->ForgetInsertedKey();
  if (lockedRecord != 0) UnlockRecordQuietly(lockedRecord);
  EndWrite(write);
  EndEdit();
  // Past the new record, the last key: the moves at the end need not read it again. A
  // record with BLOB fields is left to the reads (its values were handed on, opened and
  // written by this write).
  if (placed && BlobFieldCount() == 0) NoteOwnAppendAtEnd();
}

void TKOLVEXCursor::UndoFailedAppend(TWriteState& Write, TKOLVEXRecord* Slot, uint8_t IndexPos, bool RefreshFilter,
                                     int32_t LockedRecord) {
  FBTree->ForgetInsertedKey();
  FBTree->ForgetInsertPath();
  if (Slot != nullptr) PutRecord(Slot);
  UndoFailedWrite(Write);
  RestorePosition(IndexPos, RefreshFilter, false, FCurrentRecord->Data(), FCurrentRecord->Data());
  if (LockedRecord != 0) UnlockRecordQuietly(LockedRecord);
  EndWrite(Write);
  EndEdit();
}

bool TKOLVEXCursor::AppendRunsPossible() const {
  // The table itself must be in the transaction (not only the database): the transaction
  // then keeps it to this writer.
  if (IsRemote() || FMarkedReadOnly || FCachedUpdates || !GetInTransaction() || !FTableManager->InTransaction() ||
      !FAppendsUnplaced || FBTree->FRangeInEffect)
    return false;
  if (FHasAutoIncFields || FHasExpressionFields || BlobFieldCount() > 0) return false;
  if (!FSuppressTriggers && GetEngineManager()->HasTriggerHook()) return false;
  if (FTableManager->GetIndexDefinition(IndexPositionCount - 1).KeyFields[0] != 0) return false;
  // Slots past the end of the file only: no one can hold a lock on a slot that never held
  // a record while the transaction keeps the table to this writer, so a run takes none.
  return FTableManager->GetNextFreeRecordNumber() == FTableManager->PhysicalRecordsUsed() + 1;
}

int32_t TKOLVEXCursor::AppendRecordRun(uint8_t* Records, int32_t Count) {
  CheckNotReadOnly();
  if (Count <= 0 || !AppendRunsPossible()) return 0;
  EndEdit();
  TWriteState write;
  BeginWrite(write);
  const uint8_t indexPos = FUnplacedAppend ? FUnplacedIndexPos : IndexPos();
  TKOLVEXRecord* slot = nullptr;
  try {
    const size_t size = size_t(FRecordSize);
    const uint8_t count = FTableManager->IndexCount();
    // The records as they will be stored, worked out before anything is written. The run
    // ends before the first record a single append would refuse or might refuse: one that
    // fails a validity check, or whose key of a unique index is not above the key before it
    // (the first: above the index's last key), which is then the only check that key needs.
    // Every record is copied in whole, so the area is not cleared first.
    std::vector<uint8_t, TUninitializedAllocator<uint8_t>> prepared(size * size_t(Count));
    int32_t taken = 0;
    int32_t lastID = FTableManager->GetLastRecordID();
    for (; taken < Count; ++taken) {
      uint8_t* data = prepared.data() + size * size_t(taken);
      std::memcpy(data, Records + size * size_t(taken), size);
      PutRecordNo(data, 0);
      // A row the checks refuse ends the run there; its single append raises the error.
      try {
        CheckStoredValues(data);
        if (FHasValidityChecks) CheckRecordValidity(data);
      } catch (...) {
        break;
      }
      if (!FSuppressRecordIDs) PutRecordID(data, IncrementCounter(lastID));
      const int32_t id = GetRecordID(data);
      lastID = lastID == INT32_MAX ? id : std::max(lastID, id);
      SetRecordStatus(data, rsLive);
    }
    // The hash leaves the record's header out, which is complete now but for the hash.
    CalcRecordHashes(prepared.data(), size, taken);
    // Keys of every index, index by index; a unique index may shorten the run.
    std::array<std::vector<uint8_t>, IndexPositionCount> keys;
    for (uint8_t pos = 0; pos <= count && taken > 0; ++pos) {
      SwitchIndexPos(pos);
      const size_t keySize = FBTree->FKeySize;
      std::vector<uint8_t>& list = keys[pos];
      list.resize(keySize * size_t(taken));
      const bool unique = FBTree->IsIndexUnique(pos);
      for (int32_t k = 0; k < taken; ++k) {
        uint8_t* key = list.data() + keySize * size_t(k);
        GetKeyValues(prepared.data() + size * size_t(k), key);
        if (!unique) continue;
        if (k == 0 ? !FBTree->KeyAboveLast(key) : FBTree->CompareKeys(key - keySize, key, FBTree->FKeySize) >= 0) {
          taken = k;
          break;
        }
      }
    }
    if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
    if (taken == 0) {
      EndWrite(write);
      return 0;
    }

    std::vector<int32_t> numbers(static_cast<size_t>(taken));
    NoteFirstChange(write);
    const int32_t physical = PhysicalRecordSize();
    TKOLVEXDataFile& file = FTableManager->DataFile();
    const bool whole = file.CanAppendBlocksWhole();
    if (whole) {
      // The slots AllocateRecord would hand out one by one (the free chain is empty: the
      // next ones past the end), kept as one area until the commit writes them.
      const int32_t first = file.BlocksInUse() + 1;
      for (int32_t k = 0; k < taken; ++k) {
        uint8_t* data = prepared.data() + size * size_t(k);
        PutRecordNo(data, first + k);
        SetRecordID(data, true);
        numbers[size_t(k)] = first + k;
        PutRecordNo(Records + size * size_t(k), first + k);
      }
      // A chain that pointed at the end of the file is empty once a slot is taken there.
      FTableManager->SetNextFreeRecordNumber(0);
      file.AppendBlocksWhole(prepared.data(), size, size_t(std::min(physical, int32_t(FRecordSize))), taken);
      FTableManager->SetRecordCount(FTableManager->RecordCount() + taken);
    }
    for (int32_t k = 0; k < taken && !whole; ++k) {
      uint8_t* data = prepared.data() + size * size_t(k);
      AllocateRecord(slot);
      const int32_t number = slot->Number();
      PutRecordNo(data, number);
      // Only what the record does not cover is cleared.
      const int32_t copied = std::min({physical, int32_t(FRecordSize), slot->Size()});
      std::memcpy(slot->Data(), data, size_t(copied));
      if (slot->Size() > copied) std::memset(slot->Data() + copied, 0, size_t(slot->Size() - copied));
      slot->MarkDirty();
      FTableManager->IncRecordCount();
      SetRecordID(slot->Data(), true);
      PutRecord(slot);
      slot = nullptr;
      numbers[size_t(k)] = number;
      PutRecordNo(Records + size * size_t(k), number);
    }
    FBTree->ForgetInsertedKey();
    for (uint8_t pos = 0; pos <= count; ++pos) {
      SwitchIndexPos(pos);
      const std::vector<uint8_t>& list = keys[pos];
      const size_t keySize = FBTree->FKeySize;
      // Keys of an index that do not ascend past its end (a non-unique index in another
      // order than the records) go in one by one.
      if (FBTree->AppendKeys(list.data(), numbers.data(), taken)) continue;
      for (int32_t k = 0; k < taken; ++k) AddKey(list.data() + keySize * size_t(k), numbers[size_t(k)]);
    }
    const uint8_t* last = prepared.data() + size * size_t(taken - 1);
    FCurrentRecord->SetSize(FRecordSize);
    std::memcpy(FCurrentRecord->Data(), last, size);
    FCurrentRecord->SetNumber(numbers.back());
    FBTree->FCurRecordNumber = numbers.back();
    FlushBuffers(false, false, true, true, false);
    write.Changing = false;
    // Placed once, when the writer is done, as single unplaced appends are.
    FUnplacedAppend = true;
    FUnplacedFilters = FUnplacedFilters || FFilterSet.FFiltersInEffect;
    FUnplacedIndexPos = indexPos;
    if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
    EndWrite(write);
    EndEdit();
    return taken;
  } catch (...) {
    UndoFailedAppend(write, slot, indexPos, true, 0);
    throw;
  }
}

void TKOLVEXCursor::SetAppendsUnplaced(bool Value) {
  FAppendsUnplaced = Value;
  if (Value || !FUnplacedAppend) return;
  FUnplacedAppend = false;
  // The writer is done and may have ended its transaction: the placing reads as any read
  // does, and gives back the read lock it takes, which would otherwise stay on the table as
  // long as the table stays open here and lock out every writer.
  TCursorReadScope<TKOLVEXCursor> read(*this);
  if (FUnplacedFilters) {
    FUnplacedFilters = false;
    if (IndexPos() != FUnplacedIndexPos) SwitchIndexPos(FUnplacedIndexPos);
    RefreshRangeAndFilters();
  }
  RestorePosition(FUnplacedIndexPos, false, false, FCurrentRecord->Data(), FCurrentRecord->Data());
}

void TKOLVEXCursor::UnlockRecordQuietly(int32_t RecordNumber) noexcept {
  try {
    UnlockRecord(RecordNumber);
  } catch (...) {
    // The lock is released with the table at the latest.
  }
}

// --- modify -------------------------------------------------------------------------------------------------

void TKOLVEXCursor::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter,
                                 bool SkipKeyChecks) {
  CheckNotReadOnly();
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_MODIFYRECORD,
        [&] {
          FRemote.PackPosition();
          FRemote.PackValue(RecordBuffer, FRecordSize);
          FRemote.PackBool(UnlockIt);
          FRemote.PackBool(RefreshFilter);
          FBlobs.WriteDirtyBlobs();
        },
        [&] {
          if (UnlockIt && FDatabaseManager->LockProtocol() == PessimisticLocking)
            UnlockRecord(FBTree->FCurRecordNumber, true);
          UnpackCursorInfo();
        });
    return;
  }
  for (;;) {
    try {
      ModifyRecordOnce(RecordBuffer, UnlockIt, RefreshFilter, SkipKeyChecks);
      return;
    } catch (const std::exception& e) {
      if (RetryAfterError(etUpdate, FLastRecord->Number(), RecordBuffer, e)) continue;
      throw;
    }
  }
}

void TKOLVEXCursor::ModifyRecordOnce(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter,
                                     bool SkipKeyChecks) {
  const int32_t number = GetRecordNo(FCurrentRecord->Data());
  FireTrigger(trBeforeUpdate, number, RecordBuffer, FLastRecord->Data());
  const bool optimistic = FDatabaseManager->LockProtocol() == OptimisticLocking;
  TWriteState write;
  int32_t lockedRecord = 0;
  const uint8_t indexPos = IndexPos();
  TKOLVEXRecord* slot = nullptr;
  auto release = [&] {
    if (!FSuppressTriggers && BlobFieldCount() > 0)
      FBlobs.ReleaseRecordBlobs(FLastRecord->Data(), false);
  };
  bool positioned = false;
  // Whether the record's key in the active index moved, and what the index file's cache
  // held once every key was written (see keepPosition below).
  bool activeKeyMoved = false;
  uint64_t indexGeneration = 0;
  try {
    BeginWrite(write);
    NoteRunBeforeWrite(write, number);
    if (number <= 0 || GetRecordNo(FCurrentRecord->Data()) != number)
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    if (optimistic && !FExclusive) {
      if (GetRecordStatus(FCurrentRecord->Data()) == rsDeleted ||
          !SameRecordHash(FLastRecord->Data(), FCurrentRecord->Data()))
        RaiseCursorError(KOLVEX_KEYORRECDELETED);
      LockRecord(number);
      lockedRecord = number;
    }
    positioned = true;

    ZeroRecord(*FScratchRecord, FRecordSize);
    FScratchRecord->SetNumber(number);
    uint8_t* scratch = FScratchRecord->Data();
    std::memcpy(scratch, RecordBuffer, FRecordSize);
    PutRecordNo(scratch, number);
    CheckStoredValues(scratch);
    if (FHasValidityChecks) CheckRecordValidity(scratch);
    if (!FSuppressRecordIDs) PutRecordID(scratch, GetRecordID(FCurrentRecord->Data()));
    if (!FCachedUpdates) PutRecordHash(scratch, CalcRecordHash(scratch));
    if (!SkipKeyChecks) CheckUniqueKeys(scratch, FCurrentRecord->Data());

    NoteFirstChange(write);
    CacheRecordFromRun(number);
    if (!GetRecord(number, false, false, slot, 0) && !GetRecord(number, false, false, slot, 0))
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    if (slot->Status() == rsDeleted) RaiseCursorError(KOLVEX_KEYORRECDELETED);
    const int32_t physical = PhysicalRecordSize();
    std::memcpy(slot->Data(), scratch, size_t(std::min<int32_t>(physical, FRecordSize)));
    uint8_t* data = slot->Data();
    SetRecordStatus(data, FCachedUpdates ? rsCachedUpdate : rsLive);
    PutRecordNo(data, number);
    slot->MarkDirty();
    SetRecordID(data, true);

    bool keysChanged = false;
    const uint8_t count = FTableManager->IndexCount();
    TKeyBuffer newKey, oldKey;
    FBTree->ForgetInsertedKey();
    for (uint8_t pos = 0; pos <= count; ++pos) {
      SwitchIndexPos(pos);
      GetKeyValues(data, newKey.data());
      GetKeyValues(FCurrentRecord->Data(), oldKey.data());
      if (FBTree->CompareKeys(newKey.data(), oldKey.data(), FBTree->FKeySize) == 0 &&
          std::memcmp(newKey.data(), oldKey.data(), FBTree->FKeySize) == 0)
        continue;
      FBTree->FNoteInsertedKey = pos == indexPos;
      ReplaceKey(oldKey.data(), newKey.data(), number);
      FBTree->FNoteInsertedKey = false;
      if (pos == indexPos) activeKeyMoved = true;
      keysChanged = true;
    }
    TWritingBlobs own(FBlobs.FWritingBlobs, FBlobs.RecordBlobs(RecordBuffer, false));
    if (FFullText.UpdateTextWords(data, FCurrentRecord->Data())) keysChanged = true;
    indexGeneration = FTableManager->IndexFile().ContentGeneration();

    bool blobWritten = false;
    if (BlobFieldCount() > 0) {
      FBlobs.UpdateBlobSignatures(data, false);
      blobWritten = FBlobs.WriteDirtyBlobs();
      FBlobs.UpdateBlobBlocks(data, false, false);
      FBlobs.FreeAllBlobs(false, false);
      slot->MarkDirty();
    }

    FCurrentRecord->SetSize(FRecordSize);
    std::memcpy(FCurrentRecord->Data(), data, FRecordSize);
    CalculateFields(FCurrentRecord->Data());
    std::memcpy(scratch, FCurrentRecord->Data(), FRecordSize);
    PutRecord(slot);
    slot = nullptr;

    FlushBuffers(false, false, true, keysChanged, blobWritten);
    write.Changing = false;
    TakeOwnWriteIntoRun(write, number);

    FireTrigger(trAfterUpdate, number, scratch, FLastRecord->Data());
    if (UnlockIt && !optimistic && FTableManager->RecordIsLocked(number)) UnlockRecord(number);
  } catch (...) {
    FBTree->ForgetInsertedKey();
    if (slot != nullptr) PutRecord(slot);
    UndoFailedWrite(write);
    if (positioned)
      RestorePosition(indexPos, RefreshFilter, false, FCurrentRecord->Data(), FLastRecord->Data());
    if (lockedRecord != 0) UnlockRecordQuietly(lockedRecord);
    EndWrite(write);
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  // Finding the changed record again by its key costs a descent of the active index,
  // whose pages a large transaction has mostly pushed out of the cache by then. A cursor
  // standing on the record, with no range and no filters, needs none:
  // - when the record's key in the active index moved, the insert of the new key noted
  //   where it went, and the search would find it there;
  // - when the key stayed, the active index was not written at all: the place the cursor
  //   held before the write still holds, as change detection kept it current up to the
  //   write (so not for a cursor that skips change detection, or an exclusive one, which
  //   does not notice the other cursors of its process).
  // Either holds only while nothing wrote the active index since the keys were (a trigger
  // could have); in every other case the search runs.
  auto keepPosition = [&]() noexcept {
    try {
      if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
      if (IsPhysicalNavigation() || FFilterSet.FFiltersInEffect || FBTree->FRangeInEffect || FBTree->FBOF ||
          FBTree->FEOF)
        return false;
      if (activeKeyMoved) {
        FBTree->RefreshRange();
        if (!FBTree->PositionAtInsertedKey(number, indexGeneration)) return false;
      } else {
        if (FExclusive || FNoCursorChangeDetection || !FBTree->HasIndex() ||
            FTableManager->IndexFile().ContentGeneration() != indexGeneration)
          return false;
        const TKOLVEXPage* page = FBTree->FCurrentPage.get();
        const int32_t at = FBTree->FCurKeyCounter;
        if (page == nullptr || FBTree->FPositionIndexPos != indexPos || FBTree->FSequenceNumber <= 0 ||
            at < 1 || at > page->NumberOfKeys() || page->GetRecordNumber(at) != number)
          return false;
        TKeyBuffer key;
        GetKeyValues(FCurrentRecord->Data(), key.data());
        if (std::memcmp(page->GetKey(at), key.data(), FBTree->FKeySize) != 0) return false;
        FBTree->RefreshRange();
      }
      const int32_t id = GetRecordID(FCurrentRecord->Data());
      RefreshCurrentRecord(0);
      VerifyCurrentRecord(0);
      FRepositionedAhead = !FBTree->FBOF && !FBTree->FEOF &&
                           (GetRecordNo(FCurrentRecord->Data()) != number ||
                            GetRecordID(FCurrentRecord->Data()) != id);
      return true;
    } catch (...) {
      return false;
    }
  };
  if (!keepPosition())
    RestorePosition(indexPos, RefreshFilter, false, FCurrentRecord->Data(), FLastRecord->Data());
  FBTree->ForgetInsertedKey();
  if (lockedRecord != 0) UnlockRecordQuietly(lockedRecord);
  EndWrite(write);
  release();
  EndEdit();
}

// --- cancel ------------------------------------------------------------------------------------------------

void TKOLVEXCursor::CancelRecord() {
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_CANCELRECORD, nullptr, nullptr);
    if (FDatabaseManager->LockProtocol() == PessimisticLocking && RecordIsLocked())
      UnlockRecord(FBTree->FCurRecordNumber, true);
    return;
  }
  const int32_t number = FLastRecord->Number() != 0 ? FLastRecord->Number()
                                                     : GetRecordNo(FCurrentRecord->Data());
  // Only an edit that locked its record has a lock to give back.
  if (FDatabaseManager->LockProtocol() == PessimisticLocking && number > 0 &&
      FTableManager->RecordIsLocked(number))
    UnlockRecord(number);
  EndEdit();
}

// --- delete -------------------------------------------------------------------------------------------------

void TKOLVEXCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  CheckNotReadOnly();
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_DELETERECORD,
        [&] {
          FRemote.PackPosition();
          FRemote.PackValue(RecordBuffer, FRecordSize);
          FRemote.PackBool(RefreshFilter);
        },
        [&] { UnpackCursorInfo(); });
    return;
  }
  for (;;) {
    try {
      DeleteRecordOnce(RecordBuffer, RefreshFilter);
      return;
    } catch (const std::exception& e) {
      if (RetryAfterError(etDelete, FLastRecord->Number(), RecordBuffer, e)) continue;
      throw;
    }
  }
}

void TKOLVEXCursor::DeleteRecordOnce(uint8_t* RecordBuffer, bool RefreshFilter) {
  FLastRecord->SetSize(FRecordSize);
  std::memcpy(FLastRecord->Data(), FCurrentRecord->Data(), FRecordSize);
  FLastRecord->SetNumber(GetRecordNo(FCurrentRecord->Data()));
  FireTrigger(trBeforeDelete, FLastRecord->Number(), FCurrentRecord->Data(), FLastRecord->Data());
  TWriteState write;
  int32_t lockedRecord = 0;
  const uint8_t indexPos = IndexPos();
  TKOLVEXRecord* slot = nullptr;
  bool positioned = false;
  // What the index file's cache held once every key of the record was out.
  uint64_t keysGeneration = 0;
  auto release = [&] {
    if (!FSuppressTriggers && BlobFieldCount() > 0)
      FBlobs.ReleaseRecordBlobs(FLastRecord->Data(), false);
  };
  try {
    BeginWrite(write);
    const int32_t number = GetRecordNo(FCurrentRecord->Data());
    const bool noCurrent = FBTree->FBOF && FBTree->FEOF;
    // A walk that deletes as it goes reads the record after each deleted one out of its
    // run: the delete changes the slot, and the free chain's last when it links the slot
    // after it.
    if (!noCurrent && number > 0) NoteRunBeforeWrite(write, number, FTableManager->DataFile().KnownChainTail());
    // An edit of this cursor may hold the lock already; it keeps it. Without a current
    // record there is no slot to lock.
    if (!noCurrent && number > 0 && !FTableManager->RecordIsLocked(number)) {
      LockRecord(number);
      lockedRecord = number;
    }
    // A record another cursor deleted or changed since it was read is reported as such,
    // also when its loss left nothing visible.
    if (!FExclusive &&
        (GetRecordStatus(FCurrentRecord->Data()) == rsDeleted ||
         !SameRecordHash(RecordBuffer, FCurrentRecord->Data())))
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    if (noCurrent) {
      ClearRecord(RecordBuffer);
      CheckError(KOLVEX_NOCURRREC, "");
    }
    positioned = true;

    NoteFirstChange(write);
    CacheRecordFromRun(number);
    if (!GetRecord(number, false, false, slot, 0) && !GetRecord(number, false, false, slot, 0))
      RaiseCursorError(KOLVEX_KEYORRECDELETED);
    if (slot->Status() == rsDeleted) RaiseCursorError(KOLVEX_KEYORRECDELETED);
    std::memcpy(slot->Data(), FCurrentRecord->Data(),
                size_t(std::min<int32_t>(PhysicalRecordSize(), FRecordSize)));
    uint8_t* data = slot->Data();
    PutRecordNo(data, number);
    slot->MarkDirty();

    const uint8_t count = FTableManager->IndexCount();
    TKeyBuffer key;
    FBTree->ForgetInsertedKey();
    for (uint8_t pos = 0; pos <= count; ++pos) {
      SwitchIndexPos(pos);
      GetKeyValues(data, key.data());
      FBTree->FNoteInsertedKey = pos == indexPos;
      RemoveKey(key.data());
    }
    FBTree->FNoteInsertedKey = false;
    keysGeneration = FTableManager->IndexFile().ContentGeneration();
    FTableManager->DecRecordCount();

    bool blobWritten = false;
    if (BlobFieldCount() > 0) {
      FBlobs.DeleteAllBlobs(data);
      TWritingBlobs own(FBlobs.FWritingBlobs, FBlobs.RecordBlobs(data, true));
      FFullText.RemoveTextWords(data);
      FBlobs.UpdateBlobSignatures(data, true);
      blobWritten = FBlobs.WriteDirtyBlobs();
      FBlobs.UpdateBlobBlocks(data, false, true);
      FBlobs.FreeAllBlobs(false, false);
    } else {
      FFullText.RemoveTextWords(data);
    }
    ReleaseRecord(slot);
    FCurrentRecord->SetSize(FRecordSize);
    std::memcpy(FCurrentRecord->Data(), data, FRecordSize);
    PutRecordNo(FCurrentRecord->Data(), number);
    PutRecord(slot);
    slot = nullptr;

    FlushBuffers(false, false, true, true, blobWritten);
    write.Changing = false;
    TakeOwnWriteIntoRun(write, number);

    ZeroRecord(*FScratchRecord, FRecordSize);
    FScratchRecord->SetNumber(FLastRecord->Number());
    FireTrigger(trAfterDelete, number, FScratchRecord->Data(), FLastRecord->Data());
  } catch (...) {
    FBTree->ForgetInsertedKey();
    if (slot != nullptr) PutRecord(slot);
    UndoFailedWrite(write);
    if (positioned) RestorePosition(indexPos, RefreshFilter, true, RecordBuffer, nullptr);
    if (lockedRecord != 0) UnlockRecordQuietly(lockedRecord);
    EndWrite(write);
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  // The delete from the active index noted the key that followed the deleted one when it
  // is on the same leaf: a cursor standing on a record, with no range and no filters, would
  // land there by searching the deleted key, so the search is spared; the record there is
  // read and checked as after the search. In every other case the search runs.
  auto placeAfterDeleted = [&]() noexcept {
    if (IsPhysicalNavigation() || FFilterSet.FFiltersInEffect || FBTree->FRangeInEffect) return false;
    // The scratch record is free once the trigger after the delete has seen it.
    TKOLVEXRecord& deleted = *FScratchRecord;
    bool kept = false;
    try {
      if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
      if (FBTree->FBOF || FBTree->FEOF) return false;
      const int32_t number = GetRecordNo(FCurrentRecord->Data());
      const int32_t id = GetRecordID(FCurrentRecord->Data());
      if (RefreshFilter) FScanCount = 0;
      FBTree->RefreshRange();
      const int32_t next = FBTree->NotedRecordNumber();
      if (next <= 0) return false;
      deleted.SetSize(FRecordSize);
      std::memcpy(deleted.Data(), FCurrentRecord->Data(), FRecordSize);
      kept = true;
      if (!FBTree->PositionAtInsertedKey(next, keysGeneration)) return false;
      TakeRecordAtPlace(number, id, 1);
      return true;
    } catch (...) {
      // The search then starts from where the cursor stood, with the deleted record.
      if (kept) {
        FBTree->FBOF = FBTree->FEOF = false;
        FCurrentRecord->SetSize(FRecordSize);
        std::memcpy(FCurrentRecord->Data(), deleted.Data(), FRecordSize);
      }
      return false;
    }
  };
  if (!placeAfterDeleted()) RestorePosition(indexPos, RefreshFilter, true, RecordBuffer, nullptr);
  FBTree->ForgetInsertedKey();
  // The record is gone, and so is its lock, also one an edit of this cursor took: its
  // slot is reused by the next append.
  if (lockedRecord == 0 && FTableManager->RecordIsLocked(FLastRecord->Number()))
    lockedRecord = FLastRecord->Number();
  if (lockedRecord != 0) UnlockRecordQuietly(lockedRecord);
  EndWrite(write);
  release();
  EndEdit();
}

// --- deleting many records in one write --------------------------------------------------------------------
// For a DELETE whose rows were found first: the single delete's work per record (locking
// it, finding it again, repositioning the cursor, taking each index key out of its tree,
// refreshing the filters) done once for the whole run where it can be. The files come out
// as single deletes from the highest slot down leave them: each slot released in turn onto
// the free chain, the record count lowered, every key of the records gone, so that verify, repair
// and later appends take the table as they take any other.
bool TKOLVEXCursor::DeleteRunsPossible() const {
  // The table itself must be in the transaction (not only the database): the transaction
  // then keeps it to this writer from the rows' finding to their deletion.
  if (IsRemote() || FMarkedReadOnly || FCachedUpdates || !GetInTransaction() || !FTableManager->InTransaction())
    return false;
  if (BlobFieldCount() > 0) return false;
  if (!FSuppressTriggers && GetEngineManager()->HasTriggerHook()) return false;
  return FTableManager->GetIndexDefinition(IndexPositionCount - 1).KeyFields[0] == 0;
}

void TKOLVEXCursor::DeleteRecordRun(const int32_t* Numbers, int32_t Count) {
  CheckNotReadOnly();
  if (Count <= 0) return;
  // Callers ask DeleteRunsPossible first; a run it refuses is a caller's fault.
  if (!DeleteRunsPossible()) RaiseCursorError(KOLVEX_INTERNALLIMIT);
  EndEdit();
  TWriteState write;
  BeginWrite(write);
  const uint8_t indexPos = IndexPos();
  const int32_t savedCurrent = FBTree->FCurRecordNumber;
  const TKOLVEXSparseBitmap* savedScan = FScanBitmap;
  TKOLVEXRecord* slot = nullptr;
  try {
    // The records as a set: the cache reads ahead the runs of them, and the indexes drop
    // the keys that point at them.
    TKOLVEXSparseBitmap doomed;
    doomed.FBitCount = FTableManager->PhysicalRecordsUsed();
    for (int32_t k = 0; k < Count; ++k) {
      const int32_t number = Numbers[k];
      if (number < 1 || number > doomed.FBitCount || (k > 0 && number <= Numbers[k - 1]))
        RaiseCursorError(KOLVEX_KEYORRECDELETED);
    }
    doomed.SetMembers(std::span<const int32_t>(Numbers, size_t(Count)));
    // Every record locked before anything changes, as each single delete locks its own,
    // and straight into the transaction's locks, where each single delete's release puts
    // it; one another holds stops the run here.
    if (!SkipsLocking()) {
      const bool readLocked = ReadLockHeld();
      try {
        RefreshAfterLock(FTableManager->LockRecordsForTransaction(Numbers, Count));
      } catch (...) {
        if (!readLocked) ReadUnlockTable();
        throw;
      }
      if (!readLocked) ReadUnlockTable();
    }

    NoteFirstChange(write);
    const int64_t before = FTableManager->RecordCount();
    // Fewer records than an eighth of the table lose their keys one by one; more, and each
    // index is built again from the keys that stay, which reads every leaf once.
    const bool keyByKey = int64_t(Count) * 8 < before;
    const size_t size = size_t(FRecordSize);
    const int32_t copied = std::min<int32_t>(PhysicalRecordSize(), FRecordSize);
    // Key by key: the records' keys are taken before their slots are released.
    std::vector<uint8_t> records(keyByKey ? size * size_t(Count) : 0);
    FScanBitmap = &doomed;
    // Records lying close together are changed in the data file's bytes as one run (see
    // ChangeBlocksWhole), read in one system read, without a cached slot for each; the
    // slots between them are read along unchanged. A record the cache holds in use, or one
    // appended in this transaction and not yet written, goes through the cache alone.
    TKOLVEXDataFile& dataFile = FTableManager->DataFile();
    const bool whole = dataFile.CanChangeBlocksWhole();
    const size_t length = dataFile.RecordLength();
    constexpr int32_t kRunGap = 8;
    const int32_t maxSpan = int32_t(std::max<size_t>(1, (size_t(64) << 20) / std::max<size_t>(1, length)));
    // The slots are released from the highest down, so that the free chain hands them out
    // again from the lowest up: rows added later take them in the order they come, and a
    // table emptied and refilled reads in the order its new rows were added.
    for (int32_t k = Count; k > 0;) {
      int32_t begin = k - 1;
      uint8_t* run = nullptr;
      if (whole && Numbers[k - 1] <= dataFile.BlocksOnDisk()) {
        while (begin > 0 && Numbers[begin] - Numbers[begin - 1] <= kRunGap && Numbers[k - 1] - Numbers[begin - 1] < maxSpan)
          --begin;
        // Only the released slots' heads change: the commit journals just those.
        run = dataFile.ChangeBlocksWhole(Numbers[begin], Numbers[k - 1] - Numbers[begin] + 1, SlotHeadBytes);
      }
      if (run != nullptr) {
        for (int32_t j = k - 1; j >= begin; --j) {
          const int32_t number = Numbers[j];
          uint8_t* data = run + size_t(number - Numbers[begin]) * length;
          if (data[0] == rsDeleted) RaiseCursorError(KOLVEX_KEYORRECDELETED);
          PutRecordNo(data, number);
          if (keyByKey) std::memcpy(records.data() + size * size_t(j), data, size_t(copied));
          dataFile.ReleaseSlotInRun(data, number);
        }
        k = begin;
        continue;
      }
      for (int32_t j = k - 1; j >= begin; --j) {
        const int32_t number = Numbers[j];
        FBTree->FCurRecordNumber = number;
        if (!GetRecord(number, true, false, slot, 1) && !GetRecord(number, true, false, slot, 1))
          RaiseCursorError(KOLVEX_KEYORRECDELETED);
        if (slot->Status() == rsDeleted) RaiseCursorError(KOLVEX_KEYORRECDELETED);
        uint8_t* data = slot->Data();
        PutRecordNo(data, number);
        if (keyByKey) std::memcpy(records.data() + size * size_t(j), data, size_t(copied));
        ReleaseRecord(slot);
        PutRecord(slot);
        slot = nullptr;
      }
      k = begin;
    }
    FScanBitmap = savedScan;
    FBTree->FCurRecordNumber = savedCurrent;
    FTableManager->SetRecordCount(int32_t(before - Count));

    const uint8_t count = FTableManager->IndexCount();
    FBTree->ForgetInsertedKey();
    FBTree->ForgetInsertPath();
    TKeyBuffer key;
    for (uint8_t pos = 0; pos <= count; ++pos) {
      SwitchIndexPos(pos);
      if (!keyByKey) {
        FBTree->RemoveRecordKeys(doomed, Count);
        continue;
      }
      for (int32_t k = 0; k < Count; ++k) {
        GetKeyValues(records.data() + size * size_t(k), key.data());
        RemoveKey(key.data());
      }
    }
    FBTree->ForgetInsertPath();
    FlushBuffers(false, false, true, true, false);
    write.Changing = false;
  } catch (...) {
    FScanBitmap = savedScan;
    FBTree->FCurRecordNumber = savedCurrent;
    if (slot != nullptr) PutRecord(slot);
    UndoFailedWrite(write);
    if (IndexPos() != indexPos) {
      try {
        SwitchIndexPos(indexPos);
      } catch (...) {
      }
    }
    EndWrite(write);
    throw;
  }
  // The records are gone, and so are their locks, also those an edit of this cursor took.
  for (int32_t k = Count - 1; k >= 0; --k)
    if (FTableManager->RecordIsLocked(Numbers[k])) UnlockRecordQuietly(Numbers[k]);
  EndWrite(write);
  FScanCount = 0;
  if (FFilterSet.FFiltersInEffect) {
    if (IndexPos() != indexPos) SwitchIndexPos(indexPos);
    RefreshRangeAndFilters();
  }
  RestorePosition(indexPos, false, true, FCurrentRecord->Data(), nullptr);
}

// --- emptying a result table in place ----------------------------------------------------------------------

bool TKOLVEXCursor::EmptyOwnResultTable() {
  // Only a statement's own result: no other reader to tell, no triggers, no BLOB chains or
  // text words to take back with the rows.
  if (IsRemote() || !FIsOpen || !FExclusive || !FResultSet || !FSuppressTriggers || FCachedUpdates ||
      BlobFieldCount() > 0)
    return false;
  const uint8_t textIndexPos = IndexPositionCount - 1;
  if (FTableManager->GetIndexDefinition(textIndexPos).KeyFields[0] != 0) return false;
  CheckNotReadOnly();
  TWriteState write;
  BeginWrite(write);
  try {
    NoteFirstChange(write);
    // Every live slot goes on the free chain, the highest first, so that the next rows
    // take the slots from the lowest on; the slots stay, and the files keep their size.
    for (int32_t number = FTableManager->PhysicalRecordsUsed(); number >= 1; --number) {
      TKOLVEXRecord* slot = nullptr;
      if (!GetRecord(number, false, false, slot, 0)) RaiseCursorError(KOLVEX_KEYORRECDELETED);
      if (slot->Status() != rsDeleted) {
        ReleaseRecord(slot);
        FTableManager->DecRecordCount();
      }
      PutRecord(slot);
    }
    // Every index's pages go on the page chain whole, without a key searched.
    TCursorIndexScope keep(*this);
    TKOLVEXIndexFile& index = FTableManager->IndexFile();
    for (uint8_t pos = 0; pos <= FTableManager->IndexCount(); ++pos) {
      const int32_t root = index.GetRootPageNumber(pos);
      if (root == 0) continue;
      SwitchIndexPos(pos);
      FBTree->FreeIndexPages(root);
      index.SetRootPageNumber(pos, 0);
    }
    FlushBuffers(false, false, true, true, false);
    write.Changing = false;
  } catch (...) {
    UndoFailedWrite(write);
    EndWrite(write);
    throw;
  }
  EndWrite(write);
  FBTree->ForgetInsertedKey();
  FBTree->ForgetInsertPath();
  if (RangeInEffect()) ClearRange();
  RefreshRangeAndFilters();
  SetToBegin();
  return true;
}

// --- records dropped while an index is built ------------------------------------------------------------------

void TKOLVEXCursor::DropRecord(uint8_t* Record, int32_t Count) {
  TCursorIndexScope keep(*this);
  TKeyBuffer key{};
  for (int32_t pos = 0; pos < Count; ++pos) {
    SwitchIndexPos(uint8_t(pos));
    GetKeyValues(Record, key.data());
    if (KeyExists(key.data())) RemoveKey(key.data());
  }
  FTableManager->DecRecordCount();
  if (BlobFieldCount() > 0) {
    FBlobs.DeleteAllBlobs(Record);
    TWritingBlobs own(FBlobs.FWritingBlobs, FBlobs.RecordBlobs(Record, true));
    FFullText.RemoveTextWords(Record);
    FBlobs.UpdateBlobSignatures(Record, true);
    FBlobs.WriteDirtyBlobs();
    FBlobs.UpdateBlobBlocks(Record, false, true);
    FBlobs.FreeAllBlobs(false, false);
  } else {
    FFullText.RemoveTextWords(Record);
  }
  const int32_t number = GetRecordNo(Record);
  TKOLVEXRecord* slot = nullptr;
  if (!GetRecord(number, false, false, slot, 0) && !GetRecord(number, false, false, slot, 0))
    RaiseCursorError(KOLVEX_KEYORRECDELETED);
  std::memcpy(slot->Data(), Record, size_t(std::min<int32_t>(PhysicalRecordSize(), FRecordSize)));
  ReleaseRecord(slot);
  PutRecord(slot);
}

}  // namespace kolvex
