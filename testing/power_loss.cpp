// The power-loss file layer (see power_loss.h).
#include "testing/power_loss.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "engine/core/os/os_files_injection.h"

namespace testing_support {

using kolvex::OSSetFileObserver;
using kolvex::OSSkipSyncs;
using kolvex::TOSFileEvent;
using kolvex::TOSFileOperation;

namespace {

// A table's commit journal file (either of its two standing ones, or one of several tables).
bool IsJournal(const std::filesystem::path& Path) {
  const std::string ext = Path.extension().string();
  return ext == ".kjn" || ext == ".kj2";
}


struct LogState {
  int Fd = -1;
  uint32_t Target = 0;
  uint32_t Count = 0;
  std::mt19937_64 Random;
  // InstallAfterJournalSync: the table's files (folder and name, with the dot), the write
  // into them to fail at, and the writes counted since its journal was synced.
  std::string StopTable;
  uint32_t StopWrite = 0;
  uint32_t WritesAfterSync = 0;
  bool JournalSynced = false;
  // In the test's own process: the power is off from the cut on, and nothing is logged.
  bool InProcess = false;
  bool Failed = false;
};

LogState& PowerState() {
  static LogState state;
  return state;
}

void PutBytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

void LogEvent(LogState& s, uint8_t Op, const TOSFileEvent& e, int32_t Count) {
  std::string out;
  PutBytes(out, &Op, 1);
  const uint32_t pl = uint32_t(e.Path.size()), nl = uint32_t(e.NewPath.size());
  PutBytes(out, &pl, 4);
  out += e.Path;
  PutBytes(out, &nl, 4);
  out += e.NewPath;
  PutBytes(out, &e.Offset, 8);
  PutBytes(out, &Count, 4);
  if (Op == uint8_t(TOSFileOperation::Write) && Count > 0) PutBytes(out, e.Data, size_t(Count));
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(s.Fd, p, left);
    if (n <= 0) ::_exit(4);
    p += n;
    left -= size_t(n);
  }
}

// True when e is the write InstallAfterJournalSync waits for.
bool StopsAfterJournalSync(LogState& s, const TOSFileEvent& e) {
  if (s.StopTable.empty() || e.Path.rfind(s.StopTable, 0) != 0) return false;
  if (IsJournal(e.Path)) {
    if (e.Operation == TOSFileOperation::Sync) s.JournalSynced = true;
    return false;
  }
  return s.JournalSynced && e.Operation == TOSFileOperation::Write && ++s.WritesAfterSync == s.StopWrite;
}

bool PowerObserver(void*, const TOSFileEvent& e) {
  LogState& s = PowerState();
  if (s.Failed) return true;
  if (e.Operation != TOSFileOperation::Create) ++s.Count;
  if ((s.Count == s.Target && e.Operation != TOSFileOperation::Create) || StopsAfterJournalSync(s, e)) {
    // The power fails during this operation: a write is torn, anything else not done.
    if (e.Operation == TOSFileOperation::Write && e.Count > 0)
      LogEvent(s, uint8_t(e.Operation), e, int32_t(s.Random() % uint64_t(e.Count)));
    if (!s.InProcess) ::_exit(77);
    s.Failed = true;
    return true;
  }
  LogEvent(s, uint8_t(e.Operation), e, e.Count);
  return true;
}

// One file of the rebuilt folder: its synced bytes and the changes not synced yet.
struct SimFile {
  std::string Durable, Current;
  struct Change {
    bool Truncate;
    int64_t Offset;
    std::string Data;
  };
  std::vector<Change> Pending;
};

void Apply(std::string& Content, const SimFile::Change& c) {
  if (c.Truncate) {
    Content.resize(size_t(c.Offset));
    return;
  }
  if (Content.size() < size_t(c.Offset) + c.Data.size()) Content.resize(size_t(c.Offset) + c.Data.size());
  std::memcpy(Content.data() + c.Offset, c.Data.data(), c.Data.size());
}

}  // namespace

TPowerLossLayer::TPowerLossLayer(std::string Folder, std::string LogPath)
    : TPowerLossLayer(std::vector<std::string>{std::move(Folder)}, std::move(LogPath)) {}

TPowerLossLayer::TPowerLossLayer(std::vector<std::string> Folders, std::string LogPath)
    : FFolders(std::move(Folders)), FLogPath(std::move(LogPath)) {
  for (const std::string& folder : FFolders)
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      FSnapshot[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
}

bool TPowerLossLayer::InFolders(const std::string& Path) const {
  for (const std::string& folder : FFolders)
    if (Path.rfind(folder, 0) == 0 && Path.find('/', folder.size()) == std::string::npos) return true;
  return false;
}

void TPowerLossLayer::Install(uint32_t Target, uint64_t Seed) {
  LogState& s = PowerState();
  s = LogState{};
  s.Fd = ::open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s.Fd < 0) ::_exit(5);
  s.Target = Target;
  s.Random.seed(Seed);
  OSSkipSyncs(true);  // the layer decides what a sync kept
  OSSetFileObserver(PowerObserver, nullptr);
}

void TPowerLossLayer::InstallInProcess(uint32_t Target, uint64_t Seed) {
  Install(Target, Seed);
  PowerState().InProcess = true;
}

void TPowerLossLayer::Uninstall() {
  kolvex::OSDisarmFileFaults();
  LogState& s = PowerState();
  if (s.Fd >= 0) ::close(s.Fd);
  s.Fd = -1;
}

uint32_t TPowerLossLayer::OperationsCounted() { return PowerState().Count; }

bool TPowerLossLayer::PowerFailed() { return PowerState().Failed; }

void TPowerLossLayer::InstallAfterJournalSync(const std::string& Table, uint32_t InPlaceWrite, uint64_t Seed) {
  Install(0, Seed);
  LogState& s = PowerState();
  s.StopTable = FFolders.front() + Table + ".";
  s.StopWrite = InPlaceWrite;
  s.WritesAfterSync = 0;
  s.JournalSynced = false;
}

void TPowerLossLayer::Rebuild(uint64_t Seed) { Rebuild(Seed, true); }

void TPowerLossLayer::RestoreSnapshot() {
  for (const std::string& folder : FFolders)
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file() || entry.is_symlink()) std::filesystem::remove(entry.path());
  for (const auto& [path, bytes] : FSnapshot) std::ofstream(path, std::ios::binary) << bytes;
}

void TPowerLossLayer::Rebuild(uint64_t Seed, bool KeepSomeUnsynced) {
  std::mt19937_64 random(Seed);
  std::ifstream in(FLogPath, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  // Names point at shared file states, so that a second name (link) shares the bytes.
  std::map<std::string, std::shared_ptr<SimFile>> names;
  for (const auto& [path, bytes] : FSnapshot) {
    auto f = std::make_shared<SimFile>();
    f->Durable = f->Current = bytes;
    names[path] = f;
  }
  size_t at = 0;
  auto take = [&](void* p, size_t n) {
    if (log.size() - at < n) return false;
    std::memcpy(p, log.data() + at, n);
    at += n;
    return true;
  };
  while (at < log.size()) {
    uint8_t op = 0;
    uint32_t pl = 0, nl = 0;
    int64_t offset = 0;
    int32_t count = 0;
    if (!take(&op, 1) || !take(&pl, 4)) break;
    std::string path(pl, '\0');
    if (!take(path.data(), pl) || !take(&nl, 4)) break;
    std::string newPath(nl, '\0');
    if (!take(newPath.data(), nl) || !take(&offset, 8) || !take(&count, 4)) break;
    std::string data;
    if (op == uint8_t(TOSFileOperation::Write) && count > 0) {
      data.assign(size_t(count), '\0');
      if (!take(data.data(), size_t(count))) break;
    }
    // Only the test folders matter (the log itself and anything else is left out).
    if (!InFolders(path)) continue;
    auto found = names.find(path);
    switch (TOSFileOperation(op)) {
      case TOSFileOperation::Create: {
        auto f = found != names.end() ? found->second : std::make_shared<SimFile>();
        f->Durable.clear();
        f->Current.clear();
        f->Pending.clear();
        names[path] = f;
        break;
      }
      case TOSFileOperation::Write:
      case TOSFileOperation::Truncate:
        if (found != names.end()) {
          SimFile::Change c{TOSFileOperation(op) == TOSFileOperation::Truncate, offset, data};
          Apply(found->second->Current, c);
          found->second->Pending.push_back(std::move(c));
        }
        break;
      case TOSFileOperation::Sync:
        if (found != names.end()) {
          found->second->Durable = found->second->Current;
          found->second->Pending.clear();
        }
        break;
      case TOSFileOperation::Rename:
        if (found != names.end()) {
          names[newPath] = found->second;
          names.erase(path);
        }
        break;
      case TOSFileOperation::Link:
        if (found != names.end()) names[newPath] = found->second;
        break;
      case TOSFileOperation::Unlink:
        if (found != names.end()) names.erase(found);
        break;
    }
  }
  // The folder as the power failure left it: synced bytes, and of the rest each change
  // independently kept, lost or, a write, torn: the disk wrote some of its sectors (of 512
  // bytes, counted from the file's start) and not the others. The writes of one batch are
  // writes like any other here.
  for (const std::string& folder : FFolders)
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file() || entry.is_symlink()) std::filesystem::remove(entry.path());
  std::map<SimFile*, std::string> written;  // the first name of each file
  for (const auto& [path, f] : names) {
    auto first = written.find(f.get());
    if (first != written.end()) {
      std::filesystem::create_hard_link(first->second, path);
      continue;
    }
    std::string content = f->Durable;
    for (const SimFile::Change& c : f->Pending) {
      if (!KeepSomeUnsynced) break;
      const uint64_t draw = random() % 4;
      if (draw == 2) continue;  // lost
      if (draw < 2 || c.Truncate) {
        Apply(content, c);
        continue;
      }
      constexpr int64_t kSector = 512;
      for (int64_t at = c.Offset; at < c.Offset + int64_t(c.Data.size());) {
        const int64_t end = std::min<int64_t>((at / kSector + 1) * kSector, c.Offset + int64_t(c.Data.size()));
        if (random() % 2 == 0)
          Apply(content, SimFile::Change{false, at, c.Data.substr(size_t(at - c.Offset), size_t(end - at))});
        at = end;
      }
    }
    std::ofstream(path, std::ios::binary) << content;
    written[f.get()] = path;
  }
}

}  // namespace testing_support
