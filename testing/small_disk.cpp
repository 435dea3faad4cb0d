/*
 * Mounts a size-limited tmpfs at a folder, fills it to a chosen margin and detaches it again.
 * MountSmallDisk and SmallDisk share one mount helper whose empty string means success, but only
 * MountSmallDisk falls back to a namespace. FillDisk works on whatever disk holds the folder, so
 * it belongs after a successful mount.
 */
#include "testing/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

std::string MountHere(const fs::path& Folder, size_t Bytes) {
  const std::string options = "size=" + std::to_string(Bytes) + ",mode=0700";
  if (::mount("none", Folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("no RAM disk could be mounted: ") + std::strerror(errno);
  return "";
}

}  // namespace

std::string MountSmallDisk(const fs::path& Folder, size_t Bytes) {
  // The error code is not checked: a folder that could not be made surfaces as the mount's
  // failure.
  std::error_code ec;
  fs::create_directories(Folder, ec);
  const std::string direct = MountHere(Folder, Bytes);
  if (direct.empty()) return "";
  // Without the right to mount here: a user and mount namespace of the process's own.
  const uid_t uid = ::getuid();
  // Both ids are read before unshare, because inside the new namespace they show as the overflow
  // id until mapped.
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return direct + "; no user and mount namespace of its own either: " + std::strerror(errno);
  auto put = [](const char* File, const std::string& Text) {
    const int fd = ::open(File, O_WRONLY);
    const bool written = fd >= 0 && ::write(fd, Text.data(), Text.size()) == ssize_t(Text.size());
    if (fd >= 0) ::close(fd);
    return written;
  };
  // Order matters: without privilege the kernel refuses gid_map until setgroups is denied. User
  // 1000 writes "0 1000 1" and becomes the namespace's root.
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return direct + "; the namespace's user could not be mapped: " + std::strerror(errno);
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  return MountHere(Folder, Bytes);
}

void UnmountSmallDisk(const fs::path& Folder) {
  struct statfs info {};
  // Only a RAM disk is let go: never what the folder's own disk is.
  if (::statfs(Folder.c_str(), &info) == 0 && long(info.f_type) == kTmpfsMagic) ::umount2(Folder.c_str(), MNT_DETACH);
}

bool FillDisk(const fs::path& Folder, int Blocks) {
  const int fd = ::open((Folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::vector<char> chunk(4096, 'x');
  off_t size = 0;
  for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) size += n;
  const bool full = errno == ENOSPC;
  // With 1048576 bytes written and Blocks 2, the file shrinks to 1040384, freeing 8192; too large
  // a Blocks empties it.
  const bool left = full && ::ftruncate(fd, std::max<off_t>(0, size - off_t(Blocks) * 4096)) == 0;
  ::close(fd);
  return left;
}

SmallDisk::SmallDisk(const fs::path& Folder, size_t Bytes) : FFolder(Folder) {
  std::error_code ec;
  fs::create_directories(Folder, ec);
  FRefusal = MountHere(Folder, Bytes);
}

SmallDisk::~SmallDisk() {
  // After a refusal nothing is unmounted, so a tmpfs already at the folder stays.
  if (FRefusal.empty()) UnmountSmallDisk(FFolder);
}

}  // namespace testing_support
