// Client processes killed inside a transaction while others work. Twenty times a child
// client starts a transaction and appends voucher lines with memos until it is killed
// (SIGKILL) at a random moment; two clients of this process go on committing meanwhile.
// Each time, soon after the kill another client must lock the table, see none of the
// killed client's records, find its session gone from the server's session count, and
// the table must verify.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_clients_testing.h"
#include "platform/dataset/component.h"
#include "testing/program_process.h"
#include "testing/server_fixture.h"

namespace kolvex::comp {
namespace {

using testing_support::ServerFixture;
using Clock = std::chrono::steady_clock;

constexpr int Kills = 20;
constexpr int Workers = 2;
constexpr int FirstVictim = 1000;
// The server lets a dead session go once it has been idle more than this many seconds
// after its connection broke, sweeping every second: the shortest expiry it takes, so
// that the twenty kills do not each wait out a longer one.
constexpr uint16_t DeadSessionExpires = 1;
// The bound is far beyond that, so that it only catches a session (or a lock) that is
// never let go, however slowly a loaded machine runs the server.
constexpr auto LetGoBound = std::chrono::seconds(30);

// A remote session, its database and the "Vouchers" table, all named after Number.
class Client {
 public:
  Client(int Number, uint16_t Port) : number_(Number) {
    const std::string n = "Kill" + std::to_string(Number);
    session_ = new TKOLVEXSession(&owner_);
    session_->SetSessionName(n);
    session_->SetSessionType(stRemote);
    session_->SetRemoteAddress("127.0.0.1");
    session_->SetRemotePort(Port);
    session_->SetRemoteUser(ServerFixture::WriterUser);
    session_->SetRemotePassword(ServerFixture::WriterPassword);
    session_->SetLockWaitTime(20);
    session_->SetLockRetryCount(10);
    database_ = new TKOLVEXDatabase(session_);
    database_->SetSessionName(n);
    database_->SetDatabaseName(n + "Db");
    database_->SetRemoteDatabase(ServerFixture::DatabaseName);
    table_ = std::make_unique<TKOLVEXTable>();
    table_->SetSessionName(n);
    table_->SetDatabaseName(n + "Db");
    table_->SetTableName("Vouchers");
  }
  ~Client() {
    table_.reset();
    if (session_ != nullptr) session_->SetActive(false);
  }
  TKOLVEXTable& Table() { return *table_; }
  TKOLVEXDatabase& Database() { return *database_; }

  // One voucher line; the caller holds the transaction.
  void AppendLine(int32_t Seq) {
    table_->Append();
    table_->FieldByName("Client")->SetAsInteger(number_);
    table_->FieldByName("Seq")->SetAsInteger(Seq);
    table_->FieldByName("Amount")->SetAsInteger(Seq % 977);
    table_->FieldByName("Memo")->SetAsString("摘要 " + std::to_string(Seq) + std::string(size_t(Seq % 300), 'm'));
    table_->Post();
  }
  // The records of client Number in the table.
  int CountOf(int Number) {
    table_->SetRange({db::Variant(int32_t(Number)), db::Variant(int32_t(0))},
                     {db::Variant(int32_t(Number)), db::Variant(int32_t(INT_MAX))});
    int count = 0;
    for (table_->First(); !table_->Eof(); table_->Next()) ++count;
    table_->CancelRange();
    return count;
  }

 private:
  int number_;
  db::TComponent owner_;
  TKOLVEXSession* session_ = nullptr;
  TKOLVEXDatabase* database_ = nullptr;
  std::unique_ptr<TKOLVEXTable> table_;
};

// Run only as a child of the test below (this program started again with a filter): a
// client that appends inside a transaction without end, saying so after its first line.
TEST(KilledClient, DISABLED_AppendsInsideATransactionUntilKilled) {
  const char* port = std::getenv("KOLVEX_KILL_PORT");
  const char* number = std::getenv("KOLVEX_KILL_CLIENT");
  ASSERT_NE(port, nullptr);
  ASSERT_NE(number, nullptr);
  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  Client client(std::atoi(number), uint16_t(std::atoi(port)));
  client.Table().Open();
  for (int attempt = 0;; ++attempt) {
    try {
      client.Database().StartTransaction(nullptr);
      break;
    } catch (const EKOLVEXEngineError& e) {
      if (!IsLockWait(e.ErrorCode) || attempt > 500) throw;
    }
  }
  for (int32_t seq = 1;; ++seq) {
    client.AppendLine(seq);
    if (seq == 1) {
      std::printf("in transaction\n");
      std::fflush(stdout);
    }
  }
}

// The table, made through a local session before any client comes.
void CreateTable(const std::string& Folder) {
  db::TComponent owner;
  auto* session = new TKOLVEXSession(&owner);
  session->SetSessionName("Maker");
  auto* database = new TKOLVEXDatabase(session);
  database->SetSessionName("Maker");
  database->SetDatabaseName("MakerDb");
  database->SetDirectory(Folder);
  TKOLVEXTable table;
  table.SetSessionName("Maker");
  table.SetDatabaseName("MakerDb");
  table.SetTableName("Vouchers");
  table.FieldDefs().Add("Client", db::ftInteger);
  table.FieldDefs().Add("Seq", db::ftInteger);
  table.FieldDefs().Add("Amount", db::ftInteger);
  table.FieldDefs().Add("Memo", db::ftMemo);
  table.IndexDefs().Add("", "Client;Seq", {db::ixPrimary, db::ixUnique});
  table.CreateTable();
  session->SetActive(false);
}

// Commits transactions of a few lines until told to stop; lock waits are retried. The
// first other error ends it.
class Worker {
 public:
  Worker(int Number, uint16_t Port) : client_(Number, Port) {}
  // A test that stops early still ends the thread before its client goes.
  ~Worker() { Stop(); }
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Error() const { return error_; }
  int Committed() const { return committed_; }
  Client& TheClient() { return client_; }

 private:
  void Run() {
    try {
      client_.Table().Open();
      while (!stop_ && error_.empty()) {
        try {
          client_.Database().StartTransaction(nullptr);
          for (int i = 0; i < 3; ++i) client_.AppendLine(nextSeq_ + i);
          client_.Database().Commit(true);
          nextSeq_ += 3;
          committed_ += 3;
        } catch (const EKOLVEXEngineError& e) {
          Undo();
          if (!IsLockWait(e.ErrorCode)) error_ = "engine error " + std::to_string(e.ErrorCode) + ": " + e.what();
        }
      }
      client_.Table().Close();
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  void Undo() {
    try {
      TKOLVEXTable& t = client_.Table();
      if (t.State() != db::dsBrowse && t.State() != db::dsInactive) t.Cancel();
      if (client_.Database().InTransaction()) client_.Database().Rollback();
    } catch (const std::exception&) {
    }
  }

  Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int32_t nextSeq_ = 1;
  int committed_ = 0;
  std::string error_;
};

// Retries Step until it succeeds or Deadline passes; true when it succeeded.
bool Before(Clock::time_point Deadline, const std::function<bool()>& Step) {
  for (;;) {
    try {
      if (Step()) return true;
    } catch (const EKOLVEXEngineError& e) {
      if (!IsLockWait(e.ErrorCode)) throw;
    }
    if (Clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(ServerKill, ClientsKilledInsideATransactionLeaveNothingBehind) {
  ServerFixture server(DBSRVR_PATH, DeadSessionExpires);
  ASSERT_NE(server.Port(), 0);
  const uint16_t port = server.Port();
  ServerLogOnFailure logOnFailure{server};

  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  CreateTable(server.DataPath());

  // The administrator's session counts the server's sessions over the admin port.
  TKOLVEXSessionManager* admin = nullptr;
  GetEngineManager()->StartSession(admin);
  admin->SetIsRemote(true);
  admin->SetIsEncrypted(true);
  admin->SetPort(server.AdminPort());
  admin->SetTimeOut(20);
  admin->SetUserName("Admin");
  admin->SetPassword("ZKHoney");
  admin->Connect();
  admin->Login();

  {
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 1; w <= Workers; ++w) workers.push_back(std::make_unique<Worker>(w, port));
    // Every session of this process logged in before the counting starts.
    for (auto& w : workers) {
      w->TheClient().Table().Open();
      w->TheClient().Table().Close();
    }
    Client checker(Workers + 1, port);
    checker.Table().Open();
    std::mt19937 random(20261212);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    for (int kill = 0; kill < Kills; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill + 1));
      const int victim = FirstVictim + kill;
      const int32_t sessionsBefore = admin->GetRemoteSessionCount();
      for (auto& w : workers) w->Start();
      setenv("KOLVEX_KILL_PORT", std::to_string(port).c_str(), 1);
      setenv("KOLVEX_KILL_CLIENT", std::to_string(victim).c_str(), 1);
      testing_support::ProgramProcess child(
          self,
          {"--gtest_also_run_disabled_tests",
           "--gtest_filter=KilledClient.DISABLED_AppendsInsideATransactionUntilKilled"},
          server.Dir().path().string());
      if (child.WaitForLine([](const std::string& l) { return l == "in transaction"; }) != "in transaction") {
        std::string said;
        for (const std::string& line : child.Lines()) said += "\n  " + line;
        FAIL() << "the client never got into its transaction; it said:" << said;
      }
      // A random moment inside the transaction: the child appends all the while.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
      child.Signal(SIGKILL);
      const auto killed = Clock::now();
      EXPECT_EQ(child.Join(), -1);
      const auto deadline = killed + LetGoBound;

      EXPECT_TRUE(Before(deadline, [&] {
        checker.Table().LockTable();
        return true;
      })) << "the table stays locked";
      EXPECT_EQ(checker.CountOf(victim), 0) << "records of a transaction never committed";
      checker.Table().UnlockTable();
      EXPECT_TRUE(Before(deadline, [&] { return admin->GetRemoteSessionCount() == sessionsBefore; }))
          << "the killed client's session is still there";

      for (auto& w : workers) w->Stop();
      for (auto& w : workers) ASSERT_EQ(w->Error(), "");
      checker.Table().Close();
      EXPECT_TRUE(checker.Table().VerifyTable());
      checker.Table().Open();
      if (::testing::Test::HasFatalFailure()) break;
    }
    // The workers' commits all arrived.
    for (int w = 1; w <= Workers; ++w) {
      EXPECT_GT(workers[size_t(w - 1)]->Committed(), 0);
      EXPECT_EQ(checker.CountOf(w), workers[size_t(w - 1)]->Committed());
    }
    checker.Table().Close();
  }
  GetEngineManager()->CloseSession(admin);
  GlobalEngine()->SetActive(false);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kolvex::comp
