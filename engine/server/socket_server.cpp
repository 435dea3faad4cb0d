// The listener, its accept thread and the client threads (see socket_server.h).
#include "engine/server/socket_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kolvex {
namespace {

// How long one turn of the accept loop waits for a connection before it looks at its
// terminate flag again.
constexpr int32_t kAcceptPollTimeout = 250;
// Milliseconds. Each accept that fails for lack of resources doubles the pause up to the last
// value: 10, 20, 40, 80, 160, 320, 640, then 1000 from there on.
constexpr uint32_t kFirstBackoff = 10;
constexpr uint32_t kLastBackoff = 1000;

}  // namespace

// --- accept thread -------------------------------------------------------------------------

TKOLVEXServerAcceptThread::TKOLVEXServerAcceptThread(
    TKOLVEXServerSocketWrapper* AServerSocketWrapper)
    : TKOLVEXThread(tpLower), FServerSocketWrapper(AServerSocketWrapper) {
  // Starting in the constructor works because the class is final and its members are already
  // built. Client threads can be derived from, so they are started from outside.
  Start();
}

TKOLVEXServerAcceptThread::~TKOLVEXServerAcceptThread() {
  // A thread that waited for itself would never return, and one that was never started has nothing
  // to wait for.
  if (Started() && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
}

void TKOLVEXServerAcceptThread::Terminate() {
  TKOLVEXThread::Terminate();
  // Ends a Pause, but not a poll in progress: Disconnect shuts the listening socket down for that.
  FWake.Signal();
}

void TKOLVEXServerAcceptThread::Execute() {
  while (!Terminated()) {
    try {
      FServerSocketWrapper->Accept();
    } catch (...) {
      // A failure with one connection must not end the listener.
    }
    // Out of descriptors or memory: a pause before the next turn.
    if (FServerSocketWrapper->FAcceptPause != 0) {
      Pause(FServerSocketWrapper->FAcceptPause);
      FServerSocketWrapper->FAcceptPause = 0;
    }
  }
}

// --- client thread -------------------------------------------------------------------------

TKOLVEXServerClientThread::TKOLVEXServerClientThread(
    TKOLVEXServerSocketWrapper* AServerSocketWrapper)
    : TKOLVEXThread(tpLower), FServerSocketWrapper(AServerSocketWrapper) {}

TKOLVEXServerClientThread::~TKOLVEXServerClientThread() {
  if (Started() && !IsCurrentThread()) {
    Terminate();
    WaitFor();
  }
}

void TKOLVEXServerClientThread::Terminate() {
  TKOLVEXThread::Terminate();
  {
    // Keeps SetClientSocketWrapper from freeing the wrapper while it is being shut down here.
    std::lock_guard lock(FWrapperMutex);
    if (FClientSocketWrapper) FClientSocketWrapper->Shutdown();
  }
  FEvent.Signal();
}

void TKOLVEXServerClientThread::SetClientSocketWrapper(TKOLVEXServerClientSocketWrapper* Value) {
  {
    std::lock_guard lock(FWrapperMutex);
    FClientSocketWrapper.reset(Value);
  }
  if (Value != nullptr) {
    Value->SetOnSocketEvent(
        [this](TKOLVEXSocketWrapper* w, TKOLVEXSocketEvent e) { DoSocketEvent(w, e); });
    Value->SetOnErrorEvent([this](TKOLVEXSocketWrapper* w, TKOLVEXSocketError e, int32_t& code) {
      DoErrorEvent(w, e, code);
    });
  }
  // Set only once the wrapper and its handlers are in place, and before the signal, so the woken
  // thread finds a complete handover.
  FHasWork = Value != nullptr;
  FEvent.Signal();
}

void TKOLVEXServerClientThread::Execute() {
  FServerSocketWrapper->DoThreadStart(this);
  for (;;) {
    FEvent.WaitFor(kWaitForever);
    // Taking the flag and clearing it in one step serves each handover once. A wake that comes
    // from Terminate alone finds it false and goes straight to the check below.
    if (FHasWork.exchange(false)) {
      if (!Terminated()) {
        try {
          ServeClient();
        } catch (...) {
          // The connection ends; the thread goes on serving others.
        }
      }
      // Runs even when the thread was terminated before serving, so the connection is still closed
      // and the thread leaves the busy table.
      try {
        std::lock_guard lock(FWrapperMutex);
        if (FClientSocketWrapper) FClientSocketWrapper->Close();
      } catch (...) {
      }
      // Must follow the close: once the thread is in the cache, the accept thread may give it a
      // new connection, which frees the old wrapper.
      FServerSocketWrapper->RemoveThread(this);
    }
    if (Terminated()) break;
  }
  FServerSocketWrapper->DoThreadEnd(this);
  // The last use of the listener. After this call a waiting Disconnect may go on and the listener
  // may be destroyed.
  if (FLeaving) FServerSocketWrapper->ThreadLeft();
}

void TKOLVEXServerClientThread::DoSocketEvent(TKOLVEXSocketWrapper* SocketWrapper,
                                              TKOLVEXSocketEvent SocketEvent) {
  if (SocketEvent == seDisconnect) {
    // Pairs with the increment in Accept, which counts the connection before this thread receives
    // it.
    --FServerSocketWrapper->FNumConnections;
    FServerSocketWrapper->DoClientDisconnect(SocketWrapper);
  } else if (SocketEvent == seConnect) {
    ++FServerSocketWrapper->FNumConnections;
    FServerSocketWrapper->DoClientConnect(SocketWrapper);
  }
}

void TKOLVEXServerClientThread::DoErrorEvent(TKOLVEXSocketWrapper* SocketWrapper,
                                             TKOLVEXSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper->DoClientError(SocketWrapper, Error, ErrorCode);
}

// --- listener ------------------------------------------------------------------------------

TKOLVEXServerSocketWrapper::TKOLVEXServerSocketWrapper() = default;

TKOLVEXServerSocketWrapper::~TKOLVEXServerSocketWrapper() {
  FOnSocketEvent = nullptr;
  try {
    TKOLVEXServerSocketWrapper::Disconnect();
  } catch (...) {
  }
}

void TKOLVEXServerSocketWrapper::Listen(const std::string& Name, const std::string& Address,
                                        const std::string& Service, uint16_t Port, bool NoDelay) {
  std::lock_guard lock(FSocketSection);
  TKOLVEXSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  try {
    FThreadsLock.BeginWrite();
    // The table must exist before the accept thread starts, since GetThread turns connections away
    // without one. Its size is fixed here, so a later SetMaxNumThreads counts from the next
    // Listen.
    FThreads = std::make_unique<TKOLVEXHandleObjects>(FMaxNumThreads, false);
    FNumThreads = 0;
    FThreadsLock.EndWrite();
    FAcceptBackoff = 0;
    FDataServerAcceptThread = std::make_unique<TKOLVEXServerAcceptThread>(this);
  } catch (...) {
    // Takes FSocketSection a second time on this thread, so that lock has to be recursive.
    Disconnect();
    throw;
  }
}

void TKOLVEXServerSocketWrapper::Disconnect() {
  std::lock_guard lock(FSocketSection);
  // Other threads wait at the lock above, so this catches a nested call on the same thread, for
  // example from an event handler.
  if (FDisconnecting) return;
  FDisconnecting = true;
  // Clears the flag on every way out, exceptions included. If it stayed set, Accept would refuse
  // all connections after the next Listen.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{FDisconnecting};

  if (FDataServerAcceptThread) {
    FDataServerAcceptThread->Terminate();
    Shutdown();  // wakes its poll; the descriptor is closed only after it has ended
    FDataServerAcceptThread->WaitFor();
    FDataServerAcceptThread.reset();
  }
  TKOLVEXSocketWrapper::Disconnect();

  // The pointers are copied so that the waiting happens without FThreadsLock: each ending thread
  // needs that lock in RemoveThread, and holding it here would deadlock.
  std::vector<TKOLVEXServerClientThread*> busy;
  FThreadsLock.BeginWrite();
  if (FThreads) {
    int32_t handle = 0;
    TKOLVEXHandleObject* object = nullptr;
    while (FThreads->NextObject(handle, object))
      busy.push_back(static_cast<TKOLVEXServerClientThread*>(object));
  }
  FThreadsLock.EndWrite();
  // They stay alive: while the listener shuts down a finished thread goes to the cache.
  for (TKOLVEXServerClientThread* t : busy) t->Terminate();
  for (TKOLVEXServerClientThread* t : busy) t->WaitFor();
  {
    std::unique_lock ending(FEndingMutex);
    // These threads free themselves, so they are waited for by count and not through a pointer.
    FEndingCondition.wait(ending, [this] { return FEndingThreads == 0; });
  }
  FThreadsLock.BeginWrite();
  FThreads.reset();
  FNumThreads = 0;
  FThreadsLock.EndWrite();
  FThreadStack.Clear();
}

int32_t TKOLVEXServerSocketWrapper::ActiveThreads() {
  FThreadsLock.BeginRead();
  const int32_t n = FNumThreads;
  FThreadsLock.EndRead();
  return n;
}

int TKOLVEXServerSocketWrapper::Accept() {
  // The flag is read again after the poll because a shutdown may have begun during the wait. A
  // timeout also returns -1 and is just an idle turn.
  if (FDisconnecting || !WaitFor(POLLIN, kAcceptPollTimeout) || FDisconnecting) return -1;
  const int s = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) {
    const int e = errno;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // The pending connection stays pending and poll keeps reporting it: without a
      // pause the loop would spin until a descriptor or memory comes free.
      FAcceptBackoff =
          FAcceptBackoff == 0 ? kFirstBackoff : std::min(FAcceptBackoff * 2, kLastBackoff);
      // Taken by the accept thread after this turn: the listener's pointer to it may
      // not be set yet while its first turns run.
      FAcceptPause = FAcceptBackoff;
    }
    return -1;
  }
  FAcceptBackoff = 0;
  TKOLVEXServerClientSocketWrapper* wrapper = nullptr;
  try {
    wrapper = GetSocketWrapper(s);
  } catch (...) {
    close(s);
    return -1;
  }
  if (FOnSocketEvent) FOnSocketEvent(wrapper, seAccept);
  // Counted before the handover, since the client thread may finish and count down before
  // GetThread returns.
  ++FNumConnections;
  DoClientConnect(wrapper);
  TKOLVEXServerClientThread* thread = nullptr;
  try {
    thread = GetThread(wrapper);
  } catch (...) {
  }
  if (thread == nullptr) {
    // No thread can serve it (the busy table is full): the connection ends at once.
    try {
      // The client thread's handlers were never attached to this wrapper, so the count, the
      // notification and the delete are done by hand below.
      wrapper->Close();
    } catch (...) {
    }
    --FNumConnections;
    DoClientDisconnect(wrapper);
    delete wrapper;
    return -1;
  }
  // Tells only that the connection was handed over; its thread may have closed the descriptor
  // already.
  return s;
}

TKOLVEXServerClientThread* TKOLVEXServerSocketWrapper::CreateThread() {
  auto* thread = new TKOLVEXServerClientThread(this);
  StartThread(thread);
  return thread;
}

void TKOLVEXServerSocketWrapper::DoThreadStart(TKOLVEXServerClientThread* Thread) {
  if (FOnThreadStart) FOnThreadStart(Thread);
}

void TKOLVEXServerSocketWrapper::DoThreadEnd(TKOLVEXServerClientThread* Thread) {
  if (FOnThreadEnd) FOnThreadEnd(Thread);
}

TKOLVEXServerClientSocketWrapper* TKOLVEXServerSocketWrapper::GetSocketWrapper(int Socket) {
  TKOLVEXServerClientSocketWrapper* wrapper = nullptr;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(Socket, wrapper);
  if (wrapper == nullptr) wrapper = new TKOLVEXServerClientSocketWrapper(this, Socket);
  if (FNoDelaySet) {
    try {
      wrapper->SetNoDelay(true);
    } catch (...) {
      // The connection works without it.
    }
  }
  return wrapper;
}

TKOLVEXServerClientThread* TKOLVEXServerSocketWrapper::GetThread(
    TKOLVEXServerClientSocketWrapper* ClientSocket) {
  // An idle thread is reused first, then the hook may supply one, and only then is a new one
  // created.
  auto* thread = static_cast<TKOLVEXServerClientThread*>(FThreadStack.Pop());
  if (thread == nullptr && FOnGetThread) FOnGetThread(thread);
  if (thread == nullptr) thread = CreateThread();
  // The thread joins the busy table before it runs, so that a shutdown always finds it.
  bool added = false;
  FThreadsLock.BeginWrite();
  try {
    if (FThreads) {
      FThreads->AddObject(thread);
      ++FNumThreads;
      added = true;
    }
  } catch (...) {
  }
  FThreadsLock.EndWrite();
  if (!added) {
    // The thread never entered the table or the count, so it skips RemoveThread.
    ReleaseThread(thread);
    return nullptr;
  }
  // Comes last because the thread may serve the connection and call RemoveThread at once, which
  // expects to find it in the table.
  thread->SetClientSocketWrapper(ClientSocket);
  return thread;
}

void TKOLVEXServerSocketWrapper::RemoveThread(TKOLVEXServerClientThread* Thread) {
  FThreadsLock.BeginWrite();
  if (FThreads && Thread->Handle() != 0 && FThreads->FindObject(Thread->Handle()) == Thread) {
    FThreads->RemoveObject(Thread);
    --FNumThreads;
  }
  FThreadsLock.EndWrite();
  ReleaseThread(Thread);
}

void TKOLVEXServerSocketWrapper::ReleaseThread(TKOLVEXServerClientThread* Thread) {
  {
    std::lock_guard cache(FCacheMutex);
    // With a cache size of 64, the thread is kept when 63 are idle and told to end when 64 are.
    // During a shutdown the limit is ignored, because Disconnect still holds pointers to the
    // threads it waits for.
    if (FDisconnecting || FThreadStack.Count() < FThreadCacheSize) {
      FThreadStack.Push(Thread);
      return;
    }
  }
  {
    std::lock_guard ending(FEndingMutex);
    // Counted before Terminate; otherwise the thread could call ThreadLeft first, or Disconnect
    // could see zero too early.
    ++FEndingThreads;
  }
  Thread->FLeaving = true;
  Thread->SetFreeOnTerminate(true);
  // Must be the last use of Thread, which may free itself as soon as it is told to end.
  Thread->Terminate();
}

void TKOLVEXServerSocketWrapper::ThreadLeft() {
  std::lock_guard ending(FEndingMutex);
  --FEndingThreads;
  // Notified under the lock, so Disconnect cannot leave its wait, and the condition cannot be
  // destroyed, during the call.
  FEndingCondition.notify_all();
}

void TKOLVEXServerSocketWrapper::DoClientConnect(TKOLVEXSocketWrapper* ClientSocket) {
  if (FOnClientConnect) FOnClientConnect(ClientSocket);
}

// Runs on a client thread when a served connection ends, but on the accept thread when a
// connection is turned away, so the handler may be called from several threads at once.
void TKOLVEXServerSocketWrapper::DoClientDisconnect(TKOLVEXSocketWrapper* ClientSocket) {
  if (FOnClientDisconnect) FOnClientDisconnect(ClientSocket);
}

void TKOLVEXServerSocketWrapper::DoClientError(TKOLVEXSocketWrapper* ClientSocket,
                                               TKOLVEXSocketError Error, int32_t& ErrorCode) {
  if (FOnClientError) FOnClientError(ClientSocket, Error, ErrorCode);
}

}  // namespace kolvex
