// Test helpers of the socket layer: a connected pair of wrappers on 127.0.0.1 and bounded
// waits for conditions other threads bring about.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/server/socket_wrapper.h"

namespace kolvex::testing_sockets {

// A listening descriptor on 127.0.0.1 with a port the system chose.
struct RawListener {
  RawListener(int Backlog = 16) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, Backlog) != 0)
      throw std::runtime_error("test listener");
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~RawListener() { close(fd); }
  int fd;
  uint16_t port;
};

// A client wrapper connected to a server wrapper over 127.0.0.1.
struct SocketPair {
  SocketPair() {
    RawListener listener;
    client = std::make_unique<TKOLVEXClientSocketWrapper>();
    client->Open("", "127.0.0.1", "", listener.port, 5000, true);
    const int s = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) throw std::runtime_error("test accept");
    server = std::make_unique<TKOLVEXServerClientSocketWrapper>(nullptr, s);
  }
  std::unique_ptr<TKOLVEXClientSocketWrapper> client;
  std::unique_ptr<TKOLVEXServerClientSocketWrapper> server;
};

// Polls Condition until it holds or Limit has passed; the result of its last call.
inline bool Eventually(const std::function<bool()>& Condition,
                       std::chrono::milliseconds Limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return Condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kolvex::testing_sockets
