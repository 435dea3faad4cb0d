// BLOBs through a cursor: the cursor's table of open BLOB values, opening a BLOB field of a
// record buffer (reading its block chain whole), reading, writing and resizing the open
// value, and writing dirty values back as block chains when a record is written.
//
// A BLOB field in a record buffer holds a reference to its block chain, drawn in
// record_layout.h; while the value is open in this cursor its first-block number is minus
// the handle of its TKOLVEXBlobBuffer.
//
// While a value is open its null flag is 1 exactly when the open value is not empty;
// once closed the flag keeps what it was. The chain's first block repeats the signature;
// a reader that finds another signature in the block holds an out-of-date record and
// reads the record again (see ReadBlobValue).
//
// Invariants: every handle in a field names an open buffer of this cursor; a buffer
// lives from OpenBlob to its last FreeBlob (or ReleaseRecordBlobs, CancelAllBlobs,
// FreeAllBlobs, close); a chain that is written shorter gives its surplus blocks back to
// the free chain.
#include "engine/cursor/cursor_blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/crypto/compression.h"
#include "engine/core/error_codes.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/sessions/table_manager.h"
#include "engine/core/storage/blob_buffer.h"
#include "engine/core/storage/blob_file.h"
#include "engine/core/storage/data_file.h"
#include "engine/core/storage/field_bytes.h"
#include "engine/core/storage/record_layout.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_navigation_scopes.h"

namespace kolvex {

// --- field references ------------------------------------------------------------------------

TKOLVEXFieldDefinition* TKOLVEXCursorBlobs::BlobFieldDefinition(uint16_t FieldNum,
                                                                bool UsePhysicalFields) {
  // A field number means nothing without this flag: the two lists are numbered separately, so the
  // same UsePhysicalFields must accompany the number through every later call on the field.
  return UsePhysicalFields ? FCursor.GetPhysicalFieldDefinition(FieldNum)
                           : FCursor.GetFieldDefinition(FieldNum);
}

// The sign of the result carries the state: above 0 is the first block of a stored chain, 0 is no
// chain, and below 0 is minus an open handle. IsBlank reports the null flag separately.
int32_t TKOLVEXCursorBlobs::GetBlobReference(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                             bool UsePhysicalFields, bool& IsBlank) {
  uint8_t value[4] = {};
  if (UsePhysicalFields)
    FCursor.GetPhysicalField(FieldNum, RecordBuffer, value, IsBlank);
  else
    FCursor.GetField(FieldNum, RecordBuffer, value, IsBlank);
  return GetLEInt32(value);
}

// A negative Value survives the unsigned cast as two's complement, so GetBlobReference reads it
// back negative: handle 5 goes in as -5, bytes FB FF FF FF. BlobEmpty drives the null flag, so
// callers storing a handle pass the real emptiness of the value.
void TKOLVEXCursorBlobs::PutBlobReference(uint16_t FieldNum, uint8_t* RecordBuffer,
                                          bool UsePhysicalFields, int32_t Value, bool BlobEmpty) {
  uint8_t value[4];
  PutLE32(value, static_cast<uint32_t>(Value));
  if (UsePhysicalFields)
    FCursor.PutPhysicalField(FieldNum, RecordBuffer, value, BlobEmpty);
  else
    FCursor.PutField(FieldNum, RecordBuffer, value, false, BlobEmpty);
}

// --- the table of open BLOBs -----------------------------------------------------------------------

TKOLVEXBlobBuffer* TKOLVEXCursorBlobs::FindOpenBlob(int32_t Handle) const {
  // Callers pass the field value negated, so a block number arrives here negative and is turned
  // away rather than looked up as a handle.
  if (!FBlobBuffers || Handle <= 0) return nullptr;
  return static_cast<TKOLVEXBlobBuffer*>(FBlobBuffers->FindObject(Handle));
}

// The strict form of FindOpenBlob. Callers dereference the result at once, so they depend on
// RaiseCursorError not returning.
TKOLVEXBlobBuffer* TKOLVEXCursorBlobs::FindBlobBuffer(int32_t Handle) {
  TKOLVEXBlobBuffer* blob = FindOpenBlob(Handle);
  if (blob == nullptr) FCursor.RaiseCursorError(KOLVEX_INVALIDBLOBHANDLE);
  return blob;
}

// The result is a snapshot of pointers, not a live view; destroying a buffer while walking it
// leaves a dangling entry.
std::vector<TKOLVEXBlobBuffer*> TKOLVEXCursorBlobs::OpenBlobs() const {
  std::vector<TKOLVEXBlobBuffer*> result;
  if (!FBlobBuffers) return result;
  if (FWritingBlobs != nullptr) {
    // A record being written: only the values opened in its buffer are its own.
    for (TKOLVEXBlobBuffer* blob : *FWritingBlobs)
      if (FindOpenBlob(blob->FHandle) == blob) result.push_back(blob);
    // Returned even when empty, with no fallback to the whole table, so a record write does not
    // pick up values opened in other buffers.
    return result;
  }
  // handle carries the position from one NextObject call to the next, so it must start at 0 and be
  // left alone inside the loop.
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  while (FBlobBuffers->NextObject(handle, object))
    result.push_back(static_cast<TKOLVEXBlobBuffer*>(object));
  return result;
}

// The entry leaves the table before the memory goes, so no lookup can return a freed buffer. The
// record field is not touched: a caller whose field holds this handle must put a block number back
// itself.
void TKOLVEXCursorBlobs::DestroyBlob(TKOLVEXBlobBuffer* Blob) {
  FBlobBuffers->RemoveObject(Blob);
  delete Blob;
}

// Collects the buffers that the handles in this record name, each once even if two fields hold the
// same handle. Fields with a block number and handles no longer open are passed over without an
// error.
std::vector<TKOLVEXBlobBuffer*> TKOLVEXCursorBlobs::RecordBlobs(const uint8_t* RecordBuffer,
                                                                bool UsePhysicalFields) {
  std::vector<TKOLVEXBlobBuffer*> result;
  const int32_t count = UsePhysicalFields ? FCursor.PhysicalFieldCount() : FCursor.FFieldCount;
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *BlobFieldDefinition(uint16_t(n), UsePhysicalFields);
    if (field.DataType != dtBlob || field.ExpressionField) continue;
    bool blank = false;
    const int32_t value = GetBlobReference(uint16_t(n), RecordBuffer, UsePhysicalFields, blank);
    if (value >= 0) continue;
    if (TKOLVEXBlobBuffer* blob = FindOpenBlob(-value))
      if (std::find(result.begin(), result.end(), blob) == result.end()) result.push_back(blob);
  }
  return result;
}

// The common entry for operations that need an open value. A field holding 0 or a block number
// raises the same error as an unknown handle, so callers need no check of their own.
TKOLVEXBlobBuffer* TKOLVEXCursorBlobs::OpenBlobOfField(uint16_t FieldNum,
                                                       const uint8_t* RecordBuffer,
                                                       bool UsePhysicalFields) {
  bool blank = false;
  const int32_t value = GetBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, blank);
  if (value >= 0) FCursor.RaiseCursorError(KOLVEX_INVALIDBLOBHANDLE);
  return FindBlobBuffer(-value);
}

// Decides whether OpenBlob and WriteDirtyBlobs call SaveBuffer on the value.
bool TKOLVEXCursorBlobs::BlobInTextIndex(const TKOLVEXFieldDefinition& Field) {
  if (FCursor.IsRemote() || FCursor.FTableManager == nullptr) return false;
  // A result set's column names its table field through its origin.
  const uint16_t number = FCursor.FResultSet ? Field.OriginFieldNum : Field.FieldNum;
  // A result set column with no table field behind it has origin 0 and so counts as not indexed.
  return number != 0 && FCursor.FullText().FieldInTextIndex(number);
}

// --- opening and freeing ------------------------------------------------------------------------------

void TKOLVEXCursorBlobs::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode,
                                  bool UsePhysicalFields, bool SystemBlob, int32_t& NewSize,
                                  bool NoRemoteCall) {
  NewSize = 0;
  TCursorReadScope read(FCursor);
  TKOLVEXFieldDefinition* field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
  bool blank = false;
  int32_t value = GetBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, blank);
  if (value < 0) {
    // The value is already open in this cursor, so the same buffer is shared and nothing is read
    // again. Each further open needs its own FreeBlob.
    if (TKOLVEXBlobBuffer* open = FindOpenBlob(-value)) {
      // On takeover the count is deliberately not raised: the engine's open left it at 1, and the
      // caller's single FreeBlob must bring it to 0. Raising it to 2 would keep the buffer open
      // after the caller is done.
      if (Mode == bomReadWrite && open->FEngineAllocated && !SystemBlob)
        open->FEngineAllocated = false;  // the caller takes over the engine's buffer
      else
        open->IncUseCount();
      // A value first opened for reading and now asked for writing must take the writes;
      // otherwise PutBlob would drop them without a word.
      if (Mode == bomReadWrite && open->FOpenMode == bomRead) open->FOpenMode = bomReadWrite;
      NewSize = open->Size();
      return;
    }
    // A handle that is not open here is an error, except on a remote cursor told not to call the
    // server: there the negative number is the server's handle, and -12 becomes FRemoteID 12
    // below.
    if (!(FCursor.IsRemote() && NoRemoteCall)) FCursor.RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET);
  }

  std::vector<uint8_t> remoteValue;
  if (FCursor.IsRemote() && !NoRemoteCall) {
    // The whole record travels, because the server finds the field's reference inside it. The
    // order of the packed values is the request's format and must match what the server unpacks.
    FCursor.Remote().RemoteCall(
        REQUEST_OPENBLOB,
        [&] {
          uint8_t number[2];
          PutLE16(number, FieldNum);
          FCursor.Remote().PackValue(number, 2);
          FCursor.Remote().PackValue(RecordBuffer, FCursor.FRecordSize);
          FCursor.Remote().PackByte(Mode);
          FCursor.Remote().PackBool(UsePhysicalFields);
          FCursor.Remote().PackBool(SystemBlob);
        },
        [&] {
          // The reply replaces the caller's whole record, not just the BLOB field.
          FCursor.Remote().UnpackValue(RecordBuffer, FCursor.FRecordSize);
          const int32_t size = FCursor.Remote().UnpackInt32();
          // A negative size is treated as 0, since the cast to size_t would otherwise ask for an
          // enormous buffer.
          remoteValue.resize(size_t(std::max(size, 0)));
          if (size > 0) FCursor.Remote().UnpackValue(remoteValue.data(), size);
        });
    // Read again because the reply has just overwritten the field; the reference taken at the
    // start is out of date.
    value = GetBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, blank);
  }

  auto* blob = new TKOLVEXBlobBuffer(&FCursor);
  // Until AddObject succeeds the table does not know the buffer, so a failure here takes a plain
  // delete; later failures go through DestroyBlob, which also removes the entry.
  try {
    FBlobBuffers->AddObject(blob);
  } catch (...) {
    delete blob;
    throw;
  }
  try {
    blob->FFieldDefinition = field;
    // Kept so that ReadBlobValue can fetch the record again and WriteDirtyBlobs can check that the
    // dirty values belong to one record.
    blob->FRecordNumber = FCursor.GetRecordNo(RecordBuffer);
    blob->FOpenMode = Mode;
    blob->FEngineAllocated = SystemBlob;
    // Must be set before ReadBlobValue, which hands it to ReadChain to check the chain against.
    blob->FSignature = FCursor.GetBlobSignature(FieldNum, RecordBuffer, UsePhysicalFields);
    if (FCursor.IsRemote()) {
      blob->FRemoteID = -value;
      blob->FBuffer = std::move(remoteValue);
    } else {
      // For a local cursor the value is 0 or more here, since a negative one has either returned
      // or raised above.
      blob->FBlockNumber = value;
      ReadBlobValue(*blob, FieldNum, RecordBuffer, UsePhysicalFields);
      if (BlobInTextIndex(*field)) blob->SaveBuffer();
    }
    blob->FIsDirty = false;
    blob->IncUseCount();
    NewSize = blob->Size();
    // The handle goes into the field last, so a failure in the steps above does not leave the
    // record naming a destroyed buffer. Handle 3 with 10 bytes is stored as -3 and not blank.
    PutBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, -blob->FHandle, blob->Size() == 0);
  } catch (...) {
    DestroyBlob(blob);
    throw;
  }
}

// Drops one use; the field keeps its handle until the last one is gone. Changes still unwritten at
// that point are lost, as nothing here writes the value back.
void TKOLVEXCursorBlobs::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields,
                                  bool SystemBlob) {
  TKOLVEXBlobBuffer* blob = OpenBlobOfField(FieldNum, RecordBuffer, UsePhysicalFields);
  blob->DecUseCount();
  if (blob->FUseCount > 0) return;
  if (FCursor.IsRemote()) {
    // The server's handle must be in the field before the record is packed, because the server
    // knows its own buffer by that number and not by the local handle.
    PutBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, -blob->FRemoteID, blob->Size() == 0);
    FCursor.Remote().RemoteCall(
        REQUEST_FREEBLOB,
        [&] {
          uint8_t number[2];
          PutLE16(number, FieldNum);
          FCursor.Remote().PackValue(number, 2);
          FCursor.Remote().PackValue(RecordBuffer, FCursor.FRecordSize);
          FCursor.Remote().PackBool(UsePhysicalFields);
          FCursor.Remote().PackBool(SystemBlob);
        },
        nullptr);
  }
  // Copied out first, since the buffer no longer exists when the field is written.
  const int32_t block = blob->FBlockNumber;
  DestroyBlob(blob);
  // A block number keeps the flag the field has.
  PutBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, block, false);
}

// --- reading a chain -------------------------------------------------------------------------------------

int32_t TKOLVEXCursorBlobs::CalcBlobBlockCount(int32_t Size, int32_t Offset) {
  // The floor of 1 keeps the division below from dividing by zero.
  const int32_t data = std::max(1, FCursor.BlobBlockBufferSize());
  // An empty value still counts as one block, the chain's first.
  if (Size <= 0 || Offset >= Size) return 1;
  // Rounds up: with 500 data bytes to a block, 1200 bytes need (1200 + 499) / 500 = 3 blocks, and
  // from offset 1000 the remaining 200 need 1. The sum is done in 64 bits because a size near 2 GB
  // plus the rounding would overflow 32.
  return int32_t((int64_t(Size) - Offset + data - 1) / data);
}

// Loads the chain in its stored form, still compressed if the field is. False means the chain
// could not be read as this record describes it, which ReadBlobValue answers by refreshing the
// record; a block number outside the file raises at once.
bool TKOLVEXCursorBlobs::ReadBlobChain(TKOLVEXBlobBuffer& Blob) {
  Blob.FBuffer.clear();
  // No chain at all is a valid empty value, not a failure.
  if (Blob.FBlockNumber == 0) return true;
  if (Blob.FBlockNumber < 0 || Blob.FBlockNumber > FCursor.PhysicalBlocksUsed())
    FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
  // The first block tells the value's length, from which the rest is read ahead in one run.
  TKOLVEXBlock* first = nullptr;
  FCursor.FReadAheadBlocks = 1;
  if (!FCursor.FTableManager->GetBlock(&FCursor, Blob.FBlockNumber, false, 0, first)) return false;
  const int32_t total = first->TotalLength();
  // The length was copied out beforehand, as the block must not be used once it is given back.
  FCursor.FTableManager->PutBlock(first);
  // One less than the chain's length because the first block has just been fetched: a chain of 3
  // blocks asks for 2. The floor of 1 covers a chain of a single block.
  FCursor.FReadAheadBlocks = std::max(1, CalcBlobBlockCount(total, 0) - 1);
  bool read = false;
  try {
    read = FCursor.FTableManager->BlobFile().ReadChain(&FCursor, Blob.FBlockNumber, Blob.FSignature,
                                                       Blob.FBuffer);
  } catch (...) {
    // The read-ahead setting belongs to the cursor, not to this call, so it is put back on failure
    // as well; otherwise later unrelated reads would fetch runs of this length.
    FCursor.FReadAheadBlocks = 1;
    throw;
  }
  FCursor.FReadAheadBlocks = 1;
  return read;
}

void TKOLVEXCursorBlobs::ReadBlobValue(TKOLVEXBlobBuffer& Blob, uint16_t FieldNum,
                                       uint8_t* RecordBuffer, bool UsePhysicalFields) {
  // The chain is tried at most twice: once with the caller's reference and once with the reference
  // from the stored record. A second failure cannot be blamed on an old record and is raised as
  // corruption.
  for (int attempt = 0;; ++attempt) {
    if (ReadBlobChain(Blob)) break;
    // The chain belongs to a newer (or older) state of the record: read the record again.
    if (attempt > 0) FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
    const TKOLVEXFieldDefinition& field = *BlobFieldDefinition(FieldNum, UsePhysicalFields);
    const int32_t number = Blob.FRecordNumber;
    // A record not yet stored has no valid number, so there is nothing to refresh from.
    if (number <= 0 || number > FCursor.PhysicalRecordsUsed())
      FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
    TKOLVEXRecord* record = nullptr;
    // A failed read gets one immediate second try before the record is reported as gone.
    if (!FCursor.GetRecord(number, false, false, record, 0) &&
        !FCursor.GetRecord(number, false, false, record, 0))
      FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
    // The number only names a place in the file, which may by now hold another record; the ID
    // shows that it is still the one the caller holds.
    const bool same =
        record->Status() == rsLive && record->ID() == FCursor.GetRecordID(RecordBuffer);
    if (same) {
      const uint8_t* stored = FieldValuePtr(record->Data(), field);
      uint8_t* mine = FieldValuePtr(RecordBuffer, field);
      // Only the BLOB reference is refreshed. The other fields stay as the caller has them,
      // including edits not yet written.
      std::memcpy(mine, stored, BlobReferenceSize);
      const TKOLVEXBlobReference reference = ReadBlobReference(stored);
      Blob.FBlockNumber = reference.FirstBlock;
      Blob.FSignature = reference.Signature;
    }
    // The record is given back before the error is raised, so the failing path does not keep hold
    // of it.
    FCursor.PutRecord(record);
    if (!same) FCursor.RaiseCursorError(KOLVEX_KEYORRECDELETED);
  }
  Blob.FIsDirty = false;
  // From here on the buffer holds the plain value, and sizes and offsets used by callers refer to
  // that form. WriteDirtyBlobs compresses it again for storage.
  Blob.DecompressBuffer();
  // Cleared after decompression too, so that a value merely loaded is not taken for a changed one
  // and written back.
  Blob.FIsDirty = false;
}

// --- the open value -----------------------------------------------------------------------------------------

void TKOLVEXCursorBlobs::GetBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset,
                                 void* Buffer, int32_t ReadBytes, int32_t& ActualBytes,
                                 bool UsePhysicalFields) {
  ActualBytes = 0;
  TKOLVEXBlobBuffer* blob = OpenBlobOfField(FieldNum, RecordBuffer, UsePhysicalFields);
  const int64_t size = blob->Size();
  // A read outside the value is not an error: it leaves ActualBytes at 0 and Buffer untouched.
  if (Offset < 0 || ReadBytes <= 0 || Offset >= size) return;
  // A read across the end is shortened: with 10 bytes in the value, asking for 5 at offset 8 gives
  // 2.
  ActualBytes = int32_t(std::min<int64_t>(ReadBytes, size - Offset));
  std::memcpy(Buffer, blob->Data() + Offset, size_t(ActualBytes));
}

void TKOLVEXCursorBlobs::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset,
                                 const void* Buffer, int32_t WriteBytes, bool UsePhysicalFields) {
  TKOLVEXBlobBuffer* blob = OpenBlobOfField(FieldNum, RecordBuffer, UsePhysicalFields);
  // A write to a value opened in another mode is ignored without an error, before its offset and
  // length are even checked.
  if (blob->FOpenMode != bomReadWrite) return;
  // An offset or length that would wrap or reach past 2 GB names no place in a value.
  if (Offset < 0 || WriteBytes < 0 || int64_t(Offset) + WriteBytes > INT32_MAX)
    FCursor.RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET);
  blob->FIsDirty = true;
  // A write can lengthen the value but not shorten it: 5 bytes at offset 8 of a 10-byte value make
  // it 13 long, while 5 at offset 0 leave it at 10. The range check above keeps this 32-bit sum
  // from overflowing.
  if (Offset + WriteBytes > blob->Size()) blob->SetSize(Offset + WriteBytes);
  // The length test also allows a null Buffer when nothing is to be written.
  if (WriteBytes > 0) std::memcpy(blob->Data() + Offset, Buffer, size_t(WriteBytes));
  // The handle is unchanged; the field is written again so that its null flag follows the new
  // size.
  PutBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, -blob->FHandle, blob->Size() == 0);
}

void TKOLVEXCursorBlobs::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                                      bool UsePhysicalFields) {
  TKOLVEXBlobBuffer* blob = OpenBlobOfField(FieldNum, RecordBuffer, UsePhysicalFields);
  if (blob->FOpenMode != bomReadWrite) return;
  if (NewBytes < 0) FCursor.RaiseCursorError(KOLVEX_INVALIDBLOBLEN);
  blob->FIsDirty = true;
  // Despite the method's name, a larger NewBytes lengthens the value. Blocks are not released
  // here: the stored chain is shortened only when WriteDirtyBlobs runs.
  blob->SetSize(NewBytes);
  PutBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, -blob->FHandle, blob->Size() == 0);
}

void TKOLVEXCursorBlobs::GetBlobSize(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size,
                                     bool UsePhysicalFields) {
  // The size of the open, decompressed value, which includes unwritten changes and can differ from
  // the length of the stored chain.
  Size = OpenBlobOfField(FieldNum, RecordBuffer, UsePhysicalFields)->Size();
}

// Asks what OpenBlobOfField asks, but answers false where that would raise.
bool TKOLVEXCursorBlobs::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                         bool UsePhysicalFields) {
  bool blank = false;
  const int32_t value = GetBlobReference(FieldNum, RecordBuffer, UsePhysicalFields, blank);
  return value < 0 && FindOpenBlob(-value) != nullptr;
}

// --- BLOB steps of a record write ------------------------------------------------------------------------------

void TKOLVEXCursorBlobs::CancelAllBlobs(uint8_t* RecordBuffer) {
  for (uint16_t n = 1; n <= FCursor.FFieldCount; ++n) {
    const TKOLVEXFieldDefinition& field = *FCursor.GetFieldDefinition(n);
    // A blank field is skipped before its reference is looked at.
    if (field.DataType != dtBlob || IsFieldBlank(RecordBuffer, field)) continue;
    bool blank = false;
    const int32_t value = GetBlobReference(n, RecordBuffer, false, blank);
    if (value >= 0) continue;
    TKOLVEXBlobBuffer* blob = FindOpenBlob(-value);
    // A changed value that a caller opened is left open; unchanged values and the engine's own are
    // released. Each matching field gives up one use, so a buffer with more uses outlives this
    // call.
    if (blob != nullptr && (!blob->FIsDirty || blob->FEngineAllocated)) FreeBlob(n, RecordBuffer, false, true);
  }
}

void TKOLVEXCursorBlobs::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const int32_t count = UsePhysicalFields ? FCursor.PhysicalFieldCount() : FCursor.FFieldCount;
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *BlobFieldDefinition(uint16_t(n), UsePhysicalFields);
    if (field.DataType != dtBlob) continue;
    int32_t size = 0;
    // In copy mode the buffer is left out of UpdateBlobBlocks, UpdateBlobSignatures and
    // WriteDirtyBlobs, so it is not stored. A field whose handle is already open gains a use of
    // that buffer instead, and the buffer keeps its mode.
    OpenBlob(uint16_t(n), RecordBuffer, bomCopy, UsePhysicalFields, false, size, true);
  }
}

// Only empties the values and marks them dirty; their blocks are released later by
// WriteDirtyBlobs. It goes through the physical fields so that the table's columns are covered
// whatever fields the cursor shows.
void TKOLVEXCursorBlobs::DeleteAllBlobs(uint8_t* RecordBuffer) {
  const int32_t count = FCursor.PhysicalFieldCount();
  for (int32_t n = 1; n <= count; ++n) {
    if (FCursor.GetPhysicalFieldDefinition(uint16_t(n))->DataType != dtBlob) continue;
    int32_t size = 0;
    OpenBlob(uint16_t(n), RecordBuffer, bomReadWrite, true, true, size, false);
    TruncateBlob(uint16_t(n), RecordBuffer, 0, true);
  }
}

// Copies references, not data: afterwards both records name the same chains.
void TKOLVEXCursorBlobs::CopyBlobBlocks(const uint8_t* SourceRecordBuffer,
                                        uint8_t* DestRecordBuffer, bool UsePhysicalFields) {
  const int32_t count = UsePhysicalFields ? FCursor.PhysicalFieldCount() : FCursor.FFieldCount;
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *BlobFieldDefinition(uint16_t(n), UsePhysicalFields);
    if (field.DataType != dtBlob || field.ExpressionField) continue;
    bool blank = false;
    const int32_t value = GetBlobReference(uint16_t(n), SourceRecordBuffer, UsePhysicalFields, blank);
    if (value < 0) {
      // A handle means nothing outside the buffer it was opened in.
      PutBlobReference(uint16_t(n), DestRecordBuffer, UsePhysicalFields, 0, true);
      SetFieldBlank(DestRecordBuffer, field, true);
    } else {
      PutBlobReference(uint16_t(n), DestRecordBuffer, UsePhysicalFields, value, false);
    }
    // The signature must go along with the block number, or ReadChain would reject the chain when
    // it is opened through the destination record.
    FCursor.PutBlobSignature(
        uint16_t(n), DestRecordBuffer, UsePhysicalFields,
        FCursor.GetBlobSignature(uint16_t(n), SourceRecordBuffer, UsePhysicalFields));
  }
}

uint16_t TKOLVEXCursorBlobs::BlobFieldNumber(const TKOLVEXBlobBuffer& Blob,
                                             bool UsePhysicalFields) {
  // The number has to match the field list that the caller will use it with, which need not be the
  // list the value was opened through.
  const TKOLVEXFieldDefinition& field = *Blob.FFieldDefinition;
  // Buffers opened through logical fields carry the logical definition; a table's logical
  // and physical numbers agree, a result set's physical number is the origin.
  if (UsePhysicalFields && FCursor.FResultSet && field.OriginFieldNum != 0)
    return field.OriginFieldNum;
  return field.FieldNum;
}

void TKOLVEXCursorBlobs::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers,
                                          bool UsePhysicalFields) {
  for (TKOLVEXBlobBuffer* blob : OpenBlobs()) {
    if (blob->FOpenMode == bomCopy) continue;
    const uint16_t number = BlobFieldNumber(*blob, UsePhysicalFields);
    // Normally the field receives the buffer's block number, replacing the handle. With
    // ReuseBlockNumbers, a buffer that has no chain takes the record's instead: if the field holds
    // 42, the buffer gets 42 and the next write goes over that chain.
    if (!ReuseBlockNumbers || blob->FBlockNumber != 0) {
      PutBlobReference(number, RecordBuffer, UsePhysicalFields, blob->FBlockNumber, false);
    } else {
      bool blank = false;
      const int32_t value = GetBlobReference(number, RecordBuffer, UsePhysicalFields, blank);
      // Only a real block number is taken over; 0 means no chain and a negative value is a handle.
      if (value > 0) blob->FBlockNumber = value;
    }
  }
}

// Must run before WriteDirtyBlobs, which passes the signature to the chain and clears the dirty
// flag this loop selects by. Record and chain then carry the same new number, and holders of an
// older copy of the record notice the change.
void TKOLVEXCursorBlobs::UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  for (TKOLVEXBlobBuffer* blob : OpenBlobs()) {
    if (!blob->FIsDirty || blob->FOpenMode == bomCopy) continue;
    blob->FSignature = FCursor.NextBlobSignature();
    FCursor.PutBlobSignature(BlobFieldNumber(*blob, UsePhysicalFields), RecordBuffer,
                             UsePhysicalFields, blob->FSignature);
  }
}

// Walks to the last block the stored value needs and frees what follows. With 500 bytes to a block
// and 1200 stored, remaining is 3: in the chain 5, 6, 7, 8, 9 the walk stops at 7, which becomes
// the end, and the chain from 8 is freed.
void TKOLVEXCursorBlobs::FreeChainTail(int32_t FirstBlock, int32_t StoredSize) {
  if (FirstBlock <= 0) return;
  TKOLVEXBlobFile& file = FCursor.FTableManager->BlobFile();
  const int32_t data = std::max(1, FCursor.BlobBlockBufferSize());
  // The last block the value uses: the first one for an empty value.
  int32_t remaining = StoredSize <= 0 ? 1 : int32_t((int64_t(StoredSize) + data - 1) / data);
  int32_t number = FirstBlock;
  for (;;) {
    TKOLVEXBlock* block = nullptr;
    if (number <= 0 || number > FCursor.PhysicalBlocksUsed() ||
        !FCursor.FTableManager->GetBlock(nullptr, number, false, 0, block))
      FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
    // Taken while the block is held, because both paths below give it back before the link is
    // used.
    const int32_t next = block->NextNumber();
    if (--remaining > 0) {
      FCursor.FTableManager->PutBlock(block);
      if (next == 0) return;  // the chain is no longer than the value
      number = next;
      continue;
    }
    // The link is cut before the tail is freed; otherwise the value's chain would run on into free
    // blocks.
    if (next != 0) block->SetNextNumber(0);
    FCursor.FTableManager->PutBlock(block);
    if (next != 0 && !file.FreeChain(nullptr, next)) FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
    return;
  }
}

// Sends or stores the changed values of the record being written and returns whether there were
// any. Copy-mode buffers do not take part.
bool TKOLVEXCursorBlobs::WriteDirtyBlobs() {
  std::vector<TKOLVEXBlobBuffer*> dirty;
  int32_t record = 0;
  for (TKOLVEXBlobBuffer* blob : OpenBlobs()) {
    if (!blob->FIsDirty || blob->FOpenMode == bomCopy) continue;
    // Dirty values must all come from one record. Number 0 is left out of the comparison, so 0,
    // 12, 12 passes while 12, 13 raises.
    if (blob->FRecordNumber != 0) {
      if (record != 0 && blob->FRecordNumber != record)
        FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
      record = blob->FRecordNumber;
    }
    dirty.push_back(blob);
  }
  if (FCursor.IsRemote()) {
    // The count travels even when it is 0: the server always reads it.
    FCursor.Remote().PackInt32(int32_t(dirty.size()));
    if (dirty.empty()) return false;
    for (TKOLVEXBlobBuffer* blob : dirty) {
      // Each value travels as server handle, engine flag, size and then bytes, with no bytes at
      // all for size 0. The server must read them in this order.
      FCursor.Remote().PackInt32(blob->FRemoteID);
      FCursor.Remote().PackBool(blob->FEngineAllocated);
      FCursor.Remote().PackInt32(blob->Size());
      if (blob->Size() > 0) FCursor.Remote().PackValue(blob->Data(), blob->Size());
      // Cleared on packing, not on the server's answer.
      blob->FIsDirty = false;
    }
    return true;
  }
  if (dirty.empty()) return false;
  TKOLVEXBlobFile& file = FCursor.FTableManager->BlobFile();
  for (TKOLVEXBlobBuffer* blob : dirty) {
    // The stored form is compressed; the open value stays as the caller sees it.
    std::vector<uint8_t> stored;
    // Points at the open buffer, so an uncompressed value is written without being copied.
    const std::vector<uint8_t>* bytes = &blob->FBuffer;
    const uint8_t level = blob->FFieldDefinition != nullptr ? blob->FFieldDefinition->Compression : 0;
    if (level > 0 && blob->Size() > 0) {
      void* out = nullptr;
      int32_t outBytes = 0;
      GetCompressionHooks()->Compress(blob->Data(), blob->Size(), level, out, outBytes);
      // The result arrives in malloc memory that is freed here, so the bytes are first copied into
      // stored, which lives until the chain is written.
      const auto* begin = static_cast<const uint8_t*>(out);
      stored.assign(begin, begin + std::max(outBytes, 0));
      std::free(out);
      bytes = &stored;
    }
    // The stored length, not the open one, decides how many blocks are kept. If 5000 bytes
    // compress to 1200, counting by 5000 would leave surplus blocks on the chain.
    const int32_t size = int32_t(bytes->size());
    // Starts as 0 when the value has no chain yet, and is kept in the buffer after the write. The
    // record's field is not changed here; UpdateBlobBlocks carries the number there.
    int32_t first = blob->FBlockNumber;
    if (!file.WriteChain(nullptr, first, blob->FSignature, bytes->data(), size))
      FCursor.RaiseCursorError(KOLVEX_MEMOCORRUPT);
    // The old chain may have been longer: its surplus goes back to the free chain.
    FreeChainTail(first, size);
    blob->FBlockNumber = first;
    blob->FIsDirty = false;
    if (BlobInTextIndex(*blob->FFieldDefinition)) blob->SaveBuffer();
  }
  return true;
}

// Like FreeBlob for each BLOB field of the record, but it makes no call to the server and passes
// over handles that are not open instead of raising.
void TKOLVEXCursorBlobs::ReleaseRecordBlobs(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const int32_t count = UsePhysicalFields ? FCursor.PhysicalFieldCount() : FCursor.FFieldCount;
  for (int32_t n = 1; n <= count; ++n) {
    const TKOLVEXFieldDefinition& field = *BlobFieldDefinition(uint16_t(n), UsePhysicalFields);
    if (field.DataType != dtBlob || field.ExpressionField) continue;
    bool blank = false;
    const int32_t value = GetBlobReference(uint16_t(n), RecordBuffer, UsePhysicalFields, blank);
    if (value >= 0) continue;
    TKOLVEXBlobBuffer* blob = FindOpenBlob(-value);
    if (blob == nullptr) continue;
    blob->DecUseCount();
    // Someone else still uses the value, so the field keeps its handle.
    if (blob->FUseCount > 0) continue;
    const int32_t block = blob->FBlockNumber;
    DestroyBlob(blob);
    PutBlobReference(uint16_t(n), RecordBuffer, UsePhysicalFields, block, false);
  }
}

// --- freeing every open BLOB ------------------------------------------------------------------

void TKOLVEXCursorBlobs::FreeAllBlobs(bool ForceFree, bool /*NoRemoteCall*/) {
  if (!FBlobBuffers) return;
  if (ForceFree) {
    // Drops every buffer whatever its use count, including unwritten changes. Record buffers are
    // not updated and still hold the old handles.
    FBlobBuffers->FreeObjects();
    return;
  }
  int32_t handle = 0;
  TKOLVEXHandleObject* object = nullptr;
  // Gathered first and removed afterwards, so that the table does not change while NextObject is
  // walking it.
  std::vector<TKOLVEXHandleObject*> engineAllocated;
  while (FBlobBuffers->NextObject(handle, object))
    if (static_cast<TKOLVEXBlobBuffer*>(object)->FEngineAllocated)
      engineAllocated.push_back(object);
  // Use counts are ignored for the engine's own buffers, while values that callers opened or took
  // over stay open.
  for (TKOLVEXHandleObject* blob : engineAllocated) {
    FBlobBuffers->RemoveObject(blob);
    delete blob;
  }
}

}  // namespace kolvex
