// A result loaded in bulk against the same rows appended one by one, for the ways its
// keys arrive (in order, in a few ordered runs as sorted batches give them, in no order),
// with or without primary keys built by the caller, into slots at the end of the file or
// from the free chain, and for records whose hash covers every stored byte or leaves a
// hidden field out: the same records, IDs and hashes in every index order, keys in the
// order their values give, and a table the verify passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::Field;

class CursorBulkLoadTest : public testing_cursor::CursorTestBase {
 protected:
  // Both tables read alike in the order of each index and in physical order: the same
  // records, record IDs and hashes, each stored hash the record's own. Secondary checks
  // each record read in the order of index 1 with its rank in that order.
  void ExpectSameLoads(TKOLVEXCursor& Bulk, TKOLVEXCursor& Rows, int32_t Count,
                       const std::function<void(TKOLVEXCursor&, const uint8_t*, int32_t)>& Secondary) {
    for (const uint8_t position : {uint8_t(0), uint8_t(1), PhysicalOrderPosition}) {
      for (TKOLVEXCursor* c : {&Bulk, &Rows}) {
        c->SwitchIndexPos(position);
        c->UpdateFiltersInEffect();
        c->RefreshRangeAndFilters();
        c->SetToBegin();
      }
      std::vector<uint8_t> a(size_t(Bulk.RecordSize())), b(size_t(Rows.RecordSize()));
      int32_t read = 0;
      for (;; ++read) {
        const uint16_t x = Bulk.GetNextRecord(a.data()), y = Rows.GetNextRecord(b.data());
        ASSERT_EQ(x, y) << "index " << int(position) << ", row " << read;
        if (x != 0) break;
        // Record ID, hash and fields; the stored hash is the record's own.
        ASSERT_EQ(std::memcmp(a.data() + 5, b.data() + 5, a.size() - 5), 0)
            << "index " << int(position) << ", row " << read;
        ASSERT_TRUE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(a.data()), Bulk.CalcRecordHash(a.data())));
        if (position == 1 && Secondary) Secondary(Bulk, a.data(), read);
      }
      EXPECT_EQ(read, Count);
    }
  }
  // The key of index position 0 of a row, as a caller that built it before appending
  // does (that index active).
  static std::vector<uint8_t> PrimaryKey(TKOLVEXCursor& Cursor, const uint8_t* Row) {
    const uint8_t was = Cursor.IndexPos();
    Cursor.SwitchIndexPos(0);
    std::vector<uint8_t> key(KeyBufferSize);
    Cursor.GetKeyValues(Row, key.data());
    Cursor.SwitchIndexPos(was);
    return key;
  }
  // Leaves a slot on the table's free chain: the next slots then come from there, through
  // the cache, rather than from the end of the file.
  void LeaveFreeSlot(TKOLVEXCursor& Cursor) {
    std::vector<uint8_t> r(size_t(Cursor.RecordSize()), 0);
    Cursor.InitRecord(r.data());
    Cursor.AppendRecord(r.data());
    Cursor.DeleteRecord(r.data());
    ASSERT_EQ(Cursor.TotalRecordCount(), 0);
  }
  // The table's verify, opened as a plain table: true when it found nothing to mend.
  bool VerifyTable(const std::string& Name) {
    TKOLVEXCursor check(db_.get(), false);
    check.SetTableName(Name);
    check.SetExclusive(true);
    return check.Structure().RepairTable(true, false, false, false, false);
  }
};

enum class TArrival { InOrder, ThreeRuns, NoOrder };

// The names, by their position in key order, in the order they are appended.
std::vector<int32_t> Arrival(TArrival How, int32_t Count) {
  std::vector<int32_t> ranks;
  switch (How) {
    case TArrival::InOrder:
      for (int32_t i = 0; i < Count; ++i) ranks.push_back(i);
      break;
    case TArrival::ThreeRuns:  // every third name, from three starts
      for (int32_t start = 0; start < 3; ++start)
        for (int32_t i = start; i < Count; i += 3) ranks.push_back(i);
      break;
    case TArrival::NoOrder:
      for (int32_t i = 0; i < Count; ++i) ranks.push_back(int32_t((int64_t(i) * 389) % Count));
      break;
  }
  return ranks;
}

std::string NameOfRank(int32_t Rank) {
  char text[16];
  std::snprintf(text, sizeof text, "N%06d", Rank);
  return text;
}

TEST_F(CursorBulkLoadTest, BulkLoadEqualsRowByRowLoadForEveryArrivalOfKeys) {
  constexpr int32_t kRows = 1501;  // several leaves and two index levels
  int table = 0;
  // A fresh table takes its slots at the end of its file; one with a slot freed takes that
  // one first and the rest through the cache.
  for (const bool reused : {false, true})
  for (const bool hidden : {false, true}) {
    for (const TArrival how : {TArrival::InOrder, TArrival::ThreeRuns, TArrival::NoOrder}) {
      SCOPED_TRACE(std::string(reused ? "freed slot, " : "") + (hidden ? "hidden field, " : "") + "arrival " +
                   std::to_string(int(how)));
      std::vector<TKOLVEXFieldDefinition> fields{Field("ID", dtInteger), Field("Name", dtString, 20),
                                                 Field("Work", dtInteger)};
      fields[2].Hidden = hidden;
      const std::string bulkName = "bulk" + std::to_string(table), rowsName = "rows" + std::to_string(table);
      ++table;
      db_->CreateTable(bulkName, testing_cursor::TableOf(fields, 2));
      db_->CreateTable(rowsName, testing_cursor::TableOf(fields, 2));
      auto bulk = OpenResult(bulkName), rows = OpenResult(rowsName);
      if (reused) {
        LeaveFreeSlot(*bulk);
        LeaveFreeSlot(*rows);
      }
      ASSERT_TRUE(bulk->BeginBulkLoad());
      int32_t n = 0;
      for (const int32_t rank : Arrival(how, kRows)) {
        std::vector<uint8_t> r(size_t(bulk->RecordSize()), 0);
        bulk->InitRecord(r.data());
        const int32_t id = ++n, work = rank * 3;
        const std::string name = NameOfRank(rank);
        bulk->PutField(1, r.data(), &id);
        bulk->PutField(2, r.data(), name.c_str());
        bulk->PutField(3, r.data(), &work);
        // Every other row comes with the hash its caller worked out, every third with its
        // primary key.
        const TMD5Digest hash = bulk->CalcRecordHash(r.data());
        if (n % 3 == 0)
          bulk->AppendBulkRecord(r.data(), PrimaryKey(*bulk, r.data()).data(), n % 2 == 0 ? &hash : nullptr);
        else
          bulk->AppendBulkRecord(r.data(), n % 2 == 0 ? &hash : nullptr);
        rows->AppendRecord(r.data());
      }
      // Slots at the end of a fresh file went there past the cache.
      const int32_t cached = bulk->TableManager()->DataFile().BufferCount();
      bulk->EndBulkLoad();
      ASSERT_EQ(bulk->TotalRecordCount(), kRows);
      EXPECT_EQ(cached > 64, reused) << cached;

      ExpectSameLoads(*bulk, *rows, kRows, [&](TKOLVEXCursor& Bulk, const uint8_t* Record, int32_t Read) {
        char name[24] = {};
        bool blank = false;
        Bulk.GetField(2, Record, name, blank);
        ASSERT_EQ(std::string(name), NameOfRank(Read));
      });
      bulk.reset();
      rows.reset();
      // Opened as a plain table, a hidden field counts in the hash the verify works out,
      // which it does not in a result's: the verify then tells both loads alike.
      const bool sound = VerifyTable(bulkName);
      EXPECT_EQ(sound, VerifyTable(rowsName));
      EXPECT_TRUE(sound || hidden);
    }
  }
}

// The keys a result's indexes take as ORDER BY and GROUP BY make them: ties (equal keys
// kept apart by the RecordID, in the order the rows came), NULLs, descending columns, mixed
// types, and a long text whose keys share more leading bytes than a packed key can count.
TEST_F(CursorBulkLoadTest, BulkLoadEqualsRowByRowLoadForEveryShapeOfKey) {
  struct TCase {
    const char* Name;
    std::vector<uint16_t> Keys;  // 1 Text, 2 Amount, 3 Day, 4 Seq, 5 Long
    std::vector<bool> Descending;
  };
  const TCase cases[] = {
      {"ties on text, then integer", {1, 4}, {false, false}},
      {"descending float with NULLs and ties", {2}, {true}},
      {"date, descending text, integer", {3, 1, 4}, {false, true, false}},
      {"long text sharing its first 280 bytes", {5}, {false}},
  };
  constexpr int32_t kRows = 700;
  const char* const words[] = {"会費収入", "Rent", "寄付金", "修繕費 本堂", "Rent "};
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKOLVEXTableDefinition d = testing_cursor::TableOf({Field("Text", dtString, 40), Field("Amount", dtFloat),
                                                        Field("Day", dtDate), Field("Seq", dtInteger),
                                                        Field("Long", dtString, 300)});
    // The primary index as a result's: its columns, then the RecordID; index 1 on its
    // first column alone, duplicates allowed.
    TKOLVEXIndexDefinition& primary = d.Indexes[0];
    primary = TKOLVEXIndexDefinition{};
    primary.KeyUnique = true;
    primary.KeyCompressionType = icFull;
    for (size_t k = 0; k < c.Keys.size(); ++k) {
      primary.KeyFields[k] = c.Keys[k];
      primary.KeyDescendingFields[k] = c.Descending[k];
    }
    primary.KeyFields[c.Keys.size()] = RecordIDFieldNum;
    primary.KeyFieldCount = uint8_t(c.Keys.size() + 1);
    primary.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(primary.KeyFields, d.Fields)), true);
    TKOLVEXIndexDefinition& second = d.Indexes[1];
    second.IndexName = "First";
    second.KeyCompressionType = icDuplicateByte;
    second.KeyFields[0] = c.Keys.front();
    second.KeyDescendingFields[0] = c.Descending.front();
    second.KeyFieldCount = 1;
    second.KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(second.KeyFields, d.Fields)), false);
    d.SecondaryIndexCount = 1;
    const std::string bulkName = "shape" + std::to_string(table), rowsName = "shaperows" + std::to_string(table);
    ++table;
    db_->CreateTable(bulkName, d);
    db_->CreateTable(rowsName, d);
    auto bulk = OpenResult(bulkName), rows = OpenResult(rowsName);
    ASSERT_TRUE(bulk->BeginBulkLoad());
    for (int32_t i = 0; i < kRows; ++i) {
      std::vector<uint8_t> r(size_t(bulk->RecordSize()), 0);
      bulk->InitRecord(r.data());
      if (i % 11 != 0) bulk->PutField(1, r.data(), words[(i * 7) % 5]);
      const double amount = double((i * 37) % 13 - 6) * 1.25;
      if (i % 9 != 0) bulk->PutField(2, r.data(), &amount);
      const int32_t day = 738521 + (i * 5) % 17, seq = int32_t((int64_t(i) * 389) % kRows);
      bulk->PutField(3, r.data(), &day);
      bulk->PutField(4, r.data(), &seq);
      const std::string text = std::string(280, 'x') + std::to_string((i * 13) % 50);
      if (i % 7 != 0) bulk->PutField(5, r.data(), text.c_str());
      // Half the rows come with the key the caller built, whose RecordID part the row
      // does not have yet.
      if (i % 2 == 0)
        bulk->AppendBulkRecord(r.data(), PrimaryKey(*bulk, r.data()).data(), nullptr);
      else
        bulk->AppendBulkRecord(r.data());
      rows->AppendRecord(r.data());
    }
    bulk->EndBulkLoad();
    ASSERT_EQ(bulk->TotalRecordCount(), kRows);
    ExpectSameLoads(*bulk, *rows, kRows, {});
    bulk.reset();
    rows.reset();
    EXPECT_TRUE(VerifyTable(bulkName));
    EXPECT_TRUE(VerifyTable(rowsName));
  }
}

// The order of key images a result's rows are appended in: the same as a stable sort by
// the key comparison, over keys that compare as bytes (sorted eight bytes at a time, with
// ties and prefixes longer than one chunk) and keys that do not (descending).
TEST_F(CursorBulkLoadTest, SortKeyImagesOrdersAsAStableSortByTheKeyComparison) {
  struct TCase {
    const char* Name;
    bool Descending;
    uint16_t TextLength;
  };
  const TCase cases[] = {{"short text", false, 6}, {"text past two chunks", false, 30}, {"descending", true, 30}};
  int table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKOLVEXTableDefinition d =
        testing_cursor::TableOf({Field("Text", dtString, c.TextLength)}, 1);
    d.Indexes[1].KeyDescendingFields[0] = c.Descending;
    const std::string name = "sorted" + std::to_string(table++);
    db_->CreateTable(name, d);
    auto cursor = OpenResult(name);
    cursor->SwitchIndexPos(1);
    const size_t keySize = size_t(cursor->GetIndexDefinition(1).KeySize);
    constexpr size_t kKeys = 3000;
    std::vector<uint8_t> keys(kKeys * keySize), row(size_t(cursor->RecordSize()));
    for (size_t i = 0; i < kKeys; ++i) {
      cursor->InitRecord(row.data());
      // Few distinct texts, some NULL, most sharing a long first part.
      std::string text = std::string(c.TextLength - 2, 'A') + char('a' + (i * 7919) % 5);
      if ((i * 31) % 4 == 0) text = char('B' + i % 3);
      if (i % 13 != 0) cursor->PutField(1, row.data(), text.c_str());
      cursor->GetKeyValues(row.data(), keys.data() + i * keySize);
    }
    // Without the record IDs (all the same here) the texts alone order: ties keep their places.
    for (const uint32_t compared : {uint32_t(keySize), uint32_t(keySize - KeyRecordIDSize)}) {
      std::vector<uint32_t> order, expected(kKeys);
      cursor->SortKeyImages(keys.data(), keySize, compared, kKeys, order);
      std::iota(expected.begin(), expected.end(), 0u);
      std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return cursor->CompareKeys(keys.data() + a * keySize, keys.data() + b * keySize, compared) < 0;
      });
      EXPECT_EQ(order, expected) << "compared " << compared;
    }
  }
}

}  // namespace
}  // namespace kolvex
