// A chart file (kamoku.CSV, kamoku2.CSV, hojokamoku.CSV) read into its table as the
// account window reads it: the bytes are a whole file. Whatever they are, the table
// afterwards holds either its old rows or exactly the file's rows, every text as the
// file gives it (nothing cut or changed), within its column's width and without a
// control character, and every budget the exact value of its text; a refusal names its
// line, in Japanese; the table verifies clean.
//
// The user-interface headers come before the engine's on purpose: Qt's keyword macros
// must not reach the engine's code whichever comes first.
#include "platform/ui/application.h"
#include "platform/ui/test_driver.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/MylibISAM2.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "fuzz/amount_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text_encoding.h"

namespace {

using kolvex::comp::TKOLVEXTable;
using Rows = std::vector<std::vector<std::string>>;

// The code and name columns as the application creates them: 5 and 40 columns wide.
struct Chart {
  Chart() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::TApplication::Instance();
    driver = std::make_unique<ui::TestDriver>();
    folder = kolvex::fuzz::FreshFolder();
    owner = std::make_unique<db::TComponent>();
    session = new kolvex::comp::TKOLVEXSession(owner.get());
    session->SetSessionName("Fuzz");
    auto* database = new kolvex::comp::TKOLVEXDatabase(session);
    database->SetDatabaseName("Chart");
    database->SetDirectory(folder);
    database->Open();
    table = std::make_unique<TKOLVEXTable>();
    table->SetSessionName("Fuzz");
    table->SetDatabaseName("Chart");
    table->SetTableName("kamoku");
    table->FieldDefs().Add("code", db::ftString, 15);
    table->FieldDefs().Add("name", db::ftString, 120);
    table->FieldDefs().Add("FlgA", db::ftSmallint);
    table->FieldDefs().Add("当初予算", db::ftCurrency);
    table->IndexDefs().Add("", "code", {db::ixPrimary, db::ixUnique});
    table->CreateTable();
  }

  Rows Read() {
    Rows rows;
    table->Open();
    for (table->First(); !table->Eof(); table->Next())
      rows.push_back({table->Fields()[0]->AsString(), table->Fields()[1]->AsString(),
                      table->Fields()[2]->IsNull() ? "<null>" : table->Fields()[2]->AsString(),
                      table->Fields()[3]->IsNull() ? "<null>" : std::to_string(table->Fields()[3]->AsCurrency().Value)});
    table->Close();
    return rows;
  }

  std::unique_ptr<ui::TestDriver> driver;
  std::string folder;
  std::unique_ptr<db::TComponent> owner;
  kolvex::comp::TKOLVEXSession* session = nullptr;
  std::unique_ptr<TKOLVEXTable> table;
};

Chart& TheChart() {
  static Chart chart;
  return chart;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 14)) return 0;
  Chart& chart = TheChart();
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  const std::string file = chart.folder + "kamoku.CSV";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The old rows: one known account, so that a refusal is seen to keep it.
  chart.table->Open();
  while (!chart.table->IsEmpty()) chart.table->Delete();
  chart.table->AppendRecord({db::Variant("11100"), db::Variant("現金"), db::Variant(int32_t(0)), db::Variant()});
  chart.table->Close();
  const Rows before = chart.Read();
  // The window shows the chart in code order: the import runs on the primary index and
  // comes back to it.
  chart.table->SetIndexFieldNames("code");

  bool taken = true;
  try {
    app::CsvToTable(file, *chart.table, 0);
  } catch (const rtl::EConvertError& e) {
    taken = false;
    Check(e.Message().find("行目") != std::string::npos);
  } catch (const std::exception& e) {
    // A duplicate code: told in Japanese with its line, never the engine's raw text.
    taken = false;
    Check(std::string(e.what()).find("行目") != std::string::npos);
  }
  Check(!chart.table->Active());
  const Rows after = chart.Read();
  if (!taken) {
    Check(after == before);
  } else {
    // Every text the table took is the file's value whole, line by line.
    const std::vector<app::CsvRecord> records = app::ParseCsvText(rtl::DecodeImportText(bytes));
    Check(after.size() + 1 == std::max<size_t>(records.size(), 1));
    for (const auto& row : after) {
      Check(rtl::DisplayWidth(row[0]) <= 5 && rtl::DisplayWidth(row[1]) <= 40);
      // No control character reaches the chart's texts.
      for (const std::string& text : {row[0], row[1]})
        for (char c : text) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
      bool found = false;
      for (size_t r = 1; r < records.size() && !found; ++r) {
        const std::vector<std::string>& v = records[r].Values;
        found = v.size() >= 2 ? v[0] == row[0] && v[1] == row[1] : v[0] == row[0] && row[1].empty();
        // A budget taken is the exact value of its text: never rounded, never read from
        // an exponent.
        if (found && v.size() >= 4 && !rtl::Trim(v[3]).empty()) {
          const std::optional<int64_t> given = app::fuzz_amount::ExactUnits(v[3]);
          Check(given && std::to_string(*given) == row[3]);
        }
      }
      Check(found);
    }
  }
  Check(chart.table->VerifyTable());
  return 0;
}
