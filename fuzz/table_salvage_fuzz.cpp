// A damaged data file given back behind a header made from a definition: the input is the
// data file of table "t" (ID integer, Name string(20), Note memo); its slots are counted and
// read, it is rebuilt from a template of that definition, repaired with an index rebuild and read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_salvage.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

TKOLVEXTableDefinition SalvageFuzzTable() {
  TKOLVEXTableDefinition d;
  auto field = [&d](const char* Name, uint8_t Type, uint16_t Length, uint8_t SubType) {
    TKOLVEXFieldDefinition f;
    f.FieldNum = uint16_t(d.Fields.size() + 1);
    f.FieldName = Name;
    f.DataType = Type;
    f.SubType = SubType;
    f.Length = Length;
    SetFieldDataSize(f);
    d.Fields.push_back(f);
  };
  field("ID", dtInteger, 0, sdtNone);
  field("Name", dtString, 20, sdtNone);
  field("Note", dtBlob, 0, sdtMemo);
  AssignFieldOffsets(d.Fields);
  d.Indexes[PrimaryIndexPosition] = AutoPrimaryIndexDefinition();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 18)) return 0;
  // The template in a folder of its own (a fresh folder is one and the same each time).
  const std::string model = fuzz::KeptFolder("salvage_model");
  std::error_code ignored;
  std::filesystem::remove_all(model, ignored);
  std::filesystem::create_directories(model, ignored);
  const std::string folder = fuzz::FreshFolder();
  {
    fuzz::ScratchDatabase db(model);
    if (fuzz::Refused([&] { db.Db().CreateTable("t", false, SalvageFuzzTable()); })) return 0;
  }
  fuzz::WriteFile(folder + "t.dat", std::vector<uint8_t>(Data, Data + Size));
  const TKOLVEXDataSlots slots = CountDataSlots(folder, "t");
  for (int32_t n = 1; n <= 3 && n <= slots.OnDisk; ++n) ReadStoredSlot(folder, "t", n);
  // A file whose slots do not fit the definition is refused as the salvage documents it.
  try {
    if (fuzz::Refused([&] { SalvageTableFiles(model, folder, "t"); })) return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  fuzz::ScratchDatabase db(folder);
  {
    std::unique_ptr<TKOLVEXCursor> c = db.Cursor("t", true);
    fuzz::Refused([&] { c->Structure().RepairTable(false, true, false, false, true, false); });
  }
  std::unique_ptr<TKOLVEXCursor> c = db.Cursor("t");
  if (!fuzz::Refused([&] { c->OpenCursor(); })) {
    fuzz::WalkTable(*c);
    fuzz::Refused([&] { c->CloseCursor(false); });
  }
  return 0;
}
