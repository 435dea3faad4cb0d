// Statements of a remote session against a database server over real sockets:
// definitions and changes run by the server's statement, and transaction statements
// mirrored by the client's database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/database_testing.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_requests_testing.h"
#include "engine/sql/statement_manager.h"

namespace kolvex {
namespace {

// A remote session of this process to the server of this process, logged in as "writer"
// with the database "Books" open.
class RemoteStatementServerTest : public server_testing::ServerRequestsFixture {
 protected:
  void SetUp() override {
    ServerRequestsFixture::SetUp();
    InstallRemoteClientParts();
    GetEngineManager()->StartSession(s);
    s->SetIsRemote(true);
    s->SetPort(port);
    s->SetTimeOut(20);
    s->SetUserName("writer");
    s->SetPassword("pw");
    s->Connect();
    s->Login();
    db = s->OpenDatabase("Books", "", false, false, false);
  }
  void TearDown() override {
    GetEngineManager()->CloseSession(s);
    ServerRequestsFixture::TearDown();
  }
  // Runs one statement on the server; the rows it affected.
  int32_t Run(const std::string& SQL) {
    TKOLVEXStatementManager statement(db);
    statement.PrepareStatement(SQL, 1, 1);
    TKOLVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
    return statement.RowsAffected();
  }

  TKOLVEXSessionManager* s = nullptr;
  TKOLVEXDatabaseManager* db = nullptr;
};

TEST_F(RemoteStatementServerTest, ChangesRunOnTheServerAndTransactionsAreMirrored) {
  Run("CREATE TABLE \"orders\" (ID INTEGER, Item VARCHAR(20), PRIMARY KEY (\"ID\"))");
  EXPECT_EQ(Run("INSERT INTO orders (ID, Item) VALUES (1, 'one')"), 1);
  Run("START TRANSACTION WITH orders");
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(db->RestrictedTransaction());
  EXPECT_EQ(Run("INSERT INTO orders (ID, Item) VALUES (2, 'two')"), 1);
  Run("ROLLBACK");
  EXPECT_FALSE(db->InTransaction());
  Run("START TRANSACTION");
  EXPECT_TRUE(db->InTransaction());
  EXPECT_FALSE(db->RestrictedTransaction());
  EXPECT_EQ(Run("UPDATE orders SET Item = 'uno'"), 1);
  Run("COMMIT");
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Run("DELETE FROM orders WHERE Item = 'uno'"), 1);
  // A parse error comes back with its position.
  EXPECT_EQ(testing_database::EngineCode([&] { Run("DELETE FROM orders WHERE"); }), KOLVEX_SQLPARSE);
}

// The rows of a result go to a client with their hashes, also where the server left them
// to be worked out when read: the same as the rows kept by INTO store.
TEST_F(RemoteStatementServerTest, AResultsRowsReachTheClientWithTheirHashes) {
  Run("CREATE TABLE \"orders\" (ID INTEGER, Item VARCHAR(20), PRIMARY KEY (\"ID\"))");
  for (int i = 1; i <= 40; ++i)
    Run("INSERT INTO orders (ID, Item) VALUES (" + std::to_string(i) + ", 'item " + std::to_string(i * 7) + "')");
  Run("SELECT ID, Item INTO kept FROM orders WHERE ID > 3");
  auto hashes = [](TKOLVEXCursor& C) {
    std::vector<std::string> list;
    std::vector<uint8_t> row(C.RecordSize());
    C.SetToBegin();
    while (C.GetNextRecord(row.data()) == 0) {
      uint8_t bytes[16];
      MD5DigestToBytes(TKOLVEXCursor::GetRecordHash(row.data()), bytes);
      list.emplace_back(reinterpret_cast<const char*>(bytes), 16);
    }
    return list;
  };
  std::vector<std::string> stored;
  {
    TKOLVEXCursor kept(db, false);
    kept.SetTableName("kept");
    kept.OpenCursor();
    stored = hashes(kept);
  }
  ASSERT_EQ(stored.size(), 37u);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), std::string(16, '\0')), 0);
  TKOLVEXStatementManager statement(db);
  statement.PrepareStatement("SELECT ID, Item FROM orders WHERE ID > 3", 1, 1);
  TKOLVEXCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(hashes(*result), stored);
}

}  // namespace
}  // namespace kolvex
