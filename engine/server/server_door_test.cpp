// The database server program's door: connections that have not logged in. They take no
// user's place, are closed when they do not log in within the login time-out, may send
// nothing larger than a handshake or a login, and wait in line when too many crowd in,
// so that a user with a password always gets in. And the server's memory after waves of
// connections: given back, not kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

// A user who connects, shakes hands and logs in: the first code that was not 0, else 0.
int DoorUserLogsIn(uint16_t Port, std::unique_ptr<RawFrameClient>* Kept = nullptr) {
  auto client = std::make_unique<RawFrameClient>(Port);
  const int handshake = DoorHandshake(*client);
  if (handshake != 0) return handshake;
  const int login = DoorLogin(*client);
  if (Kept != nullptr) *Kept = std::move(client);
  return login;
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
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DoorUserLogsIn(server.Port(), &users[size_t(i)]), 0) << i;
  EXPECT_EQ(DoorUserLogsIn(server.Port(), &users[5]), KOLVEX_REMOTEMAXCONNECT);
  // A user who leaves frees a place for the next.
  users[0]->Send(REQUEST_LOGOUT, {});
  EXPECT_TRUE(users[0]->ClosedByPeer());
  EXPECT_TRUE(testing_support::Eventually([&] { return DoorUserLogsIn(server.Port()) == 0; }));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerDoor, AConnectionThatDoesNotLogInIsClosedAfterTheLoginTimeOut) {
  DoorServer server(DBSRVR_PATH, 2, {200, 300});
  ASSERT_NE(server.Port(), 0);
  RawFrameClient handshaken(server.Port()), silent(server.Port());
  ASSERT_EQ(DoorHandshake(handshaken), 0);
  // Pings do not buy time.
  for (int i = 0; i < 3; ++i) handshaken.Send(REQUEST_PING, {});
  EXPECT_TRUE(handshaken.ClosedByPeer(20000));
  EXPECT_TRUE(silent.ClosedByPeer(20000));
  // A user who logs in stays, past the time-out.
  std::unique_ptr<RawFrameClient> user;
  ASSERT_EQ(DoorUserLogsIn(server.Port(), &user), 0);
  EXPECT_TRUE(user->Silent(600));
  ASSERT_TRUE(user->Send(9999, {}));
  auto reply = user->Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, KOLVEX_REMOTEINVREQUEST);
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
    EXPECT_EQ(DoorUserLogsIn(server.Port(), &user), 0) << "round " << round;
  }
  stop = true;
  crowd.join();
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
  if (!DoorSanitizedBuild()) { EXPECT_LT(server.ResidentBytes(), before + 16 * MiB); }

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
  if (!DoorSanitizedBuild()) { EXPECT_LT(server.ResidentBytes(), beforeUsers + 16 * MiB); }
  EXPECT_EQ(server.Stop(), 0);
}

// The server after a wave of connections has ebbed: what the wave's threads and sessions
// took goes back to the system, even while a user stays logged in all day (so that the
// server never sees the last connection end) and half the wave's users are cut off, their
// sessions let go by the dead-session sweep long after their connections ended.
TEST(ServerDoor, ResidentMemoryIsFlatOverWavesOfConnections) {
  if (DoorSanitizedBuild()) GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine";
  DoorServer server(DBSRVR_PATH, 1);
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
  const uint64_t before = server.ResidentBytes();
  for (int i = 0; i < 15; ++i) {
    wave();
    ASSERT_FALSE(HasFatalFailure());
  }
  // Every cut session of the waves has been let go by the sweep.
  ASSERT_TRUE(testing_support::Eventually([&] {
    int removed = 0;
    for (const std::string& line : server.Log())
      removed += line.find("leDeadSession") != std::string::npos;
    return removed >= 15 * kCut;
  }));
  // What the first wave sets up stays (cached threads, a heap per core, what each heap
  // keeps below its last block in use), and the log keeps its last lines: 3 to 10 MiB in
  // all. Nothing of what each wave took may stay (kept, the waves' sessions and buffers
  // end 18 to 23 MiB above the start).
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return server.ResidentBytes() <= before + 13 * MiB; }, std::chrono::seconds(10)))
      << "after 15 waves " << server.ResidentBytes() / MiB << " MiB, before them "
      << before / MiB << " MiB";
  EXPECT_TRUE(stays->Send(REQUEST_LOGOUT, {}));
  EXPECT_TRUE(stays->ClosedByPeer());
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kolvex

