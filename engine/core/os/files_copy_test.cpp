// The compressed copy format: whole-file and nested copies, their exact layout, damaged
// and short copies, progress, and failing compression hooks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_engine_file.h"
#include "engine/core/os/files_registry.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using CopyBytes = std::vector<uint8_t>;


// Puts the lowest byte first: the bytes 00 00 01 00 give 65536. There is no range check, so the
// caller must know that at + 4 does not pass the end of b; the tests assert it before they walk
// the blocks.
uint32_t Le32(const CopyBytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Overwrites four bytes in place and leaves the size as it is, so damage done this way changes a
// length field without shifting what follows. 131073 is stored as 01 00 02 00.
void PutLe32(CopyBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Gives each test its own folder, hooks and registry, so nothing stays open or registered from one
// test to the next. Engine files made here point at this registry and must be gone before the
// fixture is.
class CopyTest : public ::testing::Test {
 protected:
  CopyTest() : registry(hooks) {}

  // Only sets the name and flags; nothing is opened or created. The tests therefore also use it
  // just to obtain the full name of a copy, on disk or in memory.
  std::unique_ptr<TKOLVEXEngineFile> File(const std::string& base, bool inMemory = false) {
    auto f = std::make_unique<TKOLVEXEngineFile>(&registry);
    f->FInMemory = inMemory;
    f->FFileName = inMemory ? "Memory/" + base : dir.file(base);
    return f;
  }
  // Semi-compressible bytes: runs of text mixed with noise.
  static CopyBytes Source(size_t n, int seed) {
    CopyBytes v(n);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    // Runs of 64 bytes alternate: bytes 0 to 63 are noise, 64 to 127 text, and so on. The
    // generator advances on text bytes too, so the result depends on n and seed alone, and a test
    // can build the same data again. The text has 13 characters, so i % 13 never reaches its
    // terminator.
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      v[i] = (i / 64) % 2 ? uint8_t("ledger entry "[i % 13]) : uint8_t(x >> 16);
    }
    return v;
  }
  // The file comes back open, with its position after the data. Creating empties an existing file
  // of that name, which lets the loops below reuse names once the earlier object is destroyed.
  std::unique_ptr<TKOLVEXEngineFile> Make(const std::string& base, const CopyBytes& data,
                                          bool inMemory = false) {
    auto f = File(base, inMemory);
    f->CreateFile();
    f->Write(data.data(), int32_t(data.size()));
    return f;
  }
  // Reads from the start whatever the position was and leaves it at the end. Read raises when
  // fewer bytes come than GetSize promised, so a short result cannot pass as contents.
  static CopyBytes Contents(TKOLVEXEngineFile& f) {
    CopyBytes out(size_t(f.GetSize()));
    f.Seek(0, 0);
    f.Read(out.data(), int32_t(out.size()));
    return out;
  }
  CopyBytes ReadWhole(const std::string& base, bool inMemory = false) {
    auto f = File(base, inMemory);
    f->OpenFile();
    return Contents(*f);
  }
  // The file is closed when f goes out of scope, so the copy under test can open it by name
  // afterwards.
  void WriteWhole(const std::string& base, const CopyBytes& data) {
    auto f = Make(base, data);
  }

  testing_support::TempDir dir;
  // Must stay declared before registry, which is constructed from it; members are built in this
  // order and destroyed in reverse.
  TKOLVEXCompressionHooks hooks;
  TKOLVEXFileRegistry registry;
};

// 131072 is exactly 2 * 65536, the edge at which a copy loop could add an empty third block or
// drop the last full one.
TEST_F(CopyTest, CopyOfExactlyTwoBlocks) {
  const CopyBytes data = Source(131072, 1);
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto src = Make("src.dat", data, inMemory);

    src->CopyToFile(File("plain.cpy", inMemory)->FFileName, 0, nullptr, nullptr, 10);
    EXPECT_EQ(ReadWhole("plain.cpy", inMemory), data);

    src->CopyToFile(File("packed.cpy", inMemory)->FFileName, 6, nullptr, nullptr, 10);
    const CopyBytes packed = ReadWhole("packed.cpy", inMemory);
    uint8_t marker[16];
    MD5DigestToBytes(MD5String("KOLVEX_COMP"), marker);
    ASSERT_GT(packed.size(), 17u);
    EXPECT_EQ(std::memcmp(packed.data(), marker, 16), 0);
    EXPECT_EQ(packed[16], 6);
    // The 16 marker bytes and the level byte end at offset 17, where the first pair of length and
    // block begins. Each pass moves on by 4 + n, so the second pair is found only if the first
    // length is right.
    size_t at = 17;
    for (int block = 0; block < 2; ++block) {
      ASSERT_LE(at + 4, packed.size());
      const uint32_t n = Le32(packed, at);
      ASSERT_LE(at + 4 + n, packed.size());
      void* plain = nullptr;
      int32_t plainBytes = 0;
      DecompressBuffer(&packed[at + 4], int32_t(n), plain, plainBytes);
      EXPECT_EQ(plainBytes, 65536);
      EXPECT_EQ(std::memcmp(plain, &data[size_t(block) * 65536], 65536), 0);
      std::free(plain);
      at += 4 + n;
    }
    EXPECT_EQ(at, packed.size());  // two pairs and nothing else

    // Read back into a longer file: it becomes exactly the source.
    for (const char* copy : {"packed.cpy", "plain.cpy"}) {
      // The target starts with 300000 other bytes, more than the 131072 copied in. If the copy did
      // not cut the file, the old tail would show up in the comparison.
      auto target = Make("target.dat", Source(300000, 9), inMemory);
      target->CopyFromFile(File(copy, inMemory)->FFileName, nullptr, nullptr, 10);
      EXPECT_EQ(Contents(*target), data) << copy;
    }
  }
}

TEST_F(CopyTest, DamagedCompressedCopiesAreRefused) {
  auto src = Make("src.dat", Source(100000, 2));
  src->CopyToFile(dir.file("good.cpy"), 6, nullptr, nullptr, 0);
  const CopyBytes good = ReadWhole("good.cpy");
  // 100000 source bytes make two blocks, of 65536 and 34464 bytes. The first compressed length
  // stands at 17, so the second length field stands at 17 + 4 + first, and the cuts below are
  // placed relative to it.
  const size_t first = Le32(good, 17);
  const size_t second = 17 + 4 + first;
  struct Case { const char* what; std::function<void(CopyBytes&)> damage; };
  // Each case changes a fresh copy of the good bytes. 0xFFFFFFF0 read as a signed 32-bit number is
  // -16. A length raised by 1000 stays within the buffer but makes the first block take in the
  // second pair's length and some of its bytes.
  const Case cases[] = {
      {"cut inside the second block", [&](CopyBytes& b) { b.resize(second + 4 + 100); }},
      {"cut inside the second length", [&](CopyBytes& b) { b.resize(second + 2); }},
      {"marker without level", [&](CopyBytes& b) { b.resize(16); }},
      {"length beyond the read buffer", [&](CopyBytes& b) { PutLe32(b, 17, 131073); }},
      {"negative length", [&](CopyBytes& b) { PutLe32(b, 17, 0xFFFFFFF0u); }},
      {"length too large, within the buffer", [&](CopyBytes& b) { PutLe32(b, 17, uint32_t(first + 1000)); }},
      {"block bytes changed", [&](CopyBytes& b) { b[17 + 4 + 20] ^= 0xFF, b[17 + 4 + 21] ^= 0x5A; }},
  };
  for (const Case& c : cases) {
    CopyBytes damaged = good;
    c.damage(damaged);
    WriteWhole("bad.cpy", damaged);
    auto target = Make("target.dat", {});
    EXPECT_EQ(EngineCode([&] { target->CopyFromFile(dir.file("bad.cpy"), nullptr, nullptr, 0); }),
              KOLVEX_UNCOMPRESS)
        << c.what;
    // The damaged copy was closed again: it can be opened exclusively.
    auto again = File("bad.cpy");
    again->FExclusive = true;
    EXPECT_NO_THROW(again->OpenFile()) << c.what;
  }
}

TEST_F(CopyTest, NestedCopiesAreReadAndSkippedInTurn) {
  struct Case { uint8_t level; size_t sizeA, sizeB; };
  // Covers plain and compressed copies, one of exactly one block, and an empty copy both after and
  // before a filled one.
  const Case cases[] = {{0, 150000, 1000}, {6, 150000, 1000}, {9, 65536, 0}, {1, 0, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << int(c.level) << " sizes " << c.sizeA << "/" << c.sizeB);
    const CopyBytes a = Source(c.sizeA, 3), b = Source(c.sizeB, 4);
    auto fa = Make("a.dat", a), fb = Make("b.dat", b);
    auto backup = File("backup.bak");
    backup->CreateFile();
    // The strings around the copies show where the position ends up. This one takes 1 + 6 bytes,
    // so the first copy starts at offset 7 instead of at the start of the backup.
    backup->WriteString("header");
    fa->CopyTo(*backup, c.level, nullptr, nullptr, 0);
    fb->CopyTo(*backup, c.level, nullptr, nullptr, 0);
    backup->WriteString("trailer");

    auto restored = Make("restored.dat", Source(200000, 5));
    std::string text;
    backup->Seek(0, 0);
    backup->ReadString(text);
    // Skipping moves only the backup; restored still holds its 200000 old bytes until CopyFrom
    // replaces them with b.
    restored->SkipFrom(*backup, int64_t(a.size()));
    restored->CopyFrom(*backup, int64_t(b.size()), nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*restored), b);
    backup->ReadString(text);
    EXPECT_EQ(text, "trailer");

    backup->Seek(0, 0);
    backup->ReadString(text);
    restored->CopyFrom(*backup, int64_t(a.size()), nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*restored), a);
  }
}

TEST_F(CopyTest, NestedCopyEndingBeforeItsTotalIsAReadError) {
  const CopyBytes a = Source(100000, 6);
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    auto fa = Make("a.dat", a);
    auto backup = File("backup.bak");
    backup->CreateFile();
    fa->CopyTo(*backup, level, nullptr, nullptr, 0);
    // Remembers where the copy ends, so that further bytes can be placed right behind it once the
    // position has moved.
    const int64_t end = backup->GetSize();
    auto restored = Make("restored.dat", {});

    // The recorded total is more than the copy holds, and the backup ends there.
    backup->Seek(0, 0);
    // One byte more than the 100000 that were copied, so the reader still wants a byte when the
    // backup is at its end.
    EXPECT_EQ(EngineCode([&] { restored->CopyFrom(*backup, 100001, nullptr, nullptr, 0); }),
              KOLVEX_READERR);
    backup->Seek(0, 0);
    EXPECT_EQ(EngineCode([&] { restored->SkipFrom(*backup, 100001); }), KOLVEX_READERR);
    if (level != 0) {
      // A zero length where the next block should be.
      backup->Seek(end, 0);
      const uint8_t zero[4] = {};
      backup->Write(zero, 4);
      backup->Write(zero, 4);
      backup->Seek(0, 0);
      EXPECT_EQ(EngineCode([&] { restored->CopyFrom(*backup, 100001, nullptr, nullptr, 0); }),
                KOLVEX_READERR);
      // A block that inflates past the recorded total is damaged.
      backup->Seek(0, 0);
      // The first block inflates to 65536 bytes while the caller announces only 1000.
      EXPECT_EQ(EngineCode([&] { restored->CopyFrom(*backup, 1000, nullptr, nullptr, 0); }),
                KOLVEX_UNCOMPRESS);
    }
  }
}

struct ProgressLog {
  std::vector<uint16_t> percents;
  std::string name;
};

// The client pointer is the ProgressLog given as ClientData, passed through the copy untyped.
void LogProgress(void* client, const std::string& name, uint16_t percent) {
  auto* log = static_cast<ProgressLog*>(client);
  log->percents.push_back(percent);
  log->name = name;
}

TEST_F(CopyTest, ProgressInStepsFromZeroToHundred) {
  auto src = Make("cust.dat", Source(10 * 65536, 7));
  ProgressLog log;
  src->CopyToFile(dir.file("cust.cpy"), 0, &log, LogProgress, 20);
  // Each 65536 bytes are 10 percent, so a step of 20 reports every second block. The closing 100
  // is expected as well as the one reached by the last block.
  EXPECT_EQ(log.percents, (std::vector<uint16_t>{0, 20, 40, 60, 80, 100, 100}));
  EXPECT_EQ(log.name, src->FFileName);

  ProgressLog empty;
  auto none = Make("empty.dat", {});
  none->CopyToFile(dir.file("empty.cpy"), 6, &empty, LogProgress, 1);
  // With no bytes to copy there is nothing between start and end, even at a step of 1.
  EXPECT_EQ(empty.percents, (std::vector<uint16_t>{0, 100}));
}

// An exception out of the hook must reach the caller as the engine's compression error, not as a
// runtime_error.
void FailingCompress(void*, const void*, int32_t, uint8_t, void*&, int32_t&) {
  throw std::runtime_error("codec failed");
}

// Succeeds, but reports a block one byte longer than 2 * 65536. The copy has to refuse it by its
// size, as the hook signals no failure.
void HugeCompress(void*, const void*, int32_t, uint8_t, void*& out, int32_t& bytes) {
  bytes = 131073;
  out = std::calloc(size_t(bytes), 1);
}

TEST_F(CopyTest, FailingCompressionStopsTheCopyAndClosesTheTarget) {
  auto src = Make("src.dat", Source(70000, 8));
  for (auto* callback : {&FailingCompress, &HugeCompress}) {
    hooks.SetCompressCallback(nullptr, callback);
    EXPECT_EQ(EngineCode([&] { src->CopyToFile(dir.file("out.cpy"), 6, nullptr, nullptr, 0); }),
              KOLVEX_COMPRESS);
    EXPECT_EQ(registry.DeleteFile(dir.file("out.cpy"), false), 0);  // closed, not in use
  }
  hooks.SetCompressCallback(nullptr, nullptr);
  // The source's section was left: another thread can still use the file.
  auto other = std::async(std::launch::async, [&] { return src->GetSize(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), 70000);
}

}  // namespace
}  // namespace kolvex
