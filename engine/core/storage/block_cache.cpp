// The block cache: lookup, read-ahead runs, the recent-use chain, reuse of clean
// blocks, and writes of dirty blocks in runs of consecutive numbers.
#include "engine/core/storage/block_cache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/os_system.h"
#include "engine/core/storage/engine_settings.h"

namespace kolvex {
namespace {

// A run written in one system write is cut at this many bytes (at least one block),
// so that a huge transaction does not need a staging buffer as large as itself.
constexpr int64_t kMaxRunBytes = int64_t(1) << 20;
// Staging buffers up to this size are kept between transfers; larger ones are freed.
constexpr size_t kKeptStagingBytes = size_t(256) << 10;

}  // namespace

// --- TKOLVEXSlotArena ------------------------------------------------------------------

TKOLVEXSlotArena::~TKOLVEXSlotArena() = default;

void* TKOLVEXSlotArena::Allocate(size_t Size) {
  TSizeClass* c = nullptr;
  for (TSizeClass& k : FClasses)
    if (k.Size == Size) c = &k;
  if (c == nullptr) c = &FClasses.emplace_back(TSizeClass{Size});
  // Slot: head, then the object, rounded up so that each head stays aligned.
  const size_t stride = (sizeof(THead) + Size + alignof(THead) - 1) / alignof(THead) * alignof(THead);
  TFree* slot = c->First;
  if (slot != nullptr) {
    c->First = slot->Next;
  } else {
    if (c->Carve == nullptr || size_t(c->CarveEnd - c->Carve) < stride) {
      // Chunks double up to a limit: a small table makes a few slots, a long append
      // thousands, and neither pays one allocation per block.
      const size_t count = c->NextChunk;
      c->NextChunk = std::min<size_t>(count * 2, 1024);
      FChunks.emplace_back(new std::byte[count * stride]);
      c->Carve = FChunks.back().get();
      c->CarveEnd = c->Carve + count * stride;
    }
    slot = reinterpret_cast<TFree*>(c->Carve);
    c->Carve += stride;
    ++FMade;
  }
  auto* head = reinterpret_cast<THead*>(slot);
  head->Arena = this;
  head->Size = Size;
  ++FLive;
  return head + 1;
}

void TKOLVEXSlotArena::Release(THead* Head) {
  for (TSizeClass& k : FClasses) {
    if (k.Size != Head->Size) continue;
    auto* f = reinterpret_cast<TFree*>(Head);
    f->Next = k.First;
    k.First = f;
    break;
  }
  if (--FLive == 0) Drop();
}

void TKOLVEXSlotArena::Drop() {
  FClasses.clear();
  FChunks.clear();
  FMade = 0;
}

// --- TKOLVEXBuffer ---------------------------------------------------------------------

void* TKOLVEXBuffer::operator new(size_t Size) {
  auto* head = static_cast<TKOLVEXSlotArena::THead*>(::operator new(sizeof(TKOLVEXSlotArena::THead) + Size));
  head->Arena = nullptr;
  head->Size = Size;
  return head + 1;
}

void* TKOLVEXBuffer::operator new(size_t Size, TKOLVEXBufferedFile& File) {
  return File.SlotArena().Allocate(Size);
}

void TKOLVEXBuffer::operator delete(void* Object) {
  if (Object == nullptr) return;
  auto* head = static_cast<TKOLVEXSlotArena::THead*>(Object) - 1;
  if (head->Arena != nullptr) head->Arena->Release(head);
  else ::operator delete(head);
}

void TKOLVEXBuffer::operator delete(void* Object, TKOLVEXBufferedFile& /*File*/) {
  TKOLVEXBuffer::operator delete(Object);
}

TKOLVEXBuffer::TKOLVEXBuffer(TKOLVEXBufferedFile& BufferedFile) : FBufferedFile(BufferedFile) {
  SetSize(BufferedFile.DataBlockSize());
}

TKOLVEXBuffer::TKOLVEXBuffer(TKOLVEXBufferedFile& BufferedFile, uint8_t* Room, int32_t RoomBytes)
    : FBufferedFile(BufferedFile) {
  if (Room != nullptr && RoomBytes >= BufferedFile.DataBlockSize()) {
    std::memset(Room, 0, size_t(RoomBytes));
    FData = Room;
    FBufferSize = RoomBytes;
  }
  SetSize(BufferedFile.DataBlockSize());
}

void* TKOLVEXBuffer::operator new(size_t /*Size*/, void* Slot) noexcept { return Slot; }

void TKOLVEXBuffer::operator delete(void* Object, void* /*Slot*/) { TKOLVEXBuffer::operator delete(Object); }

void TKOLVEXBuffer::SetSize(int32_t Value) {
  if (Value < 0) Value = 0;
  if (FData == nullptr && Value <= kInlineBytes) {
    std::memset(FInline, 0, sizeof FInline);
    FData = FInline;
    FBufferSize = kInlineBytes;
  } else if (Value > FBufferSize || FData == nullptr) {
    // Grown by half again at least, so that a page taking keys one by one is not copied
    // for every key; the bytes past the kept ones start as zeros, as a new area does.
    const int32_t capacity = std::max({Value, 1, FBufferSize + FBufferSize / 2});
    std::unique_ptr<uint8_t[]> grown(new uint8_t[size_t(capacity)]);
    const int32_t kept = FData != nullptr ? std::min(FSize, capacity) : 0;
    if (kept > 0) std::memcpy(grown.get(), FData, size_t(kept));
    std::memset(grown.get() + kept, 0, size_t(capacity - kept));
    FHeap = std::move(grown);
    FData = FHeap.get();
    FBufferSize = capacity;
  }
  FSize = Value;
}

void TKOLVEXBuffer::Copy(const TKOLVEXBuffer& Source) {
  FIsDirty = Source.FIsDirty;
  FNumber = Source.FNumber;
  std::memcpy(FData, Source.FData, size_t(std::min(FSize, Source.FSize)));
}

void TKOLVEXBuffer::CopyBuffer(const void* Source) {
  std::memcpy(FData, Source, size_t(FSize));
  FIsDirty = true;
}

void TKOLVEXBuffer::CopyToBuffer(void* Dest) const { std::memcpy(Dest, FData, size_t(FSize)); }

void TKOLVEXBuffer::Initialize(int32_t /*DefinitionPos*/) {
  std::memset(FData, 0, size_t(FSize));
  FIsDirty = FWriteFlag = FReadFlag = false;
}

void TKOLVEXBuffer::Read(uint8_t* DiskBytes) {
  std::memcpy(FData, DiskBytes, size_t(FBufferedFile.DataBlockSize()));
}

void TKOLVEXBuffer::Write(uint8_t* DiskBytes) const {
  std::memcpy(DiskBytes, FData, size_t(FBufferedFile.DataBlockSize()));
}

bool TKOLVEXBuffer::IsEqualTo(const TKOLVEXBuffer& Other) const {
  return FSize == Other.FSize && std::memcmp(FData, Other.FData, size_t(FSize)) == 0;
}

bool TKOLVEXBuffer::IsEqualToBuffer(const void* Bytes) const {
  return std::memcmp(FData, Bytes, size_t(FSize)) == 0;
}

// --- TKOLVEXBufferedFile: lifetime ---------------------------------------------------------

TKOLVEXBufferedFile::TKOLVEXBufferedFile(TKOLVEXTableFileOwner& TableManager,
                                         TKOLVEXFileRegistry* Registry)
    : TKOLVEXEngineFile(Registry), FTableManager(TableManager) {}

TKOLVEXBufferedFile::~TKOLVEXBufferedFile() {
  FreeBuffers();
  // The base destructor closes the file.
}

void TKOLVEXBufferedFile::OpenFile() {
  if (!FIsOpen) TKOLVEXEngineFile::OpenFile();
}

void TKOLVEXBufferedFile::CloseFile() {
  if (FIsOpen) {
    FreeBuffers();
    TKOLVEXEngineFile::CloseFile();
  }
}

void TKOLVEXBufferedFile::CreateFile() { TKOLVEXEngineFile::CreateFile(); }

void TKOLVEXBufferedFile::InitializeBuffers() {
  FCacheHits = FCacheMisses = FReads = FWrites = 0;
  FTotalReads = 0;
  FCapacity = FCleanBudget = std::max(1, MaxBufferCount());
  FReadAheadBuffers = std::max(1, MaxReadAhead());
  FWriteBuffers.reserve(size_t(FCapacity));
  FBuffers.Reserve(size_t(FCapacity));
}

void TKOLVEXBufferedFile::DecipherBlock(uint8_t* DiskBytes, int32_t Size) {
  if (FEncrypted) FTableManager.Decrypt(DiskBytes, Size);
}

void TKOLVEXBufferedFile::EncipherBlock(uint8_t* DiskBytes, int32_t Size) {
  if (FEncrypted) FTableManager.Encrypt(DiskBytes, Size);
}

void TKOLVEXBufferedFile::ReadFileArea(int64_t Offset, uint8_t* Buffer, int32_t Size) {
  {
    FileSection section(*this);
    Seek(Offset, 0);
    Read(Buffer, Size);
  }
  DecipherBlock(Buffer, Size);
}

void TKOLVEXBufferedFile::WriteFileArea(int64_t Offset, uint8_t* Buffer, int32_t Size) {
  EncipherBlock(Buffer, Size);
  FileSection section(*this);
  Seek(Offset, 0);
  Write(Buffer, Size);
}

int64_t TKOLVEXBufferedFile::FileSize() {
  return HeaderLength() + int64_t(BlocksInUse()) * DiskBlockSize();
}

int32_t TKOLVEXBufferedFile::ReadAheadCount(TKOLVEXCacheCursor* /*Cursor*/, uint8_t /*Direction*/) {
  return 1;
}

void TKOLVEXBufferedFile::ClearHeader() {
  {
    FileSection section(*this);
    Seek(HeaderLength(), 0);
    Write(nullptr, 0);
  }
  if (FTableManager.ForceBufferFlush()) Flush();
  FTableManager.SetWrittenTo();
}

// --- lists -----------------------------------------------------------------------------

TKOLVEXBuffer* TKOLVEXBufferedFile::FindCachedBuffer(int32_t Number) const {
  // Mostly the block asked for is the one used last.
  if (FFirstBuffer != nullptr && FFirstBuffer->FNumber == Number) return FFirstBuffer;
  return FBuffers.Find(Number);
}

void TKOLVEXBufferedFile::LinkFront(TKOLVEXBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

void TKOLVEXBufferedFile::LinkBack(TKOLVEXBuffer* Buffer) {
  Buffer->FNextBuffer = nullptr;
  Buffer->FPrevBuffer = FLastBuffer;
  if (FLastBuffer != nullptr) FLastBuffer->FNextBuffer = Buffer;
  FLastBuffer = Buffer;
  if (FFirstBuffer == nullptr) FFirstBuffer = Buffer;
}

void TKOLVEXBufferedFile::Unlink(TKOLVEXBuffer* Buffer) {
  if (Buffer->FParked) {
    Buffer->FParked = false;  // not in the chain
    return;
  }
  if (Buffer->FPrevBuffer != nullptr)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FNextBuffer = Buffer->FPrevBuffer = nullptr;
}

void TKOLVEXBufferedFile::MoveToFront(TKOLVEXBuffer* Buffer) {
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  LinkFront(Buffer);
}

void TKOLVEXBufferedFile::InsertListed(std::unique_ptr<TKOLVEXBuffer> Buffer) {
  if (!FBuffers.Insert(Buffer->FNumber, Buffer)) RaiseBuffersCorrupt();
}

void TKOLVEXBufferedFile::Unlist(TKOLVEXBuffer* Buffer) {
  if (FBuffers.Find(Buffer->FNumber) != Buffer) RaiseBuffersCorrupt();
  Unlink(Buffer);
  FBuffers.Extract(Buffer->FNumber);  // freed here
}

// --- getting and releasing blocks ---------------------------------------------------------

bool TKOLVEXBufferedFile::GetBuffer(TKOLVEXCacheCursor* Cursor, int32_t DefinitionPos,
                                    int32_t BufferNumber, bool ReadAhead, uint8_t Direction,
                                    TKOLVEXBuffer*& Buffer) {
  Buffer = nullptr;
  const int32_t inUse = BlocksInUse();
  // A link past the end of the file is damage, like a link of 0.
  if (BufferNumber <= 0 || BufferNumber > inUse + 1) RaiseBuffersCorrupt();

  if (BufferNumber == inUse + 1) {
    CheckFileFull();
    TKOLVEXBuffer* found = FindCachedBuffer(BufferNumber);
    if (found != nullptr) {
      // A leftover of the end of a file that was cut back: start it afresh.
      if (found->FUseCount > 0 || found->FWriteFlag) RaiseBuffersCorrupt();
      found->Initialize(DefinitionPos);
      MoveToFront(found);
    } else {
      found = TakeFreeBuffer(BufferNumber, DefinitionPos);
    }
    ++FCacheHits;
    ++FContentGeneration;
    AddEndingBlock();
    found->IncUseCount();
    Buffer = found;
    // An append asks for the block after this one next, and a full cache gives up its
    // least recently used block for it: their slots in the table are fetched meanwhile.
    FBuffers.Prefetch(BufferNumber + 1);
    if (FLastBuffer != nullptr) FBuffers.Prefetch(FLastBuffer->FNumber);
    return true;
  }

  // The few most recent blocks first: the common case of re-reading the current one.
  TKOLVEXBuffer* recent = FFirstBuffer;
  for (int32_t i = RecentBufferCount(); i > 0 && recent != nullptr; --i, recent = recent->FNextBuffer) {
    if (recent->FNumber == BufferNumber) {
      MoveToFront(recent);
      ++FCacheHits;
      recent->IncUseCount();
      Buffer = recent;
      return true;
    }
  }
  if (TKOLVEXBuffer* found = FindCachedBuffer(BufferNumber); found != nullptr) {
    MoveToFront(found);
    ++FCacheHits;
    found->IncUseCount();
    Buffer = found;
    return true;
  }

  if (const uint8_t* appended = AppendedBlock(BufferNumber)) {
    // Waiting in the appended area (no other process can have changed it): a copy is
    // cached, clean while it matches the area; changed, it goes back there at the flush.
    TKOLVEXBuffer* copy = TakeFreeBuffer(BufferNumber, DefinitionPos);
    std::memcpy(copy->FData, appended, size_t(FAppendedBlockSize));
    ++FCacheHits;
    copy->IncUseCount();
    Buffer = copy;
    return true;
  }

  if (const uint8_t* changed = ChangedBlock(BufferNumber)) {
    // Waiting in a changed run: a copy is cached as from the appended area.
    TKOLVEXBuffer* copy = TakeFreeBuffer(BufferNumber, DefinitionPos);
    std::memcpy(copy->FData, changed, size_t(DataBlockSize()));
    ++FCacheHits;
    copy->IncUseCount();
    Buffer = copy;
    return true;
  }

  // A miss is the moment another process's changes are noticed.
  if (Cursor != nullptr && !FTableManager.StrictChangeDetection() &&
      Cursor->ReadLockAndDetectChanges())
    return false;

  int32_t count = 1;
  const bool backward = Direction == 2;
  if (ReadAhead && Direction != 0) {
    // A run never exceeds the room kept for it, nor what one transfer can carry.
    count = std::clamp(ReadAheadCount(Cursor, Direction), 1,
                       std::max(1, std::min(FReadAheadBuffers, INT32_MAX / std::max(1, DiskBlockSize()))));
    if (backward) {
      count = std::min(count, BufferNumber);
    } else {
      // The lists may have changed under the lock. Never past the next cached block:
      // that one and what follows are here already.
      count = std::max(1, std::min(count, BlocksOnDisk() + 1 - BufferNumber));
      for (int32_t i = 1; i < count; ++i) {
        if (FBuffers.Find(BufferNumber + i) != nullptr) {
          count = i;
          break;
        }
      }
    }
  }
  ReadRun(BufferNumber, count, backward, DefinitionPos);

  TKOLVEXBuffer* found = FindCachedBuffer(BufferNumber);
  if (found == nullptr) RaiseBuffersCorrupt();
  MoveToFront(found);
  found->IncUseCount();
  Buffer = found;
  // Held now, the block cannot give way to what is read ahead of it.
  if (ReadAhead && Direction != 0 && count == 1 && Cursor != nullptr)
    ReadAheadScattered(Cursor, Direction, DefinitionPos);
  return true;
}

bool TKOLVEXBufferedFile::ReadAheadBlock(int32_t Number, int32_t DefinitionPos) {
  if (Number <= 0 || Number > BlocksOnDisk() || FindCachedBuffer(Number) != nullptr) return false;
  try {
    ReadRun(Number, 1, false, DefinitionPos);
  } catch (const EKOLVEXEngineError&) {
    return false;
  }
  return true;
}

bool TKOLVEXBufferedFile::CacheBlockCopy(int32_t Number, uint8_t* DiskBytes, int32_t DefinitionPos) {
  if (Number <= 0 || Number > BlocksOnDisk() || FindCachedBuffer(Number) != nullptr ||
      AppendedBlock(Number) != nullptr || ChangedBlock(Number) != nullptr)
    return false;
  DistributeBlock(Number, DiskBytes, DefinitionPos);
  return true;
}

int32_t TKOLVEXBufferedFile::ReadBlocksPastCache(int32_t First, int32_t Count, uint8_t* Dest) {
  if (First <= 0 || Count <= 0) return 0;
  const int32_t disk = DiskBlockSize();
  if (disk <= 0 || Count > INT32_MAX / disk) RaiseBuffersCorrupt();
  int32_t got = 0;
  got = ReadAt(HeaderLength() + int64_t(First - 1) * disk, Dest, Count * disk, true);
  ++FCacheMisses;
  ++FReads;
  FTotalReads += got;
  return got / disk;
}

void TKOLVEXBufferedFile::WriteBlocksPastCache(int32_t First, int32_t Count, const uint8_t* DiskBytes) {
  const int32_t disk = DiskBlockSize();
  if (First <= 0 || Count <= 0 || disk <= 0 || Count > INT32_MAX / disk) RaiseBuffersCorrupt();
  for (int32_t i = 0; i < Count; ++i)
    if (FindCachedBuffer(First + i) != nullptr) RaiseBuffersCorrupt();
  WriteDiskRun(First, Count, DiskBytes);
  ++FContentGeneration;
}

void TKOLVEXBufferedFile::WriteDiskRun(int32_t First, int32_t Count, const uint8_t* DiskBytes) {
  const int32_t disk = DiskBlockSize();
  {
    FileSection section(*this);
    Seek(HeaderLength() + int64_t(First - 1) * disk, 0);
    Write(DiskBytes, Count * disk);  // raises 9218 on a failed or short write
  }
  FTableManager.SetWrittenTo();
  NoteRunWritten(First, Count);
}

bool TKOLVEXBufferedFile::ReadAheadRun(int32_t First, int32_t Count, int32_t DefinitionPos) {
  if (First <= 0 || Count <= 0 || First > BlocksOnDisk() || FindCachedBuffer(First) != nullptr) return false;
  Count = std::min(Count, BlocksOnDisk() - First + 1);
  try {
    ReadRun(First, Count, false, DefinitionPos);
  } catch (const EKOLVEXEngineError&) {
    return false;
  }
  return true;
}

void TKOLVEXBufferedFile::PutBuffer(TKOLVEXBuffer* Buffer) {
  if (Buffer == nullptr) return;
  Buffer->DecUseCount();
  if (Buffer->FIsDirty) {
    ++FContentGeneration;
    if (Buffer->FNumber == FWatchedBlock || (FWatchedAlso != 0 && Buffer->FNumber == FWatchedAlso))
      ++FWatchedBlockChanges;
    BlockChanged(*Buffer);
  }
  if (Buffer->FIsDirty && !Buffer->FWriteFlag) {
    Buffer->FWriteFlag = true;
    FWriteBuffers.push_back(Buffer);
  }
}

template <typename Staging>
void TKOLVEXBufferedFile::ReleaseStaging(Staging& Area) {
  // A kept buffer keeps its bytes too: sizing it again then costs no zero-filling.
  if (Area.capacity() > kKeptStagingBytes) Staging().swap(Area);
}

void TKOLVEXBufferedFile::ReadRun(int32_t Wanted, int32_t Count, bool Backward,
                                  int32_t DefinitionPos) {
  ++FCacheMisses;
  const int32_t disk = DiskBlockSize();
  const int32_t first = Backward ? Wanted - Count + 1 : Wanted;
  const int64_t position = HeaderLength() + int64_t(first - 1) * disk;
  const int32_t bytes = Count * disk;

  struct ReadState {
    TKOLVEXBufferedFile& File;
    ~ReadState() {
      File.FReadFilePos = 0;
      File.FReadSize = 0;
      File.ReleaseStaging(File.FReadBuffer);
    }
  } state{*this};
  if (FReadBuffer.size() < size_t(bytes)) FReadBuffer.resize(size_t(bytes));  // see ReadAheadRuns
  // One positioned read, which holds the shared file's section for itself.
  const int32_t got = ReadAt(position, FReadBuffer.data(), bytes, true);
  // Only the wanted block must be there: the rest of a run may lie past the end of the
  // file (blocks appended in the cache and not yet written), and is then not cached.
  const int32_t whole = got / disk;
  const int32_t wantedIndex = Wanted - first;
  if (wantedIndex >= whole) RaiseTableError(KOLVEX_READERR, DisplayFileName());
  ++FReads;
  FTotalReads += got;
  FReadFilePos = position;
  FReadSize = bytes;

  // The wanted block is distributed last, so that it ends at the front of the chain.
  auto distribute = [&](int32_t i) {
    DistributeBlock(first + i, FReadBuffer.data() + size_t(i) * size_t(disk), DefinitionPos);
  };
  if (Backward) {
    for (int32_t i = 0; i <= wantedIndex; ++i) distribute(i);
  } else {
    for (int32_t i = whole - 1; i >= wantedIndex; --i) distribute(i);
  }
}

void TKOLVEXBufferedFile::DistributeBlock(int32_t Number, uint8_t* DiskBytes, int32_t DefinitionPos) {
  // A block waiting in a changed run is newer than the file's (and stored plain).
  if (const uint8_t* changed = ChangedBlock(Number)) std::memcpy(DiskBytes, changed, size_t(DataBlockSize()));
  TKOLVEXBuffer* cached = FindCachedBuffer(Number);
  if (cached != nullptr) {
    if (cached->FUseCount > 0 || cached->FIsDirty || cached->FReadFlag) {
      cached->FReadFlag = false;  // the run's copy is older than the cached one
      return;
    }
    cached->Read(DiskBytes);
    cached->FIsDirty = false;
    return;
  }
  TKOLVEXBuffer* fresh = TakeFreeBuffer(Number, DefinitionPos);
  fresh->Read(DiskBytes);
  fresh->FIsDirty = false;
}

void TKOLVEXBufferedFile::ReadAheadRuns(const TBlockRun* Runs, int32_t RunCount, int32_t DefinitionPos) {
  // A file that may write to make room could write a block of a later run while an
  // earlier one is distributed; the staging of one stretch of the file guards against
  // that (see WriteRun), and so such a file reads its runs one by one.
  if (RunCount <= 1 || !ReadsRunsTogether()) {
    for (int32_t r = 0; r < RunCount; ++r) ReadAheadRun(Runs[r].First, Runs[r].Count, DefinitionPos);
    return;
  }
  constexpr int32_t kBatch = 128;
  const int32_t disk = DiskBlockSize();
  const int32_t inUse = BlocksOnDisk();
  struct ReadState {
    TKOLVEXBufferedFile& File;
    ~ReadState() { File.ReleaseStaging(File.FReadBuffer); }
  } state{*this};
  for (int32_t at = 0; at < RunCount; at += kBatch) {
    OSReadRequest requests[kBatch];
    int32_t firsts[kBatch];
    int32_t n = 0;
    size_t bytes = 0;
    for (int32_t r = at; r < std::min(RunCount, at + kBatch); ++r) {
      const TBlockRun& run = Runs[r];
      if (run.First <= 0 || run.Count <= 0 || run.First > inUse || FindCachedBuffer(run.First) != nullptr)
        continue;
      const int32_t count = std::min(run.Count, inUse - run.First + 1);
      if (int64_t(count) * disk > INT32_MAX) continue;
      firsts[n] = run.First;
      requests[n].Position = HeaderLength() + int64_t(run.First - 1) * disk;
      requests[n].Count = count * disk;
      bytes += size_t(requests[n].Count);
      ++n;
    }
    if (n == 0) continue;
    // Only grown: the staging is overwritten by the reads, and zero-filling it again after
    // a shorter read costs more than the reads' bookkeeping.
    if (FReadBuffer.size() < bytes) FReadBuffer.resize(bytes);
    size_t offset = 0;
    for (int32_t i = 0; i < n; ++i) {
      requests[i].Buffer = FReadBuffer.data() + offset;
      offset += size_t(requests[i].Count);
    }
    // A failed read is left to the blocks' own reads, as with a single run.
    ReadAtMany(requests, n);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t whole = requests[i].Done / disk;
      if (whole <= 0) continue;
      ++FCacheMisses;
      ++FReads;
      FTotalReads += requests[i].Done;
      auto* bytesOfRun = static_cast<uint8_t*>(requests[i].Buffer);
      for (int32_t b = whole - 1; b >= 0; --b)
        DistributeBlock(firsts[i] + b, bytesOfRun + size_t(b) * size_t(disk), DefinitionPos);
    }
  }
}

// --- room in the cache --------------------------------------------------------------------

bool TKOLVEXBufferedFile::MayWriteToMakeRoom() const {
  // Only an exclusive table outside a transaction: a shared table is written by its
  // table manager under the write lock, and a transaction's blocks must stay unwritten
  // until the commit so that a rollback can drop them.
  return FExclusive && !FBufferAll && !FTableManager.InTransaction();
}

TKOLVEXBuffer* TKOLVEXBufferedFile::FindReusableBuffer() {
  // Each buffer is looked at once at most: passed-over ones in use go to the front, behind
  // which the walk never comes, and dirty ones leave the chain until they are written or
  // used again. A transaction that changes thousands of blocks would else have every miss
  // walk past all of them.
  TKOLVEXBuffer* stop = FFirstBuffer;
  for (TKOLVEXBuffer* b = FLastBuffer; b != nullptr;) {
    if (!b->FIsDirty && !b->FWriteFlag && b->FUseCount == 0) return b;
    TKOLVEXBuffer* prev = b->FPrevBuffer;
    const bool last = b == stop;
    if (b->FIsDirty || b->FWriteFlag) {
      Unlink(b);
      b->FParked = true;
    } else if (!last) {
      MoveToFront(b);
    }
    if (last) break;
    b = prev;
  }
  return nullptr;
}

TKOLVEXBuffer* TKOLVEXBufferedFile::NewBuffer(int32_t Number, int32_t DefinitionPos) {
  std::unique_ptr<TKOLVEXBuffer> created = CreateBlockBuffer();
  created->Initialize(DefinitionPos);
  created->FNumber = Number;
  TKOLVEXBuffer* raw = created.get();
  InsertListed(std::move(created));
  LinkFront(raw);
  return raw;
}

TKOLVEXBuffer* TKOLVEXBufferedFile::TakeFreeBuffer(int32_t Number, int32_t DefinitionPos) {
  if (int32_t(FBuffers.Size()) < FCapacity) return NewBuffer(Number, DefinitionPos);

  // Inside a transaction the changed blocks stay until the commit, however many there are:
  // they do not count against the budget of clean blocks, or a long transaction would
  // crowd out the blocks it keeps reading (the upper levels and the pages of the index it
  // searches by) and pay a read for each of them again and again.
  if (FTableManager.InTransaction() &&
      FBuffers.Size() < FWriteBuffers.size() + size_t(std::max(1, FCleanBudget))) {
    FCapacity += BufferGrowStep();
    return NewBuffer(Number, DefinitionPos);
  }

  TKOLVEXBuffer* found = nullptr;
  if (FExclusive) {
    if (!FBufferAll) {
      found = FindReusableBuffer();
      if (found == nullptr && MayWriteToMakeRoom() && FlushBuffers()) found = FindReusableBuffer();
    }
  } else if (FBuffers.Size() > FWriteBuffers.size() + size_t(FReadAheadBuffers)) {
    found = FindReusableBuffer();
  }
  if (found == nullptr) {
    FCapacity += BufferGrowStep();
    return NewBuffer(Number, DefinitionPos);
  }
  // The buffer moves to its new number without a new allocation.
  std::unique_ptr<TKOLVEXBuffer> owned = FBuffers.Extract(found->FNumber);
  if (owned.get() != found) {
    // Not listed under its number: the table is damaged. What came out goes back.
    if (owned != nullptr) FBuffers.Insert(owned->FNumber, owned);
    RaiseBuffersCorrupt();
  }
  Unlink(found);
  found->Initialize(DefinitionPos);
  found->FNumber = Number;
  if (!FBuffers.Insert(Number, owned)) RaiseBuffersCorrupt();
  LinkFront(found);
  return found;
}

void TKOLVEXBufferedFile::FreeBuffers() {
  ++FContentGeneration;
  BlocksDropped();
  FWriteBuffers.clear();
  FFirstBuffer = FLastBuffer = nullptr;
  FBuffers.Clear();
  DropAppended();
  FChangedRuns.clear();
  FChangedBlocks = 0;
  // The cleared table keeps its slots: a cache dropped on every change another process
  // made fills up again at once.
  ReleaseStaging(FReadBuffer);
  ReleaseStaging(FWriteBuffer);
}

void TKOLVEXBufferedFile::DiscardChanges() {
  FreeBuffers();
  ReadHeader();
  const int64_t end = FileSize();
  if (GetSize() <= end) return;
  {
    FileSection section(*this);
    Seek(end, 0);
    Write(nullptr, 0);
  }
  if (FTableManager.ForceBufferFlush()) Flush();
}

void TKOLVEXBufferedFile::AdjustBuffers() {
  const int32_t limit = std::max(1, MaxBufferCount());
  while (!FBufferAll && int32_t(FBuffers.Size()) > limit) {
    TKOLVEXBuffer* victim = FindReusableBuffer();
    if (victim == nullptr && MayWriteToMakeRoom() && FlushBuffers()) victim = FindReusableBuffer();
    if (victim == nullptr) break;
    Unlist(victim);  // freed here
  }
  FCleanBudget = limit;
  FCapacity = std::max(int32_t(FBuffers.Size()), limit);
  FBuffers.Shrink(size_t(FCapacity));
  FWriteBuffers.reserve(size_t(FCapacity));
}

// --- writing ------------------------------------------------------------------------------

void TKOLVEXBufferedFile::WriteRun(size_t First, size_t Last) {
  const int32_t disk = DiskBlockSize();
  const size_t bytes = (Last - First) * size_t(disk);
  FWriteBuffer.resize(bytes);
  for (size_t i = First; i < Last; ++i) {
    TKOLVEXBuffer* b = FWriteBuffers[i];
    if (b->FUseCount > 0) RaiseBuffersCorrupt();
    b->Write(FWriteBuffer.data() + (i - First) * size_t(disk));
  }
  const int64_t position = HeaderLength() + int64_t(FWriteBuffers[First]->FNumber - 1) * disk;
  {
    FileSection section(*this);
    Seek(position, 0);
    Write(FWriteBuffer.data(), int32_t(bytes));  // raises 9218 on a failed or short write
  }
  FTableManager.SetWrittenTo();
  NoteRunWritten(FWriteBuffers[First]->FNumber, int32_t(Last - First));
  // Only now do the blocks match the disk.
  for (size_t i = First; i < Last; ++i) {
    TKOLVEXBuffer* b = FWriteBuffers[i];
    b->FIsDirty = false;
    b->FWriteFlag = false;
    if (b->FParked) {
      // Written, it may give way again: as the least recently used.
      b->FParked = false;
      LinkBack(b);
    }
    const int64_t at = HeaderLength() + int64_t(b->FNumber - 1) * disk;
    if (FReadSize > 0 && at >= FReadFilePos && at < FReadFilePos + FReadSize) {
      // A read-ahead run is being distributed and holds an older copy of this block:
      // the cached block must not take it, and should the block be dropped before its
      // turn comes, the run must give the new bytes.
      b->FReadFlag = true;
      std::memcpy(FReadBuffer.data() + (at - FReadFilePos),
                  FWriteBuffer.data() + (i - First) * size_t(disk), size_t(disk));
    }
  }
}

void TKOLVEXBufferedFile::SortWriteQueue(std::vector<TKOLVEXBuffer*>& Held) {
  // An entry whose buffer lost its queue flag was started afresh meanwhile (see
  // Initialize): it is queued again when released dirty, and else has nothing to write.
  FWriteBuffers.erase(std::remove_if(FWriteBuffers.begin(), FWriteBuffers.end(),
                                     [](const TKOLVEXBuffer* b) { return !b->IsQueued(); }),
                      FWriteBuffers.end());
  if (FExclusive) {
    auto held = std::stable_partition(FWriteBuffers.begin(), FWriteBuffers.end(),
                                      [](const TKOLVEXBuffer* b) { return b->FUseCount == 0; });
    Held.assign(held, FWriteBuffers.end());
    FWriteBuffers.erase(held, FWriteBuffers.end());
  }
  // Keyed copies sort without touching the buffers again.
  std::vector<std::pair<int32_t, TKOLVEXBuffer*>> keyed;
  keyed.reserve(FWriteBuffers.size());
  for (TKOLVEXBuffer* b : FWriteBuffers) keyed.emplace_back(b->FNumber, b);
  if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
  // Queued again after a fresh start while its old entry stayed: written once.
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  FWriteBuffers.resize(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) FWriteBuffers[i] = keyed[i].second;
}

void TKOLVEXBufferedFile::WriteRuns(size_t& First, size_t Last, size_t MaxRun) {
  while (First < Last) {
    size_t last = First + 1;
    while (last < Last && last - First < MaxRun && FWriteBuffers[last]->FNumber == FWriteBuffers[last - 1]->FNumber + 1)
      ++last;
    WriteRun(First, last);
    First = last;
  }
}

bool TKOLVEXBufferedFile::FlushBuffers() {
  // In block order, so that runs are as long as they can be; in an exclusive file held
  // blocks wait for a later flush.
  std::vector<TKOLVEXBuffer*> held;
  SortWriteQueue(held);
  if (FWriteBuffers.empty() && FAppendedCount == 0 && FChangedRuns.empty()) {
    FWriteBuffers.swap(held);
    return false;
  }

  const int32_t disk = DiskBlockSize();
  const size_t maxRun = size_t(std::max<int64_t>(1, kMaxRunBytes / std::max(1, disk)));
  if (!FChangedRuns.empty()) {
    // Cached copies of blocks of changed runs changed since: their bytes go into the runs,
    // which are written whole before the queued blocks.
    for (TKOLVEXBuffer* b : FWriteBuffers) {
      const uint8_t* changed = ChangedBlock(b->FNumber);
      if (changed == nullptr) continue;
      if (b->FUseCount > 0) RaiseBuffersCorrupt();
      std::memcpy(const_cast<uint8_t*>(changed), b->FData, size_t(DataBlockSize()));
      MarkChangedWhole(b->FNumber);
      b->FIsDirty = false;
      b->FWriteFlag = false;
      if (b->FParked) {
        b->FParked = false;
        LinkBack(b);
      }
    }
    FWriteBuffers.erase(std::remove_if(FWriteBuffers.begin(), FWriteBuffers.end(),
                                       [](const TKOLVEXBuffer* b) { return !b->FWriteFlag; }),
                        FWriteBuffers.end());
    try {
      WriteChangedRuns(maxRun);
    } catch (...) {
      FWriteBuffers.insert(FWriteBuffers.end(), held.begin(), held.end());
      throw;
    }
  }
  // Cached copies of appended blocks changed since: their bytes go into the area, which
  // is written whole between the queued blocks before it and those after it.
  size_t split = FWriteBuffers.size();
  if (FAppendedCount > 0) {
    auto number = [](const TKOLVEXBuffer* b, int32_t n) { return b->FNumber < n; };
    split = size_t(std::lower_bound(FWriteBuffers.begin(), FWriteBuffers.end(), FAppendedFirst, number) -
                   FWriteBuffers.begin());
    size_t end = split;
    for (; end < FWriteBuffers.size() && AppendedBlock(FWriteBuffers[end]->FNumber) != nullptr; ++end) {
      TKOLVEXBuffer* b = FWriteBuffers[end];
      if (b->FUseCount > 0) RaiseBuffersCorrupt();
      std::memcpy(const_cast<uint8_t*>(AppendedBlock(b->FNumber)), b->FData, size_t(FAppendedBlockSize));
      b->FIsDirty = false;
      b->FWriteFlag = false;
      if (b->FParked) {
        b->FParked = false;
        LinkBack(b);
      }
    }
    FWriteBuffers.erase(FWriteBuffers.begin() + std::ptrdiff_t(split), FWriteBuffers.begin() + std::ptrdiff_t(end));
  }
  size_t first = 0;
  try {
    WriteRuns(first, split, maxRun);
    WriteAppendedRuns(maxRun);
    WriteRuns(first, FWriteBuffers.size(), maxRun);
  } catch (...) {
    // The runs written leave the queue (and the area); the rest stays dirty and queued.
    FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + std::ptrdiff_t(first));
    FWriteBuffers.insert(FWriteBuffers.end(), held.begin(), held.end());
    ReleaseStaging(FWriteBuffer);
    throw;
  }
  // Held blocks that were skipped stay queued.
  FWriteBuffers.swap(held);
  ReleaseStaging(FWriteBuffer);
  return true;
}

// --- the appended area ----------------------------------------------------------------------

bool TKOLVEXBufferedFile::CanAppendBlocksWhole() {
  return FIsOpen && !FBufferAll && FTableManager.InTransaction() && DiskBlockSize() == DataBlockSize() &&
         DataBlockSize() > 0 && (FAppendedCount == 0 || FAppendedFirst + FAppendedCount == BlocksInUse() + 1);
}

void TKOLVEXBufferedFile::AppendBlocksWhole(const uint8_t* Data, size_t Stride, size_t Bytes, int32_t Count) {
  if (Count <= 0) return;
  if (!CanAppendBlocksWhole()) RaiseBuffersCorrupt();
  const int32_t size = DataBlockSize();
  if (FAppendedCount == 0) {
    FAppendedBytes.clear();
    FAppendedStart = 0;
    FAppendedFirst = BlocksInUse() + 1;
    FAppendedBlockSize = size;
  }
  Bytes = std::min(Bytes, size_t(size));
  const size_t at = FAppendedStart + size_t(FAppendedCount) * size_t(size);
  FAppendedBytes.resize(at + size_t(Count) * size_t(size));
  ++FContentGeneration;
  for (int32_t k = 0; k < Count; ++k) {
    const int32_t number = BlocksInUse() + 1;
    CheckFileFull();
    // A leftover of the end of a file that was cut back would be found before the area.
    if (TKOLVEXBuffer* found = FindCachedBuffer(number)) {
      if (found->FUseCount > 0 || found->FWriteFlag || found->FIsDirty) RaiseBuffersCorrupt();
      Unlist(found);
    }
    uint8_t* block = FAppendedBytes.data() + at + size_t(k) * size_t(size);
    std::memcpy(block, Data + Stride * size_t(k), Bytes);
    if (Bytes < size_t(size)) std::memset(block + Bytes, 0, size_t(size) - Bytes);
    ++FAppendedCount;
    AddEndingBlock();
  }
}

void TKOLVEXBufferedFile::WriteAppendedRuns(size_t MaxRun) {
  const size_t disk = size_t(DiskBlockSize());
  while (FAppendedCount > 0) {
    const int32_t count = int32_t(std::min(size_t(FAppendedCount), MaxRun));
    const size_t bytes = size_t(count) * disk;
    const uint8_t* from = FAppendedBytes.data() + FAppendedStart;
    if (!AppendedBlocksPlain()) {
      // The disk form is made in a copy: should the write fail, the area keeps the data bytes.
      FWriteBuffer.resize(bytes);
      std::memcpy(FWriteBuffer.data(), from, bytes);
      EncodeAppendedBlocks(FWriteBuffer.data(), count);
      from = FWriteBuffer.data();
    }
    WriteDiskRun(FAppendedFirst, count, from);
    FAppendedStart += bytes;
    FAppendedFirst += count;
    FAppendedCount -= count;
  }
  DropAppended();
}

// --- the changed runs ------------------------------------------------------------------------

namespace {

// The byte area of a changed run, handed back once its commit is done, for the next run:
// an area of this size comes fresh from the system each time, and on a busy machine
// faulting in its pages costs as much as reading the run into it. One area of at most
// kKeptRunBytes waits here.
constexpr size_t kKeptRunBytes = size_t(64) << 20;
// Areas from this size on are asked for large pages.
constexpr size_t kLargePagesFrom = size_t(4) << 20;

class TRunAreas {
 public:
  using TBytes = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;
  static TBytes Take(size_t Size) {
    TBytes area;
    {
      std::lock_guard guard(Mutex());
      if (Kept().capacity() >= Size) area.swap(Kept());
    }
    // A new area of megabytes is read into at once and walked slot by slot: large pages
    // spare most of the page faults of the read and the address look-ups of the walk.
    const bool fresh = area.capacity() < Size;
    area.resize(Size);
    if (fresh && Size >= kLargePagesFrom) OSAdviseLargePages(area.data(), area.capacity());
    return area;
  }
  static void Give(TBytes&& Area) noexcept {
    if (Area.capacity() > kKeptRunBytes) return;
    std::lock_guard guard(Mutex());
    if (Area.capacity() > Kept().capacity()) Kept().swap(Area);
  }

 private:
  // Never destroyed: a journal may give its area back while the process ends.
  static std::mutex& Mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
  }
  static TBytes& Kept() {
    static TBytes& kept = *new TBytes;
    return kept;
  }
};

}  // namespace

bool TKOLVEXBufferedFile::CanChangeBlocksWhole() {
  return FIsOpen && !FBufferAll && FTableManager.InTransaction() && DiskBlockSize() == DataBlockSize() &&
         DataBlockSize() > 0 && AppendedBlocksPlain();
}

const uint8_t* TKOLVEXBufferedFile::ChangedBlock(int32_t Number) const {
  if (FChangedRuns.empty()) return nullptr;
  auto at = FChangedRuns.upper_bound(Number);
  if (at == FChangedRuns.begin()) return nullptr;
  --at;
  if (Number - at->first >= at->second.Count) return nullptr;
  return at->second.Bytes.data() + size_t(Number - at->first) * size_t(FChangedBlockSize);
}

void TKOLVEXBufferedFile::MarkChangedWhole(int32_t Number) {
  auto at = FChangedRuns.upper_bound(Number);
  if (at == FChangedRuns.begin()) return;
  --at;
  TChangedRun& run = at->second;
  if (run.HeadBytes > 0 && Number - at->first < run.Count) run.Changes[size_t(Number - at->first)] = kChangedWhole;
}

void TKOLVEXBufferedFile::MarkHeadChanged(int32_t Number) {
  auto at = FChangedRuns.upper_bound(Number);
  if (at == FChangedRuns.begin()) return;
  --at;
  TChangedRun& run = at->second;
  if (run.HeadBytes <= 0 || Number - at->first >= run.Count) return;
  uint8_t& change = run.Changes[size_t(Number - at->first)];
  if (change == kUnchanged) change = kChangedHead;
}

uint8_t* TKOLVEXBufferedFile::ChangeBlocksWhole(int32_t First, int32_t Count, int32_t HeadBytes) {
  if (!CanChangeBlocksWhole() || First < 1 || Count < 1 || Count > BlocksOnDisk() ||
      First > BlocksOnDisk() - Count + 1)
    RaiseBuffersCorrupt();
  const size_t size = size_t(DataBlockSize());
  HeadBytes = std::clamp<int32_t>(HeadBytes, 0, int32_t(size));
  if (FChangedRuns.empty()) FChangedBlockSize = int32_t(size);
  // The span to be kept as one run: the blocks asked for and every run they reach into.
  int32_t low = First, high = First + Count - 1;
  auto from = FChangedRuns.upper_bound(First);
  if (from != FChangedRuns.begin() && std::prev(from)->first + std::prev(from)->second.Count > First) --from;
  auto to = from;
  for (; to != FChangedRuns.end() && to->first <= high; ++to) {
    low = std::min(low, to->first);
    high = std::max(high, to->first + to->second.Count - 1);
  }
  // A block the cache holds is newer than the run's or the file's copy; a held one stops it.
  std::vector<TKOLVEXBuffer*> cached;
  if (FBuffers.Size() > 0) {
    // A span far longer than the cache: its cached blocks are found among the cache's, not
    // by a look-up of every number.
    if (FBuffers.Size() * 4 < size_t(high - low + 1)) {
      FBuffers.ForEach([&](TKOLVEXBuffer* b) {
        if (b->FNumber >= low && b->FNumber <= high) cached.push_back(b);
      });
      std::sort(cached.begin(), cached.end(),
                [](const TKOLVEXBuffer* a, const TKOLVEXBuffer* b) { return a->FNumber < b->FNumber; });
    } else {
      for (int32_t n = low; n <= high; ++n)
        if (TKOLVEXBuffer* b = FindCachedBuffer(n)) cached.push_back(b);
    }
    for (const TKOLVEXBuffer* b : cached)
      if (b->FUseCount > 0) return nullptr;
  }
  TChangedRun* run = nullptr;
  if (from != to && std::next(from) == to && from->first == low && from->second.Count == high - low + 1) {
    run = &from->second;
    if (run->HeadBytes != HeadBytes) {
      // Changed under two promises: every block it holds goes into the journal whole.
      run->HeadBytes = 0;
      run->Changes.clear();
    }
  } else {
    TChangedRun fresh;
    fresh.Count = high - low + 1;
    fresh.Bytes = TRunAreas::Take(size_t(fresh.Count) * size);
    bool heads = HeadBytes > 0;
    for (auto it = from; it != to; ++it) heads = heads && it->second.HeadBytes == HeadBytes;
    if (heads) {
      // Blocks of earlier runs bring what they know below; blocks past the file's end come
      // from the cache changed, whole.
      fresh.HeadBytes = HeadBytes;
      fresh.Changes.assign(size_t(fresh.Count), kUnchanged);
    }
    // Blocks added through the cache and not yet written lie past the file's end: those
    // come from the cache below, any other block must be in the file.
    const int32_t got = std::max(0, ReadBlocksPastCache(low, fresh.Count, fresh.Bytes.data()));
    for (int32_t n = low + got; n <= high; ++n) {
      bool inRun = false;
      for (auto it = from; it != to && !inRun; ++it) inRun = n >= it->first && n - it->first < it->second.Count;
      if (!inRun && FindCachedBuffer(n) == nullptr) RaiseTableError(KOLVEX_READERR, DisplayFileName());
    }
    for (auto it = from; it != to; ++it) {
      std::memcpy(fresh.Bytes.data() + size_t(it->first - low) * size, it->second.Bytes.data(), it->second.Bytes.size());
      if (heads)
        std::memcpy(fresh.Changes.data() + size_t(it->first - low), it->second.Changes.data(),
                    it->second.Changes.size());
      FChangedBlocks -= it->second.Count;
    }
    FChangedRuns.erase(from, to);
    FChangedBlocks += fresh.Count;
    run = &FChangedRuns.emplace(low, std::move(fresh)).first->second;
  }
  bool queued = false;
  for (TKOLVEXBuffer* b : cached) {
    std::memcpy(run->Bytes.data() + size_t(b->FNumber - low) * size, b->FData,
                std::min(size, size_t(std::max(0, b->FSize))));
    // A clean copy is the file's (or the run's) bytes; a changed one differs anywhere.
    if (run->HeadBytes > 0 && (b->FIsDirty || b->FWriteFlag)) run->Changes[size_t(b->FNumber - low)] = kChangedWhole;
    queued = queued || b->FWriteFlag;
    b->FWriteFlag = false;
  }
  if (queued)
    FWriteBuffers.erase(std::remove_if(FWriteBuffers.begin(), FWriteBuffers.end(),
                                       [](const TKOLVEXBuffer* b) { return !b->FWriteFlag; }),
                        FWriteBuffers.end());
  for (TKOLVEXBuffer* b : cached) Unlist(b);  // freed here
  ++FContentGeneration;
  return run->Bytes.data() + size_t(First - low) * size;
}

void TKOLVEXBufferedFile::WriteChangedRuns(size_t MaxRun) {
  const size_t size = size_t(DataBlockSize());
  while (!FChangedRuns.empty()) {
    auto run = FChangedRuns.begin();
    TChangedRun& r = run->second;
    if (r.HeadBytes > 0 && FCapture != nullptr) {
      // A commit collecting the writes takes the run's bytes over instead of copying them,
      // and journals of most blocks only the heads that changed.
      std::shared_ptr<TChangedBytes> owner(new TChangedBytes(std::move(r.Bytes)), [](TChangedBytes* Area) {
        TRunAreas::Give(std::move(*Area));
        delete Area;
      });
      try {
        for (int32_t at = 0; at < r.Count;) {
          const int32_t count = int32_t(std::min(size_t(r.Count - at), MaxRun));
          TKOLVEXWriteHeads heads;
          heads.Stride = int32_t(size);
          heads.Width = r.HeadBytes;
          for (int32_t i = 0; i < count; ++i) {
            const size_t k = size_t(at + i);
            if (r.Changes[k] == kChangedWhole)
              heads.Whole.push_back(i);
            else if (r.Changes[k] == kChangedHead)
              heads.Heads.push_back(i);
          }
          const uint8_t* bytes = owner->data() + size_t(at) * size;
          {
            FileSection section(*this);
            Seek(HeaderLength() + int64_t(run->first + at - 1) * int64_t(size), 0);
            WriteHeads(bytes, count * int32_t(size), heads, owner);
          }
          FTableManager.SetWrittenTo();
          NoteRunWritten(run->first + at, count);
          at += count;
        }
      } catch (...) {
        r.Bytes = *owner;
        throw;
      }
    } else {
      for (int32_t at = 0; at < r.Count;) {
        const int32_t count = int32_t(std::min(size_t(r.Count - at), MaxRun));
        WriteDiskRun(run->first + at, count, r.Bytes.data() + size_t(at) * size);
        at += count;
      }
    }
    FChangedBlocks -= run->second.Count;
    TRunAreas::Give(std::move(run->second.Bytes));
    FChangedRuns.erase(run);
  }
}

void TKOLVEXBufferedFile::DropAppended() {
  FAppendedCount = 0;
  FAppendedStart = 0;
  FAppendedFirst = 0;
  FAppendedBytes.clear();
  ReleaseStaging(FAppendedBytes);
}

bool TKOLVEXBufferedFile::NextBlockPassesMaximumFileSize() {
  const int64_t limit = GetEngineSettings().MaximumFileSize;
  return limit > 0 && FileSize() + DiskBlockSize() > limit;
}

int32_t BufferCountForBudget(int32_t budgetBytes, int32_t maxCount, int32_t blockSize) {
  if (blockSize <= 0) return std::max(1, maxCount);
  return std::max(1, std::min(budgetBytes / blockSize, maxCount));
}

}  // namespace kolvex
