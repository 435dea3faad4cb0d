// Handle tables: lowest free handles, capacity, ownership and per-handle locks.
#include "engine/core/storage/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Counts its destructions; may remove itself from a table as it goes.
struct Item : TKOLVEXHandleObject {
  explicit Item(int* freed = nullptr, TKOLVEXHandleObjects* table = nullptr) : freed(freed), table(table) {}
  ~Item() override {
    if (table) table->RemoveObject(this, true);
    if (freed) ++*freed;
  }
  int* freed;
  TKOLVEXHandleObjects* table;
};

TEST(HandleTable, LowestFreeHandleAndCapacity) {
  TKOLVEXHandleObjects table(64, false);
  std::vector<Item*> items;
  for (int i = 1; i <= 64; ++i) {
    items.push_back(new Item);
    table.AddObject(items.back());
    ASSERT_EQ(items.back()->FHandle, i);
  }
  EXPECT_TRUE(table.RemoveObject(items[2]));
  EXPECT_EQ(items[2]->FHandle, 0);
  EXPECT_FALSE(table.ObjectExists(3));
  auto* again = new Item;
  table.AddObject(again);
  EXPECT_EQ(again->FHandle, 3);
  delete items[2];
  Item extra;
  try {
    table.AddObject(&extra);
    FAIL() << "a full table took another object";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (64) exceeded");
  }
  EXPECT_EQ(extra.FHandle, 0);
}

TEST(HandleTable, RemoveNeedsTheObjectThatHoldsTheHandle) {
  TKOLVEXHandleObjects table(16, false);
  Item loose;
  EXPECT_FALSE(table.RemoveObject(&loose));  // handle 0
  auto* a = new Item;
  table.AddObject(a);
  Item impostor;
  impostor.FHandle = a->FHandle;  // a stale handle
  EXPECT_FALSE(table.RemoveObject(&impostor));
  EXPECT_EQ(table.FindObject(1), a);
}

TEST(HandleTable, IterationInHandleOrder) {
  TKOLVEXHandleObjects table(16, false);
  int32_t h = 0;
  Item dummy;
  TKOLVEXHandleObject* obj = &dummy;
  EXPECT_FALSE(table.NextObject(h, obj));
  EXPECT_EQ(obj, nullptr);
  Item* items[4];
  for (auto*& it : items) table.AddObject(it = new Item);
  ASSERT_TRUE(table.RemoveObject(items[1]));
  delete items[1];
  std::vector<int32_t> seen;
  for (h = 0; table.NextObject(h, obj);) {
    EXPECT_EQ(obj->FHandle, h);
    seen.push_back(h);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4}));
  // ClearObject frees the handle but leaves the object its number; SetObject stores it back.
  table.ClearObject(items[2]);
  EXPECT_FALSE(table.ObjectExists(3));
  EXPECT_EQ(items[2]->FHandle, 3);
  table.SetObject(items[2]);
  EXPECT_EQ(table.FindObject(3), items[2]);
  table.SetNumObjects(10);
  EXPECT_EQ(table.NumObjects(), 10);
  table.SetNumObjects(2);
  EXPECT_EQ(table.NumObjects(), 10);
}

TEST(HandleTable, FreesItsObjectsEvenWhenTheyRemoveThemselves) {
  int freed = 0;
  {
    TKOLVEXHandleObjects table(16, true);
    for (int i = 0; i < 5; ++i) table.AddObject(new Item(&freed, &table), i == 0);
    table.FreeObjects();
    EXPECT_EQ(freed, 5);
    EXPECT_FALSE(table.ObjectExists(1));
    table.AddObject(new Item(&freed, &table));
  }
  EXPECT_EQ(freed, 6);
}

TEST(HandleTable, ObjectLocks) {
  TKOLVEXHandleObjects table(16, true);
  auto* a = new Item;
  table.AddObject(a, true);  // locked for its user
  std::thread([&] { EXPECT_FALSE(table.LockObject(a, 0)); }).join();
  // Released on another thread than the one that took it.
  std::thread([&] { EXPECT_TRUE(table.UnlockObject(a)); }).join();
  EXPECT_TRUE(table.LockObject(a, 0));
  EXPECT_TRUE(table.UnlockObject(a));

  auto* b = new Item;
  table.AddObject(b);
  EXPECT_FALSE(table.UnlockObject(b));  // its lock was never made
  // A handle whose lock is still held cannot be handed out with its lock taken.
  ASSERT_TRUE(table.LockObject(b, 0));
  int32_t handle_b = b->FHandle;
  ASSERT_TRUE(table.RemoveObject(b));
  delete b;
  auto* c = new Item;
  try {
    table.AddObject(c, true);
    FAIL() << "the held lock was ignored";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot lock new handle object (" + std::to_string(handle_b) + ")");
  }
  EXPECT_EQ(table.FindObject(handle_b), c);  // it stays stored
  EXPECT_TRUE(table.RemoveObject(c, true));  // and gives the lock back as it leaves
  delete c;
  EXPECT_TRUE(table.LockObject(a, 0) && table.UnlockObject(a));

  TKOLVEXHandleObjects plain(16, false);
  Item d;
  plain.AddObject(&d);
  EXPECT_FALSE(plain.LockObject(&d, 0));
  EXPECT_FALSE(plain.UnlockObject(&d));
  plain.RemoveObject(&d);
}

TEST(HandleTable, ConcurrentLockersCreateOneLock) {
  TKOLVEXHandleObjects table(64, true);
  auto* a = new Item;
  table.AddObject(a);
  std::atomic<int> inside{0}, overlaps{0}, timeouts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!table.LockObject(a, 10000)) {
          ++timeouts;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
        table.UnlockObject(a);
      }
    });
  // Meanwhile the table grows, which moves its arrays.
  for (int i = 0; i < 40; ++i) table.AddObject(new Item);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(timeouts, 0);
}

}  // namespace
}  // namespace kolvex
