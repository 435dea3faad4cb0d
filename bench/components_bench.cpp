// Scans through the table component against SQLite's scans of the same records: the
// whole table read in primary-key order and in the order of a secondary index, every
// field of every record read through the dataset's fields (SQLite: every column of every
// row of a prepared SELECT); and the detail query reopened as its master moves
// (detail_reopen.h). Both sides in one process, on files in one temporary folder, with
// the same cache memory (cache_memory.h). Then ours alone: a record posted and the table
// read again, and appends, edits and deletes outside a transaction while a second process
// holds the table open. Prints Google Benchmark's lines, then each work's time ours / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_memory.h"
#include "bench/detail_reopen.h"
#include "bench/median_reporter.h"
#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
#include "platform/dataset/fields.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace kolvex;
using namespace kolvex::comp;

constexpr int kRecords = 50000;

std::string NameOf(int i) { return "名前" + std::to_string((i * 7919) % kRecords); }

// The ledger table on both sides, filled once.
class TWorld {
 public:
  TWorld() {
    session_ = std::make_unique<TKOLVEXSession>();
    session_->SetSessionName("Bench");
    database_ = std::make_unique<TKOLVEXDatabase>(session_.get());
    database_->SetDatabaseName("Ledger");
    database_->SetDirectory(dir_.str());
    database_->Open();
    CreateOurs();
    CreateSQLite();
  }
  ~TWorld() {
    for (auto& t : tables_) t->Close();
    tables_.clear();
    if (sqlite_) sqlite3_close(sqlite_);
    database_.reset();
    session_.reset();
  }

  TKOLVEXTable& Table(const std::string& IndexName) {
    tables_.push_back(std::make_unique<TKOLVEXTable>());
    TKOLVEXTable& t = *tables_.back();
    t.SetSessionName("Bench");
    t.SetDatabaseName("Ledger");
    t.SetTableName("ledger");
    t.SetIndexName(IndexName);
    t.Open();
    return t;
  }
  sqlite3* SQLite() const { return sqlite_; }
  std::string Directory() const { return dir_.str(); }

 private:
  void CreateOurs() {
    CreateLedgerTable("ledger", false);
    // The exclusive fill's table: as a work journal, the ledger's fields with an index
    // more, refilled by each run.
    CreateLedgerTable("work", true);

    TKOLVEXTable& w = Table("");
    database_->StartTransaction(nullptr);
    for (int i = 1; i <= kRecords; ++i) {
      w.Append();
      w.Fields()[0]->SetAsInteger(i);
      w.Fields()[1]->SetAsString(NameOf(i));
      w.Fields()[2]->SetAsDateTime(45000 + i % 365);
      w.Fields()[3]->SetAsFloat(i * 1.25);
      w.Fields()[4]->SetAsString("摘要 " + std::to_string(i));
      w.Post();
    }
    database_->Commit(true);
    w.Close();
  }

  // A table of the ledger's fields, keyed on ID, indexed on Name (and on Day when Dated).
  void CreateLedgerTable(const std::string& Name, bool Dated) {
    TKOLVEXTable t;
    t.FieldDefs().Add("ID", db::ftInteger);
    t.FieldDefs().Add("Name", db::ftString, 30);
    t.FieldDefs().Add("Day", db::ftDate);
    t.FieldDefs().Add("Amount", db::ftCurrency);
    t.FieldDefs().Add("Memo", db::ftString, 40);
    std::vector<TKOLVEXFieldDefinition> fields;
    for (int i = 0; i < t.FieldDefs().Count(); ++i)
      fields.push_back(BuildEngineFieldDefinition(*t.FieldDefs()[i], uint16_t(i + 1)));
    std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
    indexes[0] = BuildEngineIndexDefinition(t.FieldDefs(), "", "ID", {db::ixPrimary, db::ixUnique},
                                            "", comp::icNone, false);
    indexes[1] = BuildEngineIndexDefinition(t.FieldDefs(), "ByName", "Name", {}, "", comp::icNone, false);
    if (Dated) indexes[2] = BuildEngineIndexDefinition(t.FieldDefs(), "ByDay", "Day", {}, "", comp::icNone, false);
    TKOLVEXCursor c(database_->GetHandle(), false);
    c.SetTableName(Name);
    c.SetExclusive(true);
    c.Structure().CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, {}, {}, false,
                              uint16_t(fields.size()), fields.data(), Dated ? 2 : 1, indexes.data(), false);
  }

  void Exec(const char* Sql) { bench::ExecSQLite(sqlite_, Sql); }

  void CreateSQLite() {
    if (sqlite3_open(dir_.file("ledger.sqlite").c_str(), &sqlite_) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    Exec(("PRAGMA cache_size=-" + std::to_string(bench::kSQLiteCacheKiB)).c_str());
    Exec("CREATE TABLE ledger (ID INTEGER PRIMARY KEY, Name TEXT, Day INTEGER, Amount REAL, Memo TEXT)");
    Exec("CREATE INDEX ByName ON ledger (Name)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite_, "INSERT INTO ledger VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 1; i <= kRecords; ++i) {
      const std::string name = NameOf(i), memo = "摘要 " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, 45000 + i % 365);
      sqlite3_bind_double(insert, 4, i * 1.25);
      sqlite3_bind_text(insert, 5, memo.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  testing_support::TempDir dir_;
  std::unique_ptr<TKOLVEXSession> session_;
  std::unique_ptr<TKOLVEXDatabase> database_;
  std::vector<std::unique_ptr<TKOLVEXTable>> tables_;
  sqlite3* sqlite_ = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

void ScanOurs(benchmark::State& State, const std::string& IndexName) {
  TKOLVEXTable& t = World().Table(IndexName);
  db::TField* id = t.FieldByName("ID");
  db::TField* name = t.FieldByName("Name");
  db::TField* day = t.FieldByName("Day");
  db::TField* amount = t.FieldByName("Amount");
  db::TField* memo = t.FieldByName("Memo");
  for (auto _ : State) {
    int64_t sum = 0;
    size_t bytes = 0;
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += id->AsInteger();
      bytes += name->AsString().size() + memo->AsString().size();
      sum += int64_t(day->AsDateTime()) + amount->AsCurrency().Value;
      ++n;
    }
    if (n != kRecords) State.SkipWithError("record count");
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
  t.Close();
}

void ScanSQLite(benchmark::State& State, const char* Order) {
  sqlite3_stmt* select = nullptr;
  const std::string sql = std::string("SELECT ID, Name, Day, Amount, Memo FROM ledger ORDER BY ") + Order;
  sqlite3_prepare_v2(World().SQLite(), sql.c_str(), -1, &select, nullptr);
  for (auto _ : State) {
    int64_t sum = 0;
    size_t bytes = 0;
    int n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
      sum += sqlite3_column_int(select, 2) + int64_t(sqlite3_column_double(select, 3) * 10000);
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 4))).size();
      ++n;
    }
    sqlite3_reset(select);
    if (n != kRecords) State.SkipWithError("row count");
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void BM_Table_ScanPrimary(benchmark::State& State) { ScanOurs(State, ""); }
void BM_SQLite_ScanPrimary(benchmark::State& State) { ScanSQLite(State, "ID"); }
void BM_Table_ScanSecondary(benchmark::State& State) { ScanOurs(State, "ByName"); }
void BM_SQLite_ScanSecondary(benchmark::State& State) { ScanSQLite(State, "Name"); }
BENCHMARK(BM_Table_ScanPrimary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ScanPrimary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_ScanSecondary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ScanSecondary)->Unit(benchmark::kMillisecond);

// ---- key searches, ranges and filters through the table component. FindKey: 100,000
// random look-ups of the primary key (SQLite: a prepared SELECT of the row by key, every
// column read). SetRange: 1,000 ranges of about 1 % counted (SQLite: COUNT(*) over BETWEEN).
// Filters: the count under a filter over the indexed ID and over the unindexed Amount,
// the constant changing every time so that nothing is reused (SQLite: COUNT(*) WHERE).

constexpr int kLookups = 100000;
constexpr int kRanges = 1000;
constexpr int kRangeWidth = kRecords / 100;

uint32_t NextRandom(uint32_t& Seed) {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed >> 8;
}

void BM_Table_FindKey(benchmark::State& State) {
  TKOLVEXTable& t = World().Table("");
  db::TField* name = t.FieldByName("Name");
  for (auto _ : State) {
    uint32_t seed = 7;
    size_t bytes = 0;
    for (int i = 0; i < kLookups; ++i) {
      const int key = int(NextRandom(seed) % kRecords) + 1;
      if (!t.FindKey({key})) State.SkipWithError("key not found");
      bytes += name->AsString().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  State.SetItemsProcessed(State.iterations() * kLookups);
  t.Close();
}

void BM_SQLite_FindKey(benchmark::State& State) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(World().SQLite(), "SELECT ID, Name, Day, Amount, Memo FROM ledger WHERE ID = ?",
                     -1, &select, nullptr);
  for (auto _ : State) {
    uint32_t seed = 7;
    size_t bytes = 0;
    for (int i = 0; i < kLookups; ++i) {
      sqlite3_bind_int(select, 1, int(NextRandom(seed) % kRecords) + 1);
      if (sqlite3_step(select) != SQLITE_ROW) State.SkipWithError("row not found");
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void BM_Table_SetRange(benchmark::State& State) {
  TKOLVEXTable& t = World().Table("");
  for (auto _ : State) {
    uint32_t seed = 11;
    int64_t total = 0;
    for (int i = 0; i < kRanges; ++i) {
      const int from = int(NextRandom(seed) % (kRecords - kRangeWidth)) + 1;
      t.SetRange({from}, {from + kRangeWidth - 1});
      total += t.RecordCount();
    }
    if (total != int64_t(kRanges) * kRangeWidth) State.SkipWithError("range count");
  }
  State.SetItemsProcessed(State.iterations() * kRanges);
  t.Close();
}

void BM_SQLite_SetRange(benchmark::State& State) {
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(World().SQLite(), "SELECT COUNT(*) FROM ledger WHERE ID BETWEEN ? AND ?", -1,
                     &count, nullptr);
  for (auto _ : State) {
    uint32_t seed = 11;
    int64_t total = 0;
    for (int i = 0; i < kRanges; ++i) {
      const int from = int(NextRandom(seed) % (kRecords - kRangeWidth)) + 1;
      sqlite3_bind_int(count, 1, from);
      sqlite3_bind_int(count, 2, from + kRangeWidth - 1);
      sqlite3_step(count);
      total += sqlite3_column_int(count, 0);
      sqlite3_reset(count);
    }
    if (total != int64_t(kRanges) * kRangeWidth) State.SkipWithError("range count");
  }
  sqlite3_finalize(count);
  State.SetItemsProcessed(State.iterations() * kRanges);
}

// Each iteration counts the records under one filter; the limit moves every time.
void FilterOurs(benchmark::State& State, const std::string& Column, double Step) {
  TKOLVEXTable& t = World().Table("");
  t.SetFiltered(true);
  int turn = 0;
  for (auto _ : State) {
    const int limit = 500 + (turn++ % 50);
    t.SetFilter(Column + " < " + std::to_string(int(limit * Step)));
    benchmark::DoNotOptimize(t.RecordCount());
  }
  t.Close();
}

void FilterSQLite(benchmark::State& State, const std::string& Column, double Step) {
  sqlite3_stmt* count = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM ledger WHERE " + Column + " < ?";
  sqlite3_prepare_v2(World().SQLite(), sql.c_str(), -1, &count, nullptr);
  int turn = 0;
  for (auto _ : State) {
    const int limit = 500 + (turn++ % 50);
    sqlite3_bind_int(count, 1, int(limit * Step));
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
}

void BM_Table_FilterIndexed(benchmark::State& State) { FilterOurs(State, "ID", 1); }
void BM_SQLite_FilterIndexed(benchmark::State& State) { FilterSQLite(State, "ID", 1); }
void BM_Table_FilterUnindexed(benchmark::State& State) { FilterOurs(State, "Amount", 1.25); }
void BM_SQLite_FilterUnindexed(benchmark::State& State) { FilterSQLite(State, "Amount", 1.25); }
BENCHMARK(BM_Table_FindKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_FindKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_SetRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SetRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table_FilterIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_FilterIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_FilterUnindexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLite_FilterUnindexed)->Unit(benchmark::kMicrosecond);
// The detail query reopened for each of 1,000 vouchers (detail_reopen.h).
BENCHMARK(bench::BM_Query_DetailReopen)->Name("BM_Table_DetailReopen")->Unit(benchmark::kMillisecond);
BENCHMARK(bench::BM_SQLite_DetailReopen)->Name("BM_SQLite_DetailReopen")->Unit(benchmark::kMillisecond);

// A record posted through a kept table (committed at once), then the first record read
// through it, as a form shows its table again after each save: the read has nothing of
// this process's own write to take in. Runs after the scans, which count the table's
// records. APPEND_THEN_READ_ITERATIONS=N adds a run of exactly N, for counting the
// system calls of one append and read (two runs of N and 2N, the difference).
void BM_Table_AppendThenRead(benchmark::State& State) {
  static int next = kRecords;
  TKOLVEXTable& t = World().Table("");
  db::TField* id = t.FieldByName("ID");
  db::TField* name = t.FieldByName("Name");
  db::TField* amount = t.FieldByName("Amount");
  for (auto _ : State) {
    t.Append();
    id->SetAsInteger(++next);
    name->SetAsString(NameOf(next));
    amount->SetAsFloat(next * 1.25);
    t.Post();
    t.First();
    benchmark::DoNotOptimize(id->AsInteger());
  }
  State.SetItemsProcessed(State.iterations());
  t.Close();
}
BENCHMARK(BM_Table_AppendThenRead)->Unit(benchmark::kMicrosecond);

// A write outside a transaction (append, edit of a record's amount, delete) through a kept
// table while another process holds the same table open, as two users share a year: each
// write goes through the table's journal for writes outside a transaction. Runs last: it
// changes the table the scans read. WRITE_HELD_ITERATIONS=N adds runs of exactly N, for
// counting the system calls of one write (as APPEND_THEN_READ_ITERATIONS below).
enum TWriteKind { wkAppend, wkEdit, wkDelete };
void BM_Table_WriteHeldElsewhere(benchmark::State& State) {
  static int next = 2 * kRecords;
  const auto kind = TWriteKind(State.range(0));
  const std::string dir = World().Directory();
  testing_support::ChildProcess holder([&]() -> int {
    TKOLVEXSession session;
    session.SetSessionName("Holder");
    TKOLVEXDatabase database(&session);
    database.SetDatabaseName("LedgerHeld");
    database.SetDirectory(dir);
    database.Open();
    TKOLVEXTable t;
    t.SetSessionName("Holder");
    t.SetDatabaseName("LedgerHeld");
    t.SetTableName("ledger");
    t.Open();
    holder.ToParent();
    holder.FromParent();
    t.Close();
    return 0;
  });
  if (!holder.FromChild(std::chrono::seconds(60))) {
    State.SkipWithError("the holding process did not open the table");
    return;
  }
  TKOLVEXTable& t = World().Table("");
  db::TField* id = t.FieldByName("ID");
  db::TField* name = t.FieldByName("Name");
  db::TField* amount = t.FieldByName("Amount");
  t.First();
  for (auto _ : State) {
    if (kind == wkAppend) {
      t.Append();
      id->SetAsInteger(++next);
      name->SetAsString(NameOf(next));
      amount->SetAsFloat(next * 1.25);
      t.Post();
    } else if (t.Eof()) {
      State.SkipWithError("the table ran out of records");
      break;
    } else if (kind == wkEdit) {
      t.Edit();
      amount->SetAsFloat(amount->AsFloat() + 1);
      t.Post();
      t.Next();
    } else {
      t.Delete();
    }
  }
  State.SetItemsProcessed(State.iterations());
  t.Close();
  holder.ToChild();
  holder.Join();
}
BENCHMARK(BM_Table_WriteHeldElsewhere)->Arg(wkAppend)->Arg(wkEdit)->Arg(wkDelete)->Unit(benchmark::kMicrosecond);

// A table this process holds alone (a work journal the program refills) emptied and filled
// with kFillRows rows through a batch, as the consolidation fills its work journal: the
// engine's cost per row of a bulk load, every row's values checked. Items are rows.
constexpr int kFillRows = 100000;
void BM_Table_FillExclusive(benchmark::State& State) {
  World();
  TKOLVEXTable t;
  t.SetSessionName("Bench");
  t.SetDatabaseName("Ledger");
  t.SetTableName("work");
  for (auto _ : State) {
    t.Close();
    t.EmptyTable();
    t.SetExclusive(true);
    t.Open();
    t.BeginBatchAppend();
    db::TField* id = t.FieldByName("ID");
    db::TField* name = t.FieldByName("Name");
    db::TField* day = t.FieldByName("Day");
    db::TField* amount = t.FieldByName("Amount");
    db::TField* memo = t.FieldByName("Memo");
    for (int i = 1; i <= kFillRows; ++i) {
      id->SetAsInteger(i);
      name->SetAsString(NameOf(i));
      day->SetAsDateTime(45000 + i % 365);
      amount->SetAsFloat(i * 1.25);
      memo->SetAsString("摘要 " + std::to_string(i));
      t.AddBatchRow();
    }
    t.EndBatchAppend();
    t.Close();
  }
  State.SetItemsProcessed(State.iterations() * kFillRows);
}
BENCHMARK(BM_Table_FillExclusive)->Unit(benchmark::kMillisecond);

// Four processes appending to the same table outside a transaction at once, as four users
// post into one year: a round is kMixAppends appends by each of them, and the figure is
// their writes per second together (wall time). This process keeps the table open
// beside them. Runs after the single writes: it grows the table.
constexpr int kMixProcesses = 4;
constexpr int kMixAppends = 250;
void BM_Table_FourProcessWrites(benchmark::State& State) {
  // Each run of the benchmark appends keys of its own, which no earlier run used.
  static int run = 0;
  const int firstKey = 100000000 + (run++) * 4000000;
  const std::string dir = World().Directory();
  const int64_t rounds = int64_t(State.max_iterations);
  // Each child talks to its parent through its own object, which it is forked from while
  // that is being made (as the holder above): its place is known before.
  struct TWriter {
    alignas(testing_support::ChildProcess) unsigned char Place[sizeof(testing_support::ChildProcess)];
    testing_support::ChildProcess* Process = nullptr;
    ~TWriter() {
      if (Process != nullptr) Process->~ChildProcess();
    }
  };
  std::vector<std::unique_ptr<TWriter>> slots;
  std::vector<testing_support::ChildProcess*> writers;
  for (int k = 0; k < kMixProcesses; ++k) {
    slots.push_back(std::make_unique<TWriter>());
    auto* self = reinterpret_cast<testing_support::ChildProcess*>(slots.back()->Place);
    slots.back()->Process = new (slots.back()->Place) testing_support::ChildProcess([&, k, self]() -> int {
      const std::string name = "Mix" + std::to_string(k);
      TKOLVEXSession session;
      session.SetSessionName(name);
      TKOLVEXDatabase database(&session);
      database.SetDatabaseName(name);
      database.SetDirectory(dir);
      database.Open();
      TKOLVEXTable t;
      t.SetSessionName(name);
      t.SetDatabaseName(name);
      t.SetTableName("ledger");
      t.Open();
      db::TField* id = t.FieldByName("ID");
      db::TField* text = t.FieldByName("Name");
      db::TField* amount = t.FieldByName("Amount");
      int next = firstKey + k * 1000000;
      self->ToParent();
      for (int64_t r = 0; r < rounds; ++r) {
        if (!self->FromParent()) return 2;
        for (int i = 0; i < kMixAppends; ++i) {
          t.Append();
          id->SetAsInteger(++next);
          text->SetAsString(NameOf(next));
          amount->SetAsFloat(next * 1.25);
          t.Post();
        }
        self->ToParent();
      }
      t.Close();
      return 0;
    });
    writers.push_back(self);
  }
  for (auto& w : writers)
    if (!w->FromChild(std::chrono::seconds(60))) {
      State.SkipWithError("a writing process did not open the table");
      return;
    }
  for (auto _ : State) {
    for (auto& w : writers) w->ToChild();
    for (auto& w : writers)
      if (!w->FromChild(std::chrono::seconds(120))) {
        State.SkipWithError("a writing process did not finish its round");
        return;
      }
  }
  for (auto& w : writers)
    if (w->Join() != 0) State.SkipWithError("a writing process failed");
  State.SetItemsProcessed(State.iterations() * kMixProcesses * kMixAppends);
}
BENCHMARK(BM_Table_FourProcessWrites)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both sides get the same cache memory (see cache_memory.h).
  GlobalEngine()->Instance().SetMaxTableDataBufferSize(bench::kEngineDataBudget);
  GlobalEngine()->Instance().SetMaxTableIndexBufferSize(bench::kEngineIndexBudget);
  World();
  bench::PrepareDetailReopen();
  if (const char* n = std::getenv("APPEND_THEN_READ_ITERATIONS"))
    benchmark::RegisterBenchmark("BM_Table_AppendThenRead_Fixed", BM_Table_AppendThenRead)
        ->Iterations(std::max(1, std::atoi(n)))
        ->Unit(benchmark::kMicrosecond);
  if (const char* n = std::getenv("WRITE_HELD_ITERATIONS"))
    benchmark::RegisterBenchmark("BM_Table_WriteHeldElsewhere_Fixed", BM_Table_WriteHeldElsewhere)
        ->Arg(wkAppend)
        ->Arg(wkEdit)
        ->Arg(wkDelete)
        ->Iterations(std::max(1, std::atoi(n)))
        ->Unit(benchmark::kMicrosecond);
  bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %12s %12s %8s %9s\n", "scan", "ours (ms)", "SQLite (ms)", "ratio", "CPU ratio");
  for (const char* scan : {"ScanPrimary", "ScanSecondary", "FindKey", "SetRange", "FilterIndexed",
                           "FilterUnindexed", "DetailReopen"}) {
    const double ours = reporter.Times[std::string("BM_Table_") + scan];
    const double theirs = reporter.Times[std::string("BM_SQLite_") + scan];
    const double oursCpu = reporter.CpuTimes[std::string("BM_Table_") + scan];
    const double theirsCpu = reporter.CpuTimes[std::string("BM_SQLite_") + scan];
    std::printf("%-22s %12.2f %12.2f %8.2f %9.2f\n", scan, ours, theirs, theirs > 0 ? ours / theirs : 0.0,
                theirsCpu > 0 ? oursCpu / theirsCpu : 0.0);
  }
  benchmark::Shutdown();
  GlobalEngine()->SetActive(false);
  return 0;
}
