// Remote access against local access, in one run: the comparison table (100,000
// voucher records, integer key, 40-byte name, money, date, flag; three indexes) served
// by the database server program on 127.0.0.1, read and written through remote cursors
// and, from a copy of the same files, through a local cursor; SQLite's scan of the same
// records as the familiar reference. Remote connections are measured plain, encrypted
// and with compression level 6. At the end each remote time is printed with its ratio
// to the local time (and scans to SQLite's).
//
// Goals over plain frames: block reads of 1,000 at most 3 x the local scan, reads ahead
// of 100 records at most 6 x, single-record committed appends at most 1.5 x local.
//
// Then many clients saving vouchers through the server at once, back to back (each save
// one database-wide transaction: the next number under the counter row's lock, a header
// and 2 to 10 lines with a memo, committed with a flush): saves per second, the spread of
// the time one save takes (goal at 50 clients: p99 under 1 s, the longest under 2 s) and
// the server's threads. Every number must be given once, without gaps.
//   --saves=N[,N...]  the client counts (10,50 by default; 0 leaves the saves out)
//   --save-seconds=S  how long each count saves (10 by default)
//   --saves-only      nothing else
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare_kolvex.h"
#include "bench/compare_sqlite.h"
#include "bench/compare_workloads.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/server/remote_client.h"
#include "engine/sql/statement_manager.h"
#include "testing/server_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace kolvex;
using bench::TBenchRecord;
using testing_support::ServerFixture;

constexpr const char* kTable = "Vouchers";
// Field numbers count from 1 and must follow the column order of the table that the local target
// creates.
constexpr uint16_t kID = 1, kName = 2, kAmount = 3, kDate = 4, kFlag = 5;
// Added to a record's date on writing and taken off again on reading, so that both sides mix the
// same number: 45000 is stored as 738594 and read back as 45000.
constexpr int32_t kDateDelta = 693594;
constexpr int kFinds = 10000;
constexpr int kBlock = 1000;

// Seconds per iteration, by name, filled as the benchmarks run.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

// Takes its own time around Work, in seconds whatever unit the benchmark prints, and stores the
// mean under Name. PrintRatios looks the same text up, so the two spellings must agree. If Work
// throws, nothing is stored.
void Measure(benchmark::State& State, const std::string& Name, const std::function<void()>& Work) {
  double total = 0;
  int64_t runs = 0;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    Work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  if (runs > 0) Times()[Name] = total / double(runs);
}

// A remote session of this process's engine on the server, with a cursor on the table.
class RemoteSide {
 public:
  RemoteSide(uint16_t Port, bool Encrypted, uint8_t Compression) {
    GetEngineManager()->StartSession(session_);
    // The connection's properties are set before Connect, and the login comes before the database
    // is opened.
    session_->SetIsRemote(true);
    session_->SetIsEncrypted(Encrypted);
    session_->SetCompression(Compression);
    session_->SetPort(Port);
    session_->SetTimeOut(60);
    session_->SetUserName(ServerFixture::WriterUser);
    session_->SetPassword(ServerFixture::WriterPassword);
    session_->Connect();
    session_->Login();
    db_ = session_->OpenDatabase(ServerFixture::DatabaseName, "", false, false, false);
    cursor_ = std::make_unique<TKOLVEXCursor>(db_, false);
    cursor_->SetTableName(kTable);
    cursor_->OpenCursor();
    // The record size is known only once the cursor is open. This one buffer serves scans, finds
    // and appends, so a side can do only one of them at a time.
    record_.assign(size_t(cursor_->RecordSize()), 0);
  }
  ~RemoteSide() {
    // The cursor goes before the session, because it works on the database that the session
    // opened.
    cursor_->CloseCursor(true);
    cursor_.reset();
    GetEngineManager()->CloseSession(session_);
  }

  // Record by record, FRecordsToRead at a time from the server.
  int64_t ScanReadingAhead(int32_t Ahead) {
    // Ahead changes how many records travel together, not the loop, which still takes one record
    // per call. It is set back to 1 afterwards so that the finds and appends do not inherit it.
    cursor_->SetRecordsToRead(Ahead);
    cursor_->SetIndexPos(0);
    cursor_->SetToBegin();
    int64_t count = 0;
    uint64_t sum = 0;
    while (cursor_->GetNextRecord(record_.data()) == 0) {
      sum += Mix(record_.data());
      ++count;
    }
    cursor_->SetRecordsToRead(1);
    lastSum_ = sum;
    return count;
  }
  // Blocks of kBlock records.
  int64_t ScanInBlocks() {
    // Each reading method chooses index 0 itself, so none depends on what ran before it.
    cursor_->SetIndexPos(0);
    std::vector<uint8_t> records(size_t(kBlock) * size_t(cursor_->RecordSize()));
    std::vector<uint8_t> bookmarks(size_t(kBlock) * size_t(cursor_->BookmarkSize()));
    int64_t count = 0;
    uint64_t sum = 0;
    // n goes in as the number wanted and comes back as the number delivered, which is why it is
    // set again before each call.
    int32_t n = kBlock;
    uint16_t code =
        cursor_->RecordBlocks().ReadFirstRecordBlock(n, records.data(), bookmarks.data());
    for (;;) {
      // The delivered records are mixed before the code is looked at, so a last, partly filled
      // block still counts. A block of 400, say, adds its 400 records and then ends the loop, as
      // 400 < 1000.
      for (int32_t i = 0; i < n; ++i, ++count)
        sum += Mix(records.data() + size_t(i) * size_t(cursor_->RecordSize()));
      if (code != 0 || n < kBlock) break;
      n = kBlock;
      code = cursor_->RecordBlocks().ReadNextRecordBlock(n, records.data(), bookmarks.data());
    }
    lastSum_ = sum;
    return count;
  }
  int64_t Finds(const std::vector<int32_t>& Keys) {
    cursor_->SetIndexPos(0);
    std::vector<uint8_t> search(record_.size());
    int64_t found = 0;
    for (int32_t key : Keys) {
      // The buffer is cleared for each key, so that nothing but the key field carries a value into
      // the search.
      std::memset(search.data(), 0, search.size());
      cursor_->PutField(kID, search.data(), &key);
      if (cursor_->Find(false, search.data(), 0, false, 0, record_.data())) {
        ++found;
        // The result is dropped: the call makes a find include decoding the five fields. Only the
        // number found is checked.
        Mix(record_.data());
      }
    }
    return found;
  }
  void AppendEachCommitted(const std::vector<TBenchRecord>& Records) {
    for (const TBenchRecord& r : Records) {
      // One transaction for each record, so the time includes a commit every time and not just the
      // write.
      db_->StartTransaction(false);
      uint8_t* buf = record_.data();
      cursor_->InitRecord(buf);
      // Amounts are whole numbers in the workload but go through the field as double; Mix turns
      // them back into int64_t before mixing.
      const double amount = double(r.Amount);
      const int32_t date = r.Date + kDateDelta;
      cursor_->PutField(kID, buf, &r.Key);
      cursor_->PutField(kName, buf, r.Name.c_str());
      cursor_->PutField(kAmount, buf, &amount);
      cursor_->PutField(kDate, buf, &date);
      cursor_->PutField(kFlag, buf, &r.Flag);
      cursor_->AppendRecord(buf);
      db_->CommitTransaction(true, false);
    }
  }

  // The mix of the last scan's records, to be equal to the local scan's.
  uint64_t LastSum() const { return lastSum_; }

 private:
  // The five fields read out of the record, as the local side reads them.
  uint64_t Mix(const uint8_t* Record) {
    int32_t id = 0, date = 0, flag = 0;
    double amount = 0;
    bool blank = false;
    cursor_->GetField(kID, Record, &id, blank);
    cursor_->GetField(kName, Record, name_, blank);
    cursor_->GetField(kAmount, Record, &amount, blank);
    cursor_->GetField(kDate, Record, &date, blank);
    cursor_->GetField(kFlag, Record, &flag, blank);
    // The value has to be built exactly as the local side builds its own, date offset removed and
    // amount whole, or equal records would give different sums.
    return bench::RecordMix(id, name_, std::strlen(name_), int64_t(amount), date - kDateDelta, flag);
  }

  TKOLVEXSessionManager* session_ = nullptr;
  TKOLVEXDatabaseManager* db_ = nullptr;
  std::unique_ptr<TKOLVEXCursor> cursor_;
  std::vector<uint8_t> record_;
  // Zeroed and longer than the longest name, leaving room for the terminator that strlen looks
  // for.
  char name_[bench::kNameBytes + 8] = {};
  uint64_t lastSum_ = 0;
};

// New records for one round of appends: keys after every key used so far.
std::vector<TBenchRecord> FreshRecords(int32_t& NextKey) {
  std::vector<TBenchRecord> records = bench::WorkloadData().Extra;
  // Brings the list to exactly kSingleAppends, repeating the last extra record if there are too
  // few. Repeats do no harm, since every record gets a key of its own below.
  records.resize(size_t(bench::kSingleAppends), records.empty() ? TBenchRecord{} : records.back());
  for (TBenchRecord& r : records) {
    // NextKey belongs to the caller and moves on with each round, so a second iteration never
    // meets the keys of the first.
    r.Key = NextKey++;
    r.Name.resize(bench::kNameBytes, ' ');
  }
  return records;
}

// Guards the timings: a scan or find that returned too few records would otherwise look fast.
void Check(int64_t Got, int64_t Want, const std::string& What) {
  if (Got != Want)
    throw std::runtime_error(What + ": " + std::to_string(Got) + " records, expected " +
                             std::to_string(Want));
}

struct Mode {
  const char* Name;
  bool Encrypted;
  uint8_t Compression;
};
// Names are the prefixes of the benchmark names, and the order is the order of the sides in main.
// The goals apply to the entry with neither encryption nor compression.
constexpr Mode kModes[] = {{"plain", false, 0}, {"encrypted", true, 0}, {"compression 6", false, 6}};

void PrintRatios() {
  auto& t = Times();
  // A benchmark that did not run, for example because of a filter, reads as 0.
  auto at = [&](const std::string& k) { return t.count(k) ? t[k] : 0.0; };
  std::printf("\nremote against local (seconds per run; ratio remote / local, scans also / SQLite)\n");
  const double localScan = at("local scan"), sqliteScan = at("SQLite scan");
  const double localFinds = at("local finds"), localAppends = at("local appends");
  std::printf("  local scan %.4f, SQLite scan %.4f, local finds %.4f, local appends %.4f\n", localScan,
              sqliteScan, localFinds, localAppends);
  for (const Mode& m : kModes) {
    const std::string p = std::string(m.Name) + " ";
    const double ahead = at(p + "scan ahead 100"), blocks = at(p + "scan blocks 1000");
    const double finds = at(p + "finds"), appends = at(p + "appends");
    // Goals compare against the local time of the same run: with a local scan of 0.05 s, reading
    // ahead may take 0.30 s and blocks 0.15 s.
    std::printf("  %-14s scan ahead 100 %.4f (%.2fx local, %.2fx SQLite)%s\n", m.Name, ahead,
                ahead / localScan, ahead / sqliteScan,
                m.Compression == 0 && !m.Encrypted ? (ahead <= 6 * localScan ? "  goal 6x met" : "  goal 6x MISSED") : "");
    std::printf("  %-14s scan blocks 1000 %.4f (%.2fx local, %.2fx SQLite)%s\n", m.Name, blocks,
                blocks / localScan, blocks / sqliteScan,
                m.Compression == 0 && !m.Encrypted ? (blocks <= 3 * localScan ? "  goal 3x met" : "  goal 3x MISSED") : "");
    std::printf("  %-14s %d finds %.4f (%.2fx local)\n", m.Name, kFinds, finds, finds / localFinds);
    std::printf("  %-14s %d committed appends %.4f (%.2fx local)%s\n", m.Name, bench::kSingleAppends,
                appends, appends / localAppends,
                m.Compression == 0 && !m.Encrypted ? (appends <= 1.5 * localAppends ? "  goal 1.5x met" : "  goal 1.5x MISSED") : "");
  }
}

// ===== vouchers saved by many clients at once ===========================================

// Runs one SQL statement on the database.
void RunSQL(TKOLVEXDatabaseManager* Database, const std::string& SQL) {
  TKOLVEXStatementManager statement(Database);
  statement.SetWantLiveResult(false);
  statement.PrepareStatement(SQL, 1, 1);
  TKOLVEXCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
}

// The caller owns the session and ends it with CloseSession, which must come after its cursors are
// gone.
TKOLVEXSessionManager* RemoteLogin(uint16_t Port) {
  TKOLVEXSessionManager* session = nullptr;
  GetEngineManager()->StartSession(session);
  session->SetIsRemote(true);
  session->SetPort(Port);
  session->SetTimeOut(120);
  session->SetUserName(ServerFixture::WriterUser);
  session->SetPassword(ServerFixture::WriterPassword);
  session->Connect();
  session->Login();
  return session;
}

// One client: its session and cursors on the three tables.
class VoucherClient {
 public:
  // Session, database and cursors are opened here, before any clock starts, so a save's time holds
  // no connection cost. The seed fixes the client's sequence of memo lengths and line counts.
  VoucherClient(uint16_t Port, uint32_t Seed) : random_(Seed) {
    session_ = RemoteLogin(Port);
    db_ = session_->OpenDatabase(ServerFixture::DatabaseName, "", false, false, false);
    for (auto* c : {&counter_, &header_, &lines_}) *c = std::make_unique<TKOLVEXCursor>(db_, false);
    counter_->SetTableName("SaveCounter");
    header_->SetTableName("SaveHeader");
    lines_->SetTableName("SaveLines");
    for (auto* c : {&counter_, &header_, &lines_}) (*c)->OpenCursor();
  }
  ~VoucherClient() {
    for (auto* c : {&counter_, &header_, &lines_}) {
      (*c)->CloseCursor(true);
      c->reset();
    }
    GetEngineManager()->CloseSession(session_);
  }

  // One save; the number it took.
  int32_t Save() {
    // Counter, header and lines share one transaction. If anything throws, the rollback takes the
    // raised counter back with the rest, so a failed save leaves no gap in the numbers.
    db_->StartTransaction(false);
    try {
      std::vector<uint8_t> row(size_t(counter_->RecordSize()));
      counter_->SetToBegin();
      // The row is read a second time with true, and the number is worked out from that second
      // read. Using the first one could hand out a number that another client has taken meanwhile.
      if (counter_->GetNextRecord(row.data()) != 0 || counter_->GetCurrentRecord(row.data(), true) != 0)
        throw std::runtime_error("the counter row cannot be read");
      int32_t number = 0;
      bool blank = false;
      counter_->GetField(2, row.data(), &number, blank);
      ++number;
      counter_->PutField(2, row.data(), &number);
      counter_->ModifyRecord(row.data());
      // The memo gets 40 to 239 letters after its number, so saves differ in size.
      const std::string memo = "voucher " + std::to_string(number) + std::string(40 + random_() % 200, 'm');
      Append(*header_, number, 0, memo);
      // The remainder is 0 to 8, giving 2 to 10 lines. A line's memo takes 20 to 79 characters, or
      // fewer when the voucher's memo is shorter, as substr stops at its end.
      const int lines = 2 + int(random_() % 9);
      for (int i = 1; i <= lines; ++i) Append(*lines_, number, i, memo.substr(0, 20 + random_() % 60));
      db_->CommitTransaction(true, false);
      // Counted only after the commit, so that the sum over all clients can be compared with the
      // rows in SaveLines.
      lines_saved_ += lines;
      return number;
    } catch (...) {
      db_->RollbackTransaction(false);
      throw;
    }
  }
  int64_t LinesSaved() const { return lines_saved_; }

 private:
  void Append(TKOLVEXCursor& Cursor, int32_t Number, int32_t Line, const std::string& Memo) {
    std::vector<uint8_t> row(size_t(Cursor.RecordSize()));
    Cursor.InitRecord(row.data());
    Cursor.PutField(1, row.data(), &Number);
    Cursor.PutField(2, row.data(), &Line);
    const double amount = 1000.0 * (Line + 1);
    Cursor.PutField(3, row.data(), &amount);
    int32_t size = 0;
    // The memo is opened and filled against the row buffer before AppendRecord, so the row goes in
    // with its memo.
    Cursor.Blobs().OpenBlob(4, row.data(), bomReadWrite, false, true, size);
    Cursor.Blobs().PutBlob(4, row.data(), 0, Memo.data(), int32_t(Memo.size()), false);
    Cursor.AppendRecord(row.data());
  }

  std::mt19937 random_;
  TKOLVEXSessionManager* session_ = nullptr;
  TKOLVEXDatabaseManager* db_ = nullptr;
  std::unique_ptr<TKOLVEXCursor> counter_, header_, lines_;
  int64_t lines_saved_ = 0;
};

// Reads the kernel's status text word by word up to "Threads:" and takes the number after it.
// Gives 0 when the process or the entry is not there.
int ServerThreads(int Pid) {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  return 0;
}

double Percentile(const std::vector<double>& Sorted, double P) {
  if (Sorted.empty()) return 0;
  // Takes the nearest existing value, without interpolation. With 200 times, P 0.99 gives 0.99 ×
  // 199 + 0.5 = 197.51, so index 197. Sorted must be ascending.
  const size_t at = std::min(Sorted.size() - 1, size_t(P * double(Sorted.size() - 1) + 0.5));
  return Sorted[at];
}

// The three tables, made empty, with the counter at 0.
void MakeVoucherTables(uint16_t Port) {
  TKOLVEXSessionManager* session = RemoteLogin(Port);
  TKOLVEXDatabaseManager* db = session->OpenDatabase(ServerFixture::DatabaseName, "", false, false, false);
  // Dropping the tables first makes each client count start again from number 1, which the check
  // for gaps in MeasureSaves relies on.
  for (const char* t : {"SaveCounter", "SaveHeader", "SaveLines"})
    RunSQL(db, std::string("DROP TABLE IF EXISTS ") + t);
  RunSQL(db, "CREATE TABLE SaveCounter (Id INTEGER, Value INTEGER, PRIMARY KEY (Id))");
  RunSQL(db, "INSERT INTO SaveCounter (Id, Value) VALUES (1, 0)");
  for (const char* t : {"SaveHeader", "SaveLines"})
    RunSQL(db, std::string("CREATE TABLE ") + t +
                   " (No INTEGER, Line INTEGER, Amount MONEY, Memo MEMO, PRIMARY KEY (No, Line))");
  GetEngineManager()->CloseSession(session);
}

// Clients saving back to back for Seconds; prints one line of the table.
bool MeasureSaves(const ServerFixture& Server, int Clients, int Seconds) {
  MakeVoucherTables(Server.Port());
  std::vector<std::unique_ptr<VoucherClient>> clients;
  for (int i = 0; i < Clients; ++i)
    clients.push_back(std::make_unique<VoucherClient>(Server.Port(), uint32_t(i) * 7919u + 1));
  // Taken with all clients connected but none saving, to compare with the number in the middle of
  // the run.
  const int idleThreads = ServerThreads(Server.Pid());
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<double> times;
  std::vector<int32_t> numbers;
  std::atomic<int> failures{0};
  std::string firstError;
  std::atomic<int> busyThreads{0};
  // Fixed before the threads exist, with 200 ms added for starting them. It is checked only
  // between saves, so a save begun in time is finished and counted even if it ends later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds) + std::chrono::milliseconds(200);
  std::vector<std::thread> threads;
  for (int i = 0; i < Clients; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        // The predicate lets a thread that arrives after notify_all pass at once instead of
        // waiting for a signal already given.
        go.wait(lock, [&] { return started; });
      }
      // Results are gathered per thread and merged once at the end, so the shared mutex does not
      // disturb the saves being timed.
      std::vector<double> mine;
      std::vector<int32_t> taken;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto start = std::chrono::steady_clock::now();
        try {
          // No lock is needed, as each thread uses only its own client and the vector does not
          // change while they run. When Save throws, no number is stored, and the continue skips
          // the time as well.
          taken.push_back(clients[size_t(i)]->Save());
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex);
          // Under the mutex, because firstError is a plain string; only the first failure writes
          // it.
          if (failures++ == 0) firstError = e.what();
          continue;
        }
        mine.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      std::lock_guard lock(mutex);
      times.insert(times.end(), mine.begin(), mine.end());
      numbers.insert(numbers.end(), taken.begin(), taken.end());
    });
  const auto begin = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    started = true;
  }
  go.notify_all();
  // Whole seconds are halved, so 10 gives 5 and 5 gives 2.
  std::this_thread::sleep_for(std::chrono::seconds(Seconds) / 2);
  busyThreads = ServerThreads(Server.Pid());
  for (std::thread& t : threads) t.join();
  // Measured up to the last join, since saves may run past the deadline; the rate is divided by
  // this and not by Seconds.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  int64_t lines = 0;
  for (auto& c : clients) lines += c->LinesSaved();
  // Closes all the clients' cursors and sessions before the tables are counted.
  clients.clear();
  std::sort(times.begin(), times.end());
  std::sort(numbers.begin(), numbers.end());
  bool exact = true;
  // Sorted numbers must read 1, 2, 3 and so on. Both a gap (1, 2, 4) and a duplicate (1, 2, 2)
  // fail at the third place, where 3 is expected.
  for (size_t i = 0; i < numbers.size(); ++i) exact = exact && numbers[i] == int32_t(i + 1);
  // What the tables hold: one header per save, the lines counted.
  TKOLVEXSessionManager* session = RemoteLogin(Server.Port());
  TKOLVEXDatabaseManager* db = session->OpenDatabase(ServerFixture::DatabaseName, "", false, false, false);
  auto count = [&](const char* Table) {
    TKOLVEXCursor c(db, false);
    c.SetTableName(Table);
    c.OpenCursor();
    const int64_t n = c.RecordCount();
    c.CloseCursor(true);
    return n;
  };
  // Compares the tables with what the clients believe they saved, so a commit that was reported
  // but not stored shows up here.
  exact = exact && count("SaveHeader") == int64_t(numbers.size()) && count("SaveLines") == lines;
  GetEngineManager()->CloseSession(session);
  std::printf("  %3d clients  %6zu saves  %6.1f saves/s  p50 %.3f s  p95 %.3f s  p99 %.3f s  max %.3f s"
              "  server threads %d idle, %d saving  %s%s\n",
              Clients, times.size(), double(times.size()) / elapsed, Percentile(times, 0.50),
              Percentile(times, 0.95), Percentile(times, 0.99), times.empty() ? 0.0 : times.back(), idleThreads,
              busyThreads.load(), exact ? "numbers exact" : "NUMBERS WRONG",
              failures > 0 ? (", " + std::to_string(failures.load()) + " failed: " + firstError).c_str() : "");
  if (Clients == 50)
    std::printf("      goal p99 < 1 s %s, max < 2 s %s\n", Percentile(times, 0.99) < 1 ? "met" : "MISSED",
                !times.empty() && times.back() < 2 ? "met" : "MISSED");
  std::fflush(stdout);
  return exact && failures == 0;
}

struct SaveOptions {
  std::vector<int> Clients{10, 50};
  int Seconds = 10;
  bool Only = false;
};

// Takes the options of the saves out of argv.
SaveOptions TakeSaveOptions(int& argc, char** argv) {
  // Arguments that are not options of the saves are moved together at the front of argv, with argc
  // lowered to match, and so reach the benchmark library unchanged.
  SaveOptions o;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--saves=", 0) == 0) {
      o.Clients.clear();
      std::stringstream list(a.substr(8));
      for (std::string n; std::getline(list, n, ',');)
        if (std::atoi(n.c_str()) > 0) o.Clients.push_back(std::atoi(n.c_str()));
    } else if (a.rfind("--save-seconds=", 0) == 0) {
      // 15 is the length of "--save-seconds=". Zero or unreadable text becomes 1 second.
      o.Seconds = std::max(1, std::atoi(a.c_str() + 15));
    } else if (a == "--saves-only") {
      o.Only = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before Initialize, which gets only the remaining arguments.
  const SaveOptions saveOptions = TakeSaveOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  testing_support::TempDir work;
  ServerFixture server(DBSRVR_PATH);
  if (server.Port() == 0) {
    std::fprintf(stderr, "the database server did not start\n");
    return 1;
  }
  // Needed before the first remote session, which MeasureSaves already opens.
  InstallRemoteClientParts();
  bool savesRight = true;
  if (!saveOptions.Clients.empty()) {
    std::printf("vouchers saved back to back through one server (%d s each)\n", saveOptions.Seconds);
    // MeasureSaves stands first in the condition, so the later client counts still run after one
    // has failed.
    for (int n : saveOptions.Clients) savesRight = MeasureSaves(server, n, saveOptions.Seconds) && savesRight;
    if (saveOptions.Only) return server.Stop() == 0 && savesRight ? 0 : 1;
  }
  const bench::TWorkloadData& data = bench::WorkloadData();
  // At most kFinds keys, fewer if the workload has fewer. The finds expect a hit for each, so
  // every key must exist in the table.
  const std::vector<int32_t> keys(data.LookupKeys.begin(),
                                  data.LookupKeys.begin() + std::min<size_t>(kFinds, data.LookupKeys.size()));
  const std::string local = work.file("local");
  std::filesystem::create_directories(local);

  // The table made once locally in the server's folder, then copied for the local side.
  std::unique_ptr<bench::TCompareTarget> kolvex = bench::MakeKOLVEXTarget();
  kolvex->Create(server.DataPath());
  kolvex->AppendInOneTransaction(data.Records);
  // Closed before the copy, so that the files are complete on disk; the target is then opened
  // again on the copy, and local appends never touch the server's table.
  kolvex->Close();
  for (const auto& entry : std::filesystem::directory_iterator(server.DataPath()))
    std::filesystem::copy(entry.path(), local / entry.path().filename());
  kolvex->Open(local);

  std::unique_ptr<bench::TCompareTarget> sqlite = bench::MakeSQLiteTarget();
  std::filesystem::create_directories(work.file("sqlite"));
  sqlite->Create(work.file("sqlite"));
  sqlite->AppendInOneTransaction(data.Records);

  const int64_t records = int64_t(data.Records.size());
  // Taken before any append. The remote scans must reach this same sum, which shows that they read
  // the same values and not just as many records.
  const uint64_t localSum = kolvex->ReadByKey().Sum;
  // Starts far above the base keys, so new records cannot collide with them.
  int32_t localKey = bench::kRecordCount + 1000000;
  benchmark::RegisterBenchmark("local scan", [&](benchmark::State& s) {
    Measure(s, "local scan", [&] { Check(kolvex->ReadByKey().Count, records, "local scan"); });
  })->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite scan", [&](benchmark::State& s) {
    Measure(s, "SQLite scan", [&] { Check(sqlite->ReadByKey().Count, records, "SQLite scan"); });
  })->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local finds", [&](benchmark::State& s) {
    Measure(s, "local finds", [&] { Check(kolvex->LookUp(keys).Count, int64_t(keys.size()), "local finds"); });
  })->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("local appends", [&](benchmark::State& s) {
    Measure(s, "local appends", [&] { kolvex->AppendEachCommitted(FreshRecords(localKey)); });
  })->Iterations(2)->Unit(benchmark::kMillisecond);

  std::vector<std::unique_ptr<RemoteSide>> sides;
  // One counter for all modes, because the three sides append to the same table on the server.
  int32_t remoteKey = bench::kRecordCount + 2000000;
  for (const Mode& m : kModes) {
    sides.push_back(std::make_unique<RemoteSide>(server.Port(), m.Encrypted, m.Compression));
    RemoteSide* side = sides.back().get();
    const std::string p = std::string(m.Name) + " ";
    // Appends come last in each mode: the scans count the base records only.
    benchmark::RegisterBenchmark((p + "scan ahead 100").c_str(), [=](benchmark::State& s) {
      Measure(s, p + "scan ahead 100", [&] {
        Check(side->ScanReadingAhead(100), records, p + "scan ahead");
        if (side->LastSum() != localSum) throw std::runtime_error(p + "scan ahead read other values");
      });
    })->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p + "scan blocks 1000").c_str(), [=](benchmark::State& s) {
      Measure(s, p + "scan blocks 1000", [&] {
        Check(side->ScanInBlocks(), records, p + "scan blocks");
        if (side->LastSum() != localSum) throw std::runtime_error(p + "scan blocks read other values");
      });
    })->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p + "finds").c_str(), [=, &keys](benchmark::State& s) {
      Measure(s, p + "finds", [&] { Check(side->Finds(keys), int64_t(keys.size()), p + "finds"); });
    })->Iterations(2)->Unit(benchmark::kMillisecond);
  }
  // A loop of its own, so that the appends of every mode are registered after the scans of every
  // mode. The table is shared, and one earlier append would make a later scan's record count
  // wrong.
  for (size_t i = 0; i < sides.size(); ++i) {
    RemoteSide* side = sides[i].get();
    const std::string p = std::string(kModes[i].Name) + " ";
    benchmark::RegisterBenchmark((p + "appends").c_str(), [=, &remoteKey](benchmark::State& s) {
      Measure(s, p + "appends", [&] { side->AppendEachCommitted(FreshRecords(remoteKey)); });
    })->Iterations(2)->Unit(benchmark::kMillisecond);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  // The remote cursors and sessions are closed while the server still runs; it is stopped only in
  // the return, whose value also covers the result of the saves.
  sides.clear();
  sqlite->Close();
  kolvex->Close();
  return server.Stop() == 0 && savesRight ? 0 : 1;
}
