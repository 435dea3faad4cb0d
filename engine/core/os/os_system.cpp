// The engine's operating-system layer, process side (see os_system.h).
#include "engine/core/os/os_system.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <thread>

#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

// Length of the longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence.
size_t Utf8PrefixLength(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t n = max_bytes;
  // Step back over continuation bytes to the lead byte of the cut character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time value
constexpr double kMsPerDay = 86400000.0;

}  // namespace

std::string OSCurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string OSTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string OSComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name(buf);
  return name.substr(0, Utf8PrefixLength(name, 15));
}

uint32_t OSProcessID() { return static_cast<uint32_t>(getpid()); }

namespace {
std::atomic<uint32_t> gForkGeneration{0};
// Set up while the program loads, before any fork can happen.
[[maybe_unused]] const bool gForksCounted = (::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); }), true);
}  // namespace

uint32_t OSForkGeneration() { return gForkGeneration.load(std::memory_order_relaxed); }
uint32_t OSThreadID() { return static_cast<uint32_t>(gettid()); }

int OSLastError() { return errno; }
void OSSetLastError(int err) { errno = err; }

uint16_t OSErrorToEngineError() { return OSErrorToEngineCode(errno); }

std::string OSErrorMessage(int err) {
  char buf[512];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  return text.substr(0, Utf8PrefixLength(text, 256));
}

uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void YieldThread() {
  // A yield that follows the previous one within a few milliseconds is part of a
  // polling loop. The first few stay plain yields (a lock released at once is taken
  // at once); after that the loop sleeps, growing to about a millisecond per turn.
  struct Streak {
    std::chrono::steady_clock::time_point last{};
    uint32_t count = 0;
  };
  thread_local Streak streak;
  auto now = std::chrono::steady_clock::now();
  if (now - streak.last < std::chrono::milliseconds(5))
    ++streak.count;
  else
    streak.count = 0;
  constexpr uint32_t kPlainYields = 32;
  if (streak.count < kPlainYields) {
    sched_yield();
  } else {
    uint32_t us = 20u * (streak.count - kPlainYields + 1);
    if (us > 1000u) us = 1000u;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  streak.last = std::chrono::steady_clock::now();
}

void OSAdviseLargePages(void* Start, size_t Length) {
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
  const uintptr_t from = (reinterpret_cast<uintptr_t>(Start) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(Start) + Length) & ~(page - 1);
#ifdef MADV_HUGEPAGE
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)from;
  (void)to;
#endif
}

namespace {
std::atomic<bool> gFreedMemoryBounded{false};
}  // namespace

void OSKeepFreedMemory() {
#if defined(__GLIBC__)
  if (gFreedMemoryBounded.load()) return;
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void OSBoundFreedMemory() {
  gFreedMemoryBounded = true;
#if defined(__GLIBC__)
  // The C library gives every thread that allocates a heap of its own, up to eight per
  // core: with a hundred connection threads, each heap keeps the few pages its freed
  // blocks still pin, and the server's footprint grows with every wave of connections.
  // One heap per core keeps the threads from queueing for a heap while what stays freed
  // is shared; what each heap keeps is handed back by OSReturnFreedMemory.
  ::mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency())));
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
}

void OSReturnFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void OSSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double UTCNow() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return kUnixEpochDays + static_cast<double>(ms) / kMsPerDay;
}

double LocalNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&secs, &local);
  return kUnixEpochDays + static_cast<double>(ms + static_cast<int64_t>(local.tm_gmtoff) * 1000) / kMsPerDay;
}

std::string NewGUIDString() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel randomness: fall back on the standard generator rather than fail.
      static thread_local std::mt19937_64 gen{std::random_device{}()};
      for (; got < sizeof b; ++got) b[got] = static_cast<uint8_t>(gen());
    }
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the standard variant
  char text[39];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return std::string(text, 38);
}

void ResizeBuffer(int64_t NewSize, uint8_t*& Buffer, int64_t& CurrentSize, bool AllowShrink) {
  if (NewSize <= 0) {
    std::free(Buffer);
    Buffer = nullptr;
    CurrentSize = 0;
    return;
  }
  if (NewSize == CurrentSize || (NewSize < CurrentSize && !AllowShrink)) return;
  if (Buffer == nullptr) CurrentSize = 0;
  void* block = std::realloc(Buffer, static_cast<size_t>(NewSize));
  if (block == nullptr) throw std::bad_alloc();
  Buffer = static_cast<uint8_t*>(block);
  if (NewSize > CurrentSize)
    std::memset(Buffer + CurrentSize, 0, static_cast<size_t>(NewSize - CurrentSize));
  CurrentSize = NewSize;
}

void ResizeBuffer(int64_t NewSize, std::vector<uint8_t>& Buffer, bool AllowShrink) {
  if (NewSize <= 0) {
    std::vector<uint8_t>().swap(Buffer);
    return;
  }
  auto size = static_cast<size_t>(NewSize);
  if (size > Buffer.size() || (size < Buffer.size() && AllowShrink)) Buffer.resize(size, 0);
}

}  // namespace kolvex
