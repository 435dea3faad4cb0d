// Changing SQL statements: the input is one statement's text, prepared and run on a
// database holding a copy of a small table, as the database server runs a remote
// user's statement. Whatever the text, the statement either runs or is refused; the
// table must then read through and verify clean, and no transaction may stay open.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "fuzz/fuzz_support.h"

using namespace kolvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  // Table and file names with a folder would reach other folders of the machine that
  // runs the fuzzer; statements stay inside the scratch database.
  if (text.find_first_of("/\\:") != std::string::npos) return 0;
  const std::string folder = fuzz::FreshItemsFolder(6);
  fuzz::Session();
  // As the server: EXPORT and IMPORT keep to the database's folder.
  GetEngineManager()->SetIsServer(true);
  {
    fuzz::ScratchDatabase db(folder);
    {
      TKOLVEXStatementManager statement(&db.Db());
      fuzz::Refused([&] {
        statement.PrepareStatement(text, 1, 1);
        TKOLVEXCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, 0, true, plan);
      });
    }
    // A transaction the statement started itself is the caller's to end.
    if (db.Db().FInTransaction) fuzz::Refused([&] { db.Db().RollbackTransaction(false); });
    if (db.Db().TableExists("items", false, false)) {
      std::unique_ptr<TKOLVEXCursor> c = db.Cursor("items");
      if (!fuzz::Refused([&] { c->OpenCursor(); })) {
        fuzz::WalkTable(*c);
        fuzz::Refused([&] { c->CloseCursor(false); });
      }
      if (!fuzz::VerifiesClean(db.Db(), "items")) __builtin_trap();
    }
  }
  GetEngineManager()->SetIsServer(false);
  return 0;
}
