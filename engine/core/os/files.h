// The shared file objects: one per file and process, kept by the file registry. Every
// user of a file holds a small numeric handle with its own position; the object holds
// the system file (or the bytes of an in-memory file), the use count and the sections.
// Operations return a handle, a count or 0 on success and -1 or a negated engine code
// on failure; they never raise.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/os/os_files.h"
#include "engine/core/os/sync.h"

namespace kolvex {

// A byte range locked through a file object; End = Offset + Length - 1.
struct TKOLVEXFileLock {
  int64_t Offset = 0;
  int64_t End = 0;
  int64_t Length = 0;
};

// One user of a file object and that user's position.
struct TKOLVEXFileHandle {
  int32_t Handle = 0;
  int64_t Position = 0;
};

class TKOLVEXFile {
 public:
  explicit TKOLVEXFile(std::string FileName);
  virtual ~TKOLVEXFile();
  TKOLVEXFile(const TKOLVEXFile&) = delete;
  TKOLVEXFile& operator=(const TKOLVEXFile&) = delete;

  virtual int64_t QueryFileSize();
  // An emptied file and a new handle on it; the handle or a negated engine code.
  virtual int32_t CreateNew();
  // A new handle on the file (opening the system file for the first user).
  virtual int32_t Open();
  // Drops the handle; an unknown handle is ignored. Always 0.
  virtual int32_t Close(int32_t Handle);
  virtual int32_t Rename(const std::string& NewName);
  virtual int32_t Delete();
  // Transfers at the handle's position and advance it. The bytes moved, or -1 (an unknown
  // handle, a negative count, a system failure; errno tells which). A write of 0 bytes
  // ends the file at the handle's position.
  virtual int32_t Read(int32_t Handle, void* Buffer, int32_t Count);
  // A seek to Position and a read as one step (the handle's position ends after the
  // bytes read); the bytes read, or -1 as Read.
  virtual int32_t ReadAt(int32_t Handle, int64_t Position, void* Buffer, int32_t Count);
  // The reads of Requests as ReadAt would do them one after the other (each Done the
  // bytes read or -1); the handle's position ends after the last one. False for an
  // unknown handle.
  virtual bool ReadAtMany(int32_t Handle, OSReadRequest* Requests, int32_t Count);
  virtual int32_t Write(int32_t Handle, const void* Buffer, int32_t Count);
  // Several positioned writes (see OSWriteFileAtMany); the handle's position ends after the
  // last one. True when every one was written whole.
  virtual bool WriteAtMany(int32_t Handle, const OSWriteRequest* Requests, int32_t Count);
  // The operating system's handle that positioned writes into this file go to, for a batch
  // of several files' writes (OSWriteFilesAtMany); OS_INVALID_HANDLE when there is none
  // (in memory). Asked while the file section is held.
  virtual OSHandle PositionedWriteHandle();
  virtual bool Flush();
  // A handle of the operating system's file layer to sync this file later with, also after
  // it is closed (OSDuplicateHandle); OS_INVALID_HANDLE when there is none (in memory).
  virtual OSHandle DuplicateForSync();
  // True unless every write this process made to the file is known to be synced.
  virtual bool HasUnsyncedWrites();
  // Length bytes from Offset mapped for every process to share (OSMapFileShared); null
  // where there is no system file (in memory) or the system refuses.
  virtual void* MapShared(int64_t Offset, size_t Length);
  // Origin 0 from the start, 1 from the handle's position, 2 from the end. The new
  // position, or -1 (position unchanged) for an unknown handle or a negative result.
  virtual int64_t Seek(int32_t Handle, int64_t Distance, int32_t Origin);
  // Exclusive, non-waiting byte-range locks; false when any byte is already locked.
  virtual bool Lock(int64_t Offset, int64_t Length);
  virtual bool Unlock(int64_t Offset, int64_t Length);
  // A range taken in one try over the single bytes Held (sorted) that the caller holds
  // inside it, and given back but for the single bytes Keep (sorted); see OSLockFileOver.
  virtual bool LockOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held);
  virtual bool UnlockKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep);

  // The file section: serialises data operations; hold it across a seek and the transfer
  // that must follow it, or across a whole copy.
  void EnterFileSection() { FFileSection.Enter(); }
  void LeaveFileSection() { FFileSection.Leave(); }

  const std::string& FileName() const { return FFileName; }
  uint16_t UseCount() const;
  // The position of a handle, or -1 for an unknown one.
  int64_t HandlePosition(int32_t Handle) const;

  // Flags set by the registry while it holds the list lock.
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;

 protected:
  friend class TKOLVEXFileRegistry;

  // Adds a handle record (position 0); the handle, or -11012 when 65,535 are open.
  int32_t AddHandle();
  // Runs f(position&) for the handle under the handle lock; false for an unknown handle.
  template <typename F>
  bool WithPosition(int32_t Handle, F f);
  // The size bookkeeping of in-memory files: position moves by the count, the size
  // follows a growing position, a 0-byte write makes the position the size.
  int32_t BaseRead(int64_t& Position, int32_t Count);
  void BaseWrite(int64_t& Position, int32_t Count);

  TKOLVEXCriticalSection FLockSection;  // guards FLocksList
  TKOLVEXCriticalSection FFileSection;  // serialises data operations
  std::string FFileName;
  int64_t FFileSize = 0;
  std::vector<TKOLVEXFileLock> FLocksList;  // sorted by Offset, no two overlap

  // Handles have their own small lock (never held while waiting for anything), so that
  // the registry can add and drop users under its list lock without waiting for a file
  // section that a long copy may hold.
  mutable std::mutex FHandlesMutex;
  std::vector<TKOLVEXFileHandle> FHandlesList;  // sorted by Handle
  uint16_t FUseCount = 0;
  int32_t FLastHandle = 0;
};

// A growable file held in 65,536-byte chunks; it lives only in the registry.
class TKOLVEXMemoryFile : public TKOLVEXFile {
 public:
  using TKOLVEXFile::TKOLVEXFile;
  static constexpr int64_t kChunkSize = 65536;

  int32_t CreateNew() override;
  int32_t Read(int32_t Handle, void* Buffer, int32_t Count) override;
  int32_t Write(int32_t Handle, const void* Buffer, int32_t Count) override;
  // Grows the chunks to hold Size bytes (zero-filled); 0 frees them all; never shrinks.
  void ResizeFileBuffer(int64_t Size);

 private:
  void CopyOut(int64_t Position, uint8_t* Buffer, int64_t Count) const;
  void CopyIn(int64_t Position, const uint8_t* Buffer, int64_t Count);
  void Zero(int64_t From, int64_t To);

  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;  // bytes allocated, a multiple of kChunkSize
};

// A file on disk reached through the operating-system layer. The system file is open
// exactly while there are users; all users share the one system handle, each with its
// own position.
class TKOLVEXPhysicalFile : public TKOLVEXFile {
 public:
  using TKOLVEXFile::TKOLVEXFile;
  ~TKOLVEXPhysicalFile() override;

  int64_t QueryFileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  int32_t Close(int32_t Handle) override;
  int32_t Rename(const std::string& NewName) override;
  int32_t Delete() override;
  int32_t Read(int32_t Handle, void* Buffer, int32_t Count) override;
  int32_t ReadAt(int32_t Handle, int64_t Position, void* Buffer, int32_t Count) override;
  bool ReadAtMany(int32_t Handle, OSReadRequest* Requests, int32_t Count) override;
  int32_t Write(int32_t Handle, const void* Buffer, int32_t Count) override;
  bool WriteAtMany(int32_t Handle, const OSWriteRequest* Requests, int32_t Count) override;
  OSHandle PositionedWriteHandle() override;
  bool Flush() override;
  OSHandle DuplicateForSync() override;
  bool HasUnsyncedWrites() override;
  void* MapShared(int64_t Offset, size_t Length) override;
  int64_t Seek(int32_t Handle, int64_t Distance, int32_t Origin) override;
  bool Lock(int64_t Offset, int64_t Length) override;
  bool Unlock(int64_t Offset, int64_t Length) override;
  bool LockOver(int64_t Offset, int64_t Length, const std::vector<int64_t>& Held) override;
  bool UnlockKeeping(int64_t Offset, int64_t Length, const std::vector<int64_t>& Keep) override;

 private:
  OSHandle FPhysicalHandle = 0;  // 0 while closed
};

}  // namespace kolvex
