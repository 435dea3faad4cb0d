// BLOBs through a cursor on real table files: the open-BLOB table and its handles, reading,
// writing and resizing an open value, compressed memos written, shrunk and read back with
// their freed blocks reused, and a reader whose record is older than the value's chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_testing.h"

namespace kolvex {
namespace {

using testing_cursor::EngineCode;
using testing_cursor::Field;

// "docs": ID integer (unique primary), Note memo compressed at level 6, Pic binary BLOB.
TKOLVEXTableDefinition DocsTable() {
  TKOLVEXTableDefinition d = testing_cursor::TableOf(
      {Field("ID", dtInteger), Field("Note", dtBlob, 0, sdtMemo), Field("Pic", dtBlob)});
  d.Fields[1].Compression = 6;
  d.Indexes[0] = {};
  d.Indexes[0].KeyUnique = true;
  d.Indexes[0].KeyFieldCount = 1;
  d.Indexes[0].KeyFields[0] = 1;
  d.Indexes[0].KeySize = StoredKeySize(uint32_t(CalcKeyFieldsSize(d.Indexes[0].KeyFields, d.Fields)), true);
  d.BlobBlockSize = 128;
  return d;
}

// Bytes that do not compress.
std::string Noise(size_t Size, uint32_t Seed) {
  std::string s(Size, '\0');
  for (char& c : s) {
    Seed = Seed * 1103515245u + 12345u;
    c = char(Seed >> 16);
  }
  return s;
}

class CursorBlobTest : public testing_cursor::CursorTestBase {
 protected:
  void SetUp() override {
    CursorTestBase::SetUp();
    db_->CreateTable("docs", DocsTable());
    cursor_ = Open("docs");
  }
  void TearDown() override {
    cursor_.reset();
    CursorTestBase::TearDown();
  }
  // Appends a record with this ID and memo (and no picture).
  void Add(int32_t Id, const std::string& Note) {
    std::vector<uint8_t> r(cursor_->RecordSize(), 0);
    cursor_->InitRecord(r.data());
    cursor_->PutField(1, r.data(), &Id);
    if (!Note.empty()) Write(r.data(), 2, Note);
    cursor_->AppendRecord(r.data());
  }
  void Write(uint8_t* Record, uint16_t FieldNum, const std::string& Value) {
    int32_t size = 0;
    cursor_->Blobs().OpenBlob(FieldNum, Record, bomReadWrite, false, false, size);
    cursor_->Blobs().TruncateBlob(FieldNum, Record, 0, false);
    cursor_->Blobs().PutBlob(FieldNum, Record, 0, Value.data(), int32_t(Value.size()), false);
  }
  std::string ReadValue(TKOLVEXCursor& C, uint8_t* Record, uint16_t FieldNum) {
    int32_t size = 0;
    C.Blobs().OpenBlob(FieldNum, Record, bomRead, false, false, size);
    std::string value(size_t(size), '\0');
    int32_t got = 0;
    C.Blobs().GetBlob(FieldNum, Record, 0, value.data(), size, got, false);
    C.Blobs().FreeBlob(FieldNum, Record, false, false);
    value.resize(size_t(got));
    return value;
  }
  // A copy of the record with this ID, as a reader holds it.
  std::vector<uint8_t> RecordOf(TKOLVEXCursor& C, int32_t Id) {
    std::vector<uint8_t> r(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(r.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      C.GetField(1, r.data(), &id, blank);
      if (id == Id) return r;
    }
    ADD_FAILURE() << "no record " << Id;
    return r;
  }
  int32_t FieldValue(const uint8_t* Record, uint16_t FieldNum, bool& Blank) {
    int32_t v = 0;
    cursor_->GetField(FieldNum, Record, &v, Blank);
    return v;
  }

  std::unique_ptr<TKOLVEXCursor> cursor_;
};

TEST_F(CursorBlobTest, OpeningTwiceSharesTheValueAndNeedsTwoFrees) {
  Add(1, "hello");
  std::vector<uint8_t> r = RecordOf(*cursor_, 1);
  bool blank = false;
  const int32_t block = FieldValue(r.data(), 2, blank);
  ASSERT_GT(block, 0);
  int32_t size1 = 0, size2 = 0;
  cursor_->Blobs().OpenBlob(2, r.data(), bomRead, false, false, size1);
  const int32_t handle = FieldValue(r.data(), 2, blank);
  cursor_->Blobs().OpenBlob(2, r.data(), bomRead, false, false, size2);
  EXPECT_LT(handle, 0);
  EXPECT_EQ(FieldValue(r.data(), 2, blank), handle);
  EXPECT_EQ(size1, 5);
  EXPECT_EQ(size2, 5);
  cursor_->Blobs().FreeBlob(2, r.data(), false, false);
  EXPECT_EQ(FieldValue(r.data(), 2, blank), handle);
  cursor_->Blobs().FreeBlob(2, r.data(), false, false);
  EXPECT_EQ(FieldValue(r.data(), 2, blank), block);
  EXPECT_FALSE(blank);
  // A block number is no handle.
  EXPECT_EQ(EngineCode([&] { cursor_->Blobs().FreeBlob(2, r.data(), false, false); }),
            KOLVEX_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobTest, AnOpenValueIsReadWrittenAndResized) {
  std::vector<uint8_t> r(cursor_->RecordSize(), 0);
  cursor_->InitRecord(r.data());
  int32_t size = 0;
  cursor_->Blobs().OpenBlob(3, r.data(), bomReadWrite, false, false, size);
  EXPECT_EQ(size, 0);
  cursor_->Blobs().PutBlob(3, r.data(), 10, "abcde", 5, false);
  cursor_->Blobs().GetBlobSize(3, r.data(), size, false);
  EXPECT_EQ(size, 15);
  char bytes[20] = {};
  int32_t got = 0;
  cursor_->Blobs().GetBlob(3, r.data(), 0, bytes, 20, got, false);
  EXPECT_EQ(got, 15);
  EXPECT_EQ(std::string(bytes, 10), std::string(10, '\0'));
  EXPECT_EQ(std::string(bytes + 10, 5), "abcde");
  cursor_->Blobs().GetBlob(3, r.data(), 15, bytes, 4, got, false);
  EXPECT_EQ(got, 0);  // past the end: nothing, and no error

  bool blank = false;
  cursor_->Blobs().TruncateBlob(3, r.data(), 0, false);
  FieldValue(r.data(), 3, blank);
  EXPECT_TRUE(blank);
  cursor_->Blobs().PutBlob(3, r.data(), 0, "x", 1, false);
  FieldValue(r.data(), 3, blank);
  EXPECT_FALSE(blank);
  cursor_->Blobs().FreeBlob(3, r.data(), false, false);

  // A value opened for reading takes no writes.
  Add(1, "kept");
  std::vector<uint8_t> stored = RecordOf(*cursor_, 1);
  cursor_->Blobs().OpenBlob(2, stored.data(), bomRead, false, false, size);
  cursor_->Blobs().PutBlob(2, stored.data(), 0, "changed", 7, false);
  cursor_->Blobs().TruncateBlob(2, stored.data(), 1, false);
  cursor_->Blobs().GetBlobSize(2, stored.data(), size, false);
  EXPECT_EQ(size, 4);
  cursor_->Blobs().FreeBlob(2, stored.data(), false, false);
}

TEST_F(CursorBlobTest, A257thOpenBlobIsRefused) {
  std::vector<std::vector<uint8_t>> records(257, std::vector<uint8_t>(cursor_->RecordSize(), 0));
  int32_t size = 0;
  for (size_t i = 0; i < 256; ++i)
    cursor_->Blobs().OpenBlob(3, records[i].data(), bomReadWrite, false, false, size);
  try {
    cursor_->Blobs().OpenBlob(3, records[256].data(), bomReadWrite, false, false, size);
    FAIL() << "257 BLOBs open";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Handle objects container capacity (256) exceeded"),
              std::string::npos)
        << e.what();
  }
  bool blank = false;
  EXPECT_EQ(FieldValue(records[256].data(), 3, blank), 0);  // nothing was put in the field
  cursor_->Blobs().FreeAllBlobs(true, false);
}

TEST_F(CursorBlobTest, ACompressedMemoShrinksAndItsFreedBlocksAreReused) {
  const std::string big = Noise(6000, 1), small = "now a short note", second = Noise(4000, 2);
  Add(1, big);
  const int32_t blocksAfterBig = cursor_->PhysicalBlocksUsed();
  EXPECT_GT(blocksAfterBig, 40);  // compression does not shrink noise

  std::vector<uint8_t> r = RecordOf(*cursor_, 1);
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  Write(r.data(), 2, small);
  cursor_->ModifyRecord(r.data());
  EXPECT_EQ(cursor_->PhysicalBlocksUsed(), blocksAfterBig);

  // The blocks the shrunk chain gave back hold the next value.
  Add(2, second);
  EXPECT_EQ(cursor_->PhysicalBlocksUsed(), blocksAfterBig);

  // Read back through a new database and cursor: the stored forms decompress.
  cursor_.reset();
  db_ = std::make_unique<testing_cursor::TestCursorDatabase>(dir_.str());
  auto reader = Open("docs");
  std::vector<uint8_t> one = RecordOf(*reader, 1), two = RecordOf(*reader, 2);
  EXPECT_EQ(ReadValue(*reader, one.data(), 2), small);
  EXPECT_EQ(ReadValue(*reader, two.data(), 2), second);
}

TEST_F(CursorBlobTest, DeletedRecordsGiveTheirBlocksBack) {
  Add(1, Noise(3000, 3));
  const int32_t blocks = cursor_->PhysicalBlocksUsed();
  std::vector<uint8_t> r = RecordOf(*cursor_, 1);
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);
  cursor_->DeleteRecord(r.data());
  Add(2, Noise(3000, 4));
  EXPECT_EQ(cursor_->PhysicalBlocksUsed(), blocks);
  std::vector<uint8_t> two = RecordOf(*cursor_, 2);
  EXPECT_EQ(ReadValue(*cursor_, two.data(), 2), Noise(3000, 4));
}

TEST_F(CursorBlobTest, AnOutOfDateRecordReadsTheNewValueOrLearnsOfTheDelete) {
  Add(1, "first version");
  Add(2, "doomed");
  auto reader = Open("docs");
  std::vector<uint8_t> stale1 = RecordOf(*reader, 1), stale2 = RecordOf(*reader, 2);

  std::vector<uint8_t> r = RecordOf(*cursor_, 1);
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
  Write(r.data(), 2, "second version");
  cursor_->ModifyRecord(r.data());
  EXPECT_EQ(ReadValue(*reader, stale1.data(), 2), "second version");

  r = RecordOf(*cursor_, 2);
  ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);
  cursor_->DeleteRecord(r.data());
  int32_t size = 0;
  EXPECT_EQ(
      EngineCode([&] { reader->Blobs().OpenBlob(2, stale2.data(), bomRead, false, false, size); }),
      KOLVEX_KEYORRECDELETED);
}

TEST_F(CursorBlobTest, AValueOpenedFromOneRecordIsNeverWrittenIntoIt) {
  Add(1, "the original");
  // A copy of record 1's buffer, its memo opened (from record 1's chain) and changed, is
  // appended as a new record: record 1 keeps its value, the copy gets its own chain.
  std::vector<uint8_t> copy = RecordOf(*cursor_, 1);
  const int32_t id = 2;
  cursor_->PutField(1, copy.data(), &id);
  Write(copy.data(), 2, "the copy");
  cursor_->AppendRecord(copy.data());
  // A value left open for record 2 goes nowhere when record 3 is appended.
  Add(3, "third");
  std::vector<uint8_t> one = RecordOf(*cursor_, 1), two = RecordOf(*cursor_, 2),
                       three = RecordOf(*cursor_, 3);
  EXPECT_EQ(ReadValue(*cursor_, one.data(), 2), "the original");
  EXPECT_EQ(ReadValue(*cursor_, two.data(), 2), "the copy");
  EXPECT_EQ(ReadValue(*cursor_, three.data(), 2), "third");
}

TEST_F(CursorBlobTest, ACloneCopiesTheValuesIntoNewBlobs) {
  Add(1, "cloned text");
  RecordOf(*cursor_, 1);
  std::vector<uint8_t> clone(cursor_->RecordSize(), 0);
  ASSERT_EQ(cursor_->CloneCurrentRecord(clone.data()), 0);
  const int32_t id = 2;
  cursor_->PutField(1, clone.data(), &id);
  cursor_->AppendRecord(clone.data());
  std::vector<uint8_t> one = RecordOf(*cursor_, 1), two = RecordOf(*cursor_, 2);
  bool blank = false;
  EXPECT_NE(FieldValue(one.data(), 2, blank), FieldValue(two.data(), 2, blank));  // own chains
  EXPECT_EQ(ReadValue(*cursor_, two.data(), 2), "cloned text");
  EXPECT_EQ(ReadValue(*cursor_, one.data(), 2), "cloned text");
}

}  // namespace
}  // namespace kolvex
