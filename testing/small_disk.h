// A small file system of a test's own, so that a write meets a full disk as it does on a
// real one (part of a file written, then the system's error, EIO as often as ENOSPC): a
// RAM disk mounted at a folder of the test.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

// Mounts a RAM disk of Bytes at Folder (made when missing). Mounted directly where the
// process may mount (root, as on the test machines and in CI: no namespace is needed, and
// every process sees the disk); else, in a process of one thread only (a forked child), in
// a user and mount namespace of the process's own. Empty when mounted; else why not.
std::string MountSmallDisk(const std::filesystem::path& Folder, size_t Bytes);

// Unmounts a disk MountSmallDisk mounted directly at Folder; nothing when none is there.
void UnmountSmallDisk(const std::filesystem::path& Folder);

// Fills the disk of Folder, with a file "filler" there, until Blocks blocks of 4 KiB are
// left free. False when it could not.
bool FillDisk(const std::filesystem::path& Folder, int Blocks);

// A small disk for as long as the object lives, mounted directly (a test process has
// threads, and a namespace of its own is for a process of one).
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& Folder, size_t Bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why no disk was mounted; empty when one was.
  const std::string& Refusal() const { return FRefusal; }
  const std::filesystem::path& Folder() const { return FFolder; }

 private:
  std::filesystem::path FFolder;
  std::string FRefusal;
};

}  // namespace testing_support
