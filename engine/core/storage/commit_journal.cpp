// The commit journal (see commit_journal.h for the protocol and the file layout).
#include "engine/core/storage/commit_journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <memory>
#include <memory_resource>
#include <map>
#include <cerrno>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <thread>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/fork_locks.h"
#include "engine/core/os/os_files.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/os/side_work.h"
#include "engine/core/storage/crc32.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/text/names.h"

namespace kolvex {

namespace {

// A journal of the first layout is its whole file; one of the second gives its length in its
// head and leaves whatever follows it alone; a retired one is neither.
constexpr char kMagic[8] = {'K', 'V', 'X', 'J', 'R', 'N', '0', '1'};
constexpr char kMagic2[8] = {'K', 'V', 'X', 'J', 'R', 'N', '0', '2'};
constexpr char kMagic3[8] = {'K', 'V', 'X', 'J', 'R', 'N', '0', '3'};
constexpr char kRetiredMagic[8] = {'K', 'V', 'X', 'J', 'R', 'N', '0', '0'};
// A retired journal of the third layout: the rest of it (its sequence) still reads.
constexpr char kRetiredMagic3[8] = {'K', 'V', 'X', 'J', 'R', 'T', '0', '3'};
constexpr char kCommitMagic[8] = {'K', 'V', 'X', 'C', 'M', 'T', '0', '1'};
constexpr size_t kHeadFixed = 24;
constexpr size_t kHeadFixed2 = 32;
constexpr size_t kHeadFixed3 = 40;
constexpr size_t kCommitSize = 24;
constexpr size_t kRecordHead = 19;
constexpr uint8_t kWrite = 1, kTruncate = 2, kOldSize = 3, kUndoMark = 4, kHeads = 5;
// A heads record's data: block size and head width, then groups of first block and count.
constexpr size_t kHeadsFixed = 6;
constexpr size_t kHeadsGroup = 8;
// A journal larger than this is not one of ours.
constexpr int64_t kMaxJournalBytes = int64_t(1) << 31;
// Appended bytes from which a commit writes them straight in place (1 MiB): below it the
// two extra syncs would cost more than journaling the data.
constexpr int64_t kDirectThreshold = int64_t(1) << 20;
// The captured writes' bytes are kept in blocks of at least this size (1 MiB), which never
// move: a large commit's data is copied once, not again each time a buffer outgrows itself.
constexpr size_t kCaptureBlock = size_t(1) << 20;
// A retired journal file larger than this and four times its last journal is cut back.
constexpr int64_t kShrinkFrom = int64_t(1) << 20;
// A commit of at most this many files finds a file's entry by looking through them all.
constexpr size_t kFilesLookedThrough = 16;
// JournalMap: the kept journal file of a writer outside a transaction that writes again
// and again is written through a shared mapping of its start, in steps of 64 KiB, for
// journals up to 512 KiB (larger ones are written with a system call). A copy into pages
// that stay mapped costs no system call, no page lookup and no time stamp per write, and a
// killed process leaves its bytes in the file as a write would: what a journal written
// that way promises is the same, the death of its process, not a power failure (it is
// not synced either way, and its records' CRCs tell a torn one). The file grows to cover
// the mapping; bytes past the journal mean nothing.
constexpr size_t kJournalMapStep = size_t(64) << 10;
constexpr int64_t kJournalMapMost = int64_t(512) << 10;
// A chain of journals in one standing file (see commit_journal.h) takes no further commit
// once it holds this many journals or reaches this many bytes: the recovery reads it whole.
constexpr int kMaxChained = 1024;
constexpr int64_t kMaxChainBytes = int64_t(8) << 20;
// How long a job waits for commits to chain after it before its table syncs begin: about
// what a sync costs.
constexpr std::chrono::microseconds kChainWait{1000};

// Capture blocks handed back by finished journals, for the next commit. A block of this
// size comes fresh from the system each time, and a large commit would fault in every page
// of its copy again, which on a busy machine costs more than the copy itself. At most
// kKeptCaptureBlocks wait here (32 MiB); the rest go back to the system.
constexpr size_t kKeptCaptureBlocks = 32;

class TCaptureBlocks {
 public:
  static std::unique_ptr<uint8_t[]> Take() {
    TCaptureBlocks& p = Get();
    {
      std::lock_guard guard(p.FMutex);
      if (!p.FFree.empty()) {
        std::unique_ptr<uint8_t[]> block = std::move(p.FFree.back());
        p.FFree.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(kCaptureBlock);
  }
  static void Give(std::unique_ptr<uint8_t[]> Block) noexcept {
    TCaptureBlocks& p = Get();
    std::lock_guard guard(p.FMutex);
    if (p.FFree.size() < kKeptCaptureBlocks) p.FFree.push_back(std::move(Block));
  }

 private:
  // Never destroyed: a journal may still give back its blocks while the process ends.
  static TCaptureBlocks& Get() {
    static TCaptureBlocks* pool = [] {
      auto* p = new TCaptureBlocks();
      p->FFree.reserve(kKeptCaptureBlocks);
      return p;
    }();
    return *pool;
  }
  std::mutex FMutex;
  std::vector<std::unique_ptr<uint8_t[]>> FFree;
};

// Little-endian, Bytes at once (a journal's head and record heads are made per write).
template <int Bytes>
void PutLE(std::vector<uint8_t>& v, uint64_t x) {
  uint8_t b[Bytes];
  for (int i = 0; i < Bytes; ++i) b[i] = uint8_t(x >> (8 * i));
  v.insert(v.end(), b, b + Bytes);
}
void Put16(std::vector<uint8_t>& v, uint16_t x) { PutLE<2>(v, x); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { PutLE<4>(v, x); }
void Put64(std::vector<uint8_t>& v, uint64_t x) { PutLE<8>(v, x); }
uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t x = 0;
  for (int i = bytes - 1; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}
void PutName(std::vector<uint8_t>& v, const std::string& name) {
  Put16(v, uint16_t(name.size()));
  v.insert(v.end(), name.begin(), name.end());
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RetiredMagic(const uint8_t* Magic) {
  return std::memcmp(Magic, kRetiredMagic, 8) == 0 || std::memcmp(Magic, kRetiredMagic3, 8) == 0;
}

// "x.kjn" -> "x.kj2" (and the second name of a name without the extension: itself + ".kj2").
std::string SecondName(const std::string& Path) {
  const size_t extension = std::strlen(kJournalExtension);
  if (Path.size() >= extension && Path.compare(Path.size() - extension, extension, kJournalExtension) == 0)
    return Path.substr(0, Path.size() - extension) + kJournalSecondExtension;
  return Path + kJournalSecondExtension;
}

// Descriptors of the standing journal files this process looked at, kept open between the
// looks: a commit looks at its table's files each time, and a name that still names the
// file held answers with one status look and one read of the head, instead of an open, a
// status look, a read and a close. Plain descriptors for reading, outside the process's file
// registry and without any lock, so that they stand in nobody's way (as TKOLVEXJournalWatch's
// does). What is read is always the file's head as it is now; only the opening is spared.
// A kept file whose name is deleted still holds its blocks, so deleting a journal name here
// forgets it at once.
class TJournalHeads {
 public:
  // The head of the file Path names: Bytes read (-1 when it cannot be read), Mode its mode.
  // False when the name is missing (errno ENOENT) or cannot be opened.
  static bool Read(const std::string& Path, uint8_t* Head, size_t Size, ssize_t& Bytes, mode_t& Mode) {
    std::lock_guard guard(Mutex());
    auto& kept = Kept();
    struct stat st {};
    if (!OSStatusWithoutTimes(-1, Path.c_str(), st)) {
      const int err = errno;
      Drop(Path);
      errno = err;
      return false;
    }
    auto found = kept.find(Path);
    if (found == kept.end() || found->second.Device != st.st_dev || found->second.Inode != st.st_ino) {
      Drop(Path);
      int fd;
      do {
        fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return false;
      // The file opened is the one read, whatever the name named a moment earlier.
      if (!OSStatusWithoutTimes(fd, nullptr, st)) st.st_mode = 0;
      if (!S_ISREG(st.st_mode)) {
        // Not kept: read once, as the look always did.
        Mode = st.st_mode;
        Bytes = ::pread(fd, Head, Size, 0);
        ::close(fd);
        return true;
      }
      if (kept.size() >= kMaxKept) Drop(kept.begin()->first);
      found = kept.emplace(Path, TKept{fd, st.st_dev, st.st_ino}).first;
    }
    Mode = st.st_mode;
    do {
      Bytes = ::pread(found->second.Fd, Head, Size, 0);
    } while (Bytes < 0 && errno == EINTR);
    return true;
  }
  static void Forget(const std::string& Path) {
    std::lock_guard guard(Mutex());
    Drop(Path);
  }

  // Held across a fork (see TRetirer::HandForks); the child inherits the descriptors.
  static void HoldForFork() { Mutex().lock(); }
  static void ReleaseAfterFork() { Mutex().unlock(); }
  static void FreshAfterFork() { RemakeHeldLockAfterFork(Mutex()); }

 private:
  // One per standing journal file of the tables in use: a bound on the descriptors.
  static constexpr size_t kMaxKept = 64;
  struct TKept {
    int Fd;
    dev_t Device;
    ino_t Inode;
  };
  static void Drop(const std::string& Path) {
    auto found = Kept().find(Path);
    if (found == Kept().end()) return;
    ::close(found->second.Fd);
    Kept().erase(found);
  }
  // Never destroyed: the retirer may still look while the process runs its exit handlers.
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::map<std::string, TKept>& Kept() {
    static auto& map = *new std::map<std::string, TKept>;
    return map;
  }
};

// The journal files this process has seen retired with its own eyes: retired them itself,
// or read a retired head under their mark. A file carries the retired mark only after its
// retired head is written, and both stay as they are seen for as long as the machine runs:
// only a power failure can leave a mark without the head it follows (neither is synced).
// This process, running, has seen none since it looked. So a file it saw retired that
// carries the mark now is retired now, whatever was done to it meanwhile (a later commit of
// another process clears the mark first, and sets it only once retired again), and the
// look for a left-over journal need not open and read it. Files are told by device and
// file number, which a deleted file may hand on to a new one: that one's mark means just
// the same.
class TRetiredHere {
 public:
  static void Note(OSHandle Handle) {
    uint64_t device = 0, inode = 0;
    if (!OSHandleFileIdentity(Handle, device, inode)) return;
    std::lock_guard guard(Mutex());
    auto& seen = Seen();
    if (seen.size() >= kMaxSeen) seen.clear();  // forgetting only costs a look
    seen.insert({device, inode});
  }
  static bool Known(uint64_t Device, uint64_t Inode) {
    std::lock_guard guard(Mutex());
    return Seen().count({Device, Inode}) != 0;
  }
  static void HoldForFork() { Mutex().lock(); }
  static void ReleaseAfterFork() { Mutex().unlock(); }
  static void FreshAfterFork() { RemakeHeldLockAfterFork(Mutex()); }

 private:
  static constexpr size_t kMaxSeen = 1024;
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::set<std::pair<uint64_t, uint64_t>>& Seen() {
    static auto& seen = *new std::set<std::pair<uint64_t, uint64_t>>;
    return seen;
  }
};

// What a write outside a transaction left of its table's two standing journal files: the
// sequence number in each file's head (-1 for a file that is missing) and each file's size,
// both retired (see TKOLVEXCommitJournal::FStandingOwner). The next such write of the same
// writer, told that no other process took the table's write lock (nor the database's) since,
// finds the files as they were left: nobody else writes them without those locks, and a
// recovery only takes a file that is not retired. So it chooses its file and number as
// ChooseStandingFile would, without reading both heads. Everything else this process does to
// the files (a commit of a transaction, a journal of several tables, a recovery, a name
// deleted) forgets what is known of them first. A write whose writer cannot vouch for the
// others reads the numbers again and keeps only the open files (see below), each taken
// again only while its name still names it.
// The files themselves stay open between such writes (Kept), held by nobody (see
// OSLetGoHold): the next write takes its file's hold again instead of opening it, and finds
// it as it left it (still named, still marked retired), or opens it by its name as ever.
// Whoever comes meanwhile, another process or this one, is not stood in the way of.
class TStandingKnown {
 public:
  struct TState {
    uint64_t Owner = 0;
    int64_t Number[2] = {-1, -1};  // of the first file, of the second
    int64_t Size[2] = {-1, -1};    // -1 when not known
    OSHandle Kept[2] = {OS_INVALID_HANDLE, OS_INVALID_HANDLE};  // not held
    // A kept file's bytes from its start, mapped (see JournalMap), and the mapping's length.
    void* Map[2] = {nullptr, nullptr};
    size_t MapLength[2] = {0, 0};
    // Taken out by its writer (see Take): nothing is known of the pair until it is set again.
    bool Taken = false;
    void Unmap(int File) {
      OSUnmapFile(Map[File], MapLength[File]);
      Map[File] = nullptr;
      MapLength[File] = 0;
    }
    // Closes the kept handles and mappings (that were not handed on).
    void Close() {
      for (int i = 0; i < 2; ++i) {
        if (Kept[i] != OS_INVALID_HANDLE) OSCloseFile(Kept[i]);
        Kept[i] = OS_INVALID_HANDLE;
        Unmap(i);
      }
    }
  };
  // A writer's own key, never handed out twice in the process.
  static uint64_t NewOwner() {
    static std::atomic<uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  // Takes out what is known of the pair (First: the table's first journal file, see
  // PairOf): the writer that is about to change the files sets it again once they are
  // retired, so that a write that fails halfway leaves nothing known.
  // The writer's own entry stays in the table, taken, so that setting it again allocates
  // nothing; any other goes.
  static bool Take(const std::string& First, uint64_t Owner, TState& State) {
    std::lock_guard guard(Mutex());
    auto found = Known().find(First);
    if (found == Known().end() || found->second.Taken) return false;
    if (found->second.Owner != Owner) {
      found->second.Close();
      Known().erase(found);
      return false;
    }
    State = found->second;
    found->second = TState();
    found->second.Taken = true;
    return true;
  }
  // Takes over State's kept handles and mappings.
  static void Set(const std::string& First, TState& State) {
    std::lock_guard guard(Mutex());
    if (Known().size() >= kMaxKnown && Known().count(First) == 0) {
      // Forgetting costs a look.
      for (auto& [name, state] : Known()) state.Close();
      Known().clear();
    }
    TState& entry = Known()[First];
    entry.Close();
    entry = State;
    entry.Taken = false;
    State.Kept[0] = State.Kept[1] = OS_INVALID_HANDLE;
    State.Map[0] = State.Map[1] = nullptr;
    State.MapLength[0] = State.MapLength[1] = 0;
  }
  // Path: either file of the pair, or a name of a journal of several tables.
  static void Forget(const std::string& Path) {
    std::lock_guard guard(Mutex());
    if (Known().empty()) return;
    const auto found = Known().find(PairOf(Path));
    if (found == Known().end()) return;
    found->second.Close();
    Known().erase(found);
  }
  // The first file's name of the pair a journal file belongs to.
  static std::string PairOf(const std::string& Path) {
    const size_t second = std::strlen(kJournalSecondExtension);
    if (Path.size() >= second && Path.compare(Path.size() - second, second, kJournalSecondExtension) == 0)
      return Path.substr(0, Path.size() - second) + kJournalExtension;
    return Path;
  }

  // Held across a fork (see TRetirer::HandForks).
  static void HoldForFork() { Mutex().lock(); }
  static void ReleaseAfterFork() { Mutex().unlock(); }
  static void FreshAfterFork() { RemakeHeldLockAfterFork(Mutex()); }

 private:
  static constexpr size_t kMaxKnown = 256;
  // Never destroyed, as the tables of TUndurableRetirements.
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::map<std::string, TState>& Known() {
    static auto& map = *new std::map<std::string, TState>;
    return map;
  }
};

// Deletes a journal name (see OSDeleteFile) and lets go of a descriptor kept of it.
bool DeleteJournalName(const std::string& Path) {
  TStandingKnown::Forget(Path);
  const bool done = OSDeleteFile(Path);
  TJournalHeads::Forget(Path);
  return done;
}

// The sequence number in the head of a journal file, whole or retired: -1 when the file is
// missing, 0 when it has none (an older layout, or no journal's head at all). Unretired
// tells a file that is neither marked nor headed retired: a commit to replay, or one under
// way.
int64_t HeadSequence(const std::string& Path, bool& Unretired) {
  Unretired = false;
  uint8_t head[kHeadFixed3];
  ssize_t n = 0;
  mode_t mode = 0;
  if (!TJournalHeads::Read(Path, head, sizeof head, n, mode)) return errno == ENOENT ? -1 : 0;
  const bool marked = (mode & S_IXUSR) != 0;
  Unretired = !marked && (n < 8 || !RetiredMagic(head)) && n != 0;
  if (n != ssize_t(sizeof head)) return 0;
  if (std::memcmp(head, kMagic3, 8) != 0 && std::memcmp(head, kRetiredMagic3, 8) != 0) return 0;
  return int64_t(Get(head + 32, 8) & 0x7FFFFFFFFFFFFFFFull);
}

std::string JournalBase(const std::string& TableName) {
  // Asked for every write of a table: the thread's last answer is kept (not once the
  // thread's copy is gone, as it ends).
  struct TLast {
    std::string Table, Extension, Base;
    bool& Gone;
    ~TLast() { Gone = true; }
  };
  thread_local bool gone = false;
  const std::string& extension = GetEngineSettings().DataExtension;
  auto make = [&] { return OSFoldFileName(ExtractBaseFileName(TrimName(TableName), extension)) + kJournalExtension; };
  if (gone) return make();
  thread_local TLast last{{}, {}, {}, gone};
  if (!last.Base.empty() && TableName == last.Table && extension == last.Extension) return last.Base;
  last.Base = make();
  last.Table = TableName;
  last.Extension = extension;
  return last.Base;
}

[[noreturn]] void RaiseOS(uint16_t Fallback, const std::string& Table) {
  const uint16_t code = OSError();
  RaiseTableError(code != 0 && code != KOLVEX_OSUNKNOWN ? code : Fallback, Table);
}

// A journal read back: its names, files and records, pointing into Image.
struct ParsedJournal {
  uint64_t Nonce = 0;
  uint64_t Sequence = 0;  // 0 for the older layouts
  std::vector<std::string> JournalNames;
  std::vector<std::string> Files;
  struct Item {
    uint8_t Kind;
    uint16_t FileIndex;
    int64_t Offset;
    uint32_t Length;
    const uint8_t* Data;
  };
  std::vector<Item> Items;
};

// The name lists after the fixed head (journal names, then table file names), read up
// to End: leaves At after them and Crc over the head and the names. False when they do
// not fit or a name could reach outside the journal's folder.
bool ParseNames(const uint8_t* p, size_t End, size_t HeadFixed, ParsedJournal& Out, size_t& At,
                uint32_t& Crc_) {
  const uint64_t names = Get(p + 16, 4), files = Get(p + 20, 4);
  if (names == 0 || names > 65536 || files > 65536) return false;
  At = HeadFixed;
  Crc_ = Crc32(0, p, HeadFixed);
  auto readName = [&](std::string& name) {
    if (End - At < 2) return false;
    const size_t length = size_t(Get(p + At, 2));
    if (End - At - 2 < length) return false;
    Crc_ = Crc32(Crc_, p + At, 2 + length);
    name.assign(reinterpret_cast<const char*>(p + At + 2), length);
    At += 2 + length;
    // A name with a folder in it would reach outside the journal's folder.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
  };
  Out.JournalNames.resize(size_t(names));
  for (std::string& n : Out.JournalNames)
    if (!readName(n)) return false;
  Out.Files.resize(size_t(files));
  for (std::string& n : Out.Files)
    if (!readName(n)) return false;
  return true;
}

// The journal's own bytes in an image of its file: the whole file (first layout) or the
// length its head gives (second layout); false when the image holds no journal's head.
// Short accepts a journal of the second layout whose end is not written yet (its undo part
// is read then) and answers the bytes there are.
bool JournalExtent(std::span<const uint8_t> Image, size_t& Size, size_t& HeadFixed,
                   bool Short = false) {
  if (Image.size() < kHeadFixed) return false;
  const uint8_t* p = Image.data();
  if (std::memcmp(p, kMagic, 8) == 0) {
    Size = Image.size();
    HeadFixed = kHeadFixed;
    return true;
  }
  if (std::memcmp(p, kMagic2, 8) == 0)
    HeadFixed = kHeadFixed2;
  else if (std::memcmp(p, kMagic3, 8) == 0)
    HeadFixed = kHeadFixed3;
  else
    return false;
  if (Image.size() < HeadFixed) return false;
  const uint64_t length = Get(p + 24, 8);
  if (length < HeadFixed || (length > Image.size() && !Short)) return false;
  Size = size_t(std::min<uint64_t>(length, Image.size()));
  return true;
}

// Walks a heads record's data: Visit(position, head bytes, width) for each head in order;
// false, visiting nothing more, once the data is found malformed (bounds, sizes, an
// offset past what a file can hold).
template <typename TVisit>
bool WalkHeads(int64_t Offset, const uint8_t* Data, size_t Length, TVisit&& Visit) {
  if (Length < kHeadsFixed) return false;
  const uint64_t stride = Get(Data, 4), width = Get(Data + 4, 2);
  if (stride == 0 || width == 0 || width > stride || stride > uint64_t(INT32_MAX)) return false;
  size_t at = kHeadsFixed;
  while (at < Length) {
    if (Length - at < kHeadsGroup) return false;
    const uint64_t first = Get(Data + at, 4), count = Get(Data + at + 4, 4);
    at += kHeadsGroup;
    if (count == 0 || (Length - at) / width < count) return false;
    // Every position stays well inside a file the journal could describe.
    if (first + count > uint64_t(UINT32_MAX) || uint64_t(Offset) > uint64_t(INT64_MAX / 2) ||
        (first + count - 1) * stride + width > uint64_t(INT64_MAX / 2))
      return false;
    for (uint64_t k = 0; k < count; ++k) {
      if (!Visit(int64_t(uint64_t(Offset) + (first + k) * stride), Data + at, size_t(width))) return false;
      at += size_t(width);
    }
  }
  return true;
}

bool HeadsWellFormed(int64_t Offset, const uint8_t* Data, size_t Length) {
  return WalkHeads(Offset, Data, Length, [](int64_t, const uint8_t*, size_t) { return true; });
}

bool Parse(std::span<const uint8_t> Image, ParsedJournal& Out) {
  size_t size = 0, headFixed = 0;
  if (!JournalExtent(Image, size, headFixed)) return false;
  if (size < headFixed + kCommitSize) return false;
  const uint8_t* p = Image.data();
  const uint8_t* commit = p + size - kCommitSize;
  if (std::memcmp(commit, kCommitMagic, 8) != 0) return false;
  Out.Nonce = Get(p + 8, 8);
  if (headFixed == kHeadFixed3) Out.Sequence = Get(p + 32, 8);
  if (Get(commit + 8, 8) != Out.Nonce) return false;
  const uint64_t recordCount = Get(commit + 16, 4);
  const uint32_t expected = uint32_t(Get(commit + 20, 4));
  const size_t end = size - kCommitSize;
  size_t at = 0;
  uint32_t crc = 0;
  if (!ParseNames(p, end, headFixed, Out, at, crc)) return false;
  const uint64_t files = Out.Files.size();
  while (at < end) {
    if (end - at < kRecordHead) return false;
    ParsedJournal::Item item;
    item.Kind = p[at];
    item.FileIndex = uint16_t(Get(p + at + 1, 2));
    item.Offset = int64_t(Get(p + at + 3, 8));
    item.Length = uint32_t(Get(p + at + 11, 4));
    const uint32_t dataCrc = uint32_t(Get(p + at + 15, 4));
    crc = Crc32(crc, p + at, kRecordHead);
    at += kRecordHead;
    if (item.Kind < kWrite || item.Kind > kHeads || item.FileIndex >= files || item.Offset < 0 ||
        end - at < item.Length || (item.Kind != kWrite && item.Kind != kHeads && item.Length != 0))
      return false;
    item.Data = p + at;
    if (item.Kind == kHeads && !HeadsWellFormed(item.Offset, item.Data, item.Length)) return false;
    // The undo mark's field is the running CRC, not a data CRC; the commit CRC covers it.
    if (item.Kind != kUndoMark && Crc32(0, item.Data, item.Length) != dataCrc) return false;
    at += item.Length;
    Out.Items.push_back(item);
  }
  return crc == expected && recordCount == Out.Items.size();
}

// The undo part of a journal whose commit record is missing: the sizes its files had
// before the commit wrote past their ends, sealed by the undo mark (whose CRC field holds
// the CRC of the head and of every record head before it). Answers false when there is
// none or it is not whole: then the commit never touched the table files.
bool ParseUndo(std::span<const uint8_t> Image, ParsedJournal& Out) {
  size_t size = 0, headFixed = 0;
  if (!JournalExtent(Image, size, headFixed, true)) return false;
  const uint8_t* p = Image.data();
  Out.Nonce = Get(p + 8, 8);
  if (headFixed == kHeadFixed3) Out.Sequence = Get(p + 32, 8);
  size_t at = 0;
  uint32_t crc = 0;
  if (!ParseNames(p, size, headFixed, Out, at, crc)) return false;
  const uint64_t files = Out.Files.size();
  Out.Items.clear();
  while (size - at >= kRecordHead) {
    ParsedJournal::Item item;
    item.Kind = p[at];
    item.FileIndex = uint16_t(Get(p + at + 1, 2));
    item.Offset = int64_t(Get(p + at + 3, 8));
    item.Length = uint32_t(Get(p + at + 11, 4));
    const uint32_t field = uint32_t(Get(p + at + 15, 4));
    item.Data = nullptr;
    if (item.Kind == kUndoMark)
      return item.Length == 0 && item.FileIndex == 0 && uint64_t(item.Offset) == Out.Items.size() &&
             field == crc && !Out.Items.empty();
    if (item.Kind != kOldSize || item.FileIndex >= files || item.Offset < 0 || item.Length != 0)
      return false;
    crc = Crc32(crc, p + at, kRecordHead);
    at += kRecordHead;
    Out.Items.push_back(item);
  }
  return false;
}

}  // namespace

// --- retiring in the background --------------------------------------------------------------

namespace {

// Retirements that are not durable yet, by journal name (folded, without folder): what to
// sync to make each durable (the journal file, or the folder its names were deleted from).
// A power failure could bring such a journal back whole, to be replayed over whatever was
// written in place since: a write in place outside a commit makes it durable first (see
// GuardWriteInPlace). The next commit of the table makes it durable anyway: its own
// journal's sync overwrites or replaces the old one. Retirements of other processes are
// noted as they are seen (see NoteSeen): this process cannot know whether they are durable.
class TUndurableRetirements {
 public:
  static void Note(const std::string& Name, const std::string& SyncPath) {
    std::lock_guard guard(Mutex());
    auto& map = Map();
    auto [at, added] = map.try_emplace(Name);
    at->second.insert(SyncPath);
    if (added) OSInPlaceGuardNeeded(+1);
  }
  // A retired journal file found by a look at the table (a retirement of any process, of
  // which this one cannot tell whether it is durable yet).
  static void NoteSeen(const std::string& Path) { Note(FileNamePart(Path), Path); }
  static void Forget(const std::string& Name) {
    std::lock_guard guard(Mutex());
    if (Map().erase(Name) != 0) OSInPlaceGuardNeeded(-1);
  }
  // Syncs what the retirement of Name needs, if any; false when a sync failed (the
  // retirement stays noted then).
  static bool MakeDurable(const std::string& Name) {
    std::set<std::string> paths;
    {
      std::lock_guard guard(Mutex());
      auto found = Map().find(Name);
      if (found == Map().end()) return true;
      paths = std::move(found->second);
      Map().erase(found);
      OSInPlaceGuardNeeded(-1);
    }
    bool all = true;
    for (const std::string& p : paths) {
      // A journal file deleted since (a swap) is durable through its folder; a folder that
      // is gone holds nothing to replay.
      bool ok = OSSyncPath(p);
      if (!ok && errno == ENOENT) {
        const size_t slash = p.find_last_of('/');
        ok = slash == std::string::npos || OSSyncPath(p.substr(0, slash + 1)) || errno == ENOENT;
      }
      if (!ok) {
        const int saved = errno;
        Note(Name, p);
        errno = saved;
        all = false;
      }
    }
    return all;
  }

  // Held across a fork (see TRetirer::HandForks).
  static void HoldForFork() { Mutex().lock(); }
  static void ReleaseAfterFork() { Mutex().unlock(); }
  static void FreshAfterFork() { RemakeHeldLockAfterFork(Mutex()); }

 private:
  // Never destroyed: the retirer may still note a retirement while the process runs its
  // exit handlers, after statics made later than its own were destroyed.
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::map<std::string, std::set<std::string>>& Map() {
    static auto& map = *new std::map<std::string, std::set<std::string>>;
    return map;
  }
};

std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// Retires a table's standing journal held through h, whose commit is on disk in place (see
// commit_journal.h): its head says it is retired, and its mark tells every process so
// without reading it. Neither needs a sync: a journal whose retirement a power failure
// undoes is replayed, which writes the same bytes once more. A file that cannot be marked
// goes, as a journal of several tables does.
// A chain's head takes the number of its last journal with its retired magic, in one write
// of the head's fixed part, so that the next commit numbers above every journal of it and a
// recovery counts them all retired (the head's own commit CRC then no longer matches: a
// chain stopped there is in place already, and needs none). Unsynced, that write may still
// reach the disk in part: a head with the chain's end number but without the retired magic
// is told by the recovery from a journal to replay (see TornChainRetirement).
// Undurable: the retirement is noted as not durable yet (see TUndurableRetirements), for
// the next write in place to make it so; not that of a journal that was never synced,
// whose write is promised nothing against a power failure (and which would else cost the
// next such write a sync).
// Size, when given, is the file's size before the journal was written, -1 when not known
// (then the file is asked); it comes back as the size the file is left with. True when
// the file stays, retired and marked.
// Keep, when given, takes the handle, let go of (see OSLetGoHold) instead of closed, when
// the file stays; else it is OS_INVALID_HANDLE.
// Map, when given, is a mapping of the file's first MapLength bytes (see JournalMap): the
// retired magic goes through it, and the file is never cut shorter than it.
// LetGo, when given, is called (with Context) while the file is still held, right before it
// is let go or its name deleted: from then on anyone may take the file (see TRetirer).
bool RetireStandingFile(const std::string& Path, OSHandle h, int64_t Length, uint64_t ChainEnd = 0,
                        bool Undurable = true, int64_t* Size = nullptr, OSHandle* Keep = nullptr,
                        void* Map = nullptr, size_t MapLength = 0, void (*LetGo)(void*) = nullptr,
                        void* Context = nullptr) {
  if (Keep != nullptr) *Keep = OS_INVALID_HANDLE;
  bool retired;
  if (ChainEnd == 0 && Map != nullptr) {
    const OSWriteArea magic{kRetiredMagic3, 8};
    retired = OSSeekFile(h, OS_SEEK_BEGIN, 0) == 0 && OSWriteMappedGather(h, Map, MapLength, &magic, 1) == 8;
  } else if (ChainEnd == 0) {
    retired = OSSeekFile(h, OS_SEEK_BEGIN, 0) == 0 && OSWriteFile(h, kRetiredMagic3, 8) == 8;
  } else {
    uint8_t head[kHeadFixed3];
    retired = OSReadFileAt(h, 0, head, int32_t(sizeof head)) == int32_t(sizeof head);
    if (retired) {
      std::memcpy(head, kRetiredMagic3, 8);
      for (int i = 0; i < 8; ++i) head[32 + i] = uint8_t(ChainEnd >> (8 * i));
      retired = OSSeekFile(h, OS_SEEK_BEGIN, 0) == 0 &&
                OSWriteFile(h, head, int32_t(sizeof head)) == int32_t(sizeof head);
    }
  }
  retired = retired && OSSetFileMark(h, true);
  if (retired) {
    TRetiredHere::Note(h);
    // A journal left much larger by a big commit gives its room back. (A size known
    // before the journal was written spares a look: the journal was written from the
    // file's start. Taken wrong, it would only cut bytes past the journal, which mean
    // nothing, or leave them.)
    const int64_t keep = std::max(Length, int64_t(MapLength));
    int64_t size = Size != nullptr && *Size >= 0 ? std::max(*Size, keep) : OSSeekFile(h, OS_SEEK_END, 0);
    if (size > kShrinkFrom && size > 4 * keep && OSSeekFile(h, OS_SEEK_BEGIN, keep) == keep && OSTruncateFile(h))
      size = keep;
    if (Size != nullptr) *Size = size;
    if (LetGo != nullptr) LetGo(Context);
    if (Keep != nullptr && OSLetGoHold(h)) *Keep = h;
    else OSCloseFile(h);
    if (Undurable) TUndurableRetirements::Note(FileNamePart(Path), Path);
    return true;
  }
  if (Size != nullptr) *Size = -1;
  TStandingKnown::Forget(Path);
  if (LetGo != nullptr) LetGo(Context);
  if (OSDeleteHeldFile(Path)) {
    TJournalHeads::Forget(Path);
    OSCloseDeletedFile(h);
    // Made durable at once (this is rare): a name of a table's pair that could come back
    // after the next commit took the other file would stand there with its number.
    if (!OSSyncPath(FolderOf(Path))) TUndurableRetirements::Note(FileNamePart(Path), FolderOf(Path));
  } else {
    OSCloseFile(h);
  }
  return false;
}

// A commit of one table returns once its journal is on disk and its writes are in place:
// syncing the table files and then retiring the journal is done on a thread of its own
// meanwhile. Until that is done the journal stays held and unmarked, so every other process
// that takes one of the table's locks waits for it (as for a commit under way), and this
// process waits for it before it looks at, writes or drops that journal. A sync that fails
// leaves the journal as it is: the commit stands in it, and the next user replays it.
class TRetirer {
 public:
  struct Job {
    std::string Path;
    std::string Pair;  // the table's first journal name, for both of its files
    OSHandle Journal = OS_INVALID_HANDLE;
    std::vector<OSHandle> Files;
    int64_t Length = 0;     // to the end of the last journal of its chain
    uint64_t Sequence = 0;  // of the last journal of its chain
    int Chained = 1;        // journals in the file
    std::chrono::steady_clock::time_point Due;  // of its table syncs, unless someone waits
    bool Extending = false;  // a commit is writing the next journal of the chain
    std::vector<std::pair<uint64_t, uint64_t>> Identities;  // of Files (device, file number)
  };
  // Where a commit chained after a job writes its journal.
  struct TLink {
    std::string Path;
    OSHandle Journal = OS_INVALID_HANDLE;
    int64_t End = 0;
    uint64_t Sequence = 0;  // the chain's last
  };

  // The process's retirer. A child made by fork has none of its parent's thread: it
  // leaves the parent's (whose work the parent finishes) and makes its own.
  static TRetirer& Get() {
    static TRetirer* retirer = nullptr;
    std::lock_guard guard(MadeMutex());
    if (retirer == nullptr || gForked.load(std::memory_order_acquire)) {
      if (retirer != nullptr) gPending.store(0, std::memory_order_release);
      retirer = new TRetirer();
      gForked.store(false, std::memory_order_release);
      static bool registered = (std::atexit([] { Drain(); }), true);
      (void)registered;
    }
    return *retirer;
  }

  // Set up while the program loads, before any thread of it runs. Every lock of the
  // process-wide state is held across a fork, so that a child never finds one held by a
  // thread (the retirer's, say) that it does not have, and the child makes them afresh. A
  // fork is noted as it happens, so that Get's look costs no system call.
  static bool HandForks() {
    ::pthread_atfork(
        [] {
          MadeMutex().lock();
          PoisonMutex().lock();
          TUndurableRetirements::HoldForFork();
          TJournalHeads::HoldForFork();
          TRetiredHere::HoldForFork();
          TStandingKnown::HoldForFork();
        },
        [] {
          TStandingKnown::ReleaseAfterFork();
          TRetiredHere::ReleaseAfterFork();
          TJournalHeads::ReleaseAfterFork();
          TUndurableRetirements::ReleaseAfterFork();
          PoisonMutex().unlock();
          MadeMutex().unlock();
        },
        [] {
          TJournalHeads::FreshAfterFork();
          TRetiredHere::FreshAfterFork();
          TStandingKnown::FreshAfterFork();
          TUndurableRetirements::FreshAfterFork();
          RemakeHeldLockAfterFork(PoisonMutex());
          RemakeHeldLockAfterFork(MadeMutex());
          gForked.store(true);
        });
    return true;
  }

  // True while this process retires no journal at all (nothing to wait for).
  static bool Idle() { return gPending.load(std::memory_order_acquire) == 0; }
  // Waits until no retirement of Path (or of any journal, Path empty) is under way here.
  static void Wait(const std::string& Path) {
    WaitUntil([&](const auto& Paths) { return Path.empty() ? Paths.empty() : Paths.count(Path) == 0; });
  }
  static void Drain() { Wait(std::string()); }
  // Waits until no retirement of a journal in Directory (with its trailing "/") or in a
  // folder below it is under way here: a database also opens tables by a path into a
  // subfolder, and their journals are its own.
  static void WaitFolder(const std::string& Directory) {
    WaitUntil([&](const auto& Paths) {
      for (const std::string& p : Paths)
        if (p.size() > Directory.size() && p.compare(0, Directory.size(), Directory) == 0) return false;
      return true;
    });
  }
  // Waits until A or B is no longer being retired here.
  static void WaitEither(const std::string& A, const std::string& B) {
    WaitUntil([&](const auto& Paths) { return Paths.count(A) == 0 || Paths.count(B) == 0; });
  }
  // A table's pair whose table syncs failed once: no later journal of it is retired (it
  // would stand, with its higher number, over the older one that has to be replayed) until
  // its journals were replayed.
  static bool Poisoned(const std::string& Pair) {
    std::lock_guard guard(PoisonMutex());
    return Poison().count(Pair) != 0;
  }
  // WritesInPlace: what poisons it is a table sync that failed after the writes in place.
  // Until a journal of the pair is left whose writes may not be in place (a write failed),
  // every journal left of it has its writes in place (see PoisonedInPlace).
  static void SetPoisoned(const std::string& Pair, bool On, bool WritesInPlace = false) {
    std::lock_guard guard(PoisonMutex());
    if (!On) {
      Poison().erase(Pair);
      InPlace().erase(Pair);
      return;
    }
    const bool fresh = Poison().insert(Pair).second;
    if (!WritesInPlace) InPlace().erase(Pair);
    else if (fresh) InPlace().insert(Pair);
  }
  // Poisoned by failed table syncs alone: the journals left of the pair hold writes that
  // are in place, as this process reads the table.
  static bool PoisonedInPlace(const std::string& Pair) {
    std::lock_guard guard(PoisonMutex());
    return InPlace().count(Pair) != 0;
  }
  // Waits until no retirement of a journal of that name (without folder) is under way.
  static void WaitName(const std::string& Name) {
    WaitUntil([&](const auto& Paths) {
      for (const std::string& p : Paths)
        if (FileNamePart(p) == Name) return false;
      return true;
    });
  }
  // Waits, while this process retires any journal, until Done holds of the paths it retires.
  template <class TDone>
  static void WaitUntil(TDone Done) {
    if (gPending.load(std::memory_order_acquire) == 0) return;
    TRetirer& r = Get();
    std::unique_lock lock(r.FMutex);
    TWaiting waiting(r);
    r.FDone.wait(lock, [&] { return Done(r.FPaths); });
  }
  // True while this process retires the journal of Path: it is no journal of a dead
  // process, and what it holds is in place already (for this process to read).
  static bool Pending(const std::string& Path) {
    if (gPending.load(std::memory_order_acquire) == 0) return false;
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    return r.FPaths.count(Path) != 0;
  }
  // The same, with the sequence number in the head of the journal being retired: the
  // file is held here until its retirement is done, so nobody else has changed it, and
  // retiring leaves the number in place.
  static bool Pending(const std::string& Path, uint64_t& Sequence) {
    if (gPending.load(std::memory_order_acquire) == 0) return false;
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    auto found = r.FSequences.find(Path);
    if (found == r.FSequences.end()) return false;
    Sequence = found->second;
    return true;
  }

  // A job of the table's pair (Pair) whose table syncs have not begun: the next commit of the
  // table writes its journal after it, in the same file, and is retired with it after one
  // sync of the tables for the whole chain. While the commit is at it the thread leaves the
  // job be; Extend or Release ends that.
  static bool Reserve(const std::string& Pair, TLink& Link) {
    if (gPending.load(std::memory_order_acquire) == 0 || Poisoned(Pair)) return false;
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    for (Job& j : r.FJobs)
      if (j.Pair == Pair && !r.FUnchained && !j.Extending && j.Chained < kMaxChained && j.Length < kMaxChainBytes) {
        j.Extending = true;
        Link = {j.Path, j.Journal, j.Length, j.Sequence};
        return true;
      }
    return false;
  }
  // The chained commit's journal, Length bytes numbered Sequence, is on disk and its writes
  // in place; Files are duplicates of its table files, for the chain's sync.
  static void Extend(const std::string& Path, int64_t Length, uint64_t Sequence, std::vector<OSHandle> Files) {
    std::vector<std::pair<uint64_t, uint64_t>> ids = Identities(Files);
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    Job* job = r.Extending(Path);
    job->Length += Length;
    job->Sequence = Sequence;
    ++job->Chained;
    r.FSequences[Path] = Sequence;
    for (size_t i = 0; i < Files.size(); ++i) {
      if (std::find(job->Identities.begin(), job->Identities.end(), ids[i]) != job->Identities.end() &&
          ids[i].second != 0) {
        OSCloseFile(Files[i]);
        continue;
      }
      job->Files.push_back(Files[i]);
      job->Identities.push_back(ids[i]);
    }
    job->Extending = false;
    r.FWake.notify_one();
  }
  // The chained commit wrote nothing that counts: the chain stays as it was.
  static void Release(const std::string& Path) {
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    r.Extending(Path)->Extending = false;
    r.FWake.notify_one();
  }
  // Tests: while held, no table sync of a job begins (jobs wait, and chain).
  static void Hold(bool On, bool Chain) {
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    r.FHeld = On;
    r.FUnchained = On && !Chain;
    r.FWake.notify_one();
  }
  // Tests: while held, the thread stops after each retirement, its journal let go, until a
  // thread of the process waits for a retirement; Reached is called as it stops.
  static void HoldAfterRetirement(bool On, void (*Reached)()) {
    TRetirer& r = Get();
    std::lock_guard guard(r.FMutex);
    r.FHeldAfter = On;
    r.FReached = Reached;
    r.FWake.notify_all();
  }

  void Submit(Job J) {
    J.Identities = Identities(J.Files);
    J.Due = std::chrono::steady_clock::now() + kChainWait;
    std::lock_guard guard(FMutex);
    if (!FThread.joinable()) FThread = std::thread([this] { Work(); });
    FPaths.insert(J.Path);
    FSequences[J.Path] = J.Sequence;
    gPending.fetch_add(1, std::memory_order_acq_rel);
    // A write in place meanwhile waits for the retirement (see GuardWriteInPlace).
    OSInPlaceGuardNeeded(+1);
    FJobs.push_back(std::move(J));
    FWake.notify_one();
  }

 private:
  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return (!FHeld || FWaiters > 0) && !FJobs.empty() && !FJobs.front().Extending; });
      // A moment for the next commits of the table to chain after the job, so that one
      // sync of its files serves them all; none when someone waits for a retirement.
      if (FWaiters == 0 && std::chrono::steady_clock::now() < FJobs.front().Due) {
        const auto due = FJobs.front().Due;
        FWake.wait_until(lock, due, [this] { return FWaiters > 0 || FHeld || FJobs.front().Extending; });
        continue;
      }
      Job job = std::move(FJobs.front());
      FJobs.pop_front();
      lock.unlock();
      std::vector<char> ok(job.Files.size(), 0);
      std::vector<std::function<void()>> syncs;
      for (size_t i = 0; i < job.Files.size(); ++i)
        syncs.emplace_back([&, i] { ok[i] = OSFlushFile(job.Files[i]) ? 1 : 0; });
      RunSideBySide(syncs);
      bool all = true;
      for (size_t i = 0; i < job.Files.size(); ++i) {
        all = all && ok[i] != 0;
        OSCloseFile(job.Files[i]);
      }
      if (!all) SetPoisoned(job.Pair, true, true);
      // The job stops being this process's own while its journal is still held: once let
      // go, another process may write the table through that file and die in its write,
      // and this process, taking the file for its own retirement still under way, would
      // not look at it (see Pending) and then meet it unretired.
      // The mutex stays taken until the file is let go, so that whoever waits for the
      // retirement here goes on only then.
      struct TForget {
        TRetirer* Retirer;
        const std::string* Path;
        bool Locked = false;
        static void Call(void* Context) {
          auto& f = *static_cast<TForget*>(Context);
          f.Retirer->FMutex.lock();
          f.Locked = true;
          f.Retirer->Forget(*f.Path);
        }
      } forget{this, &job.Path};
      if (all && !Poisoned(job.Pair)) {
        RetireStandingFile(job.Path, job.Journal, job.Length, job.Chained > 1 ? job.Sequence : 0, true, nullptr,
                           nullptr, nullptr, 0, &TForget::Call, &forget);
      } else {
        TForget::Call(&forget);
        OSCloseFile(job.Journal);
      }
      if (forget.Locked)
        lock = std::unique_lock(FMutex, std::adopt_lock);
      else
        lock.lock();
      gPending.fetch_sub(1, std::memory_order_acq_rel);
      OSInPlaceGuardNeeded(-1);
      if (FHeldAfter) {
        if (FReached != nullptr) FReached();
        FWake.wait(lock, [this] { return !FHeldAfter || FWaiters > 0; });
      }
      // Whoever waited for the retirement goes on now that the file is let go.
      FDone.notify_all();
    }
  }

  // A job done with: its journal is no longer this process's own (FMutex held).
  void Forget(const std::string& Path) {
    FPaths.erase(FPaths.find(Path));
    if (FPaths.count(Path) == 0) FSequences.erase(Path);
  }

  // Files told apart by device and number (0, 0 when unknown: never taken for another).
  static std::vector<std::pair<uint64_t, uint64_t>> Identities(const std::vector<OSHandle>& Files) {
    std::vector<std::pair<uint64_t, uint64_t>> ids(Files.size(), {0, 0});
    for (size_t i = 0; i < Files.size(); ++i)
      if (!OSHandleFileIdentity(Files[i], ids[i].first, ids[i].second)) ids[i] = {0, 0};
    return ids;
  }
  Job* Extending(const std::string& Path) {
    for (Job& j : FJobs)
      if (j.Extending && j.Path == Path) return &j;
    std::abort();  // a reservation is only ended by its holder, and its job waits for it
  }

  static std::mutex& MadeMutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  // Never destroyed, as the tables of TUndurableRetirements.
  static std::mutex& PoisonMutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static std::set<std::string>& Poison() {
    static auto& set = *new std::set<std::string>;
    return set;
  }
  static std::set<std::string>& InPlace() {
    static auto& set = *new std::set<std::string>;
    return set;
  }

  static inline std::atomic<int> gPending{0};
  static inline std::atomic<bool> gForked{false};  // in a child made by fork since Get made one
  std::mutex FMutex;
  std::condition_variable FWake, FDone;
  std::deque<Job> FJobs;
  std::multiset<std::string> FPaths;
  std::map<std::string, uint64_t> FSequences;  // of the journals in FPaths
  std::thread FThread;
  bool FHeld = false;
  bool FHeldAfter = false;  // see HoldAfterRetirement
  void (*FReached)() = nullptr;
  bool FUnchained = false;  // held, and no commit chains after a job (tests)
  int FWaiters = 0;  // threads waiting for a retirement
  // Counts a thread waiting (FMutex held) and wakes the retirer from its wait for chains.
  struct TWaiting {
    explicit TWaiting(TRetirer& R) : FRetirer(R) {
      ++FRetirer.FWaiters;
      FRetirer.FWake.notify_one();
    }
    ~TWaiting() { --FRetirer.FWaiters; }
    TRetirer& FRetirer;
  };
};

[[maybe_unused]] const bool gRetirerHandsForks = TRetirer::HandForks();

// Before a table file is written in place outside a commit: a retirement of the table's
// journal still under way is waited for, and one not yet durable is made so. Otherwise a
// power failure could leave the journal whole and the newer write on disk, and the replay
// would write the journal's older bytes over it. The journal's own writes pass.
// Set while this thread writes a commit in place: those writes are in its journal, which is
// on disk, and a replay of the commit just before it (in the table's other journal file)
// comes first; waiting for that one's retirement would make each commit wait for the last
// one's table syncs after all.
thread_local bool tWritingACommit = false;

bool GuardWriteInPlace(const std::string& Path) {
  if (tWritingACommit) return true;
  const std::string base = FileNamePart(Path);
  for (const char* journal : {kJournalExtension, kJournalSecondExtension}) {
    const size_t extension = std::strlen(journal);
    if (base.size() >= extension && base.compare(base.size() - extension, extension, journal) == 0)
      return true;
  }
  const size_t dot = base.find_last_of('.');
  const std::string name = OSFoldFileName(dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) +
                           kJournalExtension;
  const std::string second = SecondName(name);
  TRetirer::WaitName(name);
  TRetirer::WaitName(second);
  const bool first = TUndurableRetirements::MakeDurable(name);
  return TUndurableRetirements::MakeDurable(second) && first;
}

[[maybe_unused]] const bool gGuardSet = (OSSetInPlaceGuard(GuardWriteInPlace), true);

}  // namespace

void WaitForJournalRetirements() { TRetirer::Drain(); }

void WaitForJournalRetirementsIn(const std::string& Directory) { TRetirer::WaitFolder(Directory); }

void HoldJournalRetirements(bool Hold, bool Chain) { TRetirer::Hold(Hold, Chain); }

void HoldJournalsAfterRetirement(bool Hold, void (*Reached)()) { TRetirer::HoldAfterRetirement(Hold, Reached); }

std::string JournalFileName(const std::string& Directory, const std::string& TableName) {
  return Directory + JournalBase(TableName);
}

std::string SecondJournalFileName(const std::string& JournalPath) { return SecondName(JournalPath); }

bool JournalMayBeLeftOver(const std::string& JournalPath) {
  // This process's own retirement under way is no left-over: it is not waited for here,
  // so that the next work on the table overlaps the syncs.
  for (const std::string& path : {JournalPath, SecondName(JournalPath)})
    if (!TRetirer::Pending(path) && OSFileMark(path) == 0) return true;
  return false;
}

bool TKOLVEXJournalWatch::MayBeLeftOver(const std::string& JournalPath) {
  const bool pendingFirst = TRetirer::Pending(JournalPath);
  struct stat st {};
  // Whatever is done to the watched file (its mark set or cleared, a name given or taken,
  // a rename, which some file systems make of a delete while it is open) changes its
  // status time: while that stays, nothing happened to it and its name names it still;
  // nor to the second file, found missing or retired then, as a commit into that one
  // touches the first one's times.
  if (!pendingFirst && FHandle >= 0 && FSecondClear && ::fstat(FHandle, &st) == 0 &&
      st.st_ctim.tv_sec == FChanged.tv_sec && st.st_ctim.tv_nsec == FChanged.tv_nsec && st.st_nlink == 1 &&
      (st.st_mode & S_IXUSR) != 0)
    return false;
  // The second file first: the first file's status time taken after it covers it.
  const std::string second = SecondName(JournalPath);
  bool leftOver = false, secondClear = true;
  // (Its mode alone: its times are never compared.)
  if (OSStatusWithoutTimes(-1, second.c_str(), st)) {
    if ((st.st_mode & S_IXUSR) == 0) {
      secondClear = false;
      leftOver = !TRetirer::Pending(second);
    } else {
      // A retirement seen here may be another process's, not durable yet: a write in
      // place outside a commit makes it so first (a look only runs after a change).
      TUndurableRetirements::NoteSeen(second);
    }
  }
  if (::stat(JournalPath.c_str(), &st) != 0) {
    Forget();
    return leftOver;
  }
  const bool retired = (st.st_mode & S_IXUSR) != 0;
  if (retired) TUndurableRetirements::NoteSeen(JournalPath);
  leftOver = leftOver || (!retired && !pendingFirst);
  // A file of several names (a journal of several tables) is not watched: losing one name
  // would not show.
  if (!retired || st.st_nlink != 1) {
    Forget();
    return leftOver;
  }
  FSecondClear = secondClear;
  if (FHandle >= 0 && st.st_dev == FDevice && st.st_ino == FInode) {
    FChanged = st.st_ctim;  // the same file, retired again after a commit
    return leftOver;
  }
  CloseHandle();
  if (leftOver) {
    FNoted = false;
    return true;
  }
  // Watched from the second look that finds this very file retired on: the first only
  // notes it.
  const bool again = FNoted && uint64_t(st.st_dev) == FNotedDevice && uint64_t(st.st_ino) == FNotedInode;
  FNoted = true;
  FNotedDevice = uint64_t(st.st_dev);
  FNotedInode = uint64_t(st.st_ino);
  if (!again) return false;
  // Watch this file from now on, if the name still names it once it is open.
  const int fd = ::open(JournalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat held {};
  if (::fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
      held.st_ctim.tv_sec == st.st_ctim.tv_sec && held.st_ctim.tv_nsec == st.st_ctim.tv_nsec) {
    FHandle = fd;
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FChanged = st.st_ctim;
  } else {
    ::close(fd);
  }
  return false;
}

void TKOLVEXJournalWatch::Forget() {
  FNoted = false;
  CloseHandle();
}

void TKOLVEXJournalWatch::CloseHandle() {
  if (FHandle < 0) return;
  ::close(FHandle);
  FHandle = -1;
}

bool DropRetiredJournal(const std::string& TableFile) {
  const size_t slash = TableFile.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : TableFile.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? TableFile : TableFile.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  const std::string journal = folder + OSFoldFileName(base) + kJournalExtension;
  bool dropped = false;
  for (const std::string& path : {journal, SecondName(journal)}) {
    TRetirer::Wait(path);
    if (OSFileMark(path) != 1 || !DeleteJournalName(path)) continue;
    // The caller syncs the folder before the files change: that makes the deletion durable.
    TUndurableRetirements::Forget(FileNamePart(path));
    dropped = true;
  }
  return dropped;
}

int32_t CheckJournalImage(const std::vector<uint8_t>& Image) {
  ParsedJournal parsed;
  return Parse(Image, parsed) ? int32_t(parsed.Items.size()) : -1;
}

// --- writing --------------------------------------------------------------------------------

namespace {

// Journals of one process differ by a counter; processes by a random start drawn once
// (the device read costs more than a small commit's own work).
uint64_t NextNonce() {
  static const uint64_t start = [] {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device() ^
           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<uint64_t> counter{0};
  // An odd multiplier spreads consecutive counts over all bits.
  return start ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

// A journal is made for every write of a shared table outside a transaction: the lists of
// the last one of the thread, emptied, serve the next one, so that a write allocates none
// of them (nor its capture block, see TCaptureBlocks). Lists grown large by a big commit
// are let go instead.
struct TKOLVEXCommitJournal::TSpareLists {
  std::vector<FileEntry> Files;
  std::vector<TKOLVEXEngineFile*> Attached;
  std::vector<Record> Records;
  std::vector<THeadsEntry> Heads;
  std::vector<std::shared_ptr<const void>> Owners;
  std::vector<std::string> JournalNames;
  std::vector<TDataBlock> DataBlocks;
  bool Full = false;

  // Null once the thread's own copy is gone (a journal made while the thread ends, by a
  // destructor that runs after it, keeps its lists to itself).
  static TSpareLists* Mine() {
    thread_local bool gone = false;
    struct TMine {
      TSpareLists Lists;
      bool& Gone;
      ~TMine() { Gone = true; }
    };
    thread_local TMine mine{{}, gone};
    return gone ? nullptr : &mine.Lists;
  }
  // Trades the lists with the journal's.
  void Exchange(TKOLVEXCommitJournal& J) {
    J.FFiles.swap(Files);
    J.FAttached.swap(Attached);
    J.FRecordList.swap(Records);
    J.FHeads.swap(Heads);
    J.FOwners.swap(Owners);
    J.FJournalNames.swap(JournalNames);
    J.FDataBlocks.swap(DataBlocks);
  }
  static void Take(TKOLVEXCommitJournal& J) {
    TSpareLists* mine = Mine();
    if (mine == nullptr || !mine->Full) return;
    TSpareLists& s = *mine;
    s.Full = false;
    s.Exchange(J);
    // The capture block comes with its list: the next journal copies into the same pages.
    if (!J.FDataBlocks.empty()) {
      J.FDataBlockSize = J.FDataBlocks.back().Size;
      J.FDataBlockUsed = 0;
    }
  }
  static void Give(TKOLVEXCommitJournal& J) {
    constexpr size_t kKeep = 64;  // entries of any list
    TSpareLists* mine = Mine();
    if (mine == nullptr) return;
    TSpareLists& s = *mine;
    if (s.Full || J.FRecordList.capacity() > kKeep || J.FHeads.capacity() > kKeep || J.FFiles.capacity() > kKeep ||
        J.FOwners.capacity() > kKeep || J.FJournalNames.capacity() > kKeep || J.FDataBlocks.size() > 1 ||
        (J.FDataBlocks.size() == 1 && J.FDataBlocks[0].Size != kCaptureBlock))
      return;
    J.FFiles.clear();
    J.FAttached.clear();
    J.FRecordList.clear();
    J.FHeads.clear();
    J.FOwners.clear();
    J.FJournalNames.clear();
    s.Exchange(J);
    s.Full = true;
  }
};

TKOLVEXCommitJournal::TKOLVEXCommitJournal(std::string Directory)
    : FDirectThreshold(kDirectThreshold), FDirectory(std::move(Directory)), FNonce(NextNonce()) {
  TSpareLists::Take(*this);
  // Room for a write of one table outside a transaction (its three files, a few records
  // of blocks), taken once per thread: such a journal is made for every write.
  FFiles.reserve(3);
  FAttached.reserve(3);
  FRecordList.reserve(16);
  FHeads.reserve(8);
  FOwners.reserve(8);
}

// Files are detached by the tables that attached them (and by Commit); one still attached
// here is released so that it never writes into a journal that is gone.
TKOLVEXCommitJournal::~TKOLVEXCommitJournal() {
  for (TKOLVEXEngineFile* f : FAttached)
    if (f->FCapture == this) f->FCapture = nullptr;
  TSpareLists::Give(*this);
  for (TDataBlock& b : FDataBlocks)
    if (b.Size == kCaptureBlock) TCaptureBlocks::Give(std::move(b.Bytes));
}

void TKOLVEXCommitJournal::BeginTable(const std::string& TableName) {
  FCurrentTable = JournalBase(TableName);
  FCurrentHasWrites = false;
}

void TKOLVEXCommitJournal::Attach(TKOLVEXEngineFile& File) {
  // Only files of the journal's own folder are journaled; a temporary table (a result set
  // in the private folder) is written as before: nothing of it outlives the process.
  if (!File.FIsOpen || File.FInMemory || File.FTemporary || FDirectory.empty() ||
      File.FFileName.compare(0, FDirectory.size(), FDirectory) != 0 ||
      File.FFileName.find('/', FDirectory.size()) != std::string::npos)
    return;
  File.FCapture = this;
  FAttached.push_back(&File);
}

void TKOLVEXCommitJournal::Detach(TKOLVEXEngineFile& File) {
  if (File.FCapture == this) File.FCapture = nullptr;
  FAttached.erase(std::remove(FAttached.begin(), FAttached.end(), &File), FAttached.end());
}

uint16_t TKOLVEXCommitJournal::FileIndexOf(TKOLVEXEngineFile& File) {
  // A commit of a table or two looks among its few files; a larger one keeps an index.
  if (FFiles.size() <= kFilesLookedThrough) {
    for (size_t i = 0; i < FFiles.size(); ++i)
      if (FFiles[i].File == &File) return uint16_t(i);
  } else if (const auto found = FFileIndex.find(&File); found != FFileIndex.end()) {
    return found->second;
  }
  const uint16_t index = uint16_t(FFiles.size());
  FFiles.push_back({FileNamePart(File.FFileName), &File});
  if (FFiles.size() > kFilesLookedThrough) {
    if (FFileIndex.empty())
      for (size_t i = 0; i < FFiles.size(); ++i) FFileIndex.emplace(FFiles[i].File, uint16_t(i));
    else
      FFileIndex.emplace(&File, index);
  }
  return index;
}

void TKOLVEXCommitJournal::CaptureWrite(TKOLVEXEngineFile& File, int64_t Position,
                                        const void* Buffer, int32_t Count) {
  if (!FCurrentHasWrites) {
    FCurrentHasWrites = true;
    bool known = false;
    for (const std::string& n : FJournalNames) known = known || n == FCurrentTable;
    if (!known) FJournalNames.push_back(FCurrentTable);
  }
  Record r;
  r.Kind = Count > 0 ? kWrite : kTruncate;
  r.FileIndex = FileIndexOf(File);
  r.Offset = Position;
  r.Length = Count > 0 ? uint32_t(Count) : 0;
  r.Data = r.Length > 0 ? Keep(static_cast<const uint8_t*>(Buffer), r.Length) : nullptr;
  FRecordList.push_back(r);
  ++FRecordCount;
}

void TKOLVEXCommitJournal::CaptureHeadsWrite(TKOLVEXEngineFile& File, int64_t Position, const uint8_t* Buffer,
                                             int32_t Count, const TKOLVEXWriteHeads& Heads,
                                             std::shared_ptr<const void> Owner) {
  const int64_t stride = Heads.Stride;
  if (Count <= 0 || stride <= 0 || Heads.Width <= 0 || Heads.Width > stride || Count % stride != 0 ||
      Owner == nullptr) {
    CaptureWrite(File, Position, Buffer, Count);
    return;
  }
  const int32_t blocks = int32_t(Count / stride);
  for (const std::vector<int32_t>* list : {&Heads.Heads, &Heads.Whole})
    for (size_t k = 0; k < list->size(); ++k)
      if ((*list)[k] < 0 || (*list)[k] >= blocks || (k > 0 && (*list)[k] <= (*list)[k - 1])) {
        CaptureWrite(File, Position, Buffer, Count);
        return;
      }
  CaptureWrite(File, Position, nullptr, 0);  // the record, its data set below
  Record& r = FRecordList.back();
  r.Kind = kWrite;
  r.Length = uint32_t(Count);
  r.Data = Buffer;
  FOwners.push_back(std::move(Owner));
  THeadsEntry entry;
  // Whole blocks next to each other go in as one range.
  for (const int32_t b : Heads.Whole) {
    const uint32_t from = uint32_t(b * stride), to = uint32_t((b + 1) * stride);
    if (!entry.Whole.empty() && entry.Whole.back().second == from)
      entry.Whole.back().second = to;
    else
      entry.Whole.emplace_back(from, to);
  }
  if (!Heads.Heads.empty()) {
    // Heads of blocks next to each other go in as one group, made where they are kept.
    const size_t width = size_t(Heads.Width);
    size_t groups = 0;
    for (size_t k = 0; k < Heads.Heads.size(); ++k)
      if (k == 0 || Heads.Heads[k] != Heads.Heads[k - 1] + 1) ++groups;
    const size_t length = kHeadsFixed + groups * kHeadsGroup + Heads.Heads.size() * width;
    uint8_t* data = Room(uint32_t(length));
    auto put = [](uint8_t* At, uint32_t X, int Bytes) {
      for (int i = 0; i < Bytes; ++i) At[i] = uint8_t(X >> (8 * i));
    };
    put(data, uint32_t(stride), 4);
    put(data + 4, uint32_t(width), 2);
    size_t at = kHeadsFixed, group = 0;
    uint32_t count = 0;
    for (size_t k = 0; k < Heads.Heads.size(); ++k) {
      const int32_t b = Heads.Heads[k];
      if (k == 0 || b != Heads.Heads[k - 1] + 1) {
        if (k > 0) put(data + group + 4, count, 4);
        group = at;
        count = 0;
        put(data + at, uint32_t(b), 4);
        at += kHeadsGroup;
      }
      ++count;
      std::memcpy(data + at, Buffer + size_t(b) * size_t(stride), width);
      at += width;
    }
    put(data + group + 4, count, 4);
    entry.Length = uint32_t(length);
    entry.Data = data;
  }
  r.Heads = int32_t(FHeads.size());
  FHeads.push_back(std::move(entry));
}

const uint8_t* TKOLVEXCommitJournal::Keep(const uint8_t* Bytes, uint32_t Count) {
  uint8_t* at = Room(Count);
  std::memcpy(at, Bytes, Count);
  return at;
}

uint8_t* TKOLVEXCommitJournal::Room(uint32_t Count) {
  if (FDataBlocks.empty() || FDataBlockSize - FDataBlockUsed < Count) {
    FDataBlockSize = std::max<size_t>(Count, kCaptureBlock);
    FDataBlocks.push_back({FDataBlockSize == kCaptureBlock ? TCaptureBlocks::Take()
                                                           : std::make_unique_for_overwrite<uint8_t[]>(FDataBlockSize),
                           FDataBlockSize});
    FDataBlockUsed = 0;
  }
  uint8_t* at = FDataBlocks.back().Bytes.get() + FDataBlockUsed;
  FDataBlockUsed += Count;
  return at;
}

void TKOLVEXCommitJournal::Head(uint64_t Length, std::vector<uint8_t>& head) const {
  head.insert(head.end(), kMagic3, kMagic3 + 8);
  Put64(head, FNonce);
  Put32(head, uint32_t(FJournalNames.size()));
  Put32(head, uint32_t(FFiles.size()));
  Put64(head, Length);
  Put64(head, FSequence);
  for (const std::string& n : FJournalNames) PutName(head, n);
  for (const FileEntry& f : FFiles) PutName(head, f.Name);
}

size_t TKOLVEXCommitJournal::HeadSize() const {
  size_t size = kHeadFixed3;
  for (const std::string& n : FJournalNames) size += 2 + n.size();
  for (const FileEntry& f : FFiles) size += 2 + f.Name.size();
  return size;
}

namespace {

[[noreturn]] void RaiseWrite(const std::string& Table) { RaiseOS(KOLVEX_WRITEERR, Table); }

// Opens the journal file that stays between the commits of its table. Answers in
// NameDurable whether its name is known to be on disk: a file marked retired was used by
// a finished commit, which synced the folder after making it. A file someone else holds
// for a moment (another process reading it while it opens the table) is waited for.
OSHandle OpenStandingJournal(const std::string& Path, const std::string& ErrorTableName,
                             bool& NameDurable) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool created = false;
    OSHandle h = OSOpenOrCreateFileExactly(Path, created);
    if (h >= 0) {
      const int32_t mark = created ? -1 : OSHandleFileMark(h);
      if (mark == 0) {
        // A journal without the retired mark is either a retired one whose mark was lost
        // with the power (its head says so) or one that still has to be replayed: that is
        // never overwritten here.
        uint8_t magic[8];
        const int32_t n = OSReadFileAt(h, 0, magic, 8);
        if (n > 0 && (n < 8 || !RetiredMagic(magic))) {
          OSCloseFile(h);
          RaiseTableError(KOLVEX_WRITEERR, ErrorTableName);
        }
      }
      NameDurable = mark == 1;
      // Unmarked before the first write: from now on whoever takes the table's lock
      // takes it for a journal to look at.
      if (OSSetFileMark(h, false)) return h;
      // A mark this process may not change (another user's file): a file of its own.
      OSCloseFile(h);
      if (!DeleteJournalName(Path)) RaiseWrite(ErrorTableName);
      continue;
    }
    if (errno != EACCES && errno != EAGAIN) RaiseWrite(ErrorTableName);
    if (OSFileReadOnly(Path) == 1) {
      // Another user's file that this one may not write: replaced by one of its own.
      if (!DeleteJournalName(Path)) RaiseWrite(ErrorTableName);
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) RaiseTableError(KOLVEX_OSEACCES, ErrorTableName);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Looks for a left-over journal of a table's pair (Name: its first journal file) and
// replays or discards it (see RecoverLeftoverJournal).
bool RecoverPair(const std::string& Directory, const std::string& Name, const std::string& TableName,
                 uint32_t WaitMilliseconds, bool Unlocked);

// Which of a table's two standing journal files a commit writes (see commit_journal.h),
// and its sequence number. The file whose retirement is done; of two such the one with
// the older journal (a missing first file counts as oldest, a missing second one as
// newest, so that the second is made only when needed). A file that nobody retires and
// that is not marked retired holds a commit to replay: the commit is refused, unless it is
// one this process left itself after a table sync of the pair failed on the retirer's
// thread (see TRetirer::PoisonedInPlace): its writes are in place as this process reads
// them, and nothing else makes this process look for it (its own writes moved the change
// counters), so it is replayed and retired here, under the table's write lock the caller
// holds, as another process's look would. (A journal left by a failed write in place is
// not: the failed write's process looks again before it reads or writes the table, and
// replays it then.) Numbers gives the number each file holds (-1: missing).
std::string ChooseStandingFile(const std::string& Directory, const std::string& First,
                               const std::string& ErrorTableName, uint64_t& Sequence, int64_t (&Numbers)[2]) {
  const std::string second = SecondName(First);
  for (bool recovered = false;;) {
    // A file this process is retiring is held here: its number is known without a look.
    uint64_t pendingNumber[2] = {0, 0};
    const bool pendingFirst = TRetirer::Pending(First, pendingNumber[0]),
               pendingSecond = TRetirer::Pending(second, pendingNumber[1]);
    if (pendingFirst && pendingSecond) {
      TRetirer::WaitEither(First, second);
      continue;
    }
    bool firstUnretired = false, secondUnretired = false;
    const int64_t first = pendingFirst ? int64_t(pendingNumber[0]) : HeadSequence(First, firstUnretired);
    const int64_t other = pendingSecond ? int64_t(pendingNumber[1]) : HeadSequence(second, secondUnretired);
    Sequence = uint64_t(std::max<int64_t>({first, other, 0})) + 1;
    Numbers[0] = first;
    Numbers[1] = other;
    if (pendingFirst) return second;
    if (pendingSecond) return First;
    if (firstUnretired || secondUnretired) {
      if (recovered || !TRetirer::PoisonedInPlace(First)) RaiseTableError(KOLVEX_WRITEERR, ErrorTableName);
      recovered = true;
      RecoverPair(Directory, First, ErrorTableName, 10000, false);
      continue;
    }
    return other >= 0 && other < first ? second : First;
  }
}

}  // namespace

uint64_t TKOLVEXCommitJournal::NewStandingOwner() { return TStandingKnown::NewOwner(); }

void ForgetStandingJournals(const std::string& JournalPath) { TStandingKnown::Forget(JournalPath); }

// A write outside a transaction makes a small journal each time: the lists it works with
// stay with its thread, cleared, rather than being allocated and freed per write. A commit
// met while its thread's lists are in use (none is known to nest, but nothing forbids it)
// takes lists of its own.
struct TKOLVEXCommitJournal::TScratch {
  struct TPart {
    const uint8_t* Data;  // null: a stretch of Out, from At
    size_t At, Length;
    size_t CrcAt = 0;  // captured data: where in Out its record head's CRC of it goes
  };
  std::vector<int64_t> OldSize;
  std::vector<char> SizeNeeded, Closed, Extended, Compare, Truncated;
  std::vector<TPiece> Pieces, Compared;
  std::vector<uint8_t> Out;
  std::vector<TPart> Parts;
  std::vector<OSWriteArea> Areas;
  std::vector<OSWriteRequest> Writes;  // see WriteRecords
  std::vector<TKOLVEXEngineFile*> WriteFiles, Locked;
  // The byte ranges each file's earlier records write (see JournalPieces), their nodes
  // from one arena that is let go at the end of the commit.
  std::pmr::monotonic_buffer_resource Arena{ArenaStart, sizeof(ArenaStart)};
  alignas(std::max_align_t) std::byte ArenaStart[8192];
  bool Busy = false;

  // Cleared for a commit; lists grown large by a big transaction are given back.
  void Clear() {
    constexpr size_t kKeep = size_t(1) << 16;
    auto clear = [](auto& List) {
      if (List.capacity() * sizeof(List[0]) > kKeep) std::decay_t<decltype(List)>().swap(List);
      else List.clear();
    };
    clear(OldSize);
    clear(SizeNeeded);
    clear(Closed);
    clear(Extended);
    clear(Compare);
    clear(Truncated);
    clear(Pieces);
    clear(Compared);
    clear(Out);
    clear(Parts);
    clear(Areas);
    clear(Writes);
    clear(WriteFiles);
    clear(Locked);
  }

  class TUse {
   public:
    TUse() {
      thread_local TScratch mine;
      if (mine.Busy) {
        FOwn = std::make_unique<TScratch>();
        FScratch = FOwn.get();
      } else {
        FScratch = &mine;
      }
      FScratch->Busy = true;
      FScratch->Clear();
    }
    ~TUse() {
      FScratch->Arena.release();
      FScratch->Busy = false;
    }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    TScratch& operator*() const { return *FScratch; }

   private:
    std::unique_ptr<TScratch> FOwn;
    TScratch* FScratch;
  };
};

void TKOLVEXCommitJournal::Commit(const std::string& ErrorTableName) {
  for (TKOLVEXEngineFile* f : FAttached)
    if (f->FCapture == this) f->FCapture = nullptr;
  FAttached.clear();
  // What this process knows of its tables' journal files holds only for a writer outside a
  // transaction that can vouch for the other processes (see TStandingKnown); any other
  // commit is about to change the files, or cannot tell what others did to them.
  const bool mayKnow = !FSynced && FStandingOwner != 0 && FOthersUnchanged && FJournalNames.size() == 1;
  // Such a writer that cannot vouch for the others still has the files it kept open (and
  // their mappings): it reads their numbers again, and takes a kept file again only while
  // its name still names it. Its state is known again once this write is retired.
  const bool keeps = !FSynced && FStandingOwner != 0 && FJournalNames.size() == 1;
  TStandingKnown::TState heldOver;
  struct THeldOver {
    TStandingKnown::TState& State;
    ~THeldOver() { State.Close(); }
  } heldOverHandles{heldOver};
  if (!mayKnow && keeps) TStandingKnown::Take(FDirectory + FJournalNames.front(), FStandingOwner, heldOver);
  else if (!mayKnow)
    for (const std::string& n : FJournalNames) TStandingKnown::Forget(FDirectory + n);
  if (FRecordCount == 0) return;
  // A commit of several tables waits for the last commits of its tables to be finished:
  // their journal files make room for its own. A commit of one table waits for nothing
  // here: it takes the journal file that is free (see ChooseStandingFile); a file with
  // writes of the last commit not synced yet is journaled whole (see JournalPieces).
  const bool standing = FJournalNames.size() == 1;
  if (!standing)
    for (const std::string& n : FJournalNames) {
      TRetirer::Wait(FDirectory + n);
      TRetirer::Wait(SecondName(FDirectory + n));
    }

  // Writes past a file's old end that nothing before them in this commit reaches into
  // can go straight in place: no committed header refers to those bytes yet. Once a
  // file's truncation or a write crossing its old end is journaled, its later writes are
  // journaled too, so that the replay keeps their order.
  // A commit that is not synced, or whose writes add up to less than FDirectThreshold,
  // writes nothing straight in place; of the files it does not compare (see JournalPieces)
  // it then needs the old size only for writes of blocks: the others go into the journal
  // whole whatever it is (0 stands for it).
  int64_t writeBytes = 0;
  for (const Record& r : FRecordList)
    if (r.Kind == kWrite) writeBytes += int64_t(r.Length);
  const bool mayGoDirect = FSynced && writeBytes >= FDirectThreshold;
  const TScratch::TUse scratchUse;
  TScratch& scratch = *scratchUse;
  std::vector<int64_t>& oldSize = scratch.OldSize;
  oldSize.assign(FFiles.size(), 0);
  std::vector<char>& sizeNeeded = scratch.SizeNeeded;
  sizeNeeded.assign(FFiles.size(), mayGoDirect ? 1 : 0);
  for (const Record& r : FRecordList)
    if (r.Heads >= 0 || FFiles[r.FileIndex].File->FExclusive) sizeNeeded[r.FileIndex] = 1;
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (sizeNeeded[i] != 0) oldSize[i] = FFiles[i].File->GetSize();
  std::vector<char>& closed = scratch.Closed;
  std::vector<char>& extended = scratch.Extended;
  closed.assign(FFiles.size(), 0);
  extended.assign(FFiles.size(), 0);
  // (Empty when nothing goes straight in place, the usual case: nothing to fill per write.)
  FDirect.clear();
  if (mayGoDirect) FDirect.assign(FRecordList.size(), false);
  int64_t directBytes = 0;
  for (size_t i = 0; i < FRecordList.size() && mayGoDirect; ++i) {
    const Record& r = FRecordList[i];
    if (closed[r.FileIndex]) continue;
    if (r.Kind == kWrite && r.Offset >= oldSize[r.FileIndex]) {
      FDirect[i] = true;
      extended[r.FileIndex] = 1;
      directBytes += r.Length;
    } else if (r.Kind == kTruncate || r.Offset + int64_t(r.Length) > oldSize[r.FileIndex]) {
      closed[r.FileIndex] = 1;
    }
  }
  // Only worth its extra syncs when it spares the journal much data.
  const bool direct = FSynced && directBytes >= FDirectThreshold;
  if (!direct) FDirect.clear();
  // The journal holds of each write only the ranges where it changes the file (see
  // TChangedRanges); a commit that changes nothing at all needs no journal and no sync.
  // Room for one piece per record and each blocks write's ranges, taken once: a write
  // outside a transaction makes a journal of a few records each time.
  std::vector<TPiece>& pieces = scratch.Pieces;
  size_t pieceCount = FRecordList.size();
  for (const THeadsEntry& e : FHeads) pieceCount += 1 + e.Whole.size();
  pieces.reserve(pieceCount);
  if (!JournalPieces(scratch) && !direct) return;
  const std::string first = FDirectory + FJournalNames.front();
  FSequence = 0;
  if (standing && !FSynced) {
    // Retired at once, a journal that is not synced would else make room for the next one
    // while an older commit of the table still waits for its retirement, and a replay of
    // that one would undo it in place. (Nothing is made durable for it: its write is
    // promised nothing against a power failure.)
    if (!TRetirer::Idle()) {
      TRetirer::Wait(first);
      TRetirer::Wait(SecondName(first));
    }
  }
  if (standing && direct) {
    // Its appended bytes go to the table files before its commit record and into no
    // journal: no older journal of the table may come back after them (a truncation in it,
    // replayed, would cut them away). So the table's last commits are retired first, and
    // durably (see also the recovery, which takes such a journal for a retired one).
    TRetirer::Wait(first);
    TRetirer::Wait(SecondName(first));
    if (!TUndurableRetirements::MakeDurable(FileNamePart(first)) ||
        !TUndurableRetirements::MakeDurable(FileNamePart(SecondName(first))))
      RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
  }
  // A commit of one table while the table syncs for its last one have not begun yet goes
  // after that journal, into the same file (a chain; see commit_journal.h): the chain's one
  // sync of the tables then serves both. A commit that writes straight in place never does:
  // its undo part is read only at a file's start.
  struct TChain {
    TRetirer::TLink Link;
    bool Held = false;
    ~TChain() {
      if (Held) TRetirer::Release(Link.Path);
    }
  } chain;
  if (standing && !direct && FSynced) chain.Held = TRetirer::Reserve(first, chain.Link);
  // The file written: first itself mostly (spared a copy per write), else another name.
  std::string other;
  bool isFirst = false;
  // The numbers of the pair's files (-1: missing) and their sizes, as this commit leaves
  // them, for the next write outside a transaction (see TStandingKnown).
  TStandingKnown::TState known;
  known.Owner = FStandingOwner;
  // Its kept handles are closed unless they go back to TStandingKnown.
  struct TKnownHandles {
    TStandingKnown::TState& State;
    ~TKnownHandles() { State.Close(); }
  } knownHandles{known};
  bool knowing = false;  // the pair's state is known from before
  if (chain.Held) {
    other = chain.Link.Path;
    FSequence = chain.Link.Sequence + 1;
  } else if (mayKnow && TStandingKnown::Take(first, FStandingOwner, known)) {
    // As ChooseStandingFile would choose, none of the files being retired here (waited
    // for above).
    knowing = true;
    FSequence = uint64_t(std::max<int64_t>({known.Number[0], known.Number[1], 0})) + 1;
    isFirst = !(known.Number[1] >= 0 && known.Number[1] < known.Number[0]);
    if (!isFirst) other = SecondName(first);
  } else {
    if (standing) other = ChooseStandingFile(FDirectory, first, ErrorTableName, FSequence, known.Number);
    isFirst = !standing;
    for (int i = 0; i < 2; ++i) {
      std::swap(known.Kept[i], heldOver.Kept[i]);
      std::swap(known.Map[i], heldOver.Map[i]);
      std::swap(known.MapLength[i], heldOver.MapLength[i]);
    }
  }
  const std::string& primary = isFirst ? first : other;
  // Told apart now: the file's entry in known.
  const int knownFile = primary == first ? 0 : 1;
  if (!knowing) known.Size[0] = known.Size[1] = -1;
  // The journal names the file it is in.
  if (standing) FJournalNames.front() = FileNamePart(primary);

  // The journal's length goes into its head, so it is summed up first.
  size_t extendedCount = 0;
  for (size_t i = 0; i < FFiles.size(); ++i) extendedCount += extended[i] ? 1 : 0;
  uint64_t length = HeadSize() + kCommitSize;
  if (direct) length += (extendedCount + 1) * kRecordHead;
  for (const TPiece& p : pieces) length += kRecordHead + p.Length;
  // The journal's own bytes (head, record heads, commit record) in one buffer; the records'
  // data stays where it was captured. The journal is written as a gather of parts, each a
  // stretch of out (Data null, from At) or captured data (with direct writes: its head and
  // undo part first, the rest after the direct writes are on disk).
  std::vector<uint8_t>& out = scratch.Out;
  out.reserve(HeadSize() + (pieces.size() + FFiles.size() + 1) * kRecordHead + kCommitSize);
  Head(length, out);
  std::vector<TScratch::TPart>& parts = scratch.Parts;
  parts.reserve(2 * pieces.size() + 2);
  size_t outTaken = 0;
  auto takeOut = [&] {
    if (out.size() > outTaken) parts.push_back({nullptr, outTaken, out.size() - outTaken});
    outTaken = out.size();
  };
  // The commit CRC covers the head and the record heads (each record head holds its
  // data's CRC): the bytes of out before the commit record, taken in one pass where they
  // are needed rather than record by record. The CRCs of the captured data go in once the
  // file is chosen (see seal): through a mapping they are made as the data is copied.
  uint32_t count = 0;
  auto putHead = [&](uint8_t Kind, uint16_t File, int64_t Offset, uint32_t Length, uint32_t Field) {
    out.push_back(Kind);
    Put16(out, File);
    Put64(out, uint64_t(Offset));
    Put32(out, Length);
    Put32(out, Field);
    ++count;
  };
  // With direct writes: the old sizes of the files they extend, sealed by the undo mark,
  // go to disk before any table file is touched, so that a commit stopped before its
  // commit record is undone by cutting those files back.
  if (direct) {
    for (size_t i = 0; i < FFiles.size(); ++i)
      if (extended[i]) putHead(kOldSize, uint16_t(i), oldSize[i], 0, 0);
    putHead(kUndoMark, 0, int64_t(count), 0, Crc32(0, out.data(), out.size()));
  }
  if (direct) takeOut();
  const size_t firstParts = parts.size();
  for (const TPiece& p : pieces) {
    const Record& r = FRecordList[p.Record];
    if (p.Heads) {
      const uint8_t* data = FHeads[size_t(r.Heads)].Data;
      putHead(kHeads, r.FileIndex, r.Offset, p.Length, 0);
      takeOut();
      parts.push_back({data, 0, p.Length, out.size() - 4});
      continue;
    }
    const uint8_t* data = r.Data + p.Start;
    putHead(r.Kind, r.FileIndex, r.Offset + int64_t(p.Start), p.Length, 0);
    takeOut();
    if (p.Length > 0) parts.push_back({data, 0, p.Length, out.size() - 4});
  }
  const size_t commitAt = out.size();
  out.insert(out.end(), kCommitMagic, kCommitMagic + 8);
  Put64(out, FNonce);
  Put32(out, count);
  Put32(out, 0);  // the commit CRC (see seal)
  takeOut();
  // The CRCs of the captured data into their record heads and the commit CRC into the
  // commit record; with To, each part is copied to its place from To on as well, the
  // captured data as its CRC is made, and the journal's own bytes last.
  auto seal = [&](uint8_t* To) {
    auto put = [&](size_t At, uint32_t Crc) {
      for (int i = 0; i < 4; ++i) out[At + size_t(i)] = uint8_t(Crc >> (8 * i));
    };
    size_t at = 0;
    for (const TScratch::TPart& p : parts) {
      if (p.Data != nullptr)
        put(p.CrcAt, To != nullptr ? Crc32Copy(0, To + at, p.Data, p.Length) : Crc32(0, p.Data, p.Length));
      at += p.Length;
    }
    put(out.size() - 4, Crc32(0, out.data(), commitAt));
    if (To == nullptr) return;
    at = 0;
    for (const TScratch::TPart& p : parts) {
      if (p.Data == nullptr) std::memcpy(To + at, out.data() + p.At, p.Length);
      at += p.Length;
    }
  };

  // A commit of one table writes into one of its table's standing journal files, which
  // stay from commit to commit (their names made durable once); a commit of several tables
  // makes a file of its own with a name for each table, which it deletes when done.
  bool namesDurable = false;
  std::vector<std::string> linked;
  OSHandle h;
  // The journal file's start mapped, for a writer outside a transaction that writes it
  // again and again (see JournalMap); null: it is written with a system call.
  void* map = nullptr;
  size_t mapLength = 0;
  if (chain.Held) {
    // The chain's first journal made its name durable.
    h = chain.Link.Journal;
    namesDurable = true;
    if (OSSeekFile(h, OS_SEEK_BEGIN, chain.Link.End) != chain.Link.End) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
  } else if (standing) {
    h = OS_INVALID_HANDLE;
    if (const OSHandle kept = known.Kept[knownFile]; kept != OS_INVALID_HANDLE) {
      // The file this writer's last write retired and left open: held again, it is still
      // named and marked retired (nobody else wrote the table since; else its name is
      // looked at), or it is opened anew.
      known.Kept[knownFile] = OS_INVALID_HANDLE;
      // (Its retirement left it standing past the magic: the journal goes from the start.)
      int64_t keptSize = -1;
      if (OSTakeHoldAgain(kept, &keptSize) && OSHandleFileMark(kept) == 1 &&
          (knowing || OSHandleNamesFile(kept, primary)) && OSSeekFile(kept, OS_SEEK_BEGIN, 0) == 0 &&
          OSSetFileMark(kept, false)) {
        h = kept;
        namesDurable = true;
        // A file this writer writes again and again is written through a mapping of its
        // start (see JournalMap), made at its second write: a writer that writes once
        // never pays for it. A mapping the file no longer covers (cut meanwhile) or that
        // is too short for this journal is made anew.
        if (known.Map[knownFile] != nullptr &&
            (length > known.MapLength[knownFile] || keptSize < int64_t(known.MapLength[knownFile])))
          known.Unmap(knownFile);
        if (known.Map[knownFile] == nullptr && length <= uint64_t(kJournalMapMost)) {
          const size_t span = std::max(kJournalMapStep, (size_t(length) + kJournalMapStep - 1) / kJournalMapStep * kJournalMapStep);
          if (void* m = OSMapFileShared(h, 0, span); m != nullptr) {
            known.Map[knownFile] = m;
            known.MapLength[knownFile] = span;
          }
        }
        map = known.Map[knownFile];
        mapLength = known.MapLength[knownFile];
      } else {
        OSCloseFile(kept);
      }
    }
    if (h == OS_INVALID_HANDLE) {
      known.Unmap(knownFile);
      h = OpenStandingJournal(primary, ErrorTableName, namesDurable);
    }
    // The first file's watchers look again (see TKOLVEXJournalWatch), now that the second
    // one is no longer retired. Both times to now need only the right to write the file.
    if (primary != first && ::utimensat(AT_FDCWD, first.c_str(), nullptr, 0) != 0 && errno != ENOENT) {
      OSCloseFile(h);
      RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
    }
  } else {
    // The second standing journals of its tables, retired, go with the first ones: the
    // folder's sync with this journal's makes that durable, so that none of them can
    // come back to be replayed over this commit.
    for (const std::string& n : FJournalNames) {
      const std::string second = SecondName(FDirectory + n);
      const int32_t mark = OSFileMark(second);
      if (mark == 0) RaiseTableError(KOLVEX_WRITEERR, ErrorTableName);
      if (mark == 1 && !DeleteJournalName(second)) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
    }
    // Someone opening the table without its lock may be looking at the name just as it is
    // made (and the two then refuse each other); the look is short and leaves the file be.
    h = OSCreateFileExactly(primary);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         h < 0 && errno == EACCES && std::chrono::steady_clock::now() < deadline;
         h = OSCreateFileExactly(primary))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (h < 0) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
    if (!OSSetFileMark(h, false)) {
      OSCloseFile(h);
      DeleteJournalName(primary);
      RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
    }
  }
  auto abandon = [&] {
    // Nothing was written in place: the journal goes, every name of it; a chained one is
    // cut off its chain, which stays.
    if (chain.Held) {
      if (OSSeekFile(h, OS_SEEK_BEGIN, chain.Link.End) == chain.Link.End) OSTruncateFile(h);
      return;
    }
    OSCloseFile(h);
    for (const std::string& n : linked) DeleteJournalName(n);
    DeleteJournalName(primary);
  };
  // The handle stands at the file's start: the journal is written from there on, parts
  // [From, To) in gathers of at most 1 GiB.
  auto write = [&](size_t From, size_t To) {
    std::vector<OSWriteArea>& areas = scratch.Areas;
    areas.clear();
    areas.reserve(std::min<size_t>(To - From, 1024));
    size_t bytes = 0;
    if (map != nullptr) {
      // The whole journal fits the mapping (it was made for it), and goes in one write (a
      // mapping is never used for a commit that writes in place first), sealed as it is
      // copied.
      for (size_t i = From; i < To; ++i) bytes += parts[i].Length;
      if (From != 0 || To != parts.size() ||
          OSWriteMappedFill(
              h, map, mapLength, bytes, [](void* Seal, uint8_t* At) { (*static_cast<decltype(seal)*>(Seal))(At); },
              &seal) != int64_t(bytes))
        RaiseWriteError(ErrorTableName);
      return;
    }
    auto send = [&] {
      if (areas.empty()) return;
      // A short count is a write the system stopped part way, with its number in errno.
      if (OSWriteFileGather(h, areas.data(), areas.size()) != int64_t(bytes)) RaiseWriteError(ErrorTableName);
      areas.clear();
      bytes = 0;
    };
    constexpr size_t kGather = size_t(1) << 30;
    for (size_t i = From; i < To; ++i) {
      const uint8_t* p = parts[i].Data != nullptr ? parts[i].Data : out.data() + parts[i].At;
      size_t n = parts[i].Length;
      while (n > 0) {
        const size_t chunk = std::min(n, kGather - bytes);
        areas.push_back({p, chunk});
        bytes += chunk;
        p += chunk;
        n -= chunk;
        if (bytes == kGather) send();
      }
    }
    send();
  };
  auto link = [&] {
    // The other tables' names of the same file, before the sync that makes them durable.
    // A standing journal of such a table was retired by its last commit: it makes room.
    for (size_t i = 1; i < FJournalNames.size(); ++i) {
      const std::string name = FDirectory + FJournalNames[i];
      const int32_t mark = OSFileMark(name);
      if (mark == 0) RaiseTableError(KOLVEX_WRITEERR, ErrorTableName);
      if (mark == 1 && !DeleteJournalName(name)) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
      if (!OSLinkFile(primary, name)) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
      linked.push_back(name);
    }
  };
  // A new file's name lasts a power failure only once its folder is synced: without that
  // the in-place writes could survive and the journal that repairs them be gone. The
  // journal's bytes and its names are synced side by side, as neither needs the other;
  // both are on disk before the first write in place.
  auto syncJournal = [&] {
    if (namesDurable) {
      if (!OSFlushFile(h)) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
      return;
    }
    bool namesOk = true, journalOk = true;
    int namesErrno = 0, journalErrno = 0;
    RunSideBySide({[&] {
                     journalOk = OSFlushFile(h);
                     journalErrno = errno;
                   },
                   [&] {
                     namesOk = OSSyncPath(FDirectory);
                     namesErrno = errno;
                   }});
    if (!journalOk) errno = journalErrno;
    else if (!namesOk) errno = namesErrno;
    if (!journalOk || !namesOk) RaiseOS(KOLVEX_WRITEERR, ErrorTableName);
    namesDurable = true;
  };
  // Once this journal is durable, so is the retirement of the one it replaces (and of
  // the second files a journal of several tables deleted).
  auto syncJournalAndNames = [&] {
    if (!FSynced) return;
    syncJournal();
    if (standing) {
      TUndurableRetirements::Forget(FileNamePart(primary));
      return;
    }
    for (const std::string& n : FJournalNames) {
      TUndurableRetirements::Forget(n);
      TUndurableRetirements::Forget(SecondName(n));
    }
  };
  // Written with system calls, the journal is sealed before any of it is written.
  if (map == nullptr) seal(nullptr);
  try {
    if (direct) {
      write(0, firstParts);
      link();
      syncJournalAndNames();
    }
  } catch (...) {
    abandon();
    throw;
  }
  try {
    if (direct) {
      WriteRecords(true, scratch);
      std::vector<TKOLVEXEngineFile*> extendedFiles;
      for (size_t i = 0; i < FFiles.size(); ++i)
        if (extended[i]) extendedFiles.push_back(FFiles[i].File);
      TKOLVEXEngineFile::FlushTogether(extendedFiles);
    }
    write(firstParts, parts.size());
    if (!direct) link();
    syncJournalAndNames();
  } catch (...) {
    if (!direct) {
      abandon();
      throw;
    }
    // Cut the extended files back; the journal goes only when that worked, else it stays
    // for the next user of the tables to undo.
    bool undone = true;
    for (size_t i = 0; i < FFiles.size(); ++i) {
      if (!extended[i]) continue;
      TKOLVEXEngineFile& f = *FFiles[i].File;
      try {
        f.LockFile();
        try {
          f.Seek(oldSize[i], 0);
          f.Write(nullptr, 0);
        } catch (...) {
          f.UnlockFile();
          throw;
        }
        f.UnlockFile();
        f.Flush();
      } catch (...) {
        undone = false;
      }
    }
    if (undone) {
      abandon();
    } else {
      OSCloseFile(h);
    }
    throw;
  }
  FDurable = true;
  // The table files of a commit as duplicates for a sync on the retirer's thread; false when
  // one cannot be had.
  auto duplicates = [&](std::vector<OSHandle>& Files) {
    bool all = true;
    for (const FileEntry& e : FFiles) {
      if (e.File->FBaseFile == nullptr) continue;
      const OSHandle d = e.File->FBaseFile->DuplicateForSync();
      if (d < 0) all = false;
      else Files.push_back(d);
    }
    return all;
  };
  auto syncInPlace = [&] {
    std::vector<TKOLVEXEngineFile*> files;
    for (const FileEntry& e : FFiles) files.push_back(e.File);
    TKOLVEXEngineFile::FlushTogether(files);
  };
  if (chain.Held) {
    std::vector<OSHandle> files;
    std::exception_ptr failed;
    try {
      WriteRecords(false, scratch);
      if (!duplicates(files)) syncInPlace();
    } catch (...) {
      // The commit stands in the chain: it is not retired, and the next user replays it.
      TRetirer::SetPoisoned(first, true);
      failed = std::current_exception();
    }
    chain.Held = false;
    TRetirer::Extend(primary, int64_t(length), FSequence, std::move(files));
    if (failed) std::rethrow_exception(failed);
    return;
  }
  // The journal stays held until it is retired: whoever meets it meanwhile waits for the
  // commit instead of replaying it alongside.
  try {
    WriteRecords(false, scratch);
    if (standing && FSynced) {
      // The commit is on disk in the journal: the table files are synced and the journal
      // retired in the background (see TRetirer).
      TRetirer::Job job;
      job.Path = primary;
      job.Pair = first;
      job.Journal = h;
      job.Length = int64_t(length);
      job.Sequence = FSequence;
      if (duplicates(job.Files)) {
        TRetirer::Get().Submit(std::move(job));
        return;
      }
      for (OSHandle d : job.Files) OSCloseFile(d);
    }
    if (FSynced) syncInPlace();
  } catch (...) {
    OSCloseFile(h);
    if (standing) TRetirer::SetPoisoned(first, true);
    throw;
  }
  if (standing) {
    if (TRetirer::Poisoned(first)) {
      OSCloseFile(h);
      return;
    }
    if (!keeps) {
      RetireStandingFile(primary, h, int64_t(length), 0, FSynced);
      return;
    }
    // What was known of the pair was taken out above: it is set again once the file is
    // retired, not after a failure.
    const bool stays = RetireStandingFile(primary, h, int64_t(length), 0, FSynced, &known.Size[knownFile],
                                          &known.Kept[knownFile], map, mapLength);
    // A mapping goes with its kept handle.
    if (known.Kept[knownFile] == OS_INVALID_HANDLE) known.Unmap(knownFile);
    if (stays) {
      known.Number[knownFile] = int64_t(FSequence);
      TStandingKnown::Set(first, known);
    }
    return;
  }
  if (Retire())
    OSCloseDeletedFile(h);
  else
    OSCloseFile(h);
}

namespace {

// The first position from At on where the two differ, or Count.
size_t NextDifference(const uint8_t* Old, const uint8_t* New, size_t At, size_t Count) {
  // Long equal stretches (most of a changed block) go by in large steps.
  constexpr size_t kStep = 256;
  while (Count - At >= kStep && std::memcmp(Old + At, New + At, kStep) == 0) At += kStep;
  while (Count - At >= 8) {
    uint64_t a, b;
    std::memcpy(&a, Old + At, 8);
    std::memcpy(&b, New + At, 8);
    if (a != b) break;
    At += 8;
  }
  while (At < Count && Old[At] == New[At]) ++At;
  return At;
}

}  // namespace

void ChangedRanges(const uint8_t* Old, const uint8_t* New, size_t Count, size_t MergeGap,
                   std::vector<std::pair<size_t, size_t>>& Ranges) {
  size_t at = NextDifference(Old, New, 0, Count);
  while (at < Count) {
    // [start, end) differs at both ends; it grows while the next difference is near.
    const size_t start = at;
    size_t end = at + 1;
    for (;;) {
      const size_t next = NextDifference(Old, New, end, Count);
      if (next >= Count || next - end >= MergeGap) {
        Ranges.emplace_back(start, end);
        at = next;
        break;
      }
      end = next + 1;
    }
  }
}

bool TKOLVEXCommitJournal::JournalPieces(TScratch& Scratch) {
  const std::vector<int64_t>& OldSize = Scratch.OldSize;
  std::vector<TPiece>& Pieces = Scratch.Pieces;
  std::vector<char>& compare = Scratch.Compare;
  compare.assign(FFiles.size(), 0);
  // Bytes found equal on the file are left out only where the file's bytes on disk are
  // known to be those this process reads: a file of this process alone (opened exclusively)
  // with all its writes synced. Another process's write outside a transaction may still
  // wait in the system's cache; a journal of only the ranges that differ from it, replayed
  // after a power failure over the older bytes on disk, would leave a block that is
  // neither, so shared files journal every byte the commit writes.
  // That holds for a journal that is not synced too (a write outside a transaction): after
  // a power failure its whole blocks still leave every block one version or the other, so
  // that the rows written before it keep their index.
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TKOLVEXFile* base = FFiles[i].File->FBaseFile;
    compare[i] = base != nullptr && FFiles[i].File->FExclusive && !base->HasUnsyncedWrites() ? 1 : 0;
  }
  // Per file, the byte ranges earlier records of this commit write (start -> end): a
  // record over any of them is journaled whole, so that the replay, going in record order,
  // ends with its bytes whatever the earlier record's pieces were.
  // Without a file compared and without a write of blocks every record goes in whole
  // anyway (the usual write outside a transaction of a shared table): nothing to note.
  const bool tracked = !FHeads.empty() || std::find(compare.begin(), compare.end(), 1) != compare.end();
  std::pmr::vector<std::pmr::map<int64_t, int64_t>> written(tracked ? FFiles.size() : 0, &Scratch.Arena);
  auto overlapsEarlier = [&](uint16_t File, int64_t Start, int64_t End) {
    auto& ranges = written[File];
    auto next = ranges.lower_bound(Start);
    const bool overlaps = (next != ranges.end() && next->first < End) ||
                          (next != ranges.begin() && std::prev(next)->second > Start);
    auto [at, added] = ranges.try_emplace(Start, End);
    if (!added) at->second = std::max(at->second, End);
    return overlaps;
  };
  bool changes = false;
  // The writes compared with the file's bytes, which are read afterwards, a batch for each
  // file; meanwhile each stands in Pieces as a piece starting at kCompared.
  constexpr uint32_t kCompared = UINT32_MAX;
  std::vector<OSReadRequest> reads;
  std::vector<size_t> readAt;  // of each read, its place in old
  size_t oldBytes = 0;
  std::vector<char>& truncated = Scratch.Truncated;
  truncated.assign(FFiles.size(), 0);
  for (size_t i = 0; i < FRecordList.size(); ++i) {
    if (IsDirect(i)) continue;
    const Record& r = FRecordList[i];
    const uint16_t f = r.FileIndex;
    if (r.Kind == kTruncate) {
      // Nothing after a truncation of the file is compared: its bytes are not the file's.
      compare[f] = 0;
      truncated[f] = 1;
      Pieces.push_back({i, 0, 0});
      changes = true;
      continue;
    }
    const int64_t end = r.Offset + int64_t(r.Length);
    if (r.Heads >= 0) {
      // A write of blocks: the heads that changed and the blocks changed whole, where the
      // rest of the write is the file's own bytes (not past its end or a truncation, and
      // not over an earlier record of this commit, whose replay would leave other bytes).
      const bool earlier = overlapsEarlier(f, r.Offset, end);
      if (!earlier && truncated[f] == 0 && end <= OldSize[f]) {
        const THeadsEntry& e = FHeads[size_t(r.Heads)];
        if (e.Length > 0) Pieces.push_back({i, 0, e.Length, true});
        for (const auto& [from, to] : e.Whole) Pieces.push_back({i, from, to - from});
        changes = changes || e.Length > 0 || !e.Whole.empty();
        continue;
      }
      Pieces.push_back({i, 0, r.Length});
      changes = true;
      continue;
    }
    // A journal that is not synced is not given the old sizes (see Commit): the bytes it
    // reads tell, a write past the file's end coming back short.
    bool whole = compare[f] == 0 || (FSynced && end > OldSize[f]);
    whole = (tracked && overlapsEarlier(f, r.Offset, end)) || whole;
    if (whole) {
      Pieces.push_back({i, 0, r.Length});
      changes = true;
      continue;
    }
    Pieces.push_back({i, kCompared, 0});
    reads.push_back({r.Offset, nullptr, int32_t(r.Length), -1});
    readAt.push_back(oldBytes);
    oldBytes += r.Length;
  }
  if (reads.empty()) return changes;
  std::vector<uint8_t> old(oldBytes);
  for (size_t k = 0; k < reads.size(); ++k) reads[k].Buffer = old.data() + readAt[k];
  // The reads of each file in one batch, in the order of its writes.
  std::vector<OSReadRequest> batch;
  std::vector<size_t> batchOf;
  std::vector<char> asked(FFiles.size(), 0);
  for (size_t k = 0, piece = 0; k < reads.size(); ++k) {
    while (Pieces[piece].Start != kCompared) ++piece;
    const uint16_t f = FRecordList[Pieces[piece++].Record].FileIndex;
    if (asked[f] != 0) continue;
    asked[f] = 1;
    batch.clear();
    batchOf.clear();
    for (size_t j = k, p = piece - 1; j < reads.size(); ++j, ++p) {
      while (Pieces[p].Start != kCompared) ++p;
      if (FRecordList[Pieces[p].Record].FileIndex != f) continue;
      batch.push_back(reads[j]);
      batchOf.push_back(j);
    }
    try {
      FFiles[f].File->ReadAtMany(batch.data(), int32_t(batch.size()));
    } catch (...) {
      for (OSReadRequest& b : batch) b.Done = -1;
    }
    for (size_t b = 0; b < batch.size(); ++b) reads[batchOf[b]].Done = batch[b].Done;
  }
  // A write whose bytes could not all be read (past the file's end, or a failed read) goes
  // in whole; of the others only the ranges that change the file.
  std::vector<TPiece>& compared = Scratch.Compared;
  compared.clear();
  compared.swap(Pieces);
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t k = 0;
  for (const TPiece& p : compared) {
    if (p.Start != kCompared) {
      Pieces.push_back(p);
      continue;
    }
    const Record& r = FRecordList[p.Record];
    const OSReadRequest& read = reads[k++];
    if (read.Done != read.Count) {
      Pieces.push_back({p.Record, 0, r.Length});
      changes = true;
      continue;
    }
    ranges.clear();
    ChangedRanges(static_cast<const uint8_t*>(read.Buffer), r.Data, r.Length, kRecordHead, ranges);
    for (const auto& [from, to] : ranges) Pieces.push_back({p.Record, uint32_t(from), uint32_t(to - from)});
    changes = changes || !ranges.empty();
  }
  return changes;
}

void TKOLVEXCommitJournal::WriteRecords(bool Direct, TScratch& Scratch) {
  struct TWriting {
    TWriting() { tWritingACommit = true; }
    ~TWriting() { tWritingACommit = false; }
  } writing;
  // The records in a row up to a truncation go to the system together, of every file (the
  // records, the index pages), each file's in their order.
  std::vector<OSWriteRequest>& batch = Scratch.Writes;
  std::vector<TKOLVEXEngineFile*>& batchFiles = Scratch.WriteFiles;
  std::vector<TKOLVEXEngineFile*>& locked = Scratch.Locked;
  batch.reserve(FRecordList.size());
  batchFiles.reserve(FRecordList.size());
  locked.reserve(FRecordList.size());
  for (size_t i = 0; i < FRecordList.size();) {
    if (IsDirect(i) != Direct) {
      ++i;
      continue;
    }
    // A truncation (no bytes) goes alone.
    const bool truncation = FRecordList[i].Length == 0;
    const int64_t truncateAt = FRecordList[i].Offset;
    batch.clear();
    batchFiles.clear();
    if (truncation) batchFiles.push_back(FFiles[FRecordList[i].FileIndex].File);
    if (truncation) ++i;
    for (; !truncation && i < FRecordList.size() && (IsDirect(i) != Direct || FRecordList[i].Length > 0); ++i) {
      if (IsDirect(i) != Direct) continue;
      const Record& r = FRecordList[i];
      batch.push_back({r.Offset, r.Data, int32_t(r.Length)});
      batchFiles.push_back(FFiles[r.FileIndex].File);
    }
    // Every file's section, in one order for every caller (that of the files underneath).
    locked = batchFiles;
    std::sort(locked.begin(), locked.end(), [](TKOLVEXEngineFile* A, TKOLVEXEngineFile* B) {
      return std::less<const void*>()(A->FBaseFile, B->FBaseFile) ||
             (A->FBaseFile == B->FBaseFile && std::less<const void*>()(A, B));
    });
    locked.erase(std::unique(locked.begin(), locked.end()), locked.end());
    for (TKOLVEXEngineFile* f : locked) f->LockFile();
    try {
      if (truncation) {
        batchFiles[0]->Seek(truncateAt, 0);
        batchFiles[0]->Write(nullptr, 0);
      } else {
        TKOLVEXEngineFile::WriteAtManyOf(batchFiles.data(), batch.data(), int32_t(batch.size()));
      }
    } catch (...) {
      for (TKOLVEXEngineFile* f : locked) f->UnlockFile();
      throw;
    }
    for (TKOLVEXEngineFile* f : locked) f->UnlockFile();
  }
}

bool TKOLVEXCommitJournal::Retire() {
  // The primary name first: once it is gone, the other names are known to be stale.
  // Every name is of the file this commit holds open.
  bool all = OSDeleteHeldFile(FDirectory + FJournalNames.front());
  for (size_t i = 1; i < FJournalNames.size(); ++i)
    all = OSDeleteHeldFile(FDirectory + FJournalNames[i]) && all;
  for (const std::string& n : FJournalNames) TJournalHeads::Forget(FDirectory + n);
  for (const std::string& n : FJournalNames) TUndurableRetirements::Note(n, FDirectory);
  return all;
}

// --- finding and replaying -------------------------------------------------------------------

namespace {

// One journal file of a table as recovery finds it, held exclusively while it is decided.
struct TFoundJournal {
  std::string Name;
  OSHandle Handle = OS_INVALID_HANDLE;
  std::vector<uint8_t> Image;
  ParsedJournal Parsed;
  std::vector<ParsedJournal> Chain;  // whole journals chained after a whole Parsed, in order
  bool Whole = false, Undo = false, Stale = false;
  std::vector<std::string> Ours;  // its names that are this very file, the primary first
};

// The journals chained after a whole standing journal in its file (see commit_journal.h):
// each whole, of the same name, and numbered one above the one before it. Whatever else
// follows is left from older journals of the file.
void ParseChain(TFoundJournal& Found) {
  const ParsedJournal& head = Found.Parsed;
  size_t at = 0, headFixed = 0;
  if (head.Sequence == 0 || head.JournalNames.size() != 1 || !JournalExtent(Found.Image, at, headFixed)) return;
  uint64_t sequence = head.Sequence;
  while (Found.Chain.size() + 1 < size_t(kMaxChained) && Found.Image.size() - at > kHeadFixed3) {
    const std::span<const uint8_t> rest(Found.Image.data() + at, Found.Image.size() - at);
    size_t size = 0;
    ParsedJournal next;
    if (std::memcmp(rest.data(), kMagic3, 8) != 0 || !Parse(rest, next) || next.Sequence != sequence + 1 ||
        next.JournalNames != head.JournalNames || !JournalExtent(rest, size, headFixed))
      break;
    Found.Chain.push_back(std::move(next));
    ++sequence;
    at += size;
  }
}

// A standing file whose chain's retirement reached the disk in part: its head took the
// number of the chain's last journal but kept the magic of a journal to replay, which no
// longer matches its commit CRC. The retirer writes that number only after the chain's
// table syncs, so the whole chain is in place, and every older journal of the table with
// it: answers the chain's last number (0 when the image is not such a head). The head is
// known by its own commit holding again once it is given back the number one below its
// first follower's, and by a whole chain after it that ends at the number it carries.
uint64_t TornChainRetirement(const std::vector<uint8_t>& Image) {
  if (Image.size() < kHeadFixed3 || std::memcmp(Image.data(), kMagic3, 8) != 0) return 0;
  const uint64_t length = Get(Image.data() + 24, 8), end = Get(Image.data() + 32, 8);
  if (length < kHeadFixed3 + kCommitSize || length >= Image.size()) return 0;
  ParsedJournal follower;
  if (!Parse(std::span<const uint8_t>(Image.data() + length, Image.size() - size_t(length)), follower) ||
      follower.Sequence < 2 || follower.Sequence > end)
    return 0;
  TFoundJournal restored;
  restored.Image = Image;
  for (int i = 0; i < 8; ++i) restored.Image[32 + size_t(i)] = uint8_t((follower.Sequence - 1) >> (8 * i));
  if (!Parse(restored.Image, restored.Parsed)) return 0;
  ParseChain(restored);
  if (restored.Chain.empty() || restored.Chain.back().Sequence != end) return 0;
  return end;
}

// The sequence number of a retired journal of the third layout when its head and its
// commit record still belong together (a later journal torn over it leaves them apart):
// 0 when it has none that counts.
uint64_t RetiredSequence(OSHandle h) {
  uint8_t head[kHeadFixed3];
  if (OSReadFileAt(h, 0, head, int32_t(sizeof head)) != int32_t(sizeof head) ||
      std::memcmp(head, kRetiredMagic3, 8) != 0)
    return 0;
  const uint64_t length = Get(head + 24, 8);
  if (length < kHeadFixed3 + kCommitSize || length > uint64_t(kMaxJournalBytes)) return 0;
  uint8_t commit[kCommitSize];
  if (OSReadFileAt(h, int64_t(length - kCommitSize), commit, int32_t(kCommitSize)) != int32_t(kCommitSize) ||
      std::memcmp(commit, kCommitMagic, 8) != 0 || Get(commit + 8, 8) != Get(head + 8, 8))
    return 0;
  return Get(head + 32, 8);
}

// Writes a heads record's heads into File: the blocks' stretch read, the heads put in and
// written back, a few hundred KiB at a time rather than one system write per head. The
// journal is held alone while it is replayed, and a second replay writes the same.
void ReplayHeads(TKOLVEXEngineFile& File, int64_t Offset, const uint8_t* Data, size_t Length) {
  constexpr int64_t kSpan = int64_t(1) << 18;
  std::vector<uint8_t> span;
  // The stretch read into span, [start, end), and the end of the last head put in: the
  // bytes written back go from the first head to there.
  int64_t spanStart = 0, spanEnd = 0, headsEnd = 0;
  auto writeBack = [&] {
    if (headsEnd <= spanStart) return;
    File.LockFile();
    try {
      File.Seek(spanStart, 0);
      File.Write(span.data(), int32_t(headsEnd - spanStart));
    } catch (...) {
      File.UnlockFile();
      throw;
    }
    File.UnlockFile();
    spanStart = spanEnd = headsEnd = 0;
  };
  WalkHeads(Offset, Data, Length, [&](int64_t At, const uint8_t* Head, size_t Width) {
    if (At < spanStart || At + int64_t(Width) > spanEnd) {
      writeBack();
      // The stretch from this head on; past the file's end it reads as zeros.
      const int64_t size = std::max<int64_t>(kSpan, int64_t(Width));
      span.assign(size_t(size), 0);
      const int32_t got = File.ReadAt(At, span.data(), int32_t(size), true);
      spanStart = At;
      spanEnd = At + std::max<int64_t>(int64_t(Width), got);
    }
    std::memcpy(span.data() + (At - spanStart), Head, Width);
    headsEnd = At + int64_t(Width);
    return true;
  });
  writeBack();
}

// Writes a whole journal's writes and truncations again, and those of the journals chained
// after it in turn, or cuts the files a journal stopped before its commit record extended
// back to their old sizes (never longer).
void Replay(const std::string& Directory, const TFoundJournal& Found) {
  std::map<std::string, std::unique_ptr<TKOLVEXEngineFile>> files;
  std::set<TKOLVEXEngineFile*> touched;
  std::vector<const ParsedJournal*> journals{&Found.Parsed};
  for (const ParsedJournal& p : Found.Chain) journals.push_back(&p);
  for (const ParsedJournal* journal : journals) {
    for (const ParsedJournal::Item& item : journal->Items) {
      if (Found.Whole ? item.Kind != kWrite && item.Kind != kTruncate && item.Kind != kHeads : item.Kind != kOldSize)
        continue;
      std::unique_ptr<TKOLVEXEngineFile>& file = files[journal->Files[item.FileIndex]];
      if (!file) {
        file = std::make_unique<TKOLVEXEngineFile>();
        file->FFileName = Directory + journal->Files[item.FileIndex];
      }
      TKOLVEXEngineFile& f = *file;
      if (!Found.Whole && !f.Exists()) continue;
      if (!f.FIsOpen) f.OpenFile();
      if (!Found.Whole && f.GetSize() <= item.Offset) continue;
      touched.insert(&f);
      if (item.Kind == kHeads) {
        ReplayHeads(f, item.Offset, item.Data, item.Length);
        continue;
      }
      f.LockFile();
      try {
        f.Seek(item.Offset, 0);
        f.Write(item.Length > 0 ? item.Data : nullptr, int32_t(item.Length));
      } catch (...) {
        f.UnlockFile();
        throw;
      }
      f.UnlockFile();
    }
  }
  for (auto& [name, file] : files)
    if (touched.count(file.get()) != 0) {
      file->Flush();
      file->CloseFile();
    }
}

// Whether the file held through h is still the one named Path. Whoever finishes a journal
// takes its names away before it lets the journal go, so that another process that opened
// the file just before (and held it only once it was let go) finds it nameless and leaves
// it be: replayed again, after a writer that waited for the first replay wrote the table,
// it would put older bytes over that writer's.
bool StillNamed(OSHandle h, const std::string& Path) {
  uint64_t device = 0, inode = 0;
  struct stat named {};
  return OSHandleFileIdentity(h, device, inode) && ::stat(Path.c_str(), &named) == 0 &&
         uint64_t(named.st_dev) == device && uint64_t(named.st_ino) == inode;
}

// Takes a name of a journal this process holds away (see StillNamed); one that cannot be
// taken so goes into Later, to be deleted once the journal is let go.
void DeleteHeldJournalName(const std::string& Path, std::vector<std::string>& Later) {
  if (OSDeleteHeldFile(Path)) TJournalHeads::Forget(Path);
  else Later.push_back(Path);
}

bool Recover(const std::string& Directory, const std::string& TableName, uint32_t WaitMilliseconds,
             bool Unlocked) {
  return RecoverPair(Directory, JournalFileName(Directory, TableName), TableName, WaitMilliseconds, Unlocked);
}

bool RecoverPair(const std::string& Directory, const std::string& name, const std::string& TableName,
                 uint32_t WaitMilliseconds, bool Unlocked) {
  const std::string names[2] = {name, SecondName(name)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMilliseconds);
  std::vector<TFoundJournal> found;
  auto closeAll = [&] {
    for (TFoundJournal& f : found)
      if (f.Handle >= 0) {
        OSCloseFile(f.Handle);
        f.Handle = OS_INVALID_HANDLE;
      }
  };
  // Mostly every journal file of the table is one this process saw retired, still marked:
  // nothing to do then but to note them (see TRetiredHere), with one look at each name.
  {
    bool settledHere = true;
    std::vector<std::string> marked;
    for (const std::string& n : names) {
      if (TRetirer::Pending(n)) continue;  // this process's own, in place already
      struct stat st {};
      if (::lstat(n.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        settledHere = false;
        break;
      }
      if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0 || st.st_nlink != 1 ||
          !TRetiredHere::Known(uint64_t(st.st_dev), uint64_t(st.st_ino))) {
        settledHere = false;
        break;
      }
      marked.push_back(n);
    }
    if (settledHere) {
      for (const std::string& n : marked) TUndurableRetirements::NoteSeen(n);
      return false;
    }
  }
  // Whatever happens to the files now, they are no longer as this process last left them.
  TStandingKnown::Forget(name);
  // The highest number of a retired journal of the table: whole ones up to it are done.
  uint64_t retiredAbove = 0;
  try {
    for (const std::string& n : names) {
      if (TRetirer::Pending(n)) continue;  // this process's own, in place already
      if (!OSPathExistsExactly(n)) continue;
      OSHandle h;
      for (int renamed = 0;;) {
        h = OSOpenFile(n, false, true, false, false);
        // Held only once opened: a survivor that replayed it meanwhile took its names away
        // before letting it go, and it must not be replayed again over what was written
        // since. The name is looked at again (gone, or a newer journal's).
        if (h >= 0 && !StillNamed(h, n)) {
          OSCloseFile(h);
          if (++renamed > 1000) RaiseTableError(KOLVEX_OSEACCES, TableName);
          continue;
        }
        if (h >= 0) break;
        if (OSFileMark(n) != 0) break;  // someone else finished it
        if (errno != EACCES && errno != EAGAIN) RaiseOS(KOLVEX_READERR, TableName);
        if (Unlocked) {  // a commit under way
          closeAll();
          return false;
        }
        if (std::chrono::steady_clock::now() > deadline) RaiseTableError(KOLVEX_OSEACCES, TableName);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (h < 0) {
        TUndurableRetirements::NoteSeen(n);
        continue;
      }
      // A retired standing journal: nothing to do but to mark it so, when a power failure
      // lost its mark, so that the next look needs no reading.
      uint8_t magic[8];
      if (OSReadFileAt(h, 0, magic, 8) == 8 && RetiredMagic(magic)) {
        retiredAbove = std::max(retiredAbove, RetiredSequence(h));
        if (OSSetFileMark(h, true)) TRetiredHere::Note(h);
        OSCloseFile(h);
        TUndurableRetirements::NoteSeen(n);
        continue;
      }
      found.emplace_back();
      TFoundJournal& f = found.back();
      f.Name = n;
      f.Handle = h;
      const int64_t size = OSSeekFile(h, OS_SEEK_END, 0);
      if (size < 0) RaiseOS(KOLVEX_READERR, TableName);
      if (size > kMaxJournalBytes) continue;
      f.Image.resize(size_t(size));
      OSSeekFile(h, OS_SEEK_BEGIN, 0);
      size_t at = 0;
      while (at < f.Image.size()) {
        const int32_t got =
            OSReadFile(h, f.Image.data() + at, int32_t(std::min<size_t>(f.Image.size() - at, 1u << 30)));
        if (got < 0) RaiseOS(KOLVEX_READERR, TableName);
        if (got == 0) break;
        at += size_t(got);
      }
      f.Image.resize(at);
      f.Whole = Parse(f.Image, f.Parsed);
      if (f.Whole) ParseChain(f);
      if (!f.Whole) {
        f.Parsed = ParsedJournal();
        f.Undo = ParseUndo(f.Image, f.Parsed);
      }
      if (!f.Whole && !f.Undo) {
        if (const uint64_t end = TornChainRetirement(f.Image); end != 0) {
          // Retired as its retirer meant it to be: head and mark.
          retiredAbove = std::max(retiredAbove, end);
          std::memcpy(f.Image.data(), kRetiredMagic3, 8);
          if (OSSeekFile(h, OS_SEEK_BEGIN, 0) == 0 && OSWriteFile(h, f.Image.data(), int32_t(kHeadFixed3)) ==
                                                          int32_t(kHeadFixed3) &&
              OSSetFileMark(h, true))
            TRetiredHere::Note(h);
          OSCloseFile(h);
          found.pop_back();
          TUndurableRetirements::NoteSeen(n);
          continue;
        }
      }
    }
  } catch (...) {
    closeAll();
    throw;
  }
  // Which names are each file, decided while it is held, so that none is mistaken.
  for (TFoundJournal& f : found) {
    if (!f.Whole && !f.Undo) continue;
    const std::string primary = Directory + f.Parsed.JournalNames.front();
    f.Stale = primary != f.Name && !OSSameFile(primary, f.Name);
    if (!f.Stale)
      for (const std::string& n : f.Parsed.JournalNames)
        if (Directory + n == f.Name || OSSameFile(Directory + n, f.Name)) f.Ours.push_back(Directory + n);
  }
  // Possibly a commit's journal between its making and its writer taking hold of it:
  // removing the name now would leave that writer with a journal nobody can find.
  if (Unlocked)
    for (const TFoundJournal& f : found)
      if (!f.Whole && !f.Undo) {
        closeAll();
        return false;
      }
  // A commit that writes straight in place made every older journal of its table retired,
  // durably, before it wrote anything (its appended bytes are in no journal, and an older
  // journal's truncation replayed after them would cut them away): a journal of it, whole
  // or to undo, is as good as a retired one numbered just below it.
  for (const TFoundJournal& f : found) {
    if ((!f.Whole && !f.Undo) || f.Stale || f.Parsed.Sequence == 0) continue;
    const bool direct = std::any_of(f.Parsed.Items.begin(), f.Parsed.Items.end(),
                                    [](const ParsedJournal::Item& i) { return i.Kind == kUndoMark || i.Kind == kOldSize; });
    if (direct) retiredAbove = std::max(retiredAbove, f.Parsed.Sequence - 1);
  }
  // Names go while their journal is still held (see StillNamed).
  std::vector<std::string> later;
  auto letGo = [&](TFoundJournal& F) {
    OSCloseFile(F.Handle);
    F.Handle = OS_INVALID_HANDLE;
    for (const std::string& n : later) DeleteJournalName(n);
    later.clear();
  };
  std::vector<TFoundJournal*> replay;
  bool settled = false;  // a name of a whole journal went
  for (TFoundJournal& f : found) {
    if ((!f.Whole && !f.Undo) || f.Stale) {
      // A journal without its whole commit record or undo part never reached the table
      // files; a stale name is the rest of one already written. Either way only the name goes.
      DeleteHeldJournalName(f.Name, later);
      letGo(f);
      continue;
    }
    if (retiredAbove > 0 && f.Parsed.Sequence <= retiredAbove) {
      // Older than a retired journal of the table: its writes were synced in place before
      // that one was retired, and newer bytes may stand over them.
      for (const std::string& n : f.Ours) DeleteHeldJournalName(n, later);
      letGo(f);
      settled = true;
      continue;
    }
    replay.push_back(&f);
  }
  // Replay while holding the journals, so that no second survivor writes along; the older
  // one first.
  std::stable_sort(replay.begin(), replay.end(), [](const TFoundJournal* a, const TFoundJournal* b) {
    return a->Parsed.Sequence < b->Parsed.Sequence;
  });
  try {
    for (const TFoundJournal* f : replay) Replay(Directory, *f);
  } catch (...) {
    closeAll();
    throw;
  }
  // Primary first (Ours lists it first when it is ours).
  for (const TFoundJournal* f : replay)
    for (const std::string& n : f->Ours) DeleteHeldJournalName(n, later);
  closeAll();
  for (const std::string& n : later) DeleteJournalName(n);
  if (!replay.empty()) settled = true;
  if (settled) {
    // Gone for good before anyone commits again: a replayed journal that came back after
    // a power failure could stand beside a newer one with a lower number.
    OSSyncPath(Directory);
    TRetirer::SetPoisoned(name, false);
  }
  return !replay.empty();
}

}  // namespace

bool RecoverLeftoverJournal(const std::string& Directory, const std::string& TableName,
                            uint32_t WaitMilliseconds) {
  return Recover(Directory, TableName, WaitMilliseconds, false);
}

bool RecoverLeftoverJournalIfFree(const std::string& Directory, const std::string& TableName) {
  return Recover(Directory, TableName, 0, true);
}

}  // namespace kolvex
