// The table folder of a cursor's database and the swap of a rebuilt table's files (see
// table_swap.h for the order of the renames and what a failure leaves).
#include "engine/cursor/table_swap.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/table_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/cursor_database_link.h"

namespace kolvex {

namespace {

// Holds the one hook shared by the whole process. It lives inside the function so that it exists
// at the first use, whichever code asks first. The default is an empty function, which callers
// test for before calling.
std::function<void(const std::string&, const std::string&)>& RenameHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

// Reduces a table name to the part its files share, so a name given with surrounding blanks or
// with the data extension leads to the same files as the plain one.
std::string BaseName(const std::string& TableName) {
  return CutName(ExtractBaseFileName(TrimName(TableName), GetEngineManager()->Settings().DataExtension));
}

}  // namespace

// Installs a callback that runs before each forward rename of a swap; throwing from it makes that
// rename fail. It stays installed until replaced, and passing nullptr removes it.
void SetTableSwapRenameHook(std::function<void(const std::string&, const std::string&)> Hook) {
  RenameHook() = std::move(Hook);
}

// --- the folder ---------------------------------------------------------------------------

TKOLVEXTableFolder::TKOLVEXTableFolder(TKOLVEXCursorDatabase* Database) : FDatabase(Database) {
  // The two kinds of database exclude each other here: with a link, the methods below go through
  // FEngine; otherwise they work on FOwner with table managers of their own.
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Database))
    FEngine = &link->Database();
  else
    FOwner = dynamic_cast<TKOLVEXTableManagerOwner*>(Database);
}

std::string TKOLVEXTableFolder::Directory() const { return FDatabase->GetDirectory(); }

// A database that is neither kind counts as being on disk.
bool TKOLVEXTableFolder::InMemory() const {
  if (FEngine != nullptr) return FEngine->InMemory();
  return FOwner != nullptr && FOwner->InMemory();
}

// Joins the parts without adding a separator or a dot, so the directory must end with its
// separator and the extension must bring its dot.
std::string TKOLVEXTableFolder::FileName(const std::string& TableName,
                                         const std::string& Extension) const {
  return Directory() + BaseName(TableName) + Extension;
}

// Without an engine database the data file alone decides; a leftover index or BLOB file does not
// make a table exist.
bool TKOLVEXTableFolder::TableExists(const std::string& TableName) const {
  if (FEngine != nullptr) return FEngine->TableExists(TableName, false, false);
  return GetFileRegistry()->FileExists(FileName(TableName, GetEngineManager()->Settings().DataExtension),
                                       InMemory(), false);
}

// Returns an open manager only for a temporary table of an engine database. In the other cases the
// table is closed again and the result is null, which therefore does not mean failure.
TKOLVEXTableManager* TKOLVEXTableFolder::CreateTable(const std::string& TableName,
                                                     bool Temporary,
                                                     const TKOLVEXTableDefinition& Definition) const {
  if (FEngine != nullptr) {
    TKOLVEXTableManager* table = FEngine->CreateTable(TableName, Temporary, Definition);
    if (Temporary) return table;
    FEngine->CloseTable(table, false, false, false, false);
    return nullptr;
  }
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  table.FExclusive = true;
  table.FTemporary = Temporary;
  table.CreateTable(Definition);
  table.CloseTable(false, false);
  return nullptr;
}

void TKOLVEXTableFolder::DeleteTable(const std::string& TableName) const {
  if (FEngine != nullptr) {
    FEngine->DeleteTable(TableName);
    return;
  }
  // This manager serves the one call and ends with it; no table stays open in the folder object.
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  table.DeleteTable();
}

void TKOLVEXTableFolder::RenameTable(const std::string& TableName, const std::string& NewTableName,
                                     bool BackupExtensions) const {
  if (FEngine != nullptr) {
    FEngine->RenameTable(TableName, nullptr, NewTableName, BackupExtensions);
    return;
  }
  TKOLVEXTableManager table(FOwner, TrimName(TableName));
  table.RenameTable(FOwner, NewTableName, BackupExtensions);
}

// Finds a free name by counting up from 0. The name is only looked up, not reserved: until a table
// is created under it, another call can return the same one.
std::string TKOLVEXTableFolder::TempTableName() const {
  const TKOLVEXEngineManager& e = *GetEngineManager();
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  // The remainder keeps the number to five digits at most: process 1234567 gives "_34567_0", then
  // "_34567_1". Processes with equal remainders are told apart by the file checks below.
  const std::string prefix = "_" + std::to_string(OSProcessID() % 100000) + "_";
  for (uint32_t counter = 0;; ++counter) {
    const std::string name = prefix + std::to_string(counter);
    // A table can be known to the engine under this name, so the managers are asked as well as the
    // files. Backup extensions count too, which skips a name that has only an old backup left.
    bool used = FEngine != nullptr && FEngine->FindTableManager(name) != nullptr;
    for (const std::string* extension :
         {&e.Settings().DataExtension, &e.Settings().IndexExtension, &e.Settings().BlobExtension, &e.Settings().DataBackupExtension,
          &e.Settings().IndexBackupExtension, &e.Settings().BlobBackupExtension})
      used = used || registry.FileExists(FileName(name, *extension), InMemory(), false);
    if (!used) return name;
  }
}

// --- the crash-safe swap -----------------------------------------------------------------------

namespace {

// Looks the hook up at each call, so one installed after the swap object was built still takes
// effect.
void CallRenameHook(const std::string& From, const std::string& To) {
  if (RenameHook()) RenameHook()(From, To);
}

}  // namespace

TKOLVEXTableSwap::TKOLVEXTableSwap(const TKOLVEXTableFolder& Folder, const std::string& TableName,
                                   const std::string& NewTableName, bool KeepBackups,
                                   const std::string& ErrorTableName)
    : FFolder(Folder), FTableName(TableName), FNewTableName(NewTableName),
      FErrorTableName(ErrorTableName.empty() ? TableName : ErrorTableName), FKeepBackups(KeepBackups) {
  // Tables in memory get no intent; the empty FIntent is what later sends Swap() to
  // SwapTableFiles.
  if (Folder.InMemory()) return;
  const TKOLVEXEngineManager& e = *GetEngineManager();
  std::vector<TKOLVEXSwapEntry> entries;
  for (const auto& [live, backup] :
       {std::pair{&e.Settings().DataExtension, &e.Settings().DataBackupExtension}, std::pair{&e.Settings().IndexExtension, &e.Settings().IndexBackupExtension},
        std::pair{&e.Settings().BlobExtension, &e.Settings().BlobBackupExtension}})
    entries.push_back({Folder.FileName(TableName, *live), Folder.FileName(TableName, *backup),
                       Folder.FileName(NewTableName, *live)});
  // The intent begins here, in the constructor, before Swap() checks that the new table's files
  // exist. For "people" and "items" the first entry is people.dat, people.dbk, items.dat: live,
  // backup, new.
  FIntent = std::make_unique<TKOLVEXSwapIntent>(Folder.Directory(), TableName, FErrorTableName);
  FIntent->FBeforeRename = CallRenameHook;
  FIntent->Begin(entries, KeepBackups);
}

TKOLVEXTableSwap::~TKOLVEXTableSwap() = default;

void TKOLVEXTableSwap::Swap() {
  if (!FIntent) {
    SwapTableFiles(FFolder, FTableName, FNewTableName, FKeepBackups, FErrorTableName);
    return;
  }
  const TKOLVEXEngineManager& e = *GetEngineManager();
  // The new table must be whole: at least its data and index files.
  for (const std::string* extension : {&e.Settings().DataExtension, &e.Settings().IndexExtension})
    if (!GetFileRegistry()->FileExists(FFolder.FileName(FNewTableName, *extension), false, false)) {
      // The missing file was found by a lookup, so the stored system error number is cleared
      // before the engine's own error is raised.
      GetEngineManager()->SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSENOENT, FErrorTableName);
    }
  FIntent->Swap();
  // Reached only on success; when the check or the swap throws, the intent stays with this object
  // until it is destroyed.
  FIntent.reset();
}

// --- the swap -----------------------------------------------------------------------------------

void SwapTableFiles(const TKOLVEXTableFolder& Folder, const std::string& TableName,
                    const std::string& NewTableName, bool KeepBackups,
                    const std::string& ErrorTableName) {
  const TKOLVEXEngineManager& e = *GetEngineManager();
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  const bool inMemory = Folder.InMemory();
  const std::string errorName = ErrorTableName.empty() ? TableName : ErrorTableName;
  auto exists = [&](const std::string& Name) { return registry.FileExists(Name, inMemory, false); };
  // The registry reports failure as a negative error number: -2 becomes error code 2, raised under
  // errorName. Zero and above pass.
  auto check = [&](int32_t Result) {
    if (Result < 0) RaiseTableError(uint16_t(-Result), errorName);
  };
  // The hook runs first, so when it throws, this file has not been touched and its step flag is
  // still false.
  auto rename = [&](const std::string& From, const std::string& To) {
    if (RenameHook()) RenameHook()(From, To);
    check(registry.RenameFile(From, inMemory, To));
  };

  // Each flag is set only after its rename has succeeded, so together they record exactly what has
  // to be undone.
  struct Step {
    std::string Live, Backup, Fresh;
    bool OldMoved = false, NewMoved = false;
  };
  // Data and index must stay the first two, because the check below requires the new files of
  // those two only. The BLOB file is optional on both sides.
  std::vector<Step> steps = {
      {Folder.FileName(TableName, e.Settings().DataExtension), Folder.FileName(TableName, e.Settings().DataBackupExtension),
       Folder.FileName(NewTableName, e.Settings().DataExtension)},
      {Folder.FileName(TableName, e.Settings().IndexExtension), Folder.FileName(TableName, e.Settings().IndexBackupExtension),
       Folder.FileName(NewTableName, e.Settings().IndexExtension)},
      {Folder.FileName(TableName, e.Settings().BlobExtension), Folder.FileName(TableName, e.Settings().BlobBackupExtension),
       Folder.FileName(NewTableName, e.Settings().BlobExtension)}};

  // The new table must be whole: at least its data and index files.
  for (size_t i = 0; i < 2; ++i)
    if (!exists(steps[i].Fresh)) {
      GetEngineManager()->SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSENOENT, errorName);
    }
  // Backups of an earlier run make room, but only while the file they back up is there.
  for (const Step& step : steps)
    if (exists(step.Backup) && exists(step.Live)) check(registry.DeleteFile(step.Backup, inMemory));

  // Nothing has been renamed before this point. With three files on each side there are six
  // renames; if the fourth fails, the index step has only OldMoved set and the data step has both
  // flags.
  try {
    for (Step& step : steps) {
      if (exists(step.Live)) {
        rename(step.Live, step.Backup);
        step.OldMoved = true;
      }
      if (exists(step.Fresh)) {
        rename(step.Fresh, step.Live);
        step.NewMoved = true;
      }
    }
  } catch (...) {
    // Everything goes back, the last move first. A move back that fails cannot be
    // helped here; the files then keep the names they have (nothing is deleted).
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      // The new file must leave the live name before the old one can take it back. These calls
      // bypass the rename helper, so neither the hook nor an error result can interrupt the undo.
      if (step->NewMoved) registry.RenameFile(step->Live, inMemory, step->Fresh);
      if (step->OldMoved) registry.RenameFile(step->Backup, inMemory, step->Live);
    }
    // The caller gets the original error, not one from the undo.
    throw;
  }
  // Only backups made by this run are deleted. The result is not checked: the new table is already
  // in place, so a backup that cannot be deleted does not fail the swap.
  if (KeepBackups) return;
  for (const Step& step : steps)
    if (step.OldMoved) registry.DeleteFile(step.Backup, inMemory);
}

}  // namespace kolvex
