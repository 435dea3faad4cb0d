// The block table against a plain map under random inserts, extractions, look-ups,
// clears and shrinks: every number stays findable after the entries around it move back
// into a hole, across growth and wrap-around of the probe runs.
#include "engine/core/storage/block_table.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace kolvex {
namespace {

struct TBlock {
  explicit TBlock(int32_t N) : Number(N) {}
  int32_t Number;
};

TEST(BlockTableTest, AgreesWithAMapUnderRandomChanges) {
  // Small number ranges make long probe runs; spaced numbers collide on their low bits.
  struct Case {
    int32_t Range, Spacing;
  };
  for (const Case c : {Case{40, 1}, Case{3000, 1}, Case{200, 64}, Case{200, 4096}}) {
    SCOPED_TRACE(::testing::Message() << "range " << c.Range << " spacing " << c.Spacing);
    TBlockTable<TBlock> table;
    std::map<int32_t, TBlock*> model;
    std::mt19937 rng(uint32_t(c.Range * 31 + c.Spacing));
    for (int step = 0; step < 20000; ++step) {
      const int32_t n = 1 + int32_t(rng() % uint32_t(c.Range)) * c.Spacing;
      const uint32_t op = rng() % 100;
      if (op < 45) {
        auto block = std::make_unique<TBlock>(n);
        TBlock* raw = block.get();
        const bool inserted = table.Insert(n, block);
        ASSERT_EQ(inserted, model.count(n) == 0);
        if (inserted) {
          model[n] = raw;
          ASSERT_EQ(block, nullptr);
        } else {
          ASSERT_NE(block, nullptr);  // left with the caller
        }
      } else if (op < 80) {
        std::unique_ptr<TBlock> taken = table.Extract(n);
        auto it = model.find(n);
        ASSERT_EQ(taken.get(), it == model.end() ? nullptr : it->second);
        if (it != model.end()) model.erase(it);
      } else if (op < 99) {
        auto it = model.find(n);
        ASSERT_EQ(table.Find(n), it == model.end() ? nullptr : it->second);
      } else if (rng() % 4 == 0) {
        table.Clear();
        model.clear();
      } else {
        table.Shrink(model.size());
      }
      ASSERT_EQ(table.Size(), model.size());
    }
    for (const auto& [number, block] : model) {
      ASSERT_EQ(table.Find(number), block);
      ASSERT_EQ(block->Number, number);
    }
  }
}

TEST(BlockTableTest, RefusesNumbersThatAreNoBlocks) {
  TBlockTable<TBlock> table;
  for (int32_t n : {0, -1, -2147483647 - 1}) {
    auto block = std::make_unique<TBlock>(n);
    EXPECT_FALSE(table.Insert(n, block));
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(table.Find(n), nullptr);
    EXPECT_EQ(table.Extract(n), nullptr);
  }
  auto one = std::make_unique<TBlock>(1);
  ASSERT_TRUE(table.Insert(1, one));
  // An empty slot reads as number 0: a look-up of 0 must not take it for a block.
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Size(), 1u);
}

}  // namespace
}  // namespace kolvex
