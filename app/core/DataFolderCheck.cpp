#include "app/core/DataFolderCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace app {

namespace fs = std::filesystem;
using kolvex::comp::TKOLVEXTable;

namespace {

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return S;
}

// The folder's files by their names in lower case.
std::map<std::string, fs::path> FilesByLowerName(const std::string& Folder) {
  std::map<std::string, fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.emplace(Lower(it->path().filename().string()), it->path());
  return files;
}

bool IsDamage(uint16_t Code) {
  using namespace kolvex;
  switch (Code) {
    case KOLVEX_HEADERCORRUPT:
    case KOLVEX_FILECORRUPT:
    case KOLVEX_MEMOCORRUPT:
    case KOLVEX_INDEXCORRUPT:
    case KOLVEX_READERR:
    case KOLVEX_BADSIGNATURE:
      return true;
    default:
      return false;
  }
}

std::string FileErrorCause(const std::error_code& Error) {
  if (Error == std::errc::no_space_on_device) return "ディスクの空き容量が足りません";
  if (Error == std::errc::permission_denied || Error == std::errc::read_only_file_system ||
      Error == std::errc::operation_not_permitted)
    return "書き込みが許可されていません（読み取り専用）";
  return "ファイルをコピーできません";
}

}  // namespace

// What of Table's files in Folder, or the folder itself, may not be written: empty when
// everything may.
static std::string ReadOnlyPart(const std::string& Folder, const std::string& Table) {
  if (Folder.empty()) return "";
  if (::access(Folder.c_str(), W_OK) != 0) return "フォルダが読み取り専用で、書き込みが許可されていません";
  const auto files = FilesByLowerName(Folder);
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const auto found = files.find(Lower(Table) + extension);
    if (found != files.end() && ::access(found->second.c_str(), W_OK) != 0)
      return "ファイル " + found->second.filename().string() + " が読み取り専用で、書き込みが許可されていません";
  }
  return "";
}

std::string TableFailureCause(const std::exception& E, const std::string& Folder, const std::string& Table) {
  using namespace kolvex;
  const auto* engine = dynamic_cast<const EKOLVEXEngineError*>(&E);
  if (engine == nullptr) return "修復できませんでした";
  const std::string number = "（エラー番号 " + std::to_string(engine->ErrorCode) + "）";
  switch (engine->ErrorCode) {
    case KOLVEX_NEEDEXCLACCESS:
    case KOLVEX_LOCKED:
    case KOLVEX_TABLEOPEN:
    case KOLVEX_RECLOCKFAILED:
    case KOLVEX_LOCKREADLOCK:
    case KOLVEX_LOCKWRITELOCK:
    case KOLVEX_READLOCK:
    case KOLVEX_WRITELOCK:
    case KOLVEX_TRANSLOCK:
      return "他のプログラムが使用中です";
    case KOLVEX_OSEACCES: {
      const std::string readOnly = ReadOnlyPart(Folder, Table);
      return readOnly.empty() ? "他のプログラムが使用中です" : readOnly;
    }
    case KOLVEX_TABLEFULL:
    case KOLVEX_DATABASEFULL:
      return "ディスクの空き容量が足りません";
    case KOLVEX_WRITEERR:
      if (engine->OSErrorCode == ENOSPC) return "ディスクの空き容量が足りません";
      return "ファイルに書き込めません" + number;
    case KOLVEX_OSENOENT:
      return "ファイルが見つかりません";
    default:
      if (IsDamage(engine->ErrorCode)) return "ファイルの管理情報が壊れていて修復できません" + number;
      return "修復できませんでした" + number;
  }
}

std::vector<std::string> TablesInFolder(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& [name, path] : FilesByLowerName(Folder))
    if (path.extension().string().size() == 4 && Lower(path.extension().string()) == ".dat")
      names.push_back(path.stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> DamagedTables(const std::string& DatabaseName, const std::string& Folder) {
  std::vector<std::string> damaged;
  const auto files = FilesByLowerName(Folder);
  for (const std::string& name : TablesInFolder(Folder)) {
    // Opening would make a missing index file anew, without the table's own keys.
    if (files.count(Lower(name) + ".idx") == 0) {
      damaged.push_back(name);
      continue;
    }
    TKOLVEXTable t;
    t.SetSessionName("BBB");
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(name);
    t.SetReadOnly(true);
    try {
      t.Open();
      t.Close();
    } catch (const kolvex::EKOLVEXEngineError& e) {
      if (IsDamage(e.ErrorCode)) damaged.push_back(name);
    } catch (const std::exception&) {
      // Not damage that a repair mends (the table opens elsewhere with its own message).
    }
  }
  return damaged;
}

std::string RepairStamp() { return rtl::FormatDateTime("yyyymmdd_hhnnss", rtl::Now()); }

bool CopyTableFiles(const std::string& Folder, const std::vector<std::string>& Tables,
                    const std::string& Target, std::string& Cause) {
  std::error_code ec;
  fs::create_directories(Target, ec);
  if (ec) {
    Cause = FileErrorCause(ec);
    return false;
  }
  const auto files = FilesByLowerName(Folder);
  for (const std::string& table : Tables) {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      const auto found = files.find(Lower(table) + extension);
      if (found == files.end()) continue;
      const fs::path to = fs::path(Target) / found->second.filename();
      fs::copy_file(found->second, to, fs::copy_options::overwrite_existing, ec);
      if (!ec && fs::file_size(to, ec) != fs::file_size(found->second, ec) && !ec)
        ec = std::make_error_code(std::errc::no_space_on_device);
      if (ec) {
        Cause = FileErrorCause(ec) + "（" + found->second.filename().string() + "）";
        return false;
      }
    }
  }
  return true;
}

}  // namespace app
