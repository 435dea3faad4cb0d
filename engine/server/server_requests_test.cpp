// Database, cursor and record requests sent as raw frames to the server manager inside
// the test process, over real sockets, on tables in a real folder: rights, table names,
// hostile counts and sizes, and a remote write and read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/server/server_config.h"
#include "engine/server/server_host_testing.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/socket_testing.h"
#include "platform/rtl/date_time.h"
#include "testing/raw_frame_client.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::AsInt32;
using testing_support::ItemBool;
using testing_support::ItemInt32;
using testing_support::ItemInt64;
using testing_support::ItemUInt16;
using testing_support::RawFrameClient;
using Reply = RawFrameClient::Reply;

// Rights are a bit mask with drRead as a bit index, hence the shift. REQUEST_GETDBUSER sends the
// same mask back, which the last test compares with this constant.
constexpr uint32_t kReadOnly = 1u << drRead;

// Gives each test its own folder, a running server and an empty "names" table. Tests reach the
// server through sockets, while SetUp and a few checks call the engine directly in this process.
// The helpers build on each other: Client logs in, OpenDatabase gives the database handle,
// OpenNames the cursor, and Triple and RecordSize supply what record requests need from that
// cursor.
class RequestsFixture : public ::testing::Test {
 protected:
  // Order matters here: the engine must run before a local session can create the tables, and the
  // users must exist before rights are given to them. A failed ASSERT in SetUp makes the test
  // framework skip the test body.
  void SetUp() override {
    InstallServerParts();
    TestServerHost host;
    host.MainAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so that parallel runs do not collide. The port
    // really in use is read back once the main server has started.
    host.MainPort = 0;
    host.AdminAddress = "127.0.0.1";
    host.AdminPort = 0;
    host.ConfigFileName = dir.file("test.scf");
    StartTestServerEngine(host);
    GetEngineManager()->StartMainServer();
    port = uint16_t(Server().MainListenPort());

    std::filesystem::create_directory(dir.path() / "books");
    std::filesystem::create_directory(dir.path() / "vault");
    books = (dir.path() / "books").string();
    // The table is made locally, as an installer would, before any client comes.
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    TKOLVEXDatabaseManager* db = session->OpenDatabase("Local", books, false, false, false);
    db->CreateTable("names", false, testing_database::NamesTable(true));
    TKOLVEXTableDefinition secret = testing_database::NamesTable(false);
    secret.Encrypted = true;
    secret.Password = "kiri";
    // Nothing but the password separates this table from a plain one for the tests: it lies in the
    // same database, where "writer" holds all rights.
    db->CreateTable("secret", false, secret);
    GetEngineManager()->CloseSession(session);

    TKOLVEXServerConfiguration& config = Server().Configuration();
    bool directoryError = false;
    ASSERT_TRUE(config.AddUser("reader", "pw", "", false, 5));
    ASSERT_TRUE(config.AddUser("writer", "pw", "", false, 5));
    ASSERT_TRUE(config.AddDatabase("Books", "", books, directoryError));
    ASSERT_TRUE(config.AddDatabaseUser("Books", "reader", kReadOnly));
    ASSERT_TRUE(config.AddDatabaseUser("Books", "writer", KOLVEXAllDatabaseRights));
    ASSERT_TRUE(config.AddDatabase("Vault", "", (dir.path() / "vault").string(), directoryError));
    // Insert without read: "reader" is known to this database and still may not open it.
    ASSERT_TRUE(config.AddDatabaseUser("Vault", "reader", 1u << drInsert));
  }
  void TearDown() override {
    StopTestServerEngine();
  }

  static TKOLVEXServerManager& Server() { return *GetEngineManager()->Server(); }

  // Returns the first frame that arrives, which for some requests is a callback and not the final
  // reply. Without a reply the test is marked failed and code 0xFFFF with no items comes back, so
  // the caller's own check of the code fails too.
  Reply Ask(RawFrameClient& c, uint16_t Code, const std::vector<std::string>& Items) {
    EXPECT_TRUE(c.Send(Code, Items));
    auto reply = c.Receive();
    EXPECT_TRUE(reply.has_value()) << "no reply to " << Code;
    return reply.value_or(Reply{0xFFFF, {}});
  }

  // A logged-in connection.
  std::unique_ptr<RawFrameClient> Client(const std::string& user, const std::string& process) {
    // The checks here are EXPECT because the fatal ASSERT macros work only in functions returning
    // void. A failed login therefore still returns a client, and the test goes on to fail at its
    // next request.
    auto c = std::make_unique<RawFrameClient>(port);
    EXPECT_EQ(Ask(*c, REQUEST_CONNECTPARAMS,
                  {ItemInt64(44500), ItemBool(false), process, ItemInt32(7)})
                  .code,
              0);
    // Both users were added with the same password, so the user name alone decides the rights a
    // client has.
    const std::string blob = testing_support::LoginBlob(user, "pw");
    EXPECT_EQ(Ask(*c, REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}).code, 0);
    return c;
  }

  int32_t OpenDatabase(RawFrameClient& c, const std::string& name) {
    const Reply r = Ask(c, REQUEST_OPENDATADIR, {name, ItemBool(false)});
    EXPECT_EQ(r.code, 0);
    // The handle is the first item of the reply. 0 stands for a reply without items and keeps the
    // helper from reading past the end.
    return r.items.empty() ? 0 : AsInt32(r.items[0]);
  }

  // A cursor open on "names"; Position receives its position block.
  struct Cursor {
    int32_t handle = 0;
    // Item 2 is the record count, items 7 to 9 form the triple, and item 7 alone is the bookmark
    // that block requests carry. This is a snapshot: a test that moves the cursor has to store the
    // block from the reply itself, or its next request repeats the old triple.
    std::vector<std::string> position;  // 10 items
    std::vector<std::string> fields;    // 768-byte definitions, when sent
  };
  // Takes two requests: the first creates a cursor in the database, the second opens it on the
  // table. If the first gives no handle, the cursor is returned with handle 0 and nothing is
  // opened.
  Cursor OpenNames(RawFrameClient& c, int32_t database) {
    Cursor cursor;
    Reply r = Ask(c, REQUEST_CREATECURSOR, {ItemInt32(database)});
    EXPECT_EQ(r.code, 0);
    if (r.items.empty()) return cursor;
    cursor.handle = AsInt32(r.items[0]);
    r = Ask(c, REQUEST_OPENCURSOR, {ItemInt32(cursor.handle), "names", ItemBool(false),
                                    ItemBool(false)});
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(r.items.size(), 11u);
    // Ten position items and one index position make 11. In a reply of 18 items the position block
    // is items 7 to 16, and item 17 is the index position.
    if (r.items.size() < 11) return cursor;
    // Position block and index position close the reply; a description may come first.
    cursor.position.assign(r.items.end() - 11, r.items.end() - 1);
    // Definitions start at item 4 and must stop before the closing 11 items. With 18 items, i runs
    // over 4, 5 and 6, giving three fields; with 11 items the loop does not run at all.
    for (size_t i = 4; i + 11 < r.items.size() && r.items[i].size() == 768; ++i)
      cursor.fields.push_back(r.items[i]);
    return cursor;
  }
  // Needs a filled position block, which OpenNames leaves empty when the open reply is too short.
  static std::vector<std::string> Triple(const Cursor& c) {
    return {c.position[7], c.position[8], c.position[9]};
  }
  // The record size the server's cursor uses: the size of an empty read's record.
  int32_t RecordSize(RawFrameClient& c, const Cursor& cursor) {
    // Asks for one record. Even on an empty table the reply has code 0 and one group whose last
    // item is a full record buffer, so its length is the size wanted. The request runs on the
    // server's cursor, but the caller's position block is not updated.
    std::vector<std::string> items{ItemInt32(cursor.handle)};
    for (auto& t : Triple(cursor)) items.push_back(t);
    items.push_back(ItemInt32(1));
    const Reply r = Ask(c, REQUEST_GETNEXTRECORD, items);
    EXPECT_EQ(r.code, 0);
    return r.items.empty() ? 0 : int32_t(r.items.back().size());
  }

  // Members are destroyed after TearDown, so this object outlives the server that works in its
  // folder.
  testing_support::TempDir dir;
  std::string books;
  uint16_t port = 0;
};

// A is taken by value so that a braced list or a shared vector can be extended without changing
// the caller's. Nested calls build a request in wire order: one handle, then the three triple
// items, then the rest.
std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TEST_F(RequestsFixture, ReadOnlyUserCannotChangeRecordsSingleOrInBlocks) {
  auto c = Client("reader", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Cursor cursor = OpenNames(*c, db);
  ASSERT_NE(cursor.handle, 0);
  const int32_t recordSize = RecordSize(*c, cursor);
  ASSERT_GT(recordSize, 0);
  // A field's first byte says whether it holds a value, so a record of zero bytes has NULL in
  // every field.
  const std::string record(size_t(recordSize), '\0');
  const std::string bookmark = cursor.position[7];
  // Taken after the cursor is open, so that changes made by opening do not count. Comparing the
  // files afterwards catches a write that the error code alone would hide.
  const auto before = testing_database::FolderContents(books);

  const std::vector<std::string> h{ItemInt32(cursor.handle)};
  const struct {
    uint16_t code;
    std::vector<std::string> items;
  } cases[] = {
      {REQUEST_APPENDRECORD, Join(Join(h, Triple(cursor)), {record, ItemBool(true), ItemInt32(0)})},
      {REQUEST_MODIFYRECORD,
       Join(Join(h, Triple(cursor)), {record, ItemBool(true), ItemBool(true), ItemInt32(0)})},
      {REQUEST_DELETERECORD, Join(Join(h, Triple(cursor)), {record, ItemBool(true)})},
      {REQUEST_ADDRECORDBLOCK, Join(h, {record, bookmark})},
      {REQUEST_UPDATERECORDBLOCK, Join(h, {record, bookmark})},
      {REQUEST_DELETERECORDBLOCK, Join(h, {ItemInt32(1), record, bookmark})},
  };
  // The block add carries no field values, unlike the complete one in
  // BlockAddWithBlobAndUnknownBlobHandle. Expecting KOLVEX_REMOTENOTAUTH for it thus also requires
  // the rights check to come before the values are unpacked.
  for (const auto& k : cases) {
    EXPECT_EQ(Ask(*c, k.code, k.items).code, KOLVEX_REMOTENOTAUTH) << "request " << k.code;
  }
  EXPECT_EQ(testing_database::FolderContents(books), before);
  // Reading is still allowed.
  EXPECT_EQ(Ask(*c, REQUEST_SETTOBEGIN, h).code, 0);
}

TEST_F(RequestsFixture, DatabaseWithoutReadRightIsNotOffered) {
  auto c = Client("reader", "PC1");
  // A database that exists but may not be read answers with the same code as a name that was never
  // configured, so the client cannot tell the two apart.
  EXPECT_EQ(Ask(*c, REQUEST_OPENDATADIR, {"Vault", ItemBool(false)}).code, KOLVEX_REMOTENODB);
  EXPECT_EQ(Ask(*c, REQUEST_OPENDATADIR, {"Nowhere", ItemBool(false)}).code, KOLVEX_REMOTENODB);
  // The session's own in-memory database, in any letter case.
  EXPECT_EQ(Ask(*c, REQUEST_OPENDATADIR, {"mEmOrY", ItemBool(false)}).code, 0);
}

TEST_F(RequestsFixture, TableNamesThatAreNotBareNamesAreRefused) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Reply created = Ask(*c, REQUEST_CREATECURSOR, {ItemInt32(db)});
  ASSERT_EQ(created.code, 0);
  const std::string cursor = created.items.at(0);
  // Covers both path separators, the parent folder alone and the empty name. Each goes through
  // three requests, since each of these takes a table name from the client.
  for (const std::string name : {"../x", "a/b", "a\\b", "..", ""}) {
    EXPECT_EQ(Ask(*c, REQUEST_OPENCURSOR, {cursor, name, ItemBool(false), ItemBool(false)}).code,
              KOLVEX_REMOTEINVREQUEST)
        << name;
    EXPECT_EQ(Ask(*c, REQUEST_GETDATAHEADER, {cursor, name}).code, KOLVEX_REMOTEINVREQUEST) << name;
    EXPECT_EQ(Ask(*c, REQUEST_TABLEEXISTS, {ItemInt32(db), name}).code, KOLVEX_REMOTEINVREQUEST)
        << name;
  }
  // The counterpart to the fifteen refusals above: a bare name still works on the same connection,
  // so the refusals are due to the names.
  const Reply exists = Ask(*c, REQUEST_TABLEEXISTS, {ItemInt32(db), "names"});
  ASSERT_EQ(exists.code, 0);
  EXPECT_EQ(exists.items.at(0), ItemBool(true));
  // Handles of objects the session does not hold.
  EXPECT_EQ(Ask(*c, REQUEST_TABLEEXISTS, {ItemInt32(db + 77), "names"}).code,
            KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(*c, REQUEST_SETTOBEGIN, {ItemInt32(9999)}).code, KOLVEX_REMOTEINVREQUEST);
}

// Appends records remotely and reads them back in one request, as a read-ahead would.
TEST_F(RequestsFixture, RecordsAppendedRemotelyReadBackInOneRequest) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  Cursor cursor = OpenNames(*c, db);
  ASSERT_EQ(cursor.fields.size(), 3u);  // ID, Name, Notes
  const int32_t recordSize = RecordSize(*c, cursor);
  // The server decides where a field lies in the record, so the test takes the offset from the
  // definition it was sent instead of assuming one.
  TKOLVEXFieldDefinition name;
  ReadFieldDefinition(reinterpret_cast<const uint8_t*>(cursor.fields[1].data()), name);
  ASSERT_EQ(name.FieldName, "Name");
  const std::vector<std::string> names{"Ayame", "Botan", "Chidori"};
  for (const std::string& n : names) {
    std::string record(size_t(recordSize), '\0');
    // One marks the field as not NULL and the text starts at the next byte. The zero bytes left
    // after it end the string, which the comparison on reading back relies on.
    record[name.Offset] = 1;
    std::memcpy(&record[name.Offset + 1], n.data(), n.size());
    const Reply r = Ask(*c, REQUEST_APPENDRECORD,
                        Join(Join({ItemInt32(cursor.handle)}, Triple(cursor)),
                             {record, ItemBool(true), ItemInt32(0)}));
    ASSERT_EQ(r.code, 0) << (r.items.size() > 5 ? r.items[5] : "");
    ASSERT_EQ(r.items.size(), 10u);
    // An append answers with a position block and nothing else. Storing it gives the next append
    // the triple of the cursor's present place.
    cursor.position = r.items;
  }
  EXPECT_EQ(AsInt32(cursor.position[2]), 3);  // record count

  Reply begin = Ask(*c, REQUEST_SETTOBEGIN, {ItemInt32(cursor.handle)});
  cursor.position = begin.items;
  // Ten records are asked for and three exist, so the server sends three groups and then a fourth
  // that reports the end: 48 items.
  const Reply r = Ask(*c, REQUEST_GETNEXTRECORD,
                      Join(Join({ItemInt32(cursor.handle)}, Triple(cursor)), {ItemInt32(10)}));
  ASSERT_EQ(r.code, 0);
  // Three groups of status 0 and one with the end-of-table status, 12 items each.
  ASSERT_EQ(r.items.size(), 4u * 12u);
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(r.items[g * 12], ItemUInt16(0));
    // The record is the last item of its group: for g = 1 that is item 23, and the name is read
    // from one byte past its offset, behind the NULL byte.
    EXPECT_STREQ(r.items[g * 12 + 11].c_str() + name.Offset + 1, names[g].c_str());
  }
  EXPECT_NE(r.items[3 * 12], ItemUInt16(0));
}

// Counts and sizes a client states are checked before anything is allocated; the
// connection goes on serving afterwards.
TEST_F(RequestsFixture, HostileCountsAndSizesGetErrorRepliesAndTheConnectionLivesOn) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Cursor cursor = OpenNames(*c, db);
  const int32_t recordSize = RecordSize(*c, cursor);
  const std::string h = ItemInt32(cursor.handle);
  const std::string record(size_t(recordSize), '\0');
  const auto triple = Triple(cursor);
  // Each case spoils the request in one respect. The sizes sit right at the limits: a record one
  // byte short, a bookmark one byte long, and 129 locate fields where the 256 bytes sent hold 128
  // two-byte numbers. Field 99 is far beyond the table's three.
  const struct {
    const char* what;
    uint16_t code;
    std::vector<std::string> items;
  } cases[] = {
      {"next n -1", REQUEST_GETNEXTRECORD, Join(Join({h}, triple), {ItemInt32(-1)})},
      {"block n -1", REQUEST_READNEXTRECORDBLOCK, {h, ItemInt32(-1)}},
      {"block n max", REQUEST_READNEXTRECORDBLOCK, {h, ItemInt32(0x7FFFFFFF)}},
      {"delete block n max", REQUEST_DELETERECORDBLOCK, {h, ItemInt32(0x7FFFFFFF), "", ""}},
      {"5000-byte key", REQUEST_FIND,
       Join(Join({h}, triple), {std::string(5000, 'k'), ItemInt32(1), ItemBool(false),
                                ItemUInt16(0), ItemBool(false)})},
      {"blob count 1e9", REQUEST_APPENDRECORD,
       Join(Join({h}, triple), {record, ItemBool(true), ItemInt32(1000000000)})},
      {"short record", REQUEST_APPENDRECORD,
       Join(Join({h}, triple), {record.substr(1), ItemBool(true), ItemInt32(0)})},
      {"long bookmark", REQUEST_SETTOBOOKMARK,
       {h, triple[0] + "x", ItemBool(false), ItemBool(false)}},
      {"locate 129 fields", REQUEST_LOCATE,
       Join(Join({h}, triple), {ItemUInt16(129), std::string(256, '\1'), record, ItemBool(false),
                                ItemUInt16(0), ItemBool(false)})},
      {"locate field outside", REQUEST_LOCATE,
       Join(Join({h}, triple), {ItemUInt16(1), ItemUInt16(99) + std::string(254, '\0'), record,
                                ItemBool(false), ItemUInt16(0), ItemBool(false)})},
      {"field value size", REQUEST_ADDRECORDBLOCK,
       {h, record, triple[0], "x", "y", "z"}},
      {"transaction table count", REQUEST_STARTTRANS, {ItemInt32(db), ItemInt32(1000000000)}},
  };
  for (const auto& k : cases) {
    const Reply r = Ask(*c, k.code, k.items);
    EXPECT_EQ(r.code, KOLVEX_UNCOMPRESS) << k.what;
    // Uses the same cursor after each refusal, which shows that the session and the cursor
    // survived as well as the socket.
    EXPECT_EQ(Ask(*c, REQUEST_SETTOBEGIN, {h}).code, 0) << "after " << k.what;
  }
  // A huge n reads what there is and stops at the first non-zero status.
  const Reply all = Ask(*c, REQUEST_GETNEXTRECORD, Join(Join({h}, triple), {ItemInt32(0x7FFFFFFF)}));
  EXPECT_EQ(all.code, 0);
  // None of the refused requests added a record, so the table is still empty and the reply is the
  // single group with the end status. The same n is refused for a block read but accepted here.
  EXPECT_EQ(all.items.size(), 12u);
}

TEST_F(RequestsFixture, RolledBackTransactionLeavesTheFilesAsTheyWere) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  Cursor cursor = OpenNames(*c, db);
  const int32_t recordSize = RecordSize(*c, cursor);
  // Flushing before the snapshot keeps changes still buffered for this table from reaching the
  // files between the two comparisons.
  ASSERT_EQ(Ask(*c, REQUEST_FLUSHBUFFERS,
                {ItemInt32(cursor.handle), ItemBool(true), ItemBool(false), ItemBool(true),
                 ItemBool(true), ItemBool(true)})
                .code,
            0);
  const auto before = testing_database::FolderContents(books);
  ASSERT_EQ(Ask(*c, REQUEST_STARTTRANS, {ItemInt32(db), ItemInt32(0)}).code, 0);
  const std::string record(size_t(recordSize), '\0');
  ASSERT_EQ(Ask(*c, REQUEST_APPENDRECORD, Join(Join({ItemInt32(cursor.handle)}, Triple(cursor)),
                                               {record, ItemBool(true), ItemInt32(0)}))
                .code,
            0);
  ASSERT_EQ(Ask(*c, REQUEST_ROLLBACKTRANS, {ItemInt32(db)}).code, 0);
  // The server is still running and the cursor still open, so the files have to be restored by the
  // rollback itself and not by closing the table.
  EXPECT_EQ(testing_database::FolderContents(books), before);
}

// Backup names are confined to the database's folder; progress travels as reports
// between the request and its reply.
TEST_F(RequestsFixture, BackupFilesStayInsideTheDatabaseFolder) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const std::string outside = dir.file("outside.bak");
  // Two folders up is the shared temporary folder: the name there is this test's own, so
  // that nobody else's file of that name can be taken for one the server wrote.
  const std::string twoUp = dir.path().filename().string() + "-x.bak";
  // The items after the name are the description, a byte, the table count with that one table, and
  // two flags, of which the first asks for progress reports.
  auto backup = [&](const std::string& name, bool progress) {
    return std::vector<std::string>{ItemInt32(db), name, "nightly", testing_support::ItemByte(0),
                                    ItemInt32(1), "names", ItemBool(progress), ItemBool(false)};
  };
  // One folder up, two folders up, an absolute path, and a climb that begins with a subfolder. The
  // info request must refuse the same names, or it would tell a client about files elsewhere.
  for (const std::string& name : {std::string("../outside.bak"), "../../" + twoUp,
                                  outside, std::string("sub/../../outside.bak")}) {
    EXPECT_EQ(Ask(*c, REQUEST_BACKUP, backup(name, false)).code, KOLVEX_REMOTENOTAUTH) << name;
    EXPECT_EQ(Ask(*c, REQUEST_BACKUPINFO, {ItemInt32(db), name}).code, KOLVEX_REMOTENOTAUTH);
  }
  // A link inside the folder that points out of it is followed before the check.
  std::filesystem::create_directory_symlink(dir.path(), std::filesystem::path(books) / "up");
  EXPECT_EQ(Ask(*c, REQUEST_BACKUP, backup("up/outside.bak", false)).code, KOLVEX_REMOTENOTAUTH);
  // Every refused name except the two-folders-up one resolves to this path, so one check covers
  // them all.
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / twoUp));
  // This place lies outside the test's own folder, so a file left by a failed check is removed by
  // hand. Removing a file that does not exist is not an error.
  std::filesystem::remove(dir.path().parent_path() / twoUp);

  // Sent without Ask, which would return the first progress report as if it were the reply.
  ASSERT_TRUE(c->Send(REQUEST_BACKUP, backup("nightly.bak", true)));
  int reports = 0;
  std::optional<Reply> r;
  // Reports need no answer, unlike the password question. The loop ends at the first frame with
  // another code, or when nothing more arrives, which the ASSERT after it turns into a failure.
  while ((r = c->Receive()) && r->code == KOLVEX_REMOTECALLBACK) {
    // The first item tells the kinds of callback apart: 4 for progress here, 0 for the password
    // question in the next test.
    EXPECT_EQ(r->items.at(0), ItemUInt16(4));
    ++reports;
  }
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->items.at(0), ItemBool(true));
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(books) / "nightly.bak"));
  const Reply info = Ask(*c, REQUEST_BACKUPINFO, {ItemInt32(db), "nightly.bak"});
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(info.items.at(1), "nightly");
  EXPECT_EQ(AsInt32(info.items.at(3)), 1);  // the one table
}

// A table's header and password go only to a session that knows the password.
TEST_F(RequestsFixture, DataHeaderOfAnEncryptedTableNeedsItsPassword) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Reply created = Ask(*c, REQUEST_CREATECURSOR, {ItemInt32(db)});
  ASSERT_EQ(created.code, 0);
  const std::string cursor = created.items.at(0);
  const Reply plain = Ask(*c, REQUEST_GETDATAHEADER, {cursor, "names"});
  ASSERT_EQ(plain.code, 0);
  EXPECT_EQ(plain.items.at(0).size(), 512u);
  EXPECT_EQ(plain.items.at(1), "");
  // The engine first asks the client for the password; declined, the header is refused.
  const Reply question = Ask(*c, REQUEST_GETDATAHEADER, {cursor, "secret"});
  ASSERT_EQ(question.code, KOLVEX_REMOTECALLBACK);
  EXPECT_EQ(question.items.at(0), ItemUInt16(0));
  // The server is still in the middle of the header request, so what comes back after this answer
  // is the reply to that request.
  const Reply refused = Ask(*c, REQUEST_CALLBACKRESPONSE, {ItemBool(false)});
  EXPECT_EQ(refused.code, KOLVEX_NOTSUFFTABLERIGHTS);
  // Looks through the whole refusal, since an error's text items could give the password away as
  // well as the password item.
  for (const std::string& item : refused.items) EXPECT_EQ(item.find("kiri"), std::string::npos);
  ASSERT_EQ(Ask(*c, REQUEST_ADDPASSWORD, {"kiri"}).code, 0);
  // With the password added to the session, the same request is answered at once and no question
  // comes first.
  const Reply known = Ask(*c, REQUEST_GETDATAHEADER, {cursor, "secret"});
  ASSERT_EQ(known.code, 0);
  EXPECT_EQ(known.items.at(1), "kiri");
}

// A block add carries its field values and BLOB contents in the request; an unknown
// BLOB handle of a single append is refused before the record is written.
TEST_F(RequestsFixture, BlockAddWithBlobAndUnknownBlobHandle) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Cursor cursor = OpenNames(*c, db);
  ASSERT_EQ(cursor.fields.size(), 3u);
  const int32_t recordSize = RecordSize(*c, cursor);
  const std::string h = ItemInt32(cursor.handle);
  std::vector<TKOLVEXFieldDefinition> fields(3);
  for (size_t i = 0; i < 3; ++i)
    ReadFieldDefinition(reinterpret_cast<const uint8_t*>(cursor.fields[i].data()), fields[i]);
  const std::string record(size_t(recordSize), '\0');

  // A value in a block request is one NULL byte followed by the field's DataSize bytes. Numbers
  // are stored low byte first, so setting the first value byte gives ID 7.
  std::string id(size_t(fields[0].DataSize) + 1, '\0');
  id[0] = 1;
  id[1] = 7;
  std::string name(size_t(fields[1].DataSize) + 1, '\0');
  name[0] = 1;
  std::memcpy(&name[1], "Daisy", 5);
  // The NULL byte is followed by eight bytes that begin with the content's length, 5 for "hello".
  // The content itself travels as a separate item after the field values.
  std::string blob(9, '\0');
  blob[0] = 1;
  blob[1] = 5;
  const Reply added = Ask(*c, REQUEST_ADDRECORDBLOCK,
                          {h, record, cursor.position[7], id, name, blob, "hello"});
  ASSERT_EQ(added.code, 0) << (added.items.size() > 5 ? added.items[5] : "");
  // Ten position items come first, so the number of records added is item 10.
  EXPECT_EQ(AsInt32(added.items.at(10)), 1);  // records added
  EXPECT_EQ(AsInt32(added.items.at(2)), 1);   // record count

  // A BLOB content shorter than its stated size is refused.
  blob[1] = 50;
  EXPECT_EQ(Ask(*c, REQUEST_ADDRECORDBLOCK, {h, record, cursor.position[7], id, name, blob, "hello"})
                .code,
            KOLVEX_UNCOMPRESS);

  const Reply unknown = Ask(*c, REQUEST_APPENDRECORD,
                            Join(Join({h}, Triple(cursor)),
                                 {record, ItemBool(true), ItemInt32(1), ItemInt32(5),
                                  ItemBool(false), ItemInt32(0)}));
  EXPECT_EQ(unknown.code, KOLVEX_INVALIDBLOBHANDLE);
  const Reply end = Ask(*c, REQUEST_SETTOEND, {h});
  ASSERT_EQ(end.code, 0);
  // The count is still that of the first add, so neither of the two refused requests left a record
  // behind.
  EXPECT_EQ(AsInt32(end.items.at(2)), 1);
}

// A client that vanishes inside a transaction: once its dead session expires, the
// transaction is rolled back and another client can lock the table and sees nothing.
TEST_F(RequestsFixture, ExpiredDeadSessionRollsItsTransactionBack) {
  int32_t id = 0;
  {
    // Logs in by hand because Client does not hand out the session ID, which the connect reply
    // carries as its first item and the test needs to find the session later.
    RawFrameClient a(port);
    const Reply connected =
        Ask(a, REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PCA", ItemInt32(7)});
    ASSERT_EQ(connected.code, 0);
    id = AsInt32(connected.items.at(0));
    const std::string blob = testing_support::LoginBlob("writer", "pw");
    ASSERT_EQ(Ask(a, REQUEST_LOGIN, {ItemInt32(int32_t(blob.size())), blob}).code, 0);
    const int32_t db = OpenDatabase(a, "Books");
    const Cursor cursor = OpenNames(a, db);
    const int32_t recordSize = RecordSize(a, cursor);
    ASSERT_EQ(Ask(a, REQUEST_STARTTRANS, {ItemInt32(db), ItemInt32(0)}).code, 0);
    ASSERT_EQ(Ask(a, REQUEST_APPENDRECORD,
                  Join(Join({ItemInt32(cursor.handle)}, Triple(cursor)),
                       {std::string(size_t(recordSize), '\0'), ItemBool(true), ItemInt32(0)}))
                  .code,
              0);
    a.Close();  // gone without a word, as a killed process goes
  }
  // The server notices the closed socket on a thread of its own, so the test waits until no
  // session counts as connected before it touches this one.
  ASSERT_TRUE(testing_sockets::Eventually(
      [] { return Server().GetConnectedServerSessionCount() == 0; }));
  TKOLVEXServerSession* dead = Server().AcquireServerSession(id, true);
  ASSERT_NE(dead, nullptr);
  dead->FLastConnected = rtl::Now() - 1.0;  // a day ago: past any expiry
  // The session has to be unlocked before the sweep, which is what rolls the transaction back and
  // removes it.
  Server().UnlockSession(dead);
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().AcquireServerSession(id, false), nullptr);

  auto b = Client("writer", "PCB");
  const int32_t db = OpenDatabase(*b, "Books");
  const Cursor cursor = OpenNames(*b, db);
  // The lock is granted only if the dead session's transaction no longer holds the table. The
  // reply's record count then shows that the append was undone.
  const Reply locked = Ask(*b, REQUEST_LOCKTABLE, {ItemInt32(cursor.handle)});
  ASSERT_EQ(locked.code, 0);
  EXPECT_EQ(AsInt32(locked.items.at(2)), 0);  // none of the appends
}

// Closing a database frees its cursors: their handles are no longer the session's.
TEST_F(RequestsFixture, CursorHandlesEndWithTheirDatabase) {
  auto c = Client("writer", "PC1");
  const int32_t db = OpenDatabase(*c, "Books");
  const Cursor cursor = OpenNames(*c, db);
  ASSERT_EQ(Ask(*c, REQUEST_CLOSEDATADIR, {ItemInt32(db)}).code, 0);
  // The client never freed the cursor itself. Both cursor requests and the one with the database
  // handle must now be refused as unknown handles.
  EXPECT_EQ(Ask(*c, REQUEST_SETTOBEGIN, {ItemInt32(cursor.handle)}).code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(*c, REQUEST_FREECURSOR, {ItemInt32(cursor.handle)}).code, KOLVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Ask(*c, REQUEST_GETTABLENAMES, {ItemInt32(db)}).code, KOLVEX_REMOTEINVREQUEST);
}

TEST_F(RequestsFixture, UsersAskOnlyAboutThemselves) {
  auto c = Client("reader", "PC1");
  const Reply own = Ask(*c, REQUEST_GETDBUSER, {"Books", "reader"});
  ASSERT_EQ(own.code, 0);
  EXPECT_EQ(uint32_t(AsInt32(own.items.at(0))), kReadOnly);
  // "writer" does have rights on this database, yet the answer is that there is no such user, so
  // the request does not reveal who else has access.
  EXPECT_EQ(Ask(*c, REQUEST_GETDBUSER, {"Books", "writer"}).code, KOLVEX_REMOTENODBUSER);
  EXPECT_EQ(Ask(*c, 840, {"writer", "new"}).code, KOLVEX_REMOTENOUSER);
  EXPECT_EQ(Ask(*c, 840, {"reader", "new"}).code, 0);
  const Reply names = Ask(*c, REQUEST_GETDBNAMES, {});
  ASSERT_EQ(names.code, 0);
  ASSERT_GE(names.items.size(), 2u);
  // The first item counts the names that follow it.
  EXPECT_EQ(size_t(AsInt32(names.items[0])), names.items.size() - 1);
  EXPECT_EQ(names.items[1], "Books");
}

}  // namespace
}  // namespace kolvex
