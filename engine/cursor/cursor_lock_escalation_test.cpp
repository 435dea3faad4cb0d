// A transaction that locks more records of a table than the escalation threshold holds the
// table's whole record range instead of single locks: another process is refused any
// record of the table until the commit, and gets it afterwards; no change is lost or made
// twice. A refused range leaves the transaction on single locks, and a rollback of
// thousands of changes leaves the table files exactly as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_maintenance_testing.h"
#include "testing/child_process.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::MoveToId;
using testing_cursor::TestCursorDatabase;
using testing_support::ChildProcess;
using testing_maintenance::Findings;
using testing_maintenance::MaintenanceCursor;
using testing_maintenance::RunLog;

std::string NameOf(int32_t Id) {
  char name[16];
  std::snprintf(name, sizeof name, "P%04d", Id);
  return name;
}

std::string GetName(TKOLVEXCursor& C, const uint8_t* R) {
  char name[32] = {};
  bool blank = true;
  C.GetField(2, R, name, blank);
  return name;
}

int32_t GetId(TKOLVEXCursor& C, const uint8_t* R) {
  int32_t id = 0;
  bool blank = true;
  C.GetField(1, R, &id, blank);
  return id;
}

// Edits the current record (read into R): its name gets Suffix.
void AppendToName(TKOLVEXCursor& C, std::vector<uint8_t>& R, const std::string& Suffix) {
  C.GetCurrentRecord(R.data(), true);
  const std::string name = GetName(C, R.data()) + Suffix;
  C.PutField(2, R.data(), name.c_str());
  C.ModifyRecord(R.data());
}

// The first Count records in key order get Suffix.
void EditFirst(TKOLVEXCursor& C, int32_t Count, const std::string& Suffix) {
  std::vector<uint8_t> r(C.RecordSize());
  C.SetToBegin();
  for (int32_t i = 0; i < Count; ++i) {
    ASSERT_EQ(C.GetNextRecord(r.data()), 0);
    AppendToName(C, r, Suffix);
  }
}

std::map<int32_t, std::string> Names(TKOLVEXCursor& C) {
  std::map<int32_t, std::string> names;
  std::vector<uint8_t> r(C.RecordSize());
  C.SetToBegin();
  while (C.GetNextRecord(r.data()) == 0) names[GetId(C, r.data())] = GetName(C, r.data());
  return names;
}

class LockEscalationTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    Populate(1500);
  }

  void Populate(int32_t Count) {
    db_->StartTransaction();
    {
      auto writer = Open();
      std::vector<uint8_t> r(writer->RecordSize());
      for (int32_t id = 1; id <= Count; ++id) {
        writer->InitRecord(r.data());
        writer->PutField(1, r.data(), &id);
        writer->PutField(2, r.data(), NameOf(id).c_str());
        writer->AppendRecord(r.data());
      }
    }
    db_->Commit();
    // Closed again, so that a child process forked later opens the files on its own: a
    // description inherited across the fork would share this process's locks.
    if (TKOLVEXTableManager* table = db_->FindTableManager("people"))
      db_->CloseTable(table, true, false, false, false);
    ASSERT_EQ(db_->OpenTableCount(), 0u);
  }

  // Locks and unlocks the record whose ID is Id through C (raising when refused).
  static void LockAndUnlock(TKOLVEXCursor& C, int32_t Id) {
    std::vector<uint8_t> r;
    ASSERT_TRUE(MoveToId(C, Id, r));
    const int32_t number = C.PhysicalRecordNumber();
    C.LockRecord(number);
    C.UnlockRecord(number);
  }
};

TEST_F(LockEscalationTest, AnotherProcessWaitsForTheRangeAndLosesNoChange) {
  const int32_t edited = kRecordLockEscalation + 200;
  const std::string dir = dir_.str();
  ChildProcess child([&] {
    TestCursorDatabase db(dir);
    TKOLVEXCursor cursor(&db, false);
    cursor.SetTableName("people");
    cursor.OpenCursor();
    db.StartTransaction();
    EditFirst(cursor, edited, "x");
    if (::testing::Test::HasFailure()) return 2;
    if (!cursor.TableManager()->FRecordRangeLocked) return 3;
    // A record locked in the transaction and still locked when it ends keeps its lock.
    std::vector<uint8_t> r;
    if (!MoveToId(cursor, 1450, r)) return 4;
    cursor.LockRecord(0);
    child.ToParent();
    if (!child.FromParent()) return 5;
    db.Commit();
    if (cursor.TableManager()->FRecordRangeLocked || !cursor.TableManager()->RecordIsLocked(cursor.PhysicalRecordNumber()))
      return 6;
    child.ToParent();
    return child.FromParent() ? 0 : 7;
  });
  ASSERT_TRUE(child.FromChild());

  auto cursor = Open();
  std::vector<uint8_t> r;
  // Inside the transaction's set and outside it alike: refused after the retries.
  ASSERT_TRUE(MoveToId(*cursor, 5, r));
  EXPECT_EQ(EngineCode([&] { cursor->GetCurrentRecord(r.data(), true); }), KOLVEX_RECLOCKFAILED);
  ASSERT_TRUE(MoveToId(*cursor, 1400, r));
  EXPECT_EQ(EngineCode([&] { cursor->LockRecord(0); }), KOLVEX_RECLOCKFAILED);
  EXPECT_EQ(EngineCode([&] { cursor->LockTable(); }), KOLVEX_LOCKED);
  EXPECT_FALSE(cursor->TableManager()->RecordIsLocked(cursor->PhysicalRecordNumber()));

  child.ToChild();
  ASSERT_TRUE(child.FromChild());  // committed
  ASSERT_TRUE(MoveToId(*cursor, 5, r));
  AppendToName(*cursor, r, "y");
  ASSERT_TRUE(MoveToId(*cursor, 1400, r));
  AppendToName(*cursor, r, "y");
  ASSERT_TRUE(MoveToId(*cursor, 1450, r));
  EXPECT_EQ(EngineCode([&] { cursor->LockRecord(0); }), KOLVEX_RECLOCKFAILED);
  LockAndUnlock(*cursor, 1451);
  child.ToChild();
  ASSERT_EQ(child.Join(), 0);

  const std::map<int32_t, std::string> names = Names(*cursor);
  ASSERT_EQ(names.size(), 1500u);
  for (const auto& [id, name] : names) {
    std::string expected = NameOf(id) + (id <= edited ? "x" : "");
    if (id == 5 || id == 1400) expected += "y";
    EXPECT_EQ(name, expected) << id;
  }
}

// Another session of this process holds a record lock inside the range: the try is
// refused, and the transaction goes on with single locks.
TEST_F(LockEscalationTest, ARefusedRangeLeavesTheTransactionOnSingleLocks) {
  TestCursorDatabase other(dir_.str());
  auto otherCursor = Open("people", &other);
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(*otherCursor, 1450, r));
  otherCursor->LockRecord(0);

  auto cursor = Open();
  db_->StartTransaction();
  EditFirst(*cursor, kRecordLockEscalation + 100, "x");
  EXPECT_FALSE(cursor->TableManager()->FRecordRangeLocked);
  // Tried once, at the threshold; the next try waits for twice as many locks.
  EXPECT_EQ(cursor->TableManager()->FNextEscalationTry, 2 * kRecordLockEscalation);
  // Records outside the transaction's set stay free for others.
  LockAndUnlock(*otherCursor, 1400);
  ASSERT_TRUE(MoveToId(*otherCursor, 5, r));
  EXPECT_EQ(EngineCode([&] { otherCursor->LockRecord(0); }), KOLVEX_RECLOCKFAILED);
  db_->Commit();
  LockAndUnlock(*otherCursor, 5);
  EXPECT_EQ(Names(*cursor).at(kRecordLockEscalation + 100), NameOf(kRecordLockEscalation + 100) + "x");
}

std::map<std::string, std::string> FolderTexts(const std::string& Dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "kolvex.lck") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST_F(LockEscalationTest, ARolledBackTransactionOfTenThousandChangesLeavesTheTableAsItWas) {
  Populate(8500);  // 10,000 records in all (IDs repeat; the names are not unique either)
  std::map<std::string, std::string> before;
  {
    auto reader = Open();
    ASSERT_EQ(reader->RecordCount(), 10000);
  }
  {
    RunLog log;
    auto verify = MaintenanceCursor(db_.get(), "people", log);
    EXPECT_TRUE(verify->Structure().RepairTable(true, false, false, false, false));
    EXPECT_EQ(Findings(log, "Verification", "people"), std::vector<std::string>());
  }
  before = FolderTexts(dir_.str());
  ASSERT_FALSE(before.empty());

  auto cursor = Open();
  db_->StartTransaction();
  EditFirst(*cursor, 10000, "z");
  EXPECT_TRUE(cursor->TableManager()->FRecordRangeLocked);
  cursor->TableManager()->RollbackTransaction();
  db_->FInTransaction = false;
  EXPECT_FALSE(cursor->TableManager()->FRecordRangeLocked);
  // The range is given back: another session locks any record.
  {
    TestCursorDatabase other(dir_.str());
    auto otherCursor = Open("people", &other);
    LockAndUnlock(*otherCursor, 1400);
  }
  for (const auto& [id, name] : Names(*cursor)) ASSERT_EQ(name.back() == 'z', false) << id;
  cursor.reset();

  EXPECT_EQ(FolderTexts(dir_.str()), before);
  RunLog log;
  auto verify = MaintenanceCursor(db_.get(), "people", log);
  EXPECT_TRUE(verify->Structure().RepairTable(true, false, false, false, false));
  EXPECT_EQ(Findings(log, "Verification", "people"), std::vector<std::string>());
}

}  // namespace
}  // namespace kolvex
