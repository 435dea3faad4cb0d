// CopyFolderTree: a recursive copy with per-file replace questions.
#include "platform/shell/copy_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace shell {
namespace fs = std::filesystem;
namespace {

// True when Inner is Outer or lies below it (both already absolute and normal).
bool IsWithin(const fs::path& Inner, const fs::path& Outer) {
  auto i = Inner.begin();
  for (auto o = Outer.begin(); o != Outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == Inner.end() || *i != *o) return false;
  }
  return true;
}

// The path with every existing part resolved (links and ".."), the rest made normal.
fs::path Resolved(const fs::path& p, std::error_code& ec) {
  fs::path abs = fs::absolute(p, ec);
  if (ec) return {};
  return fs::weakly_canonical(abs, ec);
}

bool KeepTimes(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

class TreeCopy {
 public:
  explicit TreeCopy(const ConfirmReplace& confirm) : confirm_(confirm) {}

  // False on an error or a cancel; stops at once then.
  bool CopyDirectory(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec || !fs::is_directory(to)) return false;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path target = to / it->path().filename();
      const auto status = it->symlink_status(ec);
      if (ec) return false;
      bool ok;
      if (fs::is_symlink(status)) ok = CopyLink(it->path(), target);
      else if (fs::is_directory(status)) ok = CopyDirectory(it->path(), target);
      else if (fs::is_regular_file(status)) ok = CopyFile(it->path(), target);
      else ok = true;  // sockets, pipes and devices are not part of a data folder
      if (!ok) return false;
    }
    if (ec) return false;
    KeepTimes(from, to);
    return true;
  }

 private:
  // Whether an existing target may be replaced; sets cancelled_ on Cancel.
  bool MayReplace(const fs::path& target) {
    if (replaceAll_) return true;
    if (!confirm_) return false;
    switch (confirm_(target.string())) {
      case ReplaceAnswer::YesToAll: replaceAll_ = true; return true;
      case ReplaceAnswer::Yes: return true;
      case ReplaceAnswer::No: return false;
      case ReplaceAnswer::Cancel: cancelled_ = true; return false;
    }
    return false;
  }

  bool CopyFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
      if (!MayReplace(to)) return !cancelled_;
      if (fs::is_directory(fs::symlink_status(to, ec))) return false;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    KeepTimes(from, to);
    return true;
  }

  bool CopyLink(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
      if (!MayReplace(to)) return !cancelled_;
      fs::remove(to, ec);
      if (ec) return false;
    }
    fs::copy_symlink(from, to, ec);
    return !ec;
  }

  const ConfirmReplace& confirm_;
  bool replaceAll_ = false;
  bool cancelled_ = false;
};

}  // namespace

bool CopyFolderTree(const std::string& Source, const std::string& Target,
                    const ConfirmReplace& Confirm) {
  try {
    std::error_code ec;
    if (Source.empty() || Target.empty()) return false;
    const fs::path source = Resolved(Source, ec);
    if (ec || !fs::is_directory(source)) return false;
    const fs::path target = Resolved(Target, ec);
    if (ec) return false;
    // A target inside the source would copy its own copy without end.
    if (IsWithin(target, source)) return false;
    fs::path name = source.filename();
    if (name.empty()) return false;  // the root folder has no name to copy under
    if (IsWithin(target / name, source)) return false;  // the copy would land on itself
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target)) return false;
    return TreeCopy(Confirm).CopyDirectory(source, target / name);
  } catch (...) {
    return false;
  }
}

}  // namespace shell
