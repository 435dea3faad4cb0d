// Remote cursors end to end: a cursor of a remote session against the database server
// program, over a folder of tables made locally. The same script run through a remote
// cursor and through a local cursor over a copy of the folder gives the same records and
// positions; reads ahead cost one request per FRecordsToRead records.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/remote/request_codes.h"
#include "engine/server/remote_cursor_testing.h"
#include "testing/eventually.h"
#include "testing/fault_proxy.h"
#include "testing/raw_frame_client.h"

namespace kolvex {
namespace {

using remote_testing::EngineCode;
using remote_testing::OpenCursor;
using remote_testing::RemoteSession;
using remote_testing::ServerWithBooks;
using testing_support::FaultProxy;

constexpr uint16_t kID = 1, kName = 2, kNotes = 3;

std::string NameFor(int32_t Id) {
  const int32_t n = (Id * 7) % 24;
  return std::string("n") + char('0' + n / 10) + char('0' + n % 10);
}

std::string NotesFor(int32_t Id) { return std::string(size_t(200 + Id), char('a' + Id % 26)); }

void PutName(TKOLVEXCursor& C, uint8_t* Record, const std::string& Name) {
  char value[64] = {};
  std::memcpy(value, Name.data(), Name.size());
  C.PutField(kName, Record, value);
}

// ID, name and notes of a record, as the script logs them.
std::string Describe(TKOLVEXCursor& C, uint8_t* Record) {
  bool blank = false;
  int32_t id = 0;
  C.GetField(kID, Record, &id, blank);
  char name[64] = {};
  C.GetField(kName, Record, name, blank);
  std::string text = std::to_string(id) + " " + name;
  int32_t notesRef = 0;
  C.GetField(kNotes, Record, &notesRef, blank);
  if (!blank) {
    int32_t size = 0;
    C.Blobs().OpenBlob(kNotes, Record, bomRead, false, false, size);
    std::string notes(size_t(size), '\0');
    int32_t got = 0;
    C.Blobs().GetBlob(kNotes, Record, 0, notes.data(), size, got, false);
    C.Blobs().FreeBlob(kNotes, Record, false, false);
    notes.resize(size_t(got));
    text += " notes " + std::to_string(notes.size()) + (notes == NotesFor(id) ? " ok" : " WRONG");
  }
  return text;
}

std::string Position(TKOLVEXCursor& C) {
  return " @" + std::to_string(C.RecordNumber()) + "/" + std::to_string(C.RecordCount());
}

// Every step of the script adds a line: what it read and where the cursor stands.
void RunScript(TKOLVEXCursor& C, std::vector<std::string>& log) {
  std::vector<uint8_t> r(C.RecordSize());
  auto readAll = [&](const char* What) {
    C.SetToBegin();
    uint16_t result = 0;
    while ((result = C.GetNextRecord(r.data())) == 0) log.push_back(What + Describe(C, r.data()) + Position(C));
    log.push_back(std::string(What) + "end " + std::to_string(result) + Position(C));
  };
  // Appends.
  for (int32_t id = 1; id <= 24; ++id) {
    C.InitRecord(r.data());
    C.PutField(kID, r.data(), &id);
    PutName(C, r.data(), NameFor(id));
    C.AppendRecord(r.data());
    log.push_back("append" + Position(C));
  }
  readAll("first ");
  C.SetIndexName("ByName");
  C.SetToEnd();
  for (int i = 0; i < 5; ++i) {
    const uint16_t result = C.GetPriorRecord(r.data());
    log.push_back("prior " + std::to_string(result) + " " + Describe(C, r.data()) + Position(C));
  }
  // Find by the name key, then locate by a field that no index begins with.
  std::vector<uint8_t> key(C.RecordSize()), found(C.RecordSize());
  for (const char* name : {"n05", "n99"}) {
    C.InitRecord(key.data());
    PutName(C, key.data(), name);
    const bool hit = C.Find(false, key.data(), 1, false, 0, found.data());
    log.push_back(std::string("find ") + name + " " + std::to_string(hit) + Position(C));
    if (hit) log.push_back("found " + Describe(C, found.data()));
  }
  TKOLVEXKeyFields fields{};
  fields[0] = kID;
  for (int32_t id : {13, 40}) {
    C.InitRecord(key.data());
    C.PutField(kID, key.data(), &id);
    const bool hit = C.Locate(1, fields, key.data(), false, 0, found.data());
    log.push_back("locate " + std::to_string(id) + " " + std::to_string(hit) + Position(C));
    if (hit) log.push_back("located " + Describe(C, found.data()));
  }
  // A range over the names n03 .. n08.
  std::vector<uint8_t> low(C.RecordSize()), high(C.RecordSize());
  C.InitRecord(low.data());
  PutName(C, low.data(), "n03");
  C.InitRecord(high.data());
  PutName(C, high.data(), "n08");
  C.SetRange(false, low.data(), 1, high.data(), 1);
  readAll("range ");
  C.ResetRange();
  log.push_back("reset" + Position(C));
  // Change one record under a record lock, delete another, lock the table.
  C.InitRecord(key.data());
  PutName(C, key.data(), "n10");
  if (C.Find(false, key.data(), 1, false, 0, found.data())) {
    r = found;
    log.push_back("lock " + std::to_string(C.GetCurrentRecord(r.data(), true)));
    log.push_back("got " + Describe(C, r.data()) + Position(C));
    PutName(C, r.data(), "m10");
    C.ModifyRecord(r.data());
    log.push_back("modified" + Position(C));
  }
  C.InitRecord(key.data());
  PutName(C, key.data(), "n11");
  if (C.Find(false, key.data(), 1, false, 0, r.data())) {
    C.DeleteRecord(r.data());
    log.push_back("deleted" + Position(C));
  }
  C.LockTable();
  C.UnlockTable();
  // Blocks: the first seven, the next seven, the last three.
  for (uint16_t code : {REQUEST_READFIRSTRECORDBLOCK, REQUEST_READNEXTRECORDBLOCK,
                        REQUEST_READLASTRECORDBLOCK}) {
    int32_t n = code == REQUEST_READLASTRECORDBLOCK ? 3 : 7;
    std::vector<uint8_t> records(size_t(n) * C.RecordSize()), bookmarks(size_t(n) * 512);
    uint16_t result = 0;
    if (code == REQUEST_READFIRSTRECORDBLOCK)
      result = C.RecordBlocks().ReadFirstRecordBlock(n, records.data(), bookmarks.data());
    else if (code == REQUEST_READNEXTRECORDBLOCK)
      result = C.RecordBlocks().ReadNextRecordBlock(n, records.data(), bookmarks.data());
    else
      result = C.RecordBlocks().ReadLastRecordBlock(n, records.data(), bookmarks.data());
    std::string line = "block " + std::to_string(code) + " " + std::to_string(result) + " n " +
                       std::to_string(n) + ":";
    for (int32_t i = 0; i < n; ++i) {
      bool blank = false;
      int32_t id = 0;
      C.GetField(kID, records.data() + size_t(i) * C.RecordSize(), &id, blank);
      line += ' ';
      line += std::to_string(id);
    }
    log.push_back(line + Position(C));
  }
  // Block writes: add one record, change it, refresh the first three, delete two.
  std::vector<uint8_t> params;
  auto buildParams = [&](int32_t Id, const std::string& Name) {
    params.clear();
    for (uint16_t n = 1; n <= C.FieldCount(); ++n) {
      const TKOLVEXFieldDefinition& f = *C.GetFieldDefinition(n);
      std::vector<uint8_t> entry(size_t(TKOLVEXCursorRecordBlocks::ParamEntrySize(f)), 0);
      if (n == kID) {
        entry[0] = 1;
        std::memcpy(entry.data() + 1, &Id, 4);
      } else if (n == kName) {
        entry[0] = 1;
        std::memcpy(entry.data() + 1, Name.data(), Name.size());
      }
      params.insert(params.end(), entry.begin(), entry.end());
    }
  };
  std::vector<uint8_t> bookmark(512, 0);
  int32_t done = 0;
  buildParams(100, "p00");
  C.InitRecord(r.data());
  C.RecordBlocks().AddRecordBlock(done, params.data(), r.data(), bookmark.data());
  log.push_back("block add " + std::to_string(done) + " " + std::to_string(r[0]) + Position(C));
  buildParams(100, "p01");
  C.RecordBlocks().UpdateRecordBlock(done, params.data(), r.data(), bookmark.data());
  log.push_back("block update " + std::to_string(done) + " " + std::to_string(r[0]) + Position(C));
  {
    int32_t n = 3;
    std::vector<uint8_t> records(size_t(n) * C.RecordSize()), bookmarks(size_t(n) * 512);
    C.RecordBlocks().ReadFirstRecordBlock(n, records.data(), bookmarks.data());
    C.RecordBlocks().RefreshRecordBlock(n, records.data(), bookmarks.data());
    std::string line = "refresh";
    for (int32_t i = 0; i < n; ++i) {
      line += ' ';
      line += std::to_string(records[size_t(i) * C.RecordSize()]);
    }
    log.push_back(line + Position(C));
    int32_t deleted = 0;
    C.RecordBlocks().DeleteRecordBlock(2, deleted, records.data(), bookmarks.data());
    log.push_back("block delete " + std::to_string(deleted) + Position(C));
  }
  readAll("last ");
}

TEST(RemoteCursorTest, TheSameScriptGivesTheSameRecordsAndPositionsRemoteAndLocal) {
  ServerWithBooks server;
  ASSERT_NE(server.Port(), 0);
  // The copy is taken before any client comes: both start from the same files.
  const std::string copy = (server.Dir().path() / "copy").string();
  std::filesystem::copy(server.Books(), copy);

  std::vector<std::string> remoteLog, localLog;
  {
    RemoteSession remote(server.Port(), "writer");
    TKOLVEXDatabaseManager* db = remote.OpenBooks();
    std::unique_ptr<TKOLVEXCursor> cursor = OpenCursor(db, "names");
    EXPECT_EQ(cursor->FieldCount(), 3);
    cursor->SetRecordsToRead(10);
    try {
      RunScript(*cursor, remoteLog);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << " after " << (remoteLog.empty() ? "" : remoteLog.back());
    }
    cursor.reset();
  }
  {
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    TKOLVEXDatabaseManager* db = session->OpenDatabase("Copy", copy, false, false, false);
    std::unique_ptr<TKOLVEXCursor> cursor = OpenCursor(db, "names");
    RunScript(*cursor, localLog);
    cursor.reset();
    GetEngineManager()->CloseSession(session);
  }
  ASSERT_GT(localLog.size(), 60u);
  EXPECT_EQ(remoteLog, localLog);
}


// --- one server and a writer's cursor on "names" --------------------------------------------------

class RemoteNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.Port(), 0);
    session = std::make_unique<RemoteSession>(server.Port(), "writer");
    db = session->OpenBooks();
    cursor = OpenCursor(db, "names");
  }
  void TearDown() override {
    cursor.reset();
    session.reset();
  }
  void Append(TKOLVEXCursor& C, int32_t First, int32_t Count) {
    std::vector<uint8_t> r(C.RecordSize());
    for (int32_t id = First; id < First + Count; ++id) {
      C.InitRecord(r.data());
      C.PutField(kID, r.data(), &id);
      PutName(C, r.data(), NameFor(id));
      C.AppendRecord(r.data());
    }
  }
  // The IDs read from the beginning to the end.
  std::vector<int32_t> ReadIDs(TKOLVEXCursor& C) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> r(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(r.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      C.GetField(kID, r.data(), &id, blank);
      ids.push_back(id);
    }
    return ids;
  }
  std::string TableBytes() {
    std::string all;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      std::ifstream in(server.Books() + "/names" + ext, std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {}) + "|";
    }
    return all;
  }

  ServerWithBooks server;
  std::unique_ptr<RemoteSession> session;
  TKOLVEXDatabaseManager* db = nullptr;
  std::unique_ptr<TKOLVEXCursor> cursor;
};

TEST_F(RemoteNamesTest, TenReadsCostOneRequestUntilTheCursorMovesElsewhere) {
  Append(*cursor, 1, 25);
  cursor->SetRecordsToRead(10);
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->LockTable();
  cursor->SetToBegin();
  const int before = session->Sent(REQUEST_GETNEXTRECORD);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    EXPECT_EQ(cursor->RecordNumber(), i);
  }
  EXPECT_EQ(session->Sent(REQUEST_GETNEXTRECORD) - before, 1);
  // An unlock of the table does not move the server's cursor: the kept entries still serve.
  cursor->UnlockTable();
  ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  EXPECT_EQ(cursor->RecordNumber(), 11);
  EXPECT_EQ(session->Sent(REQUEST_GETNEXTRECORD) - before, 2);
  for (int i = 12; i <= 20; ++i) ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  EXPECT_EQ(session->Sent(REQUEST_GETNEXTRECORD) - before, 2);
  // A move to the beginning makes the next read ask the server again.
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  EXPECT_EQ(cursor->RecordNumber(), 1);
  EXPECT_EQ(session->Sent(REQUEST_GETNEXTRECORD) - before, 3);
  // The end comes in the middle of a reply: the reads after it say so without asking.
  cursor->SetToRecordNumber(20);
  const int atTwenty = session->Sent(REQUEST_GETNEXTRECORD);
  for (int i = 21; i <= 25; ++i) ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
  std::fill(r.begin(), r.end(), uint8_t(0xAA));
  EXPECT_EQ(cursor->GetNextRecord(r.data()), KOLVEX_EOF);
  EXPECT_EQ(r, std::vector<uint8_t>(r.size(), 0));
  EXPECT_EQ(session->Sent(REQUEST_GETNEXTRECORD) - atTwenty, 1);
  // Backwards in the same way.
  cursor->SetToEnd();
  for (int i = 25; i >= 16; --i) {
    ASSERT_EQ(cursor->GetPriorRecord(r.data()), 0);
    EXPECT_EQ(cursor->RecordNumber(), i);
  }
  EXPECT_EQ(session->Sent(REQUEST_GETPRIORRECORD), 1);
}

TEST_F(RemoteNamesTest, AReaderChangesNothingAndTheFilesStayAsTheyWere) {
  Append(*cursor, 1, 3);
  cursor.reset();
  session.reset();
  const std::string before = TableBytes();
  RemoteSession reader(server.Port(), "reader");
  std::unique_ptr<TKOLVEXCursor> c = OpenCursor(reader.OpenBooks(), "names");
  EXPECT_EQ(ReadIDs(*c), (std::vector<int32_t>{1, 2, 3}));
  std::vector<uint8_t> r(c->RecordSize());
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  int32_t id = 9;
  c->PutField(kID, r.data(), &id);
  // The server describes the table as read-only to a user who may not change it; the
  // requests are refused there as well.
  EXPECT_TRUE(c->ReadOnly());
  c->SetReadOnly(false);
  EXPECT_EQ(EngineCode([&] { c->AppendRecord(r.data()); }), KOLVEX_REMOTENOTAUTH);
  EXPECT_EQ(EngineCode([&] { c->ModifyRecord(r.data()); }), KOLVEX_REMOTENOTAUTH);
  EXPECT_EQ(EngineCode([&] { c->DeleteRecord(r.data()); }), KOLVEX_REMOTENOTAUTH);
  c.reset();
  EXPECT_EQ(TableBytes(), before);
}

TEST_F(RemoteNamesTest, ARolledBackTransactionLeavesTheFilesAsTheyWere) {
  Append(*cursor, 1, 3);
  const std::string before = TableBytes();
  db->StartTransaction(false);
  Append(*cursor, 4, 5);
  EXPECT_EQ(ReadIDs(*cursor).size(), 8u);
  db->RollbackTransaction(false);
  EXPECT_EQ(ReadIDs(*cursor), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(TableBytes(), before);
}


// --- through the fault proxy ----------------------------------------------------------------------

class ProxiedNamesTest : public RemoteNamesTest {
 protected:
  void SetUp() override {
    ASSERT_NE(server.Port(), 0);
    proxy = std::make_unique<FaultProxy>(server.Port());
    session = std::make_unique<RemoteSession>(proxy->port(), "writer");
    db = session->OpenBooks();
    cursor = OpenCursor(db, "names");
  }
  void TearDown() override {
    RemoteNamesTest::TearDown();
    proxy.reset();
  }
  void CutNext(uint16_t Code) { proxy->Arm(FaultProxy::Fault::Cut, Code, 1); }

  std::unique_ptr<FaultProxy> proxy;
};

TEST_F(ProxiedNamesTest, AnAppendWhoseReplyIsLostIsNotRepeated) {
  Append(*cursor, 1, 2);
  CutNext(REQUEST_APPENDRECORD);
  EXPECT_EQ(EngineCode([&] { Append(*cursor, 3, 1); }), KOLVEX_REMOTECOMMLOST);
  EXPECT_EQ(proxy->FramesSeen(REQUEST_APPENDRECORD), 3);
  EXPECT_EQ(session->Reconnects(), 1);
  // The server ran it once: exactly one new record.
  EXPECT_EQ(ReadIDs(*cursor), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(ProxiedNamesTest, AReadWhoseReplyIsLostIsRepeatedUnnoticed) {
  Append(*cursor, 1, 30);
  for (int32_t ahead : {1, 10}) {
    SCOPED_TRACE(ahead);
    cursor->SetRecordsToRead(ahead);
    std::vector<uint8_t> r(cursor->RecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    for (int32_t i = 2; i <= ahead; ++i) ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    const int reconnects = session->Reconnects();
    CutNext(REQUEST_GETNEXTRECORD);
    // The next read asks the server; its reply is lost, the request goes again.
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    int32_t id = 0;
    bool blank = false;
    cursor->GetField(kID, r.data(), &id, blank);
    EXPECT_EQ(id, ahead + 1);
    EXPECT_EQ(cursor->RecordNumber(), ahead + 1);
    EXPECT_EQ(session->Reconnects(), reconnects + 1);
    ASSERT_EQ(cursor->GetNextRecord(r.data()), 0);
    cursor->GetField(kID, r.data(), &id, blank);
    EXPECT_EQ(id, ahead + 2);
  }
}


// --- the server's time-out ---------------------------------------------------------------------------

int ThreadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

int ClosedConnections(ServerWithBooks& Server) {
  return Server.Process().CountLines([](const std::string& l) {
    return l.find("Connection closed") != std::string::npos;
  });
}

// The server's time stamps of the connections it accepted, in order.
std::vector<std::time_t> AcceptedAt(ServerWithBooks& Server) {
  std::vector<std::time_t> at;
  for (const std::string& l : Server.Process().Lines()) {
    if (l.find("Connection accepted") == std::string::npos) continue;
    std::tm t{};
    if (std::sscanf(l.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec) != 6)
      continue;
    t.tm_year -= 1900, t.tm_mon -= 1;
    at.push_back(::timegm(&t));
  }
  return at;
}

// The server's time-out at its floor (a file that asks for 0 gets it too): an idle client
// is dropped once it has passed, by the server's own clock, and its next request
// reconnects to the same session; a client that pings meanwhile stays connected, with
// one ping thread however often its interval changes. Once, as the floor is a minute.
TEST(RemoteTimeoutTest, AnIdleClientIsDroppedAtTheTimeOutAndAPingingOneStays) {
  ServerWithBooks server(remote_testing::ServerSettings{0, 30, 43200});
  ASSERT_NE(server.Port(), 0);
  RemoteSession idle(server.Port(), "writer");
  std::unique_ptr<TKOLVEXCursor> cursor = OpenCursor(idle.OpenBooks(), "names");
  RemoteSession pinging(server.Port(), "writer");
  TKOLVEXSessionManager& s = pinging.Session();
  const int threads = ThreadsOfThisProcess();
  s.SetPingInterval(5);
  s.SetPing(true);
  const int pingThreads = ThreadsOfThisProcess();
  EXPECT_LE(pingThreads, threads + 2);  // the ping thread and its timer
  // Changing the interval re-arms the timer; it starts no further thread.
  s.SetPingInterval(7);
  s.SetPingInterval(5);
  EXPECT_EQ(ThreadsOfThisProcess(), pingThreads);

  ASSERT_TRUE(testing_support::Eventually([&] { return ClosedConnections(server) >= 1; },
                                          std::chrono::seconds(3 * KOLVEXMinConnectTimeout)));
  // Dropped no sooner than the floor after it came (stamps are whole seconds).
  const std::vector<std::time_t> accepted = AcceptedAt(server);
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_GE(std::time(nullptr) - accepted.front(), KOLVEXMinConnectTimeout - 1);
  // The same cursor works on after one reconnect; the pinging client never left.
  cursor->SetToBegin();
  std::vector<uint8_t> r(cursor->RecordSize());
  EXPECT_EQ(cursor->GetNextRecord(r.data()), KOLVEX_EOF);
  EXPECT_EQ(idle.Reconnects(), 1);
  EXPECT_TRUE(server.Logged("Re-connection accepted"));
  EXPECT_EQ(ClosedConnections(server), 1);
  std::unique_ptr<TKOLVEXCursor> other = OpenCursor(pinging.OpenBooks(), "names");
  EXPECT_EQ(pinging.Reconnects(), 0);
  EXPECT_GT(pinging.Sent(REQUEST_PING), 3);
  other.reset();
  cursor.reset();
  s.SetPing(false);
  EXPECT_LT(ThreadsOfThisProcess(), pingThreads);
}


// --- a client process killed inside a transaction ------------------------------------------------------

// Run only as the child of the test below (this program started again with a filter): a
// client that appends three records inside a transaction, says so, and waits to be killed.
TEST(RemoteKilledClient, DISABLED_AppendsInsideATransactionAndWaits) {
  const char* port = std::getenv("MORVIX_TEST_SERVER_PORT");
  ASSERT_NE(port, nullptr);
  RemoteSession remote(uint16_t(std::atoi(port)), "writer");
  TKOLVEXDatabaseManager* db = remote.OpenBooks();
  std::unique_ptr<TKOLVEXCursor> cursor = OpenCursor(db, "names");
  db->StartTransaction(false);
  std::vector<uint8_t> r(cursor->RecordSize());
  for (int32_t id = 1; id <= 3; ++id) {
    cursor->InitRecord(r.data());
    cursor->PutField(kID, r.data(), &id);
    cursor->AppendRecord(r.data());
  }
  std::printf("appended %d\n", cursor->RecordCount());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(RemoteKilledClientTest, ItsTransactionEndsWithItsDeadSession) {
  ServerWithBooks server(remote_testing::ServerSettings{300, 1, 2});
  ASSERT_NE(server.Port(), 0);
  setenv("MORVIX_TEST_SERVER_PORT", std::to_string(server.Port()).c_str(), 1);
  testing_support::ProgramProcess child(
      std::filesystem::read_symlink("/proc/self/exe").string(),
      {"--gtest_also_run_disabled_tests",
       "--gtest_filter=RemoteKilledClient.DISABLED_AppendsInsideATransactionAndWaits"},
      server.Dir().path().string());
  ASSERT_EQ(child.WaitForLine([](const std::string& l) { return l == "appended 3"; }), "appended 3");
  child.Signal(SIGKILL);
  EXPECT_EQ(child.Join(), -1);
  ASSERT_TRUE(server.Logged("Dead session removed"));

  RemoteSession other(server.Port(), "writer");
  std::unique_ptr<TKOLVEXCursor> cursor = OpenCursor(other.OpenBooks(), "names");
  EXPECT_EQ(EngineCode([&] { cursor->LockTable(); }), 0);
  EXPECT_EQ(cursor->RecordCount(), 0);
  std::vector<uint8_t> r(cursor->RecordSize());
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetNextRecord(r.data()), KOLVEX_EOF);
  cursor->UnlockTable();
  cursor.reset();
}


// --- hostile frames against the server program -------------------------------------------------------

int64_t ResidentKilobytes(int Pid) {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

TEST(RemoteHostileFramesTest, HugeCountsAndSizesGetErrorRepliesAndTheConnectionIsServedOn) {
  using namespace testing_support;
  ServerWithBooks server;
  ASSERT_NE(server.Port(), 0);
  RawFrameClient c(server.Port());
  auto ask = [&](uint16_t Code, const std::vector<std::string>& Items) {
    EXPECT_TRUE(c.Send(Code, Items));
    return c.Receive().value_or(RawFrameClient::Reply{0xFFFF, {}});
  };
  ASSERT_EQ(ask(REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PCH", ItemInt32(7)}).code, 0);
  const std::string blob = LoginBlob("writer", "pw");
  ASSERT_EQ(ask(REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}).code, 0);
  const auto db = ask(REQUEST_OPENDATADIR, {"Books", ItemBool(false)});
  ASSERT_EQ(db.code, 0);
  const auto created = ask(REQUEST_CREATECURSOR, {db.items.at(0)});
  ASSERT_EQ(created.code, 0);
  const std::string h = created.items.at(0);
  const auto opened = ask(REQUEST_OPENCURSOR, {h, "names", ItemBool(false), ItemBool(false)});
  ASSERT_EQ(opened.code, 0);
  ASSERT_GE(opened.items.size(), 11u);
  // The position block closes the reply before the index position: bookmark, BOF, EOF.
  const std::vector<std::string> triple(opened.items.end() - 4, opened.items.end() - 1);
  auto with = [&](std::vector<std::string> Items) {
    std::vector<std::string> all{h};
    all.insert(all.end(), triple.begin(), triple.end());
    all.insert(all.end(), Items.begin(), Items.end());
    return all;
  };
  // The record size: that of an empty read's record.
  const auto empty = ask(REQUEST_GETNEXTRECORD, with({ItemInt32(1)}));
  ASSERT_EQ(empty.code, 0);
  const std::string record(empty.items.back().size(), '\0');
  ASSERT_GT(record.size(), 0u);
  const struct {
    const char* what;
    uint16_t code;
    std::vector<std::string> items;
  } cases[] = {
      {"block n -1", REQUEST_READNEXTRECORDBLOCK, {h, ItemInt32(-1)}},
      {"block n 2^31-1", REQUEST_READNEXTRECORDBLOCK, {h, ItemInt32(0x7FFFFFFF)}},
      {"5000-byte key", REQUEST_FIND,
       with({std::string(5000, 'k'), ItemInt32(1), ItemBool(false), ItemUInt16(0), ItemBool(false)})},
      {"BLOB count 10^9", REQUEST_APPENDRECORD, with({record, ItemBool(true), ItemInt32(1000000000)})},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ask(k.code, k.items).code, KOLVEX_UNCOMPRESS) << k.what;
    EXPECT_EQ(ask(REQUEST_SETTOBEGIN, {h}).code, 0) << "after " << k.what;
  }
  EXPECT_LT(ResidentKilobytes(server.Process().Pid()), 256 * 1024);
}

}  // namespace
}  // namespace kolvex
