// The BLOB file.
//
// File layout, little-endian:
//
//   offset    size             content
//        0    512              header
//      512    BlobBlockSize    blocks 1, 2, 3, ...: block n at 512 + (n - 1) x BlobBlockSize
//
// Header, 512 bytes:
//
//   off  size  field
//     0     4  UpdateStamp        raised by one at every header write
//     4     4  EmptySpace1        zero
//     8     1  VersionNum         6
//     9    16  FileSignature      MD5 digest of the engine's signature text
//    25     4  NextFreeBlock      head of the free-block chain; 0 = empty
//    29     4  NextEndingBlock    blocks in the file + 1
//    33     1  IsDirty            written as 0; cleared on every read
//    34   478  EmptySpace         zero
//
// Block, BlobBlockSize bytes: an 18-byte header, then BlobBlockSize - 18 data bytes.
//
//   off  size  field
//     0     4  PrevNumber         previous block of the value's chain
//     4     4  NextNumber         next block of the chain, 0 = last; free block: next free
//     8     2  Length             data bytes used in this block
//    10     4  Signature          signature of the value; 0 in a free block
//    14     4  TotalLength        stored size of the value (compressed when the field is)
//
// Invariants: a value's chain starts at the block its record names and carries the
// record's signature; following NextNumber from it covers TotalLength bytes, each block
// holding min(data size, bytes left), and never meets a block twice. Blocks of an older,
// longer value may stay linked after the bytes are covered until the writer gives them
// back; a repair cuts such a link. Free blocks form a chain
// through NextNumber headed by NextFreeBlock, carry signature 0 and belong to no value.
// Data bytes after Length are written as zeros. In an enciphered table the header and
// every whole block are each enciphered as one buffer.
#include "engine/core/storage/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/field_bytes.h"

namespace kolvex {
namespace {

enum : size_t {
  kUpdateStamp = 0,
  kVersionNum = 8,
  kFileSignature = 9,
  kNextFreeBlock = 25,
  kNextEndingBlock = 29,
  kIsDirty = 33,
  kEmptySpace = 34,
};
static_assert(kEmptySpace + 478 == BlobHeaderSize);

enum : size_t { kPrevNumber = 0, kNextNumber = 4, kLength = 8, kSignature = 10, kTotalLength = 14 };
static_assert(kTotalLength + 4 == BlockHeaderSize);

bool ValidBlockSize(int32_t Size) {
  return Size >= MinBlobBlockSize && Size <= MaxBlobBlockSize && Size % 8 == 0;
}

}  // namespace

void ReadBlobHeader(const uint8_t* Source, TKOLVEXBlobHeader& h) {
  h.UpdateStamp = GetLEInt32(Source + kUpdateStamp);
  h.VersionNum = Source[kVersionNum];
  h.FileSignature = MD5DigestFromBytes(Source + kFileSignature);
  h.NextFreeBlock = GetLEInt32(Source + kNextFreeBlock);
  h.NextEndingBlock = GetLEInt32(Source + kNextEndingBlock);
  h.IsDirty = false;
}

void WriteBlobHeader(const TKOLVEXBlobHeader& h, uint8_t* Dest) {
  std::memset(Dest, 0, BlobHeaderSize);
  PutLE32(Dest + kUpdateStamp, uint32_t(h.UpdateStamp));
  Dest[kVersionNum] = h.VersionNum;
  MD5DigestToBytes(h.FileSignature, Dest + kFileSignature);
  PutLE32(Dest + kNextFreeBlock, uint32_t(h.NextFreeBlock));
  PutLE32(Dest + kNextEndingBlock, uint32_t(h.NextEndingBlock));
}

void ReadBlockHeader(const uint8_t* Source, TKOLVEXBlockHeader& h) {
  h.PrevNumber = GetLEInt32(Source + kPrevNumber);
  h.NextNumber = GetLEInt32(Source + kNextNumber);
  h.Length = GetLE16(Source + kLength);
  h.Signature = GetLEInt32(Source + kSignature);
  h.TotalLength = GetLEInt32(Source + kTotalLength);
}

void WriteBlockHeader(const TKOLVEXBlockHeader& h, uint8_t* Dest) {
  PutLE32(Dest + kPrevNumber, uint32_t(h.PrevNumber));
  PutLE32(Dest + kNextNumber, uint32_t(h.NextNumber));
  PutLE16(Dest + kLength, h.Length);
  PutLE32(Dest + kSignature, uint32_t(h.Signature));
  PutLE32(Dest + kTotalLength, uint32_t(h.TotalLength));
}

// --- TKOLVEXBlock ------------------------------------------------------------------------------

TKOLVEXBlock::TKOLVEXBlock(TKOLVEXBlobFile& BlobFile)
    : TKOLVEXBuffer(BlobFile), FDataCapacity(std::max(0, BlobFile.DataBlockSize())) {}

TKOLVEXBlobFile& TKOLVEXBlock::BlobFile() const { return static_cast<TKOLVEXBlobFile&>(FBufferedFile); }

void TKOLVEXBlock::Copy(const TKOLVEXBuffer& BufferToCopy) {
  const auto* other = dynamic_cast<const TKOLVEXBlock*>(&BufferToCopy);
  if (other == nullptr) {
    TKOLVEXBuffer::Copy(BufferToCopy);
    return;
  }
  SetSize(FDataCapacity);
  std::memcpy(Data(), other->Data(), size_t(FDataCapacity));
  FHeader = other->FHeader;
  SetSize(std::min<int32_t>(FHeader.Length, FDataCapacity));
  FIsDirty = other->FIsDirty;
  FNumber = other->FNumber;
}

void TKOLVEXBlock::Initialize(int32_t DefinitionPos) {
  SetSize(FDataCapacity);
  TKOLVEXBuffer::Initialize(DefinitionPos);
  FHeader = TKOLVEXBlockHeader{};
  SetSize(0);
}

void TKOLVEXBlock::Read(uint8_t* DiskBytes) {
  FBufferedFile.DecipherBlock(DiskBytes, FDataCapacity + BlockHeaderSize);
  ReadBlockHeader(DiskBytes, FHeader);
  SetSize(FDataCapacity);
  std::memcpy(Data(), DiskBytes + BlockHeaderSize, size_t(FDataCapacity));
  SetSize(std::min<int32_t>(FHeader.Length, FDataCapacity));
}

void TKOLVEXBlock::Write(uint8_t* DiskBytes) const {
  WriteBlockHeader(FHeader, DiskBytes);
  const size_t used = size_t(std::min<int32_t>(FHeader.Length, FDataCapacity));
  std::memcpy(DiskBytes + BlockHeaderSize, Data(), used);
  std::memset(DiskBytes + BlockHeaderSize + used, 0, size_t(FDataCapacity) - used);
  FBufferedFile.EncipherBlock(DiskBytes, FDataCapacity + BlockHeaderSize);
}

void TKOLVEXBlock::SetPrevNumber(int32_t Value) {
  if (FHeader.PrevNumber == Value) return;
  FHeader.PrevNumber = Value;
  FIsDirty = true;
}

void TKOLVEXBlock::SetNextNumber(int32_t Value) {
  if (FHeader.NextNumber == Value) return;
  FHeader.NextNumber = Value;
  FIsDirty = true;
}

void TKOLVEXBlock::SetSignature(int32_t Value) {
  if (FHeader.Signature == Value) return;
  FHeader.Signature = Value;
  FIsDirty = true;
}

void TKOLVEXBlock::SetTotalLength(int32_t Value) {
  if (FHeader.TotalLength == Value) return;
  FHeader.TotalLength = Value;
  FIsDirty = true;
}

void TKOLVEXBlock::SetLength(uint16_t Value) {
  // The buffer's size follows the length; the allocation keeps room for a whole block.
  SetSize(std::min<int32_t>(Value, FDataCapacity));
  if (FHeader.Length == Value) return;
  FHeader.Length = Value;
  FIsDirty = true;
}

void TKOLVEXBlock::RaiseInvalidLength() const {
  ErrorContext c;
  c.TableName = FBufferedFile.TableName();
  c.DatabaseName = FBufferedFile.ProperDatabaseName();
  RaiseEngineError(KOLVEX_INVALIDBLOBLEN, c);
}

uint16_t TKOLVEXBlock::GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const {
  if (LengthToGet < 0 || LengthToGet > FDataCapacity || Offset < 0 || Offset > FDataCapacity)
    RaiseInvalidLength();
  int32_t count = std::min<int32_t>(LengthToGet, FHeader.Length);
  count = std::min(count, FDataCapacity - Offset);  // a damaged Length reads no further
  if (count > 0) std::memcpy(BlobBuffer, Data() + Offset, size_t(count));
  return uint16_t(count);
}

uint16_t TKOLVEXBlock::PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer) {
  if (LengthToSet < 0 || Offset < 0 || LengthToSet > FDataCapacity ||
      Offset > FDataCapacity - LengthToSet)
    RaiseInvalidLength();
  const int32_t oldLength = std::min<int32_t>(FHeader.Length, FDataCapacity);
  const int32_t newLength = Offset + LengthToSet;
  SetSize(FDataCapacity);
  if (LengthToSet > 0) std::memcpy(Data() + Offset, BlobBuffer, size_t(LengthToSet));
  if (newLength < oldLength) std::memset(Data() + newLength, 0, size_t(oldLength - newLength));
  SetLength(uint16_t(newLength));
  FIsDirty = true;
  return uint16_t(LengthToSet);
}

void TKOLVEXBlock::TruncateBlockData(int32_t Offset) {
  if (Offset < 0 || Offset >= FDataCapacity) RaiseInvalidLength();
  SetSize(FDataCapacity);
  std::memset(Data() + Offset, 0, size_t(FDataCapacity - Offset));
  SetLength(uint16_t(Offset));
  FIsDirty = true;
}

// --- TKOLVEXBlobFile: lifetime --------------------------------------------------------------------

TKOLVEXBlobFile::TKOLVEXBlobFile(TKOLVEXTableFileOwner& TableManager, TKOLVEXFileRegistry* Registry)
    : TKOLVEXHeaderFile(TableManager, Registry) {}

TKOLVEXBlobFile::~TKOLVEXBlobFile() { FreeBuffers(); }

void TKOLVEXBlobFile::RaiseBlobError(uint16_t Code) const {
  RaiseTableFileError(FTableManager, Code);
}

void TKOLVEXBlobFile::OpenFile() {
  OpenHeaderFile(ValidBlockSize(FBlobBlockSize), BlobFileVersion, [] {});
}

void TKOLVEXBlobFile::CreateFile() {
  CreateHeaderFile(ValidBlockSize(FBlobBlockSize), BlobFileVersion,
                   [this] { FHeader.NextEndingBlock = 1; });
}

// --- block cache --------------------------------------------------------------------------------

std::unique_ptr<TKOLVEXBuffer> TKOLVEXBlobFile::CreateBlockBuffer() {
  return std::unique_ptr<TKOLVEXBuffer>(new (*this) TKOLVEXBlock(*this));
}

void TKOLVEXBlobFile::RaiseBuffersCorrupt() { RaiseBlobError(KOLVEX_MEMOCORRUPT); }


void TKOLVEXBlobFile::AddEndingBlock() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

int32_t TKOLVEXBlobFile::MaxBufferCount() {
  const TKOLVEXEngineSettings& m = GetEngineSettings();
  return BufferCountForBudget(m.MaxBlobBufferSize, m.MaxBlobBufferCount, DataBlockSize());
}

int32_t TKOLVEXBlobFile::ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t /*Direction*/) {
  if (Cursor == nullptr) return 1;
  return std::max(1, Cursor->CalcReadAheadBlocks(ReadAheadBuffers()));
}

// --- header I/O ------------------------------------------------------------------------------------

void TKOLVEXBlobFile::ClearHeader() {
  TKOLVEXBufferedFile::ClearHeader();
  FHeader.VersionNum = BlobFileVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

void TKOLVEXBlobFile::CheckHeader() {
  if (!IsValidFreeBlock(FHeader.NextFreeBlock)) RaiseBlobError(KOLVEX_HEADERCORRUPT);
}

bool TKOLVEXBlobFile::RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) {
  bool valid = true;
  auto report = [&](const std::string& message) {
    Cursor.DoLog(VerifyOnly ? message : message + ", error fixed");
    valid = false;
  };
  int64_t size = GetSize();
  const int64_t remainder = size > BlobHeaderSize ? (size - BlobHeaderSize) % FBlobBlockSize : 0;
  if (remainder != 0) {
    report("BLOB blocks not aligned on even block size boundaries");
    size -= remainder;
    if (!VerifyOnly) {
      {
        FileSection section(*this);
        Seek(size, 0);
        Write(nullptr, 0);
      }
      if (FTableManager.ForceBufferFlush()) Flush();
    }
  }
  const int32_t blocks = int32_t(std::max<int64_t>(0, size - BlobHeaderSize) / FBlobBlockSize);
  if (FHeader.NextEndingBlock != blocks + 1) {
    report("Physical BLOB block count not correct");
    if (!VerifyOnly) FHeader.NextEndingBlock = blocks + 1;
  }
  if (!IsValidFreeBlock(FHeader.NextFreeBlock)) {
    report("Invalid free BLOB block pointer in header");
    if (!VerifyOnly) FHeader.NextFreeBlock = 0;
  }
  if (!VerifyOnly) {
    FHeader.VersionNum = BlobFileVersion;
    FHeader.IsDirty = true;
  }
  return valid;
}

// --- free chain --------------------------------------------------------------------------------------

int32_t TKOLVEXBlobFile::GetNextFreeBlockNumber() const {
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TKOLVEXBlobFile::SetNextFreeBlockNumber(int32_t Value) {
  if (FHeader.NextFreeBlock == Value) return;
  FHeader.NextFreeBlock = Value;
  FHeader.IsDirty = true;
}

bool TKOLVEXBlobFile::IsValidFreeBlock(int32_t BlockNumber) const {
  if (BlockNumber == 0) return true;
  return FHeader.NextEndingBlock != 1 && ValidLink(BlockNumber);
}

}  // namespace kolvex
