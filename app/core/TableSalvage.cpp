#include "app/core/TableSalvage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "app/core/DataFolderCheck.h"
#include "app/core/U_MakeTable.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"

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
  const fs::path scratch =
      fs::temp_directory_path(ec) / ("morvix_salvage_" + std::to_string(::getpid()) + "_" + RepairStamp());
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  if (ec) throw std::runtime_error("cannot make a scratch folder for " + Table);
  struct Cleanup {
    fs::path Path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(Path, ignored);
    }
  } cleanup{scratch};
  {
    kolvex::comp::TKOLVEXDatabase database;
    database.SetSessionName("BBB");
    database.SetDatabaseName("SALVAGE");
    database.SetDirectory(scratch.string() + "/");
    kolvex::comp::TKOLVEXQuery q;
    q.SetSessionName("BBB");
    q.SetDatabaseName("SALVAGE");
    q.SetSQLText(script);
    q.ExecSQL();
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
      q.ExecSQL();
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
    const std::string& amount = !v[4].empty() && v[4] != "0" ? v[4] : v[5];
    if (!amount.empty()) add("金額 " + amount);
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
