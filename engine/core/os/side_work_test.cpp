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

TEST(SideWorkTest, AForkedChildGetsHelpersOfItsOwn) {
  std::vector<int> runs;
  ASSERT_TRUE(JobsMeet(3, runs));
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
