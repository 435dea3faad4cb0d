// The client's reading of a server's table description and position block: a sound
// description fills the table manager of a remote table; one whose parts do not fit
// together, or that ends early, is refused with 15002 and leaves the table as it was.
#include "engine/core/remote/remote_table_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/record_layout.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

// The database of a remote session: no folder, no lock file.
class RemoteDatabase : public TKOLVEXTableManagerOwner {
 public:
  std::string GetDirectory() const override { return ""; }
  bool InMemory() const override { return false; }
  std::string ProperDatabaseName() const override { return "Books"; }
  TKOLVEXDatabaseLockManager* LockManager() override { return nullptr; }
  bool KeepTablesOpen() const override { return false; }
  bool RestrictedTransaction() const override { return false; }
  // Of the yes-or-no answers here only this one and Connected are true.
  bool IsRemote() const override { return true; }
  bool Connected() const override { return true; }
  uint8_t LockRetries() const override { return 0; }
  uint16_t LockWait() const override { return 0; }
  bool StrictChangeDetection() const override { return false; }
  bool ForceBufferFlush() const override { return false; }
  // Passwords given to this owner are dropped, so both lookups below find nothing.
  void AddPassword(const std::string&) override {}
  void DeletePassword(const std::string&) override {}
  TKOLVEXPassword* GetDataPassword(const std::string&) override { return nullptr; }
  TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest&) override { return nullptr; }
  bool AskForPassword() override { return false; }
};


// Appends one item in the form TKOLVEXLocalReply::NextItem expects: a four-byte little-endian
// length, then the bytes with no padding. A bool takes 5 bytes, an int32 8 and a double 12; an
// item of size 0 is just its length.
void AddItem(std::vector<uint8_t>& Items, const void* Bytes, size_t Size) {
  uint8_t length[4];
  PutLE32(length, uint32_t(Size));
  Items.insert(Items.end(), length, length + 4);
  const auto* b = static_cast<const uint8_t*>(Bytes);
  Items.insert(Items.end(), b, b + Size);
}

// The items a server sends for the names table (ID, Name; index ByName), with Change
// applied to the parts first.
struct Description {
  // The parts stay open to change until Items() turns them into bytes. Values derived in the
  // constructor, such as the record length, do not follow a later change to the fields, which is
  // how a test makes the parts disagree.
  TKOLVEXTableDefinition table = testing_database::NamesTable(false);
  TKOLVEXDataHeader header;
  TKOLVEXIndexHeader indexHeader;
  bool cutShort = false;

  Description() {
    header.VersionNum = 6;
    // One past the slots in use: 8 here means 7 used slots. The reader refuses anything below 1.
    header.NextEndingRecord = 8;
    header.RecordCount = 7;
    // The reader takes as many field definitions as this says, so it has to match the number
    // Items() writes.
    header.FieldCount = uint16_t(table.Fields.size());
    header.RecordLength = uint16_t(RecordLengthOf(table.Fields));
    header.IndexPageSize = 4096;
    header.BlobBlockSize = 512;
    header.LocaleID = 0;
    // With a count of 1 the reader takes positions 0 and 1, then the text index, which matches the
    // three definitions Items() sends.
    indexHeader.IndexCount = 1;
    indexHeader.RootPages[1] = 5;
    table.Indexes[0] = AutoPrimaryIndexDefinition();
  }
  // Items carry a length but no tag, so they must be written in exactly the order
  // UnpackStaticTableInfo reads them.
  std::vector<uint8_t> Items() const {
    std::vector<uint8_t> items;
    const bool no = false;
    AddItem(items, &no, 1);
    AddItem(items, &no, 1);
    // One buffer serves every part and is zeroed before each reuse, so no bytes of an earlier part
    // travel in a later one.
    std::vector<uint8_t> bytes(768, 0);
    WriteDataHeader(header, bytes.data());
    AddItem(items, bytes.data(), DataHeaderSize);
    // Needed because Unpack names server version 44500, above the 41600 from which the password is
    // read. Without this item the reader would take the first field definition as the password.
    AddItem(items, "", 0);  // the table password
    for (const TKOLVEXFieldDefinition& f : table.Fields) {
      std::fill(bytes.begin(), bytes.end(), uint8_t(0));
      WriteFieldDefinition(f, bytes.data(), true);
      AddItem(items, bytes.data(), FieldDefinitionSize);
    }
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    WriteIndexHeader(indexHeader, bytes.data());
    AddItem(items, bytes.data(), IndexHeaderSize);
    for (int pos : {0, 1, 31}) {
      std::fill(bytes.begin(), bytes.end(), uint8_t(0));
      WriteIndexDefinition(table.Indexes[size_t(pos)], bytes.data());
      AddItem(items, bytes.data(), IndexDefinitionSize);
    }
    std::fill(bytes.begin(), bytes.end(), uint8_t(0));
    // Leaving out the last item lets every earlier check pass; the reader then fails because no
    // four length bytes remain.
    if (!cutShort) AddItem(items, bytes.data(), BlobHeaderSize);
    return items;
  }
};

class RemoteTableInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetEngineManager()->Initialized()) {
      GetEngineManager()->Initialize("kolvex.lck");
      // Remembered so that TearDown resets the engine manager only when this fixture initialized
      // it.
      started = true;
    }
  }
  void TearDown() override {
    if (started) GetEngineManager()->Reset();
  }
  uint16_t Unpack(TKOLVEXTableManager& Table, const Description& D) {
    TKOLVEXLocalReply reply;
    reply.Assign(D.Items());
    return EngineCode([&] { Table.UnpackStaticTableInfo(reply, 44500); });
  }
  bool started = false;
  // Tables made in a test body keep a pointer to this owner; as a fixture member it outlives them.
  RemoteDatabase database;
};

TEST_F(RemoteTableInfoTest, ASoundDescriptionFillsTheRemoteTable) {
  TKOLVEXTableManager table(&database, "names");
  Description d;
  ASSERT_EQ(Unpack(table, d), 0);
  EXPECT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(table.RecordSize(), int32_t(RecordLengthOf(d.table.Fields)));
  EXPECT_EQ(table.RecordCount(), 7);
  EXPECT_EQ(table.GetFieldDefinitionByPos(2)->FieldName, "Name");
  EXPECT_EQ(table.IndexCount(), 1);
  EXPECT_EQ(table.GetIndexDefinition(1).IndexName, "ByName");
  // Setting an index definition clears its root page, so 5 is seen here only because the index
  // header is assigned again after the definitions.
  EXPECT_EQ(table.GetRootPageNumber(1), 5);
  EXPECT_EQ(table.IndexFile().FPageSize, 4096);

  // The variable part of a position block updates the counts.
  TKOLVEXCursorInfo info;
  // Stored as a next ending record of 13. All four values differ from the header's, so the early
  // return for an unchanged header is not taken.
  info.PhysicalRecordsUsed = 12;
  info.TotalRecordCount = 11;
  info.LastAutoIncID = 4;
  info.LastUpdated = 46000.5;
  table.AssignVariableTableInfo(info);
  EXPECT_EQ(table.RecordCount(), 11);
  EXPECT_EQ(table.PhysicalRecordsUsed(), 12);
  EXPECT_EQ(table.GetLastAutoIncID(), 4);
  EXPECT_DOUBLE_EQ(table.LastUpdated(), 46000.5);
}

TEST_F(RemoteTableInfoTest, ADescriptionThatDoesNotHoldTogetherIsRefused) {
  // Each change breaks one rule in an otherwise sound description. For example, key field 9 fails
  // because the table has 2 fields and 9 is neither of the two system field numbers.
  struct Case {
    const char* what;
    std::function<void(Description&)> change;
  } cases[] = {
      {"a field placed past its neighbour", [](Description& d) { d.table.Fields[1].Offset += 3; }},
      {"a record length the fields do not make", [](Description& d) { d.header.RecordLength += 8; }},
      {"a key field the table does not have", [](Description& d) { d.table.Indexes[1].KeyFields[0] = 9; }},
      {"more secondary indexes than there can be", [](Description& d) { d.indexHeader.IndexCount = 31; }},
      {"an index page size out of range", [](Description& d) { d.header.IndexPageSize = 100; }},
      {"a negative record count", [](Description& d) { d.header.RecordCount = -1; }},
      {"a reply that ends early", [](Description& d) { d.cutShort = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table and description for each case keep one case's change out of the next.
    TKOLVEXTableManager table(&database, "names");
    Description d;
    c.change(d);
    EXPECT_EQ(Unpack(table, d), KOLVEX_UNCOMPRESS);
    // The field definitions are handed over only after the last item is read, so even the reply
    // that ends early leaves the count at 0.
    EXPECT_EQ(table.FieldCount(), 0);  // nothing taken
  }
}

TEST_F(RemoteTableInfoTest, APositionBlockIsReadItemByItemWithinItsSizes) {
  TKOLVEXCursorInfo sent;
  sent.RecordNumber = 3;
  sent.PhysicalRecordNumber = 9;
  sent.RecordCount = 20;
  sent.PhysicalRecordsUsed = 21;
  sent.LastAutoIncID = 5;
  sent.LastUpdated = 45000.25;
  sent.TotalRecordCount = 22;
  // Only these 6 bytes of the bookmark travel. The reader takes the size from the item's length
  // and zeroes the rest of its buffer.
  sent.BookmarkSize = 6;
  std::memcpy(sent.Bookmark.data(), "abcdef", 6);
  sent.EOF_ = true;
  std::vector<uint8_t> items;
  // Has one overload for each form of call WalkCursorInfo makes. Packing and reading share that
  // walk, so their item order cannot differ.
  struct Packing {
    std::vector<uint8_t>& items;
    void operator()(int32_t& v) const {
      uint8_t b[4];
      PutLE32(b, uint32_t(v));
      AddItem(items, b, 4);
    }
    void operator()(double& v) const { AddItem(items, &v, 8); }
    void operator()(bool& v) const {
      const uint8_t b = v ? 1 : 0;
      AddItem(items, &b, 1);
    }
    void operator()(uint8_t* b, int32_t& n) const { AddItem(items, b, size_t(n)); }
  };
  WalkCursorInfo(sent, Packing{items});
  TKOLVEXLocalReply reply;
  reply.Assign(items);
  TKOLVEXCursorInfo got;
  ReadCursorInfo(reply, got);
  EXPECT_EQ(got.RecordNumber, 3);
  EXPECT_EQ(got.PhysicalRecordNumber, 9);
  EXPECT_EQ(got.TotalRecordCount, 22);
  EXPECT_DOUBLE_EQ(got.LastUpdated, 45000.25);
  EXPECT_EQ(got.BookmarkSize, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.Bookmark.data()), 6), "abcdef");
  EXPECT_TRUE(got.EOF_);
  // The whole block was consumed: six integers (48 bytes), a double (12), the bookmark (10) and
  // two flags (10), 80 bytes in all.
  EXPECT_EQ(reply.Remaining(), 0);

  // An integer item of another size, a length past the end, a block that stops short.
  std::vector<uint8_t> wide;
  const uint8_t eight[8] = {};
  // ReadInt32Item offers room for 4 bytes, so an item of 8 is refused before anything is copied.
  AddItem(wide, eight, 8);
  // The length reads as 65535 while only two bytes follow it.
  std::vector<uint8_t> past = {0xFF, 0xFF, 0x00, 0x00, 1, 2};
  // Five bytes are exactly the last flag, four of length and one of value, so nine items read well
  // and the tenth is not there.
  std::vector<uint8_t> shortBlock(items.begin(), items.end() - 5);
  for (const auto& bad : {wide, past, shortBlock}) {
    // Assign also moves the position back to the start, so one reply object can serve every case.
    reply.Assign(bad);
    EXPECT_EQ(EngineCode([&] { ReadCursorInfo(reply, got); }), KOLVEX_UNCOMPRESS);
  }
}

}  // namespace
}  // namespace kolvex
