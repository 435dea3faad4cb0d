// A table that lost nearly all its rows to one DELETE: what the DELETE costs and what
// every later scan of the few rows left costs, for tables of 4,096 to 262,144 rows of
// which all but 10 are deleted. The rows come as the application's work tables get
// theirs: 16 inserted, then the table doubled by INSERT … SELECT. The closing table prints
// the times per size, with the first scan of a process that did not delete the rows and
// the first after a rollback in the deleting one; a scan that follows the records left,
// not the slots ever used, reads as flat down the column.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/median_reporter.h"
#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "testing/temp_dir.h"

namespace {

using namespace kolvex;

// The rows kept by "k >= 10" and their sum (0 + 1 + ... + 9).
constexpr int64_t kKeptSum = 45;

class TMassDeleteDb {
 public:
  TMassDeleteDb() {
    TKOLVEXEngineManager& engine = *GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("kolvex.lck");
    engine.StartSession(FSession);
    FSession->SetPrivateDirectory(FFolder.str());
    FDb = FSession->OpenDatabase("Bench", FFolder.str(), false, false, false);
  }
  ~TMassDeleteDb() { Close(); }

  // Closes the database and the session, as a program that ends does.
  void Close() {
    if (FSession == nullptr) return;
    FSession->CloseDatabase(FDb, false);
    GetEngineManager()->CloseSession(FSession);
    FSession = nullptr;
  }

  std::unique_ptr<TKOLVEXStatementManager> Run(const std::string& Text) {
    auto statement = std::make_unique<TKOLVEXStatementManager>(FDb);
    statement->SetWantLiveResult(false);
    statement->PrepareStatement(Text, 1, 1);
    TKOLVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
    return statement;
  }

  // The table d of Rows rows (a power of two from 16), k = 0 .. Rows - 1.
  void Fill(int32_t Rows) {
    Run("DROP TABLE IF EXISTS d");
    Run("CREATE TABLE d (k INTEGER, s VARCHAR(20))");
    for (int k = 0; k < 16; ++k) Run("INSERT INTO d (k, s) VALUES (" + std::to_string(k) + ", 'row')");
    for (int32_t n = 16; n < Rows; n *= 2)
      Run("INSERT INTO d (k, s) SELECT k + " + std::to_string(n) + ", s FROM d");
  }

  int64_t Sum() {
    auto statement = Run("SELECT SUM(k) FROM d");
    TKOLVEXCursor& c = *statement->ResultCursor();
    std::vector<uint8_t> row(c.RecordSize());
    c.SetToBegin();
    if (c.GetNextRecord(row.data()) != 0) throw std::runtime_error("SUM gave no row");
    std::vector<uint8_t> value(16, 0);
    bool blank = false;
    c.GetField(1, row.data(), value.data(), blank);
    const TKOLVEXFieldDefinition& f = *c.GetFieldDefinition(1);
    if (blank) throw std::runtime_error("SUM gave NULL");
    switch (f.DataType) {
      case dtInteger: return ReadInteger(value.data());
      case dtLargeInt: return ReadLargeInt(value.data());
      case dtFloat: return int64_t(ReadFloat(value.data()));
      default: throw std::runtime_error("SUM of an unexpected type");
    }
  }

 private:
  testing_support::TempDir FFolder;
  TKOLVEXSessionManager* FSession = nullptr;
  TKOLVEXDatabaseManager* FDb = nullptr;
};

std::map<int32_t, double>& DeleteMs() {
  static std::map<int32_t, double> times;
  return times;
}

double Seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

// The DELETE of all but 10 rows, the table refilled between iterations.
void BM_MassDelete(benchmark::State& State, int32_t Rows) {
  const int32_t rows = Rows;
  TMassDeleteDb db;
  for (auto _ : State) {
    State.PauseTiming();
    db.Fill(rows);
    State.ResumeTiming();
    db.Run("DELETE FROM d WHERE k >= 10");
  }
  if (db.Sum() != kKeptSum) State.SkipWithError("wrong sum after the delete");
  State.counters["deleted"] = double(rows - 10);
}

// SELECT SUM(k) over the 10 rows left; each iteration a statement of its own, as every
// screen that reads the table after the delete.
void BM_SumAfterDelete(benchmark::State& State, int32_t Rows) {
  const int32_t rows = Rows;
  TMassDeleteDb db;
  db.Fill(rows);
  if (db.Sum() != int64_t(rows) * (rows - 1) / 2) State.SkipWithError("wrong sum before the delete");
  const auto start = std::chrono::steady_clock::now();
  db.Run("DELETE FROM d WHERE k >= 10");
  DeleteMs()[rows] = Seconds(start) * 1000;
  for (auto _ : State)
    if (db.Sum() != kKeptSum) {
      State.SkipWithError("wrong sum");
      break;
    }
  State.counters["deleted"] = double(rows - 10);
}

// The first SELECT SUM(k) of a process that did not delete the rows: the DELETE runs in a
// child process, so this one knows none of the slots it freed, as a program started
// afterwards knows none of them.
void BM_FirstSumInNewProcess(benchmark::State& State, int32_t Rows) {
  const int32_t rows = Rows;
  TMassDeleteDb db;
  for (auto _ : State) {
    State.PauseTiming();
    db.Fill(rows);
    const pid_t child = fork();
    if (child == 0) {
      try {
        db.Run("DELETE FROM d WHERE k >= 10");
        db.Close();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      State.SkipWithError("the deleting process failed");
      break;
    }
    State.ResumeTiming();
    if (db.Sum() != kKeptSum) {
      State.SkipWithError("wrong sum in the new process");
      break;
    }
  }
  State.counters["deleted"] = double(rows - 10);
}

// The first SELECT SUM(k) after the deleting process rolled back a later transaction (one
// INSERT): the rollback drops what the table knew of its free slots, as a new process
// never knew them.
void BM_FirstSumAfterRollback(benchmark::State& State, int32_t Rows) {
  const int32_t rows = Rows;
  TMassDeleteDb db;
  for (auto _ : State) {
    State.PauseTiming();
    db.Fill(rows);
    db.Run("DELETE FROM d WHERE k >= 10");
    db.Run("START TRANSACTION");
    db.Run("INSERT INTO d (k, s) VALUES (" + std::to_string(rows) + ", 'new')");
    db.Run("ROLLBACK");
    State.ResumeTiming();
    if (db.Sum() != kKeptSum) {
      State.SkipWithError("wrong sum after the rollback");
      break;
    }
  }
  State.counters["deleted"] = double(rows - 10);
}

constexpr int32_t kSizes[] = {4096, 16384, 65536, 262144};

}  // namespace

int main(int argc, char** argv) {
  for (int32_t rows : kSizes)
    benchmark::RegisterBenchmark(("MassDelete/" + std::to_string(rows)).c_str(), BM_MassDelete, rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  for (int32_t rows : kSizes)
    benchmark::RegisterBenchmark(("SumAfterDelete/" + std::to_string(rows)).c_str(), BM_SumAfterDelete, rows)
        ->Unit(benchmark::kMillisecond);
  for (int32_t rows : kSizes)
    benchmark::RegisterBenchmark(("FirstSumInNewProcess/" + std::to_string(rows)).c_str(), BM_FirstSumInNewProcess,
                                 rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  for (int32_t rows : kSizes)
    benchmark::RegisterBenchmark(("FirstSumAfterRollback/" + std::to_string(rows)).c_str(), BM_FirstSumAfterRollback,
                                 rows)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%10s %10s %14s %16s %22s %22s\n", "rows", "deleted", "DELETE ms", "SELECT SUM ms",
              "first SUM new process", "first SUM after ROLLBACK");
  for (int32_t rows : kSizes) {
    auto time = [&](const char* Name) {
      const auto it = reporter.Times.find(std::string(Name).append("/").append(std::to_string(rows)));
      return it == reporter.Times.end() ? -1.0 : it->second;
    };
    std::printf("%10d %10d %14.3f %16.3f %22.3f %22.3f\n", rows, rows - 10, time("MassDelete"),
                time("SumAfterDelete"), time("FirstSumInNewProcess"), time("FirstSumAfterRollback"));
  }
  benchmark::Shutdown();
  return 0;
}
