// CopyFolderTree: a recursive copy with per-file replace questions, put together beside
// its place and swapped in whole, so that a full disk or a cancel never leaves an earlier
// copy half replaced.
#include "platform/shell/copy_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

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

// A failure on the target's side: a full disk, or a place that cannot be written.
CopyFailure TargetCause(int Errno) {
  switch (Errno) {
    case ENOSPC:
    case EFBIG:  // the file-size limit of the process, a disk full for this copy
    case EDQUOT: return CopyFailure::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case EISDIR:
    case EEXIST:
    case ETXTBSY: return CopyFailure::NotWritable;
    default: return CopyFailure::Other;
  }
}

void SyncFolder(const fs::path& Folder) {
  const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void KeepTimes(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

ReplaceQuestion Question(const fs::path& existing, const fs::path& incoming) {
  ReplaceQuestion q;
  struct stat st {};
  q.ExistingFile = existing.string();
  if (::lstat(existing.c_str(), &st) == 0) {
    q.ExistingTime = st.st_mtim.tv_sec;
    q.ExistingSize = uintmax_t(st.st_size);
  }
  q.NewFile = incoming.string();
  if (::lstat(incoming.c_str(), &st) == 0) {
    q.NewTime = st.st_mtim.tv_sec;
    q.NewSize = uintmax_t(st.st_size);
  }
  return q;
}

// Puts the new folder together in a fresh folder (the stage): the source's entries, an
// earlier copy's entries where the user keeps them, and the earlier copy's entries the
// source does not have. Nothing of the earlier copy is changed.
class StagedCopy {
 public:
  explicit StagedCopy(const ConfirmReplace& confirm) : confirm_(confirm) {}

  CopyFailure Cause() const { return cause_; }

  // from: a source folder; old: the earlier copy's folder at that place (may be missing);
  // to: the folder to create in the stage. False on an error or a cancel.
  bool Directory(const fs::path& from, const fs::path& old, const fs::path& to) {
    if (::mkdir(to.c_str(), 0777) != 0) return TargetFailed(errno);
    std::vector<fs::directory_entry> entries;
    if (!List(from, entries, CopyFailure::SourceUnreadable)) return false;
    std::error_code ec;
    const bool hasOld = !old.empty() && fs::is_directory(fs::symlink_status(old, ec));
    for (const auto& e : entries) {
      const fs::path name = e.path().filename();
      const fs::path there = hasOld ? old / name : fs::path();
      const auto status = e.symlink_status(ec);
      if (ec) return Failed(CopyFailure::SourceUnreadable);
      const auto oldStatus = hasOld ? fs::symlink_status(there, ec) : fs::file_status();
      const bool oldExists = hasOld && fs::exists(oldStatus);
      bool ok = true;
      if (fs::is_directory(status)) {
        // A file where the source has a folder is not replaced by a folder.
        if (oldExists && !fs::is_directory(oldStatus)) return Failed(CopyFailure::NotWritable);
        ok = Directory(e.path(), oldExists ? there : fs::path(), to / name);
      } else if (fs::is_symlink(status) || fs::is_regular_file(status)) {
        if (oldExists && fs::is_directory(oldStatus)) return Failed(CopyFailure::NotWritable);
        bool takeNew = true;
        if (oldExists) {
          takeNew = MayReplace(there, e.path());
          if (cancelled_) return Failed(CopyFailure::Cancelled);
        }
        if (!takeNew) ok = TakeOver(there, to / name);
        else if (fs::is_symlink(status)) ok = CopyLink(e.path(), to / name);
        else ok = CopyFile(e.path(), to / name);
      }
      // sockets, pipes and devices are not part of a data folder
      if (!ok) return false;
    }
    // What only the earlier copy has stays in it.
    if (hasOld) {
      std::vector<fs::directory_entry> olds;
      if (!List(old, olds, CopyFailure::Other)) return false;
      for (const auto& e : olds) {
        const fs::path name = e.path().filename();
        if (fs::exists(fs::symlink_status(from / name, ec))) continue;
        if (!TakeOver(e.path(), to / name)) return false;
      }
    }
    SyncFolder(to);
    KeepTimes(from, to);
    return true;
  }

 private:
  bool Failed(CopyFailure Why) {
    if (cause_ == CopyFailure::None) cause_ = Why;
    return false;
  }
  bool TargetFailed(int Errno) { return Failed(TargetCause(Errno)); }

  // The entries of a folder in name order, so that a copy always runs the same way.
  bool List(const fs::path& folder, std::vector<fs::directory_entry>& out, CopyFailure Why) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(*it);
    if (ec) return Failed(ec.value() == EACCES && Why == CopyFailure::Other ? CopyFailure::NotWritable : Why);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return true;
  }

  // Whether an existing target may be replaced; sets cancelled_ on Cancel.
  bool MayReplace(const fs::path& existing, const fs::path& incoming) {
    if (replaceAll_) return true;
    if (!confirm_) return false;
    switch (confirm_(Question(existing, incoming))) {
      case ReplaceAnswer::YesToAll: replaceAll_ = true; return true;
      case ReplaceAnswer::Yes: return true;
      case ReplaceAnswer::No: return false;
      case ReplaceAnswer::Cancel: cancelled_ = true; return false;
    }
    return false;
  }

  // Copies a regular file's bytes, mode and times; the copy is on disk when this returns.
  bool CopyFile(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Failed(CopyFailure::SourceUnreadable);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      ::close(in);
      return Failed(CopyFailure::SourceUnreadable);
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      const int e = errno;
      ::close(in);
      return TargetFailed(e);
    }
    bool ok = Pump(in, out);
    if (ok && ::fchmod(out, st.st_mode & 07777) != 0) ok = TargetFailed(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && ::futimens(out, times) != 0) ok = TargetFailed(errno);
    if (ok && ::fsync(out) != 0) ok = TargetFailed(errno);
    if (::close(out) != 0 && ok) ok = TargetFailed(errno);
    ::close(in);
    return ok;
  }

  bool Pump(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(CopyFailure::SourceUnreadable);
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return TargetFailed(errno);
        if (w == 0) return TargetFailed(ENOSPC);
        done += w;
      }
    }
  }

  bool CopyLink(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_symlink(from, to, ec);
    if (ec) return Failed(ec.value() == ENOENT ? CopyFailure::SourceUnreadable : TargetCause(ec.value()));
    return true;
  }

  // Carries an entry of the earlier copy over into the stage unchanged: files by a second
  // name for the same bytes where the file system allows it, else by a copy.
  bool TakeOver(const fs::path& old, const fs::path& to) {
    std::error_code ec;
    const auto status = fs::symlink_status(old, ec);
    if (ec) return Failed(CopyFailure::Other);
    if (fs::is_symlink(status)) return CopyLink(old, to);
    if (fs::is_directory(status)) {
      if (::mkdir(to.c_str(), 0777) != 0) return TargetFailed(errno);
      std::vector<fs::directory_entry> entries;
      if (!List(old, entries, CopyFailure::Other)) return false;
      for (const auto& e : entries)
        if (!TakeOver(e.path(), to / e.path().filename())) return false;
      KeepTimes(old, to);
      return true;
    }
    if (!fs::is_regular_file(status)) return true;
    if (::link(old.c_str(), to.c_str()) == 0) return true;
    if (errno == ENOSPC || errno == EDQUOT) return TargetFailed(errno);
    return CopyFile(old, to);
  }

  const ConfirmReplace& confirm_;
  bool replaceAll_ = false;
  bool cancelled_ = false;
  CopyFailure cause_ = CopyFailure::None;
};

// A name beside the copy's place that no other copy, in this process or another, uses.
fs::path SideName(const fs::path& folder, const fs::path& name, const char* what) {
  static std::atomic<unsigned> counter{0};
  std::string side(1, '.');
  side.append(name.string()).append(".").append(what).append("-").append(std::to_string(::getpid()));
  side.append("-").append(std::to_string(counter++));
  return folder / side;
}

// Puts the stage in the place of the earlier copy in one step where the file system can
// swap two names, else by two renames; the earlier copy ends under `stage`. False, with
// the earlier copy in its place, when neither works.
bool SwapIn(const fs::path& stage, const fs::path& dest, const fs::path& parent, const fs::path& name,
            int& Errno) {
  if (::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    Errno = errno;
    return false;
  }
  const fs::path aside = SideName(parent, name, "replaced");
  if (::rename(dest.c_str(), aside.c_str()) != 0) {
    Errno = errno;
    return false;
  }
  if (::rename(stage.c_str(), dest.c_str()) != 0) {
    Errno = errno;
    ::rename(aside.c_str(), dest.c_str());
    return false;
  }
  if (::rename(aside.c_str(), stage.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return true;
}

}  // namespace

bool CopyFolderTree(const std::string& Source, const std::string& Target,
                    const ConfirmReplace& Confirm, CopyFailure* Why) {
  CopyFailure cause = CopyFailure::Other;
  auto fail = [&](CopyFailure c) {
    if (Why != nullptr) *Why = c;
    return false;
  };
  if (Why != nullptr) *Why = CopyFailure::None;
  try {
    std::error_code ec;
    if (Source.empty() || Target.empty()) return fail(CopyFailure::BadPath);
    const fs::path source = Resolved(Source, ec);
    if (ec || !fs::is_directory(source)) return fail(CopyFailure::BadPath);
    const fs::path target = Resolved(Target, ec);
    if (ec) return fail(CopyFailure::BadPath);
    // A target inside the source would copy its own copy without end.
    if (IsWithin(target, source)) return fail(CopyFailure::BadPath);
    const fs::path name = source.filename();
    if (name.empty()) return fail(CopyFailure::BadPath);  // the root folder has no name to copy under
    if (IsWithin(target / name, source)) return fail(CopyFailure::BadPath);  // it would land on itself
    fs::create_directories(target, ec);
    if (ec) return fail(TargetCause(ec.value()));
    if (!fs::is_directory(target)) return fail(CopyFailure::NotWritable);

    const fs::path dest = target / name;
    const auto destStatus = fs::symlink_status(dest, ec);
    const bool hasOld = fs::exists(destStatus);
    if (hasOld && !fs::is_directory(destStatus)) return fail(CopyFailure::NotWritable);

    const fs::path stage = SideName(target, name, "copying");
    StagedCopy copy(Confirm);
    bool ok = copy.Directory(source, hasOld ? dest : fs::path(), stage);
    if (!ok) cause = copy.Cause();
    if (ok) {
      int e = 0;
      ok = hasOld ? SwapIn(stage, dest, target, name, e) : ::rename(stage.c_str(), dest.c_str()) == 0;
      if (!ok) cause = TargetCause(e != 0 ? e : errno);
    }
    // The stage holds either what was left of a failed copy or the earlier copy.
    fs::remove_all(stage, ec);
    SyncFolder(target);
    return ok ? true : fail(cause == CopyFailure::None ? CopyFailure::Other : cause);
  } catch (...) {
    return fail(cause);
  }
}

}  // namespace shell
