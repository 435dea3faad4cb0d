// A remote session over real sockets against the database server program (dbsrvr as a
// child process): connect, login through the login callback, session parameters,
// logout, traces, encryption and compression; and through the fault proxy, what a lost
// connection does to a request that is safe to repeat and to one that is not, and a
// reply that never comes.
#include "engine/server/remote_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "platform/rtl/exceptions.h"
#include "testing/fault_proxy.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using testing_support::FaultProxy;


// True only when body throws rtl::EAbort, the silent abort. Other exceptions pass through to the
// caller, so a real error is not mistaken for a declined login.
bool Aborts(const std::function<void()>& body) {
  try {
    body();
  } catch (const rtl::EAbort&) {
    return true;
  }
  return false;
}

// dbsrvr in a fresh folder (a new configuration: user Admin, password ZKHoney).
struct ClientServerChild {
  // Both ports are given as 0, so the number to connect to is read from the line the server prints
  // once it listens.
  ClientServerChild()
      : process(DBSRVR_PATH, {"--main-port", "0", "--admin-port", "0"}, dir.path().string()) {
    const std::string line = process.WaitForLine(
        [](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    // The number starts right after the first colon, and stoi stops at the first character that is
    // not a digit. Without a colon port stays 0, which SetUp reports as a failure.
    const size_t colon = line.find(':');
    if (colon != std::string::npos) port = uint16_t(std::stoi(line.substr(colon + 1)));
  }
  // Waits for a line that ends with text, whatever stands before it; an empty result from the wait
  // counts as not logged.
  bool Logged(const std::string& text) {
    return !process
                .WaitForLine([&](const std::string& l) {
                  // The size test must come first: for a shorter line the unsigned subtraction
                  // would wrap around and compare would throw.
                  return l.size() >= text.size() &&
                         l.compare(l.size() - text.size(), text.size(), text) == 0;
                })
                .empty();
  }
  int CountLogged(const std::string& text) {
    return process.CountLines([&](const std::string& l) {
      return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    });
  }

  // Declared before process because members are built in this order: the folder must exist when
  // the server starts in it, and it is destroyed after the process object.
  testing_support::TempDir dir;
  testing_support::ProgramProcess process;
  uint16_t port = 0;
};

// What the session callbacks answer, and how often they were asked. A test sets the answers before
// the call that triggers them and reads the counts afterwards.
struct Handlers {
  std::string user = "Admin", password = "ZKHoney";
  bool goOn = true;
  int loginAsks = 0, reconnectAsks = 0, timeoutAsks = 0, stayFor = 0;
  std::vector<TKOLVEXTraceRecord> traces;
};

class RemoteClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port, 0);
    TKOLVEXEngineManager& e = *GetEngineManager();
    // Must come before StartSession, since a session keeps the transport parts that were installed
    // when it was created.
    InstallRemoteClientParts();
    // A client engine of its own, stopped again after the test: other tests of this
    // program start the engine as a server.
    if (!e.Initialized()) {
      e.Initialize("kolvex.lck");
      startedEngine = true;
    }
    e.StartSession(s);
    s->SetIsRemote(true);
    s->SetPort(server.port);
    // In seconds. The transport turns it into a connection wait of 20 * 1000 = 20000 ms, within
    // its limits of 1000 and 60000.
    s->SetTimeOut(20);
    // The callbacks are plain functions without captures, so the fixture's Handlers travel as the
    // context pointer. h is a member and therefore outlives the session, which TearDown closes.
    s->SetLoginCallback(&h, [](void* c, std::string& User, std::string& Password) {
      auto& h = *static_cast<Handlers*>(c);
      ++h.loginAsks;
      User = h.user;
      Password = h.password;
      return h.goOn;
    });
    s->SetReconnectCallback(&h, [](void* c, bool&, bool&) { ++static_cast<Handlers*>(c)->reconnectAsks; });
    s->SetTimeoutCallback(&h, [](void* c, bool& Stay) {
      auto& h = *static_cast<Handlers*>(c);
      ++h.timeoutAsks;
      // The count is raised before the comparison: with stayFor 2, asks 1 and 2 stay and ask 3
      // gives up. With the default of 0 the first time-out already ends the wait.
      Stay = h.timeoutAsks <= h.stayFor;
    });
    s->SetTraceCallback(&h, [](void* c, const TKOLVEXTraceRecord& r) {
      static_cast<Handlers*>(c)->traces.push_back(r);
    });
  }
  void TearDown() override {
    GetEngineManager()->CloseSession(s);
    // Reset only if this fixture initialized the engine, and only after its session is closed.
    if (startedEngine) GetEngineManager()->Reset();
  }

  ClientServerChild server;
  bool startedEngine = false;
  TKOLVEXSessionManager* s = nullptr;
  Handlers h;
};

TEST_F(RemoteClientTest, ASessionConnectsLogsInSetsItsParametersAndLogsOut) {
  EXPECT_NE(dynamic_cast<TKOLVEXSocketTransport*>(s->Transport()), nullptr);
  struct Case {
    bool encrypted;
    uint8_t compression;
  } cases[] = {{false, 0}, {true, 6}};
  // Both passes use the same session, so the second also shows that it can connect again after a
  // logout.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.encrypted) + " " + std::to_string(c.compression));
    h.traces.clear();
    s->SetTracing(true);
    s->SetIsEncrypted(c.encrypted);
    s->SetCompression(c.compression);
    s->SetUserName("");
    s->SetPassword("");
    s->Connect();
    EXPECT_GT(s->RemoteID(), 0);
    EXPECT_EQ(s->RemoteEngineVersion(), 44500);
    EXPECT_EQ(s->RemoteEngineBuildNumber(), 4);
    EXPECT_EQ(s->RemoteUniqueID().size(), 38u);
    s->Login();
    EXPECT_TRUE(s->LoggedIn());
    // Changing a parameter while logged in sends it to the server at once; this is the request and
    // reply at traces 5 and 6.
    s->SetLockWait(c.encrypted ? 501 : 500);
    s->Logout();
    EXPECT_FALSE(s->LoggedIn());
    EXPECT_FALSE(s->Connected());
    // connect, handshake, login, parameters, logout (sent, no reply), disconnect
    std::vector<int> kinds;
    for (const auto& r : h.traces) kinds.push_back(int(r.EventType));
    EXPECT_EQ(kinds, (std::vector<int>{teConnect, teRequest, teReply, teRequest, teReply, teRequest,
                                       teReply, teRequest, teDisconnect}));
    // Fatal on a mismatch, because the checks below index into the records: 0 connect, 1-2
    // handshake, 3-4 login, 5-6 parameters, 7 logout, 8 disconnect.
    ASSERT_EQ(h.traces.size(), 9u);
    EXPECT_EQ(h.traces[5].RemoteRequestID, REQUEST_SESSIONPARAMS);
    if (c.compression == 0) { EXPECT_EQ(h.traces[5].RemoteRequestSize, 64); }
    EXPECT_EQ(h.traces[6].RemoteReplyResultID, 0);
    EXPECT_EQ(h.traces[6].RemoteReplySize, 27);  // an empty reply
    EXPECT_EQ(h.traces[7].RemoteRequestName, "REQUEST_LOGOUT");
    EXPECT_EQ(h.traces[5].RemoteEncryption, c.encrypted);
    EXPECT_EQ(h.traces[5].RemoteUser, "Admin");
  }
  EXPECT_EQ(h.loginAsks, 2);
  EXPECT_TRUE(server.Logged("Login"));
}

TEST_F(RemoteClientTest, RefusedLoginsGive11287AndADecliningCallbackAborts) {
  struct Case {
    const char* what;
    std::string password, transportPassword;
    bool goOn;
    uint16_t code;  // 1: silent abort
    int asks;
  } cases[] = {
      {"three wrong passwords", "wrong", "quorbintask", true, KOLVEX_REMOTEINVLOGIN, 3},
      {"the callback declines", "ZKHoney", "quorbintask", false, 1, 1},
      {"a wrong transport password", "ZKHoney", "something else", true, KOLVEX_REMOTEINVLOGIN, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.loginAsks = 0;
    h.password = c.password;
    h.goOn = c.goOn;
    s->SetEncryptPassword(c.transportPassword);
    s->SetUserName("");
    s->SetPassword("");
    s->Connect();
    uint16_t code = 0;
    // An abort leaves the inner assignment undone, so code is set to 1 here; an engine error
    // arrives through EngineCode, and 0 would mean that the login succeeded.
    if (Aborts([&] { code = EngineCode([&] { s->Login(); }); })) code = 1;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(h.loginAsks, c.asks);
    // A failed login also drops the connection, which is why each case starts with its own
    // Connect.
    EXPECT_FALSE(s->Connected());
    EXPECT_FALSE(s->LoggedIn());
  }
  EXPECT_TRUE(server.Logged("Invalid login"));
}

class ProxiedClientTest : public RemoteClientTest {
 protected:
  void SetUp() override {
    RemoteClientTest::SetUp();
    // The base SetUp only configures the session and does not connect, so the port can still be
    // turned to the proxy before the first connection.
    proxy = std::make_unique<FaultProxy>(server.port);
    s->SetPort(proxy->port());
    s->Connect();
    s->Login();
    ASSERT_TRUE(s->LoggedIn());
  }
  void TearDown() override {
    RemoteClientTest::TearDown();
    // Goes after the base TearDown, which closes the session whose connection runs through the
    // proxy.
    proxy.reset();
  }
  std::unique_ptr<FaultProxy> proxy;
};

TEST_F(ProxiedClientTest, ACutDuringSessionParametersReattachesTheSameSessionAndSucceeds) {
  const int32_t id = s->RemoteID();
  proxy->Arm(FaultProxy::Fault::CutInside, REQUEST_SESSIONPARAMS);
  s->SetLockWait(700);
  EXPECT_EQ(h.reconnectAsks, 1);
  // One connection from SetUp and one from the reconnect.
  EXPECT_EQ(proxy->Connections(), 2);
  EXPECT_EQ(s->RemoteID(), id);
  EXPECT_TRUE(s->Connected());
  EXPECT_EQ(proxy->FramesSeen(REQUEST_SESSIONPARAMS), 1);  // the whole one, after the reconnect
  EXPECT_TRUE(server.Logged("Re-connection accepted"));
}

TEST_F(ProxiedClientTest, ACutAfterAStartOfTransactionReachedTheServerIsNotRepeated) {
  TKOLVEXDatabaseManager* d = s->OpenDatabase("books", "", false, true, false);
  d->SetRemoteID(1);
  proxy->Arm(FaultProxy::Fault::Cut, REQUEST_STARTTRANS);
  EXPECT_EQ(EngineCode([&] { d->StartTransaction(false); }), KOLVEX_REMOTECOMMLOST);
  // A repeat after the reconnect would make this 2. The client cannot know whether the server ran
  // the lost request, so it reports the loss instead of risking a second transaction.
  EXPECT_EQ(proxy->FramesSeen(REQUEST_STARTTRANS), 1);
  // The session is connected again for whatever the caller does next.
  EXPECT_EQ(h.reconnectAsks, 1);
  EXPECT_TRUE(s->Connected());
  // Throws, and so fails the test, if the new connection cannot carry a request.
  s->SetLockWait(800);
}

TEST_F(ProxiedClientTest, ASwallowedReplyWaitsOneTimeOutAtATimeUntilTheHandlerGivesUp) {
  s->SetTimeOut(1);
  h.stayFor = 2;
  proxy->Arm(FaultProxy::Fault::Swallow, REQUEST_SESSIONPARAMS);
  EXPECT_EQ(EngineCode([&] { s->SetLockWait(900); }), KOLVEX_REMOTECOMMLOST);
  // Two asks answered with stay and a third that gives up, at a time-out of one second each.
  EXPECT_EQ(h.timeoutAsks, 3);
  EXPECT_EQ(proxy->FramesSeen(REQUEST_SESSIONPARAMS), 1);
  // Unlike after a cut, giving up on a reply leaves the session disconnected.
  EXPECT_FALSE(s->Connected());
}

}  // namespace
}  // namespace kolvex
