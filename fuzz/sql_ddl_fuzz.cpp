// SQL definition statements: the input is the text of one statement, run on a fresh folder
// holding "items" (CREATE TABLE, CREATE INDEX, ALTER TABLE and DROP INDEX turn it into
// table files; any other kind is refused or runs as usual). Whatever the text, the run ends
// with an engine error or a finished statement, and every table the folder then holds
// verifies clean: a statement never leaves a table half made.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

namespace {

// A statement past this length is cut: definitions of a few hundred columns fit.
constexpr size_t kMaxText = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string text(reinterpret_cast<const char*>(Data), std::min(Size, kMaxText));
  fuzz::ScratchDatabase db(fuzz::FreshItemsFolder(8));
  TKOLVEXSessionManager& session = fuzz::Session();
  session.SetPrivateDirectory(db.Folder());
  fuzz::Refused([&] {
    TKOLVEXStatementManager statement(&db.Db());
    statement.PrepareStatement(text, 1, 1);
    TKOLVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, false, plan);
  });
  std::vector<std::string> tables;
  ListFiles(tables, db.Folder() + "*.dat", false);
  for (const std::string& table : tables)
    if (!fuzz::VerifiesClean(db.Db(), table)) __builtin_trap();
  return 0;
}
