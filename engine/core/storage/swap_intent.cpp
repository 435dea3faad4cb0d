// Intent records of file swaps (see swap_intent.h).
#include "engine/core/storage/swap_intent.h"

#include <cerrno>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/crc32.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/text/names.h"

namespace kolvex {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'X', 'S', 'W', 'P', '0', '1'};
constexpr uint8_t kBuilding = 1, kSwapping = 2;
constexpr uint32_t kMaxEntries = 64;
constexpr int64_t kMaxRecordBytes = 1 << 20;

std::string NamePart(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> Encode(uint8_t State, bool Keep, const std::vector<TKOLVEXSwapEntry>& Entries) {
  std::vector<uint8_t> v(kMagic, kMagic + 8);
  v.push_back(State);
  v.push_back(Keep ? 1 : 0);
  Put32(v, uint32_t(Entries.size()));
  for (const TKOLVEXSwapEntry& e : Entries)
    for (const std::string* n : {&e.Live, &e.Backup, &e.Fresh}) {
      const std::string name = NamePart(*n);
      v.push_back(uint8_t(name.size()));
      v.push_back(uint8_t(name.size() >> 8));
      v.insert(v.end(), name.begin(), name.end());
    }
  Put32(v, Crc32(0, v.data(), v.size()));
  return v;
}

struct Decoded {
  uint8_t State = 0;
  bool Keep = false;
  std::vector<TKOLVEXSwapEntry> Entries;  // names without folder
};

bool Decode(const std::vector<uint8_t>& Image, Decoded& Out) {
  const size_t size = Image.size();
  if (size < 18 || std::memcmp(Image.data(), kMagic, 8) != 0) return false;
  if (Get32(Image.data() + size - 4) != Crc32(0, Image.data(), size - 4)) return false;
  Out.State = Image[8];
  Out.Keep = Image[9] == 1;
  if ((Out.State != kBuilding && Out.State != kSwapping) || Image[9] > 1) return false;
  const uint32_t count = Get32(Image.data() + 10);
  if (count > kMaxEntries) return false;
  size_t at = 14;
  const size_t end = size - 4;
  for (uint32_t i = 0; i < count; ++i) {
    TKOLVEXSwapEntry e;
    for (std::string* n : {&e.Live, &e.Backup, &e.Fresh}) {
      if (end - at < 2) return false;
      const size_t length = size_t(Image[at]) | size_t(Image[at + 1]) << 8;
      at += 2;
      if (end - at < length) return false;
      n->assign(reinterpret_cast<const char*>(Image.data() + at), length);
      at += length;
      // Names stay inside the folder.
      if (n->find('/') != std::string::npos || *n == "." || *n == "..") return false;
    }
    if (e.Live.empty() || e.Fresh.empty() || (Out.State == kSwapping && e.Backup.empty())) return false;
    Out.Entries.push_back(std::move(e));
  }
  return at == end;
}

// A refused step of the swap: a refusal or a missing file by its own code, any other
// failure (a full disk among them) as the failed write it is; the system's number is kept
// with either.
[[noreturn]] void RaiseOS(const std::string& Name) {
  const uint16_t code = OSErrorToEngineCode(errno);
  if (code == KOLVEX_OSUNKNOWN) RaiseWriteError(Name);
  OSError();
  RaiseTableError(code, Name);
}

void SyncFolder(const std::string& Folder) { OSSyncPath(Folder.empty() ? std::string(".") : Folder); }

// Finishes a swap whose new files are complete (state 2), in Folder.
void FinishSwap(const std::string& Folder, const Decoded& Intent, const std::string& ErrorName) {
  for (const TKOLVEXSwapEntry& e : Intent.Entries) {
    const std::string live = Folder + e.Live, backup = Folder + e.Backup, fresh = Folder + e.Fresh;
    if (!OSFileExists(fresh)) continue;  // this one is done already (or had no new file)
    if (OSFileExists(live)) {
      // An older backup is no copy of anything that is not also live.
      if (OSFileExists(backup) && !OSDeleteFile(backup)) RaiseOS(ErrorName);
      if (!OSRenameFile(live, backup)) RaiseOS(ErrorName);
    }
    if (!OSRenameFile(fresh, live)) RaiseOS(ErrorName);
  }
  SyncFolder(Folder);
  if (!Intent.Keep)
    for (const TKOLVEXSwapEntry& e : Intent.Entries) {
      // The backup goes only once its replacement is in place.
      const std::string live = Folder + e.Live, backup = Folder + e.Backup;
      if (OSFileExists(live) && OSFileExists(backup)) OSDeleteFile(backup);
    }
}

}  // namespace

std::string SwapIntentFileName(const std::string& Folder, const std::string& IntentName) {
  const std::string base = ExtractBaseFileName(TrimName(IntentName), GetEngineSettings().DataExtension);
  return Folder + OSFoldFileName(base) + kSwapIntentExtension;
}

int32_t CheckSwapIntentImage(const std::vector<uint8_t>& Image) {
  Decoded d;
  return Decode(Image, d) ? d.State : -1;
}

bool RecoverSwapIntent(const std::string& Folder, const std::string& IntentName,
                       const std::string& ErrorName) {
  const std::string name = SwapIntentFileName(Folder, IntentName);
  if (!OSPathExistsExactly(name)) return false;
  const OSHandle h = OSOpenFile(name, false, true, false, false);
  if (h < 0) {
    if (!OSPathExistsExactly(name)) return false;
    // Its owner is at work on the table.
    SetOSErrorNumber(0);
    RaiseTableError(KOLVEX_OSEACCES, ErrorName);
  }
  std::vector<uint8_t> image;
  const int64_t size = OSSeekFile(h, OS_SEEK_END, 0);
  if (size > 0 && size <= kMaxRecordBytes) {
    image.resize(size_t(size));
    OSSeekFile(h, OS_SEEK_BEGIN, 0);
    const int32_t n = OSReadFile(h, image.data(), int32_t(size));
    image.resize(n > 0 ? size_t(n) : 0);
  }
  OSCloseFile(h);
  Decoded intent;
  if (Decode(image, intent)) {
    if (intent.State == kSwapping) {
      FinishSwap(Folder, intent, ErrorName);
    } else {
      // The live files were never touched; what was being built goes.
      for (const TKOLVEXSwapEntry& e : intent.Entries)
        if (OSFileExists(Folder + e.Fresh)) OSDeleteFile(Folder + e.Fresh);
    }
  }
  if (!OSDeleteFile(name) && OSPathExistsExactly(name)) RaiseOS(ErrorName);
  SyncFolder(Folder);
  return true;
}

// --- the owner's side -------------------------------------------------------------------------------

TKOLVEXSwapIntent::TKOLVEXSwapIntent(std::string Folder, const std::string& IntentName,
                                     std::string ErrorName)
    : FFolder(std::move(Folder)), FIntentName(IntentName), FName(SwapIntentFileName(FFolder, IntentName)),
      FErrorName(std::move(ErrorName)) {}

TKOLVEXSwapIntent::~TKOLVEXSwapIntent() { Abandon(); }

void TKOLVEXSwapIntent::Write(uint8_t State) {
  const std::vector<uint8_t> bytes = Encode(State, FKeepBackups, FEntries);
  if (OSSeekFile(FHandle, OS_SEEK_BEGIN, 0) < 0 ||
      OSWriteFile(FHandle, bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()) ||
      !OSTruncateFile(FHandle) || !OSFlushFile(FHandle))
    RaiseOS(FErrorName);
}

void TKOLVEXSwapIntent::Begin(const std::vector<TKOLVEXSwapEntry>& Entries, bool KeepBackups) {
  RecoverSwapIntent(FFolder, FIntentName, FErrorName);
  FEntries = Entries;
  FKeepBackups = KeepBackups;
  FHandle = OSCreateFile(FName, false, false);
  if (FHandle < 0) RaiseOS(FErrorName);
  try {
    Write(kBuilding);
    SyncFolder(FFolder);
  } catch (...) {
    OSCloseFile(FHandle);
    FHandle = -1;
    OSDeleteFile(FName);
    throw;
  }
}

void TKOLVEXSwapIntent::Add(const std::vector<TKOLVEXSwapEntry>& Entries) {
  FEntries.insert(FEntries.end(), Entries.begin(), Entries.end());
  Write(kBuilding);
}

void TKOLVEXSwapIntent::Swap() {
  // Backups of an earlier run make room, but only while the file they back up is there.
  for (const TKOLVEXSwapEntry& e : FEntries)
    if (OSFileExists(e.Backup) && OSFileExists(e.Live) && !OSDeleteFile(e.Backup)) RaiseOS(FErrorName);
  // The new files must be on disk before the record says they are complete.
  for (const TKOLVEXSwapEntry& e : FEntries)
    if (OSFileExists(e.Fresh) && !OSSyncPath(e.Fresh)) RaiseOS(FErrorName);
  // A retired commit journal of a swapped table goes for good before any file moves.
  bool journalDropped = false;
  for (const TKOLVEXSwapEntry& e : FEntries) journalDropped = DropRetiredJournal(e.Live) || journalDropped;
  if (journalDropped) SyncFolder(FFolder);
  Write(kSwapping);
  FSwapping = true;
  struct Moved {
    const TKOLVEXSwapEntry* Entry;
    bool Old, New;
  };
  std::vector<Moved> moved;
  try {
    for (const TKOLVEXSwapEntry& e : FEntries) {
      moved.push_back({&e, false, false});
      if (!OSFileExists(e.Fresh)) continue;
      if (OSFileExists(e.Live)) {
        if (FBeforeRename != nullptr) FBeforeRename(e.Live, e.Backup);
        if (!OSRenameFile(e.Live, e.Backup)) RaiseOS(FErrorName);
        moved.back().Old = true;
      }
      if (FBeforeRename != nullptr) FBeforeRename(e.Fresh, e.Live);
      if (!OSRenameFile(e.Fresh, e.Live)) RaiseOS(FErrorName);
      moved.back().New = true;
    }
  } catch (...) {
    // A refused rename (not a crash): everything goes back, the last move first. When
    // that works the record goes back to state 1; when not, it stays in state 2 and the
    // next open finishes the swap.
    bool back = true;
    for (auto m = moved.rbegin(); m != moved.rend(); ++m) {
      if (m->New) back = OSRenameFile(m->Entry->Live, m->Entry->Fresh) && back;
      if (m->Old) back = OSRenameFile(m->Entry->Backup, m->Entry->Live) && back;
    }
    if (back) {
      try {
        Write(kBuilding);
        FSwapping = false;
      } catch (...) {
      }
    }
    throw;
  }
  SyncFolder(FFolder);
  if (!FKeepBackups)
    for (const TKOLVEXSwapEntry& e : FEntries)
      if (OSFileExists(e.Live) && OSFileExists(e.Backup)) OSDeleteFile(e.Backup);
  OSCloseFile(FHandle);
  FHandle = -1;
  OSDeleteFile(FName);
  SyncFolder(FFolder);
  FEntries.clear();
  FSwapping = false;
}

void TKOLVEXSwapIntent::Abandon() noexcept {
  if (FHandle < 0) return;
  if (FSwapping) {
    // Half swapped and could not be put back: the record stays for the next open.
    Detach();
    return;
  }
  for (const TKOLVEXSwapEntry& e : FEntries)
    if (OSFileExists(e.Fresh)) OSDeleteFile(e.Fresh);
  OSCloseFile(FHandle);
  FHandle = -1;
  OSDeleteFile(FName);
  FEntries.clear();
}

void TKOLVEXSwapIntent::Detach() noexcept {
  if (FHandle >= 0) OSCloseFile(FHandle);
  FHandle = -1;
  FEntries.clear();
  FSwapping = false;
}

}  // namespace kolvex
