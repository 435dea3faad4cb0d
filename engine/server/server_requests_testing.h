// A server manager inside the test process with a database folder "books" of real tables
// and logged-in raw frame clients, for the tests of the maintenance, filter, statement,
// stream and procedure requests. Callback frames (11284) a request causes are collected
// and answered by the test's handler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/cursor/cursor.h"
#include "engine/server/server_config.h"
#include "engine/server/server_host_testing.h"
#include "engine/server/server_manager.h"
#include "engine/server/socket_testing.h"
#include "testing/eventually.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex::server_testing {

using testing_support::AsInt32;
using testing_support::ItemBool;
using testing_support::ItemByte;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::ItemUInt16;
using testing_support::RawFrameClient;
using Reply = RawFrameClient::Reply;

inline std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

inline std::string Bytes(const void* Data, size_t Size) {
  return std::string(static_cast<const char*>(Data), Size);
}

class ServerRequestsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallServerParts();
    TestServerHost host;
    host.MainAddress = "127.0.0.1";
    host.MainPort = 0;
    host.AdminAddress = "127.0.0.1";
    host.AdminPort = 0;
    host.ConfigFileName = dir.file("test.scf");
    StartTestServerEngine(host);
    GetEngineManager()->StartMainServer();
    port = uint16_t(Server().MainListenPort());

    std::filesystem::create_directory(dir.path() / "books");
    books = (dir.path() / "books").string();
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    TKOLVEXDatabaseManager* db = session->OpenDatabase("Local", books, false, false, false);
    MakeTable(*db, "names", {"Aoki", "Baba", "Chiba", "Doi"}, true);
    MakeTable(*db, "dups", {"Endo", "Endo", "Fujii"}, false);
    GetEngineManager()->CloseSession(session);

    TKOLVEXServerConfiguration& config = Server().Configuration();
    bool directoryError = false;
    ASSERT_TRUE(config.AddUser("writer", "pw", "", false, 5));
    ASSERT_TRUE(config.AddUser("reader", "pw", "", false, 5));
    ASSERT_TRUE(config.AddDatabase("Books", "", books, directoryError));
    ASSERT_TRUE(config.AddDatabaseUser("Books", "writer", KOLVEXAllDatabaseRights));
    ASSERT_TRUE(config.AddDatabaseUser("Books", "reader", 1u << drRead));
  }
  void TearDown() override {
    StopTestServerEngine();
  }

  // A table like testing_database::NamesTable with one record per name, written through a
  // cursor so that its indexes hold every record.
  static void MakeTable(TKOLVEXDatabaseManager& Db, const std::string& Table,
                        const std::vector<std::string>& Names, bool WithMemo) {
    TKOLVEXTableManager* t = Db.CreateTable(Table, false, testing_database::NamesTable(WithMemo));
    Db.CloseTable(t, false, false, false, false);
    TKOLVEXCursor cursor(&Db, false);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    int32_t id = 0;
    for (const std::string& name : Names) {
      std::vector<uint8_t> r(cursor.RecordSize(), 0);
      cursor.InitRecord(r.data());
      ++id;
      cursor.PutField(1, r.data(), &id);
      cursor.PutField(2, r.data(), name.c_str());
      cursor.AppendRecord(r.data());
    }
    cursor.CloseCursor(true);
  }

  static TKOLVEXServerManager& Server() { return *GetEngineManager()->Server(); }

  // One request and its reply; callback frames on the way go to OnCallback, whose
  // answer items (when it gives any) travel as a 780 request. Without a handler a
  // callback frame is the reply.
  using CallbackHandler = std::function<std::optional<std::vector<std::string>>(const Reply&)>;
  Reply Ask(RawFrameClient& c, uint16_t Code, const std::vector<std::string>& Items,
            const CallbackHandler& OnCallback = {}) {
    EXPECT_TRUE(c.Send(Code, Items));
    for (;;) {
      auto reply = c.Receive();
      EXPECT_TRUE(reply.has_value()) << "no reply to " << Code;
      if (!reply) return Reply{0xFFFF, {}};
      if (reply->code != KOLVEX_REMOTECALLBACK || !OnCallback) return *reply;
      callbacks.push_back(*reply);
      if (auto answer = OnCallback(*reply)) { EXPECT_TRUE(c.Send(REQUEST_CALLBACKRESPONSE, *answer)); }
    }
  }
  // Reports only: nothing is answered.
  static std::optional<std::vector<std::string>> Reports(const Reply&) { return std::nullopt; }
  static uint16_t Kind(const Reply& R) {
    return R.items.empty() ? 0xFFFF : uint16_t(uint8_t(R.items[0][0]) | uint8_t(R.items[0][1]) << 8);
  }

  std::unique_ptr<RawFrameClient> Client(const std::string& User = "writer",
                                         int64_t Version = 44500) {
    auto c = std::make_unique<RawFrameClient>(port);
    const Reply connected =
        Ask(*c, REQUEST_CONNECTPARAMS, {ItemInt64(Version), ItemBool(false), "PC1", ItemInt32(7)});
    EXPECT_EQ(connected.code, 0);
    lastSession = connected.items.empty() ? 0 : AsInt32(connected.items[0]);
    const std::string blob = testing_support::LoginBlob(User, "pw");
    EXPECT_EQ(Ask(*c, REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}).code, 0);
    return c;
  }

  int32_t OpenDatabase(RawFrameClient& c, const std::string& Name = "Books") {
    const Reply r = Ask(c, REQUEST_OPENDATADIR, {Name, ItemBool(false)});
    EXPECT_EQ(r.code, 0);
    return r.items.empty() ? 0 : AsInt32(r.items[0]);
  }

  int32_t NewCursor(RawFrameClient& c, int32_t Database) {
    const Reply r = Ask(c, REQUEST_CREATECURSOR, {ItemInt32(Database)});
    EXPECT_EQ(r.code, 0);
    return r.items.empty() ? 0 : AsInt32(r.items[0]);
  }

  // A cursor open on Table: its handle, position block (10 items) and record size.
  struct Cursor {
    int32_t handle = 0;
    std::vector<std::string> position;
    int32_t recordSize = 0;
    std::vector<std::string> triple() const {
      return position.size() >= 10 ? std::vector<std::string>{position[7], position[8], position[9]}
                                   : std::vector<std::string>{"", "", ""};
    }
    int32_t recordCount() const { return position.size() > 2 ? AsInt32(position[2]) : -1; }
  };
  Cursor Open(RawFrameClient& c, int32_t Database, const std::string& Table, bool Exclusive = false) {
    Cursor cursor;
    cursor.handle = NewCursor(c, Database);
    Reply r = Ask(c, REQUEST_OPENCURSOR, {ItemInt32(cursor.handle), Table, ItemBool(Exclusive), ItemBool(false)});
    EXPECT_EQ(r.code, 0) << "open " << Table;
    if (r.code != 0 || r.items.size() < 11) return cursor;
    cursor.position.assign(r.items.end() - 11, r.items.end() - 1);
    std::vector<std::string> items{ItemInt32(cursor.handle)};
    for (auto& t : cursor.triple()) items.push_back(t);
    items.push_back(ItemInt32(1));
    r = Ask(c, REQUEST_GETNEXTRECORD, items);
    EXPECT_EQ(r.code, 0);
    if (!r.items.empty()) cursor.recordSize = int32_t(r.items.back().size());
    return cursor;
  }
  // Ends the session with its connection, so that it holds no table open afterwards.
  static void Logout(RawFrameClient& c) {
    EXPECT_TRUE(c.Send(REQUEST_LOGOUT, {}));
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // The records of Table as a fresh cursor of another session counts them.
  int32_t CountRecords(const std::string& Table) {
    auto c = Client();
    const Cursor cursor = Open(*c, OpenDatabase(*c), Table);
    int32_t count = -1;
    for (uint16_t code = REQUEST_READFIRSTRECORDBLOCK; cursor.handle != 0; code = REQUEST_READNEXTRECORDBLOCK) {
      const Reply r = Ask(*c, code, {ItemInt32(cursor.handle), ItemInt32(500)});
      // result, the position block (10 items), the count, records, bookmarks
      if (r.code != 0 || r.items.size() < 12) break;
      const int32_t n = AsInt32(r.items[11]);
      count = std::max(count, 0) + n;
      if (n < 500) break;
    }
    Logout(*c);
    return count;
  }
  // A verify of Table through the server: true when the table is sound.
  bool Verifies(const std::string& Table) {
    auto c = Client();
    const int32_t cursor = NewCursor(*c, OpenDatabase(*c));
    Reply r;
    // The verify opens the table exclusively; a session that has just ended may still hold
    // it for a moment on the server's side.
    testing_support::Eventually([&] {
      r = Ask(*c, REQUEST_REPAIRTABLE, {ItemInt32(cursor), Table, ItemBool(true), ItemBool(false),
                                        ItemBool(false), ItemBool(false), ItemBool(false)});
      return r.code != KOLVEX_OSEACCES;
    });
    EXPECT_EQ(r.code, 0) << "verify " << Table;
    Logout(*c);
    return r.code == 0 && !r.items.empty() && r.items[0] == ItemBool(true);
  }

  // Every file under the test folder with its bytes (the lock files and the server's
  // configuration aside).
  std::map<std::string, std::vector<uint8_t>> Snapshot() {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "kolvex.lck" || name.rfind("test.scf", 0) == 0) continue;
      files[entry.path().lexically_relative(dir.path()).string()] =
          testing_database::FileBytes(entry.path().string());
    }
    return files;
  }
  // Ends a session whose connection is gone, once its thread lets go of it: until then
  // the removal fails for want of the session's lock (10243).
  void RemoveSession(int32_t Handle) {
    const bool tried = testing_support::Eventually([&] {
      try {
        Server().RemoveServerSession(Handle);
        return true;
      } catch (const EKOLVEXEngineError& e) {
        if (e.ErrorCode != KOLVEXSessionLockError) throw;
        return false;
      }
    });
    EXPECT_TRUE(tried) << "session " << Handle << " was never let go";
  }

  testing_support::TempDir dir;
  int32_t lastSession = 0;
  std::string books;
  uint16_t port = 0;
  std::vector<Reply> callbacks;
};

}  // namespace kolvex::server_testing
