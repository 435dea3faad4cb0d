// The BLOB file of a table: fixed-size blocks holding the values of BLOB fields as chains,
// unused blocks on a free chain, served through the block cache. TKOLVEXBlock is one
// cached block; TKOLVEXBlobFile the file with its header, its chain walks and their checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/storage/bitmap.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/header_file.h"

namespace kolvex {

class TKOLVEXBlobFile;

inline constexpr int32_t BlobHeaderSize = 512;
inline constexpr int32_t BlockHeaderSize = 18;
inline constexpr uint8_t BlobFileVersion = 6;
inline constexpr int32_t MinBlobBlockSize = 64;
inline constexpr int32_t MaxBlobBlockSize = 65536;

struct TKOLVEXBlobHeader {
  int32_t UpdateStamp = 0;  // raised by one at every write
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeBlock = 0;  // head of the free-block chain, 0 = empty
  int32_t NextEndingBlock = 0;  // number the next appended block gets (blocks + 1)
  bool IsDirty = false;  // in memory only: the header must be written
};

void ReadBlobHeader(const uint8_t* Source, TKOLVEXBlobHeader& Header);
// IsDirty is written as 0: the same header always gives the same 512 bytes.
void WriteBlobHeader(const TKOLVEXBlobHeader& Header, uint8_t* Dest);

struct TKOLVEXBlockHeader {
  int32_t PrevNumber = 0;  // previous block of the value's chain
  int32_t NextNumber = 0;  // next block of the chain (0 = last); in a free block the next free one
  uint16_t Length = 0;  // data bytes used in this block
  int32_t Signature = 0;  // signature of the value (0 in a free block)
  int32_t TotalLength = 0;  // stored size of the value
};

void ReadBlockHeader(const uint8_t* Source, TKOLVEXBlockHeader& Header);
void WriteBlockHeader(const TKOLVEXBlockHeader& Header, uint8_t* Dest);

// One cached block: its 18-byte header and its data area (the block size less 18 bytes).
// The buffer's Size follows Length; the data area always has room for a whole block.
class TKOLVEXBlock : public TKOLVEXBuffer {
 public:
  explicit TKOLVEXBlock(TKOLVEXBlobFile& BlobFile);

  void Copy(const TKOLVEXBuffer& BufferToCopy) override;
  // Data area and header zeroed.
  void Initialize(int32_t DefinitionPos) override;
  // Deciphers the whole block in place in an enciphered table.
  void Read(uint8_t* DiskBytes) override;
  // Header, the Length bytes used and zeros after them; enciphered as a whole block in an
  // enciphered table.
  void Write(uint8_t* DiskBytes) const override;

  int32_t PrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t Value);
  int32_t NextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t Value);
  int32_t Signature() const { return FHeader.Signature; }
  void SetSignature(int32_t Value);
  int32_t TotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t Value);
  // As stored: a damaged block may claim more than its data area holds.
  uint16_t Length() const { return FHeader.Length; }
  void SetLength(uint16_t Value);
  const TKOLVEXBlockHeader& Header() const { return FHeader; }
  // Bytes of data a block holds.
  int32_t DataCapacity() const { return FDataCapacity; }

  // Copies min(LengthToGet, Length) bytes from Offset of the data area, never past the
  // data area; 10029 when LengthToGet or Offset is above the data area.
  uint16_t GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const;
  // Puts LengthToSet bytes at Offset; Length := Offset + LengthToSet, bytes after it zero.
  // 10029 when the bytes would pass the data area.
  uint16_t PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer);
  // Length := Offset and the data from Offset on zeroed; 10029 when Offset is not inside
  // the data area.
  void TruncateBlockData(int32_t Offset);

 private:
  TKOLVEXBlobFile& BlobFile() const;
  [[noreturn]] void RaiseInvalidLength() const;

  TKOLVEXBlockHeader FHeader;
  int32_t FDataCapacity;
};

class TKOLVEXBlobFile
    : public TKOLVEXHeaderFile<TKOLVEXBlobHeader, BlobHeaderSize, ReadBlobHeader, WriteBlobHeader> {
 public:
  explicit TKOLVEXBlobFile(TKOLVEXTableFileOwner& TableManager,
                           TKOLVEXFileRegistry* Registry = nullptr);
  ~TKOLVEXBlobFile() override;

  // --- set by the table manager before the file is opened or created -----------------------
  // The table's BLOB block size: 64 to 65,536, a multiple of 8.
  int32_t FBlobBlockSize = 512;

  // --- engine file -------------------------------------------------------------------------------
  // 12035 or 12036 for another version or signature; 8961 for a block size out of range.
  void OpenFile() override;
  void CreateFile() override;

  // --- block cache ---------------------------------------------------------------------------------
  std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void AddEndingBlock() override;
  int32_t MaxBufferCount() override;
  int32_t DiskBlockSize() override { return FBlobBlockSize; }
  int32_t DataBlockSize() override { return FBlobBlockSize - BlockHeaderSize; }
  int64_t HeaderLength() override { return BlobHeaderSize; }
  int32_t BlocksInUse() override { return FHeader.NextEndingBlock - 1; }
  int32_t RecentBufferCount() override { return 4; }
  uint8_t BufferGrowStep() override { return 32; }
  // The blocks the cursor still needs, bounded by the file's read-ahead size.
  int32_t ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t Direction) override;

  // --- header (read, written, stamped and watched by TKOLVEXHeaderFile) ----------------------------
  void ClearHeader() override;
  // Raises 8961 when the free-chain head is not a block of the file.
  void CheckHeader() override;
  // Block alignment of the file, the block count and the free-chain head: each finding is
  // logged through Cursor and, unless VerifyOnly, mended. True when nothing was found.
  bool RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) override;

  // --- free chain -----------------------------------------------------------------------------------
  // The free-chain head, or NextEndingBlock (an appended block) when the chain is empty.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  // 0, or a block of the file.
  bool IsValidFreeBlock(int32_t BlockNumber) const;

  // --- blocks and chains -------------------------------------------------------------------------------
  // Each answers false when the cache found the table changed by another process: every
  // cached block was dropped and the caller starts again.
  bool GetBlock(TKOLVEXCacheCursor* Cursor, int32_t BlockNumber, bool ReadAhead, TKOLVEXBlock*& Block);
  void PutBlock(TKOLVEXBlock* Block);
  // A block for a chain, held: the free-chain head or a new block at the end. Raises 8963
  // when the free chain leads to a block that is not free.
  bool AllocateBlock(TKOLVEXCacheCursor* Cursor, TKOLVEXBlock*& Block);
  // Reads the value whose chain starts at FirstBlock. Also false when the first block
  // carries another signature (the caller's record is out of date). Raises 8963 for a link
  // outside the file or a block met twice, 8711 when the chain ends before the value does.
  bool ReadChain(TKOLVEXCacheCursor* Cursor, int32_t FirstBlock, int32_t Signature,
                 std::vector<uint8_t>& Value);
  // Writes Size bytes (stored form: already compressed) as the chain starting at
  // FirstBlock, reusing its blocks and allocating more; FirstBlock 0 starts a new chain and
  // receives its first block (an empty value needs none). Every block carries Signature
  // and the total length. Blocks of the old chain past the new length stay linked.
  bool WriteChain(TKOLVEXCacheCursor* Cursor, int32_t& FirstBlock, int32_t Signature,
                  const void* Data, int32_t Size);
  // Puts every block linked from FirstBlock on the free chain. Stops with 8963 at a link
  // outside the file or a block met twice; the blocks before it are freed.
  bool FreeChain(TKOLVEXCacheCursor* Cursor, int32_t FirstBlock);

  // Before a repair checks the value chains: the blocks the free chain reaches from its
  // head (bit n = block n), up to the first sign of damage (a link outside the file, a
  // block met twice, a block holding data or a signature, which belongs to a value).
  void MarkFreeChain(TKOLVEXBitmap& Free);
  // Checks (and unless VerifyOnly mends) the chain of one record's BLOB field, claiming
  // its blocks in Claimed (bit n = block n): a first block of another signature (taken
  // over with FixBlobSignatures), already claimed or free, block lengths that do not add
  // up to the value, links outside the file, links back into claimed blocks and links
  // into free blocks (those in Free, and empty blocks without a signature, which no value
  // wrote; an empty Free knows no free chain). A chain is cut before the first block it
  // does not own. Each finding is logged for the record; FirstBlock becomes 0 when the
  // chain is dropped. True when valid.
  bool VerifyBlobChain(TKOLVEXCacheCursor& Cursor, bool VerifyOnly, int32_t& FirstBlock,
                       bool FixBlobSignatures, int32_t RecordID, int32_t RecordNumber,
                       int32_t Signature, TKOLVEXBitmap& Claimed,
                       const TKOLVEXBitmap& Free = TKOLVEXBitmap());
  // After every value chain of the table was verified into Claimed: the free chain must
  // hold exactly the unclaimed blocks, each once. Logs one finding and, unless
  // VerifyOnly, rebuilds the free chain from the unclaimed blocks. True when valid.
  bool VerifyFreeChain(TKOLVEXCacheCursor& Cursor, bool VerifyOnly, const TKOLVEXBitmap& Claimed);

 private:
  [[noreturn]] void RaiseBlobError(uint16_t Code) const;
  // Puts a held block on the free chain (it becomes the head) and releases it.
  void ReleaseToFreeChain(TKOLVEXBlock* Block);
  bool ValidLink(int32_t BlockNumber) const {
    return BlockNumber >= 1 && BlockNumber <= FHeader.NextEndingBlock - 1;
  }
};

}  // namespace kolvex
