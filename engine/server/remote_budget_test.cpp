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
#include "testing/fault_proxy.h"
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

// A server with room for Connections connections, all of one user if need be, and the
// floor rate given in bytes a second over a window in milliseconds.
remote_testing::ServerSettings FloorSettings(uint16_t Connections, const std::string& Rate,
                                             const std::string& Window) {
  remote_testing::ServerSettings settings;
  settings.MaxConnections = Connections;
  settings.UserMaxConnections = Connections;
  settings.Arguments = {"--request-floor-rate", Rate, "--request-floor-window", Window};
  return settings;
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

// One read-only user on many connections sends most of a frame on each as fast as the
// server takes it, the rest within the floor rate; a connection the server gives up he
// opens again with a new frame. Together his frames ask for more than the server's whole
// request memory, so that without his share the budget alone would leave no room for
// another user's save. Meanwhile another user saves records with memos of 1 MiB. The
// sender holds no more than his share, so every save goes through and the server stays
// small; the frames cut are told to the sender and logged with their cause, and once he
// sends slower than the floor rate his frames are given up within a few windows.
TEST(RemoteBudgetTest, OneUserSendingSlowlyOnManyConnectionsStarvesNoOtherUsersSaves) {
  struct Frame {
    int32_t total;
    size_t target;  // sent at once; the rest comes within the floor rate
  };
  // 96 frames of 4 MiB (3 MiB sent: a buffer of 4 MiB each, 378 MiB in all, past the
  // server's 320 MiB), then frames of 1 MiB (600 KiB sent) filling what is left and
  // taking the place of the connections given up: the room left is below one save's.
  const Frame large{4 << 20, size_t(3) << 20}, small{1 << 20, size_t(600) << 10};
  std::vector<Frame> frames(96, large);
  frames.insert(frames.end(), 48, small);
  // Bound: the server's own memory, the sender's share and the saves' frames, with room;
  // well below the 320 MiB the sender's frames would hold without his share.
  [[maybe_unused]] constexpr int64_t kMemoryBound = int64_t(160) << 20;
  remote_testing::ServerSettings settings;
  settings.MaxConnections = 600;
  settings.UserMaxConnections = 500;
  // The lowest floor: the sender keeps to it with 2 KiB every 200 ms on each connection.
  settings.Arguments = {"--request-floor-rate", "1024", "--request-floor-window", "1000"};
  remote_testing::ServerWithBooks server(settings);

  struct Sender {
    std::unique_ptr<RawFrameClient> client;
    Frame frame;
    size_t sent = 0;
  };
  std::vector<Sender> senders;
  for (const Frame& f : frames) {
    Sender s{LoggedIn(server.Port(), "reader"), f, 0};
    ASSERT_TRUE(s.client) << "connection " << senders.size();
    ASSERT_TRUE(Announce(*s.client, f.total));
    s.sent = FrameHeaderSize;
    senders.push_back(std::move(s));
  }
  const std::string bytes(size_t(4) << 20, 'x');
  std::atomic<bool> stop{false}, trickling{true};
  std::atomic<int> rounds{0}, toldShare{0}, replaced{0};
  std::atomic<int64_t> peak{ResidentBytes(server.Process().Pid())};
  // Each round: the connections given up are opened again (a few a round), the others
  // get the rest of their first part, or 2 KiB of the rest while the trickle lasts; never
  // the frame's last bytes. At most 90 s.
  std::thread sending([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!stop && std::chrono::steady_clock::now() < end) {
      int reopened = 0;
      for (Sender& s : senders) {
        if (!s.client) {
          if (!trickling || reopened >= 8) continue;
          ++reopened;
          s = Sender{LoggedIn(server.Port(), "reader"), small, 0};
          if (!s.client || !Announce(*s.client, s.frame.total)) {
            s.client.reset();
            continue;
          }
          s.sent = FrameHeaderSize;
          ++replaced;
        }
        size_t want = 0;
        if (s.sent < s.frame.target)
          want = s.frame.target - s.sent;
        else if (trickling)
          want = std::min<size_t>(2048, size_t(s.frame.total) - 8 - s.sent);
        if (want == 0) continue;
        const long n = s.client->SendWithoutWaiting(bytes.data(), want);
        if (n > 0) s.sent += size_t(n);
        if (n < 0) {
          // Given up: the server said why before it closed.
          const auto reply = s.client->Receive(200);
          if (reply && reply->code == KOLVEX_REMOTENOROOM) ++toldShare;
          s.client.reset();
        }
      }
      peak = std::max(peak.load(), ResidentBytes(server.Process().Pid()));
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // The saves begin once the sender's frames have taken what they could and those
  // refused room were given up (a refusal waits 2 s) and opened again.
  ASSERT_TRUE(testing_support::Eventually([&] { return rounds >= 30; }));

  const std::string memo(size_t(1) << 20, 'm');
  RemoteSession writer(server.Port(), "writer");
  for (int32_t id = 1; id <= 8; ++id) {
    SCOPED_TRACE("save " + std::to_string(id));
    EXPECT_EQ(SaveMemo(writer, id, memo), 0);
  }
  EXPECT_EQ(writer.Reconnects(), 0);
  // The sender's frames refused room past his share were given up, and he was told why.
  EXPECT_GT(replaced.load(), 0);
  EXPECT_GT(toldShare.load(), 0);
  EXPECT_TRUE(server.Logged("user \"reader\": Request given up, no room for it in the user's share of the request memory"));
  // Once he sends slower than the floor, every frame of his is given up.
  trickling = false;
  ASSERT_TRUE(testing_support::Eventually([&] {
    for (const Sender& s : senders)
      if (s.client && s.sent < s.frame.target) return false;
    return true;
  }));
  stop = true;
  sending.join();
  int open = 0, closed = 0;
  const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (auto& s : senders) {
    if (!s.client) continue;
    ++open;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closing - std::chrono::steady_clock::now());
    closed += s.client->ClosedByPeer(int32_t(std::max<int64_t>(0, left.count()))) ? 1 : 0;
  }
  EXPECT_EQ(closed, open);
  EXPECT_TRUE(server.Logged("user \"reader\": Request given up, it came slower than 1024 bytes a second"));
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

// A client over a link slower than the floor rate saves a memo: the server gives the
// request up and says why, and writes one line naming the user and the cause; the
// client's error names the cause, not a lost connection, and nothing is stored.
TEST(RemoteBudgetTest, ARequestGivenUpForItsSlownessIsToldAsSuchToTheClientAndInTheLog) {
  remote_testing::ServerSettings settings;
  // A floor of 64 KiB a second over one-second windows: a link of 8 KiB a second is cut
  // about a second into the memo's frame.
  settings.Arguments = {"--request-floor-rate", "65536", "--request-floor-window", "1000"};
  remote_testing::ServerWithBooks server(settings);
  testing_support::FaultProxy link(server.Port());
  RemoteSession writer(link.port(), "writer");
  link.LimitUpstream(8 << 10);
  EXPECT_EQ(SaveMemo(writer, 5, std::string(size_t(256) << 10, 'm')), KOLVEX_REMOTETOOSLOW);
  EXPECT_TRUE(server.Logged("user \"writer\": Request given up, it came slower than 65536 bytes a second"));

  RemoteSession reader(server.Port(), "writer");
  EXPECT_EQ(OpenCursor(reader.OpenBooks(), "names")->RecordCount(), 0);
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
  remote_testing::ServerWithBooks server(FloorSettings(50, "4096", "4000"));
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


// When the server's whole request memory is taken by other users' frames, each within his
// share, a user whose own share is nearly untouched is told that the server has no room
// now, not that he passed his share; the log says the same.
TEST(RemoteBudgetTest, ARequestFindingTheServersRequestMemoryFullIsToldSo) {
  // The holders' frames, sent at once, keep within the floor for a minute's window.
  remote_testing::ServerSettings settings = FloorSettings(50, "1024", "60000");
  settings.BooksUsers = {{"holdera", 1u << drRead}, {"holderb", 1u << drRead}};
  remote_testing::ServerWithBooks server(settings);
  // Each holder takes all his share: a frame of 132 MiB (128 MiB of it in the large
  // frames' part, 4 MiB less the first step in the ordinary one) and 7 of 4 MiB (their
  // ordinary part less the first step each). The two hold the server's 320 MiB but 1 MiB.
  struct Held {
    std::string user;
    int32_t total;
  };
  std::vector<Held> frames;
  for (const char* user : {"holdera", "holderb"}) {
    frames.push_back({user, 132 << 20});
    for (int i = 0; i < 7; ++i) frames.push_back({user, 4 << 20});
  }
  const std::string chunk(size_t(4) << 20, 'h');
  std::vector<std::unique_ptr<RawFrameClient>> holders;
  for (const Held& f : frames) {
    SCOPED_TRACE(f.user + " frame " + std::to_string(holders.size()));
    holders.push_back(LoggedIn(server.Port(), f.user));
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(Announce(*holders.back(), f.total));
    // All but the last bytes: the frame stays open, its buffer whole.
    for (size_t left = size_t(f.total) - FrameHeaderSize - 8; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      ASSERT_TRUE(holders.back()->SendRaw(chunk.data(), n));
      left -= n;
    }
  }
  // The server has taken the bytes sent (its buffers are zeroed as they grow).
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return ResidentBytes(server.Process().Pid()) >= int64_t(315) << 20; }));

  RemoteSession writer(server.Port(), "writer");
  EXPECT_EQ(SaveMemo(writer, 1, std::string(size_t(2) << 20, 'm')), KOLVEX_REMOTESERVERFULL);
  EXPECT_TRUE(server.Logged("user \"writer\": Request given up, no room for it in the server's request memory"));
  // None of the holders was given up: each kept within his share.
  for (auto& h : holders) EXPECT_TRUE(h->Silent(0));
}

// Requests that keep to the floor rate are answered, whatever came slowly before them on
// the same connection or on others of the same address and user: a request sent in
// bursts at three times the floor rate but less often than once a window (so that now
// and then a window passes without a byte), frames cut short and left open or closed,
// and then requests sent a byte at a time. The frames cut are given up and told so.
TEST(RemoteBudgetTest, EveryRequestKeepingToTheFloorRateIsAnsweredAfterSlowAndCutOnes) {
  remote_testing::ServerWithBooks server(FloorSettings(20, "1024", "1000"));
  const std::string small = testing_support::FrameBytes(REQUEST_GETDATETIME, {});
  const std::string large = testing_support::FrameBytes(REQUEST_GETDATETIME, {std::string(24 << 10, 'b')});
  auto answered = [](RawFrameClient& Client) {
    const auto reply = Client.Receive(30000);
    return reply ? int(reply->code) : -1;
  };
  auto steady = LoggedIn(server.Port(), "reader");
  ASSERT_TRUE(steady);
  // Cut short: one left open, one closed, both after half their bytes came slowly.
  std::unique_ptr<RawFrameClient> cut[2];
  for (auto& c : cut) {
    c = LoggedIn(server.Port(), "reader");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->SendPaced(large.substr(0, large.size() / 2), 2048, 200));
  }
  cut[1].reset();
  // 4 KiB every 1.3 s on the steady connection, then a byte at a time.
  ASSERT_TRUE(steady->SendPaced(large, 4096, 1300));
  EXPECT_EQ(answered(*steady), 0) << "request in bursts over the floor rate";
  ASSERT_TRUE(steady->SendPaced(small, 1, 3));
  EXPECT_EQ(answered(*steady), 0) << "request a byte at a time on the same connection";
  // The frame left open was given up and told so.
  EXPECT_EQ(answered(*cut[0]), KOLVEX_REMOTETOOSLOW);
  // A new connection of the same user and address, a byte at a time.
  auto fresh = LoggedIn(server.Port(), "reader");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->SendPaced(small, 1, 3));
  EXPECT_EQ(answered(*fresh), 0) << "request a byte at a time on a new connection";
}

}  // namespace kolvex::budget_test
