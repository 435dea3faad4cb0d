// Events, semaphores and reader/writer locks (see sync.h).
#include "engine/core/os/sync.h"

#include <chrono>

#include "engine/core/os/os_system.h"

namespace kolvex {
namespace {

// Waits on `cv` until `ready()` holds or Timeout ms have passed; true when it holds.
template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t Timeout,
               Ready ready) {
  if (Timeout == kWaitForever) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(Timeout), ready);
}

}  // namespace

void TKOLVEXEvent::Signal() {
  // Notified under the lock: the waiter released may go on to free the event (a thread
  // that ends and frees itself), which must not happen while this call still uses it.
  std::lock_guard lock(mutex_);
  signalled_ = true;
  signalled_cv_.notify_one();
}

TKOLVEXWaitResult TKOLVEXEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock lock(mutex_);
  if (!WaitUntil(signalled_cv_, lock, Timeout, [this] { return signalled_; })) return wrTimeout;
  signalled_ = false;  // auto-reset: this waiter consumes the signal
  return wrSignaled;
}

TKOLVEXSemaphore::TKOLVEXSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : count_(AInitialCount < 0 ? 0 : AInitialCount), max_count_(AMaxCount < 1 ? 1 : AMaxCount) {
  if (count_ > max_count_) count_ = max_count_;
}

bool TKOLVEXSemaphore::Release() {
  // Notified under the lock for the reason told at TKOLVEXEvent::Signal.
  std::lock_guard lock(mutex_);
  if (count_ >= max_count_) return false;
  ++count_;
  available_cv_.notify_one();
  return true;
}

TKOLVEXWaitResult TKOLVEXSemaphore::WaitFor(uint32_t Timeout) {
  std::unique_lock lock(mutex_);
  if (!WaitUntil(available_cv_, lock, Timeout, [this] { return count_ > 0; })) return wrTimeout;
  --count_;
  return wrSignaled;
}

// --- spinning reader/writer lock -----------------------------------------------------

namespace {

// Retries `attempt` until it succeeds or Timeout ms have passed. `blocked` tells whether
// the counter's state forbids an attempt, in which case the thread yields (never on the
// first try).
template <class Blocked, class Attempt>
bool SpinUntil(std::atomic<int32_t>& Counter, uint32_t Timeout, Blocked blocked, Attempt attempt) {
  uint32_t start = TickCount();
  bool first = true;
  for (;;) {
    int32_t value = Counter.load();
    if (blocked(value)) {
      if (!first) {
        if (Timeout != kWaitForever && ElapsedTicks(start, TickCount()) >= Timeout) return false;
        YieldThread();
      }
      first = false;
      if (Timeout == 0) return false;
      continue;
    }
    if (attempt(value)) return true;
    first = false;
  }
}

}  // namespace

bool SpinBeginRead(std::atomic<int32_t>& Counter, uint32_t Timeout) {
  return SpinUntil(
      Counter, Timeout, [](int32_t v) { return v < 0; },
      [&](int32_t v) { return Counter.compare_exchange_strong(v, v + 1); });
}

bool SpinEndRead(std::atomic<int32_t>& Counter) {
  for (;;) {
    int32_t v = Counter.load();
    if (v <= 0) return false;
    if (Counter.compare_exchange_strong(v, v - 1)) return true;
  }
}

bool SpinBeginWrite(std::atomic<int32_t>& Counter, uint32_t Timeout) {
  return SpinUntil(
      Counter, Timeout, [](int32_t v) { return v != 0; },
      [&](int32_t v) { return Counter.compare_exchange_strong(v, -1); });
}

bool SpinEndWrite(std::atomic<int32_t>& Counter) {
  int32_t expected = -1;
  return Counter.compare_exchange_strong(expected, 0);
}

// --- blocking reader/writer lock -------------------------------------------------------

bool TKOLVEXReadWriteLock::EnterRead(uint32_t WaitTimeout) {
  FReadSemaphore.WaitFor(kWaitForever);
  bool ok = true;
  if (++FReaderCount == 1 && FWriteSemaphore.WaitFor(WaitTimeout) != wrSignaled) {
    --FReaderCount;
    ok = false;
  }
  FReadSemaphore.Release();
  return ok;
}

bool TKOLVEXReadWriteLock::LeaveRead() {
  FReadSemaphore.WaitFor(kWaitForever);
  // A leave without an enter is ignored rather than driving the count below zero.
  if (FReaderCount > 0 && --FReaderCount == 0) FWriteSemaphore.Release();
  FReadSemaphore.Release();
  return true;
}

bool TKOLVEXReadWriteLock::EnterWrite(uint32_t WaitTimeout) {
  return FWriteSemaphore.WaitFor(WaitTimeout) == wrSignaled;
}

bool TKOLVEXReadWriteLock::LeaveWrite() {
  FWriteSemaphore.Release();
  return true;
}

}  // namespace kolvex
