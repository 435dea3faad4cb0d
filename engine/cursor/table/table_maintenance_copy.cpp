// Optimize and copy: a second cursor creates a new table with the source's properties and
// is filled record by record from the source.
//
// Optimize builds its new table under a temporary name in the source table's own folder
// (the in-memory database for an in-memory table), never in another folder: the finished
// files are then swapped in by renames inside that folder (table_swap.h), which either
// all happen or are all undone. The old table is touched only by that swap.
//
// Every copied record keeps its record ID but gets its MD5 hash computed for the new
// table: a copy may drop hidden fields and store computed ones, which moves every field,
// and a hash carried over from the old layout would make each record look damaged.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/os/first_failure.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/record_layout.h"
#include "engine/core/text/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_swap.h"

namespace kolvex {

namespace {

// The create right of a server user on a database (bit 4 of the rights).
inline constexpr uint8_t drCreate = 4;
// From this server version on a copy request says whether the records are copied.
inline constexpr int64_t CopyDataRequestVersion = 43500;

// The cursor's callbacks, kept across the closes of an operation that opens and closes
// the cursor itself.
struct SavedCallbacks {
  explicit SavedCallbacks(const TKOLVEXCursor& C)
      : Progress(C.ProgressCallback()), ProgressClient(C.ProgressClientData()),
        Stepped(C.SteppedProgressCallback()), SteppedClient(C.SteppedProgressClientData()),
        Log(C.LogCallback()), LogClient(C.LogClientData()),
        DataLost(C.DataLostCallback()), DataLostClient(C.DataLostClientData()) {}
  void Restore(TKOLVEXCursor& C) const {
    C.SetProgressCallback(ProgressClient, Progress);
    C.SetSteppedProgressCallback(SteppedClient, Stepped);
    C.SetLogCallback(LogClient, Log);
    C.SetDataLostCallback(DataLostClient, DataLost);
  }
  pKOLVEXProgressCallback Progress;
  void* ProgressClient;
  pKOLVEXSteppedProgressCallback Stepped;
  void* SteppedClient;
  pKOLVEXLogCallback Log;
  void* LogClient;
  pKOLVEXDataLostCallback DataLost;
  void* DataLostClient;
};

std::vector<std::string> StopWordsOf(const TKOLVEXLocaleStringList& List) {
  std::vector<std::string> words;
  for (int i = 0; i < List.Count(); ++i) words.push_back(List.Strings(i));
  return words;
}

// A definition as a stored field of a new table: what only lives in memory cleared.
TKOLVEXFieldDefinition StoredCopy(const TKOLVEXFieldDefinition& Field, uint16_t FieldNum) {
  TKOLVEXFieldDefinition copy = Field;
  copy.FieldNum = FieldNum;
  copy.ExpressionField = false;
  copy.ExpressionTokens = nullptr;
  copy.FieldOrigin.clear();
  copy.OriginFieldNum = 0;
  copy.FieldPos = 0;
  copy.FieldDatabaseOrigin.clear();
  copy.Offset = 0;
  return copy;
}

}  // namespace

// --- the record copy ----------------------------------------------------------------------------

int32_t TKOLVEXTableStructure::CopyRecordsFrom(TKOLVEXCursor& Source,
                                               const std::vector<uint16_t>& Map,
                                               TKOLVEXCursor* Reporter, uint16_t& LastReported) {
  // The new table takes the IDs it is given, fires no trigger and is written in physical
  // order; its keys need no checks, the source's being unique already.
  FCursor.FSuppressRecordIDs = true;
  FCursor.FSuppressTriggers = true;
  FCursor.SwitchIndexPos(PhysicalOrderPosition);
  const int32_t total = Source.RecordCount();
  const uint16_t step = Reporter != nullptr ? Reporter->ProgressPercent() : 0;
  std::vector<uint8_t> source(Source.RecordSize()), record(FCursor.RecordSize());
  std::vector<uint8_t> content;
  std::vector<uint16_t> openBlobs;
  int32_t copied = 0;
  Source.SetToBegin();
  while (Source.GetNextRecord(source.data()) == 0) {
    FCursor.InitRecord(record.data());
    openBlobs.clear();
    for (size_t i = 0; i < Map.size(); ++i) {
      if (Map[i] == 0) continue;
      const TKOLVEXFieldDefinition& from = *Source.GetFieldDefinitionByPos(int32_t(i + 1));
      const TKOLVEXFieldDefinition& to = *FCursor.GetFieldDefinitionByPos(Map[i]);
      if (to.DataType != dtBlob) {
        if (from.DataSize == to.DataSize) {
          // The same type and size: the null flag and the value as they are.
          std::memcpy(record.data() + to.Offset, source.data() + from.Offset,
                      size_t(to.DataSize) + 1);
        } else {
          // A computed field whose size its expression gave: through the field rules,
          // which never cut a text inside a character.
          std::vector<uint8_t> value(std::max<size_t>(from.DataSize, to.DataSize) + 1, 0);
          bool blank = true;
          Source.GetField(uint16_t(i + 1), source.data(), value.data(), blank);
          FCursor.PutField(Map[i], record.data(), blank ? nullptr : value.data());
        }
        continue;
      }
      std::memset(record.data() + to.Offset, 0, size_t(to.DataSize) + 1);
      if (IsFieldBlank(source.data(), from)) continue;
      // The value as stored, decompressed; the new table compresses it by its own rule.
      Source.ReadStoredBlob(from, source.data(), content);
      int32_t size = 0;
      FCursor.FBlobs.OpenBlob(Map[i], record.data(), bomReadWrite, false, false, size);
      openBlobs.push_back(Map[i]);
      FCursor.FBlobs.PutBlob(Map[i], record.data(), 0, content.data(), int32_t(content.size()),
                             false);
    }
    TKOLVEXCursor::PutRecordID(record.data(), TKOLVEXCursor::GetRecordID(source.data()));
    FCursor.AppendRecord(record.data(), false, true, true, true);
    for (uint16_t field : openBlobs) FCursor.FBlobs.FreeBlob(field, record.data(), false, false);
    ++copied;
    if (Reporter != nullptr && total > 0) {
      const int32_t percent = int32_t(int64_t(std::min(copied, total)) * 100 / total);
      if (percent >= int32_t(LastReported) + int32_t(step)) {
        LastReported = uint16_t(percent);
        Reporter->DoProgress(LastReported);
      }
    }
  }
  return copied;
}

// --- optimize --------------------------------------------------------------------------------------

int32_t TKOLVEXTableStructure::OptimizeTable(const std::string& OptimizeIndexName,
                                             bool SuppressBackups, bool SendProgress) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_OPTIMIZETABLE, [&] {
      FCursor.Remote().PackString(FCursor.FTableName);
      FCursor.Remote().PackString(OptimizeIndexName);
      FCursor.Remote().PackBool(SuppressBackups);
      FCursor.Remote().PackBool(SendProgress);
    }, nullptr);
    return 0;
  }
  const SavedCallbacks callbacks(FCursor);
  const TKOLVEXTableFolder folder(FCursor.FDatabaseManager);
  std::string workName;
  std::unique_ptr<TKOLVEXTableSwap> swap;
  int32_t copied = 0;
  uint16_t lastReported = 0;
  try {
    FCursor.OpenCursor();
    FCursor.SetIndexName(OptimizeIndexName);
    FCursor.FFullText.GetTextIndexParams();
    const std::vector<std::string> stopWords = StopWordsOf(FCursor.FFullText.FTextStopWords);
    std::vector<TKOLVEXFieldDefinition> fields;
    for (const TKOLVEXFieldDefinition& field : FCursor.FTableFields)
      fields.push_back(StoredCopy(field, field.FieldNum));
    std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
    for (int32_t pos = 0; pos <= FCursor.IndexCount(); ++pos)
      indexes[size_t(pos)] = FCursor.GetIndexDefinition(pos);
    indexes[TextIndexPosition] = FCursor.GetIndexDefinition(TextIndexPosition);

    workName = folder.TempTableName();
    // Written before the work table exists, so that a crash from here on leaves nothing
    // the next open of the table does not clear away or finish.
    swap = std::make_unique<TKOLVEXTableSwap>(folder, FCursor.FTableName, workName,
                                              !SuppressBackups, FCursor.ProperTableName());
    TKOLVEXCursor work(FCursor.FDatabaseManager, false);
    work.SetTableName(workName);
    work.SetErrorTableName(FCursor.ProperTableName());
    work.FExclusive = true;
    work.Structure().CreateTable(
        FCursor.LocaleID(), FCursor.UserMajorVersion(), FCursor.UserMinorVersion(),
        FCursor.Encrypted(), FCursor.Password(), FCursor.Description(), FCursor.IndexPageSize(),
        FCursor.BlobBlockSize(), FCursor.LastAutoIncID(), &stopWords,
        FCursor.FFullText.FTextSpaceChars, FCursor.FFullText.FTextIncludeChars, true,
        uint16_t(fields.size()), fields.data(), FCursor.IndexCount(), indexes.data(), true);
    // Exactly the source's parameters, an empty character set included.
    work.FullText().SetTextIndexParams(&stopWords, FCursor.FFullText.FTextSpaceChars,
                                       FCursor.FFullText.FTextIncludeChars);
    std::vector<uint16_t> map(FCursor.FFieldCount);
    for (uint16_t i = 0; i < FCursor.FFieldCount; ++i) map[i] = uint16_t(i + 1);
    copied = work.Structure().CopyRecordsFrom(FCursor, map, SendProgress ? &FCursor : nullptr,
                                              lastReported);
    work.SetLastAutoIncID(FCursor.LastAutoIncID());
    work.SetLastRecordID(FCursor.LastRecordID());
    work.CloseCursor(false);
    FCursor.CloseCursor(false);
    swap->Swap();
  } catch (...) {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
      // The failure of the optimize is the one to report.
    }
    try {
      if (!workName.empty() && folder.TableExists(workName)) folder.DeleteTable(workName);
    } catch (...) {
      // A work table that cannot be removed stays under its own name, harmless.
    }
    callbacks.Restore(FCursor);
    throw;
  }
  callbacks.Restore(FCursor);
  if (SendProgress && lastReported != 100) FCursor.DoProgress(100);
  return copied;
}

// --- copy --------------------------------------------------------------------------------------------

void TKOLVEXTableStructure::CopyTable(const std::string& NewDatabaseName,
                                      const std::string& NewTableName, bool CopyIndexes,
                                      bool SendProgress, bool CopyData) {
  FCursor.CheckTransaction();
  if (FCursor.IsRemote()) {
    FCursor.Remote().RemoteCall(REQUEST_COPYTABLE, [&] {
      FCursor.Remote().PackString(NewDatabaseName);
      FCursor.Remote().PackString(NewTableName);
      FCursor.Remote().PackBool(CopyIndexes);
      FCursor.Remote().PackBool(SendProgress);
      if (FCursor.RemoteEngineVersion() >= CopyDataRequestVersion)
        FCursor.Remote().PackBool(CopyData);
    }, nullptr);
    return;
  }
  const SavedCallbacks callbacks(FCursor);
  // A closed cursor copies its table as a whole and is closed again afterwards.
  const bool openedHere = !FCursor.FIsOpen;
  if (openedHere) FCursor.OpenCursor();

  // The destination database.
  const TKOLVEXTableFolder sourceFolder(FCursor.FDatabaseManager);
  TKOLVEXDatabaseManager* engine = sourceFolder.EngineDatabase();
  TKOLVEXSessionManager* session = engine != nullptr ? engine->FSessionManager : nullptr;
  TKOLVEXDatabaseManager* opened = nullptr;
  std::string databaseName = ExcludeTrailingDelimiters(TrimName(NewDatabaseName));
  auto closeOpened = [&] {
    if (opened != nullptr) session->CloseDatabase(opened, false);
    opened = nullptr;
  };
  TFirstFailure failure;
  try {
    if (session != nullptr && session->IsServer()) {
      databaseName = StripDelimiters(databaseName);
      if (databaseName.empty()) databaseName = engine->FName;
      std::string path;
      session->DoGetPath(databaseName, path);
      opened = session->OpenDatabase(databaseName, path, false, false, false);
      int32_t rights = 0;
      session->DoGetRights(databaseName, rights);
      opened->FServerRights = rights;
      session->DoCheckRights(opened, drCreate);
    } else if (!databaseName.empty()) {
      if (session == nullptr) {
        // A database that is no engine database knows only its own folder.
        if (CompareNames(IncludeTrailingDelimiter(databaseName), sourceFolder.Directory()) != 0) {
          GetEngineManager()->SetOSErrorNumber(0);
          RaiseTableError(KOLVEX_OSENOENT, databaseName);
        }
      } else if (IsMemoryDatabase(databaseName)) {
        std::string path;
        session->DoGetPath(databaseName, path);
        opened = session->OpenDatabase(databaseName, path, false, false, false);
      } else {
        opened = session->OpenDatabase(databaseName, databaseName, false, false, false);
      }
    }
    std::unique_ptr<TKOLVEXCursor> dest =
        opened != nullptr ? std::make_unique<TKOLVEXCursor>(opened, false)
                          : std::make_unique<TKOLVEXCursor>(FCursor.FDatabaseManager, false);
    dest->SetTableName(NewTableName);
    dest->SetErrorTableName(FCursor.ProperTableName());
    dest->FExclusive = true;
    const TKOLVEXTableFolder destFolder(dest->DatabaseManager());
    if (destFolder.InMemory() == sourceFolder.InMemory() &&
        CompareNames(destFolder.Directory(), sourceFolder.Directory()) == 0 &&
        CompareNames(dest->TableName(), FCursor.FTableName) == 0) {
      // Overwriting the table being read would destroy it.
      GetEngineManager()->SetOSErrorNumber(0);
      RaiseTableError(KOLVEX_OSEACCES, FCursor.ProperTableName());
    }

    // The visible fields, computed ones as stored fields; Map[i] is where field i + 1 goes.
    std::vector<TKOLVEXFieldDefinition> fields;
    std::vector<uint16_t> map(FCursor.FFieldCount, 0);
    // Physical field number -> its number in the copy, for the index key fields.
    std::vector<uint16_t> physicalToNew(size_t(FCursor.PhysicalFieldCount()) + 1, 0);
    for (uint16_t i = 0; i < FCursor.FFieldCount; ++i) {
      const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinitionByPos(i + 1);
      if (field.Hidden) continue;
      const uint16_t number = uint16_t(fields.size() + 1);
      fields.push_back(StoredCopy(field, number));
      map[i] = number;
      if (field.ExpressionField) continue;
      if (const TKOLVEXFieldDefinition* physical =
              FCursor.GetPhysicalFieldDefinitionForFieldName(field.FieldName))
        if (physical->FieldNum < physicalToNew.size()) physicalToNew[physical->FieldNum] = number;
    }
    // An index goes along when every key field does; its key fields take the new numbers.
    auto remap = [&](TKOLVEXIndexDefinition& Index, bool DropMissing) {
      TKOLVEXKeyFields keys{};
      uint8_t count = 0;
      for (size_t k = 0; k < Index.KeyFields.size() && Index.KeyFields[k] != 0; ++k) {
        const uint16_t from = Index.KeyFields[k];
        uint16_t to = 0;
        if (from == RecordIDFieldNum || from == RecordHashFieldNum)
          to = from;
        else if (from < physicalToNew.size())
          to = physicalToNew[from];
        if (to == 0) {
          if (DropMissing) continue;
          return false;
        }
        keys[count++] = to;
      }
      Index.KeyFields = keys;
      Index.KeyFieldCount = count;
      return count > 0;
    };
    std::vector<TKOLVEXIndexDefinition> indexes(IndexPositionCount);
    uint8_t indexCount = 0;
    if (CopyIndexes) {
      // A primary index that cannot go along leaves the copy the automatic one: a
      // secondary index moved up in its place would turn non-unique keys into violations.
      TKOLVEXIndexDefinition primary = FCursor.GetIndexDefinition(PrimaryIndexPosition);
      if (remap(primary, false)) indexes[PrimaryIndexPosition] = primary;
      for (int32_t pos = 1; pos <= FCursor.IndexCount(); ++pos) {
        TKOLVEXIndexDefinition index = FCursor.GetIndexDefinition(pos);
        if (remap(index, false)) indexes[size_t(++indexCount)] = index;
      }
      TKOLVEXIndexDefinition text = FCursor.GetIndexDefinition(TextIndexPosition);
      if (!text.IndexName.empty() && remap(text, true)) indexes[TextIndexPosition] = text;
    }

    FCursor.FFullText.GetTextIndexParams();
    const std::vector<std::string> stopWords = StopWordsOf(FCursor.FFullText.FTextStopWords);
    // A table of that name stays whole until the copy is: the copy is built aside and
    // takes its place only then.
    std::unique_ptr<TKOLVEXTableReplacement> replacement;
    if (!dest->Temporary() && destFolder.TableExists(dest->TableName()))
      replacement = std::make_unique<TKOLVEXTableReplacement>(*dest);
    dest->Structure().CreateTable(
        FCursor.LocaleID(), FCursor.UserMajorVersion(), FCursor.UserMinorVersion(),
        FCursor.Encrypted(), FCursor.Password(), FCursor.Description(), FCursor.IndexPageSize(),
        FCursor.BlobBlockSize(), FCursor.LastAutoIncID(), &stopWords,
        FCursor.FFullText.FTextSpaceChars, FCursor.FFullText.FTextIncludeChars, true,
        uint16_t(fields.size()), fields.data(), indexCount, indexes.data(), true);
    dest->FullText().SetTextIndexParams(&stopWords, FCursor.FFullText.FTextSpaceChars,
                                        FCursor.FFullText.FTextIncludeChars);
    if (CopyData) {
      uint16_t lastReported = 0;
      FCursor.ReadLockTable();
      try {
        dest->Structure().CopyRecordsFrom(FCursor, map, SendProgress ? &FCursor : nullptr,
                                          lastReported);
      } catch (...) {
        FCursor.ReadUnlockTable();
        throw;
      }
      FCursor.ReadUnlockTable();
      if (SendProgress && lastReported != 100) FCursor.DoProgress(100);
      dest->SetLastAutoIncID(FCursor.LastAutoIncID());
      dest->SetLastRecordID(FCursor.LastRecordID());
    }
    if (replacement)
      replacement->Complete(false);
    else
      dest->CloseCursor(false);
    replacement.reset();
    dest.reset();
  } catch (...) {
    failure.Keep();
  }
  failure.Attempt(closeOpened);
  if (openedHere) {
    failure.Attempt([&] { FCursor.CloseCursor(false); });
    callbacks.Restore(FCursor);
  }
  failure.Raise();
}

}  // namespace kolvex
