#include "app/core/DataFolderCheck.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/core/ErrorText.h"
#include "app/core/U_MakeTable.h"
#include "app/core/YearAccess.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/cursor/cursor.h"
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

// An engine error on opening or repairing a table that says nothing of its files' state:
// the table is held, may not be written, or the disk is full. Any other error the engine
// raises there is met in the files themselves (a definition that does not hold, a value
// out of its range, a header that does not fit).
// The table is held by another program or session.
bool IsHeldElsewhere(uint16_t Code) {
  using namespace kolvex;
  switch (Code) {
    case KOLVEX_NEEDEXCLACCESS:
    case KOLVEX_LOCKED:
    case KOLVEX_TABLEOPEN:
    case KOLVEX_RECLOCKFAILED:
    case KOLVEX_LOCKREADLOCK:
    case KOLVEX_LOCKWRITELOCK:
    case KOLVEX_READLOCK:
    case KOLVEX_WRITELOCK:
    case KOLVEX_TRANSLOCK:
      return true;
    default:
      return false;
  }
}

bool IsAccessOrSpace(uint16_t Code) {
  using namespace kolvex;
  if (IsHeldElsewhere(Code)) return true;
  switch (Code) {
    case KOLVEX_OSEACCES:
    case KOLVEX_TABLEFULL:
    case KOLVEX_DATABASEFULL:
    case KOLVEX_WRITEERR:
    case KOLVEX_OSENOENT:
      return true;
    default:
      return false;
  }
}

// Whether the disk of To (a file, or a folder) has no room for a copy of Needed bytes,
// counting what the failed copy already wrote to To: a copy that fails there fails for
// room, whatever number the system gave (a copy that finds a few blocks left is written
// in part and reports EIO, not ENOSPC).
bool NoRoomFor(const fs::path& To, uintmax_t Needed) {
  if (To.empty()) return false;
  std::error_code ec;
  const fs::path folder = fs::is_directory(To, ec) ? To : To.parent_path();
  struct statvfs fsInfo {};
  if (::statvfs(folder.c_str(), &fsInfo) != 0) return false;
  const uintmax_t blocks = ::geteuid() == 0 ? fsInfo.f_bfree : fsInfo.f_bavail;
  if (blocks == 0) return true;
  const uintmax_t free = uintmax_t(blocks) * fsInfo.f_frsize;
  uintmax_t written = 0;
  if (fs::is_regular_file(To, ec)) written = fs::file_size(To, ec);
  if (ec) written = 0;
  return Needed > 0 && free + written < Needed;
}

// Why a copy of a file to To (Needed bytes; 0 when not known) failed with Error.
std::string FileErrorCause(const std::error_code& Error, const fs::path& To = {}, uintmax_t Needed = 0) {
  if (Error == std::errc::no_space_on_device || Error.value() == EDQUOT || NoRoomFor(To, Needed))
    return "ディスクの空き容量が足りません";
  if (Error == std::errc::permission_denied || Error == std::errc::read_only_file_system ||
      Error == std::errc::operation_not_permitted)
    return "書き込みが許可されていません（読み取り専用）";
  return "ファイルをコピーできません";
}

}  // namespace

namespace {

// Whether File may not be written: no right to, a read-only file system, or no write
// permission bit at all (which the engine takes as the read-only mark, even for root).
bool NotWritable(const std::string& File) {
  struct stat st {};
  if (::stat(File.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(File.c_str(), W_OK) != 0;
}

}  // namespace

std::string ReadOnlyPart(const std::string& Folder, const std::string& Table) {
  if (Folder.empty()) return "";
  const auto files = FilesByLowerName(Folder);
  // A file that may not even be read is the cause before a folder that may not be written.
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const auto found = files.find(Lower(Table) + extension);
    if (found != files.end() && ::access(found->second.c_str(), R_OK) != 0)
      return "ファイル " + found->second.filename().string() + " を読むことが許可されていません（ファイルの権限）";
  }
  // A refusal for an owner or a mode names them: the user can ask whoever shares the year.
  if (::access(Folder.c_str(), W_OK) != 0)
    return "フォルダ " + Folder + "（" + AccessFacts(Folder) + "）が読み取り専用で、書き込みが許可されていません";
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const auto found = files.find(Lower(Table) + extension);
    if (found == files.end()) continue;
    if (NotWritable(found->second.string()))
      return "ファイル " + found->second.filename().string() + "（" + AccessFacts(found->second.string()) +
             "）が読み取り専用で、書き込みが許可されていません";
  }
  return "";
}

bool IsDamageError(const std::exception& E) {
  const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E);
  return engine != nullptr && !IsAccessOrSpace(engine->ErrorCode);
}

bool IsHeldElsewhereError(const std::exception& E) {
  const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E);
  return engine != nullptr && IsHeldElsewhere(engine->ErrorCode);
}

std::string NotAFilePart(const std::string& Folder, const std::string& Table) {
  if (Folder.empty() || Table.empty()) return "";
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string extension = Lower(path.extension().string());
    if (Lower(path.stem().string()) != Lower(Table) || (extension != ".dat" && extension != ".idx" && extension != ".blb"))
      continue;
    std::error_code statError;
    const fs::file_status own = fs::symlink_status(path, statError);
    if (statError) continue;
    const std::string file = path.filename().string();
    if (fs::is_regular_file(own)) {
      // A second name of one file (a hard link from another year's folder) carries every
      // save into that year as well, as a symbolic link would, and nothing shows it but
      // the count of its names.
      const uintmax_t names = fs::hard_link_count(path, statError);
      if (statError || names < 2) continue;
      return "ファイル " + file + " は別の場所のファイルとハードリンクでつながっています（同じファイルに " +
             std::to_string(names) +
             " つの名前があります）。このまま保存すると、つながった先の別の年度などのデータも書き換わります。"
             "リンクを取り除き、この年度のファイルを置いてから、もう一度実行してください";
    }
    const char* const remedy = "取り除くか名前を変えてから、もう一度実行してください";
    if (fs::is_symlink(own)) {
      // A link carries whatever is done to the table into the file it names, another
      // year's as well: the year's tables are its own files, never read or written
      // through a link.
      std::error_code linkError;
      const std::string target = fs::read_symlink(path, linkError).string();
      const fs::file_status status = fs::status(path, statError);
      if (statError || !fs::exists(status))
        return "ファイル " + file + " の場所に行き先（" + target +
               "）が見つからないリンクがあります。リンク先のディスクやフォルダがつながっていないか、なくなっています。"
               "データ修復はこのリンクを置き換えません。リンク先をつなぐか、リンクを取り除いてバックアップから戻してください";
      if (fs::is_regular_file(status))
        return "ファイル " + file + " はこのフォルダのファイルではなく、別の場所のファイル（" + target +
               "）へのリンクです。別の年度などのデータに書き込まないよう、読み書きしません。"
               "リンクを取り除き、この年度のファイルを置いてから、もう一度実行してください";
      return "ファイル " + file + " の場所に" + (fs::is_directory(status) ? "フォルダ" : "装置などのファイル以外のもの") +
             "へのリンクがあり、ファイルとして読み書きできません。" + remedy;
    }
    const char* what = fs::is_directory(own) ? "フォルダ" : "装置などのファイル以外のもの";
    return "ファイル " + file + " の場所に" + what + "があり、ファイルとして読み書きできません。" + remedy;
  }
  return "";
}

// The system's number of a failure where the exception keeps one (the engine keeps it for
// every failed write, the standard library for a file operation of its own); else 0.
static int SystemNumberOf(const std::exception& E) {
  if (const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E)) return engine->OSErrorCode;
  if (const auto* system = dynamic_cast<const std::system_error*>(&E))
    if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
      return system->code().value();
  return 0;
}

// What a failed write says of its file system: full, or mounted read-only. Full when the
// write failed for space (its system number says so), whatever blocks are free by the time
// the cause is told: a write fails on a disk with a few blocks left as well, and another
// table's failed write may have given some back. Without such a number the file system is
// asked: read-only, or not a block free. Empty when neither.
static std::string FileSystemCause(const std::string& Folder, int Number = 0) {
  if (Number == ENOSPC || Number == EDQUOT) return "ディスクの空き容量が足りません";
  const char* const readOnly = "データのあるファイルシステムが読み取り専用のため、書き込めません";
  if (Number == EROFS) return readOnly;
  struct statvfs fsInfo {};
  if (Folder.empty() || ::statvfs(Folder.c_str(), &fsInfo) != 0) return "";
  if ((fsInfo.f_flag & ST_RDONLY) != 0) return readOnly;
  if (fsInfo.f_bfree == 0 || (::geteuid() != 0 && fsInfo.f_bavail == 0)) return "ディスクの空き容量が足りません";
  return "";
}

std::string FolderWriteCause(const std::string& Folder, int Number) {
  const std::string system = FileSystemCause(Folder, Number);
  if (!system.empty()) return system;
  if (::access(Folder.c_str(), W_OK) != 0) return "フォルダに書き込むことが許可されていません";
  return "書き込みに失敗しました";
}

std::string TableFailureCause(const std::exception& E, const std::string& Folder, const std::string& Table) {
  using namespace kolvex;
  // A folder or a device in a table file's place: nothing the engine says tells it.
  const std::string notAFile = NotAFilePart(Folder, Table);
  if (!notAFile.empty()) return notAFile;
  // The system's own number, where it was kept, names the cause for every table alike: a
  // full disk or a read-only file system by the number alone.
  const int number = SystemNumberOf(E);
  const std::string system = FileSystemCause("", number);
  if (!system.empty()) return system;
  const auto* engine = dynamic_cast<const EKOLVEXEngineError*>(&E);
  if (engine == nullptr) {
    const std::string asked = FileSystemCause(Folder);
    return asked.empty() ? "修復できませんでした" : asked;
  }
  const std::string code = "（エラー番号 " + std::to_string(engine->ErrorCode) + "）";
  if (IsHeldElsewhere(engine->ErrorCode)) return "他のプログラムが使用中です";
  if (number == EACCES || number == EPERM) {
    const std::string readOnly = ReadOnlyPart(Folder, Table);
    if (!readOnly.empty()) return readOnly;
    if (engine->ErrorCode != KOLVEX_OSEACCES) return "ファイルの読み書きが許可されていません";
  }
  if (!IsDamage(engine->ErrorCode)) {
    const std::string asked = FileSystemCause(Folder);
    if (!asked.empty()) return asked;
  }
  switch (engine->ErrorCode) {
    case KOLVEX_OSEACCES: {
      const std::string readOnly = ReadOnlyPart(Folder, Table);
      return readOnly.empty() ? "他のプログラムが使用中です" : readOnly;
    }
    case KOLVEX_TABLEFULL:
    case KOLVEX_DATABASEFULL:
      return "ディスクの空き容量が足りません";
    case KOLVEX_WRITEERR:
      return "ファイルに書き込めません" + code;
    case KOLVEX_OSENOENT:
      return "ファイルが見つかりません";
    default:
      if (IsDamage(engine->ErrorCode)) return "ファイルの管理情報が壊れていて修復できません" + code;
      return "修復できませんでした" + code;
  }
}

std::string OpenFailureCause(const std::exception& E, const std::string& Folder) {
  const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E);
  if (engine == nullptr) return ErrorText(E);
  std::string table = fs::path(engine->ErrorTableName).filename().string();
  if (Lower(table).ends_with(".dat")) table.resize(table.size() - 4);
  for (const std::string& there : TablesInFolder(Folder))  // the folder's own spelling
    if (Lower(there) == Lower(table)) table = there;
  const std::string named = table.empty() ? "" : TableCaption(table) + "：";
  const std::string number = "（エラー番号 " + std::to_string(engine->ErrorCode) + "）";
  if (IsDamage(engine->ErrorCode))
    return named + "ファイルが壊れています" + number + "。データ修復を実行してください。";
  if (IsAccessOrSpace(engine->ErrorCode)) return named + TableFailureCause(E, Folder, table) + "。";
  return named + ErrorText(E);
}

std::vector<std::string> TablesInFolder(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& [name, path] : FilesByLowerName(Folder))
    if (path.extension().string().size() == 4 && Lower(path.extension().string()) == ".dat")
      names.push_back(path.stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The names the user knows the program's tables by.
const std::map<std::string, std::string>& KnownTableNames() {
  static const std::map<std::string, std::string> names = {
      {"denpyou1", "仕訳"},
      {"kamoku", "科目"},
      {"kamoku2", "資金収支科目"},
      {"kamoku3", "科目の控え"},
      {"mkamoku", "部門別科目"},
      {"mkamoku2", "部門別資金収支科目"},
      {"hojokamoku", "補助科目"},
      {"mhojokamoku", "部門別補助科目"},
      {"head", "会計の基本情報"},
      {"bumon", "部門"},
      {"kariire", "借入金"},
      {"zaisan", "財産"},
      {"regist2", "登録情報"},
      {"anbunwari", "按分割合"},
      {"convhojokamoku", "補助科目の変換表"},
      {"convkamoku", "科目の変換表"},
      {"convkamoku2", "資金収支科目の変換表"},
      {"convbumon", "部門の変換表"},
      {"yosancyuki", "予算の注記"},
      {"syohizei", "消費税区分"},
      {"wktbl0", "借方科目の自動学習"},
  };
  return names;
}

// The tables of the program's scripts whose fields the program itself changes after it
// made them, each by its database ("AAA" the year, "WWW" the work folder): the check
// compares their stored fields with the script only as far as the script still defines
// them, and never takes what the program did to them for another table's files.
// Growing: besides the script's fields, one field per department, named Prefix and the
// department's code (部門登録 and 按分設定 add and drop them).
// Rebuilt: a work table a book or breakdown drops and makes anew with fields of its own
// (one per department or month, or another layout altogether) each time it runs; what it
// holds is the program's to make again, never the user's to restore.
struct ProgramLayout {
  const char* DatabaseName;
  const char* Table;
  const char* GrowingPrefix;  // nullptr: not growing
  bool Rebuilt;
};
constexpr ProgramLayout kProgramLayouts[] = {
    {"AAA", "anbunwari", "bumon", false},  // a ratio per department
    {"WWW", "utiwake", nullptr, true},     // the breakdown, a column per department
    {"WWW", "utiwake2", nullptr, true},    // the breakdown's fund statement, the same
    {"WWW", "WTBL8", nullptr, true},       // the internal-transaction lines, the journal prints' lines
    {"WWW", "WKTBL", nullptr, true},       // the department print's and the budget print's rows
    {"WWW", "Wktbl4", nullptr, true},      // the trial balance's descriptions
    {"WWW", "WTBL", nullptr, true},        // the trial balance's lines, the chart work
    {"WWW", "WTBL2", nullptr, true},       // the ledger's lines
    {"WWW", "WTBL9", nullptr, true},       // the consumption-tax lines
    {"WWW", "wkdenpyo", nullptr, true},    // the voucher window's lines
};

const ProgramLayout* LayoutOf(const std::string& DatabaseName, const std::string& Table) {
  for (const ProgramLayout& l : kProgramLayouts)
    if (DatabaseName == l.DatabaseName && Lower(Table) == Lower(l.Table)) return &l;
  return nullptr;
}

// Whether Table is a work table the program drops and makes anew with fields of its own.
bool IsRebuiltWorkTable(const std::string& DatabaseName, const std::string& Table) {
  const ProgramLayout* l = LayoutOf(DatabaseName, Table);
  return l != nullptr && l->Rebuilt;
}

// Whether Field (lower case) is one of the fields the program adds to Table per department.
bool IsDepartmentField(const std::string& DatabaseName, const std::string& Table, const std::string& Field) {
  const ProgramLayout* l = LayoutOf(DatabaseName, Table);
  if (l == nullptr || l->GrowingPrefix == nullptr) return false;
  const std::string prefix = Lower(l->GrowingPrefix);
  return Field.size() > prefix.size() && Field.rfind(prefix, 0) == 0 &&
         std::all_of(Field.begin() + std::ptrdiff_t(prefix.size()), Field.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The statements the program creates Table of DatabaseName with (empty when none).
std::string ProgramScriptOf(const std::string& DatabaseName, const std::string& Table) {
  if (DatabaseName == "AAA") return YearTableScript(Table);
  if (DatabaseName == "WWW") return WorkTableScript(Table);
  return "";
}

// The column names of the CREATE TABLE statement at the start of Script, and the fields of
// its primary key.
struct ScriptColumns {
  std::set<std::string> Columns;
  std::vector<std::string> Key;
};

ScriptColumns ColumnsOfScript(const std::string& Script) {
  ScriptColumns out;
  const size_t end = Script.find(";\n");
  const std::string statement = Script.substr(0, end);
  for (size_t at = statement.find("\n  \""); at != std::string::npos; at = statement.find("\n  \"", at + 1)) {
    const size_t open = at + 4, close = statement.find('"', open);
    if (close == std::string::npos) break;
    out.Columns.insert(Lower(statement.substr(open, close - open)));
  }
  const size_t key = statement.find("PRIMARY KEY (");
  if (key != std::string::npos) {
    const size_t close = statement.find(')', key);
    const std::string list = statement.substr(key, close - key);
    for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', list.find('"', q + 1) + 1)) {
      const size_t e = list.find('"', q + 1);
      if (e == std::string::npos) break;
      out.Key.push_back(Lower(list.substr(q + 1, e - q - 1)));
    }
  }
  return out;
}

// How well Fields (lower case) fit Columns: -1 when a key field of the definition is
// missing (a key field that is the engine's own, like RecordID, is not a column), else
// the share of Fields among the columns.
double FitOf(const std::vector<std::string>& Fields, const ScriptColumns& Columns) {
  const std::set<std::string> present(Fields.begin(), Fields.end());
  for (const std::string& k : Columns.Key)
    if (Columns.Columns.count(k) != 0 && present.count(k) == 0) return -1;
  if (Fields.empty()) return 0;
  int known = 0;
  for (const std::string& f : Fields) known += Columns.Columns.count(f) != 0 ? 1 : 0;
  return double(known) / double(Fields.size());
}

// Older versions of the program left tables with fewer fields or some since dropped:
// most of a table's fields are still the definition's own.
constexpr double kOwnFieldsShare = 0.5;

TKOLVEXTable* NewFolderTable(const std::string& DatabaseName, const std::string& Name) {
  auto* t = new TKOLVEXTable();
  t->SetSessionName("BBB");
  t->SetDatabaseName(DatabaseName);
  t->SetTableName(Name);
  return t;
}

}  // namespace

std::string TableCaption(const std::string& Table) {
  const auto found = KnownTableNames().find(Lower(Table));
  if (found == KnownTableNames().end()) return Table + ".dat";
  return found->second + "（" + Table + ".dat）";
}

std::vector<std::string> TablesWithoutData(const std::string& DatabaseName, const std::string& Folder) {
  std::vector<std::string> names;
  const auto files = FilesByLowerName(Folder);
  std::set<std::string> seen;
  for (const auto& [name, path] : files) {
    const std::string extension = Lower(path.extension().string());
    if (extension != ".idx" && extension != ".blb" && extension != ".dbk" && extension != ".ibk" &&
        extension != ".bbk" && extension != ".dat")
      continue;
    const std::string stem = path.stem().string();
    if (!seen.insert(Lower(stem)).second) continue;
    if (ProgramScriptOf(DatabaseName, stem).empty()) continue;
    const auto data = files.find(Lower(stem) + ".dat");
    std::error_code ec;
    if (data == files.end() || fs::file_size(data->second, ec) == 0) {
      // The program's own spelling of the name, as the script creates it.
      const std::string script = ProgramScriptOf(DatabaseName, stem);
      const size_t open = script.find('"') + 1;
      names.push_back(script.substr(open, script.find('"', open) - open));
    }
  }
  // A table every year has, gone with all its files from a folder that holds the year's
  // other tables, was lost, not never made: making it anew would give the year a header
  // without its corporation and with today's fiscal year, an empty chart or journal.
  if (DatabaseName == "AAA" && !seen.empty()) {
    bool holdsYear = false;
    for (const auto& [name, path] : files)
      holdsYear = holdsYear || (Lower(path.extension().string()) == ".dat" && !YearTableScript(path.stem().string()).empty());
    for (const char* essential : {"Head", "kamoku", "BUMON", "denpyou1"})
      if (holdsYear && seen.count(Lower(essential)) == 0) {
        const std::string script = ProgramScriptOf(DatabaseName, essential);
        const size_t open = script.find('"') + 1;
        names.push_back(script.substr(open, script.find('"', open) - open));
      }
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The stored fields of a program's table: their names in lower case, and whether any has
// a default, minimum or maximum value.
struct StoredFields {
  std::vector<std::string> Names;
  bool Constrained = false;
};

// The stored fields of Table's definitions as the engine gives them (the table open, or
// read for that); throws what the engine raised.
StoredFields FieldsOfTable(TKOLVEXTable& T) {
  StoredFields out;
  T.FieldDefs().Update();
  for (int i = 0; i < T.FieldDefs().Count(); ++i) {
    const kolvex::comp::TKOLVEXFieldDef& d = *T.FieldDefs()[i];
    out.Names.push_back(Lower(d.Name()));
    if (!d.GetDefaultValue().empty() || !d.GetMinValue().empty() || !d.GetMaxValue().empty()) out.Constrained = true;
  }
  return out;
}

// Whether Table is one of the program's with both its files in Folder: only then are its
// stored fields compared with the program's definition.
bool HasProgramFiles(const std::string& DatabaseName, const std::string& Folder, const std::string& Table) {
  if (ProgramScriptOf(DatabaseName, Table).empty()) return false;
  const auto files = FilesByLowerName(Folder);
  return files.count(Lower(Table) + ".idx") != 0 && files.count(Lower(Table) + ".dat") != 0;
}

// The stored fields of a program's table with both its files in Folder. False when there
// is nothing to read or it cannot be read.
bool StoredFieldsOf(const std::string& DatabaseName, const std::string& Folder, const std::string& Table,
                    StoredFields& Fields) {
  Fields = {};
  if (!HasProgramFiles(DatabaseName, Folder, Table)) return false;
  try {
    std::unique_ptr<TKOLVEXTable> t(NewFolderTable(DatabaseName, Table));
    Fields = FieldsOfTable(*t);
  } catch (const std::exception&) {
    Fields = {};
    return false;
  }
  return true;
}

// Fields (lower case) without those the program adds to Table per department.
std::vector<std::string> ScriptFieldsOf(const std::vector<std::string>& Fields, const std::string& DatabaseName,
                                        const std::string& Table) {
  std::vector<std::string> out;
  for (const std::string& f : Fields)
    if (!IsDepartmentField(DatabaseName, Table, f)) out.push_back(f);
  return out;
}

bool DefinitionsDamagedIn(const StoredFields& Fields, const std::string& DatabaseName, const std::string& Table) {
  if (Fields.Constrained) return true;
  // A table the program makes anew with fields of its own has no layout to compare with.
  if (IsRebuiltWorkTable(DatabaseName, Table)) return false;
  const std::vector<std::string> names = ScriptFieldsOf(Fields.Names, DatabaseName, Table);
  const ScriptColumns columns = ColumnsOfScript(ProgramScriptOf(DatabaseName, Table));
  if (names.size() != columns.Columns.size()) return false;  // an older or a widened layout
  return std::set<std::string>(names.begin(), names.end()) != columns.Columns;
}

std::string ForeignTableIn(const StoredFields& Fields, const std::string& DatabaseName, const std::string& Table) {
  if (IsRebuiltWorkTable(DatabaseName, Table)) return "";
  if (FitOf(ScriptFieldsOf(Fields.Names, DatabaseName, Table), ColumnsOfScript(ProgramScriptOf(DatabaseName, Table))) >=
      kOwnFieldsShare)
    return "";
  // Whose fields they are.
  std::string best = "不明";
  double bestFit = kOwnFieldsShare;
  for (const auto& [name, caption] : KnownTableNames()) {
    const std::string other = ProgramScriptOf(DatabaseName, name);
    if (other.empty()) continue;
    const double fit = FitOf(ScriptFieldsOf(Fields.Names, DatabaseName, name), ColumnsOfScript(other));
    if (fit > bestFit) {
      bestFit = fit;
      const size_t open = other.find('"') + 1;
      best = TableCaption(other.substr(open, other.find('"', open) - open));
    }
  }
  return best;
}

}  // namespace

bool DefinitionsDamaged(const std::string& DatabaseName, const std::string& Folder, const std::string& Table) {
  StoredFields fields;
  // Fields that cannot be read at all are the open's and the repair's to tell.
  return StoredFieldsOf(DatabaseName, Folder, Table, fields) && DefinitionsDamagedIn(fields, DatabaseName, Table);
}

std::string ForeignTableOf(const std::string& DatabaseName, const std::string& Folder, const std::string& Table) {
  StoredFields fields;
  if (!StoredFieldsOf(DatabaseName, Folder, Table, fields)) return "";
  return ForeignTableIn(fields, DatabaseName, Table);
}

namespace {

// A scratch folder, with a database of the session over it, that the damage check copies
// each table into to verify it there; removed with everything in it at the end.
class VerifyScratch {
 public:
  VerifyScratch() {
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::error_code ec;
    const char* named = std::getenv("TMPDIR");
    FFolder = fs::temp_directory_path(ec);
    if (ec) {
      FRefusal = "一時フォルダ（" + std::string(named != nullptr ? named : "") + "）がないか、フォルダではありません";
      return;
    }
    FFolder /= "morvix_verify_" + tag;
    fs::remove_all(FFolder, ec);
    if (!fs::create_directories(FFolder, ec) || ec) {
      FRefusal = "一時フォルダ（" + FFolder.parent_path().string() + "）に作業用のフォルダを作れません（" +
                 FileErrorCause(ec, FFolder.parent_path(), 1) + "）";
      return;
    }
    FDatabaseName = "VERIFY_" + tag;
    FDatabase.SetSessionName("BBB");
    FDatabase.SetDatabaseName(FDatabaseName);
    FDatabase.SetDirectory(FFolder.string() + "/");
    FReady = true;
  }
  ~VerifyScratch() {
    try {
      FDatabase.Close();
    } catch (...) {
      // Closing tables already closed does not fail; a destructor must not throw anyway.
    }
    std::error_code ec;
    fs::remove_all(FFolder, ec);
  }
  bool Ready() const { return FReady; }
  std::string Folder() const { return FFolder.string(); }
  // Why the scratch folder could not be made, for the user; empty when it was.
  const std::string& Refusal() const { return FRefusal; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Removes the copies of Table, so that the scratch folder never holds more than one table.
  void Clear(const std::string& Table) {
    std::error_code ec;
    for (const auto& [lower, path] : FilesByLowerName(FFolder.string()))
      if (Lower(path.stem().string()) == Lower(Table)) fs::remove(path, ec);
  }

 private:
  fs::path FFolder;
  std::string FRefusal;
  std::string FDatabaseName;
  kolvex::comp::TKOLVEXDatabase FDatabase;
  bool FReady = false;
};

// Copies Table's files (data, index and BLOB) from Folder into Target while holding the
// table open as a sharing, read-only reader with the table's read lock: other programs
// keep the table open and their writes wait for the copy, never fail. False when a file
// could not be copied (the copies are then of no use), with Error its cause; throws what
// the open raised.
bool CopyAsSharingReader(const std::string& DatabaseName, const std::string& Folder, const std::string& Table,
                         const std::string& Target, std::error_code& Error, bool& NoRoom) {
  std::unique_ptr<TKOLVEXTable> reader(NewFolderTable(DatabaseName, Table));
  reader->SetReadOnly(true);
  reader->Open();
  kolvex::TKOLVEXCursor* cursor = reader->Handle();
  cursor->ReadLockTable();
  bool whole = true;
  const auto files = FilesByLowerName(Folder);
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const auto found = files.find(Lower(Table) + extension);
    if (found == files.end()) continue;
    std::error_code ec;
    const fs::path to = fs::path(Target) / found->second.filename();
    fs::copy_file(found->second, to, fs::copy_options::overwrite_existing, ec);
    // A copy cut short by a full disk is no copy, whatever the call said.
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(found->second, sizeError);
    if (!ec && fs::file_size(to, ec) != size && !ec) ec = std::make_error_code(std::errc::no_space_on_device);
    if (ec && whole) {
      Error = ec;
      NoRoom = ec == std::errc::no_space_on_device || ec.value() == EDQUOT || NoRoomFor(to, sizeError ? 0 : size);
      whole = false;
    }
  }
  cursor->ReadUnlockTable();
  reader->Close();
  return whole;
}

}  // namespace

std::vector<TableDamage> FindDamagedTables(const std::string& DatabaseName, const std::string& Folder,
                                           const std::function<void(int, int)>& Progress) {
  std::vector<TableDamage> damaged;
  std::unique_ptr<VerifyScratch> scratch;  // made at the first table whose records are checked
  const auto files = FilesByLowerName(Folder);
  const std::vector<std::string> withoutData = TablesWithoutData(DatabaseName, Folder);
  for (const std::string& name : withoutData) {
    const std::string notAFile = NotAFilePart(Folder, name);
    if (!notAFile.empty()) {
      damaged.push_back({name, notAFile});
      continue;
    }
    const bool empty = files.count(Lower(name) + ".dat") != 0;
    // Only the table's own files count: a journal its last writes left (name.kjn) is the
    // engine's, not part of the table.
    const bool anyFile = std::any_of(files.begin(), files.end(), [&](const auto& f) {
      const std::string extension = Lower(f.second.extension().string());
      return Lower(f.second.stem().string()) == Lower(name) &&
             (extension == ".idx" || extension == ".blb" || extension == ".dbk" || extension == ".ibk" ||
              extension == ".bbk");
    });
    damaged.push_back({name, empty     ? "データファイルが空です（0 バイト）。記録が失われています"
                             : anyFile ? "データファイルがありません。索引などのファイルだけが残っています"
                                       : "ファイルがすべてありません。テーブルごと失われています"});
  }
  const std::vector<std::string> tables = TablesInFolder(Folder);
  // Progress in hundredths of a table: a large journal's check moves the gauge itself.
  const int total = int(tables.size()) * 100;
  int done = 0;
  for (const std::string& name : tables) {
    if (Progress) Progress(done, total);
    done += 100;
    if (std::any_of(withoutData.begin(), withoutData.end(), [&](const std::string& n) { return Lower(n) == Lower(name); }))
      continue;
    const std::string notAFile = NotAFilePart(Folder, name);
    if (!notAFile.empty()) {
      damaged.push_back({name, notAFile});
      continue;
    }
    // Opening would make a missing index file anew, without the table's own keys.
    if (files.count(Lower(name) + ".idx") == 0) {
      damaged.push_back({name, "索引ファイルがありません"});
      continue;
    }
    std::unique_ptr<TKOLVEXTable> t(NewFolderTable(DatabaseName, name));
    t->SetReadOnly(true);
    bool openDamaged = false, held = false;
    // The stored fields are read while the table is open for its check, not by opening it
    // once more.
    StoredFields fields;
    bool fieldsRead = false;
    try {
      t->Open();
      if (HasProgramFiles(DatabaseName, Folder, name)) {
        try {
          fields = FieldsOfTable(*t);
          fieldsRead = true;
        } catch (const std::exception&) {
          fields = {};  // told below as the definitions' own reading tells it
        }
      }
      t->Close();
    } catch (const std::exception& e) {
      openDamaged = IsDamageError(e);
      held = !openDamaged;
    }
    // Where the table would not open, its fields are read as the repair reads them.
    if (openDamaged || held) fieldsRead = StoredFieldsOf(DatabaseName, Folder, name, fields);
    // A table whose files may not be read is no more use than a damaged one, and told
    // with its cause rather than taken for one another program holds.
    if (held) {
      const std::string rights = ReadOnlyPart(Folder, name);
      if (rights.find("を読むことが許可されていません") != std::string::npos) {
        damaged.push_back({name, rights});
        continue;
      }
    }
    // Another table's files in its place may still be read as a table.
    const std::string foreign = fieldsRead ? ForeignTableIn(fields, DatabaseName, name) : "";
    if (!foreign.empty()) {
      damaged.push_back({name, "別のテーブル（" + foreign + "）のファイルが置かれています"});
      continue;
    }
    if (openDamaged || (fieldsRead && DefinitionsDamagedIn(fields, DatabaseName, name))) {
      damaged.push_back({name, "ファイルの管理情報が壊れています"});
      continue;
    }
    if (held) continue;  // held by another program: not damage
    // The records themselves: their checksums, their values and the indexes over them,
    // read before any book or window takes a value from them. Checking them needs the
    // table alone; on the folder's own files that would refuse, for as long as the check
    // takes, every other program that opens the table to save, so the check reads a copy
    // taken as a sharing reader, under the table's read lock (writers wait for it, as for
    // any reader, and no write is ever half in the copy).
    // Where the copy cannot be taken, the user learns that the records went unchecked and
    // why: a check that says nothing would read as a sound year.
    if (!scratch) scratch = std::make_unique<VerifyScratch>();
    if (!scratch->Ready()) {
      damaged.push_back({name, scratch->Refusal(), true});
      continue;
    }
    try {
      std::error_code copyError;
      bool noRoom = false;
      if (!CopyAsSharingReader(DatabaseName, Folder, name, scratch->Folder(), copyError, noRoom)) {
        scratch->Clear(name);
        std::string cause = "一時フォルダ（" + fs::path(scratch->Folder()).parent_path().string() + "）に写しを作れません（" +
                            FileErrorCause(copyError) + "）";
        if (noRoom) {
          std::error_code ec;
          uintmax_t bytes = 0;
          for (const char* extension : {".dat", ".idx", ".blb"}) {
            const auto found = files.find(Lower(name) + extension);
            if (found != files.end()) bytes += fs::file_size(found->second, ec);
          }
          cause = "一時フォルダ（" + fs::path(scratch->Folder()).parent_path().string() +
                  "）の空き容量がこのテーブルの写し（" + std::to_string((bytes + 1048575) / 1048576) + " MB）に足りません";
        }
        damaged.push_back({name, cause, true});
        continue;
      }
    } catch (const std::exception& e) {
      if (IsDamageError(e)) damaged.push_back({name, "ファイルの管理情報が壊れています"});
      continue;  // else held by another program: not damage
    }
    std::unique_ptr<TKOLVEXTable> copy(NewFolderTable(scratch->DatabaseName(), name));
    if (Progress)
      copy->OnVerifyProgress = [&, before = done - 100](TKOLVEXTable&, const std::string&, uint16_t Percent) {
        Progress(before + std::min<int>(Percent, 100), total);
      };
    try {
      if (!copy->VerifyTable()) damaged.push_back({name, "記録または索引に壊れた部分があります"});
    } catch (const kolvex::EKOLVEXEngineError& e) {
      if (IsDamageError(e)) damaged.push_back({name, "ファイルの管理情報が壊れています"});
    } catch (const std::exception& e) {
      // The copy could not be checked (the scratch folder's disk).
      damaged.push_back({name, "一時フォルダの写しを読めません（" + ErrorText(e) + "）", true});
    }
    copy.reset();
    scratch->Clear(name);
  }
  if (Progress) Progress(total, total);
  return damaged;
}

std::vector<std::string> DamagedTables(const std::string& DatabaseName, const std::string& Folder) {
  std::vector<std::string> names;
  for (const TableDamage& d : FindDamagedTables(DatabaseName, Folder))
    if (!d.Unchecked) names.push_back(d.Table);
  return names;
}

std::string RepairStamp() { return rtl::FormatDateTime("yyyymmdd_hhnnss", rtl::Now()); }

bool CopyTableFiles(const std::string& Folder, const std::vector<std::string>& Tables,
                    const std::string& Target, std::string& Cause) {
  std::error_code ec;
  fs::create_directories(Target, ec);
  if (ec) {
    Cause = FileErrorCause(ec, fs::path(Target).parent_path(), 1);
    return false;
  }
  const auto files = FilesByLowerName(Folder);
  for (const std::string& table : Tables) {
    // The maintenance copies too: a repair's own optimize puts the table it mended in
    // their place, and they may be all that is left of the records.
    for (const char* extension : {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk"}) {
      const auto found = files.find(Lower(table) + extension);
      if (found == files.end()) continue;
      // A file that may not be read is the cause, not the copy's target.
      if (::access(found->second.c_str(), R_OK) != 0) {
        Cause = "ファイル " + found->second.filename().string() + " を読むことが許可されていません（ファイルの権限）";
        return false;
      }
      const fs::path to = fs::path(Target) / found->second.filename();
      fs::copy_file(found->second, to, fs::copy_options::overwrite_existing, ec);
      std::error_code sizeError;
      const uintmax_t size = fs::file_size(found->second, sizeError);
      if (!ec && fs::file_size(to, ec) != size && !ec) ec = std::make_error_code(std::errc::no_space_on_device);
      if (ec) {
        Cause = FileErrorCause(ec, to, sizeError ? 0 : size) + "（" + found->second.filename().string() + "）";
        return false;
      }
      // The copy keeps the time its file was written: it tells how old a maintenance copy is.
      std::error_code timeError;
      fs::last_write_time(to, fs::last_write_time(found->second, timeError), timeError);
    }
  }
  return true;
}

}  // namespace app
