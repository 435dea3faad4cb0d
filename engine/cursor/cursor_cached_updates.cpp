// Cached updates: a data set's inserts, changes and deletions collected in a private
// in-memory copy of its table (the cache cursor) and applied to the table in one step.
// Records travel between the two as table streams: mode 1 fills the cache keeping each
// record's number, ID and hash, mode 2 carries the cache's changes back.
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "engine/core/database_manager.h"
#include "engine/core/engine_manager.h"
#include "engine/core/session_manager.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_stream.h"

namespace kolvex {

namespace {

// The in-memory database the caches live in.
inline constexpr const char* CacheDatabaseName = "Memory";
inline constexpr const char* CacheDatabasePath = "Temp";

}  // namespace

void TKOLVEXCursor::SetCacheErrorCallback(void* ClientData, pKOLVEXCacheErrorCallback Callback) {
  FCacheErrorClientData = Callback != nullptr ? ClientData : nullptr;
  FCacheErrorCallback = Callback;
}

void TKOLVEXCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                               const std::exception& E, uint8_t OperationType, bool Retrying,
                               uint8_t& Response) {
  Response = 0;
  auto release = [&] {
    // BLOBs the handler opened in the record as it stood go with this answer.
    if (OldRecordBuffer != nullptr && !IsRemote() && FTableManager != nullptr && BlobFieldCount() > 0)
      ReleaseRecordBlobs(OldRecordBuffer, false);
  };
  try {
    if (FCacheErrorCallback != nullptr)
      FCacheErrorCallback(FCacheErrorClientData, this, RecordNumber, RecordBuffer, OldRecordBuffer, E,
                          OperationType, Retrying, Response);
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
