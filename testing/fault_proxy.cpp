// The fault proxy (see fault_proxy.h): one accept thread, one relay thread per connection
// polling both sockets.
#include "testing/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace testing_support {

// Relays TCP connections between clients and a local target port and breaks a connection at a
// chosen client frame. The accept thread pairs an accepted client with a new connection to the
// target and starts a relay thread for the pair, which forwards replies and splits the client's
// bytes into frames to count them by code. The armed fault, the counts and the list of pairs are
// shared by all connections under mutex_. A relay thread closes its own sockets and sets done, but
// the pair itself lives until the destructor has joined its thread.
struct FaultProxy::Link {
  int client = -1, server = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

namespace {

// Writes all of Bytes; false when the peer is gone.
bool WriteAll(int Fd, const uint8_t* Bytes, size_t Count) {
  while (Count > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error; otherwise SIGPIPE would by
    // default end the whole test process.
    const ssize_t n = send(Fd, Bytes, Count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Bytes += n;
    Count -= size_t(n);
  }
  return true;
}

// Reads the little-endian size at offset 16: bytes 2C 01 00 00 give 300. B must hold at least 20
// bytes.
int32_t FrameTotal(const std::vector<uint8_t>& B) {
  return int32_t(uint32_t(B[16]) | uint32_t(B[17]) << 8 | uint32_t(B[18]) << 16 |
                 uint32_t(B[19]) << 24);
}

}  // namespace

FaultProxy::FaultProxy(uint16_t TargetPort) : target_(TargetPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener_, 16) != 0)
    throw std::runtime_error("fault proxy: cannot listen");
  // The bind asked for port 0, so the kernel chose a free one, which is read back here.
  socklen_t n = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultProxy::~FaultProxy() {
  stop_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::vector<Link*> links;
  {
    // The list is taken out before the joins: a finishing relay thread needs mutex_, so joining it
    // under the lock would deadlock.
    std::lock_guard guard(mutex_);
    links.swap(links_);
  }
  for (Link* l : links) {
    l->thread.join();
    delete l;
  }
}

void FaultProxy::Arm(Fault What, uint16_t Code, int Nth, std::chrono::milliseconds DelayFor) {
  std::lock_guard guard(mutex_);
  fault_ = What;
  faultCode_ = Code;
  // Nth counts on from the frames already seen: with 3 seen, an Nth of 2 picks number 5.
  faultNth = (seen_.count(Code) != 0 ? seen_[Code] : 0) + Nth;
  delay_ = DelayFor;
}

int FaultProxy::FramesSeen(uint16_t Code) const {
  std::lock_guard guard(mutex_);
  auto it = seen_.find(Code);
  return it == seen_.end() ? 0 : it->second;
}

void FaultProxy::CutAll() {
  std::lock_guard guard(mutex_);
  for (Link* l : links_) {
    // The relay closes its sockets and sets done under this same mutex, so a descriptor already
    // closed, and perhaps reused, is not shut down here.
    if (l->done) continue;
    shutdown(l->client, SHUT_RDWR);
    shutdown(l->server, SHUT_RDWR);
  }
}

void FaultProxy::AcceptLoop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The timeout lets the loop notice stop_ even when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    // When the target refuses, the client is closed too and does not count as a connection.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (server >= 0) close(server);
      close(client);
      continue;
    }
    ++connections_;
    auto* link = new Link;
    link->client = client;
    link->server = server;
    std::lock_guard guard(mutex_);
    links_.push_back(link);
    link->thread = std::thread([this, link] { Relay(link); });
  }
}

void FaultProxy::Relay(Link* L) {
  std::vector<uint8_t> pending;  // client bytes of the frame being followed
  bool swallowing = false;
  std::chrono::steady_clock::time_point holdUntil{};
  auto finish = [&] {
    std::lock_guard guard(mutex_);
    shutdown(L->client, SHUT_RDWR);
    shutdown(L->server, SHUT_RDWR);
    close(L->client);
    close(L->server);
    L->done = true;
  };
  uint8_t buffer[65536];
  // A slow link: the bytes it may have passed by now, from when it became slow.
  std::chrono::steady_clock::time_point slowSince{};
  int64_t slowPassed = 0;
  while (!stop_) {
    const bool holding = std::chrono::steady_clock::now() < holdUntil;
    // Read anew each round, so a changed limit also reaches connections already open.
    const int32_t rate = upstreamRate_.load();
    size_t allowed = sizeof buffer;
    if (rate > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (slowSince == std::chrono::steady_clock::time_point{}) slowSince = now;
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - slowSince).count();
      // At 1000 bytes per second, 500 ms after the start and with 300 bytes passed, this gives 500
      // + 256 - 300 = 456. The 256 lets the first bytes through at once.
      allowed = size_t(std::clamp<int64_t>(int64_t(rate) * ms / 1000 + 256 - slowPassed, 0,
                                           int64_t(sizeof buffer)));
    }
    // While a delay holds, replies wait unread in the socket; with no allowance left, so do the
    // client's bytes.
    pollfd p[2] = {{L->client, short(allowed > 0 ? POLLIN : 0), 0},
                   {L->server, short(holding ? 0 : POLLIN), 0}};
    if (poll(p, 2, rate > 0 ? 5 : 20) < 0 && errno != EINTR) break;
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(L->server, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      // Swallowed replies are still read, so the server does not block on a full connection.
      if (!swallowing && !WriteAll(L->client, buffer, size_t(n))) break;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = recv(L->client, buffer, allowed, 0);
    if (n <= 0) break;
    if (rate > 0) {
      slowPassed += n;
      if (!WriteAll(L->server, buffer, size_t(n))) break;
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + n);
    // Pass on every whole frame, applying an armed fault to the chosen one.
    bool cut = false;
    while (pending.size() >= 23) {
      const int32_t total = FrameTotal(pending);
      // An incomplete frame stays in pending until more bytes arrive.
      if (total < 27 || size_t(total) > pending.size()) break;
      const uint16_t code = uint16_t(pending[21] | pending[22] << 8);
      Fault fault = Fault::None;
      {
        std::lock_guard guard(mutex_);
        const int number = ++seen_[code];
        if (fault_ != Fault::None && code == faultCode_ && number == faultNth) {
          fault = fault_;
          fault_ = Fault::None;
          if (fault == Fault::CutInside) --seen_[code];  // it never reaches the server whole
        }
      }
      // A 301-byte frame cut inside sends its first 150 bytes.
      const size_t send = fault == Fault::CutInside ? size_t(total) / 2 : size_t(total);
      if (!WriteAll(L->server, pending.data(), send)) {
        cut = true;
        break;
      }
      pending.erase(pending.begin(), pending.begin() + total);
      if (fault == Fault::Cut) {
        // The connection goes once the server has answered (it ran the request), or
        // after a generous wait for a request it never answers.
        pollfd reply{L->server, POLLIN, 0};
        poll(&reply, 1, 10000);
        cut = true;
        break;
      }
      if (fault == Fault::CutInside) {
        cut = true;
        break;
      }
      if (fault == Fault::Swallow) swallowing = true;
      if (fault == Fault::Delay) holdUntil = std::chrono::steady_clock::now() + delay_;
    }
    if (cut) break;
  }
  finish();
}

}  // namespace testing_support
