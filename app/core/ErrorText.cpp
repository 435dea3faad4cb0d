// The Japanese causes of engine and platform failures.
#include "app/core/ErrorText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "app/core/DataFolderCheck.h"
#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "app/core/YearAccess.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "platform/dataset/db_errors.h"
#include "platform/rtl/exceptions.h"

namespace app {

namespace {

// Whether a text holds nothing but ASCII: the platform's and the engine's own texts.
bool PlainAscii(const std::string& Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether the refusal of Table came from another program holding it: the folder that
// holds the table (the engine's database folder when it names one, else the year's or
// the work folder) and the table's files may all be written.
bool HeldElsewhere(const std::string& DatabaseFolder, const std::string& Table) {
  namespace fs = std::filesystem;
  std::string base = fs::path(Table).filename().string();
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dat") == 0) base.resize(base.size() - 4);
  for (const std::string& folder : {DatabaseFolder, DataDir.empty() ? std::string() : DataFolderPath(DataDir), WorkDir}) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    const std::vector<std::string> tables = TablesInFolder(folder);
    const bool there = std::any_of(tables.begin(), tables.end(), [&](const std::string& t) {
      return t.size() == base.size() && std::equal(t.begin(), t.end(), base.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
             });
    });
    if (there) return ReadOnlyPart(folder, base).empty();
  }
  return false;
}

// Why the open year may not be written by this user, naming the file or folder with its
// owner and mode; empty when he may write it (a refusal then has another cause).
std::string YearRefusal() {
  if (!ReadOnlyYear.empty()) return ReadOnlyYear;
  return DataDir.empty() ? "" : YearReadOnlyCause(DataFolderPath(DataDir));
}

const char* const kRunRepair = "データ修復（補助作業メニューの「破損ファイルの修復」）を実行してください。";

std::string Lowered(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

// The folder a refused table lives in, as the user knows it: the year (the data folder),
// the work folder or the program folder; and why this user may not use it there.
struct TRefusedPlace {
  std::string Label, Folder;  // Folder empty: not known
  std::string Cause;          // empty: nothing there refuses him
  bool Read = false;          // the table's file may not even be read
};

std::string WithoutSlash(std::string Folder) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder;
}

bool SameFolder(const std::string& A, const std::string& B) {
  namespace fs = std::filesystem;
  if (A.empty() || B.empty()) return false;
  std::error_code ea, eb;
  const fs::path a = fs::weakly_canonical(WithoutSlash(A), ea), b = fs::weakly_canonical(WithoutSlash(B), eb);
  return !ea && !eb ? a == b : WithoutSlash(A) == WithoutSlash(B);
}

// Why this user may not use Table of Folder: the folder's or the table's own rights
// (ReadOnlyPart), else what keeps him out of the whole folder (the year's cause kept from
// its opening, a lock file another user's program holds).
TRefusedPlace RefusalIn(const std::string& Label, const std::string& Folder, const std::string& Table, bool Year) {
  TRefusedPlace place{Label, Folder, "", false};
  place.Cause = Table.empty() ? "" : ReadOnlyPart(Folder, Table);
  place.Read = place.Cause.find("を読むことが許可されていません") != std::string::npos;
  if (place.Cause.empty()) place.Cause = Year ? YearRefusal() : YearReadOnlyCause(Folder);
  return place;
}

// The one check every refusal is told through: the place of Table from the folder the
// engine names (DatabaseFolder) or the data module's database name (DatabaseName), else
// from the folders that hold a table of that name, the one that refuses this user first.
TRefusedPlace PlaceOfRefusal(const std::string& DatabaseFolder, const std::string& DatabaseName, std::string Table) {
  namespace fs = std::filesystem;
  Table = fs::path(Table).filename().string();
  if (Lowered(Table).ends_with(".dat")) Table.resize(Table.size() - 4);
  const std::string year = DataDir.empty() ? "" : DataFolderPath(DataDir);
  const struct {
    const char* Database;
    const char* Label;
    std::string Folder;
  } places[] = {{"AAA", "データフォルダ", year}, {"WWW", "作業フォルダ", WorkDir}, {"HM", "プログラムフォルダ", ProgramDir}};
  for (const auto& p : places)
    if ((!DatabaseFolder.empty() && SameFolder(DatabaseFolder, p.Folder)) || (!DatabaseName.empty() && DatabaseName == p.Database))
      return RefusalIn(p.Label, p.Folder, Table, p.Folder == year);
  TRefusedPlace holding;
  for (const auto& p : places) {
    if (p.Folder.empty() || Table.empty()) continue;
    const std::vector<std::string> tables = TablesInFolder(p.Folder);
    if (std::none_of(tables.begin(), tables.end(), [&](const std::string& t) { return Lowered(t) == Lowered(Table); }))
      continue;
    TRefusedPlace place = RefusalIn(p.Label, p.Folder, Table, p.Folder == year);
    if (!place.Cause.empty()) return place;
    if (holding.Folder.empty()) holding = place;
  }
  return holding;
}

// The refusal told with the folder it came from; empty when no place refuses this user.
std::string RefusalText(const TRefusedPlace& Place, const std::string& Table, bool Change) {
  if (Place.Folder.empty() || Place.Cause.empty()) return "";
  const char* const Done = Change ? "変更できません" : Place.Read ? "読み込めませんでした" : "書き込めませんでした";
  return Place.Label + "（" + Place.Folder + "）" + (Place.Read ? "のファイルを読むことが" : "に書き込むことが") +
         "許可されていないため、" + Done + Table + "。" + Place.Cause + "。";
}

// A dataset refused as read-only ("kamokuTB: Cannot modify a read-only dataset"): the
// place of its table when it is one of the data module's, else the work folder (the books
// write their work tables there even in a year that may only be read) before the year.
// Empty when no place refuses this user.
// The table dataset a read-only refusal names ("TBLIns: Cannot modify ..."): the data
// module's, else a form's own among the datasets open on the data module's databases,
// the one that may not be written first (two forms may give their tables one name).
const kolvex::comp::TKOLVEXTable* RefusedDataSet(const std::string& Detail) {
  using kolvex::comp::TKOLVEXTable;
  const size_t colon = Detail.find(": ");
  if (colon == std::string::npos || DM == nullptr) return nullptr;
  const std::string name = Detail.substr(0, colon);
  if (const auto* own = dynamic_cast<const TKOLVEXTable*>(DM->FindComponent(name))) return own;
  const TKOLVEXTable* named = nullptr;
  for (const TKOLVEXDatabase* database : {DM->KOLVEXDatabase1, DM->KOLVEXDatabase2, DM->KOLVEXDatabase3}) {
    if (database == nullptr) continue;
    for (int i = 0; i < database->DataSetCount(); ++i) {
      const auto* table = dynamic_cast<const TKOLVEXTable*>(database->DataSets(i));
      if (table == nullptr || table->Name() != name) continue;
      if (table->Active() && !table->CanModify()) return table;
      if (named == nullptr) named = table;
    }
  }
  return named;
}

// Whether the dataset a read-only refusal names is one a write opens again for writing
// once its files may be written (a table of the year, the work or the program folder
// that was not asked to be read-only).
bool ReopenedByTheNextWrite(const std::string& Detail) {
  const kolvex::comp::TKOLVEXTable* dataSet = RefusedDataSet(Detail);
  if (dataSet == nullptr || dataSet->GetReadOnly()) return false;
  const std::string& database = dataSet->GetDatabaseName();
  return database == "AAA" || database == "WWW" || database == "HM";
}

std::string ReadOnlyDataSetCause(const std::string& Detail) {
  const kolvex::comp::TKOLVEXTable* dataSet = RefusedDataSet(Detail);
  std::vector<TRefusedPlace> places;
  if (dataSet != nullptr) places.push_back(PlaceOfRefusal("", dataSet->GetDatabaseName(), dataSet->GetTableName()));
  else places = {PlaceOfRefusal("", "WWW", ""), PlaceOfRefusal("", "AAA", "")};
  // A dataset no longer open, opened read-only for a table whose files became read-only
  // after the year was checked at its opening: a table file that refuses him is named.
  if (dataSet == nullptr && places[0].Cause.empty() && places[1].Cause.empty())
    for (const char* database : {"WWW", "AAA", "HM"}) {
      const TRefusedPlace folder = PlaceOfRefusal("", database, "");
      if (folder.Folder.empty()) continue;
      for (const std::string& table : TablesInFolder(folder.Folder))
        if (!ReadOnlyPart(folder.Folder, table).empty()) {
          places.push_back(PlaceOfRefusal("", database, table));
          break;
        }
    }
  for (const TRefusedPlace& place : places) {
    const std::string told = RefusalText(place, "", true);
    if (told.empty()) continue;
    if (place.Label == "作業フォルダ") return told + "帳票の集計や入力は、自分で書き込めるプログラムフォルダから起動して行ってください。";
    return told;
  }
  return "";
}

// The engine refuses an open that another program's sharing mode excludes with the same
// system number as a file it may not write: the files tell which it was.
bool HeldByAnotherProgram(const kolvex::EKOLVEXEngineError& E) {
  using namespace kolvex;
  const int os = E.OSErrorCode;
  return E.ErrorCode == KOLVEX_OSEACCES && (os == EACCES || os == EAGAIN) && !E.ErrorTableName.empty() &&
         HeldElsewhere(E.ErrorDatabaseName, E.ErrorTableName);
}

std::string EngineCause(const kolvex::EKOLVEXEngineError& E) {
  using namespace kolvex;
  const std::string table = E.ErrorTableName.empty() ? "" : "（テーブル【" + E.ErrorTableName + "】）";
  const int os = E.OSErrorCode;
  if (os == ENOSPC || os == EDQUOT || E.ErrorCode == KOLVEX_DATABASEFULL || E.ErrorCode == KOLVEX_TABLEFULL)
    return "ディスクの空き容量が足りないため、書き込めませんでした" + table +
           "。空き容量を増やしてから、もう一度実行してください。";
  // Refused without a failure of the system: the table is open for itself in another
  // part of the program or another user's, or the folder was opened read-only; the
  // engine does not say which.
  const bool refused = os == EROFS || os == EACCES || os == EPERM || E.ErrorCode == KOLVEX_OSEACCES ||
                       E.ErrorCode == KOLVEX_NOTSUFFTABLERIGHTS;
  const std::string there =
      refused ? RefusalText(PlaceOfRefusal(E.ErrorDatabaseName, "", E.ErrorTableName), table, false) : "";
  if (E.ErrorCode == KOLVEX_OSEACCES && os == 0 && !there.empty()) return there;
  if (E.ErrorCode == KOLVEX_OSEACCES && os == 0)
    return "他の利用者や処理が使用中か、データが読み取り専用で開かれているため、書き込めませんでした" + table +
           "。しばらくしてから、もう一度実行してください。";
  // The engine refuses an open that another program's sharing mode excludes with the same
  // system number as a file it may not write: the files tell which it was. Called
  // read-only, the user would look for a setting that is fine, and not save again.
  if (HeldByAnotherProgram(E))
    return "他のプログラムがこのテーブルを使用中のため、書き込めませんでした" + table +
           "。しばらくしてから、もう一度実行してください。";
  if (refused && !there.empty()) return there;
  if (refused)
    return "データのファイルまたはフォルダが読み取り専用のため、書き込めませんでした" + table +
           "。書込みできる場所か設定か確かめてください。";
  switch (E.ErrorCode) {
    case KOLVEX_KEYVIOL:
      return "同じコード（キー）のデータが既にありますので、登録できません" + table + "。";
    case KOLVEX_WRITEERR:
      return "データのファイルに書き込めませんでした" + table +
             "。ディスクの空き容量と、ファイルやフォルダが読み取り専用でないかを確かめてください。";
    case KOLVEX_READERR:
      return "データのファイルを読み込めませんでした" + table + "。";
    // A file of the year gone or damaged since the year was opened (a repair declined at
    // the opening, another program's copy or clean-up): the user is told what to run.
    case KOLVEX_OSENOENT: {
      // The whole year moved away (renamed, its disk taken off): a repair would make empty
      // tables where it stood; the user is to bring it back or choose it again.
      std::error_code ec;
      const std::string year = DataDir.empty() ? "" : DataFolderPath(DataDir);
      if (!year.empty() && !std::filesystem::is_directory(year, ec))
        return "データフォルダ（" + year + "）が見つかりませんでした" + table +
               "。フォルダが移されたか、名前が変えられたか、ディスクが外された可能性があります。"
               "元の場所に戻すか、「会計の登録＆変更」でデータフォルダを選び直してください。";
      return "データのファイルが見つかりませんでした" + table + "。ファイルが消されたか移された可能性があります。" +
             kRunRepair;
    }
    case KOLVEX_HEADERCORRUPT:
    case KOLVEX_FILECORRUPT:
    case KOLVEX_MEMOCORRUPT:
    case KOLVEX_INDEXCORRUPT:
    case KOLVEX_BADSIGNATURE:
      return "データのファイルが壊れています" + table + "。" + kRunRepair;
    case KOLVEX_LOCKREADLOCK:
      // Another program holds the year for itself: a backup, a new year, a repair or an
      // import that rewrites the year's tables is at work.
      return "他のプログラムがこの年度のデータ全体を処理中（新年度更新・データ修復・部門データの入力など）のため、開けませんでした。"
             "終わってから、もう一度実行してください。";
    case KOLVEX_LOCKED:
    case KOLVEX_RECLOCKFAILED:
    case KOLVEX_NEEDEXCLACCESS:
      return "他の利用者や処理が使用中のため、書き込めませんでした" + table + "。しばらくしてから、もう一度実行してください。";
    case KOLVEX_REQDERR:
      return "必要な項目に値がありませんので、登録できません" + table + "。";
    case KOLVEX_MINVALERR:
    case KOLVEX_MAXVALERR:
      return "項目の値が許される範囲を超えていますので、登録できません" + table + "。";
    default:
      return "データベースの処理でエラーが発生しました" + table + "。";
  }
}

}  // namespace

std::string ErrorText(const std::exception& E, const std::string& Where) {
  const std::string detail = E.what();
  const std::string where = Where.empty() ? "" : Where + "：";
  std::string cause;
  const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E);
  const bool readOnly =
      engine == nullptr && (detail == db::SDataSetReadOnly || detail.ends_with(std::string(": ") + db::SDataSetReadOnly));
  const std::string readOnlyCause = readOnly ? ReadOnlyDataSetCause(detail) : "";
  if (engine != nullptr) {
    cause = EngineCause(*engine);
  } else if (!readOnlyCause.empty()) {
    cause = readOnlyCause;
  } else if (readOnly && ReopenedByTheNextWrite(detail)) {
    // Nothing refuses him now: the rights came back after the write looked at them. The
    // next write opens the table again for writing.
    cause = "データが読み取り専用で開かれていたため、変更できませんでした。ファイルやフォルダは今は書き込みできる状態ですので、"
            "もう一度実行してください。";
  } else if (readOnly) {
    // Nothing refuses him now: a dataset the next write does not open again (a comparison
    // year's, a query's result) was opened while its files could not be written, and the
    // engine keeps it read-only while it stays open.
    cause = "データが読み取り専用で開かれているため、変更できません。ファイルやフォルダは今は書き込みできる状態です。"
            "書き込みが許可される前に開いたデータは読み取り専用のままですので、ソフトをいったん終了して起動し直してから、"
            "もう一度実行してください。";
  } else if (detail.starts_with("Invalid argument to date encode")) {
    cause = "暦にない日付です。年・月・日を確かめてください。";
  } else if (dynamic_cast<const rtl::Exception*>(&E) && !PlainAscii(detail)) {
    return where + detail;  // already told in Japanese
  } else {
    cause = "処理中にエラーが発生しました。";
  }
  return where + cause + "\r\n（詳細: " + detail + "）";
}

std::string HeldFileText(const std::exception& E, const std::string& File) {
  const auto* engine = dynamic_cast<const kolvex::EKOLVEXEngineError*>(&E);
  if (engine == nullptr || !HeldByAnotherProgram(*engine)) return "";
  const TRefusedPlace place = PlaceOfRefusal(engine->ErrorDatabaseName, "", engine->ErrorTableName);
  const std::string where = place.Folder.empty() ? "" : place.Label + "（" + place.Folder + "）の";
  return "他のプログラムが" + where + "ファイル " + File + " を開いているため";
}

}  // namespace app
