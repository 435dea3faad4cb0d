// The keep-alive of a remote session: a thread that sends REQUEST_PING whenever the
// session's ping timer wakes it, so that the server does not drop an idle connection.
//
//   timer thread --PingTimer--> Pinging := true, FEvent.Signal
//   ping thread  --SendPing---> [session lock] reconnect if needed, send 1, no reply
//                               Pinging := false
#pragma once

#include "engine/core/os/sync.h"
#include "engine/core/os/threads.h"

namespace kolvex {

class TKOLVEXSessionManager;

class TKOLVEXPingThread final : public TKOLVEXThread {
 public:
  explicit TKOLVEXPingThread(TKOLVEXSessionManager* SessionManager);
  // Terminates, wakes and waits for the thread.
  ~TKOLVEXPingThread() override;
  // Wakes the thread for one ping.
  void Ping() { FEvent.Signal(); }
  // Sets the terminated flag and wakes the thread.
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TKOLVEXSessionManager* FSessionManager;
  TKOLVEXEvent FEvent;  // auto-reset
};

}  // namespace kolvex
