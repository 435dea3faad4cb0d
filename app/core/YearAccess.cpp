#include "app/core/YearAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/core/U_DM.h"
#include "app/core/U_DataPath.h"
#include "platform/ui/dialogs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

std::string UserName(uid_t Uid) {
  const passwd* user = ::getpwuid(Uid);
  return user != nullptr ? std::string(user->pw_name) : std::to_string(Uid);
}

std::string GroupName(gid_t Gid) {
  const group* g = ::getgrgid(Gid);
  return g != nullptr ? std::string(g->gr_name) : std::to_string(Gid);
}

std::string ModeText(mode_t Mode) {
  std::string text;
  for (int shift = 6; shift >= 0; shift -= 3) {
    text += (Mode >> shift) & 4 ? 'r' : '-';
    text += (Mode >> shift) & 2 ? 'w' : '-';
    text += (Mode >> shift) & 1 ? 'x' : '-';
  }
  return text;
}

// A file nobody may write (no write bit) is read-only also for a privileged user, as the
// engine takes it; else the system's own answer.
bool MayWrite(const std::string& Path, const struct stat& St) {
  if (!S_ISDIR(St.st_mode) && (St.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(Path.c_str(), W_OK) == 0;
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return Text;
}

}  // namespace

std::string AccessFacts(const std::string& Path) {
  struct stat st {};
  if (::lstat(Path.c_str(), &st) != 0) return "";
  return "所有者 " + UserName(st.st_uid) + "、グループ " + GroupName(st.st_gid) + "、権限 " + ModeText(st.st_mode);
}

std::string YearReadOnlyCause(const std::string& Folder) {
  if (Folder.empty()) return "";
  struct statvfs fsInfo {};
  if (::statvfs(Folder.c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_RDONLY) != 0)
    return "データのあるファイルシステムが読み取り専用です";
  struct stat st {};
  if (::stat(Folder.c_str(), &st) != 0) return "";
  const std::string folderName = fs::path(Folder).lexically_normal().parent_path().filename().string();
  if (!MayWrite(Folder, st))
    return "フォルダ " + (folderName.empty() ? Folder : folderName) + "（" + AccessFacts(Folder) +
           "）に書き込むことが許可されていません";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  // The tables are the year when none of them may be written (another user's year, a
  // copy made read-only); a single table marked read-only is told by its own refusals.
  std::string firstTable;
  bool anyWritable = false;
  for (const fs::path& file : files) {
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string extension = Lower(file.extension().string());
    const std::string named = "ファイル " + file.filename().string() + "（" + AccessFacts(file.string()) +
                              "）に書き込むことが許可されていません";
    // The lock file another user made: the engine makes it anew when no program of his
    // holds it, so that one left standing is one his program is using, and no change
    // can be locked against it.
    if (Lower(file.filename().string()) == "kolvex.lck") {
      if (!MayWrite(file.string(), st)) return named;
      continue;
    }
    if (extension != ".dat" && extension != ".idx" && extension != ".blb") continue;
    if (MayWrite(file.string(), st)) anyWritable = true;
    else if (firstTable.empty()) firstTable = named;
  }
  return anyWritable ? "" : firstTable;
}

bool ToldYearReadOnly() {
  if (ReadOnlyYear.empty()) return false;
  // The rights have come back since the year was opened, but a window is open over the
  // main one, reading the year: the menu's next command opens the year again for writing.
  if (!DataDir.empty() && YearReadOnlyCause(DataFolderPath(DataDir)).empty()) {
    ui::MessageDlg("このデータフォルダは読み取り専用で開いたため、この処理はできません。"
                   "今は書き込めるようになっています。\r\nこの画面を閉じて、メニューからもう一度開くと、"
                   "書き込めるように開き直します。そのうえで、もう一度実行してください。",
                   ui::mtWarning, ui::mbOKOnly);
    return true;
  }
  ui::MessageDlg("このデータフォルダは読み取り専用のため、この処理はできません（データを書き換えるため）。\r\n　理由：" +
                     ReadOnlyYear,
                 ui::mtWarning, ui::mbOKOnly);
  return true;
}

}  // namespace app
