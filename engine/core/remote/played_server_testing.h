// A database server played by a test, in memory: a remote session's transport whose
// channel takes the request frames the session writes, records each request's code and
// body items, and answers from a queue of replies, written as real reply frames through
// the frame unit. The handshakes are answered by the played server itself.
//
//   session ──SendData──> inbox ──whole frame──> Request recorded ──> outbox (reply frame)
//   session <─ReceiveData── outbox
//
// Faults: CutBeforeRequest (the Nth request frame never arrives), CutAfterRequest (the
// Nth request arrives and the connection dies before the reply), SwallowReply (no reply
// at all: the session sees a time-out).
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/md5.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_bytes.h"

namespace kolvex::testing_remote {

using Item = std::vector<uint8_t>;

inline Item Bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline Item Int32(int32_t v) {
  Item b(4);
  PutLE32(b.data(), uint32_t(v));
  return b;
}
inline Item Word(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Item Int64(int64_t v) {
  Item b(8);
  PutLE64(b.data(), uint64_t(v));
  return b;
}

struct Reply {
  uint16_t result = 0;
  std::vector<Item> items;
  uint16_t callbackType = 0;  // with result 11284: the server calls back with this kind
};

// The error items of a reply to a 4.45 client: eight names, line and column.
inline std::vector<Item> ErrorItems(const std::string& Table = "", const std::string& Message = "") {
  return {{}, {}, Bytes(Table), {}, {}, Bytes(Message), {}, {}, Int32(0), Int32(0)};
}

class PlayedServer;

class PlayedChannel final : public TKOLVEXFrameChannel {
 public:
  explicit PlayedChannel(PlayedServer& Server) : FServer(Server) {}
  bool Connected() override { return FConnected; }
  bool WaitForData(int32_t) override { return !FOutbox.empty() || !FConnected; }
  bool WaitForSend(int32_t) override { return FConnected; }
  int32_t ReceiveData(void* Buffer, int32_t Count) override {
    const int32_t n = std::min<int32_t>(Count, int32_t(FOutbox.size()));
    std::copy_n(FOutbox.begin(), n, static_cast<uint8_t*>(Buffer));
    FOutbox.erase(FOutbox.begin(), FOutbox.begin() + n);
    if (n == 0) FConnected = false;
    return n;
  }
  int32_t SendData(const void* Buffer, int32_t Count) override;

  bool FConnected = true;
  bool FFirst = true;   // the next frame is the connection's handshake
  bool FPlain = true;   // frames after the handshake are not enciphered
  std::vector<uint8_t> FInbox;
  std::deque<uint8_t> FOutbox;

 private:
  PlayedServer& FServer;
};

class PlayedServer final : public TKOLVEXRemoteTransport {
 public:
  struct Request {
    uint16_t code;
    std::vector<Item> items;
  };

  explicit PlayedServer(TKOLVEXSessionManager& Session) : FSession(Session) {}

  void Open(TKOLVEXSessionManager&) override {
    if (refuseConnections) throw std::runtime_error("connection refused");
    ++connects;
    FChannel = std::make_unique<PlayedChannel>(*this);
  }
  void Close() noexcept override { FChannel.reset(); }
  TKOLVEXFrameChannel* Channel() override { return FChannel.get(); }

  // A whole request frame arrived.
  void Take(PlayedChannel& Channel, const std::vector<uint8_t>& Frame) {
    const uint8_t* bytes = Frame.data();
    // The first frame of a connection is its handshake and travels plain; every later
    // frame of an encrypted session is enciphered.
    const bool handshake = Channel.FFirst;
    Channel.FFirst = false;
    Channel.FPlain = !FSession.IsEncrypted();
    TKOLVEXFrameReader frame;
    if (frame.Load(bytes, int32_t(Frame.size()), handshake || Channel.FPlain ? nullptr : FSession.EncryptData()) != frFrame) {
      ++brokenRequests;
      Channel.FConnected = false;
      return;
    }
    const TKOLVEXFrameHeader h = frame.BeginUnpack();
    Request r{h.Code, {}};
    while (frame.RemainingSize() > 0) {
      std::string item;
      frame.UnpackString(item);
      r.items.emplace_back(item.begin(), item.end());
    }
    ++requestCount;
    if (r.code == REQUEST_CONNECTPARAMS || r.code == REQUEST_RECONNECT) {
      handshakes.push_back(r);
      if (r.code == REQUEST_CONNECTPARAMS)
        Answer(Channel, {0, {Int32(remoteID), Int64(44500), Int32(4), Bytes("KOLVEXVCLSTD"),
                             Bytes("{GUID}")}}, true);
      else
        Answer(Channel, {reconnectResult, {}}, true);
      return;
    }
    if (r.code == REQUEST_CALLBACKRESPONSE) {
      answers.push_back(r);
      AnswerFromQueue(Channel);
      return;
    }
    requests.push_back(r);
    if (r.code == REQUEST_PING || r.code == REQUEST_LOGOUT) return;
    if (cutAfterRequest == requestCount) {
      Channel.FConnected = false;
      return;
    }
    if (swallowReply == requestCount) return;
    AnswerFromQueue(Channel);
  }

  // The next queued reply; a callback that needs no answer (progress, stepped progress,
  // log) is followed by the next one at once, as a server that goes on working does.
  void AnswerFromQueue(PlayedChannel& Channel) {
    for (;;) {
      Reply reply = replies.empty() ? Reply{} : replies.front();
      if (!replies.empty()) replies.pop_front();
      Answer(Channel, reply);
      const bool informs = reply.result == 11284 &&
                           (reply.callbackType == 2 || reply.callbackType == 4 || reply.callbackType == 5);
      if (!informs) return;
    }
  }

  void Answer(PlayedChannel& Channel, const Reply& R, bool Plain = false) {
    TKOLVEXFrameWriter frame;
    frame.BeginPack();
    if (R.result == 11284) {
      const Item kind = Word(R.callbackType);
      frame.Pack(kind.data(), 2);
    }
    for (const auto& item : R.items) frame.Pack(item.data(), int32_t(item.size()));
    frame.EndPack(R.result, FSession.Compression(), 44500, Plain || Channel.FPlain ? nullptr : FSession.EncryptData());
    Channel.FOutbox.insert(Channel.FOutbox.end(), frame.Buffer(), frame.Buffer() + frame.TotalSize());
  }

  // The request items of the last request with Code.
  const Request* Last(uint16_t Code) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->code == Code) return &*it;
    return nullptr;
  }
  int Count(uint16_t Code) const {
    return int(std::count_if(requests.begin(), requests.end(),
                             [&](const Request& r) { return r.code == Code; }));
  }

  std::vector<Request> requests, handshakes, answers;
  std::deque<Reply> replies;
  int connects = 0;
  int requestCount = 0;  // every frame taken, handshakes included
  int brokenRequests = 0;
  int cutBeforeRequest = 0, cutAfterRequest = 0, swallowReply = 0;
  int32_t remoteID = 1;
  uint16_t reconnectResult = 0;
  bool refuseConnections = false;

 private:
  TKOLVEXSessionManager& FSession;
  std::unique_ptr<PlayedChannel> FChannel;
};

inline int32_t PlayedChannel::SendData(const void* Buffer, int32_t Count) {
  if (!FConnected) return 0;
  if (FServer.cutBeforeRequest == FServer.requestCount + 1) {
    // The connection dies while the frame is written: the server never sees it.
    FServer.cutBeforeRequest = 0;
    FConnected = false;
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FInbox.insert(FInbox.end(), p, p + Count);
  while (FInbox.size() >= 20) {
    const int32_t total = GetLEInt32(FInbox.data() + 16);
    if (total < 27 || size_t(total) > FInbox.size()) break;
    std::vector<uint8_t> frame(FInbox.begin(), FInbox.begin() + total);
    FInbox.erase(FInbox.begin(), FInbox.begin() + total);
    FServer.Take(*this, frame);
  }
  return Count;
}

// Installs a played server as the session's transport and makes the session remote.
inline PlayedServer& PlayServer(TKOLVEXSessionManager& Session) {
  auto server = std::make_unique<PlayedServer>(Session);
  PlayedServer& played = *server;
  Session.SetRemoteTransport(std::move(server));
  Session.SetIsRemote(true);
  return played;
}

}  // namespace kolvex::testing_remote
