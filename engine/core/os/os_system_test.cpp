// Error mapping, ticks, identity, GUIDs and memory routines of the operating-system layer.
#include "engine/core/os/os_system.h"

#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

// Checks the operating-system layer by calling its functions directly and comparing results with
// fixed values, with the C library's own answers, or with bounds where the machine decides the
// value. The cases share no fixture, but some touch state outside themselves: this one sets the
// thread's errno, and the freed-memory case changes allocator settings for the whole process. Here
// several errno values fold into one engine code, and EIO and ENOSPC come out as the unknown code.
TEST(OSSystem, ErrorMapping) {
  struct Case {
    int err;
    uint16_t code;
  } cases[] = {
      {ENOENT, KOLVEX_OSENOENT}, {ENOTDIR, KOLVEX_OSENOENT},  {EMFILE, KOLVEX_OSEMFILE},
      {ENFILE, KOLVEX_OSEMFILE}, {EACCES, KOLVEX_OSEACCES},   {EPERM, KOLVEX_OSEACCES},
      {EROFS, KOLVEX_OSEACCES},  {EAGAIN, KOLVEX_OSEACCES},   {EEXIST, KOLVEX_OSEACCES},
      {EBADF, KOLVEX_OSEBADF},   {ENOMEM, KOLVEX_OSENOMEM},   {ENODEV, KOLVEX_OSENODEV},
      {EXDEV, KOLVEX_OSENOTSAM}, {EIO, KOLVEX_OSUNKNOWN},     {ENOSPC, KOLVEX_OSUNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineCode(c.err), c.code) << c.err;
  // The engine code is derived from errno, so no call that could change errno may come between
  // this and the two checks.
  OSSetLastError(EXDEV);
  EXPECT_EQ(OSLastError(), EXDEV);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSENOTSAM);
}

TEST(OSSystem, ErrorMessageIsTheSystemText) {
  EXPECT_EQ(OSErrorMessage(ENOENT), std::string(strerror(ENOENT)));
  EXPECT_LE(OSErrorMessage(123456).size(), 256u);
}

TEST(OSSystem, ElapsedTicksAcrossTheWrap) {
  // 16 ticks up to the wrap and 16 after it give 0x20, because unsigned subtraction works modulo
  // 2^32.
  EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x00000010u), 0x20u);
  EXPECT_EQ(ElapsedTicks(1000u, 1500u), 500u);
  uint32_t a = TickCount(), b = TickCount();
  EXPECT_LT(ElapsedTicks(a, b), 1000u);  // monotonic: never a huge wrapped difference
}

TEST(OSSystem, RoundUpToMultiple) {
  EXPECT_EQ(RoundUpToMultiple(16, 8), 16);
  EXPECT_EQ(RoundUpToMultiple(17, 8), 24);
  EXPECT_EQ(RoundUpToMultiple(0, 256), 0);
  // 300 % 256 leaves 44, so 256 - 44 = 212 is added.
  EXPECT_EQ(RoundUpToMultiple(300, 256), 512);
}

TEST(OSSystem, ResizeBufferGrowsZeroedAndShrinksOnlyWhenAllowed) {
  uint8_t* buf = nullptr;
  int64_t size = 0;
  ResizeBuffer(10, buf, size, false);
  ASSERT_NE(buf, nullptr);
  // Non-zero values let the later checks tell kept bytes from newly zeroed ones.
  for (int i = 0; i < 10; ++i) buf[i] = static_cast<uint8_t>(i + 1);
  ResizeBuffer(20, buf, size, false);
  EXPECT_EQ(size, 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(buf[i], 0);
  ResizeBuffer(5, buf, size, false);
  EXPECT_EQ(size, 20);
  ResizeBuffer(5, buf, size, true);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(buf[4], 5);
  // A size of zero frees the block even with AllowShrink false, so nothing is left to free here.
  ResizeBuffer(0, buf, size, false);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0);

  std::vector<uint8_t> v{1, 2};
  ResizeBuffer(4, v, false);
  EXPECT_EQ(v, (std::vector<uint8_t>{1, 2, 0, 0}));
  ResizeBuffer(1, v, false);
  EXPECT_EQ(v.size(), 4u);
  ResizeBuffer(-1, v, false);
  EXPECT_TRUE(v.empty());
}

TEST(OSSystem, GuidTextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string g = NewGUIDString();
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (size_t k = 1; k < 37; ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits after the opening brace put the dashes at 9, 14, 19 and
      // 24.
      if (k == 9 || k == 14 || k == 19 || k == 24)
        EXPECT_EQ(g[k], '-') << g;
      else
        EXPECT_TRUE(std::isdigit(g[k]) || (g[k] >= 'A' && g[k] <= 'F')) << g;
    }
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OSSystem, IdentityAndFolders) {
  EXPECT_LE(OSComputerName().size(), 15u);
  EXPECT_FALSE(OSComputerName().empty());
  EXPECT_GT(OSProcessID(), 0u);
  EXPECT_GT(OSThreadID(), 0u);
  EXPECT_EQ(OSTempDirectory().back(), '/');
  EXPECT_EQ(OSCurrentDirectory().front(), '/');
}

// A large block freed stays with the process, as free room of its heap, rather than going
// back to the system (and coming back as fresh pages to fault in the next time).
TEST(OSSystem, FreedMemoryIsKeptForTheNextAllocations) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through __SANITIZE_ macros; this brings
// both to one condition.
#define OS_SYSTEM_TEST_OWN_ALLOCATOR 1
#endif
#endif
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(OS_SYSTEM_TEST_OWN_ALLOCATOR)
  GTEST_SKIP() << "the allocator here has its own policy";
#else
  OSKeepFreedMemory();
  // 24 MB is below the 32 MB mapping threshold and the 128 MB trim threshold, so the block comes
  // from the heap and stays there when freed.
  const size_t size = size_t(24) << 20;
  const struct mallinfo2 before = ::mallinfo2();
  auto* block = static_cast<char*>(std::malloc(size));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, size);
  const struct mallinfo2 held = ::mallinfo2();
  std::free(block);
  const struct mallinfo2 after = ::mallinfo2();
  // hblkhd counts bytes in separately mapped blocks, fordblks the free bytes held in heaps.
  EXPECT_EQ(held.hblkhd, before.hblkhd);  // not a mapping of its own
  EXPECT_GE(after.fordblks, size);
#endif
}

TEST(OSSystem, ClockTimes) {
  double utc = UTCNow(), local = LocalNow();
  EXPECT_GT(utc, 45000.0);  // after 2023
  // Local time zones lie at most 14 hours from UTC, so 15 leaves slack.
  EXPECT_LT(std::abs(local - utc), 15.0 / 24.0);
  // 1970-01-01 is day 25569 of the date-time scale.
  time_t now = time(nullptr);
  // Two seconds of tolerance, in days, cover time() dropping the fraction and the gap between the
  // two readings.
  EXPECT_NEAR(utc, 25569.0 + static_cast<double>(now) / 86400.0, 2.0 / 86400.0);
}

}  // namespace
}  // namespace kolvex
