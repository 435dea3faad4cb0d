// Memory, file and text streams.
#include "platform/dataset/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dataset/db_errors.h"

namespace db {

// Moves bytes to and from memory, files and texts through the Read, Write and Seek that each kind
// of stream supplies. Read and Write may stop short and report how far they got; ReadBuffer and
// WriteBuffer turn a short count into an exception, and copying, loading and saving rely on them.
// Reads and writes share one cursor, so the caller must position a stream before switching between
// them. The default size is measured by seeking to the end.
int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  // ReadAll reads right after calling Size, so the cursor must be back where it was.
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(SStreamReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(SStreamWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero means the whole source, so a caller with an empty range to copy must skip the call.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t copied = 0;
  // Chunks hold at most 64 KiB: 150,000 bytes go as 65,536, 65,536 and 18,928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 64 * 1024)));
  while (copied < count) {
    int64_t n = std::min<int64_t>(count - copied, static_cast<int64_t>(chunk.size()));
    // Raises if the source ends early; chunks already written stay in the destination.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    copied += n;
  }
  return copied;
}

std::string TStream::ReadAll() {
  int64_t pos = Position();
  // A cursor past the end would give a negative length, which the cast would turn into a huge
  // size.
  int64_t n = std::max<int64_t>(Size() - pos, 0);
  std::string out(static_cast<size_t>(n), '\0');
  ReadBuffer(out.data(), n);
  return out;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - position_;
  // The inner max keeps the upper bound from falling below 0, as clamp requires. With 10 bytes,
  // the cursor at 8 and a count of 5, 2 bytes are read.
  int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(avail, 0));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  // Writing past the end fills the gap with zeros: 4 bytes, cursor at 6, 2 written gives 8 bytes
  // with 4 and 5 zero.
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0
                 : origin == soCurrent ? position_
                                       : static_cast<int64_t>(data_.size());
  // A target before the start becomes 0 instead of an error.
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  // Shrinking pulls the cursor back to the new end; growing leaves it in place.
  position_ = std::min<int64_t>(position_, static_cast<int64_t>(data_.size()));
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t n = source.Size();
  // The old content is replaced before the read, so a failed read does not bring it back.
  data_.assign(static_cast<size_t>(n), 0);
  source.ReadBuffer(data_.data(), n);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  // Writes the whole content whatever this stream's cursor, starting at the destination's.
  dest.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // The shared lock lasts until f is destroyed on return.
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  bool create = (mode & 0xFF00) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  // The permissions apply only to a newly created file and are reduced by the process umask.
  fd_ = ::open(fileName.c_str(), flags, 0644);
  if (fd_ < 0) {
    std::string reason = std::strerror(errno);
    if (create) throw EFCreateError(FormatMessage(SFileCreateError, {fileName, reason}));
    throw EFOpenError(FormatMessage(SFileOpenError, {fileName, reason}));
  }
  // A created file takes no lock, whatever share bits accompany fmCreate.
  uint32_t share = create ? 0 : (mode & 0xF0);
  int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
  // LOCK_NB makes a conflicting lock fail at once instead of waiting.
  if (lock && ::flock(fd_, lock | LOCK_NB) != 0) {
    // The reason is taken before close can change errno. The destructor does not run when a
    // constructor throws, so the descriptor is closed here.
    std::string reason = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError(FormatMessage(SFileOpenError, {fileName, reason}));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < count) {
    ssize_t n = ::read(fd_, p + total, static_cast<size_t>(count - total));
    // An interrupted call is retried; end of file or another error ends the loop, and the caller
    // sees a short count.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (total < count) {
    ssize_t n = ::write(fd_, p + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  // Unlike the memory streams, a file raises on a target before its start.
  if (r < 0) throw EStreamError(FormatMessage(SFileSeekError, {fileName_}));
  return static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EWriteError(SStreamWriteError);
  // ftruncate does not move the cursor, so one beyond the new end is pulled back.
  if (Position() > newSize) Seek(newSize, soBeginning);
}

// ---- TStringStream

int64_t TStringStream::Read(void* buffer, int64_t count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - position_;
  int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(avail, 0));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The cursor starts at 0, so writing "XY" to a new stream over "abcdef" overwrites and gives
  // "XYcdef".
  int64_t end = position_ + count;
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0
                 : origin == soCurrent ? position_
                                       : static_cast<int64_t>(data_.size());
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

void TStringStream::SetSize(int64_t newSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  position_ = std::min<int64_t>(position_, static_cast<int64_t>(data_.size()));
}

}  // namespace db
