// The table manager: the shared state of one open table. A database keeps at most one per
// table name and every cursor of that database on the table uses it. It owns the table's
// data, index and BLOB files, counts its users, opens, creates, renames, empties and closes
// the files, holds this process's record, table and semaphore locks on the table, takes the
// table's read, write and transaction locks in the database's lock file, notices changes
// made by other processes, carries the table side of transactions, decides when headers and
// cached blocks are written, and holds the password of an enciphered table.
//
// The table manager takes no lock of its own: it is used by the thread of its session.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crypto/password.h"
#include "engine/core/locks/lock_file.h"
#include "engine/core/remote/remote_table_info.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/block_cache.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_def.h"
#include "engine/core/storage/index_definition.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/record_number_set.h"
#include "engine/core/storage/sparse_bitmap.h"

namespace kolvex {

class TKOLVEXCommitJournal;

// Record byte locks of one table's transaction past which it takes the table's whole record
// range instead: the system keeps a file's locks in a list it walks on every further lock,
// so that many single locks cost with the square of their number (a transaction editing
// 10,000 scattered records spent a tenth of its time walking the list up to 1,000). A
// voucher's save locks a handful of records, far below. The transaction lock keeps every
// other writer out of the table anyway; the range only makes another process's lock of a
// record outside the transaction's set wait too (10258 after its retries, as under a table
// lock) until the transaction ends.
inline constexpr int32_t kRecordLockEscalation = 200;


// What a table manager needs of its database and of the database's session. The database
// manager implements it (tests use a small stand-in). Session settings are asked for at
// each use, since the session may change them while tables are open.
class TKOLVEXTableManagerOwner {
 public:
  virtual ~TKOLVEXTableManagerOwner() = default;

  // --- the database -----------------------------------------------------------------
  // The folder with a trailing "/" (may be empty for the in-memory database).
  virtual std::string GetDirectory() const = 0;
  virtual bool InMemory() const = 0;
  virtual std::string ProperDatabaseName() const = 0;
  // The database's lock file; null for a remote database.
  virtual TKOLVEXDatabaseLockManager* LockManager() = 0;
  // Shared tables stay open after their last cursor closes.
  virtual bool KeepTablesOpen() const = 0;
  // The running transaction covers listed tables only (else the whole database).
  virtual bool RestrictedTransaction() const = 0;

  // --- the session ------------------------------------------------------------------
  virtual bool IsRemote() const = 0;
  virtual bool Connected() const = 0;
  virtual uint8_t LockRetries() const = 0;   // retries of a refused record/table lock
  virtual uint16_t LockWait() const = 0;     // milliseconds between them
  virtual bool StrictChangeDetection() const = 0;
  virtual bool ForceBufferFlush() const = 0;
  // Session passwords: adds one (an empty or known text changes nothing); the held
  // password with that text, or the one whose check value is Digest, or null; asks the
  // session's owner for more passwords (true: try again). DeletePassword drops a held one.
  virtual void AddPassword(const std::string& Value) = 0;
  virtual void DeletePassword(const std::string& Value) = 0;
  virtual TKOLVEXPassword* GetDataPassword(const std::string& Value) = 0;
  virtual TKOLVEXPassword* FindPasswordByDigest(const TMD5Digest& Digest) = 0;
  virtual bool AskForPassword() = 0;
};

// The description of a new table, passed through unchanged by the database manager.
struct TKOLVEXTableDefinition {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncID = -1;  // -1 is stored as 0
  std::vector<TKOLVEXFieldDefinition> Fields;
  // Position 0 the primary index (the automatic one when its first key field is 0),
  // 1..SecondaryIndexCount the secondary indexes, 31 the full-text definition.
  uint8_t SecondaryIndexCount = 0;
  std::array<TKOLVEXIndexDefinition, IndexPositionCount> Indexes{};
  bool UseTemporaryFlag = false;
  bool IsResultSet = false;
};

class TKOLVEXTableManager : public TKOLVEXTableFileOwner {
 public:
  TKOLVEXTableManager(TKOLVEXTableManagerOwner* DatabaseManager, std::string TableName);
  // Closes the table (CloseTable(true, false)) and frees the files.
  ~TKOLVEXTableManager() override;
  TKOLVEXTableManager(const TKOLVEXTableManager&) = delete;
  TKOLVEXTableManager& operator=(const TKOLVEXTableManager&) = delete;

  void Reset() {}

  // --- users and names ------------------------------------------------------------------
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() { if (FUseCount > 0) --FUseCount; }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() { if (FClientUseCount > 0) --FClientUseCount; }
  // The number of server clients that have the table open.
  uint16_t ClientUseCount() const { return FClientUseCount; }
  std::string ProperTableName() const override;
  std::string ProperDatabaseName() const override;
  bool IsRemote() const { return FDatabaseManager->IsRemote(); }
  bool Connected() const { return FDatabaseManager->Connected(); }

  // --- what the table files ask (TKOLVEXTableFileOwner) ---------------------------------
  bool InTransaction() const override { return FInTransaction; }
  bool WrittenTo() const override { return FWrittenTo; }
  // Every write to the table's files raises the table's change counter once its bytes are
  // written (see lock_file.cpp): other processes then look at the table again.
  void SetWrittenTo() override;
  bool StrictChangeDetection() const override;
  bool ForceBufferFlush() const override;
  void Encrypt(void* Buffer, int32_t BufferSize) override;
  void Decrypt(void* Buffer, int32_t BufferSize) override;
  // Finds the session's password whose check value is Value (asking for more while the
  // session's owner adds some) and keeps it; 10498 when none fits.
  void VerifyDigest(const TMD5Digest& Value) override;

  // --- files ------------------------------------------------------------------------------
  // Names, sharing, in-memory and temporary flags of the three files from the manager.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // Before the table's files take another name or go: a journal stays under the table's
  // old name, where it no longer reaches the files. So the commits whose table syncs this
  // process still runs in the background are on the disk first, a journal a dead writer
  // left is replayed while it still names these files, and the retired journals go for
  // good, durably (their retirement is not synced: a power failure could bring one back,
  // to be replayed later over other files of that name).
  void SettleJournalsBeforeFilesMove();
  // Opens the files (the use count is raised unless SystemOpen). A missing index file is
  // recreated empty (FMissingIndex); an index file that exists but cannot be read is an
  // error and is left as it is for repair. A failed open closes what it opened.
  void OpenTable(bool SystemOpen, bool DoHeaderChecks);
  // Closes the files when the last user leaves outside a transaction (unless the database
  // keeps shared tables open); an exclusive writable table is written out first.
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  // Creates the three files; a failure deletes the files it made.
  void CreateTable(const TKOLVEXTableDefinition& Definition);
  // Both settle the table's journals first (SettleJournalsBeforeFilesMove).
  void DeleteTable();
  void RenameTable(TKOLVEXTableManagerOwner* NewDatabaseManager, const std::string& NewTableName,
                   bool BackupExtensions);
  void EmptyTable();
  void EmptyIndex();
  void InternalBackupIndex(TKOLVEXTableManagerOwner* TempDatabaseManager);
  void InternalRestoreIndex(TKOLVEXTableManagerOwner* TempDatabaseManager, bool RemoveOnly,
                            bool RemoveBackup);
  // The definitions a recreated index file starts with: the automatic primary index at
  // position 0 and the full-text definition at 31.
  static void InitializeIndexDefinitions(TKOLVEXIndexFile& IndexFile);

  // --- remote tables (no files: the server's replies describe the table) -------------------
  // The static description of the table (see remote_table_info.h); a description that
  // does not hold together (definitions past the record, unknown key fields) is 15002.
  void UnpackStaticTableInfo(TKOLVEXReplyReader& Reader, int64_t ServerVersion);
  // Items 4 to 7 of a position block: slots used, last auto-increment value, last update
  // and record count.
  void AssignVariableTableInfo(const TKOLVEXCursorCounts& Info);

  // --- headers and buffers ---------------------------------------------------------------
  void ReadHeaders();
  void CheckHeaders();
  void RepairHeaders(TKOLVEXCacheCursor& Cursor, bool VerifyOnly, bool& DataValid,
                     bool& IndexValid, bool& BlobValid);
  void ClearHeaders();
  void ClearIndexHeader();
  void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                        uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                        int32_t NewLastAutoIncID);
  // Copies of the 512-byte headers (the BLOB header only with BLOB fields).
  void GetDataHeader(uint8_t* Header) const;
  void GetIndexHeader(uint8_t* Header) const;
  void GetBlobHeader(uint8_t* Header) const;
  void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
  // Writes dirty blocks, headers and definitions (nothing inside a transaction but the
  // header stamps). A written index or BLOB header makes the data header be written too,
  // so that its stamp alone tells other processes that the table changed.
  void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader, bool ForceOSFlush);
  // Drops every cached block unwritten; optionally re-reads headers and index definitions.
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  void FlushOSBuffers();
  // Compares the data header on disk with the one in memory; when another process changed
  // the table every cached block is dropped and the index and BLOB headers are re-read.
  bool PerformChangeDetection();
  // The look itself: a left-over journal, then the data header's stamp.
  bool PerformFullChangeDetection();
  // After a left-over journal was replayed (Replayed): it wrote tables in place, which
  // every process must look at again (the database-wide change counter is raised).
  void NoteReplay(bool Replayed);

  // --- locks (each lock-taking call answers whether a change was detected) ------------------
  bool LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock);
  // Numbers (ascending, each above 0) locked for the rest of the transaction, as a lock
  // and a release of each inside it would leave them, but with the bookkeeping done for
  // the run: those not held yet get their byte locks (or the record range, when the run
  // reaches the escalation at once) and go straight into the transaction's set; those
  // this manager has locked stay locked. Raises as LockRecord does for the first record
  // another holds; those locked before it stay in the transaction's set.
  bool LockRecordsForTransaction(const int32_t* Numbers, int32_t Count);
  void UnlockAll(bool TransactionLocks);
  void UnlockAllSemaphores();
  bool LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  bool CheckForRecordLock(int32_t RecordNum) const;
  bool CheckForTransactionRecordLock(int32_t RecordNum) const;
  bool RecordIsLocked(int32_t RecordNum) const { return RecordNum != 0 && CheckForRecordLock(RecordNum); }
  bool TableIsLocked() const { return FTableLock; }

  // --- transactions -----------------------------------------------------------------------
  void StartTransaction();
  void RollbackTransaction();
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  // A commit in steps, for the database's journaled commit of several tables: Prepare
  // flushes the changes into Journal (in place when it is null) and, in a restricted
  // transaction, holds the table's write lock; Finish ends the table's transaction;
  // Abort puts it back into the transaction, as a failed commit leaves it.
  void PrepareCommit(TKOLVEXCommitJournal* Journal, bool ForceFlush, bool ReleaseLocks);
  void FinishCommit(bool ReleaseLocks);
  void AbortCommit() noexcept;
  // Replays or discards a journal that a dead process left for this table (true when it
  // replayed one: every cached block is dropped and the headers read again).
  bool RecoverJournal();

  // --- passwords ----------------------------------------------------------------------------
  bool Encrypted() const;
  const std::string& Password() const { return FDataPassword.FPassword; }
  TKOLVEXPassword* GetDataPassword(const std::string& Value);
  TKOLVEXPassword* CheckForDigest(const TMD5Digest& Value);
  bool AskForPassword();
  // The check value of the session's password Value (asking for one while the session's
  // owner adds some); the password becomes the table's. 10498 when there is none.
  TMD5Digest GetDigestForPassword(const std::string& Value);

  // --- blocks for cursors ---------------------------------------------------------------------
  bool GetRecord(TKOLVEXCacheCursor* Cursor, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                 TKOLVEXRecord*& RecordToGet);
  void PutRecord(TKOLVEXRecord* RecordToRelease);
  bool GetPage(TKOLVEXCacheCursor* Cursor, int32_t DefinitionPos, int32_t PageNum,
               TKOLVEXPage*& PageToGet);
  void PutPage(TKOLVEXPage* PageToRelease);
  bool GetBlock(TKOLVEXCacheCursor* Cursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction,
                TKOLVEXBlock*& BlockToGet);
  void PutBlock(TKOLVEXBlock* BlockToRelease);
  // Free-standing blocks of the table's sizes, not in any cache.
  std::unique_ptr<TKOLVEXRecord> CreateRecord();
  std::unique_ptr<TKOLVEXPage> CreatePage(int32_t IndexPos);

  // --- the files ------------------------------------------------------------------------------
  TKOLVEXDataFile& DataFile() { return *FDataFile; }
  TKOLVEXIndexFile& IndexFile() { return *FIndexFile; }
  TKOLVEXBlobFile& BlobFile() { return *FBlobFile; }
  bool HasBlobFields() const;
  int32_t RecordSize() const;
  int32_t RecordBufferSize() const { return RecordSize(); }
  int32_t IndexPageBufferSize() const;
  int32_t BlobBlockBufferSize() const;
  int32_t LastDataUpdateStamp() const;
  int32_t LastIndexUpdateStamp() const;
  int32_t LastBlobUpdateStamp() const;  // 0 without BLOB fields
  // Moves on whenever this process drops what it holds of the table and reads the headers
  // afresh (another process's change taken in, a rollback, a recovered journal, a failed
  // write undone). The stamps may come back then to values a cursor already saw (a
  // rollback returns them to the file's, and another process's commits may raise those
  // to the same numbers): this tells the cursor that the table it read is gone all the same.
  // The next look at the files is a full one then: what was dropped may have been a
  // failed commit's, whose journal waits there to be finished.
  uint64_t ReloadCount() const { return FReloadCount; }
  void NoteReload() {
    ++FReloadCount;
    FChangesSeen = false;
  }
  int64_t DataFileSize();
  int64_t IndexFileSize();
  int64_t BlobFileSize();  // 0 without BLOB fields

  // Forwarders to the data file's header and definitions.
  int32_t RecordCount() const { return FDataFile->RecordCount(); }
  void SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
  void IncRecordCount() { FDataFile->IncRecordCount(); }
  void DecRecordCount() { FDataFile->DecRecordCount(); }
  uint16_t FieldCount() const { return FDataFile->FieldCount(); }
  uint16_t BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
  int32_t BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
  int32_t IndexPageSize() const { return FDataFile->IndexPageSize(); }
  int32_t LocaleID() const { return FDataFile->LocaleID(); }
  uint16_t UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
  uint16_t UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
  uint8_t VersionNum() const { return FDataFile->VersionNum(); }
  const std::string& Description() const { return FDataFile->Description(); }
  double LastUpdated() const { return FDataFile->LastUpdated(); }
  int32_t GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
  void SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
  int32_t GetNextRecordID() { return FDataFile->GetNextRecordID(); }
  int32_t GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
  void SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
  int32_t GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
  void SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
  int32_t GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
  int32_t GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(int32_t Value) { FDataFile->SetNextFreeRecordNumber(Value); }
  TKOLVEXFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex) {
    return FDataFile->GetFieldDefinitionByPos(FieldIndex);
  }
  TKOLVEXFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) {
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
  }
  TKOLVEXFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField) {
    return FDataFile->GetFieldDefinitionByName(NameOfField);
  }
  uint16_t GetFieldNumber(const std::string& NameOfField) {
    return FDataFile->GetFieldNumber(NameOfField);
  }
  void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TKOLVEXFieldDefinition& Buffer) {
    FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
    RefreshIndexFields();
  }
  int32_t PhysicalRecordsUsed() { return FDataFile->BlocksInUse(); }

  // Forwarders to the index file's header and definitions.
  uint8_t IndexCount() const { return FIndexFile->IndexCount(); }
  void SetIndexCount(uint8_t Value) { FIndexFile->SetIndexCount(Value); }
  bool AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }
  const TKOLVEXIndexDefinition& GetIndexDefinition(int32_t IndexPos) const {
    return FIndexFile->GetIndexDefinition(IndexPos);
  }
  void SetIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition) {
    FIndexFile->SetIndexDefinition(IndexPos, Definition);
  }
  void UpdateIndexDefinition(int32_t IndexPos, const TKOLVEXIndexDefinition& Definition) {
    FIndexFile->UpdateIndexDefinition(IndexPos, Definition);
  }
  bool IndexExists(const std::string& NewName) const { return FIndexFile->IndexExists(NewName); }
  void AddPrimaryIndex(const TKOLVEXIndexDefinition& Definition) {
    FIndexFile->AddPrimaryIndex(Definition);
  }
  void AddSecondaryIndex(const TKOLVEXIndexDefinition& Definition) {
    FIndexFile->AddSecondaryIndex(Definition);
  }
  void DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions) {
    FIndexFile->DeleteIndex(IndexPos, AdjustIndexDefinitions);
  }
  int32_t GetRootPageNumber(int32_t IndexPos) const { return FIndexFile->GetRootPageNumber(IndexPos); }
  void SetRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetRootPageNumber(IndexPos, Value);
  }
  int32_t GetDataRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetDataRootPageNumber(IndexPos, Value);
  }
  int32_t GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }
  int32_t PhysicalPagesUsed() { return FIndexFile->BlocksInUse(); }

  // Forwarders to the BLOB file's header.
  int32_t GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(int32_t Value) { FBlobFile->SetNextFreeBlockNumber(Value); }
  int32_t PhysicalBlocksUsed() { return HasBlobFields() ? FBlobFile->BlocksInUse() : 0; }

  // Cache statistics of the three files.
  int32_t DataCacheHits() const { return FDataFile->CacheHits(); }
  int32_t DataCacheMisses() const { return FDataFile->CacheMisses(); }
  int32_t DataReads() const { return FDataFile->Reads(); }
  int32_t DataWrites() const { return FDataFile->Writes(); }
  int32_t IndexCacheHits() const { return FIndexFile->CacheHits(); }
  int32_t IndexCacheMisses() const { return FIndexFile->CacheMisses(); }
  int32_t IndexReads() const { return FIndexFile->Reads(); }
  int32_t IndexWrites() const { return FIndexFile->Writes(); }
  int32_t BlobCacheHits() const { return FBlobFile->CacheHits(); }
  int32_t BlobCacheMisses() const { return FBlobFile->CacheMisses(); }
  int32_t BlobReads() const { return FBlobFile->Reads(); }
  int32_t BlobWrites() const { return FBlobFile->Writes(); }
  bool ReadOnly() const { return FReadOnly; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }

  // --- state ------------------------------------------------------------------------------------
  TKOLVEXTableManagerOwner* FDatabaseManager;
  uint16_t FUseCount = 0;
  uint16_t FClientUseCount = 0;
  std::string FTableName;
  std::string FErrorTableName;
  bool FIsOpen = false;
  // A write under the table lock holds the table's transaction byte (WriteLockTable).
  bool FTableLockWriting = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TKOLVEXTableLockManager* FTableManagerLocks = nullptr;  // none when exclusive or marked read-only
  // The file a dead committer's journal would have, worked out once per open (empty for a
  // database in memory): every read lock looks for it.
  std::string FJournalPath;
  bool FJournalPathKnown = false;
  TKOLVEXJournalWatch FJournalWatch;
  // The change counters (the table's and the database-wide one) as they stood at the last
  // full look for other processes' changes (header and journal); while both stay, nobody
  // wrote since. Forgotten whenever the files are opened or closed.
  bool FChangesSeen = false;
  uint64_t FSeenTableChanges = 0;
  uint64_t FSeenDatabaseChanges = 0;
  // The change counters as they stood at this table's last write outside a transaction
  // through a journal (FJournalCounted false: none since the files were opened): while both
  // stay, no other process wrote the table's journal files since (see
  // TKOLVEXCommitJournal::FOthersUnchanged). FJournalOwner: this table's key for them.
  bool FJournalCounted = false;
  uint64_t FJournalTableChanges = 0;
  uint64_t FJournalDatabaseChanges = 0;
  uint64_t FJournalOwner = 0;
  uint64_t FReloadCount = 0;  // see ReloadCount
  TKOLVEXRecordNumberSet FRecordLocks;
  TKOLVEXSparseBitmap FTransactionRecordLocks;
  // Locks of FRecordLocks or FTransactionRecordLocks noted without a byte lock: records a
  // transaction appended past the end the file had when it started (see LockRecord).
  TKOLVEXSparseBitmap FUnheldRecordLocks;
  // Record byte locks this manager holds in the data file.
  int32_t FByteLockedRecords = 0;
  // The transaction holds the table's whole record range in place of its record byte
  // locks (see table_manager_locks.cpp), until it ends.
  bool FRecordRangeLocked = false;
  // Record byte locks of a transaction past which it tries to take the whole range.
  int32_t FRecordLockEscalation = kRecordLockEscalation;
  // After a refused try, the count of byte locks at which the next one is made (twice as
  // many), so that a transaction kept on single locks does not pay a try per lock.
  int32_t FNextEscalationTry = 0;
  // The first record number past the data file's end when the transaction started.
  int32_t FTransactionNewRecords = 0;
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TKOLVEXSparseBitmap FSemaphoreLocks;
  bool FMissingIndex = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FCommitPrepared = false;
  bool FCommitTookWrite = false;
  TKOLVEXPassword FDataPassword;

 private:
  [[noreturn]] void Raise(uint16_t Code) const;
  // An exclusive opener takes none of the table's locks for its work, yet once open it is
  // the table's only user: a journal a crash left is finished or undone here in full,
  // under the table's read lock (which waits for a commit under way elsewhere), as a
  // shared open does, instead of being left for a look under a lock it never takes.
  void RecoverJournalBeforeExclusiveOpen(const std::string& Directory);
  // Opens the index file, or recreates it when it does not exist (see OpenTable).
  void OpenIndexFile();
  // Creates the empty index file with the default definitions under a new name and
  // renames it into place, so that an index file someone else made meanwhile is never
  // overwritten.
  void RecreateIndexFile();
  // Gives the index and BLOB files the sizes, cipher flag and fields of the data header.
  void ConfigureIndexAndBlobFiles();
  // The copy of the field definitions the index file checks its definitions against.
  void RefreshIndexFields();
  // Flushes one file: its blocks, its header when forced or blocks were written, its
  // definitions when dirty; answers whether the header was written.
  bool FlushFile(TKOLVEXBufferedFile& File, bool ForceHeader, bool AdjustBuffers, bool OSFlush,
                 bool IsIndex);
  // The name of the index backup in Database's folder.
  std::string IndexBackupName(TKOLVEXTableManagerOwner* Database) const;
  // Raises a negative result of the file registry.
  void CheckRegistry(int32_t Result) const;
  // Best-effort release of every lock still held, for the destructor.
  void ReleaseEverything() noexcept;
  void CloseFiles();
  // Sets a bit, raising the bitmap's bit count to the number first.
  static void SetLockBit(TKOLVEXSparseBitmap& Bitmap, int32_t Number);
  static std::vector<int32_t> MembersOf(const TKOLVEXSparseBitmap& Bitmap);
  // Whether a record lock may be noted without its byte lock (see table_manager_locks.cpp).
  bool MayNoteRecordLockOnly(int32_t RecordNum) const;
  // Takes the byte locks of the noted record locks: all of them, or those of FRecordLocks
  // (the ones that outlive the transaction's own locks); 10258 when one is refused.
  void HoldNotedRecordLocks(bool All);
  // Releases a record's byte lock, or only its note; false when the system refused.
  bool ReleaseRecordByteLock(int32_t RecordNum);
  // Tries once, without waiting, to exchange the transaction's record byte locks for the
  // table's whole record range; stays with the single locks when that is refused.
  void EscalateRecordLocks();
  // Gives the whole record range back at the end of the transaction, keeping byte locks of
  // the records still locked (10242 when the system could not keep one).
  void ReleaseRecordRange();

  std::unique_ptr<TKOLVEXDataFile> FDataFile;
  std::unique_ptr<TKOLVEXIndexFile> FIndexFile;
  std::unique_ptr<TKOLVEXBlobFile> FBlobFile;
  std::vector<TKOLVEXFieldDefinition> FIndexFields;
};

}  // namespace kolvex
