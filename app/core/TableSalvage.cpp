#include "app/core/TableSalvage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "app/core/DataFolderCheck.h"
#include "app/core/U_MakeTable.h"
#include "app/core/WritableAgain.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace app {

namespace fs = std::filesystem;

namespace {

std::string SalvageScriptOf(const std::string& DatabaseName, const std::string& Table) {
  if (DatabaseName == "AAA") return YearTableScript(Table);
  if (DatabaseName == "WWW") return WorkTableScript(Table);
  return "";
}

bool IsJournal(const std::string& Table) {
  std::string lower = Table;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower == "denpyou1";
}

// The quoted names of the primary key of the CREATE TABLE statement in Script.
std::vector<std::string> SalvageKeyFields(const std::string& Script) {
  std::vector<std::string> fields;
  const size_t key = Script.find("PRIMARY KEY (");
  if (key == std::string::npos) return fields;
  const size_t close = Script.find(')', key);
  for (size_t q = Script.find('"', key); q != std::string::npos && q < close;) {
    const size_t e = Script.find('"', q + 1);
    fields.push_back(Script.substr(q + 1, e - q - 1));
    q = Script.find('"', e + 1);
  }
  return fields;
}

// A database of the session "BBB" in a folder of its own under the system's temporary
// folder, for work on copies of a table; the folder goes with everything in it when the
// database goes. Path is empty when the folder could not be made.
class TScratchDatabase {
 public:
  TScratchDatabase(const std::string& Prefix, const std::string& DatabaseName) : FName(DatabaseName) {
    std::error_code ec;
    const fs::path path = fs::temp_directory_path(ec) / (Prefix + std::to_string(::getpid()) + "_" + RepairStamp());
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    if (ec) return;
    FPath = path;
    FDatabase = std::make_unique<kolvex::comp::TKOLVEXDatabase>();
    FDatabase->SetSessionName("BBB");
    FDatabase->SetDatabaseName(FName);
    FDatabase->SetDirectory(FPath.string() + "/");
  }
  ~TScratchDatabase() {
    FDatabase.reset();
    std::error_code ignored;
    if (!FPath.empty()) fs::remove_all(FPath, ignored);
  }
  TScratchDatabase(const TScratchDatabase&) = delete;
  TScratchDatabase& operator=(const TScratchDatabase&) = delete;
  const fs::path& Path() const { return FPath; }
  const std::string& Name() const { return FName; }
  void Close() { FDatabase->Close(); }

 private:
  std::string FName;
  fs::path FPath;
  std::unique_ptr<kolvex::comp::TKOLVEXDatabase> FDatabase;
};

}  // namespace

kolvex::TKOLVEXSalvageResult SalvageFromDefinition(const std::string& DatabaseName, const std::string& Folder,
                                                   const std::string& Table,
                                                   std::vector<kolvex::TKOLVEXIndexedKey>* OldKeys) {
  const std::string script = SalvageScriptOf(DatabaseName, Table);
  if (script.empty()) throw std::runtime_error("the program defines no table " + Table);
  // The program's spelling of the name: the files it makes are named so.
  const size_t open = script.find('"') + 1;
  const std::string name = script.substr(open, script.find('"', open) - open);
  std::error_code ec;
  TScratchDatabase database("morvix_salvage_", "SALVAGE");
  const fs::path& scratch = database.Path();
  if (scratch.empty()) throw std::runtime_error("cannot make a scratch folder for " + Table);
  {
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName(database.Name());
    q.SetSQLText(script);
    ExecChangingSQL(q);
    q.Close();
    // The account tables were widened after their first layout: the flags the opening
    // of a year adds to them belong to the layout their records have.
    const std::string lower = [&] {
      std::string l = name;
      std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      return l;
    }();
    if (DatabaseName == "AAA" && (lower == "kamoku" || lower == "kamoku2" || lower == "mkamoku" || lower == "mkamoku2")) {
      q.SetSQLText("Alter Table \"" + name + "\" Add FlgM Integer, Add FlgN Integer, Add FlgP Integer");
      ExecChangingSQL(q);
      q.Close();
    }
    database.Close();
  }
  // The files of the damaged table go by its own spelling in the folder.
  const std::vector<std::string> there = TablesInFolder(Folder);
  std::string target = name;
  for (const std::string& t : there)
    if (t.size() == name.size() &&
        std::equal(t.begin(), t.end(), name.begin(),
                   [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
      target = t;
  if (target != name)
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      const fs::path from = scratch / (name + extension);
      if (fs::exists(from, ec)) fs::rename(from, scratch / (target + extension), ec);
    }
  if (OldKeys != nullptr) *OldKeys = kolvex::comp::ReadPrimaryIndexKeys(Folder, scratch.string(), target);
  return kolvex::comp::SalvageTableFiles(scratch.string(), Folder, target);
}

int32_t MaintenanceCopyRecords(const std::string& Folder, const std::string& Table) {
  std::error_code ec;
  std::map<std::string, fs::path> copies;  // by the extension the table's file takes back
  const auto lower = [](std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return Text;
  };
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = lower(it->path().filename().string());
    for (const auto& [backup, own] : {std::pair{".dbk", ".dat"}, {".ibk", ".idx"}, {".bbk", ".blb"}})
      if (name == lower(Table) + backup && it->is_regular_file(ec)) copies[own] = it->path();
  }
  if (copies.count(".dat") == 0) return -1;
  TScratchDatabase database("morvix_copycount_", "MAINTENANCECOPY");
  const fs::path& scratch = database.Path();
  if (scratch.empty()) return -1;
  for (const auto& [own, from] : copies) {
    fs::copy_file(from, scratch / (Table + own), ec);
    if (ec) return -1;
  }
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(database.Name());
  t.SetTableName(Table);
  int32_t count = -1;
  try {
    // An index copy that is missing or does not fit is built again from the records.
    if (copies.count(".idx") == 0 || !t.VerifyTable()) t.RepairTable(true);
    t.Open();
    count = t.RecordCount();
  } catch (const std::exception&) {
    count = -1;
  }
  t.Close();
  database.Close();
  return count;
}

std::string DescribeIndexedKey(const std::string& Table, const kolvex::TKOLVEXIndexedKey& Key) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : Key.Fields) values[name] = value;
  if (IsJournal(Table) && !values["SNo"].empty())
    return "伝票 " + values["SNo"] + (values["Sub_No"].empty() ? "" : "-" + values["Sub_No"]);
  std::string text;
  for (const auto& [name, value] : Key.Fields)
    if (!value.empty()) text += (text.empty() ? "" : "　") + name + " " + value;
  return text;
}

OldIndexKeys ReadOldIndexKeys(const std::string& Folder, const std::string& Table) {
  OldIndexKeys keys;
  for (kolvex::TKOLVEXIndexedKey& key : kolvex::comp::ReadPrimaryIndexKeys(Folder, Folder, Table))
    keys.Primary.emplace(key.RecordNumber, std::move(key));
  if (!IsJournal(Table)) return keys;
  for (const kolvex::TKOLVEXIndexedKey& key : kolvex::comp::ReadIndexKeys(Folder, Folder, Table, "hizuke"))
    for (const auto& [field, value] : key.Fields)
      if (field == "hizuke" && !value.empty()) {
        // Stored as days from the first day of the year 1: 693,594 of them before the
        // date-time's day 0 (1899-12-30), 3,652,059 up to 9999-12-31.
        const long day = std::strtol(value.c_str(), nullptr, 10);
        if (day >= 1 && day <= 3652059)
          keys.Dates.emplace(key.RecordNumber, rtl::FormatDateTime("yyyy/mm/dd", double(day - 693594)));
      }
  return keys;
}

std::string OldIndexKeys::Describe(const std::string& Table, int32_t Number) const {
  std::string text;
  const auto key = Primary.find(Number);
  if (key != Primary.end()) text = DescribeIndexedKey(Table, key->second);
  const auto date = Dates.find(Number);
  if (date != Dates.end()) text += (text.empty() ? "" : "　") + date->second;
  return text;
}

namespace {

double AmountValue(const std::string& Stored) { return std::strtod(Stored.c_str(), nullptr); }

// A stored amount as the books print it: "26,900", "-1,234.5".
std::string AmountText(const std::string& Stored) {
  const double value = AmountValue(Stored);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value < 0 ? -value : value);
  std::string digits = buffer;
  std::string fraction = digits.substr(digits.find('.'));
  digits.resize(digits.find('.'));
  while (!fraction.empty() && (fraction.back() == '0' || fraction.back() == '.')) fraction.pop_back();
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return (value < 0 ? "-" : "") + grouped + fraction;
}

}  // namespace

std::string DescribeStoredRecord(const std::string& DatabaseName, const std::string& Table,
                                 const std::string& Bytes) {
  kolvex::comp::TKOLVEXTable t;
  t.SetSessionName("BBB");
  t.SetDatabaseName(DatabaseName);
  t.SetTableName(Table);
  std::string text;
  auto add = [&text](const std::string& Part) { text += (text.empty() ? "" : "　") + Part; };
  if (IsJournal(Table)) {
    const std::vector<std::string> v = kolvex::comp::StoredRecordValues(
        t, Bytes, {"FlgT", "SNo", "Sub_No", "hizuke", "Lkingaku", "Rkingaku", "Lcode", "Rcode", "tekiyou1"});
    if (!v[0].empty()) add("部門 " + v[0]);
    if (!v[1].empty()) add("伝票 " + v[1] + (v[2].empty() ? "" : "-" + v[2]));
    if (!v[3].empty()) add(v[3]);
    if (!v[4].empty()) add("借方 " + AmountText(v[4]));
    if (!v[5].empty()) add("貸方 " + AmountText(v[5]));
    // A line with both sides must carry one amount on both: a changed byte in one of them
    // unbalances the books, which the user is to know before any total is read.
    if (!v[4].empty() && !v[5].empty() && !v[6].empty() && !v[7].empty() && AmountValue(v[4]) != AmountValue(v[5]))
      add("借方と貸方の金額が一致しません");
    if (!v[6].empty() || !v[7].empty()) add("科目 " + v[6] + "/" + v[7]);
    if (!v[8].empty()) add("摘要 " + v[8]);
    return text;
  }
  const std::vector<std::string> key = SalvageKeyFields(SalvageScriptOf(DatabaseName, Table));
  const std::vector<std::string> v = kolvex::comp::StoredRecordValues(t, Bytes, key);
  for (size_t i = 0; i < key.size(); ++i)
    if (!v[i].empty()) add(key[i] + " " + v[i]);
  return text;
}

}  // namespace app
