// File copies in the compressed copy format: whole-file copies out and in, and nested
// copies inside another file (database backups).
//
// Layout of a compressed copy (level 1-9):
//
//   offset 0   16 bytes  marker: the MD5 digest of the 11 bytes "KOLVEX_COMP"
//   offset 16   1 byte   compression level (1-9)
//   offset 17            blocks, one per 65,536 bytes of source, the last one shorter:
//                          4 bytes  n, length of the compressed block (uint32, little-endian)
//                          n bytes  the block: a zlib stream of up to 65,536 source bytes
//
// A copy with level 0 is the source bytes unchanged, with no marker; a reader tells the
// two apart by the marker alone. There is no block count and no end mark: a whole-file
// copy ends with its file, a nested copy when the uncompressed total recorded by the
// enclosing format has been produced.
//
// Invariants kept by the writer and checked by the reader: 0 < n <= 131,072 (the read
// buffer); every block inflates to at most the bytes still missing from the total. A
// copy that breaks them is damaged (15002); a nested copy that ends before its total is
// a read error (9217). Neither is ever taken for a complete copy.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"

namespace kolvex {
namespace {

constexpr int32_t kCopyBlock = 65536;
constexpr int32_t kReadBuffer = 131072;

const uint8_t* Marker() { return CompressedCopyMarker.data(); }

// A write of the target that fails answers WriteFailure() instead, which keeps the system's
// number of the failure for the error the caller raises.
int32_t Fail(uint16_t code) { return -int32_t(code); }

// Holds a file's section for the length of a copy (a null file is skipped).
class SectionHold {
 public:
  explicit SectionHold(TKOLVEXFile* file) : file_(file) {
    if (file_ != nullptr) file_->EnterFileSection();
  }
  ~SectionHold() {
    if (file_ != nullptr) file_->LeaveFileSection();
  }
  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  TKOLVEXFile* file_;
};

// Closes a file the copy opened itself, also when a hook raised.
class CloseAtEnd {
 public:
  CloseAtEnd(TKOLVEXFileRegistry& registry, TKOLVEXFile* file, bool inMemory, int32_t handle)
      : registry_(registry), file_(file), inMemory_(inMemory), handle_(handle) {}
  ~CloseAtEnd() { registry_.CloseFile(file_, inMemory_, handle_); }
  CloseAtEnd(const CloseAtEnd&) = delete;
  CloseAtEnd& operator=(const CloseAtEnd&) = delete;

 private:
  TKOLVEXFileRegistry& registry_;
  TKOLVEXFile* file_;
  bool inMemory_;
  int32_t handle_;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HookBuffer = std::unique_ptr<void, FreeDeleter>;

// Reports trunc(done / total * 100) each time it has grown by at least the step.
class Progress {
 public:
  Progress(void* client, pKOLVEXCopyFileCallback callback, int32_t step, std::string name)
      : client_(client), callback_(callback), step_(step), name_(std::move(name)) {}
  void Start(int64_t total) {
    total_ = total;
    Report(0);
  }
  void Add(int64_t n) {
    done_ += n;
    if (callback_ == nullptr || total_ <= 0) return;
    const int64_t percent = std::min<int64_t>(100, int64_t(double(done_) / double(total_) * 100));
    if (percent >= last_ + step_) Report(uint16_t(percent));
  }
  void Finish() { Report(100); }

 private:
  void Report(uint16_t percent) {
    last_ = percent;
    if (callback_ != nullptr) callback_(client_, name_, percent);
  }
  void* client_;
  pKOLVEXCopyFileCallback callback_;
  int64_t step_;
  std::string name_;
  int64_t total_ = 0, done_ = 0, last_ = 0;
};

bool WriteAll(TKOLVEXFile* file, int32_t handle, const void* data, int32_t count) {
  return count == 0 || file->Write(handle, data, count) == count;
}

// Writes the whole source at the target's position: marker, level and blocks, or the
// plain bytes for level 0.
int32_t WriteCopy(const TKOLVEXFileCompression* compression, TKOLVEXFile* source,
                  int32_t sourceHandle, TKOLVEXFile* target, int32_t targetHandle, uint8_t level,
                  Progress& progress) {
  const int64_t size = source->Seek(sourceHandle, 0, 2);
  if (size < 0 || source->Seek(sourceHandle, 0, 0) != 0) return Fail(KOLVEX_READERR);
  progress.Start(size);
  if (level != 0) {
    if (compression == nullptr) return Fail(KOLVEX_COMPRESS);
    if (!WriteAll(target, targetHandle, Marker(), 16) || !WriteAll(target, targetHandle, &level, 1))
      return WriteFailure();
  }
  std::vector<uint8_t> buffer(kCopyBlock);
  for (;;) {
    const int32_t n = source->Read(sourceHandle, buffer.data(), kCopyBlock);
    if (n < 0) return Fail(KOLVEX_READERR);
    if (n > 0) {
      if (level == 0) {
        if (!WriteAll(target, targetHandle, buffer.data(), n)) return WriteFailure();
      } else {
        void* packed = nullptr;
        int32_t packedBytes = 0;
        compression->Compress(buffer.data(), n, level, packed, packedBytes);
        HookBuffer owner(packed);
        // A replacement compressor could make a block no reader accepts; refuse it here
        // rather than write a copy that cannot be read back.
        if (packedBytes <= 0 || packedBytes > kReadBuffer) return Fail(KOLVEX_COMPRESS);
        const uint8_t length[4] = {uint8_t(packedBytes), uint8_t(packedBytes >> 8),
                                   uint8_t(packedBytes >> 16), uint8_t(uint32_t(packedBytes) >> 24)};
        if (!WriteAll(target, targetHandle, length, 4) ||
            !WriteAll(target, targetHandle, packed, packedBytes))
          return WriteFailure();
      }
      progress.Add(n);
    }
    if (n < kCopyBlock) break;
  }
  progress.Finish();
  return 0;
}

// Reads the marker at the source's position; true (and past the level byte) for a
// compressed copy, false (and back at the start) for a plain one; a negated code when
// a marker has no level byte after it.
int32_t ReadHeader(TKOLVEXFile* source, int32_t sourceHandle, bool& compressed) {
  const int64_t start = source->Seek(sourceHandle, 0, 1);
  if (start < 0) return Fail(KOLVEX_READERR);
  uint8_t head[16];
  const int32_t n = source->Read(sourceHandle, head, 16);
  if (n < 0) return Fail(KOLVEX_READERR);
  compressed = n == 16 && std::memcmp(head, Marker(), 16) == 0;
  if (compressed) {
    uint8_t level;
    if (source->Read(sourceHandle, &level, 1) != 1) return Fail(KOLVEX_UNCOMPRESS);
  } else if (source->Seek(sourceHandle, start, 0) != start) {
    return Fail(KOLVEX_READERR);
  }
  return 0;
}

// Reads the next length and block pair. 1 with the block in buffer, 0 at a clean end
// (nothing more, or a zero length), or a negated code: a read failure, or a damaged
// copy (a partial length, a length beyond the buffer, a block cut short).
int32_t ReadBlock(TKOLVEXFile* source, int32_t sourceHandle, std::vector<uint8_t>& buffer,
                  int32_t& length) {
  uint8_t bytes[4];
  const int32_t got = source->Read(sourceHandle, bytes, 4);
  if (got < 0) return Fail(KOLVEX_READERR);
  if (got == 0) return 0;
  if (got < 4) return Fail(KOLVEX_UNCOMPRESS);
  const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24;
  if (n == 0) return 0;
  if (n > uint32_t(kReadBuffer)) return Fail(KOLVEX_UNCOMPRESS);
  length = int32_t(n);
  const int32_t read = source->Read(sourceHandle, buffer.data(), length);
  if (read < 0) return Fail(KOLVEX_READERR);
  if (read != length) return Fail(KOLVEX_UNCOMPRESS);
  return 1;
}

}  // namespace

int32_t TKOLVEXFileRegistry::CopyToFile(TKOLVEXFile* SourceFile, int32_t SourceHandle,
                                        bool TargetInMemory, const std::string& TargetName,
                                        uint8_t Level, void* ClientData,
                                        pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  if (SourceFile == nullptr) return Fail(KOLVEX_OSEBADF);
  // The target is created before any file section is taken: the registry's list lock is
  // never waited for while a section is held.
  TKOLVEXFile* target = nullptr;
  const int32_t targetHandle = CreateFile(TargetName, TargetInMemory, target, false, false);
  if (targetHandle < 0) return targetHandle;
  CloseAtEnd close(*this, target, TargetInMemory, targetHandle);
  SectionHold sourceHold(SourceFile), targetHold(target);
  Progress progress(ClientData, Callback, ProgressStep, SourceFile->FileName());
  return WriteCopy(FCompression.load(), SourceFile, SourceHandle, target, targetHandle, Level,
                   progress);
}

int32_t TKOLVEXFileRegistry::CopyToHandle(TKOLVEXFile* SourceFile, int32_t SourceHandle,
                                          TKOLVEXFile* TargetFile, int32_t TargetHandle,
                                          uint8_t Level, void* ClientData,
                                          pKOLVEXCopyFileCallback Callback, int32_t ProgressStep) {
  if (SourceFile == nullptr || TargetFile == nullptr) return Fail(KOLVEX_OSEBADF);
  SectionHold sourceHold(SourceFile), targetHold(TargetFile);
  Progress progress(ClientData, Callback, ProgressStep, SourceFile->FileName());
  return WriteCopy(FCompression.load(), SourceFile, SourceHandle, TargetFile, TargetHandle, Level,
                   progress);
}

int32_t TKOLVEXFileRegistry::CopyFromFile(TKOLVEXFile* TargetFile, int32_t TargetHandle,
                                          bool SourceInMemory, const std::string& SourceName,
                                          void* ClientData, pKOLVEXCopyFileCallback Callback,
                                          int32_t ProgressStep) {
  if (TargetFile == nullptr) return Fail(KOLVEX_OSEBADF);
  TKOLVEXFile* source = nullptr;
  bool markedReadOnly = false, readOnly = true;
  const int32_t sourceHandle = OpenFile(SourceName, SourceInMemory, source, markedReadOnly,
                                        readOnly, true, false, false);
  if (sourceHandle < 0) return sourceHandle;
  CloseAtEnd close(*this, source, SourceInMemory, sourceHandle);
  SectionHold targetHold(TargetFile), sourceHold(source);
  Progress progress(ClientData, Callback, ProgressStep, TargetFile->FileName());

  const int64_t size = source->Seek(sourceHandle, 0, 2);
  if (size < 0 || source->Seek(sourceHandle, 0, 0) != 0) return Fail(KOLVEX_READERR);
  bool compressed = false;
  int32_t result = ReadHeader(source, sourceHandle, compressed);
  if (result < 0) return result;
  progress.Start(compressed ? size - 17 : size);
  if (TargetFile->Seek(TargetHandle, 0, 0) != 0) return WriteFailure();

  std::vector<uint8_t> buffer(kReadBuffer);
  if (compressed) {
    int32_t length = 0;
    while ((result = ReadBlock(source, sourceHandle, buffer, length)) > 0) {
      void* plain = nullptr;
      int32_t plainBytes = 0;
      const TKOLVEXFileCompression* compression = FCompression.load();
      if (compression == nullptr) return Fail(KOLVEX_UNCOMPRESS);
      compression->Decompress(buffer.data(), length, plain, plainBytes);
      HookBuffer owner(plain);
      if (!WriteAll(TargetFile, TargetHandle, plain, plainBytes)) return WriteFailure();
      progress.Add(int64_t(length) + 4);
    }
    if (result < 0) return result;
  } else {
    for (;;) {
      const int32_t n = source->Read(sourceHandle, buffer.data(), kCopyBlock);
      if (n < 0) return Fail(KOLVEX_READERR);
      if (!WriteAll(TargetFile, TargetHandle, buffer.data(), n)) return WriteFailure();
      progress.Add(n);
      if (n < kCopyBlock) break;
    }
  }
  // The target becomes the copy: nothing of its earlier, longer contents stays behind.
  if (TargetFile->Write(TargetHandle, nullptr, 0) != 0) return WriteFailure();
  progress.Finish();
  return 0;
}

int32_t TKOLVEXFileRegistry::CopyFromHandle(TKOLVEXFile* TargetFile, int32_t TargetHandle,
                                            TKOLVEXFile* SourceFile, int32_t SourceHandle,
                                            int64_t TotalBytes, void* ClientData,
                                            pKOLVEXCopyFileCallback Callback,
                                            int32_t ProgressStep) {
  if (TargetFile == nullptr || SourceFile == nullptr) return Fail(KOLVEX_OSEBADF);
  return ReadNestedCopy(TargetFile, TargetHandle, SourceFile, SourceHandle, TotalBytes,
                        ClientData, Callback, ProgressStep);
}

int32_t TKOLVEXFileRegistry::SkipFromHandle(TKOLVEXFile* SourceFile, int32_t SourceHandle,
                                            int64_t TotalBytes) {
  if (SourceFile == nullptr) return Fail(KOLVEX_OSEBADF);
  return ReadNestedCopy(nullptr, 0, SourceFile, SourceHandle, TotalBytes, nullptr, nullptr, 0);
}

int32_t TKOLVEXFileRegistry::ReadNestedCopy(TKOLVEXFile* TargetFile, int32_t TargetHandle,
                                            TKOLVEXFile* SourceFile, int32_t SourceHandle,
                                            int64_t TotalBytes, void* ClientData,
                                            pKOLVEXCopyFileCallback Callback,
                                            int32_t ProgressStep) {
  if (TotalBytes < 0) return Fail(KOLVEX_READERR);
  SectionHold targetHold(TargetFile), sourceHold(SourceFile);
  Progress progress(ClientData, Callback, ProgressStep,
                    TargetFile != nullptr ? TargetFile->FileName() : std::string());
  bool compressed = false;
  int32_t result = ReadHeader(SourceFile, SourceHandle, compressed);
  if (result < 0) return result;
  if (TargetFile != nullptr && TargetFile->Seek(TargetHandle, 0, 0) != 0)
    return WriteFailure();
  progress.Start(TotalBytes);

  int64_t written = 0;
  std::vector<uint8_t> buffer(kReadBuffer);
  if (compressed) {
    while (written < TotalBytes) {
      int32_t length = 0;
      result = ReadBlock(SourceFile, SourceHandle, buffer, length);
      // The copy ends before its recorded total: the file has not been copied.
      if (result == 0) return Fail(KOLVEX_READERR);
      if (result < 0) return result;
      void* plain = nullptr;
      int32_t plainBytes = 0;
      const TKOLVEXFileCompression* compression = FCompression.load();
      if (compression == nullptr) return Fail(KOLVEX_UNCOMPRESS);
      compression->Decompress(buffer.data(), length, plain, plainBytes);
      HookBuffer owner(plain);
      if (plainBytes > TotalBytes - written) return Fail(KOLVEX_UNCOMPRESS);
      if (TargetFile != nullptr && !WriteAll(TargetFile, TargetHandle, plain, plainBytes))
        return WriteFailure();
      written += plainBytes;
      progress.Add(plainBytes);
    }
  } else if (TargetFile == nullptr) {
    // Skipping plain bytes needs no reading, only a check that they are all there.
    const int64_t at = SourceFile->Seek(SourceHandle, 0, 1);
    const int64_t end = SourceFile->Seek(SourceHandle, 0, 2);
    if (at < 0 || end < 0) return Fail(KOLVEX_READERR);
    if (end - at < TotalBytes) return Fail(KOLVEX_READERR);
    if (SourceFile->Seek(SourceHandle, at + TotalBytes, 0) < 0) return Fail(KOLVEX_READERR);
    written = TotalBytes;
  } else {
    while (written < TotalBytes) {
      const int32_t want = int32_t(std::min<int64_t>(TotalBytes - written, kCopyBlock));
      const int32_t n = SourceFile->Read(SourceHandle, buffer.data(), want);
      if (n <= 0) return Fail(KOLVEX_READERR);
      if (!WriteAll(TargetFile, TargetHandle, buffer.data(), n)) return WriteFailure();
      written += n;
      progress.Add(n);
    }
  }
  if (TargetFile != nullptr) {
    if (TargetFile->Write(TargetHandle, nullptr, 0) != 0) return WriteFailure();
    progress.Finish();
  }
  return 0;
}

}  // namespace kolvex
