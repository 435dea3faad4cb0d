// The file registry and shared file objects: sharing, lifetimes, renames, handles and
// positions, in-process locks, truncation, and the engine file's raising wrappers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_engine_file.h"
#include "engine/core/os/files_registry.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::TempDir;

// A registry of the test's own and a folder; names are in the folder for disk files and
// under "Memory/" for in-memory ones.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() = default;
  std::string Name(bool inMemory, const std::string& base) const {
    return inMemory ? "Memory/" + base : dir.file(base);
  }
  std::unique_ptr<TKOLVEXEngineFile> File(bool inMemory, const std::string& base) {
    auto f = std::make_unique<TKOLVEXEngineFile>(&registry);
    f->FInMemory = inMemory;
    f->FFileName = Name(inMemory, base);
    return f;
  }
  static std::vector<uint8_t> Pattern(size_t n, int seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = uint32_t(seed) * 2654435761u;
    for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    return v;
  }
  static std::vector<uint8_t> Contents(TKOLVEXEngineFile& f) {
    std::vector<uint8_t> out(size_t(f.GetSize()));
    f.Seek(0, 0);
    f.Read(out.data(), int32_t(out.size()));
    return out;
  }

  TempDir dir;
  TKOLVEXFileRegistry registry;  // no copies here: no compression
};

uint16_t EngineCodeAndTable(const std::function<void()>& body, std::string* table = nullptr) {
  try {
    body();
  } catch (const EKOLVEXEngineError& e) {
    if (table != nullptr) *table = e.ErrorTableName;
    return e.ErrorCode;
  }
  return 0;
}

TEST_F(FilesTest, ExclusiveAndSharedOpensOfARegisteredFile) {
  struct Case { bool firstExclusive, secondExclusive; int32_t secondResult; };
  const Case cases[] = {
      {false, true, -int32_t(KOLVEX_OSEACCES)},
      {true, false, -int32_t(KOLVEX_OSEACCES)},
      {true, true, -int32_t(KOLVEX_OSEACCES)},
      {false, false, 2},  // a second handle on the same object
  };
  for (bool inMemory : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "memory " << inMemory << " exclusive "
                                        << c.firstExclusive << "/" << c.secondExclusive);
      const std::string name = Name(inMemory, "shared.dat");
      TKOLVEXFile* made = nullptr;
      const int32_t created = registry.CreateFile(name, inMemory, made, false, false);
      ASSERT_GT(created, 0);
      registry.CloseFile(made, inMemory, created);

      TKOLVEXFile *first = nullptr, *second = nullptr;
      bool marked = false, readOnly = false;
      const int32_t h1 = registry.OpenFile(name, inMemory, first, marked, readOnly,
                                           c.firstExclusive, false, false);
      ASSERT_GT(h1, 0);
      readOnly = false;
      const int32_t h2 = registry.OpenFile(name, inMemory, second, marked, readOnly,
                                           c.secondExclusive, false, false);
      if (c.secondResult > 0) {
        EXPECT_GT(h2, h1);
        EXPECT_EQ(second, first);
        EXPECT_EQ(first->UseCount(), 2);
        EXPECT_EQ(registry.CloseFile(second, inMemory, h2), 0);
      } else {
        EXPECT_EQ(h2, c.secondResult);
        EXPECT_EQ(first->UseCount(), 1);
      }
      EXPECT_EQ(registry.CloseFile(first, inMemory, h1), 0);
      EXPECT_EQ(registry.DeleteFile(name, inMemory), 0);
    }
  }
}

TEST_F(FilesTest, WhatOutlivesTheLastHandle) {
  struct Case { bool inMemory, temporary, survives; };
  const Case cases[] = {
      {false, true, false},  // a temporary disk file is deleted with its last handle
      {false, false, true},
      {true, true, false},   // a temporary in-memory file is freed
      {true, false, true},   // other in-memory files keep their contents
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "memory " << c.inMemory << " temporary " << c.temporary);
    auto f = File(c.inMemory, "life.tmp");
    f->FTemporary = c.temporary;
    f->CreateFile();
    f->WriteString("kept");
    f->CloseFile();
    EXPECT_EQ(f->Exists(), c.survives);
    if (c.inMemory && !c.temporary) {
      // The in-memory file still has its bytes after nobody had it open.
      f->FTemporary = false;
      f->OpenFile();
      std::string text;
      f->ReadString(text);
      EXPECT_EQ(text, "kept");
      f->CloseFile();
    }
    if (c.survives) f->DeleteFile();
    EXPECT_FALSE(f->Exists());
  }
}

TEST_F(FilesTest, RenamesAndDeletes) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto a = File(inMemory, "a.dat");
    auto b = File(inMemory, "b.dat");
    a->CreateFile();
    b->CreateFile();
    // Onto a registered name, and of a file in use: refused.
    EXPECT_EQ(registry.RenameFile(a->FFileName, inMemory, b->FFileName), -int32_t(KOLVEX_OSEACCES));
    EXPECT_EQ(registry.RenameFile(a->FFileName, inMemory, Name(inMemory, "B.DAT")),
              -int32_t(KOLVEX_OSEACCES));
    EXPECT_EQ(registry.DeleteFile(a->FFileName, inMemory), -int32_t(KOLVEX_OSEACCES));
    b->CloseFile();
    EXPECT_EQ(registry.RenameFile(b->FFileName, inMemory, a->FFileName), -int32_t(KOLVEX_OSEACCES));
    a->Write("abc", 3);
    a->CloseFile();
    a->RenameFile(Name(inMemory, "c.dat"));
    EXPECT_FALSE(registry.FileExists(Name(inMemory, "a.dat"), inMemory, false));
    EXPECT_TRUE(registry.FileExists(Name(inMemory, "C.Dat"), inMemory, false));
    a->OpenFile();
    EXPECT_EQ(a->GetSize(), 3);
    a->CloseFile();
    a->DeleteFile();
    b->DeleteFile();
    EXPECT_FALSE(a->Exists());
    EXPECT_FALSE(b->Exists());
  }
  EXPECT_EQ(registry.RenameFile("Memory/none", true, "Memory/x"), -int32_t(KOLVEX_OSENOENT));
  EXPECT_EQ(registry.DeleteFile("Memory/none", true), -int32_t(KOLVEX_OSENOENT));
  EXPECT_EQ(registry.DeleteFile(dir.file("none"), false), -int32_t(KOLVEX_OSENOENT));
}

TEST_F(FilesTest, NamesCompareTrimmedAndIgnoringCase) {
  auto f = File(true, "Ledger.DAT");
  f->CreateFile();
  TKOLVEXFile* other = nullptr;
  bool marked = false, readOnly = false;
  const int32_t h = registry.OpenFile("  memory/LEDGER.dat ", true, other, marked, readOnly,
                                      false, false, false);
  EXPECT_EQ(h, -int32_t(KOLVEX_OSEACCES));  // the same object, created exclusively
  f->CloseFile();
  EXPECT_GT(registry.OpenFile("  memory/LEDGER.dat ", true, other, marked, readOnly, false,
                              false, false),
            0);
  EXPECT_EQ(other->FileName(), "Memory/Ledger.DAT");
  EXPECT_EQ(CompareFileNames("Ä.dat", "ä.DAT"), 0);
  EXPECT_EQ(CompareFileNames("a", "b"), -1);
}

TEST_F(FilesTest, ReadOnlyAttributeAndSharedSystemHandle) {
  const std::string name = dir.file("ro.dat");
  std::ofstream(name) << "data";
  ::chmod(name.c_str(), 0444);
  auto f = File(false, "ro.dat");
  f->OpenFile();
  EXPECT_TRUE(f->FReadOnly);
  EXPECT_TRUE(f->FMarkedReadOnly);
  // A later user asking to write shares the read-only system handle: it is told so.
  auto g = File(false, "ro.dat");
  g->OpenFile();
  EXPECT_TRUE(g->FReadOnly);
  g->CloseFile();
  f->CloseFile();
  ::chmod(name.c_str(), 0644);
}

TEST_F(FilesTest, EveryHandleHasItsOwnPosition) {
  for (bool inMemory : {true, false}) {
    auto w = File(inMemory, "pos.dat");
    w->CreateFile();
    const auto data = Pattern(1000);
    w->Write(data.data(), 1000);
    w->CloseFile();
    auto a = File(inMemory, "pos.dat");
    auto b = File(inMemory, "pos.dat");
    a->OpenFile();
    b->OpenFile();
    a->Seek(100, 0);
    b->Seek(900, 0);
    uint8_t x[10], y[10];
    a->Read(x, 10);
    b->Read(y, 10);
    EXPECT_EQ(std::memcmp(x, &data[100], 10), 0);
    EXPECT_EQ(std::memcmp(y, &data[900], 10), 0);
    EXPECT_EQ(a->GetPos(), 110);
    EXPECT_EQ(b->GetPos(), 910);
    EXPECT_EQ(a->Seek(-1, 0), -1);  // refused, position kept
    EXPECT_EQ(a->GetPos(), 110);
    EXPECT_EQ(a->Seek(5, 1), 115);
    EXPECT_EQ(a->Seek(0, 2), 1000);
    a->CloseFile();
    b->CloseFile();
    registry.DeleteFile(w->FFileName, inMemory);
  }
}

// A positioned read is a seek and a read in one step, on disk and in memory alike: the
// bytes at the position, a short count at the end, the handle left after what it read,
// another handle's position untouched; a negative position is refused.
TEST_F(FilesTest, PositionedReadsAreASeekAndARead) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto w = File(inMemory, "at.dat");
    w->CreateFile();
    const auto data = Pattern(1000, 7);
    w->Write(data.data(), 1000);
    w->CloseFile();
    auto a = File(inMemory, "at.dat");
    auto b = File(inMemory, "at.dat");
    a->OpenFile();
    b->OpenFile();
    b->Seek(500, 0);
    const std::vector<std::pair<int64_t, int32_t>> cases = {{0, 10}, {990, 10}, {995, 10}, {1000, 4}, {2000, 4}};
    for (const auto& [position, count] : cases) {
      std::vector<uint8_t> got(size_t(count), 0xEE);
      const int32_t n = a->ReadAt(position, got.data(), count, true);
      const int32_t expected = int32_t(std::clamp<int64_t>(1000 - position, 0, count));
      ASSERT_EQ(n, expected) << position;
      EXPECT_EQ(std::memcmp(got.data(), data.data() + std::min<int64_t>(position, 1000), size_t(n)), 0) << position;
      if (n > 0) { EXPECT_EQ(a->GetPos(), position + n) << position; }
    }
    EXPECT_EQ(b->GetPos(), 500);
    uint8_t x[4];
    EXPECT_EQ(EngineCodeAndTable([&] { a->ReadAt(998, x, 4); }), KOLVEX_READERR);  // short, not ignored
    EXPECT_EQ(EngineCodeAndTable([&] { a->ReadAt(-1, x, 4, true); }), KOLVEX_READERR);
    a->CloseFile();
    b->CloseFile();
    registry.DeleteFile(w->FFileName, inMemory);
  }
}

// Reads handed over together give each what a positioned read alone gives: the bytes at
// its position, a short count at the end, nothing past it, -1 for a negative position,
// also over more reads than the system takes in one batch and in a child forked after
// the parent read that way. The handle ends after the last read; another's stays put.
TEST_F(FilesTest, ManyPositionedReadsGiveWhatEachReadAloneGives) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto w = File(inMemory, "many.dat");
    w->CreateFile();
    const auto data = Pattern(5000, 3);
    w->Write(data.data(), 5000);
    w->CloseFile();
    auto a = File(inMemory, "many.dat");
    auto b = File(inMemory, "many.dat");
    a->OpenFile();
    b->OpenFile();
    b->Seek(77, 0);
    std::vector<std::pair<int64_t, int32_t>> cases = {{0, 10}, {4990, 10}, {4995, 10}, {5000, 4},
                                                      {9000, 4}, {-1, 4},   {100, 0},   {3, 4997}};
    uint32_t x = 12345;
    while (cases.size() < 300) {
      x = x * 1103515245u + 12345u;
      cases.emplace_back(int64_t((x >> 8) % 5100), int32_t(x % 97) + 1);
    }
    auto check = [&]() -> int {
      std::vector<std::vector<uint8_t>> buffers(cases.size());
      std::vector<OSReadRequest> requests(cases.size());
      for (size_t i = 0; i < cases.size(); ++i) {
        buffers[i].assign(size_t(cases[i].second), 0xEE);
        requests[i].Position = cases[i].first;
        requests[i].Count = cases[i].second;
        requests[i].Buffer = buffers[i].data();
      }
      if (!a->ReadAtMany(requests.data(), int32_t(requests.size()))) return 1;
      for (size_t i = 0; i < cases.size(); ++i) {
        const auto [position, count] = cases[i];
        const int32_t expected = position < 0 ? -1 : int32_t(std::clamp<int64_t>(5000 - position, 0, count));
        if (requests[i].Done != expected) return 100 + int(i);
        if (expected > 0 && std::memcmp(buffers[i].data(), data.data() + position, size_t(expected)) != 0)
          return 1000 + int(i);
      }
      if (a->GetPos() != cases.back().first + requests.back().Done) return 2;
      if (b->GetPos() != 77) return 3;
      return 0;
    };
    EXPECT_EQ(check(), 0);
    if (!inMemory) { EXPECT_EQ(testing_support::RunInChild(check), 0); }
    EXPECT_EQ(check(), 0);
    a->CloseFile();
    b->CloseFile();
    OSReadRequest none{0, nullptr, 0, 0};
    EXPECT_FALSE(a->ReadAtMany(&none, 1));
    EXPECT_EQ(none.Done, -1);
    registry.DeleteFile(w->FFileName, inMemory);
  }
}

// Writes handed over together put each one's bytes at its position, a later one over an
// earlier, in memory and on disk alike; one of no bytes leaves the file whole. The handle
// ends after the last, another's stays put. A write that cannot be done raises as a
// single write does.
TEST_F(FilesTest, ManyPositionedWritesPutEachAtItsPlace) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto w = File(inMemory, "writes.dat");
    w->CreateFile();
    std::vector<uint8_t> expected = Pattern(2000, 5);
    w->Write(expected.data(), 2000);
    w->CloseFile();
    auto a = File(inMemory, "writes.dat");
    auto b = File(inMemory, "writes.dat");
    a->OpenFile();
    b->OpenFile();
    b->Seek(33, 0);
    const auto one = Pattern(40, 6), two = Pattern(300, 7), three = Pattern(10, 8);
    const std::vector<OSWriteRequest> requests = {{1500, one.data(), 40},  {10, two.data(), 300},
                                                  {2100, three.data(), 10}, {700, nullptr, 0},
                                                  {1520, three.data(), 10}};
    expected.resize(2110, 0);
    for (const OSWriteRequest& r : requests)
      if (r.Count > 0) std::memcpy(expected.data() + r.Position, r.Buffer, size_t(r.Count));
    a->WriteAtMany(requests.data(), int32_t(requests.size()));
    EXPECT_EQ(a->GetPos(), 1530);
    EXPECT_EQ(b->GetPos(), 33);
    EXPECT_EQ(Contents(*b), expected);
    a->CloseFile();
    b->CloseFile();
    EXPECT_EQ(EngineCodeAndTable([&] { a->WriteAtMany(requests.data(), 2); }), KOLVEX_WRITEERR);
    registry.DeleteFile(a->FFileName, inMemory);
  }
}

TEST_F(FilesTest, ZeroByteWriteTruncatesAndGrowthAfterItReadsZeros) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto f = File(inMemory, "trunc.dat");
    f->CreateFile();
    const std::vector<uint8_t> ones(100, 1);
    f->Write(ones.data(), 100);
    f->Seek(10, 0);
    f->Write(nullptr, 0);
    EXPECT_EQ(f->GetSize(), 10);
    // Growing past the cut must not bring the old bytes back.
    f->Seek(50, 0);
    f->Write("x", 1);
    const auto bytes = Contents(*f);
    ASSERT_EQ(bytes.size(), 51u);
    EXPECT_EQ(bytes[9], 1);
    for (size_t i = 10; i < 50; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[50], 'x');
    f->CloseFile();
  }
}

TEST_F(FilesTest, MemoryFileCrossesChunkBorders) {
  auto f = File(true, "big.dat");
  f->CreateFile();
  const auto data = Pattern(200000, 7);
  f->Seek(65530, 0);
  f->Write(data.data(), int32_t(data.size()));
  EXPECT_EQ(f->GetSize(), 65530 + 200000);
  std::vector<uint8_t> back(data.size());
  f->Seek(65530, 0);
  EXPECT_EQ(f->Read(back.data(), int32_t(back.size())), int32_t(data.size()));
  EXPECT_EQ(back, data);
  uint8_t past[8];
  EXPECT_EQ(f->Read(past, 8, true), 0);  // at the end: nothing, and no error when allowed
  EXPECT_EQ(EngineCodeAndTable([&] { f->Read(past, 8); }), KOLVEX_READERR);
  f->CloseFile();
}

TEST_F(FilesTest, InProcessLocksNeverOverlap) {
  auto f = File(true, "locks.dat");
  f->CreateFile();
  EXPECT_TRUE(f->LockRegion(100, 10, true));    // 100..109
  EXPECT_FALSE(f->LockRegion(105, 10, true));   // 105..114 overlaps
  EXPECT_FALSE(f->LockRegion(100, 1, true));    // same offset
  EXPECT_FALSE(f->LockRegion(95, 6, true));     // 95..100 runs into it
  EXPECT_TRUE(f->LockRegion(110, 5, true));     // adjacent after
  EXPECT_TRUE(f->LockRegion(90, 10, true));     // adjacent before
  EXPECT_FALSE(f->LockRegion(0, 0, true));      // an empty range is no lock
  EXPECT_FALSE(f->LockRegion(INT64_MAX, 2, true));
  EXPECT_TRUE(f->LockRegion(100, 10, false));
  EXPECT_FALSE(f->LockRegion(100, 10, false));  // not held any more
  EXPECT_TRUE(f->LockRegion(105, 5, true));
  f->CloseFile();
  EXPECT_FALSE(f->LockRegion(0, 1, true));      // not attached
}

// A range taken over the single bytes its taker holds (and only those), and given back
// but for the bytes still to be held, on disk and in memory alike.
TEST_F(FilesTest, ARangeTakenOverHeldBytesAndGivenBackButForSome) {
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "on disk");
    auto f = File(inMemory, "range.dat");
    f->CreateFile();
    ASSERT_TRUE(f->LockRegion(103, 1, true));
    ASSERT_TRUE(f->LockRegion(105, 1, true));
    ASSERT_TRUE(f->LockRegion(108, 1, true));  // somebody else's
    EXPECT_FALSE(f->LockRegionOver(100, 10, {103, 105}));
    EXPECT_FALSE(f->LockRegion(103, 1, true));  // refused: nothing changed
    EXPECT_TRUE(f->LockRegion(104, 1, true));
    EXPECT_TRUE(f->LockRegion(104, 1, false));
    EXPECT_TRUE(f->LockRegion(108, 1, false));
    ASSERT_TRUE(f->LockRegionOver(100, 10, {103, 105}));
    EXPECT_FALSE(f->LockRegion(107, 1, true));
    EXPECT_FALSE(f->LockRegion(103, 1, false));  // folded into the range
    EXPECT_TRUE(f->LockRegion(110, 1, true));
    ASSERT_TRUE(f->UnlockRegionKeeping(100, 10, {101, 109}));
    for (int64_t b : {100, 102, 105, 108}) {
      EXPECT_TRUE(f->LockRegion(b, 1, true)) << b;
      EXPECT_TRUE(f->LockRegion(b, 1, false)) << b;
    }
    EXPECT_FALSE(f->LockRegion(101, 1, true));
    EXPECT_FALSE(f->LockRegion(109, 1, true));
    EXPECT_FALSE(f->UnlockRegionKeeping(100, 10, {}));  // not held any more
    EXPECT_TRUE(f->LockRegion(101, 1, false));
    EXPECT_TRUE(f->LockRegion(109, 1, false));
    f->CloseFile();
  }
}

TEST_F(FilesTest, EngineFileErrorsNameTheFile) {
  auto f = File(false, "missing.dat");
  std::string table;
  EXPECT_EQ(EngineCodeAndTable([&] { f->OpenFile(); }, &table), KOLVEX_OSENOENT);
  EXPECT_EQ(table, f->FFileName);
  uint8_t b[4];
  EXPECT_EQ(EngineCodeAndTable([&] { f->Read(b, 4); }), KOLVEX_READERR);
  EXPECT_EQ(EngineCodeAndTable([&] { f->Write(b, 4); }), KOLVEX_WRITEERR);
  EXPECT_EQ(f->Seek(10, 0), 0);
  EXPECT_EQ(f->GetSize(), 0);
  f->CloseFile();  // safe when not open

  // Missing, or a folder: told as missing, with no system error beside it.
  ::mkdir(dir.file("folder.dat").c_str(), 0755);
  for (const char* name : {"missing.dat", "folder.dat"}) {
    auto g = File(false, name);
    EXPECT_EQ(EngineCodeAndTable([&] { g->OpenFile(); }), KOLVEX_OSENOENT) << name;
    EXPECT_EQ(LastEngineError().OSErrorNumber, 0) << name;
    EXPECT_FALSE(g->FIsOpen);
  }
  auto m = File(true, "nowhere.dat");
  EXPECT_EQ(EngineCodeAndTable([&] { m->OpenFile(); }), KOLVEX_OSENOENT);
  auto d = File(false, "new.dat");
  d->CreateFile();
  auto e = File(false, "new.dat");
  EXPECT_EQ(EngineCodeAndTable([&] { e->OpenFile(); }), KOLVEX_OSEACCES);  // created exclusively
}

TEST_F(FilesTest, StringsWithALengthByte) {
  auto f = File(true, "strings.dat");
  f->CreateFile();
  const std::string longText(300, 'k');
  f->WriteString(longText);
  // 254 bytes and a two-byte character: the cut falls before the character.
  const std::string accented = std::string(254, 'a') + "\xC3\xA9";
  f->WriteString(accented);
  f->WriteString("");
  f->Seek(0, 0);
  uint8_t length = 0;
  f->Read(&length, 1);
  EXPECT_EQ(length, 255);
  f->Seek(0, 0);
  std::string text;
  f->ReadString(text);
  EXPECT_EQ(text, std::string(255, 'k'));
  f->ReadString(text);
  EXPECT_EQ(text, std::string(254, 'a'));
  f->ReadString(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(f->GetPos(), f->GetSize());
  f->CloseFile();
}

TEST_F(FilesTest, TempNamesAndListsOfMemoryFiles) {
  const std::string first = registry.GetTempFileName("Memory", ".dat", true, false);
  EXPECT_EQ(first.rfind("Memory/", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), ".dat");
  auto f = std::make_unique<TKOLVEXEngineFile>(&registry);
  f->FInMemory = true;
  f->FFileName = first;
  f->CreateFile();
  EXPECT_NE(registry.GetTempFileName("Memory/", ".dat", true, false), first);
  for (const char* n : {"Memory/cust.dat", "Memory/cust.idx", "Memory/orders.dat", "Other/x.dat"}) {
    TKOLVEXFile* made = nullptr;
    const int32_t h = registry.CreateFile(n, true, made, false, false);
    ASSERT_GT(h, 0);
    registry.CloseFile(made, true, h);
  }
  std::vector<std::string> names;
  registry.GetFileNames(true, "memory/C*.DAT", false, false, names);
  EXPECT_EQ(names, std::vector<std::string>{"cust"});
  registry.GetFileNames(true, "Memory/cust.*", true, true, names);
  EXPECT_EQ(names, (std::vector<std::string>{"Memory/cust.dat", "Memory/cust.idx"}));
}

TEST_F(FilesTest, OpeningDoesNotWaitForAHeldFileSection) {
  // A long copy or a block transfer holds a file's section; meanwhile other users must
  // still be able to open and close the file, or the registry's list lock would stall
  // behind it (and a copy waiting for that lock would never finish).
  auto holder = File(false, "busy.dat");
  holder->CreateFile();
  holder->CloseFile();
  holder->OpenFile();
  holder->LockFile();
  auto opened = std::async(std::launch::async, [&] {
    auto other = File(false, "busy.dat");
    other->OpenFile();
    other->CloseFile();
    return true;
  });
  const bool done = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  holder->UnlockFile();
  EXPECT_TRUE(done);
  EXPECT_TRUE(opened.get());
  holder->CloseFile();
}

TEST_F(FilesTest, ThreadsWithTheirOwnHandlesDoNotMoveEachOthersPositions) {
  auto w = File(false, "threads.dat");
  w->CreateFile();
  const auto data = Pattern(64 * 1024, 3);
  w->Write(data.data(), int32_t(data.size()));
  w->CloseFile();
  auto worker = [&](int seed) {
    auto f = File(false, "threads.dat");
    f->OpenFile();
    int bad = 0;
    for (int i = 0; i < 2000; ++i) {
      const int64_t at = (i * 131 + seed * 977) % (64 * 1024 - 16);
      uint8_t got[16];
      f->Seek(at, 0);
      f->Read(got, 16);
      bad += std::memcmp(got, &data[size_t(at)], 16) != 0;
    }
    f->CloseFile();
    return bad;
  };
  auto a = std::async(std::launch::async, worker, 1);
  auto b = std::async(std::launch::async, worker, 2);
  EXPECT_EQ(a.get() + b.get(), 0);
}

}  // namespace
}  // namespace kolvex
