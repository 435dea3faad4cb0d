// Events, semaphores and reader/writer locks: signals are never lost, waits end, and a
// lock taken on one thread may be released on another. Every wait is bounded.
#include "engine/core/os/sync.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace kolvex {
namespace {

constexpr uint32_t kBound = 10000;  // ms: far above any real wait, so only a hang trips it

TEST(Event, SignalIsKeptAndResetsItself) {
  TKOLVEXEvent e;
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  e.Signal();
  e.Signal();  // a second signal on a signalled event adds nothing
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
}

TEST(Event, PingPongLosesNoWakeUp) {
  TKOLVEXEvent ping, pong;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (ping.WaitFor(kBound) != wrSignaled) ++failures;
      pong.Signal();
    }
  });
  int lost = 0;
  for (int i = 0; i < kRounds; ++i) {
    ping.Signal();
    if (pong.WaitFor(kBound) != wrSignaled) ++lost;
  }
  EXPECT_EQ(lost, 0);
  other.join();
  EXPECT_EQ(failures, 0);
}

TEST(Event, OneSignalReleasesOneWaiter) {
  TKOLVEXEvent e;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.WaitFor(kBound) == wrSignaled) ++woken;
    });
  // Each signal wakes exactly one waiter (or is kept for the next one to arrive).
  for (int i = 1; i <= 3; ++i) {
    e.Signal();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (woken < i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(woken, i);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
}

// A thread that ends and frees itself frees its event as soon as the wait returns; the
// signal must be done with the event by then (shown under ASan or TSan).
TEST(Event, TheWaiterMayFreeTheEventAsSoonAsItWakes) {
  for (int round = 0; round < 500; ++round) {
    auto* e = new TKOLVEXEvent;
    auto* s = new TKOLVEXSemaphore(0, 1);
    std::thread waiter([e, s] {
      const bool woken = e->WaitFor(kBound) == wrSignaled && s->WaitFor(kBound) == wrSignaled;
      delete e;
      delete s;
      EXPECT_TRUE(woken);
    });
    e->Signal();
    s->Release();
    waiter.join();
  }
}

TEST(Semaphore, CountsBetweenZeroAndMaximum) {
  TKOLVEXSemaphore s(0, 2);
  EXPECT_EQ(s.WaitFor(0), wrTimeout);
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Release());
  EXPECT_FALSE(s.Release());
  EXPECT_EQ(s.WaitFor(0), wrSignaled);
  EXPECT_EQ(s.WaitFor(0), wrSignaled);
  EXPECT_EQ(s.WaitFor(0), wrTimeout);
}

TEST(Semaphore, EveryReleaseReachesAWaiter) {
  TKOLVEXSemaphore s(0, 4096);
  constexpr int kThreads = 4, kEach = 500;
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int t = 0; t < kThreads; ++t)
    consumers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (s.WaitFor(kBound) == wrSignaled) ++taken;
    });
  for (int i = 0; i < kThreads * kEach; ++i)
    while (!s.Release()) std::this_thread::yield();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(taken, kThreads * kEach);
}

TEST(ReadWriteLock, ReadersShareAndExcludeAWriter) {
  TKOLVEXReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  ASSERT_TRUE(lock.EnterRead(0));
  EXPECT_FALSE(lock.EnterWrite(0));
  lock.LeaveRead();
  EXPECT_FALSE(lock.EnterWrite(0));
  lock.LeaveRead();
  ASSERT_TRUE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterRead(0));  // a first reader times out on the writer
  EXPECT_FALSE(lock.EnterWrite(0));
  lock.LeaveWrite();
  EXPECT_TRUE(lock.EnterRead(0));
  lock.LeaveRead();
}

TEST(ReadWriteLock, LastReaderOnAnotherThreadReleasesTheGroup) {
  TKOLVEXReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));  // the first reader takes the write semaphore here
  std::thread([&] {
    ASSERT_TRUE(lock.EnterRead(0));
  }).join();
  lock.LeaveRead();
  EXPECT_FALSE(lock.EnterWrite(0));
  std::thread([&] { lock.LeaveRead(); }).join();  // the last reader leaves on another thread
  EXPECT_TRUE(lock.EnterWrite(0));
  // A write lock released by another thread works as well.
  std::thread([&] { lock.LeaveWrite(); }).join();
  EXPECT_TRUE(lock.EnterRead(0));
  lock.LeaveRead();
}

TEST(ReadWriteLock, WaitingReaderGetsInWhenTheWriterLeaves) {
  TKOLVEXReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  std::atomic<pid_t> readerThread{0};
  auto reader = std::async(std::launch::async, [&] {
    readerThread = ::gettid();
    // Its own bound is beyond the test's: a reader that only gets in when its wait runs
    // out (nobody woke it) is not ready within the test's bound.
    bool ok = lock.EnterRead(3 * kBound);
    if (ok) lock.LeaveRead();
    return ok;
  });
  // The reader is asleep inside EnterRead, waiting for the writer, before the writer
  // leaves: its wake-up is what this checks, not a lock that was free when it came.
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return readerThread != 0 && testing_support::ThreadSleeps(readerThread); }));
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  lock.LeaveWrite();
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
}

// Readers and writers from several threads: a writer is always alone, and nothing hangs.
template <class Enter, class Leave>
void Hammer(Enter enter, Leave leave) {
  std::atomic<int> readers{0}, writers{0}, violations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        bool write = (i + t) % 5 == 0;
        if (!enter(write)) {
          ++violations;  // a bounded wait ran out: treat it as a hang
          continue;
        }
        if (write) {
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
          writers.fetch_sub(1);
        } else {
          readers.fetch_add(1);
          if (writers.load() != 0) ++violations;
          readers.fetch_sub(1);
        }
        leave(write);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations, 0);
}

TEST(ReadWriteLock, ConcurrentReadersAndWriters) {
  TKOLVEXReadWriteLock lock;
  Hammer([&](bool w) { return w ? lock.EnterWrite(kBound) : lock.EnterRead(kBound); },
         [&](bool w) { w ? lock.LeaveWrite() : lock.LeaveRead(); });
  EXPECT_TRUE(lock.EnterWrite(0));
}

TEST(SpinLock, Routines) {
  std::atomic<int32_t> c{0};
  EXPECT_TRUE(SpinBeginRead(c, 0));
  EXPECT_TRUE(SpinBeginRead(c, 0));
  EXPECT_EQ(c, 2);
  EXPECT_FALSE(SpinEndWrite(c));  // held by readers: nothing changes
  EXPECT_EQ(c, 2);
  EXPECT_FALSE(SpinBeginWrite(c, 0));
  EXPECT_FALSE(SpinBeginWrite(c, 5));
  EXPECT_TRUE(SpinEndRead(c));
  EXPECT_TRUE(SpinEndRead(c));
  EXPECT_FALSE(SpinEndRead(c));
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(SpinBeginWrite(c, 0));
  EXPECT_EQ(c, -1);
  EXPECT_FALSE(SpinBeginRead(c, 5));
  EXPECT_TRUE(SpinEndWrite(c));
  EXPECT_EQ(c, 0);
}

TEST(SpinLock, ConcurrentReadersAndWriters) {
  TKOLVEXReadWriteSpinLock lock;
  Hammer(
      [&](bool w) {
        w ? lock.BeginWrite() : lock.BeginRead();
        return true;
      },
      [&](bool w) { w ? lock.EndWrite() : lock.EndRead(); });
  EXPECT_EQ(lock.Value(), 0);
}

TEST(CriticalSection, IsReentrant) {
  TKOLVEXCriticalSection cs;
  cs.Enter();
  cs.Enter();
  std::thread([&] { EXPECT_FALSE(cs.TryEnter()); }).join();
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    ASSERT_TRUE(cs.TryEnter());
    cs.Leave();
  }).join();
}

}  // namespace
}  // namespace kolvex
