// Navigation over real table files: the empty table, one record, every order forward and
// backward, skips past the end, positioning by record number, ranges, records deleted or
// added by another cursor while this one stands on the table, physical order over deleted
// slots, and the read-ahead sizes the caches ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "testing/child_process.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::CursorTestBase;

class CursorNavigationTest : public CursorTestBase {
 protected:
  static int32_t IdOf(TKOLVEXCursor& Cursor, const uint8_t* Record) {
    int32_t id = 0;
    bool blank = true;
    Cursor.GetField(1, Record, &id, blank);
    return blank ? -1 : id;
  }
  static std::string NameOf(TKOLVEXCursor& Cursor, const uint8_t* Record) {
    char name[32] = {};
    bool blank = true;
    Cursor.GetField(2, Record, name, blank);
    return blank ? std::string() : std::string(name);
  }
  // Appends people with IDs 1..Count and the names "N<id reversed>", so that the name
  // order differs from the order of insertion.
  void AddNumbered(int32_t Count) {
    std::vector<std::pair<int32_t, std::string>> people;
    for (int32_t id = 1; id <= Count; ++id) people.emplace_back(id, NameFor(id, Count));
    AddPeople(people);
  }
  static std::string NameFor(int32_t Id, int32_t Count) {
    const int32_t reversed = Count + 1 - Id;
    std::string digits = std::to_string(reversed);
    return "N" + std::string(6 - digits.size(), '0') + digits;
  }
  // The IDs met walking the whole view forward from the start.
  static std::vector<int32_t> WalkForward(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) ids.push_back(IdOf(Cursor, record.data()));
    return ids;
  }
  static std::vector<int32_t> WalkBackward(TKOLVEXCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(record.data()) == 0) ids.push_back(IdOf(Cursor, record.data()));
    return ids;
  }
  static void UseIndex(TKOLVEXCursor& Cursor, uint8_t Position) {
    Cursor.SwitchIndexPos(Position);
    Cursor.UpdateFiltersInEffect();
    Cursor.RefreshRangeAndFilters();
    Cursor.SetToBegin();
  }
  // Positions a cursor on the record with this ID (index order or physical).
  static void MoveTo(TKOLVEXCursor& Cursor, int32_t Id) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0)
      if (IdOf(Cursor, record.data()) == Id) return;
    FAIL() << "no record " << Id;
  }
  static void DeleteCurrent(TKOLVEXCursor& Cursor) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    ASSERT_EQ(Cursor.GetCurrentRecord(record.data(), false), 0);
    Cursor.DeleteRecord(record.data(), true);
  }
};

TEST_F(CursorNavigationTest, AnEmptyTableShowsNothing) {
  auto cursor = Open();
  std::vector<uint8_t> record(cursor->RecordSize(), 0xEE);
  cursor->SetToBegin();
  EXPECT_TRUE(cursor->AtBOF() && cursor->AtEOF());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), KOLVEX_EOF);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), KOLVEX_NOCURRREC);
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), KOLVEX_BOF);
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(cursor->RecordNumber(), 0);
}

TEST_F(CursorNavigationTest, OneRecordIsReadOnceEachWay) {
  AddPeople({{7, "Ann"}});
  auto cursor = Open();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  EXPECT_TRUE(cursor->AtBOF());
  EXPECT_FALSE(cursor->AtEOF());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(*cursor, record.data()), 7);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), KOLVEX_EOF);
  EXPECT_TRUE(cursor->AtEOF());
  EXPECT_EQ(IdOf(*cursor, record.data()), -1);  // zeroed
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IdOf(*cursor, record.data()), 7);
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), KOLVEX_BOF);
}

TEST_F(CursorNavigationTest, EveryOrderWalksEveryRecordBothWays) {
  const int32_t count = 400;
  AddNumbered(count);
  auto cursor = Open();
  std::vector<int32_t> ascending(count);
  for (int32_t i = 0; i < count; ++i) ascending[size_t(i)] = i + 1;
  std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());

  // Primary index (record IDs, the order of insertion).
  EXPECT_EQ(WalkForward(*cursor), ascending);
  EXPECT_EQ(WalkBackward(*cursor), descending);
  // The secondary index orders by name, which runs the other way.
  UseIndex(*cursor, 1);
  EXPECT_EQ(WalkForward(*cursor), descending);
  EXPECT_EQ(WalkBackward(*cursor), ascending);
  // Physical order: slot order.
  UseIndex(*cursor, PhysicalOrderPosition);
  EXPECT_EQ(WalkForward(*cursor), ascending);
  EXPECT_EQ(WalkBackward(*cursor), descending);
  EXPECT_EQ(cursor->RecordCount(), count);
  EXPECT_EQ(cursor->RecordNumber(), 0);  // no ranks in physical order
}

TEST_F(CursorNavigationTest, RecordNumbersFollowTheIndex) {
  AddNumbered(10);
  auto cursor = Open();
  UseIndex(*cursor, 1);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t n = 1; n <= 10; ++n) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(cursor->RecordNumber(), n);
  }
  // A move without a buffer still moves.
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->RecordNumber(), 2);
}

TEST_F(CursorNavigationTest, SkippingPastTheEndStopsOnTheLastRecord) {
  AddNumbered(10);
  auto cursor = Open();
  MoveTo(*cursor, 7);
  cursor->SkipRecords(5);
  EXPECT_TRUE(cursor->AtEOF());
  cursor->RefreshCurrentRecord(0);
  EXPECT_EQ(IdOf(*cursor, cursor->CurrentRecordBuffer()), 10);
  cursor->SkipRecords(-20);
  EXPECT_TRUE(cursor->AtBOF());
  cursor->RefreshCurrentRecord(0);
  EXPECT_EQ(IdOf(*cursor, cursor->CurrentRecordBuffer()), 1);
}

TEST_F(CursorNavigationTest, SetToRecordNumberInEveryOrder) {
  const int32_t count = 600;
  AddNumbered(count);
  auto cursor = Open();
  UseIndex(*cursor, 1);
  ASSERT_TRUE(cursor->SetToRecordNumber(500));
  EXPECT_EQ(cursor->RecordNumber(), 500);
  // Rank 500 by name is ID 101 (names run backwards).
  EXPECT_EQ(IdOf(*cursor, cursor->CurrentRecordBuffer()), count + 1 - 500);
  EXPECT_FALSE(cursor->SetToRecordNumber(count + 1));
  EXPECT_TRUE(cursor->AtEOF());
  // Physical order moves to the record but has no rank to report.
  UseIndex(*cursor, PhysicalOrderPosition);
  EXPECT_FALSE(cursor->SetToRecordNumber(5));
  EXPECT_EQ(IdOf(*cursor, cursor->CurrentRecordBuffer()), 5);
}

TEST_F(CursorNavigationTest, ARangeShowsOnlyItsKeys) {
  AddNumbered(20);
  auto cursor = Open();
  UseIndex(*cursor, 1);
  auto keyOf = [&](const std::string& Name, int32_t RecordID) {
    std::vector<uint8_t> record(cursor->RecordSize(), 0), key(KeyBufferSize, 0);
    cursor->PutField(2, record.data(), Name.c_str());
    TKOLVEXCursor::PutRecordID(record.data(), RecordID);
    cursor->GetKeyValues(record.data(), key.data());
    return key;
  };
  // Names N000005 .. N000009 are IDs 16 .. 12.
  cursor->BTree().SetBeginKey(keyOf(NameFor(16, 20), INT32_MIN).data());
  cursor->BTree().SetEndKey(keyOf(NameFor(12, 20), INT32_MAX).data());
  cursor->BTree().SetRangeInEffect(true);
  cursor->RefreshRangeAndFilters();
  EXPECT_EQ(cursor->RecordCount(), 5);
  EXPECT_EQ(WalkForward(*cursor), (std::vector<int32_t>{16, 15, 14, 13, 12}));
  EXPECT_EQ(WalkBackward(*cursor), (std::vector<int32_t>{12, 13, 14, 15, 16}));
  // A begin above the end shows nothing.
  cursor->BTree().SetBeginKey(keyOf(NameFor(12, 20), INT32_MIN).data());
  cursor->BTree().SetEndKey(keyOf(NameFor(16, 20), INT32_MAX).data());
  cursor->RefreshRangeAndFilters();
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_TRUE(WalkForward(*cursor).empty());
}

TEST_F(CursorNavigationTest, ARecordDeletedByAnotherCursorIsLeftInTheDirectionOfTravel) {
  AddNumbered(5);
  auto reader = Open();
  auto writer = Open();
  std::vector<uint8_t> record(reader->RecordSize());
  MoveTo(*reader, 3);
  MoveTo(*writer, 3);
  DeleteCurrent(*writer);
  ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(*reader, record.data()), 4);

  MoveTo(*reader, 4);
  MoveTo(*writer, 4);
  DeleteCurrent(*writer);
  ASSERT_EQ(reader->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IdOf(*reader, record.data()), 2);

  // Nothing left at all: the reader's position is cleared.
  for (int32_t id : {1, 2, 5}) {
    MoveTo(*writer, id);
    DeleteCurrent(*writer);
  }
  EXPECT_EQ(reader->GetNextRecord(record.data()), KOLVEX_EOF);
  EXPECT_TRUE(reader->AtBOF() && reader->AtEOF());
  EXPECT_EQ(reader->RecordCount(), 0);
}

// The record stood on leaves the view (deleted by this cursor or another, or edited out
// of the range or filter): the next move forward lands on what followed it, or at the
// end; backward on what preceded it. IDs 10, 20, 30 run in this order in both indexes.
TEST_F(CursorNavigationTest, AfterTheCurrentRecordLeavesTheViewMovesGoOnFromItsPlace) {
  enum TLeave { ByDelete, ByOtherDelete, ByEditOutOfRange, ByEditOutOfFilter };
  struct LeaveCase {
    uint8_t Index;
    TLeave How;
  };
  const LeaveCase cases[] = {{0, ByDelete},          {1, ByDelete},
                             {0, ByOtherDelete},     {1, ByOtherDelete},
                             {1, ByEditOutOfRange},  {0, ByEditOutOfFilter},
                             {1, ByEditOutOfFilter}};
  int32_t tableNumber = 0;
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.Index) + " case " + std::to_string(int(c.How)));
    const std::string table = "people" + std::to_string(++tableNumber);
    db_->CreateTable(table, testing_cursor::PeopleTable());
    {
      auto writer = Open(table);
      for (const int32_t id : {10, 20, 30}) {
        const std::string name(1, char('A' + id / 10 - 1));
        testing_cursor::AppendRaw(*writer, [&](uint8_t* r) {
          writer->PutField(1, r, &id);
          writer->PutField(2, r, name.c_str());
        });
      }
    }
    auto cursor = Open(table);
    auto other = Open(table);
    UseIndex(*cursor, c.Index);
    int32_t handle = 0;
    if (c.How == ByEditOutOfRange) {
      std::vector<uint8_t> low(cursor->RecordSize(), 0), high(cursor->RecordSize(), 0);
      cursor->PutField(2, low.data(), "A");
      cursor->PutField(2, high.data(), "M");
      cursor->SetRange(false, low.data(), 1, high.data(), 1);
    } else if (c.How == ByEditOutOfFilter) {
      cursor->FilterSet().AddFilter(nullptr, "Name < 'M'", nullptr, false, nullptr, true, true,
                                    false, false, handle);
      cursor->FilterSet().ActivateFilter(handle);
    }
    ASSERT_EQ(WalkForward(*cursor), (std::vector<int32_t>{10, 20, 30}));
    std::vector<uint8_t> record(cursor->RecordSize());
    auto leave = [&](int32_t Id) {
      MoveTo(*cursor, Id);
      if (c.How == ByOtherDelete) {
        MoveTo(*other, Id);
        DeleteCurrent(*other);
      } else if (c.How == ByDelete) {
        DeleteCurrent(*cursor);
      } else {
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
        cursor->PutField(2, record.data(), "Z");
        cursor->ModifyRecord(record.data());
      }
    };
    leave(30);
    EXPECT_EQ(cursor->GetNextRecord(record.data()), KOLVEX_EOF);
    leave(20);
    EXPECT_EQ(cursor->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(IdOf(*cursor, record.data()), 10);
    EXPECT_EQ(cursor->GetPriorRecord(record.data()), KOLVEX_BOF);
  }
}

// A walk in index order steps from its own copy of the current leaf while the cache holds
// that leaf unchanged. A key put next to the current one, by another cursor of this process
// or by another process (seen under the read lock), lies on that very leaf: the next step
// either way must land on it, not on what the copy shows.
TEST_F(CursorNavigationTest, AKeyAddedNextToTheCurrentOneIsTheNextStep) {
  for (const bool otherProcess : {false, true}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(otherProcess ? "other process" : "other cursor") +
                   (forward ? ", forward" : ", backward"));
      const std::string table = std::string("steps") + (otherProcess ? "p" : "c") + (forward ? "f" : "b");
      db_->CreateTable(table, testing_cursor::PeopleTable());
      auto append = [&](TKOLVEXCursor& Writer, int32_t Id, const char* Name) {
        testing_cursor::AppendRaw(Writer, [&](uint8_t* r) {
          Writer.PutField(1, r, &Id);
          Writer.PutField(2, r, Name);
        });
      };
      {
        auto writer = Open(table);
        for (const auto& [id, name] : std::vector<std::pair<int32_t, const char*>>{
                 {10, "A"}, {20, "B"}, {40, "D"}, {50, "E"}})
          append(*writer, id, name);
      }
      auto reader = Open(table);
      UseIndex(*reader, 1);  // by name
      std::vector<uint8_t> record(reader->RecordSize());
      MoveTo(*reader, forward ? 20 : 40);
      // One more step each way first, so that the walk has stepped on the leaf already.
      ASSERT_EQ(forward ? reader->GetPriorRecord(record.data()) : reader->GetNextRecord(record.data()), 0);
      ASSERT_EQ(forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data()), 0);
      ASSERT_EQ(IdOf(*reader, record.data()), forward ? 20 : 40);
      if (otherProcess) {
        const std::string dir = dir_.str();
        ASSERT_EQ(testing_support::RunInChild([&] {
                    testing_cursor::TestCursorDatabase db(dir);
                    TKOLVEXCursor writer(&db, false);
                    writer.SetTableName(table);
                    writer.OpenCursor();
                    append(writer, 30, "C");
                    return 0;
                  }),
                  0);
        reader->ReadLockTable();
      } else {
        auto writer = Open(table);
        append(*writer, 30, "C");
      }
      ASSERT_EQ(forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data()), 0);
      EXPECT_EQ(IdOf(*reader, record.data()), 30);
      ASSERT_EQ(forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data()), 0);
      EXPECT_EQ(IdOf(*reader, record.data()), forward ? 40 : 20);
      if (otherProcess) reader->ReadUnlockTable();
    }
  }
}

// The wide records First..Last, each padded to 400 bytes.
void AppendWide(TKOLVEXCursor& Writer, int32_t First, int32_t Last) {
  const std::string pad(400, 'p');
  for (int32_t id = First; id <= Last; ++id)
    testing_cursor::AppendRaw(Writer, [&](uint8_t* r) {
      Writer.PutField(1, r, &id);
      Writer.PutField(2, r, pad.c_str());
    });
}

// Another process's change: the wide records FirstDeleted..LastDeleted go, and 1001..1003
// come, taking the freed slots.
void DeleteThenAppendWide(testing_cursor::TestCursorDatabase& Db, int32_t FirstDeleted, int32_t LastDeleted) {
  TKOLVEXCursor writer(&Db, false);
  writer.SetTableName("wide");
  writer.OpenCursor();
  for (int32_t id = FirstDeleted; id <= LastDeleted; ++id) testing_cursor::DeleteById(writer, id);
  AppendWide(writer, 1001, 1003);
}

// Another process deletes the first records and appends three, which take their slots,
// and commits while a cursor stands at the end of its walk, its pages and the run of
// records it read last kept: the walk to the start lands on the first record that is
// left, not on the new record that fills the slot it was heading for, and the count is
// the table's.
TEST_F(CursorNavigationTest, AWalkToTheStartAfterACommitOfAnotherProcessLandsOnTheFirstRecordLeft) {
  // Wide records: the walk to the end reads the last of them in a run of its own, and the
  // first ones are past what it holds.
  db_->CreateTable("wide", testing_cursor::TableOf(
                                         {testing_cursor::Field("ID", dtInteger), testing_cursor::Field("Pad", dtString, 500)}));
  {
    auto writer = Open("wide");
    AppendWide(*writer, 1, 400);
  }
  auto reader = Open("wide");
  std::vector<uint8_t> record(reader->RecordSize());
  reader->SetToBegin();
  while (reader->GetNextRecord(record.data()) == 0) {
  }
  const std::string dir = dir_.str();
  ASSERT_EQ(testing_support::RunInChild([&] {
              testing_cursor::TestCursorDatabase db(dir);
              DeleteThenAppendWide(db, 1, 5);
              return 0;
            }),
            0);
  reader->SetToBegin();
  std::vector<int32_t> ids;
  while (reader->GetNextRecord(record.data()) == 0) ids.push_back(IdOf(*reader, record.data()));
  std::vector<int32_t> expected;
  for (int32_t id = 6; id <= 400; ++id) expected.push_back(id);
  for (int32_t id = 1001; id <= 1003; ++id) expected.push_back(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(reader->RecordCount(), int32_t(expected.size()));
}

// A search lands on 200, which the user's filter turns down as it is asked (the filter
// leaves out what the program lists outside the table, and 200 went on that list just
// then), so the search steps on to the next key. Meanwhile another process committed: it
// deleted the records after 200 and appended new ones, which took their slots. The step
// reads the next record past what the cursor holds and notices the commit there, in the
// middle of the move: it goes on from the key it had reached in the table as it now is, to
// the first record left after it, not to the new record that fills the slot that key
// named; and the walk goes on from there in order.
TEST_F(CursorNavigationTest, ASearchThatNoticesACommitOfAnotherProcessInItsMiddleGoesOnFromTheKeyItReached) {
  // Wide records, an index on the ID.
  db_->CreateTable("wide", testing_cursor::TableOf({testing_cursor::Field("ID", dtInteger),
                                                   testing_cursor::Field("Pad", dtString, 500)},
                                                  1));
  {
    auto writer = Open("wide");
    AppendWide(*writer, 1, 400);
  }
  const std::string dir = dir_.str();
  testing_support::ChildProcess other([&]() -> int {
    if (!other.FromParent(std::chrono::seconds(60))) return 2;
    testing_cursor::TestCursorDatabase db(dir);
    DeleteThenAppendWide(db, 201, 205);
    other.ToParent();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  // The user's filter leaves out the IDs the program lists outside the table. When it is
  // asked about 200 while armed, the program puts 200 on its list (the user dealt with it
  // meanwhile), and the other process commits.
  struct TFilterState {
    testing_support::ChildProcess* Other;
    std::set<int32_t> LeftOut;
    bool Armed = false;
    bool Committed = false;
  } state{&other, {}};
  auto keep = [](void* ClientData, TKOLVEXCursor* Cursor, int32_t, int32_t, const uint8_t* Record) {
    auto& s = *static_cast<TFilterState*>(ClientData);
    const int32_t id = IdOf(*Cursor, Record);
    if (id == 200 && s.Armed && !s.Committed) {
      s.LeftOut.insert(200);
      s.Other->ToChild();
      s.Committed = s.Other->FromChild(std::chrono::seconds(60));
    }
    return s.LeftOut.count(id) == 0;
  };
  auto reader = Open("wide");
  UseIndex(*reader, 1);
  int32_t handle = 0;
  reader->FilterSet().AddFilter(&state, nullptr, nullptr, false, keep, false, false, false, false, handle);
  reader->FilterSet().ActivateFilter(handle);
  std::vector<uint8_t> record(reader->RecordSize(), 0);
  // The user looked at 200 before (its record is in the table's cache) and walked to the
  // end (the run of records the cursor read last are those at the end).
  const int32_t wanted = 200;
  reader->InitRecord(record.data());
  reader->PutField(1, record.data(), &wanted);
  ASSERT_TRUE(reader->Find(false, record.data(), 1, false, 0, nullptr));
  reader->SetToBegin();
  while (reader->GetNextRecord(record.data()) == 0) {
  }
  reader->InitRecord(record.data());
  reader->PutField(1, record.data(), &wanted);
  state.Armed = true;
  reader->Find(false, record.data(), 1, true, 0, record.data());
  ASSERT_TRUE(state.Committed);
  std::vector<int32_t> ids{IdOf(*reader, record.data())};
  while (reader->GetNextRecord(record.data()) == 0) ids.push_back(IdOf(*reader, record.data()));
  std::vector<int32_t> expected;
  for (int32_t id = 206; id <= 400; ++id) expected.push_back(id);
  for (int32_t id = 1001; id <= 1003; ++id) expected.push_back(id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(other.Join(), 0);
}

TEST_F(CursorNavigationTest, PhysicalOrderPassesOverDeletedSlots) {
  AddNumbered(6);
  auto writer = Open();
  for (int32_t id : {1, 3, 4, 6}) {
    MoveTo(*writer, id);
    DeleteCurrent(*writer);
  }
  auto cursor = Open();
  UseIndex(*cursor, PhysicalOrderPosition);
  EXPECT_EQ(cursor->RecordCount(), 2);
  EXPECT_EQ(WalkForward(*cursor), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(WalkBackward(*cursor), (std::vector<int32_t>{5, 2}));
}

TEST_F(CursorNavigationTest, ARecordAddedByAnotherCursorIsReachedFromTheEnd) {
  AddNumbered(3);
  auto reader = Open();
  EXPECT_EQ(WalkForward(*reader).size(), 3u);  // now at EOF
  auto writer = Open();
  std::vector<uint8_t> record(writer->RecordSize(), 0);
  writer->InitRecord(record.data());
  const int32_t id = 4;
  writer->PutField(1, record.data(), &id);
  writer->PutField(2, record.data(), "Zed");
  writer->AppendRecord(record.data());
  ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IdOf(*reader, record.data()), 4);
  EXPECT_EQ(reader->RecordCount(), 4);
}

TEST_F(CursorNavigationTest, AFewFilteredRecordsAreWalkedThroughTheirKeyList) {
  AddNumbered(400);
  auto cursor = Open();
  UseIndex(*cursor, 1);
  // A filtered set of three records out of 400 slots: small enough for a key list.
  TKOLVEXCursorTestAccess::SetFiltersInEffect(*cursor, true);
  TKOLVEXCursorTestAccess::FilterBitmap(*cursor)->ClearBits();
  TKOLVEXCursorTestAccess::FilterBitmap(*cursor)->FBitCount = 400;
  for (int32_t n : {5, 100, 250}) TKOLVEXCursorTestAccess::FilterBitmap(*cursor)->SetBit(n);
  TKOLVEXCursorTestAccess::SetFilterRecordCount(*cursor, 3);
  cursor->FilterSet().BuildFilterKeys();
  ASSERT_EQ(TKOLVEXCursorTestAccess::FilterKeys(*cursor).size(), 3u);
  ASSERT_TRUE(cursor->UsingFilterKeys());
  // Names run backwards, so the key order is 250, 100, 5.
  EXPECT_EQ(WalkForward(*cursor), (std::vector<int32_t>{250, 100, 5}));
  EXPECT_EQ(WalkBackward(*cursor), (std::vector<int32_t>{5, 100, 250}));
  cursor->SetToBegin();  // before 250, which stands as the current record
  cursor->SkipRecords(2);
  cursor->RefreshCurrentRecord(0);
  EXPECT_EQ(IdOf(*cursor, cursor->CurrentRecordBuffer()), 5);
  cursor->SkipRecords(5);
  EXPECT_TRUE(cursor->AtEOF());
  EXPECT_EQ(TKOLVEXCursorTestAccess::FilterKeyPos(*cursor), 2);
  // One more record and the list would pass the threshold of 1 percent.
  TKOLVEXCursorTestAccess::FilterBitmap(*cursor)->SetBit(300);
  TKOLVEXCursorTestAccess::FilterBitmap(*cursor)->SetBit(301);
  TKOLVEXCursorTestAccess::SetFilterRecordCount(*cursor, 5);
  cursor->FilterSet().BuildFilterKeys();
  EXPECT_TRUE(TKOLVEXCursorTestAccess::FilterKeys(*cursor).empty());
}

TEST_F(CursorNavigationTest, FindReadsNoRecordsAheadAndStepsOnInOrder) {
  AddNumbered(300);
  auto cursor = Open();
  UseIndex(*cursor, 1);  // names run against the IDs
  std::vector<uint8_t> key(cursor->RecordSize()), record(cursor->RecordSize());
  for (int32_t id : {150, 7, 299}) {
    SCOPED_TRACE(id);
    // From a cold cache, so that every read is a miss that may ask for read-ahead.
    cursor->TableManager()->DataFile().FreeBuffers();
    const int32_t before = TKOLVEXCursorTestAccess::TotalReadAheads(*cursor);
    std::fill(key.begin(), key.end(), 0);
    cursor->PutField(2, key.data(), NameFor(id, 300).c_str());
    ASSERT_TRUE(cursor->Find(false, key.data(), 0, false, 0, record.data()));
    EXPECT_EQ(IdOf(*cursor, record.data()), id);
    EXPECT_EQ(TKOLVEXCursorTestAccess::TotalReadAheads(*cursor), before);  // a look-up reads its record alone
    // Stepping on from there asks for read-ahead and keeps the key order.
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(IdOf(*cursor, record.data()), id - 1);
    EXPECT_GT(TKOLVEXCursorTestAccess::TotalReadAheads(*cursor), before);
    ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(IdOf(*cursor, record.data()), id);
  }
}

// A walk reads the records ahead of it in one run, past the cache. A record of that run
// that another cursor changes, or deletes, before the walk gets there is read as it now
// stands, forward and backward; a run never serves a record the table no longer holds.
TEST_F(CursorNavigationTest, AWalkReadsTheRecordsAheadAsAnotherCursorLeftThem) {
  constexpr int32_t kCount = 1500;
  AddNumbered(kCount);
  auto reader = Open();
  auto writer = Open();
  std::vector<uint8_t> record(reader->RecordSize()), changed(writer->RecordSize());
  auto change = [&](int32_t Id) {
    MoveTo(*writer, Id);
    ASSERT_EQ(writer->GetCurrentRecord(changed.data(), true), 0);
    writer->PutField(2, changed.data(), "Changed");
    writer->ModifyRecord(changed.data());
  };
  struct TCase {
    bool Forward;
    int32_t Changed, Deleted;
  };
  for (const TCase c : {TCase{true, 40, 41}, TCase{true, 700, 701}, TCase{false, kCount - 40, kCount - 41},
                        TCase{false, kCount - 700, kCount - 701}}) {
    SCOPED_TRACE(c.Changed);
    if (c.Forward)
      reader->SetToBegin();
    else
      reader->SetToEnd();
    auto step = [&] { return c.Forward ? reader->GetNextRecord(record.data()) : reader->GetPriorRecord(record.data()); };
    ASSERT_EQ(step(), 0);  // the run ahead is read here
    change(c.Changed);
    MoveTo(*writer, c.Deleted);
    DeleteCurrent(*writer);
    std::vector<int32_t> seen;
    std::string changedName;
    while (step() == 0) {
      const int32_t id = IdOf(*reader, record.data());
      seen.push_back(id);
      if (id == c.Changed) changedName = NameOf(*reader, record.data());
    }
    EXPECT_EQ(changedName, "Changed");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c.Deleted), 0);
    // Every other record once, in order (the one read first and the deleted one aside).
    EXPECT_EQ(seen.size(), size_t(reader->RecordCount() - 1));
    EXPECT_TRUE(c.Forward ? std::is_sorted(seen.begin(), seen.end())
                          : std::is_sorted(seen.rbegin(), seen.rend()));
  }
}

TEST_F(CursorNavigationTest, PhysicalReadAheadBridgesShortGapsOnly) {
  AddNumbered(40);
  auto cursor = Open();
  UseIndex(*cursor, PhysicalOrderPosition);
  TKOLVEXSparseBitmap& bits = *TKOLVEXCursorTestAccess::FilterBitmap(*cursor);
  bits.ClearBits();
  for (int32_t n : {1, 2, 3, 4, 5, 8, 9, 10, 30}) bits.SetBit(n);
  cursor->BTree().FCurRecordNumber = 1;
  EXPECT_EQ(cursor->CalcPhysicalReadAhead(16, 1), 10);  // the gap after 10 is too long
  EXPECT_EQ(cursor->CalcPhysicalReadAhead(8, 1), 8);    // capacity
  EXPECT_EQ(cursor->CalcPhysicalReadAhead(4, 1), 4);
  cursor->BTree().FCurRecordNumber = 9;
  EXPECT_EQ(cursor->CalcPhysicalReadAhead(16, 2), 9);  // 9 back to 1, gap 7..6 bridged
  EXPECT_EQ(cursor->Blobs().CalcBlobBlockCount(0, 0), 1);
  const int32_t data = cursor->BlobBlockBufferSize();
  EXPECT_EQ(cursor->Blobs().CalcBlobBlockCount(data * 3 + 1, 0), 4);
  EXPECT_EQ(cursor->Blobs().CalcBlobBlockCount(data * 3, data), 2);
  EXPECT_EQ(cursor->Blobs().CalcBlobBlockCount(10, 10), 1);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// A statement's scan (ScanNextRecord) and a cursor's walk (GetNextRecord), which both take
// the records ahead a run at a time in physical order, against the general walk record by
// record: readers in physical order step in lockstep while a writer, through another
// handle or another process, changes the table between their steps; all must meet the
// same records with the same bytes and end together.
class CursorScanWalkTest : public testing_cursor::CursorTestBase {
 protected:
  static constexpr int32_t kCount = 12000;  // several runs of 256 KB

  void SetUp() override {
    CursorTestBase::SetUp();
    std::vector<std::pair<int32_t, std::string>> people;
    // Every seventh name is empty (blank): a NULL column walks like any other.
    for (int32_t id = 1; id <= kCount; ++id)
      people.emplace_back(id, id % 7 == 0 ? "" : testing_support::NumberedName("P", id));
    AddPeople(people);
  }
  static void Physical(TKOLVEXCursor& Cursor) {
    Cursor.SwitchIndexPos(PhysicalOrderPosition);
    Cursor.UpdateFiltersInEffect();
    Cursor.RefreshRangeAndFilters();
    Cursor.SetToBegin();
  }
  static int32_t IdOf(TKOLVEXCursor& Cursor, const uint8_t* Record) {
    int32_t id = 0;
    bool blank = true;
    Cursor.GetField(1, Record, &id, blank);
    return blank ? -1 : id;
  }
  // Finds the record with this ID through a cursor of its own and deletes or renames it.
  void Change(TKOLVEXCursor& Writer, int32_t Id, const char* NewName) {
    std::vector<uint8_t> record(Writer.RecordSize());
    Writer.SetToBegin();
    while (Writer.GetNextRecord(record.data()) == 0) {
      if (IdOf(Writer, record.data()) != Id) continue;
      ASSERT_EQ(Writer.GetCurrentRecord(record.data(), true), 0);
      if (NewName == nullptr) {
        Writer.DeleteRecord(record.data(), true);
      } else {
        Writer.PutField(2, record.data(), NewName);
        Writer.ModifyRecord(record.data());
      }
      return;
    }
    FAIL() << "no record " << Id;
  }
  void Append(TKOLVEXCursor& Writer, int32_t Id) {
    std::vector<uint8_t> record(Writer.RecordSize(), 0);
    Writer.InitRecord(record.data());
    Writer.PutField(1, record.data(), &Id);
    Writer.PutField(2, record.data(), "Added");
    Writer.AppendRecord(record.data());
  }
};

TEST_F(CursorScanWalkTest, TheScanMeetsWhatTheGeneralWalkMeets) {
  enum TAction { aNone, aDeleteAhead, aDeleteCurrent, aChangeAhead, aAppend, aGappedBitmap, aDeleteNext, aChangeNext };
  struct TCase {
    const char* Name;
    TAction Action;
    int32_t Step;          // after this many records of the walk
    bool InTransaction;    // the writer's change waits in the cache until the walk ends
    bool Strict = false;   // every read asks the files whether another process changed them
    bool OtherDatabase = false;  // the writer reaches the table as another process does
  };
  const TCase cases[] = {
      {"plain walk over deleted slots", aNone, 0, false},
      {"a record of the current run deleted", aDeleteAhead, 10, false},
      {"a record of a later run deleted", aDeleteAhead, 6000, false},
      {"the current record deleted", aDeleteCurrent, 1200, false},
      {"a record ahead changed", aChangeAhead, 50, false},
      {"a record appended", aAppend, 9000, false},
      {"a change inside a transaction", aChangeAhead, 40, true},
      {"a deletion inside a transaction", aDeleteAhead, 7000, true},
      {"a bitmap with wide gaps", aGappedBitmap, 0, false},
      {"strict detection, a record of the current run deleted", aDeleteAhead, 14, false, true},
      // The record right after the current one: the scan reads it before the walk has
      // made the shared table see the change.
      {"strict detection, another process deletes the next record", aDeleteNext, 20, false, true, true},
      {"strict detection, another process changes the next record", aChangeNext, 3000, false, true, true},
      {"strict detection, another process appends", aAppend, 8000, false, true, true},
  };
  // Slots deleted before any walk, the first and the last among them.
  {
    auto writer = Open();
    for (int32_t id : {1, 2, 500, 501, 502, kCount}) Change(*writer, id, nullptr);
  }
  int32_t nextId = kCount + 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    db_->FStrict = c.Strict;
    // Another database object over the same folder has its own tables, caches and lock
    // file handle: its commits reach the readers only through the files.
    testing_cursor::TestCursorDatabase other(dir_.str());
    auto scan = Open();
    auto walk = Open();
    auto general = Open();
    auto writer = Open("people", c.OtherDatabase ? &other : nullptr);
    Physical(*scan);
    Physical(*walk);
    Physical(*general);
    if (c.Action == aGappedBitmap) {
      // Members far apart and close together: runs end at wide gaps.
      for (TKOLVEXCursor* cursor : {scan.get(), walk.get(), general.get()}) {
        TKOLVEXSparseBitmap& bits = *TKOLVEXCursorTestAccess::FilterBitmap(*cursor);
        bits.ClearBits();
        for (int32_t n : {3, 4, 5, 9, 700, 701, 2400, 2999, 11000}) bits.SetBit(n);
      }
    }
    if (c.InTransaction) db_->StartTransaction();
    std::vector<uint8_t> a(scan->RecordSize()), b(walk->RecordSize()), g(general->RecordSize());
    int32_t steps = 0;
    for (;;) {
      const uint16_t ra = scan->ScanNextRecord(a.data());
      const uint16_t rb = walk->GetNextRecord(b.data());
      const uint16_t rg = TKOLVEXCursorTestAccess::NextRecordByRecord(*general, g.data());
      ASSERT_EQ(ra, rg) << "step " << steps;
      ASSERT_EQ(rb, rg) << "step " << steps;
      ASSERT_EQ(a, g) << "step " << steps << " record " << IdOf(*general, g.data());
      ASSERT_EQ(b, g) << "step " << steps << " record " << IdOf(*general, g.data());
      ASSERT_EQ(scan->PhysicalRecordNumber(), general->PhysicalRecordNumber());
      ASSERT_EQ(walk->PhysicalRecordNumber(), general->PhysicalRecordNumber());
      if (ra != 0) break;
      if (++steps != c.Step) continue;
      const int32_t current = IdOf(*general, g.data());
      switch (c.Action) {
        case aDeleteAhead: Change(*writer, current + 3, nullptr); break;
        case aDeleteCurrent: Change(*writer, current, nullptr); break;
        case aChangeAhead: Change(*writer, current + 2, "Changed"); break;
        case aAppend: Append(*writer, nextId++); break;
        case aDeleteNext: Change(*writer, current + 1, nullptr); break;
        case aChangeNext: Change(*writer, current + 1, "Changed next"); break;
        default: break;
      }
    }
    if (c.InTransaction) db_->Commit();
    db_->FStrict = false;
    EXPECT_TRUE(scan->AtEOF());
    // The walk went to the end: past every change, and over a bitmap only its members.
    EXPECT_GT(steps, c.Action == aGappedBitmap ? 8 : c.Step);
  }
}

}  // namespace
}  // namespace kolvex
