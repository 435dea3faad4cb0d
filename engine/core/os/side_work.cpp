// Helper threads for work done side by side (see side_work.h).
#include "engine/core/os/side_work.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kolvex {

namespace {

class TSideHelpers {
 public:
  ~TSideHelpers() {
    {
      std::lock_guard guard(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) t.join();
  }

  void Run(const std::vector<std::function<void()>>& Jobs) {
    size_t handedOver = 0;
    {
      std::lock_guard guard(FMutex);
      try {
        while (FThreads.size() + 1 < Jobs.size()) FThreads.emplace_back(&TSideHelpers::Work, this);
      } catch (const std::system_error&) {
        // Fewer helpers than jobs: the rest is done here.
      }
      for (size_t i = 1; i < Jobs.size() && handedOver < FThreads.size(); ++i, ++handedOver)
        FQueue.push_back(&Jobs[i]);
      FPending = handedOver;
    }
    if (handedOver > 0) FWake.notify_all();
    Jobs[0]();
    for (size_t i = 1 + handedOver; i < Jobs.size(); ++i) Jobs[i]();
    std::unique_lock lock(FMutex);
    FFinished.wait(lock, [this] { return FPending == 0; });
  }

 private:
  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      const std::function<void()>* job = FQueue.back();
      FQueue.pop_back();
      lock.unlock();
      (*job)();
      lock.lock();
      if (--FPending == 0) FFinished.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake, FFinished;
  std::vector<const std::function<void()>*> FQueue;
  size_t FPending = 0;
  bool FStop = false;
  std::vector<std::thread> FThreads;
};

// The calling thread's helpers. A child made by fork inherits the pointer but none of the
// threads behind it: it leaves them (they cannot be joined there) and makes its own.
struct THelpersOfThread {
  TSideHelpers* Helpers = nullptr;
  pid_t Process = 0;
  ~THelpersOfThread() {
    if (Helpers != nullptr && Process == ::getpid()) delete Helpers;
  }
};

thread_local THelpersOfThread tHelpers;

}  // namespace

void RunSideBySide(const std::vector<std::function<void()>>& Jobs) {
  if (Jobs.empty()) return;
  if (Jobs.size() == 1) {
    Jobs[0]();
    return;
  }
  const pid_t self = ::getpid();
  if (tHelpers.Helpers == nullptr || tHelpers.Process != self) {
    tHelpers.Helpers = new TSideHelpers();
    tHelpers.Process = self;
  }
  tHelpers.Helpers->Run(Jobs);
}

}  // namespace kolvex
