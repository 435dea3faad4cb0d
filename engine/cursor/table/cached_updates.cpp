// Cached updates: a data set's inserts, changes and deletions collected in a private
// in-memory copy of its table (the cache cursor) and applied to the table in one step.
// Records travel between the two as table streams: mode 1 fills the cache keeping each
// record's number, ID and hash, mode 2 carries the cache's changes back.
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "engine/core/os/first_failure.h"
#include "engine/core/sessions/database_manager.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/sessions/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table/table_stream.h"

namespace kolvex {

namespace {

// The in-memory database the caches live in.
inline constexpr const char* CacheDatabaseName = "Memory";
inline constexpr const char* CacheDatabasePath = "Temp";

}  // namespace

TKOLVEXCursorBulkData::TKOLVEXCursorBulkData(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}

// Here, where the cache cursor's class is complete.
TKOLVEXCursorBulkData::~TKOLVEXCursorBulkData() = default;

TKOLVEXCursor* TKOLVEXCursorBulkData::GetCachedUpdatesCursor() {
  if (!FCacheCursor) {
    try {
      if (FCacheSessionManager == nullptr) GetEngineManager()->StartSession(FCacheSessionManager);
      if (FCacheDatabaseManager == nullptr)
        FCacheDatabaseManager =
            FCacheSessionManager->OpenDatabase(CacheDatabaseName, CacheDatabasePath, false, false, false);
      FCacheCursor = std::make_unique<TKOLVEXCursor>(FCacheDatabaseManager, false);

      // The table's fields, numbered anew; the indexes whose key fields all came along,
      // packed, their key fields renumbered with them. Hidden fields come along too: the
      // streams that fill and empty the cache carry every field of the table, and a cache
      // without one of them could be neither filled nor applied.
      std::vector<TKOLVEXFieldDefinition> fields;
      std::map<uint16_t, uint16_t> numbers;
      for (int32_t n = 1; n <= FCursor.PhysicalFieldCount(); ++n) {
        TKOLVEXFieldDefinition field = *FCursor.GetPhysicalFieldDefinitionByPos(n);
        numbers[field.FieldNum] = uint16_t(fields.size() + 1);
        field.FieldNum = uint16_t(fields.size() + 1);
        fields.push_back(field);
      }
      auto renumber = [&](TKOLVEXIndexDefinition& Index) {
        for (int k = 0; k < Index.KeyFieldCount; ++k) {
          const uint16_t key = Index.KeyFields[size_t(k)];
          if (key == RecordIDFieldNum || key == RecordHashFieldNum) continue;
          const auto found = numbers.find(key);
          if (found == numbers.end()) return false;
          Index.KeyFields[size_t(k)] = found->second;
        }
        return true;
      };
      std::vector<TKOLVEXIndexDefinition> indexes(32);
      uint8_t packed = 0;
      for (int32_t pos = 0; pos <= FCursor.IndexCount(); ++pos) {
        TKOLVEXIndexDefinition index = FCursor.GetIndexDefinition(pos);
        if (renumber(index)) indexes[packed++] = index;
      }
      TKOLVEXIndexDefinition text = FCursor.GetIndexDefinition(TextIndexPosition);
      if (renumber(text)) indexes[TextIndexPosition] = text;

      TKOLVEXCursor& cache = *FCacheCursor;
      cache.SetTableName(FCacheDatabaseManager->GetTempTableName());
      cache.SetErrorTableName(FCursor.ProperTableName());
      cache.FCachedUpdates = true;
      cache.FExclusive = true;
      cache.FSuppressTriggers = true;
      // Temporary: its files go when the cache cursor closes.
      cache.FTemporary = true;
      std::vector<std::string> stopWords;
      const TKOLVEXLocaleStringList& words = FCursor.FFullText.TextStopWords();
      for (int i = 0; i < words.Count(); ++i) stopWords.push_back(words.Strings(i));
      // The cache is never enciphered: it lives in this process's memory only.
      cache.Structure().CreateTable(
          FCursor.LocaleID(), FCursor.UserMajorVersion(), FCursor.UserMinorVersion(), false, "",
          FCursor.Description(), FCursor.IndexPageSize(), FCursor.BlobBlockSize(),
          FCursor.LastAutoIncID(), &stopWords, FCursor.FFullText.TextSpaceChars(),
          FCursor.FFullText.TextIncludeChars(), true, uint16_t(fields.size()), fields.data(),
          uint8_t(packed == 0 ? 0 : packed - 1), indexes.data(), true);
      if (FCursor.FResultSet && FCursor.FSourceTable) {
        std::vector<TKOLVEXFieldDefinition> logical;
        for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n)
          logical.push_back(*FCursor.GetFieldDefinition(n));
        cache.SetFieldMapping(FCursor.FFieldCount, logical.data());
      }
    } catch (...) {
      try {
        FreeCachedUpdates();
      } catch (...) {
        // The failure of the build is the one to report.
      }
      throw;
    }
  }
  FCacheCursor->SetIndexName(FCursor.IndexName());
  PopulateCachedUpdates();
  return FCacheCursor.get();
}

void TKOLVEXCursorBulkData::PopulateCachedUpdates() {
  if (!FCacheCursor) return;
  TKOLVEXCursor& cache = *FCacheCursor;
  // Filled as a plain table, so that the records keep the state they have here.
  cache.FCachedUpdates = false;
  auto restore = [&cache] {
    cache.FCachedUpdates = true;
    cache.ForceRefresh();
  };
  try {
    std::vector<uint8_t> stream;
    SaveToStream(stream, smCache, false);
    cache.Structure().EmptyTable();
    cache.BulkData().FCacheOriginalNumbers.clear();
    cache.BulkData().FCacheOriginalHashes.clear();
    cache.BulkData().LoadFromStream(stream.data(), int32_t(stream.size()), smCache, false, false);
    stream = std::vector<uint8_t>();
    cache.SetLastAutoIncID(FCursor.LastAutoIncID());
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The refill's failure is the one to report.
    }
    throw;
  }
  restore();
}

void TKOLVEXCursorBulkData::ApplyCachedUpdatesToCursor(TKOLVEXCursor* DestCursor,
                                                       bool /*SendErrors*/) {
  // Failures of single records go to DestCursor's cache-error callback. A remote
  // DestCursor's records fail on the server: the server must be asked to offer them
  // back, else the callback is passed over and the first failure ends the apply.
  if (!FCursor.FCachedUpdates || DestCursor == nullptr) return;
  std::vector<uint8_t> stream;
  SaveToStream(stream, smChanges, false);
  const bool offerErrors =
      DestCursor->IsRemote() && DestCursor->BulkData().FCacheErrorCallback != nullptr;
  DestCursor->BulkData().LoadFromStream(stream.data(), int32_t(stream.size()), smChanges, false,
                                        offerErrors);
}

void TKOLVEXCursorBulkData::FreeCachedUpdates() {
  TFirstFailure failure;
  if (FCacheCursor) {
    failure.Attempt([&] { FCacheCursor->CloseCursor(true); });
    FCacheCursor.reset();
  }
  if (FCacheDatabaseManager != nullptr) {
    TKOLVEXDatabaseManager* database = FCacheDatabaseManager;
    FCacheDatabaseManager = nullptr;
    if (FCacheSessionManager != nullptr)
      failure.Attempt([&] { FCacheSessionManager->CloseDatabase(database, false); });
  }
  if (FCacheSessionManager != nullptr) {
    TKOLVEXSessionManager* session = FCacheSessionManager;
    FCacheSessionManager = nullptr;
    failure.Attempt([&] { GetEngineManager()->CloseSession(session); });
  }
  failure.Raise();
}

void TKOLVEXCursorBulkData::SetCacheErrorCallback(void* ClientData,
                                                  pKOLVEXCacheErrorCallback Callback) {
  FCacheErrorClientData = Callback != nullptr ? ClientData : nullptr;
  FCacheErrorCallback = Callback;
}

void TKOLVEXCursorBulkData::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer,
                                       uint8_t* OldRecordBuffer, const std::exception& E,
                                       uint8_t OperationType, bool Retrying, uint8_t& Response) {
  Response = 0;
  auto release = [&] {
    // BLOBs the handler opened in the record as it stood go with this answer.
    if (OldRecordBuffer != nullptr && !FCursor.IsRemote() && FCursor.FTableManager != nullptr &&
        FCursor.BlobFieldCount() > 0)
      FCursor.FBlobs.ReleaseRecordBlobs(OldRecordBuffer, false);
  };
  try {
    if (FCacheErrorCallback != nullptr)
      FCacheErrorCallback(FCacheErrorClientData, (&FCursor), RecordNumber, RecordBuffer,
                          OldRecordBuffer, E, OperationType, Retrying, Response);
  } catch (...) {
    try {
      release();
    } catch (...) {
      // The handler's own failure is the one to pass on.
    }
    throw;
  }
  release();
}

}  // namespace kolvex
