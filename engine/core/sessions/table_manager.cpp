// The table manager: files, headers, flushing, change detection, passwords and blocks.
// Locks and transactions are in table_manager_locks.cpp.
#include "engine/core/sessions/table_manager.h"

#include "engine/core/crypto/encryption.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/os/os_files.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/commit_journal.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/engine_settings.h"
#include "engine/core/storage/index_file.h"
#include "engine/core/storage/index_page.h"
#include "engine/core/storage/swap_intent.h"
#include "engine/core/text/names.h"

namespace kolvex {
namespace {

TKOLVEXEngineSettings& Settings() { return GetEngineSettings(); }

// Where a missing index file is built before it is renamed into place.
constexpr const char* kNewIndexFileExtension = ".ix$";

// The full-text definition a table starts with when it has no text-indexed fields.
TKOLVEXIndexDefinition EmptyFullTextDefinition() {
  TKOLVEXIndexDefinition d;
  d.IndexName = FullTextIndexName;
  d.KeySize = 68;
  d.KeyUnique = false;
  d.KeyDescending = false;
  d.KeyCaseInsensitive = false;
  d.KeyCompressionType = icFull;
  d.KeyFieldCount = 0;
  d.NoKeyStatistics = true;
  d.IndexChanged = false;
  d.RemoveIndex = false;
  return d;
}

}  // namespace

TKOLVEXTableManager::TKOLVEXTableManager(TKOLVEXTableManagerOwner* DatabaseManager,
                                         std::string TableName)
    : FDatabaseManager(DatabaseManager),
      FTableName(std::move(TableName)),
      FDataFile(std::make_unique<TKOLVEXDataFile>(*this)),
      FIndexFile(std::make_unique<TKOLVEXIndexFile>(*this)),
      FBlobFile(std::make_unique<TKOLVEXBlobFile>(*this)) {
  FTransactionRecordLocks.FBitCount = 8192;
  FUnheldRecordLocks.FBitCount = 8192;
  FSemaphoreLocks.FBitCount = int32_t(Settings().SemaphoreLockRange);
}

TKOLVEXTableManager::~TKOLVEXTableManager() {
  try {
    CloseTable(true, false);
  } catch (...) {
    // A destructor must not throw; what could not be closed cleanly is released below.
  }
  ReleaseEverything();
}

std::string TKOLVEXTableManager::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

std::string TKOLVEXTableManager::ProperDatabaseName() const {
  return FDatabaseManager->ProperDatabaseName();
}

bool TKOLVEXTableManager::StrictChangeDetection() const {
  return FDatabaseManager->StrictChangeDetection();
}

// A temporary table (a query's result, in the session's private folder) ends with its
// session: a flush forced for the database's own tables would only make it wait for the
// disk.
bool TKOLVEXTableManager::ForceBufferFlush() const { return !FTemporary && FDatabaseManager->ForceBufferFlush(); }

void TKOLVEXTableManager::Raise(uint16_t Code) const {
  ErrorContext c;
  c.TableName = ProperTableName();
  c.DatabaseName = ProperDatabaseName();
  RaiseEngineError(Code, c);
}

void TKOLVEXTableManager::CheckRegistry(int32_t Result) const {
  if (Result < 0) Raise(uint16_t(-Result));
}

bool TKOLVEXTableManager::HasBlobFields() const { return FDataFile->BlobFieldCount() > 0; }

// --- files ---------------------------------------------------------------------------------

void TKOLVEXTableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
  const TKOLVEXEngineSettings& e = Settings();
  const bool temporary = UseTemporaryFlag && FTemporary;
  const std::string& dataExt = temporary ? e.DataTempExtension : e.DataExtension;
  const std::string dir = FDatabaseManager->GetDirectory();
  const bool inMemory = FDatabaseManager->InMemory();
  auto assign = [&](TKOLVEXEngineFile& f, const std::string& ext) {
    f.FFileName = dir + ForceFileExtension(FTableName, dataExt, ext);
    f.FExclusive = FExclusive;
    f.FReadOnly = FReadOnly;
    f.FInMemory = inMemory;
    f.FTemporary = temporary;
  };
  assign(*FDataFile, dataExt);
  assign(*FIndexFile, temporary ? e.IndexTempExtension : e.IndexExtension);
  assign(*FBlobFile, temporary ? e.BlobTempExtension : e.BlobExtension);
  if (IsResultSet && !inMemory) FIndexFile->FBufferAll = true;
}

void TKOLVEXTableManager::ConfigureIndexAndBlobFiles() {
  FIndexFile->FPageSize = FDataFile->IndexPageSize();
  FIndexFile->FEncrypted = FDataFile->Encrypted();
  RefreshIndexFields();
  FBlobFile->FBlobBlockSize = FDataFile->BlobBlockSize();
  FBlobFile->FEncrypted = FDataFile->Encrypted();
}

void TKOLVEXTableManager::RefreshIndexFields() {
  FIndexFields.clear();
  for (int32_t i = 1; i <= FDataFile->FieldCount(); ++i)
    if (const TKOLVEXFieldDefinition* f = FDataFile->GetFieldDefinitionByPos(i))
      FIndexFields.push_back(*f);
  FIndexFile->FTableFields = &FIndexFields;
}

void TKOLVEXTableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
  if (!SystemOpen) IncUseCount();
  if (FIsOpen) return;
  if (IsRemote()) {
    FIsOpen = true;
    return;
  }
  try {
    FMissingIndex = false;
    FJournalPathKnown = false;
    FJournalWatch.Forget();
    FChangesSeen = false;
    FJournalCounted = false;
    // A swap of the table's files (or a restore of the database) and a commit that a
    // dead process left half done are finished or undone before anything is read; a swap
    // still under way makes the table in use. (A read-only table cannot have been written.)
    if (!FDatabaseManager->InMemory() && !FTemporary && !FReadOnly) {
      const std::string dir = FDatabaseManager->GetDirectory();
      RecoverSwapIntent(dir, kRestoreIntentName, ProperTableName());
      RecoverSwapIntent(dir, FTableName, ProperTableName());
      if (FExclusive)
        RecoverJournalBeforeExclusiveOpen(dir);
      else
        NoteReplay(RecoverLeftoverJournalIfFree(dir, FTableName));
    }
    FIsOpen = true;
    AssignTableParams(true, false);
    FDataFile->OpenFile();
    ConfigureIndexAndBlobFiles();
    OpenIndexFile();
    if (HasBlobFields()) FBlobFile->OpenFile();

    const bool blob = HasBlobFields();
    FReadOnly = FDataFile->FReadOnly || FIndexFile->FReadOnly || (blob && FBlobFile->FReadOnly);
    FMarkedReadOnly = FDataFile->FMarkedReadOnly || FIndexFile->FMarkedReadOnly ||
                      (blob && FBlobFile->FMarkedReadOnly);
    if (FMarkedReadOnly) FReadOnly = true;

    TKOLVEXDatabaseLockManager* lockManager = FDatabaseManager->LockManager();
    FTableManagerLocks = FExclusive || FMarkedReadOnly || lockManager == nullptr
                             ? nullptr
                             : lockManager->AddTable(FTableName);

    // The headers read while opening may be from the middle of another process's write;
    // read them again while no writer can be at work.
    const bool locked = FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock();
    try {
      if (locked && !FReadOnly) NoteReplay(RecoverLeftoverJournal(FDatabaseManager->GetDirectory(), FTableName));
      ReadHeaders();
      if (DoHeaderChecks) CheckHeaders();
    } catch (...) {
      if (locked) FTableManagerLocks->ReadUnlock();
      throw;
    }
    if (locked) FTableManagerLocks->ReadUnlock();
  } catch (...) {
    try {
      CloseTable(true, SystemOpen);
    } catch (...) {
      // The error that made the open fail is the one to report.
    }
    // CloseTable leaves a table with other users open; a failed first open has none.
    if (FIsOpen && FUseCount == 0) {
      CloseFiles();
      FIsOpen = false;
    }
    throw;
  }
}

void TKOLVEXTableManager::RecoverJournalBeforeExclusiveOpen(const std::string& Directory) {
  if (!JournalMayBeLeftOver(JournalFileName(Directory, FTableName))) return;
  TKOLVEXDatabaseLockManager* lockManager = FDatabaseManager->LockManager();
  TKOLVEXTableLockManager* locks =
      lockManager == nullptr || lockManager->ReadOnly() ? nullptr : lockManager->AddTable(FTableName);
  // A lock of the table held in this process means it is in use here: the open fails
  // anyway, and nothing is decided about a journal someone here may be writing.
  if (locks == nullptr || !locks->FLockStates.Empty()) {
    NoteReplay(RecoverLeftoverJournalIfFree(Directory, FTableName));
    return;
  }
  locks->ReadLock();
  try {
    NoteReplay(RecoverLeftoverJournal(Directory, FTableName));
  } catch (...) {
    try {
      locks->ReadUnlock();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  locks->ReadUnlock();
}

void TKOLVEXTableManager::OpenIndexFile() {
  // An index file that exists but cannot be read holds the only copy of the secondary
  // index definitions: it is reported and left for repair, never replaced by defaults.
  if (FIndexFile->Exists() || FReadOnly || FDataFile->FReadOnly || FDataFile->FMarkedReadOnly) {
    FIndexFile->OpenFile();
    return;
  }
  // The file does not exist. It is rebuilt only with the table to ourselves: opened
  // exclusively, or under the table's write lock, which every other writer and every
  // other process rebuilding it must wait for.
  TKOLVEXDatabaseLockManager* lockManager = FDatabaseManager->LockManager();
  TKOLVEXTableLockManager* locks =
      FExclusive || lockManager == nullptr ? nullptr : lockManager->AddTable(FTableName);
  // The write range alone: the transaction byte may be this database's own, held by a
  // database-wide transaction that the table joins.
  const bool took = locks != nullptr && !locks->FLockStates.Contains(lsWriteLocked);
  if (took) locks->WriteLock(false);
  try {
    if (!FIndexFile->Exists()) RecreateIndexFile();
    FIndexFile->OpenFile();
  } catch (...) {
    if (took) {
      try {
        locks->WriteUnlock(false);
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
  if (took) locks->WriteUnlock(false);
}

void TKOLVEXTableManager::RecreateIndexFile() {
  const std::string name = FIndexFile->FFileName;
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  const bool inMemory = FIndexFile->FInMemory;
  FIndexFile->FFileName = registry.GetTempFileName(FDatabaseManager->GetDirectory(),
                                                   kNewIndexFileExtension, inMemory, false);
  try {
    FIndexFile->CreateFile();
    InitializeIndexDefinitions(*FIndexFile);
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    FIndexFile->CloseFile();
    FIndexFile->RenameFile(name);
  } catch (...) {
    const std::string created = FIndexFile->FFileName;
    FIndexFile->CloseFile();
    FIndexFile->FFileName = name;
    if (created != name) registry.DeleteFile(created, inMemory);
    // Someone else put an index file in place meanwhile: that one is opened.
    if (!FIndexFile->Exists()) throw;
    return;
  }
  FMissingIndex = true;
}

void TKOLVEXTableManager::InitializeIndexDefinitions(TKOLVEXIndexFile& IndexFile) {
  IndexFile.SetIndexDefinition(PrimaryIndexPosition, AutoPrimaryIndexDefinition());
  IndexFile.SetIndexDefinition(TextIndexPosition, EmptyFullTextDefinition());
}

void TKOLVEXTableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!FIsOpen) return;
  if (!SystemOpen) DecUseCount();
  if (FInTransaction || FUseCount != 0) return;
  if (IsRemote()) {
    UnlockAll(false);
    FIsOpen = false;
    return;
  }
  if (FTemporary && FreeIfTemporary)
    FreeBuffers(true, false, false);
  else if (FExclusive && !FReadOnly)
    FlushBuffers(true, false, false, false, false);
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
  if (FDatabaseManager->KeepTablesOpen() && !SystemOpen && !FExclusive) return;
  CloseFiles();
  FTableManagerLocks = nullptr;
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

void TKOLVEXTableManager::CloseFiles() {
  FJournalWatch.Forget();
  // The journal files its writes outside a transaction kept open for the next one.
  if (FJournalOwner != 0) ForgetStandingJournals(JournalFileName(FDatabaseManager->GetDirectory(), FTableName));
  FChangesSeen = false;
  FJournalCounted = false;
  if (FIndexFile->FIsOpen) FIndexFile->CloseFile();
  if (FBlobFile->FIsOpen) FBlobFile->CloseFile();
  if (FDataFile->FIsOpen) FDataFile->CloseFile();
}

void TKOLVEXTableManager::CreateTable(const TKOLVEXTableDefinition& Definition) {
  IncUseCount();
  FIsOpen = true;
  if (IsRemote()) return;
  try {
    AssignTableParams(Definition.UseTemporaryFlag, Definition.IsResultSet);
    // A retired journal of an earlier table of this name must never reach the new files.
    if (!FTemporary && !FDatabaseManager->InMemory() && DropRetiredJournal(FDataFile->FFileName))
      OSSyncPath(FDatabaseManager->GetDirectory());
    FDataFile->CreateFile();
    TMD5Digest digest;
    if (Definition.Encrypted) {
      FDatabaseManager->AddPassword(Definition.Password);
      digest = GetDigestForPassword(Definition.Password);
    }
    FDataFile->UpdateHeader(Definition.LocaleID, Definition.UserMajorVersion,
                            Definition.UserMinorVersion, Definition.Encrypted, digest,
                            Definition.Description, Definition.IndexPageSize,
                            Definition.BlobBlockSize,
                            Definition.LastAutoIncID == -1 ? 0 : Definition.LastAutoIncID);
    FDataFile->SetFieldDefinitions(uint16_t(Definition.Fields.size()), Definition.Fields.data());
    FDataFile->WriteHeader(true);
    FDataFile->WriteFieldDefinitions();
    FDataFile->InitializeBuffers();

    ConfigureIndexAndBlobFiles();
    FIndexFile->CreateFile();
    const TKOLVEXIndexDefinition& primary = Definition.Indexes[PrimaryIndexPosition];
    if (primary.KeyFieldCount == 0 || IsAutoPrimaryIndex(primary))
      FIndexFile->SetIndexDefinition(PrimaryIndexPosition, AutoPrimaryIndexDefinition());
    else
      FIndexFile->AddPrimaryIndex(primary);
    for (int32_t i = 1; i <= Definition.SecondaryIndexCount; ++i)
      FIndexFile->AddSecondaryIndex(Definition.Indexes[size_t(i)]);
    const TKOLVEXIndexDefinition& text = Definition.Indexes[TextIndexPosition];
    FIndexFile->SetIndexDefinition(TextIndexPosition,
                                   text.IndexName.empty() ? EmptyFullTextDefinition() : text);
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    FIndexFile->InitializeBuffers();

    if (HasBlobFields()) {
      FBlobFile->CreateFile();
      FBlobFile->WriteHeader(true);
      FBlobFile->InitializeBuffers();
    }
  } catch (...) {
    for (TKOLVEXEngineFile* f : {static_cast<TKOLVEXEngineFile*>(FIndexFile.get()),
                                 static_cast<TKOLVEXEngineFile*>(FBlobFile.get()),
                                 static_cast<TKOLVEXEngineFile*>(FDataFile.get())}) {
      try {
        f->CloseFile();
        if (f->Exists()) f->DeleteFile();
      } catch (...) {
        // Clean-up is best effort; the creation error is the one to report.
      }
    }
    FIsOpen = false;
    DecUseCount();
    throw;
  }
}

void TKOLVEXTableManager::SettleJournalsBeforeFilesMove() {
  if (FTemporary || FDatabaseManager->InMemory()) return;
  const bool replayed = RecoverLeftoverJournalIfFree(FDatabaseManager->GetDirectory(), FTableName);
  if (DropRetiredJournal(FDataFile->FFileName) || replayed) OSSyncPath(FDatabaseManager->GetDirectory());
}

void TKOLVEXTableManager::DeleteTable() {
  if (IsRemote()) return;
  AssignTableParams(true, false);
  SettleJournalsBeforeFilesMove();
  FDataFile->DeleteFile();
  FIndexFile->DeleteFile();
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TKOLVEXTableManager::RenameTable(TKOLVEXTableManagerOwner* NewDatabaseManager,
                                      const std::string& NewTableName, bool BackupExtensions) {
  if (IsRemote()) return;
  const TKOLVEXEngineSettings& e = Settings();
  AssignTableParams(true, false);
  SettleJournalsBeforeFilesMove();
  const std::string base =
      NewDatabaseManager->GetDirectory() + ExtractBaseFileName(NewTableName, e.DataExtension);
  struct Step {
    TKOLVEXEngineFile* file;
    const std::string& extension;
    const std::string& backupExtension;
  };
  const Step steps[] = {{FDataFile.get(), e.DataExtension, e.DataBackupExtension},
                        {FIndexFile.get(), e.IndexExtension, e.IndexBackupExtension},
                        {FBlobFile.get(), e.BlobExtension, e.BlobBackupExtension}};
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  // A rename is how a table built aside takes another's place: its bytes are on the disk
  // before its new name is, whether or not its writes were flushed through one by one.
  if (!FDatabaseManager->InMemory())
    for (const Step& s : steps)
      if (s.file->Exists() && !OSSyncPath(s.file->FFileName)) Raise(KOLVEX_WRITEERR);
  // The files' new name must not bring them under a retired journal of that name.
  if (!NewDatabaseManager->InMemory() && DropRetiredJournal(base + e.DataExtension))
    OSSyncPath(NewDatabaseManager->GetDirectory());
  for (const Step& s : steps) {
    const std::string newName = base + (BackupExtensions ? s.backupExtension : s.extension);
    if (BackupExtensions && registry.FileExists(newName, NewDatabaseManager->InMemory(), false))
      CheckRegistry(registry.DeleteFile(newName, NewDatabaseManager->InMemory()));
    if (s.file->Exists()) s.file->RenameFile(newName);
  }
}

void TKOLVEXTableManager::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false, false);
}

void TKOLVEXTableManager::EmptyIndex() {
  FIndexFile->ClearHeader();
  FIndexFile->FreeBuffers();
}

std::string TKOLVEXTableManager::IndexBackupName(TKOLVEXTableManagerOwner* Database) const {
  const TKOLVEXEngineSettings& e = Settings();
  return Database->GetDirectory() +
         ForceFileExtension(FTableName, e.DataExtension, e.IndexBackupExtension);
}

void TKOLVEXTableManager::InternalBackupIndex(TKOLVEXTableManagerOwner* TempDatabaseManager) {
  FlushBuffers(false, false, false, false, false);
  FIndexFile->CopyToFile(IndexBackupName(TempDatabaseManager), 0, nullptr, nullptr, 0);
}

void TKOLVEXTableManager::InternalRestoreIndex(TKOLVEXTableManagerOwner* TempDatabaseManager,
                                               bool RemoveOnly, bool RemoveBackup) {
  const std::string backup = IndexBackupName(TempDatabaseManager);
  const bool backupInMemory = TempDatabaseManager->InMemory();
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  if (!RemoveOnly) FIndexFile->CopyFromFile(backup, nullptr, nullptr, 0);
  if (RemoveBackup) {
    if (registry.FileExists(backup, backupInMemory, false))
      CheckRegistry(registry.DeleteFile(backup, backupInMemory));
  } else if (TempDatabaseManager != FDatabaseManager &&
             registry.FileExists(backup, backupInMemory, false)) {
    // The backup is kept beside the table, where a later repair looks for it.
    TKOLVEXEngineFile source;
    source.FFileName = backup;
    source.FInMemory = backupInMemory;
    source.OpenFile();
    try {
      source.CopyToFile(IndexBackupName(FDatabaseManager), 0, nullptr, nullptr, 0);
    } catch (...) {
      source.CloseFile();
      throw;
    }
    source.CloseFile();
    source.DeleteFile();
  }
}

// --- headers and buffers ---------------------------------------------------------------------

void TKOLVEXTableManager::ReadHeaders() {
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TKOLVEXTableManager::CheckHeaders() {
  FDataFile->CheckHeader();
  RefreshIndexFields();
  if (!FMissingIndex) FIndexFile->CheckHeader();
  if (HasBlobFields()) FBlobFile->CheckHeader();
}

void TKOLVEXTableManager::RepairHeaders(TKOLVEXCacheCursor& Cursor, bool VerifyOnly,
                                        bool& DataValid, bool& IndexValid, bool& BlobValid) {
  DataValid = FDataFile->RepairHeader(Cursor, VerifyOnly);
  RefreshIndexFields();
  IndexValid = FIndexFile->RepairHeader(Cursor, VerifyOnly);
  BlobValid = !HasBlobFields() || FBlobFile->RepairHeader(Cursor, VerifyOnly);
}

void TKOLVEXTableManager::ClearHeaders() {
  if (FDataFile->FIsOpen) FDataFile->ClearHeader();
  if (FIndexFile->FIsOpen) FIndexFile->ClearHeader();
  if (HasBlobFields() && FBlobFile->FIsOpen) FBlobFile->ClearHeader();
}

void TKOLVEXTableManager::ClearIndexHeader() { FIndexFile->ClearHeader(); }

void TKOLVEXTableManager::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                           uint16_t NewUserMinorVersion, bool NewEncrypted,
                                           const std::string& NewPassword,
                                           const std::string& NewDescription,
                                           int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                                           int32_t NewLastAutoIncID) {
  const TMD5Digest digest = NewEncrypted ? GetDigestForPassword(NewPassword) : TMD5Digest();
  FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                          digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                          NewLastAutoIncID);
}

void TKOLVEXTableManager::GetDataHeader(uint8_t* Header) const { FDataFile->GetHeader(Header); }

void TKOLVEXTableManager::GetIndexHeader(uint8_t* Header) const {
  WriteIndexHeader(FIndexFile->GetHeader(), Header);
}

void TKOLVEXTableManager::GetBlobHeader(uint8_t* Header) const {
  if (FDataFile->BlobFieldCount() > 0) WriteBlobHeader(FBlobFile->GetHeader(), Header);
}

void TKOLVEXTableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                                             bool UpdateBlobHeader) {
  if (UpdateDataHeader && FDataFile->FIsOpen) FDataFile->UpdateHeaderStamp();
  if (UpdateIndexHeader && FIndexFile->FIsOpen) FIndexFile->UpdateHeaderStamp();
  if (UpdateBlobHeader && HasBlobFields() && FBlobFile->FIsOpen) FBlobFile->UpdateHeaderStamp();
}

bool TKOLVEXTableManager::FlushFile(TKOLVEXBufferedFile& File, bool ForceHeader,
                                    bool AdjustBuffers, bool OSFlush, bool IsIndex) {
  const bool blocks = File.FlushBuffers();
  const bool header = File.WriteHeader(ForceHeader || blocks);
  bool definitions = false;
  if (&File == FDataFile.get())
    definitions = FDataFile->WriteFieldDefinitions();
  else if (IsIndex)
    definitions = FIndexFile->WriteIndexDefinitions(false);
  if ((blocks || header || definitions) && OSFlush) File.Flush();
  if (AdjustBuffers) File.AdjustBuffers();
  return header;
}

void TKOLVEXTableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader,
                                       bool ForceIndexHeader, bool ForceBlobHeader,
                                       bool ForceOSFlush) {
  if (FReadOnly) return;
  if (FInTransaction) {
    // Nothing reaches the disk before the commit; the stamps in memory tell this
    // process's other cursors what changed.
    UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    return;
  }
  const bool osFlush = ForceOSFlush || ForceBufferFlush();
  // A write of a shared table outside a transaction reaches the table files through a
  // journal of its own, as a commit does: a process that dies between its writes in place
  // (the data file's, the pages of each index, the BLOB file's) leaves the journal, which
  // the next user of the table replays, never a table whose index pages are only partly
  // written beside its records. It is synced only when the flush is to reach the disk
  // anyway (no write outside a transaction is promised to outlive a power failure). The
  // flush of a commit goes into the commit's journal instead.
  TKOLVEXEngineFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  std::unique_ptr<TKOLVEXCommitJournal> journal;
  bool journalCounted = false;
  uint64_t journalTable = 0, journalDatabase = 0;
  // The data file knows whether it lives in memory (set from the database as the table was
  // opened): asking the database compares its name on every write.
  if (!FExclusive && !FTemporary && !FCommitPrepared && FTableManagerLocks != nullptr && !IsRemote() &&
      FDataFile->FIsOpen && !FDataFile->FInMemory && FDataFile->FCapture == nullptr) {
    journal = std::make_unique<TKOLVEXCommitJournal>(FDatabaseManager->GetDirectory());
    journal->FSynced = osFlush;
    journal->BeginTable(FTableName);
    for (TKOLVEXEngineFile* f : files) journal->Attach(*f);
    // Taken under the table's write lock: no other process's write can come in between,
    // and one that came since this table's last write shows in the counters.
    journalCounted = FTableManagerLocks->FLockManager->ChangeCounts(FTableManagerLocks->FTableID,
                                                                     journalTable, journalDatabase);
    if (FJournalOwner == 0) FJournalOwner = TKOLVEXCommitJournal::NewStandingOwner();
    journal->FStandingOwner = FJournalOwner;
    journal->FOthersUnchanged = journalCounted && FJournalCounted && journalTable == FJournalTableChanges &&
                                journalDatabase == FJournalDatabaseChanges;
  }
  try {
    bool dataHeader = false, otherHeader = false;
    if (FDataFile->FIsOpen) dataHeader = FlushFile(*FDataFile, ForceDataHeader, AdjustBuffers, osFlush, false);
    if (FIndexFile->FIsOpen)
      otherHeader |= FlushFile(*FIndexFile, ForceIndexHeader, AdjustBuffers, osFlush, true);
    if (HasBlobFields() && FBlobFile->FIsOpen)
      otherHeader |= FlushFile(*FBlobFile, ForceBlobHeader, AdjustBuffers, osFlush, false);
    // Other processes watch the data header's stamp alone, so it must move whenever any
    // header was written.
    if (FDataFile->FIsOpen && !dataHeader && otherHeader) {
      FDataFile->WriteHeader(true);
      if (osFlush) FDataFile->Flush();
    }
  } catch (...) {
    if (journal)
      for (TKOLVEXEngineFile* f : files) journal->Detach(*f);
    throw;
  }
  if (!journal) return;
  for (TKOLVEXEngineFile* f : files) journal->Detach(*f);
  FJournalCounted = false;
  journal->Commit(ProperTableName());
  FJournalCounted = journalCounted;
  FJournalTableChanges = journalTable;
  FJournalDatabaseChanges = journalDatabase;
}

void TKOLVEXTableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  NoteReload();
  auto free = [&](TKOLVEXBufferedFile& f) {
    f.FreeBuffers();
    if (AdjustBuffers) f.AdjustBuffers();
    if (ReadHeaders) f.ReadHeader();
  };
  if (FDataFile->FIsOpen) free(*FDataFile);
  if (FIndexFile->FIsOpen) {
    free(*FIndexFile);
    if (ReadIndexes) FIndexFile->ReadIndexDefinitions();
  }
  if (HasBlobFields() && FBlobFile->FIsOpen) free(*FBlobFile);
}

void TKOLVEXTableManager::FlushOSBuffers() {
  if (FReadOnly || ForceBufferFlush()) return;
  if (FDataFile->FIsOpen) FDataFile->Flush();
  if (FIndexFile->FIsOpen) FIndexFile->Flush();
  if (HasBlobFields() && FBlobFile->FIsOpen) FBlobFile->Flush();
}

bool TKOLVEXTableManager::RecoverJournal() {
  if (IsRemote() || FTemporary || FReadOnly) return false;
  if (!FJournalPathKnown) {
    FJournalPath = FDatabaseManager->InMemory() ? std::string()
                                                : JournalFileName(FDatabaseManager->GetDirectory(), FTableName);
    FJournalPathKnown = true;
  }
  if (FJournalPath.empty() || !FJournalWatch.MayBeLeftOver(FJournalPath)) return false;
  if (!RecoverLeftoverJournal(FDatabaseManager->GetDirectory(), FTableName)) return false;
  NoteReplay(true);
  FreeBuffers(true, FIsOpen, FIsOpen);
  return true;
}

void TKOLVEXTableManager::NoteReplay(bool Replayed) {
  // A journal may cover several tables: every table of the database is looked at again,
  // this process's other tables too.
  TKOLVEXDatabaseLockManager* locks = Replayed ? FDatabaseManager->LockManager() : nullptr;
  if (locks != nullptr) locks->NoteChange(0, false);
}

void TKOLVEXTableManager::SetWrittenTo() {
  FWrittenTo = true;
  if (FTableManagerLocks != nullptr) FTableManagerLocks->FLockManager->NoteChange(FTableManagerLocks->FTableID);
}

bool TKOLVEXTableManager::PerformChangeDetection() {
  // Nobody wrote the table, nor died writing it, since the last full look: the header
  // and the journal's name are as they were then.
  uint64_t table = 0, database = 0;
  const bool counted = FTableManagerLocks != nullptr &&
                       FTableManagerLocks->FLockManager->ChangeCounts(FTableManagerLocks->FTableID, table, database);
  if (counted && FChangesSeen && table == FSeenTableChanges && database == FSeenDatabaseChanges) return false;
  // Taken before the look: whatever is written after it raises the counters again.
  FChangesSeen = false;
  const bool changed = PerformFullChangeDetection();
  FChangesSeen = counted;
  FSeenTableChanges = table;
  FSeenDatabaseChanges = database;
  return changed;
}

bool TKOLVEXTableManager::PerformFullChangeDetection() {
  // A journal found now was left by a process that died in its commit: it is finished
  // before anything of the table is read.
  if (RecoverJournal()) return true;
  if (!FDataFile->CheckForChanges()) return false;
  // Another process changed the table: nothing cached can be trusted. This process holds
  // no unwritten change here (writes are flushed before the write lock is released, and
  // a transaction detects changes only when it starts).
  NoteReload();
  FDataFile->FreeBuffers();
  if (FIndexFile->FIsOpen) {
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
  }
  if (HasBlobFields() && FBlobFile->FIsOpen) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  return true;
}

// --- passwords ------------------------------------------------------------------------------

bool TKOLVEXTableManager::Encrypted() const { return FDataFile->Encrypted(); }

TKOLVEXPassword* TKOLVEXTableManager::GetDataPassword(const std::string& Value) {
  return FDatabaseManager->GetDataPassword(Value);
}

TKOLVEXPassword* TKOLVEXTableManager::CheckForDigest(const TMD5Digest& Value) {
  return FDatabaseManager->FindPasswordByDigest(Value);
}

bool TKOLVEXTableManager::AskForPassword() { return FDatabaseManager->AskForPassword(); }

TMD5Digest TKOLVEXTableManager::GetDigestForPassword(const std::string& Value) {
  do {
    if (TKOLVEXPassword* p = GetDataPassword(Value)) {
      FDataPassword.Copy(*p);
      return p->CheckValue();
    }
  } while (AskForPassword());
  Raise(KOLVEX_NOTSUFFTABLERIGHTS);
}

void TKOLVEXTableManager::VerifyDigest(const TMD5Digest& Value) {
  do {
    if (TKOLVEXPassword* p = CheckForDigest(Value)) {
      FDataPassword.Copy(*p);
      return;
    }
  } while (AskForPassword());
  Raise(KOLVEX_NOTSUFFTABLERIGHTS);
}

void TKOLVEXTableManager::Encrypt(void* Buffer, int32_t BufferSize) {
  if (FDataPassword.FData == nullptr) Raise(KOLVEX_NOTSUFFTABLERIGHTS);
  GetCryptoHooks()->Encrypt(FDataPassword.FData, Buffer, BufferSize);
}

void TKOLVEXTableManager::Decrypt(void* Buffer, int32_t BufferSize) {
  if (FDataPassword.FData == nullptr) Raise(KOLVEX_NOTSUFFTABLERIGHTS);
  GetCryptoHooks()->Decrypt(FDataPassword.FData, Buffer, BufferSize);
}

// --- blocks for cursors ---------------------------------------------------------------------

bool TKOLVEXTableManager::GetRecord(TKOLVEXCacheCursor* Cursor, int32_t RecordNum, bool ReadAhead,
                                    uint8_t Direction, TKOLVEXRecord*& RecordToGet) {
  TKOLVEXBuffer* b = nullptr;
  const bool ok = FDataFile->GetBuffer(Cursor, 0, RecordNum, ReadAhead, Direction, b);
  RecordToGet = static_cast<TKOLVEXRecord*>(b);
  return ok;
}

void TKOLVEXTableManager::PutRecord(TKOLVEXRecord* RecordToRelease) {
  FDataFile->PutBuffer(RecordToRelease);
}

bool TKOLVEXTableManager::GetPage(TKOLVEXCacheCursor* Cursor, int32_t DefinitionPos,
                                  int32_t PageNum, TKOLVEXPage*& PageToGet) {
  return FIndexFile->GetPage(Cursor, DefinitionPos, PageNum, false, 0, PageToGet);
}

void TKOLVEXTableManager::PutPage(TKOLVEXPage* PageToRelease) { FIndexFile->PutPage(PageToRelease); }

bool TKOLVEXTableManager::GetBlock(TKOLVEXCacheCursor* Cursor, int32_t BlockNum, bool ReadAhead,
                                   uint8_t Direction, TKOLVEXBlock*& BlockToGet) {
  TKOLVEXBuffer* b = nullptr;
  const bool ok = FBlobFile->GetBuffer(Cursor, 0, BlockNum, ReadAhead, Direction, b);
  BlockToGet = static_cast<TKOLVEXBlock*>(b);
  return ok;
}

void TKOLVEXTableManager::PutBlock(TKOLVEXBlock* BlockToRelease) {
  FBlobFile->PutBuffer(BlockToRelease);
}

std::unique_ptr<TKOLVEXRecord> TKOLVEXTableManager::CreateRecord() {
  auto r = std::make_unique<TKOLVEXRecord>(*FDataFile);
  r->Initialize(0);
  return r;
}

std::unique_ptr<TKOLVEXPage> TKOLVEXTableManager::CreatePage(int32_t IndexPos) {
  auto p = std::make_unique<TKOLVEXPage>(*FIndexFile);
  p->Initialize(IndexPos);
  return p;
}

// --- sizes and stamps ---------------------------------------------------------------------------

int32_t TKOLVEXTableManager::RecordSize() const { return FDataFile->RecordLength(); }

int32_t TKOLVEXTableManager::IndexPageBufferSize() const {
  return FDataFile->IndexPageSize() - int32_t(PageHeaderLength);
}

int32_t TKOLVEXTableManager::BlobBlockBufferSize() const {
  return FDataFile->BlobBlockSize() - BlockHeaderSize;
}

int32_t TKOLVEXTableManager::LastDataUpdateStamp() const { return FDataFile->Header().UpdateStamp; }

int32_t TKOLVEXTableManager::LastIndexUpdateStamp() const {
  return FIndexFile->GetHeader().UpdateStamp;
}

int32_t TKOLVEXTableManager::LastBlobUpdateStamp() const {
  return FDataFile->BlobFieldCount() > 0 ? FBlobFile->GetHeader().UpdateStamp : 0;
}

int64_t TKOLVEXTableManager::DataFileSize() { return FDataFile->FileSize(); }

int64_t TKOLVEXTableManager::IndexFileSize() { return FIndexFile->FileSize(); }

int64_t TKOLVEXTableManager::BlobFileSize() { return HasBlobFields() ? FBlobFile->FileSize() : 0; }

}  // namespace kolvex
