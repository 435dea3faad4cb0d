// The engine file: the object a table or lock manager owns for one of its files. It holds
// a name, flags and one handle into the process's shared file object, and raises engine
// errors (naming DisplayFileName() as the table) where the registry returns codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/os/files.h"
#include "engine/core/os/files_registry.h"

namespace kolvex {

class TKOLVEXEngineFile;

// What a write of whole blocks (Stride bytes each, the write starting at a block) changes
// in the file: of the blocks listed in Heads only the first Width bytes, of those in Whole
// any byte; every other block of the write is the file's own. A block whose head alone
// changed carries nothing after it that anyone reads (a released record slot: its status
// and free link), so a journal keeps just those heads. Indexes within the write, ascending.
struct TKOLVEXWriteHeads {
  int32_t Stride = 0;
  int32_t Width = 0;
  std::vector<int32_t> Heads;
  std::vector<int32_t> Whole;
};

// Takes the writes of engine files instead of the disk while a commit collects them into
// its journal (commit_journal.h). A Count of 0 is the truncation at Position.
class TKOLVEXWriteCapture {
 public:
  virtual ~TKOLVEXWriteCapture() = default;
  virtual void CaptureWrite(TKOLVEXEngineFile& File, int64_t Position, const void* Buffer,
                            int32_t Count) = 0;
  // A write of blocks whose changes Heads describes. Owner keeps Buffer's bytes alive for
  // as long as the capture wants them, so that they need not be copied. Taken as a plain
  // write unless the capture knows better.
  virtual void CaptureHeadsWrite(TKOLVEXEngineFile& File, int64_t Position, const uint8_t* Buffer,
                                 int32_t Count, const TKOLVEXWriteHeads& /*Heads*/,
                                 std::shared_ptr<const void> /*Owner*/) {
    CaptureWrite(File, Position, Buffer, Count);
  }
};

class TKOLVEXEngineFile {
 public:
  // Registry null means the process's registry.
  explicit TKOLVEXEngineFile(TKOLVEXFileRegistry* Registry = nullptr);
  // Closes the file when it is open.
  virtual ~TKOLVEXEngineFile();
  TKOLVEXEngineFile(const TKOLVEXEngineFile&) = delete;
  TKOLVEXEngineFile& operator=(const TKOLVEXEngineFile&) = delete;

  // The name used in error messages; table files answer their table's name.
  virtual std::string DisplayFileName() const;

  // Opens the existing file with the flags below (11010 when it does not exist). Sets
  // FReadOnly to the granted mode and FMarkedReadOnly to the file's read-only attribute.
  virtual void OpenFile();
  // Creates the file, or empties it, for exclusive use.
  virtual void CreateFile();
  // Safe when not open.
  virtual void CloseFile();
  virtual void DeleteFile();
  // Renames the (closed) file and takes the new name.
  virtual void RenameFile(const std::string& NewName);

  // Copies this open file as a whole into a new file NewName (in memory when this file
  // is), compressed at Level 1-9 or plainly with 0.
  virtual void CopyToFile(const std::string& NewName, uint8_t Level, void* ClientData,
                          pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  // Replaces this open file's contents by the whole file SourceName (plain or compressed).
  virtual void CopyFromFile(const std::string& SourceName, void* ClientData,
                            pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  // Appends a copy of this whole file at Target's position.
  virtual void CopyTo(TKOLVEXEngineFile& Target, uint8_t Level, void* ClientData,
                      pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  // Replaces this file's contents by the nested copy of TotalBytes at Source's position,
  // and moves Source past it. A copy that ends early raises 9217; a damaged one 15002.
  virtual void CopyFrom(TKOLVEXEngineFile& Source, int64_t TotalBytes, void* ClientData,
                        pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  // Moves Source past its nested copy of TotalBytes, checking it as CopyFrom does.
  virtual void SkipFrom(TKOLVEXEngineFile& Source, int64_t TotalBytes);

  // Reads at the position; returns the bytes read. Raises 9217 when no file is attached,
  // when the read fails, or when fewer bytes came and IgnoreShort is false.
  virtual int32_t Read(void* Buffer, int32_t Count, bool IgnoreShort = false);
  // A seek to Position and a read in one step, raising as Read does.
  int32_t ReadAt(int64_t Position, void* Buffer, int32_t Count, bool IgnoreShort = false);
  // Several positioned reads handed to the system together (see OSReadFileAtMany); each
  // Done the bytes read or -1. Never raises: false when no file is attached.
  bool ReadAtMany(OSReadRequest* Requests, int32_t Count);
  // A 1-byte length, then that many bytes.
  virtual void ReadString(std::string& Text, bool IgnoreShort = false);
  // Raises 9218 when no file is attached or fewer bytes were written. A write of 0 bytes
  // ends the file at the position.
  virtual void Write(const void* Buffer, int32_t Count);
  // Several positioned writes handed to the system together (see OSWriteFileAtMany), or
  // to the capture one by one; raises 9218 as Write does when one is not written whole.
  // A request of no bytes writes nothing (it does not end the file as Write does).
  void WriteAtMany(const OSWriteRequest* Requests, int32_t Count);
  // Positioned writes into several files, Requests[i] into Files[i] (a file's writes in
  // their order), handed to the system together where each file has a system file and no
  // capture (see OSWriteFilesAtMany), else file by file as WriteAtMany; raises 9218 as
  // WriteAtMany does. The caller holds every file's section (LockFile).
  static void WriteAtManyOf(TKOLVEXEngineFile* const* Files, const OSWriteRequest* Requests, int32_t Count);
  // The same for a write of blocks whose changes Heads describes (see TKOLVEXWriteHeads):
  // a capture is told so and may keep Owner instead of a copy of the bytes.
  void WriteHeads(const uint8_t* Buffer, int32_t Count, const TKOLVEXWriteHeads& Heads,
                  std::shared_ptr<const void> Owner);
  // A 1-byte length (at most 255, cut on a character boundary), then those bytes.
  void WriteString(const std::string& Text);
  virtual void Flush();
  // Flushes every file of the list, raising as Flush does for the first that fails. The
  // syncs run side by side, so that their waits for the disk overlap; each file is still
  // synced whole, and all are done when this returns.
  static void FlushTogether(const std::vector<TKOLVEXEngineFile*>& Files);

  // Origin 0 from the start, 1 from the position, 2 from the end; the new position.
  // Seek, GetPos and GetSize answer 0 when no file is attached.
  int64_t Seek(int64_t Position, int32_t Origin);
  int64_t GetPos();
  int64_t GetSize();
  // Locks (LockIt true) or unlocks a byte range; false when refused or not attached.
  bool LockRegion(int64_t Offset, int64_t Length, bool LockIt);
  // A range taken over single bytes held inside it, and released but for some (see
  // TKOLVEXFile::LockOver); false when refused or not attached.
  bool LockRegionOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held);
  bool UnlockRegionKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep);
  bool Exists();
  // Length bytes from Offset shared with every process (TKOLVEXFile::MapShared); null when
  // not attached or not mappable. Unmapped with OSUnmapFile.
  void* MapShared(int64_t Offset, size_t Length);
  // Enter and leave the shared file's section, to keep a seek and a transfer together.
  void LockFile();
  void UnlockFile();

  // Set before opening or creating.
  bool FInMemory = false;
  std::string FFileName;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  // State while open.
  TKOLVEXFile* FBaseFile = nullptr;
  int32_t FHandle = 0;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  // While set, Write hands its bytes (at the position, which then advances) to the capture
  // instead of the file, and Flush does nothing: the commit writes and syncs them itself.
  TKOLVEXWriteCapture* FCapture = nullptr;

 protected:
  [[noreturn]] void Raise(int32_t NegatedCode) const;
  // Raises a negative registry result.
  void Check(int32_t Result) const {
    if (Result < 0) Raise(Result);
  }
  TKOLVEXFileRegistry& Registry() const { return *FRegistry; }

 private:
  TKOLVEXFileRegistry* FRegistry;
};

}  // namespace kolvex
