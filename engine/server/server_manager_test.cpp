// The server manager inside the test process, served over real sockets on 127.0.0.1:
// connection limits, reconnects, the dead-session sweep, in-memory tables and the log.
#include "engine/server/server_host_testing.h"
#include "engine/server/server_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/socket_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_sockets::Eventually;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

// Every log record the server handed to the engine's hook.
struct LogSink {
  // Guards records, because the server reports its lines from its own threads while a test reads
  // them. A test that walks records directly has to hold it; Count takes it itself, and since
  // std::mutex isn't recursive, calling Count with the lock held would hang or worse.
  std::mutex mutex;
  std::vector<TKOLVEXLogRecord> records;
  // Static, so that it can be handed over as a plain function pointer; data is the LogSink address
  // that SetUp registers beside it.
  static void Hook(void* data, const TKOLVEXLogRecord& r) {
    auto* sink = static_cast<LogSink*>(data);
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->records.push_back(r);
  }
  // Counts exact matches of the whole text, so a line with anything added to it isn't counted.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count_if(records.begin(), records.end(),
                             [&](const TKOLVEXLogRecord& r) { return r.Text == text; }));
  }
};

// The process's engine started as a server on a port the system picks, its
// configuration in a temporary folder; stopped again afterwards.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallServerParts();
    // The hook goes in before the engine and the listener start, otherwise the "Starting server"
    // line that ListenerLogLinesAndUpTime counts would be missed.
    GetEngineManager()->SetServerLogEventCallback(&log, &LogSink::Hook);
    TestServerHost host;
    host.MainAddress = "127.0.0.1";
    host.MainPort = 0;
    host.AdminAddress = "127.0.0.1";
    host.AdminPort = 0;
    host.ConfigFileName = dir.file("test.scf");
    StartTestServerEngine(host);
    GetEngineManager()->StartMainServer();
    // Port 0 leaves the choice to the system, so the real number can be read only once
    // StartMainServer has the listener open.
    port = uint16_t(Server().MainListenPort());
  }
  void TearDown() override {
    // The engine stops first, so lines written during the stop still reach a live sink. The hook
    // is then cleared because its pointer leads into this fixture, which is destroyed after
    // TearDown.
    StopTestServerEngine();
    GetEngineManager()->SetServerLogEventCallback(nullptr, nullptr);
  }

  static TKOLVEXServerManager& Server() { return *GetEngineManager()->Server(); }

  // Sends CONNECTPARAMS and answers the reply (code 0 items: id, version, build,
  // edition, unique id).
  static RawFrameClient::Reply Connect(RawFrameClient& c, const std::string& process,
                                       int64_t version = 44500) {
    EXPECT_TRUE(c.Send(REQUEST_CONNECTPARAMS,
                       {ItemInt64(version), ItemBool(false), process, ItemInt32(7)}));
    auto reply = c.Receive();
    EXPECT_TRUE(reply.has_value());
    // A missing reply becomes code 0xFFFF with no items, so a caller comparing the code with 0
    // fails cleanly. Callers must check the code before they index items.
    return reply.value_or(RawFrameClient::Reply{0xFFFF, {}});
  }

  static uint16_t Login(RawFrameClient& c, const std::string& user = "Admin",
                        const std::string& password = "ZKHoney") {
    // The blob's byte length travels as an item of its own ahead of the blob. No reply at all
    // gives 0xFFFF, which differs from 0 and from the error codes the tests expect.
    const std::string blob = testing_support::LoginBlob(user, password);
    EXPECT_TRUE(c.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
    auto reply = c.Receive();
    return reply ? reply->code : 0xFFFF;
  }

  static uint16_t Reconnect(RawFrameClient& c, int32_t id, const std::string& process,
                            const std::optional<std::string>& guid) {
    std::vector<std::string> items{ItemInt64(44500), ItemInt32(id), ItemBool(false), process,
                                   ItemInt32(7)};
    // std::nullopt leaves the sixth item out of the request, while an empty string sends it with
    // no content. The refusal table in ReconnectNeedsTheSessionsUniqueID tries both.
    if (guid) items.push_back(*guid);
    EXPECT_TRUE(c.Send(REQUEST_RECONNECT, items));
    auto reply = c.Receive();
    return reply ? reply->code : 0xFFFF;
  }

  // SESSIONPARAMS: answered 0 only on a logged-in session.
  static uint16_t SessionParams(RawFrameClient& c) {
    EXPECT_TRUE(c.Send(REQUEST_SESSIONPARAMS,
                       {ItemBool(false), ItemBool(false), testing_support::ItemByte(5),
                        testing_support::ItemUInt16(100), testing_support::ItemByte(0),
                        testing_support::ItemUInt16(20)}));
    auto reply = c.Receive();
    return reply ? reply->code : 0xFFFF;
  }

  // Polls, because the server notices a closed socket on its own thread some time after the client
  // closes it. Only attached sessions count here: a logged-in session whose connection is gone may
  // still exist.
  static bool NoneConnected() {
    return Eventually([] { return Server().GetConnectedServerSessionCount() == 0; });
  }

  testing_support::TempDir dir;
  LogSink log;
  uint16_t port = 0;
};

TEST_F(ServerFixture, SixthUserIsRefusedWhileFiveAreLoggedIn) {
  // Connections that only shook hands take no place.
  std::vector<std::unique_ptr<RawFrameClient>> waiting, clients;
  // Seven is more than the five places, so if a bare handshake took one, a later handshake or
  // login in these loops would already be refused.
  for (int i = 0; i < 7; ++i) {
    waiting.push_back(std::make_unique<RawFrameClient>(port));
    EXPECT_EQ(Connect(*waiting.back(), "PW" + std::to_string(i)).code, 0);
  }
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawFrameClient>(port));
    EXPECT_EQ(Connect(*clients.back(), "PC" + std::to_string(i)).code, 0);
    EXPECT_EQ(Login(*clients.back()), 0);
  }
  // With five logged in, one of those waiting is refused at its login and a new one at
  // its handshake.
  EXPECT_EQ(Login(*waiting.front()), KOLVEX_REMOTEMAXCONNECT);
  RawFrameClient sixth(port);
  const auto reply = Connect(sixth, "PC6");
  EXPECT_EQ(reply.code, KOLVEX_REMOTEMAXCONNECT);
  EXPECT_TRUE(reply.items.empty());
  EXPECT_TRUE(sixth.ClosedByPeer());
  // One line for the refused login of the waiting client and one for the refused handshake of the
  // sixth.
  EXPECT_EQ(log.Count("Connection rejected, max connections reached"), 2);

  // One leaves: a new client gets in.
  clients.front()->Close();
  // Without this wait the server might still count five logged-in users when the next client
  // arrives, and refuse it.
  ASSERT_TRUE(Eventually([] { return Server().LoggedInConnections() == 4; }));
  RawFrameClient later(port);
  EXPECT_EQ(Connect(later, "PC7").code, 0);
  EXPECT_EQ(Login(later), 0);
}

TEST_F(ServerFixture, SessionWithoutLoginEndsWithItsConnection) {
  {
    // The inner block ends the client's life and with it the connection. As nobody logged in, the
    // session must go too, unlike the logged-in one in ReconnectNeedsTheSessionsUniqueID, which
    // waits for its client.
    RawFrameClient c(port);
    ASSERT_EQ(Connect(c, "PC1").code, 0);
    EXPECT_EQ(Server().GetServerSessionCount(), 1);
  }
  EXPECT_TRUE(Eventually([] { return Server().GetServerSessionCount() == 0; }));

  // The connection's lines carry its client data.
  std::lock_guard<std::mutex> lock(log.mutex);
  auto accepted = std::find_if(log.records.begin(), log.records.end(),
                               [](const TKOLVEXLogRecord& r) { return r.Text == "Connection accepted"; });
  ASSERT_NE(accepted, log.records.end());
  EXPECT_EQ(accepted->Category, lcInformation);
  EXPECT_EQ(accepted->EventType, leConnect);
  // Session numbers start at 1 in a freshly started engine, and this is its first connection.
  EXPECT_EQ(accepted->ClientSession, 1);
  EXPECT_EQ(accepted->ClientRequestName, "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(accepted->ClientAddress, "127.0.0.1");
  EXPECT_EQ(accepted->ClientVersion, 44500);
  EXPECT_NE(accepted->ClientThread, 0);
}

TEST_F(ServerFixture, DeadSessionsExpireAfterTheConfiguredSeconds) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 2; ++i) {
    RawFrameClient c(port);
    const auto reply = Connect(c, "PC" + std::to_string(i));
    ASSERT_EQ(reply.code, 0);
    ids.push_back(testing_support::AsInt32(reply.items[0]));
    ASSERT_EQ(Login(c), 0);
    c.Close();
    // Both sessions have to be disconnected before their times are set back, since the sweep is
    // about dead sessions only.
    ASSERT_TRUE(NoneConnected());
  }
  // Last connected 43,201 and 43,200 seconds ago (the default expiry is 43,200).
  const double now = rtl::Now();
  // One second past the limit and exactly on it. The sweep runs slightly after now was read, so
  // the second session may be a fraction of a second older than 43,200 by then and must still be
  // kept.
  const double ages[] = {43201, 43200};
  for (int i = 0; i < 2; ++i) {
    // Passing true takes the session's lock, which UnlockSession gives back once the field is
    // changed. The checks after the sweep pass false and only compare the pointer with null, so
    // they unlock nothing.
    TKOLVEXServerSession* s = Server().AcquireServerSession(ids[size_t(i)], true);
    ASSERT_NE(s, nullptr);
    // Times are counted in days, hence the division by the 86,400 seconds of a day: 43,200 s is
    // 0.5.
    s->FLastConnected = now - ages[i] / 86400.0;
    Server().UnlockSession(s);
  }
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().AcquireServerSession(ids[0], false), nullptr);
  EXPECT_NE(Server().AcquireServerSession(ids[1], false), nullptr);
}

TEST_F(ServerFixture, ReconnectNeedsTheSessionsUniqueID) {
  int32_t id = 0;
  std::string guid;
  {
    RawFrameClient first(port);
    const auto reply = Connect(first, "PCA100");
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.items.size(), 5u);
    id = testing_support::AsInt32(reply.items[0]);
    guid = reply.items[4];
    ASSERT_EQ(Login(first), 0);
  }
  // The cut leaves the logged-in session waiting.
  ASSERT_TRUE(NoneConnected());
  EXPECT_EQ(Server().GetServerSessionCount(), 1);

  // Each row spoils just one thing, the number or the unique id, while the process text stays
  // right. All get the same code, so the reply doesn't tell which part was wrong; id + 1 is
  // unknown because only one session was ever made.
  struct Case {
    const char* what;
    int32_t id;
    std::optional<std::string> guid;
  } refused[] = {
      {"no unique id", id, std::nullopt},
      {"empty unique id", id, std::string()},
      {"another unique id", id, std::string("{00000000-0000-0000-0000-000000000000}")},
      {"session 0", 0, guid},
      {"unknown session", id + 1, guid},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    RawFrameClient client(port);
    EXPECT_EQ(Reconnect(client, c.id, "PCA100", c.guid), KOLVEX_REMOTECONNECT);
    EXPECT_TRUE(client.ClosedByPeer());
  }

  RawFrameClient again(port);
  // The right pair still works after five refusals, so a failed attempt neither uses up the
  // session nor removes it.
  ASSERT_EQ(Reconnect(again, id, "PCA100", guid), 0);
  // The re-attached session is still logged in.
  EXPECT_EQ(SessionParams(again), 0);
  EXPECT_EQ(Server().GetConnectedServerSessionCount(), 1);

  // A second handshake on the same connection is refused and ends it.
  EXPECT_EQ(Reconnect(again, id, "PCA100", guid), KOLVEX_REMOTEINVREQUEST);
  EXPECT_TRUE(again.ClosedByPeer());

  // Re-attaching while the old connection is still open takes the session from it.
  RawFrameClient third(port);
  // The refused second handshake cut the connection of again. Waiting for that makes third attach
  // to a dead session, which leaves fourth as the one case of taking over a live session.
  ASSERT_TRUE(NoneConnected());
  ASSERT_EQ(Reconnect(third, id, "PCA100", guid), 0);
  RawFrameClient fourth(port);
  ASSERT_EQ(Reconnect(fourth, id, "PCA100", guid), 0);
  EXPECT_TRUE(third.ClosedByPeer());
  EXPECT_EQ(SessionParams(fourth), 0);
}

TEST_F(ServerFixture, SweepKeepsTheLowestDeadSessions) {
  // DeadSessionExpires 0: only the count limit (64) removes sessions.
  TKOLVEXServerConfiguration& config = Server().Configuration();
  bool deny;
  uint16_t maxConnect, timeout, interval, expires, maxDead;
  std::string temp;
  std::vector<std::string> auth, blocked;
  // ModifyServer writes the whole set of values, so the current ones are read first and passed
  // back with only the expiry replaced by 0.
  config.GetServer(deny, maxConnect, timeout, interval, expires, maxDead, temp, auth, blocked);
  config.ModifyServer(deny, maxConnect, timeout, interval, 0, maxDead, temp, auth, blocked);

  for (int i = 0; i < 70; ++i) {
    RawFrameClient c(port);
    ASSERT_EQ(Connect(c, "PC" + std::to_string(i)).code, 0);
    ASSERT_EQ(Login(c), 0);
    c.Close();
    // Waiting for each client to go keeps the loop below the limit of five logged-in users, and
    // makes the sessions die in the order of their numbers.
    ASSERT_TRUE(NoneConnected());
  }
  // The cap holds at once, not only at the next sweep.
  ASSERT_TRUE(Eventually([] { return Server().GetServerSessionCount() == 64; }));
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetServerSessionCount(), 64);
  // The first argument is a position counted from 1, not a session number. That position n holds
  // id n shows the survivors are sessions 1 to 64, so the surplus was taken from the later ones.
  for (int n = 1; n <= 64; ++n) {
    int32_t id = 0;
    double created, connected;
    std::string user, address, last;
    bool encrypted;
    ASSERT_TRUE(Server().GetServerSessionInfo(n, id, created, connected, user, address, encrypted,
                                              last));
    EXPECT_EQ(id, n);
    EXPECT_EQ(user, "Admin");
    EXPECT_EQ(last, "127.0.0.1");
  }
  // 70 sessions less the 64 kept leaves 6 removals, each logged once.
  EXPECT_EQ(log.Count("Dead session removed"), 6);
  // A second sweep finds nothing more to do.
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetServerSessionCount(), 64);
}

// An in-memory table file of the registry.
void MakeMemoryFile(const std::string& name) {
  // Closing the handle leaves the table in the registry, which is what the tests look for
  // afterwards. A failed ASSERT here returns from this helper only, not from the calling test, and
  // needs the function to return void.
  TKOLVEXFile* file = nullptr;
  const int32_t handle = GetFileRegistry()->CreateFile(name, true, file, false, false);
  ASSERT_GE(handle, 0) << name;
  GetFileRegistry()->CloseFile(file, true, handle);
}

bool MemoryFileExists(const std::string& name) {
  return GetFileRegistry()->FileExists(name, true, false);
}

TEST_F(ServerFixture, DeletingMemoryTablesSparesOtherComputersAndLiveSessions) {
  RawFrameClient a1(port), a2(port), b(port);
  // The live sessions' in-memory directories, which their process texts lead.
  auto directoryOf = [](const auto& Reply) {
    TKOLVEXServerSession* session = Server().AcquireServerSession(testing_support::AsInt32(Reply.items[0]), true);
    if (session == nullptr) return std::string();
    const std::string directory = session->FMemoryDirectory;
    Server().UnlockSession(session);
    return directory;
  };
  std::vector<std::string> directories;
  for (auto [client, process] : {std::pair{&a1, "PCA1001"}, std::pair{&a2, "PCA1002"}, std::pair{&b, "PCB2001"}}) {
    const auto reply = Connect(*client, process);
    ASSERT_EQ(reply.code, 0);
    // The directory is read before any login: the handshake alone already gives the session one.
    directories.push_back(directoryOf(reply));
    ASSERT_EQ(directories.back().rfind(std::string(process) + "_", 0), 0u) << directories.back();
  }
  for (RawFrameClient* c : {&a1, &a2, &b}) ASSERT_EQ(Login(*c), 0);
  const std::vector<std::string> live = {directories[0] + "/t.dat", directories[0] + "/t.idx",
                                         directories[1] + "/t.dat", directories[2] + "/t.dat"};
  for (const auto& name : live) MakeMemoryFile(name);
  MakeMemoryFile("PCA999/old.dat");  // a process of that computer that has gone

  auto delAll = [](RawFrameClient& c, const std::string& computer) {
    EXPECT_TRUE(c.Send(REQUEST_DELALLMEMTABLES, {computer}));
    auto reply = c.Receive();
    return reply ? reply->code : 0xFFFF;
  };
  struct Case {
    const char* what;
    RawFrameClient* client;
    std::string computer;
  } refused[] = {
      {"another computer's name", &b, "PCA"},
      {"all computers", &b, ""},
      {"a wildcard", &a1, "PC*"},
      {"a delimiter", &a1, "PCA/"},
      {"a shorter prefix of its own name", &a1, "PC"},
  };
  // A refusal must delete nothing, so every table is checked after each row. It also leaves the
  // connection open: a1 and b serve several rows, and a1 then sends the request that succeeds.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(delAll(*c.client, c.computer), KOLVEX_REMOTEINVREQUEST);
    for (const auto& name : live) EXPECT_TRUE(MemoryFileExists(name)) << name;
    EXPECT_TRUE(MemoryFileExists("PCA999/old.dat"));
  }

  // The name matches without regard to case. Only the leftover of PCA999 goes; the tables of a1
  // and a2 are on the same computer but belong to live sessions, a2's as much as the caller's own.
  EXPECT_EQ(delAll(a1, "pca"), 0);
  EXPECT_FALSE(MemoryFileExists("PCA999/old.dat"));
  for (const auto& name : live) EXPECT_TRUE(MemoryFileExists(name)) << name;
}

TEST_F(ServerFixture, LastSessionGoneSweepsOnlyServerDirectories) {
  MakeMemoryFile("HOST/own.dat");  // the host program's own in-memory table
  std::string file;
  {
    RawFrameClient c(port);
    const auto reply = Connect(c, "PCA1001");
    ASSERT_EQ(reply.code, 0);
    TKOLVEXServerSession* session = Server().AcquireServerSession(testing_support::AsInt32(reply.items[0]), true);
    ASSERT_NE(session, nullptr);
    file = session->FMemoryDirectory + "/t.dat";
    Server().UnlockSession(session);
    MakeMemoryFile(file);
  }
  // The session never logged in, so it ends with its connection. The sweep has to find no session
  // left, hence the wait before it.
  ASSERT_TRUE(Eventually([] { return Server().GetServerSessionCount() == 0; }));
  Server().RemoveDeadSessions();
  EXPECT_FALSE(MemoryFileExists(file));
  EXPECT_TRUE(MemoryFileExists("HOST/own.dat"));
}

TEST_F(ServerFixture, ProcessTextIsCheckedAtTheHandshake) {
  {
    RawFrameClient c(port);
    EXPECT_EQ(Connect(c, "").code, KOLVEX_REMOTECONNECT);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  RawFrameClient c(port);
  ASSERT_EQ(Connect(c, "../../etc" + std::string(100, 'x')).code, 0);
  int32_t id;
  double created, connected;
  std::string user, address, last;
  bool encrypted;
  ASSERT_TRUE(Server().GetServerSessionInfo(1, id, created, connected, user, address, encrypted, last));
  auto* session = Server().AcquireServerSession(id, true);
  ASSERT_NE(session, nullptr);
  // The six characters of "../../" each become an underscore, so the text can't name a folder
  // above its own. The 109 characters sent are then cut to 64: 9 for "______etc" and 55 of the 100
  // x's.
  EXPECT_EQ(session->FUserProcess, "______etc" + std::string(55, 'x'));
  Server().UnlockSession(session);
}

TEST_F(ServerFixture, EncipheredConnectionAfterAPlainHandshake) {
  testing_support::TransportCipher cipher;
  RawFrameClient c(port);
  // The true item asks for encipherment, which starts only after the handshake: this request and
  // its reply are plain, and from the login on both directions use the cipher.
  ASSERT_TRUE(c.Send(REQUEST_CONNECTPARAMS,
                     {ItemInt64(44500), ItemBool(true), "PCE1", ItemInt32(7)}));
  auto accepted = c.Receive();  // the handshake reply travels plain
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->code, 0);
  const std::string blob = testing_support::LoginBlob("Admin", "ZKHoney");
  ASSERT_TRUE(c.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}, cipher.data()));
  auto login = c.Receive(10000, cipher.data());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->code, 0);
  // An unknown request, enciphered both ways: the error reply's ten items come back.
  ASSERT_TRUE(c.Send(9999, {}, cipher.data()));
  auto reply = c.Receive(10000, cipher.data());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(reply->items.size(), 10u);
}

TEST_F(ServerFixture, SilentClientIsDisconnectedAfterTheTimeOut) {
  TKOLVEXServerConfiguration& config = Server().Configuration();
  bool deny;
  uint16_t maxConnect, timeout, interval, expires, maxDead;
  std::string temp;
  std::vector<std::string> auth, blocked;
  config.GetServer(deny, maxConnect, timeout, interval, expires, maxDead, temp, auth, blocked);
  // Only the time-out changes, to 1. It is set before the client connects, so the new connection
  // runs under it.
  config.ModifyServer(deny, maxConnect, 1, interval, expires, maxDead, temp, auth, blocked);
  size_t before;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    // The listener's start has already written lines, so the test compares with this count instead
    // of expecting an empty log.
    before = log.records.size();
  }
  RawFrameClient c(port);
  EXPECT_TRUE(c.ClosedByPeer(10000));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.records.size(), before);  // no reply and no log line
}

TEST_F(ServerFixture, ListenerLogLinesAndUpTime) {
  EXPECT_GE(Server().GetUpTime(), 0);
  GetEngineManager()->StopMainServer();
  // -1 marks a stopped listener, as 0 is a valid up time within the first second.
  EXPECT_EQ(Server().GetUpTime(), -1);
  EXPECT_EQ(log.Count("Starting server on address 127.0.0.1 and port 0"), 1);
  EXPECT_EQ(log.Count("Stopping server on address 127.0.0.1 and port 0"), 1);
  // Taken only after the Count calls, which lock the same mutex.
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const auto& r : log.records) {
    EXPECT_EQ(r.ServerVersion, 44500);
    EXPECT_EQ(r.ClientSession, 0);
    EXPECT_EQ(r.ClientRequestName, "");
  }
}

TEST(ServerLogRecord, TextsAreCutToTheirWidthsOnCharacterBoundaries) {
  TKOLVEXLogRecord r;
  r.DateTime = 46000.5;
  r.Category = lcWarning;
  r.EventType = leDeadSession;
  r.Text = std::string(254, 'a') + "\xE3\x81\x82";  // a 3-byte character across 255
  r.ServerVersion = 44500;
  r.ClientVersion = 44500;
  r.ClientAddress = std::string(61, '1');
  r.ClientEncrypted = true;
  r.ClientUser = std::string(40, 'u');
  r.ClientRequest = 20;
  r.ClientRequestName = "REQUEST_LOGIN";
  r.ClientThread = 0x01020304;
  r.ClientSession = 70;
  // The text is 254 + 3 = 257 bytes. A cut at 255 would keep one byte of the last character, so
  // the whole character is dropped and 254 remain; the address goes from 61 to 60 and the user
  // from 40 to 30.
  r.CutTexts();
  EXPECT_EQ(r.Text, std::string(254, 'a'));
  EXPECT_EQ(r.ClientAddress.size(), 60u);
  EXPECT_EQ(r.ClientUser.size(), 30u);

  uint8_t bytes[TKOLVEXLogRecord::Size];
  r.Write(bytes);
  // The offsets pin the record's byte layout. Each text is a length byte followed by a field of
  // fixed width, whatever the text's length: the address length at 282 plus 60 bytes puts the
  // encrypted flag at 343, and the user length at 344 plus 30 puts the request at 375.
  EXPECT_EQ(bytes[8], lcWarning);
  EXPECT_EQ(bytes[9], leDeadSession);
  EXPECT_EQ(bytes[10], 254);
  EXPECT_EQ(bytes[282], 60);
  EXPECT_EQ(bytes[343], 1);
  EXPECT_EQ(bytes[344], 30);
  EXPECT_EQ(bytes[375], 20);
  // The lowest byte of 0x01020304 comes first, so the number is stored little-endian.
  EXPECT_EQ(bytes[408], 0x04);
  EXPECT_EQ(bytes[412], 70);
  const TKOLVEXLogRecord back = TKOLVEXLogRecord::Read(bytes);
  EXPECT_EQ(back.Text, r.Text);
  EXPECT_EQ(back.ClientRequestName, "REQUEST_LOGIN");
  EXPECT_EQ(back.ClientThread, 0x01020304);
  EXPECT_EQ(back.DateTime, 46000.5);

  // A hostile length byte reads no further than the field.
  bytes[377] = 255;
  // The name's field is 30 bytes, 378 to 407, and the thread number starts at 408; a length of 255
  // is therefore held to 30.
  EXPECT_EQ(TKOLVEXLogRecord::Read(bytes).ClientRequestName.size(), 30u);
}

// Repeated lines of one kind: the first few of a minute written, the rest counted and the
// count written once the minute is over, at the next line of the kind or at a flush; other
// addresses and event types are kinds of their own.
TEST(RepeatedLines, AKindWritesItsFirstLinesAndThenItsCountOnceAMinute) {
  // The table below shows the first three arguments at work: a 60-second minute, 2 warnings and 3
  // information lines written per kind within it.
  TKOLVEXRepeatedLines lines(60, 2, 3, 8);
  constexpr double kSecond = 1.0 / 86400.0;
  const double t0 = 45000.5;
  std::vector<TKOLVEXRepeatedLines::TSummary> summaries;
  // Every call passes the same text, even for connections, so the summary of the leConnect kind
  // quotes "Invalid login" too.
  auto admit = [&](double at, const char* address, uint8_t category, uint8_t type) {
    return lines.Admit(t0 + at * kSecond, address, category, type, "Invalid login", summaries);
  };
  // The rows share one object and run in time order, so each depends on those before it. The lines
  // at 2 s and 3 s are the "2 more" reported at 61 s, and the 61 s are measured from the kind's
  // first line at 0.
  const struct {
    double at;
    const char* address;
    uint8_t category, type;
    bool written;
    const char* summary;  // the summary line written before it, if any
  } cases[] = {
      {0, "10.0.0.1", lcWarning, leInvalidLogin, true, nullptr},
      {1, "10.0.0.1", lcWarning, leInvalidLogin, true, nullptr},
      {2, "10.0.0.1", lcWarning, leInvalidLogin, false, nullptr},   // third refusal: counted
      {3, "10.0.0.1", lcWarning, leInvalidLogin, false, nullptr},
      {4, "10.0.0.2", lcWarning, leInvalidLogin, true, nullptr},    // another address
      {5, "10.0.0.1", lcWarning, leAddressBlock, true, nullptr},    // another kind
      {6, "10.0.0.1", lcInformation, leConnect, true, nullptr},     // information: 3 a minute
      {7, "10.0.0.1", lcInformation, leConnect, true, nullptr},
      {8, "10.0.0.1", lcInformation, leConnect, true, nullptr},
      {9, "10.0.0.1", lcInformation, leConnect, false, nullptr},
      {10, "", lcWarning, leInvalidLogin, true, nullptr},           // no address: always
      {10, "", lcWarning, leInvalidLogin, true, nullptr},
      {10, "", lcWarning, leInvalidLogin, true, nullptr},
      // The minute is over: the count comes first, then a new minute begins.
      {61, "10.0.0.1", lcWarning, leInvalidLogin, true, "2 more like [Invalid login] from this address in 61 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + c.address);
    summaries.clear();
    EXPECT_EQ(admit(c.at, c.address, c.category, c.type), c.written);
    if (c.summary == nullptr) {
      EXPECT_TRUE(summaries.empty());
    } else {
      ASSERT_EQ(summaries.size(), 1u);
      EXPECT_EQ(summaries[0].Text, c.summary);
      EXPECT_EQ(summaries[0].Address, c.address);
      EXPECT_EQ(summaries[0].EventType, c.type);
    }
  }
  // A flush writes the counts of the minutes that are over, and only those (the
  // connections' minute began at 6 s).
  summaries.clear();
  lines.Flush(t0 + 30 * kSecond, false, summaries);
  EXPECT_TRUE(summaries.empty());
  // The connections' minute ran from 6 s, and 70 - 6 gives the 64 s with the one line held back at
  // 9 s. The minutes begun at 4 s and 5 s are over as well but held nothing back, so they yield no
  // summary; the one begun at 61 s is still running.
  lines.Flush(t0 + 70 * kSecond, false, summaries);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].Text, "1 more like [Invalid login] from this address in 64 s");
  EXPECT_EQ(summaries[0].EventType, leConnect);
}

}  // namespace
}  // namespace kolvex
