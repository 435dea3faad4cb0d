// Record blocks: the server side of a client's read-ahead and batch writes. Each call
// reads or writes several records for one request, with one record buffer and one
// bookmark per slot.
//
// After a block operation byte 0 of each record slot tells what happened to it:
//
//   0  done     the slot holds the record
//   1  gone     the record was not found (bytes 1-4: 8708) or was deleted
//   2  failed   bytes 1-4 hold the engine error code of the failure
//
// Parameter buffer of AddRecordBlock and UpdateRecordBlock, one entry per logical field in
// field order (this layout is in the server's own memory, so its addresses are 64-bit):
//
//   BLOB field    13 bytes: +0 not read, +1 Int32 content size, +5 64-bit address of
//                 the content
//   other field   1 + DataSize bytes: +0 non-zero when a value follows, +1 the value
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/engine_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"
#include "engine/cursor/cursor_record_blocks.h"

namespace kolvex {

namespace {

// Local calls move the cursor and copy the record it stands on; a remote cursor sends the call as
// one request and checks the sizes in the reply. The public reads first place the cursor, then
// share two loops, one per direction, that step before they copy, so the cursor has to stand just
// outside the wanted block. Adding and updating fill the record from the parameter buffer before
// it is written. Reads let exceptions out, while the local writes and refresh turn a
// std::exception raised for one record into the result of its slot. The cursor's position carries
// over from call to call.
enum : uint8_t { rbDone = 0, rbGone = 1, rbFailed = 2 };

// Touches only the first five bytes of the slot, so a caller that wants the old record gone clears
// the slot first. The code is widened to four bytes, low byte first: 8708 is 0x2204 and is stored
// as 04 22 00 00.
void MarkSlot(uint8_t* Record, uint8_t Status, uint16_t Code) {
  Record[0] = Status;
  PutLE32(Record + 1, Code);
}

}  // namespace

// Both the sender and the reader of a parameter buffer step through it with this size, so they
// agree on where each field starts. With a 4-byte field, a BLOB and another 4-byte field the
// entries start at 0, 5 and 18, and the buffer is 23 bytes long.
int32_t TKOLVEXCursorRecordBlocks::ParamEntrySize(const TKOLVEXFieldDefinition& Field) {
  return Field.DataType == dtBlob ? BlobParamEntrySize : int32_t(Field.DataSize) + 1;
}

// --- a remote cursor's block writes ---------------------------------------------------------------

void TKOLVEXCursorRecordBlocks::RemoteWriteRecordBlock(uint16_t Code, int32_t& RecordsDone,
                                                       const uint8_t* ParamRecordBuffer,
                                                       uint8_t* RecordBuffer,
                                                       uint8_t* BookmarkBuffer) {
  // The request carries the record and the bookmark first, then the parameter entries in field
  // order. The reply brings back the cursor state, the count and both buffers, which overwrite the
  // caller's.
  FCursor.Remote().RemoteCall(
      Code,
      [&] {
        FCursor.Remote().PackValue(RecordBuffer, FCursor.FRecordSize);
        FCursor.Remote().PackValue(BookmarkBuffer, FCursor.BookmarkSize());
        // Per field its parameter entry; a BLOB's content travels after its entry in
        // place of the address the entry holds here.
        const uint8_t* entry = ParamRecordBuffer;
        for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
          const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
          if (field.DataType == dtBlob) {
            const int32_t size = GetLEInt32(entry + 1);
            const auto* content =
                reinterpret_cast<const uint8_t*>(uintptr_t(GetLE64(entry + 5)));
            FCursor.Remote().PackValue(entry, 9);
            // A null address or a negative size is sent as an empty value, so the field still has
            // its place in the request and the ones after it stay in step.
            FCursor.Remote().PackValue(content,
                                       content != nullptr ? std::max<int32_t>(0, size) : 0);
          } else {
            FCursor.Remote().PackValue(entry, int32_t(field.DataSize) + 1);
          }
          // The step is the size of the entry in local memory, not the number of bytes packed,
          // which differs for a BLOB.
          entry += ParamEntrySize(field);
        }
      },
      [&] {
        FCursor.UnpackCursorInfo();
        const int32_t done = FCursor.Remote().UnpackInt32();
        // One record travels per request, so the count can only be 0 or 1. The operands run from
        // left to right, which is also the order of the values in the reply: the record must be
        // unpacked before the bookmark. RecordsDone is set only after all of them have passed.
        if (done < 0 || done > 1 ||
            FCursor.Remote().UnpackValue(RecordBuffer, FCursor.FRecordSize) !=
                FCursor.FRecordSize ||
            FCursor.Remote().UnpackValue(BookmarkBuffer, FCursor.BookmarkSize()) !=
                FCursor.BookmarkSize())
          FCursor.RaiseCursorError(KOLVEX_UNCOMPRESS);
        RecordsDone = done;
      });
}

// --- reading ----------------------------------------------------------------------------------

uint16_t TKOLVEXCursorRecordBlocks::RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset,
                                                          const uint8_t* BookmarkBuffer,
                                                          bool ResetPosition, int32_t& NumRecords,
                                                          uint8_t* RecordsBuffer,
                                                          uint8_t* BookmarksBuffer) {
  // A negative request counts as none, and the same clamped number later limits what the reply may
  // bring.
  const int32_t wanted = std::max<int32_t>(0, NumRecords);
  uint16_t result = 0;
  FCursor.Remote().RemoteCall(
      Code,
      [&] {
        // The order of the values is part of the request: offset, bookmark, reset flag, count.
        // First, next, prior and last blocks send the count alone, so the offset and bookmark
        // their callers pass in are placeholders.
        if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
          FCursor.Remote().PackInt32(ReadOffset);
        if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
          FCursor.Remote().PackValue(BookmarkBuffer, FCursor.BookmarkSize());
          FCursor.Remote().PackBool(ResetPosition);
        }
        FCursor.Remote().PackInt32(wanted);
      },
      [&] {
        // The result word comes ahead of the cursor state in these replies, and the record count
        // after it. KOLVEX_EOF or KOLVEX_BOF reaches the caller this way together with a block
        // that is only partly filled.
        result = FCursor.Remote().UnpackWord();
        FCursor.UnpackCursorInfo();
        // The server says how many came; never more than the caller has room for.
        const int32_t count = FCursor.Remote().UnpackInt32();
        // This has to come before the sizes are worked out, because the count decides how many
        // bytes are written into the caller's buffers. With 10 wanted, a reply of 11 raises an
        // error and neither buffer is touched.
        if (count < 0 || count > wanted) FCursor.RaiseCursorError(KOLVEX_UNCOMPRESS);
        const int32_t recordBytes = count * int32_t(FCursor.FRecordSize);
        const int32_t bookmarkBytes = count * FCursor.BookmarkSize();
        if (FCursor.Remote().UnpackValue(RecordsBuffer, recordBytes) != recordBytes ||
            FCursor.Remote().UnpackValue(BookmarksBuffer, bookmarkBytes) != bookmarkBytes)
          FCursor.RaiseCursorError(KOLVEX_UNCOMPRESS);
        NumRecords = count;
      });
  return result;
}

// NumRecords goes in as the number of slots and comes out as the number of records read. Each
// round moves first and copies afterwards, so the block starts after the cursor's record, and the
// cursor ends on the last record copied. If the end comes early, the slot it was met at is zeroed
// and those behind it keep their old bytes, so a caller goes by NumRecords.
uint16_t TKOLVEXCursorRecordBlocks::ReadRecordsForward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                       uint8_t* BookmarksBuffer,
                                                       int32_t FirstSlot) {
  const int32_t wanted = NumRecords;
  const int32_t bookmarkSize = FCursor.BookmarkSize();
  NumRecords = 0;
  for (int32_t slot = FirstSlot; slot < wanted; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FCursor.FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    // Before the first record the move is to the first key rather than a step of one. At the end
    // there is no move at all, so a further call returns KOLVEX_EOF with no records.
    if (FCursor.FBTree->FBOF)
      FCursor.PositionAtFirstKey();
    else if (!FCursor.FBTree->FEOF)
      FCursor.SkipRecords(1);
    FCursor.RefreshCurrentRecord(1);
    FCursor.VerifyCurrentRecord(1);
    // The end is tested only after the refresh and the verification, not straight after the step,
    // so that the test sees the position those two leave behind.
    if (FCursor.FBTree->FEOF) {
      std::memset(record, 0, FCursor.FRecordSize);
      std::memset(bookmark, 0, size_t(bookmarkSize));
      return KOLVEX_EOF;
    }
    std::memcpy(record, FCursor.FCurrentRecord->Data(), FCursor.FRecordSize);
    FCursor.GetBookmark(bookmark);
    ++NumRecords;
  }
  return 0;
}

// Steps back through the records while filling the slots from the last to the first, which puts
// the block in ascending order without a sort. The cursor ends on the lowest record of a full
// block, and NumRecords is both input and output as in ReadRecordsForward.
uint16_t TKOLVEXCursorRecordBlocks::ReadRecordsBackward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                        uint8_t* BookmarksBuffer) {
  const int32_t wanted = NumRecords;
  const int32_t bookmarkSize = FCursor.BookmarkSize();
  NumRecords = 0;
  uint16_t result = 0;
  int32_t slot = wanted - 1;
  for (; slot >= 0; --slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FCursor.FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    // The mirror of the forward loop: from the end the move is to the last key, and before the
    // first record there is none.
    if (FCursor.FBTree->FEOF)
      FCursor.PositionAtLastKey();
    else if (!FCursor.FBTree->FBOF)
      FCursor.SkipRecords(-1);
    FCursor.RefreshCurrentRecord(2);
    FCursor.VerifyCurrentRecord(2);
    if (FCursor.FBTree->FBOF) {
      std::memset(record, 0, FCursor.FRecordSize);
      std::memset(bookmark, 0, size_t(bookmarkSize));
      result = KOLVEX_BOF;
      break;
    }
    std::memcpy(record, FCursor.FCurrentRecord->Data(), FCursor.FRecordSize);
    FCursor.GetBookmark(bookmark);
    ++NumRecords;
  }
  // A block is always in ascending order at the front of the buffers.
  if (NumRecords < wanted && NumRecords > 0) {
    const int32_t from = wanted - NumRecords;
    // The two ranges can overlap, as with 7 of 10 records, where slots 3 to 9 go to 0 to 6. That
    // calls for memmove; memcpy does not allow it.
    std::memmove(RecordsBuffer, RecordsBuffer + size_t(from) * FCursor.FRecordSize,
                 size_t(NumRecords) * FCursor.FRecordSize);
    std::memmove(BookmarksBuffer, BookmarksBuffer + size_t(from) * bookmarkSize,
                 size_t(NumRecords) * bookmarkSize);
    std::memset(RecordsBuffer + size_t(NumRecords) * FCursor.FRecordSize, 0,
                size_t(wanted - NumRecords) * FCursor.FRecordSize);
    std::memset(BookmarksBuffer + size_t(NumRecords) * bookmarkSize, 0,
                size_t(wanted - NumRecords) * bookmarkSize);
  }
  return result;
}

uint16_t TKOLVEXCursorRecordBlocks::ReadFirstRecordBlock(int32_t& NumRecords,
                                                         uint8_t* RecordsBuffer,
                                                         uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  FCursor.PositionAtFirstKey();
  // ReadRecordsForward steps before it copies, so the cursor has to stand before the first record.
  // Left on the first key, the block would start with the second record.
  FCursor.SkipRecords(-1);
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

uint16_t TKOLVEXCursorRecordBlocks::ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                        uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  // No positioning here: with the cursor on record 10, the block starts with record 11.
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

uint16_t TKOLVEXCursorRecordBlocks::ReadPriorRecordBlock(int32_t& NumRecords,
                                                         uint8_t* RecordsBuffer,
                                                         uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  // The block ends just before the cursor's record, not before the block last read. With the
  // cursor on record 20, a request for 10 gives records 10 to 19.
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TKOLVEXCursorRecordBlocks::ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                                        uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  FCursor.PositionAtLastKey();
  // One step past the last key, so that the backward loop begins with the last record instead of
  // the one before it.
  FCursor.SkipRecords(1);
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TKOLVEXCursorRecordBlocks::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords,
                                                            uint8_t* RecordsBuffer,
                                                            uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, ReadOffset, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  // Every kind of cursor stands on record ReadOffset - 1 (before the first for 1 or less),
  // so that the block starts with record ReadOffset.
  const int32_t target = ReadOffset - 1;
  if (target <= 0) {
    FCursor.PositionAtFirstKey();
    FCursor.SkipRecords(-1);
  } else if (FCursor.FResultSet && FCursor.FSourceTable) {
    const int32_t count = FCursor.CountInRead();
    // Walks from the nearer end. With 100 records and target 80 it goes to the last key and 20
    // back; with target 30 it goes to the first key and 29 forward. A target beyond the count
    // gives a positive step from the last key, towards the end.
    if (target > count / 2) {
      FCursor.PositionAtLastKey();
      FCursor.SkipRecords(target - count);
    } else {
      FCursor.PositionAtFirstKey();
      FCursor.SkipRecords(target - 1);
    }
  } else {
    FCursor.SetToRecordNumber(target);
  }
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

uint16_t TKOLVEXCursorRecordBlocks::ReadBookmarkRecordBlock(int32_t ReadOffset,
                                                            const uint8_t* BookmarkBuffer,
                                                            bool ResetPosition, int32_t& NumRecords,
                                                            uint8_t* RecordsBuffer,
                                                            uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote())
    return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, ReadOffset, BookmarkBuffer, ResetPosition, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(FCursor);
  // A bookmark that is not found gives an empty block and KOLVEX_EOF. ResetPosition has no effect
  // on this path.
  if (!FCursor.SetToBookmark(BookmarkBuffer, false, true)) {
    NumRecords = 0;
    return KOLVEX_EOF;
  }
  uint16_t result = 0;
  try {
    // ReadOffset counts from the bookmarked record, and the forward loop adds one step of its own.
    // Offset 0 skips -1 and starts the block with the bookmarked record, 1 starts with the next
    // one, and -5 starts five records before it.
    FCursor.SkipRecords(ReadOffset - 1);
    // While this flag is set, ReadRecordsForward does not move. With it cleared the loop tries a
    // step of its own and finds out for itself whether a record follows.
    FCursor.FBTree->FEOF = false;
    result = ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
  } catch (...) {
    if (ResetPosition) {
      // A failure to return to the bookmark is dropped here, so that the caller gets the exception
      // that stopped the read.
      try {
        FCursor.SetToBookmark(BookmarkBuffer, true, true);
      } catch (...) {
      }
    }
    throw;
  }
  if (ResetPosition) FCursor.SetToBookmark(BookmarkBuffer, true, true);
  return result;
}

void TKOLVEXCursorRecordBlocks::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer,
                                                   uint8_t* BookmarksBuffer) {
  if (FCursor.IsRemote()) {
    const int32_t recordBytes = std::max<int32_t>(0, NumRecords) * int32_t(FCursor.FRecordSize);
    const int32_t bookmarkBytes = std::max<int32_t>(0, NumRecords) * FCursor.BookmarkSize();
    FCursor.Remote().RemoteCall(
        REQUEST_REFRESHRECORDBLOCK,
        [&] {
          FCursor.Remote().PackInt32(NumRecords);
          FCursor.Remote().PackValue(RecordsBuffer, recordBytes);
          FCursor.Remote().PackValue(BookmarksBuffer, bookmarkBytes);
        },
        [&] {
          FCursor.UnpackCursorInfo();
          if (FCursor.Remote().UnpackValue(RecordsBuffer, recordBytes) != recordBytes ||
              FCursor.Remote().UnpackValue(BookmarksBuffer, bookmarkBytes) != bookmarkBytes)
            FCursor.RaiseCursorError(KOLVEX_UNCOMPRESS);
        });
    return;
  }
  // Refresh takes and releases the table's read lock, so changes are looked for once, before the
  // loop, and not for each slot.
  if (!FCursor.FDatabaseManager->StrictChangeDetection()) FCursor.Refresh();
  TCursorReadScope read(FCursor);
  const int32_t bookmarkSize = FCursor.BookmarkSize();
  for (int32_t slot = 0; slot < NumRecords; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FCursor.FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    // The try stands inside the loop, so one record that fails marks its own slot and the rest are
    // still refreshed.
    try {
      if (!FCursor.SetToBookmark(bookmark, false, false)) {
        std::memset(record, 0, FCursor.FRecordSize);
        MarkSlot(record, rbGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
      FCursor.GetCurrentRecord(record, false);
      record[0] = rbDone;
      // Taken again after the record was fetched, so that the slot's bookmark belongs to the
      // record as it is now. A slot marked gone or failed before this line keeps the bookmark it
      // came with.
      FCursor.GetBookmark(bookmark);
    } catch (const std::exception& e) {
      MarkSlot(record, rbFailed, TKOLVEXEngineManager::ConvertExceptionToCode(e));
    }
  }
}

// --- writing -----------------------------------------------------------------------------------

void TKOLVEXCursorRecordBlocks::ApplyParamBuffer(const uint8_t* ParamRecordBuffer,
                                                 uint8_t* RecordBuffer) {
  const uint8_t* entry = ParamRecordBuffer;
  for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
    if (field.DataType == dtBlob) {
      const int32_t size = GetLEInt32(entry + 1);
      const auto address = static_cast<uintptr_t>(GetLE64(entry + 5));
      const auto* content = reinterpret_cast<const uint8_t*>(address);
      int32_t open = 0;
      // Engine BLOBs: whatever happens to the record, none stays open after the block.
      FCursor.FBlobs.OpenBlob(n, RecordBuffer, bomReadWrite, false, true, open, false);
      // The old content is cut to nothing before the new is put, so no tail of a longer value
      // remains. A size of 0 or a null address therefore leaves the BLOB empty. The flag byte of a
      // BLOB's entry is not looked at.
      FCursor.FBlobs.TruncateBlob(n, RecordBuffer, 0, false);
      if (size > 0 && content != nullptr)
        FCursor.FBlobs.PutBlob(n, RecordBuffer, 0, content, size, false);
    } else if (entry[0] != 0) {
      FCursor.PutField(n, RecordBuffer, entry + 1);
    } else {
      FCursor.PutField(n, RecordBuffer, nullptr);
    }
    // An entry has its full size even when its flag says that no value follows, so the step does
    // not depend on the flag.
    entry += ParamEntrySize(field);
  }
}

void TKOLVEXCursorRecordBlocks::AddRecordBlock(int32_t& RecordsAdded,
                                               const uint8_t* ParamRecordBuffer,
                                               uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsAdded = 0;
  if (FCursor.IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, RecordsAdded, ParamRecordBuffer, RecordBuffer,
                           BookmarkBuffer);
    return;
  }
  // The bookmark and the count are set only once the record has been appended; a failure before
  // that leaves RecordsAdded at 0.
  try {
    ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
    FCursor.AppendRecord(RecordBuffer, true, true, false, false, false);
    RecordBuffer[0] = rbDone;
    FCursor.GetBookmark(BookmarkBuffer);
    RecordsAdded = 1;
    FCursor.FBlobs.CancelAllBlobs(RecordBuffer);
  } catch (const std::exception& e) {
    // The code is worked out before the cleanup, and exceptions of the cleanup are dropped, so the
    // slot reports the failure that came first.
    const uint16_t code = TKOLVEXEngineManager::ConvertExceptionToCode(e);
    try {
      FCursor.FBlobs.CancelAllBlobs(RecordBuffer);
      FCursor.CancelRecord();
    } catch (...) {
    }
    MarkSlot(RecordBuffer, rbFailed, code);
  }
}

void TKOLVEXCursorRecordBlocks::UpdateRecordBlock(int32_t& RecordsUpdated,
                                                  const uint8_t* ParamRecordBuffer,
                                                  uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsUpdated = 0;
  if (FCursor.IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, RecordsUpdated, ParamRecordBuffer,
                           RecordBuffer, BookmarkBuffer);
    return;
  }
  try {
    // BookmarkBuffer names the record to change on the way in and receives the changed record's
    // bookmark on the way out. A missing record is a slot result, not an exception.
    if (!FCursor.SetToBookmark(BookmarkBuffer, false, false)) {
      std::memset(RecordBuffer, 0, FCursor.FRecordSize);
      MarkSlot(RecordBuffer, rbGone, KOLVEX_KEYORRECDELETED);
      return;
    }
    // The stored record is loaded before the parameters are laid over it, because ApplyParamBuffer
    // writes into an existing record buffer.
    FCursor.GetCurrentRecord(RecordBuffer, true);
    try {
      ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
    } catch (...) {
      try {
        FCursor.FBlobs.CancelAllBlobs(RecordBuffer);
        FCursor.CancelRecord();
      } catch (...) {
      }
      // Passed on to the outer handler, which turns the exception into the slot's code.
      throw;
    }
    FCursor.ModifyRecord(RecordBuffer, true, true, false);
    RecordBuffer[0] = rbDone;
    FCursor.GetBookmark(BookmarkBuffer);
    RecordsUpdated = 1;
    FCursor.FBlobs.CancelAllBlobs(RecordBuffer);
  } catch (const std::exception& e) {
    const uint16_t code = TKOLVEXEngineManager::ConvertExceptionToCode(e);
    try {
      FCursor.FBlobs.CancelAllBlobs(RecordBuffer);
    } catch (...) {
    }
    MarkSlot(RecordBuffer, rbFailed, code);
  }
}

void TKOLVEXCursorRecordBlocks::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted,
                                                  uint8_t* RecordsBuffer,
                                                  uint8_t* BookmarksBuffer) {
  RecordsDeleted = 0;
  if (FCursor.IsRemote()) {
    const int32_t recordBytes = std::max<int32_t>(0, NumRecords) * int32_t(FCursor.FRecordSize);
    FCursor.Remote().RemoteCall(
        REQUEST_DELETERECORDBLOCK,
        [&] {
          FCursor.Remote().PackInt32(NumRecords);
          FCursor.Remote().PackValue(RecordsBuffer, recordBytes);
          FCursor.Remote().PackValue(BookmarksBuffer,
                                     std::max<int32_t>(0, NumRecords) * FCursor.BookmarkSize());
        },
        [&] {
          FCursor.UnpackCursorInfo();
          const int32_t deleted = FCursor.Remote().UnpackInt32();
          // The reply holds the record slots with their results but no bookmarks, so the caller's
          // bookmarks stay as they were sent.
          if (deleted < 0 || deleted > NumRecords ||
              FCursor.Remote().UnpackValue(RecordsBuffer, recordBytes) != recordBytes)
            FCursor.RaiseCursorError(KOLVEX_UNCOMPRESS);
          RecordsDeleted = deleted;
        });
    return;
  }
  const int32_t bookmarkSize = FCursor.BookmarkSize();
  for (int32_t slot = 0; slot < NumRecords; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FCursor.FRecordSize;
    const uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    try {
      if (!FCursor.SetToBookmark(bookmark, false, false)) {
        std::memset(record, 0, FCursor.FRecordSize);
        MarkSlot(record, rbGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
      FCursor.DeleteRecord(record, true);
      // A block read steps before it copies, so the next one depends on where the cursor is left
      // here.
      FCursor.SkipRecords(-1);
      // A record deleted here and one that was already missing both end as rbGone. Only the first
      // kind is counted, and only the second has its slot cleared and a code stored by MarkSlot.
      record[0] = rbGone;
      ++RecordsDeleted;
    } catch (const std::exception& e) {
      MarkSlot(record, rbFailed, TKOLVEXEngineManager::ConvertExceptionToCode(e));
    }
  }
}

}  // namespace kolvex
