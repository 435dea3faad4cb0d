// Cursor locks on real tables: the rules of record, table and semaphore locks, exclusive
// cursors that never lock, transactions keeping released locks, and two processes on one
// table: a record lock held by one refused to the other, a change made by one detected by
// the other, which refreshes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/data_file.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "testing/child_process.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::AppendRaw;
using testing_cursor::DeleteById;
using testing_cursor::MoveToId;
using testing_cursor::EngineCode;
using testing_cursor::TestCursorDatabase;
using testing_support::ChildProcess;
using testing_support::RunInChild;

class CursorLockTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    AddPeople({{1, "Ann"}, {2, "Bob"}});
  }
  // Another process opens the people table and takes a lock (Take); it holds it while
  // this one runs Meanwhile, and ends once that is done.
  void HoldInAnotherProcess(const std::function<void(TKOLVEXCursor&)>& Take, const std::function<void()>& Meanwhile) {
    const std::string dir = dir_.str();
    ChildProcess child([&] {
      TestCursorDatabase db(dir);
      auto cursor = Open("people", &db);
      Take(*cursor);
      child.ToParent();
      return child.FromParent() ? 0 : 1;
    });
    ASSERT_TRUE(child.FromChild());
    Meanwhile();
    child.ToChild();
    EXPECT_EQ(child.Join(), 0);
  }
};

TEST_F(CursorLockTest, ExclusiveCursorsTakeNoLocks) {
  TKOLVEXCursor cursor(db_.get(), false);
  cursor.SetTableName("people");
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  cursor.LockTable();
  cursor.LockRecord(1);
  cursor.UnlockRecord(2);  // not locked, and no complaint
  cursor.ReadLockTable();
  cursor.WriteLockTable();
  EXPECT_FALSE(cursor.TableIsLocked());
  EXPECT_FALSE(cursor.TableManager()->RecordIsLocked(1));
  EXPECT_FALSE(cursor.ReadLockAndDetectChanges());
  EXPECT_FALSE(cursor.PerformChangeDetection());
  cursor.UnlockTable();
  cursor.ReadUnlockTable();
  cursor.WriteUnlockTable();
}

TEST_F(CursorLockTest, RecordTableAndSemaphoreRules) {
  auto cursor = Open();
  auto sameDatabase = Open();
  cursor->LockRecord(0);  // the current record: the first one
  EXPECT_TRUE(cursor->RecordIsLocked());
  EXPECT_TRUE(sameDatabase->TableManager()->RecordIsLocked(1));
  // Every cursor of the database shares the table manager's locks.
  EXPECT_EQ(EngineCode([&] { sameDatabase->LockRecord(1); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { cursor->LockTable(); }), KOLVEX_LOCKED);
  EXPECT_EQ(EngineCode([&] { cursor->UnlockRecord(2); }), KOLVEX_UNLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { cursor->UnlockTable(); }), KOLVEX_UNLOCKFAILED);
  // Taking the record lock left no table read lock behind: a writer gets in.
  EXPECT_FALSE(cursor->ReadLockHeld());
  TestCursorDatabase other(dir_.str());
  auto otherSession = Open("people", &other);
  otherSession->WriteLockTable();
  otherSession->WriteUnlockTable();
  // Another session of the process is refused the record as another process would be.
  EXPECT_EQ(EngineCode([&] { otherSession->LockRecord(1); }), KOLVEX_RECLOCKFAILED);

  cursor->UnlockRecord(1);
  cursor->LockTable();
  EXPECT_TRUE(sameDatabase->TableIsLocked());
  EXPECT_EQ(EngineCode([&] { otherSession->LockRecord(2); }), KOLVEX_RECLOCKFAILED);
  cursor->UnlockTable();
  otherSession->LockRecord(2);
  otherSession->UnlockRecord(2);

  EXPECT_FALSE(cursor->LockSemaphore(0));
  EXPECT_FALSE(cursor->LockSemaphore(1025));
  EXPECT_TRUE(cursor->LockSemaphore(1));
  EXPECT_FALSE(otherSession->LockSemaphore(1));
  EXPECT_FALSE(cursor->UnlockSemaphore(2));
  EXPECT_TRUE(cursor->UnlockSemaphore(1));
  EXPECT_TRUE(otherSession->LockSemaphore(1));
}

TEST_F(CursorLockTest, InsideATransactionAReleasedRecordStaysLockedUntilTheCommit) {
  auto cursor = Open();
  TestCursorDatabase other(dir_.str());
  auto otherSession = Open("people", &other);
  db_->StartTransaction();
  cursor->LockRecord(2);
  cursor->UnlockRecord(2);
  EXPECT_EQ(EngineCode([&] { otherSession->LockRecord(2); }), KOLVEX_RECLOCKFAILED);
  db_->Commit();
  otherSession->LockRecord(2);
  otherSession->UnlockRecord(2);
}

// A forced refresh outside any read re-reads the current record; when that misses the
// cache the miss takes the table's read lock, which must be given back: a statement's
// own commit on the table waited for it and failed.
TEST_F(CursorLockTest, AForcedRefreshThatMissesTheCacheLeavesNoReadLock) {
  auto cursor = Open();
  std::vector<uint8_t> record;
  ASSERT_TRUE(MoveToId(*cursor, 2, record));
  cursor->FreeBuffers(false, true, true);
  ASSERT_FALSE(cursor->ReadLockHeld());
  cursor->ForceRefresh();
  EXPECT_FALSE(cursor->ReadLockHeld());
  auto writer = Open();
  db_->StartTransaction();
  writer->WriteLockTable();
  writer->WriteUnlockTable();
  db_->Commit();
}

// The lock an edit took on a record ends when the record is deleted: the slot is reused by
// the next append, which must not come out locked.
TEST_F(CursorLockTest, DeletingAnEditedRecordReleasesItsLock) {
  auto cursor = Open();
  TestCursorDatabase other(dir_.str());
  auto otherSession = Open("people", &other);
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  const int32_t slot = cursor->PhysicalRecordNumber();
  cursor->GetCurrentRecord(r.data(), true);
  ASSERT_TRUE(cursor->TableManager()->RecordIsLocked(slot));
  cursor->DeleteRecord(r.data());
  EXPECT_FALSE(cursor->TableManager()->RecordIsLocked(slot));
  AddPeople({{3, "Cid"}});
  otherSession->LockRecord(slot);
  otherSession->UnlockRecord(slot);
}

// A filter evaluated record by record reads the data file in runs, not record by record.
TEST_F(CursorLockTest, AFilterScanReadsTheRecordsItEvaluatesAhead) {
  std::vector<std::pair<int32_t, std::string>> people;
  for (int32_t id = 3; id <= 400; ++id) people.emplace_back(id, testing_support::NumberedName("P", id));
  AddPeople(people);
  TestCursorDatabase other(dir_.str());  // a cache of its own, cold
  auto cursor = Open("people", &other);
  const int32_t readsBefore = cursor->TableManager()->DataReads();
  int32_t handle = 0;
  cursor->FilterSet().AddFilter(nullptr, "ID >= 101", nullptr, false, nullptr, true, true, false,
                                false, handle);
  cursor->FilterSet().ActivateFilter(handle);
  EXPECT_EQ(cursor->RecordCount(), 300);
  EXPECT_LT(cursor->TableManager()->DataReads() - readsBefore, 20);
  EXPECT_EQ(TKOLVEXCursorTestAccess::ScanBitmap(*cursor), nullptr);
  cursor->FilterSet().DropFilter(handle);
}

// A filter's scan reads the records past the cache, a run at a time; what a transaction
// changed and has not written yet comes from the cache: appended, changed and deleted
// records, whether the comparison is answered from the record bytes, partly by the
// evaluator or wholly by it.
TEST_F(CursorLockTest, AFilterScanSeesTheUnwrittenChangesOfATransaction) {
  std::vector<std::pair<int32_t, std::string>> people;
  for (int32_t id = 3; id <= 400; ++id) people.emplace_back(id, testing_support::NumberedName("P", id));
  AddPeople(people);
  auto cursor = Open();
  auto count = [&](const std::string& Expression) {
    int32_t handle = 0;
    cursor->FilterSet().AddFilter(nullptr, Expression.c_str(), nullptr, false, nullptr, true, true,
                                  false, false, handle);
    cursor->FilterSet().ActivateFilter(handle);
    const int32_t n = cursor->RecordCount();
    cursor->FilterSet().DropFilter(handle);
    return n;
  };
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"ID >= 1000", 6}, {"ID < 1000", 398}, {"ID >= 1000 AND UPPER(Name) <> 'ZZ'", 6}, {"ID * 1 >= 1000", 6}};
  db_->StartTransaction();
  std::vector<uint8_t> r(cursor->RecordSize());
  for (int32_t id = 1000; id <= 1004; ++id) {
    cursor->InitRecord(r.data());
    const std::string name = "New" + std::to_string(id);
    cursor->PutField(1, r.data(), &id);
    cursor->PutField(2, r.data(), name.c_str());
    cursor->AppendRecord(r.data());
  }
  ASSERT_TRUE(MoveToId(*cursor, 7, r));
  cursor->GetCurrentRecord(r.data(), true);
  const int32_t changed = 2000;
  cursor->PutField(1, r.data(), &changed);
  cursor->ModifyRecord(r.data());
  DeleteById(*cursor, 8);
  ASSERT_GT(cursor->TableManager()->DataFile().WriteQueueCount(), 0);  // nothing written yet
  for (const auto& [expression, expected] : cases) EXPECT_EQ(count(expression), expected) << expression;
  db_->Commit();
  for (const auto& [expression, expected] : cases) EXPECT_EQ(count(expression), expected) << expression;
}

// A walk in an order the records are not stored in: the miss that reads one record also
// reads the records of the next keys on the index page, under the same lock.
TEST_F(CursorLockTest, AWalkInIndexOrderReadsTheNextKeysRecordsWithTheMiss) {
  std::vector<std::pair<int32_t, std::string>> people;
  char name[16];
  for (int32_t id = 3; id <= 60; ++id) {
    std::snprintf(name, sizeof name, "N%03d", 999 - id);  // name order: the highest ID first
    people.emplace_back(id, name);
  }
  AddPeople(people);
  auto cursor = Open();
  cursor->SetIndexName("BySecondary");
  cursor->TableManager()->FreeBuffers(false, false, false);  // a cold cache
  const int32_t readsBefore = cursor->TableManager()->DataReads();
  std::vector<uint8_t> record(size_t(cursor->RecordSize()));
  cursor->SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);  // Ann, Bob, N939
  TKOLVEXDataFile& data = cursor->TableManager()->DataFile();
  EXPECT_NE(data.FindCachedBuffer(60), nullptr);
  for (int32_t n : {59, 45, 30, 3}) EXPECT_NE(data.FindCachedBuffer(n), nullptr) << n;
  // The walk reads them from the cache, in name order.
  for (int32_t id = 59; id >= 3; --id) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    int32_t got = 0;
    bool blank = false;
    cursor->GetField(1, record.data(), &got, blank);
    EXPECT_EQ(got, id);
  }
  EXPECT_EQ(cursor->GetNextRecord(record.data()), KOLVEX_EOF);
  // The records of the leaf were read in record order, lying together: in one read, not
  // one read each.
  EXPECT_LE(cursor->TableManager()->DataReads() - readsBefore, 4);
}

TEST_F(CursorLockTest, ARecordLockedByAnotherProcessIsRefused) {
  auto cursor = Open();
  HoldInAnotherProcess([](TKOLVEXCursor& Other) { Other.LockRecord(1); },
                       [&] {
                         EXPECT_EQ(EngineCode([&] { cursor->LockRecord(1); }), KOLVEX_RECLOCKFAILED);
                         EXPECT_FALSE(cursor->TableManager()->RecordIsLocked(1));
                         cursor->LockRecord(2);  // the other records are free
                         EXPECT_EQ(EngineCode([&] { cursor->LockTable(); }), KOLVEX_LOCKED);
                         cursor->UnlockRecord(2);
                       });
  cursor->LockRecord(1);  // given up with the child's end
  cursor->UnlockRecord(1);
}

// The table lock of another process covers every record, also the slot past the table's
// end an append would fill: the append is refused and adds nothing until the lock is
// given up. Its write lock alone would let it in.
TEST_F(CursorLockTest, AnAppendIsRefusedWhileAnotherProcessHoldsTheTableLock) {
  auto cursor = Open();
  const int32_t before = cursor->TotalRecordCount();
  const int32_t id = 77;
  auto append = [&] {
    std::vector<uint8_t> r(cursor->RecordSize());
    cursor->InitRecord(r.data());
    cursor->PutField(1, r.data(), &id);
    cursor->PutField(2, r.data(), "Held");
    cursor->AppendRecord(r.data());
  };
  HoldInAnotherProcess([](TKOLVEXCursor& Other) { Other.LockTable(); },
                       [&] {
                         EXPECT_EQ(EngineCode(append), KOLVEX_RECLOCKFAILED);
                         EXPECT_EQ(cursor->TotalRecordCount(), before);
                       });
  append();
  EXPECT_EQ(cursor->TotalRecordCount(), before + 1);
}

TEST_F(CursorLockTest, AChangeByAnotherProcessIsDetectedAndTheCursorRefreshes) {
  auto cursor = Open();
  ASSERT_EQ(cursor->RecordCount(), 2);
  const std::string dir = dir_.str();
  ASSERT_EQ(RunInChild([&] {
              TestCursorDatabase db(dir);
              TKOLVEXCursor writer(&db, false);
              writer.SetTableName("people");
              writer.OpenCursor();
              const int32_t id = 3;
              AppendRaw(writer, [&](uint8_t* r) {
                writer.PutField(1, r, &id);
                writer.PutField(2, r, "Cid");
              });
              return 0;
            }),
            0);
  // The stamps in memory cannot know yet: only a look under the table's lock reads the
  // file's header (the next read takes that look, the counters showing a write).
  cursor->CheckForChanges();
  EXPECT_EQ(cursor->TotalRecordCount(), 2);
  cursor->ReadLockTable();
  EXPECT_EQ(cursor->RecordCount(), 3);
  EXPECT_EQ(cursor->TotalRecordCount(), 3);
  EXPECT_FALSE(cursor->PerformChangeDetection());
  cursor->ReadUnlockTable();
  // The position was found again: the cursor still stands before the first record.
  EXPECT_TRUE(cursor->AtBOF());
  EXPECT_FALSE(cursor->AtEOF());

  // A write lock detects the same way.
  ASSERT_EQ(RunInChild([&] {
              TestCursorDatabase db(dir);
              TKOLVEXCursor writer(&db, false);
              writer.SetTableName("people");
              writer.OpenCursor();
              AppendRaw(writer, [&](uint8_t* r) { writer.PutField(2, r, "Dee"); });
              return 0;
            }),
            0);
  cursor->WriteLockTable();
  EXPECT_EQ(cursor->RecordCount(), 4);
  cursor->WriteUnlockTable();
}

TEST_F(CursorLockTest, ChangeDetectionOfTheCursorAndOfCallbackFilters) {
  auto watcher = Open();
  auto writer = Open();
  AppendRaw(*writer, [&](uint8_t* r) { writer->PutField(2, r, "Cid"); });
  // The table manager is shared: its stamps moved, the watcher's did not.
  EXPECT_TRUE(watcher->PerformChangeDetection());
  watcher->SetNoCursorChangeDetection(true);
  watcher->CheckForChanges();
  EXPECT_EQ(watcher->RecordCount(), 2);
  watcher->ReadLockTable();  // the lock reports nothing: the file is as this process left it
  watcher->ReadUnlockTable();
  EXPECT_EQ(watcher->RecordCount(), 2);
  // A callback filter makes every read lock refresh.
  TKOLVEXCursorTestAccess::SetActiveCallbackFilters(*watcher, 1);
  watcher->ReadLockTable();
  watcher->ReadUnlockTable();
  EXPECT_EQ(watcher->RecordCount(), 3);
  TKOLVEXCursorTestAccess::SetActiveCallbackFilters(*watcher, 0);

  watcher->SetNoCursorChangeDetection(false);
  AppendRaw(*writer, [&](uint8_t* r) { writer->PutField(2, r, "Dee"); });
  watcher->CheckForChanges();
  EXPECT_EQ(watcher->RecordCount(), 4);
  EXPECT_FALSE(watcher->PerformChangeDetection());
}

}  // namespace
}  // namespace kolvex
