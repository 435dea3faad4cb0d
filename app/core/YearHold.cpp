#include "app/core/YearHold.h"

#include <atomic>

#include "app/core/ErrorText.h"
#include "app/core/U_DM.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"

namespace app {

namespace {

std::string FolderShown(std::string Folder) {
  while (Folder.size() > 1 && (Folder.back() == '/' || Folder.back() == '\\')) Folder.pop_back();
  return Folder;
}

}  // namespace

std::string YearInUseText(const std::string& Folder) {
  // The engine knows that another program has the year open, not whose it is: the user is
  // told where to look.
  return "他のプログラムがこの年度のデータ（" + FolderShown(Folder) +
         "）を開いています（このコンピュータの別の Morvix、または他のコンピュータや利用者のもの）。\r\n"
         "この年度を開いているプログラムをすべて終了してから、もう一度実行してください。\r\n"
         "データは変更されていません。";
}

std::string CurrentYearFolder() { return DM->KOLVEXDatabase1->GetDirectory(); }

TYearHold::TYearHold(const std::string& Folder) : FFolder(Folder) {}

TYearHold::~TYearHold() {
  if (!FDatabase) return;
  try {
    if (FKept) FDatabase->UnlockForCopy();
    if (FHeld) FDatabase->ReleaseHold();
    FDatabase->Close();
  } catch (...) {
    // The hold and the lock end with the database's last user in any case.
  }
}

bool TYearHold::Connect() {
  if (FDatabase) return true;
  static std::atomic<int> serial{0};
  // A database of the data module's session on the same folder is the session's one
  // opening of the year: the hold is this program's, whatever else of it has the year open.
  FDatabase = std::make_unique<TKOLVEXDatabase>(nullptr);
  FDatabase->SetSessionName(DM->KOLVEXSession1->GetSessionName());
  FDatabase->SetDatabaseName("YEARHOLD" + std::to_string(++serial));
  FDatabase->SetDirectory(FFolder);
  try {
    FDatabase->Open();
  } catch (const kolvex::EKOLVEXEngineError& e) {
    FDatabase.reset();
    // Held by another program's whole-year operation. Any other failure to open the year
    // (a full disk that takes no lock file, a folder gone) keeps every other program out as
    // well: the operation meets it on its own and tells it table by table.
    if (e.ErrorCode != kolvex::KOLVEX_LOCKREADLOCK) return true;
    FRefusal = YearInUseText(FFolder);
    return false;
  }
  return true;
}

bool TYearHold::TakeAlone() {
  FRefusal.clear();
  if (FHeld) return true;
  if (!Connect()) return false;
  // A year nobody may write (read-only media, no right to write) is changed by no one:
  // the operation's own writes are refused and told.
  if (!FDatabase || FDatabase->ReadOnlyDatabase()) return true;
  if (!FDatabase->HoldAlone()) {
    FRefusal = YearInUseText(FFolder);
    return false;
  }
  FHeld = true;
  return true;
}

bool TYearHold::KeepForCopy() {
  FRefusal.clear();
  if (FKept) return true;
  if (!Connect()) return false;
  if (!FDatabase) return true;
  try {
    FDatabase->LockForCopy();
  } catch (const std::exception& e) {
    FRefusal = "他のプログラムの保存が終わらないため、データをコピーできませんでした。\r\n" + ErrorText(e);
    return false;
  }
  FKept = true;
  return true;
}

}  // namespace app
