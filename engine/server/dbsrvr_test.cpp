// The database server program as a child process on ports the system picks, spoken to
// with hand-made frames: handshakes, login, the error reply, the log and the shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/crypto/encryption.h"
#include "engine/core/error_codes.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_config.h"
#include "testing/program_process.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::ProgramProcess;
using testing_support::RawFrameClient;

// dbsrvr started in a fresh folder (a new configuration), its ports read from its output.
struct ServerChild {
  // Prepare lays files in the folder before the server starts.
  explicit ServerChild(const std::function<void(testing_support::TempDir&)>& Prepare = nullptr)
      : process((Prepare ? Prepare(dir) : void(), std::string(DBSRVR_PATH)),
                {"--main-port", "0", "--admin-port", "0"}, dir.path().string()) {
    const std::string line = process.WaitForLine(
        [](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    // "listening on 127.0.0.1:PORT, admin on 127.0.0.1:PORT"
    const size_t colon = line.find(':');
    const size_t adminColon = line.rfind(':');
    if (colon == std::string::npos || adminColon == colon) return;
    port = uint16_t(std::stoi(line.substr(colon + 1)));
    adminPort = uint16_t(std::stoi(line.substr(adminColon + 1)));
  }
  // A log line with the category, event type and text (as dbsrvr prints them).
  bool Logged(const std::string& category, const std::string& eventType, const std::string& text) {
    return !process
                .WaitForLine([&](const std::string& l) {
                  return l.find(" " + category + " " + eventType + " ") != std::string::npos &&
                         l.size() >= text.size() &&
                         l.compare(l.size() - text.size(), text.size(), text) == 0;
                })
                .empty();
  }

  testing_support::TempDir dir;
  ProgramProcess process;
  uint16_t port = 0, adminPort = 0;
};

std::vector<std::string> ConnectItems(int64_t version, const std::string& process = "PC1234") {
  return {ItemInt64(version), ItemBool(false), process, ItemInt32(99)};
}

uint16_t Login(RawFrameClient& c, const std::string& user, const std::string& password) {
  const std::string blob = testing_support::LoginBlob(user, password);
  EXPECT_TRUE(c.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
  auto reply = c.Receive();
  return reply ? reply->code : 0xFFFF;
}

TEST(Dbsrvr, HandshakeLoginAndErrorReplies) {
  ServerChild server;
  ASSERT_NE(server.port, 0);
  ASSERT_NE(server.adminPort, 0);

  // Versions outside 4.x are refused with an empty reply and the connection closes.
  for (int64_t version : {39900, 50000}) {
    SCOPED_TRACE(version);
    RawFrameClient c(server.port);
    ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, ConnectItems(version)));
    auto reply = c.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, KOLVEX_REMOTEVERSION);
    EXPECT_TRUE(reply->items.empty());
    EXPECT_TRUE(c.ClosedByPeer());
  }

  RawFrameClient c(server.port);
  // A ping is never answered, not even before the handshake.
  ASSERT_TRUE(c.Send(REQUEST_PING, {}));
  EXPECT_TRUE(c.Silent(300));

  ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  auto accepted = c.Receive();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->code, 0);
  ASSERT_EQ(accepted->items.size(), 5u);
  EXPECT_EQ(testing_support::AsInt32(accepted->items[0]), 1);
  EXPECT_EQ(testing_support::AsInt64(accepted->items[1]), 44500);
  EXPECT_EQ(testing_support::AsInt32(accepted->items[2]), 4);
  EXPECT_EQ(accepted->items[3], "KOLVEXVCLSTD");
  EXPECT_EQ(accepted->items[4].size(), 38u);  // {8-4-4-4-12}
  EXPECT_EQ(accepted->items[4].front(), '{');

  // Before login every other request is invalid; the error reply has ten items.
  for (uint16_t code : {uint16_t(REQUEST_SESSIONPARAMS), uint16_t(9999)}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(c.Send(code, {}));
    auto reply = c.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, KOLVEX_REMOTEINVREQUEST);
    ASSERT_EQ(reply->items.size(), 10u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(reply->items[i], "");
    EXPECT_EQ(testing_support::AsInt32(reply->items[8]), 0);
  }

  EXPECT_EQ(Login(c, "Admin", "ZKHoney"), 0);
  // A second login would switch the user and count the connection twice.
  EXPECT_EQ(Login(c, "Admin", "ZKHoney"), KOLVEX_REMOTEINVREQUEST);
  ASSERT_TRUE(c.Send(9999, {}));
  auto unknown = c.Receive();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(unknown->items.size(), 10u);

  // A second handshake on a live connection is refused and ends it.
  ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  auto second = c.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_TRUE(c.ClosedByPeer());

  // A 4.08 client is accepted; its replies carry neither build, unique id, nor line and
  // column in error replies.
  RawFrameClient old(server.port);
  ASSERT_TRUE(old.Send(REQUEST_CONNECTPARAMS, ConnectItems(40800)));
  auto oldReply = old.Receive();
  ASSERT_TRUE(oldReply);
  EXPECT_EQ(oldReply->code, 0);
  EXPECT_EQ(oldReply->items.size(), 3u);
  ASSERT_TRUE(old.Send(9999, {}));
  auto oldError = old.Receive();
  ASSERT_TRUE(oldError);
  EXPECT_EQ(oldError->items.size(), 8u);

  EXPECT_TRUE(server.Logged("lcWarning", "leVersionMismatch",
                            "Connection rejected, incorrect client version"));
  EXPECT_TRUE(server.Logged("lcInformation", "leConnect", "Connection accepted"));
  EXPECT_TRUE(server.Logged("lcInformation", "leLogin", "Login"));
  EXPECT_TRUE(server.Logged("lcInformation", "leDisconnect", "Connection closed"));

  // The admin server refuses a plain connection, though the main server takes them.
  RawFrameClient admin(server.adminPort);
  ASSERT_TRUE(admin.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  auto adminReply = admin.Receive();
  ASSERT_TRUE(adminReply);
  EXPECT_EQ(adminReply->code, KOLVEX_REMOTEENCRYPTREQ);
  EXPECT_TRUE(adminReply->items.empty());
  EXPECT_TRUE(admin.ClosedByPeer());
  EXPECT_TRUE(server.Logged("lcWarning", "leEncryptionMismatch",
                            "Admin connection rejected, encrypted connection required"));

  server.process.Signal(SIGTERM);
  EXPECT_EQ(server.process.Join(), 0);
}

TEST(Dbsrvr, ThirdWrongPasswordClosesTheConnection) {
  ServerChild server;
  RawFrameClient c(server.port);
  ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  ASSERT_TRUE(c.Receive());
  // A blob whose length bytes point past its end is an invalid login, not an overread.
  std::string hostile = "\xC8" "Admin\x07Z";  // the user name "is" 200 bytes long
  {
    testing_support::TransportCipher cipher;
    GetCryptoHooks()->Encrypt(cipher.data(), hostile.data(), int32_t(hostile.size()));
  }
  ASSERT_TRUE(c.Send(REQUEST_LOGIN, {ItemInt32(int32_t(hostile.size())), hostile}));
  auto first = c.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, KOLVEX_REMOTEINVLOGIN);
  EXPECT_TRUE(first->items.empty());
  EXPECT_EQ(Login(c, "Admin", "zkhoney"), KOLVEX_REMOTEINVLOGIN);
  EXPECT_EQ(Login(c, "Admin", "guess"), KOLVEX_REMOTEINVLOGIN);
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_TRUE(server.Logged("lcWarning", "leInvalidLogin", "Invalid login"));

  // A new connection may try again; the right password works.
  RawFrameClient next(server.port);
  ASSERT_TRUE(next.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  ASSERT_TRUE(next.Receive());
  EXPECT_EQ(Login(next, "Admin", "ZKHoney"), 0);
}

// A client guessing passwords on many connections at once from one address: a few of its
// refusals are written and the rest counted, so the server's output does not grow with the
// guesses; another address's refusal is written all the same.
TEST(Dbsrvr, AFloodOfWrongPasswordsFromOneAddressGrowsTheOutputByACount) {
  ServerChild server;
  constexpr int kConnections = 10;
  std::vector<std::thread> guessers;
  for (int i = 0; i < kConnections; ++i)
    guessers.emplace_back([&] {
      RawFrameClient c(server.port, 7);
      if (!c.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)) || !c.Receive()) return;
      for (int guess = 0; guess < 3; ++guess) Login(c, "Admin", "guess" + std::to_string(guess));
    });
  for (auto& t : guessers) t.join();
  RawFrameClient other(server.port, 8);
  ASSERT_TRUE(other.Send(REQUEST_CONNECTPARAMS, ConnectItems(44500)));
  ASSERT_TRUE(other.Receive());
  EXPECT_EQ(Login(other, "Admin", "wrong"), KOLVEX_REMOTEINVLOGIN);
  EXPECT_TRUE(server.Logged("lcWarning", "leInvalidLogin", "Invalid login"));
  ASSERT_FALSE(server.process.WaitForLine([](const std::string& l) {
    return l.find("address \"127.0.0.8\"") != std::string::npos && l.find("leInvalidLogin") != std::string::npos;
  }).empty());
  const int written = server.process.CountLines([](const std::string& l) {
    return l.find("address \"127.0.0.7\"") != std::string::npos && l.find("leInvalidLogin") != std::string::npos;
  });
  EXPECT_GE(written, 1);
  EXPECT_LE(written, 5) << "of " << 3 * kConnections << " wrong passwords";
}

// A configuration file that cannot be read lets nobody in, and says so: at the start, and
// to each client, which is told of the server's configuration (not of its own address).
TEST(Dbsrvr, ADamagedConfigurationIsSaidToEveryClient) {
  ServerChild server([](testing_support::TempDir& dir) {
    std::ofstream out(dir.file("dbsrvr.scf"), std::ios::binary);
    out << std::string(64, '\x5A');
  });
  ASSERT_NE(server.port, 0);
  EXPECT_TRUE(server.Logged("lcError", "leConfiguration",
                            "Configuration file corrupted or invalid, logins denied until the "
                            "configuration is repaired"));
  for (const uint16_t port : {server.port, server.adminPort}) {
    SCOPED_TRACE(port == server.port ? "main port" : "admin port");
    RawFrameClient c(port);
    ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(true), "PC1234", ItemInt32(99)}));
    auto reply = c.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, KOLVEX_REMOTEUNKNOWN);
    ASSERT_EQ(reply->items.size(), 1u);
    EXPECT_EQ(reply->items[0], KOLVEXDamagedConfigText);
  }
  // What a program using the engine shows its user.
  TKOLVEXEngineManager& engine = *GetEngineManager();
  InstallRemoteClientParts();
  const bool started = !engine.Initialized();
  if (started) engine.Initialize("kolvex.lck");
  TKOLVEXSessionManager* session = nullptr;
  engine.StartSession(session);
  session->SetIsRemote(true);
  session->SetPort(server.port);
  session->SetTimeOut(20);
  std::string message;
  try {
    session->Connect();
  } catch (const EKOLVEXEngineError& e) {
    message = e.what();
    EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTEUNKNOWN);
  }
  engine.CloseSession(session);
  if (started) engine.Reset();
  EXPECT_NE(message.find("the server's configuration file is damaged"), std::string::npos) << message;
}

TEST(Dbsrvr, StopsCleanlyWithClientsLoggedIn) {
  ServerChild server;
  std::vector<std::unique_ptr<RawFrameClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawFrameClient>(server.port));
    ASSERT_TRUE(clients.back()->Send(REQUEST_CONNECTPARAMS,
                                     ConnectItems(44500, "PC" + std::to_string(i))));
    auto reply = clients.back()->Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, 0);
    ASSERT_EQ(Login(*clients.back(), "Admin", "ZKHoney"), 0);
  }
  server.process.Signal(SIGTERM);
  EXPECT_EQ(server.process.Join(std::chrono::seconds(5)), 0);
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByPeer(1000));
  EXPECT_TRUE(server.Logged("lcInformation", "leServerStop",
                            "Stopping server on address 127.0.0.1 and port 0"));
}

}  // namespace
}  // namespace kolvex
