// The data file: the stored header, the record slot object, opening and creating,
// field definitions, counters, look-ups and byte locks. The layout is drawn in
// data_file.h; the header check and repair are in data_file_check.cpp.
#include "engine/core/storage/data_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <mutex>

#include <sys/stat.h>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_files.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_key.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/names.h"
#include "platform/rtl/date_time.h"

namespace kolvex {
namespace {

// A table's data file is the model of what the engine makes beside it: users who share a
// year share its tables, and so whatever is made among them.
bool IsTableDataFileName(const std::string& FileName) {
  const std::string& extension = GetEngineSettings().DataExtension;
  return FileName.size() > extension.size() &&
         SameTextIgnoreCase(FileName.substr(FileName.size() - extension.size()), extension);
}

[[maybe_unused]] const bool gModelNameSet = (OSSetModelName(IsTableDataFileName), true);

// Records read ahead at most after a miss outside a run: an index page's worth.
constexpr int32_t kMaxScatteredReadAhead = 128;

// Offsets of the stored header.
enum : size_t {
  kUpdateStamp = 0,
  kVersionNum = 8,
  kFileSignature = 9,
  kNextFreeRecord = 25,
  kNextEndingRecord = 29,
  kLastRecordID = 33,
  kLastAutoIncID = 37,
  kRecordCount = 41,
  kRecordLength = 45,
  kFieldCount = 47,
  kBlobFieldCount = 49,
  kBlobBlockSize = 51,
  kLastBlobSignature = 55,
  kIndexPageSize = 59,
  kLastUpdated = 63,
  kDescription = 71,
  kEncrypted = 172,
  kDigest = 173,
  kLocaleID = 189,
  kUserMajorVersion = 193,
  kUserMinorVersion = 195,
  kIsDirty = 197,
};

std::string CutText(const std::string& Text, size_t Max) {
  return Text.substr(0, Utf8CutLength(Text.data(), Text.size(), Max));
}

}  // namespace

// --- the stored header ---------------------------------------------------------------------

void WriteDataHeader(const TKOLVEXDataHeader& H, uint8_t* Dest) {
  std::memset(Dest, 0, DataHeaderSize);
  PutLE32(Dest + kUpdateStamp, uint32_t(H.UpdateStamp));
  Dest[kVersionNum] = H.VersionNum;
  MD5DigestToBytes(H.FileSignature, Dest + kFileSignature);
  PutLE32(Dest + kNextFreeRecord, uint32_t(H.NextFreeRecord));
  PutLE32(Dest + kNextEndingRecord, uint32_t(H.NextEndingRecord));
  PutLE32(Dest + kLastRecordID, uint32_t(H.LastRecordID));
  PutLE32(Dest + kLastAutoIncID, uint32_t(H.LastAutoIncID));
  PutLE32(Dest + kRecordCount, uint32_t(H.RecordCount));
  PutLE16(Dest + kRecordLength, H.RecordLength);
  PutLE16(Dest + kFieldCount, H.FieldCount);
  PutLE16(Dest + kBlobFieldCount, H.BlobFieldCount);
  PutLE32(Dest + kBlobBlockSize, uint32_t(H.BlobBlockSize));
  PutLE32(Dest + kLastBlobSignature, uint32_t(H.LastBlobSignature));
  PutLE32(Dest + kIndexPageSize, uint32_t(H.IndexPageSize));
  PutLEDouble(Dest + kLastUpdated, H.LastUpdated);
  const std::string description = CutText(H.Description, DataDescriptionMaxLength);
  Dest[kDescription] = uint8_t(description.size());
  std::memcpy(Dest + kDescription + 1, description.data(), description.size());
  Dest[kEncrypted] = H.Encrypted ? 1 : 0;
  MD5DigestToBytes(H.Digest, Dest + kDigest);
  PutLE32(Dest + kLocaleID, uint32_t(H.LocaleID));
  PutLE16(Dest + kUserMajorVersion, H.UserMajorVersion);
  PutLE16(Dest + kUserMinorVersion, H.UserMinorVersion);
  Dest[kIsDirty] = H.IsDirty ? 1 : 0;
}

void ReadDataHeader(const uint8_t* Source, TKOLVEXDataHeader& H) {
  H.UpdateStamp = GetLEInt32(Source + kUpdateStamp);
  H.VersionNum = Source[kVersionNum];
  H.FileSignature = MD5DigestFromBytes(Source + kFileSignature);
  H.NextFreeRecord = GetLEInt32(Source + kNextFreeRecord);
  H.NextEndingRecord = GetLEInt32(Source + kNextEndingRecord);
  H.LastRecordID = GetLEInt32(Source + kLastRecordID);
  H.LastAutoIncID = GetLEInt32(Source + kLastAutoIncID);
  H.RecordCount = GetLEInt32(Source + kRecordCount);
  H.RecordLength = GetLE16(Source + kRecordLength);
  H.FieldCount = GetLE16(Source + kFieldCount);
  H.BlobFieldCount = GetLE16(Source + kBlobFieldCount);
  H.BlobBlockSize = GetLEInt32(Source + kBlobBlockSize);
  H.LastBlobSignature = GetLEInt32(Source + kLastBlobSignature);
  H.IndexPageSize = GetLEInt32(Source + kIndexPageSize);
  H.LastUpdated = GetLEDouble(Source + kLastUpdated);
  const size_t length = std::min<size_t>(Source[kDescription], DataDescriptionMaxLength);
  H.Description.assign(reinterpret_cast<const char*>(Source + kDescription + 1), length);
  H.Encrypted = Source[kEncrypted] != 0;
  H.Digest = MD5DigestFromBytes(Source + kDigest);
  H.LocaleID = GetLEInt32(Source + kLocaleID);
  H.UserMajorVersion = GetLE16(Source + kUserMajorVersion);
  H.UserMinorVersion = GetLE16(Source + kUserMinorVersion);
  H.IsDirty = Source[kIsDirty] != 0;
}

// --- record slots ----------------------------------------------------------------------

TKOLVEXRecord::TKOLVEXRecord(TKOLVEXDataFile& DataFile) : TKOLVEXBuffer(DataFile), FDataFile(DataFile) {}
TKOLVEXRecord::TKOLVEXRecord(TKOLVEXDataFile& DataFile, uint8_t* Room, int32_t RoomBytes)
    : TKOLVEXBuffer(DataFile, Room, RoomBytes), FDataFile(DataFile) {}

void TKOLVEXRecord::Read(uint8_t* DiskBytes) {
  const int32_t length = FDataFile.RecordLength();
  if (FDataFile.Encrypted()) FDataFile.TableManager().Decrypt(DiskBytes, length);
  std::memcpy(Data(), DiskBytes, size_t(length));
}

void TKOLVEXRecord::Write(uint8_t* DiskBytes) const {
  const int32_t length = FDataFile.RecordLength();
  std::memcpy(DiskBytes, Data(), size_t(length));
  if (FDataFile.Encrypted()) FDataFile.TableManager().Encrypt(DiskBytes, length);
}

void TKOLVEXRecord::SetStatus(uint8_t Value) {
  Data()[0] = Value;
  MarkDirty();
}

int32_t TKOLVEXRecord::NextFreeNumber() const { return Status() == rsDeleted ? GetLEInt32(Data() + 1) : 0; }

void TKOLVEXRecord::SetNextFreeNumber(int32_t Value) {
  PutLE32(Data() + 1, uint32_t(Value));
  MarkDirty();
}

int32_t TKOLVEXRecord::OriginalNumber() const { return GetLEInt32(Data() + 1); }

void TKOLVEXRecord::SetOriginalNumber(int32_t Value) { PutLE32(Data() + 1, uint32_t(Value)); }

int32_t TKOLVEXRecord::ID() const { return GetLEInt32(Data() + 5); }

void TKOLVEXRecord::SetID(int32_t Value) {
  PutLE32(Data() + 5, uint32_t(Value));
  MarkDirty();
}

TMD5Digest TKOLVEXRecord::Hash() const { return MD5DigestFromBytes(Data() + 9); }

void TKOLVEXRecord::SetHash(const TMD5Digest& Value) {
  MD5DigestToBytes(Value, Data() + 9);
  MarkDirty();
}

// --- lifetime and files --------------------------------------------------------------------

TKOLVEXDataFile::TKOLVEXDataFile(TKOLVEXTableFileOwner& TableManager, TKOLVEXFileRegistry* Registry)
    : TKOLVEXBufferedFile(TableManager, Registry),
      FRecordIDField(RecordIDFieldDefinition()),
      FRecordHashField(RecordHashFieldDefinition()) {}

TKOLVEXDataFile::~TKOLVEXDataFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor must not throw; closing only fails for a file already gone.
  }
}

void TKOLVEXDataFile::RaiseHeaderError(uint16_t Code) const {
  ErrorContext c;
  c.TableName = FTableManager.ProperTableName();
  c.DatabaseName = FTableManager.ProperDatabaseName();
  RaiseEngineError(Code, c);
}

namespace {

// Which file on disk a name stands for, and the state the system keeps of its last write.
// The header alone cannot tell that a file is still the one a memo was taken from: a
// table emptied starts its update stamp again from 0, a fixed clock (or one write within
// the clock's tick) repeats the time, and a copy put in its place by a restore carries the
// header of another day. Any write by any process moves the file's change time and a new
// file under the name is another inode.
struct TFileIdentity {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
  bool operator==(const TFileIdentity&) const = default;
};

bool ReadFileIdentity(const std::string& Name, TFileIdentity& Identity) {
  struct stat st {};
  if (::stat(Name.c_str(), &st) != 0) return false;
  Identity.Device = uint64_t(st.st_dev);
  Identity.Inode = uint64_t(st.st_ino);
  Identity.Size = int64_t(st.st_size);
  Identity.ModifiedSec = int64_t(st.st_mtim.tv_sec);
  Identity.ModifiedNsec = int64_t(st.st_mtim.tv_nsec);
  Identity.ChangedSec = int64_t(st.st_ctim.tv_sec);
  Identity.ChangedNsec = int64_t(st.st_ctim.tv_nsec);
  return true;
}

// What this process knew of the free slots of tables it closed, for their next open: the
// SQL layer closes a table after every statement, and a map learnt by a mass delete or a
// scan would otherwise be lost before the next statement could pass over the slots. A
// memo holds only while the file on disk is the very one it was taken from, untouched
// since (its identity), and its header byte for byte the one it was taken with.
struct TFreeSlotMemo {
  std::string FileName;
  TFileIdentity Identity;
  std::array<uint8_t, DataHeaderSize> Header{};
  TKOLVEXBitmap Free;
};

// The tables most recently closed with free slots known, the newest last.
constexpr size_t kFreeSlotMemos = 16;

std::mutex& FreeSlotMemoLock() {
  static std::mutex lock;
  return lock;
}

std::list<TFreeSlotMemo>& FreeSlotMemos() {
  static std::list<TFreeSlotMemo> memos;
  return memos;
}

// Whether two headers are stored alike but for the flag in memory of changes not yet
// written (stored too, set on disk while a commit writes).
bool SameStoredHeader(TKOLVEXDataHeader A, TKOLVEXDataHeader B) {
  A.IsDirty = B.IsDirty = false;
  uint8_t a[DataHeaderSize], b[DataHeaderSize];
  WriteDataHeader(A, a);
  WriteDataHeader(B, b);
  return std::memcmp(a, b, DataHeaderSize) == 0;
}

// Forgets every memo of the file Name or of the file Identity stands for.
void DropFreeSlotMemos(const std::string& Name, const TFileIdentity* Identity) {
  FreeSlotMemos().remove_if([&](const TFreeSlotMemo& m) {
    return m.FileName == Name ||
           (Identity != nullptr && m.Identity.Device == Identity->Device && m.Identity.Inode == Identity->Inode);
  });
}

}  // namespace

void TKOLVEXDataFile::RememberFreeSlots() {
  TFileIdentity identity;
  const bool known = !FInMemory && !FFileName.empty() && ReadFileIdentity(FFileName, identity);
  std::lock_guard<std::mutex> guard(FreeSlotMemoLock());
  DropFreeSlotMemos(FFileName, known ? &identity : nullptr);
  // Only what agrees with the file: a file on disk, no change waiting in the cache or the
  // header, and a header that is still the one on disk.
  if (!known || FFreeSlots.BitCount() == 0 || FHeader.IsDirty || HasUnwrittenBlocks()) return;
  int32_t any = 0;
  if (!FFreeSlots.NextBitSet(any)) return;
  TFreeSlotMemo memo;
  memo.FileName = FFileName;
  memo.Identity = identity;
  WriteDataHeader(FHeader, memo.Header.data());
  uint8_t onDisk[DataHeaderSize];
  if (ReadAt(0, onDisk, DataHeaderSize, true) != DataHeaderSize) return;
  TKOLVEXDataHeader stored;
  ReadDataHeader(onDisk, stored);
  if (!SameStoredHeader(stored, FHeader)) return;
  memo.Free.Assign(FFreeSlots);
  FreeSlotMemos().push_back(std::move(memo));
  if (FreeSlotMemos().size() > kFreeSlotMemos) FreeSlotMemos().pop_front();
}

void TKOLVEXDataFile::RecallFreeSlots() {
  TFileIdentity identity;
  const bool known = !FInMemory && !FFileName.empty() && ReadFileIdentity(FFileName, identity);
  std::lock_guard<std::mutex> guard(FreeSlotMemoLock());
  std::list<TFreeSlotMemo>& memos = FreeSlotMemos();
  for (auto it = memos.begin(); it != memos.end(); ++it) {
    if (it->FileName != FFileName) continue;
    std::array<uint8_t, DataHeaderSize> header{};
    WriteDataHeader(FHeader, header.data());
    if (known && identity == it->Identity && header == it->Header && it->Free.BitCount() <= BlocksInUse())
      FFreeSlots = std::move(it->Free);
    memos.erase(it);
    return;
  }
}

void TKOLVEXDataFile::RaiseBuffersCorrupt() { RaiseHeaderError(KOLVEX_FILECORRUPT); }

void TKOLVEXDataFile::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  FFieldsAreDirty = false;
}

void TKOLVEXDataFile::OpenFile() {
  TKOLVEXBufferedFile::OpenFile();
  try {
    FHeader = TKOLVEXDataHeader();
    FreeFieldDefinitions();
    ReadHeader();
    if (FHeader.VersionNum != DataFileVersion)
      RaiseHeaderError(ValidTableVersion(FHeader.VersionNum) ? KOLVEX_OLDVERSION
                                                                              : KOLVEX_BADSIGNATURE);
    // The engine's signature, or the built-in one for files made before it was changed.
    if (!MD5DigestEqual(FHeader.FileSignature, GetEngineSettings().SignatureDigest) &&
        !MD5DigestEqual(FHeader.FileSignature, MD5String(KOLVEX_ENGINE_SIGNATURE)))
      RaiseHeaderError(KOLVEX_BADSIGNATURE);
    if (FHeader.FieldCount > MaxFieldCount) RaiseHeaderError(KOLVEX_HEADERCORRUPT);
    // Sizes the cache and every later division rely on.
    if (FHeader.RecordLength < RoundRecordLength(RecordHeaderSize) ||
        FHeader.RecordLength > MaxRecordLength ||
        FHeader.IndexPageSize < MinIndexPageSize || FHeader.IndexPageSize > MaxIndexPageSize ||
        FHeader.BlobBlockSize < MinBlobBlockSize || FHeader.BlobBlockSize > MaxBlobBlockSize)
      RaiseHeaderError(KOLVEX_HEADERCORRUPT);
    if (FHeader.Encrypted) FTableManager.VerifyDigest(FHeader.Digest);
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i)
      FFieldDefinitions.push_back(std::make_unique<TKOLVEXFieldDefinition>());
    ReadFieldDefinitions();
    InitializeBuffers();
    RecallFreeSlots();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TKOLVEXDataFile::CloseFile() {
  if (FIsOpen) RememberFreeSlots();
  // The table manager keeps this object for the next open, when the file may have changed
  // in any way: only a memo found valid then brings the map back.
  ForgetFreeSlots();
  FreeFieldDefinitions();
  TKOLVEXBufferedFile::CloseFile();
}

void TKOLVEXDataFile::CreateFile() {
  TKOLVEXBufferedFile::CreateFile();
  FreeFieldDefinitions();
  FHeader = TKOLVEXDataHeader();
  ForgetFreeSlots();
  {
    // A new file under the name: what was known of the old one goes.
    std::lock_guard<std::mutex> guard(FreeSlotMemoLock());
    DropFreeSlotMemos(FFileName, nullptr);
  }
  FHeader.VersionNum = DataFileVersion;
  FHeader.FileSignature = GetEngineSettings().SignatureDigest;
  FHeader.NextEndingRecord = 1;
  FHeader.IsDirty = true;
}

// --- field definitions -------------------------------------------------------------------

void TKOLVEXDataFile::SetFieldDefinitions(uint16_t FieldCount,
                                          const TKOLVEXFieldDefinition* FieldDefinitions) {
  const uint16_t count = std::min<uint16_t>(FieldCount, MaxFieldCount);
  std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> copies;
  copies.reserve(count);
  uint16_t blobFields = 0;
  uint32_t length = RecordHeaderSize;
  for (uint16_t i = 0; i < count; ++i) {
    const TKOLVEXFieldDefinition& d = FieldDefinitions[i];
    if (d.DataType == dtBlob) {
      if (blobFields >= MaxBlobFieldCount) RaiseHeaderError(KOLVEX_BLOBLIMIT);
      ++blobFields;
    }
    if (!d.ExpressionField) length += uint32_t(d.DataSize) + 1;
    copies.push_back(std::make_unique<TKOLVEXFieldDefinition>(d));
  }
  length = RoundRecordLength(length);
  if (length > MaxRecordLength) RaiseHeaderError(KOLVEX_RECTOOBIG);
  FFieldDefinitions = std::move(copies);
  FHeader.FieldCount = count;
  FHeader.BlobFieldCount = blobFields;
  FHeader.RecordLength = uint16_t(length);
  MarkHeaderDirty();
  FFieldsAreDirty = true;
}

void TKOLVEXDataFile::ReadFieldDefinitions() {
  const size_t bytes = size_t(FieldDefinitionSize) * FHeader.FieldCount;
  std::vector<uint8_t> buffer(bytes);
  if (bytes > 0) {
    FileSection section(*this);
    Seek(DataHeaderSize, 0);
    Read(buffer.data(), int32_t(bytes));
  }
  if (FHeader.Encrypted && bytes > 0) FTableManager.Decrypt(buffer.data(), int32_t(bytes));
  FFieldDefinitions.resize(FHeader.FieldCount);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i] == nullptr) FFieldDefinitions[i] = std::make_unique<TKOLVEXFieldDefinition>();
    *FFieldDefinitions[i] = TKOLVEXFieldDefinition();
    ReadFieldDefinition(buffer.data() + i * FieldDefinitionSize, *FFieldDefinitions[i]);
  }
  FFieldsAreDirty = false;
}

bool TKOLVEXDataFile::WriteFieldDefinitions() {
  if (!FFieldsAreDirty) return false;
  const size_t bytes = size_t(FieldDefinitionSize) * FFieldDefinitions.size();
  std::vector<uint8_t> buffer(bytes, 0);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    WriteFieldDefinition(*FFieldDefinitions[i], buffer.data() + i * FieldDefinitionSize);
  if (FHeader.Encrypted && bytes > 0) FTableManager.Encrypt(buffer.data(), int32_t(bytes));
  if (bytes > 0) {
    FileSection section(*this);
    Seek(DataHeaderSize, 0);
    Write(buffer.data(), int32_t(bytes));
  }
  if (FTableManager.ForceBufferFlush()) Flush();
  FFieldsAreDirty = false;
  return true;
}

void TKOLVEXDataFile::UpdateFieldDefinitionByPos(uint16_t FieldIndex,
                                                 const TKOLVEXFieldDefinition& Buffer) {
  TKOLVEXFieldDefinition* d = GetFieldDefinitionByPos(FieldIndex);
  if (d == nullptr || d->IsSystemField()) return;
  d->FieldNum = Buffer.FieldNum;
  d->FieldName = Buffer.FieldName;
  d->SubType = Buffer.SubType;
  d->Description = Buffer.Description;
  d->Required = Buffer.Required;
  d->Minimum = Buffer.Minimum;
  d->Maximum = Buffer.Maximum;
  d->Default = Buffer.Default;
  FFieldsAreDirty = true;
}

void TKOLVEXDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                   uint16_t NewUserMinorVersion, bool NewEncrypted,
                                   const TMD5Digest& NewDigest, const std::string& NewDescription,
                                   int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                   int32_t NewLastAutoIncID) {
  FHeader.LocaleID = NewLocaleID;
  FHeader.UserMajorVersion = NewUserMajorVersion;
  FHeader.UserMinorVersion = NewUserMinorVersion;
  FHeader.Encrypted = NewEncrypted;
  FHeader.Digest = NewDigest;
  FHeader.Description = CutText(NewDescription, DataDescriptionMaxLength);
  FHeader.IndexPageSize = NewIndexPageSize;
  FHeader.BlobBlockSize = NewBlobBlockSize;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  MarkHeaderDirty();
}

TKOLVEXFieldDefinition* TKOLVEXDataFile::GetFieldDefinitionByPos(int32_t FieldIndex) {
  if (FieldIndex == -1) return &FRecordIDField;
  if (FieldIndex == -2) return &FRecordHashField;
  if (FieldIndex < 1 || size_t(FieldIndex) > FFieldDefinitions.size()) return nullptr;
  return FFieldDefinitions[size_t(FieldIndex) - 1].get();
}

TKOLVEXFieldDefinition* TKOLVEXDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  if (FieldNum == RecordIDFieldNum) return &FRecordIDField;
  if (FieldNum == RecordHashFieldNum) return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i]->FieldNum == FieldNum) {
      FFieldDefinitions[i]->FieldPos = uint16_t(i + 1);
      return FFieldDefinitions[i].get();
    }
  }
  return nullptr;
}

TKOLVEXFieldDefinition* TKOLVEXDataFile::GetFieldDefinitionByName(const std::string& NameOfField) {
  if (SameTextIgnoreCase(NameOfField, RecordIDFieldName)) return &FRecordIDField;
  if (SameTextIgnoreCase(NameOfField, RecordHashFieldName)) return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameTextIgnoreCase(FFieldDefinitions[i]->FieldName, NameOfField)) {
      FFieldDefinitions[i]->FieldPos = uint16_t(i + 1);
      return FFieldDefinitions[i].get();
    }
  }
  return nullptr;
}

uint16_t TKOLVEXDataFile::GetFieldNumber(const std::string& NameOfField) {
  if (SameTextIgnoreCase(NameOfField, RecordIDFieldName)) return RecordIDFieldNum;
  if (SameTextIgnoreCase(NameOfField, RecordHashFieldName)) return RecordHashFieldNum;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (SameTextIgnoreCase(FFieldDefinitions[i]->FieldName, NameOfField)) return uint16_t(i + 1);
  return 0;
}

// --- header ------------------------------------------------------------------------------

void TKOLVEXDataFile::ReadHeader() {
  uint8_t bytes[DataHeaderSize];
  ReadAt(0, bytes, DataHeaderSize);
  // The free slots known hold for the table as it was when they were learnt: a header
  // whose update stamp moved since (another process's change, a journal finished, the
  // header read again under the lock after the open took a memo) may have taken any of
  // them back.
  const int32_t stamp = FHeader.UpdateStamp;
  ReadDataHeader(bytes, FHeader);
  if (stamp != FHeader.UpdateStamp) ForgetFreeSlots();
  FHeader.IsDirty = false;
}

bool TKOLVEXDataFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  const int32_t stamp = FHeader.UpdateStamp;
  const double updated = FHeader.LastUpdated;
  FHeader.UpdateStamp = stamp + 1;
  FHeader.LastUpdated = rtl::Now() - DataHeaderDateOffset;
  uint8_t bytes[DataHeaderSize];
  WriteDataHeader(FHeader, bytes);
  try {
    FileSection section(*this);
    Seek(0, 0);
    Write(bytes, DataHeaderSize);
  } catch (...) {
    // Not written: the header stays as it was, and dirty.
    FHeader.UpdateStamp = stamp;
    FHeader.LastUpdated = updated;
    throw;
  }
  FTableManager.SetWrittenTo();
  FHeader.IsDirty = false;
  return true;
}

void TKOLVEXDataFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  MarkHeaderDirty();
  FTableManager.SetWrittenTo();
}

void TKOLVEXDataFile::ClearHeader() {
  TKOLVEXBufferedFile::ClearHeader();
  ForgetFreeSlots();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  MarkHeaderDirty();
}

void TKOLVEXDataFile::ReadRecordsForScan(int32_t First, int32_t Count, std::vector<uint8_t>& Staging) {
  const int32_t length = RecordLength();
  if (First <= 0 || Count <= 0 || length <= 0 || First > BlocksInUse() - Count + 1) RaiseBuffersCorrupt();
  Staging.resize(size_t(Count) * size_t(length));
  ++FScanReads;
  const int32_t got = ReadBlocksPastCache(First, Count, Staging.data());
  if (Encrypted())
    for (int32_t i = 0; i < got; ++i) FTableManager.Decrypt(Staging.data() + size_t(i) * size_t(length), length);
  int32_t missing = Count - got;
  if (HasUnwrittenBlocks()) {
    // Slots appended or changed whole and not yet written are in the appended area or a
    // changed run, and the cache's copy of a slot is newer than either (a clean copy equals
    // the file's or the area's).
    for (int32_t i = 0; i < Count; ++i) {
      const uint8_t* appended = AppendedBlock(First + i);
      if (appended == nullptr) appended = ChangedBlock(First + i);
      if (appended != nullptr) std::memcpy(Staging.data() + size_t(i) * size_t(length), appended, size_t(length));
      const TKOLVEXBuffer* cached = FindCachedBuffer(First + i);
      if (cached != nullptr)
        std::memcpy(Staging.data() + size_t(i) * size_t(length), cached->Data(),
                    size_t(std::min<int32_t>(cached->Size(), length)));
      if (i >= got && (appended != nullptr || cached != nullptr)) --missing;
    }
  }
  if (missing > 0) RaiseTableError(KOLVEX_READERR, DisplayFileName());
  // What the scan found deleted, the next scans pass over unread.
  if (length > 0)
    for (int32_t i = 0; i < Count; ++i)
      if (Staging[size_t(i) * size_t(length)] == rsDeleted) NoteFreeSlot(First + i);
}

bool TKOLVEXDataFile::CacheRecordCopy(int32_t Number, const uint8_t* Record) {
  const int32_t length = RecordLength();
  if (length <= 0 || DiskBlockSize() != length) return false;
  std::vector<uint8_t>& disk = FRecordCopy;
  disk.assign(Record, Record + length);
  // As it lies in the file: the cached block takes it as a read does.
  if (Encrypted()) FTableManager.Encrypt(disk.data(), length);
  return CacheBlockCopy(Number, disk.data(), 0);
}

void TKOLVEXDataFile::NoteFreeSlot(int32_t Number) {
  const int32_t slots = BlocksInUse();
  if (Number < 1 || Number > slots) return;
  if (Number > FFreeSlots.BitCount()) FFreeSlots.SetBitCount(slots);
  FFreeSlots.SetBit(Number);
}

void TKOLVEXDataFile::ReleaseSlotInRun(uint8_t* Slot, int32_t Number) {
  Slot[0] = rsDeleted;
  const int32_t head = GetNextFreeRecordNumber();
  PutLE32(Slot + 1, uint32_t(head == BlocksInUse() + 1 ? 0 : head));
  if (head == BlocksInUse() + 1) NoteChainTail(Number);
  MarkHeadChanged(Number);
  SetNextFreeRecordNumber(Number);
  NoteFreeSlot(Number);
}

void TKOLVEXDataFile::BlockChanged(const TKOLVEXBuffer& Buffer) {
  const int32_t number = Buffer.Number();
  if (Buffer.Size() > 0 && Buffer.Data()[0] == rsDeleted)
    NoteFreeSlot(number);
  else if (number >= 1 && number <= FFreeSlots.BitCount())
    FFreeSlots.ClearBit(number);
}

bool TKOLVEXDataFile::CanAppendSlotsPastCache() const {
  return FIsOpen && MayWriteToMakeRoom() && FHeader.RecordLength > 0 &&
         (FHeader.NextFreeRecord == 0 || FHeader.NextFreeRecord == FHeader.NextEndingRecord);
}

void TKOLVEXDataFile::AppendSlotsPastCache(uint8_t* Slots, int32_t Count) {
  if (Count <= 0) return;
  if (!CanAppendSlotsPastCache()) RaiseBuffersCorrupt();
  const int32_t length = RecordLength();
  // The checks CheckFileFull makes before each single new slot, made for the last one.
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  if (int64_t(FHeader.NextEndingRecord) - 1 + Count > m.MaximumNumRecords ||
      FileSize() + int64_t(Count - 1) * length > m.MaximumFileSize)
    RaiseHeaderError(KOLVEX_TABLEFULL);
  if (Encrypted())
    for (int32_t i = 0; i < Count; ++i) FTableManager.Encrypt(Slots + size_t(i) * size_t(length), length);
  WriteBlocksPastCache(BlocksInUse() + 1, Count, Slots);
  FHeader.NextEndingRecord += Count;
  MarkHeaderDirty();
}

void TKOLVEXDataFile::EncodeAppendedBlocks(uint8_t* DiskBytes, int32_t Count) {
  const int32_t length = RecordLength();
  if (Encrypted())
    for (int32_t i = 0; i < Count; ++i) FTableManager.Encrypt(DiskBytes + size_t(i) * size_t(length), length);
}

bool TKOLVEXDataFile::CheckForChanges() {
  const int32_t stamp = FHeader.UpdateStamp;
  ReadHeader();
  if (stamp == FHeader.UpdateStamp) return false;
  // Another process's changes may have taken free slots back into use.
  ForgetFreeSlots();
  return true;
}

void TKOLVEXDataFile::TruncateAt(int64_t Size) {
  {
    FileSection section(*this);
    Seek(Size, 0);
    Write(nullptr, 0);
  }
  if (FTableManager.ForceBufferFlush()) Flush();
}

// --- counters ----------------------------------------------------------------------------

void TKOLVEXDataFile::SetCounter(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  Field = Value;
  MarkHeaderDirty();
}

void TKOLVEXDataFile::SetRecordCount(int32_t Value) { SetCounter(FHeader.RecordCount, Value); }

void TKOLVEXDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkHeaderDirty();
}

void TKOLVEXDataFile::DecRecordCount() {
  --FHeader.RecordCount;
  MarkHeaderDirty();
}

void TKOLVEXDataFile::SetLastRecordID(int32_t Value) { SetCounter(FHeader.LastRecordID, Value); }

int32_t TKOLVEXDataFile::GetNextRecordID() {
  FHeader.LastRecordID = IncrementCounter(FHeader.LastRecordID);
  MarkHeaderDirty();
  return FHeader.LastRecordID;
}

void TKOLVEXDataFile::SetLastAutoIncID(int32_t Value) { SetCounter(FHeader.LastAutoIncID, Value); }

void TKOLVEXDataFile::SetLastBlobSignature(int32_t Value) {
  SetCounter(FHeader.LastBlobSignature, Value);
}

int32_t TKOLVEXDataFile::GetNextBlobSignature() {
  FHeader.LastBlobSignature = IncrementCounter(FHeader.LastBlobSignature);
  MarkHeaderDirty();
  return FHeader.LastBlobSignature;
}

int32_t TKOLVEXDataFile::GetNextFreeRecordNumber() const {
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TKOLVEXDataFile::SetNextFreeRecordNumber(int32_t Value) {
  SetCounter(FHeader.NextFreeRecord, Value);
}

// --- byte locks --------------------------------------------------------------------------

bool TKOLVEXDataFile::LockRecord(int32_t RecordNumber) {
  return LockRegion(GetEngineSettings().RecordLockByte - RecordNumber, 1, true);
}

bool TKOLVEXDataFile::UnlockRecord(int32_t RecordNumber) {
  return LockRegion(GetEngineSettings().RecordLockByte - RecordNumber, 1, false);
}

bool TKOLVEXDataFile::LockTable() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return LockRegion(m.RecordLockByte - m.RecordLockRange, m.RecordLockRange, true);
}

bool TKOLVEXDataFile::UnlockTable() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return LockRegion(m.RecordLockByte - m.RecordLockRange, m.RecordLockRange, false);
}

namespace {

// The lock bytes of records, in ascending order (the highest record has the lowest byte).
std::vector<int64_t> RecordLockBytes(const std::vector<int32_t>& Records) {
  const int64_t top = GetEngineSettings().RecordLockByte;
  std::vector<int64_t> bytes;
  bytes.reserve(Records.size());
  for (int32_t n : Records) bytes.push_back(top - n);
  std::sort(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace

bool TKOLVEXDataFile::LockTableOver(const std::vector<int32_t>& HeldRecords) {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return LockRegionOver(m.RecordLockByte - m.RecordLockRange, m.RecordLockRange, RecordLockBytes(HeldRecords));
}

bool TKOLVEXDataFile::UnlockTableKeeping(const std::vector<int32_t>& KeptRecords) {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return UnlockRegionKeeping(m.RecordLockByte - m.RecordLockRange, m.RecordLockRange,
                             RecordLockBytes(KeptRecords));
}

bool TKOLVEXDataFile::LockSemaphore(int32_t SemaphoreNumber) {
  return LockRegion(GetEngineSettings().SemaphoreLockByte - SemaphoreNumber, 1, true);
}

bool TKOLVEXDataFile::UnlockSemaphore(int32_t SemaphoreNumber) {
  return LockRegion(GetEngineSettings().SemaphoreLockByte - SemaphoreNumber, 1, false);
}

// --- the cache's questions ---------------------------------------------------------------

std::unique_ptr<TKOLVEXBuffer> TKOLVEXDataFile::CreateBlockBuffer() {
  const int32_t length = DataBlockSize();
  if (length <= TKOLVEXBuffer::kInlineBytes) return std::unique_ptr<TKOLVEXBuffer>(new (*this) TKOLVEXRecord(*this));
  // The record's bytes right behind it in the same slot: one allocation from the arena
  // instead of a second one from the heap for every record cached.
  const size_t object = (sizeof(TKOLVEXRecord) + 15) & ~size_t(15);
  const size_t room = (size_t(length) + 15) & ~size_t(15);
  auto* slot = static_cast<uint8_t*>(SlotArena().Allocate(object + room));
  return std::unique_ptr<TKOLVEXBuffer>(new (static_cast<void*>(slot)) TKOLVEXRecord(*this, slot + object, int32_t(room)));
}

void TKOLVEXDataFile::CheckFileFull() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  if (FHeader.NextEndingRecord - 1 >= m.MaximumNumRecords || FileSize() > m.MaximumFileSize)
    RaiseHeaderError(KOLVEX_TABLEFULL);
}

void TKOLVEXDataFile::AddEndingBlock() {
  ++FHeader.NextEndingRecord;
  MarkHeaderDirty();
}

int32_t TKOLVEXDataFile::MaxBufferCount() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return BufferCountForBudget(m.MaxDataBufferSize, m.MaxDataBufferCount,
                              int32_t(FHeader.RecordLength));
}

int32_t TKOLVEXDataFile::MaxReadAhead() { return std::max(1, BufferCapacity() / 4); }

void TKOLVEXDataFile::ReadAheadScattered(TKOLVEXCacheCursor* Cursor, uint8_t Direction,
                                         int32_t DefinitionPos) {
  // Never more than a read-ahead run may bring in, so the cache does not grow for it.
  const int32_t room = std::min(kMaxScatteredReadAhead, ReadAheadBuffers());
  if (room <= 1) return;
  int32_t numbers[kMaxScatteredReadAhead];
  const int32_t count = std::min(Cursor->UpcomingRecords(numbers, room, Direction), room);
  // In record order, those lying close together in one read: the gap between two of them
  // is read along when it is no more than a page of the disk's worth of records, which
  // costs less than a read of its own (see below).
  int32_t* end = numbers + std::max(count, 0);
  std::sort(numbers, end);
  end = std::unique(numbers, end);
  const int32_t slots = BlocksOnDisk();
  // When the runs go to the system together, a gap read along costs more (a cached block
  // for each record in it) than a run of its own: only neighbours share a run then.
  const int32_t maxGap = ReadsRunsTogether() ? 0 : std::max(1, 4096 / std::max(1, DiskBlockSize()));
  int32_t budget = room;  // blocks the runs may bring in, gaps included
  TBlockRun runs[kMaxScatteredReadAhead];
  int32_t runCount = 0;
  for (int32_t* p = numbers; p < end && budget > 0;) {
    if (*p <= 0 || *p > slots || FindCachedBuffer(*p) != nullptr) {
      ++p;
      continue;
    }
    const int32_t first = *p;
    int32_t last = first;
    for (++p; p < end && *p <= slots && *p - last - 1 <= maxGap && *p - first + 1 <= budget; ++p) last = *p;
    runs[runCount++] = {first, last - first + 1};
    budget -= last - first + 1;
  }
  // The runs' reads go to the system together: one call rather than one per record.
  ReadAheadRuns(runs, runCount, DefinitionPos);
}

int32_t TKOLVEXDataFile::ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t Direction) {
  if (Cursor == nullptr) return 1;
  const int32_t limit = ReadAheadBuffers();
  const int32_t scan = Cursor->CalcScanReadAheadRecords(limit, Direction);
  if (scan > 0) return std::clamp(scan, 1, limit);
  return std::clamp(Cursor->CalcReadAheadRecords(limit, Direction), 1, limit);
}

}  // namespace kolvex
