// The keep-alive of a remote session (see session_ping.h).
#include "engine/core/remote/session_ping.h"

#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/session_manager.h"

namespace kolvex {

TKOLVEXPingThread::TKOLVEXPingThread(TKOLVEXSessionManager* SessionManager)
    : TKOLVEXThread(tpLower), FSessionManager(SessionManager) {
  Start();
}

TKOLVEXPingThread::~TKOLVEXPingThread() {
  Terminate();
  if (Started() && !IsCurrentThread()) WaitFor();
}

void TKOLVEXPingThread::Terminate() {
  TKOLVEXThread::Terminate();
  FEvent.Signal();
}

void TKOLVEXPingThread::Execute() {
  while (!Terminated()) {
    if (FEvent.WaitFor(kWaitForever) != wrSignaled) break;
    if (Terminated()) break;
    FSessionManager->SendPing();
  }
}

// --- the session's side -------------------------------------------------------------------

void TKOLVEXSessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (Value)
    StartPing();
  else
    StopPing();
}

void TKOLVEXSessionManager::SetPingInterval(uint16_t Value) {
  if (Value == FPingInterval) return;
  FPingInterval = Value;
  StartPing();
}

void TKOLVEXSessionManager::StartPing() {
  if (!FLoggedIn || !FPing) return;
  {
    std::lock_guard guard(FPingMutex);
    if (!FPingThread) FPingThread = std::make_unique<TKOLVEXPingThread>(this);
  }
  if (!FPingTimer) FPingTimer = std::make_unique<TKOLVEXThreadTimer>();
  FPingTimer->SetEnabled(false);
  FPingTimer->SetOnTimer([this](TKOLVEXThreadTimer*) { PingTimer(); });
  FPingTimer->SetInterval(uint32_t(FPingInterval) * 1000);
  FPingTimer->SetEnabled(true);
}

void TKOLVEXSessionManager::StopPing() {
  // The timer goes first: once it is stopped nothing wakes the thread any more.
  if (FPingTimer) FPingTimer->SetEnabled(false);
  std::unique_ptr<TKOLVEXPingThread> thread;
  {
    std::lock_guard guard(FPingMutex);
    thread = std::move(FPingThread);
  }
  thread.reset();  // terminates, wakes and waits
  FPinging = false;
}

void TKOLVEXSessionManager::PingTimer() {
  if (FPinging.exchange(true)) return;
  std::lock_guard guard(FPingMutex);
  if (FPingThread)
    FPingThread->Ping();
  else
    FPinging = false;
}

bool TKOLVEXSessionManager::PingThreadRunning() const {
  std::lock_guard guard(FPingMutex);
  return FPingThread != nullptr;
}

void TKOLVEXSessionManager::SendPing() noexcept {
  try {
    StartRemoteRequest();
  } catch (...) {
    FPinging = false;
    return;
  }
  try {
    CheckForConnection(false);
    auto sendPing = [this] {
      SetRequestCode(REQUEST_PING);
      BeginPack();
      EndPack();
      Send();
    };
    try {
      sendPing();
    } catch (...) {
      // The server never answers a ping: a failed send is the only sign of a lost
      // connection, and one silent reconnect repairs it.
      Reconnect();
      sendPing();
    }
  } catch (...) {
  }
  try {
    EndRemoteRequest();
  } catch (...) {
  }
  FPinging = false;
}

}  // namespace kolvex
