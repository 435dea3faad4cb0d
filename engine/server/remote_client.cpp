// The client end of a connection to a database server (see remote_client.h).
#include "engine/server/remote_client.h"

#include <algorithm>

#include "engine/core/sessions/engine_manager.h"

namespace kolvex {

namespace {

// The longest wait for a connection to be accepted, whatever the session's time-out.
constexpr int32_t MaxConnectWait = 60000;

}  // namespace

void TKOLVEXSocketTransport::Open(TKOLVEXSessionManager& Session) {
  Close();
  auto socket = std::make_unique<TKOLVEXClientSocketWrapper>();
  const int32_t wait = std::clamp<int32_t>(int32_t(Session.TimeOut()) * 1000, 1000, MaxConnectWait);
  if (Session.Port() < 0 || Session.Port() > 65535)
    throw EKOLVEXSocketException("Invalid port " + std::to_string(Session.Port()));
  socket->Open(Session.Host(), Session.Address(), Session.Service(), uint16_t(Session.Port()), wait,
               true);
  FChannel = std::make_unique<TKOLVEXSocketFrameChannel>(*socket);
  FSocket = std::move(socket);
}

void TKOLVEXSocketTransport::Close() noexcept {
  FChannel.reset();
  if (FSocket) {
    try {
      FSocket->Disconnect();
    } catch (...) {
      // The socket goes with its object below in any case.
    }
    FSocket.reset();
  }
}

void InstallRemoteClientParts(TKOLVEXEngineParts& Parts) {
  Parts.CreateRemoteTransport = []() -> TKOLVEXRemoteTransport* { return new TKOLVEXSocketTransport(); };
}

void InstallRemoteClientParts() { InstallRemoteClientParts(GetEngineManager()->Parts()); }

}  // namespace kolvex
