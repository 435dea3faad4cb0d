// The database server program under load: many remote clients at once, threads of this
// process and child processes, each with its own session, writing voucher-like
// transactions (several appends with a memo, committed with a forced flush, some rolled
// back), changing and deleting their own records and reading them back by range. Each
// client keeps a tally of what it committed; at the end the table must hold exactly
// that and verify. Lock conflicts are waited for and retried; any other error fails.
// KOLVEX_LOAD_SECONDS sets how long the clients work (20 s by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/error_codes.h"
#include "engine/server/remote_client.h"
#include "engine/server/server_clients_testing.h"
#include "platform/dataset/component.h"
#include "testing/program_process.h"
#include "testing/server_fixture.h"

namespace kolvex::comp {
namespace {

using testing_support::ServerFixture;

// Client numbers run without a gap: 1 to 45 for the threads, 46 to 50 for the child processes, and
// 51 for the reader that checks the table at the end. The number is the first key column and part
// of the session and database names, so two clients share neither records nor names.
constexpr int ThreadClients = 45;
constexpr int ChildClients = 5;

// atoi gives 0 for text that is no number, so such a setting is raised to 1 second, as zero and
// negative ones are.
int LoadSeconds() {
  const char* text = std::getenv("KOLVEX_LOAD_SECONDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 20;
}

// One remote client: its own session, database and table component.
class LoadClient {
 public:
  // The seed depends on the number alone, so each client draws its own sequence, the same in every
  // run; how the clients interleave still varies.
  LoadClient(int Number, uint16_t Port) : number_(Number), random_(uint32_t(Number) * 7919u) {
    const std::string n = std::to_string(Number);
    session_ = new TKOLVEXSession(&owner_);
    session_->SetSessionName("Load" + n);
    session_->SetSessionType(stRemote);
    session_->SetRemoteAddress("127.0.0.1");
    session_->SetRemotePort(Port);
    session_->SetRemoteUser(ServerFixture::WriterUser);
    session_->SetRemotePassword(ServerFixture::WriterPassword);
    session_->SetLockWaitTime(20);
    session_->SetLockRetryCount(50);
    database_ = new TKOLVEXDatabase(session_);
    database_->SetSessionName("Load" + n);
    database_->SetDatabaseName("LoadDb" + n);
    database_->SetRemoteDatabase(ServerFixture::DatabaseName);
    // Table and query find their session and database by name, not by pointer, so the names set
    // here must match those given to session_ and database_ above.
    table_ = std::make_unique<TKOLVEXTable>();
    table_->SetSessionName("Load" + n);
    table_->SetDatabaseName("LoadDb" + n);
    table_->SetTableName("Vouchers");
    query_ = std::make_unique<TKOLVEXQuery>();
    query_->SetSessionName("Load" + n);
    query_->SetDatabaseName("LoadDb" + n);
    query_->SetSQLText("SELECT COUNT(*) AS N, SUM(Amount) AS Total FROM Vouchers WHERE Client = " + n);
  }
  // The query and the table go while their session is still active; the session is ended after
  // them.
  ~LoadClient() {
    query_.reset();
    table_.reset();
    if (session_ != nullptr) session_->SetActive(false);
  }

  // The unique key on Client and Seq is what the steps below lean on: FindKey names one record by
  // both values, a range on Client covers one client's records, and a Seq used twice by a client
  // is refused.
  static void DefineTable(TKOLVEXTable& T) {
    T.FieldDefs().Add("Client", db::ftInteger);
    T.FieldDefs().Add("Seq", db::ftInteger);
    T.FieldDefs().Add("Amount", db::ftInteger);
    T.FieldDefs().Add("Memo", db::ftMemo);
    T.IndexDefs().Add("", "Client;Seq", {db::ixPrimary, db::ixUnique});
  }
  // Made in the database's folder through a local session of this process's engine.
  static void CreateTableIn(const std::string& Folder) {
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
    DefineTable(table);
    table.CreateTable();
    session->SetActive(false);
  }
  TKOLVEXTable& Table() { return *table_; }

  // Works until Until; returns "" or the first error that is not a lock wait.
  std::string Run(std::chrono::steady_clock::time_point Until) {
    try {
      table_->Open();
      while (std::chrono::steady_clock::now() < Until) {
        // Drawn outside Retrying, so a step that met a lock is repeated as the same kind of step,
        // though the numbers it draws inside are new. Of ten values, 0 to 4 append a voucher, 5
        // and 6 change a record, 7 removes one, 8 reads back and 9 sums.
        const uint32_t pick = random_() % 10;
        Retrying([&] {
          if (pick < 5) Voucher();
          else if (pick < 7) Change();
          else if (pick < 8) Remove();
          else if (pick < 9) ReadBack();
          else Sum();
        });
        // The first error ends the work. The time is looked at between steps only, so a step still
        // being retried may run past Until.
        if (!error_.empty()) break;
      }
      table_->Close();
    } catch (const std::exception& e) {
      // An exception from Open or Close lands here; an error already noted by Retrying is kept,
      // since it came first.
      if (error_.empty()) error_ = e.what();
    }
    return error_;
  }

  // Read by the test once the client's thread is joined; nothing here guards it while Run is
  // working.
  const std::map<int32_t, int32_t>& Tally() const { return tally_; }
  std::string Error() const { return error_; }
  int Sums() const { return sums_; }

 private:
  // Runs Step again from its start after each lock wait, up to 1000 times. That works because the
  // steps touch tally_ and nextSeq_ only after the engine's call has returned: a step that throws
  // has counted nothing, and Undo has dropped what it left half done.
  void Retrying(const std::function<void()>& Step) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      try {
        Step();
        return;
      } catch (const EKOLVEXEngineError& e) {
        Undo();
        if (!IsLockWait(e.ErrorCode)) {
          error_ = "engine error " + std::to_string(e.ErrorCode) + ": " + e.what() + " (during " + last_ + ")";
          return;
        }
        ++lockWaits_;
        // ReadBack and Sum do not set last_, so after a wait in one of them it still names the
        // latest writing step, with this note behind it.
        last_ += " retried after " + std::to_string(e.ErrorCode);
      } catch (const std::exception& e) {
        Undo();
        error_ = e.what();
        return;
      }
    }
    error_ = "a lock was never had";
  }
  // The half-made record is cancelled before the transaction is rolled back. Exceptions are
  // swallowed so that the error which led here stays the one reported.
  void Undo() {
    try {
      if (table_->State() != db::dsBrowse && table_->State() != db::dsInactive) table_->Cancel();
      if (database_->InTransaction()) database_->Rollback();
    } catch (const std::exception&) {
    }
    // Without this a retry would mix two attempts: if one failed after 7 lines and the next
    // committed 3, the tally would claim 4 records that were never committed.
    pending_.clear();
  }

  // 2 to 10 appends in one transaction, committed with a flush, or now and then rolled back.
  void Voucher() {
    last_ = "voucher from " + std::to_string(nextSeq_);
    database_->StartTransaction(nullptr);
    const int lines = 2 + int(random_() % 9);
    for (int i = 0; i < lines; ++i) {
      const int32_t seq = nextSeq_ + i;
      const int32_t amount = int32_t(random_() % 100000);
      table_->Append();
      table_->FieldByName("Client")->SetAsInteger(number_);
      table_->FieldByName("Seq")->SetAsInteger(seq);
      table_->FieldByName("Amount")->SetAsInteger(amount);
      table_->FieldByName("Memo")->SetAsString("摘要 " + std::to_string(seq) + " " +
                                               std::string(random_() % 600, 'x'));
      table_->Post();
      // Held apart from tally_ until the commit has returned, so the tally never counts a line
      // that may still be undone.
      pending_[seq] = amount;
    }
    // About one voucher in eight is given up. nextSeq_ stays where it was, so the next voucher
    // uses the same keys: after 12 to 15 are rolled back it begins at 12 again, and a record left
    // behind by the rollback would collide with it.
    if (random_() % 8 == 0) {
      database_->Rollback();
      pending_.clear();
      return;
    }
    database_->Commit(true);
    for (const auto& [seq, amount] : pending_) tally_[seq] = amount;
    pending_.clear();
    nextSeq_ += lines;
  }
  // Picks a committed record; tally_ must not be empty. The draw goes to the next number still
  // present and wraps to the smallest: with nextSeq_ at 10 and 2, 5 and 7 in the tally, a draw of
  // 3 gives 5 and a draw of 8 gives 2.
  int32_t SomeSeq() {
    auto it = tally_.lower_bound(int32_t(random_() % uint32_t(std::max(1, nextSeq_))));
    if (it == tally_.end()) it = tally_.begin();
    return it->first;
  }
  void Change() {
    if (tally_.empty()) return;
    const int32_t seq = SomeSeq();
    last_ = "change " + std::to_string(seq);
    // No other client writes under this number, so a key in the tally that is not found is a real
    // loss. The runtime_error makes Retrying stop instead of trying again.
    if (!table_->FindKey({db::Variant(int32_t(number_)), db::Variant(seq)}))
      throw std::runtime_error("committed record " + std::to_string(seq) + " is missing");
    const int32_t amount = int32_t(random_() % 100000);
    table_->Edit();
    table_->FieldByName("Amount")->SetAsInteger(amount);
    table_->Post();
    // Reached only when Post returned; after a lock wait the tally still has the old amount, and
    // the retry may pick another record.
    tally_[seq] = amount;
  }
  void Remove() {
    if (tally_.empty()) return;
    const int32_t seq = SomeSeq();
    last_ = "remove " + std::to_string(seq);
    if (!table_->FindKey({db::Variant(int32_t(number_)), db::Variant(seq)}))
      throw std::runtime_error("committed record " + std::to_string(seq) + " is missing");
    table_->Delete();
    // The number is not used again, as nextSeq_ only grows, so a record that came back would show
    // up as extra in ReadBack.
    tally_.erase(seq);
  }
  // The client's own range read back and compared with its tally.
  void ReadBack() {
    // Seq starts at 1, so 0 to INT_MAX under the client's number takes in all of its records and
    // none of its neighbours'.
    table_->SetRange({db::Variant(int32_t(number_)), db::Variant(int32_t(0))},
                     {db::Variant(int32_t(number_)), db::Variant(int32_t(INT_MAX))});
    std::map<int32_t, int32_t> seen;
    for (table_->First(); !table_->Eof(); table_->Next())
      seen[table_->FieldByName("Seq")->AsInteger()] = table_->FieldByName("Amount")->AsInteger();
    // Lifted before the comparison, so that neither outcome leaves the table narrowed to the
    // range.
    table_->CancelRange();
    // The maps are compared by key and amount. A lost append reads as missing, a lost edit as
    // changed, and a delete or rollback that did not hold as extra.
    if (seen != tally_) {
      std::string diff;
      for (const auto& [seq, amount] : tally_)
        if (!seen.count(seq)) diff += " missing " + std::to_string(seq);
        else if (seen[seq] != amount) diff += " changed " + std::to_string(seq);
      for (const auto& [seq, amount] : seen)
        if (!tally_.count(seq)) diff += " extra " + std::to_string(seq);
      throw std::runtime_error("client " + std::to_string(number_) + " reads " +
                               std::to_string(seen.size()) + " records, committed " +
                               std::to_string(tally_.size()) + ":" + diff + " (last step " + last_ + ")");
    }
  }

  // The server's count and sum of the client's records against its tally.
  void Sum() {
    query_->Open();
    const int64_t count = query_->FieldByName("N")->AsLargeInt();
    // SUM over no rows is NULL in SQL, as before the client's first commit or after its last
    // record is removed; the tally's sum is then 0 too.
    const int64_t total = query_->FieldByName("Total")->IsNull() ? 0 : query_->FieldByName("Total")->AsLargeInt();
    query_->Close();
    // Counted so that the test can tell that this comparison took place at all.
    ++sums_;
    int64_t tallySum = 0;
    for (const auto& [seq, amount] : tally_) tallySum += amount;
    if (count != int64_t(tally_.size()) || total != tallySum)
      throw std::runtime_error("client " + std::to_string(number_) + " sums " + std::to_string(count) +
                               " records to " + std::to_string(total) + ", committed " +
                               std::to_string(tally_.size()) + " to " + std::to_string(tallySum));
  }

  int number_;
  std::mt19937 random_;
  db::TComponent owner_;
  TKOLVEXSession* session_ = nullptr;
  TKOLVEXDatabase* database_ = nullptr;
  std::unique_ptr<TKOLVEXTable> table_;
  std::unique_ptr<TKOLVEXQuery> query_;
  // Seq to Amount: tally_ is what the table must hold for this client, pending_ the lines of the
  // voucher now being written.
  std::map<int32_t, int32_t> tally_, pending_;
  int32_t nextSeq_ = 1;
  int lockWaits_ = 0;
  int sums_ = 0;
  std::string last_;
  std::string error_;
};

void WriteTally(const std::string& File, const std::map<int32_t, int32_t>& Tally) {
  std::ofstream out(File);
  for (const auto& [seq, amount] : Tally) out << seq << ' ' << amount << '\n';
}
// A file that is missing gives an empty tally, so a child that committed records but wrote no
// tally fails the comparison with the table.
std::map<int32_t, int32_t> ReadTally(const std::string& File) {
  std::map<int32_t, int32_t> tally;
  std::ifstream in(File);
  int32_t seq, amount;
  while (in >> seq >> amount) tally[seq] = amount;
  return tally;
}

// Run only as a child of the load test (this program started again with a filter): one
// client working until the test's end, writing its tally for the parent to check. The
// seconds are counted from the child's own start; the parent waits for it.
TEST(ServerLoadChild, DISABLED_WorksAndWritesItsTally) {
  const char* port = std::getenv("KOLVEX_LOAD_PORT");
  const char* number = std::getenv("KOLVEX_LOAD_CLIENT");
  const char* tally = std::getenv("KOLVEX_LOAD_TALLY");
  ASSERT_TRUE(port != nullptr && number != nullptr && tally != nullptr);
  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  std::string error;
  {
    LoadClient client(std::atoi(number), uint16_t(std::atoi(port)));
    error = client.Run(std::chrono::steady_clock::now() + std::chrono::seconds(LoadSeconds()));
    // Written even after an error, so the parent can still compare what was committed up to then.
    WriteTally(tally, client.Tally());
  }
  // The parent looks for lines beginning with "client " in the child's output and reports them as
  // its own failures.
  if (!error.empty()) std::printf("client %s: %s\n", number, error.c_str());
  EXPECT_EQ(error, "");
  GlobalEngine()->SetActive(false);
}

// A session component set to remote shakes hands and logs in when it starts; it has no
// earlier session on the server to re-attach to.
TEST(ServerLoad, ARemoteSessionComponentLogsInWhenItStarts) {
  ServerFixture server(DBSRVR_PATH);
  ASSERT_NE(server.Port(), 0);
  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  {
    db::TComponent owner;
    auto* session = new TKOLVEXSession(&owner);
    session->SetSessionName("Starter");
    session->SetSessionType(stRemote);
    // Unlike LoadClient, no remote address is set, so the component's default has to reach the
    // server on this machine.
    session->SetRemotePort(server.Port());
    session->SetRemoteUser(ServerFixture::ReaderUser);
    session->SetRemotePassword(ServerFixture::ReaderPassword);
    EXPECT_NO_THROW(session->SetActive(true));
    EXPECT_TRUE(session->GetActive());
    EXPECT_EQ(session->CurrentServerUser(), ServerFixture::ReaderUser);
    session->SetActive(false);
  }
  GlobalEngine()->SetActive(false);
  const auto log = server.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("Re-connection") != std::string::npos; }),
            0);
}

// A table emptied through the server keeps the range its component set, as one emptied
// locally does: the rows written afterwards are seen through it.
TEST(ServerLoad, ATableEmptiedThroughTheServerKeepsItsRange) {
  ServerFixture server(DBSRVR_PATH);
  ASSERT_NE(server.Port(), 0);
  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  LoadClient::CreateTableIn(server.DataPath());
  {
    LoadClient client(1, server.Port());
    TKOLVEXTable& t = client.Table();
    t.SetExclusive(true);
    t.Open();
    auto fill = [&](const std::vector<std::pair<int32_t, int32_t>>& Rows) {
      for (const auto& [c, seq] : Rows) t.AppendRecord({c, seq, c * 100 + seq, std::string("memo")});
    };
    auto keys = [&] {
      std::vector<std::string> read;
      for (t.First(); !t.Eof(); t.Next())
        read.push_back(std::to_string(t.FieldByName("Client")->AsInteger()) + "/" +
                       std::to_string(t.FieldByName("Seq")->AsInteger()));
      return read;
    };
    fill({{1, 1}, {2, 1}, {2, 2}, {3, 1}});
    // One value for a key of two columns: the range covers every Seq of client 2.
    t.SetRange({db::Variant(int32_t(2))}, {db::Variant(int32_t(2))});
    ASSERT_EQ(keys(), (std::vector<std::string>{"2/1", "2/2"}));
    t.EmptyTable();
    EXPECT_EQ(t.RecordCount(), 0);
    // Rows on both sides of the range and inside it, with 2/7 written before 2/3: the range must
    // show just those two, in key order.
    fill({{1, 5}, {2, 7}, {3, 2}, {2, 3}, {0, 1}, {4, 1}});
    EXPECT_EQ(keys(), (std::vector<std::string>{"2/3", "2/7"}));
    EXPECT_EQ(t.RecordCount(), 2);
    t.CancelRange();
    // All six rows were stored; the range had hidden four of them.
    EXPECT_EQ(t.RecordCount(), 6);
    t.Close();
  }
  GlobalEngine()->SetActive(false);
}

TEST(ServerLoad, ManyClientsKeepExactlyWhatTheyCommitted) {
  ServerFixture server(DBSRVR_PATH);
  ASSERT_NE(server.Port(), 0);
  ServerLogOnFailure logOnFailure{server};
  const uint16_t port = server.Port();

  GlobalEngine()->SetActive(true);
  InstallRemoteClientParts();
  LoadClient::CreateTableIn(server.DataPath());

  // The child clients are this program started again (a process that forks after its
  // threads started cannot start threads of its own under every tool).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(LoadSeconds());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::unique_ptr<testing_support::ProgramProcess>> children;
  for (int c = 0; c < ChildClients; ++c) {
    const int number = ThreadClients + 1 + c;
    // Set anew before each start, since a child reads its number and tally file from the
    // environment. The children are started before this test's threads, as setenv must not run
    // while other threads may read the environment.
    setenv("KOLVEX_LOAD_PORT", std::to_string(port).c_str(), 1);
    setenv("KOLVEX_LOAD_CLIENT", std::to_string(number).c_str(), 1);
    setenv("KOLVEX_LOAD_TALLY", server.Dir().file("tally" + std::to_string(number)).c_str(), 1);
    children.push_back(std::make_unique<testing_support::ProgramProcess>(
        self,
        std::vector<std::string>{"--gtest_also_run_disabled_tests",
                                 "--gtest_filter=ServerLoadChild.DISABLED_WorksAndWritesItsTally"},
        server.Dir().path().string()));
  }

  std::vector<std::unique_ptr<LoadClient>> clients;
  for (int c = 1; c <= ThreadClients; ++c) clients.push_back(std::make_unique<LoadClient>(c, port));
  std::vector<std::thread> threads;
  // One slot for each thread, sized beforehand, so the threads write without a lock and the slots
  // are read after the joins.
  std::vector<std::string> errors(ThreadClients);
  for (int c = 0; c < ThreadClients; ++c)
    threads.emplace_back([&, c] { errors[size_t(c)] = clients[size_t(c)]->Run(until); });
  for (auto& t : threads) t.join();
  int sums = 0;
  for (int c = 0; c < ThreadClients; ++c) {
    EXPECT_EQ(errors[size_t(c)], "") << "client " << c + 1;
    sums += clients[size_t(c)]->Sums();
  }
  EXPECT_GT(sums, 0) << "no client compared the server's sums with its tally";
  for (auto& child : children) {
    // A child counts its seconds from its own start and so ends later than the threads; the wait
    // leaves room for that.
    EXPECT_EQ(child->Join(std::chrono::seconds(120)), 0);
    for (const auto& line : child->Lines())
      if (line.rfind("client ", 0) == 0) ADD_FAILURE() << line;
  }

  // What the table holds, client by client, against the tallies.
  std::map<int32_t, std::map<int32_t, int32_t>> held;
  {
    LoadClient reader(ThreadClients + ChildClients + 1, port);
    TKOLVEXTable& t = reader.Table();
    t.Open();
    int64_t rows = 0;
    for (t.First(); !t.Eof(); t.Next(), ++rows) {
      auto& records = held[t.FieldByName("Client")->AsInteger()];
      const int32_t seq = t.FieldByName("Seq")->AsInteger();
      // The map would silently keep one of two records with the same key, so a double is caught
      // before it is stored.
      EXPECT_EQ(records.count(seq), 0u) << "a record twice";
      records[seq] = t.FieldByName("Amount")->AsInteger();
    }
    EXPECT_GT(rows, 0);
    t.Close();
    EXPECT_TRUE(t.VerifyTable());
  }
  int64_t committed = 0;
  for (int c = 1; c <= ThreadClients + ChildClients; ++c) {
    SCOPED_TRACE(c);
    const std::map<int32_t, int32_t> tally =
        c <= ThreadClients ? clients[size_t(c - 1)]->Tally()
                           : ReadTally(server.Dir().file("tally" + std::to_string(c)));
    committed += int64_t(tally.size());
    int64_t tallySum = 0, heldSum = 0;
    for (const auto& [seq, amount] : tally) tallySum += amount;
    for (const auto& [seq, amount] : held[c]) heldSum += amount;
    // Size and sum come first because they print figures when they differ, while the full
    // comparison says only true or false.
    EXPECT_EQ(held[c].size(), tally.size());
    EXPECT_EQ(heldSum, tallySum);
    EXPECT_TRUE(held[c] == tally);
  }
  // Empty tallies against an empty table would agree as well, so something must have been
  // committed.
  EXPECT_GT(committed, 0);
  // The clients' sessions end before the engine is switched off and the server is told to stop.
  clients.clear();
  GlobalEngine()->SetActive(false);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kolvex::comp
