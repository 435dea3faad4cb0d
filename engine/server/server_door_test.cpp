// The database server program's door: connections that have not logged in. They take no
// user's place, are closed when they do not log in within the login time-out, may send
// nothing larger than a handshake or a login, and wait in line when too many crowd in,
// so that a user with a password always gets in. And the server's memory after waves of
// connections: given back, not kept.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/server/server_manager.h"
#include "testing/eventually.h"
#include "testing/raw_frame_client.h"
#include "testing/server_fixture.h"

namespace kolvex {
namespace {

using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;
// Named apart from the server manager tests' own fixture, which shares their unit in a batch.
using DoorServer = testing_support::ServerFixture;

std::vector<std::string> DoorHandshakeItems() {
  return {ItemInt64(44500), ItemBool(false), "PC0002", ItemInt32(9)};
}

// The handshake's result code (-1: no reply).
int DoorHandshake(RawFrameClient& Client, int32_t Timeout = 10000) {
  if (!Client.Send(REQUEST_CONNECTPARAMS, DoorHandshakeItems())) return -1;
  auto reply = Client.Receive(Timeout);
  return reply ? reply->code : -1;
}

// The login's result code (-1: no reply).
int DoorLogin(RawFrameClient& Client) {
  const std::string blob =
      testing_support::LoginBlob(DoorServer::WriterUser, DoorServer::WriterPassword);
  if (!Client.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) return -1;
  auto reply = Client.Receive();
  return reply ? reply->code : -1;
}

// What a timed login answers when the user got in only after the login time-out: the
// server had to close him out by then. The time-out runs from the place at the door,
// before which the server reads nothing: the handshake's reply comes after it, so a login
// answered more than the time-out after that reply was let in late.
constexpr int kLetInLate = -2;

// Code, or kLetInLate when it is 0 but came more than LoginTimeout milliseconds (0: not
// timed) after Start.
int InTime(int Code, std::chrono::steady_clock::time_point Start, int32_t LoginTimeout) {
  const auto took = std::chrono::steady_clock::now() - Start;
  if (Code == 0 && LoginTimeout > 0 && took > std::chrono::milliseconds(LoginTimeout)) return kLetInLate;
  return Code;
}

// A user who connects (from loopback address 127.0.0.Host), shakes hands and logs in:
// the first code that was not 0, else 0; kLetInLate when the login came more than
// LoginTimeout milliseconds after the handshake's reply (0: not timed).
int DoorUserLogsIn(uint16_t Port, std::unique_ptr<RawFrameClient>* Kept = nullptr,
                   uint8_t Host = 1, int32_t LoginTimeout = 0) {
  std::unique_ptr<RawFrameClient> client;
  try {
    client = std::make_unique<RawFrameClient>(Port, Host);
  } catch (const std::exception&) {
    return -1;
  }
  const int handshake = DoorHandshake(*client);
  if (handshake != 0) return handshake;
  const auto start = std::chrono::steady_clock::now();
  const int login = DoorLogin(*client);
  if (Kept != nullptr) *Kept = std::move(client);
  return InTime(login, start, LoginTimeout);
}

bool DoorSanitizedBuild() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

constexpr uint64_t MiB = uint64_t(1) << 20;

// An administrator who connects from 127.0.0.Host to the admin port and logs in
// (encrypted, as administration is): the first code that was not 0, else 0; kLetInLate
// as for a user.
int DoorAdministratorLogsIn(uint16_t AdminPort, uint8_t Host, int32_t LoginTimeout = 0) {
  std::unique_ptr<RawFrameClient> client;
  try {
    client = std::make_unique<RawFrameClient>(AdminPort, Host);
  } catch (const std::exception&) {
    return -1;
  }
  if (!client->Send(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(true), "PC0003", ItemInt32(9)}))
    return -1;
  auto shaken = client->Receive();
  if (!shaken || shaken->code != 0) return shaken ? shaken->code : -1;
  const auto start = std::chrono::steady_clock::now();
  testing_support::TransportCipher cipher;
  const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
  if (!client->Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}, cipher.data())) return -1;
  auto in = client->Receive(10000, cipher.data());
  return InTime(in ? in->code : -1, start, LoginTimeout);
}

// Room for a crowd's sockets beside the test's own.
void RaiseOpenFileLimit(rlim_t Wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= Wanted) return;
  limit.rlim_cur = std::min(Wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// PerHost connections from each loopback address 127.0.0.Host of Hosts to Port, each of
// which shakes hands and says nothing more, opened again as soon as the server closes
// it, until Stop (at the latest after the hang bound).
class DoorCrowd {
 public:
  DoorCrowd(uint16_t Port, const std::vector<uint8_t>& Hosts, int PerHost,
            std::vector<std::string> Handshake)
      : handshake_(std::move(Handshake)) {
    for (uint8_t host : Hosts)
      for (int i = 0; i < PerHost; ++i) at_.push_back({host, nullptr});
    thread_ = std::thread([this, Port] {
      const auto bound = std::chrono::steady_clock::now() + testing_support::kHangBound;
      while (!stop_ && std::chrono::steady_clock::now() < bound) {
        bool reopened = false;
        int open = 0;
        for (auto& [host, c] : at_) {
          if (stop_) break;
          if (c && !c->ClosedByPeer(0)) {
            ++open;
            continue;
          }
          reopened = true;
          try {
            c = std::make_unique<RawFrameClient>(Port, host);
            if (c->Send(REQUEST_CONNECTPARAMS, handshake_)) ++handshakes_;
          } catch (const std::exception&) {
            c.reset();
          }
        }
        open_ = open;
        // A pause between passes, longer when nothing closed: the crowd is many, not busy.
        if (!at_.empty() && at_.front().second) at_.front().second->Silent(reopened ? 5 : 20);
      }
    });
  }
  ~DoorCrowd() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Handshakes() const { return handshakes_; }
  // The connections that had stayed open since the crowd's last pass over them.
  int Open() const { return open_; }
  // After Stop: the crowd's connections the server still holds open.
  int OpenAtTheEnd() {
    int open = 0;
    for (auto& [host, c] : at_) open += c && !c->ClosedByPeer(0) ? 1 : 0;
    return open;
  }

 private:
  std::vector<std::string> handshake_;
  std::vector<std::pair<uint8_t, std::unique_ptr<RawFrameClient>>> at_;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0}, open_{0};
  std::thread thread_;
};

std::vector<uint8_t> DoorHosts(uint8_t From, uint8_t To) {
  std::vector<uint8_t> hosts;
  for (int h = From; h <= To; ++h) hosts.push_back(uint8_t(h));
  return hosts;
}

TEST(ServerDoor, HandshakesThatWaitTakeNoUsersPlace) {
  // The shipped limit of five connections.
  DoorServer server(DBSRVR_PATH, 2, {5, 0});
  ASSERT_NE(server.Port(), 0);
  std::vector<std::unique_ptr<RawFrameClient>> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.push_back(std::make_unique<RawFrameClient>(server.Port()));
    ASSERT_EQ(DoorHandshake(*waiting.back()), 0) << "handshake " << i;
  }
  // Five users get in at once while the twelve wait; the sixth finds the places taken.
  std::vector<std::unique_ptr<RawFrameClient>> users(6);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(DoorUserLogsIn(server.Port(), &users[size_t(i)], 1, KOLVEXDefaultLoginTimeout), 0) << i;
  EXPECT_EQ(DoorUserLogsIn(server.Port(), &users[5]), KOLVEX_REMOTEMAXCONNECT);
  // A user who leaves frees a place for the next.
  users[0]->Send(REQUEST_LOGOUT, {});
  EXPECT_TRUE(users[0]->ClosedByPeer());
  EXPECT_TRUE(testing_support::Eventually([&] { return DoorUserLogsIn(server.Port()) == 0; }));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerDoor, AConnectionThatDoesNotLogInIsClosedAfterTheLoginTimeOut) {
  DoorServer server(DBSRVR_PATH, 2, {200, 1000});
  ASSERT_NE(server.Port(), 0);
  RawFrameClient handshaken(server.Port()), silent(server.Port());
  ASSERT_EQ(DoorHandshake(handshaken), 0);
  // Pings do not buy time.
  for (int i = 0; i < 3; ++i) handshaken.Send(REQUEST_PING, {});
  EXPECT_TRUE(handshaken.ClosedByPeer(20000));
  EXPECT_TRUE(silent.ClosedByPeer(20000));
  // A user who logs in stays, past the time-out.
  std::unique_ptr<RawFrameClient> user;
  ASSERT_EQ(DoorUserLogsIn(server.Port(), &user, 1, 1000), 0);
  EXPECT_TRUE(user->Silent(1500));
  ASSERT_TRUE(user->Send(9999, {}));
  auto reply = user->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(server.Stop(), 0);
}

// A handshake that stops halfway is given up at the login time-out: the log names that
// time-out as the cause, not the floor rate, and the stranger is closed without being
// told his request was too slow.
TEST(ServerDoor, AHandshakeCutShortEndsAtTheLoginTimeOutNamedAsSuch) {
  DoorServer server(DBSRVR_PATH, 2, {200, 1000});
  ASSERT_NE(server.Port(), 0);
  RawFrameClient stranger(server.Port());
  const std::string handshake = testing_support::FrameBytes(REQUEST_CONNECTPARAMS, DoorHandshakeItems());
  ASSERT_TRUE(stranger.SendRaw(handshake.data(), handshake.size() / 2));
  EXPECT_FALSE(stranger.Receive(20000).has_value());
  EXPECT_TRUE(stranger.ClosedByPeer(0));
  EXPECT_EQ(server.Stop(), 0);
  bool timedOut = false, slow = false;
  for (const std::string& line : server.Log()) {
    timedOut |= line.find("Connection closed, no login within the login time-out") != std::string::npos;
    slow |= line.find("Request given up") != std::string::npos;
  }
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(slow);
}

// Handshakes that stop halfway fill the places of their address at the door; when they
// reach the login time-out their places go to the next one from the address at once, in
// time for his wait in line (twice the time-out), not after a reply to them.
TEST(ServerDoor, HandshakesCutShortGiveTheirPlacesBackAtTheLoginTimeOut) {
  DoorServer server(DBSRVR_PATH, 2, {200, 1000});
  ASSERT_NE(server.Port(), 0);
  const std::string handshake = testing_support::FrameBytes(REQUEST_CONNECTPARAMS, DoorHandshakeItems());
  std::vector<std::unique_ptr<RawFrameClient>> cut;
  for (int i = 0; i < KOLVEXMaxWaitingLoginsPerAddress; ++i) {
    cut.push_back(std::make_unique<RawFrameClient>(server.Port()));
    ASSERT_TRUE(cut.back()->SendRaw(handshake.data(), handshake.size() / 2));
  }
  RawFrameClient next(server.Port());
  EXPECT_EQ(DoorHandshake(next, 20000), 0);
  for (auto& c : cut) EXPECT_TRUE(c->ClosedByPeer(20000));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerDoor, AUserGetsInWhileOthersCrowdTheDoorAndComeBackAtOnce) {
  // A login time-out short enough that the crowd turns over several times, long enough
  // for a user's handshake and login on a loaded machine.
  DoorServer server(DBSRVR_PATH, 2, {5, 1000});
  ASSERT_NE(server.Port(), 0);
  // More than may wait from one address, each one handshaking again as soon as it is
  // closed, until the user is done.
  std::atomic<bool> stop{false};
  std::atomic<int> crowdHandshakes{0};
  std::thread crowd([&] {
    std::vector<std::unique_ptr<RawFrameClient>> at(KOLVEXMaxWaitingLoginsPerAddress + 8);
    const auto bound = std::chrono::steady_clock::now() + testing_support::kHangBound;
    while (!stop && std::chrono::steady_clock::now() < bound) {
      for (auto& c : at) {
        if (c && !c->ClosedByPeer(1)) continue;
        try {
          c = std::make_unique<RawFrameClient>(server.Port());
          if (c->Send(REQUEST_CONNECTPARAMS, DoorHandshakeItems())) ++crowdHandshakes;
        } catch (const std::exception&) {
          c.reset();
        }
      }
    }
  });
  ASSERT_TRUE(testing_support::Eventually([&] {
    return crowdHandshakes > KOLVEXMaxWaitingLoginsPerAddress + 16;
  }));
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<RawFrameClient> user;
    EXPECT_EQ(DoorUserLogsIn(server.Port(), &user, 1, 1000), 0) << "round " << round;
  }
  stop = true;
  crowd.join();
  EXPECT_EQ(server.Stop(), 0);
}

// A crowd from ten addresses, more than the door and its line hold together, shaking hands and
// coming back as soon as it is closed: users from two other addresses get in each time,
// while the crowd's connections are still there waiting (a door that closed them at once
// would let anyone in).
TEST(ServerDoor, ACrowdFromSeveralAddressesKeepsNoUserOfAnotherOut) {
  RaiseOpenFileLimit(4096);
  // A login time-out long enough that the crowd keeps the line full: whoever comes finds
  // it so.
  DoorServer server(DBSRVR_PATH, 2, {200, 3000});
  ASSERT_NE(server.Port(), 0);
  const int perHost = (KOLVEXMaxWaitingLogins + KOLVEXMaxQueuedAtDoor) / 10 + 16;
  DoorCrowd crowd(server.Port(), DoorHosts(1, 10), perHost, DoorHandshakeItems());
  // The door and its line are full: as many stay open as they hold.
  const int held = KOLVEXMaxWaitingLogins + KOLVEXMaxQueuedAtDoor;
  ASSERT_TRUE(testing_support::Eventually([&] { return crowd.Open() >= held * 9 / 10; }));
  for (uint8_t host : {20, 21, 22})
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<RawFrameClient> user;
      EXPECT_EQ(DoorUserLogsIn(server.Port(), &user, host, 3000), 0) << "127.0.0." << int(host) << " round " << round;
    }
  crowd.Stop();
  EXPECT_GE(crowd.OpenAtTheEnd(), KOLVEXMaxWaitingLogins);
  EXPECT_EQ(server.Stop(), 0);
}

// The same crowd at the main port, and a smaller one at the admin port from six
// addresses: administrators from other addresses get in.
TEST(ServerDoor, TheAdminPortHasADoorOfItsOwn) {
  RaiseOpenFileLimit(4096);
  DoorServer server(DBSRVR_PATH, 2, {200, 3000});
  ASSERT_NE(server.AdminPort(), 0);
  const int perHost = (KOLVEXMaxWaitingLogins + KOLVEXMaxQueuedAtDoor) / 10 + 16;
  DoorCrowd users(server.Port(), DoorHosts(1, 10), perHost, DoorHandshakeItems());
  const int held = KOLVEXMaxWaitingLogins + KOLVEXMaxQueuedAtDoor;
  ASSERT_TRUE(testing_support::Eventually([&] { return users.Open() >= held * 9 / 10; }));
  // More than the admin door and its line hold, turned over at least once.
  const std::vector<std::string> adminHandshake = {ItemInt64(44500), ItemBool(true), "PC0002", ItemInt32(9)};
  const int perAdminHost = (KOLVEXMaxWaitingAdminLogins + KOLVEXMaxQueuedAtAdminDoor) / 6 + 8;
  DoorCrowd administrators(server.AdminPort(), DoorHosts(1, 6), perAdminHost, adminHandshake);
  ASSERT_TRUE(testing_support::Eventually([&] { return administrators.Handshakes() >= 2 * 6 * perAdminHost; }));
  for (uint8_t host : {20, 21, 22})
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(DoorAdministratorLogsIn(server.AdminPort(), host, 3000), 0)
          << "127.0.0." << int(host) << " round " << round;
  users.Stop();
  administrators.Stop();
  EXPECT_GE(administrators.OpenAtTheEnd(), KOLVEXMaxWaitingAdminLogins);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerDoor, LargeFramesAreRefusedBeforeLoginAndNotHeldAfterIt) {
  DoorServer server(DBSRVR_PATH);
  ASSERT_NE(server.Port(), 0);
  {
    std::unique_ptr<RawFrameClient> warm;
    ASSERT_EQ(DoorUserLogsIn(server.Port(), &warm), 0);
  }
  const uint64_t before = server.ResidentBytes();
  // Four strangers announce frames of the largest size and start sending them.
  const std::string chunk(MiB, 'z');
  std::vector<std::unique_ptr<RawFrameClient>> strangers;
  for (int i = 0; i < 4; ++i) {
    strangers.push_back(std::make_unique<RawFrameClient>(server.Port()));
    std::string header(FrameHeaderSize, '\0');
    TKOLVEXFrameHeader h;
    h.Signature = MD5String(KOLVEX_ENGINE_SIGNATURE);
    h.TotalSize = FrameMaxSize;
    h.Code = REQUEST_CONNECTPARAMS;
    h.ParamSize = FrameMaxSize - FrameHeaderSize;
    h.Write(reinterpret_cast<uint8_t*>(header.data()));
    ASSERT_TRUE(strangers.back()->SendRaw(header.data(), header.size()));
  }
  for (auto& s : strangers) {
    // The server stops reading and closes: the sender runs into the closed connection
    // long before the 32 MiB are through.
    bool sentAll = true;
    for (int i = 0; i < 32 && sentAll; ++i) sentAll = s->SendRaw(chunk.data(), chunk.size());
    EXPECT_FALSE(sentAll);
    EXPECT_TRUE(s->ClosedByPeer());
  }
  if (!DoorSanitizedBuild()) {
    EXPECT_LT(server.ResidentBytes(), before + 16 * MiB);
  }

  // Users' large frames are taken, and their buffers go once each is answered: four
  // users at once, so that each connection's thread frees its buffers in its own heap.
  const uint64_t beforeUsers = server.ResidentBytes();
  const std::string large(8 * MiB, 'q');
  std::vector<std::thread> users;
  std::atomic<int> answered{0};
  for (int u = 0; u < 4; ++u)
    users.emplace_back([&] {
      std::unique_ptr<RawFrameClient> user;
      if (DoorUserLogsIn(server.Port(), &user) != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!user->Send(9999, {large})) return;
        auto reply = user->Receive(60000);
        if (!reply || reply->code != KOLVEX_REMOTEINVREQUEST) return;
        ++answered;
      }
    });
  for (auto& t : users) t.join();
  EXPECT_EQ(answered, 8);
  if (!DoorSanitizedBuild()) {
    // The users' connections end as they go; on a busy machine the server may take a
    // moment to see the last of them end and give the memory back.
    EXPECT_TRUE(testing_support::Eventually([&] { return server.ResidentBytes() < beforeUsers + 16 * MiB; }))
        << server.ResidentBytes() << " bytes resident, " << beforeUsers << " before the users";
  }
  EXPECT_EQ(server.Stop(), 0);
}

// The server after a wave of connections has ebbed: what the wave's threads and sessions
// took goes back to the system, even while a user stays logged in all day (so that the
// server never sees the last connection end) and half the wave's users are cut off, their
// sessions let go by the dead-session sweep long after their connections ended.
TEST(ServerDoor, ResidentMemoryIsFlatOverWavesOfConnections) {
  if (DoorSanitizedBuild()) GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine";
  // Room for every wave's cut sessions until the sweep lets them go by their age, each
  // with its own line (past the cap they would go at once, their lines summarised).
  DoorServer::Limits limits;
  limits.MaxDeadSessions = 1000;
  DoorServer server(DBSRVR_PATH, 1, limits);
  ASSERT_NE(server.Port(), 0);
  std::unique_ptr<RawFrameClient> stays;
  ASSERT_EQ(DoorUserLogsIn(server.Port(), &stays), 0);
  constexpr int kUsers = 50, kCut = kUsers / 2;
  // A wave: 50 users log in together (eight at a time) beside a few connections that only
  // shook hands; half the users log out, the rest of the connections are cut.
  auto wave = [&] {
    std::vector<std::unique_ptr<RawFrameClient>> users(kUsers), door(16);
    std::vector<std::thread> loggingIn;
    std::atomic<int> refused{0};
    for (size_t t = 0; t < 8; ++t)
      loggingIn.emplace_back([&, t] {
        for (size_t i = t; i < users.size(); i += 8)
          if (DoorUserLogsIn(server.Port(), &users[i]) != 0) ++refused;
      });
    for (auto& c : door) {
      c = std::make_unique<RawFrameClient>(server.Port());
      EXPECT_EQ(DoorHandshake(*c), 0);
    }
    for (auto& t : loggingIn) t.join();
    ASSERT_EQ(refused, 0);
    for (size_t i = 0; i < users.size(); i += 2) users[i]->Send(REQUEST_LOGOUT, {});
    for (size_t i = 0; i < users.size(); i += 2) EXPECT_TRUE(users[i]->ClosedByPeer());
  };
  // Removed dead sessions, by their lines and by the counts of the lines summarised (the
  // ones removed at once past the cap while the sweep lags), which come once their minute
  // is over.
  auto swept = [&](int Waves) {
    return testing_support::Eventually([&] {
      int removed = 0;
      for (const std::string& line : server.Log()) {
        if (line.find("leDeadSession") == std::string::npos) continue;
        const size_t more = line.find(": ", line.find("user \""));
        const size_t like = line.find(" more like [Dead session removed]");
        removed += like != std::string::npos && more != std::string::npos
                       ? std::atoi(line.c_str() + more + 2)
                       : 1;
      }
      return removed >= Waves * kCut;
    }, std::chrono::seconds(120));
  };
  // What the first wave sets up stays (cached threads, a heap per core, what each heap
  // keeps below its last block in use, the log's last lines): growth is measured from
  // its end, once its cut sessions are let go.
  wave();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(swept(1));
  const uint64_t afterFirst = server.ResidentBytes();
  constexpr int kWaves = 15;
  for (int i = 1; i < kWaves; ++i) {
    wave();
    ASSERT_FALSE(HasFatalFailure());
  }
  // Every cut session of the waves has been let go by the sweep.
  ASSERT_TRUE(swept(kWaves));
  // Nothing of what each wave took may stay: the fourteen waves after the first end 1.5
  // to 2.5 MiB above it, half a MiB kept per wave would be 7 MiB.
  const uint64_t bound = afterFirst + 5 * MiB;
  EXPECT_TRUE(testing_support::Eventually([&] { return server.ResidentBytes() <= bound; },
                                          std::chrono::seconds(10)))
      << "after " << kWaves << " waves " << server.ResidentBytes() / 1024 << " KiB, after the first "
      << afterFirst / 1024 << " KiB";
  EXPECT_TRUE(stays->Send(REQUEST_LOGOUT, {}));
  EXPECT_TRUE(stays->ClosedByPeer());
  EXPECT_EQ(server.Stop(), 0);
}

// One user logs in and drops his connection without logging out as fast as he can, and
// an administrator does the same at the admin port, more times each than the server's
// sessions table has places, with the sweep of dead sessions every 30 s as shipped: every
// other user's and administrator's login meanwhile gets in within the login time-out, and
// the server's memory stays within 64 MiB of what it held before.
TEST(ServerDoor, DroppedLoginsKeepNobodyOut) {
  DoorServer::Limits limits;
  limits.LoginTimeout = 3000;
  limits.DeadSessionInterval = 30;
  limits.ReaderMaxConnections = 2;
  DoorServer server(DBSRVR_PATH, 43200, limits);
  ASSERT_NE(server.Port(), 0);
  const uint64_t before = server.ResidentBytes();
  constexpr int kDrops = 4300;  // the sessions table has 4,096 places
  std::atomic<int> userDrops{0}, adminDrops{0};
  std::atomic<bool> stop{false};
  auto readerDrops = [&] {
    while (!stop && userDrops < kDrops) {
      try {
        RawFrameClient client(server.Port(), 2);
        if (DoorHandshake(client) != 0) continue;
        const std::string blob = testing_support::LoginBlob(DoorServer::ReaderUser, DoorServer::ReaderPassword);
        if (!client.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) continue;
        auto reply = client.Receive();
        if (reply && reply->code == 0) ++userDrops;
      } catch (const std::exception&) {
      }
    }
  };
  auto administratorDrops = [&] {
    while (!stop && adminDrops < kDrops)
      if (DoorAdministratorLogsIn(server.AdminPort(), 3) == 0) ++adminDrops;
  };
  std::vector<std::thread> flood;
  for (int i = 0; i < 2; ++i) flood.emplace_back(readerDrops);
  for (int i = 0; i < 2; ++i) flood.emplace_back(administratorDrops);
  // The others, from addresses of their own, each in turn until the flood is through.
  int logins = 0;
  std::vector<std::string> refused;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while ((userDrops < kDrops || adminDrops < kDrops) && std::chrono::steady_clock::now() < deadline) {
    ++logins;
    const int user = DoorUserLogsIn(server.Port(), nullptr, 4, int32_t(limits.LoginTimeout));
    const int administrator = DoorAdministratorLogsIn(server.AdminPort(), 5, int32_t(limits.LoginTimeout));
    if (user != 0) refused.push_back("user " + std::to_string(user) + " at drop " + std::to_string(userDrops));
    if (administrator != 0)
      refused.push_back("administrator " + std::to_string(administrator) + " at drop " + std::to_string(adminDrops));
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_GE(userDrops.load(), kDrops);
  EXPECT_GE(adminDrops.load(), kDrops);
  EXPECT_GT(logins, 0);
  EXPECT_TRUE(refused.empty()) << refused.size() << " of " << logins << " refused, first: " << refused.front();
  if (!DoorSanitizedBuild()) {
    EXPECT_LT(server.ResidentBytes(), before + 64 * MiB)
        << server.ResidentBytes() / MiB << " MiB resident, " << before / MiB << " MiB before";
  }
  // The log counts what it does not write: far fewer lines than connections.
  EXPECT_LT(server.Log().size(), size_t(kDrops));
}

}  // namespace
}  // namespace kolvex

