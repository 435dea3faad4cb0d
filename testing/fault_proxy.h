// A TCP relay for tests of a client against a server: it listens on 127.0.0.1, and for
// every connection it accepts opens one to the target and relays the bytes both ways.
// It follows the client's frames (the total size at offset 16 of every frame, which
// stays plain even on an enciphered connection) and can, at a chosen frame:
//
//   Cut      the frame reaches the server whole, then both connections close before any
//            reply passes (the server ran the request; the client never learns the result)
//   CutInside only the first half of the frame reaches the server, then both close
//   Swallow  the frame reaches the server; every reply byte after it is dropped while the
//            connections stay open
//   Delay    the replies after the frame are held back for a while
//
// Apart from the faults the client's bytes can be made to come slowly, as over a slow
// link (LimitUpstream): they pass as they arrive, no faster than the rate, frames unfollowed.
//
// A frame is chosen by its request code (bytes 21-22, readable on plain frames) and its
// number among the frames with that code (1 = the first); each fault fires once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class FaultProxy {
 public:
  enum class Fault { None, Cut, CutInside, Swallow, Delay };

  explicit FaultProxy(uint16_t TargetPort);
  ~FaultProxy();  // closes every connection and joins the relay threads
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // The port the proxy listens on.
  uint16_t port() const { return port_; }
  // Arms a fault at the Nth client frame with Code (Delay waits DelayFor).
  void Arm(Fault What, uint16_t Code, int Nth = 1,
           std::chrono::milliseconds DelayFor = std::chrono::milliseconds(0));
  // Whole client frames with Code that reached the server.
  int FramesSeen(uint16_t Code) const;
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }
  // Drops every open connection now (both sides).
  void CutAll();
  // From now on the client's bytes reach the server at BytesPerSecond at most on every
  // connection (0: as fast as they come, frames followed).
  void LimitUpstream(int32_t BytesPerSecond) { upstreamRate_ = BytesPerSecond; }

 private:
  struct Link;
  void AcceptLoop();
  void Relay(Link* L);

  uint16_t target_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int32_t> upstreamRate_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<Link*> links_;
  std::map<uint16_t, int> seen_;
  Fault fault_ = Fault::None;
  uint16_t faultCode_ = 0;
  int faultNth = 0;
  std::chrono::milliseconds delay_{0};
};

}  // namespace testing_support
