// TKOLVEXCursorBlobs: the BLOB values a cursor holds open, and how a record's BLOB fields
// are opened, read, written, copied and written back as block chains. The layout of a
// BLOB reference in a record and the invariants of the open values are drawn at the top
// of cursor_blob.cpp.
//
// The set is owned by its cursor (TKOLVEXCursor::Blobs()) and works for it, the way the
// filter set does: it holds a reference to the cursor and reaches the cursor's fields,
// records and table as the cursor's friend. Callers outside the cursor open, read and
// write values through it; the record writes of the cursor use its private steps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/field_def.h"

namespace kolvex {

class TKOLVEXCursor;
class TKOLVEXBlobBuffer;

class TKOLVEXCursorBlobs {
  friend class TKOLVEXCursor;
  friend class TKOLVEXCursorFullText;
  friend class TKOLVEXCursorBulkData;
  friend class TKOLVEXCursorTestAccess;

 public:
  explicit TKOLVEXCursorBlobs(TKOLVEXCursor& Cursor) : FCursor(Cursor) {}
  TKOLVEXCursorBlobs(const TKOLVEXCursorBlobs&) = delete;
  TKOLVEXCursorBlobs& operator=(const TKOLVEXCursorBlobs&) = delete;

  // Mode bomRead, bomReadWrite or bomCopy; SystemBlob: opened by the engine, which frees it
  // again. The field then holds minus the handle; NewSize is the value's size.
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                bool SystemBlob, int32_t& NewSize, bool NoRemoteCall = false);
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void GetBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, void* Buffer,
               int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields);
  // Nothing unless the BLOB is open read-write.
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const void* Buffer,
               int32_t WriteBytes, bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                    bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields);
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  // 10030 for a handle that names no open BLOB.
  TKOLVEXBlobBuffer* FindBlobBuffer(int32_t Handle);
  void CancelAllBlobs(uint8_t* RecordBuffer);
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Frees the open BLOBs: all with ForceFree, else only those the engine allocated.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall);
  // Blocks still needed to read a value of Size bytes from Offset on.
  int32_t CalcBlobBlockCount(int32_t Size, int32_t Offset);
  // The open BLOBs by handle (null before the first was opened).
  TKOLVEXHandleObjects* OpenBlobHandles() const { return FBlobBuffers.get(); }

 private:
  // --- the steps of the cursor's record writes --------------------------------------------
  void DeleteAllBlobs(uint8_t* RecordBuffer);
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields);
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
  void UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Writes every dirty open BLOB (copies aside) as its block chain; true when any was
  // written. 8963 when they belong to different records.
  bool WriteDirtyBlobs();
  void ReleaseRecordBlobs(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // The open BLOBs the record writes work on: all, or while a record is written only
  // those of its buffer (FWritingBlobs).
  std::vector<TKOLVEXBlobBuffer*> OpenBlobs() const;
  // The open BLOBs whose handles a record buffer holds.
  std::vector<TKOLVEXBlobBuffer*> RecordBlobs(const uint8_t* RecordBuffer, bool UsePhysicalFields);

  // --- internal steps ------------------------------------------------------------------------
  TKOLVEXFieldDefinition* BlobFieldDefinition(uint16_t FieldNum, bool UsePhysicalFields);
  int32_t GetBlobReference(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                           bool& IsBlank);
  void PutBlobReference(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields,
                        int32_t Value, bool BlobEmpty);
  TKOLVEXBlobBuffer* FindOpenBlob(int32_t Handle) const;
  void DestroyBlob(TKOLVEXBlobBuffer* Blob);
  TKOLVEXBlobBuffer* OpenBlobOfField(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                     bool UsePhysicalFields);
  bool BlobInTextIndex(const TKOLVEXFieldDefinition& Field);
  uint16_t BlobFieldNumber(const TKOLVEXBlobBuffer& Blob, bool UsePhysicalFields);
  bool ReadBlobChain(TKOLVEXBlobBuffer& Blob);
  void ReadBlobValue(TKOLVEXBlobBuffer& Blob, uint16_t FieldNum, uint8_t* RecordBuffer,
                     bool UsePhysicalFields);
  void FreeChainTail(int32_t FirstBlock, int32_t StoredSize);

  TKOLVEXCursor& FCursor;
  // Open BLOBs (at most 256), owned by their handle table; made when the cursor is.
  std::unique_ptr<TKOLVEXHandleObjects> FBlobBuffers;
  // The open BLOBs of the record being written (see OpenBlobs); null outside a write.
  const std::vector<TKOLVEXBlobBuffer*>* FWritingBlobs = nullptr;
};

}  // namespace kolvex
