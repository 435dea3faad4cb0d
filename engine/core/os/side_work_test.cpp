// Work side by side: every job runs once and the jobs really run at the same time (one
// waits for another's sign), also again and again on the same helpers, and in a child
// process made by fork after its parent had helpers.
#include "engine/core/os/side_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace
}  // namespace kolvex
