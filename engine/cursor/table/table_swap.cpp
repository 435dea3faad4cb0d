// The swap of a rebuilt table's files (see table_swap.h for the order of the renames and
// what a failure leaves).
#include "engine/cursor/table/table_swap.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_system.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_database.h"
#include "engine/cursor/database_manager_link.h"

namespace kolvex {

namespace {

std::function<void(const std::string&, const std::string&)>& RenameHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

}  // namespace

void SetTableSwapRenameHook(std::function<void(const std::string&, const std::string&)> Hook) {
  RenameHook() = std::move(Hook);
}

// --- the crash-safe swap -----------------------------------------------------------------------

namespace {

void CallRenameHook(const std::string& From, const std::string& To) {
  if (RenameHook()) RenameHook()(From, To);
}

}  // namespace

TKOLVEXTableSwap::TKOLVEXTableSwap(const TKOLVEXTableFolder& Folder, const std::string& TableName,
                                   const std::string& NewTableName, bool KeepBackups,
                                   const std::string& ErrorTableName)
    : FFolder(Folder), FTableName(TableName), FNewTableName(NewTableName),
      FErrorTableName(ErrorTableName.empty() ? TableName : ErrorTableName), FKeepBackups(KeepBackups) {
  if (Folder.InMemory()) return;
  const TKOLVEXEngineManager& e = *GetEngineManager();
  std::vector<TKOLVEXSwapEntry> entries;
  for (const auto& [live, backup] :
       {std::pair{&e.Settings().DataExtension, &e.Settings().DataBackupExtension}, std::pair{&e.Settings().IndexExtension, &e.Settings().IndexBackupExtension},
        std::pair{&e.Settings().BlobExtension, &e.Settings().BlobBackupExtension}})
    entries.push_back({Folder.FileName(TableName, *live), Folder.FileName(TableName, *backup),
                       Folder.FileName(NewTableName, *live)});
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
      GetEngineManager()->SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSENOENT, FErrorTableName);
    }
  FIntent->Swap();
  FIntent.reset();
}

// --- a table made in the place of another -----------------------------------------------------

TKOLVEXTableReplacement::TKOLVEXTableReplacement(TKOLVEXCursor& Cursor)
    : FCursor(Cursor), FTableName(Cursor.TableName()), FErrorTableName(Cursor.ErrorTableName()) {
  FFolder = std::make_unique<TKOLVEXTableFolder>(Cursor.DatabaseManager());
  try {
    if (FFolder->TableExists(FTableName)) {
      auto holder = std::make_unique<TKOLVEXCursor>(Cursor.DatabaseManager(), false);
      holder->SetTableName(FTableName);
      holder->SetExclusive(true);
      holder->OpenCursor();
      FHolder = std::move(holder);
    }
    // Written before the build exists: whatever a killed process leaves of it goes at the
    // next open of the table.
    const std::string build = FFolder->TempTableName();
    FSwap = std::make_unique<TKOLVEXTableSwap>(*FFolder, FTableName, build, false, Cursor.ProperTableName());
    FCursor.SetErrorTableName(Cursor.ProperTableName());
    FCursor.SetTableName(build);
  } catch (...) {
    FSwap.reset();
    if (FHolder) FHolder->CloseCursor(false);
    throw;
  }
}

TKOLVEXTableReplacement::~TKOLVEXTableReplacement() {
  if (!FSwap) return;
  try {
    FCursor.CloseCursor(false);
  } catch (...) {
    // The failure that abandons the replacement is the one the caller hears of.
  }
  // On disk the swap's intent deletes the build as it goes; the in-memory database has
  // none, and the build is deleted here.
  try {
    if (FFolder->InMemory() && FFolder->TableExists(FCursor.TableName())) FFolder->DeleteTable(FCursor.TableName());
  } catch (...) {
  }
  FSwap.reset();
  try {
    if (FHolder) FHolder->CloseCursor(false);
    FCursor.SetTableName(FTableName);
    FCursor.SetErrorTableName(FErrorTableName);
  } catch (...) {
  }
}

void TKOLVEXTableReplacement::Complete(bool LeaveOpen) {
  // Neither table may be open while their files change places.
  FCursor.CloseCursor(false);
  if (FHolder) FHolder->CloseCursor(false);
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  const bool inMemory = FFolder->InMemory();
  const std::string& blob = GetEngineManager()->Settings().BlobExtension;
  const bool builtBlob = registry.FileExists(FFolder->FileName(FCursor.TableName(), blob), inMemory, false);
  try {
    FSwap->Swap();
  } catch (...) {
    // Swapped back (or left for the next open to finish): the old table is held again
    // until the replacement is abandoned.
    try {
      if (FHolder) FHolder->OpenCursor();
    } catch (...) {
    }
    throw;
  }
  FSwap.reset();
  const std::string oldBlob = FFolder->FileName(FTableName, blob);
  if (!builtBlob && registry.FileExists(oldBlob, inMemory, false)) registry.DeleteFile(oldBlob, inMemory);
  FCursor.SetTableName(FTableName);
  FCursor.SetErrorTableName(FErrorTableName);
  if (LeaveOpen) FCursor.OpenCursor();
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
  auto check = [&](int32_t Result) {
    if (Result < 0) RaiseTableError(uint16_t(-Result), errorName);
  };
  auto rename = [&](const std::string& From, const std::string& To) {
    if (RenameHook()) RenameHook()(From, To);
    check(registry.RenameFile(From, inMemory, To));
  };

  struct Step {
    std::string Live, Backup, Fresh;
    bool OldMoved = false, NewMoved = false;
  };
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
      if (step->NewMoved) registry.RenameFile(step->Live, inMemory, step->Fresh);
      if (step->OldMoved) registry.RenameFile(step->Backup, inMemory, step->Live);
    }
    throw;
  }
  if (KeepBackups) return;
  for (const Step& step : steps)
    if (step.OldMoved) registry.DeleteFile(step.Backup, inMemory);
}

}  // namespace kolvex
