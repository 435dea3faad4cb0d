// A run of ascending keys appended past the end of an index against the same keys
// inserted one by one: the same keys and records in the same order, the same pages, the
// ranks right, every invariant kept; and runs the tree cannot take as a run (keys out of
// order, a first key not above the last one) refused with the index as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

// Key n of an index: texts that sort by n (descending indexes: in reverse), with a long
// shared prefix so that compressed leaves fill by bytes; non-unique keys carry n as their
// record ID.
std::string MakeKey(const TKOLVEXBTree& Tree, int32_t N) {
  char text[32];
  std::snprintf(text, sizeof text, "ACCOUNT-%07d", Tree.FKeyDescendingFields[0] ? 9999999 - N : N);
  return testing_btree::CodeKey(Tree, text, N);
}

struct AppendCase {
  const char* Name;
  int32_t PageSize;
  uint8_t Compression;
  bool Unique;
  bool Descending;
  bool NoKeyStatistics;
  int32_t Existing;  // keys inserted one by one first
  std::vector<int32_t> Runs;  // sizes of the runs appended after them
};

class BTreeAppendTest : public ::testing::TestWithParam<AppendCase> {};

TKOLVEXIndexDefinition AppendDefinition(const AppendCase& c, const std::vector<TKOLVEXFieldDefinition>& Fields) {
  TKOLVEXIndexDefinition d = IndexOn("ByCode", {1}, Fields, c.Unique, c.Compression, c.NoKeyStatistics);
  d.KeyDescendingFields[0] = c.Descending;
  return d;
}

TEST_P(BTreeAppendTest, ARunEqualsItsKeysInsertedOneByOne) {
  const AppendCase c = GetParam();
  const auto fields = CodeFields();
  TreeHarness run(c.PageSize, fields, AppendDefinition(c, fields));
  TreeHarness single(c.PageSize, fields, AppendDefinition(c, fields));
  int32_t n = 0;
  for (; n < c.Existing; ++n) {
    const std::string key = MakeKey(run.tree, n + 1);
    run.tree.AddKey(Bytes(key), n + 1);
    single.tree.AddKey(Bytes(key), n + 1);
  }
  for (int32_t size : c.Runs) {
    std::vector<uint8_t> flat;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < size; ++i) {
      ++n;
      const std::string key = MakeKey(run.tree, n);
      flat.insert(flat.end(), key.begin(), key.end());
      numbers.push_back(n);
      single.tree.AddKey(Bytes(key), n);
    }
    ASSERT_TRUE(run.tree.AppendKeys(flat.data(), numbers.data(), size));
  }
  std::vector<LeafEntry> got, expected;
  TreeChecker a(run.tree), b(single.tree);
  ASSERT_EQ(a.Check(n, &got), "");
  ASSERT_EQ(b.Check(n, &expected), "");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Key, expected[i].Key) << i;
    EXPECT_EQ(got[i].Record, expected[i].Record) << i;
  }
  // Leaves split where the single inserts split them: the same pages.
  EXPECT_EQ(run.file->GetHeader().NextEndingPage, single.file->GetHeader().NextEndingPage);
  if (n > 0) {
    EXPECT_TRUE(run.tree.VerifyIndexPage(run.file->GetRootPageNumber(run.tree.FIndexPos), nullptr, n));
  }
  if (n > 0 && !c.NoKeyStatistics) {
    run.Refresh(n);
    for (int32_t k : {1, (n + 1) / 2, n}) {
      run.tree.PositionAtRecordNumber(k);
      ASSERT_FALSE(run.tree.FBOF || run.tree.FEOF) << k;
      EXPECT_EQ(std::memcmp(run.tree.CurrentKey(), expected[size_t(k - 1)].Key.data(), run.tree.FKeySize), 0) << k;
    }
  }
  // Single inserts after the runs, at the end and at the front, find the tree as theirs.
  for (int32_t k : {n + 1, 0}) {
    const std::string key = MakeKey(run.tree, k);
    run.tree.AddKey(Bytes(key), k);
    single.tree.AddKey(Bytes(key), k);
  }
  ASSERT_EQ(a.Check(n + 2, &got), "");
  ASSERT_EQ(b.Check(n + 2, &expected), "");
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got.front().Key, expected.front().Key);
  EXPECT_EQ(got.back().Key, expected.back().Key);
}

// An empty index, runs into a root leaf, runs that fill many leaves and split the upper
// levels, compressed leaves, descending keys and indexes without key statistics.
const AppendCase kAppendCases[] = {
    {"IntoEmptyIndex", 1024, icNone, true, false, false, 0, {500}},
    {"OneKeyRun", 1024, icNone, true, false, false, 3, {1, 1}},
    {"IntoRootLeaf", 1024, icNone, true, false, false, 5, {10}},
    {"DoublingRuns", 1024, icNone, true, false, false, 100, {100, 200, 400, 800, 1600}},
    {"NonUnique", 2048, icNone, false, false, false, 50, {3000}},
    {"Descending", 1024, icNone, true, true, false, 20, {4000}},
    {"NoKeyStatistics", 1024, icNone, true, false, true, 10, {2500}},
    {"DuplicateByte", 1024, icDuplicateByte, true, false, false, 30, {3000}},
    {"FullCompression", 2048, icFull, false, false, false, 30, {5000, 7}},
};

INSTANTIATE_TEST_SUITE_P(Runs, BTreeAppendTest, ::testing::ValuesIn(kAppendCases),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.Name; });

TEST(BTreeAppendTest, ARunTheTreeCannotTakeAsARunLeavesTheIndexAsItWas) {
  const auto fields = CodeFields();
  TreeHarness h(1024, fields, IndexOn("ByCode", {1}, fields, true));
  for (int32_t n = 1; n <= 300; ++n) h.tree.AddKey(Bytes(MakeKey(h.tree, n * 10)), n);
  std::vector<LeafEntry> before, after;
  TreeChecker checker(h.tree);
  ASSERT_EQ(checker.Check(300, &before), "");
  const int32_t pages = h.file->GetHeader().NextEndingPage;
  struct Refusal {
    const char* Name;
    std::vector<int32_t> Keys;  // key numbers (the last key in the index is 3000)
  };
  const Refusal refusals[] = {
      {"equal to the last key", {3000, 3001}},
      {"below the last key", {2995, 4000}},
      {"out of order", {3001, 3003, 3002}},
      {"repeated in the run", {3001, 3001}},
  };
  for (const Refusal& r : refusals) {
    std::vector<uint8_t> flat;
    std::vector<int32_t> numbers;
    for (int32_t k : r.Keys) {
      const std::string key = MakeKey(h.tree, k);
      flat.insert(flat.end(), key.begin(), key.end());
      numbers.push_back(k);
    }
    EXPECT_FALSE(h.tree.AppendKeys(flat.data(), numbers.data(), int32_t(r.Keys.size()))) << r.Name;
    ASSERT_EQ(checker.Check(300, &after), "") << r.Name;
    ASSERT_EQ(after.size(), before.size()) << r.Name;
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i].Key, before[i].Key) << r.Name;
    EXPECT_EQ(h.file->GetHeader().NextEndingPage, pages) << r.Name;
  }
  EXPECT_FALSE(h.tree.KeyAboveLast(Bytes(MakeKey(h.tree, 3000))));
  EXPECT_FALSE(h.tree.KeyAboveLast(Bytes(MakeKey(h.tree, 5))));
  EXPECT_TRUE(h.tree.KeyAboveLast(Bytes(MakeKey(h.tree, 3001))));
}

}  // namespace
}  // namespace kolvex
