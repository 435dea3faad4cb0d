// Files, sharing modes, byte-range locks and file search of the operating-system layer,
// within one process and between processes.
#include "engine/core/os/os_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/os_files_injection.h"
#include "engine/core/os/os_system.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace kolvex {
namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A handle that closes itself.
struct Handle {
  OSHandle h;
  explicit Handle(OSHandle value) : h(value) {}
  ~Handle() {
    if (h > 0) OSCloseFile(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator OSHandle() const { return h; }
};

TEST(OSFiles, MissingFileIsNotFound) {
  TempDir dir;
  EXPECT_EQ(OSFileReadOnly(dir.file("nothing.dat")), -1);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSENOENT);
  EXPECT_EQ(OSOpenFile(dir.file("nothing.dat"), false, false, false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSENOENT);
  EXPECT_EQ(OSFileAge(dir.file("nothing.dat")), -1);
  EXPECT_FALSE(OSFileExists(dir.file("nothing.dat")));
}

TEST(OSFiles, FolderIsNeverAFile) {
  TempDir dir;
  mkdir(dir.file("sub").c_str(), 0755);
  EXPECT_FALSE(OSFileExists(dir.file("sub")));
  EXPECT_EQ(OSFileAge(dir.file("sub")), -1);
  EXPECT_EQ(OSOpenFile(dir.file("sub"), true, false, false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
}

// A link in a table file's place is never opened: what is written through it lands in the
// file it names (another database's), and one without its target would be made there.
TEST(OSFiles, ALinkInAFilesPlaceIsNeverOpenedNorMade) {
  TempDir dir;
  { Handle h(OSCreateFile(dir.file("other.dat"), false, false)); ASSERT_GT(h, 0); }
  ASSERT_EQ(symlink("other.dat", dir.file("linked.dat").c_str()), 0);
  ASSERT_EQ(symlink("missing.dat", dir.file("dangling.dat").c_str()), 0);
  for (bool readOnly : {false, true}) {
    EXPECT_EQ(OSOpenFile(dir.file("linked.dat"), readOnly, false, false, false), OS_INVALID_HANDLE);
    EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  }
  EXPECT_EQ(OSCreateFile(dir.file("linked.dat"), false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSCreateFile(dir.file("dangling.dat"), false, false), OS_INVALID_HANDLE);
  bool created = false;
  EXPECT_EQ(OSOpenOrCreateFileExactly(dir.file("dangling.dat"), created), OS_INVALID_HANDLE);
  EXPECT_FALSE(created);
  struct stat st {};
  EXPECT_NE(lstat(dir.file("missing.dat").c_str(), &st), 0);
  ASSERT_EQ(lstat(dir.file("linked.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OSFiles, ReadOnlyAttributeFromPermissions) {
  TempDir dir;
  std::string name = dir.file("ro.dat");
  WriteText(name, "x");
  EXPECT_EQ(OSFileReadOnly(name), 0);
  chmod(name.c_str(), 0444);
  EXPECT_EQ(OSFileReadOnly(name), 1);
  // Not for writing, not to be replaced or deleted, but readable.
  EXPECT_EQ(OSOpenFile(name, false, false, false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  EXPECT_EQ(OSCreateFile(name, false, false), OS_INVALID_HANDLE);
  EXPECT_FALSE(OSDeleteFile(name));
  Handle h(OSOpenFile(name, true, false, false, false));
  ASSERT_GT(h, 0);
  char c = 0;
  EXPECT_EQ(OSReadFile(h, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(OSWriteFile(h, "y", 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  EXPECT_EQ(ReadText(name), "x");
}

TEST(OSFiles, FileWithTimeBeforeDosDatesStillExists) {
  // A file dated 1970 has no DOS date-time, but it is there: treating it as missing
  // would let a create overwrite it or an open report it absent.
  TempDir dir;
  std::string name = dir.file("old.dat");
  WriteText(name, "data");
  utimbuf times{0, 0};
  ASSERT_EQ(utime(name.c_str(), &times), 0);
  EXPECT_EQ(OSFileAge(name), -1);
  EXPECT_TRUE(OSFileExists(name));
}

TEST(OSFiles, FileAgeIsLocalDosDateTime) {
  TempDir dir;
  std::string name = dir.file("t.dat");
  WriteText(name, "x");
  tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;  // March
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  utimbuf times{t, t};
  ASSERT_EQ(utime(name.c_str(), &times), 0);
  uint32_t expected = ((44u << 9 | 3u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u);
  EXPECT_EQ(static_cast<uint32_t>(OSFileAge(name)), expected);
}

TEST(OSFiles, NamesResolveCaseInsensitively) {
  TempDir dir;
  mkdir(dir.file("Data").c_str(), 0755);
  WriteText(dir.file("Data/Customer.dat"), "abc");
  EXPECT_TRUE(OSFileExists(dir.file("DATA/customer.DAT")));
  EXPECT_EQ(OSResolveFileName(dir.file("data/CUSTOMER.dat")), dir.file("Data/Customer.dat"));
  // A create of another case reaches the same file rather than making a second one.
  { Handle h(OSCreateFile(dir.file("data/customer.dat"), false, false)); ASSERT_GT(h, 0); }
  std::vector<std::string> names;
  ListFiles(names, dir.file("Data/*"), true);
  EXPECT_EQ(names, std::vector<std::string>{"Customer.dat"});
  // A new name takes the case given, in the folder that exists.
  { Handle h(OSCreateFile(dir.file("DATA/NewTable.dat"), false, false)); ASSERT_GT(h, 0); }
  EXPECT_TRUE(std::ifstream(dir.file("Data/NewTable.dat")).good());
}

TEST(OSFiles, OpeningTellsTheReadOnlyAttributeAsTheSeparateLookDoes) {
  // One open answers what OSFileReadOnly and OSOpenFile answered together: the grant, the
  // attribute, and the error of a name that cannot be opened.
  TempDir dir;
  mkdir(dir.file("Data").c_str(), 0755);
  WriteText(dir.file("Data/Plain.dat"), "p");
  WriteText(dir.file("Data/Locked.dat"), "l");
  chmod(dir.file("Data/Locked.dat").c_str(), 0444);
  mkdir(dir.file("Data/Sub").c_str(), 0755);
  struct Case {
    std::string name;
    bool askReadOnly;
    bool opens, readOnly, marked;
    uint16_t error;  // of a refused open
  } cases[] = {
      {"Data/Plain.dat", false, true, false, false, 0},
      {"DATA/plain.DAT", false, true, false, false, 0},  // spelled in another case
      {"Data/Plain.dat", true, true, true, false, 0},
      {"Data/Locked.dat", false, true, true, true, 0},
      {"data/LOCKED.dat", true, true, true, true, 0},
      {"Data/Missing.dat", false, false, false, false, KOLVEX_OSENOENT},
      {"Nowhere/Missing.dat", false, false, false, false, KOLVEX_OSENOENT},
      {"Data/Sub", false, false, false, false, KOLVEX_OSEACCES},
  };
  for (const Case& c : cases) {
    const std::string name = dir.file(c.name);
    bool readOnly = c.askReadOnly, marked = true;
    Handle h(OSOpenFileNoting(name, readOnly, false, marked));
    ASSERT_EQ(h > 0, c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(OSErrorToEngineError(), c.error) << c.name;
      continue;
    }
    EXPECT_EQ(readOnly, c.readOnly) << c.name;
    EXPECT_EQ(marked, c.marked) << c.name;
    EXPECT_EQ(marked, OSFileReadOnly(name) == 1) << c.name;
    char byte = 0;
    EXPECT_EQ(OSReadFile(h, &byte, 1), 1) << c.name;
    EXPECT_EQ(OSWriteFile(h, "w", 1), c.readOnly ? -1 : 1) << c.name;
  }
  EXPECT_EQ(ReadText(dir.file("Data/Plain.dat")), "pw");
  EXPECT_EQ(ReadText(dir.file("Data/Locked.dat")), "l");
}

TEST(OSFiles, CreatingEmptiesAnExistingFileOnlyAndClearsItsHiddenMark) {
  TempDir dir;
  // An existing file, in any spelling, is emptied and shown again; a new one is made empty.
  WriteText(dir.file("Ledger.dat"), "old bytes");
  {
    Handle h(OSCreateFile(dir.file("Hidden.dat"), false, true));
    ASSERT_GT(h, 0);
    ASSERT_EQ(OSWriteFile(h, "kept?", 5), 5);
  }
  std::vector<std::string> names;
  ListFiles(names, dir.file("*"), true);
  EXPECT_EQ(names, std::vector<std::string>{"Ledger.dat"});
  for (const char* name : {"LEDGER.DAT", "hidden.dat", "New.dat"}) {
    Handle h(OSCreateFile(dir.file(name), false, false));
    ASSERT_GT(h, 0) << name;
    EXPECT_EQ(OSSeekFile(h, OS_SEEK_END, 0), 0) << name;
  }
  ListFiles(names, dir.file("*"), true);
  EXPECT_EQ(names, (std::vector<std::string>{"Hidden.dat", "Ledger.dat", "New.dat"}));
  EXPECT_EQ(ReadText(dir.file("Ledger.dat")), "");
  // A file someone holds is neither emptied nor made twice.
  WriteText(dir.file("Held.dat"), "held");
  Handle held(OSOpenFile(dir.file("Held.dat"), false, false, false, false));
  ASSERT_GT(held, 0);
  EXPECT_EQ(OSCreateFile(dir.file("held.DAT"), false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(ReadText(dir.file("Held.dat")), "held");
}

// Until the system clock's tick has passed the folder's times: a listing of it made now
// may be kept for later looks (the case the next test is about).
void LetTheFolderSettle(const std::string& folder) {
  ASSERT_TRUE(testing_support::Eventually([&] {
    struct stat st {};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    auto before = [&](const struct timespec& t) {
      return t.tv_sec < now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec < now.tv_nsec);
    };
    return ::lstat(folder.c_str(), &st) == 0 && before(st.st_mtim) && before(st.st_ctim);
  }));
}

TEST(OSFiles, ALookRightAfterAFolderChangedSeesTheChange) {
  // A name missing as given is looked for in another spelling; a listing of the folder may
  // answer a later look, but never once the folder's names changed, however soon after,
  // and whoever changed them (here the system directly, as another process would).
  TempDir dir;
  mkdir(dir.file("Data").c_str(), 0755);
  WriteText(dir.file("Data/Ledger.dat"), "l");
  const std::string folder = dir.file("Data");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string spelledOnDisk;  // of "work.dat", empty when there is none
  } steps[] = {
      {"made", [&] { WriteText(dir.file("Data/WORK.DAT"), "w"); }, "WORK.DAT"},
      {"renamed", [&] { ::rename(dir.file("Data/WORK.DAT").c_str(), dir.file("Data/Work.Dat").c_str()); }, "Work.Dat"},
      {"deleted", [&] { ::unlink(dir.file("Data/Work.Dat").c_str()); }, ""},
      {"made again", [&] { WriteText(dir.file("Data/wORK.dAT"), "w"); }, "wORK.dAT"},
  };
  for (const Step& step : steps) {
    LetTheFolderSettle(folder);
    // The look before the change lists the folder when it may be kept.
    EXPECT_TRUE(OSFileExists(dir.file("DATA/ledger.DAT"))) << step.what;
    EXPECT_FALSE(OSFileExists(dir.file("Data/nothing.dat"))) << step.what;
    step.change();
    const std::string expected = step.spelledOnDisk.empty() ? dir.file("Data/work.dat") : dir.file("Data/" + step.spelledOnDisk);
    EXPECT_EQ(OSResolveFileName(dir.file("Data/work.dat")), expected) << step.what;
    EXPECT_EQ(OSFileExists(dir.file("Data/work.dat")), !step.spelledOnDisk.empty()) << step.what;
  }
  // A create finds the last spelling rather than making a second file.
  LetTheFolderSettle(folder);
  EXPECT_FALSE(OSFileExists(dir.file("Data/nothing.dat")));
  ::rename(dir.file("Data/wORK.dAT").c_str(), dir.file("Data/Work.dat").c_str());
  { Handle h(OSCreateFile(dir.file("data/work.DAT"), false, false)); ASSERT_GT(h, 0); }
  std::vector<std::string> names;
  ListFiles(names, dir.file("Data/*"), true);
  EXPECT_EQ(names, (std::vector<std::string>{"Ledger.dat", "Work.dat"}));
}

TEST(OSFiles, ReadWriteSeekTruncate) {
  TempDir dir;
  Handle h(OSCreateFile(dir.file("f.dat"), false, false));
  ASSERT_GT(h, 0);
  std::string block(100, 'a');
  EXPECT_EQ(OSWriteFile(h, block.data(), 100), 100);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_CURRENT, 0), 100);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_END, 0), 100);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 10), 10);
  EXPECT_TRUE(OSTruncateFile(h));
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_END, 0), 10);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, -1), -1);
  // Writing past the end fills the gap with zeros; reading at the end gives 0 bytes.
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 20), 20);
  EXPECT_EQ(OSWriteFile(h, "z", 1), 1);
  char buf[32];
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 8), 8);
  ASSERT_EQ(OSReadFile(h, buf, 32), 13);
  EXPECT_EQ(std::string(buf, 13), std::string("aa") + std::string(10, '\0') + "z");
  EXPECT_EQ(OSReadFile(h, buf, 32), 0);
  EXPECT_TRUE(OSFlushFile(h));
}

// A gather of many areas (more than one system call takes, empty ones among them) lands
// at the position as its bytes laid end to end would, and the position moves past them;
// with a test watching the writes it is one write of those bytes.
TEST(OSFiles, AGatherWriteLaysItsAreasEndToEnd) {
  TempDir dir;
  Handle h(OSCreateFile(dir.file("g.dat"), false, false));
  ASSERT_GT(h, 0);
  ASSERT_EQ(OSWriteFile(h, "head", 4), 4);
  std::vector<std::string> pieces;
  std::string expected = "head";
  for (int i = 0; i < 2500; ++i) {
    pieces.push_back(i % 7 == 3 ? std::string() : std::string(size_t(1 + i % 13), char('a' + i % 26)));
    expected += pieces.back();
  }
  std::vector<OSWriteArea> areas;
  for (const std::string& p : pieces) areas.push_back({p.data(), p.size()});
  ASSERT_EQ(OSWriteFileGather(h, areas.data(), areas.size()), int64_t(expected.size() - 4));
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_CURRENT, 0), int64_t(expected.size()));
  std::string back(expected.size() + 8, '\0');
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 0), 0);
  ASSERT_EQ(OSReadFile(h, back.data(), int32_t(back.size())), int32_t(expected.size()));
  back.resize(expected.size());
  EXPECT_EQ(back, expected);

  struct TSeen {
    int Writes = 0;
    std::string Bytes;
  } seen;
  OSSetFileObserver(
      [](void* Client, const TOSFileEvent& Event) {
        auto& s = *static_cast<TSeen*>(Client);
        if (Event.Operation == TOSFileOperation::Write) {
          ++s.Writes;
          s.Bytes.append(static_cast<const char*>(Event.Data), size_t(Event.Count));
        }
        return true;
      },
      &seen);
  const int64_t watched = OSWriteFileGather(h, areas.data(), areas.size());
  OSDisarmFileFaults();
  EXPECT_EQ(watched, int64_t(expected.size() - 4));
  EXPECT_EQ(seen.Writes, 1);
  EXPECT_EQ(seen.Bytes, expected.substr(4));
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_END, 0), int64_t(2 * expected.size() - 4));
}

// Positioned writes handed over together land as the same writes one by one would, in
// their order: scattered, past the end (the gap reads zeros), over bytes an earlier one
// of the batch wrote (the later wins), empty, large, and more than the system takes in
// one batch; the handle's position stays. A test watching the writes sees each on its own,
// and a write failed there stops the rest; a read-only handle writes nothing.
TEST(OSFiles, ManyPositionedWritesLandAsTheWritesOneByOne) {
  TempDir dir;
  Handle h(OSCreateFile(dir.file("m.dat"), false, false));
  ASSERT_GT(h, 0);
  ASSERT_EQ(OSWriteFile(h, std::string(3000, '.').data(), 3000), 3000);
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 17), 17);
  std::vector<std::string> bytes;
  std::vector<OSWriteRequest> requests;
  std::string expected(3000, '.');
  uint32_t x = 99;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    const int64_t at = i == 7 ? 6000 : i % 5 == 2 ? requests[size_t(i - 1)].Position + 1 : int64_t((x >> 8) % 3100);
    const size_t length = i == 151 ? 70000 : i % 11 == 4 ? 0 : size_t(1 + x % 29);  // one large
    bytes.push_back(std::string(length, char('a' + i % 26)));
    requests.push_back({at, nullptr, int32_t(bytes.back().size())});
  }
  for (size_t i = 0; i < requests.size(); ++i) requests[i].Buffer = bytes[i].data();
  auto model = [&](std::string& file, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const OSWriteRequest& r = requests[i];
      if (r.Count == 0) continue;
      if (file.size() < size_t(r.Position + r.Count)) file.resize(size_t(r.Position + r.Count), '\0');
      file.replace(size_t(r.Position), size_t(r.Count), bytes[i]);
    }
  };
  model(expected, requests.size());
  ASSERT_TRUE(OSWriteFileAtMany(h, requests.data(), int32_t(requests.size())));
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_CURRENT, 0), 17);
  EXPECT_EQ(ReadText(dir.file("m.dat")), expected);

  // Watched: each write alone and in order; the third non-empty one fails, the rest stay out.
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 0), 0);
  ASSERT_EQ(OSWriteFile(h, std::string(3000, '.').data(), 3000), 3000);
  ASSERT_TRUE(OSTruncateFile(h));
  struct TSeen {
    std::vector<int64_t> Offsets;
  } seen;
  OSSetFileObserver(
      [](void* Client, const TOSFileEvent& Event) {
        auto& s = *static_cast<TSeen*>(Client);
        if (Event.Operation != TOSFileOperation::Write) return true;
        s.Offsets.push_back(Event.Offset);
        if (s.Offsets.size() < 3) return true;
        errno = ENOSPC;
        return false;
      },
      &seen);
  const bool watched = OSWriteFileAtMany(h, requests.data(), int32_t(requests.size()));
  const int failure = errno;
  OSDisarmFileFaults();
  EXPECT_FALSE(watched);
  EXPECT_EQ(failure, ENOSPC);
  std::vector<int64_t> nonEmpty;
  size_t throughSecond = 0;
  for (size_t i = 0; i < requests.size() && nonEmpty.size() < 3; ++i)
    if (requests[i].Count > 0) {
      nonEmpty.push_back(requests[i].Position);
      if (nonEmpty.size() == 2) throughSecond = i + 1;
    }
  EXPECT_EQ(seen.Offsets, nonEmpty);
  std::string partial(3000, '.');
  model(partial, throughSecond);
  EXPECT_EQ(ReadText(dir.file("m.dat")), partial);

  OSCloseFile(h.h);
  h.h = OS_INVALID_HANDLE;
  Handle reader(OSOpenFile(dir.file("m.dat"), true, false, false, false));
  ASSERT_GT(reader, 0);
  errno = 0;
  EXPECT_FALSE(OSWriteFileAtMany(reader, requests.data(), 2));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadText(dir.file("m.dat")), partial);
}

// Writes into several files handed over together land in their own files as the writes
// one by one would: each file's in their order (a later write over an earlier one's bytes
// of the same file wins; the same position in the other file is no overlap). A test
// watching them sees each on its own, in order, naming its file, and a write failed there
// stops the rest.
TEST(OSFiles, ManyPositionedWritesIntoSeveralFilesLandInTheirFiles) {
  TempDir dir;
  const std::string names[2] = {dir.file("a.dat"), dir.file("b.dat")};
  Handle a(OSCreateFile(names[0], false, false)), b(OSCreateFile(names[1], false, false));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::vector<std::string> bytes;
  std::vector<OSWriteRequest> requests;
  std::vector<OSHandle> handles;
  std::vector<int> file;
  uint32_t x = 7;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    const int which = (x >> 4) % 3 == 0 ? 1 : 0;
    // Now and then over the bytes the last write wrote, in the same file or the other one.
    const int64_t at = i % 7 == 3 ? requests.back().Position : int64_t((x >> 8) % 2000);
    bytes.push_back(std::string(size_t(1 + x % 37), char('a' + i % 26)));
    requests.push_back({at, nullptr, int32_t(bytes.back().size())});
    handles.push_back(which == 0 ? a.h : b.h);
    file.push_back(which);
  }
  for (size_t i = 0; i < requests.size(); ++i) requests[i].Buffer = bytes[i].data();
  auto model = [&](size_t Count) {
    std::vector<std::string> files(2);
    for (size_t i = 0; i < Count; ++i) {
      std::string& f = files[size_t(file[i])];
      const OSWriteRequest& r = requests[i];
      if (f.size() < size_t(r.Position + r.Count)) f.resize(size_t(r.Position + r.Count), '\0');
      f.replace(size_t(r.Position), size_t(r.Count), bytes[i]);
    }
    return files;
  };
  ASSERT_TRUE(OSWriteFilesAtMany(handles.data(), requests.data(), int32_t(requests.size())));
  const std::vector<std::string> all = model(requests.size());
  EXPECT_EQ(ReadText(names[0]), all[0]);
  EXPECT_EQ(ReadText(names[1]), all[1]);

  for (OSHandle h : {a.h, b.h}) {
    ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 0), 0);
    ASSERT_TRUE(OSTruncateFile(h));
  }
  struct TSeen {
    std::vector<std::string> Writes;
  } seen;
  OSSetFileObserver(
      [](void* Client, const TOSFileEvent& Event) {
        auto& s = *static_cast<TSeen*>(Client);
        if (Event.Operation != TOSFileOperation::Write) return true;
        s.Writes.push_back(Event.Path + "@" + std::to_string(Event.Offset));
        if (s.Writes.size() < 40) return true;
        errno = ENOSPC;
        return false;
      },
      &seen);
  const bool watched = OSWriteFilesAtMany(handles.data(), requests.data(), int32_t(requests.size()));
  OSDisarmFileFaults();
  EXPECT_FALSE(watched);
  std::vector<std::string> expected;
  for (size_t i = 0; i < 40; ++i)
    expected.push_back(std::filesystem::path(names[size_t(file[i])]).filename().string() + "@" +
                       std::to_string(requests[i].Position));
  ASSERT_EQ(seen.Writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(std::filesystem::path(seen.Writes[i]).filename().string(), expected[i]) << i;
  const std::vector<std::string> partial = model(39);
  EXPECT_EQ(ReadText(names[0]), partial[0]);
  EXPECT_EQ(ReadText(names[1]), partial[1]);
}

TEST(OSFiles, ClosedHandleIsBad) {
  TempDir dir;
  OSHandle h = OSCreateFile(dir.file("f.dat"), false, false);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(OSCloseFile(h));
  char c;
  EXPECT_EQ(OSReadFile(h, &c, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEBADF);
  EXPECT_FALSE(OSCloseFile(h));
  EXPECT_FALSE(OSLockFile(h, 1, 1));
}

// A file deleted while held is closed off the caller's thread, also in a child forked
// after this process's closing thread started (the child has no copy of that thread).
TEST(OSFiles, DeletedHeldFileIsClosedAlsoInAForkedChild) {
  TempDir dir;
  auto createDeleteClose = [&](const std::string& name) {
    OSHandle h = OSCreateFileExactly(name);
    if (h <= 0) return 1;
    if (OSWriteFile(h, "journal", 7) != 7) return 2;
    if (!OSDeleteHeldFile(name) || OSFileExists(name)) return 3;
    if (!OSCloseDeletedFile(h)) return 4;
    // The handle is gone at once, whenever its descriptor is closed.
    if (OSWriteFile(h, "x", 1) != -1 || OSCloseFile(h)) return 5;
    // The name is free again for the next file.
    OSHandle again = OSCreateFileExactly(name);
    if (again <= 0 || OSSeekFile(again, OS_SEEK_END, 0) != 0) return 6;
    OSCloseFile(again);
    return 0;
  };
  // True once no descriptor of this process is open on the file (deleted) of that name.
  auto closedWithin20Seconds = [&](const std::string& name) {
    auto held = [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(e.path(), ec).string().find(name) == 0) return true;
      return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (held())
      if (std::chrono::steady_clock::now() > limit) return false;
      else std::this_thread::yield();
    return true;
  };
  ASSERT_EQ(createDeleteClose(dir.file("parent.kjn")), 0);
  // The closing thread has run before the fork: a thread still starting may hold locks of
  // the memory checker's allocator, which a child would inherit held for good.
  ASSERT_TRUE(closedWithin20Seconds(dir.file("parent.kjn")));
  EXPECT_EQ(testing_support::RunInChild([&] {
              for (int i = 0; i < 3; ++i)
                if (int r = createDeleteClose(dir.file("child.kjn")); r != 0) return r;
              // The child's own thread closes them: none stays open for good.
              return closedWithin20Seconds(dir.file("child.kjn")) ? 0 : 10;
            }),
            0);
  EXPECT_EQ(createDeleteClose(dir.file("parent.kjn")), 0);
}

// A child forked while another thread of the parent is inside the handle table (opening,
// marking or closing a file; in a process of its own, making the table with its first
// open) must still open, mark and close files of its own: no lock of the table is caught
// held, nor its making caught half done, by a thread the child does not have.
TEST(OSFiles, ChildForkedWhileAnotherThreadOpensFilesCanOpenFiles) {
  TempDir dir;
  const std::string busy = dir.file("busy.kdt");
  WriteText(busy, "ledger");
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    for (bool mark = true; !stop.load(std::memory_order_relaxed); mark = !mark) {
      const OSHandle h = OSOpenFile(busy, false, true, false, false);
      if (h <= 0) continue;
      OSSetFileMark(h, mark);
      OSCloseFile(h);
    }
  });
  int failed = 0;
  for (int i = 0; i < 40 && failed == 0; ++i) {
    const int rc = testing_support::RunInChild(
        [&] {
          const OSHandle h = OSCreateFile(dir.file("child.kdt"), false, false);
          if (h <= 0) return 1;
          if (!OSSetFileMark(h, i % 2 == 0) || OSHandleFileMark(h) != (i % 2 == 0 ? 1 : 0)) return 3;
          return OSCloseFile(h) ? 0 : 2;
        },
        std::chrono::seconds(20));
    if (rc != 0) failed = rc == -1 ? 100 + i : rc;
  }
  stop = true;
  opener.join();
  EXPECT_EQ(failed, 0) << "a child hung (100 + fork number) or failed";
}

// The same file: a child forked while another thread closes it (its handle gone from the
// table, its locks still taken) opens and closes that file itself, as a child forked during
// a journal's retirement opens and retires the journal.
TEST(OSFiles, ChildForkedWhileAnotherThreadClosesAFileCanOpenAndCloseIt) {
  TempDir dir;
  const std::string busy = dir.file("busy.kjn");
  WriteText(busy, "journal");
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const OSHandle h = OSOpenFile(busy, false, false, false, false);
      if (h > 0) OSCloseFile(h);
    }
  });
  int failed = 0;
  for (int i = 0; i < 200 && failed == 0; ++i) {
    const int rc = testing_support::RunInChild(
        [&] {
          const OSHandle h = OSOpenFile(busy, false, false, false, false);
          if (h <= 0) return 1;
          return OSCloseFile(h) ? 0 : 2;
        },
        std::chrono::seconds(20));
    if (rc != 0) failed = rc == -1 ? 1000 + i : rc;
  }
  stop = true;
  closer.join();
  EXPECT_EQ(failed, 0) << "a child hung (1000 + fork number) or failed";
}

// A child made by fork shares no open file description with its parent: what it inherited
// still reads, but a file the parent held exclusively at the fork, and closed afterwards,
// is free for the child at once (a description shared with the parent would keep the
// parent's locks alive in the child).
TEST(OSFiles, AFileTheParentClosesAfterAForkIsFreeForTheChild) {
  TempDir dir;
  const std::string name = dir.file("held.kjn");
  WriteText(name, "journal");
  const OSHandle h = OSOpenFile(name, false, true, false, false);
  ASSERT_GT(h, 0);
  ChildProcess child([&] {
    uint8_t first = 0;
    if (OSReadFileAt(h, 0, &first, 1) != 1 || first != 'j') return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    const OSHandle mine = OSOpenFile(name, false, true, false, false);
    return mine > 0 && OSCloseFile(mine) ? 0 : 3;
  });
  ASSERT_TRUE(child.FromChild());
  ASSERT_TRUE(OSCloseFile(h));
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST(OSFiles, ExactCreationStillFindsAFolderSpelledInAnotherCase) {
  TempDir dir;
  mkdir(dir.file("Data").c_str(), 0755);
  OSHandle h = OSCreateFileExactly(dir.file("DATA/ledger.kjn"));
  ASSERT_GT(h, 0);
  EXPECT_TRUE(OSPathExistsExactly(dir.file("Data/ledger.kjn")));
  EXPECT_TRUE(OSDeleteHeldFile(dir.file("DATA/ledger.kjn")));
  EXPECT_FALSE(OSPathExistsExactly(dir.file("Data/ledger.kjn")));
  EXPECT_TRUE(OSCloseDeletedFile(h));
}

// Opened or made: an existing file keeps its bytes, a made one says so, also in a folder
// spelled in another case; held without sharing. The mark is seen through the name.
TEST(OSFiles, OpenOrCreateKeepsTheBytesAndTheMarkIsSeenByName) {
  TempDir dir;
  mkdir(dir.file("Data").c_str(), 0755);
  const std::string name = dir.file("Data/t.kjn");
  EXPECT_EQ(OSFileMark(name), -1);
  for (const std::string& spelled : {dir.file("DATA/t.kjn"), name}) {
    bool created = false;
    const OSHandle h = OSOpenOrCreateFileExactly(spelled, created);
    ASSERT_GT(h, 0) << spelled;
    const bool first = spelled != name;
    EXPECT_EQ(created, first) << spelled;
    if (first) {
      EXPECT_EQ(OSWriteFile(h, "kept", 4), 4);
    } else {
      char bytes[4] = {};
      EXPECT_EQ(OSReadFile(h, bytes, 4), 4);
      EXPECT_EQ(std::string(bytes, 4), "kept");
    }
    EXPECT_EQ(OSOpenFile(name, true, false, false, false), OS_INVALID_HANDLE) << "held without sharing";
    EXPECT_EQ(OSFileMark(name), 0);
    EXPECT_TRUE(OSSetFileMark(h, true));
    EXPECT_EQ(OSFileMark(name), 1);
    EXPECT_TRUE(OSSetFileMark(h, false));
    EXPECT_EQ(OSFileMark(name), 0);
    // The mark leaves the file writable and readable as before.
    EXPECT_EQ(OSFileReadOnly(name), 0);
    EXPECT_TRUE(OSCloseFile(h));
  }
}

// The status taken without times tells the same mode, links, size and identity as a full
// one, of an open file and of a name; a missing name is missing.
TEST(OSFiles, AStatusWithoutTimesTellsWhatAFullOneTells) {
  TempDir dir;
  const std::string name = dir.file("t.kjn");
  WriteText(name, std::string(5000, 'x'));
  ASSERT_EQ(::chmod(name.c_str(), 0744), 0);
  ASSERT_EQ(::link(name.c_str(), dir.file("second.kjn").c_str()), 0);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat full {};
  ASSERT_EQ(::stat(name.c_str(), &full), 0);
  struct stat byName {}, byHandle {};
  ASSERT_TRUE(OSStatusWithoutTimes(-1, name.c_str(), byName));
  ASSERT_TRUE(OSStatusWithoutTimes(fd, nullptr, byHandle));
  for (const struct stat* seen : {&byName, &byHandle}) {
    EXPECT_EQ(seen->st_mode, full.st_mode);
    EXPECT_EQ(seen->st_nlink, 2u);
    EXPECT_EQ(seen->st_size, 5000);
    EXPECT_EQ(seen->st_ino, full.st_ino);
    EXPECT_EQ(seen->st_dev, full.st_dev);
    EXPECT_EQ(seen->st_uid, full.st_uid);
  }
  ::close(fd);
  // A symbolic link's own status without Follow, its file's with it.
  ASSERT_EQ(::symlink(name.c_str(), dir.file("link.kjn").c_str()), 0);
  struct stat link {}, followed {};
  ASSERT_TRUE(OSStatusWithoutTimes(-1, dir.file("link.kjn").c_str(), link, false));
  ASSERT_TRUE(OSStatusWithoutTimes(-1, dir.file("link.kjn").c_str(), followed));
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_NE(link.st_ino, full.st_ino);
  EXPECT_EQ(followed.st_ino, full.st_ino);
  EXPECT_EQ(OSFileMark(name), 1);
  struct stat missing {};
  errno = 0;
  EXPECT_FALSE(OSStatusWithoutTimes(-1, dir.file("none.kjn").c_str(), missing));
  EXPECT_EQ(errno, ENOENT);
}

// A journal handle kept open between writes stands in nobody's way while let go, and
// taking it again tells what another process did meanwhile: it holds the file (refused),
// deleted its name (refused: writing there would be found by nobody), or marked it (the
// mark is read again, not the one remembered from before).
TEST(OSFiles, AHandleLetGoStandsInNobodysWayAndTakingItAgainSeesTheOthers) {
  enum TOther { Holds, Deletes, Marks };
  struct TCase {
    TOther Other;
    bool TakenAgain;
    int Errno;
  };
  for (const TCase& c : {TCase{Holds, false, EACCES}, TCase{Deletes, false, ENOENT}, TCase{Marks, true, 0}}) {
    SCOPED_TRACE(int(c.Other));
    TempDir dir;
    const std::string name = dir.file("t.kjn");
    bool created = false;
    const OSHandle h = OSOpenOrCreateFileExactly(name, created);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(OSSetFileMark(h, false));
    EXPECT_TRUE(OSTakeHoldAgain(h)) << "held already";
    ASSERT_TRUE(OSLetGoHold(h));
    EXPECT_FALSE(OSLetGoHold(h)) << "let go twice";
    ChildProcess child([&] {
      const OSHandle o = OSOpenFile(name, false, true, false, false);
      if (o <= 0) return 1;
      if (c.Other == Marks && !OSSetFileMark(o, true)) return 2;
      if (c.Other != Holds) OSCloseFile(o);
      if (c.Other == Deletes && !OSDeleteFile(name)) return 3;
      child.ToParent();
      if (c.Other != Holds) return 0;
      if (!child.FromParent()) return 4;
      OSCloseFile(o);
      return 0;
    });
    ASSERT_TRUE(child.FromChild()) << "the other process could not open the file let go";
    // One that is done is gone, with every descriptor it had.
    if (c.Other != Holds) {
      EXPECT_EQ(child.Join(), 0);
    }
    errno = 0;
    EXPECT_EQ(OSTakeHoldAgain(h), c.TakenAgain);
    EXPECT_EQ(errno, c.Errno);
    if (c.TakenAgain) {
      EXPECT_EQ(OSHandleFileMark(h), 1);
      EXPECT_EQ(OSOpenFile(name, true, false, false, false), OS_INVALID_HANDLE) << "held again";
      EXPECT_TRUE(OSSetFileMark(h, false));
      EXPECT_EQ(OSFileMark(name), 0);
    }
    if (c.Other == Holds) {
      child.ToChild();
      EXPECT_EQ(child.Join(), 0);
      // Once the other is done, the hold is taken again.
      EXPECT_TRUE(OSTakeHoldAgain(h));
      EXPECT_EQ(OSOpenFile(name, true, false, false, false), OS_INVALID_HANDLE);
    }
    EXPECT_TRUE(OSCloseFile(h));
  }
}

// A journal's handle as a writer keeps it: opened (made when missing) without sharing.
OSHandle OpenOrCreateHeld(const std::string& Name) {
  bool created = false;
  return OSOpenOrCreateFileExactly(Name, created);
}

// Letting go of a hold and taking it again touch the sharing mode alone: a byte range the
// same handle holds between the markers stays held throughout (another process can open
// the file let go, but not lock that range), and is not taken over by the hold.
TEST(OSFiles, LettingGoOfAHoldKeepsTheRangesTheHandleLocked) {
  TempDir dir;
  const std::string name = dir.file("t.kjn");
  const OSHandle h = OpenOrCreateHeld(name);
  ASSERT_GT(h, 0);
  constexpr int64_t kRange = 0x7FFFFFFFFFFF0000;
  ASSERT_TRUE(OSLockFile(h, kRange, 16));
  ASSERT_TRUE(OSLetGoHold(h));
  ChildProcess child([&] {
    const OSHandle o = OSOpenFile(name, false, true, false, false);
    if (o <= 0) return 1;  // the hold was not let go
    if (OSLockFile(o, kRange + 4, 1)) return 2;  // the range went with the hold
    OSCloseFile(o);
    return 0;
  });
  EXPECT_EQ(child.Join(), 0);
  ASSERT_TRUE(OSTakeHoldAgain(h));
  EXPECT_EQ(OSOpenFile(name, true, false, false, false), OS_INVALID_HANDLE) << "held again";
  ASSERT_TRUE(OSUnlockFile(h, kRange, 16));
  ASSERT_TRUE(OSLetGoHold(h));
  ChildProcess after([&] {
    const OSHandle o = OSOpenFile(name, false, true, false, false);
    if (o <= 0) return 1;
    if (!OSLockFile(o, kRange + 4, 1)) return 2;  // let go of with the unlock
    OSCloseFile(o);
    return 0;
  });
  EXPECT_EQ(after.Join(), 0);
  EXPECT_TRUE(OSCloseFile(h));
}

// A write through a mapping of the file lands in the file at the handle's position as a
// write would (another process reads it at once, and the position moves past it); one that
// would reach past the mapping writes nothing; the tests' file layer sees it as one write
// with its bytes and can fail it before any byte is written.
TEST(OSFiles, AWriteThroughAMappingIsAWriteOfTheFile) {
  TempDir dir;
  const std::string name = dir.file("m.kjn");
  const OSHandle h = OpenOrCreateHeld(name);
  ASSERT_GT(h, 0);
  constexpr size_t kLength = 8192;
  void* map = OSMapFileShared(h, 0, kLength);
  ASSERT_NE(map, nullptr);
  const OSWriteArea areas[] = {{"head", 4}, {"", 0}, {"-body", 5}};
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 100), 100);
  EXPECT_EQ(OSWriteMappedGather(h, map, kLength, areas, 3), 9);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_CURRENT, 0), 109);
  EXPECT_EQ(OSWriteMappedGather(h, map, kLength, areas, 1), 4);
  ChildProcess reader([&] {
    const std::string text = ReadText(name);
    return text.size() >= kLength && text.compare(100, 13, "head-bodyhead") == 0 ? 0 : 1;
  });
  EXPECT_EQ(reader.Join(), 0) << "another process does not read what went through the mapping";

  // Past the mapping's end: refused whole.
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, int64_t(kLength) - 4), int64_t(kLength) - 4);
  errno = 0;
  EXPECT_EQ(OSWriteMappedGather(h, map, kLength, areas, 3), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadText(name).substr(kLength - 4), std::string(4, '\0'));

  // Watched: seen as one write of the joined bytes at its place; failed, nothing lands.
  struct TSeen {
    std::vector<std::pair<int64_t, std::string>> Writes;
  } seen;
  OSSetFileObserver(
      [](void* Client, const TOSFileEvent& Event) {
        auto& s = *static_cast<TSeen*>(Client);
        if (Event.Operation != TOSFileOperation::Write) return true;
        s.Writes.emplace_back(Event.Offset, std::string(static_cast<const char*>(Event.Data), size_t(Event.Count)));
        if (s.Writes.size() < 2) return true;
        errno = ENOSPC;
        return false;
      },
      &seen);
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 200), 200);
  const int64_t first = OSWriteMappedGather(h, map, kLength, areas, 3);
  const int64_t second = OSWriteMappedGather(h, map, kLength, areas, 3);
  const int failure = errno;
  OSDisarmFileFaults();
  EXPECT_EQ(first, 9);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(failure, ENOSPC);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_CURRENT, 0), 209) << "a failed write moved the position";
  using TWrite = std::pair<int64_t, std::string>;
  EXPECT_EQ(seen.Writes, (std::vector<TWrite>{{200, "head-body"}, {209, "head-body"}}));
  EXPECT_EQ(ReadText(name).substr(200, 18), "head-body" + std::string(9, '\0'));
  OSUnmapFile(map, kLength);
  EXPECT_TRUE(OSCloseFile(h));
}

// A handle kept to sync a file later takes none of the first handle's sharing mode with
// it: once the first is closed, the file can be opened exclusively again.
TEST(OSFiles, DuplicateHandleSyncsWithoutKeepingTheSharingMode) {
  TempDir dir;
  const std::string name = dir.file("t.dat");
  const OSHandle first = OSCreateFile(name, false, false);
  ASSERT_GT(first, 0);
  ASSERT_EQ(OSWriteFile(first, "abc", 3), 3);
  const OSHandle later = OSDuplicateHandle(first);
  ASSERT_GT(later, 0);
  EXPECT_TRUE(OSCloseFile(first));
  const OSHandle again = OSOpenFile(name, false, true, false, false);
  EXPECT_GT(again, 0);
  EXPECT_TRUE(OSFlushFile(later));
  char bytes[3] = {};
  EXPECT_EQ(OSReadFileAt(later, 0, bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_TRUE(OSCloseFile(later));
  if (again > 0) OSCloseFile(again);
}

TEST(OSFiles, SharingModesWithinOneProcess) {
  TempDir dir;
  std::string name = dir.file("s.dat");
  WriteText(name, "x");
  {
    Handle a(OSOpenFile(name, false, false, false, false));
    Handle b(OSOpenFile(name, true, false, false, false));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);  // shared opens live side by side
    EXPECT_EQ(OSOpenFile(name, false, true, false, false), OS_INVALID_HANDLE);
    EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  }
  {
    Handle a(OSOpenFile(name, true, true, false, false));  // exclusive, even for reading
    ASSERT_GT(a, 0);
    EXPECT_EQ(OSOpenFile(name, false, false, false, false), OS_INVALID_HANDLE);
    EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
    EXPECT_EQ(OSOpenFile(name, true, true, false, false), OS_INVALID_HANDLE);
  }
  // Once closed, the file is free again.
  Handle c(OSOpenFile(name, false, true, false, false));
  EXPECT_GT(c, 0);
}

TEST(OSFiles, ExclusiveOpenBlocksAnotherProcess) {
  TempDir dir;
  std::string name = dir.file("x.dat");
  WriteText(name, "x");
  ChildProcess child([&] {
    OSHandle h = OSOpenFile(name, false, true, false, false);
    if (h <= 0) return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    OSCloseFile(h);
    child.ToParent();
    return 0;
  });
  ASSERT_TRUE(child.FromChild());
  EXPECT_EQ(OSOpenFile(name, true, false, false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  EXPECT_EQ(OSOpenFile(name, false, true, false, false), OS_INVALID_HANDLE);
  child.ToChild();
  ASSERT_TRUE(child.FromChild());
  Handle h(OSOpenFile(name, false, false, false, false));
  EXPECT_GT(h, 0);
  EXPECT_EQ(child.Join(), 0);
}

TEST(OSFiles, SharedOpenInAnotherProcessBlocksExclusiveAndCreate) {
  TempDir dir;
  std::string name = dir.file("c.dat");
  WriteText(name, "precious");
  ChildProcess child([&] {
    OSHandle h = OSOpenFile(name, true, false, false, false);
    if (h <= 0) return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    return OSCloseFile(h) ? 0 : 3;
  });
  ASSERT_TRUE(child.FromChild());
  EXPECT_EQ(OSOpenFile(name, false, true, false, false), OS_INVALID_HANDLE);
  // The create is refused and the other user's file keeps its contents.
  EXPECT_EQ(OSCreateFile(name, false, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  EXPECT_EQ(ReadText(name), "precious");
  EXPECT_FALSE(OSDeleteFile(name));
  EXPECT_FALSE(OSRenameFile(name, dir.file("moved.dat")));
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
  Handle h(OSCreateFile(name, false, false));
  ASSERT_GT(h, 0);
  EXPECT_EQ(OSSeekFile(h, OS_SEEK_END, 0), 0);
}

TEST(OSFiles, LockHeldByAnotherProcessNearTheTop) {
  TempDir dir;
  std::string name = dir.file("l.dat");
  WriteText(name, "");
  const int64_t kRecord7 = 0x7FFFFFFFFFFFFFF8;
  ChildProcess child([&] {
    OSHandle h = OSOpenFile(name, false, false, false, false);
    if (h <= 0 || !OSLockFile(h, kRecord7, 1)) return 1;
    child.ToParent();
    if (!child.FromParent()) return 2;
    if (!OSUnlockFile(h, kRecord7, 1)) return 3;
    child.ToParent();
    if (!child.FromParent()) return 4;
    return 0;
  });
  Handle h(OSOpenFile(name, false, false, false, false));
  ASSERT_GT(h, 0);
  ASSERT_TRUE(child.FromChild());
  EXPECT_FALSE(OSLockFile(h, kRecord7, 1));
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  // A range that only touches the held byte is refused too; a neighbour is free.
  EXPECT_FALSE(OSLockFile(h, 0x7FFFFFFFC46535FF, 1000000000));
  EXPECT_TRUE(OSLockFile(h, kRecord7 + 1, 1));
  child.ToChild();
  ASSERT_TRUE(child.FromChild());
  EXPECT_TRUE(OSLockFile(h, kRecord7, 1));
  child.ToChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST(OSFiles, LocksExcludeHandlesOfOneProcessAndTheSameHandle) {
  TempDir dir;
  std::string name = dir.file("l.dat");
  WriteText(name, "");
  Handle a(OSOpenFile(name, false, false, false, false));
  Handle b(OSOpenFile(name, false, false, false, false));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_TRUE(OSLockFile(a, 100, 10));  // bytes 100..109
  struct Case {
    OSHandle handle;
    int64_t offset, length;
    bool granted;
  } cases[] = {
      {a, 100, 10, false},  // the same range through the same handle
      {b, 100, 10, false},  // the same range through another handle
      {b, 105, 10, false},  // overlapping at the end
      {b, 95, 6, false},    // overlapping at the start
      {b, 90, 30, false},   // covering it
      {b, 110, 5, true},    // adjacent above
      {a, 95, 5, true},     // adjacent below
  };
  for (const auto& c : cases)
    EXPECT_EQ(OSLockFile(c.handle, c.offset, c.length), c.granted) << c.offset << "+" << c.length;
  // Unlocking needs the owner and the exact range.
  EXPECT_FALSE(OSUnlockFile(b, 100, 10));
  EXPECT_FALSE(OSUnlockFile(a, 100, 5));
  EXPECT_TRUE(OSUnlockFile(a, 100, 10));
  EXPECT_FALSE(OSUnlockFile(a, 100, 10));
  EXPECT_TRUE(OSLockFile(b, 100, 10));
  // Closing a handle gives up its locks.
  OSCloseFile(b.h);
  b.h = 0;
  EXPECT_TRUE(OSLockFile(a, 100, 15));
}

TEST(OSFiles, LockRangeLimits) {
  TempDir dir;
  Handle h(OSCreateFile(dir.file("l.dat"), false, false));
  ASSERT_GT(h, 0);
  EXPECT_TRUE(OSLockFile(h, OS_MAX_LOCK_OFFSET, 1));
  EXPECT_FALSE(OSLockFile(h, OS_MAX_LOCK_OFFSET, 2));
  EXPECT_FALSE(OSLockFile(h, kExclusiveLockByte - 5, 10));
  EXPECT_FALSE(OSLockFile(h, -1, 1));
  EXPECT_FALSE(OSLockFile(h, 10, 0));
}

TEST(OSFiles, RenameAndDelete) {
  TempDir dir;
  WriteText(dir.file("a.dat"), "a");
  WriteText(dir.file("b.dat"), "b");
  EXPECT_FALSE(OSRenameFile(dir.file("a.dat"), dir.file("B.DAT")));  // exists in another case
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSEACCES);
  mkdir(dir.file("sub").c_str(), 0755);
  EXPECT_TRUE(OSRenameFile(dir.file("A.dat"), dir.file("SUB/moved.dat")));
  EXPECT_EQ(ReadText(dir.file("sub/moved.dat")), "a");
  // A change of case only.
  EXPECT_TRUE(OSRenameFile(dir.file("sub/moved.dat"), dir.file("sub/Moved.dat")));
  EXPECT_EQ(ReadText(dir.file("sub/Moved.dat")), "a");
  EXPECT_FALSE(OSRenameFile(dir.file("none.dat"), dir.file("x.dat")));
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSENOENT);
  {
    Handle h(OSOpenFile(dir.file("b.dat"), true, false, false, false));
    EXPECT_FALSE(OSDeleteFile(dir.file("b.dat")));  // open in this process
  }
  EXPECT_TRUE(OSDeleteFile(dir.file("B.dat")));
  EXPECT_FALSE(OSFileExists(dir.file("b.dat")));
  EXPECT_FALSE(OSDeleteFile(dir.file("b.dat")));
  EXPECT_EQ(OSErrorToEngineError(), KOLVEX_OSENOENT);
  // The descriptor the delete held the file by is closed, off this thread or on it.
  auto heldByThisProcess = [](const std::string& Name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
      if (std::filesystem::read_symlink(e.path(), ec).string().find(Name) == 0) return true;
    return false;
  };
  EXPECT_TRUE(testing_support::Eventually([&] { return !heldByThisProcess(dir.file("b.dat")); }));
  // A file that keeps another name is let go at once: it can be had exclusively through
  // that name straight after the delete.
  WriteText(dir.file("c.dat"), "c");
  ASSERT_EQ(link(dir.file("c.dat").c_str(), dir.file("second.dat").c_str()), 0);
  EXPECT_TRUE(OSDeleteFile(dir.file("c.dat")));
  {
    Handle h(OSOpenFile(dir.file("second.dat"), false, true, false, false));
    EXPECT_GT(h.h, 0);
  }
}

TEST(OSFiles, ListFilesMatchesMasksWithoutCase) {
  TempDir dir;
  for (const char* n : {"customer.dat", "ORDERS.DAT", "orders.idx", "readme", ".secret.dat"})
    WriteText(dir.file(n), "x");
  mkdir(dir.file("folder.dat").c_str(), 0755);
  { Handle h(OSCreateFile(dir.file("hidden.dat"), false, true)); }
  std::vector<std::string> names{"stale"};
  ListFiles(names, dir.file("*.dat"), false);
  // The hidden mark needs extended attributes; where the file system has none the
  // file is listed like any other.
  char mark;
  if (getxattr(dir.file("hidden.dat").c_str(), "user.kolvex.hidden", &mark, 1) < 0)
    names.erase(std::remove(names.begin(), names.end(), "hidden"), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"customer", "ORDERS"}));
  ListFiles(names, dir.file("Orders.*"), true);
  EXPECT_EQ(names, (std::vector<std::string>{"ORDERS.DAT", "orders.idx"}));
  ListFiles(names, dir.file("*.*"), true);
  EXPECT_EQ(std::count(names.begin(), names.end(), "readme"), 1);
  ListFiles(names, dir.file("nofolder/*"), true);
  EXPECT_TRUE(names.empty());
}

TEST(OSFiles, WildcardMatching) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"customer.dat", "*.dat", true},   {"customer.dat", "CUST*", true},
      {"customer.dat", "c?stomer.dat", true}, {"customer.dat", "*.idx", false},
      {"customer", "customer.*", true},  {"customer", "*.*", true},
      {"a.b.c", "*.c", true},            {"abc", "a?", false},
      {"", "*", true},                   {"x", "", false},
      {"帳簿.dat", "??.dat", true},      {"Äpfel.dat", "äPFEL.*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OSFileNameMatches(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// The commit journal leaves out bytes found equal on a file only while everything this
// process wrote to it is synced: reading must not make it look written, writing must.
TEST(OSFiles, OnlyWritesMakeAFileUnsynced) {
  TempDir dir;
  const OSHandle h = OSCreateFile(dir.file("f"), false, false);
  ASSERT_NE(h, OS_INVALID_HANDLE);
  ASSERT_EQ(OSWriteFile(h, "abcd", 4), 4);
  EXPECT_TRUE(OSFileUnsynced(h));
  ASSERT_TRUE(OSFlushFile(h));
  EXPECT_FALSE(OSFileUnsynced(h));
  char buffer[4];
  ASSERT_EQ(OSSeekFile(h, OS_SEEK_BEGIN, 0), 0);
  ASSERT_EQ(OSReadFile(h, buffer, 4), 4);
  ASSERT_EQ(OSReadFileAt(h, 1, buffer, 2), 2);
  EXPECT_FALSE(OSFileUnsynced(h));
  ASSERT_EQ(OSWriteFile(h, "e", 1), 1);
  EXPECT_TRUE(OSFileUnsynced(h));
  OSCloseFile(h);
}

}  // namespace
}  // namespace kolvex
