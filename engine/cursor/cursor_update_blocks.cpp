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

namespace kolvex {

namespace {

// These values sit in the record bytes that remote replies carry back, so client and server must
// agree on them; renumbering one breaks the exchange.
enum : uint8_t { rbDone = 0, rbGone = 1, rbFailed = 2 };

// Overwrites the first five bytes of the slot and leaves the rest alone, so a caller that wants a
// blank slot clears it first. The 16-bit code is widened to four little-endian bytes: 8708
// (0x2204) is stored as 04 22 00 00.
void MarkSlot(uint8_t* Record, uint8_t Status, uint16_t Code) {
  Record[0] = Status;
  PutLE32(Record + 1, Code);
}

}  // namespace

// Gives the step from one parameter entry to the next, used both when sending and when applying a
// buffer. An entry keeps its full size even when its flag byte is zero. With a 4-byte integer as
// the first field, the second field's flag is at offset 5 and its value at offset 6.
int32_t TKOLVEXCursor::ParamEntrySize(const TKOLVEXFieldDefinition& Field) {
  return Field.DataType == dtBlob ? BlobParamEntrySize : int32_t(Field.DataSize) + 1;
}

// --- a remote cursor's block writes ---------------------------------------------------------------

void TKOLVEXCursor::RemoteWriteRecordBlock(uint16_t Code, int32_t& RecordsDone,
                                           const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                                           uint8_t* BookmarkBuffer) {
  // The request holds the record, the bookmark and then the parameter entries; the reply holds
  // cursor info, a count, the record and the bookmark. The reply overwrites both caller buffers,
  // which is how the slot status reaches the caller.
  RemoteCall(
      Code,
      [&] {
        PackValue(RecordBuffer, FRecordSize);
        PackValue(BookmarkBuffer, BookmarkSize());
        // Per field its parameter entry; a BLOB's content travels after its entry in
        // place of the address the entry holds here.
        const uint8_t* entry = ParamRecordBuffer;
        for (uint16_t n = 1; n <= FFieldCount; ++n) {
          const TKOLVEXFieldDefinition& field = *GetFieldDefinition(n);
          if (field.DataType == dtBlob) {
            const int32_t size = GetLEInt32(entry + 1);
            // The address is followed in this process while packing, so the content must stay
            // readable for the whole of its stated size until then.
            const auto* content =
                reinterpret_cast<const uint8_t*>(uintptr_t(GetLE64(entry + 5)));
            // A BLOB entry is sent as 9 bytes although it takes 13 here. A negative size or a null
            // address gives a content length of 0.
            PackValue(entry, 9);
            PackValue(content, content != nullptr ? std::max<int32_t>(0, size) : 0);
          } else {
            PackValue(entry, int32_t(field.DataSize) + 1);
          }
          // Steps by the size of the entry in memory, not by the bytes just sent; stepping by 9
          // after a BLOB would read the next field four bytes too early.
          entry += ParamEntrySize(field);
        }
      },
      [&] {
        UnpackCursorInfo();
        const int32_t done = UnpackInt32();
        // One record was sent, so a count other than 0 or 1 means a malformed reply, as does a
        // short record or bookmark. RecordsDone is set only after these checks, so on a bad reply
        // it keeps the zero its callers stored.
        if (done < 0 || done > 1 || UnpackValue(RecordBuffer, FRecordSize) != FRecordSize ||
            UnpackValue(BookmarkBuffer, BookmarkSize()) != BookmarkSize())
          RaiseCursorError(KOLVEX_UNCOMPRESS);
        RecordsDone = done;
      });
}

// --- reading ----------------------------------------------------------------------------------

uint16_t TKOLVEXCursor::RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset,
                                              const uint8_t* BookmarkBuffer, bool ResetPosition,
                                              int32_t& NumRecords, uint8_t* RecordsBuffer,
                                              uint8_t* BookmarksBuffer) {
  // A negative request is treated as zero. The same number later bounds what the reply may hold.
  const int32_t wanted = std::max<int32_t>(0, NumRecords);
  uint16_t result = 0;
  RemoteCall(
      Code,
      [&] {
        // Only these two requests carry extra fields, and they go before the count. For the other
        // codes the callers pass 0, nullptr and false, which are not sent.
        if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
          PackInt32(ReadOffset);
        if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
          PackValue(BookmarkBuffer, BookmarkSize());
          PackBool(ResetPosition);
        }
        PackInt32(wanted);
      },
      [&] {
        // The result code travels apart from the count because a block that runs into the end of
        // the table still delivers the records it found.
        result = UnpackWord();
        UnpackCursorInfo();
        // The server says how many came; never more than the caller has room for.
        const int32_t count = UnpackInt32();
        // This has to come before the byte counts are worked out and anything is unpacked: with
        // room for 10 records, a reply announcing 11 is refused before it touches the buffers.
        if (count < 0 || count > wanted) RaiseCursorError(KOLVEX_UNCOMPRESS);
        const int32_t recordBytes = count * int32_t(FRecordSize);
        const int32_t bookmarkBytes = count * BookmarkSize();
        if (UnpackValue(RecordsBuffer, recordBytes) != recordBytes ||
            UnpackValue(BookmarksBuffer, bookmarkBytes) != bookmarkBytes)
          RaiseCursorError(KOLVEX_UNCOMPRESS);
        NumRecords = count;
      });
  return result;
}

// Moves first and reads second, so the cursor must stand just before the wanted record and ends on
// the last one read. NumRecords goes in as the buffer's slot count and comes out as the number
// read. With 5 records left and 10 slots, it returns 5 and KOLVEX_EOF, the sixth slot is zeroed
// and later slots are not touched.
uint16_t TKOLVEXCursor::ReadRecordsForward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                           uint8_t* BookmarksBuffer, int32_t FirstSlot) {
  const int32_t wanted = NumRecords;
  const int32_t bookmarkSize = BookmarkSize();
  NumRecords = 0;
  for (int32_t slot = FirstSlot; slot < wanted; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    // Before the first record the move is to the first key; after the end there is no move, so the
    // check below ends the block at once. Otherwise one step forward is taken.
    if (FBTree->FBOF)
      PositionAtFirstKey();
    else if (!FBTree->FEOF)
      SkipRecords(1);
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    if (FBTree->FEOF) {
      std::memset(record, 0, FRecordSize);
      std::memset(bookmark, 0, size_t(bookmarkSize));
      return KOLVEX_EOF;
    }
    std::memcpy(record, FCurrentRecord->Data(), FRecordSize);
    GetBookmark(bookmark);
    ++NumRecords;
  }
  return 0;
}

// Mirrors ReadRecordsForward, but fills the slots from the last one down, so that records met in
// descending order end up ascending in the buffer. A short block is then shifted to the front.
uint16_t TKOLVEXCursor::ReadRecordsBackward(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                            uint8_t* BookmarksBuffer) {
  const int32_t wanted = NumRecords;
  const int32_t bookmarkSize = BookmarkSize();
  NumRecords = 0;
  uint16_t result = 0;
  int32_t slot = wanted - 1;
  for (; slot >= 0; --slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    if (FBTree->FEOF)
      PositionAtLastKey();
    else if (!FBTree->FBOF)
      SkipRecords(-1);
    RefreshCurrentRecord(2);
    VerifyCurrentRecord(2);
    // Ends the block early without an error; the records already stored in higher slots stay valid
    // and are moved below.
    if (FBTree->FBOF) {
      std::memset(record, 0, FRecordSize);
      std::memset(bookmark, 0, size_t(bookmarkSize));
      result = KOLVEX_BOF;
      break;
    }
    std::memcpy(record, FCurrentRecord->Data(), FRecordSize);
    GetBookmark(bookmark);
    ++NumRecords;
  }
  // A block is always in ascending order at the front of the buffers.
  if (NumRecords < wanted && NumRecords > 0) {
    // With 10 slots and 3 records found, slots 7 to 9 are filled, so from is 7. They move to slots
    // 0 to 2, and slots 3 to 9 are zeroed so that no old copies remain. memmove is needed because
    // the ranges can overlap, as with 7 of 10 found.
    const int32_t from = wanted - NumRecords;
    std::memmove(RecordsBuffer, RecordsBuffer + size_t(from) * FRecordSize,
                 size_t(NumRecords) * FRecordSize);
    std::memmove(BookmarksBuffer, BookmarksBuffer + size_t(from) * bookmarkSize,
                 size_t(NumRecords) * bookmarkSize);
    std::memset(RecordsBuffer + size_t(NumRecords) * FRecordSize, 0,
                size_t(wanted - NumRecords) * FRecordSize);
    std::memset(BookmarksBuffer + size_t(NumRecords) * bookmarkSize, 0,
                size_t(wanted - NumRecords) * bookmarkSize);
  }
  return result;
}

uint16_t TKOLVEXCursor::ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                             uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  PositionAtFirstKey();
  // Steps in front of the first key, because ReadRecordsForward moves before it reads; without
  // this the block would start at the second record.
  SkipRecords(-1);
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

// Starts with the record after the current one. As the forward read leaves the cursor on the last
// record delivered, repeated calls continue without a gap or a repeat.
uint16_t TKOLVEXCursor::ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                            uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

// Delivers the records before the current one, in ascending order; the cursor ends on the earliest
// of them, ready for the next call.
uint16_t TKOLVEXCursor::ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                             uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TKOLVEXCursor::ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer,
                                            uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  PositionAtLastKey();
  // Steps past the last key, because ReadRecordsBackward steps back before it reads and would
  // otherwise leave out the last record.
  SkipRecords(1);
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

uint16_t TKOLVEXCursor::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords,
                                                uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, ReadOffset, nullptr, false, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  // Every kind of cursor stands on record ReadOffset - 1 (before the first for 1 or less),
  // so that the block starts with record ReadOffset.
  const int32_t target = ReadOffset - 1;
  if (target <= 0) {
    PositionAtFirstKey();
    SkipRecords(-1);
  } else if (FResultSet && FSourceTable) {
    const int32_t count = RecordCount();
    // Walks from the nearer end. With 100 records and ReadOffset 81, target is 80, so it goes from
    // the last key by 80 - 100 = -20. With ReadOffset 11, target is 10, so it goes from the first
    // key by 9.
    if (target > count / 2) {
      PositionAtLastKey();
      SkipRecords(target - count);
    } else {
      PositionAtFirstKey();
      SkipRecords(target - 1);
    }
  } else {
    SetToRecordNumber(target);
  }
  return ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
}

// ReadOffset counts from the bookmarked record: 0 starts the block on that record, 1 on the one
// after it, -1 on the one before. With ResetPosition the cursor returns to the bookmark
// afterwards; without it, it stays where the read ended.
uint16_t TKOLVEXCursor::ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                                bool ResetPosition, int32_t& NumRecords,
                                                uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, ReadOffset, BookmarkBuffer, ResetPosition, NumRecords, RecordsBuffer, BookmarksBuffer);
  TCursorReadScope read(*this);
  // A bookmark that can't be found gives an empty block with KOLVEX_EOF rather than an error, and
  // no return to the bookmark is tried.
  if (!SetToBookmark(BookmarkBuffer, false, true)) {
    NumRecords = 0;
    return KOLVEX_EOF;
  }
  uint16_t result = 0;
  try {
    // One less than the offset, because the forward read adds a step of its own: for offset 0 it
    // goes back one here and forward one there.
    SkipRecords(ReadOffset - 1);
    // With the flag cleared, ReadRecordsForward takes its own step instead of standing still at
    // the end.
    FBTree->FEOF = false;
    result = ReadRecordsForward(NumRecords, RecordsBuffer, BookmarksBuffer, 0);
  } catch (...) {
    // The position is restored on failure too. An error from the restore itself is swallowed so
    // that the caller gets the one that stopped the read.
    if (ResetPosition) {
      try {
        SetToBookmark(BookmarkBuffer, true, true);
      } catch (...) {
      }
    }
    throw;
  }
  if (ResetPosition) SetToBookmark(BookmarkBuffer, true, true);
  return result;
}

// Rereads each slot by its bookmark, in any order of slots. A missing or failing record only marks
// its own slot, and the loop goes on with the rest.
void TKOLVEXCursor::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer,
                                       uint8_t* BookmarksBuffer) {
  if (IsRemote()) {
    const int32_t recordBytes = std::max<int32_t>(0, NumRecords) * int32_t(FRecordSize);
    const int32_t bookmarkBytes = std::max<int32_t>(0, NumRecords) * BookmarkSize();
    RemoteCall(
        REQUEST_REFRESHRECORDBLOCK,
        [&] {
          PackInt32(NumRecords);
          PackValue(RecordsBuffer, recordBytes);
          PackValue(BookmarksBuffer, bookmarkBytes);
        },
        [&] {
          UnpackCursorInfo();
          if (UnpackValue(RecordsBuffer, recordBytes) != recordBytes ||
              UnpackValue(BookmarksBuffer, bookmarkBytes) != bookmarkBytes)
            RaiseCursorError(KOLVEX_UNCOMPRESS);
        });
    return;
  }
  // Done before the read scope opens, and only when strict change detection is off.
  if (!FDatabaseManager->StrictChangeDetection()) Refresh();
  TCursorReadScope read(*this);
  const int32_t bookmarkSize = BookmarkSize();
  for (int32_t slot = 0; slot < NumRecords; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FRecordSize;
    uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    try {
      if (!SetToBookmark(bookmark, false, false)) {
        // Clears the old contents before marking, so a client can't take stale field values for a
        // live record.
        std::memset(record, 0, FRecordSize);
        MarkSlot(record, rbGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
      GetCurrentRecord(record, false);
      record[0] = rbDone;
      // The bookmark is written back as well, so later calls should use the returned one.
      GetBookmark(bookmark);
    } catch (const std::exception& e) {
      MarkSlot(record, rbFailed, TKOLVEXEngineManager::ConvertExceptionToCode(e));
    }
  }
}

// --- writing -----------------------------------------------------------------------------------

void TKOLVEXCursor::ApplyParamBuffer(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer) {
  const uint8_t* entry = ParamRecordBuffer;
  for (uint16_t n = 1; n <= FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *GetFieldDefinition(n);
    if (field.DataType == dtBlob) {
      const int32_t size = GetLEInt32(entry + 1);
      const auto address = static_cast<uintptr_t>(GetLE64(entry + 5));
      const auto* content = reinterpret_cast<const uint8_t*>(address);
      int32_t open = 0;
      // Engine BLOBs: whatever happens to the record, none stays open after the block.
      FBlobs.OpenBlob(n, RecordBuffer, bomReadWrite, false, true, open, false);
      // Emptying the BLOB first makes the new content replace the old one entirely. A size of 0 or
      // a null address therefore leaves an empty BLOB, not the previous text.
      FBlobs.TruncateBlob(n, RecordBuffer, 0, false);
      if (size > 0 && content != nullptr) FBlobs.PutBlob(n, RecordBuffer, 0, content, size, false);
    } else if (entry[0] != 0) {
      PutField(n, RecordBuffer, entry + 1);
    } else {
      // A zero flag makes the field blank; it does not mean "leave unchanged". An update must
      // therefore supply every field it wants to keep.
      PutField(n, RecordBuffer, nullptr);
    }
    entry += ParamEntrySize(field);
  }
}

// Adds one record. Engine errors don't leave this method as exceptions: they end up in the slot,
// with RecordsAdded left at 0 when the append fails.
void TKOLVEXCursor::AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                                   uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsAdded = 0;
  if (IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, RecordsAdded, ParamRecordBuffer, RecordBuffer,
                           BookmarkBuffer);
    return;
  }
  try {
    ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
    AppendRecord(RecordBuffer, true, true, false, false, false);
    // The status is written only after the append, which still takes the buffer as a record.
    RecordBuffer[0] = rbDone;
    GetBookmark(BookmarkBuffer);
    RecordsAdded = 1;
    FBlobs.CancelAllBlobs(RecordBuffer);
  } catch (const std::exception& e) {
    const uint16_t code = TKOLVEXEngineManager::ConvertExceptionToCode(e);
    try {
      // Cleanup is best effort: it closes the BLOBs that ApplyParamBuffer opened and drops the
      // record begun. If it fails as well, the slot still reports the first error, whose code was
      // taken beforehand.
      FBlobs.CancelAllBlobs(RecordBuffer);
      CancelRecord();
    } catch (...) {
    }
    MarkSlot(RecordBuffer, rbFailed, code);
  }
}

// Changes the one record its bookmark names. RecordBuffer is both input and output: it goes into
// the edit and comes back with the new record or a status.
void TKOLVEXCursor::UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                                      uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsUpdated = 0;
  if (IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, RecordsUpdated, ParamRecordBuffer,
                           RecordBuffer, BookmarkBuffer);
    return;
  }
  try {
    if (!SetToBookmark(BookmarkBuffer, false, false)) {
      std::memset(RecordBuffer, 0, FRecordSize);
      MarkSlot(RecordBuffer, rbGone, KOLVEX_KEYORRECDELETED);
      return;
    }
    // Starts the edit, which under the pessimistic lock protocol locks the record. From here on, a
    // failure before ModifyRecord has to end the edit again.
    GetCurrentRecord(RecordBuffer, true);
    try {
      ApplyParamBuffer(ParamRecordBuffer, RecordBuffer);
    } catch (...) {
      try {
        // Closes the BLOBs and then gives up the edit, which releases its record lock. The rethrow
        // passes the original error to the outer handler, which marks the slot.
        FBlobs.CancelAllBlobs(RecordBuffer);
        CancelRecord();
      } catch (...) {
      }
      throw;
    }
    ModifyRecord(RecordBuffer, true, true, false);
    RecordBuffer[0] = rbDone;
    // Fetched again because a changed key can move the record within the active index.
    GetBookmark(BookmarkBuffer);
    RecordsUpdated = 1;
    FBlobs.CancelAllBlobs(RecordBuffer);
  } catch (const std::exception& e) {
    const uint16_t code = TKOLVEXEngineManager::ConvertExceptionToCode(e);
    try {
      FBlobs.CancelAllBlobs(RecordBuffer);
    } catch (...) {
    }
    MarkSlot(RecordBuffer, rbFailed, code);
  }
}

// Deletes slot by slot, so one refused record doesn't undo or stop the others. RecordsDeleted
// counts only records this call removed: a slot found missing is marked rbGone too but isn't
// counted.
void TKOLVEXCursor::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted,
                                      uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  RecordsDeleted = 0;
  if (IsRemote()) {
    const int32_t recordBytes = std::max<int32_t>(0, NumRecords) * int32_t(FRecordSize);
    RemoteCall(
        REQUEST_DELETERECORDBLOCK,
        [&] {
          PackInt32(NumRecords);
          // The bookmarks go out but don't come back; only the record slots, with their status
          // bytes, are in the reply.
          PackValue(RecordsBuffer, recordBytes);
          PackValue(BookmarksBuffer, std::max<int32_t>(0, NumRecords) * BookmarkSize());
        },
        [&] {
          UnpackCursorInfo();
          const int32_t deleted = UnpackInt32();
          if (deleted < 0 || deleted > NumRecords || UnpackValue(RecordsBuffer, recordBytes) != recordBytes)
            RaiseCursorError(KOLVEX_UNCOMPRESS);
          RecordsDeleted = deleted;
        });
    return;
  }
  const int32_t bookmarkSize = BookmarkSize();
  for (int32_t slot = 0; slot < NumRecords; ++slot) {
    uint8_t* record = RecordsBuffer + size_t(slot) * FRecordSize;
    const uint8_t* bookmark = BookmarksBuffer + size_t(slot) * bookmarkSize;
    try {
      if (!SetToBookmark(bookmark, false, false)) {
        std::memset(record, 0, FRecordSize);
        MarkSlot(record, rbGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
      DeleteRecord(record, true);
      // After a delete the cursor shows the record that followed. Stepping back one lets a
      // following ReadNextRecordBlock, which steps forward before reading, start with that record.
      SkipRecords(-1);
      // Sets only the status byte. Unlike a slot that was not found, it gets no 8708 in bytes 1-4,
      // and the rest of the buffer isn't cleared here.
      record[0] = rbGone;
      ++RecordsDeleted;
    } catch (const std::exception& e) {
      MarkSlot(record, rbFailed, TKOLVEXEngineManager::ConvertExceptionToCode(e));
    }
  }
}

}  // namespace kolvex
