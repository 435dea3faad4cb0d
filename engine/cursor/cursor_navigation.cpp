// Navigation: how a cursor holds its place in the table and moves it, in physical order
// (over the set bits of the filter bitmap), through the sorted filter-key list of a small
// filtered set, or in the order of the active index (over the B-tree, within the range and
// through the filter bitmap); how it reads the current record, and how it finds its place
// again after its own or another process's changes.
//
// Position flags: BOF and EOF both false: on a record. BOF alone: before the first record,
// which still stands as the current one; EOF alone: after the last, which stands likewise.
// Both: nothing is visible and the position is cleared.
//
// Every public move below is a local read: it runs between BeginRead and ReadUnlockTable.
// A move never raises for running off an end: the results 8705, 8706 and 8709 are returned.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/filter/filter.h"
#include "engine/cursor/scan_run_buffers.h"

namespace kolvex {

namespace {

// A walk that keeps hearing of changes by others is given up as a damaged index rather
// than repeated for ever.
inline constexpr int32_t MaxNavigationRestarts = 1000;

// The bytes a scan reads past the cache in one run of records.
inline constexpr size_t ScanRunBytes = 64 * 1024;
// The same for a statement's walk of its driving table (ScanNextRecord), which reads every
// record of its runs: each run costs the table's read lock and a read of its header for
// others' changes besides the read itself, so it reads more at a time.
inline constexpr size_t StatementScanRunBytes = 256 * 1024;

// The current record's bytes: what Bytes holds of its Length, zeros past it. Only the
// part past the copy is cleared; a record is read on every step of a walk.
void TakeRecordBytes(TKOLVEXRecord& Current, int32_t RecordSize, const uint8_t* Bytes, int32_t Length) {
  if (Current.Size() != RecordSize || Current.Data() == nullptr) Current.SetSize(RecordSize);
  const int32_t copied = std::clamp<int32_t>(Length, 0, RecordSize);
  std::memcpy(Current.Data(), Bytes, size_t(copied));
  if (copied < RecordSize) std::memset(Current.Data() + copied, 0, size_t(RecordSize - copied));
}

// Gives a read lock taken during its life back at its end unless the lock was held when it
// was made: a record read on a write's path runs outside any read, and a lock kept would
// hold off every writer of the table, this process's own commit among them.
class TReadLockGiveBack {
 public:
  explicit TReadLockGiveBack(TKOLVEXCursor& Cursor) : FCursor(Cursor), FKeep(Cursor.ReadLockHeld()) {}
  ~TReadLockGiveBack() {
    if (!FKeep) FCursor.ReadUnlockTable();
  }
  TReadLockGiveBack(const TReadLockGiveBack&) = delete;
  TReadLockGiveBack& operator=(const TReadLockGiveBack&) = delete;

 private:
  TKOLVEXCursor& FCursor;
  bool FKeep;
};

// Reads slots First..Last past the cache into a cursor's run buffer and notes what the run
// is good for: the file, its content generation and update stamp, the slots.
void ReadRun(TKOLVEXDataFile& Data, int32_t First, int32_t Last, std::vector<uint8_t>& Records,
             const void*& File, uint64_t& Generation, int32_t& Stamp, int32_t& RunFirst, int32_t& RunCount) {
  RunCount = 0;
  if (Records.capacity() == 0) TakeScanRunBuffer(Records);
  Data.ReadRecordsForScan(First, Last - First + 1, Records);
  File = &Data;
  Generation = Data.ContentGeneration();
  Stamp = Data.Header().UpdateStamp;
  RunFirst = First;
  RunCount = Last - First + 1;
}

// At most this many kept, of at most this many bytes each (a run of the widest records).
constexpr size_t kKeptScanRunBuffers = 4;
constexpr size_t kKeptScanRunBytes = size_t(4) << 20;

// A thread's objects are destroyed before the program's static ones and its exit handlers,
// and those free cursors too (statements and tables left open to the engine's tear-down):
// once the thread's list is gone, a cursor that goes frees its buffer. The flag has no
// destructor, so it can be read until the thread's very end.
thread_local bool tKeptScanRunBuffersGone = false;

struct TKeptScanRunBuffers {
  std::vector<std::vector<uint8_t>> Buffers;
  TKeptScanRunBuffers() = default;
  TKeptScanRunBuffers(const TKeptScanRunBuffers&) = delete;
  TKeptScanRunBuffers& operator=(const TKeptScanRunBuffers&) = delete;
  ~TKeptScanRunBuffers() { tKeptScanRunBuffersGone = true; }
};

// The thread's list, or null once it has been destroyed.
std::vector<std::vector<uint8_t>>* KeptScanRunBuffers() {
  if (tKeptScanRunBuffersGone) return nullptr;
  thread_local TKeptScanRunBuffers kept;
  return &kept.Buffers;
}

}  // namespace

void GiveScanRunBuffer(std::vector<uint8_t>& Buffer) {
  std::vector<std::vector<uint8_t>>* kept = KeptScanRunBuffers();
  if (kept != nullptr && Buffer.capacity() > 0 && Buffer.capacity() <= kKeptScanRunBytes &&
      kept->size() < kKeptScanRunBuffers)
    kept->push_back(std::move(Buffer));
  Buffer = std::vector<uint8_t>();
}

void TakeScanRunBuffer(std::vector<uint8_t>& Buffer) {
  std::vector<std::vector<uint8_t>>* kept = KeptScanRunBuffers();
  if (kept == nullptr || kept->empty()) return;
  // Its bytes are a run of another table: a reader of the run reads them only after
  // ReadRecordsForScan wrote them.
  Buffer = std::move(kept->back());
  kept->pop_back();
}

void TKOLVEXCursor::CountNavigationRestart(int32_t& Restarts) {
  if (++Restarts > MaxNavigationRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
}

// --- position state ------------------------------------------------------------------------------

void TKOLVEXCursor::ClearPosition() {
  FBTree->ClearIndexPosition();
  FFilterSet.FFilterRecordCount = 0;
  FFilterSet.FFilterKeyPos = 0;
}

bool TKOLVEXCursor::UsingFilterKeys() const {
  return FFilterSet.FFiltersInEffect && !IsPhysicalNavigation() && !FFilterSet.FFilterKeys.empty() &&
         FFilterSet.FFilterKeyIndexPos == int32_t(FBTree->FIndexPos);
}

int32_t TKOLVEXCursor::RecordCount() const {
  if (IsRemote()) return FRecordCount;
  if (!FIsOpen) return 0;
  // Counted as any read reads: a kept cursor takes the table's changes first (another
  // process's commits, and a rollback of what it wrote itself), or it would count the
  // rows it last read.
  TKOLVEXCursor& self = const_cast<TKOLVEXCursor&>(*this);
  TCursorReadScope<TKOLVEXCursor> read(self);
  return FBTree->RecordCount();
}

int32_t TKOLVEXCursor::RecordNumber() const {
  if (IsRemote()) return FBTree->FSequenceNumber;
  if (!FIsOpen) return 0;
  return FBTree->RecordNumber();
}

int32_t TKOLVEXCursor::PhysicalRecordNumber() const {
  if (IsRemote()) return FBTree->FCurRecordNumber;
  if (!FIsOpen) return 0;
  return FBTree->PhysicalRecordNumber();
}

// --- reading the current record ------------------------------------------------------------------

void TKOLVEXCursor::RefreshCurrentRecord(uint8_t Direction) {
  FRepositionedAhead = false;
  for (int32_t restarts = 0;; CountNavigationRestart(restarts)) {
    const int32_t number = PhysicalRecordNumber();
    if (number <= 0 || number > PhysicalRecordsUsed()) {
      FCurrentRecord->SetSize(FRecordSize);
      std::memset(FCurrentRecord->Data(), 0, FRecordSize);
      return;
    }
    if (Direction == 1 || Direction == 2) {
      bool changed = false;
      if (const uint8_t* bytes = RunRecord(number, Direction, changed)) {
        TakeRecordBytes(*FCurrentRecord, FRecordSize, bytes, FTableManager->DataFile().RecordLength());
        PutRecordNo(FCurrentRecord->Data(), number);
        CalculateFields(FCurrentRecord->Data());
        return;
      }
      if (changed && PlaceAgainAfterChange()) continue;
    }
    TKOLVEXRecord* record = nullptr;
    // A read that reports a change by another process goes to the file the second time,
    // once the place is found again where the slot was only the old table's.
    if (!GetRecord(number, Direction != 0, true, record, Direction)) {
      if (PlaceAgainAfterChange()) continue;
      if (!GetRecord(number, false, true, record, Direction)) RaiseCursorError(KOLVEX_FILECORRUPT);
    }
    TakeRecordBytes(*FCurrentRecord, FRecordSize, record->Data(), record->Size());
    PutRecord(record);
    // The slot number of a live record, whatever its bytes 1-4 hold under cached updates.
    PutRecordNo(FCurrentRecord->Data(), number);
    CalculateFields(FCurrentRecord->Data());
    return;
  }
}

bool TKOLVEXCursor::PlaceAgainAfterChange() {
  // The move placed itself on a key of the index as it was; the slot that key named may
  // have been freed and filled with a new record since (a delete and an append by the
  // other process), which read now would pass for the record reached. In physical order
  // the slot is the place, and the record read afresh is the right one.
  if (IsRemote() || IsPhysicalNavigation() || !FBTree->HasIndex()) return false;
  const TKOLVEXPage* leaf = FBTree->FCurrentPage.get();
  const int32_t at = FBTree->FCurKeyCounter;
  if (leaf == nullptr || at < 1 || at > leaf->NumberOfKeys() || FBTree->FPositionIndexPos != FBTree->FIndexPos)
    return false;
  std::vector<uint8_t> key(KeyBufferSize, 0);
  std::memcpy(key.data(), leaf->GetKey(at), size_t(FBTree->FKeySize));
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  if (CountInRead() == 0)
    ClearPosition();
  else
    FBTree->SearchKey(key.data(), true, true);
  return true;
}

const uint8_t* TKOLVEXCursor::RunRecord(int32_t Number, uint8_t Direction, bool& Changed) {
  Changed = false;
  if (FCachedUpdates || IsRemote() || FTableManager == nullptr) return nullptr;
  TKOLVEXDataFile& data = FTableManager->DataFile();
  // Changes of this process waiting in the cache are read from there.
  if (data.HasUnwrittenBlocks()) return nullptr;
  const size_t length = data.RecordLength();
  if (FRunCount > 0 && FRunFile == &data && FRunGeneration == data.ContentGeneration() &&
      FRunStamp == data.Header().UpdateStamp && Number >= FRunFirst && Number - FRunFirst < FRunCount)
    return FRunRecords.data() + size_t(Number - FRunFirst) * length;
  const int32_t slots = data.BlocksInUse();
  if (Number <= 0 || Number > slots || data.FindCachedBuffer(Number) != nullptr) return nullptr;
  // A miss is the moment another process's changes are noticed; after one, the usual path
  // reads the record. A read lock the caller did not hold is given back before returning.
  TReadLockGiveBack giveBack(*this);
  if (ReadLockAndDetectChanges()) {
    Changed = true;
    return nullptr;
  }
  // The run lands in this cursor's own buffer, not in the cache, so its length is not held
  // to the cache's read-ahead: a scan reads about ScanRunBytes at a time, and every run
  // costs the change check (lock, header read, unlock) besides its own read.
  const int32_t room = std::max(data.ReadAheadBuffers(), int32_t(ScanRunBytes / std::max<size_t>(length, 1)));
  int32_t count = CalcScanReadAheadRecords(room, Direction);
  if (count <= 0) count = CalcReadAheadRecords(room, Direction);
  count = std::min(count, room);
  // A run that goes on in sequence to the end of the current leaf most likely goes on in the
  // next one (a table walked in the order it was filled): the rest of the room is read too,
  // at the cost of some bytes where it does not.
  if (const TKOLVEXPage* leaf = FBTree->FCurrentPage.get();
      count > 1 && !IsPhysicalNavigation() && leaf != nullptr && FBTree->FCurKeyCounter >= 1 &&
      FBTree->FCurKeyCounter <= leaf->NumberOfKeys() &&
      (Direction == 2 ? FBTree->FCurKeyCounter - count + 1 == 1
                      : FBTree->FCurKeyCounter + count - 1 == leaf->NumberOfKeys()))
    count = room;
  // Nothing runs on from here: the walk is scattered, and the cache's read-ahead of the
  // records of the index page serves it.
  if (count <= 1) return nullptr;
  const int32_t first = Direction == 2 ? std::max(1, Number - count + 1) : Number;
  const int32_t last = Direction == 2 ? Number : std::min(slots, Number + count - 1);
  ReadRun(data, first, last, FRunRecords, FRunFile, FRunGeneration, FRunStamp, FRunFirst, FRunCount);
  return FRunRecords.data() + size_t(Number - first) * length;
}

void TKOLVEXCursor::NoteRunBeforeWrite(TWriteState& State, int32_t Number, int32_t Also) {
  State.RunCurrent = false;
  if (FRunCount <= 0 || FCachedUpdates || IsRemote() || FTableManager == nullptr) return;
  TKOLVEXDataFile& data = FTableManager->DataFile();
  // RunRecord's rule, taken while the write holds the table: the run is the file as it is.
  State.RunCurrent = FRunFile == &data && FRunGeneration == data.ContentGeneration() &&
                     FRunStamp == data.Header().UpdateStamp && !data.HasUnwrittenBlocks();
  State.RunAlso = Also != Number ? Also : 0;
  data.WatchBlock(Number, State.RunAlso);
  State.RunsWritten = data.RunsWritten();
  State.Generation = data.ContentGeneration();
  State.WatchedChanges = data.WatchedBlockChanges();
  State.Slots = data.BlocksInUse();
}

void TKOLVEXCursor::TakeOwnWriteIntoRun(const TWriteState& State, int32_t Number) {
  if (!State.RunCurrent || FTableManager == nullptr) return;
  TKOLVEXDataFile& data = FTableManager->DataFile();
  data.WatchBlock(0);
  // Only the slots watched changed in the cache, all of them are written, no slot was
  // added or cut, and the last run written was one of them (or both, side by side): every
  // other slot of the run is still the file's.
  const int32_t also = State.RunAlso;
  const uint64_t runs = data.RunsWritten() - State.RunsWritten;
  const int32_t first = data.LastWrittenFirst(), count = data.LastWrittenCount();
  const bool lastRunWatched =
      (count == 1 && (first == Number || (also != 0 && first == also))) ||
      (count == 2 && also != 0 && std::min(Number, also) == first && std::max(Number, also) == first + 1);
  if (FRunFile != &data || data.HasUnwrittenBlocks() ||
      data.ContentGeneration() - State.Generation != data.WatchedBlockChanges() - State.WatchedChanges ||
      runs < 1 || runs > (also != 0 ? 2u : 1u) || !lastRunWatched || data.BlocksInUse() != State.Slots)
    return;
  const size_t length = data.RecordLength();
  for (const int32_t slot : {Number, also}) {
    if (slot <= 0 || slot < FRunFirst || slot - FRunFirst >= FRunCount) continue;
    // The cache's copy is the one just written (clean: the file's bytes, plain as the run).
    const TKOLVEXBuffer* written = data.FindCachedBuffer(slot);
    if (written == nullptr || written->IsDirty() || size_t(written->Size()) < length) return;
    std::memcpy(FRunRecords.data() + size_t(slot - FRunFirst) * length, written->Data(), length);
  }
  FRunGeneration = data.ContentGeneration();
  FRunStamp = data.Header().UpdateStamp;
}

void TKOLVEXCursor::NoteOwnAppendAtEnd() noexcept {
  FOwnAppend.Valid = false;
  const TKOLVEXBTree& tree = *FBTree;
  // The cursor's copy holds the whole slot only where a record is no longer than its slot.
  if (FTableManager == nullptr || !tree.FEOF || tree.FBOF || tree.FCurrentPage == nullptr ||
      FTableManager->DataFile().RecordLength() < FRecordSize)
    return;
  TOwnAppendAtEnd& own = FOwnAppend;
  own.Data = &FTableManager->DataFile();
  own.DataGeneration = FTableManager->DataFile().ContentGeneration();
  own.IndexGeneration = FTableManager->IndexFile().ContentGeneration();
  own.ChangesTakenIn = FChangesTakenIn;
  own.Number = GetRecordNo(FCurrentRecord->Data());
  own.ID = GetRecordID(FCurrentRecord->Data());
  own.Leaf = tree.FCurrentPage->Number();
  own.KeyCounter = tree.FCurKeyCounter;
  own.Sequence = tree.FSequenceNumber;
  own.IndexPos = tree.FIndexPos;
  // Noted only where the checks hold now. The write is done: nothing here may fail it.
  own.Valid = true;
  try {
    own.Valid = StandsByOwnAppendAtEnd();
  } catch (...) {
    own.Valid = false;
  }
}

bool TKOLVEXCursor::StandsByOwnAppendAtEnd() const {
  const TOwnAppendAtEnd& own = FOwnAppend;
  // A computed field is worked out again by every read, and a filter or range tests the
  // record again: those reads are no repetition.
  if (!own.Valid || FTableManager == nullptr || IsRemote() || FCachedUpdates || FHasExpressionFields ||
      FRepositionedAhead || FFilterSet.FActiveFilters != 0 || FFilterSet.FFiltersInEffect || IsPhysicalNavigation() ||
      own.ChangesTakenIn != FChangesTakenIn || PerformChangeDetection())
    return false;
  const TKOLVEXBTree& tree = *FBTree;
  if (tree.FBOF || tree.FRangeInEffect || tree.FNoKeyStatistics || tree.FIndexPos != own.IndexPos ||
      tree.FPositionIndexPos != tree.FIndexPos || tree.FCurrentPage == nullptr)
    return false;
  // Nothing changed in either cache since the append (a change noticed of another process
  // drops or reloads blocks, which moves the generations too).
  const TKOLVEXDataFile& data = FTableManager->DataFile();
  const TKOLVEXIndexFile& index = FTableManager->IndexFile();
  if (&data != own.Data || data.ContentGeneration() != own.DataGeneration ||
      index.ContentGeneration() != own.IndexGeneration || data.HasUnwrittenBlocks() || index.HasUnwrittenBlocks())
    return false;
  // On the appended record's key, the last of the last leaf, as the cache holds that leaf.
  const TKOLVEXPage& leaf = *tree.FCurrentPage;
  const uint8_t* current = FCurrentRecord->Data();
  return leaf.Number() == own.Leaf && tree.FCurKeyCounter == own.KeyCounter && tree.FSequenceNumber == own.Sequence &&
         own.KeyCounter == leaf.NumberOfKeys() && leaf.RightNumber() == 0 && own.Sequence == tree.FEndSequenceNumber &&
         leaf.GetRecordNumber(own.KeyCounter) == own.Number && GetRecordNo(current) == own.Number &&
         GetRecordID(current) == own.ID && tree.CurrentLeafCached();
}

void TKOLVEXCursor::CacheRecordFromRun(int32_t Number) {
  if (FRunCount <= 0 || FCachedUpdates || IsRemote() || FTableManager == nullptr) return;
  TKOLVEXDataFile& data = FTableManager->DataFile();
  if (FRunFile != &data || FRunGeneration != data.ContentGeneration() || FRunStamp != data.Header().UpdateStamp ||
      data.HasUnwrittenBlocks() || Number < FRunFirst || Number - FRunFirst >= FRunCount)
    return;
  data.CacheRecordCopy(Number, FRunRecords.data() + size_t(Number - FRunFirst) * data.RecordLength());
}

void TKOLVEXCursor::VerifyCurrentRecord(uint8_t Direction) {
  const bool backwardFirst = Direction == 2;
  auto visible = [this] {
    return FFilterSet.IsRecordVisible(GetRecordNo(FCurrentRecord->Data()), FCurrentRecord->Data());
  };
  auto leave = [this](int32_t Step, uint8_t ReadDirection) {
    FFilterSet.CombineFilterBitmaps();
    FFilterSet.DropFilterKey(FCurrentRecord->Data());
    SkipRecords(Step);
    RefreshCurrentRecord(ReadDirection);
  };
  if (!backwardFirst) {
    while (!FBTree->FEOF) {
      if (visible()) return;
      leave(1, Direction == 0 ? 0 : 1);
    }
    while (!FBTree->FBOF) {
      if (visible()) {
        FBTree->FEOF = true;
        return;
      }
      leave(-1, 2);
    }
  } else {
    while (!FBTree->FBOF) {
      if (visible()) return;
      leave(-1, 2);
    }
    while (!FBTree->FEOF) {
      if (visible()) {
        FBTree->FBOF = true;
        return;
      }
      leave(1, 1);
    }
  }
  FBTree->FBOF = FBTree->FEOF = true;
}

// --- first, last and skip -------------------------------------------------------------------------

void TKOLVEXCursor::PositionAtFirstKey() { PositionAtEnd(true); }

void TKOLVEXCursor::PositionAtLastKey() { PositionAtEnd(false); }

void TKOLVEXCursor::PositionAtEnd(bool First) {
  if (IsPhysicalNavigation()) {
    if (CountInRead() == 0) {
      ClearPosition();
      return;
    }
    int32_t value = First ? 0 : std::max(FFilterSet.FFilterBitmap->FBitCount, PhysicalRecordsUsed()) + 1;
    const bool found = First ? FFilterSet.FFilterBitmap->NextBitSet(value) : FFilterSet.FFilterBitmap->PriorBitSet(value);
    if (!found || value > PhysicalRecordsUsed()) {
      ClearPosition();
      return;
    }
    FBTree->FBOF = FBTree->FEOF = false;
    FBTree->FSequenceNumber = 0;
    FBTree->FCurRecordNumber = value;
    return;
  }
  if (UsingFilterKeys()) {
    for (int32_t restarts = 0;; CountNavigationRestart(restarts)) {
      if (CountInRead() == 0 || FFilterSet.FFilterKeys.empty()) {
        ClearPosition();
        return;
      }
      const int32_t entry = First ? 0 : int32_t(FFilterSet.FFilterKeys.size()) - 1;
      bool restart = false;
      const bool found = FBTree->SearchKeyCounted(FFilterSet.FFilterKeys[size_t(entry)].data(), restart);
      if (restart) {
        FFilterSet.BuildFilterKeys();
        if (!UsingFilterKeys()) return PositionAtEnd(First);
        continue;
      }
      if (!found) {
        ClearPosition();
        return;
      }
      FBTree->FBOF = FBTree->FEOF = false;
      FFilterSet.FFilterKeyPos = entry;
      return;
    }
  }
  if (First)
    FBTree->PositionAtFirstKey();
  else
    FBTree->PositionAtLastKey();
}

void TKOLVEXCursor::SkipRecords(int32_t Count) {
  // Standing on the record that followed a vanished one is standing one step ahead; the
  // step onto it leaves the end the cursor stood after.
  if (FRepositionedAhead && Count > 0) {
    --Count;
    FBTree->FBOF = FBTree->FEOF = false;
  }
  FRepositionedAhead = false;
  if (Count == 0) return;
  if (IsPhysicalNavigation()) {
    if (CountInRead() == 0) {
      ClearPosition();
      return;
    }
    int32_t value = FBTree->FCurRecordNumber;
    if (Count == 1) {
      // The walk's usual step, through the search that looks into the leaf of the next
      // position first.
      // A step made leaves either end, as a step by key does: one taken from after the end
      // (records added past the one read last) reads the record it reached.
      if (FFilterSet.FFilterBitmap->NextBitSet(value)) {
        FBTree->FCurRecordNumber = value;
        FBTree->FBOF = FBTree->FEOF = false;
      } else {
        FBTree->FEOF = true;
        FBTree->FBOF = false;
      }
      return;
    }
    int32_t found = 0;
    const int32_t steps = Count > 0 ? Count : (Count == INT32_MIN ? INT32_MAX : -Count);
    const bool all = Count > 0 ? FFilterSet.FFilterBitmap->NextBitsSet(value, found, steps)
                               : FFilterSet.FFilterBitmap->PriorBitsSet(value, found, steps);
    if (found > 0) FBTree->FCurRecordNumber = value;
    if (!all || found < steps) {
      FBTree->FEOF = Count > 0;
      FBTree->FBOF = Count < 0;
    } else {
      FBTree->FBOF = FBTree->FEOF = false;
    }
    return;
  }
  if (UsingFilterKeys()) {
    for (int32_t restarts = 0;; CountNavigationRestart(restarts)) {
      if (CountInRead() == 0 || FFilterSet.FFilterKeys.empty()) {
        ClearPosition();
        return;
      }
      const int64_t last = int64_t(FFilterSet.FFilterKeys.size()) - 1;
      int64_t target = int64_t(FFilterSet.FFilterKeyPos) + Count;
      bool bof = false, eof = false;
      if (target < 0) {
        target = 0;
        bof = true;
      } else if (target > last) {
        target = last;
        eof = true;
      }
      bool restart = false;
      const bool found = FBTree->SearchKeyCounted(FFilterSet.FFilterKeys[size_t(target)].data(), restart);
      if (restart) {
        FFilterSet.BuildFilterKeys();
        if (!UsingFilterKeys()) return SkipRecords(Count);
        continue;
      }
      if (!found) {
        ClearPosition();
        return;
      }
      FBTree->FBOF = bof;
      FBTree->FEOF = eof;
      FFilterSet.FFilterKeyPos = int32_t(target);
      return;
    }
  }
  for (int32_t restarts = 0;; CountNavigationRestart(restarts)) {
    bool restart = false;
    if (FBTree->SkipKeys(Count, restart) || !restart) return;
    // The leaf changed under the walk: find the current record again and walk afresh. When
    // the record is gone the one after its place counts as the first step forward; when
    // nothing follows its place, the search ends on the one before it at EOF, which counts
    // as the first step backward, and a walk forward is over.
    const bool found = RepositionByKey();
    if (FBTree->FBOF && FBTree->FEOF) return;
    if (found) continue;
    if (FBTree->FEOF) {
      if (Count > 0) return;
      FBTree->FEOF = false;
      if (++Count == 0) return;
    } else if (Count > 0 && --Count == 0) {
      return;
    }
  }
}

// --- the moves callers make -------------------------------------------------------------------------

void TKOLVEXCursor::SetToBegin() {
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_SETTOBEGIN, nullptr, [this] { UnpackCursorInfo(); });
    return;
  }
  TCursorReadScope read(*this);
  PlaceBeforeFirst();
}

void TKOLVEXCursor::PlaceBeforeFirst() {
  FClearedGoingForward = false;
  FPlaceLeft.Valid = false;
  PositionAtFirstKey();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  const int32_t first = !FBTree->FBOF && !FBTree->FEOF ? PhysicalRecordNumber() : 0;
  SkipRecords(-1);
  // Nothing visible lies before the first visible record: the step back left the cursor on
  // it, at BOF, and its bytes are the ones just read and found visible.
  if (first > 0 && FBTree->FBOF && !FBTree->FEOF && PhysicalRecordNumber() == first) return;
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
}

void TKOLVEXCursor::SetToEnd() {
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_SETTOEND, nullptr, [this] { UnpackCursorInfo(); });
    return;
  }
  TCursorReadScope read(*this);
  FClearedGoingForward = true;
  FPlaceLeft.Valid = false;
  // On or past the record it appended last, still the last: the end is just past it.
  if (StandsByOwnAppendAtEnd()) {
    FBTree->FEOF = true;
    return;
  }
  PositionAtLastKey();
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  const int32_t last = !FBTree->FBOF && !FBTree->FEOF ? PhysicalRecordNumber() : 0;
  SkipRecords(1);
  // Likewise after the last visible record, at EOF.
  if (last > 0 && FBTree->FEOF && !FBTree->FBOF && PhysicalRecordNumber() == last) return;
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
}

bool TKOLVEXCursor::SetToRecordNumber(int32_t Value) {
  if (IsRemote()) {
    FRemote.RemoteCall(
        REQUEST_SETTORECNO, [&] { FRemote.PackInt32(Value); }, [this] { UnpackCursorInfo(); });
    return true;
  }
  TCursorReadScope read(*this);
  if (UsingFilterKeys() || IsPhysicalNavigation() || FBTree->HasIndex())
    FBTree->PositionAtRecordNumber(Value);
  else
    ClearPosition();
  RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  return RecordNumber() == Value;
}

uint16_t TKOLVEXCursor::CopyCurrentRecordOut(uint8_t* RecordBuffer, uint16_t Result) {
  if (RecordBuffer == nullptr) return Result;
  if (Result != 0)
    std::memset(RecordBuffer, 0, FRecordSize);
  else
    std::memcpy(RecordBuffer, FCurrentRecord->Data(), FRecordSize);
  return Result;
}

uint16_t TKOLVEXCursor::GetNextRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteGetRecord(REQUEST_GETNEXTRECORD, RecordBuffer, false);
  // A walk in physical order takes the records ahead a run at a time: the same records,
  // positions and results, and whatever the run does not cover goes the way below.
  if (IsPhysicalNavigation()) return ScanNextRecord(RecordBuffer);
  if (QuickIndexStep()) return CopyCurrentRecordOut(RecordBuffer, 0);
  TCursorReadScope read(*this);
  return NextRecordInRead(RecordBuffer);
}

bool TKOLVEXCursor::QuickIndexStep() {
  // The usual step of a walk by an index with no range or filter: to the next key of the
  // leaf it stands on, while the cache still holds that leaf as the copy was taken, onto a
  // live record of the run read last. The full step finds nothing else to do there: no
  // change of this process to refresh for, no read lock to take (nobody wrote the table
  // since the last look) or give back, no fetch
  // of the leaf or the record (where another process's changes would be noticed), every
  // key visible and no computed field. Anything else takes the full step.
  TKOLVEXBTree& tree = *FBTree;
  if (FRunCount <= 0 || FTableManager == nullptr || FFilterSet.FActiveFilters != 0 || FHasExpressionFields ||
      FCachedUpdates || FRepositionedAhead || tree.FBOF || tree.FEOF || tree.FRangeInEffect || FiltersInEffect() ||
      tree.FPositionIndexPos != tree.FIndexPos || tree.FCurrentPage == nullptr)
    return false;
  const TKOLVEXPage& leaf = *tree.FCurrentPage;
  if (tree.FCurKeyCounter < 1 || tree.FCurKeyCounter >= leaf.NumberOfKeys()) return false;
  if ((!FNoCursorChangeDetection && PerformChangeDetection()) || FDatabaseManager->StrictChangeDetection() ||
      ReadLockHeld() || TableWrittenSinceLastLook())
    return false;
  const TKOLVEXDataFile& data = FTableManager->DataFile();
  if (FRunFile != &data || FRunGeneration != data.ContentGeneration() || FRunStamp != data.Header().UpdateStamp ||
      data.HasUnwrittenBlocks())
    return false;
  const int32_t number = leaf.GetRecordNumber(tree.FCurKeyCounter + 1);
  if (number < FRunFirst || number - FRunFirst >= FRunCount || number > PhysicalRecordsUsed()) return false;
  const size_t length = data.RecordLength();
  const uint8_t* bytes = FRunRecords.data() + size_t(number - FRunFirst) * length;
  if (length <= RecordStatusOffset || GetRecordStatus(bytes) == rsDeleted || !tree.CurrentLeafCached()) return false;
  ++tree.FCurKeyCounter;
  ++tree.FSequenceNumber;
  TakeRecordBytes(*FCurrentRecord, FRecordSize, bytes, int32_t(length));
  PutRecordNo(FCurrentRecord->Data(), number);
  return true;
}

uint16_t TKOLVEXCursor::NextRecordInRead(uint8_t* RecordBuffer) {
  const bool placed = StillAtPlaceLeft();
  // Past the record it appended last, still the last: nothing follows, and the step
  // leaves the cursor where it stands.
  if (!FBTree->FEOF || !StandsByOwnAppendAtEnd()) {
    if (FBTree->FBOF)
      PositionAtFirstKey();
    else
      SkipRecords(1);
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
  }
  FClearedGoingForward = true;
  // A move forward that reads nothing leaves the place it started from, when a change had
  // placed it there, as the place after the end: the record kept stays the last one read.
  if (placed && FBTree->FEOF) {
    if (FPlace == TPlace::BeforeFirst) FPlaceHasRecord = false;
    FPlace = TPlace::End;
    KeepPlaceLeft();
  } else {
    FPlaceLeft.Valid = false;
  }
  return CopyCurrentRecordOut(RecordBuffer, FBTree->FEOF ? KOLVEX_EOF : 0);
}

bool TKOLVEXCursor::ScanRunHolds(const TKOLVEXDataFile& Data, int32_t Current) const {
  return FScanPos + 1 < FScanCount && FScanMembers[size_t(FScanPos)] == Current && FRunFile == &Data &&
         FRunGeneration == Data.ContentGeneration() && FRunStamp == Data.Header().UpdateStamp &&
         FScanDataStamp == FLastDataUpdateStamp && FScanIndexStamp == FLastIndexUpdateStamp &&
         FScanBitmapUsed == FFilterSet.FFilterBitmap.get();
}

void TKOLVEXCursor::TakeScanMember(const TKOLVEXDataFile& Data, int32_t Number) {
  const size_t length = Data.RecordLength();
  FBTree->FCurRecordNumber = Number;
  TakeRecordBytes(*FCurrentRecord, FRecordSize, FRunRecords.data() + size_t(Number - FRunFirst) * length,
                  int32_t(length));
  PutRecordNo(FCurrentRecord->Data(), Number);
}

const TKOLVEXDataFile* TKOLVEXCursor::QuickScanStepData() {
  // Such a step needs no bracket of its own where the bracket would do nothing: no read
  // lock to take (detection is not strict, and nobody wrote the table since the last
  // look) or to give back (none held), and no change by another session of this process
  // for the change check to act on. A filter or a computed field leave the step to the
  // full path.
  if (FScanCount > 0 && FTableManager != nullptr && FFilterSet.FActiveFilters == 0 && !FHasExpressionFields &&
      !FCachedUpdates && !FRepositionedAhead && !FBTree->FBOF && !FBTree->FEOF && IsPhysicalNavigation() &&
      !(!FNoCursorChangeDetection && PerformChangeDetection()) && !ReadLockHeld() &&
      !FDatabaseManager->StrictChangeDetection() && !TableWrittenSinceLastLook()) {
    const TKOLVEXDataFile& data = FTableManager->DataFile();
    if (!data.HasUnwrittenBlocks() && ScanRunHolds(data, FBTree->FCurRecordNumber) &&
        data.RecordLength() > RecordStatusOffset)
      return &data;
  }
  return nullptr;
}

int32_t TKOLVEXCursor::ScanRunAhead(const uint8_t** Records, int32_t Capacity, size_t MinLength,
                                    uint8_t* RecordBuffer) {
  if (IsRemote() || Capacity <= 0) return 0;
  const TKOLVEXDataFile* data = QuickScanStepData();
  if (data == nullptr || data->RecordLength() < MinLength || data->RecordLength() < size_t(FRecordSize)) return 0;
  const size_t length = data->RecordLength();
  int32_t pos = FScanPos, count = 0;
  while (count < Capacity && pos + 1 < FScanCount) {
    const int32_t kept = FirstScanMemberKept(pos + 1);
    const uint8_t* bytes = FRunRecords.data() + size_t(FScanMembers[size_t(kept)] - FRunFirst) * length;
    // A record deleted since the run was read is ScanNextRecord's to step over.
    if (GetRecordStatus(bytes) == rsDeleted) break;
    FScanSkipped += kept - pos - 1;
    pos = kept;
    Records[count++] = bytes;
  }
  if (count > 0) {
    FScanPos = pos;
    TakeScanMember(*data, FScanMembers[size_t(pos)]);
    CopyCurrentRecordOut(RecordBuffer, 0);
  }
  return count;
}

uint16_t TKOLVEXCursor::ScanNextRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteGetRecord(REQUEST_GETNEXTRECORD, RecordBuffer, false);
  // Most steps take the next live record of the run already read. A record deleted since
  // the run was read leaves the step to the full path below.
  if (const TKOLVEXDataFile* quick = QuickScanStepData()) {
    const TKOLVEXDataFile& data = *quick;
    const int32_t pos = FirstScanMemberKept(FScanPos + 1);
    const int32_t number = FScanMembers[size_t(pos)];
    const uint8_t* bytes = FRunRecords.data() + size_t(number - FRunFirst) * data.RecordLength();
    if (GetRecordStatus(bytes) != rsDeleted) {
      FScanSkipped += pos - FScanPos - 1;
      FScanPos = pos;
      TakeScanMember(data, number);
      return CopyCurrentRecordOut(RecordBuffer, 0);
    }
    // A deleted record after some stepped over: the walk stands on the last of those, as
    // if it had been handed out, for the path below to go on from.
    if (pos > FScanPos + 1) {
      FScanSkipped += pos - FScanPos - 1;
      FScanPos = pos - 1;
      TakeScanMember(data, FScanMembers[size_t(FScanPos)]);
    }
  }
  // The change check of every move comes first: a refresh it makes (another session's
  // changes) repositions the cursor and drops the run.
  TCursorReadScope read(*this);
  for (;;) {
    // What a step of SkipRecords(1) in physical order does, where a run can stand for it:
    // on a record (not at either end, not on the record that followed a vanished one), no
    // cached updates, and nothing of this process waiting in the cache (RunRecord's rule).
    if (!IsPhysicalNavigation() || FCachedUpdates || FTableManager == nullptr || FBTree->FBOF ||
        FBTree->FEOF || FRepositionedAhead || CountInRead() == 0)
      return NextRecordInRead(RecordBuffer);
    TKOLVEXDataFile& data = FTableManager->DataFile();
    if (data.HasUnwrittenBlocks()) return NextRecordInRead(RecordBuffer);
    const int32_t current = FBTree->FCurRecordNumber;
    if (ScanRunHolds(data, current)) {
      ++FScanPos;
    } else if (!ReadScanRun(current)) {
      FScanCount = 0;
      return NextRecordInRead(RecordBuffer);
    }
    const int32_t kept = FirstScanMemberKept(FScanPos);
    FScanSkipped += kept - FScanPos;
    FScanPos = kept;
    const int32_t number = FScanMembers[size_t(FScanPos)];
    TakeScanMember(data, number);
    CalculateFields(FCurrentRecord->Data());
    // A live record with no filter to pass is visible in physical order (IsRecordVisible's
    // answer, without its call for every record of the walk).
    const uint8_t* bytes = FCurrentRecord->Data();
    if ((GetRecordStatus(bytes) != rsDeleted && FFilterSet.FActiveFilters == 0) ||
        FFilterSet.IsRecordVisible(number, bytes))
      return CopyCurrentRecordOut(RecordBuffer, 0);
    // A record deleted since the bitmap was made: the bitmaps lose it as VerifyCurrentRecord
    // has them lose it, and the walk goes on from it with a run taken afresh.
    FFilterSet.CombineFilterBitmaps();
    FFilterSet.DropFilterKey(FCurrentRecord->Data());
    FScanCount = 0;
  }
}

int32_t TKOLVEXCursor::FirstScanMemberKept(int32_t Pos) const {
  if (FScanPrefilter == nullptr) return Pos;
  const size_t length = FTableManager->DataFile().RecordLength();
  if (length <= RecordStatusOffset) return Pos;
  // The run's last member is always taken: the walk must stand on a record of the run
  // when it leaves it.
  if (Pos + 1 >= FScanCount) return Pos;
  return FScanPrefilter->FirstKept(FRunRecords.data(), FRunFirst, length, FScanMembers.data(), Pos, FScanCount - 1);
}

int32_t TKOLVEXCursor::TScanPrefilter::FirstKept(const uint8_t* Run, int32_t RunFirst, size_t Length,
                                                 const int32_t* Members, int32_t Pos, int32_t End) const {
  for (; Pos < End; ++Pos) {
    const uint8_t* bytes = Run + size_t(Members[Pos] - RunFirst) * Length;
    if (kolvex::GetRecordStatus(bytes) == rsDeleted || !Rejects(bytes, Length)) break;
  }
  return Pos;
}

bool TKOLVEXCursor::ReadScanRun(int32_t After) {
  FScanCount = 0;
  const TKOLVEXSparseBitmap* bitmap = FFilterSet.FFilterBitmap.get();
  if (bitmap == nullptr) return false;
  TKOLVEXDataFile& data = FTableManager->DataFile();
  int32_t first = After;
  if (!bitmap->NextBitSet(first)) return false;
  // RunRecord's rules for a read past the cache: a read lock the caller did not hold is
  // given back, and another process's changes noticed now leave the record to the cache's
  // path, which reads it afresh.
  TReadLockGiveBack giveBack(*this);
  if (ReadLockAndDetectChanges()) return false;
  const int32_t slots = data.BlocksInUse();
  const size_t length = std::max<size_t>(data.RecordLength(), 1);
  const int32_t span = std::max<int32_t>(2, int32_t(StatementScanRunBytes / length));
  // FScanMembers[0] is After itself, the record the walk stands on.
  FScanMembers.resize(size_t(span) + 1);
  FScanMembers[0] = After;
  for (;;) {
    if (first > slots) return false;
    FScanMembers[1] = first;
    const int64_t limit = std::min<int64_t>(int64_t(first) + span - 1, slots);
    int32_t count = 1 + bitmap->NextMembers(first, int32_t(limit), FScanMembers.data() + 2, span - 1);
    // A gap wider than a quarter of the run ends it: reading that many unwanted records
    // costs more than a read of its own (CalcPhysicalReadAhead's rule).
    const int32_t maxGap = span / 4;
    for (int32_t i = 1; i < count; ++i)
      if (FScanMembers[size_t(i) + 1] - FScanMembers[size_t(i)] - 1 > maxGap) {
        count = i;
        break;
      }
    const int32_t last = FScanMembers[size_t(count)];
    ReadRun(data, first, last, FRunRecords, FRunFile, FRunGeneration, FRunStamp, FRunFirst, FRunCount);
    // The members the run shows deleted leave the bitmaps at once, and the walk passes
    // over them inside the run already read: a table whose free slots this process does
    // not know (a new process, a rollback) costs a read per run, not one per deleted slot.
    // They leave a leaf of each bitmap at a time: a slot at a time, dropping the members
    // of a run of a table nearly all deleted costs more than reading it.
    int32_t kept = 0;
    std::vector<int32_t> deleted;
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t number = FScanMembers[size_t(i)];
      const uint8_t* bytes = FRunRecords.data() + size_t(number - FRunFirst) * data.RecordLength();
      if (data.RecordLength() > RecordStatusOffset && GetRecordStatus(bytes) == rsDeleted)
        deleted.push_back(number);
      else
        FScanMembers[size_t(++kept)] = number;
    }
    FFilterSet.DropDeletedSlots(deleted);
    if (kept > 0) {
      FScanDataStamp = FLastDataUpdateStamp;
      FScanIndexStamp = FLastIndexUpdateStamp;
      FScanBitmapUsed = bitmap;
      FScanPos = 1;
      FScanCount = kept + 1;
      return true;
    }
    first = last;
    if (!bitmap->NextBitSet(first)) return false;
  }
}

bool TKOLVEXCursor::ReadRecordIfVisible(int32_t RecordNumber, uint8_t* RecordBuffer, int32_t FilterHandle) {
  if (IsRemote() || !IsPhysicalNavigation()) RaiseCursorError(KOLVEX_NOCURRREC);
  TCursorReadScope read(*this);
  bool visible = false;
  if (RecordNumber >= 1 && RecordNumber <= PhysicalRecordsUsed()) {
    FBTree->FCurRecordNumber = RecordNumber;
    FBTree->FBOF = FBTree->FEOF = false;
    TKOLVEXRecord* record = nullptr;
    if (!GetRecord(RecordNumber, false, true, record, 0) &&
        !GetRecord(RecordNumber, false, true, record, 0))
      RaiseCursorError(KOLVEX_FILECORRUPT);
    TakeRecordBytes(*FCurrentRecord, FRecordSize, record->Data(), record->Size());
    PutRecord(record);
    PutRecordNo(FCurrentRecord->Data(), RecordNumber);
    CalculateFields(FCurrentRecord->Data());
    visible = FFilterSet.IsRecordVisible(RecordNumber, FCurrentRecord->Data());
    if (visible && FilterHandle != 0) {
      const TKOLVEXFilter& filter = *FFilterSet.FindFilter(FilterHandle);
      if (!filter.FIsActive) visible = FFilterSet.FilterKeepsRecord(filter, FCurrentRecord->Data());
    }
  }
  CopyCurrentRecordOut(RecordBuffer, visible ? 0 : KOLVEX_EOF);
  return visible;
}

uint16_t TKOLVEXCursor::GetPriorRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteGetRecord(REQUEST_GETPRIORRECORD, RecordBuffer, false);
  TCursorReadScope read(*this);
  if (FBTree->FEOF && StandsByOwnAppendAtEnd()) {
    // Past the record it appended last, still the last: the step back stands on it.
    FBTree->FEOF = false;
  } else {
    if (FBTree->FEOF)
      PositionAtLastKey();
    else
      SkipRecords(-1);
    RefreshCurrentRecord(2);
    VerifyCurrentRecord(2);
  }
  FClearedGoingForward = false;
  FPlaceLeft.Valid = false;
  return CopyCurrentRecordOut(RecordBuffer, FBTree->FBOF ? KOLVEX_BOF : 0);
}

uint16_t TKOLVEXCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  if (IsRemote()) return RemoteGetRecord(REQUEST_GETCURRECORD, RecordBuffer, LockIt);
  TCursorReadScope read(*this);
  if (LockIt && GetRecordNo(FCurrentRecord->Data()) > 0) StartEdit(RecordBuffer);
  return CopyCurrentRecordOut(RecordBuffer, CurrentPlaceResult());
}

uint16_t TKOLVEXCursor::CurrentPlaceResult() const {
  if (FBTree->FBOF && FBTree->FEOF) return KOLVEX_NOCURRREC;
  if (FBTree->FBOF) return KOLVEX_BOF;
  if (FBTree->FEOF) return KOLVEX_EOF;
  return 0;
}

uint16_t TKOLVEXCursor::GetResyncRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return GetCurrentRecord(RecordBuffer, false);
  TCursorReadScope read(*this);
  if (FBTree->FEOF && StandsByOwnAppendAtEnd()) {
    // Where the step back after the two reads that found nothing leaves it.
    FBTree->FEOF = false;
    FClearedGoingForward = false;
    FPlaceLeft.Valid = false;
  }
  return CopyCurrentRecordOut(RecordBuffer, CurrentPlaceResult());
}

uint16_t TKOLVEXCursor::CloneCurrentRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteGetRecord(REQUEST_CLONECURRECORD, RecordBuffer, false);
  TCursorReadScope read(*this);
  RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
  if (FBTree->FBOF && FBTree->FEOF) {
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
    return KOLVEX_NOCURRREC;
  }
  if (RecordBuffer == nullptr) return 0;
  std::memset(RecordBuffer, 0, FRecordSize);
  uint8_t* source = FCurrentRecord->Data();
  std::vector<uint8_t> value;
  for (uint16_t n = 1; n <= FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *GetFieldDefinition(n);
    if (field.ExpressionField || IsFieldBlank(source, field)) continue;
    if (field.DataType == dtBlob) {
      int32_t size = 0;
      FBlobs.OpenBlob(n, source, bomRead, false, true, size, false);
      try {
        value.resize(size_t(size));
        int32_t got = 0;
        if (size > 0) FBlobs.GetBlob(n, source, 0, value.data(), size, got, false);
        int32_t newSize = 0;
        FBlobs.OpenBlob(n, RecordBuffer, bomReadWrite, false, true, newSize, false);
        FBlobs.TruncateBlob(n, RecordBuffer, 0, false);
        if (got > 0) FBlobs.PutBlob(n, RecordBuffer, 0, value.data(), got, false);
      } catch (...) {
        FBlobs.FreeBlob(n, source, false, true);
        throw;
      }
      FBlobs.FreeBlob(n, source, false, true);
      continue;
    }
    if (field.DataType == dtInteger && field.SubType == sdtAutoInc) continue;
    value.assign(field.DataSize, 0);
    bool blank = false;
    GetField(n, source, value.data(), blank);
    PutField(n, RecordBuffer, value.data());
  }
  return 0;
}

uint16_t TKOLVEXCursor::RemoteGetRecord(uint16_t Code, uint8_t* RecordBuffer, bool LockIt) {
  if (Code == REQUEST_GETNEXTRECORD || Code == REQUEST_GETPRIORRECORD)
    return RemoteReadRecord(Code, RecordBuffer);
  uint16_t result = 0;
  std::vector<uint8_t> record(FRecordSize, 0);
  if (RecordBuffer != nullptr && Code == REQUEST_GETCURRECORD)
    std::memcpy(record.data(), RecordBuffer, FRecordSize);
  FRemoteRequestLocks = Code == REQUEST_GETCURRECORD && LockIt;
  struct LockFlag {
    bool& flag;
    ~LockFlag() { flag = false; }
  } lockFlag{FRemoteRequestLocks};
  FRemote.RemoteCall(
      Code,
      [&] {
        FRemote.PackPosition();
        if (Code == REQUEST_GETCURRECORD) {
          FRemote.PackValue(record.data(), FRecordSize);
          FRemote.PackBool(LockIt);
        }
      },
      [&] {
        uint8_t code[2] = {};
        FRemote.UnpackValue(code, 2);
        result = GetLE16(code);
        UnpackCursorInfo();
        FRemote.UnpackValue(record.data(), FRecordSize);
      });
  if (result != 0) std::fill(record.begin(), record.end(), 0);
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, record.data(), FRecordSize);
  if (Code == REQUEST_GETCURRECORD && result == 0 && LockIt &&
      FDatabaseManager->LockProtocol() == 0)
    LockRecord(FBTree->FCurRecordNumber);
  if (Code == REQUEST_CLONECURRECORD && result == 0 && RecordBuffer != nullptr) {
    for (uint16_t n = 1; n <= FFieldCount; ++n) {
      const TKOLVEXFieldDefinition& field = *GetFieldDefinition(n);
      if (field.DataType != dtBlob || IsFieldBlank(RecordBuffer, field)) continue;
      int32_t size = 0;
      FBlobs.OpenBlob(n, RecordBuffer, bomReadWrite, false, false, size, true);
    }
  }
  return result;
}

uint16_t TKOLVEXCursor::RemoteReadRecord(uint16_t Code, uint8_t* RecordBuffer) {
  // The server answers one request with up to FRecordsToRead entries of (result, position,
  // record); the cursor keeps them and serves the following reads in the same direction
  // from them until they are used up or another request moved the server's cursor.
  if (FRemote.NeedRemoteRead(Code)) {
    FLocalReply.Clear();
    FRemote.RemoteCall(
        Code,
        [&] {
          FRemote.PackPosition();
          FRemote.PackInt32(std::max<int32_t>(1, FRecordsToRead));
        },
        [&] { FRemote.SaveLocalReply(); });
  }
  uint8_t code[2] = {};
  if (FRemote.LocalUnpack(code, 2) != 2) RaiseCursorError(KOLVEX_UNCOMPRESS);
  const uint16_t result = GetLE16(code);
  LocalUnpackCursorInfo();
  if (result != 0 || RecordBuffer == nullptr) {
    FRemote.LocalSkip();
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, FRecordSize);
  } else if (FRemote.LocalUnpack(RecordBuffer, FRecordSize) != FRecordSize) {
    RaiseCursorError(KOLVEX_UNCOMPRESS);
  }
  return result;
}

// --- finding the place again -------------------------------------------------------------------------

void TKOLVEXCursor::RepositionPhysical() {
  if (CountInRead() == 0) {
    ClearPosition();
    return;
  }
  int32_t value = FBTree->FCurRecordNumber - 1;
  if (FFilterSet.FFilterBitmap->NextBitSet(value)) {
    FBTree->FCurRecordNumber = value;
    return;
  }
  // Nothing follows the place: the one before it, with EOF set (as the search by key
  // leaves it), so that the next move forward does not read that one again.
  value = FBTree->FCurRecordNumber + 1;
  if (FFilterSet.FFilterBitmap->PriorBitSet(value)) {
    FBTree->FCurRecordNumber = value;
    FBTree->FEOF = true;
    return;
  }
  ClearPosition();
}

bool TKOLVEXCursor::RepositionByKey() {
  if (CountInRead() == 0 || !FBTree->HasIndex()) {
    ClearPosition();
    return false;
  }
  std::vector<uint8_t> key(KeyBufferSize, 0);
  GetKeyValues(FCurrentRecord->Data(), key.data());
  // Keys hold the record ID in every index that is not unique, so the same record is
  // found when it still has its key, the one after it otherwise. A cursor standing before
  // the first or after the last record stays there.
  return FBTree->SearchKey(key.data(), true, true);
}

void TKOLVEXCursor::TakePlace() {
  TKOLVEXBTree& tree = *FBTree;
  const uint8_t* current = FCurrentRecord->Data();
  // Nothing moved the cursor since a change placed it: the place it was given stays,
  // whatever record it stands on for it.
  if (StillAtPlaceLeft()) return;
  auto keep = [&](TPlace Place, bool WithRecord) {
    FPlace = Place;
    FPlaceHasRecord = WithRecord;
    if (WithRecord) FPlaceRecord.assign(current, current + FRecordSize);
  };
  if (tree.FBOF && tree.FEOF)
    keep(FClearedGoingForward ? TPlace::End : TPlace::BeforeFirst, false);
  else if (tree.FBOF)
    keep(TPlace::BeforeFirst, false);
  else if (tree.FEOF)
    keep(TPlace::End, true);
  else
    keep(FRepositionedAhead ? TPlace::Before : TPlace::On, true);
}

bool TKOLVEXCursor::StandsAtPlace() const {
  // The place of a record is its key in index order (with the record ID in an index that
  // is not unique), its slot and record ID in physical order: a slot freed and taken again
  // holds a newer record, which follows the one it held.
  const uint8_t* current = FCurrentRecord->Data();
  const uint8_t* kept = FPlaceRecord.data();
  if (IsPhysicalNavigation()) return GetRecordNo(current) == GetRecordNo(kept) && GetRecordID(current) == GetRecordID(kept);
  std::vector<uint8_t> a(KeyBufferSize, 0), b(KeyBufferSize, 0);
  GetKeyValues(current, a.data());
  GetKeyValues(kept, b.data());
  return std::memcmp(a.data(), b.data(), size_t(FBTree->FKeySize)) == 0;
}

void TKOLVEXCursor::RepositionInNewView() {
  if (!IsRemote() && FIsOpen && FBTree->FBOF && !FBTree->FEOF)
    PlaceBeforeFirst();
  else
    RepositionCurrentRecord();
}

void TKOLVEXCursor::RepositionAfterChange() {
  if (IsRemote() || !FIsOpen) return;
  TakePlace();
  TKOLVEXBTree& tree = *FBTree;
  if (FPlace == TPlace::BeforeFirst) {
    // Whatever is first now is the first the next move forward reads.
    PlaceBeforeFirst();
  } else if (!FPlaceHasRecord) {
    // After the end having read nothing: every record follows the place, and a move back
    // reads the last one.
    PositionAtFirstKey();
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    if (!tree.FBOF && !tree.FEOF) {
      tree.FEOF = true;
      FRepositionedAhead = true;
    }
  } else {
    // On, before or after the record kept: found again by its place, the record there now
    // or the one that follows it.
    FCurrentRecord->SetSize(FRecordSize);
    std::memcpy(FCurrentRecord->Data(), FPlaceRecord.data(), FRecordSize);
    tree.FBOF = tree.FEOF = false;
    // In physical order the place is the kept record's slot, not the one an earlier
    // placing left the cursor on: that was the record after the place (or the one before
    // it at the end, or none), and a record put since into the kept slot or between the
    // two would be passed over.
    if (IsPhysicalNavigation()) tree.FCurRecordNumber = GetRecordNo(FPlaceRecord.data());
    RepositionCurrentRecord();
    if (!tree.FBOF && !tree.FEOF) {
      const bool atPlace = StandsAtPlace();
      // Standing on a record past the place (or just before the record kept) is standing
      // one step ahead: the next move forward reads it.
      FRepositionedAhead = FPlace == TPlace::Before || !atPlace;
      // After the end a move back reads the last record, wherever the place.
      if (FPlace == TPlace::End) tree.FEOF = true;
    }
  }
  KeepPlaceLeft();
}

bool TKOLVEXCursor::StillAtPlaceLeft() const {
  const TKOLVEXBTree& tree = *FBTree;
  const uint8_t* current = FCurrentRecord->Data();
  const TPlaceLeft& left = FPlaceLeft;
  // A record kept in the layout of before a restructuring is no place any more.
  return left.Valid && left.AtBOF == tree.FBOF && left.AtEOF == tree.FEOF && left.Ahead == FRepositionedAhead &&
         left.IndexPos == tree.FIndexPos && left.Number == GetRecordNo(current) && left.ID == GetRecordID(current) &&
         (!FPlaceHasRecord || FPlaceRecord.size() == size_t(FRecordSize));
}

void TKOLVEXCursor::KeepPlaceLeft() {
  const TKOLVEXBTree& tree = *FBTree;
  FPlaceLeft.Valid = true;
  FPlaceLeft.AtBOF = tree.FBOF;
  FPlaceLeft.AtEOF = tree.FEOF;
  FPlaceLeft.Ahead = FRepositionedAhead;
  FPlaceLeft.IndexPos = tree.FIndexPos;
  FPlaceLeft.Number = GetRecordNo(FCurrentRecord->Data());
  FPlaceLeft.ID = GetRecordID(FCurrentRecord->Data());
}

void TKOLVEXCursor::RepositionCurrentRecord() {
  if (IsRemote() || !FIsOpen) return;
  const int32_t number = GetRecordNo(FCurrentRecord->Data());
  const int32_t id = GetRecordID(FCurrentRecord->Data());
  if (IsPhysicalNavigation()) {
    FBTree->FSequenceNumber = 0;
    RepositionPhysical();
  } else {
    RepositionByKey();
  }
  TakeRecordAtPlace(number, id);
}

void TKOLVEXCursor::TakeRecordAtPlace(int32_t Number, int32_t ID, uint8_t Direction) {
  RefreshCurrentRecord(Direction);
  VerifyCurrentRecord(0);
  // The record stood on is gone (or moved away): the cursor now stands on the record that
  // followed its place, which the next forward move must not pass over.
  FRepositionedAhead = !FBTree->FBOF && !FBTree->FEOF && Number > 0 &&
                       (GetRecordNo(FCurrentRecord->Data()) != Number ||
                        GetRecordID(FCurrentRecord->Data()) != ID);
}

// --- range and filters after changes ----------------------------------------------------------------

void TKOLVEXCursor::RefreshRangeAndFilters() {
  if (IsRemote()) return;
  FScanCount = 0;
  FBTree->RefreshRange();
  if (!FFilterSet.FFiltersInEffect) return;
  FFilterSet.UpdateFilters();
  FFilterSet.CombineFilterBitmaps();
  FFilterSet.BuildFilterKeys();
}

void TKOLVEXCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                                const uint8_t* OldRecordBuffer) {
  if (IsRemote()) return;
  FScanCount = 0;
  FBTree->RefreshRange();
  if (!FFilterSet.FFiltersInEffect) return;
  FFilterSet.UpdateRecordInFilters(RecordUpdated, RecordBuffer);
  FFilterSet.CombineFilterBitmaps();
  FFilterSet.MoveFilterKey(RecordUpdated, RecordBuffer, OldRecordBuffer);
  FFilterSet.KeepFilterKeysAtThreshold();
}

void TKOLVEXCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer) {
  if (IsRemote()) return;
  FScanCount = 0;
  FBTree->RefreshRange();
  if (!FFilterSet.FFiltersInEffect) return;
  FFilterSet.DeleteRecordFromFilters(RecordDeleted);
  FFilterSet.CombineFilterBitmaps();
  FFilterSet.DropFilterKey(RecordBuffer);
  FFilterSet.KeepFilterKeysAtThreshold();
}

// --- read-ahead sizing ---------------------------------------------------------------------------------

int32_t TKOLVEXCursor::CalcPhysicalReadAhead(int32_t Capacity, uint8_t Direction) {
  const int32_t start = FBTree->FCurRecordNumber;
  if (Capacity <= 1 || start <= 0 || !FFilterSet.FFilterBitmap) return 1;
  const bool forward = Direction != 2;
  const int32_t maxGap = Capacity / 4;
  int32_t last = start;
  int32_t value = start;
  if (forward) {
    // The members the run could take, found in one pass rather than one search each;
    // each is taken as the search from the one before would find it (none after the
    // bitmap's bound).
    const TKOLVEXSparseBitmap& bitmap = *FFilterSet.FFilterBitmap;
    std::vector<int32_t> members(static_cast<size_t>(Capacity));
    const int32_t limit = int32_t(std::min<int64_t>(int64_t(start) + Capacity - 1, INT32_MAX));
    const int32_t count = bitmap.NextMembers(start, limit, members.data(), Capacity);
    for (int32_t i = 0; i < count && last < bitmap.FBitCount; ++i) {
      if (int64_t(members[size_t(i)]) - last - 1 > maxGap) break;
      last = members[size_t(i)];
    }
    return last - start + 1;
  }
  for (;;) {
    const bool found = forward ? FFilterSet.FFilterBitmap->NextBitSet(value) : FFilterSet.FFilterBitmap->PriorBitSet(value);
    if (!found) break;
    const int64_t gap = forward ? int64_t(value) - last - 1 : int64_t(last) - value - 1;
    const int64_t span = forward ? int64_t(value) - start + 1 : int64_t(start) - value + 1;
    if (gap > maxGap || span > Capacity) break;
    last = value;
  }
  return forward ? last - start + 1 : start - last + 1;
}

int32_t TKOLVEXCursor::CalcReadAheadRecords(int32_t Capacity, uint8_t Direction) {
  int32_t result = FReadAheadRecords;
  if (Direction == 1 || Direction == 2) {
    if (IsPhysicalNavigation()) {
      result = CalcPhysicalReadAhead(Capacity, Direction);
    } else if (FBTree->FCurrentPage != nullptr && FBTree->FCurKeyCounter >= 1 &&
               FBTree->FCurKeyCounter <= FBTree->FCurrentPage->NumberOfKeys()) {
      result = FBTree->CountRecordRun(*FBTree->FCurrentPage, std::max(Capacity, 1),
                                     FBTree->FCurKeyCounter, Direction == 1);
    }
  }
  result = std::max(result, FReadAheadRecords);
  ++FTotalReadAheads;
  FTotalSizeReadAheads += result;
  return result;
}

int32_t TKOLVEXCursor::CalcReadAheadBlocks(int32_t Capacity) {
  return std::max(1, std::min(FReadAheadBlocks, Capacity));
}

}  // namespace kolvex
