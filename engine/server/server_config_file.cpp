// The configuration file: reading every version, writing 4.45 so that a crash or a full
// disk never leaves a damaged file, and the body primitives the entries use.
//
// Layout (all integers little-endian; a "string" is an Int32 byte count and the bytes):
//
//   +0   Int64  version x 10,000 (44500 written)
//   +8   body, zlib-compressed at level 9, then enciphered in whole 8-byte blocks under
//        the cipher keyed by MD5(password) (a tail under 8 bytes stays plain)
//
// Body, in order (version gates in brackets):
//   Int32 n, n strings                      authorized address patterns
//   Int32 n, n strings                      blocked address patterns
//   u8 DenyLogins | u16 MaxConnections | u16 Timeout | u16 DeadSessionInterval
//   | u16 DeadSessionExpires | u16 MaxDeadSessions
//   string TemporaryDirectory
//   Int32 n users:      string name | string FullName | string Password
//                       | string Description | u8 Administrator | [>= 4.09] u16 MaxConnections
//   Int32 n databases:  string name | [>= 4.22] string Description | string Path
//                       | Int32 m, m x (string pattern | u32 rights)
//   [> 4.04] Int32 n procedures: string name | [>= 4.23] string Description
//                       | Int32 m, m x (string pattern | u32 rights)
//   Int32 n events:     string name | string Description | u8 RunType
//                       | f64 StartDate | f64 EndDate | f64 StartTime | f64 EndTime
//                       | u16 Interval, u8 Sunday, u8 Monday (a 4-byte slot; the two flags
//                         repeat the day flags and are ignored on reading)
//                       | 7 x u8 day flags, Sunday first | u8 DayOfMonth | u8 DayOfWeek
//                       | 12 x u8 month flags, January first | f64 LastRun
//   [written by this server] u32 LoginTimeout   milliseconds; a file that ends before
//                       it (every older writer's) leaves the default
//
// Files before 4.00 (read, never written): after the version the contents stand plain,
// every text a length byte and that many bytes scrambled by ScrambleBuffer under the
// engine's scramble key: Int32 n, n texts (authorized); Int32 n, n texts (blocked);
// u8 DenyLogins; five u16 settings; text TemporaryDirectory; Int32 n users (texts name,
// FullName, Password, Description, u8 Administrator); Int32 n databases (texts name,
// Path, Int32 m, m x (text pattern, u8 rights)). No procedures, no events.
//
// Invariants: a count must fit in the bytes left (every entry takes at least its
// smallest size), a string must fit in the bytes left; anything else makes the file
// unreadable. The file on disk is only ever replaced by renaming a complete, synced new
// file over it, after the old one was copied (also synced) to the ".scb" backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/core/crypto/compression.h"
#include "engine/core/crypto/encryption.h"
#include "engine/core/crypto/scrambler.h"
#include "engine/core/error_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/text/names.h"
#include "engine/server/server_config.h"

namespace kolvex {
namespace {

using Lock = std::lock_guard<TKOLVEXCriticalSection>;

// Version gates (file version times 10,000).
constexpr int64_t kFirstNewFormat = 40000;
constexpr int64_t kProceduresAfter = 40400;
// A configuration file is small; anything near this is not one.
constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

// Smallest entries, in bytes, for checking counts against what is left of the body.
constexpr int32_t kMinAddress = 4;
constexpr int32_t kMinUser = 4 * 4 + 1;
constexpr int32_t kMinDatabase = 3 * 4;
constexpr int32_t kMinProcedure = 2 * 4;
constexpr int32_t kMinEvent = 4 + 4 + 1 + 4 * 8 + 4 + 7 + 1 + 1 + 12 + 8;
constexpr int32_t kMinOldText = 1;
constexpr int32_t kMinOldUser = 4 * 1 + 1;
constexpr int32_t kMinOldDatabase = 2 * 1 + 4;

// What makes a file unreadable: damaged contents.
class EConfigDamaged : public std::runtime_error {
 public:
  EConfigDamaged() : std::runtime_error("damaged configuration data") {}
};

[[noreturn]] void ThrowOS(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ThrowOS("cannot open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowOS("cannot read", path);
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) throw EConfigDamaged();
  std::vector<uint8_t> contents(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::read(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOS("cannot read", path);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  contents.resize(done);
  return contents;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the bytes to a new file beside `path`, synced; returns its name.
std::string WriteTempFile(const std::string& path, const std::vector<uint8_t>& contents) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) ThrowOS("cannot create a file beside", path);
  const std::string temp(name.data());
  try {
    size_t done = 0;
    while (done < contents.size()) {
      ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ThrowOS("cannot write", temp);
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) ThrowOS("cannot sync", temp);
    if (::close(fd.release()) != 0) ThrowOS("cannot close", temp);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return temp;
}

void SyncFolder(const std::string& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) ThrowOS("cannot sync the folder", folder);
}

}  // namespace

std::string TKOLVEXServerConfiguration::BackupFileName() const {
  Lock lock(FSection);
  const std::string& name = FConfigFileName;
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      CompareNames(name.substr(dot), ".scf") == 0)
    return name.substr(0, dot) + ".scb";
  return name + ".scb";
}

// --- reading --------------------------------------------------------------------------

void TKOLVEXServerConfiguration::ReadFromFile() {
  Lock lock(FSection);
  Clear();
  FDamaged = false;
  struct stat st {};
  if (::stat(FConfigFileName.c_str(), &st) != 0 && errno == ENOENT) {
    // A new configuration: the defaults, written with the first change.
    SetDefault();
    FIsDirty = false;
    return;
  }
  try {
    const std::vector<uint8_t> contents = ReadWholeFile(FConfigFileName);
    if (contents.size() < 8) throw EConfigDamaged();
    const int64_t version = GetLE<int64_t>(contents.data());
    const int32_t rest = static_cast<int32_t>(contents.size() - 8);
    if (version >= kFirstNewFormat && version <= KOLVEXConfigFileVersion) {
      std::vector<uint8_t> body(contents.begin() + 8, contents.end());
      GetCryptoHooks()->Decrypt(FData, body.data(), rest);
      void* plain = nullptr;
      int32_t plainBytes = 0;
      GetCompressionHooks()->Decompress(body.data(), rest, plain, plainBytes);
      FConfigBuffer.assign(static_cast<uint8_t*>(plain), static_cast<uint8_t*>(plain) + plainBytes);
      std::free(plain);
      FConfigBufferPos = 0;
      ReadBody(version);
    } else if (version > 0 && version < kFirstNewFormat) {
      FConfigBuffer.assign(contents.begin() + 8, contents.end());
      FConfigBufferPos = 0;
      ReadOldBody();
    } else {
      throw EConfigDamaged();
    }
  } catch (...) {
    // Never fall back to the published defaults here: that would open the server to
    // anyone who knows them. Nobody gets in until an administrator repairs it locally.
    Clear();
    FDenyLogins = true;
    FDamaged = true;
    Log(lcError,
        "Configuration file corrupted or invalid, logins denied until the configuration is "
        "repaired");
  }
  FConfigBuffer.clear();
  FConfigBuffer.shrink_to_fit();
  FConfigBufferPos = 0;
  FIsDirty = false;
}

// The 11 bytes of settings, alike in every version of the file.
void TKOLVEXServerConfiguration::ReadSettings() {
  uint8_t settings[11];
  Read(settings, sizeof settings);
  FDenyLogins = settings[0] != 0;
  FMaxConnections = GetLE<uint16_t>(settings + 1);
  FTimeout = GetLE<uint16_t>(settings + 3);
  FDeadSessionInterval = GetLE<uint16_t>(settings + 5);
  FDeadSessionExpires = GetLE<uint16_t>(settings + 7);
  FMaxDeadSessions = GetLE<uint16_t>(settings + 9);
  BoundSettings();
}

void TKOLVEXServerConfiguration::ReadBody(int64_t Version) {
  for (auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
    const int32_t count = ReadCount(kMinAddress);
    for (int32_t i = 0; i < count; ++i) list->push_back(ReadString());
  }
  ReadSettings();
  FTemporaryDirectory = ConfigFolder(ReadString());

  // A name that occurs twice keeps its first entry.
  int32_t count = ReadCount(kMinUser);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadString();
    auto user = std::make_unique<TKOLVEXConfigUser>(this);
    user->ReadFromBuffer(Version);
    FUsers.emplace(std::move(name), std::move(user));
  }
  count = ReadCount(kMinDatabase);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadString();
    auto database = std::make_unique<TKOLVEXConfigDatabase>(this);
    database->ReadFromBuffer(Version);
    FDatabases.emplace(std::move(name), std::move(database));
  }
  if (Version > kProceduresAfter) {
    count = ReadCount(kMinProcedure);
    for (int32_t i = 0; i < count; ++i) {
      std::string name = ReadString();
      auto procedure = std::make_unique<TKOLVEXConfigProcedure>(this);
      procedure->ReadFromBuffer(Version);
      FProcedures.emplace(std::move(name), std::move(procedure));
    }
  }
  count = ReadCount(kMinEvent);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadString();
    auto event = std::make_unique<TKOLVEXConfigEvent>(this);
    event->ReadFromBuffer(Version);
    FEvents.emplace(std::move(name), std::move(event));
  }
  if (FConfigBuffer.size() - FConfigBufferPos >= 4) {
    uint8_t b[4];
    Read(b, 4);
    FLoginTimeout = uint32_t(ClampSetting(FLogEvent, "LoginTimeout", GetLE<uint32_t>(b),
                                          KOLVEXMinLoginTimeout, KOLVEXMaxLoginTimeout));
  }
}

void TKOLVEXServerConfiguration::ReadOldBody() {
  for (auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
    const int32_t count = ReadCount(kMinOldText);
    for (int32_t i = 0; i < count; ++i) list->push_back(ReadOldText());
  }
  ReadSettings();
  FTemporaryDirectory = ConfigFolder(ReadOldText());

  int32_t count = ReadCount(kMinOldUser);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadOldText();
    auto user = std::make_unique<TKOLVEXConfigUser>(this);
    user->ReadFromFile();
    FUsers.emplace(std::move(name), std::move(user));
  }
  count = ReadCount(kMinOldDatabase);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadOldText();
    auto database = std::make_unique<TKOLVEXConfigDatabase>(this);
    database->ReadFromFile();
    FDatabases.emplace(std::move(name), std::move(database));
  }
}

// --- writing --------------------------------------------------------------------------

void TKOLVEXServerConfiguration::WriteToFile() {
  Lock lock(FSection);
  if (!FIsDirty) return;
  std::string failure;
  try {
    FConfigBuffer.clear();
    FConfigBufferPos = 0;
    WriteBody();
    void* packed = nullptr;
    int32_t packedBytes = 0;
    GetCompressionHooks()->Compress(FConfigBuffer.data(), static_cast<int32_t>(FConfigBuffer.size()),
                                    9, packed, packedBytes);
    std::vector<uint8_t> contents(8 + static_cast<size_t>(packedBytes));
    PutLE<int64_t>(contents.data(), KOLVEXConfigFileVersion);
    std::memcpy(contents.data() + 8, packed, static_cast<size_t>(packedBytes));
    std::free(packed);
    GetCryptoHooks()->Encrypt(FData, contents.data() + 8, packedBytes);
    WriteNewFile(contents);
    FIsDirty = false;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  FConfigBuffer.clear();
  FConfigBuffer.shrink_to_fit();
  FConfigBufferPos = 0;
  if (!failure.empty()) {
    // The change stays in memory and the store dirty: the next change tries again.
    Log(lcError, "Server could not save configuration file to disk - " + failure);
    ErrorContext context;
    context.TableName = FConfigFileName;
    GetEngineManager()->RaiseError(KOLVEX_WRITEERR, context);
  }
}

void TKOLVEXServerConfiguration::WriteNewFile(const std::vector<uint8_t>& Contents) {
  const std::string& file = FConfigFileName;
  const std::string backup = BackupFileName();
  std::string temp = WriteTempFile(file, Contents);
  try {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      const std::string backupTemp = WriteTempFile(backup, ReadWholeFile(file));
      if (::rename(backupTemp.c_str(), backup.c_str()) != 0) {
        int err = errno;
        ::unlink(backupTemp.c_str());
        errno = err;
        ThrowOS("cannot replace", backup);
      }
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) ThrowOS("cannot replace", file);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  SyncFolder(FolderOf(file));
}

void TKOLVEXServerConfiguration::WriteBody() {
  const int64_t version = KOLVEXConfigFileVersion;
  auto writeCount = [this](size_t n) {
    uint8_t b[4];
    PutLE<int32_t>(b, static_cast<int32_t>(n));
    Write(b, 4);
  };
  for (const auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
    writeCount(list->size());
    for (const auto& pattern : *list) WriteString(pattern);
  }
  uint8_t settings[11];
  settings[0] = FDenyLogins ? 1 : 0;
  PutLE<uint16_t>(settings + 1, FMaxConnections);
  PutLE<uint16_t>(settings + 3, FTimeout);
  PutLE<uint16_t>(settings + 5, FDeadSessionInterval);
  PutLE<uint16_t>(settings + 7, FDeadSessionExpires);
  PutLE<uint16_t>(settings + 9, FMaxDeadSessions);
  Write(settings, sizeof settings);
  WriteString(FTemporaryDirectory);
  writeCount(FUsers.size());
  for (const auto& [name, user] : FUsers) {
    WriteString(name);
    user->WriteToBuffer(version);
  }
  writeCount(FDatabases.size());
  for (const auto& [name, database] : FDatabases) {
    WriteString(name);
    database->WriteToBuffer(version);
  }
  writeCount(FProcedures.size());
  for (const auto& [name, procedure] : FProcedures) {
    WriteString(name);
    procedure->WriteToBuffer(version);
  }
  writeCount(FEvents.size());
  for (const auto& [name, event] : FEvents) {
    WriteString(name);
    event->WriteToBuffer(version);
  }
  uint8_t loginTimeout[4];
  PutLE<uint32_t>(loginTimeout, FLoginTimeout);
  Write(loginTimeout, 4);
}

// --- body primitives ------------------------------------------------------------------

void TKOLVEXServerConfiguration::Read(void* Buffer, int32_t NumBytes) {
  if (NumBytes < 0 || static_cast<size_t>(NumBytes) > FConfigBuffer.size() - FConfigBufferPos)
    throw EConfigDamaged();
  if (NumBytes > 0) std::memcpy(Buffer, FConfigBuffer.data() + FConfigBufferPos, NumBytes);
  FConfigBufferPos += static_cast<size_t>(NumBytes);
}

std::string TKOLVEXServerConfiguration::ReadString() {
  uint8_t b[4];
  Read(b, 4);
  const int32_t length = GetLE<int32_t>(b);
  if (length < 0 || static_cast<size_t>(length) > FConfigBuffer.size() - FConfigBufferPos)
    throw EConfigDamaged();
  std::string text(reinterpret_cast<const char*>(FConfigBuffer.data() + FConfigBufferPos),
                   static_cast<size_t>(length));
  FConfigBufferPos += static_cast<size_t>(length);
  return text;
}

int32_t TKOLVEXServerConfiguration::ReadCount(int32_t MinEntryBytes) {
  uint8_t b[4];
  Read(b, 4);
  const int32_t count = GetLE<int32_t>(b);
  const auto left = static_cast<int64_t>(FConfigBuffer.size() - FConfigBufferPos);
  if (count < 0 || static_cast<int64_t>(count) * MinEntryBytes > left) throw EConfigDamaged();
  return count;
}

std::string TKOLVEXServerConfiguration::ReadOldText() {
  uint8_t length = 0;
  Read(&length, 1);
  std::string text(length, '\0');
  Read(text.data(), length);
  ScrambleBuffer(text.data(), length, KOLVEXScrambleKeyLow, KOLVEXScrambleKeyHigh);
  return text;
}

void TKOLVEXServerConfiguration::Write(const void* Buffer, int32_t NumBytes) {
  if (NumBytes <= 0) return;
  const size_t end = FConfigBufferPos + static_cast<size_t>(NumBytes);
  if (end > FConfigBuffer.size()) FConfigBuffer.resize(end);
  std::memcpy(FConfigBuffer.data() + FConfigBufferPos, Buffer, static_cast<size_t>(NumBytes));
  FConfigBufferPos = end;
}

void TKOLVEXServerConfiguration::WriteString(const std::string& Buffer) {
  if (Buffer.size() > static_cast<size_t>(INT32_MAX - 8))
    throw std::length_error("configuration text too long");
  uint8_t b[4];
  PutLE<int32_t>(b, static_cast<int32_t>(Buffer.size()));
  Write(b, 4);
  Write(Buffer.data(), static_cast<int32_t>(Buffer.size()));
}

}  // namespace kolvex
