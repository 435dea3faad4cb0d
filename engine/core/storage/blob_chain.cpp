// Walking the chains of the BLOB file: allocating and freeing blocks, reading, writing and
// freeing a value's chain, and the checks of value chains and of the free chain that a
// table repair runs. The block layout and the chain invariants are drawn at the top of
// blob_file.cpp.
//
// Every walk is bounded: a link must name a block of the file and no block is visited
// twice, so a damaged file gives an error (or a finding) and never an endless loop or a
// read outside the file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/core/error_codes.h"
#include "engine/core/storage/blob_file.h"

namespace kolvex {

bool TKOLVEXBlobFile::GetBlock(TKOLVEXCacheCursor* Cursor, int32_t BlockNumber, bool ReadAhead,
                               TKOLVEXBlock*& Block) {
  Block = nullptr;
  TKOLVEXBuffer* buffer = nullptr;
  if (!GetBuffer(Cursor, 0, BlockNumber, ReadAhead, ReadAhead ? 1 : 0, buffer)) return false;
  Block = static_cast<TKOLVEXBlock*>(buffer);
  return true;
}

void TKOLVEXBlobFile::PutBlock(TKOLVEXBlock* Block) { PutBuffer(Block); }

bool TKOLVEXBlobFile::AllocateBlock(TKOLVEXCacheCursor* Cursor, TKOLVEXBlock*& Block) {
  Block = nullptr;
  if (FHeader.NextFreeBlock == 0) return GetBlock(Cursor, FHeader.NextEndingBlock, false, Block);
  const int32_t number = FHeader.NextFreeBlock;
  if (!ValidLink(number)) RaiseBuffersCorrupt();
  TKOLVEXBlock* b = nullptr;
  if (!GetBlock(Cursor, number, false, b)) return false;
  const int32_t next = b->NextNumber();
  // A free block carries no signature; anything else means the chain leads into a value.
  if (b->Signature() != 0 || (next != 0 && !ValidLink(next))) {
    PutBlock(b);
    RaiseBuffersCorrupt();
  }
  SetNextFreeBlockNumber(next);
  b->TruncateBlockData(0);
  b->SetNextNumber(0);
  b->SetPrevNumber(0);
  b->SetTotalLength(0);
  Block = b;
  return true;
}

void TKOLVEXBlobFile::ReleaseToFreeChain(TKOLVEXBlock* Block) {
  Block->TruncateBlockData(0);
  Block->SetSignature(0);
  Block->SetTotalLength(0);
  Block->SetPrevNumber(0);
  Block->SetNextNumber(FHeader.NextFreeBlock);
  SetNextFreeBlockNumber(Block->Number());
  PutBlock(Block);
}

namespace {

// Holds one block between GetBlock and PutBlock, releasing it on every way out.
class HeldBlock {
 public:
  explicit HeldBlock(TKOLVEXBlobFile& File) : FFile(File) {}
  ~HeldBlock() { Release(); }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;

  TKOLVEXBlock*& Ref() { return FBlock; }
  TKOLVEXBlock* operator->() const { return FBlock; }
  TKOLVEXBlock* Get() const { return FBlock; }
  void Release() {
    if (FBlock != nullptr) FFile.PutBlock(FBlock);
    FBlock = nullptr;
  }
  // Takes over Other's block, releasing the one held.
  void Take(HeldBlock& Other) {
    Release();
    FBlock = Other.FBlock;
    Other.FBlock = nullptr;
  }
  // Gives the block up without releasing it.
  TKOLVEXBlock* Detach() {
    TKOLVEXBlock* b = FBlock;
    FBlock = nullptr;
    return b;
  }

 private:
  TKOLVEXBlobFile& FFile;
  TKOLVEXBlock* FBlock = nullptr;
};

}  // namespace

bool TKOLVEXBlobFile::ReadChain(TKOLVEXCacheCursor* Cursor, int32_t FirstBlock, int32_t Signature,
                                std::vector<uint8_t>& Value) {
  Value.clear();
  if (FirstBlock == 0) return true;
  if (!ValidLink(FirstBlock)) RaiseBuffersCorrupt();
  HeldBlock block(*this);
  if (!GetBlock(Cursor, FirstBlock, false, block.Ref())) return false;
  if (block->Signature() != Signature) {
    block.Release();
    // The record is older or newer than the chain: let the caller read it again.
    if (Cursor != nullptr) Cursor->ReadLockAndDetectChanges();
    return false;
  }
  const int32_t data = DataBlockSize();
  const int32_t total = block->TotalLength();
  if (total < 0 || int64_t(total) > int64_t(BlocksInUse()) * data) RaiseBuffersCorrupt();
  std::vector<uint8_t> value(static_cast<size_t>(total));
  std::unordered_set<int32_t> visited{FirstBlock};
  int32_t done = 0;
  while (true) {
    const int32_t n = std::min(data, total - done);
    if (n > 0) std::memcpy(value.data() + done, block->Data(), size_t(n));
    done += n;
    const int32_t next = block->NextNumber();
    block.Release();
    if (done >= total) break;
    if (next == 0) RaiseBlobError(KOLVEX_ENDOFBLOB);
    if (!ValidLink(next) || !visited.insert(next).second) RaiseBuffersCorrupt();
    if (!GetBlock(Cursor, next, true, block.Ref())) return false;
  }
  Value.swap(value);
  return true;
}

bool TKOLVEXBlobFile::WriteChain(TKOLVEXCacheCursor* Cursor, int32_t& FirstBlock, int32_t Signature,
                                 const void* Data, int32_t Size) {
  if (Size < 0) RaiseBlobError(KOLVEX_INVALIDBLOBLEN);
  if (FirstBlock != 0 && !ValidLink(FirstBlock)) RaiseBuffersCorrupt();
  HeldBlock block(*this);
  if (Size == 0) {
    if (FirstBlock == 0) return true;
    if (!GetBlock(Cursor, FirstBlock, false, block.Ref())) return false;
    block->TruncateBlockData(0);
    block->SetTotalLength(0);
    block->SetSignature(Signature);
    return true;
  }
  if (FirstBlock == 0) {
    if (!AllocateBlock(Cursor, block.Ref())) return false;
    FirstBlock = block->Number();
  } else if (!GetBlock(Cursor, FirstBlock, false, block.Ref())) {
    return false;
  }
  block->SetPrevNumber(0);
  const auto* bytes = static_cast<const uint8_t*>(Data);
  const int32_t data = DataBlockSize();
  std::unordered_set<int32_t> visited{FirstBlock};
  int32_t done = 0;
  while (true) {
    const int32_t n = std::min(data, Size - done);
    block->PutBlockData(0, n, bytes + done);
    block->SetSignature(Signature);
    block->SetTotalLength(Size);
    done += n;
    if (done >= Size) break;  // any older blocks after this one stay linked
    HeldBlock next(*this);
    const int32_t link = block->NextNumber();
    if (link == 0) {
      if (!AllocateBlock(Cursor, next.Ref())) return false;
      block->SetNextNumber(next->Number());
    } else {
      if (!ValidLink(link) || !visited.insert(link).second) RaiseBuffersCorrupt();
      if (!GetBlock(Cursor, link, true, next.Ref())) return false;
      // The old chain must not lead onto the free chain.
      if (next->Signature() == 0) RaiseBuffersCorrupt();
    }
    visited.insert(next->Number());
    next->SetPrevNumber(block->Number());
    block.Take(next);
  }
  return true;
}

bool TKOLVEXBlobFile::FreeChain(TKOLVEXCacheCursor* Cursor, int32_t FirstBlock) {
  std::unordered_set<int32_t> visited;
  int32_t number = FirstBlock;
  while (number != 0) {
    if (!ValidLink(number) || !visited.insert(number).second) RaiseBuffersCorrupt();
    HeldBlock block(*this);
    if (!GetBlock(Cursor, number, true, block.Ref())) return false;
    // Already free: following it would splice the free chain into itself.
    if (block->Signature() == 0) RaiseBuffersCorrupt();
    number = block->NextNumber();
    ReleaseToFreeChain(block.Detach());
  }
  return true;
}

// --- checks of a table repair ------------------------------------------------------------------------

void TKOLVEXBlobFile::MarkFreeChain(TKOLVEXBitmap& Free) {
  const int32_t blocks = BlocksInUse();
  Free.SetBitCount(0);
  Free.SetBitCount(blocks);
  for (int32_t n = FHeader.NextFreeBlock; n != 0;) {
    if (!ValidLink(n) || n > blocks || Free.BitSet(n)) return;
    HeldBlock block(*this);
    GetBlock(nullptr, n, true, block.Ref());
    if (block->Signature() != 0 || block->Length() != 0) return;
    Free.SetBit(n);
    n = block->NextNumber();
  }
}

bool TKOLVEXBlobFile::VerifyBlobChain(TKOLVEXCacheCursor& Cursor, bool VerifyOnly, int32_t& FirstBlock,
                                      bool FixBlobSignatures, int32_t RecordID, int32_t RecordNumber,
                                      int32_t Signature, TKOLVEXBitmap& Claimed, const TKOLVEXBitmap& Free) {
  if (FirstBlock == 0) return true;
  const int32_t blocks = BlocksInUse();
  if (Claimed.BitCount() < blocks) Claimed.SetBitCount(blocks);
  auto onFreeChain = [&](int32_t n) { return n <= Free.BitCount() && Free.BitSet(n); };
  const std::string record = " for physical record # " + std::to_string(RecordNumber) +
                             " (logical record ID of " + std::to_string(RecordID) +
                             (VerifyOnly ? ")" : "), error fixed");
  auto dropChain = [&] {
    Cursor.DoLog("Invalid BLOB offset in BLOB file" + record);
    if (!VerifyOnly) FirstBlock = 0;
    return false;
  };
  if (!ValidLink(FirstBlock)) return dropChain();
  // A repair owns the table exclusively: no change detection on the way.
  HeldBlock first(*this);
  GetBlock(nullptr, FirstBlock, false, first.Ref());
  // The blocks of one value carry the signature it was written with.
  const int32_t chainSignature = first->Signature();
  if (first->Signature() != Signature && !FixBlobSignatures) return dropChain();
  // A block another value claimed is that value's: it is left exactly as it is (taking
  // this record's signature would make the other value unreadable). A free block is no
  // value's, whatever signature fixing would make of it.
  if (Claimed.BitSet(FirstBlock) || onFreeChain(FirstBlock)) return dropChain();
  if (!VerifyOnly) {
    first->SetSignature(Signature);
    first->SetPrevNumber(0);
  }
  Claimed.SetBit(FirstBlock);

  bool valid = true;
  // A link the value does not own (after its last block, or onto a block of another
  // value or of the free chain) is cut, and what lay behind it is left unclaimed, so that
  // the free-chain check returns it to the free chain.
  auto cutAfter = [&](TKOLVEXBlock* Block) {
    Cursor.DoLog("Invalid intra-block pointer in BLOB file" + record);
    if (!VerifyOnly) Block->SetNextNumber(0);
    valid = false;
  };
  const int32_t data = DataBlockSize();
  // A negative total length says nothing of the value's size: every reader refuses it.
  // The chain is then walked as far as it is sound, and its blocks' lengths make the
  // size.
  const bool sizeKnown = first->TotalLength() >= 0;
  const int64_t total = sizeKnown ? first->TotalLength() : std::numeric_limits<int64_t>::max();
  if (total == 0) {
    if (first->NextNumber() != 0) cutAfter(first.Get());
    return valid;
  }
  const int64_t blocksOfValue = sizeKnown ? (total + data - 1) / data : total;
  int64_t done = 0, blockIndex = 1;
  HeldBlock later(*this);  // the block after the first one being looked at
  TKOLVEXBlock* block = first.Get();
  while (true) {
    if (done < total) {
      const int32_t expected = int32_t(std::min<int64_t>(data, total - done));
      // Of a value of unknown size each block may hold up to its capacity.
      if (sizeKnown ? block->Length() != expected : block->Length() > expected) {
        Cursor.DoLog("Invalid block size in BLOB file" + record);
        if (!VerifyOnly) block->SetLength(uint16_t(expected));
        valid = false;
      }
    }
    const int32_t next = block->NextNumber();
    if (next == 0) break;
    if (!ValidLink(next) || Claimed.BitSet(next)) {
      Cursor.DoLog((ValidLink(next) ? "Recursive intra-block pointer in BLOB file"
                                    : "Invalid intra-block pointer in BLOB file") +
                   record);
      if (!VerifyOnly) block->SetNextNumber(0);
      valid = false;
      break;
    }
    // A block on the free chain ends the value here: a block the chain went on to was
    // never written (a crash), and claiming free blocks would leave a value that cannot
    // be freed and blocks that two chains share.
    if (blockIndex >= blocksOfValue || onFreeChain(next)) {
      cutAfter(block);
      break;
    }
    HeldBlock following(*this);
    GetBlock(nullptr, next, true, following.Ref());
    // Continuation blocks of values converted from the oldest formats carry no signature;
    // a block with another value's signature belongs to that value. A block without a
    // signature and without data is a free block (or one taken from the free chain and
    // never written): no value's continuation, as every continuation holds data.
    // A value whose size is unknown takes only blocks that carry its own signature: a
    // free block has none.
    const int32_t signature = following->Signature();
    if ((signature == 0 && following->Length() == 0) ||
        ((signature != 0 || !sizeKnown) && signature != chainSignature && signature != Signature)) {
      following.Release();
      cutAfter(block);
      break;
    }
    Claimed.SetBit(next);
    if (done < total) done += block->Length();
    ++blockIndex;
    if (!VerifyOnly) following->SetPrevNumber(block->Number());
    later.Take(following);
    block = later.Get();
  }
  if (done < total) done += block->Length();
  if (done != total) {
    Cursor.DoLog("BLOB size mismatch in BLOB file" + record);
    if (!VerifyOnly) first->SetTotalLength(int32_t(done));
    valid = false;
  }
  return valid;
}

bool TKOLVEXBlobFile::VerifyFreeChain(TKOLVEXCacheCursor& Cursor, bool VerifyOnly,
                                      const TKOLVEXBitmap& Claimed) {
  const int32_t blocks = BlocksInUse();
  auto claimed = [&](int32_t n) { return n <= Claimed.BitCount() && Claimed.BitSet(n); };
  TKOLVEXBitmap seen;
  seen.SetBitCount(blocks);
  bool broken = false;
  for (int32_t n = FHeader.NextFreeBlock; n != 0 && !broken;) {
    if (!ValidLink(n) || claimed(n) || seen.BitSet(n)) {
      broken = true;
      break;
    }
    seen.SetBit(n);
    HeldBlock block(*this);
    GetBlock(nullptr, n, true, block.Ref());
    broken = block->Signature() != 0;
    n = block->NextNumber();
  }
  for (int32_t n = 1; n <= blocks && !broken; ++n) broken = !claimed(n) && !seen.BitSet(n);
  if (!broken) return true;

  Cursor.DoLog(VerifyOnly ? "Invalid free BLOB block chain" : "Invalid free BLOB block chain, error fixed");
  if (!VerifyOnly) {
    // Every block no value claims goes on the chain, lowest number first.
    SetNextFreeBlockNumber(0);
    for (int32_t n = blocks; n >= 1; --n) {
      if (claimed(n)) continue;
      HeldBlock block(*this);
      GetBlock(nullptr, n, false, block.Ref());
      ReleaseToFreeChain(block.Detach());
    }
  }
  return false;
}

}  // namespace kolvex
