// SQL of a remote session against the database server program: the same script run by a
// local session over a folder of its own must give the same rows, live and canned, with
// joins, grouping, BLOB parameters and plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/core/data_types.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/server/remote_cursor_testing.h"
#include "engine/sql/query_types.h"
#include "engine/sql/statement_manager.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using remote_testing::EngineCode;

// A value of a result row as text (NULL as "NULL", BLOBs as their bytes).
std::string ValueText(TKOLVEXCursor& C, uint16_t Field, const uint8_t* Row) {
  // Field numbers count from 1, as in the loop of Rows.
  const TKOLVEXFieldDefinition& d = *C.GetFieldDefinition(Field);
  if (d.DataType == dtBlob) {
    // The BLOB calls take a row buffer they may write to, while Row is const, so they work on a
    // copy. The same copy goes through open, read and free.
    std::vector<uint8_t> copy(Row, Row + C.RecordSize());
    int32_t size = 0, read = 0;
    C.Blobs().OpenBlob(Field, copy.data(), 1, false, false, size);
    std::string content(size_t(std::max(size, 0)), '\0');
    // Skipped for an empty BLOB, which then yields an empty string; the BLOB is freed either way.
    if (size > 0) C.Blobs().GetBlob(Field, copy.data(), 0, content.data(), size, read, false);
    C.Blobs().FreeBlob(Field, copy.data(), false, false);
    return content;
  }
  // At least 8 bytes for the numbers, and one zero byte beyond the field so that a string filling
  // it completely still ends.
  std::vector<uint8_t> value(std::max<size_t>(d.DataSize, 8) + 1, 0);
  bool blank = false;
  C.GetField(Field, Row, value.data(), blank);
  if (blank) return "NULL";
  char text[64];
  switch (d.DataType) {
    case dtString: return std::string(reinterpret_cast<const char*>(value.data()));
    // Dates print as their stored day number, which is enough to compare two sessions.
    case dtInteger: case dtDate: return std::to_string(GetLEInt32(value.data()));
    case dtLargeInt: {
      int64_t v = 0;
      std::memcpy(&v, value.data(), 8);
      return std::to_string(v);
    }
    case dtFloat: {
      double v = 0;
      std::memcpy(&v, value.data(), 8);
      // Fifteen digits keep whole amounts free of an exponent or trailing zeros: 17600 prints as
      // 17600 and 1500.5 as 1500.5.
      std::snprintf(text, sizeof text, "%.15g", v);
      return text;
    }
    // Names the type and shows no value, so a test that adds a column of a new type needs a case
    // for it above.
    default: return "type " + std::to_string(d.DataType);
  }
}

// Every visible row of the cursor from its start, its visible columns joined by "|".
std::vector<std::string> Rows(TKOLVEXCursor& C) {
  std::vector<std::string> rows;
  std::vector<uint8_t> row(C.RecordSize());
  // Rewinds first, so the rows come out in full whatever was read from the cursor before. A result
  // other than 0 from GetNextRecord ends the loop.
  C.SetToBegin();
  while (C.GetNextRecord(row.data()) == 0) {
    std::string line;
    for (uint16_t f = 1; f <= C.FieldCount(); ++f) {
      // Cursors can carry columns the statement didn't ask for; printing them would make rows
      // differ for reasons of layout.
      if (C.GetFieldDefinition(f)->Hidden) continue;
      // The separator depends on the text so far: an ID of 1 and an empty memo give "1|".
      if (!line.empty()) line += "|";
      line += ValueText(C, f, row.data());
    }
    rows.push_back(line);
  }
  return rows;
}

// One statement handle of a database: prepared, executed with parameters from a
// component parameter list, its result kept with it.
struct Statement {
  explicit Statement(TKOLVEXDatabaseManager* Database) : handle(Database) {}
  // Prepares and executes in one go. The cursor belongs to the handle, so it may be read only
  // while the Statement lives and until its next run.
  TKOLVEXCursor* Run(const std::string& SQL, bool Live = false, const comp::TKOLVEXParams* Params = nullptr,
                     std::string* Plan = nullptr) {
    // Set on each run, so that a live run doesn't carry over to a later one on the same handle.
    handle.SetWantLiveResult(Live);
    handle.PrepareStatement(SQL, 1, 1);
    return Execute(Params, Plan);
  }
  // Can be called again without a new prepare, for example with changed parameters. The result
  // starts as null and stays so unless the engine sets it, as the tests for SELECT check.
  TKOLVEXCursor* Execute(const comp::TKOLVEXParams* Params = nullptr, std::string* Plan = nullptr) {
    comp::TKOLVEXPackedParams packed;
    if (Params != nullptr) Params->PackParams(packed);
    TKOLVEXCursor* result = nullptr;
    std::string plan;
    // Without parameters the packed list is empty and its count is 0. Passing a Plan pointer is
    // also what requests the plan.
    handle.ExecuteStatement(result, packed.Count(), packed.Definitions.data(),
                            int32_t(packed.Definitions.size()), packed.Buffer.data(),
                            packed.Buffer.size(), Plan != nullptr, plan);
    if (Plan != nullptr) *Plan = plan;
    return result;
  }
  TKOLVEXStatementManager handle;
};

// The order matters: tables first, then rows, then the changes. Account 400 has no entries and so
// shows up in the outer join with NULL. Entry 6 has a NULL amount. The UPDATE turns entry 4 from
// 8800 into 17600, and the DELETE removes the one entry without an account, which leaves entries
// 1, 2, 3, 4 and 6.
const std::vector<std::string> kScript = {
    "CREATE TABLE accounts (Code VARCHAR(8), Title VARCHAR(30), PRIMARY KEY (Code))",
    "CREATE TABLE entries (ID INTEGER, Code VARCHAR(8), Amount FLOAT, Booked DATE, "
    "PRIMARY KEY (ID))",
    "CREATE INDEX ByCode ON entries (Code)",
    "INSERT INTO accounts (Code, Title) VALUES ('100', 'Cash')",
    "INSERT INTO accounts (Code, Title) VALUES ('200', 'Offerings')",
    "INSERT INTO accounts (Code, Title) VALUES ('300', 'Repairs')",
    "INSERT INTO accounts (Code, Title) VALUES ('400', 'Unused')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (1, '100', 1500.5, '2026-04-01')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (2, '200', 30000, '2026-04-02')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (3, '200', 12000, '2026-04-03')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (4, '300', 8800, '2026-05-10')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (5, '999', 10, '2026-05-11')",
    "INSERT INTO entries (ID, Code, Amount, Booked) VALUES (6, '100', NULL, '2026-06-01')",
    "UPDATE entries SET Amount = Amount * 2 WHERE Code = '300'",
    "DELETE FROM entries WHERE ID = 5",
    "CREATE TABLE notes (ID INTEGER, Body MEMO, PRIMARY KEY (ID))",
};

// ThePlanComesBackAsTheLocalSessionWritesIt picks the inner join by its index 2, so new queries
// belong at the end. Each one must return rows. Amount > 2000 finds entries 2, 3 and 4, and HAVING
// keeps Cash and Offerings with two entries each.
const std::vector<std::string> kQueries = {
    "SELECT * FROM entries ORDER BY ID",
    "SELECT ID, Amount FROM entries WHERE Amount > 2000",
    "SELECT e.ID, a.Title, e.Amount FROM entries e INNER JOIN accounts a ON e.Code = a.Code "
    "ORDER BY e.ID",
    "SELECT a.Code, a.Title, e.ID FROM accounts a LEFT OUTER JOIN entries e ON a.Code = e.Code "
    "ORDER BY a.Code, e.ID",
    "SELECT Code, COUNT(*) AS N, SUM(Amount) AS Total, MAX(Booked) AS Last FROM entries "
    "GROUP BY Code ORDER BY Code",
    "SELECT a.Title, COUNT(e.ID) AS N FROM accounts a INNER JOIN entries e ON a.Code = e.Code "
    "GROUP BY a.Title HAVING COUNT(e.ID) > 1 ORDER BY a.Title",
};

// Gives each test a server with a remote session and a local session over its own folder, both
// filled by the same script. The local database is the yardstick: tests compare what comes over
// the wire with what the engine does directly.
class RemoteSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = std::make_unique<remote_testing::RemoteSession>(server.Port(), "writer");
    remoteDb = remote->OpenBooks();
    GetEngineManager()->StartSession(local);
    localDb = local->OpenDatabase("Copy", localDir.str(), false, false, false);
    for (const std::string& sql : kScript) {
      // Names the statement in the output if either side fails on it.
      SCOPED_TRACE(sql);
      // Each statement gets a handle that is gone at the end of the line, so nothing stays open
      // when the tests begin.
      Statement(remoteDb).Run(sql);
      Statement(localDb).Run(sql);
    }
  }
  void TearDown() override {
    // The local session must close before the members are destroyed, since its files lie in
    // localDir. It is still null if the set-up stopped before StartSession.
    if (local != nullptr) GetEngineManager()->CloseSession(local);
  }

  // Members are destroyed in reverse order, so the remote session ends while its server is still
  // running. Keep the server declared first.
  remote_testing::ServerWithBooks server;
  std::unique_ptr<remote_testing::RemoteSession> remote;
  TKOLVEXDatabaseManager* remoteDb = nullptr;
  testing_support::TempDir localDir;
  TKOLVEXSessionManager* local = nullptr;
  TKOLVEXDatabaseManager* localDb = nullptr;
};

TEST_F(RemoteSelectTest, LiveAndCannedResultsGiveTheRowsOfALocalSession) {
  for (const std::string& sql : kQueries)
    for (bool live : {false, true}) {
      SCOPED_TRACE(sql + (live ? " (live)" : " (canned)"));
      // Both handles stay alive until the end of the pass because the cursors compared below
      // belong to them.
      Statement r(remoteDb), l(localDb);
      TKOLVEXCursor* remoteRows = r.Run(sql, live);
      TKOLVEXCursor* localRows = l.Run(sql, live);
      ASSERT_NE(remoteRows, nullptr);
      ASSERT_NE(localRows, nullptr);
      // Asking for a live result is a wish that the engine may turn down, for example for
      // grouping. Whatever it decides locally must also be reported remotely.
      EXPECT_EQ(r.handle.IsLiveResult(), l.handle.IsLiveResult());
      const std::vector<std::string> expected = Rows(*localRows);
      // Two empty results would be equal and prove nothing.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(Rows(*remoteRows), expected);
      EXPECT_EQ(remoteRows->RecordCount(), localRows->RecordCount());
    }
}

TEST_F(RemoteSelectTest, BlobParametersOfNoBytesAndOfAMegabyteArriveWhole) {
  // 1 << 20 is 1048576 bytes. The repeating alphabet makes a lost or shifted piece visible, and
  // the newline breaks the pattern at one known place.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  big[777] = '\n';
  for (TKOLVEXDatabaseManager* db : {remoteDb, localDb}) {
    Statement insert(db);
    comp::TKOLVEXParams params;
    params.CreateParam(db::ftInteger, "ID")->SetAsInteger(1);
    // Empty text is a value with no bytes and must arrive as such next to a parameter that has
    // some.
    params.CreateParam(db::ftMemo, "Body")->SetAsMemo("");
    insert.Run("INSERT INTO notes (ID, Body) VALUES (?, ?)", false, &params);
    EXPECT_EQ(insert.handle.RowsAffected(), 1);
    params.Items(0)->SetAsInteger(2);
    params.Items(1)->SetAsMemo(big);
    // Runs the prepared INSERT a second time with new values, so the parameters are packed anew
    // while the statement text stays.
    insert.Execute(&params);
    EXPECT_EQ(insert.handle.RowsAffected(), 1);
  }
  Statement r(remoteDb), l(localDb);
  const std::vector<std::string> remoteRows = Rows(*r.Run("SELECT ID, Body FROM notes ORDER BY ID"));
  ASSERT_EQ(remoteRows.size(), 2u);
  EXPECT_EQ(remoteRows[0], "1|");
  // Compared inside EXPECT_TRUE so that a failure prints the length and not two megabytes of text.
  EXPECT_TRUE(remoteRows[1] == "2|" + big) << remoteRows[1].size();
  EXPECT_TRUE(remoteRows == Rows(*l.Run("SELECT ID, Body FROM notes ORDER BY ID")));

  // A parameter in a WHERE clause selects by the megabyte's length.
  comp::TKOLVEXParams length;
  // The count is sent as an integer, and the server compares it with the length it computes for
  // the stored memo. Row 1 has length 0, so only ID 2 matches.
  length.CreateParam(db::ftInteger, "Size")->SetAsInteger(int32_t(big.size()));
  Statement byLength(remoteDb);
  EXPECT_EQ(Rows(*byLength.Run("SELECT ID FROM notes WHERE LENGTH(Body) = ?", false, &length)),
            std::vector<std::string>{"2"});
}

TEST_F(RemoteSelectTest, ThePlanComesBackAsTheLocalSessionWritesIt) {
  const std::string sql = kQueries[2];
  std::string remotePlan, localPlan;
  Statement r(remoteDb), l(localDb);
  r.Run(sql, false, nullptr, &remotePlan);
  l.Run(sql, false, nullptr, &localPlan);
  // The same plan but for the time it took.
  auto untimed = [](std::string Plan) {
    const size_t at = Plan.find(">>>>> ");
    if (at != std::string::npos) Plan.erase(at, Plan.find('\n', at) - at);
    return Plan;
  };
  // Makes sure the local plan has real content before the two are compared; equal empty plans
  // would pass otherwise.
  EXPECT_NE(localPlan.find("The driver table is the accounts table (a)"), std::string::npos) << localPlan;
  EXPECT_EQ(untimed(remotePlan), untimed(localPlan));
  // Without asking, no plan.
  std::string none = "stale";
  r.Run(sql, false, nullptr, nullptr);
  // Calls the handle directly because Execute writes to the caller's string only when a plan is
  // wanted. The stale text must be cleared even though the plan is switched off.
  r.handle.PrepareStatement(sql, 1, 1);
  TKOLVEXCursor* result = nullptr;
  r.handle.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, none);
  EXPECT_EQ(none, "");
}

// Transactions are started and ended by SQL text, yet the client's database object must follow
// them. Naming tables with WITH makes the transaction a restricted one; without it the flag must
// be off again.
TEST_F(RemoteSelectTest, TransactionStatementsAreMirroredAndRolledBackChangesGone) {
  Statement s(remoteDb);
  s.Run("START TRANSACTION WITH entries");
  EXPECT_TRUE(remoteDb->InTransaction());
  EXPECT_TRUE(remoteDb->RestrictedTransaction());
  s.Run("INSERT INTO entries (ID, Code, Amount) VALUES (7, '100', 1)");
  s.Run("ROLLBACK");
  EXPECT_FALSE(remoteDb->InTransaction());
  s.Run("START TRANSACTION");
  EXPECT_TRUE(remoteDb->InTransaction());
  EXPECT_FALSE(remoteDb->RestrictedTransaction());
  s.Run("INSERT INTO entries (ID, Code, Amount) VALUES (8, '100', 1)");
  s.Run("COMMIT");
  EXPECT_FALSE(remoteDb->InTransaction());
  // The script ends at ID 6, so 7 could come only from the rolled-back insert and 8 only from the
  // committed one.
  EXPECT_EQ(Rows(*s.Run("SELECT ID FROM entries WHERE ID > 6")), std::vector<std::string>{"8"});
}

TEST_F(RemoteSelectTest, PreparingAHandleAgainPreparesTheNewText) {
  // The local database goes first, so a fault in the engine itself shows there before the remote
  // path is tried.
  for (TKOLVEXDatabaseManager* db : {localDb, remoteDb})
  for (bool live : {false, true}) {
    SCOPED_TRACE(std::string(db == remoteDb ? "remote " : "local ") + (live ? "live" : "canned"));
    Statement s(db);
    EXPECT_EQ(Rows(*s.Run("SELECT Code FROM accounts ORDER BY Code", live)).size(), 4u);
    // The handle still holds the result of the first SELECT here; preparing again must replace
    // both text and rows.
    TKOLVEXCursor* second = s.Run("SELECT ID FROM entries WHERE Code = '200' ORDER BY ID", live);
    EXPECT_EQ(Rows(*second), (std::vector<std::string>{"2", "3"}));
    // A statement of another kind on the same handle.
    s.Run("UPDATE accounts SET Title = 'Spare' WHERE Code = '400'");
    // Still 1 in the second pass, where the title is already Spare: a matching row counts even if
    // its value doesn't change.
    EXPECT_EQ(s.handle.RowsAffected(), 1);
    EXPECT_EQ(Rows(*s.Run("SELECT Title FROM accounts WHERE Code = '400'", live)),
              std::vector<std::string>{"Spare"});
    // A text that fails to parse leaves nothing behind for the next one.
    EXPECT_EQ(EngineCode([&] { s.Run("SELECT a.Code FROM accounts a, entries a"); }), KOLVEX_SQLPARSE);
    EXPECT_EQ(Rows(*s.Run("SELECT a.Code FROM accounts a WHERE a.Code < '200'", live)),
              std::vector<std::string>{"100"});
  }
}

TEST_F(RemoteSelectTest, StatementsRunOnTheClientsOwnInMemoryTables) {
  // Opened in the remote session, so one session has the server's database and an in-memory one
  // side by side.
  TKOLVEXDatabaseManager* memory = remote->Session().OpenDatabase("Memory", "", false, false, false);
  Statement s(memory);
  s.Run("CREATE TABLE scratch (ID INTEGER, Name VARCHAR(10), PRIMARY KEY (ID))");
  s.Run("INSERT INTO scratch (ID, Name) VALUES (1, 'one')");
  s.Run("INSERT INTO scratch (ID, Name) VALUES (2, 'two')");
  // Counts the last INSERT alone, not the two together.
  EXPECT_EQ(s.handle.RowsAffected(), 1);
  for (bool live : {false, true})
    EXPECT_EQ(Rows(*s.Run("SELECT ID, Name FROM scratch ORDER BY ID", live)),
              (std::vector<std::string>{"1|one", "2|two"}));
  s.Run("DROP TABLE scratch");
  // The code itself isn't pinned, just that selecting from the dropped table fails.
  EXPECT_NE(EngineCode([&] { s.Run("SELECT * FROM scratch"); }), 0);

  // A result of the server's database kept among them, and one made there by INTO.
  Statement books(remoteDb);
  books.Run("SELECT Code, Title FROM accounts WHERE Code > '200' ORDER BY Code");
  // Copies a result fetched from the server into the other database, named by the first argument;
  // it is then read there through the handle of that database.
  books.handle.SaveResultToTable("Memory", "kept", false);
  EXPECT_EQ(Rows(*s.Run("SELECT Code, Title FROM kept ORDER BY Code")),
            (std::vector<std::string>{"300|Repairs", "400|Unused"}));
  {
    // The handle holds its result table open until it goes.
    Statement into(remoteDb);
    into.Run("SELECT ID INTO \"Memory\\big\" FROM entries WHERE Amount > 10000");
  }
  // Entry 4 qualifies because the script doubled its 8800 to 17600.
  EXPECT_EQ(Rows(*s.Run("SELECT ID FROM big ORDER BY ID")), (std::vector<std::string>{"2", "3", "4"}));
}

// The server's questions during a statement reach the handle's callbacks, and their
// answers decide as they would locally.
TEST_F(RemoteSelectTest, ProgressAndDataLostQuestionsAreAnsweredByTheClient) {
  // Filled by the local pass and compared in the remote one, so the loop has to visit localDb
  // first.
  uint16_t localRefusal = 0;
  for (TKOLVEXDatabaseManager* db : {localDb, remoteDb}) {
    SCOPED_TRACE(db == remoteDb ? "remote" : "local");
    // Holds the number of questions and the answer to give. The callbacks reach it through their
    // Data pointer, so it is declared before the handles that keep that pointer.
    struct Answers {
      int asked = 0;
      bool answer = false;
    } abortAnswers, lostAnswers;
    // Stopped at its first report, an UPDATE says so.
    Statement update(db);
    update.handle.SetAbortProgressCallback(&abortAnswers, [](void* Data, uint16_t, bool& Abort) {
      auto* a = static_cast<Answers*>(Data);
      ++a->asked;
      Abort = a->answer;
    });
    update.handle.PrepareStatement("UPDATE entries SET Amount = 1", 1, 1);
    abortAnswers.answer = true;
    TKOLVEXCursor* result = nullptr;
    std::string plan;
    // A stopped statement returns false and doesn't throw. Setting the answer to false and running
    // the same handle again must then succeed, so the stop may not stick to it.
    EXPECT_FALSE(update.handle.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan, true));
    EXPECT_GE(abortAnswers.asked, 1);
    abortAnswers.answer = false;
    EXPECT_TRUE(update.handle.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan, true));

    // Dropping a column loses its values: refused, the table stays as it was.
    Statement alter(db);
    alter.handle.SetDataLostCallback(&lostAnswers, [](void* Data, uint8_t, const std::string&,
                                                      bool& Continue, bool&) {
      auto* a = static_cast<Answers*>(Data);
      ++a->asked;
      // The answer was never set to true, so the client declines and the ALTER must fail.
      Continue = a->answer;
    });
    alter.handle.PrepareStatement("ALTER TABLE accounts DROP Title", 1, 1);
    const uint16_t refusal = EngineCode(
        [&] { alter.handle.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan, false, true); });
    if (db == localDb) localRefusal = refusal;
    else EXPECT_EQ(refusal, localRefusal);
    // One lost column, one question: asking again after a refusal, or not at all, would fail here.
    EXPECT_EQ(lostAnswers.asked, 1);
    // Reads through a fresh handle and still finds the column with its old value. The UPDATE above
    // touched entries, not accounts.
    Statement check(db);
    EXPECT_EQ(Rows(*check.Run("SELECT Title FROM accounts WHERE Code = '200'")),
              std::vector<std::string>{"Offerings"});
  }
}

}  // namespace
}  // namespace kolvex
