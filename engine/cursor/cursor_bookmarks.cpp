// Bookmarks (the current record number in physical order, else the current key of the
// active index, which names one record since non-unique keys end with the record ID),
// positioning on a bookmark or on another cursor's record, and the table's buffers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/cursor/cursor.h"

namespace kolvex {

// BookmarkBuffer must have room for BookmarkSize() bytes: four for a record number, otherwise a
// key of the active index. A remote cursor answers from its own FBookmarkBuffer, without a
// request.
void TKOLVEXCursor::GetBookmark(uint8_t* BookmarkBuffer) {
  const int32_t size = BookmarkSize();
  if (IsRemote()) {
    std::memcpy(BookmarkBuffer, FBookmarkBuffer.data(), size_t(size));
    return;
  }
  if (IsPhysicalNavigation()) {
    PutLE32(BookmarkBuffer, uint32_t(FBTree->FCurRecordNumber));
    return;
  }
  // Zeroed first, so that without a current key the result equals what ClearBookmark writes.
  std::memset(BookmarkBuffer, 0, size_t(size));
  if (const uint8_t* key = FBTree->CurrentKey(); key != nullptr)
    std::memcpy(BookmarkBuffer, key, size_t(size));
}

void TKOLVEXCursor::ClearBookmark(uint8_t* BookmarkBuffer) const {
  std::memset(BookmarkBuffer, 0, size_t(BookmarkSize()));
}

int TKOLVEXCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const {
  if (IsPhysicalNavigation()) {
    // Decoded before comparing because little-endian bytes do not sort as numbers: 256 is stored
    // as 00 01 00 00 and would come before 1, stored as 01 00 00 00.
    const int32_t first = GetLEInt32(FirstBuffer), second = GetLEInt32(SecondBuffer);
    return first < second ? -1 : (first > second ? 1 : 0);
  }
  return CompareKeys(FirstBuffer, SecondBuffer, FBTree->FKeySize);
}

// With NearSet the result is true wherever the cursor lands. Without it, the cursor's own bookmark
// is read back and must equal the one asked for.
bool TKOLVEXCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet,
                                  bool SuppressChangeDetection) {
  if (IsRemote()) {
    bool result = false;
    FRemote.RemoteCall(REQUEST_SETTOBOOKMARK, [&] {
      FRemote.PackValue(BookmarkBuffer, BookmarkSize());
      FRemote.PackBool(NearSet);
      FRemote.PackBool(SuppressChangeDetection);
    }, [&] {
      result = FRemote.UnpackBool();
      UnpackCursorInfo();
    });
    return result;
  }
  if (!SuppressChangeDetection) BeginRead();
  bool result = false;
  try {
    if (IsPhysicalNavigation()) {
      int32_t number = GetLEInt32(BookmarkBuffer);
      // Number 0, as ClearBookmark leaves it, moves nothing. Others are clamped to the used slots:
      // with three in use, 99 becomes 3 and -5 becomes 1. The inner max keeps the upper bound at 1
      // when no slot is used.
      if (number != 0) {
        if (number < 0) number = 1;
        number = std::min(number, std::max(1, PhysicalRecordsUsed()));
        FBTree->SetToPhysicalRecordNumber(number);
      }
    } else {
      // The search result is not used here; the comparison after the refresh decides whether the
      // exact record was reached.
      FBTree->SearchKey(BookmarkBuffer, NearSet, false);
    }
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    if (NearSet) {
      result = true;
    } else {
      std::vector<uint8_t> current(KeyBufferSize);
      GetBookmark(current.data());
      result = CompareBookmarks(current.data(), BookmarkBuffer) == 0;
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
  return result;
}

void TKOLVEXCursor::VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF,
                                           bool WasEOF) {
  // FServerSynched makes repeated calls cheap: the position is checked once, until the flag is
  // cleared. It is set last, so an exception from SetToBookmark leaves the check to be done again.
  if (FServerSynched) return;
  FBTree->FBOF = WasBOF;
  FBTree->FEOF = WasEOF;
  std::vector<uint8_t> own(KeyBufferSize);
  GetBookmark(own.data());
  // Moves only when the positions differ, and to a near record, since the bookmarked one may be
  // gone.
  if (CompareBookmarks(own.data(), BookmarkBuffer) != 0) SetToBookmark(BookmarkBuffer, true, false);
  FServerSynched = true;
}

void TKOLVEXCursor::SetToCursor(TKOLVEXCursor& SourceCursor) {
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_SETTOCURSOR, [&] {
      // This cursor's position goes first, then the source's remote ID and position; the receiver
      // has to unpack them in that order.
      FRemote.PackPosition();
      FRemote.PackInt32(SourceCursor.FRemoteID);
      SourceCursor.Remote().PackPosition();
    }, [this] { UnpackCursorInfo(); });
    return;
  }
  BeginRead();
  try {
    std::vector<uint8_t> key(KeyBufferSize), current(KeyBufferSize);
    // The key is built from the source's record by this cursor's active index, so the two cursors
    // may use different indexes.
    GetKeyValues(SourceCursor.CurrentRecordBuffer(), key.data());
    const bool found = FBTree->SearchKey(key.data(), false, false);
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
    // The key is built again from the record now loaded, so a hit in the index alone does not
    // count as success.
    GetKeyValues(CurrentRecordBuffer(), current.data());
    if (!found || CompareKeys(current.data(), key.data(), FBTree->FKeySize) != 0)
      RaiseCursorError(KOLVEX_RECNOTFOUND);
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

// --- buffers ------------------------------------------------------------------------------------------

void TKOLVEXCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                                 bool ForceIndexHeader, bool ForceBlobHeader) {
  if (IsRemote()) {
    FRemote.RemoteCall(REQUEST_FLUSHBUFFERS, [&] {
      FRemote.PackBool(ForceFlush);
      FRemote.PackBool(AdjustBuffers);
      FRemote.PackBool(ForceDataHeader);
      FRemote.PackBool(ForceIndexHeader);
      FRemote.PackBool(ForceBlobHeader);
    }, nullptr);
    return;
  }
  // Only an exclusively held table without ForceFlush skips the flush and just has its header
  // stamps updated, as at the end of a bulk load.
  if (ForceFlush || !FExclusive)
    FTableManager->FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader,
                                false);
  else
    FTableManager->UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  // The cursor's own writes are no change for its change detection.
  SynchLastUpdateStamps();
}

void TKOLVEXCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  FTableManager->FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
  // The key description comes from the index definitions, so it is loaded again once those have
  // been reread.
  if (ReadIndexes) LoadKeyDescription();
}

void TKOLVEXCursor::FlushOSBuffers() {
  if (IsRemote()) {
    // The request carries no arguments and no reply is unpacked, hence no callbacks.
    FRemote.RemoteCall(REQUEST_FLUSHOSBUFFERS, nullptr, nullptr);
    return;
  }
  FTableManager->FlushOSBuffers();
}

}  // namespace kolvex
