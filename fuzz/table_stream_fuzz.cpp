// Table streams. The first byte picks the mode (plain records, a cache's filling, a
// cache's changes), the rest is the stream, loaded into a copy of a small table that must
// then read through and verify clean whether the stream loaded or was refused. What
// loads is saved again in the same mode, and that stream loads too.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_stream.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > (1u << 18)) return 0;
  const uint8_t mode = uint8_t(Data[0] % 3);
  const std::vector<uint8_t> stream(Data + 1, Data + Size);
  const std::string folder = fuzz::FreshItemsFolder(6);
  fuzz::ScratchDatabase db(folder);
  {
    std::unique_ptr<TKOLVEXCursor> c = db.Cursor("items");
    c->OpenCursor();
    const bool loaded = !fuzz::Refused([&] {
      c->BulkData().LoadFromStream(stream.empty() ? nullptr : stream.data(), int32_t(stream.size()),
                                   mode, false, false);
    });
    fuzz::WalkTable(*c);
    if (loaded && mode != smChanges) {
      std::vector<uint8_t> again;
      fuzz::Refused([&] {
        c->BulkData().SaveToStream(again, mode, false);
        std::unique_ptr<TKOLVEXCursor> other = db.Cursor("items");
        other->OpenCursor();
        // Plain records append; a cache's filling keeps the IDs, which now exist.
        fuzz::Refused([&] {
          other->BulkData().LoadFromStream(again.data(), int32_t(again.size()), mode, false, false);
        });
        other->CloseCursor(false);
      });
    }
    fuzz::Refused([&] { c->CloseCursor(false); });
  }
  if (!fuzz::VerifiesClean(db.Db(), "items")) __builtin_trap();
  return 0;
}
