// The engine's operating-system layer, file side (see os_files.h).
//
// Locks are open-file-description locks (F_OFD_SETLK): they belong to one open() of a
// file, so they exclude other processes and other handles of this process alike, and
// a close() of some other descriptor of the same file never drops them (classic
// F_SETLK locks are dropped by any close() in the process). They never wait. Because a
// second lock of a held range through the same description would simply be granted,
// every file also has an in-process table of the ranges held through any handle of
// this process, keyed by device and inode, and checked first.
//
// Lock map of every file (the bytes lie far beyond any real file data; nothing is
// ever written there):
//
//   0 .......................... kExclusiveLockByte (0x7000000000000000)
//   | engine byte-range locks   | exclusive-open marker, read lock of an exclusive opener
//   kExclusiveLockByte + 1 ..... 0x7FFFFFFFFFFFFFFE
//   | engine byte-range locks (the engine's regions all lie just below the top)
//   0x7FFFFFFFFFFFFFFF = kSharingLockByte
//   | open marker, read lock of every opener
//
// Sharing modes use read locks only, so that they work on descriptors opened for
// reading as well:
//   shared open:    read-lock the open marker, then test whether anyone else holds the
//                   exclusive marker; if so, give up.
//   exclusive open: read-lock the exclusive marker, read-lock the open marker, then test
//                   whether anyone else holds the open marker; if so, give up.
// Of two openers racing, at least one sees the other, so an exclusive opener is never
// granted alongside anyone else (at worst both give up, as a refused open does).
// Invariant: no byte-range lock of the engine covers either marker.
#include "engine/core/os/os_files.h"

#include "engine/core/os/fork_locks.h"
#include "engine/core/os/os_files_injection.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#include <climits>
#include <sys/uio.h>

namespace kolvex {
namespace {

// Marks a file created hidden; the file search leaves such files out.
constexpr const char* kHiddenAttribute = "user.kolvex.hidden";

// Restores errno on scope exit, so that clean-up after a failure does not hide it.
class SaveErrno {
 public:
  SaveErrno() : saved_(errno) {}
  ~SaveErrno() { errno = saved_; }

 private:
  int saved_;
};

void CloseKeepingErrno(int fd) {
  SaveErrno keep;
  ::close(fd);
}

// --- case-insensitive names ----------------------------------------------------

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsValidUtf8(const std::string& s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The case-folded form in which file names are compared. Bytes that are not valid
// UTF-8 are compared as they are, with only ASCII letters folded.
std::string FoldName(const std::string& name) {
  if (IsAscii(name) || !IsValidUtf8(name)) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(name).foldCase().toUTF8String(out);
  return out;
}

bool ExistsExactly(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entries of folders listed lately, for the case-insensitive look-up of names that do
// not exist as given: the engine asks for a name that is missing several times in a row
// (whether a new table's files exist, then their creation), and each look would list the
// folder again. A listing stands for as long as the folder's modification and status times
// are the ones read before it was made, and only when those lay before the clock's tick at
// which the listing began: every change of the folder's entries since (by any process) then
// gives a later time, so a folder that looks the same still holds the same names. Only on
// local file systems, whose times come from this machine's clock.
class TFolderListings {
 public:
  // The best entry matching Want (folded) in a listing that still stands; false when none does.
  static bool Find(const std::string& Dir, const struct stat& Status, const std::string& Want,
                   std::string& Best) {
    std::lock_guard guard(Mutex());
    for (const TListing& l : Listings())
      if (l.Dir == Dir && l.Device == Status.st_dev && l.Inode == Status.st_ino && Same(l.Modified, Status.st_mtim) &&
          Same(l.Changed, Status.st_ctim)) {
        Best.clear();
        for (const auto& [folded, entry] : l.Entries)
          if (folded == Want && (Best.empty() || entry < Best)) Best = entry;
        return true;
      }
    return false;
  }
  static void Keep(const std::string& Dir, const struct stat& Status, std::vector<std::pair<std::string, std::string>> Entries) {
    std::lock_guard guard(Mutex());
    auto& listings = Listings();
    for (auto it = listings.begin(); it != listings.end(); ++it)
      if (it->Dir == Dir) {
        listings.erase(it);
        break;
      }
    if (listings.size() >= kKept) listings.erase(listings.begin());
    listings.push_back({Dir, Status.st_dev, Status.st_ino, Status.st_mtim, Status.st_ctim, std::move(Entries)});
  }
  // Whether a listing of a folder with these times, begun at Start, may stand.
  // A file system that keeps whole seconds only (ext4 with small inodes) gives a change made
  // later in the same second the time it already shows: its folders' listings do not stand.
  // A time of a finer one ends in zero nanoseconds about once in a billion: not kept then.
  static bool Lasting(const struct stat& Status, const struct timespec& Start) {
    return Status.st_mtim.tv_nsec != 0 && Status.st_ctim.tv_nsec != 0 && Before(Status.st_mtim, Start) &&
           Before(Status.st_ctim, Start);
  }
  static bool LocalDevice(dev_t Device, int Fd) {
    std::lock_guard guard(Mutex());
    for (const auto& [device, local] : Devices())
      if (device == Device) return local;
    struct statfs fs {};
    if (::fstatfs(Fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    const bool local = type == 0xEF53 /* ext2/3/4 */ || type == 0x58465342 /* xfs */ ||
                       type == 0x9123683E /* btrfs */ || type == 0x01021994 /* tmpfs */;
    Devices().emplace_back(Device, local);
    return local;
  }
  // Held across a fork by the forking thread, so the child makes it afresh.
  static void FreshAfterFork() { RemakeHeldLockAfterFork(Mutex()); }
  static void HoldForFork() { Mutex().lock(); }
  static void ReleaseAfterFork() { Mutex().unlock(); }

 private:
  static constexpr size_t kKept = 16;
  struct TListing {
    std::string Dir;
    dev_t Device;
    ino_t Inode;
    struct timespec Modified, Changed;
    std::vector<std::pair<std::string, std::string>> Entries;  // folded, as on disk
  };
  static bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
  // Never destroyed: threads still running at exit may look.
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::vector<TListing>& Listings() {
    static auto& listings = *new std::vector<TListing>;
    return listings;
  }
  static std::vector<std::pair<dev_t, bool>>& Devices() {
    static auto& devices = *new std::vector<std::pair<dev_t, bool>>;
    return devices;
  }
};

// The entry of `dir` whose name equals `base` case-insensitively; the smallest in byte
// order when several do (names that differ in case only are rare but possible here).
// DirStatus, when given, is the folder's own status (lstat) taken just before: a listing
// kept from a moment ago answers then (see TFolderListings).
std::string FindFolded(const std::string& dir, const std::string& base, const struct stat* DirStatus = nullptr) {
  if (base == "." || base == "..") return std::string();
  std::string want = FoldName(base), best;
  const bool cacheable = DirStatus != nullptr && S_ISDIR(DirStatus->st_mode) && !dir.empty();
  if (cacheable && TFolderListings::Find(dir, *DirStatus, want, best)) return best;
  struct timespec start {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
  // Read with the system's own call: the library's folder stream would look at the folder's
  // status once more, which the check below does anyway.
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::string();
  // Kept only for the very folder looked at before (not one put in its place meanwhile).
  struct stat listed {};
  const bool keep = cacheable && TFolderListings::Lasting(*DirStatus, start) && ::fstat(fd, &listed) == 0 &&
                    listed.st_dev == DirStatus->st_dev && listed.st_ino == DirStatus->st_ino &&
                    TFolderListings::LocalDevice(listed.st_dev, fd);
  std::vector<std::pair<std::string, std::string>> entries;
  alignas(8) char buffer[32768];
  bool whole = true;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      std::string folded = FoldName(entry);
      if (folded == want && (best.empty() || entry < best)) best = entry;
      if (keep) entries.emplace_back(std::move(folded), std::move(entry));
    }
  }
  ::close(fd);
  if (keep && whole) TFolderListings::Keep(dir, *DirStatus, std::move(entries));
  return best;
}

// Splits "a/b/c" into "a/b" and "c"; "/c" into "/" and "c"; "c" into "" and "c".
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir.clear();
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

std::string JoinPath(const std::string& dir, const std::string& base) {
  if (dir.empty()) return base;
  if (dir.back() == '/') return dir + base;
  return dir + "/" + base;
}

// The name as it is on disk, with its status (stat, or lstat without Follow), asking the
// exact name first: most names the engine uses exist as given, and then one look answers
// both. A name that is not there exactly is resolved case-insensitively and looked at again.
// On failure errno tells why, as a look at the name resolved would.
bool LookUp(const std::string& name, std::string& path, struct stat& st, bool Follow);

// OSResolveFileName, telling whether the name found exists (exactly, or as an entry of
// another spelling), and giving its status (lstat) when it exists exactly. ExactlyMissing:
// the caller has just found the exact name missing.
std::string ResolveNoting(const std::string& name, bool& Found, struct stat* Status, bool ExactlyMissing);

// The path with its folder resolved and its last part as given: where a new file of
// that name goes.
std::string ResolveFolderOnly(const std::string& name) {
  std::string dir, base;
  SplitPath(name, dir, base);
  if (dir.empty() || dir == "/") return name;
  return JoinPath(OSResolveFileName(dir), base);
}

// --- handles and in-process lock tables ---------------------------------------------

// In a child made by fork: gives descriptor fd a new open file description of the same
// file, opened the same way, so that it no longer shares the parent's locks. When the
// file cannot be opened again, fd keeps its number (no later open may take it) but can
// neither be read, written nor locked.
void ReopenAlone(int fd) {
  char path[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned v = unsigned(fd); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
  size_t at = std::strlen(path);
  while (n > 0) path[at++] = digits[--n];
  path[at] = '\0';
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  int fresh = ::open(path, (flags & (O_ACCMODE | O_APPEND | O_NONBLOCK)) | O_CLOEXEC | O_NOCTTY);
  if (fresh < 0) fresh = ::open(path, O_PATH | O_CLOEXEC);
  if (fresh < 0) return;
  ::dup3(fresh, fd, O_CLOEXEC);
  ::close(fresh);
}

struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct HeldRange {
  int64_t end;  // last byte, inclusive
  OSHandle owner;
};

// The byte ranges held through any handle of this process on one file. Held ranges
// never overlap, so they are ordered by offset alone.
struct FileLocks {
  std::mutex mutex;
  std::map<int64_t, HeldRange> ranges;
  // Writes (and truncations) through any handle of the file in this process, and how many
  // of them a finished sync covered. A file met for the first time counts as unsynced:
  // whatever an earlier handle wrote may still wait for the disk.
  std::atomic<uint64_t> writes{1};
  std::atomic<uint64_t> synced{0};
  // A descriptor of the file opened for syncing it (see OSDuplicateHandle), under mutex:
  // made once and lent to every duplicate handle, so that a commit's syncs in the
  // background open and close nothing.
  int sync_fd = -1;
  ~FileLocks() {
    if (sync_fd >= 0) ::close(sync_fd);
  }
};

struct OpenFile {
  int fd = -1;
  bool owns_fd = true;        // false: the descriptor is the file's sync_fd, lent
  bool read_only = false;     // the caller asked for reading only
  bool fd_writable = false;   // the descriptor itself was opened for writing
  // Opened without sharing: nobody else changes the file's mode meanwhile, so the mode
  // read at opening (kept up to date by OSSetFileMark, under position_mutex) is the file's.
  bool held = false;
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<FileLocks> locks;
  std::mutex position_mutex;
  int64_t position = 0;
  ~OpenFile() {
    if (fd >= 0 && owns_fd) ::close(fd);
  }
};

class HandleRegistry {
 public:
  OSHandle Add(std::shared_ptr<OpenFile> file) {
    std::unique_lock lock(mutex_);
    do {
      last_ = last_ == INT32_MAX ? 1 : last_ + 1;
    } while (files_.count(last_) != 0);
    files_[last_] = std::move(file);
    return last_;
  }

  std::shared_ptr<OpenFile> Find(OSHandle handle) {
    std::shared_lock lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) {
      errno = EBADF;
      return nullptr;
    }
    return it->second;
  }

  std::shared_ptr<OpenFile> Remove(OSHandle handle) {
    std::unique_lock lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) {
      errno = EBADF;
      return nullptr;
    }
    auto file = std::move(it->second);
    files_.erase(it);
    return file;
  }

  // The lock table of a file, shared by all its handles in this process.
  std::shared_ptr<FileLocks> LocksOf(const FileKey& key) {
    std::lock_guard lock(locks_mutex_);
    auto& weak = lock_tables_[key];
    auto table = weak.lock();
    if (!table) {
      table = std::make_shared<FileLocks>();
      weak = table;
    }
    // Drop entries of files no handle has open any more.
    for (auto it = lock_tables_.begin(); it != lock_tables_.end();)
      it = it->second.expired() ? lock_tables_.erase(it) : std::next(it);
    return table;
  }

  // Whether the file mark sticks on a device, asked once per device (see OSSetFileMark).
  // Returns false when it was not known and `asks` (run under the table's lock) says no.
  template <class Ask>
  bool DeviceKeepsModes(dev_t device, bool remember, Ask asks) {
    std::lock_guard lock(devices_mutex_);
    if (remember && std::find(devices_keeping_modes_.begin(), devices_keeping_modes_.end(), device) !=
                        devices_keeping_modes_.end())
      return true;
    if (!asks()) return false;
    if (remember) devices_keeping_modes_.push_back(device);
    return true;
  }

  void HoldForFork() {
    mutex_.lock();
    locks_mutex_.lock();
    devices_mutex_.lock();
    TFolderListings::HoldForFork();
  }
  void ReleaseAfterFork() {
    TFolderListings::ReleaseAfterFork();
    devices_mutex_.unlock();
    locks_mutex_.unlock();
    mutex_.unlock();
  }
  // A reader-writer lock knows its writer by thread id, and the child's thread has
  // another: the child's locks are made afresh, as nobody else there can hold them.
  // The child's descriptors share their open file descriptions with the parent's, and with
  // them every lock the parent holds: a lock the parent gives up by closing its
  // descriptor (a journal it retires, a table it closes) would live on in the child for
  // as long as the child runs, and stand in the child's own way. Each one gets a
  // description of its own instead, holding no lock; the byte ranges this process held
  // are the parent's. (Only system calls here: the child may have been forked from a
  // process with other threads, whose state it must not wait on.)
  void FreshAfterFork() {
    TFolderListings::FreshAfterFork();
    RemakeHeldLockAfterFork(devices_mutex_);
    RemakeHeldLockAfterFork(locks_mutex_);
    RemakeHeldLockAfterFork(mutex_);
    for (auto& entry : files_) {
      OpenFile& file = *entry.second;
      new (&file.position_mutex) std::mutex;
      if (file.locks) {
        new (&file.locks->mutex) std::mutex;
        // Left behind, not freed: another thread may have been changing it.
        new (&file.locks->ranges) std::map<int64_t, HeldRange>;
      }
      if (file.owns_fd && file.fd >= 0) ReopenAlone(file.fd);
    }
    // A file whose last handle another thread was closing at the fork is in the table no
    // more, but its locks, taken by that thread, live on there for the file's next handle.
    for (auto& entry : lock_tables_)
      if (const std::shared_ptr<FileLocks> locks = entry.second.lock()) {
        new (&locks->mutex) std::mutex;
        new (&locks->ranges) std::map<int64_t, HeldRange>;
      }
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<OSHandle, std::shared_ptr<OpenFile>> files_;
  OSHandle last_ = 0;
  std::mutex locks_mutex_;
  std::map<FileKey, std::weak_ptr<FileLocks>> lock_tables_;
  std::mutex devices_mutex_;
  std::vector<dev_t> devices_keeping_modes_;
};

// Never destroyed, so that threads still running at exit find it intact.
HandleRegistry* gRegistry = nullptr;

// A child made by fork has only the forking thread: a table lock another thread held at
// that moment would stay held there for good, and the child's first open would wait on
// it. The table is held across the fork, so the parent finds it as it was and the child
// starts with it free.
void HoldRegistryForFork() { gRegistry->HoldForFork(); }
void ReleaseRegistryAfterFork() { gRegistry->ReleaseAfterFork(); }
void FreshRegistryInChild() { gRegistry->FreshAfterFork(); }

HandleRegistry& Registry() {
  static HandleRegistry* registry = [] {
    gRegistry = new HandleRegistry;
    ::pthread_atfork(HoldRegistryForFork, ReleaseRegistryAfterFork, FreshRegistryInChild);
    return gRegistry;
  }();
  return *registry;
}

// Made while the program loads, before any thread of it runs: a fork while another thread
// was still making the table would leave the child waiting for good on a making that no
// thread of the child finishes, and without the fork handlers in place.
[[maybe_unused]] HandleRegistry& gRegistryAtLoad = Registry();

// --- closing off the caller's path ----------------------------------------------------

// The last close of a deleted file frees its blocks, and on a file system that passes
// freed blocks on to the disk (discard) that close waits for the disk. One thread per
// process does those closes. A forked child starts its own: it has no copy of the thread,
// and the parent's state may have been caught mid-change.
struct DescriptorCloser {
  explicit DescriptorCloser(pid_t Owner) : owner(Owner) {}
  const pid_t owner;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> pending;

  void Run() {
    std::vector<int> now;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !pending.empty(); });
        now.swap(pending);
      }
      for (int fd : now) ::close(fd);
      now.clear();
    }
  }
};

std::atomic<DescriptorCloser*> gCloser{nullptr};

// Never destroyed: the thread may still run while the process exits.
DescriptorCloser* CloserOfThisProcess() {
  const pid_t pid = ::getpid();
  DescriptorCloser* current = gCloser.load(std::memory_order_acquire);
  if (current != nullptr && current->owner == pid) return current;
  auto* made = new DescriptorCloser(pid);
  if (!gCloser.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
    delete made;
    return current != nullptr && current->owner == pid ? current : nullptr;
  }
  try {
    std::thread(&DescriptorCloser::Run, made).detach();
  } catch (const std::system_error&) {
    gCloser.store(nullptr, std::memory_order_release);
    return nullptr;  // leaked on purpose: another thread may hold it already
  }
  return made;
}

void CloseInBackground(int fd) {
  DescriptorCloser* closer = CloserOfThisProcess();
  if (closer == nullptr) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard lock(closer->mutex);
    closer->pending.push_back(fd);
  }
  closer->wake.notify_one();
}

// --- system locks ------------------------------------------------------------------

int SetLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

// 1 when another open file description holds a lock on the byte, 0 when none, -1 on error.
int OthersHold(int fd, int64_t offset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;  // a write lock conflicts with every lock of someone else
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) < 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// Takes the sharing mode on a freshly opened descriptor (see the lock map above).
thread_local bool t_refused_by_sharing = false;

bool TakeSharing(int fd, bool exclusive) {
  auto give_up = [fd, exclusive](int err) {
    SetLock(fd, F_UNLCK, kSharingLockByte, 1);
    if (exclusive) SetLock(fd, F_UNLCK, kExclusiveLockByte, 1);
    t_refused_by_sharing = err == EACCES;
    errno = err;
    return false;
  };
  auto refused = [](int err) { return err == EAGAIN || err == EACCES ? EACCES : err; };
  if (exclusive && SetLock(fd, F_RDLCK, kExclusiveLockByte, 1) < 0) return give_up(refused(errno));
  if (SetLock(fd, F_RDLCK, kSharingLockByte, 1) < 0) return give_up(refused(errno));
  int other = OthersHold(fd, exclusive ? kSharingLockByte : kExclusiveLockByte);
  if (other < 0) return give_up(errno);
  if (other > 0) return give_up(EACCES);
  return true;
}

bool HasWriteBits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// --- the access of files made in a shared folder ---------------------------------------

std::atomic<TOSModelName> gModelName{nullptr};

// The model file found last in each folder, looked at again before each use.
struct FolderModels {
  std::mutex mutex;
  std::map<std::string, std::string> byFolder;
};
FolderModels& Models() {
  static auto* models = new FolderModels;  // never destroyed: files are made up to the end
  return *models;
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The state of a model file of Folder other than the file Self (device, inode); false
// when the folder has none.
bool FolderModel(const std::string& folder, dev_t selfDevice, ino_t selfInode, struct stat& model) {
  const TOSModelName isModel = gModelName.load(std::memory_order_acquire);
  if (isModel == nullptr) return false;
  auto fits = [&](const std::string& path) {
    return ::lstat(path.c_str(), &model) == 0 && S_ISREG(model.st_mode) && HasWriteBits(model) &&
           !(model.st_dev == selfDevice && model.st_ino == selfInode);
  };
  FolderModels& models = Models();
  {
    std::lock_guard lock(models.mutex);
    const auto known = models.byFolder.find(folder);
    if (known != models.byFolder.end() && fits(known->second)) return true;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (isModel(name) && fits(folder + name)) {
      found = folder + name;
      break;
    }
  }
  ::closedir(dir);
  std::lock_guard lock(models.mutex);
  if (found.empty()) {
    models.byFolder.erase(folder);
    return false;
  }
  models.byFolder[folder] = found;
  return true;
}

// Gives the file open as fd at path the read and write bits and the group of its folder's
// model; st is its state, brought up to date. Its other bits (the mark among them) stay.
// A group the maker does not belong to cannot be given: the file keeps its own then.
void TakeFolderAccess(int fd, const std::string& path, struct stat& st) {
  struct stat model;
  if (!FolderModel(FolderOfPath(path), st.st_dev, st.st_ino, model)) return;
  if (model.st_gid != st.st_gid) (void)::fchown(fd, uid_t(-1), model.st_gid);
  const mode_t wanted = (st.st_mode & 07111) | (model.st_mode & 0666);
  if (wanted != (st.st_mode & 07777)) (void)::fchmod(fd, wanted);
  ::fstat(fd, &st);
}

bool RefusesWriting(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY; }

// How OpenHandle treats a file that may not be written. Refuse: an open for writing fails
// (EACCES). Note: the file opens for reading and Marked tells whether that is its read-only
// attribute (no write permission bits, a read-only file system, no right to write it) rather
// than a passing refusal (a program being run), so that the caller needs no look of its own.
struct TReadOnlyNote {
  bool Marked = false;
  bool Opened = false;  // for reading only
};

// Opens, takes the sharing mode and registers a handle. `create` empties the file once
// it is held exclusively, so a file someone else has open is never truncated; a file this
// call made itself is empty and has no hidden mark already. An existing file is opened by
// its name as given first, and looked for in another spelling only when that is missing.
OSHandle OpenHandle(const std::string& name, bool read_only, bool exclusive, bool create,
                    bool hidden, bool exact = false, TReadOnlyNote* note = nullptr) {
  t_refused_by_sharing = false;
  // O_NONBLOCK keeps an open of a FIFO from hanging; anything but a regular file is
  // refused below. A symbolic link in a table file's place is refused too (ELOOP): what
  // is written to it lands in whatever file it names, another database's as well, and a
  // link whose target is gone would be made anew at that target.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  std::string path = name;
  bool made = false;
  auto openAt = [&](int flags) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | common, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd;
  if (create) {
    // A name that exists in any spelling is that file (never a second one beside it); a
    // name found nowhere is made anew, and made here only if nobody made it meanwhile.
    bool known = false;
    if (!exact) path = ResolveNoting(name, known, nullptr, false);
    fd = known ? -1 : openAt(O_RDWR | O_CREAT | O_EXCL);
    made = fd >= 0;
    if (fd < 0 && (known || errno == EEXIST)) fd = openAt(O_RDWR | O_CREAT);
  } else {
    fd = openAt(O_RDWR);
    if (fd < 0 && errno == ENOENT && !exact) {
      bool found = false;
      path = ResolveNoting(name, found, nullptr, true);
      if (path != name) fd = openAt(O_RDWR);
      else errno = ENOENT;
    }
  }
  bool writable = fd >= 0;
  // Reading only still prefers a writable descriptor, because exclusive byte-range
  // locks need one; a file that cannot be written is opened for reading.
  int refusal = 0;
  if (fd < 0 && !create && (read_only || note != nullptr) && RefusesWriting(errno)) {
    refusal = errno;
    fd = openAt(O_RDONLY);
  }
  if (fd < 0) return OS_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return OS_INVALID_HANDLE;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return OS_INVALID_HANDLE;
  }
  if (made) TakeFolderAccess(fd, path, st);
  if (note != nullptr) {
    // The file's read-only attribute as OSFileReadOnly gives it: no write bits, or the
    // system refused writing for want of the right or of a writable file system. A busy
    // program file is refused for the moment only.
    note->Marked = !HasWriteBits(st) || (refusal != 0 && refusal != ETXTBSY);
    note->Opened = note->Marked || refusal != 0;
    read_only = read_only || note->Opened;
  }
  // A file without write permission is read-only for everyone, also for a privileged
  // user whom the system would let write.
  if (!read_only && !HasWriteBits(st)) {
    ::close(fd);
    errno = EACCES;
    return OS_INVALID_HANDLE;
  }
  if (!TakeSharing(fd, exclusive || create)) {
    CloseKeepingErrno(fd);
    return OS_INVALID_HANDLE;
  }
  if (create) {
    if (!OSFileOperationPoint(TOSFileOperation::Create, fd, &path) || (!made && ::ftruncate(fd, 0) != 0)) {
      CloseKeepingErrno(fd);
      return OS_INVALID_HANDLE;
    }
    if (hidden)
      ::fsetxattr(fd, kHiddenAttribute, "1", 1, 0);
    else if (!exact && !made)
      ::fremovexattr(fd, kHiddenAttribute);
  }
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  file->read_only = read_only;
  file->fd_writable = writable;
  file->held = exclusive || create;
  file->mode = st.st_mode;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->locks = Registry().LocksOf(FileKey{st.st_dev, st.st_ino});
  return Registry().Add(std::move(file));
}

// Runs `action` on a file while holding it exclusively, so that a file someone has
// open is neither deleted nor renamed. Folders and links are acted on directly. When the
// action took the file's only name away (a delete), the close that follows is the file's
// last and frees its blocks, which can wait for the disk: that close goes to the closing
// thread. Nothing can reach the file any more by then, so its end is not seen earlier.
template <class Action>
bool WithFileHeldExclusively(const std::string& path, Action action, bool RemovesName = false,
                             const struct stat* Known = nullptr) {
  struct stat st;
  if (Known != nullptr)
    st = *Known;  // the caller's look at the name, moments ago
  else if (::lstat(path.c_str(), &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode)) return action();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EACCES ? action() : false;
  bool ok = TakeSharing(fd, true) && action();
  struct stat held;
  if (ok && RemovesName && ::fstat(fd, &held) == 0 && held.st_nlink == 0)
    CloseInBackground(fd);
  else
    CloseKeepingErrno(fd);
  return ok;
}

// --- wildcards ---------------------------------------------------------------------

size_t Utf8CharLength(const std::string& s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// "*" any run (also empty), "?" exactly one character; both strings already folded.
bool MatchFolded(const std::string& name, const std::string& pattern) {
  size_t n = 0, p = 0, star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += Utf8CharLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star_p != std::string::npos) {
      p = star_p;
      star_n += Utf8CharLength(name, star_n);
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string RemoveExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int32_t DosDateTime(time_t t) {
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return -1;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

void NoteSynced(FileLocks& Locks, uint64_t Covered) {
  uint64_t was = Locks.synced.load(std::memory_order_acquire);
  while (was < Covered && !Locks.synced.compare_exchange_weak(was, Covered, std::memory_order_acq_rel)) {
  }
}

}  // namespace

// --- names and attributes ---------------------------------------------------------------

namespace {

bool LookUp(const std::string& name, std::string& path, struct stat& st, bool Follow) {
  path = name;
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  // The entry itself first: it tells whether the name exists as given, and only a link
  // needs a second look at what it points to.
  if (::lstat(name.c_str(), &st) == 0) return !Follow || !S_ISLNK(st.st_mode) || ::stat(name.c_str(), &st) == 0;
  const int first = errno;
  // Only a missing part of the path can be another spelling of an existing one.
  if (first != ENOENT && first != ENOTDIR) return false;
  bool found = false;
  path = ResolveNoting(name, found, nullptr, true);
  if (!found) {
    errno = first;
    return false;
  }
  return (Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

std::string ResolveNoting(const std::string& name, bool& Found, struct stat* Status, bool ExactlyMissing) {
  Found = false;
  if (name.empty()) return name;
  struct stat st;
  if (!ExactlyMissing && ::lstat(name.c_str(), &st) == 0) {
    Found = true;
    if (Status != nullptr) *Status = st;
    return name;
  }
  std::string dir, base;
  SplitPath(name, dir, base);
  if (base.empty()) return dir == "/" ? name : JoinPath(OSResolveFileName(dir), "");
  // The folder's own status (when it exists as resolved and is no link) lets a listing of
  // it made a moment ago answer.
  bool dirFound = false;
  struct stat dirStatus;
  dirStatus.st_mode = 0;  // given only when the folder exists exactly as named
  std::string resolved_dir = (dir.empty() || dir == "/") ? dir : ResolveNoting(dir, dirFound, &dirStatus, false);
  std::string match = FindFolded(resolved_dir, base, dirFound ? &dirStatus : nullptr);
  Found = !match.empty();
  return JoinPath(resolved_dir, match.empty() ? base : match);
}

}  // namespace

std::string OSResolveFileName(const std::string& name) {
  bool found;
  return ResolveNoting(name, found, nullptr, false);
}

int32_t OSFileReadOnly(const std::string& name) {
  std::string path;
  struct stat st;
  if (!LookUp(name, path, st, true)) return -1;
  if (!HasWriteBits(st)) return 1;
  if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    errno = 0;
    return 1;
  }
  return 0;
}

int32_t OSFileAge(const std::string& name) {
  std::string path;
  struct stat st;
  if (!LookUp(name, path, st, true) || S_ISDIR(st.st_mode)) return -1;
  return DosDateTime(st.st_mtime);
}

bool OSFileExists(const std::string& name) {
  // Existence alone: a file whose time cannot be given as a DOS date-time still exists.
  std::string path;
  struct stat st;
  return LookUp(name, path, st, true) && S_ISREG(st.st_mode);
}

// --- opening and closing -------------------------------------------------------------

OSHandle OSOpenFile(const std::string& name, bool ReadOnly, bool Exclusive, bool Temporary,
                    bool Hidden) {
  (void)Temporary;  // only a caching hint; the system's page cache needs none
  (void)Hidden;     // the hidden mark is given at creation
  return OpenHandle(name, ReadOnly, Exclusive, false, false);
}

OSHandle OSOpenFileNoting(const std::string& name, bool& ReadOnly, bool Exclusive, bool& MarkedReadOnly) {
  TReadOnlyNote note;
  MarkedReadOnly = false;
  const OSHandle h = OpenHandle(name, ReadOnly, Exclusive, false, false, false, &note);
  if (h == OS_INVALID_HANDLE) return h;
  MarkedReadOnly = note.Marked;
  ReadOnly = ReadOnly || note.Opened;
  return h;
}

bool OSOpenRefusedBySharing() { return t_refused_by_sharing; }

OSHandle OSCreateFile(const std::string& name, bool Temporary, bool Hidden) {
  (void)Temporary;
  return OpenHandle(name, false, true, true, Hidden);
}

OSHandle OSCreateFileExactly(const std::string& name) {
  const OSHandle h = OpenHandle(name, false, true, true, false, true);
  // A folder spelled in another case than on disk is found the usual way.
  if (h == OS_INVALID_HANDLE && errno == ENOENT) return OpenHandle(name, false, true, true, false, false);
  return h;
}

OSHandle OSOpenOrCreateFileExactly(const std::string& name, bool& Created) {
  Created = false;
  const int common = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;  // no link: see OpenHandle
  // Mostly the file is there: it is opened first, and made only when missing (a second
  // maker in between is met by opening again).
  std::string path = name;
  auto openOrMake = [&] {
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      do {
        fd = ::open(path.c_str(), common);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0 || errno != ENOENT) break;
      do {
        fd = ::open(path.c_str(), common | O_CREAT | O_EXCL, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) Created = true;
      else if (errno != EEXIST) break;
    }
    return fd;
  };
  int fd = openOrMake();
  if (fd < 0 && errno == ENOENT) {
    // A folder spelled in another case than on disk is found the usual way.
    path = OSResolveFileName(name);
    if (path != name) fd = openOrMake();
    else errno = ENOENT;
  }
  if (fd < 0) return OS_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return OS_INVALID_HANDLE;
  }
  if (!S_ISREG(st.st_mode) || !HasWriteBits(st)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return OS_INVALID_HANDLE;
  }
  if (Created) TakeFolderAccess(fd, path, st);
  if (!TakeSharing(fd, true)) {
    // Someone else holds it (it may have opened what was just made here: it stays).
    CloseKeepingErrno(fd);
    Created = false;
    return OS_INVALID_HANDLE;
  }
  if (Created) {
    if (!OSFileOperationPoint(TOSFileOperation::Create, fd, &path)) {
      CloseKeepingErrno(fd);
      return OS_INVALID_HANDLE;
    }
  }
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  file->read_only = false;
  file->fd_writable = true;
  file->held = true;
  file->mode = st.st_mode;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->locks = Registry().LocksOf(FileKey{st.st_dev, st.st_ino});
  return Registry().Add(std::move(file));
}

bool OSStatusWithoutTimes(int Fd, const char* Path, struct stat& Status, bool Follow) {
  struct statx x {};
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE;
  const int asked = Path == nullptr ? ::statx(Fd, "", AT_EMPTY_PATH, kMask, &x)
                                    : ::statx(AT_FDCWD, Path, Follow ? 0 : AT_SYMLINK_NOFOLLOW, kMask, &x);
  if (asked != 0) {
    // A system without statx (or a sandbox that refuses it) answers with every field,
    // times too.
    if (errno != ENOSYS && errno != EPERM) return false;
    if (Path == nullptr) return ::fstat(Fd, &Status) == 0;
    return (Follow ? ::stat(Path, &Status) : ::lstat(Path, &Status)) == 0;
  }
  Status = {};
  Status.st_mode = mode_t(x.stx_mode);
  Status.st_nlink = nlink_t(x.stx_nlink);
  Status.st_ino = ino_t(x.stx_ino);
  Status.st_size = off_t(x.stx_size);
  Status.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  Status.st_uid = uid_t(x.stx_uid);
  Status.st_gid = gid_t(x.stx_gid);
  return true;
}

// From the exclusive marker to the open marker, both included.
constexpr int64_t kMarkerSpan = kSharingLockByte - kExclusiveLockByte + 1;

// Whether a byte range between the markers is held through this handle: then the markers
// are taken and let go one by one, so that a call over both leaves the range alone.
bool HoldsRangesBetweenMarkers(OpenFile& File, OSHandle Handle) {
  std::lock_guard guard(File.locks->mutex);
  for (const auto& [start, range] : File.locks->ranges)
    if (range.owner == Handle) return true;
  return false;
}

bool OSLetGoHold(OSHandle handle) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  std::lock_guard guard(file->position_mutex);
  if (!file->held) {
    errno = EINVAL;
    return false;
  }
  // The mode read while held is no longer the file's alone to know.
  file->held = false;
  // Both markers in one call, when no byte range between them is held through this
  // handle (a journal takes none): the range holds nothing else of this description.
  if (!HoldsRangesBetweenMarkers(*file, handle)) return SetLock(file->fd, F_UNLCK, kExclusiveLockByte, kMarkerSpan) == 0;
  const bool sharing = SetLock(file->fd, F_UNLCK, kSharingLockByte, 1) == 0;
  return SetLock(file->fd, F_UNLCK, kExclusiveLockByte, 1) == 0 && sharing;
}

bool OSTakeHoldAgain(OSHandle handle, int64_t* Size) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  std::lock_guard guard(file->position_mutex);
  if (file->held) return true;
  // Both markers in one call (see OSLetGoHold), write-locked: granted only when nobody
  // else holds either of them, it is the test an exclusive opening makes, and every opening
  // of someone else is refused meanwhile as by the read locks it takes (the handle was
  // opened for writing). A refusal of the one call (someone's lock between the markers, or
  // on one of them) is asked again the usual way, which tells.
  const bool joined = !HoldsRangesBetweenMarkers(*file, handle) &&
                      SetLock(file->fd, F_WRLCK, kExclusiveLockByte, kMarkerSpan) == 0;
  if (!joined && !TakeSharing(file->fd, true)) return false;
  auto letGo = [&] {
    if (joined) {
      SetLock(file->fd, F_UNLCK, kExclusiveLockByte, kMarkerSpan);
      return;
    }
    SetLock(file->fd, F_UNLCK, kSharingLockByte, 1);
    SetLock(file->fd, F_UNLCK, kExclusiveLockByte, 1);
  };
  // Held again, nobody changes its mode: the mode is read once more, as at an opening.
  struct stat st {};
  const bool seen = OSStatusWithoutTimes(file->fd, nullptr, st);
  if (!seen || st.st_nlink == 0) {
    const int err = seen ? ENOENT : errno;
    letGo();
    errno = err;
    return false;
  }
  file->mode = st.st_mode;
  if (Size != nullptr) *Size = int64_t(st.st_size);
  file->held = true;
  return true;
}

OSHandle OSDuplicateHandle(OSHandle handle) {
  auto original = Registry().Find(handle);
  if (!original) return OS_INVALID_HANDLE;
  // A descriptor of its own (not a copy of the first one), so that it carries none of the
  // first one's locks and sharing mode: closing the first still ends them at once. Reading
  // is enough for syncing. It never takes a lock, so one serves every duplicate, for as
  // long as any handle of the file is open.
  int fd;
  {
    std::lock_guard guard(original->locks->mutex);
    if (original->locks->sync_fd < 0) {
      const std::string self = "/proc/self/fd/" + std::to_string(original->fd);
      do {
        fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return OS_INVALID_HANDLE;
      original->locks->sync_fd = fd;
    }
    fd = original->locks->sync_fd;
  }
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  file->owns_fd = false;
  file->read_only = true;
  file->fd_writable = false;
  file->locks = original->locks;
  file->device = original->device;
  file->inode = original->inode;
  return Registry().Add(std::move(file));
}

// Whether the file lies on a network share (or a user-space file system, which may be
// one). Each machine maps such a file on its own: what a process of one writes through
// its mapping a process of another may never see.
static bool OnNetworkShare(int Fd) {
  struct statfs fs {};
  if (::fstatfs(Fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

void* OSMapFileShared(OSHandle handle, int64_t Offset, size_t Length) {
  auto file = Registry().Find(handle);
  if (!file || file->read_only || !file->fd_writable || Offset < 0 || Length == 0) return nullptr;
  struct stat st {};
  if (!OSStatusWithoutTimes(file->fd, nullptr, st)) return nullptr;
  if (OnNetworkShare(file->fd)) return nullptr;
  const auto end = static_cast<off_t>(Offset + int64_t(Length));
  // Another process may grow it at the same moment: to the same size, which changes nothing.
  if (st.st_size < end && ::ftruncate(file->fd, end) != 0) return nullptr;
  // The bytes get their place on the disk now: a mapped page without one is given it when
  // first touched, and on a full disk that touch ends the process with a bus error.
  if (const int refused = ::posix_fallocate(file->fd, static_cast<off_t>(Offset), static_cast<off_t>(Length));
      refused != 0) {
    errno = refused;
    return nullptr;
  }
  void* address = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, static_cast<off_t>(Offset));
  return address == MAP_FAILED ? nullptr : address;
}

void OSUnmapFile(void* Address, size_t Length) {
  if (Address != nullptr) ::munmap(Address, Length);
}

bool OSSetFileMark(OSHandle handle, bool Marked) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  std::lock_guard guard(file->position_mutex);
  mode_t current = file->mode;
  if (!file->held) {
    struct stat st;
    if (!OSStatusWithoutTimes(file->fd, nullptr, st)) return false;
    current = st.st_mode;
  }
  const mode_t mode = Marked ? (current | S_IXUSR) : (current & ~mode_t(S_IXUSR));
  if ((mode & 07777) == (current & 07777)) return true;
  if (::fchmod(file->fd, mode & 07777) != 0) return false;
  // A file system that keeps no modes may answer success and change nothing: each device
  // is asked once whether the mark stuck.
  // The list of devices lives in the handle table, which is never destroyed (the background
  // retirer may still mark a journal while the process runs its exit handlers) and is
  // handed over whole to a forked child.
  const bool kept = Registry().DeviceKeepsModes(file->device, file->held, [&] {
    struct stat st;
    return OSStatusWithoutTimes(file->fd, nullptr, st) && ((st.st_mode & S_IXUSR) != 0) == Marked;
  });
  if (!kept) return false;
  file->mode = (current & ~mode_t(07777)) | (mode & 07777);
  return true;
}

bool OSHandleFileIdentity(OSHandle handle, uint64_t& Device, uint64_t& Inode) {
  auto file = Registry().Find(handle);
  if (!file || file->inode == 0) return false;
  Device = uint64_t(file->device);
  Inode = uint64_t(file->inode);
  return true;
}

bool OSHandleNamesFile(OSHandle handle, const std::string& name) {
  uint64_t device = 0, inode = 0;
  struct stat st;
  if (!OSHandleFileIdentity(handle, device, inode)) return false;
  bool seen = OSStatusWithoutTimes(-1, name.c_str(), st, false);
  if (!seen) seen = OSStatusWithoutTimes(-1, OSResolveFileName(name).c_str(), st, false);
  return seen && uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

int32_t OSHandleFileMark(OSHandle handle) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  std::lock_guard guard(file->position_mutex);
  if (file->held) return (file->mode & S_IXUSR) != 0 ? 1 : 0;
  struct stat st;
  if (!OSStatusWithoutTimes(file->fd, nullptr, st)) return -1;
  return (st.st_mode & S_IXUSR) != 0 ? 1 : 0;
}

int32_t OSFileMark(const std::string& name) {
  struct stat st;
  if (!OSStatusWithoutTimes(-1, name.c_str(), st)) return -1;
  return (st.st_mode & S_IXUSR) != 0 ? 1 : 0;
}

bool OSCloseFile(OSHandle handle) {
  auto file = Registry().Remove(handle);
  if (!file) return false;
  std::lock_guard guard(file->locks->mutex);
  bool ok = true;
  // Closing the descriptor ends its system locks; a user still inside a call on another
  // thread keeps it open until that call returns.
  if (file.use_count() == 1) {
    if (file->owns_fd) ok = ::close(file->fd) == 0 || errno == EINTR;
    file->fd = -1;
  }
  auto& ranges = file->locks->ranges;
  for (auto it = ranges.begin(); it != ranges.end();)
    it = it->second.owner == handle ? ranges.erase(it) : std::next(it);
  return ok;
}

bool OSDeleteFile(const std::string& name) {
  std::string path;
  struct stat st;
  if (!LookUp(name, path, st, false)) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode) && !HasWriteBits(st)) {
    errno = EACCES;  // the read-only attribute protects a file from deletion
    return false;
  }
  return WithFileHeldExclusively(
      path,
      [&] { return OSFileOperationPoint(TOSFileOperation::Unlink, -1, &path) && ::unlink(path.c_str()) == 0; },
      true, &st);
}

bool OSCloseDeletedFile(OSHandle handle) {
  auto file = Registry().Remove(handle);
  if (!file) return false;
  std::lock_guard guard(file->locks->mutex);
  if (file.use_count() == 1) {
    if (file->owns_fd) CloseInBackground(file->fd);
    file->fd = -1;
  }
  auto& ranges = file->locks->ranges;
  for (auto it = ranges.begin(); it != ranges.end();)
    it = it->second.owner == handle ? ranges.erase(it) : std::next(it);
  return true;
}

bool OSDeleteHeldFile(const std::string& name) {
  if (!OSFileOperationPoint(TOSFileOperation::Unlink, -1, &name)) return false;
  if (::unlink(name.c_str()) == 0) return true;
  if (errno != ENOENT) return false;
  // Made in a folder spelled in another case (see OSCreateFileExactly).
  const std::string path = OSResolveFileName(name);
  return path != name && ::unlink(path.c_str()) == 0;
}

bool OSRenameFile(const std::string& old_name, const std::string& new_name) {
  std::string from = OSResolveFileName(old_name);
  struct stat from_st;
  if (::lstat(from.c_str(), &from_st) != 0) return false;
  std::string to = ResolveFolderOnly(new_name);
  // The target must not exist under any case of its name, unless it is the source
  // itself (a change of case).
  std::string existing = OSResolveFileName(to);
  struct stat to_st;
  if (::lstat(existing.c_str(), &to_st) == 0) {
    if (to_st.st_dev != from_st.st_dev || to_st.st_ino != from_st.st_ino) {
      errno = EEXIST;
      return false;
    }
    if (to == from) return true;
  }
  return WithFileHeldExclusively(from, [&] {
    if (!OSFileOperationPoint(TOSFileOperation::Rename, -1, &from, &to)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // File systems without the no-replace flag: the check above has to do.
    if (errno == EINVAL || errno == ENOSYS) return ::rename(from.c_str(), to.c_str()) == 0;
    return false;
  });
}

// --- byte-range locks ----------------------------------------------------------------

bool OSLockFile(OSHandle handle, int64_t Offset, int64_t Length) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  if (Offset < 0 || Length <= 0 || Length - 1 > OS_MAX_LOCK_OFFSET - Offset) {
    errno = EINVAL;
    return false;
  }
  int64_t end = Offset + Length - 1;
  if (Offset <= kExclusiveLockByte && end >= kExclusiveLockByte) {
    errno = EINVAL;  // the marker of the sharing modes
    return false;
  }
  std::lock_guard guard(file->locks->mutex);
  auto& ranges = file->locks->ranges;
  // The last held range starting at or before `end` is the only one that can overlap.
  auto it = ranges.upper_bound(end);
  if (it != ranges.begin() && std::prev(it)->second.end >= Offset) {
    errno = EAGAIN;
    return false;
  }
  // A descriptor that could only be opened for reading takes a read lock: no writer can
  // exist, and the in-process table still keeps this process's users apart.
  if (SetLock(file->fd, file->fd_writable ? F_WRLCK : F_RDLCK, Offset, Length) != 0) {
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  ranges.emplace(Offset, HeldRange{end, handle});
  return true;
}

bool OSUnlockFile(OSHandle handle, int64_t Offset, int64_t Length) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  std::lock_guard guard(file->locks->mutex);
  auto& ranges = file->locks->ranges;
  auto it = ranges.find(Offset);
  if (it == ranges.end() || it->second.owner != handle || Length <= 0 ||
      it->second.end != Offset + Length - 1) {
    errno = ENOLCK;
    return false;
  }
  if (SetLock(file->fd, F_UNLCK, Offset, Length) != 0) return false;
  ranges.erase(it);
  return true;
}

// A range taken over single bytes this handle holds inside it (a record-lock set grown so
// large that one range serves better). The kernel grants the whole range or nothing, and
// merges a description's own locks into it; only this process's table has to be told that
// the single bytes listed, and no others, are ours to fold in.
bool OSLockFileOver(OSHandle handle, int64_t Offset, int64_t Length, const std::vector<int64_t>& Held) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  if (Offset < 0 || Length <= 0 || Length - 1 > OS_MAX_LOCK_OFFSET - Offset) {
    errno = EINVAL;
    return false;
  }
  const int64_t end = Offset + Length - 1;
  if (Offset <= kExclusiveLockByte && end >= kExclusiveLockByte) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard guard(file->locks->mutex);
  auto& ranges = file->locks->ranges;
  auto first = ranges.lower_bound(Offset);
  if (first != ranges.begin() && std::prev(first)->second.end >= Offset) {
    errno = EAGAIN;
    return false;
  }
  auto last = ranges.upper_bound(end);
  for (auto it = first; it != last; ++it) {
    if (it->second.owner != handle || it->second.end != it->first ||
        !std::binary_search(Held.begin(), Held.end(), it->first)) {
      errno = EAGAIN;  // held by another user of this process
      return false;
    }
  }
  if (SetLock(file->fd, file->fd_writable ? F_WRLCK : F_RDLCK, Offset, Length) != 0) {
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  ranges.erase(first, last);
  ranges.emplace(Offset, HeldRange{end, handle});
  return true;
}

// Gives a range back but for the single bytes to keep: the gaps between them are released,
// so a kept byte is never free for a moment. Should the system refuse to split the range
// (it needs memory for each piece), the range goes whole and the kept bytes are locked again
// one by one; the answer is then false.
bool OSUnlockFileKeeping(OSHandle handle, int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  std::lock_guard guard(file->locks->mutex);
  auto& ranges = file->locks->ranges;
  auto it = ranges.find(Offset);
  if (it == ranges.end() || it->second.owner != handle || Length <= 0 ||
      it->second.end != Offset + Length - 1) {
    errno = ENOLCK;
    return false;
  }
  const int64_t end = it->second.end;
  std::vector<int64_t> keep;
  for (int64_t k : Keep)
    if (k >= Offset && k <= end && (keep.empty() || k > keep.back())) keep.push_back(k);
  bool ok = true;
  int64_t from = Offset;
  for (size_t i = 0; i <= keep.size() && ok; ++i) {
    const int64_t to = i < keep.size() ? keep[i] - 1 : end;
    if (to >= from && SetLock(file->fd, F_UNLCK, from, to - from + 1) != 0) ok = false;
    if (i < keep.size()) from = keep[i] + 1;
  }
  ranges.erase(it);
  if (ok) {
    for (int64_t k : keep) ranges.emplace(k, HeldRange{k, handle});
    return true;
  }
  SaveErrno saved;
  SetLock(file->fd, F_UNLCK, Offset, Length);
  for (int64_t k : keep)
    if (SetLock(file->fd, file->fd_writable ? F_WRLCK : F_RDLCK, k, 1) == 0) ranges.emplace(k, HeldRange{k, handle});
  return false;
}

// --- positions, reading and writing ----------------------------------------------------------

int64_t OSSeekFile(OSHandle handle, int32_t Method, int64_t Distance) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  std::lock_guard guard(file->position_mutex);
  int64_t base;
  switch (Method) {
    case OS_SEEK_BEGIN: base = 0; break;
    case OS_SEEK_CURRENT: base = file->position; break;
    case OS_SEEK_END: {
      struct stat st;
      if (!OSStatusWithoutTimes(file->fd, nullptr, st)) return -1;
      base = st.st_size;
      break;
    }
    default: errno = EINVAL; return -1;
  }
  if ((Distance < 0 && base + Distance < 0) || (Distance > 0 && base > INT64_MAX - Distance)) {
    errno = EINVAL;
    return -1;
  }
  file->position = base + Distance;
  return file->position;
}

int32_t OSReadFile(OSHandle handle, void* Buffer, int32_t Count) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard guard(file->position_mutex);
  auto* out = static_cast<char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    ssize_t n = ::pread(file->fd, out + done, static_cast<size_t>(Count - done), file->position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  file->position += done;
  return done;
}

int32_t OSReadFileAt(OSHandle handle, int64_t Position, void* Buffer, int32_t Count) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  if (Count < 0 || Position < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* out = static_cast<char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    ssize_t n = ::pread(file->fd, out + done, static_cast<size_t>(Count - done), Position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0) return -1;
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  return done;
}

namespace {

// A thread's context of the kernel's asynchronous transfers, used to submit a batch of
// positioned reads or writes in one system call. On a file in the page cache the kernel
// does each transfer within the submission; the batch is reaped at once, so nothing stays
// in flight after OSReadFileAtMany or OSWriteFileAtMany returns. Set up on first use; a
// thread whose set-up failed (no support, the system's limit reached) reads and writes
// one by one from then on.
class TBatchContext {
 public:
  static constexpr int32_t kSlots = 128;

  ~TBatchContext() { Drop(); }

  // Submits Count (at most kSlots) reads and waits for all of them; false when the batch
  // could not be handed over (nothing of it was done then and the caller reads alone).
  bool Run(int fd, OSReadRequest* Requests, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) Requests[i].Done = -1;
    int64_t results[kSlots];
    int32_t submitted = 0, reaped = 0;
    if (!Batch(fd, IOCB_CMD_PREAD, Count, [&](int32_t i, iocb& b) {
          b.aio_buf = uint64_t(reinterpret_cast<uintptr_t>(Requests[i].Buffer));
          b.aio_nbytes = uint64_t(Requests[i].Count);
          b.aio_offset = Requests[i].Position;
        }, results, submitted, reaped))
      return false;
    for (int32_t i = 0; i < Count; ++i)
      if (results[i] >= 0) Requests[i].Done = int32_t(results[i]);
    // What was not submitted, or not reaped, is read alone.
    for (int32_t i = 0; i < Count; ++i)
      if (Requests[i].Done < 0 && (i >= submitted || reaped < submitted))
        Requests[i].Done = OSReadFileAtFd(fd, Requests[i]);
    return true;
  }

  // Submits Count (at most kSlots) writes and waits for all of them: Results[i] the bytes
  // the kernel wrote of write i, negative when it was not done or failed; false when the
  // batch could not be handed over (nothing of it was done then).
  // Write i goes to descriptor Fds[i].
  bool RunWrites(const int* Fds, const OSWriteRequest* Requests, int32_t Count, int64_t* Results) {
    int32_t submitted = 0, reaped = 0;
    return Batch(Fds[0], IOCB_CMD_PWRITE, Count, [&](int32_t i, iocb& b) {
      b.aio_fildes = uint32_t(Fds[i]);
      b.aio_buf = uint64_t(reinterpret_cast<uintptr_t>(Requests[i].Buffer));
      b.aio_nbytes = uint64_t(Requests[i].Count);
      b.aio_offset = Requests[i].Position;
    }, Results, submitted, reaped);
  }

  // The rest of a short read (a read the kernel ended early, or the end of the file).
  static int32_t OSReadFileAtFd(int fd, const OSReadRequest& r) {
    auto* out = static_cast<char*>(r.Buffer);
    int32_t done = 0;
    while (done < r.Count) {
      ssize_t n = ::pread(fd, out + done, size_t(r.Count - done), r.Position + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done == 0 ? -1 : done;
      if (n == 0) break;
      done += int32_t(n);
    }
    return done;
  }

 private:
  // One batch: Fill sets each block's buffer, length and offset; Results[i] receives the
  // kernel's result of block i (bytes, or a negative error), -1 for one not reaped.
  template <class Fill>
  bool Batch(int fd, uint16_t Opcode, int32_t Count, Fill&& fill, int64_t* Results, int32_t& submitted,
             int32_t& reaped) {
    if (!Ready()) return false;
    iocb blocks[kSlots];
    iocb* pointers[kSlots];
    for (int32_t i = 0; i < Count; ++i) {
      blocks[i] = iocb{};
      blocks[i].aio_fildes = uint32_t(fd);
      blocks[i].aio_lio_opcode = Opcode;
      fill(i, blocks[i]);
      blocks[i].aio_data = uint64_t(i);
      pointers[i] = &blocks[i];
      Results[i] = -1;
    }
    submitted = reaped = 0;
    while (submitted < Count) {
      const long n = ::syscall(SYS_io_submit, context_, long(Count - submitted), pointers + submitted);
      if (n > 0) {
        submitted += int32_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (submitted == 0) {
        // A context a fork left behind is not the child's: the next batch sets up anew.
        if (n < 0 && errno == EINVAL) context_ = 0;
        return false;
      }
      break;
    }
    io_event events[kSlots];
    while (reaped < submitted) {
      const long n = ::syscall(SYS_io_getevents, context_, long(submitted - reaped),
                               long(submitted - reaped), events, nullptr);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Transfers the kernel still owns must end before their buffers are given back:
        // destroying the context waits for them.
        Drop();
        break;
      }
      for (long e = 0; e < n; ++e) Results[events[e].data] = int64_t(events[e].res);
      reaped += int32_t(n);
    }
    return true;
  }

  bool Ready() {
    if (context_ != 0) return true;
    if (failed_) return false;
    aio_context_t context = 0;
    if (::syscall(SYS_io_setup, long(kSlots), &context) < 0) {
      failed_ = true;
      return false;
    }
    context_ = context;
    return true;
  }
  void Drop() {
    if (context_ != 0) ::syscall(SYS_io_destroy, context_);
    context_ = 0;
  }

  aio_context_t context_ = 0;
  bool failed_ = false;
};

}  // namespace

bool OSReadFileAtMany(OSHandle handle, OSReadRequest* Requests, int32_t Count) {
  auto file = Registry().Find(handle);
  if (!file) {
    for (int32_t i = 0; i < Count; ++i) Requests[i].Done = -1;
    return false;
  }
  thread_local TBatchContext batch;
  for (int32_t at = 0; at < Count;) {
    const int32_t part = std::min(Count - at, TBatchContext::kSlots);
    bool valid = true;
    for (int32_t i = at; i < at + part; ++i)
      if (Requests[i].Count < 0 || Requests[i].Position < 0) valid = false;
    if (!valid || part == 1 || !batch.Run(file->fd, Requests + at, part)) {
      for (int32_t i = at; i < at + part; ++i) {
        OSReadRequest& r = Requests[i];
        r.Done = r.Count < 0 || r.Position < 0 ? -1 : TBatchContext::OSReadFileAtFd(file->fd, r);
      }
    } else {
      // A read the kernel ended short is finished the ordinary way.
      for (int32_t i = at; i < at + part; ++i) {
        OSReadRequest& r = Requests[i];
        if (r.Done >= 0 && r.Done < r.Count) {
          OSReadRequest rest = r;
          rest.Position += r.Done;
          rest.Buffer = static_cast<char*>(r.Buffer) + r.Done;
          rest.Count -= r.Done;
          const int32_t more = TBatchContext::OSReadFileAtFd(file->fd, rest);
          if (more > 0) r.Done += more;
        }
      }
    }
    at += part;
  }
  return true;
}

namespace {

// The writes of OSWriteFileAtMany and OSWriteFilesAtMany: request i goes to descriptor
// Fds[i], of one of Files (each once).
bool WriteAtManyOn(std::span<const std::shared_ptr<OpenFile>> Files, const int* Fds, const OSWriteRequest* Requests,
                   int32_t Count) {
  for (const auto& file : Files)
    if (file->read_only || !file->fd_writable) {
      errno = EACCES;
      return false;
    }
  for (int32_t i = 0; i < Count; ++i)
    if (Requests[i].Count < 0 || Requests[i].Position < 0) {
      errno = EINVAL;
      return false;
    }
  if (Count <= 0) return true;
  // The rest of a write the batch did not finish, as OSWriteFile writes.
  auto finish = [&](int32_t i, int64_t from) {
    const OSWriteRequest& r = Requests[i];
    const auto* in = static_cast<const char*>(r.Buffer);
    while (from < r.Count) {
      ssize_t n = ::pwrite(Fds[i], in + from, size_t(r.Count - from), r.Position + from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      from += n;
    }
    return true;
  };
  bool written = true;
  {
    // Each file's, in one order for every caller. (A write outside a transaction writes a
    // few files: their list needs no allocation.)
    std::byte room[16 * sizeof(std::mutex*)];
    std::pmr::monotonic_buffer_resource arena(room, sizeof room);
    std::pmr::vector<std::mutex*> mutexes(&arena);
    mutexes.reserve(Files.size());
    for (const auto& file : Files) mutexes.push_back(&file->position_mutex);
    std::sort(mutexes.begin(), mutexes.end());
    for (std::mutex* m : mutexes) m->lock();
    struct TUnlock {
      std::pmr::vector<std::mutex*>& Mutexes;
      ~TUnlock() {
        for (auto m = Mutexes.rbegin(); m != Mutexes.rend(); ++m) (*m)->unlock();
      }
    } unlock{mutexes};
    thread_local TBatchContext batch;
    // A few writes (a write outside a transaction: the data block, a handful of index
    // blocks, the headers) go one by one: so they cost less processor time than as a batch,
    // measured side by side; the batch pays where a commit writes many scattered blocks.
    constexpr int32_t kBatchFrom = 32;
    const bool armed = os_injection_detail::gArmed.load(std::memory_order_relaxed);
    for (int32_t at = 0; at < Count && written;) {
      // The kernel is not bound to do a batch in its order: a batch ends before a write
      // over bytes an earlier one of it writes in the same file, so that the later write
      // lands last. A large write goes alone: its copy costs far more than its system call.
      constexpr int32_t kLargeWrite = 64 << 10;
      int32_t part = 1;
      int64_t end = Requests[at].Position + Requests[at].Count;  // the furthest end so far
      for (; Requests[at].Count < kLargeWrite && part < TBatchContext::kSlots && at + part < Count; ++part) {
        const OSWriteRequest& r = Requests[at + part];
        if (r.Count >= kLargeWrite) break;
        if (r.Position < end) {
          bool overlaps = false;
          for (int32_t k = at; k < at + part && !overlaps; ++k)
            overlaps = Fds[k] == Fds[at + part] && r.Position < Requests[k].Position + Requests[k].Count &&
                       Requests[k].Position < r.Position + r.Count;
          if (overlaps) break;
        }
        end = std::max(end, r.Position + r.Count);
      }
      // An armed fault point sees each write of the batch as its own operation, in order,
      // before the batch goes as it would unarmed: a crash point falls between any two of
      // them (a kill there leaves the writes before it done, see OSFileOperationPoint),
      // and a write it fails ends the batch before that write.
      int32_t sent = part;
      if (armed) {
        TOSPendingWrites pending{Fds[at], Requests + at, 0, Fds + at};
        for (int32_t i = at; i < at + part; ++i) {
          const OSWriteRequest& r = Requests[i];
          if (r.Count > 0 && !OSFileOperationPoint(TOSFileOperation::Write, Fds[i], nullptr, nullptr, r.Position,
                                                   r.Buffer, r.Count, &pending)) {
            sent = i - at;
            written = false;
            break;
          }
          pending.Count = i - at + 1;
        }
      }
      int64_t results[TBatchContext::kSlots];
      if (sent < kBatchFrom || !batch.RunWrites(Fds + at, Requests + at, sent, results)) {
        const int saved = errno;
        bool done = true;
        for (int32_t i = at; i < at + sent && done; ++i) done = Requests[i].Count == 0 || finish(i, 0);
        if (written) written = done;
        else errno = saved;
      } else {
        const int saved = errno;
        bool done = true;
        for (int32_t i = at; i < at + sent && done; ++i) done = finish(i, std::max<int64_t>(results[i - at], 0));
        if (written) written = done;
        else errno = saved;
      }
      at += part;
    }
  }
  // Counted once done, so that a sync that starts meanwhile is not taken to cover them.
  for (const auto& file : Files) file->locks->writes.fetch_add(1, std::memory_order_release);
  return written;
}

}  // namespace

bool OSWriteFileAtMany(OSHandle handle, const OSWriteRequest* Requests, int32_t Count) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  const std::vector<int> fds(size_t(std::max(Count, 0)), file->fd);
  return WriteAtManyOn({&file, 1}, fds.data(), Requests, Count);
}

bool OSWriteFilesAtMany(const OSHandle* Handles, const OSWriteRequest* Requests, int32_t Count) {
  // The lists of a few writes (a write outside a transaction) need no allocation.
  std::byte room[2048];
  std::pmr::monotonic_buffer_resource arena(room, sizeof room);
  std::pmr::vector<std::shared_ptr<OpenFile>> files(&arena);
  std::pmr::vector<OSHandle> handles(&arena);
  std::pmr::vector<int> fds(size_t(std::max(Count, 0)), -1, &arena);
  for (int32_t i = 0; i < Count; ++i) {
    const auto known = std::find(handles.begin(), handles.end(), Handles[i]);
    if (known != handles.end()) {
      fds[size_t(i)] = files[size_t(known - handles.begin())]->fd;
      continue;
    }
    auto file = Registry().Find(Handles[i]);
    if (!file) return false;
    fds[size_t(i)] = file->fd;
    handles.push_back(Handles[i]);
    files.push_back(std::move(file));
  }
  return WriteAtManyOn(files, fds.data(), Requests, Count);
}

// The bytes of a gather in one buffer (Total of them), for a test that watches writes.
static std::vector<uint8_t> JoinedAreas(const OSWriteArea* Areas, size_t Count, size_t Total) {
  std::vector<uint8_t> joined;
  joined.reserve(Total);
  for (size_t i = 0; i < Count; ++i) {
    const auto* p = static_cast<const uint8_t*>(Areas[i].Buffer);
    joined.insert(joined.end(), p, p + Areas[i].Count);
  }
  return joined;
}

int64_t OSWriteMappedFill(OSHandle handle, void* Map, size_t Length, size_t Total,
                          void (*Fill)(void* Context, uint8_t* To), void* Context) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  if (file->read_only || !file->fd_writable || Map == nullptr || Total > size_t(INT32_MAX)) {
    errno = file->read_only || !file->fd_writable ? EACCES : EINVAL;
    return -1;
  }
  std::lock_guard guard(file->position_mutex);
  if (file->position < 0 || uint64_t(file->position) > Length || Total > Length - size_t(file->position)) {
    errno = EINVAL;
    return -1;
  }
  auto* at = static_cast<uint8_t*>(Map) + file->position;
  if (os_injection_detail::gArmed.load(std::memory_order_relaxed)) {
    // A test watching the writes sees one write, as of OSWriteFileGather: the bytes are
    // made aside and go in once it let the write be.
    std::vector<uint8_t> made(Total);
    Fill(Context, made.data());
    if (!OSFileOperationPoint(TOSFileOperation::Write, file->fd, nullptr, nullptr, file->position, made.data(),
                              int32_t(Total)))
      return -1;
    if (Total > 0) std::memcpy(at, made.data(), Total);
  } else {
    Fill(Context, at);
  }
  file->position += int64_t(Total);
  file->locks->writes.fetch_add(1, std::memory_order_release);
  return int64_t(Total);
}

int64_t OSWriteMappedGather(OSHandle handle, void* Map, size_t Length, const OSWriteArea* Areas, size_t Count) {
  struct TAreas {
    const OSWriteArea* Areas;
    size_t Count;
  } areas{Areas, Count};
  size_t total = 0;
  for (size_t i = 0; i < Count; ++i) total += Areas[i].Count;
  return OSWriteMappedFill(
      handle, Map, Length, total,
      [](void* Context, uint8_t* To) {
        const auto& a = *static_cast<const TAreas*>(Context);
        for (size_t i = 0; i < a.Count; ++i) {
          if (a.Areas[i].Count == 0) continue;
          std::memcpy(To, a.Areas[i].Buffer, a.Areas[i].Count);
          To += a.Areas[i].Count;
        }
      },
      &areas);
}

int64_t OSWriteFileGather(OSHandle handle, const OSWriteArea* Areas, size_t Count) {
  size_t total = 0;
  for (size_t i = 0; i < Count; ++i) total += Areas[i].Count;
  if (total > size_t(INT32_MAX)) {
    errno = EINVAL;
    return -1;
  }
  if (os_injection_detail::gArmed.load(std::memory_order_relaxed)) {
    // A test watching the writes gets the same single write as before.
    const std::vector<uint8_t> joined = JoinedAreas(Areas, Count, total);
    return OSWriteFile(handle, joined.data(), int32_t(total));
  }
  auto file = Registry().Find(handle);
  if (!file) return -1;
  if (file->read_only || !file->fd_writable) {
    errno = EACCES;
    return -1;
  }
  std::lock_guard guard(file->position_mutex);
  std::vector<iovec> vectors;
  vectors.reserve(std::min<size_t>(Count, IOV_MAX));
  size_t area = 0, within = 0;  // the first byte not yet written
  int64_t done = 0;
  while (area < Count) {
    vectors.clear();
    for (size_t i = area; i < Count && vectors.size() < size_t(IOV_MAX); ++i) {
      const size_t skip = i == area ? within : 0;
      if (Areas[i].Count > skip)
        vectors.push_back({const_cast<uint8_t*>(static_cast<const uint8_t*>(Areas[i].Buffer)) + skip,
                           Areas[i].Count - skip});
    }
    if (vectors.empty()) break;
    const ssize_t n = ::pwritev(file->fd, vectors.data(), int(vectors.size()), file->position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done == 0) return -1;
      break;
    }
    done += n;
    // Past what was written.
    size_t left = size_t(n);
    while (area < Count && left >= Areas[area].Count - within) {
      left -= Areas[area].Count - within;
      ++area;
      within = 0;
    }
    within += left;
  }
  file->position += done;
  file->locks->writes.fetch_add(1, std::memory_order_release);
  return done;
}

int32_t OSWriteFile(OSHandle handle, const void* Buffer, int32_t Count) {
  auto file = Registry().Find(handle);
  if (!file) return -1;
  if (file->read_only || !file->fd_writable) {
    errno = EACCES;
    return -1;
  }
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard guard(file->position_mutex);
  if (!OSFileOperationPoint(TOSFileOperation::Write, file->fd, nullptr, nullptr, file->position, Buffer, Count))
    return -1;
  const auto* in = static_cast<const char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    ssize_t n = ::pwrite(file->fd, in + done, static_cast<size_t>(Count - done), file->position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done == 0) return -1;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  file->position += done;
  // Counted once done, so that a sync that starts meanwhile is not taken to cover it.
  file->locks->writes.fetch_add(1, std::memory_order_release);
  return done;
}

bool OSTruncateFile(OSHandle handle) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  if (file->read_only || !file->fd_writable) {
    errno = EACCES;
    return false;
  }
  std::lock_guard guard(file->position_mutex);
  if (!OSFileOperationPoint(TOSFileOperation::Truncate, file->fd, nullptr, nullptr, file->position))
    return false;
  const bool done = ::ftruncate(file->fd, file->position) == 0;
  file->locks->writes.fetch_add(1, std::memory_order_release);
  return done;
}

bool OSFlushFile(OSHandle handle) {
  auto file = Registry().Find(handle);
  if (!file) return false;
  if (!OSFileOperationPoint(TOSFileOperation::Sync, file->fd, nullptr)) return false;
  // What the sync covers is what was written before it starts.
  const uint64_t covered = file->locks->writes.load(std::memory_order_acquire);
  if (OSSyncsSkipped()) {
    NoteSynced(*file->locks, covered);
    return true;
  }
  // fdatasync writes the data and whatever metadata reading it back needs (the size of a
  // file that grew, its new blocks); only times are left to the system. Every caller syncs
  // for its bytes, so the extra journal commit a time stamp costs buys nothing.
  int r;
  do {
    r = ::fdatasync(file->fd);
  } while (r != 0 && errno == EINTR);
  if (r == 0) NoteSynced(*file->locks, covered);
  return r == 0;
}

bool OSFileUnsynced(OSHandle handle) {
  auto file = Registry().Find(handle);
  if (!file) return true;
  return file->locks->synced.load(std::memory_order_acquire) != file->locks->writes.load(std::memory_order_acquire);
}

namespace os_files_detail {
std::atomic<int32_t> gInPlaceGuard{0};
namespace {
std::atomic<TOSInPlaceGuard> gInPlaceGuardCall{nullptr};
}  // namespace

bool CallInPlaceGuard(const std::string& Path) {
  const TOSInPlaceGuard guard = gInPlaceGuardCall.load(std::memory_order_acquire);
  return guard == nullptr || guard(Path);
}
}  // namespace os_files_detail

void OSSetModelName(TOSModelName IsModel) { gModelName.store(IsModel, std::memory_order_release); }

bool OSTakeFolderAccess(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) TakeFolderAccess(fd, Path, st);
  ::close(fd);
  return ok;
}

void OSSetInPlaceGuard(TOSInPlaceGuard Guard) {
  os_files_detail::gInPlaceGuardCall.store(Guard, std::memory_order_release);
}

void OSInPlaceGuardNeeded(int32_t Delta) {
  os_files_detail::gInPlaceGuard.fetch_add(Delta, std::memory_order_acq_rel);
}

bool OSPathExistsExactly(const std::string& name) { return ExistsExactly(name); }

bool OSSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool OSLinkFile(const std::string& existing, const std::string& new_name) {
  if (!OSFileOperationPoint(TOSFileOperation::Link, -1, &existing, &new_name)) return false;
  return ::link(existing.c_str(), new_name.c_str()) == 0;
}

std::string OSFoldFileName(const std::string& name) { return FoldName(name); }

bool OSSyncPath(const std::string& name) {
  std::string path = OSResolveFileName(name.empty() ? std::string(".") : name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = OSFileOperationPoint(TOSFileOperation::Sync, -1, &path);
  if (ok && !OSSyncsSkipped()) {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Some file systems cannot sync a folder; that is no failure of the file's own sync.
    ok = r == 0 || errno == EINVAL || errno == EROFS;
  }
  CloseKeepingErrno(fd);
  return ok;
}

// --- file search -----------------------------------------------------------------------------

bool OSFileNameMatches(const std::string& name, const std::string& pattern) {
  std::string n = FoldName(name), p = FoldName(pattern);
  if (MatchFolded(n, p)) return true;
  // "name.*" also finds "name" without any extension, as "*.*" finds every file.
  return p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 &&
         MatchFolded(n, p.substr(0, p.size() - 2));
}

void ListFiles(std::vector<std::string>& List, const std::string& Mask, bool KeepExtensions) {
  List.clear();
  std::string dir, pattern;
  SplitPath(Mask, dir, pattern);
  std::string folder = (dir.empty() || dir == "/") ? dir : OSResolveFileName(dir);
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return;
  std::vector<std::pair<std::string, std::string>> found;  // folded name, name
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry.empty() || entry[0] == '.') continue;  // also "." and ".."
    if (!OSFileNameMatches(entry, pattern)) continue;
    std::string path = JoinPath(folder, entry);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    char mark;
    if (::getxattr(path.c_str(), kHiddenAttribute, &mark, 1) >= 0) continue;
    found.emplace_back(FoldName(entry), entry);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  for (auto& f : found) List.push_back(KeepExtensions ? f.second : RemoveExtension(f.second));
}

}  // namespace kolvex
