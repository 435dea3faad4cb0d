// A result loaded in bulk against the same rows appended one by one, for the ways its
// keys arrive (in order, in a few ordered runs as sorted batches give them, in no order)
// and for records whose hash covers every stored byte or leaves a hidden field out: the
// same records, IDs and hashes in every index order, keys in the order their values
// give, and a table the verify passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::Field;

class CursorBulkLoadTest : public testing_cursor::CursorTestBase {};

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
  for (const bool hidden : {false, true}) {
    for (const TArrival how : {TArrival::InOrder, TArrival::ThreeRuns, TArrival::NoOrder}) {
      SCOPED_TRACE(std::string(hidden ? "hidden field, " : "") + "arrival " + std::to_string(int(how)));
      std::vector<TKOLVEXFieldDefinition> fields{Field("ID", dtInteger), Field("Name", dtString, 20),
                                                 Field("Work", dtInteger)};
      fields[2].Hidden = hidden;
      const std::string bulkName = "bulk" + std::to_string(table), rowsName = "rows" + std::to_string(table);
      ++table;
      db_->CreateTable(bulkName, testing_cursor::TableOf(fields, 2));
      db_->CreateTable(rowsName, testing_cursor::TableOf(fields, 2));
      auto bulk = OpenResult(bulkName), rows = OpenResult(rowsName);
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
        // Every other row comes with the hash its caller worked out.
        const TMD5Digest hash = bulk->CalcRecordHash(r.data());
        bulk->AppendBulkRecord(r.data(), n % 2 == 0 ? &hash : nullptr);
        rows->AppendRecord(r.data());
      }
      bulk->EndBulkLoad();
      ASSERT_EQ(bulk->TotalRecordCount(), kRows);

      for (const uint8_t position : {uint8_t(0), uint8_t(1), PhysicalOrderPosition}) {
        for (TKOLVEXCursor* c : {bulk.get(), rows.get()}) {
          c->SwitchIndexPos(position);
          c->UpdateFiltersInEffect();
          c->RefreshRangeAndFilters();
          c->SetToBegin();
        }
        std::vector<uint8_t> a(size_t(bulk->RecordSize())), b(size_t(rows->RecordSize()));
        int32_t read = 0;
        for (;; ++read) {
          const uint16_t x = bulk->GetNextRecord(a.data()), y = rows->GetNextRecord(b.data());
          ASSERT_EQ(x, y) << "index " << int(position) << ", row " << read;
          if (x != 0) break;
          // Record ID, hash and fields; the stored hash is the record's own.
          ASSERT_EQ(std::memcmp(a.data() + 5, b.data() + 5, a.size() - 5), 0)
              << "index " << int(position) << ", row " << read;
          ASSERT_TRUE(MD5DigestEqual(TKOLVEXCursor::GetRecordHash(a.data()), bulk->CalcRecordHash(a.data())));
          if (position == 1) {
            char name[24] = {};
            bool blank = false;
            bulk->GetField(2, a.data(), name, blank);
            ASSERT_EQ(std::string(name), NameOfRank(read));
          }
        }
        EXPECT_EQ(read, kRows);
      }
      bulk.reset();
      rows.reset();
      auto verify = [&](const std::string& Name) {
        TKOLVEXCursor check(db_.get(), false);
        check.SetTableName(Name);
        check.SetExclusive(true);
        return check.Structure().RepairTable(true, false, false, false, false);
      };
      // Opened as a plain table, a hidden field counts in the hash the verify works out,
      // which it does not in a result's: the verify then tells both loads alike.
      const bool sound = verify(bulkName);
      EXPECT_EQ(sound, verify(rowsName));
      EXPECT_TRUE(sound || hidden);
    }
  }
}

}  // namespace
}  // namespace kolvex
