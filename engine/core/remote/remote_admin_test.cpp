// The remote administration methods of a session against a server played in memory: the
// items each request carries and reads for the server's version, what a refusal or a
// short reply leaves behind, and a session that is not remote, which sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/played_server_testing.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "testing/engine_code.h"

namespace kolvex {
namespace {

using namespace testing_remote;
using Names = std::vector<std::string>;


// An item of a single byte: Byte(1) is how a true flag appears in a request, Byte(0) how a false
// one appears in a reply.
Item Byte(uint8_t v) { return {v}; }

// Gives each test its own session, which stays local until the test calls Played.
class RemoteAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    // The manager outlives a single test, so it is initialized only when no earlier test has done
    // so.
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    e.StartSession(s);
  }
  void TearDown() override { GetEngineManager()->CloseSession(s); }
  // Connected to a played server that says it is of Version; no login needed here.
  void Played(int64_t Version = 44500) {
    played = &PlayServer(*s);
    s->Connect();
    // Set after Connect, so that the version the test asked for is the one later requests go by,
    // whatever connecting left there.
    s->SetRemoteEngineVersion(Version);
  }

  TKOLVEXSessionManager* s = nullptr;
  // Null until Played runs, so a test of a local session must not touch it.
  PlayedServer* played = nullptr;
};

TEST_F(RemoteAdminTest, TheConnectionLimitTravelsOnlyWithServersOf409AndLater) {
  Played(40800);
  s->AddRemoteUser("alice", "pw", "Alice", true, 7);
  const auto* add = played->Last(REQUEST_ADDUSER);
  ASSERT_NE(add, nullptr);
  // The whole list is compared, so a fifth item would fail: the limit of 7 is dropped without an
  // error.
  EXPECT_EQ(add->items, (std::vector<Item>{Bytes("alice"), Bytes("pw"), Bytes("Alice"), Byte(1)}));
  // Replies are queued before the call that reads them: a result code, 0 for success, then the
  // items.
  played->replies.push_back({0, {Bytes("pw"), Bytes("Alice"), Byte(1)}});
  std::string password, description;
  bool administrator = false;
  uint16_t maxConnections = 0;
  s->GetRemoteUser("alice", password, description, administrator, maxConnections);
  // The reply ended at the administrator flag, so the 100 is filled in by the method, in place of
  // the 0 set above.
  EXPECT_EQ(maxConnections, 100);
  EXPECT_TRUE(administrator);

  // The same connection goes on with another version: the items are chosen anew for each request.
  s->SetRemoteEngineVersion(40900);
  s->ModifyRemoteUser("alice", "pw", "Alice", false, 7);
  EXPECT_EQ(played->Last(REQUEST_MODIFYUSER)->items.back(), Word(7));
  played->replies.push_back({0, {Bytes("pw"), Bytes("Alice"), Byte(0), Word(9)}});
  s->GetRemoteUser("alice", password, description, administrator, maxConnections);
  EXPECT_EQ(maxConnections, 9);
}

TEST_F(RemoteAdminTest, ItemsGoInTheOrderAndWidthsTheServerReads) {
  Played();
  s->ModifyRemoteUserPassword("alice", "new");
  EXPECT_EQ(played->Last(840)->items, (std::vector<Item>{Bytes("alice"), Bytes("new")}));
  s->AddRemoteDatabaseUser("Books", "bob", 5);
  EXPECT_EQ(played->Last(REQUEST_ADDDBUSER)->items,
            (std::vector<Item>{Bytes("Books"), Bytes("bob"), Int32(5)}));
  // Only the first and last day are set, so a shifted or reversed-by-one array would show in item
  // 8.
  TKOLVEXAdminDays days{true, false, false, false, false, false, true};
  TKOLVEXAdminMonths months{};
  months[11] = true;
  s->AddRemoteEvent("Nightly", "d", 4, 1.5, 2.5, 0.25, 0.75, 300, days, 36, 6, months);
  const auto& e = played->Last(REQUEST_ADDEVENT)->items;
  // Stops the test before the indexing below could run past the end. Three items, four doubles (3
  // to 6), then the word, days, two bytes and months make 12.
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e[2], Byte(4));
  EXPECT_EQ(e[3].size(), 8u);
  EXPECT_EQ(e[7], Word(300));
  EXPECT_EQ(e[8], (Item{1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(e[9], Byte(36));
  EXPECT_EQ(e[10], Byte(6));
  EXPECT_EQ(e[11].size(), 12u);
  EXPECT_EQ(e[11][11], 1);
  // Each list travels as its count followed by its entries; an empty one still sends its count of
  // 0.
  s->ModifyRemoteConfig(true, 5, 10, 30, 600, 64, "/tmp", {"a", "b"}, {});
  EXPECT_EQ(played->Last(REQUEST_MODIFYCONFIG)->items,
            (std::vector<Item>{Byte(1), Word(5), Word(10), Word(30), Word(600), Word(64),
                               Bytes("/tmp"), Int32(2), Bytes("a"), Bytes("b"), Int32(0)}));
}

TEST_F(RemoteAdminTest, RefusalsAndShortRepliesLeaveTheOutputsAlone) {
  Played();
  // A list is cleared first, also when the server refuses.
  Names names{"old"};
  played->replies.push_back({KOLVEX_REMOTENODB, ErrorItems()});
  EXPECT_EQ(EngineCode([&] { s->GetRemoteDatabaseUserNames("none", names); }), KOLVEX_REMOTENODB);
  EXPECT_TRUE(names.empty());
  // The configuration lists are appended to; a short reply changes nothing.
  bool deny = false;
  uint16_t w1 = 1, w2 = 2, w3 = 3, w4 = 4, w5 = 5;
  std::string temp = "kept";
  Names authorized{"mine"}, blocked;
  played->replies.push_back({0, {Byte(1), Word(9), Word(60), Word(30), Word(0), Word(64),
                                 Bytes("/t"), Int32(1), Bytes("10.*"), Int32(0)}});
  s->GetRemoteConfig(deny, w1, w2, w3, w4, w5, temp, authorized, blocked);
  EXPECT_TRUE(deny);
  EXPECT_EQ(w2, 60);
  EXPECT_EQ(authorized, (Names{"mine", "10.*"}));
  // The reply ends after the flag and one word. Had the method stored items as it read them, deny
  // would now be false and w1 would be 1; the old values show that nothing is stored until the
  // whole reply has been read.
  played->replies.push_back({0, {Byte(0), Word(1)}});
  EXPECT_EQ(EngineCode([&] {
              s->GetRemoteConfig(deny, w1, w2, w3, w4, w5, temp, authorized, blocked);
            }),
            KOLVEX_UNCOMPRESS);
  EXPECT_TRUE(deny);
  EXPECT_EQ(w1, 9);
  EXPECT_EQ(authorized, (Names{"mine", "10.*"}));
  // A list count the reply cannot hold is a damaged reply, not a long loop.
  played->replies.push_back({0, {Int32(2000000000)}});
  // Even empty names take a four-byte length each in a frame, so this count would need
  // 8,000,000,000 bytes.
  EXPECT_EQ(EngineCode([&] { s->GetRemoteUserNames(names); }), KOLVEX_UNCOMPRESS);
  // Past the last session: false, the outputs as they were.
  int32_t id = 42;
  double created = 1, last = 2;
  std::string user = "u", address = "a", lastAddress = "l";
  bool encrypted = true;
  // The request itself succeeds with code 0; the single zero byte says there is no such session,
  // and no items follow it to be read.
  played->replies.push_back({0, {Byte(0)}});
  EXPECT_FALSE(s->GetRemoteSessionInfo(9, id, created, last, user, address, encrypted, lastAddress));
  EXPECT_EQ(id, 42);
  EXPECT_EQ(user, "u");
  // A log record is exactly 416 bytes.
  played->replies.push_back({0, {Item(100, 0)}});
  EXPECT_EQ(EngineCode([&] { s->GetRemoteLogRecord(1); }), KOLVEX_UNCOMPRESS);
}

TEST_F(RemoteAdminTest, ALocalSessionSendsNothing) {
  ASSERT_FALSE(s->IsRemote());
  Names names{"old"};
  // The name list is emptied even though nothing is asked of a server, so a caller never takes old
  // names for an answer.
  s->GetRemoteUserNames(names);
  EXPECT_TRUE(names.empty());
  bool deny = true;
  uint16_t w = 7;
  std::string temp = "kept";
  Names authorized{"mine"}, blocked{"theirs"};
  // One variable can serve for all five words because none of them is written.
  s->GetRemoteConfig(deny, w, w, w, w, w, temp, authorized, blocked);
  EXPECT_TRUE(deny);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(temp, "kept");
  EXPECT_EQ(authorized, (Names{"mine"}));
  // EngineCode gives 0 when nothing is raised: even an empty user name passes, as the call does
  // nothing here.
  EXPECT_EQ(EngineCode([&] { s->AddRemoteUser("", "", "", false, 0); }), 0);
  EXPECT_EQ(s->GetRemoteLogCount(), 0);
  EXPECT_EQ(s->GetRemoteLogRecord(1).Text, "");
  EXPECT_EQ(s->GetRemoteServerName(), "");
  EXPECT_EQ(s->GetRemoteMainPort(), 0);
  EXPECT_FALSE(s->RemoveRemoteSession(1));
}

TEST_F(RemoteAdminTest, TheEngineVersionIsFormattedFromTheConnectReply) {
  struct Case {
    int64_t version;
    int32_t build;
    const char* text;
  } cases[] = {{44500, 4, "4.45 Build 4"}, {40900, 0, "4.09 Build 0"}, {45000, 2, "4.50 Build 2"},
               {40000, 1, "4.00 Build 1"}, {44550, 3, "4.455 Build 3"}, {0, 0, "0.00 Build 0"}};
  // The number is the version times 10000, shown with at least two decimals: 44500 is 4.4500 and
  // becomes 4.45, 44550 keeps its third digit as 4.455, and 40000 stays 4.00.
  for (const Case& c : cases) {
    s->SetRemoteEngineVersion(c.version);
    s->SetRemoteEngineBuildNumber(c.build);
    EXPECT_EQ(s->GetRemoteEngineVersion(), c.text);
  }
}

}  // namespace
}  // namespace kolvex
