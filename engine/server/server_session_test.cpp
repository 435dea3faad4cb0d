// Server sessions answering the engine's path and rights questions from the server
// configuration, for a session that a real connection made and logged in.
#include "engine/server/server_host_testing.h"
#include "engine/server/server_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/server_manager.h"
#include "engine/server/socket_testing.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

// Checks the paths and rights the server hands the engine, by connecting real clients and then
// calling the session callbacks directly in the same process. The fixture starts a server, adds
// one limited user and one database, and LoggedIn turns a client's handshake and login into the
// server's own session object. The test compares that user with the administrator. Engine errors
// are turned into numbers: 0 means nothing was thrown, and the name outputs are written only on an
// engine error, so they otherwise keep what they held before.
uint16_t EngineCodeAndNames(const std::function<void()>& body, std::string* user = nullptr,
                    std::string* database = nullptr) {
  try {
    body();
  } catch (const EKOLVEXEngineError& e) {
    if (user) *user = e.ErrorUserName;
    if (database) *database = e.ErrorDatabaseName;
    return e.ErrorCode;
  }
  return 0;
}

// The configuration is changed after the engine and main server have started, so the test also
// relies on the running server answering from its current entries rather than from those present
// at start.
class SessionRights : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallServerParts();
    TestServerHost host;
    host.MainAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so clients must ask MainListenPort for the real
    // one.
    host.MainPort = 0;
    host.ConfigFileName = dir.file("rights.scf");
    StartTestServerEngine(host);
    GetEngineManager()->StartMainServer();
    TKOLVEXServerConfiguration& config = Server().Configuration();
    bool directoryError = false;
    ASSERT_TRUE(config.AddUser("clerk", "pw", "", false, 5));
    ASSERT_TRUE(config.AddDatabase("Books", "", dir.str(), directoryError));
    // The mask holds the insert bit alone. The missing read bit is what later makes the database
    // invisible to this user.
    ASSERT_TRUE(config.AddDatabaseUser("Books", "clerk", 1u << drInsert));
  }
  void TearDown() override {
    StopTestServerEngine();
  }
  static TKOLVEXServerManager& Server() { return *GetEngineManager()->Server(); }

  // A client of that process logged in as the user; its session, unlocked.
  TKOLVEXServerSession* LoggedIn(RawFrameClient& c, const std::string& user,
                                 const std::string& password) {
    // The items follow the order DoConnectParams unpacks: version, encryption flag, process text,
    // thread. The version must give 4 when divided by 10000, as 44500 does, or the handshake is
    // rejected.
    EXPECT_TRUE(c.Send(REQUEST_CONNECTPARAMS,
                       {ItemInt64(44500), ItemBool(false), "PCR42", ItemInt32(1)}));
    auto reply = c.Receive();
    if (!reply || reply->code != 0) return nullptr;
    const std::string blob = testing_support::LoginBlob(user, password);
    // The size goes ahead of the blob because ReadLoginBlob checks it first: above 0, at most 512
    // and a multiple of 8.
    EXPECT_TRUE(c.Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}));
    auto login = c.Receive();
    if (!login || login->code != 0) return nullptr;
    // The handshake reply starts with the session handle. Passing false takes no lock, so the
    // caller has nothing to unlock.
    TKOLVEXServerSession* s =
        Server().AcquireServerSession(testing_support::AsInt32(reply->items[0]), false);
    return s;
  }

  testing_support::TempDir dir;
};

TEST_F(SessionRights, PathsAndRightsFollowTheConfiguration) {
  RawFrameClient clerkClient(uint16_t(Server().MainListenPort()));
  RawFrameClient adminClient(uint16_t(Server().MainListenPort()));
  TKOLVEXServerSession* clerk = LoggedIn(clerkClient, "clerk", "pw");
  TKOLVEXServerSession* admin = LoggedIn(adminClient, "Admin", "ZKHoney");
  ASSERT_NE(clerk, nullptr);
  ASSERT_NE(admin, nullptr);

  // Both clients sent the process text "PCR42": each session's in-memory tables lie in
  // a directory of its own, which that text leads.
  std::string adminMemory;
  EXPECT_TRUE(TKOLVEXServerSession::GetPathCallback(admin, "Memory", adminMemory));
  // Three spellings of the name must all reach the in-memory database, so the match ignores case.
  for (const char* memory : {"memory", "MEMORY", "Memory"}) {
    std::string path;
    int32_t rights = 0;
    EXPECT_TRUE(TKOLVEXServerSession::GetPathCallback(clerk, memory, path));
    EXPECT_EQ(path.rfind("PCR42_", 0), 0u) << path;
    // The prefix "PCR42_" is 6 characters long, and more than 16 must follow it to tell sessions
    // with equal process texts apart.
    EXPECT_GT(path.size(), 6u + 16u) << path;
    EXPECT_NE(path, adminMemory);
    EXPECT_TRUE(TKOLVEXServerSession::GetRightsCallback(clerk, memory, rights));
    // 2047 is 2^11 - 1, so the bits of rights 0 to 10 are all set.
    EXPECT_EQ(rights, 2047);
  }

  // Insert without read: the database does not exist for this user.
  std::string path, database;
  EXPECT_EQ(EngineCodeAndNames([&] { TKOLVEXServerSession::GetPathCallback(clerk, "Books", path); },
                       nullptr, &database),
            KOLVEX_REMOTENODB);
  EXPECT_EQ(database, "Books");
  int32_t rights = 0;
  TKOLVEXServerSession::GetRightsCallback(clerk, "books", rights);
  EXPECT_EQ(rights, 1 << drInsert);
  EXPECT_TRUE(TKOLVEXServerSession::GetPathCallback(admin, "BOOKS", path));
  EXPECT_FALSE(path.empty());
  TKOLVEXServerSession::GetRightsCallback(admin, "Books", rights);
  EXPECT_EQ(rights, 2047);
  // An unconfigured name still gives the administrator every bit, while the same name gives the
  // clerk none.
  TKOLVEXServerSession::GetRightsCallback(admin, "Nowhere", rights);
  EXPECT_EQ(rights, 2047);
  TKOLVEXServerSession::GetRightsCallback(clerk, "Nowhere", rights);
  // The variable still held 2047 from the call before, so a 0 here shows that the callback writes
  // its output even when there are no rights.
  EXPECT_EQ(rights, 0);

  // The rights checks raise 11288 naming user and database; unknown rights pass.
  TKOLVEXDatabaseManager books(clerk->SessionManager(), "Books", dir.str());
  // This manager is built by hand, so the test sets the rights mask that the checks below read.
  books.SetServerRights(1 << drInsert);
  std::string user;
  EXPECT_EQ(EngineCodeAndNames([&] { clerk->CheckInsert(&books); }), 0);
  EXPECT_EQ(EngineCodeAndNames([&] { TKOLVEXServerSession::CheckRightsCallback(clerk, &books, drRead); },
                       &user, &database),
            KOLVEX_REMOTENOTAUTH);
  EXPECT_EQ(user, "clerk");
  EXPECT_EQ(database, "Books");
  EXPECT_EQ(EngineCodeAndNames([&] { clerk->CheckRestore(&books); }), KOLVEX_REMOTENOTAUTH);
  // Right 11 lies just past the eleven bits of the full mask 2047.
  EXPECT_EQ(EngineCodeAndNames([&] { TKOLVEXServerSession::CheckRightsCallback(clerk, &books, 11); }), 0);

  // The engine session carries the login.
  EXPECT_EQ(clerk->SessionManager()->UserName(), "clerk");
  // The name joins user and handle, so a handle of 12 would give "clerk_12".
  EXPECT_EQ(clerk->SessionManager()->Name(), "clerk_" + std::to_string(clerk->Handle()));
}

}  // namespace
}  // namespace kolvex
