// The data file of a table (".dat"): its 512-byte header, its field definitions and its
// record slots, cached through the block cache; plus the byte locks of records, of the
// whole table and of the table's semaphores.
//
// File layout, all integers little-endian:
//
//   offset                    size                  content
//   0                         512                   data header (below)
//   512                       768 x FieldCount      field definitions, in field order
//   512 + 768 x FieldCount    RecordLength each     record slots 1, 2, 3, ...
//
// Data header (512 bytes):
//
//   off size  field               off size  field
//     0    4  UpdateStamp          63    8  LastUpdated (date-time - 693,594.0)
//     4    4  (reserved, zero)     71  101  Description (length byte + 100)
//     8    1  VersionNum (6)      172    1  Encrypted
//     9   16  FileSignature       173   16  Digest (password check value)
//    25    4  NextFreeRecord      189    4  LocaleID
//    29    4  NextEndingRecord    193    2  UserMajorVersion
//    33    4  LastRecordID        195    2  UserMinorVersion
//    37    4  LastAutoIncID       197    1  IsDirty (as it stood when written)
//    41    4  RecordCount         198  314  (reserved, zero)
//    45    2  RecordLength
//    47    2  FieldCount
//    49    2  BlobFieldCount
//    51    4  BlobBlockSize
//    55    4  LastBlobSignature
//    59    4  IndexPageSize
//
// Record slot (RecordLength bytes, a multiple of 8; slot n at 512 + 768 x FieldCount +
// (n - 1) x RecordLength):
//
//   off size  content
//     0    1  status: 0 live, 1 deleted (on the free chain), 3 written under cached updates
//     1    4  live: the slot's own number; deleted: the next free slot (0 = the chain
//             continues at NextEndingRecord)
//     5    4  record ID
//     9   16  MD5 record hash
//    25  ...  per stored field a null-flag byte and DataSize value bytes, at its Offset
//   ...  ...  zero up to RecordLength
//
// Invariants: NextEndingRecord - 1 slots are in the file and NextFreeRecord is 0 or one of
// them; RecordLength is the stored fields' end rounded up to 8 (32 to 65,534);
// IndexPageSize is 1,024 to 16,384 and BlobBlockSize 64 to 65,536, or the file is refused.
// The header is always plain; in an enciphered table the definitions are enciphered as
// one buffer and every slot as one buffer of RecordLength bytes, each with a fresh chain,
// so that a slot is read alone. A slot in memory is the deciphered slot on disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/md5.h"
#include "engine/core/storage/bitmap.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_file.h"

namespace kolvex {

inline constexpr int32_t DataHeaderSize = 512;
inline constexpr uint8_t DataFileVersion = 6;
// Date-time values are kept in the header less this many days.
inline constexpr double DataHeaderDateOffset = 693594.0;
inline constexpr size_t DataDescriptionMaxLength = 100;
// The sizes a header must hold to be opened are the index and BLOB files' own
// (MinIndexPageSize .. MaxIndexPageSize, MinBlobBlockSize .. MaxBlobBlockSize).

// Record status byte.
enum : uint8_t { rsLive = 0, rsDeleted = 1, rsCachedUpdate = 3 };
// The bytes of a slot that releasing it changes (status and free link): nothing past them
// is read in a deleted slot.
inline constexpr int32_t SlotHeadBytes = 5;

struct TKOLVEXDataHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored: the date-time less DataHeaderDateOffset
  std::string Description;
  bool Encrypted = false;
  TMD5Digest Digest;
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
};

// The 512-byte stored form; reserved bytes are written as zeros.
void WriteDataHeader(const TKOLVEXDataHeader& Header, uint8_t* Dest);
void ReadDataHeader(const uint8_t* Source, TKOLVEXDataHeader& Header);

class TKOLVEXDataFile;

// One cached record slot.
class TKOLVEXRecord : public TKOLVEXBuffer {
 public:
  explicit TKOLVEXRecord(TKOLVEXDataFile& DataFile);
  // With its bytes in the RoomBytes at Room.
  TKOLVEXRecord(TKOLVEXDataFile& DataFile, uint8_t* Room, int32_t RoomBytes);

  // Deciphers the slot in place when the table is enciphered, then takes it.
  void Read(uint8_t* DiskBytes) override;
  // Puts the slot out, enciphered when the table is.
  void Write(uint8_t* DiskBytes) const override;

  uint8_t Status() const { return Data()[0]; }
  void SetStatus(uint8_t Value);
  // The free-chain link of a deleted slot; 0 for any other.
  int32_t NextFreeNumber() const;
  void SetNextFreeNumber(int32_t Value);
  // Bytes 1-4 whatever the status; setting does not mark the slot dirty.
  int32_t OriginalNumber() const;
  void SetOriginalNumber(int32_t Value);
  int32_t ID() const;
  void SetID(int32_t Value);
  TMD5Digest Hash() const;
  void SetHash(const TMD5Digest& Value);

 private:
  TKOLVEXDataFile& FDataFile;
};

class TKOLVEXDataFile : public TKOLVEXBufferedFile {
 public:
  explicit TKOLVEXDataFile(TKOLVEXTableFileOwner& TableManager,
                           TKOLVEXFileRegistry* Registry = nullptr);
  ~TKOLVEXDataFile() override;

  std::string DisplayFileName() const override { return FTableManager.ProperTableName(); }

  // --- files ----------------------------------------------------------------------
  // Reads and checks the header: 12035 for a known older version, 12036 for another
  // version or a foreign signature, 8961 for more than 1,024 fields or a record length,
  // index page size or BLOB block size out of range; an enciphered table's password is
  // verified through the table manager. Then reads the definitions and sizes the cache.
  // A failed open leaves the file closed.
  void OpenFile() override;
  // Frees the definitions, then closes (dropping cached slots unwritten).
  void CloseFile() override;
  // A new empty file: version 6, the engine's signature, no slots, header dirty. The
  // definitions follow with SetFieldDefinitions, WriteHeader(true), WriteFieldDefinitions.
  void CreateFile() override;

  // --- field definitions -------------------------------------------------------------
  // Replaces the definitions and computes RecordLength. Raises 9498 for a 257th BLOB
  // field and 9477 for a record length above 65,534 (the file is then unchanged).
  void SetFieldDefinitions(uint16_t FieldCount, const TKOLVEXFieldDefinition* FieldDefinitions);
  void ReadFieldDefinitions();
  // Writes the definitions when they changed; true when written.
  bool WriteFieldDefinitions();
  // Takes FieldNum, FieldName, SubType, Description, Required, Minimum, Maximum and
  // Default from Buffer into definition FieldIndex (1-based).
  void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TKOLVEXFieldDefinition& Buffer);
  void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                    uint16_t NewUserMinorVersion, bool NewEncrypted, const TMD5Digest& NewDigest,
                    const std::string& NewDescription, int32_t NewIndexPageSize,
                    int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

  // Definition FieldIndex (1-based); -1 and -2 give RecordID and RecordHash; null when
  // there is none.
  TKOLVEXFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
  // By field number (RecordIDFieldNum, RecordHashFieldNum for the system fields) or by
  // name without regard to case; FieldPos is set to the position found. Null when none.
  TKOLVEXFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  TKOLVEXFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  // RecordIDFieldNum, RecordHashFieldNum, or the 1-based position; 0 when none.
  uint16_t GetFieldNumber(const std::string& NameOfField);

  // --- header ----------------------------------------------------------------------
  void ReadHeader() override;
  // When ForceHeader or dirty: raises the stamp, notes the time and writes the header;
  // true when written. A failed write leaves the header as it was, still dirty.
  bool WriteHeader(bool ForceHeader) override;
  // Raises the stamp in memory only (inside transactions); the header becomes dirty.
  void UpdateHeaderStamp() override;
  // Empties the table: the file is cut back to its definitions and the counters reset.
  void ClearHeader() override;
  // Raises 15878 for a locale that is not installed and 8961 for any other finding.
  void CheckHeader() override;
  bool RepairHeader(TKOLVEXCacheCursor& Cursor, bool VerifyOnly) override;
  // Re-reads the header; true when its stamp changed.
  bool CheckForChanges() override;
  const TKOLVEXDataHeader& Header() const { return FHeader; }
  // A remote table's header as its server sent it (no file behind it).
  void AssignRemoteHeader(const TKOLVEXDataHeader& Header) { FHeader = Header; }
  void GetHeader(uint8_t Header[DataHeaderSize]) const { WriteDataHeader(FHeader, Header); }

  // --- counters (setters mark the header dirty only on a change; Inc/Dec always) -------
  int32_t RecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  uint16_t FieldCount() const { return FHeader.FieldCount; }
  uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
  uint16_t RecordLength() const { return FHeader.RecordLength; }
  // The whole record slots the file holds on disk after its header, whatever the header
  // claims (a damaged count may name slots far past the end).
  int64_t SlotsOnDisk();
  // Record slots First..First+Count-1 (within BlocksInUse()) for a scan that reads each
  // once, into Staging at RecordLength() apart, deciphered: from the file in one read
  // past the cache, with every slot the cache holds taken from the cache while changed
  // slots wait to be written there. Raises 9217 when a slot is in neither.
  void ReadRecordsForScan(int32_t First, int32_t Count, std::vector<uint8_t>& Staging);
  // Caches slot Number from Record, its bytes as ReadRecordsForScan gave them, which the
  // caller knows to be the file's still, instead of reading the slot again (CacheBlockCopy).
  bool CacheRecordCopy(int32_t Number, const uint8_t* Record);
  // How many times ReadRecordsForScan read since the object was made (what a scan of a
  // table full of deleted slots costs, for its tests and benchmarks).
  int64_t ScanReads() const { return FScanReads; }
  // --- slots known to be free -----------------------------------------------------------
  // The deleted slots this process has seen, so that a scan passes over them without
  // reading them: slots released deleted through the cache, and slots a scan read found
  // deleted. It never names a slot that is in use: a slot taken back is released through
  // the cache changed and leaves it then, and whenever the cache is dropped (a rollback, a
  // failed write, another process's changes) or the file cut back, it is forgotten whole.
  // A slot it does not name may still be free; bits past its BitCount are unknown.
  const TKOLVEXBitmap& KnownFreeSlots() const { return FFreeSlots; }
  // Slot Number (1..BlocksInUse()) reads deleted in the cache's view.
  void NoteFreeSlot(int32_t Number);
  void ForgetFreeSlots() {
    FFreeSlots = TKOLVEXBitmap();
    FChainTail = 0;
  }
  // The last slot of the free chain (its link 0), when this process put it there and
  // nothing since may have changed the chain behind its back; 0 when not known. Forgotten
  // with the known free slots. A single delete puts a slot after it rather than at the
  // head, so that slots freed one by one in slot order are handed out again in that order:
  // a table emptied row by row and refilled reads in the order its new rows came. Whoever
  // follows it reads the slot first: it must still be deleted with link 0.
  int32_t KnownChainTail() const { return FChainTail; }
  void NoteChainTail(int32_t Number) { FChainTail = Number; }
  // Slot Number, its bytes at Slot in a changed run (see ChangeBlocksWhole), put on the
  // free chain deleted, as a single delete releases a cached slot: its link the chain's
  // head (0 when the chain was empty), and it the new head; the run knows its head changed
  // (MarkHeadChanged), which is all of it the commit's journal keeps.
  void ReleaseSlotInRun(uint8_t* Slot, int32_t Number);

  // Whether new slots may go to the end of the file past the cache (AppendSlotsPastCache):
  // an exclusive file outside a transaction whose free chain is empty.
  bool CanAppendSlotsPastCache() const;
  // Slots BlocksInUse()+1 .. +Count, their bytes in Slots at RecordLength() apart (as
  // they are kept in memory: enciphered here in place when the table is), written at the
  // end of the file in one system write and counted in the header. Raises 9479 when they
  // would take the file past the engine's limits (nothing is written then).
  void AppendSlotsPastCache(uint8_t* Slots, int32_t Count);
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t Value);
  // LastRecordID + 1, stored; 2,147,483,647 is followed by 1.
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t Value);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t Value);
  int32_t GetNextBlobSignature();
  // The head of the free chain, or NextEndingRecord when the chain is empty.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
  int32_t LocaleID() const { return FHeader.LocaleID; }
  uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t VersionNum() const { return FHeader.VersionNum; }
  const std::string& Description() const { return FHeader.Description; }
  bool Encrypted() const { return FHeader.Encrypted; }
  // The date-time of the last header write.
  double LastUpdated() const { return FHeader.LastUpdated + DataHeaderDateOffset; }
  bool FieldsAreDirty() const { return FFieldsAreDirty; }

  // --- byte locks (granted or not; no waiting) ------------------------------------------
  bool LockRecord(int32_t RecordNumber);
  bool UnlockRecord(int32_t RecordNumber);
  bool LockTable();
  bool UnlockTable();
  // The table's whole record range taken over the record locks held (their numbers), and
  // given back but for the records still to be held one by one.
  bool LockTableOver(const std::vector<int32_t>& HeldRecords);
  bool UnlockTableKeeping(const std::vector<int32_t>& KeptRecords);
  bool LockSemaphore(int32_t SemaphoreNumber);
  bool UnlockSemaphore(int32_t SemaphoreNumber);

  // --- the cache's questions ------------------------------------------------------------
  std::unique_ptr<TKOLVEXBuffer> CreateBlockBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void AddEndingBlock() override;
  int32_t MaxBufferCount() override;
  int32_t MaxReadAhead() override;
  int32_t DiskBlockSize() override { return FHeader.RecordLength; }
  int32_t DataBlockSize() override { return FHeader.RecordLength; }
  int64_t HeaderLength() override { return DataHeaderSize + 768 * int64_t(FHeader.FieldCount); }
  int32_t BlocksInUse() override { return FHeader.NextEndingRecord - 1; }
  int32_t HeaderUpdateStamp() override { return FHeader.UpdateStamp; }
  int32_t RecentBufferCount() override { return 4; }
  uint8_t BufferGrowStep() override { return 64; }
  int32_t ReadAheadCount(TKOLVEXCacheCursor* Cursor, uint8_t Direction) override;
  bool AppendedBlocksPlain() override { return !Encrypted(); }
  void EncodeAppendedBlocks(uint8_t* DiskBytes, int32_t Count) override;
  // The records the cursor reads next from its index page, so that a walk in an order the
  // records are not stored in takes the table's lock once per page instead of per record.
  void ReadAheadScattered(TKOLVEXCacheCursor* Cursor, uint8_t Direction, int32_t DefinitionPos) override;
  void BlockChanged(const TKOLVEXBuffer& Buffer) override;
  void BlocksDropped() override { ForgetFreeSlots(); }

 private:
  // Raises Code naming the table and its database.
  [[noreturn]] void RaiseHeaderError(uint16_t Code) const;
  void FreeFieldDefinitions();
  void MarkHeaderDirty() { FHeader.IsDirty = true; }
  void SetCounter(int32_t& Field, int32_t Value);
  // The free slots known at close kept for the next open of the file in this process,
  // and taken back there when the header is still the one they were known with.
  void RememberFreeSlots();
  void RecallFreeSlots();
  // Cuts the file at Size (a zero-byte write there), flushed when the session asks so.
  void TruncateAt(int64_t Size);

  TKOLVEXDataHeader FHeader;
  bool FFieldsAreDirty = false;
  // Definitions 1..FieldCount live at indexes 0..FieldCount-1.
  std::vector<std::unique_ptr<TKOLVEXFieldDefinition>> FFieldDefinitions;
  TKOLVEXFieldDefinition FRecordIDField;
  TKOLVEXFieldDefinition FRecordHashField;
  // Bit n: slot n is known to be deleted (KnownFreeSlots).
  TKOLVEXBitmap FFreeSlots;
  std::vector<uint8_t> FRecordCopy;  // CacheRecordCopy's disk form of a slot
  int32_t FChainTail = 0;
  int64_t FScanReads = 0;
};

}  // namespace kolvex
