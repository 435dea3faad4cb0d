// The BLOB file over real files: blocks and their data, value chains written, read and
// freed, compressed values, the header check and repair, and damaged chains (loops, links
// out of the file, bad lengths) that must give errors or findings, never a hang or a read
// outside the file.
#include "engine/core/storage/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/table_file_testing.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using testing_files::TestCacheCursor;
using testing_files::TestTableOwner;
using testing_support::TempDir;

// Drives a BLOB file object against a real file in a temporary directory and checks the result
// three ways: through the object's own calls, in the raw bytes on disk, and in the findings that
// verify and repair log on the cursor. Most tests follow one path: create a file, write a value as
// a chain of 512-byte blocks, save and reopen so that reads start from an empty cache, then read,
// free or damage the chain. Damage is written straight into the closed file at the offsets of the
// block header fields. The last test works on the value buffer alone, without a file.
constexpr int32_t kBlockSize = 512;
constexpr int32_t kData = kBlockSize - BlockHeaderSize;  // 494


std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The seed advances once per byte and bits 16 to 23 of it are kept, so the same n and seed give
  // the same bytes in each run. The unsigned arithmetic wraps by definition.
  for (auto& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

class BlobFileTest : public ::testing::Test {
 public:
  BlobFileTest() : registry(hooks) {}

  // Sets up a file object without creating or opening the file, so a test can still alter its
  // settings first. Files made in one test share the same path, which is what lets a reopened or
  // damaged file be picked up by the next object.
  std::unique_ptr<TKOLVEXBlobFile> NewFile() {
    auto f = std::make_unique<TKOLVEXBlobFile>(owner, &registry);
    f->FFileName = dir.file("t.blb");
    f->FExclusive = true;
    f->FBlobBlockSize = kBlockSize;
    // Copied at this moment: a test that wants encryption must set the flag before its first
    // Create, and reopened files then get it too.
    f->FEncrypted = encrypted;
    return f;
  }
  std::unique_ptr<TKOLVEXBlobFile> Create() {
    auto f = NewFile();
    f->CreateFile();
    return f;
  }
  // Changed blocks live in the cache and the header in memory until this runs. Closing does not
  // write them, so a test that skips Save loses its changes, which the looping free chain test
  // uses on purpose.
  static void Save(TKOLVEXBlobFile& f) {
    f.FlushBuffers();
    f.WriteHeader(false);
  }
  // Takes over the old object and answers a new one on the same path. Block pointers got from the
  // old object are dead afterwards, and what is read next comes from disk rather than from the old
  // cache.
  std::unique_ptr<TKOLVEXBlobFile> Reopen(std::unique_ptr<TKOLVEXBlobFile> f) {
    Save(*f);
    f->CloseFile();
    f = NewFile();
    f->OpenFile();
    return f;
  }
  // Reads the file through a separate stream, so it shows just what has been written out; call
  // Save first if cached changes matter.
  std::vector<uint8_t> Disk() const {
    std::ifstream in(dir.file("t.blb"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void WriteDisk(size_t at, const std::vector<uint8_t>& bytes) const {
    // Opening with both in and out keeps the existing content, so just the given bytes change; out
    // alone would empty the file. Writing past the end lengthens it.
    std::fstream io(dir.file("t.blb"), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(std::streamoff(at));
    io.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Blocks are numbered from 1 because 0 means "no block" in links. Block 1 starts right after the
  // file header, and block 3 starts 2 * 512 = 1024 bytes later.
  static size_t BlockAt(int32_t n) { return size_t(BlobHeaderSize + (n - 1) * kBlockSize); }
  // Overwrites the next-block link, four little-endian bytes at offset 4 of the block header. Call
  // it while the file is closed, or cached blocks could hide the change. A negative link is stored
  // as its two's complement bit pattern.
  void WriteLink(int32_t block, int32_t next) const {
    std::vector<uint8_t> b(4);
    PutLE32(b.data(), uint32_t(next));
    WriteDisk(BlockAt(block) + 4, b);
  }
  TKOLVEXBlockHeader BlockHeaderOnDisk(int32_t n) const {
    TKOLVEXBlockHeader h;
    // The vector from Disk() lives until the end of this statement, so its pointer is good for
    // this call and must not be kept.
    ReadBlockHeader(Disk().data() + BlockAt(n), h);
    return h;
  }
  // Writes a value of Size bytes as a new chain, saved and reopened; answers its first block.
  int32_t Stored(std::unique_ptr<TKOLVEXBlobFile>& f, const std::vector<uint8_t>& value,
                 int32_t signature) {
    // A first block of 0 asks WriteChain for a new chain; it puts the number of the chain's first
    // block here.
    int32_t first = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return
    // one.
    EXPECT_TRUE(f->WriteChain(&cursor, first, signature, value.data(), int32_t(value.size())));
    f = Reopen(std::move(f));
    return first;
  }

  TempDir dir;
  // Must stay declared before registry: members are built in declaration order, and the registry's
  // constructor is given the hooks.
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
  TestTableOwner owner;
  TestCacheCursor cursor;
  bool encrypted = false;
};

TEST_F(BlobFileTest, NewFileIsOnlyAHeaderAndItsFirstBlockFollowsIt) {
  auto f = Create();
  Save(*f);
  EXPECT_EQ(Disk().size(), size_t(BlobHeaderSize));
  // NextEndingBlock is the number the next appended block will get, so the file holds
  // NextEndingBlock - 1 blocks; 1 means empty.
  EXPECT_EQ(f->GetHeader().NextEndingBlock, 1);
  EXPECT_EQ(f->GetNextFreeBlockNumber(), 1);
  TKOLVEXBlock* b = nullptr;
  ASSERT_TRUE(f->AllocateBlock(&cursor, b));
  EXPECT_EQ(b->Number(), 1);
  EXPECT_EQ(b->DataCapacity(), kData);
  b->PutBlockData(0, 3, "abc");
  b->SetSignature(7);
  // The block must be released before Save: a flush of an exclusive file leaves blocks still in
  // use queued and unwritten.
  f->PutBlock(b);
  Save(*f);
  const std::vector<uint8_t> disk = Disk();
  ASSERT_EQ(disk.size(), size_t(BlobHeaderSize + kBlockSize));
  EXPECT_EQ(GetLE16(disk.data() + BlockAt(1) + 8), 3);  // Length
  // The block header takes 512 - 494 = 18 bytes, so the data begins at offset 18.
  EXPECT_EQ(std::string(disk.begin() + BlockAt(1) + 18, disk.begin() + BlockAt(1) + 21), "abc");
  EXPECT_TRUE(std::all_of(disk.begin() + BlockAt(1) + 21, disk.end(), [](uint8_t c) { return c == 0; }));
}

TEST_F(BlobFileTest, BlockDataTransfersStayInsideTheBlock) {
  auto f = Create();
  TKOLVEXBlock* b = nullptr;
  ASSERT_TRUE(f->AllocateBlock(&cursor, b));
  std::vector<uint8_t> big(kData + 1, 'x');
  EXPECT_EQ(EngineCode([&] { b->PutBlockData(0, kData + 1, big.data()); }), KOLVEX_INVALIDBLOBLEN);
  // Each part is in range, but the end is not: 10 + 489 = 499, past the 494 bytes of the data
  // area.
  EXPECT_EQ(EngineCode([&] { b->PutBlockData(10, kData - 5, big.data()); }), KOLVEX_INVALIDBLOBLEN);
  EXPECT_EQ(b->PutBlockData(0, kData, big.data()), kData);
  EXPECT_EQ(b->Length(), kData);
  std::vector<uint8_t> out(kData);
  EXPECT_EQ(b->GetBlockData(0, 100, out.data()), 100);
  EXPECT_EQ(EngineCode([&] { b->GetBlockData(0, kData + 1, out.data()); }), KOLVEX_INVALIDBLOBLEN);
  b->TruncateBlockData(4);
  EXPECT_EQ(b->Length(), 4);
  EXPECT_EQ(b->GetBlockData(0, 100, out.data()), 4);  // cut to the length
  // Truncating may not lengthen: the block now holds 4 bytes, so a new length of 494 is refused.
  EXPECT_EQ(EngineCode([&] { b->TruncateBlockData(kData); }), KOLVEX_INVALIDBLOBLEN);
  // A length claiming more than the block holds never reads past the data area.
  b->SetLength(60000);
  // The stored length of 60000 is capped by the data area, so a read from offset 484 gives 494 -
  // 484 = 10 bytes.
  EXPECT_EQ(b->GetBlockData(kData - 10, 100, out.data()), 10);
  f->PutBlock(b);
}

TEST_F(BlobFileTest, ValueOfThreeBlocksRoundTripsPlainAndCompressedAndFreedBlocksAreReused) {
  for (uint8_t level : {uint8_t(0), uint8_t(6)}) {
    SCOPED_TRACE(int(level));
    TKOLVEXFieldDefinition field;
    field.DataType = dtBlob;
    field.SubType = sdtMemo;
    field.Compression = level;
    // Half repeated text, half noise: compression shrinks it but not to nothing.
    std::vector<uint8_t> value(1000, 'k');
    auto noise = Pattern(500, 3);
    std::copy(noise.begin(), noise.end(), value.begin() + 500);

    auto f = Create();
    TKOLVEXBlobBuffer out(nullptr);
    out.FFieldDefinition = &field;
    out.SetSize(1000);
    std::copy(value.begin(), value.end(), out.Data());
    out.CompressBuffer();
    const int32_t stored = out.Size();
    EXPECT_EQ(stored == 1000, level == 0);
    const int32_t first = Stored(f, out.FBuffer, 42);
    // Rounded up to whole blocks: for 1000 bytes, (1000 + 493) / 494 = 3.
    const int32_t blocks = (stored + kData - 1) / kData;
    EXPECT_EQ(f->GetHeader().NextEndingBlock, blocks + 1);
    if (level == 0) {
      ASSERT_EQ(blocks, 3);
      for (int32_t n = 1; n <= 3; ++n) {
        const TKOLVEXBlockHeader h = BlockHeaderOnDisk(n);
        EXPECT_EQ(h.TotalLength, 1000);
        EXPECT_EQ(h.Signature, 42);
        // Blocks are filled from the front, so the last one holds the remainder: 1000 - 988 = 12
        // bytes. Each block of the chain repeats the total length and the signature.
        EXPECT_EQ(h.Length, n < 3 ? kData : 1000 - 2 * kData);
        EXPECT_EQ(h.NextNumber, n < 3 ? n + 1 : 0);
        EXPECT_EQ(h.PrevNumber, n - 1);
      }
    }

    TKOLVEXBlobBuffer in(nullptr);
    in.FFieldDefinition = &field;
    // The signature ties a chain to the record that refers to it. A different one makes ReadChain
    // answer false instead of raising an error, as the read with 43 below shows.
    ASSERT_TRUE(f->ReadChain(&cursor, first, 42, in.FBuffer));
    EXPECT_EQ(in.Size(), stored);
    in.DecompressBuffer();
    EXPECT_EQ(in.FBuffer, value);
    std::vector<uint8_t> other;
    EXPECT_FALSE(f->ReadChain(&cursor, first, 43, other));  // the record is out of date

    ASSERT_TRUE(f->FreeChain(&cursor, first));
    // Freed blocks are put at the head of the free chain one after another, so the last block of
    // the value becomes the head: 3 -> 2 -> 1 for three blocks.
    EXPECT_EQ(f->GetHeader().NextFreeBlock, blocks);
    int32_t again = 0;
    // Exactly fills the freed blocks, so any append would show up in NextEndingBlock and any block
    // left over in NextFreeBlock.
    const auto second = Pattern(size_t(blocks) * kData, 9);
    ASSERT_TRUE(f->WriteChain(&cursor, again, 43, second.data(), int32_t(second.size())));
    EXPECT_EQ(f->GetHeader().NextEndingBlock, blocks + 1);  // nothing appended
    EXPECT_EQ(f->GetHeader().NextFreeBlock, 0);
    f = Reopen(std::move(f));
    std::vector<uint8_t> back;
    ASSERT_TRUE(f->ReadChain(&cursor, again, 43, back));
    EXPECT_EQ(back, second);
    f->CloseFile();
  }
}

TEST_F(BlobFileTest, RewritingReusesTheChainAndLeavesAShorterValueReadable) {
  auto f = Create();
  // 1200 bytes take three blocks: 494 + 494 + 212.
  const auto longValue = Pattern(1200, 1);
  int32_t first = Stored(f, longValue, 5);
  const auto shortValue = Pattern(100, 2);
  // With a first block other than 0 the value is written over the existing chain, starting at the
  // same block.
  ASSERT_TRUE(f->WriteChain(&cursor, first, 6, shortValue.data(), 100));
  const auto longer = Pattern(1600, 3);  // one more block than before
  f = Reopen(std::move(f));
  std::vector<uint8_t> back;
  ASSERT_TRUE(f->ReadChain(&cursor, first, 6, back));
  EXPECT_EQ(back, shortValue);
  // The old blocks stay linked here (the cursor's writer gives them back); a verify
  // claims only the value's own block and reports the link after its end, which a repair
  // cuts so that the free-chain check takes the rest back.
  TKOLVEXBitmap claimed;
  EXPECT_FALSE(f->VerifyBlobChain(cursor, true, first, false, 1, 1, 6, claimed));
  ASSERT_EQ(cursor.FLog.size(), 1u);
  // rfind with position 0 matches at the start or not at all, so this tests the prefix and leaves
  // the record numbers out.
  EXPECT_EQ(cursor.FLog[0].rfind("Invalid intra-block pointer in BLOB file", 0), 0u);
  EXPECT_EQ(claimed.TotalBitsSet(), 1);
  cursor.FLog.clear();
  ASSERT_TRUE(f->WriteChain(&cursor, first, 7, longer.data(), 1600));
  // 1600 bytes need four blocks. The three still linked from the first value are used again and
  // one is appended, so the next number is 5.
  EXPECT_EQ(f->GetHeader().NextEndingBlock, 4 + 1);
  ASSERT_TRUE(f->ReadChain(&cursor, first, 7, back));
  EXPECT_EQ(back, longer);
  // An empty value keeps its first block with length 0.
  ASSERT_TRUE(f->WriteChain(&cursor, first, 8, nullptr, 0));
  ASSERT_TRUE(f->ReadChain(&cursor, first, 8, back));
  EXPECT_TRUE(back.empty());
}

TEST_F(BlobFileTest, HeaderCheckAndRepair) {
  auto f = Create();
  Stored(f, Pattern(600, 4), 1);  // two blocks
  // With two blocks in the file, 3 is the first number outside it, the smallest value a free
  // pointer must not have.
  f->SetNextFreeBlockNumber(3);
  EXPECT_EQ(EngineCode([&] { f->CheckHeader(); }), KOLVEX_HEADERCORRUPT);
  // The second argument is check-only: true logs the finding and changes nothing, false repairs as
  // well. Both answer false when something was found, so a repair that worked still returns false.
  EXPECT_FALSE(f->RepairHeader(cursor, true));
  EXPECT_EQ(f->GetHeader().NextFreeBlock, 3);
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(f->GetHeader().NextFreeBlock, 0);
  EXPECT_NO_THROW(f->CheckHeader());
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "Invalid free BLOB block pointer in header",
                             "Invalid free BLOB block pointer in header, error fixed",
                         }));
  f->CloseFile();

  // A torn append: 100 bytes of a third block, and a header that counts five blocks.
  WriteDisk(BlockAt(3), std::vector<uint8_t>(100, 1));
  std::vector<uint8_t> count(4);
  PutLE32(count.data(), 6);
  // The next-ending-block number sits at offset 29 of the file header. The 6 written here claims
  // five blocks while two whole ones exist.
  WriteDisk(29, count);
  f = NewFile();
  // Opening accepts this state; the wrong count and the partial block are left for RepairHeader to
  // find.
  f->OpenFile();
  cursor.FLog.clear();
  EXPECT_FALSE(f->RepairHeader(cursor, false));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "BLOB blocks not aligned on even block size boundaries, error fixed",
                             "Physical BLOB block count not correct, error fixed",
                         }));
  // The 100 loose bytes are cut off, leaving the header and two whole blocks.
  EXPECT_EQ(Disk().size(), BlockAt(3));
  EXPECT_EQ(f->GetHeader().NextEndingBlock, 3);
  cursor.FLog.clear();
  EXPECT_TRUE(f->RepairHeader(cursor, false));
  EXPECT_TRUE(cursor.FLog.empty());
}

TEST_F(BlobFileTest, OpeningRefusesForeignHeaders) {
  // The temporary file object is destroyed at the end of this statement, which closes the file
  // before its bytes are read.
  Save(*Create());
  const std::vector<uint8_t> good = Disk();
  struct Case { const char* what; size_t at; std::vector<uint8_t> bytes; uint16_t code; };
  const Case cases[] = {
      {"older version", 8, {4}, KOLVEX_OLDVERSION},
      {"unknown version", 8, {200}, KOLVEX_BADSIGNATURE},
      {"foreign signature", 20, {1, 2, 3}, KOLVEX_BADSIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the good bytes back first, so that each case carries its own damage and not that of the
    // case before.
    WriteDisk(0, good);
    WriteDisk(c.at, c.bytes);
    auto f = NewFile();
    EXPECT_EQ(EngineCode([&] { f->OpenFile(); }), c.code);
  }
  auto f = NewFile();
  f->FBlobBlockSize = 100;  // not a multiple of 8
  // The file still holds the foreign signature of the last case, yet the error is the one for a
  // corrupt header: the block size has to be checked before the signature.
  EXPECT_EQ(EngineCode([&] { f->OpenFile(); }), KOLVEX_HEADERCORRUPT);
}

// Damaged chains: each gives an error or a finding, and a repair leaves a chain that
// reads and verifies cleanly.
TEST_F(BlobFileTest, DamagedChainsAreFoundAndCutNeverFollowedForever) {
  const std::string recursive = "Recursive intra-block pointer in BLOB file";
  const std::string outside = "Invalid intra-block pointer in BLOB file";
  const std::string mismatch = "BLOB size mismatch in BLOB file";
  const std::string length = "Invalid block size in BLOB file";
  struct Case {
    const char* what;
    std::function<void(BlobFileTest&)> damage;
    // The error code expected from reading the damaged chain before any repair; 0 means the read
    // raises nothing.
    uint16_t readError;
    std::vector<std::string> verifyFindings, repairFindings;
  };
  // The undamaged chain is 1 -> 2 -> 3 in a file of three blocks. A link to 4 needs its own case
  // because the block cache takes the number one past the last block as a request to append, so
  // the chain code must refuse it before asking for the block. A length of 0xFFFF is 65535 against
  // a capacity of 494, and the total length becomes 0x40000000, about a gigabyte.
  const Case cases[] = {
      // The bytes are covered before the loop is met: reading is unaffected.
      {"loop back to the first block", [](BlobFileTest& t) { t.WriteLink(3, 1); }, 0,
       {recursive}, {recursive}},
      {"loop onto itself early", [](BlobFileTest& t) { t.WriteLink(2, 2); }, KOLVEX_MEMOCORRUPT,
       {recursive, mismatch}, {recursive, mismatch}},
      {"link outside the file", [](BlobFileTest& t) { t.WriteLink(1, 99); }, KOLVEX_MEMOCORRUPT,
       {outside, mismatch}, {outside, mismatch}},
      {"link to the block after the last", [](BlobFileTest& t) { t.WriteLink(1, 4); }, KOLVEX_MEMOCORRUPT,
       {outside, mismatch}, {outside, mismatch}},
      {"negative link", [](BlobFileTest& t) { t.WriteLink(1, -5); }, KOLVEX_MEMOCORRUPT,
       {outside, mismatch}, {outside, mismatch}},
      {"chain ends early", [](BlobFileTest& t) { t.WriteLink(2, 0); }, KOLVEX_ENDOFBLOB,
       {mismatch}, {mismatch}},
      // Verify counts the stored length; a repair counts the corrected one.
      {"length past the block", [](BlobFileTest& t) { t.WriteDisk(BlockAt(2) + 8, {0xFF, 0xFF}); }, 0,
       {length, mismatch}, {length}},
      {"total length far beyond the file",
       [](BlobFileTest& t) { t.WriteDisk(BlockAt(1) + 14, {0, 0, 0, 0x40}); }, KOLVEX_MEMOCORRUPT,
       {length, mismatch}, {length, mismatch}},
  };
  const std::string record = " for physical record # 7 (logical record ID of 70)";
  const std::string repaired = " for physical record # 7 (logical record ID of 70), error fixed";
  const auto value = Pattern(1200, 11);  // three blocks: 1 -> 2 -> 3
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = Create();
    int32_t first = Stored(f, value, 9);
    ASSERT_EQ(first, 1);
    f->CloseFile();
    // The file is closed here, so the new object below reads the damaged bytes and has no older
    // copies in its cache.
    c.damage(*this);
    f = NewFile();
    f->OpenFile();

    std::vector<uint8_t> back;
    EXPECT_EQ(EngineCode([&] { f->ReadChain(&cursor, first, 9, back); }), c.readError);
    cursor.FLog.clear();
    TKOLVEXBitmap claimed;
    int32_t kept = first;
    // The check-only pass must leave the record's reference as it was, even though it reports the
    // damage.
    EXPECT_FALSE(f->VerifyBlobChain(cursor, true, kept, false, 70, 7, 9, claimed));
    std::vector<std::string> expected;
    for (const std::string& finding : c.verifyFindings) expected.push_back(finding + record);
    EXPECT_EQ(cursor.FLog, expected);
    EXPECT_EQ(kept, first);

    // The repair gets a cleared log and a bitmap of its own; blocks claimed in the first pass
    // would otherwise count as claimed twice.
    cursor.FLog.clear();
    TKOLVEXBitmap claimedInRepair;
    EXPECT_FALSE(f->VerifyBlobChain(cursor, false, kept, false, 70, 7, 9, claimedInRepair));
    expected.clear();
    for (const std::string& finding : c.repairFindings) expected.push_back(finding + repaired);
    EXPECT_EQ(cursor.FLog, expected);
    // Blocks cut off the chain go back on the free chain.
    const bool allClaimed = claimedInRepair.TotalBitsSet() == 3;
    // Passing the repaired chain's blocks lets the free-chain check find those that belong to
    // neither chain. With the link 1 -> 99 just block 1 stays claimed, so blocks 2 and 3 are a
    // finding and the check answers false; it answers true when all three are still claimed.
    EXPECT_EQ(f->VerifyFreeChain(cursor, false, claimedInRepair), allClaimed);

    f = Reopen(std::move(f));
    EXPECT_EQ(EngineCode([&] { EXPECT_TRUE(f->ReadChain(&cursor, kept, 9, back)); }), 0);
    cursor.FLog.clear();
    TKOLVEXBitmap again;
    // Run in repair mode on purpose: a true answer and an empty log show that the first repair
    // left nothing to do.
    EXPECT_TRUE(f->VerifyBlobChain(cursor, false, kept, false, 70, 7, 9, again));
    EXPECT_TRUE(f->VerifyFreeChain(cursor, false, again));
    EXPECT_TRUE(cursor.FLog.empty());
    f->CloseFile();
  }
}

TEST_F(BlobFileTest, FirstBlockOfAnotherValueOrClaimedTwiceIsDropped) {
  auto f = Create();
  int32_t first = Stored(f, Pattern(300, 1), 5);
  TKOLVEXBitmap claimed;
  int32_t ref = first;
  EXPECT_TRUE(f->VerifyBlobChain(cursor, false, ref, false, 1, 1, 5, claimed));
  int32_t twice = first;  // a second record naming the same chain
  EXPECT_FALSE(f->VerifyBlobChain(cursor, false, twice, false, 2, 2, 5, claimed));
  // A repair clears the second record's reference and leaves the chain to the record that claimed
  // it first.
  EXPECT_EQ(twice, 0);
  int32_t stranger = first;
  // An empty bitmap, so that the differing signature is the sole reason for the next finding.
  TKOLVEXBitmap fresh;
  EXPECT_FALSE(f->VerifyBlobChain(cursor, true, stranger, false, 3, 3, 6, fresh));
  EXPECT_EQ(stranger, first);
  // The fourth argument lets the repair write the record's signature, 6, into the chain instead of
  // dropping the reference. This counts as success and logs nothing, hence two log entries for
  // three records.
  EXPECT_TRUE(f->VerifyBlobChain(cursor, false, stranger, true, 3, 3, 6, fresh));  // signature taken over
  std::vector<uint8_t> back;
  EXPECT_TRUE(f->ReadChain(&cursor, first, 6, back));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{
                             "Invalid BLOB offset in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
                             "Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3)",
                         }));
}

TEST_F(BlobFileTest, ALoopingFreeChainNeverHandsOutABlockTwice) {
  auto f = Create();
  int32_t a = Stored(f, Pattern(1200, 1), 5);  // blocks 1, 2, 3
  ASSERT_TRUE(f->FreeChain(&cursor, a));        // free chain 3 -> 2 -> 1
  f = Reopen(std::move(f));
  f->CloseFile();
  WriteLink(1, 3);  // ... -> 1 -> 3: a loop
  f = NewFile();
  f->OpenFile();
  EXPECT_EQ(EngineCode([&] { f->FreeChain(&cursor, 2); }), KOLVEX_MEMOCORRUPT);  // a free block
  int32_t value = 0;
  // 3 * 494 + 10 = 1492 bytes. The free chain gives 3, 2 and 1, and the fourth request would be
  // block 3 again, which is already part of this value; an error must come instead.
  const auto bytes = Pattern(3 * kData + 10, 2);  // needs four blocks
  EXPECT_EQ(EngineCode([&] { f->WriteChain(&cursor, value, 6, bytes.data(), int32_t(bytes.size())); }),
            KOLVEX_MEMOCORRUPT);

  f->CloseFile();  // forget the half-written value
  f = NewFile();
  f->OpenFile();
  TKOLVEXBitmap none;
  EXPECT_FALSE(f->VerifyFreeChain(cursor, true, none));
  EXPECT_FALSE(f->VerifyFreeChain(cursor, false, none));
  EXPECT_EQ(cursor.FLog, (std::vector<std::string>{"Invalid free BLOB block chain",
                                                   "Invalid free BLOB block chain, error fixed"}));
  // Back to 0 so that a new chain is started; the failed write may have left a block number here.
  value = 0;
  ASSERT_TRUE(f->WriteChain(&cursor, value, 6, bytes.data(), int32_t(bytes.size())));
  EXPECT_EQ(f->GetHeader().NextEndingBlock, 5);  // the three free blocks, then one new
  std::vector<uint8_t> back;
  ASSERT_TRUE(f->ReadChain(&cursor, value, 6, back));
  EXPECT_EQ(back, bytes);
}

TEST_F(BlobFileTest, EncipheredBlocksArePlainOnlyInMemory) {
  // Must come before Create, since NewFile copies the flag into each file it makes.
  encrypted = true;
  owner.SetPassword("blob secret");
  auto f = Create();
  const std::vector<uint8_t> value(700, 'Z');
  const int32_t first = Stored(f, value, 3);
  const std::vector<uint8_t> disk = Disk();
  const std::vector<uint8_t> run(16, 'Z');
  // Stored plainly, 700 equal letters would contain this run of 16; search answers the end when
  // the run is not found.
  EXPECT_EQ(std::search(disk.begin(), disk.end(), run.begin(), run.end()), disk.end());
  std::vector<uint8_t> back;
  ASSERT_TRUE(f->ReadChain(&cursor, first, 3, back));
  EXPECT_EQ(back, value);
}

TEST(BlobBuffer, SizeSavingAndCompression) {
  TKOLVEXFieldDefinition plain, packed;
  packed.Compression = 9;
  TKOLVEXBlobBuffer b(nullptr);
  b.FFieldDefinition = &plain;
  b.SetSize(100);
  EXPECT_TRUE(b.FIsDirty);
  EXPECT_TRUE(std::all_of(b.Data(), b.Data() + 100, [](uint8_t c) { return c == 0; }));
  b.SaveBuffer();
  b.SetSize(10);
  b.SaveBuffer();
  // OldSize follows the last SaveBuffer, not the first: 10 replaces the 100 saved before.
  EXPECT_EQ(b.OldSize(), 10);
  b.CompressBuffer();  // level 0: never compressed
  EXPECT_EQ(b.Size(), 10);

  b.FFieldDefinition = &packed;
  b.SetSize(0);
  b.CompressBuffer();  // empty: never compressed, even at level 9
  EXPECT_EQ(b.Size(), 0);
  b.SetSize(5000);
  std::fill(b.Data(), b.Data() + 5000, 'a');
  b.CompressBuffer();
  // 5000 equal bytes shrink to under 100, which shows that the buffer really was compressed before
  // the round trip is checked.
  EXPECT_LT(b.Size(), 100);
  b.DecompressBuffer();
  EXPECT_EQ(b.Size(), 5000);
  EXPECT_EQ(b.Data()[4999], 'a');

  b.SetSize(20);
  std::fill(b.Data(), b.Data() + 20, 'q');  // not a compressed stream
  // Stored bytes that are no valid compressed stream must raise an error rather than come back as
  // a value.
  EXPECT_EQ(EngineCode([&] { b.DecompressBuffer(); }), KOLVEX_UNCOMPRESS);
}

}  // namespace
}  // namespace kolvex
