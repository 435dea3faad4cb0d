// Statements of a remote session against a database server over real sockets:
// definitions and changes run by the server's statement, and transaction statements
// mirrored by the client's database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace kolvex
