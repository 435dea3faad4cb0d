// The request budget of a server shared by its users: no user holds so much of it that
// another's ordinary request waits, whatever frames he announces, and a frame whose
// bytes stop coming gives its room back long before the connection's idle time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/server/remote_cursor_testing.h"
#include "testing/eventually.h"
#include "testing/raw_frame_client.h"

namespace kolvex::budget_test {

using remote_testing::OpenCursor;
using remote_testing::RemoteSession;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

constexpr uint16_t kNotes = 3;

// A raw connection of User logged in to the main port.
std::unique_ptr<RawFrameClient> LoggedIn(uint16_t Port, const std::string& User) {
  auto c = std::make_unique<RawFrameClient>(Port);
  if (!c->Send(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PC0004", ItemInt32(9)})) return nullptr;
  auto shaken = c->Receive();
  if (!shaken || shaken->code != 0) return nullptr;
  const std::string blob = testing_support::LoginBlob(User, "pw");
  if (!c->Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) return nullptr;
  auto in = c->Receive();
  return in && in->code == 0 ? std::move(c) : nullptr;
}

// Sends the header of a request frame of Total bytes and nothing after it.
bool Announce(RawFrameClient& Client, int32_t Total) {
  std::string header(FrameHeaderSize, '\0');
  TKOLVEXFrameHeader h;
  h.Signature = MD5String(KOLVEX_ENGINE_SIGNATURE);
  h.TotalSize = Total;
  h.Code = 9999;
  h.ParamSize = Total - FrameHeaderSize;
  h.Write(reinterpret_cast<uint8_t*>(header.data()));
  return Client.SendRaw(header.data(), header.size());
}

// The resident memory of process Pid in bytes (0 when it cannot be read).
int64_t ResidentBytes(int Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Appends record ID with a memo of Memo through Session, answering the engine's code.
uint16_t SaveMemo(RemoteSession& Session, int32_t ID, const std::string& Memo) {
  return EngineCode([&] {
    auto names = OpenCursor(Session.OpenBooks(), "names");
    std::vector<uint8_t> r(names->RecordSize());
    names->InitRecord(r.data());
    names->PutField(1, r.data(), &ID);
    int32_t size = 0;
    names->Blobs().OpenBlob(kNotes, r.data(), bomReadWrite, false, false, size);
    names->Blobs().PutBlob(kNotes, r.data(), 0, Memo.data(), int32_t(Memo.size()), false);
    names->AppendRecord(r.data());
  });
}

// One read-only user on many connections sends all but the last bytes of a frame on
// each, as fast as the server takes them, then a little on every connection, just above
// the floor rate; meanwhile another user saves records with memos of 1 MiB. Together the
// sender's frames are larger than the server's whole request memory: without his share
// he would hold all of it and the saves would find no room. He holds no more than his
// share, so every save goes through and the server stays small; and once his frames come
// slower than the floor rate they are given up within a few windows.
TEST(RemoteBudgetTest, OneUserSendingSlowlyOnManyConnectionsStarvesNoOtherUsersSaves) {
  // The sender's frames: 82 of 4 MiB, 16 of 1 MiB and 48 of 256 KiB, the smaller ones
  // filling what the larger ones leave of the server's request memory.
  std::vector<int32_t> frames(82, 4 << 20);
  frames.insert(frames.end(), 16, 1 << 20);
  frames.insert(frames.end(), 48, 256 << 10);
  const int kConnections = int(frames.size());
  // What each frame keeps back for the trickle: the frames never complete while it lasts.
  constexpr size_t kKeptBack = 128 << 10;
  // Bound: the server's own memory, the sender's share and the saves' frames, with room;
  // well below the 330 MiB of the sender's buffers.
  [[maybe_unused]] constexpr int64_t kMemoryBound = int64_t(160) << 20;
  remote_testing::ServerSettings settings;
  settings.MaxConnections = 200;
  settings.UserMaxConnections = 200;
  settings.Arguments = {"--request-floor-rate", "1024", "--request-floor-window", "1000"};
  remote_testing::ServerWithBooks server(settings);

  std::vector<std::unique_ptr<testing_support::RawFrameClient>> sender;
  for (int i = 0; i < kConnections; ++i) {
    sender.push_back(LoggedIn(server.Port(), "reader"));
    ASSERT_TRUE(sender.back()) << "connection " << i;
  }
  // All but kKeptBack of each frame, the connections in turn, until the server takes no
  // more for a second (at most 60 s).
  const std::string bytes(size_t(4) << 20, 'x');
  std::vector<size_t> sent(size_t(kConnections), 0);
  for (int i = 0; i < kConnections; ++i) ASSERT_TRUE(Announce(*sender[size_t(i)], frames[size_t(i)]));
  const auto burstEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto lastProgress = std::chrono::steady_clock::now();
  for (bool more = true; more && std::chrono::steady_clock::now() < burstEnd &&
                         std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(1);) {
    more = false;
    for (size_t i = 0; i < size_t(kConnections); ++i) {
      const size_t body = size_t(frames[i]) - FrameHeaderSize;
      const size_t target = body > kKeptBack ? body - kKeptBack : 0;
      if (sent[i] >= target) continue;
      const long n = sender[i]->SendWithoutWaiting(bytes.data(), target - sent[i]);
      if (n > 0) {
        sent[i] += size_t(n);
        lastProgress = std::chrono::steady_clock::now();
      }
      if (n >= 0 && sent[i] < target) more = true;
    }
  }
  // Then 512 bytes every 200 ms on every connection (2.5 KiB/s, above the floor), until
  // the saves are done (at most 60 s).
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int64_t> peak{ResidentBytes(server.Process().Pid())};
  const std::string trickleBytes(512, 'y');
  std::thread trickle([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      for (auto& c : sender) c->SendWithoutWaiting(trickleBytes.data(), trickleBytes.size());
      peak = std::max(peak.load(), ResidentBytes(server.Process().Pid()));
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // The saves begin once the trickle has gone on for a while.
  ASSERT_TRUE(testing_support::Eventually([&] { return rounds >= 5; }));

  const std::string memo(size_t(1) << 20, 'm');
  RemoteSession writer(server.Port(), "writer");
  for (int32_t id = 1; id <= 8; ++id) {
    SCOPED_TRACE("save " + std::to_string(id));
    EXPECT_EQ(SaveMemo(writer, id, memo), 0);
  }
  EXPECT_EQ(writer.Reconnects(), 0);
  // The trickle stops: every sending connection is given up, too slow now, or refused
  // room beyond the share before (each waits a little for room, so they go a few at a time).
  stop = true;
  trickle.join();
  int closed = 0;
  const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (auto& c : sender) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closing - std::chrono::steady_clock::now());
    closed += c->ClosedByPeer(int32_t(std::max<int64_t>(0, left.count()))) ? 1 : 0;
  }
  EXPECT_EQ(closed, kConnections);
  // A sanitizer build keeps shadow memory and a quarantine of freed blocks (the saves'
  // memos among them) in the server's resident set; the bound is for the server as
  // shipped. (gcc names the sanitizers by macros, clang by features.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define REMOTE_BUDGET_TEST_SHADOW_MEMORY 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(REMOTE_BUDGET_TEST_SHADOW_MEMORY)
  EXPECT_LT(peak.load(), kMemoryBound) << "server memory at its peak";
#endif
}

// The floor settings of the command line follow the rule of every setting: out of their
// bounds they are clamped with a log line, and the server serves on.
TEST(RemoteBudgetTest, TheFloorSettingsOfTheCommandLineAreKeptWithinTheirBounds) {
  const struct {
    const char* option;
    const char* name;
    const char* given;
    int32_t kept, floor, ceiling;
  } cases[] = {
      {"--request-floor-rate", "RequestFloorRate", "0", 1024, 1024, 1 << 20},
      {"--request-floor-rate", "RequestFloorRate", "-1", 1024, 1024, 1 << 20},
      {"--request-floor-rate", "RequestFloorRate", "1048577", 1 << 20, 1024, 1 << 20},
      {"--request-floor-window", "RequestFloorWindow", "0", 1000, 1000, 60000},
      {"--request-floor-window", "RequestFloorWindow", "-1", 1000, 1000, 60000},
      {"--request-floor-window", "RequestFloorWindow", "60001", 60000, 1000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.given);
    remote_testing::ServerSettings settings;
    settings.Arguments = {c.option, c.given};
    remote_testing::ServerWithBooks server(settings);
    ASSERT_NE(server.Port(), 0);
    EXPECT_TRUE(server.Logged(std::string("Setting ") + c.name + " " + c.given + " is outside " +
                              std::to_string(c.floor) + " .. " + std::to_string(c.ceiling) + ", " +
                              std::to_string(c.kept) + " used"));
    RemoteSession writer(server.Port(), "writer");
    EXPECT_EQ(SaveMemo(writer, 1, std::string(size_t(256) << 10, 'm')), 0);
  }
}

TEST(RemoteBudgetTest, AUserAnnouncingLargeFramesStarvesNoOtherUsersSave) {
  remote_testing::ServerWithBooks server;
  // A reader on two connections announces frames of (nearly) the largest size and of
  // 64 MiB, and sends none of their bytes.
  auto first = LoggedIn(server.Port(), "reader");
  auto second = LoggedIn(server.Port(), "reader");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(Announce(*first, FrameMaxSize - 8));
  ASSERT_TRUE(Announce(*second, 64 << 20));

  // The writer saves a record with a memo of 1 MiB, and reads it back.
  const std::string memo(size_t(1) << 20, 'm');
  {
    RemoteSession writer(server.Port(), "writer");
    auto names = OpenCursor(writer.OpenBooks(), "names");
    std::vector<uint8_t> r(names->RecordSize());
    names->InitRecord(r.data());
    int32_t id = 7;
    names->PutField(1, r.data(), &id);
    int32_t size = 0;
    names->Blobs().OpenBlob(kNotes, r.data(), bomReadWrite, false, false, size);
    names->Blobs().PutBlob(kNotes, r.data(), 0, memo.data(), int32_t(memo.size()), false);
    EXPECT_EQ(EngineCode([&] { names->AppendRecord(r.data()); }), 0);
    EXPECT_EQ(writer.Reconnects(), 0);
  }
  RemoteSession again(server.Port(), "writer");
  auto names = OpenCursor(again.OpenBooks(), "names");
  std::vector<uint8_t> r(names->RecordSize());
  names->SetToBegin();
  ASSERT_EQ(names->GetNextRecord(r.data()), 0);
  int32_t size = 0;
  names->Blobs().OpenBlob(kNotes, r.data(), bomRead, false, false, size);
  std::string saved(size_t(size), '\0');
  int32_t got = 0;
  names->Blobs().GetBlob(kNotes, r.data(), 0, saved.data(), size, got, false);
  saved.resize(size_t(got));
  EXPECT_TRUE(saved == memo) << "memo of " << saved.size() << " bytes";

  // The announcing connections are dropped once their frames stalled, long before the
  // five minutes the server waits on an idle one.
  EXPECT_TRUE(first->ClosedByPeer(3 * FrameStallTimeout));
  EXPECT_TRUE(second->ClosedByPeer(FrameStallTimeout));
}

// A request the server gives up by its own rules is told as such: the client that is
// still sending finds an error naming the cause waiting (not a lost connection), and the
// operator's log has one line naming the user, his address and the cause.
TEST(RemoteBudgetTest, ARequestGivenUpIsToldWithItsCause) {
  remote_testing::ServerSettings settings;
  settings.MaxConnections = 50;
  settings.UserMaxConnections = 50;
  settings.Arguments = {"--request-floor-rate", "4096", "--request-floor-window", "4000"};
  remote_testing::ServerWithBooks server(settings);
  // Too slow: a frame of 1 MiB of which 8 KiB come, then nothing.
  {
    auto slow = LoggedIn(server.Port(), "reader");
    ASSERT_TRUE(slow);
    ASSERT_TRUE(Announce(*slow, 1 << 20));
    const std::string some(8 << 10, 's');
    ASSERT_TRUE(slow->SendRaw(some.data(), some.size()));
    const auto told = slow->Receive(30000);
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->code, KOLVEX_REMOTETOOSLOW);
    EXPECT_TRUE(server.Logged("user \"reader\": Request given up, it came slower than 4096 bytes a second"))
        << "no line naming the user and the cause";
  }
  // No room: the reader's connections hold his whole share with frames just under the
  // large size, coming fast enough; one more frame of his finds no room.
  std::vector<std::unique_ptr<RawFrameClient>> holders;
  const std::string piece(size_t(3) << 20, 'h');
  for (int i = 0; i < 10; ++i) {
    holders.push_back(LoggedIn(server.Port(), "reader"));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(Announce(*holders.back(), 4 << 20));
  }
  // Each connection is sent its 3 MiB as far as the server takes them (at most 20 s).
  std::vector<size_t> sent(holders.size(), 0);
  std::optional<RawFrameClient::Reply> refused;
  size_t refusedAt = holders.size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (refusedAt == holders.size() && std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < holders.size() && refusedAt == holders.size(); ++i) {
      if (sent[i] < piece.size()) {
        const long n = holders[i]->SendWithoutWaiting(piece.data() + sent[i], piece.size() - sent[i]);
        if (n > 0) sent[i] += size_t(n);
      }
      if (!holders[i]->Silent(0)) {
        refused = holders[i]->Receive(1000);
        refusedAt = i;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(refused.has_value()) << "no connection was told";
  EXPECT_EQ(refused->code, KOLVEX_REMOTENOROOM);
  EXPECT_TRUE(server.Logged("user \"reader\": Request given up, no room for it in the user's share of the request memory"));
}

}  // namespace kolvex::budget_test
