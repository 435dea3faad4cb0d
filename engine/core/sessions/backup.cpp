// Backup and restore of a database's tables through one backup file.
//
// Layout of a backup file (all integers little-endian; a "string" is a 1-byte length L
// followed by L bytes of UTF-8 text, L at most 255):
//
//   +------------------+  offset 0
//   | signature   16   |  the MD5 digest of the engine signature text
//   | version      8   |  int64, fixed point x 10,000: 44,500 (4.45)
//   | date-time    8   |  IEEE double, local time, days since 1899-12-30
//   | description  str |
//   | count N      4   |  int32, N >= 0
//   | N names      str |  the table names, without folder and data extension
//   +------------------+
//   | N table entries  |  in the order of the names
//   +------------------+
//
//   table entry:
//   | data file name   str  |  without folder, as on disk ("customer.dat")
//   | BLOB fields      4    |  int32, 0..65,535
//   | data size        8    |  int64 >= 0, the uncompressed size of the data file
//   | data contents         |  a nested copy (below) of exactly that many bytes
//   | index file name  str  |  the data file name with the index extension
//   | index size       8    |
//   | index contents        |
//   | BLOB file name   str  |  -- these three only when the BLOB field count is above 0:
//   | BLOB size        8    |     the data file name with the BLOB extension
//   | BLOB contents         |
//
// A nested copy is either the file's bytes unchanged (level 0) or a compressed copy
// (levels 1-9: a 16-byte marker, the level byte and length-prefixed zlib blocks; drawn in
// files_copy.cpp). Its uncompressed length is the size written before it, which is how a
// reader finds the next field; there is no end mark.
//
// Invariants a reader checks before it trusts anything: the signature is known; the count
// and the sizes are not negative; every file name is a plain name (no folder delimiter,
// no ".."), the data file name carries the data extension and the index and BLOB names
// are the data file's with their own extensions; every nested copy yields exactly its
// size. A file that ends anywhere before the last entry is complete is a read error (9217),
// never a shorter backup.
//
// Restore is all or nothing: the chosen tables are first copied out of the backup into
// new files beside the live ones, and only when the whole backup has been read and
// checked are the live files replaced (each moved aside, the new one moved in, the old
// one deleted; a failure moves everything back). A damaged or cut-short backup therefore
// leaves the database folder as it was.
#include "engine/core/sessions/backup.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/swap_intent.h"
#include "engine/core/text/locale.h"
#include "engine/core/text/names.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace kolvex {
namespace {

TKOLVEXEngineManager& Engine() { return *GetEngineManager(); }

// Extension of the files a restore writes before they replace the live ones, and of the
// live files while they are moved aside. Neither is a table extension, so a database
// never lists them as tables.
constexpr const char* kRestoreExtension = ".rs$";
constexpr const char* kAsideExtension = ".ol$";
constexpr const char* kNewBackupExtension = ".bk$";

template <class T>
void WriteNumber(TKOLVEXEngineFile& File, T Value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &Value, sizeof(T));
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(bits >> (8 * i));
  File.Write(bytes, int32_t(sizeof(T)));
}

template <class T>
T ReadNumber(TKOLVEXEngineFile& File) {
  uint8_t bytes[sizeof(T)];
  File.Read(bytes, int32_t(sizeof(T)));
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t(bytes[i]) << (8 * i);
  T value;
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

[[noreturn]] void RaiseDamaged(const std::string& BackupName) {
  Engine().SetOSErrorNumber(0);
  RaiseTableError(KOLVEX_BADSIGNATURE, BackupName);
}

bool KnownSignature(const TMD5Digest& Digest) {
  return MD5DigestEqual(Digest, Engine().Settings().SignatureDigest) ||
         MD5DigestEqual(Digest, MD5String(KOLVEX_ENGINE_SIGNATURE));
}

// The folder part of a path, with its delimiter; empty for a bare name.
std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string NowText() { return rtl::DateTimeToStr(rtl::Now()); }

std::string ErrorText(const std::exception_ptr& Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Progress of one file copy, reported under the name of the table file it stands for
// (a restore copies into a file of another name first).
struct CopyProgress {
  TKOLVEXDatabaseManager* Database;
  std::string FileName;
};

void CopyProgressCallback(void* ClientData, const std::string&, uint16_t PercentDone) {
  auto* progress = static_cast<CopyProgress*>(ClientData);
  progress->Database->DoSteppedProgress(progress->FileName, PercentDone);
}

// Live files replaced by new ones, all or none. Each live file that exists is moved aside
// first, then the new file takes its name; only when every file is in place are the old
// ones deleted. A failure moves back what was moved and raises.
//
// On disk the swap keeps an intent record (swap_intent.h) from before the first new file
// is made: a restore killed while staging leaves only new files that the next open of any
// table of the database deletes; one killed while swapping is finished by that open.
class FileSwap {
 public:
  explicit FileSwap(bool InMemory) : FInMemory(InMemory) {}

  // Begins the intent record (disk only), under the database's transaction lock.
  void Start(const std::string& Folder, const std::string& ErrorName) {
    if (FInMemory) return;
    FIntent = std::make_unique<TKOLVEXSwapIntent>(Folder, kRestoreIntentName, ErrorName);
    FIntent->Begin({}, false);
  }

  // Called before the new file is created, so that the record names it first.
  void Add(std::string NewFile, std::string LiveFile) {
    if (FIntent) FIntent->Add({{LiveFile, LiveFile + kAsideExtension, NewFile}});
    FEntries.push_back({std::move(NewFile), std::move(LiveFile), "", false, false});
  }

  void Commit() {
    if (FIntent) {
      FIntent->Swap();
      FIntent.reset();
      FEntries.clear();
      return;
    }
    TKOLVEXFileRegistry& registry = *GetFileRegistry();
    try {
      for (Entry& e : FEntries) {
        if (registry.FileExists(e.Live, FInMemory, false)) {
          e.Aside = registry.GetTempFileName(FolderOf(e.Live), kAsideExtension, FInMemory, false);
          Check(registry.RenameFile(e.Live, FInMemory, e.Aside), e.Live);
          e.LiveMoved = true;
        }
        Check(registry.RenameFile(e.New, FInMemory, e.Live), e.Live);
        e.NewMoved = true;
      }
    } catch (...) {
      for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
        if (it->NewMoved) registry.RenameFile(it->Live, FInMemory, it->New);
        if (it->LiveMoved) registry.RenameFile(it->Aside, FInMemory, it->Live);
        it->NewMoved = it->LiveMoved = false;
      }
      throw;
    }
    for (Entry& e : FEntries)
      if (e.LiveMoved) registry.DeleteFile(e.Aside, FInMemory);
    FEntries.clear();
  }

  // Deletes the new files that were not moved in.
  void Discard() noexcept {
    if (FIntent) {
      FIntent->Abandon();
      FIntent.reset();
      FEntries.clear();
      return;
    }
    TKOLVEXFileRegistry& registry = *GetFileRegistry();
    for (const Entry& e : FEntries)
      if (!e.NewMoved) registry.DeleteFile(e.New, FInMemory);
    FEntries.clear();
  }

 private:
  struct Entry {
    std::string New, Live, Aside;
    bool LiveMoved, NewMoved;
  };
  std::unique_ptr<TKOLVEXSwapIntent> FIntent;

  static void Check(int32_t Result, const std::string& Name) {
    if (Result < 0) {
      Engine().SetOSErrorNumber(0);
      RaiseTableError(uint16_t(-Result), Name);
    }
  }

  bool FInMemory;
  std::vector<Entry> FEntries;
};

}  // namespace

// --- the format ------------------------------------------------------------------------------

bool IsPlainBackupFileName(const std::string& Name) {
  if (Name.empty() || Name.find("..") != std::string::npos) return false;
  for (const char c : Name)
    if (IsPathDelimiter(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return TrimName(Name) == Name;
}

void WriteBackupHeader(TKOLVEXEngineFile& File, const std::string& Description, double DateTime,
                       const std::vector<std::string>& TableNames) {
  uint8_t digest[16];
  MD5DigestToBytes(Engine().Settings().SignatureDigest, digest);
  File.Write(digest, 16);
  WriteNumber<int64_t>(File, TKOLVEXDatabaseManager::BackupEngineVersion);
  WriteNumber<double>(File, DateTime);
  File.WriteString(Description);
  WriteNumber<int32_t>(File, int32_t(TableNames.size()));
  for (const std::string& name : TableNames)
    File.WriteString(ExtractBaseFileName(name, Engine().Settings().DataExtension));
}

void ReadBackupHeader(TKOLVEXEngineFile& File, const std::string& BackupName,
                      TKOLVEXBackupHeader& Header) {
  uint8_t digest[16];
  File.Read(digest, 16);
  Header.Signature = MD5DigestFromBytes(digest);
  if (!KnownSignature(Header.Signature)) RaiseDamaged(BackupName);
  Header.Version = ReadNumber<int64_t>(File);
  Header.DateTime = ReadNumber<double>(File);
  File.ReadString(Header.Description);
  const int32_t count = ReadNumber<int32_t>(File);
  if (count < 0) RaiseDamaged(BackupName);
  Header.TableNames.clear();
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    File.ReadString(name);
    Header.TableNames.push_back(std::move(name));
  }
}

void WriteFileHeading(TKOLVEXEngineFile& File, const TKOLVEXBackupFileHeading& Heading) {
  File.WriteString(Heading.FileName);
  WriteNumber<int64_t>(File, Heading.Size);
}

TKOLVEXBackupFileHeading ReadFileHeading(TKOLVEXEngineFile& File, const std::string& BackupName) {
  TKOLVEXBackupFileHeading heading;
  File.ReadString(heading.FileName);
  heading.Size = ReadNumber<int64_t>(File);
  if (!IsPlainBackupFileName(heading.FileName) || heading.Size < 0) RaiseDamaged(BackupName);
  return heading;
}

void WriteBlobFieldCount(TKOLVEXEngineFile& File, int32_t Count) {
  WriteNumber<int32_t>(File, Count);
}

int32_t ReadBlobFieldCount(TKOLVEXEngineFile& File, const std::string& BackupName) {
  const int32_t count = ReadNumber<int32_t>(File);
  if (count < 0 || count > 65535) RaiseDamaged(BackupName);
  return count;
}

// --- the database manager's operations ----------------------------------------------------------

void TKOLVEXDatabaseManager::SetSteppedProgressCallback(void* ClientData,
                                                        pKOLVEXSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TKOLVEXDatabaseManager::SetLogCallback(void* ClientData, pKOLVEXLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TKOLVEXDatabaseManager::DoSteppedProgress(const std::string& FileName, uint16_t PercentDone) {
  if (FSteppedProgressCallback == nullptr) return;
  if (IsRemote()) {
    FSteppedProgressCallback(FSteppedProgressClientData, FileName, PercentDone);
    return;
  }
  const TKOLVEXEngineManager& e = Engine();
  const std::string name = FileNameOf(FileName);
  std::string step;
  if (CompareNames(name, ForceFileExtension(name, e.Settings().DataExtension, e.Settings().DataExtension)) == 0)
    step = ExtractBaseFileName(name, e.Settings().DataExtension) + " (data)";
  else if (CompareNames(name, ForceFileExtension(name, e.Settings().IndexExtension, e.Settings().IndexExtension)) == 0)
    step = ExtractBaseFileName(name, e.Settings().IndexExtension) + " (indexes)";
  else if (CompareNames(name, ForceFileExtension(name, e.Settings().BlobExtension, e.Settings().BlobExtension)) == 0)
    step = ExtractBaseFileName(name, e.Settings().BlobExtension) + " (BLOBs)";
  else
    return;
  FSteppedProgressCallback(FSteppedProgressClientData, step, PercentDone);
}

void TKOLVEXDatabaseManager::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

bool TKOLVEXDatabaseManager::Backup(const std::string& BackupName, const std::string& Description,
                                    uint8_t CompressionLevel,
                                    const std::vector<std::string>& Tables, bool SendProgress,
                                    bool SendLog) {
  if (IsRemote())
    return RemoteBackup(BackupName, Description, CompressionLevel, Tables, SendProgress, SendLog);
  return LocalBackup(BackupName, Description, CompressionLevel, Tables);
}

bool TKOLVEXDatabaseManager::BackupInfo(const std::string& BackupName, std::string& Description,
                                        double& DateTime, std::vector<std::string>& Tables) {
  Tables.clear();
  try {
    if (IsRemote()) return RemoteBackupInfo(BackupName, Description, DateTime, Tables);
    TKOLVEXEngineFile file;
    file.FFileName = BackupName;
    file.FExclusive = true;
    file.FReadOnly = true;
    file.OpenFile();
    TKOLVEXBackupHeader header;
    ReadBackupHeader(file, BackupName, header);
    file.CloseFile();
    Description = header.Description;
    DateTime = header.DateTime;
    Tables = std::move(header.TableNames);
    return true;
  } catch (...) {
    Tables.clear();
    return false;
  }
}

bool TKOLVEXDatabaseManager::Restore(const std::string& BackupName,
                                     const std::vector<std::string>& Tables, bool SendProgress,
                                     bool SendLog) {
  if (IsRemote()) return RemoteRestore(BackupName, Tables, SendProgress, SendLog);
  return LocalRestore(BackupName, Tables);
}

// --- local backup -----------------------------------------------------------------------------------

void TKOLVEXDatabaseManager::BackupTable(TKOLVEXEngineFile& Target, TKOLVEXTableManager& Table,
                                         const std::string& TableName, uint8_t CompressionLevel) {
  // Blocks this process still holds in its cache belong in the copy.
  Table.FlushBuffers(false, false, false, false, false);
  const int32_t blobFields = int32_t(Table.DataFile().Header().BlobFieldCount);
  struct Part {
    TKOLVEXEngineFile* File;
    int64_t Size;
    const char* Label;
  };
  std::vector<Part> parts = {{&Table.DataFile(), Table.DataFileSize(), " (data) "},
                             {&Table.IndexFile(), Table.IndexFileSize(), " (index) "}};
  if (blobFields > 0) parts.push_back({&Table.BlobFile(), Table.BlobFileSize(), " (BLOBs) "});
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const std::string fileName = FileNameOf(part.File->FFileName);
    if (i == 0) {
      // The BLOB field count sits between the data file's name and its size.
      Target.WriteString(fileName);
      WriteBlobFieldCount(Target, blobFields);
      WriteNumber<int64_t>(Target, part.Size);
    } else {
      WriteFileHeading(Target, {fileName, part.Size});
    }
    DoLog("Backing up table " + TableName + part.Label + std::to_string(part.Size) + " bytes");
    CopyProgress progress{this, fileName};
    part.File->CopyTo(Target, CompressionLevel, &progress, CopyProgressCallback, ProgressPercent());
  }
  DoLog("Backup of table " + TableName + " completed");
}

bool TKOLVEXDatabaseManager::LocalBackup(const std::string& BackupName,
                                         const std::string& Description, uint8_t CompressionLevel,
                                         const std::vector<std::string>& Tables) {
  bool transLocked = false;
  TKOLVEXEngineFile file;
  std::string newName;
  // The tables are closed once the database transaction lock is released: a table closed
  // outside a transaction gives up its transaction byte, which is part of the range that
  // lock holds.
  std::vector<TKOLVEXTableManager*> opened;
  auto closeTables = [&]() noexcept {
    for (TKOLVEXTableManager* table : opened) {
      try {
        CloseTable(table, false, false, false, false);
      } catch (...) {
      }
    }
    opened.clear();
  };
  try {
    CheckTransaction();
    DoLog("Backup of database " + ProperDatabaseName() + " started at " + NowText());
    if (FLockManager) {
      FLockManager->TransLockDatabase();
      transLocked = true;
    }
    // The backup is written under a new name and takes the given name only when it is
    // complete, so that a failed backup never destroys an earlier one of the same name.
    newName = GetFileRegistry()->GetTempFileName(FolderOf(BackupName), kNewBackupExtension,
                                                 false, false);
    file.FFileName = newName;
    file.FExclusive = true;
    file.CreateFile();
    DoLog("Backup file " + BackupName + " created");
    std::vector<std::string> names;
    for (const std::string& table : Tables)
      names.push_back(ExtractBaseFileName(table, Engine().Settings().DataExtension));
    WriteBackupHeader(file, Description, rtl::Now(), names);
    for (const std::string& name : names) {
      DoLog("Starting backup of table " + name);
      opened.push_back(OpenTable(name, "", false, false, false, false, false, true));
      BackupTable(file, *opened.back(), name, CompressionLevel);
    }
    file.Flush();
    file.CloseFile();
    FileSwap swap(false);
    swap.Add(newName, BackupName);
    swap.Commit();
    newName.clear();
    if (transLocked) {
      transLocked = false;
      FLockManager->TransUnlockDatabase();
    }
    closeTables();
    DoLog("Backup of database " + ProperDatabaseName() + " completed at " + NowText());
    return true;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    file.CloseFile();
    if (!newName.empty()) GetFileRegistry()->DeleteFile(newName, false);
    if (transLocked) {
      try {
        FLockManager->TransUnlockDatabase();
      } catch (...) {
      }
    }
    closeTables();
    DoLog("Error during backup of database " + ProperDatabaseName() + " - " + ErrorText(failure));
    return false;
  }
}

// --- local restore ------------------------------------------------------------------------------------

bool TKOLVEXDatabaseManager::LocalRestore(const std::string& BackupName,
                                          const std::vector<std::string>& Tables) {
  const TKOLVEXEngineManager& e = Engine();
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  bool transLocked = false, writeLocked = false;
  TKOLVEXEngineFile backup;
  FileSwap swap(InMemory());
  try {
    CheckNotReadOnly(BackupName);
    CheckTransaction();
    // Table managers kept open without users hold files a restore may replace; they go
    // before the database locks are taken (see LocalBackup for why not under them).
    for (const std::string& table : Tables) {
      TKOLVEXTableManager* open = FindTableManager(table);
      if (open != nullptr && open->FUseCount == 0 && !open->FInTransaction) {
        CloseKeptTable(open);
        FreeTableManager(open);
      }
    }
    DoLog("Restore of database " + ProperDatabaseName() + " started at " + NowText());
    if (FLockManager) {
      FLockManager->TransLockDatabase();
      transLocked = true;
    }
    swap.Start(FDirectory, ProperDatabaseName());
    backup.FFileName = BackupName;
    backup.FExclusive = true;
    backup.FReadOnly = true;
    backup.OpenFile();
    DoLog("Backup file " + BackupName + " read");
    if (FLockManager) {
      FLockManager->TransWriteLockDatabase();
      writeLocked = true;
    }
    TKOLVEXBackupHeader header;
    ReadBackupHeader(backup, BackupName, header);

    std::vector<std::string> wanted;
    for (const std::string& table : Tables) wanted.push_back(ExtractBaseFileName(table, e.Settings().DataExtension));
    std::vector<bool> taken(wanted.size(), false);
    std::vector<std::string> restored;

    // Copies one file of an entry out of the backup into a new file beside the live one.
    auto stage = [&](const TKOLVEXBackupFileHeading& heading, const std::string& table,
                     const char* label) {
      DoLog("Restoring table " + table + label + std::to_string(heading.Size) + " bytes");
      TKOLVEXEngineFile target;
      target.FInMemory = InMemory();
      target.FExclusive = true;
      target.FFileName = registry.GetTempFileName(ExcludeTrailingDelimiter(FDirectory),
                                                  kRestoreExtension, InMemory(), false);
      swap.Add(target.FFileName, FDirectory + heading.FileName);
      target.CreateFile();
      CopyProgress progress{this, heading.FileName};
      target.CopyFrom(backup, heading.Size, &progress, CopyProgressCallback, ProgressPercent());
      target.Flush();
      target.CloseFile();
    };
    // The index and BLOB files of an entry must be the data file's.
    auto companion = [&](const std::string& dataName, const std::string& extension) {
      const TKOLVEXBackupFileHeading heading = ReadFileHeading(backup, BackupName);
      if (CompareNames(heading.FileName, ForceFileExtension(dataName, e.Settings().DataExtension, extension)) != 0)
        RaiseDamaged(BackupName);
      return heading;
    };

    for (size_t entry = 0; entry < header.TableNames.size(); ++entry) {
      std::string dataName;
      backup.ReadString(dataName);
      const int32_t blobFields = ReadBlobFieldCount(backup, BackupName);
      const int64_t dataSize = ReadNumber<int64_t>(backup);
      const std::string base = ExtractBaseFileName(dataName, e.Settings().DataExtension);
      if (!IsPlainBackupFileName(dataName) || dataSize < 0 || base.empty() ||
          CompareNames(dataName, ForceFileExtension(base, e.Settings().DataExtension, e.Settings().DataExtension)) != 0)
        RaiseDamaged(BackupName);

      size_t match = wanted.size();
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (!taken[i] && CompareNames(TrimName(wanted[i]), base) == 0) {
          match = i;
          break;
        }
      }
      if (match == wanted.size()) {
        backup.SkipFrom(backup, dataSize);
        backup.SkipFrom(backup, companion(dataName, e.Settings().IndexExtension).Size);
        if (blobFields > 0) backup.SkipFrom(backup, companion(dataName, e.Settings().BlobExtension).Size);
        continue;
      }
      taken[match] = true;
      const std::string& table = wanted[match];
      DoLog("Starting restore of table " + table);
      stage({dataName, dataSize}, table, " (data) ");
      stage(companion(dataName, e.Settings().IndexExtension), table, " (indexes) ");
      if (blobFields > 0) stage(companion(dataName, e.Settings().BlobExtension), table, " (BLOBs) ");
      restored.push_back(table);
    }

    // The whole backup has been read and checked: the live files may now be replaced.
    for (const std::string& table : restored) {
      if (FindTableManager(table) != nullptr) {
        Engine().SetOSErrorNumber(0);
        RaiseTableError(KOLVEX_OSEACCES, table);
      }
    }
    swap.Commit();
    for (const std::string& table : restored) DoLog("Restore of table " + table + " completed");

    writeLocked = false;
    if (FLockManager) FLockManager->TransWriteUnlockDatabase();
    backup.CloseFile();
    transLocked = false;
    if (FLockManager) FLockManager->TransUnlockDatabase();
    DoLog("Restore of database " + ProperDatabaseName() + " completed at " + NowText());
    return true;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    swap.Discard();
    try {
      if (writeLocked) FLockManager->TransWriteUnlockDatabase();
    } catch (...) {
    }
    backup.CloseFile();
    try {
      if (transLocked) FLockManager->TransUnlockDatabase();
    } catch (...) {
    }
    DoLog("Error during restore of database " + ProperDatabaseName() + " - " + ErrorText(failure));
    return false;
  }
}

// --- remote databases -------------------------------------------------------------------------------

bool TKOLVEXDatabaseManager::RemoteBackup(const std::string& BackupName,
                                          const std::string& Description,
                                          uint8_t CompressionLevel,
                                          const std::vector<std::string>& Tables,
                                          bool SendProgress, bool SendLog) {
  CheckTransaction();
  bool result = false;
  RemoteCall(
      REQUEST_BACKUP,
      [&](TKOLVEXSessionManager& s) {
        s.PackInt32(FRemoteID);
        s.PackString(BackupName);
        s.PackString(Description);
        s.PackByte(CompressionLevel);
        PackTableNames(Tables);
        s.PackBoolean(SendProgress);
        s.PackBoolean(SendLog);
      },
      [&](TKOLVEXSessionManager& s) { result = s.UnpackBoolean(); });
  return result;
}

bool TKOLVEXDatabaseManager::RemoteBackupInfo(const std::string& BackupName,
                                              std::string& Description, double& DateTime,
                                              std::vector<std::string>& Tables) {
  bool result = false;
  RemoteCall(
      REQUEST_BACKUPINFO,
      [&](TKOLVEXSessionManager& s) {
        s.PackInt32(FRemoteID);
        s.PackString(BackupName);
      },
      [&](TKOLVEXSessionManager& s) {
        result = s.UnpackBoolean();
        s.UnpackString(Description);
        DateTime = s.UnpackDouble();
        const int32_t count = s.UnpackInt32();
        for (int32_t i = 0; i < count; ++i) {
          std::string name;
          s.UnpackString(name);
          Tables.push_back(std::move(name));
        }
      });
  return result;
}

bool TKOLVEXDatabaseManager::RemoteRestore(const std::string& BackupName,
                                           const std::vector<std::string>& Tables,
                                           bool SendProgress, bool SendLog) {
  CheckTransaction();
  bool result = false;
  RemoteCall(
      REQUEST_RESTORE,
      [&](TKOLVEXSessionManager& s) {
        s.PackInt32(FRemoteID);
        s.PackString(BackupName);
        PackTableNames(Tables);
        s.PackBoolean(SendProgress);
        s.PackBoolean(SendLog);
      },
      [&](TKOLVEXSessionManager& s) { result = s.UnpackBoolean(); });
  return result;
}

}  // namespace kolvex
