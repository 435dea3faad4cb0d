// The console reporter of the comparison benchmarks, keeping each benchmark's real time per
// iteration (in its own unit), and its CPU time, for the closing table of ratios: the median when repetitions
// were asked for, else the run's own.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a log or a pipe gets the plain table.
  TMedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        Times[name] = r.GetAdjustedRealTime();
        CpuTimes[name] = r.GetAdjustedCPUTime();
        Medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !Medians.count(name)) {
        Times[name] = r.GetAdjustedRealTime();
        CpuTimes[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;
  // The CPU time the same way: on a loaded machine it swings far less than the real time.
  std::map<std::string, double> CpuTimes;
  std::set<std::string> Medians;
};

}  // namespace bench
