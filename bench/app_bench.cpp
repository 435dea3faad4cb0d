// The application's interactive steps and its long runs on a generated year of 100,000
// journal lines (bench/generated_year.h), driven through the real forms with every modal
// step answered by the test driver, as a user meets them:
//   app_open_voucher_last   the voucher form opened on the year's last voucher (the
//                           general ledger's voucher jump), shown and closed;
//   app_save_voucher_10     a voucher of 10 lines saved in the open form (new mode);
//   app_open_ledger         the general ledger opened on an account with 10,000 lines of
//                           the consolidated department, the account chosen in the picker;
//   app_consolidate_year    the posting chain for department 0 over the year, the window's
//                           events served between steps as the period dialog does; the
//                           counter longest_freeze_ms is the longest time the event loop
//                           was not turned during the run;
//   app_trial_balance_pdf   the trial balance (balance sheet, print A) previewed and
//                           exported to PDF;
//   app_open_year           the year opened as the main window opens it, from the check of
//                           every table's records to the department list (nothing shown);
//                           the counter check_ms is the check alone, cpu_ms the opening's
//                           processor time (of every thread of the program);
//   hledger_balance         hledger's balance of the same year's export.
// The closing table gives each step's time beside its goal: the interactive steps under
// 100 ms, the consolidation under 0.5 s and at most 0.05 × hledger's time, no freeze of
// the window longer than 0.5 s, the opening of the year under 1 s.
#include <filesystem>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/aggregate/AggregateForms.h"
#include "app/aggregate/aggregate_testing.h"
#include "app/books/BooksForms.h"
#include "app/books/U_motocyou.h"
#include "app/books/U_shisanhyou1P.h"
#include "app/core/CoreForms.h"
#include "app/core/DataFolderCheck.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_KOLvexVup.h"
#include "app/core/U_kamoku_SEL.h"
#include "app/core/U_main.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_Input3.h"
#include "bench/generated_year.h"
#include "bench/median_reporter.h"
#include "engine/components/table.h"
#include "platform/report/preview_form.h"
#include "platform/report/report.h"
#include "platform/ui/application.h"
#include "platform/ui/edits.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/test_driver.h"

namespace {

constexpr int kLedgerLines = 10000;

bench::GeneratedYear* year = nullptr;
ui::TestDriver* driver = nullptr;
std::string ledgerAccount;  // the account given kLedgerLines lines
int lastVoucher = 0, lastVoucherBumon = 0;

// The first asset account without sub-accounts: no ratio row splits it and the picker
// offers it.
std::string PlainAssetAccount(const app::testing::HledgerYear& Year) {
  for (const app::testing::HledgerAccount& a : Year.Accounts)
    if (a.FlgA == 0 && a.FlgB == 1 && a.FlgC == 0 && a.subs.empty()) return a.code;
  return {};
}

// Moves the debit side of evenly spread lines of the consolidated departments onto one
// account until kLedgerLines lines of the fiscal year carry it (the year's lines spread
// over some 150 accounts, about 1,300 each).
void GiveLedgerLines(const app::testing::HledgerYear& Year) {
  ledgerAccount = PlainAssetAccount(Year);
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName("AAA");
  t.SetTableName("denpyou1");
  t.Open();
  const rtl::TDateTime first = rtl::EncodeDate(2024, 4, 1), last = rtl::EncodeDate(2025, 3, 31);
  auto inYear = [&] {
    const rtl::TDateTime d = t.FieldByName("hizuke")->AsDateTime();
    const int T = t.FieldByName("FlgT")->AsInteger();
    return d >= first && d <= last && T >= 0 && T <= 3;
  };
  auto carries = [&] {
    return t.FieldByName("Lcode")->AsString() == ledgerAccount || t.FieldByName("Rcode")->AsString() == ledgerAccount;
  };
  auto movable = [&] { return t.FieldByName("FlgT")->AsInteger() >= 1 && !t.FieldByName("Lcode")->AsString().empty(); };
  int carrying = 0, candidates = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    if (!inYear()) continue;
    if (carries()) ++carrying;
    else if (movable()) ++candidates;
  }
  const int need = kLedgerLines - carrying;
  int seen = 0, moved = 0;
  for (t.First(); !t.Eof() && moved < need; t.Next()) {
    if (!inYear() || carries() || !movable()) continue;
    // Candidate number seen of candidates, spread evenly: move when the share due so far grows.
    if (candidates <= need || int64_t(seen + 1) * need / candidates > moved) {
      t.Edit();
      t.FieldByName("Lcode")->SetAsString(ledgerAccount);
      t.FieldByName("LHcode")->Clear();
      t.Post();
      ++moved;
    }
    ++seen;
  }
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("SNo")->AsInteger() > lastVoucher) {
      lastVoucher = t.FieldByName("SNo")->AsInteger();
      lastVoucherBumon = t.FieldByName("FlgT")->AsInteger();
    }
  t.Close();
}

void Click(ui::TControl* Control) {
  QTest::mouseClick(Control->Widget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(Control->Width() / 2, Control->Height() / 2));
}

// Department Bumon made current as the menu does before the voucher form opens.
void VoucherBooks(int Bumon) {
  app::DM->ConstInitil();
  app::DM->heigouShow = 1;
  app::DM->BumonTB->Open();
  app::DM->BumonTB->FindKey({db::Variant(int32_t(Bumon))});
  app::DM->BumonChk(false);
  app::DM->heigouShow = 0;
}

// The consolidated department 0, as the books after the statements' period dialog see it.
void ConsolidatedBooks() {
  app::BumonID = app::SelectedBumonID = 0;
  app::BumonCode = "0";
  app::BumonKind = 0;
  app::BumonName = "合計";
}

// Shows Form modally with Act answering it, and releases it.
template <class Form>
void ShowModalForm(Form* F, std::function<void(Form&)> Act) {
  driver->AnswerModal<Form>(std::move(Act));
  F->ShowModal();
  F->Release();
}

void app_open_voucher_last(benchmark::State& State) {
  for (auto _ : State) {
    VoucherBooks(1);
    app::DenpyoNoToOpen = std::to_string(lastVoucher);
    app::VoucherEntryFlag = 0;
    app::BumonID = lastVoucherBumon;
    app::BumonCode = std::to_string(lastVoucherBumon);
    std::string shown;
    ShowModalForm<app::TInput3>(ui::TForm::Create<app::TInput3>(nullptr), [&](app::TInput3& f) {
      shown = f.EditEx1->Text();
      f.SetModalResult(ui::mrOk);
    });
    if (shown != std::to_string(lastVoucher)) {
      State.SkipWithError(("the form showed voucher " + shown).c_str());
      break;
    }
  }
}

void app_save_voucher_10(benchmark::State& State) {
  const std::string debit = ledgerAccount, credit = year->year.IncomeExpenditure.front();
  VoucherBooks(1);
  app::VoucherEntryFlag = 1;
  app::DenpyoNoToOpen.clear();
  std::string refused;
  ShowModalForm<app::TInput3>(ui::TForm::Create<app::TInput3>(nullptr), [&](app::TInput3& f) {
    for (auto _ : State) {
      State.PauseTiming();
      f.Edit4->SetText("2025");
      f.Edit5->SetText("3");
      f.Edit6->SetText("31");
      db::TDataSet& w = *f.DenpyoWTB;
      w.CheckBrowseMode();
      w.First();
      for (int line = 1; line <= 10; ++line, w.Next()) {
        w.Edit();
        w.FieldByName("Lcode")->SetAsString(debit);
        w.FieldByName("LKingaku")->SetAsString(std::to_string(1000 * line));
        w.FieldByName("Rcode")->SetAsString(credit);
        w.FieldByName("RKingaku")->SetAsString(std::to_string(1000 * line));
        w.FieldByName("tekiyou1")->SetAsString("ベンチ");
        w.FieldByName("flgT")->SetAsString("1");  // one numbering sequence: each line names its department
        w.Post();
      }
      f.ShowVoucherTotals();
      const size_t boxes = driver->Boxes().size();
      State.ResumeTiming();
      f.BitBtn6CliCk();
      if (driver->Boxes().size() != boxes) {
        refused = driver->Boxes().back().Text;
        break;
      }
    }
    f.SetModalResult(ui::mrOk);
  });
  if (!refused.empty()) State.SkipWithError(("the save was refused: " + refused).c_str());
}

void app_open_ledger(benchmark::State& State) {
  std::string lines;
  for (auto _ : State) {
    ConsolidatedBooks();
    app::LedgerState = app::TLedgerState{};
    driver->AnswerModal<app::Tkamoku_SEL>([](app::Tkamoku_SEL& p) {
      p.Table1->FindKey({db::Variant(ledgerAccount)});
      p.Close();
    });
    ShowModalForm<app::Tmotocyou>(ui::TForm::Create<app::Tmotocyou>(nullptr), [&](app::Tmotocyou& f) {
      lines = f.Edit5->Text();
      f.Close();
    });
  }
  State.counters["lines"] = std::atof(lines.c_str());
}

void app_consolidate_year(benchmark::State& State) {
  // A timer of interval 0 fires at every turn of the event loop: the longest time
  // between two firings is the longest the window stood frozen.
  QElapsedTimer clock;
  qint64 lastTurn = 0, longest = 0;
  int step = 0, longestStep = -1;  // the chain's step running, and the one that froze longest
  QTimer turns;
  turns.setInterval(0);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (now - lastTurn > longest) longest = now - lastTurn, longestStep = step;
    lastTurn = now;
  });
  double steps[5] = {};
  for (auto _ : State) {
    ConsolidatedBooks();
    clock.start();
    lastTurn = 0;
    step = 0;
    turns.start();
    bench::GeneratedYear::PostYear([&](int Step, double Seconds) {
      steps[Step] += Seconds;
      ui::Application->ProcessMessages();  // the period dialog's progress bar steps here
      step = Step + 1;
    });
    turns.stop();
  }
  for (int i = 0; i < 5; ++i)
    State.counters[std::string(bench::GeneratedYear::kPostSteps[i]) + "_s"] = steps[i] / double(State.iterations());
  State.counters["longest_freeze_ms"] = double(longest) / 1e6;
  // The step (0 makeDenpyou .. 4 CalcC; 5 after the last) in which it fell.
  State.counters["freeze_in_step"] = longestStep;
}

void app_trial_balance_pdf(benchmark::State& State) {
  const std::string pdf = (year->program.path() / "trial_balance.pdf").string();
  int pages = 0;
  for (auto _ : State) {
    // Each pass writes a new file: the save asks before it replaces one.
    State.PauseTiming();
    std::filesystem::remove(pdf);
    State.ResumeTiming();
    ConsolidatedBooks();
    auto* form = ui::TForm::Create<app::Tshisanhyou1PForm>(nullptr);
    form->SetStatement(0);
    ShowModalForm<app::Tshisanhyou1PForm>(form, [&](app::Tshisanhyou1PForm& f) {
      driver->AnswerModal<report::TPreviewForm>([&](report::TPreviewForm& Preview) {
        pages = Preview.PageCount();
        Preview.ExportPdf();
        Preview.Close();
      });
      driver->AnswerPath(pdf);
      Click(f.Button1);
      Click(f.Button4);
    });
  }
  State.counters["pages"] = pages;
}

// The processor time the process has used, in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The processor time of each opening of the year, for the table's median.
std::vector<double> OpenCpuMs;

void app_open_year(benchmark::State& State) {
  app::KOLvexVup = ui::TForm::Create<app::TKOLvexVup>(nullptr);
  for (auto _ : State) {
    const size_t boxes = driver->Boxes().size();
    const double cpuBefore = ProcessCpuMs();
    auto* m = ui::TForm::Create<app::Tmain>(nullptr);
    m->DBGrid1->SetDataSource(app::DM->DS_Bumon);
    const bool opened = m->OpenDataFolder();
    m->Release();
    // The processor time of the whole program, its engine's threads with it: on a loaded
    // machine the wall time grows with the others' work, this does not.
    OpenCpuMs.push_back(ProcessCpuMs() - cpuBefore);
    State.counters["cpu_ms"] = OpenCpuMs.back();
    State.PauseTiming();
    QElapsedTimer check;
    check.start();
    const bool sound = app::FindDamagedTables("AAA", app::DataFolderPath(app::DataDir)).empty();
    State.counters["check_ms"] = double(check.nsecsElapsed()) / 1e6;
    State.ResumeTiming();
    if (!sound) {
      State.SkipWithError("the check finds damage in a sound year");
      break;
    }
    // A sound year opens without a word.
    if (!opened || driver->Boxes().size() != boxes) {
      State.SkipWithError(driver->Boxes().size() != boxes ? driver->Boxes().back().Text.c_str() : "not opened");
      break;
    }
  }
  app::KOLvexVup->Release();
  app::KOLvexVup = nullptr;
}

void hledger_balance(benchmark::State& State) {
  for (auto _ : State) {
    if (!year->HledgerBalance()) {
      State.SkipWithError("hledger did not read the export");
      break;
    }
  }
}

// Keeps the longest freeze of the consolidation's runs and the runs that failed, for the
// table (a failed run shows no time).
class Reporter : public bench::TMedianReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      if (r.error_occurred) Failed.insert(r.run_name.function_name);
      if (r.run_name.function_name == "app_consolidate_year")
        if (auto c = r.counters.find("longest_freeze_ms"); c != r.counters.end())
          LongestFreezeMs = std::max(LongestFreezeMs, double(c->second));
    }
    TMedianReporter::ReportRuns(Runs);
  }
  double LongestFreezeMs = -1;
  std::set<std::string> Failed;
};

// The table of steps and goals after the runs.
void PrintTable(Reporter& Reporter, double LongestFreezeMs) {
  auto ms = [&](const char* Name) {
    return Reporter.Times.count(Name) && !Reporter.Failed.count(Name) ? Reporter.Times[Name] : -1.0;
  };
  auto verdict = [](bool Met) { return Met ? "met" : "MISSED"; };
  // A step that failed or did not run shows -1 and counts as missed.
  const double hledger = ms("hledger_balance");
  std::printf("\nApplication on a generated year of %d lines (times in ms)\n", year->year.Lines);
  std::printf("  %-52s %10s   %-34s %s\n", "step", "time", "goal", "");
  struct Interactive {
    const char* name;
    const char* text;
  };
  for (const Interactive& i : {Interactive{"app_open_voucher_last", "open the voucher form on the last voucher"},
                               Interactive{"app_save_voucher_10", "save a voucher of 10 lines"},
                               Interactive{"app_open_ledger", "open the general ledger (10,000 lines)"}}) {
    const double t = ms(i.name);
    std::printf("  %-52s %10.1f   %-34s %s\n", i.text, t, "under 100 ms", verdict(t >= 0 && t < 100));
  }
  const double chain = ms("app_consolidate_year");
  const double ratio = hledger > 0 ? chain / hledger : -1;
  char goal[64];
  std::snprintf(goal, sizeof goal, "under 500 ms, <= 0.05 x hledger (%.3f)", ratio);
  std::printf("  %-52s %10.1f   %-34s %s\n", "consolidation of the year", chain, goal,
              verdict(chain >= 0 && chain < 500 && ratio >= 0 && ratio <= 0.05));
  std::printf("  %-52s %10.1f   %-34s %s\n", "longest freeze of the window in the consolidation", LongestFreezeMs,
              "at most 500 ms", verdict(LongestFreezeMs >= 0 && LongestFreezeMs <= 500));
  std::printf("  %-52s %10.1f   %-34s\n", "trial balance to PDF", ms("app_trial_balance_pdf"), "(none given)");
  const double open = ms("app_open_year");
  std::printf("  %-52s %10.1f   %-34s %s\n", "open the year (every record checked)", open, "under 1000 ms",
              verdict(open >= 0 && open < 1000));
  double openCpu = -1;
  if (!OpenCpuMs.empty()) {
    std::vector<double> sorted = OpenCpuMs;
    std::sort(sorted.begin(), sorted.end());
    openCpu = sorted[sorted.size() / 2];
  }
  std::printf("  %-52s %10.1f   %-34s %s\n", "open the year, processor time (median)", openCpu, "under 1000 ms",
              verdict(openCpu >= 0 && openCpu < 1000));
  std::printf("  %-52s %10.1f   %-34s\n\n", "hledger balance of the same year", hledger, "(the yardstick)");
  std::fflush(stdout);
  // For scripts/bench, which sets each step beside its time on a year of another size.
  if (const char* path = std::getenv("APP_BENCH_FIGURES")) {
    if (FILE* f = std::fopen(path, "w")) {
      for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
               {"app_open_voucher_last", "open the voucher form on the last voucher"},
               {"app_save_voucher_10", "save a voucher of 10 lines"},
               {"app_open_ledger", "open the general ledger"},
               {"app_consolidate_year", "consolidation of the year"},
               {"app_trial_balance_pdf", "trial balance to PDF"},
               {"app_open_year", "open the year"}})
        std::fprintf(f, "%s\t%.1f\n", text, ms(name));
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  ui::TApplication::Instance();
  driver = new ui::TestDriver;
  driver->SetScreenSize(1280, 1024);
  year = new bench::GeneratedYear(GiveLedgerLines);
  app::RegisterCoreForms();
  app::RegisterJournalForms();
  app::RegisterAggregateForms();
  app::RegisterBooksForms();
  app::testing::SetWorkPeriod(rtl::EncodeDate(2024, 4, 1), rtl::EncodeDate(2025, 3, 31));
  // The ledger and the trial balance read the work tables of a consolidation.
  ConsolidatedBooks();
  bench::GeneratedYear::PostYear();

  auto add = [](const char* Name, void (*Run)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(Name, Run)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("app_open_voucher_last", app_open_voucher_last);
  add("app_save_voucher_10", app_save_voucher_10);
  add("app_open_ledger", app_open_ledger);
  add("app_consolidate_year", app_consolidate_year);
  add("app_trial_balance_pdf", app_trial_balance_pdf);
  add("app_open_year", app_open_year);
  add("hledger_balance", hledger_balance)->Iterations(1);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter, reporter.LongestFreezeMs);
  delete year;
  delete driver;
  benchmark::Shutdown();
  return 0;
}
