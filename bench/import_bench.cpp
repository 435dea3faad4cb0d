// The voucher import of the accountant-office CSV window ("CSV伝票入力") on files of a
// year's size: generated office-layout files of 10,000, 40,000 and 100,000 lines (vouchers
// of 20 lines, a new date for each) read into a generated year through the real window,
// the file dialog and the boxes answered by the test driver. Each size goes into a
// department of its own under numbering per department, so that every voucher takes its
// number from the department's range while the journal grows run after run.
// Counters: us_per_line, the time per line of the file, whose goal is to stay flat (at
// 100,000 lines at most 1.5 × its value at 10,000, and the whole file under 20 s); and
// longest_freeze_ms, the longest time the event loop was not turned during the import.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app/core/CoreForms.h"
#include "app/core/U_DM.h"
#include "app/journal/JournalForms.h"
#include "app/journal/U_CSV_denpyo.h"
#include "bench/generated_year.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/text_encoding.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/test_driver.h"

namespace {

constexpr int kVoucherLines = 20;
// The year the files go into: small, so that the journal's own growth is the import's.
constexpr const char* kYearLines = "5000";

bench::GeneratedYear* year = nullptr;
ui::TestDriver* driver = nullptr;
std::string debit, credit;  // accounts without sub-accounts or apportionment
std::map<int, double> perLine;  // us per line by the file's lines

// The first posting account of the chart that a voucher of an input department takes
// without a sub-account: of the income-expenditure side (FlgB 2) or the balance side.
std::string PlainAccount(int FlgB) {
  for (const app::testing::HledgerAccount& a : year->year.Accounts)
    if (a.FlgA == 0 && a.FlgB == FlgB && a.subs.empty()) return a.code;
  return {};
}

// An office-layout file of Lines lines of department Bumon, Shift_JIS with CR LF.
std::string OfficeFile(int Lines, int Bumon) {
  std::string text =
      "部門コード,部門名,年月日,借方コード,借方科目,借方金額,貸方コード,貸方科目,貸方金額,"
      "摘要名１（半30文字）,摘要名２（半30文字）,伝票番号,枝番\r\n";
  const rtl::TDateTime first = rtl::EncodeDate(2024, 4, 1);
  const std::string bumon = std::to_string(Bumon);
  for (int n = 0; n < Lines; ++n) {
    const int voucher = n / kVoucherLines;
    // Neighbouring vouchers never share a date: the office layout starts a voucher at
    // each change of date.
    const std::string date = rtl::FormatDateTime("yyyy/mm/dd", first + voucher % 365);
    const std::string amount = "\"" + std::to_string(1000 + n % 9000) + "\"";
    text += bumon + ",部門," + date + "," + debit + ",費用," + amount + "," + credit + ",資産," + amount +
            ",読込" + std::to_string(n) + ",," + std::to_string(voucher + 1) + "," +
            std::to_string(n % kVoucherLines + 1) + "\r\n";
  }
  const std::string path = (year->program.path() / ("office" + std::to_string(Lines) + ".CSV")).string();
  std::ofstream(path, std::ios::binary) << rtl::Utf8ToShiftJis(text);
  return path;
}

void office_csv_import(benchmark::State& State) {
  const int lines = static_cast<int>(State.range(0));
  const int bumon = static_cast<int>(State.range(1));
  const std::string file = OfficeFile(lines, bumon);
  QElapsedTimer clock;
  qint64 lastTurn = 0, longest = 0;
  QTimer turns;
  turns.setInterval(0);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (lastTurn != 0 && now - lastTurn > longest) longest = now - lastTurn;
    lastTurn = now;
  });
  std::string shown;
  for (auto _ : State) {
    auto* form = ui::TForm::Create<app::TCSV_denpyo>(nullptr);
    driver->AnswerModal<app::TCSV_denpyo>([&](app::TCSV_denpyo& f) {
      f.ComboBox1->SetItemIndex(bumon);
      driver->AnswerPath(file);
      clock.start();
      lastTurn = 0;
      turns.start();
      QTest::mouseClick(f.Button2->Widget(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(f.Button2->Width() / 2, f.Button2->Height() / 2));
      turns.stop();
      if (f.ModalResult() == ui::mrNone) f.SetModalResult(ui::mrCancel);
    });
    form->ShowModal();
    form->Release();
    shown = driver->Boxes().empty() ? "" : driver->Boxes().back().Text;
  }
  const std::string expected = "仕訳件数【" + std::to_string(lines) + "】のデータ読込が完了しました。";
  if (shown != expected) State.SkipWithError(("the import ended with: " + shown).c_str());
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  perLine[lines] = seconds * 1e6 / lines;
  State.counters["us_per_line"] = perLine[lines];
  State.counters["longest_freeze_ms"] = double(longest) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("HLEDGER_BENCH_LINES") == nullptr) setenv("HLEDGER_BENCH_LINES", kYearLines, 1);
  benchmark::Initialize(&argc, argv);
  ui::TApplication::Instance();
  driver = new ui::TestDriver;
  year = new bench::GeneratedYear;
  app::RegisterCoreForms();
  app::RegisterJournalForms();
  // Numbering per department, as the year's header says it.
  bench::GeneratedYear::Exec("AAA", "UPDATE Head SET PM1=1");
  app::SNoPerBumon = 1;
  app::FiscalStart = rtl::EncodeDate(2024, 4, 1);
  app::VoucherLines = 20;
  debit = PlainAccount(2);
  credit = PlainAccount(1);

  // One run each, the sizes in growing order into departments 1, 2 and 3.
  for (auto [lines, bumon] : {std::pair{10000, 1}, std::pair{40000, 2}, std::pair{100000, 3}})
    benchmark::RegisterBenchmark("office_csv_import", office_csv_import)
        ->Args({lines, bumon})
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  if (perLine.count(10000) && perLine.count(100000))
    std::printf("time per line: %.1f us at 10,000 lines, %.1f us at 100,000 (%.2f ×; goal at most 1.5 ×)\n",
                perLine[10000], perLine[100000], perLine[100000] / perLine[10000]);
  delete year;
  delete driver;
  benchmark::Shutdown();
  return 0;
}
