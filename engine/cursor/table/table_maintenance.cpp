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
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/fulltext_words.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/database_manager_link.h"
#include "engine/cursor/table/table_swap.h"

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

void TKOLVEXTableStructure::CreateTable(
    int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
    bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncValue,
    const std::vector<std::string>* NewTextIndexStopWords, const TKOLVEXCharSet& NewTextIndexSpaceChars,
    const TKOLVEXCharSet& NewTextIndexIncludeChars, bool OverwriteExisting, uint16_t NewFieldCount,
    const TKOLVEXFieldDefinition* NewFieldDefinitions, uint8_t NewIndexCount,
    const TKOLVEXIndexDefinition* NewIndexDefinitions, bool LeaveOpen) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  // One definition carries the new table from here on, checked and completed on copies of
  // the caller's arrays (they stay as they were).
  TKOLVEXTableDefinition definition;
  definition.LocaleID = NewLocaleID;
  definition.UserMajorVersion = NewUserMajorVersion;
  definition.UserMinorVersion = NewUserMinorVersion;
  definition.Encrypted = NewEncrypted;
  definition.Password = NewPassword;
  definition.Description = NewDescription;
  definition.IndexPageSize = RoundUpTo8(NewIndexPageSize);
  definition.BlobBlockSize = RoundUpTo8(NewBlobBlockSize);
  definition.LastAutoIncID = NewLastAutoIncValue;
  definition.Fields.assign(NewFieldDefinitions,
                           NewFieldDefinitions + (NewFieldDefinitions ? NewFieldCount : 0));
  definition.Fields.resize(NewFieldCount);
  definition.SecondaryIndexCount = NewIndexCount;
  if (NewIndexDefinitions != nullptr)
    std::copy(NewIndexDefinitions, NewIndexDefinitions + IndexPositionCount,
              definition.Indexes.begin());
  FCursor.CheckTableDefinition(definition.Encrypted, definition.Password, definition.LocaleID,
                               NewFieldCount, definition.Fields.data(), definition.IndexPageSize,
                               NewIndexCount, definition.Indexes.data(), definition.BlobBlockSize,
                               false);

  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_CREATETABLE, [&] {
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackBool(FCursor.FTemporary);
      FCursor.Remote().PackInt32(definition.LocaleID);
      uint8_t word[2];
      PutLE16(word, definition.UserMajorVersion);
      FCursor.Remote().PackValue(word, 2);
      PutLE16(word, definition.UserMinorVersion);
      FCursor.Remote().PackValue(word, 2);
      FCursor.Remote().PackBool(definition.Encrypted);
      FCursor.Remote().PackString(definition.Password);
      FCursor.Remote().PackString(definition.Description);
      FCursor.Remote().PackInt32(definition.IndexPageSize);
      FCursor.Remote().PackInt32(definition.BlobBlockSize);
      FCursor.Remote().PackInt32(definition.LastAutoIncID);
      FCursor.FFullText.PackTextIndexParams(NewTextIndexStopWords, NewTextIndexSpaceChars,
                                            NewTextIndexIncludeChars);
      FCursor.Remote().PackBool(OverwriteExisting);
      PutLE16(word, NewFieldCount);
      FCursor.Remote().PackValue(word, 2);
      std::vector<uint8_t> bytes(FieldDefinitionSize);
      for (const TKOLVEXFieldDefinition& field : definition.Fields) {
        WriteFieldDefinition(field, bytes.data());
        FCursor.Remote().PackValue(bytes.data(), int32_t(bytes.size()));
      }
      FCursor.Remote().PackByte(NewIndexCount);
      bytes.assign(IndexDefinitionSize, 0);
      for (int32_t pos = 0; pos <= NewIndexCount; ++pos) {
        WriteIndexDefinition(definition.Indexes[size_t(pos)], bytes.data());
        FCursor.Remote().PackValue(bytes.data(), int32_t(bytes.size()));
      }
      WriteIndexDefinition(definition.Indexes[TextIndexPosition], bytes.data());
      FCursor.Remote().PackValue(bytes.data(), int32_t(bytes.size()));
    }, nullptr);
    if (LeaveOpen) FCursor.OpenCursor();
    return;
  }

  const TKOLVEXTableFolder folder(FCursor.FDatabaseManager);
  if (folder.TableExists(FCursor.FTableName)) {
    if (!OverwriteExisting) FCursor.RaiseCursorError(KOLVEX_TABLEEXISTS);
    // A table of the database is made aside and put in the old one's place only once
    // whole. A temporary table or a result is this process's own, made again at will:
    // removed first, so that no file of the old one (a BLOB file the new one does not
    // have) outlives it. A table in use is refused either way.
    if (!FCursor.FTemporary && !FCursor.FResultSet) {
      TKOLVEXTableReplacement replacement(FCursor);
      CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword, NewDescription,
                  NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncValue, NewTextIndexStopWords,
                  NewTextIndexSpaceChars, NewTextIndexIncludeChars, false, NewFieldCount, NewFieldDefinitions,
                  NewIndexCount, NewIndexDefinitions, false);
      replacement.Complete(LeaveOpen);
      return;
    }
    folder.DeleteTable(FCursor.FTableName);
  }
  definition.UseTemporaryFlag = FCursor.FTemporary;
  definition.IsResultSet = FCursor.FResultSet;
  TKOLVEXTableManager* held =
      folder.CreateTable(FCursor.FTableName, FCursor.FTemporary, definition);

  try {
    if (held != nullptr) {
      // A temporary table: the cursor takes the creation's hold (its files go when they
      // close); a failed open releases it with the cursor.
      FCursor.FTableManager = held;
      FCursor.OpenCursor(false, true);
    } else {
      FCursor.OpenCursor();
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
    FCursor.FFullText.SetTextIndexParams(&stopWords, spaceChars, includeChars);
    FCursor.FFullText.WriteTextIndexParams();
    FCursor.FlushBuffers(true, false, false, true, false);
    if (!LeaveOpen) FCursor.CloseCursor(false);
  } catch (...) {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
      // The failure that stopped the creation is the one to report.
    }
    throw;
  }
}

// --- delete and rename ------------------------------------------------------------------------

void TKOLVEXTableStructure::DeleteTable() {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(
        REQUEST_DELETETABLE, [this] { FCursor.Remote().PackString(FCursor.FTableName); }, nullptr);
    return;
  }
  // Checks the file and, for an encrypted table, that the session holds its password.
  TKOLVEXDataHeader header;
  std::string password;
  FCursor.GetDataHeader(header, password);
  TKOLVEXTableFolder(FCursor.FDatabaseManager).DeleteTable(FCursor.FTableName);
}

void TKOLVEXTableStructure::RenameTable(const std::string& NewTableName) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_RENAMETABLE, [&] {
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackString(NewTableName);
    }, nullptr);
    return;
  }
  TKOLVEXDataHeader header;
  std::string password;
  FCursor.GetDataHeader(header, password);
  const TKOLVEXTableFolder folder(FCursor.FDatabaseManager);
  const TKOLVEXEngineManager& e = *GetEngineManager();
  const std::string newName = CutName(ExtractBaseFileName(TrimName(NewTableName), e.Settings().DataExtension));
  if (CompareNames(newName, FCursor.FTableName) != 0) {
    // The files are renamed one after the other: a target file already there would stop
    // the rename half-way, leaving the table split between two names.
    TKOLVEXFileRegistry& registry = *GetFileRegistry();
    for (const std::string* extension : {&e.Settings().DataExtension, &e.Settings().IndexExtension, &e.Settings().BlobExtension})
      if (registry.FileExists(folder.FileName(newName, *extension), folder.InMemory(), false)) {
        ErrorContext context;
        context.DatabaseName = FCursor.ProperDatabaseName();
        context.TableName = newName;
        GetEngineManager()->RaiseError(KOLVEX_TABLEEXISTS, context);
      }
  }
  folder.RenameTable(FCursor.FTableName, newName, false);
}

// --- empty ------------------------------------------------------------------------------------------

void TKOLVEXTableStructure::EmptyTable() {
  FCursor.CheckTransaction();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_EMPTYTABLE, nullptr,
                                [this] { FCursor.UnpackCursorInfo(); });
    return;
  }
  if (!FCursor.FIsOpen) FCursor.RaiseCursorError(KOLVEX_OSEACCES);
  // The parameters live in index pages, which the emptying drops: read now, written anew.
  FCursor.FFullText.GetTextIndexParams();
  FCursor.FBlobs.FreeAllBlobs(true, false);
  FCursor.FTableManager->EmptyTable();
  FCursor.FFullText.FTextParamsDirty = true;
  FCursor.FFullText.WriteTextIndexParams();
  FCursor.FlushBuffers(true, false, true, true, true);
  FCursor.SynchLastUpdateStamps();
  // The range stays: the records written afterwards are seen through it as before.
  FCursor.RefreshRangeAndFilters();
  FCursor.SetToBegin();
}

void TKOLVEXTableStructure::EmptyIndex() {
  if (!FCursor.FIsOpen) FCursor.RaiseCursorError(KOLVEX_OSEACCES);
  FCursor.FTableManager->EmptyIndex();
}

// --- internal backups ---------------------------------------------------------------------------------

void TKOLVEXTableStructure::InternalBackupTable() {
  FCursor.CheckNotOpen();
  TKOLVEXTableFolder(FCursor.FDatabaseManager)
      .RenameTable(FCursor.FTableName, FCursor.FTableName, true);
}

void TKOLVEXTableStructure::InternalRestoreTable(TKOLVEXCursorDatabase* ActualDatabaseManager,
                                                         const std::string& ActualTableName) {
  FCursor.CheckNotOpen();
  const TKOLVEXEngineManager& e = *GetEngineManager();
  const TKOLVEXTableFolder from(FCursor.FDatabaseManager);
  TKOLVEXCursorDatabase* const targetDatabase =
      ActualDatabaseManager != nullptr ? ActualDatabaseManager : FCursor.FDatabaseManager;
  const TKOLVEXTableFolder to(targetDatabase);
  TKOLVEXFileRegistry& registry = *GetFileRegistry();
  const std::string target = CutName(ExtractBaseFileName(TrimName(ActualTableName), e.Settings().DataExtension));
  const std::string* extensions[] = {&e.Settings().DataExtension, &e.Settings().IndexExtension, &e.Settings().BlobExtension};
  auto check = [&](int32_t Result) {
    if (Result < 0) RaiseTableError(uint16_t(-Result), FCursor.ProperTableName());
  };
  for (const std::string* extension : extensions)
    if (registry.FileExists(to.FileName(target, *extension), to.InMemory(), false)) {
      ErrorContext context;
      context.DatabaseName = targetDatabase->ProperDatabaseName();
      context.TableName = target;
      GetEngineManager()->RaiseError(KOLVEX_TABLEEXISTS, context);
    }
  if (from.InMemory() == to.InMemory() && CompareNames(from.Directory(), to.Directory()) == 0) {
    from.RenameTable(FCursor.FTableName, target, false);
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
    const std::string source = from.FileName(FCursor.FTableName, *extension);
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

void TKOLVEXTableStructure::InternalBackupIndex(TKOLVEXCursorDatabase* TempDatabaseManager) {
  if (!FCursor.FIsOpen) FCursor.RaiseCursorError(KOLVEX_OSEACCES);
  FCursor.FTableManager->InternalBackupIndex(
      OwnerOf(TempDatabaseManager ? TempDatabaseManager : FCursor.FDatabaseManager));
}

void TKOLVEXTableStructure::InternalRestoreIndex(TKOLVEXCursorDatabase* TempDatabaseManager,
                                                         bool RemoveOnly, bool RemoveBackup) {
  if (!FCursor.FIsOpen) FCursor.RaiseCursorError(KOLVEX_OSEACCES);
  FCursor.FTableManager->InternalRestoreIndex(
      OwnerOf(TempDatabaseManager ? TempDatabaseManager : FCursor.FDatabaseManager), RemoveOnly,
      RemoveBackup);
  if (!RemoveOnly) {
    FCursor.FreeBuffers(true, true, true);
    FCursor.ResetAfterIndexChange(FCursor.IndexPos());
  }
}

// --- BLOB space ----------------------------------------------------------------------------------------

int64_t TKOLVEXTableStructure::GetBlobSpaceUsed() {
  if (!FCursor.FIsOpen) FCursor.RaiseCursorError(KOLVEX_OSEACCES);
  if (FCursor.IsRemote() || FCursor.BlobFieldCount() == 0) return 0;
  const int64_t blockSize = FCursor.BlobBlockSize();
  const int64_t capacity = FCursor.BlobBlockBufferSize();
  std::vector<const TKOLVEXFieldDefinition*> blobFields;
  for (const TKOLVEXFieldDefinition& field : FCursor.FTableFields)
    if (field.DataType == dtBlob) blobFields.push_back(&field);
  int64_t total = 0;
  FCursor.BeginRead();
  try {
    const int32_t blocksUsed = FCursor.PhysicalBlocksUsed();
    const int32_t slots = FCursor.PhysicalRecordsUsed();
    for (int32_t number = 1; number <= slots; ++number) {
      TKOLVEXRecord* record = nullptr;
      if (!FCursor.GetRecord(number, true, false, record, 1)) {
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
      FCursor.PutRecord(record);
      for (const auto& [first, signature] : chains) {
        TKOLVEXBlock* block = nullptr;
        if (!FCursor.GetBlock(first, false, block, 0)) continue;
        const bool owned = block->Signature() == signature;
        const int64_t length = std::max<int32_t>(block->TotalLength(), 0);
        FCursor.PutBlock(block);
        if (owned) total += std::max<int64_t>(1, (length + capacity - 1) / capacity) * blockSize;
      }
    }
    // The free chain; a chain longer than the file has blocks runs in a circle.
    int32_t next = FCursor.NextFreeBlockNumber();
    for (int32_t walked = 0; next > 0 && next <= blocksUsed && walked < blocksUsed; ++walked) {
      TKOLVEXBlock* block = nullptr;
      if (!FCursor.GetBlock(next, false, block, 0)) break;
      total += blockSize;
      next = block->NextNumber();
      FCursor.PutBlock(block);
    }
  } catch (...) {
    FCursor.ReadUnlockTable();
    throw;
  }
  FCursor.ReadUnlockTable();
  return total;
}

}  // namespace kolvex
