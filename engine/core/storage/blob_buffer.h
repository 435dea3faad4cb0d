// TKOLVEXBlobBuffer: one BLOB value a cursor has open, held whole in memory, with the value
// as it was when opened and the compression of its stored form.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/storage/handle_table.h"
#include "engine/core/storage/field_def.h"

namespace kolvex {

class TKOLVEXCursor;

// How a cursor opened a value.
enum : uint8_t { bomRead = 1, bomReadWrite = 2, bomCopy = 3 };

class TKOLVEXBlobBuffer : public TKOLVEXHandleObject {
 public:
  // An empty value and old value, clean.
  explicit TKOLVEXBlobBuffer(TKOLVEXCursor* Owner);

  int32_t Size() const { return int32_t(FBuffer.size()); }
  // A new size marks the value dirty; the value is cut or grown (with zeros) to exactly
  // that size, and size 0 frees it.
  void SetSize(int32_t Value);
  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }
  int32_t OldSize() const { return int32_t(FOldBuffer.size()); }
  const uint8_t* OldData() const { return FOldBuffer.data(); }

  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  // The old value becomes an exact copy of the value.
  void SaveBuffer();
  // Replace a non-empty value by its stored form compressed at the field's level, and
  // back; nothing when the field has no compression. Failures raise 15001 and 15002.
  void CompressBuffer();
  void DecompressBuffer();

  const TKOLVEXFieldDefinition* FieldDefinition() const { return FFieldDefinition; }
  bool IsDirty() const { return FIsDirty; }
  void SetDirty() { FIsDirty = true; }
  // Whether the client allocated the value's memory through the engine.
  void SetEngineAllocated(bool Value) { FEngineAllocated = Value; }

  TKOLVEXCursor* FCursor;
  bool FIsDirty = false;
  int32_t FSignature = 0;
  const TKOLVEXFieldDefinition* FFieldDefinition = nullptr;  // borrowed from the cursor
  int32_t FBlockNumber = 0;  // first block of the stored value
  int32_t FRecordNumber = 0;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
  uint8_t FOpenMode = bomRead;
  uint16_t FUseCount = 0;
  bool FEngineAllocated = false;
  int32_t FRemoteID = 0;

 private:
  uint8_t CompressionLevel() const;
};

}  // namespace kolvex
