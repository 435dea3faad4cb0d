// The repair. The data module's tables are closed first, since a table held open cannot
// be repaired. Before anything is changed, every table is verified and the files of the
// damaged ones are copied into a dated folder beside the data folder: the repair never
// destroys the last copy of anything. A table that fails (held by another program, a
// read-only file) does not stop the others; the final message and a dated log file in
// the data folder name each table's losses and each failure with its cause.
#include "app/core/U_ReIndex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sys/stat.h>

#include "app/core/DataFolderCheck.h"
#include "app/core/FormRegistry.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/U_GaugeView.h"
#include "app/core/TableSalvage.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "app/core/YearHold.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/repair_report.h"
#include "engine/components/table_salvage.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/ui/dialogs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// What the repair of one table kept, and which records it could not keep.
struct TableLoss {
  kolvex::TKOLVEXRepairReport Report;
  bool Rebuilt = false;      // the header was made again from the program's definition
  bool DataMissing = false;  // there was no data file (or an empty one) to take records from
  int32_t LostCount = 0;     // records the file no longer held
  bool LostUnknown = false;  // records were cut off, how many is not known
  std::vector<std::string> Lost, SetAside, Altered;  // each record, for the user
  // The copy table maintenance kept of the table (kept aside with the damaged files):
  // its live records (-1: none), where it now lies and when it was made.
  int32_t CopyRecords = -1;
  std::string CopyPath, CopyTime;
};


// The gauge window's caption while the tables are repaired.
const char* const kRepairCaption = "データ修復中";

void RunScript(const std::string& SQL) {
  DM->AQuery->Close();
  DM->AQuery->SetSQLText(SQL);
  ExecChangingSQL(*DM->AQuery);
  DM->AQuery->Close();
}

bool SameName(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](unsigned char a, unsigned char b) {
           return std::tolower(a) == std::tolower(b);
         });
}

// When File was last written, "yyyy/mm/dd hh:nn"; empty when it cannot be told.
std::string WrittenAt(const fs::path& File) {
  struct stat st {};
  if (::stat(File.c_str(), &st) != 0) return "";
  std::tm local {};
  if (::localtime_r(&st.st_mtime, &local) == nullptr) return "";
  char text[32];
  return std::strftime(text, sizeof text, "%Y/%m/%d %H:%M", &local) == 0 ? "" : std::string(text);
}

// The file of Folder named Name (any letter case); empty when there is none.
fs::path FileNamed(const std::string& Folder, const std::string& Name) {
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (SameName(it->path().filename().string(), Name)) return it->path();
  return {};
}

// The data folder's path without its trailing "/".
std::string FolderWithoutSlash(const std::string& Folder) {
  std::string s = DataFolderPath(Folder);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// How many records of one table the closing message names; the log names them all. A
// message naming hundreds grows past the screen and hides its button and the lines that
// say where the copy and the log are.
constexpr size_t kRecordsNamedInMessage = 10;

// What a repair kept and lost of one table, with each record it could not keep named
// on a line of its own, the first Named of them; empty when it lost nothing.
std::string LossLine(const std::string& Caption, const TableLoss& L, size_t Named = SIZE_MAX) {
  const kolvex::TKOLVEXRepairReport& R = L.Report;
  std::string line;
  auto add = [&line](const std::string& Part) { line += (line.empty() ? "" : "、") + Part; };
  if (L.DataMissing) add("データファイルが失われていたため、プログラムの定義から空のテーブルを作り直しました");
  else if (L.Rebuilt)
    add("ファイルの管理情報が読めないため、プログラムの定義から作り直し、残っていた記録を読み取りました");
  else if (R.IndexFileRebuilt) add("索引ファイルが読めないため、データから作り直しました");
  if (L.LostCount > 0 && L.DataMissing)
    add("索引に残っていた " + std::to_string(L.LostCount) + " 件の記録が失われました");
  else if (L.LostCount > 0)
    add(std::to_string(L.LostCount) + " 件がファイルの欠けた部分にあり、失われました");
  else if (L.LostUnknown) add("ファイルの欠けた部分の記録が失われました（件数は分かりません）");
  if (R.RecordsSetAside > 0)
    add(std::to_string(R.RecordsSetAside) + " 件を読めない値のため " + R.SideTable + " に移しました");
  if (R.BlobsCut > 0) add("メモ・画像 " + std::to_string(R.BlobsCut) + " 件が欠けました");
  if (R.ChecksumsFixed > 0)
    add(std::to_string(R.ChecksumsFixed) + " 件は内容が書き換わっている可能性があります");
  // A table that came out with fewer records than the copy table maintenance kept of it:
  // the copy may hold what the damage took, but it may also be older than the table, so
  // it is never put back unasked; the user is told where it is and what it holds.
  const bool copyHoldsMore = L.CopyRecords > R.RecordsKept;
  if (line.empty() && !copyHoldsMore) return line;
  std::string text = Caption + "：" + std::to_string(R.RecordsKept) + " 件を残しました。" + (line.empty() ? "" : line + "。");
  if (copyHoldsMore)
    text += "保守用の写し（" + (L.CopyTime.empty() ? std::string() : L.CopyTime + " の時点の内容") + "）には " +
            std::to_string(L.CopyRecords) + " 件あります（その後の変更は含まれません）：" + L.CopyPath;
  size_t shown = 0, left = 0;
  auto name = [&](const std::vector<std::string>& Records, const char* Label) {
    for (const std::string& r : Records) {
      if (shown < Named) {
        text += std::string("\r\n　　") + Label + r;
        ++shown;
      } else {
        ++left;
      }
    }
  };
  name(L.Lost, "失われた記録：");
  name(L.SetAside, "移した記録：");
  name(L.Altered, "確かめてください：");
  if (left > 0) text += "\r\n　　ほか " + std::to_string(left) + " 件（すべて修復の記録に載せてあります）";
  return text;
}

// The caption of a table named as the failures name it ("WKData/" before the work
// folder's tables).
std::string QualifiedCaption(const std::string& Name) {
  const std::string work = "WKData/";
  if (Name.rfind(work, 0) == 0) return work + TableCaption(Name.substr(work.size()));
  return TableCaption(Name);
}

// The number in Line after Marker, or 0.
int32_t NumberAfter(const std::string& Line, const std::string& Marker) {
  const size_t at = Line.find(Marker);
  if (at == std::string::npos) return 0;
  return int32_t(std::atol(Line.c_str() + at + Marker.size()));
}

// Opens the department table again after the repair, as the main window needs it. When
// it will not open (the repair could not mend it: a folder in its file's place, a file
// that may not be read), the user is told why in Japanese, never by the engine's box.
void ReopenDepartments() {
  try {
    DM->BumonTB->Open();
  } catch (const std::exception& e) {
    ui::MessageDlg("部門（BUMON.dat）を開けませんでした。\r\n" + TableFailureCause(e, DataFolderPath(DataDir), "BUMON") +
                       "\r\n部門を開けるようにしてから、もう一度データを開いてください。",
                   ui::mtError, ui::mbOKOnly);
  }
}

}  // namespace

TReIndex::TReIndex(db::TComponent* Owner) : ui::TForm(Owner) {
  SetName("ReIndex");
  Table1 = new TKOLVEXTable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName("BBB");
  Table1->SetDatabaseName("AAA");
  Table2 = new TKOLVEXTable(this);
  Table2->SetName("Table2");
  Table2->SetSessionName("BBB");
  Table2->SetDatabaseName("WWW");
}

TReIndex::~TReIndex() = default;

void RegisterTReIndex() {
  RegisterForm("TReIndex",
               [](db::TComponent* Owner) -> ui::TForm* { return ui::TForm::Create<TReIndex>(Owner); });
}

std::vector<std::string> TReIndex::FailedTables() const {
  std::vector<std::string> names;
  for (const auto& [name, cause] : FFailed) names.push_back(name);
  return names;
}

std::vector<std::string> TReIndex::TablesToRepair(const std::string& DatabaseName, const std::string& Folder) {
  std::vector<std::string> names = TablesInFolder(Folder);
  for (const std::string& name : TablesWithoutData(DatabaseName, Folder))
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }))
      names.push_back(name);
  return names;
}

void TReIndex::AddFailure(const std::string& Name, const std::string& Cause) {
  for (const auto& [name, cause] : FFailed)
    if (SameName(name, Name)) return;
  FFailed.emplace_back(Name, Cause);
}

std::vector<std::string> TReIndex::DamagedOf(TKOLVEXTable& Table, const std::vector<std::string>& Names) {
  std::vector<std::string> damaged;
  for (const std::string& name : Names) {
    try {
      Table.Close();
      Table.SetTableName(name);
      const std::string folder = &Table == Table1 ? DataFolderPath(DataDir) : WorkDir;
      if (!ForeignTableOf(Table.GetDatabaseName(), folder, name).empty() ||
          DefinitionsDamaged(Table.GetDatabaseName(), folder, name) || !Table.VerifyTable())
        damaged.push_back(name);
    } catch (const std::exception& e) {
      // Refused for a lock or another program's hold: in use, which says nothing of its files.
      if (IsHeldElsewhereError(e)) FInUse.push_back(name);
      else damaged.push_back(name);
    }
    Table.Close();
  }
  return damaged;
}

void TReIndex::RestoreKeys(const std::string& DatabaseName, const std::string& Name) {
  const std::string script = DatabaseName == "AAA" ? YearTableScript(Name) : WorkTableScript(Name);
  const size_t key = script.find("PRIMARY KEY (");
  if (key == std::string::npos) return;  // not a table of the application's own
  const size_t open = key + std::string("PRIMARY KEY ").size();
  const size_t close = script.find(')', open);
  // The table was left with the automatic primary index: the key takes its place.
  std::string sql = "ALTER TABLE " + Name + " ADD PRIMARY KEY" + script.substr(open, close - open + 1) + ";\n";
  // The secondary indexes follow the table's statement in the script.
  for (size_t at = script.find("CREATE INDEX"); at != std::string::npos; at = script.find("CREATE INDEX", at + 1))
    sql += script.substr(at, script.find(";\n", at) + 2 - at);
  kolvex::comp::TKOLVEXQuery q;
  q.SetSessionName("BBB");
  q.SetDatabaseName(DatabaseName);
  q.SetSQLText(sql);
  ExecChangingSQL(q);
  q.Close();
}

void TReIndex::RepairFolder(TKOLVEXTable& Table, const std::vector<std::string>& Names, const std::string& Prefix,
                            TGaugeRun& Gauge) {
  const std::string folder = &Table == Table1 ? DataFolderPath(DataDir) : WorkDir;
  for (const std::string& name : Names) {
    Gauge.Step();
    try {
      RepairTable(Table, name, Prefix, folder);
      FRepaired.push_back(name);
    } catch (const std::exception& e) {
      AddFailure(Prefix + name, TableFailureCause(e, folder, name));
    }
    Table.OnRepairLog = nullptr;
    Table.Close();
  }
}

void TReIndex::RepairTable(TKOLVEXTable& Table, const std::string& Name, const std::string& Prefix,
                           const std::string& Folder) {
  const std::string database = Table.GetDatabaseName();
  const std::string caption = Prefix + TableCaption(Name);
  // Another table's files under this name: repairing them would only make that other
  // table sound under the wrong name.
  const std::string foreign = ForeignTableOf(database, Folder, Name);
  if (!foreign.empty()) {
    AddFailure(Prefix + Name, "別のテーブル（" + foreign +
                            "）のファイルが置かれているため修復できません。正しいファイルをバックアップから戻してください");
    return;
  }
  // A folder or a device in a file's place: a repair would write the table into it, or
  // into nothing (a link to /dev/zero takes every byte and keeps none).
  const std::string notAFile = NotAFilePart(Folder, Name);
  if (!notAFile.empty()) {
    AddFailure(Prefix + Name, notAFile);
    return;
  }
  TableLoss loss;
  // The copy table maintenance kept of a damaged year table, counted from the one set
  // aside with its files: this repair's own optimize puts the mended table in its place.
  if (Prefix.empty() && !FCopyFolder.empty()) {
    const fs::path kept = FileNamed(FCopyFolder, Name + ".dbk");
    if (!kept.empty()) {
      loss.CopyRecords = MaintenanceCopyRecords(FCopyFolder, Name);
      loss.CopyPath = kept.string();
      loss.CopyTime = WrittenAt(kept);
    }
  }
  const kolvex::TKOLVEXDataSlots before = kolvex::comp::CountDataSlots(Folder, Name);
  // What the index files still say of each record, read before the repair makes them anew:
  // they name the records the repair sets aside or loses, whose own bytes may not.
  const OldIndexKeys known = before.HeaderReadable ? ReadOldIndexKeys(Folder, Name) : OldIndexKeys{};
  const std::string side = kolvex::RepairSideTableName(Name);
  const int sideBefore = TableExists(database, side) ? RowCount(database, side) : 0;
  std::vector<std::string> log;
  Table.Close();
  Table.SetTableName(Name);
  Table.OnRepairLog = [&log](TKOLVEXTable&, const std::string& Line) { log.push_back(Line); };
  kolvex::TKOLVEXSalvageResult salvage;
  // The keys the index held before the repair: they name the records a cut or lost data
  // file no longer has.
  std::vector<kolvex::TKOLVEXIndexedKey> oldKeys;
  if (before.HeaderReadable && before.Named > before.OnDisk)
    oldKeys = kolvex::comp::ReadPrimaryIndexKeys(Folder, Folder, Name);
  auto salvageFromDefinition = [&] {
    Table.Close();
    std::vector<kolvex::TKOLVEXIndexedKey> keys;
    salvage = SalvageFromDefinition(database, Folder, Name, &keys);
    if (oldKeys.empty()) oldKeys = std::move(keys);
    loss.Rebuilt = true;
    log.clear();
  };
  const std::vector<std::string> withoutData = TablesWithoutData(database, Folder);
  if (std::find_if(withoutData.begin(), withoutData.end(), [&](const std::string& n) { return SameName(n, Name); }) !=
      withoutData.end()) {
    salvageFromDefinition();
    loss.DataMissing = true;
  } else if (DefinitionsDamaged(database, Folder, Name)) {
    salvageFromDefinition();
  }
  try {
    Table.RepairTable(true);
  } catch (const std::exception& e) {
    // A header that cannot be read: the program knows the table's layout, and the
    // records behind the header are read with it.
    if (loss.Rebuilt || !IsDamageError(e)) throw;
    salvageFromDefinition();
    Table.RepairTable(true);
  }
  // Definitions the engine's repair took as they stood, though they are not the table's.
  if (!loss.Rebuilt && DefinitionsDamaged(database, Folder, Name)) {
    salvageFromDefinition();
    Table.RepairTable(true);
  }
  loss.Report = kolvex::comp::LastRepairReport();
  if (loss.Report.IndexFileRebuilt && !loss.Rebuilt) RestoreKeys(database, Name);
  // Records kept whose bytes no longer matched their checksum: the user checks them, named
  // by what they now hold. Read before the optimize, which writes the records anew in key
  // order: a slot's number then belongs to another record.
  for (const std::string& line : log) {
    if (line.rfind("Checksum for physical record # ", 0) != 0) continue;
    const int32_t number = NumberAfter(line, "physical record # ");
    const std::string text = DescribeStoredRecord(database, Name, kolvex::comp::ReadStoredSlot(Folder, Name, number));
    loss.Altered.push_back(text.empty() ? "（記録の位置 " + std::to_string(number) + " 番目）" : text);
  }
  Table.Close();
  try {
    Table.OptimizeTable();
  } catch (const std::exception& e) {
    // The repair took an index whose header the engine then rejects: it holds nothing the
    // data does not, and is built again from the data, as an empty one is (its bytes were
    // copied aside with the table's before the repair).
    if (loss.Rebuilt || !IsDamageError(e) || !RepairWithIndexFromData(Table, Folder, Name)) throw;
    loss.Report = kolvex::comp::LastRepairReport();
    RestoreKeys(database, Name);
    Table.Close();
    Table.OptimizeTable();
  }

  // Which records are gone: those past the end of what the data file still held, named by
  // the keys the old index kept of them, else by their place in the file.
  const int32_t held = loss.DataMissing ? 0
                       : loss.Rebuilt   ? salvage.Slots
                                        : int32_t(std::min<int64_t>(before.OnDisk, before.Named));
  int32_t named = 0;
  for (const kolvex::TKOLVEXIndexedKey& key : oldKeys) {
    if (key.RecordNumber <= held) continue;
    ++named;
    std::string text = DescribeIndexedKey(Name, key);
    const auto date = known.Dates.find(key.RecordNumber);
    if (date != known.Dates.end() && !text.empty()) text += "　" + date->second;
    loss.Lost.push_back((text.empty() ? "" : text + "　") + "（記録の位置 " + std::to_string(key.RecordNumber) + " 番目）");
  }
  if (before.HeaderReadable && before.Named > before.OnDisk) {
    loss.LostCount = loss.Rebuilt ? std::max(0, before.Named - held) : loss.Report.RecordsMissing;
    if (loss.LostCount > 0 && named == 0)
      loss.Lost.push_back("記録の位置 " + std::to_string(held + 1) + "〜" + std::to_string(before.Named) +
                          " 番目（ファイルの欠けた部分）");
  } else if (named > 0) {
    loss.LostCount = named;
  } else if (loss.Rebuilt && !loss.DataMissing && salvage.BytesDropped > 0) {
    loss.LostUnknown = true;
  }
  // Records set aside, from the bytes the side table keeps of them.
  if (loss.Report.RecordsSetAside > 0 && TableExists(database, side)) {
    TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(database);
    t.SetTableName(side);
    t.Open();
    int row = 0;
    for (t.First(); !t.Eof(); t.Next())
      if (row++ >= sideBefore) {
        const std::string bytes = t.FieldByName("RecordBytes")->AsString();
        const int32_t number = t.FieldByName("PhysicalRecord")->AsInteger();
        // The old index's keys name the record for sure; its own bytes are what could
        // not be read, and a number read from them may be garbage.
        const std::string keyed = known.Describe(Name, number);
        const std::string text = keyed.empty() ? DescribeStoredRecord(database, Name, bytes) : keyed;
        loss.SetAside.push_back(text.empty() ? "（記録の位置 " + std::to_string(number) + " 番目）" : text);
      }
    t.Close();
  }
  const std::string line = LossLine(caption, loss);
  if (!line.empty()) FLosses.push_back({line, LossLine(caption, loss, kRecordsNamedInMessage)});
}

bool TReIndex::RepairWithIndexFromData(TKOLVEXTable& Table, const std::string& Folder, const std::string& Name) {
  fs::path index;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && SameName(it->path().filename().string(), Name + ".idx")) index = it->path();
  if (index.empty() || fs::file_size(index, ec) == 0) return false;
  std::string bytes;
  {
    std::ifstream in(index, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) return false;
  }
  Table.Close();
  fs::resize_file(index, 0, ec);
  if (ec) return false;
  try {
    Table.RepairTable(true);
    return true;
  } catch (const std::exception& e) {
    Table.Close();
    std::ofstream out(index, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!IsDamageError(e)) throw;
    return false;
  }
}

int TReIndex::RowCount(const std::string& DatabaseName, const std::string& Name) {
  TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(DatabaseName);
  t.SetTableName(Name);
  t.Open();
  const int count = t.RecordCount();
  t.Close();
  return count;
}

void TReIndex::RenumberLearningTable() {
  TKOLVEXTable& t = *Table2;
  t.Close();
  t.SetTableName("WKTBL0");
  t.SetIndexFieldNames("renNo");
  t.Open();
  std::vector<int> keys;
  for (t.First(); !t.Eof(); t.Next()) keys.push_back(t.FieldByName("renNo")->AsInteger());
  const int n = static_cast<int>(keys.size());
  // Out of the way first, from the last row, so that no new number meets an old one;
  // the rows keep their order throughout.
  auto renumber = [&t](int From, int To) {
    if (!t.FindKey({db::Variant(int32_t(From))})) return;
    t.Edit();
    t.FieldByName("renNo")->SetAsInteger(To);
    t.Post();
  };
  for (int k = 0; k < n; ++k) renumber(keys[n - 1 - k], 10000 - k);
  for (int i = 0; i < n; ++i) renumber(10000 - (n - 1 - i), i + 1);
  t.Close();
}

void TReIndex::Work() {
  FFailed.clear();
  FLosses.clear();
  FRepaired.clear();
  FCopyFolder.clear();
  FLogFile.clear();
  FInUse.clear();
  DM->BumonTB->Close();
  DM->KOLVEXDatabase1->CloseDataSets();
  DM->KOLVEXDatabase2->CloseDataSets();
  // The repair replaces table files: a program that has the year open would go on
  // writing to the files replaced, and its saves be lost. Nobody else may have it open.
  TYearHold year(CurrentYearFolder());
  if (!year.TakeAlone()) {
    ui::MessageDlg(year.Refusal(), ui::mtWarning, ui::mbOKOnly);
    DM->BumonTB->Open();
    return;
  }
  const std::string stamp = RepairStamp();
  const std::string dataFolder = DataFolderPath(DataDir);
  bool repaired = false;
  try {
    const std::vector<std::string> data = TablesToRepair("AAA", dataFolder), work = TablesToRepair("WWW", WorkDir);
    // What is damaged, found before anything is changed; those tables' files are copied
    // beside the data first. Without the copy nothing is changed.
    const std::vector<std::string> damagedData = DamagedOf(*Table1, data), damagedWork = DamagedOf(*Table2, work);
    if (!FInUse.empty()) {
      std::string names;
      for (const std::string& name : FInUse) names += (names.empty() ? "" : "、") + name;
      ui::MessageDlg("テーブル（" + names + "）を他のプログラムが使用中ですので、何も変えずに修復を中止しました。\r\n"
                     "使用中のプログラムを終了してから、もう一度実行してください。",
                     ui::mtWarning, ui::mbOKOnly);
      DM->BumonTB->Open();
      return;
    }
    if (!damagedData.empty() || !damagedWork.empty()) {
      FCopyFolder = FolderWithoutSlash(DataDir) + "_修復前_" + stamp + "/";
      std::string cause;
      if (!CopyTableFiles(dataFolder, damagedData, FCopyFolder, cause) ||
          !CopyTableFiles(WorkDir, damagedWork, FCopyFolder + "WKData/", cause)) {
        ui::MessageDlg("修復の前に壊れたファイルの写しを作れませんでしたので、何も変えずに修復を中止しました。\r\n" +
                           cause + "\r\n" + FCopyFolder,
                       ui::mtError, ui::mbOKOnly);
        ReopenDepartments();
        return;
      }
    }
    // A key rebuild that fails on a table whose files the repair below gives back is no
    // failure of the run: only one the table's repair does not mend is told.
    std::vector<std::pair<std::string, std::string>> keyFailures;
    try {
      RunScript("DROP INDEX IF EXISTS Bumon .  PRIMARY;\n"
                "Alter Table Bumon Add Primary key(\"code\");");
    } catch (const std::exception& e) {
      keyFailures.emplace_back("BUMON", TableFailureCause(e, dataFolder, "BUMON"));
    }
    try {
      RunScript("DROP INDEX IF EXISTS Mkamoku .  PRIMARY;\n"
                "Alter Table Mkamoku Add Primary key(\"B_ID\",\"code\");\n"
                "CREATE INDEX IF NOT EXISTS \"FlgCBcode\" ON \"Mkamoku\" (\"B_ID\",\"FlgC\",\"FlgB\",\"code\");");
    } catch (const std::exception& e) {
      keyFailures.emplace_back("Mkamoku", TableFailureCause(e, dataFolder, "Mkamoku"));
    }
    // One step of the gauge per table; a large journal's repair is one step of its own.
    TGaugeRun gauge(kRepairCaption, static_cast<int>(data.size() + work.size()));
    RepairFolder(*Table1, data, "", gauge);
    RepairFolder(*Table2, work, "WKData/", gauge);
    for (const auto& [name, cause] : keyFailures)
      if (std::none_of(FRepaired.begin(), FRepaired.end(), [&failed = name](const std::string& r) { return SameName(r, failed); }))
        AddFailure(name, cause);
    repaired = true;
  } catch (const std::exception&) {
    ui::MessageDlg("エラーが発生しました。\n\r" + DataDir, ui::mtError, ui::mbOKOnly);
  }
  try {
    RenumberLearningTable();
  } catch (const std::exception&) {
    Table2->Close();
    ui::MessageDlg("エラーが発生しました。ミルテアまでご連絡ください。", ui::mtError, ui::mbOKOnly);
    ReopenDepartments();
    return;
  }
  if (!repaired) {
    ReopenDepartments();
    return;
  }
  // A run that left a table unrepaired did not finish the repair: it says so first.
  std::string text = FFailed.empty() ? "データ修復及びインデックスの再構築が終わりました。"
                                     : "データ修復を行いましたが、修復できなかったテーブルがあります。";
  // The log names every record; the message the first few of each table, when the log
  // could be written.
  auto detailsNaming = [&](bool Every) {
    std::string details;
    if (!FLosses.empty()) {
      details += "\r\n\r\n次のテーブルには修復で失われたもの、移したものがあります。";
      for (const auto& [every, first] : FLosses) details += "\r\n　" + (Every ? every : first);
    }
    if (!FFailed.empty()) {
      details += "\r\n\r\n次のテーブルは修復できませんでした。";
      for (const auto& [name, cause] : FFailed) details += "\r\n　" + QualifiedCaption(name) + "：" + cause;
    }
    if (!FCopyFolder.empty()) details += "\r\n\r\n修復前のファイルの写し：" + FCopyFolder;
    return details;
  };
  std::string details = detailsNaming(true);
  // The same as a log file in the data folder (beside the copy when the folder cannot
  // take it).
  const std::string log = "データ修復_" + stamp + ".txt";
  int dataFolderError = 0;  // the system's number of the failed write in the data folder
  for (const std::string& folder : {dataFolder, FCopyFolder}) {
    if (folder.empty()) continue;
    errno = 0;
    std::ofstream out(std::filesystem::path(folder) / log, std::ios::binary);
    out << rtl::FormatDateTime("yyyy/mm/dd hh:nn:ss", rtl::Now()) << "\r\n" << text << details << "\r\n";
    out.close();
    if (out) {
      FLogFile = folder + log;
      break;
    }
    if (folder == dataFolder) dataFolderError = errno;
  }
  if (!FLogFile.empty()) details = detailsNaming(false) + "\r\n修復の記録：" + FLogFile;
  else
    details += "\r\n修復の記録をファイルに書けませんでした（" +
               FolderWriteCause(dataFolder, dataFolderError) + "）。この画面の内容を控えておいてください。";
  ui::MessageDlg(text + details, FLosses.empty() && FFailed.empty() ? ui::mtInformation : ui::mtWarning,
                 ui::mbOKOnly);
  ReopenDepartments();
}

}  // namespace app
