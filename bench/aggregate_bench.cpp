// The aggregation chain posting a whole generated year, against hledger computing the
// balances of the same year from its export. The year (100,000 journal lines, departments
// 1-4, the summary department 0 over all of them) is generated once:
//   aggregate_post_year  makeDenpyou, CreateTable(False), Calc1, Calc2(False), CalcC for
//                        department 0 over the whole fiscal year;
//   hledger_balance      "hledger -f FILE balance --tree --no-elide -O csv -b 2024-04-01
//                        -e 2025-04-01" on the export, as a child process.
// The closing lines give both times and their ratio; the goal is the chain under 0.5 s and
// at most 0.05 × hledger's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/generated_year.h"
#include "bench/median_reporter.h"
#include "platform/ui/application.h"

namespace {

bench::GeneratedYear* year = nullptr;

void aggregate_post_year(benchmark::State& State) {
  // Each step's share of the chain, in seconds per run, beside the total.
  double steps[5] = {};
  for (auto _ : State) bench::GeneratedYear::PostYear([&](int Step, double Seconds) { steps[Step] += Seconds; });
  for (int i = 0; i < 5; ++i)
    State.counters[std::string(bench::GeneratedYear::kPostSteps[i]) + "_s"] = steps[i] / double(State.iterations());
}

void hledger_balance(benchmark::State& State) {
  for (auto _ : State) {
    if (!year->HledgerBalance()) {
      State.SkipWithError("hledger did not read the export");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  ui::TApplication::Instance();
  year = new bench::GeneratedYear;
  benchmark::RegisterBenchmark("aggregate_post_year", aggregate_post_year)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("hledger_balance", hledger_balance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  bench::TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double chain = reporter.Times["aggregate_post_year"], tool = reporter.Times["hledger_balance"];
  if (chain > 0 && tool > 0) {
    std::printf("aggregate_post_year %.3f s, hledger_balance %.3f s, ratio %.4f (goal: under 0.5 s and at most 0.05)\n",
                chain / 1000, tool / 1000, chain / tool);
  }
  delete year;
  benchmark::Shutdown();
  return 0;
}
