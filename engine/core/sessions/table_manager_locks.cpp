// The table manager's locks and the table side of transactions.
//
// Record, table and semaphore locks are byte locks on the data file, tried without waiting
// and retried LockRetries times LockWait milliseconds apart. Read, write and transaction
// locks are the table's entry in the database's lock file. A record or table lock released
// inside a transaction moves to the transaction's sets and keeps its byte lock until the
// transaction ends, so that nobody changes what the transaction has changed before it is
// committed or rolled back.
//
// A transaction that appends past the end the data file had when it started takes the byte
// lock of the first such record only and notes the others without one: nobody else can
// see those records before the commit (the transaction lock keeps every other writer out
// and nothing reaches the disk earlier), and the one byte lock held keeps every other
// table lock out, as a byte lock per record would. The commit releases them all. This
// keeps a bulk append from paying a system call per record, twice.
//
// A transaction whose record byte locks reach FRecordLockEscalation tries once, without
// waiting, to take the table's whole record range (the bytes a table lock takes) in their
// place, and holds it until the transaction ends, as a table lock taken inside it would be
// held. Meanwhile its further record locks are only noted; another process's record or
// table lock fails after its retries, also for a record the transaction never touched.
// When the try is refused the transaction goes on with single locks. At the end the range
// is given back but for the records still locked, which keep their byte locks without a
// moment's gap.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/engine_settings.h"


namespace kolvex {

void TKOLVEXTableManager::SetLockBit(TKOLVEXSparseBitmap& Bitmap, int32_t Number) {
  if (Bitmap.FBitCount < Number) Bitmap.FBitCount = Number;
  Bitmap.SetBit(Number);
}

std::vector<int32_t> TKOLVEXTableManager::MembersOf(const TKOLVEXSparseBitmap& Bitmap) {
  // A commit after a bulk append walks 100,000s of members: many at a time, a leaf each.
  std::vector<int32_t> members;
  int32_t chunk[1024];
  for (int32_t after = 0;;) {
    const int32_t got = Bitmap.NextMembers(after, INT32_MAX, chunk, 1024);
    members.insert(members.end(), chunk, chunk + got);
    if (got < 1024) break;
    after = chunk[got - 1];
  }
  return members;
}

bool TKOLVEXTableManager::MayNoteRecordLockOnly(int32_t RecordNum) const {
  return FInTransaction && FTransactionNewRecords > 0 && RecordNum >= FTransactionNewRecords &&
         FByteLockedRecords > 0 && FTableManagerLocks != nullptr &&
         FTableManagerLocks->FLockStates.Contains(lsTransLocked);
}

void TKOLVEXTableManager::EscalateRecordLocks() {
  // The records this manager holds byte locks of: every locked one but the noted ones.
  std::vector<int32_t> held;
  auto note = [&](int32_t n) {
    if (!(n <= FUnheldRecordLocks.FBitCount && FUnheldRecordLocks.BitSet(n))) held.push_back(n);
  };
  for (int32_t n : FRecordLocks.Members()) note(n);
  for (int32_t n = 0; FTransactionRecordLocks.NextBitSet(n);) note(n);
  FNextEscalationTry = FByteLockedRecords > INT32_MAX / 2 ? INT32_MAX : FByteLockedRecords * 2;
  // Anything else means the bookkeeping is not what the range would replace: keep it.
  if (int32_t(held.size()) != FByteLockedRecords) return;
  if (!FDataFile->LockTableOver(held)) return;
  FRecordRangeLocked = true;
  FByteLockedRecords = 0;
  FUnheldRecordLocks.ClearBits();
}

void TKOLVEXTableManager::ReleaseRecordRange() {
  FNextEscalationTry = 0;
  if (!FRecordRangeLocked) return;
  const std::vector<int32_t> kept = FRecordLocks.Members();
  FRecordRangeLocked = false;
  FUnheldRecordLocks.ClearBits();
  FByteLockedRecords = int32_t(kept.size());
  if (!FDataFile->UnlockTableKeeping(kept)) Raise(KOLVEX_UNLOCKFAILED);
}

void TKOLVEXTableManager::HoldNotedRecordLocks(bool All) {
  if (FRecordRangeLocked) return;  // the range covers them until the transaction ends
  // Once the transaction's records can be seen, or are gone, a lock that outlives the
  // transaction must be a byte lock like any other.
  // Only those still locked, unless All: after a bulk append they are a handful of the
  // noted ones, and the walk goes over them instead.
  std::vector<int32_t> noted;
  if (All) {
    noted = MembersOf(FUnheldRecordLocks);
  } else {
    for (int32_t n : FRecordLocks.Members())
      if (n <= FUnheldRecordLocks.FBitCount && FUnheldRecordLocks.BitSet(n)) noted.push_back(n);
  }
  for (int32_t n : noted) {
    if (!FDataFile->LockRecord(n)) Raise(KOLVEX_RECLOCKFAILED);
    FUnheldRecordLocks.ClearBit(n);
    ++FByteLockedRecords;
  }
}

bool TKOLVEXTableManager::ReleaseRecordByteLock(int32_t RecordNum) {
  if (FRecordRangeLocked) {
    if (RecordNum <= FUnheldRecordLocks.FBitCount && FUnheldRecordLocks.BitSet(RecordNum))
      FUnheldRecordLocks.ClearBit(RecordNum);
    return true;  // the range covers it until the transaction ends
  }
  if (RecordNum <= FUnheldRecordLocks.FBitCount && FUnheldRecordLocks.BitSet(RecordNum)) {
    FUnheldRecordLocks.ClearBit(RecordNum);
    return true;
  }
  if (!FDataFile->UnlockRecord(RecordNum)) return false;
  if (FByteLockedRecords > 0) --FByteLockedRecords;
  return true;
}

bool TKOLVEXTableManager::CheckForRecordLock(int32_t RecordNum) const {
  return RecordNum > 0 && FRecordLocks.Contains(RecordNum);
}

bool TKOLVEXTableManager::CheckForTransactionRecordLock(int32_t RecordNum) const {
  return RecordNum > 0 && RecordNum <= FTransactionRecordLocks.FBitCount &&
         FTransactionRecordLocks.BitSet(RecordNum);
}

// --- record locks ----------------------------------------------------------------------------

bool TKOLVEXTableManager::LockRecord(int32_t RecordToLock) {
  // The table lock covers every record.
  if (FTableLock || FTransactionTableLock) return false;
  if (RecordToLock <= 0 || CheckForRecordLock(RecordToLock)) Raise(KOLVEX_RECLOCKFAILED);
  bool changed = false;
  if (!CheckForTransactionRecordLock(RecordToLock) && !IsRemote()) {
    if (!StrictChangeDetection()) changed = ReadLockTable();
    if (FRecordRangeLocked) {
      // Covered by the transaction's range.
    } else if (MayNoteRecordLockOnly(RecordToLock)) {
      SetLockBit(FUnheldRecordLocks, RecordToLock);
    } else {
      for (uint32_t failures = 0; !FDataFile->LockRecord(RecordToLock);) {
        // Waiting with the read lock held would keep the holder of the record from writing.
        ReadUnlockTable();
        if (++failures > FDatabaseManager->LockRetries()) Raise(KOLVEX_RECLOCKFAILED);
        OSSleep(FDatabaseManager->LockWait());
        if (ReadLockTable()) changed = true;
      }
      ++FByteLockedRecords;
    }
  }
  FRecordLocks.Add(RecordToLock);
  if (CheckForTransactionRecordLock(RecordToLock)) FTransactionRecordLocks.ClearBit(RecordToLock);
  if (FInTransaction && !FRecordRangeLocked && !IsRemote() &&
      FByteLockedRecords >= std::max(FRecordLockEscalation, FNextEscalationTry))
    EscalateRecordLocks();
  return changed;
}

bool TKOLVEXTableManager::LockRecordsForTransaction(const int32_t* Numbers, int32_t Count) {
  if (FTableLock || FTransactionTableLock || Count <= 0) return false;
  if (!FInTransaction || IsRemote()) {
    bool changed = false;
    for (int32_t k = 0; k < Count; ++k) {
      if (CheckForRecordLock(Numbers[k])) continue;
      changed = LockRecord(Numbers[k]) || changed;
      UnlockRecord(Numbers[k]);
    }
    return changed;
  }
  std::vector<int32_t> fresh;
  fresh.reserve(size_t(Count));
  for (int32_t k = 0; k < Count; ++k) {
    const int32_t n = Numbers[k];
    if (n <= 0 || (k > 0 && n <= Numbers[k - 1])) Raise(KOLVEX_RECLOCKFAILED);
    if (!CheckForRecordLock(n) && !CheckForTransactionRecordLock(n)) fresh.push_back(n);
  }
  if (fresh.empty()) return false;
  bool changed = !StrictChangeDetection() && ReadLockTable();
  // The records locked so far go into the transaction's set together: there they keep
  // their byte locks until the transaction ends, and the escalation counts them.
  size_t noted = 0, done = 0;
  auto note = [&] {
    if (done <= noted) return;
    FTransactionRecordLocks.FBitCount = std::max(FTransactionRecordLocks.FBitCount, fresh[done - 1]);
    FTransactionRecordLocks.SetMembers(std::span<const int32_t>(fresh.data() + noted, done - noted));
    noted = done;
  };
  auto escalationDue = [&](int64_t More) {
    return !FRecordRangeLocked &&
           int64_t(FByteLockedRecords) + More >= int64_t(std::max(FRecordLockEscalation, FNextEscalationTry));
  };
  try {
    // A run that reaches the escalation by itself tries for the range before any byte lock.
    if (escalationDue(int64_t(fresh.size()))) EscalateRecordLocks();
    for (; done < fresh.size() && !FRecordRangeLocked; ++done) {
      const int32_t n = fresh[done];
      if (MayNoteRecordLockOnly(n)) {
        SetLockBit(FUnheldRecordLocks, n);
        continue;
      }
      for (uint32_t failures = 0; !FDataFile->LockRecord(n);) {
        ReadUnlockTable();
        if (++failures > FDatabaseManager->LockRetries()) Raise(KOLVEX_RECLOCKFAILED);
        OSSleep(FDatabaseManager->LockWait());
        if (ReadLockTable()) changed = true;
      }
      ++FByteLockedRecords;
      if (escalationDue(0)) {
        ++done;
        note();
        EscalateRecordLocks();
        --done;
      }
    }
    // Past the loop every record is held: by its byte lock, noted, or in the range.
    done = fresh.size();
    note();
  } catch (...) {
    note();
    throw;
  }
  return changed;
}

void TKOLVEXTableManager::UnlockRecord(int32_t RecordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  if (RecordToUnlock <= 0 ||
      (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock)))
    Raise(KOLVEX_UNLOCKFAILED);
  if (FInTransaction) {
    SetLockBit(FTransactionRecordLocks, RecordToUnlock);
  } else {
    if (!IsRemote() && !ReleaseRecordByteLock(RecordToUnlock)) Raise(KOLVEX_UNLOCKFAILED);
    if (CheckForTransactionRecordLock(RecordToUnlock))
      FTransactionRecordLocks.ClearBit(RecordToUnlock);
  }
  FRecordLocks.Remove(RecordToUnlock);
}

void TKOLVEXTableManager::UnlockAll(bool TransactionLocks) {
  // Highest record first: its byte lies lowest, and the system keeps a file's locks in a
  // list sorted by offset, so each release finds its lock at the front instead of walking
  // past all the others.
  const std::vector<int32_t> members =
      TransactionLocks ? MembersOf(FTransactionRecordLocks) : FRecordLocks.Members();
  if (TransactionLocks && !FInTransaction && !FTableLock && !FTransactionTableLock && !IsRemote()) {
    // The end of a transaction: the set is emptied at once rather than member by member.
    // So is the set of noted locks (a bulk append's records) when every one of them goes
    // here: they are found in one walk beside the members, and hold no byte lock to give.
    const std::vector<int32_t> noted = MembersOf(FUnheldRecordLocks);
    std::vector<int32_t> notedGone;
    auto forgetNoted = [&] {
      if (notedGone.size() == noted.size()) {
        FUnheldRecordLocks.ClearBits();
      } else {
        for (int32_t n : notedGone) FUnheldRecordLocks.ClearBit(n);
      }
    };
    auto nextNoted = noted.rbegin();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      while (nextNoted != noted.rend() && *nextNoted > *it) ++nextNoted;
      if (nextNoted != noted.rend() && *nextNoted == *it) {
        notedGone.push_back(*it);
      } else if (!ReleaseRecordByteLock(*it)) {
        for (auto done = members.rbegin(); done != it; ++done) FTransactionRecordLocks.ClearBit(*done);
        forgetNoted();
        Raise(KOLVEX_UNLOCKFAILED);
      }
      FRecordLocks.Remove(*it);
    }
    forgetNoted();
    FTransactionRecordLocks.ClearBits();
  } else {
    for (auto it = members.rbegin(); it != members.rend(); ++it) UnlockRecord(*it);
  }
  if (TransactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// --- the table lock ------------------------------------------------------------------------------

bool TKOLVEXTableManager::LockTable() {
  if (FTableLock || !FRecordLocks.Empty() || FTransactionRecordLocks.TotalBitsSet() > 0)
    Raise(KOLVEX_LOCKED);
  bool changed = false;
  if (!FTransactionTableLock && !IsRemote()) {
    for (uint32_t failures = 0; !FDataFile->LockTable();) {
      if (++failures > FDatabaseManager->LockRetries()) Raise(KOLVEX_LOCKED);
      OSSleep(FDatabaseManager->LockWait());
    }
    // A lock-file lock already held has shown this process the other processes' work.
    if (FTableManagerLocks == nullptr || FTableManagerLocks->FLockStates.Empty())
      changed = PerformChangeDetection();
  }
  FTableLock = true;
  return changed;
}

void TKOLVEXTableManager::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) Raise(KOLVEX_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    if (!IsRemote() && !FDataFile->UnlockTable()) Raise(KOLVEX_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// --- semaphores -----------------------------------------------------------------------------------

bool TKOLVEXTableManager::LockSemaphore(int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > GetEngineSettings().SemaphoreLockRange) return false;
  for (uint32_t failures = 0; !FDataFile->LockSemaphore(SemaphoreToLock);) {
    if (++failures > FDatabaseManager->LockRetries()) return false;
    OSSleep(FDatabaseManager->LockWait());
  }
  SetLockBit(FSemaphoreLocks, SemaphoreToLock);
  return true;
}

bool TKOLVEXTableManager::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > GetEngineSettings().SemaphoreLockRange)
    return false;
  if (!FDataFile->UnlockSemaphore(SemaphoreToUnlock)) return false;
  FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
  return true;
}

void TKOLVEXTableManager::UnlockAllSemaphores() {
  for (int32_t n : MembersOf(FSemaphoreLocks)) UnlockSemaphore(n);
}

// --- lock-file locks -------------------------------------------------------------------------------

bool TKOLVEXTableManager::ReadLockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return false;
  return FTableManagerLocks->ReadLock() && PerformChangeDetection();
}

void TKOLVEXTableManager::ReadUnlockTable() {
  if (FTableManagerLocks == nullptr || FTableLock) return;
  FTableManagerLocks->ReadUnlock();
}

bool TKOLVEXTableManager::WriteLockTable() {
  if (FTableManagerLocks == nullptr) return false;
  if (FTableLock) {
    // The table lock keeps every other writer of the table out, but not a copy of the
    // database's files under the database transaction lock: a write outside a transaction
    // takes the table's transaction byte for its length, as a plain writer does, so that
    // no table changes under a backup whatever lock its writer holds.
    if (!FInTransaction && !FTableLockWriting && !IsRemote()) {
      if (FTableManagerLocks->FLockStates.Contains(lsTransLocked)) return false;
      if (!FTableManagerLocks->FLockManager->LockRegionWait(
              GetEngineSettings().WriteLockTimeout, 1,
              GetEngineSettings().TransLockByte - FTableManagerLocks->FTableID))
        Raise(KOLVEX_WRITELOCK);
      FTableManagerLocks->FLockStates.Include(lsTransLocked);
      FTableLockWriting = true;
    }
    return false;
  }
  // Outside a transaction the writer also takes the table's transaction byte, which keeps
  // it apart from every transaction on the table.
  return FTableManagerLocks->WriteLock(!FInTransaction) && PerformChangeDetection();
}

void TKOLVEXTableManager::WriteUnlockTable() {
  if (FTableManagerLocks == nullptr) return;
  if (FTableLockWriting) {
    FTableLockWriting = false;
    FTableManagerLocks->TransUnlock();
  }
  if (FTableLock) return;
  FTableManagerLocks->WriteUnlock(!FInTransaction);
}

// --- transactions -------------------------------------------------------------------------------------

void TKOLVEXTableManager::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  if (!IsRemote()) {
    if (FExclusive) FlushBuffers(false, false, false, false, false);
    if (FDatabaseManager->RestrictedTransaction()) {
      if (FTableManagerLocks != nullptr && FTableManagerLocks->TransLock()) PerformChangeDetection();
    } else {
      // The database manager holds the database-wide transaction lock.
      if (FTableManagerLocks != nullptr) FTableManagerLocks->FLockStates.Include(lsTransLocked);
      PerformChangeDetection();
    }
  }
  FTransactionNewRecords = IsRemote() ? 0 : FDataFile->BlocksInUse() + 1;
  FInTransaction = true;
}

void TKOLVEXTableManager::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  FTransactionNewRecords = 0;
  if (!IsRemote()) FreeBuffers(true, true, false);
  UnlockAll(true);
  try {
    HoldNotedRecordLocks(false);
  } catch (...) {
    // The appended records are gone again: a lock on one of them guards nothing.
  }
  std::exception_ptr failure;
  try {
    ReleaseRecordRange();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!IsRemote() && FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr)
    FTableManagerLocks->TransUnlock();
  if (failure) std::rethrow_exception(failure);
}

void TKOLVEXTableManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  PrepareCommit(nullptr, ForceFlush, ReleaseLocks);
  FinishCommit(ReleaseLocks);
}

void TKOLVEXTableManager::PrepareCommit(TKOLVEXCommitJournal* Journal, bool ForceFlush,
                                        bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  FCommitPrepared = true;
  FCommitTookWrite = false;
  const bool restricted = !IsRemote() && FDatabaseManager->RestrictedTransaction() &&
                          FTableManagerLocks != nullptr;
  TKOLVEXEngineFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  try {
    if (!IsRemote()) {
      HoldNotedRecordLocks(!ReleaseLocks);
      // Readers must not see the table half written: a restricted transaction writes under
      // the table's write lock (its transaction byte is held already), and keeps it until
      // the whole commit is on disk.
      if (restricted) {
        FCommitTookWrite = !FTableManagerLocks->FLockStates.Contains(lsWriteLocked);
        FTableManagerLocks->WriteLock(false);
      }
      if (Journal != nullptr) {
        Journal->BeginTable(FTableName);
        for (TKOLVEXEngineFile* f : files) Journal->Attach(*f);
      }
      FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
      if (Journal != nullptr)
        for (TKOLVEXEngineFile* f : files) Journal->Detach(*f);
    }
  } catch (...) {
    if (Journal != nullptr)
      for (TKOLVEXEngineFile* f : files) Journal->Detach(*f);
    // Nothing is released: the transaction goes on with its locks, and the caller can
    // still roll it back, which drops whatever was not written.
    AbortCommit();
    throw;
  }
}

void TKOLVEXTableManager::FinishCommit(bool ReleaseLocks) {
  if (!FCommitPrepared) return;
  FCommitPrepared = false;
  if (FCommitTookWrite) FTableManagerLocks->WriteUnlock(false);
  FCommitTookWrite = false;
  if (!ReleaseLocks) {
    FInTransaction = true;
    return;
  }
  FTransactionNewRecords = 0;
  if (!IsRemote() && FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr)
    FTableManagerLocks->TransUnlock();
  UnlockAll(true);
  ReleaseRecordRange();
}

void TKOLVEXTableManager::AbortCommit() noexcept {
  if (!FCommitPrepared) return;
  FCommitPrepared = false;
  // The commit may have left its journal for the next user of the table: this process
  // too looks at the files again before it reads, though its own writes moved the
  // change counters.
  FChangesSeen = false;
  if (FCommitTookWrite) {
    try {
      FTableManagerLocks->WriteUnlock(false);
    } catch (...) {
      // The commit's failure is the one to report.
    }
  }
  FCommitTookWrite = false;
  FInTransaction = true;
}

// --- the destructor's clean-up -------------------------------------------------------------------

void TKOLVEXTableManager::ReleaseEverything() noexcept {
  // Byte locks live in the process's shared file object, which other sessions keep using
  // after this manager is gone: leave none of them behind.
  if (!IsRemote() && FDataFile->FIsOpen) {
    for (const std::vector<int32_t>& members : {FRecordLocks.Members(), MembersOf(FTransactionRecordLocks)})
      for (auto it = members.rbegin(); it != members.rend(); ++it) ReleaseRecordByteLock(*it);
    if (FRecordRangeLocked) FDataFile->UnlockTableKeeping({});
    if (FTableLock || FTransactionTableLock) FDataFile->UnlockTable();
    for (int32_t n : MembersOf(FSemaphoreLocks)) FDataFile->UnlockSemaphore(n);
  }
  FRecordRangeLocked = false;
  FRecordLocks.Clear();
  FTransactionRecordLocks.ClearBits();
  FUnheldRecordLocks.ClearBits();
  FByteLockedRecords = 0;
  FSemaphoreLocks.ClearBits();
  FTableLock = FTransactionTableLock = false;
  if (FTableManagerLocks != nullptr) {
    try {
      FTableManagerLocks->ReadUnlock();
      FTableManagerLocks->WriteUnlock(!FInTransaction);
      if (FDatabaseManager->RestrictedTransaction()) FTableManagerLocks->TransUnlock();
    } catch (...) {
      // Best effort; the database lock manager releases the rest when it goes.
    }
  }
}

}  // namespace kolvex
