// Full-text words through a cursor: TEXTSEARCH and TEXTOCCURS on one value, the word keys
// following appends, changes and deletes of string and memo fields, and TEXTSEARCH
// answered through the full-text index selecting what record-by-record evaluation selects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::Field;

// "articles": ID integer, Title string(60), Body memo; full-text index over Title and Body.
TKOLVEXTableDefinition ArticlesTable() {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {Field("ID", dtInteger), Field("Title", dtString, 60), Field("Body", dtBlob, 0, sdtMemo)});
  // The full-text index takes the last slot of Indexes, IndexPositionCount - 1, the same position
  // HasKey switches to when it looks for a word.
  TKOLVEXIndexDefinition& text = d.Indexes[IndexPositionCount - 1];
  text.IndexName = FullTextIndexName;
  text.KeyFieldCount = 2;
  // Field numbers count from 1 in the order given to TableOf, so 2 is Title and 3 is Body.
  text.KeyFields[0] = 2;
  text.KeyFields[1] = 3;
  text.KeySize = TextIndexKeySize;
  text.NoKeyStatistics = true;
  text.KeyCompressionType = icFull;
  return d;
}

class CursorTextTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("articles", ArticlesTable());
    cursor_ = Open("articles");
  }
  void TearDown() override {
    // The cursor is released before the base tears down. Left to its member destructor it would go
    // later, because gtest destroys the fixture after TearDown.
    cursor_.reset();
    CursorTestBase::TearDown();
  }
  // Appends one record from a local buffer. An empty Body skips SetBody, so the memo stays as
  // InitRecord left it.
  void Add(int32_t Id, const std::string& Title, const std::string& Body = "") {
    std::vector<uint8_t> r(cursor_->RecordSize(), 0);
    cursor_->InitRecord(r.data());
    cursor_->PutField(1, r.data(), &Id);
    cursor_->PutField(2, r.data(), Title.c_str());
    if (!Body.empty()) SetBody(r.data(), Body);
    cursor_->AppendRecord(r.data());
    // The buffer r goes away on return, so the BLOB work tied to it is ended here, after the
    // append.
    cursor_->Blobs().CancelAllBlobs(r.data());
    cursor_->Blobs().FreeAllBlobs(true, false);
  }
  // Replaces the memo in the buffer and leaves the BLOB open; the caller stores the record first
  // and frees the BLOBs afterwards.
  void SetBody(uint8_t* Record, const std::string& Body) {
    int32_t size = 0;
    cursor_->Blobs().OpenBlob(3, Record, bomReadWrite, false, false, size);
    // Writing starts at offset 0, so without this cut a shorter text could keep the end of a
    // longer one before it.
    cursor_->Blobs().TruncateBlob(3, Record, 0, false);
    cursor_->Blobs().PutBlob(3, Record, 0, Body.data(), int32_t(Body.size()), false);
  }
  // Scans in the active order and leaves the cursor on the record found, which the later
  // GetCurrentRecord calls rely on. With no match it adds a test failure but still returns the
  // buffer, so the test runs on.
  std::vector<uint8_t> RecordOf(int32_t Id) {
    std::vector<uint8_t> r(cursor_->RecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      cursor_->GetField(1, r.data(), &id, blank);
      if (id == Id) return r;
    }
    ADD_FAILURE() << "no record " << Id;
    return r;
  }
  // Whether the full-text index holds the word of this field for this record.
  bool HasKey(uint16_t FieldNum, const std::string& Word, const std::vector<uint8_t>& Record) {
    // The active position is put back before returning. SwitchIndexPos is used because SetIndexPos
    // would also clear the range and reposition the cursor.
    const uint8_t active = cursor_->IndexPos();
    cursor_->SwitchIndexPos(IndexPositionCount - 1);
    uint8_t key[KeyBufferSize] = {};
    // The key takes the record ID from the buffer, so a word can still be looked up after its
    // record is deleted.
    BuildTextKey(FieldNum, Word, TKOLVEXCursor::GetRecordID(Record.data()), cursor_->LocaleID(), key);
    const bool found = cursor_->KeyExists(key);
    cursor_->SwitchIndexPos(active);
    return found;
  }
  bool Search(const std::string& Words, const std::string& Value) {
    return cursor_->FullText().TextSearch(2, "Title", Words.c_str(), int32_t(Words.size()),
                                          Value.c_str(), int32_t(Value.size()));
  }
  int32_t Occurs(const std::string& Words, const std::string& Value) {
    return cursor_->FullText().TextOccurs(2, "Title", Words.c_str(), int32_t(Words.size()),
                                          Value.c_str(), int32_t(Value.size()));
  }

  std::unique_ptr<TKOLVEXCursor> cursor_;
};

TEST_F(CursorTextTest, TextSearchOnOneValue) {
  struct Case {
    const char* Words;
    const char* Value;
    bool Found;
  };
  // A search holds unless one of its remaining words is missing. That is why "the an of" is found
  // in any value: once the stop words are skipped, nothing is left that could fail. Case, word
  // order and punctuation make no difference.
  const Case cases[] = {
      {"the apple", "an apple pie", true},  // the stop word is skipped
      {"pear apple", "apple pie", false},   // every word must occur
      {"the an of", "anything at all", true},
      {"the", "", true},
      {"", "whatever", true},
      {"app*", "an apple pie", true},
      {"pie*", "apple", false},
      {"APPLE", "apple", true},
      {"apple pie", "pie, and then apple.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.Words, c.Value), c.Found) << c.Words << " in " << c.Value;
}

TEST_F(CursorTextTest, TextOccursCountsOccurrences) {
  struct Case {
    const char* Words;
    const char* Value;
    int32_t Count;
  };
  // The count adds up the matches of the search words: "apple pie" in "apple pie apple" gives two
  // for apple and one for pie, so 3.
  const Case cases[] = {
      {"app*", "apple application banana", 2},
      {"apple", "apple, pie, apple.", 2},
      {"the apple", "the apple", 1},  // stop words are not counted
      {"pear", "apple", 0},
      {"apple pie", "apple pie apple", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Occurs(c.Words, c.Value), c.Count) << c.Words << " in " << c.Value;
}

TEST_F(CursorTextTest, WordKeysFollowTheRecord) {
  Add(1, "red apple pie", "a green pear");
  std::vector<uint8_t> r = RecordOf(1);
  EXPECT_TRUE(HasKey(2, "apple", r));
  EXPECT_TRUE(HasKey(2, "RED", r));
  EXPECT_TRUE(HasKey(3, "green", r));
  EXPECT_TRUE(HasKey(3, "pear", r));
  EXPECT_FALSE(HasKey(3, "a", r));  // a stop word is never indexed
  EXPECT_FALSE(HasKey(2, "pear", r));  // words are kept per field
  EXPECT_TRUE(cursor_->FullText().VerifyTextWords(r.data()));

  // Two words become one of them and a new one; the memo changes too.
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  cursor_->PutField(2, r.data(), "red banana");
  SetBody(r.data(), "a yellow pear");
  cursor_->ModifyRecord(r.data());
  cursor_->Blobs().FreeAllBlobs(true, false);
  // Reads the stored record again, so that the checks below run on what was written and not on the
  // edited buffer.
  r = RecordOf(1);
  EXPECT_TRUE(HasKey(2, "red", r));
  EXPECT_TRUE(HasKey(2, "banana", r));
  // Words dropped from the title must lose their keys, while "red", present before and after, must
  // keep its own.
  EXPECT_FALSE(HasKey(2, "apple", r));
  EXPECT_FALSE(HasKey(2, "pie", r));
  EXPECT_TRUE(HasKey(3, "yellow", r));
  EXPECT_TRUE(HasKey(3, "pear", r));
  EXPECT_FALSE(HasKey(3, "green", r));
  EXPECT_TRUE(cursor_->FullText().VerifyTextWords(r.data()));

  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);
  cursor_->DeleteRecord(r.data());
  for (const char* word : {"red", "banana"}) EXPECT_FALSE(HasKey(2, word, r)) << word;
  for (const char* word : {"yellow", "pear"}) EXPECT_FALSE(HasKey(3, word, r)) << word;
}

TEST_F(CursorTextTest, TheIndexAndRecordByRecordEvaluationSelectTheSameRecords) {
  const std::vector<std::string> titles = {"apple pie",   "the apple tree", "pear and apple",
                                           "banana split", "an old pier",    "applesauce"};
  for (size_t i = 0; i < titles.size(); ++i) Add(int32_t(i + 1), titles[i]);
  // One record deleted: neither way may select it.
  std::vector<uint8_t> gone = RecordOf(4);
  cursor_->GetCurrentRecord(gone.data(), false);
  cursor_->DeleteRecord(gone.data());

  // By the titles above, "apple" selects records 1 to 3 but not "applesauce", "app*" adds that
  // one, "pie*" takes "apple pie" and "an old pier", and "apple pear" leaves "pear and apple"
  // alone.
  const char* searches[] = {"apple", "the of and", "", "app*", "pie*", "apple pear", "nothing"};
  for (const char* words : searches) {
    std::set<int32_t> byRecord;
    std::vector<uint8_t> r(cursor_->RecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(r.data()) == 0) {
      char title[64] = {};
      bool blank = false;
      cursor_->GetField(2, r.data(), title, blank);
      // The bitmap is indexed by record number, so record numbers are collected here and not the
      // ID field.
      if (Search(words, title)) byRecord.insert(TKOLVEXCursor::GetRecordNo(r.data()));
    }
    TKOLVEXSparseBitmap bitmap;
    cursor_->FullText().TextSearchToBitmap(2, "Title", words, int32_t(std::string(words).size()),
                                           bitmap);
    std::set<int32_t> byIndex;
    int32_t n = 0;
    while (bitmap.NextBitSet(n)) byIndex.insert(n);
    EXPECT_EQ(byIndex, byRecord) << "'" << words << "'";
  }
  // A search of stop words only selects every record, both ways.
  TKOLVEXSparseBitmap all;
  cursor_->FullText().TextSearchToBitmap(2, "Title", "the of", 6, all);
  // Six records were added and one deleted, so a set bit for the freed slot would make this 6.
  EXPECT_EQ(all.TotalBitsSet(), 5);
}

}  // namespace
}  // namespace kolvex
