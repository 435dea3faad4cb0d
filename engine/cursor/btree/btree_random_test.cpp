// The B-tree against a plain ordered model: many random inserts and then deletes of half
// of them, unique and non-unique, every leaf compression, page sizes 1,024 to 16,384; the
// tree is checked whole at checkpoints and its k-th position must hold the model's k-th
// key. Also ascending and descending insertion and deleting everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/cursor/btree/btree_testing.h"

namespace kolvex {
namespace {

using testing_btree::Bytes;
using testing_btree::CodeFields;
using testing_btree::IndexOn;
using testing_btree::LeafEntry;
using testing_btree::TreeChecker;
using testing_btree::TreeHarness;

// The sanitizer build runs unoptimised and checks every access: it walks the same paths
// with fewer keys.
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t kLongInserts = 20000, kShortInserts = 2000, kOrderKeys = 2000;
#else
constexpr int32_t kLongInserts = 100000, kShortInserts = 8000, kOrderKeys = 6000;
#endif

std::string MakeKey(const TKOLVEXBTree& Tree, const std::string& Text, int32_t RecordID) {
  return testing_btree::CodeKey(Tree, Text, RecordID);
}

// The model: every key with its record number, ordered on demand (keys here sort by
// their bytes).
struct ModelEntry {
  std::string Key;
  int32_t Record;
};

class Model {
 public:
  void Add(const std::string& Key, int32_t Record) {
    FKeys.insert(Key);
    FLive.push_back({Key, Record});
  }
  // Takes a random key out and returns it.
  std::string TakeRandom(std::mt19937& Random) {
    std::uniform_int_distribution<size_t> pick(0, FLive.size() - 1);
    const size_t at = pick(Random);
    std::string key = std::move(FLive[at].Key);
    FLive[at] = std::move(FLive.back());
    FLive.pop_back();
    FKeys.erase(key);
    return key;
  }
  bool Has(const std::string& Key) const { return FKeys.count(Key) != 0; }
  size_t Size() const { return FLive.size(); }
  std::vector<const ModelEntry*> Ordered() const {
    std::vector<const ModelEntry*> entries;
    entries.reserve(FLive.size());
    for (const ModelEntry& e : FLive) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const ModelEntry* a, const ModelEntry* b) { return a->Key < b->Key; });
    return entries;
  }

 private:
  std::unordered_set<std::string> FKeys;
  std::vector<ModelEntry> FLive;
};

// The whole tree is sound and matches the model; sampled ranks lead to the model's keys
// and back.
void ExpectMatches(TreeHarness& h, const Model& model, std::mt19937& random, int samples) {
  h.Refresh(int32_t(model.Size()));
  std::vector<LeafEntry> leaves;
  TreeChecker checker(h.tree);
  ASSERT_EQ(checker.Check(int64_t(model.Size()), &leaves), "");
  ASSERT_EQ(leaves.size(), model.Size());
  const std::vector<const ModelEntry*> byRank = model.Ordered();
  for (size_t i = 0; i < byRank.size(); ++i) {
    ASSERT_EQ(leaves[i].Key, byRank[i]->Key) << "rank " << i + 1;
    ASSERT_EQ(leaves[i].Record, byRank[i]->Record);
  }
  if (model.Size() == 0) {
    h.tree.PositionAtRecordNumber(1);
    EXPECT_TRUE(h.tree.FBOF && h.tree.FEOF);
    return;
  }
  const int32_t root = h.file->GetRootPageNumber(h.tree.FIndexPos);
  EXPECT_TRUE(h.tree.VerifyIndexPage(root, nullptr, int64_t(model.Size())));
  std::uniform_int_distribution<int32_t> rank(1, int32_t(model.Size()));
  for (int s = 0; s < samples; ++s) {
    const int32_t k = s == 0 ? 1 : s == 1 ? int32_t(model.Size()) : rank(random);
    const std::string& key = byRank[size_t(k - 1)]->Key;
    h.tree.PositionAtRecordNumber(k);
    ASSERT_FALSE(h.tree.FBOF || h.tree.FEOF) << "rank " << k;
    ASSERT_EQ(std::memcmp(h.tree.CurrentKey(), key.data(), key.size()), 0) << "rank " << k;
    ASSERT_EQ(h.tree.RecordNumber(), k);
    ASSERT_TRUE(h.tree.SearchKey(Bytes(key), false, false));
    ASSERT_EQ(h.tree.RecordNumber(), k);
    ASSERT_TRUE(h.tree.VerifyKey(Bytes(key), byRank[size_t(k - 1)]->Record));
  }

  // Ranges between model keys and between their neighbours: counts, ends and ranks.
  auto less = [](const ModelEntry* a, const std::string& b) { return a->Key < b; };
  for (int r = 0; r < 8; ++r) {
    std::string begin = byRank[size_t(rank(random) - 1)]->Key, end = byRank[size_t(rank(random) - 1)]->Key;
    if (end < begin) std::swap(begin, end);
    if (r % 2 == 1 && uint8_t(begin.back()) < 255) begin.back() = char(uint8_t(begin.back()) + 1);
    const size_t first = size_t(std::lower_bound(byRank.begin(), byRank.end(), begin, less) - byRank.begin());
    const size_t past = size_t(std::upper_bound(byRank.begin(), byRank.end(), end,
                                                [](const std::string& a, const ModelEntry* b) { return a < b->Key; }) -
                               byRank.begin());
    const int32_t expected = int32_t(past > first ? past - first : 0);
    h.tree.SetBeginKey(Bytes(begin));
    h.tree.SetEndKey(Bytes(end));
    h.tree.SetRangeInEffect(true);
    h.tree.RefreshRange();
    ASSERT_EQ(h.tree.RecordCount(), expected) << "range " << r;
    if (expected > 0) {
      h.tree.PositionAtFirstKey();
      ASSERT_EQ(std::memcmp(h.tree.CurrentKey(), byRank[first]->Key.data(), h.tree.FKeySize), 0);
      ASSERT_EQ(h.tree.RecordNumber(), 1);
      h.tree.PositionAtLastKey();
      ASSERT_EQ(std::memcmp(h.tree.CurrentKey(), byRank[past - 1]->Key.data(), h.tree.FKeySize), 0);
      ASSERT_EQ(h.tree.RecordNumber(), expected);
      const int32_t middle = (expected + 1) / 2;
      h.tree.PositionAtRecordNumber(middle);
      ASSERT_EQ(std::memcmp(h.tree.CurrentKey(), byRank[first + size_t(middle) - 1]->Key.data(),
                            h.tree.FKeySize), 0);
    }
    h.tree.ClearRange();
  }

  // A filter of every third record, walked key by key (small trees only: each step copies
  // its leaf).
  if (model.Size() > 10000) return;
  TKOLVEXSparseBitmap& bits = h.owner.Bitmap;
  bits.ClearBits();
  bits.FBitCount = 1 << 20;
  std::vector<const ModelEntry*> filtered;
  for (const ModelEntry* e : byRank)
    if (e->Record % 3 == 0) {
      bits.SetBit(e->Record);
      filtered.push_back(e);
    }
  h.owner.Filters = true;
  h.tree.PositionAtFirstKey();
  bool restart = false;
  for (size_t i = 0; i < filtered.size(); ++i) {
    ASSERT_FALSE(h.tree.FEOF);
    ASSERT_EQ(std::memcmp(h.tree.CurrentKey(), filtered[i]->Key.data(), h.tree.FKeySize), 0) << i;
    ASSERT_TRUE(h.tree.SkipKeys(1, restart));
  }
  EXPECT_TRUE(h.tree.FEOF || filtered.empty());
  h.owner.Filters = false;
}

struct RandomCase {
  int32_t PageSize;
  uint8_t Compression;
  bool Unique;
  int32_t Inserts;
};

class BTreeRandomTest : public ::testing::TestWithParam<RandomCase> {};

std::string CodeText(std::mt19937& random, bool unique) {
  char text[32];
  if (unique) {
    // Long shared prefixes and short texts: the leading and trailing counts both matter.
    std::uniform_int_distribution<uint32_t> n(0, 999999999u);
    const uint32_t v = n(random);
    std::snprintf(text, sizeof text, "K%02u-%u", v % 7, v);
  } else {
    std::uniform_int_distribution<uint32_t> n(0, 2999u);
    std::snprintf(text, sizeof text, "GROUP-%04u", n(random));
  }
  return text;
}

TEST_P(BTreeRandomTest, RandomInsertsThenDeletesOfHalfMatchTheModel) {
  const RandomCase c = GetParam();
  // The short runs on the smallest pages keep the engine's small default cache, so that
  // blocks go out to the file and come back all the time; the others keep the tree cached.
  const bool smallCache = c.PageSize == 1024 && c.Inserts < kLongInserts;
  GetEngineManager()->Settings().MaxIndexBufferSize = smallCache ? 65536 : 64 << 20;
  auto fields = CodeFields();
  TreeHarness h(c.PageSize, fields, IndexOn("ByCode", {1}, fields, c.Unique, c.Compression));
  std::mt19937 random{uint32_t(c.PageSize * 8 + c.Compression * 2 + c.Unique)};
  Model model;
  const int kInserts = c.Inserts;
  const int kCheckpoint = kInserts / 4;
  for (int i = 1; i <= kInserts; ++i) {
    std::string key;
    do {
      key = MakeKey(h.tree, CodeText(random, c.Unique), i);
    } while (c.Unique && model.Has(key));  // the record ID makes a non-unique key new
    h.tree.AddKey(Bytes(key), i);
    model.Add(key, i);
    if (i % kCheckpoint == 0) {
      ExpectMatches(h, model, random, 40);
      if (HasFatalFailure()) return;
    }
  }
  for (int i = 1; i <= kInserts / 2; ++i) {
    const std::string key = model.TakeRandom(random);
    h.tree.RemoveKey(Bytes(key));
    if (i % kCheckpoint == 0) {
      ExpectMatches(h, model, random, 40);
      if (HasFatalFailure()) return;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<RandomCase>& info) {
  static const char* const kForms[] = {"None", "DuplicateByte", "TrailingByte", "Full"};
  return "Page" + std::to_string(info.param.PageSize) + kForms[info.param.Compression] +
         (info.param.Unique ? "Unique" : "NonUnique") + std::to_string(info.param.Inserts);
}

// 100,000 keys (normal build) for each compression form, unique and not, the page sizes taking turns
// so that each is met; and every combination of the three with fewer keys.
std::vector<RandomCase> LongCases() {
  std::vector<RandomCase> cases;
  const int32_t pages[] = {1024, 2048, 4096, 8192, 16384};
  size_t turn = 0;
  for (uint8_t form : {icNone, icDuplicateByte, icTrailingByte, icFull})
    for (bool unique : {true, false}) cases.push_back({pages[turn++ % 5], form, unique, kLongInserts});
  return cases;
}

std::vector<RandomCase> ShortCases() {
  std::vector<RandomCase> cases;
  for (int32_t page : {1024, 2048, 4096, 8192, 16384})
    for (uint8_t form : {icNone, icDuplicateByte, icTrailingByte, icFull})
      for (bool unique : {true, false}) cases.push_back({page, form, unique, kShortInserts});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Long, BTreeRandomTest, ::testing::ValuesIn(LongCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Short, BTreeRandomTest, ::testing::ValuesIn(ShortCases()), CaseName);

// Ascending and descending insertion build the tree from one edge; removing every key,
// from either end or at random, leaves an empty index and every page on the free chain.
TEST(BTreeOrderTest, AscendingAndDescendingInsertsAndDeletingEverything) {
  auto fields = CodeFields();
  for (bool descending : {false, true}) {
    for (int removal = 0; removal < 3; ++removal) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + " removal " +
                   std::to_string(removal));
      TreeHarness h(1024, fields, IndexOn("ByCode", {1}, fields, true, icFull));
      std::mt19937 random{uint32_t(removal)};
      Model model;
      constexpr int kKeys = kOrderKeys;
      std::vector<std::string> keys;
      for (int i = 0; i < kKeys; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "A%06d", descending ? kKeys - i : i);
        keys.push_back(MakeKey(h.tree, text, i + 1));
        h.tree.AddKey(Bytes(keys.back()), i + 1);
        model.Add(keys.back(), i + 1);
      }
      ExpectMatches(h, model, random, 30);
      if (HasFatalFailure()) return;
      if (removal == 0) std::sort(keys.begin(), keys.end());
      if (removal == 1) std::sort(keys.rbegin(), keys.rend());
      if (removal == 2) std::shuffle(keys.begin(), keys.end(), random);
      for (size_t i = 0; i < keys.size(); ++i) h.tree.RemoveKey(Bytes(keys[i]));
      EXPECT_EQ(h.file->GetRootPageNumber(h.tree.FIndexPos), 0);
      h.Refresh(0);
      TreeChecker checker(h.tree);
      EXPECT_EQ(checker.Check(0), "");
      // The emptied index grows again on its own free pages.
      const int32_t pages = h.file->GetHeader().NextEndingPage;
      for (size_t i = 0; i < keys.size(); i += 3) h.tree.AddKey(Bytes(keys[i]), 1);
      EXPECT_EQ(h.file->GetHeader().NextEndingPage, pages);
      EXPECT_EQ(checker.Check(int64_t((keys.size() + 2) / 3)), "");
    }
  }
}

}  // namespace
}  // namespace kolvex
