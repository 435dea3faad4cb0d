// Shared file objects: handles and positions, the in-process byte-range lock list,
// in-memory storage in chunks, and physical files over the operating-system layer.
#include "engine/core/os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"

namespace kolvex {
namespace {

// The negated engine code of the calling thread's last system error, kept pending so
// that the error raised for it carries the system error number.
int32_t OSFailure() { return -int32_t(OSError()); }

// Room reserved at a file's first lock, so that inserting into the sorted lock list needs no
// reallocation until more than 8192 ranges are held at once.
constexpr size_t kInitialLockCapacity = 8192;

}  // namespace

// --- TKOLVEXFile ---------------------------------------------------------------------

TKOLVEXFile::TKOLVEXFile(std::string FileName) : FFileName(std::move(FileName)) {}

TKOLVEXFile::~TKOLVEXFile() = default;

// Takes FHandlesMutex, a plain std::mutex that its holder cannot take again. Code already holding
// it, such as AddHandle, reads FUseCount directly; calling this from there would deadlock.
uint16_t TKOLVEXFile::UseCount() const {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  return FUseCount;
}

// Gives -1 for an unknown handle. That cannot be mistaken for a position set by Seek, which
// refuses negative targets.
int64_t TKOLVEXFile::HandlePosition(int32_t Handle) const {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  // FHandlesList is kept sorted by handle number, which this binary search and the ones in
  // AddHandle, WithPosition and Close depend on.
  auto it = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), Handle,
                             [](const TKOLVEXFileHandle& h, int32_t n) { return h.Handle < n; });
  return it != FHandlesList.end() && it->Handle == Handle ? it->Position : -1;
}

// Registers a new user at position 0 and returns its handle, or a negated engine code when no more
// fit. Handles are positive, so callers tell the two apart by sign.
int32_t TKOLVEXFile::AddHandle() {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  // One more user would wrap the 16-bit count from 65535 to 0, and a physical file in full use
  // would then look like one without users.
  if (FUseCount == std::numeric_limits<uint16_t>::max()) return -int32_t(KOLVEX_OSEMFILE);
  // Handle numbers only grow; after a wrap (2^31 opens) the next unused number is taken.
  int32_t handle = FLastHandle;
  for (;;) {
    // Restarting at 1 keeps 0 and the negative numbers out of the handles given.
    handle = handle == std::numeric_limits<int32_t>::max() ? 1 : handle + 1;
    // After a wrap with handles 1, 2 and 5 open, 1 and 2 are found taken, 3 is free and goes in
    // before 5, which keeps the order. The search ends because at most 65535 numbers are in use.
    auto it = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), handle,
                               [](const TKOLVEXFileHandle& h, int32_t n) { return h.Handle < n; });
    if (it == FHandlesList.end() || it->Handle != handle) {
      FHandlesList.insert(it, TKOLVEXFileHandle{handle, 0});
      break;
    }
  }
  FLastHandle = handle;
  ++FUseCount;
  return handle;
}

// Runs f on the handle's stored position while FHandlesMutex is held, or returns false without
// calling f when the handle is unknown. So f must not call UseCount, HandlePosition or anything
// else that takes this mutex. Callers that also need FFileSection take it first; the reverse order
// could deadlock against them.
template <typename F>
bool TKOLVEXFile::WithPosition(int32_t Handle, F f) {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  auto it = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), Handle,
                             [](const TKOLVEXFileHandle& h, int32_t n) { return h.Handle < n; });
  if (it == FHandlesList.end() || it->Handle != Handle) return false;
  f(it->Position);
  return true;
}

int64_t TKOLVEXFile::QueryFileSize() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FFileSize;
}

// Opening, creating, closing, renaming and deleting happen under the registry's list
// lock, which serialises a file's first open and last close; they take no file section,
// so that they never wait for a user's long transfer or copy while holding that lock.
// Creating, renaming and deleting only happen to files without users.

int32_t TKOLVEXFile::CreateNew() {
  FFileSize = 0;
  return AddHandle();
}

int32_t TKOLVEXFile::Open() { return AddHandle(); }

// An unknown handle is ignored and still answered with 0. The count goes down only together with a
// removed entry, so closing a handle twice cannot take away another user's share.
int32_t TKOLVEXFile::Close(int32_t Handle) {
  std::lock_guard<std::mutex> guard(FHandlesMutex);
  auto it = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), Handle,
                             [](const TKOLVEXFileHandle& h, int32_t n) { return h.Handle < n; });
  if (it != FHandlesList.end() && it->Handle == Handle) {
    FHandlesList.erase(it);
    --FUseCount;
  }
  return 0;
}

int32_t TKOLVEXFile::Rename(const std::string& NewName) {
  FFileName = NewName;
  return 0;
}

int32_t TKOLVEXFile::Delete() { return 0; }

// The size and position arithmetic of a read; no bytes are moved. With a size of 100, a read of 20
// at position 90 gives 10 and leaves the position at 100. At or past the end it gives 0 and the
// position stays. Callers hold FFileSection and have refused a negative Count.
int32_t TKOLVEXFile::BaseRead(int64_t& Position, int32_t Count) {
  if (Position < 0 || Position >= FFileSize) return 0;
  const int64_t n = std::min<int64_t>(Count, FFileSize - Position);
  Position += n;
  return int32_t(n);
}

// A Count of 0 sets the file size to the position, whether that cuts or extends the file.
// Otherwise the size only grows: with a size of 100, writing 20 at 90 makes it 110, while writing
// 20 at 40 leaves it at 100.
void TKOLVEXFile::BaseWrite(int64_t& Position, int32_t Count) {
  if (Count == 0) {
    FFileSize = Position;
    return;
  }
  Position += Count;
  if (Position > FFileSize) FFileSize = Position;
}

// Moves the handle's own position, as a seek and a read would. The section is held over both, so
// that no other thread using the handle can move it in between. Seek and Read enter the same
// section again, so it has to be re-entrant.
int32_t TKOLVEXFile::ReadAt(int32_t Handle, int64_t Position, void* Buffer, int32_t Count) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  if (Seek(Handle, Position, 0) < 0) return -1;
  return Read(Handle, Buffer, Count);
}

// The result tells whether the handle is known, not whether the reads succeeded: for that, callers
// look at the Done of each request, which is -1 after a failure.
bool TKOLVEXFile::ReadAtMany(int32_t Handle, OSReadRequest* Requests, int32_t Count) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  const bool known = WithPosition(Handle, [](int64_t&) {});
  for (int32_t i = 0; i < Count; ++i) {
    OSReadRequest& r = Requests[i];
    r.Done = known ? ReadAt(Handle, r.Position, r.Buffer, r.Count) : -1;
  }
  if (!known) errno = EBADF;
  return known;
}

bool TKOLVEXFile::WriteAtMany(int32_t Handle, const OSWriteRequest* Requests, int32_t Count) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  for (int32_t i = 0; i < Count; ++i) {
    const OSWriteRequest& r = Requests[i];
    // A write of no bytes writes nothing (a plain one of them would end the file).
    if (r.Count == 0) continue;
    // A short write counts as a failure. The batch stops there, and the requests before it stay
    // written.
    if (Seek(Handle, r.Position, 0) < 0 || Write(Handle, r.Buffer, r.Count) != r.Count) return false;
  }
  return true;
}

// Moves the position and returns the count without touching the buffer, since this class stores no
// bytes; the derived classes override it to do the transfer.
int32_t TKOLVEXFile::Read(int32_t Handle, void*, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t n = -1;
  if (!WithPosition(Handle, [&](int64_t& position) { n = BaseRead(position, Count); }))
    errno = EBADF;
  return n;
}

// A Count of 0 sets the file's end at the handle's position and returns 0, so 0 is a success here
// and -1 the failure.
int32_t TKOLVEXFile::Write(int32_t Handle, const void*, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  bool ok = WithPosition(Handle, [&](int64_t& position) { BaseWrite(position, Count); });
  if (!ok) errno = EBADF;
  return ok ? Count : -1;
}

bool TKOLVEXFile::Flush() { return true; }

OSHandle TKOLVEXFile::PositionedWriteHandle() { return OS_INVALID_HANDLE; }

OSHandle TKOLVEXFile::DuplicateForSync() { return OS_INVALID_HANDLE; }

// Without knowledge of a system file the answer is that something may be unsynced, as it is for a
// physical file that is not open.
bool TKOLVEXFile::HasUnsyncedWrites() { return true; }

void* TKOLVEXFile::MapShared(int64_t, size_t) { return nullptr; }

// Origin 0 counts from the start, 1 from the handle's position, any other value from the end. A
// target past the end is allowed; the file does not grow until something is written there.
int64_t TKOLVEXFile::Seek(int32_t Handle, int64_t Distance, int32_t Origin) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int64_t result = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    int64_t base = Origin == 0 ? 0 : Origin == 1 ? position : FFileSize;
    int64_t target;
    // A refused target leaves the position as it was: from position 10, a distance of -20 would
    // give -10, so the position stays 10 and the call fails with EINVAL.
    if (__builtin_add_overflow(base, Distance, &target) || target < 0) return;
    position = result = target;
  });
  if (result < 0) errno = known ? EINVAL : EBADF;
  return result;
}

// Tries once and never waits. No owner is recorded, so a range overlapping one already held is
// refused even to the caller that holds it.
bool TKOLVEXFile::Lock(int64_t Offset, int64_t Length) {
  int64_t end;
  // The end is inclusive: offset 100 with length 10 ends at 109. Adding Length - 1 rather than
  // Length also admits a range whose last byte is the highest 64-bit offset.
  if (Offset < 0 || Length < 1 || __builtin_add_overflow(Offset, Length - 1, &end)) return false;
  std::lock_guard<TKOLVEXCriticalSection> guard(FLockSection);
  // The list is sorted by offset and its ranges never overlap, so checking the two neighbours is
  // enough. With 100 to 109 held, a lock of 10 at 105 fails on the range before it, one of 10 at
  // 95 fails on the range after it, and one of 5 at 95 ends at 99 and is granted.
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                             [](const TKOLVEXFileLock& l, int64_t o) { return l.Offset < o; });
  if (it != FLocksList.end() && (it->Offset == Offset || end >= it->Offset)) return false;
  if (it != FLocksList.begin() && std::prev(it)->End >= Offset) return false;
  if (FLocksList.capacity() == 0) {
    // reserve invalidates the iterator, so the place is kept as an index and turned back into an
    // iterator afterwards.
    const auto at = it - FLocksList.begin();
    FLocksList.reserve(kInitialLockCapacity);
    it = FLocksList.begin() + at;
  }
  FLocksList.insert(it, TKOLVEXFileLock{Offset, end, Length});
  return true;
}

// Finds the lock by its offset alone, which is unique because held ranges do not overlap; the
// length is not compared. An offset inside a range but not at its start gives false.
bool TKOLVEXFile::Unlock(int64_t Offset, int64_t) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                             [](const TKOLVEXFileLock& l, int64_t o) { return l.Offset < o; });
  if (it == FLocksList.end() || it->Offset != Offset) return false;
  FLocksList.erase(it);
  return true;
}

// Locks a range in which the caller already holds single bytes, replacing those byte locks with
// one entry. With bytes 5 and 8 locked and both in Held, taking offset 0 with length 10 leaves the
// single lock 0 to 9. Held must be sorted ascending, as it is searched by halving.
bool TKOLVEXFile::LockOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held) {
  int64_t end;
  if (Offset < 0 || Length < 1 || __builtin_add_overflow(Offset, Length - 1, &end)) return false;
  std::lock_guard<TKOLVEXCriticalSection> guard(FLockSection);
  auto first = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                                [](const TKOLVEXFileLock& l, int64_t o) { return l.Offset < o; });
  // A lock that starts before the range and reaches into it is refused whatever Held says.
  if (first != FLocksList.begin() && std::prev(first)->End >= Offset) return false;
  auto last = first;
  // All locks inside the range are checked before any is removed, so a refusal leaves the list
  // unchanged.
  for (; last != FLocksList.end() && last->Offset <= end; ++last)
    if (last->Length != 1 || !std::binary_search(Held.begin(), Held.end(), last->Offset)) return false;
  first = FLocksList.erase(first, last);
  FLocksList.insert(first, TKOLVEXFileLock{Offset, end, Length});
  return true;
}

// The counterpart of LockOver: gives up a range but keeps single bytes of it locked. Releasing 0
// to 9 with Keep 5 and 8 leaves two one-byte locks. Offset and length must both match a held lock,
// or nothing changes. The exchange happens inside one hold of FLockSection, so no other caller can
// take a kept byte in between.
bool TKOLVEXFile::UnlockKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), Offset,
                             [](const TKOLVEXFileLock& l, int64_t o) { return l.Offset < o; });
  if (it == FLocksList.end() || it->Offset != Offset || it->Length != Length) return false;
  const int64_t end = it->End;
  std::vector<TKOLVEXFileLock> kept;
  // Keep is expected in ascending order. Values outside the range, repeated or out of order are
  // skipped, so the list stays sorted and free of overlaps: for 0 to 9, a Keep of 3, 3, 12 leaves
  // only byte 3.
  for (int64_t k : Keep)
    if (k >= Offset && k <= end && (kept.empty() || k > kept.back().Offset)) kept.push_back({k, k, 1});
  it = FLocksList.erase(it);
  FLocksList.insert(it, kept.begin(), kept.end());
  return true;
}

// --- TKOLVEXMemoryFile ---------------------------------------------------------------

void TKOLVEXMemoryFile::ResizeFileBuffer(int64_t Size) {
  // Only a size of 0 releases storage; any other size can add chunks but not remove them, so after
  // a cut the buffer may be larger than the file.
  if (Size < 0) return;
  if (Size == 0) {
    FFileBuffers.clear();
    FFileBufferSize = 0;
    return;
  }
  // Rounds up to whole chunks: one byte more than a chunk asks for two.
  const int64_t wanted = (Size + kChunkSize - 1) / kChunkSize * kChunkSize;
  // Room for the chunk pointers first: an absurd size fails here at once (bad_alloc)
  // instead of after allocating chunks until memory runs out.
  FFileBuffers.reserve(size_t(wanted / kChunkSize));
  while (FFileBufferSize < wanted) {
    // The parentheses zero the new chunk, so bytes never written read as zeros. As room for the
    // pointer is already reserved, emplace_back does not reallocate and cannot lose the chunk. The
    // size is raised chunk by chunk, so it still matches the storage if a later allocation throws.
    FFileBuffers.emplace_back(new uint8_t[kChunkSize]());
    FFileBufferSize += kChunkSize;
  }
}

// Copies piece by piece, each ending at a chunk boundary: 5 bytes starting 2 before a boundary go
// as 2 and then 3. The range must lie within allocated chunks, which holds for Read because
// BaseRead clips to the file size and Write allocates before it raises that size.
void TKOLVEXMemoryFile::CopyOut(int64_t Position, uint8_t* Buffer, int64_t Count) const {
  while (Count > 0) {
    const int64_t offset = Position % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - offset);
    std::memcpy(Buffer, FFileBuffers[size_t(Position / kChunkSize)].get() + offset, size_t(n));
    Position += n;
    Buffer += n;
    Count -= n;
  }
}

// Does not allocate: the chunks up to Position + Count must exist already, which Write sees to
// first.
void TKOLVEXMemoryFile::CopyIn(int64_t Position, const uint8_t* Buffer, int64_t Count) {
  while (Count > 0) {
    const int64_t offset = Position % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - offset);
    std::memcpy(FFileBuffers[size_t(Position / kChunkSize)].get() + offset, Buffer, size_t(n));
    Position += n;
    Buffer += n;
    Count -= n;
  }
}

void TKOLVEXMemoryFile::Zero(int64_t From, int64_t To) {
  // Nothing is stored past the allocated chunks, so there is nothing to clear there.
  To = std::min(To, FFileBufferSize);
  while (From < To) {
    const int64_t offset = From % kChunkSize;
    const int64_t n = std::min(To - From, kChunkSize - offset);
    std::memset(FFileBuffers[size_t(From / kChunkSize)].get() + offset, 0, size_t(n));
    From += n;
  }
}

int32_t TKOLVEXMemoryFile::CreateNew() {
  ResizeFileBuffer(0);
  return TKOLVEXFile::CreateNew();
}

int32_t TKOLVEXMemoryFile::Read(int32_t Handle, void* Buffer, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t n = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    // BaseRead moves the position, so the place to copy from is saved first.
    const int64_t from = position;
    n = BaseRead(position, Count);
    CopyOut(from, static_cast<uint8_t*>(Buffer), n);
  });
  if (!known) errno = EBADF;
  return n;
}

int32_t TKOLVEXMemoryFile::Write(int32_t Handle, const void* Buffer, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t result = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    const int64_t from = position;
    const int64_t oldSize = FFileSize;
    int64_t to;
    if (__builtin_add_overflow(from, int64_t(Count), &to)) {
      errno = EFBIG;
      return;
    }
    try {
      // Storage grows before size and position change, so a failed allocation leaves both
      // untouched. A write past the end leaves a gap of zeros: with a size of 100, writing 10
      // bytes at 200 makes the size 210, and 100 to 199 read as zeros.
      if (to > FFileBufferSize) ResizeFileBuffer(to);
    } catch (const std::exception&) {  // bad_alloc, or a size beyond what a vector holds
      errno = ENOMEM;  // the file is left as it was
      return;
    }
    BaseWrite(position, Count);
    if (Count == 0) {
      // Truncation: clear the cut-off bytes so that a later growth past them reads
      // zeros, as it would on disk, and not the old contents.
      if (FFileSize < oldSize) Zero(FFileSize, oldSize);
    } else {
      CopyIn(from, static_cast<const uint8_t*>(Buffer), Count);
    }
    result = Count;
  });
  // Set only for an unknown handle; a failure inside the lambda has already left its own errno.
  if (!known) errno = EBADF;
  return result;
}

// --- TKOLVEXPhysicalFile -------------------------------------------------------------

TKOLVEXPhysicalFile::~TKOLVEXPhysicalFile() {
  if (FPhysicalHandle > 0) OSCloseFile(FPhysicalHandle);
}

// Asks the system rather than FFileSize, which this class does not maintain. The seek moves the
// shared system handle, which does no harm because Read and Write seek to their own position
// first. Gives -1 when the file is not open.
int64_t TKOLVEXPhysicalFile::QueryFileSize() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 ? OSSeekFile(FPhysicalHandle, OS_SEEK_END, 0) : -1;
}

// The first user opens the system file; later ones get a handle of their own on the same
// FPhysicalHandle, each with its own position.
int32_t TKOLVEXPhysicalFile::Open() {
  if (UseCount() == 0) {
    FMarkedReadOnly = false;
    // Only a file that may not be written is opened for reading instead; one that another
    // holder's sharing mode refuses is refused, or a writer would come back read-only
    // whenever that holder let go. The open itself tells the file's read-only attribute.
    bool readOnly = FReadOnly, marked = false;
    // Works on local flags, so that a failed open does not change the read-only wish kept in
    // FReadOnly.
    const OSHandle h = OSOpenFileNoting(FFileName, readOnly, FExclusive, marked);
    if (h < 0) return OSFailure();
    FReadOnly = readOnly;
    FMarkedReadOnly = marked;
    FPhysicalHandle = h;
  }
  const int32_t handle = AddHandle();
  if (handle < 0 && UseCount() == 0) {
    OSCloseFile(FPhysicalHandle);
    FPhysicalHandle = 0;
  }
  return handle;
}

int32_t TKOLVEXPhysicalFile::CreateNew() {
  if (FPhysicalHandle <= 0) {
    const OSHandle h = OSCreateFile(FFileName, FTemporary, FHidden);
    if (h < 0) return OSFailure();
    FPhysicalHandle = h;
    FReadOnly = FMarkedReadOnly = false;
  } else {
    // Emptying a file that stays open (the registry only does this without users).
    if (OSSeekFile(FPhysicalHandle, OS_SEEK_BEGIN, 0) < 0 || !OSTruncateFile(FPhysicalHandle))
      return OSFailure();
  }
  return AddHandle();
}

int32_t TKOLVEXPhysicalFile::Close(int32_t Handle) {
  TKOLVEXFile::Close(Handle);
  // The system file is closed with its last user. Nothing here guards the step between the count
  // and the close; the registry's list lock has to keep an Open from coming in between.
  if (UseCount() == 0 && FPhysicalHandle > 0) {
    OSCloseFile(FPhysicalHandle);
    FPhysicalHandle = 0;
  }
  return 0;
}

int32_t TKOLVEXPhysicalFile::Rename(const std::string& NewName) {
  // The stored name changes after the system rename has succeeded, so on failure FFileName still
  // names the file on disk.
  if (!OSRenameFile(FFileName, NewName)) return OSFailure();
  return TKOLVEXFile::Rename(NewName);
}

int32_t TKOLVEXPhysicalFile::Delete() {
  return OSDeleteFile(FFileName) ? 0 : OSFailure();
}

int32_t TKOLVEXPhysicalFile::Read(int32_t Handle, void* Buffer, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t n = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    // All handles share one system handle, whose place may be anywhere after another user's
    // transfer, so each read first seeks to this handle's own position.
    if (OSSeekFile(FPhysicalHandle, OS_SEEK_BEGIN, position) < 0) return;
    n = OSReadFile(FPhysicalHandle, Buffer, Count);
    if (n > 0) position += n;
  });
  if (!known) errno = EBADF;
  return n;
}

int32_t TKOLVEXPhysicalFile::ReadAt(int32_t Handle, int64_t Position, void* Buffer, int32_t Count) {
  if (Count < 0 || Position < 0) {
    errno = EINVAL;
    return -1;
  }
  // One positioned system read: no seek of the shared system handle to undo or guard.
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t n = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    n = OSReadFileAt(FPhysicalHandle, Position, Buffer, Count);
    // Leaves the position where a seek and read would: at 4096, a read of 512 bytes ends at 4608,
    // and a failed one leaves 4096.
    position = Position + std::max(n, 0);
  });
  if (!known) errno = EBADF;
  return n;
}

bool TKOLVEXPhysicalFile::ReadAtMany(int32_t Handle, OSReadRequest* Requests, int32_t Count) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  bool done = false;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    done = OSReadFileAtMany(FPhysicalHandle, Requests, Count);
    // The position ends up after the bytes the last request got, as if the requests had been made
    // one by one.
    if (Count > 0) position = Requests[Count - 1].Position + std::max(Requests[Count - 1].Done, 0);
  });
  if (!known) {
    // Marks each request as failed, so that a caller looking at Done finds no leftover value.
    for (int32_t i = 0; i < Count; ++i) Requests[i].Done = -1;
    errno = EBADF;
    return false;
  }
  return done;
}

int32_t TKOLVEXPhysicalFile::Write(int32_t Handle, const void* Buffer, int32_t Count) {
  if (Count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int32_t n = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    // Needed for the truncation too, which cuts the file at the system handle's place.
    if (OSSeekFile(FPhysicalHandle, OS_SEEK_BEGIN, position) < 0) return;
    if (Count == 0) {
      n = OSTruncateFile(FPhysicalHandle) ? 0 : -1;
      return;
    }
    // A partial write moves the position by what was written and returns that number, so callers
    // compare it with Count.
    n = OSWriteFile(FPhysicalHandle, Buffer, Count);
    if (n > 0) position += n;
  });
  if (!known) errno = EBADF;
  return n;
}

bool TKOLVEXPhysicalFile::WriteAtMany(int32_t Handle, const OSWriteRequest* Requests, int32_t Count) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  bool written = false;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    written = OSWriteFileAtMany(FPhysicalHandle, Requests, Count);
    // After a failed batch the position stays where it was, though some of the requests may have
    // reached the file.
    if (written && Count > 0) position = Requests[Count - 1].Position + Requests[Count - 1].Count;
  });
  if (!known) errno = EBADF;
  return known && written;
}

// The handle is lent, not given: the file still owns it and closes it with its last user.
OSHandle TKOLVEXPhysicalFile::PositionedWriteHandle() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 ? FPhysicalHandle : OS_INVALID_HANDLE;
}

// Hands out a duplicate rather than FPhysicalHandle itself, which Close may shut as soon as the
// last user leaves.
OSHandle TKOLVEXPhysicalFile::DuplicateForSync() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 ? OSDuplicateHandle(FPhysicalHandle) : OS_INVALID_HANDLE;
}

bool TKOLVEXPhysicalFile::HasUnsyncedWrites() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  // A file that is not open counts as unsynced, so that nobody skips a sync for want of an answer.
  return FPhysicalHandle <= 0 || OSFileUnsynced(FPhysicalHandle);
}

void* TKOLVEXPhysicalFile::MapShared(int64_t Offset, size_t Length) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 ? OSMapFileShared(FPhysicalHandle, Offset, Length) : nullptr;
}

bool TKOLVEXPhysicalFile::Flush() {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 && OSFlushFile(FPhysicalHandle);
}

// Sets the handle's stored position; the system handle is moved only to find the end. Origin 2
// counts from the end, and values other than 0 and 2 count from the current position.
int64_t TKOLVEXPhysicalFile::Seek(int32_t Handle, int64_t Distance, int32_t Origin) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  int64_t result = -1;
  const bool known = WithPosition(Handle, [&](int64_t& position) {
    int64_t base = position;
    if (Origin == 0) base = 0;
    if (Origin == 2) {
      base = OSSeekFile(FPhysicalHandle, OS_SEEK_END, 0);
      if (base < 0) return;
    }
    int64_t target;
    if (__builtin_add_overflow(base, Distance, &target) || target < 0) {
      // Set here and not after the lambda, so that a failed search for the end keeps the system's
      // own error number.
      errno = EINVAL;
      return;
    }
    position = result = target;
  });
  if (!known) errno = EBADF;
  return result;
}

// The system holds the lock, not FLocksList, so that other processes are shut out too. The file
// section is taken instead of FLockSection because the shared state used here is the system
// handle.
bool TKOLVEXPhysicalFile::Lock(int64_t Offset, int64_t Length) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 && OSLockFile(FPhysicalHandle, Offset, Length);
}

bool TKOLVEXPhysicalFile::Unlock(int64_t Offset, int64_t Length) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 && OSUnlockFile(FPhysicalHandle, Offset, Length);
}

bool TKOLVEXPhysicalFile::LockOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 && OSLockFileOver(FPhysicalHandle, Offset, Length, Held);
}

bool TKOLVEXPhysicalFile::UnlockKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep) {
  std::lock_guard<TKOLVEXCriticalSection> guard(FFileSection);
  return FPhysicalHandle > 0 && OSUnlockFileKeeping(FPhysicalHandle, Offset, Length, Keep);
}

}  // namespace kolvex
