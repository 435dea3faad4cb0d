// The lock file and its lock managers (see lock_file.h).
//
// Contents of the lock file, all integers little-endian:
//
//   offset 0   int32  update count: +1 on every rewrite of the directory (2^31-1 wraps to 1)
//   offset 4   int32  directory size S = 4 + the bytes of all entries
//   offset 8   S - 4 bytes of entries, one per table in table-ID order:
//                | L (1 byte) | L bytes of the table name |
//
//   offset 1,114,112 (0x110000)  change counters, uint64 each, shared through a mapping:
//                slot 0 for the database transaction write lock, slot n for table ID n,
//                then the mark of processes without the counters (the file's last bytes)
//
// Invariants: the table ID of an entry is its position counting from 1; entries are only
// ever appended, so a table keeps its ID for the life of the file; the file is rewritten
// in place and never truncated, so bytes between offset 4 + S and the counters mean
// nothing. A reader trusts nothing it reads: S must lie within the file and end before
// the counters, every entry within S, and there are at most 4,096 entries; anything else
// is a damaged lock file (8961), never a read past the data. A file of 0 bytes is an empty
// directory.
//
// The change counters. Whoever takes a table's write lock raises the table's counter when
// it gets the lock and again before it gives the lock back; so does every write to the
// table's files (also under a table lock, which writes without the write lock), after the
// bytes are written; the database transaction write lock raises slot 0 the same way. A
// process that saw both counters unchanged since it last looked at the table's header and
// journal under a lock therefore knows that nobody has written to the table since (nor
// died writing it, leaving a journal): it need not read the header again nor look for a
// journal. The counters live in the lock file so that every process that shares the locks
// shares them; nothing needs them durable. A lock file that cannot be mapped (in memory,
// read-only) leaves every look a full one. Each raise adds exactly one, and a lock manager
// counts the raises it made itself: what it reports is the others' raises, so that a
// process's own writes (and its own write locks) cost it no look. A raise for a journal
// this process replayed for a dead one is not counted as its own: its other tables must
// look at what the replay wrote. What a process counts as its own is its own: a child made
// by fork starts with none, though it copied its parent's counts.
//
// Processes without the counters. A process that cannot map them (the disk has no room for
// their bytes; a network share, where each machine would map a copy of its own) raises
// nothing when it writes, so while one works in the folder no other process may trust the
// counters. Such a process holds one random byte of the "without" range below for as long
// as it has the lock file open, and sets the mark (the counters' last slot) under the lock
// file's write lock, by a plain write of the file, which every mapping of the file shows.
// The mark goes up by one each time it is set and each time it is cleared: odd, someone is
// without and every look is a full one; the mark's value is part of the database-wide count
// a process compares, so that one that saw nothing of the period since its last look still
// looks again. A process with the counters that finds the mark odd clears it, now and then,
// when it can take the lock file's write lock and the whole "without" range: then nobody is
// left without them, whether they closed the folder or were killed. The mark's write cannot
// fail for want of room where any process has mapped the counters (their bytes got their
// place on the disk then); where it fails, a process that maps them later finds the held
// byte as it opens and sets the mark itself. Only the mark's last byte changes when it is
// set, so a read through the mapping never sees it half written.
//
// Lock ranges, counted down from the top of the signed 64-bit offsets (F = file lock byte
// 0x7FFFFFFFFFFFFFFF, T = transaction lock byte = F - 65,535, R = read, write and
// transaction write lock byte = T - 4,096; n = table ID 1..4,096; s = a random slot
// 1..65,534):
//
//   lock-file read lock        1 byte at F - 65,535 + s - 1
//   lock-file write lock       65,535 bytes from F - 65,535
//   database transaction lock  4,096 bytes from T - 4,096  (every table's transaction byte)
//   table transaction lock     1 byte at T - n
//   table read lock            1 byte at R - n * 65,535 + s - 1
//   table write lock           65,535 bytes from R - n * 65,535 (every read slot of table n)
//   database trans write lock  268,431,360 bytes from R - 268,431,360 (every table's range)
//   process without counters   1 byte at W + s - 1, W = R - 268,431,360 - 131,072
//   every process without      65,534 bytes from W
//
//   presence of a manager      1 byte at P + s - 1, P = R - 268,431,360 - 65,535
//   year held alone            65,535 bytes from P (every presence slot)
//
// So readers of a table coexist, a writer excludes the table's readers and writers, a
// table transaction lock excludes other transactions and writers outside a transaction
// (they take the transaction byte too), the database transaction lock excludes every
// table's transaction byte, and the database transaction write lock excludes every reader
// and writer. A manager is present in the database from its opening to its end, locks or
// none; the year held alone excludes every other manager's presence, so that a whole-
// folder operation knows nobody else has the database open and keeps everyone out while
// it copies or replaces its files. None of the ranges reaches F itself, which the file
// layer keeps for its sharing modes.
#include "engine/core/locks/lock_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_system.h"
#include "engine/core/os/random.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/index_key.h"

namespace kolvex {

struct TKOLVEXRegionWaiter {
  std::condition_variable Wake;
};

// The waiters of this process for the regions of one lock file.
struct TKOLVEXLockFileWaiters {
  std::map<std::pair<int64_t, int64_t>, std::deque<TKOLVEXRegionWaiter*>> Queues;
  uint64_t Releases = 0;  // raised by every release of a region of this file here
  // Threads queued for any region: a release with none skips the wake-up.
  std::atomic<int32_t> Waiting{0};
};

namespace {

// The lock file's own read and write locks are waited for this long.
constexpr uint16_t kLockFileTimeout = 90;
// Random read slots are drawn from 1 to this.
constexpr int32_t kSlotCount = 65534;
// The directory never reaches past this (4,096 entries of 256 bytes and more).
constexpr int64_t kMaxDirectorySize = 8 + int64_t(MAX_LOCK_FILE_TABLES) * 256;
// The change counters: a page-aligned place past every directory, slot 0, one per table
// ID, and one unused slot at the very end.
constexpr int64_t kChangeCountersOffset = 0x110000;
constexpr size_t kChangeCountersLength = sizeof(uint64_t) * size_t(MAX_LOCK_FILE_TABLES + 2);
// A lock file longer than this is not one of ours.
constexpr int64_t kMaxLockFileSize = kChangeCountersOffset + int64_t(kChangeCountersLength);
// The counters' last slot: the mark of processes without them.
constexpr int32_t kMarkSlot = MAX_LOCK_FILE_TABLES + 1;
constexpr int64_t kMarkOffset = kChangeCountersOffset + int64_t(sizeof(uint64_t)) * kMarkSlot;
// A process with the counters that finds the mark set tries to clear it this often at most.
constexpr uint32_t kMarkLookMs = 50;
// Where a new lock file is written before it is renamed into place.
constexpr const char* kNewLockFileExtension = ".lk$";

// A failure of the system that no wait mends: no room on the disk or in the quota, a file
// system that is read-only or failing.
bool RefusedForGood(const EKOLVEXEngineError& E) {
  switch (E.OSErrorCode) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

void PutInt32(uint8_t* p, int32_t v) {
  const auto u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}

int32_t GetInt32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The longest prefix of at most Max bytes that does not end inside a UTF-8 sequence.
size_t Utf8Prefix(const std::string& S, size_t Max) {
  if (S.size() <= Max) return S.size();
  size_t n = Max;
  while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
  return n;
}

TKOLVEXEngineSettings& Settings() { return GetEngineSettings(); }

// Holds a lock file's section for a scope.
class FileSection {
 public:
  explicit FileSection(TKOLVEXEngineFile& File) : FFile(File) { FFile.LockFile(); }
  ~FileSection() { FFile.UnlockFile(); }
  FileSection(const FileSection&) = delete;
  FileSection& operator=(const FileSection&) = delete;

 private:
  TKOLVEXEngineFile& FFile;
};

// --- waiting in turn ---------------------------------------------------------------------
//
// A region of a lock file is granted by the file lock alone, which never waits: whoever
// asks first after a release gets it. Left at that, the waiters of one process (every
// remote session of a server lives in one) would poll side by side and an unlucky one
// could lose turn after turn. So the threads of this process that wait for one region
// queue for it in the order they came, and only the first of the queue asks the file. A
// release by this process wakes the first waiter of every queue of that file at once;
// a holder in another process is noticed by asking again after a short pause, so between
// processes the file lock stays the arbiter.
//
//   lock file name -> TKOLVEXLockFileWaiters: (offset, length) -> queue of waiters, first asks

class TLockWaiting {
 public:
  std::mutex Mutex;
  // Entries stay once made: one per lock file this process ever waited on.
  TKOLVEXLockFileWaiters& File(const std::string& Name) {
    auto& entry = FFiles[Name];
    if (!entry) entry = std::make_unique<TKOLVEXLockFileWaiters>();
    return *entry;
  }

 private:
  std::map<std::string, std::unique_ptr<TKOLVEXLockFileWaiters>> FFiles;
};

TLockWaiting& LockWaiting() {
  static TLockWaiting* waiting = new TLockWaiting();  // lives as long as any thread may wait
  return *waiting;
}

// How long the first waiter pauses before asking the file again when no release of this
// process woke it: short at first, so that a lock held briefly by another process is
// taken soon, growing to a millisecond for a long hold.
std::chrono::microseconds RetryPause(uint32_t Tries) {
  return std::chrono::microseconds(std::min<uint32_t>(1000, 50u << std::min<uint32_t>(Tries, 5)));
}

}  // namespace

// --- TKOLVEXTableLockManager -----------------------------------------------------------

TKOLVEXTableLockManager::TKOLVEXTableLockManager(TKOLVEXDatabaseLockManager* Owner,
                                                 int32_t TableID, std::string TableName)
    : FLockManager(Owner), FTableID(TableID), FTableName(std::move(TableName)) {}

size_t TKOLVEXTableLockManager::EntrySize() const { return 1 + Utf8Prefix(FTableName, 255); }

size_t TKOLVEXTableLockManager::Write(uint8_t* Buffer) const {
  const size_t n = Utf8Prefix(FTableName, 255);
  Buffer[0] = uint8_t(n);
  std::copy(FTableName.begin(), FTableName.begin() + std::ptrdiff_t(n), Buffer + 1);
  return n + 1;
}

std::string TKOLVEXTableLockManager::ProperDatabaseName() const {
  return FLockManager->ProperDatabaseName();
}

namespace {

void RaiseTableLockError(uint16_t Code, const TKOLVEXTableLockManager& T, bool NameTable) {
  ErrorContext c;
  c.DatabaseName = T.ProperDatabaseName();
  if (NameTable) c.TableName = T.FTableName;
  RaiseEngineError(Code, c);
}

int64_t TableRangeBase(int32_t TableID) {
  return Settings().ReadLockByte - int64_t(TableID) * Settings().ReadLockRange;
}

int64_t TableTransByte(int32_t TableID) { return Settings().TransLockByte - TableID; }

// Runs Body under the lock file's write lock, released whatever Body does (a failure of
// Body is the one reported, not one of the release after it).
template <class F>
void WithLockWriteLock(TKOLVEXDatabaseLockManager& Manager, F&& Body) {
  Manager.LockWriteLock();
  try {
    Body();
  } catch (...) {
    try {
      Manager.LockWriteUnlock();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  Manager.LockWriteUnlock();
}

// The first byte of the range of processes without the counters, a gap below every
// table's range.
int64_t WithoutsBase() {
  const TKOLVEXEngineSettings& e = Settings();
  return e.TransWriteLockByte - e.TransWriteLockRange - 2 * 65536;
}

}  // namespace

bool TKOLVEXTableLockManager::ReadLock() {
  if (!FLockStates.Empty()) return false;
  uint16_t slot = 0;
  if (!FLockManager->LockRandomSlot(slot, Settings().ReadLockTimeout, TableRangeBase(FTableID)))
    RaiseTableLockError(KOLVEX_READLOCK, *this, true);
  FReadLockSlot = slot;
  FLockStates.Include(lsReadLocked);
  return true;
}

void TKOLVEXTableLockManager::ReadUnlock() {
  if (!FLockStates.Contains(lsReadLocked)) return;
  if (!FLockManager->UnlockSlot(FReadLockSlot, TableRangeBase(FTableID)))
    RaiseTableLockError(KOLVEX_READUNLOCK, *this, true);
  FLockStates.Exclude(lsReadLocked);
}

bool TKOLVEXTableLockManager::WriteLock(bool TransLock) {
  if (FLockStates.Contains(lsWriteLocked)) return false;
  const uint16_t timeout = Settings().WriteLockTimeout;
  bool tookTrans = false;
  if (TransLock && !FLockStates.Contains(lsTransLocked)) {
    if (!FLockManager->LockRegionWait(timeout, 1, TableTransByte(FTableID)))
      RaiseTableLockError(KOLVEX_WRITELOCK, *this, true);
    FLockStates.Include(lsTransLocked);
    tookTrans = true;
  }
  if (!FLockManager->LockRegionWait(timeout, Settings().WriteLockRange, TableRangeBase(FTableID))) {
    if (tookTrans && FLockManager->UnlockRegion(1, TableTransByte(FTableID)))
      FLockStates.Exclude(lsTransLocked);
    RaiseTableLockError(KOLVEX_WRITELOCK, *this, true);
  }
  FLockStates.Include(lsWriteLocked);
  FLockManager->NoteChange(FTableID);
  return tookTrans;
}

void TKOLVEXTableLockManager::WriteUnlock(bool TransUnlock) {
  // Ranges that a database-wide lock holds are released with it, never table by table:
  // a table's bytes are only part of that region.
  if (FLockStates.Contains(lsWriteLocked) && !FLockManager->DatabaseTransWriteLocked()) {
    FLockManager->NoteChange(FTableID);
    if (!FLockManager->UnlockRegion(Settings().WriteLockRange, TableRangeBase(FTableID)))
      RaiseTableLockError(KOLVEX_WRITEUNLOCK, *this, true);
    FLockStates.Exclude(lsWriteLocked);
  }
  if (TransUnlock && FLockStates.Contains(lsTransLocked) && !FLockManager->DatabaseTransLocked()) {
    if (!FLockManager->UnlockRegion(1, TableTransByte(FTableID)))
      RaiseTableLockError(KOLVEX_WRITEUNLOCK, *this, true);
    FLockStates.Exclude(lsTransLocked);
  }
}

bool TKOLVEXTableLockManager::TransLock() {
  if (FLockStates.Contains(lsTransLocked)) return false;
  if (!FLockManager->LockRegionWait(Settings().TransLockTimeout, 1, TableTransByte(FTableID)))
    RaiseTableLockError(KOLVEX_TRANSLOCK, *this, false);
  FLockStates.Include(lsTransLocked);
  return true;
}

void TKOLVEXTableLockManager::TransUnlock() {
  if (!FLockStates.Contains(lsTransLocked)) return;
  if (!FLockManager->UnlockRegion(1, TableTransByte(FTableID)))
    RaiseTableLockError(KOLVEX_TRANSUNLOCK, *this, false);
  FLockStates.Exclude(lsTransLocked);
}

// --- TKOLVEXDatabaseLockManager --------------------------------------------------------

TKOLVEXDatabaseLockManager::TKOLVEXDatabaseLockManager(TKOLVEXLockFileOwner* Owner)
    : FDatabaseManager(Owner) {}

TKOLVEXDatabaseLockManager::~TKOLVEXDatabaseLockManager() {
  ReleasePresence();
  ReleaseAll();
  if (FWithoutSlot != 0) {
    // The last to leave clears the mark at once rather than leave the others' looks full
    // until one of them clears it.
    UnlockSlot(FWithoutSlot, WithoutsBase());
    FWithoutSlot = 0;
    try {
      if (FLockFile.LockRegion(Settings().FileLockByte - Settings().FileLockRange, Settings().FileLockRange, true)) {
        if (FLockFile.LockRegion(WithoutsBase(), kSlotCount, true)) {
          FileSection section(FLockFile);
          uint64_t mark = 0;
          if (FLockFile.ReadAt(kMarkOffset, &mark, int32_t(sizeof mark), true) == int32_t(sizeof mark) &&
              (mark & 1) != 0) {
            ++mark;
            FLockFile.Seek(kMarkOffset, 0);
            FLockFile.Write(&mark, int32_t(sizeof mark));
          }
          FLockFile.LockRegion(WithoutsBase(), kSlotCount, false);
        }
        UnlockRegion(Settings().FileLockRange, Settings().FileLockByte - Settings().FileLockRange);
      }
    } catch (...) {
      // Left to the others to clear.
    }
  }
  FTableLockManagers.clear();
  OSUnmapFile(FChangeCounters, kChangeCountersLength);
  FChangeCounters = nullptr;
  try {
    FLockFile.CloseFile();
  } catch (...) {
    // Closing a registered file does not fail; a destructor must not throw in any case.
  }
}

void TKOLVEXDatabaseLockManager::ReleaseAll() noexcept {
  if (FReadOnly || !FLockFile.FIsOpen) return;
  const TKOLVEXEngineSettings& e = Settings();
  if (FDatabaseTransWriteLocked)
    UnlockRegion(e.TransWriteLockRange, e.TransWriteLockByte - e.TransWriteLockRange);
  if (FDatabaseTransLocked) UnlockRegion(e.TransLockRange, e.TransLockByte - e.TransLockRange);
  for (auto& t : FTableLockManagers) {
    // States that the database-wide locks set were released with them above.
    if (t->FLockStates.Contains(lsReadLocked)) UnlockSlot(t->FReadLockSlot, TableRangeBase(t->FTableID));
    if (t->FLockStates.Contains(lsWriteLocked) && !FDatabaseTransWriteLocked)
      UnlockRegion(e.WriteLockRange, TableRangeBase(t->FTableID));
    if (t->FLockStates.Contains(lsTransLocked) && !FDatabaseTransLocked)
      UnlockRegion(1, TableTransByte(t->FTableID));
    t->FLockStates = TKOLVEXLockStates();
  }
  FDatabaseTransLocked = FDatabaseTransWriteLocked = false;
}

std::string TKOLVEXDatabaseLockManager::ProperDatabaseName() const {
  return FDatabaseManager->ProperDatabaseName();
}

std::string TKOLVEXDatabaseLockManager::LockFileName() const {
  return FDatabaseManager->GetDirectory() + Settings().LockFileName;
}

void TKOLVEXDatabaseLockManager::Raise(uint16_t Code, const std::string& TableName) const {
  ErrorContext c;
  c.DatabaseName = ProperDatabaseName();
  c.TableName = TableName;
  RaiseEngineError(Code, c);
}

// --- opening ---------------------------------------------------------------------------

void TKOLVEXDatabaseLockManager::Open() {
  const bool inMemory = FDatabaseManager->InMemory();
  const std::string name = LockFileName();
  {
    TLockWaiting& waiting = LockWaiting();
    std::lock_guard lock(waiting.Mutex);
    FWaiters = &waiting.File(name);
  }
  FLockFile.FInMemory = inMemory;
  FLockFile.FFileName = name;
  FLockFile.FHidden = true;
  FLockFile.FExclusive = false;
  FReadOnly = false;

  const uint32_t start = TickCount();
  std::exception_ptr last;
  bool removed = false;
  for (;;) {
    try {
      if (!FLockFile.Exists()) {
        // A folder nobody may write in cannot get a lock file, and nobody can change its
        // tables either: the database is read-only and needs no locks.
        if (!inMemory) {
          const std::string folder = FDatabaseManager->GetDirectory();
          if (OSFileReadOnly(folder.empty() ? std::string(".") : folder) == 1) {
            FReadOnly = true;
            return;
          }
        }
        CreateLockFile(name);
      }
      if (!OpenLockFile(name)) continue;
      // Once only: a file made anew that still cannot be written is not the umask's doing.
      if (FReadOnly && !removed && (removed = RemoveUnwritableLockFile(name))) {
        FReadOnly = false;
        continue;
      }
      return;
    } catch (const EKOLVEXEngineError& e) {
      // A damaged directory stays damaged however long we wait, and so does a disk that
      // refused the new file's bytes.
      if (e.ErrorCode == KOLVEX_HEADERCORRUPT || RefusedForGood(e)) {
        FLockFile.CloseFile();
        throw;
      }
      last = std::current_exception();
    }
    FLockFile.CloseFile();
    if (ElapsedTicks(start, TickCount()) >= FOpenTimeout) std::rethrow_exception(last);
    OSSleep(1);
  }
}

void TKOLVEXDatabaseLockManager::CreateLockFile(const std::string& Name) {
  const bool inMemory = FLockFile.FInMemory;
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  TKOLVEXEngineFile created;
  created.FInMemory = inMemory;
  created.FHidden = true;
  created.FFileName = registry.GetTempFileName(FDatabaseManager->GetDirectory(),
                                               kNewLockFileExtension, inMemory, true);
  created.CreateFile();
  try {
    FUpdateCount = 0;
    BuildTableDirectory();
    WriteDirectory(created);
    created.CloseFile();
    created.RenameFile(Name);
  } catch (...) {
    created.CloseFile();
    // Another process may have put its lock file in place first; that one is used then.
    registry.DeleteFile(created.FFileName, inMemory);
    FTableLockManagers.clear();
    FUpdateCount = 0;
    if (!FLockFile.Exists()) throw;
  }
}

bool TKOLVEXDatabaseLockManager::OpenLockFile(const std::string& Name) {
  FLockFile.FFileName = Name;
  FLockFile.FReadOnly = false;
  FLockFile.OpenFile();
  // Sharing is taken by now: a file taken away from under its name after this was taken
  // away by someone who saw nobody holding it, before this open had its share.
  const OSHandle system = FLockFile.FInMemory || FLockFile.FBaseFile == nullptr
                             ? OS_INVALID_HANDLE
                             : FLockFile.FBaseFile->PositionedWriteHandle();
  if (system != OS_INVALID_HANDLE && !OSHandleNamesFile(system, Name)) {
    FLockFile.CloseFile();
    return false;
  }
  // Locks need a file that can be written; one that cannot is marked read-only.
  if (FLockFile.FMarkedReadOnly || FLockFile.FReadOnly) {
    FReadOnly = true;
    return true;
  }
  MapChangeCounters();
  if (!FTableLockManagers.empty()) return true;
  LockReadLock();
  try {
    ReadTableDirectory();
  } catch (...) {
    LockReadUnlock();
    throw;
  }
  LockReadUnlock();
  return true;
}

bool TKOLVEXDatabaseLockManager::RemoveUnwritableLockFile(const std::string& Name) {
  if (FLockFile.FInMemory) return false;
  const std::string folder = FDatabaseManager->GetDirectory();
  if (OSFileReadOnly(folder.empty() ? std::string(".") : folder) == 1) return false;
  FLockFile.CloseFile();
  // The delete holds the file exclusively while it takes the name away, and is refused
  // while any program has it open: a program opening it meanwhile is refused and tries
  // again, and finds the new one. A file without any write bit is marked read-only by
  // whoever did it, not by a umask, and stays.
  const bool removed = OSDeleteFile(Name);
  if (!removed && !OpenLockFile(Name)) return true;  // replaced meanwhile: opened anew
  return removed;
}

void TKOLVEXDatabaseLockManager::MapChangeCounters() {
  if (FChangeCounters != nullptr || FWithoutSlot != 0 || FLockFile.FInMemory) return;
  // The mapping makes the file long enough by itself.
  FChangeCounters = static_cast<uint64_t*>(FLockFile.MapShared(kChangeCountersOffset, kChangeCountersLength));
  if (FChangeCounters == nullptr) {
    MarkWithoutCounters();
    return;
  }
  FOwnChanges = std::make_unique<std::atomic<uint64_t>[]>(MAX_LOCK_FILE_TABLES + 1);
  FOwnForkGeneration.store(OSForkGeneration());
  try {
    MarkWithoutsFound();
  } catch (...) {
    OSUnmapFile(FChangeCounters, kChangeCountersLength);
    FChangeCounters = nullptr;
    FOwnChanges.reset();
    throw;
  }
}

void TKOLVEXDatabaseLockManager::MarkWithoutCounters() {
  WithLockWriteLock(*this, [&] {
    if (!LockRandomSlot(FWithoutSlot, kLockFileTimeout, WithoutsBase())) Raise(KOLVEX_LOCKWRITELOCK);
    try {
      WriteMarkUnmapped();
    } catch (...) {
      UnlockSlot(FWithoutSlot, WithoutsBase());
      FWithoutSlot = 0;
      throw;
    }
  });
}

bool TKOLVEXDatabaseLockManager::WriteMarkUnmapped() {
  FileSection section(FLockFile);
  uint64_t mark = 0;
  // A file that ends before the mark has never been mapped: the mark reads as 0.
  if (FLockFile.GetSize() >= kMarkOffset + int64_t(sizeof mark)) FLockFile.ReadAt(kMarkOffset, &mark, int32_t(sizeof mark));
  if ((mark & 1) != 0) return true;
  ++mark;
  try {
    FLockFile.Seek(kMarkOffset, 0);
    FLockFile.Write(&mark, int32_t(sizeof mark));
  } catch (const EKOLVEXEngineError& e) {
    // No room for the mark's bytes, or a file the system does not let grow to them: they
    // were never given their place, so nobody has mapped the counters yet.
    if (e.OSErrorCode == ENOSPC || e.OSErrorCode == EDQUOT || e.OSErrorCode == EFBIG) return false;
    throw;
  }
  return true;
}

void TKOLVEXDatabaseLockManager::MarkWithoutsFound() {
  WithLockWriteLock(*this, [&] {
    // Taken whole, the range shows that nobody holds a byte of it.
    const bool nobody = FLockFile.LockRegion(WithoutsBase(), kSlotCount, true);
    if (nobody) FLockFile.LockRegion(WithoutsBase(), kSlotCount, false);
    // Set when someone is without them and not marked, cleared when a process without them
    // died marked and nobody else is left.
    std::atomic_ref<uint64_t> mark(FChangeCounters[kMarkSlot]);
    if (((mark.load() & 1) == 0) != nobody) mark.fetch_add(1);
  });
}

bool TKOLVEXDatabaseLockManager::ClearMarkOfTheGone() const {
  const uint32_t now = TickCount();
  uint32_t last = FMarkLook.load();
  if (ElapsedTicks(last, now) < kMarkLookMs || !FMarkLook.compare_exchange_strong(last, now)) return false;
  // One try of each: a reader of the directory or a process without the counters keeps the
  // mark for the next try. The file's own locks leave this process's waiters untouched.
  auto& self = const_cast<TKOLVEXDatabaseLockManager&>(*this);
  const TKOLVEXEngineSettings& e = Settings();
  const int64_t fileLock = e.FileLockByte - e.FileLockRange;
  if (!self.FLockFile.LockRegion(fileLock, e.FileLockRange, true)) return false;
  bool cleared = false;
  if (self.FLockFile.LockRegion(WithoutsBase(), kSlotCount, true)) {
    std::atomic_ref<uint64_t> mark(FChangeCounters[kMarkSlot]);
    if ((mark.load() & 1) != 0) mark.fetch_add(1);
    cleared = true;
    self.FLockFile.LockRegion(WithoutsBase(), kSlotCount, false);
  }
  self.UnlockRegion(e.FileLockRange, fileLock);
  return cleared;
}

void TKOLVEXDatabaseLockManager::ForgetOwnChangesAfterFork() const {
  const uint32_t generation = OSForkGeneration();
  if (FOwnForkGeneration.load(std::memory_order_relaxed) == generation) return;
  // The child's only thread: nobody raises meanwhile.
  for (int32_t i = 0; i <= MAX_LOCK_FILE_TABLES; ++i) FOwnChanges[size_t(i)].store(0);
  FOwnForkGeneration.store(generation);
}

bool TKOLVEXDatabaseLockManager::ChangeCounts(int32_t TableID, uint64_t& Table, uint64_t& Database) const {
  if (FChangeCounters == nullptr || TableID < 1 || TableID > MAX_LOCK_FILE_TABLES) return false;
  ForgetOwnChangesAfterFork();
  const std::atomic_ref<uint64_t> mark(FChangeCounters[kMarkSlot]);
  // A raise of this manager bumps the counter first and its own count after: own counts
  // read the same before and after the counters belong to those counters (a raise of
  // another thread in between would otherwise be taken off before it was there, hiding
  // another's change as well). The mark read the same before and after: no process without
  // the counters came or went between (whatever such a process writes comes after it set
  // the mark).
  for (;;) {
    const uint64_t before = mark.load();
    if ((before & 1) != 0) {
      if (ClearMarkOfTheGone()) continue;
      return false;
    }
    const uint64_t ownTable = FOwnChanges[TableID].load(), ownDatabase = FOwnChanges[0].load();
    const uint64_t table = std::atomic_ref<uint64_t>(FChangeCounters[TableID]).load();
    const uint64_t database = std::atomic_ref<uint64_t>(FChangeCounters[0]).load();
    if (FOwnChanges[TableID].load() != ownTable || FOwnChanges[0].load() != ownDatabase) continue;
    if (mark.load() != before) continue;
    Table = table - ownTable;
    Database = database - ownDatabase + (before << 40);
    return true;
  }
}

void TKOLVEXDatabaseLockManager::NoteChange(int32_t TableID, bool Own) {
  if (FChangeCounters == nullptr || TableID < 0 || TableID > MAX_LOCK_FILE_TABLES) return;
  ForgetOwnChangesAfterFork();
  std::atomic_ref<uint64_t>(FChangeCounters[TableID]).fetch_add(1);
  if (Own) FOwnChanges[TableID].fetch_add(1);
}

// --- the directory ---------------------------------------------------------------------

void TKOLVEXDatabaseLockManager::BuildTableDirectory() {
  FTableLockManagers.clear();
  std::vector<std::string> names;
  FDatabaseManager->ListTableNames(names);
  for (const std::string& n : names) {
    if (int32_t(FTableLockManagers.size()) >= MAX_LOCK_FILE_TABLES) break;
    FTableLockManagers.push_back(std::make_unique<TKOLVEXTableLockManager>(
        this, int32_t(FTableLockManagers.size()) + 1, n));
  }
}

void TKOLVEXDatabaseLockManager::ReadTableDirectory() {
  if (FReadOnly) return;
  FileSection section(FLockFile);

  const int64_t fileSize = FLockFile.GetSize();
  if (fileSize == 0) return;  // an empty directory
  const std::string lockName = Settings().LockFileName;
  if (fileSize < 8 || fileSize > kMaxLockFileSize) Raise(KOLVEX_HEADERCORRUPT, lockName);

  uint8_t head[8];
  FLockFile.Seek(0, 0);
  FLockFile.Read(head, 8);
  const int32_t count = GetInt32(head);
  if (count == FUpdateCount) return;
  const int32_t size = GetInt32(head + 4);
  if (size < 4 || int64_t(size) + 4 > std::min(fileSize, kMaxDirectorySize))
    Raise(KOLVEX_HEADERCORRUPT, lockName);

  std::vector<uint8_t> entries(size_t(size - 4));
  if (!entries.empty()) FLockFile.Read(entries.data(), int32_t(entries.size()));

  // Walk every entry before changing anything, so a damaged directory leaves the list
  // as it was.
  std::vector<std::string> names;
  for (size_t pos = 0; pos < entries.size();) {
    const size_t len = entries[pos];
    if (pos + 1 + len > entries.size() || int32_t(names.size()) >= MAX_LOCK_FILE_TABLES)
      Raise(KOLVEX_HEADERCORRUPT, lockName);
    names.emplace_back(reinterpret_cast<const char*>(entries.data() + pos + 1), len);
    pos += 1 + len;
  }
  for (size_t i = FTableLockManagers.size(); i < names.size(); ++i)
    FTableLockManagers.push_back(
        std::make_unique<TKOLVEXTableLockManager>(this, int32_t(i) + 1, names[i]));
  FUpdateCount = count;
}

void TKOLVEXDatabaseLockManager::WriteTableDirectory() {
  if (FReadOnly) return;
  WriteDirectory(FLockFile);
}

void TKOLVEXDatabaseLockManager::WriteDirectory(TKOLVEXEngineFile& File) {
  FileSection section(File);

  size_t size = 4;
  for (const auto& t : FTableLockManagers) size += t->EntrySize();
  std::vector<uint8_t> buffer(4 + size);
  const int32_t count = IncrementCounter(FUpdateCount);
  PutInt32(buffer.data(), count);
  PutInt32(buffer.data() + 4, int32_t(size));
  size_t pos = 8;
  for (const auto& t : FTableLockManagers) pos += t->Write(buffer.data() + pos);
  File.Seek(0, 0);
  File.Write(buffer.data(), int32_t(buffer.size()));
  File.Flush();
  FUpdateCount = count;
}

int32_t TKOLVEXDatabaseLockManager::FindTable(const std::string& Name) const {
  for (size_t i = 0; i < FTableLockManagers.size(); ++i)
    if (CompareFileNames(FTableLockManagers[i]->FTableName, Name) == 0) return int32_t(i);
  return -1;
}

void TKOLVEXDatabaseLockManager::CheckTableLimit() const {
  if (int32_t(FTableLockManagers.size()) >= MAX_LOCK_FILE_TABLES) Raise(KOLVEX_DATABASEFULL);
}

TKOLVEXTableLockManager* TKOLVEXDatabaseLockManager::AddTable(const std::string& TableName) {
  TKOLVEXTableLockManager* result = nullptr;
  WithLockWriteLock(*this, [&] {
    ReadTableDirectory();
    const int32_t found = FindTable(TableName);
    if (found >= 0) {
      result = FTableLockManagers[size_t(found)].get();
    } else {
      CheckTableLimit();
      FTableLockManagers.push_back(std::make_unique<TKOLVEXTableLockManager>(
          this, int32_t(FTableLockManagers.size()) + 1, TableName));
      try {
        WriteTableDirectory();
      } catch (...) {
        // Not on disk, so no ID: another process may give this number to another table.
        FTableLockManagers.pop_back();
        throw;
      }
      result = FTableLockManagers.back().get();
    }
  });
  return result;
}

// --- database-wide locks ---------------------------------------------------------------

void TKOLVEXDatabaseLockManager::TransLockDatabase() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!LockRegionWait(e.TransLockTimeout, e.TransLockRange, e.TransLockByte - e.TransLockRange))
    Raise(KOLVEX_TRANSLOCK);
  FDatabaseTransLocked = !FReadOnly;
  for (auto& t : FTableLockManagers) t->FLockStates.Include(lsTransLocked);
}

void TKOLVEXDatabaseLockManager::TransUnlockDatabase() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!UnlockRegion(e.TransLockRange, e.TransLockByte - e.TransLockRange))
    Raise(KOLVEX_TRANSUNLOCK);
  FDatabaseTransLocked = false;
  for (auto& t : FTableLockManagers) t->FLockStates.Exclude(lsTransLocked);
}

void TKOLVEXDatabaseLockManager::TransWriteLockDatabase() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!LockRegionWait(e.WriteLockTimeout, e.TransWriteLockRange,
                      e.TransWriteLockByte - e.TransWriteLockRange))
    Raise(KOLVEX_TRANSLOCK);
  FDatabaseTransWriteLocked = !FReadOnly;
  NoteChange(0);
  for (auto& t : FTableLockManagers) t->FLockStates.Include(lsWriteLocked);
}

void TKOLVEXDatabaseLockManager::TransWriteUnlockDatabase() {
  const TKOLVEXEngineSettings& e = Settings();
  NoteChange(0);
  if (!UnlockRegion(e.TransWriteLockRange, e.TransWriteLockByte - e.TransWriteLockRange))
    Raise(KOLVEX_TRANSUNLOCK);
  FDatabaseTransWriteLocked = false;
  for (auto& t : FTableLockManagers) t->FLockStates.Exclude(lsWriteLocked);
}

// --- the directory's own locks ---------------------------------------------------------

void TKOLVEXDatabaseLockManager::LockReadLock() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!LockRandomSlot(FLockSlot, kLockFileTimeout, e.FileLockByte - e.FileLockRange))
    Raise(KOLVEX_LOCKREADLOCK);
}

void TKOLVEXDatabaseLockManager::LockReadUnlock() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!UnlockSlot(FLockSlot, e.FileLockByte - e.FileLockRange)) Raise(KOLVEX_LOCKREADUNLOCK);
}

void TKOLVEXDatabaseLockManager::LockWriteLock() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!LockRegionWait(kLockFileTimeout, e.FileLockRange, e.FileLockByte - e.FileLockRange))
    Raise(KOLVEX_LOCKWRITELOCK);
}

void TKOLVEXDatabaseLockManager::LockWriteUnlock() {
  const TKOLVEXEngineSettings& e = Settings();
  if (!UnlockRegion(e.FileLockRange, e.FileLockByte - e.FileLockRange))
    Raise(KOLVEX_LOCKWRITEUNLOCK);
}

// --- polling waits ---------------------------------------------------------------------

bool TKOLVEXDatabaseLockManager::LockRandomSlot(uint16_t& Slot, uint16_t TimeOut, int64_t Base) {
  if (FReadOnly) return true;
  const uint32_t limit = uint32_t(TimeOut) * 1000;
  const uint32_t start = TickCount();
  while (ElapsedTicks(start, TickCount()) < limit) {
    // A fresh draw on every try: another reader may hold the slot drawn before.
    const auto s = uint16_t(std::max<int32_t>(1, Random(kSlotCount + 1)));
    if (FLockFile.LockRegion(Base + s - 1, 1, true)) {
      Slot = s;
      return true;
    }
    YieldThread();
  }
  return false;
}

bool TKOLVEXDatabaseLockManager::UnlockSlot(uint16_t Slot, int64_t Base) {
  if (FReadOnly) return true;
  const bool done = FLockFile.LockRegion(Base + Slot - 1, 1, false);
  WakeWaiters();
  return done;
}

bool TKOLVEXDatabaseLockManager::LockRegionWait(uint16_t TimeOut, int64_t Length, int64_t Offset) {
  if (FReadOnly) return true;
  if (TimeOut == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeOut);
  TLockWaiting& waiting = LockWaiting();
  std::unique_lock lock(waiting.Mutex);
  if (FWaiters == nullptr) FWaiters = &waiting.File(LockFileName());
  TKOLVEXLockFileWaiters& file = *FWaiters;
  std::deque<TKOLVEXRegionWaiter*>& queue = file.Queues[{Offset, Length}];
  TKOLVEXRegionWaiter me;
  queue.push_back(&me);
  ++file.Waiting;
  bool granted = false;
  uint32_t tries = 0;
  try {
    for (;;) {
      if (queue.front() == &me) {
        const uint64_t seen = file.Releases;
        lock.unlock();
        granted = FLockFile.LockRegion(Offset, Length, true);
        lock.lock();
        if (granted || std::chrono::steady_clock::now() >= deadline) break;
        // A release here since the try: ask again at once.
        if (file.Releases != seen) continue;
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + RetryPause(tries++));
        me.Wake.wait_until(lock, until, [&] { return file.Releases != seen; });
      } else {
        if (std::chrono::steady_clock::now() >= deadline) break;
        me.Wake.wait_until(lock, deadline, [&] { return queue.front() == &me; });
      }
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    queue.erase(std::find(queue.begin(), queue.end(), &me));
    --file.Waiting;
    if (!queue.empty()) queue.front()->Wake.notify_one();
    throw;
  }
  // The next in turn asks now (it fails while this one holds the region, and then waits
  // for its release).
  const bool first = queue.front() == &me;
  queue.erase(std::find(queue.begin(), queue.end(), &me));
  --file.Waiting;
  if (first && !queue.empty()) queue.front()->Wake.notify_one();
  return granted;
}

bool TKOLVEXDatabaseLockManager::UnlockRegion(int64_t Length, int64_t Offset) {
  if (FReadOnly) return true;
  const bool done = FLockFile.LockRegion(Offset, Length, false);
  WakeWaiters();
  return done;
}

void TKOLVEXDatabaseLockManager::WakeWaiters() {
  // Any release may be what a waiter for an overlapping region waits for. A waiter counts
  // itself before it first asks the file, so a release it could have missed sees it here.
  if (FWaiters == nullptr || FWaiters->Waiting.load() == 0) return;
  TLockWaiting& waiting = LockWaiting();
  std::lock_guard lock(waiting.Mutex);
  ++FWaiters->Releases;
  for (auto& [region, queue] : FWaiters->Queues)
    if (!queue.empty()) queue.front()->Wake.notify_one();
}

int32_t TKOLVEXDatabaseLockManager::RegionWaiters(int64_t Length, int64_t Offset) {
  if (FWaiters == nullptr) return 0;
  std::lock_guard lock(LockWaiting().Mutex);
  const auto at = FWaiters->Queues.find({Offset, Length});
  return at == FWaiters->Queues.end() ? 0 : int32_t(at->second.size());
}

// --- the year held alone ------------------------------------------------------------

namespace {

constexpr int64_t kPresenceRange = kSlotCount + 1;

int64_t PresenceBase() {
  const TKOLVEXEngineSettings& e = Settings();
  return e.TransWriteLockByte - e.TransWriteLockRange - kPresenceRange;
}

}  // namespace

void TKOLVEXDatabaseLockManager::TakePresence() {
  if (FReadOnly || FPresenceSlot != 0 || !FLockFile.FIsOpen) return;
  uint16_t slot = 0;
  // Refused for a moment only by a hold being tried; a hold that stays is a whole-folder
  // operation at work, which the caller is told of rather than kept waiting.
  if (!LockRandomSlot(slot, FPresenceTimeout, PresenceBase())) Raise(KOLVEX_LOCKREADLOCK);
  FPresenceSlot = slot;
}

void TKOLVEXDatabaseLockManager::ReleasePresence() noexcept {
  if (FReadOnly || FPresenceSlot == 0 || !FLockFile.FIsOpen) return;
  ReleaseHold();
  UnlockSlot(FPresenceSlot, PresenceBase());
  FPresenceSlot = 0;
}

bool TKOLVEXDatabaseLockManager::HoldAlone() {
  if (FHeldAlone) return true;
  if (FReadOnly || FPresenceSlot == 0 || !FLockFile.FIsOpen) return false;
  // One try over the whole range with this manager's own slot folded in: any other slot
  // held, by another process or by another manager here, refuses it, nothing changed.
  const int64_t base = PresenceBase();
  if (!FLockFile.LockRegionOver(base, kPresenceRange, {base + FPresenceSlot - 1})) return false;
  FHeldAlone = true;
  return true;
}

void TKOLVEXDatabaseLockManager::ReleaseHold() noexcept {
  if (!FHeldAlone) return;
  const int64_t base = PresenceBase();
  FLockFile.UnlockRegionKeeping(base, kPresenceRange, {base + FPresenceSlot - 1});
  FHeldAlone = false;
  WakeWaiters();
}

}  // namespace kolvex
