// A run of deletes and the appends that take its freed slots, in one transaction, killed
// before each file operation of its commit in turn. The commit's journal holds of the
// released slots only their heads (status and free link) and of the slots taken again
// their whole bytes; whatever the moment, the table reopened (the journal replayed when
// one was left) holds exactly the records from before the transaction or from after it,
// in physical and in index order, and verify finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/os/os_files_injection.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/index_definition.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "testing/child_process.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "testing/numbered_name.h"

namespace kolvex::cursor_mass_delete_crash_test {
namespace {

// A session with the database over a folder, closed again at the end of scope; in the
// child as in the parent, as separate processes open a database.
class TCrashMassDb {
 public:
  explicit TCrashMassDb(const std::string& Folder) {
    GetEngineManager()->StartSession(FSession);
    FDb = FSession->OpenDatabase("MASS", Folder, false, false, false);
  }
  ~TCrashMassDb() {
    try {
      FSession->CloseDatabase(FDb, false);
    } catch (...) {
    }
    GetEngineManager()->CloseSession(FSession);
  }
  TKOLVEXDatabaseManager* operator->() const { return FDb; }
  TKOLVEXDatabaseManager* Db() const { return FDb; }

 private:
  TKOLVEXSessionManager* FSession = nullptr;
  TKOLVEXDatabaseManager* FDb = nullptr;
};

constexpr const char* kCrashTable = "crashmass";
// The records before the transaction: some 330 KB of slots, the run's heads in many groups.
constexpr int32_t kCrashRecords = 6000;
// The records appended after the run, taking its freed slots: IDs 10001 on.
constexpr int32_t kCrashAppendFrom = 10001, kCrashAppendTo = 10150;

// Deleted by the run: runs at the start, in the middle and at the end, and single holes.
bool CrashDoomed(int32_t Id) { return Id <= 800 || (Id > 2400 && Id <= 4000) || Id > 5400 || Id % 9 == 4; }

// The IDs the table starts with.
const std::vector<int32_t> kCrashIds = [] {
  std::vector<int32_t> ids(kCrashRecords);
  for (int32_t i = 0; i < kCrashRecords; ++i) ids[size_t(i)] = i + 1;
  return ids;
}();

std::string CrashName(int32_t Id) { return testing_support::NumberedName("C", 100000 + Id); }

std::unique_ptr<TKOLVEXCursor> CrashOpen(TCrashMassDb& Db) {
  auto cursor = std::make_unique<TKOLVEXCursor>(Db.Db(), false);
  cursor->SetTableName(kCrashTable);
  cursor->OpenCursor();
  return cursor;
}

void CrashAppend(TKOLVEXCursor& Cursor, int32_t From, int32_t To) {
  testing_cursor::AppendIdsNamed(Cursor, From, To, CrashName);
}

// The IDs in the order of index Position, each checked against its name.
void CrashUse(TKOLVEXCursor& Cursor, uint8_t Position) {
  Cursor.SwitchIndexPos(Position);
  Cursor.UpdateFiltersInEffect();
  Cursor.RefreshRangeAndFilters();
  Cursor.SetToBegin();
}

std::vector<int32_t> CrashIds(TKOLVEXCursor& Cursor, uint8_t Position, std::vector<std::string>& Problems) {
  CrashUse(Cursor, Position);
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(Cursor.RecordSize());
  while (Cursor.GetNextRecord(record.data()) == 0) {
    int32_t id = 0;
    bool blank = true;
    Cursor.GetField(1, record.data(), &id, blank);
    char name[32] = {};
    bool nameBlank = true;
    Cursor.GetField(2, record.data(), name, nameBlank);
    if (blank || nameBlank || name != CrashName(id)) Problems.push_back("record " + std::to_string(id) + " torn");
    ids.push_back(id);
  }
  return ids;
}

class CrashTestMassDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& engine = *GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("kolvex.lck");
    FSavedTimeouts = {engine.Settings().ReadLockTimeout, engine.Settings().WriteLockTimeout};
    engine.Settings().ReadLockTimeout = engine.Settings().WriteLockTimeout = 1;
  }
  void TearDown() override {
    OSDisarmFileFaults();
    TKOLVEXEngineManager& engine = *GetEngineManager();
    engine.Settings().ReadLockTimeout = FSavedTimeouts.first;
    engine.Settings().WriteLockTimeout = FSavedTimeouts.second;
  }

  // The run and the appends in one transaction, committed; run by the child. False when
  // the run's records were not all found.
  bool DeleteAndRefill() {
    TCrashMassDb db(dir_.str());
    auto cursor = CrashOpen(db);
    CrashUse(*cursor, PhysicalOrderPosition);
    std::vector<int32_t> numbers;
    std::vector<uint8_t> record(cursor->RecordSize());
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t id = 0;
      bool blank = true;
      cursor->GetField(1, record.data(), &id, blank);
      if (CrashDoomed(id)) numbers.push_back(cursor->PhysicalRecordNumber());
    }
    if (int32_t(numbers.size()) != std::count_if(kCrashIds.begin(), kCrashIds.end(), CrashDoomed)) return false;
    db->StartTransaction(false);
    cursor->DeleteRecordRun(numbers.data(), int32_t(numbers.size()));
    CrashAppend(*cursor, kCrashAppendFrom, kCrashAppendTo);
    db->CommitTransaction(true, false);
    cursor->CloseCursor(true);
    WaitForJournalRetirements();
    return true;
  }

  // The folder's table files and journals as they are now, and the folder put back to
  // them. The lock file stays: it holds no data, and the engine keeps it mapped.
  static bool CrashKept(const std::filesystem::path& Path) { return Path.extension() != ".lck"; }
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.str()))
      if (entry.is_regular_file() && CrashKept(entry.path()))
        files[entry.path().filename().string()] = testing_support::ReadAll(entry.path().string());
    return files;
  }
  void Restore(const std::map<std::string, std::string>& Files) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.str()))
      if (CrashKept(entry.path())) std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : Files) std::ofstream(dir_.file(name), std::ios::binary) << bytes;
  }

  testing_support::TempDir dir_;

 private:
  std::pair<uint16_t, uint16_t> FSavedTimeouts{90, 90};
};

TEST_F(CrashTestMassDelete, ARunAndItsRefillKilledBeforeEachOperationLeaveTheTableBeforeOrAfter) {
  {
    TCrashMassDb db(dir_.str());
    db->CloseTable(db->CreateTable(kCrashTable, false, testing_cursor::PeopleTable()), false, false, false, false);
    auto cursor = CrashOpen(db);
    db->StartTransaction(false);
    CrashAppend(*cursor, 1, kCrashRecords);
    db->CommitTransaction(true, false);
    cursor->CloseCursor(true);
  }
  WaitForJournalRetirements();
  const std::map<std::string, std::string> pristine = Snapshot();
  std::set<int32_t> before, after;
  for (int32_t id = 1; id <= kCrashRecords; ++id) {
    before.insert(id);
    if (!CrashDoomed(id)) after.insert(id);
  }
  for (int32_t id = kCrashAppendFrom; id <= kCrashAppendTo; ++id) after.insert(id);

  // Counted in a whole run first, so that a kill before every operation is tried.
  const int operations = testing_support::RunInChild([&] {
    OSArmFileFault(0, kOSFaultAllKinds, TOSFaultAction::Exit);
    if (!DeleteAndRefill()) return 0;
    return int(std::min<uint32_t>(OSFileOperationsCounted(), 2000));
  });
  ASSERT_GT(operations, 0);
  ASSERT_LT(operations, 2000);
  int sawBefore = 0, sawAfter = 0, replayed = 0;
  // Every one of the first operations (the journal's write and sync, the first writes in
  // place), then every few, and once past the last.
  for (uint32_t k = 1; k <= uint32_t(operations) + 1; k += k < 12 ? 1 : 1 + uint32_t(operations) / 24) {
    SCOPED_TRACE("killed before operation " + std::to_string(k));
    Restore(pristine);
    const int code = testing_support::RunInChild([&] {
      // A kill leaves the system's cache to the disk: the syncs need not wait for it.
      OSSkipSyncs(true);
      OSArmFileFault(k, kOSFaultAllKinds, TOSFaultAction::Exit, 77);
      return DeleteAndRefill() ? 0 : 1;
    });
    ASSERT_TRUE(code == 77 || code == 0) << code;
    bool journal = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.str())) {
      const std::string ext = entry.path().extension().string();
      journal = journal || ((ext == ".kjn" || ext == ".kj2") && JournalMayBeLeftOver(entry.path().string()));
    }
    {
      TCrashMassDb db(dir_.str());
      auto cursor = CrashOpen(db);
      std::vector<std::string> problems;
      const std::vector<int32_t> physical = CrashIds(*cursor, PhysicalOrderPosition, problems);
      const std::vector<int32_t> byName = CrashIds(*cursor, 1, problems);
      EXPECT_TRUE(problems.empty()) << problems.front();
      std::vector<int32_t> sorted = physical;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(byName, sorted) << "the index and the slots disagree";
      const std::set<int32_t> ids(physical.begin(), physical.end());
      EXPECT_EQ(ids.size(), physical.size()) << "a record twice";
      EXPECT_EQ(cursor->RecordCount(), int32_t(physical.size()));
      if (ids == before) {
        ++sawBefore;
      } else {
        EXPECT_TRUE(ids == after) << ids.size() << " records, neither before nor after";
        ++sawAfter;
        replayed += journal ? 1 : 0;
      }
      cursor->CloseCursor(true);
      TKOLVEXCursor verify(db.Db(), false);
      verify.SetTableName(kCrashTable);
      verify.SetExclusive(true);
      EXPECT_TRUE(verify.Structure().RepairTable(true, false, false, false, false));
    }
    WaitForJournalRetirements();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
  // Some kills fell between the journal's sync and the end of the writes in place: the
  // table came out whole from the journal.
  EXPECT_GT(replayed, 0);
  std::cout << "  " << operations << " operations, " << sawBefore << " kills left the table before, " << sawAfter
            << " after (" << replayed << " through the journal)\n";
}

}  // namespace
}  // namespace kolvex::cursor_mass_delete_crash_test
