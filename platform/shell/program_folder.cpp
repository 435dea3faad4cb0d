// The program folder, the executable's name and the per-user private folder.
#include "platform/shell/program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace shell {
namespace {

// True when the path is a real directory (not a link to one) of this user, mode 0700.
// A directory of ours with wider permissions is narrowed first.
bool IsOwnPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) != 0700) {
    // Open without following links, so that a swap to a link between the check and the
    // change cannot redirect it.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat again {};
    bool ok = ::fstat(fd, &again) == 0 && again.st_ino == st.st_ino &&
              again.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
  }
  return true;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

const std::string& ProgramFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }();
  return folder;
}

std::string ExecutableName(const std::string& EditionCode) { return EditionCode; }

std::string MakePrivateFolder(const std::string& Parent, const std::string& Name) {
  std::string parent = Parent;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string path = parent + "/" + Name;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    if (IsOwnPrivateDirectory(path)) return WithSlash(path);
  }
  // The usual name is taken by something we must not use: a fresh folder of our own.
  std::string pattern = path + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return {};
  return WithSlash(std::string(buf.data()));
}

const std::string& PrivateFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    if (ec || temp.empty()) temp = "/tmp";
    return MakePrivateFolder(temp, "Morvix1-" + std::to_string(::geteuid()));
  }();
  return folder;
}

}  // namespace shell
