// Tables after deletes of many records, and of few: deleted runs at the start, in the
// middle and at the end, single holes, nearly everything deleted, deletes rolled back
// (also after a scan inside the transaction passed over the freed slots), freed slots
// taken again by appends of this cursor and of another process's table. Every walk in
// physical and index order, forward and backward, a range and filters (evaluated, and a
// NOT over an index) show exactly the live records, twice over (the second walk passes
// over the slots the first found free), and verify finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/storage/index_definition.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/child_process.h"

namespace kolvex::cursor_mass_delete_test {
namespace {

using testing_cursor::CursorTestBase;
using testing_cursor::TestCursorDatabase;

// Records with IDs 1..kMassRecords, enough for several scan runs.
constexpr int32_t kMassRecords = 12000;

// The name of record Id: ordered like the ID, so a range over names is a range of IDs.
std::string MassName(int32_t Id) {
  const std::string digits = std::to_string(Id);
  return "M" + std::string(6 - digits.size(), '0') + digits;
}

int32_t MassId(TKOLVEXCursor& Cursor, const uint8_t* Record) {
  int32_t id = 0;
  bool blank = true;
  Cursor.GetField(1, Record, &id, blank);
  return blank ? -1 : id;
}

enum class MassAfter {
  Nothing,
  Rollback,              // the deletes were in a transaction rolled back
  ScanThenRollback,      // ... with a scan inside the transaction after them
  AppendThrough,         // 300 new records appended through the deleting cursor
  AppendByOtherProcess,  // 300 new records appended by another table manager of the files
};

struct MassDeleteCase {
  const char* Name;
  std::function<bool(int32_t)> Deleted;  // by ID
  MassAfter After;
};

class CursorMassDeleteTest : public CursorTestBase {
 protected:
  // A table of the people's fields holding IDs 1..kMassRecords, written by Db.
  void MakeMassTable(const std::string& Table) {
    db_->CreateTable(Table, testing_cursor::PeopleTable());
    AppendMass(*db_, Table, 1, kMassRecords);
  }
  void AppendMass(TestCursorDatabase& Db, const std::string& Table, int32_t From, int32_t To) {
    auto writer = Open(Table, &Db);
    Db.StartTransaction();
    AppendIds(*writer, From, To);
    Db.Commit();
  }

  static void MassUse(TKOLVEXCursor& Cursor, uint8_t Position) {
    Cursor.SwitchIndexPos(Position);
    Cursor.UpdateFiltersInEffect();
    Cursor.RefreshRangeAndFilters();
    Cursor.SetToBegin();
  }

  static std::vector<int32_t> MassForward(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) ids.push_back(MassId(Cursor, record.data()));
    return ids;
  }
  static std::vector<int32_t> MassBackward(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(record.data()) == 0) ids.push_back(MassId(Cursor, record.data()));
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<int32_t> Sorted(std::vector<int32_t> Ids) {
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  }

  // Deletes, walking in physical order, every record Deleted picks.
  static void DeleteWhere(TKOLVEXCursor& Cursor, const std::function<bool(int32_t)>& Deleted) {
    MassUse(Cursor, PhysicalOrderPosition);
    std::vector<uint8_t> record(Cursor.RecordSize());
    while (Cursor.GetNextRecord(record.data()) == 0) {
      if (!Deleted(MassId(Cursor, record.data()))) continue;
      ASSERT_EQ(Cursor.GetCurrentRecord(record.data(), true), 0);
      Cursor.DeleteRecord(record.data());
    }
  }

  // The same records found first and deleted as one run, as a DELETE statement does; the
  // run needs a transaction, which is the caller's when it has one, else one of its own.
  void DeleteRunWhere(TKOLVEXCursor& Cursor, const std::function<bool(int32_t)>& Deleted) {
    MassUse(Cursor, PhysicalOrderPosition);
    std::vector<uint8_t> record(Cursor.RecordSize());
    std::vector<int32_t> numbers;
    while (Cursor.GetNextRecord(record.data()) == 0)
      if (Deleted(MassId(Cursor, record.data()))) numbers.push_back(Cursor.PhysicalRecordNumber());
    const bool own = !db_->InTransaction();
    if (own) db_->StartTransaction();
    ASSERT_TRUE(Cursor.DeleteRunsPossible());
    Cursor.DeleteRecordRun(numbers.data(), int32_t(numbers.size()));
    if (own) db_->Commit();
  }

  static void AppendIds(TKOLVEXCursor& Cursor, int32_t From, int32_t To) {
    testing_cursor::AppendIdsNamed(Cursor, From, To, MassName);
  }

  // What a fresh cursor shows in every order, under a range and under filters.
  void ExpectLive(const std::string& Table, const std::set<int32_t>& Live, const std::string& When) {
    SCOPED_TRACE(When);
    const std::vector<int32_t> all(Live.begin(), Live.end());
    auto cursor = Open(Table);
    // Physical order: each live record once, forward and backward alike.
    MassUse(*cursor, PhysicalOrderPosition);
    const std::vector<int32_t> physical = MassForward(*cursor);
    EXPECT_EQ(Sorted(physical), all);
    EXPECT_EQ(MassBackward(*cursor), physical);
    EXPECT_EQ(cursor->RecordCount(), int32_t(all.size()));
    // Index order (the names follow the IDs).
    MassUse(*cursor, 1);
    EXPECT_EQ(MassForward(*cursor), all);
    EXPECT_EQ(MassBackward(*cursor), all);
    // A range over the names of IDs 2001..9000.
    {
      std::vector<uint8_t> low(cursor->RecordSize(), 0), high(cursor->RecordSize(), 0);
      cursor->PutField(2, low.data(), MassName(2001).c_str());
      cursor->PutField(2, high.data(), MassName(9000).c_str());
      cursor->SetRange(false, low.data(), 1, high.data(), 1);
      std::vector<int32_t> inRange;
      for (int32_t id : all)
        if (id >= 2001 && id <= 9000) inRange.push_back(id);
      EXPECT_EQ(MassForward(*cursor), inRange);
      EXPECT_EQ(cursor->RecordCount(), int32_t(inRange.size()));
      cursor->ResetRange();
    }
    // Filters in physical order: one evaluated on every slot, one a NOT over the name
    // index (its complement holds every free slot until they are dropped).
    MassUse(*cursor, PhysicalOrderPosition);
    for (const auto& [text, keep] : std::vector<std::pair<std::string, std::function<bool(int32_t)>>>{
             {"ID >= 100", [](int32_t id) { return id >= 100; }},
             {"NOT (Name = '" + MassName(5000) + "')", [](int32_t id) { return id != 5000; }}}) {
      SCOPED_TRACE(text);
      int32_t handle = 0;
      cursor->FilterSet().AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, false, true, false, false,
                                    handle);
      cursor->FilterSet().ActivateFilter(handle);
      std::vector<int32_t> kept;
      for (int32_t id : all)
        if (keep(id)) kept.push_back(id);
      EXPECT_EQ(Sorted(MassForward(*cursor)), kept);
      EXPECT_EQ(cursor->RecordCount(), int32_t(kept.size()));
      cursor->FilterSet().DropFilter(handle);
    }
  }

  void ExpectVerifyClean(const std::string& Table) {
    TKOLVEXCursor verify(db_.get(), false);
    verify.SetTableName(Table);
    verify.SetExclusive(true);
    EXPECT_TRUE(verify.Structure().RepairTable(true, false, false, false, false));
  }
};

// Each case twice: deleted record by record, and as one run (a DELETE statement's way:
// few records lose their keys one by one, many in one pass over each index).
TEST_F(CursorMassDeleteTest, EveryWalkShowsExactlyTheLiveRecords) {
  const std::vector<MassDeleteCase> cases = {
      {"a few scattered", [](int32_t id) { return id % 50 == 7; }, MassAfter::Nothing},
      {"a few, rolled back", [](int32_t id) { return id % 97 == 1; }, MassAfter::Rollback},
      {"a few, slots taken by appends", [](int32_t id) { return id % 40 == 0; }, MassAfter::AppendThrough},
      {"run at the start", [](int32_t id) { return id <= 5000; }, MassAfter::Nothing},
      {"run in the middle", [](int32_t id) { return id > 3000 && id <= 9000; }, MassAfter::Nothing},
      {"run at the end", [](int32_t id) { return id > 7000; }, MassAfter::Nothing},
      {"single holes", [](int32_t id) { return id % 7 == 3; }, MassAfter::Nothing},
      {"all but ten", [](int32_t id) { return id > 10; }, MassAfter::Nothing},
      {"every record", [](int32_t) { return true; }, MassAfter::Nothing},
      {"runs and holes", [](int32_t id) { return (id > 100 && id <= 4000) || id % 5 == 0 || id > 11000; },
       MassAfter::Nothing},
      {"rolled back", [](int32_t id) { return id > 10; }, MassAfter::Rollback},
      {"scanned, then rolled back", [](int32_t id) { return id > 2000 && id <= 11990; },
       MassAfter::ScanThenRollback},
      {"freed slots taken by appends", [](int32_t id) { return id > 10; }, MassAfter::AppendThrough},
      {"freed slots taken by another process", [](int32_t id) { return id > 200 && id <= 10000; },
       MassAfter::AppendByOtherProcess},
  };
  int table = 0;
  for (const bool run : {false, true})
  for (const MassDeleteCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (run ? ", as a run" : ", record by record"));
    const std::string name = "mass" + std::to_string(++table);
    MakeMassTable(name);
    std::set<int32_t> live;
    for (int32_t id = 1; id <= kMassRecords; ++id) live.insert(id);
    {
      // Keeps the table open, and with it what this process learnt of its free slots.
      auto keeper = Open(name);
      auto cursor = Open(name);
      const bool transaction = c.After == MassAfter::Rollback || c.After == MassAfter::ScanThenRollback;
      if (transaction) db_->StartTransaction();
      if (run)
        DeleteRunWhere(*cursor, c.Deleted);
      else
        DeleteWhere(*cursor, c.Deleted);
      if (transaction) {
        if (c.After == MassAfter::ScanThenRollback) {
          // Inside the transaction the deleted records are gone already.
          std::set<int32_t> during;
          for (int32_t id : live)
            if (!c.Deleted(id)) during.insert(id);
          auto reader = Open(name);
          MassUse(*reader, PhysicalOrderPosition);
          EXPECT_EQ(Sorted(MassForward(*reader)), std::vector<int32_t>(during.begin(), during.end()));
          EXPECT_EQ(Sorted(MassForward(*reader)), std::vector<int32_t>(during.begin(), during.end()));
        }
        db_->FindTableManager(name)->RollbackTransaction();
        db_->FInTransaction = false;
      } else {
        for (int32_t id = 1; id <= kMassRecords; ++id)
          if (c.Deleted(id)) live.erase(id);
      }
      ExpectLive(name, live, "after the deletes");
      ExpectLive(name, live, "walked again");
      if (c.After == MassAfter::AppendThrough) {
        const int32_t slots = cursor->PhysicalRecordsUsed();
        AppendIds(*cursor, 20001, 20300);
        // The new records took freed slots: the file did not grow.
        EXPECT_EQ(cursor->PhysicalRecordsUsed(), slots);
        for (int32_t id = 20001; id <= 20300; ++id) live.insert(id);
      }
      if (c.After == MassAfter::AppendByOtherProcess) {
        // Another table manager over the same files stands for another process: its
        // appends take slots this process knows as free, and this process must notice.
        TestCursorDatabase other(dir_.str());
        AppendMass(other, name, 20001, 20300);
        for (int32_t id = 20001; id <= 20300; ++id) live.insert(id);
      }
      ExpectLive(name, live, "at the end");
    }
    ExpectVerifyClean(name);
  }
}

// A run deleted in a transaction that changed the table before: slots released one by one
// lie between the run's records (their cached changes must not give way to the file's
// older bytes), and records appended in the transaction took those slots and new ones past
// the file's end. After the commit exactly the other records are there, and verify is clean.
TEST_F(CursorMassDeleteTest, ARunAfterOtherChangesOfItsTransactionKeepsThem) {
  const std::string name = "massmixed";
  MakeMassTable(name);
  std::set<int32_t> live;
  for (int32_t id = 1; id <= kMassRecords; ++id) live.insert(id);
  // Keeps the table open: a close would give back any lock left behind.
  auto keeper = Open(name);
  {
    auto cursor = Open(name);
    db_->StartTransaction();
    auto singly = [](int32_t id) { return id >= 5001 && id <= 5009 && id % 2 == 1; };
    DeleteWhere(*cursor, singly);
    AppendIds(*cursor, 20001, 20020);
    for (int32_t id = 5001; id <= 5009; id += 2) live.erase(id);
    for (int32_t id = 20001; id <= 20020; ++id) live.insert(id);
    auto inRun = [&](int32_t id) { return (id >= 5000 && id <= 5100 && !singly(id)) || id >= 20005; };
    DeleteRunWhere(*cursor, inRun);
    db_->Commit();
    for (int32_t id = 1; id <= 20020; ++id)
      if (inRun(id)) live.erase(id);
  }
  ExpectLive(name, live, "after the commit");
  ExpectVerifyClean(name);
}

// A work table emptied and filled again, as the application does on every consolidation:
// every record deleted (or the table emptied), the same records appended again (taking the
// freed slots), everything closed, and the table opened afresh and walked. The refill is
// done by this process's own table or by another process's, with a table of the deleting
// side kept open or not while it runs, and the whole round twice over.
TEST_F(CursorMassDeleteTest, AWorkTableEmptiedAndRefilledShowsEveryRecord) {
  enum class Emptying { DeleteEveryRecord, EmptyTable };
  struct RefillCase {
    const char* Name;
    Emptying How;
    bool RefillByOther;   // the appends come from another table manager of the files
    bool KeepOpen;        // a table of the deleting side stays open over the refill
  };
  const RefillCase cases[] = {
      {"deleted, refilled here", Emptying::DeleteEveryRecord, false, false},
      {"deleted, refilled here, a table kept open", Emptying::DeleteEveryRecord, false, true},
      {"deleted, refilled by another process", Emptying::DeleteEveryRecord, true, false},
      {"deleted, refilled by another process, a table kept open", Emptying::DeleteEveryRecord, true, true},
      {"emptied, refilled here", Emptying::EmptyTable, false, false},
      {"emptied, refilled by another process", Emptying::EmptyTable, true, false},
  };
  constexpr int32_t kRefillRecords = 3000;
  const auto refilled = [](int round) { return round == 1 ? kRefillRecords : kRefillRecords - 500; };
  int table = 0;
  for (const RefillCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "refill" + std::to_string(++table);
    db_->CreateTable(name, testing_cursor::PeopleTable());
    AppendMass(*db_, name, 1, kRefillRecords);
    std::set<int32_t> live;
    for (int32_t id = 1; id <= kRefillRecords; ++id) live.insert(id);
    ExpectLive(name, live, "filled");
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      TestCursorDatabase other(dir_.str());
      {
        std::unique_ptr<TKOLVEXCursor> keeper;
        if (c.How == Emptying::DeleteEveryRecord) {
          auto cursor = Open(name);
          DeleteWhere(*cursor, [](int32_t) { return true; });
          // A scan over the emptied table learns its free slots.
          MassUse(*cursor, PhysicalOrderPosition);
          EXPECT_TRUE(MassForward(*cursor).empty());
        } else {
          TKOLVEXCursor cursor(db_.get(), false);
          cursor.SetTableName(name);
          cursor.SetExclusive(true);
          cursor.OpenCursor();
          cursor.Structure().EmptyTable();
        }
        if (c.KeepOpen) {
          keeper = Open(name);
          MassUse(*keeper, PhysicalOrderPosition);
          EXPECT_TRUE(MassForward(*keeper).empty());
        }
        // The same records again: as many as before (every freed slot taken), then fewer
        // (some stay free).
        AppendMass(c.RefillByOther ? other : *db_, name, 1, refilled(round));
      }
      live.clear();
      for (int32_t id = 1; id <= refilled(round); ++id) live.insert(id);
      ExpectLive(name, live, "refilled, opened afresh");
      // Another process's fresh open sees them too.
      {
        auto cursor = Open(name, &other);
        MassUse(*cursor, PhysicalOrderPosition);
        EXPECT_EQ(Sorted(MassForward(*cursor)), std::vector<int32_t>(live.begin(), live.end()));
      }
    }
    ExpectVerifyClean(name);
  }
}

// A table's files put back from a copy of another lineage whose header reads byte for byte
// as the one the table was closed with: the same number of changes, the same records
// counted, the same last freed slot and, under a clock that stands still, the same time.
// What this process knew of the free slots of the file it closed is no knowledge of the
// file put in its place.
TEST_F(CursorMassDeleteTest, AFileRestoredWithTheSameHeaderIsWalkedAsItIs) {
  const rtl::FixedClock still(rtl::EncodeDate(2026, 3, 31) + 0.5);
  constexpr int32_t kRestoreRecords = 3000;
  testing_support::TempDir elsewhere;
  const std::string name = "restored";
  db_->CreateTable(name, testing_cursor::PeopleTable());
  AppendMass(*db_, name, 1, kRestoreRecords);
  const auto tableFiles = [&](const std::filesystem::path& Dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      if (entry.path().stem() == name) files.push_back(entry.path());
    return files;
  };
  for (const auto& file : tableFiles(dir_.path())) std::filesystem::copy_file(file, elsewhere.path() / file.filename());
  // Here the records 1..10 stay; there 2990..2999. Both delete 2,990 records, the slot of
  // record 3000 last, so the free chains start at the same slot.
  {
    auto cursor = Open(name);
    DeleteWhere(*cursor, [](int32_t id) { return id > 10; });
    MassUse(*cursor, PhysicalOrderPosition);
    EXPECT_EQ(MassForward(*cursor).size(), 10u);
  }
  {
    TestCursorDatabase there(elsewhere.str());
    auto cursor = Open(name, &there);
    DeleteWhere(*cursor, [](int32_t id) { return id < 2990 || id == 3000; });
  }
  for (const auto& file : tableFiles(elsewhere.path()))
    std::filesystem::copy_file(file, dir_.path() / file.filename(), std::filesystem::copy_options::overwrite_existing);
  std::set<int32_t> live;
  for (int32_t id = 2990; id <= 2999; ++id) live.insert(id);
  ExpectLive(name, live, "put back from the copy");
  ExpectVerifyClean(name);
}

// A run reaching a record another process holds stops there and changes nothing; the
// records it locked before that stay the transaction's until it ends, and are free again
// afterwards, as the single deletes' locks would be.
TEST_F(CursorMassDeleteTest, ARunOverARecordAnotherProcessHoldsStopsAndGivesItsLocksBackWithTheTransaction) {
  const std::string name = "masslocked";
  MakeMassTable(name);
  const std::string dir = dir_.str();
  // Record Slot locked by a process of its own; Hold keeps it until the parent says.
  auto lockIn = [&](int32_t Slot, testing_support::ChildProcess* Hold) {
    TestCursorDatabase db(dir);
    TKOLVEXCursor cursor(&db, false);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    const bool locked = EngineCode([&] { cursor.LockRecord(Slot); }) == 0;
    if (Hold == nullptr) return locked ? 0 : 1;
    Hold->ToParent();
    return locked && Hold->FromParent() ? 0 : 1;
  };
  testing_support::ChildProcess holder([&] { return lockIn(150, &holder); });
  ASSERT_TRUE(holder.FromChild());
  std::set<int32_t> live;
  for (int32_t id = 1; id <= kMassRecords; ++id) live.insert(id);
  // Keeps the table open: a close would give back any lock left behind.
  auto keeper = Open(name);
  {
    auto cursor = Open(name);
    db_->StartTransaction();
    EXPECT_EQ(EngineCode([&] { DeleteRunWhere(*cursor, [](int32_t id) { return id >= 100 && id <= 200; }); }),
              KOLVEX_RECLOCKFAILED);
    db_->FindTableManager(name)->RollbackTransaction();
    db_->FInTransaction = false;
  }
  holder.ToChild();
  EXPECT_EQ(holder.Join(), 0);
  ExpectLive(name, live, "after the refused run");
  // Another process takes a record the run had locked.
  EXPECT_EQ(testing_support::RunInChild([&] { return lockIn(120, nullptr); }), 0);
  keeper.reset();
  ExpectVerifyClean(name);
}

// The first walk that does not know the free slots (a process that did not delete them,
// or one whose rollback dropped what its table knew) reads each run of slots once, however
// many of its members are deleted, and shows exactly the records left.
TEST_F(CursorMassDeleteTest, AWalkThatKnowsNoFreeSlotsReadsEachRunOnce) {
  enum class Unknown { NewProcess, RollbackOfAnInsert, RollbackOfAOneRecordDelete };
  const auto kept = [](int32_t id) { return id <= 10; };
  for (const Unknown way : {Unknown::NewProcess, Unknown::RollbackOfAnInsert, Unknown::RollbackOfAOneRecordDelete}) {
    SCOPED_TRACE(int(way));
    const std::string name = "massunknown" + std::to_string(int(way));
    MakeMassTable(name);
    std::set<int32_t> live;
    for (int32_t id = 1; id <= 10; ++id) live.insert(id);
    if (way == Unknown::NewProcess) {
      ASSERT_EQ(testing_support::RunInChild([&] {
                  auto cursor = Open(name);
                  DeleteRunWhere(*cursor, [&](int32_t id) { return !kept(id); });
                  return ::testing::Test::HasFailure() ? 1 : 0;
                }),
                0);
    } else {
      auto cursor = Open(name);
      DeleteRunWhere(*cursor, [&](int32_t id) { return !kept(id); });
      db_->StartTransaction();
      if (way == Unknown::RollbackOfAnInsert) {
        AppendIds(*cursor, 20001, 20001);
      } else {
        DeleteWhere(*cursor, [](int32_t id) { return id == 3; });
      }
      db_->FindTableManager(name)->RollbackTransaction();
      db_->FInTransaction = false;
    }
    auto cursor = Open(name);
    const TKOLVEXDataFile& data = cursor->TableManager()->DataFile();
    const int32_t slots = cursor->PhysicalRecordsUsed();
    // A scan reads runs of 256 KiB of slots.
    const int32_t runSlots = int32_t((size_t(256) << 10) / size_t(data.RecordLength()));
    MassUse(*cursor, PhysicalOrderPosition);
    const int64_t before = data.ScanReads();
    EXPECT_EQ(Sorted(MassForward(*cursor)), std::vector<int32_t>(live.begin(), live.end()));
    EXPECT_LE(data.ScanReads() - before, slots / runSlots + 2);
    cursor.reset();
    ExpectVerifyClean(name);
  }
}

}  // namespace
}  // namespace kolvex::cursor_mass_delete_test
