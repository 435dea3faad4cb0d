// The database server program against hostile input on its sockets: frames with bad
// signatures or impossible sizes, frames cut short, payloads that inflate past the frame
// cap, random bytes, every request code with mangled items, requests after LOGOUT, a
// callback response nobody waits for and plain frames on the admin port. Each case must
// end in a reply or a closed connection, a well-behaved client keeps being served
// meanwhile, and the server's memory stays bounded. KOLVEX_SOAK_SECONDS lengthens the
// random part.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/remote_frame.h"
#include "engine/core/remote/request_codes.h"
#include "testing/eventually.h"
#include "testing/raw_frame_client.h"
#include "testing/server_fixture.h"

namespace kolvex {
namespace {

using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::RawFrameClient;

constexpr uint16_t AllRequestCodes[] = {
    REQUEST_CONNECTPARAMS, REQUEST_PING, REQUEST_RECONNECT, REQUEST_LOGIN, REQUEST_LOGOUT, 
    REQUEST_SESSIONPARAMS, REQUEST_DELALLMEMTABLES, REQUEST_GETTABLENAMES, REQUEST_OPENDATADIR, 
    REQUEST_CLOSEDATADIR, REQUEST_ADDPASSWORD, REQUEST_DELPASSWORD, REQUEST_DELALLPASSWORDS, 
    REQUEST_STARTTRANS, REQUEST_COMMITTRANS, REQUEST_ROLLBACKTRANS, REQUEST_BACKUP, 
    REQUEST_BACKUPINFO, REQUEST_RESTORE, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR, 
    REQUEST_CLOSECURSOR, REQUEST_FREECURSOR, REQUEST_SETINDEXNAME, REQUEST_SETTOBEGIN, 
    REQUEST_SETTOEND, REQUEST_SETTORECNO, REQUEST_SETTOCURSOR, REQUEST_GETCURRECORD, 
    REQUEST_CLONECURRECORD, REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD, REQUEST_APPENDRECORD, 
    REQUEST_MODIFYRECORD, REQUEST_DELETERECORD, REQUEST_CANCELRECORD, REQUEST_FLUSHBUFFERS, 
    REQUEST_FLUSHOSBUFFERS, REQUEST_REFRESH, REQUEST_SETTOBOOKMARK, REQUEST_FIND, REQUEST_LOCATE, 
    REQUEST_SETRANGE, REQUEST_RESETRANGE, REQUEST_LOCKTABLE, REQUEST_UNLOCKTABLE, 
    REQUEST_UNLOCKRECORD, REQUEST_LOCKSEMAPHORE, REQUEST_UNLOCKSEMAPHORE, REQUEST_GETDATAHEADER, 
    REQUEST_TABLEEXISTS, REQUEST_TABLESIZE, REQUEST_CREATETABLE, REQUEST_ALTERTABLE, 
    REQUEST_REPAIRTABLE, REQUEST_UPGRADETABLE, REQUEST_EMPTYTABLE, REQUEST_DELETETABLE, 
    REQUEST_RENAMETABLE, REQUEST_OPTIMIZETABLE, REQUEST_COPYTABLE, REQUEST_IMPORTTABLE, 
    REQUEST_EXPORTTABLE, REQUEST_LOADFROMSTREAM, REQUEST_SAVETOSTREAM, REQUEST_ADDPRIMARYINDEX, 
    REQUEST_ADDSECONDARYINDEX, REQUEST_DELETEINDEX, REQUEST_DELETEALLINDEXES, REQUEST_OPENBLOB, 
    REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS, REQUEST_GETBLOB, REQUEST_PUTBLOB, REQUEST_TRUNCATEBLOB, 
    REQUEST_GETBLOBSIZE, REQUEST_TEXTINDEXPARAMS, REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, 
    REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER, 
    REQUEST_GETFILTEROPTIMIZELEVEL, REQUEST_CALLBACKRESPONSE, REQUEST_CREATESTMT, 
    REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT, REQUEST_FREESTMT, REQUEST_SAVERESULT, 
    REQUEST_GETUSERNAMES, REQUEST_ADDUSER, REQUEST_MODIFYUSER, REQUEST_DELETEUSER, REQUEST_GETUSER, 
    REQUEST_GETDBNAMES, REQUEST_GETPROCNAMES, REQUEST_ADDDB, REQUEST_ADDPROC, REQUEST_MODIFYDB, 
    REQUEST_MODIFYPROC, REQUEST_DELETEDB, REQUEST_DELETEPROC, REQUEST_GETDB, REQUEST_GETPROC, 
    REQUEST_GETDBUSERNAMES, REQUEST_GETPROCUSERNAMES, REQUEST_ADDDBUSER, REQUEST_ADDPROCUSER, 
    REQUEST_MODIFYDBUSER, REQUEST_MODIFYPROCUSER, REQUEST_DELETEDBUSER, REQUEST_DELETEPROCUSER, 
    REQUEST_GETDBUSER, REQUEST_GETPROCUSER, REQUEST_GETEVENTNAMES, REQUEST_ADDEVENT, 
    REQUEST_MODIFYEVENT, REQUEST_DELETEEVENT, REQUEST_GETEVENT, REQUEST_MODIFYCONFIG, 
    REQUEST_GETCONFIG, REQUEST_GETLOGCOUNT, REQUEST_GETLOGRECORD, REQUEST_GETSERVERNAME, 
    REQUEST_GETSERVERDESC, REQUEST_STARTSERVER, REQUEST_STOPSERVER, REQUEST_GETUPTIME, 
    REQUEST_GETMEMORYUSAGE, REQUEST_GETMAINPORT, REQUEST_GETADMINPORT, REQUEST_GETMAINADDRESS, 
    REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINADDRESS, REQUEST_GETADMINTHREADCACHESIZE, 
    REQUEST_GETSESSIONS, REQUEST_GETCONNECTEDSESSIONS, REQUEST_GETSESSIONINFO, 
    REQUEST_DISCONNECTSESSION, REQUEST_REMOVESESSION, REQUEST_GETDATETIME, REQUEST_GETUTCDATETIME, 
    REQUEST_PROCEDURE, REQUEST_READNEXTRECORDBLOCK, REQUEST_READPRIORRECORDBLOCK, 
    REQUEST_READFIRSTRECORDBLOCK, REQUEST_READLASTRECORDBLOCK, REQUEST_READABSOLUTERECORDBLOCK, 
    REQUEST_READBOOKMARKRECORDBLOCK, REQUEST_REFRESHRECORDBLOCK, REQUEST_ADDRECORDBLOCK, 
    REQUEST_UPDATERECORDBLOCK, REQUEST_DELETERECORDBLOCK};

std::vector<std::string> ConnectItems(const std::string& process = "PC0001") {
  return {ItemInt64(44500), ItemBool(false), process, ItemInt32(7)};
}

// A connection that has shaken hands and logged in as the writer (nullptr on failure).
std::unique_ptr<RawFrameClient> LoggedIn(uint16_t Port) {
  auto c = std::make_unique<RawFrameClient>(Port);
  if (!c->Send(REQUEST_CONNECTPARAMS, ConnectItems())) return nullptr;
  auto hello = c->Receive();
  if (!hello || hello->code != 0) return nullptr;
  const std::string blob = testing_support::LoginBlob(testing_support::ServerFixture::WriterUser,
                                                      testing_support::ServerFixture::WriterPassword);
  if (!c->Send(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob})) return nullptr;
  auto login = c->Receive();
  if (!login || login->code != 0) return nullptr;
  return c;
}

// The bytes of a well-formed request frame.
std::string Frame(uint16_t Code, const std::vector<std::string>& Items) {
  TKOLVEXFrameWriter w;
  w.BeginPack();
  for (const auto& item : Items) w.Pack(item.data(), int32_t(item.size()));
  w.EndPack(Code, 0, 44500, nullptr);
  return std::string(reinterpret_cast<const char*>(w.Buffer()), size_t(w.TotalSize()));
}

void PutInt32(std::string& Bytes, size_t At, int32_t Value) {
  for (int i = 0; i < 4; ++i) Bytes[At + size_t(i)] = char(uint32_t(Value) >> (8 * i));
}

// A zlib stream that inflates to Size zero bytes, made without holding them.
std::string ZerosDeflated(size_t Size) {
  z_stream s{};
  deflateInit(&s, 9);
  std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 20);
  std::string result;
  size_t left = Size;
  for (;;) {
    const size_t piece = std::min(left, zeros.size());
    s.next_in = zeros.data();
    s.avail_in = uInt(piece);
    left -= piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      rc = deflate(&s, flush);
      result.append(reinterpret_cast<char*>(out.data()), out.size() - s.avail_out);
    } while (s.avail_out == 0);
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  }
  deflateEnd(&s);
  return result;
}

// True when the connection answered (any reply) or was closed; false when it hung.
// The bound only catches a hang: a payload inflated up to the frame cap takes seconds of
// the server's time, and on two cores shared with other work, or under a sanitizer, its
// share of them can stretch that past half a minute.
bool AnsweredOrClosed(RawFrameClient& c, int32_t Timeout = 120000) {
  if (c.Receive(Timeout)) return true;
  return c.ClosedByPeer(1);
}

// Logs in and out over and over on its own thread; every step must succeed.
class WellBehavedClient {
 public:
  explicit WellBehavedClient(uint16_t Port)
      : thread_([this, Port] {
          while (!stop_) {
            try {
              auto c = LoggedIn(Port);
              if (!c) {
                ++failures_;
                continue;
              }
              ++rounds_;
              c->Send(REQUEST_LOGOUT, {});
            } catch (const std::exception&) {
              ++failures_;
            }
          }
        }) {}
  ~WellBehavedClient() { Stop(); }
  // Waits (bounded) until at least one round is done, so that a short test still shows
  // the client was served while it ran.
  void AwaitARound() {
    testing_support::Eventually([this] { return rounds_ > 0 || failures_ > 0; });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Failures() const { return failures_; }
  int Rounds() const { return rounds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0}, rounds_{0};
  std::thread thread_;
};

class ServerHostileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.Port(), 0); }
  void TearDown() override {
    good.AwaitARound();
    good.Stop();
    EXPECT_EQ(good.Failures(), 0);
    EXPECT_GT(good.Rounds(), 0);
    // A sanitizer build keeps shadow memory and a quarantine of freed blocks in the
    // server's resident set; the bound is for the server as shipped. (gcc names the
    // sanitizers by macros, clang by features.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SERVER_HOSTILE_TEST_SHADOW_MEMORY 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(SERVER_HOSTILE_TEST_SHADOW_MEMORY)
    EXPECT_LT(server.ResidentBytes(), uint64_t(FrameMaxSize) + (uint64_t(128) << 20));
#endif
    EXPECT_EQ(server.Stop(), 0) << "the server crashed or hung";
  }

  testing_support::ServerFixture server{DBSRVR_PATH};
  WellBehavedClient good{server.Port()};
};

TEST_F(ServerHostileTest, MalformedFramesGetAnErrorOrAClosedConnection) {
  const std::string valid = Frame(REQUEST_CONNECTPARAMS, ConnectItems());
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    std::string b = valid;
    b[3] ^= 0x55;
    cases.push_back({"bad signature", b});
  }
  for (int32_t total : {0, 26, 0x7FFFFFFF, -8, FrameMaxSize + 8}) {
    std::string b = valid;
    PutInt32(b, 16, total);
    cases.push_back({"total size", b});
  }
  {
    std::string b = valid;
    PutInt32(b, 23, int32_t(valid.size()));  // the payload would run past the frame
    cases.push_back({"payload beyond the total", b});
    PutInt32(b, 23, -1);
    cases.push_back({"negative payload", b});
  }
  {
    // 27 + a compressed payload that inflates to more than the cap.
    const std::string z = ZerosDeflated(size_t(FrameMaxSize) + (1 << 20));
    std::string b = valid.substr(0, 27) + z;
    b.resize((b.size() + 7) / 8 * 8, '\0');
    PutInt32(b, 16, int32_t(b.size()));
    b[20] = char(6);
    PutInt32(b, 23, int32_t(z.size()));
    cases.push_back({"payload inflating past the cap", b});
  }
  {
    std::string b = valid;
    b[20] = char(6);  // claims compression, carries none
    cases.push_back({"payload that is no zlib stream", b});
  }
  {
    // An item whose length runs past the payload.
    std::string b = valid;
    PutInt32(b, 27, 1 << 30);
    cases.push_back({"item beyond the payload", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawFrameClient client(server.Port());
    ASSERT_TRUE(client.SendRaw(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(AnsweredOrClosed(client));
  }
  // The same after login, where a session lives on the connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " after login");
    auto client = LoggedIn(server.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendRaw(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(AnsweredOrClosed(*client));
  }
  // Frames cut short and left: the server must not wait on them forever nor fall over.
  for (size_t cut : {size_t(1), size_t(16), size_t(20), size_t(27), valid.size() - 1}) {
    RawFrameClient client(server.Port());
    ASSERT_TRUE(client.SendRaw(valid.data(), cut));
  }
  EXPECT_NE(LoggedIn(server.Port()), nullptr);
}

TEST_F(ServerHostileTest, EveryRequestWithMangledItemsIsAnswered) {
  std::mt19937 random(20261212);
  auto randomItem = [&random]() {
    static const int32_t extremes[] = {0, -1, 1, 0x7FFFFFFF, int32_t(0x80000000), 65535, 256};
    std::string item;
    switch (random() % 5) {
      case 0:
        return std::string();
      case 1:
        return ItemInt32(extremes[random() % std::size(extremes)]);
      case 2:
        return ItemInt64(int64_t(random()) << 32 | random());
      case 3:
        return std::string(size_t(random() % 3), char(random()));
      default:
        item.resize(random() % 300);
        for (char& ch : item) ch = char(random());
        return item;
    }
  };
  auto client = LoggedIn(server.Port());
  ASSERT_TRUE(client);
  for (uint16_t code : AllRequestCodes) {
    SCOPED_TRACE(code);
    for (int round = 0; round < 200; ++round) {
      if (!client) client = LoggedIn(server.Port());
      ASSERT_TRUE(client) << "no new connection is served";
      std::vector<std::string> items(random() % 7);
      for (auto& item : items) item = randomItem();
      ASSERT_TRUE(client->Send(code, items) || (client = nullptr, true));
      if (!client) continue;
      if (code == REQUEST_PING || code == REQUEST_LOGOUT || code == REQUEST_CALLBACKRESPONSE) {
        // Unanswered requests: an unknown code right behind must still be answered, or
        // the connection has ended.
        client->Send(9999, {});
      }
      if (!AnsweredOrClosed(*client)) {
        ADD_FAILURE() << "request " << code << " hung, round " << round;
        client = nullptr;
        continue;
      }
      if (code == REQUEST_LOGOUT || code == REQUEST_CONNECTPARAMS || code == REQUEST_LOGIN)
        client = nullptr;  // the session is gone or the connection ends
    }
  }
}

TEST_F(ServerHostileTest, RequestsAfterLogoutAndAStrayCallbackResponse) {
  {
    auto client = LoggedIn(server.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE, {ItemInt32(0), ItemBool(true)}));
    ASSERT_TRUE(client->Send(9999, {}));
    EXPECT_TRUE(AnsweredOrClosed(*client));
  }
  for (uint16_t code : {REQUEST_SESSIONPARAMS, REQUEST_OPENDATADIR, REQUEST_LOGIN,
                        REQUEST_CALLBACKRESPONSE, uint16_t(9999)}) {
    SCOPED_TRACE(code);
    auto client = LoggedIn(server.Port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(REQUEST_LOGOUT, {}));
    client->Send(code, {ItemInt32(1)});
    client->Send(9999, {});
    auto reply = client->Receive(5000);
    if (reply) {
      EXPECT_NE(reply->code, 0) << "a request after logout succeeded";
    } else {
      EXPECT_TRUE(client->ClosedByPeer(1));
    }
  }
}

TEST_F(ServerHostileTest, PlainFramesOnTheAdminPortAndRandomBytes) {
  for (uint16_t code : {REQUEST_CONNECTPARAMS, REQUEST_STOPSERVER, REQUEST_GETSESSIONS}) {
    SCOPED_TRACE(code);
    RawFrameClient admin(server.AdminPort());
    ASSERT_TRUE(admin.Send(code, ConnectItems()));
    // Refused: an error reply (before the handshake the connection may stay open for a
    // proper one) or the connection closed.
    auto reply = admin.Receive(5000);
    if (reply) {
      EXPECT_NE(reply->code, 0);
    } else {
      EXPECT_TRUE(admin.ClosedByPeer(1));
    }
  }
  std::mt19937 random(52);
  const char* soak = std::getenv("KOLVEX_SOAK_SECONDS");
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(soak != nullptr ? std::atoi(soak) : 0);
  int round = 0;
  do {
    for (int i = 0; i < 50; ++i, ++round) {
      SCOPED_TRACE(round);
      const bool admin = round % 3 == 0;
      RawFrameClient client(admin ? server.AdminPort() : server.Port());
      std::string bytes(size_t(random() % 4096 + 1), '\0');
      for (char& ch : bytes) ch = char(random());
      // Now and then a frame whose header is sound and whose body is noise.
      if (round % 2 == 1 && bytes.size() >= 32) {
        const std::string valid = Frame(REQUEST_CONNECTPARAMS, {});
        bytes.replace(0, 16, valid.substr(0, 16));
        bytes.resize(bytes.size() / 8 * 8);
        PutInt32(bytes, 16, int32_t(bytes.size()));
        bytes[20] = char(random() % 2 == 0 ? 0 : 6);
        PutInt32(bytes, 23, int32_t(random() % (bytes.size() - 26)));
      }
      client.SendRaw(bytes.data(), bytes.size());
      if (round % 2 == 1) {
        EXPECT_TRUE(AnsweredOrClosed(client));
      }
    }
  } while (std::chrono::steady_clock::now() < until);
}

}  // namespace
}  // namespace kolvex
