// Bookmarks in physical and index order, positioning on them exactly and near, and one
// cursor positioned on another cursor's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;

class CursorBookmarkTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    AddPeople({{10, "Cid"}, {20, "Ann"}, {30, "Bob"}});
  }
  static int32_t IdOf(TKOLVEXCursor& Cursor) {
    int32_t id = 0;
    bool blank = true;
    Cursor.GetField(1, Cursor.CurrentRecordBuffer(), &id, blank);
    return blank ? -1 : id;
  }
  // The key of the active index for a person with this name and record ID.
  static std::vector<uint8_t> KeyOf(TKOLVEXCursor& Cursor, const char* Name, int32_t RecordID) {
    std::vector<uint8_t> record(Cursor.RecordSize(), 0), key(KeyBufferSize, 0);
    Cursor.PutField(2, record.data(), Name);
    TKOLVEXCursor::PutRecordID(record.data(), RecordID);
    Cursor.GetKeyValues(record.data(), key.data());
    return key;
  }
};

TEST_F(CursorBookmarkTest, PhysicalBookmarksAreRecordNumbers) {
  TKOLVEXCursor cursor(db_.get(), false);
  cursor.SetTableName("people");
  cursor.SetSourceTable(true);
  cursor.OpenCursor();
  ASSERT_EQ(cursor.BookmarkSize(), 4);
  uint8_t mark[4];
  cursor.GetBookmark(mark);
  EXPECT_EQ(GetLEInt32(mark), 1);

  auto at = [&](int32_t Number, bool NearSet) {
    uint8_t bookmark[4];
    PutLE32(bookmark, uint32_t(Number));
    return cursor.SetToBookmark(bookmark, NearSet, false);
  };
  EXPECT_TRUE(at(2, false));
  EXPECT_EQ(IdOf(cursor), 20);
  at(0, false);  // number 0 leaves the cursor where it was
  EXPECT_EQ(IdOf(cursor), 20);
  EXPECT_FALSE(at(99, false));  // beyond the last slot: on the last one
  EXPECT_EQ(IdOf(cursor), 30);
  EXPECT_TRUE(at(99, true));
  at(-5, false);  // before the first slot: on the first one
  EXPECT_EQ(IdOf(cursor), 10);

  uint8_t one[4], two[4];
  PutLE32(one, 1);
  PutLE32(two, 2);
  EXPECT_LT(cursor.CompareBookmarks(one, two), 0);
  EXPECT_EQ(cursor.CompareBookmarks(two, two), 0);
  cursor.ClearBookmark(two);
  EXPECT_EQ(GetLEInt32(two), 0);
}

TEST_F(CursorBookmarkTest, IndexBookmarksAreKeysThatNameOneRecord) {
  auto cursor = Open();
  cursor->SwitchIndexPos(1);  // by name, not unique: the key ends with the record ID
  cursor->RefreshRangeAndFilters();
  ASSERT_EQ(cursor->BookmarkSize(), 21 + 1 + 4);
  const std::vector<uint8_t> bob = KeyOf(*cursor, "Bob", 3);
  EXPECT_TRUE(cursor->SetToBookmark(bob.data(), false, false));
  EXPECT_EQ(IdOf(*cursor), 30);
  std::vector<uint8_t> mark(cursor->BookmarkSize());
  cursor->GetBookmark(mark.data());
  EXPECT_EQ(cursor->CompareBookmarks(mark.data(), bob.data()), 0);
  EXPECT_LT(cursor->CompareBookmarks(KeyOf(*cursor, "Ann", 2).data(), mark.data()), 0);

  // A bookmark whose record is gone: not found, or the nearest record when asked.
  const std::vector<uint8_t> gone = KeyOf(*cursor, "Bo", 9);
  EXPECT_FALSE(cursor->SetToBookmark(gone.data(), false, false));
  EXPECT_TRUE(cursor->SetToBookmark(gone.data(), true, false));
  EXPECT_EQ(IdOf(*cursor), 30);
}

TEST_F(CursorBookmarkTest, ACursorCanStandOnAnotherCursorsRecord) {
  auto byName = Open();
  byName->SwitchIndexPos(1);
  byName->RefreshRangeAndFilters();
  ASSERT_TRUE(byName->SetToBookmark(KeyOf(*byName, "Ann", 2).data(), false, false));
  auto byID = Open();
  byID->SetToCursor(*byName);
  EXPECT_EQ(IdOf(*byID), 20);
  std::vector<uint8_t> mark(byID->BookmarkSize());
  byID->GetBookmark(mark.data());
  EXPECT_EQ(byID->CompareBookmarks(mark.data(), KeyOf(*byID, "", 2).data()), 0);

  // A record the other cursor has no key for.
  TKOLVEXCursor::PutRecordID(byName->CurrentRecordBuffer(), 77);
  EXPECT_EQ(EngineCode([&] { byID->SetToCursor(*byName); }), KOLVEX_RECNOTFOUND);
}

}  // namespace
}  // namespace kolvex
