// Cached updates over real table files and the engine's in-memory database: the cache
// holds the table's records, takes changes without touching the table, gives them back
// in one step (a failing record as the cache-error callback answers), is refilled at
// every request, is never enciphered, and goes with the cursor that owns it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"
#include "engine/cursor/table/table_stream_testing.h"

namespace kolvex {
namespace {

using testing_bulk::AppendMixed;
using testing_bulk::DumpRecords;
using testing_bulk::MixedRow;
using testing_bulk::MixedTable;
using testing_bulk::SampleRows;
using testing_cursor::EngineCode;
using testing_cursor::Ids;
using testing_cursor::MoveToId;

// The ASSERT inside returns from this helper only. A missing Id marks the test failed, but the
// calling test still runs on.
void Rename(TKOLVEXCursor& C, int32_t Id, const std::string& Name) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(C, Id, r));
  C.GetCurrentRecord(r.data(), true);
  C.PutField(2, r.data(), Name.c_str());
  C.ModifyRecord(r.data());
}
void Delete(TKOLVEXCursor& C, int32_t Id) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(MoveToId(C, Id, r));
  C.DeleteRecord(r.data());
}
// Sets only Id, Name and Memo; the other members keep what MixedRow gives them by default.
MixedRow Row(int32_t Id, const std::string& Name) {
  MixedRow r;
  r.Id = Id;
  r.Name = Name;
  r.Memo = "memo of " + Name;
  return r;
}

// Shared between a test and its callback: the test chooses Response beforehand and reads Calls
// afterwards.
struct Answers {
  uint8_t Response = 0;
  std::vector<std::tuple<int32_t, uint8_t, bool>> Calls;
};
// Gets its Answers through the client data given to SetCacheErrorCallback. It gives the same
// Response on every call and logs each one, so a test can check how often and for what it was
// asked.
void Answer(void* ClientData, TKOLVEXCursor*, int32_t RecordNumber, uint8_t*, uint8_t*,
            const std::exception&, uint8_t OperationType, bool Retrying, uint8_t& Response) {
  auto& a = *static_cast<Answers*>(ClientData);
  a.Calls.emplace_back(RecordNumber, OperationType, Retrying);
  Response = a.Response;
}

// Each test starts with a table "mixed" holding rows 1 to 4: the sample rows and one more.
class CachedUpdatesTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("mixed", MixedTable());
    auto writer = Open("mixed");
    for (const auto& row : SampleRows()) AppendMixed(*writer, row);
    AppendMixed(*writer, Row(4, "four"));
  }
};

TEST_F(CachedUpdatesTest, TheCacheTakesChangesAndGivesThemBackInOneStep) {
  auto table = Open("mixed");
  const std::vector<std::string> before = DumpRecords(*table);
  // The cache cursor belongs to the table cursor's bulk data, so the test holds a plain pointer
  // and never deletes it.
  TKOLVEXCursor* cache = table->BulkData().GetCachedUpdatesCursor();
  ASSERT_NE(cache, nullptr);
  // The refill turns this flag off while it loads the records, so this also checks that it was
  // turned on again.
  EXPECT_TRUE(cache->CachedUpdates());
  EXPECT_EQ(DumpRecords(*cache), before);

  Rename(*cache, 2, "renamed in the cache");
  Delete(*cache, 3);
  AppendMixed(*cache, Row(7, "seven"));
  EXPECT_EQ(DumpRecords(*table), before) << "the table is untouched until the cache is applied";

  // A second request refills the cache: what it held is gone.
  cache = table->BulkData().GetCachedUpdatesCursor();
  // The same cache cursor is reused, but PopulateCachedUpdates empties its table and loads it
  // again, so the rename, the deletion and row 7 are lost.
  EXPECT_EQ(DumpRecords(*cache), before);

  Rename(*cache, 2, "renamed in the cache");
  Delete(*cache, 3);
  AppendMixed(*cache, Row(7, "seven"));
  const std::vector<std::string> cached = DumpRecords(*cache);
  // Only the cache cursor applies anything.
  table->BulkData().ApplyCachedUpdatesToCursor(table.get(), false);
  // The table cursor is not in cached-updates mode, so the call returned before it saved a stream.
  EXPECT_EQ(DumpRecords(*table), before);
  cache->BulkData().ApplyCachedUpdatesToCursor(table.get(), false);
  EXPECT_EQ(DumpRecords(*table), cached);
  // From 1, 2, 3, 4 the deletion took 3 and the append added 7.
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 4, 7}));
}

// Row 1 fails and row 2 would succeed, so row 2 shows whether the apply went on. Answer 0 ends it
// with the error, 1 ends it without one, and 3 skips row 1 and still applies row 2.
TEST_F(CachedUpdatesTest, AFailingRecordFollowsTheCallbacksAnswer) {
  for (uint8_t response : {uint8_t(0), uint8_t(1), uint8_t(3)}) {
    SCOPED_TRACE(int(response));
    // Made anew in each round, because the round before left row 1, and perhaps row 2, changed.
    db_->CreateTable("mixed", MixedTable());
    {
      auto writer = Open("mixed");
      for (const auto& row : SampleRows()) AppendMixed(*writer, row);
    }
    auto table = Open("mixed");
    TKOLVEXCursor* cache = table->BulkData().GetCachedUpdatesCursor();
    Rename(*cache, 1, "one");
    Rename(*cache, 2, "two");
    // Another user changes row 1 meanwhile: the cached change was made to an older state.
    {
      auto other = Open("mixed");
      // Has to follow the filling of the cache: the cache then still holds row 1 as it was before
      // this change, and the apply finds a different record in the table.
      Rename(*other, 1, "changed by another");
    }
    Answers answers;
    answers.Response = response;
    // Set on the destination cursor, not on the cache: the changes are loaded through the
    // destination's bulk data, and its callback is the one asked.
    table->BulkData().SetCacheErrorCallback(&answers, Answer);
    const uint16_t code =
        EngineCode([&] { cache->BulkData().ApplyCachedUpdatesToCursor(table.get(), false); });
    // The code is the one for a changed or deleted record, although row 1 still exists. EngineCode
    // gives 0 when nothing was raised.
    EXPECT_EQ(code, response == 0 ? KOLVEX_KEYORRECDELETED : 0);
    ASSERT_EQ(answers.Calls.size(), 1u);
    // Record number 1, operation type 1 for a changed record, and not a retry.
    EXPECT_EQ(answers.Calls[0], std::make_tuple(1, uint8_t(1), false));
    std::vector<uint8_t> r;
    ASSERT_TRUE(MoveToId(*table, 2, r));
    char name[41] = {};
    bool blank = true;
    table->GetField(2, r.data(), name, blank);
    EXPECT_EQ(std::string(name), response == 3 ? "two" : "宗教法人 東京寺") << "only a skip goes on";
    ASSERT_TRUE(MoveToId(*table, 1, r));
    table->GetField(2, r.data(), name, blank);
    // Holds for all three answers: none of them lets the cached "one" overwrite the other user's
    // name.
    EXPECT_STREQ(name, "changed by another");
  }
}

// With no callback set, CacheError itself throws nothing. It resets the response to 0, the answer
// that ends an apply with the record's error; the starting 9 proves that it was written.
TEST_F(CachedUpdatesTest, CacheErrorWithoutACallbackRaises) {
  auto table = Open("mixed");
  std::vector<uint8_t> record(table->RecordSize(), 0), old(table->RecordSize(), 0);
  uint8_t response = 9;
  table->BulkData().CacheError(1, record.data(), old.data(), std::runtime_error("x"), 1, false,
                               response);
  EXPECT_EQ(response, 0);
}

TEST_F(CachedUpdatesTest, TheCacheOfAnEncryptedTableIsNotEnciphered) {
  TKOLVEXTableDefinition secret = MixedTable();
  secret.Encrypted = true;
  secret.Password = "temple";
  db_->CreateTable("secret", secret);
  {
    auto writer = Open("secret");
    // Without this check the test would prove nothing if the source table were plain to begin
    // with.
    ASSERT_TRUE(writer->Encrypted());
    AppendMixed(*writer, Row(1, "hidden"));
  }
  auto table = Open("secret");
  TKOLVEXCursor* cache = table->BulkData().GetCachedUpdatesCursor();
  EXPECT_FALSE(cache->Encrypted());
  EXPECT_EQ(DumpRecords(*cache), DumpRecords(*table));
}

// Changes only the visible ID through the cache and then looks at the hidden value, which must
// make the trip both ways.
TEST_F(CachedUpdatesTest, ATableWithAHiddenFieldIsCachedWhole) {
  TKOLVEXTableDefinition hidden = testing_cursor::TableOf(
      {testing_cursor::Field("ID", dtInteger), testing_cursor::Field("Secret", dtInteger)});
  hidden.Fields[1].Hidden = true;
  db_->CreateTable("hidden", hidden);
  auto table = Open("hidden");
  std::vector<uint8_t> r(table->RecordSize(), 0);
  for (int32_t id : {1, 2}) {
    // Row 1 gets 100 and row 2 gets 200, so the value tells which row it came from.
    const int32_t secret = id * 100;
    table->InitRecord(r.data());
    table->PutField(1, r.data(), &id);
    table->PutField(2, r.data(), &secret);
    table->AppendRecord(r.data());
  }
  TKOLVEXCursor* cache = table->BulkData().GetCachedUpdatesCursor();
  ASSERT_TRUE(MoveToId(*cache, 2, r));
  cache->GetCurrentRecord(r.data(), true);
  const int32_t id = 3;
  cache->PutField(1, r.data(), &id);
  cache->ModifyRecord(r.data());
  cache->BulkData().ApplyCachedUpdatesToCursor(table.get(), false);
  ASSERT_TRUE(MoveToId(*table, 3, r));
  int32_t secret = 0;
  bool blank = true;
  table->GetField(2, r.data(), &secret, blank);
  // Row 2 became row 3 but keeps its 200; a value lost on the way would show up here.
  EXPECT_EQ(secret, 200);
}

TEST_F(CachedUpdatesTest, ClosingTheCursorFreesItsCache) {
  auto table = Open("mixed");
  TKOLVEXCursor* cache = table->BulkData().GetCachedUpdatesCursor();
  // Copied now, because closing the table cursor destroys the cache cursor that would be asked for
  // it.
  const std::string cacheTable = cache->TableName();
  TKOLVEXDatabaseManager* memory = TKOLVEXCursorTestAccess::CacheDatabaseManager(*table);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->TableExists(cacheTable, false, true));
  const std::string dataFile = memory->FDirectory + cacheTable + ".dat";
  // Proves that the name is right and the file is there, so that its absence after the close means
  // something.
  EXPECT_TRUE(GetFileRegistry()->FileExists(dataFile, true, false));
  table->CloseCursor(true);
  EXPECT_FALSE(GetFileRegistry()->FileExists(dataFile, true, false)) << "the cache table is gone";
  // FreeCachedUpdates clears cursor, database and session alike; a pointer left set would be
  // reused by the next request instead of being opened anew.
  EXPECT_EQ(TKOLVEXCursorTestAccess::CacheCursor(*table), nullptr);
  EXPECT_EQ(TKOLVEXCursorTestAccess::CacheDatabaseManager(*table), nullptr);
  EXPECT_EQ(TKOLVEXCursorTestAccess::CacheSessionManager(*table), nullptr);
  // The table reopens and caches again from scratch.
  table->OpenCursor();
  EXPECT_EQ(DumpRecords(*table->BulkData().GetCachedUpdatesCursor()), DumpRecords(*table));
}

}  // namespace
}  // namespace kolvex
