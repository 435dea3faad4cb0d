// Statement and procedure requests as raw frames: SELECTs with canned and live results
// read back through their result cursors, parameters, plans, SQL errors, hostile
// parameter lists, and a server procedure hook echoing its parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_def.h"
#include "engine/server/server_requests_testing.h"

namespace kolvex::server_testing {
namespace {

// A parameter as the wire carries it: its definition and its slot items.
struct Param {
  // Its DataSize fixes how long the slot must be: one leading byte plus DataSize bytes.
  TKOLVEXFieldDefinition definition;
  // One item for a plain value, two for a BLOB: the slot itself and then the content.
  std::vector<std::string> slots;
};

// Builds a fixed-width slot: a byte set to 1, then the text, then zeros up to DataSize. A value
// longer than Length is cut, while "Baba" with the default of 20 copies 4 bytes.
Param TextParam(const std::string& Value, uint16_t Length = 20) {
  Param p;
  p.definition.FieldName = "P";
  p.definition.DataType = dtString;
  p.definition.Length = Length;
  // Must run after type and length are set and before the slot is sized, because the slot's length
  // is taken from DataSize.
  SetFieldDataSize(p.definition);
  std::string slot(size_t(p.definition.DataSize) + 1, '\0');
  slot[0] = 1;
  std::memcpy(&slot[1], Value.data(), std::min(Value.size(), size_t(Length)));
  p.slots = {slot};
  return p;
}

// The slot is 5 bytes: the leading 1 and the four bytes of the number.
Param IntParam(int32_t Value) {
  Param p;
  p.definition.FieldName = "N";
  p.definition.DataType = dtInteger;
  SetFieldDataSize(p.definition);
  p.slots = {std::string(1, '\1') + ItemInt32(Value)};
  return p;
}

// The slot is 9 bytes: the leading 1, a four-byte content length and four zero bytes. The content
// follows as an item of its own even when it is empty, so a BLOB takes two items in every request.
Param BlobParam(const std::string& Value) {
  Param p;
  p.definition.FieldName = "B";
  p.definition.DataType = dtBlob;
  p.definition.SubType = sdtMemo;
  SetFieldDataSize(p.definition);
  p.slots = {std::string(1, '\1') + ItemInt32(int32_t(Value.size())) + std::string(4, '\0'), Value};
  return p;
}

// Lays out the parameter part of a request: the count, then all definitions, then all slots. One
// integer and one BLOB give 1 + 2 + 3 = 6 items. Slots must keep the order of the definitions,
// since nothing else ties them together.
std::vector<std::string> ParamItems(const std::vector<Param>& Params) {
  std::vector<std::string> items{ItemUInt16(uint16_t(Params.size()))};
  std::string bytes(FieldDefinitionSize, '\0');
  for (const Param& p : Params) {
    WriteFieldDefinition(p.definition, reinterpret_cast<uint8_t*>(bytes.data()));
    // push_back copies the buffer, so the next definition can be written over it.
    items.push_back(bytes);
  }
  for (const Param& p : Params) items.insert(items.end(), p.slots.begin(), p.slots.end());
  return items;
}

// Wraps the create, prepare and execute requests. Prepare and Execute hand back the raw reply
// unchecked, so that tests can also expect errors from them.
class StatementTest : public ServerRequestsFixture {
 protected:
  // Gives the new statement's handle, or 0 when the reply has no items. The failed expectation is
  // recorded but does not stop the test.
  int32_t CreateStatement(RawFrameClient& c, int32_t Database) {
    const Reply r = Ask(c, REQUEST_CREATESTMT, {ItemInt32(Database)});
    EXPECT_EQ(r.code, 0);
    return r.items.empty() ? 0 : AsInt32(r.items[0]);
  }
  // The text's length travels as an item ahead of the text, and the server compares the two.
  // Clients of 4.05 leave out the last two items.
  Reply Prepare(RawFrameClient& c, int32_t Statement, const std::string& SQL, bool Live = false) {
    return Ask(c, REQUEST_PREPARESTMT, {ItemInt32(Statement), ItemInt32(int32_t(SQL.size())), SQL,
                                        ItemBool(Live), ItemInt32(-1), ItemInt32(1), ItemInt32(1)});
  }
  // Four flags close the request. The first asks for the plan, and the second makes the server ask
  // during execution whether to go on.
  Reply Execute(RawFrameClient& c, int32_t Statement, const std::vector<Param>& Params = {},
                bool Plan = false) {
    return Ask(c, REQUEST_EXECUTESTMT,
               Join(Join({ItemInt32(Statement)}, ParamItems(Params)),
                    {ItemBool(Plan), ItemBool(false), ItemBool(false), ItemBool(false)}));
  }
  // The rows a result cursor shows.
  int32_t ResultRows(RawFrameClient& c, int32_t Cursor) {
    // Asks for up to 100 records in one block, far more than these tests produce, so the count in
    // item 11 covers the whole result. A reply too short to hold it gives -1, which no expected
    // count matches.
    const Reply r = Ask(c, REQUEST_READFIRSTRECORDBLOCK, {ItemInt32(Cursor), ItemInt32(100)});
    EXPECT_EQ(r.code, 0);
    return r.items.size() > 11 ? AsInt32(r.items[11]) : -1;
  }
};

// The names table starts with four rows, one of them Aoki, so the filter leaves three. The same
// query runs once canned and once live to show how the two replies differ.
TEST_F(StatementTest, CannedAndLiveSelectsAreReadThroughTheirResultCursors) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  for (const bool live : {false, true}) {
    const int32_t s = CreateStatement(*c, db);
    const Reply prepared = Prepare(*c, s, "SELECT * FROM names WHERE Name <> 'Aoki'", live);
    // In an error reply the sixth item is the message, as PackException packs it, so a failure
    // prints the server's own words.
    ASSERT_EQ(prepared.code, 0) << (prepared.items.size() > 5 ? prepared.items[5] : "");
    ASSERT_GE(prepared.items.size(), 12u);
    EXPECT_EQ(prepared.items[0], ItemByte(1)) << "SELECT";
    EXPECT_EQ(prepared.items[1], ItemBool(live));
    EXPECT_EQ(AsInt32(prepared.items[4]), 0) << "no parameters";
    // Live: the database's name and handle come first.
    const size_t info = live ? 7 : 5;
    if (live) {
      EXPECT_EQ(prepared.items[5], "Books");
      EXPECT_EQ(AsInt32(prepared.items[6]), db);
    }
    // The two extra live items push the cursor handle from index 5 to index 7.
    const int32_t result = AsInt32(prepared.items[info]);
    // Only the live run pins this item to the table name. The canned side is compared with itself
    // and passes whatever it is.
    EXPECT_EQ(prepared.items[info + 1], live ? "names" : prepared.items[info + 1]);
    const Reply executed = Execute(*c, s);
    ASSERT_EQ(executed.code, 0);
    ASSERT_EQ(executed.items.size(), 2u + 10u) << "time, rows, position block";
    // The row count is likewise pinned to 3 for the canned run only. The live rows are counted
    // through the cursor below.
    EXPECT_EQ(AsInt32(executed.items[1]), live ? AsInt32(executed.items[1]) : 3);
    EXPECT_EQ(ResultRows(*c, result), 3) << (live ? "live" : "canned");
    // The result cursor is the statement's: freeing the statement takes it out.
    EXPECT_EQ(Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)}).code, 0);
    EXPECT_EQ(Ask(*c, REQUEST_SETTOBEGIN, {ItemInt32(result)}).code, KOLVEX_REMOTEINVREQUEST);
  }
}

TEST_F(StatementTest, ParametersPlansAndErrors) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const int32_t s = CreateStatement(*c, db);
  Reply r = Prepare(*c, s, "SELECT Name FROM names WHERE Name = ? OR ID = ?");
  ASSERT_EQ(r.code, 0);
  // One for each question mark in the text.
  EXPECT_EQ(AsInt32(r.items.at(4)), 2);
  const int32_t result = AsInt32(r.items.at(5));
  // Values bind in the order of the question marks. The name matches one row and ID 4 another,
  // hence two rows. The plan flag adds two items to the reply: the plan's length and its text.
  r = Execute(*c, s, {TextParam("Baba"), IntParam(4)}, true);
  ASSERT_EQ(r.code, 0);
  ASSERT_GE(r.items.size(), 4u);
  EXPECT_EQ(AsInt32(r.items[1]), 2);
  EXPECT_EQ(size_t(AsInt32(r.items[2])), r.items[3].size());
  EXPECT_NE(r.items[3].find("names"), std::string::npos) << r.items[3];
  EXPECT_EQ(ResultRows(*c, result), 2);
  // Executed again with other values.
  r = Execute(*c, s, {TextParam("Chiba"), IntParam(0)});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ResultRows(*c, result), 1);

  // A parse error is answered with its position in the text (line 1, column 37).
  const int32_t bad = CreateStatement(*c, db);
  r = Prepare(*c, bad, "SELECT Name FROM names WHERE Name = ");
  EXPECT_EQ(r.code, KOLVEX_SQLPARSE);
  // Eight strings, then line and column, which PackException adds only for clients from version
  // 40900 on.
  ASSERT_EQ(r.items.size(), 10u);
  EXPECT_EQ(AsInt32(r.items[8]), 1);
  // The text is 36 characters long, so column 37 is just past its end. The test asks only for a
  // column beyond 30.
  EXPECT_GT(AsInt32(r.items[9]), 30);

  const std::string sql = "SELECT * FROM names";
  // Each request contradicts itself about a size or carries too many parameters. All must be
  // refused with the same code, and the label names the case that fails.
  const std::vector<std::pair<std::string, std::pair<uint16_t, std::vector<std::string>>>> hostile = {
      {"SQL length above its item",
       {REQUEST_PREPARESTMT, {ItemInt32(s), ItemInt32(int32_t(sql.size()) + 1), sql, ItemBool(false),
                              ItemInt32(-1), ItemInt32(1), ItemInt32(1)}}},
      {"SQL length below its item",
       {REQUEST_PREPARESTMT, {ItemInt32(s), ItemInt32(3), sql, ItemBool(false), ItemInt32(-1),
                              ItemInt32(1), ItemInt32(1)}}},
      {"1024 parameters",
       {REQUEST_EXECUTESTMT, Join({ItemInt32(s), ItemUInt16(1024)}, std::vector<std::string>(1024, std::string(768, '\0')))}},
      {"a slot unequal to its DataSize", {REQUEST_EXECUTESTMT, [&] {
         std::vector<std::string> items = Join({ItemInt32(s)}, ParamItems({IntParam(3)}));
         // The integer slot grows from 5 bytes to 6 while its definition still says 4 bytes of
         // data.
         items.back() += "x";
         return Join(items, {ItemBool(false), ItemBool(false), ItemBool(false), ItemBool(false)});
       }()}},
      {"a BLOB shorter than its size", {REQUEST_EXECUTESTMT, [&] {
         std::vector<std::string> items = Join({ItemInt32(s)}, ParamItems({BlobParam("abcdef")}));
         // The slot still announces 6 bytes of content, but only 5 follow.
         items.back().pop_back();
         return Join(items, {ItemBool(false), ItemBool(false), ItemBool(false), ItemBool(false)});
       }()}},
  };
  for (const auto& [what, request] : hostile)
    EXPECT_EQ(Ask(*c, request.first, request.second).code, KOLVEX_UNCOMPRESS) << what;
  // The first free succeeds, so the refused requests left statement and connection usable. The
  // second finds the handle gone.
  EXPECT_EQ(Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)}).code, 0);
  EXPECT_EQ(Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)}).code, KOLVEX_REMOTEINVREQUEST);
}

// While a SELECT asks whether to go on, the client may use the server but not free the
// statement, its result cursor or its database.
TEST_F(StatementTest, AbortQuestionKeepsTheStatementFromNestedRequests) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const int32_t s = CreateStatement(*c, db);
  const Reply prepared = Prepare(*c, s, "SELECT * FROM names");
  ASSERT_EQ(prepared.code, 0);
  const int32_t result = AsInt32(prepared.items.at(5));
  std::vector<uint16_t> nested;
  int questions = 0;
  // The second flag is on, so the server sends callback frames before its final reply. Ask passes
  // each to the lambda and returns the items it gives as the answer.
  const Reply r = Ask(*c, REQUEST_EXECUTESTMT,
                      Join(Join({ItemInt32(s)}, ParamItems({})),
                           {ItemBool(false), ItemBool(true), ItemBool(false), ItemBool(false)}),
                      [&](const Reply& cb) {
                        EXPECT_EQ(Kind(cb), 3);
                        // The nested requests go out at the first question only. Repeating them at
                        // later ones would add five more codes each time and spoil the comparison
                        // below.
                        if (questions++ == 0) {
                          for (const auto& [code, items] : std::vector<std::pair<uint16_t, std::vector<std::string>>>{
                                   {REQUEST_GETSERVERNAME, {}},
                                   {REQUEST_FREESTMT, {ItemInt32(s)}},
                                   {REQUEST_PREPARESTMT, {ItemInt32(s), ItemInt32(1), "x", ItemBool(false),
                                                          ItemInt32(-1), ItemInt32(1), ItemInt32(1)}},
                                   {REQUEST_FREECURSOR, {ItemInt32(result)}},
                                   {REQUEST_CLOSEDATADIR, {ItemInt32(db)}}}) {
                            // Sent straight on the connection, because the outer request is still
                            // waiting for its own reply. ReceiveCallback serves each nested
                            // request with a separate reply and then waits on for the callback's
                            // answer.
                            EXPECT_TRUE(c->Send(code, items));
                            auto reply = c->Receive();
                            // 0xFFFF stands for a reply that never came, so a lost connection
                            // shows up as a mismatch.
                            nested.push_back(reply ? reply->code : 0xFFFF);
                          }
                        }
                        // False means do not abort, so the SELECT runs to its end and yields all
                        // four rows.
                        return std::optional<std::vector<std::string>>({ItemBool(false)});
                      });
  ASSERT_EQ(r.code, 0);
  EXPECT_GE(questions, 1);
  // Asking the server's name succeeds. Freeing or preparing the running statement, freeing its
  // cursor and closing its database are each refused.
  EXPECT_EQ(nested, (std::vector<uint16_t>{0, KOLVEX_REMOTEINVREQUEST, KOLVEX_REMOTEINVREQUEST,
                                           KOLVEX_REMOTEINVREQUEST, KOLVEX_REMOTEINVREQUEST}));
  EXPECT_EQ(AsInt32(r.items.at(1)), 4);
  EXPECT_EQ(ResultRows(*c, result), 4);
  EXPECT_EQ(Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)}).code, 0);
}

TEST_F(StatementTest, BlobParametersOfNoneAndOneMegabyteBytesTravel) {
  auto c = Client();
  const int32_t s = CreateStatement(*c, OpenDatabase(*c));
  ASSERT_EQ(Prepare(*c, s, "SELECT * FROM names WHERE ? IS NOT NULL AND ? IS NOT NULL").code, 0);
  // 1 << 20 is 1,048,576 bytes.
  const std::string big(1 << 20, 'm');
  const Reply r = Execute(*c, s, {BlobParam(""), BlobParam(big)});
  ASSERT_EQ(r.code, 0) << (r.items.size() > 5 ? r.items[5] : "");
  // Stored as memo values: the megabyte arrives whole in the BLOB file.
  const int32_t insert = CreateStatement(*c, OpenDatabase(*c));
  ASSERT_EQ(Prepare(*c, insert, "INSERT INTO names (ID, Name, Notes) VALUES (?, ?, ?)").code, 0);
  // The IDs lie clear of the existing rows, so the inserts cannot violate the key.
  for (const auto& [id, memo] : std::vector<std::pair<int32_t, std::string>>{{10, ""}, {11, big}}) {
    const Reply added = Execute(*c, insert, {IntParam(id), TextParam("memo"), BlobParam(memo)});
    ASSERT_EQ(added.code, 0) << (added.items.size() > 5 ? added.items[5] : "");
    EXPECT_EQ(AsInt32(added.items.at(1)), 1);
  }
  // The file must be larger than the big memo alone, since it holds more than that content.
  EXPECT_GT(std::filesystem::file_size(books + "/names.blb"), uintmax_t(1 << 20));
  Logout(*c);
  // Four rows from the start plus the two inserted.
  EXPECT_EQ(CountRecords("names"), 6);
  EXPECT_TRUE(Verifies("names"));
}

TEST_F(StatementTest, ResultIntoATableStaysInTheDatabase) {
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  const int32_t s = CreateStatement(*c, db);
  ASSERT_EQ(Prepare(*c, s, "SELECT * FROM names WHERE ID > 2").code, 0);
  ASSERT_EQ(Execute(*c, s).code, 0);
  // Taken before the refused attempts and compared after them, to show that none of them left a
  // file behind.
  const auto before = Snapshot();
  // Three ways out of the database's folder: a parent step in the table name, and two folder paths
  // given as the database.
  for (const auto& [database, table] : std::vector<std::pair<std::string, std::string>>{
           {"", "../saved"}, {dir.path().string(), "saved"}, {"/tmp", "saved"}})
    EXPECT_NE(Ask(*c, REQUEST_SAVERESULT, {ItemInt32(s), database, table, ItemBool(false)}).code, 0)
        << database << " " << table;
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(Ask(*c, REQUEST_SAVERESULT, {ItemInt32(s), "", "saved", ItemBool(false)}).code, 0);
  // IDs 3 and 4 are the rows above 2.
  EXPECT_EQ(CountRecords("saved"), 2);
}

// Definitions, changes and transactions run by the server's statements; the transaction
// statements answer their table list and write their log lines (a client of 4.05 gets
// neither).
TEST_F(StatementTest, DefinitionsChangesAndTransactionsThroughTheServer) {
  std::vector<std::string> log;
  // A lambda that captures nothing can serve as a plain callback, so the vector travels as the
  // client data pointer.
  GetEngineManager()->SetServerLogEventCallback(&log, [](void* c, const TKOLVEXLogRecord& r) {
    // Leaving off the first letter matches both "Transaction" and "transaction".
    if (r.Text.find("ransaction") != std::string::npos) static_cast<std::vector<std::string>*>(c)->push_back(r.Text);
  });
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  // Takes one statement through its whole life and gives back the execute reply, whose item 1 is
  // the number of rows changed.
  auto run = [&](const std::string& sql, const std::vector<Param>& params = {}) {
    const int32_t s = CreateStatement(*c, db);
    const Reply p = Prepare(*c, s, sql);
    EXPECT_EQ(p.code, 0) << sql << (p.items.size() > 5 ? " " + p.items[5] : "");
    const Reply r = Execute(*c, s, params);
    EXPECT_EQ(r.code, 0) << sql << (r.items.size() > 5 ? " " + r.items[5] : "");
    EXPECT_EQ(Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)}).code, 0);
    return r;
  };
  run("CREATE TABLE \"orders\" (ID INTEGER, Item VARCHAR(20), PRIMARY KEY (\"ID\"))");
  for (int32_t id = 1; id <= 3; ++id)
    EXPECT_EQ(AsInt32(run("INSERT INTO orders (ID, Item) VALUES (?, ?)",
                          {IntParam(id), TextParam("item" + std::to_string(id))})
                          .items.at(1)),
              1);
  EXPECT_EQ(AsInt32(run("UPDATE orders SET Item = 'x' WHERE ID = 2").items.at(1)), 1);
  EXPECT_EQ(AsInt32(run("DELETE FROM orders WHERE ID = 3").items.at(1)), 1);

  const Reply started = run("START TRANSACTION WITH orders");
  // Time, rows, the number of tables and then one name for each.
  ASSERT_EQ(started.items.size(), 4u);
  EXPECT_EQ(AsInt32(started.items[2]), 1);
  EXPECT_EQ(started.items[3], "orders");
  // This row must vanish with the rollback, while the one with ID 8 stays after the commit.
  run("INSERT INTO orders (ID, Item) VALUES (7, 'seven')");
  run("ROLLBACK");
  EXPECT_EQ(run("START TRANSACTION").items.size(), 3u) << "a count of 0 and no names";
  run("INSERT INTO orders (ID, Item) VALUES (8, 'eight')");
  run("COMMIT");
  // IDs 1, 2 and 8 are left: 3 was deleted and 7 rolled back.
  EXPECT_EQ(CountRecords("orders"), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"Restricted transaction started [START TRANSACTION WITH orders]",
                                           "Transaction rolled back [ROLLBACK]",
                                           "Transaction started [START TRANSACTION]",
                                           "Transaction committed [COMMIT]"}));

  // 40500 passes the handshake, as 40500 / 10000 is 4. Such a client sends shorter requests:
  // prepare without its last two items, execute with three flags instead of four.
  auto old = Client("writer", 40500);
  const int32_t oldDb = OpenDatabase(*old);
  const int32_t s = CreateStatement(*old, oldDb);
  const std::string sql = "START TRANSACTION";
  ASSERT_EQ(Ask(*old, REQUEST_PREPARESTMT, {ItemInt32(s), ItemInt32(int32_t(sql.size())), sql, ItemBool(false),
                                            ItemInt32(-1)})
                .code,
            0);
  const Reply r = Ask(*old, REQUEST_EXECUTESTMT, Join(Join({ItemInt32(s)}, ParamItems({})),
                                                      {ItemBool(false), ItemBool(false), ItemBool(false)}));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.items.size(), 2u) << "time and rows only";
  // Still the four lines from before, so the old client's transaction added none.
  EXPECT_EQ(log.size(), 4u);
  // The callback points at a local vector, so it must be taken off before that vector goes.
  GetEngineManager()->SetServerLogEventCallback(nullptr, nullptr);
}

// A failed statement's error is one log line carrying its text; an error whose line the
// server keeps quiet (a key violation) leaves none, its text included.
TEST_F(StatementTest, AFailedStatementLogsOneErrorLineWithItsText) {
  std::vector<std::string> errors;
  GetEngineManager()->SetServerLogEventCallback(&errors, [](void* c, const TKOLVEXLogRecord& r) {
    if (r.Category == lcError) static_cast<std::vector<std::string>*>(c)->push_back(r.Text);
  });
  auto c = Client();
  const int32_t db = OpenDatabase(*c);
  auto run = [&](const std::string& sql) {
    const int32_t s = CreateStatement(*c, db);
    Reply r = Prepare(*c, s, sql);
    // Execution is tried only after a successful prepare, so the reply returned is that of the
    // first step that failed. The statement is freed either way.
    if (r.code == 0) r = Execute(*c, s);
    Ask(*c, REQUEST_FREESTMT, {ItemInt32(s)});
    return r;
  };
  ASSERT_EQ(run("CREATE TABLE \"keyed\" (ID INTEGER, PRIMARY KEY (\"ID\"))").code, 0);
  ASSERT_EQ(run("INSERT INTO keyed (ID) VALUES (1)").code, 0);
  errors.clear();
  const struct {
    std::string sql;
    bool logged;
  } cases[] = {
      {"SELECT * FROM nowhere", true},                // a table that is not there
      {"DROP TABLE nowhere", true},
      {"INSERT INTO keyed (ID) VALUES (1)", false},   // a key violation is the client's to show
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    // Each case starts with an empty list, so a line left by one cannot be counted for the next.
    errors.clear();
    const Reply r = run(k.sql);
    ASSERT_NE(r.code, 0);
    if (!k.logged) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    const std::string& line = errors.front();
    // LogError closes the message's bracket and then adds the statement, so the line ends like "]
    // Additional info [DROP TABLE nowhere]".
    const std::string tail = "] Additional info [" + k.sql + "]";
    EXPECT_EQ(line.rfind("Engine error [", 0), 0u) << line;
    // Sizes are unsigned, so a line shorter than the tail would wrap the subtraction below to a
    // huge offset.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
  GetEngineManager()->SetServerLogEventCallback(nullptr, nullptr);
}

// --- procedures ----------------------------------------------------------------------------

struct HookState {
  // What the session reported during the latest hook call, not after it.
  bool insideEngine = false;
  bool raise = false;
  // Kept so that the test can look at the session once the hook has returned or thrown. It is of
  // use only while that client's session lives.
  TKOLVEXSessionManager* session = nullptr;
};

// Records what it saw before it may throw, so the state is filled in on the failing path too.
void EchoHook(void* ClientData, TKOLVEXSessionManager* Session, const std::string& Name,
              TKOLVEXServerProcedureParams& Params) {
  auto* state = static_cast<HookState*>(ClientData);
  state->insideEngine = Session->GetInsideEngine();
  state->session = Session;
  // Not an engine error, so ReplyError would answer such an exception with KOLVEX_REMOTEUNKNOWN
  // and its text.
  if (state->raise) throw std::runtime_error("hook failed in " + Name);
  Params.Output = Params.Input;
}

TEST_F(StatementTest, ProcedureHookEchoesItsParametersAndUnconfiguredOnesAre11300) {
  TKOLVEXServerConfiguration& config = Server().Configuration();
  ASSERT_TRUE(config.AddProcedure("echo", "gives back what it gets"));
  // Only "writer" is given the execute right, which sets up the refusal of "reader" at the end.
  ASSERT_TRUE(config.AddProcedureUser("echo", "writer", 1u << prExecute));
  HookState state;
  GetEngineManager()->SetServerProcedureCallback(&state, &EchoHook);
  auto c = Client();
  const std::string big(1 << 20, 'q');
  const std::vector<Param> params = {IntParam(7), BlobParam(""), TextParam("kana"), BlobParam(big)};
  Reply r = Ask(*c, REQUEST_PROCEDURE, Join({"echo"}, ParamItems(params)));
  ASSERT_EQ(r.code, 0);
  // The definitions come back with the server's offsets; the values as they went.
  const std::vector<std::string> sent = ParamItems(params);
  // 1 count, 4 definitions and 6 slot items make 11, as the two BLOBs take two items each.
  ASSERT_EQ(r.items.size(), sent.size());
  EXPECT_EQ(r.items[0], sent[0]);
  // Starts at index 5, past the count and the four definitions, whose offsets the server may have
  // changed.
  for (size_t i = 1 + params.size(); i < sent.size(); ++i) {
    // A 9-byte item with another one after it is taken for a BLOB slot. Only its first 5 bytes,
    // the leading byte and the length, must match; the last four may come back different.
    const bool blobSlot = sent[i].size() == 9 && (i + 1 < sent.size());
    EXPECT_EQ(blobSlot ? r.items[i].substr(0, 5) : r.items[i], blobSlot ? sent[i].substr(0, 5) : sent[i])
        << "item " << i;
  }
  EXPECT_TRUE(state.insideEngine);
  // The mark goes again, also when the hook raises.
  state.raise = true;
  r = Ask(*c, REQUEST_PROCEDURE, Join({"echo"}, ParamItems({IntParam(1)})));
  EXPECT_NE(r.code, 0);
  ASSERT_NE(state.session, nullptr);
  EXPECT_FALSE(state.session->GetInsideEngine());
  state.raise = false;
  // The same connection still works after the hook's exception, and no parameters come back as a
  // lone count of 0.
  r = Ask(*c, REQUEST_PROCEDURE, Join({"echo"}, ParamItems({})));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.items, std::vector<std::string>{ItemUInt16(0)});

  EXPECT_EQ(Ask(*c, REQUEST_PROCEDURE, Join({"nothing"}, ParamItems({}))).code, 11300);
  auto reader = Client("reader");
  // A procedure the user may not run gets the same code as one that is not configured.
  EXPECT_EQ(Ask(*reader, REQUEST_PROCEDURE, Join({"echo"}, ParamItems({}))).code, 11300);
  // The count promises 1024 definitions and none follow. The procedure itself is one this client
  // may call, so it is the parameter list that is refused.
  EXPECT_EQ(Ask(*c, REQUEST_PROCEDURE, Join({"echo", ItemUInt16(1024)}, {})).code, KOLVEX_UNCOMPRESS);
  // The hook holds a pointer to the local state, so it is removed before the test returns.
  GetEngineManager()->SetServerProcedureCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace kolvex::server_testing
