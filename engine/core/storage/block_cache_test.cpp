// The block cache over a small table file of 16-byte blocks: appending, lookup,
// read-ahead runs, writes in runs, growth instead of writes, change detection on a miss,
// and failed writes that must leave the blocks dirty.
#include "engine/core/storage/block_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/table_file_testing.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using testing_files::TestCacheCursor;
using testing_files::TestTableOwner;
using testing_support::TempDir;

constexpr int32_t kBlock = 16;
constexpr int32_t kHeader = 8;

// A table file whose 8-byte header holds the blocks in use and an update stamp.
class TestBlockFile : public TKOLVEXBufferedFile {
 public:
  TestBlockFile(TKOLVEXTableFileOwner& Owner, TKOLVEXFileRegistry* Registry)
      : TKOLVEXBufferedFile(Owner, Registry) {}
  using TKOLVEXBufferedFile::ReadAheadRuns;
  using TKOLVEXBufferedFile::TBlockRun;

  std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() override {
    return std::make_unique<TKOLVEXBuffer>(*this);
  }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseTableError(KOLVEX_FILECORRUPT, "T"); }
  void CheckFileFull() override {
    if (FBlocks >= FMaxBlocks) RaiseTableError(KOLVEX_TABLEFULL, "T");
  }
  void AddEndingBlock() override { ++FBlocks; }
  int32_t MaxBufferCount() override { return FMaxBuffers; }
  int32_t MaxReadAhead() override { return FReadAheadLimit; }
  int32_t DiskBlockSize() override { return kBlock; }
  int32_t DataBlockSize() override { return kBlock; }
  int64_t HeaderLength() override { return kHeader; }
  int32_t BlocksInUse() override { return FBlocks; }
  int32_t HeaderUpdateStamp() override { return FStamp; }
  int32_t RecentBufferCount() override { return 4; }
  uint8_t BufferGrowStep() override { return 4; }
  int32_t ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t Direction) override {
    return Cursor != nullptr ? Cursor->CalcReadAheadRecords(ReadAheadBuffers(), Direction) : 1;
  }
  void ReadHeader() override {
    uint8_t h[kHeader];
    LockFile();
    Seek(0, 0);
    Read(h, kHeader);
    UnlockFile();
    std::memcpy(&FBlocks, h, 4);
    std::memcpy(&FStamp, h + 4, 4);
  }
  bool WriteHeader(bool) override {
    ++FStamp;
    uint8_t h[kHeader];
    std::memcpy(h, &FBlocks, 4);
    std::memcpy(h + 4, &FStamp, 4);
    LockFile();
    Seek(0, 0);
    Write(h, kHeader);
    UnlockFile();
    return true;
  }
  void UpdateHeaderStamp() override { ++FStamp; }
  void CheckHeader() override {}
  bool RepairHeader(TKOLVEXCacheCursor&, bool) override { return true; }
  bool CheckForChanges() override {
    const int32_t stamp = FStamp;
    ReadHeader();
    return stamp != FStamp;
  }

  int32_t FBlocks = 0;
  int32_t FStamp = 0;
  int32_t FMaxBlocks = 1000;
  int32_t FMaxBuffers = 64;
  int32_t FReadAheadLimit = 16;
};


class BlockCacheTest : public ::testing::Test {
 protected:
  BlockCacheTest() : registry(hooks) {}

  std::unique_ptr<TestBlockFile> Create(bool exclusive, int32_t maxBuffers) {
    auto f = std::make_unique<TestBlockFile>(owner, &registry);
    f->FFileName = dir.file("t.blk");
    f->FExclusive = exclusive;
    f->FMaxBuffers = maxBuffers;
    f->CreateFile();
    f->WriteHeader(true);
    f->InitializeBuffers();
    return f;
  }
  // Appends blocks 1..n, block i filled with the byte i, and writes them out.
  std::unique_ptr<TestBlockFile> CreateFilled(int32_t n, bool exclusive, int32_t maxBuffers) {
    auto f = Create(true, 1024);
    for (int32_t i = 1; i <= n; ++i) Set(*f, i, uint8_t(i));
    f->FlushBuffers();
    f->WriteHeader(true);
    f->CloseFile();
    f->FExclusive = exclusive;
    f->FMaxBuffers = maxBuffers;
    f->OpenFile();
    f->ReadHeader();
    f->InitializeBuffers();
    return f;
  }
  // Gets block n (new or cached), fills it with value, releases it.
  static void Set(TestBlockFile& f, int32_t n, uint8_t value) {
    TKOLVEXBuffer* b = nullptr;
    ASSERT_TRUE(f.GetBuffer(nullptr, 0, n, false, 0, b));
    std::memset(b->Data(), value, kBlock);
    b->MarkDirty();
    f.PutBuffer(b);
  }
  static uint8_t Get(TestBlockFile& f, int32_t n, TKOLVEXCacheCursor* cursor = nullptr,
                     uint8_t direction = 0) {
    TKOLVEXBuffer* b = nullptr;
    EXPECT_TRUE(f.GetBuffer(cursor, 0, n, direction != 0, direction, b));
    if (b == nullptr) return 0xEE;
    const uint8_t v = b->Data()[0];
    f.PutBuffer(b);
    return v;
  }
  std::vector<uint8_t> Disk() const {
    std::ifstream in(dir.file("t.blk"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The first byte of block n on disk, or -1 past the end.
  int DiskBlock(int32_t n) const {
    const auto d = Disk();
    const size_t at = size_t(kHeader + (n - 1) * kBlock);
    return at < d.size() ? d[at] : -1;
  }

  TempDir dir;
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
  TestTableOwner owner;
  TestCacheCursor cursor;
};

// The same file with its blocks in its slot arena, as the table files make theirs.
class ArenaBlockFile : public TestBlockFile {
 public:
  using TestBlockFile::TestBlockFile;
  std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() override {
    return std::unique_ptr<TKOLVEXBuffer>(new (*this) TKOLVEXBuffer(*this));
  }
};

// Blocks in the arena over several of its chunks each keep their own bytes; slots the
// cache gives up are used again for later blocks instead of new chunks; dropping the cache
// gives every chunk back, and the file goes on afterwards.
TEST_F(BlockCacheTest, BlocksInTheSlotArenaKeepTheirBytesAndFreedSlotsAreUsedAgain) {
  auto f = std::make_unique<ArenaBlockFile>(owner, &registry);
  f->FFileName = dir.file("t.blk");
  f->FExclusive = true;
  f->FMaxBuffers = 1024;
  f->CreateFile();
  f->WriteHeader(true);
  f->InitializeBuffers();
  for (int32_t i = 1; i <= 300; ++i) Set(*f, i, uint8_t(i * 7));
  EXPECT_EQ(f->SlotArena().Live(), 300u);
  EXPECT_EQ(size_t(f->BufferCount()), f->SlotArena().Live());
  for (int32_t i = 1; i <= 300; ++i) ASSERT_EQ(Get(*f, i), uint8_t(i * 7)) << i;
  const size_t made = f->SlotArena().Made();
  EXPECT_GE(made, 300u);

  f->FlushBuffers();
  f->WriteHeader(true);
  f->FMaxBuffers = 10;
  f->AdjustBuffers();
  EXPECT_EQ(f->SlotArena().Live(), size_t(f->BufferCount()));
  EXPECT_LE(f->SlotArena().Live(), 10u);
  f->FMaxBuffers = 1024;
  f->AdjustBuffers();
  for (int32_t i = 301; i <= 500; ++i) Set(*f, i, uint8_t(i * 7));
  EXPECT_EQ(f->SlotArena().Made(), made);
  for (int32_t i = 500; i >= 1; --i) ASSERT_EQ(Get(*f, i), uint8_t(i * 7)) << i;
  f->FlushBuffers();
  f->WriteHeader(true);

  f->FreeBuffers();
  EXPECT_EQ(f->SlotArena().Live(), 0u);
  EXPECT_EQ(f->SlotArena().Made(), 0u);
  Set(*f, 501, 9);
  EXPECT_EQ(Get(*f, 501), 9);
  EXPECT_EQ(Get(*f, 250), uint8_t(250 * 7));
  EXPECT_EQ(DiskBlock(250), uint8_t(250 * 7));
}

TEST_F(BlockCacheTest, NewBlocksAreZeroFilledWithoutAReadAndBadNumbersAreDamage) {
  auto f = Create(true, 8);
  f->FMaxBlocks = 3;
  for (int32_t n = 1; n <= 3; ++n) {
    TKOLVEXBuffer* b = nullptr;
    ASSERT_TRUE(f->GetBuffer(&cursor, 0, n, true, 1, b));
    EXPECT_EQ(b->Number(), n);
    EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + kBlock), std::vector<uint8_t>(kBlock, 0));
    f->PutBuffer(b);
  }
  EXPECT_EQ(f->BlocksInUse(), 3);
  EXPECT_EQ(f->Reads(), 0);
  EXPECT_EQ(cursor.FReadLockCalls, 0);
  TKOLVEXBuffer* b = nullptr;
  EXPECT_EQ(EngineCode([&] { f->GetBuffer(&cursor, 0, 4, false, 0, b); }), KOLVEX_TABLEFULL);
  EXPECT_EQ(EngineCode([&] { f->GetBuffer(&cursor, 0, 0, false, 0, b); }), KOLVEX_FILECORRUPT);
  EXPECT_EQ(EngineCode([&] { f->GetBuffer(&cursor, 0, 5, false, 0, b); }), KOLVEX_FILECORRUPT);
  EXPECT_EQ(EngineCode([&] { f->GetBuffer(&cursor, 0, -2, false, 0, b); }), KOLVEX_FILECORRUPT);
  EXPECT_EQ(f->BlocksInUse(), 3);
}

// Blocks whose numbers share a slot of the cache's lookaside (numbers 64 apart, in a
// cache of 20 blocks) come and go, are changed and given up to make room, over and over:
// every read finds the block of its own number with its latest bytes, and a block the
// cache reports as held is that block.
TEST_F(BlockCacheTest, BlocksSharingALookasideSlotAreNeverMistakenForEachOther) {
  auto f = CreateFilled(250, true, 20);
  std::vector<uint8_t> model(251);
  for (int32_t n = 1; n <= 250; ++n) model[size_t(n)] = uint8_t(n);
  std::mt19937 rng(20261212);
  for (int step = 0; step < 4000; ++step) {
    // Mostly one class of colliding numbers, sometimes anywhere.
    const int32_t n = rng() % 4 != 0 ? int32_t(7 + 64 * (rng() % 4)) : int32_t(rng() % 250 + 1);
    if (rng() % 5 == 0) {
      const uint8_t v = uint8_t(rng());
      Set(*f, n, v);
      model[size_t(n)] = v;
    } else {
      ASSERT_EQ(Get(*f, n), model[size_t(n)]) << "block " << n << " step " << step;
    }
    const int32_t m = int32_t(rng() % 250 + 1);
    if (const TKOLVEXBuffer* cached = f->FindCachedBuffer(m)) {
      ASSERT_EQ(cached->Number(), m);
      ASSERT_EQ(cached->Data()[0], model[size_t(m)]) << "block " << m;
    }
  }
  // Dropped after writing (a dropped cache forgets unwritten changes): nothing is held,
  // and the blocks come back from the file.
  f->FlushBuffers();
  f->FreeBuffers();
  for (int32_t n = 1; n <= 250; ++n) ASSERT_EQ(f->FindCachedBuffer(n), nullptr);
  for (int32_t n : {7, 71, 135, 199}) EXPECT_EQ(Get(*f, n), model[size_t(n)]);
}

TEST_F(BlockCacheTest, DirtyBlocksAreWrittenInRunsOfConsecutiveNumbers) {
  struct Case {
    bool exclusive;
    std::vector<int32_t> releaseOrder;
    int32_t writes;
  };
  // Exclusive or shared, the queue is written in block order, whatever the release order.
  const Case cases[] = {{true, {9, 3, 5, 4}, 2}, {false, {3, 4, 5, 9}, 2}, {false, {9, 3, 5, 4}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.exclusive << " writes " << c.writes);
    auto f = CreateFilled(10, c.exclusive, 64);
    for (int32_t n : c.releaseOrder) Set(*f, n, uint8_t(100 + n));
    EXPECT_EQ(f->WriteQueueCount(), 4);
    EXPECT_TRUE(f->FlushBuffers());
    EXPECT_EQ(f->Writes(), c.writes);
    EXPECT_EQ(f->WriteQueueCount(), 0);
    EXPECT_FALSE(f->FlushBuffers());
    for (int32_t n = 1; n <= 10; ++n) {
      const bool changed = n == 3 || n == 4 || n == 5 || n == 9;
      EXPECT_EQ(DiskBlock(n), changed ? 100 + n : n) << n;
      EXPECT_FALSE(f->FindCachedBuffer(n) != nullptr && f->FindCachedBuffer(n)->IsDirty());
    }
    f->CloseFile();
  }
}

TEST_F(BlockCacheTest, ACacheThatMayNotWriteGrowsInsteadAndRollbackLeavesTheDiskAlone) {
  struct Case {
    bool exclusive, inTransaction;
    bool writesToMakeRoom;
  };
  const Case cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << c.exclusive << " tx " << c.inTransaction);
    auto f = CreateFilled(4, c.exclusive, 4);
    owner.FInTransaction = c.inTransaction;
    for (int32_t n = 1; n <= 4; ++n) Set(*f, n, uint8_t(50 + n));
    Set(*f, 5, 55);
    if (c.writesToMakeRoom) {
      EXPECT_GT(f->Writes(), 0);
      EXPECT_EQ(f->BufferCapacity(), 4);
      EXPECT_EQ(DiskBlock(1), 51);
    } else {
      EXPECT_EQ(f->Writes(), 0);
      EXPECT_EQ(f->BufferCapacity(), 4 + 4);  // grown by the step
      EXPECT_EQ(f->BufferCount(), 5);
      for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(DiskBlock(n), n);
      EXPECT_EQ(DiskBlock(5), -1);
      // Nothing may be dropped while it is dirty.
      f->AdjustBuffers();
      EXPECT_EQ(f->BufferCount(), 5);
    }
    if (c.inTransaction) {
      // A rollback drops the blocks; the disk still holds the state before.
      f->FreeBuffers();
      f->ReadHeader();
      EXPECT_EQ(f->BlocksInUse(), 4);
      for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(Get(*f, n), n);
    } else {
      f->FlushBuffers();
      f->AdjustBuffers();
      EXPECT_LE(f->BufferCount(), 4);
      EXPECT_EQ(f->BufferCapacity(), 4);
      for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(DiskBlock(n), 50 + n);
    }
    owner.FInTransaction = false;
    f->CloseFile();
  }
}

// Blocks a transaction changed wait out of the way of the search for a block to reuse:
// reads go on reusing clean blocks, and once written the changed ones give way again.
TEST_F(BlockCacheTest, ChangedBlocksWaitingForTheCommitStayOutOfTheWayAndGiveWayAfterIt) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto f = CreateFilled(60, exclusive, 8);
    owner.FInTransaction = true;
    for (int32_t n = 1; n <= 20; ++n) Set(*f, n, uint8_t(100 + n));
    const int32_t grown = f->BufferCount();
    EXPECT_GE(grown, 20);
    for (int round = 0; round < 3; ++round)
      for (int32_t n = 21; n <= 60; ++n) ASSERT_EQ(Get(*f, n), n);
    // The clean blocks were reused; only a few came on top of the changed ones (a shared
    // file keeps room for a read-ahead run besides).
    if (exclusive) { EXPECT_LE(f->BufferCount(), grown + 8); }
    for (int32_t n = 1; n <= 20; ++n) EXPECT_EQ(Get(*f, n), 100 + n);
    owner.FInTransaction = false;
    EXPECT_TRUE(f->FlushBuffers());
    f->AdjustBuffers();
    EXPECT_LE(f->BufferCount(), 8);
    for (int32_t n = 1; n <= 60; ++n) EXPECT_EQ(Get(*f, n), n <= 20 ? 100 + n : n) << n;
    f->CloseFile();
  }
}

// A transaction that has changed more blocks than the cache's budget still keeps a whole
// budget of clean blocks: what it reads again and again (the pages it searches by) is
// read from the file once, not once per pass.
TEST_F(BlockCacheTest, ChangedBlocksOfATransactionLeaveTheCleanBudgetWhole) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto f = CreateFilled(40, exclusive, 8);
    f->FReadAheadLimit = 1;
    f->InitializeBuffers();
    owner.FInTransaction = true;
    for (int32_t n = 1; n <= 20; ++n) Set(*f, n, uint8_t(100 + n));
    for (int32_t n = 21; n <= 28; ++n) ASSERT_EQ(Get(*f, n), n);
    const int32_t reads = f->Reads();
    for (int round = 0; round < 3; ++round)
      for (int32_t n = 21; n <= 28; ++n) ASSERT_EQ(Get(*f, n), n);
    EXPECT_EQ(f->Reads(), reads);
    // Beyond the budget clean blocks give way again: the cache stops growing.
    for (int32_t n = 29; n <= 40; ++n) ASSERT_EQ(Get(*f, n), n);
    EXPECT_LE(f->BufferCount(), 20 + 8 + 4);
    for (int32_t n = 1; n <= 20; ++n) EXPECT_EQ(Get(*f, n), 100 + n);
    // After the commit the cache comes back to its budget.
    owner.FInTransaction = false;
    EXPECT_TRUE(f->FlushBuffers());
    f->AdjustBuffers();
    EXPECT_LE(f->BufferCount(), 8);
    for (int32_t n = 1; n <= 20; ++n) EXPECT_EQ(DiskBlock(n), 100 + n);
    f->CloseFile();
  }
}

TEST_F(BlockCacheTest, ReadAheadReadsARunInOneSystemRead) {
  auto f = CreateFilled(20, false, 64);
  cursor.FReadAhead = 8;
  EXPECT_EQ(Get(*f, 3, &cursor, 1), 3);
  EXPECT_EQ(f->Reads(), 1);
  EXPECT_EQ(f->TotalReads(), 8 * kBlock);
  for (int32_t n = 4; n <= 10; ++n) EXPECT_EQ(Get(*f, n, &cursor, 1), n);
  EXPECT_EQ(f->Reads(), 1);
  EXPECT_EQ(f->CacheMisses(), 1);
  // The next run stops at the first cached block after the wanted one.
  EXPECT_EQ(Get(*f, 1, &cursor, 1), 1);
  EXPECT_EQ(f->TotalReads(), 8 * kBlock + 2 * kBlock);
  // A backward run for block 2 of 8 blocks never reaches below block 1.
  f->FreeBuffers();
  EXPECT_EQ(Get(*f, 2, &cursor, 2), 2);
  EXPECT_EQ(f->TotalReads(), 10 * kBlock + 2 * kBlock);
  EXPECT_EQ(f->BufferCount(), 2);
  // A run at the end stops at the last block.
  EXPECT_EQ(Get(*f, 18, &cursor, 1), 18);
  EXPECT_EQ(f->TotalReads(), 12 * kBlock + 3 * kBlock);
  EXPECT_EQ(cursor.FReadLockCalls, 4);
}

// Runs read together land in the cache as runs read one by one do (the file that may
// write to make room reads them so): the blocks of each run, the last cut at the end of
// the file; a block changed in the cache keeps its new content; a run whose first block
// is cached, or that lies outside the file, is not read; one counted read per run read.
TEST_F(BlockCacheTest, RunsReadTogetherFillTheCacheAsSingleRunsWould) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    auto f = CreateFilled(40, exclusive, 64);
    Set(*f, 13, 113);
    EXPECT_EQ(Get(*f, 30), 30);
    const int32_t readsBefore = f->Reads();
    const TestBlockFile::TBlockRun runs[] = {{3, 2}, {12, 3}, {20, 1}, {30, 2}, {38, 5}, {0, 2}, {45, 1}};
    f->ReadAheadRuns(runs, int32_t(std::size(runs)), 0);
    EXPECT_EQ(f->Reads() - readsBefore, 4);
    for (int32_t n : {3, 4, 12, 14, 20, 38, 39, 40}) {
      const TKOLVEXBuffer* b = f->FindCachedBuffer(n);
      ASSERT_NE(b, nullptr) << n;
      EXPECT_EQ(b->Data()[0], n) << n;
      EXPECT_EQ(b->Data()[kBlock - 1], n) << n;
      EXPECT_FALSE(b->IsDirty()) << n;
    }
    ASSERT_NE(f->FindCachedBuffer(13), nullptr);
    EXPECT_EQ(f->FindCachedBuffer(13)->Data()[0], 113);
    for (int32_t n : {2, 5, 11, 15, 21, 31, 37}) EXPECT_EQ(f->FindCachedBuffer(n), nullptr) << n;
    f->FlushBuffers();
    EXPECT_EQ(DiskBlock(13), 113);
    f->CloseFile();
  }
}

TEST_F(BlockCacheTest, ARunNeverOverwritesACachedBlockThatIsNewer) {
  auto f = CreateFilled(10, false, 64);
  cursor.FReadAhead = 8;
  // Block 4 changed and released (queued), block 5 changed and still held.
  Set(*f, 4, 44);
  TKOLVEXBuffer* held = nullptr;
  ASSERT_TRUE(f->GetBuffer(nullptr, 0, 5, false, 0, held));
  std::memset(held->Data(), 55, kBlock);
  held->MarkDirty();
  EXPECT_EQ(Get(*f, 6, &cursor, 2), 6);  // reads 1..6 backward
  EXPECT_EQ(held->Data()[0], 55);
  f->PutBuffer(held);
  EXPECT_EQ(Get(*f, 4), 44);
  EXPECT_EQ(Get(*f, 5), 55);
  EXPECT_EQ(Get(*f, 3), 3);
}

TEST_F(BlockCacheTest, BlocksWrittenWhileARunIsDistributedKeepTheirNewContent) {
  // An exclusive cache of 4 full of dirty blocks: distributing a backward run over 4..6
  // must write them to make room, and block 5, written then, is in the run.
  for (bool fiveIsOldest : {true, false}) {
    SCOPED_TRACE(fiveIsOldest);
    auto f = CreateFilled(10, true, 4);
    f->FReadAheadLimit = 3;
    f->InitializeBuffers();
    cursor.FReadAhead = 3;
    const std::vector<int32_t> order = fiveIsOldest ? std::vector<int32_t>{5, 1, 2, 3}
                                                    : std::vector<int32_t>{1, 2, 3, 5};
    for (int32_t n : order) Set(*f, n, uint8_t(100 + n));
    EXPECT_EQ(Get(*f, 6, &cursor, 2), 6);
    EXPECT_EQ(Get(*f, 5), 105);
    EXPECT_EQ(Get(*f, 4), 4);
    EXPECT_EQ(DiskBlock(5), 105);
    f->CloseFile();
  }
}

TEST_F(BlockCacheTest, AMissThatFindsAChangeAnswersFalseWithAnEmptyCache) {
  auto f = CreateFilled(10, false, 64);
  EXPECT_EQ(Get(*f, 2, &cursor), 2);
  cursor.FOnReadLock = [&] {
    f->FreeBuffers();  // what the table manager does on a change
    return true;
  };
  EXPECT_EQ(Get(*f, 2, &cursor), 2);  // a hit asks nothing
  EXPECT_EQ(cursor.FReadLockCalls, 1);
  TKOLVEXBuffer* b = reinterpret_cast<TKOLVEXBuffer*>(1);
  EXPECT_FALSE(f->GetBuffer(&cursor, 0, 7, true, 1, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(f->BufferCount(), 0);
  EXPECT_EQ(f->Reads(), 1);
  // Strict change detection does not ask on a miss.
  owner.FStrictChangeDetection = true;
  EXPECT_EQ(Get(*f, 7, &cursor), 7);
  EXPECT_EQ(cursor.FReadLockCalls, 2);
  owner.FStrictChangeDetection = false;
}

TEST_F(BlockCacheTest, AFileCutShortBeforeTheWantedBlockIsAReadError) {
  auto f = CreateFilled(6, false, 64);
  f->FBlocks = 9;  // the header claims more than the disk holds
  EXPECT_EQ(EngineCode([&] { Get(*f, 8); }), KOLVEX_READERR);
  // A run that only partly lies on disk still gives the wanted block.
  cursor.FReadAhead = 8;
  EXPECT_EQ(Get(*f, 5, &cursor, 1), 5);
  EXPECT_EQ(f->FindCachedBuffer(7), nullptr);
}

// The write failures run in a child process with a file size limit: writes past it
// fail in the operating system as on a full disk.
int WithFileSizeLimit(int64_t limit, const std::function<int()>& body) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = rlim_t(limit);
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 200;
  const int result = body();
  setrlimit(RLIMIT_FSIZE, &old);
  return result;
}

// A transaction's run of new blocks kept as one area: counted at once but not cached one by
// one; the bytes the file still holds past its old end (left over) never reach a reader,
// not even through a read-ahead run; a block of the area is handed out and, changed, goes
// back into it; the flush writes the queued blocks before it, the area and those after it
// where they belong; a rollback leaves the disk alone; a full file stops the area after the
// blocks that fit.
TEST_F(BlockCacheTest, BlocksAppendedWholeReadChangeAndFlushAsCachedOnesWould) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    auto f = CreateFilled(4, exclusive, 64);
    {
      std::ofstream out(dir.file("t.blk"), std::ios::binary | std::ios::app);
      const std::string stale(size_t(4 * kBlock), char(0x77));
      out.write(stale.data(), std::streamsize(stale.size()));
    }
    EXPECT_FALSE(f->CanAppendBlocksWhole()) << "outside a transaction";
    owner.FInTransaction = true;
    ASSERT_TRUE(f->CanAppendBlocksWhole());
    // Rows of 10 bytes at 12 apart; each block takes 10 of them and zeros after.
    std::vector<uint8_t> rows(12 * 4, 0);
    for (int32_t k = 0; k < 4; ++k) std::memset(rows.data() + 12 * k, 105 + k, 10);
    f->AppendBlocksWhole(rows.data(), 12, 10, 2);
    f->AppendBlocksWhole(rows.data() + 24, 12, 10, 2);
    EXPECT_EQ(f->BlocksInUse(), 8);
    EXPECT_EQ(f->AppendedCount(), 4);
    EXPECT_EQ(f->BufferCount(), 0);
    EXPECT_TRUE(f->HasUnwrittenBlocks());
    cursor.FReadAhead = 8;
    EXPECT_EQ(Get(*f, 3, &cursor, 1), 3);
    for (int32_t n = 5; n <= 8; ++n) {
      TKOLVEXBuffer* b = nullptr;
      ASSERT_TRUE(f->GetBuffer(&cursor, 0, n, true, 1, b));
      EXPECT_EQ(b->Data()[0], 100 + n);
      EXPECT_EQ(b->Data()[9], 100 + n);
      EXPECT_EQ(b->Data()[10], 0);
      EXPECT_EQ(b->Data()[kBlock - 1], 0);
      EXPECT_FALSE(b->IsDirty());
      f->PutBuffer(b);
    }
    Set(*f, 6, 66);  // a changed copy of the area's block
    Set(*f, 2, 42);  // queued before the area
    Set(*f, 9, 99);  // a new block after it
    EXPECT_FALSE(f->CanAppendBlocksWhole()) << "the area no longer ends at the last block";
    EXPECT_EQ(DiskBlock(5), 0x77);
    const int32_t writes = f->Writes();
    ASSERT_TRUE(f->FlushBuffers());
    EXPECT_EQ(f->Writes() - writes, 3);
    EXPECT_EQ(f->AppendedCount(), 0);
    EXPECT_FALSE(f->HasUnwrittenBlocks());
    const uint8_t expected[] = {1, 42, 3, 4, 105, 66, 107, 108, 99};
    for (int32_t n = 1; n <= 9; ++n) EXPECT_EQ(DiskBlock(n), expected[n - 1]) << "block " << n;
    const std::vector<uint8_t> disk = Disk();
    EXPECT_EQ(disk[size_t(kHeader + 4 * kBlock + 10)], 0) << "zeros after the row's bytes";

    // Rolled back: the disk keeps what it had.
    f->WriteHeader(true);
    const std::vector<uint8_t> before = Disk();
    f->AppendBlocksWhole(rows.data(), 12, 10, 3);
    f->FreeBuffers();
    f->ReadHeader();
    EXPECT_EQ(f->BlocksInUse(), 9);
    EXPECT_EQ(f->AppendedCount(), 0);
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(Get(*f, 9), 99);

    // A full file: the blocks that fit are there, the next one raises.
    f->FMaxBlocks = 11;
    EXPECT_EQ(EngineCode([&] { f->AppendBlocksWhole(rows.data(), 12, 10, 4); }), KOLVEX_TABLEFULL);
    EXPECT_EQ(f->BlocksInUse(), 11);
    EXPECT_EQ(f->AppendedCount(), 2);
    EXPECT_EQ(Get(*f, 11), 106);
    f->FreeBuffers();
    owner.FInTransaction = false;
    f->CloseFile();
  }
}

// Existing blocks changed whole in a transaction: the run shows what the cache held (a
// changed cached block included) and takes those blocks over; a read-ahead run or a lookup
// over them gives the run's bytes, never the older file's; a changed copy goes back into
// the run; a run reaching into another joins it; a held block refuses; the disk stays as it
// was until the flush writes every change where it belongs; a rollback leaves the disk alone.
TEST_F(BlockCacheTest, BlocksChangedWholeShowTheirNewBytesEverywhereAndFlushAsCachedOnesWould) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    auto f = CreateFilled(12, exclusive, 64);
    EXPECT_FALSE(f->CanChangeBlocksWhole()) << "outside a transaction";
    owner.FInTransaction = true;
    ASSERT_TRUE(f->CanChangeBlocksWhole());
    Set(*f, 3, 33);       // changed in the cache, queued
    EXPECT_EQ(Get(*f, 4), 4);  // cached clean
    uint8_t* run = f->ChangeBlocksWhole(2, 4);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run[0], 2);
    EXPECT_EQ(run[kBlock], 33) << "the cached change is taken over";
    EXPECT_EQ(run[2 * kBlock], 4);
    EXPECT_EQ(run[3 * kBlock + kBlock - 1], 5);
    EXPECT_EQ(f->FindCachedBuffer(3), nullptr);
    EXPECT_EQ(f->FindCachedBuffer(4), nullptr);
    run[0] = 52;
    run[3 * kBlock] = 55;
    EXPECT_EQ(f->ChangedBlockCount(), 4);
    EXPECT_TRUE(f->HasUnwrittenBlocks());

    EXPECT_EQ(Get(*f, 5), 55);
    Set(*f, 4, 44);  // a changed copy of a block of the run
    cursor.FReadAhead = 8;
    EXPECT_EQ(Get(*f, 1, &cursor, 1), 1);
    EXPECT_EQ(Get(*f, 2), 52) << "a read-ahead run took the file's older bytes";
    EXPECT_EQ(Get(*f, 3), 33);

    // Blocks 5..7 reach into the run 2..5: one run 2..7, the changed copy of 4 taken in.
    uint8_t* more = f->ChangeBlocksWhole(5, 3);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more[0], 55);
    EXPECT_EQ(more[kBlock], 6);
    more[2 * kBlock] = 77;
    EXPECT_EQ(f->ChangedBlockCount(), 6);
    EXPECT_EQ(f->ChangedBlock(4)[0], 44);
    EXPECT_EQ(f->ChangedBlock(8), nullptr);

    TKOLVEXBuffer* held = nullptr;
    ASSERT_TRUE(f->GetBuffer(nullptr, 0, 10, false, 0, held));
    EXPECT_EQ(f->ChangeBlocksWhole(9, 2), nullptr) << "block 10 is held";
    EXPECT_EQ(f->ChangedBlock(9), nullptr);
    f->PutBuffer(held);

    for (int32_t n = 1; n <= 12; ++n) EXPECT_EQ(DiskBlock(n), n) << "block " << n << " before the flush";
    ASSERT_TRUE(f->FlushBuffers());
    EXPECT_FALSE(f->HasUnwrittenBlocks());
    EXPECT_EQ(f->ChangedBlockCount(), 0);
    const uint8_t expected[] = {1, 52, 33, 44, 55, 6, 77, 8, 9, 10, 11, 12};
    for (int32_t n = 1; n <= 12; ++n) EXPECT_EQ(DiskBlock(n), expected[n - 1]) << "block " << n;
    EXPECT_EQ(Disk()[size_t(kHeader + 6 * kBlock + 1)], 7) << "only the changed byte of block 7";

    // Rolled back: the disk keeps what it had, and so does the cache.
    const std::vector<uint8_t> before = Disk();
    f->ChangeBlocksWhole(1, 2)[0] = 11;
    f->FreeBuffers();
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(Get(*f, 1), 1);
    EXPECT_FALSE(f->HasUnwrittenBlocks());
    owner.FInTransaction = false;
    f->CloseFile();
  }
}

// What a commit's capture learns of runs whose blocks change in their heads only: of each
// block, whether its head changed (as the caller marked it, also after a run joined
// another), or the block changed past its head (the cache held it changed, or a changed
// copy came back at the flush, also over a head marked changed), or nothing. A run
// without that promise is one plain write.
class BlockCacheHeadsCapture : public TKOLVEXWriteCapture {
 public:
  struct THeadsWrite {
    int64_t Position;
    std::vector<uint8_t> Bytes;
    TKOLVEXWriteHeads Heads;
  };
  void CaptureWrite(TKOLVEXEngineFile&, int64_t Position, const void* Buffer, int32_t Count) override {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    Plain.push_back({Position, std::vector<uint8_t>(b, b + Count)});
  }
  void CaptureHeadsWrite(TKOLVEXEngineFile&, int64_t Position, const uint8_t* Buffer, int32_t Count,
                         const TKOLVEXWriteHeads& Heads, std::shared_ptr<const void> Owner) override {
    EXPECT_NE(Owner, nullptr);
    HeadsWrites.push_back({Position, std::vector<uint8_t>(Buffer, Buffer + Count), Heads});
  }
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> Plain;
  std::vector<THeadsWrite> HeadsWrites;
};

TEST_F(BlockCacheTest, RunsChangedInTheirHeadsTellTheCaptureWhichBlocksChangedAndHow) {
  auto f = CreateFilled(12, false, 64);
  owner.FInTransaction = true;
  Set(*f, 4, 44);           // changed in the cache: taken over whole
  EXPECT_EQ(Get(*f, 6), 6);  // cached clean: only its head counts
  uint8_t* run = f->ChangeBlocksWhole(3, 4, 2);
  ASSERT_NE(run, nullptr);
  run[0] = 93;  // block 3's head
  f->MarkHeadChanged(3);
  run[3 * kBlock + 1] = 96;  // block 6's
  f->MarkHeadChanged(6);
  // Blocks 6..8 join the run 3..6 under the same promise; the heads changed stay known.
  uint8_t* more = f->ChangeBlocksWhole(6, 3, 2);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more[1], 96);
  more[2 * kBlock + 1] = 98;  // block 8's head
  f->MarkHeadChanged(8);
  more[kBlock] = 97;  // block 7's head, and then a changed copy of it comes back whole
  f->MarkHeadChanged(7);
  Set(*f, 7, 77);
  f->MarkHeadChanged(20);  // outside every run: nothing
  // A run without the promise: a plain write.
  f->ChangeBlocksWhole(11, 1)[5] = 111;

  BlockCacheHeadsCapture capture;
  f->FCapture = &capture;
  ASSERT_TRUE(f->FlushBuffers());
  f->FCapture = nullptr;
  ASSERT_EQ(capture.HeadsWrites.size(), 1u);
  const BlockCacheHeadsCapture::THeadsWrite& w = capture.HeadsWrites[0];
  EXPECT_EQ(w.Position, kHeader + 2 * kBlock);
  ASSERT_EQ(w.Bytes.size(), size_t(6 * kBlock));
  EXPECT_EQ(w.Heads.Stride, kBlock);
  EXPECT_EQ(w.Heads.Width, 2);
  // Blocks 3..8 are 0..5 of the write.
  EXPECT_EQ(w.Heads.Heads, (std::vector<int32_t>{0, 3, 5}));
  EXPECT_EQ(w.Heads.Whole, (std::vector<int32_t>{1, 4}));
  const uint8_t firsts[] = {93, 44, 5, 6, 77, 8};
  for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(w.Bytes[size_t(b * kBlock)], firsts[b]) << "block " << b + 3;
  EXPECT_EQ(w.Bytes[size_t(5 * kBlock + 1)], 98);
  ASSERT_EQ(capture.Plain.size(), 1u);
  EXPECT_EQ(capture.Plain[0].first, kHeader + 10 * kBlock);
  EXPECT_EQ(capture.Plain[0].second[5], 111);
  EXPECT_FALSE(f->HasUnwrittenBlocks());
  f->FreeBuffers();
  owner.FInTransaction = false;
  f->CloseFile();
}

TEST_F(BlockCacheTest, AFailedWriteLeavesItsBlocksDirtyAndQueued) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    auto f = CreateFilled(2, exclusive, 64);
    const int rc = testing_support::RunInChild([&]() -> int {
      // Blocks 3..10 appended; the disk takes only up to block 4.
      for (int32_t n = 3; n <= 10; ++n) Set(*f, n, uint8_t(n));
      int step = 0;
      const int failed = WithFileSizeLimit(kHeader + 4 * kBlock, [&]() -> int {
        ++step;
        if (EngineCode([&] { f->FlushBuffers(); }) != KOLVEX_WRITEERR) return step;
        ++step;
        for (int32_t n = 3; n <= 10; ++n)
          if (!f->FindCachedBuffer(n)->IsDirty() || !f->FindCachedBuffer(n)->IsQueued()) return step;
        ++step;
        if (!exclusive && f->WriteQueueCount() != 8) return step;
        return 0;
      });
      if (failed != 0) return 10 + failed;
      // With room again the same blocks are written.
      if (!f->FlushBuffers()) return 20;
      for (int32_t n = 1; n <= 10; ++n)
        if (DiskBlock(n) != n) return 30 + n;
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(BlockCacheTest, AFailedWriteToMakeRoomReachesTheCallerAndKeepsTheBlocks) {
  auto f = CreateFilled(2, true, 4);
  const int rc = testing_support::RunInChild([&]() -> int {
    for (int32_t n = 3; n <= 6; ++n) Set(*f, n, uint8_t(n));
    const int failed = WithFileSizeLimit(kHeader + 2 * kBlock, [&]() -> int {
      TKOLVEXBuffer* b = nullptr;
      if (EngineCode([&] { f->GetBuffer(nullptr, 0, 7, false, 0, b); }) != KOLVEX_WRITEERR) return 1;
      if (f->BlocksInUse() != 6 || f->BufferCount() != 4) return 2;
      return 0;
    });
    if (failed != 0) return failed;
    // After a failed commit the table drops its blocks and re-reads: memory = disk.
    f->FreeBuffers();
    f->ReadHeader();
    if (f->BlocksInUse() != 2) return 3;
    if (Get(*f, 1) != 1 || Get(*f, 2) != 2) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kolvex
