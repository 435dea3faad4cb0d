// Helper threads for work done side by side (see side_work.h).
//
// The helpers belong to the process, not to the thread that first needed them: a database
// server runs a thread per connection, and helpers kept per thread stood idle beside every
// one of them (a commit syncing six files kept five). One pool of at most kMaxHelpers
// serves every thread. A caller never waits for a helper to come free: a job of its batch
// that no helper has taken yet it runs itself, so a busy pool only makes the work less
// parallel.
#include "engine/core/os/side_work.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kolvex {

namespace {

constexpr size_t kMaxHelpers = 16;

class TSideHelpers {
 public:
  void Run(const std::vector<std::function<void()>>& Jobs) {
    TBatch batch;
    std::vector<TJob> jobs(Jobs.size() - 1);
    {
      std::lock_guard guard(FMutex);
      for (size_t i = 1; i < Jobs.size(); ++i) {
        jobs[i - 1].Work = &Jobs[i];
        jobs[i - 1].Batch = &batch;
        FQueue.push_back(&jobs[i - 1]);
      }
      batch.Pending = jobs.size();
      try {
        while (FIdle < FQueue.size() && FThreads.size() < kMaxHelpers) {
          FThreads.emplace_back(&TSideHelpers::Work, this);
          ++FIdle;  // counted idle until it takes a job
        }
      } catch (const std::system_error&) {
        // Fewer helpers: this thread runs what they do not take.
      }
    }
    FWake.notify_all();
    Jobs[0]();
    std::unique_lock lock(FMutex);
    for (TJob& job : jobs) {
      if (job.Taken) continue;
      job.Taken = true;
      FQueue.erase(std::find(FQueue.begin(), FQueue.end(), &job));
      lock.unlock();
      (*job.Work)();
      lock.lock();
      --batch.Pending;
    }
    batch.Finished.wait(lock, [&] { return batch.Pending == 0; });
  }

 private:
  struct TBatch {
    size_t Pending = 0;
    std::condition_variable Finished;
  };
  struct TJob {
    const std::function<void()>* Work = nullptr;
    TBatch* Batch = nullptr;
    bool Taken = false;
  };

  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return !FQueue.empty(); });
      TJob* job = FQueue.front();
      FQueue.pop_front();
      job->Taken = true;
      --FIdle;
      lock.unlock();
      (*job->Work)();
      lock.lock();
      ++FIdle;
      // The batch lives until its caller sees Pending reach 0 under this mutex.
      if (--job->Batch->Pending == 0) job->Batch->Finished.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TJob*> FQueue;
  size_t FIdle = 0;
  std::vector<std::thread> FThreads;
};

// The process's helpers. A child made by fork inherits the pointer but none of the threads
// behind it: it leaves them and makes its own. The pool is never torn down: its helpers
// wait for work until the process ends. No lock guards the pointer (a child could inherit
// one held): of two threads making the pool at once, one keeps its own.
struct THelpersOfProcess {
  TSideHelpers* Helpers;
  pid_t Process;
};
std::atomic<THelpersOfProcess*> gHelpers{nullptr};

TSideHelpers& Helpers() {
  const pid_t self = ::getpid();
  THelpersOfProcess* current = gHelpers.load(std::memory_order_acquire);
  while (current == nullptr || current->Process != self) {
    auto* made = new THelpersOfProcess{new TSideHelpers(), self};
    if (gHelpers.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made->Helpers;
    delete made->Helpers;
    delete made;
  }
  return *current->Helpers;
}

}  // namespace

void RunSideBySide(const std::vector<std::function<void()>>& Jobs) {
  if (Jobs.empty()) return;
  if (Jobs.size() == 1) {
    Jobs[0]();
    return;
  }
  Helpers().Run(Jobs);
}

}  // namespace kolvex
