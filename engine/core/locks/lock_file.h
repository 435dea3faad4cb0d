// The lock file of a database folder and its lock managers. The file's contents give every
// shared table of the database a small number, its table ID, the same in every process; byte
// ranges far beyond its end are locked to express table read, write and transaction locks and
// the database-wide transaction locks between processes and between sessions of one process.
// The layout of the file and of the lock ranges is drawn at the top of lock_file.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/os/files_engine_file.h"

namespace kolvex {

class TKOLVEXDatabaseLockManager;
struct TKOLVEXLockFileWaiters;

// Most tables one lock file can number: one transaction byte per table ID.
inline constexpr int32_t MAX_LOCK_FILE_TABLES = 4096;

enum TKOLVEXLockState : uint8_t { lsReadLocked, lsWriteLocked, lsTransLocked };

// A set of lock states.
class TKOLVEXLockStates {
 public:
  bool Contains(TKOLVEXLockState S) const { return (FBits & Bit(S)) != 0; }
  void Include(TKOLVEXLockState S) { FBits = uint8_t(FBits | Bit(S)); }
  void Exclude(TKOLVEXLockState S) { FBits = uint8_t(FBits & ~Bit(S)); }
  bool Empty() const { return FBits == 0; }

 private:
  static uint8_t Bit(TKOLVEXLockState S) { return uint8_t(1u << S); }
  uint8_t FBits = 0;
};

// What a database lock manager needs of the database it belongs to. The database manager
// implements it; tests use a small stand-in.
class TKOLVEXLockFileOwner {
 public:
  virtual ~TKOLVEXLockFileOwner() = default;
  // The database folder with a trailing "/" (may be empty for the in-memory database).
  virtual std::string GetDirectory() const = 0;
  // True for the in-memory database: its lock file is an in-memory file.
  virtual bool InMemory() const = 0;
  // The database's name in error messages.
  virtual std::string ProperDatabaseName() const = 0;
  // The names of the database's tables, used to number them when the lock file is new.
  virtual void ListTableNames(std::vector<std::string>& List) = 0;
};

// One table's entry in the lock file and the lock-file locks this process's table manager
// holds on it.
class TKOLVEXTableLockManager {
 public:
  TKOLVEXTableLockManager(TKOLVEXDatabaseLockManager* Owner, int32_t TableID,
                          std::string TableName);
  TKOLVEXTableLockManager(const TKOLVEXTableLockManager&) = delete;
  TKOLVEXTableLockManager& operator=(const TKOLVEXTableLockManager&) = delete;

  // The directory entry (a length byte and the name, cut to 255 bytes on a character
  // boundary): its size, and writing it at Buffer (which has room for EntrySize bytes).
  size_t EntrySize() const;
  size_t Write(uint8_t* Buffer) const;

  // Table read lock: false, doing nothing, when any lock state is held already; else takes
  // one random read slot of the table (10225 when not granted in time) and answers true.
  bool ReadLock();
  void ReadUnlock();  // 10226
  // Table write lock: false when held already. With TransLock set, the table's transaction
  // byte is taken first unless held. True when the transaction byte was taken here.
  // 10227 when not granted in time (a transaction byte taken here is released again).
  bool WriteLock(bool TransLock);
  // Releases the write range and, with TransUnlock, the transaction byte (10228).
  void WriteUnlock(bool TransUnlock);
  // Table transaction lock: false when held already, else true (10229 when not granted).
  bool TransLock();
  void TransUnlock();  // 10230

  std::string ProperDatabaseName() const;

  TKOLVEXDatabaseLockManager* FLockManager;
  int32_t FTableID;
  std::string FTableName;
  TKOLVEXLockStates FLockStates;
  uint16_t FReadLockSlot = 0;
};

// The lock file of one database manager and one table lock manager per table ID.
class TKOLVEXDatabaseLockManager {
 public:
  explicit TKOLVEXDatabaseLockManager(TKOLVEXLockFileOwner* Owner);
  // Releases what its table lock managers still hold and closes the lock file.
  ~TKOLVEXDatabaseLockManager();
  TKOLVEXDatabaseLockManager(const TKOLVEXDatabaseLockManager&) = delete;
  TKOLVEXDatabaseLockManager& operator=(const TKOLVEXDatabaseLockManager&) = delete;

  // Opens the lock file, creating it when the folder has none. A folder that cannot be
  // written (read-only media, no write permission) or a lock file marked read-only makes
  // the manager read-only: the database is then read-only and no lock is ever taken. A
  // write the system refused for good (a full disk or quota, a file system gone read-only,
  // an I/O error) is raised at once: waiting mends none of them, and every open of a
  // database on a full disk would freeze the program for the whole time-out. Any other
  // failure (another process making or replacing the file) is retried for FOpenTimeout
  // milliseconds and then raised.
  void Open();
  // The entry of the table, appended to the directory when the table is new (9480 when
  // the directory is full).
  TKOLVEXTableLockManager* AddTable(const std::string& TableName);
  // Position of the name in the list (trimmed, case-insensitive), -1 when absent.
  int32_t FindTable(const std::string& Name) const;
  void CheckTableLimit() const;

  // Database-wide transaction lock (every table's transaction byte) and transaction write
  // lock (every table's read and write range), 10229 / 10230. Every listed table lock
  // manager gains or loses lsTransLocked, respectively lsWriteLocked, with them.
  void TransLockDatabase();
  bool DatabaseTransLocked() const { return FDatabaseTransLocked; }
  bool DatabaseTransWriteLocked() const { return FDatabaseTransWriteLocked; }
  void TransUnlockDatabase();
  void TransWriteLockDatabase();
  void TransWriteUnlockDatabase();

  // The directory's own read and write locks (10221 to 10224), waited for 90 seconds.
  void LockReadLock();
  void LockReadUnlock();
  void LockWriteLock();
  void LockWriteUnlock();

  // Waits of at most TimeOut seconds (0: fail at once without trying). A read-only manager
  // answers true without locking. LockRandomSlot tries a fresh random slot after a yield.
  // LockRegionWait gives a region to the threads of this process in the order they asked
  // for it; between processes the file lock decides. Releases wake this process's waiters.
  bool LockRandomSlot(uint16_t& Slot, uint16_t TimeOut, int64_t Base);
  bool UnlockSlot(uint16_t Slot, int64_t Base);
  bool LockRegionWait(uint16_t TimeOut, int64_t Length, int64_t Offset);
  bool UnlockRegion(int64_t Length, int64_t Offset);
  // The threads of this process waiting in LockRegionWait for exactly this region of this
  // lock file.
  int32_t RegionWaiters(int64_t Length, int64_t Offset);

  // The directory in memory (from the database's table names) and on disk.
  void BuildTableDirectory();
  // Reads the entries another process appended; a damaged directory raises 8961.
  void ReadTableDirectory();
  void WriteTableDirectory();

  std::string ProperDatabaseName() const;
  bool ReadOnly() const { return FReadOnly; }
  int32_t TableCount() const { return int32_t(FTableLockManagers.size()); }
  TKOLVEXTableLockManager* TableLockManager(int32_t Index) const {
    return FTableLockManagers[size_t(Index)].get();
  }
  // The full name of the lock file.
  std::string LockFileName() const;

  // The year-wide hold (see lock_file.cpp). Every manager of the database keeps one slot of
  // the presence range from its opening to its end (TakePresence; KOLVEX_LOCKREADLOCK when
  // the database stays held alone by another manager for PresenceTimeout seconds). A whole-
  // folder operation (a new year, a repair, an import that rewrites tables) holds
  // the rest of the range (HoldAlone): granted only while no other manager, of any process
  // or of this one, has the database open, and while it is held no other manager opens it.
  // A read-only manager takes no slot and is never granted the hold.
  void TakePresence();
  void ReleasePresence() noexcept;
  bool HoldAlone();
  void ReleaseHold() noexcept;
  bool HeldAlone() const { return FHeldAlone; }
  // How long TakePresence waits for a hold to end, in seconds.
  uint16_t FPresenceTimeout = 2;

  // The change counters (see lock_file.cpp): a table's and the database-wide one as they
  // stand, less the raises this process made through this manager itself (its tables hold
  // their own changes already; only the others' are for them to take in); false when they
  // cannot be trusted: the lock file has none here (in memory, read-only, refused), or a
  // process of the folder works without them. NoteChange raises table TableID's counter
  // (0: the database-wide one); Own false when the change is not one this manager's tables
  // hold already (a dead process's journal replayed, which every table of the database
  // must look at again).
  bool ChangeCounts(int32_t TableID, uint64_t& Table, uint64_t& Database) const;
  void NoteChange(int32_t TableID, bool Own = true);

  TKOLVEXLockFileOwner* FDatabaseManager;
  TKOLVEXEngineFile FLockFile;
  int32_t FUpdateCount = 0;
  uint16_t FLockSlot = 0;
  std::vector<std::unique_ptr<TKOLVEXTableLockManager>> FTableLockManagers;
  bool FReadOnly = false;
  // How long Open keeps trying when the lock file cannot be created or opened, in ms.
  uint32_t FOpenTimeout = 10000;

 private:
  // Creates the lock file under a temporary name and renames it into place, so that no
  // other process ever sees it half written and an existing one is never emptied.
  void CreateLockFile(const std::string& Name);
  // Writes the update count + 1 and the directory at the start of File.
  void WriteDirectory(TKOLVEXEngineFile& File);
  // Opens the existing lock file and reads its directory. False, with nothing open, when
  // the file opened is no longer the one of that name (made anew by another user meanwhile).
  bool OpenLockFile(const std::string& Name);
  // A lock file this user may not write (another user's, made under his umask or group)
  // and that no program has open is taken away, to be made anew as a journal would be;
  // true when it was. The open lock file is closed for the look and opened again when
  // it stays.
  bool RemoveUnwritableLockFile(const std::string& Name);
  // Maps the change counters of the open lock file, once; where it cannot be mapped they
  // stay unmapped and the process marks itself as one without them (see lock_file.cpp).
  void MapChangeCounters();
  // This process works without the counters: it takes its slot of the range of such
  // processes and sets the mark, both under the lock file's write lock.
  void MarkWithoutCounters();
  // Sets the mark when any process holds a slot of the range (one whose mark could not be
  // written before this process mapped the counters), clears it when none does.
  void MarkWithoutsFound();
  // Clears the mark once no process without the counters is left (one killed included).
  // One try of the locks, not more often than every kMarkLookMs; true when cleared.
  bool ClearMarkOfTheGone() const;
  // Writes the mark without the mapping; false when the file has no room for it (nobody
  // has mapped the counters then).
  bool WriteMarkUnmapped();
  // A child made by fork copied its parent's own raises: they are not its own.
  void ForgetOwnChangesAfterFork() const;
  // Raises Code naming the database (and the table when one is given).
  [[noreturn]] void Raise(uint16_t Code, const std::string& TableName = "") const;
  // Best-effort release of every lock still held, for the destructor.
  void ReleaseAll() noexcept;
  // Wakes the first waiter of every region of this lock file in this process.
  void WakeWaiters();

  bool FDatabaseTransLocked = false;
  bool FDatabaseTransWriteLocked = false;
  uint16_t FPresenceSlot = 0;  // 0: none taken
  bool FHeldAlone = false;
  // This process's waiters for the regions of the lock file (shared by every manager of
  // the file here; found when the file is opened).
  TKOLVEXLockFileWaiters* FWaiters = nullptr;
  uint64_t* FChangeCounters = nullptr;  // slot 0, one per table ID, then the mark, mapped
  // The raises of each slot made through this manager, with the mapping, by this process
  // (of fork generation FOwnForkGeneration).
  std::unique_ptr<std::atomic<uint64_t>[]> FOwnChanges;
  mutable std::atomic<uint32_t> FOwnForkGeneration{0};
  // This process's slot in the range of processes without the counters (0: none held).
  uint16_t FWithoutSlot = 0;
  // When the mark was last tried to be cleared (TickCount).
  mutable std::atomic<uint32_t> FMarkLook{0};
};

}  // namespace kolvex
