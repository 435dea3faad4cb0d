// The engine's threads: a thread base class with a start gate and free-on-terminate, the
// timer thread and the timer built on it, and the object and idle-thread stacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/core/os/handle_object.h"
#include "engine/core/os/sync.h"

namespace kolvex {

enum TKOLVEXThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Raises rtl::Exception "Thread error: <system text> (<code>)".
[[noreturn]] void RaiseThreadError(int Code);

// A thread of the engine. A derived class overrides Execute, which polls Terminated().
// The operating-system thread is made by Start(), which the most derived constructor
// calls once all its fields are set (the thread may run as soon as Start returns); it
// waits at a gate until its priority is applied. A derived class whose Execute uses its
// own fields stops the thread in its own destructor (Terminate, then WaitFor), because
// the base destructor runs after those fields are gone.
class TKOLVEXThread : public TKOLVEXHandleObject {
 public:
  using TNotifyEvent = std::function<void(TKOLVEXThread* Sender)>;

  ~TKOLVEXThread() override;

  // Sets the terminated flag only (derived classes may also wake the thread).
  virtual void Terminate() { FTerminated = true; }
  // Waits without time-out for the thread to end and returns its exit code. A thread
  // waiting for itself would never return: that raises the thread error instead. What
  // Execute raised is not raised here (destructors wait too): see FatalException.
  uint32_t WaitFor();
  // Waits like WaitFor, then raises again whatever Execute raised, for an owner that
  // must learn how its thread ended.
  uint32_t WaitForResult();
  // What Execute raised, kept once the thread has ended; null when it returned normally.
  std::exception_ptr FatalException() const;

  TKOLVEXThreadPriority Priority() const { return FPriority; }
  // Stores the priority and applies it to a started thread, best effort: a change the
  // system refuses (raising it needs privileges) leaves the thread as it was.
  void SetPriority(TKOLVEXThreadPriority Value);
  // With FreeOnTerminate the thread frees its own object after DoTerminate. Answers false
  // when the thread has already finished and freed itself or is about to (the object
  // must then not be touched again).
  bool SetFreeOnTerminate(bool Value);
  void SetOnTerminate(TNotifyEvent Value) { FOnTerminate = std::move(Value); }

  bool Terminated() const { return FTerminated; }
  bool Started() const { return FStarted; }
  bool Finished() const;
  uint32_t ThreadID() const { return FThreadID; }
  uint32_t ReturnValue() const { return FReturnValue; }
  // True on the thread itself.
  bool IsCurrentThread() const;

 protected:
  explicit TKOLVEXThread(TKOLVEXThreadPriority ThreadPriority = tpNormal);
  // Creates the operating-system thread; raises the thread error when it cannot.
  void Start();
  virtual void Execute() = 0;
  // Runs on the thread after Execute: calls the OnTerminate handler when set.
  virtual void DoTerminate();
  void SetReturnValue(uint32_t Value) { FReturnValue = Value; }

 private:
  void ThreadProc();
  void ApplyPriority();

  std::thread FThreadHandle;
  std::atomic<uint32_t> FThreadID{0};
  TKOLVEXThreadPriority FPriority;
  std::atomic<bool> FTerminated{false};
  bool FFreeOnTerminate = false;  // guarded by state_mutex_
  std::atomic<bool> FStarted{false};
  bool FFinished = false;  // guarded by state_mutex_
  std::exception_ptr FFatalException;  // guarded by state_mutex_
  std::atomic<uint32_t> FReturnValue{0};
  TNotifyEvent FOnTerminate;

  mutable std::mutex state_mutex_;
  std::condition_variable finished_cv_;
  std::mutex join_mutex_;
  TKOLVEXEvent gate_;      // opened by Start once the priority is applied
  TKOLVEXEvent id_ready_;  // the thread has published its id
};

class TKOLVEXThreadTimer;

// The thread of a running timer: waits on its event for the interval; a time-out calls
// the timer's handler, a signal (Stop) or a failed wait ends the thread.
class TKOLVEXTimerThread final : public TKOLVEXThread {
 public:
  TKOLVEXTimerThread(TKOLVEXThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TKOLVEXTimerThread() override;
  // Terminates the thread and wakes it at once.
  void Stop();

 protected:
  void Execute() override;

 private:
  TKOLVEXEvent FEvent;
  TKOLVEXThreadTimer* FTimer;
  uint32_t FInterval;
};

// A timer whose handler runs on a thread of its own every Interval milliseconds while it
// is enabled. Every change restarts the interval. The handler may change, stop or even
// destroy its own timer.
class TKOLVEXThreadTimer {
 public:
  using TTimerEvent = std::function<void(TKOLVEXThreadTimer* Sender)>;

  TKOLVEXThreadTimer() = default;  // 1000 ms, disabled, no handler
  ~TKOLVEXThreadTimer();
  TKOLVEXThreadTimer(const TKOLVEXThreadTimer&) = delete;
  TKOLVEXThreadTimer& operator=(const TKOLVEXThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);  // acts only on a change
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);  // acts only on a change
  void SetOnTimer(TTimerEvent Value);  // always acts
  // Calls the handler with the timer as sender (on the timer thread).
  void DoTimer();
  // True while a timer thread runs. A handler that raises ends the thread: the timer
  // then stops running (Enabled stays as it was) and keeps the exception.
  bool Running() const { return FThread.load() != nullptr; }
  // What the handler raised when it ended the timer's thread; null otherwise. Cleared
  // when the timer starts a thread again.
  std::exception_ptr FatalException() const;

 private:
  friend class TKOLVEXTimerThread;
  // Called on the timer thread when the handler raised: the thread ends on its own.
  void HandlerFailed(TKOLVEXTimerThread* Thread, std::exception_ptr Error);

  // Stops a running timer thread and starts a new one when the timer is enabled, has an
  // interval and a handler.
  void UpdateTimer();

  uint32_t FInterval = 1000;
  std::atomic<TKOLVEXTimerThread*> FThread{nullptr};
  mutable std::mutex handler_mutex_;  // guards FOnTimer and FFatalException
  TTimerEvent FOnTimer;
  std::exception_ptr FFatalException;
  bool FEnabled = false;
};

// A stack of owned objects; its capacity grows in steps of GrowthStep(). The stack owns
// what it holds: Pop hands the object back to the caller, Clear frees the rest.
template <class T>
class TKOLVEXObjectStack {
 public:
  TKOLVEXObjectStack() = default;
  ~TKOLVEXObjectStack() { Clear(); }
  TKOLVEXObjectStack(const TKOLVEXObjectStack&) = delete;
  TKOLVEXObjectStack& operator=(const TKOLVEXObjectStack&) = delete;

  static constexpr int32_t GrowthStep() { return 256; }

  void Push(std::unique_ptr<T> Value) {
    Reserve(FCount + 1);
    FObjects.push_back(std::move(Value));
    ++FCount;
  }
  // Takes every object of Values; the last ends on top.
  void Push(std::span<std::unique_ptr<T>> Values) {
    Reserve(FCount + static_cast<int32_t>(Values.size()));
    for (std::unique_ptr<T>& value : Values) FObjects.push_back(std::move(value));
    FCount += static_cast<int32_t>(Values.size());
  }
  // The top object, removed; null when empty.
  std::unique_ptr<T> Pop() {
    if (FCount == 0) return nullptr;
    std::unique_ptr<T> top = std::move(FObjects.back());
    FObjects.pop_back();
    --FCount;
    return top;
  }
  T* Peek() const { return FCount == 0 ? nullptr : FObjects.back().get(); }
  // Frees every object from the top down.
  void Clear() {
    while (FCount > 0) Pop();
  }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

 private:
  void Reserve(int32_t needed) {
    if (needed <= FCapacity) return;
    FCapacity = (needed + GrowthStep() - 1) / GrowthStep() * GrowthStep();
    FObjects.reserve(static_cast<size_t>(FCapacity));
  }

  int32_t FCount = 0;
  int32_t FCapacity = 0;
  std::vector<std::unique_ptr<T>> FObjects;
};

// The idle threads of the server's listener, under a critical section.
class TKOLVEXThreadStack {
 public:
  TKOLVEXThreadStack() = default;
  ~TKOLVEXThreadStack() { Clear(); }
  TKOLVEXThreadStack(const TKOLVEXThreadStack&) = delete;
  TKOLVEXThreadStack& operator=(const TKOLVEXThreadStack&) = delete;

  // The stack takes the thread over; Pop hands it back to the caller.
  void Push(TKOLVEXThread* Value);
  TKOLVEXThread* Pop();
  int32_t Count();
  // Terminates, waits for and frees every thread.
  void Clear();

 private:
  TKOLVEXCriticalSection FSection;
  TKOLVEXObjectStack<TKOLVEXThread> FStack;
};

}  // namespace kolvex
