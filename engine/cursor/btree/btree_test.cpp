// The B-tree's behaviours one at a time: the empty index, root leaf and root growth,
// first-key propagation, searches near and exact, ranks, ranges, stepping through filters,
// verification, key violations, a full file, and damaged trees that must be reported
// instead of followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree_testing.h"

namespace kolvex {
namespace {

using testing_btree::EngineCode;
using testing_btree::IndexOn;
using testing_btree::LeafEntry;
using testing_btree::TreeChecker;
using testing_btree::TreeHarness;

std::vector<TKOLVEXFieldDefinition> NumberFields() {
  return {testing_btree::Field(1, "N", dtInteger), testing_btree::Field(2, "Name", dtString, 20)};
}

// Key of an index on the integer field N (unique: 5 bytes; non-unique: + record ID).
std::vector<uint8_t> NumberKey(const TKOLVEXBTree& Tree, int32_t N, int32_t RecordID = 0) {
  std::vector<uint8_t> k(Tree.FKeySize, 0);
  k[0] = 1;
  IntegerToKey(N, k.data() + 1);
  if (!Tree.FKeyUnique) IntegerToKey(RecordID, k.data() + 5);
  return k;
}

int32_t KeyNumber(const uint8_t* Key) {
  uint32_t v = (uint32_t(Key[1]) << 24) | (uint32_t(Key[2]) << 16) | (uint32_t(Key[3]) << 8) | Key[4];
  return int32_t(v ^ 0x80000000u);
}

// Runs Write on a second tree over H's index file, standing on the same index as H's
// tree: another writer of that index, whose changes H's tree finds only in the pages.
void AsAnotherWriter(TreeHarness& H, const std::function<void(TKOLVEXBTree&)>& Write) {
  testing_btree::TreeOwner owner;
  owner.Fields = H.owner.Fields;
  owner.Cache = &H.cache;
  TKOLVEXBTree other(owner);
  owner.Tree = &other;
  other.SetIndexFile(H.file.get());
  other.SwitchIndexPos(H.tree.FIndexPos);
  Write(other);
  other.SetIndexFile(nullptr);
}

class BTreeTest : public ::testing::Test {
 protected:
  BTreeTest() { GetEngineManager()->Settings().MaxIndexBufferSize = 8 << 20; }
  // An index on N with keys 10, 20, ..., 10 x Count (record numbers 1..Count).
  std::unique_ptr<TreeHarness> Numbers(int32_t Count, int32_t PageSize = 1024, bool Unique = true) {
    auto fields = NumberFields();
    auto h = std::make_unique<TreeHarness>(PageSize, fields, IndexOn("ByN", {1}, fields, Unique));
    for (int32_t i = 1; i <= Count; ++i) h->tree.AddKey(NumberKey(h->tree, 10 * i, i).data(), i);
    h->Refresh(Count);
    return h;
  }
};

TEST_F(BTreeTest, AKeptKeyDescriptionFollowsChangesToWhatItWasMadeFrom) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  const std::vector<uint8_t> ten = NumberKey(t, 10), twenty = NumberKey(t, 20);
  EXPECT_LT(t.CompareKeys(ten.data(), twenty.data(), t.FKeySize), 0);
  // The definition changes while another index is active: coming back finds it.
  t.SwitchIndexPos(0);
  TKOLVEXIndexDefinition d = h->file->GetIndexDefinition(1);
  d.KeyDescendingFields[0] = true;
  h->file->SetIndexDefinition(1, d);
  t.SwitchIndexPos(1);
  EXPECT_TRUE(t.FKeyDescendingFields[0]);
  EXPECT_GT(t.CompareKeys(ten.data(), twenty.data(), t.FKeySize), 0);
  // So do the locale and the key field's definition.
  t.SwitchIndexPos(0);
  h->owner.Locale = 1041;
  h->owner.Fields[0].Offset = uint16_t(h->owner.Fields[0].Offset + 8);
  t.SwitchIndexPos(1);
  EXPECT_EQ(t.KeyLayout().LocaleID, 1041);
  ASSERT_EQ(t.KeyLayout().Segments.size(), 1u);
  EXPECT_EQ(t.KeyLayout().Segments[0].Field.Offset, h->owner.Fields[0].Offset);
  // Back to the first definition: so is the order.
  t.SwitchIndexPos(0);
  d.KeyDescendingFields[0] = false;
  h->file->SetIndexDefinition(1, d);
  t.SwitchIndexPos(1);
  EXPECT_LT(t.CompareKeys(ten.data(), twenty.data(), t.FKeySize), 0);
}

TEST_F(BTreeTest, EmptyIndexFindsNothingAndItsFirstKeyMakesARootLeafThatRemovalFrees) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  const auto key = NumberKey(t, 5);
  EXPECT_FALSE(t.SearchKey(key.data(), true, false));
  EXPECT_TRUE(t.FBOF && t.FEOF);
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.RecordNumber(), 0);
  EXPECT_FALSE(t.SearchKeyExact(key.data()));
  EXPECT_FALSE(t.KeyExists(key.data()));
  t.PositionAtFirstKey();
  EXPECT_TRUE(t.FBOF && t.FEOF);
  EXPECT_EQ(EngineCode([&] { t.RemoveKey(key.data()); }), KOLVEX_INDEXCORRUPT);

  t.AddKey(key.data(), 7);
  const int32_t root = h->file->GetRootPageNumber(t.FIndexPos);
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(t.GetPage(root, page));
  EXPECT_EQ(page->PageType(), ptRootExternal);
  EXPECT_EQ(page->NumberOfKeys(), 1);
  EXPECT_EQ(page->GetRecordNumber(1), 7);
  t.PutPage(page);

  t.RemoveKey(key.data());
  EXPECT_EQ(h->file->GetRootPageNumber(t.FIndexPos), 0);
  EXPECT_EQ(h->file->GetHeader().NextFreePage, root);
  t.AddKey(NumberKey(t, 6).data(), 8);
  EXPECT_EQ(h->file->GetRootPageNumber(t.FIndexPos), root);  // the freed page comes back first
  EXPECT_EQ(h->file->GetHeader().NextFreePage, 0);
}

TEST_F(BTreeTest, RootLeafSplitsUnderANewRootWhoseCountsAddUp) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  TKOLVEXPage* page = nullptr;
  int32_t n = 0;
  // Fill the root leaf to capacity.
  for (;;) {
    t.AddKey(NumberKey(t, 10 * (n + 1)).data(), n + 1);
    ++n;
    ASSERT_TRUE(t.GetPage(h->file->GetRootPageNumber(t.FIndexPos), page));
    const bool full = page->NumberOfKeys() == int32_t(page->MaximumKeys());
    t.PutPage(page);
    if (full) break;
  }
  const int32_t leaf = h->file->GetRootPageNumber(t.FIndexPos);
  t.AddKey(NumberKey(t, 10 * (n + 1)).data(), n + 1);
  ++n;
  const int32_t root = h->file->GetRootPageNumber(t.FIndexPos);
  ASSERT_NE(root, leaf);
  ASSERT_TRUE(t.GetPage(root, page));
  EXPECT_EQ(page->PageType(), ptRoot);
  ASSERT_EQ(page->NumberOfKeys(), 2);
  EXPECT_EQ(page->GetRecordNumber(1), leaf);
  EXPECT_EQ(page->GetLowerKeyCount(1) + page->GetLowerKeyCount(2), n);
  // The old leaf keeps n - n div 2 keys, the new right neighbour the rest.
  EXPECT_EQ(page->GetLowerKeyCount(1), n - n / 2);
  EXPECT_EQ(KeyNumber(page->GetKey(2)), 10 * (n - n / 2 + 1));
  t.PutPage(page);
  h->Refresh(n);
  EXPECT_EQ(TreeChecker(t).Check(n), "");
}

TEST_F(BTreeTest, ANewSmallestKeyBecomesTheFirstKeyOfEveryAncestor) {
  auto h = Numbers(20000);
  TKOLVEXBTree& t = h->tree;
  t.AddKey(NumberKey(t, 1).data(), 99999);
  h->Refresh(20001);
  TKOLVEXPage* page = nullptr;
  int32_t number = h->file->GetRootPageNumber(t.FIndexPos);
  int levels = 0;
  for (;; ++levels) {
    ASSERT_TRUE(t.GetPage(number, page));
    EXPECT_EQ(KeyNumber(page->GetKey(1)), 1) << "level " << levels + 1;
    const bool leaf = IsLeafPage(page->PageType());
    number = page->GetRecordNumber(1);
    t.PutPage(page);
    if (leaf) break;
  }
  EXPECT_GE(levels, 2);
  EXPECT_EQ(TreeChecker(t).Check(20001), "");
  // And removing it hands the role back to 10 on the way up.
  t.RemoveKey(NumberKey(t, 1).data());
  h->Refresh(20000);
  EXPECT_EQ(TreeChecker(t).Check(20000), "");
  ASSERT_TRUE(t.GetPage(h->file->GetRootPageNumber(t.FIndexPos), page));
  EXPECT_EQ(KeyNumber(page->GetKey(1)), 10);
  t.PutPage(page);
}

TEST_F(BTreeTest, NearestSearchesAndRanks) {
  auto h = Numbers(1000);
  TKOLVEXBTree& t = h->tree;
  // Above every key: the last key, at the end, not found.
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 100000).data(), true, false));
  EXPECT_TRUE(t.FEOF);
  EXPECT_FALSE(t.FBOF);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 10000);
  EXPECT_EQ(t.RecordNumber(), 1000);
  // Below every key: the first key.
  EXPECT_FALSE(t.SearchKey(NumberKey(t, -5).data(), true, false));
  EXPECT_FALSE(t.FBOF || t.FEOF);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 10);
  // Between two keys: the next one; not nearest: false and the position stays.
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 4321).data(), true, false));
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 4330);
  EXPECT_EQ(t.RecordNumber(), 433);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 55).data(), false, false));
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 4330);
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 5000).data(), false, false));
  EXPECT_EQ(t.RecordNumber(), 500);
  EXPECT_EQ(t.PhysicalRecordNumber(), 500);

  t.PositionAtRecordNumber(500);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 5000);
  EXPECT_EQ(t.RecordNumber(), 500);
  t.PositionAtRecordNumber(0);
  EXPECT_TRUE(t.FBOF);
  EXPECT_FALSE(t.FEOF);
  t.PositionAtRecordNumber(t.RecordCount() + 1);
  EXPECT_TRUE(t.FEOF);
  EXPECT_FALSE(t.FBOF);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 10000);

  // Whole-tree walk by steps matches the ranks.
  t.PositionAtFirstKey();
  bool restart = false;
  for (int32_t k = 2; k <= 1000; ++k) {
    ASSERT_TRUE(t.SkipKeys(1, restart));
    ASSERT_EQ(t.RecordNumber(), k);
    ASSERT_EQ(KeyNumber(t.CurrentKey()), 10 * k);
  }
  ASSERT_TRUE(t.SkipKeys(3, restart));
  EXPECT_TRUE(t.FEOF);
  EXPECT_EQ(t.RecordNumber(), 1000);
  ASSERT_TRUE(t.SkipKeys(-999, restart));
  EXPECT_FALSE(t.FBOF);
  EXPECT_EQ(t.RecordNumber(), 1);
  ASSERT_TRUE(t.SkipKeys(-1, restart));
  EXPECT_TRUE(t.FBOF);
  EXPECT_EQ(t.RecordNumber(), 1);
}

TEST_F(BTreeTest, KeepCrackKeepsTheCursorBeforeTheFirstRecord) {
  auto h = Numbers(50);
  TKOLVEXBTree& t = h->tree;
  t.PositionAtFirstKey();
  t.FBOF = true;  // before the first record, as after SetToBegin
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 10).data(), false, true));
  EXPECT_TRUE(t.FBOF);  // still in the crack before record 1
  EXPECT_EQ(t.RecordNumber(), 1);
  t.FBOF = true;
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 200).data(), false, true));
  EXPECT_FALSE(t.FBOF || t.FEOF);
  EXPECT_EQ(t.RecordNumber(), 20);
  EXPECT_GT(h->owner.Skips, 0);
}

TEST_F(BTreeTest, ExactSearchOfANonUniqueIndexIgnoresTheRecordID) {
  auto fields = NumberFields();
  TreeHarness h(1024, fields, IndexOn("ByN", {1}, fields, false));
  TKOLVEXBTree& t = h.tree;
  // Many records share each value; record IDs 1..3000.
  for (int32_t id = 1; id <= 3000; ++id) t.AddKey(NumberKey(t, id % 7, id).data(), id);
  h.Refresh(3000);
  auto probe = NumberKey(t, 3, 0);  // the ID part is never compared
  ASSERT_TRUE(t.SearchKeyExact(probe.data()));
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 3);
  EXPECT_EQ(t.PhysicalRecordNumber() % 7, 3);
  EXPECT_FALSE(t.SearchKeyExact(NumberKey(t, 8, 0).data()));
  EXPECT_FALSE(t.KeyExists(probe.data()));  // the whole key, ID included
  EXPECT_TRUE(t.KeyExists(NumberKey(t, 3, 3).data()));
}

TEST_F(BTreeTest, RangesCountAcrossLeafBoundaries) {
  auto h = Numbers(2000);
  TKOLVEXBTree& t = h->tree;
  // A begin key between the last key of one leaf and the first key of the next.
  TKOLVEXPage* page = nullptr;
  int32_t number = h->file->GetRootPageNumber(t.FIndexPos);
  for (;;) {
    ASSERT_TRUE(t.GetPage(number, page));
    if (IsLeafPage(page->PageType())) break;
    number = page->GetRecordNumber(1);
    t.PutPage(page);
  }
  const int32_t lastOfFirstLeaf = KeyNumber(page->GetKey(page->NumberOfKeys()));
  t.PutPage(page);
  t.SetBeginKey(NumberKey(t, lastOfFirstLeaf + 5).data());
  t.SetEndKey(NumberKey(t, 15005).data());
  t.SetRangeInEffect(true);
  t.RefreshRange();
  EXPECT_EQ(t.FBeginSequenceNumber, lastOfFirstLeaf / 10 + 1);
  EXPECT_EQ(t.FEndSequenceNumber, 1500);
  EXPECT_EQ(t.RecordCount(), 1500 - lastOfFirstLeaf / 10);
  t.PositionAtFirstKey();
  EXPECT_EQ(KeyNumber(t.CurrentKey()), lastOfFirstLeaf + 10);
  EXPECT_EQ(t.RecordNumber(), 1);
  t.PositionAtLastKey();
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 15000);
  EXPECT_EQ(t.RecordNumber(), t.RecordCount());
  t.PositionAtRecordNumber(3);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), lastOfFirstLeaf + 30);

  // Searches inside the range; keys outside it go to its ends.
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 10000).data(), true, false));
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 15001).data(), true, false));
  EXPECT_TRUE(t.FEOF);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 15000);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 19000).data(), true, false));
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 15000);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 5).data(), true, false));
  EXPECT_EQ(KeyNumber(t.CurrentKey()), lastOfFirstLeaf + 10);
  bool restart = false;
  t.PositionAtLastKey();
  ASSERT_TRUE(t.SkipKeys(1, restart));
  EXPECT_TRUE(t.FEOF);
  EXPECT_EQ(KeyNumber(t.CurrentKey()), 15000);

  // A begin key above the end key: nothing.
  t.SetBeginKey(NumberKey(t, 500).data());
  t.SetEndKey(NumberKey(t, 400).data());
  t.RefreshRange();
  EXPECT_EQ(t.RecordCount(), 0);
  // A range between two keys holds nothing either.
  t.SetBeginKey(NumberKey(t, 401).data());
  t.SetEndKey(NumberKey(t, 409).data());
  t.RefreshRange();
  EXPECT_EQ(t.RecordCount(), 0);
  t.ClearRange();
  EXPECT_EQ(t.RecordCount(), 2000);
  EXPECT_FALSE(t.FRangeInEffect);
}

// An index without key statistics has no counts in its upper pages, so its ranks mean
// nothing: a range on it is measured by its keys. On a tree of more than one level the
// counted descents once gave a begin above the end, and the range looked empty.
TEST_F(BTreeTest, RangesOfAnIndexWithoutKeyStatisticsAreMeasuredByKey) {
  auto fields = NumberFields();
  TKOLVEXIndexDefinition d = IndexOn("ByN", {1}, fields, false);
  d.NoKeyStatistics = true;
  TreeHarness h(1024, fields, d);
  TKOLVEXBTree& t = h.tree;
  // Keys 10, 20, ..., 400, each eight times (records 1..3200), on at least two levels.
  int32_t record = 0;
  for (int32_t copy = 0; copy < 8; ++copy)
    for (int32_t n = 1; n <= 400; ++n) ++record, t.AddKey(NumberKey(t, 10 * n, record).data(), record);
  h.Refresh(record);
  TKOLVEXPage* root = nullptr;
  ASSERT_TRUE(t.GetPage(h.file->GetRootPageNumber(t.FIndexPos), root));
  const bool twoLevels = !IsLeafPage(root->PageType());
  t.PutPage(root);
  ASSERT_TRUE(twoLevels);
  const struct {
    int32_t Low, High, Keys;
  } cases[] = {
      {20, 20, 8},        // the copies of one key, as a merge restricts its index
      {4000, 4000, 8},    // the last key
      {10, 10, 8},        // the first key
      {995, 2005, 808},   // bounds between keys, across leaves
      {401, 409, 0},      // between two keys
      {5000, 6000, 0},    // above every key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High));
    t.SetBeginKey(NumberKey(t, c.Low, INT32_MIN).data());
    t.SetEndKey(NumberKey(t, c.High, INT32_MAX).data());
    t.SetRangeInEffect(true);
    t.RefreshRange();
    EXPECT_EQ(t.RecordCount(), c.Keys);
    t.PositionAtFirstKey();
    if (c.Keys == 0) {
      EXPECT_TRUE(t.FBOF && t.FEOF);
      continue;
    }
    ASSERT_FALSE(t.FBOF || t.FEOF);
    EXPECT_GE(KeyNumber(t.CurrentKey()), c.Low);
    // Every key of the range once, in order, and then the end.
    int32_t walked = 1, last = KeyNumber(t.CurrentKey());
    bool restart = false;
    while (t.SkipKeys(1, restart) && !t.FEOF) {
      ++walked;
      EXPECT_GE(KeyNumber(t.CurrentKey()), last);
      last = KeyNumber(t.CurrentKey());
    }
    EXPECT_EQ(walked, c.Keys);
    EXPECT_LE(last, c.High);
    // A position by number walks there, as ranks cannot tell.
    t.PositionAtRecordNumber(c.Keys);
    ASSERT_FALSE(t.FBOF || t.FEOF);
    EXPECT_EQ(KeyNumber(t.CurrentKey()), last);
  }
  t.ClearRange();
  EXPECT_EQ(t.RecordCount(), record);
}

// Steps go on from the position's copy of its leaf only while the cached leaf still holds
// what the copy holds. A step reads the entries of the leaf as it is now, so a key added
// right after the current one is the next step, and a key taken away there is passed. A
// key added or taken away before the current one moves it within the leaf: the step then
// asks for the key to be found again (as the cursor does, here the owner's SkipRecords)
// rather than stepping from the entry the copy stood on, one key off.
TEST_F(BTreeTest, StepsFollowTheLeafAsItIsNowNotTheCopy) {
  struct StepCase {
    int32_t From;    // key stood on
    int32_t Step;    // +1 or -1
    int32_t Add;     // key added (record 99), 0: none
    int32_t Remove;  // key removed, 0: none
    int32_t Record;  // record of the key reached
  };
  const StepCase cases[] = {{20, 1, 25, 0, 99}, {20, 1, 0, 30, 4}, {20, 1, 0, 10, 3},
                            {20, 1, 5, 0, 3},    {30, -1, 0, 10, 2}, {30, -1, 5, 0, 2}};
  for (const StepCase& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.From) + " step " + std::to_string(c.Step));
    auto h = Numbers(5);  // one leaf: 10 .. 50
    TKOLVEXBTree& t = h->tree;
    ASSERT_TRUE(t.SearchKey(NumberKey(t, c.From).data(), false, false));
    bool restart = false;
    // Stepped there and back, so that the copy has served a step already.
    ASSERT_TRUE(t.SkipKeys(c.Step, restart));
    ASSERT_TRUE(t.SkipKeys(-c.Step, restart));
    ASSERT_EQ(KeyNumber(t.CurrentKey()), c.From);
    if (c.Add != 0) t.AddKey(NumberKey(t, c.Add).data(), 99);
    if (c.Remove != 0) t.RemoveKey(NumberKey(t, c.Remove).data());
    h->Refresh(c.Add != 0 ? 6 : 4);
    h->owner.SkipRecords(c.Step);
    EXPECT_EQ(t.PhysicalRecordNumber(), c.Record);
  }
}

TEST_F(BTreeTest, FilteredStepsSkipRecordsOutsideTheBitmap) {
  auto h = Numbers(1200);
  TKOLVEXBTree& t = h->tree;
  TKOLVEXSparseBitmap& bits = h->owner.Bitmap;
  bits.FBitCount = 1200;
  for (int32_t r = 97; r <= 1200; r += 97) bits.SetBit(r);  // 12 records
  h->owner.Filters = true;
  t.RefreshRange();
  EXPECT_EQ(t.RecordCount(), 12);
  t.PositionAtFirstKey();
  EXPECT_EQ(t.PhysicalRecordNumber(), 97);
  bool restart = false;
  std::vector<int32_t> seen{t.PhysicalRecordNumber()};
  for (;;) {
    ASSERT_TRUE(t.SkipKeys(1, restart));
    if (t.FEOF) break;
    seen.push_back(t.PhysicalRecordNumber());
  }
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen.back(), 1164);
  t.PositionAtLastKey();
  EXPECT_EQ(t.PhysicalRecordNumber(), 1164);
  // A nearest search lands on the next record in the filter, or the last one at the end.
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 980).data(), true, false));
  EXPECT_EQ(t.PhysicalRecordNumber(), 194);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 11650).data(), true, false));
  EXPECT_EQ(t.PhysicalRecordNumber(), 1164);
  EXPECT_TRUE(t.FEOF);
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 9700).data(), false, false));
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 9710).data(), false, false));
  // Ranks stay those of the whole index.
  t.PositionAtRecordNumber(500);
  EXPECT_EQ(t.PhysicalRecordNumber(), 582);
  // Collected into a bitmap from the first key up to 3000: the records 1..300.
  TKOLVEXSparseBitmap range;
  range.FBitCount = 1200;
  TKOLVEXPage* page = nullptr;
  int32_t pos = 1;
  int32_t number = h->file->GetRootPageNumber(t.FIndexPos);
  for (;;) {
    ASSERT_TRUE(t.GetPage(number, page));
    if (IsLeafPage(page->PageType())) break;
    number = page->GetRecordNumber(1);
    t.PutPage(page);
  }
  t.CollectKeyRange(page, range, restart, pos, NumberKey(t, 3000).data());
  t.PutPage(page);
  EXPECT_EQ(range.TotalBitsSet(), 300);
  EXPECT_TRUE(range.BitSet(300));
  EXPECT_FALSE(range.BitSet(301));
}

TEST_F(BTreeTest, FilterKeyListDrivesSearches) {
  auto h = Numbers(300);
  TKOLVEXBTree& t = h->tree;
  h->owner.Filters = true;
  h->owner.Bitmap.FBitCount = 300;
  for (int32_t r : {30, 60, 90}) {
    h->owner.Bitmap.SetBit(r);
    h->owner.FilterKeys.push_back(NumberKey(t, 10 * r));
  }
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 600).data(), false, false));
  EXPECT_EQ(h->owner.FilterKeyPos, 1);
  EXPECT_EQ(t.RecordNumber(), 60);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 610).data(), true, false));
  EXPECT_EQ(h->owner.FilterKeyPos, 2);
  EXPECT_EQ(t.PhysicalRecordNumber(), 90);
  EXPECT_FALSE(t.SearchKey(NumberKey(t, 5000).data(), true, false));
  EXPECT_TRUE(t.FEOF);
  EXPECT_EQ(t.PhysicalRecordNumber(), 90);
  t.PositionAtRecordNumber(60);
  EXPECT_EQ(h->owner.FilterKeyPos, 1);
  t.PositionAtRecordNumber(61);
  EXPECT_EQ(h->owner.FilterKeyPos, 2);
}

TEST_F(BTreeTest, ACountOffByOneFailsVerificationOnlyWithKeyStatistics) {
  for (bool noStatistics : {false, true}) {
    auto fields = NumberFields();
    TreeHarness h(1024, fields, IndexOn("ByN", {1}, fields, true, icNone, noStatistics));
    TKOLVEXBTree& t = h.tree;
    for (int32_t i = 1; i <= 500; ++i) t.AddKey(NumberKey(t, i).data(), i);
    h.owner.Physical = 500;
    const int32_t root = h.file->GetRootPageNumber(t.FIndexPos);
    EXPECT_TRUE(t.VerifyIndexPage(root, nullptr, 500));
    EXPECT_TRUE(t.VerifyKey(NumberKey(t, 250).data(), 250));
    EXPECT_FALSE(t.VerifyKey(NumberKey(t, 250).data(), 251));
    EXPECT_FALSE(t.VerifyKey(NumberKey(t, 501).data(), 501));
    TKOLVEXPage* page = nullptr;
    ASSERT_TRUE(t.GetPage(root, page));
    page->SetLowerKeyCount(1, page->GetLowerKeyCount(1) + 1);  // ignored without statistics
    page->IncLowerKeyCount(2);
    t.PutPage(page);
    EXPECT_EQ(t.VerifyIndexPage(root, nullptr, 502), noStatistics) << noStatistics;
    // A record number past the data file fails either way.
    h.owner.Physical = 499;
    EXPECT_FALSE(t.VerifyIndexPage(root, nullptr, noStatistics ? 500 : 502));
  }
}

// The check of every record's keys, in file order, takes a key on the leaf of the key
// before it only where a search from the root would end on that leaf: a key lying on the
// leaf though the pages above send a search elsewhere is not found, nor is one whose page
// above changed since the leaf was reached.
TEST_F(BTreeTest, AVerifiedKeyIsOneASearchFromTheRootFinds) {
  auto h = Numbers(500);
  TKOLVEXBTree& t = h->tree;
  h->owner.Physical = 500;
  ASSERT_TRUE(t.SearchKey(NumberKey(t, 2500, 250).data(), false, false));
  const int32_t leafNumber = t.FCurrentPage->Number();
  TKOLVEXPage* leaf = nullptr;
  ASSERT_TRUE(t.GetPage(leafNumber, leaf));
  const int32_t last = leaf->NumberOfKeys();
  const std::vector<uint8_t> first(leaf->GetKey(1), leaf->GetKey(1) + t.FKeySize);
  ASSERT_NE(leaf->RightNumber(), 0);  // a key above the leaf's range belongs to another leaf
  // The leaf's last entry carries a key above every key of the index, still in order on it.
  leaf->UpdateKey(NumberKey(t, 9000, 400).data(), last);
  leaf->MarkDirty();
  t.PutPage(leaf);
  h->file->FlushBuffers();  // the pages as a check finds them in the file: written
  EXPECT_TRUE(t.VerifyKey(NumberKey(t, 2500, 250).data(), 250));
  const int32_t moved = [&] {
    TKOLVEXPage* p = nullptr;
    EXPECT_TRUE(t.GetPage(leafNumber, p));
    const int32_t r = p->GetRecordNumber(last);
    t.PutPage(p);
    return r;
  }();
  EXPECT_FALSE(t.VerifyKey(NumberKey(t, 9000, 400).data(), moved));
  EXPECT_TRUE(t.VerifyKey(NumberKey(t, 2500, 250).data(), 250));

  // The root's entry for the leaf no longer equals the leaf's first key (a search still
  // takes that entry): the leaf reached before is not taken again.
  const int32_t root = h->file->GetRootPageNumber(t.FIndexPos);
  TKOLVEXPage* top = nullptr;
  ASSERT_TRUE(t.GetPage(root, top));
  int32_t entry = 0;
  for (int32_t i = 1; i <= top->NumberOfKeys(); ++i)
    if (top->GetRecordNumber(i) == leafNumber) entry = i;
  ASSERT_GT(entry, 1);  // the leaf hangs from the root, not first
  std::vector<uint8_t> shifted = first;
  shifted.back() = uint8_t(shifted.back() + 1);  // between the entry's key and the next
  top->UpdateKey(shifted.data(), entry);
  top->MarkDirty();
  t.PutPage(top);
  EXPECT_FALSE(t.VerifyKey(NumberKey(t, 2500, 250).data(), 250));
}

TEST_F(BTreeTest, KeyViolationNamesTheIndexOrPrimary) {
  auto h = Numbers(1);
  ErrorContext seen;
  try {
    h->tree.RaiseKeyViolation();
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName, "ByN");
    EXPECT_EQ(e.ErrorTableName, "Test");
  }
  h->tree.SwitchIndexPos(0);
  try {
    h->tree.RaiseKeyViolation();
  } catch (const EKOLVEXEngineError& e) {
    EXPECT_EQ(e.ErrorIndexName, "Primary");
  }
}

TEST_F(BTreeTest, RemovingAKeyThatIsNotThereChangesNothing) {
  auto h = Numbers(400);
  TKOLVEXBTree& t = h->tree;
  const int32_t stamp = h->file->GetHeader().NextEndingPage;
  EXPECT_EQ(EngineCode([&] { t.RemoveKey(NumberKey(t, 15).data()); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.ReplaceKey(NumberKey(t, 15).data(), NumberKey(t, 16).data(), 1); }),
            KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(h->file->GetHeader().NextEndingPage, stamp);
  EXPECT_EQ(TreeChecker(t).Check(400), "");
  t.ReplaceKey(NumberKey(t, 20).data(), NumberKey(t, 15).data(), 2);
  EXPECT_TRUE(t.KeyExists(NumberKey(t, 15).data()));
  EXPECT_FALSE(t.KeyExists(NumberKey(t, 20).data()));
  EXPECT_EQ(TreeChecker(t).Check(400), "");
}

// The path a unique check kept serves the insert of its key only while it still leads to
// the key's place: keys added or taken away in between (splitting, emptying and freeing the
// pages on it), another key inserted first, or a check that found the key, and the insert
// searches again. The key always ends in its place in a sound tree.
TEST_F(BTreeTest, AKeptInsertPathServesOnlyWhileItLeadsToTheKey) {
  struct Case {
    const char* Name;
    std::function<int32_t(TKOLVEXBTree&)> Between;  // returns the keys it added (negative: removed)
  };
  auto addNear = [](TKOLVEXBTree& t) {  // 80 keys around 2005 split its leaf and its parent's
    for (int32_t i = 0; i < 80; ++i) t.AddKey(NumberKey(t, 1601 + 10 * i + i % 8).data(), 500 + i);
    return 80;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TKOLVEXBTree&) { return 0; }},
      {"splits", addNear},
      {"its leaf emptied and freed", [](TKOLVEXBTree& t) {
         for (int32_t n = 1500; n <= 2500; n += 10) t.RemoveKey(NumberKey(t, n).data());
         return -101;
       }},
      {"its leaf freed and used again", [](TKOLVEXBTree& t) {
         for (int32_t n = 1500; n <= 2500; n += 10) t.RemoveKey(NumberKey(t, n).data());
         for (int32_t n = 5; n <= 1005; n += 10) t.AddKey(NumberKey(t, n).data(), 900 + n);
         return 0;
       }},
      {"another key first", [](TKOLVEXBTree& t) {
         t.AddKey(NumberKey(t, 2004).data(), 777);
         return 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Numbers(400);
    TKOLVEXBTree& t = h->tree;
    const std::vector<uint8_t> key = NumberKey(t, 2005);
    EXPECT_TRUE(t.KeyExistsForInsert(NumberKey(t, 2000).data()));  // found: keeps no path
    ASSERT_FALSE(t.KeyExistsForInsert(key.data()));
    const int32_t total = 400 + c.Between(t) + 1;
    t.AddKey(key.data(), 4242);
    std::vector<LeafEntry> leaves;
    ASSERT_EQ(TreeChecker(t).Check(total, &leaves), "");
    h->Refresh(total);
    ASSERT_TRUE(t.SearchKeyExact(key.data()));
    EXPECT_EQ(t.PhysicalRecordNumber(), 4242);
    EXPECT_TRUE(t.KeyExistsForInsert(key.data()));
  }
}

// Appends in key order walk a kept path to the end of the index. Another writer of the
// same index (a second tree over the file, as a second cursor is) may have changed that
// end meanwhile: the next append must still land where a search would put it.
TEST_F(BTreeTest, AnAppendPathAnotherWriterChangedLeadsOnlyWhereTheKeyBelongs) {
  struct Case {
    const char* Name;
    std::function<void(TKOLVEXBTree&, std::set<int32_t>&)> Other;
  };
  auto add = [](TKOLVEXBTree& t, std::set<int32_t>& model, int32_t From, int32_t To, int32_t Step) {
    for (int32_t n = From; n <= To; n += Step)
      if (model.insert(n).second) t.AddKey(NumberKey(t, n).data(), n);
  };
  auto remove = [](TKOLVEXBTree& t, std::set<int32_t>& model, int32_t From, int32_t To) {
    for (int32_t n = From; n <= To; n += 10)
      if (model.erase(n) != 0) t.RemoveKey(NumberKey(t, n).data());
  };
  const std::vector<Case> cases = {
      {"nothing", [](TKOLVEXBTree&, std::set<int32_t>&) {}},
      {"keys above on the same leaf", [&](TKOLVEXBTree& t, std::set<int32_t>& m) { add(t, m, 4010, 4030, 10); }},
      {"keys above that split the leaf and grow the tree",
       [&](TKOLVEXBTree& t, std::set<int32_t>& m) { add(t, m, 4010, 40000, 10); }},
      {"the end removed", [&](TKOLVEXBTree& t, std::set<int32_t>& m) { remove(t, m, 3000, 4000); }},
      {"the end replaced by keys above", [&](TKOLVEXBTree& t, std::set<int32_t>& m) {
         remove(t, m, 3950, 4000);
         add(t, m, 4020, 4100, 10);
       }},
      {"the end removed and its pages used again", [&](TKOLVEXBTree& t, std::set<int32_t>& m) {
         remove(t, m, 1000, 4000);
         add(t, m, 1, 3001, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Numbers(0);
    TKOLVEXBTree& mine = h->tree;
    std::set<int32_t> model;
    add(mine, model, 10, 4000, 10);
    AsAnotherWriter(*h, [&](TKOLVEXBTree& other) { c.Other(other, model); });
    // Above the last key this tree appended, between and above the other's; then past
    // everything.
    for (int32_t n : {4015, 4005, 4025, 39995, 90000, 90001}) {
      ASSERT_FALSE(mine.KeyExistsForInsert(NumberKey(mine, n).data())) << n;
      mine.AddKey(NumberKey(mine, n).data(), n);
      model.insert(n);
    }
    std::vector<LeafEntry> leaves;
    ASSERT_EQ(TreeChecker(mine).Check(int64_t(model.size()), &leaves), "");
    std::vector<int32_t> inOrder;
    for (const LeafEntry& e : leaves) {
      inOrder.push_back(KeyNumber(reinterpret_cast<const uint8_t*>(e.Key.data())));
      ASSERT_EQ(e.Record, inOrder.back());
    }
    EXPECT_EQ(inOrder, std::vector<int32_t>(model.begin(), model.end()));
  }
}

// A unique check leaves the pages of its path held for the insert that follows. Another
// writer of the same index (a second tree over the file) may change those pages between
// the two: the insert must still put the key in its place, and no page may stay held,
// neither after the insert nor after a check whose path is dropped.
TEST_F(BTreeTest, PagesHeldFromACheckToItsInsertAreLetGoWhateverHappensBetween) {
  auto noPageHeld = [](TKOLVEXIndexFile& File) {
    for (int32_t p = 1; p < File.GetHeader().NextEndingPage; ++p) {
      const TKOLVEXBuffer* cached = File.FindCachedBuffer(p);
      if (cached != nullptr && cached->UseCount() != 0) return p;
    }
    return 0;
  };
  struct Case {
    const char* Name;
    std::function<int32_t(TKOLVEXBTree&)> Other;  // the keys the other writer added
  };
  const std::vector<Case> cases = {
      {"nothing", [](TKOLVEXBTree&) { return 0; }},
      {"a key beside it", [](TKOLVEXBTree& o) {
         o.AddKey(NumberKey(o, 2003).data(), 777);
         return 1;
       }},
      {"keys that split its leaf and the pages above", [](TKOLVEXBTree& o) {
         for (int32_t i = 0; i < 300; ++i) o.AddKey(NumberKey(o, 1803 + 4 * i).data(), 500 + i);
         return 300;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Numbers(400);
    TKOLVEXBTree& t = h->tree;
    EXPECT_TRUE(t.KeyExistsForInsert(NumberKey(t, 2000).data()));
    EXPECT_EQ(noPageHeld(*h->file), 0) << "after a check that found its key";
    ASSERT_FALSE(t.KeyExistsForInsert(NumberKey(t, 1995).data()));
    t.ForgetInsertPath();
    EXPECT_EQ(noPageHeld(*h->file), 0) << "after the path was dropped";
    const std::vector<uint8_t> key = NumberKey(t, 2005);
    ASSERT_FALSE(t.KeyExistsForInsert(key.data()));
    int32_t added = 0;
    AsAnotherWriter(*h, [&](TKOLVEXBTree& other) { added = c.Other(other); });
    const int32_t total = 400 + added + 1;
    t.AddKey(key.data(), 4242);
    EXPECT_EQ(noPageHeld(*h->file), 0) << "after the insert";
    ASSERT_EQ(TreeChecker(t).Check(total), "");
    h->Refresh(total);
    ASSERT_TRUE(t.SearchKeyExact(key.data()));
    EXPECT_EQ(t.PhysicalRecordNumber(), 4242);
  }
}

// The place an insert notes carries the key's rank, counted from either end of each page
// on the path: keys at the end of the index, at its front and between, in a tree of three
// levels and more.
TEST_F(BTreeTest, TheNotedPlaceOfAnInsertedKeyHoldsItsRank) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  std::set<int32_t> model;
  int32_t placed = 0;
  for (int32_t i = 0; i < 6000; ++i) {
    const int32_t n = i % 3 == 0 ? 1000000 + i : i % 3 == 1 ? -i : (i * 7919) % 600000 * 2 + 1;
    if (!model.insert(n).second) continue;
    t.FNoteInsertedKey = true;
    t.AddKey(NumberKey(t, n).data(), i + 1);
    h->Refresh(int32_t(model.size()));
    if (!t.PositionAtInsertedKey(i + 1, h->file->ContentGeneration())) continue;  // a split
    ++placed;
    ASSERT_EQ(t.FSequenceNumber, int32_t(std::distance(model.begin(), model.find(n))) + 1) << i;
    ASSERT_EQ(KeyNumber(t.CurrentKey()), n) << i;
  }
  EXPECT_GT(placed, 5000);
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(t.GetPage(h->file->GetRootPageNumber(t.FIndexPos), page));
  const int32_t child = page->GetRecordNumber(1);
  t.PutPage(page);
  ASSERT_TRUE(t.GetPage(child, page));
  EXPECT_EQ(page->PageType(), ptInternal);  // three levels at least
  t.PutPage(page);
  EXPECT_EQ(TreeChecker(t).Check(int64_t(model.size())), "");
}

TEST_F(BTreeTest, AFileThatMayNotGrowStopsAnInsertBeforeItChangesTheTree) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  int32_t n = 0;
  // Fill until the next insert must split: the file is then capped at its size.
  std::vector<LeafEntry> before;
  for (;; ++n) {
    t.AddKey(NumberKey(t, 10 * (n + 1)).data(), n + 1);
    TKOLVEXPage* page = nullptr;
    ASSERT_TRUE(t.GetPage(h->file->GetRootPageNumber(t.FIndexPos), page));
    const bool full = page->NumberOfKeys() == int32_t(page->MaximumKeys());
    t.PutPage(page);
    if (full) break;
  }
  ++n;
  h->file->FlushBuffers();
  const int64_t saved = GetEngineManager()->Settings().MaximumFileSize;
  GetEngineManager()->Settings().MaximumFileSize = h->file->FileSize();
  EXPECT_EQ(EngineCode([&] { t.AddKey(NumberKey(t, 5).data(), 999); }), KOLVEX_TABLEFULL);
  GetEngineManager()->Settings().MaximumFileSize = saved;
  h->Refresh(n);
  EXPECT_EQ(TreeChecker(t).Check(n), "");
  EXPECT_FALSE(t.KeyExists(NumberKey(t, 5).data()));
  t.AddKey(NumberKey(t, 5).data(), 999);
  EXPECT_EQ(TreeChecker(t).Check(n + 1), "");
}

// The same deep in a tree: an insert that must split a leaf under a parent stops with the
// tree as it was and every page it held let go.
TEST_F(BTreeTest, AFullFileStopsADeepInsertWithNoPageLeftHeld) {
  auto h = Numbers(5000);
  TKOLVEXBTree& t = h->tree;
  h->file->FlushBuffers();
  const int64_t saved = GetEngineManager()->Settings().MaximumFileSize;
  GetEngineManager()->Settings().MaximumFileSize = h->file->FileSize();
  // Keys below the first fill the first leaf until it must split.
  int32_t added = 0;
  uint16_t code = 0;
  for (int32_t n = 9; n > -500 && code == 0; --n) {
    code = EngineCode([&] { t.AddKey(NumberKey(t, n).data(), 10000 + added); });
    if (code == 0) ++added;
  }
  GetEngineManager()->Settings().MaximumFileSize = saved;
  ASSERT_EQ(code, KOLVEX_TABLEFULL);
  for (int32_t p = 1; p < h->file->GetHeader().NextEndingPage; ++p) {
    const TKOLVEXBuffer* cached = h->file->FindCachedBuffer(p);
    EXPECT_TRUE(cached == nullptr || cached->UseCount() == 0) << "page " << p;
  }
  h->Refresh(5000 + added);
  EXPECT_EQ(TreeChecker(t).Check(5000 + added), "");
}

// With keys near the largest size on the smallest page, internal pages hold two entries:
// parents with a single entry are common, and merging or borrowing across them would take
// a sibling from another parent.
TEST_F(BTreeTest, LargestKeysOnTheSmallestPageKeepTheTreeSound) {
  for (bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "non-unique");
    // Field key size 336 + not-null byte = 337 = (1024 - 13) div 3, the largest allowed.
    std::vector<TKOLVEXFieldDefinition> fields = {testing_btree::Field(1, "Big", dtString, 335)};
    ASSERT_TRUE(IsValidKeyFieldsSize(337, 1024));
    TreeHarness h(1024, fields, IndexOn("ByBig", {1}, fields, unique, icNone));
    TKOLVEXBTree& t = h.tree;
    auto key = [&](int32_t v, int32_t id) {
      std::vector<uint8_t> k(t.FKeySize, 0);
      k[0] = 1;
      std::snprintf(reinterpret_cast<char*>(k.data()) + 1, 16, "%08d", v);
      if (!unique) IntegerToKey(id, k.data() + 337);
      return k;
    };
    TKOLVEXPage* probe = t.AllocatePage();
    probe->SetPageType(ptInternal);
    EXPECT_EQ(probe->MaximumKeys(), 2u);
    t.ReleasePage(probe);
    std::mt19937 random(unique ? 1 : 2);
    std::set<int32_t> live;
    std::uniform_int_distribution<int32_t> pick(1, 300);
    for (int step = 0; step < 1500; ++step) {
      const int32_t v = pick(random);
      if (live.count(v)) {
        t.RemoveKey(key(v, v).data());
        live.erase(v);
      } else {
        t.AddKey(key(v, v).data(), v);
        live.insert(v);
      }
      // A damaged tree stays damaged: checking every few steps finds it as surely.
      if (step % 8 == 0) {
        ASSERT_EQ(TreeChecker(t).Check(int64_t(live.size())), "") << "step " << step;
      }
    }
    for (int32_t v : std::vector<int32_t>(live.begin(), live.end())) {
      t.RemoveKey(key(v, v).data());
      live.erase(v);
      if (live.size() % 8 == 0) {
        ASSERT_EQ(TreeChecker(t).Check(int64_t(live.size())), "");
      }
    }
    EXPECT_EQ(h.file->GetRootPageNumber(t.FIndexPos), 0);
  }
}

// --- damaged trees ---------------------------------------------------------------------------

class DamagedTreeTest : public BTreeTest {
 protected:
  // Rewrites one page of the index through the cache.
  void Edit(TreeHarness& h, int32_t Number, const std::function<void(TKOLVEXPage&)>& Change) {
    TKOLVEXPage* page = nullptr;
    ASSERT_TRUE(h.file->GetPage(nullptr, h.tree.FIndexPos, Number, false, 0, page));
    Change(*page);
    page->MarkDirty();
    h.file->PutPage(page);
  }
  int32_t Root(TreeHarness& h) { return h.file->GetRootPageNumber(h.tree.FIndexPos); }
};

TEST_F(DamagedTreeTest, AChildPointingBackToTheRootIsReportedNotFollowed) {
  auto h = Numbers(2000);
  TKOLVEXBTree& t = h->tree;
  const int32_t root = Root(*h);
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(t.GetPage(root, page));
  const int32_t second = KeyNumber(page->GetKey(2));  // first key below the damaged entry
  t.PutPage(page);
  Edit(*h, root, [&](TKOLVEXPage& p) { p.SetRecordNumber(2, root); });
  const auto key = NumberKey(t, second);
  EXPECT_EQ(EngineCode([&] { t.SearchKey(key.data(), true, false); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.KeyExists(key.data()); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.AddKey(key.data(), 1); }), KOLVEX_INDEXCORRUPT);
  EXPECT_FALSE(t.VerifyKey(key.data(), 1999));
  EXPECT_FALSE(t.VerifyIndexPage(root, nullptr, 2000));
}

TEST_F(DamagedTreeTest, AChainOfInternalPagesDeeperThanAnyTreeIsReported) {
  auto h = Numbers(0);
  TKOLVEXBTree& t = h->tree;
  // 70 internal pages, each with one entry naming the next, then a leaf.
  std::vector<int32_t> pages;
  for (int i = 0; i < 71; ++i) {
    TKOLVEXPage* p = t.AllocatePage();
    pages.push_back(p->Number());
    t.PutPage(p);
  }
  const auto key = NumberKey(t, 1);
  for (size_t i = 0; i < pages.size(); ++i) {
    Edit(*h, pages[i], [&](TKOLVEXPage& p) {
      const bool last = i + 1 == pages.size();
      p.SetPageType(i == 0 ? ptRoot : last ? ptExternal : ptInternal);
      int32_t at = 0;
      p.InsertKey(key.data(), at);
      p.SetRecordNumber(1, last ? 1 : pages[i + 1]);
      p.SetLowerKeyCount(1, 1);
    });
  }
  h->file->SetRootPageNumber(t.FIndexPos, pages[0]);
  h->Refresh(1);
  EXPECT_EQ(EngineCode([&] { t.SearchKey(key.data(), false, false); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.PositionAtRecordNumber(1); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.RemoveKey(key.data()); }), KOLVEX_INDEXCORRUPT);
  EXPECT_FALSE(t.VerifyIndexPage(pages[0], nullptr, 1));
}

TEST_F(DamagedTreeTest, PageTypesMustFitTheirLevel) {
  auto h = Numbers(2000);
  TKOLVEXBTree& t = h->tree;
  const int32_t root = Root(*h);
  TKOLVEXPage* page = nullptr;
  ASSERT_TRUE(t.GetPage(root, page));
  const int32_t child = page->GetRecordNumber(1);
  t.PutPage(page);
  ASSERT_TRUE(t.GetPage(child, page));
  const uint8_t childType = page->PageType();
  t.PutPage(page);
  const auto key = NumberKey(t, 10);
  // A child that claims to be a root, then a root that claims to be an internal page.
  Edit(*h, child, [](TKOLVEXPage& p) { p.SetPageType(ptRootExternal); });
  EXPECT_EQ(EngineCode([&] { t.SearchKey(key.data(), false, false); }), KOLVEX_INDEXCORRUPT);
  Edit(*h, child, [&](TKOLVEXPage& p) { p.SetPageType(childType); });
  EXPECT_TRUE(t.SearchKey(key.data(), false, false));
  Edit(*h, root, [](TKOLVEXPage& p) { p.SetPageType(ptInternal); });
  EXPECT_EQ(EngineCode([&] { t.SearchKey(key.data(), false, false); }), KOLVEX_INDEXCORRUPT);
  EXPECT_EQ(EngineCode([&] { t.PositionAtFirstKey(); }), KOLVEX_INDEXCORRUPT);
}

TEST_F(DamagedTreeTest, ALoopInTheLeafChainEndsAFilteredWalk) {
  auto h = Numbers(1500);
  TKOLVEXBTree& t = h->tree;
  // Two leaves linked to each other both ways, with no record of the filter on them.
  t.PositionAtRecordNumber(1);
  const int32_t first = t.FCurrentPage->Number();
  const int32_t second = t.FCurrentPage->RightNumber();
  Edit(*h, first, [&](TKOLVEXPage& p) { p.SetLeftNumber(second); });
  Edit(*h, second, [&](TKOLVEXPage& p) { p.SetRightNumber(first); });
  h->owner.Filters = true;
  h->owner.Bitmap.FBitCount = 1500;
  h->owner.Bitmap.SetBit(1500);
  EXPECT_EQ(EngineCode([&] { t.PositionAtFirstKey(); }), KOLVEX_INDEXCORRUPT);
}

TEST_F(DamagedTreeTest, AnEmptyNeighbourWithoutAChangeDoesNotRestartForEver) {
  auto h = Numbers(1500);
  TKOLVEXBTree& t = h->tree;
  t.PositionAtRecordNumber(1);
  const int32_t last = KeyNumber(t.FCurrentPage->GetKey(t.FCurrentPage->NumberOfKeys()));
  const int32_t second = t.FCurrentPage->RightNumber();
  Edit(*h, second, [](TKOLVEXPage& p) { p.SetNumberOfKeys(0); });
  // A key between the two leaves steps across to the emptied one.
  EXPECT_EQ(EngineCode([&] { t.SearchKey(NumberKey(t, last + 1).data(), true, false); }),
            KOLVEX_INDEXCORRUPT);
}

TEST_F(DamagedTreeTest, AChangeReportStartsTheSearchAgain) {
  auto h = Numbers(3000);
  TKOLVEXBTree& t = h->tree;
  h->file->FlushBuffers();
  h->file->FreeBuffers();
  // The first miss reports a change (and drops the cache, as change detection does).
  int reports = 0;
  h->cache.FOnReadLock = [&] {
    if (reports++ > 0) return false;
    h->file->FreeBuffers();
    return true;
  };
  EXPECT_TRUE(t.SearchKey(NumberKey(t, 12340).data(), false, false));
  EXPECT_EQ(t.RecordNumber(), 1234);
  EXPECT_GE(reports, 2);
}

}  // namespace
}  // namespace kolvex
