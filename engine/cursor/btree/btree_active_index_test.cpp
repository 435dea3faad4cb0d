// The active index of the B-tree (its key description per position) and the rebuild of
// the primary index from a real data file.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/btree/btree_testing.h"

namespace kolvex {
namespace {

using testing_btree::IndexOn;
using testing_btree::LeafEntry;
using testing_btree::TreeChecker;
using testing_btree::TreeHarness;

std::vector<TKOLVEXFieldDefinition> LedgerFields() {
  std::vector<TKOLVEXFieldDefinition> f = {testing_btree::Field(1, "ID", dtInteger),
                                           testing_btree::Field(2, "Name", dtString, 20),
                                           testing_btree::Field(3, "Amount", dtFloat)};
  // SameKeyField compares Offset too, so the offsets are set before the list goes to the harness;
  // a later change to one would make a stored key description stale.
  AssignFieldOffsets(f);
  return f;
}

// The index lists field 2 before field 1, so it also shows that the key follows the definition's
// field order and not the table's.
TEST(IndexActiveTest, SwitchingLoadsTheKeyDescriptionOfThePosition) {
  auto fields = LedgerFields();
  TKOLVEXIndexDefinition byName = IndexOn("ByName", {2, 1}, fields, false, icTrailingByte);
  byName.KeyDescendingFields[0] = true;
  byName.KeyCaseInsensitive = true;
  TreeHarness h(4096, fields, byName);
  TKOLVEXBTree& t = h.tree;
  EXPECT_EQ(t.FIndexPos, 1);
  EXPECT_EQ(t.FIndexName, "ByName");
  // Name takes 22 bytes and ID takes 5. The last 4 hold the record ID, which tells apart equal
  // values in an index that is not unique.
  EXPECT_EQ(t.FKeySize, 22 + 5 + 4);
  EXPECT_EQ(t.BookmarkSize(), 31);
  EXPECT_EQ(t.FKeyFieldCount, 2);
  EXPECT_EQ(t.FKeyFields[0], 2);
  EXPECT_EQ(t.FKeyFields[1], 1);
  EXPECT_TRUE(t.FKeyDescendingFields[0]);
  EXPECT_FALSE(t.FKeyDescendingFields[1]);
  EXPECT_TRUE(t.FKeyCaseInsensitive);
  EXPECT_FALSE(t.FKeyUnique);
  EXPECT_EQ(t.FKeyCompressionType, icTrailingByte);
  ASSERT_EQ(t.FKeyFieldDefinitions.size(), 2u);
  EXPECT_EQ(t.FKeyFieldDefinitions[0]->FieldName, "Name");
  EXPECT_EQ(t.FKeyFieldDefinitions[1]->FieldName, "ID");
  // The descending first field orders "B" before "A"; the record ID decides last.
  std::vector<uint8_t> a(t.FKeySize, 0), b(t.FKeySize, 0);
  // Both keys share their first byte, so the letters in byte 1 decide. Name is descending, which
  // makes the key with 'A' the greater one.
  a[0] = b[0] = 1;
  a[1] = 'A';
  b[1] = 'B';
  EXPECT_GT(t.CompareKeys(a.data(), b.data(), t.FKeySize), 0);

  // Without an index LoadKeyDescription takes its early return and clears the copied key fields,
  // so nothing from ByName may remain. A bookmark is then 4 bytes instead of a whole key.
  t.SwitchIndexPos(PhysicalOrderPosition);
  EXPECT_TRUE(t.IsPhysicalOrder());
  EXPECT_EQ(t.BookmarkSize(), 4);
  EXPECT_EQ(t.FKeySize, 0);
  EXPECT_EQ(t.FKeyFieldCount, 0);
  EXPECT_TRUE(t.FIndexName.empty());
  EXPECT_TRUE(t.FKeyFieldDefinitions.empty());

  t.SwitchIndexPos(0);  // the automatic primary index on RecordID
  // This index is unique, so no record ID is appended to the 5 bytes of its one field.
  EXPECT_EQ(t.FKeySize, 5);
  EXPECT_TRUE(t.FKeyUnique);
  ASSERT_EQ(t.FKeyFieldDefinitions.size(), 1u);
  EXPECT_EQ(t.FKeyFieldDefinitions[0]->FieldNum, RecordIDFieldNum);
  EXPECT_TRUE(t.IsIndexUnique(0));
  EXPECT_FALSE(t.IsIndexUnique(1));
}

TEST(IndexActiveTest, IndexNamesAreLookedUpIgnoringCase) {
  auto fields = LedgerFields();
  // The harness puts ByName at position 2, behind a filler index at position 1, so a correct
  // lookup has to get past other definitions.
  TreeHarness h(4096, fields, IndexOn("ByName", {2}, fields, false), 2);
  EXPECT_EQ(h.tree.IndexPositionByName("byname"), 2);
  EXPECT_EQ(h.tree.IndexPositionByName("FILLER1"), 1);
  EXPECT_EQ(h.tree.IndexPositionByName(""), 0);  // the primary index has no name
  std::string name;
  try {
    // Names are compared whole apart from case, so the leading space is enough to miss. The error
    // must carry the name exactly as it was asked for.
    h.tree.IndexPositionByName(" ByName");
    ADD_FAILURE() << "no error";
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDINDEXNAME);
    name = e.ErrorIndexName;
  }
  EXPECT_EQ(name, " ByName");
  // A lookup, found or failed, leaves the active index where it was.
  EXPECT_EQ(h.tree.FIndexPos, 2);
}

TEST(IndexActiveTest, PhysicalOrderMovesOverTheFilterBitmap) {
  auto fields = LedgerFields();
  TreeHarness h(4096, fields, IndexOn("ByName", {2}, fields, false));
  TKOLVEXBTree& t = h.tree;
  t.SwitchIndexPos(PhysicalOrderPosition);
  h.owner.Filters = true;  // always so in physical order
  h.owner.Physical = 100;
  h.owner.Bitmap.FBitCount = 100;
  for (int32_t r : {5, 6, 40, 90}) h.owner.Bitmap.SetBit(r);
  t.RefreshRange();
  EXPECT_EQ(t.RecordCount(), 4);
  // Bit 7 is not set, so the position moves forward to the next set bit, 40.
  t.SetToPhysicalRecordNumber(7);
  EXPECT_EQ(t.PhysicalRecordNumber(), 40);
  EXPECT_EQ(t.RecordNumber(), 0);  // no ranks in physical order
  t.SetToPhysicalRecordNumber(500);  // clamped to 100, then the last record before it
  EXPECT_EQ(t.PhysicalRecordNumber(), 90);
  // Here the argument is an ordinal among the set bits 5, 6, 40 and 90, so 3 means record 40.
  t.PositionAtRecordNumber(3);
  EXPECT_EQ(t.PhysicalRecordNumber(), 40);
  EXPECT_FALSE(t.FEOF);
  // There is no ninth record among four: the cursor stays on the last one, 90, and reports the
  // end.
  t.PositionAtRecordNumber(9);
  EXPECT_TRUE(t.FEOF);
  EXPECT_EQ(t.PhysicalRecordNumber(), 90);
  h.owner.Bitmap.ClearBits();
  t.SetToPhysicalRecordNumber(3);
  EXPECT_TRUE(t.FBOF && t.FEOF);
}

TEST(IndexActiveTest, RecordRunsCountConsecutiveRecordNumbersWithinALeaf) {
  auto fields = LedgerFields();
  TreeHarness h(4096, fields, IndexOn("ByID", {1}, fields, true));
  TKOLVEXBTree& t = h.tree;
  // The keys ascend with i, so the leaf holds these record numbers in exactly this order, as
  // entries 1 to 8.
  const int32_t records[] = {10, 11, 12, 13, 20, 19, 18, 30};
  for (int32_t i = 0; i < 8; ++i) {
    std::vector<uint8_t> k(t.FKeySize, 0);
    k[0] = 1;
    IntegerToKey(i, k.data() + 1);
    t.AddKey(k.data(), records[i]);
  }
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(t.GetPage(h.file->GetRootPageNumber(t.FIndexPos), page));
  // Entries 1 to 4 hold 10, 11, 12 and 13; the jump to 20 ends the run. The next call stops at its
  // limit of 3, and the one after counts the same run backwards from entry 4.
  EXPECT_EQ(t.CountRecordRun(*page, 100, 1, true), 4);
  EXPECT_EQ(t.CountRecordRun(*page, 3, 1, true), 3);
  EXPECT_EQ(t.CountRecordRun(*page, 100, 4, false), 4);
  EXPECT_EQ(t.CountRecordRun(*page, 100, 5, true), 1);
  EXPECT_EQ(t.CountRecordRun(*page, 100, 7, false), 1);  // 18 then 19 going back: no run
  EXPECT_EQ(t.CountRecordRun(*page, 100, 8, true), 1);
  // Entry 9 lies past the last key, so there is not even a run of one.
  EXPECT_EQ(t.CountRecordRun(*page, 100, 9, true), 0);
  t.PutPage(page);
}

TEST(IndexActiveTest, TheFullTextPositionComparesWordsByTheLocale) {
  auto fields = LedgerFields();
  TKOLVEXIndexDefinition text;
  text.IndexName = FullTextIndexName;
  text.KeySize = TextIndexKeySize;
  text.KeyCompressionType = icFull;
  text.NoKeyStatistics = true;
  text.KeyFields[0] = 2;
  text.KeyFieldCount = 1;
  // The position matters as well as the definition: MakeKeyDescription chooses the text layout
  // when the active position is TextIndexPosition.
  TreeHarness h(4096, fields, text, TextIndexPosition);
  TKOLVEXBTree& t = h.tree;
  EXPECT_TRUE(t.KeyLayout().FullText);
  EXPECT_TRUE(t.FNoKeyStatistics);
  // Words added and removed through the tree, which keeps no counts on this index.
  std::vector<std::string> words = {"ZEBRA", "APPLE", "MANGO", "APPLE"};
  std::vector<std::vector<uint8_t>> keys;
  for (size_t i = 0; i < 600; ++i) {
    keys.emplace_back(TextIndexKeySize);
    // Words repeat: i = 1 and i = 51 both give APPLE1. The number i + 1 keeps their keys apart.
    BuildTextKey(2, words[i % 4] + std::to_string(i % 50), int32_t(i + 1), 0, keys.back().data());
    t.AddKey(keys.back().data(), int32_t(i + 1));
  }
  h.owner.Physical = 600;
  EXPECT_EQ(TreeChecker(t).Check(600), "");
  // Even values of i are exactly the ZEBRA and MANGO words, so whole stretches of the key order
  // empty out while the 300 APPLE keys stay.
  for (size_t i = 0; i < 600; i += 2) t.RemoveKey(keys[i].data());
  EXPECT_EQ(TreeChecker(t).Check(300), "");
  EXPECT_TRUE(t.KeyExists(keys[1].data()));
  EXPECT_FALSE(t.KeyExists(keys[0].data()));
}

// The table as the rebuild sees it: a real data file.
class DataFileSource : public TKOLVEXIndexRebuildSource {
 public:
  DataFileSource(TKOLVEXDataFile& Data, TKOLVEXIndexFile& Index) : FData(Data), FIndex(Index) {}
  int32_t PhysicalRecordsUsed() override { return FData.BlocksInUse(); }
  bool ReadRecordSlot(int32_t RecordNumber, std::vector<uint8_t>& Record) override {
    // The throw comes before GetBuffer, so a simulated failure leaves no buffer checked out.
    if (RecordNumber == FailAt) throw std::runtime_error("read failed");
    TKOLVEXBuffer* b = nullptr;
    EXPECT_TRUE(FData.GetBuffer(nullptr, 0, RecordNumber, false, 0, b));
    // The bytes and the status are taken while the buffer is still held, because the rebuild
    // builds its key from Record after PutBuffer has given the buffer back.
    Record.assign(b->Data(), b->Data() + b->Size());
    const bool live = static_cast<TKOLVEXRecord*>(b)->Status() != rsDeleted;
    FData.PutBuffer(b);
    return live;
  }
  void SetTotalRecordCount(int32_t Value) override { FData.SetRecordCount(Value); }
  void IncRecordCount() override { FData.IncRecordCount(); }
  // Lock and unlock move one counter in opposite directions, so zero afterwards means that they
  // were balanced.
  void WriteLockTable() override { ++Locks; }
  void WriteUnlockTable() override { --Locks; }
  void FlushBuffers() override {
    ++Flushes;
    FIndex.FlushBuffers();
    FIndex.WriteHeader(false);
    FData.FlushBuffers();
    FData.WriteHeader(false);
  }

  // Slots are numbered from 1, so -1 never matches and reading does not fail by default.
  int32_t FailAt = -1;
  int Locks = 0;
  int Flushes = 0;

 private:
  TKOLVEXDataFile& FData;
  TKOLVEXIndexFile& FIndex;
};

class RebuildTest : public ::testing::Test {
 protected:
  RebuildTest()
      : fields(LedgerFields()),
        h(1024, fields, IndexOn("", {1}, fields, true), 0) {
    if (!GetEngineManager()->Initialized()) GetEngineManager()->Initialize("kolvex.lck");
    data = std::make_unique<TKOLVEXDataFile>(h.table, &h.registry);
    data->FFileName = h.dir.file("t.dat");
    data->FExclusive = true;
    data->CreateFile();
    data->UpdateHeader(0, 1, 0, false, TMD5Digest(), "", 1024, 512, 0);
    data->SetFieldDefinitions(uint16_t(fields.size()), fields.data());
    data->WriteHeader(true);
    data->WriteFieldDefinitions();
    data->InitializeBuffers();
    // 300 records with ID = 1000 - n; every seventh slot deleted.
    for (int32_t n = 1; n <= 300; ++n) {
      TKOLVEXBuffer* b = nullptr;
      EXPECT_TRUE(data->GetBuffer(nullptr, 0, n, false, 0, b));
      auto* r = static_cast<TKOLVEXRecord*>(b);
      r->SetStatus(n % 7 == 0 ? rsDeleted : rsLive);
      r->SetOriginalNumber(n);
      r->SetID(data->GetNextRecordID());
      const int32_t id = 1000 - n;
      const TKOLVEXFieldDefinition& d = *data->GetFieldDefinitionByPos(1);
      std::memcpy(FieldValuePtr(r->Data(), d), &id, 4);
      SetFieldBlank(r->Data(), d, false);
      r->MarkDirty();
      data->PutBuffer(b);
    }
    data->SetRecordCount(12345);  // wrong on purpose: the rebuild counts again
    h.owner.Physical = 300;
  }
  ~RebuildTest() override { data->CloseFile(); }

  // The order of these members counts: h is built from fields, and data uses the table and
  // registry inside h, so data must be destroyed first.
  std::vector<TKOLVEXFieldDefinition> fields;
  TreeHarness h;
  std::unique_ptr<TKOLVEXDataFile> data;
};

TEST_F(RebuildTest, RebuildIndexesEveryLiveRecordAndCountsThem) {
  DataFileSource source(*data, *h.file);
  // Starting away from position 0 makes the rebuild really switch indexes, so the check below
  // proves that it switched back.
  h.tree.SwitchIndexPos(PhysicalOrderPosition);
  h.tree.RebuildPrimaryIndex(source);
  EXPECT_EQ(h.tree.FIndexPos, PhysicalOrderPosition);  // the active index is restored
  // 300 / 7 is 42 deleted slots, which leaves 258 live records.
  const int32_t live = 300 - 300 / 7;
  EXPECT_EQ(data->RecordCount(), live);

  h.tree.SwitchIndexPos(0);
  std::vector<LeafEntry> leaves;
  ASSERT_EQ(TreeChecker(h.tree).Check(live, &leaves), "");
  // ID = 1000 - n ascends as n descends: the last live slot comes first.
  EXPECT_EQ(leaves.front().Record, 300);
  EXPECT_EQ(leaves.back().Record, 1);
  for (const LeafEntry& e : leaves) EXPECT_NE(e.Record % 7, 0);
  EXPECT_TRUE(h.tree.VerifyIndexPage(h.file->GetRootPageNumber(0), nullptr, live));

  // A second rebuild starts from an empty index on the pages it freed.
  const int32_t pages = h.file->GetHeader().NextEndingPage;
  // The ending page must not move: the second tree has to fit into the pages that FreeIndexPages
  // released from the first.
  h.tree.RebuildPrimaryIndex(source);
  EXPECT_EQ(data->RecordCount(), live);
  EXPECT_EQ(h.file->GetHeader().NextEndingPage, pages);
  EXPECT_EQ(TreeChecker(h.tree).Check(live), "");
}

TEST_F(RebuildTest, RecreateHoldsTheWriteLockAndFlushesAlsoWhenItFails) {
  DataFileSource source(*data, *h.file);
  // Writing the definitions first clears their dirty state, so the dirty flag seen later can come
  // only from RecreatePrimaryIndex, which updates the primary definition after its flush.
  h.file->WriteIndexDefinitions(true);
  ASSERT_FALSE(h.file->IndexesAreDirty());
  h.tree.RecreatePrimaryIndex(source);
  EXPECT_EQ(source.Locks, 0);
  EXPECT_EQ(source.Flushes, 1);
  EXPECT_TRUE(h.file->IndexesAreDirty());
  EXPECT_EQ(h.file->WriteQueueCount(), 0);

  // Slots 1 to 149 are processed before the throw, so the failure meets a partly built index. The
  // inner handler flushes and the outer one unlocks before the error reaches the caller.
  source.FailAt = 150;
  h.tree.SwitchIndexPos(1);
  EXPECT_THROW(h.tree.RecreatePrimaryIndex(source), std::runtime_error);
  EXPECT_EQ(source.Locks, 0);
  EXPECT_EQ(source.Flushes, 2);
  // RebuildPrimaryIndex restores the active position on its error path too.
  EXPECT_EQ(h.tree.FIndexPos, 1);
}

}  // namespace
}  // namespace kolvex
