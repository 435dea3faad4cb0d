// Remote frames over real sockets on 127.0.0.1: what goes on the wire for each kind of
// frame, and how the reading and writing ends deal with hostile peers.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/remote_frame_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/server/socket_channel.h"
#include "engine/server/socket_testing.h"
#include "testing/child_process.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using namespace testing_sockets;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return {p, p + n}; }


// A cipher state keyed like a connection's, freed with the test.
struct Cipher {
  Cipher() {
    const TMD5Digest key = MD5String("quorbintask");
    uint8_t bytes[16];
    MD5DigestToBytes(key, bytes);
    GetCryptoHooks()->CryptoInit(bytes, 16, data, size);
  }
  ~Cipher() { std::free(data); }
  void* data = nullptr;
  int32_t size = 0;
};

// Restores the engine signature text a test changed.
struct SignatureText {
  ~SignatureText() { GetEngineManager()->SetSignature(KOLVEX_ENGINE_SIGNATURE); }
  void Set(const std::string& text) { GetEngineManager()->SetSignature(text); }
};

TEST(SocketFrame, FramesOnTheWire) {
  Cipher cipher;
  struct Case {
    const char* what;
    std::vector<std::string> items;
    uint8_t configured;
    bool encrypted, initializing;
    const char* sendSignature;  // engine text while writing (null: default)
    const char* readSignature;  // engine text while reading (null: default)
    TKOLVEXFrameReadResult result;
    int32_t total;
    uint8_t compressionByte;
  } cases[] = {
      {"empty request", {}, 0, false, false, nullptr, nullptr, frFrame, 32, 0},
      {"no padding, enciphered", {std::string(37, 'q'), ""}, 0, true, false, nullptr, nullptr,
       frFrame, 72, 0},
      {"12 bytes at level 6", {"12345678"}, 6, false, false, nullptr, nullptr, frFrame, 40, 60},
      {"large payload at level 6", {std::string(3000, 'z')}, 6, true, false, nullptr, nullptr,
       frFrame, -1, 6},
      {"handshake on an encrypted connection", {"hello"}, 0, true, true, nullptr, nullptr,
       frFrame, 40, 0},
      {"default signature after the text changed", {"x"}, 0, false, false, nullptr,
       "Our own signature", frFrame, 32, 0},
      {"foreign signature", {"x"}, 0, false, false, "Somebody else's engine", nullptr, frBroken,
       32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignatureText signature;
    SocketPair pair;
    TKOLVEXSocketFrameChannel client(*pair.client), server(*pair.server);
    void* frameCipher = c.encrypted && !c.initializing ? cipher.data : nullptr;

    if (c.sendSignature) signature.Set(c.sendSignature);
    TKOLVEXFrameWriter w;
    w.BeginPack();
    for (const auto& item : c.items) w.PackString(item);
    w.EndPack(42, c.configured, 44500, frameCipher);
    signature.Set(c.readSignature ? c.readSignature : KOLVEX_ENGINE_SIGNATURE);
    const std::vector<uint8_t> wire = Bytes(w.Buffer(), size_t(w.TotalSize()));
    ASSERT_TRUE(w.Write(client, 2000));

    if (c.total > 0) {
      EXPECT_EQ(wire.size(), size_t(c.total));
    }
    EXPECT_EQ(wire.size() % 8, 0u);
    if (c.encrypted && !c.initializing) {
      // The last four bytes are never enciphered.
      EXPECT_EQ(Bytes(wire.data() + wire.size() - 4, 4),
                (std::vector<uint8_t>{0, 0, 0, 0}));
    } else {
      EXPECT_EQ(wire[20], c.compressionByte);
      EXPECT_EQ(wire[21], 42);
    }
    if (c.initializing) {
      // Handshake items travel readable.
      EXPECT_EQ(std::string(wire.begin() + 31, wire.begin() + 36), "hello");
    }

    TKOLVEXFrameReader r;
    ASSERT_EQ(r.Read(server, 2000, frameCipher), c.result);
    if (c.result != frFrame) continue;
    const TKOLVEXFrameHeader h = r.BeginUnpack();
    EXPECT_EQ(h.Code, 42);
    EXPECT_EQ(h.Compression, c.compressionByte);
    EXPECT_EQ(ConfiguredCompressionLevel(h.Compression), c.configured);
    for (const auto& item : c.items) {
      std::string got;
      r.UnpackString(got);
      EXPECT_EQ(got, item);
    }
    EXPECT_EQ(r.RemainingSize(), 0);
  }
}

// The first 20 bytes of a frame claiming Total bytes, as a peer would send them.
std::vector<uint8_t> FrameStart(int32_t Total) {
  std::vector<uint8_t> start(20);
  MD5DigestToBytes(GetEngineManager()->Settings().SignatureDigest, start.data());
  for (int i = 0; i < 4; ++i) start[16 + i] = uint8_t(uint32_t(Total) >> (8 * i));
  return start;
}

void SendAll(int Socket, const std::vector<uint8_t>& Data) {
  size_t sent = 0;
  while (sent < Data.size()) {
    const ssize_t n = send(Socket, Data.data() + sent, Data.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += size_t(n);
  }
}

int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

constexpr int32_t kTimeout = 1000;
// Far above kTimeout: only a reader that waits without end (or restarts its clock with
// every byte) passes it, however slow a loaded machine makes the rest.
constexpr auto kHangBound = std::chrono::seconds(30);

// The server's end of a connection that counts the bytes read through it, so that a
// peer can wait until what it sent has been taken.
class FrameTestCountingChannel final : public TKOLVEXFrameChannel {
 public:
  explicit FrameTestCountingChannel(TKOLVEXFrameChannel& Inner) : inner_(Inner) {}
  bool Connected() override { return inner_.Connected(); }
  bool Terminated() override { return inner_.Terminated(); }
  bool WaitForData(int32_t Timeout) override { return inner_.WaitForData(Timeout); }
  bool WaitForSend(int32_t Timeout) override { return inner_.WaitForSend(Timeout); }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    return Counted(inner_.ReceiveData(Buffer, Count));
  }
  int32_t ReceiveArrived(void* Buffer, int32_t Count) override {
    return Counted(inner_.ReceiveArrived(Buffer, Count));
  }
  int32_t SendData(const void* Buffer, int32_t Count) override { return inner_.SendData(Buffer, Count); }

  // False when fewer than Bytes were read within Limit.
  bool WaitReceived(size_t Bytes, std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, Limit, [&] { return received_ >= Bytes; });
  }
  size_t Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  int32_t Counted(int32_t n) {
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ += size_t(n);
      ++reads_;
      changed_.notify_all();
    }
    return n;
  }
  TKOLVEXFrameChannel& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t received_ = 0, reads_ = 0;
};

// TCP may hand a frame over in any pieces, its header too: the reader puts them together.
TEST(SocketFrame, AFrameArrivingInPiecesIsReadWhole) {
  TKOLVEXFrameWriter w;
  w.BeginPack();
  w.PackString("pieces");
  w.EndPack(42, 0, 44500, nullptr);
  const std::vector<uint8_t> wire = Bytes(w.Buffer(), size_t(w.TotalSize()));
  // Cuts inside the signature, inside the size and inside the payload.
  for (const std::vector<size_t>& cuts : {std::vector<size_t>{7, 18, 30}, std::vector<size_t>{1, 17}}) {
    SocketPair pair;
    TKOLVEXSocketFrameChannel socket(*pair.server);
    FrameTestCountingChannel server(socket);
    std::atomic<bool> piecesSeen{true};
    std::thread peer([&, fd = pair.client->Socket()] {
      size_t from = 0;
      for (size_t cut : cuts) {
        SendAll(fd, std::vector<uint8_t>(wire.begin() + std::ptrdiff_t(from), wire.begin() + std::ptrdiff_t(cut)));
        from = cut;
        // The next piece goes only once the reader has taken this one: it really gets
        // the frame in pieces, however the system would have bundled them.
        if (!server.WaitReceived(cut, kHangBound)) piecesSeen = false;
      }
      SendAll(fd, std::vector<uint8_t>(wire.begin() + std::ptrdiff_t(from), wire.end()));
    });
    TKOLVEXFrameReader r;
    EXPECT_EQ(r.Read(server, 60000, nullptr), frFrame);  // the time-out only bounds a hang
    peer.join();
    EXPECT_TRUE(piecesSeen);
    EXPECT_EQ(server.Received(), wire.size());
    EXPECT_GT(server.Reads(), cuts.size()) << "one read at least for each piece";
    std::string got;
    EXPECT_EQ(r.BeginUnpack().Code, 42);
    r.UnpackString(got);
    EXPECT_EQ(got, "pieces");
  }
}

TEST(SocketFrame, HostilePeersEndTheFrameWithinTheTimeOut) {
  // Nothing here may raise SIGPIPE; if something did, the test process would die.
  // Made before any clock runs: one byte past the cap once inflated.
  const std::vector<uint8_t> bomb = FrameInflatingTo(size_t(FrameMaxSize) - FrameHeaderSize + 1);
  std::atomic<bool> readerDone{false};
  // Set by the peer once its first bytes are on their way: the reader's clock starts only
  // then, so that a peer thread a loaded machine starts late is not taken for a silent one.
  std::atomic<bool> begun{false};
  struct Case {
    const char* what;
    std::function<void(int peer)> behave;  // runs on its own thread
    TKOLVEXFrameReadResult result;
    uint16_t unpackError;
  } cases[] = {
      {"claims 2 GiB, then silence",
       [&](int peer) {
         SendAll(peer, FrameStart(0x7FFFFFF8));
         begun = true;
       },
       frBroken, 0},
      {"claims 200 MiB, then silence",
       [&](int peer) {
         SendAll(peer, FrameStart(200 << 20));
         begun = true;
       },
       frBroken, 0},
      {"claims less than a header",
       [&](int peer) {
         SendAll(peer, FrameStart(24));
         begun = true;
       },
       frBroken, 0},
      {"a byte every 300 ms for as long as the reader listens",
       [&](int peer) {
         SendAll(peer, FrameStart(4096));
         begun = true;
         // A minute at most: a reader that restarted its clock with each byte would
         // listen that long.
         for (int i = 0; i < 200 && !readerDone; ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           if (send(peer, "z", 1, MSG_NOSIGNAL) != 1) return;
         }
       },
       frBroken, 0},
      {"closes mid-frame",
       [&](int peer) {
         SendAll(peer, FrameStart(4096));
         SendAll(peer, std::vector<uint8_t>(100, 1));
         shutdown(peer, SHUT_WR);
         begun = true;
       },
       frBroken, 0},
      {"says nothing", [&](int) { begun = true; }, frTimeout, 0},
      // Larger than the socket takes before the reader reads: begun before it is sent.
      {"payload inflating past the cap",
       [&](int peer) {
         begun = true;
         SendAll(peer, bomb);
       },
       frFrame, KOLVEX_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    TKOLVEXSocketFrameChannel server(*pair.server);
    readerDone = false;
    begun = false;
    std::thread peer(c.behave, pair.client->Socket());
    const auto waitFrom = Clock::now();
    while (!begun && Clock::now() - waitFrom < kHangBound) std::this_thread::yield();
    TKOLVEXFrameReader r;
    const auto start = Clock::now();
    EXPECT_EQ(r.Read(server, kTimeout, nullptr), c.result);
    const auto took = Clock::now() - start;
    readerDone = true;
    EXPECT_LT(took, kHangBound);
    if (c.result == frTimeout) {
      EXPECT_GE(took, std::chrono::milliseconds(kTimeout));
    }
    // The buffer followed the bytes that came, not the size claimed.
    if (c.result != frFrame) {
      EXPECT_LE(r.BufferSize(), 2 * FrameBufferStep);
    }
    if (c.unpackError != 0) {
      EXPECT_EQ(EngineCode([&] { r.BeginUnpack(); }), c.unpackError);
    }
    r.SetBufferSize(FrameBufferStep, true);
    peer.join();
  }
// Sanitizers keep shadow memory beside every byte the test touches (gcc names them by
// macros, clang by features).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOCKET_FRAME_TEST_SHADOW_MEMORY 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(SOCKET_FRAME_TEST_SHADOW_MEMORY)
  EXPECT_LT(PeakResidentBytes(), int64_t(FrameMaxSize) + (64 << 20));
#endif
}

TEST(SocketFrame, AWriteToAPeerThatNeverReadsFailsAfterTheTimeOut) {
  SocketPair pair;
  TKOLVEXSocketFrameChannel server(*pair.server);
  TKOLVEXFrameWriter w;
  w.BeginPack();
  const std::vector<uint8_t> block(1 << 20, 7);
  for (int i = 0; i < 16; ++i) w.Pack(block.data(), int32_t(block.size()));
  w.EndPack(0, 0, 44500, nullptr);
  int32_t sent = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(w.Write(server, kTimeout, [&](int32_t done, int32_t) { sent = done; }));
  const auto took = Clock::now() - start;
  // The time-out runs from the last progress; its clock counts whole milliseconds.
  EXPECT_GE(took, std::chrono::milliseconds(kTimeout - 1));
  EXPECT_LT(took, kHangBound);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, w.TotalSize());
}

TEST(SocketFrame, APeerKilledMidFrameBreaksTheFrameAndWritesToItFailQuietly) {
  RawListener listener;
  // Two connections of a process that dies: one in the middle of a frame, one idle.
  testing_support::ChildProcess child([&] {
    TKOLVEXClientSocketWrapper reading, writing;
    reading.Open("", "127.0.0.1", "", listener.port, 5000, false);
    writing.Open("", "127.0.0.1", "", listener.port, 5000, false);
    std::vector<uint8_t> half = FrameStart(1 << 20);
    half.resize(5000, 3);
    reading.SendBuffer(half.data(), int32_t(half.size()));
    raise(SIGKILL);
    return 0;
  });
  const int first = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  const int second = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  TKOLVEXServerClientSocketWrapper midFrame(nullptr, first), idle(nullptr, second);
  TKOLVEXSocketFrameChannel readChannel(midFrame), writeChannel(idle);
  TKOLVEXFrameReader r;
  EXPECT_EQ(r.Read(readChannel, 10 * kTimeout, nullptr), frBroken);
  EXPECT_EQ(child.Join(), -1);

  // Replies to the dead peer: the first may still fit the socket buffer, a later one
  // fails, and no SIGPIPE ends this process.
  TKOLVEXFrameWriter w;
  w.BeginPack();
  w.PackString(std::string(200000, 'r'));
  w.EndPack(0, 0, 44500, nullptr);
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) failed = !w.Write(writeChannel, kTimeout);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(idle.Connected());
}

}  // namespace
}  // namespace kolvex
