// Fault injection and observation of the file layer (see os_files_injection.h).
#include "engine/core/os/os_files_injection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "engine/core/os/os_files.h"

namespace kolvex {
namespace os_injection_detail {

// Keeps one process-wide State behind a recursive mutex, with gArmed as the cheap flag that lets
// the inline check in the header pass it by. The setters change State and raise the flag. An
// operation that finds it raised enters Reach, which counts it and fires an armed fault first,
// then asks the observer.
std::atomic<bool> gArmed{false};

namespace {

struct State {
  uint32_t Target = 0;  // 0: count only
  uint32_t Kinds = 0;
  uint32_t Counted = 0;
  TOSFaultAction Action = TOSFaultAction::Exit;
  int ExitCode = 77;
  TOSFileObserver Observer = nullptr;
  void* ClientData = nullptr;
  bool SkipSyncs = false;
};

State& Current() {
  static State state;
  return state;
}

// One operation at a time is counted and observed. Never destroyed: a background thread
// may still write while the process runs its exit handlers.
// Recursive: an observer may itself use the file layer.
std::recursive_mutex& ReachMutex() {
  static std::recursive_mutex& mutex = *new std::recursive_mutex;
  return mutex;
}

// A kill between two writes of a batch: the ones before it are done first.
void DoPendingWrites(const TOSPendingWrites* Pending) {
  if (Pending == nullptr) return;
  for (int32_t i = 0; i < Pending->Count; ++i) {
    const OSWriteRequest& r = Pending->Requests[i];
    const char* in = static_cast<const char*>(r.Buffer);
    // pwrite may take only part of the bytes: of 10, a first call that writes 4 leaves 6 to go at
    // Position + 4. An error other than EINTR gives up this request alone, and the next one is
    // still tried.
    for (int32_t done = 0; done < r.Count;) {
      const ssize_t n = ::pwrite(Pending->Fds != nullptr ? Pending->Fds[i] : Pending->Fd, in + done, size_t(r.Count - done), r.Position + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += int32_t(n);
    }
  }
}

std::string PathOfDescriptor(int Fd) {
  if (Fd < 0) return std::string();
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  char target[4096];
  // readlink adds no terminator, so the length comes from n. On Linux a deleted file's name comes
  // back with " (deleted)" appended.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

}  // namespace

bool Reach(TOSFileOperation Op, int Fd, const std::string* Path, const std::string* NewPath,
           int64_t Offset, const void* Data, int32_t Count, const TOSPendingWrites* Pending) {
  std::lock_guard guard(ReachMutex());
  State& s = Current();
  if (s.Kinds & OSFileOperationBit(Op)) {
    ++s.Counted;
    // Equality makes the fault fire once: with Target 3 the third counted operation is hit, and
    // the fourth passes.
    if (s.Target != 0 && s.Counted == s.Target) {
      if (s.Action == TOSFaultAction::Exit) {
        DoPendingWrites(Pending);
        ::_exit(s.ExitCode);
      }
      errno = ENOSPC;
      // Returns before the observer is asked, so it never sees an operation failed here.
      return false;
    }
  }
  if (s.Observer != nullptr) {
    TOSFileEvent event;
    event.Operation = Op;
    // The name is looked up only when an observer is set, so mere counting costs no readlink.
    event.Path = Path != nullptr ? *Path : PathOfDescriptor(Fd);
    if (NewPath != nullptr) event.NewPath = *NewPath;
    event.Offset = Offset;
    event.Data = Data;
    event.Count = Count;
    return s.Observer(s.ClientData, event);
  }
  return true;
}

}  // namespace os_injection_detail

using namespace os_injection_detail;

void OSArmFileFault(uint32_t K, uint32_t Kinds, TOSFaultAction Action, int ExitCode) {
  std::lock_guard guard(ReachMutex());
  State& s = Current();
  s.Target = K;
  s.Kinds = Kinds;
  // K counts from this call on; the observer and SkipSyncs stay as they were.
  s.Counted = 0;
  s.Action = Action;
  s.ExitCode = ExitCode;
  gArmed.store(true, std::memory_order_relaxed);
}

void OSSetFileObserver(TOSFileObserver Observer, void* ClientData) {
  std::lock_guard guard(ReachMutex());
  State& s = Current();
  s.Observer = Observer;
  s.ClientData = ClientData;
  // Removing the observer must not switch off a count or the skipping of syncs still in use.
  gArmed.store(Observer != nullptr || s.Kinds != 0 || s.SkipSyncs, std::memory_order_relaxed);
}

void OSDisarmFileFaults() {
  std::lock_guard guard(ReachMutex());
  gArmed.store(false, std::memory_order_relaxed);
  Current() = State();
}

void OSSkipSyncs(bool Skip) {
  std::lock_guard guard(ReachMutex());
  Current().SkipSyncs = Skip;
  // Skip false leaves the flag up, as a fault or observer may need it; with neither, Reach simply
  // returns true.
  if (Skip) gArmed.store(true, std::memory_order_relaxed);
}

bool OSSyncsSkipped() { return gArmed.load(std::memory_order_relaxed) && Current().SkipSyncs; }

uint32_t OSFileOperationsCounted() {
  std::lock_guard guard(ReachMutex());
  return Current().Counted;
}

}  // namespace kolvex
