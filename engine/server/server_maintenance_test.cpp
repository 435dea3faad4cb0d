// Maintenance, index and BLOB requests and the dispatcher, sent as raw frames to a server
// inside the test process over real sockets, on real tables: names that would leave the
// database folder, hostile counts, confined import and export files, progress and log
// callbacks, and a data-lost question answered "stop" or cut off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_key.h"
#include "engine/server/server_requests_testing.h"

namespace kolvex::server_testing {
namespace {

// Drives the server's table, index, text file and BLOB handlers through real connections and
// checks the reply codes as well as the tables left on disk. The two builders in the fixture turn
// a table definition into the flat, positional item list a request carries, and let a test state a
// count that disagrees with the definitions that follow it. Tests pass these lists to Ask, which
// takes an optional handler for callback frames that arrive before the reply. Where a client has
// reworked a table, its cursor is closed or its session ended before the records are counted and
// the table verified.
class MaintenanceTest : public ServerRequestsFixture {
 protected:
  // The items of a create request for a table like "names", after the cursor handle.
  std::vector<std::string> CreateItems(const std::string& Table, int32_t StopWordCount,
                                       uint16_t FieldCount = 0xFFFF, uint8_t IndexCount = 0xFF) {
    // The defaults 0xFFFF and 0xFF mean "send the true count". Any other value changes only the
    // count item: the definitions packed below stay those of this table, so FieldCount 40 claims
    // forty fields but carries no more than the table has.
    const TKOLVEXTableDefinition d = testing_database::NamesTable(true);
    std::vector<std::string> items{Table, ItemBool(false), ItemInt32(0), ItemUInt16(1),
                                   ItemUInt16(0), ItemBool(false), "", "a table", ItemInt32(1024),
                                   ItemInt32(512), ItemInt32(0), ItemInt32(StopWordCount)};
    // A negative count adds no words, so -1 and -2 go out as a bare count. With 2, the items
    // "word0" and "word1" follow it.
    for (int32_t i = 0; i < StopWordCount; ++i) items.push_back("word" + std::to_string(i));
    items.push_back("");
    items.push_back("");
    items.push_back(ItemBool(false));  // Overwrite
    items.push_back(ItemUInt16(FieldCount == 0xFFFF ? uint16_t(d.Fields.size()) : FieldCount));
    // One buffer serves every definition, because push_back copies it into the list before the
    // next definition overwrites it.
    std::string bytes(FieldDefinitionSize, '\0');
    for (const TKOLVEXFieldDefinition& f : d.Fields) {
      WriteFieldDefinition(f, reinterpret_cast<uint8_t*>(bytes.data()));
      items.push_back(bytes);
    }
    const uint8_t indexes = IndexCount == 0xFF ? d.SecondaryIndexCount : IndexCount;
    items.push_back(ItemByte(indexes));
    std::string index(IndexDefinitionSize, '\0');
    // The bound is inclusive: position 0 comes ahead of the secondary indexes and is not part of
    // their count. With one secondary index, positions 0 and 1 are sent.
    for (int32_t pos = 0; pos <= d.SecondaryIndexCount; ++pos) {
      WriteIndexDefinition(d.Indexes[size_t(pos)], reinterpret_cast<uint8_t*>(index.data()));
      items.push_back(index);
    }
    // The text index has its own position in the array and travels last, outside the count sent
    // above. It is packed even when IndexCount is overridden.
    WriteIndexDefinition(d.Indexes[TextIndexPosition], reinterpret_cast<uint8_t*>(index.data()));
    items.push_back(index);
    return items;
  }
  // An export or import request of all fields of "names" to File.
  std::vector<std::string> TextItems(const Cursor& C, const std::string& File, uint16_t Count = 3,
                                     size_t Definitions = 3) {
    std::vector<std::string> items{ItemInt32(C.handle)};
    for (auto& t : C.triple()) items.push_back(t);
    items.push_back(File);
    items.push_back(ItemByte(','));
    // Count is what the request claims and Definitions is how many follow. A call with 20 and 3
    // makes a reader that trusts the count run on into the format items behind the third
    // definition.
    items.push_back(ItemUInt16(Count));
    const TKOLVEXTableDefinition d = testing_database::NamesTable(true);
    std::string bytes(FieldDefinitionSize, '\0');
    // The second bound keeps a large Definitions from reading past the table's own fields.
    for (size_t i = 0; i < Definitions && i < d.Fields.size(); ++i) {
      WriteFieldDefinition(d.Fields[i], reinterpret_cast<uint8_t*>(bytes.data()));
      items.push_back(bytes);
    }
    for (const std::string& s : {std::string("yyyy-mm-dd"), std::string("hh:nn:ss")}) items.push_back(s);
    items.push_back(ItemByte('.'));
    items.push_back(ItemBool(true));   // headers
    items.push_back(ItemBool(false));  // progress
    return items;
  }
};

// Codes the main port does not serve and a number that is no request, 991, must get the same
// refusal. All go over one connection, and the name and description requests after them succeed on
// it, so a refusal must not cost the client its session.
TEST_F(MaintenanceTest, DispatcherAnswersWhatTheMainServerDoesNotServeWith11308) {
  auto c = Client();
  for (uint16_t code : {uint16_t(REQUEST_GETFILTEROPTIMIZELEVEL), uint16_t(REQUEST_CALLBACKRESPONSE),
                        uint16_t(REQUEST_GETUSERNAMES), uint16_t(REQUEST_ADDUSER),
                        uint16_t(REQUEST_STARTSERVER), uint16_t(REQUEST_REMOVESESSION), uint16_t(991)}) {
    const Reply r = Ask(*c, code, {ItemBool(true)});
    EXPECT_EQ(r.code, KOLVEX_REMOTEINVREQUEST) << "request " << code;
    // An empty error context: eight empty texts and the position.
    ASSERT_GE(r.items.size(), 6u);
    EXPECT_EQ(r.items[5], "");
  }
  Reply r = Ask(*c, REQUEST_GETSERVERNAME, {});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.items.at(0), Server().Name());
  r = Ask(*c, REQUEST_GETSERVERDESC, {});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.items.at(0), Server().Description());
  for (uint16_t code : {REQUEST_GETDATETIME, REQUEST_GETUTCDATETIME}) {
    r = Ask(*c, code, {});
    ASSERT_EQ(r.code, 0);
    double value = 0;
    // The size is asserted first because memcpy takes eight bytes from the item whatever its
    // length. The value is compared only with a lower bound, so the test does not depend on the
    // time zone or on the two clocks agreeing.
    ASSERT_EQ(r.items.at(0).size(), 8u);
    std::memcpy(&value, r.items[0].data(), 8);
    EXPECT_GT(value, 40000.0) << "a date after 2009";
  }
  // Not logged in: refused before any handler runs.
  RawFrameClient fresh(port);
  // The handshake has to succeed, so that the missing login is the only difference from the
  // connection above, where the same GETSERVERNAME request was answered.
  ASSERT_EQ(Ask(fresh, REQUEST_CONNECTPARAMS, {ItemInt64(44500), ItemBool(false), "PC2", ItemInt32(1)}).code, 0);
  EXPECT_EQ(Ask(fresh, REQUEST_GETSERVERNAME, {}).code, KOLVEX_REMOTEINVREQUEST);
}

// The stop word count has three meanings: -1 asks for the engine's defaults, 0 for none at all,
// and a positive number for just the words sent. Each case reads the count back from the created
// table through TEXTINDEXPARAMS.
TEST_F(MaintenanceTest, CreateTableTakesStopWordsAsSentAndClosesTheCursor) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const struct {
    const char* table;
    int32_t stopWords;
    bool defaults;
  } cases[] = {{"plain", -1, true}, {"nowords", 0, false}, {"two", 2, false}};
  for (const auto& k : cases) {
    // Each round takes a new cursor, since the one before it is left open on its table.
    const int32_t cursor = NewCursor(*c, db);
    ASSERT_EQ(Ask(*c, REQUEST_CREATETABLE, Join({ItemInt32(cursor)}, CreateItems(k.table, k.stopWords))).code, 0)
        << k.table;
    // The cursor ends closed: it opens on the new table as any other.
    const Reply open = Ask(*c, REQUEST_OPENCURSOR, {ItemInt32(cursor), k.table, ItemBool(false), ItemBool(false)});
    ASSERT_EQ(open.code, 0) << k.table;
    const Reply params = Ask(*c, REQUEST_TEXTINDEXPARAMS, {ItemInt32(cursor)});
    ASSERT_EQ(params.code, 0);
    const int32_t count = AsInt32(params.items.at(0));
    if (k.defaults)
      EXPECT_GT(count, 0) << "the engine's default stop words";
    else
      EXPECT_EQ(count, k.stopWords) << k.table;
  }
  // A second create without Overwrite finds the table.
  const int32_t cursor = NewCursor(*c, db);
  // "plain" exists since the first round of the loop, and CreateItems always sends Overwrite as
  // false.
  EXPECT_EQ(Ask(*c, REQUEST_CREATETABLE, Join({ItemInt32(cursor)}, CreateItems("plain", -1))).code,
            KOLVEX_TABLEEXISTS);
}

// Covers parent paths, absolute paths, a subfolder and the bare "..", in each place where a
// request takes a table name. For a rename both the old and the new name are tried, and for a copy
// the target.
TEST_F(MaintenanceTest, TableNamesThatAreNotBareNamesAreRefusedAndNothingChanges) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  // Taken before the first bad request and compared after the last one, so a handler that refuses
  // but has already created, renamed or removed something still fails the test.
  const auto before = Snapshot();
  const int32_t k = NewCursor(*c, db);
  const std::string h = ItemInt32(k);
  const std::vector<std::pair<uint16_t, std::vector<std::string>>> cases = {
      {REQUEST_CREATETABLE, Join({h}, CreateItems("../evil", -1))},
      {REQUEST_CREATETABLE, Join({h}, CreateItems(dir.path().string() + "/evil", -1))},
      {REQUEST_REPAIRTABLE, {h, "../books/names", ItemBool(false), ItemBool(false), ItemBool(false),
                             ItemBool(false), ItemBool(false)}},
      {REQUEST_UPGRADETABLE, {h, "/tmp/names", ItemBool(false), ItemBool(false)}},
      {REQUEST_DELETETABLE, {h, "../books/names"}},
      {REQUEST_RENAMETABLE, {h, "names", "../stolen"}},
      {REQUEST_RENAMETABLE, {h, "..", "x"}},
      {REQUEST_OPTIMIZETABLE, {h, "sub/names", "", ItemBool(true), ItemBool(false)}},
      {REQUEST_COPYTABLE, {ItemInt32(names.handle), "", "../copy", ItemBool(true), ItemBool(false), ItemBool(true)}},
  };
  for (const auto& [code, items] : cases)
    EXPECT_EQ(Ask(*c, code, items).code, KOLVEX_REMOTEINVREQUEST) << "request " << code << " " << items[1];
  // A copy into another folder named as a database finds no database of that name.
  EXPECT_EQ(Ask(*c, REQUEST_COPYTABLE, {ItemInt32(names.handle), dir.path().string(), "copy",
                                         ItemBool(true), ItemBool(false), ItemBool(true)})
                .code,
            KOLVEX_REMOTENODB);
  // This comparison must come before the valid rename and copy below, which do change the folder.
  EXPECT_EQ(Snapshot(), before);
  // The same requests with bare names work.
  ASSERT_EQ(Ask(*c, REQUEST_RENAMETABLE, {h, "dups", "dups2"}).code, 0);
  ASSERT_EQ(Ask(*c, REQUEST_COPYTABLE, {ItemInt32(names.handle), "", "copy", ItemBool(true), ItemBool(false),
                                         ItemBool(true)})
                .code,
            0);
  // The counts show that contents came along and not just names: "names" holds four records and
  // "dups" three.
  EXPECT_EQ(CountRecords("copy"), 4);
  EXPECT_EQ(CountRecords("dups2"), 3);
}

// Every case is well formed except for one count, size or record length, and all must give the
// same code. The limits are probed just past their edge where possible: a PUTBLOB claims 11 bytes
// and carries 10, and a record is one byte short.
TEST_F(MaintenanceTest, HostileCountsAndSizesAre15002BeforeAnythingRuns) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  // An empty record would make substr(1) in the last case throw std::out_of_range, so the test
  // stops here if the cursor reports no record size.
  ASSERT_GT(names.recordSize, 0);
  const std::string h = ItemInt32(names.handle);
  const int32_t fresh = NewCursor(*c, db);
  const std::string record(size_t(names.recordSize), '\0');
  // Fields are addressed by number in BLOB requests; 3 is the one used as the BLOB field here.
  const std::string notes = ItemUInt16(3);
  const auto before = testing_database::FolderContents(books);
  const std::vector<std::pair<std::string, std::pair<uint16_t, std::vector<std::string>>>> cases = {
      {"1025 fields", {REQUEST_CREATETABLE, Join({ItemInt32(fresh)}, CreateItems("wide", -1, 1025))}},
      {"fields beyond the items", {REQUEST_CREATETABLE, Join({ItemInt32(fresh)}, CreateItems("wide", -1, 40))}},
      {"31 indexes", {REQUEST_CREATETABLE, Join({ItemInt32(fresh)}, CreateItems("wide", -1, 0xFFFF, 31))}},
      {"stop words -2", {REQUEST_CREATETABLE, Join({ItemInt32(fresh)}, CreateItems("wide", -2))}},
      {"import count beyond its items",
       {REQUEST_IMPORTTABLE, TextItems(names, "in.csv", 20, 3)}},
      {"GETBLOB negative", {REQUEST_GETBLOB, {h, notes, record, ItemInt32(0), ItemInt32(-1), ItemBool(false)}}},
      {"GETBLOB past the frame cap",
       {REQUEST_GETBLOB, {h, notes, record, ItemInt32(0), ItemInt32(0x7FFFFFFF), ItemBool(false)}}},
      {"PUTBLOB count above its content",
       {REQUEST_PUTBLOB, {h, notes, record, ItemInt32(0), ItemInt32(11), std::string(10, 'x'), ItemBool(false)}}},
      {"record shorter than the cursor's",
       {REQUEST_GETBLOBSIZE, {h, notes, record.substr(1), ItemBool(false)}}},
  };
  for (const auto& [what, request] : cases)
    EXPECT_EQ(Ask(*c, request.first, request.second).code, KOLVEX_UNCOMPRESS) << what;
  // Compares the folder as a whole, so a table "wide" left half created by one of the refused
  // requests would show up.
  EXPECT_EQ(testing_database::FolderContents(books), before);
}

// The refused names fall into three groups: paths that end outside the folder, including one that
// first steps into "sub" and then climbs out; files the engine itself uses, one in capitals so
// that a case-sensitive check would miss it; and the empty name.
TEST_F(MaintenanceTest, ExportAndImportFilesStayInsideTheFolderAndAreNeverTheEnginesOwn) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const Cursor names = Open(*c, db, "names");
  const auto before = Snapshot();
  for (const std::string& file :
       {std::string("../x.csv"), (dir.path() / "x.csv").string(), std::string("names.dat"),
        std::string("DUPS.IDX"), std::string("names.dbk"), std::string("kolvex.lck"),
        std::string("sub/../../x.csv"), std::string("")}) {
    // Export and import are both tried with each name, as one would overwrite the file and the
    // other would read it. The user may do both, so the refusal can only come from the name.
    EXPECT_EQ(Ask(*c, REQUEST_EXPORTTABLE, TextItems(names, file)).code, KOLVEX_REMOTENOTAUTH) << file;
    EXPECT_EQ(Ask(*c, REQUEST_IMPORTTABLE, TextItems(names, file)).code, KOLVEX_REMOTENOTAUTH) << file;
  }
  EXPECT_EQ(Snapshot(), before);

  // Inside the folder: written, and read back into another table.
  ASSERT_EQ(Ask(*c, REQUEST_EXPORTTABLE, TextItems(names, "out.csv")).code, 0);
  // Reads the file directly from disk, which proves that it landed in the database folder and
  // holds record data before the import relies on it.
  std::ifstream in(books + "/out.csv");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Chiba"), std::string::npos);
  const int32_t k = NewCursor(*c, db);
  // "back" is created from the same definition as "names", so the field definitions TextItems
  // sends fit both the export and the import.
  ASSERT_EQ(Ask(*c, REQUEST_CREATETABLE, Join({ItemInt32(k)}, CreateItems("back", -1))).code, 0);
  const Cursor back = Open(*c, db, "back");
  ASSERT_EQ(Ask(*c, REQUEST_IMPORTTABLE, TextItems(back, "out.csv")).code, 0);
  // The file was written with a header row and is read with the same flag, so four records means
  // that the header did not become a fifth.
  EXPECT_EQ(CountRecords("back"), 4);
  // The reader holds no insert right: import is refused before the file is looked at.
  auto r = Client("reader");
  // The file "out.csv" is known to import well by now, so the reader's refusal comes from the
  // missing right. The export that follows succeeds for the same user, as it only reads the table.
  const Cursor theirs = Open(*r, OpenDatabase(*r), "names");
  EXPECT_EQ(Ask(*r, REQUEST_IMPORTTABLE, TextItems(theirs, "out.csv")).code, KOLVEX_REMOTENOTAUTH);
  EXPECT_EQ(Ask(*r, REQUEST_EXPORTTABLE, TextItems(theirs, "mine.csv")).code, 0);
}

TEST_F(MaintenanceTest, RepairReportsSteppedProgressAndLogLinesBeforeItsReply) {
  auto c = Client();
  const int32_t k = NewCursor(*c, OpenDatabase(*c));
  const Reply r = Ask(*c, REQUEST_REPAIRTABLE,
                      {ItemInt32(k), "names", ItemBool(false), ItemBool(false), ItemBool(true), ItemBool(true),
                       ItemBool(true)},
                      Reports);
  // Ask returns once the reply itself arrives; the callback frames received before it are
  // collected in callbacks and examined below.
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.items.size(), 1u);
  int steps = 0, logs = 0;
  for (const Reply& cb : callbacks) {
    // Kind 4 is stepped progress and carries three items, kind 5 is a log line. Any other kind
    // during a repair fails the test, and at least one of each must come.
    if (Kind(cb) == 4) {
      ++steps;
      EXPECT_EQ(cb.items.size(), 3u);
    }
    if (Kind(cb) == 5) ++logs;
    EXPECT_TRUE(Kind(cb) == 4 || Kind(cb) == 5) << Kind(cb);
  }
  EXPECT_GT(steps, 0);
  EXPECT_GT(logs, 0);
  // Optimizing reports plain progress only (a table this small may report none), and
  // leaves no backups behind when asked not to.
  callbacks.clear();
  const Reply optimized = Ask(*c, REQUEST_OPTIMIZETABLE,
                              {ItemInt32(k), "names", "ByName", ItemBool(true), ItemBool(true)}, Reports);
  ASSERT_EQ(optimized.code, 0);
  // Passes with no callbacks at all, and otherwise accepts only kind 2, the plain progress.
  for (const Reply& cb : callbacks) EXPECT_EQ(Kind(cb), 2);
  EXPECT_FALSE(std::filesystem::exists(books + "/names.dbk"));
  // Ends the client's session first, so that the count and the verification do not meet a table it
  // still holds.
  Logout(*c);
  EXPECT_EQ(CountRecords("names"), 4);
  EXPECT_TRUE(Verifies("names"));
}

// A unique index over "dups" would drop one of the two "Endo" records: the client is
// asked, and both "stop" and a connection cut while the question waits leave the table.
TEST_F(MaintenanceTest, DataLostQuestionAnsweredStopOrCutOffLeavesTheTable) {
  TKOLVEXIndexDefinition unique;
  unique.IndexName = "UniqueName";
  unique.KeyUnique = true;
  unique.KeyFieldCount = 1;
  // The key is the single field number 2, the one in which two records of "dups" share a value.
  unique.KeyFields[0] = 2;
  std::string index(IndexDefinitionSize, '\0');
  WriteIndexDefinition(unique, reinterpret_cast<uint8_t*>(index.data()));
  const auto request = [&](const Cursor& C) {
    return Join(Join({ItemInt32(C.handle)}, C.triple()), {index, ItemBool(true), ItemBool(true)});
  };
  {
    auto c = Client();
    const Cursor dups = Open(*c, OpenDatabase(*c), "dups", true);
    int questions = 0;
    // Only kind 6, the data-lost question, gets an answer. For other callbacks, such as progress,
    // the handler returns an empty optional.
    Ask(*c, REQUEST_ADDSECONDARYINDEX, request(dups), [&](const Reply& cb) {
      if (Kind(cb) != 6) return std::optional<std::vector<std::string>>();
      ++questions;
      EXPECT_EQ(cb.items.size(), 5u);  // kind, cause, context, Continue, StopAsking
      // The answer's order is Continue, then StopAsking; both false means stop. Since a stop ends
      // the build, exactly one question is expected even though the client did not ask to be
      // spared further ones.
      return std::optional<std::vector<std::string>>({ItemBool(false), ItemBool(false)});
    });
    EXPECT_EQ(questions, 1);
    // Closing the cursor shows that the session outlived the stopped build, and it releases the
    // table for the checks below.
    EXPECT_EQ(Ask(*c, REQUEST_CLOSECURSOR, {ItemInt32(dups.handle)}).code, 0);
  }
  EXPECT_EQ(CountRecords("dups"), 3);
  EXPECT_TRUE(Verifies("dups"));
  {
    auto c = Client();
    // Kept now because the session must be removed by number after its connection is gone.
    const int32_t session = lastSession;
    const Cursor dups = Open(*c, OpenDatabase(*c), "dups", true);
    // Sent without Ask, which would stay until the final reply. This case has to leave while the
    // question is still open.
    ASSERT_TRUE(c->Send(REQUEST_ADDSECONDARYINDEX, request(dups)));
    for (;;) {
      auto cb = c->Receive();
      ASSERT_TRUE(cb.has_value());
      // Frames of other kinds are passed over until the question comes. A final reply has another
      // code and fails here, so the loop cannot run past the end of the request.
      ASSERT_EQ(cb->code, KOLVEX_REMOTECALLBACK);
      if (Kind(*cb) == 6) break;
    }
    c->Close();
    // The stopped build ends on the server's thread; the session, left to wait for a
    // reconnect, holds the table open until it is removed.
    RemoveSession(session);
  }
  EXPECT_EQ(CountRecords("dups"), 3);
  EXPECT_TRUE(Verifies("dups"));
  // Answered "go on", the duplicate goes and the index is built.
  {
    auto c = Client();
    const Cursor dups = Open(*c, OpenDatabase(*c), "dups", true);
    const Reply r = Ask(*c, REQUEST_ADDSECONDARYINDEX, request(dups), [&](const Reply& cb) {
      return Kind(cb) == 6 ? std::optional<std::vector<std::string>>({ItemBool(true), ItemBool(true)})
                           : std::nullopt;
    });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Ask(*c, REQUEST_CLOSECURSOR, {ItemInt32(dups.handle)}).code, 0);
  }
  // One of the three records was the duplicate, so two remain.
  EXPECT_EQ(CountRecords("dups"), 2);
  EXPECT_TRUE(Verifies("dups"));
}

// An alteration that makes "ByName" unique over "dups" asks about the duplicate; stopped,
// the table keeps its records and its old index.
TEST_F(MaintenanceTest, AlterStoppedAtItsDataLostQuestionLeavesTheTable) {
  TKOLVEXTableDefinition d = testing_database::NamesTable(false);
  // Position 1 is "ByName". The rest of the definition is unchanged, so the question can only come
  // from the new uniqueness.
  d.Indexes[1].KeyUnique = true;
  // The fixed items of an alter request, ending with the field count. Their order differs from
  // that of a create request, which is why CreateItems is not used here.
  std::vector<std::string> items{"dups", ItemInt32(0), ItemUInt16(1), ItemUInt16(0), ItemBool(false), "", "",
                                 ItemInt32(1024), ItemInt32(512), ItemInt32(-1), ItemInt32(-1), "", "",
                                 ItemBool(true), ItemBool(true), ItemBool(true),
                                 ItemUInt16(uint16_t(d.Fields.size()))};
  std::string bytes(FieldDefinitionSize, '\0');
  for (const TKOLVEXFieldDefinition& f : d.Fields) {
    WriteFieldDefinition(f, reinterpret_cast<uint8_t*>(bytes.data()));
    items.push_back(bytes);
  }
  items.push_back(ItemByte(d.SecondaryIndexCount));
  std::string index(IndexDefinitionSize, '\0');
  for (int32_t pos = 0; pos <= d.SecondaryIndexCount; ++pos) {
    WriteIndexDefinition(d.Indexes[size_t(pos)], reinterpret_cast<uint8_t*>(index.data()));
    items.push_back(index);
  }
  WriteIndexDefinition(d.Indexes[TextIndexPosition], reinterpret_cast<uint8_t*>(index.data()));
  items.push_back(index);
  const auto before = Snapshot();
  auto c = Client();
  const int32_t k = NewCursor(*c, OpenDatabase(*c));
  int questions = 0;
  Ask(*c, REQUEST_ALTERTABLE, Join({ItemInt32(k)}, items), [&](const Reply& cb) {
    if (Kind(cb) != 6) return std::optional<std::vector<std::string>>();
    ++questions;
    return std::optional<std::vector<std::string>>({ItemBool(false), ItemBool(false)});
  });
  EXPECT_EQ(questions, 1);
  Logout(*c);
  // Compared only after the logout and against the state before the login, so the stopped
  // alteration must leave neither changed files nor leftovers of its rebuild.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(CountRecords("dups"), 3);
  EXPECT_TRUE(Verifies("dups"));
  // A reader holds no alter right: refused before the items are read.
  auto r = Client("reader");
  // Only the cursor handle is sent. If the items were read first, the request would fail as
  // malformed and not with the missing right.
  EXPECT_EQ(Ask(*r, REQUEST_ALTERTABLE, {ItemInt32(NewCursor(*r, OpenDatabase(*r)))}).code, KOLVEX_REMOTENOTAUTH);
}

// The engine asks the client for the password of an encrypted table inside the open
// request; the client adds it with a nested request and has the engine try again.
TEST_F(MaintenanceTest, PasswordQuestionAnsweredAfterANestedAddPassword) {
  {
    // The encrypted table is made directly through the engine in this process. Its session is
    // closed again before the client connects, so the client's session starts without the password
    // and has to be asked.
    TKOLVEXSessionManager* session = nullptr;
    GetEngineManager()->StartSession(session);
    TKOLVEXDatabaseManager* db = session->OpenDatabase("Local", books, false, false, false);
    TKOLVEXTableDefinition secret = testing_database::NamesTable(false);
    secret.Encrypted = true;
    secret.Password = "kiri";
    db->CloseTable(db->CreateTable("secret", false, secret), false, false, false, false);
    GetEngineManager()->CloseSession(session);
  }
  auto c = Client();
  const int32_t k = NewCursor(*c, OpenDatabase(*c));
  std::vector<uint16_t> nested;
  const Reply r = Ask(*c, REQUEST_OPENCURSOR, {ItemInt32(k), "secret", ItemBool(false), ItemBool(false)},
                      [&](const Reply& cb) {
                        EXPECT_EQ(Kind(cb), 0);
                        // This request goes out on the same connection while the open request
                        // still waits for its callback answer. The next frame received therefore
                        // belongs to the nested request, because the open cannot finish before the
                        // handler returns.
                        EXPECT_TRUE(c->Send(REQUEST_ADDPASSWORD, {"kiri"}));
                        auto added = c->Receive();
                        // 0xFFFF stands for "no reply", which makes the comparison below fail
                        // without reading an empty optional.
                        nested.push_back(added ? added->code : 0xFFFF);
                        return std::optional<std::vector<std::string>>({ItemBool(true)});
                      });
  EXPECT_EQ(r.code, 0);
  // A single 0 means the handler ran once and the password was accepted. Together with the one
  // recorded callback, it shows that the engine did not ask again after the retry.
  EXPECT_EQ(nested, std::vector<uint16_t>{0});
  EXPECT_EQ(callbacks.size(), 1u);
}

// Follows one BLOB from opening to release. Each request sends the whole record buffer, and all
// after the first must use the one OPENBLOB returned, not the zeroed buffer it was given.
TEST_F(MaintenanceTest, BlobRequestsReadWhatIsThereAndNoMore) {
  auto c = Client();
  const Cursor names = Open(*c, OpenDatabase(*c), "names");
  const std::string h = ItemInt32(names.handle);
  const std::string notes = ItemUInt16(3);
  const std::string empty(size_t(names.recordSize), '\0');
  Reply r = Ask(*c, REQUEST_OPENBLOB, {h, notes, empty, ItemByte(bomReadWrite), ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.items.size(), 3u);
  const std::string record = r.items[0];
  // The second item is the BLOB's length, 0 because nothing has been written yet.
  EXPECT_EQ(AsInt32(r.items[1]), 0);
  const std::string content(100, 'z');
  r = Ask(*c, REQUEST_PUTBLOB, {h, notes, record, ItemInt32(0), ItemInt32(100), content, ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  r = Ask(*c, REQUEST_GETBLOBSIZE, {h, notes, record, ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(AsInt32(r.items.at(0)), 100);
  // 1000 bytes asked 10 before the end: 10 answered.
  r = Ask(*c, REQUEST_GETBLOB, {h, notes, record, ItemInt32(90), ItemInt32(1000), ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  // Of the 100 bytes stored, offset 90 leaves 10. The answer gives the number actually read
  // followed by the bytes, so asking for too much is no error.
  EXPECT_EQ(AsInt32(r.items.at(0)), 10);
  EXPECT_EQ(r.items.at(1), std::string(10, 'z'));
  r = Ask(*c, REQUEST_TRUNCATEBLOB, {h, notes, record, ItemInt32(40), ItemBool(false)});
  ASSERT_EQ(r.code, 0);
  r = Ask(*c, REQUEST_GETBLOB, {h, notes, record, ItemInt32(0), ItemInt32(1000), ItemBool(false)});
  // After truncating to 40, a read of 1000 bytes from offset 0 gives exactly the 40 that are left.
  EXPECT_EQ(AsInt32(r.items.at(0)), 40);
  EXPECT_EQ(Ask(*c, REQUEST_FREEBLOB, {h, notes, record, ItemBool(false)}).code, 0);
  EXPECT_EQ(Ask(*c, REQUEST_FREEALLBLOBS, {h, ItemBool(true)}).code, 0);
}

}  // namespace
}  // namespace kolvex::server_testing
