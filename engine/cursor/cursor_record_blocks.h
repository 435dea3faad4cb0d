// TKOLVEXCursorRecordBlocks: a cursor's reads and writes of several records per request,
// the server side of a client's read-ahead and batch writes, and the remote cursor's form
// of them. The slot results and the parameter buffer are drawn at the top of
// cursor_record_blocks.cpp.
//
// The set is owned by its cursor (TKOLVEXCursor::RecordBlocks()) and works for it, the way
// the filter set does: it moves the cursor and writes through the cursor's own record
// operations, and reaches the cursor's position and records as the cursor's friend.
#pragma once

#include <cstdint>

#include "engine/core/storage/field_def.h"

namespace kolvex {

class TKOLVEXCursor;

class TKOLVEXCursorRecordBlocks {
 public:
  explicit TKOLVEXCursorRecordBlocks(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXCursorRecordBlocks(const TKOLVEXCursorRecordBlocks&) = delete;
  TKOLVEXCursorRecordBlocks& operator=(const TKOLVEXCursorRecordBlocks&) = delete;

  // A BLOB field's entry in a parameter buffer: flag byte, Int32 size, 64-bit address.
  static constexpr int32_t BlobParamEntrySize = 13;
  static int32_t ParamEntrySize(const TKOLVEXFieldDefinition& Field);
  uint16_t ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                uint8_t* BookmarksBuffer);
  uint16_t ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                               uint8_t* BookmarksBuffer);
  uint16_t ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                uint8_t* BookmarksBuffer);
  uint16_t ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                               uint8_t* BookmarksBuffer);
  uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
  uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                   bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
  void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  // The block writes of a remote cursor (1340, 1350): one request each.
  void RemoteWriteRecordBlock(uint16_t Code, int32_t& RecordsDone, const uint8_t* ParamRecordBuffer,
                              uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  // The block reads of a remote cursor: one request each.
  uint16_t RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                 bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                 uint8_t* BookmarksBuffer);
  void AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  void UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                         uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                         uint8_t* BookmarksBuffer);

 private:
  uint16_t ReadRecordsForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer,
                              int32_t FirstSlot);
  uint16_t ReadRecordsBackward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                               uint8_t* BookmarksBuffer);
  void ApplyParamBuffer(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer);

  TKOLVEXCursor& FCursor;
};

}  // namespace kolvex
