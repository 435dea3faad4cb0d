#include "app/core/YearWrites.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "app/core/U_DM.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/dataset/strings.h"

namespace app {

const char* const kJournalTable = "denpyou1";
const char* const kRebuiltJournal = "WTBL7";
const char* const kJournalAside = "denpyou1$$";

void WriteThrough(kolvex::comp::TKOLVEXSession& Session) { Session.SetForceBufferFlush(true); }

TScratchRun::TScratchRun() : FWasFlushing(DM->KOLVEXSession1->GetForceBufferFlush()) {
  DM->KOLVEXSession1->SetForceBufferFlush(false);
}

TScratchRun::~TScratchRun() { DM->KOLVEXSession1->SetForceBufferFlush(FWasFlushing); }

void RunInTransaction(const std::string& DatabaseName, const std::function<void()>& Body) {
  kolvex::comp::TKOLVEXSession& session = *DM->KOLVEXSession1;
  TKOLVEXDatabase* db = session.OpenDatabase(DatabaseName);
  try {
    db->StartTransaction(nullptr);
    Body();
    db->Commit(true);
  } catch (...) {
    if (db->InTransaction()) db->Rollback();
    session.CloseDatabase(db);
    throw;
  }
  session.CloseDatabase(db);
}

void WriteWhole(TKOLVEXTable& Table, const std::function<void()>& Body) {
  if (!Table.Active()) Table.Open();
  TKOLVEXDatabase* database = Table.Database();
  if (database->InTransaction()) {
    Body();
    return;
  }
  db::TStringList tables;
  tables.Add(Table.GetTableName());
  database->StartTransaction(&tables);
  try {
    Body();
    database->Commit(true);
  } catch (...) {
    if (Table.Active() && db::IsEditMode(Table.State())) Table.Cancel();
    if (database->InTransaction()) database->Rollback();
    throw;
  }
}

void SwapInRebuilt(const std::string& DatabaseName, const std::string& Table, const std::string& Rebuilt,
                   const std::string& Aside) {
  auto named = [&](const std::string& Name) {
    auto t = std::make_unique<TKOLVEXTable>();
    t->SetSessionName("BBB");
    t->SetDatabaseName(DatabaseName);
    t->SetTableName(Name);
    return t;
  };
  auto old = named(Table);
  old->RenameTable(Aside);
  try {
    CheckFailurePoint(Rebuilt + " rename");
    named(Rebuilt)->RenameTable(Table);
  } catch (...) {
    old->RenameTable(Table);
    throw;
  }
  // The new table is in place; a copy aside that cannot be deleted now goes at the next
  // opening of the folder.
  try {
    old->DeleteTable();
  } catch (const std::exception&) {
  }
}

namespace {

namespace fs = std::filesystem;

std::string FoldedCase(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

// The files of a table in Folder, by extension (".dat", ".idx", ".blb"), whatever the
// letter case of their names.
std::map<std::string, fs::path> TableFiles(const std::string& Folder, const std::string& Table) {
  std::map<std::string, fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(Folder, error)) {
    const std::string name = FoldedCase(entry.path().filename().string());
    for (const char* ext : {".dat", ".idx", ".blb"})
      if (name == FoldedCase(Table) + ext) files[ext] = entry.path();
  }
  return files;
}

}  // namespace

void SettleSwap(const std::string& Folder, const std::string& Table, const std::string& Rebuilt,
                const std::string& Aside) {
  const auto aside = TableFiles(Folder, Aside);
  if (aside.empty()) return;
  const auto rebuilt = TableFiles(Folder, Rebuilt);
  const auto table = TableFiles(Folder, Table);
  // The rebuilt table left no file behind and the table has its data: the swap got as far
  // as deleting the old table.
  if (rebuilt.empty() && table.count(".dat") != 0) {
    for (const auto& [ext, path] : aside) fs::remove(path);
    return;
  }
  // Else the old table was (partly) moved aside: each of its files takes its name back,
  // over a file of the rebuilt table that already reached that name.
  for (const auto& [ext, path] : aside) {
    auto there = table.find(ext);
    if (there != table.end()) fs::remove(there->second);
    fs::rename(path, fs::path(Folder) / (Table + ext));
  }
  for (const auto& [ext, path] : TableFiles(Folder, Rebuilt)) fs::remove(path);
}

}  // namespace app
