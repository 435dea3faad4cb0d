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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/hledger_testing.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/app_testing.h"
#include "bench/median_reporter.h"
#include "engine/components/engine_component.h"
#include "engine/components/query.h"
#include "platform/ui/application.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kLines = 100000;  // HLEDGER_BENCH_LINES overrides it, for a profile of a smaller year
constexpr uint32_t kSeed = 2025;

// A program folder and a data folder holding the generated year, set up as the program
// has them after opening the year; the calculation module made once.
struct Year {
  testing_support::TempDir program, data;
  std::filesystem::path saved = std::filesystem::current_path();
  std::string journal;

  Year() {
    app::testing::ResetGlobals();
    std::filesystem::create_directory(program.path() / "WKData");
    std::filesystem::current_path(program.path());
    app::DM = new app::TDM(nullptr);
    app::WorkDir = app::ProgramDir + "/WKData/";
    app::DataDir = data.str();
    app::DM->DataPath();
    app::MakeTable = ui::TForm::Create<app::TMakeTable>(nullptr);
    app::MakeTable->MkheadM();
    app::MakeTable->MkTableA();
    app::MakeTable->MkTableW();
    app::Calc1 = ui::TForm::Create<app::TCalc1>(nullptr);
    const char* lines = std::getenv("HLEDGER_BENCH_LINES");
    app::testing::GenerateHledgerYear(kSeed, lines != nullptr ? std::atoi(lines) : kLines);
    // Department 0 sums every input department.
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("AAA");
    q.SetSQLText("UPDATE BUMON SET F11=1 WHERE F1=1");
    q.ExecSQL();
    q.Close();
    journal = (data.path() / "year.journal").string();
    app::testing::ExportHledgerJournal(app::DataDir, journal);
  }
  ~Year() {
    app::Calc1->Release();
    app::MakeTable->Release();
    delete app::DM;
    kolvex::comp::GlobalEngine()->SetActive(false);
    std::filesystem::current_path(saved);
  }
};

Year* year = nullptr;

void aggregate_post_year(benchmark::State& State) {
  const rtl::TDateTime kishu = rtl::EncodeDate(2024, 4, 1), end = rtl::EncodeDate(2025, 3, 31);
  // Each step's share of the chain, in seconds per run, beside the total.
  double steps[5] = {};
  auto timed = [&](int Step, const std::function<void()>& Run) {
    const auto start = std::chrono::steady_clock::now();
    Run();
    steps[Step] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : State) {
    app::BumonID = app::SelectedBumonID = 0;
    app::BumonCode = "0";
    app::BumonKind = 0;
    timed(0, [] { app::Calc1->makeDenpyou(); });
    timed(1, [] { app::Calc1->CreateTable(false); });
    timed(2, [&] { app::Calc1->Calc1(kishu, kishu, end, false); });
    timed(3, [] { app::Calc1->Calc2(false); });
    timed(4, [] { app::Calc1->CalcC(); });
  }
  app::BumonID = 0;
  const char* names[] = {"makeDenpyou_s", "CreateTable_s", "Calc1_s", "Calc2_s", "CalcC_s"};
  for (int i = 0; i < 5; ++i) State.counters[names[i]] = steps[i] / double(State.iterations());
}

std::string HledgerProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (std::filesystem::exists(std::filesystem::path(folder) / "hledger"))
      return (std::filesystem::path(folder) / "hledger").string();
  return "/usr/bin/hledger";
}

void hledger_balance(benchmark::State& State) {
  const std::string program = HledgerProgram();
  for (auto _ : State) {
    testing_support::ProgramProcess hledger(
        program, {"-f", year->journal, "balance", "--tree", "--no-elide", "-O", "csv", "-b", "2024-04-01", "-e", "2025-04-01"},
        year->program.str());
    const std::string total =
        hledger.WaitForLine([](const std::string& L) { return L.rfind("\"total\"", 0) == 0; }, std::chrono::minutes(5));
    if (hledger.Join(std::chrono::minutes(1)) != 0 || total.empty()) {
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
  year = new Year;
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
