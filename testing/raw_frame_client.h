// A bare client of the database server for tests: a plain TCP connection on which a test
// sends request frames it builds item by item (or bytes it makes by hand) and reads the
// replies. It knows nothing of sessions, logins or reconnects: the test does each step.
// Header-only; users link the engine core (remote frames, cipher).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/remote/remote_frame.h"

namespace testing_support {

// Items as the remote frame carries them.
inline std::string ItemInt32(int32_t Value) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(Value) >> (8 * i));
  return s;
}
inline std::string ItemInt64(int64_t Value) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[size_t(i)] = char(uint64_t(Value) >> (8 * i));
  return s;
}
inline std::string ItemUInt16(uint16_t Value) { return std::string{char(Value & 0xFF), char(Value >> 8)}; }
inline std::string ItemBool(bool Value) { return std::string(1, Value ? '\1' : '\0'); }
inline std::string ItemByte(uint8_t Value) { return std::string(1, char(Value)); }
inline int32_t AsInt32(const std::string& Item) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < Item.size(); ++i) v |= uint32_t(uint8_t(Item[i])) << (8 * i);
  return int32_t(v);
}
inline int64_t AsInt64(const std::string& Item) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < Item.size(); ++i) v |= uint64_t(uint8_t(Item[i])) << (8 * i);
  return int64_t(v);
}

// The cipher state keyed with a transport password, as both ends build it.
class TransportCipher {
 public:
  explicit TransportCipher(const std::string& Password = "quorbintask") {
    uint8_t key[16];
    kolvex::MD5DigestToBytes(kolvex::MD5String(Password), key);
    kolvex::GetCryptoHooks()->CryptoInit(key, 16, data_, size_);
  }
  ~TransportCipher() { std::free(data_); }
  TransportCipher(const TransportCipher&) = delete;
  TransportCipher& operator=(const TransportCipher&) = delete;
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  int32_t size_ = 0;
};

// The login request's item: the user name and password blob, enciphered.
inline std::string LoginBlob(const std::string& User, const std::string& Password,
                             const std::string& TransportPassword = "quorbintask") {
  const size_t l1 = std::min<size_t>(255, User.size()), l2 = std::min<size_t>(255, Password.size());
  size_t n = User.size() + Password.size() + 2;
  n = (n + 7) / 8 * 8;
  std::string blob(n, '\0');
  blob[0] = char(l1);
  std::memcpy(&blob[1], User.data(), l1);
  blob[1 + l1] = char(l2);
  std::memcpy(&blob[2 + l1], Password.data(), l2);
  TransportCipher cipher(TransportPassword);
  kolvex::GetCryptoHooks()->Encrypt(cipher.data(), blob.data(), int32_t(blob.size()));
  return blob;
}

// The bytes of a request frame of the items, enciphered with Cipher when given.
inline std::string FrameBytes(uint16_t Code, const std::vector<std::string>& Items, void* Cipher = nullptr) {
  kolvex::TKOLVEXFrameWriter w;
  w.BeginPack();
  for (const auto& item : Items) w.Pack(item.data(), int32_t(item.size()));
  w.EndPack(Code, 0, 44500, Cipher);
  return std::string(reinterpret_cast<const char*>(w.Buffer()), size_t(w.TotalSize()));
}

class RawFrameClient {
 public:
  struct Reply {
    uint16_t code = 0;
    std::vector<std::string> items;
  };

  // Connects to Port on 127.0.0.1 from the loopback address 127.0.0.Host (1: the usual
  // one): a test plays clients of several addresses without leaving the machine.
  explicit RawFrameClient(uint16_t Port, uint8_t Host = 1) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && Host != 1) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl((INADDR_LOOPBACK & 0xFFFFFF00u) | Host);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        Close();
        throw std::runtime_error("raw client: cannot bind");
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      throw std::runtime_error("raw client: cannot connect");
    }
  }
  ~RawFrameClient() { Close(); }
  RawFrameClient(const RawFrameClient&) = delete;
  RawFrameClient& operator=(const RawFrameClient&) = delete;

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Sends bytes exactly as given.
  bool SendRaw(const void* Bytes, size_t Size) {
    const char* p = static_cast<const char*>(Bytes);
    while (Size > 0) {
      const ssize_t n = send(fd_, p, Size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      Size -= size_t(n);
    }
    return true;
  }

  // Sends what the connection takes now of the bytes, without waiting: the bytes taken
  // (0 when it has no room), -1 when it broke.
  long SendWithoutWaiting(const void* Bytes, size_t Size) {
    const ssize_t n = send(fd_, Bytes, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return long(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }

  // One request frame of the items; enciphered with Cipher when given.
  bool Send(uint16_t Code, const std::vector<std::string>& Items, void* Cipher = nullptr) {
    const std::string frame = FrameBytes(Code, Items, Cipher);
    return SendRaw(frame.data(), frame.size());
  }

  // Sends Bytes in pieces of Piece bytes, Pause milliseconds apart, as a slow link does.
  bool SendPaced(const std::string& Bytes, size_t Piece, int Pause) {
    for (size_t at = 0; at < Bytes.size(); at += Piece) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Pause));
      if (!SendRaw(Bytes.data() + at, std::min(Piece, Bytes.size() - at))) return false;
    }
    return true;
  }

  // The next reply frame, or nothing when none came within Timeout milliseconds or the
  // connection ended or broke.
  std::optional<Reply> Receive(int32_t Timeout = 10000, void* Cipher = nullptr) {
    Channel channel(fd_);
    kolvex::TKOLVEXFrameReader r;
    if (r.Read(channel, Timeout, Cipher) != kolvex::frFrame) return std::nullopt;
    Reply reply;
    reply.code = r.BeginUnpack().Code;
    while (r.RemainingSize() > 0) {
      std::string item;
      r.UnpackString(item);
      reply.items.push_back(item);
    }
    return reply;
  }

  // True when the server closed the connection within Timeout milliseconds (data that
  // arrives first is read and dropped).
  bool ClosedByPeer(int32_t Timeout = 10000) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      if (poll(&p, 1, Timeout) <= 0) return false;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

  // True when nothing arrives within Timeout milliseconds and the connection is open.
  bool Silent(int32_t Timeout) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, Timeout) == 0;
  }

 private:
  class Channel final : public kolvex::TKOLVEXFrameChannel {
   public:
    explicit Channel(int Fd) : fd_(Fd) {}
    bool Connected() override { return fd_ >= 0; }
    bool WaitForData(int32_t Timeout) override {
      pollfd p{fd_, POLLIN, 0};
      return poll(&p, 1, Timeout) > 0;
    }
    bool WaitForSend(int32_t Timeout) override {
      pollfd p{fd_, POLLOUT, 0};
      return poll(&p, 1, Timeout) > 0;
    }
    int32_t ReceiveData(void* Buffer, int32_t Count) override {
      const ssize_t n = recv(fd_, Buffer, size_t(Count), 0);
      return n < 0 ? -1 : int32_t(n);
    }
    int32_t SendData(const void* Buffer, int32_t Count) override {
      const ssize_t n = send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL | MSG_DONTWAIT);
      return n < 0 ? 0 : int32_t(n);
    }

   private:
    int fd_;
  };

  int fd_ = -1;
};

}  // namespace testing_support
