// The client end of a connection to a database server: a remote session's transport over
// a TCP client socket. The session does everything above the bytes (handshakes, login,
// retries, callbacks, progress, traces, keep-alive); this opens and closes the socket and
// hands the session the channel its frames travel over.
//
//   TKOLVEXSessionManager ──Open/Close/Channel──> TKOLVEXSocketTransport
//                                                   └─ TKOLVEXClientSocketWrapper (NoDelay)
//                                                   └─ TKOLVEXSocketFrameChannel
//
// A program that links the server library makes its remote sessions use this transport
// with InstallRemoteClientParts (before the engine first starts); without it a remote
// session reports that it cannot connect.
#pragma once

#include <memory>

#include "engine/core/sessions/session_manager.h"
#include "engine/server/socket_channel.h"
#include "engine/server/socket_wrapper.h"

namespace kolvex {

struct TKOLVEXEngineParts;

class TKOLVEXSocketTransport final : public TKOLVEXRemoteTransport {
 public:
  TKOLVEXSocketTransport() = default;
  ~TKOLVEXSocketTransport() override { Close(); }

  // A new socket to Host (looked up), else Address, at Service, else Port; the wait for
  // the connection is bounded by the session's TimeOut.
  void Open(TKOLVEXSessionManager& Session) override;
  void Close() noexcept override;
  TKOLVEXFrameChannel* Channel() override { return FChannel.get(); }

 private:
  std::unique_ptr<TKOLVEXClientSocketWrapper> FSocket;
  std::unique_ptr<TKOLVEXSocketFrameChannel> FChannel;
};

// Installs the socket transport for the remote sessions of the engine.
void InstallRemoteClientParts(TKOLVEXEngineParts& Parts);
// The same on the process's engine manager; sessions created before keep theirs.
void InstallRemoteClientParts();

}  // namespace kolvex
