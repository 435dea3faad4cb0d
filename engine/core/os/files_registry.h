// The per-process registry of shared file objects: one list of files on disk and one of
// in-memory files, each sorted by name (trimmed, case-insensitive) so that one file never
// has two objects, with the operations that create, open, close, rename, delete, list and
// copy them. Results are 0 or a handle on success and a negated engine code on failure;
// only the compression hooks under the copies raise (15001, 15002).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/core/os/file_compression.h"
#include "engine/core/os/files.h"

namespace kolvex {

// Progress of a copy: the name of the table file being copied out or in, and the percent
// done (0 first, 100 last).
using pKOLVEXCopyFileCallback = void (*)(void* ClientData, const std::string& FileName,
                                         uint16_t PercentDone);

class TKOLVEXFileRegistry {
 public:
  // Copies compress and decompress through Compression, which must outlive the registry.
  explicit TKOLVEXFileRegistry(const TKOLVEXFileCompression& Compression);
  // Without compression until SetCompression: a compressed copy fails with 15001 or 15002.
  TKOLVEXFileRegistry() = default;
  ~TKOLVEXFileRegistry();
  TKOLVEXFileRegistry(const TKOLVEXFileRegistry&) = delete;
  TKOLVEXFileRegistry& operator=(const TKOLVEXFileRegistry&) = delete;

  // Frees every shared file, the disk files first (their system files are closed and
  // temporary ones deleted), then the in-memory files. Only while no file is in use.
  void Reset();
  // Compression must outlive the registry.
  void SetCompression(const TKOLVEXFileCompression* Compression) { FCompression = Compression; }

  // Binary search; the caller holds the list's lock. Index = position or insertion point.
  bool FindFile(const std::string& Name, bool InMemory, int32_t& Index) const;
  bool FileExists(const std::string& Name, bool InMemory, bool Hidden);
  // Names of the in-memory files matching Mask ("*" any run, case-insensitive) or of the
  // disk files matching it (the operating-system file search; names without folder).
  void GetFileNames(bool InMemory, const std::string& Mask, bool IncludePath,
                    bool IncludeExtensions, std::vector<std::string>& List);
  // Folder + "/" + the first 5 digits of the thread id + the first free counter + Extension.
  std::string GetTempFileName(const std::string& Folder, const std::string& Extension,
                              bool InMemory, bool Hidden);

  int32_t CreateFile(const std::string& Name, bool InMemory, TKOLVEXFile*& NewFile,
                     bool Temporary, bool Hidden);
  // ReadOnly is the request in and the granted mode out (true when the file can only be
  // read); MarkedReadOnly tells whether the file carries the read-only attribute.
  int32_t OpenFile(const std::string& Name, bool InMemory, TKOLVEXFile*& NewFile,
                   bool& MarkedReadOnly, bool& ReadOnly, bool Exclusive, bool Temporary,
                   bool Hidden);
  int32_t CloseFile(TKOLVEXFile* File, bool InMemory, int32_t Handle);
  int32_t RenameFile(const std::string& Name, bool InMemory, const std::string& NewName);
  int32_t DeleteFile(const std::string& Name, bool InMemory);

  // Copies in the compressed copy format (files_copy.cpp). Level 0 copies plainly.
  int32_t CopyToFile(TKOLVEXFile* SourceFile, int32_t SourceHandle, bool TargetInMemory,
                     const std::string& TargetName, uint8_t Level, void* ClientData,
                     pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  int32_t CopyFromFile(TKOLVEXFile* TargetFile, int32_t TargetHandle, bool SourceInMemory,
                       const std::string& SourceName, void* ClientData,
                       pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  int32_t CopyToHandle(TKOLVEXFile* SourceFile, int32_t SourceHandle, TKOLVEXFile* TargetFile,
                       int32_t TargetHandle, uint8_t Level, void* ClientData,
                       pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  int32_t CopyFromHandle(TKOLVEXFile* TargetFile, int32_t TargetHandle, TKOLVEXFile* SourceFile,
                         int32_t SourceHandle, int64_t TotalBytes, void* ClientData,
                         pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);
  int32_t SkipFromHandle(TKOLVEXFile* SourceFile, int32_t SourceHandle, int64_t TotalBytes);

  // The list locks, for callers that must hold one across several steps.
  void WriteLockPhysicalFileList() { FPhysicalFileListSection.lock(); }
  void WriteUnlockPhysicalFileList() { FPhysicalFileListSection.unlock(); }
  void ReadLockMemoryFileList() { FMemoryFileListSection.lock_shared(); }
  void ReadUnlockMemoryFileList() { FMemoryFileListSection.unlock_shared(); }
  void WriteLockMemoryFileList() { FMemoryFileListSection.lock(); }
  void WriteUnlockMemoryFileList() { FMemoryFileListSection.unlock(); }

 private:
  using FileList = std::vector<std::unique_ptr<TKOLVEXFile>>;
  FileList& List(bool InMemory) { return InMemory ? FMemoryFileList : FPhysicalFileList; }
  const FileList& List(bool InMemory) const { return InMemory ? FMemoryFileList : FPhysicalFileList; }
  std::shared_mutex& Section(bool InMemory) {
    return InMemory ? FMemoryFileListSection : FPhysicalFileListSection;
  }
  // Reads a nested copy from the source; Target null skips it.
  int32_t ReadNestedCopy(TKOLVEXFile* TargetFile, int32_t TargetHandle, TKOLVEXFile* SourceFile,
                         int32_t SourceHandle, int64_t TotalBytes, void* ClientData,
                         pKOLVEXCopyFileCallback Callback, int32_t ProgressStep);

  // Null until installed: a compressed copy then fails with 15001 or 15002.
  std::atomic<const TKOLVEXFileCompression*> FCompression{nullptr};
  FileList FPhysicalFileList;
  std::shared_mutex FPhysicalFileListSection;
  FileList FMemoryFileList;
  std::shared_mutex FMemoryFileListSection;
};

// The registry of the process. It copies through the process's compression hooks, which
// install themselves in it when they are made. The engine manager resets it when the
// engine stops.
TKOLVEXFileRegistry* GetFileRegistry();

// Names compare after trimming blanks, case-insensitively: -1, 0 or +1.
int CompareFileNames(const std::string& A, const std::string& B);

}  // namespace kolvex
