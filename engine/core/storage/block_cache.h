// The block cache under every table file. A table file (data, index, BLOB) is read and
// written in fixed-size blocks numbered from 1; TKOLVEXBufferedFile keeps them in
// TKOLVEXBuffer objects found by block number through a hash table, a most-recently-used
// chain, a write queue of dirty blocks, read-ahead of consecutive blocks in one system
// read and writes of consecutive dirty blocks, in block order, in one system write.
//
// How a table file builds on it: derive from TKOLVEXBufferedFile and supply the pure
// virtual operations (block object, sizes, counts, limits, header handling); derive the
// block object from TKOLVEXBuffer and override Initialize, Read and Write where the
// block's on-disk form differs from its data area (a block header, a cipher).
//
// Block n lives at HeaderLength() + (n - 1) * DiskBlockSize(). Invariants:
// - a number is in the table at most once; every listed buffer is in the chain;
// - a dirty buffer is never dropped or reused; it stays cached, and once released it
//   stays in the write queue, until its write has succeeded;
// - a table inside a transaction never writes to make room: its cache grows instead, and
//   its changed blocks come on top of the budget of clean blocks rather than out of it;
// - a shared file never writes to make room either; the table manager flushes it.
// The cache takes no lock of its own: its table manager serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/os/files_engine_file.h"
#include "engine/core/storage/block_table.h"

namespace kolvex {

class TKOLVEXBufferedFile;

// An allocator whose elements start uninitialised when a vector grows: for staging areas
// that are written over in full before they are used, so that growing one costs no fill.
template <typename T>
struct TUninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <typename U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* At) noexcept {
    ::new (static_cast<void*>(At)) U;
  }
  template <typename U, typename... Args>
  void construct(U* At, Args&&... Values) {
    ::new (static_cast<void*>(At)) U(std::forward<Args>(Values)...);
  }
};

// Where a file's block objects live: slots carved from chunks the file owns, handed out
// again once freed, instead of one system allocation and release per block. A transaction
// that appends a row per block caches tens of thousands of them and drops them all when
// the table closes. The memory goes back when the last slot is freed (the cache dropped
// or the file closed); until then a freed slot waits for the file's next block. A chunk
// is carved as its slots are asked for: making one touches none of its memory, which a
// table that stops short of the chunk's end never has the system fault in. Each slot
// starts with a small head naming its arena, so that deleting a block finds its way back
// (TKOLVEXBuffer's operator delete). Called under the cache's owner, like the cache.
class TKOLVEXSlotArena {
 public:
  TKOLVEXSlotArena() = default;
  ~TKOLVEXSlotArena();
  TKOLVEXSlotArena(const TKOLVEXSlotArena&) = delete;
  TKOLVEXSlotArena& operator=(const TKOLVEXSlotArena&) = delete;

  // Room for an object of Size bytes, aligned as operator new aligns.
  void* Allocate(size_t Size);
  // Slots in use, and slots made (in use or waiting to be used again).
  size_t Live() const { return FLive; }
  size_t Made() const { return FMade; }

  // The head before every object of a block class, whether it came from an arena or
  // not (Arena null: a plain allocation).
  struct alignas(16) THead {
    TKOLVEXSlotArena* Arena;
    size_t Size;
  };
  // Takes back a slot by its head.
  void Release(THead* Head);

 private:
  struct TFree {
    TFree* Next;
  };
  struct TSizeClass {
    size_t Size = 0;  // object bytes
    TFree* First = nullptr;
    size_t NextChunk = 16;   // slots in the next chunk made
    std::byte* Carve = nullptr;  // the newest chunk's slots not yet handed out
    std::byte* CarveEnd = nullptr;
  };
  void Drop();

  std::vector<TSizeClass> FClasses;
  std::vector<std::unique_ptr<std::byte[]>> FChunks;
  size_t FLive = 0, FMade = 0;
};

// What a cache asks of the cursor it reads for. The cursor implements it; a test can
// fill it in. A null cursor reads without locking and without read-ahead.
class TKOLVEXCacheCursor {
 public:
  virtual ~TKOLVEXCacheCursor() = default;
  // Called on a cache miss. False, doing nothing, for an exclusive cursor or a table
  // marked read-only; otherwise takes the table read lock when not yet held and, when it
  // was newly taken, compares the data header on disk with the one in memory. On a
  // change every cached block of the table is dropped and the answer is true.
  virtual bool ReadLockAndDetectChanges() = 0;
  // How many records ahead, in Direction (1 forward, 2 backward), are worth reading;
  // at most Capacity.
  virtual int32_t CalcReadAheadRecords(int32_t Capacity, uint8_t Direction) = 0;
  // The same for a scan that reads records in physical order outside the cursor's own
  // navigation (a filter being evaluated); 0 when no such scan runs.
  virtual int32_t CalcScanReadAheadRecords(int32_t /*Capacity*/, uint8_t /*Direction*/) { return 0; }
  // The numbers of up to Capacity records the cursor reads next in Direction, after the
  // current one, as far as it knows them without a read (its current index page); how
  // many were put into Numbers.
  virtual int32_t UpcomingRecords(int32_t* /*Numbers*/, int32_t /*Capacity*/, uint8_t /*Direction*/) {
    return 0;
  }
  // How many BLOB blocks of the BLOB being read are still needed; at most Capacity.
  virtual int32_t CalcReadAheadBlocks(int32_t Capacity) = 0;
  // One line of the verify or repair log.
  virtual void DoLog(const std::string& LogMessage) = 0;
};

// What a table file asks of the table that owns it (the table manager).
class TKOLVEXTableFileOwner {
 public:
  virtual ~TKOLVEXTableFileOwner() = default;
  virtual std::string ProperTableName() const = 0;
  virtual std::string ProperDatabaseName() const = 0;
  // The table takes part in an open transaction: nothing may reach the disk before the
  // commit, so that a rollback can drop it.
  virtual bool InTransaction() const = 0;
  // A header or block was written since the table was opened.
  virtual bool WrittenTo() const = 0;
  virtual void SetWrittenTo() = 0;
  // The session's settings: change detection only at lock time; flush every write to
  // the operating system at once.
  virtual bool StrictChangeDetection() const = 0;
  virtual bool ForceBufferFlush() const = 0;
  // The cipher of an enciphered table, in place; each call starts a fresh chain.
  virtual void Encrypt(void* Buffer, int32_t BufferSize) = 0;
  virtual void Decrypt(void* Buffer, int32_t BufferSize) = 0;
  // Finds the session's password whose check value is Digest (asking for one when none
  // fits) and keeps it as the table's; raises 10498 when the caller gives up.
  virtual void VerifyDigest(const TMD5Digest& Digest) = 0;
};

// One cached block: its data area and its state in the cache.
class TKOLVEXBuffer {
 public:
  // Sized to the owner's DataBlockSize.
  explicit TKOLVEXBuffer(TKOLVEXBufferedFile& BufferedFile);
  // The same, its data area the RoomBytes at Room (right behind the object, in the slot
  // that holds it) while they are enough.
  TKOLVEXBuffer(TKOLVEXBufferedFile& BufferedFile, uint8_t* Room, int32_t RoomBytes);
  virtual ~TKOLVEXBuffer() = default;
  // A file's own blocks are made with `new (File) TBlock(File)` in its CreateBlockBuffer and
  // live in its slot arena; any other block is allocated as usual. Either is deleted as usual.
  static void* operator new(size_t Size);
  static void* operator new(size_t Size, TKOLVEXBufferedFile& File);
  static void operator delete(void* Object);
  static void operator delete(void* Object, TKOLVEXBufferedFile& File);
  // Construction in a slot taken from the file's arena beforehand (with room behind the
  // object for its data area); deleted as usual.
  static void* operator new(size_t Size, void* Slot) noexcept;
  static void operator delete(void* Object, void* Slot);
  TKOLVEXBuffer(const TKOLVEXBuffer&) = delete;
  TKOLVEXBuffer& operator=(const TKOLVEXBuffer&) = delete;

  // Takes Source's dirty flag, its number and min(both sizes) bytes.
  virtual void Copy(const TKOLVEXBuffer& Source);
  // Size() bytes in, marking the buffer dirty; Size() bytes out.
  virtual void CopyBuffer(const void* Source);
  virtual void CopyToBuffer(void* Dest) const;
  // Zero-fills the data area and clears the dirty, queued and read-skip flags. The
  // definition position tells an index page its index.
  virtual void Initialize(int32_t DefinitionPos);
  // Takes the block from its on-disk form (DiskBlockSize bytes, which it may change in
  // place, e.g. to decipher them). The cache calls it only on a buffer that is neither
  // held, dirty nor marked to skip, and marks the buffer clean afterwards.
  virtual void Read(uint8_t* DiskBytes);
  // Puts the block's on-disk form (DiskBlockSize bytes) into DiskBytes. The buffer stays
  // dirty: the cache marks it clean only once the system write has succeeded.
  virtual void Write(uint8_t* DiskBytes) const;
  // Compare Size() bytes.
  virtual bool IsEqualTo(const TKOLVEXBuffer& Other) const;
  virtual bool IsEqualToBuffer(const void* Bytes) const;

  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void ClearUseCount() { FUseCount = 0; }
  uint16_t UseCount() const { return FUseCount; }

  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t Size() const { return FSize; }
  // Resizes the data area; the allocation never shrinks.
  void SetSize(int32_t Value);
  // Data areas up to this size live inside the object.
  static constexpr int32_t kInlineBytes = 64;

  uint8_t* Data() { return FData; }
  const uint8_t* Data() const { return FData; }
  bool IsDirty() const { return FIsDirty; }
  // Changes made through Data() must be announced with MarkDirty.
  void MarkDirty() { FIsDirty = true; }
  bool IsQueued() const { return FWriteFlag; }
  TKOLVEXBufferedFile& BufferedFile() const { return FBufferedFile; }

 protected:
  TKOLVEXBufferedFile& FBufferedFile;
  bool FIsDirty = false;    // changed since read or written
  bool FWriteFlag = false;  // in the write queue
  // Left out of the recency chain while it waits to be written: a search for a block to
  // reuse then never walks past it again (see FindReusableBuffer).
  bool FParked = false;
  // Written while a read-ahead run covering it was being distributed: the run's copy of
  // this block is older, so the distribution must not take it.
  bool FReadFlag = false;
  uint16_t FUseCount = 0;  // holders between GetBuffer and PutBuffer
  int32_t FNumber = 0;
  // The data area: bytes inside the object while they fit there, or behind it in its slot
  // (a record: see TKOLVEXDataFile::CreateBlockBuffer), so that the slot of a record costs
  // no allocation of its own (a large transaction caches thousands), else FHeap.
  uint8_t* FData = nullptr;
  std::unique_ptr<uint8_t[]> FHeap;
  alignas(8) uint8_t FInline[kInlineBytes];
  int32_t FBufferSize = 0;  // allocated bytes
  int32_t FSize = 0;        // bytes in use

 private:
  friend class TKOLVEXBufferedFile;
  TKOLVEXBuffer* FNextBuffer = nullptr;  // towards the least recently used end
  TKOLVEXBuffer* FPrevBuffer = nullptr;  // towards the most recently used end
};

class TKOLVEXBufferedFile : public TKOLVEXEngineFile {
 public:
  // TableManager is borrowed and must outlive the file.
  explicit TKOLVEXBufferedFile(TKOLVEXTableFileOwner& TableManager,
                               TKOLVEXFileRegistry* Registry = nullptr);
  ~TKOLVEXBufferedFile() override;

  // --- blocks -------------------------------------------------------------------
  // The block BufferNumber, held (use count + 1) until PutBuffer. BlocksInUse() + 1 is
  // a new zero-filled block appended at the end, without a read (CheckFileFull first).
  // False, with Buffer null, when the cache miss found that another process changed the
  // table: every cached block was dropped and the caller must start again. Direction
  // 1 forward, 2 backward, 0 none; read-ahead needs ReadAhead and a direction.
  // Raises the file's corruption error for 0, a negative number or a number past the
  // new block, and 9217 when the file ends before the wanted block.
  bool GetBuffer(TKOLVEXCacheCursor* Cursor, int32_t DefinitionPos, int32_t BufferNumber,
                 bool ReadAhead, uint8_t Direction, TKOLVEXBuffer*& Buffer);
  // Releases a block got before; a dirty one joins the write queue. Null is ignored.
  void PutBuffer(TKOLVEXBuffer* Buffer);
  // Writes the queued dirty blocks in block order, in runs of consecutive numbers; true
  // when anything was written. A failed write raises 9218 and leaves every block it did not write
  // dirty and queued, so that a later flush writes it or FreeBuffers drops it.
  bool FlushBuffers();
  // Drops every cached block without writing (appended blocks kept whole too).
  void FreeBuffers();
  // Brings the cache down to MaxBufferCount() (dropping clean blocks only).
  void AdjustBuffers();
  // After a failed flush or commit: drops every cached block, re-reads the header and
  // cuts off what a failed write left past the blocks the header counts, so that the
  // cache, the header and the file agree again. Call it under the table's write lock.
  void DiscardChanges();
  // Zeroes the statistics and sizes the cache from the limits (on open and create).
  virtual void InitializeBuffers();

  // --- a run of new blocks kept whole ---------------------------------------------
  // A transaction that appends thousands of blocks in a row would otherwise hold a cached
  // block object for each, looked up, queued, written and freed one by one. Such a run is
  // kept instead as one area of data bytes, the blocks' numbers following on from each
  // other up to BlocksInUse(). GetBuffer still hands out any of them (a copy cached from
  // the area; a changed copy goes back into the area when the flush comes), scans read
  // them from there (AppendedBlock), and the next flush writes them where and as the cached
  // blocks would have been written. A rollback drops them with the cache.
  // Whether Count blocks may be added to the area now: inside a transaction, the area
  // empty or reaching up to the last block in use, and blocks stored as their data bytes.
  bool CanAppendBlocksWhole();
  // Adds Count new blocks at the end of the file (BlocksInUse() + 1 on): block k's data
  // area is Bytes bytes from Data + k * Stride, zeros after. Checks each block as GetBuffer
  // does a new one (CheckFileFull), so that a full file raises after the blocks that fit.
  void AppendBlocksWhole(const uint8_t* Data, size_t Stride, size_t Bytes, int32_t Count);
  // The data bytes of block Number while it waits in the area, else null.
  const uint8_t* AppendedBlock(int32_t Number) const {
    return FAppendedCount > 0 && Number >= FAppendedFirst && Number - FAppendedFirst < FAppendedCount
               ? FAppendedBytes.data() + FAppendedStart + size_t(Number - FAppendedFirst) * size_t(FAppendedBlockSize)
               : nullptr;
  }
  int32_t AppendedFirst() const { return FAppendedFirst; }
  int32_t AppendedCount() const { return FAppendedCount; }
  // The last block the file itself may be read for: the ones past it wait in the area, and
  // what the file holds there is older (left over from an earlier end) or nothing.
  int32_t BlocksOnDisk() { return FAppendedCount > 0 ? FAppendedFirst - 1 : BlocksInUse(); }

  // --- runs of blocks changed whole -------------------------------------------------
  // A transaction that changes tens of thousands of existing blocks in a row (a DELETE
  // releasing its slots) would otherwise cache a block object for each, look it up, queue,
  // sort, write and free it one by one. Such a run is kept instead as one area of data
  // bytes, read from the file in one system read; the caller changes the bytes in place,
  // and the next flush writes them as the cached blocks would have been written. GetBuffer
  // still hands out any of them (a copy cached from the area; a changed copy goes back into
  // the area when the flush comes), scans read them from there, and a rollback drops them
  // with the cache.
  // Whether blocks may be changed so now: inside a transaction, blocks stored as their
  // data bytes.
  bool CanChangeBlocksWhole();
  // The data bytes of blocks First..First+Count-1, DataBlockSize() apart, as the cache sees
  // them, for the caller to change in place; they count as changed from now on. The blocks
  // must lie before any appended area, and those past the file's end be cached (added and
  // not yet written). A block the cache holds is taken over from it (its changes included).
  // Null, changing nothing, when one of them is held. HeadBytes above 0 promises that the
  // caller changes no byte of a block past its first HeadBytes, tells each block whose head
  // it changed (MarkHeadChanged), and that such a block means nothing past its head any
  // more (a released slot): the commit's journal then keeps only those heads (see
  // TKOLVEXWriteHeads). Blocks the cache had changed, or whose cached copies change later,
  // go into the journal whole.
  uint8_t* ChangeBlocksWhole(int32_t First, int32_t Count, int32_t HeadBytes = 0);
  // Block Number of a run taken with HeadBytes had its head changed by the caller.
  void MarkHeadChanged(int32_t Number);
  // The data bytes of block Number while it waits in a changed run, else null.
  const uint8_t* ChangedBlock(int32_t Number) const;
  // Blocks waiting in changed runs.
  int32_t ChangedBlockCount() const { return FChangedBlocks; }

  void OpenFile() override;   // when not open
  void CloseFile() override;  // drops the cached blocks unwritten, then closes
  void CreateFile() override;

  std::string TableName() const { return FTableManager.ProperTableName(); }
  std::string ProperDatabaseName() const { return FTableManager.ProperDatabaseName(); }
  // HeaderLength() + BlocksInUse() * DiskBlockSize().
  int64_t FileSize();
  TKOLVEXTableFileOwner& TableManager() const { return FTableManager; }

  // The table is enciphered: the header and every whole block of this file pass through
  // the owner's cipher. The table manager sets it for the BLOB and index files before
  // they are opened or created; the data file keeps the flag in its own header.
  bool FEncrypted = false;
  // A block's disk bytes deciphered after a read / enciphered before a write, in place,
  // when FEncrypted.
  void DecipherBlock(uint8_t* DiskBytes, int32_t Size);
  void EncipherBlock(uint8_t* DiskBytes, int32_t Size);

  // --- what a table file supplies -------------------------------------------------
  virtual std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Raises 9479 when no block may be appended (see NextBlockPassesMaximumFileSize).
  virtual void CheckFileFull() = 0;
  // Counts one more block at the end of the file (in the header).
  virtual void AddEndingBlock() = 0;
  // Usually BufferCountForBudget of the engine's budget for this kind of file.
  virtual int32_t MaxBufferCount() = 0;
  virtual int32_t MaxReadAhead() { return 1; }
  virtual int32_t DiskBlockSize() = 0;
  virtual int32_t DataBlockSize() = 0;
  virtual int64_t HeaderLength() = 0;
  // Blocks in the file, free ones included.
  virtual int32_t BlocksInUse() = 0;
  virtual int32_t HeaderUpdateStamp() = 0;
  // How many entries of the recent-use chain are checked before the table lookup.
  virtual int32_t RecentBufferCount() = 0;
  virtual uint8_t BufferGrowStep() = 0;
  // Blocks to read in one run for Cursor in Direction; 1 here.
  virtual int32_t ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t Direction);
  // After a miss that read one block for Cursor in Direction (read-ahead asked for, but
  // no run of consecutive blocks to read), while the lock the miss took is still held:
  // reads blocks the cursor will want next that lie elsewhere. Nothing here.
  virtual void ReadAheadScattered(TKOLVEXCacheCursor* /*Cursor*/, uint8_t /*Direction*/,
                                  int32_t /*DefinitionPos*/) {}

  virtual void ReadHeader() = 0;
  // Writes the header when ForceHeader or when it changed; true when written.
  virtual bool WriteHeader(bool ForceHeader) = 0;
  virtual void UpdateHeaderStamp() = 0;
  // Cuts the file back to its header.
  virtual void ClearHeader();
  virtual void CheckHeader() = 0;
  // Logs each finding through Cursor and, unless VerifyOnly, mends it; true when
  // nothing was found.
  virtual bool RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) = 0;
  // True when the header on disk changed since it was read (the header is re-read).
  virtual bool CheckForChanges() = 0;
  // A held block released changed, before it joins the write queue.
  virtual void BlockChanged(const TKOLVEXBuffer& /*Buffer*/) {}
  // Every cached block was dropped unwritten (a rollback, a failed write, another
  // process's changes): the blocks may now read as the file has them.
  virtual void BlocksDropped() {}

  // --- statistics and state ---------------------------------------------------------
  int32_t CacheHits() const { return FCacheHits; }
  int32_t CacheMisses() const { return FCacheMisses; }
  int32_t Reads() const { return FReads; }
  int64_t TotalReads() const { return FTotalReads; }
  int32_t Writes() const { return FWrites; }
  // Runs of blocks written since the object was made (never reset), and the blocks the
  // last of them wrote: First..First + Count - 1 (Count 0 before any). Together they tell a
  // writer exactly which blocks its write put in the file.
  uint64_t RunsWritten() const { return FRunsWritten; }
  // Of the changes ContentGeneration counts, those that were a block WatchBlock named
  // (one, or two: a deleted record's slot and the free chain's last it is linked after)
  // released changed: while the two counts move together, no other block changed.
  void WatchBlock(int32_t Number, int32_t Also = 0) {
    FWatchedBlock = Number;
    FWatchedAlso = Also;
  }
  uint64_t WatchedBlockChanges() const { return FWatchedBlockChanges; }
  int32_t LastWrittenFirst() const { return FLastWrittenFirst; }
  int32_t LastWrittenCount() const { return FLastWrittenCount; }
  int32_t BufferCount() const { return int32_t(FBuffers.Size()); }
  int32_t BufferCapacity() const { return FCapacity; }
  int32_t WriteQueueCount() const { return int32_t(FWriteBuffers.size()); }
  int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
  // True while blocks changed in the cache wait to be written: only then can a cached
  // block differ from the file (a block is changed only while held, and joins the write
  // queue when it is released).
  bool HasUnwrittenBlocks() const {
    return !FWriteBuffers.empty() || FBufferAll || FAppendedCount > 0 || !FChangedRuns.empty();
  }
  // Moves on whenever what the cache holds may stop matching a copy taken of the blocks
  // earlier: a changed block released, a block added at the end, the cache dropped.
  uint64_t ContentGeneration() const { return FContentGeneration; }
  // The cached block of that number, or null; neither holds it nor counts.
  TKOLVEXBuffer* FindCachedBuffer(int32_t Number) const;

  // Never evict (the index file of a result set on disk keeps every page).
  bool FBufferAll = false;

  // Where this file's block objects live (see TKOLVEXBuffer's operator new); it must
  // outlive every cached block, so it comes before the table of them.
  TKOLVEXSlotArena& SlotArena() { return FSlotArena; }

 protected:
  // Holds the shared file's section across a seek and the transfer that follows it.
  class FileSection {
   public:
    explicit FileSection(TKOLVEXEngineFile& File) : FFile(File) { FFile.LockFile(); }
    ~FileSection() { FFile.UnlockFile(); }
    FileSection(const FileSection&) = delete;
    FileSection& operator=(const FileSection&) = delete;

   private:
    TKOLVEXEngineFile& FFile;
  };

  // Size bytes at Offset (a header or another fixed area ahead of the blocks), read under
  // the file section and deciphered when FEncrypted.
  void ReadFileArea(int64_t Offset, uint8_t* Buffer, int32_t Size);
  // Enciphers Buffer in place when FEncrypted and writes it at Offset under the section.
  void WriteFileArea(int64_t Offset, uint8_t* Buffer, int32_t Size);
  // True when one more disk block would take the file past the engine's maximum size.
  bool NextBlockPassesMaximumFileSize();
  // Reads block Number into the cache unless it is there already or lies outside the
  // file; false when it was not read (a failed read is left to the block's own read).
  bool ReadAheadBlock(int32_t Number, int32_t DefinitionPos);
  // Caches block Number from DiskBytes, a copy of its bytes in the file the caller knows
  // to be current (taken in place, as a read's), instead of reading it; false, nothing
  // done, when it is cached already, lies outside the file or waits unwritten.
  bool CacheBlockCopy(int32_t Number, uint8_t* DiskBytes, int32_t DefinitionPos);
  // Reads blocks First..First+Count-1 into the cache in one system read (those cached
  // already keep their copy); false when nothing was read: First is cached or outside the
  // file, or the read failed (left to the blocks' own reads).
  bool ReadAheadRun(int32_t First, int32_t Count, int32_t DefinitionPos);
  // Reads each run of Runs (First, Count) as ReadAheadRun would, with the runs' system
  // reads handed over together, which costs one system call rather than one per run.
  struct TBlockRun {
    int32_t First = 0;
    int32_t Count = 0;
  };
  void ReadAheadRuns(const TBlockRun* Runs, int32_t RunCount, int32_t DefinitionPos);
  // True when ReadAheadRuns hands its runs over together: a separate run then costs
  // little more than a longer one, and a gap read along costs a cached block each.
  bool ReadsRunsTogether() const { return !MayWriteToMakeRoom(); }
  // Reads blocks First..First+Count-1 as the file holds them into Dest (Count disk blocks)
  // in one system read, past the cache: for a scan that looks at each block once and
  // must not push out what the cache holds. The whole blocks read (the file may end
  // sooner); counted as one read.
  int32_t ReadBlocksPastCache(int32_t First, int32_t Count, uint8_t* Dest);
  // Only an exclusive file outside a transaction writes blocks whenever it likes.
  bool MayWriteToMakeRoom() const;
  // Writes Count blocks' disk bytes at block First in one system write past the cache
  // (none of them may be cached), counted as one write.
  void WriteBlocksPastCache(int32_t First, int32_t Count, const uint8_t* DiskBytes);
  // Writes Count blocks' disk bytes at block First in one system write, counted as one.
  void WriteDiskRun(int32_t First, int32_t Count, const uint8_t* DiskBytes);
  // Whether appended blocks are stored as their data bytes stand; else EncodeAppendedBlocks
  // puts Count of them into their disk form in place, as their cached blocks' Write would.
  virtual bool AppendedBlocksPlain() { return true; }
  virtual void EncodeAppendedBlocks(uint8_t* /*DiskBytes*/, int32_t /*Count*/) {}

  TKOLVEXTableFileOwner& FTableManager;

 private:
  // A buffer for block Number, listed and at the front of the chain: a new one while
  // the capacity allows, else a clean unheld one reused, else the capacity grows.
  TKOLVEXBuffer* TakeFreeBuffer(int32_t Number, int32_t DefinitionPos);
  TKOLVEXBuffer* NewBuffer(int32_t Number, int32_t DefinitionPos);
  // The least recently used buffer that may be dropped, or null. Buffers passed over
  // (dirty, queued or held) move to the front of the chain, so that a cache full of a
  // transaction's changes is not walked again on every miss.
  TKOLVEXBuffer* FindReusableBuffer();
  // Removes a buffer from the table (raising when it is missing) and the chain.
  void Unlist(TKOLVEXBuffer* Buffer);
  void InsertListed(std::unique_ptr<TKOLVEXBuffer> Buffer);
  // Sorts the write queue by block number; an exclusive file leaves held blocks out of
  // it (into Held), to be written by a later flush.
  void SortWriteQueue(std::vector<TKOLVEXBuffer*>& Held);
  void LinkFront(TKOLVEXBuffer* Buffer);
  void LinkBack(TKOLVEXBuffer* Buffer);
  void Unlink(TKOLVEXBuffer* Buffer);
  void MoveToFront(TKOLVEXBuffer* Buffer);
  // Takes a block read in a run into the cache, unless the cached copy is newer.
  void DistributeBlock(int32_t Number, uint8_t* DiskBytes, int32_t DefinitionPos);
  // Reads Count blocks around Wanted in one system read and caches them.
  void ReadRun(int32_t Wanted, int32_t Count, bool Backward, int32_t DefinitionPos);
  // Writes Queue[First, Last) as one run.
  void WriteRun(size_t First, size_t Last);
  // Writes the queue's runs from First up to Last; First moves past each run written.
  void WriteRuns(size_t& First, size_t Last, size_t MaxRun);
  // Writes the appended area in runs of at most MaxRun blocks, each run leaving the area
  // once written; the area is empty afterwards.
  void WriteAppendedRuns(size_t MaxRun);
  // Drops the appended area, giving back its memory when it is large.
  void DropAppended();
  // Writes the changed runs in runs of at most MaxRun blocks; each run leaves the area once
  // all of it is written.
  void WriteChangedRuns(size_t MaxRun);
  template <typename Staging>
  void ReleaseStaging(Staging& Area);

  std::vector<uint8_t> FReadBuffer;   // read staging
  uint64_t FContentGeneration = 0;
  int32_t FReadSize = 0;              // bytes of the read in progress, else 0
  int64_t FReadFilePos = 0;           // its file position, else 0
  // Write staging: every block's Write fills its whole disk block, so the area is never
  // zero-filled as it grows.
  std::vector<uint8_t, TUninitializedAllocator<uint8_t>> FWriteBuffer;
  TKOLVEXBuffer* FFirstBuffer = nullptr;  // most recently used
  TKOLVEXBuffer* FLastBuffer = nullptr;   // least recently used
  TKOLVEXSlotArena FSlotArena;            // declared before the blocks it holds
  TBlockTable<TKOLVEXBuffer> FBuffers;  // by number, owning
  int32_t FCapacity = 1;                                 // the cache size in blocks
  // MaxBufferCount() as last taken (open, AdjustBuffers): the clean blocks a transaction
  // keeps besides the changed ones it may not write yet.
  int32_t FCleanBudget = 1;
  std::vector<TKOLVEXBuffer*> FWriteBuffers;             // the write queue
  int32_t FCacheHits = 0, FCacheMisses = 0, FReads = 0;
  int64_t FTotalReads = 0;
  int32_t FWrites = 0;
  uint64_t FRunsWritten = 0;
  int32_t FWatchedBlock = 0, FWatchedAlso = 0;
  uint64_t FWatchedBlockChanges = 0;
  int32_t FLastWrittenFirst = 0, FLastWrittenCount = 0;
  void NoteRunWritten(int32_t First, int32_t Count) {
    ++FWrites;
    ++FRunsWritten;
    FLastWrittenFirst = First;
    FLastWrittenCount = Count;
  }
  int32_t FReadAheadBuffers = 1;
  // The appended area (see CanAppendBlocksWhole): blocks FAppendedFirst on, FAppendedCount
  // of them, FAppendedBlockSize data bytes each from FAppendedStart on (the front written
  // by a failed flush leaves by moving FAppendedStart on).
  std::vector<uint8_t, TUninitializedAllocator<uint8_t>> FAppendedBytes;
  size_t FAppendedStart = 0;
  int32_t FAppendedFirst = 0;
  int32_t FAppendedCount = 0;
  int32_t FAppendedBlockSize = 0;
  // The changed runs (see CanChangeBlocksWhole) by their first block, and the blocks in them.
  using TChangedBytes = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;
  struct TChangedRun {
    int32_t Count = 0;
    TChangedBytes Bytes;  // Count data blocks
    // With HeadBytes above 0 (see ChangeBlocksWhole): per block what changed.
    int32_t HeadBytes = 0;
    std::vector<uint8_t> Changes;
  };
  enum : uint8_t { kUnchanged = 0, kChangedHead = 1, kChangedWhole = 2 };
  // Marks a block of a changed run as changed past its head.
  void MarkChangedWhole(int32_t Number);
  std::map<int32_t, TChangedRun> FChangedRuns;
  int32_t FChangedBlocks = 0;
  int32_t FChangedBlockSize = 0;  // data bytes per block while runs wait
};

// How many buffers of `blockSize` bytes fit a cache budget of `budgetBytes`: at least 1
// and at most `maxCount` (the count alone when the block size is not known yet).
int32_t BufferCountForBudget(int32_t budgetBytes, int32_t maxCount, int32_t blockSize);

}  // namespace kolvex
