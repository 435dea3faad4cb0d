// The lock file: its directory of table IDs shared between processes, the exclusion rules
// of table and database locks across a process boundary and between two managers of one
// process, time-outs, damaged files and the opening rules.
#include "engine/core/locks/lock_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/storage/engine_settings.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"
#include "engine/core/sessions/database_testing.h"
#include "testing/numbered_name.h"
#include "testing/shared_mappings.h"

namespace kolvex {
namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

// The database a lock manager belongs to: a folder and its table names.
class Database : public TKOLVEXLockFileOwner {
 public:
  explicit Database(std::string Dir, std::vector<std::string> Tables = {}, bool Memory = false)
      : FDir(std::move(Dir)), FTables(std::move(Tables)), FMemory(Memory) {}
  std::string GetDirectory() const override { return FDir; }
  bool InMemory() const override { return FMemory; }
  std::string ProperDatabaseName() const override { return FDir; }
  void ListTableNames(std::vector<std::string>& List) override { List = FTables; }

 private:
  std::string FDir;
  std::vector<std::string> FTables;
  bool FMemory;
};

// A database and its opened lock manager.
struct Opened {
  explicit Opened(const std::string& Dir, std::vector<std::string> Tables = {}, bool Memory = false)
      : db(Dir, std::move(Tables), Memory), locks(&db) {
    locks.Open();
  }
  Database db;
  TKOLVEXDatabaseLockManager locks;
};


using testing_database::FileBytes;
using testing_database::WriteBytes;

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineSettings& e = GetEngineSettings();
    e.SetStartLimits();
    saved_ = {e.ReadLockTimeout, e.WriteLockTimeout, e.TransLockTimeout};
    // Refusals are waited for one second, not the default ninety.
    e.ReadLockTimeout = e.WriteLockTimeout = e.TransLockTimeout = 1;
  }
  void TearDown() override {
    TKOLVEXEngineSettings& e = GetEngineSettings();
    e.ReadLockTimeout = saved_[0];
    e.WriteLockTimeout = saved_[1];
    e.TransLockTimeout = saved_[2];
  }

 private:
  std::array<uint16_t, 3> saved_{};
};

TEST_F(LockFileTest, NewLockFileNumbersTheTablesOfTheFolderAndIsLaidOutAsDirectory) {
  TempDir dir;
  {
    Opened o(dir.str(), {"alpha", "beta"});
    ASSERT_FALSE(o.locks.ReadOnly());
    ASSERT_EQ(o.locks.TableCount(), 2);
    EXPECT_EQ(o.locks.TableLockManager(1)->FTableID, 2);
    EXPECT_EQ(o.locks.AddTable("BETA ")->FTableID, 2);  // names compare trimmed, any case
    EXPECT_EQ(o.locks.AddTable("gamma")->FTableID, 3);
  }
  // Update count 2 (written at creation and once more for gamma), size, three entries.
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 4 + 6 + 5 + 6, 0, 0, 0,
                                         5, 'a', 'l', 'p', 'h', 'a',
                                         4, 'b', 'e', 't', 'a',
                                         5, 'g', 'a', 'm', 'm', 'a'};
  // Then nothing up to the change counters, which end the file.
  const std::vector<uint8_t> bytes = FileBytes(dir.file("kolvex.lck"));
  ASSERT_EQ(bytes.size(), size_t(0x110000 + 8 * (4096 + 2)));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(expected.size())), expected);
  EXPECT_TRUE(std::all_of(bytes.begin() + std::ptrdiff_t(expected.size()), bytes.begin() + 0x110000,
                          [](uint8_t b) { return b == 0; }));
  // Only the lock file is left in the folder: the new file was renamed into place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(LockFileTest, TwoProcessesSeeTheSameTableIDs) {
  TempDir dir;
  ChildProcess child([&] {
    Opened o(dir.str(), {"customer", "orders"});
    if (o.locks.AddTable("orders")->FTableID != 2) return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    // The parent appended "items" meanwhile; this process learns it when it asks.
    if (o.locks.AddTable("items")->FTableID != 3) return 3;
    if (o.locks.AddTable("notes")->FTableID != 4) return 4;
    child.ToParent();
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  Opened o(dir.str(), {"this folder listing is not used: the lock file exists"});
  ASSERT_EQ(o.locks.TableCount(), 2);
  EXPECT_EQ(o.locks.AddTable("Customer")->FTableID, 1);
  EXPECT_EQ(o.locks.AddTable("items")->FTableID, 3);
  child.ToChild();
  ASSERT_TRUE(child.FromChild());
  EXPECT_EQ(o.locks.AddTable("notes")->FTableID, 4);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(LockFileTest, InMemoryDatabaseSharesItsLockFileInsideTheProcess) {
  // In-memory files live as long as the process: a name no other test uses, so that no
  // lock file an earlier test left in memory is found instead of a new one.
  const std::string memory = "lock-file-test-memory/";
  Opened a(memory, {"t1"}, true), b(memory, {"ignored"}, true);
  EXPECT_EQ(a.locks.AddTable("t2")->FTableID, 2);
  EXPECT_EQ(b.locks.AddTable("t2")->FTableID, 2);
  TKOLVEXTableLockManager* t = a.locks.AddTable("t1");
  ASSERT_TRUE(t->WriteLock(true));
  EXPECT_EQ(EngineCode([&] { b.locks.AddTable("t1")->ReadLock(); }), KOLVEX_READLOCK);
  t->WriteUnlock(true);
  EXPECT_TRUE(b.locks.AddTable("t1")->ReadLock());
  b.locks.AddTable("t1")->ReadUnlock();
}

// One lock held, another asked for, on a table with the same name in the same database.
enum class Lock { Read, Write, WriteInTrans, Trans, DbTrans, DbTransWrite };

void Take(TKOLVEXDatabaseLockManager& m, Lock l) {
  TKOLVEXTableLockManager* t = m.AddTable("t");
  switch (l) {
    case Lock::Read: t->ReadLock(); break;
    case Lock::Write: t->WriteLock(true); break;        // outside a transaction
    case Lock::WriteInTrans: t->WriteLock(false); break;  // without the transaction byte
    case Lock::Trans: t->TransLock(); break;
    case Lock::DbTrans: m.TransLockDatabase(); break;
    case Lock::DbTransWrite: m.TransWriteLockDatabase(); break;
  }
}

struct ExclusionCase {
  Lock held, asked;
  uint16_t code;  // 0 when granted
};

const ExclusionCase kExclusion[] = {
    {Lock::Read, Lock::Read, 0},
    {Lock::Read, Lock::Write, KOLVEX_WRITELOCK},
    {Lock::Read, Lock::Trans, 0},
    {Lock::Write, Lock::Read, KOLVEX_READLOCK},
    {Lock::Write, Lock::Write, KOLVEX_WRITELOCK},
    {Lock::Write, Lock::Trans, KOLVEX_TRANSLOCK},  // a writer holds the transaction byte too
    {Lock::WriteInTrans, Lock::WriteInTrans, KOLVEX_WRITELOCK},
    {Lock::Trans, Lock::Read, 0},
    {Lock::Trans, Lock::Trans, KOLVEX_TRANSLOCK},
    {Lock::Trans, Lock::Write, KOLVEX_WRITELOCK},
    {Lock::Trans, Lock::WriteInTrans, 0},  // the write range itself is free
    {Lock::DbTrans, Lock::Trans, KOLVEX_TRANSLOCK},
    {Lock::DbTrans, Lock::Write, KOLVEX_WRITELOCK},
    {Lock::DbTrans, Lock::Read, 0},
    {Lock::DbTrans, Lock::DbTrans, KOLVEX_TRANSLOCK},
    {Lock::Trans, Lock::DbTrans, KOLVEX_TRANSLOCK},
    {Lock::DbTransWrite, Lock::Read, KOLVEX_READLOCK},
    {Lock::DbTransWrite, Lock::WriteInTrans, KOLVEX_WRITELOCK},
    {Lock::DbTransWrite, Lock::Trans, 0},
    {Lock::Read, Lock::DbTransWrite, KOLVEX_TRANSLOCK},
    {Lock::Write, Lock::DbTransWrite, KOLVEX_TRANSLOCK},
};

// Every case has a database folder of its own; the holders take their locks first, then
// every asker tries at once on a thread of its own, so the refusals are waited for together.
class ExclusionCases {
 public:
  ExclusionCases() {
    for (size_t i = 0; i < std::size(kExclusion); ++i) dirs_.push_back(std::make_unique<TempDir>());
  }
  void HoldAll(std::vector<std::unique_ptr<Opened>>& held) const {
    for (size_t i = 0; i < dirs_.size(); ++i) {
      held.push_back(std::make_unique<Opened>(dirs_[i]->str(), std::vector<std::string>{"t"}));
      Take(held.back()->locks, kExclusion[i].held);
    }
  }
  void AskAll() const {
    std::vector<std::future<uint16_t>> results;
    for (size_t i = 0; i < dirs_.size(); ++i)
      results.push_back(std::async(std::launch::async, [this, i] {
        Opened asker(dirs_[i]->str());
        return EngineCode([&] { Take(asker.locks, kExclusion[i].asked); });
      }));
    for (size_t i = 0; i < dirs_.size(); ++i)
      EXPECT_EQ(results[i].get(), kExclusion[i].code)
          << "case " << i << " held " << int(kExclusion[i].held) << " asked "
          << int(kExclusion[i].asked);
  }

 private:
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

TEST_F(LockFileTest, LocksExcludeEachOtherAcrossProcesses) {
  ExclusionCases cases;
  ChildProcess child([&] {
    std::vector<std::unique_ptr<Opened>> held;
    cases.HoldAll(held);
    child.ToParent();
    return child.FromParent() ? 0 : 1;
  });
  ASSERT_TRUE(child.FromChild());
  cases.AskAll();
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(LockFileTest, LocksExcludeEachOtherBetweenTwoManagersOfOneProcess) {
  ExclusionCases cases;
  std::vector<std::unique_ptr<Opened>> held;
  cases.HoldAll(held);
  cases.AskAll();
}

TEST_F(LockFileTest, LockStatesOfOneTableManager) {
  TempDir dir;
  Opened o(dir.str(), {"t"});
  TKOLVEXTableLockManager* t = o.locks.AddTable("t");
  ASSERT_TRUE(t->WriteLock(true));  // took the transaction byte here
  EXPECT_FALSE(t->ReadLock());      // any state held: nothing is taken
  EXPECT_FALSE(t->WriteLock(true));
  EXPECT_FALSE(t->TransLock());
  t->WriteUnlock(false);  // keeps the transaction byte
  EXPECT_TRUE(t->FLockStates.Contains(lsTransLocked));
  EXPECT_FALSE(t->WriteLock(true));  // write range taken again, transaction byte was held
  t->WriteUnlock(true);
  EXPECT_TRUE(t->FLockStates.Empty());

  // Inside a database-wide transaction the table's own transaction lock answers at once.
  o.locks.TransLockDatabase();
  EXPECT_FALSE(t->TransLock());
  EXPECT_TRUE(o.locks.AddTable("u")->FLockStates.Empty());  // listed after the lock was taken
  // A table closed or written outside any transaction of its own meanwhile gives back
  // nothing of the database's regions.
  EXPECT_FALSE(t->WriteLock(true));
  EXPECT_NO_THROW(t->WriteUnlock(true));
  EXPECT_TRUE(t->FLockStates.Contains(lsTransLocked));
  o.locks.TransWriteLockDatabase();
  EXPECT_FALSE(t->WriteLock(false));
  EXPECT_NO_THROW(t->WriteUnlock(true));
  EXPECT_TRUE(t->FLockStates.Contains(lsWriteLocked));
  o.locks.TransWriteUnlockDatabase();
  o.locks.TransUnlockDatabase();
  EXPECT_TRUE(t->FLockStates.Empty());
  EXPECT_TRUE(t->ReadLock());
  t->ReadUnlock();
}

TEST_F(LockFileTest, TimeOutZeroFailsAtOnceWithoutTrying) {
  TempDir dir;
  Opened o(dir.str(), {"t"});
  GetEngineSettings().WriteLockTimeout = 0;
  TKOLVEXTableLockManager* t = o.locks.AddTable("t");
  EXPECT_EQ(EngineCode([&] { t->WriteLock(true); }), KOLVEX_WRITELOCK);
  EXPECT_TRUE(t->FLockStates.Empty());
  EXPECT_TRUE(t->TransLock());  // its own time-out is not 0: the byte was free
  t->TransUnlock();
}

// The database transaction lock of one process's sessions goes to its waiters in the
// order they asked for it. Won by whoever asked first after a release, a waiter could
// lose turn after turn while later ones went ahead.
TEST_F(LockFileTest, WaitersOfOneProcessGetTheTransactionLockInTheOrderTheyCame) {
  GetEngineSettings().TransLockTimeout = 60;  // only bounds a hang
  const TKOLVEXEngineSettings& e = GetEngineSettings();
  const int64_t length = e.TransLockRange, offset = e.TransLockByte - e.TransLockRange;
  TempDir dir;
  Opened holder(dir.str(), {"t"});
  holder.locks.TransLockDatabase();
  constexpr int kWaiters = 8;
  std::vector<std::unique_ptr<Opened>> waiters;
  std::vector<std::thread> threads;
  std::mutex orderMutex;
  std::vector<int> order;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<Opened>(dir.str()));
    threads.emplace_back([&, i] {
      waiters[size_t(i)]->locks.TransLockDatabase();
      {
        std::lock_guard lock(orderMutex);
        order.push_back(i);
      }
      waiters[size_t(i)]->locks.TransUnlockDatabase();
    });
    // The next one asks only once this one waits.
    ASSERT_TRUE(testing_support::Eventually([&] { return holder.locks.RegionWaiters(length, offset) == i + 1; }));
  }
  holder.locks.TransUnlockDatabase();
  for (std::thread& t : threads) t.join();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(holder.locks.RegionWaiters(length, offset), 0);
}

// Between processes the file lock decides: a waiter here takes the lock once another
// process lets it go, with no release of this process to wake it.
TEST_F(LockFileTest, AWaiterTakesTheTransactionLockAnotherProcessReleases) {
  GetEngineSettings().TransLockTimeout = 60;  // only bounds a hang
  const TKOLVEXEngineSettings& e = GetEngineSettings();
  TempDir dir;
  ChildProcess child([&] {
    Opened o(dir.str(), {"t"});
    o.locks.TransLockDatabase();
    child.ToParent();
    if (!child.FromParent()) return 1;
    o.locks.TransUnlockDatabase();
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  Opened waiter(dir.str());
  auto taken = std::async(std::launch::async, [&] {
    waiter.locks.TransLockDatabase();
    return waiter.locks.DatabaseTransLocked();
  });
  ASSERT_TRUE(testing_support::Eventually([&] {
    return waiter.locks.RegionWaiters(e.TransLockRange, e.TransLockByte - e.TransLockRange) == 1;
  }));
  child.ToChild();
  EXPECT_TRUE(taken.get());
  EXPECT_EQ(child.Join(), 0);
  waiter.locks.TransUnlockDatabase();
}

TEST_F(LockFileTest, LockFailureLeavesNoTransactionByteBehind) {
  TempDir dir;
  Opened holder(dir.str(), {"t"}), asker(dir.str());
  holder.locks.AddTable("t")->ReadLock();
  TKOLVEXTableLockManager* t = asker.locks.AddTable("t");
  EXPECT_EQ(EngineCode([&] { t->WriteLock(true); }), KOLVEX_WRITELOCK);
  EXPECT_TRUE(t->FLockStates.Empty());
  EXPECT_TRUE(t->TransLock());  // the byte the failed write lock took was given back
  t->TransUnlock();
  holder.locks.AddTable("t")->ReadUnlock();
}

TEST_F(LockFileTest, DamagedDirectoryIsAnErrorNotAnOutOfBoundsRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"size beyond the file", {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 'a'}},
      {"negative size", {5, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}},
      {"size below its own field", {5, 0, 0, 0, 3, 0, 0, 0}},
      {"entry longer than the directory", {5, 0, 0, 0, 7, 0, 0, 0, 9, 'a', 'b', 'c', 0, 0, 0, 0}},
      {"shorter than its header", {5, 0, 0}},
      {"directory reaching the change counters", {5, 0, 0, 0, 0x00, 0x00, 0x11, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir.file("kolvex.lck"), c.bytes);
    Database db(dir.str());
    TKOLVEXDatabaseLockManager m(&db);
    EXPECT_EQ(EngineCode([&] { m.Open(); }), KOLVEX_HEADERCORRUPT);
  }
  // A sound file with bytes after the directory: those mean nothing.
  TempDir dir;
  WriteBytes(dir.file("kolvex.lck"), {5, 0, 0, 0, 6, 0, 0, 0, 1, 'a', 9, 9, 9});
  Opened o(dir.str());
  ASSERT_EQ(o.locks.TableCount(), 1);
  EXPECT_EQ(o.locks.AddTable("b")->FTableID, 2);
}

TEST_F(LockFileTest, TheTableAfterTheLastIDIsRefused) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= MAX_LOCK_FILE_TABLES; ++i) names.push_back(testing_support::NumberedName("t", i));
  Opened o(dir.str(), names);
  EXPECT_EQ(o.locks.AddTable("t4096")->FTableID, 4096);
  EXPECT_EQ(EngineCode([&] { o.locks.AddTable("one more"); }), KOLVEX_DATABASEFULL);
  EXPECT_EQ(o.locks.TableCount(), MAX_LOCK_FILE_TABLES);
}

TEST_F(LockFileTest, OpeningWaitsForALockFileHeldByAnotherProcess) {
  TempDir dir;
  { Opened first(dir.str(), {"t"}); }
  const std::string name = dir.file("kolvex.lck");
  ChildProcess child([&] {
    // Held exclusively, as a program of another kind might, until the parent says so.
    OSHandle h = OSOpenFile(name, false, true, false, false);
    if (h <= 0) return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    OSCloseFile(h);
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  Database db(dir.str());
  TKOLVEXDatabaseLockManager m(&db);
  m.FOpenTimeout = 120000;  // only bounds a hang: the child lets go when told
  std::future<void> opening = std::async(std::launch::async, [&] { m.Open(); });
  // While the file is held the open can only keep trying.
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  child.ToChild();
  opening.get();
  EXPECT_FALSE(m.ReadOnly());
  EXPECT_EQ(m.AddTable("t")->FTableID, 1);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(LockFileTest, ALockFileThatCannotBeMadeIsAnErrorNotAnUnlockedDatabase) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("kolvex.lck"));
  Database db(dir.str());
  TKOLVEXDatabaseLockManager m(&db);
  m.FOpenTimeout = 100;
  EXPECT_NE(EngineCode([&] { m.Open(); }), 0);
  EXPECT_FALSE(m.ReadOnly());
}

// A disk that refuses the new lock file's bytes for want of room is told at once, with the
// system's number: waiting out the time-out at every open of the database froze the
// program on a full disk. (Here only the first write is refused: a retry would succeed.)
TEST_F(LockFileTest, ALockFileTheFullDiskRefusesIsRaisedAtOnceWithItsCause) {
  TempDir dir;
  Database db(dir.str(), {"t"});
  TKOLVEXDatabaseLockManager m(&db);
  OSArmFileFault(1, OSFileOperationBit(TOSFileOperation::Write), TOSFaultAction::Fail);
  int32_t os = 0;
  const uint16_t code = EngineCode([&] {
    try {
      m.Open();
    } catch (const EKOLVEXEngineError& e) {
      os = e.OSErrorCode;
      throw;
    }
  });
  const uint32_t writes = OSFileOperationsCounted();
  OSDisarmFileFaults();
  EXPECT_EQ(code, KOLVEX_WRITEERR);
  EXPECT_EQ(os, ENOSPC);
  EXPECT_EQ(writes, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("kolvex.lck")));
}

TEST_F(LockFileTest, FolderOnReadOnlyMediaMakesAReadOnlyManagerThatNeverLocks) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  {
    Opened a(dir.str(), {"t"}), b(dir.str(), {"t"});
    EXPECT_TRUE(a.locks.ReadOnly());
    EXPECT_FALSE(OSFileExists(dir.file("kolvex.lck")));
    TKOLVEXTableLockManager* t = a.locks.AddTable("t");
    EXPECT_TRUE(t->WriteLock(true));
    EXPECT_TRUE(b.locks.AddTable("t")->WriteLock(true));  // nothing was locked
    a.locks.TransLockDatabase();
    b.locks.TransLockDatabase();
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
}

TEST_F(LockFileTest, LockFileMarkedReadOnlyMakesAReadOnlyManager) {
  TempDir dir;
  { Opened first(dir.str(), {"t"}); }
  ::chmod(dir.file("kolvex.lck").c_str(), 0444);
  Opened o(dir.str());
  EXPECT_TRUE(o.locks.ReadOnly());
  EXPECT_TRUE(o.locks.AddTable("t")->ReadLock());
}

// A process that cannot map the change counters raises none of them when it writes, so no
// other process of the folder may trust them while it is there: it says so in the lock file
// whether it comes first (a full disk, here a file the system refuses to let grow, and the
// process with the counters finds it as it maps them) or after (a network share, here a
// process whose shared mappings are refused). Once it is gone, closed or killed without a
// word, the counters are trusted again, and the period without them shows in the
// database-wide count, so that a look taken before it is taken again.
TEST_F(LockFileTest, AProcessWithoutTheCountersStopsEveryOtherFromTrustingThemWhileItIsThere) {
  const struct {
    const char* What;
    bool WithoutFirst;
    bool Killed;
  } cases[] = {
      {"without first, closes", true, false},
      {"without first, killed", true, true},
      {"without later, closes", false, false},
      {"without later, killed", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    ChildProcess without([&] {
      if (!without.FromParent()) return 1;
      if (c.WithoutFirst) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{65536, 65536};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
      } else if (!testing_support::RefuseSharedMappings()) {
        return 3;
      }
      auto o = std::make_unique<Opened>(dir.str(), std::vector<std::string>{"t"});
      uint64_t table = 0, database = 0;
      if (o->locks.ChangeCounts(o->locks.AddTable("t")->FTableID, table, database)) return 4;
      without.ToParent();
      if (!without.FromParent()) return 5;
      if (c.Killed) ::_exit(0);  // the kernel lets go of its locks, nothing else happens
      o.reset();
      return 0;
    });
    std::unique_ptr<Opened> with;
    uint64_t table = 0, database = 0, before = 0;
    if (!c.WithoutFirst) {
      with = std::make_unique<Opened>(dir.str(), std::vector<std::string>{"t"});
      ASSERT_TRUE(with->locks.ChangeCounts(1, table, before));
    }
    without.ToChild();
    ASSERT_TRUE(without.FromChild());
    if (c.WithoutFirst) with = std::make_unique<Opened>(dir.str(), std::vector<std::string>{"t"});
    EXPECT_FALSE(with->locks.ChangeCounts(1, table, database));
    // Another process with the counters, opened meanwhile, does not trust them either.
    ChildProcess second([&] {
      Opened o(dir.str());
      return o.locks.ChangeCounts(1, table, database) ? 1 : 0;
    });
    EXPECT_EQ(second.Join(), 0);
    without.ToChild();
    ASSERT_EQ(without.Join(), 0);
    EXPECT_TRUE(testing_support::Eventually([&] { return with->locks.ChangeCounts(1, table, database); }));
    if (!c.WithoutFirst) {
      EXPECT_NE(database, before);
    }
  }
}

// A child made by fork copies its parent's count of the raises it made itself: they are
// not the child's. To the child they are another process's, which its tables have to look
// at, and its own raises from then on are its own.
TEST_F(LockFileTest, AChildMadeByForkTakesItsParentsRaisesForAnothersChanges) {
  TempDir dir;
  Opened o(dir.str(), {"t"});
  const int32_t id = o.locks.AddTable("t")->FTableID;
  uint64_t table = 0, database = 0;
  for (int i = 0; i < 3; ++i) o.locks.NoteChange(id);
  ASSERT_TRUE(o.locks.ChangeCounts(id, table, database));
  EXPECT_EQ(table, 0u);
  ChildProcess child([&] {
    uint64_t t = 0, d = 0;
    if (!o.locks.ChangeCounts(id, t, d) || t != 3) return 10 + int(t);
    o.locks.NoteChange(id);
    if (!o.locks.ChangeCounts(id, t, d) || t != 3) return 20 + int(t);
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
  // The child's raise is another's to this process.
  ASSERT_TRUE(o.locks.ChangeCounts(id, table, database));
  EXPECT_EQ(table, 1u);
}

}  // namespace
}  // namespace kolvex
