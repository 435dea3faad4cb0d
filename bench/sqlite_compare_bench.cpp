// Our engine against SQLite on the work this application does: the same seven workloads
// on the same 100,000 records, both sides in this one process, on files in one temporary
// folder (under $TMPDIR, so on the disk that holds it). Prints Google Benchmark's lines,
// then a table of each workload's time on both sides and the ratio ours / SQLite, the
// peak memory of reading everything, and whether both sides produced the same results.
// Both sides get the same cache memory: SQLite's "PRAGMA cache_size=-2000" and the engine
// manager's data and index budgets of cache_memory.h. The memory of reading everything is
// measured for each engine in a process of its own (this program started again with
// --peak-memory-of), since a peak taken where both engines and the generated records live
// tells neither engine's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compare_kolvex.h"
#include "bench/compare_sqlite.h"
#include "bench/compare_workloads.h"
#include "bench/process_memory.h"
#include "testing/temp_dir.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

enum { kOurs = 0, kSQLite = 1, kSides = 2 };

struct TWorkloadInfo {
  int Number;
  const char* Id;
  const char* Title;
  int Iterations;
};

constexpr TWorkloadInfo kWorkloads[] = {
    {1, "W1_AppendOneTransaction", "append 100,000 in one transaction", 3},
    {2, "W2_AppendEachCommitted", "append 1,000 each committed", 1},
    {3, "W3_ReadInIndexOrders", "read all by key and by name", 3},
    {4, "W4_PointLookups", "100,000 look-ups by key", 3},
    {5, "W5_CountDateRanges", "count 1,000 date ranges of 1 %", 3},
    {6, "W6_Filters", "filter: indexed + unindexed", 5},
    {7, "W7_ModifyIndexedColumn", "modify 10,000 dates in one tx", 3},
};

struct TSide {
  std::unique_ptr<TCompareTarget> Target;
  std::string Base;  // populated once, never changed; writers work on copies
  std::string Work;
  bool BaseReady = false;
};

struct TMemory {
  int64_t PeakKiB = -1;    // VmHWM during the workload
  int64_t GrowthKiB = -1;  // above the resident size before opening the table
};

class THarness {
 public:
  THarness() {
    sides_[kOurs].Target = MakeKOLVEXTarget();
    sides_[kSQLite].Target = MakeSQLiteTarget();
    for (int s = 0; s < kSides; ++s) {
      std::string name = sides_[s].Target->Name();
      sides_[s].Base = dir_.file(name + "-base");
      sides_[s].Work = dir_.file(name + "-work");
    }
  }

  std::string Folder() const { return dir_.path().string(); }
  TSide& Side(int s) { return sides_[s]; }
  const TMemory& Memory(int s) const { return memory_[s]; }

  // The folder emptied (created if missing).
  static void Fresh(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  void EnsureBase(int s) {
    TSide& side = sides_[s];
    if (side.BaseReady) return;
    Fresh(side.Base);
    side.Target->Create(side.Base);
    side.Target->AppendInOneTransaction(WorkloadData().Records);
    side.Target->Close();
    side.BaseReady = true;
  }

  // The work folder as a copy of the closed base.
  void CopyBase(int s) {
    TSide& side = sides_[s];
    Fresh(side.Work);
    fs::copy(side.Base, side.Work, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  void NoteResult(int workload, int s, const std::string& text) { results_[{workload, s}] = text; }
  // "same", "DIFFERENT" or "" when one side has no result.
  std::string Agreement(int workload) const {
    auto a = results_.find({workload, kOurs});
    auto b = results_.find({workload, kSQLite});
    if (a == results_.end() || b == results_.end()) return "";
    return a->second == b->second ? "same" : "DIFFERENT";
  }
  std::string Result(int workload, int s) const {
    auto it = results_.find({workload, s});
    return it == results_.end() ? "" : it->second;
  }

  void NoteMemory(int s, int64_t peak, int64_t growth) {
    memory_[s].PeakKiB = std::max(memory_[s].PeakKiB, peak);
    memory_[s].GrowthKiB = std::max(memory_[s].GrowthKiB, growth);
  }

 private:
  testing_support::TempDir dir_;
  std::array<TSide, kSides> sides_;
  std::map<std::pair<int, int>, std::string> results_;
  std::array<TMemory, kSides> memory_;
};

THarness* gHarness = nullptr;

std::string Text(const TReadResult& r) {
  std::ostringstream os;
  os << "count " << r.Count << " sum " << std::hex << r.Sum << " order " << r.Order;
  return os.str();
}

// What a written table holds, for comparing the two sides after a writing workload.
std::string Contents(TCompareTarget& t) {
  return Text(t.ReadByKey()) + " dates " + std::to_string(t.CountDateRanges(WorkloadData().DateRanges));
}

void W1(benchmark::State& st, TSide& side, THarness& h, int s) {
  bool first = true;
  for (auto _ : st) {
    st.PauseTiming();
    THarness::Fresh(side.Work);
    side.Target->Create(side.Work);
    st.ResumeTiming();
    side.Target->AppendInOneTransaction(WorkloadData().Records);
    st.PauseTiming();
    if (first) h.NoteResult(1, s, Contents(*side.Target));
    first = false;
    side.Target->Close();
    st.ResumeTiming();
  }
}

void W2(benchmark::State& st, TSide& side, THarness& h, int s) {
  h.EnsureBase(s);
  bool first = true;
  for (auto _ : st) {
    st.PauseTiming();
    h.CopyBase(s);
    side.Target->Open(side.Work);
    st.ResumeTiming();
    side.Target->AppendEachCommitted(WorkloadData().Extra);
    st.PauseTiming();
    if (first) h.NoteResult(2, s, Contents(*side.Target));
    first = false;
    side.Target->Close();
    st.ResumeTiming();
  }
}

// Opens the table afresh in each pass, from an empty cache on (its memory: MeasureMemory).
void W3(benchmark::State& st, TSide& side, THarness& h, int s) {
  h.EnsureBase(s);
  std::string result;
  for (auto _ : st) {
    st.PauseTiming();
    side.Target->Open(side.Base);
    st.ResumeTiming();
    TReadResult byKey = side.Target->ReadByKey();
    TReadResult byName = side.Target->ReadByName();
    st.PauseTiming();
    result = "key: " + Text(byKey) + "; name: " + Text(byName);
    side.Target->Close();
    st.ResumeTiming();
  }
  h.NoteResult(3, s, result);
}

std::unique_ptr<TCompareTarget> MakeTarget(int s) { return s == kOurs ? MakeKOLVEXTarget() : MakeSQLiteTarget(); }

// In the process started for one side: W3's reading of the base table in Folder, from an
// empty cache on; prints the peak and its growth above the size before opening, in KiB.
int MeasureMemory(int s, const std::string& Folder) {
  std::unique_ptr<TCompareTarget> target = MakeTarget(s);
  ResetPeakResident();
  const int64_t before = ResidentKiB();
  target->Open(Folder);
  TReadResult byKey = target->ReadByKey();
  TReadResult byName = target->ReadByName();
  const int64_t peak = PeakResidentKiB();
  target->Close();
  if (byKey.Count != kRecordCount || byName.Count != kRecordCount) return 1;
  std::printf("%lld %lld\n", static_cast<long long>(peak), static_cast<long long>(peak - before));
  return 0;
}

// Each side's W3 memory from a process of its own, for the sides whose base table the
// workloads run made.
void MeasureMemoryApart(THarness& h) {
  std::error_code error;
  const std::string self = fs::read_symlink("/proc/self/exe", error).string();
  if (error) return;
  for (int s = 0; s < kSides; ++s) {
    if (!h.Side(s).BaseReady) continue;
    const std::string command =
        std::string("'") + self + "' --peak-memory-of " + std::to_string(s) + " '" + h.Side(s).Base + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) continue;
    long long peak = -1, growth = -1;
    const bool read = std::fscanf(child, "%lld %lld", &peak, &growth) == 2;
    if (pclose(child) == 0 && read) h.NoteMemory(s, peak, growth);
  }
}

// Read-only workloads on the base table, opened once with its caches kept warm.
void ReadOnly(benchmark::State& st, TSide& side, THarness& h, int s, int workload,
              const std::function<std::string(TCompareTarget&)>& work) {
  h.EnsureBase(s);
  side.Target->Open(side.Base);
  std::string result;
  for (auto _ : st) result = work(*side.Target);
  side.Target->Close();
  h.NoteResult(workload, s, result);
}

void W7(benchmark::State& st, TSide& side, THarness& h, int s) {
  h.EnsureBase(s);
  bool first = true;
  for (auto _ : st) {
    st.PauseTiming();
    h.CopyBase(s);
    side.Target->Open(side.Work);
    st.ResumeTiming();
    side.Target->ModifyDates(WorkloadData().Modifications);
    st.PauseTiming();
    if (first) h.NoteResult(7, s, Contents(*side.Target));
    first = false;
    side.Target->Close();
    st.ResumeTiming();
  }
}

void RunWorkload(benchmark::State& st, int workload, int s) {
  THarness& h = *gHarness;
  TSide& side = h.Side(s);
  std::string missing = side.Target->NotMeasurable(workload);
  if (!missing.empty()) {
    st.SkipWithError(missing.c_str());
    return;
  }
  const TWorkloadData& d = WorkloadData();
  try {
    switch (workload) {
      case 1: W1(st, side, h, s); break;
      case 2: W2(st, side, h, s); break;
      case 3: W3(st, side, h, s); break;
      case 4:
        ReadOnly(st, side, h, s, 4, [&](TCompareTarget& t) { return Text(t.LookUp(d.LookupKeys)); });
        break;
      case 5:
        ReadOnly(st, side, h, s, 5,
                 [&](TCompareTarget& t) { return std::to_string(t.CountDateRanges(d.DateRanges)); });
        break;
      case 6:
        ReadOnly(st, side, h, s, 6, [&](TCompareTarget& t) {
          return std::to_string(t.CountNameFilter(d.NameLow, d.NameHigh)) + " / " +
                 std::to_string(t.CountAmountFilter(d.AmountThreshold));
        });
        break;
      case 7: W7(st, side, h, s); break;
    }
  } catch (const std::exception& e) {
    try {
      side.Target->Close();
    } catch (...) {
    }
    st.SkipWithError(e.what());
  }
}

// Keeps every run's time per benchmark while the console shows them as usual.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit TCollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

  struct TEntry {
    std::vector<double> Millis;
    std::vector<double> CpuMillis;  // the process's CPU time per pass (a loaded machine
                                    // stretches real time, far less the CPU time)
    std::string Error;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      TEntry& e = entries_[r.run_name.function_name];
      if (r.error_occurred) {
        e.Error = r.error_message;
      } else {
        e.Millis.push_back(r.GetAdjustedRealTime());  // every benchmark here is in ms
        e.CpuMillis.push_back(r.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const TEntry* Find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, TEntry> entries_;
};

std::string BenchName(const TWorkloadInfo& w, int s) {
  return std::string(w.Id) + "/" + gHarness->Side(s).Target->Name();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void PrintTable(const TCollectingReporter& rep) {
  THarness& h = *gHarness;
  std::vector<std::string> notes;
  std::printf("\nOur engine (KOLVEX, through the cursor) against SQLite %s, 100,000 records, files in %s\n",
              SQLiteVersion().c_str(), h.Folder().c_str());
  std::printf("%-4s %-36s %14s %14s %12s %9s  %s\n", "", "workload", "KOLVEX ms", "SQLite ms", "ours/SQLite",
              "CPU ratio", "results");
  for (const TWorkloadInfo& w : kWorkloads) {
    std::array<std::string, kSides> cell;
    std::array<double, kSides> ms{-1, -1};
    std::array<double, kSides> cpu{-1, -1};
    for (int s = 0; s < kSides; ++s) {
      const TCollectingReporter::TEntry* e = rep.Find(BenchName(w, s));
      if (e == nullptr) {
        cell[s] = "not run";
      } else if (!e->Millis.empty()) {
        ms[s] = Median(e->Millis);
        cpu[s] = Median(e->CpuMillis);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", ms[s]);
        cell[s] = buf;
      } else {
        bool notYet = e->Error.rfind("not yet measurable", 0) == 0;
        cell[s] = notYet ? "not yet" : "FAILED";
        notes.push_back(std::string("W").append(std::to_string(w.Number)).append(" ").append(h.Side(s).Target->Name())
                            .append(": ").append(e->Error));
      }
    }
    char ratio[32] = "-";
    if (ms[kOurs] >= 0 && ms[kSQLite] > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ms[kOurs] / ms[kSQLite]);
    char cpuRatio[32] = "-";
    if (cpu[kOurs] >= 0 && cpu[kSQLite] > 0) std::snprintf(cpuRatio, sizeof cpuRatio, "%.2f", cpu[kOurs] / cpu[kSQLite]);
    std::string agree = h.Agreement(w.Number);
    if (agree == "DIFFERENT")
      notes.push_back("W" + std::to_string(w.Number) + " results differ: KOLVEX {" + h.Result(w.Number, kOurs) +
                      "} SQLite {" + h.Result(w.Number, kSQLite) + "}");
    std::printf("W%-3d %-36s %14s %14s %12s %9s  %s\n", w.Number, w.Title, cell[kOurs].c_str(),
                cell[kSQLite].c_str(), ratio, cpuRatio, agree.c_str());
  }
  std::array<std::string, kSides> mem;
  for (int s = 0; s < kSides; ++s) {
    const TMemory& m = h.Memory(s);
    char buf[64] = "-";
    if (m.PeakKiB >= 0)
      std::snprintf(buf, sizeof buf, "%.1f (+%.1f)", static_cast<double>(m.PeakKiB) / 1024.0,
                    static_cast<double>(m.GrowthKiB) / 1024.0);
    mem[s] = buf;
  }
  char memRatio[32] = "-";
  if (h.Memory(kOurs).GrowthKiB >= 0 && h.Memory(kSQLite).GrowthKiB > 0)
    std::snprintf(memRatio, sizeof memRatio, "%.2f",
                  static_cast<double>(h.Memory(kOurs).GrowthKiB) / static_cast<double>(h.Memory(kSQLite).GrowthKiB));
  std::printf("%-4s %-36s %14s %14s %12s\n", "W3", "peak RSS MiB (+growth), own process", mem[kOurs].c_str(),
              mem[kSQLite].c_str(), memRatio);
  std::printf("(times: median real time per pass; CPU ratio: the same of the CPU time; ratio < 1 means ours is faster; memory ratio compares growth)\n");
  for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (argc == 4 && std::string(argv[1]) == "--peak-memory-of")
    return MeasureMemory(std::atoi(argv[2]) == kOurs ? kOurs : kSQLite, argv[3]);
  // A reporter of our own does not see Google Benchmark's colour flag: colour only on a
  // terminal, and never when asked not to.
  bool color = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--benchmark_color=false" || a == "--benchmark_color=no") color = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  THarness harness;
  gHarness = &harness;
  WorkloadData();  // generated before anything is timed
  // MORVIX_BENCH_PASSES=n runs every workload n times instead (1 when profiling).
  const char* passes = std::getenv("MORVIX_BENCH_PASSES");
  const int forcedPasses = passes != nullptr ? std::max(1, std::atoi(passes)) : 0;
  for (const TWorkloadInfo& w : kWorkloads) {
    for (int s = 0; s < kSides; ++s) {
      int number = w.Number;
      benchmark::RegisterBenchmark(BenchName(w, s).c_str(),
                                   [number, s](benchmark::State& st) { RunWorkload(st, number, s); })
          ->Iterations(forcedPasses > 0 ? forcedPasses : w.Iterations)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  TCollectingReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                     : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  MeasureMemoryApart(harness);
  PrintTable(reporter);
  benchmark::Shutdown();
  gHarness = nullptr;
  return 0;
}
