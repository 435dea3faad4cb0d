// An index built in one pass from sorted keys against the same keys inserted one by one:
// the same keys with the same records in the same order, every invariant of the tree
// kept, and inserts and removals afterwards working on it as on any other tree. Over
// sizes at the edges of a page and of a level, unique and non-unique keys, descending
// keys, leaf compression and indexes without key statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/sparse_bitmap.h"
#include "engine/cursor/btree/btree_testing.h"

namespace kolvex {
namespace {

using testing_btree::EngineCode;
using testing_btree::IndexOn;
using testing_btree::LeafEntry;
using testing_btree::TreeChecker;
using testing_btree::TreeHarness;

using testing_btree::kCodeLength;

using testing_btree::CodeFields;

// Key counts that depend on the page: a full root leaf, and one key more.
constexpr int32_t kOneLeaf = -1, kOneLeafAndOne = -2;

struct BuildCase {
  const char* Name;
  int32_t PageSize;
  uint8_t Compression;
  bool Unique;
  bool Descending;
  bool NoKeyStatistics;
  int32_t Keys;
};

class BTreeBuildTest : public ::testing::TestWithParam<BuildCase> {};

TKOLVEXIndexDefinition BuildDefinition(const BuildCase& c, const std::vector<TKOLVEXFieldDefinition>& Fields) {
  TKOLVEXIndexDefinition d = IndexOn("ByCode", {1}, Fields, c.Unique, c.Compression, c.NoKeyStatistics);
  d.KeyDescendingFields[0] = c.Descending;
  return d;
}

// Key n: a long shared prefix (the compression counts matter); non-unique keys repeat a
// few texts, told apart by the record ID after them.
std::string MakeKey(const TKOLVEXBTree& Tree, int32_t N, std::mt19937& Random) {
  char text[32];
  if (Tree.FKeyUnique)
    std::snprintf(text, sizeof text, "K%02u-%07d", unsigned(Random() % 5), N);
  else
    std::snprintf(text, sizeof text, "GROUP-%03u", unsigned(Random() % 40));
  std::string key(Tree.FKeySize, '\0');
  key[0] = 1;
  std::memcpy(key.data() + 1, text, std::strlen(text));
  if (!Tree.FKeyUnique) IntegerToKey(N, reinterpret_cast<uint8_t*>(key.data() + 1 + kCodeLength + 1));
  return key;
}

using testing_btree::Bytes;

std::string CheckBoth(TreeHarness& Built, TreeHarness& Inserted, int64_t Keys) {
  std::vector<LeafEntry> built, inserted;
  TreeChecker a(Built.tree), b(Inserted.tree);
  const std::string problem = a.Check(Keys, &built);
  if (!problem.empty()) return "built: " + problem;
  const std::string reference = b.Check(Keys, &inserted);
  if (!reference.empty()) return "inserted: " + reference;
  if (built.size() != inserted.size()) return "key counts differ";
  for (size_t i = 0; i < built.size(); ++i)
    if (built[i].Key != inserted[i].Key || built[i].Record != inserted[i].Record)
      return "entry " + std::to_string(i + 1) + " differs";
  if (Keys > 0 && !Built.tree.VerifyIndexPage(Built.file->GetRootPageNumber(Built.tree.FIndexPos), nullptr, Keys))
    return "verify refuses the built index";
  return "";
}

TEST_P(BTreeBuildTest, BuiltIndexEqualsInsertedOneAndTakesLaterChanges) {
  const BuildCase c = GetParam();
  const auto fields = CodeFields();
  TreeHarness built(c.PageSize, fields, BuildDefinition(c, fields));
  TreeHarness inserted(c.PageSize, fields, BuildDefinition(c, fields));
  const TKOLVEXPageKeyFormat format{built.tree.FKeySize, c.Unique, c.Compression, c.NoKeyStatistics};
  const int32_t leaf =
      int32_t(MaximumPageKeys(format, ptRootExternal, uint32_t(built.file->DataBlockSize())));
  const int32_t count = c.Keys == kOneLeaf ? leaf : c.Keys == kOneLeafAndOne ? leaf + 1 : c.Keys;

  std::mt19937 random{uint32_t(count * 7 + c.PageSize)};
  std::vector<std::string> keys;
  std::vector<uint8_t> flat;
  std::vector<int32_t> numbers;
  for (int32_t n = 1; n <= count; ++n) {
    keys.push_back(MakeKey(built.tree, n, random));
    flat.insert(flat.end(), keys.back().begin(), keys.back().end());
    numbers.push_back(n);
  }
  // The reference takes the keys in no particular order.
  std::vector<uint32_t> shuffled(static_cast<size_t>(count));
  std::iota(shuffled.begin(), shuffled.end(), 0u);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  for (uint32_t i : shuffled) inserted.tree.AddKey(Bytes(keys[i]), numbers[i]);
  std::vector<uint32_t> order(shuffled);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return built.tree.CompareKeys(Bytes(keys[a]), Bytes(keys[b]), built.tree.FKeySize) < 0;
  });
  built.tree.BuildIndex(flat, numbers, order);
  ASSERT_EQ(CheckBoth(built, inserted, count), "");
  // Full leaves: never more pages than the inserts made.
  EXPECT_LE(built.file->GetHeader().NextEndingPage, inserted.file->GetHeader().NextEndingPage);
  if (count > 0 && !c.NoKeyStatistics) {
    // Ranks come from the counts of the upper pages.
    built.Refresh(count);
    for (int32_t k : {1, (count + 1) / 2, count}) {
      built.tree.PositionAtRecordNumber(k);
      ASSERT_FALSE(built.tree.FBOF || built.tree.FEOF) << k;
      EXPECT_EQ(std::memcmp(built.tree.CurrentKey(), keys[order[size_t(k - 1)]].data(), built.tree.FKeySize), 0)
          << k;
    }
  }

  // Later writes: new keys all over the index (splitting full leaves), then a third of
  // the keys removed (merging what falls below half).
  int32_t live = count;
  for (int32_t n = count + 1; n <= count + count / 2 + 5; ++n) {
    const std::string key = MakeKey(built.tree, n, random);
    built.tree.AddKey(Bytes(key), n);
    inserted.tree.AddKey(Bytes(key), n);
    keys.push_back(key);
    ++live;
  }
  std::shuffle(keys.begin(), keys.end(), random);
  for (size_t i = 0; i < keys.size() / 3; ++i) {
    built.tree.RemoveKey(Bytes(keys[i]));
    inserted.tree.RemoveKey(Bytes(keys[i]));
    --live;
  }
  EXPECT_EQ(CheckBoth(built, inserted, live), "");
}

// The keys of many records taken out in one pass (a DELETE's run) against the same keys
// removed one by one: the same entries left, every invariant kept, and inserts afterwards
// working on the tree built from what stayed. A pass told the wrong number of keys
// changes nothing and reports the index damaged, as a single removal of a missing key does.
TEST_P(BTreeBuildTest, KeysOfManyRecordsRemovedInOnePassLeaveWhatSingleRemovalsLeave) {
  const BuildCase c = GetParam();
  const auto fields = CodeFields();
  TreeHarness bulk(c.PageSize, fields, BuildDefinition(c, fields));
  TreeHarness single(c.PageSize, fields, BuildDefinition(c, fields));
  const TKOLVEXPageKeyFormat format{bulk.tree.FKeySize, c.Unique, c.Compression, c.NoKeyStatistics};
  const int32_t leaf = int32_t(MaximumPageKeys(format, ptRootExternal, uint32_t(bulk.file->DataBlockSize())));
  const int32_t count = c.Keys == kOneLeaf ? leaf : c.Keys == kOneLeafAndOne ? leaf + 1 : c.Keys;
  std::mt19937 random{uint32_t(count * 11 + c.PageSize)};
  std::vector<std::string> keys;
  for (int32_t n = 1; n <= count; ++n) {
    keys.push_back(MakeKey(bulk.tree, n, random));
    bulk.tree.AddKey(Bytes(keys.back()), n);
    single.tree.AddKey(Bytes(keys.back()), n);
  }
  // Records 1..count: a run at the start, every third one after it, and the last.
  TKOLVEXSparseBitmap gone;
  gone.FBitCount = std::max(count, 1);
  int64_t removed = 0;
  for (int32_t n = 1; n <= count; ++n) {
    if (!(n <= count / 4 || n % 3 == 0 || n == count)) continue;
    gone.SetBit(n);
    single.tree.RemoveKey(Bytes(keys[size_t(n - 1)]));
    ++removed;
  }
  if (count > 0) {
    EXPECT_EQ(EngineCode([&] { bulk.tree.RemoveRecordKeys(gone, removed + 1); }), KOLVEX_INDEXCORRUPT);
    EXPECT_EQ(CheckBoth(bulk, bulk, count), "");
  }
  bulk.tree.RemoveRecordKeys(gone, removed);
  int64_t live = count - removed;
  ASSERT_EQ(CheckBoth(bulk, single, live), "");
  for (int32_t n = count + 1; n <= count + 300; ++n) {
    const std::string key = MakeKey(bulk.tree, n, random);
    bulk.tree.AddKey(Bytes(key), n);
    single.tree.AddKey(Bytes(key), n);
    ++live;
  }
  EXPECT_EQ(CheckBoth(bulk, single, live), "");
}

// Sizes: none, one key, a full root leaf and one more (the first split), a few leaves
// under one root, and trees of three and four levels on the smallest page.
const BuildCase kBuildCases[] = {
    {"Empty", 1024, icNone, true, false, false, 0},
    {"OneKey", 1024, icNone, true, false, false, 1},
    {"FullRootLeaf", 1024, icNone, true, false, false, kOneLeaf},
    {"FullRootLeafAndOne", 1024, icNone, true, false, false, kOneLeafAndOne},
    {"FullRootLeafAndOneNonUnique", 2048, icNone, false, false, false, kOneLeafAndOne},
    {"SomeLeaves", 4096, icNone, true, false, false, 700},
    {"ThreeLevels", 1024, icNone, true, false, false, 5000},
    {"FourLevelsNonUnique", 1024, icNone, false, false, false, 40000},
    {"Descending", 1024, icNone, true, true, false, 5000},
    {"DescendingNonUnique", 2048, icNone, false, true, false, 3000},
    {"NoKeyStatistics", 1024, icNone, true, false, true, 5000},
    {"DuplicateByte", 1024, icDuplicateByte, true, false, false, 5000},
    {"TrailingByteNonUnique", 1024, icTrailingByte, false, false, false, 5000},
    {"FullCompressionOneKey", 1024, icFull, true, false, false, 1},
    {"FullCompression", 2048, icFull, false, true, false, 20000},
};

INSTANTIATE_TEST_SUITE_P(Sizes, BTreeBuildTest, ::testing::ValuesIn(kBuildCases),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.Name; });

TEST(BTreeBuildTest, RefusesAnIndexThatHasKeys) {
  const auto fields = CodeFields();
  TreeHarness h(1024, fields, IndexOn("ByCode", {1}, fields, true));
  std::mt19937 random{1};
  const std::string key = MakeKey(h.tree, 1, random), other = MakeKey(h.tree, 2, random);
  h.tree.AddKey(Bytes(key), 1);
  const std::vector<uint8_t> flat(other.begin(), other.end());
  const std::vector<int32_t> numbers{2};
  EXPECT_EQ(EngineCode([&] { h.tree.BuildIndex(flat, numbers, {}); }), KOLVEX_INDEXCORRUPT);
  TreeChecker checker(h.tree);
  EXPECT_EQ(checker.Check(1), "");
}

}  // namespace
}  // namespace kolvex
