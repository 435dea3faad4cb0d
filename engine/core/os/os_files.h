// The engine's operating-system layer, file side: handles with 64-bit positions, sharing
// modes, byte-range locks, attributes, deletion, renaming and file search over POSIX.
// This is the only place that calls the system for files; nothing here raises. Failures
// come back as -1, false or a negative handle, with errno set so that
// OSErrorToEngineError() (os_system.h) gives the engine code.
//
// Behaviour the engine relies on, as table files and lock files shared with other
// processes expect it:
// - A handle has one position, shared by every user of the handle; reads and writes
//   go to that position (pread/pwrite) and advance it.
// - Opening exclusively fails while anyone else, in this process or another, has the
//   file open, and while the file is open exclusively nobody else can open it.
//   A refused open sets errno to EACCES (engine code 11013, "in use").
// - Byte-range locks are exclusive and never wait. A second lock of a range that
//   overlaps a held one fails, whoever holds it: another process, another handle of
//   this process, or the same handle. Offsets run up to 0x7FFFFFFFFFFFFFFE; the bytes
//   kSharingLockByte and kExclusiveLockByte are reserved for the sharing modes.
// - Deleting or renaming a file that someone has open fails with EACCES.
// - A name that does not exist exactly is looked up case-insensitively in its folder
//   (each folder of the path likewise); new files take the name as given.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kolvex {

// A file handle as the layer gives it out: above 0 when valid, negative on failure.
using OSHandle = int32_t;
inline constexpr OSHandle OS_INVALID_HANDLE = -1;

// The highest byte a byte-range lock may cover.
inline constexpr int64_t OS_MAX_LOCK_OFFSET = 0x7FFFFFFFFFFFFFFE;
// Reserved lock bytes of the sharing modes (see os_files.cpp).
inline constexpr int64_t kSharingLockByte = 0x7FFFFFFFFFFFFFFF;
inline constexpr int64_t kExclusiveLockByte = 0x7000000000000000;

// Seek origins of OSSeekFile.
inline constexpr int32_t OS_SEEK_BEGIN = 0;
inline constexpr int32_t OS_SEEK_CURRENT = 1;
inline constexpr int32_t OS_SEEK_END = 2;

// The name as it exists on disk: the exact name when it exists, else the first entry of
// each folder that matches case-insensitively; parts that match nothing stay as given.
std::string OSResolveFileName(const std::string& name);

// 1 when the file carries the read-only attribute (no write permission bits, or its
// file system is mounted read-only), 0 when not, -1 when it does not exist (errno set).
int32_t OSFileReadOnly(const std::string& name);
// The last-write time of a file that is not a folder, in local time, as a DOS date-time
// (date in the high 16 bits, time in the low 16 bits); -1 when the file is missing, is a
// folder, or its time lies outside 1980..2107.
int32_t OSFileAge(const std::string& name);
// True when a file (never a folder) of that name exists.
bool OSFileExists(const std::string& name);

// Users who share a folder share its files: whatever the engine makes there (a lock file,
// a journal, a table's rebuilt files, a backup) takes the read and write bits and the group
// of a model file of that folder, whatever the maker's umask and group, so that every user
// who could write the folder's tables can write what another user made beside them.
// IsModel tells a model by its file name (a table's data file; set by the storage layer);
// a model must be a regular file that may be written. Nothing changes where there is none.
using TOSModelName = bool (*)(const std::string& FileName);
void OSSetModelName(TOSModelName IsModel);
// Gives the file at Path the access of its folder's model, as a file made there gets it:
// for a file written by other means than this layer. False when it could not be given.
bool OSTakeFolderAccess(const std::string& Path);

// Opens an existing file for reading (ReadOnly) or reading and writing, shared or
// exclusive. Temporary is a hint without effect here; Hidden applies to creation only.
OSHandle OSOpenFile(const std::string& name, bool ReadOnly, bool Exclusive, bool Temporary,
                    bool Hidden);
// OSFileReadOnly and OSOpenFile in one: opens an existing file as OSOpenFile does, and for
// reading only when it carries the read-only attribute (MarkedReadOnly then) or the system
// refuses writing it for the moment. ReadOnly in: the caller asks for reading only; out: the
// handle reads only.
OSHandle OSOpenFileNoting(const std::string& name, bool& ReadOnly, bool Exclusive, bool& MarkedReadOnly);
// True when the calling thread's last open failed because another holder's sharing mode
// refused it (errno is EACCES then, as for a file that may not be written).
bool OSOpenRefusedBySharing();
// Creates a file for reading and writing without sharing; an existing one is emptied,
// unless someone else has it open (then nothing changes and the call fails).
OSHandle OSCreateFile(const std::string& name, bool Temporary, bool Hidden);
// As OSCreateFile, for a name the engine made itself and spells exactly as it is on disk:
// no search for another spelling of it, no hidden mark to clear.
OSHandle OSCreateFileExactly(const std::string& name);
// Opens a file (exact name) for reading and writing without sharing, creating it when it
// does not exist; an existing file keeps its bytes. Created tells whether this call made it.
OSHandle OSOpenOrCreateFileExactly(const std::string& name, bool& Created);
// A handle of OSOpenOrCreateFileExactly kept open between its uses without standing in
// anybody's way: OSLetGoHold ends its sharing mode (whoever opens the file meanwhile is not
// refused, and may delete its name), OSTakeHoldAgain takes it again as the opening did.
// The latter fails with EACCES when someone else holds the file, and with ENOENT when the
// file has lost its names meanwhile (the handle then holds nothing). Both false for a
// handle that is not open; OSLetGoHold also for one that is not held. Size, when given,
// gets the file's size as the hold was taken again (of a handle held already: untouched).
bool OSLetGoHold(OSHandle handle);
bool OSTakeHoldAgain(OSHandle handle, int64_t* Size = nullptr);
// The status of an open file (Path null) or of a name (its link itself without Follow),
// without its times: mode, links, size, owner, device and file number; the time fields are
// zero. On a file system that keeps fine-grained times, asking for a file's change time
// makes its next change take a fine-grained one, which moves the clock every file's next
// write compares its times with: each write of every other file then updates its times
// again (on ext4 a journal handle each). Whoever needs none of the times asks this way.
bool OSStatusWithoutTimes(int Fd, const char* Path, struct stat& Status, bool Follow = true);
// A mark kept in a file's permission bits (the owner's execute bit, meaningless for the
// engine's files): every process sees it through the name at once, but no sync of the
// file's data makes it durable. False when the system refuses the change.
bool OSSetFileMark(OSHandle handle, bool Marked);
// 1 when the file (exact name) carries the mark, 0 when not, -1 when it does not exist.
int32_t OSFileMark(const std::string& name);
// The same for an open file, -1 when the handle is not open.
int32_t OSHandleFileMark(OSHandle handle);
// The device and file number of the file a handle opened by name has open; false for an
// unknown handle (or a duplicate, see OSDuplicateHandle).
bool OSHandleFileIdentity(OSHandle handle, uint64_t& Device, uint64_t& Inode);
// Whether name names the file open as handle (false when it names another file or none).
bool OSHandleNamesFile(OSHandle handle, const std::string& name);
// A second handle of an open file, for reading and syncing it, also after the first is
// closed. It holds no locks and no sharing mode: closing the first ends those at once.
OSHandle OSDuplicateHandle(OSHandle handle);
// Maps Length bytes of an open file from Offset (a multiple of the page size) for reading
// and writing, shared with every process that maps the same bytes; what one writes the
// others see at once, without any write or sync of the file. The file grows to cover the
// bytes first when it is shorter (growing never changes bytes it has). Null when the
// handle is unknown, reads only, lies on a network share (each machine would map its own
// copy of the bytes), the disk has no room for them (errno ENOSPC), or the system
// refuses. The mapping holds no lock and stays valid after the handle is closed, until
// OSUnmapFile.
void* OSMapFileShared(OSHandle handle, int64_t Offset, size_t Length);
void OSUnmapFile(void* Address, size_t Length);
// Closes the handle; its byte-range locks and sharing mode end with it.
bool OSCloseFile(OSHandle handle);
bool OSDeleteFile(const std::string& name);
// Deletes a file (exact name) that the caller holds open exclusively itself, which
// OSDeleteFile would take for someone else's use.
bool OSDeleteHeldFile(const std::string& name);
// Closes the handle of a file whose every name is deleted already. The descriptor itself
// is closed on another thread: that last close frees the file's blocks, which can wait
// for the disk. Nobody can open the file any more, so its sharing mode lingering a moment
// stops nobody.
bool OSCloseDeletedFile(OSHandle handle);
// Moves a file, also into another folder of the same file system; fails when the new
// name exists (a change of case only of the same file is allowed).
bool OSRenameFile(const std::string& old_name, const std::string& new_name);

// An exclusive, non-waiting lock of Length bytes from Offset; true when granted.
bool OSLockFile(OSHandle handle, int64_t Offset, int64_t Length);
// Releases a range locked before through the same handle, with the same offset and length.
bool OSUnlockFile(OSHandle handle, int64_t Offset, int64_t Length);

// Takes Length bytes from Offset in one non-waiting try, folding in the single bytes Held
// (sorted) that this handle holds inside the range; false, nothing changed, when any other
// lock lies in it (of another process, or of another handle or byte of this one).
bool OSLockFileOver(OSHandle handle, int64_t Offset, int64_t Length, const std::vector<int64_t>& Held);
// Releases a range taken before through the handle except the single bytes Keep (sorted),
// which stay locked on their own. False when the range was not held, or when the system
// could not split it: then the range is released whole and the kept bytes locked anew.
bool OSUnlockFileKeeping(OSHandle handle, int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep);

// Moves the handle's position from the start, the current position or the end (see
// OS_SEEK_...); returns the new position, or -1 (a negative result position is refused).
int64_t OSSeekFile(OSHandle handle, int32_t Method, int64_t Distance);
// Reads up to Count bytes at the position and advances it; the bytes read, -1 on failure.
int32_t OSReadFile(OSHandle handle, void* Buffer, int32_t Count);
// Reads at Position without using or moving the handle's position; as OSReadFile otherwise.
int32_t OSReadFileAt(OSHandle handle, int64_t Position, void* Buffer, int32_t Count);
// One read of a batch: Count bytes at Position into Buffer; Done receives the bytes read,
// -1 on failure (errno is not kept per read).
struct OSReadRequest {
  int64_t Position = 0;
  void* Buffer = nullptr;
  int32_t Count = 0;
  int32_t Done = 0;
};
// The reads of Requests as OSReadFileAt would do them one by one, handed to the system
// together where it can take a batch in one call (a walk that reads many scattered
// records otherwise pays a system call for each). False, with every Done -1, for an
// unknown handle.
bool OSReadFileAtMany(OSHandle handle, OSReadRequest* Requests, int32_t Count);
// One write of a batch: Count bytes from Buffer at Position.
struct OSWriteRequest {
  int64_t Position = 0;
  const void* Buffer = nullptr;
  int32_t Count = 0;
};
// The writes of Requests as OSWriteFile would do them one by one at their positions (the
// handle's position is neither used nor moved), handed to the system together where it
// can take a batch in one call: a commit that changed many scattered records otherwise
// pays a system call for each. A request of no bytes writes nothing. True when every
// write was done whole; false on the first failure (errno set), after which a later write
// of the batch may or may not be done.
bool OSWriteFileAtMany(OSHandle handle, const OSWriteRequest* Requests, int32_t Count);
// The same for writes into several files: request i goes to Handles[i]. A batch in one
// system call may then hold writes of every file (a commit's writes in place of a table's
// records and of its indexes).
bool OSWriteFilesAtMany(const OSHandle* Handles, const OSWriteRequest* Requests, int32_t Count);
// Writes Count bytes at the position and advances it; the bytes written, -1 on failure.
int32_t OSWriteFile(OSHandle handle, const void* Buffer, int32_t Count);
// Writes Count areas one after another at the position and advances it, as one OSWriteFile
// of their bytes laid end to end would (a crash test sees that one write); the bytes
// written, -1 on failure.
struct OSWriteArea {
  const void* Buffer = nullptr;
  size_t Count = 0;
};
int64_t OSWriteFileGather(OSHandle handle, const OSWriteArea* Areas, size_t Count);
// The same write into Map, a mapping of the file (OSMapFileShared) from its start, Length
// bytes: at the handle's position, which it moves past the bytes. A killed process leaves
// the bytes in the file as a write would; a write that would reach past the mapping fails
// with EINVAL and writes nothing. Observed and failed by the tests' file layer as a write.
int64_t OSWriteMappedGather(OSHandle handle, void* Map, size_t Length, const OSWriteArea* Areas, size_t Count);
// The same write of Total bytes that Fill puts in place itself (given where they go, it
// writes all of them there, and nothing else), so that bytes it makes as it copies them are
// read once. The tests' file layer sees them, made first, as one write.
int64_t OSWriteMappedFill(OSHandle handle, void* Map, size_t Length, size_t Total,
                          void (*Fill)(void* Context, uint8_t* To), void* Context);
// Sets the end of the file at the handle's position.
bool OSTruncateFile(OSHandle handle);
// Writes the file's data and metadata through to the disk.
bool OSFlushFile(OSHandle handle);
// True when the file was written (through any handle of this process) since its last sync
// finished, or when this process may not know: its first handle was opened after writes.
bool OSFileUnsynced(OSHandle handle);
// A check made before a table file is written in place outside a commit's journal, while
// it is armed: false fails that write (errno as the guard left it). The engine arms it
// while a commit journal's retirement is not yet durable, as such a journal must not come
// back after a power failure over a newer write.
using TOSInPlaceGuard = bool (*)(const std::string& Path);
void OSSetInPlaceGuard(TOSInPlaceGuard Guard);
// Counts reasons to call the guard up (+1) and down (-1); at 0 it costs a write one load.
void OSInPlaceGuardNeeded(int32_t Delta);
namespace os_files_detail {
extern std::atomic<int32_t> gInPlaceGuard;
bool CallInPlaceGuard(const std::string& Path);
}  // namespace os_files_detail
// Path is the file's full name as the engine opened it.
inline bool OSBeforeWriteInPlace(const std::string& Path) {
  if (os_files_detail::gInPlaceGuard.load(std::memory_order_acquire) == 0) [[likely]]
    return true;
  return os_files_detail::CallInPlaceGuard(Path);
}
// True when an entry of exactly this name exists (no case-insensitive search: for names the
// engine itself makes, checked often).
bool OSPathExistsExactly(const std::string& name);
// True when both names exist and are the same file (one is a hard link of the other).
bool OSSameFile(const std::string& a, const std::string& b);
// Gives an existing file a second name (a hard link) in the same file system; fails when
// the new name exists.
bool OSLinkFile(const std::string& existing, const std::string& new_name);
// The case-folded form of a file name, as the layer compares names.
std::string OSFoldFileName(const std::string& name);
// Writes a file or folder given by name (no handle needed) through to the disk; for a
// folder that makes the creations, renames and deletions in it durable.
bool OSSyncPath(const std::string& name);

// Clears List and adds the name (without folder) of every file matching Mask ("folder/
// pattern", "*" any run, "?" one character, case-insensitive). Folders, hidden files
// (dot names, or created hidden) and anything that is not a regular file are left out.
// Without KeepExtensions each name loses its extension. Names come sorted.
void ListFiles(std::vector<std::string>& List, const std::string& Mask, bool KeepExtensions);

// The case-insensitive wildcard match of file search ("*", "?"; "x.*" also matches "x").
bool OSFileNameMatches(const std::string& name, const std::string& pattern);

}  // namespace kolvex
