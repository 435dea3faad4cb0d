// The generated year the application benchmarks run on: a program folder and a data folder
// holding the seeded year of app/aggregate/hledger_testing.h (departments 1-4, the summary
// department 0 over all of them), set up as the program has them after opening the year,
// with the calculation module made, and the year exported as an hledger journal for the
// comparison with hledger's balance.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "app/aggregate/U_Calc1.h"
#include "app/aggregate/hledger_testing.h"
#include "app/core/Mylib.h"
#include "app/core/U_DM.h"
#include "app/core/U_MakeTable.h"
#include "app/core/YearWrites.h"
#include "app/core/app_testing.h"
#include "engine/components/engine_component.h"
#include "testing/program_process.h"
#include "testing/temp_dir.h"

namespace bench {

class GeneratedYear {
 public:
  static constexpr int kLines = 100000;  // HLEDGER_BENCH_LINES overrides it, for a profile of a smaller year
  static constexpr uint32_t kSeed = 2025;

  // Adjust runs on the written year before its export (a benchmark's own additions).
  explicit GeneratedYear(const std::function<void(const app::testing::HledgerYear&)>& Adjust = nullptr) {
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
    year = app::testing::GenerateHledgerYear(kSeed, lines != nullptr ? std::atoi(lines) : kLines);
    // Department 0 sums every input department.
    Exec("AAA", "UPDATE BUMON SET F11=1 WHERE F1=1");
    if (Adjust) Adjust(year);
    journal = (data.path() / "year.journal").string();
    app::testing::ExportHledgerJournal(app::DataDir, journal);
  }
  ~GeneratedYear() {
    app::Calc1->Release();
    app::MakeTable->Release();
    delete app::DM;
    kolvex::comp::GlobalEngine()->SetActive(false);
    std::filesystem::current_path(saved);
  }
  GeneratedYear(const GeneratedYear&) = delete;
  GeneratedYear& operator=(const GeneratedYear&) = delete;

  static void Exec(const std::string& Database, const std::string& SQL) { app::ExecSQLOn(Database, SQL); }

  // The hledger program on PATH.
  static std::string HledgerProgram() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
      if (std::filesystem::exists(std::filesystem::path(folder) / "hledger"))
        return (std::filesystem::path(folder) / "hledger").string();
    return "/usr/bin/hledger";
  }

  // "hledger -f FILE balance --tree --no-elide -O csv -b 2024-04-01 -e 2025-04-01" on the
  // export, as a child process; false when hledger did not read it.
  bool HledgerBalance() const {
    testing_support::ProgramProcess hledger(
        HledgerProgram(),
        {"-f", journal, "balance", "--tree", "--no-elide", "-O", "csv", "-b", "2024-04-01", "-e", "2025-04-01"},
        program.str());
    const std::string total =
        hledger.WaitForLine([](const std::string& L) { return L.rfind("\"total\"", 0) == 0; }, std::chrono::minutes(5));
    return hledger.Join(std::chrono::minutes(1)) == 0 && !total.empty();
  }

  // The posting chain for department 0 over the whole fiscal year, as the statements'
  // period dialog runs it; Timed, when given, is told each step's number and seconds.
  static constexpr const char* kPostSteps[5] = {"makeDenpyou", "CreateTable", "Calc1", "Calc2", "CalcC"};
  static void PostYear(const std::function<void(int Step, double Seconds)>& Timed = nullptr) {
    const rtl::TDateTime kishu = rtl::EncodeDate(2024, 4, 1), end = rtl::EncodeDate(2025, 3, 31);
    app::BumonID = app::SelectedBumonID = 0;
    app::BumonCode = "0";
    app::BumonKind = 0;
    const std::function<void()> steps[5] = {
        [] { app::Calc1->makeDenpyou(); }, [] { app::Calc1->CreateTable(false); },
        [&] { app::Calc1->Calc1(kishu, kishu, end, false); }, [] { app::Calc1->Calc2(false); },
        [] { app::Calc1->CalcC(); }};
    // As the period dialogs run the chain: its work tables are rebuilt by the next run, so
    // their writes are not flushed to the disk one by one.
    app::TScratchRun scratch;
    for (int k = 0; k < 5; ++k) {
      const auto start = std::chrono::steady_clock::now();
      steps[k]();
      if (Timed) Timed(k, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }

  testing_support::TempDir program, data;
  std::filesystem::path saved = std::filesystem::current_path();
  app::testing::HledgerYear year;
  std::string journal;
};

}  // namespace bench
