// Index pages in memory.
//
//   on disk   | header 13 | packed keys ...                  | zeros to the page end |
//   memory    FHeader + | entry 1 | entry 2 | ... | entry NumberOfKeys |
//   entry     | key (KeySize) | pointer 4 | lower-key count 4 | leading L 1 | trailing T 1 |
//
// The packed forms of each page type and leaf compression are drawn at the top of
// index_page_format.cpp.
//
// Invariants kept here: the entry array holds exactly NumberOfKeys x (KeySize + 10) bytes
// (raw data pages: DataSize bytes); on a compressed leaf every entry's leading and
// trailing counts describe its key against the entry before it, the first entry's leading
// count is 0, and CompressedSize is the sum of the entries' packed lengths (after
// CountsOnly updates, once CalcCompressedSize has run); on every other page it is 0. A
// page found damaged when read holds no keys and is refused until it is initialised again.
#include "engine/core/storage/index_page.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_key.h"

namespace kolvex {
namespace {

// Identities of page objects, never given twice in a process (pages are made by any
// thread that opens tables).
uint64_t NewPageIdentity() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

TKOLVEXPage::TKOLVEXPage(TKOLVEXIndexFile& IndexFile)
    : TKOLVEXBuffer(IndexFile),
      FDataSize(uint32_t(std::max(0, IndexFile.DataBlockSize()))),
      FIdentity(NewPageIdentity()),
      FStampOwner(FIdentity) {
  SetSize(0);
}

TKOLVEXIndexFile& TKOLVEXPage::IndexFile() const {
  return static_cast<TKOLVEXIndexFile&>(FBufferedFile);
}

void TKOLVEXPage::RaiseCorrupt() const {
  ErrorContext c;
  c.TableName = FBufferedFile.TableName();
  c.DatabaseName = FBufferedFile.ProperDatabaseName();
  RaiseEngineError(KOLVEX_INDEXCORRUPT, c);
}

void TKOLVEXPage::SizeEntries(uint32_t Count) {
  Restamp();
  const int32_t old = Size();
  const int32_t bytes = int32_t(size_t(Count) * KeyFormat().EntrySize());
  SetSize(bytes);
  if (bytes > old) std::memset(Data() + old, 0, size_t(bytes - old));
}

void TKOLVEXPage::Initialize(int32_t DefinitionPos) {
  // The page starts without entries (new ones are zeroed as they are sized): there is
  // nothing for the base to zero-fill.
  Restamp();
  SetSize(0);
  TKOLVEXBuffer::Initialize(DefinitionPos);
  FHeader = TKOLVEXPageHeader{};
  TKOLVEXPageKeyFormat f;
  if (DefinitionPos >= 0 && DefinitionPos < IndexPositionCount)
    f = PageKeyFormat(IndexFile().GetIndexDefinition(DefinitionPos));
  FKeySize = f.KeySize;
  FKeyUnique = f.KeyUnique;
  FKeyCompressionType = f.KeyCompressionType;
  FNoKeyStatistics = f.NoKeyStatistics;
  FDamaged = false;
  SetSize(0);
}

void TKOLVEXPage::Copy(const TKOLVEXBuffer& BufferToCopy) {
  const auto* other = dynamic_cast<const TKOLVEXPage*>(&BufferToCopy);
  if (other == nullptr) {
    Restamp();
    TKOLVEXBuffer::Copy(BufferToCopy);
    return;
  }
  CopyPage(*other);
}

void TKOLVEXPage::CopyPage(const TKOLVEXPage& Other) {
  const TKOLVEXPage* other = &Other;
  FHeader = other->FHeader;
  FKeySize = other->FKeySize;
  FKeyUnique = other->FKeyUnique;
  FKeyCompressionType = other->FKeyCompressionType;
  FNoKeyStatistics = other->FNoKeyStatistics;
  FDamaged = other->FDamaged;
  SetSize(other->Size());
  if (Size() > 0) std::memcpy(Data(), other->Data(), size_t(Size()));
  FIsDirty = other->FIsDirty;
  FNumber = other->FNumber;
  // The same contents as the source: its stamp comes along.
  FStampOwner = other->FStampOwner;
  FStampVersion = other->FStampVersion;
}

void TKOLVEXPage::CopyBuffer(const void* Source) {
  Restamp();
  TKOLVEXBuffer::CopyBuffer(Source);
}

void TKOLVEXPage::Read(uint8_t* DiskBytes) {
  Restamp();
  FBufferedFile.DecipherBlock(DiskBytes, int32_t(FDataSize + PageHeaderLength));
  TKOLVEXPageHeader h;
  ReadPageHeader(DiskBytes, h);
  const uint8_t* data = DiskBytes + PageHeaderLength;
  FDamaged = false;
  if (h.PageType == ptRawData) {
    FHeader = h;
    SetSize(0);
    AllocateBuffer();
    std::memcpy(Data(), data, FDataSize);
    return;
  }
  const TKOLVEXPageKeyFormat format = KeyFormat();
  bool damaged = h.PageType > ptRawData ||
                 h.NumberOfKeys > MaximumUnpackableKeys(format, h.PageType, FDataSize);
  if (!damaged) {
    FHeader = h;
    // Unpacking writes every byte of every entry: no zero-fill first.
    SetSize(int32_t(size_t(h.NumberOfKeys) * format.EntrySize()));
    int32_t used = UnpackKeys(data);
    damaged = used < 0;
    if (!damaged) FHeader.CompressedSize = IsCompressedLeaf(format, h.PageType) ? uint16_t(used) : 0;
  }
  if (damaged) {
    // Leave nothing half-read behind, and keep the page refused until it is read again.
    FHeader = TKOLVEXPageHeader{};
    SetSize(0);
    FDamaged = true;
    RaiseCorrupt();
  }
}

void TKOLVEXPage::Write(uint8_t* DiskBytes) const {
  if (FDamaged) RaiseCorrupt();
  uint8_t* data = DiskBytes + PageHeaderLength;
  TKOLVEXPageHeader h = FHeader;
  if (h.PageType == ptRawData) {
    const size_t n = std::min<size_t>(size_t(Size()), FDataSize);
    std::memcpy(data, Data(), n);
    std::memset(data + n, 0, FDataSize - n);
  } else {
    int32_t used = PackKeys(data);
    if (used < 0) RaiseCorrupt();
    // The header tells what was packed, whatever the upkeep believed.
    h.CompressedSize = IsCompressedLeaf(KeyFormat(), h.PageType) ? uint16_t(used) : 0;
  }
  WritePageHeader(h, DiskBytes);
  FBufferedFile.EncipherBlock(DiskBytes, int32_t(FDataSize + PageHeaderLength));
}

// --- header ------------------------------------------------------------------------------

void TKOLVEXPage::SetPageType(uint8_t Value) {
  Restamp();
  if (FHeader.PageType == Value) return;
  FHeader.PageType = Value;
  FIsDirty = true;
}

void TKOLVEXPage::SetNumberOfKeys(uint16_t Value) {
  Restamp();
  SizeEntries(Value);
  if (FHeader.NumberOfKeys == Value) return;
  FHeader.NumberOfKeys = Value;
  FIsDirty = true;
}

void TKOLVEXPage::SetLeftNumber(int32_t Value) {
  Restamp();
  if (FHeader.LeftNumber == Value) return;
  FHeader.LeftNumber = Value;
  FIsDirty = true;
}

void TKOLVEXPage::SetRightNumber(int32_t Value) {
  Restamp();
  if (FHeader.RightNumber == Value) return;
  FHeader.RightNumber = Value;
  FIsDirty = true;
}

void TKOLVEXPage::SetCompressedSize(uint32_t Value) {
  Restamp();
  uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(Value, UINT16_MAX));
  if (FHeader.CompressedSize == v) return;
  FHeader.CompressedSize = v;
  FIsDirty = true;
}

// --- entries -------------------------------------------------------------------------------

uint8_t* TKOLVEXPage::Entry(int32_t KeyCounter) {
  if (KeyCounter < 1 || KeyCounter > FHeader.NumberOfKeys) RaiseCorrupt();
  return Data() + static_cast<size_t>(KeyCounter - 1) * KeyFormat().EntrySize();
}

const uint8_t* TKOLVEXPage::Entry(int32_t KeyCounter) const {
  return const_cast<TKOLVEXPage*>(this)->Entry(KeyCounter);
}


int32_t TKOLVEXPage::GetRecordNumber(int32_t KeyCounter) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  return GetLEInt32(Entry(KeyCounter) + FKeySize + EntryPointerOffset);
}

void TKOLVEXPage::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
  Restamp();
  if (FHeader.NumberOfKeys == 0) return;
  PutLE32(Entry(KeyCounter) + FKeySize + EntryPointerOffset, static_cast<uint32_t>(Value));
  FIsDirty = true;
}

void TKOLVEXPage::InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter) {
  Restamp();
  const uint32_t count = FHeader.NumberOfKeys;
  if (KeyCounter < 0 || static_cast<uint32_t>(KeyCounter) > count || count == UINT16_MAX)
    RaiseCorrupt();
  const size_t es = KeyFormat().EntrySize();
  SetSize(int32_t((count + 1) * es));
  uint8_t* at = Data() + size_t(KeyCounter) * es;
  std::memmove(at + es, at, (count - size_t(KeyCounter)) * es);
  std::memset(at, 0, es);
  std::memcpy(at, NewBuffer, FKeySize);
  FHeader.NumberOfKeys = static_cast<uint16_t>(count + 1);
  ++KeyCounter;
  FIsDirty = true;
}

void TKOLVEXPage::UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter) {
  Restamp();
  std::memmove(Entry(KeyCounter), NewBuffer, FKeySize);
  FIsDirty = true;
}

void TKOLVEXPage::DeleteKey(int32_t& KeyCounter) {
  Restamp();
  uint8_t* e = Entry(KeyCounter);
  const size_t es = KeyFormat().EntrySize();
  const size_t after = size_t(FHeader.NumberOfKeys - KeyCounter) * es;
  std::memmove(e, e + es, after);
  --FHeader.NumberOfKeys;
  SetSize(int32_t(size_t(FHeader.NumberOfKeys) * es));
  KeyCounter = std::min<int32_t>(KeyCounter, FHeader.NumberOfKeys);
  FIsDirty = true;
}

// --- lower-key counts ------------------------------------------------------------------------

int32_t TKOLVEXPage::GetLowerKeyCount(int32_t KeyCounter) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  if (IsLeafPage(FHeader.PageType)) return 1;
  return GetLEInt32(Entry(KeyCounter) + FKeySize + EntryCountOffset);
}

void TKOLVEXPage::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
  Restamp();
  if (!HasKeyStatistics() || FHeader.NumberOfKeys == 0) return;
  PutLE32(Entry(KeyCounter) + FKeySize + EntryCountOffset, static_cast<uint32_t>(Value));
  FIsDirty = true;
}

void TKOLVEXPage::IncLowerKeyCount(int32_t KeyCounter) { AddToLowerKeyCount(KeyCounter, 1); }

void TKOLVEXPage::DecLowerKeyCount(int32_t KeyCounter) { AddToLowerKeyCount(KeyCounter, -1); }

void TKOLVEXPage::AddToLowerKeyCount(int32_t KeyCounter, int32_t Delta) {
  if (!HasKeyStatistics() || FHeader.NumberOfKeys == 0) return;
  const size_t n = FHeader.NumberOfKeys;
  // Sums taken in the state before the change stay right once the entries from this one
  // on are moved by Delta. Only the back half is worth it: appends change the last entry
  // of every upper page on their path and count up to it on the next append.
  const bool keep = FCountSumsOwner == FStampOwner && FCountSumsVersion == FStampVersion &&
                    FCountSums.size() == n + 1 && KeyCounter >= 1 && size_t(KeyCounter) > n / 2;
  SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) + Delta);
  if (!keep) return;
  for (size_t i = size_t(KeyCounter); i <= n; ++i) FCountSums[i] += Delta;
  FCountSumsOwner = FStampOwner;
  FCountSumsVersion = FStampVersion;
}

int64_t TKOLVEXPage::TotalLowerKeyCount() const {
  if (IsLeafPage(FHeader.PageType)) return FHeader.NumberOfKeys;
  return GetPageKeyCount(FHeader.NumberOfKeys + 1);
}

int64_t TKOLVEXPage::GetPageKeyCount(int32_t KeyCounter) const {
  int32_t before = std::clamp<int32_t>(KeyCounter - 1, 0, FHeader.NumberOfKeys);
  if (IsLeafPage(FHeader.PageType)) return before;
  const size_t es = KeyFormat().EntrySize();
  const uint8_t* count = Data() + FKeySize + EntryCountOffset;
  const bool current = FCountSumsOwner == FStampOwner && FCountSumsVersion == FStampVersion;
  if (current && FCountSums.size() == size_t(FHeader.NumberOfKeys) + 1) return FCountSums[size_t(before)];
  if (!current) {
    FCountSumsOwner = FStampOwner;
    FCountSumsVersion = FStampVersion;
    FCountSums.clear();
    // The first count since the page changed: one pass along the entries before the one
    // asked for. A page that changes between counts (the path of an insert) costs no more
    // than that. A count in the back half passes most entries anyway: it keeps the sums of
    // all of them, which a change of a count in the back half carries on (appends).
    if (before <= int32_t(FHeader.NumberOfKeys / 2)) {
      int64_t sum = 0;
      for (int32_t i = 0; i < before; ++i, count += es) sum += GetLEInt32(count);
      return sum;
    }
  }
  // Counted once before in this state (the upper pages every search walks), or far into
  // the page: the sums of all entries are kept until the page changes, so that each later
  // count is one read.
  FCountSums.resize(size_t(FHeader.NumberOfKeys) + 1);
  int64_t sum = 0;
  FCountSums[0] = 0;
  for (size_t i = 1; i <= FHeader.NumberOfKeys; ++i, count += es) FCountSums[i] = sum += GetLEInt32(count);
  return FCountSums[size_t(before)];
}

uint32_t TKOLVEXPage::MaximumKeys() const {
  return MaximumPageKeys(KeyFormat(), FHeader.PageType, FDataSize);
}

bool TKOLVEXPage::PageDataOverflowed() const {
  if (IsCompressedLeaf(KeyFormat(), FHeader.PageType)) return FHeader.CompressedSize > FDataSize;
  return FHeader.NumberOfKeys > MaximumKeys();
}

// --- leaf compression --------------------------------------------------------------------------

uint8_t TKOLVEXPage::CalcLeadingCount(int32_t Previous, int32_t Current) const {
  if (Previous == 0) return 0;
  return CommonPrefixLength(Entry(Previous), Entry(Current), FKeySize);
}

uint8_t TKOLVEXPage::CalcTrailingCount(int32_t KeyCounter, uint8_t Leading) const {
  return KeyTrailingCount(KeyFormat(), Entry(KeyCounter), Leading);
}

uint8_t TKOLVEXPage::GetLeadingCount(int32_t KeyCounter) const {
  return Entry(KeyCounter)[FKeySize + EntryLeadingOffset];
}

void TKOLVEXPage::SetLeadingCount(int32_t KeyCounter, uint8_t Value) {
  Restamp();
  Entry(KeyCounter)[FKeySize + EntryLeadingOffset] = Value;
}

uint8_t TKOLVEXPage::GetTrailingCount(int32_t KeyCounter) const {
  return Entry(KeyCounter)[FKeySize + EntryTrailingOffset];
}

void TKOLVEXPage::SetTrailingCount(int32_t KeyCounter, uint8_t Value) {
  Restamp();
  Entry(KeyCounter)[FKeySize + EntryTrailingOffset] = Value;
}

uint32_t TKOLVEXPage::EntryPackedLength(int32_t KeyCounter) const {
  uint8_t L = KeyCounter == 1 ? 0 : GetLeadingCount(KeyCounter);
  return PackedKeyLength(KeyFormat(), FHeader.PageType, L, GetTrailingCount(KeyCounter));
}

void TKOLVEXPage::RecalcCounts(int32_t KeyCounter) {
  uint8_t L = UsesLeadingCount(FKeyCompressionType)
                  ? CalcLeadingCount(KeyCounter - 1, KeyCounter) : 0;
  uint8_t T = UsesTrailingCount(FKeyCompressionType) ? CalcTrailingCount(KeyCounter, L) : 0;
  SetLeadingCount(KeyCounter, L);
  SetTrailingCount(KeyCounter, T);
}

void TKOLVEXPage::UpdateKeyCompression(int32_t KeyCounter, bool Inserted, bool CountsOnly) {
  Restamp();
  if (!IsCompressedLeaf(KeyFormat(), FHeader.PageType)) {
    SetCompressedSize(0);
    return;
  }
  const int32_t count = FHeader.NumberOfKeys;
  const bool next = KeyCounter < count && UsesLeadingCount(FKeyCompressionType);
  int64_t size = FHeader.CompressedSize;
  if (Inserted) {
    RecalcCounts(KeyCounter);
    size += EntryPackedLength(KeyCounter);
    if (next) {
      size -= EntryPackedLength(KeyCounter + 1);
      RecalcCounts(KeyCounter + 1);
      size += EntryPackedLength(KeyCounter + 1);
    }
  } else {
    size -= EntryPackedLength(KeyCounter);
    if (next) {
      // The follower's predecessor after the deletion is entry KeyCounter - 1.
      const int32_t n = KeyCounter + 1;
      size -= EntryPackedLength(n);
      uint8_t L = CalcLeadingCount(KeyCounter - 1, n);
      SetLeadingCount(n, L);
      SetTrailingCount(n, UsesTrailingCount(FKeyCompressionType) ? CalcTrailingCount(n, L) : 0);
      // Measured as the entry it will be: the first one when KeyCounter is the first.
      size += PackedKeyLength(KeyFormat(), FHeader.PageType, L, GetTrailingCount(n));
    }
  }
  FIsDirty = true;
  if (!CountsOnly) SetCompressedSize(static_cast<uint32_t>(std::max<int64_t>(size, 0)));
}

void TKOLVEXPage::CalcCompressedSize() {
  uint32_t size = 0;
  if (IsCompressedLeaf(KeyFormat(), FHeader.PageType))
    for (int32_t i = 1; i <= FHeader.NumberOfKeys; ++i) size += EntryPackedLength(i);
  SetCompressedSize(size);
}

int32_t TKOLVEXPage::PackKeys(uint8_t* Dest) const {
  if (size_t(Size()) < size_t(FHeader.NumberOfKeys) * KeyFormat().EntrySize()) return -1;
  return PackPageKeys(KeyFormat(), FHeader.PageType, Data(), FHeader.NumberOfKeys, Dest, FDataSize);
}

int32_t TKOLVEXPage::UnpackKeys(const uint8_t* Source) {
  Restamp();
  if (size_t(Size()) < size_t(FHeader.NumberOfKeys) * KeyFormat().EntrySize()) return -1;
  return UnpackPageKeys(KeyFormat(), FHeader.PageType, Source, FDataSize, Data(),
                        FHeader.NumberOfKeys);
}

void TKOLVEXPage::AllocateBuffer() {
  Restamp();
  const int32_t old = Size();
  if (old >= int32_t(FDataSize)) return;
  SetSize(int32_t(FDataSize));
  std::memset(Data() + old, 0, FDataSize - size_t(old));
}

}  // namespace kolvex
