// Work side by side: every job runs once and the jobs really run at the same time (one
// waits for another's sign), also again and again on the same helpers, and in a child
// process made by fork after its parent had helpers.
#include "engine/core/os/side_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace kolvex {
namespace {

// Job 0 waits (bounded) for the last job's sign: run one after the other, it would give
// up and report false.
bool JobsMeet(size_t Count, std::vector<int>& Runs) {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false, met = false;
  Runs.assign(Count, 0);
  std::vector<std::function<void()>> jobs;
  jobs.emplace_back([&] {
    ++Runs[0];
    std::unique_lock lock(m);
    met = cv.wait_for(lock, std::chrono::seconds(20), [&] { return signalled; });
  });
  for (size_t i = 1; i < Count; ++i)
    jobs.emplace_back([&, i] {
      ++Runs[i];
      if (i + 1 == Count) {
        std::lock_guard guard(m);
        signalled = true;
        cv.notify_all();
      }
    });
  RunSideBySide(jobs);
  return met;
}

TEST(SideWorkTest, EveryJobRunsOnceAndTheyRunAtTheSameTime) {
  for (size_t count : {2u, 3u, 5u, 2u}) {
    std::vector<int> runs;
    EXPECT_TRUE(JobsMeet(count, runs)) << count;
    EXPECT_EQ(runs, std::vector<int>(count, 1)) << count;
  }
  // Two threads with helpers of their own at once.
  std::atomic<int> met{0};
  std::thread other([&] {
    std::vector<int> runs;
    for (int i = 0; i < 50; ++i) met += JobsMeet(3, runs);
  });
  std::vector<int> runs;
  for (int i = 0; i < 50; ++i) met += JobsMeet(2, runs);
  other.join();
  EXPECT_EQ(met.load(), 100);
}

// AddressSanitizer's own allocator is not held across a fork by the runtimes of GCC 12
// and clang 14: a child made while another thread was inside it finds the lock of a block
// size taken for good, and stops at its first allocation of that size. A helper the
// parent has made but that has not started yet is such a thread (the sanitizer allocates
// and frees as a thread starts), and a batch whose caller ran the job itself need not
// wait for it; the child's own new helpers then block as they start and never take a job.
// Glibc's allocator and the engine's locks are held across a fork, so only that build
// first lets every helper the process can have start (a batch that needs them all at
// once) before it forks; the child still makes and uses helpers of its own.
#if defined(__SANITIZE_ADDRESS__)
#define SIDE_WORK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIDE_WORK_TEST_ASAN 1
#endif
#endif

// A batch of Count jobs that each wait (bounded) until all of them have begun: true only
// when Count - 1 helpers ran a job of it at once.
[[maybe_unused]] bool AllJobsAtOnce(size_t Count) {
  std::mutex m;
  std::condition_variable cv;
  size_t begun = 0;
  std::atomic<size_t> met{0};
  std::vector<std::function<void()>> jobs(Count, [&] {
    std::unique_lock lock(m);
    if (++begun == Count) cv.notify_all();
    met += cv.wait_for(lock, std::chrono::seconds(20), [&] { return begun == Count; });
  });
  RunSideBySide(jobs);
  return met == Count;
}

TEST(SideWorkTest, AForkedChildGetsHelpersOfItsOwn) {
  std::vector<int> runs;
  ASSERT_TRUE(JobsMeet(3, runs));
#ifdef SIDE_WORK_TEST_ASAN
  // The process has at most 16 helpers (see ManyThreadsShareFewHelpers).
  ASSERT_TRUE(AllJobsAtOnce(17));
#endif
  const int code = testing_support::RunInChild([] {
    std::vector<int> childRuns;
    return JobsMeet(3, childRuns) && childRuns == std::vector<int>(3, 1) ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(JobsMeet(3, runs));
}

int SideWorkThreadsOfProcess() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  return -1;
}

// A server runs a thread per connection, each committing with side-by-side syncs: helpers
// kept per thread stood idle beside every one (a commit of six files kept five). The
// helpers are the process's, few for all threads.
TEST(SideWorkTest, ManyThreadsShareFewHelpers) {
  constexpr int kThreads = 24, kJobs = 6;
  // A race detector's runtime starts a thread of its own with the process's first thread:
  // one started first keeps it out of the count.
  std::thread([] {}).join();
  const int before = SideWorkThreadsOfProcess();
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  bool release = false;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      std::vector<std::function<void()>> jobs(kJobs, [&] { ++runs; });
      RunSideBySide(jobs);
      std::unique_lock lock(m);
      ++done;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  int during = 0;
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done == kThreads; });
    during = SideWorkThreadsOfProcess();
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(runs.load(), kThreads * kJobs);
  // Besides the waiting threads themselves: the helpers, at most 16 whatever the threads.
  EXPECT_LE(during - before - kThreads, 16);
}

}  // namespace
}  // namespace kolvex
