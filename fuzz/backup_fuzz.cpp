// Backup files. An input is a backup file; its information is read and its tables are
// restored into a database that already holds a table "items". A restore that fails
// leaves that table byte for byte as it was and adds no file; one that succeeds leaves
// tables that read through. Nothing is written outside the database's folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/sessions/database_manager.h"
#include "engine/cursor/cursor.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

std::map<std::string, std::vector<uint8_t>> Contents(const std::string& Folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "kolvex.lck" && entry.is_regular_file()) files[name] = fuzz::ReadFile(entry.path().string());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 18)) return 0;
  const std::string folder = fuzz::FreshItemsFolder(3);
  const std::string place = folder + "place/";
  std::filesystem::create_directories(place);
  const std::string backup = place + "books.kbk";
  fuzz::WriteFile(backup, std::vector<uint8_t>(Data, Data + Size));
  const std::string tables = folder + "db/";
  std::filesystem::create_directories(tables);
  for (const char* ext : {".dat", ".idx", ".blb"})
    std::filesystem::rename(folder + "items" + ext, tables + "items" + ext);

  fuzz::ScratchDatabase db(tables);
  std::string description;
  double when = 0;
  std::vector<std::string> names;
  const bool known = db.Db().BackupInfo(backup, description, when, names);
  if (!known || names.empty() || names.size() > 16) names = {"items"};
  const auto before = Contents(tables);
  bool restored = false;
  fuzz::Refused([&] { restored = db.Db().Restore(backup, names, false, false); });
  // Nothing is ever written outside the database's folder, whatever names the backup holds.
  size_t outside = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (path.rfind(tables, 0) != 0 && path + "/" != tables && path + "/" != place && path != backup) ++outside;
  }
  if (outside != 0) __builtin_trap();
  if (!restored) {
    if (Contents(tables) != before) __builtin_trap();
    return 0;
  }
  for (const std::string& name : names) {
    if (!db.Db().TableExists(name, false, false)) continue;
    std::unique_ptr<TKOLVEXCursor> c = db.Cursor(name);
    if (fuzz::Refused([&] { c->OpenCursor(); })) continue;
    fuzz::WalkTable(*c);
    fuzz::Refused([&] { c->CloseCursor(false); });
    fuzz::VerifiesClean(db.Db(), name);
  }
  return 0;
}
