// The listening side of the transport: a listening wrapper with its accept thread, and the
// client threads that serve one accepted connection each. Idle client threads wait in a
// cache for the next connection; busy ones are in a table of at most FMaxNumThreads.
//
// Shutdown order (Disconnect of the listener, under its socket lock):
//   1. the accept thread is told to stop and woken, then waited for and freed; only then
//      is the listening descriptor closed;
//   2. every busy client thread is terminated (its connection shut down, never closed by
//      this thread) and waited for; it puts itself in the cache on the way out;
//   3. client threads that were ending on their own are waited for;
//   4. the busy table is freed and the cache cleared (its threads ended and freed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/os/sync.h"
#include "engine/core/os/threads.h"
#include "engine/core/storage/handle_table.h"
#include "engine/server/socket_wrapper.h"

namespace kolvex {

class TKOLVEXServerClientThread;
class TKOLVEXServerSocketWrapper;

using TKOLVEXGetSocketWrapperEvent =
    std::function<void(int Socket, TKOLVEXServerClientSocketWrapper*& ClientSocket)>;
using TKOLVEXGetThreadEvent = std::function<void(TKOLVEXServerClientThread*& SocketThread)>;
using TKOLVEXSocketNotifyEvent = std::function<void(TKOLVEXSocketWrapper* Socket)>;
using TKOLVEXThreadNotifyEvent = std::function<void(TKOLVEXServerClientThread* Thread)>;

// Accepts connections until it is terminated.
class TKOLVEXServerAcceptThread final : public TKOLVEXThread {
 public:
  explicit TKOLVEXServerAcceptThread(TKOLVEXServerSocketWrapper* AServerSocketWrapper);
  ~TKOLVEXServerAcceptThread() override;
  // Also ends a back-off wait at once.
  void Terminate() override;
  // Waits up to Milliseconds unless terminated first.
  void Pause(uint32_t Milliseconds) { FWake.WaitFor(Milliseconds); }

 protected:
  void Execute() override;

 private:
  TKOLVEXServerSocketWrapper* FServerSocketWrapper;
  TKOLVEXEvent FWake;
};

// Serves one connection at a time; derived classes do the work in ServeClient.
class TKOLVEXServerClientThread : public TKOLVEXThread {
 public:
  explicit TKOLVEXServerClientThread(TKOLVEXServerSocketWrapper* AServerSocketWrapper);
  ~TKOLVEXServerClientThread() override;

  // Sets the flag, shuts the current connection down and wakes the thread.
  void Terminate() override;
  // Hands the thread its next connection (freeing the one it served before), routes the
  // connection's events to the thread and wakes it.
  void SetClientSocketWrapper(TKOLVEXServerClientSocketWrapper* Value);
  TKOLVEXServerClientSocketWrapper* ClientSocketWrapper() const {
    return FClientSocketWrapper.get();
  }
  TKOLVEXServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 protected:
  friend class TKOLVEXServerSocketWrapper;
  // Starts the operating-system thread; whoever creates a client thread calls it once the
  // most derived constructor has run.
  void StartThread() { Start(); }
  void Execute() override;
  // The work on one connection; nothing here.
  virtual void ServeClient() {}
  virtual void DoSocketEvent(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketEvent SocketEvent);
  virtual void DoErrorEvent(TKOLVEXSocketWrapper* SocketWrapper, TKOLVEXSocketError Error,
                            int32_t& ErrorCode);

 private:
  TKOLVEXServerSocketWrapper* FServerSocketWrapper;
  std::recursive_mutex FWrapperMutex;  // guards the pointer between the owner and Terminate
  std::unique_ptr<TKOLVEXServerClientSocketWrapper> FClientSocketWrapper;
  TKOLVEXEvent FEvent;
  std::atomic<bool> FHasWork{false};  // a new connection was handed over
  std::atomic<bool> FLeaving{false};  // told to end on its own rather than wait in the cache
};

class TKOLVEXServerSocketWrapper : public TKOLVEXSocketWrapper {
 public:
  TKOLVEXServerSocketWrapper();
  ~TKOLVEXServerSocketWrapper() override;

  // Listens and starts the accept thread.
  void Listen(const std::string& Name, const std::string& Address, const std::string& Service,
              uint16_t Port, bool NoDelay) override;
  // The shutdown (see the top of this file).
  void Disconnect() override;

  int32_t ActiveConnections() const { return FNumConnections.load(); }
  int32_t ActiveThreads();
  int32_t IdleThreads() { return FThreadStack.Count(); }
  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize = Value; }
  int32_t MaxNumThreads() const { return FMaxNumThreads; }
  void SetMaxNumThreads(int32_t Value) { FMaxNumThreads = Value; }

  TKOLVEXGetSocketWrapperEvent FOnGetSocketWrapper;
  TKOLVEXGetThreadEvent FOnGetThread;
  TKOLVEXThreadNotifyEvent FOnThreadStart, FOnThreadEnd;
  TKOLVEXSocketNotifyEvent FOnClientConnect, FOnClientDisconnect;
  TKOLVEXSocketErrorEvent FOnClientError;

 protected:
  friend class TKOLVEXServerAcceptThread;
  friend class TKOLVEXServerClientThread;

  // One turn of the accept loop: waits briefly for a connection and hands it to a thread.
  int Accept() override;
  virtual TKOLVEXServerClientThread* CreateThread();
  virtual void DoThreadEnd(TKOLVEXServerClientThread* Thread);
  virtual void DoThreadStart(TKOLVEXServerClientThread* Thread);
  virtual TKOLVEXServerClientSocketWrapper* GetSocketWrapper(int Socket);
  // A thread for the connection, already in the busy table; null when the table is full.
  virtual TKOLVEXServerClientThread* GetThread(TKOLVEXServerClientSocketWrapper* ClientSocket);
  virtual void DoClientConnect(TKOLVEXSocketWrapper* ClientSocket);
  virtual void DoClientDisconnect(TKOLVEXSocketWrapper* ClientSocket);
  virtual void DoClientError(TKOLVEXSocketWrapper* ClientSocket, TKOLVEXSocketError Error,
                             int32_t& ErrorCode);

  // Starts a client thread made by CreateThread (or a hook) once it is fully constructed.
  static void StartThread(TKOLVEXServerClientThread* Thread) { Thread->StartThread(); }
  // Called by a client thread after its connection: back to the cache, or ending.
  void RemoveThread(TKOLVEXServerClientThread* Thread);
  // A client thread that ends on its own has stopped touching the listener.
  void ThreadLeft();

 private:
  // Hands a cached or new thread back: to the cache, or told to end.
  void ReleaseThread(TKOLVEXServerClientThread* Thread);

  std::atomic<int32_t> FThreadCacheSize{64};
  int32_t FMaxNumThreads = 4096;
  std::atomic<int32_t> FNumConnections{0};
  TKOLVEXThreadStack FThreadStack;
  // Makes "is there room in the cache" and the push one step: threads ending their
  // connections together would otherwise all see room and overfill it.
  std::mutex FCacheMutex;
  TKOLVEXReadWriteSpinLock FThreadsLock;
  std::unique_ptr<TKOLVEXHandleObjects> FThreads;  // guarded by FThreadsLock
  int32_t FNumThreads = 0;                         // guarded by FThreadsLock
  std::atomic<bool> FDisconnecting{false};
  std::unique_ptr<TKOLVEXServerAcceptThread> FDataServerAcceptThread;
  // The back-off after running out of descriptors or memory, in milliseconds.
  uint32_t FAcceptBackoff = 0;
  uint32_t FAcceptPause = 0;  // the pause the accept thread takes after this turn
  // Client threads told to end on their own that may still touch the listener.
  std::mutex FEndingMutex;
  std::condition_variable FEndingCondition;
  int32_t FEndingThreads = 0;
};

}  // namespace kolvex
