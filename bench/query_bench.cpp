// The detail query of the application's voucher lists against SQLite (detail_reopen.h):
// reopened for each of 1,000 vouchers as its master moves. Prints Google Benchmark's
// lines, then the time ours / SQLite.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/detail_reopen.h"
#include "bench/median_reporter.h"
#include "engine/components/engine_component.h"

namespace {

using bench::BM_Query_DetailReopen;
using bench::BM_SQLite_DetailReopen;

BENCHMARK(BM_Query_DetailReopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_DetailReopen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::PrepareDetailReopen();
  bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Times["BM_Query_DetailReopen"];
  const double theirs = reporter.Times["BM_SQLite_DetailReopen"];
  std::printf("\n%-22s %12s %12s %8s\n", "work", "ours (ms)", "SQLite (ms)", "ratio");
  std::printf("%-22s %12.2f %12.2f %8.2f\n", "DetailReopen", ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  benchmark::Shutdown();
  kolvex::comp::GlobalEngine()->SetActive(false);
  return 0;
}
