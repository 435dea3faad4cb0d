// Whole-table operations of the cursor: create, delete, rename, empty, the internal
// backups of a table and of its index file, and the BLOB space in use. Optimize and copy,
// which fill a second table record by record, are in table_maintenance_copy.cpp.
#include <algorithm>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/files_engine_file.h"
#include "engine/core/os/files_registry.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/storage/table_manager.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_database_link.h"
#include "engine/cursor/table_swap.h"

namespace kolvex {

namespace {

int32_t RoundUpTo8(int32_t Value) { return Value <= 0 ? Value : (Value + 7) / 8 * 8; }

// The table-manager owner behind a cursor's database (the engine database manager, or a
// database that is one itself).
TKOLVEXTableManagerOwner* OwnerOf(TKOLVEXCursorDatabase* Database) {
  if (auto* link = dynamic_cast<TKOLVEXDatabaseManagerLink*>(Database)) return &link->Database();
  return dynamic_cast<TKOLVEXTableManagerOwner*>(Database);
}

}  // namespace

// --- create ----------------------------------------------------------------------------------

void TKOLVEXCursor::CreateTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
    const std::vector<std::string>* NewTextIndexStopWords, const TKOLVEXCharSet& NewTextIndexSpaceChars,
    const TKOLVEXCharSet& NewTextIndexIncludeChars, bool OverwriteExisting, uint16_t NewFieldCount,
    const TKOLVEXFieldDefinition* NewFieldDefinitions, uint8_t NewIndexCount,
    const TKOLVEXIndexDefinition* NewIndexDefinitions, bool LeaveOpen) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  NewIndexPageSize = RoundUpTo8(NewIndexPageSize);
  NewBlobBlockSize = RoundUpTo8(NewBlobBlockSize);

  // Checked and completed on copies: the caller's arrays stay as they were.
  std::vector<TKOLVEXFieldDefinition> fields(NewFieldDefinitions,
                                             NewFieldDefinitions + (NewFieldDefinitions ? NewFieldCount : 0));
  fields.resize(NewFieldCount);
  std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
  if (NewIndexDefinitions != nullptr)
    std::copy(NewIndexDefinitions, NewIndexDefinitions + IndexPositionCount, indexes.begin());
  CheckTableDefinition(NewEncrypted, NewPassword, NewLocaleID, NewFieldCount, fields.data(),
                       NewIndexPageSize, NewIndexCount, indexes.data(), NewBlobBlockSize, false);

  if (IsRemote()) {
    RemoteCall(REQUEST_CREATETABLE, [&] {
      PackString(FTableName);
      PackBool(FTemporary);
      PackInt32(NewLocaleID);
      uint8_t word[2];
      PutLE16(word, NewUserMajorVersion);
      PackValue(word, 2);
      PutLE16(word, NewUserMinorVersion);
      PackValue(word, 2);
      PackBool(NewEncrypted);
      PackString(NewPassword);
      PackString(NewDescription);
      PackInt32(NewIndexPageSize);
      PackInt32(NewBlobBlockSize);
      PackInt32(NewLastAutoIncValue);
      FFullText.PackTextIndexParams(NewTextIndexStopWords, NewTextIndexSpaceChars,
                                    NewTextIndexIncludeChars);
      PackBool(OverwriteExisting);
      PutLE16(word, NewFieldCount);
      PackValue(word, 2);
      std::vector<uint8_t> bytes(FieldDefinitionSize);
      for (const TKOLVEXFieldDefinition& field : fields) {
        WriteFieldDefinition(field, bytes.data());
        PackValue(bytes.data(), int32_t(bytes.size()));
      }
      PackByte(NewIndexCount);
      bytes.assign(IndexDefinitionSize, 0);
      for (int32_t pos = 0; pos <= NewIndexCount; ++pos) {
        WriteIndexDefinition(indexes[size_t(pos)], bytes.data());
        PackValue(bytes.data(), int32_t(bytes.size()));
      }
      WriteIndexDefinition(indexes[TextIndexPosition], bytes.data());
      PackValue(bytes.data(), int32_t(bytes.size()));
    }, nullptr);
    if (LeaveOpen) OpenCursor();
    return;
  }

  const TKOLVEXTableFolder folder(FDatabaseManager);
  if (folder.TableExists(FTableName)) {
    if (!OverwriteExisting) RaiseCursorError(KOLVEX_TABLEEXISTS);
    // Removed first, so that no file of the old table (a BLOB file the new one does not
    // have) outlives it. A table in use is refused here.
    folder.DeleteTable(FTableName);
  }
  TKOLVEXTableDefinition definition;
  definition.LocaleID = NewLocaleID;
  definition.UserMajorVersion = NewUserMajorVersion;
  definition.UserMinorVersion = NewUserMinorVersion;
  definition.Encrypted = NewEncrypted;
  definition.Password = NewPassword;
  definition.Description = NewDescription;
  definition.IndexPageSize = NewIndexPageSize;
  definition.BlobBlockSize = NewBlobBlockSize;
  definition.LastAutoIncID = NewLastAutoIncValue;
  definition.Fields = std::move(fields);
  definition.SecondaryIndexCount = NewIndexCount;
  std::copy(indexes.begin(), indexes.end(), definition.Indexes.begin());
  definition.UseTemporaryFlag = FTemporary;
  definition.IsResultSet = FResultSet;
  TKOLVEXTableManager* held = folder.CreateTable(FTableName, FTemporary, definition);

  try {
    if (held != nullptr) {
      // A temporary table: the cursor takes the creation's hold (its files go when they
      // close); a failed open releases it with the cursor.
      FTableManager = held;
      OpenCursor(false, true);
    } else {
      OpenCursor();
    }
    TKOLVEXLocaleStringList defaults;
    defaults.SetLocaleID(NewLocaleID);
    TKOLVEXCharSet spaceChars, includeChars;
    GetDefaultTextIndexParams(defaults, spaceChars, includeChars);
    std::vector<std::string> stopWords;
    if (NewTextIndexStopWords != nullptr) {
      stopWords = *NewTextIndexStopWords;
    } else {
      for (int i = 0; i < defaults.Count(); ++i) stopWords.push_back(defaults.Strings(i));
    }
    if (!NewTextIndexSpaceChars.Empty()) spaceChars = NewTextIndexSpaceChars;
    if (!NewTextIndexIncludeChars.Empty()) includeChars = NewTextIndexIncludeChars;
    FFullText.SetTextIndexParams(&stopWords, spaceChars, includeChars);
    FFullText.WriteTextIndexParams();
    FlushBuffers(true, false, false, true, false);
    if (!LeaveOpen) CloseCursor(false);
  } catch (...) {
    try {
      CloseCursor(false);
    } catch (...) {
      // The failure that stopped the creation is the one to report.
    }
    throw;
  }
}

// --- delete and rename ------------------------------------------------------------------------

void TKOLVEXCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  if (IsRemote()) {
    RemoteCall(REQUEST_DELETETABLE, [this] { PackString(FTableName); }, nullptr);
    return;
  }
  // Checks the file and, for an encrypted table, that the session holds its password.
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  TKOLVEXTableFolder(FDatabaseManager).DeleteTable(FTableName);
}

void TKOLVEXCursor::RenameTable(const std::string& NewTableName) {
  CheckTransaction();
  CheckNotOpen();
  if (IsRemote()) {
    RemoteCall(REQUEST_RENAMETABLE, [&] {
      PackString(FTableName);
      PackString(NewTableName);
    }, nullptr);
    return;
  }
  TKOLVEXDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  const TKOLVEXTableFolder folder(FDatabaseManager);
  const TKOLVEXEngineManager& e = *GetEngineManager();
  const std::string newName = CutName(ExtractBaseFileName(TrimName(NewTableName), e.FDataExtension));
  if (CompareNames(newName, FTableName) != 0) {
    // The files are renamed one after the other: a target file already there would stop
    // the rename half-way, leaving the table split between two names.
    TKOLVEXFileRegistry& registry = *GetFileRegistry();
    for (const std::string* extension : {&e.FDataExtension, &e.FIndexExtension, &e.FBlobExtension})
      if (registry.FileExists(folder.FileName(newName, *extension), folder.InMemory(), false)) {
        ErrorContext context;
        context.DatabaseName = ProperDatabaseName();
        context.TableName = newName;
        GetEngineManager()->RaiseError(KOLVEX_TABLEEXISTS, context);
      }
  }
  folder.RenameTable(FTableName, newName, false);
}

// --- empty ------------------------------------------------------------------------------------------

void TKOLVEXCursor::EmptyTable() {
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    RemoteCall(REQUEST_EMPTYTABLE, nullptr, [this] { UnpackCursorInfo(); });
    return;
  }
  if (!FIsOpen) RaiseCursorError(KOLVEX_OSEACCES);
  // The parameters live in index pages, which the emptying drops: read now, written anew.
  FFullText.GetTextIndexParams();
  FBlobs.FreeAllBlobs(true, false);
  FTableManager->EmptyTable();
  FFullText.FTextParamsDirty = true;
  FFullText.WriteTextIndexParams();
  FlushBuffers(true, false, true, true, true);
  SynchLastUpdateStamps();
  ClearRange();
  RefreshRangeAndFilters();
  SetToBegin();
}

void TKOLVEXCursor::EmptyIndex() {
  if (!FIsOpen) RaiseCursorError(KOLVEX_OSEACCES);
  FTableManager->EmptyIndex();
}

// --- internal backups ---------------------------------------------------------------------------------

void TKOLVEXCursor::InternalBackupTable() {
  CheckNotOpen();
  TKOLVEXTableFolder(FDatabaseManager).RenameTable(FTableName, FTableName, true);
}

void TKOLVEXCursor::InternalRestoreTable(TKOLVEXCursorDatabase* ActualDatabaseManager,
                                         const std::string& ActualTableName) {
  CheckNotOpen();
  const TKOLVEXEngineManager& e = *GetEngineManager();
  const TKOLVEXTableFolder from(FDatabaseManager);
  TKOLVEXCursorDatabase* const targetDatabase =
      ActualDatabaseManager != nullptr ? ActualDatabaseManager : FDatabaseManager;
  const TKOLVEXTableFolder to(targetDatabase);
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  const std::string target = CutName(ExtractBaseFileName(TrimName(ActualTableName), e.FDataExtension));
  const std::string* extensions[] = {&e.FDataExtension, &e.FIndexExtension, &e.FBlobExtension};
  auto check = [&](int32_t Result) {
    if (Result < 0) RaiseTableError(uint16_t(-Result), ProperTableName());
  };
  for (const std::string* extension : extensions)
    if (registry.FileExists(to.FileName(target, *extension), to.InMemory(), false)) {
      ErrorContext context;
      context.DatabaseName = targetDatabase->ProperDatabaseName();
      context.TableName = target;
      GetEngineManager()->RaiseError(KOLVEX_TABLEEXISTS, context);
    }
  if (from.InMemory() == to.InMemory() && CompareNames(from.Directory(), to.Directory()) == 0) {
    from.RenameTable(FTableName, target, false);
    return;
  }
  // Another folder may lie on another file system: each file is copied under a name of
  // its own there, and only when all copies are whole are they named and the originals
  // deleted.
  // A file copy stays in the storage of its source: between the in-memory database and a
  // folder on disk a table cannot move.
  if (from.InMemory() != to.InMemory()) check(-int32_t(KOLVEX_OSEACCES));
  struct Move {
    std::string Source, Staged, Final;
    bool Copied = false, Named = false;
  };
  std::vector<Move> moves;
  for (const std::string* extension : extensions) {
    const std::string source = from.FileName(FTableName, *extension);
    if (!registry.FileExists(source, from.InMemory(), false)) continue;
    moves.push_back({source, to.FileName(target, *extension + ".new"), to.FileName(target, *extension)});
  }
  try {
    for (Move& move : moves) {
      TKOLVEXEngineFile file;
      file.FFileName = move.Source;
      file.FInMemory = from.InMemory();
      file.FExclusive = true;
      file.OpenFile();
      try {
        if (registry.FileExists(move.Staged, to.InMemory(), false))
          check(registry.DeleteFile(move.Staged, to.InMemory()));
        move.Copied = true;
        file.CopyToFile(move.Staged, 0, nullptr, nullptr, 0);
      } catch (...) {
        file.CloseFile();
        throw;
      }
      file.CloseFile();
    }
    for (Move& move : moves) {
      check(registry.RenameFile(move.Staged, to.InMemory(), move.Final));
      move.Named = true;
    }
  } catch (...) {
    for (Move& move : moves) {
      if (move.Named) registry.DeleteFile(move.Final, to.InMemory());
      else if (move.Copied) registry.DeleteFile(move.Staged, to.InMemory());
    }
    throw;
  }
  for (const Move& move : moves) registry.DeleteFile(move.Source, from.InMemory());
}

void TKOLVEXCursor::InternalBackupIndex(TKOLVEXCursorDatabase* TempDatabaseManager) {
  if (!FIsOpen) RaiseCursorError(KOLVEX_OSEACCES);
  FTableManager->InternalBackupIndex(OwnerOf(TempDatabaseManager ? TempDatabaseManager : FDatabaseManager));
}

void TKOLVEXCursor::InternalRestoreIndex(TKOLVEXCursorDatabase* TempDatabaseManager,
                                         bool RemoveOnly, bool RemoveBackup) {
  if (!FIsOpen) RaiseCursorError(KOLVEX_OSEACCES);
  FTableManager->InternalRestoreIndex(
      OwnerOf(TempDatabaseManager ? TempDatabaseManager : FDatabaseManager), RemoveOnly, RemoveBackup);
  if (!RemoveOnly) {
    FreeBuffers(true, true, true);
    ResetAfterIndexChange(IndexPos());
  }
}

// --- BLOB space ----------------------------------------------------------------------------------------

int64_t TKOLVEXCursor::GetBlobSpaceUsed() {
  if (!FIsOpen) RaiseCursorError(KOLVEX_OSEACCES);
  if (IsRemote() || BlobFieldCount() == 0) return 0;
  const int64_t blockSize = BlobBlockSize();
  const int64_t capacity = BlobBlockBufferSize();
  std::vector<const TKOLVEXFieldDefinition*> blobFields;
  for (const TKOLVEXFieldDefinition& field : FTableFields)
    if (field.DataType == dtBlob) blobFields.push_back(&field);
  int64_t total = 0;
  BeginRead();
  try {
    const int32_t blocksUsed = PhysicalBlocksUsed();
    const int32_t slots = PhysicalRecordsUsed();
    for (int32_t number = 1; number <= slots; ++number) {
      TKOLVEXRecord* record = nullptr;
      if (!GetRecord(number, true, false, record, 1)) {
        // Another process changed the table: count again from the start.
        total = 0;
        number = 0;
        continue;
      }
      // Every chain a slot holds counts, also that of a NULL value or of a deleted slot:
      // the engine keeps those for the next value written there. A reference whose first
      // block carries another signature is stale and holds nothing.
      std::vector<std::pair<int32_t, int32_t>> chains;  // first block, signature
      for (const TKOLVEXFieldDefinition* field : blobFields) {
        const auto [first, signature] = ReadBlobReference(record->Data(), *field);
        if (first > 0 && first <= blocksUsed && signature != 0) chains.emplace_back(first, signature);
      }
      PutRecord(record);
      for (const auto& [first, signature] : chains) {
        TKOLVEXBlock* block = nullptr;
        if (!GetBlock(first, false, block, 0)) continue;
        const bool owned = block->Signature() == signature;
        const int64_t length = std::max<int32_t>(block->TotalLength(), 0);
        PutBlock(block);
        if (owned) total += std::max<int64_t>(1, (length + capacity - 1) / capacity) * blockSize;
      }
    }
    // The free chain; a chain longer than the file has blocks runs in a circle.
    int32_t next = NextFreeBlockNumber();
    for (int32_t walked = 0; next > 0 && next <= blocksUsed && walked < blocksUsed; ++walked) {
      TKOLVEXBlock* block = nullptr;
      if (!GetBlock(next, false, block, 0)) break;
      total += blockSize;
      next = block->NextNumber();
      PutBlock(block);
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  return total;
}

}  // namespace kolvex
