// The grid's CSV import text: the file's bytes in any encoding to lines, each line to its
// values, each value read as a spreadsheet number. Whatever the bytes, the values of a
// line, quoted again as the export writes them, must split back to the same values (but
// for the TAB and the blank marker, which the import's rules turn into separators and
// blanks). A value the amount rule of every import takes is the exact value of a plain
// decimal text.
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/ImportChecks.h"
#include "app/core/LibXGridCsv.h"
#include "fuzz/amount_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 16)) return 0;
  db::TStringList lines;
  app::CsvFileLines(std::string(reinterpret_cast<const char*>(Data), Size), lines);
  for (int i = 0; i < lines.Count(); ++i) {
    std::vector<std::string> values = app::CsvLineValues(lines[i]);
    std::string again;
    bool exportable = true;
    for (size_t j = 0; j < values.size(); ++j) {
      app::TCsvNumber number;
      app::CsvNumber(values[j], number);
      rtl::Currency amount;
      if (app::ReadImportAmount(values[j], amount).empty() && app::fuzz_amount::ExactUnits(values[j]) != amount.Value)
        __builtin_trap();
      if (values[j].find('\t') != std::string::npos || values[j].find("!#$%&()=~|") != std::string::npos)
        exportable = false;
      if (j > 0) again += '\t';
      again += app::CsvQuoted(values[j]);
    }
    if (exportable && app::CsvLineValues(again) != values) __builtin_trap();
  }
  return 0;
}
