// Dense and sparse record bitmaps: edge cases of the searches, the whole-set operations,
// and a long random run of the sparse bitmap against a plain set.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/storage/bitmap.h"
#include "engine/core/storage/sparse_bitmap.h"

namespace kolvex {
namespace {

TEST(DenseBitmap, NextBitClearStopsAtBitCount) {
  TKOLVEXBitmap b;
  b.SetBitCount(40);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  EXPECT_EQ(v, 0);
  b.ClearBit(40);
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 40);
}

TEST(DenseBitmap, EmptyBitmapFindsNothing) {
  TKOLVEXBitmap b;
  int32_t v = 0, r = 0;
  EXPECT_FALSE(b.NextBitSet(v));
  EXPECT_FALSE(b.NextBitClear(v));
  v = 5;
  EXPECT_FALSE(b.PriorBitSet(v));
  EXPECT_FALSE(b.PriorBitClear(v));
  EXPECT_FALSE(b.NextBitsSet(v, r, 3));
  b.NotBits();
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_EQ(b.Capacity(), 0);
}

TEST(DenseBitmap, ShrinkingAndGrowingNeverBringsBitsBack) {
  TKOLVEXBitmap b;
  b.SetBitCount(70);
  b.SetBits();
  EXPECT_EQ(b.Capacity(), 8);
  b.SetBitCount(33);
  b.SetBitCount(64);
  for (int32_t n = 34; n <= 64; ++n) EXPECT_FALSE(b.BitSet(n)) << n;
  EXPECT_EQ(b.TotalBitsSet(), 33);
  b.SetBitCount(300);  // 10 words
  EXPECT_EQ(b.Capacity(), 16);
  EXPECT_EQ(b.TotalBitsSet(), 33);
}

TEST(DenseBitmap, CountingWalks) {
  TKOLVEXBitmap b;
  b.SetBitCount(100);
  b.SetBit(5);
  b.SetBit(9);
  int32_t v = 0, r = 0;
  EXPECT_TRUE(b.NextBitsSet(v, r, 3));  // ran out, but found bits
  EXPECT_EQ(v, 9);
  EXPECT_EQ(r, 2);
  v = 0;
  r = 0;
  EXPECT_TRUE(b.NextBitsSet(v, r, 1));
  EXPECT_EQ(v, 5);
  v = 100;
  r = 0;
  EXPECT_TRUE(b.PriorBitsSet(v, r, 5));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(r, 2);
}

TEST(DenseBitmap, SearchesAcrossWords) {
  TKOLVEXBitmap b;
  b.SetBitCount(200);
  for (int32_t n : {1, 32, 33, 64, 65, 200}) b.SetBit(n);
  std::vector<int32_t> forward, backward;
  for (int32_t v = 0; b.NextBitSet(v);) forward.push_back(v);
  for (int32_t v = 201; b.PriorBitSet(v);) backward.push_back(v);
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 32, 33, 64, 65, 200}));
  EXPECT_EQ(backward, (std::vector<int32_t>{200, 65, 64, 33, 32, 1}));
  int32_t v = 32;
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 34);
  v = 66;
  EXPECT_TRUE(b.PriorBitClear(v));
  EXPECT_EQ(v, 63);
  v = 1;
  EXPECT_FALSE(b.PriorBitSet(v));
}

// Collecting the members of words that are full (taken 32 at a time) stops exactly at the
// limit, at the room left and at the bit count, as one member at a time would.
TEST(DenseBitmap, CollectSetOverFullWordsStopsAtLimitRoomAndEnd) {
  TKOLVEXBitmap b;
  b.SetBitCount(100);
  b.SetBits();
  b.ClearBit(70);  // one word not full
  struct TCase {
    int32_t Value;
    int64_t Base, Limit;
    int32_t Max, Count;  // Count: members already in Out
  };
  const TCase cases[] = {{0, 0, 1000, 200, 0},   {0, 0, 64, 200, 0},    {0, 0, 63, 200, 0},  {5, 0, 1000, 200, 0},
                         {31, 0, 1000, 200, 0},  {32, 0, 1000, 200, 0}, {0, 0, 1000, 31, 0}, {0, 0, 1000, 32, 0},
                         {0, 0, 1000, 33, 0},    {0, 0, 1000, 40, 10},  {0, 1000, 1064, 200, 0},
                         {0, 1000, 1031, 200, 3}, {96, 0, 1000, 200, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " base " + std::to_string(c.Base) + " limit " + std::to_string(c.Limit) +
                 " max " + std::to_string(c.Max) + " count " + std::to_string(c.Count));
    std::vector<int32_t> got(size_t(c.Max), -1), want(size_t(c.Count), -1);
    int32_t count = c.Count;
    b.CollectSet(c.Value, c.Base, c.Limit, got.data(), c.Max, count);
    got.resize(size_t(count));
    for (int32_t n = c.Value + 1; n <= b.BitCount() && int32_t(want.size()) < c.Max && c.Base + n <= c.Limit; ++n)
      if (b.BitSet(n)) want.push_back(int32_t(c.Base + n));
    EXPECT_EQ(got, want);
  }
}

TEST(DenseBitmap, WholeSetOperationsKeepTheEdgeClear) {
  TKOLVEXBitmap a, b;
  a.SetBitCount(40);
  b.SetBitCount(40);
  a.SetBit(1);
  a.SetBit(40);
  b.SetBit(40);
  b.SetBit(2);
  TKOLVEXBitmap x;
  x.Assign(a);
  x.XorBits(b);
  EXPECT_EQ(x.TotalBitsSet(), 2);  // 1 and 2
  x.NotBits();
  EXPECT_EQ(x.TotalBitsSet(), 38);
  x.AndBits(a);
  EXPECT_EQ(x.TotalBitsSet(), 1);  // 40
  x.OrBits(b);
  EXPECT_EQ(x.TotalBitsSet(), 2);
  x.SetBitCount(64);
  EXPECT_EQ(x.TotalBitsSet(), 2);
}

std::vector<int32_t> Members(const TKOLVEXSparseBitmap& s) {
  std::vector<int32_t> out;
  int64_t p = 0;
  // Walk the root directly, so that members beyond FBitCount are seen as well.
  while (s.RootNode().NextBitSet(p)) out.push_back(static_cast<int32_t>(p));
  return out;
}

TEST(SparseBitmap, NeighboursInDifferentLeaves) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = 1000;
  s.SetBit(256);
  s.SetBit(257);
  int32_t v = 256;
  EXPECT_TRUE(s.NextBitSet(v));
  EXPECT_EQ(v, 257);
  EXPECT_TRUE(s.PriorBitSet(v));
  EXPECT_EQ(v, 256);
  EXPECT_FALSE(s.PriorBitSet(v));
  EXPECT_EQ(v, 256);
}

TEST(SparseBitmap, ForwardSearchBoundedByBitCount) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = 10;
  s.SetBit(50);
  int32_t v = 10;
  EXPECT_FALSE(s.NextBitSet(v));
  v = 9;
  EXPECT_TRUE(s.NextBitSet(v));  // a start below the bound finds what lies above it
  EXPECT_EQ(v, 50);
}

TEST(SparseBitmap, CountingWalks) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = 100;
  s.SetBit(5);
  s.SetBit(9);
  int32_t v = 0, r = 0;
  EXPECT_FALSE(s.NextBitsSet(v, r, 3));
  EXPECT_EQ(v, 9);
  EXPECT_EQ(r, 2);
  v = 0;
  r = 0;
  EXPECT_TRUE(s.NextBitsSet(v, r, 2));
  EXPECT_EQ(v, 9);
  s.SetBit(300);
  v = 400;
  r = 0;
  EXPECT_TRUE(s.PriorBitsSet(v, r, 2));
  EXPECT_EQ(v, 9);
  EXPECT_EQ(r, 2);
  // Nothing found: Value stays where it was.
  v = 301;
  r = 0;
  EXPECT_FALSE(s.NextBitsSet(v, r, 2));
  EXPECT_EQ(v, 301);
  EXPECT_EQ(r, 0);
}

TEST(SparseBitmap, EmptiedTreeIsFreedAndRebuilt) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = 100000;
  s.SetBit(70000);  // child 1 of the root, child 2 below it, leaf 6 below that
  const auto& root = s.RootNode();
  ASSERT_NE(root.ChildNode(1), nullptr);
  ASSERT_NE(root.ChildNode(1)->ChildNode(2), nullptr);
  s.ClearBit(70000);
  EXPECT_EQ(s.TotalBitsSet(), 0);
  EXPECT_EQ(root.ChildNode(1), nullptr);
  int32_t v = 0;
  EXPECT_FALSE(s.NextBitSet(v));
  s.SetBit(70000);
  EXPECT_TRUE(s.BitSet(70000));
  EXPECT_EQ(s.TotalBitsSet(), 1);
}

TEST(SparseBitmap, NotBitsOnEmptySetAndBack) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = 1000;
  s.NotBits();
  EXPECT_EQ(s.TotalBitsSet(), 1000);
  int32_t v = 0;
  EXPECT_TRUE(s.NextBitSet(v));
  EXPECT_EQ(v, 1);
  v = INT32_MAX;
  EXPECT_TRUE(s.PriorBitSet(v));
  EXPECT_EQ(v, 1000);
  s.NotBits();
  EXPECT_EQ(s.TotalBitsSet(), 0);
}

TEST(SparseBitmap, AndReleasesWhatTheSourceLacks) {
  TKOLVEXSparseBitmap a, b;
  a.FBitCount = 100000;
  a.SetBit(1);
  a.SetBit(70000);
  b.SetBit(70000);
  a.AndBits(b);
  EXPECT_EQ(Members(a), std::vector<int32_t>{70000});
}

TEST(SparseBitmap, MembersCutOffByWholeSetOperationsStayGone) {
  // Members above FBitCount are dropped by a whole-set operation; their subtree must go
  // with them, or a later SetBit next to them would bring them back.
  TKOLVEXSparseBitmap s;
  s.SetBit(5);
  s.SetBit(300000);
  s.FBitCount = 1000;
  s.NotBits();
  EXPECT_EQ(s.TotalBitsSet(), 999);
  s.SetBit(300001);
  EXPECT_FALSE(s.BitSet(300000));
  EXPECT_EQ(s.TotalBitsSet(), 1000);
}

TEST(SparseBitmap, AssignCopiesTheWholeTree) {
  TKOLVEXSparseBitmap a, b;
  a.FBitCount = 5000000;
  for (int32_t n : {3, 700, 65536, 65537, 4999999}) a.SetBit(n);
  b.SetBit(12345678);
  b.Assign(a);
  EXPECT_EQ(b.FBitCount, 5000000);
  EXPECT_EQ(Members(b), Members(a));
  a.ClearBit(700);
  EXPECT_TRUE(b.BitSet(700));
}

TEST(SparseBitmap, ExtremeRecordNumbers) {
  TKOLVEXSparseBitmap s;
  s.FBitCount = INT32_MAX;
  s.SetBit(INT32_MAX);
  s.SetBit(1);
  s.SetBit(0);   // never stored
  s.SetBit(-5);  // never stored
  EXPECT_EQ(Members(s), (std::vector<int32_t>{1, INT32_MAX}));
  int32_t v = 1;
  EXPECT_TRUE(s.NextBitSet(v));
  EXPECT_EQ(v, INT32_MAX);
  EXPECT_TRUE(s.PriorBitSet(v));
  EXPECT_EQ(v, 1);
}

// Members added as a list land exactly where one SetBit each puts them: runs within a
// leaf, leaf and node borders, a leaf met again after another, duplicates, any order, and
// values outside the set's range passed over. Clearing them all afterwards must empty the
// tree (a presence bit left unset or set wrongly would keep a member or a leaf).
TEST(SparseBitmap, SetMembersAgreesWithSingleSets) {
  const std::vector<std::vector<int32_t>> lists = {
      {},
      {1},
      {5, 6, 7, 8, 300, 301, 9},
      {255, 256, 257, 512, 513},
      {65535, 65536, 65537, 16777216, 16777217},
      {700, 3, 700, 3, 2, 1},
      {0, -5, 10, INT32_MIN, INT32_MAX, 11, INT32_MAX - 1},
  };
  for (const auto& list : lists) {
    TKOLVEXSparseBitmap bulk, single;
    bulk.FBitCount = single.FBitCount = INT32_MAX;
    // Members already there stay, and new ones may share their leaves.
    bulk.SetBit(6);
    single.SetBit(6);
    bulk.SetMembers(list);
    for (int32_t v : list) single.SetBit(v);
    ASSERT_EQ(Members(bulk), Members(single)) << ::testing::PrintToString(list);
    EXPECT_EQ(bulk.TotalBitsSet(), single.TotalBitsSet());
    for (int32_t m : list) EXPECT_EQ(bulk.BitSet(m), single.BitSet(m)) << m;
    // Backward walks search below their start: the top member is looked at on its own.
    int32_t v = INT32_MAX;
    std::vector<int32_t> backward;
    if (bulk.BitSet(v)) backward.push_back(v);
    while (bulk.PriorBitSet(v)) backward.insert(backward.begin(), v);
    EXPECT_EQ(backward, Members(single));
    for (int32_t m : Members(single)) bulk.ClearBit(m);
    EXPECT_TRUE(Members(bulk).empty());
    EXPECT_EQ(bulk.TotalBitsSet(), 0);
  }
}

// Removing a list at once leaves what removing each value does: runs within a leaf, runs
// that empty a leaf (which must go with its presence bits, or the searches would stop in
// it), values across leaves and levels, repeats, out of order and out of range.
TEST(SparseBitmap, ClearMembersAgreesWithSingleClears) {
  const std::vector<std::vector<int32_t>> lists = {
      {},
      {7},
      {257, 258, 300, 511},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 253, 254, 255, 256},
      {256, 255, 254, 253, 600, 599},
      {65535, 65536, 65537, 16777216},
      {900, 900, 3, 3},
      {0, -5, INT32_MIN, 20, INT32_MAX, 21},
  };
  for (const auto& list : lists) {
    TKOLVEXSparseBitmap bulk, single;
    bulk.FBitCount = single.FBitCount = INT32_MAX;
    // Leaf 1 holds 1..12 and 253..256 only, so that a list can empty it whole.
    for (TKOLVEXSparseBitmap* s : {&bulk, &single}) {
      s->SetRange(1, 12);
      s->SetRange(253, 1100);
      for (int32_t v : {65535, 65536, 65537, 16777216, 16777300, INT32_MAX}) s->SetBit(v);
    }
    bulk.ClearMembers(list);
    for (int32_t v : list) single.ClearBit(v);
    ASSERT_EQ(Members(bulk), Members(single)) << ::testing::PrintToString(list);
    EXPECT_EQ(bulk.TotalBitsSet(), single.TotalBitsSet());
    int32_t v = INT32_MAX;
    std::vector<int32_t> backward;
    if (bulk.BitSet(v)) backward.push_back(v);
    while (bulk.PriorBitSet(v)) backward.insert(backward.begin(), v);
    EXPECT_EQ(backward, Members(single));
  }
}

// The sparse bitmap against a plain array of flags over a long random run: single
// members, every search, and the whole-set operations, with members kept within
// FBitCount as the engine keeps them.
TEST(SparseBitmap, AgreesWithASetModel) {
  std::mt19937 gen(20240615);
  const int32_t bound = 70000;  // one level-2 node and part of a second
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(gen); };
  // Values cluster near leaf and node borders, with some spread over the whole range.
  auto value = [&] {
    switch (pick(0, 3)) {
      case 0: return pick(1, 600);
      case 1: return std::clamp(65536 + pick(-300, 300), 1, bound);
      default: return pick(1, bound);
    }
  };
  struct Model {
    std::vector<uint8_t> in;
    explicit Model(int32_t n) : in(static_cast<size_t>(n) + 1, 0) {}
    std::vector<int32_t> Members() const {
      std::vector<int32_t> out;
      for (size_t n = 1; n < in.size(); ++n)
        if (in[n]) out.push_back(static_cast<int32_t>(n));
      return out;
    }
  };
  TKOLVEXSparseBitmap s, other;
  s.FBitCount = other.FBitCount = bound;
  Model m(bound), mo(bound);
  auto check_all = [&] { ASSERT_EQ(Members(s), m.Members()); };
  // Walks the model like the counting searches: up to max members beyond v.
  auto walk = [&](int32_t v, int32_t dir, int32_t max_bits, int32_t& last, int32_t& count) {
    last = v;
    count = 0;
    for (int32_t n = v + dir; n >= 1 && n <= bound && count < max_bits; n += dir)
      if (m.in[n]) last = n, ++count;
  };
  for (int step = 0; step < 10000; ++step) {
    int op = pick(0, 99);
    int32_t v = value();
    if (op < 35) {
      s.SetBit(v);
      m.in[v] = 1;
    } else if (op < 55) {
      s.ClearBit(v);
      m.in[v] = 0;
    } else if (op < 62) {
      other.SetBit(v);
      mo.in[v] = 1;
      int32_t w = value();
      other.ClearBit(w);
      mo.in[w] = 0;
    } else if (op < 68) {
      ASSERT_EQ(s.BitSet(v), m.in[v] == 1) << v;
      // The members after v up to a limit, collected in one walk.
      const int32_t limit = std::min(bound, v + pick(0, 3000)), most = pick(1, 300);
      std::vector<int32_t> got(static_cast<size_t>(most));
      got.resize(static_cast<size_t>(s.NextMembers(v, limit, got.data(), most)));
      std::vector<int32_t> want;
      for (int32_t n = v + 1; n <= limit && static_cast<int32_t>(want.size()) < most; ++n)
        if (m.in[n]) want.push_back(n);
      ASSERT_EQ(got, want) << v;
    } else if (op < 74 || (op < 80 && v < bound)) {
      bool forward = op < 74;
      int32_t x = v, last, count;
      walk(v, forward ? 1 : -1, 1, last, count);
      bool found = forward ? s.NextBitSet(x) : s.PriorBitSet(x);
      ASSERT_EQ(found, count == 1) << v;
      ASSERT_EQ(x, last) << v;
    } else if (op < 90) {
      bool forward = op < 85;
      int32_t max_bits = pick(1, 40), x = v, r = 0, last, count;
      walk(v, forward ? 1 : -1, max_bits, last, count);
      bool found = forward ? s.NextBitsSet(x, r, max_bits) : s.PriorBitsSet(x, r, max_bits);
      ASSERT_EQ(found, count == max_bits) << v;
      ASSERT_EQ(r, count) << v;
      ASSERT_EQ(x, last) << v;
    } else if (op < 93) {
      s.AndBits(other);
      for (int32_t n = 1; n <= bound; ++n) m.in[n] &= mo.in[n];
      check_all();
    } else if (op < 96) {
      s.OrBits(other);
      for (int32_t n = 1; n <= bound; ++n) m.in[n] |= mo.in[n];
      check_all();
    } else if (op < 98 && pick(0, 7) == 0) {
      // Complement, then thin out again so that the run keeps testing sparse shapes.
      s.NotBits();
      for (int32_t n = 1; n <= bound; ++n) m.in[n] ^= 1;
      check_all();
      for (int32_t n = 1; n <= bound; ++n)
        if (m.in[n] && pick(0, 99) < 98) {
          s.ClearBit(n);
          m.in[n] = 0;
        }
      check_all();
    } else if (op == 98) {
      s.Assign(other);
      m = mo;
      check_all();
    } else if (op == 99 && pick(0, 3) == 0) {
      // Every member up to v, then empty again.
      s.FBitCount = v;
      s.SetBits();
      for (int32_t n = 1; n <= bound; ++n) m.in[n] = n <= v;
      s.FBitCount = bound;
      check_all();
      ASSERT_EQ(s.TotalBitsSet(), v);
      s.ClearBits();
      std::fill(m.in.begin(), m.in.end(), 0);
      check_all();
    }
  }
  check_all();
  ASSERT_EQ(s.TotalBitsSet(), static_cast<int32_t>(m.Members().size()));
}

// Ranges set a word (or a leaf) at a time: within one word, across words and leaves, cut
// at the bit count and at 1, each against the same bits set one by one.
TEST(DenseBitmap, SetBitRangeMatchesSettingEachBit) {
  struct RangeCase {
    int32_t From, To;
  };
  for (const RangeCase c : {RangeCase{1, 1}, {3, 17}, {30, 33}, {32, 64}, {1, 200}, {-5, 4}, {190, 500},
                            {64, 63}, {33, 96}}) {
    TKOLVEXBitmap ranged, single;
    ranged.SetBitCount(200);
    single.SetBitCount(200);
    ranged.SetBit(100);
    single.SetBit(100);
    ranged.SetBitRange(c.From, c.To);
    for (int32_t n = std::max(c.From, 1); n <= std::min(c.To, 200); ++n) single.SetBit(n);
    for (int32_t n = 1; n <= 200; ++n) ASSERT_EQ(ranged.BitSet(n), single.BitSet(n)) << c.From << ".." << c.To << " bit " << n;
    int32_t past = 200;
    EXPECT_FALSE(ranged.NextBitSet(past));
  }
}

TEST(SparseBitmap, SetRangeMatchesSettingEachBit) {
  struct RangeCase {
    int32_t From, To;
  };
  for (const RangeCase c : {RangeCase{1, 256}, {250, 520}, {256, 257}, {1000, 70000}, {65530, 65542}, {7, 6}}) {
    TKOLVEXSparseBitmap ranged, single;
    ranged.FBitCount = single.FBitCount = 80000;
    ranged.SetBit(5);
    single.SetBit(5);
    ranged.SetRange(c.From, c.To);
    for (int32_t n = c.From; n <= c.To; ++n) single.SetBit(n);
    EXPECT_EQ(ranged.TotalBitsSet(), single.TotalBitsSet()) << c.From << ".." << c.To;
    int32_t a = 0, b = 0;
    for (;;) {
      const bool more = ranged.NextBitSet(a);
      ASSERT_EQ(more, single.NextBitSet(b));
      if (!more) break;
      ASSERT_EQ(a, b);
    }
  }
}

}  // namespace
}  // namespace kolvex
