/*
 * Turns a name sent by a user into a full path, or into a refusal with an empty path.
 * ResolveUserFile first normalises and screens the raw text, then takes one of two routes: plain
 * concatenation for an in-memory database, or link-following resolution and a containment test for
 * a folder on disk. Both routes end in IsEngineFileName, which judges the final path and not the
 * name as typed.
 */
#include "engine/core/remote/user_file_path.h"

#include <filesystem>
#include <system_error>

#include "engine/core/storage/commit_journal.h"
#include "platform/rtl/strings.h"

namespace kolvex {

bool IsEngineFileName(const TKOLVEXEngineSettings& Settings, const std::string& Path) {
  const std::filesystem::path path(Path);
  const std::string file = path.filename().string();
  const std::string extension = path.extension().string();
  if (rtl::SameText(file, Settings.LockFileName)) return true;
  const std::string own[] = {
      Settings.DataExtension,        Settings.IndexExtension,        Settings.BlobExtension,
      Settings.DataTempExtension,    Settings.IndexTempExtension,    Settings.BlobTempExtension,
      Settings.DataUpgradeExtension, Settings.IndexUpgradeExtension, Settings.BlobUpgradeExtension,
      Settings.DataBackupExtension,  Settings.IndexBackupExtension,  Settings.BlobBackupExtension,
      kJournalExtension,             kJournalSecondExtension};
  // An empty setting is skipped, because a file without an extension has an empty one too and
  // would match it.
  for (const std::string& e : own)
    if (!e.empty() && rtl::SameText(extension, e)) return true;
  return false;
}

TUserFilePath ResolveUserFile(const TKOLVEXEngineSettings& Settings, const std::string& Folder,
                              const std::string& Name, bool InMemory) {
  namespace fs = std::filesystem;
  TUserFilePath result;
  // Path is cleared because the last check refuses after it has been filled in.
  auto refuse = [&](TUserFileRefusal Why) {
    result.Path.clear();
    result.Refusal = Why;
    return result;
  };
  std::string name = Name;
  for (char& c : name)
    if (c == '\\') c = '/';
  // A drive ("c:"), a stream name or a stray NUL never names a plain file inside a folder.
  if (name.empty() || name.find_first_of(std::string(":\0", 2)) != std::string::npos)
    return refuse(TUserFileRefusal::OutsideFolder);
  if (InMemory) {
    if (name.find('/') != std::string::npos || name == "." || name == "..")
      return refuse(TUserFileRefusal::OutsideFolder);
    result.Path = Folder + name;
  } else {
    const fs::path relativeName(name);
    if (Folder.empty() || relativeName.is_absolute()) return refuse(TUserFileRefusal::OutsideFolder);
    std::error_code error;
    // weakly_canonical accepts a path whose tail does not exist yet, as with a new export. The
    // folder is resolved as well, so that the comparison below sees both paths with their links
    // followed.
    const fs::path folder = fs::weakly_canonical(fs::path(Folder), error);
    if (error) return refuse(TUserFileRefusal::OutsideFolder);
    const fs::path resolved = fs::weakly_canonical(folder / relativeName, error);
    if (error) return refuse(TUserFileRefusal::OutsideFolder);
    const fs::path relative = resolved.lexically_relative(folder);
    // Empty means no relative path exists, and "." is the folder itself. With folder /data/db,
    // "sub/../../x" resolves to /data/x, relative "../x", and is refused, while "..x" passes
    // because whole components are compared.
    if (relative.empty() || relative == "." || *relative.begin() == "..")
      return refuse(TUserFileRefusal::OutsideFolder);
    result.Path = resolved.string();
  }
  // Testing the resolved path also catches a harmless-looking link that leads to a table file.
  if (IsEngineFileName(Settings, result.Path)) return refuse(TUserFileRefusal::EngineFile);
  return result;
}

}  // namespace kolvex
