// The engine's threads, timers and thread stack (see threads.h).
#include "engine/core/os/threads.h"

#include <sys/resource.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "engine/core/os/os_system.h"
#include "platform/rtl/exceptions.h"

namespace kolvex {
namespace {

// Nice values standing in for the thread priorities idle (-15), lowest (-2), lower (-1),
// normal (0), higher (1), highest (2) and time-critical (15).
int NiceValue(TKOLVEXThreadPriority p) {
  switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

}  // namespace

void RaiseThreadError(int Code) {
  throw rtl::Exception("Thread error: " + OSErrorMessage(Code) + " (" + std::to_string(Code) + ")");
}

// --- thread ------------------------------------------------------------------------------

TKOLVEXThread::TKOLVEXThread(TKOLVEXThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TKOLVEXThread::~TKOLVEXThread() {
  if (IsCurrentThread()) {
    // Freed by its own thread (free-on-terminate): nothing to wait for.
    if (FThreadHandle.joinable()) FThreadHandle.detach();
    return;
  }
  if (FStarted && !Finished()) Terminate();
  if (FStarted) WaitFor();
}

void TKOLVEXThread::Start() {
  if (FStarted) return;
  try {
    FThreadHandle = std::thread([this] {
      FThreadID = OSThreadID();
      id_ready_.Signal();
      gate_.WaitFor(kWaitForever);
      ThreadProc();
    });
  } catch (const std::system_error& e) {
    RaiseThreadError(e.code().value());
  }
  id_ready_.WaitFor(kWaitForever);
  FStarted = true;
  ApplyPriority();
  gate_.Signal();
}

void TKOLVEXThread::ThreadProc() {
  if (!FTerminated) {
    try {
      Execute();
    } catch (...) {
      // The thread ends as if Execute had returned; the exception is kept for the owner
      // (FatalException, WaitForResult).
      std::lock_guard lock(state_mutex_);
      FFatalException = std::current_exception();
    }
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  bool free_self;
  {
    std::lock_guard lock(state_mutex_);
    free_self = FFreeOnTerminate;
    FFinished = true;
  }
  finished_cv_.notify_all();
  if (free_self) delete this;
}

void TKOLVEXThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

uint32_t TKOLVEXThread::WaitFor() {
  if (IsCurrentThread()) RaiseThreadError(EDEADLK);
  if (!FStarted) return FReturnValue;
  {
    std::unique_lock lock(state_mutex_);
    finished_cv_.wait(lock, [this] { return FFinished; });
  }
  std::lock_guard join(join_mutex_);
  if (FThreadHandle.joinable()) FThreadHandle.join();
  return FReturnValue;
}

uint32_t TKOLVEXThread::WaitForResult() {
  const uint32_t result = WaitFor();
  if (std::exception_ptr error = FatalException()) std::rethrow_exception(error);
  return result;
}

std::exception_ptr TKOLVEXThread::FatalException() const {
  std::lock_guard lock(state_mutex_);
  return FFatalException;
}

bool TKOLVEXThread::Finished() const {
  std::lock_guard lock(state_mutex_);
  return FFinished;
}

bool TKOLVEXThread::IsCurrentThread() const { return FStarted && FThreadID == OSThreadID(); }

bool TKOLVEXThread::SetFreeOnTerminate(bool Value) {
  std::lock_guard lock(state_mutex_);
  if (FFinished && FFreeOnTerminate) return false;
  FFreeOnTerminate = Value;
  return true;
}

void TKOLVEXThread::SetPriority(TKOLVEXThreadPriority Value) {
  FPriority = Value;
  if (FStarted) ApplyPriority();
}

void TKOLVEXThread::ApplyPriority() {
  // Best effort: the system may refuse a higher priority to an unprivileged process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID.load()), NiceValue(FPriority));
}

// --- timer thread --------------------------------------------------------------------------

TKOLVEXTimerThread::TKOLVEXTimerThread(TKOLVEXThreadTimer* ATimer, uint32_t IntervalToUse)
    : TKOLVEXThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {
  Start();
}

TKOLVEXTimerThread::~TKOLVEXTimerThread() {
  if (!IsCurrentThread() && Started()) {
    Stop();
    WaitFor();
  }
}

void TKOLVEXTimerThread::Stop() {
  Terminate();
  FEvent.Signal();
}

void TKOLVEXTimerThread::Execute() {
  while (!Terminated()) {
    TKOLVEXWaitResult r = FEvent.WaitFor(FInterval);
    if (Terminated()) break;
    if (r == wrTimeout) {
      // The handler may stop, restart or destroy the timer: after it returns only this
      // thread's own fields are used.
      try {
        FTimer->DoTimer();
      } catch (...) {
        // The timer is still there (a handler that freed it does not raise after): it
        // learns that its thread ends, and this thread frees itself.
        FTimer->HandlerFailed(this, std::current_exception());
        throw;
      }
    } else if (r != wrAbandoned) {
      Terminate();
    }
  }
}

// --- timer -------------------------------------------------------------------------------------

TKOLVEXThreadTimer::~TKOLVEXThreadTimer() {
  FEnabled = false;
  UpdateTimer();
}

void TKOLVEXThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TKOLVEXThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TKOLVEXThreadTimer::SetOnTimer(TTimerEvent Value) {
  {
    std::lock_guard lock(handler_mutex_);
    FOnTimer = std::move(Value);
  }
  UpdateTimer();
}

void TKOLVEXThreadTimer::DoTimer() {
  TTimerEvent handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = FOnTimer;
  }
  // Called on a copy, so that the handler may replace itself or free the timer.
  if (handler) handler(this);
}

std::exception_ptr TKOLVEXThreadTimer::FatalException() const {
  std::lock_guard lock(handler_mutex_);
  return FFatalException;
}

void TKOLVEXThreadTimer::HandlerFailed(TKOLVEXTimerThread* Thread, std::exception_ptr Error) {
  {
    std::lock_guard lock(handler_mutex_);
    FFatalException = std::move(Error);
  }
  // Only when the thread is still the timer's: a handler that restarted the timer left a
  // new thread running, and this one already frees itself.
  TKOLVEXTimerThread* expected = Thread;
  if (FThread.compare_exchange_strong(expected, nullptr)) {
    Thread->Terminate();
    Thread->SetFreeOnTerminate(true);
  }
}

void TKOLVEXThreadTimer::UpdateTimer() {
  if (TKOLVEXTimerThread* old = FThread.exchange(nullptr)) {
    if (old->IsCurrentThread()) {
      // Called from the timer's own handler: the thread cannot wait for itself. It is
      // told to stop and frees itself once the handler has returned.
      old->SetFreeOnTerminate(true);
      old->Stop();
    } else {
      old->Stop();
      old->WaitFor();
      delete old;
    }
  }
  bool has_handler;
  {
    std::lock_guard lock(handler_mutex_);
    has_handler = static_cast<bool>(FOnTimer);
  }
  if (FInterval != 0 && FEnabled && has_handler) {
    {
      std::lock_guard lock(handler_mutex_);
      FFatalException = nullptr;
    }
    FThread = new TKOLVEXTimerThread(this, FInterval);
  }
}

// --- idle-thread stack -----------------------------------------------------------------------

void TKOLVEXThreadStack::Push(TKOLVEXThread* Value) {
  std::lock_guard lock(FSection);
  FStack.Push(std::unique_ptr<TKOLVEXThread>(Value));
}

TKOLVEXThread* TKOLVEXThreadStack::Pop() {
  std::lock_guard lock(FSection);
  return FStack.Pop().release();
}

int32_t TKOLVEXThreadStack::Count() {
  std::lock_guard lock(FSection);
  return FStack.Count();
}

void TKOLVEXThreadStack::Clear() {
  std::lock_guard lock(FSection);
  while (std::unique_ptr<TKOLVEXThread> thread = FStack.Pop()) {
    // A thread that is just freeing itself is left to it; any other is ours to end.
    if (!thread->SetFreeOnTerminate(false)) {
      thread.release();
      continue;
    }
    thread->Terminate();
    try {
      thread->WaitFor();
    } catch (...) {
    }
  }
}

}  // namespace kolvex
