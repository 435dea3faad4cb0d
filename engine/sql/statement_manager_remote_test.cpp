// The statement handle of a remote session against a server played in memory: the items
// each request carries and reads for servers of several versions, the server's callbacks
// and their answers, the mirrored transaction state, no statement sent twice after a lost
// connection, and a reset that never fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/played_server_testing.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/field_def.h"
#include "engine/sql/query_types.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {
namespace {

using namespace testing_remote;
using testing_database::EngineCode;

// Serves for flags as well as small numbers, since ReplyReader::Bool takes a byte other than 0 as
// true.
Item Byte(uint8_t v) { return {v}; }
// Copies the eight bytes in the host's own order, which matches ReplyReader::Double; the integers
// on the wire are little-endian instead.
Item Double(double v) {
  Item b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Replies are scripted ahead: a test queues the reply before the call that sends the request, in
// the order the requests go out. Each reply is a result code, its items and, for a server
// callback, the callback's kind.
class RemoteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKOLVEXEngineManager& e = *GetEngineManager();
    if (!e.Initialized()) e.Initialize("kolvex.lck");
    e.StartSession(s);
    played = &PlayServer(*s);
    // Lets the session carry on after a cut connection, which the test that sends a lost frame
    // again depends on.
    s->SetReconnectCallback(nullptr, [](void*, bool& Continue, bool& StopAsking) {
      Continue = true;
      StopAsking = false;
    });
    // Above every version threshold in the statement code (the highest is 42400), so by default
    // all optional items are sent and read.
    s->SetRemoteEngineVersion(44500);
    // Answers the opening of the database: 77 becomes its remote id, which the create request must
    // then carry.
    played->replies.push_back({0, {Int32(77), Byte(0)}});
    db = s->OpenDatabase("Books", "", false, false, false);
    // The constructor already sends the create request, so its reply has to be waiting; 5 is the
    // statement id that later requests begin with.
    played->replies.push_back({0, {Int32(5)}});
    statement = std::make_unique<TKOLVEXStatementManager>(db);
  }
  void TearDown() override {
    // Answers the free request that destroying the statement sends. The statement goes before the
    // session closes, because it still needs its database and the connection.
    played->replies.push_back({});
    statement.reset();
    GetEngineManager()->CloseSession(s);
  }
  // The reply to preparing a statement that is no SELECT.
  static Reply Prepared(uint8_t Type, const std::string& Table = "names") {
    // The items stand in the order RemotePrepareStatement reads them: type, live, in place, all
    // columns, parameter count, table name. The count comes fifth, which the test of older servers
    // relies on when it removes it.
    return {0, {Byte(Type), Byte(0), Byte(0), Byte(0), Int32(1), Bytes(Table)}};
  }
  // Runs the prepared statement with an integer 7 and a memo "hello" as parameters, asking for
  // progress and data-lost callbacks but no log. It gives back what ExecuteStatement returns and
  // drops the result cursor.
  bool Execute(std::string& Plan, bool WantPlan = false) {
    TKOLVEXCursor* result = nullptr;
    TKOLVEXFieldDefinition n;
    n.DataType = dtInteger;
    SetFieldDataSize(n);
    n.Offset = 0;
    TKOLVEXFieldDefinition b;
    b.DataType = dtBlob;
    b.SubType = sdtMemo;
    b.DataSize = uint16_t(4 + sizeof(void*));
    // Each slot is an indicator byte followed by its data, so after the 4-byte integer the memo
    // starts at offset 5.
    b.Offset = uint16_t(n.DataSize + 1);
    // Sized to end exactly with the memo's slot. With 8-byte pointers that is 5 + 1 + 4 + 8 = 18
    // bytes, and one byte less would fail the bounds check made before packing.
    std::vector<uint8_t> buffer(size_t(b.Offset) + 1 + 4 + sizeof(void*), 0);
    buffer[0] = 1;
    const int32_t seven = 7;
    std::memcpy(&buffer[1], &seven, 4);
    static const char kMemo[] = "hello";
    buffer[b.Offset] = 1;
    const int32_t length = 5;
    std::memcpy(&buffer[b.Offset + 1u], &length, 4);
    const char* address = kMemo;
    // The slot holds only the address; the text is read from there while the request is packed, so
    // it must stay alive during the call.
    std::memcpy(&buffer[b.Offset + 5u], &address, sizeof(void*));
    const TKOLVEXFieldDefinition definitions[] = {n, b};
    return statement->ExecuteStatement(result, 2, definitions, 2, buffer.data(), buffer.size(), WantPlan,
                                       Plan, true, true, false);
  }

  TKOLVEXSessionManager* s = nullptr;
  PlayedServer* played = nullptr;
  TKOLVEXDatabaseManager* db = nullptr;
  std::unique_ptr<TKOLVEXStatementManager> statement;
};

TEST_F(RemoteStatementTest, RequestsCarryTheirItemsAndRepliesAreRead) {
  const PlayedServer::Request* create = played->Last(REQUEST_CREATESTMT);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->items, std::vector<Item>{Int32(77)});
  EXPECT_EQ(statement->FRemoteID, 5);

  played->replies.push_back(Prepared(qtDelete));
  statement->SetWantLiveResult(true);
  statement->PrepareStatement("DELETE FROM names WHERE ID = ?", 3, 4);
  const PlayedServer::Request* prepare = played->Last(REQUEST_PREPARESTMT);
  ASSERT_NE(prepare, nullptr);
  // The text is 30 bytes long. Byte(1) is the wish for a live result set above, and -1 is the
  // default of no row limit.
  EXPECT_EQ(prepare->items, (std::vector<Item>{Int32(5), Int32(30), Bytes("DELETE FROM names WHERE ID = ?"),
                                                Byte(1), Int32(-1), Int32(3), Int32(4)}));
  EXPECT_EQ(statement->StatementType(), qtDelete);
  EXPECT_EQ(statement->ParametersCount(), 1);
  EXPECT_EQ(statement->TableName(), "names");

  // The 10 is the length of the plan text, counting its line end. These two items are read only
  // because the plan was asked for.
  played->replies.push_back({0, {Double(0.25), Int32(3), Int32(10), Bytes("the plan\r\n")}});
  std::string plan;
  EXPECT_TRUE(Execute(plan, true));
  EXPECT_EQ(statement->RowsAffected(), 3);
  EXPECT_DOUBLE_EQ(statement->ExecutionTime(), 0.25);
  EXPECT_EQ(plan, "the plan\r\n");
  const PlayedServer::Request* execute = played->Last(REQUEST_EXECUTESTMT);
  ASSERT_NE(execute, nullptr);
  // Id, parameter count, two definitions, three value items and four flags make 11. The memo takes
  // two of the value items, its slot and then its bytes.
  ASSERT_EQ(execute->items.size(), 1u + 1u + 2u + 3u + 4u);
  EXPECT_EQ(execute->items[1], Word(2));
  EXPECT_EQ(execute->items[4], (Item{1, 7, 0, 0, 0}));
  // The flag, the length 5 in little-endian order and four zero bytes: the caller's pointer is not
  // sent.
  EXPECT_EQ(execute->items[5], (Item{1, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(execute->items[6], Bytes("hello"));
  EXPECT_EQ(execute->items[7], Byte(1)) << "plan";
  EXPECT_EQ(execute->items[8], Byte(1)) << "progress";
  EXPECT_EQ(execute->items[9], Byte(1)) << "data lost";
  EXPECT_EQ(execute->items[10], Byte(0)) << "log";

  played->replies.push_back({});
  statement->SaveResultToTable("Books", "kept", false);
  EXPECT_EQ(played->Last(REQUEST_SAVERESULT)->items,
            (std::vector<Item>{Int32(5), Bytes("Books"), Bytes("kept"), Byte(0)}));
}

TEST_F(RemoteStatementTest, OlderServersGetAndSendFewerItems) {
  const struct {
    // The versions lie on both sides of the thresholds. From 40100 the reply names the table, from
    // 40900 the request adds line and column (5 items become 7), and from 41100 execution adds the
    // plan flag (5 become 6).
    int64_t version;
    size_t prepareItems;
    bool tableName;
    size_t executeItems;  // id, count, no parameters, then the flags
  } cases[] = {
      {40000, 5, false, 5}, {40800, 5, true, 5}, {41000, 7, true, 5}, {41100, 7, true, 6}};
  for (const auto& k : cases) {
    s->SetRemoteEngineVersion(k.version);
    Reply prepared = Prepared(qtUpdate);
    // The parameter count is read only above 40300, so a reply that kept it would shift the table
    // name behind it.
    if (k.version <= 40300) prepared.items.erase(prepared.items.begin() + 4);
    if (!k.tableName) prepared.items.pop_back();
    played->replies.push_back(prepared);
    statement->PrepareStatement("UPDATE names SET Name = 'x'", 1, 1);
    EXPECT_EQ(played->Last(REQUEST_PREPARESTMT)->items.size(), k.prepareItems) << k.version;
    EXPECT_EQ(statement->TableName(), k.tableName ? "names" : "") << k.version;
    Reply executed{0, {Double(0), Int32(1)}};
    // A length of 0 is still followed by a read of the text, hence the empty item.
    if (k.version >= 41100) executed.items.insert(executed.items.end(), {Int32(0), {}});
    played->replies.push_back(executed);
    TKOLVEXCursor* result = nullptr;
    // Starts filled to show that the text is cleared even where the server is too old to be asked
    // for a plan.
    std::string plan = "old";
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, true, plan);
    EXPECT_EQ(played->Last(REQUEST_EXECUTESTMT)->items.size(), k.executeItems) << k.version;
    EXPECT_EQ(plan, "") << "no plan text from " << k.version;
  }
}

struct Seen {
  std::vector<uint16_t> percents;
  std::vector<std::string> lost;
  // Overwrites the value the server proposed: 10 percent is answered with go on, 60 with stop.
  static void Abort(void* c, uint16_t Percent, bool& Stop) {
    static_cast<Seen*>(c)->percents.push_back(Percent);
    Stop = Percent >= 50;
  }
  // Both answers are the opposite of what the scripted question offers, so the test can tell the
  // callback's values from the server's own.
  static void Lost(void* c, uint8_t, const std::string& Context, bool& Continue, bool& StopAsking) {
    static_cast<Seen*>(c)->lost.push_back(Context);
    Continue = false;
    StopAsking = true;
  }
};

TEST_F(RemoteStatementTest, CallbacksAreAnsweredInsideTheRequest) {
  played->replies.push_back(Prepared(qtInsert));
  statement->PrepareStatement("INSERT INTO names SELECT * FROM names", 1, 1);
  Seen seen;
  statement->SetAbortProgressCallback(&seen, &Seen::Abort);
  statement->SetDataLostCallback(&seen, &Seen::Lost);
  played->replies.push_back({11284, {Word(10), Byte(0)}, 3});
  // Answering stop does not end the exchange: the reading goes on through the data-lost question
  // to the final reply, whose row count is still taken.
  played->replies.push_back({11284, {Word(60), Byte(0)}, 3});
  played->replies.push_back({11284, {Byte(1), Bytes("key"), Byte(1), Byte(0)}, 6});
  played->replies.push_back({0, {Double(0), Int32(2)}});
  std::string plan;
  Execute(plan);
  EXPECT_EQ(seen.percents, (std::vector<uint16_t>{10, 60}));
  EXPECT_EQ(seen.lost, std::vector<std::string>{"key"});
  ASSERT_EQ(played->answers.size(), 3u);
  EXPECT_EQ(played->answers[0].items, std::vector<Item>{Byte(0)});
  EXPECT_EQ(played->answers[1].items, std::vector<Item>{Byte(1)});
  EXPECT_EQ(played->answers[2].items, (std::vector<Item>{Byte(0), Byte(1)}));
  EXPECT_EQ(statement->RowsAffected(), 2);

  // Without a callback the answer is the value the server sent; an unknown kind ends
  // the reading as the final reply would.
  statement->SetAbortProgressCallback(nullptr, nullptr);
  played->replies.push_back({11284, {Word(5), Byte(1)}, 3});
  played->replies.push_back({11284, {}, 9});
  // The unknown kind leaves no final reply to read, so the call has to raise instead of returning.
  EXPECT_NE(EngineCode([&] { Execute(plan); }), 0);
  EXPECT_EQ(played->answers.back().items, std::vector<Item>{Byte(1)});
  EXPECT_EQ(played->answers.size(), 4u) << "nothing answered to the unknown kind";
}

TEST_F(RemoteStatementTest, TransactionStatementsAreMirroredWithoutRequestsOfTheirOwn) {
  played->replies.push_back(Prepared(qtStartTransaction, ""));
  statement->PrepareStatement("START TRANSACTION WITH names, dups", 1, 1);
  // No plan is requested, so the table count follows directly after time and rows. The two names
  // reach StartTransaction as its list, which makes the mirrored transaction a restricted one.
  played->replies.push_back({0, {Double(0), Int32(0), Int32(2), Bytes("names"), Bytes("dups")}});
  std::string plan;
  Execute(plan);
  EXPECT_TRUE(db->FInTransaction);
  EXPECT_TRUE(db->RestrictedTransaction());
  EXPECT_EQ(played->Count(REQUEST_STARTTRANS), 0);

  played->replies.push_back({0, {Int32(6)}});
  // A second handle on the same database can end the transaction, because the state is kept in the
  // database and not in the statement.
  TKOLVEXStatementManager commit(db);
  played->replies.push_back(Prepared(qtCommit, ""));
  commit.PrepareStatement("COMMIT", 1, 1);
  played->replies.push_back({0, {Double(0), Int32(0)}});
  TKOLVEXCursor* result = nullptr;
  commit.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  EXPECT_FALSE(db->FInTransaction);
  EXPECT_EQ(played->Count(REQUEST_COMMITTRANS), 0);
  // For the free request of the local handle, which is destroyed when the test body ends, before
  // TearDown queues its own reply.
  played->replies.push_back({});
}

TEST_F(RemoteStatementTest, AStatementThatReachedTheServerIsNeverSentTwice) {
  played->replies.push_back(Prepared(qtDelete));
  statement->PrepareStatement("DELETE FROM names", 1, 1);
  // Cuts the connection once the execute request has arrived. Its outcome is then unknown, and a
  // second sending could delete twice, so the call raises.
  played->cutAfterRequest = played->requestCount + 1;
  std::string plan;
  EXPECT_EQ(EngineCode([&] { Execute(plan); }), KOLVEX_REMOTECOMMLOST);
  EXPECT_EQ(played->Count(REQUEST_EXECUTESTMT), 1);
  // A frame that never arrived is sent again after the reconnection.
  played->cutBeforeRequest = played->requestCount + 1;
  played->replies.push_back({0, {Double(0), Int32(4)}});
  // Needs no new preparation, as the failed execution left the handle prepared with its remote id.
  Execute(plan);
  // One from the cut execution and one from the repeat; the frame lost on its way is not counted.
  EXPECT_EQ(played->Count(REQUEST_EXECUTESTMT), 2);
  EXPECT_EQ(statement->RowsAffected(), 4);
}

TEST_F(RemoteStatementTest, ResetNeverFailsAndFreesTheServersStatementOnce) {
  // The server refuses the free request; RemoteReset swallows the error that this raises.
  played->replies.push_back({KOLVEX_REMOTEINVREQUEST, ErrorItems()});
  statement.reset();
  EXPECT_EQ(played->Count(REQUEST_FREESTMT), 1);
  EXPECT_EQ(played->Last(REQUEST_FREESTMT)->items, std::vector<Item>{Int32(5)});
}

}  // namespace
}  // namespace kolvex
