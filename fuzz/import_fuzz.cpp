// Delimited-text import. The first byte picks the delimiter, the decimal separator, the
// date and time forms, whether the first line names the columns and which columns the
// text holds otherwise; the rest is the file. The text is imported into a copy of a
// small table, which must then read through and verify clean whatever the text was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > (1u << 18)) return 0;
  const uint8_t settings = Data[0];
  const std::string folder = fuzz::FreshItemsFolder(4);
  fuzz::WriteFile(folder + "in.txt", std::vector<uint8_t>(Data + 1, Data + Size));
  fuzz::ScratchDatabase db(folder);
  {
    std::unique_ptr<TKOLVEXCursor> c = db.Cursor("items");
    c->OpenCursor();
    static const char kDelimiters[] = {',', ';', '\t', '|'};
    static const char* const kDates[] = {"yyyy/mm/dd", "yyyy-mm-dd", "dd.mm.yyyy", ""};
    static const char* const kTimes[] = {"hh:mm:ss", "hh:mm:ss.zzz", "hh:mm ampm", ""};
    const bool headers = (settings & 0x40) != 0;
    TKOLVEXTextColumns columns;
    if (!headers) {
      // Every field in order, or (bit 7) every second field with a skipped column between.
      for (uint16_t n = 1; n <= c->FieldCount(); ++n) {
        if ((settings & 0x80) != 0 && n % 2 == 0) {
          columns.push_back(nullptr);
          continue;
        }
        columns.push_back(c->GetFieldDefinition(n));
      }
    }
    fuzz::Refused([&] {
      c->BulkData().ImportTable(folder + "in.txt", kDelimiters[settings & 3], columns,
                                kDates[(settings >> 2) & 3], kTimes[(settings >> 4) & 3],
                                (settings & 0x20) != 0 ? ',' : '.', headers, false);
    });
    fuzz::WalkTable(*c);
    fuzz::Refused([&] { c->CloseCursor(false); });
  }
  if (!fuzz::VerifiesClean(db.Db(), "items")) __builtin_trap();
  return 0;
}
