// Fault injection and observation in the engine's operating-system layer, for crash tests.
//
// Every call of the file layer that changes what is on disk (a write, a sync, a rename or link,
// a truncation, a deletion, and the creation of a file) first passes through
// OSFileOperationPoint(). Unarmed that is one relaxed atomic load and a branch that is not
// taken. A test arms it in one of two ways:
//
//   - OSArmFileFault(K, Kinds, Action): just before the K-th counted operation (1-based,
//     of the kinds in the mask) the process ends with _exit(ExitCode), as a kill at that
//     point would leave it, or that operation fails with ENOSPC without touching the disk,
//     as a full disk would.
//   - OSSetFileObserver(Observer): the observer sees every operation, with its bytes,
//     before it happens; it may log it, or end the process. A power-loss test keeps its
//     own file layer this way: it logs what reached the files and which of it was synced,
//     and rebuilds the disk after a kill as a power failure would have left it.
//
// A write handed to the system in a batch (OSWriteFileAtMany) is one operation of its own,
// each seen in order before the batch goes: a kill at one of them first does the writes of
// the batch before it, as a kill between two writes would leave the file.
//
// Only tests arm it; the state is process-wide and not meant to be changed while other
// threads do file operations. Operations of several threads (a commit's background table
// syncs and retirement beside the next commit) are counted and observed one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kolvex {

enum class TOSFileOperation : uint8_t { Write = 0, Sync = 1, Rename = 2, Truncate = 3, Unlink = 4, Create = 5,
                                       Link = 6 };

constexpr uint32_t OSFileOperationBit(TOSFileOperation Op) { return 1u << uint32_t(Op); }
// The operations a kill or a failure is injected before: write, sync, rename (and a second
// name given to a file), truncate, unlink.
inline constexpr uint32_t kOSFaultAllKinds =
    OSFileOperationBit(TOSFileOperation::Write) | OSFileOperationBit(TOSFileOperation::Sync) |
    OSFileOperationBit(TOSFileOperation::Rename) | OSFileOperationBit(TOSFileOperation::Truncate) |
    OSFileOperationBit(TOSFileOperation::Unlink) | OSFileOperationBit(TOSFileOperation::Link);

enum class TOSFaultAction : uint8_t { Exit, Fail };

// One operation as the observer sees it. Path is the file's current name (for Write, Sync
// and Truncate, found through the descriptor); NewPath the target of a rename; Offset the
// file position of a write or the new size of a truncation.
struct TOSFileEvent {
  TOSFileOperation Operation;
  std::string Path;
  std::string NewPath;
  int64_t Offset = 0;
  const void* Data = nullptr;
  int32_t Count = 0;
};

// Returns false to make the operation fail (errno is then set by the observer), true to go on.
using TOSFileObserver = bool (*)(void* ClientData, const TOSFileEvent& Event);

void OSArmFileFault(uint32_t K, uint32_t Kinds, TOSFaultAction Action, int ExitCode = 77);
void OSSetFileObserver(TOSFileObserver Observer, void* ClientData);
// Tests that only kill processes (the page cache survives a kill) may skip the real syncs
// to run faster: syncs are then still counted and observed, and answer success.
void OSSkipSyncs(bool Skip);
bool OSSyncsSkipped();
// Removes the armed fault, the observer and the skipping of syncs.
void OSDisarmFileFaults();
// Operations of the armed kinds counted since the last OSArmFileFault (also when K was 0,
// which counts without ever firing).
uint32_t OSFileOperationsCounted();

// The writes of a batch before the one at hand, done by a kill at it before the process
// ends (Count of them, from Requests, each Count bytes at Position).
struct OSWriteRequest;
struct TOSPendingWrites {
  int Fd = -1;
  const OSWriteRequest* Requests = nullptr;
  int32_t Count = 0;
  const int* Fds = nullptr;  // when given, write i goes to Fds[i] (a batch of several files)
};

namespace os_injection_detail {
extern std::atomic<bool> gArmed;
// Decides for an operation whose descriptor is Fd (-1 when it has none). False: fail it.
bool Reach(TOSFileOperation Op, int Fd, const std::string* Path, const std::string* NewPath,
           int64_t Offset, const void* Data, int32_t Count, const TOSPendingWrites* Pending);
}  // namespace os_injection_detail

// Called by the file layer before each operation that changes the disk; false means the
// operation is to fail with errno as set.
inline bool OSFileOperationPoint(TOSFileOperation Op, int Fd, const std::string* Path,
                                 const std::string* NewPath = nullptr, int64_t Offset = 0,
                                 const void* Data = nullptr, int32_t Count = 0,
                                 const TOSPendingWrites* Pending = nullptr) {
  if (!os_injection_detail::gArmed.load(std::memory_order_relaxed)) [[likely]]
    return true;
  return os_injection_detail::Reach(Op, Fd, Path, NewPath, Offset, Data, Count, Pending);
}

}  // namespace kolvex
