// Threads and locks of the engine: the re-entrant critical section, auto-reset events,
// counting semaphores with time-outs, and the two reader/writer locks (a spinning one
// over a counter, and a blocking one over semaphores that another thread may release).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kolvex {

// A time-out that never ends.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Results of waits on events and semaphores.
enum TKOLVEXWaitResult : int32_t { wrAbandoned = 0, wrSignaled = 1, wrTimeout = 2, wrError = 3 };

// A re-entrant critical section: the thread that holds it may enter it again.
class TKOLVEXCriticalSection {
 public:
  TKOLVEXCriticalSection() = default;
  TKOLVEXCriticalSection(const TKOLVEXCriticalSection&) = delete;
  TKOLVEXCriticalSection& operator=(const TKOLVEXCriticalSection&) = delete;
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // So that std::lock_guard / std::unique_lock work on it.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// An auto-reset event, created not signalled: a signal releases one waiter (or the next
// one to wait) and resets itself. A signal with nobody waiting is kept, not lost.
class TKOLVEXEvent {
 public:
  TKOLVEXEvent() = default;
  TKOLVEXEvent(const TKOLVEXEvent&) = delete;
  TKOLVEXEvent& operator=(const TKOLVEXEvent&) = delete;
  void Signal();
  // Waits at most Timeout milliseconds (kWaitForever: without end): wrSignaled or wrTimeout.
  TKOLVEXWaitResult WaitFor(uint32_t Timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signalled_cv_;
  bool signalled_ = false;
};

// A counting semaphore between 0 and a maximum.
class TKOLVEXSemaphore {
 public:
  TKOLVEXSemaphore(int32_t AInitialCount, int32_t AMaxCount);
  TKOLVEXSemaphore(const TKOLVEXSemaphore&) = delete;
  TKOLVEXSemaphore& operator=(const TKOLVEXSemaphore&) = delete;
  // Raises the count by one; false (nothing changes) when it is at the maximum.
  bool Release();
  // Takes one from the count, waiting at most Timeout milliseconds for one to come.
  TKOLVEXWaitResult WaitFor(uint32_t Timeout);

 private:
  std::mutex mutex_;
  std::condition_variable available_cv_;
  int32_t count_;
  int32_t max_count_;
};

// The routines of the spinning reader/writer lock over a 32-bit counter: 0 free, n > 0
// held by n readers, -1 held by one writer. The Begin routines retry, yielding between
// tries, until they succeed or Timeout milliseconds have passed (kWaitForever: no end).
// Readers never wait for each other; a writer waits until no reader remains.
bool SpinBeginRead(std::atomic<int32_t>& Counter, uint32_t Timeout);
bool SpinEndRead(std::atomic<int32_t>& Counter);
bool SpinBeginWrite(std::atomic<int32_t>& Counter, uint32_t Timeout);
bool SpinEndWrite(std::atomic<int32_t>& Counter);

class TKOLVEXReadWriteSpinLock {
 public:
  TKOLVEXReadWriteSpinLock() = default;
  TKOLVEXReadWriteSpinLock(const TKOLVEXReadWriteSpinLock&) = delete;
  TKOLVEXReadWriteSpinLock& operator=(const TKOLVEXReadWriteSpinLock&) = delete;
  void BeginRead() { SpinBeginRead(FValue, kWaitForever); }
  void EndRead() { SpinEndRead(FValue); }
  void BeginWrite() { SpinBeginWrite(FValue, kWaitForever); }
  void EndWrite() { SpinEndWrite(FValue); }
  int32_t Value() const { return FValue.load(); }

 private:
  std::atomic<int32_t> FValue{0};
};

// The blocking reader/writer lock. Readers as a group hold the write semaphore: the first
// reader takes it and the last one releases it, which may be another thread. Readers
// after a first reader that waits for a writer queue behind it.
class TKOLVEXReadWriteLock {
 public:
  TKOLVEXReadWriteLock() = default;
  TKOLVEXReadWriteLock(const TKOLVEXReadWriteLock&) = delete;
  TKOLVEXReadWriteLock& operator=(const TKOLVEXReadWriteLock&) = delete;
  // False when a first reader did not get the write semaphore within WaitTimeout ms.
  bool EnterRead(uint32_t WaitTimeout);
  bool LeaveRead();
  bool EnterWrite(uint32_t WaitTimeout);
  bool LeaveWrite();

 private:
  TKOLVEXSemaphore FReadSemaphore{1, 4096};  // guards FReaderCount
  TKOLVEXSemaphore FWriteSemaphore{1, 1};
  int32_t FReaderCount = 0;
};

}  // namespace kolvex
