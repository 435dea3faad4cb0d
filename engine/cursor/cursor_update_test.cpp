// Appending, changing and deleting records over real table files: many appends read back in every order after a
// reopen, changes and deletes under both lock protocols seen by another process, key
// violations and failures half-way through an append that leave the table exactly as it
// was, the error hook's retry, triggers, defaults, limits, auto-increment values and IDs,
// and the record blocks a server serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/rounding.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "testing/child_process.h"
#include "testing/numbered_name.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;
using testing_support::RunInChild;

// "ledger": ID integer (unique primary), Code string(10) (unique "ByCode"), Amount float,
// Day date (non-unique "ByDay"), Note memo.
TKOLVEXTableDefinition LedgerTable(uint8_t MemoCompression = 0, bool WithMemo = true) {
  TKOLVEXTableDefinition d;
  d.Fields = {Field("ID", dtInteger), Field("Code", dtString, 10), Field("Amount", dtFloat),
              Field("Day", dtDate), Field("Note", dtBlob, 0, sdtMemo)};
  if (!WithMemo) d.Fields.pop_back();
  for (size_t i = 0; i < d.Fields.size(); ++i) {
    d.Fields[i].FieldNum = uint16_t(i + 1);
    SetFieldDataSize(d.Fields[i]);
  }
  if (WithMemo) d.Fields[4].Compression = MemoCompression;
  AssignFieldOffsets(d.Fields);
  auto index = [&](uint8_t Position, const char* Name, uint16_t FieldNum, bool Unique) {
    TKOLVEXIndexDefinition& x = d.Indexes[Position];
    x.IndexName = Name;
    x.KeyUnique = Unique;
    x.KeyFieldCount = 1;
    x.KeyFields[0] = FieldNum;
    x.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(x.KeyFields, d.Fields)), Unique);
  };
  index(0, "", 1, true);
  index(1, "ByCode", 2, true);
  index(2, "ByDay", 4, false);
  d.SecondaryIndexCount = 2;
  d.BlobBlockSize = 128;
  return d;
}

struct Entry {
  int32_t Id;
  std::string Code;
  double Amount;
  int32_t Day;
};

Entry EntryFor(int32_t Id) {
  // Codes run in another order than IDs; days repeat.
  char code[16];
  std::snprintf(code, sizeof code, "C%05d", (Id * 7919) % 10007);
  return {Id, code, Id * 1.25, 730000 + (Id * 37) % 400};
}

class CursorUpdateTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("ledger", LedgerTable());
  }
  void TearDown() override {
    GetEngineManager()->SetErrorCallback(nullptr, nullptr);
    GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
    GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);
    CursorTestBase::TearDown();
  }

  static std::vector<uint8_t> Fill(TKOLVEXCursor& C, const Entry& E) {
    std::vector<uint8_t> r(C.RecordSize(), 0);
    C.InitRecord(r.data());
    C.PutField(1, r.data(), &E.Id);
    C.PutField(2, r.data(), E.Code.c_str());
    uint8_t amount[8];
    PutLEDouble(amount, E.Amount);
    C.PutField(3, r.data(), amount);
    C.PutField(4, r.data(), &E.Day);
    return r;
  }
  static void Append(TKOLVEXCursor& C, const Entry& E) {
    std::vector<uint8_t> r = Fill(C, E);
    C.AppendRecord(r.data());
  }
  static Entry Read(TKOLVEXCursor& C, const uint8_t* R) {
    Entry e{};
    bool blank = false;
    char code[16] = {};
    uint8_t amount[8] = {};
    C.GetField(1, R, &e.Id, blank);
    C.GetField(2, R, code, blank);
    C.GetField(3, R, amount, blank);
    C.GetField(4, R, &e.Day, blank);
    e.Code = code;
    e.Amount = GetLEDouble(amount);
    return e;
  }
  static void Use(TKOLVEXCursor& C, uint8_t Position) {
    C.SwitchIndexPos(Position);
    C.UpdateFiltersInEffect();
    C.RefreshRangeAndFilters();
    C.SetToBegin();
  }
  static std::vector<Entry> ReadAll(TKOLVEXCursor& C) {
    std::vector<Entry> all;
    std::vector<uint8_t> r(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(r.data()) == 0) all.push_back(Read(C, r.data()));
    return all;
  }
  static bool MoveTo(TKOLVEXCursor& C, int32_t Id) {
    std::vector<uint8_t> r(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(r.data()) == 0)
      if (Read(C, r.data()).Id == Id) return true;
    return false;
  }
  // Changes made through another process's cursor: 0 when done, 3 when the record is not
  // there, 4 when it could not be read.
  static int SetAmount(TKOLVEXCursor& C, int32_t Id, double Amount) {
    if (!MoveTo(C, Id)) return 3;
    std::vector<uint8_t> rec(C.RecordSize());
    if (C.GetCurrentRecord(rec.data(), false) != 0 || C.GetCurrentRecord(rec.data(), true) != 0) return 4;
    uint8_t amount[8];
    PutLEDouble(amount, Amount);
    C.PutField(3, rec.data(), amount);
    C.ModifyRecord(rec.data());
    return 0;
  }
  static int DeleteById(TKOLVEXCursor& C, int32_t Id) {
    if (!MoveTo(C, Id)) return 3;
    std::vector<uint8_t> rec(C.RecordSize());
    if (C.GetCurrentRecord(rec.data(), false) != 0) return 4;
    C.DeleteRecord(rec.data());
    return 0;
  }
  std::vector<char> Files(const std::string& Table) const {
    std::vector<char> all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      std::ifstream in(dir_.file(Table + ext), std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(in), {});
      all.push_back('|');
    }
    return all;
  }
  // Every index of the table holds as many keys as there are records, in a sound tree.
  static void ExpectIndexesSound(TKOLVEXCursor& C) {
    TKOLVEXTableManager& t = *C.TableManager();
    for (uint8_t pos = 0; pos <= t.IndexCount(); ++pos) {
      C.SwitchIndexPos(pos);
      const int32_t root = t.GetRootPageNumber(pos);
      if (t.RecordCount() == 0) continue;
      EXPECT_TRUE(C.BTree().VerifyIndexPage(root, nullptr, t.RecordCount())) << "index " << int(pos);
    }
    C.SwitchIndexPos(0);
  }
};

TEST_F(CursorUpdateTest, TenThousandAppendsReadBackInEveryOrderAfterAReopen) {
  const int32_t count = 10000;
  {
    auto writer = Open("ledger");
    for (int32_t id = 1; id <= count; ++id) Append(*writer, EntryFor(id));
  }
  db_.reset();
  db_ = std::make_unique<testing_cursor::TestCursorDatabase>(dir_.str());
  auto cursor = Open("ledger");
  ASSERT_EQ(cursor->RecordCount(), count);
  ExpectIndexesSound(*cursor);

  auto check = [&](uint8_t Position, auto Less) {
    Use(*cursor, Position);
    std::vector<Entry> all = ReadAll(*cursor);
    ASSERT_EQ(all.size(), size_t(count)) << int(Position);
    std::vector<bool> seen(count + 1, false);
    for (size_t i = 0; i < all.size(); ++i) {
      const Entry& e = all[i];
      ASSERT_TRUE(e.Id >= 1 && e.Id <= count && !seen[size_t(e.Id)]);
      seen[size_t(e.Id)] = true;
      const Entry want = EntryFor(e.Id);
      ASSERT_EQ(e.Code, want.Code);
      ASSERT_EQ(e.Amount, want.Amount);
      ASSERT_EQ(e.Day, want.Day);
      if (i > 0) {
        ASSERT_TRUE(Less(all[i - 1], e)) << int(Position) << " at " << i;
      }
    }
  };
  check(0, [](const Entry& a, const Entry& b) { return a.Id < b.Id; });
  check(1, [](const Entry& a, const Entry& b) { return a.Code < b.Code; });
  // Equal days follow the record IDs, which here are the IDs.
  check(2, [](const Entry& a, const Entry& b) {
    return a.Day < b.Day || (a.Day == b.Day && a.Id < b.Id);
  });
  check(PhysicalOrderPosition, [](const Entry& a, const Entry& b) { return a.Id < b.Id; });
}

// After an append the new record is current in the active index, with its rank, and the
// moves from it reach its neighbours in that order (equal days follow the order of
// appending), also when the insert split pages.
TEST_F(CursorUpdateTest, TheAppendedRecordIsCurrentWithItsRankAndNeighboursInEveryIndex) {
  struct Order {
    uint8_t Position;
    std::function<bool(const Entry&, const Entry&)> Less;
  };
  const std::vector<Order> orders = {
      {0, [](const Entry& a, const Entry& b) { return a.Id < b.Id; }},
      {1, [](const Entry& a, const Entry& b) { return a.Code < b.Code; }},
      {2, [](const Entry& a, const Entry& b) { return a.Day < b.Day; }},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(int(o.Position));
    const std::string table = "order" + std::to_string(o.Position);
    db_->CreateTable(table, LedgerTable());
    auto cursor = Open(table);
    Use(*cursor, o.Position);
    std::vector<uint8_t> r(cursor->RecordSize());
    std::vector<Entry> model = {EntryFor(701)};
    Append(*cursor, model[0]);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    // IDs in a scattered order, so that new keys land at the front, the back and between,
    // and enough of them for leaves to split and the tree to grow.
    for (int32_t i = 0; i < 700; ++i) {
      const Entry e = EntryFor(1 + (i * 379) % 700);
      Append(*cursor, e);
      const auto at = model.insert(std::upper_bound(model.begin(), model.end(), e, o.Less), e);
      const size_t rank = size_t(at - model.begin());
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0) << i;
      ASSERT_EQ(Read(*cursor, r.data()).Id, e.Id) << i;
      ASSERT_EQ(cursor->RecordNumber(), int32_t(rank) + 1) << i;
      if (i % 7 != 0) continue;
      const bool last = rank + 1 == model.size();
      ASSERT_EQ(cursor->GetNextRecord(r.data()), last ? KOLVEX_EOF : 0) << i;
      if (!last) {
        ASSERT_EQ(Read(*cursor, r.data()).Id, model[rank + 1].Id) << i;
      }
      ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0) << i;
      ASSERT_EQ(Read(*cursor, r.data()).Id, e.Id) << i;
      if (rank == 0) continue;
      ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0) << i;
      ASSERT_EQ(Read(*cursor, r.data()).Id, model[rank - 1].Id) << i;
      ASSERT_EQ(cursor->GetNextRecord(r.data()), 0) << i;  // back on the new record
    }
    ExpectIndexesSound(*cursor);
  }
}

// An append made from after the end (where a table component's Append puts the cursor)
// leaves the cursor where a search for the new key from there leaves it: after the end
// when the new record is the last in the index's order (a step back reads it), on it
// otherwise (the step forward reads the record after it), also when another process
// appended a record after the new one's place between the move to the end and the append.
TEST_F(CursorUpdateTest, AnAppendFromAfterTheEndStandsWhereTheSearchForItsKeyLeavesIt) {
  struct Case {
    uint8_t Position;
    int32_t Id;
    bool OtherAppendsFirst;
  };
  std::vector<Case> cases;
  for (uint8_t position : {uint8_t(0), uint8_t(1)})
    for (int32_t id : {5, 25, 50})
      for (bool other : {false, true}) cases.push_back({position, id, other});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << int(c.Position) << ", ID " << c.Id
                                      << (c.OtherAppendsFirst ? ", another process appended" : ""));
    const std::string table = "fromend" + std::to_string(n++);
    db_->CreateTable(table, LedgerTable());
    auto cursor = Open(table);
    std::vector<Entry> model;
    for (int32_t id : {10, 20, 30, 40}) {
      model.push_back(EntryFor(id));
      Append(*cursor, model.back());
    }
    Use(*cursor, c.Position);
    cursor->SetToEnd();
    if (c.OtherAppendsFirst) {
      const std::string dir = dir_.str();
      ASSERT_EQ(RunInChild([&] {
                  testing_cursor::TestCursorDatabase db(dir);
                  TKOLVEXCursor other(&db, false);
                  other.SetTableName(table);
                  other.OpenCursor();
                  Append(other, EntryFor(60));
                  return 0;
                }),
                0);
      model.push_back(EntryFor(60));
    }
    const Entry added = EntryFor(c.Id);
    model.push_back(added);
    Append(*cursor, added);
    // The order the index gives, worked out from the values.
    std::sort(model.begin(), model.end(), [&](const Entry& a, const Entry& b) {
      return c.Position == 0 ? a.Id < b.Id : a.Code < b.Code;
    });
    const size_t at = size_t(std::find_if(model.begin(), model.end(), [&](const Entry& e) { return e.Id == c.Id; }) -
                             model.begin());
    std::vector<uint8_t> r(cursor->RecordSize());
    if (at + 1 == model.size()) {
      EXPECT_EQ(cursor->GetCurrentRecord(r.data(), false), KOLVEX_EOF);
      EXPECT_EQ(cursor->GetNextRecord(r.data()), KOLVEX_EOF);
      ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0);
      EXPECT_EQ(Read(*cursor, r.data()).Id, c.Id);
    } else {
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(Read(*cursor, r.data()).Id, c.Id);
      ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
      EXPECT_EQ(Read(*cursor, r.data()).Id, model[at + 1].Id);
    }
    ASSERT_EQ(ReadAll(*cursor).size(), model.size());
  }
}

// Appends that leave the cursor unplaced (a writer reading none of them back) end with the
// cursor on the last record appended, as a plain append would leave it, in every index,
// from a cursor standing before the first record or on one; the indexes are whole. A
// filter in effect meanwhile shows exactly the records that pass it afterwards.
TEST_F(CursorUpdateTest, AppendsLeftUnplacedEndOnTheLastRecordAppended) {
  {
    db_->CreateTable("unplacedf", LedgerTable());
    auto cursor = Open("unplacedf");
    for (int32_t id = 1; id <= 40; ++id) Append(*cursor, EntryFor(id * 3));
    int32_t handle = 0;
    cursor->FilterSet().AddFilter(nullptr, "ID >= 60", nullptr, false, nullptr, true, true, false, false,
                                  handle);
    cursor->FilterSet().ActivateFilter(handle);
    Use(*cursor, 0);
    std::vector<int32_t> expected;
    for (int32_t id = 20; id <= 40; ++id) expected.push_back(id * 3);
    cursor->SetAppendsUnplaced(true);
    for (int32_t i = 0; i < 200; ++i) {
      // Twenty below the filter's bound (none a multiple of three), the rest above in a
      // scattered order.
      const int32_t id = i < 20 ? 1 + 3 * i : 1000 + (i * 7) % 200;
      Append(*cursor, EntryFor(id));
      if (id >= 60) expected.push_back(id);
    }
    cursor->SetAppendsUnplaced(false);
    std::sort(expected.begin(), expected.end());
    std::vector<int32_t> ids;
    for (const Entry& e : ReadAll(*cursor)) ids.push_back(e.Id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(cursor->RecordCount(), int32_t(expected.size()));
    cursor->FilterSet().DropFilter(handle);
  }
  for (const uint8_t position : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
    for (const bool standing : {false, true}) {
      SCOPED_TRACE(std::to_string(position) + (standing ? " standing" : " before the first"));
      const std::string table = "unplaced" + std::to_string(position) + (standing ? "s" : "b");
      db_->CreateTable(table, LedgerTable());
      auto cursor = Open(table);
      Use(*cursor, position);
      std::vector<uint8_t> r(cursor->RecordSize());
      std::vector<Entry> model;
      for (int32_t id = 1; id <= 40; ++id) {
        model.push_back(EntryFor(id * 3));
        Append(*cursor, model.back());
      }
      cursor->SetToBegin();
      if (standing) { ASSERT_EQ(cursor->GetNextRecord(r.data()), 0); }
      cursor->SetAppendsUnplaced(true);
      for (int32_t i = 0; i < 300; ++i) {
        model.push_back(EntryFor(1000 + (i * 37) % 300));
        Append(*cursor, model.back());
      }
      cursor->SetAppendsUnplaced(false);
      const Entry last = model.back();
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(Read(*cursor, r.data()).Id, last.Id);
      std::vector<Entry> sorted = model;
      const auto less = [&](const Entry& a, const Entry& b) {
        return position == 0 ? a.Id < b.Id : position == 1 ? a.Code < b.Code : a.Day < b.Day;
      };
      std::stable_sort(sorted.begin(), sorted.end(), less);
      const size_t rank = size_t(std::find_if(sorted.begin(), sorted.end(),
                                              [&](const Entry& e) { return e.Id == last.Id; }) -
                                 sorted.begin());
      if (rank + 1 < sorted.size() && position != 2) {
        ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
        EXPECT_EQ(Read(*cursor, r.data()).Id, sorted[rank + 1].Id);
      }
      const std::vector<Entry> all = ReadAll(*cursor);
      ASSERT_EQ(all.size(), sorted.size());
      for (size_t i = 0; i < all.size(); ++i)
        if (position != 2) { EXPECT_EQ(all[i].Id, sorted[i].Id) << i; }
      ExpectIndexesSound(*cursor);
    }
  }
}

TEST_F(CursorUpdateTest, AKeyViolationChangesNothingAndTheNextAppendWorks) {
  auto cursor = Open("ledger");
  for (int32_t id = 1; id <= 30; ++id) Append(*cursor, EntryFor(id));
  MoveTo(*cursor, 4);
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->GetCurrentRecord(r.data(), false);
  cursor->DeleteRecord(r.data());  // a free slot the append would take
  const std::vector<char> before = Files("ledger");
  const int32_t freeSlot = cursor->NextFreeRecordNumber();

  Entry twin = EntryFor(31);
  twin.Code = EntryFor(9).Code;  // ByCode holds it already
  std::vector<uint8_t> record = Fill(*cursor, twin);
  int32_t size = 0;
  cursor->Blobs().OpenBlob(5, record.data(), bomReadWrite, false, false, size);
  cursor->Blobs().PutBlob(5, record.data(), 0, "a memo that must not be written", 31, false);
  try {
    cursor->AppendRecord(record.data());
    FAIL() << "no key violation";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName, "ByCode");
  }
  EXPECT_EQ(cursor->NextFreeRecordNumber(), freeSlot);
  EXPECT_EQ(cursor->TotalRecordCount(), 29);
  cursor->Blobs().FreeAllBlobs(true, false);
  EXPECT_EQ(Files("ledger"), before);

  Entry primaryTwin = EntryFor(5);
  primaryTwin.Code = "NEW";
  EXPECT_EQ(EngineCode([&] { Append(*cursor, primaryTwin); }), KOLVEX_KEYVIOL);
  EXPECT_EQ(Files("ledger"), before);

  Append(*cursor, EntryFor(31));
  EXPECT_EQ(cursor->TotalRecordCount(), 30);
  ASSERT_TRUE(MoveTo(*cursor, 31));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), freeSlot);  // the freed slot was taken
  ExpectIndexesSound(*cursor);
}

TEST_F(CursorUpdateTest, AFailureHalfWayThroughAnAppendLeavesTheTableUnchanged) {
  db_->CreateTable("notes", LedgerTable(6));
  auto cursor = Open("notes");
  for (int32_t id = 1; id <= 20; ++id) Append(*cursor, EntryFor(id));
  const std::vector<char> before = Files("notes");
  const std::vector<Entry> rows = ReadAll(*cursor);

  // The memo is compressed after the slot was taken and every key added: make that fail.
  GetCompressionHooks()->SetCompressCallback(
      nullptr, [](void*, const void*, int32_t, uint8_t, void*&, int32_t&) {
        throw std::runtime_error("disk gone");
      });
  std::vector<uint8_t> record = Fill(*cursor, EntryFor(21));
  int32_t size = 0;
  cursor->Blobs().OpenBlob(5, record.data(), bomReadWrite, false, false, size);
  cursor->Blobs().PutBlob(5, record.data(), 0, "a note", 6, false);
  EXPECT_EQ(EngineCode([&] { cursor->AppendRecord(record.data()); }), KOLVEX_COMPRESS);
  GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);

  EXPECT_EQ(cursor->TotalRecordCount(), 20);
  EXPECT_EQ(ReadAll(*cursor).size(), rows.size());
  ExpectIndexesSound(*cursor);
  cursor->Blobs().FreeAllBlobs(true, false);
  EXPECT_EQ(Files("notes"), before);

  // The memo still open in the buffer is written by the retry.
  std::vector<uint8_t> again = Fill(*cursor, EntryFor(21));
  cursor->Blobs().OpenBlob(5, again.data(), bomReadWrite, false, false, size);
  cursor->Blobs().PutBlob(5, again.data(), 0, "a note", 6, false);
  cursor->AppendRecord(again.data());
  EXPECT_EQ(cursor->TotalRecordCount(), 21);
  ExpectIndexesSound(*cursor);
}

TEST_F(CursorUpdateTest, AnExclusiveCursorUndoesAFailedAppendAndKeepsItsEarlierOnes) {
  db_->CreateTable("notes", LedgerTable(6));
  {
    TKOLVEXCursor cursor(db_.get(), false);
    cursor.SetTableName("notes");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    // Earlier appends of an exclusive cursor wait in the cache; the failure must not take
    // them along.
    for (int32_t id = 1; id <= 5; ++id) Append(cursor, EntryFor(id));
    GetCompressionHooks()->SetCompressCallback(
        nullptr, [](void*, const void*, int32_t, uint8_t, void*&, int32_t&) {
          throw std::runtime_error("disk gone");
        });
    std::vector<uint8_t> record = Fill(cursor, EntryFor(6));
    int32_t size = 0;
    cursor.Blobs().OpenBlob(5, record.data(), bomReadWrite, false, false, size);
    cursor.Blobs().PutBlob(5, record.data(), 0, "a note", 6, false);
    EXPECT_EQ(EngineCode([&] { cursor.AppendRecord(record.data()); }), KOLVEX_COMPRESS);
    GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);
    cursor.Blobs().FreeAllBlobs(true, false);
    EXPECT_EQ(cursor.TotalRecordCount(), 5);
    Append(cursor, EntryFor(7));
  }
  db_.reset();
  db_ = std::make_unique<testing_cursor::TestCursorDatabase>(dir_.str());
  auto reader = Open("notes");
  std::vector<int32_t> ids;
  for (const Entry& e : ReadAll(*reader)) ids.push_back(e.Id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
  ExpectIndexesSound(*reader);
}

TEST_F(CursorUpdateTest, AFailureInsideATransactionLeavesOnlyTheRollback) {
  db_->CreateTable("notes", LedgerTable(6));
  auto cursor = Open("notes");
  for (int32_t id = 1; id <= 5; ++id) Append(*cursor, EntryFor(id));
  const std::vector<char> before = Files("notes");
  db_->StartTransaction();
  Append(*cursor, EntryFor(6));
  GetCompressionHooks()->SetCompressCallback(
      nullptr, [](void*, const void*, int32_t, uint8_t, void*&, int32_t&) {
        throw std::runtime_error("disk gone");
      });
  std::vector<uint8_t> record = Fill(*cursor, EntryFor(7));
  int32_t size = 0;
  cursor->Blobs().OpenBlob(5, record.data(), bomReadWrite, false, false, size);
  cursor->Blobs().PutBlob(5, record.data(), 0, "x", 1, false);
  EXPECT_EQ(EngineCode([&] { cursor->AppendRecord(record.data()); }), KOLVEX_COMPRESS);
  GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);
  cursor->Blobs().FreeAllBlobs(true, false);
  EXPECT_TRUE(db_->FTransactionFailed);
  // Rolling back drops both appends of the transaction.
  db_->FInTransaction = false;
  cursor->TableManager()->RollbackTransaction();
  cursor->ForceRefresh();
  EXPECT_EQ(cursor->TotalRecordCount(), 5);
  EXPECT_EQ(ReadAll(*cursor).size(), 5u);
  EXPECT_EQ(Files("notes"), before);
}

class CursorProtocolTest : public CursorUpdateTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CursorProtocolTest, ChangesAndDeletesAreSeenByAnotherProcess) {
  db_->FLockProtocol = GetParam();
  auto cursor = Open("ledger");
  for (int32_t id = 1; id <= 10; ++id) Append(*cursor, EntryFor(id));
  std::vector<uint8_t> r(cursor->RecordSize());

  ASSERT_TRUE(MoveTo(*cursor, 3));
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
  EXPECT_EQ(cursor->TableManager()->RecordIsLocked(cursor->PhysicalRecordNumber()), GetParam() == 0);
  cursor->PutField(2, r.data(), "CHANGED");
  cursor->ModifyRecord(r.data());
  EXPECT_FALSE(cursor->TableManager()->RecordIsLocked(cursor->PhysicalRecordNumber()));

  ASSERT_TRUE(MoveTo(*cursor, 7));
  ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
  cursor->DeleteRecord(r.data());

  const std::string dir = dir_.str();
  EXPECT_EQ(RunInChild([&] {
              testing_cursor::TestCursorDatabase db(dir);
              TKOLVEXCursor other(&db, false);
              other.SetTableName("ledger");
              other.OpenCursor();
              const std::vector<Entry> all = ReadAll(other);
              if (all.size() != 9) return 1;
              for (const Entry& e : all) {
                if (e.Id == 7) return 2;
                if (e.Id == 3 && e.Code != "CHANGED") return 3;
              }
              // And the other way round: this process changes record 5.
              if (!MoveTo(other, 5)) return 4;
              std::vector<uint8_t> rec(other.RecordSize());
              other.GetCurrentRecord(rec.data(), false);
              other.GetCurrentRecord(rec.data(), true);
              other.PutField(2, rec.data(), "FROMCHILD");
              other.ModifyRecord(rec.data());
              return 0;
            }),
            0);
  // Cached pages learn of another process's change at the next table lock.
  cursor->Refresh();
  ASSERT_TRUE(MoveTo(*cursor, 5));
  EXPECT_EQ(Read(*cursor, cursor->CurrentRecordBuffer()).Code, "FROMCHILD");
  ExpectIndexesSound(*cursor);
}

TEST_P(CursorProtocolTest, ASecondEditorIsRefused) {
  db_->FLockProtocol = GetParam();
  auto first = Open("ledger");
  auto second = Open("ledger");
  for (int32_t id = 1; id <= 3; ++id) Append(*first, EntryFor(id));
  std::vector<uint8_t> a(first->RecordSize()), b(second->RecordSize());
  ASSERT_TRUE(MoveTo(*first, 2));
  ASSERT_TRUE(MoveTo(*second, 2));
  first->GetCurrentRecord(a.data(), false);
  first->GetCurrentRecord(a.data(), true);
  if (GetParam() == 0) {
    // Pessimistic: the record is locked from the first edit's start.
    second->GetCurrentRecord(b.data(), false);
    EXPECT_EQ(EngineCode([&] { second->GetCurrentRecord(b.data(), true); }), KOLVEX_RECLOCKFAILED);
    first->CancelRecord();
    EXPECT_FALSE(first->TableManager()->RecordIsLocked(first->PhysicalRecordNumber()));
    return;
  }
  // Optimistic: both start; the second to write finds the record changed.
  second->GetCurrentRecord(b.data(), false);
  second->GetCurrentRecord(b.data(), true);
  first->PutField(2, a.data(), "FIRST");
  first->ModifyRecord(a.data());
  second->PutField(2, b.data(), "SECOND");
  EXPECT_EQ(EngineCode([&] { second->ModifyRecord(b.data()); }), KOLVEX_KEYORRECDELETED);
  ASSERT_TRUE(MoveTo(*second, 2));
  EXPECT_EQ(Read(*second, second->CurrentRecordBuffer()).Code, "FIRST");
}

INSTANTIATE_TEST_SUITE_P(Protocols, CursorProtocolTest, ::testing::Values(uint8_t(0), uint8_t(1)),
                         [](const auto& Info) {
                           return Info.param == 0 ? std::string("Pessimistic") : std::string("Optimistic");
                         });

// A delete through a buffer read before another cursor deleted the record reports the
// record as gone (8708), also when that delete left nothing visible; only a cursor that
// truly stands on nothing hears 8709.
TEST_F(CursorUpdateTest, DeletingARecordAnotherCursorDeletedIsReportedAsGone) {
  auto first = Open("ledger");
  auto second = Open("ledger");
  Append(*first, EntryFor(1));
  std::vector<uint8_t> stale(second->RecordSize());
  ASSERT_TRUE(MoveTo(*second, 1));
  ASSERT_EQ(second->GetCurrentRecord(stale.data(), false), 0);
  ASSERT_TRUE(MoveTo(*first, 1));
  std::vector<uint8_t> r(first->RecordSize());
  ASSERT_EQ(first->GetCurrentRecord(r.data(), false), 0);
  first->DeleteRecord(r.data());
  EXPECT_EQ(EngineCode([&] { second->DeleteRecord(stale.data()); }), KOLVEX_KEYORRECDELETED);
  std::vector<uint8_t> none(second->RecordSize(), 0);
  ASSERT_EQ(second->GetCurrentRecord(none.data(), false), KOLVEX_NOCURRREC);
  EXPECT_EQ(EngineCode([&] { second->DeleteRecord(none.data()); }), KOLVEX_NOCURRREC);
  EXPECT_FALSE(second->TableManager()->RecordIsLocked(0));
}

// A walk that deletes records as it goes reads on from the record that followed each
// deleted one, and a step back reads the live record before it, in the order of the index
// walked, on a tree of several leaves (deleted keys at a leaf's start, middle and end), and
// when another process deleted the record that followed between the read and the delete.
TEST_F(CursorUpdateTest, AWalkThatDeletesReadsOnFromTheRecordThatFollowedEachDeletedOne) {
  for (uint8_t position : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(position));
    const std::string table = "deletewalk" + std::to_string(position);
    TKOLVEXTableDefinition small = LedgerTable();
    small.IndexPageSize = 1024;  // leaves of a few dozen keys
    db_->CreateTable(table, small);
    auto cursor = Open(table);
    std::vector<Entry> live;
    for (int32_t id = 1; id <= 400; ++id) {
      live.push_back(EntryFor(id));
      Append(*cursor, live.back());
    }
    // The order the index gives, worked out from the values.
    std::sort(live.begin(), live.end(),
              [&](const Entry& a, const Entry& b) { return position == 0 ? a.Id < b.Id : a.Code < b.Code; });
    Use(*cursor, position);
    const std::string dir = dir_.str();
    std::vector<uint8_t> r(cursor->RecordSize());
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    size_t at = 0;  // the place in live of the record read
    int step = 0;
    while (at + 1 < live.size()) {
      ASSERT_EQ(Read(*cursor, r.data()).Id, live[at].Id) << step;
      if (++step % 3 != 0) {
        ASSERT_EQ(cursor->GetNextRecord(r.data()), 0) << step;
        ++at;
        continue;
      }
      if (step % 21 == 0) {
        // Another process deletes the record that follows before this one is deleted.
        const int32_t gone = live[at + 1].Id;
        ASSERT_EQ(RunInChild([&] {
                    testing_cursor::TestCursorDatabase db(dir);
                    TKOLVEXCursor other(&db, false);
                    other.SetTableName(table);
                    other.OpenCursor();
                    if (!MoveTo(other, gone)) return 1;
                    std::vector<uint8_t> rec(other.RecordSize());
                    if (other.GetCurrentRecord(rec.data(), false) != 0) return 2;
                    other.DeleteRecord(rec.data());
                    return 0;
                  }),
                  0)
            << step;
        live.erase(live.begin() + std::ptrdiff_t(at) + 1);
      }
      cursor->DeleteRecord(r.data());
      live.erase(live.begin() + std::ptrdiff_t(at));
      if (at == live.size()) break;
      if (step % 7 == 0 && at > 0) {
        ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0) << step;
        ASSERT_EQ(Read(*cursor, r.data()).Id, live[at - 1].Id) << step;
      }
      ASSERT_EQ(cursor->GetNextRecord(r.data()), 0) << step;
      // Its rank in the index as it is now.
      ASSERT_EQ(cursor->RecordNumber(), int32_t(at) + 1) << step;
    }
    EXPECT_EQ(cursor->GetNextRecord(r.data()), KOLVEX_EOF);
    std::vector<int32_t> walked, expected;
    for (const Entry& e : ReadAll(*cursor)) walked.push_back(e.Id);
    for (const Entry& e : live) expected.push_back(e.Id);
    EXPECT_EQ(walked, expected);
    ExpectIndexesSound(*cursor);
  }
}

// A walk that deletes as it goes reads the record after each deleted one out of the run of
// records it read ahead, kept current by its own deletes. What another process changed in
// that run meanwhile (the next record's amount, one further on, the next record deleted, a
// record added) shows at once, in both change detections; the records the walk then reads
// are the table's, and its own deletes in a row read no record from the file.
TEST_F(CursorUpdateTest, AWalkThatDeletesShowsWhatAnotherProcessChangedInItsRunAhead) {
  enum TChange { chNone, chNextAmount, chLaterAmount, chNextDeleted, chAppended };
  struct Case {
    bool Strict;
    TChange Change;
  };
  std::vector<Case> cases;
  for (bool strict : {false, true})
    for (TChange change : {chNone, chNextAmount, chLaterAmount, chNextDeleted, chAppended})
      cases.push_back({strict, change});
  const std::string dir = dir_.str();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.Strict ? "strict" : "loose") << ", change " << int(c.Change));
    db_->FStrict = c.Strict;
    const std::string table = "runahead" + std::to_string(n++);
    db_->CreateTable(table, LedgerTable());
    std::vector<Entry> model;
    {
      auto writer = Open(table);
      for (int32_t id = 1; id <= 60; ++id) {
        model.push_back(EntryFor(id));
        Append(*writer, model.back());
      }
    }
    auto cursor = Open(table);
    Use(*cursor, 0);
    std::vector<uint8_t> r(cursor->RecordSize());
    for (int k = 0; k < 5; ++k) ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    ASSERT_EQ(Read(*cursor, r.data()).Id, 5);
    // Another process changes what the walk read ahead, and the model with it.
    auto other = [&](const std::function<int(TKOLVEXCursor&)>& Change) {
      ASSERT_EQ(RunInChild([&] {
                  testing_cursor::TestCursorDatabase db(dir);
                  db.FStrict = c.Strict;
                  TKOLVEXCursor o(&db, false);
                  o.SetTableName(table);
                  o.OpenCursor();
                  return Change(o);
                }),
                0);
    };
    auto changeAmount = [&](int32_t Id, double Amount) {
      other([&](TKOLVEXCursor& o) { return SetAmount(o, Id, Amount); });
      model[size_t(Id - 1)].Amount = Amount;
    };
    switch (c.Change) {
      case chNone: break;
      case chNextAmount: changeAmount(6, 6006.5); break;
      case chLaterAmount: changeAmount(9, 9009.5); break;
      case chNextDeleted: other([](TKOLVEXCursor& o) { return DeleteById(o, 6); }); break;
      case chAppended:
        other([&](TKOLVEXCursor& o) {
          Append(o, EntryFor(61));
          return 0;
        });
        model.push_back(EntryFor(61));
        break;
    }
    if (c.Change == chNextDeleted) model.erase(model.begin() + 5);
    // Deletes in a row from record 5 on, each showing the record that follows as the
    // table holds it now.
    const int64_t readsBefore = cursor->TableManager()->DataFile().TotalReads();
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      ASSERT_EQ(Read(*cursor, r.data()).Id, model[4].Id);
      cursor->DeleteRecord(r.data());
      model.erase(model.begin() + 4);
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      const Entry shown = Read(*cursor, r.data());
      EXPECT_EQ(shown.Id, model[4].Id);
      EXPECT_EQ(shown.Amount, model[4].Amount);
    }
    if (c.Change == chNone) {
      EXPECT_EQ(cursor->TableManager()->DataFile().TotalReads(), readsBefore);
    }
    // Walking on reads the rest as the table holds it, from the record shown.
    std::vector<std::pair<int32_t, double>> walked, expected;
    while (cursor->GetNextRecord(r.data()) == 0) {
      const Entry e = Read(*cursor, r.data());
      walked.push_back({e.Id, e.Amount});
    }
    for (size_t k = 4; k < model.size(); ++k) expected.push_back({model[k].Id, model[k].Amount});
    EXPECT_EQ(walked, expected);
    ExpectIndexesSound(*cursor);
  }
  db_->FStrict = false;
}

// A cursor past the record it appended last (the last key) steps back onto it, steps
// forward or moves to the end without reading it again while nothing changed; what a real
// second process did meanwhile (a record added after it or before it, its amount changed,
// the record deleted) shows as a fresh read of the table finds it, in both change
// detections: a step back and a move to the end then back show the table's last record, a
// step forward the first one after the appended record (none: EOF).
TEST_F(CursorUpdateTest, StepsAtTheEndAfterAnAppendShowWhatAnotherProcessChangedMeanwhile) {
  enum TChange { chNone, chAddedAfter, chAddedBefore, chAmount, chDeleted };
  enum TMove { mvPrior, mvNext, mvEndThenPrior };
  const std::string dir = dir_.str();
  int n = 0;
  for (bool strict : {false, true})
    for (TChange change : {chNone, chAddedAfter, chAddedBefore, chAmount, chDeleted})
      for (TMove move : {mvPrior, mvNext, mvEndThenPrior}) {
        SCOPED_TRACE(::testing::Message() << (strict ? "strict" : "loose") << ", change " << int(change) << ", move "
                                          << int(move));
        db_->FStrict = strict;
        const std::string table = "atend" + std::to_string(n++);
        db_->CreateTable(table, LedgerTable(0, false));
        auto cursor = Open(table);
        // 2, 4, .. 20, then 21 appended by the cursor from the end, as a table component does.
        for (int32_t id = 2; id <= 20; id += 2) Append(*cursor, EntryFor(id));
        Use(*cursor, 0);
        cursor->SetToEnd();
        Append(*cursor, EntryFor(21));
        auto other = [&](const std::function<int(TKOLVEXCursor&)>& Change) {
          ASSERT_EQ(RunInChild([&] {
                      testing_cursor::TestCursorDatabase db(dir);
                      db.FStrict = strict;
                      TKOLVEXCursor o(&db, false);
                      o.SetTableName(table);
                      o.OpenCursor();
                      return Change(o);
                    }),
                    0);
        };
        switch (change) {
          case chNone: break;
          case chAddedAfter: other([](TKOLVEXCursor& o) { Append(o, EntryFor(1000)); return 0; }); break;
          case chAddedBefore: other([](TKOLVEXCursor& o) { Append(o, EntryFor(19)); return 0; }); break;
          case chAmount: other([](TKOLVEXCursor& o) { return SetAmount(o, 21, -5.5); }); break;
          case chDeleted: other([](TKOLVEXCursor& o) { return DeleteById(o, 21); }); break;
        }
        // The moves first (a fresh read by another cursor of this process would take the
        // other process's change in for the table first), then the table as read afresh.
        const TKOLVEXIndexFile& index = cursor->TableManager()->IndexFile();
        const int64_t fetchesBefore = index.CacheHits() + index.CacheMisses();
        std::vector<uint8_t> r(cursor->RecordSize());
        if (move == mvEndThenPrior) cursor->SetToEnd();
        const uint16_t result = move == mvNext ? cursor->GetNextRecord(r.data()) : cursor->GetPriorRecord(r.data());
        const Entry shown = Read(*cursor, r.data());
        const int32_t number = cursor->RecordNumber();
        const int64_t fetches = index.CacheHits() + index.CacheMisses() - fetchesBefore;
        std::vector<Entry> fresh;
        {
          auto reader = Open(table);
          Use(*reader, 0);
          fresh = ReadAll(*reader);
        }
        ASSERT_FALSE(fresh.empty());
        if (move == mvNext) {
          auto after = std::find_if(fresh.begin(), fresh.end(), [](const Entry& e) { return e.Id > 21; });
          if (after == fresh.end()) {
            EXPECT_EQ(result, KOLVEX_EOF);
          } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(shown.Id, after->Id);
          }
        } else {
          ASSERT_EQ(result, 0);
          EXPECT_EQ(shown.Id, fresh.back().Id);
          EXPECT_EQ(shown.Amount, fresh.back().Amount);
          EXPECT_EQ(number, int32_t(fresh.size()));
        }
        // With nothing changed the moves fetch no index page, not even from the cache.
        if (change == chNone) EXPECT_EQ(fetches, 0);
      }
  db_->FStrict = false;
}

TEST_F(CursorUpdateTest, ModifyWithoutKeyChangesKeepsTheIndexHeader) {
  auto cursor = Open("ledger");
  for (int32_t id = 1; id <= 3; ++id) Append(*cursor, EntryFor(id));
  const int32_t indexStamp = cursor->TableManager()->LastIndexUpdateStamp();
  ASSERT_TRUE(MoveTo(*cursor, 2));
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->GetCurrentRecord(r.data(), false);
  cursor->GetCurrentRecord(r.data(), true);
  uint8_t amount[8];
  PutLEDouble(amount, 99.5);
  cursor->PutField(3, r.data(), amount);
  cursor->ModifyRecord(r.data());
  EXPECT_EQ(cursor->TableManager()->LastIndexUpdateStamp(), indexStamp);
  ASSERT_TRUE(MoveTo(*cursor, 2));
  EXPECT_EQ(Read(*cursor, cursor->CurrentRecordBuffer()).Amount, 99.5);
  // A changed key moves the record in its index.
  cursor->GetCurrentRecord(r.data(), false);
  cursor->GetCurrentRecord(r.data(), true);
  cursor->PutField(2, r.data(), "A0000");
  cursor->ModifyRecord(r.data());
  Use(*cursor, 1);
  EXPECT_EQ(ReadAll(*cursor).front().Id, 2);
  ExpectIndexesSound(*cursor);
}

// After a change the record stays current at its rank in the active index, whether its key
// there moved or not, and moves from it reach the neighbours that index orders it between;
// in and outside a transaction, over trees of several pages.
TEST_F(CursorUpdateTest, TheChangedRecordStaysCurrentWithItsRankAndNeighbours) {
  struct Row {
    Entry E;
    int32_t RecordID;  // equal days follow it in "ByDay"
  };
  struct Order {
    uint8_t Position;
    std::function<bool(const Row&, const Row&)> Less;
  };
  const std::vector<Order> orders = {
      {0, [](const Row& a, const Row& b) { return a.E.Id < b.E.Id; }},
      {1, [](const Row& a, const Row& b) { return a.E.Code < b.E.Code; }},
      {2, [](const Row& a, const Row& b) {
         return a.E.Day < b.E.Day || (a.E.Day == b.E.Day && a.RecordID < b.RecordID);
       }},
  };
  const int32_t count = 1500;
  for (const bool transaction : {false, true}) {
    for (const Order& o : orders) {
      SCOPED_TRACE(testing::Message() << "index " << int(o.Position) << (transaction ? " in a transaction" : ""));
      const std::string table = "changed" + std::to_string(o.Position) + (transaction ? "t" : "");
      db_->CreateTable(table, LedgerTable());
      auto cursor = Open(table);
      std::vector<Row> model;
      for (int32_t id = 1; id <= count; ++id) {
        Append(*cursor, EntryFor(id));
        model.push_back({EntryFor(id), id});
      }
      std::sort(model.begin(), model.end(), o.Less);
      Use(*cursor, o.Position);
      std::vector<uint8_t> r(cursor->RecordSize());
      ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
      if (transaction) db_->StartTransaction();
      size_t rank = 0;
      for (int32_t i = 0; i < 240; ++i) {
        // Step to another record, checking every record passed.
        const int32_t steps = (i * 7) % 23 - 11;
        for (int32_t s = 0; s < std::abs(steps); ++s) {
          const bool forward = steps > 0;
          if (forward ? rank + 1 == model.size() : rank == 0) break;
          rank = forward ? rank + 1 : rank - 1;
          ASSERT_EQ(forward ? cursor->GetNextRecord(r.data()) : cursor->GetPriorRecord(r.data()), 0) << i;
          ASSERT_EQ(Read(*cursor, r.data()).Id, model[rank].E.Id) << i;
        }
        // Change it: the amount only (no key moves), or the day, the code or the ID.
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0) << i;
        Row row = model[rank];
        switch (i % 4) {
          case 0: row.E.Amount += 1; break;
          case 1: row.E.Day = 729000 + (i * 131) % 2000; break;
          case 2: {
            char code[16];
            std::snprintf(code, sizeof code, "%c%05d", "ABZ"[i % 3], i);
            row.E.Code = code;
            break;
          }
          default: row.E.Id = (i % 8 == 3 ? -1 : 1) * (count + 1 + i); break;
        }
        // The record as read (its number, ID and hash) with the new values.
        cursor->PutField(1, r.data(), &row.E.Id);
        cursor->PutField(2, r.data(), row.E.Code.c_str());
        uint8_t amount[8];
        PutLEDouble(amount, row.E.Amount);
        cursor->PutField(3, r.data(), amount);
        cursor->PutField(4, r.data(), &row.E.Day);
        cursor->ModifyRecord(r.data());
        model.erase(model.begin() + std::ptrdiff_t(rank));
        rank = size_t(std::upper_bound(model.begin(), model.end(), row, o.Less) - model.begin());
        model.insert(model.begin() + std::ptrdiff_t(rank), row);
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0) << i;
        const Entry now = Read(*cursor, r.data());
        ASSERT_EQ(now.Id, row.E.Id) << i;
        ASSERT_EQ(now.Code, row.E.Code) << i;
        ASSERT_EQ(now.Amount, row.E.Amount) << i;
        ASSERT_EQ(now.Day, row.E.Day) << i;
        ASSERT_EQ(cursor->RecordNumber(), int32_t(rank) + 1) << i;
      }
      if (transaction) db_->Commit();
      // The whole order once more from the front.
      std::vector<Entry> all = ReadAll(*cursor);
      ASSERT_EQ(all.size(), model.size());
      for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k].Id, model[k].E.Id) << k;
      ExpectIndexesSound(*cursor);
    }
  }
}

// A change keeps the cursor's place only while nothing else wrote the table: records another
// cursor of the process added before the changed one (before the change, or from inside it
// through a trigger) move its rank, in and outside a transaction, also for a cursor that
// does not look for changes of other cursors.
TEST_F(CursorUpdateTest, TheRankAfterAChangeCountsWhatOthersAddedMeanwhile) {
  static TKOLVEXCursor* other = nullptr;
  static int32_t lowId = 0;
  static auto addLow = [] {
    Entry low = EntryFor(1);
    low.Id = --lowId;
    low.Code = testing_support::NumberedName("L", -low.Id);
    CursorUpdateTest::Append(*other, low);
  };
  int table = 0;
  for (const bool transaction : {false, true}) {
    for (const bool detection : {true, false}) {
      SCOPED_TRACE(testing::Message() << (transaction ? "in a transaction" : "outside transactions")
                                      << (detection ? "" : ", no change detection"));
      const std::string name = "other" + std::to_string(++table);
      db_->CreateTable(name, LedgerTable());
      auto cursor = Open(name);
      auto second = Open(name);
      other = second.get();
      lowId = 0;
      // IDs 10, 20, ... 6000: the record of ID 3000 is the 300th.
      for (int32_t id = 10; id <= 6000; id += 10) Append(*cursor, EntryFor(id));
      cursor->SetNoCursorChangeDetection(!detection);
      Use(*cursor, 0);
      if (transaction) db_->StartTransaction();
      std::vector<uint8_t> r(cursor->RecordSize());
      int32_t target = 3000;
      for (int32_t round = 0; round < 4; ++round) {
        // Rounds 0 and 1 add a record in front before the change, 2 and 3 from the trigger
        // after it; rounds 0 and 2 change the amount, 1 and 3 the ID (which stays between
        // its neighbours).
        ASSERT_TRUE(MoveTo(*cursor, target));
        const int32_t rank = cursor->RecordNumber();
        if (round < 2) {
          addLow();
        } else {
          GetEngineManager()->SetTriggerCallback(
              nullptr, [](void*, uint8_t Type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*,
                          int32_t, uint8_t*, uint8_t*) {
                if (Type == 3) addLow();  // after the update
              });
        }
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), true), 0);
        if (round % 2 == 0) {
          uint8_t amount[8];
          PutLEDouble(amount, 1000.0 + round);
          cursor->PutField(3, r.data(), amount);
        } else {
          ++target;
          cursor->PutField(1, r.data(), &target);
        }
        cursor->ModifyRecord(r.data());
        GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
        EXPECT_EQ(cursor->RecordNumber(), rank + 1) << round;
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        EXPECT_EQ(Read(*cursor, r.data()).Id, target) << round;
        ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
        EXPECT_EQ(Read(*cursor, r.data()).Id, 3010) << round;
      }
      // The same for a new record: its trigger adds one in front of it.
      GetEngineManager()->SetTriggerCallback(
          nullptr, [](void*, uint8_t Type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*,
                      int32_t, uint8_t*, uint8_t*) {
            if (Type != 1) return;  // after the insert; once, not for the record it adds
            GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
            addLow();
          });
      Entry added = EntryFor(3005);
      Append(*cursor, added);
      GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
      EXPECT_EQ(cursor->RecordNumber(), 300 - lowId + 1);  // IDs 10..3000 and the added ones
      ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(Read(*cursor, r.data()).Id, 3005);
      if (transaction) db_->Commit();
      EXPECT_EQ(cursor->RecordCount(), 606);
      other = nullptr;
    }
  }
}

struct HookLog {
  int Errors = 0;
  std::vector<int> Triggers;
};

TEST_F(CursorUpdateTest, TheErrorHookRetriesTheWholeOperation) {
  static HookLog log;
  log = {};
  GetEngineManager()->SetErrorCallback(
      nullptr, [](void*, uint8_t Type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*,
                  int32_t RecordNumber, uint8_t*, const std::exception&, uint8_t& Response) {
        EXPECT_EQ(Type, 0);
        EXPECT_EQ(RecordNumber, -1);
        Response = ++log.Errors == 1 ? 2 : 0;  // retry once, then fail
      });
  GetEngineManager()->SetTriggerCallback(
      nullptr, [](void*, uint8_t Type, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*,
                  int32_t, uint8_t*, uint8_t*) { log.Triggers.push_back(Type); });
  auto cursor = Open("ledger");
  Append(*cursor, EntryFor(1));
  EXPECT_EQ(log.Triggers, (std::vector<int>{0, 1}));
  log.Triggers.clear();
  EXPECT_EQ(EngineCode([&] { Append(*cursor, EntryFor(1)); }), KOLVEX_KEYVIOL);
  EXPECT_EQ(log.Errors, 2);
  EXPECT_EQ(log.Triggers, (std::vector<int>{0, 0}));  // the retry ran the whole append again

  // An abort answer raises the silent abort.
  GetEngineManager()->SetErrorCallback(
      nullptr, [](void*, uint8_t, TKOLVEXSessionManager*, TKOLVEXDatabaseManager*, TKOLVEXCursor*, int32_t,
                  uint8_t*, const std::exception&, uint8_t& Response) { Response = 1; });
  EXPECT_THROW(Append(*cursor, EntryFor(1)), rtl::EAbort);
}

TEST_F(CursorUpdateTest, AutoIncrementValuesAndRecordIDs) {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {Field("Seq", dtInteger, 0, sdtAutoInc), Field("Name", dtString, 10)});
  db_->CreateTable("seq", d);
  auto cursor = Open("seq");
  auto add = [&](int32_t Seq) {
    std::vector<uint8_t> r(cursor->RecordSize(), 0);
    cursor->InitRecord(r.data());
    if (Seq != 0) cursor->PutField(1, r.data(), &Seq);
    cursor->PutField(2, r.data(), "x");
    cursor->AppendRecord(r.data());
    return GetLEInt32(cursor->CurrentRecordBuffer() + cursor->GetFieldDefinition(1)->Offset + 1);
  };
  EXPECT_EQ(add(0), 1);
  EXPECT_EQ(add(0), 2);
  EXPECT_EQ(add(50), 50);  // a given value is kept and raises the counter
  EXPECT_EQ(cursor->LastAutoIncID(), 50);
  EXPECT_EQ(db_->FLastAutoIncID, 50);
  EXPECT_EQ(add(0), 51);
  EXPECT_EQ(add(10), 10);  // a smaller one leaves it
  EXPECT_EQ(add(0), 52);


  // Record IDs wrap from 2,147,483,647 to 1 and go on from there.
  db_->CreateTable("ids", d);
  auto ids = Open("ids");
  ids->WriteLockTable();
  ids->SetLastRecordID(INT32_MAX - 1);
  ids->FlushBuffers(false, false, true, false, false);
  ids->WriteUnlockTable();
  std::vector<int32_t> got;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> r(ids->RecordSize(), 0);
    ids->InitRecord(r.data());
    ids->AppendRecord(r.data());
    got.push_back(TKOLVEXCursor::GetRecordID(ids->CurrentRecordBuffer()));
  }
  EXPECT_EQ(got, (std::vector<int32_t>{INT32_MAX, 1, 2}));
}

TEST_F(CursorUpdateTest, DefaultsAndLimits) {
  std::vector<TKOLVEXFieldDefinition> fields = {
      Field("Flag", dtBoolean), Field("Start", dtTime), Field("Qty", dtInteger),
      Field("Name", dtString, 10), Field("Price", dtBCD, 0)};
  fields[0].Minimum = "FALSE";
  fields[1].Minimum = "08:00";
  fields[2].Default = "7";
  fields[2].Maximum = "10";
  fields[3].Required = true;
  fields[3].Default = "anon";
  fields[4].Decimals = 2;
  fields[4].DataDecimals = 2;
  fields[4].Default = "12.5";
  TKOLVEXTableDefinition d = testing_cursor::TableOf(fields);
  db_->CreateTable("limits", d);
  auto cursor = Open("limits");
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->InitRecord(r.data());
  int32_t qty = 0;
  bool blank = true;
  cursor->GetField(3, r.data(), &qty, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(qty, 7);
  char name[16] = {};
  cursor->GetField(4, r.data(), name, blank);
  EXPECT_STREQ(name, "anon");
  uint8_t price[34] = {};
  cursor->GetField(5, r.data(), price, blank);
  EXPECT_EQ(BCDToCurrency(price), 125000);

  struct Case {
    std::function<void(uint8_t*)> Set;
    uint16_t Code;
  };
  const int16_t yes = 1, no = 0;
  const int32_t nine = 9 * 3600000, sevenFiftyNine = 7 * 3600000 + 59 * 60000, eleven = 11;
  const Case cases[] = {
      {[&](uint8_t* b) { cursor->PutField(1, b, &yes); }, KOLVEX_MINVALERR},  // TRUE is below FALSE
      {[&](uint8_t* b) { cursor->PutField(1, b, &no); }, 0},
      {[&](uint8_t* b) { cursor->PutField(2, b, &nine); }, 0},
      {[&](uint8_t* b) { cursor->PutField(2, b, &sevenFiftyNine); }, KOLVEX_MINVALERR},
      {[&](uint8_t* b) { cursor->PutField(3, b, &eleven); }, KOLVEX_MAXVALERR},
      {[&](uint8_t* b) { cursor->PutField(4, b, nullptr); }, KOLVEX_REQDERR},
  };
  for (const Case& c : cases) {
    cursor->InitRecord(r.data());
    c.Set(r.data());
    EXPECT_EQ(EngineCode([&] { cursor->CheckRecordValidity(r.data()); }), c.Code);
  }
}

TEST_F(CursorUpdateTest, RecordBlocksReadInAscendingOrderAndReportFailuresPerSlot) {
  auto cursor = Open("ledger");
  for (int32_t id = 1; id <= 5; ++id) Append(*cursor, EntryFor(id));
  const int32_t size = cursor->RecordSize(), mark = cursor->BookmarkSize();
  std::vector<uint8_t> records(size_t(size) * 10), marks(size_t(mark) * 10);

  // Three records precede the fourth: asking for ten gives three, ascending, at the front.
  ASSERT_TRUE(MoveTo(*cursor, 4));
  int32_t n = 10;
  EXPECT_EQ(cursor->RecordBlocks().ReadPriorRecordBlock(n, records.data(), marks.data()),
            KOLVEX_BOF);
  ASSERT_EQ(n, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Read(*cursor, &records[size_t(i) * size]).Id, i + 1);

  n = 10;
  EXPECT_EQ(cursor->RecordBlocks().ReadFirstRecordBlock(n, records.data(), marks.data()),
            KOLVEX_EOF);
  EXPECT_EQ(n, 5);
  n = 2;
  EXPECT_EQ(cursor->RecordBlocks().ReadAbsoluteRecordBlock(3, n, records.data(), marks.data()), 0);
  EXPECT_EQ(Read(*cursor, records.data()).Id, 3);

  // A parameter buffer for a record whose code is taken already.
  std::vector<uint8_t> params;
  auto plain = [&](const void* Value, size_t Bytes) {
    params.push_back(Value != nullptr ? 1 : 0);
    const size_t at = params.size();
    params.resize(at + Bytes, 0);
    if (Value != nullptr) std::memcpy(&params[at], Value, Bytes);
  };
  const Entry e = EntryFor(6);
  const std::string takenCode = EntryFor(2).Code;
  const std::string note = "note text";
  plain(&e.Id, 4);
  std::vector<char> code(cursor->GetFieldDefinition(2)->DataSize, 0);
  std::memcpy(code.data(), takenCode.data(), takenCode.size());
  plain(code.data(), code.size());
  uint8_t amount[8];
  PutLEDouble(amount, e.Amount);
  plain(amount, 8);
  plain(&e.Day, 4);
  uint8_t blob[TKOLVEXCursorRecordBlocks::BlobParamEntrySize] = {};
  PutLE32(blob + 1, uint32_t(note.size()));
  PutLE64(blob + 5, uint64_t(reinterpret_cast<uintptr_t>(note.data())));
  params.insert(params.end(), blob, blob + sizeof blob);

  std::vector<uint8_t> record(size_t(size), 0), bookmark(size_t(mark), 0);
  cursor->InitRecord(record.data());
  int32_t added = -1;
  cursor->RecordBlocks().AddRecordBlock(added, params.data(), record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(record[0], 2);
  EXPECT_EQ(GetLEInt32(record.data() + 1), KOLVEX_KEYVIOL);
  int32_t open = 0;
  for (int32_t h = 1; h <= 256; ++h)
    open += cursor->Blobs().OpenBlobHandles()->ObjectExists(h) ? 1 : 0;
  EXPECT_EQ(open, 0);

  // With a free code it is added, memo and all.
  std::memcpy(&params[6], "FREE\0\0\0", 7);
  cursor->InitRecord(record.data());
  cursor->RecordBlocks().AddRecordBlock(added, params.data(), record.data(), bookmark.data());
  ASSERT_EQ(added, 1);
  EXPECT_EQ(record[0], 0);
  ASSERT_TRUE(MoveTo(*cursor, 6));
  std::vector<uint8_t> current(cursor->CurrentRecordBuffer(),
                               cursor->CurrentRecordBuffer() + size);
  int32_t got = 0;
  cursor->Blobs().OpenBlob(5, current.data(), bomRead, false, false, got);
  std::string text(size_t(got), '\0');
  cursor->Blobs().GetBlob(5, current.data(), 0, text.data(), got, got, false);
  cursor->Blobs().FreeBlob(5, current.data(), false, false);
  EXPECT_EQ(text, note);
}

TEST_F(CursorUpdateTest, RecordBlocksChangeAndDeleteByBookmark) {
  auto cursor = Open("ledger");
  for (int32_t id = 1; id <= 4; ++id) Append(*cursor, EntryFor(id));
  const int32_t size = cursor->RecordSize(), mark = cursor->BookmarkSize();
  std::vector<uint8_t> records(size_t(size) * 4), marks(size_t(mark) * 4);
  int32_t n = 4;
  cursor->RecordBlocks().ReadFirstRecordBlock(n, records.data(), marks.data());
  ASSERT_EQ(n, 4);

  // Record 2 changes by its bookmark: every field from the parameter buffer.
  std::vector<uint8_t> params;
  auto plain = [&](const void* Value, size_t Bytes) {
    params.push_back(1);
    const size_t at = params.size();
    params.resize(at + Bytes, 0);
    std::memcpy(&params[at], Value, Bytes);
  };
  Entry e = EntryFor(2);
  e.Code = "UPDATED";
  plain(&e.Id, 4);
  std::vector<char> code(cursor->GetFieldDefinition(2)->DataSize, 0);
  std::memcpy(code.data(), e.Code.data(), e.Code.size());
  plain(code.data(), code.size());
  uint8_t amount[8];
  PutLEDouble(amount, e.Amount);
  plain(amount, 8);
  plain(&e.Day, 4);
  params.resize(params.size() + TKOLVEXCursorRecordBlocks::BlobParamEntrySize, 0);  // an empty memo
  // The record as the client read it: the change is refused if it changed since.
  std::vector<uint8_t> record(&records[size_t(size)], &records[size_t(size) * 2]);
  std::vector<uint8_t> bookmark(&marks[size_t(mark)], &marks[size_t(mark) * 2]);
  int32_t updated = 0;
  cursor->RecordBlocks().UpdateRecordBlock(updated, params.data(), record.data(), bookmark.data());
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(record[0], 0) << GetLEInt32(record.data() + 1);
  ASSERT_TRUE(MoveTo(*cursor, 2));
  EXPECT_EQ(Read(*cursor, cursor->CurrentRecordBuffer()).Code, "UPDATED");

  // Records 3 and 4 go; a second delete of record 3 finds it gone.
  std::vector<uint8_t> slots(records.begin() + 2 * size, records.end());
  std::vector<uint8_t> slotMarks(marks.begin() + 2 * mark, marks.end());
  int32_t deleted = 0;
  cursor->RecordBlocks().DeleteRecordBlock(2, deleted, slots.data(), slotMarks.data());
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(cursor->TotalRecordCount(), 2);
  cursor->RecordBlocks().DeleteRecordBlock(1, deleted, slots.data(), slotMarks.data());
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(slots[0], 1);
  EXPECT_EQ(GetLEInt32(&slots[1]), KOLVEX_KEYORRECDELETED);
}

// Through an engine session: a write that failed half-way inside a database transaction
// leaves the commit refused and the rollback restoring the files; the hooks are told the
// database and session the cursor works for.
class CursorOfADatabaseUpdateTest : public testing_database::SessionFixture {
 protected:
  void TearDown() override {
    GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);
    GetEngineManager()->SetTriggerCallback(nullptr, nullptr);
    SessionFixture::TearDown();
  }
  testing_support::TempDir dir_;
};

TEST_F(CursorOfADatabaseUpdateTest, AFailedWriteLeavesTheTransactionOnlyItsRollback) {
  TKOLVEXDatabaseManager* db = Open(dir_.str());
  db->CloseTable(db->CreateTable("notes", false, LedgerTable(6)), false, false, false, false);
  static TKOLVEXDatabaseManager* told = nullptr;
  told = nullptr;
  GetEngineManager()->SetTriggerCallback(
      nullptr, [](void*, uint8_t, TKOLVEXSessionManager*, TKOLVEXDatabaseManager* Database,
                  TKOLVEXCursor*, int32_t, uint8_t*, uint8_t*) { told = Database; });
  TKOLVEXCursor cursor(db, false);
  cursor.SetTableName("notes");
  cursor.OpenCursor();
  for (int32_t id = 1; id <= 3; ++id) {
    std::vector<uint8_t> r(cursor.RecordSize(), 0);
    cursor.InitRecord(r.data());
    const Entry e = EntryFor(id);
    cursor.PutField(1, r.data(), &e.Id);
    cursor.PutField(2, r.data(), e.Code.c_str());
    cursor.AppendRecord(r.data());
  }
  EXPECT_EQ(told, db);
  auto files = [&] {
    std::vector<char> all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      std::ifstream in(dir_.file(std::string("notes") + ext), std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(in), {});
    }
    return all;
  };
  const std::vector<char> before = files();

  db->StartTransaction(false);
  GetCompressionHooks()->SetCompressCallback(
      nullptr, [](void*, const void*, int32_t, uint8_t, void*&, int32_t&) {
        throw std::runtime_error("disk gone");
      });
  std::vector<uint8_t> r(cursor.RecordSize(), 0);
  cursor.InitRecord(r.data());
  const Entry e = EntryFor(4);
  cursor.PutField(1, r.data(), &e.Id);
  cursor.PutField(2, r.data(), e.Code.c_str());
  int32_t size = 0;
  cursor.Blobs().OpenBlob(5, r.data(), bomReadWrite, false, false, size);
  cursor.Blobs().PutBlob(5, r.data(), 0, "note", 4, false);
  EXPECT_EQ(EngineCode([&] { cursor.AppendRecord(r.data()); }), KOLVEX_COMPRESS);
  GetCompressionHooks()->SetCompressCallback(nullptr, nullptr);
  cursor.Blobs().FreeAllBlobs(true, false);

  EXPECT_EQ(EngineCode([&] { db->CommitTransaction(true, false); }), KOLVEX_WRITEERR);
  EXPECT_TRUE(db->FInTransaction);
  db->RollbackTransaction(false);
  EXPECT_EQ(files(), before);
  cursor.Refresh();
  EXPECT_EQ(cursor.TotalRecordCount(), 3);

  // The next transaction starts clean and commits.
  db->StartTransaction(false);
  cursor.InitRecord(r.data());
  cursor.PutField(1, r.data(), &e.Id);
  cursor.PutField(2, r.data(), e.Code.c_str());
  cursor.AppendRecord(r.data());
  db->CommitTransaction(true, false);
  EXPECT_EQ(cursor.TotalRecordCount(), 4);
}

// A statement's exclusive result table emptied in place between runs: each run reads back
// exactly its own rows in every index, the slots and index pages of earlier runs are
// taken again instead of the files growing, and the table left behind is sound on disk.
// Any other table is refused and keeps its rows.
TEST_F(CursorUpdateTest, AResultTableEmptiedInPlaceReusesItsSlotsAndPagesAndStaysSound) {
  TKOLVEXTableDefinition plain = LedgerTable();
  plain.Fields.pop_back();  // no BLOB column
  db_->CreateTable("result", plain);
  {
    auto ledger = Open("ledger");
    Append(*ledger, EntryFor(1));
    EXPECT_FALSE(ledger->EmptyOwnResultTable());
    EXPECT_EQ(ledger->TotalRecordCount(), 1);
  }
  auto result = std::make_unique<TKOLVEXCursor>(db_.get(), false);
  result->SetTableName("result");
  result->SetExclusive(true);
  result->SetResultSet(true);
  result->SetSuppressTriggers(true);
  result->OpenCursor();
  TKOLVEXTableManager& table = *result->TableManager();
  int32_t firstId = 1, slots = 0, pages = 0;
  // 400 rows take several index levels; the runs after the first large one must fit in
  // what it left.
  for (const int32_t rows : {400, 7, 0, 60, 400, 3}) {
    ASSERT_TRUE(result->EmptyOwnResultTable());
    EXPECT_EQ(result->TotalRecordCount(), 0);
    EXPECT_TRUE(ReadAll(*result).empty());
    for (int32_t id = firstId; id < firstId + rows; ++id) Append(*result, EntryFor(id));
    ExpectIndexesSound(*result);
    for (const uint8_t position : {uint8_t(0), uint8_t(1), PhysicalOrderPosition}) {
      Use(*result, position);
      const std::vector<Entry> all = ReadAll(*result);
      ASSERT_EQ(all.size(), size_t(rows)) << rows << " rows, index " << int(position);
      std::vector<int32_t> ids;
      for (const Entry& e : all) {
        EXPECT_EQ(e.Code, EntryFor(e.Id).Code);
        ids.push_back(e.Id);
      }
      std::sort(ids.begin(), ids.end());
      for (int32_t i = 0; i < rows; ++i) ASSERT_EQ(ids[size_t(i)], firstId + i);
    }
    Use(*result, 0);
    if (slots == 0 && rows == 400) {
      slots = table.PhysicalRecordsUsed();
      pages = table.IndexFile().GetHeader().NextEndingPage;
    } else if (slots > 0) {
      EXPECT_EQ(table.PhysicalRecordsUsed(), slots) << rows << " rows";
      EXPECT_EQ(table.IndexFile().GetHeader().NextEndingPage, pages) << rows << " rows";
    }
    firstId += rows;
  }
  result.reset();
  TKOLVEXCursor check(db_.get(), false);
  check.SetTableName("result");
  check.SetExclusive(true);
  EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false));
  auto reader = Open("result");
  EXPECT_EQ(reader->TotalRecordCount(), 3);
  ExpectIndexesSound(*reader);
}

// A result loaded in bulk (records without keys, each index built once afterwards) is the
// table a row-by-row load makes: the same records in every index order, the same record
// IDs and hashes, sound indexes. A table that is not a statement's own empty result is
// refused.
TEST_F(CursorUpdateTest, ABulkLoadedResultEqualsOneLoadedRowByRow) {
  TKOLVEXTableDefinition plain = LedgerTable();
  plain.Fields.pop_back();  // no BLOB column
  db_->CreateTable("bulk", plain);
  db_->CreateTable("rows", plain);
  auto bulk = OpenResult("bulk"), rows = OpenResult("rows");
  {
    auto ledger = Open("ledger");
    EXPECT_FALSE(ledger->BeginBulkLoad());
  }
  // The rows come in neither ID nor code order, several hundred to take index levels.
  for (const int32_t count : {700, 1, 0}) {
    ASSERT_TRUE(bulk->EmptyOwnResultTable());
    ASSERT_TRUE(rows->EmptyOwnResultTable());
    ASSERT_TRUE(bulk->BeginBulkLoad());
    for (int32_t i = 0; i < count; ++i) {
      const Entry e = EntryFor((i * 389) % 997 + 1);
      std::vector<uint8_t> r = Fill(*bulk, e);
      bulk->AppendBulkRecord(r.data());
      Append(*rows, e);
    }
    bulk->EndBulkLoad();
    EXPECT_EQ(bulk->TotalRecordCount(), count);
    ExpectIndexesSound(*bulk);
    for (const uint8_t position : {uint8_t(0), uint8_t(1), uint8_t(2), PhysicalOrderPosition}) {
      Use(*bulk, position);
      Use(*rows, position);
      std::vector<uint8_t> a(bulk->RecordSize()), b(rows->RecordSize());
      int32_t n = 0;
      for (;; ++n) {
        const uint16_t x = bulk->GetNextRecord(a.data()), y = rows->GetNextRecord(b.data());
        ASSERT_EQ(x, y) << count << " rows, index " << int(position) << ", row " << n;
        if (x != 0) break;
        // The same record: its fields, its ID and its hash.
        ASSERT_EQ(std::memcmp(a.data() + 5, b.data() + 5, a.size() - 5), 0)
            << count << " rows, index " << int(position) << ", row " << n;
      }
      EXPECT_EQ(n, count);
    }
    Use(*bulk, 0);
    Use(*rows, 0);
  }
  // A table with records: refused.
  ASSERT_TRUE(bulk->BeginBulkLoad());
  std::vector<uint8_t> r = Fill(*bulk, EntryFor(1));
  bulk->AppendBulkRecord(r.data());
  bulk->EndBulkLoad();
  EXPECT_FALSE(bulk->BeginBulkLoad());
  bulk.reset();
  rows.reset();
  TKOLVEXCursor check(db_.get(), false);
  check.SetTableName("bulk");
  check.SetExclusive(true);
  EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false));
}

// Records appended as runs inside a transaction against the same records appended one by
// one: the same IDs and stored hashes (a run's worked out side by side), for runs shorter
// than the hashing's lanes, around its batch and longer, read back after the commit in
// the order of every index, and a table the verify passes.
TEST_F(CursorUpdateTest, AppendedRunsStoreWhatSingleAppendsStore) {
  const TKOLVEXTableDefinition d =
      testing_cursor::TableOf({Field("ID", dtInteger), Field("Name", dtString, 20), Field("Amount", dtFloat)}, 2);
  db_->CreateTable("runs", d);
  db_->CreateTable("single", d);
  auto runs = Open("runs"), single = Open("single");
  db_->StartTransaction();
  runs->SetAppendsUnplaced(true);
  const size_t size = size_t(runs->RecordSize());
  int32_t id = 0;
  for (const int32_t length : {1, 2, 7, 64, 67, 130}) {
    std::vector<uint8_t> block(size * size_t(length));
    for (int32_t k = 0; k < length; ++k) {
      uint8_t* r = block.data() + size * size_t(k);
      runs->InitRecord(r);
      ++id;
      const std::string name = testing_support::NumberedName("N", id * 7919 % 1000);
      const double amount = id * 2.5;
      runs->PutField(1, r, &id);
      runs->PutField(2, r, name.c_str());
      if (id % 5 != 0) runs->PutField(3, r, &amount);
      std::vector<uint8_t> copy(r, r + size);
      single->AppendRecord(copy.data());
    }
    ASSERT_EQ(runs->AppendRecordRun(block.data(), length), length) << "run of " << length;
  }
  runs->SetAppendsUnplaced(false);
  db_->Commit();
  for (const uint8_t position : {uint8_t(0), uint8_t(1)}) {
    for (TKOLVEXCursor* c : {runs.get(), single.get()}) {
      c->SwitchIndexPos(position);
      c->RefreshRangeAndFilters();
      c->SetToBegin();
    }
    std::vector<uint8_t> a(size), b(size);
    int32_t read = 0;
    for (;; ++read) {
      const uint16_t x = runs->GetNextRecord(a.data()), y = single->GetNextRecord(b.data());
      ASSERT_EQ(x, y) << "index " << int(position) << ", row " << read;
      if (x != 0) break;
      // Record ID, hash and fields; the stored hash is the record's own.
      ASSERT_EQ(std::memcmp(a.data() + 5, b.data() + 5, size - 5), 0) << "index " << int(position) << ", row " << read;
      ASSERT_TRUE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(a.data()), runs->CalcRecordHash(a.data())));
    }
    EXPECT_EQ(read, id);
  }
  ExpectIndexesSound(*runs);
  runs.reset();
  single.reset();
  for (const char* name : {"runs", "single"}) {
    TKOLVEXCursor check(db_.get(), false);
    check.SetTableName(name);
    check.SetExclusive(true);
    EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false)) << name;
  }
}

// Runs of records longer than a slot's inline bytes, many slots' worth, appended in a
// transaction that is rolled back leave the table's files as they were; the same appended
// again and committed are all there, in order, and the table verifies.
TEST_F(CursorUpdateTest, AppendedRunsRolledBackLeaveTheFilesAndCommittedOnesVerify) {
  db_->CreateTable("runs", testing_cursor::TableOf({Field("ID", dtInteger), Field("Name", dtString, 120)}, 2));
  auto runs = Open("runs");
  const size_t size = size_t(runs->RecordSize());
  ASSERT_GT(size, 64u);
  auto record = [&](uint8_t* r, int32_t id) {
    runs->InitRecord(r);
    const std::string name = testing_support::NumberedName("R", id).append(size_t(id % 90), 'x');
    runs->PutField(1, r, &id);
    runs->PutField(2, r, name.c_str());
  };
  std::vector<uint8_t> one(size);
  for (int32_t id = 1; id <= 3; ++id) {
    record(one.data(), id);
    runs->AppendRecord(one.data());
  }
  const std::vector<char> before = Files("runs");
  auto appendRuns = [&] {
    runs->SetAppendsUnplaced(true);
    for (int32_t first = 4; first <= 603; first += 200) {
      std::vector<uint8_t> block(size * 200);
      for (int32_t k = 0; k < 200; ++k) record(block.data() + size * size_t(k), first + k);
      ASSERT_EQ(runs->AppendRecordRun(block.data(), 200), 200);
    }
    runs->SetAppendsUnplaced(false);
  };

  db_->StartTransaction();
  appendRuns();
  db_->FInTransaction = false;
  runs->TableManager()->RollbackTransaction();
  runs->ForceRefresh();
  EXPECT_EQ(runs->TotalRecordCount(), 3);
  EXPECT_EQ(Files("runs"), before);

  db_->StartTransaction();
  appendRuns();
  db_->Commit();
  runs->SwitchIndexPos(0);
  runs->RefreshRangeAndFilters();
  runs->SetToBegin();
  std::vector<uint8_t> r(size);
  int32_t id = 0;
  while (runs->GetNextRecord(r.data()) == 0) {
    ++id;
    int32_t got = 0;
    char name[128] = {};
    bool blank = false;
    runs->GetField(1, r.data(), &got, blank);
    runs->GetField(2, r.data(), name, blank);
    ASSERT_EQ(got, id);
    ASSERT_EQ(std::string(name), testing_support::NumberedName("R", id).append(size_t(id % 90), 'x')) << "row " << id;
  }
  EXPECT_EQ(id, 603);
  ExpectIndexesSound(*runs);
  runs.reset();
  TKOLVEXCursor check(db_.get(), false);
  check.SetTableName("runs");
  check.SetExclusive(true);
  EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false));
}

// Runs appended in transactions against the same records appended one by one: the data
// files end with the same slots (deciphered, for an enciphered table), and both verify.
// Before the commit a second cursor of the session reads every record, in index and in
// physical order, and changes one that waits to be written. Cases: runs that go through
// whole; a unique index whose keys stop a run (the rest appended singly); a deleted record
// (the free chain not empty: no run until a single append takes the slot); single appends between runs; a commit
// between runs, as a statement's commit interval makes; an enciphered table.
TEST_F(CursorUpdateTest, AppendedRunsLeaveTheSlotsSingleAppendsLeave) {
  struct Case {
    const char* Name;
    bool Encrypted, UniqueName, DeletedFirst, SingleBetween, CommitBetween;
  };
  const Case cases[] = {
      {"whole runs", false, false, false, false, false},  {"unique index stops", false, true, false, false, false},
      {"free chain", false, false, true, false, false},   {"singles between", false, false, false, true, false},
      {"commit between", false, false, false, false, true}, {"enciphered", true, false, false, true, true},
  };
  db_->AddPassword("pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKOLVEXTableDefinition d =
        testing_cursor::TableOf({Field("ID", dtInteger), Field("Name", dtString, 20), Field("Amount", dtFloat)}, 2);
    TKOLVEXIndexDefinition& byName = d.Indexes[1];
    byName.KeyUnique = c.UniqueName;
    byName.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(byName.KeyFields, d.Fields)), c.UniqueName);
    d.Encrypted = c.Encrypted;
    d.Password = c.Encrypted ? "pw" : "";
    const std::string runsName = std::string("runs") + char('a' + (&c - cases));
    const std::string singleName = std::string("single") + char('a' + (&c - cases));
    db_->CreateTable(runsName, d);
    db_->CreateTable(singleName, d);
    auto runs = Open(runsName), single = Open(singleName);
    const size_t size = size_t(runs->RecordSize());
    // Names ascend but for every 97th record, which a unique index refuses in a run.
    auto record = [&](uint8_t* r, int32_t id) {
      runs->InitRecord(r);
      char name[24];
      std::snprintf(name, sizeof name, id % 97 == 0 ? "A%06d" : "N%06d", id);
      const double amount = id * 0.5;
      runs->PutField(1, r, &id);
      runs->PutField(2, r, name);
      if (id % 3 != 0) runs->PutField(3, r, &amount);
    };
    std::vector<uint8_t> one(size);
    auto both = [&](const std::function<void(TKOLVEXCursor&)>& Do) {
      Do(*runs);
      Do(*single);
    };
    int32_t id = 0;
    for (; id < 3;) {
      record(one.data(), ++id);
      both([&](TKOLVEXCursor& C) {
        std::vector<uint8_t> copy = one;
        C.AppendRecord(copy.data());
      });
    }
    if (c.DeletedFirst)
      both([&](TKOLVEXCursor& C) {
        std::vector<uint8_t> r(size);
        C.SetToBegin();
        ASSERT_EQ(C.GetNextRecord(r.data()), 0);
        C.DeleteRecord(r.data());
      });
    int32_t taken = 0;
    db_->StartTransaction();
    runs->SetAppendsUnplaced(true);
    for (int32_t block = 0; block < 3; ++block) {
      if (c.CommitBetween && block > 0) {
        runs->SetAppendsUnplaced(false);
        db_->Commit();
        db_->StartTransaction();
        runs->SetAppendsUnplaced(true);
      }
      if (c.SingleBetween && block > 0) {
        record(one.data(), ++id);
        both([&](TKOLVEXCursor& C) {
          std::vector<uint8_t> copy = one;
          C.AppendRecord(copy.data());
        });
      }
      const int32_t count = 150;
      std::vector<uint8_t> rows(size * size_t(count));
      for (int32_t k = 0; k < count; ++k) {
        record(rows.data() + size * size_t(k), ++id);
        std::vector<uint8_t> copy(rows.data() + size * size_t(k), rows.data() + size * size_t(k + 1));
        single->AppendRecord(copy.data());
      }
      for (int32_t at = 0; at < count;) {
        const int32_t got = runs->AppendRecordRun(rows.data() + size * size_t(at), count - at);
        taken += got;
        at += got;
        if (at < count) runs->AppendRecord(rows.data() + size * size_t(at++));
      }
    }
    // The first record fills the freed slot; the runs go on past the end after it.
    if (c.DeletedFirst) EXPECT_EQ(taken, 449);
    else if (c.UniqueName) EXPECT_GT(taken, 300);
    else EXPECT_EQ(taken, 450);
    runs->SetAppendsUnplaced(false);
    const int32_t total = id - (c.DeletedFirst ? 1 : 0);

    // Another cursor of the session before the commit: every record in both orders, and
    // one of the last run changed.
    auto reader = Open(runsName);
    for (const uint8_t position : {uint8_t(0), uint8_t(1), PhysicalOrderPosition}) {
      Use(*reader, position);
      std::vector<uint8_t> r(size);
      int32_t n = 0, sum = 0;
      while (reader->GetNextRecord(r.data()) == 0) {
        ++n;
        int32_t got = 0;
        bool blank = false;
        reader->GetField(1, r.data(), &got, blank);
        sum += got;
      }
      EXPECT_EQ(n, total) << "order " << int(position);
      EXPECT_EQ(sum, id * (id + 1) / 2 - (c.DeletedFirst ? 1 : 0)) << "order " << int(position);
    }
    Use(*reader, 0);
    const double changed = -7.25;
    for (TKOLVEXCursor* C : {reader.get(), single.get()}) {
      Use(*C, 0);
      std::vector<uint8_t> r(size);
      while (C->GetNextRecord(r.data()) == 0) {
        int32_t got = 0;
        bool blank = false;
        C->GetField(1, r.data(), &got, blank);
        if (got != id - 5) continue;
        C->GetCurrentRecord(r.data(), false);
        C->GetCurrentRecord(r.data(), true);
        C->PutField(3, r.data(), &changed);
        C->ModifyRecord(r.data());
        break;
      }
    }
    reader.reset();
    db_->Commit();

    // The slots as stored, deciphered.
    auto slots = [&](TKOLVEXCursor& C, const std::string& Name) {
      std::ifstream in(dir_.file(Name + ".dat"), std::ios::binary);
      std::vector<uint8_t> all{std::istreambuf_iterator<char>(in), {}};
      TKOLVEXDataFile& data = C.TableManager()->DataFile();
      const size_t start = size_t(data.HeaderLength()), length = data.RecordLength();
      EXPECT_EQ(all.size(), start + length * size_t(data.BlocksInUse()));
      std::vector<uint8_t> bytes(all.begin() + std::ptrdiff_t(std::min(start, all.size())), all.end());
      for (size_t at = 0; c.Encrypted && at + length <= bytes.size(); at += length)
        C.TableManager()->Decrypt(bytes.data() + at, int32_t(length));
      if (c.Encrypted) {
        const std::string needle = "N000100";
        EXPECT_EQ(std::search(all.begin(), all.end(), needle.begin(), needle.end()), all.end()) << "written plain";
      }
      return bytes;
    };
    EXPECT_EQ(slots(*runs, runsName), slots(*single, singleName));
    EXPECT_EQ(runs->TotalRecordCount(), total);
    runs.reset();
    single.reset();
    for (const std::string& name : {runsName, singleName}) {
      TKOLVEXCursor check(db_.get(), false);
      check.SetTableName(name);
      check.SetExclusive(true);
      EXPECT_TRUE(check.Structure().RepairTable(true, false, false, false, false)) << name;
    }
  }
}

}  // namespace
}  // namespace kolvex
