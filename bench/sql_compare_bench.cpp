// The SQL layer against SQLite on the application's own queries: a 100,000-line voucher
// table denpyou1 with the account, sub-account and department tables of a real chart's
// size, the same rows, indexes and cache memory on both sides, both engines in this one
// process, files in one temporary folder. Four workloads: group-by sums over a date range
// and over the year, the journal list with its LEFT JOINs (six, and a three-table form),
// IN sub-selects, and ORDER BY columns without an index. Five more run over "journal", a
// copy of the voucher lines with only its primary key, as the aggregation's work tables
// are: the first rows of an order no index gives (TOP n), a work table filled by INSERT …
// SELECT doubling itself seven times, group sums over a month's date range and over the
// whole table, and a join of lines to accounts grouped by account name. Every result is checked equal on
// both sides (row count and an order-independent or order-keeping checksum of the row
// texts); then a table prints each workload's time on both sides (the median of the
// repetitions when --benchmark_repetitions asks for several) and the ratio ours / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "engine/core/data_types.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "testing/temp_dir.h"

// Under "valgrind --tool=callgrind --instr-atstart=no" only the measured queries are
// counted, not the loading of the rows nor the cross-check.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

using namespace kolvex;

constexpr int kLines = 100000;
constexpr int kAccounts = 320;      // kamoku
constexpr int kSubAccounts = 12;    // hojokamoku rows per account that has them
constexpr int kDepartments = 24;    // BUMON
constexpr int32_t kFirstDay = 738521;  // 2023-01-01 as a stored day number
constexpr int32_t kCacheBudget = 2048000;  // SQLite's default page cache, in bytes

std::string DateText(int32_t Day) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{} + days{Day - 719163}};
  char text[32];
  std::snprintf(text, sizeof text, "'%04d-%02u-%02u'", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return text;
}

std::string Code(int Account) { return std::to_string(1000 + Account); }

// The checked outcome of one query: rows and a checksum of their texts.
struct TOutcome {
  int64_t Rows = 0;
  uint64_t Sum = 0;    // order-independent
  uint64_t Order = 0;  // order-keeping
  bool operator==(const TOutcome&) const = default;
};

uint64_t Hash(const std::string& Text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : Text) h = (h ^ c) * 1099511628211ull;
  return h;
}

void AddRow(TOutcome& O, const std::string& Row) {
  const uint64_t h = Hash(Row);
  ++O.Rows;
  O.Sum += h;
  O.Order = (O.Order ^ h) * 0x100000001B3ull;
}

std::string Number(double Value) {
  // Whole amounts (every MONEY value here) as SQLite's integers print, without the cost of
  // a float format that would weigh on one side only.
  if (Value > -1e15 && Value < 1e15 && Value == double(int64_t(Value)) &&
      (Value != 0 || !std::signbit(Value)))
    return std::to_string(int64_t(Value));
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", Value);
  return text;
}

// One statement in both spellings.
struct TQuery {
  std::string Ours, Theirs;
};

struct TWorkload {
  const char* Name;
  std::vector<TQuery> Queries;
};

// The rows both sides load.
struct TData {
  std::vector<std::string> Setup;  // CREATE statements (the same text on both sides)
  std::vector<std::string> Finish;  // statements after the rows (the same text on both sides)
  std::vector<std::string> OursRows, TheirsRows;
};

TData MakeData() {
  TData d;
  d.Setup = {
      "CREATE TABLE denpyou1 (SNo INTEGER, Sub_No INTEGER, hizuke DATE, Lcode VARCHAR(5), Rcode VARCHAR(5), "
      "LHcode VARCHAR(3), RHcode VARCHAR(3), Lkingaku MONEY, Rkingaku MONEY, tekiyou1 VARCHAR(40), "
      "tekiyou2 VARCHAR(40), FlgT SMALLINT, FlgW SMALLINT, PRIMARY KEY (SNo, Sub_No))",
      "CREATE INDEX hizuke ON denpyou1 (hizuke)",
      "CREATE INDEX Lcode ON denpyou1 (Lcode)",
      "CREATE TABLE kamoku (code VARCHAR(5), 科目名 VARCHAR(40), FlgB SMALLINT, flgD SMALLINT, flgF SMALLINT, "
      "PRIMARY KEY (code))",
      "CREATE TABLE hojokamoku (kamoku_CD VARCHAR(5), hojo_CD VARCHAR(3), 補助科目名 VARCHAR(40), "
      "PRIMARY KEY (kamoku_CD, hojo_CD))",
      "CREATE TABLE BUMON (code INTEGER, Bumonmei VARCHAR(40), PRIMARY KEY (code))",
      "CREATE TABLE journal (SNo INTEGER, Sub_No INTEGER, hizuke DATE, Lcode VARCHAR(5), Rcode VARCHAR(5), "
      "LHcode VARCHAR(3), RHcode VARCHAR(3), Lkingaku MONEY, Rkingaku MONEY, tekiyou1 VARCHAR(40), "
      "tekiyou2 VARCHAR(40), FlgT SMALLINT, FlgW SMALLINT, PRIMARY KEY (SNo, Sub_No))",
  };
  // Run once the rows are in.
  d.Finish = {"INSERT INTO journal SELECT * FROM denpyou1"};
  auto both = [&](const std::string& Head, const std::string& Ours, const std::string& Theirs) {
    d.OursRows.push_back(Head + Ours + ")");
    d.TheirsRows.push_back(Head + Theirs + ")");
  };
  uint64_t r = 12345;
  auto next = [&r](int Range) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return int((r >> 33) % uint64_t(Range));
  };
  for (int a = 0; a < kAccounts; ++a) {
    const std::string code = Code(a);
    const std::string v = "'" + code + "', '科目" + std::to_string(a) + "', " + std::to_string(a % 4) + ", " +
                          std::to_string(a % 2) + ", " + std::to_string(a % 3);
    both("INSERT INTO kamoku VALUES (", v, v);
    if (a % 5 != 0) continue;
    for (int h = 1; h <= kSubAccounts; ++h) {
      const std::string w = "'" + code + "', '" + std::to_string(100 + h) + "', '補助" + std::to_string(a) + "-" +
                            std::to_string(h) + "'";
      both("INSERT INTO hojokamoku VALUES (", w, w);
    }
  }
  for (int b = 1; b <= kDepartments; ++b) {
    const std::string v = std::to_string(b) + ", '部門" + std::to_string(b) + "'";
    both("INSERT INTO BUMON VALUES (", v, v);
  }
  static const char* const words[] = {"会費収入", "寄付金", "修繕費 本堂", "給料手当", "水道光熱費", "交通費",
                                      "事務用品", "会議費", "雑費", "通信費"};
  for (int i = 0; i < kLines; ++i) {
    const int day = kFirstDay + next(365);
    // Accounts named in the lines: some (every 7th) have no kamoku row, as in a chart
    // that lost accounts; sub-account codes exist only for some.
    const int left = next(kAccounts + 40), right = next(kAccounts + 40);
    const std::string common = std::to_string(i / 4 + 1) + ", " + std::to_string(i % 4 + 1) + ", ";
    const std::string leftCode = Code(left);
    const std::string rest = "'" + leftCode + "', '" + Code(right) + "', '" + std::to_string(100 + next(15)) +
                             "', '" + std::to_string(100 + next(15)) + "', " + std::to_string(next(500) * 100) +
                             ", " + std::to_string(next(500) * 100) + ", '" + words[next(10)] +
                             std::to_string(next(100)) + "', '備考" + std::to_string(next(50)) + "', " +
                             std::to_string(next(kDepartments + 3)) + ", " + std::to_string(next(kDepartments + 3));
    both("INSERT INTO denpyou1 VALUES (", common + DateText(day) + ", " + rest,
         common + std::to_string(day) + ", " + rest);
  }
  return d;
}

// Our side: a session, the database in its folder, statements through the statement handle.
class TOurs {
 public:
  explicit TOurs(const std::string& Folder) {
    TKOLVEXEngineManager& engine = *GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("kolvex.lck");
    engine.Settings().MaxDataBufferSize = kCacheBudget / 2;
    engine.Settings().MaxIndexBufferSize = kCacheBudget / 2;
    engine.StartSession(FSession);
    FSession->SetPrivateDirectory(Folder);
    FDb = FSession->OpenDatabase("Bench", Folder, false, false, false);
  }
  ~TOurs() {
    FSession->CloseDatabase(FDb, false);
    GetEngineManager()->CloseSession(FSession);
  }

  void Load(const TData& Data) {
    for (const std::string& s : Data.Setup) Run(s);
    FDb->StartTransaction(false);
    for (const std::string& s : Data.OursRows) Run(s);
    FDb->CommitTransaction(true, false);
    for (const std::string& s : Data.Finish) Run(s);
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

  TOutcome Query(const std::string& Text) {
    auto statement = Run(Text);
    TOutcome o;
    if (Text.rfind("Select", 0) != 0) return o;  // a statement that changes tables: no rows
    TKOLVEXCursor& c = *statement->ResultCursor();
    std::vector<uint8_t> row(c.RecordSize());
    std::vector<uint8_t> value(1024);
    // The columns are looked up once, as a program reading a result does (SQLite's side
    // has its statement's columns at hand).
    std::vector<const TKOLVEXFieldDefinition*> fields;
    for (uint16_t f = 1; f <= c.FieldCount(); ++f) fields.push_back(c.GetFieldDefinition(f));
    c.SetToBegin();
    while (c.GetNextRecord(row.data()) == 0) {
      std::string line;
      for (uint16_t f = 1; f <= fields.size(); ++f) {
        const TKOLVEXFieldDefinition& d = *fields[f - 1];
        if (d.Hidden) continue;
        bool blank = false;
        std::memset(value.data(), 0, 16);
        c.GetField(f, row.data(), value.data(), blank);
        if (f > 1) line += "|";
        if (blank) {
          line += "NULL";
          continue;
        }
        switch (d.DataType) {
          case dtString: line += reinterpret_cast<const char*>(value.data()); break;
          case dtSmallInt: line += std::to_string(ReadSmallInt(value.data())); break;
          case dtInteger: case dtDate: line += std::to_string(ReadInteger(value.data())); break;
          case dtLargeInt: line += std::to_string(ReadLargeInt(value.data())); break;
          case dtFloat: line += Number(ReadFloat(value.data())); break;
          default: line += "?";
        }
      }
      AddRow(o, line);
    }
    return o;
  }

 private:
  TKOLVEXSessionManager* FSession = nullptr;
  TKOLVEXDatabaseManager* FDb = nullptr;
};

class TTheirs {
 public:
  explicit TTheirs(const std::string& File) {
    if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("SQLite: cannot open");
    Exec("PRAGMA cache_size=-2000");
  }
  ~TTheirs() {
    for (auto& [text, statement] : FPrepared) sqlite3_finalize(statement);
    sqlite3_close(FDb);
  }
  void Exec(const std::string& Text) {
    if (sqlite3_exec(FDb, Text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
  }
  void Load(const TData& Data) {
    for (const std::string& s : Data.Setup) Exec(s);
    Exec("BEGIN");
    for (const std::string& s : Data.TheirsRows) Exec(s);
    Exec("COMMIT");
    for (const std::string& s : Data.Finish) Exec(s);
  }
  // Prepared once and reused, as a program keeps its statements.
  TOutcome Query(const std::string& Text) {
    sqlite3_stmt*& statement = FPrepared[Text];
    if (statement == nullptr && sqlite3_prepare_v2(FDb, Text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
    TOutcome o;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        if (c > 0) line += "|";
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: line += "NULL"; break;
          case SQLITE_INTEGER: line += std::to_string(sqlite3_column_int64(statement, c)); break;
          case SQLITE_FLOAT: line += Number(sqlite3_column_double(statement, c)); break;
          default: line += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
      }
      AddRow(o, line);
    }
    sqlite3_reset(statement);
    return o;
  }

 private:
  sqlite3* FDb = nullptr;
  std::map<std::string, sqlite3_stmt*> FPrepared;
};

// A work table filled as the aggregation fills its own: 1,000 lines, then the table read
// into itself seven times (each time under keys past its last one), 128,000 rows at the
// end; counted and summed, then dropped for the next run.
std::vector<TQuery> WorkTableDoublings() {
  auto same = [](const std::string& Text) { return TQuery{Text, Text}; };
  std::vector<TQuery> q = {
      same("CREATE TABLE work (k INTEGER, Lcode VARCHAR(5), amount MONEY, PRIMARY KEY (k))"),
      same("INSERT INTO work SELECT SNo * 4 + Sub_No, Lcode, Lkingaku From journal where SNo <= 250")};
  for (int i = 0; i < 7; ++i)
    q.push_back(same("INSERT INTO work SELECT k + " + std::to_string(2000 << i) + ", Lcode, amount From work"));
  q.push_back(same("Select Count(*), Sum(amount), Max(k) From work"));
  q.push_back(same("DROP TABLE work"));
  return q;
}

std::vector<TWorkload> Workloads() {
  const std::string monthEnd = DateText(kFirstDay + 120), monthEndDay = std::to_string(kFirstDay + 120);
  const std::string from = DateText(kFirstDay + 90), to = DateText(kFirstDay + 180);
  const std::string fromDay = std::to_string(kFirstDay + 90), toDay = std::to_string(kFirstDay + 180);
  const std::string sums = "Select FlgT, Count(*), Sum(Lkingaku), Sum(Rkingaku) From denpyou1 where hizuke>=";
  const std::string journal6 =
      "Select SNo, Sub_No, hizuke, Lcode, Rcode, Lkingaku, Rkingaku, tekiyou1, Lk.科目名 Lkamokumei, "
      "Rk.科目名 Rkamokumei, LH.補助科目名 LHkamokumei, RH.補助科目名 RHkamokumei, Bumon.Bumonmei, "
      "B.Bumonmei naitoribumonmei from denpyou1 Left Join kamoku as LK On denpyou1.Lcode=LK.code "
      "Left Join kamoku as RK On denpyou1.Rcode=RK.code Left Join hojokamoku as LH On "
      "denpyou1.Lcode=LH.kamoku_CD AND denpyou1.LHcode=LH.hojo_CD Left Join hojokamoku as RH On "
      "denpyou1.Rcode=RH.kamoku_CD AND denpyou1.RHcode=RH.hojo_CD Left Join Bumon On denpyou1.FlgT=Bumon.Code "
      "Left Join Bumon As B On denpyou1.FlgW=B.Code Order By SNo, Sub_No";
  const std::string journal3 =
      "Select SNo, Sub_No, Lkingaku, LK.科目名, RK.科目名 from denpyou1 Left Join kamoku LK On Lcode=LK.code "
      "Left Join kamoku RK On Rcode=RK.code Order By SNo, Sub_No";
  auto same = [](const std::string& Text) { return TQuery{Text, Text}; };
  return {
      {"sql_group_sums",
       {{sums + from + " and hizuke<=" + to + " Group By FlgT", sums + fromDay + " and hizuke<=" + toDay + " Group By FlgT"},
        same("Select Lcode, Count(*), Sum(Lkingaku), Sum(Rkingaku) From denpyou1 Group By Lcode")}},
      {"sql_left_joins", {same(journal6), same(journal3)}},
      {"sql_in_subselect",
       {same("Select SNo, Sub_No, Lcode, Lkingaku From denpyou1 where Lcode In (Select code From kamoku where FlgB=2)"),
        same("Select SNo, Sub_No, Lcode From denpyou1 where Lcode Not In (Select code from kamoku)")}},
      {"sql_order_unindexed",
       {same("Select SNo, Sub_No, tekiyou1 From denpyou1 Order By tekiyou1, SNo, Sub_No"),
        same("Select SNo, Sub_No, Lkingaku From denpyou1 Order By Lkingaku, SNo, Sub_No")}},
      {"sql_top_unindexed",
       {{"Select SNo, Sub_No, Lkingaku, tekiyou1 From journal Order By Lkingaku Desc, SNo, Sub_No Top 20",
         "Select SNo, Sub_No, Lkingaku, tekiyou1 From journal Order By Lkingaku Desc, SNo, Sub_No Limit 20"},
        {"Select SNo, Sub_No, hizuke, tekiyou2 From journal Order By tekiyou2 Desc, hizuke, SNo, Sub_No Top 20",
         "Select SNo, Sub_No, hizuke, tekiyou2 From journal Order By tekiyou2 Desc, hizuke, SNo, Sub_No Limit 20"}}},
      {"sql_insert_select", WorkTableDoublings()},
      {"sql_group_month_unindexed",
       {{"Select Lcode, Count(*), Sum(Lkingaku) From journal where hizuke>=" + from + " and hizuke<" + monthEnd +
             " Group By Lcode",
         "Select Lcode, Count(*), Sum(Lkingaku) From journal where hizuke>=" + fromDay + " and hizuke<" +
             monthEndDay + " Group By Lcode"}}},
      {"sql_join_grouped",
       {same("Select K.科目名, Count(*), Sum(Lkingaku) From journal Inner Join kamoku K On journal.Lcode=K.code "
             "Group By K.科目名")}},
      {"sql_group_all_unindexed",
       {same("Select Rcode, Count(*), Sum(Lkingaku), Sum(Rkingaku) From journal Group By Rcode")}},
  };
}

struct TState {
  testing_support::TempDir Dir;
  std::unique_ptr<TOurs> Ours;
  std::unique_ptr<TTheirs> Theirs;
  std::vector<TWorkload> Work = Workloads();
  // Seconds per run of each workload, and whether both sides agreed on every query.
  std::map<std::string, double> OursSeconds, TheirsSeconds;
  std::map<std::string, bool> Equal;
};

TState& State() {
  static TState* state = [] {
    auto* s = new TState;
    const TData data = MakeData();
    s->Ours = std::make_unique<TOurs>(s->Dir.str());
    s->Ours->Load(data);
    s->Theirs = std::make_unique<TTheirs>(s->Dir.file("sqlite.db"));
    s->Theirs->Load(data);
    return s;
  }();
  return *state;
}

void RunWorkload(benchmark::State& Bench, size_t Index, bool Ours) {
  TState& s = State();
  const TWorkload& w = s.Work[Index];
  // Cross-check once: each query's result must be the same on both sides.
  if (s.Equal.count(w.Name) == 0) {
    bool equal = true;
    for (const TQuery& q : w.Queries) {
      const TOutcome a = s.Ours->Query(q.Ours), b = s.Theirs->Query(q.Theirs);
      // Without ORDER BY (the sums, the sub-selects) the order of rows is free.
      const bool ordered = q.Ours.find("Order By") != std::string::npos;
      if (a.Rows != b.Rows || a.Sum != b.Sum || (ordered && a.Order != b.Order)) {
        equal = false;
        std::fprintf(stderr, "%s: results differ (rows %lld / %lld): %s\n", w.Name, (long long)a.Rows,
                     (long long)b.Rows, q.Ours.c_str());
      }
    }
    s.Equal[w.Name] = equal;
  }
  int64_t rows = 0;
  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : Bench) {
    for (const TQuery& q : w.Queries) rows += Ours ? s.Ours->Query(q.Ours).Rows : s.Theirs->Query(q.Theirs).Rows;
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (Ours ? s.OursSeconds : s.TheirsSeconds)[w.Name] = seconds / double(std::max<int64_t>(1, Bench.iterations()));
  Bench.counters["rows"] = double(rows) / double(std::max<int64_t>(1, Bench.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<TWorkload> work = Workloads();
  for (size_t i = 0; i < work.size(); ++i) {
    for (bool ours : {true, false}) {
      benchmark::RegisterBenchmark((std::string(work[i].Name) + (ours ? "/KOLVEX" : "/SQLite")).c_str(),
                                   [i, ours](benchmark::State& b) { RunWorkload(b, i, ours); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  TState& s = State();
  std::printf("\n%-22s %12s %12s %8s %9s  %s\n", "workload", "KOLVEX ms", "SQLite ms", "ratio", "CPU ratio",
              "results");
  bool allEqual = true;
  for (const TWorkload& w : s.Work) {
    if (s.OursSeconds.count(w.Name) == 0 || s.TheirsSeconds.count(w.Name) == 0) continue;
    const std::string name = w.Name;
    const double ours = reporter.Times.count(name + "/KOLVEX") ? reporter.Times[name + "/KOLVEX"]
                                                                       : s.OursSeconds[w.Name] * 1000;
    const double theirs = reporter.Times.count(name + "/SQLite") ? reporter.Times[name + "/SQLite"]
                                                                         : s.TheirsSeconds[w.Name] * 1000;
    allEqual &= s.Equal[w.Name];
    const double oursCpu = reporter.CpuTimes.count(name + "/KOLVEX") ? reporter.CpuTimes[name + "/KOLVEX"] : 0;
    const double theirsCpu = reporter.CpuTimes.count(name + "/SQLite") ? reporter.CpuTimes[name + "/SQLite"] : 0;
    std::printf("%-22s %12.2f %12.2f %8.2f %9.2f  %s\n", w.Name, ours, theirs, theirs > 0 ? ours / theirs : 0.0,
                theirsCpu > 0 ? oursCpu / theirsCpu : 0.0, s.Equal[w.Name] ? "equal" : "DIFFERENT");
  }
  benchmark::Shutdown();
  return allEqual ? 0 : 1;
}
